#ifndef CODECS_PLUGINS_ZELPCMUPLUGIN_H
#define CODECS_PLUGINS_ZELPCMUPLUGIN_H

#include "audio/ZelAudioFramePool.h"
#include "audio/ZelAudioG711.h"
#include "codecs/ZelMediaPlugIn.h"

/* G.711 mu-law plug-ins ("PCMU", 8000 Hz mono): one byte per sample, one packet per input frame. */

typedef struct ZelPcmuEncoderPlugIn
{
    ZelMediaEncoder head; /* first */
    ZelAllocator* allocator;
    ZelTime lastInputTime; /* INT64_MAX: never */
    void* hostContext;
} ZelPcmuEncoderPlugIn;

typedef struct ZelPcmuDecoderPlugIn
{
    ZelMediaDecoder head; /* first */
    ZelAllocator* allocator;
    ZelMediaFormat format; /* "in16" */
    void* receiver;
    void* hostContext;
    ZelAudioFramePool framePool;
    ZelAudioG711Tables expansionTables;
    ZelBool started;
    uint16_t nextSequence;
} ZelPcmuDecoderPlugIn;

const ZelMediaEncoderOps* ZelPcmuEncoderPlugInGetOps(void);
const ZelMediaDecoderOps* ZelPcmuDecoderPlugInGetOps(void);

#endif
