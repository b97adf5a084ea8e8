/*
 * Gives 4 as the package's current version and tells whether a package carries it; a null or empty
 * handle, or one without attributes, counts as not current.
 */
#include "schemas/ZelParticipantPackage/ZelSchemaZelParticipantPackage.h"

#include <string.h>

uint32_t ZelPartPkgParticipantPackageCurrentVersion(void)
{
    return 4;
}

ZelBool ZelPartPkgParticipantPackageIsCurrentVersion(const ZelSharedPtr* package)
{
    if (package == NULL || package->object == NULL)
        return ZEL_FALSE;
    const auto* body = static_cast<const ZelPartPkgParticipantPackageBody*>(package->object);
    const auto* attrs = static_cast<const ZelPartPkgParticipantPackageAttrsBody*>(body->attrs.object);
    // Bit 0 of presence marks version as set, so the stored number counts only together with that
    // bit.
    return attrs != NULL && (attrs->presence & 1u) != 0 && attrs->version == 4;
}
