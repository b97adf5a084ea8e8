#ifndef SIGNALING_TESTS_CMCPSERVEREND_H
#define SIGNALING_TESTS_CMCPSERVEREND_H

/* The conference server's owner on bob's manager (B), with the shared server member handler and
   listener. Alice's end (A) speaks either through a test dialog (raw commands) or a real client member. */

#include "Zel/Os/ZelVector.h"
#include "model/source/ZelSource.h"
#include "signaling/ZelCmcpServerMember.h"
#include "signaling/ZelCmcpServerSubscriber.h"
#include "signaling/tests/CmcpHarness.h"
#include "tests/support/CmcpServerMemberEnd.h"

namespace cmcptest
{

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
