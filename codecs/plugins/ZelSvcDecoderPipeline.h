#ifndef CODECS_PLUGINS_ZELSVCDECODERPIPELINE_H
#define CODECS_PLUGINS_ZELSVCDECODERPIPELINE_H

#include "Zel/Rtp/ZelRtpHeader.h"
#include "codecs/plugins/ZelVideoDecoderPlugIn.h"

/* The receive pipeline of the layered video decoders: a task per received packet caches it and runs
   a pass over the cache in sequence order, which dispatches each decodable frame unit as a decode
   task; finishing a frame posts a wake-up pass. Tasks run on the receiver's thread pool or on the
   plug-in's own one-thread dispatcher, under the decoder lock, a stream's packets in the order they came
   however many workers the pool has. The codec supplies its steps. */

typedef struct ZelSvcDecoderUnit
{
    uint16_t first;
    uint16_t last;
    uint32_t size; /* bytes of codec data in the unit */
    uint32_t timestamp;
    uint8_t late;
    uint8_t intra;
    uint8_t idrStart;
    uint8_t tid;
    uint8_t layerSync;
    uint8_t indexInfo;
    uint8_t tl0PicIdx;
    uint16_t idrPicId;
} ZelSvcDecoderUnit;

typedef enum ZelSvcDecoderVerdict : uint32_t
{
    ZEL_SVC_DECODER_DISPATCH = 0,
    ZEL_SVC_DECODER_SKIP = 1, /* not now; the pass goes on */
    ZEL_SVC_DECODER_STOP = 2, /* not now; the pass stops */
} ZelSvcDecoderVerdict;

typedef struct ZelSvcDecoderSteps
{
    /* Fills the codec's fields of an entry from its payload and marker; false refuses the packet. */
    ZelBool (*Classify)(ZelVideoDecoderPlugIn* decoder, const ZelDataBuffer* payload, ZelBool marker,
                        ZelVideoDecoderCacheEntry* entry);
    uint32_t maxTemporalId;
    /* Fragments of one unit must agree on the intra flag. */
    ZelBool compareIntra;
    /* Whether the payload starts an intra frame (a pending FIR is then withdrawn). */
    ZelBool (*IsIntraPacket)(ZelVideoDecoderPlugIn* decoder, const ZelDataBuffer* payload);
    /* The unit that starts at entry: last number and size. False: not (yet) a whole unit, logged. */
    ZelBool (*CheckFragmentation)(ZelVideoDecoderPlugIn* decoder, ZelVideoDecoderCacheEntry* entry, uint16_t* last,
                                  uint32_t* size);
    /* The codec's own rule after the temporal-layer check; NULL: none. */
    ZelBool (*MayDispatch)(ZelVideoDecoderPlugIn* decoder, const ZelVideoDecoderCacheEntry* entry);
    /* Decodes a unit; called under the lock, which it may leave around the core. */
    void (*DefragmentAndDecode)(ZelVideoDecoderPlugIn* decoder, const ZelSvcDecoderUnit* unit);
    /* Drops what the core holds, on a huge timestamp jump; under the lock. */
    void (*ResetCore)(ZelVideoDecoderPlugIn* decoder);
    /* Single-layer streams decode strictly in order: a missing packet stops the pass, and a pass that
       stops 5 or more behind the newest packet asks for an intra frame. NULL: layered. */
    ZelBool (*InOrder)(ZelVideoDecoderPlugIn* decoder);
    /* The TL0 index check in strict mode instead of lenient. */
    ZelBool strictTl0;
    /* After an entry is cached; false refuses the packet. NULL: nothing. */
    ZelBool (*Cached)(ZelVideoDecoderPlugIn* decoder, ZelVideoDecoderCacheEntry* entry);
    /* The codec's rule after the intra check, just before dispatch. NULL: dispatch. */
    ZelSvcDecoderVerdict (*BeforeDispatch)(ZelVideoDecoderPlugIn* decoder, ZelVideoDecoderCacheEntry* entry);
    /* The refusal lines of intra packets write "Intra" rather than "intra". */
    ZelBool capitalIntra;
    /* Non-zero: the packet kind of fragments, whose reception line ends with " (start)" or " (end)". */
    uint32_t fragmentKind;
    /* The Cached step writes the codec's own reception line in place of the common one. */
    ZelBool ownReceptionLine;
    /* The category of the pipeline's lines; NULL: the video decoder's. */
    int (*logCategory)(void);
    /* Non-zero: the packet kind that stands in for a unit not sent; its refusal loses nothing. */
    uint32_t emptyKind;
} ZelSvcDecoderSteps;

/* Warns in category when a decoded (not interpolated) picture is not of the frame's instant, or its
   concealment disagrees with the layers the frame completed (decoded) against those shown (rendered). */
void ZelSvcDecoderCheckDecodedImage(const ZelVideoDecoderPlugIn* decoder, int category, const ZelDecodedImageInfo* info,
                                    uint32_t decoded, uint32_t rendered);

/* Queues a received packet; false when it cannot be queued. */
ZelBool ZelSvcDecoderProcessPacket(ZelVideoDecoderPlugIn* decoder, const ZelRtpHeader* header, const uint8_t* bytes,
                                   uint32_t size);
/* Queues a pass over the cache without a packet. */
void ZelSvcDecoderWakeupDispatcher(ZelVideoDecoderPlugIn* decoder);
/* Under the lock. True when the receive task of sequenceNumber is still queued or running: entry is held
   back, and that task's pass goes on from it rather than the pass leaving it for a later intra start. */
ZelBool ZelSvcDecoderAwaitQueued(ZelVideoDecoderPlugIn* decoder, const ZelVideoDecoderCacheEntry* entry,
                                 uint16_t sequenceNumber);
/* Under the lock. True when the packet of sequenceNumber came and was refused (it is not cached). */
ZelBool ZelSvcDecoderWasRefused(ZelVideoDecoderPlugIn* decoder, uint16_t sequenceNumber);

#endif
