#include "api/renderers/QuiloLocalRenderer.h"

#include "Zel/Os/ZelNotBuiltYet.h"

ZelBool QuiloLocalRendererModuleInitialize(void)
{
    QUILO_NOT_BUILT_YET(ZEL_TRUE);
}
void QuiloLocalRendererModuleUninitialize(void)
{
    QUILO_NOT_BUILT_YET();
}
