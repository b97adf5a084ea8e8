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

/* No renderer can be built yet, so nothing below is ever given one. */
QuiloLocalRenderer* QuiloLocalRendererConstruct(QuiloLocalRenderer*, const QuiloLocalMonitor*, const char*,
                                                uint32_t, uint32_t, uint32_t, uint32_t, ZelAllocator*)
{
    QUILO_NOT_BUILT_YET(NULL);
}
QuiloLocalRenderer* QuiloLocalRendererConstructFromViewId(QuiloLocalRenderer*, const void*, int32_t, int32_t,
                                                          uint32_t, uint32_t, uint32_t, uint32_t,
                                                          ZelAllocator*)
{
    QUILO_NOT_BUILT_YET(NULL);
}
QuiloLocalRenderer* QuiloLocalRendererConstructWithoutWindow(QuiloLocalRenderer*, uint32_t, ZelAllocator*)
{
    QUILO_NOT_BUILT_YET(NULL);
}
const ZelString* QuiloLocalRendererGetName(const QuiloLocalRenderer*)
{
    QUILO_NOT_BUILT_YET(NULL);
}
void QuiloLocalRendererSetAdvancedSelected(QuiloLocalRenderer*, ZelBool)
{
    QUILO_NOT_BUILT_YET();
}
ZelBool QuiloLocalRendererPause(QuiloLocalRenderer*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
ZelBool QuiloLocalRendererResume(QuiloLocalRenderer*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
ZelBool QuiloLocalRendererSetDebug(QuiloLocalRenderer*, ZelBool)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
