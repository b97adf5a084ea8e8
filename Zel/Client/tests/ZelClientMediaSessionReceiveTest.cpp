#include "Zel/Client/tests/ZelReceiveFixture.h"

#include "Zel/Ice/ZelUlpFecPacket.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <algorithm>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace receivefixture;

int ClientLog()
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

bool Contains(const std::vector<std::string>& messages, const std::string& text)
{
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

TEST_F(ReceiveTest, EveryPacketIsDeliveredWhateverItsExtensionHeader)
{
    BuildSession();
    ASSERT_NE(Register(0, "mic", 1000), nullptr);
    struct Case
    {
        uint16_t profile;
        std::string block;
        std::string message;
    };
    const Case cases[] = {
        {0, "", "RTP packet seq=1 ts=160 from source 1000: no extension header."},
        {0x1000, std::string(4, '\0'), "RTP packet seq=2 ts=320 from source 1000: extension header has unknown type 1000."},
        {0xBEDE, std::string(4, '\0'), "RTP packet seq=3 ts=480 from source 1000: unable to parse extension header."},
    };
    uint16_t seq = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        ZelLogCapture info(ClientLog(), {ZEL_LOGLEVEL_INFO});
        Feed(ZEL_MEDIA_TYPE_Audio, 1000, seq, 160u * seq, kL16, L16({(int16_t)seq}), ZEL_TIME_INFINITE, false,
             c.profile, c.block);
        EXPECT_TRUE(Contains(info.Messages(), c.message));
        EXPECT_EQ(recorder.Decodes().size(), seq);
        ++seq;
    }
    EXPECT_EQ(owner.samples, (std::vector<int16_t>{1, 2, 3}));
}

TEST_F(ReceiveTest, APacketOfAnUnknownSsrcReachesTheSourceTheOwnerRegistersForIt)
{
    BuildSession();
    static ReceiveTest* self;
    self = this;
    session.ownerCallbacks.unknownSsrc = [](ZelClientMediaSession*, uint32_t ssrc, ZelMediaConnection*,
                                            uint32_t payloadType, void*) -> ZelBool
    {
        EXPECT_EQ(payloadType, self->kL16);
        if (ssrc != 77)
            return ZEL_FALSE;
        return self->Register(0, "late", 77) != nullptr;
    };
    {
        ZelLogCapture warnings(ClientLog(), {ZEL_LOGLEVEL_WARNING});
        Feed(ZEL_MEDIA_TYPE_Audio, 78, 1, 160, kL16, L16({1}));
        EXPECT_TRUE(Contains(warnings.Messages(), "Packet received for unknown source ID 78"));
    }
    Feed(ZEL_MEDIA_TYPE_Audio, 77, 1, 160, kL16, L16({9}));
    EXPECT_EQ(owner.samples, (std::vector<int16_t>{9}));
}

TEST_F(ReceiveTest, ADecoderOfAVideoSourceSilentLongerThanTheExpiryIsFreed)
{
    recorder.deliver = false;
    BuildSession();
    ZelClientReceiver* a = Register(2, "A", 100);
    ZelClientReceiver* b = Register(3, "B", 200);
    ZelClientReceiver* c = Register(0, "C", 300);
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    const ZelTime t0 = 1000000000000;
    const ZelTime second = 1000000000;
    struct Step
    {
        uint32_t mediaType;
        uint32_t ssrc;
        ZelTime at;
        bool aHasDecoder;
        uint32_t lruCount;
    };
    const Step steps[] = {
        {ZEL_MEDIA_TYPE_Video, 100, t0, true, 1},
        {ZEL_MEDIA_TYPE_Video, 200, t0, true, 2},
        {ZEL_MEDIA_TYPE_Audio, 300, t0 + 100 * second, true, 2}, /* audio neither joins nor evicts */
        {ZEL_MEDIA_TYPE_Video, 200, t0 + 5 * second, true, 2},  /* exactly the expiry: kept */
        {ZEL_MEDIA_TYPE_Video, 200, t0 + 5 * second + 1, false, 1},
        {ZEL_MEDIA_TYPE_Video, 100, t0 + 6 * second, true, 2}, /* back with its next packet */
    };
    uint16_t seq = 1;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(seq);
        ZelLogCapture info(ClientLog(), {ZEL_LOGLEVEL_INFO});
        uint8_t pt = s.mediaType == ZEL_MEDIA_TYPE_Video ? kVideo : kL16;
        Feed(s.mediaType, s.ssrc, seq, seq * 3000u, pt, "x", s.at);
        ++seq;
        {
            ZelMutexHold hold(&a->lock);
            EXPECT_EQ(a->decoder != nullptr, s.aHasDecoder);
        }
        EXPECT_EQ(session.decoderLruCount, s.lruCount);
        if (!s.aHasDecoder)
            EXPECT_TRUE(Contains(info.Messages(), "Destroying decoder for source A (): last packet was 5.000000001 s "
                                                  "ago, older than decoder expiry time 5.000000000 s."));
    }
    EXPECT_FALSE(c->inDecoderLru);
    ZelSource source;
    MakeSource(&source, 3, "B", 200);
    ZelClientMediaSessionUnregisterRemoteSource(&session, &source);
    ZelSourceDestruct(&source);
    EXPECT_EQ(session.decoderLruCount, 1u);
}

/* Media packets of the primary SSRC and the ULP FEC packets that protect them. */
struct Protected
{
    std::vector<std::string> payloads;
    std::vector<std::string> fec;
};

Protected Protect(uint16_t firstSeq, uint32_t firstTs, uint8_t payloadType, size_t count)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    Protected out;
    ZelUlpFecEncoder encoder;
    ZelUlpFecEncoderConstruct(&encoder, allocator);
    ZelList<ZelSharedPtr> completed;
    ZelListConstructDefault(&completed, allocator);
    for (size_t i = 0; i < count; ++i)
    {
        std::string bytes = L16({(int16_t)(100 + i), (int16_t)(-7 * (int)i)}) + std::string(i, 'z');
        out.payloads.push_back(bytes);
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, allocator);
        h.ssrc = 1000;
        h.sequenceNumber = (uint16_t)(firstSeq + i);
        h.timestamp = firstTs + 160 * (uint32_t)i;
        h.payloadType = payloadType;
        h.marker = i == 2;
        ZelDataBuffer payload;
        ZelDataBufferConstruct(&payload, (uint32_t)bytes.size(), allocator);
        ZelDataBufferSetSize(&payload, (uint32_t)bytes.size());
        memcpy(payload.data, bytes.data(), bytes.size());
        ZelUlpFecEncoderAddPacket(&encoder, &h, &payload, i + 1 == count, nullptr, &completed);
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&h);
    }
    for (ZelListNode<ZelSharedPtr>* f = ZelListBegin(&completed); f != ZelListEnd(&completed); f = f->next)
    {
        ZelDataBuffer written;
        ZelDataBufferConstruct(&written, 0, allocator);
        ZelUlpFecPacketWrite(static_cast<ZelUlpFecPacket*>(f->element.object), &written, allocator);
        out.fec.emplace_back((const char*)written.data, written.size);
        ZelDataBufferDestruct(&written);
    }
    ZelListClear(&completed);
    ZelUlpFecEncoderDestruct(&encoder);
    return out;
}

TEST_F(ReceiveTest, FecOnTheSecondarySsrcRebuildsADroppedPacketAndSeesEveryPacketFirst)
{
    BuildSession();
    ZelClientReceiver* r = Register(0, "mic", 1000, 2000);
    ASSERT_NE(r, nullptr);
    Protected p = Protect(40, 8000, kL16, 4);
    ASSERT_EQ(p.fec.size(), 1u);
    for (size_t i = 0; i < 4; ++i)
        if (i != 2)
            Feed(ZEL_MEDIA_TYPE_Audio, 1000, (uint16_t)(40 + i), 8000 + 160 * (uint32_t)i, kL16, p.payloads[i],
                 ZEL_TIME_INFINITE, i == 2);
    Feed(ZEL_MEDIA_TYPE_Audio, 2000, 7, 8480, kFec, p.fec[0]);
    /* A retransmission of a packet never sent as media reaches the FEC receiver too. */
    Feed(ZEL_MEDIA_TYPE_Audio, 2000, 8, 8640, kRtx, std::string("\x00\x2c", 2) + L16({5}));

    std::vector<Decoded> d = recorder.Decodes();
    ASSERT_EQ(d.size(), 5u);
    const Decoded& rebuilt = d[3];
    EXPECT_EQ(rebuilt.seq, 42);
    EXPECT_EQ(rebuilt.payloadType, kL16);
    EXPECT_EQ(rebuilt.ssrc, 1000u);
    EXPECT_EQ(rebuilt.timestamp, 8320u);
    EXPECT_TRUE(rebuilt.marker);
    EXPECT_EQ(rebuilt.bytes, p.payloads[2]);
    for (size_t i : {0u, 1u, 2u, 4u})
    {
        EXPECT_TRUE(d[i].fecHadIt) << "packet " << d[i].seq << " reached the decoder before the FEC receiver";
        EXPECT_EQ(d[i].ssrc, 1000u);
    }
    EXPECT_EQ(d[4].seq, 44);
    ZelClientReceiverStats s;
    ZelClientReceiverGetStats(r, &s);
    EXPECT_EQ(s.packetsRecovered, 1u);
}

TEST_F(ReceiveTest, RegistrationKeepsOneReferencePerMapEntryAndRefusesDuplicates)
{
    BuildSession();
    ZelClientReceiver* r = Register(2, "cam", 100, 101);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->referenceCount, 3);
    ZelLogCapture log(ClientLog(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
    EXPECT_EQ(Register(2, "other", 200, 101), nullptr);
    EXPECT_TRUE(Contains(log.Messages(), "Register of remote source 'other' failed. Source with primary ssrc 200 "
                                         "and/or secondary ssrc 101 already exists."));
    EXPECT_EQ(Register(0, "cam", 300), nullptr);
    EXPECT_TRUE(Contains(log.Messages(),
                         "Register of remote source 'cam' failed. Source with primary ssrc 300 already exists."));
    ZelClientReceiver* plain = Register(0, "mic", 300);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->referenceCount, 2);

    ZelBool secondary = ZEL_FALSE;
    EXPECT_EQ(ZelClientMediaSessionFindPrimaryReceiverBySsrc_(&session, 101, &secondary), nullptr);
    EXPECT_TRUE(secondary);
    ZelClientReceiver* found = ZelClientMediaSessionFindPrimaryReceiverBySsrc_(&session, 100, &secondary);
    EXPECT_EQ(found, r);
    EXPECT_FALSE(secondary);
    ZelClientReceiverRelease(found);

    ZelSource unknown;
    MakeSource(&unknown, 2, "nobody", 999);
    ZelClientReceiverStats stats;
    EXPECT_FALSE(ZelClientMediaSessionGetReceiverStatistics(&session, &unknown, &stats));
    EXPECT_TRUE(ZelClientMediaSessionShowSource(&session, &unknown, nullptr));
    EXPECT_TRUE(ZelClientMediaSessionHideSource(&session, &unknown));
    ZelClientMediaSessionUnregisterRemoteSource(&session, &unknown);
    EXPECT_TRUE(Contains(log.Messages(), "Cannot unregister remote source nobody. Not found."));
    ZelSourceDestruct(&unknown);

    /* The decoder average takes the video receivers' non-zero loads. */
    config.decodeCapacity = 30;
    Feed(ZEL_MEDIA_TYPE_Video, 100, 1, 3000, kVideo, "x");
    Feed(ZEL_MEDIA_TYPE_Audio, 300, 1, 160, kL16, L16({1}));
    EXPECT_EQ(ZelClientMediaSessionGetVideoDecoderAverage(&session), 30u);
    EXPECT_EQ(ZelClientMediaSessionResourceOps.getCpuDecodeFactor(&session), 30u); /* the resource manager's view */
    ZelClientMediaSessionUnregisterAllRemoteSources(&session);
    EXPECT_EQ(ZelClientMediaSessionGetVideoDecoderAverage(&session), 0u);
    EXPECT_EQ(owner.events.size(), 2u) << "each receiver went with its last reference";
}

/* The session's stop closes its guard before it lets its receivers go; each still tells the owner,
   which frees what it lent at registration. */
TEST_F(ReceiveTest, ReceiversThatGoAfterTheStopStillTellTheOwner)
{
    BuildSession();
    ZelClientReceiver* a = Register(0, "a", 100);
    ZelClientReceiver* b = Register(2, "b", 300);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    ZelStopGuardStop(&session.stopGuard);
    ZelClientMediaSessionUnregisterAllRemoteSources(&session);
    EXPECT_EQ(owner.events.size(), 2u);
}

} // namespace QUILO_UNITY_ID
} // namespace
