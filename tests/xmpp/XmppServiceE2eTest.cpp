/* XMPP services against ejabberd on loopback, one server for the suite: a user's discovery of the
 * server with its rooms, its user directory and two of our components; the components greeting
 * each other, exchanging requests and notifications, and watching each other's availability. */

#include "tests/support/EjabberdServer.h"
#include "tests/support/TlsClientStack.h"
#include "tests/support/XmppConnectionEvents.h"
#include "tests/support/XmppTestService.h"
#include "tests/xmpp/XmppServiceListeners.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "schemas/XmppHello/ZelSchemaXmppHello.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelSocketTimerLoop.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace xmpptest;

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

struct Peer;

/* The listener first, so that the listener's address is the record's. */
struct HelloListener
{
    ZelSignalingHelloListener listener;
    Peer* peer;
};

/* One signed-in service with its listeners. */
struct Peer
{
    ZelXmppService* service = nullptr;
    e2e::XmppConnectionEvents events;
    Heard heard;
    MessageListener messages;
    ComponentListener components;
    // The listener points back at the peer that holds it, so a Peer must stay at the address where
    // it was built; moving or copying one would leave this pointer on the old object.
    HelloListener hello{{}, this};

    ZelSignalingUser* User() { return ZelXmppServiceGetUserInterface(service); }
    ZelXmppComponentManagement* Components() { return &service->componentManagement; }
};

// Gets from the listener pointer passed to a callback back to the owning peer. The cast is valid
// only for a listener that sits inside a HelloListener, so no bare ZelSignalingHelloListener may
// be registered with kHelloTable_.
Peer* OfHello_(ZelSignalingHelloListener* l)
{
    return reinterpret_cast<HelloListener*>(l)->peer;
}

// Writes each greeting to the receiver's log as "hello <sender> <type>". When svcs greets rooms,
// the line in rooms's log is "hello svcs.localhost svcs", the exact text the component test waits
// for.
const ZelSignalingHelloListenerTable kHelloTable_ = {
    [](ZelSignalingHelloListener* l, const ZelString* sender, const ZelSharedPtr* hello) {
        OfHello_(l)->heard.Add("hello " + Str_(sender) + " " + Str_(ZelXmppHelloHelloGetType(hello)));
    },
};

// The server is configured with this value and both components sign in with it, so the two sides
// have to change together.
#define SECRET_ "c0mp"

class XmppServiceE2eTest : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    // Shared by all tests of the suite, so accounts and rosters made by one test are still there
    // in the next. It stays null when the suite is not run as root, which SetUp has to handle
    // before using it.
    static e2e::EjabberdServer* server;
    static std::string dir;
    // Remembers whether the signaling library was initialized in this test. TearDown also runs
    // after SetUp has skipped or failed, and must then not undo an initialization that did not
    // happen.
    bool signaling = false;
    // Held by pointer because the vector may move its elements when it grows, while the services
    // and listeners keep addresses inside each Peer. An ended peer stays in the list with a null
    // service until TearDown.
    std::vector<std::unique_ptr<Peer>> peers;

    static void SetUpTestSuite()
    {
        // Leaves without a failure, so that SetUp can report every test as skipped instead of the
        // suite as broken.
        if (getuid() != 0)
            return;
        e2e::EjabberdOptions options;
        options.directTls = false;
        options.vcardSearch = true;
        // This first component is reached through the server's componentPort, the further ones
        // through moreComponentPorts by index: svcs.localhost signs in on index 0. The names must
        // match those passed to SignIn.
        options.componentName = "rooms.localhost";
        options.moreComponents = {"svcs.localhost"};
        options.componentSecret = SECRET_;
        const std::string why = e2e::StartSuiteServer(server, dir, "zelxmppservice", options, {});
        // A failed start is reported once here; the check of server in SetUp then stops each test
        // before it tries to connect.
        if (!why.empty())
            ADD_FAILURE() << why;
    }

    static void TearDownTestSuite() { e2e::StopSuiteServer(server, dir); }

    void SetUp() override
    {
        // By default, writing to a socket whose other end has closed would kill the whole test
        // process with SIGPIPE. Ignored, the write just fails with an error that the code can
        // handle.
        signal(SIGPIPE, SIG_IGN);
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        ASSERT_TRUE(server != nullptr && server->running);
        // The single equals sign is meant: the result is checked and also kept for TearDown.
        ASSERT_TRUE(signaling = ZelSignalingInitialize());
        // Build returns null on success and otherwise a text that names what failed, hence the
        // comparison with null and the text as the message.
        const char* failed = Build(A_());
        ASSERT_EQ(failed, nullptr) << failed;
    }

    void TearDown() override
    {
        // The order matters. Services use the listeners inside the peers as well as the TLS stack
        // and timer loop of the fixture, so they end first, then the peers go, then the stack, and
        // the signaling library last.
        for (auto& peer : peers)
            End(peer.get());
        peers.clear();
        Destroy();
        if (signaling)
            ZelSignalingUninitialize();
        signaling = false;
    }

    // Stops a service, waits until nobody else holds it and then gives up the last reference. It
    // can be called in the middle of a test: the service pointer is cleared, so the second call
    // from TearDown does nothing.
    static void End(Peer* peer)
    {
        if (peer->service == nullptr)
            return;
        ZelXmppServiceStop(peer->service);
        // A count of 1 means that only the reference held by this peer is left. Waiting for it
        // keeps the peer's listeners alive for as long as another holder of the service might
        // still call them.
        EXPECT_TRUE(e2e::PollUntil([&] { return peer->service->refs.count.load() == 1; }));
        ZelRefCountedRelease(&peer->service->refs);
        peer->service = nullptr;
    }

    /* A service signed in as user (a component's name has no local part) on the port. */
    Peer* SignIn(const char* user, const char* secret, uint16_t port, int32_t role)
    {
        peers.emplace_back(new Peer());
        Peer* p = peers.back().get();
        // Tables and logs are filled in before the service learns of the listeners, and the
        // listeners are registered before Login, so an event that arrives early finds a complete
        // listener and is not lost.
        p->messages.head.table = &kMessageTable_;
        p->messages.fecc.table = &kFeccTable_;
        p->messages.heard = &p->heard;
        p->components.head.table = &kComponentTable_.base;
        p->components.heard = &p->heard;
        p->hello.listener.table = &kHelloTable_;
        const std::string caFile = dir + "/ca.crt";
        e2e::XmppServiceSetup setup = {user, secret, port};
        setup.role = role;
        setup.caFile = caFile.c_str();
        p->service = e2e::CreateXmppService(setup, &tls.base, ZelSocketTimerLoopGetTimerManager(&loop));
        if (p->service == nullptr)
        {
            // An ASSERT_ cannot be used in a function that returns a value, so the failure is only
            // recorded and the peer comes back with a null service. Callers have to check service
            // before they use it.
            ADD_FAILURE() << "no service";
            return p;
        }
        ZelSignalingUser* u = p->User();
        u->table->AddServicesListener(u, ServicesHeard_, &p->heard);
        u->table->SetMessageListener(u, &p->messages.head);
        u->table->SetHelloListener(u, &p->hello.listener);
        ZelComponentRegistrySetListener(&p->Components()->base, &p->components.head);
        EXPECT_TRUE(u->table->Start(u));
        ZelSignalingConnection* c = u->table->GetConnection(u);
        c->table->SetListener(c, p->events.Listener());
        // The return value and the event are two separate checks: 0 here means that the login was
        // accepted for processing, and the later event "login 0" ends the wait, so callers get a
        // peer that is already signed in.
        EXPECT_EQ(0, c->table->Login(c));
        EXPECT_TRUE(p->events.WaitFor("login 0"));
        return p;
    }

    // Lists the addresses of the discovered services that carry the identity bit, in the order the
    // service reports them. The order is kept on purpose: callers compare whole vectors, so a
    // changed ranking fails just like a missing entry.
    static std::vector<std::string> WithIdentity(Peer* p, uint32_t bit)
    {
        ZelVector<ZelXmppDiscoveredService> found;
        ZelVectorConstructDefault(&found, A_());
        p->User()->table->GetServicesWithIdentity(p->User(), bit, &found);
        std::vector<std::string> names;
        for (size_t i = 0; i < ZelVectorSize(&found); ++i)
            names.push_back(Str_(&found.begin[i].address));
        ZelVectorDestruct(&found);
        return names;
    }
};

e2e::EjabberdServer* XmppServiceE2eTest::server = nullptr;
std::string XmppServiceE2eTest::dir;

TEST_F(XmppServiceE2eTest, UserDiscoversRoomsDirectoryAndOurComponent)
{
    // Has to exist before the first sign-in, because the wait below counts lines that are logged
    // from then on.
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    Peer* rooms = SignIn("rooms.localhost", SECRET_, server->componentPort, ZEL_XMPP_ROLE_MUC);
    ASSERT_NE(nullptr, rooms->service);
    Peer* alice = SignIn("alice@localhost", "secret1", server->starttlsPort, ZEL_XMPP_ROLE_CLIENT);
    ASSERT_NE(nullptr, alice->service);
    ASSERT_TRUE(e2e::PollUntil([&] {
        std::vector<std::string> m = log.Messages();
        // Two services are signed in, so two such lines are needed before the results are looked
        // at. More than two are accepted, as a service may run its discovery again.
        return std::count(m.begin(), m.end(), "Discovery complete") >= 2;
    }));
    EXPECT_EQ((std::vector<std::string>{"rooms.localhost", "conference.localhost"}),
              WithIdentity(alice, ZEL_XMPP_IDENTITY_CONFERENCE_TEXT))
        << "a multi-user-chat service goes first";
    EXPECT_EQ((std::vector<std::string>{"rooms.localhost"}), WithIdentity(alice, ZEL_XMPP_IDENTITY_MUC))
        << "our rooms component presents multimedia conferences";
    EXPECT_EQ((std::vector<std::string>{"vjud.localhost"}), WithIdentity(alice, ZEL_XMPP_IDENTITY_USER_DIRECTORY));
    ZelString conference;
    ZelStringConstructCStr(&conference, "conference.localhost", A_());
    EXPECT_TRUE(ZelXmppServiceHasFeature(alice->service, &conference, ZEL_XMPP_FEATURE_UNIQUE_ROOM_NAMES));
    ZelStringDestruct(&conference);
    ZelString muc;
    ZelStringConstructDefault(&muc, A_());
    // Both rooms.localhost and conference.localhost offer text conferences, but only the first has
    // the MUC identity, and it is the one expected here.
    EXPECT_TRUE(ZelXmppServiceGetMucService(alice->service, &muc));
    EXPECT_EQ("rooms.localhost", Str_(&muc));
    ZelStringDestruct(&muc);
    EXPECT_TRUE(alice->heard.WaitFor("component rooms.localhost"));
    /* Our component offers searches but does not answer their forms yet: it is listed while the walk
       waits for them, and not announced. */
    EXPECT_EQ(0u, alice->heard.Count("services rooms.localhost 1 busy") +
                      alice->heard.Count("services rooms.localhost 1 done"));
}

TEST_F(XmppServiceE2eTest, ComponentsGreetExchangeAndWatchEachOther)
{
    Peer* rooms = SignIn("rooms.localhost", SECRET_, server->componentPort, ZEL_XMPP_ROLE_MUC);
    ASSERT_NE(nullptr, rooms->service);
    // Signs in second, so that rooms is already connected when svcs looks for other components.
    Peer* svcs = SignIn("svcs.localhost", SECRET_, server->moreComponentPorts[0], ZEL_XMPP_ROLE_SVCS);
    ASSERT_NE(nullptr, svcs->service);
    /* svcs finds rooms and greets it; the update-disco it sends has rooms discover svcs, ask it who it
       is, and be greeted again. */
    ASSERT_TRUE(rooms->heard.WaitFor("hello svcs.localhost svcs"));
    ASSERT_TRUE(rooms->heard.WaitFor("component svcs.localhost"));
    ASSERT_TRUE(svcs->heard.WaitFor("component rooms.localhost"));

    ZelString target, topic, text;
    ZelStringConstructCStr(&target, "svcs.localhost", A_());
    ZelStringConstructCStr(&topic, "load", A_());
    ZelStringConstructCStr(&text, "how much", A_());
    const ZelXmppComponentManagementOperations* ops = ZelXmppComponentManagementGetOperations();
    ASSERT_TRUE(ops->SendRequest(rooms->Components(), &target, &topic, &text, nullptr));
    // Each exchange is checked at both ends. The receiver logs "request <sender> <topic> <text>",
    // and the sender logs "requested <target> <topic> ok <reply>" once the answer is back. A
    // notify has no reply text, so its line ends with "ok".
    EXPECT_TRUE(svcs->heard.WaitFor("request rooms.localhost load how much"));
    EXPECT_TRUE(rooms->heard.WaitFor("requested svcs.localhost load ok pong"));
    ASSERT_TRUE(ops->SendNotify(rooms->Components(), &target, &topic, &text, nullptr));
    EXPECT_TRUE(svcs->heard.WaitFor("notify rooms.localhost load how much"));
    EXPECT_TRUE(rooms->heard.WaitFor("notified svcs.localhost load ok"));

    /* Refused by svcs's listener: logged there, and the errors that reach rooms through ejabberd say
       cancel for the request and modify for the notify. */
    {
        // Both services run in this process and share the log, so one capture sees the error lines
        // of svcs and the stanzas that rooms receives. It starts just before the refusals, which
        // keeps earlier traffic out of the list compared below.
        ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_RECEIVED});
        svcs->components.refuse = true;
        ASSERT_TRUE(ops->SendRequest(rooms->Components(), &target, &topic, &text, nullptr));
        // The dash stands where a successful request has its reply text. Waiting for this line
        // before the notify is sent also fixes the order of the two errors checked below.
        EXPECT_TRUE(rooms->heard.WaitFor("requested svcs.localhost load failed -"));
        ASSERT_TRUE(ops->SendNotify(rooms->Components(), &target, &topic, &text, nullptr));
        EXPECT_TRUE(rooms->heard.WaitFor("notified svcs.localhost load failed"));
        // Must be reset before alice's request further down: that one has to be refused because of
        // who sends it, not because the listener refuses everything.
        svcs->components.refuse = false;
        const std::vector<std::string> m = log.Messages();
        for (const char* line : {"Failed to receive a request message from component rooms.localhost.",
                                 "Failed to receive a notify message from component rooms.localhost."})
            EXPECT_NE(m.end(), std::find(m.begin(), m.end(), line)) << line;
        /* the errors as rooms received them, from svcs */
        std::vector<std::string> errors;
        // XML attributes can come in any order and with either kind of quote, so the pattern has
        // one alternative for each order of from and type. The part [^>]* cannot cross a closing
        // bracket, which keeps both attributes within the same tag.
        const std::regex error("from=[\"']svcs\\.localhost[\"'][^>]*type=[\"']error[\"']|type=[\"']error[\"'][^>]*"
                               "from=[\"']svcs\\.localhost[\"']");
        // Captures the type of the error and its condition: from <error type='cancel'><bad-request
        // the two groups are "cancel" and "bad-request", joined below to "cancel bad-request".
        // Other conditions do not match and are left out.
        const std::regex type("<error[^>]* type=[\"'](\\w+)[\"'][^>]*>\\s*<(bad-request)");
        for (const std::string& text : m)
        {
            std::smatch found;
            if (std::regex_search(text, error) && std::regex_search(text, found, type))
                errors.push_back(found[1].str() + " " + found[2].str());
        }
        // Compares the whole list, so a third error, a repeated one or a swapped order fails too.
        EXPECT_EQ((std::vector<std::string>{"cancel bad-request", "modify bad-request"}), errors)
            << ::testing::PrintToString(m);
    }

    /* A user is no registered component: its request is refused. */
    Peer* alice = SignIn("alice@localhost", "secret1", server->starttlsPort, ZEL_XMPP_ROLE_CLIENT);
    ASSERT_TRUE(ops->SendRequest(alice->Components(), &target, &topic, &text, nullptr));
    EXPECT_TRUE(alice->heard.WaitFor("requested svcs.localhost load failed -"));

    /* rooms watches svcs: gone once, back once. */
    ASSERT_TRUE(ops->StartMonitoring(rooms->Components(), &target, 50 * 1000 * 1000LL, 200 * 1000 * 1000LL));
    End(svcs);
    ASSERT_TRUE(rooms->heard.WaitFor("unavailable svcs.localhost"));
    // Creates a new Peer with an empty log under the old name; the ended one remains in peers. The
    // log of rooms runs on through both, which is why the two counts below can be taken there.
    svcs = SignIn("svcs.localhost", SECRET_, server->moreComponentPorts[0], ZEL_XMPP_ROLE_SVCS);
    ASSERT_TRUE(rooms->heard.WaitFor("available svcs.localhost"));
    // The waits above prove that each change was reported at least once, the counts that neither
    // was repeated.
    EXPECT_EQ(1u, rooms->heard.Count("unavailable svcs.localhost"));
    EXPECT_EQ(1u, rooms->heard.Count("available svcs.localhost"));
    ops->StopMonitoring(rooms->Components(), &target);
    ZelStringDestruct(&text);
    ZelStringDestruct(&topic);
    ZelStringDestruct(&target);
}

/* A slixmpp user reads our answers and chats with us: receipts both ways. */
TEST_F(XmppServiceE2eTest, ChatWithASlixmppUser)
{
    ASSERT_TRUE(server->Register("bob", "secret2"));
    Peer* alice = SignIn("alice@localhost", "secret1", server->starttlsPort, ZEL_XMPP_ROLE_CLIENT);
    ASSERT_NE(nullptr, alice->service);
    ZelSignalingConnection* c = alice->User()->table->GetConnection(alice->User());
    // Taken from the connection after login, so that the script is given the address this session
    // really has.
    const std::string me = Str_(c->table->GetJid(c));
    const std::string output = dir + "/slixmpp.out";
    e2e::Process bob;
    ASSERT_TRUE(bob.Start({"/usr/bin/python3", QUILO_XMPP_TEST_DATA_DIR "/slixmpp_peer.py", "bob@localhost",
                           "secret2", me, dir + "/ca.crt", std::to_string(server->starttlsPort)},
                          "/dev/null", output));
    auto said = [&](const std::string& line) {
        // The output file is read again on every try. The newline at the end of the search text
        // makes sure that the script has finished the line, so "items 0" is not found in a
        // half-written longer one.
        return bob.WaitUntil([&] { return e2e::ReadFile(output).find(line + "\n") != std::string::npos; }, 60);
    };
    ASSERT_TRUE(said("identities client/pc")) << e2e::ReadFile(output);
    EXPECT_TRUE(said("features 11")) << e2e::ReadFile(output);
    EXPECT_TRUE(said("items 0")) << e2e::ReadFile(output);

    /* Its message reaches us and our receipt goes back. */
    ASSERT_TRUE(said("sent"));
    std::string bobJid;
    ASSERT_TRUE(e2e::PollUntil([&] {
        for (const std::string& line : alice->heard.Lines())
            if (line.rfind("chat bob@localhost/", 0) == 0 && line.find(" bob@localhost 2 from bob 0") != std::string::npos)
            {
                // Bob's full address is known only from his message. In "chat bob@localhost/abc
                // bob@localhost 2 from bob 0" the address starts at 5, after "chat ", and the next
                // space is at 22, so 17 characters are taken: "bob@localhost/abc".
                bobJid = line.substr(5, line.find(' ', 5) - 5);
                return true;
            }
        return false;
    }));
    EXPECT_TRUE(said("receipt 501")) << e2e::ReadFile(output);

    /* Our receipt request is answered by its plug-in. */
    ZelString to;
    ZelStringConstructCStr(&to, bobJid.c_str(), A_());
    // The number 77 ties the three steps together: it is sent with the message, printed by the
    // script next to the body and named again in the delivery report that alice waits for.
    EXPECT_TRUE(alice->User()->table->SendChatMessage(alice->User(), &to, 77, "from alice"));
    ZelStringDestruct(&to);
    /* The body is read in the stanza's namespace, as every client reads it. */
    EXPECT_TRUE(bob.WaitUntil([&] { return e2e::ReadFile(output).find("message 77 body=from alice\n") != std::string::npos; },
                              60))
        << e2e::ReadFile(output);
    EXPECT_TRUE(alice->heard.WaitFor("delivered " + bobJid + " 77"));
    bob.Stop();
}

// Destroys its string at the end of the scope, also when a failed ASSERT_ leaves the test early.
// The object has to outlive each use of the pointer to s.
struct Text
{
    ZelString s;
    explicit Text(const char* text) { ZelStringConstructCStr(&s, text, A_()); }
    ~Text() { ZelStringDestruct(&s); }
};

/* callback(contact, result, heard): "card <result> <full name> <nickname> <tel> <email> <photo up to its data>" */
void CardHeard_(const ZelContact* contact, int32_t result, void* userData)
{
    std::string line = "card " + std::to_string(result);
    // Without a contact the line is just the result, such as "card 4" for the room that does not
    // exist.
    if (contact != NULL)
    {
        const std::string photo = Str_(&contact->photo);
        // The photo is cut after its first comma, so "data:image/jpeg;base64,AAAA" is logged
        // without "AAAA". With no comma, find returns npos, adding 1 wraps to 0 and the photo part
        // is empty. Only the first telephone and email are shown, or a dash if there is none.
        line += " " + Str_(&contact->name) + " " + Str_(&contact->nickname) + " " +
                (ZelVectorSize(&contact->telephones) != 0 ? Str_(&contact->telephones.begin[0].value) : "-") + " " +
                (ZelVectorSize(&contact->emails) != 0 ? Str_(&contact->emails.begin[0].value) : "-") + " " +
                photo.substr(0, photo.find(',') + 1);
    }
    static_cast<Heard*>(userData)->Add(line);
}

/* Contacts with a slixmpp user: subscriptions both ways with the server's pushes, its presence with
   a delay stamp, its published vCard, contact requests answered and refused, and a roster push
   forged by the user refused. */
TEST_F(XmppServiceE2eTest, ContactsWithASlixmppUser)
{
    // The server keeps its rosters for the whole suite, so this test uses two users that no other
    // test here signs in. The states expected below start from a roster without bert.
    ASSERT_TRUE(server->Register("frida", "secret3"));
    ASSERT_TRUE(server->Register("bert", "secret2"));
    Peer* frida = SignIn("frida@localhost", "secret3", server->starttlsPort, ZEL_XMPP_ROLE_CLIENT);
    ASSERT_NE(nullptr, frida->service);
    ContactsListener contacts;
    contacts.head.table = &kContactsTable_;
    contacts.heard = &frida->heard;
    ZelSignalingContacts* c = frida->User()->table->GetContactManagement(frida->User());
    c->table->SetListener(c, &contacts.head);
    /* available, so that the server passes presences on to us */
    ZelContactPresence available;
    available.state = ZelContactPresenceState_Available;
    ZelStringConstructDefault(&available.status, A_());
    ASSERT_TRUE(c->table->UpdatePresence(c, &available));
    ZelStringDestruct(&available.status);
    /* a contact line whatever its resources */
    auto updated = [&](const std::string& start) {
        // Looks through all lines heard so far, old ones included, so each awaited start must
        // differ from the earlier ones. Here they run in=01 out=2, in=01 out=3, in=20 out=3 and
        // in=30 out=3; a state awaited twice would match at once.
        return e2e::PollUntil([&] {
            for (const std::string& line : frida->heard.Lines())
                if (line.rfind(start, 0) == 0)
                    return true;
            return false;
        });
    };
    const std::string output = dir + "/bert.out";
    e2e::Process bert;
    ASSERT_TRUE(bert.Start({"/usr/bin/python3", QUILO_XMPP_TEST_DATA_DIR "/slixmpp_occupant.py", "bert@localhost",
                            "secret2", "bert", dir + "/ca.crt", std::to_string(server->starttlsPort)},
                           "", output));
    auto said = [&](const std::string& start) {
        // The newline put before both texts ties the match to the start of a line, the first line
        // included. The end is left open, so the script may print more after the awaited words.
        return bert.WaitUntil([&] { return ("\n" + e2e::ReadFile(output)).find("\n" + start) != std::string::npos; }, 60);
    };
    // Only hands a command to the script. What it causes has to be awaited separately, through
    // said or through the lines frida hears.
    auto tell = [&](const std::string& command) { return bert.Send(command + "\n"); };
    ASSERT_TRUE(said("ready")) << e2e::ReadFile(output);
    Text bertId("bert@localhost");
    auto stored = [&](ZelContact* out) {
        // On true the caller owns a constructed contact and has to destruct it; on false it is
        // already destructed and must not be touched again.
        ZelContactConstruct(out, &bertId.s, A_());
        if (c->table->GetContact(c, &bertId.s, out) != NULL)
            return true;
        ZelContactDestruct(out);
        return false;
    };

    /* We ask to see bert: listed, then asked (not approved either way). */
    ZelContact request;
    ZelContactConstruct(&request, &bertId.s, A_());
    ASSERT_TRUE(c->table->AddContact(c, &request));
    ZelContactDestruct(&request);
    EXPECT_TRUE(frida->heard.WaitFor("added bert@localhost 0"));
    EXPECT_TRUE(frida->heard.WaitFor("updated bert@localhost in=01 out=2 0"));
    /* bert lets us see him; he asks to see us, and we let him */
    ASSERT_TRUE(tell("approve frida@localhost"));
    EXPECT_TRUE(updated("updated bert@localhost in=01 out=3 ")) << ::testing::PrintToString(frida->heard.Lines());
    ASSERT_TRUE(tell("subscribe frida@localhost"));
    EXPECT_TRUE(updated("updated bert@localhost in=20 out=3 ")) << ::testing::PrintToString(frida->heard.Lines());
    c->table->AllowSubscriber(c, &bertId.s);
    EXPECT_TRUE(updated("updated bert@localhost in=30 out=3 ")) << ::testing::PrintToString(frida->heard.Lines());
    ZelContact b;
    ASSERT_TRUE(e2e::PollUntil([&] {
        if (!stored(&b))
            return false;
        const bool both = b.publicationState == ZelContactSubscriptionState_Subscribed &&
                          b.subscriptionState == ZelContactSubscriptionState_Subscribed;
        // Each try constructs b anew, so it is destructed before the result is returned, whether
        // or not both directions are subscribed yet.
        ZelContactDestruct(&b);
        return both;
    }));

    /* His presence: show, status and the time of its delay stamp. */
    ASSERT_TRUE(tell("presence away 2020-01-02T03:04:05Z out for lunch"));
    ASSERT_TRUE(e2e::PollUntil([&] {
        if (!stored(&b))
            return false;
        bool seen = false;
        // One single resource has to show the state, the text and the time together. The time is
        // in nanoseconds since 1970: 2020-01-02T03:04:05Z is 1577934245 seconds, times 1000000000,
        // which needs the 64-bit constants.
        for (auto* r = ZelListBegin(&b.resources); r != ZelListEnd(&b.resources); r = r->next)
            seen = seen || (r->element.presence.state == ZelContactPresenceState_Away &&
                            Str_(&r->element.presence.status) == "out for lunch" &&
                            r->element.timestamp == 1577934245LL * 1000000000LL);
        ZelContactDestruct(&b);
        return seen;
    })) << e2e::ReadFile(output) << ::testing::PrintToString(frida->heard.Lines());

    /* His published vCard fills the contact; the PNG photo keeps the JPEG type it is labelled with. */
    ASSERT_TRUE(tell("vcard"));
    // The card has to be on the server before it is asked for, or the request could be answered
    // without it.
    ASSERT_TRUE(said("published")) << e2e::ReadFile(output);
    ASSERT_TRUE(c->table->GetContactFromServer(c, &bertId.s, CardHeard_, &frida->heard));
    EXPECT_TRUE(frida->heard.WaitFor("card 0 Bert Example bert +1 555 0100 bert@example.org data:image/jpeg;base64,"))
        << ::testing::PrintToString(frida->heard.Lines());
    /* a room that does not exist answers with an error */
    Text nowhere("nowhere@conference.localhost");
    ASSERT_TRUE(c->table->GetContactFromServer(c, &nowhere.s, CardHeard_, &frida->heard));
    EXPECT_TRUE(frida->heard.WaitFor("card 4"));

    /* A roster push from bert himself is refused and changes nothing. */
    ZelSignalingConnection* connection = frida->User()->table->GetConnection(frida->User());
    const std::string me = Str_(connection->table->GetJid(connection));
    // Taken right before the forged push, so that any new line after it, even one that does not
    // name mallory, shows up as a difference.
    const size_t updates = frida->heard.Lines().size();
    ASSERT_TRUE(tell("push " + me + " mallory@localhost"));
    // The error that comes back proves that the push has been handled. Without this wait the
    // checks below, which look for nothing having happened, could pass simply by being too early.
    EXPECT_TRUE(said("iq error cancel service-unavailable")) << e2e::ReadFile(output);
    Text mallory("mallory@localhost");
    ZelContact m;
    ZelContactConstruct(&m, &mallory.s, A_());
    EXPECT_EQ(nullptr, c->table->GetContact(c, &mallory.s, &m));
    ZelContactDestruct(&m);
    for (const std::string& line : frida->heard.Lines())
        EXPECT_EQ(std::string::npos, line.find("mallory")) << line;
    EXPECT_EQ(updates, frida->heard.Lines().size());
    // The listener is a local of this test, but the service lives until TearDown, so it has to be
    // detached before the function returns.
    c->table->SetListener(c, NULL);
    bert.Stop();
}

/* "found <status> <records>" */
void BasicFound_(const ZelSearchBasicRequest*, const ZelSearchResult* result, void* userData)
{
    // Status 3 without records becomes "found 3 0". The tests tell the two searches apart by the
    // status in this line.
    static_cast<Heard*>(userData)->Add("found " + std::to_string(result->status) + " " +
                                       std::to_string(ZelVectorSize(&result->records)));
}

TEST_F(XmppServiceE2eTest, RosterChangesComeBackAsPushesAndTheUserDirectoryIsSearched)
{
    Peer* alice = SignIn("alice@localhost", "secret1", server->starttlsPort, ZEL_XMPP_ROLE_CLIENT);
    ASSERT_NE(nullptr, alice->service);
    ContactsListener contacts;
    contacts.head.table = &kContactsTable_;
    contacts.heard = &alice->heard;
    ZelSignalingContacts* c = alice->User()->table->GetContactManagement(alice->User());
    c->table->SetListener(c, &contacts.head);

    ZelString id;
    ZelStringConstructCStr(&id, "zoe@localhost", A_());
    ZelContact zoe;
    ZelContactConstruct(&zoe, &id, A_());
    ASSERT_TRUE(c->table->AddContact(c, &zoe));
    EXPECT_TRUE(alice->heard.WaitFor("added zoe@localhost 0"));
    EXPECT_TRUE(alice->heard.WaitFor("updated zoe@localhost in=01 out=2 0")) << "the server's push of our request";
    ASSERT_TRUE(c->table->RemoveContact(c, &id));
    // A removal is reported twice: "unlisted" with the result of the call, and "removed" for the
    // change of the roster itself.
    EXPECT_TRUE(alice->heard.WaitFor("unlisted zoe@localhost 0"));
    EXPECT_TRUE(alice->heard.WaitFor("removed zoe@localhost"));
    ZelContactDestruct(&zoe);
    ZelStringDestruct(&id);

    /* The directory found by discovery, with its data form; a search by user name. */
    ZelVector<ZelSearchService> found;
    ZelVectorConstructDefault(&found, A_());
    EXPECT_TRUE(e2e::PollUntil([&] {
        alice->User()->table->GetSearchServices(alice->User(), 0, &found);
        // A directory can be listed before the fields of its search form have arrived, so the wait
        // asks for the fields as well. Exactly one service is expected; no component of ours is
        // signed in here.
        return ZelVectorSize(&found) == 1 && ZelVectorSize(&found.begin[0].basicFields) > 0;
    }));
    ZelVectorDestruct(&found);
    ZelVector<ZelSearchFieldValue> terms;
    ZelVectorConstructDefault(&terms, A_());
    ZelSearchFieldValue term;
    ZelSearchFieldValueConstructCStr(&term, "user", "alice", A_());
    ZelVectorPushBack(&terms, &term);
    ZelSearchFieldValueDestruct(&term);
    ZelSearchBasicRequest request;
    ZelSearchBasicRequestConstruct(&request, &terms, 0, BasicFound_, &alice->heard, A_());
    ZelSearchManagement* search = alice->User()->table->GetSearchManagement(alice->User());
    EXPECT_TRUE(search->table->SendRequest(search, &request, 0, 10));
    EXPECT_TRUE(e2e::PollUntil([&] {
        // Only the first "found" line decides. It must have status 1, while the number of records
        // is left open; with any other status the wait goes on until it times out.
        for (const std::string& line : alice->heard.Lines())
            if (line.rfind("found ", 0) == 0)
                return line.rfind("found 1 ", 0) == 0;
        return false;
    })) << "answered without a result-set count";
    // The request and its terms are destructed here because the same variables are constructed
    // again for the second search.
    ZelSearchBasicRequestDestruct(&request);
    ZelVectorDestruct(&terms);

    /* A field the directory never offered is dropped: the query holds no form, which the directory
       refuses with an error. */
    ZelVectorConstructDefault(&terms, A_());
    ZelSearchFieldValueConstructCStr(&term, "shoe size", "44", A_());
    ZelVectorPushBack(&terms, &term);
    ZelSearchFieldValueDestruct(&term);
    ZelSearchBasicRequestConstruct(&request, &terms, 0, BasicFound_, &alice->heard, A_());
    EXPECT_TRUE(search->table->SendRequest(search, &request, 0, 10));
    EXPECT_TRUE(alice->heard.WaitFor("found 3 0")) << ::testing::PrintToString(alice->heard.Lines());
    ZelSearchBasicRequestDestruct(&request);
    ZelVectorDestruct(&terms);
    // As the contacts listener is a local, it is detached while it still exists; the service
    // itself is ended later, in TearDown.
    c->table->SetListener(c, NULL);
}

} // namespace QUILO_UNITY_ID
} // namespace
