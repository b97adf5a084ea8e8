/*
 * Runs a ZelRtpSession against an in-memory transport, feeding it datagrams, stream bytes,
 * connections and start results by hand and checking what it sends, logs and reports to its owner.
 * The fixture's helpers build on one another: Make opens the sockets, Start hands them the
 * session's receiver, and Destinations names the peer whose packets are then accepted. Input
 * enters through the fake sockets; output is read from their sent lists, from the observer's
 * records and from captured logs. The session points into the fake sockets, so it must be
 * destructed before they go. Separate tests cover the sample rate map, the address choice and the
 * delay window, and a toy SRTP plug-in carries one protected round trip.
 */
#include "Zel/Ice/ZelRtpSession.h"

#include "Zel/Ice/tests/RtpSessionTestSupport.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Rtp/ZelRtp.h"
#include "transport/tests/FakeTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

// ZelTime counts nanoseconds, so a delay of 2 * kSecond further down is 2000000000.
const ZelTime kSecond = 1000000000LL;

/* The fake transport with sockets the session can open itself; a test owns one at a time. */
struct SessionFakes
{
    FakeTransport transport;
    // Held by pointer so that a socket keeps its address when the vector grows: the session stores
    // the raw pointer that CreateSocket returned. Declared after the transport, which each holder
    // points to, so the sockets are destroyed first.
    std::vector<std::unique_ptr<FakeSocketHolder>> sockets;
    // The usual socket table with StartAsync replaced. Sockets point straight into this member, so
    // it has to live as long as they do.
    ZelTransportSocketPlugIn asyncTable;
    // Read when a socket is created, not when it is started, so it must be set before the session
    // is constructed.
    bool startPending = false;
    // The transport table holds plain function pointers, so the lambdas put into it can capture
    // nothing and find their object through this pointer instead.
    static SessionFakes* current;

    explicit SessionFakes(bool stream, bool messages = false) : transport(stream)
    {
        current = this;
        // With message boundaries kept, a stream no longer needs a length before each packet, and
        // the session then leaves framingNeeded unset.
        if (messages)
            transport.table.PreservesMessageBoundaries = [](ZelTransport*) -> ZelBool { return ZEL_TRUE; };
        // The whole table is copied first so that the entries other than StartAsync keep working
        // as they do for an ordinary fake socket.
        asyncTable = *FakeSocketTable();
        // Accepts the start but leaves it unfinished: the return value is success while the
        // completion says pending. The test finishes it later by calling StartComplete on the
        // receiver.
        asyncTable.StartAsync = [](ZelTransportSocket* s, ZelTransportReceiver* r, int32_t* completion,
                                   ZelStatusCode* status) -> ZelBool
        {
            // The receiver has to be kept here, since it is the only way back into the session
            // when the test reports the start's outcome.
            reinterpret_cast<FakeSocket*>(s)->receiver = r;
            *completion = ZEL_TRANSPORT_START_PENDING;
            *status = 0;
            return ZEL_TRUE;
        };
        transport.table.CreateSocket = [](ZelTransport*, const ZelTransportAddress* local,
                                          ZelStatusCode* status) -> ZelTransportSocket*
        {
            SessionFakes* f = current;
            f->sockets.push_back(std::make_unique<FakeSocketHolder>(&f->transport));
            FakeSocket* socket = &f->sockets.back()->socket;
            // An address without this flag carries no socket address to copy, so the socket's own
            // default stays. The port tests read back what is stored here.
            if (local->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
                socket->local = local->socketAddress;
            // The table is swapped before the session sees the socket, so its very first call on
            // the socket already goes through the pending variant.
            if (f->startPending)
                socket->base.plugIn = &f->asyncTable;
            *status = 0;
            return &socket->base;
        };
        // Erasing the holder frees the socket as well, so a FakeSocket pointer that a test took
        // earlier must not be used after this call.
        transport.table.DestroySocket = [](ZelTransport*, ZelTransportSocket* s)
        {
            auto& all = current->sockets;
            all.erase(std::remove_if(all.begin(), all.end(),
                                     [&](const std::unique_ptr<FakeSocketHolder>& h)
                                     { return &h->socket.base == s; }),
                      all.end());
        };
    }
    ~SessionFakes()
    {
        // Make builds the new object before the old one is released, so by now current may already
        // belong to the new one. Clearing it without this check would leave the next CreateSocket
        // with a null pointer.
        if (current == this)
            current = nullptr;
    }
};
SessionFakes* SessionFakes::current = nullptr;

/* A minimal valid RR compound of the given sender. */
std::vector<uint8_t> ReceiverReport(uint32_t ssrc)
{
    // 0x80 is version 2 with no report blocks, 201 is the receiver report type, and the length 1
    // counts 32-bit words after the first, which makes 8 bytes in all. The sender goes in
    // big-endian: 0x1234 becomes 0, 0, 0x12, 0x34.
    return {0x80,         201, 0, 1, (uint8_t)(ssrc >> 24), (uint8_t)(ssrc >> 16), (uint8_t)(ssrc >> 8),
            (uint8_t)ssrc};
}

std::vector<uint8_t> RtpPacket(uint8_t secondByte, uint16_t seq, const std::string& payload = "abcd")
{
    // The fixed 12-byte header: version 2, marker bit with payload type, sequence number,
    // timestamp 1 and SSRC 9. A second byte of 96 is payload type 96 without marker; 200 is 128 +
    // 72, so the marker with payload type 72. The default payload makes a packet of 16 bytes.
    std::vector<uint8_t> p = {0x80, secondByte, (uint8_t)(seq >> 8), (uint8_t)seq, 0, 0, 0, 1, 0, 0, 0, 9};
    p.reserve(p.size() + payload.size()); /* GCC 12 misjudges the bounds of an insert that grows the vector */
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

/* One session over the fake transport, started and (optionally) given destinations. */
class RtpSessionFakeTest : public ::testing::Test
{
  protected:
    std::unique_ptr<SessionFakes> fakes;
    ManualTimers timers;
    RtpObserver observer;
    ZelRtpSession session;
    // Tells TearDown whether the session still needs destructing. A test that destructs it early
    // must clear this, or it would be destructed twice.
    bool constructed = false;

    void SetUp() override { ASSERT_TRUE(ZelRtpInitialize()); }
    void TearDown() override
    {
        if (constructed)
            ZelRtpSessionDestruct(&session);
        // Released only after the session, which holds pointers to these sockets and to the
        // transport.
        fakes.reset();
        ZelRtpUninitialize();
    }

    // The cast works because CreateSocket handed out the address of the socket's base, which is
    // the start of the FakeSocket.
    FakeSocket* RtpSocket() { return reinterpret_cast<FakeSocket*>(session.sockets.rtpSocket); }
    // Null when mux is required locally, because the session then opens no RTCP socket.
    FakeSocket* RtcpSocket() { return reinterpret_cast<FakeSocket*>(session.sockets.rtcpSocket); }
    // Deliver and DeliverData belong to the holder, while the session knows just the bare socket,
    // so this maps one back to the other. A socket that is not in the list gives null.
    FakeSocketHolder* Holder(ZelTransportSocket* s)
    {
        for (auto& h : fakes->sockets)
            if (&h->socket.base == s)
                return h.get();
        return nullptr;
    }

    // Opens the session's sockets but does not start them. An earlier session must already be
    // destructed, because replacing the fakes frees its sockets. No RTCP address is passed, so the
    // session derives one from the RTP address. The return type is void because a fatal gtest
    // assertion can only return nothing; on failure constructed stays false.
    void Make(const RtpDescription& local, bool stream = false, bool messages = false,
              ZelSrtpFactory* srtp = nullptr, ZelRateTracker* tracker = nullptr,
              const char* rtpAddress = "127.0.0.1:5000")
    {
        fakes = std::make_unique<SessionFakes>(stream, messages);
        AddressList rtp;
        rtp.Add(&fakes->transport.base, rtpAddress);
        ASSERT_NE(observer.Construct(&session, local, rtp, nullptr, &timers.manager, kSecond, srtp, tracker),
                  nullptr);
        constructed = true;
    }
    int unlockedSends = 0;
    /* Counts the sends on the session's sockets made without its lock. */
    void CountUnlockedSends()
    {
        // The lock question is about the calling thread, so it is asked inside the send itself.
        // Each send without the lock adds 1, and a test expects the sum to stay 0.
        auto check = [this] { unlockedSends += !ZelMutexIsHeldByCurrentThread(&session.lock); };
        RtpSocket()->onSend = check;
        if (RtcpSocket() != nullptr)
            RtcpSocket()->onSend = check;
    }
    // Drops the completion flag; the tests that care whether the start has finished call
    // ZelRtpSessionStart themselves.
    bool Start(const RtpDescription* remote = nullptr)
    {
        ZelBool complete = ZEL_FALSE;
        return ZelRtpSessionStart(&session, nullptr, remote ? &remote->c : nullptr, nullptr, &complete);
    }
    // Without an RTCP address the RTCP list stays empty, and an unmuxed session then takes the RTP
    // host with the next port, 6001 for 6000. The session must have been started, or this returns
    // false.
    bool Destinations(const RtpDescription& remote, const char* rtpAddress = "127.0.0.1:6000",
                      const char* rtcpAddress = nullptr)
    {
        AddressList rtp, rtcp;
        rtp.Add(&fakes->transport.base, rtpAddress);
        if (rtcpAddress != nullptr)
            rtcp.Add(&fakes->transport.base, rtcpAddress);
        ZelBool started = ZEL_FALSE, connected = ZEL_FALSE;
        return ZelRtpSessionSetDestinations(&session, &rtp.v, &rtcp.v, &remote.c, nullptr, nullptr, &started,
                                            &connected);
    }
    size_t RtpCount()
    {
        // Packets may be delivered on other threads, so the observer's records are read under its
        // mutex.
        std::lock_guard<std::mutex> hold(observer.m);
        return observer.rtp.size();
    }
    int Compounds()
    {
        std::lock_guard<std::mutex> hold(observer.m);
        return observer.compounds;
    }
};

TEST_F(RtpSessionFakeTest, MuxedDatagramsAreToldApartByTheirSecondByte)
{
    struct Case
    {
        bool muxOffered;
        std::vector<uint8_t> datagram;
        bool rtcp;
    };
    std::vector<uint8_t> rr = ReceiverReport(0x1234);
    const Case cases[] = {
        {true, rr, true},                  /* second byte 201: RTCP */
        {true, RtpPacket(96, 1), false},   /* an RTP payload type */
        {false, RtpPacket(200, 2), false}, /* without mux 200 is payload type 72 */
        {true, {0x80}, false},             /* too short to be RTCP: malformed RTP, dropped */
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.datagram.size());
        // The two flags are mux offered and mux required. A case with mux therefore has a single
        // socket for both kinds of packet, and a case without it treats whatever reaches the RTP
        // socket as RTP.
        RtpDescription local(c.muxOffered, c.muxOffered), remote(c.muxOffered);
        Make(local);
        ASSERT_TRUE(Start());
        ASSERT_TRUE(Destinations(remote));
        // The observer outlives the session of each case and its records add up, so a case is
        // judged by the increase and not by the total.
        size_t rtpBefore = RtpCount();
        int compoundsBefore = Compounds();
        // The sender is the destination set just above. From another host the datagram would be
        // dropped before its kind mattered.
        Holder(session.sockets.rtpSocket)->Deliver(c.datagram, "127.0.0.1:6000");
        EXPECT_EQ(Compounds() - compoundsBefore, c.rtcp ? 1 : 0);
        // More than 12 bytes means a full RTP header with a payload. The single byte 0x80 is
        // expected to raise neither count.
        EXPECT_EQ(RtpCount() - rtpBefore, !c.rtcp && c.datagram.size() > 12 ? 1u : 0u);
        // The next Make frees the sockets this session still points to, so it has to go now.
        ZelRtpSessionDestruct(&session);
        constructed = false;
    }
}

TEST_F(RtpSessionFakeTest, DatagramsAreTakenOnlyFromTheDestinationAddressOnAnyPort)
{
    RtpDescription local, remote;
    Make(local);
    ASSERT_TRUE(Start());
    FakeSocketHolder* rtp = Holder(session.sockets.rtpSocket);
    FakeSocketHolder* rtcp = Holder(session.sockets.rtcpSocket);
    /* Before destinations nobody is known. */
    rtp->Deliver(RtpPacket(96, 1), "127.0.0.1:6000");
    EXPECT_EQ(RtpCount(), 0u);
    // RTP and RTCP get different hosts here, so a check against the wrong one of the two would
    // show.
    ASSERT_TRUE(Destinations(remote, "127.0.0.1:6000", "127.0.0.3:7001"));
    rtp->Deliver(RtpPacket(96, 2), "127.0.0.2:6000");
    // The port is right but the address is of another family, so it is dropped just like packet 2
    // from the wrong host.
    rtp->Deliver(RtpPacket(96, 3), "[::1]:6000");
    EXPECT_EQ(RtpCount(), 0u);
    // The host alone decides: packet 4 comes from port 6000 and packet 5 from 9999, and both
    // count, which gives 2.
    rtp->Deliver(RtpPacket(96, 4), "127.0.0.1:6000");
    rtp->Deliver(RtpPacket(96, 5), "127.0.0.1:9999");
    EXPECT_EQ(RtpCount(), 2u);
    /* RTCP is checked against its own destination. */
    rtcp->Deliver(ReceiverReport(7), "127.0.0.1:6001");
    EXPECT_EQ(Compounds(), 0);
    rtcp->Deliver(ReceiverReport(7), "127.0.0.3:1");
    EXPECT_EQ(Compounds(), 1);
}

/* One session's packets leave in the order it accounted them: each send, and a failed send's report,
   happen under the session's lock. */
TEST_F(RtpSessionFakeTest, SendsHeaderAndPayloadAsOneDatagramUnderTheLock)
{
    // Sample rates for sending come from the remote description. Type 97 is left out of its list
    // so that the second packet draws exactly one warning.
    RtpDescription local, remote(false, false, {{96, 8000}, {0, 8000}});
    Make(local);
    // The sockets exist from construction on, so the hooks can go in before the start and see the
    // sends from the first one.
    CountUnlockedSends();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Destinations(remote));
    ZelLogCapture warnings(ZelRtpGetLogCategory(), {ZEL_LOGLEVEL_WARNING});

    /* 15 CSRCs and a long extension: larger than the usual header area. */
    RtpHeader big(0xAB, 7);
    // Fifteen is the most the header's 4-bit CSRC count can hold.
    for (uint32_t i = 0; i < 15; ++i)
        ASSERT_TRUE(ZelRtpHeaderAppendCsrc(&big.h, 100 + i));
    ZelDataBuffer body;
    // The 200 is room, not content. The bytes are written directly, so the size has to be set
    // afterwards. An extension's length is counted in 32-bit words, and 200 bytes are exactly 50
    // of them.
    ZelDataBufferConstruct(&body, 200, ZelAllocatorGetDefault());
    memset(body.data, 0x11, 200);
    ZelDataBufferSetSize(&body, 200);
    ASSERT_TRUE(ZelRtpHeaderSetExtension(&big.h, 0xBEDE, &body));
    ZelDataBufferDestruct(&body);
    // 12 bytes of fixed header, 15 * 4 of CSRCs, 4 of extension header and 200 of extension make
    // 276.
    ASSERT_GT(ZelRtpHeaderGetSize(&big.h), 128u);
    const uint8_t payload[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(ZelRtpSessionSendRtp(&session, &big.h, payload, sizeof payload, INT64_MAX));

    RtpHeader unknown(0xAB, 8, 97);
    // A missing sample rate costs a warning but not the packet: the send succeeds and both packets
    // are found on the socket.
    ASSERT_TRUE(ZelRtpSessionSendRtp(&session, &unknown.h, payload, sizeof payload, INT64_MAX));

    FakeSocket* socket = RtpSocket();
    ASSERT_EQ(socket->sent.size(), 2u);
    EXPECT_EQ(socket->sent[0].to.port, 6000);
    // The expected bytes are the serialised header directly followed by the payload. Comparing
    // them with a single entry of the sent list shows that both left in one datagram.
    std::vector<uint8_t> expected(ZelRtpHeaderGetSize(&big.h));
    ZelRtpHeaderWrite(&big.h, expected.data());
    expected.insert(expected.end(), payload, payload + sizeof payload);
    EXPECT_EQ(socket->sent[0].bytes, expected);
    EXPECT_EQ(warnings.Messages(),
              std::vector<std::string>{"No RTP sample rate specified for payload type 97 being sent"});
    EXPECT_GE(ZelRtpSessionGetMaxSendDelay(&session), 0);

    /* A failed send tells the owner which component failed. */
    socket->failSends = true;
    EXPECT_FALSE(ZelRtpSessionSendRtp(&session, &big.h, payload, sizeof payload, INT64_MAX));
    RtcpSocket()->failSends = true;
    // A compound RTCP packet has to carry a CNAME, so the local source gets one before the report
    // is due.
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session.rtcp, 0xAB, ZEL_RTCP_SDES_CNAME, "me@host"));
    // The timer is fired by hand instead of waiting out the report interval. A false result would
    // mean that no report had been scheduled.
    ASSERT_TRUE(timers.FireNext()); /* the first regular report */
    // Component 0 is RTP, from the failed packet, and component 1 is RTCP, from the failed report.
    EXPECT_EQ(observer.transportErrors, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(observer.errorsUnlocked, 0);
    EXPECT_EQ(unlockedSends, 0);
}

/* The media connection reads the send delays from its statistics thread while packets go out on
   the shaper's: the readings are whole samples of what was sent. */
TEST_F(RtpSessionFakeTest, SendDelayReadingsDuringSendsSeeOnlySentDelays)
{
    RtpDescription local, remote;
    Make(local);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Destinations(remote));
    const ZelTime kDelay = 2 * kSecond;
    std::atomic<bool> done{false};
    std::thread sender(
        [&]
        {
            const uint8_t payload[] = {1};
            for (uint16_t seq = 0; seq < 2000; ++seq)
            {
                RtpHeader h(0xAB, seq);
                // Stamping each packet two seconds into the past makes every true sample at least
                // kDelay. A half-made reading then stands out: one sample of 2 s divided by a
                // count already raised to 2 would give a mean of 1 s. Zero is allowed, because
                // nothing may have been sent yet.
                h.h.time = ZelTimeGetCurrentMonotonicTime() - kDelay;
                ZelRtpSessionSendRtp(&session, &h.h, payload, 1, INT64_MAX);
            }
            done = true;
        });
    while (!done)
    {
        ZelTime mean = ZelRtpSessionGetAverageSendDelay(&session);
        ZelTime max = ZelRtpSessionGetMaxSendDelay(&session);
        // These checks must not be fatal. A fatal one would return while the sender is still
        // joinable, and destroying such a thread ends the program.
        EXPECT_TRUE(mean == 0 || mean >= kDelay) << mean;
        EXPECT_TRUE(max == 0 || max >= kDelay) << max;
        // One bad mean is enough; leaving the loop avoids a flood of failures and still reaches
        // the join.
        if (mean != 0 && mean < kDelay)
            break;
    }
    sender.join();
    EXPECT_GE(ZelRtpSessionGetAverageSendDelay(&session), kDelay);
}

TEST_F(RtpSessionFakeTest, MuxedSendingWarnsOfPayloadTypesThatLookLikeRtcp)
{
    // All three types have a sample rate, so the mux warnings are the only ones to expect. With
    // the marker set, types 64 and 95 give second bytes 192 and 223, the two ends of the range
    // that looks like RTCP; 96 gives 224, just past it.
    RtpDescription local(true, true), remote(true, false, {{64, 8000}, {95, 8000}, {96, 8000}});
    Make(local);
    ASSERT_EQ(session.sockets.rtcpSocket, nullptr);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Destinations(remote));
    ZelLogCapture warnings(ZelRtpGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    const uint8_t payload[] = {9};
    for (uint8_t pt : {64, 95, 96})
    {
        RtpHeader h(1, pt, pt);
        // The warning does not hold the packet back: all three reach the socket.
        EXPECT_TRUE(ZelRtpSessionSendRtp(&session, &h.h, payload, 1, INT64_MAX));
    }
    EXPECT_EQ(RtpSocket()->sent.size(), 3u);
    EXPECT_EQ(warnings.Messages(),
              (std::vector<std::string>{
                  "RTP packet with payload type 64 may conflict with RTCP when RTP/RTCP mux is in use",
                  "RTP packet with payload type 95 may conflict with RTCP when RTP/RTCP mux is in use"}));
}

TEST_F(RtpSessionFakeTest, DestinationsFollowTheMuxRulesAndThePortPlusOneRule)
{
    {
        RtpDescription local, remote;
        Make(local);
        ZelLogCapture errors(ZelRtpGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        // Setting destinations before the start is refused with one error, and the session can
        // still be started and used afterwards.
        EXPECT_FALSE(Destinations(remote));
        ASSERT_EQ(errors.Messages().size(), 1u);
        // A search from the end limited to position 0 tests whether the message starts with this
        // text; whatever follows it is left open.
        EXPECT_EQ(errors.Messages()[0].rfind("SetDestinations called for stopped RTP session", 0), 0u);
        ASSERT_TRUE(Start());
        ASSERT_TRUE(Destinations(remote, "127.0.0.1:6000"));
        std::vector<FakeConnection*> rtcp = RtcpSocket()->Connections();
        ASSERT_EQ(rtcp.size(), 1u);
        // No RTCP address was given, so the port is that of RTP plus one.
        EXPECT_EQ(rtcp[0]->remote.port, 6001);
        ZelRtpSessionDestruct(&session);
        constructed = false;
    }
    {
        /* Required locally, refused by the remote. */
        RtpDescription local(true, true), remote(false);
        Make(local);
        ASSERT_TRUE(Start());
        ZelLogCapture errors(ZelRtpGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        EXPECT_FALSE(Destinations(remote));
        EXPECT_EQ(errors.Messages(),
                  std::vector<std::string>{"Remote is not using RTCP mux when it is required locally."});
        ZelRtpSessionDestruct(&session);
        constructed = false;
    }
    for (bool remoteMux : {false, true})
    {
        /* Only offered: the remote decides. The RTCP socket stays open either way. */
        RtpDescription local(true, false), remote(remoteMux);
        Make(local);
        ASSERT_NE(session.sockets.rtcpSocket, nullptr);
        ASSERT_TRUE(Start());
        ASSERT_TRUE(Destinations(remote));
        // With mux in use the RTCP socket remains open but gets no connection, because RTCP then
        // travels over the RTP one.
        EXPECT_EQ(session.muxInUse != 0, remoteMux);
        EXPECT_EQ(RtcpSocket()->Connections().size(), remoteMux ? 0u : 1u);
        ZelRtpSessionDestruct(&session);
        constructed = false;
    }
}

TEST_F(RtpSessionFakeTest, StopSaysByeOnlyWhenItHadSomewhereToSayIt)
{
    RtpDescription local, remote;
    Make(local);
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session.rtcp, 0xAB, ZEL_RTCP_SDES_CNAME, "me@host"));
    ASSERT_TRUE(Start());
    ZelRtpSessionStop(&session, "leaving");
    // A started session without destinations has nobody to address, so stopping it sends no
    // goodbye, yet the sockets are stopped.
    EXPECT_TRUE(RtcpSocket()->sent.empty());
    EXPECT_TRUE(RtpSocket()->stopped);

    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session.rtcp, 0xAB, ZEL_RTCP_SDES_CNAME, "me@host"));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Destinations(remote));
    ZelRtpSessionStop(&session, "leaving");
    ASSERT_EQ(RtcpSocket()->sent.size(), 1u);
    const std::vector<uint8_t>& bye = RtcpSocket()->sent[0].bytes;
    EXPECT_NE(std::search(bye.begin(), bye.end(), std::begin("leaving"), std::end("leaving") - 1), bye.end());
    EXPECT_TRUE(RtcpSocket()->Connections().empty());
}

TEST_F(RtpSessionFakeTest, FramedStreamsDeliverEveryPacketWhateverTheCuts)
{
    RtpDescription local, remote;
    Make(local, true);
    // This stream has no message boundaries, so the session must find the packets itself by a
    // length in front of each.
    ASSERT_TRUE(session.sockets.framingNeeded);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Destinations(remote));
    FakeSocketHolder* rtp = Holder(session.sockets.rtpSocket);
    FakeConnection* c = RtpSocket()->Connections().at(0);
    auto framed = [](const std::vector<uint8_t>& p)
    {
        // Two bytes of big-endian length, not counting themselves. The packet with payload "first"
        // has 12 + 5 = 17 bytes, so its frame starts with 0, 17 and is 19 bytes long.
        std::vector<uint8_t> f = {(uint8_t)(p.size() >> 8), (uint8_t)p.size()};
        f.insert(f.end(), p.begin(), p.end());
        return f;
    };
    std::vector<uint8_t> two = framed(RtpPacket(96, 1, "first"));
    std::vector<uint8_t> second = framed(RtpPacket(96, 2, "second"));
    two.insert(two.end(), second.begin(), second.end());
    // Both frames arrive in one piece, so the session has to go on reading after the first packet.
    rtp->DeliverData(c, two);
    /* A third cut in three. */
    std::vector<uint8_t> third = framed(RtpPacket(96, 3, "third"));
    // The 19 bytes come as 1, 8 and 10: half of the length, then the other half with 7 header
    // bytes, then the remaining 5 header bytes and the payload. Neither a split length nor a split
    // header may lose the packet.
    rtp->DeliverData(c, std::vector<uint8_t>(third.begin(), third.begin() + 1));
    rtp->DeliverData(c, std::vector<uint8_t>(third.begin() + 1, third.begin() + 9));
    rtp->DeliverData(c, std::vector<uint8_t>(third.begin() + 9, third.end()));
    ASSERT_EQ(RtpCount(), 3u);
    EXPECT_EQ(observer.rtp[0].payload, "first");
    EXPECT_EQ(observer.rtp[1].payload, "second");
    EXPECT_EQ(observer.rtp[2].payload, "third");

    /* Our own sends carry the length before each packet, framed and sent under the lock. */
    CountUnlockedSends();
    RtpHeader h(5, 9);
    const uint8_t payload[] = {7, 7};
    ASSERT_TRUE(ZelRtpSessionSendRtp(&session, &h.h, payload, 2, INT64_MAX));
    EXPECT_EQ(unlockedSends, 0);
    ASSERT_EQ(RtpSocket()->sent.size(), 1u);
    EXPECT_EQ(RtpSocket()->sent[0].bytes[0], 0);
    // 12 header bytes and 2 of payload make 14, and the two length bytes bring the whole send to
    // 16.
    EXPECT_EQ(RtpSocket()->sent[0].bytes[1], 14);
    EXPECT_EQ(RtpSocket()->sent[0].bytes.size(), 16u);
}

TEST_F(RtpSessionFakeTest, StreamMessagesBeyondTheBufferLimitAreDropped)
{
    RtpDescription local, remote;
    Make(local, true, true);
    ASSERT_FALSE(session.sockets.framingNeeded);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Destinations(remote));
    FakeSocketHolder* rtp = Holder(session.sockets.rtpSocket);
    FakeConnection* c = RtpSocket()->Connections().at(0);
    // Calls the receiver directly so that the test can choose the flag that ends a message. With
    // boundaries kept, that flag and not a length prefix tells the session when the packet is
    // whole.
    auto deliver = [&](const std::vector<uint8_t>& bytes, bool last)
    {
        rtp->socket.receiver->plugIn->ProcessData(rtp->socket.receiver, &c->base, c->userData, bytes.data(),
                                                  bytes.size(), last, nullptr);
    };
    std::vector<uint8_t> huge = RtpPacket(96, 1, std::string(40000, 'x'));
    // 12 + 40000 bytes arrive with the message still open; the next piece ends it and takes it
    // over the limit.
    deliver(huge, false);
    deliver(std::vector<uint8_t>(30000, 'y'), true); /* 70012 bytes in all */
    EXPECT_EQ(RtpCount(), 0u);
    /* The next message starts clean. */
    std::vector<uint8_t> small = RtpPacket(96, 2, "ok");
    // Cut inside the header, so the session has to join the pieces. Bytes left over from the
    // dropped message would spoil the result, and the payload "ok" shows that there are none.
    deliver(std::vector<uint8_t>(small.begin(), small.begin() + 5), false);
    deliver(std::vector<uint8_t>(small.begin() + 5, small.end()), true);
    ASSERT_EQ(RtpCount(), 1u);
    EXPECT_EQ(observer.rtp[0].payload, "ok");
}

/* As with datagrams, only the destination's host may connect, from any port, and one connection at
   a time. A connection the session opened and the peer closed goes at once and is reported to the
   owner; one the peer opened goes quietly. Neither close is a warning: peers close connections. */
TEST_F(RtpSessionFakeTest, AcceptsOneConnectionPerSocketFromTheDestinationOnly)
{
    RtpDescription local, remote;
    Make(local, true);
    ASSERT_TRUE(Start());
    FakeSocket* socket = RtpSocket();
    ZelTransportReceiver* receiver = socket->receiver;
    // Plays the transport's part for an incoming connection: lists it on the socket, then offers
    // it to the session. The user data that comes back is the answer, null for refused. Otherwise
    // it must be handed back with the close.
    auto accept = [&](const char* from)
    {
        FakeConnection* c = new FakeConnection{{FakeConnectionTable()}, socket, FakeAddress(from), nullptr};
        socket->AddConnection(c);
        c->userData = receiver->plugIn->NewConnection(receiver, &socket->base, &c->base, nullptr);
        if (c->userData == nullptr)
        {
            // On refusal it is the caller who removes the connection. A true result shows that it
            // was still listed, so the session had not removed it itself.
            EXPECT_TRUE(socket->RemoveConnection(&c->base));
            // The cast gives both returns the same type, which a lambda without a declared return
            // type needs.
            return (FakeConnection*)nullptr;
        }
        return c;
    };
    auto errors = [&]()
    {
        std::lock_guard<std::mutex> hold(observer.m);
        return observer.transportErrors;
    };
    ZelLogCapture log(ZelRtpGetLogCategory(), {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_WARNING});
    EXPECT_EQ(accept("127.0.0.1:7000"), nullptr); /* no destination yet */

    ASSERT_TRUE(Destinations(remote));
    ASSERT_EQ(socket->Connections().size(), 1u);
    FakeConnection* outgoing = socket->Connections()[0];
    // A second capture that begins just before the close, so that the refusal logged earlier
    // cannot be taken for a warning about closing.
    ZelLogCapture closeWarnings(ZelRtpGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    receiver->plugIn->ConnectionClosed(receiver, &outgoing->base, outgoing->userData, 0);
    EXPECT_TRUE(closeWarnings.Messages().empty());
    EXPECT_TRUE(socket->Connections().empty());
    // The slot has to be empty again, or the next incoming connection would be refused as a second
    // one.
    EXPECT_EQ(session.sockets.rtpConnection, nullptr);
    EXPECT_EQ(errors(), std::vector<uint32_t>{0});

    // The right port does not help when the host is wrong.
    EXPECT_EQ(accept("127.0.0.2:6000"), nullptr);
    FakeConnection* first = accept("127.0.0.1:7000");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(session.sockets.rtpConnection, &first->base);
    // This host is allowed, but the first connection still holds the slot, so it is refused for
    // being the second.
    EXPECT_EQ(accept("127.0.0.1:7001"), nullptr);
    receiver->plugIn->ConnectionClosed(receiver, &first->base, first->userData, 0);
    EXPECT_TRUE(socket->Connections().empty());
    FakeConnection* next = accept("127.0.0.1:7002");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(session.sockets.rtpConnection, &next->base);
    // Still the single report from the connection the session opened: closing the accepted one
    // added nothing.
    EXPECT_EQ(errors(), std::vector<uint32_t>{0});

    std::vector<std::string> messages = log.Messages();
    auto count = [&](const std::string& part)
    {
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& m) { return m.find(part) != std::string::npos; });
    };
    // One message for each of the three refusals above, two for the host and one for the slot
    // being taken.
    EXPECT_EQ(count("RTP connection from 127.0.0.1:7000 refused: not the destination"), 1);
    EXPECT_EQ(count("RTP connection from 127.0.0.2:6000 refused: not the destination"), 1);
    EXPECT_EQ(count("New connection for RTP ignored, already connected"), 1);
}

TEST_F(RtpSessionFakeTest, APendingStartReportsOnceBothSocketsHaveFinished)
{
    RtpDescription local;
    // Make is not used here because startPending has to be set between creating the fakes and
    // constructing the session.
    fakes = std::make_unique<SessionFakes>(false);
    fakes->startPending = true;
    AddressList rtp;
    rtp.Add(&fakes->transport.base, "127.0.0.1:5000");
    ASSERT_NE(observer.Construct(&session, local, rtp, nullptr, &timers.manager, kSecond), nullptr);
    constructed = true;
    // Preset to true so that the false below proves that the session wrote it.
    ZelBool complete = ZEL_TRUE;
    ASSERT_TRUE(ZelRtpSessionStart(&session, nullptr, nullptr, nullptr, &complete));
    EXPECT_FALSE(complete);
    ZelTransportReceiver* receiver = RtpSocket()->receiver;
    // The RTP socket finishes first, successfully, and the owner hears nothing yet.
    receiver->plugIn->StartComplete(receiver, session.sockets.rtpSocket, 1, 0);
    EXPECT_TRUE(observer.startups.empty());
    // The RTCP socket fails with status 28. The single report that follows holds both outcomes,
    // RTP first: true and false.
    receiver->plugIn->StartComplete(receiver, session.sockets.rtcpSocket, 0, 28);
    EXPECT_EQ(observer.startups, (std::vector<std::pair<bool, bool>>{{true, false}}));
}

TEST_F(RtpSessionFakeTest, ASocketThatCannotStartLeavesTheOtherToItsOwnFate)
{
    /* An RTP socket that cannot start does not keep RTCP from starting; an RTCP socket that cannot
       start stops the RTP one. The session is started in both cases. */
    static ZelTransportSocketPlugIn refusing = []
    {
        ZelTransportSocketPlugIn t = *FakeSocketTable();
        t.Start = [](ZelTransportSocket*, ZelTransportReceiver*, ZelStatusCode* status) -> ZelBool
        {
            *status = 28;
            return ZEL_FALSE;
        };
        return t;
    }();
    for (bool rtpRefuses : {true, false})
    {
        SCOPED_TRACE(rtpRefuses ? "RTP refuses" : "RTCP refuses");
        if (constructed)
            ZelRtpSessionDestruct(&session);
        constructed = false;
        RtpDescription local;
        Make(local);
        FakeSocket* refused = rtpRefuses ? RtpSocket() : RtcpSocket();
        FakeSocket* other = rtpRefuses ? RtcpSocket() : RtpSocket();
        // The sockets exist but have not been started, so swapping the table now makes only the
        // start fail.
        refused->base.plugIn = &refusing;
        ZelBool complete = ZEL_TRUE;
        EXPECT_TRUE(ZelRtpSessionStart(&session, nullptr, nullptr, nullptr, &complete));
        EXPECT_FALSE(complete);
        EXPECT_TRUE(session.started);
        EXPECT_NE(other->receiver, nullptr);
        // The RTP socket is stopped when RTCP refuses, while RTCP runs on when RTP refuses.
        EXPECT_EQ(other->stopped, !rtpRefuses);
        EXPECT_EQ(session.sockets.rtpStartState, 0);
        // With RTP refusing, the states are 0 for RTP and 1 for RTCP, which is still running. With
        // RTCP refusing, both are 0, because RTP was stopped again.
        EXPECT_EQ(session.sockets.rtcpStartState, rtpRefuses ? 1 : 0);
        ZelRtpSessionStop(&session, "test");
        refused->base.plugIn = FakeSocketTable();
    }
}

TEST_F(RtpSessionFakeTest, LocalAddressesWithoutPortsOpenBothSocketsOnPortZero)
{
    RtpDescription local;
    // Port 0 asks the system to pick a port. Adding one to it would request port 1, so RTCP has to
    // stay at 0 as well.
    Make(local, false, false, nullptr, nullptr, "127.0.0.1:0");
    EXPECT_EQ(RtpSocket()->local.port, 0);
    EXPECT_EQ(RtcpSocket()->local.port, 0);
    // Bytes added to each packet by the lower layers: 20 for IPv4 and 8 for UDP. The IPv6 header
    // has 40, hence 48 below.
    EXPECT_EQ(session.rtcp.overhead, 28u);
    ZelRtpSessionDestruct(&session);
    constructed = false;
    Make(local, false, false, nullptr, nullptr, "[::1]:5000");
    EXPECT_EQ(RtcpSocket()->local.port, 5001);
    EXPECT_EQ(session.rtcp.overhead, 48u);
}

TEST_F(RtpSessionFakeTest, EachDeliveryHasItsOwnHeader)
{
    RtpDescription local, remote;
    Make(local);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Destinations(remote));
    FakeSocketHolder* rtp = Holder(session.sockets.rtpSocket);
    uint16_t seenAfterOther = 0;
    /* While the owner looks at the first packet another thread delivers the second. */
    observer.onRtp = [&](ZelRtpSession*, const ZelRtpHeader* h)
    {
        // Only the first packet starts a thread. Without this check the second would deliver
        // another in turn, and so on without end.
        if (h->sequenceNumber != 1)
            return;
        std::thread other([&] { rtp->Deliver(RtpPacket(96, 2), "127.0.0.1:6000"); });
        // Waits for the second delivery while the first is still in the owner's callback, so the
        // test would hang if the first held anything the second needs.
        other.join();
        // Read after the second packet has gone through. Had both deliveries parsed into the same
        // header, this would be 2.
        seenAfterOther = h->sequenceNumber;
    };
    rtp->Deliver(RtpPacket(96, 1), "127.0.0.1:6000");
    EXPECT_EQ(seenAfterOther, 1);
    EXPECT_EQ(RtpCount(), 2u);
}

/* The description and the callbacks called without a check are required: a missing one gives NULL
   at once, with nothing left open; all of them given construct. */
TEST_F(RtpSessionFakeTest, ConstructionRefusesAMissingDescriptionOrCallback)
{
    fakes = std::make_unique<SessionFakes>(false, false);
    AddressList rtp;
    rtp.Add(&fakes->transport.base, "127.0.0.1:5000");
    RtpDescription local;
    // In the order of the index m below, which picks the argument to leave out; the last entry
    // leaves out none.
    const char* missing[] = {"local description",
                             "onRtpReceived",
                             "onRtcpReceived",
                             "onTransportError",
                             "onStartupProgress",
                             "onSetDestinationComplete",
                             "nothing"};
    for (int m = 0; m < 7; ++m)
    {
        SCOPED_TRACE(missing[m]);
        // A session of its own for each round. The fixture's session is not used, so constructed
        // stays false and this one is destructed inside the loop.
        ZelRtpSession s;
        ZelRtpSession* made = ZelRtpSessionConstructFull(
            &s, 2, 1, nullptr, m == 1 ? nullptr : RtpObserver::OnRtp, m == 2 ? nullptr : RtpObserver::OnRtcp,
            m == 3 ? nullptr : RtpObserver::OnError, m == 4 ? nullptr : RtpObserver::OnStartup,
            m == 5 ? nullptr : RtpObserver::OnDestination, &timers.manager, kSecond, ZEL_TRUE, nullptr,
            256000, &rtp.v, nullptr, nullptr, m == 0 ? nullptr : &local.c, nullptr, nullptr, &observer,
            ZelAllocatorGetDefault());
        EXPECT_EQ(made != nullptr, m == 6);
        // A refused construction must leave no socket behind. The full one comes last, so its two
        // sockets, RTP and RTCP, cannot blur the count of an earlier round.
        EXPECT_EQ(fakes->sockets.size(), m == 6 ? 2u : 0u) << "sockets opened";
        if (made != nullptr)
            ZelRtpSessionDestruct(&s);
    }
}

TEST(ZelRtpSessionSampleRates, InvalidEntriesAreSkippedAndTheRestKept)
{
    ASSERT_TRUE(ZelRtpInitialize());
    // A payload type has 7 bits, so 200 is out of range, and a rate of 0 is no rate. That leaves
    // types 0 and 111.
    RtpDescription d(false, false, {{0, 8000}, {200, 90000}, {97, 0}, {111, 48000}});
    ZelHashMap<uint32_t, uint32_t> map;
    ZelHashMapConstruct(&map, ZelHashMapHashUint, 10, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
    {
        ZelLogCapture errors(ZelRtpGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        // Bad entries are logged one by one, but they do not make the whole map fail.
        EXPECT_TRUE(BuildSampleRateMap(&map, &d.c));
        auto messages = errors.Messages();
        // Sorted so that the test does not depend on the order in which the entries are reported.
        std::sort(messages.begin(), messages.end());
        EXPECT_EQ(messages, (std::vector<std::string>{
                                "Invalid clock rate 0 specified for media type L16 (payload type 97)",
                                "Invalid payload type 200 specified for media type L16"}));
    }
    EXPECT_EQ(ZelHashMapSize(&map), 2u);
    EXPECT_EQ(ZelRtpSessionLookupSampleRate(&map, 0), 8000u);
    EXPECT_EQ(ZelRtpSessionLookupSampleRate(&map, 111), 48000u);
    // An absent type is reported as rate 0. This cannot be mistaken for an entry, because a rate
    // of 0 is not let into the map.
    EXPECT_EQ(ZelRtpSessionLookupSampleRate(&map, 97), 0u);
    ZelHashMapDestruct(&map);
    ZelRtpUninitialize();
}

TEST(ZelRtpSessionSelectAddress, PrefersTheDefaultCandidate)
{
    FakeTransport transport(false);
    AddressList list;
    // An empty list has no address to choose, so the result is null.
    EXPECT_EQ(ZelRtpSessionSelectAddress(&list.v), nullptr);
    list.Add(&transport.base, "10.0.0.1:1");
    // The result points into the list itself, so begin is read afresh after each Add, which may
    // move the entries.
    EXPECT_EQ(ZelRtpSessionSelectAddress(&list.v), list.v.begin);
    list.Add(&transport.base, "10.0.0.2:2");
    list.Add(&transport.base, "10.0.0.3:3");
    EXPECT_EQ(ZelRtpSessionSelectAddress(&list.v), list.v.begin);
    // Without the flag the first address is taken; with it the third wins over both before it.
    list.v.begin[2].flags |= ZEL_TRANSPORT_ADDRESS_SCEL_FLAG;
    EXPECT_EQ(ZelRtpSessionSelectAddress(&list.v), list.v.begin + 2);
}

TEST(ZelRtpDelayWindow, KeepsTheLastSamplesAndTheLargestSinceReset)
{
    ZelRtpDelayWindow w;
    // A window without room for a sample is refused, and the same variable can then be constructed
    // properly.
    EXPECT_EQ(ZelRtpDelayWindowConstruct(&w, 0, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelRtpDelayWindowConstruct(&w, 3, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelRtpDelayWindowGetMean(&w), 0);
    // The first three values fill the slots and 20 overwrites the oldest, leaving 20, 50, 30.
    // Their mean is 100 / 3, which is 33 in whole numbers.
    for (int64_t v : {10, 50, 30, 20})
        ZelRtpDelayWindowAdd(&w, v);
    EXPECT_EQ(ZelRtpDelayWindowGetCount(&w), 3u);
    // The index is the slot and not the age: slot 0 holds the newest value here.
    EXPECT_EQ(ZelRtpDelayWindowGetSample(&w, 0), 20); /* wrapped over the first */
    EXPECT_EQ(ZelRtpDelayWindowGetMean(&w), (20 + 50 + 30) / 3);
    EXPECT_EQ(ZelRtpDelayWindowGetMax(&w), 50);
    ZelRtpDelayWindow copy;
    ASSERT_NE(ZelRtpDelayWindowConstructCopy(&copy, &w), nullptr);
    // Resetting the original must not touch the copy; assigning it back restores the mean of 33.
    ZelRtpDelayWindowReset(&w);
    EXPECT_EQ(ZelRtpDelayWindowGetCount(&w), 0u);
    EXPECT_EQ(ZelRtpDelayWindowGetMax(&w), 0);
    ASSERT_NE(ZelRtpDelayWindowAssign(&w, &copy), nullptr);
    EXPECT_EQ(ZelRtpDelayWindowGetMean(&w), (20 + 50 + 30) / 3);
    ZelRtpDelayWindowDestruct(&copy);
    ZelRtpDelayWindowDestruct(&w);
}

/* A stand-in SRTP plug-in: "protection" flips every byte and appends a 4-byte tag. */
struct FakeSrtp
{
    // Must stay the first member, because Create and Destroy turn a pointer to the factory
    // straight into a pointer to the whole object.
    ZelSrtpFactory factory;
    ZelSrtpFactoryPlugIn factoryTable = {};
    ZelSrtpSessionPlugIn sessionTable;
    ZelSrtpSession session;
    // Makes SetLocalCryptoData refuse, which is how the test gets the session's start to fail
    // after the SRTP session was created.
    bool refuseLocal = false;
    int created = 0, destroyed = 0;
    std::vector<uint32_t> addedSources;
    static FakeSrtp* Of(ZelSrtpSession* s)
    {
        // The session is not the first member, so its offset is subtracted to get back to the
        // start of the object.
        return reinterpret_cast<FakeSrtp*>((char*)s - offsetof(FakeSrtp, session));
    }

    // Builds the result in a buffer of its own and assigns it to out at the end, so out is
    // untouched if no memory can be had. 15 bytes in give 19 bytes out.
    static ZelBool Protect(const uint8_t* data, size_t length, ZelDataBuffer* out, ZelAllocator* allocator)
    {
        ZelDataBuffer b;
        if (ZelDataBufferConstruct(&b, (uint32_t)length + 4, allocator) == NULL)
            return ZEL_FALSE;
        for (size_t i = 0; i < length; ++i)
            b.data[i] = data[i] ^ 0x5A;
        memcpy(b.data + length, "TAG!", 4);
        ZelDataBufferSetSize(&b, (uint32_t)length + 4);
        ZelDataBufferAssign(out, &b);
        ZelDataBufferDestruct(&b);
        return ZEL_TRUE;
    }
    static ZelBool Unprotect(const ZelDataBuffer* in, ZelDataBuffer* out, ZelAllocator* allocator)
    {
        // The size is tested first; with fewer than 4 bytes the comparison would read from before
        // the start of the data. A wrong tag counts as a packet that cannot be opened.
        if (in->size < 4 || memcmp(in->data + in->size - 4, "TAG!", 4) != 0)
            return ZEL_FALSE;
        std::vector<uint8_t> plain(in->data, in->data + in->size - 4);
        // XOR with the same value undoes itself, so this is the exact reverse of Protect.
        for (uint8_t& c : plain)
            c ^= 0x5A;
        ZelDataBuffer b;
        // The extra byte keeps the requested room above zero even for a packet that consists of
        // the tag alone.
        ZelDataBufferConstruct(&b, (uint32_t)plain.size() + 1, allocator);
        memcpy(b.data, plain.data(), plain.size());
        ZelDataBufferSetSize(&b, (uint32_t)plain.size());
        ZelDataBufferAssign(out, &b);
        ZelDataBufferDestruct(&b);
        return ZEL_TRUE;
    }

    FakeSrtp()
    {
        factoryTable.Create = [](ZelSrtpFactory* f) -> ZelSrtpSession*
        {
            FakeSrtp* self = reinterpret_cast<FakeSrtp*>(f);
            self->created++;
            return &self->session;
        };
        // Only counted, not freed, because the session is a member of this object.
        factoryTable.Destroy = [](ZelSrtpFactory* f, ZelSrtpSession*)
        { reinterpret_cast<FakeSrtp*>(f)->destroyed++; };
        factory.plugIn = &factoryTable;
        // Entries not filled in below stay null.
        memset(&sessionTable, 0, sizeof sessionTable);
        sessionTable.SetLocalCryptoData =
            [](ZelSrtpSession* s, const ZelMasterKeyList*, const ZelComponentEncryption*,
               const ZelComponentAuthentication*, const ZelComponentEncryption*,
               const ZelComponentAuthentication*) -> ZelBool { return !Of(s)->refuseLocal; };
        sessionTable.SetRemoteCryptoData =
            [](ZelSrtpSession*, const ZelMasterKeyList*, const ZelComponentEncryption*,
               const ZelComponentAuthentication*, const ZelComponentEncryption*,
               const ZelComponentAuthentication*) -> ZelBool { return ZEL_TRUE; };
        sessionTable.AddLocalSource = [](ZelSrtpSession* s, uint32_t ssrc) -> ZelBool
        {
            Of(s)->addedSources.push_back(ssrc);
            return ZEL_TRUE;
        };
        sessionTable.RemoveLocalSource = [](ZelSrtpSession*, uint32_t) {};
        sessionTable.RemoveRemoteSource = [](ZelSrtpSession*, uint32_t) {};
        sessionTable.EncryptRtp = [](ZelSrtpSession*, const ZelTransportBuffer* buffers, uint32_t count,
                                     ZelDataBuffer* out, ZelAllocator* allocator) -> ZelBool
        {
            // The packet comes in several pieces, such as header and payload. They are joined in
            // order because Protect puts one tag behind one continuous run of bytes.
            std::vector<uint8_t> all;
            for (uint32_t i = 0; i < count; ++i)
                all.insert(all.end(), (const uint8_t*)buffers[i].data,
                           (const uint8_t*)buffers[i].data + buffers[i].length);
            return Protect(all.data(), all.size(), out, allocator);
        };
        sessionTable.EncryptRtcp = [](ZelSrtpSession*, const uint8_t* data, uint32_t length,
                                      ZelDataBuffer* out, ZelAllocator* allocator) -> ZelBool
        { return Protect(data, length, out, allocator); };
        sessionTable.DecryptRtp = [](ZelSrtpSession*, const ZelDataBuffer* in, ZelDataBuffer* out,
                                     ZelAllocator* allocator) -> ZelBool
        { return Unprotect(in, out, allocator); };
        sessionTable.DecryptRtcp = sessionTable.DecryptRtp;
        session.plugIn = &sessionTable;
    }
};

struct KeyedDescription : RtpDescription
{
    KeyedDescription()
    {
        ZelConnectionComponent component;
        ZelConnectionComponentConstruct(&component, ZEL_CONNECTION_COMPONENT_RTP, nullptr,
                                        ZelAllocatorGetDefault());
        // The last argument is the tag length in bits. The byte count at the end of the next test
        // depends on these 80 bits.
        ZelConnectionComponentSetAuthentication(&component, "SHA-1", "HMAC", 160, 80);
        ZelVectorPushBack(&c.components, &component);
        ZelConnectionComponentDestruct(&component);
    }
};

TEST_F(RtpSessionFakeTest, SrtpProtectsBothWaysAndCountsWhatItCannotOpen)
{
    FakeSrtp srtp;
    KeyedDescription local;
    RtpDescription remote;
    ZelRateTracker tracker;
    ASSERT_NE(ZelRateTrackerConstruct(&tracker, kSecond, ZelAllocatorGetDefault()), nullptr);

    srtp.refuseLocal = true;
    Make(local, false, false, &srtp.factory, &tracker);
    EXPECT_FALSE(Start());
    // One created and one destroyed: a start that fails must release the SRTP session it obtained,
    // and the same session can then be started again.
    EXPECT_EQ(srtp.created, 1);
    EXPECT_EQ(srtp.destroyed, 1);
    srtp.refuseLocal = false;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Destinations(remote));

    RtpHeader h(0x77, 3);
    const uint8_t payload[] = {1, 2, 3};
    ASSERT_TRUE(ZelRtpSessionSendRtp(&session, &h.h, payload, 3, INT64_MAX));
    // The source is announced to SRTP by the act of sending; the test itself does not register it.
    EXPECT_EQ(srtp.addedSources, std::vector<uint32_t>{0x77});
    ASSERT_EQ(RtpSocket()->sent.size(), 1u);
    EXPECT_EQ(RtpSocket()->sent[0].bytes.size(), 12u + 3 + 4);

    /* What we sent comes back through the receive path and opens. */
    FakeSocketHolder* rtp = Holder(session.sockets.rtpSocket);
    rtp->Deliver(RtpSocket()->sent[0].bytes, "127.0.0.1:6000");
    ASSERT_EQ(RtpCount(), 1u);
    EXPECT_EQ(observer.rtp[0].payload, std::string("\1\2\3", 3));
    uint32_t counted = ZelRateTrackerGetTotal(&tracker);
    // The opened packet has 12 + 3 = 15 bytes, so 120 bits, and 28 bytes of IPv4 and UDP headers
    // add 224, which makes 344.
    EXPECT_EQ(counted, 15u * 8 + 224);

    /* A packet that does not open is dropped but still counted, less the tag. */
    rtp->Deliver(RtpPacket(96, 4), "127.0.0.1:6000");
    EXPECT_EQ(RtpCount(), 1u);
    EXPECT_EQ(ZelRateTrackerGetTotal(&tracker) - counted, 16u * 8 + 224 - 80);
    // The tracker and the SRTP factory are locals of this test, so the session using them must be
    // destructed here and not left to TearDown, which runs after they are gone.
    ZelRtpSessionDestruct(&session);
    constructed = false;
    ZelRateTrackerDestruct(&tracker);
}

} // namespace QUILO_UNITY_ID
} // namespace
