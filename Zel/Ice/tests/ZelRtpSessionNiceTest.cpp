#include "Zel/Ice/ZelRtpSession.h"

#include "Zel/Ice/tests/IceTestAgent.h"
#include "Zel/Ice/tests/RtpSessionTestSupport.h"
#include "Zel/Rtp/ZelRtp.h"
#include "transport/ZelCrc32.h"

#include "Zel/Os/tests/ZelTestSanitizers.h"

#include <gtest/gtest.h>
#include <nice/agent.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kMillisecond = 1000000LL;
const uint32_t kOurSsrc = 0xA1A1A1A1;
const uint32_t kNiceSsrc = 0xC3C3C3C3;

/* libnice takes no STUN message without FINGERPRINT, which our agent does not add: one component's
   datagrams pass through here, our STUN messages gaining a FINGERPRINT on the way (after
   MESSAGE-INTEGRITY, which does not cover it). Each side sees the other at a relay port. */
struct FingerprintRelay
{
    int towardUs = -1, towardNice = -1;
    uint16_t usFacingPort = 0, niceFacingPort = 0;
    std::atomic<uint16_t> ourPort{0}, nicePort{0};
    std::atomic<bool> stop{false};
    std::thread thread;

    FingerprintRelay()
    {
        towardUs = BindLoopbackUdp(&usFacingPort);
        towardNice = BindLoopbackUdp(&niceFacingPort);
        thread = std::thread([this] { Run(); });
    }
    ~FingerprintRelay()
    {
        stop = true;
        thread.join();
        close(towardUs);
        close(towardNice);
    }
    static void SendTo(int fd, uint16_t port, const uint8_t* data, size_t length)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        sendto(fd, data, length, 0, (sockaddr*)&to, sizeof to);
    }
    static size_t AddFingerprint(uint8_t* m, size_t length)
    {
        bool stun = length >= 20 && (m[0] & 0xC0) == 0 && m[4] == 0x21 && m[5] == 0x12 && m[6] == 0xA4 &&
                    m[7] == 0x42;
        if (!stun)
            return length;
        size_t body = (size_t)(m[2] << 8 | m[3]) + 8;
        m[2] = (uint8_t)(body >> 8);
        m[3] = (uint8_t)body;
        uint32_t crc = ZelCrc32(m, length) ^ 0x5354554Eu;
        const uint8_t attribute[8] = {0x80, 0x28, 0, 4, (uint8_t)(crc >> 24), (uint8_t)(crc >> 16),
                                      (uint8_t)(crc >> 8), (uint8_t)crc};
        memcpy(m + length, attribute, sizeof attribute);
        return length + sizeof attribute;
    }
    void Run()
    {
        pollfd fds[2] = {{towardUs, POLLIN, 0}, {towardNice, POLLIN, 0}};
        while (!stop)
        {
            if (poll(fds, 2, 20) <= 0)
                continue;
            uint8_t packet[2048];
            if (fds[0].revents & POLLIN)
            {
                ssize_t n = recv(towardUs, packet, sizeof packet - 8, 0);
                if (n > 0 && nicePort != 0)
                    SendTo(towardNice, nicePort, packet, AddFingerprint(packet, (size_t)n));
            }
            if (fds[1].revents & POLLIN)
            {
                ssize_t n = recv(towardNice, packet, sizeof packet, 0);
                if (n > 0 && ourPort != 0)
                    SendTo(towardUs, ourPort, packet, (size_t)n);
            }
        }
    }
};

/* A libnice agent on loopback, as the remote side, with its own main loop thread. */
struct NicePeer
{
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    NiceAgent* agent = nullptr;
    guint stream = 0;
    guint components = 0;
    std::mutex m;
    std::condition_variable cv;
    bool gathered = false;
    std::vector<guint> ready;                              /* components that reached READY */
    std::vector<std::pair<guint, std::string>> received; /* component, bytes */
    FingerprintRelay relays[2];                            /* per component */

    explicit NicePeer(guint componentCount) : components(componentCount)
    {
        thread = std::thread([this] { g_main_loop_run(loop); });
        agent = nice_agent_new(context, NICE_COMPATIBILITY_RFC5245);
        g_object_set(agent, "controlling-mode", FALSE, "ice-tcp", FALSE, "upnp", FALSE, NULL);
        NiceAddress loopback;
        nice_address_init(&loopback);
        nice_address_set_from_string(&loopback, "127.0.0.1");
        nice_agent_add_local_address(agent, &loopback);
        g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(OnGathered), this);
        g_signal_connect(agent, "component-state-changed", G_CALLBACK(OnState), this);
        stream = nice_agent_add_stream(agent, components);
        for (guint c = 1; c <= components; ++c)
            nice_agent_attach_recv(agent, stream, c, context, OnReceive, this);
    }
    ~NicePeer()
    {
        /* The agent's sockets go once no thread polls them; a quit before the run would be lost. */
        while (!g_main_loop_is_running(loop))
            std::this_thread::yield();
        g_main_loop_quit(loop);
        thread.join();
        g_object_unref(agent);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    static void OnGathered(NiceAgent*, guint, gpointer data)
    {
        NicePeer* p = static_cast<NicePeer*>(data);
        std::lock_guard<std::mutex> hold(p->m);
        p->gathered = true;
        p->cv.notify_all();
    }
    static void OnState(NiceAgent*, guint, guint component, guint state, gpointer data)
    {
        NicePeer* p = static_cast<NicePeer*>(data);
        std::lock_guard<std::mutex> hold(p->m);
        if (state == NICE_COMPONENT_STATE_READY)
            p->ready.push_back(component);
        p->cv.notify_all();
    }
    static void OnReceive(NiceAgent*, guint, guint component, guint length, gchar* bytes, gpointer data)
    {
        NicePeer* p = static_cast<NicePeer*>(data);
        std::lock_guard<std::mutex> hold(p->m);
        p->received.emplace_back(component, std::string(bytes, length));
        p->cv.notify_all();
    }
    template <typename F>
    bool Wait(F done)
    {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::seconds(60), done);
    }

    /* Its credentials and candidates, as our side receives them. */
    bool Describe(ZelTransport* udp, ZelConnection* description, AddressList* rtp, AddressList* rtcp)
    {
        gchar *ufrag = nullptr, *password = nullptr;
        if (!nice_agent_get_local_credentials(agent, stream, &ufrag, &password))
            return false;
        ZelStringAssignCStr(&description->iceUfrag, ufrag);
        ZelStringAssignCStr(&description->icePassword, password);
        description->ufragPresent = description->passwordPresent = 1;
        g_free(ufrag);
        g_free(password);
        for (guint c = 1; c <= components; ++c)
        {
            GSList* list = nice_agent_get_local_candidates(agent, stream, c);
            for (GSList* i = list; i != nullptr; i = i->next)
            {
                NiceCandidate* candidate = static_cast<NiceCandidate*>(i->data);
                gchar text[NICE_ADDRESS_STRING_LEN];
                nice_address_to_string(&candidate->addr, text);
                relays[c - 1].nicePort = (uint16_t)nice_address_get_port(&candidate->addr);
                std::string endpoint = std::string(text) + ":" + std::to_string(relays[c - 1].usFacingPort);
                AddressList* into = c == 1 ? rtp : rtcp;
                into->Add(udp, endpoint.c_str());
                ZelTransportAddress* added = into->v.end - 1;
                ZelTransportAddressSetFoundation(added, candidate->foundation, Alloc());
                added->priority = candidate->priority;
                added->flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
            }
            g_slist_free_full(list, (GDestroyNotify)nice_candidate_free);
        }
        /* One host candidate per component: one relay each. */
        return ZelVectorSize(&rtp->v) == 1 && ZelVectorSize(&rtcp->v) == (components == 2 ? 1u : 0u);
    }

    /* Our side's credentials and valid candidates. */
    bool Learn(ZelIceMediaStream* ours, const ZelSharedPtr* instance)
    {
        ZelString ufrag, password;
        ZelStringConstructDefault(&ufrag, Alloc());
        ZelStringConstructDefault(&password, Alloc());
        uint8_t lite = 0;
        bool ok = ZelIceMediaStreamGetLocalIceState(ours, instance, &ufrag, &password, &lite) &&
                  nice_agent_set_remote_credentials(agent, stream, ZelStringCStr(&ufrag), ZelStringCStr(&password));
        for (guint c = 1; ok && c <= components; ++c)
        {
            ZelVector<ZelTransportAddress> mine;
            ZelVectorConstructDefault(&mine, Alloc());
            ok = ZelIceMediaStreamGetLocalCandidates(ours, c, instance, &mine, ZEL_TRUE);
            GSList* list = nullptr;
            for (const ZelTransportAddress* a = mine.begin; ok && a != mine.end; ++a)
            {
                NiceCandidate* candidate = nice_candidate_new(NICE_CANDIDATE_TYPE_HOST);
                candidate->stream_id = stream;
                candidate->component_id = c;
                candidate->transport = NICE_CANDIDATE_TRANSPORT_UDP;
                nice_address_set_from_string(&candidate->addr, "127.0.0.1");
                relays[c - 1].ourPort = a->socketAddress.port;
                nice_address_set_port(&candidate->addr, relays[c - 1].niceFacingPort);
                candidate->base_addr = candidate->addr;
                candidate->priority = a->priority;
                g_strlcpy(candidate->foundation, ZelStringCStr(&a->foundation), NICE_CANDIDATE_MAX_FOUNDATION);
                list = g_slist_append(list, candidate);
            }
            ok = ok && g_slist_length(list) == 1 && nice_agent_set_remote_candidates(agent, stream, c, list) > 0;
            g_slist_free_full(list, (GDestroyNotify)nice_candidate_free);
            ZelVectorDestruct(&mine);
        }
        ZelStringDestruct(&password);
        ZelStringDestruct(&ufrag);
        return ok;
    }

    bool HasPacket(guint component, bool rtcp, uint32_t ssrc)
    {
        for (const auto& p : received)
        {
            if (p.first != component || p.second.size() < 8)
                continue;
            const uint8_t* b = (const uint8_t*)p.second.data();
            bool isRtcp = b[1] >= 200 && b[1] <= 204;
            uint32_t sender = p.second.size() >= 12 && !isRtcp
                                  ? (uint32_t)b[8] << 24 | (uint32_t)b[9] << 16 | (uint32_t)b[10] << 8 | b[11]
                                  : (uint32_t)b[4] << 24 | (uint32_t)b[5] << 16 | (uint32_t)b[6] << 8 | b[7];
            if (isRtcp == rtcp && sender == ssrc)
                return true;
        }
        return false;
    }
};

/* Our side: an RTP session over an ICE session of its own on loopback. */
struct OurSide
{
    RtpDescription local;
    RtpObserver observer;
    ZelSharedPtr ice, instance;
    ZelRtpSession session;
    bool constructed = false;

    explicit OurSide(bool mux) : local(mux)
    {
        ZelSharedPtrConstructDefault(&ice);
        ZelSharedPtrConstructDefault(&instance);
    }
    ~OurSide()
    {
        if (constructed)
            ZelRtpSessionDestruct(&session);
        ZelSharedPtrDestruct(&instance);
        ZelSharedPtrDestruct(&ice);
    }
    bool Construct(IceLoop& loop)
    {
        ZelSharedPtrDestruct(&ice);
        if (ZelIceMultimediaSessionCreate(&ice, loop.Timers(), Alloc()) == NULL)
        {
            ZelSharedPtrConstructDefault(&ice);
            return false;
        }
        ZelTransportAddress loopback;
        ZelTransportAddressConstructFromString(&loopback, loop.Udp(), "127.0.0.1", 9);
        AddressList interfaces;
        interfaces.Add(&loopback);
        ZelTransportAddressDestruct(&loopback);
        constructed = observer.Construct(&session, local, interfaces, nullptr, loop.Timers(), 100 * kMillisecond,
                                         nullptr, nullptr, ZEL_TRUE, &ice) != nullptr;
        return constructed;
    }
};

class RtpSessionNiceTest : public ::testing::TestWithParam<bool>
{
  protected:
    IceLoop loop;

    void SetUp() override
    {
        ASSERT_TRUE(loop.Start("RtpNice"));
        ASSERT_TRUE(ZelRtpInitialize());
    }
    void TearDown() override
    {
        ZelRtpUninitialize();
        loop.Stop();
    }
};

TEST_P(RtpSessionNiceTest, LibniceAgentExchangesRtpAndRtcpWithOurSession)
{
#ifdef ZEL_TEST_THREAD_SANITIZER
    GTEST_SKIP() << "libnice guards its agent with glib's locks, which the thread sanitizer cannot see";
#endif
    const bool mux = GetParam();
    NicePeer nice(mux ? 1 : 2);
    ASSERT_TRUE(nice_agent_gather_candidates(nice.agent, nice.stream));
    ASSERT_TRUE(nice.Wait([&] { return nice.gathered; }));

    OurSide us(mux);
    ASSERT_TRUE(us.Construct(loop));
    ZelRtpSession& session = us.session;
    RtpObserver& observer = us.observer;
    ZelSharedPtr& instance = us.instance;

    ZelBool complete = ZEL_FALSE;
    ASSERT_TRUE(ZelRtpSessionStart(&session, nullptr, nullptr, &instance, &complete));
    RtpDescription remote(mux);
    AddressList rtp, rtcp;
    ASSERT_TRUE(nice.Describe(loop.Udp(), &remote.c, &rtp, &rtcp));
    ASSERT_TRUE(nice.Learn(session.ice, &instance));
    ZelBool started = ZEL_FALSE, connected = ZEL_FALSE;
    ASSERT_TRUE(ZelRtpSessionSetDestinations(&session, &rtp.v, &rtcp.v, &remote.c, (void*)1, &instance, &started,
                                             &connected));
    ASSERT_TRUE(observer.Wait([&] { return !observer.destinations.empty(); }));
    {
        std::lock_guard<std::mutex> hold(observer.m);
        ASSERT_TRUE(observer.destinations.front());
    }
    ASSERT_TRUE(nice.Wait([&] { return nice.ready.size() == nice.components; }));

    RtpHeader ours(kOurSsrc, 1);
    const std::string payload = "to libnice";
    ASSERT_TRUE(ZelRtpSessionSendRtp(&session, &ours.h, (const uint8_t*)payload.data(), (uint32_t)payload.size(),
                                     ZEL_TIME_INFINITE));
    EXPECT_TRUE(nice.Wait([&] { return nice.HasPacket(1, false, kOurSsrc); }));
    /* Our sender report, on the RTCP component or, with mux, beside RTP. */
    EXPECT_TRUE(nice.Wait([&] { return nice.HasPacket(mux ? 1 : 2, true, kOurSsrc); }));

    uint8_t back[12 + 9] = {0x80, 96, 0x00, 0x05, 0, 0, 0x03, 0x20, 0xC3, 0xC3, 0xC3, 0xC3};
    memcpy(back + 12, "from nice", 9);
    EXPECT_EQ(nice_agent_send(nice.agent, nice.stream, 1, sizeof back, (const gchar*)back), (gint)sizeof back);
    EXPECT_TRUE(observer.Wait(
        [&]
        {
            for (const auto& r : observer.rtp)
                if (r.ssrc == kNiceSsrc && r.seq == 5 && r.payload == "from nice")
                    return true;
            return false;
        }));
}

INSTANTIATE_TEST_SUITE_P(Mux, RtpSessionNiceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Mux" : "NoMux"; });

} // namespace QUILO_UNITY_ID
} // namespace
