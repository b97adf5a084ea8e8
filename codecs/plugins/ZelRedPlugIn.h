#ifndef CODECS_PLUGINS_ZELREDPLUGIN_H
#define CODECS_PLUGINS_ZELREDPLUGIN_H

#include "Zel/Ice/ZelRedRtp.h"
#include "audio/ZelAudioFrameRepacketizer.h"
#include "codecs/ZelMediaPlugIn.h"

/* Redundant audio plug-ins ("RED"): one inner encoder or decoder per binding of the "red" medium,
   taken from the codec table; every 40 ms packet carries the last bindings-count frames. */

typedef struct ZelCodecTable ZelCodecTable;

#define ZEL_RED_MAX_BINDINGS 8u

/* The codec context RED is registered with. A plug-in with an owning sender or receiver finds its
   inner codecs and payload types through it; one without (a tool, a test) takes the inner codecs
   from codecTable and gives binding i the payload type payloadTypes[i]. */
typedef struct ZelRedPlugInContext
{
    ZelCodecTable* codecTable;
    uint8_t payloadTypes[ZEL_RED_MAX_BINDINGS];
} ZelRedPlugInContext;

typedef struct ZelRedEncoderPlugIn
{
    ZelMediaEncoder head; /* first */
    ZelAllocator* allocator;
    ZelAudioFrame history[ZEL_RED_MAX_BINDINGS + 1]; /* oldest first */
    uint32_t historyCount;
    ZelMediaEncoder* innerEncoders[ZEL_RED_MAX_BINDINGS]; /* binding order */
    uint32_t targetBitRate;                               /* stored only */
    uint32_t sampleRate;
    uint32_t depth;
    ZelRedRtp blocks;
    ZelRedRtp previousBlocks;
    ZelAudioFrameRepacketizer repacketizer;
    uint32_t packetInterval;
    uint32_t samplesPerPacket;
    ZelAudioFrame spareFrame; /* the frame that last left the history, reused as the next wire frame */
    ZelBool hasSpareFrame;
    uint8_t marker;
    uint32_t collecting; /* position of the inner encoder being run */
    void* hostContext;
} ZelRedEncoderPlugIn;

typedef struct ZelRedDecoderPlugIn
{
    ZelMediaDecoder head; /* first */
    ZelString name;
    ZelAllocator* allocator;
    void* receiver;
    void* hostContext;
    uint32_t sampleRate;
    ZelBool started;
    uint16_t lastSequence;
    uint32_t lastTimestamp;
    ZelRedRtp blocks;
    ZelMediaDecoder* innerDecoders[ZEL_RED_MAX_BINDINGS];
    uint32_t decoderCount;
} ZelRedDecoderPlugIn;

const ZelMediaEncoderOps* ZelRedEncoderPlugInGetOps(void);
const ZelMediaDecoderOps* ZelRedDecoderPlugInGetOps(void);

ZelBool ZelRedEncoderAddEncoder(ZelRedEncoderPlugIn* plugIn, void* host, const ZelSharedPtr* binding);
ZelBool ZelRedDecoderAddDecoder(ZelRedDecoderPlugIn* plugIn, void* host, const ZelSharedPtr* binding);
ZelBool ZelRedDecoderPlugInReceiveFrame(ZelRedDecoderPlugIn* plugIn, const ZelRtpHeader* header,
                                        const ZelSharedPtr* packet);
void ZelRedDecoderPlugInProcessFrames(ZelRedDecoderPlugIn* plugIn, const ZelRtpHeader* header);

ZelBool ZelRedPlugInInitialize(void);
void ZelRedPlugInUninitialize(void);

#endif
