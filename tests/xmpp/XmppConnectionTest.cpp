/* The XMPP connection against a scripted server on loopback: the client's stream over the engine's
 * TCP and TLS transports (TLS starting in the clear), the server a plain socket of the test that
 * reads what the client writes and answers with prepared text. */

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/OtherThreadCall.h"
#include "tests/support/SchemaTestSupport.h"
#include "tests/support/SocketlessTransport.h"
#include "tests/support/TlsClientStack.h"
#include "tests/support/XmppConnectionEvents.h"
#include "tests/support/XmppScriptedServer.h"
#include "tests/support/XmppStackTakeDown.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "model/source/ZelSignalingData.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppConference/ZelSchemaXmppConference.h"
#include "schemas/XmppMucUser/ZelSchemaXmppMucUser.h"
#include "signaling/ZelCmcpModule.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTransport.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"
#include "xmpp/ZelXmppProtocol.h"
#include "xmpp/ZelXmppSasl.h"
#include "xmpp/ZelXmppSignalingConnection.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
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

#define HEADER_ "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='localhost' version='1.0'>"
#define SASL_NS_ "urn:ietf:params:xml:ns:xmpp-sasl"
#define FEATURES_(inner) "<stream:features>" inner "</stream:features>"
#define MECHANISMS_(inner) "<mechanisms xmlns='" SASL_NS_ "'>" inner "</mechanisms>"
#define BIND_SESSION_ "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>"

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

std::string Base64(const std::string& bytes)
{
    ZelString s;
    ZelStringConstructDefault(&s, A_());
    ZelBase64EncodeAppend(bytes.data(), bytes.size(), &s, ZEL_FALSE);
    std::string text(ZelStringCStr(&s), s.size);
    ZelStringDestruct(&s);
    return text;
}

std::string Unbase64(const std::string& text)
{
    ZelString s;
    ZelStringConstructDefault(&s, A_());
    ZelBase64DecodeAppend(text.data(), text.size(), &s);
    std::string bytes(ZelStringCStr(&s), s.size);
    ZelStringDestruct(&s);
    return bytes;
}

using e2e::ScriptedServer;

/* Every log line of the signaling category, packet lines included. */
void Capture_(ZelLogListener* listener, const ZelLogRecord* record);

struct LogCapture
{
    ZelLogListener listener;
    std::mutex m;
    std::string text;
};

void Capture_(ZelLogListener* listener, const ZelLogRecord* record)
{
    LogCapture* capture = static_cast<LogCapture*>(listener->userData);
    std::lock_guard<std::mutex> lock(capture->m);
    capture->text += record->message;
    capture->text += '\n';
}

class XmppConnectionTest : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    bool signaling = false, stackBuilt = false, connectionBuilt = false;
    ZelXmppSignalingStack stack;
    ZelXmppSignalingConnection connection;
    std::string caFile; /* the only authority the client trusts; the system's when empty */
    std::unique_ptr<ScriptedServer> serverHolder;
    std::unique_ptr<e2e::XmppConnectionEvents> recorderHolder;
    LogCapture log;

    ScriptedServer& Server() { return *serverHolder; }
    e2e::XmppConnectionEvents& Rec() { return *recorderHolder; }

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(signaling = ZelSignalingInitialize());
        const char* failed = Build(A_());
        ASSERT_EQ(failed, nullptr) << failed;
        ZelLogListenerConstruct(&log.listener, Capture_, &log, A_());
        ZelLogListenerSetLevelsForCategory(&log.listener, ZEL_LOG_LEVELS_ALL, ZelSignalingGetLogCategory());
        ZelLogAddListener(&log.listener);
        serverHolder.reset(new ScriptedServer());
        recorderHolder.reset(new e2e::XmppConnectionEvents());
        ASSERT_TRUE(Server().Start());
        ASSERT_NE(nullptr, ZelXmppSignalingStackConstruct(&stack, ZelSocketTimerLoopGetTimerManager(&loop), A_()));
        stackBuilt = true;
    }

    void TearDown() override
    {
        e2e::TakeDownXmppStack(&stack, &stackBuilt, &connection, &connectionBuilt);
        serverHolder.reset();
        recorderHolder.reset();
        ZelLogRemoveListener(&log.listener);
        ZelLogListenerDestruct(&log.listener);
        Destroy();
        if (signaling)
            ZelSignalingUninitialize();
        signaling = false;
        log.text.clear();
    }

    /* A case of a table starts from nothing. */
    void Restart()
    {
        TearDown();
        SetUp();
    }

    /* A client of the scripted server, logged in as far as its stream header. */
    void Open(const char* user, const char* secret, int32_t kind, bool allowClear)
    {
        ASSERT_NO_FATAL_FAILURE(Construct(user, secret, kind));
        ZelXmppSignalingConnectionAllowUnencryptedAuth(&connection, allowClear);
        ASSERT_TRUE(ZelXmppSignalingStackStart(&stack));
        connection.interface.table->SetListener(&connection.interface, Rec().Listener());
        ASSERT_EQ(0, connection.interface.table->Login(&connection.interface));
        ASSERT_TRUE(Server().Accept());
        ASSERT_NE("", Server().Expect("version=\"1.0\">"));
    }

    /* A client of the scripted server that has not logged in. */
    void Construct(const char* user, const char* secret, int32_t kind)
    {
        if (!caFile.empty())
        {
            ZelTransportAddress local;
            ASSERT_NE(nullptr, ZelTransportAddressConstruct(&local, &tls.base));
            ZelString ca;
            ZelStringConstructCStr(&ca, caFile.c_str(), A_());
            EXPECT_TRUE(
                ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
            ZelStringDestruct(&ca);
            EXPECT_TRUE(ZelXmppSignalingStackAddListener(&stack, "xmpp:client", &local));
            ZelTransportAddressDestruct(&local);
        }
        ZelUri uri;
        ASSERT_NE(nullptr, ZelUriConstructCStr(&uri, "xmpp://localhost", A_()));
        ZelLoginCredentials credentials;
        ASSERT_NE(nullptr, ZelLoginCredentialsConstruct(&credentials, user, secret, kind, "app", A_()));
        ZelTransportAddress address;
        const std::string text = "127.0.0.1:" + std::to_string(Server().port);
        ASSERT_NE(nullptr, ZelTransportAddressConstructFromString(&address, &tls.base, text.c_str(), text.size()));
        connectionBuilt = ZelXmppSignalingConnectionConstruct(&connection, Rec().Handlers(), NULL, &stack, &uri,
                                                              &address, &credentials,
                                                              ZelSocketTimerLoopGetTimerManager(&loop), A_()) != NULL;
        ZelTransportAddressDestruct(&address);
        ZelLoginCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ASSERT_TRUE(connectionBuilt);
    }

    /* The id of the next iq request that contains the text. */
    std::string ExpectIq(const std::string& needle)
    {
        std::string text = Server().Expect(needle);
        std::smatch match;
        std::string tail = text.substr(text.rfind("<iq"));
        return std::regex_search(tail, match, std::regex("id=\"(\\d+)\"")) ? match[1].str() : "";
    }

    /* PLAIN through binding: the stream is connected afterwards. */
    void LogIn()
    {
        ASSERT_NO_FATAL_FAILURE(Open("alice@localhost", "secret1", 1, true));
        Server().Send(HEADER_ FEATURES_(MECHANISMS_("<mechanism>PLAIN</mechanism>")));
        ASSERT_NE("", Server().Expect("</auth>"));
        ASSERT_NO_FATAL_FAILURE(Bind());
    }

    /* From the server's SASL success through binding. */
    void Bind()
    {
        Server().Send("<success xmlns='" SASL_NS_ "'/>");
        ASSERT_NE("", Server().Expect("version=\"1.0\">"));
        Server().Send(HEADER_ FEATURES_(BIND_SESSION_));
        std::string bind = ExpectIq("</iq>");
        ASSERT_NE("", bind);
        Server().Send("<iq type='result' id='" + bind +
                    "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@localhost/r1</jid></bind></iq>");
        ASSERT_TRUE(Rec().WaitFor("login 0"));
        ASSERT_TRUE(Rec().WaitFor("connected"));
    }

    /* SASL outcomes: on a stream the test lets authenticate in the clear, or after STARTTLS. */
    void SaslCases(bool overTls)
    {
        const auto challenge = [](const std::string& bytes)
        { return "<challenge xmlns='" SASL_NS_ "'>" + Base64(bytes) + "</challenge>"; };
        const std::string randomChallenge =
            challenge(std::string("\x9f\x03\xe1\x7a\x00\xc4\x51\xfe\x2b\x88\x10\x6d", 12));
        const std::string noIterations = challenge("r=abc,s=QSXCR+Q6sek8bf92,i=0");
        const std::string noNonce = challenge("realm=\"localhost\",qop=\"auth\",algorithm=md5-sess");
        const char* refused = "<failure xmlns='" SASL_NS_ "'><not-authorized/></failure>";
        const char* success = "<success xmlns='" SASL_NS_ "'/>";
        struct Case
        {
            const char* name;
            const char* mechanism;
            const char* script; /* the server's answer to the auth */
            const char* after;  /* what the server sends next, or nullptr */
            const char* event;
            bool closes;      /* the client ends the stream itself */
            size_t responses; /* how many steps the client answered */
            const char* logged = nullptr; /* the failure's log line */
        };
        const Case cases[] = {
            {"not-authorized", "PLAIN", refused, nullptr, "login 7", false, 0, "Login failed: notAuthorized"},
            /* The server's text is logged as it is, even when empty. */
            {"not-authorized with a text", "PLAIN",
             "<failure xmlns='" SASL_NS_ "'><not-authorized/><text>Wrong password</text></failure>", nullptr,
             "login 7", false, 0, "Login failed: Wrong password"},
            {"not-authorized with an empty text", "PLAIN",
             "<failure xmlns='" SASL_NS_ "'><not-authorized/><text/></failure>", nullptr, "login 7", false, 0,
             "Login failed: "},
            {"account-disabled", "PLAIN", "<failure xmlns='" SASL_NS_ "'><account-disabled/></failure>",
             nullptr, "login 6", false, 0},
            {"aborted", "PLAIN", "<failure xmlns='" SASL_NS_ "'><aborted/></failure>", nullptr, "login 8",
             false, 0},
            {"no condition", "PLAIN", "<failure xmlns='" SASL_NS_ "'></failure>", nullptr, "login 8", false,
             0, "Login failed: unknown error"},
            {"SCRAM wrong signature", "SCRAM-SHA-1", "SIGNATURE", nullptr, "login 8", true, 1},
            /* A challenge no step answers gets no response, and the server's failure ends the login. */
            {"SCRAM nonce not ours", "SCRAM-SHA-1", "NONCE", refused, "login 7", false, 0},
            {"DIGEST-MD5 wrong rspauth", "DIGEST-MD5", "RSPAUTH", refused, "login 7", false, 1},
            {"SCRAM challenge not Base64", "SCRAM-SHA-1",
             "<challenge xmlns='" SASL_NS_ "'>r=%%not*base64</challenge>", refused, "login 7", false, 0},
            {"SCRAM challenge of random bytes", "SCRAM-SHA-1", randomChallenge.c_str(), refused, "login 7",
             false, 0},
            {"a challenge to PLAIN", "PLAIN", randomChallenge.c_str(), refused, "login 7", false, 0},
            /* Nor can a success make up for the step left unanswered. */
            {"SCRAM challenge without iterations, then success", "SCRAM-SHA-1", noIterations.c_str(), success,
             "login 8", true, 0},
            {"DIGEST-MD5 challenge without a nonce, then success", "DIGEST-MD5", noNonce.c_str(), success,
             "login 8", true, 0},
            {"DIGEST-MD5 wrong rspauth, then success", "DIGEST-MD5", "RSPAUTH", success, "login 8", true, 1},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            Restart();
            ASSERT_NO_FATAL_FAILURE(Open("alice@localhost", "secret1", 1, !overTls));
            if (overTls)
                ASSERT_NO_FATAL_FAILURE(StartTls());
            Server().Send(std::string(HEADER_) +
                          "<stream:features><mechanisms xmlns='" SASL_NS_ "'><mechanism>" + c.mechanism +
                          "</mechanism></mechanisms></stream:features>");
            std::string auth = Server().Expect("</auth>");
            ASSERT_NE("", auth);
            const std::string script = c.script;
            if (script == "NONCE")
                Server().Send("<challenge xmlns='" SASL_NS_ "'>" +
                              Base64("r=someoneelse,s=QSXCR+Q6sek8bf92,i=4096") + "</challenge>");
            else if (script == "SIGNATURE")
            {
                std::smatch m;
                std::string first = auth.substr(auth.rfind('>', auth.size() - 8) + 1);
                first = Unbase64(first.substr(0, first.find('<')));
                ASSERT_TRUE(std::regex_search(first, m, std::regex("r=([0-9A-F]+)")));
                Server().Send("<challenge xmlns='" SASL_NS_ "'>" +
                              Base64("r=" + m[1].str() + "srv,s=QSXCR+Q6sek8bf92,i=16") + "</challenge>");
                ASSERT_NE("", Server().Expect("</response>"));
                Server().Send("<success xmlns='" SASL_NS_ "'>" + Base64("v=rmF9pqV8S7suAoZWja4dJRkFsKQ=") +
                              "</success>");
            }
            else if (script == "RSPAUTH")
            {
                Server().Send(
                    "<challenge xmlns='" SASL_NS_ "'>" +
                    Base64(
                        "realm=\"localhost\",nonce=\"abc\",qop=\"auth\",charset=utf-8,algorithm=md5-sess") +
                    "</challenge>");
                ASSERT_NE("", Server().Expect("</response>"));
                Server().Send("<challenge xmlns='" SASL_NS_ "'>" +
                              Base64("rspauth=00000000000000000000000000000000") + "</challenge>");
            }
            else
                Server().Send(script);
            if (c.after != nullptr)
                Server().Send(c.after);
            EXPECT_TRUE(Rec().WaitFor(c.event));
            if (c.closes)
                EXPECT_NE("", Server().Expect("</stream:stream>"));
            else
            {
                /* The next login's header comes after anything the client wrote for this one. */
                ASSERT_EQ(0, connection.interface.table->Login(&connection.interface));
                ASSERT_NE("", Server().Expect("version=\"1.0\">"));
                EXPECT_EQ(std::string::npos, Server().All().find("</stream:stream>"));
            }
            const std::string all = Server().All();
            size_t responses = 0;
            for (size_t at = all.find("<response"); at != std::string::npos;
                 at = all.find("<response", at + 1))
                ++responses;
            EXPECT_EQ(c.responses, responses);
            EXPECT_EQ(1u, Rec().Events().size());
            if (c.logged != nullptr)
                EXPECT_NE(std::string::npos, ("\n" + Log()).find("\n" + std::string(c.logged) + "\n"))
                    << Log();
        }
    }

    /* The server offers STARTTLS alone and takes the client's handshake; the client restarts the
       stream over TLS. */
    void StartTls()
    {
        Server().Send(
            HEADER_ FEATURES_("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"));
        ASSERT_NE("", Server().Expect("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\""));
        ASSERT_TRUE(Server().StartTls()) << Server().TlsError();
        ASSERT_NE("", Server().Expect("version=\"1.0\">"));
    }

    std::string Log()
    {
        std::lock_guard<std::mutex> lock(log.m);
        return log.text;
    }
};

/* A report can destroy the connection while a stream call of another thread is inside it: the
   destroy goes on only once that call has left, and the report's own leave, which comes last, frees
   the guard. */
TEST_F(XmppConnectionTest, DestroyedFromInsideAReportWhileAnotherThreadIsInside)
{
    ASSERT_NO_FATAL_FAILURE(Construct("alice@localhost", "secret1", 1));
    ZelCallbackGuard* guard = &connection.guard->guard;
    std::mutex m;
    std::condition_variable changed;
    bool inside = false, release = false, destroyed = false;
    std::string seen;
    std::thread call([&] {
        ZelXmppConnectionGuard* g = ZelXmppSignalingConnectionEnter_(&connection);
        ASSERT_NE(g, nullptr);
        std::unique_lock<std::mutex> hold(m);
        inside = true;
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
        /* What a stream call still reads of the connection. */
        seen = ZelStringCStr(&connection.domain);
        hold.unlock();
        ZelXmppSignalingConnectionLeave_(g);
    });
    {
        std::unique_lock<std::mutex> hold(m);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return inside; }));
    }
    std::thread report([&] {
        ZelXmppConnectionGuard* g = ZelXmppSignalingConnectionEnter_(&connection);
        ASSERT_NE(g, nullptr);
        ZelXmppSignalingConnectionDestruct(&connection);
        {
            std::lock_guard<std::mutex> hold(m);
            destroyed = true;
            changed.notify_all();
        }
        ZelXmppSignalingConnectionLeave_(g);
    });
    connectionBuilt = false;
    /* The other call goes on once the destroy waits for it (or, were it not to wait, has ended). */
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;)
    {
        std::unique_lock<std::mutex> hold(m);
        if (destroyed || ZelCallbackGuardGetWaiterCount(guard) != 0 || std::chrono::steady_clock::now() > limit)
            break;
        changed.wait_for(hold, std::chrono::milliseconds(5));
    }
    {
        std::lock_guard<std::mutex> hold(m);
        EXPECT_FALSE(destroyed) << "the destroy did not wait for the other thread's call";
        release = true;
        changed.notify_all();
    }
    call.join();
    report.join();
    EXPECT_EQ(seen, "localhost");
}

TEST_F(XmppConnectionTest, PlainLoginBindingTokensAndStanzas)
{
    ASSERT_NO_FATAL_FAILURE(Open("Alice@LocalHost", "secret1", 1, true));
    EXPECT_NE(std::string::npos, Server().All().find("from=\"alice@localhost\" to=\"localhost\""));
    Server().Send(HEADER_ FEATURES_(MECHANISMS_("<mechanism>X-OAUTH2</mechanism><mechanism>PLAIN</mechanism>")));
    std::string auth = Server().Expect("</auth>");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(auth, match, std::regex("mechanism=\"PLAIN\">([^<]*)</auth>"))) << auth;
    EXPECT_EQ(std::string("\0alice@localhost\0secret1", 24), Unbase64(match[1].str()));
    Server().Send("<success xmlns='" SASL_NS_ "'/>");
    ASSERT_NE("", Server().Expect("version=\"1.0\">"));
    Server().Send(HEADER_ FEATURES_(BIND_SESSION_));
    std::string bind = Server().Expect("</iq>");
    EXPECT_EQ(std::string::npos, bind.find("<resource>")) << "an empty resource is the server's choice";
    std::regex id("id=\"(\\d+)\"");
    ASSERT_TRUE(std::regex_search(bind, match, id));
    const std::string bindId = match[1].str();
    std::string session = Server().Expect("</iq>");
    ASSERT_NE(std::string::npos, session.find("urn:ietf:params:xml:ns:xmpp-session"));
    /* A result from elsewhere does not answer the request. */
    Server().Send("<iq type='result' from='mallory@localhost' id='" + bindId +
                "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@localhost/evil</jid></bind></iq>");
    Server().Send("<iq type='result' id='" + bindId +
                "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@localhost/r1</jid></bind></iq>");
    ASSERT_TRUE(Rec().WaitFor("connected"));
    EXPECT_EQ("alice@localhost/r1", std::string(ZelStringCStr(connection.interface.table->GetJid(&connection.interface))));
    EXPECT_EQ((std::vector<std::string>{"login 0", "connected"}), Rec().Events());

    /* Tokens: access then refresh, in that order, and in no log. */
    std::string token = ExpectIq("</iq>");
    ASSERT_NE("", token);
    Server().Send("<iq type='result' from='alice@localhost' id='" + token + "'><items xmlns='" ZEL_XMPP_TOKEN_AUTH_NS
                "'><access_token>QUNDRVNTLXRva2VuLTAxMjM0NTY3ODk=</access_token>"
                "<refresh_token>UkVGUkVTSC10b2tlbi05ODc2</refresh_token></items></iq>");
    ASSERT_TRUE(Rec().WaitForCount(4));
    EXPECT_EQ((std::vector<std::string>{"login 0", "connected", "credentials 3", "credentials 2"}), Rec().Events());
    EXPECT_EQ((std::vector<std::string>{"alice@localhost QUNDRVNTLXRva2VuLTAxMjM0NTY3ODk=",
                                        "alice@localhost UkVGUkVTSC10b2tlbi05ODc2"}),
              Rec().Credentials());

    /* Stanzas split at every byte, then two in one read. */
    const std::string message = "<message from='bob@localhost/x' type='chat'><body>hi</body></message>";
    const std::string presence = "<presence from='bob@localhost/x'><show>away</show></presence>";
    Server().SendByteByByte(message + presence);
    ASSERT_TRUE(Rec().WaitForStanzas(1, 1));
    Server().Send(message + message);
    ASSERT_TRUE(Rec().WaitForStanzas(3, 1));

    /* A request nobody serves is answered with an error that carries its payload. */
    Server().Send("<iq type='get' id='q1' from='localhost'><ping xmlns='urn:xmpp:ping'/></iq>");
    std::string answer = Server().Expect("</iq>");
    EXPECT_NE(std::string::npos, answer.find("type=\"error\"")) << answer;
    EXPECT_NE(std::string::npos, answer.find("id=\"q1\"")) << answer;
    EXPECT_NE(std::string::npos, answer.find("urn:xmpp:ping")) << answer;

    /* The server ends the stream: the client closes its own once and reports 4; nothing after. */
    Server().Send("</stream:stream>");
    ASSERT_TRUE(Rec().WaitFor("logout 4"));
    ASSERT_NE("", Server().Expect("</stream:stream>"));
    Server().Drop();
    ASSERT_TRUE(Server().WaitClosed());
    EXPECT_FALSE(ZelTimerIsActive(&connection.pingTimer) || ZelTimerIsActive(&connection.watchdogTimer) ||
                 ZelTimerIsActive(&connection.keepAliveTimer));
    ZelXmppSignalingStackStop(&stack);
    EXPECT_EQ(5u, Rec().Events().size());
    const std::string all = Server().All();
    EXPECT_EQ(all.find("</stream:stream>"), all.rfind("</stream:stream>"));

    const std::string logged = Log();
    EXPECT_NE(std::string::npos, logged.find("<access_token>[32 bytes]")) << "a token shows as its length";
    for (const std::string& secret : {std::string("secret1"), Base64(std::string("\0alice@localhost\0secret1", 24)),
                                      std::string("QUNDRVNTLXRva2VuLTAxMjM0NTY3ODk="), std::string("UkVGUkVTSC10b2tlbi05ODc2")})
        EXPECT_EQ(std::string::npos, logged.find(secret)) << secret;
}

/* A stream without TLS goes no further than its features unless the caller allows it: a server that
   offers no STARTTLS gets neither a secret nor a session, a guest's included. */
TEST_F(XmppConnectionTest, UnencryptedStreamTakesStarttlsOrIsRefused)
{
    struct Case
    {
        const char* name;
        int32_t kind;
        const char* features;
        bool allowClear;
        const char* sent; /* what the client answers with */
        const char* event;
    };
    const Case cases[] = {
        {"starttls after the mechanisms", 1,
         FEATURES_(MECHANISMS_("<mechanism>PLAIN</mechanism>") "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"),
         false, "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\">", nullptr},
        /* The refusal is the connection's: the credentials are not at fault. */
        {"PLAIN in the clear", 1, FEATURES_(MECHANISMS_("<mechanism>PLAIN</mechanism>")), false, "</stream:stream>",
         "login 1"},
        {"a token in the clear", 3, FEATURES_(MECHANISMS_("<mechanism>X-OAUTH2</mechanism>")), false,
         "</stream:stream>", "login 1"},
        {"binding alone in the clear", 1, FEATURES_(BIND_SESSION_), false, "</stream:stream>", "login 1"},
        {"no features in the clear", 1, FEATURES_(""), false, "</stream:stream>", "login 1"},
        {"binding in the clear, allowed", 1, FEATURES_(BIND_SESSION_), true, "urn:ietf:params:xml:ns:xmpp-bind",
         nullptr},
        /* A guest's session would carry its media keys in the clear. */
        {"ANONYMOUS in the clear", 0, FEATURES_(MECHANISMS_("<mechanism>ANONYMOUS</mechanism>")), false,
         "</stream:stream>", "login 1"},
        {"a guest's binding in the clear", 0, FEATURES_(BIND_SESSION_), false, "</stream:stream>", "login 1"},
        {"ANONYMOUS in the clear, allowed", 0, FEATURES_(MECHANISMS_("<mechanism>ANONYMOUS</mechanism>")), true,
         "mechanism=\"ANONYMOUS\"", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        ASSERT_NO_FATAL_FAILURE(Open(c.kind == 0 ? "" : "alice@localhost", "secret1", c.kind, c.allowClear));
        Server().Send(std::string(HEADER_) + c.features);
        ASSERT_NE("", Server().Expect(c.sent));
        if (c.event == nullptr)
            continue;
        EXPECT_TRUE(Rec().WaitFor(c.event));
        EXPECT_EQ((std::vector<std::string>{c.event}), Rec().Events());
        const std::string all = Server().All();
        EXPECT_EQ(std::string::npos, all.find("<auth")) << "no secret in the clear";
        EXPECT_EQ(std::string::npos, all.find("<iq")) << "no session in the clear";
        EXPECT_NE(std::string::npos, Log().find("without TLS")) << "the reason is logged";
    }
}

/* SASL outcomes on a stream the test lets authenticate in the clear. */
TEST_F(XmppConnectionTest, SaslFailuresAndServerProofs)
{
    SaslCases(false);
}

/* The second SCRAM login on a connection takes only its own server's proof: the first login's,
   replayed without a challenge, does not verify. */
TEST_F(XmppConnectionTest, SecondScramLoginTakesOnlyItsOwnServerSignature)
{
    ASSERT_NO_FATAL_FAILURE(Open("alice@localhost", "secret1", 1, true));
    Server().Send(HEADER_ FEATURES_(MECHANISMS_("<mechanism>SCRAM-SHA-1</mechanism>")));
    std::string auth = Server().Expect("</auth>");
    std::smatch m;
    std::string first = auth.substr(auth.rfind('>', auth.size() - 8) + 1);
    first = Unbase64(first.substr(0, first.find('<')));
    ASSERT_TRUE(std::regex_search(first, m, std::regex("r=([0-9A-F]+)")));
    const std::string serverFirst = "r=" + m[1].str() + "srv,s=QSXCR+Q6sek8bf92,i=16";
    Server().Send("<challenge xmlns='" SASL_NS_ "'>" + Base64(serverFirst) + "</challenge>");
    ASSERT_NE("", Server().Expect("</response>"));

    /* The proof the first login's server would send, as the server works it out. */
    ZelString message, password, signature, clientFinal;
    ZelStringConstructCStr(&message, first.c_str(), A_());
    ZelStringConstructCStr(&password, "secret1", A_());
    ZelStringConstructDefault(&signature, A_());
    ZelStringConstructDefault(&clientFinal, A_());
    ASSERT_EQ(ZEL_XMPP_SASL_ANSWER,
              ZelXmppSaslScramClientFinal(&message, serverFirst.data(), (uint32_t)serverFirst.size(),
                                          &password, &signature, &clientFinal));
    const std::string proof = "v=" + std::string(ZelStringCStr(&signature), signature.size);
    for (ZelString* s : {&message, &password, &signature, &clientFinal})
        ZelStringDestruct(s);

    Server().Send("<failure xmlns='" SASL_NS_ "'><not-authorized/></failure>");
    ASSERT_TRUE(Rec().WaitFor("login 7"));
    ASSERT_EQ(0, connection.interface.table->Login(&connection.interface));
    ASSERT_NE("", Server().Expect("version=\"1.0\">"));
    Server().Send(FEATURES_(MECHANISMS_("<mechanism>SCRAM-SHA-1</mechanism>")));
    ASSERT_NE("", Server().Expect("</auth>"));
    Server().Send("<success xmlns='" SASL_NS_ "'>" + Base64(proof) + "</success>");
    ASSERT_TRUE(Rec().WaitFor("login 8"));
    EXPECT_NE("", Server().Expect("</stream:stream>"));
    EXPECT_EQ((std::vector<std::string>{"login 7", "login 8"}), Rec().Events());
    EXPECT_NE(std::string::npos, Log().find("Invalid server signature"));
}

/* The scripted server over TLS with an authority of its own, the only one the client trusts:
   certificates for localhost by that authority, for another name by it, and for localhost by
   another authority. */
class XmppTlsConnectionTest : public XmppConnectionTest
{
  protected:
    static std::string dir_;

    static void SetUpTestSuite()
    {
        dir_ = e2e::MakeTempDir("quilo-xmpp-tls");
        const std::string other = dir_ + "/other-authority";
        const bool made = e2e::MakeCertificateAuthority(dir_) &&
                          e2e::MakeSignedCertificate(dir_, "localhost", "DNS:localhost,IP:127.0.0.1") &&
                          e2e::MakeSignedCertificate(dir_, "elsewhere", "DNS:elsewhere.example") &&
                          mkdir(other.c_str(), 0700) == 0 && e2e::MakeCertificateAuthority(other) &&
                          e2e::MakeSignedCertificate(other, "localhost", "DNS:localhost,IP:127.0.0.1");
        if (!made)
            dir_.clear();
    }
    static void TearDownTestSuite() { e2e::RemoveTempDir(dir_); }

    void SetUp() override
    {
        ASSERT_FALSE(dir_.empty()) << "the certificates";
        XmppConnectionTest::SetUp();
        caFile = dir_ + "/ca.crt";
        ASSERT_TRUE(UseCertificate("localhost"));
    }
    /* "localhost", "elsewhere" or "other-authority/localhost". */
    bool UseCertificate(const std::string& name)
    {
        return Server().UseCertificate(dir_ + "/" + name + ".crt", dir_ + "/" + name + ".key");
    }
};

std::string XmppTlsConnectionTest::dir_;

/* SASL's hostile answers end the login the same way once the stream is TLS, with nothing allowed
   in the clear. */
TEST_F(XmppTlsConnectionTest, SaslFailuresAndServerProofsOverTls)
{
    SaslCases(true);
}

/* STARTTLS with the server's own authority is taken and the login goes on over TLS; a certificate
   for another name, or from an authority the client does not trust, ends the login before any
   secret is sent, as does a server that offers no TLS at all. */
TEST_F(XmppTlsConnectionTest, StarttlsTrustsOnlyTheConfiguredAuthority)
{
    struct Case
    {
        const char* name;
        const char* certificate; /* empty: no STARTTLS offered */
        bool tls;
        const char* event;
    };
    const Case cases[] = {
        {"the authority's certificate for localhost", "localhost", true, "login 0"},
        {"a certificate for another name", "elsewhere", false, "login 2"},
        {"another authority's certificate", "other-authority/localhost", false, "login 2"},
        {"no STARTTLS offered", "", false, "login 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        if (*c.certificate != 0)
            ASSERT_TRUE(UseCertificate(c.certificate));
        ASSERT_NO_FATAL_FAILURE(Open("alice@localhost", "secret1", 1, false));
        if (*c.certificate == 0)
        {
            Server().Send(HEADER_ FEATURES_(MECHANISMS_("<mechanism>PLAIN</mechanism>")));
            ASSERT_NE("", Server().Expect("</stream:stream>"));
        }
        else
        {
            Server().Send(HEADER_ FEATURES_("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"));
            ASSERT_NE("", Server().Expect("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\""));
            /* The client may refuse during the handshake or right after it, once it checked the name. */
            const bool handshake = Server().StartTls();
            if (c.tls)
                ASSERT_TRUE(handshake) << Server().TlsError();
        }
        if (c.tls)
        {
            ASSERT_NE("", Server().Expect("version=\"1.0\">"));
            Server().Send(HEADER_ FEATURES_(MECHANISMS_("<mechanism>PLAIN</mechanism>")));
            const std::string auth = Server().Expect("</auth>");
            EXPECT_NE(std::string::npos, auth.find("mechanism=\"PLAIN\"")) << auth;
            ASSERT_NO_FATAL_FAILURE(Bind());
            continue;
        }
        EXPECT_TRUE(Rec().WaitFor(c.event));
        EXPECT_EQ((std::vector<std::string>{c.event}), Rec().Events());
        EXPECT_EQ(std::string::npos, Server().All().find("<auth")) << "no secret sent";
    }
}

/* What a server (or the path) sends in the clear after <proceed/>, in the same segment, belongs to no
   stream: it is dropped at the switch to TLS, and the login goes on with the features that come
   through TLS. */
TEST_F(XmppTlsConnectionTest, ClearTextAfterProceedIsDropped)
{
    const struct
    {
        const char* name;
        const char* clear;
    } cases[] = {
        {"features", FEATURES_(MECHANISMS_("<mechanism>X-OAUTH2</mechanism>"))},
        {"a new stream with its features", HEADER_ FEATURES_(MECHANISMS_("<mechanism>X-OAUTH2</mechanism>"))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        ASSERT_NO_FATAL_FAILURE(Open("alice@localhost", "secret1", 1, false));
        Server().Send(HEADER_ FEATURES_("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"));
        ASSERT_NE("", Server().Expect("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\""));
        ASSERT_TRUE(Server().StartTls(c.clear)) << Server().TlsError();
        ASSERT_NE("", Server().Expect("version=\"1.0\">"));
        Server().Send(HEADER_ FEATURES_(MECHANISMS_("<mechanism>PLAIN</mechanism>")));
        const std::string auth = Server().Expect("</auth>");
        EXPECT_NE(std::string::npos, auth.find("mechanism=\"PLAIN\"")) << auth;
        ASSERT_NO_FATAL_FAILURE(Bind()) << Log();
        EXPECT_EQ((std::vector<std::string>{"login 0", "connected"}), Rec().Events());
    }
}

TEST_F(XmppConnectionTest, StateTable)
{
    enum Step
    {
        LOGIN_AGAIN,
        LOGOUT,
        PEER_CLOSE,
        DROP,
    };
    struct Case
    {
        const char* name;
        bool bound;
        std::vector<Step> steps;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"login twice", false, {LOGIN_AGAIN, PEER_CLOSE}, {"login 5"}},
        {"peer closes while negotiating", false, {PEER_CLOSE, DROP}, {"login 5"}},
        {"connection lost while negotiating", false, {DROP}, {"login 2"}},
        {"logout while negotiating", false, {LOGOUT, PEER_CLOSE}, {"login 9"}},
        {"logout while negotiating, then the connection goes", false, {LOGOUT, DROP}, {"login 9"}},
        {"logout when bound", true, {LOGOUT, PEER_CLOSE, DROP}, {"login 0", "connected", "logout 0"}},
        {"connection lost when bound", true, {DROP}, {"login 0", "connected", "logout 1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        if (c.bound)
        {
            ASSERT_NO_FATAL_FAILURE(LogIn());
        }
        else
        {
            /* The server's stream is open; nothing it offers lets the login go on. */
            ASSERT_NO_FATAL_FAILURE(Open("alice@localhost", "secret1", 1, true));
            Server().Send(HEADER_ FEATURES_(""));
        }
        for (Step step : c.steps)
            switch (step)
            {
            case LOGIN_AGAIN:
                EXPECT_EQ(1, connection.interface.table->Login(&connection.interface));
                break;
            case LOGOUT:
                EXPECT_EQ(c.bound ? 0 : 1, connection.interface.table->Logout(&connection.interface));
                EXPECT_NE("", Server().Expect("</stream:stream>"));
                EXPECT_EQ(2, connection.interface.table->Logout(&connection.interface));
                break;
            case PEER_CLOSE:
                Server().Send("</stream:stream>");
                break;
            case DROP:
                Server().Drop();
                break;
            }
        ASSERT_TRUE(Rec().WaitFor(c.events.back()));
        ZelXmppSignalingStackStop(&stack);
        EXPECT_EQ(c.events, Rec().Events());
        EXPECT_EQ(ZEL_XMPP_CONNECTION_IDLE == ZelXmppSignalingConnectionGetState(&connection) ||
                      ZEL_XMPP_CONNECTION_PEER_CLOSED == ZelXmppSignalingConnectionGetState(&connection),
                  true);
    }
}

/* The end of a session is where a listener hands work to its own thread and waits for it, and that
   work calls into the connection again (the next login replaces the listener). */
TEST_F(XmppConnectionTest, LogoutListenerWaitsForAnotherThreadThatCallsIn)
{
    e2e::OtherThreadCall other;
    bool returned = false;
    Rec().OnLogout(
        [&]
        {
            returned = other.Run(
                [&] { connection.interface.table->SetListener(&connection.interface, Rec().Listener()); });
        });
    ASSERT_NO_FATAL_FAILURE(LogIn());
    Server().Drop();
    ASSERT_TRUE(Rec().WaitFor("logout 1"));
    other.Join();
    EXPECT_TRUE(returned) << "the other thread's call waited for the listener to return";
}

/* A listener that, told of the login, waits for a thread of its own that the connection tells
   something else meanwhile: no lock of the connection is held across the first call. */
TEST_F(XmppConnectionTest, LoginListenerWaitsForAnotherCallOfTheConnection)
{
    e2e::OtherThreadCall other;
    bool returned = false;
    Rec().OnLogin(
        [&]
        {
            if (!returned)
                returned = other.Run([&] { OnWatchdogTimer(&connection.watchdogTimer, &connection); });
        });
    ASSERT_NO_FATAL_FAILURE(LogIn());
    other.Join();
    EXPECT_TRUE(returned) << "the other call waited for the login report to return";
    EXPECT_TRUE(Rec().WaitFor("watchdog"));
}

/* A listener replaced while one of its calls runs on another thread: the setter returns only once that
   call is over, so that the listener may go then. The call is held at its start until the setter is
   seen waiting (or, were it not to wait, has returned and freed the listener). */
TEST_F(XmppConnectionTest, ReplacingTheListenerWaitsForItsCallInFlight)
{
    ZEL_TEST_NEEDS_HOOKS();
    for (ZelSignalingConnectionListener* next : {static_cast<ZelSignalingConnectionListener*>(nullptr),
                                                 Rec().Listener()})
    {
        SCOPED_TRACE(next == nullptr ? "cleared" : "replaced");
        Restart();
        ASSERT_NO_FATAL_FAILURE(LogIn());
        auto doomed = std::make_unique<e2e::XmppConnectionEvents>();
        connection.interface.table->SetListener(&connection.interface, doomed->Listener());
        std::mutex m;
        std::condition_variable changed;
        bool inside = false, gone = false;
        ZelCallbackGuard* calls = &connection.listenerCalls;
        ZelTestHookScope hook("ZelXmppSignalingConnectionCallListener_",
                              [&]
                              {
                                  std::unique_lock<std::mutex> hold(m);
                                  inside = true;
                                  changed.notify_all();
                                  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                                  while (!gone && ZelCallbackGuardGetWaiterCount(calls) == 0 &&
                                         std::chrono::steady_clock::now() < limit)
                                      changed.wait_for(hold, std::chrono::milliseconds(5));
                              });
        Server().Drop();
        {
            std::unique_lock<std::mutex> hold(m);
            ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return inside; }));
        }
        connection.interface.table->SetListener(&connection.interface, next);
        EXPECT_EQ((std::vector<std::string>{"logout 1"}), doomed->Events())
            << "the setter returned before the call it replaced";
        {
            std::lock_guard<std::mutex> hold(m);
            doomed.reset();
            gone = true;
            changed.notify_all();
        }
        ZelXmppSignalingStackStop(&stack);
        EXPECT_TRUE(hook.Reached());
    }
}

/* The timers' work, run by hand: a ping answered with an error still shows the link alive. */
TEST_F(XmppConnectionTest, PingAnsweredWithAnErrorCountsAsActivity)
{
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ZelLogCapture errors(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    const auto active = [&]
    {
        ZelMutexLock(&connection.stateLock);
        bool is = connection.activity != 0;
        ZelMutexUnlock(&connection.stateLock);
        return is;
    };
    /* The login reports "connected" before it starts the timers, which marks the link active. */
    ASSERT_TRUE(e2e::PollUntil(active));
    ZelMutexLock(&connection.stateLock);
    connection.activity = 0;
    ZelMutexUnlock(&connection.stateLock);
    OnPingTimer(&connection.pingTimer, &connection);
    std::string ping = ExpectIq("urn:xmpp:ping");
    ASSERT_NE("", ping);
    std::smatch match;
    const std::string all = Server().All();
    ASSERT_TRUE(std::regex_search(all, match, std::regex("<ping [^>]*(/>|>\\s*</ping>)"))) << all;
    ExpectValidXml(match[0].str(), std::string(QUILO_XMPP_TEST_DATA_DIR) + "/xep-0199-ping.xsd");
    Server().Send("<iq type='error' from='localhost' id='" + ping +
                "'><error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    ASSERT_TRUE(e2e::PollUntil(active));
    /* Whatever the condition, an error answer is the peer's failure to serve a request. */
    const std::vector<std::string> failed = errors.Messages();
    EXPECT_NE(failed.end(), std::find(failed.begin(), failed.end(), "Request failed: serviceUnavailable"));
    /* A text child is the error's words, even empty ones; only without one does the condition speak. */
    const std::string stanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";
    for (const auto& c :
         {std::pair<std::string, std::string>{"<text xmlns='" + stanzas + "'/>", "Request failed: "},
          {"<text xmlns='" + stanzas + "'>Busy</text>", "Request failed: Busy"}})
    {
        const std::string& text = c.first;
        const std::string& line = c.second;
        Server().Send(
            "<iq type='error' from='localhost' id='late'><error type='cancel'><service-unavailable xmlns='" +
            stanzas + "'/>" + text + "</error></iq>");
        EXPECT_TRUE(e2e::PollUntil(
            [&]
            {
                const std::vector<std::string> now = errors.Messages();
                return std::find(now.begin(), now.end(), line) != now.end();
            }))
            << line;
    }
    OnKeepAliveTimer(&connection.keepAliveTimer, &connection);
    ASSERT_NE("", Server().Expect(" "));
    OnWatchdogTimer(&connection.watchdogTimer, &connection);
    EXPECT_TRUE(Rec().WaitFor("watchdog"));
    EXPECT_EQ(0, connection.interface.table->Logout(&connection.interface));
    ASSERT_NE("", Server().Expect("</stream:stream>"));
    /* Logging out, the ticks still run: the ping sends nothing and comes round again, the watchdog
       reports and stays down, until the logout report stops them all. */
    const std::string before = Server().All();
    ZelTimerStop(&connection.pingTimer);
    ZelTimerStop(&connection.watchdogTimer);
    OnPingTimer(&connection.pingTimer, &connection);
    EXPECT_TRUE(ZelTimerIsActive(&connection.pingTimer));
    OnWatchdogTimer(&connection.watchdogTimer, &connection);
    EXPECT_FALSE(ZelTimerIsActive(&connection.watchdogTimer));
    EXPECT_EQ(before, Server().All());
    Server().Send("</stream:stream>");
    ASSERT_TRUE(Rec().WaitFor("logout 0"));
    EXPECT_FALSE(ZelTimerIsActive(&connection.pingTimer) || ZelTimerIsActive(&connection.watchdogTimer) ||
                 ZelTimerIsActive(&connection.keepAliveTimer));
    const std::vector<std::string> events = Rec().Events();
    EXPECT_EQ(2, std::count(events.begin(), events.end(), std::string("watchdog")));
}

/* A ping tick that read the stream as connected restarts the watchdog only once the connection is
   gone and its timers stopped: when that watchdog expires, the closed stream reports nothing more. */
TEST_F(XmppConnectionTest, WatchdogRestartedByALatePingTickReportsNothingAfterTheLogout)
{
    ZEL_TEST_NEEDS_HOOKS();
    ASSERT_NO_FATAL_FAILURE(LogIn());
    /* The timers start after the connected report, with the link marked active. */
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelTimerIsActive(&connection.watchdogTimer); }));
    std::mutex m;
    std::condition_variable changed;
    bool inside = false, go = false;
    ZelTestHookScope hook("OnPingTimer",
                          [&]
                          {
                              std::unique_lock<std::mutex> hold(m);
                              inside = true;
                              changed.notify_all();
                              changed.wait_for(hold, std::chrono::seconds(60), [&] { return go; });
                          });
    std::thread tick([&] { OnPingTimer(&connection.pingTimer, &connection); });
    {
        std::unique_lock<std::mutex> hold(m);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return inside; }));
    }
    Server().Drop();
    EXPECT_TRUE(Rec().WaitFor("logout 1"));
    {
        std::lock_guard<std::mutex> hold(m);
        go = true;
        changed.notify_all();
    }
    tick.join();
    EXPECT_TRUE(ZelTimerIsActive(&connection.watchdogTimer)) << "the tick restarted no watchdog: no window";
    /* Its expiry, run by hand. */
    OnWatchdogTimer(&connection.watchdogTimer, &connection);
    EXPECT_EQ((std::vector<std::string>{"login 0", "connected", "logout 1"}), Rec().Events());
}

/* The card that the environment names goes out once bound, each photo's Base64 without the blanks and
   line breaks that wrap it in the file, character references included; a card that cannot be read
   costs one error and nothing else. */
TEST_F(XmppConnectionTest, CardOfTheEnvironmentIsPublishedWithItsPhotoUnwrapped)
{
    char path[] = "/tmp/quilo-card-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string card =
        "<vCard xmlns='vcard-temp'><FN>Alice</FN>"
        "<PHOTO><TYPE>image/png</TYPE><BINVAL>iVBO\n  Rw0K&#10;\tGgo=\r\n</BINVAL></PHOTO>"
        "<LOGO><TYPE>image/png</TYPE><BINVAL>AA BB</BINVAL></LOGO></vCard>";
    ASSERT_EQ((ssize_t)card.size(), write(fd, card.data(), card.size()));
    close(fd);
    setenv("ZEL_XMPP_MYVCARD", path, 1);
    LogIn();
    unsetenv("ZEL_XMPP_MYVCARD");
    unlink(path);
    ASSERT_FALSE(HasFatalFailure());
    const std::string sent = Server().Expect("</vCard>");
    EXPECT_NE(std::string::npos,
              sent.find("<PHOTO><TYPE>image/png</TYPE><BINVAL>iVBORw0KGgo=</BINVAL></PHOTO>"))
        << sent;
    EXPECT_NE(std::string::npos, sent.find("<BINVAL>AA BB</BINVAL>")) << sent;

    Restart();
    ZelLogCapture errors(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    setenv("ZEL_XMPP_MYVCARD", path, 1);
    LogIn();
    unsetenv("ZEL_XMPP_MYVCARD");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ((std::vector<std::string>{std::string("Could not open file: ") + path + "\n"}),
              errors.Messages());
}

/* The older token mechanisms through to binding: X-OAUTH sends the token as it is, X-FACEBOOK-PLATFORM
   answers the challenge with the application's key and the token; the token reaches no log. */
TEST_F(XmppConnectionTest, OlderTokenMechanisms)
{
    const std::string token = "VE9LRU4tb2YtYWxpY2UtMDEyMzQ1Njc4OQ==";
    struct Case
    {
        const char* mechanism;
        int32_t kind;
    };
    for (const Case& c : {Case{"X-OAUTH", 3}, Case{"X-FACEBOOK-PLATFORM", 5}})
    {
        SCOPED_TRACE(c.mechanism);
        Restart();
        ASSERT_NO_FATAL_FAILURE(Open("alice@localhost", token.c_str(), c.kind, true));
        /* PLAIN is offered first: a token never goes as a password. */
        Server().Send(HEADER_ FEATURES_(MECHANISMS_("<mechanism>PLAIN</mechanism><mechanism>X-OAUTH</mechanism>"
                                                    "<mechanism>X-FACEBOOK-PLATFORM</mechanism>")));
        std::string auth = Server().Expect("mechanism=\"" + std::string(c.mechanism) + "\"");
        ASSERT_NE("", auth);
        if (c.kind == 3)
            EXPECT_EQ(">" + token + "</auth>", Server().Expect("</auth>"));
        else
        {
            Server().Send("<challenge xmlns='" SASL_NS_ "'>" +
                          Base64("version=1&method=auth.xmpp_login&nonce=8E6D0A4B") + "</challenge>");
            std::string response = Server().Expect("</response>");
            std::smatch match;
            ASSERT_TRUE(std::regex_search(response, match, std::regex(">([^<]*)</response>"))) << response;
            EXPECT_EQ("method=auth.xmpp_login&api_key=app&access_token=" + token + "&call_id=1&v=1&nonce=8E6D0A4B",
                      Unbase64(match[1].str()));
        }
        ASSERT_NO_FATAL_FAILURE(Bind());
        EXPECT_EQ(c.mechanism, std::string(connection.mechanism));
        const std::string logged = Log();
        EXPECT_EQ(std::string::npos, logged.find(token));
        EXPECT_EQ(std::string::npos, logged.find(token.substr(0, 12))) << "nor a piece of it";
    }
}

/* The stream as ejabberd writes it, the language as "xml:lang" on the header and on every stanza: read
   without a line of the parser's, so that a long call's log holds none per stanza. */
TEST_F(XmppConnectionTest, PrefixedLanguageOfTheServerIsReadWithoutWarnings)
{
    ZelLogCapture parser(ZelXsdParserGetLogCategory(), {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
    ASSERT_NO_FATAL_FAILURE(Open("alice@localhost", "secret1", 1, true));
    Server().Send("<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/"
                  "streams' id='s1' from='localhost' version='1.0' xml:lang='en'>" FEATURES_(
                      MECHANISMS_("<mechanism>PLAIN</mechanism>")));
    ASSERT_NE("", Server().Expect("</auth>"));
    ASSERT_NO_FATAL_FAILURE(Bind());
    Server().Send("<presence xml:lang='fr' from='bob@localhost/x' to='alice@localhost/r1'><show>away</show>"
                  "<status xml:lang='fr'>lunch</status></presence>"
                  "<message xml:lang='fr' from='bob@localhost/x' to='alice@localhost/r1' type='chat'>"
                  "<body xml:lang='fr'>salut</body></message>");
    ASSERT_TRUE(Rec().WaitForStanzas(1, 1));
    EXPECT_EQ(std::vector<std::string>{}, parser.Messages());
}

/* A peer's stanza with a value its schema rules out, as the server relays it: a candidate without a
   priority of its own goes out with priority 0 (our own client writes it so), which is no positive
   integer. The stanza is still read and answered; failing the element for its value would drop the
   whole call offer. */
TEST_F(XmppConnectionTest, AStanzaWithAValueOutOfItsTypeIsStillRead)
{
    ZelLogCapture parser(ZelXsdParserGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ASSERT_NO_FATAL_FAILURE(LogIn());
    Server().Send(
        "<iq from='bob@localhost/x' to='alice@localhost/r1' type='set' id='j1'>"
        "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' initiator='bob@localhost/x' "
        "sid='s1'><content creator='initiator' name='audio'>"
        "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
        "<payload-type id='0' name='PCMU' clockrate='8000'/></description>"
        "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='asd88fgpdd777uzjYhagZg' "
        "ufrag='8hhy'><candidate component='1' foundation='1' generation='0' id='c1' ip='192.0.2.1' "
        "network='0' port='5000' priority='0' protocol='udp' type='host'/></transport></content>"
        "</jingle></iq>"
        "<iq type='get' id='q2' from='localhost'><ping xmlns='urn:xmpp:ping'/></iq>");
    const std::string answers = Server().Expect("id=\"q2\"");
    ASSERT_NE("", answers);
    EXPECT_NE(std::string::npos, answers.find("id=\"j1\"")) << answers;
    for (const std::string& line : parser.Messages())
        EXPECT_EQ(std::string::npos, line.find("Parsing failed")) << line;
}

/* A message with one extension child, each child valid against its published schema; nothing
   leaves before binding or after the logout. */
/* A server that sends what is not XML, or an element no stanza is, gets a stream error at once and
   the stream ends: the client reports the lost connection instead of reading on deaf. */
TEST_F(XmppConnectionTest, HostileStreamGetsAStreamErrorAndTheConnectionEnds)
{
    const std::string message = "<message from='bob@localhost/x' type='chat'><body>hi</body></message>";
    const struct
    {
        const char* name;
        std::string bad;
        const char* condition;
    } cases[] = {
        {"NUL in text", std::string("<message from='bob@localhost/x'><body>a\0b</body></message>", 58),
         "not-well-formed"},
        {"a control byte in text", "<message from='bob@localhost/x'><body>a\x07</body></message>",
         "not-well-formed"},
        {"a broken sequence in text", "<message from='bob@localhost/x'><body>\xC3(</body></message>",
         "not-well-formed"},
        {"an overlong form in an attribute",
         "<message from='bob@localhost/\xC0\xAF'><body>x</body></message>", "not-well-formed"},
        {"a surrogate in an attribute", "<message id='\xED\xA0\x80' from='bob@localhost/x'/>",
         "not-well-formed"},
        {"an element no stanza is", "<r xmlns='urn:xmpp:sm:3'/>", "unsupported-stanza-type"},
        {"one with content", "<a xmlns='urn:xmpp:sm:3' h='1'><x>y</x></a>", "unsupported-stanza-type"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        ASSERT_NO_FATAL_FAILURE(LogIn());
        Server().Send(message + c.bad + message);
        const std::string error = Server().Expect("</stream:error>");
        ASSERT_NE("", error) << ::testing::PrintToString(Rec().Events());
        EXPECT_NE(std::string::npos, error.find(std::string("<") + c.condition +
                                                " xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/>"))
            << error;
        EXPECT_EQ(std::string::npos, error.find("</stream:stream>")) << "the error comes first";
        EXPECT_NE("", Server().Expect("</stream:stream>"));
        ASSERT_TRUE(Rec().WaitFor("logout 1")) << ::testing::PrintToString(Rec().Events());
        EXPECT_EQ(1, Rec().Messages()) << "the stanza before is read, none after";
        EXPECT_EQ((std::vector<std::string>{"login 0", "connected", "logout 1"}), Rec().Events());
        const std::string logged = Log();
        EXPECT_TRUE(logged.find("Could not parse received message") != std::string::npos ||
                    logged.find("the stream cannot take") != std::string::npos)
            << logged;
    }
}

/* One element may take the limit whole; a byte more and the stream ends with a stream error before
   the element is read, and nothing after it is: a peer that never ends an element would grow the
   parser's buffer without bound. */
TEST_F(XmppConnectionTest, ElementBeyondTheSizeLimitClosesTheStream)
{
    const std::string after = "<message from='bob@localhost/x' type='chat'><body>hi</body></message>";
    const auto element = [](size_t size)
    {
        const std::string head = "<message from='bob@localhost/x' type='chat'><body>",
                          tail = "</body></message>";
        return head + std::string(size - head.size() - tail.size(), 'a') + tail;
    };
    const struct
    {
        size_t size;
        bool taken;
    } cases[] = {{ZEL_XMPP_PROTOCOL_MAX_ELEMENT, true}, {ZEL_XMPP_PROTOCOL_MAX_ELEMENT + 1, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        Restart();
        ASSERT_NO_FATAL_FAILURE(LogIn());
        ZelLogCapture errors(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        const std::string limit = "Received element exceeds " +
                                  std::to_string(ZEL_XMPP_PROTOCOL_MAX_ELEMENT) +
                                  " bytes. Closing the stream.";
        if (c.taken)
        {
            /* The count runs by read, so the element at the limit goes alone: a read that carried the
               next element's start with its end would count those bytes to it. */
            Server().Send(element(c.size));
            ASSERT_TRUE(Rec().WaitForStanzas(1, 0));
            Server().Send(after);
            ASSERT_TRUE(Rec().WaitForStanzas(2, 0));
            EXPECT_EQ((std::vector<std::string>{"login 0", "connected"}), Rec().Events());
            EXPECT_EQ(std::vector<std::string>{}, errors.Messages());
            continue;
        }
        Server().Send(element(c.size) + after);
        /* a stream error, our end closed and the session reported lost while the server keeps its end */
        const std::string error = Server().Expect("</stream:error>");
        EXPECT_NE(std::string::npos,
                  error.find("<policy-violation xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/>"))
            << error;
        ASSERT_TRUE(Rec().WaitFor("logout 1")) << ::testing::PrintToString(Rec().Events());
        ASSERT_TRUE(Server().WaitClosed());
        Server().Drop();
        EXPECT_EQ(0, Rec().Messages());
        const std::vector<std::string> logged = errors.Messages();
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(limit, logged.front()) << "the limit is the first failure";
    }
}

TEST_F(XmppConnectionTest, MessagesWithOneExtensionChild)
{
    ZelString room, from, to;
    ZelStringConstructCStr(&room, "room@conference.localhost", A_());
    ZelStringConstructCStr(&from, "alice@localhost/other", A_());
    ZelStringConstructCStr(&to, "bob@localhost", A_());
    ZelSharedPtr invitation, invite, entry;
    ASSERT_NE(nullptr, ZelXmppConferenceElementConstruct(&invitation, ZEL_XSD_EMPTY, &room, A_()));
    ASSERT_NE(nullptr, ZelXmppMucUserInviteConstruct(&invite, A_()));
    ZelXmppMucUserInviteSetTo(&invite, "carol@localhost");
    ZelXmppMucUserInviteSetReason(&invite, "planning <& review>");
    ASSERT_NE(nullptr, ZelXmppMucUserChoiceConstructInvite(&entry, &invite, A_()));
    ZelVector<ZelSharedPtr> items;
    ZelVectorConstructDefault(&items, A_());
    ZelVectorPushBack(&items, &entry);

    ASSERT_NO_FATAL_FAILURE(Open("alice@localhost", "secret1", 1, true));
    EXPECT_FALSE(ZelXmppSignalingConnectionSendMessageWithElement(&connection, &invitation, NULL, &to));
    Restart();
    ASSERT_NO_FATAL_FAILURE(LogIn());

    const std::string data = QUILO_XMPP_TEST_DATA_DIR;
    EXPECT_TRUE(ZelXmppSignalingConnectionSendMessageWithElement(&connection, &invitation, NULL, &to));
    std::string sent = Server().Expect("</message>");
    EXPECT_NE(std::string::npos, sent.find("from=\"alice@localhost/r1\"")) << "the bound address when none is given";
    EXPECT_NE(std::string::npos, sent.find("to=\"bob@localhost\"")) << sent;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(sent, match, std::regex("<x [^>]*jabber:x:conference([^>]*/>|.*</x>)"))) << sent;
    ExpectValidXml(match[0].str(), data + "/xep-0249-conference.xsd");

    EXPECT_TRUE(ZelXmppSignalingConnectionSendMessageWithItems(&connection, &items, &from, &room));
    sent = Server().Expect("</message>");
    EXPECT_NE(std::string::npos, sent.find("from=\"alice@localhost/other\"")) << sent;
    ASSERT_TRUE(std::regex_search(sent, match, std::regex("<x [^>]*muc#user.*</x>"))) << sent;
    EXPECT_NE(std::string::npos, match[0].str().find("planning &lt;&amp; review")) << sent;
    ExpectValidXml(match[0].str(), data + "/xep-0045-muc-user.xsd");

    EXPECT_EQ(0, connection.interface.table->Logout(&connection.interface));
    ASSERT_NE("", Server().Expect("</stream:stream>"));
    EXPECT_FALSE(ZelXmppSignalingConnectionSendMessageWithItems(&connection, &items, NULL, &room));

    ZelVectorDestruct(&items);
    for (ZelSharedPtr* p : {&entry, &invite, &invitation})
        ZelSharedPtrDestruct(p);
    for (ZelString* p : {&to, &from, &room})
        ZelStringDestruct(p);
}

/* The connection as a client of a plain WebSocket, over a transport without sockets: the test feeds
   the server's messages on its own thread and reads each send of the client as one message, as a
   WebSocket carries it. */
class XmppSocketlessStreamTest : public ::testing::Test
{
  protected:
    bool signaling = false, stackBuilt = false, connectionBuilt = false;
    ZelTimerManager timers;
    socketless::Transport transport;
    ZelXmppSignalingStack stack;
    ZelXmppSignalingConnection connection;
    e2e::XmppConnectionEvents events;

    void SetUp() override
    {
        ASSERT_TRUE(signaling = ZelSignalingInitialize());
        ASSERT_TRUE(socketless::Start());
        ASSERT_NE(nullptr, ZelTimerManagerConstruct(&timers, 16, 1, A_()));
        ASSERT_TRUE(stackBuilt = ZelXmppSignalingStackConstruct(&stack, &timers, A_()) != NULL);
    }

    void TearDown() override
    {
        e2e::TakeDownXmppStack(&stack, &stackBuilt, &connection, &connectionBuilt);
        ZelTimerManagerDestruct(&timers);
        socketless::Get().keepSent = false;
        socketless::Get().sent.clear();
        events.Clear();
        if (signaling)
            ZelSignalingUninitialize();
        signaling = false;
    }

    /* Logged in as far as the server's framing open, or its stream header on TCP. */
    void Open(const char* user, int32_t kind, bool framed = true)
    {
        ZelTransportAddress address;
        ASSERT_NE(nullptr, ZelTransportAddressConstructFromString(&address, &transport.base, "127.0.0.1:5280", 14));
        ZelUri uri;
        ASSERT_NE(nullptr, ZelUriConstructCStr(&uri, framed ? "ws://localhost/ws-xmpp" : "xmpp://localhost", A_()));
        ZelLoginCredentials credentials;
        ASSERT_NE(nullptr, ZelLoginCredentialsConstruct(&credentials, user, "secret1", kind, "app", A_()));
        connectionBuilt = ZelXmppSignalingConnectionConstruct(&connection, events.Handlers(), NULL, &stack, &uri,
                                                              &address, &credentials, &timers, A_()) != NULL;
        ZelLoginCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ZelTransportAddressDestruct(&address);
        ASSERT_TRUE(connectionBuilt);
        ASSERT_EQ(framed, connection.framing != 0);
        ASSERT_TRUE(ZelXmppSignalingStackStart(&stack));
        connection.interface.table->SetListener(&connection.interface, events.Listener());
        socketless::Get().sent.clear();
        socketless::Get().keepSent = true;
        ASSERT_EQ(0, connection.interface.table->Login(&connection.interface));
        ASSERT_NE(nullptr, socketless::Get().connection);
        Feed(framed ? "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' from='localhost' id='s1' version='1.0'/>"
                    : HEADER_);
    }

    void Feed(const std::string& text)
    {
        socketless::State& fake = socketless::Get();
        fake.receiver->plugIn->ProcessData(fake.receiver, fake.connection, fake.userData,
                                           reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0, NULL);
    }

    std::string AllSent()
    {
        std::string all;
        for (const std::string& message : socketless::Get().sent)
            all += message;
        return all;
    }
};

/* A WebSocket keeps message boundaries but is a stream: it takes the stream's parameters, so nothing
   is resent or acknowledged on it (its peer reads each message as one stanza) and a stanza is not cut
   to a datagram's size. Anything else takes the datagram's. */
TEST_F(XmppSocketlessStreamTest, EachTransportTakesTheParametersOfItsKind)
{
    const struct
    {
        bool stream;
        bool boundaries;
        bool reliable;
    } cases[] = {
        {true, true, true},
        {true, false, true},
        {false, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.stream) + std::to_string(c.boundaries));
        ZelXmppSignalingStack own;
        ASSERT_NE(nullptr, ZelXmppSignalingStackConstruct(&own, &timers, A_()));
        socketless::Transport kind;
        kind.stream = c.stream;
        kind.table.PreservesMessageBoundaries =
            c.boundaries ? ZelTransportAnswerTrue : ZelTransportAnswerFalse;
        ZelTransportAddress local;
        ASSERT_NE(nullptr, ZelTransportAddressConstruct(&local, &kind.base));
        EXPECT_TRUE(ZelXmppSignalingStackAddListener(&own, "xmpp:client", &local));
        ZelTransportAddressDestruct(&local);
        ASSERT_EQ(1u, ZelVectorSize(&own.protocolStack.registrations));
        const ZelProtocolStackConfig* got = &own.protocolStack.registrations.begin[0]->config;
        const ZelProtocolStackConfig* expected =
            c.reliable ? &own.reliableParameters : &own.unreliableParameters;
        EXPECT_EQ(expected->retransLimit, got->retransLimit);
        EXPECT_EQ(expected->retransWindow, got->retransWindow);
        EXPECT_EQ(expected->responseLinger, got->responseLinger);
        EXPECT_EQ(expected->maxPacketSize, got->maxPacketSize);
        EXPECT_EQ(0, got->packetDelay) << "every stanza leaves at once";
        if (c.stream)
        {
            EXPECT_EQ(0u, got->retransLimit);
            EXPECT_EQ(0, got->responseLinger);
        }
        ZelXmppSignalingStackDestruct(&own);
    }
}

/* A stream error, then the end of our stream, and nothing else: on a WebSocket in two messages, each
   one element as RFC 7395 wants. Whatever else the read that failed the stream holds is not acted on:
   no stanza is delivered, and no second error follows the close. */
TEST_F(XmppSocketlessStreamTest, StreamErrorAndCloseGoInMessagesOfTheirOwn)
{
    const std::string message = "<message from='bob@localhost/x' type='chat'><body>hi</body></message>";
    const struct
    {
        const char* name;
        bool framed;
        std::string read;
    } cases[] = {
        {"an element no stanza is", true, "<r xmlns='urn:xmpp:sm:3'/>"},
        {"an element no stanza is, on TCP", false, "<r xmlns='urn:xmpp:sm:3'/>"},
        {"then a stray end tag and a stanza", false, "<r xmlns='urn:xmpp:sm:3'/></x>" + message},
        {"a stream inside the stream, then more", false,
         "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client'></x>" + message},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(Open("alice@localhost", 1, c.framed));
        const size_t before = socketless::Get().sent.size();
        Feed(c.read);
        const std::vector<std::string> sent(socketless::Get().sent.begin() + before, socketless::Get().sent.end());
        EXPECT_EQ((std::vector<std::string>{"<stream:error xmlns:stream=\"http://etherx.jabber.org/streams\">"
                                            "<unsupported-stanza-type xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/>"
                                            "</stream:error>",
                                            c.framed ? "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"/>"
                                                     : "</stream:stream>"}),
                  sent);
        EXPECT_EQ((std::vector<std::string>{"login 2"}), events.Events());
        EXPECT_EQ(0, events.Messages());
    }
}

/* A plain WebSocket was asked for, so the stream goes on without TLS; a guest's ANONYMOUS goes out, a
   password does not, and that refusal is reported as the connection's. */
TEST_F(XmppSocketlessStreamTest, PlainWebSocketTakesAGuestButNoSecret)
{
    struct Case
    {
        const char* name;
        const char* user;
        int32_t kind;
        const char* mechanism;
        const char* event; /* nullptr: the auth goes out */
    };
    const Case cases[] = {
        {"a guest", "", 0, "ANONYMOUS", nullptr},
        {"a password", "alice@localhost", 1, "PLAIN", "login 1"},
        {"a token", "alice@localhost", 3, "X-OAUTH2", "login 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(Open(c.user, c.kind));
        Feed(std::string("<stream:features xmlns:stream='http://etherx.jabber.org/streams'>") +
             MECHANISMS_("<mechanism>" + std::string(c.mechanism) + "</mechanism>") + "</stream:features>");
        const std::string all = AllSent();
        if (c.event == nullptr)
        {
            EXPECT_NE(std::string::npos, all.find("mechanism=\"" + std::string(c.mechanism) + "\"")) << all;
            EXPECT_TRUE(events.Events().empty());
            continue;
        }
        EXPECT_EQ(std::string::npos, all.find("<auth")) << all;
        EXPECT_NE(std::string::npos, all.find("<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"")) << all;
        EXPECT_EQ((std::vector<std::string>{c.event}), events.Events());
    }
}

/* A stream that a peer opens towards a listener is answered with this side's own header (or open),
   written as any element is: no prefix, the namespace declared once, the attributes in the order
   from, id, to, version, "from" only when the listener is an xmpp URI, "to" only for a peer that
   named itself, the lower version, and the header left open. The offer of PLAIN follows in the same
   send. */
TEST_F(XmppSocketlessStreamTest, AListenerAnswersAnOpeningWithItsOwnHeaderThenOffersPlain)
{
#define STREAMS_NS_ "http://etherx.jabber.org/streams"
#define FRAMING_NS_ "urn:ietf:params:xml:ns:xmpp-framing"
#define PLAIN_ "<mechanisms xmlns=\"" SASL_NS_ "\"><mechanism>plain</mechanism></mechanisms>"
    const struct
    {
        const char* name;
        const char* listener;
        std::string opening;
        std::string answer; /* "ID" stands for the stream id */
    } cases[] = {
        {"a header with from and a later version", "xmpp://chat.example.net",
         "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='" STREAMS_NS_
         "' from='alice@example.net' to='chat.example.net' version='1.1'>",
         "<stream xmlns=\"" STREAMS_NS_ "\" from=\"chat.example.net\" id=\"ID\" to=\"alice@example.net\" "
         "version=\"1.0\"><features>" PLAIN_ "</features>"},
        {"a header without from or version", "xmpp://chat.example.net",
         "<stream:stream xmlns='jabber:client' xmlns:stream='" STREAMS_NS_ "' to='chat.example.net'>",
         "<stream xmlns=\"" STREAMS_NS_ "\" from=\"chat.example.net\" id=\"ID\"><features>" PLAIN_
         "</features>"},
        {"a framing open with an earlier version", "xmpp://chat.example.net",
         "<open xmlns='" FRAMING_NS_ "' from='alice@example.net' to='chat.example.net' version='0.9'/>",
         "<open xmlns=\"" FRAMING_NS_ "\" from=\"chat.example.net\" id=\"ID\" to=\"alice@example.net\" "
         "version=\"0.9\"></open><features xmlns=\"" STREAMS_NS_ "\">" PLAIN_ "</features>"},
        {"a framing open towards a listener that is no xmpp URI", "xmpp-ws:client",
         "<open xmlns='" FRAMING_NS_ "' version='1.0'/>",
         "<open xmlns=\"" FRAMING_NS_ "\" id=\"ID\" version=\"1.0\"></open><features xmlns=\"" STREAMS_NS_
         "\">" PLAIN_ "</features>"},
    };
#undef PLAIN_
#undef FRAMING_NS_
#undef STREAMS_NS_
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ZelTransportAddress local;
        ASSERT_NE(nullptr,
                  ZelTransportAddressConstructFromString(&local, &transport.base, "127.0.0.1:5222", 14));
        EXPECT_TRUE(ZelXmppSignalingStackAddListener(&stack, c.listener, &local));
        ZelTransportAddressDestruct(&local);
        ASSERT_TRUE(ZelXmppSignalingStackStart(&stack));
        socketless::State& fake = socketless::Get();
        fake.keepSent = true;
        ZelTransportConnection* peer = socketless::NewConnection();
        void* user = fake.receiver->plugIn->NewConnection(fake.receiver, &fake.socket, peer, &transport.base);
        if (user == nullptr)
            socketless::DeleteConnection(peer);
        ASSERT_NE(nullptr, user);
        fake.receiver->plugIn->ProcessData(fake.receiver, peer, user,
                                           reinterpret_cast<const uint8_t*>(c.opening.data()),
                                           c.opening.size(), 0, NULL);
        ASSERT_EQ(1u, fake.sent.size());
        const std::string& sent = fake.sent[0];
        std::smatch id;
        ASSERT_TRUE(std::regex_search(sent, id, std::regex("^<[^>]* id=\"([^\"]*)\""))) << sent;
        EXPECT_TRUE(std::regex_match(id[1].str(), std::regex("[A-Za-z0-9+/]{24}"))) << id[1];
        std::string expected = c.answer;
        expected.replace(expected.find("\"ID\""), 4, "\"" + id[1].str() + "\"");
        EXPECT_EQ(expected, sent);
    }
}

/* XMPP has streams only: a datagram handed to the stack's plug-in is let go without a word. */
TEST_F(XmppConnectionTest, ADatagramIsLetGoQuietly)
{
    ZelProtocol* protocol = &stack.protocolFactory.base;
    std::string before;
    {
        std::lock_guard<std::mutex> hold(log.m);
        before = log.text;
    }
    protocol->plugIn->ProcessPacket(protocol, "<iq/>", 5, nullptr, nullptr, nullptr, nullptr);
    std::lock_guard<std::mutex> hold(log.m);
    EXPECT_EQ(before, log.text);
}

/* The public user's server address sits on a transport of its own (a web proxy's WebSocket, a TLS
   transport with its trust settings), which the default transports do not hold and no listener was
   added for: the remote takes that transport, and the stack listens on it so that the stream can open. */
TEST_F(XmppConnectionTest, ServerRemoteOnTheGivenAddressTransportWithoutAListener)
{
    ZelUri uri;
    ASSERT_NE(nullptr, ZelUriConstructCStr(&uri, "xmpp://localhost", A_()));
    ZelTransportAddress address;
    const std::string text = "127.0.0.1:" + std::to_string(Server().port);
    ASSERT_NE(nullptr,
              ZelTransportAddressConstructFromString(&address, &tls.base, text.c_str(), text.size()));
    ZelRemoteEntity* remote = ZelXmppSignalingStackGetRemote(&stack, &uri, &address, 5222);
    ZelTransportAddressDestruct(&address);
    ZelUriDestruct(&uri);
    ASSERT_NE(nullptr, remote);
    EXPECT_EQ(&tls.base, remote->transport);
    ZelRemoteEntityDelete(remote);
    std::lock_guard<std::mutex> hold(log.m);
    EXPECT_NE(std::string::npos, log.text.find("Added listener: xmpp:client")) << log.text;
    EXPECT_EQ(std::string::npos, log.text.find("not registered with signaling stack")) << log.text;
}

TEST(XmppModule, StartsItsModulesInOrderThenRegistersTheJingleCategory)
{
    const ZelModuleInitializeFunc inits[] = {ZelUtilityModuleInitialize, ZelOsInitialize, ZelTransportInitialize,
                                             ZelSignalingDataInitialize, ZelProtocolStackInitialize, ZelCmcpInitialize,
                                             ZelXmlInitialize};
    const ZelModuleUninitializeFunc uninits[] = {ZelUtilityModuleUninitialize, ZelOsUninitialize,
                                                 ZelTransportUninitialize, ZelSignalingDataUninitialize,
                                                 ZelProtocolStackUninitialize, ZelCmcpUninitialize, ZelXmlUninitialize};
    size_t count = 0;
    const ZelModuleTableEntry* table = ZelXmppGetModuleTable(&count);
    ASSERT_EQ(8u, count);
    for (size_t i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(inits[i], table[i].init);
        EXPECT_EQ(uninits[i], table[i].uninit);
    }
    EXPECT_EQ(nullptr, table[7].uninit) << "the category stays registered";
    ASSERT_TRUE(ZelXmppInitialize());
    const int category = ZelXmppGetJingleSessionLogCategory();
    EXPECT_GE(category, 0);
    EXPECT_EQ(category, ZelLogRegisterCategory("ZelJingleSession", "Jingle Session"));
    ZelXmppUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
