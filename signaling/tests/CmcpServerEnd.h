#ifndef SIGNALING_TESTS_CMCPSERVEREND_H
#define SIGNALING_TESTS_CMCPSERVEREND_H

/* The conference server's owner on bob's manager (B): a member handler that keeps every member it
   authorizes, and a member listener that writes each call as a line of text and answers as the test
   says. Alice's end (A) speaks either through a test dialog (raw commands) or a real client member. */

#include "Zel/Os/ZelVector.h"
#include "model/source/ZelSource.h"
#include "signaling/ZelCmcpServerMember.h"
#include "signaling/ZelCmcpServerSubscriber.h"
#include "signaling/tests/CmcpHarness.h"

namespace cmcptest
{

inline std::string OptionalText(const ZelString* text)
{
    return text != nullptr ? TestText(text) : "-";
}

inline std::string JoinTexts(const ZelVector<ZelString>* list)
{
    std::string text;
    for (const ZelString* s = list->begin; s != list->end; ++s)
        text += (s == list->begin ? "" : ",") + TestText(s);
    return text;
}

/* Calls visit with every command a peer transport carried, in order. */
inline void ForEachSentCommand(TestPeer* peer, const std::function<void(const ZelSharedPtr* command)>& visit)
{
    for (const std::string& text : peer->Sent())
    {
        ZelSharedPtr* commands = ZelCmcpCommandsParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
        EXPECT_NE(nullptr, commands) << text;
        if (commands == nullptr)
            continue;
        auto* content = static_cast<const ZelCmcpCommandsContentBody*>(
            static_cast<const ZelCmcpCommandsBody*>(commands->object)->content.object);
        for (const ZelSharedPtr* c = content->command.begin; c != content->command.end; ++c)
            visit(c);
        ZelCmcpCommandsFree(commands);
    }
}

inline std::vector<int32_t> SentKinds(TestPeer* peer)
{
    std::vector<int32_t> kinds;
    ForEachSentCommand(peer, [&](const ZelSharedPtr* c) { kinds.push_back(ZelCmcpCommandGetKind(c)); });
    return kinds;
}

/* A participant record: identity and label may be empty; flags as recording, hidden, selectable. */
inline ZelParticipantInfo ParticipantRecord(const char* id, const char* identity, const char* label,
                                            bool recording = false, bool hidden = false,
                                            bool selectable = true, int sources = 0)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelParticipantInfo info;
    EXPECT_NE(nullptr, ZelParticipantInfoConstruct(&info, id, a));
    ZelStringAssignCStr(&info.secondaryId, identity);
    ZelStringAssignCStr(&info.label, label);
    info.recording = recording;
    info.hidden = hidden;
    info.selectable = selectable;
    for (int i = 0; i < sources; ++i)
    {
        ZelString sourceId;
        ZelStringConstructCStr(&sourceId, ("v" + std::to_string(i)).c_str(), a);
        ZelSource source;
        EXPECT_NE(nullptr, ZelSourceConstruct(&source, ZEL_SOURCETYPE_InteractiveVideo, &sourceId, a));
        EXPECT_TRUE(ZelVectorPushBack(&info.sources, &source));
        ZelSourceDestruct(&source);
        ZelStringDestruct(&sourceId);
    }
    return info;
}

/* A focus whose meshes are named by id, with text "Mesh <id>", reference "ref-<id>" and contact
   "sip:<id>@x". */
inline ZelFocusInfo FocusRecord(const char* id, const char* gateway,
                                std::initializer_list<const char*> meshes,
                                std::initializer_list<const char*> departed = {})
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelFocusInfo focus;
    ZelStringConstructCStr(&focus.id, id, a);
    ZelStringConstructCStr(&focus.gateway, gateway != nullptr ? gateway : "", a);
    focus.hasGateway = gateway != nullptr;
    ZelVectorConstructEmpty(&focus.meshes, a);
    ZelVectorConstructEmpty(&focus.departed, a);
    for (const char* m : meshes)
    {
        ZelMeshInfo mesh;
        ZelStringConstructCStr(&mesh.id, m, a);
        ZelStringConstructCStr(&mesh.displayText, (std::string("Mesh ") + m).c_str(), a);
        ZelStringConstructCStr(&mesh.reference, (std::string("ref-") + m).c_str(), a);
        EXPECT_NE(nullptr,
                  ZelUriConstructCStr(&mesh.contactUri, (std::string("sip:") + m + "@x").c_str(), a));
        EXPECT_TRUE(ZelVectorPushBack(&focus.meshes, &mesh));
        ZelMeshInfoDestruct(&mesh);
    }
    for (const char* d : departed)
        EXPECT_TRUE(ZelVectorAppendCStr(&focus.departed, d, ZEL_FALSE));
    return focus;
}

struct ServerListener
{
    ZelCmcpServerMemberListener base;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::atomic<int32_t> showResult{0};
    std::atomic<bool> selectResult{true};
    /* The current data slots 11 to 13 give; unset answers false. */
    std::function<bool(ZelVector<ZelParticipantInfo>*)> roster, selection;
    std::function<bool(ZelVector<ZelFocusInfo>*)> foci;

    static ServerListener* Of(ZelCmcpServerMemberListener* l) { return reinterpret_cast<ServerListener*>(l); }

    static const ZelCmcpServerMemberListenerOps* Ops()
    {
        using M = ZelCmcpServerMemberInterface;
        using L = ZelCmcpServerMemberListener;
        static const ZelCmcpServerMemberListenerOps ops = {
            [](L* l, M*, int32_t reason) { Of(l)->Add("terminated " + std::to_string(reason)); },
            [](L* l, M*) { Of(l)->Add("left"); },
            [](L* l, M* m)
            {
                Of(l)->Add("updated " + std::to_string(m->ops->getRecording(m)) +
                           std::to_string(m->ops->getHidden(m)) + std::to_string(m->ops->getSelectable(m)));
            },
            [](L* l, M*, const ZelSharedPtr*, const ZelShowParameters* p)
            {
                Of(l)->Add("show on " + std::to_string(p->presence) + "/" + std::to_string(p->bandwidth));
                return Of(l)->showResult.load();
            },
            [](L* l, M*, const ZelCmcpServerSelection* s, uint32_t count)
            {
                std::string text = "select";
                for (uint32_t i = 0; i < count; ++i)
                    text += " " + std::to_string(s[i].id) + (s[i].shown ? "+" : "-") +
                            std::to_string(s[i].parameters.framesPerSec);
                Of(l)->Add(text);
                return Of(l)->selectResult.load() ? ZEL_TRUE : ZEL_FALSE;
            },
            [](L* l, M*, uint32_t count) { Of(l)->Add("speakers " + std::to_string(count)); },
            [](L* l, M*, const ZelSharedPtr*)
            {
                Of(l)->Add("show auto");
                return Of(l)->showResult.load();
            },
            [](L* l, M*, const ZelSharedPtr*)
            {
                Of(l)->Add("show off");
                return Of(l)->showResult.load();
            },
            [](L* l, M*, int32_t policy) { Of(l)->Add("selfView " + std::to_string(policy)); },
            [](L* l, M*, ZelBool flag) { Of(l)->Add("dynamicView " + std::to_string(flag)); },
            [](L* l, M*, const ZelVector<ZelString>* shown, const ZelVector<ZelString>* hidden)
            { Of(l)->Add("visibility " + JoinTexts(shown) + "/" + JoinTexts(hidden)); },
            [](L* l, M*, ZelVector<ZelParticipantInfo>* out) -> ZelBool
            { return Of(l)->roster && Of(l)->roster(out) ? ZEL_TRUE : ZEL_FALSE; },
            [](L* l, M*, ZelVector<ZelParticipantInfo>* out) -> ZelBool
            { return Of(l)->selection && Of(l)->selection(out) ? ZEL_TRUE : ZEL_FALSE; },
            [](L* l, M*, ZelVector<ZelFocusInfo>* out) -> ZelBool
            { return Of(l)->foci && Of(l)->foci(out) ? ZEL_TRUE : ZEL_FALSE; },
            [](L* l, M*, const ZelString* source, const ZelString* destination, const ZelString* protocol,
               const ZelString* content)
            {
                Of(l)->Add("generic " + OptionalText(source) + " " + OptionalText(destination) + " " +
                           TestText(protocol) + " " + TestText(content));
            },
        };
        return &ops;
    }

    explicit ServerListener(const ZelCmcpServerMemberListenerOps* ops = Ops()) { base.ops = ops; }

    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(call);
        changed.notify_all();
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kPatience, [&] { return calls.size() >= count; });
    }
};
static_assert(offsetof(ServerListener, base) == 0);

/* Authorizes joins with the result the test sets, keeping a reference to every member it sees. */
struct ServerHandler
{
    ZelCmcpServerMemberHandler base;
    std::atomic<int32_t> result{0};
    ServerListener* listener = nullptr;
    std::function<void(ZelCmcpServerMemberInterface*)> during; /* runs inside authorize */
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ZelCmcpServerMemberInterface*> members;
    std::vector<std::string> conferences;

    ServerHandler()
    {
        static const ZelCmcpServerMemberHandlerOps ops = {
            [](ZelCmcpServerMemberHandler* h, ZelCmcpServerMemberInterface* m, const ZelString* conference,
               ZelCmcpServerMemberListener** out)
            {
                ServerHandler* self = reinterpret_cast<ServerHandler*>(h);
                ZelRefCountedAcquire(m->refCount);
                {
                    std::lock_guard<std::mutex> hold(self->lock);
                    self->members.push_back(m);
                    self->conferences.push_back(TestText(conference));
                }
                self->changed.notify_all();
                *out = self->listener != nullptr ? &self->listener->base : nullptr;
                if (self->during)
                    self->during(m);
                return self->result.load();
            },
        };
        base.ops = &ops;
    }
    ~ServerHandler()
    {
        for (ZelCmcpServerMemberInterface* m : members)
            ZelRefCountedRelease(m->refCount);
    }
    ZelCmcpServerMemberInterface* WaitMember(size_t index = 0)
    {
        std::unique_lock<std::mutex> hold(lock);
        if (!changed.wait_for(hold, kPatience, [&] { return members.size() > index; }))
            return nullptr;
        return members[index];
    }
};
static_assert(offsetof(ServerHandler, base) == 0);

/* Alice's side of one membership as a test dialog on A, with raw commands to B. */
struct RawAlice
{
    Harness& h;
    TestDialog* dialog;
    uint32_t server = 0; /* the member's number at B */

    explicit RawAlice(Harness& harness) : h(harness), dialog(AddTestDialog(&h.a, h.ab.get(), &h.dialogsAlive))
    {
    }
    ~RawAlice()
    {
        ZelCmcpManagerRemoveDialog(&h.a, dialog->dialog.localNumber);
        ReleaseTestDialog(dialog);
    }
    /* One command to B under this dialog; the reply's code. */
    uint32_t Send(const std::string& body, uint32_t remote)
    {
        const ReadReplies replies(h.ab->Deliver(
            Commands(" version=\"5\"", {Command(dialog->dialog.localNumber, remote, body)}, "alice")));
        EXPECT_EQ(1u, replies.codes.size());
        if (replies.codes.empty())
            return 0;
        if (remote == 0)
            server = replies.remotes[0];
        return replies.codes[0];
    }
    uint32_t Join(const std::string& join = kJoin) { return Send(join, 0); }
    uint32_t Do(const std::string& body) { return Send(body, server); }
};

/* A server end on B with a member that alice's raw dialog joined. */
struct JoinedServer
{
    Harness h;
    ServerListener listener;
    ServerHandler handler;
    ZelCmcpServerMemberInterface* member = nullptr;
    std::unique_ptr<RawAlice> alice;

    explicit JoinedServer(bool accept = true, const std::string& join = kJoin)
    {
        handler.listener = &listener;
        ZelCmcpManagerSetServerMemberHandler(&h.b, &handler.base);
        alice = std::make_unique<RawAlice>(h);
        EXPECT_EQ(200u, alice->Join(join));
        member = handler.WaitMember();
        if (accept && member != nullptr)
        {
            EXPECT_TRUE(member->ops->accept(member));
            EXPECT_TRUE(h.Settle());
        }
    }
    ~JoinedServer()
    {
        EXPECT_TRUE(h.Settle());
        alice.reset();
    }
};

} // namespace cmcptest

#endif
