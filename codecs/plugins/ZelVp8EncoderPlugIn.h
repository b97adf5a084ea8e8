#ifndef CODECS_PLUGINS_ZELVP8ENCODERPLUGIN_H
#define CODECS_PLUGINS_ZELVP8ENCODERPLUGIN_H

#include "codecs/ZelMediaPlugIn.h"

/* The VP8 encoder plug-in ("VP8", RFC 7741 payloads, three temporal layers) and the start of the VP8
   plug-ins' module. */

ZelBool ZelVp8PlugInsInitialize(void);
void ZelVp8PlugInsUninitialize(void);
int ZelVp8EncoderPlugInGetLogCategory(void);

const ZelMediaEncoderOps* ZelVp8EncoderPlugInGetOps(void);

/* The encoder's thread count, for the remote renderer stream's configuration; the old count stays when
   the encoder refuses it. */
ZelBool ZelVp8EncoderPlugInSetMaxThreads(ZelMediaEncoder* encoder, uint32_t count);

/* What the encoder is set to, and what its last frame was: for statistics and diagnosis. */
typedef struct ZelVp8EncoderPlugInState
{
    uint32_t width, height;
    uint32_t targetBitrate;   /* kbit/s */
    uint32_t layerBitrate[3]; /* kbit/s */
    uint32_t threads;
    uint32_t codecCreations; /* how often the libvpx encoder was initialised */
    uint32_t lastFlags;      /* libvpx encode flags of the last frame */
    uint32_t lastLayer;
    uint32_t patternPosition; /* of the next frame */
    uint32_t frameRate;
    uint32_t frameDuration;
} ZelVp8EncoderPlugInState;

void ZelVp8EncoderPlugInGetState(ZelMediaEncoder* encoder, ZelVp8EncoderPlugInState* state);

#endif
