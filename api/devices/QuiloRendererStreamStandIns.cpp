#include "Zel/Os/ZelNotBuiltYet.h"
#include "api/devices/QuiloRendererStreams.h"

/* What the devices call of the renderers under names of their own (frames, constraints, remote
   control, the encoder's interval) is not mapped onto them yet. */
ZelBool QuiloRemoteRendererStreamSendFrame(QuiloRemoteRendererStream*, const ZelVideoFrame*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
ZelBool QuiloRemoteRendererStreamSetConstraints(QuiloRemoteRendererStream*, const ZelVideoSourceConstraints*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
ZelBool QuiloRemoteRendererStreamSetRemoteControl(QuiloRemoteRendererStream*, const ZelString*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
int64_t QuiloRemoteRendererStreamGetEncodeFrameInterval(const QuiloRemoteRendererStream*)
{
    QUILO_NOT_BUILT_YET(0);
}
