/* SCIP media sessions on loopback: two users with scripted session users run set-up, updates,
 * re-initiates, show and hide, generic commands, termination and Stop; a scripted peer of
 * hand-built commands checks the results and reasons of every state. */
#include "signaling/ZelScipSessionDialog.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "schemas/Protocol/ZelShowParameters.h"
#include "schemas/Scel/Translation/ZelScelTranslation.h"
#include "schemas/Scel/ZelSchemaScel.h"
#include "schemas/Scip/ZelSchemaScip.h"
#include "schemas/Scip/ZelScipRecords.h"
#include "signaling/ZelSignaling.h"
#include "signaling/tests/CmcpMemberEvents.h"
#include "signaling/tests/CmcpServerEnd.h"
#include "signaling/tests/ScipLoopback.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Everything the session users and scripted dialogs saw, one line each, in order. */
struct Events
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m);
        lines.push_back(line);
        cv.notify_all();
    }
    size_t Count(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m);
        return (size_t)std::count(lines.begin(), lines.end(), line);
    }
    /* Waits, within a generous limit, until the line has been seen n times. */
    bool Until(const std::string& line, size_t n = 1)
    {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::seconds(60),
                           [&] { return (size_t)std::count(lines.begin(), lines.end(), line) >= n; });
    }
    /* Looks again every 20 ms as well: the log reaches its listeners on a thread of its own. */
    bool UntilTrue(const std::function<bool()>& condition)
    {
        std::unique_lock<std::mutex> hold(m);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            cv.wait_for(hold, std::chrono::milliseconds(20));
        }
        return true;
    }
    /* The same for conditions that take locks of the system under test: they run without this lock,
       which the session users take while the system holds its own. */
    bool Poll(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::unique_lock<std::mutex> hold(m);
            cv.wait_for(hold, std::chrono::milliseconds(20));
        }
        return true;
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines.size();
    }
    std::string Dump()
    {
        std::lock_guard<std::mutex> hold(m);
        std::string out;
        for (const std::string& l : lines)
            out += l + "\n";
        return out;
    }
};

Events gEvents;

/* A session user: every slot becomes a line "<name> <event>". */
struct SessionUser
{
    ZelSignalingSessionListener base;
    std::string name;
    int64_t duration = 60LL * 1000 * 1000 * 1000;

    static SessionUser* Of(ZelSignalingSessionListener* l) { return reinterpret_cast<SessionUser*>(l); }
    static void Say(ZelSignalingSessionListener* l, const std::string& what) { gEvents.Add(Of(l)->name + " " + what); }
    static const ZelSignalingSessionListenerTable* Table()
    {
        static const ZelSignalingSessionListenerTable table = {
            [](ZelSignalingSessionListener* l, ZelSignalingSession*) { Say(l, "accepted"); },
            [](ZelSignalingSessionListener* l, ZelSignalingSession*, int32_t reason)
            { Say(l, "terminated " + std::to_string(reason)); },
            [](ZelSignalingSessionListener* l, ZelSignalingSession*) { Say(l, "terminate-completed"); },
            [](ZelSignalingSessionListener* l, ZelSignalingSession*, ZelBool offer)
            { Say(l, std::string("remote-updated ") + (offer ? "1" : "0")); },
            [](ZelSignalingSessionListener* l, ZelSignalingSession*, ZelBool accepted)
            { Say(l, std::string("update-completed ") + (accepted ? "1" : "0")); },
            [](ZelSignalingSessionListener* l, ZelSignalingSession*, const ZelString* id,
               const ZelViewParameters* p)
            {
                Say(l, std::string("show ") + ZelStringCStr(id) + " " + std::to_string(p->flags) + " " +
                           std::to_string(p->preference) + " " + std::to_string(p->tsto));
            },
            [](ZelSignalingSessionListener* l, ZelSignalingSession*, const ZelString* id)
            { Say(l, std::string("hide ") + ZelStringCStr(id)); },
            [](ZelSignalingSessionListener* l, ZelSignalingSession*, int32_t first, int32_t,
               const char* third, const char* protocol) -> ZelBool
            {
                Say(l, "notify " + std::to_string(first) + " " + third + " " + (protocol != nullptr ? protocol : "(none)"));
                return ZEL_TRUE;
            },
            [](ZelSignalingSessionListener* l, ZelSignalingSession*) { Say(l, "alive"); },
            [](ZelSignalingSessionListener* l, ZelSignalingSession*) -> int64_t { return Of(l)->duration; },
        };
        return &table;
    }
    explicit SessionUser(const char* n) : name(n) { base.table = Table(); }
};

/* The callee's incoming-session listener: takes the session for its user unless told a status. */
struct Callee
{
    ZelSignalingIncomingSessionListener base;
    SessionUser* user;
    int32_t status = 0;
    bool acceptInside = false;
    std::function<void()> inside;
    std::mutex m;
    ZelSignalingSession* session = nullptr;

    /* What the next offers meet; the offers come on a socket thread. */
    void Script(int32_t status_, bool acceptInside_ = false, std::function<void()> inside_ = nullptr)
    {
        std::lock_guard<std::mutex> hold(m);
        status = status_;
        acceptInside = acceptInside_;
        inside = std::move(inside_);
    }

    static int32_t Offered(ZelSignalingIncomingSessionListener* l, ZelSignalingSession* session, ZelBool)
    {
        Callee* self = reinterpret_cast<Callee*>(l);
        gEvents.Add(self->user->name + " offered");
        int32_t status;
        bool accept;
        std::function<void()> inside;
        {
            std::lock_guard<std::mutex> hold(self->m);
            status = self->status;
            accept = self->acceptInside;
            inside = self->inside;
            if (status == 0)
            {
                ZelRefCountedAcquire(static_cast<ZelRefCounted*>(session->refs));
                self->session = session;
            }
        }
        if (status != 0)
            return status;
        EXPECT_TRUE(session->table->SetListener(session, &self->user->base));
        if (accept)
            EXPECT_TRUE(session->table->Accept(session));
        if (inside)
            inside();
        return 0;
    }
    Callee(ZelScipSignalingUser* on, SessionUser* u) : user(u)
    {
        static const ZelSignalingIncomingSessionListenerTable table = {Offered};
        base.table = &table;
        on->userInterface.table->SetSessionListener(&on->userInterface, &base);
    }
    ZelSignalingSession* Session()
    {
        std::lock_guard<std::mutex> hold(m);
        return session;
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(m);
        if (session != nullptr)
        {
            session->table->Stop(session);
            ZelRefCountedRelease(static_cast<ZelRefCounted*>(session->refs));
            session = nullptr;
        }
    }
};

ZelScipSession* SessionOf(ZelSignalingSession* iface)
{
    return reinterpret_cast<ZelScipSession*>(reinterpret_cast<char*>(iface) - offsetof(ZelScipSession, sessionInterface));
}

int32_t StateOf(ZelSignalingSession* iface)
{
    ZelScipSession* s = SessionOf(iface);
    ZelMutexLock(&s->lock);
    const int32_t state = s->state;
    ZelMutexUnlock(&s->lock);
    return state;
}

/* One audio connection (opus 111) with the bandwidth given, which tells descriptions apart. */
void Description(ZelSessionDescription* d, int32_t bandwidth)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ASSERT_NE(nullptr, ZelSessionDescriptionConstruct(d, a));
    d->bandwidth = bandwidth;
    ZelConnection c;
    ASSERT_NE(nullptr, ZelConnectionConstruct(&c, 1, 0, 2, a));
    ZelVector<ZelConnectionPayloadType> pairs;
    ZelVectorConstructDefault(&pairs, a);
    ZelConnectionPayloadType opus = {111, {}};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelMediaConstruct(&opus.format, 0, "opus", a));
    ZelSharedPtr_ZelMediaGet(&opus.format)->clockRate = 48000;
    ASSERT_TRUE(ZelVectorPushBack(&pairs, &opus));
    ZelConnectionPayloadTypeDestruct(&opus);
    ASSERT_TRUE(ZelConnectionSetPayloadTypes(&c, &pairs));
    ZelVectorDestruct(&pairs);
    ASSERT_TRUE(ZelVectorPushBack(&d->connections, &c));
    ZelConnectionDestruct(&c);
    d->hasConnections = 1;
}

bool SetCapabilities(ZelSignalingSession* s, int32_t bandwidth)
{
    ZelSessionDescription d;
    Description(&d, bandwidth);
    const bool ok = s->table->SetLocalCapabilities(s, &d);
    ZelSessionDescriptionDestruct(&d);
    return ok;
}

int32_t RemoteBandwidth(ZelSignalingSession* s)
{
    ZelSessionDescription d;
    ZelSessionDescriptionConstruct(&d, ZelAllocatorGetDefault());
    const int32_t bandwidth = s->table->GetRemoteDescription(s, &d) ? d.bandwidth : -1;
    ZelSessionDescriptionDestruct(&d);
    return bandwidth;
}

/* ---- a scripted peer of hand-built commands ---- */

/* The endpointId of every sessionAccept a scripted dialog got, "[text]", or "(none)" without one. */
std::mutex gAcceptLock;
std::vector<std::string> gAcceptEndpoints;

/* A dialog of the peer's stack: records the commands it gets and answers with the scripted results. */
struct Scripted
{
    ZelRefCounted refs;
    ZelScipDialog dialog;
    std::map<int32_t, uint32_t> results; /* by command kind; 200 otherwise */

    /* Back from a member to its record, as the C callbacks need. GCC warns that offsetof outside
       standard layout is conditionally supported; both compilers support it. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static Scripted* Of(ZelScipDialog* d)
    {
        return reinterpret_cast<Scripted*>(reinterpret_cast<char*>(d) - offsetof(Scripted, dialog));
    }
    static void Release(ZelRefCounted* r)
    {
        Scripted* self = reinterpret_cast<Scripted*>(reinterpret_cast<char*>(r) - offsetof(Scripted, refs));
        ZelScipDialogDestruct(&self->dialog);
        delete self;
    }
#pragma GCC diagnostic pop
    static void Handle(ZelScipDialog* d, const ZelString*, const ZelSharedPtr* command, ZelSharedPtr* reply)
    {
        Scripted* self = Of(d);
        const ZelSharedPtr* content = &ZelScipRecordOf<ZelScipCommandBody>(command)->content;
        const int32_t kind = ZelScipCommandContentGetKind(content);
        std::string line = "peer got " + std::string(ZelScipCommandKindName(kind));
        if (kind == 1)
        {
            const auto* body = static_cast<const ZelScipCommandContentBody*>(content->object);
            const auto* initiate = static_cast<const ZelScipSessionInitiateContentBody*>(
                static_cast<const ZelScipSessionInitiateBody*>(body->value.sessionInitiate.object)
                    ->content.object);
            const ZelSharedPtr* caps = (initiate->presence & 2u) != 0 ? &initiate->capabilities : nullptr;
            line += caps == nullptr ? " refresh" : ZelScelCapabilitiesGetReceiveSources(caps) ? " show" : " offer";
        }
        if (kind == 3)
            RecordAccept(static_cast<const ZelScipCommandContentBody*>(content->object));
        auto it = self->results.find(kind);
        if (it != self->results.end())
            ZelScipReplySetResult(reply, it->second);
        gEvents.Add(line);
    }
    static void RecordAccept(const ZelScipCommandContentBody* body)
    {
        const auto* accept = static_cast<const ZelScipSessionAcceptBody*>(body->value.sessionAccept.object);
        const auto* content = static_cast<const ZelScipSessionAcceptContentBody*>(accept->content.object);
        std::lock_guard<std::mutex> hold(gAcceptLock);
        gAcceptEndpoints.push_back((content->presence & 1u) != 0 ? "[" + TestText(&content->endpointId) + "]"
                                                                 : "(none)");
    }
    Scripted(ZelScipSignalingStack* stack, ZelRemoteEntity* remote, uint32_t id)
    {
        static const ZelScipDialogHandlers handlers = {Handle};
        ZelRefCountedConstruct(&refs, Release);
        ZelScipDialogConstruct(&dialog, id, &refs, remote, nullptr, nullptr, stack, &handlers, ZelAllocatorGetDefault());
    }
};

/* The results the peer's next dialogs answer with; the dialog the peer made last. */
std::mutex gScriptLock;
std::map<int32_t, uint32_t> gScript;

ZelScipDialog* CreateScripted(ZelScipSignalingStack* stack, uint32_t id, ZelRemoteEntity* remote, const ZelString*,
                              const ZelString*, ZelBool)
{
    Scripted* s = new Scripted(stack, remote, id);
    std::lock_guard<std::mutex> hold(gScriptLock);
    s->results = gScript;
    return &s->dialog;
}

ZelSignalingSession* NoSession(ZelScipDialog*)
{
    return nullptr;
}

const ZelScipSessionFactory kScriptedFactory = {CreateScripted, NoSession};

struct Outcome
{
    bool done = false;
    bool hasReply = false;
    bool timedOut = false;
    uint32_t result = 0;
};

void RecordOutcome(ZelScipDialog*, const ZelSharedPtr* reply, const ZelString*, ZelTransaction*, ZelBool timedOut,
                   void* data)
{
    Outcome* o = static_cast<Outcome*>(data);
    {
        std::lock_guard<std::mutex> hold(gEvents.m);
        o->hasReply = reply != nullptr;
        o->timedOut = timedOut != ZEL_FALSE;
        if (reply != nullptr)
            o->result = *ZelScipReplyResultOf(reply);
        o->done = true;
    }
    gEvents.cv.notify_all();
}

/* Dialogs of a peer's stack towards one user, in the peer's table so that the user's commands reach
   them. Send waits for the result: 0 when no reply came. */
struct PeerDialogs
{
    ZelScipSignalingStack* stack;
    ZelRemoteEntity* remote;
    uint32_t nextId = 50;

    Scripted* Open()
    {
        Scripted* d = new Scripted(stack, remote, nextId++);
        EXPECT_TRUE(ZelScipSignalingStackAddDialog(stack, &d->dialog));
        return d;
    }
    uint32_t Send(Scripted* d, ZelSharedPtr content)
    {
        Outcome o;
        EXPECT_NE(nullptr, ZelScipDialogSendCommand(&d->dialog, &content, RecordOutcome, &o));
        ZelSharedPtrDestruct(&content);
        EXPECT_TRUE(gEvents.UntilTrue([&] { return o.done; }));
        return o.hasReply ? o.result : 0u;
    }
    void Close(Scripted* d)
    {
        ZelScipSignalingStackRemoveDialog(stack, d->dialog.localId);
        ZelRefCountedRelease(&d->refs);
    }
    /* The peer's dialog takes the session's id, as the initiate-ack would give it. */
    static void Follow(Scripted* d, ZelSignalingSession* session)
    {
        ZelScipDialogRefresherLock(&d->dialog.refresher);
        d->dialog.remoteId = SessionOf(session)->dialog.localId;
        ZelScipDialogRefresherUnlock(&d->dialog.refresher);
    }
};

/* Command contents built by hand. */
ZelSharedPtr Capabilities(int32_t bandwidth)
{
    ZelSessionDescription d;
    Description(&d, bandwidth);
    ZelSharedPtr caps;
    ZelScelCapabilitiesConstructFromGeneric(&caps, &d, ZelAllocatorGetDefault());
    ZelSessionDescriptionDestruct(&d);
    return caps;
}

ZelSharedPtr Initiate(int32_t bandwidth /* 0: none */, const ZelSharedPtr* receiveSources = nullptr)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr message, content;
    ZelScipSessionInitiateConstructCStr(&message, "Peer", a);
    if (bandwidth != 0)
    {
        ZelSharedPtr caps = Capabilities(bandwidth);
        ZelScipSessionInitiateSetCapabilities(&message, &caps);
        ZelSharedPtrDestruct(&caps);
    }
    else if (receiveSources != nullptr)
        ZelScipSessionInitiateSetCapabilities(&message, receiveSources);
    ZelScipCommandContentConstructSessionInitiate(&content, &message, a);
    ZelSharedPtrDestruct(&message);
    return content;
}

ZelSharedPtr Answer(int32_t bandwidth /* 0: without capabilities */)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr message, content;
    ZelScipSessionAnswerConstructCStr(&message, "Peer", a);
    if (bandwidth != 0)
    {
        ZelSharedPtr caps = Capabilities(bandwidth);
        ZelScipSessionAnswerSetCapabilities(&message, &caps);
        ZelSharedPtrDestruct(&caps);
    }
    ZelScipCommandContentConstructSessionAnswer(&content, &message, a);
    ZelSharedPtrDestruct(&message);
    return content;
}

ZelSharedPtr Empty(int32_t kind)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr message, content;
    switch (kind)
    {
    case 3:
        ZelScipSessionAcceptConstruct(&message, a);
        ZelScipCommandContentConstructSessionAccept(&content, &message, a);
        break;
    case 4:
        ZelScipSessionRejectConstruct(&message, a);
        ZelScipCommandContentConstructSessionReject(&content, &message, a);
        break;
    case 5:
        ZelScipSessionTerminateConstruct(&message, a);
        ZelScipCommandContentConstructSessionTerminate(&content, &message, a);
        break;
    case 6:
        ZelScipSessionUpdateConstruct(&message, a);
        ZelScipCommandContentConstructSessionUpdate(&content, &message, a);
        break;
    default:
        ZelScipRegisterConstruct(&message, a);
        ZelScipCommandContentConstructRegister(&content, &message, a);
        break;
    }
    ZelSharedPtrDestruct(&message);
    return content;
}

ZelSharedPtr Generic(const char* protocol, const char* text)
{
    ZelSharedPtr message, content;
    ZelScipGenericCommandConstructCStr(&message, text, protocol, ZelAllocatorGetDefault());
    ZelScipCommandContentConstructGenericCommand(&content, &message, ZelAllocatorGetDefault());
    ZelSharedPtrDestruct(&message);
    return content;
}

/* Two receive sources: 12 shown with a preference of 3, 13 hidden. */
ZelSharedPtr ShowAndHide()
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr shown, hidden, params, caps;
    ZelScelReceiveSourceConstruct(&shown, 12, a);
    ZelShowParameters p = {};
    p.presence = ZEL_SHOWPARAMETERS_PREFERENCE;
    p.preference = 3;
    ZelProtocolShowParametersConstructFromShowParameters(&params, &p, a);
    ZelScelReceiveSourceSetParams(&shown, &params);
    ZelScelReceiveSourceConstruct(&hidden, 13, a);
    ZelScelReceiveSourceSetEnabled(&hidden, 0);
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, a);
    ZelVectorPushBack(&list, &shown);
    ZelVectorPushBack(&list, &hidden);
    ZelScelCapabilitiesConstruct(&caps, a);
    ZelScelCapabilitiesSetReceiveSources(&caps, &list);
    ZelVectorDestruct(&list);
    ZelSharedPtrDestruct(&shown);
    ZelSharedPtrDestruct(&hidden);
    ZelSharedPtrDestruct(&params);
    return caps;
}

class ScipSessionTest : public ::testing::Test
{
  protected:
    ScipLoopback net;
    std::unique_ptr<ZelLogCapture> log;
    std::vector<ZelSignalingSession*> held;

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(ZelScipSignalingInitialize());
        ASSERT_TRUE(ZelScelInitialize());
        log = std::make_unique<ZelLogCapture>(ZelScipSessionDialogGetLogCategory(),
                                              std::initializer_list<int32_t>{ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_INFO,
                                                                             ZEL_LOGLEVEL_DEBUG});
        {
            std::lock_guard<std::mutex> hold(gEvents.m);
            gEvents.lines.clear();
        }
        ASSERT_TRUE(net.Start(true));
    }

    void TearDown() override
    {
        if (HasFailure())
        {
            printf("EVENTS\n%s", gEvents.Dump().c_str());
            for (const std::string& line : log->Messages())
                printf("LOG %s\n", line.c_str());
        }
        for (ZelSignalingSession* s : held)
        {
            s->table->Stop(s);
            ZelRefCountedRelease(static_cast<ZelRefCounted*>(s->refs));
        }
        held.clear();
        for (Callee* c : callees)
            c->Release();
        net.Stop();
        log.reset();
        ZelScelUninitialize();
        ZelScipSignalingUninitialize();
    }

    /* The sessions' users live as long as the fixture: the socket thread may still call a held session's
       user (a refresh, a peer's request) until TearDown stops the session, after the test body's end. */
    std::deque<SessionUser> users;
    SessionUser& NewUser(const char* name) { return users.emplace_back(name); }

    std::vector<Callee*> callees;
    Callee* Listen(ZelScipSignalingUser* on, SessionUser* user)
    {
        Callee* c = new Callee(on, user);
        callees.push_back(c);
        return c;
    }
    ~ScipSessionTest() override
    {
        for (Callee* c : callees)
            delete c;
    }

    /* An outgoing session of the user towards the one at the port; the test holds it. */
    ZelSignalingSession* Create(ZelScipSignalingUser* from, const char* name, uint16_t port)
    {
        ZelSignalingUser* iface = &from->userInterface;
        ZelSignalingSession* s = iface->table->CreateSession(iface, net.UriAt(name, port).c_str());
        EXPECT_NE(s, nullptr);
        if (s != nullptr)
            held.push_back(s);
        return s;
    }

    bool LogHas(const std::string& line)
    {
        return gEvents.Poll([&] {
            for (const std::string& l : log->Messages())
                if (l == line)
                    return true;
            return false;
        });
    }
    size_t LogCount(const std::string& part)
    {
        size_t n = 0;
        for (const std::string& l : log->Messages())
            n += l.find(part) != std::string::npos;
        return n;
    }

    /* Alice's session to bob, answered and accepted: both active. */
    void Connect(ZelScipSignalingUser* alice, SessionUser* aliceUser, Callee* bob, ZelSignalingSession** out)
    {
        const size_t offered = gEvents.Count("bob offered") + 1;
        const size_t answered = gEvents.Count("alice remote-updated 0") + 1;
        const size_t accepted = gEvents.Count("alice accepted") + 1;
        ZelSignalingSession* s = Create(alice, "bob", net.PortOf(net.users[1]));
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(SetCapabilities(s, 1000)); /* stored; nothing to send before the initiate */
        ASSERT_TRUE(s->table->Initiate(s, &aliceUser->base));
        ASSERT_TRUE(gEvents.Until("bob offered", offered));
        ASSERT_TRUE(gEvents.Poll([&] { return bob->Session() != nullptr; }));
        ZelSignalingSession* b = bob->Session();
        ASSERT_TRUE(gEvents.Poll([&] { return StateOf(b) == ZEL_SCIP_SESSION_WAIT_LOCAL_ANSWER; }));
        EXPECT_EQ(1000, RemoteBandwidth(b));
        ASSERT_TRUE(SetCapabilities(b, 2000));
        ASSERT_TRUE(gEvents.Until("alice remote-updated 0", answered));
        EXPECT_EQ(ZEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT, StateOf(s));
        EXPECT_EQ(2000, RemoteBandwidth(s));
        ASSERT_TRUE(b->table->Accept(b));
        ASSERT_TRUE(gEvents.Until("alice accepted", accepted));
        EXPECT_EQ(ZEL_SCIP_SESSION_ACTIVE, StateOf(s));
        EXPECT_EQ(ZEL_SCIP_SESSION_ACTIVE, StateOf(b));
        *out = s;
    }
};

TEST_F(ScipSessionTest, SetUpBothWaysThenTerminateFromEitherSide)
{
    ZelScipSignalingUser* alice = net.User("alice");
    ZelScipSignalingUser* bob = net.User("bob");
    SessionUser& aliceUser = NewUser("alice");
    SessionUser& bobUser = NewUser("bob");
    Callee* callee = Listen(bob, &bobUser);
    /* An idle session first: alice's dialog ids run ahead of bob's, so the two ends' ids differ. */
    ASSERT_NE(nullptr, Create(alice, "bob", net.PortOf(bob)));
    ZelSignalingSession* s = nullptr;
    Connect(alice, &aliceUser, callee, &s);
    ASSERT_NE(s, nullptr);
    /* Without a user there is no refresh duration to read: refused, nothing sent. */
    ZelSignalingSession* unused = Create(alice, "bob", net.PortOf(bob));
    ASSERT_NE(unused, nullptr);
    EXPECT_FALSE(unused->table->Initiate(unused, nullptr));
    EXPECT_EQ(ZEL_SCIP_SESSION_IDLE, StateOf(unused));
    EXPECT_FALSE(s->table->Initiate(s, &aliceUser.base));
    EXPECT_TRUE(LogHas("Initiate() called in an invalid state (active);No action for session [" +
                       std::to_string(SessionOf(s)->dialog.localId) + "/" +
                       std::to_string(SessionOf(s)->dialog.remoteId) + "/outgoing] towards " +
                       net.UriAt("bob", net.PortOf(bob))));
    /* Every later command carries both dialog ids: bob's session knows alice's id. */
    EXPECT_EQ(SessionOf(s)->dialog.localId, SessionOf(callee->Session())->dialog.remoteId);
    EXPECT_EQ(SessionOf(s)->dialog.remoteId, SessionOf(callee->Session())->dialog.localId);
    /* ... and each side reads both through the session table. */
    {
        ZelSignalingSession* b = callee->Session();
        const auto id = [](ZelSignalingSession* x, ZelBool local)
        {
            ZelString text;
            ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
            const std::string out = x->table->GetId(x, &text, local) ? ZelStringCStr(&text) : "(none)";
            ZelStringDestruct(&text);
            return out;
        };
        EXPECT_EQ(id(s, ZEL_TRUE), id(b, ZEL_FALSE));
        EXPECT_EQ(id(s, ZEL_FALSE), id(b, ZEL_TRUE));
        EXPECT_NE(id(s, ZEL_TRUE), id(s, ZEL_FALSE));
    }

    ASSERT_TRUE(s->table->Terminate(s));
    ASSERT_TRUE(gEvents.Until("bob terminated 7"));
    ASSERT_TRUE(gEvents.Until("alice terminate-completed"));
    EXPECT_EQ(ZEL_SCIP_SESSION_TERMINATED, StateOf(s));
    EXPECT_FALSE(s->table->Terminate(s));
    EXPECT_EQ(-1, RemoteBandwidth(s));
    callee->Release();

    /* Bob ends the second one. */
    ZelSignalingSession* again = nullptr;
    Connect(alice, &aliceUser, callee, &again);
    ASSERT_NE(again, nullptr);
    ZelSignalingSession* b = callee->Session();
    ASSERT_TRUE(b->table->Terminate(b));
    ASSERT_TRUE(gEvents.Until("alice terminated 7"));
    ASSERT_TRUE(gEvents.Until("bob terminate-completed", 1));
    EXPECT_EQ(1u, gEvents.Count("alice terminate-completed"));
    EXPECT_TRUE(gEvents.Poll([&] { return ZelScipSignalingStackGetDialogCount(&bob->stack) == 0; }));
}

/* The remote-property check answers for the first property of a name only, compares its value,
   leaves the caller's value alone, and knows nothing before the peer answered. */
TEST_F(ScipSessionTest, RemotePropertyCheckComparesTheFirstValueOfTheName)
{
    ZelScipSignalingUser* alice = net.User("alice");
    ZelScipSignalingUser* bob = net.User("bob");
    SessionUser& aliceUser = NewUser("alice");
    SessionUser& bobUser = NewUser("bob");
    Callee* callee = Listen(bob, &bobUser);
    ZelSignalingSession* idle = Create(alice, "bob", net.PortOf(bob));
    ASSERT_NE(idle, nullptr);
    ZelSignalingSession* s = nullptr;
    Connect(alice, &aliceUser, callee, &s);
    ASSERT_NE(s, nullptr);
    for (ZelSignalingSession* x : {idle, s})
    {
        ZelScipSession* session = SessionOf(x);
        ZelMutexLock(&session->lock);
        for (const auto& p : {std::make_pair("Tech", "2.0"), std::make_pair("Tech", "3.0"), std::make_pair("Os", "")})
        {
            ZelSessionProperty property;
            ZelSessionPropertyConstructCStr(&property, p.first, p.second, ZelAllocatorGetDefault());
            ZelVectorPushBack(&session->remoteProperties, &property);
            ZelSessionPropertyDestruct(&property);
        }
        ZelMutexUnlock(&session->lock);
    }
    const struct
    {
        ZelSignalingSession* session;
        const char* name;
        const char* value;
        bool has;
    } cases[] = {
        {s, "Tech", "2.0", true},   {s, "Tech", "3.0", false}, {s, "Tech", "", false},
        {s, "Os", "", true},        {s, "None", "", false},    {s, nullptr, "2.0", false},
        {idle, "Tech", "2.0", false}, /* the peer has not answered */
    };
    for (const auto& c : cases)
    {
        ZelString value;
        ZelStringConstructCStr(&value, c.value, ZelAllocatorGetDefault());
        EXPECT_EQ(c.has, c.session->table->GetRemoteProperty(c.session, c.name, &value) != ZEL_FALSE)
            << (c.name != nullptr ? c.name : "(null)") << "=" << c.value;
        EXPECT_STREQ(c.value, ZelStringCStr(&value));
        ZelStringDestruct(&value);
    }
}

TEST_F(ScipSessionTest, AcceptBeforeTheCapabilitiesAndUpdatesDuringSetUp)
{
    ZelScipSignalingUser* alice = net.User("alice");
    ZelScipSignalingUser* bob = net.User("bob");
    SessionUser& aliceUser = NewUser("alice");
    SessionUser& bobUser = NewUser("bob");
    Callee* callee = Listen(bob, &bobUser);
    /* Accept first (state 6), then the capabilities: the answer and the accept go together. */
    callee->Script(0, true, [&] {
        ZelSignalingSession* b = callee->Session();
        EXPECT_EQ(ZEL_SCIP_SESSION_DELAY_ACCEPT, StateOf(b));
        EXPECT_TRUE(SetCapabilities(b, 2000));
        EXPECT_EQ(ZEL_SCIP_SESSION_ACTIVE, StateOf(b));
    });
    ZelSignalingSession* s = Create(alice, "bob", net.PortOf(bob));
    ASSERT_NE(s, nullptr);
    SetCapabilities(s, 1000);
    ASSERT_TRUE(s->table->Initiate(s, &aliceUser.base));
    ASSERT_TRUE(gEvents.Poll([&] { return callee->Session() != nullptr; }));
    ZelSignalingSession* b = callee->Session();
    ASSERT_TRUE(gEvents.Until("alice accepted"));
    EXPECT_EQ(ZEL_SCIP_SESSION_ACTIVE, StateOf(b));
    EXPECT_EQ(2000, RemoteBandwidth(s));
    EXPECT_EQ(1u, gEvents.Count("alice remote-updated 0"));
    callee->Release();
    held.clear();
    s->table->Stop(s);
    ZelRefCountedRelease(static_cast<ZelRefCounted*>(s->refs));

    /* Updates while the set-up runs: alice waits for the accept, bob for his Accept. */
    callee->Script(0);
    ZelSignalingSession* t = Create(alice, "bob", net.PortOf(bob));
    SetCapabilities(t, 1000);
    ASSERT_TRUE(t->table->Initiate(t, &aliceUser.base));
    ASSERT_TRUE(gEvents.Poll([&] { return callee->Session() != nullptr; }));
    b = callee->Session();
    ASSERT_TRUE(gEvents.Poll([&] { return StateOf(b) == ZEL_SCIP_SESSION_WAIT_LOCAL_ANSWER; }));
    ASSERT_TRUE(SetCapabilities(b, 2000));
    ASSERT_TRUE(gEvents.Until("alice remote-updated 0", 2));
    ASSERT_TRUE(SetCapabilities(t, 3000)); /* alice's update */
    ASSERT_TRUE(gEvents.Until("bob remote-updated 0"));
    ASSERT_TRUE(gEvents.Until("alice remote-updated 0", 3)); /* its update-ack */
    EXPECT_EQ(3000, RemoteBandwidth(b));
    ASSERT_TRUE(SetCapabilities(b, 4000)); /* bob's update */
    ASSERT_TRUE(gEvents.Until("alice remote-updated 0", 4));
    EXPECT_EQ(4000, RemoteBandwidth(t));
    ASSERT_TRUE(b->table->Accept(b));
    ASSERT_TRUE(gEvents.Until("alice accepted", 2));
    EXPECT_EQ(ZEL_SCIP_SESSION_ACTIVE, StateOf(t));
    /* Its user ends with this scope: a late answer must find the session stopped. */
    t->table->Stop(t);
}

TEST_F(ScipSessionTest, ReinitiatesAreAcceptedRejectedAndPostponed)
{
    ZelScipSignalingUser* alice = net.User("alice");
    ZelScipSignalingUser* bob = net.User("bob");
    SessionUser& aliceUser = NewUser("alice");
    SessionUser& bobUser = NewUser("bob");
    Callee* callee = Listen(bob, &bobUser);
    ZelSignalingSession* s = nullptr;
    Connect(alice, &aliceUser, callee, &s);
    ASSERT_NE(s, nullptr);
    ZelSignalingSession* b = callee->Session();
    EXPECT_FALSE(b->table->AnswerUpdate(b, ZEL_TRUE)); /* nothing to answer */

    for (bool accept : {true, false})
    {
        const size_t round = accept ? 1 : 2;
        ASSERT_TRUE(SetCapabilities(s, 5000 + (int32_t)round));
        ASSERT_TRUE(gEvents.Until("bob remote-updated 1", round));
        EXPECT_EQ(5000 + (int32_t)round, RemoteBandwidth(b));
        ASSERT_TRUE(SetCapabilities(b, 6000 + (int32_t)round)); /* the answer */
        ASSERT_TRUE(gEvents.Until("alice remote-updated 0", round + 1));
        EXPECT_EQ(6000 + (int32_t)round, RemoteBandwidth(s));
        ASSERT_TRUE(b->table->AnswerUpdate(b, accept ? ZEL_TRUE : ZEL_FALSE));
        ASSERT_TRUE(gEvents.Until(accept ? "alice update-completed 1" : "alice update-completed 0"));
    }

    /* A second change while the first re-initiate is open waits for its end. */
    ASSERT_TRUE(SetCapabilities(s, 7000));
    ASSERT_TRUE(SetCapabilities(s, 7001));
    EXPECT_TRUE(LogHas("SetLocalCapabilities called while outgoing update pending;Postponing re-initiate towards " +
                       net.UriAt("bob", net.PortOf(bob))));
    ASSERT_TRUE(gEvents.Until("bob remote-updated 1", 3));
    ASSERT_TRUE(SetCapabilities(b, 8000));
    ASSERT_TRUE(gEvents.Until("alice remote-updated 0", 4));
    ASSERT_TRUE(b->table->AnswerUpdate(b, ZEL_TRUE));
    ASSERT_TRUE(gEvents.Until("alice update-completed 1", 2));
    ASSERT_TRUE(gEvents.Until("bob remote-updated 1", 4)); /* the postponed one */
    EXPECT_EQ(7001, RemoteBandwidth(b));
}

TEST_F(ScipSessionTest, ShowHideAndGenericCommands)
{
    ZelScipSignalingUser* alice = net.User("alice");
    ZelScipSignalingUser* bob = net.User("bob");
    SessionUser& aliceUser = NewUser("alice");
    SessionUser& bobUser = NewUser("bob");
    Callee* callee = Listen(bob, &bobUser);
    ZelSignalingSession* s = nullptr;
    Connect(alice, &aliceUser, callee, &s);
    ASSERT_NE(s, nullptr);

    ZelString id;
    ZelStringConstructCStr(&id, "12abc", ZelAllocatorGetDefault());
    /* The trade-off crosses as tsto both ways. */
    ZelViewParameters p = {};
    p.flags = ZEL_VIEW_PREFERENCE | ZEL_VIEW_TSTO;
    p.preference = 5;
    p.tsto = 7;
    EXPECT_TRUE(s->table->Show(s, &id, &p));
    ASSERT_TRUE(gEvents.Until("bob show 12 513 5 7"));
    EXPECT_TRUE(s->table->Show(s, &id, nullptr));
    ASSERT_TRUE(gEvents.Until("bob show 12 0 0 0"));
    EXPECT_TRUE(s->table->Hide(s, &id));
    ASSERT_TRUE(gEvents.Until("bob hide 12"));
    ZelStringDestruct(&id);

    /* Generic commands: CMCP goes to the CMCP stack, any other protocol to the user with its name. */
    EXPECT_TRUE(s->table->SendCommand(s, (void*)"CMCP", (void*)"<not-a-packet/>"));
    EXPECT_TRUE(s->table->SendCommand(s, (void*)"cmcp", (void*)"hello"));
    ASSERT_TRUE(gEvents.Until("bob notify 5 hello cmcp"));
    struct Done
    {
        bool done = false;
        bool success = false;
    } done;
    auto callback = [](ZelSignalingSession*, void* context, ZelBool success)
    {
        Done* d = static_cast<Done*>(context);
        std::lock_guard<std::mutex> hold(gEvents.m);
        d->success = success != ZEL_FALSE;
        d->done = true;
        gEvents.cv.notify_all();
    };
    /* The reserved third argument is not read. */
    char protocol[] = "X-Test", payload[] = "payload", reserved[] = "reserved";
    ASSERT_TRUE(s->table->SendCommandWithResponse(s, protocol, payload, reserved, callback, &done));
    ASSERT_TRUE(gEvents.UntilTrue([&] { return done.done; }));
    EXPECT_TRUE(done.success);
    EXPECT_EQ(1u, gEvents.Count("bob notify 7 payload X-Test"));
    EXPECT_EQ(0u, gEvents.Count("bob notify 15 <not-a-packet/> CMCP"));

    /* Once bob stopped silently, his stack no longer knows the dialog: not 200. */
    ZelSignalingSession* b = callee->Session();
    ASSERT_TRUE(b->table->Stop(b));
    done = Done();
    ASSERT_TRUE(s->table->SendCommandWithResponse(s, protocol, payload, nullptr, callback, &done));
    ASSERT_TRUE(gEvents.UntilTrue([&] { return done.done; }));
    EXPECT_FALSE(done.success);
    EXPECT_EQ(1u, gEvents.Count("bob notify 7 payload X-Test"));
}

/* A conference member made over a session joins the peer's conference through the session's generic
   commands: the peer's server member sees the conference and the session, roster and data travel
   both ways, and the leave ends both members. Only a session of this stack can carry one. */
TEST_F(ScipSessionTest, AConferenceMemberJoinsOverTheSession)
{
    ZelScipSignalingUser* alice = net.User("alice");
    ZelScipSignalingUser* bob = net.User("bob");
    SessionUser& aliceUser = NewUser("alice");
    SessionUser& bobUser = NewUser("bob");
    Callee* callee = Listen(bob, &bobUser);
    ZelSignalingSession* s = nullptr;
    Connect(alice, &aliceUser, callee, &s);
    ASSERT_NE(s, nullptr);

    cmcptest::ServerListener room;
    cmcptest::ServerHandler handler;
    handler.listener = &room;
    bob->userInterface.table->SetCmcpJoinListener(&bob->userInterface, &handler.base);

    ZelSignalingUser* iface = &alice->userInterface;
    EXPECT_EQ(nullptr, iface->table->CreateCmcpServerDialog(iface, nullptr, nullptr, nullptr, "conf-1", nullptr));
    auto* member = static_cast<ZelCmcpMember*>(
        iface->table->CreateCmcpServerDialog(iface, s, nullptr, nullptr, "conf-1", nullptr));
    ASSERT_NE(nullptr, member);
    cmcptest::MemberEvents events;
    ASSERT_TRUE(member->ops->join(member, &events.base));
    ZelCmcpServerMemberInterface* server = handler.WaitMember();
    ASSERT_NE(nullptr, server);
    EXPECT_EQ("conf-1", handler.conferences[0]);
    ZelString id;
    ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
    ASSERT_TRUE(s->table->GetId(s, &id, ZEL_TRUE));
    EXPECT_EQ(TestText(&id), TestText(server->ops->getSession(server)));
    ZelStringDestruct(&id);

    /* The roster comes when the member subscribes after its join. */
    room.roster = [](ZelVector<ZelParticipantInfo>* out)
    {
        ZelParticipantInfo bob = cmcptest::ParticipantRecord("p-bob", "", "Bob");
        const bool ok = ZelVectorPushBack(out, &bob);
        ZelParticipantInfoDestruct(&bob);
        return ok;
    };
    auto heard = [&](const std::string& line)
    {
        return gEvents.Poll(
            [&]
            {
                const std::vector<std::string> all = events.All();
                return std::find(all.begin(), all.end(), line) != all.end();
            });
    };
    ASSERT_TRUE(server->ops->accept(server));
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ("join 0", events.All()[0]);
    EXPECT_TRUE(heard("roster p-bob'Bob'S"));

    ASSERT_TRUE(member->ops->sendGenericData(member, "a", nullptr, "ConfMsg", "hi bob"));
    ASSERT_TRUE(room.WaitFor(1));
    EXPECT_EQ("generic a - ConfMsg hi bob", room.All().back());
    ASSERT_TRUE(server->ops->sendGenericData(server, "b", "a", "ConfMsg", "hi alice"));
    EXPECT_TRUE(heard("generic b a ConfMsg hi alice"));

    ASSERT_TRUE(member->ops->leave(member));
    EXPECT_TRUE(heard("left 1"));
    EXPECT_TRUE(gEvents.Poll(
        [&]
        {
            const std::vector<std::string> all = room.All();
            return std::find(all.begin(), all.end(), "terminated 3") != all.end(); /* the peer left */
        }))
        << ::testing::PrintToString(room.All());
    ZelRefCountedRelease(member->refCount);
}

TEST_F(ScipSessionTest, ATerminateWhileTheInitiateIsOutstandingIsDeferred)
{
    ZelScipSignalingUser* alice = net.User("alice");
    ZelScipSignalingUser* bob = net.User("bob");
    SessionUser& aliceUser = NewUser("alice");
    SessionUser& bobUser = NewUser("bob");
    Callee* callee = Listen(bob, &bobUser);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    /* Bob holds the initiate's reply until alice has asked to terminate. */
    callee->Script(0, false, [&] {
        std::unique_lock<std::mutex> hold(m);
        cv.wait_for(hold, std::chrono::seconds(60), [&] { return release; });
    });
    ZelSignalingSession* s = Create(alice, "bob", net.PortOf(bob));
    SetCapabilities(s, 1000);
    ASSERT_TRUE(s->table->Initiate(s, &aliceUser.base));
    ASSERT_TRUE(gEvents.Until("bob offered"));
    ASSERT_TRUE(s->table->Terminate(s));
    EXPECT_EQ(ZEL_SCIP_SESSION_TERMINATING, StateOf(s));
    {
        std::lock_guard<std::mutex> hold(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(gEvents.Until("alice terminate-completed"));
    const ZelScipSession* session = SessionOf(s);
    EXPECT_TRUE(LogHas("Terminating session [" + std::to_string(session->dialog.localId) + "/" +
                       std::to_string(session->dialog.remoteId) + "/outgoing] towards " +
                       net.UriAt("bob", net.PortOf(bob)) +
                       " for the reason Connection failure, not reporting to SDK [terminate completed]"));
    EXPECT_EQ(ZEL_SCIP_SESSION_TERMINATED, StateOf(s));
    /* No terminate was sent: bob's session still waits for its answer. */
    EXPECT_EQ(ZEL_SCIP_SESSION_WAIT_LOCAL_ANSWER, StateOf(callee->Session()));
    EXPECT_EQ(0u, gEvents.Count("bob terminated 7"));
}

/* The initiate's acknowledgement may be handled on the transaction thread before Initiate returns;
   its log line must already name the session outgoing. */
TEST_F(ScipSessionTest, AnInitiateAckHandledBeforeInitiateReturnsNamesTheSessionOutgoing)
{
    ZEL_TEST_NEEDS_HOOKS();
    ZelScipSignalingUser* alice = net.User("alice");
    ZelScipSignalingUser* bob = net.User("bob");
    SessionUser& aliceUser = NewUser("alice");
    SessionUser& bobUser = NewUser("bob");
    Listen(bob, &bobUser);
    ZelSignalingSession* s = Create(alice, "bob", net.PortOf(bob));
    SetCapabilities(s, 1000);
    ZelTestHookScope hook(
        "InitiateSent",
        [&] { gEvents.Poll([&] { return LogCount("Received an initiate-ack for session") > 0; }); });
    ASSERT_TRUE(s->table->Initiate(s, &aliceUser.base));
    ASSERT_TRUE(hook.Reached());
    const ZelScipSession* session = SessionOf(s);
    EXPECT_TRUE(LogHas("Received an initiate-ack for session [" + std::to_string(session->dialog.localId) +
                       "/" + std::to_string(session->dialog.remoteId) + "/outgoing] from " +
                       net.UriAt("bob", net.PortOf(bob))));
}

TEST_F(ScipSessionTest, OnceStopReturnsNoUserSlotRunsWhileRequestsKeepArriving)
{
    ZelScipSignalingUser* alice = net.User("alice");
    ZelScipSignalingUser* bob = net.User("bob");
    SessionUser& aliceUser = NewUser("alice");
    SessionUser& bobUser = NewUser("bob");
    Callee* callee = Listen(bob, &bobUser);
    ZelSignalingSession* s = nullptr;
    Connect(alice, &aliceUser, callee, &s);
    ASSERT_NE(s, nullptr);
    ZelSignalingSession* b = callee->Session();
    /* Bob's commands flow while alice stops from another thread. */
    std::thread sender([&] {
        for (int i = 0; i < 50; ++i)
            b->table->SendCommand(b, (void*)"X", (void*)"n");
    });
    ASSERT_TRUE(s->table->Stop(s));
    const size_t seen = gEvents.Count("alice notify 1 n X");
    sender.join();
    char protocol[] = "X", last[] = "last";
    bool done = false;
    ASSERT_TRUE(b->table->SendCommandWithResponse(
        b, protocol, last, nullptr,
        [](ZelSignalingSession*, void* context, ZelBool)
        {
            std::lock_guard<std::mutex> hold(gEvents.m);
            *static_cast<bool*>(context) = true;
            gEvents.cv.notify_all();
        },
        &done));
    ASSERT_TRUE(gEvents.UntilTrue([&] { return done; }));
    EXPECT_EQ(seen, gEvents.Count("alice notify 1 n X"));
    EXPECT_EQ(0u, gEvents.Count("alice notify 4 last X"));
    /* Bob's terminate reaches no user of alice either; a second Stop logs nothing. */
    ASSERT_TRUE(b->table->Terminate(b));
    ASSERT_TRUE(gEvents.Until("bob terminate-completed"));
    EXPECT_EQ(0u, gEvents.Count("alice terminated 7"));
    ASSERT_TRUE(LogHas("Stopped the session towards " + net.UriAt("bob", net.PortOf(bob))));
    /* Stopping a stopped or terminated session logs nothing. */
    ASSERT_TRUE(s->table->Stop(s));
    ASSERT_TRUE(b->table->Stop(b));
    EXPECT_FALSE(s->table->SendCommand(s, (void*)"X", (void*)"after"));
    EXPECT_EQ(1u, LogCount("Stopped the session towards"));
}

/* The initiate's results against a scripted peer end the session with their reasons. */
TEST_F(ScipSessionTest, InitiateResultsGiveTheirReasons)
{
    ZelScipSignalingUser* alice = net.User("alice");
    ZelScipSignalingUser* peer = net.User("peer");
    ZelScipSignalingStackSetSessionFactory(&peer->stack, &kScriptedFactory);
    SessionUser& aliceUser = NewUser("alice");
    const struct
    {
        uint32_t result;
        int32_t reason;
    } cases[] = {{403, 6}, {502, 7}, {520, 4}, {521, 5}, {404, 9}, {500, 10}};
    for (const auto& c : cases)
    {
        {
            std::lock_guard<std::mutex> hold(gScriptLock);
            gScript = {{1, c.result}};
        }
        ZelSignalingSession* s = Create(alice, "peer", net.PortOf(peer));
        SetCapabilities(s, 1000);
        ASSERT_TRUE(s->table->Initiate(s, &aliceUser.base));
        ASSERT_TRUE(gEvents.Until("alice terminated " + std::to_string(c.reason))) << c.result;
        EXPECT_EQ(ZEL_SCIP_SESSION_TERMINATED, StateOf(s));
    }
    /* A generic command that nobody answers reports failure. */
    ScipLoopback::ShortTimeouts(alice);
    {
        std::lock_guard<std::mutex> hold(gScriptLock);
        gScript.clear();
    }
    ZelSignalingSession* quiet = Create(alice, "peer", net.PortOf(peer));
    SetCapabilities(quiet, 1000);
    ASSERT_TRUE(quiet->table->Initiate(quiet, &aliceUser.base));
    ASSERT_TRUE(gEvents.Poll([&] {
        ZelScipDialogRefresherLock(&SessionOf(quiet)->dialog.refresher);
        const bool known = SessionOf(quiet)->dialog.remoteId != 0;
        ZelScipDialogRefresherUnlock(&SessionOf(quiet)->dialog.refresher);
        return known;
    }));
    ZelScipSignalingUserStop(peer);
    char protocol[] = "X", lost[] = "lost";
    ASSERT_TRUE(quiet->table->SendCommandWithResponse(
        quiet, protocol, lost, nullptr,
        [](ZelSignalingSession*, void*, ZelBool success)
        { gEvents.Add(std::string("generic ") + (success ? "1" : "0")); },
        nullptr));
    ASSERT_TRUE(gEvents.Until("generic 0"));
    ASSERT_TRUE(quiet->table->Stop(quiet));

    /* Nobody answers the initiate: no response. */
    ZelSignalingSession* s = Create(alice, "silent", net.SilentPort());
    SetCapabilities(s, 1000);
    ASSERT_TRUE(s->table->Initiate(s, &aliceUser.base));
    ASSERT_TRUE(gEvents.Until("alice terminated 1"));
    EXPECT_TRUE(gEvents.Poll([&] { return ZelScipSignalingStackGetDialogCount(&alice->stack) == 0; }));
}

/* An active session refreshes every quarter of its user's duration. */
TEST_F(ScipSessionTest, TheRefresherSendsEmptyInitiates)
{
    ZelScipSignalingUser* alice = net.User("alice");
    ZelScipSignalingUser* peer = net.User("peer");
    ZelScipSignalingStackSetSessionFactory(&peer->stack, &kScriptedFactory);
    {
        std::lock_guard<std::mutex> hold(gScriptLock);
        gScript.clear();
    }
    SessionUser& aliceUser = NewUser("alice");
    aliceUser.duration = ZEL_SCIP_DIALOG_MIN_REFRESH_DURATION;
    ZelSignalingSession* s = Create(alice, "peer", net.PortOf(peer));
    SetCapabilities(s, 1000);
    ASSERT_TRUE(s->table->Initiate(s, &aliceUser.base));
    ASSERT_TRUE(gEvents.Until("peer got sessionInitiate offer"));
    ASSERT_TRUE(gEvents.Until("peer got sessionInitiate refresh", 2));
    EXPECT_GE(gEvents.Count("alice alive"), 1u);
}

/* A user that is not logged in has no identity of its own, so its sessions' tags are empty; its
   accepts still name this side: the set-up's and the one closing the peer's re-initiate. */
TEST_F(ScipSessionTest, EveryAcceptNamesThisSideEvenWithAnEmptyTag)
{
    ZelScipSignalingUser* alice = net.User("alice", false);
    ZelScipSignalingUser* peer = net.User("peer");
    SessionUser& aliceUser = NewUser("alice");
    Callee* callee = Listen(alice, &aliceUser);
    ZelRemoteEntity* toAlice = net.RemoteAt(&peer->stack, "alice", net.PortOf(alice));
    ASSERT_NE(toAlice, nullptr);
    {
        std::lock_guard<std::mutex> hold(gAcceptLock);
        gAcceptEndpoints.clear();
    }
    PeerDialogs dialogs{&peer->stack, toAlice};
    Scripted* d = dialogs.Open();
    EXPECT_EQ(200u, dialogs.Send(d, Initiate(1000)));
    ZelSignalingSession* a = callee->Session();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(0u, ZelStringLength(&SessionOf(a)->dialog.fromTag));
    PeerDialogs::Follow(d, a);
    ASSERT_TRUE(SetCapabilities(a, 3000));
    ASSERT_TRUE(gEvents.Until("peer got sessionAnswer"));
    ASSERT_TRUE(a->table->Accept(a));
    ASSERT_TRUE(gEvents.Until("peer got sessionAccept"));
    EXPECT_EQ(200u, dialogs.Send(d, Initiate(4000)));
    ASSERT_TRUE(gEvents.Until("alice remote-updated 1"));
    ASSERT_TRUE(SetCapabilities(a, 5000));
    ASSERT_TRUE(gEvents.Until("peer got sessionAnswer", 2));
    ASSERT_TRUE(a->table->AnswerUpdate(a, ZEL_TRUE));
    ASSERT_TRUE(gEvents.Until("peer got sessionAccept", 2));
    {
        std::lock_guard<std::mutex> hold(gAcceptLock);
        EXPECT_EQ(gAcceptEndpoints, (std::vector<std::string>{"[]", "[]"}));
    }
    dialogs.Close(d);
    ZelRemoteEntityDelete(toAlice);
}

/* Each allocation of a construct failing in turn, with tags given and without: NULL every time,
   every block back and the remote entity's reference returned. Without a failure the session has
   its tags and its refresh request. */
TEST_F(ScipSessionTest, AConstructMeetingAFailedAllocationUndoesItselfAndAnswersNull)
{
    ZelScipSignalingUser* alice = net.User("alice");
    ZelRemoteEntity* remote = net.RemoteAt(&alice->stack, "bob", net.PortOf(alice));
    ASSERT_NE(remote, nullptr);
    ZelString identity, peerId;
    ZelStringConstructCStr(&identity, "alice@example", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&peerId, "bob@example", ZelAllocatorGetDefault());
    const int32_t refs = remote->refs;
    const struct
    {
        const ZelString *identity, *peerId;
    } cases[] = {{&identity, &peerId}, {nullptr, nullptr}};
    for (const auto& c : cases)
    {
        const bool given = c.identity != nullptr;
        /* The count of allocations a construct makes, failing the one after failAfter (-1: none). */
        auto construct = [&](ZelTestAllocator& allocator, int failAfter, int* made) -> ZelScipSession*
        {
            void* storage = ZelAllocatorAllocate(allocator.get(), sizeof(ZelScipSession));
            const int before = allocator.allocations;
            allocator.FailAfter(failAfter);
            ZelScipSession* s =
                ZelScipSessionConstruct(static_cast<ZelScipSession*>(storage), 7, remote, c.identity,
                                        c.peerId, ZEL_FALSE, &alice->stack, allocator.get());
            allocator.Heal();
            *made = allocator.allocations - before;
            if (s == nullptr)
                ZelAllocatorDeallocate(allocator.get(), storage, sizeof(ZelScipSession));
            return s;
        };
        int needed = 0;
        {
            ZelTestAllocator allocator;
            ZelScipSession* s = construct(allocator, -1, &needed);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(TestText(&s->dialog.fromTag), given ? "alice@example" : "");
            EXPECT_EQ(TestText(&s->dialog.toTag), given ? "bob@example" : "");
            ASSERT_NE(s->dialog.refresher.request, nullptr);
            EXPECT_EQ(ZelScipCommandContentGetKind(s->dialog.refresher.request),
                      ZEL_SCIP_COMMAND_SESSION_INITIATE);
            ZelRefCountedRelease(&s->refCount);
            EXPECT_EQ(0u, allocator.LiveCount());
        }
        EXPECT_GT(needed, 4);
        for (int n = 0; n < needed; ++n)
        {
            ZelTestAllocator allocator;
            int made = 0;
            ZelScipSession* s = construct(allocator, n, &made);
            EXPECT_EQ(s, nullptr) << "failing allocation " << n << (given ? " with tags" : " without");
            if (s != nullptr)
                ZelRefCountedRelease(&s->refCount);
            EXPECT_EQ(0u, allocator.LiveCount()) << "failing allocation " << n;
            EXPECT_EQ(refs, remote->refs) << "failing allocation " << n;
        }
    }
    ZelStringDestruct(&peerId);
    ZelStringDestruct(&identity);
    ZelRemoteEntityDelete(remote);
}

/* A peer's requests in every state get the results of the state tables. */
TEST_F(ScipSessionTest, RequestsOfAScriptedPeerGetTheResultsOfTheirStates)
{
    ZelScipSignalingUser* alice = net.User("alice");
    ZelScipSignalingUser* peer = net.User("peer");
    SessionUser& aliceUser = NewUser("alice");
    Callee* callee = Listen(alice, &aliceUser);
    ZelRemoteEntity* toAlice = net.RemoteAt(&peer->stack, "alice", net.PortOf(alice));
    ASSERT_NE(toAlice, nullptr);
    PeerDialogs dialogs{&peer->stack, toAlice};
    auto open = [&]() { return dialogs.Open(); };
    auto send = [&](Scripted* d, ZelSharedPtr content) { return dialogs.Send(d, content); };
    auto close = [&](Scripted* d) { dialogs.Close(d); };

    /* The session listener's refusals. */
    const uint32_t refusals[][2] = {{1, 403}, {2, 520}, {3, 521}, {4, 502}, {5, 503}, {6, 500}};
    for (const auto& r : refusals)
    {
        callee->Script((int32_t)r[0]);
        Scripted* d = open();
        EXPECT_EQ(r[1], send(d, Initiate(1000))) << r[0];
        EXPECT_EQ(0u, ZelScipSignalingStackGetDialogCount(&alice->stack));
        close(d);
    }
    callee->Script(0);

    /* Taken and waiting for alice's answer (state 4). */
    Scripted* d = open();
    EXPECT_EQ(200u, send(d, Initiate(1000)));
    ZelSignalingSession* a = callee->Session();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ZEL_SCIP_SESSION_WAIT_LOCAL_ANSWER, StateOf(a));
    PeerDialogs::Follow(d, a);
    EXPECT_EQ(520u, send(d, Answer(9)));
    EXPECT_EQ(407u, send(d, Empty(3)));
    EXPECT_EQ(407u, send(d, Empty(4)));
    EXPECT_EQ(407u, send(d, Empty(6)));
    EXPECT_EQ(407u, send(d, Initiate(2000)));
    const size_t before = gEvents.Size();
    EXPECT_EQ(200u, send(d, Initiate(0))); /* a refresh */
    EXPECT_EQ(before, gEvents.Size());
    EXPECT_EQ(400u, send(d, Empty(7)));
    EXPECT_EQ(200u, send(d, Generic("CMCP", "<x/>")));
    EXPECT_EQ(before, gEvents.Size());
    {
        /* A CMCP request that comes through the session names the session's peer. */
        ZelString carried, peer;
        ZelStringConstructDefault(&carried, ZelAllocatorGetDefault());
        ZelStringConstructDefault(&peer, ZelAllocatorGetDefault());
        ZelCmcpCarrier* carrier = &SessionOf(a)->carrier;
        EXPECT_TRUE(carrier->ops->writePeerId(carrier, &carried));
        EXPECT_TRUE(a->table->GetPeer(a, &peer));
        EXPECT_FALSE(TestText(&peer).empty());
        EXPECT_EQ(TestText(&peer), TestText(&carried));
        ZelStringDestruct(&carried);
        ZelStringDestruct(&peer);
    }
    EXPECT_EQ(200u, send(d, Generic("cmcp", "abc")));
    EXPECT_EQ(1u, gEvents.Count("alice notify 3 abc cmcp"));

    /* Alice answers (state 5), then accepts: active. An update without capabilities is taken and keeps
       the peer's description. */
    ASSERT_TRUE(SetCapabilities(a, 3000));
    ASSERT_TRUE(gEvents.Until("peer got sessionAnswer"));
    EXPECT_EQ(200u, send(d, Empty(6)));
    ASSERT_TRUE(gEvents.Until("alice remote-updated 0"));
    EXPECT_EQ(1000, RemoteBandwidth(a));
    ASSERT_TRUE(a->table->Accept(a));
    ASSERT_TRUE(gEvents.Until("peer got sessionAccept"));
    EXPECT_EQ(ZEL_SCIP_SESSION_ACTIVE, StateOf(a));

    /* Active: show command, re-initiates, stray answers and accepts. */
    ZelSharedPtr showCaps = ShowAndHide();
    EXPECT_EQ(200u, send(d, Initiate(0, &showCaps)));
    ZelSharedPtrDestruct(&showCaps);
    ASSERT_TRUE(gEvents.Until("alice hide 13"));
    EXPECT_EQ(1u, gEvents.Count("alice show 12 1 3 0"));
    EXPECT_EQ(520u, send(d, Answer(9)));
    EXPECT_EQ(407u, send(d, Empty(3)));
    EXPECT_EQ(407u, send(d, Empty(6)));
    EXPECT_EQ(200u, send(d, Initiate(4000)));
    ASSERT_TRUE(gEvents.Until("alice remote-updated 1"));
    EXPECT_EQ(421u, send(d, Initiate(4001)));
    EXPECT_EQ(1u, gEvents.Count("alice remote-updated 1"));
    ASSERT_TRUE(SetCapabilities(a, 5000)); /* alice's answer to the re-initiate */
    ASSERT_TRUE(gEvents.Until("peer got sessionAnswer", 2));
    ASSERT_TRUE(a->table->AnswerUpdate(a, ZEL_TRUE));
    ASSERT_TRUE(gEvents.Until("peer got sessionAccept", 2));

    /* Alice re-initiates twice: an answer without capabilities keeps the peer's description, one with
       them replaces it; the peer rejects both re-initiates. */
    ASSERT_TRUE(SetCapabilities(a, 6000));
    ASSERT_TRUE(gEvents.Until("peer got sessionInitiate offer"));
    const int32_t kept = RemoteBandwidth(a);
    EXPECT_EQ(200u, send(d, Answer(0)));
    ASSERT_TRUE(gEvents.Until("alice remote-updated 0", 2));
    EXPECT_EQ(kept, RemoteBandwidth(a));
    EXPECT_EQ(200u, send(d, Empty(4)));
    ASSERT_TRUE(gEvents.Until("alice update-completed 0"));
    ASSERT_TRUE(SetCapabilities(a, 8000));
    ASSERT_TRUE(gEvents.Until("peer got sessionInitiate offer", 2));
    EXPECT_EQ(200u, send(d, Answer(7000)));
    ASSERT_TRUE(gEvents.Until("alice remote-updated 0", 3));
    EXPECT_EQ(7000, RemoteBandwidth(a));
    EXPECT_EQ(200u, send(d, Empty(4)));
    ASSERT_TRUE(gEvents.Until("alice update-completed 0", 2));

    /* The peer terminates: 200, reason 7; then the dialog is unknown. */
    EXPECT_EQ(200u, send(d, Empty(5)));
    ASSERT_TRUE(gEvents.Until("alice terminated 7"));
    EXPECT_EQ(404u, send(d, Empty(5)));
    close(d);
    ZelRemoteEntityDelete(toAlice);
}

} // namespace QUILO_UNITY_ID
} // namespace
