/* The XMPP connection signing in to ejabberd on loopback: a TCP stream upgraded by STARTTLS, each
 * password mechanism, a token, ANONYMOUS, the component handshake, and the ends of a session. */

#include "tests/support/EjabberdServer.h"
#include "tests/support/TlsClientStack.h"
#include "tests/support/XmppConnectionEvents.h"
#include "tests/support/XmppStackTakeDown.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppClient/ZelSchemaXmppClient.h"
#include "schemas/XmppDiscoItems/ZelSchemaXmppDiscoItems.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTransportManager.h"
#include "web/ZelCsTlsTransport.h"
#include "web/ZelWsTransport.h"
#include "xml/ZelXsdParser.h"
#include "xmpp/ZelXmppSignalingConnection.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Shorthand for the default allocator, passed wherever the fixture and the tests construct an
// object that needs one.
ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

/* A TCP relay on loopback between one client and the server that forwards both ways until told to
   drop the connection, and then closes both sides at once. */
class DroppingRelay
{
  public:
    // Stays 0 until Start has bound the listener; clients connect to this port instead of the
    // server's.
    uint16_t port = 0;

    // Returns false as soon as one socket or pipe call fails and leaves what was opened to the
    // destructor. The thread starts last, so a joinable thread_ means that the whole setup
    // succeeded.
    bool Start(uint16_t serverPort)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = Loopback_(0);
        socklen_t len = sizeof sa;
        // Binding to port 0 lets the kernel pick a free port, and getsockname then overwrites sa
        // with the real one. Since listen has run before Start returns, a client may connect
        // before the thread reaches accept; it waits in the backlog.
        if (bind(listener_, (sockaddr*)&sa, sizeof sa) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, (sockaddr*)&sa, &len) != 0 || pipe(drop_) != 0)
            return false;
        port = ntohs(sa.sin_port);
        thread_ = std::thread([this, serverPort] { Run(serverPort); });
        return true;
    }

    // The byte is never read, so the pipe's read end stays readable: a drop asked for before Run
    // polls is not lost, and the destructor may call this a second time.
    void Drop() { (void)!write(drop_[1], "x", 1); }

    // The thread must have ended before the descriptors are closed, because Run polls listener_
    // and the pipe. A relay that never started has no thread to join and goes straight to closing.
    ~DroppingRelay()
    {
        if (thread_.joinable())
        {
            Drop();
            thread_.join();
        }
        // -1 marks a descriptor that was never opened, as after a Start that failed halfway.
        for (int fd : {listener_, drop_[0], drop_[1]})
            if (fd >= 0)
                close(fd);
    }

  private:
    int listener_ = -1;
    int drop_[2] = {-1, -1};
    std::thread thread_;

    static sockaddr_in Loopback_(uint16_t port)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sa;
    }

    // Thread body: takes a single client, connects to the server on its behalf and copies bytes
    // until a drop, an end or error on either side, or 60 seconds without traffic.
    void Run(uint16_t serverPort)
    {
        pollfd first[2] = {{listener_, POLLIN, 0}, {drop_[0], POLLIN, 0}};
        // poll gives 0 on timeout and -1 on error; both end the thread, as does a drop that comes
        // before a client does.
        if (poll(first, 2, 60000) <= 0 || first[1].revents != 0)
            return;
        int client = accept(listener_, nullptr, nullptr);
        int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = Loopback_(serverPort);
        // A refused connection is folded into server = -1, so the loop below never opens and the
        // final loop closes just the client.
        if (server >= 0 && connect(server, (sockaddr*)&sa, sizeof sa) != 0)
        {
            close(server);
            server = -1;
        }
        char buffer[16384];
        for (bool open = client >= 0 && server >= 0; open;)
        {
            // The order matters: client at 0 and server at 1 make p[1 - i] the opposite side of
            // p[i].
            pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {drop_[0], POLLIN, 0}};
            // The drop is looked at before the data, so bytes that became readable together with
            // it are not forwarded.
            if (poll(p, 3, 60000) <= 0 || p[2].revents != 0)
                break;
            // Any revents bit leads to recv, not just POLLIN: a hangup or an error then shows up
            // as n <= 0 and ends the loop.
            for (int i = 0; i < 2 && open; ++i)
                if (p[i].revents != 0)
                {
                    ssize_t n = recv(p[i].fd, buffer, sizeof buffer, 0);
                    // The test n > 0 comes first, so a -1 from recv is never cast to a huge size_t
                    // length.
                    open = n > 0 && e2e::WriteAll(p[1 - i].fd, std::string(buffer, (size_t)n));
                }
        }
        for (int fd : {client, server})
            if (fd >= 0)
                close(fd);
    }
};

// Besides the framework's calls, several tests run TearDown and SetUp by hand to get a fresh
// server and directory in mid-test. Both therefore have to work repeatedly on the same object.
class XmppSignInE2eTest : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    // These record what has been built, so that TearDown can undo a setup or a login that stopped
    // at a failed assertion.
    bool signaling = false, stackBuilt = false, connectionBuilt = false;
    std::string dir;
    e2e::EjabberdServer server;
    ZelXmppSignalingStack stack;
    ZelXmppSignalingConnection connection;
    e2e::XmppConnectionEvents events;

    void SetUp() override
    {
        // Writing to a connection that the peer has closed must come back as an error; by default
        // SIGPIPE would end the whole test process.
        signal(SIGPIPE, SIG_IGN);
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        // The assignment inside the assertion is intended: TearDown uninitializes signaling only
        // if this succeeded.
        ASSERT_TRUE(signaling = ZelSignalingInitialize());
        const char* failed = Build(A_());
        ASSERT_EQ(failed, nullptr) << failed;
        dir = e2e::MakeTempDir("zelxmppsignin");
        ASSERT_FALSE(dir.empty());
    }

    // Takes things down from the top: the XMPP stack and connection first, while the transports
    // under them still exist, then the server, the TLS client stack and signaling. The directory
    // goes last, since the server was started in it. It also runs after a skipped or failed SetUp.
    void TearDown() override
    {
        e2e::TakeDownXmppStack(&stack, &stackBuilt, &connection, &connectionBuilt);
        server.Stop();
        Destroy();
        if (signaling)
            ZelSignalingUninitialize();
        if (!dir.empty())
            e2e::RemoveTempDir(dir);
    }

    /* A connection to the server's port through the TLS transport that trusts the test's authority. */
    void Connect(const char* user, const char* secret, int32_t kind, uint16_t port,
                 const std::string& host = "localhost")
    {
        // The flag is set right after construction, so a failed assertion further down still
        // leaves the stack to be destructed by TearDown.
        ASSERT_NE(nullptr, ZelXmppSignalingStackConstruct(&stack, ZelSocketTimerLoopGetTimerManager(&loop), A_()));
        stackBuilt = true;
        ZelTransportAddress local;
        ASSERT_NE(nullptr, ZelTransportAddressConstruct(&local, &tls.base));
        // The authority's certificate is looked up in dir, the directory the tests hand to
        // server.Start, so the server has to be started before Connect is called.
        ZelString ca;
        ZelStringConstructCStr(&ca, (dir + "/ca.crt").c_str(), A_());
        EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
        ZelStringDestruct(&ca);
        EXPECT_TRUE(ZelXmppSignalingStackAddListener(&stack, "xmpp:client", &local));
        ZelTransportAddressDestruct(&local);
        // An IPv6 host comes with its brackets, as "[::1]", to keep its colons apart from the
        // port's: port 5222 would give "[::1]:5222".
        const std::string text = host + ":" + std::to_string(port);
        ZelTransportAddress address;
        ASSERT_NE(nullptr, ZelTransportAddressConstructFromString(&address, &tls.base, text.c_str(), text.size()));
        LogIn("xmpp://localhost", &address, user, secret, kind);
        ZelTransportAddressDestruct(&address);
    }

    /* The connection on the stack, its stack started, its login begun. */
    void LogIn(const char* service, const ZelTransportAddress* address, const char* user, const char* secret,
               int32_t kind)
    {
        ZelUri uri;
        ASSERT_NE(nullptr, ZelUriConstructCStr(&uri, service, A_()));
        ZelLoginCredentials credentials;
        ASSERT_NE(nullptr, ZelLoginCredentialsConstruct(&credentials, user, secret, kind, NULL, A_()));
        // The result is kept instead of asserted here: an ASSERT returns from the function at once
        // and would skip the two destructs below.
        connectionBuilt = ZelXmppSignalingConnectionConstruct(&connection, events.Handlers(), NULL, &stack, &uri,
                                                              address, &credentials,
                                                              ZelSocketTimerLoopGetTimerManager(&loop), A_()) != NULL;
        ZelLoginCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ASSERT_TRUE(connectionBuilt);
        ASSERT_TRUE(ZelXmppSignalingStackStart(&stack));
        // The listener is in place before Login, so that the first report of the login cannot
        // arrive with nobody to record it.
        connection.interface.table->SetListener(&connection.interface, events.Listener());
        // A 0 means only that the login has begun. Its outcome comes later as an event such as
        // "login 0" or "login 7", which the caller waits for.
        ASSERT_EQ(0, connection.interface.table->Login(&connection.interface));
    }

    /* Signs in over a framed stream of the registered WebSocket transport and out again, then takes
       the stack, the connection and the transport down. */
    void SignInAndOutOverWebSocket(ZelWsTransport* ws, const std::string& service, const ZelTransportAddress* address,
                                   const char* user, const char* secret, int32_t kind, bool secure)
    {
        LogIn(service.c_str(), address, user, secret, kind);
        // A failed ASSERT inside LogIn returns from LogIn alone, so the failure is checked here.
        // The block itself uses EXPECT, so that the takedown below is reached in either case.
        if (!HasFatalFailure())
        {
            EXPECT_TRUE(events.WaitFor("login 0")) << Joined();
            EXPECT_TRUE(connection.framing);
            EXPECT_EQ(secure, (bool)connection.interface.table->IsSecure(&connection.interface));
            /* Requests in turn: the server reads each message as one stanza, so nothing may ride
               along with the next one (it ends the stream otherwise). A keep-alive tick between
               them, as the timer would give one in a long call, must not end it either. */
            for (int i = 0; i < 3; ++i)
            {
                // Calls the timer's handler directly instead of waiting for the timer, between the
                // first and the second request.
                if (i == 1)
                    OnKeepAliveTimer(&connection.keepAliveTimer, &connection);
                EXPECT_NE(std::string::npos, AskServerItems().find("type=\"result\"")) << i << ": " << Joined();
            }
            // rfind with position 0 returns 0 just for events that begin with "logout". The check
            // has to come before the Logout below, after which "logout 0" is expected.
            for (const std::string& e : events.Events())
                EXPECT_NE(0u, e.rfind("logout", 0)) << "the server ended the stream: " << Joined();
            EXPECT_EQ(0, connection.interface.table->Logout(&connection.interface));
            EXPECT_TRUE(events.WaitFor("logout 0")) << Joined();
        }
        // The connection was constructed on the stack, so it is destructed between the stack's
        // stop and its destruct. Only then is the transport they ran over unregistered.
        ZelXmppSignalingStackStop(&stack);
        if (connectionBuilt)
            ZelXmppSignalingConnectionDestruct(&connection);
        ZelXmppSignalingStackDestruct(&stack);
        // With the flags cleared, TearDown does not destruct the two a second time.
        stackBuilt = connectionBuilt = false;
        // ws is a local variable of the calling test, so the process-wide manager must let go of
        // it before that test returns.
        ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), &ws->base);
        ZelWsTransportDestruct(ws);
    }

    /* The server's disco#items answer, written out; "" when none came. */
    std::string AskServerItems()
    {
        ZelSharedPtr iq, query, payload;
        if (ZelXmppIqConstruct(&iq, "", 1u, A_()) == nullptr)
            return "";
        ZelXmppIqSetTo(&iq, "localhost");
        const bool built = ZelXmppDiscoItemsQueryConstruct(&query, A_()) != nullptr &&
                           ZelXmppIqPayloadConstructDiscoItems(&payload, &query, A_()) != nullptr;
        // Carries the reply from the response callback to this function: the callback fills it
        // under the mutex, and the wait below watches done.
        struct Answer
        {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            std::string text;
        } answer;
        bool sent = false;
        if (built)
        {
            ZelXmppIqSetPayload(&iq, &payload);
            // The lambda captures nothing and gets its Answer through the data pointer given as
            // the last argument.
            sent = ZelXmppSignalingConnectionSendRequest(
                       &connection, &iq,
                       [](ZelTransaction*, const ZelSharedPtr* response, void* data) {
                           Answer* a = static_cast<Answer*>(data);
                           ZelString text;
                           ZelStringConstructDefault(&text, A_());
                           if (response != NULL)
                               ZelXmppClientIqWrite(response, 0, &text);
                           // done is set even when response is null, so the wait ends at once and
                           // the caller gets "" instead of sitting out the timeout.
                           std::lock_guard<std::mutex> lock(a->m);
                           // Copied into the std::string before the ZelString that holds the
                           // characters is destructed.
                           a->text = ZelStringCStr(&text);
                           a->done = true;
                           a->cv.notify_all();
                           ZelStringDestruct(&text);
                       },
                       &answer) != nullptr;
            ZelSharedPtrDestruct(&payload);
            ZelSharedPtrDestruct(&query);
        }
        ZelSharedPtrDestruct(&iq);
        // sent is tested first: without a request under way no callback would come, and waiting
        // would only use up the timeout.
        if (!sent || !e2e::WaitFor(answer.m, answer.cv, [&] { return answer.done; }))
            return "";
        std::lock_guard<std::mutex> lock(answer.m);
        return answer.text;
    }

    // The events so far in one line for failure messages, for example "login 0; connected; ".
    std::string Joined()
    {
        std::string text;
        for (const std::string& e : events.Events())
            text += e + "; ";
        return text;
    }

    // Gives "" when the connection has no JID, so that a comparison in a test fails with a message
    // instead of reading a null pointer.
    std::string Jid()
    {
        const ZelString* jid = connection.interface.table->GetJid(&connection.interface);
        return jid != NULL ? ZelStringCStr(jid) : "";
    }
};

/* Each password mechanism over a real STARTTLS upgrade, then a logout. */
TEST_F(XmppSignInE2eTest, PasswordMechanismsOverStarttls)
{
    struct Case
    {
        const char* mechanism;
        std::vector<std::string> disabled;
    };
    // Each row disables the mechanisms of the rows above it, which forces the next choice: without
    // SCRAM-SHA-1 the connection must settle on DIGEST-MD5, and without both on PLAIN.
    const Case cases[] = {
        {"SCRAM-SHA-1", {}},
        {"DIGEST-MD5", {"SCRAM-SHA-1"}},
        {"PLAIN", {"SCRAM-SHA-1", "DIGEST-MD5"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mechanism);
        e2e::EjabberdOptions options;
        options.disabledMechanisms = c.disabled;
        options.directTls = false;
        ASSERT_TRUE(server.Start(dir, options)) << server.failure;
        /* A tenant token serves as a password too: long, and with every Base64 sign. */
        const std::string token = "eyJhbGciOiJSUzI1NiJ9+/" + std::string(300, 'Q') + "x/y+z==";
        // The password is 329 characters long: 22 in front, 300 times Q and 7 at the end.
        ASSERT_TRUE(server.Register("carol", token));
        /* The card named by the environment is published once bound. */
        ASSERT_TRUE(e2e::WriteFile(dir + "/card.xml", "<vCard xmlns='vcard-temp'><FN>Alice " + std::string(c.mechanism) +
                                                          "</FN><PHOTO><TYPE>image/png</TYPE><BINVAL>iVBO\n  Rw0K\n</BINVAL>"
                                                          "</PHOTO></vCard>"));
        // Set before Connect, so that the session finds it when it is up. The card's name holds
        // the mechanism, as in "Alice PLAIN", so the poll below is met by this round's card alone.
        setenv("ZEL_XMPP_MYVCARD", (dir + "/card.xml").c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(Connect("alice@localhost", "secret1", 1, server.starttlsPort));
        ASSERT_TRUE(events.WaitFor("login 0")) << Joined();
        EXPECT_EQ(c.mechanism, std::string(connection.mechanism));
        EXPECT_TRUE(connection.interface.table->IsSecure(&connection.interface));
        // Position 0 means that the JID begins with the account and a slash; the resource after it
        // is left open.
        EXPECT_EQ(0u, Jid().find("alice@localhost/"));
        EXPECT_TRUE(e2e::PollUntil(
            [&] { return server.CtlOutput("get_vcard alice localhost FN").find(std::string("Alice ") + c.mechanism) !=
                         std::string::npos; }));
        /* The card is read once the session is up, which may come after the login report. */
        unsetenv("ZEL_XMPP_MYVCARD");
        EXPECT_EQ(0, connection.interface.table->Logout(&connection.interface));
        EXPECT_TRUE(events.WaitFor("logout 0"));
        /* The server has no token extension: its error gives no credentials. */
        std::vector<std::string> all = events.Events();
        EXPECT_EQ(all.end(), std::find(all.begin(), all.end(), "credentials 3"));

        // Replaces just the stack and the connection. The server and the transports stay up, so
        // carol signs in to the same server with the same mechanism.
        ZelXmppSignalingStackStop(&stack);
        ZelXmppSignalingConnectionDestruct(&connection);
        ZelXmppSignalingStackDestruct(&stack);
        stackBuilt = connectionBuilt = false;
        // Without this, alice's "login 0" would satisfy the wait for carol's.
        events.Clear();
        ASSERT_NO_FATAL_FAILURE(Connect("carol@localhost", token.c_str(), 1, server.starttlsPort));
        EXPECT_TRUE(events.WaitFor("login 0")) << Joined();
        EXPECT_EQ(c.mechanism, std::string(connection.mechanism));
        // The next mechanism needs a server with other options. Clearing after TearDown also
        // discards events reported during the takedown, and the closing SetUp leaves a whole
        // fixture for the next round or the framework's own TearDown.
        TearDown();
        events.Clear();
        SetUp();
    }
}

/* A session as ejabberd writes it, "xml:lang" on the stream and its stanzas: the parser reads every
   element without a warning, so that a good call's log holds none per stanza. */
TEST_F(XmppSignInE2eTest, ServerStanzasReadWithoutParserWarnings)
{
    // Capturing starts before the connection exists, so that the stream's opening is covered too.
    ZelLogCapture parser(ZelXsdParserGetLogCategory(), {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
    ASSERT_TRUE(server.Start(dir)) << server.failure;
    ASSERT_NO_FATAL_FAILURE(Connect("alice@localhost", "secret1", 1, server.starttlsPort));
    ASSERT_TRUE(events.WaitFor("login 0")) << Joined();
    EXPECT_NE(std::string::npos, AskServerItems().find("type=\"result\""));
    /* Our presence comes back from the server with its language. */
    ZelSharedPtr presence;
    ASSERT_NE(nullptr, ZelXmppPresenceConstruct(&presence, A_()));
    EXPECT_TRUE(ZelXmppSignalingConnectionSendPresence(&connection, &presence));
    ZelSharedPtrDestruct(&presence);
    EXPECT_TRUE(events.WaitForStanzas(0, 1)) << events.Presences();
    EXPECT_EQ(0, connection.interface.table->Logout(&connection.interface));
    EXPECT_TRUE(events.WaitFor("logout 0")) << Joined();
    // The stack is stopped before the messages are compared, so that no stanza is still being
    // read.
    ZelXmppSignalingStackStop(&stack);
    EXPECT_EQ(std::vector<std::string>{}, parser.Messages());
}

// The number tells the cases apart: a wrong password must give "login 7", where a server without
// TLS gives "login 1", and a kicked session "logout 4", where a lost connection gives "logout 1".
TEST_F(XmppSignInE2eTest, WrongPasswordAndKickedSession)
{
    ASSERT_TRUE(server.Start(dir)) << server.failure;
    ASSERT_NO_FATAL_FAILURE(Connect("alice@localhost", "wrong", 1, server.starttlsPort));
    EXPECT_TRUE(events.WaitFor("login 7"));
    TearDown();
    events.Clear();
    SetUp();
    ASSERT_TRUE(server.Start(dir)) << server.failure;
    ASSERT_NO_FATAL_FAILURE(Connect("alice@localhost", "secret1", 1, server.starttlsPort));
    ASSERT_TRUE(events.WaitFor("login 0"));
    // The kick command needs the resource alone. For "alice@localhost/abc" the slash is at 15, so
    // substr(16) gives "abc".
    const std::string resource = Jid().substr(Jid().find('/') + 1);
    ASSERT_EQ(0, e2e::RunCommand(server.Ctl("kick_session alice localhost '" + resource + "' bye")));
    EXPECT_TRUE(events.WaitFor("logout 4"));
    // Stopping first lets the comparison cover the whole session: one login, one logout and
    // nothing after them.
    ZelXmppSignalingStackStop(&stack);
    EXPECT_EQ((std::vector<std::string>{"login 0", "connected", "logout 4"}), events.Events());
}

TEST_F(XmppSignInE2eTest, TokenAndAnonymous)
{
    e2e::EjabberdOptions options;
    options.anonymous = true;
    ASSERT_TRUE(server.Start(dir, options)) << server.failure;
    /* The token opens the last line; Erlang may report on the lines before it. */
    const std::string out = server.CtlOutput("oauth_issue_token alice@localhost 3600 sasl_auth");
    // When the output has no newline, rfind gives npos, and npos + 1 wraps to 0, so the whole
    // output counts as the last line.
    const std::string line = out.substr(out.rfind('\n') + 1);
    // Cuts at the first blank or tab. A line without either is taken whole, since substr accepts
    // npos as its length.
    const std::string token = line.substr(0, line.find_first_of(" \t"));
    if (token.empty())
        GTEST_SKIP() << "ejabberd issues no tokens here";
    // Kind 3 goes with a token and must lead to X-OAUTH2; the password logins pass 1, and the
    // guest below passes 0 with empty user and secret.
    ASSERT_NO_FATAL_FAILURE(Connect("alice@localhost", token.c_str(), 3, server.starttlsPort));
    ASSERT_TRUE(events.WaitFor("login 0"));
    EXPECT_EQ("X-OAUTH2", std::string(connection.mechanism));
    TearDown();
    events.Clear();
    SetUp();
    // SetUp made a new empty directory, so the server is started again before Connect looks for
    // its certificate there.
    ASSERT_TRUE(server.Start(dir, options)) << server.failure;
    ASSERT_NO_FATAL_FAILURE(Connect("", "", 0, server.starttlsPort));
    ASSERT_TRUE(events.WaitFor("login 0"));
    EXPECT_EQ("ANONYMOUS", std::string(connection.mechanism));
    EXPECT_TRUE(connection.interface.table->IsSecure(&connection.interface));
}

/* A server that offers no TLS (or a path that took STARTTLS away) gets nothing of a session, a
   guest's neither, and the refusal is a failed connection, not the credentials'. */
TEST_F(XmppSignInE2eTest, ServerWithoutTlsIsRefusedGuestsIncluded)
{
    e2e::EjabberdOptions options;
    options.starttls = options.directTls = false;
    // The plain listener and ANONYMOUS are both switched on, so that the missing TLS is what
    // stands in the way of the guest.
    options.plainClient = options.anonymous = true;
    ASSERT_TRUE(server.Start(dir, options)) << server.failure;
    const struct
    {
        const char* user;
        const char* secret;
        int32_t kind;
    } logins[] = {{"", "", 0}, {"alice@localhost", "secret1", 1}};
    for (const auto& login : logins)
    {
        SCOPED_TRACE(login.kind);
        ASSERT_NO_FATAL_FAILURE(Connect(login.user, login.secret, login.kind, server.plainPort));
        // Waits for whatever comes first, so that a wrong outcome fails at the comparison below
        // instead of after a timeout.
        ASSERT_TRUE(events.WaitForAny());
        EXPECT_EQ((std::vector<std::string>{"login 1"}), events.Events());
        EXPECT_EQ(nullptr, connection.mechanism) << "no mechanism was chosen, so nothing of the session left";
        TearDown();
        events.Clear();
        SetUp();
        // Started at the end of the round because the first server was started before the loop;
        // each login thus finds one running.
        ASSERT_TRUE(server.Start(dir, options)) << server.failure;
    }
}

TEST_F(XmppSignInE2eTest, ComponentHandshake)
{
    e2e::EjabberdOptions options;
    options.componentName = "comp.localhost";
    options.componentSecret = "s3cret";
    ASSERT_TRUE(server.Start(dir, options)) << server.failure;
    ASSERT_NO_FATAL_FAILURE(Connect("comp.localhost", "s3cret", 1, server.componentPort));
    ASSERT_TRUE(events.WaitFor("login 0"));
    // A component's JID is its bare name, without the resource that a client's session gets.
    EXPECT_EQ("comp.localhost", Jid());
    TearDown();
    events.Clear();
    SetUp();
    ASSERT_TRUE(server.Start(dir, options)) << server.failure;
    ASSERT_NO_FATAL_FAILURE(Connect("comp.localhost", "wrong", 1, server.componentPort));
    ASSERT_TRUE(events.WaitForAny());
    // The number of the failure is left open; what counts is that the first event is not a
    // successful login.
    EXPECT_NE("login 0", events.Events()[0]);
}

/* An "https" service address: host-meta over TLS names the WebSocket, and the stream runs over wss. */
TEST_F(XmppSignInE2eTest, WebSocketFoundThroughHostMeta)
{
    e2e::EjabberdOptions options;
    options.https = true;
    ASSERT_TRUE(server.Start(dir, options)) << server.failure;
    /* Sockets trust the test's authority through their local addresses. */
    ZelTransportAddress act, local;
    ASSERT_NE(nullptr, ZelTransportAddressConstruct(&act, ZelTcpTransportGetTransport(&tcp)));
    // The mode and its flag are set together: the flag says that the address carries a connection
    // mode.
    act.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_ACT;
    act.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    ASSERT_NE(nullptr, ZelTransportAddressConstruct(&local, &tls.base));
    ASSERT_NE(nullptr, ZelCsTlsTransportAddressCreate(&local, &tls, &act, A_()));
    ZelString ca;
    ZelStringConstructCStr(&ca, (dir + "/ca.crt").c_str(), A_());
    EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
    ZelStringDestruct(&ca);
    ZelWsTransport ws;
    ASSERT_NE(nullptr, ZelWsTransportConstruct(&ws, &tls.base, &local, "xmpp", ZEL_TRUE, A_()));
    // SignInAndOutOverWebSocket unregisters and destructs ws, so a test that registers one must
    // end through that call.
    ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), &ws.base));

    ASSERT_NE(nullptr, ZelXmppSignalingStackConstruct(&stack, ZelSocketTimerLoopGetTimerManager(&loop), A_()));
    stackBuilt = true;
    ZelTransportAddress wsLocal;
    ASSERT_NE(nullptr, ZelTransportAddressConstruct(&wsLocal, &ws.base));
    EXPECT_TRUE(ZelXmppSignalingStackAddListener(&stack, "xmpp-ws:client", &wsLocal));
    ZelTransportAddressDestruct(&wsLocal);
    // No path is given here, unlike the plain WebSocket test with its "/ws-xmpp": the stream's
    // address has to be discovered.
    const std::string service = "https://localhost:" + std::to_string(server.httpsPort);
    SignInAndOutOverWebSocket(&ws, service, &local, "alice@localhost", "secret1", 1, true);
    // local serves both the transport and the login above, so it is destructed only after the
    // helper has taken both down.
    ZelTransportAddressDestruct(&local);
    ZelTransportAddressDestruct(&act);
}

/* A relay drops the TCP connection of a bound stream: LogoutCompleted(1) once, and no timer left. */
TEST_F(XmppSignInE2eTest, RelayDropsTheConnectionMidSession)
{
    ASSERT_TRUE(server.Start(dir)) << server.failure;
    DroppingRelay relay;
    ASSERT_TRUE(relay.Start(server.starttlsPort));
    // The client is given the relay's port, so its TLS session runs through the relay to the
    // server unchanged.
    ASSERT_NO_FATAL_FAILURE(Connect("alice@localhost", "secret1", 1, relay.port));
    ASSERT_TRUE(events.WaitFor("login 0")) << Joined();
    EXPECT_TRUE(connection.interface.table->IsSecure(&connection.interface));
    relay.Drop();
    ASSERT_TRUE(events.WaitFor("logout 1")) << Joined();
    // The three timers must be idle already when the logout is reported, before the stack is
    // stopped.
    EXPECT_FALSE(ZelTimerIsActive(&connection.pingTimer) || ZelTimerIsActive(&connection.watchdogTimer) ||
                 ZelTimerIsActive(&connection.keepAliveTimer));
    ZelXmppSignalingStackStop(&stack);
    EXPECT_EQ((std::vector<std::string>{"login 0", "connected", "logout 1"}), events.Events());
}

/* The fixture's listeners on ::1, with a discovery domain of its own. */
TEST_F(XmppSignInE2eTest, FixtureOnIpv6WithExtraDomain)
{
    e2e::EjabberdOptions options;
    options.ipv6 = true;
    options.directTls = false;
    options.muc = false;
    options.extraDomains = {"search.localhost"};
    ASSERT_TRUE(server.Start(dir, options)) << server.failure;
    ASSERT_NO_FATAL_FAILURE(Connect("alice@localhost", "secret1", 1, server.starttlsPort, "[::1]"));
    ASSERT_TRUE(events.WaitFor("login 0")) << Joined();
    /* The server's items name the extra domain. */
    const std::string answer = AskServerItems();
    EXPECT_NE(std::string::npos, answer.find("jid=\"search.localhost\"")) << answer;
}

TEST_F(XmppSignInE2eTest, FixtureOnPlainWebSocket)
{
    e2e::EjabberdOptions options;
    options.starttls = options.directTls = false;
    options.plainWebSocket = options.anonymous = true;
    ASSERT_TRUE(server.Start(dir, options)) << server.failure;
    ZelWsTransport ws;
    ASSERT_NE(nullptr, ZelWsTransportConstruct(&ws, ZelTcpTransportGetTransport(&tcp), NULL, "xmpp", ZEL_TRUE, A_()));
    ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), &ws.base));
    ASSERT_NE(nullptr, ZelXmppSignalingStackConstruct(&stack, ZelSocketTimerLoopGetTimerManager(&loop), A_()));
    stackBuilt = true;
    const std::string service = "ws://localhost:" + std::to_string(server.wsPort) + "/ws-xmpp";
    // No TLS at all here: the guest is still let in over "ws", IsSecure must say false, and a null
    // address leaves the service URI to say where to connect.
    SignInAndOutOverWebSocket(&ws, service, NULL, "", "", 0, false);
}

} // namespace QUILO_UNITY_ID
} // namespace
