/*
 * Keeps one process-wide media session that RTP packets can be fed into, with a small decoder
 * behind it. World builds the timer loop, transport, codec table and session in that order, then
 * AddConnection_ gives the session its connection and records its RTP session and payload type
 * numbers. Decoded packets reach Decode_, which calls back into the decoder host unless
 * AsksRepairs_ is cleared. Register_ adds or removes the remote source and needs a non-null result
 * from World.
 */
#ifndef TESTS_SUPPORT_CLIENTRECEIVEWORLD_H
#define TESTS_SUPPORT_CLIENTRECEIVEWORLD_H

/* A media session without ICE whose one audio connection numbers L16, "rtx" of L16, "ulpfec" and
   PCMU, with a decoder for L16 and PCMU that asks for repairs through the host and delivers "in16"
   frames (with flag asksRepairs clear it only takes the packet), and one remote source of SSRC 1000
   with secondary SSRC 2000 registered on demand: for the fuzz target and the benchmark of the RTP
   entry. Built once per process. */
#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "audio/ZelAudioFrame.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelUdpTransport.h"

#include <new>
#include <string.h>

namespace clientreceive
{

// Hands out a reference, so callers read and set the same flag; it starts true.
inline bool& AsksRepairs_()
{
    static bool value = true;
    return value;
}

inline const uint32_t kPrimary_ = 1000;
inline const uint32_t kSecondary_ = 2000;

struct FuzzDecoder_
{
    // Must stay the first member: Destruct_ and Decode_ cast the ZelMediaDecoder pointer they
    // receive straight back to FuzzDecoder_.
    ZelMediaDecoder head;
    ZelAllocator* allocator;
};

// Declared ahead because kOps_ names Construct_, while Construct_ takes the address of kOps_.
inline ZelMediaDecoder* Construct_(void*, const ZelSharedPtr* media, void* owner, void*, ZelAllocator* allocator);

inline void Destruct_(ZelMediaDecoder* d)
{
    FuzzDecoder_* f = reinterpret_cast<FuzzDecoder_*>(d);
    // Copied out before the teardown, so the deallocation need not read from the object it frees.
    ZelAllocator* allocator = f->allocator;
    ZelMediaDecoderDestruct(&f->head);
    ZelAllocatorDeallocate(allocator, f, sizeof(FuzzDecoder_));
}

inline ZelBool Decode_(ZelMediaDecoder* d, const ZelRtpHeader* header, const ZelSharedPtr* packet)
{
    const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(packet);
    if (!AsksRepairs_())
        return impl != NULL;
    // The casts wrap modulo 65536: packet 100 asks for 98 and clears 95, while packet 1 asks for
    // 65535 and clears 65532.
    ZelMediaDecoderHostSendNack(d, (uint16_t)(header->sequenceNumber - 2));
    ZelMediaDecoderHostClearNack(d, (uint16_t)(header->sequenceNumber - 5));
    if (header->sequenceNumber % 16 == 0)
        ZelMediaDecoderHostSendFir(d);
    ZelMediaDecoderHostGetElapsedTime(d, header->timestamp);
    ZelMediaDecoderHostTimestampToTime(d, header->timestamp);
    // A payload of 0 or 1 bytes holds no whole 16-bit sample, so it counts as decoded without a
    // frame being delivered.
    uint32_t samples = impl->size / 2;
    if (samples == 0)
        return ZEL_TRUE;
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, header->marker ? "fl32" : "in16");
    ZelAudioFrame frame;
    // The marker bit selects the format, and the count follows its sample width: 320 bytes give
    // 160 samples of in16, or 80 of fl32 when marked. A marked payload of 2 or 3 bytes passes the
    // check above and still gives a count of 0.
    uint32_t count = header->marker ? impl->size / 4 : samples;
    if (ZelAudioFrameConstruct(&frame, &format, impl->data, impl->size, count, 8000, 1 + (impl->size % 2), NULL,
                               reinterpret_cast<FuzzDecoder_*>(d)->allocator) == NULL)
        return ZEL_FALSE;
    ZelMediaDecoderHostDeliverFrame(d, &frame, NULL);
    ZelAudioFrameDestruct(&frame);
    return ZEL_TRUE;
}

inline uint32_t NackWindow_(ZelMediaDecoder*)
{
    return 64;
}

// Filled by position, so the order must follow the fields of ZelMediaDecoderOps.
inline const ZelMediaDecoderOps kOps_ = {Construct_, Destruct_, Decode_, NULL, NULL, NULL, NackWindow_};

inline ZelMediaDecoder* Construct_(void*, const ZelSharedPtr* media, void* owner, void*, ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(FuzzDecoder_));
    if (memory == NULL)
        return NULL;
    FuzzDecoder_* f = new (memory) FuzzDecoder_;
    f->allocator = allocator;
    if (ZelMediaDecoderConstruct(&f->head, media, &kOps_, owner) == NULL)
    {
        // The head was not constructed, so only the memory goes back here, with the size it was
        // allocated with; Destruct_ would destruct the head as well.
        ZelAllocatorDeallocate(allocator, memory, sizeof(FuzzDecoder_));
        return NULL;
    }
    return &f->head;
}

struct World_
{
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelCodecTable codecs;
    ZelClientMediaSession session;
    // Points into the session's first connection and is not owned; AddConnection_ sets it.
    ZelRtpSession* rtp;
    // In the order L16, rtx, ulpfec, PCMU; an entry is 127 when no format of that name was found.
    uint8_t payloadTypes[4];
};

inline ZelBool AddConnection_(World_* w)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelConnection c;
    if (ZelConnectionConstruct(&c, 1, 0, 2, a) == NULL)
        return ZEL_FALSE;
    // Both components get a single loopback candidate on the world's UDP transport, with port 0 in
    // its address.
    for (uint32_t component = 0; component < 2; ++component)
    {
        ZelVector<ZelTransportAddress> candidates;
        ZelVectorConstructDefault(&candidates, a);
        ZelSocketAddress socketAddress;
        ZelSocketAddressConstructFromString(&socketAddress, "127.0.0.1:0");
        ZelTransportAddress address;
        ZelTransportAddressConstructFromSocketAddress(&address, ZelUdpTransportGetTransport(&w->udp), &socketAddress);
        ZelVector_ZelTransportAddressPushBack(&candidates, &address);
        ZelTransportAddressDestruct(&address);
        ZelConnectionComponent part;
        ZelConnectionComponentConstruct(&part, component, &candidates, a);
        ZelVectorPushBack(&c.components, &part);
        ZelConnectionComponentDestruct(&part);
        ZelVectorDestruct(&candidates);
    }
    ZelVector<ZelSharedPtr> formats;
    ZelVectorConstructDefault(&formats, a);
    ZelSharedPtr l16, rtx, fec, other;
    ZelSharedPtr_ZelMediaConstruct(&l16, 0, "L16", a);
    ZelSharedPtr_ZelMediaGet(&l16)->clockRate = 8000;
    ZelSharedPtr_ZelMediaConstructRtx(&rtx, 0, 8000, a);
    // An rtx format only repeats packets of another format, so it has to name L16 as the one it
    // serves.
    ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(&rtx)->associatedFormats, &l16);
    ZelSharedPtr_ZelMediaConstructUlpfec(&fec, 0, 8000, a);
    ZelSharedPtr_ZelMediaConstruct(&other, 0, "PCMU", a);
    ZelSharedPtr_ZelMediaGet(&other)->clockRate = 8000;
    for (ZelSharedPtr* f : {&l16, &rtx, &fec, &other})
        ZelVectorPushBack(&formats, f);
    ZelConnectionSetPayloadFormats(&c, &formats);
    ZelVector<ZelConnection> list;
    ZelVectorConstructDefault(&list, a);
    ZelVectorPushBack(&list, &c);
    // The result is held until the local vectors, formats and connection are destructed, so
    // success and failure release the same things.
    ZelBool ok = ZelClientMediaSessionSetConnections(&w->session, &list);
    ZelVectorDestruct(&list);
    for (ZelSharedPtr* f : {&l16, &rtx, &fec, &other})
        ZelSharedPtrDestruct(f);
    ZelVectorDestruct(&formats);
    ZelConnectionDestruct(&c);
    if (!ok)
        return ZEL_FALSE;
    // Read from the session's own list, because the local connection is already destructed.
    ZelMediaConnectionImpl* impl = w->session.connections.begin->connection.impl;
    ZelRtpExtensionHeaderParserAddOwnHandlers(&impl->extensionHandlers);
    w->rtp = &impl->session;
    const char* names[4] = {"L16", "rtx", "ulpfec", "PCMU"};
    for (int i = 0; i < 4; ++i)
    {
        // The numbers are looked up by encoding name in the finished map instead of being assumed;
        // 127 stays if the name is absent.
        w->payloadTypes[i] = 127;
        for (auto* n = ZelHashMapBegin(&impl->local.numberToFormat); n != ZelHashMapEnd(&impl->local.numberToFormat);
             n = n->next)
            if (ZelStringEqualCStr(&ZelSharedPtr_ZelMediaGet(&n->element.value)->encodingName, names[i]))
                w->payloadTypes[i] = (uint8_t)n->element.key;
    }
    return ZEL_TRUE;
}

/* Built once: the session lives for the whole run, as a call's would. */
inline World_* World()
{
    // The static initializer runs once, so a NULL from a failed step is kept too and later calls
    // do not try again.
    static World_* world = []() -> World_*
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        if (!ZelClientInitialize())
            return NULL;
        World_* w = new World_;
        if (ZelSocketTimerLoopConstruct(&w->loop, "Fuzz", 0, a) == NULL ||
            ZelUdpTransportConstruct(&w->udp, ZelSocketTimerLoopGetSocketEngine(&w->loop), a) == NULL ||
            ZelCodecTableConstruct(&w->codecs, a) == NULL)
            return NULL;
        // Both names share one set of ops; rtx and ulpfec get no decoder here. The table is filled
        // before the session is constructed with it.
        for (const char* name : {"L16", "PCMU"})
            ZelCodecTableSetDecoder(&w->codecs, name, &kOps_, NULL);
        if (ZelClientMediaSessionConstruct(&w->session, "fuzz", "Fuzz", ZEL_FALSE, NULL, &w->codecs, NULL,
                                           ZelSocketTimerLoopGetTimerManager(&w->loop), ZEL_FALSE, NULL, NULL, a,
                                           w) == NULL ||
            !AddConnection_(w))
            return NULL;
        return w;
    }();
    return world;
}

// Builds the same description on each call, so switching off names the same id and SSRCs that
// switching on registered.
inline void Register_(World_* w, ZelBool on)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelString id;
    ZelStringConstructCStr(&id, "fuzzed", a);
    ZelSource source;
    ZelSourceConstruct(&source, 0, &id, a);
    ZelSourceSetSsrc(&source, kPrimary_);
    // Relies on ZelSourceSetSsrc having put the primary SSRC in entry 0; the secondary one is
    // attached to that entry.
    source.ssrcs.begin[0].secondarySsrc = kSecondary_;
    source.ssrcs.begin[0].hasSecondarySsrc = 1;
    if (on)
        ZelClientMediaSessionRegisterRemoteSource(&w->session, &source, 0, NULL);
    else
        ZelClientMediaSessionUnregisterRemoteSource(&w->session, &source);
    ZelSourceDestruct(&source);
    ZelStringDestruct(&id);
}

} // namespace clientreceive

#endif
