#include "portal/ZelPortalSessionEpClient.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "portal/ZelPortalSessionEntry.h"
#include "portal/ZelPortalSessionLogIn.h"
#include "portal/tests/PortalEpClientFake.h"
#include "portal/tests/PortalLoopbackTestSupport.h"
#include "signaling/cs/ZelCsEpClient.h"
#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

/* What the owner heard, in order. */
struct Heard_
{
    std::mutex m;
    std::vector<std::string> lines;
    static Heard_* Of(void* p) { return static_cast<Heard_*>(p); }
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m);
        lines.push_back(line);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(m);
        std::vector<std::string> all;
        all.swap(lines);
        return all;
    }
    bool Has(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

/* A session on the scripted portal whose endpoint client is the recording fake. */
class ZelPortalSessionEpClient_ : public PortalLoopbackTest
{
  protected:
    void SetUp() override
    {
        FakeEpClient::Get().Reset();
        ZelPortalSessionSetEpClientCalls(&FakeEpClientCalls());
        PortalLoopbackTest::SetUp();
        s->userData = &heard;
        s->callbacks.connectionStatus = [](ZelPortalSession*, int32_t reason, void* user)
        { Heard_::Of(user)->Add("status " + std::to_string(reason)); };
        s->callbacks.loggedOut = [](ZelPortalSession*, int32_t reason, void* user)
        { Heard_::Of(user)->Add("loggedOut " + std::to_string(reason)); };
        s->callbacks.loginResult = [](ZelPortalSession*, int32_t result, void* user)
        { Heard_::Of(user)->Add("loginResult " + std::to_string(result)); };
        s->callbacks.mediaControl = [](ZelPortalSession*, int32_t command, int32_t type, void* user)
        { Heard_::Of(user)->Add("media " + std::to_string(command) + "/" + std::to_string(type)); };
        s->callbacks.stopAlert = [](ZelPortalSession*, int32_t reason, void* user)
        { Heard_::Of(user)->Add("stopAlert " + std::to_string(reason)); };
        ASSERT_NE(nullptr, ZelStringAssignCStr(&s->userName, "alice"));
        /* Until the first interface report only a login may be posted. */
        ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(s); }));
    }
    void TearDown() override
    {
        PortalLoopbackTest::TearDown();
        ZelPortalSessionSetEpClientCalls(nullptr);
    }
    /* A client the way a login leaves it: storage from the session's allocator. */
    ZelCsEpClient* GiveClient()
    {
        ZelCsEpClient* client =
            static_cast<ZelCsEpClient*>(ZelAllocatorAllocate(s->allocator, sizeof(ZelCsEpClient)));
        ZelMutexLock(&s->lock);
        s->epClient = client;
        s->epClientRunning = ZEL_TRUE;
        ZelMutexUnlock(&s->lock);
        return client;
    }
    ZelCsEpClient* CurrentClient()
    {
        ZelMutexLock(&s->lock);
        ZelCsEpClient* client = s->epClient;
        ZelMutexUnlock(&s->lock);
        return client;
    }
    /* Reads a field the session's threads write under its lock. */
    template <typename T>
    T Locked(const T& field)
    {
        ZelMutexLock(&s->lock);
        T value = field;
        ZelMutexUnlock(&s->lock);
        return value;
    }
    void SetState(ZelPortalSessionState state)
    {
        ZelMutexLock(&s->lock);
        s->state = state;
        ZelMutexUnlock(&s->lock);
    }
    void Deliver(ZelCsEpClient* client, const std::string& text)
    {
        ZelDataBuffer buffer;
        ASSERT_NE(nullptr, ZelDataBufferConstruct(&buffer, (uint32_t)text.size(), allocator.get()));
        ZelDataBufferWriteBytes(&buffer, text.data(), (uint32_t)text.size());
        ZelPortalSessionGetEpClientCallbacks_()->appMsg(client, s, nullptr, &buffer);
        ZelDataBufferDestruct(&buffer);
    }
    Heard_ heard;
};

std::string Hex_(const ZelString& s)
{
    return ZelStringCStr(&s);
}

/* The answer of the multiplier 0xA7, worked by hand: "A" is 0x41, "B" 0x42, "k" 0x6b, "z" 0x7a. */
TEST(ZelPortalSessionChallenge, AnswersFromChallengeAndKey)
{
    static_assert(ZEL_PORTALSESSION_CHALLENGE_MULTIPLIER == 0xA7, "the worked answers below use 0xA7");
    const struct
    {
        std::string challenge, key;
        bool ok;
        const char* answer;
    } cases[] = {
        /* 0x41 * 0xA7 = 0x2A67 -> 0x67 ^ 0x6b */
        {"A", "k", true, "0c"},
        /* only the key's first byte serves a one-byte challenge */
        {"A", "kz", true, "0c"},
        /* (0x41 + 0x42) * 0xA7 -> 0x75, (0x42 + 0x75) * 0xA7 -> 0x61; the key repeats */
        {"AB", "k", true, "1e0a"},
        {"AB", "kz", true, "1e1b"},
        {"", "k", true, ""},
        {std::string(16, 'A'), "k", true, nullptr},
        {std::string(40, 'A'), "k", true, nullptr},
        {"A", "", false, nullptr},
    };
    for (const auto& c : cases)
    {
        ZelString answer;
        ZelStringConstructDefault(&answer, ZelAllocatorGetDefault());
        EXPECT_EQ(c.ok, (bool)PelqChallengeResponse_(c.challenge.data(), (uint32_t)c.challenge.size(),
                                                     c.key.c_str(), &answer))
            << c.challenge;
        if (c.ok)
            EXPECT_EQ(2 * c.challenge.size(), (size_t)ZelStringLength(&answer));
        if (c.answer != nullptr)
            EXPECT_EQ(c.answer, Hex_(answer)) << c.challenge << " " << c.key;
        ZelStringDestruct(&answer);
    }

    /* Past the sixteenth byte there is no chained value: those answer bytes are the key's, and the
       first sixteen are those of the sixteen-byte challenge (the chain's sum takes sixteen bytes). */
    ZelString sixteen, longer;
    ZelStringConstructDefault(&sixteen, ZelAllocatorGetDefault());
    ZelStringConstructDefault(&longer, ZelAllocatorGetDefault());
    ASSERT_TRUE(PelqChallengeResponse_(std::string(16, 'A').data(), 16, "kz", &sixteen));
    ASSERT_TRUE(PelqChallengeResponse_(std::string(19, 'A').data(), 19, "kz", &longer));
    /* positions 16, 17, 18 take key bytes "k", "z", "k" */
    EXPECT_EQ(Hex_(sixteen) + "6b7a6b", Hex_(longer));
    ZelStringDestruct(&sixteen);
    ZelStringDestruct(&longer);
}

const std::string kPelqSchema_ = std::string(QUILO_SOURCE_DIR) + "/schemas/PELQ20/PELQ20.xsd";

std::string Request_(int id, const std::string& body)
{
    return "<Root xmlns=\"http://quilo.example/PELQ20.xsd\"><Request><RequestID>" + std::to_string(id) +
           "</RequestID>" + body + "</Request></Root>";
}

/* Fails only its n-th request (counting from 0), so that the steps after a failed one still run. */
struct OneFailure_
{
    ZelAllocator base;
    ZelTestAllocator under;
    int left;
    explicit OneFailure_(int n) : left(n) { ZelAllocatorConstruct(&base, Allocate, Deallocate, 0xFFFFFFFFu, this); }
    static void* Allocate(ZelAllocator* a, size_t bytes)
    {
        OneFailure_* self = static_cast<OneFailure_*>(a->userData);
        return self->left-- == 0 ? nullptr : ZelAllocatorAllocate(self->under.get(), bytes);
    }
    static void Deallocate(ZelAllocator* a, void* p, size_t bytes)
    {
        ZelAllocatorDeallocate(static_cast<OneFailure_*>(a->userData)->under.get(), p, bytes);
    }
};

/* Whichever step of the body fails, the envelope still answers the request, without a body; a
   failure elsewhere leaves no answer; nothing is kept either way. */
TEST(ZelPortalSessionResponse, EnvelopeGoesWithoutTheBodyThatCouldNotBeSet)
{
    struct Answer_
    {
        ZelString s;
        Answer_() { ZelStringConstructCStr(&s, "1e0a", ZelAllocatorGetDefault()); }
        ~Answer_() { ZelStringDestruct(&s); }
    } answer;
    const struct
    {
        const char* name;
        PelqResponseFill_ fill;
        const ZelString* response;
    } bodies[] = {
        {"BindUser", PelqSetBindUserChallengeResponse_, &answer.s},
        {"UnbindUser", [](ZelSharedPtr* m, const ZelString*) { return PelqSetUnbindUserResponse_(m); }, nullptr},
    };
    for (const auto& b : bodies)
    {
        SCOPED_TRACE(b.name);
        std::string bodiless;
        for (int n = 0;; ++n)
        {
            OneFailure_ allocator(n);
            ZelDataBuffer out;
            ASSERT_NE(nullptr, ZelDataBufferConstruct(&out, 0, ZelAllocatorGetDefault()));
            ZelBool written = PelqBuildResponse_(7, &allocator.base, &out, b.fill, b.response);
            std::string text(reinterpret_cast<const char*>(out.data), out.size);
            ZelDataBufferDestruct(&out);
            EXPECT_EQ(0u, allocator.under.LiveCount()) << "failing allocation " << n;
            EXPECT_EQ((bool)written, !text.empty()) << n;
            if (allocator.left >= 0)
            {
                EXPECT_NE(std::string::npos, text.find("<" + std::string(b.name))) << text;
                break;
            }
            if (!text.empty() && text.find(b.name) == std::string::npos)
                bodiless = text;
            ASSERT_LT(n, 1000);
        }
        ASSERT_FALSE(bodiless.empty()) << "no failure of the body left the envelope to go alone";
        EXPECT_NE(std::string::npos, bodiless.find("<RequestID>7</RequestID><ResponseCode>OK</ResponseCode>"))
            << bodiless;
        ExpectValidXml(bodiless, kPelqSchema_);
    }
}

/* Bind, unbind and media control from the manager: each request gets one AppEvent (empty unless
   its handler answers), a message that is no request none. */
TEST_F(ZelPortalSessionEpClient_, ClientControlRequests)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), kPortalEveryLevel);
    ZelCsEpClient* client = reinterpret_cast<ZelCsEpClient*>(&heard);
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->bindKey, "k"));
    SetState(ZEL_PORTALSESSION_STATE_Idle);
    /* The client a login or restart is making, which its bind may hand the session early. */
    s->epClientStarting = client;
    /* A check already under way keeps its count: a bind is confirmed within six exchanges. */
    s->bindCheckRetries = 2;

    Deliver(client, Request_(7, "<BindUser><Challenge>AB</Challenge></BindUser>"));
    EXPECT_EQ(2u, Locked(s->bindCheckRetries));
    std::vector<std::string> events = FakeEpClient::Get().AppEvents();
    ASSERT_EQ(1u, events.size());
    EXPECT_NE(std::string::npos, events[0].find("<RequestID>7</RequestID>")) << events[0];
    EXPECT_NE(std::string::npos, events[0].find("<ChallengeResponse>1e0a</ChallengeResponse>")) << events[0];
    /* The answer's result: OK, with an empty reason. */
    EXPECT_NE(std::string::npos,
              events[0].find("<ResponseCode>OK</ResponseCode><ReasonCode></ReasonCode><BindUser>"))
        << events[0];
    ExpectValidXml(events[0], kPelqSchema_);
    /* The bind check waits on its timer; the delivering client became the session's. */
    EXPECT_TRUE(ZelTimerIsActive(&s->bindCheckTimer));
    ZelTimerStop(&s->bindCheckTimer);
    EXPECT_EQ(client, s->epClient);
    s->epClient = nullptr;

    /* An empty challenge: an empty answer, still sent, and the check starts. */
    Deliver(client, Request_(8, "<BindUser><Challenge></Challenge></BindUser>"));
    EXPECT_TRUE(ZelTimerIsActive(&s->bindCheckTimer));
    ZelTimerStop(&s->bindCheckTimer);
    /* A challenge past the chain's sixteen bytes is answered too, every byte of it. */
    Deliver(client, Request_(10, "<BindUser><Challenge>" + std::string(17, 'c') + "</Challenge></BindUser>"));
    EXPECT_TRUE(ZelTimerIsActive(&s->bindCheckTimer));
    ZelTimerStop(&s->bindCheckTimer);
    /* No challenge, no key: an empty AppEvent and no check. */
    Deliver(client, Request_(9, "<BindUser><Username>u</Username></BindUser>"));
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->bindKey, ""));
    Deliver(client, Request_(11, "<BindUser><Challenge>AB</Challenge></BindUser>"));
    EXPECT_FALSE(ZelTimerIsActive(&s->bindCheckTimer));
    s->epClient = nullptr;

    /* Unbind while Idle only answers. */
    Deliver(client, Request_(12, "<UnbindUser/>"));
    /* Two media channels: two callbacks; unknown kinds: an empty answer. */
    Deliver(client,
            Request_(13, "<MediaControl><Command>Mute</Command><MediaChannel><MediaType>Audio</MediaType>"
                         "<MediaSource>Local</MediaSource></MediaChannel><MediaChannel><MediaType>Video"
                         "</MediaType><MediaSource>Local</MediaSource></MediaChannel></MediaControl>"));
    Deliver(client, Request_(14, "<Keypress><KeyCode>5</KeyCode></Keypress>"));
    /* No AppEvent at all: not a document, a response, nothing. */
    Deliver(client, "<Root><Request>");
    Deliver(client, "<Root xmlns=\"http://quilo.example/PELQ20.xsd\"><Response><RequestID>1</RequestID>"
                    "<ResponseCode>0</ResponseCode></Response></Root>");
    Deliver(client, "");

    events = FakeEpClient::Get().AppEvents();
    ASSERT_EQ(8u, events.size());
    EXPECT_TRUE(events[1].find("<ChallengeResponse></ChallengeResponse>") != std::string::npos ||
                events[1].find("<ChallengeResponse/>") != std::string::npos)
        << events[1];
    EXPECT_NE(std::string::npos, events[2].find("<RequestID>10</RequestID>")) << events[2];
    EXPECT_EQ(34u, events[2].find("</ChallengeResponse>") - events[2].find("<ChallengeResponse>") -
                       strlen("<ChallengeResponse>"))
        << events[2];
    for (size_t i : {3u, 4u, 6u, 7u})
        EXPECT_EQ("", events[i]) << i;
    EXPECT_NE(std::string::npos, events[5].find("<RequestID>12</RequestID>")) << events[5];
    EXPECT_NE(std::string::npos, events[5].find("<ReasonCode></ReasonCode><UnbindUser>")) << events[5];
    ExpectValidXml(events[5], kPelqSchema_);
    EXPECT_EQ((std::vector<std::string>{"media 1/1", "media 1/2"}), heard.Take());

    std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(1u, Count(lines, "Not handling request type 4"));
    EXPECT_EQ(1u, Count(lines, "Don't know how to handle message type 2"));
    EXPECT_EQ(2u, Count(lines, "Error parsing appMsg"));
    /* The challenge's answer never reaches the log. */
    EXPECT_EQ(0u, Count(lines, "1e0a"));
    EXPECT_EQ(1u, Count(lines, "Challenge: <2 bytes> Resp: <4 bytes>"));

    /* A late bind from a client the session is not making (an old one a restart is freeing) is
       answered, and the session does not take that client. */
    s->epClientStarting = nullptr;
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->bindKey, "k"));
    Deliver(client, Request_(15, "<BindUser><Challenge>AB</Challenge></BindUser>"));
    ZelTimerStop(&s->bindCheckTimer);
    EXPECT_EQ(9u, FakeEpClient::Get().AppEvents().size());
    EXPECT_EQ(nullptr, CurrentClient());
}

/* The fake's calls, with the endpoint client's storage read (freed storage fails under the address
   sanitizer) and the client of each answer kept. */
std::mutex answersLock_;
std::vector<std::pair<std::string, ZelCsEpClient*>> answers_;

void Answered_(const char* what, ZelCsEpClient* client)
{
    volatile const char* bytes = reinterpret_cast<const char*>(client);
    (void)bytes[sizeof(ZelCsEpClient) - 1];
    std::lock_guard<std::mutex> hold(answersLock_);
    answers_.emplace_back(what, client);
}

const ZelPortalSessionEpClientCalls& ReadingCalls_()
{
    static const ZelPortalSessionEpClientCalls calls = []
    {
        ZelPortalSessionEpClientCalls c = FakeEpClientCalls();
        c.joinConfResponse = [](ZelCsEpClient* client, const ZelCsEmcpClientCommand*, ZelBool) -> ZelBool
        {
            Answered_("join", client);
            return ZEL_TRUE;
        };
        c.startAlertResponse = [](ZelCsEpClient* client, const ZelCsEmcpClientCommand*, ZelBool) -> ZelBool
        {
            Answered_("alert", client);
            return ZEL_TRUE;
        };
        c.sendEndpointChanged = [](ZelCsEpClient* client, void*, const ZelString*, const ZelString*, ZelBool,
                                   uint32_t, ZelBool, uint32_t) -> ZelBool
        {
            Answered_("changed", client);
            return ZEL_TRUE;
        };
        return c;
    }();
    return calls;
}

/* A call made with the session's endpoint client out of the lock while a restart on another thread
   replaces that client: the old one is freed only once the call has ended. */
TEST_F(ZelPortalSessionEpClient_, ClientInUseOutlivesARestart)
{
    ZEL_TEST_NEEDS_HOOKS();
    ZelPortalSessionSetEpClientCalls(&ReadingCalls_());
    answers_.clear();
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->managerAddress, "10.0.0.9:17992"));
    ZelCsEpClient* old = GiveClient();
    SetState(ZEL_PORTALSESSION_STATE_Active);
    std::thread restart;
    bool replacing = false;
    {
        ZelTestHookScope hook("SendEndpointChanged_",
                              [&]
                              {
                                  restart = std::thread([&] { ZelPortalSessionRestartEpClient(&handle); });
                                  replacing = e2e::PollUntil([&] { return CurrentClient() != old; });
                              });
        EXPECT_TRUE(ZelPortalSessionAcceptCall(&handle));
        EXPECT_TRUE(hook.Reached());
    }
    restart.join();
    EXPECT_TRUE(replacing);
    ASSERT_EQ(1u, answers_.size());
    EXPECT_EQ(old, answers_[0].second);
    /* A new client (its storage may reuse the old one's). */
    EXPECT_NE(nullptr, CurrentClient());
}

/* The manager's join, start-alert and stop-ring go back through the client that asked, not the one
   the session holds by then (a restart may have made a new one). */
TEST_F(ZelPortalSessionEpClient_, AnswersGoToTheClientThatAsked)
{
    ZelPortalSessionSetEpClientCalls(&ReadingCalls_());
    answers_.clear();
    ZelCsEpClient* current = GiveClient();
    ZelCsEpClient* asker =
        static_cast<ZelCsEpClient*>(ZelAllocatorAllocate(s->allocator, sizeof(ZelCsEpClient)));
    const ZelCsEpClientCallbacks* callbacks = ZelPortalSessionGetEpClientCallbacks_();
    ZelString text;
    ZelStringConstructCStr(&text, "scip:router@10.0.0.9;transport=tcp", allocator.get());
    callbacks->joinConf(asker, s, nullptr, &text, &text, ZEL_FALSE, &text, &text, nullptr, nullptr);
    callbacks->startAlert(asker, s, nullptr, &text, nullptr);
    callbacks->stopRing(asker, s);
    ZelStringDestruct(&text);
    std::vector<std::pair<std::string, ZelCsEpClient*>> expected = {
        {"join", asker}, {"alert", asker}, {"changed", asker}};
    EXPECT_EQ(expected, answers_);
    EXPECT_EQ(current, CurrentClient());
    ZelAllocatorDeallocate(s->allocator, asker, sizeof(ZelCsEpClient));
}

/* An unbind while signed in tells the owner and resets the session on the command thread. */
TEST_F(ZelPortalSessionEpClient_, UnbindWhileActiveLogsOutAndResets)
{
    ZelCsEpClient* client = GiveClient();
    SetState(ZEL_PORTALSESSION_STATE_Active);
    Deliver(client, Request_(3, "<UnbindUser/>"));
    EXPECT_EQ((std::vector<std::string>{"loggedOut 0"}), heard.Take());
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelPortalSessionGetState_(s) == ZEL_PORTALSESSION_STATE_Idle; }));
    ASSERT_TRUE(e2e::PollUntil([&] { return FakeEpClient::Get().Calls().size() >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"exit", "stop", "destruct"}), FakeEpClient::Get().Calls());
    EXPECT_EQ(nullptr, s->epClient);
}

/* The client's statuses as the session follows them. */
TEST_F(ZelPortalSessionEpClient_, StatusTable)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_INFO});
    const auto& callbacks = *ZelPortalSessionGetEpClientCallbacks_();
    const struct
    {
        ZelPortalSessionState before;
        bool firstConnect, running;
        int32_t status;
        ZelCsEpClientState clientState;
        ZelPortalSessionState after;
        std::vector<std::string> heard;
        bool restart;
    } cases[] = {
        /* The first connection waits for the bind: Connecting to Connected tells nobody. */
        {ZEL_PORTALSESSION_STATE_Connecting,
         true,
         true,
         ZELCSEPCLIENT_Status_OK,
         ZELCSEPCLIENT_State_Running,
         ZEL_PORTALSESSION_STATE_Connected,
         {},
         false},
        {ZEL_PORTALSESSION_STATE_Connecting,
         false,
         true,
         ZELCSEPCLIENT_Status_OK,
         ZELCSEPCLIENT_State_Running,
         ZEL_PORTALSESSION_STATE_Active,
         {"status 0"},
         false},
        {ZEL_PORTALSESSION_STATE_Active,
         false,
         true,
         ZELCSEPCLIENT_Status_ContactLost,
         ZELCSEPCLIENT_State_Running,
         ZEL_PORTALSESSION_STATE_Connecting,
         {"status 1"},
         false},
        {ZEL_PORTALSESSION_STATE_Active,
         false,
         true,
         ZELCSEPCLIENT_Status_NoComms,
         ZELCSEPCLIENT_State_Running,
         ZEL_PORTALSESSION_STATE_Connecting,
         {"status 2"},
         false},
        {ZEL_PORTALSESSION_STATE_Active,
         false,
         true,
         ZELCSEPCLIENT_Status_NoComms,
         ZELCSEPCLIENT_State_Joining,
         ZEL_PORTALSESSION_STATE_Connecting,
         {"status 2"},
         true},
        /* In a conference the state stays, the restart still comes. */
        {ZEL_PORTALSESSION_STATE_InConference,
         false,
         false,
         ZELCSEPCLIENT_Status_NoComms,
         ZELCSEPCLIENT_State_WaitConnect,
         ZEL_PORTALSESSION_STATE_InConference,
         {},
         true},
        {ZEL_PORTALSESSION_STATE_InConference,
         false,
         true,
         ZELCSEPCLIENT_Status_ClearRequested,
         ZELCSEPCLIENT_State_Idle,
         ZEL_PORTALSESSION_STATE_InConference,
         {},
         true},
        {ZEL_PORTALSESSION_STATE_Active,
         false,
         true,
         ZELCSEPCLIENT_Status_LongAuthWait,
         ZELCSEPCLIENT_State_Running,
         ZEL_PORTALSESSION_STATE_Active,
         {},
         false},
        {ZEL_PORTALSESSION_STATE_Active,
         false,
         true,
         16,
         ZELCSEPCLIENT_State_Running,
         ZEL_PORTALSESSION_STATE_Active,
         {},
         false},
    };
    FakeEpClient::Get().constructs = false;
    size_t restarts = 0;
    for (const auto& c : cases)
    {
        SetState(c.before);
        s->firstConnectPending = c.firstConnect;
        s->epClientRunning = c.running;
        StatusChanged_(nullptr, s, c.status, c.clientState);
        EXPECT_EQ(c.after, ZelPortalSessionGetState_(s)) << c.status << " " << c.before;
        EXPECT_EQ(c.heard, heard.Take()) << c.status << " " << c.before;
        EXPECT_FALSE(s->firstConnectPending);
        restarts += c.restart;
        ASSERT_TRUE(e2e::PollUntil(
            [&] { return Count(log.Messages(), "Recieved RestartEpClient event") == restarts; }))
            << c.status;
    }
    /* Each restart tried to build a client (the fake refuses). */
    EXPECT_TRUE(e2e::PollUntil(
        [&] { return Count(log.Messages(), "Could not construct the EP client") == restarts; }));

    /* Fatal statuses: Idle with reason 6, the owner logged out with the mapped reason, then a reset. */
    const struct
    {
        ZelCsEpClientStatus status;
        int reason;
    } fatal[] = {{ZELCSEPCLIENT_Status_BadConnect, 3},       {ZELCSEPCLIENT_Status_BadVersion, 4},
                 {ZELCSEPCLIENT_Status_BadSessionId, 5},     {ZELCSEPCLIENT_Status_BadComms, 6},
                 {ZELCSEPCLIENT_Status_RebootRequested, 7},  {ZELCSEPCLIENT_Status_ShutdownRequested, 8},
                 {ZELCSEPCLIENT_Status_RestartRequested, 9}, {ZELCSEPCLIENT_Status_InternalError, 11}};
    for (const auto& f : fatal)
    {
        GiveClient();
        SetState(ZEL_PORTALSESSION_STATE_Active);
        callbacks.statusChanged(nullptr, s, f.status, ZELCSEPCLIENT_State_Idle);
        EXPECT_FALSE(s->epClientRunning);
        EXPECT_EQ((std::vector<std::string>{"status 6", "loggedOut " + std::to_string(f.reason)}),
                  heard.Take());
        ASSERT_TRUE(e2e::PollUntil([&] { return CurrentClient() == nullptr; })) << f.status;
        EXPECT_EQ(ZEL_PORTALSESSION_STATE_Idle, ZelPortalSessionGetState_(s));
    }
}

/* A restart drops the old client and builds, addresses and starts a new one; each failing step
   leaves the session without a client. */
TEST_F(ZelPortalSessionEpClient_, RestartAndReset)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), kPortalEveryLevel);
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->managerAddress, "10.0.0.9:17992"));
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->managerIdentity, "mgr"));
    GiveClient();
    EXPECT_EQ(200, ZelPortalSessionRestartEpClient(&handle));
    EXPECT_EQ((std::vector<std::string>{"stop", "destruct", "construct e1 alice",
                                        "address mgr@10.0.0.9:17992", "start"}),
              FakeEpClient::Get().Calls());
    ASSERT_NE(nullptr, CurrentClient());
    for (const char* line :
         {"EPClient stopped", "EPClient destructed", "PortalSession will construct and start EPClient"})
        EXPECT_EQ(1u, Count(log.Messages(), line)) << line;

    const struct
    {
        bool secure, omit, constructs, starts;
        std::vector<std::string> calls;
    } cases[] = {
        {true,
         true,
         true,
         true,
         {"stop", "destruct", "construct e1 alice", "secure -@10.0.0.9:17992", "start"}},
        {false, false, false, true, {"stop", "destruct", "construct e1 alice"}},
        {false,
         false,
         true,
         false,
         {"construct e1 alice", "address mgr@10.0.0.9:17992", "start", "destruct"}},
    };
    for (const auto& c : cases)
    {
        FakeEpClient::Get().Reset();
        FakeEpClient::Get().constructs = c.constructs;
        FakeEpClient::Get().starts = c.starts;
        s->secureManager = c.secure;
        s->omitManagerIdentity = c.omit;
        EXPECT_EQ(c.constructs && c.starts ? 200 : 1005, ZelPortalSessionRestartEpClient(&handle));
        EXPECT_EQ(c.calls, FakeEpClient::Get().Calls());
        EXPECT_EQ(c.constructs && c.starts, CurrentClient() != nullptr);
    }
    EXPECT_EQ(1u, Count(log.Messages(), "ERROR!!EP client did not start"));

    /* The reset forgets the signed-in data, dropping the client without the restart's lines; a
       second one finds nothing to drop. */
    const size_t stopped = Count(log.Messages(), "EPClient stopped");
    const size_t destructed = Count(log.Messages(), "EPClient destructed");
    FakeEpClient::Get().Reset();
    GiveClient();
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->portalVersion, "3.1"));
    s->ownEntity = static_cast<ZelPortalEntity*>(ZelAllocatorAllocate(s->allocator, sizeof(ZelPortalEntity)));
    ZelPortalEntityConstructDefault(s->ownEntity, s->allocator);
    SetState(ZEL_PORTALSESSION_STATE_Active);
    std::vector<std::string> results;
    static std::vector<std::string>* sink;
    sink = &results;
    ZelPortalSessionReset(&handle, [](ZelPortalSession*, int32_t result, void*)
                          { sink->push_back("reset " + std::to_string(result)); });
    ZelPortalSessionReset(&handle, nullptr);
    ASSERT_TRUE(e2e::PollUntil([&] { return Count(log.Messages(), "has been logged out already") == 1; }));
    EXPECT_EQ((std::vector<std::string>{"reset 200"}), results);
    EXPECT_EQ((std::vector<std::string>{"exit", "stop", "destruct"}), FakeEpClient::Get().Calls());
    EXPECT_EQ(stopped, Count(log.Messages(), "EPClient stopped"));
    EXPECT_EQ(destructed, Count(log.Messages(), "EPClient destructed"));
    EXPECT_EQ(nullptr, s->ownEntity);
    EXPECT_EQ("", Hex_(s->portalVersion));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Idle, ZelPortalSessionGetState_(s));
}

/* The bind check asks the portal for a token once a second: the endpoint is bound at the second
   answer; six "not bound" answers end a pending login with 1024, a signed-in session with a logout. */
TEST_F(ZelPortalSessionEpClient_, BindCheck)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), kPortalEveryLevel);
    ASSERT_TRUE(Serve(R"([{"fault": {"text": "Endpoint not bound", "detail": "EndpointNotBoundFault"}},
        {"output": {"values": {"authToken": "tok-secret-1"}}},
        {"fault": {"text": "Endpoint not bound", "detail": "EndpointNotBoundFault"}}])",
                      "server", true));
    s->mode = ZEL_PORTALSESSION_MODE_PortalUser;
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->password, "pw"));
    SetState(ZEL_PORTALSESSION_STATE_Connected);
    s->loginPending = ZEL_TRUE;
    ZelTimerStart(&s->bindCheckTimer, 1);
    ASSERT_TRUE(e2e::PollUntil([&] { return heard.Has("loginResult 200"); }));
    EXPECT_EQ((std::vector<std::string>{"status 0", "loginResult 200"}), heard.Take());
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Active, ZelPortalSessionGetState_(s));
    /* The check ends after telling the owner. */
    ASSERT_TRUE(e2e::PollUntil([&] { return !Locked(s->loginPending) && Locked(s->bindCheckRetries) == 0; }));
    EXPECT_EQ("tok-secret-1", Hex_(s->authToken));

    /* From here on every answer is "not bound". */
    for (bool pending : {true, false})
    {
        SetState(pending ? ZEL_PORTALSESSION_STATE_Connected : ZEL_PORTALSESSION_STATE_Active);
        ZelMutexLock(&s->lock);
        s->loginPending = pending;
        ZelMutexUnlock(&s->lock);
        size_t before = server.Requests().size();
        ZelTimerStart(&s->bindCheckTimer, 1);
        const std::string last = pending ? "loginResult 1024" : "loggedOut 12";
        ASSERT_TRUE(e2e::PollUntil([&] { return heard.Has(last); }));
        const std::vector<std::string> reported =
            pending ? std::vector<std::string>{last} : std::vector<std::string>{"status 6", last};
        EXPECT_EQ(reported, heard.Take());
        EXPECT_EQ(ZEL_PORTALSESSION_STATE_Idle, ZelPortalSessionGetState_(s));
        EXPECT_EQ(before + 6, server.Requests().size());
        EXPECT_EQ(0u, Locked(s->bindCheckRetries));
        EXPECT_FALSE(Locked(s->loginPending));
    }
    std::vector<std::string> r = server.Requests();
    EXPECT_NE(std::string::npos, r[0].find("\"operation\": \"generateAuthToken\"")) << r[0];
    EXPECT_NE(std::string::npos, r[0].find("\"endpointId\": \"e1\"")) << r[0];
    EXPECT_EQ(2u, Count(log.Messages(), "We have exceeded the maximum retries"));
    for (const std::string& line : log.Messages())
        EXPECT_EQ(std::string::npos, line.find("tok-secret")) << line;
}

/* Direct mode: the endpoint client alone, through the LogIn entry point; no portal request. */
TEST_F(ZelPortalSessionEpClient_, DirectLogInRunsTheEndpointClientOnly)
{
    ASSERT_TRUE(Serve(R"([{"status": 500, "body": ""}])", "server"));
    s->mode = ZEL_PORTALSESSION_MODE_Direct;
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->managerAddress, "10.0.0.9:17992"));
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->managerIdentity, "mgr"));
    s->secureManager = ZEL_TRUE;
    ASSERT_TRUE(ZelPortalSessionLogIn(&handle, "127.0.0.1", server.port, "bob@example@corp", "pw-secret",
                                      nullptr, nullptr));
    ASSERT_TRUE(e2e::PollUntil([&] { return CurrentClient() != nullptr; }));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Connected, ZelPortalSessionGetState_(s));
    EXPECT_TRUE(s->epClientRunning);
    EXPECT_FALSE(s->firstConnectPending);
    EXPECT_EQ("bob@example", Hex_(s->userName));
    EXPECT_EQ((std::vector<std::string>{"construct e1 bob@example", "secure mgr@10.0.0.9:17992", "start"}),
              FakeEpClient::Get().Calls());
    EXPECT_TRUE(heard.Take().empty());
    EXPECT_TRUE(server.Requests().empty());
}

/* Step E's failures: each undoes what it built and ends the login with 1005 and loginResult. */
TEST_F(ZelPortalSessionEpClient_, EndpointClientFailuresEndTheLogin)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    s->mode = ZEL_PORTALSESSION_MODE_Direct;
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->managerAddress, "10.0.0.9"));
    s->omitManagerIdentity = ZEL_TRUE;
    const struct
    {
        bool constructs, starts;
        int32_t state;
        std::vector<std::string> calls;
    } cases[] = {
        {true,
         true,
         ZELCSEPCLIENT_State_Disconnected,
         {"construct e1 alice", "address -@10.0.0.9", "start", "stop", "destruct"}},
        {true,
         true,
         ZELCSEPCLIENT_State_NotStarted,
         {"construct e1 alice", "address -@10.0.0.9", "start", "stop", "destruct"}},
        {true,
         false,
         ZELCSEPCLIENT_State_Running,
         {"construct e1 alice", "address -@10.0.0.9", "start", "destruct"}},
        {false, true, ZELCSEPCLIENT_State_Running, {"construct e1 alice"}},
    };
    for (const auto& c : cases)
    {
        FakeEpClient::Get().Reset();
        FakeEpClient::Get().constructs = c.constructs;
        FakeEpClient::Get().starts = c.starts;
        FakeEpClient::Get().state = c.state;
        SetState(ZEL_PORTALSESSION_STATE_Active);
        EXPECT_EQ(1005, ZelPortalSessionLogInInternal_(s, nullptr));
        EXPECT_EQ(c.calls, FakeEpClient::Get().Calls());
        EXPECT_EQ(ZEL_PORTALSESSION_STATE_Idle, ZelPortalSessionGetState_(s));
        EXPECT_EQ(nullptr, CurrentClient());
        EXPECT_FALSE(s->firstConnectPending);
        /* The login's state changes are its own: the owner hears only the result. */
        EXPECT_EQ((std::vector<std::string>{"loginResult 1005"}), heard.Take()) << c.state;
    }
    EXPECT_EQ(1u, Count(log.Messages(),
                        "DoLogin_ failed in ZelCsEpClientStart: status=ZELCSEPCLIENT_State_Disconnected"));
}

/* The real table's state read answers with the client's recorded status, so that a client that
   records a failure ends the login's wait. */
TEST(ZelPortalSessionEpClientCalls, AStateReadAnswersTheRecordedStatus)
{
    ZelPortalSessionSetEpClientCalls(nullptr);
    int32_t state = -1;
    EXPECT_EQ((int32_t)ZELCSEPCLIENT_Status_InternalError,
              ZelPortalSessionGetEpClientCalls_()->getState(nullptr, &state));
    EXPECT_EQ(ZELCSEPCLIENT_State_NotStarted, state);
}

/* The manager's requests through the callback table: a ring is answered at once and reaches the
   owner later, a stopped ring tells the manager, alerts are answered on the client's thread. */
TEST_F(ZelPortalSessionEpClient_, ManagerRequestsThroughTheCallbacks)
{
    s->callbacks.ring = [](ZelPortalSession*, const char* name, uint32_t duration, ZelBool isCall,
                           void* user) -> ZelBool
    {
        Heard_::Of(user)->Add(std::string(isCall ? "call " : "conf ") + name + " " +
                              std::to_string(duration));
        return ZEL_TRUE;
    };
    const ZelCsEpClientCallbacks& callbacks = *ZelPortalSessionGetEpClientCallbacks_();
    ZelCsEpClient* client = GiveClient();
    ZelString source, target;
    ZelStringConstructCStr(&source, "Call: bob", allocator.get());
    ZelStringConstructCStr(&target, "room-1", allocator.get());
    callbacks.startRing(client, s, nullptr, &source, 30, nullptr);
    EXPECT_TRUE(s->ringing);
    ASSERT_TRUE(e2e::PollUntil([&] { return heard.Has("call bob 30"); }));
    callbacks.stopRing(client, s);
    callbacks.startAlert(client, s, nullptr, &target, nullptr);
    for (uint32_t reason : {1u, 2u, 3u, 9u})
        callbacks.stopAlert(client, s, reason);
    callbacks.leaveConf(client, s);
    /* Without a join callback the join is refused, and still answered. */
    callbacks.joinConf(client, s, nullptr, &target, &target, ZEL_FALSE, &target, &target, nullptr, nullptr);
    EXPECT_EQ((std::vector<std::string>{"call bob 30", "stopAlert 101", "stopAlert 103", "stopAlert 102",
                                        "stopAlert 106", "stopAlert 100"}),
              heard.Take());
    EXPECT_EQ((std::vector<std::string>{"ring yes", "changed 0001", "alert yes", "join no"}),
              FakeEpClient::Get().Calls());
    ZelStringDestruct(&source);
    ZelStringDestruct(&target);
}

/* A session stopped while its login waits for the endpoint client ends the wait with 1005. */
TEST_F(ZelPortalSessionEpClient_, StopEndsTheEndpointClientWait)
{
    s->mode = ZEL_PORTALSESSION_MODE_Direct;
    FakeEpClient::Get().state = ZELCSEPCLIENT_State_WaitConnect;
    int32_t result = 0;
    std::thread login([&] { result = ZelPortalSessionLogInInternal_(s, nullptr); });
    EXPECT_TRUE(
        e2e::PollUntil([&] { return ZelPortalSessionGetState_(s) == ZEL_PORTALSESSION_STATE_Connecting; }));
    ZelPortalSessionStop(&handle);
    login.join();
    EXPECT_EQ(1005, result);
    EXPECT_EQ(nullptr, CurrentClient());
    std::vector<std::string> calls = FakeEpClient::Get().Calls();
    ASSERT_LE(2u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"stop", "destruct"}),
              std::vector<std::string>(calls.end() - 2, calls.end()));
    EXPECT_EQ((std::vector<std::string>{"loginResult 1005"}), heard.Take());
}

/* Resume signs in again on the command thread and reports to its callback; the asynchronous
   logout drops the endpoint client, tells the portal and reports the portal's answer. */
TEST_F(ZelPortalSessionEpClient_, ResumeAndLogOutAsync)
{
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": ""}])", "server"));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    s->mode = ZEL_PORTALSESSION_MODE_Direct;
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->managerAddress, "10.0.0.9"));
    ASSERT_NE(nullptr,
              ZelStringAssignCStr(&s->portalUrl, "https://127.0.0.1/services/v1_1/QuiloPortalUserService"));
    s->portalPort = server.port;
    SetState(ZEL_PORTALSESSION_STATE_Paused);
    ZelPortalSessionResultCallback report = [](ZelPortalSession* handle, int32_t result, void*)
    { Heard_::Of(handle->session->userData)->Add("done " + std::to_string(result)); };
    EXPECT_EQ(200, ZelPortalSessionResume(&handle, report));
    ASSERT_TRUE(e2e::PollUntil([&] { return heard.Has("done 200"); }));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Connected, ZelPortalSessionGetState_(s));
    ASSERT_NE(nullptr, CurrentClient());
    heard.Take();

    /* Until the bind is confirmed only a login may be queued. */
    ZelPortalSessionLogOutAsync(&handle, report);
    EXPECT_TRUE(heard.Take().empty());
    FakeEpClient::Get().Reset();
    SetState(ZEL_PORTALSESSION_STATE_Active);
    ZelPortalSessionLogOutAsync(&handle, report);
    ASSERT_TRUE(e2e::PollUntil([&] { return heard.Has("done 200"); }));
    EXPECT_EQ(nullptr, CurrentClient());
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Idle, ZelPortalSessionGetState_(s));
    EXPECT_EQ((std::vector<std::string>{"exit", "stop", "destruct"}), FakeEpClient::Get().Calls());
    std::vector<std::string> r = server.Requests();
    ASSERT_EQ(1u, r.size());
    EXPECT_NE(std::string::npos, r[0].find("[\"SOAPAction\", \"logOut\"]")) << r[0];
}

/* Gateway mode: the manager from the connect-info answer; a status or a missing member still starts
   the endpoint client and gives its code; an answer that is no JSON ends the login. */
TEST_F(ZelPortalSessionEpClient_, GatewayConnectInfo)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ASSERT_TRUE(
        Serve(R"([{"status": 200, "body": "{\"vmConnect\": \"mgr@10.0.0.5:17992;transport=TLS\", \"x\": 1}"},
        {"status": 200, "body": "{\"other\": 1, \"vmConnect\": \"mgr2@10.0.0.6\"}"},
        {"status": 200, "body": "{\"vmConnect\": 5}"},
        {"status": 401, "body": ""},
        {"status": 500, "body": ""},
        {"status": 200, "body": "not json"}])",
              "server"));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->password, "pw"));
    const struct
    {
        int32_t result;
        const char *identity, *address;
        bool starts;
    } cases[] = {
        {200, "mgr", "10.0.0.5:17992", true},
        {200, "mgr2", "10.0.0.6", true},
        {1001, "", "", true},
        {1006, "", "", true},
        {1004, "", "", true},
        {1001, "", "", false},
    };
    for (const auto& c : cases)
    {
        FakeEpClient::Get().Reset();
        ZelStringAssignCStr(&s->managerAddress, "");
        ZelStringAssignCStr(&s->managerIdentity, "");
        EXPECT_EQ(c.result, ZelPortalSessionLogInInternal_(s, nullptr)) << c.identity;
        EXPECT_EQ(c.identity, Hex_(s->managerIdentity));
        EXPECT_EQ(c.address, Hex_(s->managerAddress));
        EXPECT_EQ(c.starts, !FakeEpClient::Get().Calls().empty()) << c.result;
        /* Only the failure that ends the login is reported at once. */
        const std::vector<std::string> reported =
            c.starts ? std::vector<std::string>() : std::vector<std::string>{"loginResult 1001"};
        EXPECT_EQ(reported, heard.Take());
    }
    EXPECT_EQ(1u, Count(log.Messages(), "Cannot find VM address in HTTP response"));
    std::vector<std::string> r = server.Requests();
    ASSERT_EQ(6u, r.size());
    EXPECT_NE(std::string::npos, r[0].find("\"method\": \"GET\"")) << r[0];
    EXPECT_NE(std::string::npos, r[0].find("\"path\": \"/gatewayService/getVMConnectInfo.json\"")) << r[0];
    EXPECT_NE(std::string::npos, r[0].find("[\"User-Agent\", \"QuiloGateway\"]")) << r[0];
    EXPECT_NE(std::string::npos, r[0].find("[\"Content-Type\", \"application/json\"]")) << r[0];
    EXPECT_NE(std::string::npos, r[0].find("[\"Authorization\", \"Basic ")) << r[0];
}

/* Portal-user mode: the sign-in exchanges, then the endpoint client; a features failure logs out
   and ends the login with its code. */
TEST_F(ZelPortalSessionEpClient_, PortalUserLogIn)
{
    ASSERT_TRUE(Serve(R"([{"output": {"values": {"pak": "bind-key-1", "vmaddress": "mgr@10.0.0.5:17992"}}},
        {"output": {"values": {"portalVersion": "3.1.7"}}},
        {"output": {"values": {"PortalFeature": [{"feature": "Chat", "enable": true}]}}},
        {"status": 200, "body": ""},
        {"output": {"values": {"pak": "bind-key-2", "vmaddress": "mgr@10.0.0.5:17992"}}},
        {"status": 500, "body": ""},
        {"status": 401, "body": ""},
        {"status": 200, "body": ""}])",
                      "server", true));
    s->mode = ZEL_PORTALSESSION_MODE_PortalUser;
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->password, "pw"));
    EXPECT_EQ(200, ZelPortalSessionLogInInternal_(s, nullptr));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Connected, ZelPortalSessionGetState_(s));
    EXPECT_TRUE(s->loginPending);
    EXPECT_EQ((std::vector<std::string>{"construct e1 alice", "address mgr@10.0.0.5:17992", "start"}),
              FakeEpClient::Get().Calls());
    EXPECT_TRUE(heard.Take().empty());

    FakeEpClient::Get().Reset();
    EXPECT_EQ(1006, ZelPortalSessionLogInInternal_(s, nullptr));
    /* The logout reset the session first: the running client is gone. */
    EXPECT_EQ((std::vector<std::string>{"exit", "stop", "destruct"}), FakeEpClient::Get().Calls());
    EXPECT_EQ((std::vector<std::string>{"loginResult 1006"}), heard.Take());
    EXPECT_FALSE(s->loginPending);
    std::vector<std::string> r = server.Requests();
    const char* operations[] = {"logIn", "getPortalVersion", "getPortalFeatures", "linkEndpoint",
                                "logIn", "getPortalVersion", "getPortalFeatures", "logOut"};
    ASSERT_EQ(8u, r.size());
    for (size_t i = 0; i < r.size(); ++i)
        EXPECT_NE(std::string::npos, r[i].find(std::string("[\"SOAPAction\", \"") + operations[i] + "\"]"))
            << r[i];
}

} // namespace QUILO_UNITY_ID
} // namespace
