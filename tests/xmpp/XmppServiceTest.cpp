/* The XMPP service on a stream to a scripted server on loopback: the discovery walk and its notices,
 * our answers to disco requests in each role, the routing of requests, chat with receipts, camera
 * control, component messages with their monitors, and finding an offered session by its id. */

#include "tests/support/E2eSupport.h"
#include "tests/support/SchemaTestSupport.h"
#include "tests/support/TlsClientStack.h"
#include "tests/support/XmppConnectionEvents.h"
#include "tests/support/XmppScriptedServer.h"
#include "tests/support/XmppTestService.h"
#include "tests/xmpp/JingleSessionListeners.h"
#include "tests/xmpp/XmppServiceListeners.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "model/search/ZelSearchField.h"
#include "model/search/ZelSearchOperations.h"
#include "schemas/XmppAdvancedSearch/ZelSchemaXmppAdvancedSearch.h"
#include "schemas/XmppClient/ZelSchemaXmppClient.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelSocketTimerLoop.h"
#include "xmpp/ZelXmppRoomService.h"
#include "xmpp/ZelXmppSearchManagement.h"
#include "xmpp/ZelXmppService.h"
#include "xmpp/ZelXmppSignalingStack.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace xmpptest;

// The namespaces and the bound address are macros rather than constants so that they join with
// neighbouring string literals. A stanza such as "<query xmlns='" INFO_NS_ "'/>" is put together
// at compile time, which a const char pointer could not do.
#define INFO_NS_ "http://jabber.org/protocol/disco#info"
#define ITEMS_NS_ "http://jabber.org/protocol/disco#items"
// A prefix to which the tests append a schema's file name, as in NS_ "ZelXmppHello.xsd". The
// trailing slash belongs to it, so the appended name starts without one.
#define NS_ "https://quilo.example/ns/"
// The full address that Connect's bind result hands to the client. The same text serves as "to" in
// the server's stanzas and as a listed item in the discovery walk, so a change here changes what
// the client takes for its own address.
#define ME_ "alice@localhost/r1"

// For the strings, vectors and contacts that the tests build themselves. A test that counts or
// refuses allocations gives the service another allocator, so what is built with this one stays
// outside its count.
ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

// Counts whole lines that are equal to the given one, not substrings. Callers take the count
// before an action and wait for that count plus one, because the list of events keeps the lines of
// earlier connections too.
size_t Count_(const std::vector<std::string>& lines, const std::string& line)
{
    return (size_t)std::count(lines.begin(), lines.end(), line);
}

/* One iq the client sent: its id and "to". */
struct SentIq
{
    // Fields stay empty when there was nothing to read: an empty id means that no request was
    // found or sent, and an empty "to" that the request carried no such attribute. The text runs
    // from the start tag to the end tag, payload included.
    std::string id, to, text;
};

// The fixture starts the libraries, the loop and the TLS client, but builds neither server nor
// service. A test calls Create or SignIn for that, because the role and the allocator differ from
// test to test, and some tests need several services one after the other. The server runs in this
// process and is scripted by the test thread, while the service works on the loop thread, so a
// test has to wait for an effect before it checks it.
class XmppServiceTest : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    // Remembers that the library was started. Googletest runs TearDown even after a fatal failure
    // in SetUp, so TearDown must undo just the steps that were completed.
    bool signaling = false;
    bool xmpp = false; /* the Jingle session's module, for the tests that take a call */
    // The fixture owns one reference, which Release gives back. A null pointer means there is no
    // service, and that is what makes a repeated Release harmless.
    ZelXmppService* service = nullptr;
    std::unique_ptr<e2e::ScriptedServer> server;
    // Connection events as text lines. Logins counts "login 0" and Disconnect counts "logout 1",
    // so both depend on the exact wording.
    e2e::XmppConnectionEvents events;
    // The one sink into which the listeners and callbacks write a line for each call. Tests wait
    // for an exact line, so the format of a listener and the text expected here have to change
    // together.
    Heard heard;
    MessageListener messages;
    ComponentListener components;
    jingletest::Offers offers;
    ZelTestAllocator counted; /* outlives the service that a test builds on it */

    void SetUp() override
    {
        // Writing to a socket whose peer has gone raises SIGPIPE, which ends the process by
        // default. Disconnect drops streams on purpose, so the signal is ignored and the write
        // reports an error instead.
        signal(SIGPIPE, SIG_IGN);
        // The single equals sign is an assignment inside the assertion: it checks the result and
        // records it for TearDown in one step.
        ASSERT_TRUE(signaling = ZelSignalingInitialize());
        // Build gives a null pointer on success and otherwise a text that tells what went wrong,
        // which is then printed as the failure message.
        const char* failed = Build(A_());
        ASSERT_EQ(failed, nullptr) << failed;
        // The listeners are C objects whose calls go through a table, so table and sink have to be
        // filled in before a head is handed to the service. Doing it here lets SignIn install them
        // without further steps.
        messages.head.table = &kMessageTable_;
        messages.fecc.table = &kFeccTable_;
        messages.heard = &heard;
        offers.head.table = &jingletest::kOffersTable_;
        components.head.table = &kComponentTable_.base;
        components.heard = &heard;
    }

    void TearDown() override
    {
        /* the sessions offered hold the service */
        offers.Release();
        // The service goes before the server, the loop and the libraries it works with, and the
        // libraries end in the reverse order of their start. A fatal assertion inside Release
        // returns from Release alone, so the steps below it still run after a time-out there.
        Release();
        server.reset();
        Destroy();
        if (xmpp)
            ZelXmppUninitialize();
        xmpp = false;
        if (signaling)
            ZelSignalingUninitialize();
        signaling = false;
    }

    /* As the public user ends a service: stop, wait for the requests in flight, release. */
    void Release()
    {
        // Lets loops call Release before their first Create, and lets a test release the service
        // itself although TearDown calls this again.
        if (service == nullptr)
            return;
        ZelXmppServiceStop(service);
        // A count of one means that just the fixture's reference is left. The release below is
        // then the last one and takes place on this thread, while the server and the loop still
        // exist.
        ASSERT_TRUE(e2e::PollUntil([&] { return service->refs.count.load() == 1; }));
        ZelRefCountedRelease(&service->refs);
        service = nullptr;
    }

    // The interfaces are tables of C functions, so a call names the object twice: once to reach
    // the table and once as the argument the function works on.
    ZelSignalingUser* User() { return ZelXmppServiceGetUserInterface(service); }

    // Makes a fresh server as well as a service, so the transcript that Ask searches starts empty.
    // Tests that loop over roles can therefore use the same request ids in each turn. An earlier
    // service has to be released first, since the pointer is simply overwritten.
    void Create(int32_t role, ZelAllocator* allocator = NULL)
    {
        server.reset(new e2e::ScriptedServer());
        // The server has to be started before the setup is filled in, because its port goes into
        // the setup.
        ASSERT_TRUE(server->Start());
        e2e::XmppServiceSetup setup = {"alice@localhost", "secret1", server->port, "app"};
        setup.role = role;
        setup.allocator = allocator;
        service = e2e::CreateXmppService(setup, &tls.base, ZelSocketTimerLoopGetTimerManager(&loop));
        ASSERT_NE(nullptr, service);
        // Permits signing in on a stream without encryption. It is set right after the
        // construction, ahead of any login, so that it holds for every connection the fixture
        // makes.
        ZelXmppSignalingConnectionAllowUnencryptedAuth(&service->connection, ZEL_TRUE);
    }

    /* A service of the role, its listeners installed, signed in and bound as alice@localhost/r1. */
    void SignIn(int32_t role, ZelAllocator* allocator = NULL)
    {
        // A fatal assertion inside a helper returns from that helper only. The wrapper makes this
        // function stop too, where it would otherwise go on with a null service.
        ASSERT_NO_FATAL_FAILURE(Create(role, allocator));
        // The listeners go in before Connect because discovery begins with the login. One
        // installed afterwards could miss the first notices.
        ASSERT_TRUE(User()->table->AddServicesListener(User(), ServicesHeard_, &heard));
        User()->table->SetMessageListener(User(), &messages.head);
        User()->table->SetFeccListener(User(), &messages.fecc);
        ZelComponentRegistrySetListener(&service->componentManagement.base, &components.head);
        ASSERT_TRUE(User()->table->Start(User()));
        ZelSignalingConnection* connection = User()->table->GetConnection(User());
        // Connect waits for an event that this listener records, so it must be attached before the
        // login starts.
        connection->table->SetListener(connection, events.Listener());
        ASSERT_NO_FATAL_FAILURE(Connect());
    }

    /* Waits until the loop thread has done what it was doing: a connection reports its login before
       its own handlers run (discovery, contacts), which read the connection's settings. A timer due at
       the next tick fires only after that. */
    void SettleLoop()
    {
        // Set on the loop thread and read on this one, hence atomic. The callback is a plain C
        // function pointer, which a lambda with captures cannot become, so the flag travels
        // through the data pointer.
        std::atomic<bool> fired{false};
        ZelTimer timer;
        ZelTimerConstruct(
            &timer, [](ZelTimer*, void* data) { static_cast<std::atomic<bool>*>(data)->store(true); }, &fired,
            ZelSocketTimerLoopGetTimerManager(&loop));
        ASSERT_TRUE(ZelTimerStart(&timer, 1));
        // An expectation rather than an assertion: the timer and the flag live on this stack
        // frame, and the timer has to be destroyed below even when it did not fire in time.
        EXPECT_TRUE(e2e::PollUntil([&] { return fired.load(); }));
        ZelTimerDestruct(&timer);
    }

    // The number of successful logins since the fixture was built, over all connections. One copy
    // of the list is taken so that both iterators belong to the same vector.
    size_t Logins()
    {
        std::vector<std::string> e = events.Events();
        return (size_t)std::count(e.begin(), e.end(), "login 0");
    }

    /* Login through binding on the service's connection. */
    void Connect()
    {
        // On a reconnect an earlier "login 0" is already recorded. Waiting for one more than
        // before, rather than for the line itself, keeps the old login from being taken for the
        // new one.
        const size_t before = Logins();
        ZelSignalingConnection* connection = User()->table->GetConnection(User());
        // Zero means that the login has begun. Its outcome arrives later as an event, after the
        // server has played its part below.
        ASSERT_EQ(0, connection->table->Login(connection));
        // Gives an empty text when the stream has got as far as the binding, and otherwise the
        // reason it did not.
        ASSERT_EQ("", server->AcceptPlainToBind());
        SentIq bind = Next("xmpp-bind");
        // The answer has to repeat the id of the bind request, since an iq answer is matched to
        // its request by id. The address in it becomes the client's own.
        server->Send("<iq type='result' id='" + bind.id +
                     "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" ME_ "</jid></bind></iq>");
        ASSERT_TRUE(e2e::PollUntil([&] { return Logins() == before + 1; }));
    }

    /* The server drops the stream's connection; the next Connect finds it listening again. */
    void Disconnect()
    {
        // Waiting for the logout event makes sure the client has noticed the drop. A Connect that
        // follows at once would otherwise ask for a login on a connection that still believes it
        // is signed in.
        const size_t before = Count_(events.Events(), "logout 1");
        server->Reset();
        ASSERT_TRUE(e2e::PollUntil([&] { return Count_(events.Events(), "logout 1") == before + 1; }));
    }

    /* The next request of ours whose text holds the needle; our answers are passed over. */
    SentIq Next(const std::string& needle)
    {
        // Each turn takes the next stanza that holds the needle and tries again if it is an answer
        // of ours. An answer can hold the needle as well: our reply to a disco query repeats the
        // query's namespace.
        for (;;)
        {
            // Expect moves forward through what the client wrote and returns the text up to the
            // needle. Requests are therefore consumed in the order they were sent, and a test that
            // asks for them in another order skips some.
            std::string text = server->Expect(needle);
            SentIq iq;
            // The last start tag before the needle is the one that holds it; earlier stanzas in
            // the same text are passed over.
            size_t at = text.rfind("<iq");
            if (at == std::string::npos)
                return iq;
            // Reads on to the end tag, which completes the text and leaves the next search at the
            // stanza that follows.
            std::string rest = server->Expect("</iq>");
            iq.text = text.substr(at) + rest;
            // Only the start tag is examined, because payloads have type attributes of their own,
            // such as an error's type="cancel".
            const std::string head = iq.text.substr(0, iq.text.find('>'));
            if (head.find("type=\"result\"") != std::string::npos || head.find("type=\"error\"") != std::string::npos)
                continue;
            // The space at the front of both patterns keeps them from matching the tail of a
            // longer attribute name. An attribute that is absent leaves its field empty, and the
            // contacts tests rely on that: the request for the account's own vCard is recognised
            // by an empty "to".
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
        // The sender of the answer is the address the request went to, so to the service the reply
        // comes from the entity it asked. That lets one server play several entities, such as a
        // conference service and a user directory.
        server->Send("<iq type='result' id='" + iq.id + "' from='" + iq.to + "' to='" ME_ "'><query xmlns='" INFO_NS_
                     "'>" + inner + "</query></iq>");
    }

    void AnswerItems(const SentIq& iq, const std::string& inner)
    {
        // Whether this request comes at all depends on the answer before it: the service asks for
        // items when the info answer lists the items namespace as a feature.
        server->Send("<iq type='result' id='" + iq.id + "' from='" + iq.to + "' to='" ME_ "'><query xmlns='" ITEMS_NS_
                     "'>" + inner + "</query></iq>");
    }

    /* A request of the server to us and our answer, found by its id wherever it stands among what
       the client wrote (requests of our own may go out before it). */
    std::string Ask(const std::string& id, const std::string& attributes, const std::string& payload)
    {
        // The id must not have been used before on this server, since the search below takes its
        // first occurrence in the whole transcript. The transcript is read without consuming it,
        // so a request that Next has not taken yet is still there afterwards.
        server->Send("<iq id='" + id + "' " + attributes + ">" + payload + "</iq>");
        std::string answer;
        e2e::PollUntil([&] {
            // The closing quote belongs to what is searched, so "d1" does not match "d10". If the
            // end tag has not arrived yet, the poll simply tries again with a longer transcript.
            const std::string all = server->All();
            const size_t at = all.find(" id=\"" + id + "\"");
            const size_t end = at == std::string::npos ? at : all.find("</iq>", at);
            if (end == std::string::npos)
                return false;
            // From the id back to the start tag, then to the end tag with its five characters.
            // With the start at 100 and the end tag at 180, the length is 180 + 5 - 100 = 85.
            const size_t start = all.rfind("<iq", at);
            answer = all.substr(start, end + 5 - start);
            return true;
        });
        // Empty if no complete answer came in time. Tests that use a ping as a barrier can check
        // for that, because stanzas are handled in order: an answered ping shows that what was
        // sent before it has been read.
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
    // The capture has to exist before the sign-in, since the walk starts writing its lines with
    // the login.
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_ERROR});
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    // The same script runs twice, on the first connection and after a reconnect. The second round
    // has to end with the records of one walk, not of two.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        SentIq info = Next(INFO_NS_);
        EXPECT_EQ("localhost", info.to);
        // Listing the items namespace as a feature is what makes the service go on and ask for the
        // items. A server without it is done after this one answer, as the next test shows.
        AnswerInfo(info, Identity_("server", "im") + Feature_(ITEMS_NS_) + Feature_(INFO_NS_));
        SentIq items = Next(ITEMS_NS_);
        EXPECT_EQ("localhost", items.to);
        // Four items lead to two questions. The first and third are plain addresses and are asked;
        // the second has a node and the fourth is the client itself.
        AnswerItems(items, "<item jid='conference.localhost' name='Rooms'/><item jid='localhost' node='announce'/>"
                           "<item jid='vjud.localhost'/><item jid='" ME_ "'/>");
        SentIq rooms = Next(INFO_NS_);
        SentIq users = Next(INFO_NS_);
        EXPECT_EQ("conference.localhost", rooms.to);
        EXPECT_EQ("vjud.localhost", users.to) << "a node is not discovered, nor the own address";
        AnswerInfo(rooms, Identity_("conference", "text") + Feature_("http://jabber.org/protocol/muc") +
                              Feature_("http://jabber.org/protocol/muc#unique") + Feature_("urn:xmpp:receipts"));
        // The notice says busy because the user directory has not been answered yet. The one after
        // the last answer says done.
        ASSERT_TRUE(heard.WaitFor("services conference.localhost 1 busy"));
        AnswerInfo(users, Identity_("directory", "user") + Feature_("jabber:iq:search"));
        SentIq form = Next("jabber:iq:search"); /* a search service is announced with its form */
        server->Send("<iq type='result' id='" + form.id + "' from='vjud.localhost'><query xmlns='jabber:iq:search'>"
                     "<first/></query></iq>");
        ASSERT_TRUE(heard.WaitFor("services vjud.localhost 1 done"));
        // One such line is written per walk, so the count has to be one in the first round and two
        // in the second.
        ASSERT_TRUE(e2e::PollUntil([&] {
            std::vector<std::string> m = log.Messages();
            return std::count(m.begin(), m.end(), "Discovery complete") == round + 1;
        }));
        if (round == 0)
        {
            // Dropped after the first round only, so the records of the second walk are still
            // there for the checks below.
            ASSERT_NO_FATAL_FAILURE(Disconnect());
            ASSERT_NO_FATAL_FAILURE(Connect());
        }
    }
    // Two notices, one from each walk, although the list below holds a single record for this
    // service.
    EXPECT_EQ(2u, heard.Count("services conference.localhost 1 busy"));
    ZelVector<ZelXmppDiscoveredService> found;
    ZelVectorConstructDefault(&found, A_());
    User()->table->GetServicesWithIdentity(User(), ZEL_XMPP_IDENTITY_CONFERENCE_TEXT, &found);
    ASSERT_EQ(1u, ZelVectorSize(&found)) << "the second walk replaced its records in place";
    EXPECT_EQ("conference.localhost", Str_(&found.begin[0].address));
    // The two bits that are set come from features in the answer above: unique room names and
    // receipts. The history bit stands for one the answer did not list, and it has to stay clear.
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
    // The lookup succeeds even though no multimedia conference was found, and then gives the
    // server's own address.
    EXPECT_TRUE(ZelXmppServiceGetMucService(service, &muc));
    EXPECT_EQ("localhost", Str_(&muc)) << "a text conference is no multimedia service";
    ZelStringDestruct(&muc);
    const std::vector<std::string> messages = log.Messages();
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), "  Rooms (conference.localhost)"));
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), "  localhost, announce"));
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), "Ignoring self discovering: " ME_));
    // A dash with a zero is how the listener writes a notice without a service. That notice
    // belongs to a walk that found nothing to name; here the completion came with the directory's
    // own notice.
    EXPECT_EQ(0u, heard.Count("services - 0 done")) << "the last entity's notice was the first completion";
}

TEST_F(XmppServiceTest, FirstCompletionNoticeOnceAndTimeOutEndsAnUnansweredWalk)
{
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    /* A server without items: one request, complete at its answer. */
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im") + Feature_(INFO_NS_));
    // The single answer completed the walk and there is no service to report, so the listeners get
    // a notice that names none.
    ASSERT_TRUE(heard.WaitFor("services - 0 done"));
    ASSERT_TRUE(e2e::PollUntil([&] {
        std::vector<std::string> m = log.Messages();
        return std::find(m.begin(), m.end(), "Discovery complete") != m.end();
    }));

    /* The next walk is left unanswered; the time-out, run by hand, ends it without a second notice. */
    ASSERT_NO_FATAL_FAILURE(Disconnect());
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Taken from the stream but not answered yet. Its id is needed further down for the answer
    // that comes too late.
    SentIq info = Next(INFO_NS_);
    // Opened this late on purpose: it should hold just what the time-out itself writes.
    ZelLogCapture warnings(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    // Called directly, on the test's thread, so the test does not depend on how long the real
    // timer runs.
    ZelXmppServiceOnDiscoveryTimeout_(&service->discoveryTimer, service);
    EXPECT_TRUE(warnings.Messages().empty())
        << "the time-out itself is silent; only late answers are reported";
    // The loop thread changes these fields under the same lock. The time-out has to mark the walk
    // as done and bring the count of open requests back to zero, or the walk after it would start
    // from a wrong count.
    ZelMutexLock(&service->discoveryLock);
    EXPECT_TRUE(service->discoveryDone);
    EXPECT_EQ(0, service->pendingDiscovery);
    ZelMutexUnlock(&service->discoveryLock);
    AnswerInfo(info, Identity_("server", "im"));
    ASSERT_TRUE(e2e::PollUntil([&] {
        std::vector<std::string> m = log.Messages();
        return std::find(m.begin(), m.end(), "Discovery response received after timeout") != m.end();
    }));
    // Still the one notice from the first walk. Neither the time-out of the second walk nor the
    // late answer added another.
    EXPECT_EQ(1u, heard.Count("services - 0 done"));
}

/* A server that lists more entities than one walk asks: the rest is left, with one warning. */
TEST_F(XmppServiceTest, WalkIsBounded)
{
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    // The one entity known so far is the server. Its items, listed below, would take the walk past
    // its bound.
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im") + Feature_(ITEMS_NS_));
    std::string items;
    for (int i = 0; i < ZEL_XMPP_DISCOVERY_MAX_ENTITIES + 40; ++i)
        items += "<item jid='e" + std::to_string(i) + ".localhost'/>";
    AnswerItems(Next(ITEMS_NS_), items);
    // The type attribute is part of the pattern, so a reply of ours with the same namespace would
    // not be counted. The question to the server itself does count, and it takes one place within
    // the bound.
    const std::string request = "type=\"get\"><query xmlns=\"" INFO_NS_ "\"";
    auto requests = [&] {
        const std::string all = server->All();
        size_t n = 0;
        // Starts again one character behind each match, which finds every occurrence in turn.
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
    // Counted once more after the barrier. The poll above could have stopped at the right number
    // while further requests were still on their way.
    EXPECT_EQ((size_t)ZEL_XMPP_DISCOVERY_MAX_ENTITIES, requests());
}

TEST_F(XmppServiceTest, ServicesListeners)
{
    // One row per way of registering. The last column is what the listener must have been told by
    // the time the registration returns, before any connection exists.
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
        // Ends the service of the row before; Create would otherwise overwrite the pointer and
        // lose its reference.
        Release();
        // A sink per row, so that lines of one row cannot satisfy the next. The service outlives
        // this turn of the loop, and for that reason the listener is removed again further down,
        // while the sink still exists.
        Heard local;
        if (c.mucOverride != nullptr)
            setenv("ZEL_XMPP_MUCSERVICE", c.mucOverride, 1);
        // The variable is set around the construction alone. The listener is added after it has
        // been unset and still hears of the override, so the service reads it while it is being
        // built.
        ASSERT_NO_FATAL_FAILURE(Create(ZEL_XMPP_ROLE_CLIENT));
        unsetenv("ZEL_XMPP_MUCSERVICE");
        for (int i = 0; i < c.adds; ++i)
            EXPECT_TRUE(User()->table->AddServicesListener(User(), c.nullCallback ? nullptr : ServicesHeard_, &local));
        EXPECT_EQ(c.heardAtOnce, local.Lines());
        // A registration is identified by callback and data together. Adding the same pair twice
        // leaves one entry, and so one call per notice.
        EXPECT_EQ(1u, ZelVectorSize(&service->servicesListeners));
        /* A notice reaches every registered pair once. */
        ZelXmppServiceNotifyServicesListeners_(service, NULL, ZEL_FALSE);
        // The service argument above is null, which the listener writes as a dash. With a null
        // callback the entry is in the list, yet the notice passes it by.
        EXPECT_EQ(c.nullCallback ? 0u : 1u, local.Count("services - 0 done"));
        // Removal takes the same pair that was added, and a null callback counts as part of it.
        // One call is enough even where the pair was added twice.
        User()->table->RemoveServicesListener(User(), c.nullCallback ? nullptr : ServicesHeard_, &local);
        EXPECT_EQ(0u, ZelVectorSize(&service->servicesListeners));
        ZelString muc;
        ZelStringConstructDefault(&muc, A_());
        ZelXmppServiceGetMucService(service, &muc);
        ZelVector<ZelXmppDiscoveredService> none;
        ZelVectorConstructDefault(&none, A_());
        // The override is known by address only. A lookup by identity must not find it, since
        // nothing has been learned about what it is.
        User()->table->GetServicesWithIdentity(User(), ZEL_XMPP_IDENTITY_MUC, &none);
        EXPECT_EQ(0u, ZelVectorSize(&none)) << "the override carries no identity";
        ZelVectorDestruct(&none);
        ZelStringDestruct(&muc);
    }
}

TEST_F(XmppServiceTest, DiscoveredMucServiceGoesFirstBehindTheOverride)
{
    // Set before the service is built, which is when it is read, and unset after the sign-in so
    // that it does not reach later tests.
    setenv("ZEL_XMPP_MUCSERVICE", "muc.example.net", 1);
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    unsetenv("ZEL_XMPP_MUCSERVICE");
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im") + Feature_(ITEMS_NS_));
    AnswerItems(Next(ITEMS_NS_), "<item jid='pubsub.localhost'/><item jid='meet.localhost'/>");
    // Declarators in one declaration are evaluated from left to right, so the first is the
    // question to the pubsub service and the second the one to the conference service. Both stay
    // open until they are answered one by one below.
    SentIq first = Next(INFO_NS_), second = Next(INFO_NS_);
    AnswerInfo(first, Identity_("pubsub", "service") + Feature_("urn:xmpp:receipts"));
    ASSERT_TRUE(heard.WaitFor("services pubsub.localhost 1 busy"));
    AnswerInfo(second, Identity_("conference", "multimedia") + Feature_(INFO_NS_));
    ASSERT_TRUE(heard.WaitFor("services meet.localhost 1 done"));
    // The list belongs to the discovery and may change on the loop thread, so it is copied out
    // under the discovery lock and compared afterwards.
    ZelMutexLock(&service->discoveryLock);
    std::vector<std::string> order;
    for (size_t i = 0; i < ZelVectorSize(&service->services); ++i)
        order.push_back(Str_(&service->services.begin[i].address));
    ZelMutexUnlock(&service->discoveryLock);
    // The override was there from the start, and pubsub was added behind it. The conference
    // service was answered last but moves ahead of pubsub, stopping behind the override.
    EXPECT_EQ((std::vector<std::string>{"muc.example.net", "meet.localhost", "pubsub.localhost"}), order);
    ZelString muc;
    ZelStringConstructDefault(&muc, A_());
    EXPECT_TRUE(ZelXmppServiceGetMucService(service, &muc));
    // The override leads the list, but the lookup gives the conference service that was actually
    // discovered.
    EXPECT_EQ("meet.localhost", Str_(&muc));
    ZelStringDestruct(&muc);
}

/* ---- Our answers ---- */

std::vector<std::string> All_(const std::string& text, const std::string& pattern)
{
    // Collects the first capture group of each match, so a pattern needs exactly the group the
    // caller wants to see.
    std::vector<std::string> found;
    // A named object, because the iterators keep a pointer to the expression and a temporary would
    // be gone before the loop used it.
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1].str());
    return found;
}

TEST_F(XmppServiceTest, DiscoInfoAnswerOfEachRole)
{
    // The number of features is exact, and first and last are checked by name. A feature added to
    // a role therefore needs its row changed.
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
        // A role is fixed when the service is built, so each row gets a new service. In the first
        // turn there is nothing to release.
        Release();
        ASSERT_NO_FATAL_FAILURE(SignIn(c.role));
        const std::string answer = Ask("d1", "type='get' from='bob@localhost/x'",
                                       "<query xmlns='" INFO_NS_ "'/>");
        ASSERT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
        std::vector<std::string> identities;
        // The name attribute stands between category and type, so the match takes in all three and
        // the replacement below cuts the name out. For the client, a category of client and a type
        // of pc become "client/pc".
        for (const std::string& pair : All_(answer, "<identity category=\"([^\"]*\" name=\"QuiloUser\" type=\"[^\"]*)\""))
            identities.push_back(std::regex_replace(pair, std::regex("\" name=\"QuiloUser\" type=\""), "/"));
        EXPECT_EQ(c.identities, identities) << answer;
        const std::vector<std::string> features = All_(answer, "<feature var=\"([^\"]*)\"");
        // An assertion, since front and back of an empty vector below would be undefined.
        ASSERT_EQ(c.features, features.size()) << answer;
        EXPECT_EQ(INFO_NS_, features.front());
        EXPECT_EQ(c.lastFeature, features.back());
        const std::string items = Ask("d2", "type='get' from='bob@localhost/x'", "<query xmlns='" ITEMS_NS_ "'/>");
        // None of the roles lists items of its own; the answer is a result with an empty query
        // rather than an error.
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
    // One row per kind of payload the service can be asked for. The attributes column matters as
    // much as the payload: a "from" or "to" that is absent leads to a different answer.
    struct Case
    {
        const char* name;
        bool component;
        const char* attributes;
        const char* payload;
        const char* expected; /* in the answer; nullptr: a result */
    };
    // Where a row expects an error, the text is a regular expression searched for in the whole
    // answer. The first row accepts the error's type and its condition in either order.
    const Case cases[] = {
        {"muc#admin on a client stream", false, "type='get' from='room@conference.localhost' to='" ME_ "'",
         "<query xmlns='http://jabber.org/protocol/muc#admin'/>",
         "<bad-request.*type=\"cancel\"|type=\"cancel\".*<bad-request"},
        {"muc#admin on a component stream without to", true, "type='get' from='bob@localhost/x'",
         "<query xmlns='http://jabber.org/protocol/muc#admin'/>", "type=\"modify\""},
        {"jingle of an unknown session", false, "type='set' from='bob@localhost/x'",
         "<jingle xmlns='urn:xmpp:jingle:1' action='session-accept' sid='nope'/>",
         "<item-not-found.*<unknown-session xmlns=\"urn:xmpp:jingle:errors:1\""},
        {"room-media conf without from", false, "type='set'", "<conf xmlns='" NS_ "ZelXmppMucMedia.xsd'/>",
         "<bad-request"},
        {"room-media conf of no membership", false, "type='set' from='room@conference.localhost'",
         "<conf xmlns='" NS_ "ZelXmppMucMedia.xsd'/>", "<item-not-found"},
        {"ping", false, "type='get' from='localhost'", "<ping xmlns='urn:xmpp:ping'/>", nullptr},
        {"vCard", false, "type='get' from='localhost'", "<vCard xmlns='vcard-temp'/>",
         "<feature-not-implemented"},
        /* a component's contacts judge a roster push as a client's do: this sender is not the account */
        {"roster push on a component stream", true, "type='set' from='bob@localhost/x'",
         "<query xmlns='jabber:iq:roster'><item jid='eve@localhost'/></query>", "<service-unavailable"},
    };
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    // The flag below is the connection's own setting, which its login handlers read.
    ASSERT_NO_FATAL_FAILURE(SettleLoop());
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The connection stays the client connection it was. Only its flag is switched, which is
        // enough to reach the code for a component stream without setting one up. The lock is
        // needed because the loop thread reads the flag.
        ZelMutexLock(&service->connection.stateLock);
        service->connection.component = c.component;
        ZelMutexUnlock(&service->connection.stateLock);
        // All rows share one server, so the counter keeps the ids distinct. Otherwise Ask would
        // find the answer of an earlier row.
        const std::string answer = Ask("r" + std::to_string(++n), c.attributes, c.payload);
        if (c.expected == nullptr)
            EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
        else
        {
            EXPECT_NE(std::string::npos, answer.find("type=\"error\"")) << answer;
            EXPECT_TRUE(std::regex_search(answer, std::regex(c.expected))) << answer;
        }
    }
    // Back to a client connection before the teardown stops it, so that it ends as the kind it was
    // started as.
    ZelMutexLock(&service->connection.stateLock);
    service->connection.component = 0;
    ZelMutexUnlock(&service->connection.stateLock);
}

/* Every allocation the construction makes may fail: the result is then NULL, and whatever was
   built before it has been taken down again. */
TEST_F(XmppServiceTest, AFailedConstructionStepUndoesTheEarlierOnes)
{
    // The function reports whether the construction went through. It returns false for an attempt
    // that a refused allocation ended, and true once a service was really built and could be taken
    // down.
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator)
        {
            // No server is needed here: the service is built and stopped but not started, so
            // nothing connects to the port.
            e2e::XmppServiceSetup setup = {"alice@localhost", "secret1", 5222};
            setup.allocator = allocator.get();
            ZelXmppService* built =
                e2e::CreateXmppService(setup, &tls.base, ZelSocketTimerLoopGetTimerManager(&loop));
            if (built == nullptr)
                return false;
            // A service that was built holds memory from the failing allocator. It is ended in the
            // same three steps as in Release, and the last reference goes before the function
            // returns, while the allocator still exists.
            ZelXmppServiceStop(built);
            EXPECT_TRUE(e2e::PollUntil([&] { return built->refs.count.load() == 1; }));
            ZelRefCountedRelease(&built->refs);
            return true;
        },
        10);
}

/* Refuses one request of the test allocator's, the one after `left` successful ones, and serves the
   rest: a criterion that cannot be kept is then followed by allocations that succeed. */
struct OneFailure_
{
    // What the service sees as its allocator. It hands requests on to the counting one below,
    // which lets the test check at the end that nothing is left.
    ZelAllocator base;
    ZelTestAllocator counted;
    // Negative while nothing is to be refused. With a start value of 2 the requests find 2, 1 and
    // 0; the third is refused and leaves -1, so the condition fails from then on and later
    // requests are served.
    std::atomic<int> left{-1};
    // Tells the test whether the planned refusal took place at all. Zero means the code under test
    // needed fewer allocations than the position aimed at.
    int refused = 0;

    // The object passes its own address as user data, so it has to stay where it was built for as
    // long as the allocator is in use.
    OneFailure_() { ZelAllocatorConstruct(&base, Allocate, Deallocate, 0xFFFFFFFFu, this); }
    static void* Allocate(ZelAllocator* a, size_t bytes)
    {
        OneFailure_* self = static_cast<OneFailure_*>(a->userData);
        // The order of the two conditions matters: the counter is lowered only while it is not
        // negative. Without the first test it would go on falling with requests made outside the
        // measured call.
        if (self->left.load() >= 0 && self->left.fetch_sub(1) == 0)
        {
            ++self->refused;
            return nullptr;
        }
        return ZelAllocatorAllocate(self->counted.get(), bytes);
    }
    static void Deallocate(ZelAllocator* a, void* p, size_t bytes)
    {
        // Blocks have to go back to the allocator that served them, with their size, or the final
        // count of live blocks would be wrong.
        ZelAllocatorDeallocate(static_cast<OneFailure_*>(a->userData)->counted.get(), p, bytes);
    }
};

/* Whichever allocation of a room search fails, the room service is asked with every criterion the
   form gave or not at all: a criterion left out would widen the search. */
TEST_F(XmppServiceTest, ARoomSearchRunsWithEveryCriterionOrNotAtAll)
{
    struct Asked
    {
        // Has to be the first member. The service knows the handler by its head, and the callback
        // casts that pointer back to the whole object.
        ZelRoomServiceHandler head;
        std::vector<std::string> searches;
    };
    // Static because the service keeps using the table through the handler. The other entries
    // start as null, and only the search entry is filled in, since this test reaches no other.
    static const ZelRoomServiceHandlerTable table = []
    {
        ZelRoomServiceHandlerTable t{};
        t.Search = [](ZelRoomServiceHandler* h, const ZelString*,
                      const ZelVector<ZelSearchFieldValue>* criteria, uint32_t, uint32_t,
                      ZelSearchResult*) -> int32_t
        {
            // Writes the criteria as "field=value" with a space between them, so one comparison
            // shows that they are complete, in order and unchanged.
            std::string line;
            for (const ZelSearchFieldValue* c = criteria->begin; c != criteria->end; ++c)
                line += std::string(line.empty() ? "" : " ") + ZelStringCStr(&c->field) + "=" +
                        ZelStringCStr(&c->value);
            reinterpret_cast<Asked*>(h)->searches.push_back(line);
            return 0;
        };
        return t;
    }();
    // The form's FORM_TYPE field is not listed here: it tells what kind of form it is and must not
    // reach the handler as a criterion.
    const std::string all = "description=rooms about the weekly planning kind=topic";
    // Parsed once, with the default allocator, so that neither the request nor its parsing takes
    // part in the failures below.
    ZelSharedPtr* request = ZelXmppClientIqParseCStr(
        "<iq xmlns='jabber:client' type='set' id='s1' from='alice@localhost/laptop' to='muc.localhost'>"
        "<query xmlns='jabber:iq:search'><x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'>"
        "<value>jabber:iq:search</value></field><field var='description'><value>rooms about the weekly "
        "planning</value></field><field var='kind'><value>topic</value></field></x></query></iq>",
        0, A_());
    ASSERT_NE(nullptr, request);
    OneFailure_ allocator;
    e2e::XmppServiceSetup setup = {"muc@localhost", "secret1", 5222};
    setup.allocator = &allocator.base;
    // Built while no refusal is planned. The service is not started; the search is handed straight
    // to the function that answers it.
    ZelXmppService* built =
        e2e::CreateXmppService(setup, &tls.base, ZelSocketTimerLoopGetTimerManager(&loop));
    ASSERT_NE(nullptr, built);
    Asked asked;
    asked.head.table = &table;
    ZelXmppRoomServiceSetHandler(&built->roomService, &asked.head);
    int unasked = 0;
    bool whole = false;
    // Moves the refusal one allocation further in each turn, until a turn gets through without
    // meeting it. If answering took 12 allocations, the turns 0 to 11 would each lose one and turn
    // 12 would be whole. The upper bound merely ends a loop that does not get there.
    for (int n = 0; !whole && n < 1000; ++n)
    {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        asked.searches.clear();
        ZelSharedPtr response;
        // The response comes from the default allocator before the refusal is armed, so a failure
        // always falls into the function under test.
        ASSERT_NE(nullptr, ZelXmppIqConstruct(&response, "s1", 2u, A_()));
        allocator.refused = 0;
        // Armed just before the call and disarmed just after it. Whatever the service allocates
        // outside this call is served as usual.
        allocator.left = n;
        ZelXmppServiceAnswerRoomSearch_(built, request, &response);
        allocator.left = -1;
        whole = allocator.refused == 0;
        ZelSharedPtrDestruct(&response);
        // Both outcomes are allowed for a turn that lost an allocation, but when the handler was
        // asked it must have been once and with the full list.
        if (asked.searches.empty())
            ++unasked;
        else
            EXPECT_EQ(std::vector<std::string>{all}, asked.searches);
    }
    EXPECT_TRUE(whole);
    // From the last turn, in which nothing was refused: a search that had all its memory does
    // reach the handler.
    EXPECT_EQ(std::vector<std::string>{all}, asked.searches);
    // Guards the test itself. If hardly any turn stopped the search, the refusals would not have
    // hit the steps that collect the criteria.
    EXPECT_GT(unasked, 2);
    // The handler lives on this stack frame, so the service has to forget it before it is stopped
    // and released.
    ZelXmppRoomServiceSetHandler(&built->roomService, nullptr);
    ZelXmppServiceStop(built);
    EXPECT_TRUE(e2e::PollUntil([&] { return built->refs.count.load() == 1; }));
    ZelRefCountedRelease(&built->refs);
    // Looked at after the last reference is gone. Any block still alive was lost in one of the
    // turns that were cut short.
    EXPECT_EQ(0u, allocator.counted.LiveCount());
    ZelXmppClientIqDelete(request);
}

TEST_F(XmppServiceTest, UpdateDiscoReDiscoversOnlyServerEntities)
{
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    // This answer offers no items, so the first walk ends here and whatever discovery follows is
    // caused by the requests below.
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im"));
    ASSERT_TRUE(heard.WaitFor("services - 0 done"));
    /* A contact would have itself taken for a room service. */
    Ask("u1", "type='set' from='mallory@localhost/x'", "<UpdateDisco xmlns='" NS_ "ZelXmppUpdateDisco.xsd'/>");
    // The sender has no local part, which marks it as an entity of the server rather than a user.
    Ask("u2", "type='set' from='conference.localhost'", "<UpdateDisco xmlns='" NS_ "ZelXmppUpdateDisco.xsd'/>");
    SentIq again = Next(INFO_NS_);
    // The user's request was sent first. Had it caused a discovery, that question would have gone
    // out earlier and been taken here instead.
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
    // The line gives sender, bare address, a code, the text and a final number. The code is 2 for
    // senders outside the roster; the contacts tests show 0 for a roster contact.
    ASSERT_TRUE(heard.WaitFor("chat bob@localhost/x bob@localhost 2 hi 0"));
    std::string receipt = server->Expect("</message>");
    receipt = receipt.substr(receipt.rfind("<message")); /* the roster and vCard requests of the sign-in before it */
    EXPECT_TRUE(std::regex_search(receipt, std::regex("to=\"bob@localhost/x\"[^>]*><received xmlns=\"urn:xmpp:receipts\" "
                                                      "id=\"42\"></received>")))
        << receipt;
    // The receipt goes out as a message without a type attribute. The check works on the receipt
    // alone, because requests before it have types of their own.
    EXPECT_EQ(std::string::npos, receipt.find("type=")) << receipt;

    /* The listener keeps the receipt back; a ping after it shows nothing else went out. */
    messages.keepReceipts = false;
    server->Send("<message from='bob@localhost/x' type='chat' id='43'><body>quiet</body>"
                 "<request xmlns='urn:xmpp:receipts'/></message>");
    ASSERT_TRUE(heard.WaitFor("chat bob@localhost/x bob@localhost 2 quiet 0"));
    const std::string ping = Ask("p1", "type='get' from='localhost'", "<ping xmlns='urn:xmpp:ping'/>");
    // The id would appear in a receipt as the message's own id does above. It is searched for in
    // the whole transcript, after the ping has been answered.
    EXPECT_EQ(std::string::npos, server->All().find("id=\"43\""));
    messages.keepReceipts = true;

    /* A receipt of ours; a sender without local part; a media-start notice. */
    server->Send("<message from='bob@localhost/x'><received xmlns='urn:xmpp:receipts' "
                 "id='9223372036854775807'/></message>");
    // The largest value a signed 64-bit number can hold, so the id is read in full and not through
    // a narrower type.
    ASSERT_TRUE(heard.WaitFor("delivered bob@localhost/x 9223372036854775807"));
    server->Send("<message from='localhost'><body>maintenance</body></message>");
    // A sender without a local part is no contact, and both address fields of the line are then
    // null.
    ASSERT_TRUE(heard.WaitFor("chat <null> <null> 2 maintenance 0"));
    // These two messages must leave no trace, so there is nothing to wait for. They are checked at
    // the end of this group, once a later ping has been answered.
    server->Send("<message from='room@conference.localhost/bob' type='groupchat'><body>in a room</body></message>");
    server->Send("<message from='bob@localhost/x' type='error'><body>bounced</body></message>");

    /* Camera control: commands up to the first unknown one. */
    server->Send("<message from='bob@localhost/x'><fecc xmlns='" NS_ "ZelXmppFecc.xsd'><cmds source='cam1'>"
                 "<go param='pan' vel='0.5'/><nudge param='tilt' nudges='-2'/><set param='zoom' val='3'/>"
                 "<stop param='pan'/><spin param='x'/><stop param='zoom'/></cmds></fecc></message>");
    // The list ends in front of the spin command. The stop for zoom behind it is a command the
    // service knows, but it is not delivered either.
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
    // In the text only the opening bracket is escaped; the closing one goes out as it is. The
    // attributes of the body are left open in the pattern.
    EXPECT_TRUE(std::regex_search(sent, std::regex("id=\"7\" to=\"bob@localhost\" type=\"chat\"><body[^>]*>hello &lt;you>"
                                                   "</body><request xmlns=\"urn:xmpp:receipts\"></request>")))
        << sent;
    // The resource is a single blank, which makes the whole address invalid. The call reports that
    // with its return value.
    ZelStringAssignCStr(&to, "bob@localhost/ ");
    EXPECT_FALSE(User()->table->SendChatMessage(User(), &to, 8, "no"));
    ZelStringDestruct(&to);
    (void)ping;
}

/* Ids are written signed, so the upper half of the id space goes out as "-..."; its receipt
 * must come back as the same id, and anything that is not a whole number in range stays unread. */
TEST_F(XmppServiceTest, ReceiptIdsReadAsSent)
{
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im"));

    ZelString to;
    ZelStringConstructCStr(&to, "bob@localhost", A_());
    // In the upper half of the unsigned range: 2 to the power of 63, plus 5. Read as a signed
    // number it is -9223372036854775803, which is the text expected below.
    const uint64_t high = 0x8000000000000005ull;
    ASSERT_TRUE(User()->table->SendChatMessage(User(), &to, high, "hi"));
    ZelStringDestruct(&to);
    std::string sent = server->Expect("</message>");
    // Cuts off the stanzas before the message, such as the requests made at sign-in, whose ids
    // must not be matched.
    sent = sent.substr(sent.rfind("<message"));
    std::smatch id;
    ASSERT_TRUE(std::regex_search(sent, id, std::regex("id=\"(-[0-9]+)\""))) << sent;
    EXPECT_EQ("-9223372036854775803", id[1].str());
    server->Send("<message from='bob@localhost/x'><received xmlns='urn:xmpp:receipts' id='" + id[1].str() +
                 "'/></message>");
    ASSERT_TRUE(heard.WaitFor("delivered bob@localhost/x " + std::to_string(high)));

    // An empty text, a number with a letter behind it, a sign alone, and the two values just
    // outside the signed 64-bit range, one above its largest and one below its smallest.
    const char* const refused[] = {"", "42x", "-", "9223372036854775808", "-9223372036854775809"};
    // Each refused receipt comes from a resource of its own, r0 to r4. If one were delivered after
    // all, its line would tell which text was accepted.
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i)
        server->Send("<message from='bob@localhost/r" + std::to_string(i) +
                     "'><received xmlns='urn:xmpp:receipts' id='" + refused[i] + "'/></message>");
    /* Stanzas are handled in order: once the last one is heard, the refused ones were seen. */
    server->Send("<message from='bob@localhost/end'><received xmlns='urn:xmpp:receipts' "
                 "id='-9223372036854775808'/></message>");
    // The smallest signed value is the last one inside the range, and as an unsigned id it is 2 to
    // the power of 63. It closes the sequence and covers that border too.
    ASSERT_TRUE(heard.WaitFor("delivered bob@localhost/end 9223372036854775808"));
    for (const std::string& line : heard.Lines())
        EXPECT_EQ(std::string::npos, line.find("delivered bob@localhost/r")) << line;
}

/* ---- Sessions ---- */

/* A call offered by a peer is found again by its id, as the client does to take it up later: the
 * caller gets a reference of its own, and only a live session of exactly that id is found. */
TEST_F(XmppServiceTest, FindSessionGivesTheLiveSessionOfAnIdWithAReference)
{
    // The module for calls is not started by the fixture. The assignment records it, so that
    // TearDown ends it again before the signaling library.
    ASSERT_TRUE(xmpp = ZelXmppInitialize());
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    User()->table->SetSessionListener(User(), &offers.head);
    const std::string offer = Ask("j1", "type='set' from='bob@localhost/x' to='" ME_ "'",
                                  "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='call1'>"
                                  "<content creator='initiator' name='audio'><description "
                                  "xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type id='0' "
                                  "name='PCMU' clockrate='8000'/></description></content></jingle>");
    ASSERT_NE(std::string::npos, offer.find("type=\"result\"")) << offer;
    // The test's listener holds a reference on the session it was offered. That keeps this pointer
    // valid until the teardown gives it back, even after the call has ended.
    ZelSignalingSession* offered = offers.Last();
    ASSERT_NE(nullptr, offered);
    /* requests are handled in order: once the ping is answered, the offer's handler has let go */
    Ask("j2", "type='get' from='localhost'", "<ping xmlns='urn:xmpp:ping'/>");

    ZelRefCounted* refs = static_cast<ZelRefCounted*>(offered->refs);
    // Read after the ping has been answered, for the count could still drop while the offer is
    // being handled, and the comparisons below need a steady value.
    const auto before = refs->count.load();
    ZelString id;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&id, "call1", A_()));
    ZelSignalingSession* found = User()->table->FindSession(User(), &id);
    // The lookup gives the very object that was offered, with one reference more. The caller has
    // to release it, which the next lines do.
    EXPECT_EQ(offered, found);
    EXPECT_EQ(before + 1, refs->count.load());
    // Guarded so that a failed lookup shows up as the failed expectation above and not as a crash.
    if (found != nullptr)
        ZelRefCountedRelease(static_cast<ZelRefCounted*>(found->refs));
    EXPECT_EQ(before, refs->count.load());

    // A prefix of the id, the id with one more character, other letter case, and an empty text:
    // the comparison has to be exact in length and in case.
    for (const char* unknown : {"call", "call10", "CALL1", ""})
    {
        SCOPED_TRACE(unknown);
        ZelStringAssignCStr(&id, unknown);
        EXPECT_EQ(nullptr, User()->table->FindSession(User(), &id));
    }
    EXPECT_EQ(nullptr, User()->table->FindSession(User(), nullptr));

    /* the peer ends the call: the offer's reference keeps the record, but its id finds nothing */
    Ask("j3", "type='set' from='bob@localhost/x' to='" ME_ "'",
        "<jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='call1'><reason><success/></reason>"
        "</jingle>");
    Ask("j4", "type='get' from='localhost'", "<ping xmlns='urn:xmpp:ping'/>");
    ZelStringAssignCStr(&id, "call1");
    // The session object still exists through the listener's reference. It is the end of the call
    // that takes the id out of the lookup, not the end of the object.
    EXPECT_EQ(nullptr, User()->table->FindSession(User(), &id));
    ZelStringDestruct(&id);
}

/* Stopping takes the registry's sessions without asking for memory: one it could not take would keep
   the service alive for ever. */
TEST_F(XmppServiceTest, AStopWithoutMemoryStillLetsEverySessionGo)
{
    ASSERT_TRUE(xmpp = ZelXmppInitialize());
    // The allocator is a member of the fixture and not a local variable, because TearDown may be
    // the one to release the service that uses it.
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT, counted.get()));
    User()->table->SetSessionListener(User(), &offers.head);
    // Two sessions, so that stopping has to empty a registry with more than one entry. The session
    // id serves as the id of the iq as well, which keeps the two requests apart for Ask.
    for (const char* sid : {"call1", "call2"})
    {
        const std::string offer =
            Ask(sid, "type='set' from='bob@localhost/x' to='" ME_ "'",
                std::string("<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='") + sid +
                    "'><content creator='initiator' name='audio'><description "
                    "xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type id='0' "
                    "name='PCMU' clockrate='8000'/></description></content></jingle>");
        ASSERT_NE(std::string::npos, offer.find("type=\"result\"")) << offer;
    }
    Ask("p1", "type='get' from='localhost'", "<ping xmlns='urn:xmpp:ping'/>");
    // Gives up the test's own references. What then still holds the sessions, and through them the
    // service, is the registry.
    offers.Release();

    // From here to Heal the service gets no memory. Just the stop runs under this condition; the
    // sessions were set up normally.
    counted.FailNow();
    ZelXmppServiceStop(service);
    counted.Heal();
    /* the registry's references were the last: the service is released as soon as they go */
    ASSERT_NO_FATAL_FAILURE(Release());
    server.reset();
}

/* ---- Component messages and monitors ---- */

TEST_F(XmppServiceTest, ComponentMessagesNeedARegisteredSender)
{
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_SVCS));
    const std::string request = "<request xmlns='" NS_ "ZelXmppComponentMessage.xsd'><topic>t</topic>"
                                "<message>ping</message></request>";
    // The first discovery question has not been answered at this point, so no component is known
    // yet. The same request is repeated further down, after the registration, and is then
    // answered.
    std::string answer = Ask("c1", "type='get' from='muc.localhost'", request);
    EXPECT_NE(std::string::npos, answer.find("<bad-request")) << answer;
    std::vector<std::string> m = log.Messages();
    EXPECT_NE(m.end(), std::find(m.begin(), m.end(),
                                 "Received a request message from a remote component which is not registered in the "
                                 "system. componentIdFrom = muc.localhost, topic = t"));

    /* Without a sender a notify is ignored: the default answer, and nothing reaches the listener
       (the next notify's line shows it would have by then). */
    answer = Ask("c2a", "type='set'",
                 "<notify xmlns='" NS_ "ZelXmppComponentMessage.xsd'><topic>n0</topic><message>m0</message></notify>");
    EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
    /* A user's notify needs no registration. */
    answer = Ask("c2", "type='set' from='bob@localhost/x'",
                 "<notify xmlns='" NS_ "ZelXmppComponentMessage.xsd'><topic>n</topic><message>m</message></notify>");
    EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
    // By the time this later notify has been heard, the one without a sender has been handled too,
    // and its line would be in the list.
    EXPECT_TRUE(heard.WaitFor("notify bob@localhost/x n m"));
    for (const std::string& line : heard.Lines())
        EXPECT_EQ(std::string::npos, line.find(" n0 m0")) << line;

    /* Discovery registers muc.localhost, which speaks hello: as svcs we greet it. */
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im") + Feature_(ITEMS_NS_));
    AnswerItems(Next(ITEMS_NS_), "<item jid='muc.localhost'/>");
    // The identity marks the entity as one of our components and the hello feature shows that it
    // can be greeted.
    AnswerInfo(Next(INFO_NS_), Identity_("quilo", "muc") + Feature_(NS_ "ZelXmppHello.xsd") +
                                   Feature_(NS_ "ZelXmppUpdateDisco.xsd"));
    EXPECT_TRUE(heard.WaitFor("component muc.localhost"));
    // The greeting is read before the update because Next only moves forward. Asking for them the
    // other way round would skip the greeting.
    SentIq hello = Next("ZelXmppHello.xsd");
    EXPECT_EQ("muc.localhost", hello.to);
    EXPECT_NE(std::string::npos, hello.text.find("type=\"svcs\"")) << hello.text;
    SentIq update = Next("UpdateDisco");
    EXPECT_EQ("muc.localhost", update.to);

    answer = Ask("c3", "type='get' from='muc.localhost'", request);
    // The text that was refused as a bad request above now gets the listener's reply.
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
    // The reply starts in the middle of the iq's start tag with its type attribute. The rows can
    // thus differ in type and payload alike, while the loop adds the id, the sender and the end
    // tag.
    struct Answer
    {
        const char* reply; /* what the peer sends back; the iq is completed around it */
        const char* heard;
    };
    // Just the first row holds a reply element and counts as answered. Another payload, an empty
    // result and an error are reported to the listener as failed, with a dash for the text.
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
        // Three rows produce the same line. Waiting for one more than before makes sure that this
        // row's own report is seen.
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
    // A notify goes out as an iq of type set and expects no content back, so an empty result
    // counts as success.
    ASSERT_TRUE(ops->SendNotify(&service->componentManagement, &target, &topic, &text, nullptr));
    SentIq notify = Next("ZelXmppComponentMessage.xsd");
    EXPECT_NE(std::string::npos, notify.text.find("type=\"set\"")) << notify.text;
    server->Send("<iq id='" + notify.id + "' from='muc.localhost' type='result'/>");
    EXPECT_TRUE(heard.WaitFor("notified muc.localhost q ok"));

    ZelStringAssignCStr(&target, "nobody.localhost");
    // Monitoring works on the record of a registered component. For an address that was never
    // registered there is nothing to start, and the call says so.
    EXPECT_FALSE(ops->StartMonitoring(&service->componentManagement, &target, 1000, 100000));
    m = log.Messages();
    EXPECT_NE(m.end(), std::find(m.begin(), m.end(), "Cannot find remote component nobody.localhost"));

    /* Not connected: nothing is sent and the listener hears nothing. */
    ASSERT_NO_FATAL_FAILURE(Disconnect());
    // The number of lines is compared instead of searching for one, because any line at all would
    // be wrong here.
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
    // The roles greet differently: in the test above svcs sent a hello of its own accord, while
    // muc sends a question.
    SentIq identify = Next("<identify");
    EXPECT_EQ("svcs.localhost", identify.to) << "as muc we ask svcs who it is";
    ASSERT_TRUE(heard.WaitFor("component svcs.localhost"));

    ZelString id;
    ZelStringConstructCStr(&id, "svcs.localhost", A_());
    const ZelXmppComponentManagementOperations* ops = ZelXmppComponentManagementGetOperations();
    ZelXmppComponentManagement* cm = &service->componentManagement;
    ZelSharedPtr record;
    // Fills in a counted record. The monitor below is a part of that component, so the record has
    // to be held until the monitor is no longer used.
    ASSERT_NE(nullptr, ZelComponentRegistryFindComponent(&cm->base, &id, &record));
    ZelXmppConnectivityMonitor* monitor = &static_cast<ZelXmppRemoteComponent*>(record.object)->monitor;
    // The interval is changed while answers are handled on the loop thread, so it is read under
    // the monitor's own lock.
    auto interval = [&] {
        ZelMutexLock(&monitor->lock);
        const int64_t current = monitor->currentInterval;
        ZelMutexUnlock(&monitor->lock);
        return current;
    };
    auto changes = [&] {
        std::vector<std::string> lines;
        // The text also occurs inside "unavailable svcs", so both kinds of report are collected,
        // in the order they came.
        for (const std::string& line : heard.Lines())
            if (line.find("available svcs") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    // Refused because of these bounds. The next test shows where the line is: a longest interval
    // of 30 is turned down and 31 is taken.
    EXPECT_FALSE(ops->StartMonitoring(cm, &id, 1, 30));
    /* Each ping waits for our answer, so short intervals make no ping overlap another. */
    ASSERT_TRUE(ops->StartMonitoring(cm, &id, 1000, 16000));
    // A monitor starts out at the longest interval, on the assumption that the component answers,
    // and goes to short ones after a failure.
    EXPECT_EQ(16000, interval());
    struct Step
    {
        const char* answer;
        int64_t interval; /* after the answer */
        int32_t availability;
    };
    // The first error sets the interval to the shortest, 1000, and doubles it to 2000. From then
    // on an answer of either kind doubles it: 4000, 8000, 16000. The last row would give 32000 and
    // is held at 16000.
    const Step steps[] = {
        {"error", 2000, ZEL_XMPP_CONNECTIVITY_UNAVAILABLE},  /* from the shortest, doubled */
        {"error", 4000, ZEL_XMPP_CONNECTIVITY_UNAVAILABLE},  /* no second report */
        {"result", 8000, ZEL_XMPP_CONNECTIVITY_AVAILABLE},
        {"result", 16000, ZEL_XMPP_CONNECTIVITY_AVAILABLE},
        {"result", 16000, ZEL_XMPP_CONNECTIVITY_AVAILABLE},  /* never beyond the longest */
    };
    const std::string ping = "to=\"svcs.localhost\" type=\"get\"><ping";
    // The first ping has to be taken before the loop, since a step begins by answering the ping
    // that is open.
    SentIq sent = Next(ping);
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.answer);
        server->Send("<iq id='" + sent.id + "' from='svcs.localhost' type='" + step.answer + "'/>");
        /* The answer restarts the timer: the next ping shows it was taken. */
        sent = Next(ping);
        // Read while the next ping is waiting for its answer. In that state nothing changes the
        // interval, so the value is the one the last answer produced.
        EXPECT_EQ(step.interval, interval());
        EXPECT_EQ(step.availability, ZelXmppConnectivityMonitorGetAvailability(monitor));
    }
    // Five answers, two reports: the listener hears of a change and not of an answer that confirms
    // what is known.
    EXPECT_EQ((std::vector<std::string>{"unavailable svcs.localhost", "available svcs.localhost"}), changes());
    // One ping is still open when the monitoring stops. Its answer is sent all the same, to show
    // that it does no harm.
    ops->StopMonitoring(cm, &id);
    server->Send("<iq id='" + sent.id + "' from='svcs.localhost' type='result'/>");

    ZelXmppConnectivityMonitorStop(monitor);
    // Given back last, after the final use of the monitor it keeps alive.
    ZelSharedPtrDestruct(&record);
    const std::vector<std::string> m = log.Messages();
    for (const char* line : {"Connectivity change on svcs.localhost: unavailable",
                             "Connectivity change on svcs.localhost: available"})
        EXPECT_NE(m.end(), std::find(m.begin(), m.end(), line)) << line;
    ZelStringDestruct(&id);
}

void Reported_(ZelXmppConnectivityMonitor*, void* userData, int32_t status)
{
    // A status of 0 becomes available and anything else unavailable. The address is left out,
    // since the tests using this callback watch a single component.
    static_cast<Heard*>(userData)->Add(status == 0 ? "available" : "unavailable");
}

/* The owner's own traffic, on a stream that is not connected: no ping goes out to interfere. */
TEST_F(XmppServiceTest, MonitorTrafficReports)
{
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
    ASSERT_NO_FATAL_FAILURE(Create(ZEL_XMPP_ROLE_MUC));
    ZelString name;
    ZelStringConstructCStr(&name, "svcs.localhost", A_());
    // Built directly, without discovery or registry, so the test is the owner and can report
    // traffic to it.
    ZelXmppConnectivityMonitor monitor;
    ASSERT_NE(nullptr, ZelXmppConnectivityMonitorConstruct(&monitor, &name, &service->connection,
                                                          ZelSocketTimerLoopGetTimerManager(&loop), Reported_,
                                                          &heard));
    // The pair of calls shows the border: 30 as the longest interval is refused, 31 is accepted.
    EXPECT_FALSE(ZelXmppConnectivityMonitorStart(&monitor, 10, 30));
    EXPECT_TRUE(ZelXmppConnectivityMonitorStart(&monitor, 10, 31));
    EXPECT_TRUE(ZelXmppConnectivityMonitorStart(&monitor, 10, 5000)) << "already started: nothing changes";
    // The third start returned true but left the bounds of the second in force, so the 5000 it
    // asked for is not seen.
    EXPECT_EQ(31, monitor.longestInterval);
    struct Update
    {
        int32_t status;
        std::vector<std::string> reports; /* so far */
    };
    // Traffic needs two errors in a row, whereas a failed ping is enough by itself, as the test
    // above shows. The last row passes a status that is neither success nor error: it is logged
    // and changes nothing.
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
        // The call succeeds even for the unknown status, so its return value cannot be used to
        // find out whether the status was understood.
        EXPECT_TRUE(ZelXmppConnectivityMonitorUpdate(&monitor, u.status));
        EXPECT_EQ(u.reports, heard.Lines());
    }
    // Takes the monitor off its timer before the stack frame that holds it, and the name and loop
    // it was given, go out of use here.
    ZelXmppConnectivityMonitorDestruct(&monitor);
    ZelStringDestruct(&name);
    const std::vector<std::string> m = log.Messages();
    for (const char* line : {"Too many errors from component svcs.localhost (marking unavailable)",
                             "Traffic success from component svcs.localhost (marking available)",
                             "Unknown connectivity status update: 7",
                             "Start monitoring svcs.localhost (10 ns 31 ns), already started=0"})
        EXPECT_NE(m.end(), std::find(m.begin(), m.end(), line)) << line;
}

/* A monitor of svcs.localhost on the service's connection, in storage of its own so that a use after
   its destroy is seen. */
ZelXmppConnectivityMonitor* NewMonitor_(ZelXmppService* service, ZelTimerManager* timers,
                                        ZelXmppConnectivityCallback callback, void* userData)
{
    ZelString name;
    ZelStringConstructCStr(&name, "svcs.localhost", A_());
    ZelXmppConnectivityMonitor* monitor = new ZelXmppConnectivityMonitor;
    // A failed construction leaves nothing to destruct. Only the storage is given back, and the
    // caller sees a null pointer.
    if (ZelXmppConnectivityMonitorConstruct(monitor, &name, &service->connection, timers, callback,
                                            userData) == NULL)
    {
        delete monitor;
        monitor = nullptr;
    }
    ZelStringDestruct(&name);
    return monitor;
}

void DestroyOnReport_(ZelXmppConnectivityMonitor* monitor, void* userData, int32_t status)
{
    // The monitor is gone before the line is added. Once the test has heard the line, it can be
    // certain that the rest of the answer runs without the object. The sink belongs to the
    // fixture, so it can still be used here.
    ZelXmppConnectivityMonitorDestruct(monitor);
    delete monitor;
    static_cast<Heard*>(userData)->Add(status == 0 ? "available" : "unavailable");
}

/* An owner that forgets the component when it is reported unavailable: the answer that reported it
   must not touch the monitor afterwards. The server's ping after the answer shows the answer done. */
TEST_F(XmppServiceTest, MonitorDestroyedByItsOwnersCallbackOnAPingAnswer)
{
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_MUC));
    ZelXmppConnectivityMonitor* monitor =
        NewMonitor_(service, ZelSocketTimerLoopGetTimerManager(&loop), DestroyOnReport_, &heard);
    ASSERT_NE(nullptr, monitor);
    // Long bounds, so that one ping goes out and no second one follows while the test is still at
    // work.
    ASSERT_TRUE(ZelXmppConnectivityMonitorStart(monitor, 1000, 16000));
    const SentIq sent = Next("to=\"svcs.localhost\" type=\"get\"><ping");
    // A single failed ping reports the component as unavailable, which calls the owner and
    // destroys the monitor in the middle of handling this answer.
    server->Send("<iq id='" + sent.id + "' from='svcs.localhost' type='error'/>");
    EXPECT_TRUE(heard.WaitFor("unavailable"));
    // Not empty means that the loop thread is still alive and answering after the monitor was
    // destroyed under it.
    EXPECT_NE("", Ask("s1", "type='get' from='localhost'", "<ping xmlns='urn:xmpp:ping'/>"));
    EXPECT_EQ(1u, heard.Count("unavailable"));
}

/* The ping in flight outlives the monitor: its answer, failed or not, is dropped unheard. */
TEST_F(XmppServiceTest, APingAnsweredAfterTheMonitorsDestroyFindsNothing)
{
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_MUC));
    ZelXmppConnectivityMonitor* monitor =
        NewMonitor_(service, ZelSocketTimerLoopGetTimerManager(&loop), Reported_, &heard);
    ASSERT_NE(nullptr, monitor);
    ASSERT_TRUE(ZelXmppConnectivityMonitorStart(monitor, 1000, 16000));
    const SentIq sent = Next("to=\"svcs.localhost\" type=\"get\"><ping");
    // The ping has been taken from the stream but not answered, so the connection still has a
    // request open that was made for this monitor.
    ZelXmppConnectivityMonitorDestruct(monitor);
    delete monitor;
    // An error, because that is the answer that would have caused a report. A successful one could
    // go unnoticed even if it did reach the monitor.
    server->Send("<iq id='" + sent.id + "' from='svcs.localhost' type='error'/>");
    EXPECT_NE("", Ask("s1", "type='get' from='localhost'", "<ping xmlns='urn:xmpp:ping'/>"));
    EXPECT_EQ(0u, heard.Count("unavailable"));
}

/* ---- Contacts ---- */

#define ROSTER_NS_ "jabber:iq:roster"

// Adds the contacts to the fixture: a listener of their own, answers to roster and vCard requests,
// and a look into the stored table. The tests sign in through SignInWithContacts, and they have to
// take the two requests that follow the login off the stream before anything else.
class XmppContactsTest : public XmppServiceTest
{
  protected:
    ContactsListener contacts;

    ZelSignalingContacts* Contacts() { return User()->table->GetContactManagement(User()); }

    /* Signed in with the contacts listener set; the roster get and the own vCard get are returned. */
    void SignInWithContacts(SentIq* roster, SentIq* ownCard, ZelAllocator* allocator = NULL)
    {
        // The steps of SignIn are repeated here in part, because SignIn connects at once and
        // leaves no moment to set the contacts listener first. The listeners for services,
        // messages and camera control are not installed on this path.
        contacts.head.table = &kContactsTable_;
        contacts.heard = &heard;
        ASSERT_NO_FATAL_FAILURE(Create(ZEL_XMPP_ROLE_CLIENT, allocator));
        Contacts()->table->SetListener(Contacts(), &contacts.head);
        ASSERT_TRUE(User()->table->Start(User()));
        ZelSignalingConnection* connection = User()->table->GetConnection(User());
        connection->table->SetListener(connection, events.Listener());
        ASSERT_NO_FATAL_FAILURE(Connect());
        *roster = Next(ROSTER_NS_);
        *ownCard = Next("vcard-temp");
    }

    void Result(const SentIq& iq, const std::string& inner, const std::string& from = "")
    {
        // Without a sender given, the attribute is left out altogether. That is how the answer to
        // a request for the account itself looks, such as the roster or the own vCard.
        server->Send("<iq type='result' id='" + iq.id + "'" + (from.empty() ? "" : " from='" + from + "'") +
                     " to='" ME_ "'>" + inner + "</iq>");
    }

    /* The stored contact, or nothing. */
    bool Stored(const char* jid, ZelContact* out)
    {
        ZelString id;
        ZelStringConstructCStr(&id, jid, A_());
        // The contact is built before the lookup, which fills it. On success the caller owns the
        // copy and has to destruct it; on failure that is done here, so a caller may use the same
        // variable again at once.
        ZelContactConstruct(out, &id, A_());
        bool found = Contacts()->table->GetContact(Contacts(), &id, out) != NULL;
        ZelStringDestruct(&id);
        if (!found)
            ZelContactDestruct(out);
        return found;
    }
};

TEST_F(XmppContactsTest, RosterItemsBecomeContactsWithBothSubscriptionStates)
{
    SentIq roster, own;
    ASSERT_NO_FATAL_FAILURE(SignInWithContacts(&roster, &own));
    EXPECT_EQ("", own.to) << "the own vCard is asked of the account itself";
    Result(roster, "<query xmlns='" ROSTER_NS_ "'>"
                   "<item jid='Carol@LocalHost' subscription='both' name='C'><group>Friends</group></item>"
                   "<item jid='dave@localhost' subscription='to' approved='true'/>"
                   "<item jid='erin@localhost' subscription='none' ask='subscribe'/>"
                   "<item jid='frank@localhost/phone'/>"
                   "<item jid='gina@localhost' subscription='from'/></query>");
    ASSERT_TRUE(heard.WaitFor("roster 5"));
    {
        // The listener fills its list on the service's thread, so it is read under the listener's
        // lock.
        std::lock_guard<std::mutex> lock(contacts.m);
        // The addresses show the normalising: capitals become small letters and the resource of
        // frank is dropped. The "out" part is 3 for a subscription of "to" or "both", 2 while a
        // request is open and 0 otherwise. The "in" part starts with 3 for "from" and "both", and
        // with 1 for the entry approved in advance.
        const std::vector<std::string> expected = {"carol@localhost in=30 out=3 0", "dave@localhost in=10 out=3 0",
                                                   "erin@localhost in=01 out=2 0", "frank@localhost in=01 out=0 0",
                                                   "gina@localhost in=30 out=0 0"};
        EXPECT_EQ(expected, contacts.roster);
    }
    /* Only those we neither see nor asked to see are asked; every one's vCard is. */
    std::vector<std::string> asked;
    // Takes five vCard requests in the order they were sent, which has to be the order of the
    // roster.
    for (int i = 0; i < 5; ++i)
        asked.push_back(Next("vcard-temp").to);
    EXPECT_EQ((std::vector<std::string>{"carol@localhost", "dave@localhost", "erin@localhost", "frank@localhost",
                                        "gina@localhost"}),
              asked);
    // The whole transcript is searched, as the subscription requests are presences and Next looks
    // for iqs alone. By now the last vCard request has been read.
    const std::string all = server->All();
    EXPECT_NE(std::string::npos, all.find("to=\"frank@localhost\" type=\"subscribe\">"));
    EXPECT_NE(std::string::npos, all.find("to=\"gina@localhost\" type=\"subscribe\">"));
    // Carol and dave are visible to us already, and for erin a request is open. Asking again would
    // be pointless, so nothing may have been sent to them.
    for (const char* jid : {"carol", "dave", "erin"})
        EXPECT_EQ(std::string::npos, all.find(std::string("to=\"") + jid + "@localhost\" type=\"subscribe\""))
            << jid;
    ZelContact c;
    ASSERT_TRUE(Stored("carol@localhost", &c));
    EXPECT_EQ("C", Str_(&c.handle));
    ASSERT_EQ(1u, ZelVectorSize(&c.groups));
    EXPECT_EQ("Friends", Str_(&c.groups.begin[0]));
    ZelContactDestruct(&c);
}

/* A roster contact's chat and camera control arrive as that contact's; a stranger's stay the system's. */
TEST_F(XmppContactsTest, MessagesOfARosterContactCarryTheContact)
{
    messages.head.table = &kMessageTable_;
    messages.fecc.table = &kFeccTable_;
    messages.heard = &heard;
    SentIq roster, own;
    ASSERT_NO_FATAL_FAILURE(SignInWithContacts(&roster, &own));
    // Installed here because SignInWithContacts sets the contacts listener alone. No messages have
    // been sent yet, so nothing is missed.
    User()->table->SetMessageListener(User(), &messages.head);
    User()->table->SetFeccListener(User(), &messages.fecc);
    Result(roster, "<query xmlns='" ROSTER_NS_ "'><item jid='carol@localhost' subscription='both'/></query>");
    ASSERT_TRUE(heard.WaitFor("roster 1"));
    server->Send("<message from='carol@localhost/x' type='chat'><body>hello</body></message>");
    // For a roster contact the code is 0 and the line ends with the contact. The stranger below
    // gives 2 and no contact.
    ASSERT_TRUE(heard.WaitFor("chat carol@localhost/x carol@localhost 0 hello 0 contact=carol@localhost"));
    server->Send("<message from='mallory@localhost/x' type='chat'><body>psst</body></message>");
    ASSERT_TRUE(heard.WaitFor("chat mallory@localhost/x mallory@localhost 2 psst 0"));
    server->Send("<message from='carol@localhost/x'><fecc xmlns='" NS_ "ZelXmppFecc.xsd'><cmds source='cam1'>"
                 "<stop param='pan'/></cmds></fecc></message>");
    ASSERT_TRUE(heard.WaitFor("fecc carol@localhost/x cam1 contact=carol@localhost stop:pan"));
}

TEST_F(XmppContactsTest, RosterPushesOnlyFromTheServerForThisAccount)
{
    SentIq roster, own;
    ASSERT_NO_FATAL_FAILURE(SignInWithContacts(&roster, &own));
    Result(roster, "<query xmlns='" ROSTER_NS_ "'><item jid='carol@localhost' subscription='both'/></query>");
    ASSERT_TRUE(heard.WaitFor("roster 1"));
    // The sender is kept as attribute text, so that a row can also leave it out completely.
    struct Push
    {
        const char* from; /* attribute text or "" */
        const char* item;
        bool taken;
    };
    // Taken are a push without a sender and one from the account's own bare address, in any letter
    // case. Refused are another user, the server's domain and another resource of the same
    // account. The refused rows would remove or add contacts, so a wrong decision shows in the
    // table.
    const Push pushes[] = {
        {"", "<item jid='dave@localhost' subscription='to'/>", true},
        {" from='alice@localhost'", "<item jid='erin@localhost' subscription='from'/>", true},
        {" from='ALICE@localhost'", "<item jid='carol@localhost' subscription='remove'/>", true},
        {" from='mallory@localhost/x'", "<item jid='mallory@localhost' subscription='both'/>", false},
        {" from='localhost'", "<item jid='erin@localhost' subscription='remove'/>", false},
        {" from='alice@localhost/other'", "<item jid='dave@localhost' subscription='remove'/>", false},
    };
    int n = 0;
    for (const Push& p : pushes)
    {
        SCOPED_TRACE(p.from);
        // The ids are numbered since all pushes go over one stream, and Ask needs an id that has
        // not occurred before.
        const std::string answer = Ask("push" + std::to_string(++n), std::string("type='set' to='" ME_ "'") + p.from,
                                       std::string("<query xmlns='" ROSTER_NS_ "'>") + p.item + "</query>");
        if (p.taken)
            EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
        else
        {
            EXPECT_NE(std::string::npos, answer.find("type=\"error\"")) << answer;
            EXPECT_NE(std::string::npos, answer.find("<service-unavailable")) << answer;
            EXPECT_NE(std::string::npos, answer.find("type=\"cancel\"")) << answer;
        }
    }
    EXPECT_TRUE(heard.WaitFor("updated dave@localhost in=01 out=3 0"));
    EXPECT_TRUE(heard.WaitFor("updated erin@localhost in=30 out=0 0"));
    EXPECT_TRUE(heard.WaitFor("removed carol@localhost"));
    ZelContact c;
    EXPECT_FALSE(Stored("carol@localhost", &c));
    EXPECT_FALSE(Stored("mallory@localhost", &c)) << "a forged push changes nothing";
    // Both entries must still be there: the refused pushes asked for their removal after an
    // accepted one had added them.
    ASSERT_TRUE(Stored("erin@localhost", &c));
    ZelContactDestruct(&c);
    ASSERT_TRUE(Stored("dave@localhost", &c));
    ZelContactDestruct(&c);
    EXPECT_EQ(0u, heard.Count("removed erin@localhost"));
    EXPECT_EQ(0u, heard.Count("removed dave@localhost"));
}

TEST_F(XmppContactsTest, PresencesAndSubscriptionsChangeTheContact)
{
    SentIq roster, own;
    ASSERT_NO_FATAL_FAILURE(SignInWithContacts(&roster, &own));
    Result(roster, "<query xmlns='" ROSTER_NS_ "'><item jid='carol@localhost' subscription='both'/></query>");
    ASSERT_TRUE(heard.WaitFor("roster 1"));
    EXPECT_EQ("carol@localhost", Next("vcard-temp").to);

    server->Send("<presence from='carol@localhost/pc'><show>dnd</show><status>in a call</status>"
                 "<delay xmlns='urn:xmpp:delay' stamp='2020-01-02T03:04:05Z'/></presence>");
    // The last number is the count of resources that are present. The first presence makes it 1,
    // the phone's makes it 2.
    ASSERT_TRUE(heard.WaitFor("updated carol@localhost in=30 out=3 1"));
    server->Send("<presence from='carol@localhost/phone'/>");
    ASSERT_TRUE(heard.WaitFor("updated carol@localhost in=30 out=3 2"));
    ZelContact c;
    // Each turn gets a copy of its own and destructs it again before it decides, so nothing is
    // held between the turns.
    ASSERT_TRUE(e2e::PollUntil([&] {
        if (!Stored("carol@localhost", &c))
            return false;
        size_t n = 0;
        for (auto* r = ZelListBegin(&c.resources); r != ZelListEnd(&c.resources); r = r->next)
            ++n;
        ZelContactDestruct(&c);
        return n == 2;
    }));
    ASSERT_TRUE(Stored("carol@localhost", &c));
    bool sawPc = false;
    for (auto* r = ZelListBegin(&c.resources); r != ZelListEnd(&c.resources); r = r->next)
        if (Str_(&r->element.address) == "carol@localhost/pc")
        {
            sawPc = true;
            EXPECT_EQ(ZelContactPresenceState_DoNotDisturb, r->element.presence.state);
            EXPECT_EQ("in a call", Str_(&r->element.presence.status));
            // The stamp is 1577934245 seconds after the start of 1970, and the field counts
            // nanoseconds, hence the factor.
            EXPECT_EQ(1577934245LL * 1000000000LL, r->element.timestamp) << "the delay stamp, not now";
        }
        else
            EXPECT_EQ(ZelContactPresenceState_Available, r->element.presence.state);
    EXPECT_TRUE(sawPc);
    ZelContactDestruct(&c);

    /* Subscriptions of both directions. */
    server->Send("<presence from='dave@localhost' type='subscribe'/>");
    // A request of theirs that we have not answered: the "in" part becomes 2 and our own direction
    // stays at 0.
    ASSERT_TRUE(heard.WaitFor("updated dave@localhost in=20 out=0 0"));
    server->Send("<presence from='dave@localhost' type='subscribed'/>");
    ASSERT_TRUE(heard.WaitFor("updated dave@localhost in=20 out=3 0")) << "merged with what was stored";
    EXPECT_EQ("dave@localhost", Next("vcard-temp").to) << "a new subscription asks for the vCard";
    ZelString dave;
    // With a capital and a resource. The stanza and the stored contact have to use the normalised
    // bare address.
    ZelStringConstructCStr(&dave, "Dave@localhost/x", A_());
    Contacts()->table->AllowSubscriber(Contacts(), &dave);
    ASSERT_NE("", server->Expect("to=\"dave@localhost\" type=\"subscribed\">"));
    // The state changes when the subscriber is allowed, without waiting for a word from the
    // server.
    ASSERT_TRUE(Stored("dave@localhost", &c));
    EXPECT_EQ(ZelContactSubscriptionState_Subscribed, c.publicationState);
    EXPECT_EQ(ZelContactSubscriptionState_Subscribed, c.subscriptionState);
    ZelContactDestruct(&c);
    Contacts()->table->BlockSubscriber(Contacts(), &dave);
    ASSERT_NE("", server->Expect("to=\"dave@localhost\" type=\"unsubscribed\">"));
    server->Send("<presence from='dave@localhost' type='unsubscribed'/>");
    // After both directions have ended the contact is reported as changed. It had a subscription
    // when it was blocked, unlike erin below, who is removed.
    ASSERT_TRUE(heard.WaitFor("updated dave@localhost in=00 out=0 0"));
    ZelStringDestruct(&dave);
    /* One who only asked, refused, leaves nothing behind. */
    server->Send("<presence from='erin@localhost' type='subscribe'/>");
    ASSERT_TRUE(heard.WaitFor("updated erin@localhost in=20 out=0 0"));
    ZelString erin;
    ZelStringConstructCStr(&erin, "erin@localhost", A_());
    Contacts()->table->BlockSubscriber(Contacts(), &erin);
    ZelStringDestruct(&erin);
    ASSERT_NE("", server->Expect("to=\"erin@localhost\" type=\"unsubscribed\">"));
    // Erin's entry existed only because of the open request. With that refused, there is no reason
    // left to keep it.
    EXPECT_TRUE(heard.WaitFor("removed erin@localhost"));
    EXPECT_FALSE(Stored("erin@localhost", &c));

    /* Our own presence. */
    const struct
    {
        ZelContactPresenceState state;
        const char* status;
        // The end of the expected stanza. The second row has neither show nor status, for being
        // available is what a presence says without them, so the start tag is followed directly by
        // the end tag.
        const char* written;
    } own_[] = {
        {ZelContactPresenceState_DoNotDisturb, "busy", "\"><show>dnd</show><status>busy</status></presence>"},
        {ZelContactPresenceState_Available, "", "r1\"></presence>"},
        {ZelContactPresenceState_InterestedInChat, "", "\"><show>chat</show></presence>"},
        {ZelContactPresenceState_Unavailable, "bye", " type=\"unavailable\"><status>bye</status></presence>"},
    };
    for (const auto& o : own_)
    {
        ZelContactPresence p;
        p.state = o.state;
        ZelStringConstructCStr(&p.status, o.status, A_());
        EXPECT_TRUE(Contacts()->table->UpdatePresence(Contacts(), &p));
        // An empty text means that the stanza did not come in time. The row's text is printed,
        // since Expect itself gives nothing to show then.
        EXPECT_NE("", server->Expect(o.written)) << o.written;
        ZelStringDestruct(&p.status);
    }
}

/* Senders outside the roster: what they say of themselves is not kept, and only so many requests to
   subscribe are; the service holds as many blocks after thousands of them as after the first few. */
TEST_F(XmppContactsTest, StrangersLeaveNothingBehind)
{
    /* Never destroyed: the service's threads may free a last block after the test. */
    static ZelTestAllocator* counted = new ZelTestAllocator();
    SentIq roster, own;
    ASSERT_NO_FATAL_FAILURE(SignInWithContacts(&roster, &own, counted->get()));
    Result(roster, "<query xmlns='" ROSTER_NS_ "'><item jid='carol@localhost' subscription='both'/></query>");
    ASSERT_TRUE(heard.WaitFor("roster 1"));
    int sync = 0;
    /* Strangers from..to: each says it is there, asks to subscribe and claims we subscribed; the
       service's answer to a ping that follows them shows every one was read. */
    const auto flood = [&](int from, int to) {
        std::string text;
        // Three different strangers per number, with the letters s, q and u in front, so that the
        // lines the listener hears can be told apart by kind.
        for (int i = from; i < to; ++i)
        {
            const std::string n = std::to_string(i);
            text += "<presence from='s" + n + "@elsewhere/r" + n + "'><show>chat</show><status>hi</status></presence>"
                    "<presence from='q" + n + "@elsewhere' type='subscribe'/>"
                    "<presence from='u" + n + "@elsewhere' type='subscribed'/>";
            // Sent in pieces of some 60000 characters, and at the last stranger whatever is left.
            // Without the second condition the final part would stay unsent.
            if (text.size() > 60000 || i + 1 == to)
            {
                server->Send(text);
                text.clear();
            }
        }
        const std::string answer = Ask("sync" + std::to_string(++sync), "type='get' from='localhost'",
                                       "<ping xmlns='urn:xmpp:ping'/>");
        // An empty answer means that the service did not get through the flood in time, and the
        // counts taken afterwards would be meaningless.
        return !answer.empty();
    };
    ASSERT_TRUE(flood(0, 2 * ZEL_XMPP_MAX_SUBSCRIPTION_REQUESTS));
    // Measured when twice the allowed number of requests has been seen. The table of requests is
    // full by then, so the second flood has no right to any further memory.
    const size_t blocks = counted->LiveCount(), bytes = counted->LiveBytes();
    ASSERT_TRUE(flood(2 * ZEL_XMPP_MAX_SUBSCRIPTION_REQUESTS, 20000));
    /* A stranger kept would cost several blocks: a few left over from the traffic itself are not one. */
    EXPECT_LT(counted->LiveCount(), blocks + 64) << counted->LiveBytes() << " bytes, " << bytes << " before";

    /* Only the first requests reached the listener; presence of strangers never did. */
    size_t requests = 0, others = 0;
    // Finding a text at position 0 with rfind tests for a prefix. The first letter of the address
    // tells which of the three kinds of stranger caused the line.
    for (const std::string& line : heard.Lines())
        if (line.rfind("updated q", 0) == 0)
            ++requests;
        else if (line.rfind("updated s", 0) == 0 || line.rfind("updated u", 0) == 0)
            ++others;
    EXPECT_EQ((size_t)ZEL_XMPP_MAX_SUBSCRIPTION_REQUESTS, requests);
    EXPECT_EQ(0u, others);
    ZelContact c;
    EXPECT_FALSE(Stored("s1@elsewhere", &c));
    EXPECT_FALSE(Stored("u1@elsewhere", &c));
    EXPECT_FALSE(Stored("q5000@elsewhere", &c));
    // The requests that came first are kept and later ones are turned away, not the other way
    // round.
    ASSERT_TRUE(Stored("q1@elsewhere", &c));
    ZelContactDestruct(&c);

    /* A request refused makes room for the next; a contact's presence is kept as before. */
    ZelString q0;
    // Refusing one of the stored requests gives its place back. The request sent after that is
    // accepted, although thousands before it were not.
    ZelStringConstructCStr(&q0, "q0@elsewhere", A_());
    Contacts()->table->BlockSubscriber(Contacts(), &q0);
    ZelStringDestruct(&q0);
    EXPECT_TRUE(heard.WaitFor("removed q0@elsewhere"));
    server->Send("<presence from='late@elsewhere' type='subscribe'/><presence from='carol@localhost/pc'/>");
    EXPECT_TRUE(heard.WaitFor("updated late@elsewhere in=20 out=0 0"));
    EXPECT_TRUE(heard.WaitFor("updated carol@localhost in=30 out=3 1"));
}

/* callback(contact, result, heard): "card <result> <full name>" */
void CardHeard_(const ZelContact* contact, int32_t result, void* userData)
{
    // The contact is null when the request failed, and the line then ends in a dash. The number in
    // front of it tells the kind of failure.
    static_cast<Heard*>(userData)->Add("card " + std::to_string(result) + " " +
                                       (contact != NULL ? Str_(&contact->name) : std::string("-")));
}

TEST_F(XmppContactsTest, VCardsFillContactsAndAnswerContactRequests)
{
    SentIq roster, own;
    ASSERT_NO_FATAL_FAILURE(SignInWithContacts(&roster, &own));
    Result(roster, "<query xmlns='" ROSTER_NS_ "'><item jid='carol@localhost' subscription='none' ask='subscribe'/>"
                   "</query>");
    ASSERT_TRUE(heard.WaitFor("roster 1"));
    // This request has to be taken off the stream, or the next call of Next would return it in
    // place of the one the test makes itself.
    EXPECT_EQ("carol@localhost", Next("vcard-temp").to) << "the roster's own vCard request, left unanswered";
    /* PNG bytes under a TYPE that names another format; a photo alone counts as nothing. */
    Result(own, "<vCard xmlns='vcard-temp'><PHOTO><TYPE>image/gif</TYPE><BINVAL>iVBORw0KGgoAAAANSUhEUg==</BINVAL>"
                "</PHOTO></vCard>");
    ZelString carol;
    ZelStringConstructCStr(&carol, "carol@localhost", A_());
    ASSERT_TRUE(Contacts()->table->GetContactFromServer(Contacts(), &carol, CardHeard_, &heard));
    SentIq ask = Next("vcard-temp");
    EXPECT_EQ("carol@localhost", ask.to);
    Result(ask, "<vCard xmlns='vcard-temp'><FN>Carol Q</FN><NICKNAME>cq</NICKNAME>"
                "<TEL><WORK/><VOICE/><NUMBER>+1 555</NUMBER></TEL><EMAIL><INTERNET/><PREF/><USERID>c@x.org</USERID></EMAIL>"
                "<PHOTO><TYPE>image/JPEG</TYPE><BINVAL>/9j/4AAQSkZJRg==</BINVAL></PHOTO></vCard>",
           "carol@localhost");
    // Result 0, with the contact built from the vCard. A request made through this call is
    // answered to its callback.
    ASSERT_TRUE(heard.WaitFor("card 0 Carol Q"));

    /* The error answer, then a vCard that is not a contact request: it fills the table. */
    ASSERT_TRUE(Contacts()->table->GetContactFromServer(Contacts(), &carol, CardHeard_, &heard));
    server->Send("<iq type='error' id='" + Next("vcard-temp").id +
                 "' from='carol@localhost'><error type='cancel'><item-not-found "
                 "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // An error answer gives the code 4 and no contact. The request that gets no answer before the
    // stop, at the end of this test, gives 1.
    ASSERT_TRUE(heard.WaitFor("card 4 -"));
    server->Send("<presence from='carol@localhost' type='subscribed'/>");
    // A presence that says we are subscribed makes the service ask for the vCard by itself, and
    // its answer goes into the table.
    SentIq pushed = Next("vcard-temp");
    Result(pushed, "<vCard xmlns='vcard-temp'><FN>Carol Q</FN><EMAIL><HOME/><USERID>c@home</USERID></EMAIL>"
                   "<PHOTO><TYPE>image/gif</TYPE><BINVAL>iVBORw0KGgoAAAANSUhEUg==</BINVAL></PHOTO></vCard>",
           "carol@localhost");
    ZelContact c;
    ASSERT_TRUE(e2e::PollUntil([&] {
        if (!Stored("carol@localhost", &c))
            return false;
        // The copy is kept when the poll succeeds, because the checks below use it, and destructed
        // when the name is not there yet. Exactly one copy is left over and is destructed after
        // the checks.
        const bool filled = c.name.size > 0;
        if (!filled)
            ZelContactDestruct(&c);
        return filled;
    }));
    EXPECT_EQ("Carol Q", Str_(&c.name));
    ASSERT_EQ(1u, ZelVectorSize(&c.emails));
    EXPECT_EQ("c@home", Str_(&c.emails.begin[0].value));
    ASSERT_EQ(1u, ZelVectorSize(&c.emails.begin[0].types));
    EXPECT_EQ("HOME", Str_(&c.emails.begin[0].types.begin[0]));
    // The media type is not the declared one: under a type other than JPEG or PNG it is taken from
    // the data.
    EXPECT_EQ("data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==", Str_(&c.photo));
    ZelContactDestruct(&c);
    EXPECT_EQ(0u, heard.Count("updated alice@localhost in=00 out=0 0")) << "a photo alone fills nothing";

    /* A request still waiting when the service stops ends with no response. */
    ASSERT_TRUE(Contacts()->table->GetContactFromServer(Contacts(), &carol, CardHeard_, &heard));
    Next("vcard-temp");
    // Stopping has to answer the open request, as its caller would otherwise wait for a callback
    // that cannot come any more.
    ZelXmppServiceStop(service);
    EXPECT_TRUE(heard.WaitFor("card 1 -"));
    ZelStringDestruct(&carol);
}

/* callback(contact, result, heard): "photo <result> <photo up to its data>" */
void PhotoHeard_(const ZelContact* contact, int32_t result, void* userData)
{
    const std::string photo = contact != NULL ? Str_(&contact->photo) : "-";
    // The line ends at the first comma, where the encoded data would start. A photo given by
    // address has no comma and is written in full.
    const size_t comma = photo.find(',');
    static_cast<Heard*>(userData)->Add("photo " + std::to_string(result) + " " +
                                       (comma == std::string::npos ? photo : photo.substr(0, comma + 1)));
}

/* The photo's media type: a declared JPEG or PNG type stands as declared, whatever the data; under
   any other type the data decides. */
TEST_F(XmppContactsTest, PhotoMediaTypeIsTheDeclaredJpegOrPngElseTheDatas)
{
    SentIq roster, own;
    ASSERT_NO_FATAL_FAILURE(SignInWithContacts(&roster, &own));
    // A declared JPEG or PNG type is passed on letter for letter, capitals included, even where
    // the data cannot be decoded. Under another type unreadable data gives no photo, and data of
    // an unknown kind gets the general octet-stream type. A photo given by address stays that
    // address.
    const struct
    {
        const char* photo;
        const char* heard;
    } cases[] = {
        {"<TYPE>image/jpeg</TYPE><BINVAL>iVBORw0KGgoAAAANSUhEUg==</BINVAL>", "data:image/jpeg;base64,"},
        {"<TYPE>image/PNG</TYPE><BINVAL>iVBORw0KGgoAAAANSUhEUg==</BINVAL>", "data:image/PNG;base64,"},
        {"<TYPE>image/png</TYPE><BINVAL>/9j/4AAQSkZJRg==</BINVAL>", "data:image/png;base64,"},
        {"<TYPE>image/jpeg</TYPE><BINVAL>/9j/4QAYRXhpZg==</BINVAL>", "data:image/jpeg;base64,"},
        {"<TYPE>image/jpeg</TYPE><BINVAL>!!!!</BINVAL>", "data:image/jpeg;base64,"},
        {"<TYPE>image/gif</TYPE><BINVAL>iVBORw0KGgoAAAANSUhEUg==</BINVAL>", "data:image/png;base64,"},
        {"<TYPE>image/gif</TYPE><BINVAL>AAAAAAAAAAAA</BINVAL>", "data:application/octet-stream;base64,"},
        {"<TYPE>image/gif</TYPE><BINVAL>!!!!</BINVAL>", ""},
        {"<EXTVAL>https://example.org/a.png</EXTVAL>", "https://example.org/a.png"},
    };
    ZelString carol;
    ZelStringConstructCStr(&carol, "carol@localhost", A_());
    auto photos = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : heard.Lines())
            if (line.rfind("photo ", 0) == 0)
                lines.push_back(line);
        return lines;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.photo);
        // The number of lines so far is also the index of the next one. The check below thus reads
        // the line of this row and not an equal one of an earlier row.
        const size_t before = photos().size();
        ASSERT_TRUE(Contacts()->table->GetContactFromServer(Contacts(), &carol, PhotoHeard_, &heard));
        Result(Next("vcard-temp"), std::string("<vCard xmlns='vcard-temp'><FN>C</FN><PHOTO>") + c.photo + "</PHOTO></vCard>",
               "carol@localhost");
        ASSERT_TRUE(e2e::PollUntil([&] { return photos().size() > before; }));
        EXPECT_EQ(std::string("photo 0 ") + c.heard, photos()[before]);
    }
    ZelStringDestruct(&carol);
}

TEST_F(XmppContactsTest, AddAndRemoveSendRosterSetsAndReportTheirAnswers)
{
    SentIq roster, own;
    ASSERT_NO_FATAL_FAILURE(SignInWithContacts(&roster, &own));
    ZelString id;
    // With capitals and a resource, to show that adding normalises the address in the roster entry
    // and in the presence alike.
    ZelStringConstructCStr(&id, "Erin@LOCALHOST/pc", A_());
    ZelContact erin;
    ZelContactConstruct(&erin, &id, A_());
    ZelStringAssignCStr(&erin.handle, "Erin");
    ZelString group;
    ZelStringConstructCStr(&group, "Work", A_());
    ZelVectorPushBack(&erin.groups, &group);
    ASSERT_TRUE(Contacts()->table->AddContact(Contacts(), &erin));
    EXPECT_TRUE(heard.WaitFor("updated erin@localhost in=00 out=0 0")) << "stored before the server answers";
    // The roster request of the sign-in was taken before, so the next one is the set made by the
    // call above.
    SentIq set = Next(ROSTER_NS_);
    EXPECT_NE(std::string::npos, set.text.find("type=\"set\""));
    EXPECT_NE(std::string::npos,
              set.text.find("<item jid=\"erin@localhost\" name=\"Erin\"><group>Work</group></item>"))
        << set.text;
    // Expect moves on from the roster set, so these lines fix the order too: first the entry, then
    // the request to subscribe, then the vCard.
    EXPECT_NE("", server->Expect("to=\"erin@localhost\" type=\"subscribe\">"));
    EXPECT_EQ("erin@localhost", Next("vcard-temp").to);
    // An empty result without a sender is all the server has to say for the entry to count as
    // added.
    Result(set, "");
    ASSERT_TRUE(heard.WaitFor("added erin@localhost 0"));

    ASSERT_TRUE(Contacts()->table->RemoveContact(Contacts(), &id));
    // Removing goes in the order shown: the subscription is ended first and the entry is taken off
    // the roster after it.
    EXPECT_NE("", server->Expect("to=\"erin@localhost\" type=\"unsubscribe\">"));
    SentIq removal = Next(ROSTER_NS_);
    EXPECT_NE(std::string::npos, removal.text.find("<item jid=\"erin@localhost\" subscription=\"remove\">"))
        << removal.text;
    server->Send("<iq type='error' id='" + removal.id +
                 "'><error type='cancel'><not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // The refusal reaches the listener as a number other than 0. It does not undo or repeat
    // anything by itself.
    ASSERT_TRUE(heard.WaitFor("unlisted erin@localhost 1"));
    ZelContact c;
    ASSERT_TRUE(Stored("erin@localhost", &c)) << "kept until the server's push removes it";
    ZelContactDestruct(&c);
    ZelStringDestruct(&group);
    ZelContactDestruct(&erin);
    ZelStringDestruct(&id);
}

/* ---- Searches ---- */

#define SEARCH_NS_ "jabber:iq:search"
#define DATA_NS_ "jabber:x:data"

/* A binding's text of a search value held by the model. */
template <typename Copy, typename Write>
std::string Written_(const ZelSharedPtr* value, Copy copy, Write write, const char* name)
{
    // Set up by the copy. When that fails there is nothing to destruct, so the function returns
    // without touching it.
    ZelSharedPtr bound;
    if (copy(&bound, value) == NULL)
        return "<copy failed>";
    ZelString out;
    ZelStringConstructDefault(&out, A_());
    // The two functions are given by the caller, so one helper serves every type of the binding
    // that has a deep copy and a writer.
    write(&bound, name, "", "", ZEL_XMPP_ADVANCED_SEARCH_NS, 0, &out);
    std::string text = Str_(&out);
    ZelStringDestruct(&out);
    ZelSharedPtrDestruct(&bound);
    return text;
}

/* "fields <service> <status> var:label:type[:options],..." */
void FieldsHeard_(const ZelString* service, const ZelVector<ZelSearchFormField>* fields, int32_t status, void* userData)
{
    std::string line = "fields " + Str_(service) + " " + std::to_string(status);
    for (size_t i = 0; i < ZelVectorSize(fields); ++i)
    {
        // A field without options ends after its type. With options a colon comes before the first
        // and a bar before each further one, as in "where:Where:0:a|b".
        const ZelSearchFormField* f = &fields->begin[i];
        line += " " + Str_(&f->var) + ":" + Str_(&f->label) + ":" + std::to_string(f->type);
        for (size_t j = 0; j < ZelVectorSize(&f->options); ++j)
            line += (j == 0 ? ":" : "|") + Str_(&f->options.begin[j]);
    }
    static_cast<Heard*>(userData)->Add(line);
}

void AdvancedFieldsHeard_(const ZelString* service, int32_t kind, const ZelSearchFieldsResponse* r, void* userData)
{
    // Service, kind of search and status lead the line. For the return fields and the order fields
    // just their numbers follow, as "r=" and "o=".
    std::string line = "afields " + Str_(service) + " " + std::to_string(kind) + " " + std::to_string(r->status);
    for (size_t i = 0; i < ZelVectorSize(&r->fields); ++i)
        line += " " + Str_(&r->fields.begin[i].var) + ":" + std::to_string(r->fields.begin[i].type);
    line += " r=" + std::to_string(ZelVectorSize(&r->returnFields)) + " o=" + std::to_string(ZelVectorSize(&r->orderbyFields));
    static_cast<Heard*>(userData)->Add(line);
}

std::string ResultLine_(uint32_t id, const ZelSearchResult* result)
{
    // The request's id stands first, so that answers to several requests in one sink can be told
    // apart, and a second answer to the same request can be counted.
    std::string line = "search " + std::to_string(id) + " " + std::to_string(result->status) + " total=" +
                       std::to_string(result->total);
    /* Read, not written: a data form's column keeps its own type code, outside the binding's. */
    for (size_t i = 0; i < ZelVectorSize(&result->fields); ++i)
    {
        // A column that cannot be copied is left out of the line, and the comparison in the test
        // then fails on it. A column without a type is written with a dash.
        ZelSharedPtr field;
        if (ZelSharedPtr_ZelXmppAdvancedSearchFieldDescriptionTypeConstructDeepCopy(&field, &result->fields.begin[i]) == NULL)
            continue;
        const uint32_t* type = ZelXmppAdvancedSearchFieldDescriptionTypeGetType(&field);
        line += " " + Str_(ZelXmppAdvancedSearchFieldDescriptionTypeGetName(&field)) + ":" +
                Str_(ZelXmppAdvancedSearchFieldDescriptionTypeGetDesc(&field)) + ":" +
                (type != NULL ? std::to_string(*type) : std::string("-"));
        ZelSharedPtrDestruct(&field);
    }
    for (size_t i = 0; i < ZelVectorSize(&result->records); ++i)
        line += " " + Written_(&result->records.begin[i], ZelSharedPtr_ZelXmppAdvancedSearchRecordTypeConstructDeepCopy,
                               ZelXmppAdvancedSearchRecordTypeSerialize, "r");
    return line;
}

void SearchHeard_(const ZelSearchBasicRequest* request, const ZelSearchResult* result, void* userData)
{
    // The basic and the advanced search have callbacks of different types but share the form of
    // the line, so their results can be compared in the same way.
    static_cast<Heard*>(userData)->Add(ResultLine_(request->id, result));
}

void AdvancedSearchHeard_(const ZelSearchRequest* request, const ZelSearchResult* result, void* userData)
{
    static_cast<Heard*>(userData)->Add(ResultLine_(request->id, result));
}

// Adds searches to the fixture. The tests first ask a service for its fields, then send requests
// built by Basic or RoomSearch, and compare the line that the callback writes. A request belongs
// to the test and has to outlive its answer, because the callback reads the id from it.
class XmppSearchTest : public XmppServiceTest
{
  protected:
    ZelSearchManagement* Search() { return User()->table->GetSearchManagement(User()); }

    // Gives a pointer that stays valid until TearDown, so it can be written straight into a call.
    // The fixture owns the string.
    ZelString* Jid(const char* text)
    {
        jids_.emplace_back();
        ZelStringConstructCStr(&jids_.back(), text, A_());
        return &jids_.back();
    }

    void TearDown() override
    {
        // The base goes first, since it ends the service. The strings are destroyed after that,
        // when no request can refer to them any more.
        XmppServiceTest::TearDown();
        for (ZelString& s : jids_)
            ZelStringDestruct(&s);
    }

    /* Asks the service for its basic form and answers with the query's inside. */
    void Form(const char* service, const std::string& inside, const std::string& heardLine)
    {
        // A basic search depends on this step: its pairs are matched with the fields the service
        // has answered here, and a service that was not asked is refused.
        ASSERT_TRUE(Search()->table->GetFields(Search(), Jid(service), FieldsHeard_, &heard));
        SentIq ask = Next(SEARCH_NS_);
        EXPECT_EQ(service, ask.to);
        EXPECT_NE(std::string::npos, ask.text.find("type=\"get\""));
        server->Send("<iq type='result' id='" + ask.id + "' from='" + service + "'><query xmlns='" SEARCH_NS_ "'>" +
                     inside + "</query></iq>");
        // Has to be fatal, as the searches that follow would otherwise run without a stored form
        // and fail for another reason.
        ASSERT_TRUE(heard.WaitFor(heardLine)) << heardLine;
    }

    /* A basic search of the pairs; the query as written. */
    SentIq Basic(ZelSearchBasicRequest* request, const char* service,
                 std::vector<std::pair<const char*, const char*>> pairs, uint32_t index, uint32_t max)
    {
        ZelVector<ZelSearchFieldValue> terms;
        ZelVectorConstructDefault(&terms, A_());
        for (const auto& p : pairs)
        {
            ZelSearchFieldValue term;
            ZelSearchFieldValueConstructCStr(&term, p.first, p.second, A_());
            ZelVectorPushBack(&terms, &term);
            ZelSearchFieldValueDestruct(&term);
        }
        // The request is built even if it is not sent afterwards, so the caller has to destruct it
        // in either case.
        ZelSearchBasicRequestConstructService(request, Jid(service), &terms, ZEL_SEARCH_TYPE_USER, SearchHeard_, &heard);
        ZelVectorDestruct(&terms);
        SentIq sent;
        // A refused request gives back an empty SentIq at once, without waiting for a stanza that
        // will not come.
        if (Search()->table->SendRequest(Search(), request, index, max))
            sent = Next(SEARCH_NS_);
        return sent;
    }

    /* A room search for a name, to rooms.localhost; the request owns what it was built of. */
    bool RoomSearch(ZelSearchRequest* request, const char* name)
    {
        ZelSharedPtr find, tree;
        // Returns early since there is no field to destruct. From here on the field exists and is
        // destructed on every path.
        if (ZelSharedPtr_ZelSearchFieldConstructCStr(&find, "name", name, A_()) == NULL)
            return false;
        ZelSearchFindBody* body = ZelSearchFindAllocateField(&find, A_());
        // Evaluated from left to right: the tree is built only if there is a body, and the request
        // only if there is a tree. The flag then tells whether the tree has to be destructed.
        const bool built = body != NULL && ZelSharedPtr_ZelSearchFindConstruct(&tree, body, A_()) != NULL;
        const bool ok = built && ZelSearchRequestConstructService(request, Jid("rooms.localhost"), &tree, NULL, NULL,
                                                                  ZEL_SEARCH_TYPE_ROOM, AdvancedSearchHeard_, &heard,
                                                                  A_()) != NULL;
        if (built)
            ZelSharedPtrDestruct(&tree);
        ZelSharedPtrDestruct(&find);
        return ok;
    }

  private:
    // A deque does not move its elements when one is added at the end. In a vector the pointers
    // given out by Jid could become invalid with the next call.
    std::deque<ZelString> jids_;
};

TEST_F(XmppSearchTest, BasicFormsBecomeFieldsAndFillTheirQueries)
{
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    /* Legacy and form fields; FORM_TYPE only marks the form; a field without var is skipped. */
    Form("vjud.localhost",
         "<instructions>Fill</instructions><first/><last/>"
         "<x xmlns='" DATA_NS_ "' type='form'><field type='hidden' var='FORM_TYPE'><value>" SEARCH_NS_ "</value></field>"
         "<field var='first' label='Given'/><field type='text-single' var='nick' label='Nick'/>"
         "<field type='boolean' var='online'/><field type='fixed'><value>note</value></field>"
         "<field type='list-single' var='where' label='Where'><option label='A'><value>a</value></option>"
         "<option><value>b</value></option></field></x>",
         "fields vjud.localhost 0 first:First Name:0 last:Last Name:0 first:Given:0 nick:Nick:0 online::3 "
         "where:Where:0:a|b");
    /* A second answer does not change what is stored. */
    Form("vjud.localhost", "<email/>", "fields vjud.localhost 0 email:Email Id:0");

    // The pairs are what the caller asks for; the other two lists say what the written query must
    // and must not hold.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> pairs;
        uint32_t index, max;
        std::vector<std::string> present, absent;
    };
    // In the first row "last" is a plain element. "first" is known in both ways and goes into the
    // form, "nick" is a form field. "unknown" was not offered, nor was "email" in the stored first
    // answer, so both are dropped. An index of 0 is not written, whereas the second row writes 20.
    const Case cases[] = {
        {"form type before the first form field, legacy elements apart",
         {{"last", "Smith"}, {"unknown", "x"}, {"first", "Al"}, {"email", "a@b"}, {"nick", "al"}},
         0,
         10,
         {"<last>Smith</last>",
          "<x xmlns=\"" DATA_NS_ "\" type=\"submit\"><field type=\"hidden\" var=\"FORM_TYPE\"><value>" SEARCH_NS_
          "</value></field><field var=\"first\"><value>Al</value></field><field var=\"nick\"><value>al</value></field></x>",
          "<set xmlns=\"http://jabber.org/protocol/rsm\"><max>10</max></set>"},
         {"unknown", "<first>", "a@b", "<index>"}},
        {"legacy only: no form", {{"last", "Smith"}}, 20, 5, {"<last>Smith</last>", "<index>20</index>", "<max>5</max>"}, {"<x "}},
    };
    uint32_t n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelSearchBasicRequest request;
        SentIq sent = Basic(&request, "vjud.localhost", c.pairs, c.index, c.max);
        ASSERT_NE("", sent.id);
        EXPECT_NE(std::string::npos, sent.text.find("type=\"set\""));
        for (const std::string& p : c.present)
            EXPECT_NE(std::string::npos, sent.text.find(p)) << p << "\n" << sent.text;
        for (const std::string& a : c.absent)
            EXPECT_EQ(std::string::npos, sent.text.find(a)) << a << "\n" << sent.text;
        /* Answered by items without a count: records, but status 1. */
        server->Send("<iq type='result' id='" + sent.id + "' from='vjud.localhost'><query xmlns='" SEARCH_NS_
                     "'><item jid='al@localhost'><first>Al</first><nick></nick></item><item jid='b@localhost'/>"
                     "</query></iq>");
        // The columns come from the names used in the items. The empty nick gives a column but no
        // value in the record, and the second item has its address alone. Without a count the
        // status is 1 and the total 0, although there are two records.
        const std::string line =
            "search " + std::to_string(request.id) +
            " 1 total=0 jid:Jabber Id:0 first:First Name:0 nick:Nick Name:0 <r><recordfield name=\"jid\">"
            "<value>al@localhost</value></recordfield><recordfield name=\"first\"><value>Al</value></recordfield></r> "
            "<r><recordfield name=\"jid\"><value>b@localhost</value></recordfield></r>";
        EXPECT_TRUE(heard.WaitFor(line)) << line;
        ZelSearchBasicRequestDestruct(&request);
        ++n;
    }

    /* The rest of the count rule and the answers that carry no result. */
    struct Answer
    {
        std::string reply; /* after the id */
        std::string heard; /* after "search <id> " */
    };
    // A count of 7 gives status 0, a count of 0 gives 1, an error 3 and a foreign payload 2. In
    // the first row the field without a label is no column, a field with two values keeps both,
    // and one without a value is left out of the record.
    const Answer answers[] = {
        {"' type='result'><query xmlns='" SEARCH_NS_ "'><x xmlns='" DATA_NS_ "' type='result'><reported>"
         "<field var='jid' label='JID' type='jid-single'/><field var='fn' label='Name'/><field var='x'/></reported>"
         "<item><field var='jid'><value>c@localhost</value></field><field var='fn'><value>C</value><value>D</value>"
         "</field><field var='none'/></item></x><set xmlns='http://jabber.org/protocol/rsm'><count>7</count></set>"
         "</query></iq>",
         "0 total=7 jid:JID:4 fn:Name:9 "
         "<r><recordfield name=\"jid\"><value>c@localhost</value></recordfield><recordfield name=\"fn\"><value>C</value>"
         "<value>D</value></recordfield></r>"},
        {"' type='result'><query xmlns='" SEARCH_NS_ "'><set xmlns='http://jabber.org/protocol/rsm'><count>0</count>"
         "</set></query></iq>",
         "1 total=0"},
        {"' type='error'><error code='503' type='cancel'><service-unavailable "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         "3 total=0"},
        {"' type='result'><ping xmlns='urn:xmpp:ping'/></iq>", "2 total=0"},
    };
    for (const Answer& a : answers)
    {
        ZelSearchBasicRequest request;
        SentIq sent = Basic(&request, "vjud.localhost", {{"first", "x"}}, 0, 10);
        ASSERT_NE("", sent.id);
        // The row begins in the middle of the sender's address, closing its quote, so that it can
        // add the type and the payload freely.
        server->Send("<iq id='" + sent.id + "' from='vjud.localhost" + a.reply);
        const std::string line = "search " + std::to_string(request.id) + " " + a.heard;
        EXPECT_TRUE(heard.WaitFor(line)) << line;
        ZelSearchBasicRequestDestruct(&request);
    }

    /* Requests that go nowhere: no pairs, and a service that never answered a field query. */
    ZelSearchBasicRequest request;
    // An empty id shows that the request was not sent. The request object was built all the same
    // and is destructed below.
    EXPECT_EQ("", Basic(&request, "vjud.localhost", {}, 0, 10).id);
    ZelSearchBasicRequestDestruct(&request);
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    EXPECT_EQ("", Basic(&request, "other.localhost", {{"first", "x"}}, 0, 10).id);
    ZelSearchBasicRequestDestruct(&request);
    const std::vector<std::string> m = log.Messages();
    EXPECT_NE(m.end(), std::find(m.begin(), m.end(), "Unknown search service: other.localhost"));
}

TEST_F(XmppSearchTest, AServiceThatAnsweredAnErrorKeepsAnEmptyFieldSet)
{
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ASSERT_TRUE(Search()->table->GetFields(Search(), Jid("bad.localhost"), FieldsHeard_, &heard));
    SentIq ask = Next(SEARCH_NS_);
    server->Send("<iq type='error' id='" + ask.id + "' from='bad.localhost'><error code='404' type='cancel'>"
                 "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><text "
                 "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>gone</text></error></iq>");
    // Status 3 and no fields behind it. The caller hears of the failure, and the service is
    // remembered nevertheless, as the search below shows.
    ASSERT_TRUE(heard.WaitFor("fields bad.localhost 3"));
    const std::vector<std::string> m = log.Messages();
    EXPECT_NE(m.end(), std::find(m.begin(), m.end(), "Search field query failed for server: bad.localhost, error code: 404"));
    EXPECT_NE(m.end(), std::find(m.begin(), m.end(), "Search field query failed for server: bad.localhost, reason: gone"));
    /* Each line names the step that read the answer. */
    const std::vector<std::string> functions = log.Functions();
    // The two lists are read side by side, so they must have the same length before one index is
    // used for both.
    ASSERT_EQ(m.size(), functions.size());
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i].rfind("Search field query failed", 0) == 0)
            EXPECT_EQ("ProcessGetFieldsResponseForFields_", functions[i]) << m[i];
    ZelSearchBasicRequest request;
    // Compare a service that was never asked, whose search is refused. This one is known with no
    // fields, so the request goes out, but neither pair matches a field and just the size limit is
    // left in the query.
    SentIq sent = Basic(&request, "bad.localhost", {{"first", "x"}, {"nick", "y"}}, 0, 3);
    ASSERT_NE("", sent.id);
    EXPECT_NE(std::string::npos, sent.text.find("<query xmlns=\"" SEARCH_NS_ "\"><set xmlns=\"http://jabber.org/protocol/rsm\">"
                                                "<max>3</max></set></query>"))
        << sent.text;
    /* The request still waiting when the service stops is answered once, with no reply. */
    ZelXmppServiceStop(service);
    EXPECT_TRUE(heard.WaitFor("search " + std::to_string(request.id) + " 4 total=0"));
    // Once the service is released no further callback can come, which makes the count below
    // final.
    Release();
    EXPECT_EQ(1u, heard.Count("search " + std::to_string(request.id) + " 4 total=0"));
    // Destructed after the service is gone, since the callback at the stop still read the request.
    ZelSearchBasicRequestDestruct(&request);
}

TEST_F(XmppSearchTest, AdvancedFieldsAndSearches)
{
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    ASSERT_TRUE(Search()->table->GetFieldsAdvanced(Search(), Jid("rooms.localhost"), ZEL_SEARCH_TYPE_ROOM,
                                                   AdvancedFieldsHeard_, &heard));
    SentIq ask = Next("ZelXmppAdvancedSearch.xsd");
    EXPECT_NE(std::string::npos, ask.text.find("<getfields searchtype=\"room\">")) << ask.text;
    server->Send("<iq type='result' id='" + ask.id + "' from='rooms.localhost'><query xmlns='" ZEL_XMPP_ADVANCED_SEARCH_NS
                 "'><form><searchfields><queryfield name='name' desc='Name'/><queryfield name='size' desc='Size' "
                 "type='number'/><queryfield name='kind' desc='Kind' type='set'><options>a</options><options>b</options>"
                 "</queryfield></searchfields><returnfields><fielddescription name='name' desc='Name' type='simple'/>"
                 "</returnfields><orderbyfields><fielddescription name='size' desc='Size' type='simple'/>"
                 "<fielddescription name='name' desc='Name' type='simple'/></orderbyfields></form></query></iq>");
    // The kind is 1 for rooms and the status 0. A field without a type gets 0, the number field 2
    // and the set field 5. One return field and two order fields follow.
    ASSERT_TRUE(heard.WaitFor("afields rooms.localhost 1 0 name:0 size:2 kind:5 r=1 o=2"));

    ZelSearchRequest request;
    ASSERT_TRUE(RoomSearch(&request, "lobby"));
    ASSERT_TRUE(Search()->table->SendRequestAdvanced(Search(), &request, 5, 20));
    SentIq sent = Next("ZelXmppAdvancedSearch.xsd");
    EXPECT_NE(std::string::npos, sent.text.find("<search searchtype=\"room\"><find><field name=\"name\" value=\"lobby\">"))
        << sent.text;
    // The two numbers of the call come out as offset and maximum, unlike in the basic search,
    // which writes an index and a limit in a set element.
    EXPECT_NE(std::string::npos, sent.text.find("<return offset=\"5\" max=\"20\">")) << sent.text;
    server->Send("<iq type='result' id='" + sent.id + "' from='rooms.localhost'><query xmlns='" ZEL_XMPP_ADVANCED_SEARCH_NS
                 "'><result count='2'><reported><fielddescription name='name' desc='Name' type='simple'/></reported>"
                 "<record><recordfield name='name'><value>lobby</value></recordfield></record></result></query></iq>");
    EXPECT_TRUE(heard.WaitFor("search " + std::to_string(request.id) +
                              " 0 total=2 name:Name:0 <r><recordfield "
                              "name=\"name\" count=\"1\"><value>lobby</value></recordfield></r>"));
    // The same request object is sent a second time. It keeps its id, so the line below differs
    // from the first only in what follows the id.
    ASSERT_TRUE(Search()->table->SendRequestAdvanced(Search(), &request, 0, 20));
    sent = Next("ZelXmppAdvancedSearch.xsd");
    server->Send("<iq type='result' id='" + sent.id + "' from='rooms.localhost'><query xmlns='" ZEL_XMPP_ADVANCED_SEARCH_NS
                 "'><result count='0'/></query></iq>");
    // A count of 0 gives status 1, by the same rule as in the basic search.
    EXPECT_TRUE(heard.WaitFor("search " + std::to_string(request.id) + " 1 total=0"));
    ZelSearchRequestDestruct(&request);
}

/* Each accepted advanced request is answered once: an error gives 3, a repeated answer is ignored,
   and requests still waiting when the service stops give 4 once, then nothing. */
TEST_F(XmppSearchTest, AdvancedRequestsAreAnsweredOnce)
{
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ZelString* rooms = Jid("rooms.localhost");
    ASSERT_TRUE(Search()->table->GetFieldsAdvanced(Search(), rooms, ZEL_SEARCH_TYPE_ROOM, AdvancedFieldsHeard_, &heard));
    SentIq ask = Next("ZelXmppAdvancedSearch.xsd");
    server->Send("<iq type='error' id='" + ask.id + "' from='rooms.localhost'><error type='cancel'><item-not-found "
                 "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>gone"
                 "</text></error></iq>");
    // A failed field query reaches its callback with status 3 and empty lists, after the reason
    // has been logged.
    ASSERT_TRUE(heard.WaitFor("afields rooms.localhost 1 3 r=0 o=0"));
    const std::vector<std::string> m = log.Messages();
    EXPECT_NE(m.end(),
              std::find(m.begin(), m.end(), "Advanced search field query failed for server: rooms.localhost, reason: gone"));

    ZelSearchRequest answered, waiting;
    ASSERT_TRUE(RoomSearch(&answered, "lobby"));
    // Two requests, so that one can be answered, twice even, while the other is still open when
    // the service stops.
    ASSERT_TRUE(RoomSearch(&waiting, "hall"));
    ASSERT_TRUE(Search()->table->SendRequestAdvanced(Search(), &answered, 0, 10));
    SentIq sent = Next("ZelXmppAdvancedSearch.xsd");
    const std::string reply = "<iq type='result' id='" + sent.id + "' from='rooms.localhost'><query xmlns='" ZEL_XMPP_ADVANCED_SEARCH_NS
                              "'><result count='1'><record><recordfield name='name'><value>lobby</value></recordfield>"
                              "</record></result></query></iq>";
    server->Send(reply);
    server->Send(reply);
    /* stanzas are handled in order: once our answer to a ping is out, the repeat has been seen */
    server->Send("<iq type='get' id='barrier' from='localhost' to='" ME_ "'><ping xmlns='urn:xmpp:ping'/></iq>");
    // The server's own stanzas are not in this text, so the id can be found only in our answer to
    // the ping.
    ASSERT_NE("", server->Expect("id=\"barrier\""));
    const std::string once = "search " + std::to_string(answered.id) +
                             " 0 total=1 <r><recordfield name=\"name\" count=\"1\"><value>lobby</value></recordfield></r>";
    ASSERT_TRUE(heard.WaitFor(once));

    ASSERT_TRUE(Search()->table->SendRequestAdvanced(Search(), &waiting, 0, 10));
    Next("ZelXmppAdvancedSearch.xsd");
    // A field query is left open as well, because field queries and searches wait in separate
    // places and both have to be answered at the stop.
    ASSERT_TRUE(Search()->table->GetFieldsAdvanced(Search(), rooms, ZEL_SEARCH_TYPE_USER, AdvancedFieldsHeard_, &heard));
    Next("ZelXmppAdvancedSearch.xsd");
    ZelXmppServiceStop(service);
    const std::string stopped = "search " + std::to_string(waiting.id) + " 4 total=0";
    EXPECT_TRUE(heard.WaitFor(stopped));
    EXPECT_TRUE(heard.WaitFor("afields rooms.localhost 0 4 r=0 o=0"));
    // Counted after the release, when neither the stop nor a late answer can add a line. One each
    // is then the final number.
    Release();
    EXPECT_EQ(1u, heard.Count(once));
    EXPECT_EQ(1u, heard.Count(stopped));
    EXPECT_EQ(1u, heard.Count("afields rooms.localhost 0 4 r=0 o=0"));
    ZelSearchRequestDestruct(&answered);
    ZelSearchRequestDestruct(&waiting);
}

/* An advanced field answer reaches its caller once whichever allocation of its processing fails,
   with what could be read; nothing is left behind. */
TEST(XmppSearchManagementTest, AnAdvancedFieldsAnswerIsHeardOnceWhicheverAllocationFails)
{
    // This test has no fixture, so it starts the library itself. It works on the search module
    // alone, without service, stream or loop.
    ASSERT_TRUE(ZelSignalingInitialize());
    const char* answer =
        "<iq xmlns='jabber:client' type='result' id='1' from='rooms.localhost'><query "
        "xmlns='" ZEL_XMPP_ADVANCED_SEARCH_NS "'><form><searchfields><queryfield name='name' desc='Name'/>"
        "<queryfield name='kind' desc='Kind' type='set'><options>a</options></queryfield></searchfields>"
        "<returnfields><fielddescription name='name' desc='Name' type='simple'/></returnfields>"
        "<orderbyfields><fielddescription name='name' desc='Name' type='simple'/></orderbyfields>"
        "</form></query></iq>";
    ZelSharedPtr* iq = ZelXmppClientIqParseCStr(answer, 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, iq);
    bool whole = false;
    // The failure moves on by one allocation per turn, and the loop ends with the first turn that
    // did not meet it.
    for (int n = 0; !whole && n < 1000; ++n)
    {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        // New in each turn, so that its count at the end speaks for this turn alone. It is
        // declared before the module that uses it.
        ZelTestAllocator allocator;
        ZelXmppSearchManagement m;
        ASSERT_NE(nullptr, ZelXmppSearchManagementConstruct(&m, NULL, NULL, NULL, allocator.get()));
        // The pending request is built by hand, as sending one would need a connection. It comes
        // from the module's allocator, because the module is the one that gives it back.
        auto* r = static_cast<ZelXmppSearchFieldRequest*>(
            ZelAllocatorAllocate(allocator.get(), sizeof(ZelXmppSearchFieldRequest)));
        ASSERT_NE(nullptr, r);
        ZelStringConstructCStr(&r->service, "rooms.localhost", allocator.get());
        // The same number stands here, in the map's key and in the call below; it is how the
        // answer finds the request it belongs to.
        r->transaction = 1;
        r->advanced = 1;
        r->kind = ZEL_SEARCH_TYPE_ROOM;
        r->callback = NULL;
        r->advancedCallback = AdvancedFieldsHeard_;
        Heard heard;
        r->userData = &heard;
        ZelHashMapEntry<uint32_t, ZelXmppSearchFieldRequest*> e = {1, r};
        ASSERT_NE(0, ZelHashMapInsert(&m.pendingFieldRequests, &e).second);
        // Armed after the preparations, so that the refusals fall into the handling of the answer
        // and not into setting up the turn.
        allocator.FailAfter(n);
        ZelXmppSearchManagementGetFieldsAdvancedCallback_(&m, 1, iq);
        // A counter that has not run down to 0 means that no allocation was refused, so this turn
        // shows the complete answer.
        whole = allocator.failAfter != 0;
        allocator.Heal();
        // Holds for every turn: the caller hears exactly one line, whichever allocation failed.
        // The full text is required only of the turn without a failure.
        ASSERT_EQ(1u, heard.Lines().size());
        if (whole)
            EXPECT_EQ("afields rooms.localhost 1 0 name:0 kind:5 r=1 o=1", heard.Lines()[0]);
        // The entry must be gone from the map in any case, or a time-out afterwards would answer
        // the caller a second time.
        EXPECT_EQ(0u, ZelHashMapSize(&m.pendingFieldRequests));
        ZelXmppSearchManagementDestruct(&m);
        EXPECT_EQ(0u, allocator.LiveCount());
    }
    EXPECT_TRUE(whole);
    ZelXmppClientIqDelete(iq);
}

/* The request's time-out fires while its answer is on its way to the callback, outside the lock:
   the answer has taken the entry, so the time-out finds nothing and the callback runs once. */
TEST_F(XmppSearchTest, ATimeOutDuringTheAnswersCallbackFindsNothing)
{
    ZEL_TEST_NEEDS_HOOKS();
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    ZelSearchRequest request;
    ASSERT_TRUE(RoomSearch(&request, "lobby"));
    ASSERT_TRUE(Search()->table->SendRequestAdvanced(Search(), &request, 0, 10));
    SentIq sent = Next("ZelXmppAdvancedSearch.xsd");
    // The id of the iq is the transaction number in decimal, and the time-out below has to name
    // the same one to aim at this request.
    const uint32_t transaction = (uint32_t)std::stoul(sent.id);
    ZelXmppSearchManagement* module = &service->searchManagement;
    {
        // The function runs when the answer's handling reaches the named point, on the thread that
        // handles it. The scope ends with the block, before the variables it refers to are gone.
        ZelTestHookScope hook(
            "SearchAnswered_",
            [&]
            {
                // Run on a thread of its own and joined while the answer is held up here. If the
                // answer still held the module's lock at this point, the join would not return.
                // The null in place of an iq stands for no reply.
                std::thread timeOut(
                    [&] { ZelXmppSearchManagementSendRequestAdvancedCallback_(module, transaction, NULL); });
                timeOut.join();
            });
        server->Send("<iq type='result' id='" + sent.id +
                     "' from='rooms.localhost'><query xmlns='" ZEL_XMPP_ADVANCED_SEARCH_NS
                     "'><result count='1'><record><recordfield name='name'><value>lobby</value></recordfield>"
                     "</record></result></query></iq>");
        const std::string answered =
            "search " + std::to_string(request.id) +
            " 0 total=1 <r><recordfield name=\"name\" count=\"1\"><value>lobby</value>"
            "</recordfield></r>";
        ASSERT_TRUE(heard.WaitFor(answered)) << answered;
        // Without this check the test would also pass if the named point was not reached and the
        // time-out had not run at all.
        EXPECT_TRUE(hook.Reached());
        EXPECT_EQ(1u, heard.Count(answered));
    }
    // Status 4 is what a request without a reply gets, so this line would be the time-out's answer
    // to a request that was already answered.
    EXPECT_EQ(0u, heard.Count("search " + std::to_string(request.id) + " 4 total=0"));
    ZelSearchRequestDestruct(&request);
}

TEST_F(XmppSearchTest, DiscoveryAsksSearchServicesForTheirFormsAndDropsThoseThatNeverAnswer)
{
    ASSERT_NO_FATAL_FAILURE(SignIn(ZEL_XMPP_ROLE_CLIENT));
    AnswerInfo(Next(INFO_NS_), Identity_("server", "im") + Feature_(ITEMS_NS_));
    AnswerItems(Next(ITEMS_NS_), "<item jid='vjud.localhost'/><item jid='slow.localhost'/>");
    SentIq vjud = Next(INFO_NS_);
    SentIq slow = Next(INFO_NS_);
    ASSERT_EQ("slow.localhost", slow.to);
    // Names the basic search as a feature, so the service holds its notice back until the form
    // below has come.
    AnswerInfo(vjud, Identity_("directory", "user") + Feature_(SEARCH_NS_));
    SentIq form = Next(SEARCH_NS_);
    EXPECT_EQ("vjud.localhost", form.to);
    server->Send("<iq type='result' id='" + form.id + "' from='vjud.localhost'><query xmlns='" SEARCH_NS_
                 "'><nick/></query></iq>");
    ASSERT_TRUE(heard.WaitFor("services vjud.localhost 1 busy")) << "announced once its form came";
    /* An advanced service of two kinds answers for one only. */
    AnswerInfo(slow, Identity_("directory", "user") + Identity_("directory", "chatroom") +
                         Feature_(ZEL_XMPP_ADVANCED_SEARCH_NS));
    SentIq users = Next("searchtype=\"user\"");
    // Taken from the stream and left unanswered. It is this open question that keeps the second
    // service waiting.
    Next("searchtype=\"room\"");
    server->Send("<iq type='result' id='" + users.id + "' from='slow.localhost'><query xmlns='" ZEL_XMPP_ADVANCED_SEARCH_NS
                 "'><form><searchfields><queryfield name='name' desc='Name'/></searchfields></form></query></iq>");
    ZelVector<ZelSearchService> found;
    ZelVectorConstructDefault(&found, A_());
    // Both directories can already be found by a search for user services, although the second one
    // has not been announced.
    EXPECT_TRUE(e2e::PollUntil([&] {
        User()->table->GetSearchServices(User(), ZEL_SEARCH_TYPE_USER, &found);
        return ZelVectorSize(&found) == 2;
    }));
    EXPECT_EQ(0u, heard.Count("services slow.localhost 1 busy")) << "still waiting for a form";
    // Run by hand in place of the timer. It ends the wait for the forms that are still open and
    // drops the service one of them belongs to.
    ZelXmppServiceOnDiscoveryTimeout_(&service->discoveryTimer, service);
    User()->table->GetSearchServices(User(), ZEL_SEARCH_TYPE_USER, &found);
    // An if in place of a fatal assertion, so that the vector is destructed on both paths and a
    // wrong number is still reported.
    if (ZelVectorSize(&found) == 1)
    {
        EXPECT_EQ("vjud.localhost", Str_(&found.begin[0].address));
        ASSERT_EQ(1u, ZelVectorSize(&found.begin[0].basicFields));
        EXPECT_EQ("nick", Str_(&found.begin[0].basicFields.begin[0].var));
    }
    else
        ADD_FAILURE() << ZelVectorSize(&found) << " user directories after the time-out";
    ZelVectorDestruct(&found);
    // The lookup works on the list that the loop thread changes, so it needs the lock held around
    // it. The service that timed out is gone from the list itself and not just left out of the
    // search results.
    ZelMutexLock(&service->discoveryLock);
    EXPECT_EQ(nullptr, ZelXmppServiceFindDiscoveredService(service, Jid("slow.localhost")));
    EXPECT_NE(nullptr, ZelXmppServiceFindDiscoveredService(service, Jid("vjud.localhost")));
    ZelMutexUnlock(&service->discoveryLock);
}

} // namespace QUILO_UNITY_ID
} // namespace
