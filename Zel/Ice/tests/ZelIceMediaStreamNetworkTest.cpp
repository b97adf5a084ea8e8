#include "Zel/Ice/ZelIceMediaStreamNetwork.h"
#include "Zel/Ice/ZelIceMediaStreamNetwork_.h"

#include "Zel/Ice/ZelIceBindingMessage.h"
#include "Zel/Ice/ZelIcePriority.h"
#include "Zel/Ice/tests/IceTestAgent.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"

#include "tests/support/E2eSupport.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelUdpTransport.h"
#include "transport/tests/FakeTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Answers Binding requests on loopback with the source's port and either the source's own IP
   (as a server beside us sees it) or 127.0.0.2 (as if a NAT mapped it); a silent one only counts them.
   The requests after the first (a candidate's keepalives) may be answered otherwise. */
class FakeStunServer
{
  public:
    enum Later
    {
        LATER_SAME,       /* as the first */
        LATER_MOVED,      /* mapped to 127.0.0.3, as if the NAT had a new binding */
        LATER_UNREADABLE, /* a success whose one attribute runs past its end */
        LATER_SILENT
    };

    explicit FakeStunServer(bool mapToOtherIp, bool answers = true, Later later = LATER_SAME)
        : mapToOtherIp_(mapToOtherIp), answers_(answers), later_(later)
    {
        fd_ = BindLoopbackUdp(&port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeStunServer()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t Port() const { return port_; }
    int Requests() const { return requests_; }
    /* Answers wait while held, so that a client's start returns before its answer can arrive. */
    void Hold() { held_ = true; }
    void Release() { held_ = false; }

  private:
    void Run()
    {
        while (!stop_)
        {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1)
                continue;
            uint8_t in[1500];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(fd_, in, sizeof in, 0, (sockaddr*)&from, &length);
            if (n < 20 || in[0] != 0x00 || in[1] != 0x01)
                continue;
            /* A retransmission is answered as its first sending was, as a real server does: on a busy
               machine the client may send a request again before it reads the answer. */
            const std::string transaction(reinterpret_cast<const char*>(in + 8), 12);
            if (transactions_.insert(transaction).second)
                ++requests_;
            if (firstTransaction_.empty())
                firstTransaction_ = transaction;
            const bool first = transaction == firstTransaction_;
            if (!answers_ || (!first && later_ == LATER_SILENT))
                continue;
            while (held_ && !stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!first && later_ == LATER_UNREADABLE)
            {
                uint8_t out[28] = {0x01, 0x01, 0x00, 0x08};
                memcpy(out + 4, in + 4, 16);
                const uint8_t attribute[8] = {0x00, 0x20, 0x00, 0x40, 1, 2, 3, 4};
                memcpy(out + 20, attribute, sizeof attribute);
                sendto(fd_, out, sizeof out, 0, (sockaddr*)&from, length);
                continue;
            }
            uint32_t ip = !first && later_ == LATER_MOVED ? 0x7F000003u
                          : mapToOtherIp_                 ? 0x7F000002u
                                                          : ntohl(from.sin_addr.s_addr);
            uint16_t port = ntohs(from.sin_port);
            uint8_t out[32] = {0x01, 0x01, 0x00, 0x0C};
            memcpy(out + 4, in + 4, 16);
            uint8_t attribute[12] = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01};
            uint16_t xport = port ^ 0x2112;
            uint32_t xip = ip ^ 0x2112A442u;
            attribute[6] = (uint8_t)(xport >> 8);
            attribute[7] = (uint8_t)xport;
            for (int i = 0; i < 4; ++i)
                attribute[8 + i] = (uint8_t)(xip >> (24 - 8 * i));
            memcpy(out + 20, attribute, sizeof attribute);
            sendto(fd_, out, sizeof out, 0, (sockaddr*)&from, length);
        }
    }

    bool mapToOtherIp_, answers_;
    Later later_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false}, held_{false};
    std::atomic<int> requests_{0}; /* transactions, not datagrams */
    std::set<std::string> transactions_;
    std::string firstTransaction_;
    std::thread thread_;
};

class ZelIceMediaStreamNetworkTest : public ::testing::Test
{
  protected:
    IceLoop ice;
    ZelTimerManager manual; /* never driven: its timers fire when a test calls them */

    void SetUp() override
    {
        ASSERT_TRUE(ice.Start("IceTest"));
        ASSERT_NE(ZelTimerManagerConstruct(&manual, 64, 1, Alloc()), nullptr);
    }
    void TearDown() override
    {
        ZelTimerManagerDestruct(&manual);
        ice.Stop();
    }
    ZelTimerManager* Timers() { return ice.Timers(); }
    ZelTransport* Udp() { return ice.Udp(); }

    void ExpectMediaBothWays(Agent& a, Agent& b, uint32_t components)
    {
        for (uint32_t c = 1; c <= components; ++c)
        {
            std::string there = "to b on " + std::to_string(c), back = "to a on " + std::to_string(c);
            EXPECT_TRUE(ZelIceMediaStreamSend(&a.stream, c, there.data(), (uint32_t)there.size()));
            EXPECT_TRUE(ZelIceMediaStreamSend(&b.stream, c, back.data(), (uint32_t)back.size()));
            EXPECT_TRUE(b.WaitPacket(c, there)) << c;
            EXPECT_TRUE(a.WaitPacket(c, back)) << c;
        }
    }
};

struct RoleCase
{
    uint32_t components;
    bool aOffers, bOffers;
};

TEST_F(ZelIceMediaStreamNetworkTest, TwoAgentsOnLoopbackSelectAPairPerComponentAndCarryMediaBothWays)
{
    /* Offerer controls; both offering is a role conflict the tie-breakers settle. */
    for (RoleCase rc : {RoleCase{2, true, false}, RoleCase{1, false, true}, RoleCase{2, true, true}})
    {
        SCOPED_TRACE(testing::Message()
                     << rc.components << " components, offers " << rc.aOffers << rc.bOffers);
        Agent a, b;
        ASSERT_TRUE(a.Construct(Timers(), Udp(), rc.components));
        ASSERT_TRUE(b.Construct(Timers(), Udp(), rc.components));
        ASSERT_TRUE(ConnectAgents(a, b, rc.components, rc.aOffers, rc.bOffers));
        ASSERT_TRUE(a.WaitChecking());
        ASSERT_TRUE(b.WaitChecking());
        EXPECT_TRUE(a.CheckingSuccess());
        EXPECT_TRUE(b.CheckingSuccess());
        EXPECT_NE(ZelIceMediaStreamIsControlling(&a.stream, &a.handle),
                  ZelIceMediaStreamIsControlling(&b.stream, &b.handle));
        for (uint32_t c = 0; c < rc.components; ++c)
        {
            ZelIceCandidatePair* sa = a.Instance()->components.begin[c].checks.selected;
            ZelIceCandidatePair* sb = b.Instance()->components.begin[c].checks.selected;
            ASSERT_NE(sa, nullptr);
            ASSERT_NE(sb, nullptr);
            /* Each side selected the path the other selected, seen from its end. */
            EXPECT_TRUE(ZelSocketAddressEqual(&sa->valid->local->socketAddress, &sb->remote->socketAddress));
            EXPECT_TRUE(ZelSocketAddressEqual(&sb->valid->local->socketAddress, &sa->remote->socketAddress));
        }
        ExpectMediaBothWays(a, b, rc.components);
    }
}

/* A TCP address without a type stands for an active and a passive candidate together: when the
   passive one cannot listen (its one port is held), the active one alone does not make the address. */
TEST_F(ZelIceMediaStreamNetworkTest, OverTcpAnAddressWhosePassiveCandidateCannotListenGathersNothing)
{
    int held = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(held, (sockaddr*)&at, sizeof at), 0);
    ASSERT_EQ(listen(held, 1), 0);
    ASSERT_EQ(getsockname(held, (sockaddr*)&at, &length), 0);
    /* Two components bind their sockets together, over TCP as well, and fail together. */
    const struct
    {
        uint32_t components;
        const char* failure;
    } cases[] = {{1, ") ICE component 1: status code "}, {2, ") ICE components 1 and 2: status codes "}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.components);
        ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        ZelTransportAddress interface;
        ZelTransportAddressConstructFromString(&interface, ice.Tcp(), "127.0.0.1", 9);
        interface.minPort = interface.maxPort = ntohs(at.sin_port);
        Agent a;
        ASSERT_TRUE(a.ConstructOn(Timers(), &interface, c.components));
        ZelTransportAddressDestruct(&interface);
        EXPECT_FALSE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
        std::vector<std::string> lines = log.Messages();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line)
                                {
                                    return line.find("ICE media stream ") == 0 &&
                                           line.find(": could not bind socket") != std::string::npos &&
                                           line.find(c.failure) != std::string::npos;
                                }))
            << ::testing::PrintToString(lines);
    }
    close(held);
}

TEST_F(ZelIceMediaStreamNetworkTest, OverTcpActiveMeetsPassiveAndSimultaneousOpenMeetsItselfWithFramedMedia)
{
    /* An interface without a TCP type gives an active and a passive candidate; one of type
       simultaneous open gives one of its own kind, which pairs only with its kind. */
    for (int32_t mode : {0, (int32_t)ZEL_TRANSPORT_CONNECTION_MODE_SO})
    {
        SCOPED_TRACE(mode);
        ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        ZelTransportAddress interface;
        ZelTransportAddressConstructFromString(&interface, ice.Tcp(), "127.0.0.1", 9);
        if (mode != 0)
        {
            interface.connectionMode = mode;
            interface.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
        }
        Agent a, b;
        ASSERT_TRUE(a.ConstructOn(Timers(), &interface, 1));
        ASSERT_TRUE(b.ConstructOn(Timers(), &interface, 1));
        ZelTransportAddressDestruct(&interface);
        ASSERT_TRUE(ConnectAgents(a, b, 1, true, false));
        ZelVector<ZelTransportAddress> locals;
        ZelVectorConstructDefault(&locals, Alloc());
        ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&a.stream, 1, &a.handle, &locals, ZEL_TRUE));
        /* Then may come the peer-reflexive ones learnt from answers. */
        ASSERT_GE(ZelVectorSize(&locals), mode == 0 ? 2u : 1u);
        if (mode == 0)
        {
            EXPECT_EQ(locals.begin[0].connectionMode, ZEL_TRANSPORT_CONNECTION_MODE_ACT);
            EXPECT_EQ(locals.begin[0].socketAddress.port, 9);
            EXPECT_EQ(locals.begin[1].connectionMode, ZEL_TRANSPORT_CONNECTION_MODE_PASS);
            EXPECT_GT(locals.begin[1].priority, locals.begin[0].priority & 0xFF000000u);
        }
        else
        {
            EXPECT_EQ(locals.begin[0].connectionMode, ZEL_TRANSPORT_CONNECTION_MODE_SO);
            EXPECT_NE(locals.begin[0].socketAddress.port, 9);
        }
        ZelVectorDestruct(&locals);
        ASSERT_TRUE(a.WaitChecking());
        ASSERT_TRUE(b.WaitChecking());
        EXPECT_TRUE(a.CheckingSuccess());
        EXPECT_TRUE(b.CheckingSuccess());
        ExpectMediaBothWays(a, b, 1);
        /* A connection a pair opened reads with that pair's own framer, and its callbacks see the
           pair's connection context. */
        size_t own = 0;
        for (Agent* agent : {&a, &b})
            own += agent->Locked(
                [](ZelIceInstanceState* i)
                {
                    size_t n = 0;
                    ZelList<ZelIceCandidatePair>* pairs = &i->components.begin[0].checks.checkList;
                    for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs);
                         p = p->next)
                        if (p->element.connection != NULL && p->element.endpoint != NULL)
                        {
                            EXPECT_EQ(p->element.connection->framer, &p->element.framer.header);
                            EXPECT_EQ(p->element.connection->user, &p->element.context);
                            EXPECT_EQ(p->element.context.owner, &p->element);
                            ++n;
                        }
                    return n;
                });
        EXPECT_GE(own, 1u);
        /* The listening side's pair takes the connection the peer opened, and says from where. */
        std::vector<std::string> lines = log.Messages();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const std::string& m) {
                                    return m.rfind("New connection from 127.0.0.1:", 0) == 0 &&
                                           m.find(" for check ") != std::string::npos;
                                }))
            << ::testing::PrintToString(lines);
        /* A peer's connection comes from a port of its system's choice, so what each side learns from
           it is a peer-reflexive remote of the peer's kind, with the priority the peer's checks gave
           it: an active peer's direction preference (bits 17-19) is 5, a simultaneous-open one's 7. */
        const int32_t learntMode =
            mode == 0 ? ZEL_TRANSPORT_CONNECTION_MODE_ACT : ZEL_TRANSPORT_CONNECTION_MODE_SO;
        uint32_t learntByEither = 0;
        for (Agent* agent : {&a, &b})
        {
            uint32_t learnt = agent->Locked(
                [&](ZelIceInstanceState* i)
                {
                    uint32_t n = 0;
                    ZelList<ZelIceRemoteCandidate>* list = &i->components.begin[0].remoteCandidates;
                    for (ZelListNode<ZelIceRemoteCandidate>* r = ZelListBegin(list); r != ZelListEnd(list);
                         r = r->next)
                        if (r->element.learnedFromRequest)
                        {
                            EXPECT_EQ(r->element.address.connectionMode, learntMode);
                            EXPECT_EQ(r->element.address.priority >> 17 & 7, mode == 0 ? 5u : 7u);
                            ++n;
                        }
                    return n;
                });
            if (mode == 0 && agent == &b)
                EXPECT_GE(learnt, 1u);
            learntByEither += learnt;
        }
        EXPECT_GE(learntByEither, 1u);
        /* On our side that same address is a local peer-reflexive candidate of the connecting base,
           and keeps its TCP type. */
        uint32_t reflexive = a.Locked(
            [&](ZelIceInstanceState* i)
            {
                uint32_t n = 0;
                ZelList<ZelIceLocalCandidate>* list = &i->components.begin[0].localCandidates;
                for (ZelListNode<ZelIceLocalCandidate>* l = ZelListBegin(list); l != ZelListEnd(list);
                     l = l->next)
                    if (l->element.address.addressType == ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX)
                    {
                        EXPECT_TRUE(l->element.address.flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE);
                        EXPECT_EQ(l->element.address.connectionMode, learntMode);
                        ++n;
                    }
                return n;
            });
        EXPECT_GE(reflexive, 1u);
    }
}

/* A local restart starts gathering anew; a remote one comes with the peer's next ufrag. */
void Restart(Agent* a, bool local, ZelString* ufrag, const ZelString* password)
{
    ZelSharedPtrClear(&a->handle);
    if (local)
        ASSERT_TRUE(
            ZelIceMediaStreamStartAddressGathering(&a->stream, &a->handle, Agent::Gathering, NULL, NULL));
    else
    {
        ZelStringAppendChar(ufrag, '2');
        ASSERT_TRUE(
            ZelIceMediaStreamSetRemoteIceState(&a->stream, ufrag, password, ZEL_FALSE, ZEL_TRUE, &a->handle));
    }
}

TEST_F(ZelIceMediaStreamNetworkTest, RestartsKeepMediaOnTheActiveInstanceUntilTheNewChecksEnd)
{
    /* A local restart on one side is a remote restart on the other. */
    Agent a, b;
    ASSERT_TRUE(a.Construct(Timers(), Udp(), 1));
    ASSERT_TRUE(b.Construct(Timers(), Udp(), 1));
    ASSERT_TRUE(ConnectAgents(a, b, 1, true, false));
    ASSERT_TRUE(a.WaitChecking());
    ASSERT_TRUE(b.WaitChecking());
    ExpectMediaBothWays(a, b, 1);
    ZelTransportAddress selectedLocal, selectedRemote;
    ASSERT_TRUE(ZelIceMediaStreamGetSelectedLocalAddress(&a.stream, 1, &a.handle, &selectedLocal));
    ASSERT_TRUE(ZelIceMediaStreamGetSelectedRemoteAddress(&b.stream, 1, &b.handle, &selectedRemote));
    EXPECT_TRUE(ZelSocketAddressEqual(&selectedLocal.socketAddress, &selectedRemote.socketAddress));
    ZelTransportAddressDestruct(&selectedRemote);
    ZelTransportAddressDestruct(&selectedLocal);
    ZelString oldUfrag, ufrag, password;
    for (ZelString* s : {&oldUfrag, &ufrag, &password})
        ZelStringConstructDefault(s, Alloc());
    uint8_t lite = 0;
    ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&a.stream, &a.handle, &oldUfrag, &password, &lite));

    ZelSharedPtrClear(&a.handle);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&a.handle), 2);
    ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&a.stream, &a.handle, &ufrag, &password, &lite));
    EXPECT_FALSE(ZelStringEqual(&ufrag, &oldUfrag));
    ZelSharedPtrClear(&b.handle);
    ASSERT_TRUE(DescribeAgent(a, b, 1, false));
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&b.handle), 2);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&b.stream, &b.handle, NULL, NULL, NULL));
    ASSERT_TRUE(DescribeAgent(b, a, 1, true));
    /* Until the new checks end, media goes over the old pair. */
    EXPECT_EQ(a.ActiveInstanceNumber(), 1);
    EXPECT_EQ(b.ActiveInstanceNumber(), 1);
    const char during[] = "during the restart";
    EXPECT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, during, sizeof during - 1));
    EXPECT_TRUE(b.WaitPacket(1, during));

    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, &b.handle, Agent::Checking, NULL));
    ASSERT_TRUE(a.WaitChecking(2));
    ASSERT_TRUE(b.WaitChecking(2));
    EXPECT_TRUE(a.CheckingSuccess());
    EXPECT_TRUE(b.CheckingSuccess());
    EXPECT_EQ(a.ActiveInstanceNumber(), 2);
    EXPECT_EQ(b.ActiveInstanceNumber(), 2);
    const char after[] = "after the restart";
    EXPECT_TRUE(ZelIceMediaStreamSend(&b.stream, 1, after, sizeof after - 1));
    EXPECT_TRUE(a.WaitPacket(1, after));
    for (ZelString* s : {&oldUfrag, &ufrag, &password})
        ZelStringDestruct(s);
}

TEST_F(ZelIceMediaStreamNetworkTest, AnInstanceARestartReplacesLingersAndThenClosesItsSockets)
{
    /* Local (gathering again through an empty handle) and remote (a new remote ufrag) restarts. */
    for (bool local : {true, false})
    {
        SCOPED_TRACE(local ? "local restart" : "remote restart");
        Agent a;
        ASSERT_TRUE(a.Construct(&manual, Udp(), 1));
        ASSERT_TRUE(
            ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, NULL));
        /* The linger ends at once, when the test runs the manager. */
        static_cast<ZelIceMultimediaSession*>(a.session.object)->lingerTime = 1;
        ZelString ufrag, password;
        ZelStringConstructCStrLen(&ufrag, "peer", 4, Alloc());
        ZelStringConstructCStrLen(&password, "peerpasswordpeerpassword", 24, Alloc());
        if (!local)
            ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a.stream, &ufrag, &password, ZEL_FALSE, ZEL_TRUE,
                                                           &a.handle));
        ZelSharedPtr old;
        ZelSharedPtrConstructCopy(&old, &a.handle);
        ZelIceInstanceState* first = static_cast<ZelIceInstanceState*>(old.object);
        ASSERT_NE(first->net, nullptr);
        EXPECT_FALSE(ZelTimerIsActive(&first->closeInstance));

        ASSERT_NO_FATAL_FAILURE(Restart(&a, local, &ufrag, &password));
        EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&a.handle), 2);
        EXPECT_TRUE(ZelTimerIsActive(&first->closeInstance));
        EXPECT_EQ(ZelVectorSize(&first->net->hosts), 1u);
        EXPECT_NE(first->previousNode, nullptr);
        EXPECT_FALSE(ZelListEmpty(&a.stream.previous));

        /* The linger over, the replaced instance keeps no socket and has left the previous list, so
           that its record goes with the last holder. */
        ZelTimerManagerExecute(&manual, 0);
        EXPECT_EQ(ZelVectorSize(&first->net->hosts), 0u);
        EXPECT_EQ(first->previousNode, nullptr);
        EXPECT_TRUE(ZelListEmpty(&a.stream.previous));
        ZelWeakPtr weak;
        ZelWeakPtrConstructFromSharedPtr(&weak, &old);
        ZelSharedPtrDestruct(&old);
        ZelSharedPtr again;
        ZelSharedPtrConstructFromWeakPtr(&again, &weak);
        EXPECT_EQ(again.object, nullptr);
        ZelSharedPtrDestruct(&again);
        ZelWeakPtrDestruct(&weak);
        ZelStringDestruct(&password);
        ZelStringDestruct(&ufrag);
    }
}

TEST_F(ZelIceMediaStreamNetworkTest, InstanceRecordsKeepTheirComponentsTimersPreviousNodeAndCandidateParts)
{
    Agent a;
    ASSERT_TRUE(a.Construct(&manual, Udp(), 2));
    ZelIceInstanceState* first = static_cast<ZelIceInstanceState*>(a.stream.current.object);
    /* Before any gathering the components and the four timers are there, the timers on the instance's
       own weak pointer. */
    ASSERT_EQ(ZelIceInstanceStateComponentCount(first), ZelIceMediaStreamGetNumComponents(&a.stream));
    ASSERT_EQ(ZelIceInstanceStateComponentCount(first), 2u);
    const ZelIceComponent* components = first->components.begin;
    EXPECT_EQ(first->net, nullptr);
    EXPECT_EQ(first->previousNode, nullptr);
    for (ZelTimer* timer :
         {&first->checkWait, &first->nomination, &first->closeUnselected, &first->closeInstance})
    {
        EXPECT_EQ(timer->data, &first->self);
        EXPECT_FALSE(ZelTimerIsActive(timer));
    }

    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, NULL));
    ASSERT_EQ(a.handle.object, first);
    /* Each host candidate holds its host record, which names it back; the network lists the same. */
    std::pair<size_t, size_t> hosts = a.Locked(
        [](ZelIceInstanceState* i)
        {
            size_t count = 0;
            for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(i); ++c)
            {
                ZelList<ZelIceLocalCandidate>* list = &i->components.begin[c].localCandidates;
                for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list);
                     n = n->next)
                {
                    ZelIceLocalCandidate* candidate = &n->element;
                    EXPECT_EQ(candidate->temporary, 0);
                    EXPECT_EQ(candidate->part.reflexive, nullptr) << "no STUN server: hosts only";
                    if (candidate->address.addressType != ZEL_TRANSPORT_ADDRESS_TYPE_HOST)
                    {
                        EXPECT_EQ(candidate->part.host, nullptr);
                        continue;
                    }
                    EXPECT_NE(candidate->part.host, nullptr);
                    if (candidate->part.host == NULL)
                        continue;
                    EXPECT_EQ(candidate->part.host->candidate, candidate);
                    ++count;
                    ZelIceLocalCandidate copy;
                    EXPECT_NE(ZelIceLocalCandidateConstructCopy(&copy, candidate), nullptr);
                    EXPECT_EQ(copy.part.host, nullptr) << "a copy takes no part over";
                    ZelIceLocalCandidateDestruct(&copy);
                }
            }
            return std::make_pair(count, ZelVectorSize(&i->net->hosts));
        });
    EXPECT_GE(hosts.first, 2u);
    EXPECT_EQ(hosts.first, hosts.second);

    /* A remote restart: the new instance has its own components, the replaced one keeps its own where
       they were and waits in the previous list, which it knows its node in. */
    ZelString ufrag, password;
    ZelStringConstructCStrLen(&ufrag, "peer", 4, Alloc());
    ZelStringConstructCStrLen(&password, "peerpasswordpeerpassword", 24, Alloc());
    ASSERT_TRUE(
        ZelIceMediaStreamSetRemoteIceState(&a.stream, &ufrag, &password, ZEL_FALSE, ZEL_TRUE, &a.handle));
    ZelSharedPtr old;
    ZelSharedPtrConstructCopy(&old, &a.handle);
    ZelSharedPtrClear(&a.handle);
    ZelStringAppendChar(&ufrag, '2');
    ASSERT_TRUE(
        ZelIceMediaStreamSetRemoteIceState(&a.stream, &ufrag, &password, ZEL_FALSE, ZEL_TRUE, &a.handle));
    ZelIceInstanceState* second = static_cast<ZelIceInstanceState*>(a.handle.object);
    ASSERT_NE(second, first);
    EXPECT_EQ(ZelIceInstanceStateComponentCount(second), 2u);
    EXPECT_EQ(first->components.begin, components);
    ASSERT_NE(first->previousNode, nullptr);
    EXPECT_EQ(first->previousNode->element.object, first);
    EXPECT_EQ(a.stream.previous.first, first->previousNode);
    EXPECT_EQ(second->previousNode, nullptr);

    /* Closing it unlinks it by its node; its candidates and their hosts go together. */
    ASSERT_TRUE(ZelIceMediaStreamCloseInstance(&a.stream, &old));
    EXPECT_EQ(first->previousNode, nullptr);
    EXPECT_TRUE(ZelListEmpty(&a.stream.previous));
    EXPECT_EQ(ZelVectorSize(&first->net->hosts), 0u);
    EXPECT_TRUE(ZelListEmpty(&first->components.begin[0].localCandidates));
    EXPECT_TRUE(ZelListEmpty(&first->components.begin[0].retiredLocalCandidates));
    /* Its linger, started by the restart, finds nothing left to close. */
    ZelTimerManagerExecute(&manual, 0);

    /* The new instance never gathered: it closes all the same, with no timer of its left running. */
    ASSERT_TRUE(ZelIceMediaStreamCloseInstance(&a.stream, &a.handle));
    EXPECT_EQ(second->net, nullptr);
    for (ZelTimer* timer :
         {&second->checkWait, &second->nomination, &second->closeUnselected, &second->closeInstance})
    {
        EXPECT_EQ(timer->data, &second->self);
        EXPECT_FALSE(ZelTimerIsActive(timer));
    }
    ZelSharedPtrDestruct(&old);
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
}

TEST_F(ZelIceMediaStreamNetworkTest, StreamsThatRestartTogetherShareTheNewCredentials)
{
    Agent a;
    ASSERT_TRUE(a.Construct(Timers(), Udp(), 1));
    ZelIceMediaStream second;
    ZelVector<ZelTransportAddress> interfaces;
    ZelVectorConstructDefault(&interfaces, Alloc());
    ZelTransportAddress loopback;
    ZelTransportAddressConstructFromString(&loopback, Udp(), "127.0.0.1", 9);
    ZelVector_ZelTransportAddressPushBack(&interfaces, &loopback);
    ASSERT_NE(
        ZelIceMediaStreamConstruct(&second, 1, &a.session, &interfaces, NULL, NULL, NULL, NULL, Alloc()),
        nullptr);
    ZelSharedPtr first, other;
    ZelSharedPtrConstructDefault(&first);
    ZelSharedPtrConstructDefault(&other);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &first, NULL, NULL, NULL));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&second, &other, NULL, NULL, NULL));
    ZelString before, one, two, password;
    for (ZelString* s : {&before, &one, &two, &password})
        ZelStringConstructDefault(s, Alloc());
    uint8_t lite = 0;
    ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&a.stream, &first, &before, &password, &lite));
    /* Both gathered already: an empty handle restarts each. */
    ZelSharedPtrClear(&first);
    ZelSharedPtrClear(&other);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &first, NULL, NULL, NULL));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&second, &other, NULL, NULL, NULL));
    ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&a.stream, &first, &one, &password, &lite));
    ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&second, &other, &two, &password, &lite));
    EXPECT_FALSE(ZelStringEqual(&one, &before));
    EXPECT_TRUE(ZelStringEqual(&one, &two));

    /* A stream made before the restart that gathers only after it offers the renewed set too. */
    ZelIceMediaStream late;
    ASSERT_NE(ZelIceMediaStreamConstruct(&late, 1, &a.session, &interfaces, NULL, NULL, NULL, NULL, Alloc()),
              nullptr);
    ZelSharedPtrClear(&first);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &first, NULL, NULL, NULL));
    ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&a.stream, &first, &one, &password, &lite));
    ZelSharedPtr third;
    ZelSharedPtrConstructDefault(&third);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&late, &third, NULL, NULL, NULL));
    ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&late, &third, &two, &password, &lite));
    EXPECT_TRUE(ZelStringEqual(&one, &two)) << ZelStringCStr(&one) << " / " << ZelStringCStr(&two);
    for (ZelString* s : {&before, &one, &two, &password})
        ZelStringDestruct(s);
    ZelSharedPtrDestruct(&third);
    ZelIceMediaStreamDestruct(&late);
    ZelSharedPtrDestruct(&other);
    ZelSharedPtrDestruct(&first);
    ZelIceMediaStreamDestruct(&second);
    ZelTransportAddressDestruct(&loopback);
    ZelVectorDestruct(&interfaces);
}

TEST_F(ZelIceMediaStreamNetworkTest, ServerReflexiveCandidatesEndValidOrDuplicateAndGatheringCompletes)
{
    for (bool mapped : {false, true})
    {
        SCOPED_TRACE(mapped ? "mapped to another address" : "mapped to the base");
        FakeStunServer server(mapped);
        Agent a;
        ASSERT_TRUE(a.Construct(Timers(), Udp(), 2, server.Port()));
        uint8_t complete = 1;
        ASSERT_TRUE(
            ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, &complete));
        EXPECT_EQ(complete, 0);
        ASSERT_TRUE(a.WaitGathered());
        EXPECT_TRUE(a.gatheringSuccess);
        EXPECT_EQ(a.gatheringCompleteCalls, 1);
        EXPECT_EQ(server.Requests(), 2);
        for (uint32_t c = 1; c <= 2; ++c)
        {
            ZelVector<ZelTransportAddress> all;
            ZelVectorConstructDefault(&all, Alloc());
            ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&a.stream, c, &a.handle, &all, ZEL_FALSE));
            ASSERT_EQ(ZelVectorSize(&all), 2u);
            const ZelTransportAddress& host = all.begin[0];
            const ZelTransportAddress& reflexive = all.begin[1];
            EXPECT_EQ(reflexive.addressType, ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX);
            EXPECT_STREQ(ZelIceAddressFoundation(&reflexive), "S0");
            EXPECT_EQ(reflexive.priority >> 24, 100u);
            EXPECT_EQ(reflexive.socketAddress.port, host.socketAddress.port);
            EXPECT_TRUE(ZelSocketAddressEqual(&reflexive.relatedAddress, &host.socketAddress));
            /* A valid server-reflexive candidate takes over the default from its host. */
            EXPECT_EQ((reflexive.flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG) != 0, mapped);
            EXPECT_EQ((host.flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG) != 0, !mapped);
            ZelVector<ZelTransportAddress> valid;
            ZelVectorConstructDefault(&valid, Alloc());
            ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&a.stream, c, &a.handle, &valid, ZEL_TRUE));
            EXPECT_EQ(ZelVectorSize(&valid), mapped ? 2u : 1u);
            ZelVectorDestruct(&valid);
            ZelVectorDestruct(&all);
        }
        /* The connection to the server carries the candidate's context, closed once a duplicate's
           binding has ended and kept by a valid candidate for its keepalives. */
        size_t seen = a.Locked(
            [&](ZelIceInstanceState* i)
            {
                size_t n = 0;
                for (ZelIceReflexive_** r = i->net->reflexives.begin; r != i->net->reflexives.end; ++r, ++n)
                {
                    EXPECT_EQ((*r)->connection->user, &(*r)->context);
                    EXPECT_EQ((*r)->context.kind,
                              mapped ? ZEL_ICECONNECTION_SERVERREFLEXIVE : ZEL_ICECONNECTION_CLOSED);
                    if (mapped)
                        EXPECT_TRUE((*r)->context.inUse);
                }
                return n;
            });
        EXPECT_EQ(seen, 2u);
    }
}

/* A UDP socket on loopback that never answers. */
struct BlackHole
{
    uint16_t port = 0;
    int fd = BindLoopbackUdp(&port);
    ~BlackHole() { close(fd); }
};

/* Both restarts cut a running gathering short, but only the remote one says that it closes the
   instance it replaces; the local one has its own line. */
TEST_F(ZelIceMediaStreamNetworkTest, OnlyARemoteRestartSaysItTerminatesTheGatheringItReplaces)
{
    BlackHole server; /* keeps the first gathering running */
    for (bool local : {true, false})
    {
        SCOPED_TRACE(local ? "local restart" : "remote restart");
        Agent a;
        ASSERT_TRUE(a.Construct(&manual, Udp(), 1, server.port));
        ASSERT_TRUE(
            ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, NULL));
        ASSERT_EQ(a.Locked([](ZelIceInstanceState* i) { return i->gathering; }), ZEL_ICEPHASE_RUNNING);
        ZelString ufrag, password;
        ZelStringConstructCStrLen(&ufrag, "peer", 4, Alloc());
        ZelStringConstructCStrLen(&password, "peerpasswordpeerpassword", 24, Alloc());
        if (!local)
            ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a.stream, &ufrag, &password, ZEL_FALSE, ZEL_TRUE,
                                                           &a.handle));
        char stream[32];
        snprintf(stream, sizeof stream, "%p", (void*)&a.stream);
        const std::string closing = std::string("Restarting ICE: Closing previous instance for ICE stream ") +
                                    stream + " instance 1.  Terminating address gathering";
        const std::string own =
            local ? std::string("Local initiated an ICE-restart on stream ") + stream + "; new instance: 2"
                  : std::string("Remote initiated an ICE-restart on stream: ") + stream +
                        "; remote ufrag: peer2, new instance: 2";
        ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_INFO});
        ASSERT_NO_FATAL_FAILURE(Restart(&a, local, &ufrag, &password));
        EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&a.handle), 2);
        {
            std::lock_guard<std::mutex> hold(a.lock);
            EXPECT_EQ(a.gatheringCompleteCalls, 1) << "the replaced gathering was told it ended";
            EXPECT_FALSE(a.gatheringSuccess);
        }
        std::vector<std::string> messages = log.Messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), closing), local ? 0 : 1);
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [&](const std::string& m) { return m.rfind(own, 0) == 0; }),
                  1);
        ZelStringDestruct(&password);
        ZelStringDestruct(&ufrag);
    }
}

TEST_F(ZelIceMediaStreamNetworkTest, TheSessionTimerServesOneStreamAStepInTurnWhileAnyHasPacedWork)
{
    /* Every server-reflexive request after a stream's first waits for a step; nothing answers them. */
    BlackHole server;
    struct Case
    {
        uint32_t firstAddresses, secondAddresses;
        std::vector<int> served; /* the stream each step starts a request on; -1 none */
    };
    for (const Case& c : {Case{1, 3, {1, 1, -1}}, Case{3, 3, {0, 1, 0, 1, -1}}})
    {
        SCOPED_TRACE(testing::Message() << c.firstAddresses << " and " << c.secondAddresses << " addresses");
        Agent a;
        ASSERT_TRUE(a.Construct(&manual, Udp(), 1, server.port, c.firstAddresses));
        ZelTransportAddress loopback;
        ZelTransportAddressConstructFromString(&loopback, Udp(), "127.0.0.1", 9);
        ZelVector<ZelTransportAddress> interfaces;
        ZelVectorConstructDefault(&interfaces, Alloc());
        for (uint32_t i = 0; i < c.secondAddresses; ++i)
            ZelVector_ZelTransportAddressPushBack(&interfaces, &loopback);
        ZelIceMediaStream second;
        ASSERT_NE(
            ZelIceMediaStreamConstruct(&second, 1, &a.session, &interfaces, NULL, NULL, NULL, NULL, Alloc()),
            nullptr);
        ZelSharedPtr other;
        ZelSharedPtrConstructDefault(&other);
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&second, &other, NULL, NULL, NULL));
        auto inProgress = [&]
        {
            return a.Locked(
                [&](ZelIceInstanceState* i)
                {
                    return std::make_pair(
                        i->components.begin[0].inProgress,
                        static_cast<ZelIceInstanceState*>(other.object)->components.begin[0].inProgress);
                });
        };
        for (int expected : c.served)
        {
            auto before = inProgress();
            ZelIceMultimediaSessionPacingTimerExpired_(&a.session);
            auto after = inProgress();
            EXPECT_EQ(after.first - before.first, expected == 0 ? 1u : 0u);
            EXPECT_EQ(after.second - before.second, expected == 1 ? 1u : 0u);
        }
        EXPECT_EQ(static_cast<ZelIceMultimediaSession*>(a.session.object)->timerUsers, 0u);
        ZelSharedPtrDestruct(&other);
        ZelIceMediaStreamDestruct(&second);
        ZelVectorDestruct(&interfaces);
        ZelTransportAddressDestruct(&loopback);
    }
}

/* Both gathered; a (controlling) learns b's candidates and a better one of b's that nothing answers, so
   that a's check of it is the first and stays under way. */
void DescribeWithASilentBetterCandidate(Agent& a, Agent& b, const BlackHole& silent, ZelTransport* udp)
{
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&b.stream, &b.handle, NULL, NULL, NULL));
    ZelSocketAddress address;
    std::string text = "127.0.0.1:" + std::to_string(silent.port);
    ZelSocketAddressConstructFromString(&address, text.c_str());
    ZelTransportAddress candidate;
    ZelTransportAddressConstructFromSocketAddress(&candidate, udp, &address);
    ZelTransportAddressSetFoundation(&candidate, "silent", Alloc());
    candidate.priority = 0x7FFFFFFF;
    candidate.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
    ASSERT_TRUE(DescribeAgent(a, b, 1, false));
    ASSERT_TRUE(DescribeAgent(b, a, 1, true, &candidate));
    ZelTransportAddressDestruct(&candidate);
}

TEST_F(ZelIceMediaStreamNetworkTest, NominationTimerNominatesTheBestSucceededPairWhenABetterOneNeverAnswers)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    Agent a, b;
    ASSERT_TRUE(a.Construct(&manual, Udp(), 1));
    ASSERT_TRUE(b.Construct(Timers(), Udp(), 1));
    BlackHole silent;
    ASSERT_NO_FATAL_FAILURE(DescribeWithASilentBetterCandidate(a, b, silent, Udp()));

    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, &b.handle, Agent::Checking, NULL));
    /* b's request triggers a's check of the pair that works. */
    ASSERT_TRUE(e2e::PollUntil(
        [&] {
            return a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.succeeded; }) >
                   0;
        },
        30));
    EXPECT_EQ(a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.selected; }),
              nullptr);
    EXPECT_EQ(a.CheckingCalls(), 0);
    bool armed = false;
    for (const std::string& m : log.Messages())
        armed = armed || m.find("Setting nomination timer to go off in 0.400 s") != std::string::npos;
    EXPECT_TRUE(armed);

    ZelIceMediaStreamFireNominationTimer_(&a.handle);
    ASSERT_TRUE(a.WaitChecking());
    ASSERT_TRUE(b.WaitChecking());
    EXPECT_TRUE(a.CheckingSuccess());
    EXPECT_TRUE(b.CheckingSuccess());
    ZelIceCandidatePair* selected =
        a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.selected; });
    ASSERT_NE(selected, nullptr);
    EXPECT_NE(selected->remote->socketAddress.port, silent.port);
    /* The nomination's lines name the valid pair with its addresses and priorities, and its base. */
    std::vector<std::string> lines = log.Messages();
    auto has = [&](const std::regex& pattern)
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& m) { return std::regex_match(m, pattern); });
    };
    EXPECT_TRUE(has(std::regex("Started ICE nomination of \\S+/\\S+ \\(\\S+/\\S+, priority 0x[0-9a-f]+/0x[0-9a-f]+, "
                               "base \\S+/\\S+: \\S+/\\S+\\) of component 1 of stream 0x[0-9a-f]+ instance 1")))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(has(std::regex("ICE nomination for \\S+/\\S+ \\(base \\S+/\\S+\\) of component 1 of "
                               "stream 0x[0-9a-f]+, instance 1 successful")));
}

/* The blocking check's time limit forces the nomination: a's regular one waits for the better pair,
   and its timer, like the limit's, is on a's own timer manager, which runs only when the test says.
   Once a's pair with b succeeded the limit is run, and a nominates that pair, which ends checking. */
TEST_F(ZelIceMediaStreamNetworkTest, BlockingCheckingNominatesTheBestSucceededPairAtItsTimeLimit)
{
    Agent a, b;
    ASSERT_TRUE(a.Construct(&manual, Udp(), 1));
    ASSERT_TRUE(b.Construct(Timers(), Udp(), 1));
    BlackHole silent;
    ASSERT_NO_FATAL_FAILURE(DescribeWithASilentBetterCandidate(a, b, silent, Udp()));
    /* The limit is armed after the start returns, so a's first success can come before it: the
       manager's wake callback tells when a timer due at once is there to be run. */
    std::atomic<bool> limitArmed{false};
    ZelTimerManagerSetWakeCallback(
        &manual, 0,
        [](ZelTimerManager*, void* data, ZelTime expiry)
        {
            if (expiry <= ZelTimeGetCurrentMonotonicTime() + 1000000)
                static_cast<std::atomic<bool>*>(data)->store(true);
        },
        &limitArmed);
    /* Due as soon as it is armed, ahead of the nomination timer armed later. */
    std::future<ZelBool> checked = std::async(
        std::launch::async, [&] { return ZelIceMultimediaSessionDoConnectivityChecking(&a.session, 1); });
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, &b.handle, Agent::Checking, NULL));
    ASSERT_TRUE(e2e::PollUntil(
        [&] {
            return a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.succeeded; }) >
                   0;
        },
        30));
    EXPECT_EQ(checked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "nothing nominated";
    EXPECT_EQ(a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.selected; }),
              nullptr);

    EXPECT_TRUE(e2e::PollUntil([&] { return limitArmed.load(); }, 30));
    ZelTimerManagerExecute(&manual, 0);
    if (checked.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    {
        ZelIceMediaStreamStopConnectivityChecking(&a.stream, NULL); /* lets the blocking call return */
        FAIL() << "checking did not end at the limit";
    }
    EXPECT_TRUE(checked.get());
    ZelIceCandidatePair* selected =
        a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.selected; });
    ASSERT_NE(selected, nullptr);
    EXPECT_NE(selected->remote->socketAddress.port, silent.port);
    ASSERT_TRUE(b.WaitChecking());
    EXPECT_TRUE(b.CheckingSuccess());
}

TEST_F(ZelIceMediaStreamNetworkTest, CheckingWithoutPairsFailsOnlyWhenTheCheckWaitEnds)
{
    Agent a;
    ASSERT_TRUE(a.Construct(&manual, Udp(), 1));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    ZelString ufrag, password;
    ZelStringConstructCStr(&ufrag, "peer", Alloc());
    ZelStringConstructCStr(&password, "peerpassword0123456789", Alloc());
    ASSERT_TRUE(
        ZelIceMediaStreamSetRemoteIceState(&a.stream, &ufrag, &password, ZEL_FALSE, ZEL_TRUE, &a.handle));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    ZelIceMultimediaSessionPacingTimerExpired_(&a.session);
    ZelIceMediaStreamFireNominationTimer_(&a.handle);
    EXPECT_EQ(a.CheckingCalls(), 0);
    ZelIceMediaStreamFireCheckWaitTimer_(&a.handle);
    EXPECT_EQ(a.CheckingCalls(), 1);
    EXPECT_FALSE(a.CheckingSuccess());
    EXPECT_FALSE(ZelIceMediaStreamStopConnectivityChecking(&a.stream, &a.handle)); /* checking is over */
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
}

TEST_F(ZelIceMediaStreamNetworkTest, RemoteCandidatesThatArriveWhileCheckingAreChecked)
{
    Agent a, b;
    ASSERT_TRUE(a.Construct(Timers(), Udp(), 1));
    ASSERT_TRUE(b.Construct(Timers(), Udp(), 1));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&b.stream, &b.handle, NULL, NULL, NULL));
    /* b only answers: it knows a but does not check. a starts with b's credentials alone. */
    ASSERT_TRUE(DescribeAgent(a, b, 1, false));
    ZelString ufrag, password;
    ZelStringConstructDefault(&ufrag, Alloc());
    ZelStringConstructDefault(&password, Alloc());
    uint8_t lite = 0;
    ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&b.stream, &b.handle, &ufrag, &password, &lite));
    ASSERT_TRUE(
        ZelIceMediaStreamSetRemoteIceState(&a.stream, &ufrag, &password, ZEL_FALSE, ZEL_TRUE, &a.handle));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    EXPECT_EQ(a.CheckingCalls(), 0);
    ZelVector<ZelTransportAddress> late;
    ZelVectorConstructDefault(&late, Alloc());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&b.stream, 1, &b.handle, &late, ZEL_TRUE));
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&a.stream, 1, &a.handle, &late));
    /* The same again changes nothing and is no error. */
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&a.stream, 1, &a.handle, &late));
    ASSERT_TRUE(a.WaitChecking());
    EXPECT_TRUE(a.CheckingSuccess());
    ZelVectorDestruct(&late);
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
}

/* A peer without ICE: a bare UDP socket that only sends and receives media. */
struct PlainPeer
{
    uint16_t port = 0;
    int fd = BindLoopbackUdp(&port);
    ~PlainPeer() { close(fd); }
    std::string Receive()
    {
        pollfd p{fd, POLLIN, 0};
        char buffer[1500];
        if (poll(&p, 1, 30000) != 1)
            return "";
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, (size_t)n) : "";
    }
    void SendTo(uint16_t to, const std::string& text)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(to);
        sendto(fd, text.data(), text.size(), 0, (sockaddr*)&sa, sizeof sa);
    }
};

/* Gives the component these remote candidates of a peer without credentials. */
static bool SetPlainRemotes(Agent& a, uint32_t component, const std::vector<std::string>& addresses)
{
    ZelVector<ZelTransportAddress> remotes;
    ZelVectorConstructDefault(&remotes, Alloc());
    for (const std::string& text : addresses)
    {
        ZelSocketAddress address;
        ZelSocketAddressConstructFromString(&address, text.c_str());
        ZelTransportAddress candidate;
        ZelTransportAddressConstructFromSocketAddress(&candidate, a.stream.interfaces.begin[0].transport, &address);
        ZelVector_ZelTransportAddressPushBack(&remotes, &candidate);
        ZelTransportAddressDestruct(&candidate);
    }
    bool ok = ZelIceMediaStreamSetRemoteAddresses(&a.stream, component, &a.handle, &remotes);
    ZelVectorDestruct(&remotes);
    return ok;
}

/* Gathers and describes a remote without credentials whose candidates for component 1 are these. */
static bool DescribePlainRemote(Agent& a, const std::vector<std::string>& addresses)
{
    return ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL) &&
           ZelIceMediaStreamSetRemoteIceState(&a.stream, NULL, NULL, ZEL_FALSE, ZEL_TRUE, &a.handle) &&
           (addresses.empty() || SetPlainRemotes(a, 1, addresses));
}

TEST_F(ZelIceMediaStreamNetworkTest, APeerWithoutIceCredentialsGetsTheDefaultPairSelectedWithoutChecks)
{
    PlainPeer peer, stranger;
    Agent a;
    ASSERT_TRUE(a.Construct(Timers(), Udp(), 1));
    ASSERT_TRUE(DescribePlainRemote(a, {"127.0.0.1:" + std::to_string(peer.port)}));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    ASSERT_TRUE(a.WaitChecking());
    EXPECT_TRUE(a.CheckingSuccess());
    /* Nothing to check, so the session's other streams share no frozen foundations with this one. */
    EXPECT_EQ(a.stream.checking, 0);
    /* No check ever went out: the first datagram the peer sees is media. */
    ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "media", 5));
    EXPECT_EQ(peer.Receive(), "media");
    ZelTransportAddress local;
    ASSERT_TRUE(ZelIceMediaStreamGetSelectedLocalAddress(&a.stream, 1, &a.handle, &local));
    peer.SendTo(local.socketAddress.port, "back");
    EXPECT_TRUE(a.WaitPacket(1, "back"));
    /* Such a peer may answer from elsewhere (symmetric RTP behind a NAT): taken, with a warning. */
    stranger.SendTo(local.socketAddress.port, "moved");
    EXPECT_TRUE(a.WaitPacket(1, "moved"));
    ZelTransportAddressDestruct(&local);
}

TEST_F(ZelIceMediaStreamNetworkTest, DefaultCandidateModeFailsAtTheFirstComponentItCannotConnect)
{
    PlainPeer first, second;
    const std::string toFirst = "127.0.0.1:" + std::to_string(first.port);
    const std::string toSecond = "127.0.0.1:" + std::to_string(second.port);
    struct Case
    {
        const char* what;
        uint32_t components;
        std::vector<std::string> remotes; /* component 1's */
        uint32_t mended;                  /* the component the retry gives a reachable remote, or 0 */
    };
    for (const Case& c : {Case{"no remote candidate", 1, {}, 1}, Case{"other family", 1, {"[::1]:4000"}, 0},
                          Case{"second component without a remote", 2, {toFirst}, 2}})
    {
        SCOPED_TRACE(c.what);
        Agent a;
        ASSERT_TRUE(a.Construct(Timers(), Udp(), c.components));
        ASSERT_TRUE(DescribePlainRemote(a, c.remotes));
        /* The refusal goes back to the caller of the start; nothing here is an error of its own, and
           the start may be tried again. */
        ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        EXPECT_FALSE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
        EXPECT_EQ(ZelIceMediaStreamGetCheckingState(&a.stream, &a.handle), ZEL_ICEPHASE_STARTUP);
        EXPECT_EQ(a.ActiveInstanceNumber(), -1);
        EXPECT_FALSE(ZelIceMediaStreamSend(&a.stream, 1, "x", 1));
        if (c.mended == 0)
        {
            EXPECT_FALSE(
                ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
            EXPECT_EQ(ZelIceMediaStreamGetCheckingState(&a.stream, &a.handle), ZEL_ICEPHASE_STARTUP);
        }
        else
        {
            ASSERT_TRUE(SetPlainRemotes(a, c.mended, {c.mended == 1 ? toFirst : toSecond}));
            ASSERT_TRUE(
                ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
            ASSERT_TRUE(a.WaitChecking());
            EXPECT_TRUE(a.CheckingSuccess());
            /* A component the failed start connected keeps its one pair. */
            EXPECT_EQ(a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.added; }),
                      1u);
            ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, c.mended, "media", 5));
            EXPECT_EQ((c.mended == 1 ? first : second).Receive(), "media");
        }
        EXPECT_EQ(log.Messages(), std::vector<std::string>{});
        EXPECT_EQ(a.CheckingCalls(), c.mended == 0 ? 0 : 1);
    }
}

/* RFC 4571 frames on a blocking TCP socket, for a TCP peer without ICE. */
static bool SendFramed(int fd, const std::string& text)
{
    std::string frame = {(char)(text.size() >> 8), (char)text.size()};
    frame += text;
    return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == (ssize_t)frame.size();
}

static std::string ReceiveFramed(int fd)
{
    std::string got;
    while (got.size() < 2 || got.size() < 2 + (size_t)((uint8_t)got[0] << 8 | (uint8_t)got[1]))
    {
        pollfd p{fd, POLLIN, 0};
        char buffer[256];
        ssize_t n = poll(&p, 1, 30000) == 1 ? recv(fd, buffer, sizeof buffer, 0) : -1;
        if (n <= 0)
            return "";
        got.append(buffer, (size_t)n);
    }
    return got.substr(2);
}

static int TcpSocketFrom(const char* ip)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &sa.sin_addr);
    bind(fd, (sockaddr*)&sa, sizeof sa);
    return fd;
}

static bool TcpConnect(int fd, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return connect(fd, (sockaddr*)&sa, sizeof sa) == 0;
}

TEST_F(ZelIceMediaStreamNetworkTest, OverTcpAPeerWithoutIceIsConnectedToOrAwaitedOnTheDefaultCandidate)
{
    /* Active default: we connect to the peer's listener once checking starts. */
    {
        int listener = TcpSocketFrom("127.0.0.1");
        ASSERT_EQ(listen(listener, 4), 0);
        sockaddr_in sa{};
        socklen_t length = sizeof sa;
        getsockname(listener, (sockaddr*)&sa, &length);
        ZelTransportAddress interface;
        ZelTransportAddressConstructFromString(&interface, ice.Tcp(), "127.0.0.1", 9);
        Agent a;
        ASSERT_TRUE(a.ConstructOn(Timers(), &interface, 1));
        ZelTransportAddressDestruct(&interface);
        ASSERT_TRUE(DescribePlainRemote(a, {"127.0.0.1:" + std::to_string(ntohs(sa.sin_port))}));
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
        int peer = accept(listener, NULL, NULL);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(a.WaitChecking());
        EXPECT_TRUE(a.CheckingSuccess());
        ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "media", 5));
        EXPECT_EQ(ReceiveFramed(peer), "media");
        ASSERT_TRUE(SendFramed(peer, "back"));
        EXPECT_TRUE(a.WaitPacket(1, "back"));
        close(peer);
        close(listener);
    }
    /* Passive default: checking waits for the peer; a connection from another host is not taken. */
    ZelTransportAddress interface;
    ZelTransportAddressConstructFromString(&interface, ice.Tcp(), "127.0.0.1", 9);
    interface.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_PASS;
    interface.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    Agent a;
    ASSERT_TRUE(a.ConstructOn(Timers(), &interface, 1));
    ZelTransportAddressDestruct(&interface);
    ASSERT_TRUE(DescribePlainRemote(a, {"127.0.0.1:9"}));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    EXPECT_EQ(a.CheckingCalls(), 0);
    ZelVector<ZelTransportAddress> locals;
    ZelVectorConstructDefault(&locals, Alloc());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&a.stream, 1, &a.handle, &locals, ZEL_TRUE));
    ASSERT_EQ(ZelVectorSize(&locals), 1u);
    uint16_t port = locals.begin[0].socketAddress.port;
    ZelVectorDestruct(&locals);
    /* The stranger's media is seen (activity) but not taken, before and after the peer is selected. */
    int stranger = TcpSocketFrom("127.0.0.2");
    ASSERT_TRUE(TcpConnect(stranger, port));
    int seen = a.activity.load();
    ASSERT_TRUE(SendFramed(stranger, "injected"));
    ASSERT_TRUE(e2e::PollUntil([&] { return a.activity.load() > seen; }, 30));
    EXPECT_EQ(a.CheckingCalls(), 0);
    int peer = TcpSocketFrom("127.0.0.1");
    ASSERT_TRUE(TcpConnect(peer, port));
    ASSERT_TRUE(a.WaitChecking());
    EXPECT_TRUE(a.CheckingSuccess());
    ASSERT_TRUE(SendFramed(peer, "hello"));
    EXPECT_TRUE(a.WaitPacket(1, "hello"));
    ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "media", 5));
    EXPECT_EQ(ReceiveFramed(peer), "media");
    seen = a.activity.load();
    ZelLogCapture info(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    ASSERT_TRUE(SendFramed(stranger, "injected"));
    ASSERT_TRUE(e2e::PollUntil([&] { return a.activity.load() > seen; }, 30));
    {
        /* The peer without ICE may send from anywhere, but over TCP only on its own connection. */
        std::vector<std::string> lines = info.Messages();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Ignoring non-STUN packet: arrived on a connection other than the selected one"),
                  1)
            << ::testing::PrintToString(lines);
        std::lock_guard<std::mutex> hold(a.lock);
        for (auto& packet : a.packets)
            EXPECT_NE(packet.second, "injected");
    }
    close(peer);
    close(stranger);
}

/* An agent whose candidates are TCP ones of 127.0.0.1 of one connection mode. */
static bool ConstructOnTcp(Agent& a, ZelTransport* tcp, ZelTimerManager* timers, uint32_t components, int32_t mode)
{
    ZelTransportAddress interface;
    ZelTransportAddressConstructFromString(&interface, tcp, "127.0.0.1", 9);
    interface.connectionMode = mode;
    interface.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    bool ok = a.ConstructOn(timers, &interface, components);
    ZelTransportAddressDestruct(&interface);
    return ok;
}

static bool ConstructPassive(Agent& a, ZelTransport* tcp, ZelTimerManager* timers, uint32_t components)
{
    return ConstructOnTcp(a, tcp, timers, components, ZEL_TRANSPORT_CONNECTION_MODE_PASS);
}

/* The port of the agent's one candidate of component 1; 0 when it has not exactly one. */
static uint16_t OnlyLocalPort(Agent& a)
{
    ZelVector<ZelTransportAddress> locals;
    ZelVectorConstructDefault(&locals, Alloc());
    bool ok = ZelIceMediaStreamGetLocalCandidates(&a.stream, 1, &a.handle, &locals, ZEL_TRUE) &&
              ZelVectorSize(&locals) == 1;
    uint16_t port = ok ? locals.begin[0].socketAddress.port : 0;
    ZelVectorDestruct(&locals);
    return port;
}

/* An agent gathering on one passive TCP candidate of 127.0.0.1, or with a peer without ICE checking
   and awaited there; its port. */
static uint16_t StartPassive(Agent& a, ZelTransport* tcp, ZelTimerManager* timers, bool plainPeer = false)
{
    bool ok = ConstructPassive(a, tcp, timers, 1) &&
              (plainPeer ? DescribePlainRemote(a, {"127.0.0.1:9"}) &&
                               ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL)
                         : ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    return ok ? OnlyLocalPort(a) : 0;
}

/* True once the peer closed the connection (a blocking read sees the end). */
static bool ClosedByPeer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char byte;
    return poll(&p, 1, 30000) == 1 && recv(fd, &byte, 1, 0) == 0;
}

/* Not closed by the peer so far (data it sent may wait unread). */
static bool StillOpen(int fd)
{
    char byte;
    ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n > 0 || (n < 0 && errno == EAGAIN);
}

TEST_F(ZelIceMediaStreamNetworkTest, ConnectionsToAPassiveCandidateTakeTheirFramersWithThemWhenTheyClose)
{
    Agent a;
    uint16_t port = StartPassive(a, ice.Tcp(), Timers());
    ASSERT_NE(port, 0);
    uint32_t base = ZelIceMediaStreamNetworkGetLiveFramerCount();
    /* Batches below the cap, so that only the peers' closes take framers away. */
    const uint32_t batch = 10;
    for (int round = 0; round < 100; ++round)
    {
        std::vector<int> fds;
        for (uint32_t i = 0; i < batch; ++i)
        {
            fds.push_back(TcpSocketFrom("127.0.0.1"));
            ASSERT_TRUE(TcpConnect(fds.back(), port));
        }
        ASSERT_TRUE(e2e::PollUntil([&] { return ZelIceMediaStreamNetworkGetLiveFramerCount() == base + batch; }, 30))
            << round << ": " << ZelIceMediaStreamNetworkGetLiveFramerCount() - base;
        for (int fd : fds)
            close(fd);
        ASSERT_TRUE(e2e::PollUntil([&] { return ZelIceMediaStreamNetworkGetLiveFramerCount() == base; }, 30))
            << round << ": " << ZelIceMediaStreamNetworkGetLiveFramerCount() - base;
    }
}

TEST_F(ZelIceMediaStreamNetworkTest, PastTheCapTheOldestUncheckedConnectionClosesAndAPeerWithACheckStays)
{
    const uint32_t cap = ZEL_ICE_MAX_UNCHECKED_CONNECTIONS, extra = 3;
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    /* Each connection past the cap closes the oldest; the framers never number more than the cap. */
    auto flood = [&](uint16_t port, uint32_t base, std::vector<int>& fds)
    {
        for (uint32_t i = 0; i < cap + extra; ++i)
        {
            fds.push_back(TcpSocketFrom("127.0.0.2"));
            ASSERT_TRUE(TcpConnect(fds.back(), port));
            if (i >= cap)
                ASSERT_TRUE(ClosedByPeer(fds[i - cap])) << i;
            uint32_t expected = base + (i < cap ? i + 1 : cap);
            ASSERT_TRUE(e2e::PollUntil([&] { return ZelIceMediaStreamNetworkGetLiveFramerCount() == expected; }, 30))
                << i << ": " << ZelIceMediaStreamNetworkGetLiveFramerCount() - base;
        }
        for (uint32_t i = extra; i < cap + extra; ++i)
            EXPECT_TRUE(StillOpen(fds[i])) << i;
    };
    size_t dropLines = 0;
    auto countDropLines = [&]
    {
        dropLines = 0;
        for (const std::string& line : log.Messages())
            dropLines += line.find("closing the oldest") != std::string::npos;
        return dropLines;
    };
    {
        Agent a;
        uint16_t port = StartPassive(a, ice.Tcp(), Timers());
        ASSERT_NE(port, 0);
        std::vector<int> fds;
        flood(port, ZelIceMediaStreamNetworkGetLiveFramerCount(), fds);
        EXPECT_EQ(countDropLines(), extra);
        for (int fd : fds)
            close(fd);
    }
    /* A connection that carries a selected pair is not counted, however old. Here a peer without ICE
       is awaited on the passive default candidates of two components, and checking runs on until
       the second one connects. */
    Agent a;
    ASSERT_TRUE(ConstructPassive(a, ice.Tcp(), Timers(), 2));
    ASSERT_TRUE(DescribePlainRemote(a, {"127.0.0.1:9"}));
    ZelVector<ZelTransportAddress> remotes;
    ZelVectorConstructDefault(&remotes, Alloc());
    ZelTransportAddress remote;
    ZelTransportAddressConstructFromString(&remote, ice.Tcp(), "127.0.0.1", 9);
    ZelVector_ZelTransportAddressPushBack(&remotes, &remote);
    ZelTransportAddressDestruct(&remote);
    EXPECT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&a.stream, 2, &a.handle, &remotes));
    ZelVectorDestruct(&remotes);
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    ZelVector<ZelTransportAddress> locals;
    ZelVectorConstructDefault(&locals, Alloc());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&a.stream, 1, &a.handle, &locals, ZEL_TRUE));
    ASSERT_EQ(ZelVectorSize(&locals), 1u);
    uint16_t port = locals.begin[0].socketAddress.port;
    ZelVectorDestruct(&locals);
    uint32_t base = ZelIceMediaStreamNetworkGetLiveFramerCount();
    int peer = TcpSocketFrom("127.0.0.1");
    ASSERT_TRUE(TcpConnect(peer, port));
    auto selectedConnection = [&]
    {
        return a.Locked(
            [](ZelIceInstanceState* i)
            {
                return i->components.begin[0].checks.selected != NULL
                           ? i->components.begin[0].checks.selected->connection
                           : NULL;
            });
    };
    ASSERT_TRUE(e2e::PollUntil([&] { return selectedConnection() != NULL; }, 30));
    ZelStunEndpointConnection* selected = selectedConnection();
    std::vector<int> fds;
    flood(port, base + 1, fds);
    EXPECT_TRUE(StillOpen(peer));
    EXPECT_EQ(selectedConnection(), selected);
    EXPECT_EQ(a.CheckingCalls(), 0);
    EXPECT_EQ(countDropLines(), 2 * extra);
    for (int fd : fds)
        close(fd);
    close(peer);
}

TEST_F(ZelIceMediaStreamNetworkTest, KeepaliveIsSkippedAfterMediaWasSent)
{
    Agent a, b;
    ASSERT_TRUE(a.Construct(&manual, Udp(), 1));
    ASSERT_TRUE(b.Construct(Timers(), Udp(), 1));
    ASSERT_TRUE(ConnectAgents(a, b, 1, true, false));
    ASSERT_TRUE(a.WaitChecking());
    ASSERT_TRUE(b.WaitChecking());
    const char one[] = "one", two[] = "two";
    ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, one, 3));
    ASSERT_TRUE(b.WaitPacket(1, one));
    ASSERT_TRUE(e2e::PollUntil([&] { return b.activity.load() > 0; }, 30));
    int before = b.activity.load();
    ZelIceMediaStreamKeepaliveTick_(&a.handle); /* media went out: nothing */
    ZelIceMediaStreamKeepaliveTick_(&a.handle); /* a quiet interval: one indication */
    ASSERT_TRUE(e2e::PollUntil([&] { return b.activity.load() == before + 1; }, 30));
    /* Datagrams of one socket pair arrive in order on loopback: a second indication would come first. */
    ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, two, 3));
    ASSERT_TRUE(b.WaitPacket(1, two));
    EXPECT_EQ(b.activity.load(), before + 2);

    /* A send that fails is no traffic: the next quiet tick still keeps the binding. */
    ZelIceMediaStreamKeepaliveTick_(&a.handle); /* "two" went out: nothing */
    const std::string tooLong(70000, 'x');      /* more than a datagram holds */
    EXPECT_FALSE(ZelIceMediaStreamSend(&a.stream, 1, tooLong.data(), (uint32_t)tooLong.size()));
    ZelIceMediaStreamKeepaliveTick_(&a.handle);
    const char three[] = "three";
    ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, three, 5));
    ASSERT_TRUE(b.WaitPacket(1, three));
    EXPECT_EQ(b.activity.load(), before + 4) << "no keepalive after the failed send";
}

TEST_F(ZelIceMediaStreamNetworkTest, AfterTheLingerOnlyTheSelectedPairsCandidatesStay)
{
    /* Two host candidates on each side: four pairs, one selected. */
    Agent a, b;
    ASSERT_TRUE(a.Construct(&manual, Udp(), 1, 0, 2));
    ASSERT_TRUE(b.Construct(Timers(), Udp(), 1, 0, 2));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&b.stream, &b.handle, NULL, NULL, NULL));
    ZelVector<ZelTransportAddress> fromA, fromB;
    ZelVectorConstructDefault(&fromA, Alloc());
    ZelVectorConstructDefault(&fromB, Alloc());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&a.stream, 1, &a.handle, &fromA, ZEL_TRUE));
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&b.stream, 1, &b.handle, &fromB, ZEL_TRUE));
    ASSERT_EQ(ZelVectorSize(&fromA), 2u);
    ZelString ufrag, password;
    ZelStringConstructDefault(&ufrag, Alloc());
    ZelStringConstructDefault(&password, Alloc());
    uint8_t lite = 0;
    ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&a.stream, &a.handle, &ufrag, &password, &lite));
    ASSERT_TRUE(
        ZelIceMediaStreamSetRemoteIceState(&b.stream, &ufrag, &password, ZEL_FALSE, ZEL_FALSE, &b.handle));
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&b.stream, 1, &b.handle, &fromA));
    ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&b.stream, &b.handle, &ufrag, &password, &lite));
    ASSERT_TRUE(
        ZelIceMediaStreamSetRemoteIceState(&a.stream, &ufrag, &password, ZEL_FALSE, ZEL_TRUE, &a.handle));
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&a.stream, 1, &a.handle, &fromB));
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
    ZelVectorDestruct(&fromB);
    ZelVectorDestruct(&fromA);
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, &b.handle, Agent::Checking, NULL));
    /* a's own checks go at the pace, here fired by hand; b's requests trigger some of them. */
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            ZelIceMultimediaSessionPacingTimerExpired_(&a.session);
            return a.CheckingCalls() > 0;
        },
        30));
    ASSERT_TRUE(b.WaitChecking());
    EXPECT_TRUE(a.CheckingSuccess());

    ZelIceMediaStreamFireCloseUnselectedTimer_(&a.handle);
    ZelVector<ZelTransportAddress> left;
    ZelVectorConstructDefault(&left, Alloc());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&a.stream, 1, &a.handle, &left, ZEL_TRUE));
    EXPECT_EQ(ZelVectorSize(&left), 1u);
    ZelVectorDestruct(&left);
    EXPECT_EQ(a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.added; }), 4u);
    EXPECT_EQ(
        a.Locked([](ZelIceInstanceState* i)
                 { return i->components.begin[0].checks.waiting + i->components.begin[0].checks.frozen; }),
        0u);
    /* The retired pairs and candidates are gone from the component, not left in it with state 0. */
    auto sizes = [&]
    {
        return a.Locked(
            [](ZelIceInstanceState* i)
            {
                ZelIceComponent* c = &i->components.begin[0];
                auto length = [](auto* list)
                {
                    size_t n = 0;
                    for (auto* node = ZelListBegin(list); node != ZelListEnd(list); node = node->next)
                        ++n;
                    return n;
                };
                return std::vector<size_t>{length(&c->checks.checkList), length(&c->checks.retiredPairs),
                                           length(&c->checks.validList), c->checks.validCount,
                                           length(&c->localCandidates), length(&c->retiredLocalCandidates),
                                           length(&c->remoteCandidates), length(&c->retiredRemoteCandidates),
                                           c->valid};
            });
    };
    EXPECT_EQ(sizes(), (std::vector<size_t>{1, 0, 1, 1, 1, 0, 1, 0, 1}));
    EXPECT_TRUE(a.Locked(
        [](ZelIceInstanceState* i)
        {
            ZelIceComponent* c = &i->components.begin[0];
            ZelIceCandidatePair* kept = c->checks.selected;
            return kept != NULL && &c->checks.checkList.first->element == kept && kept->valid->pair == kept &&
                   kept->localCandidate == &c->localCandidates.first->element &&
                   kept->remoteCandidate == &c->remoteCandidates.first->element &&
                   c->defaultRemote == kept->remoteCandidate && ZelTimerIsActive(&kept->keepalive);
        }));
    ExpectMediaBothWays(a, b, 1);
    ZelIceMediaStreamKeepaliveTick_(&a.handle);
    ExpectMediaBothWays(a, b, 1);
}

/* A datagram transport whose sockets are fakes on 2001:db8::1 (or `local`) that keep what they send. */
struct FakeIpv6Transport : FakeTransport
{
    std::vector<FakeSocket*> sockets;
    std::string local = "[2001:db8::1]:40000";
    bool failSends = false; /* for the sockets made from now on */

    FakeIpv6Transport() : FakeTransport(false)
    {
        table.CreateSocket = [](ZelTransport* t, const ZelTransportAddress*, ZelStatusCode* status)
        {
            FakeIpv6Transport* self = reinterpret_cast<FakeIpv6Transport*>(t);
            FakeSocket* socket = new FakeSocket();
            ZelTransportSocketConstructBase(&socket->base, FakeSocketTable());
            socket->transport = self;
            socket->local = FakeAddress(self->local.c_str());
            socket->failSends = self->failSends;
            self->sockets.push_back(socket);
            *status = 0;
            return &socket->base;
        };
        table.DestroySocket = [](ZelTransport*, ZelTransportSocket* s)
        {
            FakeSocket* socket = reinterpret_cast<FakeSocket*>(s);
            for (FakeConnection* c : socket->connections)
                delete c;
            ZelTransportSocketDestructBase(s);
            delete socket;
        };
    }
};

/* An agent on one IPv6 host of a fake transport, with NAT64 discovery on. */
void StartNat64Agent(Agent* a, ZelTimerManager* timers, FakeIpv6Transport* fake, const char* host)
{
    fake->local = host;
    ZelSocketAddress v6 = FakeAddress(host);
    ZelTransportAddress interface;
    ZelTransportAddressConstructFromSocketAddress(&interface, &fake->base, &v6);
    const bool constructed = a->ConstructOn(timers, &interface, 1);
    ZelTransportAddressDestruct(&interface);
    ASSERT_TRUE(constructed);
    ZelIceMultimediaSessionConfig config;
    ZelIceMultimediaSessionConfigConstruct(&config, Alloc());
    config.nat64Discovery = 1;
    const bool configured = ZelIceMultimediaSessionSetConfiguration(&a->session, &config);
    ZelIceMultimediaSessionConfigDestruct(&config);
    ASSERT_TRUE(configured);
}

/* The peer's candidates R1, R2, ... at the addresses, in falling priority, as a component's remote
   candidates. */
bool SetRemotes(Agent& a, ZelTransport* transport, const std::vector<const char*>& addresses,
                uint32_t component = 1)
{
    ZelVector<ZelTransportAddress> remotes;
    ZelVectorConstructDefault(&remotes, Alloc());
    for (size_t i = 0; i < addresses.size(); ++i)
    {
        ZelSocketAddress remoteAddress = FakeAddress(addresses[i]);
        ZelTransportAddress remote;
        ZelTransportAddressConstructFromSocketAddress(&remote, transport, &remoteAddress);
        ZelTransportAddressSetFoundation(&remote, ("R" + std::to_string(i + 1)).c_str(), Alloc());
        remote.priority = 0x7EFFFFFF - (uint32_t)i;
        remote.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
        ZelVector_ZelTransportAddressPushBack(&remotes, &remote);
        ZelTransportAddressDestruct(&remote);
    }
    const bool ok = ZelIceMediaStreamSetRemoteAddresses(&a.stream, component, &a.handle, &remotes);
    ZelVectorDestruct(&remotes);
    return ok;
}

bool SetRemoteR1(Agent& a, ZelTransport* transport, const char* address)
{
    return SetRemotes(a, transport, {address});
}

/* The peer "peer" with ICE credentials, for an offering agent. */
bool SetPeerIceState(Agent& a)
{
    ZelString ufrag, password;
    ZelStringConstructCStr(&ufrag, "peer", Alloc());
    ZelStringConstructCStr(&password, "peerpassword0123456789", Alloc());
    const bool ok =
        ZelIceMediaStreamSetRemoteIceState(&a.stream, &ufrag, &password, ZEL_FALSE, ZEL_TRUE, &a.handle);
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
    return ok;
}

/* A framed Binding request from the peer of SetPeerIceState, signed with `password`. */
static bool SendFramedRequest(int fd, const ZelString* userName, const ZelString* password)
{
    ZelStunMessage request;
    if (ZelIceBuildBindingRequest(&request, userName, password, 0x6EFFFFFF, ZEL_TRUE, ZEL_FALSE, ZEL_TRUE, ZEL_FALSE,
                                  1, Alloc()) == nullptr)
        return false;
    ZelDataBuffer bytes;
    ZelDataBufferConstruct(&bytes, 0, NULL);
    bool ok = ZelStunMessageSerialize(&request, &bytes, Alloc()) &&
              SendFramed(fd, std::string((const char*)bytes.data, bytes.size));
    ZelDataBufferDestruct(&bytes);
    ZelStunMessageDestruct(&request);
    return ok;
}

/* The kind of the next framed STUN message read from fd, -1 once it closes. Frames may arrive
   together: `pending` keeps what was read past the last one. */
static int NextFramedKind_(int fd, std::string* pending)
{
    std::string& stream = *pending;
    while (stream.size() < 2 || stream.size() < 2 + (size_t)((uint8_t)stream[0] << 8 | (uint8_t)stream[1]))
    {
        pollfd p{fd, POLLIN, 0};
        char buffer[512];
        ssize_t n = poll(&p, 1, 30000) == 1 ? recv(fd, buffer, sizeof buffer, 0) : -1;
        if (n <= 0)
            return -1;
        stream.append(buffer, (size_t)n);
    }
    size_t length = (size_t)((uint8_t)stream[0] << 8 | (uint8_t)stream[1]);
    int kind = length >= 2 ? (uint8_t)stream[2] << 8 | (uint8_t)stream[3] : -1;
    stream.erase(0, 2 + length);
    return kind;
}

/* An offering agent with one passive candidate, checking against the peer of SetPeerIceState, and
   what that peer signs its requests with: its user name, the right password and a wrong one. */
struct PassivePeer_
{
    uint16_t port = 0;
    ZelString ufrag, password, user, wrong;
    PassivePeer_()
    {
        for (ZelString* s : {&ufrag, &password, &user, &wrong})
            ZelStringConstructDefault(s, Alloc());
    }
    ~PassivePeer_()
    {
        for (ZelString* s : {&ufrag, &password, &user, &wrong})
            ZelStringDestruct(s);
    }
};

static void StartPassiveForAPeer(Agent& a, ZelTransport* tcp, ZelTimerManager* timers, PassivePeer_* peer)
{
    ASSERT_TRUE(ConstructPassive(a, tcp, timers, 1));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    ASSERT_TRUE(SetPeerIceState(a));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    peer->port = OnlyLocalPort(a);
    ASSERT_NE(peer->port, 0);
    uint8_t lite = 0;
    ASSERT_TRUE(
        ZelIceMediaStreamGetLocalIceState(&a.stream, &a.handle, &peer->ufrag, &peer->password, &lite));
    ASSERT_TRUE(ZelStringAssignFormatted(&peer->user, "%s:peer", ZelStringCStr(&peer->ufrag)));
    ASSERT_TRUE(ZelStringAssignCStr(&peer->wrong, "notthepassword0123456789"));
}

/* A peer's connection to a passive candidate makes nothing until a request on it passes the
   integrity check: then its passive pair is made with the connection, and its check starts there. */
TEST_F(ZelIceMediaStreamNetworkTest, APeersConnectionToAPassiveCandidateIsPairedAtItsFirstAuthenticatedRequest)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    Agent a;
    PassivePeer_ peer_;
    ASSERT_NO_FATAL_FAILURE(StartPassiveForAPeer(a, ice.Tcp(), Timers(), &peer_));
    const uint16_t port = peer_.port;
    ZelString &password = peer_.password, &user = peer_.user, &wrong = peer_.wrong;
    auto made = [&]
    {
        return a.Locked(
            [](ZelIceInstanceState* i)
            {
                return std::make_pair((size_t)i->components.begin[0].checks.added,
                                      (size_t)!ZelListEmpty(&i->components.begin[0].remoteCandidates));
            });
    };
    uint32_t base = ZelIceMediaStreamNetworkGetLiveFramerCount();
    int peer = TcpSocketFrom("127.0.0.1");
    ASSERT_TRUE(TcpConnect(peer, port));
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelIceMediaStreamNetworkGetLiveFramerCount() == base + 1; }, 30));
    EXPECT_EQ(made(), std::make_pair((size_t)0, (size_t)0)) << "a bare connect";

    std::string stream;
    auto nextKind = [&] { return NextFramedKind_(peer, &stream); };
    ASSERT_TRUE(SendFramedRequest(peer, &user, &wrong));
    EXPECT_EQ(nextKind(), 0x0111) << "an error response";
    EXPECT_EQ(made(), std::make_pair((size_t)0, (size_t)0)) << "a request that failed the integrity check";

    ASSERT_TRUE(SendFramedRequest(peer, &user, &password));
    EXPECT_EQ(nextKind(), 0x0101) << "a success response";
    EXPECT_EQ(nextKind(), 0x0001) << "our check, on the peer's connection";
    EXPECT_EQ(made(), std::make_pair((size_t)1, (size_t)1));
    EXPECT_TRUE(a.Locked(
        [](ZelIceInstanceState* i)
        {
            ZelIceCandidatePair* pair = &i->components.begin[0].checks.checkList.first->element;
            return pair->state == ZEL_ICECHECKSTATE_INPROGRESS && pair->connection != NULL &&
                   pair->endpoint == NULL && pair->context.kind == ZEL_ICECONNECTION_CHECK && pair->context.inUse;
        }));
    std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line)
                            {
                                return line.find("New connection from 127.0.0.1:") == 0 &&
                                       line.find(" for check H0/*P0 of component 1 of stream ") !=
                                           std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(lines);
    close(peer);
}

/* Anyone who reaches a passive candidate can connect to it. Were a connection's source learnt and
   paired at the connect, connections that never authenticate would use up the remote candidates a
   component learns, and the peer's own connection would find no room left. */
TEST_F(ZelIceMediaStreamNetworkTest, ConnectionsThatNeverAuthenticateLeaveThePeerRoomForItsCheck)
{
    Agent a;
    PassivePeer_ peer_;
    ASSERT_NO_FATAL_FAILURE(StartPassiveForAPeer(a, ice.Tcp(), Timers(), &peer_));
    const uint16_t port = peer_.port;
    ZelString &password = peer_.password, &user = peer_.user, &wrong = peer_.wrong;
    std::map<int, std::string> streams;
    auto nextKind = [&](int fd) { return NextFramedKind_(fd, &streams[fd]); };
    std::vector<int> strangers;
    for (uint32_t i = 0; i < ZEL_ICE_MAX_LEARNED_REMOTE_CANDIDATES; ++i)
    {
        strangers.push_back(TcpSocketFrom("127.0.0.2"));
        ASSERT_TRUE(TcpConnect(strangers.back(), port));
        ASSERT_TRUE(SendFramedRequest(strangers.back(), &user, &wrong));
        ASSERT_EQ(nextKind(strangers.back()), 0x0111) << i << ": an error response";
    }
    int peer = TcpSocketFrom("127.0.0.1");
    ASSERT_TRUE(TcpConnect(peer, port));
    ASSERT_TRUE(SendFramedRequest(peer, &user, &password));
    EXPECT_EQ(nextKind(peer), 0x0101) << "a success response";
    EXPECT_EQ(nextKind(peer), 0x0001) << "our check, on the peer's connection";
    for (int fd : strangers)
        close(fd);
    close(peer);
}

/* An agent of one component whose one interface is `address` on `transport`. */
bool ConstructOnAddress(Agent& a, ZelTimerManager* timers, ZelTransport* transport, const char* address)
{
    ZelSocketAddress local = FakeAddress(address);
    ZelTransportAddress interface;
    ZelTransportAddressConstructFromSocketAddress(&interface, transport, &local);
    const bool ok = a.ConstructOn(timers, &interface, 1);
    ZelTransportAddressDestruct(&interface);
    return ok;
}

/* A TCP address without a mode needs an active and a passive candidate: once the active one
   cannot be made the address has failed, and no passive socket is bound for it. */
TEST_F(ZelIceMediaStreamNetworkTest, OverTcpAnAddressWhoseActiveCandidateFailsTriesNoPassiveOne)
{
    struct RefusingTcp : FakeTransport
    {
        std::vector<int32_t> modes;
        RefusingTcp() : FakeTransport(true)
        {
            type = "TCP";
            table.CreateSocket = [](ZelTransport* t, const ZelTransportAddress* address,
                                    ZelStatusCode* status) -> ZelTransportSocket*
            {
                reinterpret_cast<RefusingTcp*>(t)->modes.push_back(address->connectionMode);
                *status = 5;
                return nullptr;
            };
        }
    } tcp;
    Agent a;
    ASSERT_TRUE(ConstructOnAddress(a, &manual, &tcp.base, "192.0.2.1:0"));
    EXPECT_FALSE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    EXPECT_EQ(tcp.modes, (std::vector<int32_t>{ZEL_TRANSPORT_CONNECTION_MODE_ACT}));
}

TEST_F(ZelIceMediaStreamNetworkTest, Nat64PrefixesPairAnIpv6HostWithIpv4RemotesThroughTheSynthesizedAddress)
{
    FakeIpv6Transport fake;
    Agent a;
    ASSERT_TRUE(ConstructOnAddress(a, &manual, &fake.base, "[2001:db8::1]:0"));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    ASSERT_EQ(fake.sockets.size(), 1u);
    ZelSocketAddress prefixAddress = FakeAddress("[64:ff9b::]:0");
    ZelIpPrefix prefix;
    prefix.address.family = prefixAddress.family;
    memcpy(prefix.address.address, prefixAddress.address, sizeof prefix.address.address);
    prefix.prefixLength = 96;
    ASSERT_TRUE(ZelIceMediaStreamSetNat64Prefixes_(&a.stream, &a.handle, 1, &prefix, 1));

    ASSERT_TRUE(SetPeerIceState(a));
    ASSERT_TRUE(SetRemoteR1(a, &fake.base, "192.0.0.170:5000"));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));

    /* The first check leaves at once, to the IPv4 address inside the prefix. */
    ASSERT_EQ(fake.sockets[0]->sent.size(), 1u);
    char text[64];
    ZelSocketAddressFormatCStr(&fake.sockets[0]->sent[0].to, text, sizeof text);
    EXPECT_STREQ(text, "[64:ff9b::c000:aa]:5000");
    EXPECT_EQ(a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.added; }), 1u);
    /* The synthesized pair is a pair: checking does not wait for remote candidates as if it had none. */
    EXPECT_EQ(a.Locked([](ZelIceInstanceState* i) { return i->checkWaitArmed; }), 0);
    ZelIceMediaStreamStop(&a.stream);
}

/* Each remote candidate is paired in its turn: an IPv4 one through every prefix, in prefix order,
   before the IPv6 one after it gets its direct pair. */
TEST_F(ZelIceMediaStreamNetworkTest, Nat64PairsTakeTheirRemoteCandidatesPlaceInTheCheckList)
{
    FakeIpv6Transport fake;
    Agent a;
    ASSERT_TRUE(ConstructOnAddress(a, &manual, &fake.base, "[2001:db8::1]:0"));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    ZelIpPrefix prefixes[2];
    const char* prefixTexts[2] = {"[64:ff9b::]:0", "[2001:db8:64::]:0"};
    for (int i = 0; i < 2; ++i)
    {
        ZelSocketAddress address = FakeAddress(prefixTexts[i]);
        memset(&prefixes[i], 0, sizeof prefixes[i]);
        prefixes[i].address.family = address.family;
        memcpy(prefixes[i].address.address, address.address, sizeof prefixes[i].address.address);
        prefixes[i].prefixLength = 96;
    }
    ASSERT_TRUE(ZelIceMediaStreamSetNat64Prefixes_(&a.stream, &a.handle, 1, prefixes, 2));
    ASSERT_TRUE(SetPeerIceState(a));
    ASSERT_TRUE(SetRemotes(a, &fake.base, {"192.0.0.170:5000", "[2001:db8::3]:5000"}));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    std::vector<std::string> order = a.Locked(
        [](ZelIceInstanceState* i)
        {
            std::vector<std::string> out;
            ZelList<ZelIceCandidatePair>* pairs = &i->components.begin[0].checks.checkList;
            for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs);
                 p = p->next)
            {
                char text[64];
                ZelSocketAddressFormatCStr(&p->element.remote->socketAddress, text, sizeof text);
                std::string entry = text;
                if (p->element.nat64.prefixLength != 0)
                    entry +=
                        p->element.nat64.address.address[0] == 0x00 ? " via 64:ff9b::" : " via 2001:db8:64::";
                out.push_back(entry);
            }
            return out;
        });
    EXPECT_EQ(order, (std::vector<std::string>{"192.0.0.170:5000 via 64:ff9b::",
                                               "192.0.0.170:5000 via 2001:db8:64::", "[2001:db8::3]:5000"}));
    ZelIceMediaStreamStop(&a.stream);
}

/* A relaying transport on fakes whose start stays under way, as an allocation at a relay does, until
   the test completes it; the relay then reports `local` as the socket's address. */
struct FakeRelayTransport : FakeIpv6Transport
{
    decltype(ZelTransportPlugIn::CreateSocket) createPlain;

    FakeRelayTransport()
    {
        local = "198.51.100.1:50000";
        createPlain = table.CreateSocket;
        table.IsRelayed = [](ZelTransport*) -> ZelBool { return ZEL_TRUE; };
        table.CreateSocket = [](ZelTransport* t, const ZelTransportAddress* address, ZelStatusCode* status)
        {
            ZelTransportSocket* socket =
                reinterpret_cast<FakeRelayTransport*>(t)->createPlain(t, address, status);
            socket->plugIn = PendingStartTable();
            return socket;
        };
    }
    static const ZelTransportSocketPlugIn* PendingStartTable()
    {
        static ZelTransportSocketPlugIn table = []
        {
            ZelTransportSocketPlugIn t = *FakeSocketTable();
            t.StartAsync = [](ZelTransportSocket* s, ZelTransportReceiver* r, int32_t* completion,
                              ZelStatusCode* status) -> ZelBool
            {
                reinterpret_cast<FakeSocket*>(s)->receiver = r;
                *completion = ZEL_TRANSPORT_START_PENDING;
                *status = 0;
                return ZEL_TRUE;
            };
            return t;
        }();
        return &table;
    }
};

TEST_F(ZelIceMediaStreamNetworkTest, ARelayedHostStartingWhileChecksRunIsPacedBeforeGatheringEnds)
{
    FakeRelayTransport relay;
    Agent a;
    ASSERT_TRUE(ConstructOnAddress(a, &manual, &relay.base, "192.0.2.1:0"));
    /* What the owner sees when it hears that gathering ended: whether the new checks are paced yet. */
    struct Seen
    {
        int complete = 0;
        uint8_t checkingPacing = 0;
    } seen;
    auto gathering = [](ZelIceMediaStream* stream, ZelBool complete, ZelBool, const ZelSharedPtr*, void* data)
    {
        if (!complete)
            return;
        Seen* s = static_cast<Seen*>(data);
        ZelIceMultimediaSession* session = static_cast<ZelIceMultimediaSession*>(stream->session.object);
        ZelMutexLock(&session->lock);
        ++s->complete;
        s->checkingPacing = stream->checkingPacing;
        ZelMutexUnlock(&session->lock);
    };
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, gathering, &seen, NULL));
    ASSERT_EQ(relay.sockets.size(), 1u);
    FakeSocket* socket = relay.sockets[0];

    ASSERT_TRUE(SetPeerIceState(a));
    ASSERT_TRUE(SetRemoteR1(a, &relay.base, "198.51.100.9:5000"));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    /* The pending relayed host has nothing to check yet. */
    EXPECT_EQ(a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.added; }), 0u);
    EXPECT_EQ(a.Locked([&](ZelIceInstanceState*) { return a.stream.checkingPacing; }), 0);

    ZelTransportSocketCompleteStart(&socket->base, socket->receiver, ZEL_TRUE, 0);
    EXPECT_EQ(seen.complete, 1);
    EXPECT_EQ(seen.checkingPacing, 1);
    EXPECT_EQ(a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.waiting; }), 1u);
    /* The next pacing step checks the pair from the relay's address. */
    ZelIceMultimediaSessionPacingTimerExpired_(&a.session);
    ASSERT_EQ(socket->SentCount(), 1u);
    char text[64];
    ZelSocketAddressFormatCStr(&socket->sent[0].to, text, sizeof text);
    EXPECT_STREQ(text, "198.51.100.9:5000");
    ZelIceMediaStreamStop(&a.stream);
}

/* Fakes whose sockets refuse to start, as a socket does when the network refuses it. */
struct FakeUnstartableTransport : FakeIpv6Transport
{
    decltype(ZelTransportPlugIn::CreateSocket) createPlain;

    FakeUnstartableTransport()
    {
        createPlain = table.CreateSocket;
        table.CreateSocket = [](ZelTransport* t, const ZelTransportAddress* address, ZelStatusCode* status)
        {
            ZelTransportSocket* socket =
                reinterpret_cast<FakeUnstartableTransport*>(t)->createPlain(t, address, status);
            socket->plugIn = FailingStartTable();
            return socket;
        };
    }
    static const ZelTransportSocketPlugIn* FailingStartTable()
    {
        static ZelTransportSocketPlugIn table = []
        {
            ZelTransportSocketPlugIn t = *FakeSocketTable();
            t.Start = [](ZelTransportSocket*, ZelTransportReceiver*, ZelStatusCode* status) -> ZelBool
            {
                *status = 28;
                return ZEL_FALSE;
            };
            return t;
        }();
        return &table;
    }
};

/* The step that failed names its cause, then the socket's set-up says which candidate it could not add. */
TEST_F(ZelIceMediaStreamNetworkTest, AHostWhoseEndpointCannotStartIsReportedAsNotAdded)
{
    FakeUnstartableTransport fake;
    Agent a;
    ASSERT_TRUE(ConstructOnAddress(a, &manual, &fake.base, "[2001:db8::1]:0"));
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL);
    std::vector<std::string> lines = log.Messages();
    auto at = std::find(lines.begin(), lines.end(),
                        "Could not start STUN endpoint for ICE host candidate: status code 28");
    ASSERT_NE(at, lines.end());
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(at[1], "Could not add ICE local host candidate");
    EXPECT_TRUE(a.Locked([](ZelIceInstanceState* i)
                         { return ZelListEmpty(&i->components.begin[0].localCandidates); }));
    ZelIceMediaStreamStop(&a.stream);
}

/* Waiting candidates start one a step, components in order and each component's candidates in the
   order they were made, whatever their kind. */
TEST_F(ZelIceMediaStreamNetworkTest, WaitingCandidatesStartInTheirComponentsListOrderWhateverTheirKind)
{
    BlackHole server;
    FakeRelayTransport relay;
    ZelTransportAddress interfaces[2];
    ZelTransportAddressConstructFromString(&interfaces[0], Udp(), "127.0.0.1", 9);
    const ZelSocketAddress relayAddress = FakeAddress("192.0.2.1:0");
    ZelTransportAddressConstructFromSocketAddress(&interfaces[1], &relay.base, &relayAddress);
    Agent a;
    ASSERT_TRUE(a.ConstructOn(&manual, interfaces, 2, server.port, 2));
    ZelTransportAddressDestruct(&interfaces[1]);
    ZelTransportAddressDestruct(&interfaces[0]);
    std::vector<std::string> order;
    auto note = [&]
    {
        std::vector<std::string> running = a.Locked(
            [](ZelIceInstanceState* i)
            {
                std::vector<std::string> out;
                for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(i); ++c)
                {
                    ZelList<ZelIceLocalCandidate>* list = &i->components.begin[c].localCandidates;
                    for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list);
                         n = n->next)
                    {
                        const bool reflexive =
                            n->element.address.addressType == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX;
                        if (n->element.state == ZEL_TRANSPORT_ADDRESS_STATE_PENDING && n->element.inProgress)
                            out.push_back((reflexive ? "srflx " : "relayed ") + std::to_string(c + 1));
                    }
                }
                return out;
            });
        for (const std::string& r : running)
            if (std::find(order.begin(), order.end(), r) == order.end())
                order.push_back(r);
    };
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    note();
    for (int step = 0; step < 3; ++step)
    {
        ZelIceMultimediaSessionPacingTimerExpired_(&a.session);
        note();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"srflx 1", "relayed 1", "srflx 2", "relayed 2"}));
    ZelIceMediaStreamStop(&a.stream);
}

/* An agent on a fake IPv6 socket checking against one remote candidate R1 at [2001:db8::3]:5000 of
   a peer with ufrag "peer": its first check is the socket's first datagram. */
struct FakeChecking
{
    FakeIpv6Transport fake;
    Agent a;
    ZelString ufrag, password, localUfrag, localPassword;

    FakeChecking()
    {
        for (ZelString* s : {&localUfrag, &localPassword})
            ZelStringConstructDefault(s, Alloc());
        ZelStringConstructCStr(&ufrag, "peer", Alloc());
        ZelStringConstructCStr(&password, "peerpassword0123456789", Alloc());
    }
    ~FakeChecking()
    {
        ZelIceMediaStreamStop(&a.stream);
        for (ZelString* s : {&localUfrag, &localPassword, &ufrag, &password})
            ZelStringDestruct(s);
    }
    bool weControl = false;
    ZelIceStaticMappingCallback map = nullptr;

    /* Gathered, with the peer's credentials and R1 for component 1; a second component has no remote
       candidate until the test gives one. */
    bool Prepare(ZelTimerManager* timers, bool controlling, uint32_t components = 1)
    {
        weControl = controlling;
        ZelSocketAddress local = FakeAddress("[2001:db8::1]:0");
        ZelTransportAddress interface;
        ZelTransportAddressConstructFromSocketAddress(&interface, &fake.base, &local);
        bool ok = a.ConstructOn(timers, &interface, components);
        ZelTransportAddressDestruct(&interface);
        ZelIceMultimediaSessionConfig config;
        ZelIceMultimediaSessionConfigConstruct(&config, Alloc());
        config.nat64Discovery = 0;
        config.staticMappingCallback = map;
        uint8_t lite = 0;
        ok = ok && ZelIceMultimediaSessionSetConfiguration(&a.session, &config) &&
             ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL) &&
             fake.sockets.size() == components &&
             ZelIceMediaStreamGetLocalIceState(&a.stream, &a.handle, &localUfrag, &localPassword, &lite) &&
             ZelIceMediaStreamSetRemoteIceState(&a.stream, &ufrag, &password, ZEL_FALSE, controlling,
                                                &a.handle);
        ZelIceMultimediaSessionConfigDestruct(&config);
        return ok && SetRemoteR1(a, &fake.base, "[2001:db8::3]:5000");
    }
    bool Check() { return ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL); }
    bool Start(ZelTimerManager* timers, bool controlling, bool failSends = false, uint32_t components = 1)
    {
        if (!Prepare(timers, controlling, components))
            return false;
        fake.sockets[0]->failSends = failSends;
        return Check();
    }
    /* A request of the peer's with the given USERNAME, signed with our password, claiming the role we do
       not have. */
    void Request(const ZelString* userName, const char* from, bool useCandidate = false,
                 uint32_t priority = 0x6EFFFFFF);
    /* The peer answers our first check, seeing us at our own address: the pair succeeds. */
    void AnswerFirstCheck(const char* mapped = "[2001:db8::1]:40000");
};

/* A datagram from `from` on a fake socket, as its receiver sees one. */
static void DeliverTo(FakeSocket* socket, const ZelStunMessage* message, const char* from)
{
    ZelDataBuffer bytes;
    ZelDataBufferConstruct(&bytes, 0, NULL);
    ASSERT_TRUE(ZelStunMessageSerialize(message, &bytes, Alloc()));
    ZelSocketAddress a = FakeAddress(from);
    ZelTransportAddress source;
    ZelTransportAddressConstructFromSocketAddress(&source, &socket->transport->base, &a);
    socket->receiver->plugIn->ProcessPacket(socket->receiver, &socket->base, bytes.data, bytes.size,
                                            &socket->transport->base, &source, nullptr);
    ZelTransportAddressDestruct(&source);
    ZelDataBufferDestruct(&bytes);
}

void FakeChecking::Request(const ZelString* userName, const char* from, bool useCandidate, uint32_t priority)
{
    ZelStunMessage request;
    ASSERT_NE(ZelIceBuildBindingRequest(&request, userName, &localPassword, priority, ZEL_TRUE,
                                        useCandidate ? ZEL_TRUE : ZEL_FALSE, ZEL_TRUE, weControl ? ZEL_FALSE : ZEL_TRUE,
                                        1, Alloc()),
              nullptr);
    DeliverTo(fake.sockets[0], &request, from);
    ZelStunMessageDestruct(&request);
}

void FakeChecking::AnswerFirstCheck(const char* mapped)
{
    ASSERT_FALSE(fake.sockets[0]->sent.empty());
    const std::vector<uint8_t>& check = fake.sockets[0]->sent[0].bytes;
    ZelDataBuffer bytes;
    ZelDataBufferConstruct(&bytes, (uint32_t)check.size(), Alloc());
    memcpy(bytes.data, check.data(), check.size());
    ZelDataBufferSetSize(&bytes, (uint32_t)check.size());
    ZelStunMessage request, response;
    ZelBool refuse = ZEL_FALSE;
    ASSERT_NE(ZelStunMessageConstructFromBuffer(&request, &bytes, ZEL_TRUE, &refuse, Alloc()), nullptr);
    ZelSocketAddress seen = FakeAddress(mapped);
    ASSERT_NE(ZelIceBuildBindingResponse(&response, &request, &seen, &password, Alloc()), nullptr);
    DeliverTo(fake.sockets[0], &response, "[2001:db8::3]:5000");
    ZelStunMessageDestruct(&response);
    ZelStunMessageDestruct(&request);
    ZelDataBufferDestruct(&bytes);
}

/* On a socket whose every send fails, each kind of message that could not leave is named: the
   answer to a good request, the error answer to a bad one, our own check with its pair, and the
   keepalive indication of a pair that had succeeded before the sends began to fail. */
TEST_F(ZelIceMediaStreamNetworkTest, MessagesThatCannotBeSentAreLoggedWithWhatTheyWere)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG});
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, true, true));
    ZelString user, badUser;
    ZelStringConstructFormatted(&user, Alloc(), "%s:peer", ZelStringCStr(&f.localUfrag));
    ZelStringConstructCStr(&badUser, "nocolon", Alloc());
    f.Request(&user, "[2001:db8::2]:5000");
    f.Request(&badUser, "[2001:db8::2]:5000");

    std::vector<std::string> lines = log.Messages(), functions = log.Functions();
    /* The function of the first line that starts and ends so; "" when none does. */
    auto logged = [&](const std::string& start, const std::string& end = "")
    {
        auto at = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& line)
                               {
                                   return line.compare(0, start.size(), start) == 0 &&
                                          line.size() >= end.size() &&
                                          line.compare(line.size() - end.size(), end.size(), end) == 0;
                               });
        return at != lines.end() ? functions[at - lines.begin()] : std::string();
    };
    const struct
    {
        const char* start;
        const char* end;
        const char* function;
    } failures[] = {
        {"Error sending STUN binding response", "", "SendBindingResponse"},
        {"Error sending STUN error response", "", "SendErrorResponse"},
        {"IceMediaStream ", ": 436 USERNAME missing colon (not a ufrag pair).", "SendErrorResponse"},
        {"Started ICE connectivity check H0/R1 ([2001:db8::1]:40000/[2001:db8::3]:5000, priority "
         "0x7effffff/0x7effffff) of component 1 of stream ",
         " [controlling]", "CompleteConnectivityCheck"},
        {"Could not send binding request to ICE peer for connectivity check H0/R1 of component 1 of stream ",
         "", "CompleteConnectivityCheck"},
    };
    for (const auto& failure : failures)
        EXPECT_EQ(logged(failure.start, failure.end), failure.function) << failure.start;
    EXPECT_EQ(logged("Error sending STUN binding indication"), "");
    ZelStringDestruct(&user);
    ZelStringDestruct(&badUser);

    FakeChecking kept;
    ASSERT_TRUE(kept.Start(&manual, false));
    ASSERT_NO_FATAL_FAILURE(kept.AnswerFirstCheck());
    ASSERT_EQ(kept.a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.succeeded; }),
              1u);
    kept.fake.sockets[0]->failSends = true;
    for (int tick = 0; tick < 2; ++tick) /* the first may find the check's send counted as traffic */
        ZelIceMediaStreamKeepaliveTick_(&kept.a.handle);
    lines = log.Messages();
    functions = log.Functions();
    EXPECT_EQ(logged("Error sending STUN binding indication"), "SendBindingIndication");
}

/* A DSCP value set before gathering goes to sockets that can take one; a socket without the
   operation is no failure worth a line. */
TEST_F(ZelIceMediaStreamNetworkTest, ADscpValueSetBeforeGatheringSkipsSocketsWithoutTheOperation)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
    FakeIpv6Transport fake;
    Agent a;
    ZelSocketAddress local = FakeAddress("[2001:db8::1]:0");
    ZelTransportAddress interface;
    ZelTransportAddressConstructFromSocketAddress(&interface, &fake.base, &local);
    ASSERT_TRUE(a.ConstructOn(&manual, &interface, 1));
    ZelTransportAddressDestruct(&interface);
    ASSERT_EQ(FakeSocketTable()->SetDscp, nullptr);
    ASSERT_TRUE(ZelIceMediaStreamSetComponentDscp(&a.stream, 1, 34));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    EXPECT_EQ(fake.sockets.size(), 1u);
    EXPECT_EQ(log.Messages(), std::vector<std::string>());
    ZelIceMediaStreamStop(&a.stream);
}

/* A check whose connection is still opening sends its request, and says it started, only once the
   connect completes. */
TEST_F(ZelIceMediaStreamNetworkTest, CheckOnAnOpeningConnectionStartsWhenTheConnectCompletes)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    FakeChecking f;
    ASSERT_TRUE(f.Prepare(&manual, true));
    FakeSocket* socket = f.fake.sockets[0];
    socket->connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    ASSERT_TRUE(f.Check());
    auto count = [&](const std::string& start)
    {
        std::vector<std::string> lines = log.Messages();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line)
                             { return line.compare(0, start.size(), start) == 0; });
    };
    const std::string started = "Started ICE connectivity check H0/R1 ";
    EXPECT_EQ(count("Connection in progress to ICE Peer for connectivity check H0/R1 of component 1 "), 1);
    EXPECT_EQ(count(started), 0);
    EXPECT_EQ(socket->SentCount(), 0u);

    std::vector<FakeConnection*> connections = socket->Connections();
    ASSERT_EQ(connections.size(), 1u);
    socket->receiver->plugIn->ConnectComplete(socket->receiver, &connections[0]->base,
                                              connections[0]->userData, 1, 0);
    EXPECT_EQ(count(started), 1);
    EXPECT_EQ(socket->SentCount(), 1u);
}

/* A nomination that cannot leave names both its pairs: the valid pair nominated and the check that
   found it. */
TEST_F(ZelIceMediaStreamNetworkTest, NominationThatCannotBeSentNamesItsPairs)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_INFO});
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, true));
    f.fake.sockets[0]->failSends = true;
    ASSERT_NO_FATAL_FAILURE(f.AnswerFirstCheck());
    const std::string start = "Could not send binding request to ICE peer for nomination of H0/R1 (base H0/R1) "
                              "of component 1 of stream ";
    const std::string end = ": network error";
    std::vector<std::string> lines = log.Messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line)
                            {
                                return line.compare(0, start.size(), start) == 0 && line.size() >= end.size() &&
                                       line.compare(line.size() - end.size(), end.size(), end) == 0;
                            }))
        << ::testing::PrintToString(lines);
}

/* The first component's pair with a remote address, or none. */
static ZelIceCandidatePair* PairTo_(ZelIceInstanceState* i, const ZelSocketAddress* address)
{
    ZelList<ZelIceCandidatePair>* pairs = &i->components.begin[0].checks.checkList;
    for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
        if (ZelSocketAddressEqual(&p->element.remote->socketAddress, address))
            return &p->element;
    return nullptr;
}

/* The pair of a local and a remote address, as (state, closed for good); (-1, false) when none. */
static std::pair<int32_t, bool> PairState(Agent& a, const char* remote)
{
    ZelSocketAddress address = FakeAddress(remote);
    return a.Locked(
        [&](ZelIceInstanceState* i)
        {
            const ZelIceCandidatePair* p = PairTo_(i, &address);
            return p != nullptr ? std::make_pair((int32_t)p->state, p->context.kind == ZEL_ICECONNECTION_CLOSED)
                                : std::make_pair((int32_t)-1, false);
        });
}

/* A check started again on the connection of its first try asks that connection whether it is
   still open: one that says it is not fails the check before any request is sent. */
TEST_F(ZelIceMediaStreamNetworkTest, CheckOnAConnectionThatSaysItIsClosedFailsAtItsStart)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, true));
    FakeSocket* socket = f.fake.sockets[0];
    std::vector<FakeConnection*> connections = socket->Connections();
    ASSERT_EQ(connections.size(), 1u);
    ZelTransportConnectionPlugIn closed = *FakeConnectionTable();
    closed.GetState = [](ZelTransportConnection*) -> int32_t
    { return ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED; };
    connections[0]->base.plugIn = &closed;

    /* A role conflict puts the pair back to waiting with its connection kept. */
    ASSERT_EQ(socket->SentCount(), 1u);
    {
        const std::vector<uint8_t> check = socket->sent[0].bytes;
        ZelDataBuffer bytes;
        ZelDataBufferConstruct(&bytes, (uint32_t)check.size(), Alloc());
        memcpy(bytes.data, check.data(), check.size());
        ZelDataBufferSetSize(&bytes, (uint32_t)check.size());
        ZelStunMessage request, conflict;
        ZelBool refuse = ZEL_FALSE;
        ASSERT_NE(ZelStunMessageConstructFromBuffer(&request, &bytes, ZEL_TRUE, &refuse, Alloc()), nullptr);
        ASSERT_NE(ZelIceBuildErrorResponse(&conflict, &request, 487, "Role Conflict", NULL, &f.password, NULL,
                                           Alloc()),
                  nullptr);
        DeliverTo(socket, &conflict, "[2001:db8::3]:5000");
        ZelStunMessageDestruct(&conflict);
        ZelStunMessageDestruct(&request);
        ZelDataBufferDestruct(&bytes);
    }
    ASSERT_EQ(PairState(f.a, "[2001:db8::3]:5000").first, ZEL_ICECHECKSTATE_WAITING);

    ZelIceMultimediaSessionPacingTimerExpired_(&f.a.session);
    EXPECT_EQ(PairState(f.a, "[2001:db8::3]:5000").first, ZEL_ICECHECKSTATE_FAILED);
    EXPECT_EQ(socket->SentCount(), 1u);
    std::vector<std::string> lines = log.Messages();
    const std::string failed =
        "Connection failed to ICE Peer for connectivity check H0/R1 of component 1 of stream ";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line)
                            { return line.compare(0, failed.size(), failed) == 0; }));
    connections[0]->base.plugIn = FakeConnectionTable();
}

/* A check whose USERNAME cannot be built fails without sending, but keeps its connection: the peer's
   request on the pair starts it again as a triggered check. */
TEST_F(ZelIceMediaStreamNetworkTest, ACheckWithoutAUserNameFailsAndATriggeredCheckStartsItAgain)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    FakeChecking f;
    const char* remote = "[2001:db8::3]:5000";
    {
        ZelTestHookScope hooks("SendPairRequest_.userName", [] { ZelTestHookFailHere(); });
        ASSERT_TRUE(f.Start(&manual, true));
        ASSERT_TRUE(hooks.Reached());
    }
    EXPECT_EQ(PairState(f.a, remote), std::make_pair((int32_t)ZEL_ICECHECKSTATE_FAILED, false));
    FakeSocket* socket = f.fake.sockets[0];
    EXPECT_EQ(socket->SentCount(), 0u);
    std::vector<std::string> lines = log.Messages();
    const std::string refused =
        "Could not construct ICE username for connectivity check H0/R1 of component 1 of stream ";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line)
                            { return line.compare(0, refused.size(), refused) == 0; }),
              1)
        << ::testing::PrintToString(lines);

    ZelString user;
    ZelStringConstructFormatted(&user, Alloc(), "%s:peer", ZelStringCStr(&f.localUfrag));
    f.Request(&user, remote);
    ZelStringDestruct(&user);
    EXPECT_EQ(PairState(f.a, remote), std::make_pair((int32_t)ZEL_ICECHECKSTATE_INPROGRESS, false));
    EXPECT_EQ(socket->SentCount(), 2u) << "the answer to the peer and our own check";
#endif
}

/* Stopping checking stops a check under way: its request is ended as stopped, not left to the
   endpoint's retransmissions, and the pair is never started again. */
TEST_F(ZelIceMediaStreamNetworkTest, StoppingCheckingStopsTheRequestOfACheckUnderWay)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, true));
    const char* remote = "[2001:db8::3]:5000";
    ASSERT_EQ(PairState(f.a, remote), std::make_pair((int32_t)ZEL_ICECHECKSTATE_INPROGRESS, false));
    auto outstanding = [&]
    {
        ZelStunEndpoint* endpoint =
            f.a.Locked([](ZelIceInstanceState* i) { return &i->net->hosts.begin[0]->endpoint; });
        ZelMutexLock(&endpoint->lock);
        bool any = !ZelHashMapEmpty(&endpoint->transactions);
        ZelMutexUnlock(&endpoint->lock);
        return any;
    };
    ASSERT_TRUE(outstanding());
    ASSERT_TRUE(ZelIceMediaStreamStopConnectivityChecking(&f.a.stream, &f.a.handle));
    EXPECT_EQ(PairState(f.a, remote), std::make_pair((int32_t)ZEL_ICECHECKSTATE_FAILED, true));
    EXPECT_FALSE(outstanding()) << "the endpoint still retransmits the stopped check";
    std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line)
                            {
                                return line.find("ICE connectivity check H0/R1 of component 1 of stream ") == 0 &&
                                       line.find(", instance 1 stopped") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(lines);
}

/* An answer that saw another address than the host's gives a local peer-reflexive candidate: its
   base is the host, it records the pair whose check found it, and the valid pair is made with it. */
TEST_F(ZelIceMediaStreamNetworkTest, ACheckAnsweredWithAnotherMappedAddressLearnsAPeerReflexiveCandidate)
{
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, true));
    ASSERT_NO_FATAL_FAILURE(f.AnswerFirstCheck("[2001:db8::9]:41000"));
    ZelSocketAddress remote = FakeAddress("[2001:db8::3]:5000");
    ZelSocketAddress mapped = FakeAddress("[2001:db8::9]:41000");
    bool found = f.a.Locked(
        [&](ZelIceInstanceState* i)
        {
            ZelIceCandidatePair* pair = PairTo_(i, &remote);
            ZelList<ZelIceLocalCandidate>* locals = &i->components.begin[0].localCandidates;
            ZelIceLocalCandidate* learnt = NULL;
            for (ZelListNode<ZelIceLocalCandidate>* l = ZelListBegin(locals); l != ZelListEnd(locals);
                 l = l->next)
                if (l->element.address.addressType == ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX)
                    learnt = &l->element;
            if (pair == NULL || learnt == NULL || pair->valid == NULL)
                return false;
            EXPECT_TRUE(ZelSocketAddressEqual(&learnt->address.socketAddress, &mapped));
            EXPECT_EQ(learnt->base, pair->localCandidate);
            EXPECT_EQ(learnt->pair, pair);
            EXPECT_EQ(learnt->temporary, 0u) << "set up once its base and pair are";
            EXPECT_EQ(pair->valid->local, &learnt->address);
            EXPECT_STREQ(ZelIceAddressFoundation(&learnt->address), "P0-R1");
            return true;
        });
    EXPECT_TRUE(found) << "no valid pair, or no peer-reflexive candidate";
}

/* The stop of a pair's request finishes outside the lock; a close that retires the pair meanwhile
   waits for it before the pair goes. */
TEST_F(ZelIceMediaStreamNetworkTest, APairRetiredWhileItsStopFinishesWaitsForIt)
{
    ZEL_TEST_NEEDS_HOOKS();
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, true));
    ZelSocketAddress remote = FakeAddress("[2001:db8::3]:5000");
    ZelIceCandidatePair* pair = f.a.Locked([&](ZelIceInstanceState* i) { return PairTo_(i, &remote); });
    ASSERT_NE(pair, nullptr);
    std::thread closer;
    std::atomic<bool> closed{false};
    {
        ZelTestHookScope held("RunPairStops_",
                              [&]
                              {
                                  closer = std::thread(
                                      [&]
                                      {
                                          ZelIceMediaStreamFireCloseUnselectedTimer_(&f.a.handle);
                                          closed = true;
                                      });
                                  EXPECT_TRUE(e2e::PollUntil(
                                      [&]
                                      { return ZelCallbackGuardGetWaiterCount(&pair->context.guard) > 0; },
                                      30));
                                  EXPECT_FALSE(closed.load());
                              });
        ASSERT_TRUE(ZelIceMediaStreamStopConnectivityChecking(&f.a.stream, &f.a.handle));
    }
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(f.a.Locked([&](ZelIceInstanceState* i) { return PairTo_(i, &remote); }), nullptr);
}

/* A pair's keepalive timer is its own and starts with its success, not while the pair is still
   checking. A pair that stopped sends no keepalive. */
TEST_F(ZelIceMediaStreamNetworkTest, EachWorkingPairKeepsItsOwnKeepaliveTimer)
{
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, false));
    ZelSocketAddress remote = FakeAddress("[2001:db8::3]:5000");
    auto timerActive = [&]
    { return f.a.Locked([&](ZelIceInstanceState* i) { return (bool)ZelTimerIsActive(&PairTo_(i, &remote)->keepalive); }); };
    auto indications = [&]
    {
        return std::count_if(f.fake.sockets[0]->sent.begin(), f.fake.sockets[0]->sent.end(),
                             [](const FakeSent& s)
                             { return s.bytes.size() >= 2 && s.bytes[0] == 0x00 && s.bytes[1] == 0x11; });
    };
    EXPECT_FALSE(timerActive());
    ASSERT_NO_FATAL_FAILURE(f.AnswerFirstCheck());
    ASSERT_EQ(PairState(f.a, "[2001:db8::3]:5000").first, (int32_t)ZEL_ICECHECKSTATE_SUCCEEDED);
    EXPECT_TRUE(timerActive());
    ZelIceMediaStreamKeepaliveTick_(&f.a.handle);
    EXPECT_EQ(indications(), 1);

    ASSERT_TRUE(ZelIceMediaStreamStopConnectivityChecking(&f.a.stream, &f.a.handle));
    ASSERT_EQ(PairState(f.a, "[2001:db8::3]:5000"), std::make_pair((int32_t)ZEL_ICECHECKSTATE_FAILED, true));
    EXPECT_FALSE(timerActive()) << "a stopped pair's keepalive timer still runs";
    ZelIceMediaStreamKeepaliveTick_(&f.a.handle);
    EXPECT_EQ(indications(), 1);
}

/* Once a pair is selected, the peer's request for another pair stops that one for good: it fails and
   is never started again, and a connection it had opened closes. One pair was stopped by the
   selection, the other failed its own check with its connection open: both are closed, so neither
   request starts a check. The second component's waiting check keeps checking under way. */
TEST_F(ZelIceMediaStreamNetworkTest, WithAPairSelectedAPeersRequestForAnotherPairStopsIt)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, false, false, 2));
    ASSERT_TRUE(SetRemotes(f.a, &f.fake.base, {"[2001:db8::3]:5000", "[2001:db8::4]:5000"}));
    ASSERT_TRUE(SetRemotes(f.a, &f.fake.base, {"[2001:db8::3]:5001"}, 2));
    ZelString user;
    ZelStringConstructFormatted(&user, Alloc(), "%s:peer", ZelStringCStr(&f.localUfrag));
    const char* learnt = "[2001:db8::2]:5000";
    f.Request(&user, learnt);
    std::vector<FakeSent> sent = f.fake.sockets[0]->sent;
    ZelSocketAddress learntAddress = FakeAddress(learnt);
    auto check = std::find_if(sent.begin(), sent.end(),
                              [&](const FakeSent& s)
                              {
                                  return ZelSocketAddressEqual(&s.to, &learntAddress) && s.bytes.size() >= 2 &&
                                         s.bytes[0] == 0x00 && s.bytes[1] == 0x01;
                              });
    ASSERT_NE(check, sent.end()) << "no triggered check to the learnt address";
    {
        ZelDataBuffer bytes;
        ZelDataBufferConstruct(&bytes, (uint32_t)check->bytes.size(), Alloc());
        memcpy(bytes.data, check->bytes.data(), check->bytes.size());
        ZelDataBufferSetSize(&bytes, (uint32_t)check->bytes.size());
        ZelStunMessage request, refusal;
        ZelBool refuse = ZEL_FALSE;
        ASSERT_NE(ZelStunMessageConstructFromBuffer(&request, &bytes, ZEL_TRUE, &refuse, Alloc()), nullptr);
        ASSERT_NE(ZelIceBuildErrorResponse(&refusal, &request, 400, "Bad Request", NULL, &f.password, NULL, Alloc()),
                  nullptr);
        DeliverTo(f.fake.sockets[0], &refusal, learnt);
        ZelStunMessageDestruct(&refusal);
        ZelStunMessageDestruct(&request);
        ZelDataBufferDestruct(&bytes);
    }
    ASSERT_EQ(PairState(f.a, learnt).first, ZEL_ICECHECKSTATE_FAILED);
    ASSERT_NO_FATAL_FAILURE(f.AnswerFirstCheck());
    f.Request(&user, "[2001:db8::3]:5000", true);
    ZelIceCandidatePair* selected =
        f.a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.selected; });
    ASSERT_NE(selected, nullptr);
    const size_t open = f.fake.sockets[0]->Connections().size();

    for (const char* from : {learnt, "[2001:db8::4]:5000"})
    {
        SCOPED_TRACE(from);
        f.Request(&user, from);
        EXPECT_EQ(PairState(f.a, from), std::make_pair((int32_t)ZEL_ICECHECKSTATE_FAILED, true));
    }
    EXPECT_EQ(f.fake.sockets[0]->Connections().size(), open - 1) << "the failed check's connection";
    EXPECT_EQ(f.a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.selected; }),
              selected);
    EXPECT_EQ(ZelIceMediaStreamGetCheckingState(&f.a.stream, &f.a.handle), ZEL_ICEPHASE_RUNNING);
    std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line)
                            {
                                return line.find("Not starting connectivity check H0/") == 0 &&
                                       line.find(": connection already closed") != std::string::npos;
                            }),
              2);

    /* A pair closed for good, by its failed check or by the selection, takes neither a later request
       nor the peer's nomination. */
    f.Request(&user, learnt, true);
    lines = log.Messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line)
                            {
                                return line.find("Not starting connectivity check H0/") == 0 &&
                                       line.find(": connection already closed") != std::string::npos;
                            }),
              3);
    EXPECT_EQ(PairState(f.a, learnt), std::make_pair((int32_t)ZEL_ICECHECKSTATE_FAILED, true));
    EXPECT_FALSE(f.a.Locked(
        [&](ZelIceInstanceState* i)
        {
            ZelSocketAddress address = FakeAddress(learnt);
            ZelList<ZelIceCandidatePair>* pairs = &i->components.begin[0].checks.checkList;
            for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
                if (ZelSocketAddressEqual(&p->element.remote->socketAddress, &address))
                    return p->element.nominatedByPeer != 0;
            return true;
        }));
    ZelStringDestruct(&user);
}

/* Checking that has ended without a selected pair still answers the peer with a check of its own:
   the pair its request makes starts failed and is checked at once, so a late peer can still get
   through. */
TEST_F(ZelIceMediaStreamNetworkTest, AfterCheckingEndsAPeersRequestStillStartsItsCheck)
{
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, false));
    f.a.Locked(
        [](ZelIceInstanceState* i)
        {
            i->checking = ZEL_ICEPHASE_DONE;
            return 0;
        });
    ZelString user;
    ZelStringConstructFormatted(&user, Alloc(), "%s:peer", ZelStringCStr(&f.localUfrag));
    const char* learnt = "[2001:db8::2]:5000";
    f.Request(&user, learnt);
    ZelSocketAddress learntAddress = FakeAddress(learnt);
    const std::vector<FakeSent>& sent = f.fake.sockets[0]->sent;
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                            [&](const FakeSent& s)
                            {
                                return ZelSocketAddressEqual(&s.to, &learntAddress) && s.bytes.size() >= 2 &&
                                       s.bytes[0] == 0x00 && s.bytes[1] == 0x01;
                            }))
        << "no triggered check to the learnt address";
    EXPECT_EQ(PairState(f.a, learnt).first, (int32_t)ZEL_ICECHECKSTATE_INPROGRESS);
    ZelStringDestruct(&user);
}

/* The fake socket's connection to `remote`, made by a request from it; null when there is none. */
static FakeConnection* ConnectionTo_(FakeSocket* socket, const char* remote)
{
    ZelSocketAddress address = FakeAddress(remote);
    FakeConnection* connection = nullptr;
    for (FakeConnection* c : socket->Connections())
        if (ZelSocketAddressEqual(&c->remote, &address))
            connection = c;
    return connection;
}

/* A pair closed for good keeps its connection until the step that closed it is out of the lock (or
   until a later request stops it): media and STUN still arriving on it meanwhile reach no one, not
   even as activity. */
TEST_F(ZelIceMediaStreamNetworkTest, NothingArrivingOnAClosedPairsConnectionCounts)
{
    ZEL_TEST_NEEDS_HOOKS();
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, false));
    FakeSocket* socket = f.fake.sockets[0];
    ZelString user;
    ZelStringConstructFormatted(&user, Alloc(), "%s:peer", ZelStringCStr(&f.localUfrag));
    const char* learnt = "[2001:db8::2]:5000";
    const ZelSocketAddress learntAddress = FakeAddress(learnt);
    f.Request(&user, learnt);
    FakeConnection* connection = ConnectionTo_(socket, learnt);
    ASSERT_NE(connection, nullptr) << "no connection for the triggered check";
    std::vector<FakeSent> sent = socket->sent;
    auto check = std::find_if(sent.begin(), sent.end(),
                              [&](const FakeSent& s)
                              {
                                  return ZelSocketAddressEqual(&s.to, &learntAddress) &&
                                         s.bytes.size() >= 2 && s.bytes[0] == 0x00 && s.bytes[1] == 0x01;
                              });
    ASSERT_NE(check, sent.end());
    std::vector<uint8_t> peerRequest;
    {
        ZelDataBuffer bytes;
        ZelDataBufferConstruct(&bytes, (uint32_t)check->bytes.size(), Alloc());
        memcpy(bytes.data, check->bytes.data(), check->bytes.size());
        ZelDataBufferSetSize(&bytes, (uint32_t)check->bytes.size());
        ZelStunMessage request, refusal, own;
        ZelBool refuse = ZEL_FALSE;
        ASSERT_NE(ZelStunMessageConstructFromBuffer(&request, &bytes, ZEL_TRUE, &refuse, Alloc()), nullptr);
        ASSERT_NE(ZelIceBuildErrorResponse(&refusal, &request, 400, "Bad Request", NULL, &f.password, NULL,
                                           Alloc()),
                  nullptr);
        DeliverTo(socket, &refusal, learnt);
        ASSERT_NE(ZelIceBuildBindingRequest(&own, &user, &f.localPassword, 0x6EFFFFFF, ZEL_TRUE, ZEL_FALSE,
                                            ZEL_TRUE, ZEL_TRUE, 1, Alloc()),
                  nullptr);
        ZelDataBuffer serialized;
        ZelDataBufferConstruct(&serialized, 0, NULL);
        ASSERT_TRUE(ZelStunMessageSerialize(&own, &serialized, Alloc()));
        peerRequest.assign(serialized.data, serialized.data + serialized.size);
        ZelDataBufferDestruct(&serialized);
        ZelStunMessageDestruct(&own);
        ZelStunMessageDestruct(&refusal);
        ZelStunMessageDestruct(&request);
        ZelDataBufferDestruct(&bytes);
    }
    ASSERT_EQ(PairState(f.a, learnt), std::make_pair((int32_t)ZEL_ICECHECKSTATE_FAILED, true));

    const std::string media = "media on a closed pair";
    auto arrive = [&](const std::vector<uint8_t>& data)
    {
        socket->receiver->plugIn->ProcessData(socket->receiver, &connection->base, connection->userData,
                                              data.data(), data.size(), 1, nullptr);
    };
    auto nothingCounts = [&]
    {
        const int activity = f.a.activity.load();
        const uint64_t packets = f.a.packetCount.load();
        const size_t sends = socket->SentCount();
        arrive(std::vector<uint8_t>(media.begin(), media.end()));
        arrive(peerRequest);
        EXPECT_EQ(f.a.activity.load(), activity);
        EXPECT_EQ(f.a.packetCount.load(), packets);
        EXPECT_EQ(socket->SentCount(), sends) << "answered on a closed pair's connection";
    };
    {
        SCOPED_TRACE("closed, its connection kept");
        nothingCounts();
        /* The peer's close is skipped too: the pair failed already and keeps the connection to close.
           (A stream transport's endpoint reports the close; this one is driven by hand.) */
        ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        ZelStunEndpoint* endpoint =
            f.a.Locked([](ZelIceInstanceState* i) { return &i->net->hosts.begin[0]->endpoint; });
        auto* closed = static_cast<ZelStunEndpointConnection*>(connection->userData);
        ZelIceMediaStreamOnConnectionClosed_(endpoint, closed, closed->user, 0);
        for (const std::string& line : log.Messages())
            EXPECT_EQ(line.find("Connection closed from ICE Peer"), std::string::npos) << line;
        std::vector<FakeConnection*> open = socket->Connections();
        EXPECT_NE(std::find(open.begin(), open.end(), connection), open.end())
            << "closed on the peer's close";
    }
    {
        /* The peer's next request stops the pair, whose connection then closes after the lock. */
        ZelTestHookScope held("OutboxFlush_",
                              [&]
                              {
                                  SCOPED_TRACE("closed, its connection closing");
                                  nothingCounts();
                              });
        f.Request(&user, learnt);
        EXPECT_TRUE(held.Reached());
    }
    std::vector<FakeConnection*> open = socket->Connections();
    EXPECT_EQ(std::find(open.begin(), open.end(), connection), open.end());
    ZelStringDestruct(&user);
}

/* The peer's close fails a check under way; a succeeded pair that waited for it is nominated at once,
   not when the nomination timer ends. */
TEST_F(ZelIceMediaStreamNetworkTest, APeersCloseOfABetterChecksConnectionLetsTheSucceededPairBeNominated)
{
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, true));
    FakeSocket* socket = f.fake.sockets[0];
    ZelString user;
    ZelStringConstructFormatted(&user, Alloc(), "%s:peer", ZelStringCStr(&f.localUfrag));
    const char* better = "[2001:db8::2]:5000";
    const char* r1 = "[2001:db8::3]:5000";
    ZelSocketAddress betterAddress = FakeAddress(better);
    f.Request(&user, better, false, 0x7FFFFFFE);
    ZelStringDestruct(&user);
    ASSERT_EQ(PairState(f.a, better), std::make_pair((int32_t)ZEL_ICECHECKSTATE_INPROGRESS, false));
    f.AnswerFirstCheck();
    ASSERT_EQ(PairState(f.a, r1).first, (int32_t)ZEL_ICECHECKSTATE_SUCCEEDED)
        << "nominated before the better check";
    FakeConnection* connection = nullptr;
    for (FakeConnection* c : socket->Connections())
        if (ZelSocketAddressEqual(&c->remote, &betterAddress))
            connection = c;
    ASSERT_NE(connection, nullptr);
    /* A stream transport's endpoint reports the close; this one is driven by hand. */
    ZelStunEndpoint* endpoint =
        f.a.Locked([](ZelIceInstanceState* i) { return &i->net->hosts.begin[0]->endpoint; });
    auto* closed = static_cast<ZelStunEndpointConnection*>(connection->userData);
    ZelIceMediaStreamOnConnectionClosed_(endpoint, closed, closed->user, 0);
    EXPECT_EQ(PairState(f.a, better), std::make_pair((int32_t)ZEL_ICECHECKSTATE_FAILED, true));
    EXPECT_EQ(PairState(f.a, r1).first, (int32_t)ZEL_ICECHECKSTATE_NOMINATING);
}

/* A peer without ICE closes its default pair's connection: the pair was never checked, so it is not
   failed like a check's; it stays selected with its context closed, the owner hears that the
   component closed, and a send finds no connection. */
TEST_F(ZelIceMediaStreamNetworkTest, APeersCloseOfADefaultPairsConnectionKeepsItSelectedAndTellsTheOwner)
{
    FakeIpv6Transport fake;
    Agent a;
    ASSERT_TRUE(ConstructOnAddress(a, &manual, &fake.base, "[2001:db8::1]:0"));
    ZelIceMultimediaSessionConfig config;
    ZelIceMultimediaSessionConfigConstruct(&config, Alloc());
    config.nat64Discovery = 0;
    ASSERT_TRUE(ZelIceMultimediaSessionSetConfiguration(&a.session, &config));
    ZelIceMultimediaSessionConfigDestruct(&config);
    const char* peer = "[2001:db8::3]:5000";
    ASSERT_TRUE(DescribePlainRemote(a, {peer}));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    ASSERT_TRUE(a.WaitChecking());
    ASSERT_TRUE(a.CheckingSuccess());
    ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "media", 5));
    FakeSocket* socket = fake.sockets[0];
    FakeConnection* connection = ConnectionTo_(socket, peer);
    ASSERT_NE(connection, nullptr);

    ZelLogCapture log(ZelIceGetLogCategory(),
                      {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
    ZelStunEndpoint* endpoint =
        a.Locked([](ZelIceInstanceState* i) { return &i->net->hosts.begin[0]->endpoint; });
    auto* closed = static_cast<ZelStunEndpointConnection*>(connection->userData);
    ZelIceMediaStreamOnConnectionClosed_(endpoint, closed, closed->user, 0);
    EXPECT_EQ(a.ClosedComponents(), std::vector<uint32_t>{1});
    struct Seen
    {
        bool selected;
        int32_t state;
        uint32_t kind;
        bool inUse, connection;
    };
    Seen seen = a.Locked(
        [](ZelIceInstanceState* i)
        {
            ZelIceCandidatePair* pair = &ZelListBegin(&i->components.begin[0].checks.checkList)->element;
            return Seen{i->components.begin[0].checks.selected == pair, pair->state, pair->context.kind,
                        pair->context.inUse != 0, pair->connection != NULL};
        });
    EXPECT_TRUE(seen.selected);
    EXPECT_EQ(seen.state, (int32_t)ZEL_ICECHECKSTATE_SELECTED);
    EXPECT_EQ(seen.kind, (uint32_t)ZEL_ICECONNECTION_CLOSED);
    EXPECT_FALSE(seen.inUse);
    EXPECT_FALSE(seen.connection);
    for (const std::string& line : log.Messages())
    {
        EXPECT_EQ(line.find("Connection closed from ICE Peer"), std::string::npos) << line;
        EXPECT_EQ(line.find("Changing state of selected pair"), std::string::npos) << line;
    }
    /* Refused without a line: the component has its selected pair, only its connection is gone. */
    const size_t lines = log.Messages().size();
    const size_t sent = socket->SentCount();
    EXPECT_FALSE(ZelIceMediaStreamSend(&a.stream, 1, "media", 5));
    EXPECT_EQ(log.Messages().size(), lines) << ::testing::PrintToString(log.Messages());
    EXPECT_EQ(socket->SentCount(), sent);
    EXPECT_EQ(a.CheckingCalls(), 1);
}

/* The state of component 1's server-reflexive candidate, -1 when it has none. */
/* A connection's events pass its pair's context guard first: a pair on its way out has disabled it
   (its destruct does so before it closes the connection), and what still arrives is dropped, not
   handed to the pair whose memory goes next. */
TEST_F(ZelIceMediaStreamNetworkTest, EventsOnAConnectionWhosePairIsGoingAreDropped)
{
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, false));
    FakeSocket* socket = f.fake.sockets[0];
    ZelString user;
    ZelStringConstructFormatted(&user, Alloc(), "%s:peer", ZelStringCStr(&f.localUfrag));
    const char* learnt = "[2001:db8::2]:5000";
    const ZelSocketAddress learntAddress = FakeAddress(learnt);
    f.Request(&user, learnt);
    FakeConnection* connection = ConnectionTo_(socket, learnt);
    ASSERT_NE(connection, nullptr) << "no connection for the triggered check";
    ASSERT_EQ(PairState(f.a, learnt), std::make_pair((int32_t)ZEL_ICECHECKSTATE_INPROGRESS, false));
    std::vector<uint8_t> refusal;
    {
        const FakeSent& check = socket->sent.back();
        ZelDataBuffer bytes;
        ZelDataBufferConstruct(&bytes, (uint32_t)check.bytes.size(), Alloc());
        memcpy(bytes.data, check.bytes.data(), check.bytes.size());
        ZelDataBufferSetSize(&bytes, (uint32_t)check.bytes.size());
        ZelStunMessage request, answer;
        ZelBool refuse = ZEL_FALSE;
        ASSERT_NE(ZelStunMessageConstructFromBuffer(&request, &bytes, ZEL_TRUE, &refuse, Alloc()), nullptr);
        ASSERT_NE(
            ZelIceBuildErrorResponse(&answer, &request, 400, "Bad Request", NULL, &f.password, NULL, Alloc()),
            nullptr);
        ZelDataBuffer serialized;
        ZelDataBufferConstruct(&serialized, 0, NULL);
        ASSERT_TRUE(ZelStunMessageSerialize(&answer, &serialized, Alloc()));
        refusal.assign(serialized.data, serialized.data + serialized.size);
        ZelDataBufferDestruct(&serialized);
        ZelStunMessageDestruct(&answer);
        ZelStunMessageDestruct(&request);
        ZelDataBufferDestruct(&bytes);
    }
    ZelCallbackGuard* guard =
        f.a.Locked([&](ZelIceInstanceState* i) { return &PairTo_(i, &learntAddress)->context.guard; });
    const std::string media = "media for a pair on its way out";
    auto arrive = [&](const std::vector<uint8_t>& data)
    {
        socket->receiver->plugIn->ProcessData(socket->receiver, &connection->base, connection->userData,
                                              data.data(), data.size(), 1, nullptr);
    };
    const int activity = f.a.activity.load();
    const uint64_t packets = f.a.packetCount.load();
    ZelCallbackGuardDisable(guard);
    arrive(std::vector<uint8_t>(media.begin(), media.end()));
    arrive(refusal);
    EXPECT_EQ(f.a.activity.load(), activity);
    EXPECT_EQ(f.a.packetCount.load(), packets);
    EXPECT_EQ(PairState(f.a, learnt), std::make_pair((int32_t)ZEL_ICECHECKSTATE_INPROGRESS, false))
        << "the check's answer reached the pair";
    /* The same connection delivers again once its pair lets it. */
    ZelCallbackGuardEnable(guard);
    arrive(std::vector<uint8_t>(media.begin(), media.end()));
    EXPECT_EQ(f.a.packetCount.load(), packets + 1);
    ZelStringDestruct(&user);
}

/* The owner handles media outside the instance's guard, so a stop gets past the guards meanwhile;
   the stream still outlives the callback, because the stop then waits for the endpoint. */
TEST_F(ZelIceMediaStreamNetworkTest, AStopProceedsPastTheGuardsWhileTheOwnerHandlesMediaButWaitsForIt)
{
    ZEL_TEST_NEEDS_HOOKS();
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, false));
    FakeSocket* socket = f.fake.sockets[0];
    ZelString user;
    ZelStringConstructFormatted(&user, Alloc(), "%s:peer", ZelStringCStr(&f.localUfrag));
    const char* learnt = "[2001:db8::2]:5000";
    f.Request(&user, learnt);
    ZelStringDestruct(&user);
    FakeConnection* connection = ConnectionTo_(socket, learnt);
    ASSERT_NE(connection, nullptr) << "no connection for the triggered check";

    std::atomic<bool> pastGuards{false}, stopped{false};
    bool pastGuardsInCallback = false, stoppedInCallback = true;
    std::thread stopper;
    ZelTestHookScope held("ZelIceMediaStreamStop", [&] { pastGuards = true; });
    f.a.onPacket = [&]
    {
        if (stopper.joinable())
            return;
        stopper = std::thread(
            [&]
            {
                ZelIceMediaStreamStop(&f.a.stream);
                stopped = true;
            });
        pastGuardsInCallback = e2e::PollUntil([&] { return pastGuards.load(); }, 10);
        stoppedInCallback = stopped.load();
    };
    const std::string media = "media while the stream stops";
    socket->receiver->plugIn->ProcessData(socket->receiver, &connection->base, connection->userData,
                                          (const uint8_t*)media.data(), media.size(), 1, nullptr);
    ASSERT_TRUE(stopper.joinable()) << "the media did not reach the owner";
    stopper.join();
    EXPECT_TRUE(pastGuardsInCallback) << "the stop waited for the owner's packet callback at the guards";
    EXPECT_FALSE(stoppedInCallback) << "the stop ended while the owner still handled the packet";
    EXPECT_TRUE(stopped.load());
}

/* Whether component 1's server-reflexive candidate holds its connection to the STUN server in use. */
static bool ReflexiveInUse(Agent& a)
{
    return a.Locked(
        [](ZelIceInstanceState* i)
        {
            for (ZelIceReflexive_** r = i->net->reflexives.begin; r != i->net->reflexives.end; ++r)
                if ((*r)->candidate->componentId == 1)
                    return (bool)(*r)->context.inUse;
            return false;
        });
}

static int32_t ReflexiveState(Agent& a)
{
    return a.Locked(
        [](ZelIceInstanceState* i)
        {
            ZelList<ZelIceLocalCandidate>* list = &i->components.begin[0].localCandidates;
            for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
                if (n->element.address.addressType == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX)
                    return n->element.state;
            return (int32_t)-1;
        });
}

/* Component 1's remote candidates, signalled and learnt. */
static size_t RemoteCandidateCount(Agent& a)
{
    return a.Locked(
        [](ZelIceInstanceState* i)
        {
            size_t count = 0;
            ZelList<ZelIceRemoteCandidate>* list = &i->components.begin[0].remoteCandidates;
            for (ZelListNode<ZelIceRemoteCandidate>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
                ++count;
            return count;
        });
}

/* The pair a request names: its remote candidate and priority as the request left them, or none. */
struct RequestedPair
{
    bool found;
    uint32_t remotePriority;
    uint64_t pairPriority, expectedPairPriority;
};

static RequestedPair RequestedPairOf(Agent& a, const char* remote)
{
    ZelSocketAddress address = FakeAddress(remote);
    return a.Locked(
        [&](ZelIceInstanceState* i)
        {
            const ZelIceCandidatePair* p = PairTo_(i, &address);
            if (p == nullptr)
                return RequestedPair{false, 0, 0, 0};
            return RequestedPair{true, p->remote->priority, p->priority,
                                 ZelIcePairPriority(i->controlling, p->local->priority, p->remote->priority)};
        });
}

/* A learnt source that asks with another priority moves its pair by it; one that asks while its pair's
   connection is still opening is told there is no request to send again; a request on a local candidate
   that is no longer valid is answered but learns nothing. */
TEST_F(ZelIceMediaStreamNetworkTest, RequestActionsFollowTheSourcesPriorityAndNeedAValidLocalCandidate)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_WARNING});
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, false));
    ZelString user;
    ZelStringConstructFormatted(&user, Alloc(), "%s:peer", ZelStringCStr(&f.localUfrag));
    const char* learnt = "[2001:db8::2]:5000";
    f.Request(&user, learnt, false, 0x6E000001);
    RequestedPair before = RequestedPairOf(f.a, learnt);
    ASSERT_TRUE(before.found);
    EXPECT_EQ(before.remotePriority, 0x6E000001u);
    f.Request(&user, learnt, false, 0x6EFFFFFF);
    RequestedPair after = RequestedPairOf(f.a, learnt);
    EXPECT_EQ(after.remotePriority, 0x6EFFFFFFu);
    EXPECT_NE(after.pairPriority, before.pairPriority);
    EXPECT_EQ(after.pairPriority, after.expectedPairPriority);
    std::vector<std::string> lines = log.Messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Remote peer-reflexive candidate priority changed from 1845493761 to 1862270975"),
              lines.end());

    ZelSocketAddress address = FakeAddress(learnt);
    uint32_t held = 0;
    ASSERT_TRUE(f.a.Locked(
        [&](ZelIceInstanceState* i)
        {
            ZelIceCandidatePair* p = PairTo_(i, &address);
            if (p == nullptr || p->state != ZEL_ICECHECKSTATE_INPROGRESS)
                return false;
            held = p->request.kind;
            p->request.kind = ZEL_ICESTUNTRANSACTION_CONNECTING;
            return true;
        }));
    f.Request(&user, learnt, false, 0x6EFFFFFF);
    f.a.Locked(
        [&](ZelIceInstanceState* i)
        {
            PairTo_(i, &address)->request.kind = held;
            return 0;
        });
    lines = log.Messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line)
                            {
                                return line.rfind("Connectivity check ", 0) == 0 &&
                                       line.find(": state is in progress, but no outstanding request.") !=
                                           std::string::npos;
                            }))
        << ::testing::PrintToString(lines);

    f.a.Locked(
        [](ZelIceInstanceState* i)
        {
            ZelIceLocalCandidate* host = &ZelListBegin(&i->components.begin[0].localCandidates)->element;
            host->state = ZEL_TRANSPORT_ADDRESS_STATE_INVALID;
            return 0;
        });
    const size_t answers = f.fake.sockets[0]->sent.size();
    const char* unseen = "[2001:db8::5]:5000";
    f.Request(&user, unseen, true);
    EXPECT_GT(f.fake.sockets[0]->sent.size(), answers) << "the request was not answered";
    EXPECT_FALSE(RequestedPairOf(f.a, unseen).found);
    EXPECT_EQ(RemoteCandidateCount(f.a), 2u) << "R1 and the first source only";
    lines = log.Messages();
    EXPECT_TRUE(
        std::any_of(lines.begin(), lines.end(),
                    [](const std::string& line)
                    {
                        return line.find("Not performing request actions for connectivity check received "
                                         "on local candidate H0 of component 1 of stream ") == 0 &&
                               line.find(": local candidate is in state invalid") != std::string::npos;
                    }));
    ZelStringDestruct(&user);
}

/* An agent on [2001:db8::1] of a fake transport, its STUN server at 2001:db8::9, without NAT64
   discovery. */
void StartFakeStunAgent(Agent* a, ZelTimerManager* timers, FakeIpv6Transport* fake)
{
    ZelSocketAddress local = FakeAddress("[2001:db8::1]:0");
    ZelTransportAddress interface;
    ZelTransportAddressConstructFromSocketAddress(&interface, &fake->base, &local);
    const bool constructed = a->ConstructOn(timers, &interface, 1, 3478, 1, "2001:db8::9");
    ZelTransportAddressDestruct(&interface);
    ASSERT_TRUE(constructed);
    ZelIceMultimediaSessionConfig config;
    ZelIceMultimediaSessionConfigConstruct(&config, Alloc());
    config.nat64Discovery = 0;
    const bool configured = ZelIceMultimediaSessionSetConfiguration(&a->session, &config);
    ZelIceMultimediaSessionConfigDestruct(&config);
    ASSERT_TRUE(configured);
}

/* The same, on a fake transport whose every send fails. */
void StartFailingStunAgent(Agent* a, ZelTimerManager* timers, FakeIpv6Transport* fake)
{
    fake->failSends = true;
    StartFakeStunAgent(a, timers, fake);
}

/* A STUN server request that the network refused is said to be a network error, without a status. */
TEST_F(ZelIceMediaStreamNetworkTest, AServerReflexiveRequestTheNetworkRefusesIsANetworkError)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
    FakeIpv6Transport fake;
    Agent a;
    ASSERT_NO_FATAL_FAILURE(StartFailingStunAgent(&a, &manual, &fake));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    std::vector<std::string> lines = log.Messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Could not send binding request to STUN server: network error"),
              lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_EQ(ReflexiveState(a), ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
    EXPECT_FALSE(ReflexiveInUse(a));
    ZelIceMediaStreamStop(&a.stream);
}

/* A keepalive the network refuses ends the candidate with the send's line alone: it was no binding
   request, so none is said to have failed. */
TEST_F(ZelIceMediaStreamNetworkTest, AServerReflexiveKeepaliveThatCannotBeSentHasOnlyItsSendLine)
{
    struct Case
    {
        bool queueRefused; /* else the network refuses the send at the flush */
        const char* line;
    } cases[] = {{false, "Could not send binding keepalive to STUN server: network error"},
                 {true, "Could not send binding keepalive to STUN server: status 4"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
#if !ZEL_TEST_HOOKS
        if (c.queueRefused)
            continue;
#endif
        FakeIpv6Transport fake;
        Agent a;
        ASSERT_NO_FATAL_FAILURE(StartFakeStunAgent(&a, &manual, &fake));
        /* Due as soon as the manager runs. */
        static_cast<ZelIceMultimediaSession*>(a.session.object)->keepaliveInterval = 1;
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
        FakeSocket* socket = fake.sockets[0];
        ASSERT_EQ(socket->SentCount(), 1u) << "no binding request to the STUN server";
        {
            const std::vector<uint8_t>& sent = socket->sent[0].bytes;
            ZelDataBuffer bytes;
            ZelDataBufferConstruct(&bytes, (uint32_t)sent.size(), Alloc());
            memcpy(bytes.data, sent.data(), sent.size());
            ZelDataBufferSetSize(&bytes, (uint32_t)sent.size());
            ZelStunMessage request, response;
            ZelBool refuse = ZEL_FALSE;
            ASSERT_NE(ZelStunMessageConstructFromBuffer(&request, &bytes, ZEL_TRUE, &refuse, Alloc()),
                      nullptr);
            ZelSocketAddress mapped = FakeAddress("[2001:db8::7]:6000");
            ASSERT_NE(ZelIceBuildBindingResponse(&response, &request, &mapped, NULL, Alloc()), nullptr);
            DeliverTo(socket, &response, "[2001:db8::9]:3478");
            ZelStunMessageDestruct(&response);
            ZelStunMessageDestruct(&request);
            ZelDataBufferDestruct(&bytes);
        }
        ASSERT_EQ(ReflexiveState(a), ZEL_TRANSPORT_ADDRESS_STATE_VALID);

        socket->failSends = !c.queueRefused;
        {
            ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_INFO,
                                                       ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
#if ZEL_TEST_HOOKS
            ZelTestHookScope hooks("QueueServerRequest_",
                                   [&]
                                   {
                                       if (c.queueRefused)
                                           ZelTestHookFailHere();
                                   });
#endif
            ZelTimerManagerExecute(&manual, 0);
            EXPECT_EQ(log.Messages(), std::vector<std::string>{c.line});
            EXPECT_EQ(log.Functions(), std::vector<std::string>{"ZelIceMediaStreamDoStunKeepalive"});
        }
        EXPECT_EQ(ReflexiveState(a), ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        struct Seen
        {
            uint8_t inProgress;
            uint32_t kind, request;
            uint32_t valid;
        };
        Seen seen = a.Locked(
            [](ZelIceInstanceState* i)
            {
                ZelIceReflexive_* r = i->net->reflexives.begin[0];
                return Seen{r->candidate->inProgress, r->context.kind, r->request.kind,
                            i->components.begin[0].valid};
            });
        EXPECT_EQ(seen.inProgress, 0);
        EXPECT_EQ(seen.kind, (uint32_t)ZEL_ICECONNECTION_CLOSED);
        EXPECT_EQ(seen.request, (uint32_t)ZEL_ICESTUNTRANSACTION_NONE);
        EXPECT_EQ(seen.valid, 1u) << "the host alone";
        ZelIceMediaStreamStop(&a.stream);
    }
}

/* A close that runs while a request it would free is still queued waits for its send, then takes the
   host and the server-reflexive record: the send and the failure that follows touch live memory. */
TEST_F(ZelIceMediaStreamNetworkTest, ACloseWaitsForTheSendsQueuedBeforeIt)
{
    ZEL_TEST_NEEDS_HOOKS();
    FakeIpv6Transport fake;
    Agent a;
    ASSERT_NO_FATAL_FAILURE(StartFailingStunAgent(&a, &manual, &fake));
    std::atomic<bool> closed{false}, awaited{false};
    std::thread closer;
    {
        /* The close runs where a linger's timer would: on another thread, while the send is queued. */
        ZelTestHookScope hooks(
            {{"OutboxFlush_.sending",
              [&]
              {
                  closer =
                      std::thread([&] { closed = ZelIceMediaStreamCloseInstance(&a.stream, &a.handle); });
                  EXPECT_TRUE(e2e::PollUntil([&] { return awaited || closed; }, 30));
                  EXPECT_FALSE(closed) << "the close did not wait for the send";
              }},
             {"AwaitFlushes_", [&] { awaited = true; }}});
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
        EXPECT_TRUE(hooks.Reached("OutboxFlush_.sending")) << "no request was queued";
    }
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(a.Locked([](ZelIceInstanceState* i) { return ZelVectorSize(&i->net->reflexives); }), 0u);
    EXPECT_EQ(a.Locked([](ZelIceInstanceState* i) { return ZelVectorSize(&i->net->hosts); }), 0u);
    ZelIceMediaStreamStop(&a.stream);
}

/* The answer to the peer's request leaves before anything the request sets off, and an answer that
   cannot leave sets off nothing: no remote candidate is learnt and no triggered check follows, whether
   checking runs or has yet to start (the request is then not kept for it). */
TEST_F(ZelIceMediaStreamNetworkTest, APeersRequestWhoseAnswerCannotBeSentSetsOffNoCheck)
{
    struct Case
    {
        bool beforeChecking, answerFails;
    };
    const char* learnt = "[2001:db8::2]:5000";
    for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}})
    {
        SCOPED_TRACE(testing::Message() << (c.beforeChecking ? "before checking, " : "while checking, ")
                                        << (c.answerFails ? "answer fails" : "answer sent"));
        ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        FakeChecking f;
        ASSERT_TRUE(f.Prepare(&manual, true));
        if (!c.beforeChecking)
            ASSERT_TRUE(f.Check());
        ZelString user;
        ZelStringConstructFormatted(&user, Alloc(), "%s:peer", ZelStringCStr(&f.localUfrag));
        f.fake.sockets[0]->failSends = c.answerFails;
        f.Request(&user, learnt);
        f.fake.sockets[0]->failSends = false;
        ZelStringDestruct(&user);
        if (c.beforeChecking)
            ASSERT_TRUE(f.Check());
        std::vector<std::string> lines = log.Messages(), functions = log.Functions();
        auto failure = std::find(lines.begin(), lines.end(), "Error sending STUN binding response");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error sending STUN binding response"),
                  c.answerFails ? 1 : 0);
        if (failure != lines.end())
            EXPECT_EQ(functions[failure - lines.begin()], "SendBindingResponse");
        EXPECT_EQ(PairState(f.a, learnt).first != -1, !c.answerFails);
        EXPECT_EQ(RemoteCandidateCount(f.a), c.answerFails ? 1u : 2u);
    }
}

/* The error code and reason of the last message sent on the socket; code 0 when it carries none. */
static std::pair<int, std::string> LastRefusal(FakeSocket* socket)
{
    if (socket->sent.empty())
        return {-1, ""};
    const std::vector<uint8_t>& sent = socket->sent.back().bytes;
    ZelDataBuffer bytes;
    ZelDataBufferConstruct(&bytes, (uint32_t)sent.size(), Alloc());
    memcpy(bytes.data, sent.data(), sent.size());
    ZelDataBufferSetSize(&bytes, (uint32_t)sent.size());
    ZelStunMessage message;
    ZelBool refuse = ZEL_FALSE;
    std::pair<int, std::string> refusal{-1, ""};
    if (ZelStunMessageConstructFromBuffer(&message, &bytes, ZEL_TRUE, &refuse, Alloc()) != nullptr)
    {
        refusal.first = 0;
        for (const ZelStunAttribute* a = message.attributes.begin; a != message.attributes.end; ++a)
            if (a->type == ZEL_STUN_ATTRIBUTE_ERROR_CODE)
            {
                const ZelStunErrorCode* code = ZelStunAttributeGetErrorCode(a);
                refusal = {code->code, std::string((const char*)code->reason.data, code->reason.size)};
            }
        ZelStunMessageDestruct(&message);
    }
    ZelDataBufferDestruct(&bytes);
    return refusal;
}

/* Each of the four senders logs its failures under its own name: those of building and queuing under
   the lock, and those of a send that fails when the outbox is flushed after it. A response that cannot
   be built is answered with a 500 instead. */
TEST_F(ZelIceMediaStreamNetworkTest, EachSendersFailuresAreLoggedUnderItsOwnName)
{
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, true)); /* the pair to R1 has its connection */
    FakeSocket* socket = f.fake.sockets[0];
    const ZelSocketAddress r1 = FakeAddress("[2001:db8::3]:5000");
    ZelSocketAddress unencodable; /* neither IPv4 nor IPv6 */
    memset(&unencodable, 0, sizeof(unencodable));
    ZelStunMessage request; /* the peer's, to answer */
    ASSERT_NE(ZelIceBuildBindingRequest(&request, NULL, NULL, 0, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE,
                                        0, Alloc()),
              nullptr);
    enum Sender
    {
        REQUEST,
        ERROR_RESPONSE,
        RESPONSE,
        INDICATION
    };
    const char* full = "Too many ICE messages queued in one step";
    const struct
    {
        const char* name;
        Sender sender;
        bool outboxFull, badInput, sendFails;
        bool queued;       /* what the sender answers; for SendErrorResponse, whether it queued */
        const char* error; /* the one ERROR line, NULL for none */
        const char* function;
        int answered; /* the code of the error response that left, 0 when none is looked for */
    } cases[] = {
        {"request, outbox full", REQUEST, true, false, false, false, full, "SendBindingRequest", 0},
        {"error response, outbox full", ERROR_RESPONSE, true, false, false, false, full, "SendErrorResponse",
         0},
        {"error response, code 299", ERROR_RESPONSE, false, true, false, false,
         "Error constructing STUN error code attribute", "SendErrorResponse", 0},
        {"error response, send fails", ERROR_RESPONSE, false, false, true, true,
         "Error sending STUN error response", "SendErrorResponse", 0},
        {"response, outbox full", RESPONSE, true, false, false, false, full, "SendBindingResponse", 0},
        {"response, send fails", RESPONSE, false, false, true, true, "Error sending STUN binding response",
         "SendBindingResponse", 0},
        {"response, unencodable address", RESPONSE, false, true, false, false, NULL, NULL, 500},
        {"response, unencodable address and its 500 cannot leave", RESPONSE, false, true, true, false,
         "Error sending STUN error response", "SendErrorResponse", 0},
        {"indication, outbox full", INDICATION, true, false, false, false, full, "SendBindingIndication", 0},
        {"indication, unencodable address", INDICATION, false, true, false, false,
         "Could not construct STUN XOR-MAPPED-ADDRESS attribute", "SendBindingIndication", 0},
        {"indication, send fails", INDICATION, false, false, true, true,
         "Error sending STUN binding indication", "SendBindingIndication", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        std::unique_ptr<Outbox_> outbox(new Outbox_());
        outbox->count = c.outboxFull ? OUTBOX_CAPACITY_ : 0;
        ZelIceStunTransaction record;
        memset((void*)&record, 0xA5, sizeof(record));
        int32_t status = 0;
        ZelIceInstanceState* instance = f.a.Instance();
        const ZelSocketAddress* mapped = c.badInput ? &unencodable : &r1;
        bool queued = f.a.Locked(
            [&](ZelIceInstanceState* i)
            {
                ZelIceCandidatePair* pair = PairTo_(i, &r1);
                ZelIceLocalCandidate* local = static_cast<ZelIceLocalCandidate*>(pair->localCandidate);
                ZelStunEndpoint* endpoint = &HostOf_(i, local)->endpoint;
                switch (c.sender)
                {
                case REQUEST:
                    return SendBindingRequest(&f.a.stream, &f.a.handle, endpoint, pair->connection, &record,
                                              ZEL_ICESTUNTRANSACTION_CHECK, pair, NULL, NULL, 0, ZEL_FALSE,
                                              ZEL_FALSE, ZEL_FALSE, &status, i, outbox.get()) != ZEL_FALSE;
                case ERROR_RESPONSE:
                    SendErrorResponse(&f.a.stream, &f.a.handle, local, &request, pair->connection, "peer",
                                      "id", c.badInput ? 299 : 400, NULL, NULL, NULL, i, outbox.get());
                    return outbox->count == 1;
                case RESPONSE:
                    return SendBindingResponse(&f.a.stream, &f.a.handle, local, &request, pair->connection,
                                               "peer", "id", mapped, NULL, i, outbox.get()) != ZEL_FALSE;
                case INDICATION:
                    return SendBindingIndication(&f.a.stream, &f.a.handle, endpoint, pair->connection, mapped,
                                                 i, outbox.get()) != ZEL_FALSE;
                }
                return false;
            });
        EXPECT_EQ(queued, c.queued);
        if (c.sender == REQUEST)
        {
            /* Nothing outstanding, and the status a request that never reached the endpoint has. */
            EXPECT_EQ(record.kind, (uint32_t)ZEL_ICESTUNTRANSACTION_NONE);
            EXPECT_EQ(record.owner, nullptr);
            EXPECT_EQ(status, ZEL_STUN_SEND_STATUS_REFUSED);
        }
        if (c.outboxFull)
            outbox->count = 0; /* its slots never held a message */
        socket->failSends = c.sendFails;
        size_t before = socket->sent.size();
        OutboxFlush_(outbox.get(), &f.a.stream, instance);
        socket->failSends = false;
        EXPECT_EQ(log.Messages(),
                  c.error != NULL ? std::vector<std::string>{c.error} : std::vector<std::string>{});
        EXPECT_EQ(log.Functions(),
                  c.error != NULL ? std::vector<std::string>{c.function} : std::vector<std::string>{});
        if (c.answered != 0)
        {
            EXPECT_EQ(socket->sent.size(), before + 1);
            EXPECT_EQ(LastRefusal(socket), (std::pair<int, std::string>{c.answered, "Server Error"}));
        }
    }
    ZelStunMessageDestruct(&request);
}

/* A request's context at the endpoint is its owner's transaction record, by which its answer finds
   the pair. */
TEST_F(ZelIceMediaStreamNetworkTest, ARequestsContextAtTheEndpointIsItsTransactionRecord)
{
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, false));
    const ZelSocketAddress r1 = FakeAddress("[2001:db8::3]:5000");
    std::pair<const void*, ZelStunEndpoint*> check = f.a.Locked(
        [&](ZelIceInstanceState* i)
        {
            ZelIceCandidatePair* pair = PairTo_(i, &r1);
            return std::make_pair(
                (const void*)&pair->request,
                &HostOf_(i, static_cast<ZelIceLocalCandidate*>(pair->localCandidate))->endpoint);
        });
    std::vector<const void*> contexts;
    ZelStunEndpoint* endpoint = check.second;
    ZelMutexLock(&endpoint->lock);
    for (auto* n = ZelHashMapBegin(&endpoint->transactions); n != ZelHashMapEnd(&endpoint->transactions);
         n = n->next)
        contexts.push_back(n->element.value->requestUserData);
    ZelMutexUnlock(&endpoint->lock);
    EXPECT_EQ(contexts, std::vector<const void*>{check.first});
    ASSERT_NO_FATAL_FAILURE(f.AnswerFirstCheck());
    EXPECT_EQ(f.a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.succeeded; }), 1u);
}

/* A refused request's lines name its source and its transaction ID in hexadecimal, but only while
   INFO or DEBUG lines are wanted: with WARNING alone both are left empty. */
TEST_F(ZelIceMediaStreamNetworkTest, RequestLinesNameTheSourceAndTransactionOnlyWhenInfoOrDebugIsOn)
{
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, false));
    ZelString wrong;
    ZelStringConstructCStr(&wrong, "wrong:peer", Alloc());
    const char* from = "[2001:db8::2]:5000";
    struct Case
    {
        std::vector<int32_t> levels;
        bool named;
    } cases[] = {{{ZEL_LOGLEVEL_WARNING}, false},
                 {{ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO}, true},
                 {{ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_DEBUG}, true}};
    for (const Case& c : cases)
    {
        ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
        ZelLogCapture wanted(ZelIceGetLogCategory(), {c.levels.back()});
        ZelStunMessage request;
        ASSERT_NE(ZelIceBuildBindingRequest(&request, &wrong, &f.localPassword, 0x6EFFFFFF, ZEL_TRUE,
                                            ZEL_FALSE, ZEL_TRUE, ZEL_TRUE, 1, Alloc()),
                  nullptr);
        char id[36];
        ASSERT_EQ(ZelStunTransactionIdFormat(&request.transactionId, id, sizeof(id)), 35u);
        DeliverTo(f.fake.sockets[0], &request, from);
        ZelStunMessageDestruct(&request);
        EXPECT_EQ(LastRefusal(f.fake.sockets[0]),
                  (std::pair<int, std::string>{436, "Incorrect local ufrag"}));
        std::vector<std::string> lines = log.Messages(), functions = log.Functions();
        auto at = std::find_if(
            lines.begin(), lines.end(),
            [](const std::string& line)
            { return line.find("has incorrect local ufrag wrong -- expected ") != std::string::npos; });
        ASSERT_NE(at, lines.end());
        const std::string expected =
            c.named ? std::string("message from ") + from + " with transaction ID " + id + " "
                    : std::string("message from  with transaction ID  ");
        EXPECT_NE(at->find(expected), std::string::npos) << *at;
        EXPECT_EQ(functions[at - lines.begin()], "ParseConnectivityCheckRequest");
        if (c.levels.back() == ZEL_LOGLEVEL_INFO)
        {
            /* The refusal's own line is its sender's. */
            std::vector<std::string> info = wanted.Messages(), infoFunctions = wanted.Functions();
            auto rejecting =
                std::find_if(info.begin(), info.end(),
                             [](const std::string& line)
                             { return line.find(": rejecting message from ") != std::string::npos; });
            ASSERT_NE(rejecting, info.end());
            EXPECT_EQ(infoFunctions[rejecting - info.begin()], "SendErrorResponse");
        }
    }
    ZelStringDestruct(&wrong);
}

/* A request on a connection that cannot say whom it reaches is judged first, then refused for the
   missing address; it learns nothing. */
TEST_F(ZelIceMediaStreamNetworkTest, ARequestFromAnUnreadableAddressIsRefusedAfterItsOwnChecks)
{
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, false));
    f.fake.sockets[0]->failRemoteAddress = true;
    ZelString good, noColon;
    ZelStringConstructFormatted(&good, Alloc(), "%s:peer", ZelStringCStr(&f.localUfrag));
    ZelStringConstructCStr(&noColon, "nocolon", Alloc());
    const char* from = "[2001:db8::2]:5000";
    f.Request(&noColon, from);
    EXPECT_EQ(LastRefusal(f.fake.sockets[0]),
              (std::pair<int, std::string>{436, "USERNAME missing colon (not a ufrag pair)"}));
    f.Request(&good, from);
    EXPECT_EQ(LastRefusal(f.fake.sockets[0]),
              (std::pair<int, std::string>{400, "No remote IP address associated with transport"}));
    EXPECT_EQ(RemoteCandidateCount(f.a), 1u) << "R1 only";
    EXPECT_EQ(PairState(f.a, from).first, -1);
    ZelStringDestruct(&noColon);
    ZelStringDestruct(&good);
}

/* The peer's request for a pair whose own check is under way sends that check again at once. */
TEST_F(ZelIceMediaStreamNetworkTest, ARequestForAPairInProgressRetransmitsItsCheckAtOnce)
{
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, true));
    ASSERT_EQ(f.fake.sockets[0]->sent.size(), 1u);
    std::vector<uint8_t> check = f.fake.sockets[0]->sent[0].bytes;
    ZelString user;
    ZelStringConstructFormatted(&user, Alloc(), "%s:peer", ZelStringCStr(&f.localUfrag));
    f.Request(&user, "[2001:db8::3]:5000");
    ZelStringDestruct(&user);
    std::vector<FakeSent> sent = f.fake.sockets[0]->sent;
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [&](const FakeSent& s) { return s.bytes == check; }), 2)
        << sent.size() << " datagrams sent";
}

/* A check's answer names the pair's addresses and priorities. */
TEST_F(ZelIceMediaStreamNetworkTest, ASuccessfulCheckIsLoggedWithItsAddressesAndPriorities)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    Agent a, b;
    ASSERT_TRUE(a.Construct(Timers(), Udp(), 1));
    ASSERT_TRUE(b.Construct(Timers(), Udp(), 1));
    ASSERT_TRUE(ConnectAgents(a, b, 1, true, false));
    ASSERT_TRUE(a.WaitChecking());
    ASSERT_TRUE(b.WaitChecking());
    std::vector<std::string> lines = log.Messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line)
                            {
                                return line.find("ICE connectivity check H0/H0 (127.0.0.1:") == 0 &&
                                       line.find(
                                           ", priority 0x7effffff/0x7effffff) of component 1 of stream ") !=
                                           std::string::npos &&
                                       line.find(" successful (check took ") != std::string::npos;
                            }));
}

/* Destroying a stream times the destruction of each host socket and names the socket. */
TEST_F(ZelIceMediaStreamNetworkTest, DestroyingAHostSocketIsTimedAndNamed)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_ERROR});
    {
        Agent a;
        ASSERT_TRUE(a.Construct(Timers(), Udp(), 2));
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    }
    std::string start =
        std::string("Destruct of ") + ZelTransportGetPlugInName(Udp()) + " ICE host socket H0 on 127.0.0.1:";
    std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line)
                            {
                                return line.compare(0, start.size(), start) == 0 &&
                                       line.find(" took ") != std::string::npos &&
                                       line.compare(line.size() - 3, 3, " ms") == 0;
                            }),
              2);
}

/* The STUN server keeps answering the candidate's keepalives with the same mapping. */
TEST_F(ZelIceMediaStreamNetworkTest, AServerReflexiveKeepaliveAnsweredWithTheSameMappingIsLogged)
{
    FakeStunServer server(true);
    Agent a;
    ASSERT_TRUE(a.Construct(Timers(), Udp(), 1, server.Port()));
    static_cast<ZelIceMultimediaSession*>(a.session.object)->keepaliveInterval = 20LL * 1000 * 1000;
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    /* An answer read before the start returns completes gathering there, reported by the start alone. */
    uint8_t immediate = 0;
    ASSERT_TRUE(
        ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, &immediate));
    ASSERT_TRUE(immediate != 0 || a.WaitGathered());
    auto answered = [&]
    {
        std::vector<std::string> lines = log.Messages();
        return std::count(lines.begin(), lines.end(), "STUN binding keepalive successful") >= 2;
    };
    EXPECT_TRUE(e2e::PollUntil(answered, 30));
    EXPECT_EQ(a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].valid; }), 2u);
    ZelIceMediaStreamStop(&a.stream);
}

/* What the STUN server makes of a server-reflexive candidate's keepalive: a new mapping or answers
   that cannot be read end the candidate, each with its own line; a keepalive still under way when the
   stream stops is only said to have stopped. */
TEST_F(ZelIceMediaStreamNetworkTest, AServerReflexiveKeepaliveEndsTheCandidateOrIsStoppedWithItsLine)
{
    struct Case
    {
        FakeStunServer::Later later;
        std::vector<std::string> lines; /* in this order, the last one's text up to the foundation */
        int32_t state;                  /* the candidate's afterwards */
        bool restartFails = false;      /* the keepalive timer cannot start again */
    };
    const std::string candidate = "for candidate S0 of component 1 of stream ";
    for (const Case& c :
         {Case{FakeStunServer::LATER_MOVED,
               {"STUN binding keepalive successful", "STUN binding keepalive indicated changed address",
                "STUN keepalive " + candidate},
               ZEL_TRANSPORT_ADDRESS_STATE_INVALID},
          Case{FakeStunServer::LATER_UNREADABLE,
               {"ICE binding keepalive " + candidate},
               ZEL_TRANSPORT_ADDRESS_STATE_INVALID},
          /* Stopped while under way: the candidate's stop ends it as a binding request. */
          Case{FakeStunServer::LATER_SILENT,
               {"ICE binding request " + candidate},
               ZEL_TRANSPORT_ADDRESS_STATE_INVALID},
          Case{FakeStunServer::LATER_SAME,
               {"STUN binding keepalive successful", "STUN keepalive " + candidate},
               ZEL_TRANSPORT_ADDRESS_STATE_INVALID,
               true}})
    {
        SCOPED_TRACE(testing::Message() << c.later << (c.restartFails ? ", restart fails" : ""));
        FakeStunServer server(true, true, c.later);
        Agent a;
        ASSERT_TRUE(a.Construct(Timers(), Udp(), 1, server.Port()));
        static_cast<ZelIceMultimediaSession*>(a.session.object)->keepaliveInterval = 20LL * 1000 * 1000;
        ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        uint8_t immediate = 0;
        ASSERT_TRUE(
            ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, &immediate));
        ASSERT_TRUE(immediate != 0 || a.WaitGathered());
        const bool stops = c.later == FakeStunServer::LATER_SILENT;
        const std::string outcome = stops ? " stopped" : " failed";
        /* The line of the keepalive's end, and where the ones before it are. */
        auto ended = [&](std::vector<size_t>* at)
        {
            std::vector<std::string> lines = log.Messages();
            at->clear();
            for (const std::string& expected : c.lines)
            {
                size_t from = at->empty() ? 0 : at->back() + 1;
                auto found = std::find_if(lines.begin() + std::min(from, lines.size()), lines.end(),
                                          [&](const std::string& line)
                                          {
                                              return line.compare(0, expected.size(), expected) == 0 &&
                                                     (&expected != &c.lines.back() ||
                                                      (line.size() > outcome.size() &&
                                                       line.compare(line.size() - outcome.size(),
                                                                    outcome.size(), outcome) == 0));
                                          });
                if (found == lines.end())
                    return false;
                at->push_back(found - lines.begin());
            }
            return true;
        };
        std::vector<size_t> at;
        if (c.restartFails) /* a zero interval is refused */
            a.Locked(
                [&](ZelIceInstanceState*)
                {
                    static_cast<ZelIceMultimediaSession*>(a.session.object)->keepaliveInterval = 0;
                    return 0;
                });
        if (stops)
        {
            ASSERT_TRUE(e2e::PollUntil([&] { return server.Requests() >= 2; }, 30)) << "no keepalive sent";
            EXPECT_FALSE(ended(&at));
            ZelLogCapture stun(ZelStunGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
            ZelIceMediaStreamStop(&a.stream);
            /* The request itself is stopped at the endpoint, not left to the endpoint's own stop. */
            std::vector<std::string> stunLines = stun.Messages(), functions = stun.Functions();
            bool stoppedAlone = false;
            for (size_t i = 0; i < stunLines.size() && i < functions.size(); ++i)
                stoppedAlone |= stunLines[i].find(": stopping transaction ID ") != std::string::npos &&
                                functions[i] == "ZelStunEndpointStopRequest";
            EXPECT_TRUE(stoppedAlone) << ::testing::PrintToString(stunLines);
        }
        EXPECT_TRUE(e2e::PollUntil([&] { return ended(&at); }, 30)) << ::testing::PrintToString(log.Messages());
        std::vector<std::string> lines = log.Messages();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "STUN binding keepalive indicated changed address"),
                  c.later == FakeStunServer::LATER_MOVED ? 1 : 0);
        EXPECT_EQ(ReflexiveState(a), c.state);
        ZelIceMediaStreamStop(&a.stream);
    }
}

/* A controlled agent whose check succeeded but was never nominated: stopping checking names it. */
TEST_F(ZelIceMediaStreamNetworkTest, StoppingCheckingNamesTheUnselectedValidPairsItStops)
{
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, false));
    Agent& a = f.a;
    ASSERT_EQ(f.fake.sockets[0]->sent.size(), 1u);
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    ASSERT_NO_FATAL_FAILURE(f.AnswerFirstCheck());
    EXPECT_EQ(a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.succeeded; }), 1u);
    EXPECT_TRUE(ZelIceMediaStreamStopConnectivityChecking(&a.stream, &a.handle));
    std::vector<std::string> lines = log.Messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line)
                            {
                                return line.find(
                                           "Stopping unselected ICE valid connectivity check H0/R1 (base "
                                           "H0/R1) of component 1 of stream ") == 0;
                            }));
}

/* Maps the host to the addresses (or names) given, on its transport. */
ZelBool MapTo_(const ZelTransportAddress* host, ZelVector<ZelTransportAddress>* mapped,
               std::initializer_list<const char*> texts)
{
    for (const char* text : texts)
    {
        ZelTransportAddress address;
        ZelTransportAddressConstructFromString(&address, host->transport, text, strlen(text));
        ZelVector_ZelTransportAddressPushBack(mapped, &address);
        ZelTransportAddressDestruct(&address);
    }
    return ZEL_TRUE;
}

ZelBool MapToTwoAddresses(const ZelTransportAddress* host, ZelVector<ZelTransportAddress>* mapped, void* fail)
{
    return fail == NULL && MapTo_(host, mapped, {"198.51.100.7:5000", "198.51.100.8:6000"});
}

/* A mapping to a name, which has no address, then one to an address. */
ZelBool MapToANameAndAnAddress(const ZelTransportAddress* host, ZelVector<ZelTransportAddress>* mapped, void*)
{
    return MapTo_(host, mapped, {"mapped.invalid:5000", "198.51.100.8:6000"});
}

/* The application's two mappings take indexes 0 and 1; the table entry for the host's IP address
   takes the next one, keeps the host's port, and one for another IP address is skipped. */
TEST_F(ZelIceMediaStreamNetworkTest, StaticMappingsAddValidCandidatesOfTheMappedAddresses)
{
    struct Expected
    {
        const char* foundation;
        const char* ip;
        uint32_t priority;
    };
    for (bool failing : {false, true})
    {
        SCOPED_TRACE(failing ? "failing callback" : "two mappings and a table entry");
        Agent a;
        ASSERT_TRUE(a.Construct(Timers(), Udp(), 1));
        ZelIceMultimediaSessionConfig config;
        ZelIceMultimediaSessionConfigConstruct(&config, Alloc());
        config.staticMappingCallback = MapToTwoAddresses;
        config.staticMappingUserData = failing ? &config : NULL;
        for (const char* local : {"127.0.0.1:1", "10.0.0.1:1"})
        {
            ZelTransportAddress from, to;
            ZelTransportAddressConstructFromString(&from, Udp(), local, strlen(local));
            ZelTransportAddressConstructFromString(&to, Udp(), "203.0.113.9:7", 13);
            ZelIceStaticMapping mapping;
            ASSERT_TRUE(ZelIceStaticMappingConstruct(&mapping, &from, &to));
            ASSERT_TRUE(ZelVectorPushBack(&config.staticMappings, &mapping));
            ZelIceStaticMappingDestruct(&mapping);
            ZelTransportAddressDestruct(&from);
            ZelTransportAddressDestruct(&to);
        }
        ASSERT_TRUE(ZelIceMultimediaSessionSetConfiguration(&a.session, &config));
        ZelIceMultimediaSessionConfigDestruct(&config);
        ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_DEBUG});
        ZelBool started = ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL);
        ZelVector<ZelTransportAddress> locals;
        ZelVectorConstructDefault(&locals, Alloc());
        ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&a.stream, 1, &a.handle, &locals, ZEL_TRUE));
        if (failing)
        {
            EXPECT_FALSE(started);
            EXPECT_EQ(ZelVectorSize(&locals), 0u) << "the host candidate is retired with its mappings";
            std::vector<std::string> lines = log.Messages();
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "Application callback for static mapping addresses returned failure."),
                      lines.end());
            ZelVectorDestruct(&locals);
            continue;
        }
        ASSERT_TRUE(started);
        ASSERT_EQ(ZelVectorSize(&locals), 4u);
        std::vector<std::string> lines = log.Messages();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const std::string& line)
                                {
                                    return line.find(
                                               "complete (success): 0 candidates waiting, 0 in progress, 0 "
                                               "resolving, 4 valid, 4 total") != std::string::npos;
                                }));
        const ZelTransportAddress& host = locals.begin[0];
        EXPECT_STREQ(ZelIceAddressFoundation(&host), "H0");
        /* Type preference 90, then the mapping index field 7 - index. */
        Expected expected[] = {{"St0", "198.51.100.7:5000", 0x5AFFFFFFu},
                               {"St0-2", "198.51.100.8:6000", 0x5AFFBFFFu},
                               {"St0-3", "203.0.113.9", 0x5AFF7FFFu}};
        for (size_t i = 0; i < 3; ++i)
        {
            const ZelTransportAddress& candidate = locals.begin[i + 1];
            SCOPED_TRACE(expected[i].foundation);
            EXPECT_STREQ(ZelIceAddressFoundation(&candidate), expected[i].foundation);
            EXPECT_EQ(candidate.priority, expected[i].priority);
            EXPECT_EQ(candidate.addressType, ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX);
            ASSERT_TRUE(candidate.flags & ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS);
            EXPECT_TRUE(ZelSocketAddressEqual(&candidate.relatedAddress, &host.socketAddress));
            char text[64];
            if (i < 2)
                ZelSocketAddressFormatCStr(&candidate.socketAddress, text, sizeof text);
            else
            {
                ZelSocketAddressFormatIpCStr(&candidate.socketAddress, text, sizeof text);
                EXPECT_EQ(candidate.socketAddress.port, host.socketAddress.port);
            }
            EXPECT_STREQ(text, expected[i].ip);
        }
        ZelVectorDestruct(&locals);
    }
}

/* An agent on the manual timers whose host has a server-reflexive candidate through `server` and the
   two static mappings of MapToTwoAddresses, gathered. */
static void GatherWithStaticMappings(Agent& a, ZelTimerManager* timers, ZelTransport* udp, uint16_t server)
{
    ASSERT_TRUE(a.Construct(timers, udp, 1, server));
    ZelIceMultimediaSessionConfig config;
    ZelIceMultimediaSessionConfigConstruct(&config, Alloc());
    config.staticMappingCallback = MapToTwoAddresses;
    ASSERT_TRUE(ZelIceMultimediaSessionSetConfiguration(&a.session, &config));
    ZelIceMultimediaSessionConfigDestruct(&config);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, NULL));
    ASSERT_TRUE(a.WaitGathered());
}

static std::vector<ZelIceReflexive_*> StaticMappingRecords(Agent& a)
{
    return a.Locked(
        [](ZelIceInstanceState* i)
        {
            std::vector<ZelIceReflexive_*> out;
            ZelList<ZelIceLocalCandidate>* list = &i->components.begin[0].localCandidates;
            for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list);
                 n = n->next)
                if (strncmp(ZelIceAddressFoundation(&n->element.address), "St", 2) == 0)
                    out.push_back(n->element.part.reflexive);
            return out;
        });
}

/* Keeps a text that is no socket address as a name, in its plug-in data, and prints it back: a
   transport that leaves names for the far end to resolve. */
static void KeepNames_(ZelTransportPlugIn* table)
{
    table->ConstructAddressFromString = [](ZelTransport*, ZelTransportAddress* address, const char* text,
                                           size_t length) -> ZelTransportAddress*
    {
        const std::string name(text, length);
        ZelSocketAddress socketAddress;
        if (ZelSocketAddressConstructFromString(&socketAddress, name.c_str()) != NULL)
            ZelTransportAddressSetSocketAddress(address, &socketAddress);
        else
            ZelTransportAddressSetPlugInData(address, new std::string(name));
        return address;
    };
    table->CopyAddressPlugInData = [](ZelTransport*, ZelTransportAddress* destination,
                                      const ZelTransportAddress*, const void* data) -> ZelBool
    {
        return ZelTransportAddressSetPlugInData(destination,
                                                new std::string(*static_cast<const std::string*>(data)));
    };
    table->DestructAddressPlugInData = [](ZelTransport*, ZelTransportAddress*, void* data)
    { delete static_cast<std::string*>(data); };
    table->AddressToString = [](ZelTransport*, const ZelTransportAddress* address, char* buffer,
                                uint32_t size) -> uint32_t
    {
        if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA)
            return (uint32_t)snprintf(buffer, size, "%s",
                                      static_cast<const std::string*>(address->plugInData)->c_str());
        if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
            return ZelSocketAddressFormatCStr(&address->socketAddress, buffer, size);
        if (size > 0)
            buffer[0] = 0;
        return 0;
    };
}

/* A mapping to a name, which has no socket address, is a valid candidate like any other: gathering
   completes with it, it is listed and wins the default from its host, yet the default pair and every
   check leave from the host itself. */
TEST_F(ZelIceMediaStreamNetworkTest, AStaticMappingToANameIsAValidCandidateCheckedThroughItsHost)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    FakeChecking f;
    KeepNames_(&f.fake.table);
    f.map = MapToANameAndAnAddress;
    ASSERT_TRUE(f.Prepare(&manual, true));
    Agent& a = f.a;
    EXPECT_EQ(ZelIceMediaStreamGetGatheringState(&a.stream, &a.handle), ZEL_ICEPHASE_DONE);
    std::vector<std::string> lines = log.Messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line)
                            {
                                return line.find("complete (success): 0 candidates waiting, 0 in progress, 0 "
                                                 "resolving, 3 valid, 3 total") != std::string::npos;
                            }));

    ZelVector<ZelTransportAddress> locals;
    ZelVectorConstructDefault(&locals, Alloc());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&a.stream, 1, &a.handle, &locals, ZEL_TRUE));
    ASSERT_EQ(ZelVectorSize(&locals), 3u);
    const ZelTransportAddress& host = locals.begin[0];
    const ZelTransportAddress& named = locals.begin[1];
    EXPECT_STREQ(ZelIceAddressFoundation(&host), "H0");
    EXPECT_STREQ(ZelIceAddressFoundation(&named), "St0");
    EXPECT_STREQ(ZelIceAddressFoundation(&locals.begin[2]), "St0-2");
    EXPECT_FALSE(named.flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS);
    char text[64];
    ZelTransportAddressGetAddressAsStr(&named, text, sizeof text);
    EXPECT_STREQ(text, "mapped.invalid:5000");
    EXPECT_EQ(named.addressType, ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX);
    EXPECT_EQ(named.priority, 0x5AFFFFFFu);
    ASSERT_TRUE(named.flags & ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS);
    EXPECT_TRUE(ZelSocketAddressEqual(&named.relatedAddress, &host.socketAddress));
    EXPECT_TRUE(named.flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG) << "server-reflexive beats its host";
    ZelVectorDestruct(&locals);

    ASSERT_TRUE(f.Check());
    a.Locked(
        [&](ZelIceInstanceState* i)
        {
            ZelIceComponent* component = &i->components.begin[0];
            ZelIceLocalCandidate* hostCandidate = &ZelListBegin(&component->localCandidates)->element;
            ZelIceLocalCandidate* local = NULL;
            ZelIceRemoteCandidate* remote = NULL;
            EXPECT_TRUE(ZelIceMediaStreamGetDefaultCandidates_(&a.stream, i, 1, &local, &remote));
            EXPECT_EQ(local, hostCandidate);
            size_t pairs = 0;
            for (auto* n = ZelListBegin(&component->checks.checkList);
                 n != ZelListEnd(&component->checks.checkList); n = n->next, ++pairs)
                EXPECT_EQ(n->element.localCandidate, hostCandidate);
            EXPECT_EQ(pairs, 1u);
            return 0;
        });
    ASSERT_FALSE(f.fake.sockets[0]->sent.empty());
    const ZelSocketAddress peer = FakeAddress("[2001:db8::3]:5000");
    for (const FakeSent& sent : f.fake.sockets[0]->sent)
        EXPECT_TRUE(ZelSocketAddressEqual(&sent.to, &peer));
}

/* A static mapping is a server-reflexive candidate of its host that no server answers for: its
   record names the host as its base, has no connection and never sends, not even when its
   keepalive timer is made to fire. The server-reflexive candidate's own tick, sent after theirs on
   the same socket, shows when anything they sent would have arrived. */
TEST_F(ZelIceMediaStreamNetworkTest, StaticMappingsKeepAReflexivePartOnTheirHostThatNeverTalksToTheServer)
{
    FakeStunServer server(true);
    Agent a;
    GatherWithStaticMappings(a, &manual, Udp(), server.Port());
    EXPECT_TRUE(a.gatheringSuccess);
    std::vector<ZelIceReflexive_*> records = StaticMappingRecords(a);
    ASSERT_EQ(records.size(), 2u);
    ZelIceReflexive_* serverReflexive = a.Locked(
        [&](ZelIceInstanceState* i)
        {
            ZelIceLocalCandidate* host = &ZelListBegin(&i->components.begin[0].localCandidates)->element;
            EXPECT_STREQ(ZelIceAddressFoundation(&host->address), "H0");
            ZelIceReflexive_* other = NULL;
            size_t listed = 0;
            for (ZelIceReflexive_** r = i->net->reflexives.begin; r != i->net->reflexives.end; ++r)
            {
                if (std::find(records.begin(), records.end(), *r) != records.end())
                    ++listed;
                else
                    other = *r;
            }
            EXPECT_EQ(listed, 2u) << "listed in the network, where every teardown finds them";
            for (ZelIceReflexive_* r : records)
            {
                if (r == NULL)
                    continue;
                EXPECT_EQ(r->base, host->part.host);
                EXPECT_EQ(r->base->candidate, host);
                EXPECT_EQ(r->candidate->part.reflexive, r);
                EXPECT_EQ(r->candidate->state, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
                EXPECT_EQ(r->candidate->temporary, 0);
                EXPECT_EQ(r->connection, nullptr);
                EXPECT_EQ(r->context.kind, (uint32_t)ZEL_ICECONNECTION_CLOSED);
                EXPECT_FALSE(r->context.inUse);
                EXPECT_EQ(r->request.kind, (uint32_t)ZEL_ICESTUNTRANSACTION_NONE);
                EXPECT_FALSE(ZelTimerIsActive(&r->keepalive));
            }
            return other;
        });
    ASSERT_NE(records[0], nullptr);
    ASSERT_NE(records[1], nullptr);
    ASSERT_NE(serverReflexive, nullptr);
    EXPECT_EQ(server.Requests(), 1) << "the server-reflexive candidate's request alone";

    /* A pacing step finds nothing of theirs waiting. */
    ZelIceMediaStreamRezeGathering_(&a.Instance()->self);
    for (ZelIceReflexive_* r : records)
        r->keepalive.callback(&r->keepalive, r->keepalive.data);
    serverReflexive->keepalive.callback(&serverReflexive->keepalive, serverReflexive->keepalive.data);
    for (int waited = 0; server.Requests() < 2 && waited < 5000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.Requests(), 2) << "the server-reflexive candidate's keepalive alone";
    a.Locked(
        [&](ZelIceInstanceState*)
        {
            for (ZelIceReflexive_* r : records)
            {
                EXPECT_EQ(r->request.kind, (uint32_t)ZEL_ICESTUNTRANSACTION_NONE);
                EXPECT_EQ(r->candidate->state, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
                EXPECT_FALSE(ZelTimerIsActive(&r->keepalive));
            }
            return 0;
        });
}

/* Every way an instance's records go frees a static mapping's record once, after its candidate has
   stopped naming it; the sanitizer build sees a leak, a second free or a late read. */
TEST_F(ZelIceMediaStreamNetworkTest, StaticMappingRecordsGoOnceWithEveryTeardown)
{
    FakeStunServer server(true);
    enum Teardown
    {
        STOP,
        RESET,
        CLOSE_INSTANCE,
        RESTART,
        DESTROY
    };
    const std::pair<Teardown, const char*> cases[] = {{STOP, "stop"},
                                                      {RESET, "reset"},
                                                      {CLOSE_INSTANCE, "close instance"},
                                                      {RESTART, "restart, linger over"},
                                                      {DESTROY, "stream destroyed"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.second);
        Agent a;
        GatherWithStaticMappings(a, &manual, Udp(), server.Port());
        ASSERT_EQ(StaticMappingRecords(a).size(), 2u);
        ZelIceMultimediaSession* session = static_cast<ZelIceMultimediaSession*>(a.session.object);
        switch (c.first)
        {
        case STOP:
            ZelIceMediaStreamStop(&a.stream);
            break;
        case RESET:
            ASSERT_TRUE(ZelIceMediaStreamReset(&a.stream, &a.handle));
            break;
        case CLOSE_INSTANCE:
        {
            ASSERT_TRUE(ZelIceMediaStreamCloseInstance(&a.stream, &a.handle));
            struct Left
            {
                size_t records, locals, retired;
            };
            Left left = a.Locked(
                [](ZelIceInstanceState* i)
                {
                    auto Count = [](ZelList<ZelIceLocalCandidate>* list)
                    {
                        size_t n = 0;
                        for (ZelListNode<ZelIceLocalCandidate>* e = ZelListBegin(list); e != ZelListEnd(list);
                             e = e->next)
                            ++n;
                        return n;
                    };
                    ZelIceComponent* component = &i->components.begin[0];
                    return Left{i->net != NULL ? ZelVectorSize(&i->net->reflexives) : 0,
                                Count(&component->localCandidates),
                                Count(&component->retiredLocalCandidates)};
                });
            EXPECT_EQ(left.records, 0u);
            EXPECT_EQ(left.locals, 0u);
            EXPECT_EQ(left.retired, 0u) << "the retired candidates went once their records had";
            break;
        }
        case RESTART:
        {
            session->lingerTime = 1;
            ZelSharedPtrClear(&a.handle);
            {
                std::lock_guard<std::mutex> hold(a.lock);
                a.gatheringCompleteCalls = 0;
            }
            ASSERT_TRUE(
                ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, NULL));
            ASSERT_TRUE(a.WaitGathered());
            EXPECT_EQ(StaticMappingRecords(a).size(), 2u);
            ZelTimerManagerExecute(&manual, 0);
            EXPECT_TRUE(ZelListEmpty(&a.stream.previous));
            break;
        }
        case DESTROY:
            break;
        }
        a.Destruct();
    }
}

/* A host whose mappings fail goes with the server-reflexive candidate made for it: both leave the
   component's list and its counters, and the host is no longer the default. */
TEST_F(ZelIceMediaStreamNetworkTest, AHostWhoseMappingsFailIsRetiredWithItsServerReflexiveCandidate)
{
    BlackHole server;
    Agent a;
    ASSERT_TRUE(a.Construct(&manual, Udp(), 1, server.port));
    ZelIceMultimediaSessionConfig config;
    ZelIceMultimediaSessionConfigConstruct(&config, Alloc());
    config.staticMappingCallback = MapToTwoAddresses;
    config.staticMappingUserData = &config; /* refuses */
    ASSERT_TRUE(ZelIceMultimediaSessionSetConfiguration(&a.session, &config));
    ZelIceMultimediaSessionConfigDestruct(&config);
    EXPECT_FALSE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));

    ZelVector<ZelTransportAddress> locals;
    ZelVectorConstructDefault(&locals, Alloc());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&a.stream, 1, &a.handle, &locals, ZEL_FALSE));
    EXPECT_EQ(ZelVectorSize(&locals), 0u);
    ZelVectorDestruct(&locals);
    struct Counts
    {
        uint32_t total, waiting, valid;
        bool hasDefault;
    };
    const Counts counts = a.Locked(
        [](ZelIceInstanceState* i)
        {
            const ZelIceComponent& c = i->components.begin[0];
            return Counts{c.total, c.waiting, c.valid, c.defaultLocal != nullptr};
        });
    EXPECT_EQ(counts.total, 2u);
    EXPECT_EQ(counts.waiting, 0u);
    EXPECT_EQ(counts.valid, 0u);
    EXPECT_FALSE(counts.hasDefault);
    auto retired = [&]
    {
        return a.Locked(
            [](ZelIceInstanceState* i)
            {
                std::vector<std::pair<int32_t, int32_t>> out;
                ZelList<ZelIceLocalCandidate>* list = &i->components.begin[0].retiredLocalCandidates;
                for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list);
                     n = n->next)
                    out.emplace_back(n->element.address.addressType, n->element.state);
                return out;
            });
    };
    EXPECT_EQ(retired(), (std::vector<std::pair<int32_t, int32_t>>{{ZEL_TRANSPORT_ADDRESS_TYPE_HOST, 0},
                                                                   {ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, 0}}));
    /* Closing the instance takes the host's socket and the request's record, and the candidates with them. */
    ASSERT_TRUE(ZelIceMediaStreamCloseInstance(&a.stream, &a.handle));
    EXPECT_TRUE(retired().empty());
    ZelIceMediaStreamStop(&a.stream);
}

/* A server that never answers would hold gathering for all seven transmissions of its request; the
   time limit stops it after the first ones, with the host candidate kept. */
TEST_F(ZelIceMediaStreamNetworkTest, BlockingGatheringEndsAtItsTimeLimitWithTheCandidatesItHas)
{
    ZelSharedPtr empty;
    ASSERT_TRUE(ZelIceMultimediaSessionCreate(&empty, Timers(), Alloc()));
    EXPECT_FALSE(ZelIceMultimediaSessionDoAddressGathering(&empty, INT64_MAX)) << "a session without streams";
    ZelSharedPtrDestruct(&empty);

    FakeStunServer silent(false, false);
    Agent a;
    ASSERT_TRUE(a.Construct(Timers(), Udp(), 1, silent.Port()));
    EXPECT_TRUE(ZelIceMultimediaSessionDoAddressGathering(&a.session, 300LL * 1000 * 1000));
    EXPECT_GE(silent.Requests(), 1);
    EXPECT_LT(silent.Requests(), 7);
    std::vector<std::pair<int32_t, int32_t>> kinds = a.Locked(
        [&](ZelIceInstanceState*)
        {
            /* Gathered without a handle: on the stream's current instance. */
            ZelIceInstanceState* i = static_cast<ZelIceInstanceState*>(a.stream.current.object);
            std::vector<std::pair<int32_t, int32_t>> out;
            ZelList<ZelIceLocalCandidate>* list = &i->components.begin[0].localCandidates;
            for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
                out.emplace_back(n->element.address.addressType, n->element.state);
            return out;
        });
    std::vector<std::pair<int32_t, int32_t>> expected = {
        {ZEL_TRANSPORT_ADDRESS_TYPE_HOST, ZEL_TRANSPORT_ADDRESS_STATE_VALID},
        {ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, ZEL_TRANSPORT_ADDRESS_STATE_INVALID}};
    EXPECT_EQ(kinds, expected);
}

/* A blocking gathering whose second stream cannot start (it gathered already) gives up, but not while
   the first stream, which it did start, is still reporting its end to it on the socket thread: the
   report is over before the call's tracker goes. */
TEST_F(ZelIceMediaStreamNetworkTest, ABlockingCallThatFailsToStartAStreamOutlivesTheReportOfOneItStarted)
{
    ZEL_TEST_NEEDS_HOOKS();
    FakeStunServer server(true);
    Agent a;
    ASSERT_TRUE(a.Construct(Timers(), Udp(), 1, server.Port()));
    ZelTransportAddress loopback;
    ZelTransportAddressConstructFromString(&loopback, Udp(), "127.0.0.1", 9);
    ZelVector<ZelTransportAddress> interfaces;
    ZelVectorConstructDefault(&interfaces, Alloc());
    ZelVector_ZelTransportAddressPushBack(&interfaces, &loopback);
    ZelIceMediaStream gathered;
    ASSERT_NE(ZelIceMediaStreamConstruct(&gathered, 1, &a.session, &interfaces, NULL, NULL, NULL, NULL, Alloc()),
              nullptr);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&gathered, NULL, NULL, NULL, NULL));
    std::atomic<bool> inside{false}, returned{false}, returnedWhileInside{false};
    /* Answered only once the call is past the first stream's start: an answer read before that start
       returned would complete its gathering there, with no report to race. */
    server.Hold();
    {
        ZelTestHookScope hooks({{"DoPhase_",
                                 [&]
                                 {
                                     server.Release();
                                     EXPECT_TRUE(e2e::PollUntil([&] { return inside.load(); }, 30));
                                 }},
                                {"ZelIceSessionTrackerDone_",
                                 [&]
                                 {
                                     inside = true;
                                     e2e::PollUntil([&] { return returned.load(); }, 1);
                                     returnedWhileInside = returned.load();
                                 }}});
        std::thread caller(
            [&]
            {
                EXPECT_FALSE(ZelIceMultimediaSessionDoAddressGathering(&a.session, INT64_MAX));
                returned = true;
            });
        caller.join();
        EXPECT_TRUE(hooks.Reached("ZelIceSessionTrackerDone_"));
    }
    EXPECT_FALSE(returnedWhileInside);
    ZelIceMediaStreamDestruct(&gathered);
    ZelVectorDestruct(&interfaces);
    ZelTransportAddressDestruct(&loopback);
}

/* A stream's owner may destroy it while a blocking gathering walks the session's streams outside its
   lock, to start them or, at the time limit, to stop them: the walk never reaches a stream that is
   gone, and the call ends without waiting for the report of one that left. */
TEST_F(ZelIceMediaStreamNetworkTest, AStreamDestroyedWhileABlockingCallWalksTheStreamsIsNotReached)
{
    ZEL_TEST_NEEDS_HOOKS();
    BlackHole server; /* keeps gathering running until the time limit */
    struct Case
    {
        const char* walk;
        int arrival; /* at which stream the walk is when the other one goes */
        bool result;
    };
    /* The start walk reaches stream 1 and 2, the time limit's stop walk stream 1 again. */
    for (const Case& c : {Case{"start", 1, true}, Case{"time limit", 3, false}})
    {
        SCOPED_TRACE(c.walk);
        Agent a;
        ASSERT_TRUE(a.Construct(Timers(), Udp(), 1, server.port));
        ZelTransportAddress loopback;
        ZelTransportAddressConstructFromString(&loopback, Udp(), "127.0.0.1", 9);
        ZelVector<ZelTransportAddress> interfaces;
        ZelVectorConstructDefault(&interfaces, Alloc());
        ZelVector_ZelTransportAddressPushBack(&interfaces, &loopback);
        ZelIceMediaStream* second = new ZelIceMediaStream;
        ASSERT_NE(ZelIceMediaStreamConstruct(second, 1, &a.session, &interfaces, NULL, NULL, NULL, NULL, Alloc()),
                  nullptr);
        std::atomic<int> arrivals{0};
        std::atomic<bool> destroyed{false};
        ZelBool result = ZEL_FALSE;
        {
            ZelTestHookScope hooks({{"NextRegisteredStream_",
                                     [&]
                                     {
                                         if (++arrivals != c.arrival)
                                             return;
                                         std::thread owner(
                                             [&]
                                             {
                                                 ZelIceMediaStreamDestruct(second);
                                                 delete second;
                                                 destroyed = true;
                                             });
                                         owner.join();
                                     },
                                     true}});
            result = ZelIceMultimediaSessionDoAddressGathering(&a.session, 100LL * 1000 * 1000);
        }
        EXPECT_TRUE(destroyed);
        EXPECT_EQ(result, c.result ? ZEL_TRUE : ZEL_FALSE);
        ZelVectorDestruct(&interfaces);
        ZelTransportAddressDestruct(&loopback);
    }
}

/* An owner may destroy a stream while a blocking gathering walks the session's streams. Once the
   destroy has begun the walk must not find the stream, or it starts again what the destroy stopped.
   The window is held open between the destroy's two steps. */
TEST_F(ZelIceMediaStreamNetworkTest, ABlockingGatheringDuringADestroyLeavesTheStreamAlone)
{
    ZEL_TEST_NEEDS_HOOKS();
    BlackHole server;
    Agent a;
    ASSERT_TRUE(a.Construct(Timers(), Udp(), 1, server.port));
    ZelIceMultimediaSession* session = static_cast<ZelIceMultimediaSession*>(a.session.object);
    auto gathering = [&]
    {
        ZelMutexLock(&session->lock);
        int32_t phase = static_cast<ZelIceInstanceState*>(a.stream.current.object)->gathering;
        ZelMutexUnlock(&session->lock);
        return phase;
    };
    int32_t before = -1, after = -1;
    ZelBool walked = ZEL_TRUE;
    {
        ZelTestHookScope hooks("ZelIceMediaStreamDestruct",
                               [&]
                               {
                                   before = gathering();
                                   walked = ZelIceMultimediaSessionDoAddressGathering(&a.session,
                                                                                      100LL * 1000 * 1000);
                                   after = gathering();
                               });
        a.Destruct();
        ASSERT_TRUE(hooks.Reached());
    }
    EXPECT_FALSE(walked) << "the walk found the stream";
    EXPECT_EQ(before, ZEL_ICEPHASE_STARTUP);
    EXPECT_EQ(after, ZEL_ICEPHASE_STARTUP);
}

/* Only a host that could reach a NAT64 looks one up: loopback and link-local ones complete at once. */
TEST_F(ZelIceMediaStreamNetworkTest, Nat64LookupOfAGlobalIpv6HostKeepsGatheringOpenUntilItEnds)
{
    struct LookupCase
    {
        const char* host;
        bool looksUp;
    };
    for (LookupCase c : {LookupCase{"[2001:db8::1]:40000", true}, LookupCase{"[::1]:40000", false},
                         LookupCase{"[fe80::1]:40000", false}})
    {
        SCOPED_TRACE(c.host);
        FakeIpv6Transport fake;
        Agent a;
        ASSERT_NO_FATAL_FAILURE(StartNat64Agent(&a, Timers(), &fake, c.host));
        /* Tests reach no name server: a lookup fails, and only then is gathering complete. A failure
           that comes back before the start has returned would already be in its answer, so the
           answer is held until then. */
        std::atomic<bool> started{false};
        uint8_t complete = 0;
        {
            ZelTestHookScope held("ZelIceMediaStreamNat64ResolutionCompleted",
                                  [&] { e2e::PollUntil([&] { return started.load(); }, 30); });
            ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL,
                                                               &complete));
            started = true;
            EXPECT_EQ(complete, c.looksUp ? 0 : 1);
            if (c.looksUp)
            {
                ASSERT_TRUE(a.WaitGathered());
                EXPECT_TRUE(a.gatheringSuccess);
            }
        }
        EXPECT_EQ(a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].resolving; }), 0u);
        ZelIceMediaStreamStop(&a.stream);
    }
}

/* A host closed while its NAT64 lookup is under way stops counting as resolving: the cancelled
   lookup never answers, so the count would keep gathering from ever completing. */
struct BlockedLookup
{
    static std::mutex mutex;
    static std::condition_variable changed;
    static bool blocking, released;
    static int Lookup(const char*, int32_t, uint32_t, ZelHostLookupVisit, void*, char* message, size_t size)
    {
        std::unique_lock<std::mutex> lock(mutex);
        blocking = true;
        changed.notify_all();
        changed.wait(lock, [] { return released; });
        snprintf(message, size, "no such name");
        return ZEL_HOST_LOOKUP_NOTFOUND;
    }
    static void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};
std::mutex BlockedLookup::mutex;
std::condition_variable BlockedLookup::changed;
bool BlockedLookup::blocking = false, BlockedLookup::released = false;

TEST_F(ZelIceMediaStreamNetworkTest, AHostClosedDuringItsNat64LookupNoLongerCountsAsResolving)
{
    BlockedLookup::blocking = BlockedLookup::released = false;
    ZelHostSetLookupFunction(BlockedLookup::Lookup);
    FakeIpv6Transport fake;
    Agent a;
    ASSERT_NO_FATAL_FAILURE(StartNat64Agent(&a, Timers(), &fake, "[2001:db8::1]:40000"));
    /* Whatever fails, the lookup is let go before the agent goes. */
    struct LetGo
    {
        ~LetGo()
        {
            BlockedLookup::Release();
            ZelHostSetLookupFunction(nullptr);
        }
    } letGo;
    uint8_t complete = 1;
    ASSERT_TRUE(
        ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, &complete));
    EXPECT_EQ(complete, 0);
    {
        std::unique_lock<std::mutex> lock(BlockedLookup::mutex);
        ASSERT_TRUE(BlockedLookup::changed.wait_for(lock, std::chrono::seconds(30),
                                                    [] { return BlockedLookup::blocking; }));
    }
    auto resolving = [&]
    { return a.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].resolving; }); };
    EXPECT_EQ(resolving(), 1u);
    /* The close cancels the lookup, whose running job it waits for until the lookup is let go. */
    std::thread closer([&] { ZelIceMediaStreamFireCloseUnselectedTimer_(&a.handle); });
    EXPECT_TRUE(e2e::PollUntil([&] { return resolving() == 0u; }, 30));
    BlockedLookup::Release();
    closer.join();
    EXPECT_EQ(resolving(), 0u);
    ZelIceMediaStreamStop(&a.stream);
}

TEST_F(ZelIceMediaStreamNetworkTest, SendingNeedsAnActiveInstanceWithASelectedPair)
{
    Agent a;
    ASSERT_TRUE(a.Construct(Timers(), Udp(), 1));
    const char data[] = "x";
    EXPECT_FALSE(ZelIceMediaStreamSend(&a.stream, 1, data, 1));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    EXPECT_FALSE(ZelIceMediaStreamSend(&a.stream, 1, data, 1));
    /* Checking before the peer's description is refused; after a stop, timers do nothing. */
    EXPECT_FALSE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    ZelIceMediaStreamStop(&a.stream);
    ZelIceMultimediaSessionPacingTimerExpired_(&a.session);
    ZelIceMediaStreamFireNominationTimer_(&a.handle);
    ZelIceMediaStreamFireCheckWaitTimer_(&a.handle);
    ZelIceMediaStreamKeepaliveTick_(&a.handle);
    ZelIceMediaStreamFireCloseUnselectedTimer_(&a.handle);
    EXPECT_EQ(a.CheckingCalls(), 0);
    /* A reset stream gathers again on a fresh instance. */
    ASSERT_TRUE(ZelIceMediaStreamReset(&a.stream, NULL));
    ZelSharedPtrClear(&a.handle);
    uint8_t complete = 0;
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, &complete));
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&a.handle), 2);
}

TEST_F(ZelIceMediaStreamNetworkTest, StoppingGatheringEndsAnUnansweredServerReflexiveCandidateAndCompletes)
{
    BlackHole server; /* the binding request to it stays under way */
    Agent a;
    ASSERT_TRUE(a.Construct(&manual, Udp(), 1, server.port));
    EXPECT_FALSE(ZelIceMediaStreamStopAddressGathering(&a.stream, &a.handle)); /* not running yet */
    uint8_t complete = 1;
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, &complete));
    EXPECT_EQ(complete, 0);
    EXPECT_EQ(ZelIceMediaStreamGetGatheringState(&a.stream, &a.handle), ZEL_ICEPHASE_RUNNING);
    EXPECT_TRUE(ReflexiveInUse(a));

    ASSERT_TRUE(ZelIceMediaStreamStopAddressGathering(&a.stream, &a.handle));
    ASSERT_TRUE(a.WaitGathered());
    EXPECT_FALSE(ReflexiveInUse(a));
    EXPECT_TRUE(a.gatheringSuccess); /* the host candidate is valid */
    EXPECT_EQ(ZelIceMediaStreamGetGatheringState(&a.stream, &a.handle), ZEL_ICEPHASE_DONE);
    EXPECT_EQ(a.Locked([](ZelIceInstanceState* i)
                       { return i->components.begin[0].waiting + i->components.begin[0].inProgress; }),
              0u);
    ZelVector<ZelTransportAddress> valid;
    ZelVectorConstructDefault(&valid, Alloc());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&a.stream, 1, &a.handle, &valid, ZEL_TRUE));
    ASSERT_EQ(ZelVectorSize(&valid), 1u);
    EXPECT_EQ(valid.begin[0].addressType, ZEL_TRANSPORT_ADDRESS_TYPE_HOST);
    ZelVectorDestruct(&valid);
    EXPECT_FALSE(ZelIceMediaStreamStopAddressGathering(&a.stream, &a.handle));
    /* A late pacing step finds nothing to send. */
    ZelIceMultimediaSessionPacingTimerExpired_(&a.session);
    ZelIceMediaStreamKeepaliveTick_(&a.handle);
    EXPECT_EQ(a.gatheringCompleteCalls, 1);
}

TEST_F(ZelIceMediaStreamNetworkTest, ClosingAnInstanceEndsItsWorkAsAFailureAndDropsItsCandidates)
{
    /* While checking runs: the owner hears that gathering and checking ended without success. */
    {
        Agent a;
        ASSERT_TRUE(a.Construct(&manual, Udp(), 1));
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, NULL));
        ASSERT_TRUE(SetPeerIceState(a));
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
        ASSERT_TRUE(ZelIceMediaStreamCloseInstance(&a.stream, &a.handle));
        EXPECT_EQ(a.CheckingCalls(), 1);
        EXPECT_FALSE(a.CheckingSuccess());
        EXPECT_EQ(ZelIceMediaStreamGetCheckingState(&a.stream, &a.handle), ZEL_ICEPHASE_DONE);
        /* Its timers, fired late, find nothing to do. */
        ZelIceMediaStreamFireCheckWaitTimer_(&a.handle);
        ZelIceMultimediaSessionPacingTimerExpired_(&a.session);
        EXPECT_EQ(a.CheckingCalls(), 1);
    }
    /* After success: media stops and no candidate is left; the peer's instance is untouched. */
    Agent a, b;
    ASSERT_TRUE(a.Construct(Timers(), Udp(), 1));
    ASSERT_TRUE(b.Construct(Timers(), Udp(), 1));
    ASSERT_TRUE(ConnectAgents(a, b, 1, true, false));
    ASSERT_TRUE(a.WaitChecking());
    ASSERT_TRUE(b.WaitChecking());
    ExpectMediaBothWays(a, b, 1);
    ASSERT_TRUE(ZelIceMediaStreamCloseInstance(&a.stream, NULL));
    EXPECT_FALSE(ZelIceMediaStreamSend(&a.stream, 1, "x", 1));
    ZelTransportAddress selected;
    EXPECT_FALSE(ZelIceMediaStreamGetSelectedLocalAddress(&a.stream, 1, &a.handle, &selected));
    ZelVector<ZelTransportAddress> left;
    ZelVectorConstructDefault(&left, Alloc());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&a.stream, 1, &a.handle, &left, ZEL_TRUE));
    EXPECT_EQ(ZelVectorSize(&left), 0u);
    ZelVectorDestruct(&left);
    EXPECT_EQ(a.CheckingCalls(), 1);
    ZelIceMediaStreamFireCloseUnselectedTimer_(&a.handle);
    /* Another stream's instance is refused. */
    EXPECT_FALSE(ZelIceMediaStreamCloseInstance(&a.stream, &b.handle));
}

TEST_F(ZelIceMediaStreamNetworkTest, StoppingTellsTheOwnerThatRunningGatheringAndCheckingFailed)
{
    BlackHole server; /* gathering stays open on the unanswered server-reflexive request */
    Agent a;
    ASSERT_TRUE(a.Construct(&manual, Udp(), 1, server.port));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, NULL));
    ASSERT_TRUE(SetPeerIceState(a));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    ASSERT_EQ(ZelIceMediaStreamGetGatheringState(&a.stream, &a.handle), ZEL_ICEPHASE_RUNNING);
    ASSERT_EQ(ZelIceMediaStreamGetCheckingState(&a.stream, &a.handle), ZEL_ICEPHASE_RUNNING);

    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    ZelIceMediaStreamStop(&a.stream);
    EXPECT_EQ(a.gatheringCompleteCalls, 1);
    EXPECT_FALSE(a.gatheringSuccess);
    EXPECT_EQ(a.CheckingCalls(), 1);
    EXPECT_FALSE(a.CheckingSuccess());
    const std::vector<std::string> messages = log.Messages();
    const std::regex closing("Closing outstanding instance state for ICE stream \\S+ instance 1: terminating "
                             "address gathering");
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [&](const std::string& m) { return std::regex_match(m, closing); }),
              1);
    /* Told once: a second stop, and a reset, find nothing running. */
    ZelIceMediaStreamStop(&a.stream);
    ASSERT_TRUE(ZelIceMediaStreamReset(&a.stream, NULL));
    EXPECT_EQ(a.gatheringCompleteCalls, 1);
    EXPECT_EQ(a.CheckingCalls(), 1);
}

/* What an owner's gathering callback shares with the test that stops the stream under it. */
struct StopWindow
{
    std::atomic<ZelCallbackGuard*> guard{nullptr}; /* of the instance started while the stop waits */
    std::atomic<bool> pacerInside{false}, stopReturned{false}, lateCall{false};
    std::thread::id pacer;
};
StopWindow* stopWindow_ = nullptr;

struct StopOwner
{
    int calls = 0;
};

/* The pacing step's call stays inside until the stop has returned or waits for it. */
void CountGatheringUntilStopped(ZelIceMediaStream*, ZelBool, ZelBool, const ZelSharedPtr*, void* data)
{
    StopWindow* w = stopWindow_;
    if (std::this_thread::get_id() == w->pacer && !w->pacerInside.exchange(true))
    {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!w->stopReturned && ZelCallbackGuardGetWaiterCount(w->guard) == 0 &&
               std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
        if (w->stopReturned)
            w->lateCall = true;
    }
    ++static_cast<StopOwner*>(data)->calls;
}

/* An instance the owner starts while the stop waits for the instances it found is stopped as they
   are: its callbacks have ended when the stop returns, so the owner may free what they use. */
TEST_F(ZelIceMediaStreamNetworkTest, AnInstanceStartedWhileTheStopWaitsHasNoCallbackAfterIt)
{
    ZEL_TEST_NEEDS_HOOKS();
    BlackHole server; /* the second component's request waits for a pacing step */
    Agent a;
    ASSERT_TRUE(a.Construct(&manual, Udp(), 2, server.port));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    StopWindow window;
    stopWindow_ = &window;
    StopOwner* owner = new StopOwner;
    std::thread pacer;
    /* In the window: a restart makes a new instance, and a pacing step of it calls the owner. */
    auto restart = [&]
    {
        ZelSharedPtr restarted;
        ZelSharedPtrConstructDefault(&restarted);
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &restarted, CountGatheringUntilStopped,
                                                           owner, NULL));
        window.guard = &static_cast<ZelIceInstanceState*>(restarted.object)->guard;
        ZelSharedPtrDestruct(&restarted);
        std::promise<void> named;
        pacer = std::thread(
            [&]
            {
                window.pacer = std::this_thread::get_id();
                named.set_value();
                ZelIceMultimediaSessionPacingTimerExpired_(&a.session);
            });
        named.get_future().wait();
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!window.pacerInside && std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
        ASSERT_TRUE(window.pacerInside);
    };
    {
        ZelTestHookScope hooks("ZelIceMediaStreamStop", restart);
        ZelIceMediaStreamStop(&a.stream);
        ASSERT_TRUE(hooks.Reached());
    }
    delete owner;
    window.stopReturned = true;
    if (pacer.joinable())
        pacer.join();
    EXPECT_FALSE(window.lateCall);
    stopWindow_ = nullptr;
}

TEST_F(ZelIceMediaStreamNetworkTest, NewInterfacesGatherAtOnceOnlyWhileGatheringRuns)
{
    BlackHole server; /* keeps gathering running */
    ZelVector<ZelTransportAddress> interfaces;
    ZelVectorConstructDefault(&interfaces, Alloc());
    for (const char* ip : {"127.0.0.1", "127.0.0.2"})
    {
        ZelTransportAddress address;
        ZelTransportAddressConstructFromString(&address, Udp(), ip, 9);
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&interfaces, &address));
        ZelTransportAddressDestruct(&address);
    }
    auto hosts = [](Agent& agent)
    {
        ZelVector<ZelTransportAddress> locals;
        ZelVectorConstructDefault(&locals, Alloc());
        std::vector<std::string> ips;
        if (ZelIceMediaStreamGetLocalCandidates(&agent.stream, 1, &agent.handle, &locals, ZEL_TRUE))
            for (const ZelTransportAddress* l = locals.begin; l != locals.end; ++l)
            {
                char text[64] = {0};
                ZelSocketAddressFormatIpCStr(&l->socketAddress, text, sizeof text);
                ips.push_back(text);
            }
        ZelVectorDestruct(&locals);
        return ips;
    };

    Agent a;
    ASSERT_TRUE(a.Construct(&manual, Udp(), 1, server.port));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    ASSERT_EQ(hosts(a), std::vector<std::string>{"127.0.0.1"});
    uint8_t added = 0;
    ASSERT_TRUE(ZelIceMediaStreamSetInterfaces(&a.stream, &interfaces, &added));
    EXPECT_EQ(added, 1);
    EXPECT_EQ(hosts(a), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    /* The same list again makes no candidate, and the running gathering still takes it: the owner
       has nothing to restart. */
    added = 0;
    ASSERT_TRUE(ZelIceMediaStreamSetInterfaces(&a.stream, &interfaces, &added));
    EXPECT_EQ(added, 1);
    EXPECT_EQ(hosts(a).size(), 2u);

    /* Before gathering the list is only kept, and gathering then uses it. */
    Agent b;
    ASSERT_TRUE(b.Construct(&manual, Udp(), 1));
    added = 1;
    ASSERT_TRUE(ZelIceMediaStreamSetInterfaces(&b.stream, &interfaces, &added));
    EXPECT_EQ(added, 0);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&b.stream, &b.handle, NULL, NULL, NULL));
    EXPECT_EQ(hosts(b), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    ZelVectorDestruct(&interfaces);
}

TEST_F(ZelIceMediaStreamNetworkTest, SelectedPathGettersAndDscpFollowTheActiveInstance)
{
    Agent a, b;
    ASSERT_TRUE(a.Construct(Timers(), Udp(), 2));
    ASSERT_TRUE(b.Construct(Timers(), Udp(), 2));
    EXPECT_EQ(ZelIceMediaStreamGetSelectedTransport(&a.stream, 1), nullptr);
    EXPECT_EQ(ZelIceMediaStreamGetSelectedSocket(&a.stream, 1), nullptr);
    EXPECT_EQ(ZelIceMediaStreamGetSelectedConnection(&a.stream, 1), nullptr);
    /* Set before any socket exists: the sockets made later carry it. */
    EXPECT_TRUE(ZelIceMediaStreamSetComponentDscp(&a.stream, 1, 34));
    EXPECT_FALSE(ZelIceMediaStreamSetComponentDscp(&a.stream, 3, 34));
    ASSERT_TRUE(ConnectAgents(a, b, 2, true, false));
    ASSERT_TRUE(a.WaitChecking());
    ASSERT_TRUE(b.WaitChecking());
    ASSERT_TRUE(a.CheckingSuccess());

    EXPECT_EQ(ZelIceMediaStreamGetSelectedTransport(&a.stream, 1), Udp());
    EXPECT_EQ(ZelIceMediaStreamGetSelectedTransport(&a.stream, 3), nullptr);
    ZelTransportSocket* first = ZelIceMediaStreamGetSelectedSocket(&a.stream, 1);
    ZelTransportSocket* second = ZelIceMediaStreamGetSelectedSocket(&a.stream, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    int32_t dscp = -1;
    ASSERT_TRUE(ZelTransportSocketGetDscp(first, &dscp));
    EXPECT_EQ(dscp, 34);
    ASSERT_TRUE(ZelIceMediaStreamSetDscp(&a.stream, 46));
    for (ZelTransportSocket* socket : {first, second})
    {
        ASSERT_TRUE(ZelTransportSocketGetDscp(socket, &dscp));
        EXPECT_EQ(dscp, 46);
    }
    ExpectMediaBothWays(a, b, 2);
}

/* The state a pair made for a peer's request or connection starts in: failed once checking is over or
   a pair is selected, else passive while its remote is known only by the connection it opened, else
   waiting. Ordinary pairs go by their foundations whatever their remote's state. Only a passive pair
   is found as its local candidate's passive pair. */
TEST_F(ZelIceMediaStreamNetworkTest, ATriggeredPairStartsByCheckingsPhaseTheSelectionAndItsRemotesState)
{
    FakeChecking f;
    ASSERT_TRUE(f.Start(&manual, false));
    struct Case
    {
        const char* name;
        ZelIcePhase checking;
        bool selected;
        int32_t remoteState;
        bool triggered;
        ZelIceCheckState expected;
    };
    const int32_t valid = ZEL_TRANSPORT_ADDRESS_STATE_VALID, pending = ZEL_TRANSPORT_ADDRESS_STATE_PENDING;
    const Case cases[] = {
        {"checking", ZEL_ICEPHASE_RUNNING, false, valid, true, ZEL_ICECHECKSTATE_WAITING},
        {"checking, remote known by its connection", ZEL_ICEPHASE_RUNNING, false, pending, true,
         ZEL_ICECHECKSTATE_PASSIVE},
        {"before checking, remote known by its connection", ZEL_ICEPHASE_STARTUP, false, pending, true,
         ZEL_ICECHECKSTATE_PASSIVE},
        {"checking done", ZEL_ICEPHASE_DONE, false, valid, true, ZEL_ICECHECKSTATE_FAILED},
        {"checking done, remote known by its connection", ZEL_ICEPHASE_DONE, false, pending, true,
         ZEL_ICECHECKSTATE_FAILED},
        {"a pair selected", ZEL_ICEPHASE_RUNNING, true, valid, true, ZEL_ICECHECKSTATE_FAILED},
        {"a pair selected, remote known by its connection", ZEL_ICEPHASE_RUNNING, true, pending, true,
         ZEL_ICECHECKSTATE_FAILED},
        {"ordinary, remote known by its connection", ZEL_ICEPHASE_RUNNING, false, pending, false,
         ZEL_ICECHECKSTATE_WAITING},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        f.a.Locked(
            [&](ZelIceInstanceState* i)
            {
                ZelIceComponent* component = &i->components.begin[0];
                ZelIceComponentChecks* checks = &component->checks;
                ZelIceLocalCandidate* local = &ZelListBegin(&component->localCandidates)->element;
                ZelIceRemoteCandidate* remote = &ZelListBegin(&component->remoteCandidates)->element;
                const ZelIcePhase phase = i->checking;
                const int32_t remoteState = remote->state;
                ZelIceCandidatePair* selected =
                    c.selected ? ZelIceComponentChecksAddPair(checks, i, local, remote,
                                                              ZEL_ICECHECKSTATE_SELECTED, NULL, "AddCheck")
                               : nullptr;
                i->checking = c.checking;
                remote->state = c.remoteState;
                ZelSharedPtr named = InstanceHandle_(i);
                ZelIceCandidatePair* pair =
                    AddCheck(&f.a.stream, &named, local, remote, c.triggered ? ZEL_TRUE : ZEL_FALSE, NULL);
                EXPECT_NE(pair, nullptr);
                if (pair != nullptr)
                {
                    EXPECT_EQ(pair->state, c.expected);
                    EXPECT_EQ(pair->localCandidate, local);
                    EXPECT_EQ(pair->remoteCandidate, remote);
                    EXPECT_EQ(ZelIceComponentChecksFindPassive(checks, &local->address),
                              c.expected == ZEL_ICECHECKSTATE_PASSIVE ? pair : nullptr);
                    ZelIceComponentChecksSetState(checks, pair, ZEL_ICECHECKSTATE_NONE);
                }
                if (selected != nullptr)
                    ZelIceComponentChecksSetState(checks, selected, ZEL_ICECHECKSTATE_NONE);
                i->checking = phase;
                remote->state = remoteState;
                return 0;
            });
    }
}

/* A pair's lines name its addresses by their plug-in's text where the plug-in has one, whole up to
   255 characters. */
TEST_F(ZelIceMediaStreamNetworkTest, PairLinesNameAddressesByThePlugInsTextWhole)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    FakeChecking f;
    f.fake.table.AddressToString = [](ZelTransport*, const ZelTransportAddress* address, char* buffer,
                                      uint32_t size) -> uint32_t
    {
        char socket[64] = "";
        ZelSocketAddressFormatCStr(&address->socketAddress, socket, sizeof(socket));
        return (uint32_t)snprintf(buffer, size, "%s via %s", socket, std::string(200, 'x').c_str());
    };
    ASSERT_TRUE(f.Start(&manual, true));
    ASSERT_NO_FATAL_FAILURE(f.AnswerFirstCheck());
    const std::string via = " via " + std::string(200, 'x');
    const std::string addresses =
        "([2001:db8::1]:40000" + via + "/[2001:db8::3]:5000" + via + ", priority 0x";
    std::vector<std::string> lines = log.Messages();
    for (const char* start : {"Started ICE connectivity check H0/R1 ", "ICE connectivity check H0/R1 "})
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line)
                                { return line.rfind(start + addresses, 0) == 0; }))
            << start;
}

/* Stopping checking stops what runs but leaves the check-wait armed: an instance that got no pair
   still ends only when that wait is over, since remote candidates may yet come. */
TEST_F(ZelIceMediaStreamNetworkTest, StoppingCheckingLeavesTheCheckWaitToEndIt)
{
    Agent a;
    ASSERT_TRUE(a.Construct(&manual, Udp(), 1));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    ASSERT_TRUE(SetPeerIceState(a));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    auto armed = [](ZelIceInstanceState* i) { return i->checkWaitArmed; };
    ASSERT_EQ(a.Locked(armed), 1);
    ASSERT_TRUE(ZelIceMediaStreamStopConnectivityChecking(&a.stream, &a.handle));
    EXPECT_EQ(a.Locked(armed), 1);
    EXPECT_EQ(a.CheckingCalls(), 0);
    EXPECT_EQ(ZelIceMediaStreamGetCheckingState(&a.stream, &a.handle), ZEL_ICEPHASE_RUNNING);
    ZelIceMediaStreamFireCheckWaitTimer_(&a.handle);
    EXPECT_EQ(a.CheckingCalls(), 1);
    EXPECT_FALSE(a.CheckingSuccess());
}

/* A retired pair, local and remote candidate in every component, as a close leaves them; none of
   them is named by a socket or request record. Under the session lock. */
static void PlantRetired_(ZelIceInstanceState* i, const ZelSharedPtr* handle, ZelTransport* transport)
{
    ZelSocketAddress at = FakeAddress("192.0.2.1:5000");
    ZelTransportAddress address;
    ZelTransportAddressConstructFromSocketAddress(&address, transport, &at);
    for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(i); ++c)
    {
        ZelIceComponent* component = &i->components.begin[c];
        ZelIceLocalCandidate local;
        ZelIceRemoteCandidate remote;
        ASSERT_NE(ZelIceLocalCandidateConstruct(&local, handle, &address, c + 1, 0), nullptr);
        ASSERT_NE(ZelIceRemoteCandidateConstruct(&remote, &address, handle, c + 1), nullptr);
        ASSERT_TRUE(ZelListPushBack(&component->retiredLocalCandidates, &local));
        ASSERT_TRUE(ZelListPushBack(&component->retiredRemoteCandidates, &remote));
        ZelIceRemoteCandidateDestruct(&remote);
        ZelIceLocalCandidateDestruct(&local);
        ASSERT_NE(ZelIceComponentChecksAddPair(&component->checks, i,
                                               &component->retiredLocalCandidates.last->element,
                                               &component->retiredRemoteCandidates.last->element,
                                               ZEL_ICECHECKSTATE_NONE, NULL, "AddCheck"),
                  nullptr);
        ZelListMoveToBack(&component->checks.retiredPairs, component->checks.checkList.last);
    }
    ZelTransportAddressDestruct(&address);
}

static size_t RetiredCount_(ZelIceInstanceState* i)
{
    size_t count = 0;
    for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(i); ++c)
    {
        ZelIceComponent* component = &i->components.begin[c];
        for (auto* n = ZelListBegin(&component->checks.retiredPairs);
             n != ZelListEnd(&component->checks.retiredPairs); n = n->next)
            ++count;
        for (auto* n = ZelListBegin(&component->retiredLocalCandidates);
             n != ZelListEnd(&component->retiredLocalCandidates); n = n->next)
            ++count;
        for (auto* n = ZelListBegin(&component->retiredRemoteCandidates);
             n != ZelListEnd(&component->retiredRemoteCandidates); n = n->next)
            ++count;
    }
    return count;
}

/* Retired records go outside the lock right after a stop or a reset, of every instance the stream
   has, and at the end of each of an instance's timers, not only when a close takes its sockets. */
TEST_F(ZelIceMediaStreamNetworkTest, RetiredRecordsGoAfterAStopAResetAndEachInstanceTimer)
{
    auto fire = [this](ZelTimer* timer)
    {
        ASSERT_TRUE(ZelTimerStart(timer, 1));
        ZelTimerManagerExecute(&manual, 0);
    };
    struct Case
    {
        const char* name;
        bool replaced; /* the records are in an instance a restart replaced */
        std::function<void(Agent&)> run;
    };
    const Case cases[] = {
        {"stop", false, [](Agent& a) { ZelIceMediaStreamStop(&a.stream); }},
        {"stop, replaced instance", true, [](Agent& a) { ZelIceMediaStreamStop(&a.stream); }},
        {"reset", false, [](Agent& a) { ASSERT_TRUE(ZelIceMediaStreamReset(&a.stream, NULL)); }},
        {"check-wait timer", false, [&](Agent& a) { fire(&a.Instance()->checkWait); }},
        {"nomination timer", false, [&](Agent& a) { fire(&a.Instance()->nomination); }},
        {"close-unselected timer", false, [&](Agent& a) { fire(&a.Instance()->closeUnselected); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Agent a;
        ASSERT_TRUE(a.Construct(&manual, Udp(), 2));
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
        if (c.replaced)
        {
            ZelSharedPtr restarted;
            ZelSharedPtrConstructDefault(&restarted);
            ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &restarted, NULL, NULL, NULL));
            ASSERT_NE(restarted.object, a.handle.object);
            ZelSharedPtrDestruct(&restarted);
        }
        a.Locked(
            [&](ZelIceInstanceState* i)
            {
                PlantRetired_(i, &a.handle, Udp());
                return 0;
            });
        ASSERT_EQ(a.Locked(RetiredCount_), 6u);
        c.run(a);
        EXPECT_EQ(a.Locked(RetiredCount_), 0u);
    }
}

/* Closing an instance, through a stop or on its own, first stops every pair: the check under way is
   named as stopped and the pairs are left without state, as is the selection. */
TEST_F(ZelIceMediaStreamNetworkTest, ClosingAnInstanceStopsItsPairsAndReportsTheCheckInFlight)
{
    for (bool stop : {true, false})
    {
        SCOPED_TRACE(stop ? "stop" : "close");
        ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        FakeChecking f;
        ASSERT_TRUE(f.Start(&manual, true));
        ASSERT_EQ(PairState(f.a, "[2001:db8::3]:5000").first, (int32_t)ZEL_ICECHECKSTATE_INPROGRESS);
        if (stop)
            ZelIceMediaStreamStop(&f.a.stream);
        else
            ASSERT_TRUE(ZelIceMediaStreamCloseInstance(&f.a.stream, &f.a.handle));
        std::vector<std::string> lines = log.Messages();
        EXPECT_EQ(std::count_if(
                      lines.begin(), lines.end(),
                      [](const std::string& line)
                      {
                          return line.find("ICE connectivity check H0/R1 of component 1 of stream ") == 0 &&
                                 line.find(", instance 1 stopped") != std::string::npos;
                      }),
                  1)
            << ::testing::PrintToString(lines);
        std::vector<int32_t> states = f.a.Locked(
            [](ZelIceInstanceState* i)
            {
                std::vector<int32_t> out;
                const ZelIceComponentChecks* checks = &i->components.begin[0].checks;
                EXPECT_EQ(checks->selected, nullptr);
                EXPECT_EQ(checks->frozen + checks->waiting + checks->inProgress + checks->succeeded, 0u);
                for (auto* p = ZelListBegin(&checks->checkList); p != ZelListEnd(&checks->checkList);
                     p = p->next)
                    out.push_back(p->element.state);
                return out;
            });
        /* A stopped instance keeps its pairs until it goes; a closed one has retired them. */
        EXPECT_EQ(states, stop ? std::vector<int32_t>{ZEL_ICECHECKSTATE_NONE} : std::vector<int32_t>{});
    }
}

/* A close stops the hosts it listed after the lock; a close-unselected linger that fires meanwhile
   leaves them listed, for that close to take, rather than destroying them under it. */
TEST_F(ZelIceMediaStreamNetworkTest, ALingerFiringWhileACloseStopsItsHostsLeavesThemToThatClose)
{
    ZEL_TEST_NEEDS_HOOKS();
    Agent a;
    ASSERT_TRUE(a.Construct(&manual, Udp(), 1));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, NULL));
    ZelIceInstanceState* instance = static_cast<ZelIceInstanceState*>(a.handle.object);
    ASSERT_EQ(ZelVectorSize(&instance->net->hosts), 1u);
    int fired = 0;
    {
        ZelTestHookScope held("StopInstanceWork_",
                              [&]
                              {
                                  if (fired++ == 0)
                                      ZelIceMediaStreamFireCloseUnselectedTimer_(&a.handle);
                              });
        ASSERT_TRUE(ZelIceMediaStreamCloseInstance(&a.stream, &a.handle));
    }
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(ZelVectorSize(&instance->net->hosts), 0u);
}

/* Gathering makes its timers on the session's timer manager: a session made without one refuses it. */
TEST_F(ZelIceMediaStreamNetworkTest, GatheringIsRefusedOnASessionWithoutATimerManager)
{
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    Agent a;
    ASSERT_TRUE(a.Construct(nullptr, Udp(), 1));
    uint8_t complete = 1;
    EXPECT_FALSE(
        ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, Agent::Gathering, NULL, &complete));
    EXPECT_EQ(complete, 0);
    EXPECT_EQ(ZelIceMediaStreamGetGatheringState(&a.stream, &a.handle), ZEL_ICEPHASE_STARTUP);
    EXPECT_EQ(a.gatheringCompleteCalls, 0);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{
                                  "Start address gathering called on a session without a timer manager"});
}

} // namespace QUILO_UNITY_ID
} // namespace
