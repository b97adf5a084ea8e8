/*
 * Converts 16-bit audio frames to G.711 mu-law packets and back, behind the two operation tables
 * that the getters return. Outbound, SendFrame_ notes the time and unwraps the media frame, and
 * EncodeAndDeliver_ encodes it and passes the packet to the encoder host. Inbound, Decode_ checks
 * the sequence number, then DecodePayload_ expands the bytes into a pooled frame, stamps it with
 * times and passes it to the decoder host. Between calls the encoder remembers just its last input
 * time, while the decoder remembers the next sequence number it expects, so it refuses packets
 * that arrive behind it.
 */
#include "codecs/plugins/ZelPcmuPlugIn.h"

#include "Zel/Client/ZelClientReceiver.h"
#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "codecs/plugins/ZelAudioPlugIn.h"

#include <new>

// Reported as the nominal and the preferred rate and, unless the encoder is idle, as both ends of
// the range. Mu-law has a fixed cost per sample, so a requested target rate has no effect on it.
static const uint32_t kBitRate_ = 89600;

// Works because head is the first member: its address is also the address of the whole plug-in.
// Moving head would break this cast and the deallocation in EncoderDestruct_.
static ZelPcmuEncoderPlugIn* Encoder_(ZelMediaEncoder* e)
{
    return reinterpret_cast<ZelPcmuEncoderPlugIn*>(e);
}

static ZelPcmuDecoderPlugIn* Decoder_(ZelMediaDecoder* d)
{
    return reinterpret_cast<ZelPcmuDecoderPlugIn*>(d);
}

/* ---- encoder ---- */

static ZelMediaEncoder* EncoderConstruct_(void*, const ZelSharedPtr* media, void* sender, void* context,
                                          ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelPcmuEncoderPlugIn));
    if (memory == NULL)
        return NULL;
    ZelPcmuEncoderPlugIn* e = new (memory) ZelPcmuEncoderPlugIn;
    // The table is fetched through its getter because kEncoderOps_ is defined further down and
    // itself names this function. If the head fails, only the raw memory has to be given back.
    if (ZelMediaEncoderConstruct(&e->head, media, ZelPcmuEncoderPlugInGetOps(), sender) == NULL)
    {
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelPcmuEncoderPlugIn));
        return NULL;
    }
    e->allocator = allocator;
    e->hostContext = context;
    e->lastInputTime = INT64_MAX;
    return &e->head;
}

static void EncoderDestruct_(ZelMediaEncoder* encoder)
{
    ZelPcmuEncoderPlugIn* e = Encoder_(encoder);
    ZelMediaEncoderDestruct(&e->head);
    ZelAllocatorDeallocate(e->allocator, e, sizeof(ZelPcmuEncoderPlugIn));
}

// Refuses anything but 16-bit input, encodes into a temporary buffer and delivers it. A frame that
// encodes to nothing produces no packet but still counts as handled.
static ZelBool EncodeAndDeliver_(ZelPcmuEncoderPlugIn* e, const ZelAudioFrame* frame, ZelTime captureTime)
{
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&in16, "in16");
    if (ZelAudioFrameGetFormat(frame)->code != in16.code)
        return ZEL_FALSE;
    /* Every sample of every channel becomes one byte: the sender supplies the medium's shape. */
    uint32_t count = ZelAudioFrameGetNumberOfSamples(frame);
    // Each sample takes two bytes, so 160 samples need at least 320. Without this check the
    // encoder could read past the end of the frame.
    if (count * 2 > ZelAudioFrameGetDataSize(frame))
        return ZEL_FALSE;
    ZelDataBuffer packet;
    if (ZelDataBufferConstruct(&packet, count * 2, e->allocator) == NULL)
        return ZEL_FALSE;
    uint32_t n =
        ZelG711MuLawEncode(static_cast<const int16_t*>(ZelAudioFrameGetBuffer(frame)), count, packet.data);
    if (n > 0)
    {
        if (n <= ZelDataBufferGetCapacity(&packet))
            ZelDataBufferSetSize(&packet, n);
        ZelEncodedFrameInfo info = {};
        // The RTP clock ticks once per sample here: a 20 ms frame at 8000 Hz has 160 samples and
        // moves the timestamp on by 160.
        info.timestampIncrement = count;
        info.captureTime = captureTime;
        info.protectionClass = 1;
        ZelMediaEncoderHostDeliverFrame(&e->head, &packet, &info, e->hostContext, 0);
    }
    // The packet exists only for the length of the delivery call, so nothing may go on using this
    // local object afterwards.
    ZelDataBufferDestruct(&packet);
    return ZEL_TRUE;
}

static ZelBool SendFrame_(ZelMediaEncoder* encoder, const ZelSharedPtr* frame)
{
    ZelPcmuEncoderPlugIn* e = Encoder_(encoder);
    // Stamped before the frame is examined, so even a frame that is then refused counts as input
    // for the idle test in GetBitRateRange_.
    e->lastInputTime = ZelAudioPlugInNow();
    return ZelAudioPlugInProcessMediaFrame(
        frame, [e](const ZelAudioFrame* audio)
        { return EncodeAndDeliver_(e, audio, ZelMediaFrameGetTimestamp(audio)); });
}

static void SetTargetBitRate_(ZelMediaEncoder*, uint32_t) {}

static uint32_t GetBitRate_(ZelMediaEncoder*)
{
    return kBitRate_;
}

static void GetBitRateRange_(ZelMediaEncoder* encoder, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = *maximum = ZelAudioPlugInIsIdle(Encoder_(encoder)->lastInputTime) ? 0 : kBitRate_;
}

static const ZelMediaEncoderOps kEncoderOps_ =
    ZelAudioEncoderPlugInOps(EncoderConstruct_, EncoderDestruct_, SendFrame_, SetTargetBitRate_, GetBitRate_,
                             GetBitRate_, GetBitRateRange_, NULL, NULL, NULL);

const ZelMediaEncoderOps* ZelPcmuEncoderPlugInGetOps(void)
{
    return &kEncoderOps_;
}

/* ---- decoder ---- */

static ZelMediaDecoder* DecoderConstruct_(void*, const ZelSharedPtr* media, void* receiver, void* context,
                                          ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelPcmuDecoderPlugIn));
    if (memory == NULL)
        return NULL;
    ZelPcmuDecoderPlugIn* d = new (memory) ZelPcmuDecoderPlugIn;
    if (ZelMediaDecoderConstruct(&d->head, media, ZelPcmuDecoderPlugInGetOps(), receiver) == NULL)
    {
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelPcmuDecoderPlugIn));
        return NULL;
    }
    d->allocator = allocator;
    d->receiver = receiver;
    d->hostContext = context;
    d->started = ZEL_FALSE;
    d->nextSequence = 0;
    ZelMediaFormatConstructCStr(&d->format, "in16");
    // From here on, each failure undoes the steps already done in reverse order, as
    // DecoderDestruct_ does. A new resource needs its release in every later failure branch as
    // well as in the destructor.
    if (ZelAudioG711TablesConstruct(&d->expansionTables, allocator) == NULL)
    {
        ZelMediaDecoderDestruct(&d->head);
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelPcmuDecoderPlugIn));
        return NULL;
    }
    if (ZelAudioFramePoolConstruct(&d->framePool, 100, allocator) == NULL)
    {
        ZelAudioG711TablesDestruct(&d->expansionTables);
        ZelMediaDecoderDestruct(&d->head);
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelPcmuDecoderPlugIn));
        return NULL;
    }
    return &d->head;
}

static void DecoderDestruct_(ZelMediaDecoder* decoder)
{
    ZelPcmuDecoderPlugIn* d = Decoder_(decoder);
    ZelAudioFramePoolDestruct(&d->framePool);
    ZelAudioG711TablesDestruct(&d->expansionTables);
    ZelMediaDecoderDestruct(&d->head);
    ZelAllocatorDeallocate(d->allocator, d, sizeof(ZelPcmuDecoderPlugIn));
}

static ZelBool DecodePayload_(ZelPcmuDecoderPlugIn* d, const uint8_t* payload, uint32_t length,
                              uint32_t timestamp)
{
    ZelClientReceiver* receiver = static_cast<ZelClientReceiver*>(d->receiver);
    /* Taken before anything can refuse the packet, whose timestamp still moves the receiver's elapsed
       clock. Without a receiver there is no clock mapping: the RTP clock itself stands in. */
    const ZelTime elapsed = receiver != NULL ? ZelMediaDecoderHostGetElapsedTime(&d->head, timestamp)
                                             : (ZelTime)((uint64_t)timestamp * 1000000000u / 8000);
    if (length == 0)
        return ZEL_FALSE;
    ZelAudioFrame frame;
    // One payload byte becomes one sample, so the payload length is the sample count: 160 bytes
    // give a 160-sample mono frame lasting 20 ms.
    if (ZelAudioFramePoolConstructEmptyFrame(&d->framePool, &frame, length, 8000, 1, &d->format) == NULL)
        return ZEL_FALSE;
    if (ZelG711MuLawDecode(&d->expansionTables, payload, length,
                           static_cast<int16_t*>(ZelAudioFrameGetBuffer(&frame)),
                           ZelAudioFrameGetDataSize(&frame)) == 0)
    {
        ZelAudioFrameDestruct(&frame);
        return ZEL_FALSE;
    }
    ZelTime presentation = receiver != NULL ? ZelMediaDecoderHostTimestampToTime(&d->head, timestamp)
                                            : ZelTimeGetCurrentMonotonicTime();
    ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, elapsed, presentation);
    const ZelMedia* media = ZelSharedPtr_ZelMediaGet(&d->head.media);
    if (media != NULL)
        ZelMediaFrameSetCodecMimeType(&frame, &media->encodingName);
    ZelMediaDecoderHostDeliverFrame(&d->head, &frame, d->hostContext);
    ZelAudioFrameDestruct(&frame);
    return ZEL_TRUE;
}

static ZelBool Decode_(ZelMediaDecoder* decoder, const ZelRtpHeader* header, const ZelSharedPtr* packet)
{
    ZelPcmuDecoderPlugIn* d = Decoder_(decoder);
    if (header == NULL)
        return ZEL_FALSE;
    uint32_t gap = 0;
    if (d->started)
    {
        // The subtraction wraps at 16 bits. Expecting 65535 and receiving 1 gives a gap of 2;
        // expecting 100 and receiving 99 gives 65535, which the next test treats as late and
        // refuses.
        gap = (uint16_t)(header->sequenceNumber - d->nextSequence);
        if (gap >= 0x8000)
            return ZEL_FALSE;
    }
    else
    {
        d->started = ZEL_TRUE;
        d->nextSequence = header->sequenceNumber;
    }
    // Moved on before the payload is looked at, so a packet with an unusable payload is not taken
    // for a missing one when the next arrives.
    d->nextSequence = (uint16_t)(header->sequenceNumber + 1);
    const uint8_t* payload = NULL;
    uint32_t length = 0;
    if (!ZelAudioPlugInGetPacket(packet, &payload, &length))
        return ZEL_FALSE;
    /* A long gap is a new talk spurt or a restart rather than loss. */
    if (gap > 0 && gap < 20 && d->receiver != NULL)
        ZelMediaDecoderHostCountRecovered(&d->head, gap);
    return DecodePayload_(d, payload, length, header->timestamp);
}

static const ZelMediaDecoderOps kDecoderOps_ =
    ZelAudioDecoderPlugInOps(DecoderConstruct_, DecoderDestruct_, Decode_, NULL);

const ZelMediaDecoderOps* ZelPcmuDecoderPlugInGetOps(void)
{
    return &kDecoderOps_;
}
