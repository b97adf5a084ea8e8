#include "Zel/Os/ZelNotBuiltYet.h"
#include "api/devices/QuiloRendererStreams.h"

/* The frame path of the remote renderer's streams: the local source has no way to send a frame yet. */
ZelBool QuiloRemoteRendererStreamSendFrame(QuiloRemoteRendererStream*, const ZelVideoFrame*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
