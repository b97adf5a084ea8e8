#include "schemas/ZelMeshPackage/ZelSchemaZelMeshPackage.h"

#include <string.h>

uint32_t ZelMeshPkgMeshPackageCurrentVersion(void)
{
    return 2;
}

ZelBool ZelMeshPkgMeshPackageIsCurrentVersion(const ZelSharedPtr* package)
{
    if (package == NULL || package->object == NULL)
        return ZEL_FALSE;
    const auto* body = static_cast<const ZelMeshPkgMeshPackageBody*>(package->object);
    const auto* attrs = static_cast<const ZelMeshPkgMeshPackageAttrsBody*>(body->attrs.object);
    return attrs != NULL && (attrs->presence & 1u) != 0 && attrs->version == 2;
}
