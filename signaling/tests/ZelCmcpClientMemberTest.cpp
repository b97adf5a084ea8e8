/* The client member on alice's manager against bob as a scripted conference server: joining and
   its results, the server's commands in every state, leaving step by step, updates while one is
   being sent, what each command carries, the package documents it turns into events, and how
   events reach the listener from many threads. */
#include "signaling/tests/CmcpHarness.h"
#include "signaling/tests/CmcpMemberEvents.h"

#include "schemas/Protocol/ZelShowParameters.h"
#include "schemas/ZelMeshPackage/ZelSchemaZelMeshPackage.h"
#include "schemas/ZelParticipantPackage/ZelSchemaZelParticipantPackage.h"
#include "schemas/ZelSelectedParticipantPackage/ZelSchemaZelSelectedParticipantPackage.h"
#include "signaling/ZelCmcpClientMember.h"
#include "signaling/ZelCmcpClientMemberNotifications.h"

using namespace cmcptest;

namespace
{
namespace QUILO_UNITY_ID
{

/* The first command of a commands document. */
const ZelSharedPtr* FirstCommand_(const ZelSharedPtr* commands)
{
    // The result points into the document and must not be used after ZelCmcpCommandsFree. A
    // document without commands gives NULL.
    auto* body = static_cast<const ZelCmcpCommandsBody*>(commands->object);
    auto* content = static_cast<const ZelCmcpCommandsContentBody*>(body->content.object);
    return ZelVectorSize(&content->command) > 0 ? content->command.begin : nullptr;
}

/* The sender's dialog number of a command. */
uint32_t SenderNumber_(const ZelSharedPtr* command)
{
    // Walks from the command through its header information to the dialog id; at each level the
    // handle's object is cast to the body type of that level. The local number is the sender's own
    // one, so for a command from alice it is alice's dialog number, the one a scripted reply is
    // built with. The command must not be NULL.
    auto* header = static_cast<const ZelProtocolHeaderInfoBody*>(
        static_cast<const ZelCmcpCommandBody*>(command->object)->headerInfo.object);
    auto* content = static_cast<const ZelProtocolHeaderInfoContentBody*>(header->content.object);
    auto* id = static_cast<const ZelProtocolDialogIdBody*>(content->dialogId.object);
    return static_cast<const ZelProtocolDialogIdContentBody*>(id->content.object)->local;
}

template <typename Body>
const Body* Of_(const ZelSharedPtr& handle)
{
    return static_cast<const Body*>(handle.object);
}

/* Calls visit with the body choice of every command of the kind in the texts, in order. */
void ForEachSent_(const std::vector<std::string>& texts, int32_t kind,
                  const std::function<void(const ZelCmcpCommandContentBody*)>& visit)
{
    // Looks at the first command of each text, so a document holding several commands counts once
    // at most. The body given to visit lives in the parsed document, which is freed right after
    // the call; visitors therefore turn it into text or a count at once. A text that does not
    // parse fails the test and ends the walk.
    for (const std::string& text : texts)
    {
        ZelSharedPtr* commands = ZelCmcpCommandsParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, commands) << text;
        const ZelSharedPtr* command = FirstCommand_(commands);
        if (command != nullptr && ZelCmcpCommandGetKind(command) == kind)
            visit(Of_<ZelCmcpCommandContentBody>(Of_<ZelCmcpCommandBody>(*command)->content));
        ZelCmcpCommandsFree(commands);
    }
}

int CountSent_(const std::vector<std::string>& texts, int32_t kind)
{
    int count = 0;
    ForEachSent_(texts, kind, [&](const ZelCmcpCommandContentBody*) { ++count; });
    return count;
}

/* Bob's number for alice's dialog n: 900 for a member, 100 + n for a subscription. */
uint32_t BobNumber_(int32_t kind, uint32_t n)
{
    // A subscription gets a number of its own: alice's dialog 2 gets 102 from bob and dialog 3
    // gets 103, while the other kinds, such as join, update and leave, share 900.
    return kind == ZEL_CMCP_COMMAND_SUBSCRIBE || kind == ZEL_CMCP_COMMAND_UNSUBSCRIBE ? 100 + n : 900;
}

/* A member of alice's in bob's conference "room". Bob answers every command 200 with his number
   unless the test's answer says otherwise ("" for no answer at all). */
struct Member_
{
    Harness& h;
    // The user and the events are members of this object, so they outlive the client member, which
    // the destructor body releases before they are destroyed.
    MemberUser user;
    MemberEvents events;
    ZelCmcpMember* m = nullptr;
    // Looked up for each command as it arrives, so a test can replace it between two steps, for
    // example to hold back the leave after a normal join. Left empty it means the default reply.
    std::function<std::string(int32_t kind, uint32_t sender)> answer;

    Member_(Harness& harness, const char* meshId = "mesh-1") : h(harness)
    {
        // The script is installed before the member exists, so its first command already finds bob
        // answering. A test that needs a transport failure changes the mode after this.
        h.ab->mode = TestPeer::Mode::Script;
        h.ab->script = [this](const std::string& text) { return Answer(text); };
        m = ZelCmcpManagerCreateClientMember(&h.a, "room", meshId, &user.base, &h.ab->iface);
        EXPECT_NE(nullptr, m);
    }
    ~Member_()
    {
        // Lets answers and events still under way finish before the member is taken down.
        EXPECT_TRUE(h.Settle());
        if (m != nullptr)
        {
            m->ops->terminate(m);
            ZelCmcpClientMemberRelease(m);
        }
    }
    std::string Answer(const std::string& text)
    {
        ZelSharedPtr* commands = ZelCmcpCommandsParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
        EXPECT_NE(nullptr, commands) << text;
        if (commands == nullptr)
            return "";
        // Kind and sender are read before the document is freed, because the command points into
        // it. An empty text returned from here means that bob does not answer.
        const ZelSharedPtr* command = FirstCommand_(commands);
        const int32_t kind = ZelCmcpCommandGetKind(command);
        const uint32_t sender = SenderNumber_(command);
        ZelCmcpCommandsFree(commands);
        return answer ? answer(kind, sender) : Replies(200, sender, BobNumber_(kind, sender));
    }
    ZelCmcpClientMember* Record() { return ZelCmcpClientMemberFromInterface(m); }
    uint32_t Number() { return Record()->dialog.localNumber; }
    uint32_t State()
    {
        // Read under the member's state lock, as an answer may be changing it on another thread.
        ZelMutexHold hold(&Record()->stateLock);
        return Record()->state;
    }
    bool Registered()
    {
        // The lookup hands out a reference on the dialog's owner, which is given back here; kept,
        // it would hold the owner alive beyond the member's release.
        ZelCmcpDialog* d = ZelCmcpManagerFindDialog(&h.a, Number());
        if (d != nullptr)
            ZelRefCountedRelease(d->owner);
        return d != nullptr;
    }
    bool Join() { return m->ops->join(m, &events.base) != ZEL_FALSE; }
    /* A command from bob to the member; the codes of his answer. */
    std::vector<uint32_t> FromBob(const std::string& body, uint32_t bobNumber = 900)
    {
        // Builds a one-command document from bob, addressed to the member's own dialog number, and
        // delivers it through h.ba, the side opposite to h.ab. The codes come from the reply alice
        // returns, so one code is expected. The default of 900 is the number bob gives in his
        // answer to the join.
        return ReadReplies(h.ba->Deliver(Commands(" version=\"5\"", {Command(bobNumber, Number(), body)})))
            .codes;
    }
    /* Joined, accepted and subscribed. */
    void EnterConference()
    {
        // The order matters: the first Settle lets bob's 200 arrive, which brings the member to
        // the answered state, the accept then takes it into the conference, and the second Settle
        // lets the subscriptions be answered. An assertion that fails here leaves just this
        // function, and the calling test goes on.
        ASSERT_TRUE(Join());
        ASSERT_TRUE(h.Settle());
        ASSERT_EQ(std::vector<uint32_t>{200}, FromBob("<conferenceAccept/>"));
        ASSERT_TRUE(h.Settle());
        ASSERT_EQ((uint32_t)ZEL_CMCP_MEMBER_IN_CONFERENCE, State());
    }
};

/* An answer that waits for the gate before bob's default reply. */
std::function<std::string(int32_t, uint32_t)> After_(const Gate& gate)
{
    // Holds the gate by reference, so the gate has to outlive the last answer. The waiting happens
    // where bob's answer is made, not in the call that sent the command, which is how a test can
    // look at the state in between.
    return [&gate](int32_t kind, uint32_t sender)
    {
        gate.Wait();
        return Replies(200, sender, BobNumber_(kind, sender));
    };
}

struct JoinCase_
{
    const char* name;
    TestPeer::Mode mode;
    uint32_t code;    /* of the scripted reply */
    uint32_t number;  /* bob's number in it; 0: none */
    const char* then; /* a command bob sends next, or NULL */
    int32_t result;
};

TEST(ZelCmcpClientMember, EveryJoinOutcomeGivesItsResultOnce)
{
    // The first two rows need a second step, since a 200 alone does not decide the join. The
    // others end at the answer: a few codes have results of their own, such as 460 with 4 and 461
    // with 6, and the rest go by class, 404 giving 7 and 500 giving 8. A 200 without a number from
    // bob gives 2, the same as a failed transport.
    const JoinCase_ cases[] = {
        {"OK, then Accept", TestPeer::Mode::Script, 200, 900, "<conferenceAccept/>", 0},
        {"OK, then Reject", TestPeer::Mode::Script, 200, 900, "<conferenceReject/>", 3},
        {"OK without bob's number", TestPeer::Mode::Script, 200, 0, nullptr, 2},
        {"403", TestPeer::Mode::Script, 403, 900, nullptr, 3},
        {"460", TestPeer::Mode::Script, 460, 900, nullptr, 4},
        {"560", TestPeer::Mode::Script, 560, 900, nullptr, 5},
        {"461", TestPeer::Mode::Script, 461, 900, nullptr, 6},
        {"another 4xx", TestPeer::Mode::Script, 404, 900, nullptr, 7},
        {"a 5xx", TestPeer::Mode::Script, 500, 900, nullptr, 8},
        {"no answer in time", TestPeer::Mode::TimeOut, 0, 0, nullptr, 1},
        {"the transport failed", TestPeer::Mode::Drop, 0, 0, nullptr, 2},
    };
    for (const JoinCase_& c : cases)
    {
        SCOPED_TRACE(c.name);
        Harness h;
        Member_ member(h);
        // The code under test applies to the join alone. Later commands, such as the subscriptions
        // after an accept, get 200.
        member.answer = [&](int32_t kind, uint32_t sender)
        {
            return kind == ZEL_CMCP_COMMAND_CONFERENCE_JOIN ? Replies(c.code, sender, c.number)
                                                            : Replies(200, sender, 100 + sender);
        };
        // The row's mode is in force just while Join sends; after that bob answers by script
        // again, so whatever the member sends later is answered.
        h.ab->mode = c.mode;
        ASSERT_TRUE(member.Join());
        h.ab->mode = TestPeer::Mode::Script;
        ASSERT_TRUE(h.Settle());
        // Between the 200 and bob's accept or reject the member has to stay in the answered state
        // and report nothing; the event comes with the second command.
        if (c.then != nullptr)
        {
            EXPECT_EQ((uint32_t)ZEL_CMCP_MEMBER_JOIN_ANSWERED, member.State());
            EXPECT_TRUE(member.events.All().empty());
            EXPECT_EQ(std::vector<uint32_t>{200}, member.FromBob(c.then));
        }
        ASSERT_TRUE(member.events.WaitFor(1));
        ASSERT_TRUE(h.Settle());
        // Comparing the whole list proves that there is one event and no second one. For a 461 it
        // is "join 6", with the member terminated, its dialog gone from the manager and no
        // subscription sent; for the accepted join it is "join 0" with three subscriptions.
        EXPECT_EQ(std::vector<std::string>{"join " + std::to_string(c.result)}, member.events.All());
        const bool in = c.result == 0;
        EXPECT_EQ(in ? (uint32_t)ZEL_CMCP_MEMBER_IN_CONFERENCE : (uint32_t)ZEL_CMCP_MEMBER_TERMINATED,
                  member.State());
        EXPECT_EQ(in, member.Registered());
        /* Accepted: the participant, selection and mesh packages are subscribed. */
        EXPECT_EQ(in ? 3 : 0, CountSent_(h.ab->Sent(), ZEL_CMCP_COMMAND_SUBSCRIBE));
    }
}

TEST(ZelCmcpClientMember, JoinThatCannotBeSentEndsTheMemberWithoutAnEvent)
{
    Harness h;
    Member_ member(h);
    // With Refuse the send itself fails, so Join returns false and no event follows. That differs
    // from Drop in the table above, where Join succeeds and the failure arrives later as result 2.
    h.ab->mode = TestPeer::Mode::Refuse;
    EXPECT_FALSE(member.Join());
    EXPECT_EQ((uint32_t)ZEL_CMCP_MEMBER_TERMINATED, member.State());
    EXPECT_FALSE(member.Registered());
    EXPECT_FALSE(member.Join()) << "one join per member";
    ASSERT_TRUE(h.Settle());
    EXPECT_TRUE(member.events.All().empty());
}

/* Brings a member to a state, with bob's answers that would move it on held at the gate. */
void Reach_(Member_& member, uint32_t state, const Gate& gate)
{
    // The gate is used by the three states that depend on an answer still being out: joining,
    // leaving while joining, and leaving. The answer is replaced before the call whose reply is to
    // be held. For the leaving state that is after EnterConference, because the join and the
    // subscriptions must be answered normally first. A caller has to open the gate before the
    // member is destroyed, whose destructor waits for things to settle.
    switch (state)
    {
    case ZEL_CMCP_MEMBER_IDLE:
        break;
    case ZEL_CMCP_MEMBER_JOINING:
    case ZEL_CMCP_MEMBER_LEAVE_WHILE_JOINING:
        member.answer = After_(gate);
        ASSERT_TRUE(member.Join());
        if (state == ZEL_CMCP_MEMBER_LEAVE_WHILE_JOINING)
            ASSERT_TRUE(member.m->ops->leave(member.m));
        break;
    case ZEL_CMCP_MEMBER_JOIN_ANSWERED:
        ASSERT_TRUE(member.Join());
        ASSERT_TRUE(member.h.Settle());
        break;
    case ZEL_CMCP_MEMBER_IN_CONFERENCE:
    case ZEL_CMCP_MEMBER_LEAVING:
        member.EnterConference();
        if (state == ZEL_CMCP_MEMBER_LEAVING)
        {
            member.answer = After_(gate);
            ASSERT_TRUE(member.m->ops->leave(member.m));
        }
        break;
    }
    ASSERT_EQ(state, member.State());
}

TEST(ZelCmcpClientMember, ServerCommandsAreAnsweredByState)
{
    struct Row
    {
        uint32_t state;
        uint32_t accept, reject, leave; /* bob's answers */
    };
    // Accept and reject are taken from joining until the join is decided, leave just inside the
    // conference. Other combinations give 407 when the command does not fit the state, and 405
    // once the member is leaving. In joining, for example, accept and reject give 200 although
    // bob's answer to the join is still held, while a leave gives 407.
    const Row rows[] = {
        {ZEL_CMCP_MEMBER_IDLE, 407, 407, 407},          {ZEL_CMCP_MEMBER_JOINING, 200, 200, 407},
        {ZEL_CMCP_MEMBER_JOIN_ANSWERED, 200, 200, 407}, {ZEL_CMCP_MEMBER_LEAVE_WHILE_JOINING, 405, 405, 405},
        {ZEL_CMCP_MEMBER_IN_CONFERENCE, 407, 407, 200}, {ZEL_CMCP_MEMBER_LEAVING, 405, 405, 405},
    };
    const char* const commands[] = {"<conferenceAccept/>", "<conferenceReject/>", kLeave.c_str()};
    for (const Row& row : rows)
        for (int c = 0; c < 3; ++c)
        {
            SCOPED_TRACE(testing::Message() << "state " << row.state << ", " << commands[c]);
            Harness h;
            // Declared outside the inner block so that it outlives the member, whose pending
            // answers wait on it.
            Gate gate;
            {
                Member_ member(h);
                Reach_(member, row.state, gate);
                const uint32_t expected = c == 0 ? row.accept : c == 1 ? row.reject : row.leave;
                EXPECT_EQ(std::vector<uint32_t>{expected}, member.FromBob(commands[c]));
                /* Refused while leaving during the join: the leave is done, and clean. */
                if (row.state == ZEL_CMCP_MEMBER_LEAVE_WHILE_JOINING)
                {
                    EXPECT_EQ((uint32_t)ZEL_CMCP_MEMBER_TERMINATED, member.State());
                    EXPECT_EQ(std::vector<std::string>{"left 1"}, member.events.All());
                }
                // Must come before the block ends: the member's destructor settles, and an answer
                // still waiting here would keep that from finishing.
                gate.Open();
            }
        }
}

TEST(ZelCmcpClientMember, CommandsOtherThanItsOwnAreRefused)
{
    Harness h;
    Member_ member(h);
    member.EnterConference();
    // An update and a join are commands this member sends, not ones it takes. Both get 402 and
    // leave the member where it was.
    EXPECT_EQ(std::vector<uint32_t>{402}, member.FromBob(kUpdate));
    EXPECT_EQ(std::vector<uint32_t>{402}, member.FromBob(kJoin));
    EXPECT_EQ((uint32_t)ZEL_CMCP_MEMBER_IN_CONFERENCE, member.State());
}

TEST(ZelCmcpClientMember, ServerLeaveGivesTheRemovedReasonOfItsCode)
{
    // The number in the event is derived from the reason code: 904 gives 3, 901 gives 4 and 902
    // gives 5. The fourth row, 900, and a leave without a reason both end at 2.
    const std::pair<const char*, int32_t> cases[] = {
        {"<reason>904</reason>", 3},
        {"<reason>901</reason>", 4},
        {"<reason>902</reason>", 5},
        {"<reason>900</reason>", 2},
        {"", 2},
    };
    for (const auto& [reason, removed] : cases)
    {
        SCOPED_TRACE(reason);
        Harness h;
        Member_ member(h);
        member.EnterConference();
        EXPECT_EQ(std::vector<uint32_t>{200},
                  member.FromBob(std::string("<conferenceLeave><conference>room</conference>") + reason +
                                 "</conferenceLeave>"));
        EXPECT_EQ((std::vector<std::string>{"join 0", "removed " + std::to_string(removed)}),
                  member.events.All());
        EXPECT_EQ((uint32_t)ZEL_CMCP_MEMBER_TERMINATED, member.State());
        EXPECT_FALSE(member.Registered());
    }
}

TEST(ZelCmcpClientMember, LeaveWhileJoiningEndsCleanlyWhenTheJoinFails)
{
    Harness h;
    Gate gate;
    Member_ member(h);
    // Ignores the kind, because the join is the one command expected in this test. The wait keeps
    // the join undecided until leave has been called twice.
    member.answer = [&](int32_t, uint32_t sender)
    {
        gate.Wait();
        return Replies(403, sender, 900);
    };
    ASSERT_TRUE(member.Join());
    EXPECT_TRUE(member.m->ops->leave(member.m));
    EXPECT_FALSE(member.m->ops->leave(member.m)) << "already leaving";
    gate.Open();
    ASSERT_TRUE(h.Settle());
    // The user asked to leave, so the failed join shows up as a clean "left 1" and not as "join
    // 3", the result a 403 has otherwise. As bob did not let the member in, no leave command is
    // sent.
    EXPECT_EQ(std::vector<std::string>{"left 1"}, member.events.All());
    EXPECT_EQ((uint32_t)ZEL_CMCP_MEMBER_TERMINATED, member.State());
    EXPECT_FALSE(member.Registered());
    EXPECT_EQ(0, CountSent_(h.ab->Sent(), ZEL_CMCP_COMMAND_CONFERENCE_LEAVE));
}

/* The server's accept can overtake its answer to the join: the 405 tells the server the member has
   gone, so the leave ends there and the join's late answer changes nothing. */
TEST(ZelCmcpClientMember, AnAcceptBeforeTheJoinAnswerEndsTheLeaveAtOnce)
{
    Harness h;
    Gate gate;
    Member_ member(h);
    Reach_(member, ZEL_CMCP_MEMBER_LEAVE_WHILE_JOINING, gate);
    EXPECT_EQ(std::vector<uint32_t>{405}, member.FromBob("<conferenceAccept/>"));
    EXPECT_EQ((uint32_t)ZEL_CMCP_MEMBER_TERMINATED, member.State());
    EXPECT_EQ(std::vector<std::string>{"left 1"}, member.events.All());
    // Bob's 200 now arrives for a member that is already finished. The checks after it would catch
    // a late answer that sent a leave or caused a second event.
    gate.Open();
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(0, CountSent_(h.ab->Sent(), ZEL_CMCP_COMMAND_CONFERENCE_LEAVE));
    EXPECT_EQ(std::vector<std::string>{"left 1"}, member.events.All());
    EXPECT_FALSE(member.Registered());
}

TEST(ZelCmcpClientMember, LeaveWhileJoiningSendsTheLeaveOnceTheJoinSucceeds)
{
    Harness h;
    Gate gate;
    Member_ member(h);
    Reach_(member, ZEL_CMCP_MEMBER_LEAVE_WHILE_JOINING, gate);
    // The leave waits for the join's answer. Once the 200 is in, one leave goes out and its answer
    // gives "left 1"; no join event comes before it, even though the join succeeded.
    gate.Open();
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(1, CountSent_(h.ab->Sent(), ZEL_CMCP_COMMAND_CONFERENCE_LEAVE));
    EXPECT_EQ(std::vector<std::string>{"left 1"}, member.events.All());
    EXPECT_FALSE(member.Registered());
}

TEST(ZelCmcpClientMember, LeaveCountsOneStepPerPackageAndOneForTheLeave)
{
    struct Case
    {
        const char* meshId;
        int32_t unanswered; /* kind that gets no answer, 0: none */
        int steps;
        const char* left;
    };
    // With a mesh id there are three subscriptions to end, so a leave has 3 + 1 = 4 steps; without
    // one there are two, so 3. An unanswered leave or unsubscribe turns the final event into "left
    // 0", but does not stop the member from ending.
    const Case cases[] = {
        {"mesh-1", 0, 4, "left 1"},
        {"mesh-1", ZEL_CMCP_COMMAND_CONFERENCE_LEAVE, 4, "left 0"},
        {"mesh-1", ZEL_CMCP_COMMAND_UNSUBSCRIBE, 4, "left 0"},
        {nullptr, 0, 3, "left 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << (c.meshId ? "mesh" : "no mesh") << ", unanswered " << c.unanswered);
        Harness h;
        Gate gate;
        Member_ member(h, c.meshId);
        EXPECT_EQ(c.meshId != nullptr, member.Record()->meshSubscriber != nullptr);
        member.EnterConference();
        EXPECT_EQ(c.steps - 1, CountSent_(h.ab->Sent(), ZEL_CMCP_COMMAND_SUBSCRIBE));
        std::atomic<int> answered{0};
        std::atomic<bool> dropped{false};
        member.answer = [&](int32_t kind, uint32_t sender)
        {
            gate.Wait();
            // Counted before the decision to stay silent, so the total equals the number of
            // commands that arrived, with the dropped one included. The exchange lets one command
            // of the kind go unanswered: of three unsubscribes, the first is dropped and the other
            // two get their 200.
            ++answered;
            if (kind == c.unanswered && !dropped.exchange(true))
                return std::string();
            return Replies(200, sender, BobNumber_(kind, sender));
        };
        ASSERT_TRUE(member.m->ops->leave(member.m));
        EXPECT_EQ((uint32_t)ZEL_CMCP_MEMBER_LEAVING, member.State());
        // Read while the gate still holds back the answers, so no step has been completed yet and
        // the full count is visible.
        EXPECT_EQ(c.steps, (int)member.Record()->leaveSteps);
        gate.Open();
        ASSERT_TRUE(h.Settle());
        EXPECT_EQ(c.steps, answered.load());
        EXPECT_EQ((std::vector<std::string>{"join 0", c.left}), member.events.All());
        EXPECT_EQ((uint32_t)ZEL_CMCP_MEMBER_TERMINATED, member.State());
        EXPECT_FALSE(member.Registered());
    }
}

TEST(ZelCmcpClientMember, LeaveBeforeTheAcceptFailsAtOnceWithoutAnEvent)
{
    Harness h;
    Member_ member(h);
    Gate gate;
    Reach_(member, ZEL_CMCP_MEMBER_JOIN_ANSWERED, gate);
    // Here leave returns false and still ends the member: bob has answered the join but not
    // decided it, so one conference leave is sent, the member is terminated without waiting for
    // its answer, and no event follows. The second call fails too, on a member that is already
    // terminated.
    EXPECT_FALSE(member.m->ops->leave(member.m));
    EXPECT_EQ((uint32_t)ZEL_CMCP_MEMBER_TERMINATED, member.State());
    EXPECT_FALSE(member.Registered());
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(1, CountSent_(h.ab->Sent(), ZEL_CMCP_COMMAND_CONFERENCE_LEAVE));
    EXPECT_TRUE(member.events.All().empty());
    EXPECT_FALSE(member.m->ops->leave(member.m));
}

TEST(ZelCmcpClientMember, TerminateSilencesTheMemberAndItsUserIsHeldForItsLife)
{
    Harness h;
    MemberUser* user;
    {
        Member_ member(h);
        user = &member.user;
        // One reference is the member's own, held from its creation; the count is back at 0 after
        // the release below.
        EXPECT_EQ(1, user->References());
        EXPECT_EQ(&user->record, member.m->ops->getUser(member.m));
        member.EnterConference();
        member.m->ops->terminate(member.m);
        EXPECT_FALSE(member.Registered());
        // After terminate the dialog number is unknown to alice's manager, so the command gets 404
        // and does not reach the member; the event list stays as it was.
        EXPECT_EQ((std::vector<uint32_t>{404}), member.FromBob("<conferenceAccept/>"));
        EXPECT_EQ(std::vector<std::string>{"join 0"}, member.events.All());
        // The release also takes down the three subscribers, for the participant, selection and
        // mesh packages; with the member's own dialog that makes the four numbers looked up below.
        ZelCmcpClientMemberRelease(member.m);
        // Tells the destructor of Member_ that there is nothing left to terminate or release.
        member.m = nullptr;
        /* Its subscribers left the manager with it. */
        for (uint32_t n = 1; n <= 4; ++n)
            EXPECT_EQ(nullptr, ZelCmcpManagerFindDialog(&h.a, n)) << n;
        EXPECT_EQ(0, user->References());
    }
}

/* A transport over alice's view of bob that holds the first send of one kind until its gate opens. */
struct HeldPeer_;
struct HeldCell_
{
    // Has to be the first member: the operations get a pointer to it, and Of casts that pointer to
    // the cell to reach self. The cell is a plain struct of two members, so the cast holds
    // whatever HeldPeer_ itself contains.
    ZelCmcpPeerTransport iface;
    HeldPeer_* self;
};

struct HeldPeer_
{
    ZelRefCounted count;
    HeldCell_ cell;
    TestPeer* inner;
    int32_t heldKind;
    // Turned on by the first send of the kind; later sends of it pass straight through. It also
    // guards entered, because setting a promise twice throws.
    std::atomic<bool> held{false};
    std::promise<void> entered;
    Gate gate;

    HeldPeer_(TestPeer* peer, int32_t kind) : inner(peer), heldKind(kind)
    {
        static const ZelCmcpPeerTransportOps ops = {
            [](ZelCmcpPeerTransport* t)
            { return Of(t)->inner->iface.ops->getLocalName(&Of(t)->inner->iface); },
            [](ZelCmcpPeerTransport* t)
            { return Of(t)->inner->iface.ops->getPeerName(&Of(t)->inner->iface); },
            [](ZelCmcpPeerTransport*) -> const ZelString* { return nullptr; },
            [](ZelCmcpPeerTransport* t, const ZelSharedPtr* commands,
               ZelCmcpPeerTransportCompletion completion, void* userData)
            {
                HeldPeer_* self = Of(t);
                // The sending thread signals that it has arrived and then stops here, before
                // anything has reached the inner peer. The kind is tested first, so other commands
                // such as the join do not use up the one hold.
                if (ZelCmcpCommandGetKind(FirstCommand_(commands)) == self->heldKind &&
                    !self->held.exchange(true))
                {
                    self->entered.set_value();
                    self->gate.Wait();
                }
                return self->inner->Send(commands, completion, userData);
            },
        };
        // The reference count frees nothing, because the object lives on the test's stack. It must
        // therefore outlive the member that was given its interface.
        ZelRefCountedConstruct(&count, [](ZelRefCounted*) {});
        cell = {{&count, &ops}, this};
    }
    static HeldPeer_* Of(ZelCmcpPeerTransport* t) { return reinterpret_cast<HeldCell_*>(t)->self; }
};

ZelMemberFlags Flags_(int recording, int hidden, int selectable) /* -1: not set */
{
    // An argument has three meanings: -1 leaves the flag not present, 0 makes it present and off,
    // 1 present and on. Flags_(1, -1, -1), for instance, sets recording and says nothing about the
    // other two.
    ZelMemberFlags flags;
    ZelMemberFlagsConstruct(&flags);
    flags.recording = recording == 1, flags.recordingPresent = recording >= 0;
    flags.hidden = hidden == 1, flags.hiddenPresent = hidden >= 0;
    flags.selectable = selectable == 1, flags.selectablePresent = selectable >= 0;
    return flags;
}

/* " name=true" or " name=false" for a boolean attribute that is present, else nothing. */
std::string Flag_(uint32_t presence, uint32_t bit, const char* name, uint8_t value)
{
    return (presence & bit) != 0 ? std::string(" ") + name + (value ? "=true" : "=false") : std::string();
}

std::string UpdateText_(const ZelCmcpCommandContentBody* choice)
{
    // The presence bits 1, 2 and 4 stand for recording, hidden and selectable, in that order. With
    // presence 7 and the values 0, 1, 0 the text is "update rec=false hid=true sel=false".
    auto* attrs = Of_<ZelCmcpConferenceUpdateAttrsBody>(
        Of_<ZelCmcpConferenceUpdateBody>(choice->value.conferenceUpdate)->attrs);
    return "update" + Flag_(attrs->presence, 1u, "rec", attrs->recording) +
           Flag_(attrs->presence, 2u, "hid", attrs->hidden) +
           Flag_(attrs->presence, 4u, "sel", attrs->selectable);
}

TEST(ZelCmcpClientMember, UpdatesDuringASendGoOutMergedInOneMore)
{
    Harness h;
    // Declared outside the block so that it is still there when the member is released. The member
    // talks to this transport, which passes the commands on to h.ab, so they are still found in
    // h.ab's list of sent texts.
    HeldPeer_ held(h.ab.get(), ZEL_CMCP_COMMAND_CONFERENCE_UPDATE);
    {
        MemberUser user;
        ZelCmcpMember* m =
            ZelCmcpManagerCreateClientMember(&h.a, "room", nullptr, &user.base, &held.cell.iface);
        ASSERT_NE(nullptr, m);
        h.ab->mode = TestPeer::Mode::Script;
        h.ab->script = [](const std::string& text)
        {
            ZelSharedPtr* commands =
                ZelCmcpCommandsParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
            const std::string answer = Replies(200, SenderNumber_(FirstCommand_(commands)), 900);
            ZelCmcpCommandsFree(commands);
            return answer;
        };
        MemberEvents events;
        ASSERT_TRUE(m->ops->join(m, &events.base));
        ASSERT_TRUE(h.Settle());
        // The update blocks inside the held send, so it needs a thread of its own.
        std::thread first(
            [&]
            {
                const ZelMemberFlags flags = Flags_(1, -1, -1);
                EXPECT_TRUE(m->ops->update(m, &flags));
            });
        // From here on the first update is known to be in the middle of its send. Without this
        // wait, one of the next could go first and be the one that is held.
        held.entered.get_future().wait();
        // These return while the first send is still blocked, because the flags are stored and
        // sent later. They merge flag by flag: hidden from the first, recording from the second,
        // selectable from the third.
        for (const ZelMemberFlags& flags : {Flags_(-1, 1, -1), Flags_(0, -1, -1), Flags_(-1, -1, 0)})
            EXPECT_TRUE(m->ops->update(m, &flags)) << "queued behind the first";
        held.gate.Open();
        first.join();
        ASSERT_TRUE(h.Settle());
        std::vector<std::string> updates;
        ForEachSent_(h.ab->Sent(), ZEL_CMCP_COMMAND_CONFERENCE_UPDATE,
                     [&](const ZelCmcpCommandContentBody* choice)
                     { updates.push_back(UpdateText_(choice)); });
        // Four updates make two commands. The first has the one flag it started with, and the
        // second holds the three queued flags together.
        EXPECT_EQ((std::vector<std::string>{"update rec=true", "update rec=false hid=true sel=false"}),
                  updates);
        m->ops->terminate(m);
        const ZelMemberFlags flags = Flags_(1, 1, 1);
        EXPECT_FALSE(m->ops->update(m, &flags)) << "after the end";
        ZelCmcpClientMemberRelease(m);
    }
}

/* What a conferenceShowSelected asks, as text. */
std::string ShowSelectedText_(const ZelCmcpCommandContentBody* choice)
{
    // Bit 1 of the content's presence means that a video part is there and bit 4 an audio part.
    // Inside the video part, generations are written as position and state, with +p for
    // parameters, and participant blocks as id and on or off. Two generations of which just the
    // first has parameters read "video 0:on+p 1:on".
    auto* content = Of_<ZelCmcpConferenceShowSelectedContentBody>(
        Of_<ZelCmcpConferenceShowSelectedBody>(choice->value.conferenceShowSelected)->content);
    std::string text;
    if (content->presence & 1u)
    {
        auto* video = Of_<ZelCmcpDynamicVideoBody>(content->video);
        auto* attrs = Of_<ZelCmcpDynamicVideoAttrsBody>(video->attrs);
        auto* parts = Of_<ZelCmcpDynamicVideoContentBody>(video->content);
        text += "video";
        if (attrs->presence & 1u)
            text += std::string(" policy=") + ZelCmcpSelfViewPolicyGetName(attrs->policy);
        if (attrs->presence & 2u)
            text += std::string(" dynamic=") + ZelCmcpDynamicViewPolicyGetName(attrs->dynamicViewPolicy);
        for (const ZelSharedPtr* g = parts->generation.begin; g != parts->generation.end; ++g)
        {
            auto* ga = Of_<ZelCmcpGenerationAttrsBody>(Of_<ZelCmcpGenerationBody>(*g)->attrs);
            auto* gc = Of_<ZelCmcpGenerationContentBody>(Of_<ZelCmcpGenerationBody>(*g)->content);
            text += " " + std::to_string(ga->id) + ":" + ZelCmcpGenerationStateGetName(ga->state) +
                    ((gc->presence & 1u) ? "+p" : "");
        }
        for (const ZelSharedPtr* b = parts->block.begin; b != parts->block.end; ++b)
        {
            auto* ba = Of_<ZelCmcpParticipantBlockAttrsBody>(Of_<ZelCmcpParticipantBlockBody>(*b)->attrs);
            text += " " + TestText(&ba->id) + (ba->on ? "=on" : "=off");
        }
    }
    if (content->presence & 4u)
    {
        auto* audio =
            Of_<ZelCmcpDynamicAudioContentBody>(Of_<ZelCmcpDynamicAudioBody>(content->audio)->content);
        text += "audio " + std::to_string(audio->count) + " " +
                ZelCmcpDynamicAudioStreamSelectionPolicyGetName(audio->policy);
    }
    return text;
}

std::vector<std::string> ShowSelectedSent_(TestPeer* peer)
{
    std::vector<std::string> sent;
    ForEachSent_(peer->Sent(), ZEL_CMCP_COMMAND_CONFERENCE_SHOW_SELECTED,
                 [&](const ZelCmcpCommandContentBody* choice) { sent.push_back(ShowSelectedText_(choice)); });
    return sent;
}

TEST(ZelCmcpClientMember, SelectFillsPositionsByOrderFlagsAndForce)
{
    ZelShowParameters sized = {}, empty = {};
    sized.presence = ZEL_SHOWPARAMETERS_WINDOWSIZE;
    sized.windowSizeWidth = 640;
    sized.windowSizeHeight = 360;
    // Names the position for each index. 5 and 2 come out sorted as 2 and 5, and 200 lies beyond
    // the last position, 95, and is left out.
    const uint32_t scattered[] = {5, 2, 200};
    // Both indexes go to position 3. With offThenOn the first wants it off and the second on, and
    // the second wins.
    const uint32_t twice[] = {3, 3};
    const uint8_t mixed[] = {1, 0, 1};
    const uint8_t offThenOn[] = {0, 1};
    // The first entry has a value present and counts as parameters; the second has no presence bit
    // set and is sent as if none were given.
    const ZelShowParameters firstSized[] = {sized, empty};
    struct Case
    {
        const char* name;
        const uint32_t* order;
        const uint8_t* flags;
        uint8_t defaultFlag;
        const ZelShowParameters* parameters;
        uint32_t count;
        bool force;
        std::string expected;
    };
    // With force all 96 positions are sent, 0 to 95: the two selected ones as on and the other 94
    // as off.
    std::string forced = "video 0:on 1:on";
    for (int p = 2; p < 96; ++p)
        forced += " " + std::to_string(p) + ":off";
    // The default flag applies where no flags array is given. Parameters at an index are sent just
    // when that index is shown: in the row that combines firstSized with offThenOn, index 0 has a
    // size but is off, so no +p appears. A selection of nothing still sends a command, with an
    // empty video part.
    const Case cases[] = {
        {"in order, the default shows", nullptr, nullptr, 1, nullptr, 3, false, "video 0:on 1:on 2:on"},
        {"flags per index", nullptr, mixed, 1, nullptr, 3, false, "video 0:on 1:off 2:on"},
        {"the default hides", nullptr, nullptr, 0, nullptr, 2, false, "video 0:off 1:off"},
        {"order places, past 95 is dropped", scattered, nullptr, 1, nullptr, 3, false, "video 2:on 5:on"},
        {"the later index keeps a position", twice, offThenOn, 1, nullptr, 2, false, "video 3:on"},
        {"force sends the unused as off", nullptr, nullptr, 1, nullptr, 2, true, forced},
        {"parameters only when shown and not empty", nullptr, nullptr, 1, firstSized, 2, false,
         "video 0:on+p 1:on"},
        {"no parameters when hidden", nullptr, offThenOn, 1, firstSized, 2, false, "video 0:off 1:on"},
        {"nothing selected", nullptr, nullptr, 1, nullptr, 0, false, "video"},
    };
    Harness h;
    Member_ member(h);
    member.EnterConference();
    size_t before = ShowSelectedSent_(h.ab.get()).size();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(member.m->ops->select(member.m, c.order, c.flags, c.defaultFlag, c.parameters, c.count,
                                          c.force ? ZEL_TRUE : ZEL_FALSE));
        const std::vector<std::string> sent = ShowSelectedSent_(h.ab.get());
        // One select makes one command, even for 96 positions, and it is in the peer's list by the
        // time the call returns.
        ASSERT_EQ(before + 1, sent.size());
        EXPECT_EQ(c.expected, sent.back());
        before = sent.size();
    }
}

std::string ShowText_(const ZelCmcpCommandContentBody* choice)
{
    auto* show = Of_<ZelCmcpConferenceShowContentBody>(
        Of_<ZelCmcpConferenceShowBody>(choice->value.conferenceShow)->content);
    return TestText(&show->sourceId) + " " + ZelCmcpStreamStateGetName(show->state) +
           ((show->presence & 1u) ? "+p" : "");
}

std::string GenericText_(const ZelCmcpCommandContentBody* choice)
{
    auto* generic = Of_<ZelCmcpGenericCommandBody>(choice->value.genericCommand);
    auto* attrs = Of_<ZelCmcpGenericCommandAttrsBody>(generic->attrs);
    auto* content = Of_<ZelCmcpGenericCommandContentBody>(generic->content);
    // A dash stands for an absent source or destination, which tells it from an empty one.
    return ((attrs->presence & 1u) ? TestText(&attrs->source) : "-") + " " +
           ((attrs->presence & 2u) ? TestText(&attrs->destination) : "-") + " " + TestText(&attrs->protocol) +
           " " + TestText(&content->content);
}

TEST(ZelCmcpClientMember, EachCommandCarriesWhatItWasGiven)
{
    Harness h;
    Member_ member(h);
    ZelCmcpMember* m = member.m;
    // Generic data needs a join to have been started; in the idle state the call fails and nothing
    // is sent.
    EXPECT_FALSE(m->ops->sendGenericData(m, nullptr, nullptr, "chat", "early")) << "only once joining";
    member.EnterConference();
    ZelString source;
    ZelStringConstructCStr(&source, "cam-1", ZelAllocatorGetDefault());
    ZelShowParameters sized = {};
    sized.presence = ZEL_SHOWPARAMETERS_FRAMESPERSEC;
    sized.framesPerSec = 30;
    EXPECT_TRUE(m->ops->show(m, &source, &sized));
    EXPECT_TRUE(m->ops->show(m, &source, nullptr));
    EXPECT_TRUE(m->ops->showAuto(m, &source));
    EXPECT_TRUE(m->ops->showOff(m, &source));
    ZelStringDestruct(&source);

    EXPECT_TRUE(m->ops->selectLoudest(m, 3));
    // 1 is sent as "Hide Self" and 2 as "Show Self If No Other". 0 is "Show Self", and so is 7,
    // which shows that a value outside the known ones falls back to it.
    for (int32_t policy : {1, 2, 0, 7})
        EXPECT_TRUE(m->ops->setSelfView(m, policy));
    EXPECT_TRUE(m->ops->setDynamicView(m, ZEL_TRUE));
    EXPECT_TRUE(m->ops->setDynamicView(m, ZEL_FALSE));
    ZelVector<ZelString> shown, hidden;
    ZelVectorConstructEmpty(&shown, ZelAllocatorGetDefault());
    ZelVectorConstructEmpty(&hidden, ZelAllocatorGetDefault());
    ZelVectorAppendCStr(&shown, "carol", ZEL_FALSE);
    ZelVectorAppendCStr(&hidden, "dave", ZEL_FALSE);
    ZelVectorAppendCStr(&hidden, "erin", ZEL_FALSE);
    // Both lists go into one command, first the shown names as on, then the hidden ones as off.
    EXPECT_TRUE(m->ops->setVisibility(m, &shown, &hidden));
    ZelVectorDestruct(&shown);
    ZelVectorDestruct(&hidden);

    EXPECT_TRUE(m->ops->sendGenericData(m, nullptr, "carol", "chat", "hello"));
    EXPECT_TRUE(m->ops->sendGenericData(m, "me", nullptr, "chat", "again"));
    // These three settings are written into the join, so once it has been sent they are refused.
    EXPECT_FALSE(m->ops->setDisplayText(m, "late")) << "only before Join";
    EXPECT_FALSE(m->ops->setGhostMode(m, 1));
    EXPECT_FALSE(m->ops->setLocalConferenceId(m, "late"));
    ASSERT_TRUE(h.Settle());

    // The commands are checked per kind, because Sent mixes them with the join and the
    // subscriptions. Within a kind the order is that of the calls above.
    std::vector<std::string> shows, generics;
    ForEachSent_(h.ab->Sent(), ZEL_CMCP_COMMAND_CONFERENCE_SHOW,
                 [&](const ZelCmcpCommandContentBody* c) { shows.push_back(ShowText_(c)); });
    ForEachSent_(h.ab->Sent(), ZEL_CMCP_COMMAND_GENERIC,
                 [&](const ZelCmcpCommandContentBody* c) { generics.push_back(GenericText_(c)); });
    EXPECT_EQ((std::vector<std::string>{"cam-1 on+p", "cam-1 on", "cam-1 auto", "cam-1 off"}), shows);
    EXPECT_EQ((std::vector<std::string>{
                  "audio 3 loudestSpeaker", "video policy=Hide Self", "video policy=Show Self If No Other",
                  "video policy=Show Self", "video policy=Show Self",
                  "video dynamic=Show Even If Statically Viewed",
                  "video dynamic=Show If Not Statically Viewed", "video carol=on dave=off erin=off"}),
              ShowSelectedSent_(h.ab.get()));
    /* Without a source the member's own name is the sender. */
    EXPECT_EQ((std::vector<std::string>{"alice@example carol chat hello", "me - chat again"}), generics);
}

TEST(ZelCmcpClientMember, GenericDataFromTheServerReachesTheListenerOnceJoining)
{
    Harness h;
    Member_ member(h);
    const std::string generic =
        "<genericCommand protocol=\"chat\" source=\"bob@example\"><content>hi</content></genericCommand>";
    // The idle member answers 200 but has no listener yet, as that is given with Join.
    EXPECT_EQ(std::vector<uint32_t>{200}, member.FromBob(generic)) << "idle: acknowledged and dropped";
    member.EnterConference();
    EXPECT_EQ(std::vector<uint32_t>{200}, member.FromBob(generic));
    EXPECT_EQ((std::vector<std::string>{"join 0", "generic bob@example - chat hi"}), member.events.All());
}

/* The attributes and optional children a conferenceJoin carries, as text. */
std::string JoinText_(const ZelCmcpCommandContentBody* choice)
{
    auto* join = Of_<ZelCmcpConferenceJoinBody>(choice->value.conferenceJoin);
    auto* attrs = Of_<ZelCmcpConferenceJoinAttrsBody>(join->attrs);
    auto* content = Of_<ZelCmcpConferenceJoinContentBody>(join->content);
    // The conference is read unconditionally; the rest depends on presence bits, which are counted
    // separately for the attributes and the content. Bit 4, for example, is hidden in the
    // attributes but the local conference id in the content.
    std::string text = TestText(&content->conference);
    if (attrs->presence & 1u)
        text += std::string(" gm=") + ZelCmcpGhostModeGetName(attrs->gm);
    text += Flag_(attrs->presence, 2u, "rec", attrs->recording) +
            Flag_(attrs->presence, 4u, "hid", attrs->hidden) +
            Flag_(attrs->presence, 8u, "sel", attrs->selectable);
    if (content->presence & 1u)
        text += " mesh=" + TestText(&content->meshId);
    if (content->presence & 4u)
        text += " local=" + TestText(&content->localConferenceId);
    if (content->presence & 16u)
        text += " session=" + TestText(&content->session);
    if (content->presence & 32u)
        text += " display=" + TestText(&content->displayText);
    return text;
}

TEST(ZelCmcpClientMember, JoinWritesOnlyWhatIsSetAndIsValidInBothNameForms)
{
    struct Case
    {
        const char* meshId;
        int ghostMode; /* -1: left at its default */
        ZelMemberFlags flags;
        const char* display;
        const char* local;
        std::string expected;
    };
    // Ghost mode 1 is written as noGen, 0 and the unknown 9 as noSel, and 2 or an untouched
    // setting as gen. Recording off, hidden off and selectable on are left out even when set:
    // Flags_(0, 0, 1) adds nothing to the text, while Flags_(1, 1, 0) adds three entries. An empty
    // display text or local id is left out like a missing one.
    const Case cases[] = {
        {nullptr, -1, Flags_(-1, -1, -1), nullptr, nullptr, "room gm=gen session=s-1"},
        {"mesh-1", 1, Flags_(1, 1, 0), "Alice", "L-7",
         "room gm=noGen rec=true hid=true sel=false mesh=mesh-1 local=L-7 session=s-1 display=Alice"},
        {nullptr, 0, Flags_(0, 0, 1), nullptr, nullptr, "room gm=noSel session=s-1"},
        {nullptr, 9, Flags_(1, -1, -1), "", nullptr, "room gm=noSel rec=true session=s-1"},
        {nullptr, 2, Flags_(-1, 1, 0), nullptr, "", "room gm=gen hid=true sel=false session=s-1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        Harness h;
        Member_ member(h, c.meshId);
        ZelCmcpMember* m = member.m;
        // No answer is needed here; the peer keeps the text of the join even when it drops it.
        h.ab->mode = TestPeer::Mode::Drop;
        if (c.ghostMode >= 0)
            EXPECT_TRUE(m->ops->setGhostMode(m, (uint32_t)c.ghostMode));
        if (c.display != nullptr)
            EXPECT_TRUE(m->ops->setDisplayText(m, c.display));
        if (c.local != nullptr)
            EXPECT_TRUE(m->ops->setLocalConferenceId(m, c.local));
        // Before the join, update stores the flags without sending them, and they then appear as
        // attributes of the join itself.
        EXPECT_TRUE(m->ops->update(m, &c.flags)) << "kept for the join";
        ASSERT_TRUE(member.Join());
        ASSERT_TRUE(h.Settle());
        std::vector<std::string> joins;
        ForEachSent_(h.ab->Sent(), ZEL_CMCP_COMMAND_CONFERENCE_JOIN,
                     [&](const ZelCmcpCommandContentBody* choice) { joins.push_back(JoinText_(choice)); });
        EXPECT_EQ(std::vector<std::string>{c.expected}, joins);
        // The text as sent uses the short names and is checked against the short schema. Written
        // again with flags 0 it has the long names, for the other schema. This also proves that
        // the parsed document can be written back.
        for (const std::string& text : h.ab->Sent())
        {
            ZelSharedPtr* commands =
                ZelCmcpCommandsParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
            ASSERT_NE(nullptr, commands);
            const std::string written =
                TestWritten([&](ZelString* out) { return ZelCmcpCommandsWriteDocument(commands, 0, out); });
            ZelCmcpCommandsFree(commands);
            ExpectValidXml(written, QUILO_CMCP_SCHEMA_DIR "/ZelCmcp.xsd");
            ExpectValidXml(text, QUILO_GENERATED_DIR "/schemas/ZelCmcp/ZelCmcp.short.xsd");
        }
    }
}

// Each of the three begins with a space, as it is put right behind the element name by joining
// string literals. The packages' documents share the root name content, so the namespace is what
// tells them apart.
#define PP_NS_ " xmlns=\"" ZEL_PART_PKG_NAMESPACE "\""
#define SP_NS_ " xmlns=\"" ZEL_SEL_PART_PKG_NAMESPACE "\""
#define MP_NS_ " xmlns=\"" ZEL_MESH_PKG_NAMESPACE "\""

/* A participant entry in long names. */
std::string P_(const std::string& uri, const std::string& conf, const std::string& duration,
               const std::string& event, const std::string& sources = "")
{
    // The display text is the URI with a ! behind it, which shows in an event whether a name came
    // from the URI or from the text. The duration carries the status bits as decimal text.
    return "<participant><participantUri>" + uri + "</participantUri><displayText>" + uri +
           "!</displayText><confUri>" + conf + "</confUri><duration>" + duration + "</duration><event>" +
           event + "</event>" + sources + "</participant>";
}

std::string ParticipantsText(const std::string& status, const std::string& entries)
{
    return "<content" PP_NS_ " status=\"" + status + "\">" + entries + "</content>";
}

/* A participant document from the package's writer: one entry per (uri, conf, duration, event). */
std::string WrittenParticipants_(uint32_t status, const std::vector<std::array<std::string, 4>>& entries,
                                 uint32_t flags)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructEmpty(&list, allocator);
    for (const auto& e : entries)
    {
        ZelString t[4];
        for (int i = 0; i < 4; ++i)
            ZelStringConstructCStr(&t[i], e[i].c_str(), allocator);
        ZelSharedPtr entry;
        const uint32_t event = e[3] == "join" ? 0 : e[3] == "leave" ? 1 : 2;
        // The URI serves as display text too, which is why events from these documents show
        // 'carol' without the ! that P_ adds.
        EXPECT_NE(nullptr,
                  ZelPartPkgParticipantConstruct(&entry, &t[0], &t[0], &t[1], &t[2], event, allocator));
        ZelVectorPushBack(&list, &entry);
        // The list keeps its own hold on the entry, and the document on the list's entries, so the
        // local handles can go before the document is written.
        ZelSharedPtrDestruct(&entry);
        for (ZelString& s : t)
            ZelStringDestruct(&s);
    }
    ZelSharedPtr document;
    EXPECT_NE(nullptr, ZelPartPkgParticipantPackageConstruct(&document, &list, status, allocator));
    ZelVectorDestruct(&list);
    const std::string text = TestWritten(
        [&](ZelString* out) { return ZelPartPkgParticipantPackageSerializeDocument(&document, flags, out); });
    ZelSharedPtrDestruct(&document);
    return text;
}

/* A mesh document from the package's writer: one focus with a gateway and two entries. */
std::string WrittenMesh_(uint32_t flags)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelString id, gateway, m1, m2, ref, contact;
    ZelStringConstructCStr(&id, "f1", allocator);
    ZelStringConstructCStr(&gateway, "gw", allocator);
    ZelStringConstructCStr(&m1, "m1", allocator);
    ZelStringConstructCStr(&m2, "m2", allocator);
    ZelStringConstructCStr(&ref, "r1", allocator);
    ZelStringConstructCStr(&contact, "sip:m1@example", allocator);
    ZelSharedPtr e1, e2, focus, document;
    // m1 has event 0, a join, with a conference id and one contact; m2 has event 1, which is read
    // back as a leave. The expected event therefore ends in "-m2;]".
    ZelMeshPkgFocusConstruct(&e1, &m1, 0, allocator);
    ZelMeshPkgFocusSetConferenceId(&e1, &ref);
    ZelVector<ZelString> contacts;
    ZelVectorConstructEmpty(&contacts, allocator);
    ZelVectorPushBack(&contacts, &contact);
    ZelMeshPkgFocusSetContactUri(&e1, &contacts);
    ZelMeshPkgFocusConstruct(&e2, &m2, 1, allocator);
    ZelVector<ZelSharedPtr> entries, meshes;
    ZelVectorConstructEmpty(&entries, allocator);
    ZelVectorConstructEmpty(&meshes, allocator);
    ZelVectorPushBack(&entries, &e1);
    ZelVectorPushBack(&entries, &e2);
    ZelMeshPkgMeshConstruct(&focus, &id, 0, allocator);
    ZelMeshPkgMeshSetGateway(&focus, &gateway);
    ZelMeshPkgMeshSetFoci(&focus, &entries);
    ZelVectorPushBack(&meshes, &focus);
    // Status 1 makes it a full document, so it arrives as a mesh event and not as a change.
    ZelMeshPkgMeshPackageConstruct(&document, 1, allocator);
    ZelMeshPkgMeshPackageSetMeshes(&document, &meshes);
    const std::string text = TestWritten(
        [&](ZelString* out) { return ZelMeshPkgMeshPackageSerializeDocument(&document, flags, out); });
    for (ZelSharedPtr* p : {&e1, &e2, &focus, &document})
        ZelSharedPtrDestruct(p);
    ZelVectorDestruct(&contacts);
    ZelVectorDestruct(&entries);
    ZelVectorDestruct(&meshes);
    for (ZelString* s : {&id, &gateway, &m1, &m2, &ref, &contact})
        ZelStringDestruct(s);
    return text;
}

enum Package_
{
    kParticipants_,
    kSelection_,
    kMesh_,
    kNone_,
};

/* Hands a document to the member's notify slot as the package's subscriber would. */
int Notify_(Member_& member, Package_ package, const std::string& document)
{
    // Skips the wire and calls the member directly, so the result is the slot's own: 0 for a
    // document that was taken, 1 for a subscriber that is not the member's, 2 for a document that
    // cannot be read. kNone_ leads to the 1, as it passes NULL.
    ZelCmcpClientMember* record = member.Record();
    ZelCmcpClientSubscriberInterface* subscriber = package == kParticipants_ ? record->participantSubscriber
                                                   : package == kSelection_  ? record->selectedSubscriber
                                                   : package == kMesh_       ? record->meshSubscriber
                                                                             : nullptr;
    ZelString resource, event;
    ZelStringConstructCStr(&resource, "room", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&event, document.c_str(), ZelAllocatorGetDefault());
    const int result = ZelCmcpClientMemberNotify(&record->subscriberListener, subscriber, &resource, &event);
    ZelStringDestruct(&event);
    ZelStringDestruct(&resource);
    return result;
}

TEST(ZelCmcpClientMember, PackageDocumentsBecomeEvents)
{
    const std::string video = std::string(ZelSourceTypeGetShortName((ZelSourceType)2));
    // A source shows up in the event as a count, not by its id 7: an entry with this one ends in
    // #1.
    const std::string source = "<source id=\"7\" type=\"" + video + "\"/>";
    // In the event texts + marks what was added, ~ what was updated and - what left or was
    // removed. A participant is written as its id, the URI in brackets where a different
    // conference URI took first place, the display text in quotes, and letters for its status. In
    // a mesh the part after > is the conference id, and an entry that joins without one gets the
    // member's own conference, room.
    struct Case
    {
        const char* name;
        Package_ package;
        std::string document;
        int result;
        std::string event; /* "" for none */
    };
    // The duration is a set of bits. Bit 0 puts the conference URI first, so 1 with conf-c gives
    // conf-c(carol), and 3 adds R. 14 is bits 1 to 3 and gives RH, without S. 4294967297 is 2^32 +
    // 1: cut to 32 bits it would be 1, but it counts as 0, as does 15x. L marks the own entry:
    // with bit 0 set, the one whose conference URI is alice@example, with it clear, the one whose
    // URI is alice. An entry lacking the id its bit asks for is left out.
    const Case cases[] = {
        {"a full roster", kParticipants_,
         ParticipantsText("full", P_("carol", "conf-c", "0", "join") + P_("dave", "conf-d", "0", "join")), 0,
         "roster carol'carol!'S,dave'dave!'S"},
        {"status bit 0 takes the conference URI first", kParticipants_,
         ParticipantsText("full", P_("carol", "conf-c", "1", "join") + P_("dave", "dave", "1", "join")), 0,
         "roster conf-c(carol)'carol!'S,dave'dave!'S"},
        {"status bits 1 to 3", kParticipants_, ParticipantsText("full", P_("carol", "conf-c", "14", "join")),
         0, "roster carol'carol!'RH"},
        {"a letter after the digits counts as 0", kParticipants_,
         ParticipantsText("full", P_("carol", "conf-c", "15x", "join")), 0, "roster carol'carol!'S"},
        {"more than 32 bits counts as 0", kParticipants_,
         ParticipantsText("full", P_("carol", "conf-c", "4294967297", "join")), 0, "roster carol'carol!'S"},
        {"own entry by the member's name", kParticipants_,
         ParticipantsText("full", P_("x", "alice@example", "1", "join") + P_("alice", "conf-a", "1", "join")),
         0, "roster alice@example(x)'x!'LS,conf-a(alice)'alice!'S"},
        {"own entry by the transport's local name", kParticipants_,
         ParticipantsText("full", P_("alice", "conf-a", "0", "join") + P_("alice@example", "x", "0", "join")),
         0, "roster alice'alice!'LS,alice@example'alice@example!'S"},
        {"a partial document with one leave", kParticipants_,
         ParticipantsText("partial", P_("carol", "c", "0", "leave")), 0, "change + ~ -carol'carol!'S"},
        {"joins and updates keep their sources, leaves do not", kParticipants_,
         ParticipantsText("partial", P_("carol", "c", "0", "join", source) +
                                         P_("dave", "d", "0", "update", source) +
                                         P_("erin", "e", "0", "leave", source)),
         0, "change +carol'carol!'S#1 ~dave'dave!'S#1 -erin'erin!'S"},
        {"an entry without an id is left out", kParticipants_,
         ParticipantsText("full", P_("", "c", "0", "join") + P_("dave", "", "1", "join") +
                                      P_("erin", "e", "0", "join")),
         0, "roster erin'erin!'S"},
        {"short names", kParticipants_,
         "<content" PP_NS_
         " status=\"partial\"><p><uri>carol</uri><dt>C</dt><c>c</c><dur>0</dur><evt>update</evt></p>"
         "</content>",
         0, "change + ~carol'C'S -"},
        {"the writer's long names", kParticipants_,
         WrittenParticipants_(1, {{"carol", "conf-c", "3", "join"}}, 0), 0, "roster conf-c(carol)'carol'RS"},
        {"the writer's short names", kParticipants_,
         WrittenParticipants_(0, {{"carol", "c", "0", "join"}, {"dave", "d", "0", "leave"}}, 1), 0,
         "change +carol'carol'S ~ -dave'dave'S"},
        {"selection: the id, else the text", kSelection_,
         "<content" SP_NS_ "><conference>room</conference><selectedParticipant generation=\"1\" id=\"a\">x"
         "</selectedParticipant><selectedParticipant generation=\"2\">b</selectedParticipant></content>",
         0, "selection a,b"},
        {"selection in short names, empty", kSelection_, "<content" SP_NS_ "><c>room</c></content>", 0,
         "selection "},
        {"a full mesh", kMesh_,
         "<content" MP_NS_ " status=\"full\"><meshes><id>f1</id><gateway>gw</gateway>"
         "<foci><id>m1</id><displayText>M1</displayText><event>join</event><contactUri>sip:m1@example</"
         "contactUri>"
         "<contactUri>sip:other@example</contactUri><conferenceId>r1</conferenceId></foci>"
         "<foci><id>m2</id><event>join</event></foci><foci><id>m3</id><event>leave</event></foci>"
         "<event>add</event></meshes></content>",
         0, "mesh f1@gw[m1'M1'>r1<sip:m1@example;m2''>room;-m3;]"},
        {"a removed focus gives its id only", kMesh_,
         "<content" MP_NS_
         " status=\"partial\"><p><id>f2</id><f><id>m1</id><evt>join</evt></f><evt>remove</evt></p>"
         "<p><id>f3</id><evt>update</evt></p><p><id>f4</id><f><id>m4</id><ref>M4</ref><evt>join</"
         "evt><cId>r4</cId>"
         "</f><evt>add</evt></p></content>",
         0, "meshChange +f4[m4'M4'>r4;] ~f3[] -f2"},
        {"an event outside the lists keeps the mesh and puts the focus in no list", kMesh_,
         "<content" MP_NS_ " status=\"partial\"><p><id>f5</id><f><id>m5</id><evt>Join</evt></f>"
         "<f><id>m6</id><evt>join</evt></f><evt>add</evt></p><p><id>f6</id><evt>Add</evt></p></content>",
         0, "meshChange +f5[m5''>room;m6''>room;] ~ -"},
        {"the writer's mesh, long names", kMesh_, WrittenMesh_(0), 0,
         "mesh f1@gw[m1''>r1<sip:m1@example;-m2;]"},
        {"the writer's mesh, short names", kMesh_, WrittenMesh_(1), 0,
         "mesh f1@gw[m1''>r1<sip:m1@example;-m2;]"},
        {"not a document", kParticipants_, "<content", 2, ""},
        {"another package's document", kSelection_, ParticipantsText("full", P_("carol", "c", "0", "join")),
         2, ""},
        {"a subscriber that is not the member's", kNone_,
         ParticipantsText("full", P_("carol", "c", "0", "join")), 1, ""},
    };
    Harness h;
    Member_ member(h);
    member.EnterConference();
    size_t seen = member.events.All().size();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, Notify_(member, c.package, c.document)) << c.document;
        const std::vector<std::string> events = member.events.All();
        // A refused document must add nothing and an accepted one exactly one event, so results 1
        // and 2 are checked for silence as well.
        ASSERT_EQ(seen + (c.event.empty() ? 0 : 1), events.size());
        if (!c.event.empty())
            EXPECT_EQ(c.event, events.back());
        seen = events.size();
    }
}

TEST(ZelCmcpClientMember, NotificationsOutsideTheConferenceAreTakenAndDropped)
{
    Harness h;
    Gate gate;
    Member_ member(h);
    const std::string roster = ParticipantsText("full", P_("carol", "c", "0", "join"));
    // Before the join there is no listener, and in the answered state below the member is not in
    // the conference yet; both times the document is accepted with 0 and forgotten.
    EXPECT_EQ(0, Notify_(member, kParticipants_, roster)) << "idle";
    Reach_(member, ZEL_CMCP_MEMBER_JOIN_ANSWERED, gate);
    EXPECT_EQ(0, Notify_(member, kParticipants_, roster));
    EXPECT_EQ(2, Notify_(member, kParticipants_, "junk")) << "a bad document is still refused";
    EXPECT_TRUE(member.events.All().empty());
}

TEST(ZelCmcpClientMember, NotifiesFromTheServerArriveThroughTheSubscriptions)
{
    Harness h;
    Member_ member(h, nullptr);
    member.EnterConference();
    // The participant subscription gets the number after the member's own, and bob's number for it
    // is 100 more, as in BobNumber_. For a member numbered 1 that is 2 and 102. Addressed this
    // way, the notify goes to the subscriber, which passes the document on to the member.
    const uint32_t participants = member.Record()->participantSubscriber == nullptr ? 0 : member.Number() + 1;
    const std::string notify = "<notify><resource>room</resource><package>participant</package><event>" +
                               ParticipantsText("full", P_("carol", "c", "0", "join")) +
                               "</event><eTag>e1</eTag></notify>";
    EXPECT_EQ(std::vector<uint32_t>{200},
              ReadReplies(h.ba->Deliver(Commands(" version=\"5\"",
                                                 {Command(100 + participants, participants, notify)})))
                  .codes);
    EXPECT_EQ((std::vector<std::string>{"join 0", "roster carol'carol!'S"}), member.events.All());
    /* A selection document on the participant subscription is refused as unreadable. */
    const std::string wrong =
        "<notify><resource>room</resource><package>participant</package><event><content" SP_NS_
        "><conference>room</conference></content></event><eTag>e2</eTag></notify>";
    // The same mismatch gave 2 from the notify slot in the table above; over the wire it reaches
    // bob as 471.
    EXPECT_EQ(std::vector<uint32_t>{471},
              ReadReplies(h.ba->Deliver(
                              Commands(" version=\"5\"", {Command(100 + participants, participants, wrong)})))
                  .codes);
}

TEST(ZelCmcpClientMember, EventsFromManyThreadsReachTheListenerOneAtATimeInOrder)
{
    Harness h;
    Member_ member(h);
    member.EnterConference();
    ZelCmcpClientMember* record = member.Record();
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false}, lockHeld{false}, afterTerminate{false}, terminated{false};
    member.events.inside = [&](ZelCmcpMember* m, const std::string&)
    {
        // fetch_add gives the count before this call: 0 when nobody else is inside, more when two
        // events overlap.
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        // Were the lock held here, a listener calling back into the member could block itself.
        if (ZelMutexIsHeldByCurrentThread(&record->stateLock))
            lockHeld = true;
        // terminated is set after terminate has returned, so seeing it here means that an event
        // came after the end.
        if (terminated.load())
            afterTerminate = true;
        /* Calls back in: takes the state lock, and is refused outside the idle state. */
        EXPECT_FALSE(m->ops->setGhostMode(m, 1));
        inside.fetch_sub(1);
    };
    const int kThreads = 4, kEach = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int k = 0; k < kEach; ++k)
                    EXPECT_EQ(0,
                              Notify_(member, kSelection_,
                                      "<content" SP_NS_ "><conference>room</conference><selectedParticipant "
                                      "generation=\"1\">" +
                                          std::to_string(t) + "-" + std::to_string(k) +
                                          "</selectedParticipant></content>"));
            });
    // Waits for the join and half of the 4 * 60 = 240 selections, 121 events, so that terminate
    // can fall among notifies still being made. Those that come later must still return 0, and
    // their events are dropped.
    ASSERT_TRUE(member.events.WaitFor(1 + kThreads * kEach / 2));
    member.m->ops->terminate(member.m);
    terminated = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(lockHeld.load());
    EXPECT_FALSE(afterTerminate.load());
    // Starts at -1 so that a thread's first number, 0, already counts as larger.
    std::vector<int> last(kThreads, -1);
    const std::vector<std::string> events = member.events.All();
    // A lower bound, as how many events get through before the terminate differs from run to run.
    EXPECT_GE(events.size(), (size_t)(1 + kThreads * kEach / 2));
    // Skips the join event at index 0. The events of different threads may mix freely; what must
    // hold is that the numbers of one thread rise, so none may be repeated or overtake an earlier
    // one.
    for (size_t i = 1; i < events.size(); ++i)
    {
        int t = 0, k = 0;
        ASSERT_EQ(2, sscanf(events[i].c_str(), "selection %d-%d", &t, &k)) << events[i];
        EXPECT_GT(k, last[t]) << "thread " << t;
        last[t] = k;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
