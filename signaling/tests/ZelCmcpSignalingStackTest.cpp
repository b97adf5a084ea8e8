/* Two CMCP signaling stacks, "alice" and "bob", joined by a test carrier: in process, or over a TCP
   loopback socket written one byte at a time. Client members and conferences of alice reach bob's
   server members and conference handler; every packet carried is checked with libexpat and
   against the short-name schema. Also the packet protocol on its own: versions and the framing of
   its packets. */
#include "signaling/tests/CmcpConferenceEnd.h"
#include "signaling/tests/CmcpMemberEvents.h"
#include "signaling/tests/CmcpServerEnd.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "signaling/ZelCmcpClientMember.h"
#include "signaling/ZelCmcpSignalingStack.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelSignaling.h"
#include "transport/tests/FakeTransport.h"

#include <arpa/inet.h>
#include <expat.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

using namespace cmcptest;

namespace
{
namespace QUILO_UNITY_ID
{

constexpr ZelTime kS = 1000LL * 1000 * 1000;

std::atomic<ZelTime> gNow{0};
ZelTime Clock()
{
    return gNow.load();
}

bool ParsesWithExpat(const std::string& text)
{
    XML_Parser parser = XML_ParserCreateNS(NULL, ' ');
    const bool ok = XML_Parse(parser, text.data(), (int)text.size(), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

/* Counts of packets to deliver and delivered, both directions, and a wake-up when either moves. */
struct Progress
{
    std::mutex lock;
    std::condition_variable changed;
    void Bump(std::atomic<int>* counter)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            ++*counter;
        }
        changed.notify_all();
    }
};

/* One direction of the carrier: what one stack sends reaches the other. */
struct Direction
{
    enum class Mode
    {
        Deliver, /* handed over and reported delivered */
        Lose,    /* reported delivered, never handed over */
        Fail,    /* reported not delivered */
        Refuse,  /* refused at once */
    };

    ZelCmcpCarrier base;
    ZelRefCounted count;
    ZelCmcpSignalingStack* target = nullptr;
    Direction* reverse = nullptr; /* the target's way back */
    Journal* journal = nullptr;
    std::atomic<Mode> mode{Mode::Deliver};
    int writeFd = -1;                    /* TCP: the sending end; -1 in process */
    std::atomic<int> sent{0}, handed{0}; /* packets to deliver, and delivered */
    Progress* progress = nullptr;
    Worker worker;
    std::string peerId; /* of the sender at the far end; empty: the carrier knows none */

    Direction()
    {
        static const ZelCmcpCarrierOps ops = {
            [](ZelCmcpCarrier* c, const char* protocol, const char* data, size_t length,
               ZelCmcpCarrierCompletion completion, void* context) -> ZelBool {
                return reinterpret_cast<Direction*>(c)->Send(protocol, std::string(data, length), completion,
                                                             context);
            },
            [](ZelCmcpCarrier* c, ZelString* id) -> ZelBool
            {
                const std::string& peer = reinterpret_cast<Direction*>(c)->peerId;
                return !peer.empty() && ZelStringAssignCStr(id, peer.c_str()) != NULL;
            }};
        ZelRefCountedConstruct(&count, [](ZelRefCounted*) {});
        base = {&count, &ops};
    }
    int32_t References() { return count.count.load() - 1; }

    ZelBool Send(const char* protocol, std::string text, ZelCmcpCarrierCompletion completion, void* context)
    {
        EXPECT_STREQ("CMCP", protocol);
        const Mode how = mode.load();
        if (how == Mode::Refuse)
            return ZEL_FALSE;
        journal->Add(text);
        if (how == Mode::Deliver)
            progress->Bump(&sent);
        worker.Post(
            [=, this]
            {
                if (how == Mode::Deliver && writeFd < 0)
                {
                    ZelCmcpSignalingStackProcessPacketFromTunnel(target, text.c_str(), &reverse->base);
                    progress->Bump(&handed);
                }
                else if (how == Mode::Deliver)
                    Write(text);
                completion(context, how != Mode::Fail ? ZEL_TRUE : ZEL_FALSE);
            });
        return ZEL_TRUE;
    }

    /* A length, then the text, each byte in a segment of its own. */
    void Write(const std::string& text)
    {
        const uint32_t size = htonl((uint32_t)text.size());
        std::string framed(reinterpret_cast<const char*>(&size), 4);
        framed += text;
        for (char byte : framed)
            ASSERT_EQ(1, send(writeFd, &byte, 1, MSG_NOSIGNAL));
    }
};

/* Reads framed packets one byte at a time and hands each to the stack. */
void ReadPackets(int fd, Direction* direction)
{
    std::string pending;
    char byte;
    while (recv(fd, &byte, 1, 0) == 1)
    {
        pending.push_back(byte);
        if (pending.size() < 4)
            continue;
        uint32_t size;
        memcpy(&size, pending.data(), 4);
        size = ntohl(size);
        if (pending.size() == 4 + size)
        {
            const std::string text = pending.substr(4);
            ZelCmcpSignalingStackProcessPacketFromTunnel(direction->target, text.c_str(),
                                                         &direction->reverse->base);
            direction->progress->Bump(&direction->handed);
            pending.clear();
        }
    }
}

/* A connected pair of TCP sockets on loopback. */
bool TcpPair(int fds[2])
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    fds[0] = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
    ok = ok && fds[0] >= 0 && connect(fds[0], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    fds[1] = ok ? accept(listener, NULL, NULL) : -1;
    if (listener >= 0)
        close(listener);
    const int one = 1;
    for (int i = 0; ok && i < 2; ++i)
        setsockopt(fds[i], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return ok && fds[1] >= 0;
}

/* The two stacks and the carrier between them. */
struct Link
{
    ZelTestAllocator allocator;
    bool started = ZelCmcpInitialize() != ZEL_FALSE;
    ManualTimers timersA, timersB;
    ZelCmcpSignalingStack alice, bob;
    bool built = false;
    Journal journal;
    Progress progress;
    Direction toBob, toAlice;
    int tcp[2] = {-1, -1}; /* alice's end, bob's end */
    std::thread readers[2];

    explicit Link(bool overTcp)
    {
        EXPECT_TRUE(started);
        gNow = 1000 * kS;
        EXPECT_NE(nullptr, ZelCmcpSignalingStackConstruct(&alice, &timersA.manager, allocator.get()));
        EXPECT_NE(nullptr, ZelCmcpSignalingStackConstruct(&bob, &timersB.manager, allocator.get()));
        built = true;
        ZelProtocolStackSetClock(&alice.protocolStack, Clock);
        ZelProtocolStackSetClock(&bob.protocolStack, Clock);
        toBob.target = &bob;
        toBob.reverse = &toAlice;
        toAlice.target = &alice;
        toAlice.reverse = &toBob;
        toBob.journal = toAlice.journal = &journal;
        toBob.progress = toAlice.progress = &progress;
        if (overTcp)
        {
            EXPECT_TRUE(TcpPair(tcp));
            toBob.writeFd = tcp[0];
            toAlice.writeFd = tcp[1];
            readers[0] = std::thread(ReadPackets, tcp[1], &toBob);
            readers[1] = std::thread(ReadPackets, tcp[0], &toAlice);
        }
        EXPECT_TRUE(Listen(&alice, "alice"));
        EXPECT_TRUE(Listen(&bob, "bob"));
        EXPECT_TRUE(ZelCmcpSignalingStackStart(&alice));
        EXPECT_TRUE(ZelCmcpSignalingStackStart(&bob));
    }

    /* The tunnel under a URI of the name alone, so that the name is its text. */
    bool Listen(ZelCmcpSignalingStack* stack, const char* name)
    {
        ZelUri uri;
        if (ZelUriConstruct(&uri, NULL, NULL, NULL, 0, NULL, name, NULL, NULL, ZelAllocatorGetDefault()) ==
            NULL)
            return false;
        EXPECT_STREQ(name, ZelUriGetCStr(&uri));
        const bool ok = ZelCmcpSignalingStackAddListener(stack, &uri);
        ZelUriDestruct(&uri);
        return ok;
    }

    /* Every packet sent has been handed over and processed, and nothing more is on its way. */
    bool Settle()
    {
        for (int round = 0; round < 1000; ++round)
        {
            {
                std::unique_lock<std::mutex> hold(progress.lock);
                if (!progress.changed.wait_for(hold, kPatience,
                                               [&] {
                                                   return toBob.handed.load() == toBob.sent.load() &&
                                                          toAlice.handed.load() == toAlice.sent.load();
                                               }))
                    return false;
            }
            const int before = toBob.sent.load() + toAlice.sent.load();
            if (!toBob.worker.WaitIdle() || !toAlice.worker.WaitIdle())
                return false;
            if (before == toBob.sent.load() + toAlice.sent.load() &&
                toBob.handed.load() == toBob.sent.load() && toAlice.handed.load() == toAlice.sent.load())
                return true;
        }
        return false;
    }

    ~Link()
    {
        ZelCmcpSignalingStackStop(&alice);
        ZelCmcpSignalingStackStop(&bob);
        Settle();
        for (int fd : tcp)
            if (fd >= 0)
                shutdown(fd, SHUT_RDWR);
        for (std::thread& t : readers)
            if (t.joinable())
                t.join();
        for (int fd : tcp)
            if (fd >= 0)
                close(fd);
        if (built)
        {
            ZelCmcpSignalingStackDestruct(&alice);
            ZelCmcpSignalingStackDestruct(&bob);
        }
        EXPECT_EQ(0, toBob.References());
        EXPECT_EQ(0, toAlice.References());
        {
            std::lock_guard<std::mutex> hold(journal.lock);
            for (const std::string& text : journal.texts)
                EXPECT_TRUE(ParsesWithExpat(text)) << text;
            ExpectAllValid(journal.texts);
        }
        /* Not under the journal's lock: stopping the module takes the log's. */
        if (started)
            ZelCmcpUninitialize();
    }

    /* The URIs of a stack's remote entities, and their local URIs. */
    static std::vector<std::pair<std::string, std::string>> Remotes(ZelCmcpSignalingStack* stack)
    {
        std::vector<std::pair<std::string, std::string>> uris;
        ZelMutexHold hold(&stack->protocolStack.lock);
        for (auto node = ZelHashMapBegin(&stack->protocolStack.remotes);
             node != ZelHashMapEnd(&stack->protocolStack.remotes); node = node->next)
        {
            ZelString local;
            ZelStringConstructDefault(&local, ZelAllocatorGetDefault());
            ZelRemoteEntityGetLocalUri(node->element.value, &local);
            uris.emplace_back(ZelRemoteEntityGetUri(node->element.value), TestText(&local));
            ZelStringDestruct(&local);
        }
        std::sort(uris.begin(), uris.end());
        return uris;
    }
};

ZelCmcpClientConference* ConferenceOf(ZelCmcpClientConferenceInterface* iface)
{
    return reinterpret_cast<ZelCmcpClientConference*>(reinterpret_cast<char*>(iface) -
                                                      offsetof(ZelCmcpClientConference, iface));
}

/* A conference of alice's towards bob. */
ZelCmcpClientConferenceInterface* NewConference(Link& link, ConferenceListener* listener)
{
    ZelRemoteEntity* remote =
        ZelProtocolStackGetRemoteByTunnel(&link.alice.protocolStack, "bob", &link.toBob.base);
    EXPECT_NE(nullptr, remote);
    if (remote == nullptr)
        return nullptr;
    ZelCmcpClientConferenceInterface* conference =
        ZelCmcpSignalingStackCreateConference(&link.alice, remote, &listener->base);
    ZelRemoteEntityDelete(remote);
    return conference;
}

class ZelCmcpSignalingStackLink : public ::testing::TestWithParam<bool>
{
};

TEST_P(ZelCmcpSignalingStackLink, MembersAndConferencesTalkAcrossTheCarrier)
{
    Link link(GetParam());
    ServerListener serverListener;
    ServerHandler members;
    members.listener = &serverListener;
    ZelCmcpSignalingStackSetServerMemberHandler(&link.bob, &members.base);
    ConferenceHandler conferences;
    int ownerWord = 0;
    conferences.owner = &ownerWord;
    ZelCmcpManagerSetConferenceHandler(&link.bob.manager, &conferences.base, &ownerWord);

    /* Two members to one server: two tagged entities at each end, mirror images of each other. The
       server knows each member's peer by what the carrier says of it, else by the commands' sender. */
    MemberUser user;
    MemberEvents events[2];
    ZelCmcpMember* member[2];
    const char* const peerIds[2] = {"alice-at-session", ""};
    const char* const peerUris[2] = {"alice-at-session", "alice@example"};
    for (int i = 0; i < 2; ++i)
    {
        if (i > 0)
            ASSERT_TRUE(link.Settle()); /* the carrier's thread reads the id */
        link.toAlice.peerId = peerIds[i];
        member[i] =
            ZelCmcpSignalingStackCreateMember(&link.alice, "room", nullptr, &user.base, &link.toBob.base);
        ASSERT_NE(nullptr, member[i]);
        ASSERT_TRUE(member[i]->ops->join(member[i], &events[i].base));
        ZelCmcpServerMemberInterface* server = members.WaitMember(i);
        ASSERT_NE(nullptr, server);
        EXPECT_EQ(peerUris[i], TestText(server->ops->getPeerUri(server)));
        EXPECT_TRUE(server->ops->accept(server));
        ASSERT_TRUE(events[i].WaitFor(1));
        EXPECT_EQ("join 0", events[i].All().at(0));
    }
    ASSERT_TRUE(link.Settle());
    const auto atAlice = Link::Remotes(&link.alice);
    ASSERT_EQ(2u, atAlice.size());
    const std::regex tagged("(alice|bob);tag=[0-9A-F]{16}");
    std::set<std::string> tags;
    for (const auto& uris : atAlice)
    {
        EXPECT_TRUE(std::regex_match(uris.first, tagged) && uris.first.rfind("bob;", 0) == 0) << uris.first;
        EXPECT_TRUE(std::regex_match(uris.second, tagged) && uris.second.rfind("alice;", 0) == 0)
            << uris.second;
        tags.insert(uris.first);
        tags.insert(uris.second);
    }
    EXPECT_EQ(4u, tags.size());
    auto atBob = Link::Remotes(&link.bob);
    ASSERT_EQ(2u, atBob.size());
    for (auto& uris : atBob)
        std::swap(uris.first, uris.second);
    std::sort(atBob.begin(), atBob.end());
    EXPECT_EQ(atAlice, atBob);

    /* A conference driven through every operation, with the server's notices coming back. */
    ConferenceListener listener;
    ZelCmcpClientConferenceInterface* conference = NewConference(link, &listener);
    ASSERT_NE(nullptr, conference);
    ZelCmcpConferenceCreateParams params;
    ASSERT_NE(nullptr, ZelCmcpConferenceCreateParamsConstruct(&params, "room", ZelAllocatorGetDefault()));
    params.hasProfile = 1;
    params.profile.defaults[ZEL_SOURCETYPE_NoninteractiveVideo] = kOn;
    ASSERT_TRUE(conference->ops->create(conference, &params));
    ZelCmcpConferenceCreateParamsDestruct(&params);
    ASSERT_TRUE(listener.WaitFor(1));
    ASSERT_TRUE(conference->ops->modify(conference, "conf-1", "renamed"));
    ASSERT_TRUE(conference->ops->mesh(conference, "c1", "n1", "c2", "n2", "m1"));
    ASSERT_TRUE(conference->ops->unmesh(conference, "c1", "n1", "c2", "n2", "m1"));
    ASSERT_TRUE(conference->ops->addUser(conference, "conf-1", "res", "u1"));
    ASSERT_TRUE(listener.WaitFor(5));
    ASSERT_NE(nullptr, conferences.kept);
    ASSERT_TRUE(conferences.kept->ops->sendJoined(conferences.kept, "conf-1", "r9"));
    ASSERT_TRUE(listener.WaitFor(6));
    ASSERT_TRUE(conferences.kept->ops->sendLeft(conferences.kept, "conf-1", "r9"));
    ASSERT_TRUE(listener.WaitFor(7));
    ASSERT_TRUE(conference->ops->destroy(conference, "conf-1"));
    ASSERT_TRUE(listener.WaitFor(8));
    EXPECT_EQ(
        (std::vector<std::string>{"created 0 room conf-1", "modified 0 conf-1", "meshed 0 c1,n1,c2,n2,m1",
                                  "unmeshed 0 c1,n1,c2,n2,m1", "userAdded 0 conf-1/res/u1",
                                  "joined conf-1/r9", "left conf-1/r9", "destroyed conf-1"}),
        listener.Take());
    EXPECT_EQ((std::vector<std::string>{"create room id=- modes=222022 from=alice", "modify conf-1/renamed",
                                        "mesh owner c1,n1,c2,n2,m1", "unmesh c1,n1,c2,n2,m1",
                                        "addUser:u1 conf-1/res", "destroy conf-1"}),
              conferences.Take());
    ASSERT_TRUE(link.Settle());
    ZelCmcpClientConferenceRelease(conference);
    for (ZelCmcpMember* m : member)
    {
        m->ops->terminate(m);
        ZelRefCountedRelease(m->refCount);
    }
}

INSTANTIATE_TEST_SUITE_P(Carriers, ZelCmcpSignalingStackLink, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "TcpBytewise" : "InProcess"; });

/* Commands text sent by a conference's transport, whose completion records whether replies came. */
struct RawSend
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> outcomes;

    static void Complete(ZelCmcpPeerTransport*, const ZelSharedPtr* replies, void*, ZelBool timedOut,
                         void* user)
    {
        RawSend* self = static_cast<RawSend*>(user);
        std::lock_guard<std::mutex> hold(self->lock);
        self->outcomes.push_back(replies != nullptr ? "replies" : timedOut ? "timed out" : "failed");
        self->changed.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kPatience, [&] { return outcomes.size() >= count; });
    }
    /* Sends the commands text over the peer transport; false when it was not taken. */
    bool Send(ZelCmcpPeerTransport* peer, const std::string& text)
    {
        ZelSharedPtr* commands = ZelCmcpCommandsParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
        EXPECT_NE(nullptr, commands) << text;
        if (commands == nullptr)
            return false;
        void* request = peer->ops->sendCommands(peer, commands, Complete, this);
        ZelCmcpCommandsFree(commands);
        return request != nullptr;
    }
};

size_t Count(const std::vector<std::string>& lines, const std::string& part)
{
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

TEST(ZelCmcpSignalingStack, LogsEachCommandAndReplyByKindAndCode)
{
    Link link(false);
    ConferenceListener listener;
    ZelCmcpClientConferenceInterface* conference = NewConference(link, &listener);
    ASSERT_NE(nullptr, conference);
    ZelLogCapture info(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    ZelLogCapture errors(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    /* A join bob cannot serve (no member handler: 501) and an update that names no dialog (404),
       and then replies of 200 and 404 together. */
    RawSend raw;
    ZelCmcpPeerTransport* peer = ConferenceOf(conference)->dialog.peer;
    ASSERT_TRUE(
        raw.Send(peer, Commands(" version=\"5\"", {Command(7, 0, kJoin), Command(7, 0, kUpdate)}, "alice")));
    ASSERT_TRUE(raw.WaitFor(1));
    ConferenceHandler handler;
    ZelCmcpManagerSetConferenceHandler(&link.bob.manager, &handler.base, nullptr);
    ASSERT_TRUE(raw.Send(peer, Commands(" version=\"5\"",
                                        {Command(8, 0, "<conferenceCreate><name>r</name></conferenceCreate>"),
                                         Command(8, 0, kUpdate)},
                                        "alice")));
    ASSERT_TRUE(raw.WaitFor(2));
    ASSERT_TRUE(link.Settle());
    EXPECT_EQ((std::vector<std::string>{"replies", "replies"}), raw.outcomes);
    const auto infos = info.Messages();
    EXPECT_EQ(1u, Count(infos, "---> Request 1 <conferenceJoin>")) << testing::PrintToString(infos);
    EXPECT_EQ(1u, Count(infos, "---> Request 1 <conferenceUpdate>"));
    EXPECT_EQ(1u, Count(infos, "<--- Request 1 <conferenceJoin>"));
    EXPECT_EQ(1u, Count(infos, "<--- Request 2 <conferenceCreate>"));
    EXPECT_EQ(1u, Count(infos, "<--- Response 2 <conferenceCreate>: "));
    EXPECT_EQ(1u, Count(infos, " Response "));
    const auto failures = errors.Messages();
    EXPECT_EQ(3u, Count(failures, "<--- Response ")) << testing::PrintToString(failures);
    EXPECT_EQ(2u, Count(failures, "<--- Response 1 <conferenceJoin>: "));
    EXPECT_EQ(1u, Count(failures, "<--- Response 2 <conferenceCreate>: "));
    EXPECT_EQ(1u, Count(failures,
                        std::string("<--- Response 1 <conferenceJoin>: ") + ZelCmcpResultCodeToString(501)));
    ZelCmcpClientConferenceRelease(conference);
}

/* The last text the link carried that holds the given start of a tag. */
std::string LastSentWith(Link& link, const char* tag)
{
    std::lock_guard<std::mutex> hold(link.journal.lock);
    std::string sent;
    for (const std::string& text : link.journal.texts)
        if (text.find(tag) != std::string::npos)
            sent = text;
    return sent;
}

/* A sent request is written with no namespace in effect: "request" declares none, its "commands" declares
   the CMCP namespace and nothing inside "commands" repeats it. */
TEST(ZelCmcpSignalingStack, ASentRequestDeclaresTheNamespaceOnItsCommandsAlone)
{
    Link link(false);
    ConferenceListener listener;
    ZelCmcpClientConferenceInterface* conference = NewConference(link, &listener);
    ASSERT_NE(nullptr, conference);
    RawSend raw;
    ASSERT_TRUE(raw.Send(ConferenceOf(conference)->dialog.peer,
                         Commands(" version=\"5\"", {Command(7, 0, kJoin)}, "alice")));
    ASSERT_TRUE(raw.WaitFor(1));
    ASSERT_TRUE(link.Settle());
    const std::string sent = LastSentWith(link, "<request ");
    const size_t request = sent.find("<request ");
    ASSERT_NE(std::string::npos, request) << sent;
    const size_t commands = sent.find("<commands", request);
    ASSERT_NE(std::string::npos, commands) << sent;
    EXPECT_EQ(std::string::npos, sent.substr(request, commands - request).find("xmlns")) << sent;
    const std::string inside = sent.substr(commands, sent.find("</commands>", commands) - commands);
    EXPECT_EQ(0u, inside.find("<commands" CMCP_NS_)) << sent;
    EXPECT_EQ(std::string::npos, inside.find(CMCP_NS_, sizeof("<commands"))) << sent;
    ZelCmcpClientConferenceRelease(conference);
}

/* A packet from alice to bob of the given version, holding one request. */
std::string PacketText(const char* version, uint32_t transaction, const std::string& commands)
{
    return "<packet" CMCP_NS_ " srcUri=\"alice\" dstUri=\"bob\" version=\"" + std::string(version) +
           "\"><request transactionId=\"" + std::to_string(transaction) + "\">" + commands +
           "</request></packet>";
}

TEST(ZelCmcpSignalingStack, OtherPacketVersionsAreDroppedAndSecretsNeverLogged)
{
    Link link(false);
    ZelLogCapture log(ZelSignalingGetLogCategory(),
                      {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG,
                       ZEL_LOGLEVEL_SENT, ZEL_LOGLEVEL_RECEIVED});
    const std::string join =
        Commands(" version=\"5\"",
                 {"<command><dialogId" CMCP_PNS_ "><local>7</local></dialogId><authinfo" CMCP_PNS_
                  " algorithm=\"x\">s3cr&amp;t-token</authinfo><conferenceJoin><conference>room</conference>"
                  "<password>hunter2-pw</password></conferenceJoin></command>"},
                 "alice");
    ZelCmcpSignalingStackProcessPacketFromTunnel(&link.bob, PacketText("3", 1, join).c_str(),
                                                 &link.toAlice.base);
    ASSERT_TRUE(link.Settle());
    EXPECT_EQ(0, link.toAlice.sent.load()) << "no reply to another version";
    EXPECT_EQ(1u, Count(log.Messages(),
                        "Received packet with incompatible version 3 from alice. Version 2 required."));

    /* The same request in version 2 is answered: no member handler, 501. */
    ZelCmcpSignalingStackProcessPacketFromTunnel(&link.bob, PacketText("2", 1, join).c_str(),
                                                 &link.toAlice.base);
    ASSERT_TRUE(link.Settle());
    EXPECT_EQ(1, link.toAlice.sent.load());
    {
        std::lock_guard<std::mutex> hold(link.journal.lock);
        ASSERT_EQ(1u, link.journal.texts.size());
        EXPECT_NE(std::string::npos, link.journal.texts[0].find("result=\"501\"")) << link.journal.texts[0];
    }
    const auto lines = log.Messages();
    for (const std::string& line : lines)
    {
        EXPECT_EQ(std::string::npos, line.find("hunter2")) << line;
        EXPECT_EQ(std::string::npos, line.find("s3cr")) << line;
    }
    /* Tunnel packets are noted, never written out. */
    EXPECT_EQ(0u, Count(lines, "<password>")) << testing::PrintToString(lines);
    EXPECT_EQ(0u, Count(lines, "authinfo"));
    EXPECT_EQ(3u, Count(lines, "Message received over tunnel")) << "two at bob, the answer at alice";
    EXPECT_EQ(1u, Count(lines, "Message sent over tunnel"));
    EXPECT_EQ(1u, Count(lines, "<--- Request 1 <conferenceJoin>"));
}

/* Bob's answers name as their sender the receiver that alice's packets give; a packet that gives
   none still gets an answer with a sender, since a packet without one is dropped unread. */
TEST(ZelCmcpSignalingStack, APacketForNobodyLeavesTheAnswersSender)
{
    Link link(false);
    const std::string join = Commands(" version=\"5\"", {Command(7, 0, kJoin)}, "alice");
    const struct
    {
        const char* receiver;
        const char* sender; /* of the answer; NULL: any but an empty one */
    } cases[] = {{"bob;via=x", "bob;via=x"}, {"", NULL}};
    size_t answered = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.receiver);
        const std::string packet = "<packet" CMCP_NS_ " srcUri=\"alice\" dstUri=\"" + std::string(c.receiver) +
                                   "\" version=\"2\"><request transactionId=\"" + std::to_string(answered + 1) +
                                   "\">" + join + "</request></packet>";
        ZelCmcpSignalingStackProcessPacketFromTunnel(&link.bob, packet.c_str(), &link.toAlice.base);
        ASSERT_TRUE(link.Settle());
        std::lock_guard<std::mutex> hold(link.journal.lock);
        ASSERT_EQ(++answered, link.journal.texts.size());
        const std::string& reply = link.journal.texts.back();
        if (c.sender != NULL)
            EXPECT_NE(std::string::npos, reply.find("srcUri=\"" + std::string(c.sender) + "\" dstUri=\"alice\""))
                << reply;
        EXPECT_EQ(std::string::npos, reply.find("srcUri=\"\"")) << reply;
        EXPECT_EQ(std::string::npos, reply.find("<from></from>")) << reply;
    }
}

TEST(ZelCmcpSignalingStack, TheFrameIsAnEmptyPacketCutBeforeItsEndTag)
{
    ZelCmcpProtocol protocol;
    ZelCmcpProtocolConstruct(&protocol, ZelAllocatorGetDefault());
    ZelString src, dst, head, tail;
    ZelStringConstructCStr(&src, "a&b", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&dst, "c", ZelAllocatorGetDefault());
    ZelStringConstructDefault(&head, ZelAllocatorGetDefault());
    ZelStringConstructDefault(&tail, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelCmcpProtocolMakeEnvelope(&protocol.base, &src, &dst, &head, &tail));
    EXPECT_EQ("<packet xmlns=\"" ZEL_CMCP_NAMESPACE "\" srcUri=\"a&amp;b\" dstUri=\"c\" version=\"2\">",
              TestText(&head));
    EXPECT_EQ("</packet>", TestText(&tail));
    for (ZelString* s : {&src, &dst, &head, &tail})
        ZelStringDestruct(s);
    ZelCmcpProtocolDestruct(&protocol);
}

/* A member of alice's joining "room" at bob; ended and released with its scope. */
struct Joining
{
    MemberUser user;
    MemberEvents events;
    ZelCmcpMember* member;
    bool joined;

    explicit Joining(Link& link)
        : member(
              ZelCmcpSignalingStackCreateMember(&link.alice, "room", nullptr, &user.base, &link.toBob.base))
    {
        EXPECT_NE(nullptr, member);
        joined = member != nullptr && member->ops->join(member, &events.base);
    }
    ~Joining()
    {
        if (member == nullptr)
            return;
        member->ops->terminate(member);
        ZelRefCountedRelease(member->refCount);
    }
};

/* A sent response is written with no namespace in effect either: "response" declares none (the
   packet's default namespace is in effect) and its "replies" declares the CMCP namespace again. */
TEST(ZelCmcpSignalingStack, ASentResponseDeclaresTheNamespaceAgainOnItsReplies)
{
    Link link(false);
    ServerListener serverListener;
    ServerHandler members;
    members.listener = &serverListener;
    ZelCmcpSignalingStackSetServerMemberHandler(&link.bob, &members.base);
    Joining joining(link);
    ASSERT_TRUE(joining.joined);
    ASSERT_TRUE(link.Settle());
    const std::string sent = LastSentWith(link, "<response ");
    const size_t response = sent.find("<response ");
    ASSERT_NE(std::string::npos, response) << sent;
    const size_t replies = sent.find("<replies", response);
    ASSERT_NE(std::string::npos, replies) << sent;
    EXPECT_EQ(std::string::npos, sent.substr(response, replies - response).find("xmlns")) << sent;
    EXPECT_EQ(replies, sent.find("<replies" CMCP_NS_, response)) << sent;
}

/* Over the carrier a response is done once it is handed over: nothing waits for an acknowledgement
   (the stream parameters linger for none), so its delivery report finds it done and counts nothing,
   even when the packet never reaches the asker. */
TEST(ZelCmcpSignalingStack, AResponseHandedToTheCarrierAwaitsNoAcknowledgement)
{
    Link link(false);
    ServerListener serverListener;
    ServerHandler members;
    members.listener = &serverListener;
    ZelCmcpSignalingStackSetServerMemberHandler(&link.bob, &members.base);
    link.toAlice.mode = Direction::Mode::Lose;
    Joining joining(link);
    ASSERT_TRUE(joining.joined);
    ASSERT_NE(nullptr, members.WaitMember());
    ASSERT_TRUE(link.Settle());
    ZelTransactionStatistics total = {};
    {
        ZelMutexHold hold(&link.bob.protocolStack.lock);
        for (auto node = ZelHashMapBegin(&link.bob.protocolStack.remotes);
             node != ZelHashMapEnd(&link.bob.protocolStack.remotes); node = node->next)
        {
            ZelTransactionStatistics s;
            ZelTransactionManagerGetStatistics(&node->element.value->manager, &s);
            total.responsesSent += s.responsesSent;
            total.responsesAcked += s.responsesAcked;
        }
    }
    EXPECT_EQ(1u, total.responsesSent);
    EXPECT_EQ(0u, total.responsesAcked);
    /* The member's join ends unanswered before the member goes. */
    gNow = gNow.load() + 31 * kS;
    for (int i = 0; i < 8 && joining.events.All().empty(); ++i)
        ASSERT_TRUE(link.timersA.FireNext());
    EXPECT_EQ(std::vector<std::string>{"join 1"}, joining.events.All())
        << "the answer never reached the member";
}

/* The answering side's entity for a peer lives as long as something holds it: one made for a request
   that opens no dialog goes once the request is answered, one a member's dialog holds stays with it. */
TEST(ZelCmcpSignalingStack, AnAnsweringEntityStaysOnlyWhileADialogHoldsIt)
{
    Link link(false);
    const auto bobKnows = [&](uint32_t count)
    {
        const auto limit = std::chrono::steady_clock::now() + kPatience;
        while (ZelProtocolStackGetRemoteCount(&link.bob.protocolStack) != count &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ZelProtocolStackGetRemoteCount(&link.bob.protocolStack) == count;
    };
    /* Bob has no conference handler: the create is refused and opens nothing. */
    ConferenceListener listener;
    ZelCmcpClientConferenceInterface* conference = NewConference(link, &listener);
    ASSERT_NE(nullptr, conference);
    ZelCmcpConferenceCreateParams params;
    ASSERT_NE(nullptr, ZelCmcpConferenceCreateParamsConstruct(&params, "room", ZelAllocatorGetDefault()));
    ASSERT_TRUE(conference->ops->create(conference, &params));
    ZelCmcpConferenceCreateParamsDestruct(&params);
    ASSERT_TRUE(listener.WaitFor(1));
    ASSERT_TRUE(link.Settle());
    EXPECT_TRUE(bobKnows(0));

    ServerListener serverListener;
    ServerHandler members;
    members.listener = &serverListener;
    ZelCmcpSignalingStackSetServerMemberHandler(&link.bob, &members.base);
    {
        MemberUser user;
        MemberEvents events;
        ZelCmcpMember* member =
            ZelCmcpSignalingStackCreateMember(&link.alice, "room", nullptr, &user.base, &link.toBob.base);
        ASSERT_NE(nullptr, member);
        ASSERT_TRUE(member->ops->join(member, &events.base));
        ZelCmcpServerMemberInterface* server = members.WaitMember();
        ASSERT_NE(nullptr, server);
        ASSERT_TRUE(server->ops->accept(server));
        ASSERT_TRUE(events.WaitFor(1));
        ASSERT_TRUE(link.Settle());
        EXPECT_TRUE(bobKnows(1)) << "the member's dialog holds its entity";
        member->ops->terminate(member);
        ZelRefCountedRelease(member->refCount);
    }
    ZelRefCountedRelease(conference->refCount);
}

TEST(ZelCmcpSignalingStack, TheCarriersVerdictEndsOrKeepsTheRequests)
{
    /* A lost request times out: its completion says so after the error line. */
    {
        Link link(false);
        ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        link.toBob.mode = Direction::Mode::Lose;
        Joining lost(link);
        ASSERT_TRUE(lost.joined);
        ASSERT_TRUE(link.Settle());
        EXPECT_TRUE(lost.events.All().empty()) << "delivered is not answered";
        gNow = gNow.load() + 31 * kS;
        for (int i = 0; i < 8 && lost.events.All().empty(); ++i)
            ASSERT_TRUE(link.timersA.FireNext());
        EXPECT_EQ(std::vector<std::string>{"join 1"}, lost.events.All());
        EXPECT_EQ(1u, Count(log.Messages(), "No response received for conferenceJoin. (Request 1)"))
            << testing::PrintToString(log.Messages());
    }
    /* A packet the carrier could not deliver fails its request at once; one it refuses is never sent. */
    Link link(false);
    link.toBob.mode = Direction::Mode::Fail;
    {
        Joining failed(link);
        ASSERT_TRUE(failed.joined);
        ASSERT_TRUE(failed.events.WaitFor(1));
        EXPECT_EQ("join 1", failed.events.All().at(0));
        /* The carrier's thread still holds the member for a moment after reporting: its release
           must not outlive the listener on this stack. */
        ASSERT_TRUE(link.Settle());
    }
    link.toBob.mode = Direction::Mode::Refuse;
    Joining refused(link);
    EXPECT_FALSE(refused.joined);
}

TEST(ZelCmcpSignalingStack, ConstructionUndoesEveryStepItTook)
{
    ASSERT_TRUE(ZelCmcpInitialize());
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator)
        {
            ManualTimers timers;
            ZelCmcpSignalingStack stack;
            if (ZelCmcpSignalingStackConstruct(&stack, &timers.manager, allocator.get()) == nullptr)
                return false;
            ZelCmcpSignalingStackDestruct(&stack);
            return true;
        },
        3);
    ZelCmcpUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
