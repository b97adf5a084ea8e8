/* The XMPP service on a stream to a scripted server on loopback: the discovery walk and its notices,
 * our answers to disco requests in each role, the routing of requests, chat with receipts, camera
 * control, and component messages with their monitors. */

#include "tests/support/E2eSupport.h"
#include "tests/support/TlsClientStack.h"
#include "tests/support/XmppConnectionEvents.h"
#include "tests/support/XmppScriptedServer.h"
#include "tests/xmpp/XmppServiceListeners.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelSocketTimerLoop.h"
#include "xmpp/ZelXmppService.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace xmpptest;


#define HEADER_ "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='localhost' version='1.0'>"
#define SASL_NS_ "urn:ietf:params:xml:ns:xmpp-sasl"
#define INFO_NS_ "http://jabber.org/protocol/disco#info"
#define ITEMS_NS_ "http://jabber.org/protocol/disco#items"
#define NS_ "https://quilo.example/ns/"
#define ME_ "alice@localhost/r1"

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

size_t Count_(const std::vector<std::string>& lines, const std::string& line)
{
    return (size_t)std::count(lines.begin(), lines.end(), line);
}

/* One iq the client sent: its id and "to". */
struct SentIq
{
    std::string id, to, text;
};

class XmppServiceTest : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    bool signaling = false;
    ZelXmppService* service = nullptr;
    std::unique_ptr<e2e::ScriptedServer> server;
    e2e::XmppConnectionEvents events;
    Heard heard;
    MessageListener messages;
    ComponentListener components;

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(signaling = ZelSignalingInitialize());
        const char* failed = Build(A_());
        ASSERT_EQ(failed, nullptr) << failed;
        messages.head.table = &kMessageTable_;
        messages.fecc.table = &kFeccTable_;
        messages.heard = &heard;
        components.head.table = &kComponentTable_.base;
        components.heard = &heard;
    }

    void TearDown() override
    {
        Release();
        server.reset();
        Destroy();
        if (signaling)
            ZelSignalingUninitialize();
        signaling = false;
    }

    /* As the public user ends a service: stop, wait for the requests in flight, release. */
    void Release()
    {
        if (service == nullptr)
            return;
        ZelXmppServiceStop(service);
        ASSERT_TRUE(e2e::PollUntil([&] { return service->refs.count.load() == 1; }));
        ZelRefCountedRelease(&service->refs);
        service = nullptr;
    }

    ZelSignalingUser* User() { return ZelXmppServiceGetUserInterface(service); }

    void Create(int32_t role)
    {
        server.reset(new e2e::ScriptedServer());
        ASSERT_TRUE(server->Start());
        ZelUri uri;
        ASSERT_NE(nullptr, ZelUriConstructCStr(&uri, "xmpp://localhost", A_()));
        ZelLoginCredentials credentials;
        ASSERT_NE(nullptr, ZelLoginCredentialsConstruct(&credentials, "alice@localhost", "secret1", 1, "app", A_()));
        ZelTransportAddress address;
        const std::string text = "127.0.0.1:" + std::to_string(server->port);
        ASSERT_NE(nullptr, ZelTransportAddressConstructFromString(&address, &tls.base, text.c_str(), text.size()));
        service = ZelXmppServiceCreate(&uri, &address, &credentials, NULL, "QuiloUser", role,
                                       ZelSocketTimerLoopGetTimerManager(&loop), A_());
        ZelTransportAddressDestruct(&address);
        ZelLoginCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ASSERT_NE(nullptr, service);
        ZelXmppSignalingConnectionAllowUnencryptedAuth(&service->connection, ZEL_TRUE);
    }

    /* A service of the role, its listeners installed, signed in and bound as alice@localhost/r1. */
    void SignIn(int32_t role)
    {
        ASSERT_NO_FATAL_FAILURE(Create(role));
        ASSERT_TRUE(User()->table->AddServicesListener(User(), ServicesHeard_, &heard));
        User()->table->SetMessageListener(User(), &messages.head);
        User()->table->SetFeccListener(User(), &messages.fecc);
        ZelComponentRegistrySetListener(&service->componentManagement.base, &components.head);
        ASSERT_TRUE(User()->table->Start(User()));
        ZelSignalingConnection* connection = User()->table->GetConnection(User());
        connection->table->SetListener(connection, events.Listener());
        ASSERT_NO_FATAL_FAILURE(Connect());
    }

    size_t Logins()
    {
        std::vector<std::string> e = events.Events();
        return (size_t)std::count(e.begin(), e.end(), "login 0");
    }

    /* Login through binding on the service's connection. */
    void Connect()
    {
        const size_t before = Logins();
        ZelSignalingConnection* connection = User()->table->GetConnection(User());
        ASSERT_EQ(0, connection->table->Login(connection));
        ASSERT_TRUE(server->Accept());
        ASSERT_NE("", server->Expect("version=\"1.0\">"));
        server->Send(HEADER_ "<stream:features><mechanisms xmlns='" SASL_NS_
                             "'><mechanism>PLAIN</mechanism></mechanisms></stream:features>");
        ASSERT_NE("", server->Expect("</auth>"));
        server->Send("<success xmlns='" SASL_NS_ "'/>");
        ASSERT_NE("", server->Expect("version=\"1.0\">"));
        server->Send(HEADER_ "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
        SentIq bind = Next("xmpp-bind");
        server->Send("<iq type='result' id='" + bind.id +
                     "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" ME_ "</jid></bind></iq>");
        ASSERT_TRUE(e2e::PollUntil([&] { return Logins() == before + 1; }));
    }

    /* The server drops the stream's connection; the next Connect finds it listening again. */
    void Disconnect()
    {
        const size_t before = Count_(events.Events(), "logout 1");
        server->Reset();
        ASSERT_TRUE(e2e::PollUntil([&] { return Count_(events.Events(), "logout 1") == before + 1; }));
    }

    /* The next request of ours whose text holds the needle; our answers are passed over. */
    SentIq Next(const std::string& needle)
    {
        for (;;)
        {
            std::string text = server->Expect(needle);
            SentIq iq;
            size_t at = text.rfind("<iq");
            if (at == std::string::npos)
                return iq;
            std::string rest = server->Expect("</iq>");
            iq.text = text.substr(at) + rest;
            const std::string head = iq.text.substr(0, iq.text.find('>'));
            if (head.find("type=\"result\"") != std::string::npos || head.find("type=\"error\"") != std::string::npos)
                continue;
            std::smatch m;
            if (std::regex_search(head, m, std::regex(" id=\"([^\"]*)\"")))
                iq.id = m[1].str();
            if (std::regex_search(head, m, std::regex(" to=\"([^\"]*)\"")))
                iq.to = m[1].str();
            return iq;
        }
    }

    /* Answers a disco#info request with identities and features. */
    void AnswerInfo(const SentIq& iq, const std::string& inner)
    {
        server->Send("<iq type='result' id='" + iq.id + "' from='" + iq.to + "' to='" ME_ "'><query xmlns='" INFO_NS_
                     "'>" + inner + "</query></iq>");
    }

    void AnswerItems(const SentIq& iq, const std::string& inner)
    {
        server->Send("<iq type='result' id='" + iq.id + "' from='" + iq.to + "' to='" ME_ "'><query xmlns='" ITEMS_NS_
                     "'>" + inner + "</query></iq>");
    }

    /* A request of the server to us and our answer, found by its id wherever it stands among what
       the client wrote (requests of our own may go out before it). */
    std::string Ask(const std::string& id, const std::string& attributes, const std::string& payload)
    {
        server->Send("<iq id='" + id + "' " + attributes + ">" + payload + "</iq>");
        std::string answer;
        e2e::PollUntil([&] {
            const std::string all = server->All();
            const size_t at = all.find(" id=\"" + id + "\"");
            const size_t end = at == std::string::npos ? at : all.find("</iq>", at);
            if (end == std::string::npos)
                return false;
            const size_t start = all.rfind("<iq", at);
            answer = all.substr(start, end + 5 - start);
            return true;
        });
        return answer;
    }
};

std::string Identity_(const char* category, const char* type)
{
    return std::string("<identity category='") + category + "' type='" + type + "'/>";
}

std::string Feature_(const std::string& var)
{
    return "<feature var='" + var + "'/>";
}

/* ---- Discovery ---- */

TEST_F(XmppServiceTest, WalkRecordsServicesReportsThemAndReplacesThemOnReconnect)
{
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_ERROR});
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        SentIq info = Next(INFO_NS_);
        EXPECT_EQ("localhost", info.to);
        AnswerInfo(info, Identity_("server", "im") + Feature_(ITEMS_NS_) + Feature_(INFO_NS_));
        SentIq items = Next(ITEMS_NS_);
        EXPECT_EQ("localhost", items.to);
        AnswerItems(items, "<item jid='conference.localhost' name='Rooms'/><item jid='localhost' node='announce'/>"
                           "<item jid='vjud.localhost'/><item jid='" ME_ "'/>");
        SentIq rooms = Next(INFO_NS_);
        SentIq users = Next(INFO_NS_);
        EXPECT_EQ("conference.localhost", rooms.to);
        EXPECT_EQ("vjud.localhost", users.to) << "a node is not discovered, nor the own address";
        AnswerInfo(rooms, Identity_("conference", "text") + Feature_("http://jabber.org/protocol/muc") +
                              Feature_("http://jabber.org/protocol/muc#unique") + Feature_("urn:xmpp:receipts"));
        ASSERT_TRUE(heard.WaitFor("services conference.localhost 1 busy"));
        AnswerInfo(users, Identity_("directory", "user") + Feature_("jabber:iq:search"));
        ASSERT_TRUE(heard.WaitFor("services vjud.localhost 1 done"));
        ASSERT_TRUE(e2e::PollUntil([&] {
            std::vector<std::string> m = log.Messages();
            return std::count(m.begin(), m.end(), "Discovery complete") == round + 1;
        }));
        if (round == 0)
        {
            ASSERT_NO_FATAL_FAILURE(Disconnect());
            ASSERT_NO_FATAL_FAILURE(Connect());
        }
    }
    EXPECT_EQ(2u, heard.Count("services conference.localhost 1 busy"));
    ZelVector<ZelXmppDiscoveredService> found;
    ZelVectorConstructDefault(&found, A_());
    User()->table->GetServicesWithIdentity(User(), ZEL_XMPP_IDENTITY_CONFERENCE_TEXT, &found);
    ASSERT_EQ(1u, ZelVectorSize(&found)) << "the second walk replaced its records in place";
    EXPECT_EQ("conference.localhost", Str_(&found.begin[0].address));
    EXPECT_TRUE(ZelBitVectorIsSet(&found.begin[0].features, ZEL_XMPP_FEATURE_UNIQUE_ROOM_NAMES));
    EXPECT_TRUE(ZelBitVectorIsSet(&found.begin[0].features, ZEL_XMPP_FEATURE_RECEIPTS));
    EXPECT_FALSE(ZelBitVectorIsSet(&found.begin[0].features, ZEL_XMPP_FEATURE_ROOM_HISTORY));
    ZelVectorClear(&found);
    User()->table->GetServicesWithIdentity(User(), ZEL_XMPP_IDENTITY_USER_DIRECTORY, &found);
    ASSERT_EQ(1u, ZelVectorSize(&found));
    EXPECT_EQ("vjud.localhost", Str_(&found.begin[0].address));
    ZelVectorDestruct(&found);
    ZelString muc;
    ZelStringConstructDefault(&muc, A_());
    EXPECT_TRUE(ZelXmppServiceGetMucService(service, &muc));
    EXPECT_EQ("localhost", Str_(&muc)) << "a text conference is no multimedia service";
    ZelStringDestruct(&muc);
    const std::vector<std::string> messages = log.Messages();
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), "  Rooms (conference.localhost)"));
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), "  localhost, announce"));
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), "Ignoring self discovering: " ME_));
    EXPECT_EQ(0u, heard.Count("services - 0 done")) << "the last entity's notice was the first completion";
}

TEST_F(XmppServiceTest, FirstCompletionNoticeOnceAndTimeOutEndsAnUnansweredWalk)
{
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    /* A server without items: one request, complete at its answer. */
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im") + Feature_(INFO_NS_));
    ASSERT_TRUE(heard.WaitFor("services - 0 done"));
    ASSERT_TRUE(e2e::PollUntil([&] {
        std::vector<std::string> m = log.Messages();
        return std::find(m.begin(), m.end(), "Discovery complete") != m.end();
    }));

    /* The next walk is left unanswered; the time-out, run by hand, ends it without a second notice. */
    ASSERT_NO_FATAL_FAILURE(Disconnect());
    ASSERT_NO_FATAL_FAILURE(Connect());
    SentIq info = Next(INFO_NS_);
    ZelXmppServiceOnDiscoveryTimeout_(&service->discoveryTimer, service);
    ZelMutexLock(&service->discoveryLock);
    EXPECT_TRUE(service->discoveryDone);
    EXPECT_EQ(0, service->pendingDiscovery);
    ZelMutexUnlock(&service->discoveryLock);
    AnswerInfo(info, Identity_("server", "im"));
    ASSERT_TRUE(e2e::PollUntil([&] {
        std::vector<std::string> m = log.Messages();
        return std::find(m.begin(), m.end(), "Discovery response received after timeout") != m.end();
    }));
    EXPECT_EQ(1u, heard.Count("services - 0 done"));
}

/* A server that lists more entities than one walk asks: the rest is left, with one warning. */
TEST_F(XmppServiceTest, WalkIsBounded)
{
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im") + Feature_(ITEMS_NS_));
    std::string items;
    for (int i = 0; i < ZEL_XMPP_DISCOVERY_MAX_ENTITIES + 40; ++i)
        items += "<item jid='e" + std::to_string(i) + ".localhost'/>";
    AnswerItems(Next(ITEMS_NS_), items);
    const std::string request = "type=\"get\"><query xmlns=\"" INFO_NS_ "\"";
    auto requests = [&] {
        const std::string all = server->All();
        size_t n = 0;
        for (size_t at = all.find(request); at != std::string::npos; at = all.find(request, at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(e2e::PollUntil([&] { return requests() == ZEL_XMPP_DISCOVERY_MAX_ENTITIES; }));
    ASSERT_TRUE(e2e::PollUntil([&] {
        std::vector<std::string> m = log.Messages();
        return std::count(m.begin(), m.end(), "Discovery stops after 256 entities") == 1;
    }));
    /* A ping answered after the items shows that nothing more went out. */
    Ask("b1", "type='get' from='localhost'", "<ping xmlns='urn:xmpp:ping'/>");
    EXPECT_EQ((size_t)ZEL_XMPP_DISCOVERY_MAX_ENTITIES, requests());
}

TEST_F(XmppServiceTest, ServicesListeners)
{
    struct Case
    {
        const char* name;
        const char* mucOverride; /* ZEL_XMPP_MUCSERVICE, or none */
        int adds;                /* AddServicesListener of the same pair */
        bool nullCallback;
        std::vector<std::string> heardAtOnce;
    };
    const Case cases[] = {
        {"before discovery nothing is told", nullptr, 1, false, {}},
        {"the same pair twice is one listener", nullptr, 2, false, {}},
        {"a NULL callback is stored and never called", nullptr, 1, true, {}},
        {"the override is first and told at once, in progress", "muc.example.net", 1, false,
         {"services muc.example.net 1 busy"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Release();
        Heard local;
        if (c.mucOverride != nullptr)
            setenv("ZEL_XMPP_MUCSERVICE", c.mucOverride, 1);
        ASSERT_NO_FATAL_FAILURE(Create(ZEL_XMPP_ROLE_CLIENT));
        unsetenv("ZEL_XMPP_MUCSERVICE");
        for (int i = 0; i < c.adds; ++i)
            EXPECT_TRUE(User()->table->AddServicesListener(User(), c.nullCallback ? nullptr : ServicesHeard_, &local));
        EXPECT_EQ(c.heardAtOnce, local.Lines());
        EXPECT_EQ(1u, ZelVectorSize(&service->servicesListeners));
        /* A notice reaches every registered pair once. */
        ZelXmppServiceNotifyServicesListeners_(service, NULL, ZEL_FALSE);
        EXPECT_EQ(c.nullCallback ? 0u : 1u, local.Count("services - 0 done"));
        User()->table->RemoveServicesListener(User(), c.nullCallback ? nullptr : ServicesHeard_, &local);
        EXPECT_EQ(0u, ZelVectorSize(&service->servicesListeners));
        ZelString muc;
        ZelStringConstructDefault(&muc, A_());
        ZelXmppServiceGetMucService(service, &muc);
        ZelVector<ZelXmppDiscoveredService> none;
        ZelVectorConstructDefault(&none, A_());
        User()->table->GetServicesWithIdentity(User(), ZEL_XMPP_IDENTITY_MUC, &none);
        EXPECT_EQ(0u, ZelVectorSize(&none)) << "the override carries no identity";
        ZelVectorDestruct(&none);
        ZelStringDestruct(&muc);
    }
}

TEST_F(XmppServiceTest, DiscoveredMucServiceGoesFirstBehindTheOverride)
{
    setenv("ZEL_XMPP_MUCSERVICE", "muc.example.net", 1);
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    unsetenv("ZEL_XMPP_MUCSERVICE");
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im") + Feature_(ITEMS_NS_));
    AnswerItems(Next(ITEMS_NS_), "<item jid='pubsub.localhost'/><item jid='meet.localhost'/>");
    SentIq first = Next(INFO_NS_), second = Next(INFO_NS_);
    AnswerInfo(first, Identity_("pubsub", "service") + Feature_("urn:xmpp:receipts"));
    ASSERT_TRUE(heard.WaitFor("services pubsub.localhost 1 busy"));
    AnswerInfo(second, Identity_("conference", "multimedia") + Feature_(INFO_NS_));
    ASSERT_TRUE(heard.WaitFor("services meet.localhost 1 done"));
    ZelMutexLock(&service->discoveryLock);
    std::vector<std::string> order;
    for (size_t i = 0; i < ZelVectorSize(&service->services); ++i)
        order.push_back(Str_(&service->services.begin[i].address));
    ZelMutexUnlock(&service->discoveryLock);
    EXPECT_EQ((std::vector<std::string>{"muc.example.net", "meet.localhost", "pubsub.localhost"}), order);
    ZelString muc;
    ZelStringConstructDefault(&muc, A_());
    EXPECT_TRUE(ZelXmppServiceGetMucService(service, &muc));
    EXPECT_EQ("meet.localhost", Str_(&muc));
    ZelStringDestruct(&muc);
}

/* ---- Our answers ---- */

std::vector<std::string> All_(const std::string& text, const std::string& pattern)
{
    std::vector<std::string> found;
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1].str());
    return found;
}

TEST_F(XmppServiceTest, DiscoInfoAnswerOfEachRole)
{
    struct Case
    {
        int32_t role;
        std::vector<std::string> identities;
        size_t features;
        const char* lastFeature;
    };
    const Case cases[] = {
        {ZEL_XMPP_ROLE_CLIENT, {"client/pc"}, 11, NS_ "ZelXmppHello.xsd"},
        {ZEL_XMPP_ROLE_MUC,
         {"conference/text", "conference/multimedia", "component/generic", "directory/chatroom", "directory/message",
          "quilo/muc"},
         14,
         NS_ "ZelXmppComponentMessage.xsd"},
        {ZEL_XMPP_ROLE_SVCS, {"component/generic", "quilo/svcs"}, 8, NS_ "ZelXmppComponentMessage.xsd"},
        {ZEL_XMPP_ROLE_ADMIN, {"component/generic", "quilo/admin"}, 6, NS_ "ZelXmppComponentMessage.xsd"},
        {ZEL_XMPP_ROLE_OTHER, {"component/generic"}, 3, "urn:xmpp:ping"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.role);
        Release();
        ASSERT_NO_FATAL_FAILURE(SignIn(c.role));
        const std::string answer = Ask("d1", "type='get' from='bob@localhost/x'",
                                       "<query xmlns='" INFO_NS_ "'/>");
        ASSERT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
        std::vector<std::string> identities;
        for (const std::string& pair : All_(answer, "<identity category=\"([^\"]*\" name=\"QuiloUser\" type=\"[^\"]*)\""))
            identities.push_back(std::regex_replace(pair, std::regex("\" name=\"QuiloUser\" type=\""), "/"));
        EXPECT_EQ(c.identities, identities) << answer;
        const std::vector<std::string> features = All_(answer, "<feature var=\"([^\"]*)\"");
        ASSERT_EQ(c.features, features.size()) << answer;
        EXPECT_EQ(INFO_NS_, features.front());
        EXPECT_EQ(c.lastFeature, features.back());
        const std::string items = Ask("d2", "type='get' from='bob@localhost/x'", "<query xmlns='" ITEMS_NS_ "'/>");
        EXPECT_NE(std::string::npos, items.find("<query xmlns=\"" ITEMS_NS_ "\"></query>")) << items;
        if (c.role != ZEL_XMPP_ROLE_MUC)
            continue;
        /* A room's information is the room service's; there is none. */
        const std::string room = Ask("d3", "type='get' from='bob@localhost/x' to='room1@localhost'",
                                     "<query xmlns='" INFO_NS_ "'/>");
        EXPECT_NE(std::string::npos, room.find("service-unavailable")) << room;
    }
}

/* ---- Routing of requests ---- */

TEST_F(XmppServiceTest, RequestRouting)
{
    struct Case
    {
        const char* name;
        bool component;
        const char* attributes;
        const char* payload;
        const char* expected; /* in the answer; nullptr: a result */
    };
    const Case cases[] = {
        {"muc#admin on a client stream", false, "type='get' from='room@conference.localhost' to='" ME_ "'",
         "<query xmlns='http://jabber.org/protocol/muc#admin'/>", "<bad-request.*type=\"cancel\"|type=\"cancel\".*<bad-request"},
        {"muc#admin on a component stream without to", true, "type='get' from='bob@localhost/x'",
         "<query xmlns='http://jabber.org/protocol/muc#admin'/>", "type=\"modify\""},
        {"jingle of an unknown session", false, "type='set' from='bob@localhost/x'",
         "<jingle xmlns='urn:xmpp:jingle:1' action='session-accept' sid='nope'/>",
         "<item-not-found.*<unknown-session xmlns=\"urn:xmpp:jingle:errors:1\""},
        {"room-media conf without from", false, "type='set'",
         "<conf xmlns='" NS_ "ZelXmppMucMedia.xsd'/>", "<bad-request"},
        {"room-media conf of no membership", false, "type='set' from='room@conference.localhost'",
         "<conf xmlns='" NS_ "ZelXmppMucMedia.xsd'/>", "<item-not-found"},
        {"ping", false, "type='get' from='localhost'", "<ping xmlns='urn:xmpp:ping'/>", nullptr},
        {"vCard", false, "type='get' from='localhost'", "<vCard xmlns='vcard-temp'/>", "<feature-not-implemented"},
    };
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelMutexLock(&service->connection.stateLock);
        service->connection.component = c.component;
        ZelMutexUnlock(&service->connection.stateLock);
        const std::string answer = Ask("r" + std::to_string(++n), c.attributes, c.payload);
        if (c.expected == nullptr)
            EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
        else
        {
            EXPECT_NE(std::string::npos, answer.find("type=\"error\"")) << answer;
            EXPECT_TRUE(std::regex_search(answer, std::regex(c.expected))) << answer;
        }
    }
    ZelMutexLock(&service->connection.stateLock);
    service->connection.component = 0;
    ZelMutexUnlock(&service->connection.stateLock);
}

TEST_F(XmppServiceTest, UpdateDiscoReDiscoversOnlyServerEntities)
{
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im"));
    ASSERT_TRUE(heard.WaitFor("services - 0 done"));
    /* A contact would have itself taken for a room service. */
    Ask("u1", "type='set' from='mallory@localhost/x'", "<UpdateDisco xmlns='" NS_ "ZelXmppUpdateDisco.xsd'/>");
    Ask("u2", "type='set' from='conference.localhost'", "<UpdateDisco xmlns='" NS_ "ZelXmppUpdateDisco.xsd'/>");
    SentIq again = Next(INFO_NS_);
    EXPECT_EQ("conference.localhost", again.to);
    const std::vector<std::string> m = log.Messages();
    EXPECT_NE(m.end(), std::find(m.begin(), m.end(), "Ignoring update-disco from mallory@localhost/x"));
    AnswerInfo(again, Identity_("conference", "text") + Feature_(INFO_NS_));
    ASSERT_TRUE(heard.WaitFor("services conference.localhost 1 done"));
}

/* ---- Chat and camera control ---- */

TEST_F(XmppServiceTest, ChatReceiptsAndCameraControl)
{
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im"));

    server->Send("<message from='bob@localhost/x' to='" ME_ "' type='chat' id='42'><body>hi</body>"
                 "<request xmlns='urn:xmpp:receipts'/></message>");
    ASSERT_TRUE(heard.WaitFor("chat bob@localhost/x bob@localhost 2 hi 0"));
    const std::string receipt = server->Expect("</message>");
    EXPECT_TRUE(std::regex_search(receipt, std::regex("to=\"bob@localhost/x\"[^>]*><received xmlns=\"urn:xmpp:receipts\" "
                                                      "id=\"42\"></received>")))
        << receipt;
    EXPECT_EQ(std::string::npos, receipt.find("type=")) << receipt;

    /* The listener keeps the receipt back; a ping after it shows nothing else went out. */
    messages.keepReceipts = false;
    server->Send("<message from='bob@localhost/x' type='chat' id='43'><body>quiet</body>"
                 "<request xmlns='urn:xmpp:receipts'/></message>");
    ASSERT_TRUE(heard.WaitFor("chat bob@localhost/x bob@localhost 2 quiet 0"));
    const std::string ping = Ask("p1", "type='get' from='localhost'", "<ping xmlns='urn:xmpp:ping'/>");
    EXPECT_EQ(std::string::npos, server->All().find("id=\"43\""));
    messages.keepReceipts = true;

    /* A receipt of ours; a sender without local part; a media-start notice. */
    server->Send("<message from='bob@localhost/x'><received xmlns='urn:xmpp:receipts' id='18446744073709551615'/></message>");
    ASSERT_TRUE(heard.WaitFor("delivered bob@localhost/x 18446744073709551615"));
    server->Send("<message from='localhost'><body>maintenance</body></message>");
    ASSERT_TRUE(heard.WaitFor("chat <null> <null> 2 maintenance 0"));
    server->Send("<message from='room@conference.localhost/bob' type='groupchat'><body>in a room</body></message>");
    server->Send("<message from='bob@localhost/x' type='error'><body>bounced</body></message>");

    /* Camera control: commands up to the first unknown one. */
    server->Send("<message from='bob@localhost/x'><fecc xmlns='" NS_ "ZelXmppFecc.xsd'><cmds source='cam1'>"
                 "<go param='pan' vel='0.5'/><nudge param='tilt' nudges='-2'/><set param='zoom' val='3'/>"
                 "<stop param='pan'/><spin param='x'/><stop param='zoom'/></cmds></fecc></message>");
    ASSERT_TRUE(heard.WaitFor("fecc bob@localhost/x cam1 go:pan:0.500000 nudge:tilt:-2 set:zoom:3.000000 stop:pan"));
    server->Send("<message from='bob@localhost/x'><fecc xmlns='" NS_ "ZelXmppFecc.xsd'><cmds source='cam1'>"
                 "<spin param='x'/></cmds></fecc></message>");
    Ask("p2", "type='get' from='localhost'", "<ping xmlns='urn:xmpp:ping'/>");
    for (const std::string& line : heard.Lines())
    {
        EXPECT_EQ(std::string::npos, line.find("in a room")) << "a room's message is the membership's";
        EXPECT_EQ(std::string::npos, line.find("bounced"));
        EXPECT_NE("fecc bob@localhost/x cam1", line) << "no message without a command";
    }

    /* Sending: a chat with its id, body and receipt request; a recipient that is no JID is refused. */
    ZelString to;
    ZelStringConstructCStr(&to, "bob@localhost", A_());
    EXPECT_TRUE(User()->table->SendChatMessage(User(), &to, 7, "hello <you>"));
    const std::string sent = server->Expect("</message>");
    EXPECT_TRUE(std::regex_search(sent, std::regex("id=\"7\" to=\"bob@localhost\" type=\"chat\"><body[^>]*>hello &lt;you>"
                                                   "</body><request xmlns=\"urn:xmpp:receipts\"></request>")))
        << sent;
    ZelStringAssignCStr(&to, "bob@localhost/ ");
    EXPECT_FALSE(User()->table->SendChatMessage(User(), &to, 8, "no"));
    ZelStringDestruct(&to);
    (void)ping;
}

/* ---- Component messages and monitors ---- */

TEST_F(XmppServiceTest, ComponentMessagesNeedARegisteredSender)
{
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_SVCS));
    const std::string request = "<request xmlns='" NS_ "ZelXmppComponentMessage.xsd'><topic>t</topic>"
                                "<message>ping</message></request>";
    std::string answer = Ask("c1", "type='get' from='muc.localhost'", request);
    EXPECT_NE(std::string::npos, answer.find("<bad-request")) << answer;
    std::vector<std::string> m = log.Messages();
    EXPECT_NE(m.end(), std::find(m.begin(), m.end(),
                                 "Received a request message from a remote component which is not registered in the "
                                 "system. componentIdFrom = muc.localhost, topic = t"));

    /* A user's notify needs no registration. */
    answer = Ask("c2", "type='set' from='bob@localhost/x'",
                 "<notify xmlns='" NS_ "ZelXmppComponentMessage.xsd'><topic>n</topic><message>m</message></notify>");
    EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
    EXPECT_TRUE(heard.WaitFor("notify bob@localhost/x n m"));

    /* Discovery registers muc.localhost, which speaks hello: as svcs we greet it. */
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im") + Feature_(ITEMS_NS_));
    AnswerItems(Next(ITEMS_NS_), "<item jid='muc.localhost'/>");
    AnswerInfo(Next(INFO_NS_), Identity_("quilo", "muc") + Feature_(NS_ "ZelXmppHello.xsd") +
                                   Feature_(NS_ "ZelXmppUpdateDisco.xsd"));
    EXPECT_TRUE(heard.WaitFor("component muc.localhost"));
    SentIq hello = Next("ZelXmppHello.xsd");
    EXPECT_EQ("muc.localhost", hello.to);
    EXPECT_NE(std::string::npos, hello.text.find("type=\"svcs\"")) << hello.text;
    SentIq update = Next("UpdateDisco");
    EXPECT_EQ("muc.localhost", update.to);

    answer = Ask("c3", "type='get' from='muc.localhost'", request);
    EXPECT_TRUE(std::regex_search(answer, std::regex("<reply xmlns=\"" NS_ "ZelXmppComponentMessage.xsd\"><topic>t"
                                                     "</topic><message>pong</message></reply>")))
        << answer;
    EXPECT_TRUE(heard.WaitFor("request muc.localhost t ping"));

    /* Our request and notify, with each kind of answer. */
    ZelString target, topic, text;
    ZelStringConstructCStr(&target, "muc.localhost", A_());
    ZelStringConstructCStr(&topic, "q", A_());
    ZelStringConstructCStr(&text, "body", A_());
    const ZelXmppComponentManagementOperations* ops = ZelXmppComponentManagementGetOperations();
    struct Answer
    {
        const char* reply; /* what the peer sends back; the iq is completed around it */
        const char* heard;
    };
    const Answer answers[] = {
        {"type='result'><reply xmlns='" NS_ "ZelXmppComponentMessage.xsd'><topic>q</topic><message>ok</message></reply>",
         "requested muc.localhost q ok ok"},
        {"type='result'><ping xmlns='urn:xmpp:ping'/>", "requested muc.localhost q failed -"},
        {"type='result'>", "requested muc.localhost q failed -"},
        {"type='error'><error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         "requested muc.localhost q failed -"},
    };
    for (const Answer& a : answers)
    {
        SCOPED_TRACE(a.reply);
        const size_t before = heard.Count(a.heard);
        ASSERT_TRUE(ops->SendRequest(&service->componentManagement, &target, &topic, &text, nullptr));
        SentIq sent = Next("ZelXmppComponentMessage.xsd");
        EXPECT_NE(std::string::npos, sent.text.find("type=\"get\"")) << sent.text;
        server->Send("<iq id='" + sent.id + "' from='muc.localhost' " + a.reply + "</iq>");
        ASSERT_TRUE(e2e::PollUntil([&] { return heard.Count(a.heard) == before + 1; }));
    }
    m = log.Messages();
    EXPECT_NE(m.end(), std::find(m.begin(), m.end(),
                                 "Component management failed to parse the reply message: empty reply. "
                                 "componentIdFrom = muc.localhost, topic = q"));
    EXPECT_NE(m.end(), std::find(m.begin(), m.end(),
                                 "Component management SendRequest failed. error code: 7, componentIdFrom = "
                                 "muc.localhost, topic = q"));
    ASSERT_TRUE(ops->SendNotify(&service->componentManagement, &target, &topic, &text, nullptr));
    SentIq notify = Next("ZelXmppComponentMessage.xsd");
    EXPECT_NE(std::string::npos, notify.text.find("type=\"set\"")) << notify.text;
    server->Send("<iq id='" + notify.id + "' from='muc.localhost' type='result'/>");
    EXPECT_TRUE(heard.WaitFor("notified muc.localhost q ok"));

    ZelStringAssignCStr(&target, "nobody.localhost");
    EXPECT_FALSE(ops->StartMonitoring(&service->componentManagement, &target, 1000, 100000));
    m = log.Messages();
    EXPECT_NE(m.end(), std::find(m.begin(), m.end(), "Cannot find remote component nobody.localhost"));

    /* Not connected: nothing is sent and the listener hears nothing. */
    ASSERT_NO_FATAL_FAILURE(Disconnect());
    const size_t lines = heard.Lines().size();
    EXPECT_FALSE(ops->SendRequest(&service->componentManagement, &target, &topic, &text, nullptr));
    EXPECT_EQ(lines, heard.Lines().size());
    ZelStringDestruct(&text);
    ZelStringDestruct(&topic);
    ZelStringDestruct(&target);
}

TEST_F(XmppServiceTest, MonitorIntervalsAndAvailability)
{
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_MUC));
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im") + Feature_(ITEMS_NS_));
    AnswerItems(Next(ITEMS_NS_), "<item jid='svcs.localhost'/>");
    AnswerInfo(Next(INFO_NS_), Identity_("quilo", "svcs") + Feature_(NS_ "ZelXmppHello.xsd"));
    SentIq identify = Next("<identify");
    EXPECT_EQ("svcs.localhost", identify.to) << "as muc we ask svcs who it is";
    ASSERT_TRUE(heard.WaitFor("component svcs.localhost"));

    ZelString id;
    ZelStringConstructCStr(&id, "svcs.localhost", A_());
    const ZelXmppComponentManagementOperations* ops = ZelXmppComponentManagementGetOperations();
    ZelXmppComponentManagement* cm = &service->componentManagement;
    ZelSharedPtr record;
    ASSERT_NE(nullptr, ZelComponentRegistryFindComponent(&cm->base, &id, &record));
    ZelXmppConnectivityMonitor* monitor = &static_cast<ZelXmppRemoteComponent*>(record.object)->monitor;
    auto interval = [&] {
        ZelMutexLock(&monitor->lock);
        const int64_t current = monitor->currentInterval;
        ZelMutexUnlock(&monitor->lock);
        return current;
    };
    auto changes = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : heard.Lines())
            if (line.find("available svcs") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    EXPECT_FALSE(ops->StartMonitoring(cm, &id, 1, 30));
    /* Each ping waits for our answer, so short intervals make no ping overlap another. */
    ASSERT_TRUE(ops->StartMonitoring(cm, &id, 1000, 16000));
    EXPECT_EQ(16000, interval());
    struct Step
    {
        const char* answer;
        int64_t interval; /* after the answer */
        int32_t availability;
    };
    const Step steps[] = {
        {"error", 2000, ZEL_XMPP_CONNECTIVITY_UNAVAILABLE},  /* from the shortest, doubled */
        {"error", 4000, ZEL_XMPP_CONNECTIVITY_UNAVAILABLE},  /* no second report */
        {"result", 8000, ZEL_XMPP_CONNECTIVITY_AVAILABLE},
        {"result", 16000, ZEL_XMPP_CONNECTIVITY_AVAILABLE},
        {"result", 16000, ZEL_XMPP_CONNECTIVITY_AVAILABLE},  /* never beyond the longest */
    };
    const std::string ping = "to=\"svcs.localhost\" type=\"get\"><ping";
    SentIq sent = Next(ping);
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.answer);
        server->Send("<iq id='" + sent.id + "' from='svcs.localhost' type='" + step.answer + "'/>");
        /* The answer restarts the timer: the next ping shows it was taken. */
        sent = Next(ping);
        EXPECT_EQ(step.interval, interval());
        EXPECT_EQ(step.availability, ZelXmppConnectivityMonitorGetAvailability(monitor));
    }
    EXPECT_EQ((std::vector<std::string>{"unavailable svcs.localhost", "available svcs.localhost"}), changes());
    ops->StopMonitoring(cm, &id);
    server->Send("<iq id='" + sent.id + "' from='svcs.localhost' type='result'/>");

    ZelXmppConnectivityMonitorStop(monitor);
    ZelSharedPtrDestruct(&record);
    const std::vector<std::string> m = log.Messages();
    for (const char* line : {"Connectivity change on svcs.localhost: unavailable",
                             "Connectivity change on svcs.localhost: available"})
        EXPECT_NE(m.end(), std::find(m.begin(), m.end(), line)) << line;
    ZelStringDestruct(&id);
}

void Reported_(ZelXmppConnectivityMonitor*, void* userData, int32_t status)
{
    static_cast<Heard*>(userData)->Add(status == 0 ? "available" : "unavailable");
}

/* The owner's own traffic, on a stream that is not connected: no ping goes out to interfere. */
TEST_F(XmppServiceTest, MonitorTrafficReports)
{
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
    ASSERT_NO_FATAL_FAILURE(Create(ZEL_XMPP_ROLE_MUC));
    ZelString name;
    ZelStringConstructCStr(&name, "svcs.localhost", A_());
    ZelXmppConnectivityMonitor monitor;
    ASSERT_NE(nullptr, ZelXmppConnectivityMonitorConstruct(&monitor, &name, &service->connection,
                                                          ZelSocketTimerLoopGetTimerManager(&loop), Reported_,
                                                          &heard));
    EXPECT_FALSE(ZelXmppConnectivityMonitorStart(&monitor, 10, 30));
    EXPECT_TRUE(ZelXmppConnectivityMonitorStart(&monitor, 10, 31));
    EXPECT_TRUE(ZelXmppConnectivityMonitorStart(&monitor, 10, 5000)) << "already started: nothing changes";
    EXPECT_EQ(31, monitor.longestInterval);
    struct Update
    {
        int32_t status;
        std::vector<std::string> reports; /* so far */
    };
    const Update updates[] = {
        {1, {}},                                       /* one error is no verdict */
        {1, {"unavailable"}},                          /* two are */
        {1, {"unavailable"}},                          /* and are told once */
        {0, {"unavailable", "available"}},             /* a success brings it back */
        {0, {"unavailable", "available"}},
        {7, {"unavailable", "available"}},
    };
    for (const Update& u : updates)
    {
        SCOPED_TRACE(u.status);
        EXPECT_TRUE(ZelXmppConnectivityMonitorUpdate(&monitor, u.status));
        EXPECT_EQ(u.reports, heard.Lines());
    }
    ZelXmppConnectivityMonitorDestruct(&monitor);
    ZelStringDestruct(&name);
    const std::vector<std::string> m = log.Messages();
    for (const char* line : {"Too many errors from component svcs.localhost (marking unavailable)",
                             "Traffic success from component svcs.localhost (marking available)",
                             "Unknown connectivity status update: 7",
                             "Start monitoring svcs.localhost (10 ns 31 ns), already started=0"})
        EXPECT_NE(m.end(), std::find(m.begin(), m.end(), line)) << line;
}

} // namespace QUILO_UNITY_ID
} // namespace
