/*
 * Lets receiver tests push hand-made RTP packets into a session and see what its decoders and its
 * owner get. A test calls BuildSession, registers sources, optionally connects to a port, then
 * uses Feed. Packets that reach a decoder are noted in Recorder by RecordingDecode_, and the
 * frames decoded from them return through the decoder host and end in Owner, which collects
 * samples, events and notices. Recorder and Owner each have a mutex, since their callbacks may run
 * on other threads than the test.
 */
#ifndef ZEL_CLIENT_TESTS_ZELRECEIVEFIXTURE_H
#define ZEL_CLIENT_TESTS_ZELRECEIVEFIXTURE_H

#include "Zel/Client/ZelClientReceiver.h"
#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Client/tests/ZelClientMediaSessionFixture.h"
#include "Zel/Rtp/ZelRtcpSession.h"
#include "tests/support/TestCodecPlugIn.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

/* A session without ICE holding an audio connection (L16, PCMU, "rtx" of L16 and "ulpfec", numbered
   by the connection) and a video connection ("VID"), and a recording decoder for "L16", "PCMU" and
   "VID": it notes every packet it decodes, and whether the FEC receiver held it first, then decodes
   L16 into an "in16" frame that goes through the host to the receiver. */

namespace receivefixture
{

// One packet as the decoder saw it. The payload is copied, so the entry stays valid after the
// packet is released.
struct Decoded
{
    uint16_t seq;
    uint8_t payloadType;
    uint32_t ssrc;
    uint32_t timestamp;
    bool marker;
    std::string bytes;
    bool fecHadIt;
};

// Shared by all decoders of the fixture. The mutex covers decoded, nextSeq and missing; the two
// switches are atomic so that a test can flip them while packets are being decoded.
struct Recorder
{
    std::mutex m;
    std::vector<Decoded> decoded;
    std::atomic<bool> deliver{true};
    /* Asks again, with each decoded packet, for every packet still missing before it. */
    std::atomic<bool> nackGaps{false};
    // The number expected after the highest one so far, or -1 before the first packet. It is wider
    // than 16 bits so that -1 differs from every real sequence number.
    int32_t nextSeq = -1;
    // Numbers skipped and not yet seen. There is one list and one nextSeq for all streams, so gap
    // tracking makes sense for a test that decodes a single numbered stream.
    std::vector<uint16_t> missing;
    // Returns a copy taken under the lock, so the caller can walk it while more packets are added.
    std::vector<Decoded> Decodes()
    {
        std::lock_guard<std::mutex> hold(m);
        return decoded;
    }
};

inline Recorder* RecorderOf_(ZelMediaDecoder* d)
{
    return static_cast<Recorder*>(testcodec::Decoder_(d)->config->user);
}

// Records the packet, updates the gap list, sends any NACKs and then, unless deliver is off,
// leaves the decoding to the test codec. It relies on the decoder's owner being a
// ZelClientReceiver.
inline ZelBool RecordingDecode_(ZelMediaDecoder* decoder, const ZelRtpHeader* header, const ZelSharedPtr* packet)
{
    Recorder* recorder = RecorderOf_(decoder);
    ZelClientReceiver* receiver = static_cast<ZelClientReceiver*>(decoder->owner);
    const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(packet);
    Decoded d;
    d.seq = header->sequenceNumber;
    d.payloadType = header->payloadType;
    d.ssrc = header->ssrc;
    d.timestamp = header->timestamp;
    d.marker = header->marker != 0;
    d.bytes.assign(static_cast<const char*>(impl->data), impl->size);
    const ZelUlpFecReceiver* fec = &receiver->fecReceiver;
    uint32_t slot = ZelUlpFecReceiverSlotIndex(fec, header->sequenceNumber);
    // The slot is found from the sequence number but may hold another packet, so the stored number
    // has to match as well.
    d.fecHadIt = fec->window.begin[slot].have && fec->window.begin[slot].header.sequenceNumber == header->sequenceNumber;
    std::vector<uint16_t> missing;
    {
        std::lock_guard<std::mutex> hold(recorder->m);
        recorder->decoded.push_back(d);
        std::vector<uint16_t>& open = recorder->missing;
        // A late or resent packet closes its own gap.
        open.erase(std::remove(open.begin(), open.end(), header->sequenceNumber), open.end());
        // The signed 16-bit difference keeps this right across the wrap. With nextSeq 10, packet
        // 13 opens 10, 11 and 12; with nextSeq 65534, packet 1 opens 65534, 65535 and 0. The first
        // packet opens nothing.
        if (recorder->nextSeq >= 0)
            for (uint16_t s = (uint16_t)recorder->nextSeq; (int16_t)(header->sequenceNumber - s) > 0; ++s)
                open.push_back(s);
        // A late packet must not move nextSeq back, or the numbers after it would be opened again:
        // with nextSeq 14, packet 11 gives -3 and changes nothing. After 65535 the cast brings it
        // to 0.
        if (recorder->nextSeq < 0 || (int16_t)(header->sequenceNumber - (uint16_t)recorder->nextSeq) >= 0)
            recorder->nextSeq = (uint16_t)(header->sequenceNumber + 1);
        if (recorder->nackGaps)
            missing = open;
    }
    // Sent from a copy after the lock is released, so the host is not called with the recorder's
    // mutex held.
    for (uint16_t s : missing)
        ZelMediaDecoderHostSendNack(decoder, s);
    // The packet counts as decoded although no frame comes out, so a test can watch packets
    // without any media reaching the owner.
    if (!recorder->deliver)
        return ZEL_TRUE;
    return testcodec::AudioDecode_(decoder, header, packet);
}

// Declared ahead because the table below names this function and its body needs the table's
// address.
inline ZelMediaDecoder* RecordingConstruct_(void*, const ZelSharedPtr* media, void* owner, void* context,
                                            ZelAllocator* allocator);

// Filled by position, so the order must follow the members of ZelMediaDecoderOps. Construction and
// decoding are replaced here; the rest comes from the test codec.
inline const ZelMediaDecoderOps kRecordingDecoderOps = {
    RecordingConstruct_,           testcodec::DecoderDestruct_,    RecordingDecode_,
    testcodec::DecoderReservedA_,  testcodec::DecoderReservedB_,   testcodec::GetDecodeCapacity_,
    testcodec::GetNackWindowSize_};

// Passes the recording table on, so that the new decoder's calls come back to RecordingDecode_.
inline ZelMediaDecoder* RecordingConstruct_(void*, const ZelSharedPtr* media, void* owner, void* context,
                                            ZelAllocator* allocator)
{
    return testcodec::DecoderConstruct_(&kRecordingDecoderOps, media, owner, context, allocator);
}

// Installed as config.deliverFrame, which sends decoded frames along the host's path to the
// receiver instead of straight to the test.
inline void DeliverThroughHost_(ZelMediaDecoder* decoder, const ZelSharedPtr* frame, void*)
{
    ZelMediaDecoderHostDeliverFrame(decoder, frame, nullptr);
}

/* What the owner heard. The receiver's index is the address of a handle copy when freeIndex is set. */
struct Owner
{
    // Guards the plain fields that the callbacks write; a test should hold it when reading them
    // while media runs. mediaStarted is atomic and needs no lock.
    std::mutex m;
    std::vector<int16_t> samples;
    std::vector<uintptr_t> events;
    std::vector<uint32_t> notices;
    int frames = 0;
    bool freeIndex = false;
    std::atomic<int> mediaStarted{0};
    std::vector<std::string> listenerCalls;

    static Owner* Of(void* p) { return static_cast<Owner*>(p); }
    static void ProcessMedia(ZelClientMediaSession*, const ZelSource*, uint32_t, void* userData, uintptr_t, uint32_t,
                             const ZelSharedPtr* frame)
    {
        Owner* o = Of(userData);
        std::lock_guard<std::mutex> hold(o->m);
        // Counts frames of every type, while samples grows with audio alone.
        ++o->frames;
        if (ZelMediaFrameGetType(frame) == ZEL_MEDIATYPE_Audio)
        {
            const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(frame);
            const int16_t* s = static_cast<const int16_t*>(impl->data);
            // The size is in bytes, so a 320-byte frame adds 160 samples.
            o->samples.insert(o->samples.end(), s, s + impl->size / 2);
        }
    }
    /* The copies come from the participants' allocator, the default one here. */
    static void ReceiverEvent(ZelClientMediaSession*, uintptr_t index, void* userData)
    {
        Owner* o = Of(userData);
        {
            std::lock_guard<std::mutex> hold(o->m);
            o->events.push_back(index);
        }
        // Frees the handle in two steps: the destruct drops its reference, the deallocate returns
        // the memory of the handle itself with the size it was made with. The value stays in
        // events as a plain number and must not be followed afterwards. Index 0 carries no handle.
        if (o->freeIndex && index != 0)
        {
            ZelSharedPtr* handle = reinterpret_cast<ZelSharedPtr*>(index);
            ZelSharedPtrDestruct(handle);
            ZelAllocatorDeallocate(ZelAllocatorGetDefault(), handle, sizeof(ZelSharedPtr));
        }
    }
    static void MediaStarted(ZelClientMediaSession*, void* userData) { ++Of(userData)->mediaStarted; }
    static void Notice(ZelClientMediaSession*, uint32_t ssrc, uintptr_t, void* userData)
    {
        Owner* o = Of(userData);
        std::lock_guard<std::mutex> hold(o->m);
        o->notices.push_back(ssrc);
    }
};

/* A description with its formats, numbered 1, 2, 3 ... in order; "rtx" repairs the first format. */
inline void AddFormats(ZelConnection* c, uint32_t mediaType, const std::vector<SessionFormat>& formats)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, allocator);
    for (const SessionFormat& f : formats)
    {
        ZelSharedPtr handle;
        ZelSharedPtr_ZelMediaConstruct(&handle, mediaType, f.name, allocator);
        ZelSharedPtr_ZelMediaGet(&handle)->clockRate = f.clockRate;
        // In the default audio list "rtx" comes third and is tied to L16, the first entry. An
        // "rtx" at the head of the list has nothing to repair and stays without an association.
        if (strcmp(f.name, "rtx") == 0 && ZelVectorSize(&list) != 0)
            ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(&handle)->associatedFormats, &list.begin[0]);
        ZelVectorPushBack(&list, &handle);
        ZelSharedPtrDestruct(&handle);
    }
    ZelConnectionSetPayloadFormats(c, &list);
    ZelVectorDestruct(&list);
}

} // namespace receivefixture

// SetUp prepares the codec table but no session, so that each test can choose formats and
// allocator through BuildSession. The payload type members are 0 until then.
class ReceiveTest : public MediaSessionTest
{
public:
    ZelCodecTable codecs;
    testcodec::TestCodecConfig config;
    receivefixture::Recorder recorder;
    receivefixture::Owner owner;
    SessionOwner sessionOwner;
    ZelClientMediaSession session;
    bool built = false;
    /* The payload types the connections gave the formats. */
    uint8_t kL16 = 0, kPcmu = 0, kRtx = 0, kFec = 0, kVideo = 0;

    void SetUp() override
    {
        MediaSessionTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // checked for here before going on.
        if (HasFatalFailure())
            return;
        ZelCodecTableConstruct(&codecs, ZelAllocatorGetDefault());
        config.user = &recorder;
        config.deliverFrame = receivefixture::DeliverThroughHost_;
        // All three names share one config, and through its user pointer one recorder.
        for (const char* name : {"L16", "PCMU", "VID"})
            ZelCodecTableSetDecoder(&codecs, name, &receivefixture::kRecordingDecoderOps, &config);
    }
    void TearDown() override
    {
        // The session goes before the codec table it was built with.
        if (built)
            Finish(&session);
        ZelCodecTableDestruct(&codecs);
        MediaSessionTest::TearDown();
    }
    /* The session with its two connections; formats override the audio list. */
    void BuildSession(const std::vector<SessionFormat>& audio = {{"L16", 8000}, {"PCMU", 8000}, {"rtx", 8000},
                                                                 {"ulpfec", 8000}},
                      ZelAllocator* allocator = ZelAllocatorGetDefault(),
                      const std::vector<SessionFormat>& video = {{"VID", 90000}})
    {
        ASSERT_TRUE(Build(&session, &sessionOwner, false, &codecs, allocator));
        built = true;
        /* The owner callbacks all report to owner. */
        session.userData = &owner;
        // Owner's callbacks cast userData straight to Owner, so the pointer and these functions
        // have to be changed together. It is done before the connections are set, and so before
        // any packet can arrive.
        session.ownerCallbacks.mediaStarted = receivefixture::Owner::MediaStarted;
        session.ownerCallbacks.connectivityComplete = nullptr;
        session.ownerCallbacks.processMedia = receivefixture::Owner::ProcessMedia;
        session.ownerCallbacks.receiverEvent = receivefixture::Owner::ReceiverEvent;
        session.ownerCallbacks.receiverNotice = receivefixture::Owner::Notice;
        session.ownerCallbacks.receiverNoticeUserData = &owner;
        ConnectionList local;
        local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {});
        local.Add(transport, 2, ZEL_MEDIA_TYPE_Video, {});
        receivefixture::AddFormats(&local.v.begin[0], ZEL_MEDIA_TYPE_Audio, audio);
        receivefixture::AddFormats(&local.v.begin[1], ZEL_MEDIA_TYPE_Video, video);
        ASSERT_TRUE(ZelClientMediaSessionSetConnections(&session, &local.v));
        // Looked up after the connections are set, since the numbers come from the connection. A
        // format left out of the lists gives 255 here.
        kL16 = PayloadType(ZEL_MEDIA_TYPE_Audio, "L16");
        kPcmu = PayloadType(ZEL_MEDIA_TYPE_Audio, "PCMU");
        kRtx = PayloadType(ZEL_MEDIA_TYPE_Audio, "rtx");
        kFec = PayloadType(ZEL_MEDIA_TYPE_Audio, "ulpfec");
        kVideo = PayloadType(ZEL_MEDIA_TYPE_Video, "VID");
    }
    /* 255 when the connection has no such format. */
    uint8_t PayloadType(uint32_t mediaType, const char* name)
    {
        ZelMediaConnection* c = Connection(mediaType);
        if (c == nullptr)
            return 255;
        // Held for the whole walk of the map and released on either return.
        ZelMutexHold hold(&c->impl->lock);
        ZelMap_ZelMedia* map = &c->impl->local.numberToFormat;
        for (auto* n = ZelHashMapBegin(map); n != ZelHashMapEnd(map); n = n->next)
            if (ZelStringEqualCStr(&ZelSharedPtr_ZelMediaGet(&n->element.value)->encodingName, name))
                return (uint8_t)n->element.key;
        return 255;
    }
    /* Every component's destination becomes the port, whether or not RTCP is multiplexed; out: the audio
       connection's own RTP and RTCP ports, 0 when there is none. */
    bool ConnectTo(uint16_t port, uint16_t* ourRtp, uint16_t* ourRtcp)
    {
        // Works on the session's own description: our ports are read first, then every candidate
        // is overwritten with the given port and the result is used as the remote side. The audio
        // connection must have two components, as the second one's first candidate is read for
        // RTCP.
        ZelVector<ZelConnection> described;
        ZelVectorConstructDefault(&described, ZelAllocatorGetDefault());
        ZelClientMediaSessionGetConnections(&session, &described);
        *ourRtp = *ourRtcp = 0;
        for (ZelConnection* c = described.begin; c != described.end; ++c)
        {
            if (c->mediaType == ZEL_MEDIA_TYPE_Audio)
            {
                *ourRtp = c->components.begin[0].candidates.begin[0].socketAddress.port;
                *ourRtcp = c->components.begin[1].candidates.begin[0].socketAddress.port;
            }
            for (ZelConnectionComponent* part = c->components.begin; part != c->components.end; ++part)
                for (ZelTransportAddress* t = part->candidates.begin; t != part->candidates.end; ++t)
                    t->socketAddress.port = port;
        }
        bool connected = ZelClientMediaSessionConnect(&session, &described, 0);
        ZelVectorDestruct(&described);
        // Also false when no audio port was found, so a true result means that ourRtp can be used.
        return connected && *ourRtp != 0;
    }
    // The pointer leads into the session's connection list, so it should not be kept across a
    // change of that list. Null when no connection has the type.
    ZelMediaConnection* Connection(uint32_t mediaType)
    {
        for (ZelClientMediaConnectionEntry* e = session.connections.begin; e != session.connections.end; ++e)
            if (e->connection.impl->mediaType == mediaType)
                return &e->connection;
        return nullptr;
    }
    /* A source of the type; secondary 0 means none. */
    static void MakeSource(ZelSource* source, int32_t type, const char* id, uint32_t ssrc, uint32_t secondary = 0)
    {
        ZelString text;
        ZelStringConstructCStr(&text, id, ZelAllocatorGetDefault());
        ZelSourceConstruct(source, type, &text, ZelAllocatorGetDefault());
        ZelStringDestruct(&text);
        ZelSourceSetSsrc(source, ssrc);
        // Must follow ZelSourceSetSsrc, because it writes into the first SSRC entry.
        if (secondary != 0)
        {
            source->ssrcs.begin[0].secondarySsrc = secondary;
            source->ssrcs.begin[0].hasSecondarySsrc = 1;
        }
    }
    ZelClientReceiver* Register(int32_t type, const char* id, uint32_t ssrc, uint32_t secondary = 0)
    {
        ZelSource source;
        MakeSource(&source, type, id, ssrc, secondary);
        ZelClientReceiver* r = ZelClientMediaSessionRegisterRemoteSource(&session, &source, 0, nullptr);
        ZelSourceDestruct(&source);
        return r;
    }
    /* One packet through the session's RTP entry, as its connection's RTP session hands it over. */
    void Feed(uint32_t mediaType, uint32_t ssrc, uint16_t seq, uint32_t timestamp, uint8_t payloadType,
              const std::string& bytes, ZelTime arrival = ZEL_TIME_INFINITE, bool marker = false,
              uint16_t profile = 0, const std::string& extension = std::string(), bool rtcpMember = false)
    {
        // Builds header and payload by hand, so a test can choose any order, gap, duplicate or
        // timestamp without a network.
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, allocator);
        h.ssrc = ssrc;
        h.sequenceNumber = seq;
        h.timestamp = timestamp;
        h.payloadType = payloadType;
        h.marker = marker;
        // An infinite arrival, the default, stands for now on the monotonic clock; a test that
        // checks timing passes its own value.
        h.time = arrival != ZEL_TIME_INFINITE ? arrival : ZelTimeGetCurrentMonotonicTime();
        // Profile 0 means no header extension, and the extension argument is then ignored.
        if (profile != 0)
        {
            ZelDataBuffer body;
            ZelDataBufferConstruct(&body, (uint32_t)extension.size(), allocator);
            ZelDataBufferSetSize(&body, (uint32_t)extension.size());
            memcpy(body.data, extension.data(), extension.size());
            ZelRtpHeaderSetExtension(&h, profile, &body);
            ZelDataBufferDestruct(&body);
        }
        ZelDataBuffer payload;
        // The extra byte keeps the capacity above zero for an empty payload; the length is what
        // the next call sets.
        ZelDataBufferConstruct(&payload, (uint32_t)bytes.size() + 1, allocator);
        ZelDataBufferSetSize(&payload, (uint32_t)bytes.size());
        memcpy(payload.data, bytes.data(), bytes.size());
        // Used without a null check, so BuildSession must have made a connection of this type.
        ZelMediaConnection* c = Connection(mediaType);
        // Tells the RTCP session about the packet first, with a clock rate of 8000, which fits the
        // audio formats.
        if (rtcpMember)
            ZelRtcpSessionRtpReceived(&c->impl->session.rtcp, &h, &payload, 8000);
        ZelClientMediaSessionOnRtpReceived(&c->impl->session, &h, &payload, ZEL_FALSE, nullptr, nullptr);
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&h);
    }
};

/* Big-endian 16-bit samples, as L16 carries them. */
inline std::string L16(std::initializer_list<int16_t> samples)
{
    // The cast to unsigned comes before the shift so that the sign is not smeared: 1111 becomes
    // 0x04 0x57 and -2 becomes 0xFF 0xFE. An empty list gives an empty payload.
    std::string out;
    for (int16_t s : samples)
    {
        out.push_back((char)((uint16_t)s >> 8));
        out.push_back((char)(uint16_t)s);
    }
    return out;
}

#endif
