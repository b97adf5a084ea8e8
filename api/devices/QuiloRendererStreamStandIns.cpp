#include "Zel/Os/ZelNotBuiltYet.h"
#include "api/devices/QuiloRendererStreams.h"

/* What the devices call of the renderers under names of their own (frames, constraints, remote
   control, the encoder's interval) and the local renderers' streams are not written yet. */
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
QuiloLocalRendererStream* QuiloLocalRendererStreamConstruct(QuiloLocalRendererStream*, QuiloLocalRenderer*, const QuiloParticipant*, const QuiloDevice*, uint32_t, QuiloLocalRendererStreamChangeCallback, void*, ZelAllocator*)
{
    QUILO_NOT_BUILT_YET(NULL);
}
ZelBool QuiloLocalRendererAddStream(QuiloLocalRenderer*, QuiloLocalRendererStream*, const QuiloParticipant*, const QuiloDevice*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
ZelBool QuiloLocalRendererRemoveStream(QuiloLocalRenderer*, QuiloLocalRendererStream*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
ZelBool QuiloLocalRendererSetStreamPosition(QuiloLocalRenderer*, QuiloLocalRendererStream*, int32_t, int32_t, uint32_t, uint32_t, int64_t)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
uint64_t QuiloLocalRendererStreamGetRenderingId(const QuiloLocalRendererStream*)
{
    QUILO_NOT_BUILT_YET(0);
}
ZelBool QuiloLocalRendererStreamIsOfRenderer(const QuiloLocalRendererStream*, const QuiloLocalRenderer*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
ZelBool QuiloLocalRendererStreamDeliverFrame(QuiloLocalRendererStream*, const ZelVideoFrame*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
ZelBool QuiloLocalRendererStreamSetLabel(QuiloLocalRendererStream*, const ZelString*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
ZelBool QuiloLocalRendererStreamSetAudioEnergy(QuiloLocalRendererStream*, uint32_t)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
ZelBool QuiloLocalRendererStreamStop(QuiloLocalRendererStream*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
uint32_t QuiloLocalRendererStreamGetWidth(const QuiloLocalRendererStream*)
{
    QUILO_NOT_BUILT_YET(0);
}
uint32_t QuiloLocalRendererStreamGetHeight(const QuiloLocalRendererStream*)
{
    QUILO_NOT_BUILT_YET(0);
}
int64_t QuiloLocalRendererStreamGetFrameInterval(const QuiloLocalRendererStream*)
{
    QUILO_NOT_BUILT_YET(0);
}
