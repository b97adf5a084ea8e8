#ifndef SCHEMAS_PORTALGUEST_TESTS_PORTALGUESTTESTSUPPORT_H
#define SCHEMAS_PORTALGUEST_TESTS_PORTALGUESTTESTSUPPORT_H

#include "schemas/PortalGuest/ZelSchemaPortalGuest.h"

#include "tests/support/SchemaRoundTrips.h"

/* Helpers shared by the guest service's binding tests. */

#define PG_NS_ ZEL_PORTAL_GUEST_NS
#define PG_DECLARE_ " xmlns=\"" ZEL_PORTAL_GUEST_NS "\""

inline const char* PortalGuestSchema()
{
    return QUILO_SCHEMA_DIR "/PortalGuest.xsd";
}

#endif
