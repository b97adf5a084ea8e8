#ifndef SCHEMAS_PORTALSOAP_TESTS_PORTALSOAPTESTSUPPORT_H
#define SCHEMAS_PORTALSOAP_TESTS_PORTALSOAPTESTSUPPORT_H

#include "schemas/PortalSoap/ZelSchemaPortalSoap.h"

#include "tests/support/SchemaTestSupport.h"

#include <string>

/* Helpers shared by the envelope binding's tests. */

#define PS_FAULT_TAG_ 197

inline const ZelXsdBindingUnit* PortalSoapContentUnit()
{
    return &kZelPortalSoapBodyTypeContentUnit;
}

/* The alternative's place in the Body choice: tags 2..98, 100..196, 197. */
inline uint32_t PortalSoapIndexOfTag(uint32_t tag)
{
    return tag <= 98 ? tag - 2 : tag - 3;
}

/* A default value of the alternative at this place, from the allocator; NULL when it cannot be built. */
inline ZelSharedPtr* PortalSoapDefaultValue(uint32_t index, ZelSharedPtr* value, ZelAllocator* allocator)
{
    return ZelXsdHandleConstructDefault(PortalSoapContentUnit()->members[index].unit, value, allocator);
}

inline int32_t PortalSoapUseCount(const ZelSharedPtr* handle)
{
    return SchemaTestUseCount(handle);
}

/* The tag of a Body's content; -1 without a body record. */
inline int32_t PortalSoapBodyTag(const ZelSharedPtr* body)
{
    if (body->object == NULL)
        return -1;
    return ZelPortalSoapBodyTypeContentGetTag(&static_cast<const ZelPortalSoapBodyTypeBody*>(body->object)->content);
}

#endif
