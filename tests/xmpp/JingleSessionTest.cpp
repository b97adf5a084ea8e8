/* Jingle sessions of a signed-in service against a peer that the scripted server plays: the state
 * machine's transitions with their answers and listener calls, acknowledgements and time-outs given
 * by hand, the re-initiate exchanges, view commands, refusals, the sender check, and Stop racing
 * listener calls. */

#include "tests/support/E2eSupport.h"
#include "tests/support/SchemaTestSupport.h"
#include "tests/support/TlsClientStack.h"
#include "tests/support/XmppConnectionEvents.h"
#include "tests/support/XmppScriptedServer.h"
#include "tests/support/XmppTestService.h"
#include "tests/xmpp/JingleSessionListeners.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "schemas/Protocol/ZelSignalingSession.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelSocketTimerLoop.h"
#include "xmpp/Jingle/PlugIn/ZelJingleSession.h"
#include "xmpp/ZelXmppService.h"
#include "xmpp/ZelXmppSignalingStack.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace jingletest;

// These are macros rather than constants so that the stanzas below can join them to neighbouring
// literals at compile time. ME_ is also the address the scripted server hands out at bind, so
// requests written to it reach the signed-in service.
#define ME_ "alice@localhost/r1"
#define PEER_ "bob@localhost/x"
#define JNS_ "urn:xmpp:jingle:1"
#define VNS_ "https://quilo.example/ns/ZelJingleSource.xsd"
// One audio content with a single payload type, enough for an offer, an answer or a content
// update. Its attributes use single quotes, so it fits into a C++ literal unescaped.
#define AUDIO_                                                                                                   \
    "<content creator='initiator' name='audio'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>" \
    "<payload-type id='0' name='PCMU' clockrate='8000'/></description></content>"

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

// A request the service sent, cut out of the server's input. An attribute that is missing leaves
// its string empty, and if no request was found all three are empty, so the text checks of the
// caller fail instead of reading a wrong stanza.
struct SentIq
{
    std::string id, to, text;
};

// Each test gets its own signed-in service and its own scripted server. The test thread plays the
// peer through Ask, Ack and Nack and reads the service's requests with NextJingle, while the
// service handles its input on another thread; that is why results are polled for or read under a
// lock.
class JingleSessionTest : public ::testing::Test, protected e2e::TlsClientStack
{
  public:
    JingleModules modules;
    ZelXmppService* service = nullptr;
    std::unique_ptr<e2e::ScriptedServer> server;
    e2e::XmppConnectionEvents events;
    // Notes the listener calls of a session as short strings such as "hide v1", which the tests
    // compare whole and in order.
    Recorder recorder;
    // The service's session listener: it keeps the incoming sessions it is offered, and its code
    // decides whether an offer is refused.
    Offers offers;
    std::vector<ZelSignalingSession*> held; /* references of the test */
    // Numbers both the request ids of Ask and the session ids Reach makes up, so neither repeats
    // within a test. Reach takes one number for the session and its Ask takes the next: session
    // in1 is offered by request p2.
    int asked = 0;

    void SetUp() override
    {
        // A write to a connection the other end has closed raises SIGPIPE, whose default action
        // ends the whole test process; ignored, the write just returns an error.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(modules.Start());
        const char* failed = Build(A_());
        ASSERT_EQ(failed, nullptr) << failed;
        // Both listener tables have to be in place before SignIn, which registers the offers
        // listener with the service.
        recorder.head.table = &kRecorderTable_;
        offers.head.table = &kOffersTable_;
        ASSERT_NO_FATAL_FAILURE(SignIn());
    }

    void TearDown() override
    {
        // Order matters from here on. The sessions go first, then the service is stopped, and only
        // when nobody else holds it is the last reference dropped. The service uses the TLS
        // context and the timer manager of the loop, so Destroy must come after it, and the
        // modules stop last.
        ReleaseAll(&held);
        offers.Release();
        // GoogleTest runs TearDown even when SetUp failed, and then there may be no service yet.
        if (service != nullptr)
        {
            ZelXmppServiceStop(service);
            // Stopping does not finish everything at once: other holders let go of the service a
            // little later. The count of 1 is the reference of this fixture.
            EXPECT_TRUE(e2e::PollUntil([&] { return service->refs.count.load() == 1; }));
            ZelRefCountedRelease(&service->refs);
        }
        server.reset();
        Destroy();
        modules.Stop();
    }

    ZelSignalingUser* User() { return ZelXmppServiceGetUserInterface(service); }

    // Takes the service from nothing to a completed login. It uses ASSERT, which only leaves this
    // function, so SetUp wraps the call to stop there as well.
    void SignIn()
    {
        server.reset(new e2e::ScriptedServer());
        ASSERT_TRUE(server->Start());
        e2e::XmppServiceSetup setup = {"alice@localhost", "secret1", server->port, "app"};
        service = e2e::CreateXmppService(setup, &tls.base, ZelSocketTimerLoopGetTimerManager(&loop));
        ASSERT_NE(nullptr, service);
        // The script talks plain text up to the bind, so the service must be allowed to
        // authenticate without encryption.
        ZelXmppSignalingConnectionAllowUnencryptedAuth(&service->connection, ZEL_TRUE);
        // The session listener is set before Start, so no offer can arrive while there is none.
        User()->table->SetSessionListener(User(), &offers.head);
        ASSERT_TRUE(User()->table->Start(User()));
        ZelSignalingConnection* connection = User()->table->GetConnection(User());
        // Set before Login, as the wait at the end looks for the "login 0" event and would miss
        // one that came earlier.
        connection->table->SetListener(connection, events.Listener());
        ASSERT_EQ(0, connection->table->Login(connection));
        ASSERT_EQ("", server->AcceptPlainToBind());
        // The bind result must carry the id of the request, which the service chooses, so the
        // request is read first and its id copied into the answer.
        SentIq bind = Next("xmpp-bind");
        server->Send("<iq type='result' id='" + bind.id +
                     "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" ME_ "</jid></bind></iq>");
        // The bind answer is handled on another thread. Without this wait a test could create
        // sessions or send offers before the login is complete.
        ASSERT_TRUE(e2e::PollUntil([&] {
            for (const std::string& e : events.Events())
                if (e == "login 0")
                    return true;
            return false;
        }));
    }

    /* The next request of ours whose text holds the needle; answers and other requests before it
       are passed over. */
    SentIq Next(const std::string& needle)
    {
        for (;;)
        {
            // The needle lies somewhere inside the stanza, so the stanza starts at the last "<iq"
            // before it, and the second Expect reads on to its end tag.
            std::string text = server->Expect(needle);
            SentIq iq;
            size_t at = text.rfind("<iq");
            // No stanza was found before the needle: an empty SentIq goes back and the caller's
            // checks report it.
            if (at == std::string::npos)
                return iq;
            iq.text = text.substr(at) + server->Expect("</iq>");
            // Only the opening tag is looked at from here on, so an id, to or type attribute of an
            // inner element cannot be taken for the one of the stanza.
            const std::string head = iq.text.substr(0, iq.text.find('>'));
            if (head.find("type=\"result\"") != std::string::npos || head.find("type=\"error\"") != std::string::npos)
                continue;
            std::smatch m;
            // The blank before the name keeps attributes that merely end in "id", such as sid,
            // from matching; the same goes for "to" below.
            if (std::regex_search(head, m, std::regex(" id=\"([^\"]*)\"")))
                iq.id = m[1].str();
            if (std::regex_search(head, m, std::regex(" to=\"([^\"]*)\"")))
                iq.to = m[1].str();
            return iq;
        }
    }

    /* Our next jingle request of that action, checked against the schema. */
    SentIq NextJingle(const std::string& action)
    {
        SentIq iq = Next("action=\"" + action + "\"");
        const size_t from = iq.text.find("<jingle"), to = iq.text.rfind("</jingle>");
        // The element needs an end tag of its own: a jingle element that closes itself fails here.
        // The text is passed on as the message, and an empty one means that no request came.
        EXPECT_TRUE(from != std::string::npos && to != std::string::npos) << iq.text;
        // Only the jingle element is checked, without the iq around it. The 9 is the length of its
        // end tag, which belongs to the checked text.
        if (from != std::string::npos && to != std::string::npos)
            ExpectValidXml(iq.text.substr(from, to + 9 - from), QUILO_GENERATED_DIR "/schemas/Jingle/Jingle.lax.xsd");
        return iq;
    }

    // The answer comes from the address the request went to and repeats its id, which ties it to
    // that request. It returns without waiting for the service to handle it.
    void Ack(const SentIq& iq) { server->Send("<iq type='result' id='" + iq.id + "' from='" + iq.to + "'/>"); }

    // The condition is the name of a stanza error element, for example not-allowed. Like Ack it
    // does not wait, so a test must poll for the effect.
    void Nack(const SentIq& iq, const std::string& condition)
    {
        server->Send("<iq type='error' id='" + iq.id + "' from='" + iq.to + "'><error type='cancel'><" + condition +
                     " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    }

    /* A jingle request of the peer and our answer to it. */
    std::string Ask(const std::string& sid, const std::string& action, const std::string& inner = "",
                    const std::string& from = PEER_)
    {
        // The closing quote is part of the later search, so p1 is not found in p10.
        const std::string id = "p" + std::to_string(++asked);
        server->Send("<iq id='" + id + "' type='set' from='" + from + "' to='" ME_ "'><jingle xmlns='" JNS_
                     "' action='" + action + "' sid='" + sid + "'>" + inner + "</jingle></iq>");
        std::string answer;
        // Looks through everything received so far instead of moving on with Expect, so a request
        // the service sends around its answer is still there for a later NextJingle. The search
        // uses double quotes, as the service writes them, while the script's own stanzas use
        // single ones.
        EXPECT_TRUE(e2e::PollUntil([&] {
            const std::string all = server->All();
            const size_t at = all.find(" id=\"" + id + "\"");
            const size_t end = at == std::string::npos ? at : all.find("</iq>", at);
            // An answer without children ends at the first "/>" after its id, with the first ">"
            // one place behind. In an answer with children the first ">" closes the opening tag
            // earlier, so the two positions do not meet and the end tag is needed.
            const size_t closed = at == std::string::npos ? at : all.find("/>", at);
            const size_t gt = at == std::string::npos ? at : all.find('>', at);
            // Nothing has come yet, or only part of it: false makes PollUntil try again. If the
            // time runs out, the expectation fails and the returned answer is empty.
            if (at == std::string::npos)
                return false;
            const size_t start = all.rfind("<iq", at);
            /* an empty result closes itself */
            if (closed != std::string::npos && closed + 1 == gt)
                answer = all.substr(start, closed + 2 - start);
            else if (end != std::string::npos)
                answer = all.substr(start, end + 5 - start);
            else
                return false;
            return true;
        }));
        return answer;
    }

    static ZelJingleSession* J(ZelSignalingSession* s) { return ZelJingleSessionFromInterface(s); }

    // The state changes on the service's thread too, hence the lock. The value is a snapshot and
    // may be old by the time it is compared, unless the session has come to rest.
    static int32_t State(ZelSignalingSession* s)
    {
        ZelJingleSession* j = J(s);
        ZelMutexLock(&j->lock);
        const int32_t state = j->state;
        ZelMutexUnlock(&j->lock);
        return state;
    }

    static std::string Sid(ZelSignalingSession* s) { return Text_(&J(s)->sessionId); }

    // Creates a session towards the peer in the idle state, with nothing sent yet. The reference
    // goes into held and is given back in TearDown, so callers must not release it.
    ZelSignalingSession* Outgoing()
    {
        ZelSignalingSession* s = User()->table->CreateSession(User(), PEER_);
        if (s != nullptr)
            held.push_back(s);
        return s;
    }

    /* A session in the state, as the table's rows start it; the initiate already answered. */
    ZelSignalingSession* Reach(int32_t state, bool incoming)
    {
        ZelSignalingSession* s = nullptr;
        if (incoming)
        {
            // The answer to the initiate comes after the offer was made, so the count can be
            // compared at once without polling.
            const size_t before = offers.Count();
            const std::string sid = "in" + std::to_string(++asked);
            EXPECT_NE(std::string::npos, Ask(sid, "session-initiate", AUDIO_).find("type=\"result\""));
            EXPECT_EQ(before + 1, offers.Count());
            s = offers.Last();
            // An incoming session has no listener of its own until one is set here; an outgoing
            // one gets it as the argument of Initiate.
            EXPECT_TRUE(s->table->SetListener(s, &recorder.head));
            if (state >= ZEL_JINGLE_SESSION_ACTIVE)
            {
                EXPECT_TRUE(s->table->Accept(s));
                // Answered so that this request cannot time out later and end the session in the
                // middle of an event.
                Ack(NextJingle("session-accept"));
            }
        }
        else
        {
            // An idle session has not been given the recorder, so rows starting there expect no
            // calls.
            s = Outgoing();
            if (state == ZEL_JINGLE_SESSION_IDLE)
            {
                recorder.Clear();
                return s;
            }
            EXPECT_TRUE(s->table->Initiate(s, &recorder.head));
            Ack(NextJingle("session-initiate"));
            // Ask returns when the accept has been answered, so the session is active by then.
            if (state >= ZEL_JINGLE_SESSION_ACTIVE)
                EXPECT_NE(std::string::npos, Ask(Sid(s), "session-accept", AUDIO_).find("type=\"result\""));
        }
        if (state == ZEL_JINGLE_SESSION_TERMINATING)
        {
            EXPECT_TRUE(s->table->Terminate(s));
            // The request is read but left unanswered on purpose: its acknowledgement would move
            // the session on from terminating to terminated.
            NextJingle("session-terminate");
        }
        if (state == ZEL_JINGLE_SESSION_TERMINATED)
            s->table->Stop(s);
        EXPECT_EQ(state, State(s));
        // Forgets the calls made on the way, such as "accepted", so a row lists just the calls of
        // its own event.
        recorder.Clear();
        return s;
    }

    /* Runs a callback by hand as its request would, with the reference the request holds. */
    static void ByHand(ZelXmppRequestCallback callback, ZelSignalingSession* s)
    {
        ZelJingleSessionAddRef(J(s));
        callback(NULL, NULL, J(s));
    }
};

/* ---- The transition table ---- */

TEST_F(JingleSessionTest, TransitionTable)
{
    // One row is a start state, an event, and what must follow: the new state, the result and the
    // listener calls. The plain numbers are the states: 0 idle, 1 initiating, 2 offered, 3 active,
    // 4 terminating, 5 terminated.
    struct Row
    {
        const char* name;
        int32_t from;
        bool incoming;
        std::function<std::string(JingleSessionTest*, ZelSignalingSession*)> event; /* its result or answer */
        int32_t to;
        // Searched for, not matched whole, so an empty string accepts any result.
        const char* result; /* regex over the event's result */
        std::vector<std::string> calls;
    };
    // Passes no listener, so an initiate from idle is judged by its state and result alone.
    auto initiate = [](JingleSessionTest*, ZelSignalingSession* s) {
        return std::to_string(s->table->Initiate(s, nullptr));
    };
    auto accept = [](JingleSessionTest*, ZelSignalingSession* s) { return std::to_string(s->table->Accept(s)); };
    auto terminate = [](JingleSessionTest* t, ZelSignalingSession* s) {
        const int32_t before = State(s);
        const ZelBool r = s->table->Terminate(s);
        // Reads the session-terminate only if this call caused it. In the rows starting from idle,
        // terminating or terminated no new request is due, and waiting for one would fail the row.
        if (before != ZEL_JINGLE_SESSION_TERMINATING && State(s) == ZEL_JINGLE_SESSION_TERMINATING)
            t->NextJingle("session-terminate");
        return std::to_string(r);
    };
    auto stop = [](JingleSessionTest*, ZelSignalingSession* s) { return std::to_string(s->table->Stop(s)); };
    auto terminateAck = [](JingleSessionTest*, ZelSignalingSession* s) {
        ByHand(ZelJingleSessionOnTerminateAck, s);
        return std::string();
    };
    auto initiateTimeout = [](JingleSessionTest*, ZelSignalingSession* s) {
        ByHand(ZelJingleSessionOnInitiateAck, s);
        return std::string();
    };
    auto acceptTimeout = [](JingleSessionTest*, ZelSignalingSession* s) {
        ByHand(ZelJingleSessionOnAcceptAck, s);
        return std::string();
    };
    // Builds an event that sends the peer's request and returns the service's answer. The pointers
    // are kept as they are, so the arguments must outlive the table; the rows pass literals.
    auto received = [](const char* action, const char* inner) {
        return [action, inner](JingleSessionTest* t, ZelSignalingSession* s) { return t->Ask(Sid(s), action, inner); };
    };
    const char* const result = "type=\"result\"";
    const Row rows[] = {
        {"initiate from idle", 0, false, initiate, 1, "1", {}},
        {"initiate again", 1, false, initiate, 1, "0", {}},
        {"initiate when active", 3, false, initiate, 3, "0", {}},
        {"initiate received while initiating", 1, false, received("session-initiate", AUDIO_), 1,
         "<unexpected-request", {}},
        {"initiate received while active", 3, true, received("session-initiate", AUDIO_), 3, "<unexpected-request",
         {}},
        {"accept an offer", 2, true, accept, 3, "1", {}},
        {"accept when not offered", 1, false, accept, 1, "0", {}},
        {"accept received while initiating", 1, false, received("session-accept", AUDIO_), 3, result, {"accepted"}},
        {"accept received when offered", 2, true, received("session-accept", AUDIO_), 2, result, {}},
        {"accept received when active", 3, false, received("session-accept", AUDIO_), 3, result, {}},
        {"terminate while initiating", 1, false, terminate, 4, "1", {}},
        {"terminate an offer", 2, true, terminate, 4, "0", {}},
        {"terminate when active", 3, true, terminate, 4, "1", {}},
        {"terminate when idle", 0, false, terminate, 0, "0", {}},
        {"terminate when terminating", 4, false, terminate, 4, "0", {}},
        {"terminate when stopped", 5, false, terminate, 5, "0", {}},
        {"terminate acknowledged", 4, false, terminateAck, 5, "", {"stopped"}},
        {"terminate acknowledgement when active", 3, false, terminateAck, 5, "", {}},
        {"terminate received while initiating", 1, false, received("session-terminate", ""), 5, result,
         {"terminated Remote reject"}},
        {"terminate received when idle", 0, false, received("session-terminate", ""), 5, result, {}},
        {"terminate received when offered", 2, true, received("session-terminate", ""), 5, result,
         {"terminated Remote terminated"}},
        {"terminate received when active", 3, false, received("session-terminate", ""), 5, result,
         {"terminated Remote terminated"}},
        {"terminate received when terminating", 4, false, received("session-terminate", ""), 4, result, {}},
        {"initiate time-out", 1, false, initiateTimeout, 5, "", {"terminated No response"}},
        {"accept time-out", 3, true, acceptTimeout, 5, "", {"terminated No response"}},
        {"stop when active", 3, false, stop, 5, "1", {}},
        {"stop when offered", 2, true, stop, 5, "1", {}},
        {"stop when stopped", 5, false, stop, 5, "1", {}},
        {"security-info", 3, false, received("security-info", ""), 3, "<unexpected-request", {}},
        {"transport-info", 3, false, received("transport-info", ""), 3, result, {}},
    };
    // The rows share one service and one recorder. Each starts with a new session, so their order
    // does not matter.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ZelSignalingSession* s = Reach(row.from, row.incoming);
        ASSERT_NE(nullptr, s);
        const std::string got = row.event(this, s);
        EXPECT_TRUE(std::regex_search(got, std::regex(row.result))) << got;
        EXPECT_EQ(row.to, State(s));
        // The whole list is compared, so an extra call fails a row as much as a missing one. Rows
        // with an empty list check that the listener is told nothing, for example when the session
        // is stopped locally.
        EXPECT_EQ(row.calls, recorder.Calls());
        /* requests left unanswered may time out later: their session tells nobody */
        s->table->Stop(s);
    }
}

// Each error condition of the peer turns into one reason for the listener. recipient-unavailable
// and service-unavailable share "Connection failure", so the two cannot be told apart from the
// reason.
TEST_F(JingleSessionTest, InitiateNacksEndWithTheReasonOfTheirCondition)
{
    const struct
    {
        const char* condition;
        const char* reason;
    } cases[] = {
        {"feature-not-implemented", "Miscellaneous remote error"},
        {"not-allowed", "Unauthorized"},
        {"recipient-unavailable", "Connection failure"},
        {"service-unavailable", "Connection failure"},
        {"bad-request", "Miscellaneous local error"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.condition);
        // The cases share the recorder; without this the second case would also see the call of
        // the first.
        recorder.Clear();
        ZelSignalingSession* s = Outgoing();
        ASSERT_TRUE(s->table->Initiate(s, &recorder.head));
        Nack(NextJingle("session-initiate"), c.condition);
        // Nack does not wait, so the end of the session has to be polled for.
        ASSERT_TRUE(e2e::PollUntil([&] { return State(s) == ZEL_JINGLE_SESSION_TERMINATED; }));
        EXPECT_EQ(std::vector<std::string>{std::string("terminated ") + c.reason}, recorder.Calls());
        /* gone from the registry: its id is unknown now */
        EXPECT_NE(std::string::npos, Ask(Sid(s), "session-terminate").find("unknown-session"));
    }
}

TEST_F(JingleSessionTest, RefusalCodesBecomeStanzaErrors)
{
    const struct
    {
        // The code the session listener returns for an offer. Different codes may share a
        // condition: 2 and 4 both become recipient-unavailable, and 9 is answered like 6.
        int32_t code;
        const char* condition;
    } cases[] = {{1, "not-authorized"}, {2, "recipient-unavailable"}, {4, "recipient-unavailable"},
                 {5, "resource-constraint"}, {6, "bad-request"}, {9, "bad-request"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        offers.code = c.code;
        // Every code needs a session id of its own, as each refused session is looked up again
        // below.
        const std::string sid = "refused" + std::to_string(c.code);
        const std::string answer = Ask(sid, "session-initiate", AUDIO_);
        EXPECT_TRUE(std::regex_search(answer, std::regex("type=\"error\".*<" + std::string(c.condition) +
                                                         ".*|type=\"cancel\"")))
            << answer;
        EXPECT_NE(std::string::npos, answer.find("<" + std::string(c.condition))) << answer;
        // The recorded offer still holds its session, so the state can be read although the
        // service has dropped it; the next check shows that its id is unknown.
        EXPECT_EQ(ZEL_JINGLE_SESSION_TERMINATED, State(offers.Last()));
        EXPECT_NE(std::string::npos, Ask(sid, "session-terminate").find("unknown-session"));
    }
    /* no listener at all refuses as 6 */
    User()->table->SetSessionListener(User(), nullptr);
    EXPECT_NE(std::string::npos, Ask("nobody", "session-initiate", AUDIO_).find("<bad-request"));
}

// A session id alone is not enough: the sender's full address must be that of the peer. Another
// user, another resource and the bare address are turned away, while a difference in letter case
// within the user name is not.
TEST_F(JingleSessionTest, OnlyThePeerReachesItsSession)
{
    ZelSignalingSession* s = Reach(ZEL_JINGLE_SESSION_ACTIVE, true);
    const struct
    {
        const char* from;
        bool reaches;
    } senders[] = {{"mallory@localhost/x", false}, {"bob@localhost/other", false}, {"bob@localhost", false},
                   {"BOB@localhost/x", true}};
    for (const auto& sender : senders)
    {
        SCOPED_TRACE(sender.from);
        // Each sender tries the same harmless command, so the listener shows who got through: only
        // the last one does, which makes the single "hide v1" at the end.
        const std::string answer = Ask(Sid(s), "session-info",
                                       "<view xmlns='" VNS_ "'><source id='v1' enable='false'/></view>", sender.from);
        if (sender.reaches)
            EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
        else
            EXPECT_TRUE(std::regex_search(answer, std::regex("<item-not-found.*<unknown-session"))) << answer;
    }
    // A terminate is the request with the most effect. It must be refused too, and the state
    // afterwards shows that it changed nothing.
    const std::string answer = Ask(Sid(s), "session-terminate", "", "mallory@localhost/x");
    EXPECT_NE(std::string::npos, answer.find("unknown-session")) << answer;
    EXPECT_EQ(ZEL_JINGLE_SESSION_ACTIVE, State(s));
    EXPECT_EQ(std::vector<std::string>{"hide v1"}, recorder.Calls());
}

TEST_F(JingleSessionTest, IncomingInitiateIsOfferedWithItsFocusNameAndProperties)
{
    const std::string answer =
        Ask("focus1", "session-initiate",
            AUDIO_ "<conference-info xmlns='urn:xmpp:jingle:apps:coin:1' isfocus='true'/><name>Room</name>");
    EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
    ASSERT_EQ(1u, offers.Count());
    // The isfocus attribute reaches the listener with the offer itself, and once more through the
    // remote description below.
    EXPECT_EQ(1, offers.FocusAt(0));
    ZelSignalingSession* s = offers.At(0);
    ZelString text;
    ZelStringConstructDefault(&text, A_());
    EXPECT_TRUE(s->table->GetRemoteName(s, &text));
    EXPECT_EQ("Room", Text_(&text));
    // The same string is used again: the getter replaces its content, as the exact comparison
    // below would fail if the address were added behind "Room".
    EXPECT_TRUE(s->table->GetPeer(s, &text));
    EXPECT_EQ(PEER_, Text_(&text));
    ZelStringDestruct(&text);
    ZelSessionDescription d;
    // The description must be constructed before the getter fills it, and destructed by the caller
    // afterwards.
    ZelSessionDescriptionConstruct(&d, A_());
    EXPECT_TRUE(s->table->GetRemoteDescription(s, &d));
    EXPECT_EQ(1, d.isFocus);
    ZelSessionDescriptionDestruct(&d);
    /* our answers come from the address the peer wrote to */
    ASSERT_TRUE(s->table->SetName(s, "Alice"));
    ASSERT_TRUE(s->table->Accept(s));
    SentIq accept = NextJingle("session-accept");
    EXPECT_NE(std::string::npos, accept.text.find("from=\"" ME_ "\"")) << accept.text;
    EXPECT_NE(std::string::npos, accept.text.find("<name>Alice</name>")) << accept.text;
}

/* Offers past the bound are refused until a session ends; the sessions held stay as they were. */
TEST_F(JingleSessionTest, OffersBeyondTheBoundAreRefused)
{
    // Takes up every free place with offers that are neither accepted nor ended. An offer counts
    // against the bound as soon as it is made.
    for (int i = 0; i < ZEL_XMPP_MAX_SESSIONS; ++i)
    {
        const std::string answer = Ask("flood" + std::to_string(i), "session-initiate", AUDIO_);
        ASSERT_NE(std::string::npos, answer.find("type=\"result\"")) << i << ": " << answer;
    }
    // Two tries, so that a refusal which wrongly used up or freed a place would show in the second
    // one.
    for (const char* sid : {"over1", "over2"})
    {
        const std::string answer = Ask(sid, "session-initiate", AUDIO_);
        EXPECT_NE(std::string::npos, answer.find("<resource-constraint")) << answer;
        // The type "wait" tells the peer that it may try again later, as opposed to a final
        // refusal.
        EXPECT_NE(std::string::npos, answer.find("type=\"wait\"")) << answer;
    }
    // Offers over the bound are refused before the session listener hears of them.
    EXPECT_EQ((size_t)ZEL_XMPP_MAX_SESSIONS, offers.Count());
    EXPECT_NE(std::string::npos, Ask("flood0", "session-terminate").find("type=\"result\""));
    // The answer to the terminate may come before the session has left the map, so the size is
    // polled, under the lock that guards the map. Without the wait the next offer could still be
    // refused.
    ASSERT_TRUE(e2e::PollUntil([&] {
        ZelMutexLock(&service->sessionLock);
        const uint32_t n = ZelHashMapSize(&service->sessions);
        ZelMutexUnlock(&service->sessionLock);
        return n < ZEL_XMPP_MAX_SESSIONS;
    }));
    EXPECT_NE(std::string::npos, Ask("late", "session-initiate", AUDIO_).find("type=\"result\""));
}

/* ---- Re-initiates and views ---- */

TEST_F(JingleSessionTest, ReinitiatesBothWaysWithPostponedCapabilities)
{
    ZelSessionDescription one, two, three;
    // Three sets that differ by one source each: one is {a1}, two is {a1, a2} and three is {a2}.
    // Going from one to two is an addition of a2, and from two to three a removal of a1.
    const SourceEntry a1 = {"a1", ZEL_SOURCETYPE_InteractiveAudio, 11}, a2 = {"a2", ZEL_SOURCETYPE_InteractiveAudio, 12};
    ASSERT_NE(nullptr, Capabilities(&one, {a1}));
    ASSERT_NE(nullptr, Capabilities(&two, {a1, a2}));
    ASSERT_NE(nullptr, Capabilities(&three, {a2}));
    ZelSignalingSession* s = Outgoing();
    ASSERT_TRUE(s->table->SetLocalCapabilities(s, &one));
    ASSERT_TRUE(s->table->Initiate(s, &recorder.head));
    Ack(NextJingle("session-initiate"));
    /* given during set-up: waits for the accept, then goes out as a re-initiate */
    ASSERT_TRUE(s->table->SetLocalCapabilities(s, &two));
    EXPECT_NE(std::string::npos, Ask(Sid(s), "session-accept", AUDIO_).find("type=\"result\""));
    SentIq add = NextJingle("content-add");
    EXPECT_NE(std::string::npos, add.text.find("name=\"a2\"")) << add.text;
    // This acknowledges just the receipt of the request. The exchange stays open until the peer
    // sends content-accept or content-reject.
    Ack(add);
    /* given while that exchange is open: postponed until its answer */
    ASSERT_TRUE(s->table->SetLocalCapabilities(s, &three));
    EXPECT_NE(std::string::npos, Ask(Sid(s), "content-accept").find("type=\"result\""));
    // The removal goes out only now, after the accept of the addition closed the first exchange.
    SentIq remove = NextJingle("content-remove");
    Ack(remove);
    EXPECT_NE(std::string::npos, Ask(Sid(s), "content-reject").find("type=\"result\""));
    /* an answer with nothing open changes nothing */
    EXPECT_NE(std::string::npos, Ask(Sid(s), "content-accept").find("type=\"result\""));
    /* the peer's update: a second one before ours is answered is refused */
    EXPECT_NE(std::string::npos, Ask(Sid(s), "content-add", AUDIO_).find("type=\"result\""));
    {
        // The capture covers just the refused request, so the line it looks for must come from
        // this one.
        ZelLogCapture log(ZelXmppGetJingleSessionLogCategory(), {ZEL_LOGLEVEL_ERROR});
        const std::string answer = Ask(Sid(s), "content-modify", AUDIO_);
        EXPECT_NE(std::string::npos, answer.find("<bad-request")) << answer;
        const std::vector<std::string> lines = log.Messages();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Received a content update in an invalid IN update state (wait local answer)") !=
                   std::string::npos;
        })) << ::testing::PrintToString(lines);
    }
    ASSERT_TRUE(s->table->SetLocalCapabilities(s, &two));
    // Closes the peer's update, which the refused content-modify left open. Only after that is the
    // peer's next update, the content-remove below, taken again.
    ASSERT_TRUE(s->table->AnswerUpdate(s, ZEL_TRUE));
    NextJingle("content-accept");
    EXPECT_NE(std::string::npos, Ask(Sid(s), "content-remove", AUDIO_).find("type=\"result\""));
    ASSERT_TRUE(s->table->SetLocalCapabilities(s, &two));
    ASSERT_TRUE(s->table->AnswerUpdate(s, ZEL_FALSE));
    SentIq reject = NextJingle("content-reject");
    // A rejection names no contents, it only closes the exchange.
    EXPECT_EQ(std::string::npos, reject.text.find("<content")) << reject.text;
    // In order: the accept of the session, the peer's accept of a2 (1), its rejection of the
    // removal (0), and its two updates that were taken. The stray content-accept and the refused
    // content-modify leave no trace.
    EXPECT_EQ((std::vector<std::string>{"accepted", "description 1", "description 0", "updated 1", "updated 1"}),
              recorder.Calls());
    /* a change needing two actions sends one exchange at a time: the removal waits for the answer
       to the addition */
    ZelSessionDescription four;
    ASSERT_NE(nullptr, Capabilities(&four, {{"a3", ZEL_SOURCETYPE_InteractiveAudio, 13}}));
    // Counts the removals the service has sent since login. The peer's own content-remove is
    // written with single quotes and is not counted.
    auto removals = [&] {
        const std::string all = server->All();
        size_t n = 0;
        for (size_t at = all.find("action=\"content-remove\""); at != std::string::npos;
             at = all.find("action=\"content-remove\"", at + 1))
            ++n;
        return n;
    };
    // A removal was already sent earlier in this test, so only the difference to this count says
    // something.
    const size_t removalsBefore = removals();
    ASSERT_TRUE(s->table->SetLocalCapabilities(s, &four));
    /* our answer follows whatever the call sent */
    Ask(Sid(s), "transport-info");
    EXPECT_EQ(removalsBefore, removals());
    add = NextJingle("content-add");
    EXPECT_NE(std::string::npos, add.text.find("name=\"a3\"")) << add.text;
    Ack(add);
    EXPECT_NE(std::string::npos, Ask(Sid(s), "content-accept").find("type=\"result\""));
    remove = NextJingle("content-remove");
    EXPECT_NE(std::string::npos, remove.text.find("name=\"a1\"")) << remove.text;
    /* a content update that gets no answer ends the session */
    ByHand(ZelJingleSessionContentAddRemoveModifyAck, s);
    EXPECT_EQ(ZEL_JINGLE_SESSION_TERMINATED, State(s));
    EXPECT_EQ("terminated No response", recorder.Calls().back());
    for (ZelSessionDescription* d : {&one, &two, &three, &four})
        ZelSessionDescriptionDestruct(d);
}

/* An answer lets the postponed capabilities go, and its listener call runs before they are applied:
   capabilities given meanwhile (a source enabled on another thread) are newer, and the older ones
   must not follow them out, or they take back the sources only the newer ones announced. */
TEST_F(JingleSessionTest, PostponedCapabilitiesNeverTakeBackNewerOnes)
{
    ZelSessionDescription one, two, three;
    // The sets are one {a1}, two {a2} and three {a2, a3}. Applying two after three would withdraw
    // a3, which only three announced.
    const SourceEntry a1 = {"a1", ZEL_SOURCETYPE_InteractiveAudio, 11},
                     a2 = {"a2", ZEL_SOURCETYPE_InteractiveAudio, 12},
                     a3 = {"a3", ZEL_SOURCETYPE_InteractiveAudio, 13};
    ASSERT_NE(nullptr, Capabilities(&one, {a1}));
    ASSERT_NE(nullptr, Capabilities(&two, {a2}));
    ASSERT_NE(nullptr, Capabilities(&three, {a2, a3}));
    ZelSignalingSession* s = Reach(ZEL_JINGLE_SESSION_ACTIVE, false);
    ASSERT_TRUE(s->table->SetLocalCapabilities(s, &one));
    Ack(NextJingle("content-add"));
    EXPECT_NE(std::string::npos, Ask(Sid(s), "content-accept").find("type=\"result\""));
    /* an addition and a removal: the addition goes, the whole waits for its answer */
    ASSERT_TRUE(s->table->SetLocalCapabilities(s, &two));
    SentIq add = NextJingle("content-add");
    EXPECT_NE(std::string::npos, add.text.find("name=\"a2\"")) << add.text;
    Ack(add);
    std::mutex m;
    std::condition_variable cv;
    // All three are guarded by m: inside tells the test that the call has begun, release lets the
    // call end, and held marks that one call has been caught already.
    bool inside = false, release = false, held = false;
    recorder.During(
        [&](ZelSignalingSession*)
        {
            std::unique_lock<std::mutex> lock(m);
            // Only the first call is held up. Later calls, such as those for the accepts further
            // down, return at once.
            if (std::exchange(held, true))
                return;
            inside = true;
            cv.notify_all();
            // The time limit keeps a failed test from blocking the service's thread forever.
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        });
    // Sent directly and not with Ask, which would wait for the answer: this thread has to stay
    // free to give the newer capabilities and then let the call go.
    server->Send("<iq id='late1' type='set' from='" PEER_ "' to='" ME_ "'><jingle xmlns='" JNS_
                 "' action='content-accept' sid='" +
                 Sid(s) + "'/></iq>");
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return inside; }));
    }
    // Must return while the listener call is still held up, so it may not wait for that call to
    // end.
    ASSERT_TRUE(s->table->SetLocalCapabilities(s, &three));
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    }
    // The next addition has to carry a3: the newer set went out, and the postponed {a2} did not
    // replace it.
    add = NextJingle("content-add");
    EXPECT_NE(std::string::npos, add.text.find("name=\"a3\"")) << add.text;
    Ack(add);
    EXPECT_NE(std::string::npos, Ask(Sid(s), "content-accept").find("type=\"result\""));
    /* what is left of the newer ones: a1 goes, a3 stays (names are matched with their attribute, as the
       random session id can hold them) */
    const SentIq remove = NextJingle("content-remove");
    EXPECT_NE(std::string::npos, remove.text.find("name=\"a1\"")) << remove.text;
    EXPECT_EQ(std::string::npos, remove.text.find("name=\"a3\"")) << remove.text;
    Ack(remove);
    EXPECT_NE(std::string::npos, Ask(Sid(s), "content-accept").find("type=\"result\""));
    // The description is changed on the service's thread, so it is read under the session's lock.
    // The result must be three and nothing else: a1 withdrawn, a2 and a3 kept.
    ZelMutexLock(&J(s)->lock);
    EXPECT_EQ((std::vector<std::string>{"a2", "a3"}), SourceIds(&J(s)->localDescription));
    ZelMutexUnlock(&J(s)->lock);
    for (ZelSessionDescription* d : {&one, &two, &three})
        ZelSessionDescriptionDestruct(d);
}

TEST_F(JingleSessionTest, ViewCommandsCarryTheirFlaggedParameters)
{
    ZelSignalingSession* s = Outgoing();
    ZelString id;
    ZelStringConstructCStr(&id, "cam1", A_());
    ZelViewParameters p = {};
    // The flags decide which fields count, not their values. Size and tsto are sent here, and
    // bandwidth is left out although it is set to 99.
    p.flags = ZEL_VIEW_SIZE | ZEL_VIEW_TSTO;
    p.width = 640;
    p.height = 360;
    p.tsto = 4;
    p.bandwidth = 99; /* not flagged: not sent */
    EXPECT_FALSE(s->table->Show(s, &id, &p)); /* not active */
    ASSERT_TRUE(s->table->Initiate(s, &recorder.head));
    Ack(NextJingle("session-initiate"));
    // Initiating is still too early for view commands; they are taken once the peer's accept has
    // made the session active.
    EXPECT_FALSE(s->table->Hide(s, &id));
    Ask(Sid(s), "session-accept", AUDIO_);
    ASSERT_TRUE(s->table->Show(s, &id, &p));
    SentIq show = NextJingle("session-info");
    EXPECT_TRUE(std::regex_search(show.text, std::regex("<source id=\"cam1\" enable=\"true\"><params "))) << show.text;
    EXPECT_NE(std::string::npos, show.text.find("width=\"640\"")) << show.text;
    EXPECT_NE(std::string::npos, show.text.find("tsto=\"4\"")) << show.text;
    EXPECT_EQ(std::string::npos, show.text.find("bandwidth")) << show.text;
    // Width and height still hold their values, but without flags the whole params element is left
    // out.
    p.flags = 0;
    ASSERT_TRUE(s->table->Show(s, &id, &p));
    show = NextJingle("session-info");
    EXPECT_EQ(std::string::npos, show.text.find("<params")) << show.text;
    ASSERT_TRUE(s->table->Hide(s, &id));
    show = NextJingle("session-info");
    EXPECT_NE(std::string::npos, show.text.find("enable=\"false\"")) << show.text;
    ZelStringDestruct(&id);
    /* received: enable decides; no enable, nothing; a half pair is not flagged */
    recorder.Clear();
    Ask(Sid(s), "session-info",
        "<view xmlns='" VNS_ "'><source id='x'/><source id='v1' enable='true'><params width='320' height='180' "
        "tsto='2'/></source><source id='v2' enable='true'><params width='5'/></source><source id='v3' "
        "enable='false'/></view>");
    // The source x has no enable attribute and causes no call. v1 gives both sides of its size and
    // a tsto, so its flags are 514. v2 has a width without a height: the flags stay 0 and the 5 is
    // dropped, which gives 0x0.
    EXPECT_EQ((std::vector<std::string>{"show v1 514 320x180 2", "show v2 0 0x0 0", "hide v3"}), recorder.Calls());
}

/* ---- Stop against listener calls ---- */

TEST_F(JingleSessionTest, StopFromInsideAListenerCall)
{
    ZelSignalingSession* s = Reach(ZEL_JINGLE_SESSION_ACTIVE, false);
    // Stop is called on the very thread that runs the listener call. It must not wait for that
    // call to end, or it would wait for itself and never return.
    recorder.During([](ZelSignalingSession* session) { session->table->Stop(session); });
    // Two sources in one request make two listener calls in a row, so the stop falls between them.
    Ask(Sid(s), "session-info",
        "<view xmlns='" VNS_ "'><source id='a' enable='false'/><source id='b' enable='false'/></view>");
    /* the first call stopped the session: the second never comes */
    EXPECT_EQ(std::vector<std::string>{"hide a"}, recorder.Calls());
    EXPECT_EQ(ZEL_JINGLE_SESSION_TERMINATED, State(s));
    EXPECT_NE(std::string::npos, Ask(Sid(s), "session-terminate").find("unknown-session"));
}

TEST_F(JingleSessionTest, NoListenerCallAfterStopReturnsOnAnotherThread)
{
    ZelSignalingSession* s = Reach(ZEL_JINGLE_SESSION_ACTIVE, false);
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    std::atomic<bool> stopped{false};
    std::atomic<int> lateCalls{0};
    recorder.During([&](ZelSignalingSession*) {
        // The flag is set only after Stop has returned, so a call that finds it set came too late.
        if (stopped.load())
            lateCalls++;
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    });
    // Ask would block this thread on the answer while the listener call is held, and nobody would
    // be left to release it.
    server->Send("<iq id='v1' type='set' from='" PEER_ "' to='" ME_ "'><jingle xmlns='" JNS_
                 "' action='session-info' sid='" + Sid(s) + "'><view xmlns='" VNS_
                 "'><source id='a' enable='false'/><source id='b' enable='false'/></view></jingle></iq>");
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return inside; }));
    }
    // Stop runs on a thread of its own because it blocks until the listener call has ended, and
    // the test thread is the one that lets it end.
    std::thread stopper([&] {
        s->table->Stop(s);
        stopped = true;
    });
    /* Stop waits for the call in progress; the call ends only once the stop has begun */
    ZelStopGuard* guard = &J(s)->stopGuard;
    // The call may be released only after the stop has begun. Released earlier, the second source
    // could rightly be reported before the stop, and the test would fail by chance.
    ASSERT_TRUE(e2e::PollUntil([&] {
        ZelMutexLock(&guard->lock);
        const bool stopping = guard->state != ZEL_STOP_GUARD_OPEN;
        ZelMutexUnlock(&guard->lock);
        return stopping;
    }));
    // The listener call is still held here, so Stop cannot have returned yet.
    EXPECT_FALSE(stopped.load());
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    }
    stopper.join();
    // The answer shows that the request has been worked through to its end, the second source
    // included, so no further call can follow and the counts are final.
    ASSERT_TRUE(e2e::PollUntil([&] { return server->All().find("id=\"v1\"") != std::string::npos; }));
    EXPECT_EQ(0, lateCalls.load());
    EXPECT_EQ(std::vector<std::string>{"hide a"}, recorder.Calls());
}

} // namespace QUILO_UNITY_ID
} // namespace
