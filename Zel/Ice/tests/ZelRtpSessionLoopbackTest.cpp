#include "Zel/Ice/ZelRtpSession.h"

#include "Zel/Ice/tests/RtpSessionTestSupport.h"
#include "Zel/Rtp/ZelRtcpAppFeedback.h"
#include "Zel/Rtp/ZelRtcpFeedback.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Rtp/ZelRtp.h"
#include "tests/support/E2eSupport.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelUdpTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kMillisecond = 1000000LL;
const uint32_t kSsrcA = 0xA1A1A1A1;
const uint32_t kSsrcB = 0xB2B2B2B2;

struct Mode
{
    const char* name;
    bool tcp;
    bool mux;
};

/* Two sessions in one process on loopback, with a short regular RTCP interval. Over UDP both set
   destinations; over TCP B connects to A, which accepts: A learns B's address first, its own
   connection to B being refused and released while B knows no destination yet. */
class RtpSessionLoopbackTest : public ::testing::TestWithParam<Mode>
{
  protected:
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTcpTransport tcp;
    ZelTransport* transport = nullptr;
    RtpObserver oa, ob;
    ZelRtpSession a, b;
    bool haveA = false, haveB = false;
    std::atomic<bool> pumping{false};
    std::thread pump;
    uint16_t seqA = 1, seqB = 1;

    void SetUp() override
    {
        ASSERT_TRUE(ZelTransportInitialize());
        ASSERT_TRUE(ZelRtpInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "RtpLoopback", 0, ZelAllocatorGetDefault()), nullptr);
        ZelSocketEngine* engine = ZelSocketTimerLoopGetSocketEngine(&loop);
        ASSERT_NE(ZelUdpTransportConstruct(&udp, engine, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, engine, ZelAllocatorGetDefault()), nullptr);
        transport = GetParam().tcp ? ZelTcpTransportGetTransport(&tcp) : ZelUdpTransportGetTransport(&udp);
    }
    void TearDown() override
    {
        StopPump();
        if (haveB)
            ZelRtpSessionDestruct(&b);
        if (haveA)
            ZelRtpSessionDestruct(&a);
        ZelSocketTimerLoopStop(&loop);
        ZelTcpTransportDestruct(&tcp);
        ZelUdpTransportDestruct(&udp);
        ZelSocketTimerLoopDestruct(&loop);
        ZelRtpUninitialize();
        ZelTransportUninitialize();
    }

    static ZelTransportAddress LocalAddress(ZelTransportSocket* socket)
    {
        ZelTransportAddress address;
        EXPECT_TRUE(ZelTransportSocketGetLocalAddress(socket, &address));
        return address;
    }
    void Destinations(ZelRtpSession* from, ZelRtpSession* to, const RtpDescription& remote)
    {
        AddressList rtp, rtcp;
        ZelTransportAddress address = LocalAddress(to->sockets.rtpSocket);
        rtp.Add(&address);
        ZelTransportAddressDestruct(&address);
        if (to->sockets.rtcpSocket != nullptr)
        {
            address = LocalAddress(to->sockets.rtcpSocket);
            rtcp.Add(&address);
            ZelTransportAddressDestruct(&address);
        }
        ZelBool started = ZEL_FALSE, connected = ZEL_FALSE;
        ASSERT_TRUE(ZelRtpSessionSetDestinations(from, &rtp.v, &rtcp.v, &remote.c, nullptr, nullptr, &started,
                                                 &connected));
    }
    void StartSession(ZelRtpSession* s, RtpObserver* o)
    {
        ZelBool complete = ZEL_FALSE;
        ASSERT_TRUE(ZelRtpSessionStart(s, nullptr, nullptr, nullptr, &complete));
        if (!complete)
        {
            ASSERT_TRUE(o->Wait([&] { return !o->startups.empty(); }));
            ASSERT_TRUE(o->startups.back().second);
        }
    }

    /* One session on 127.0.0.1, reporting every 100 ms. */
    void Build(ZelRtpSession* s, RtpObserver* o, const RtpDescription& description, bool* built)
    {
        AddressList local;
        local.Add(transport, "127.0.0.1:0");
        ASSERT_NE(o->Construct(s, description, local, nullptr, ZelSocketTimerLoopGetTimerManager(&loop),
                               100 * kMillisecond),
                  nullptr);
        *built = true;
    }

    /* Both sessions built, started and connected. */
    void Connect()
    {
        bool mux = GetParam().mux;
        RtpDescription description(mux, mux);
        ASSERT_NO_FATAL_FAILURE(Build(&a, &oa, description, &haveA));
        ASSERT_NO_FATAL_FAILURE(Build(&b, &ob, description, &haveB));
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&a.rtcp, kSsrcA, ZEL_RTCP_SDES_CNAME, "a@loopback"));
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&b.rtcp, kSsrcB, ZEL_RTCP_SDES_CNAME, "b@loopback"));
        StartSession(&a, &oa);
        StartSession(&b, &ob);
        if (GetParam().tcp)
        {
            Destinations(&a, &b, description);
            ASSERT_TRUE(oa.Wait([&] { return oa.transportErrors.size() == (mux ? 1u : 2u); }));
            Destinations(&b, &a, description);
            ASSERT_TRUE(ob.Wait([&] { return !ob.destinations.empty(); }));
            ASSERT_TRUE(ob.destinations.back());
            ASSERT_TRUE(e2e::PollUntil(
                [&]
                {
                    ZelMutexLock(&a.lock);
                    bool accepted =
                        a.sockets.rtpConnection != nullptr && (mux || a.sockets.rtcpConnection != nullptr);
                    ZelMutexUnlock(&a.lock);
                    return accepted;
                }));
        }
        else
        {
            Destinations(&a, &b, description);
            Destinations(&b, &a, description);
        }
    }

    void Send(ZelRtpSession* s, uint32_t ssrc, uint16_t* seq)
    {
        RtpHeader h(ssrc, (*seq)++);
        const uint8_t payload[160] = {};
        ZelRtpSessionSendRtp(s, &h.h, payload, sizeof payload, ZelTimeGetCurrentWallTime());
    }
    /* Media both ways every 5 ms, so that both stay senders and members that have been heard. */
    void StartPump(bool fromA = true, bool fromB = true)
    {
        StopPump();
        pumping = true;
        pump = std::thread(
            [this, fromA, fromB]
            {
                while (pumping)
                {
                    if (fromA)
                        Send(&a, kSsrcA, &seqA);
                    if (fromB)
                        Send(&b, kSsrcB, &seqB);
                    poll(nullptr, 0, 5);
                }
            });
    }
    void StopPump()
    {
        pumping = false;
        if (pump.joinable())
            pump.join();
    }

    static bool HasRtt(ZelRtpSession* s, uint32_t ssrc)
    {
        ZelMutexLock(&s->lock);
        ZelRtcpRemoteMember* m = ZelRtcpSessionFindRemoteMember(&s->rtcp, ssrc);
        bool rtt = m != nullptr && m->rttEstimate != ZEL_TIME_INFINITE;
        ZelMutexUnlock(&s->lock);
        return rtt;
    }
    static bool Knows(ZelRtpSession* s, uint32_t ssrc)
    {
        ZelMutexLock(&s->lock);
        bool known = ZelRtcpSessionFindRemoteMember(&s->rtcp, ssrc) != nullptr;
        ZelMutexUnlock(&s->lock);
        return known;
    }
    static size_t Received(RtpObserver* o, uint32_t ssrc)
    {
        std::lock_guard<std::mutex> hold(o->m);
        size_t n = 0;
        for (const auto& r : o->rtp)
            n += r.ssrc == ssrc;
        return n;
    }
};

TEST_P(RtpSessionLoopbackTest, MediaFlowsBothWaysReportsCarryRttAndByeRemovesTheMember)
{
    Connect();
    StartPump();
    ASSERT_TRUE(e2e::PollUntil([&] { return Received(&oa, kSsrcB) >= 20 && Received(&ob, kSsrcA) >= 20; }));
    ASSERT_TRUE(e2e::PollUntil([&] { return HasRtt(&a, kSsrcB) && HasRtt(&b, kSsrcA); }));
    {
        std::lock_guard<std::mutex> hold(ob.m);
        EXPECT_GT(ob.compounds, 0);
        EXPECT_EQ(ob.rtp.front().payload.size(), 160u);
        EXPECT_TRUE(ob.transportErrors.empty());
    }
    ZelString cname;
    ZelStringConstructDefault(&cname, ZelAllocatorGetDefault());
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelRtcpSessionGetRemoteMemberCname(&a.rtcp, kSsrcB, &cname); }));
    EXPECT_STREQ(ZelStringCStr(&cname), "b@loopback");
    ZelStringDestruct(&cname);

    StopPump();
    ZelRtpSessionStop(&b, "done");
    EXPECT_TRUE(e2e::PollUntil([&] { return !Knows(&a, kSsrcB); }));
}

INSTANTIATE_TEST_SUITE_P(Transports, RtpSessionLoopbackTest,
                         ::testing::Values(Mode{"Udp", false, false}, Mode{"UdpMux", false, true},
                                           Mode{"Tcp", true, false}, Mode{"TcpMux", true, true}),
                         [](const ::testing::TestParamInfo<Mode>& info)
                         { return std::string(info.param.name); });

class RtpSessionFeedbackTest : public RtpSessionLoopbackTest
{
  protected:
    size_t CountAtB(uint32_t type, uint32_t fmt)
    {
        std::lock_guard<std::mutex> hold(ob.m);
        return ob.Count(type, fmt);
    }
    int CompoundsAtB()
    {
        std::lock_guard<std::mutex> hold(ob.m);
        return ob.compounds;
    }
    /* Counts of the kinds after B has heard a few more compounds twice over: equal once nothing repeats. */
    std::vector<size_t> Settled(const std::vector<std::pair<uint32_t, uint32_t>>& kinds)
    {
        std::vector<size_t> before, after;
        for (int round = 0; round < 2; ++round)
        {
            int target = CompoundsAtB() + 3;
            EXPECT_TRUE(ob.Wait([&] { return ob.compounds >= target; }));
            std::vector<size_t>& counts = round == 0 ? before : after;
            for (const auto& k : kinds)
                counts.push_back(CountAtB(k.first, k.second));
        }
        EXPECT_EQ(before, after);
        return after;
    }
};

TEST_P(RtpSessionFeedbackTest, RepeatedKindsRepeatUntilClearedOneShotsGoOnceSilentSourcesAreGivenUp)
{
    Connect();
    StartPump();
    ASSERT_TRUE(e2e::PollUntil([&] { return Received(&oa, kSsrcB) >= 5 && Received(&ob, kSsrcA) >= 5; }));

    const std::pair<uint32_t, uint32_t> nack{ZEL_RTCP_RTPFB, 1}, oldAba{ZEL_RTCP_RTPFB, 30},
        fir{ZEL_RTCP_PSFB, ZEL_RTCP_PSFB_FIR}, aba{ZEL_RTCP_PSFB, 100 + ZEL_RTCP_AFB_KIND_ABAFB},
        albr{ZEL_RTCP_PSFB, 100 + ZEL_RTCP_AFB_KIND_ALBR}, show{ZEL_RTCP_PSFB, 100 + ZEL_RTCP_AFB_KIND_SHOW},
        showAck{ZEL_RTCP_PSFB, 100 + ZEL_RTCP_AFB_KIND_SHOW_ACK},
        lir{ZEL_RTCP_PSFB, 100 + ZEL_RTCP_AFB_KIND_LIR};

    ASSERT_TRUE(ZelRtcpSessionSetNackWindow(&a.rtcp, kSsrcB, 64));
    ASSERT_TRUE(ZelRtcpSessionSendNack(&a.rtcp, kSsrcB, 3));
    ZelString layer;
    ZelStringConstructCStr(&layer, "base", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRtcpSessionSendLir(&a.rtcp, kSsrcB, 1, 96, &layer));
    ZelStringDestruct(&layer);
    ZelVector<ZelRtcpShowParameter> parameters;
    ZelVectorConstructDefault(&parameters, ZelAllocatorGetDefault());
    ZelRtcpShowParameter one = {1, 1};
    ASSERT_TRUE(ZelVectorPushBack(&parameters, &one));
    ASSERT_TRUE(ZelRtcpSessionSendShow(&a.rtcp, kSsrcB, &parameters));
    ZelVectorDestruct(&parameters);
    ASSERT_TRUE(ZelRtcpSessionSendAbaFeedback(&a.rtcp, 1, 0, 1000, 0, 900, -5, 7));
    ASSERT_TRUE(ZelRtcpSessionSendOldAbaFeedback(&a.rtcp, 2, 10, 3000, 0, 800));
    ASSERT_TRUE(ZelRtcpSessionSendAvailableLinkBitrate(&a.rtcp, 5000));

    ASSERT_TRUE(ob.Wait(
        [&] { return ob.Count(nack.first, nack.second) >= 2 && ob.Count(lir.first, lir.second) >= 2; }));
    EXPECT_GE(CountAtB(show.first, show.second), 1u);
    /* B acknowledges the SHOW, which ends its repetition. */
    ASSERT_TRUE(oa.Wait([&] { return oa.Count(showAck.first, showAck.second) >= 1; }));
    ASSERT_TRUE(ZelRtcpSessionClearNack(&a.rtcp, kSsrcB, 3));
    ASSERT_TRUE(ZelRtcpSessionClearLir(&a.rtcp, kSsrcB, 1));
    std::vector<size_t> settled = Settled({aba, oldAba, albr, nack, lir, show});
    EXPECT_EQ(settled[0], 1u);
    EXPECT_EQ(settled[1], 1u);
    EXPECT_EQ(settled[2], 1u);
    {
        std::lock_guard<std::mutex> hold(ob.m);
        EXPECT_EQ(std::set<uint16_t>(ob.nackPids.begin(), ob.nackPids.end()), std::set<uint16_t>{3});
    }

    /* A FIR repeats until cleared as well. */
    ASSERT_TRUE(ZelRtcpSessionSendFir(&a.rtcp, kSsrcB));
    size_t firs = CountAtB(fir.first, fir.second);
    ASSERT_TRUE(ob.Wait([&] { return ob.Count(fir.first, fir.second) >= firs + 2; }));
    ASSERT_TRUE(ZelRtcpSessionClearFir(&a.rtcp, kSsrcB));
    Settled({fir});

    /* B falls silent: A gives its request up and says so once. */
    ASSERT_TRUE(ZelRtcpSessionSendFir(&a.rtcp, kSsrcB));
    StartPump(true, false);
    ASSERT_TRUE(oa.Wait([&] { return !oa.abandoned.empty(); }));
    EXPECT_EQ(oa.abandoned.front(), kSsrcB);
    EXPECT_FALSE(ZelRtcpSessionIsFirPending(&a.rtcp, kSsrcB));
}

/* A plain TCP peer beside one session: the session's destination is a listener of ours, and other
   sockets of ours connect to the session from chosen loopback addresses. */
class RtpSessionTcpPeerTest : public RtpSessionLoopbackTest
{
  protected:
    std::vector<int> fds;

    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
        RtpSessionLoopbackTest::TearDown();
    }
    int Keep(int fd)
    {
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }
    void Close(int fd)
    {
        fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
        close(fd);
    }
    static sockaddr_in Loopback(const char* ip, uint16_t port)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    }
    int Listen(uint16_t* port)
    {
        int fd = Keep(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a = Loopback("127.0.0.1", 0);
        socklen_t length = sizeof a;
        if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, (sockaddr*)&a, &length) != 0)
            return -1;
        *port = ntohs(a.sin_port);
        return fd;
    }
    int ConnectFrom(const char* ip, uint16_t port)
    {
        int fd = Keep(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in from = Loopback(ip, 0), to = Loopback("127.0.0.1", port);
        if (fd < 0 || bind(fd, (sockaddr*)&from, sizeof from) != 0 || connect(fd, (sockaddr*)&to, sizeof to) != 0)
            return -1;
        return fd;
    }
    static bool Readable(int fd)
    {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 30000) == 1;
    }
    /* The far end closed: end of stream or a reset. */
    static bool ClosedByPeer(int fd)
    {
        char byte;
        return Readable(fd) && recv(fd, &byte, 1, 0) <= 0;
    }
    bool HasRtpConnection()
    {
        ZelMutexLock(&a.lock);
        bool has = a.sockets.rtpConnection != nullptr;
        ZelMutexUnlock(&a.lock);
        return has;
    }
    size_t Errors()
    {
        std::lock_guard<std::mutex> hold(oa.m);
        return oa.transportErrors.size();
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& part)
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
};

TEST_P(RtpSessionTcpPeerTest, OnlyTheDestinationConnectsAndAConnectionItClosesIsReleasedAndReported)
{
    RtpDescription description(true, true);
    ASSERT_NO_FATAL_FAILURE(Build(&a, &oa, description, &haveA));
    StartSession(&a, &oa);
    ZelTransportAddress own = LocalAddress(a.sockets.rtpSocket);
    uint16_t port = own.socketAddress.port;
    ZelTransportAddressDestruct(&own);

    uint16_t peerPort = 0;
    int listener = Listen(&peerPort);
    ASSERT_GE(listener, 0);
    AddressList destination, none;
    destination.Add(transport, ("127.0.0.1:" + std::to_string(peerPort)).c_str());
    ASSERT_TRUE(ZelRtpSessionSetDestinations(&a, &destination.v, &none.v, &description.c, nullptr, nullptr,
                                             nullptr, nullptr));
    ASSERT_TRUE(Readable(listener));
    int peer = Keep(accept(listener, nullptr, nullptr));
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(HasRtpConnection());

    ZelLogCapture log(ZelRtpGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    Close(peer);
    ASSERT_TRUE(oa.Wait([&] { return !oa.transportErrors.empty(); }));
    {
        std::lock_guard<std::mutex> hold(oa.m);
        EXPECT_EQ(oa.transportErrors, std::vector<uint32_t>{0});
    }
    EXPECT_FALSE(HasRtpConnection());

    /* With no connection left, another host is still refused; the destination's own may come back
       from any port and its media counts. */
    int stranger = ConnectFrom("127.0.0.2", port);
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(ClosedByPeer(stranger));
    EXPECT_FALSE(HasRtpConnection());
    EXPECT_TRUE(Has(log.Messages(), "RTP connection from 127.0.0.2:"));
    EXPECT_TRUE(Has(log.Messages(), "refused: not the destination"));

    int back = ConnectFrom("127.0.0.1", port);
    ASSERT_GE(back, 0);
    ASSERT_TRUE(e2e::PollUntil([&] { return HasRtpConnection(); }));
    const uint8_t framed[] = {0, 14, 0x80, 96, 0, 7, 0, 0, 0, 160, 0xC0, 0xFF, 0xEE, 0x01, 'h', 'i'};
    ASSERT_EQ((ssize_t)sizeof framed, send(back, framed, sizeof framed, 0));
    ASSERT_TRUE(oa.Wait([&] { return !oa.rtp.empty(); }));
    {
        std::lock_guard<std::mutex> hold(oa.m);
        EXPECT_EQ(oa.rtp.front().ssrc, 0xC0FFEE01u);
        EXPECT_EQ(oa.rtp.front().payload, "hi");
    }
    EXPECT_EQ(Errors(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Transports, RtpSessionTcpPeerTest, ::testing::Values(Mode{"TcpMux", true, true}),
                         [](const ::testing::TestParamInfo<Mode>& info)
                         { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Transports, RtpSessionFeedbackTest, ::testing::Values(Mode{"Udp", false, false}),
                         [](const ::testing::TestParamInfo<Mode>& info)
                         { return std::string(info.param.name); });

} // namespace QUILO_UNITY_ID
} // namespace
