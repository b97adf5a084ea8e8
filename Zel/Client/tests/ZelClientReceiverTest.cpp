/*
 * Drives a receiver from the arrival of a packet to the delivery of a frame, and checks what the
 * owner gets, what the statistics say and what is logged. Packets enter through Feed, are given a
 * decoder by their payload type, and show up as entries in recorder and as samples or frames in
 * owner. Other tests enter further along, with finished frames or through the calls a decoder
 * makes to its host. The fixture's order matters: config and codecs are set before the session is
 * built, and a receiver is registered before anything is fed to it.
 */
#include "Zel/Client/tests/ZelReceiveFixture.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "audio/ZelAudioFrame.h"
#include "tests/support/E2eSupport.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace receivefixture;

int ReceiverLog()
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Receiver);
}

// Compares whole messages, not parts of them, so the texts in the tests must match to the last
// full stop.
bool Contains(const std::vector<std::string>& messages, const std::string& text)
{
    return std::count(messages.begin(), messages.end(), text) > 0;
}

// For messages whose repetition matters, where Contains would accept one as well as many.
size_t Count(const std::vector<std::string>& messages, const std::string& text)
{
    return (size_t)std::count(messages.begin(), messages.end(), text);
}

// Returns a snapshot; a test that feeds more has to ask again to see it counted.
ZelClientReceiverStats Stats(ZelClientReceiver* r)
{
    ZelClientReceiverStats s;
    ZelClientReceiverGetStats(r, &s);
    return s;
}

TEST_F(ReceiveTest, PrimaryPacketsReachTheOwnerAsSentAndEveryPacketIsCounted)
{
    BuildSession();
    ZelClientReceiver* r = Register(0, "mic", 1000);
    ASSERT_NE(r, nullptr);
    // Three 16-bit samples make 6 payload bytes and the next packet's two make 4, which gives the
    // 10 used below.
    Feed(ZEL_MEDIA_TYPE_Audio, 1000, 1, 160, kL16, L16({1, -2, 300}));
    Feed(ZEL_MEDIA_TYPE_Audio, 1000, 2, 320, kL16, L16({-32768, 32767}));
    EXPECT_EQ(owner.samples, (std::vector<int16_t>{1, -2, 300, -32768, 32767}));
    ZelClientReceiverStats s = Stats(r);
    EXPECT_EQ(s.packetsReceived, 2u);
    EXPECT_EQ(s.payloadBytesReceived, 10u);
    // Adds a 12-byte RTP header for each packet: 10 + 24 = 34.
    EXPECT_EQ(s.bytesReceived, 10u + 2 * 12u);
    EXPECT_EQ(s.packetRate, 2u);
    // The bit rate counts 28 more bytes a packet than bytesReceived does: (10 + 2 * 40) * 8 = 720.
    EXPECT_EQ(s.bitRate, (10u + 2 * (12u + 28u)) * 8u);
    EXPECT_EQ(s.inputFrameRate, 2u);
    EXPECT_EQ(s.deliveredFrameRate, 2u);

    /* A payload type the connection does not map: no decoder, asked again each time, still counted. */
    {
        ZelLogCapture errors(ReceiverLog(), {ZEL_LOGLEVEL_ERROR});
        Feed(ZEL_MEDIA_TYPE_Audio, 1000, 3, 480, 9, L16({5}));
        Feed(ZEL_MEDIA_TYPE_Audio, 1000, 4, 640, 9, L16({6}));
        EXPECT_EQ(Count(errors.Messages(), "Received unexpected payload type 9 from source mic (ssrc 1000)"), 2u);
    }
    s = Stats(r);
    // The two packets without a decoder still raise the packet count to 4, the payload bytes to 10
    // + 2 + 2 = 14 and the input frame rate to 4. Only the decodes stay at 2.
    EXPECT_EQ(s.packetsReceived, 4u);
    EXPECT_EQ(s.payloadBytesReceived, 14u);
    EXPECT_EQ(s.packetRate, 4u);
    EXPECT_EQ(s.inputFrameRate, 4u);
    EXPECT_EQ(recorder.Decodes().size(), 2u);
}

// What a packet on the secondary ssrc means depends on its payload type, and the receiver learns
// those roles with its first decoder. The test therefore sends a secondary packet before any
// primary one, then goes through the outcomes once the roles are known.
TEST_F(ReceiveTest, SecondarySsrcPacketsGoByTheRoleOfTheirPayloadType)
{
    BuildSession();
    ZelClientReceiver* r = Register(0, "mic", 1000, 2000);
    ASSERT_NE(r, nullptr);
    {
        ZelLogCapture errors(ReceiverLog(), {ZEL_LOGLEVEL_ERROR});
        // An RTX payload begins with the sequence number of the packet it repeats, high byte
        // first: 0x03e8 is 1000.
        Feed(ZEL_MEDIA_TYPE_Audio, 2000, 50, 160, kRtx, std::string("\x03\xe8", 2) + L16({7}));
        EXPECT_TRUE(Contains(errors.Messages(), "Received secondary packets before primary packets (payload type " +
                                                    std::to_string(kRtx) + " from source mic (ssrc 1000))"));
    }
    EXPECT_TRUE(recorder.Decodes().empty());
    // Until a decoder exists no repair types are known, so even the RTX type reads as plain media.
    EXPECT_EQ(ZelClientReceiverGetPayloadTypeRole(r, kRtx), (uint32_t)ZEL_CLIENT_RECEIVER_ROLE_Media);

    // The first primary packet creates the decoder and with it settles the roles. Its number 999
    // makes 1000 the next in order, so the RTX packet below repeats one that was not asked for.
    Feed(ZEL_MEDIA_TYPE_Audio, 1000, 999, 160, kL16, L16({1}), ZEL_TIME_INFINITE, false, 0, "", true);
    EXPECT_EQ(ZelClientReceiverGetPayloadTypeRole(r, kRtx), (uint32_t)ZEL_CLIENT_RECEIVER_ROLE_Rtx);
    EXPECT_EQ(ZelClientReceiverGetPayloadTypeRole(r, kFec), (uint32_t)ZEL_CLIENT_RECEIVER_ROLE_Fec);
    EXPECT_EQ(ZelClientReceiverGetPayloadTypeRole(r, kL16), (uint32_t)ZEL_CLIENT_RECEIVER_ROLE_Media);

    struct Case
    {
        const char* what;
        uint8_t payloadType;
        std::string bytes;
        int32_t level;
        std::string message; /* empty: the packet is decoded */
    };
    // One byte is too short for the two-byte sequence number. Type 9 is neither RTX nor FEC. The
    // last packet can be rebuilt, and its message merely notes that no request was open for it.
    const Case cases[] = {
        {"one-byte RTX", kRtx, std::string("\x01", 1), ZEL_LOGLEVEL_ERROR,
         "Unable to parse RTX packet seq 51 ts 480 length 1 pt " + std::to_string(kRtx) + " from ssrc 1000."},
        {"neither role", 9, L16({8}), ZEL_LOGLEVEL_WARNING,
         "Packet seq 51 ts 480 length 2 has unsupported payload type 9 for secondary ssrc 2000 (primary ssrc 1000)"},
        {"RTX of 1000", kRtx, std::string("\x03\xe8", 2) + L16({42, 43}), ZEL_LOGLEVEL_INFO,
         "No request pending when clearing NACK request for packet 1000 of source 1000 (already received?)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        size_t before = recorder.Decodes().size();
        // Captures just the level the case expects, so a message logged at another level counts as
        // missing.
        ZelLogCapture log(ReceiverLog(), {c.level});
        Feed(ZEL_MEDIA_TYPE_Audio, 2000, 51, 480, c.payloadType, c.bytes, ZEL_TIME_INFINITE, true);
        EXPECT_TRUE(Contains(log.Messages(), c.message));
        // True for the last case alone: the first is RTX but one byte long, the second is not RTX.
        bool rebuilt = c.payloadType == kRtx && c.bytes.size() > 2;
        ASSERT_EQ(recorder.Decodes().size(), before + (rebuilt ? 1 : 0));
        if (rebuilt)
        {
            // The rebuilt packet takes its number from the two leading bytes, which are then
            // dropped, its ssrc and payload type from the primary stream, and its timestamp from
            // the RTX packet.
            Decoded d = recorder.Decodes().back();
            EXPECT_EQ(d.seq, 1000);
            EXPECT_EQ(d.payloadType, kL16);
            EXPECT_EQ(d.ssrc, 1000u);
            EXPECT_EQ(d.timestamp, 480u);
            EXPECT_EQ(d.bytes, L16({42, 43}));
        }
    }
    // Sample 1 came in the primary packet and 42 and 43 in the repeat; the 7 and the 8 of the
    // refused packets must not appear.
    EXPECT_EQ(owner.samples, (std::vector<int16_t>{1, 42, 43}));
}

TEST_F(ReceiveTest, NackAndFirRequestsAreCountedOnceEachAndRtxClearsThem)
{
    // Has to be set before BuildSession, which comes next.
    config.nackWindow = 64;
    BuildSession();
    ZelClientReceiver* r = Register(0, "mic", 1000, 2000);
    ASSERT_NE(r, nullptr);
    Feed(ZEL_MEDIA_TYPE_Audio, 1000, 10, 160, kL16, L16({1}), ZEL_TIME_INFINITE, false, 0, "", true);
    // Jumping from 10 to 13 leaves 11 and 12 missing, the two packets asked for below.
    Feed(ZEL_MEDIA_TYPE_Audio, 1000, 13, 640, kL16, L16({4}), ZEL_TIME_INFINITE, false, 0, "", true);
    {
        ZelLogCapture info(ReceiverLog(), {ZEL_LOGLEVEL_INFO});
        EXPECT_TRUE(ZelClientReceiverSendNack(r, 11));
        EXPECT_TRUE(ZelClientReceiverIsNackPending(r, 11));
        EXPECT_TRUE(ZelClientReceiverSendNack(r, 11));
        EXPECT_TRUE(ZelClientReceiverSendNack(r, 12));
        std::vector<std::string> m = info.Messages();
        EXPECT_TRUE(Contains(m, "Requested new NACK request for packet 11 of source 1000"));
        EXPECT_TRUE(Contains(m, "Sending repeated NACK request for packet 11 of source 1000"));
    }
    ZelClientReceiverStats s = Stats(r);
    // Three sends for two packets: 11, 11 again, and 12. A repeat counts as sent but not as new.
    EXPECT_EQ(s.nacksSent, 3u);
    EXPECT_EQ(s.newNacks, 2u);
    {
        ZelLogCapture info(ReceiverLog(), {ZEL_LOGLEVEL_INFO});
        // 0x000b is packet 11. The length is given because the first byte is zero and would
        // otherwise end the string.
        Feed(ZEL_MEDIA_TYPE_Audio, 2000, 1, 320, kRtx, std::string("\x00\x0b", 2) + L16({2}));
        EXPECT_TRUE(Contains(info.Messages(), "Cleared NACK request for packet 11 of source 1000"));
    }
    EXPECT_FALSE(ZelClientReceiverIsNackPending(r, 11));
    // The repeat of 11 clears that request alone.
    EXPECT_TRUE(ZelClientReceiverIsNackPending(r, 12));
    // Samples arrive in the order 1, 4, 2: the late packet is decoded when it comes, and what was
    // already delivered is not put back in order.
    EXPECT_EQ(owner.samples, (std::vector<int16_t>{1, 4, 2}));

    /* Without a FIR of the connection the owner sends it; both requests count. */
    std::atomic<int> ownerFirs{0};
    // The callback captures nothing, so it finds the counter through a static pointer.
    static std::atomic<int>* firs;
    firs = &ownerFirs;
    session.ownerCallbacks.firSend = [](ZelClientMediaSession*, const ZelSource*, uint32_t ssrc) -> ZelBool
    {
        EXPECT_EQ(ssrc, 1000u);
        ++*firs;
        return ZEL_TRUE;
    };
    ZelClientReceiverSendFir(r);
    ZelClientReceiverSendFir(r);
    EXPECT_EQ(ownerFirs.load(), 2);
    // Nothing holds back a second request here, unlike in the next test, where the connection is
    // still repeating the first.
    EXPECT_EQ(Stats(r).firsSent, 2u);
}

TEST_F(ReceiveTest, ASecondFirWhileTheConnectionRepeatsOneNeitherLogsNorCounts)
{
    // Builds the session by hand instead of through BuildSession, because the connection's mode
    // has to be changed before the connections are set.
    ASSERT_TRUE(Build(&session, &sessionOwner, false, &codecs));
    built = true;
    ConnectionList local;
    local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {});
    receivefixture::AddFormats(&local.v.begin[0], ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
    local.v.begin[0].mode = 2;
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&session, &local.v));
    // Looked up after the connections are set, as Feed below needs the number the format has
    // there.
    kL16 = PayloadType(ZEL_MEDIA_TYPE_Audio, "L16");
    ZelClientReceiver* r = Register(0, "mic", 1000);
    ASSERT_NE(r, nullptr);
    Feed(ZEL_MEDIA_TYPE_Audio, 1000, 10, 160, kL16, L16({1}), ZEL_TIME_INFINITE, false, 0, "", true);
    ZelLogCapture info(ReceiverLog(), {ZEL_LOGLEVEL_INFO});
    ZelClientReceiverSendFir(r);
    ZelClientReceiverSendFir(r);
    // The second call finds the first request still being repeated, so it leaves one message and a
    // count of 1.
    EXPECT_EQ(Count(info.Messages(), "Sending Intra request for ssrc 1000"), 1u);
    EXPECT_EQ(Stats(r).firsSent, 1u);
    ZelClientReceiverClearFir(r);
    EXPECT_TRUE(Contains(info.Messages(), "Clearing Intra request for source 1000"));
    // Clearing ended the repetition, so this request is a new one and brings the count to 2.
    ZelClientReceiverSendFir(r);
    EXPECT_EQ(Stats(r).firsSent, 2u);
}

/* A packet the FEC receiver rebuilt counts into the input frame rate under the lock the statistics read
   it with, and is decoded. */
TEST_F(ReceiveTest, FecRepairsCountUnderTheStatisticsLock)
{
    BuildSession();
    ZelClientReceiver* r = Register(0, "mic", 1000);
    ASSERT_NE(r, nullptr);
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, allocator);
    // The header describes the packet after the one fed below: 11 follows 10, on the same ssrc and
    // payload type.
    h.ssrc = 1000;
    h.sequenceNumber = 11;
    h.timestamp = 320;
    h.payloadType = kL16;
    const std::string bytes = L16({5});
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, (uint32_t)bytes.size(), allocator);
    ZelDataBufferSetSize(&payload, (uint32_t)bytes.size());
    memcpy(payload.data, bytes.data(), bytes.size());

    // Gives the receiver its decoder before the rebuilt packet arrives.
    Feed(ZEL_MEDIA_TYPE_Audio, 1000, 10, 160, kL16, L16({1}));
    size_t decoded = recorder.Decodes().size();
#if ZEL_TEST_HOOKS
    bool held = false;
    {
        // The hook runs on this thread in the middle of the call, which is where the lock's holder
        // can be asked for. Builds without hooks check only the decoding.
        ZelTestHookScope hook("ZelClientReceiverOnFecRecovered",
                              [&] { held = ZelMutexIsHeldByCurrentThread(&r->lock); });
        ZelClientReceiverOnFecRecovered(nullptr, r, &h, &payload);
        // Tells a hook that was not passed from one passed without the lock; either would leave
        // held false.
        EXPECT_TRUE(hook.Reached());
    }
    EXPECT_TRUE(held);
#else
    ZelClientReceiverOnFecRecovered(nullptr, r, &h, &payload);
#endif
    // Ends the test if nothing was decoded, so that the next line does not look at an older entry.
    ASSERT_EQ(recorder.Decodes().size(), decoded + 1);
    EXPECT_EQ(recorder.Decodes().back().seq, 11);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
}

// The session's listener entries hold an untyped function pointer. Calling through a type other
// than the function's own is undefined, so this signature must stay the one the session calls
// these listeners with.
typedef void (*DecoderListener)(ZelClientMediaSession*, const ZelSource*, uint32_t, ZelMediaDecoder*, void*,
                                uintptr_t);

void AddListener(ZelVector<ZelClientMediaSessionListener>* v, DecoderListener callback, void* userData)
{
    // The cast drops the signature, so the compiler no longer checks it; the typed parameter is
    // the last place where a wrong lambda is refused. userData must live as long as the listener
    // can be called.
    ZelClientMediaSessionListener l = {reinterpret_cast<void (*)(void)>(callback), userData};
    ZelVectorPushBack(v, &l);
}

std::string NameOf(ZelMediaDecoder* d)
{
    return ZelStringCStr(&ZelSharedPtr_ZelMediaGet(&d->media)->encodingName);
}

TEST_F(ReceiveTest, AnotherPayloadTypeReplacesTheDecoderDestroyedListenersFirst)
{
    BuildSession();
    // Both listeners write into one list, which is what makes their order relative to each other
    // visible.
    AddListener(&session.decoderCreatedListeners,
                [](ZelClientMediaSession*, const ZelSource*, uint32_t, ZelMediaDecoder* d, void* u, uintptr_t)
                { static_cast<Owner*>(u)->listenerCalls.push_back("created " + NameOf(d)); },
                &owner);
    AddListener(&session.decoderReleasedListeners,
                [](ZelClientMediaSession*, const ZelSource*, uint32_t, ZelMediaDecoder* d, void* u, uintptr_t)
                { static_cast<Owner*>(u)->listenerCalls.push_back("destroyed " + NameOf(d)); },
                &owner);
    ZelClientReceiver* r = Register(0, "mic", 1000);
    ASSERT_NE(r, nullptr);
    Feed(ZEL_MEDIA_TYPE_Audio, 1000, 1, 160, kL16, L16({1}));
    {
        ZelLogCapture info(ReceiverLog(), {ZEL_LOGLEVEL_INFO});
        // The same source and ssrc with another payload type is what makes the receiver change
        // decoders.
        Feed(ZEL_MEDIA_TYPE_Audio, 1000, 2, 320, kPcmu, L16({2}));
        EXPECT_TRUE(Contains(info.Messages(),
                             "Creating PCMU decoder for source mic (ssrc 1000), replacing L16 decoder"));
    }
    EXPECT_EQ(owner.listenerCalls, (std::vector<std::string>{"created L16", "destroyed L16", "created PCMU"}));
    EXPECT_EQ(config.constructed.load(), 2);
    // Two constructed and one destructed: the old decoder is really gone by now, not just taken
    // out of use.
    EXPECT_EQ(config.destructed.load(), 1);
    /* The repair types follow the new format: PCMU has no "rtx" of its own. */
    EXPECT_EQ(r->rtxPayloadType, (uint32_t)kRtx) << "a type not found keeps its value";
    EXPECT_EQ(r->fecPayloadType, (uint32_t)kFec);
    ZelSharedPtr media;
    ZelSharedPtrConstructDefault(&media);
    // Names the registered receiver again by its media type, name and ssrc, which is how the
    // session finds the decoder.
    ZelSource source;
    MakeSource(&source, 0, "mic", 1000);
    ASSERT_TRUE(ZelClientMediaSessionGetDecoder(&session, &source, &media));
    EXPECT_STREQ(ZelStringCStr(&ZelSharedPtr_ZelMediaGet(&media)->encodingName), "PCMU");
    ZelClientMediaSessionClearDecoder(&session, &source);
    // After the clearing there is no decoder to report, so the same question now fails.
    EXPECT_FALSE(ZelClientMediaSessionGetDecoder(&session, &source, &media));
    EXPECT_EQ(owner.listenerCalls.back(), "destroyed PCMU");
    // Both constructed decoders are now destructed, the second after the same notice to listeners
    // as the first.
    EXPECT_EQ(config.destructed.load(), 2);
    ZelSourceDestruct(&source);
    ZelSharedPtrDestruct(&media);
}

TEST_F(ReceiveTest, WithoutRepairFormatsTheRepairTypesStayNone)
{
    // The list has no repair formats. In the test before, a type not found kept an earlier value;
    // here there was none to keep, so both stay at the constant for no type.
    BuildSession({{"L16", 8000}, {"PCMU", 8000}});
    ZelClientReceiver* r = Register(0, "mic", 1000);
    ASSERT_NE(r, nullptr);
    Feed(ZEL_MEDIA_TYPE_Audio, 1000, 1, 160, kL16, L16({1}));
    EXPECT_EQ(r->rtxPayloadType, ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE);
    EXPECT_EQ(r->fecPayloadType, ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE);
    EXPECT_EQ(kRtx, 255) << "no such format";
}

// NTP counts seconds from 1900, and 2208988800 of them lie before 1970. The first case is 100
// seconds after that plus half a second; the third is one second before it plus a quarter, which
// gives -0.75 s.
TEST(ReceiverNtpTest, NtpTimesAreNanosecondsSince1970EitherSideOfIt)
{
    struct Case
    {
        // In units of 1/2^32 second: 0x80000000 is one half, 0x40000000 one quarter.
        uint32_t fraction;
        uint32_t seconds;
        ZelTime expected;
    } cases[] = {
        {0x80000000u, 2208988800u + 100, 100500000000LL},
        {0, 2208988800u, 0},
        {0x40000000u, 2208988800u - 1, -750000000LL}, /* before 1970: signed, not wrapped */
        {0xFFFFFFFFu, 0, -2208988800LL * 1000000000LL + 999999999LL}, /* the fraction rounds down */
        {0, 0xFFFFFFFFu, (0xFFFFFFFFLL - 2208988800LL) * 1000000000LL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.seconds);
        // Starts at 1 so that the case expecting 0 cannot pass on an untouched variable.
        ZelTime time = 1;
        EXPECT_EQ(ZelTimeFromNtp(&time, c.fraction, c.seconds), &time);
        EXPECT_EQ(time, c.expected);
    }
}

TEST_F(ReceiveTest, SenderReportsMapTimestampsToTimeAndElapsedTimeFollowsTheClock)
{
    BuildSession();
    ZelClientReceiver* r = Register(0, "mic", 1000);
    ASSERT_NE(r, nullptr);
    ZelRtcpSr report;
    memset(&report, 0, sizeof report);
    // Seconds go in the upper 32 bits and the fraction in the lower. Together with the next line
    // this ties RTP timestamp 8000 to 100.5 s.
    report.ntpTimestamp = ((uint64_t)(2208988800u + 100) << 32) | 0x80000000u; /* 100.5 s after 1970 */
    report.rtpTimestamp = 8000;
    ZelClientReceiverProcessSenderReport(r, &report);
    EXPECT_EQ(ZelClientReceiverTimestampToTime(r, 8000), ZEL_TIME_INFINITE) << "no decoder, no clock rate";
    Feed(ZEL_MEDIA_TYPE_Audio, 1000, 1, 160, kL16, L16({1}));
    // At 8000 ticks a second, 16000 is one second after the report's 8000, so 100.5 s becomes
    // 101.5 s. The next check goes 4000 ticks the other way, to 100.0 s.
    EXPECT_EQ(ZelClientReceiverTimestampToTime(r, 16000), 101500000000LL);
    EXPECT_EQ(ZelClientReceiverTimestampToTime(r, 4000), 100000000000LL);
    // A report with a zero NTP time carries no time, and it also ends the mapping made by the
    // report before it.
    report.ntpTimestamp = 0;
    ZelClientReceiverProcessSenderReport(r, &report);
    EXPECT_EQ(ZelClientReceiverTimestampToTime(r, 16000), ZEL_TIME_INFINITE);

    struct Step
    {
        uint32_t timestamp;
        uint32_t clockRate;
        ZelTime elapsed;
    };
    // The steps build on each other, as the receiver remembers the last timestamp. At 90000 ticks
    // a second they go from 0 to 1 s and back to 0.5 s. The last goes back 270000 ticks, or 3 s,
    // and is read as one full turn of the 32-bit counter, about 47721.86 s, less those 3 s:
    // roughly 47719.36 s in all.
    const Step steps[] = {
        {4294967000u, 90000, 0},
        {4294967000u + 90000u, 90000, 1000000000}, /* across the 32-bit wrap */
        {4294967000u + 45000u, 90000, 500000000},  /* back half a second */
        /* back more than two seconds of ticks: taken as a forward wrap */
        {4294967000u + 45000u - 270000u, 90000, 500000000 - 3000000000LL + (ZelTime)(4294967296ull * 1000000000ull / 90000)},
    };
    for (const Step& s : steps)
        EXPECT_EQ(ZelClientReceiverGetElapsedTime(r, s.timestamp, s.clockRate), s.elapsed) << s.timestamp;
}

TEST_F(ReceiveTest, DecoderCountersOnlyTakeTheirThreeIndexesAndLossesAddUp)
{
    BuildSession();
    ZelClientReceiver* r = Register(0, "mic", 1000);
    ASSERT_NE(r, nullptr);
    Feed(ZEL_MEDIA_TYPE_Audio, 1000, 1, 160, kL16, L16({1}));
    // Taken from the receiver without a reference of its own, so it is not released here.
    ZelMediaDecoder* d = r->decoder;
    ZelMediaDecoderHostAddToCounter(d, 0, 5);
    ZelMediaDecoderHostAddToCounter(d, 2, 7);
    // The counters have indexes 0 to 2. This one is past the end and must be ignored, which the
    // check of firsSent below also covers.
    ZelMediaDecoderHostAddToCounter(d, 3, 100);
    ZelMediaDecoderHostCountLost(d, 4);
    ZelMediaDecoderHostCountConcealed(d, 3);
    // Counts a frame marked as interpolated. With the frame from the packet fed above that makes 2
    // decoded frames, of which 1 was not interpolated.
    ZelMediaDecoderHostCountDecodedFrame(d, ZEL_TRUE);
    ZelClientReceiverStats s = Stats(r);
    EXPECT_EQ(s.decoderCounts[0], 5u);
    EXPECT_EQ(s.decoderCounts[1], 0u);
    EXPECT_EQ(s.decoderCounts[2], 7u);
    EXPECT_EQ(s.firsSent, 0u) << "index 3 must not spill into the next word";
    EXPECT_EQ(s.packetsLost, 4u);
    EXPECT_EQ(s.packetsConcealed, 3u);
    EXPECT_EQ(s.decodedFrameRate, 2u);
    EXPECT_EQ(s.decodedFrameRateNotInterpolated, 1u);
    EXPECT_EQ(ZelMediaDecoderHostGetThreadPool(d), nullptr);
}

/* The first decoder creation waits in its created listener until the second has given up. */
struct Race
{
    // Guards the two flags and the count, which the listener and both threads share.
    std::mutex m;
    std::condition_variable cv;
    bool firstInside = false;
    bool secondDone = false;
    int calls = 0;
};

// One thread is held in the listener that announces its decoder while the other asks for a decoder
// of another type. The loser's decoder is built, thrown away and not announced: two constructed,
// one destructed, one call.
TEST_F(ReceiveTest, TwoThreadsCreatingDecodersInstallExactlyOne)
{
    BuildSession();
    Race race;
    AddListener(&session.decoderCreatedListeners,
                [](ZelClientMediaSession*, const ZelSource*, uint32_t, ZelMediaDecoder*, void* u, uintptr_t)
                {
                    Race* race = static_cast<Race*>(u);
                    std::unique_lock<std::mutex> lock(race->m);
                    // A second announcement would return here without waiting, so a failure shows
                    // as a count of 2 and not as a hang.
                    if (race->calls++ != 0)
                        return;
                    race->firstInside = true;
                    race->cv.notify_all();
                    // Waiting gives up the mutex, which the other thread needs to report that it
                    // is done. The time limit keeps a lost signal from blocking the test for good.
                    race->cv.wait_for(lock, std::chrono::seconds(60), [&] { return race->secondDone; });
                },
                &race);
    ZelClientReceiver* r = Register(0, "mic", 1000);
    ASSERT_NE(r, nullptr);
    ZelMediaDecoder* first = nullptr;
    ZelMediaDecoder* second = nullptr;
    std::thread a([&] { first = ZelClientReceiverGetDecoder(r, kL16, ZEL_FALSE); });
    std::thread b(
        [&]
        {
            {
                std::unique_lock<std::mutex> lock(race.m);
                race.cv.wait_for(lock, std::chrono::seconds(60), [&] { return race.firstInside; });
            }
            // Called with the mutex released, because a listener run from inside this call would
            // try to lock it on the same thread.
            second = ZelClientReceiverGetDecoder(r, kPcmu, ZEL_FALSE);
            std::lock_guard<std::mutex> hold(race.m);
            race.secondDone = true;
            race.cv.notify_all();
        });
    a.join();
    b.join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(r->decoder, first);
    EXPECT_EQ(config.constructed.load(), 2);
    EXPECT_EQ(config.destructed.load(), 1);
    EXPECT_EQ(race.calls, 1);
    // GetDecoder hands its caller a reference, which has to be given back.
    ZelMediaDecoderRelease(first);
}

/* A frame of the given kind, for delivery. */
ZelSharedPtr AudioFrame(const char* format, std::vector<int16_t> samples)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructCStr(&f, format);
    ZelAudioFrame frame;
    // Size and count agree here, at two bytes a sample, 8000 a second and one channel. The caller
    // owns the returned frame and destructs it.
    ZelAudioFrameConstruct(&frame, &f, samples.data(), (uint32_t)(samples.size() * 2), (uint32_t)samples.size(),
                           8000, 1, nullptr, ZelAllocatorGetDefault());
    return frame;
}

ZelSharedPtr VideoFrame(bool interpolated)
{
    ZelVideoFrame frame;
    // I420 holds one full plane and two of a quarter the size: 512 + 2 * 128 = 768 bytes for 32 by
    // 16.
    std::vector<uint8_t> pixels(32 * 16 * 3 / 2, 128);
    ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 32, 16, pixels.data(), pixels.size(), nullptr,
                           ZelAllocatorGetDefault());
    // The last argument marks the frame as interpolated, which the statistics count apart.
    ZelVideoFrameSetProperties(&frame, 1, 1, 0, ZEL_FALSE, 0, interpolated);
    return frame;
}

TEST_F(ReceiveTest, DeliveryCountsFramesKeepsTheVideoSizeAndRatesAudioEnergy)
{
    BuildSession();
    ZelClientReceiver* r = Register(0, "mic", 1000);
    ASSERT_NE(r, nullptr);
    ZelSharedPtr plain = VideoFrame(false);
    ZelSharedPtr made = VideoFrame(true);
    ZelClientReceiverProcessMedia(r, &plain);
    // Both frames are counted and reach the owner, but only the first enters the rates of frames
    // that were not interpolated.
    ZelClientReceiverProcessMedia(r, &made);
    ZelClientReceiverStats s = Stats(r);
    EXPECT_EQ(s.decodedFrameRate, 2u);
    EXPECT_EQ(s.deliveredFrameRate, 2u);
    EXPECT_EQ(s.decodedFrameRateNotInterpolated, 1u);
    EXPECT_EQ(s.deliveredFrameRateNotInterpolated, 1u);
    EXPECT_EQ(s.width, 32u);
    EXPECT_EQ(s.height, 16u);
    EXPECT_EQ(owner.frames, 2);

    /* A claimed format and sample count other than the buffer's are written into the record after
       construction, as a plug-in filling it itself would: a buffer too short is not read past. */
    struct Case
    {
        const char* format;
        std::vector<int16_t> samples;
        int32_t energy;
        size_t warnings;
        const char* claimedFormat;
        uint32_t claimedSamples;
    };
    // Silence gives -127 and full-scale samples -6. A format that cannot be measured, or a claim
    // larger than the buffer, gives 0 and one warning: three in16 samples need 6 bytes of 4, three
    // fl32 samples need 12 of 8. Two fl32 samples need exactly 8 and pass.
    const Case cases[] = {
        {"in16", {0, 0, 0, 0}, -127, 0, nullptr, 0},
        {"in16", {32767, -32767, 32767, -32767}, -6, 0, nullptr, 0},
        {"abcd", {1000, 1000}, 0, 1, nullptr, 0},
        {"in16", {1000, 1000}, 0, 1, nullptr, 3},
        {"in16", {1000, 1000, 1000, 1000}, 0, 1, "fl32", 3},
        {"in16", {0, 0, 0, 0}, -127, 0, "fl32", 2}, /* exactly the buffer */
    };
    // The warning names the receiver by this name, not by the source name it was registered with.
    ZelClientReceiverSetName(r, "Alice");
    for (const Case& c : cases)
    {
        const std::string shown = c.claimedFormat != nullptr ? c.claimedFormat : c.format;
        SCOPED_TRACE(shown + "/" + std::to_string(c.claimedSamples));
        ZelLogCapture warnings(ReceiverLog(), {ZEL_LOGLEVEL_WARNING});
        ZelSharedPtr frame = AudioFrame(c.format, c.samples);
        ZelAudioFrameImpl* record = ZelAudioFrameGetImpl(&frame);
        if (c.claimedFormat != nullptr)
            ZelMediaFormatConstructCStr(&record->base.format, c.claimedFormat);
        if (c.claimedSamples != 0)
            record->numberOfSamples = c.claimedSamples;
        ZelClientReceiverProcessMedia(r, &frame);
        // A second handle on the same frame, used to read the energy back and destructed on its
        // own.
        ZelAudioFrame audio;
        ZelAudioFrameConstructFromMediaFrame(&audio, &frame);
        // Frames that could not be measured are given an energy as well, namely 0.
        EXPECT_TRUE(ZelAudioFrameHasEnergy(&audio));
        EXPECT_EQ(ZelAudioFrameGetEnergy(&audio), c.energy);
        ZelAudioFrameDestruct(&audio);
        EXPECT_EQ(
            Count(warnings.Messages(), "Client receiver Alice: invalid audio frame format " + shown + "."),
            c.warnings);
        ZelSharedPtrDestruct(&frame);
    }
    /* The warning goes out with the receiver's lock left: a log listener may call back into it. */
    struct HeldCheck
    {
        ZelLogListener listener;
        const ZelMutex* lock;
        bool heldWhileLogged;
        static void Record(ZelLogListener* l, const ZelLogRecord*)
        {
            HeldCheck* self = static_cast<HeldCheck*>(l->userData);
            // Keeps an earlier true, so one message logged under the lock is enough to fail the
            // check.
            self->heldWhileLogged = self->heldWhileLogged || ZelMutexIsHeldByCurrentThread(self->lock);
        }
    } held{{}, &r->lock, false};
    ZelLogListenerConstruct(&held.listener, HeldCheck::Record, &held, ZelAllocatorGetDefault());
    ZelLogListenerSetLevelCategory(&held.listener, ZEL_LOGLEVEL_WARNING, ReceiverLog(), ZEL_TRUE);
    ZelLogAddListener(&held.listener);
    // The unknown format is what brings out the warning the listener waits for.
    ZelSharedPtr odd = AudioFrame("abcd", {1000, 1000});
    ZelClientReceiverProcessMedia(r, &odd);
    ZelSharedPtrDestruct(&odd);
    ZelLogRemoveListener(&held.listener);
    ZelLogListenerDestruct(&held.listener);
    EXPECT_FALSE(held.heldWhileLogged);

    /* A frame that names no channel has no channel to be loud in. */
    ZelSharedPtr none = AudioFrame("in16", {32767, -32767, 32767, -32767});
    // Changed after construction, like the claims above. The samples are loud, yet the result is
    // the value for silence.
    ZelAudioFrameGetImpl(&none)->numberOfChannels = 0;
    ZelClientReceiverProcessMedia(r, &none);
    ZelAudioFrame silent;
    ZelAudioFrameConstructFromMediaFrame(&silent, &none);
    EXPECT_EQ(ZelAudioFrameGetEnergy(&silent), -127);
    ZelAudioFrameDestruct(&silent);
    ZelSharedPtrDestruct(&none);

    /* A frame that has its energy keeps it. */
    ZelSharedPtr given = AudioFrame("in16", {0, 0});
    ZelAudioFrame audio;
    ZelAudioFrameConstructFromMediaFrame(&audio, &given);
    ZelAudioFrameSetEnergy(&audio, -20);
    // Called directly and not through ProcessMedia, so this frame does not enter the delivery
    // count at the end.
    ZelClientReceiverCalculateEnergy(r, &given);
    EXPECT_EQ(ZelAudioFrameGetEnergy(&audio), -20);
    ZelAudioFrameDestruct(&audio);
    ZelSharedPtrDestruct(&given);

    /* Stopping: counted, not passed on. */
    int before = owner.frames;
    // Stops just the guard and not the session, so the receiver can still be handed a frame and
    // asked for its statistics.
    ZelStopGuardStop(&session.stopGuard);
    ZelClientReceiverProcessMedia(r, &plain);
    EXPECT_EQ(owner.frames, before);
    /* The table, the odd format, the channel-less frame, the stopped one. */
    EXPECT_EQ(Stats(r).deliveredFrameRate, 2u + std::size(cases) + 3u);
    ZelSharedPtrDestruct(&made);
    ZelSharedPtrDestruct(&plain);
}

TEST_F(ReceiveTest, TheLoudestSourceIsReportedOnceAfterASecondAtTheTop)
{
    BuildSession();
    ZelClientReceiver* a = Register(0, "a", 1000);
    ZelClientReceiver* b = Register(0, "b", 3000);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    // Every sample has the same level, so a higher level means a louder source to the ranking.
    auto Deliver = [&](ZelClientReceiver* r, int16_t level)
    {
        ZelSharedPtr frame = AudioFrame("in16", std::vector<int16_t>(160, level));
        ZelClientReceiverProcessMedia(r, &frame);
        ZelSharedPtrDestruct(&frame);
    };
    /* Times are the receiver's: a second at the top is set back rather than waited for. */
    auto SetBack = [&](ZelClientReceiver* r)
    {
        ZelMutexHold hold(&r->lock);
        // An infinite time means no change is on record; subtracting from it would turn that mark
        // into an ordinary time.
        if (r->lastRankChange != ZEL_TIME_INFINITE)
            r->lastRankChange -= 2000000000;
    };
    Deliver(a, 20000);
    // Rank 1 is the top. With no rival heard yet, the first frame is enough to reach it.
    EXPECT_EQ(ZelEnergyRankerCandidateGetRank(&a->energyCandidate), 1);
    Deliver(a, 20000);
    EXPECT_TRUE(owner.notices.empty()) << "not a second yet";
    SetBack(a);
    // Now more than a second at the top, so this frame brings the notice. The frames after it
    // bring no second one, even once the time is set back again.
    Deliver(a, 20000);
    Deliver(a, 20000);
    SetBack(a);
    Deliver(a, 20000);
    EXPECT_EQ(owner.notices, (std::vector<uint32_t>{1000}));

    /* b takes the top; a's second starts again when it comes back. */
    Deliver(b, 32000);
    // a falls behind b here, which ends its stay at the top and allows a new notice later.
    Deliver(a, 100);
    EXPECT_NE(ZelEnergyRankerCandidateGetRank(&a->energyCandidate), 1);
    Deliver(b, 0);
    Deliver(a, 30000);
    ASSERT_EQ(ZelEnergyRankerCandidateGetRank(&a->energyCandidate), 1);
    Deliver(a, 30000);
    // Back at the top, but its second has started afresh, so the count is still 1 until the time
    // is set back.
    EXPECT_EQ(owner.notices.size(), 1u);
    SetBack(a);
    Deliver(a, 30000);
    EXPECT_EQ(owner.notices, (std::vector<uint32_t>{1000, 1000}));
}

TEST_F(ReceiveTest, GenerationPropertiesAreWrittenOnlyWithDebugLogging)
{
    BuildSession();
    ZelClientReceiver* r = Register(2, "cam", 5000);
    ASSERT_NE(r, nullptr);
    ZelMediaPayload payload;
    ZelMediaPayloadConstruct(&payload, ZelAllocatorGetDefault());
    ZelMediaPayloadItem item;
    // In the order rank, size, round, as the checks below read them.
    const uint8_t generation[3] = {2, 5, 9};
    ZelMediaPayloadItemConstructFromBytes(&item, ZEL_MEDIAPAYLOAD_SEL_SOURCE_GENERATION, generation, 3,
                                          ZelAllocatorGetDefault());
    ZelMediaPayloadAdd(&payload, ZEL_MEDIAPAYLOAD_SEL_SOURCE_GENERATION, &item);
    ZelMediaPayloadItemDestruct(&item);
    ZelRtpExtensionSelSourceIdentifier id;
    memset(&id, 'x', sizeof id);
    id.length = 200; /* longer than the item can hold */
    ZelMediaPayloadItemConstructFromBytes(&item, ZEL_MEDIAPAYLOAD_SEL_SOURCE_IDENTIFIER, &id, sizeof id,
                                          ZelAllocatorGetDefault());
    ZelMediaPayloadAdd(&payload, ZEL_MEDIAPAYLOAD_SEL_SOURCE_IDENTIFIER, &item);
    ZelMediaPayloadItemDestruct(&item);
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    h.ssrc = 5000;
    // Handed over directly, since Feed is not used to build a payload from these items.
    ZelClientReceiverReceivePacket(r, Connection(ZEL_MEDIA_TYPE_Video), &h, &payload);
    EXPECT_EQ(r->generationRank, 2);
    EXPECT_EQ(r->generationSize, 5);
    EXPECT_EQ(r->generationRound, 9);
    // The claimed length of 200 is cut to the longest the item can hold, so nothing behind its
    // data is read.
    EXPECT_EQ(ZelStringLength(&r->selectedSourceId), (uint32_t)ZEL_RTP_EXTENSION_MAX_LENGTH);
    EXPECT_EQ(Stats(r).packetsReceived, 1u) << "counted without a packet entry";

    uint32_t round, rank, size;
    ZelSharedPtr frame = VideoFrame(false);
    ZelClientReceiverProcessMedia(r, &frame);
    // The receiver knows the values by now, but without debug logging it leaves the frame without
    // them.
    EXPECT_FALSE(ZelVideoFrameGetGeneration(&frame, &round, &rank, &size));
    {
        // Capturing at debug level switches that level on for the receiver's category, which is
        // the condition under test. The same frame is delivered again inside the scope.
        ZelLogCapture debug(ReceiverLog(), {ZEL_LOGLEVEL_DEBUG});
        ZelClientReceiverProcessMedia(r, &frame);
    }
    // Returned as round, rank and size, a different order from that of the bytes.
    ASSERT_TRUE(ZelVideoFrameGetGeneration(&frame, &round, &rank, &size));
    EXPECT_EQ(round, 9u);
    EXPECT_EQ(rank, 2u);
    EXPECT_EQ(size, 5u);
    ZelSharedPtrDestruct(&frame);
    ZelRtpHeaderDestruct(&h);
    ZelMediaPayloadDestruct(&payload);
}

TEST_F(ReceiveTest, AnApplicationFrameCallbackTakesFramesInsteadOfTheReceiver)
{
    BuildSession();
    ZelClientReceiver* r = Register(0, "mic", 1000);
    ASSERT_NE(r, nullptr);
    // Creates the decoder and delivers one frame the usual way, so the owner's count starts at 1.
    Feed(ZEL_MEDIA_TYPE_Audio, 1000, 1, 160, kL16, L16({1}));
    ZelMediaDecoder* d = r->decoder;
    EXPECT_FALSE(ZelMediaDecoderHostHasFrameCallback(d));
    static std::atomic<int> taken;
    // A static outlives the test, so it is reset in case the test runs again in the same process.
    taken = 0;
    /* The application's answer is the host's: a refused frame is reported to the decoder as refused. */
    static ZelBool answer;
    d->deliveryCallback = [](const ZelSharedPtr*, void* value) -> ZelBool
    {
        // The value given with the frame must reach the callback unchanged; its address serves as
        // the mark.
        EXPECT_EQ(value, (void*)&taken);
        ++taken;
        return answer;
    };
    EXPECT_TRUE(ZelMediaDecoderHostHasFrameCallback(d));
    ZelSharedPtr frame = AudioFrame("in16", {3});
    answer = ZEL_FALSE;
    EXPECT_FALSE(ZelMediaDecoderHostDeliverFrame(d, &frame, &taken));
    answer = ZEL_TRUE;
    EXPECT_TRUE(ZelMediaDecoderHostDeliverFrame(d, &frame, &taken));
    // With the callback gone, the next frame takes the usual way to the receiver again.
    d->deliveryCallback = nullptr;
    EXPECT_EQ(taken.load(), 2);
    // Still 1: neither the refused nor the accepted frame went on to the owner.
    EXPECT_EQ(owner.frames, 1);
    ZelMediaDecoderHostDeliverFrame(d, &frame, nullptr);
    EXPECT_EQ(owner.frames, 2);
    ZelSharedPtrDestruct(&frame);
}

TEST_F(ReceiveTest, FramesOfBareBytesTypedVideoOrAudioAreDeliveredWithoutReadingThemAsPicturesOrSamples)
{
    /* The test video decoder hands over its bytes in a plain media frame typed video. */
    ZelCodecTableSetDecoder(&codecs, "VID", &testcodec::kVideoDecoderOps, &config);
    BuildSession();
    ZelClientReceiver* r = Register(2, "camera", 2000);
    ASSERT_NE(r, nullptr);
    // The frame is typed video but holds 24 plain bytes and no picture record. It is delivered and
    // counted, and the width and height stay 0 because there is none to take them from.
    Feed(ZEL_MEDIA_TYPE_Video, 2000, 1, 90, kVideo, std::string(24, 'v'), ZEL_TIME_INFINITE, true);
    EXPECT_EQ(owner.frames, 1);
    ZelClientReceiverStats s = Stats(r);
    EXPECT_EQ(s.deliveredFrameRate, 1u);
    EXPECT_EQ(s.width, 0u);
    EXPECT_EQ(s.height, 0u);

    /* The same for a plug-in's bare bytes typed audio: passed on, not ranked. */
    ZelClientReceiver* mic = Register(0, "mic", 1000);
    ASSERT_NE(mic, nullptr);
    // Six bytes would make three in16 samples, but the frame has no audio record with a sample
    // count or channels, so it must be passed on without its energy being worked out.
    const std::vector<uint8_t> bytes(6, 0x7F);
    ZelSharedPtr plain = MediaFrameFromBytes(bytes.data(), bytes.size(), "in16", ZEL_MEDIATYPE_Audio,
                                             ZelAllocatorGetDefault());
    ZelClientReceiverProcessMedia(mic, &plain);
    EXPECT_EQ(owner.frames, 2);
    // Counted for mic alone; each receiver keeps its own statistics, while owner.frames adds up
    // both.
    EXPECT_EQ(Stats(mic).deliveredFrameRate, 1u);
    ZelSharedPtrDestruct(&plain);
}

} // namespace QUILO_UNITY_ID
} // namespace
