/* The manager over two ends: how received commands reach their dialogs and what the replies say,
   sending with the reply routed back, numbering, and the references that keep dialogs alive. */
#include "signaling/tests/CmcpHarness.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "signaling/ZelSignaling.h"

#include <algorithm>

using namespace cmcptest;

namespace
{
namespace QUILO_UNITY_ID
{

// The same number the mismatch reply is expected to name; cases that also set atomic spell out
// both attributes instead.
const char* const kV5 = " version=\"5\"";

/* A received commands element against alice's first dialog (number 1, a test dialog that answers
   conferenceUpdate with 407 and everything else with 200). */
struct ReceiveCase_
{
    const char* name;
    // 0 stands for a number not learnt yet, so a first command may fill it in.
    uint32_t knownRemote; /* the dialog's remoteNumber before */
    bool fromCarol;       /* sent over another peer than the dialog's */
    std::string text;
    // One code for each command answered, in order; commands skipped after an atomic failure leave
    // no entry.
    std::vector<uint32_t> codes; /* empty: a version mismatch */
    uint32_t remoteAfter;
    // Counts commands that reached the dialog itself, so a 404 or 501 given on its behalf leaves
    // it at 0 although a code is listed.
    int processed;
    const char* logged; /* a line of the signaling category at ERROR or WARNING, or null */
};

// Each row sets up a dialog, delivers one text and compares the replies, the dialog's state and
// the manager's state. Codes alone would not tell a refusal by the manager from an answer by the
// dialog, so the processed count is checked beside them.
TEST(ZelCmcpManager, AnswersEachReceivedCommandAsItsDialogAndModeSay)
{
    // The first argument is the sender's own number, the second the dialog addressed at alice,
    // where 0 names none.
    const std::string leave7 = Command(7, 1, kLeave), update7 = Command(7, 1, kUpdate);
    const ReceiveCase_ cases[] = {
        {"version 4 gets a version mismatch",
         0,
         false,
         Commands(" version=\"4\"", {Command(7, 0, kJoin)}),
         {},
         0,
         0,
         "Invalid CMCP version used by bob"},
        {"a newer version is served", 0, false, Commands(" version=\"6\"", {leave7}), {200}, 7, 1, nullptr},
        {"a join naming no dialog without a member handler",
         0,
         false,
         Commands(kV5, {Command(7, 0, kJoin)}),
         {501},
         0,
         0,
         nullptr},
        {"a leave naming no dialog", 0, false, Commands(kV5, {Command(7, 0, kLeave)}), {404}, 0, 0, nullptr},
        {"an unknown dialog", 0, false, Commands(kV5, {Command(7, 42, kLeave)}), {404}, 0, 0, nullptr},
        {"the first command learns the sender's number",
         0,
         false,
         Commands(kV5, {leave7}),
         {200},
         7,
         1,
         nullptr},
        {"a dialog that holds another sender number is left alone",
         9,
         false,
         Commands(kV5, {leave7}),
         {404},
         9,
         0,
         "Dialog 1 is 9 at bob, not 7"},
        {"a dialog of another peer is left alone",
         0,
         true,
         Commands(kV5, {leave7}, "carol"),
         {404},
         0,
         0,
         "Dialog 1 of bob addressed by carol"},
        {"the dialog's own answer stands", 7, false, Commands(kV5, {update7}), {407}, 7, 1, nullptr},
        {"atomic 2 stops after the first failure",
         7,
         false,
         Commands(" atomic=\"2\" version=\"5\"", {leave7, update7, leave7}),
         {200, 407},
         7,
         2,
         nullptr},
        {"atomic 3 stops after the first failure",
         7,
         false,
         Commands(" atomic=\"3\" version=\"5\"", {leave7, update7, leave7}),
         {200, 407},
         7,
         2,
         nullptr},
        {"atomic 1 answers every command",
         7,
         false,
         Commands(" atomic=\"1\" version=\"5\"", {leave7, update7, leave7}),
         {200, 407, 200},
         7,
         3,
         nullptr},
        {"no atomic answers every command",
         7,
         false,
         Commands(kV5, {leave7, update7, leave7}),
         {200, 407, 200},
         7,
         3,
         nullptr},
    };
    for (const ReceiveCase_& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new harness for each row, so the dialog is number 1 again and no learnt number carries
        // over from the row before.
        Harness h;
        ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
        // Bound to the peer for bob, which is why the same command sent by carol must be refused.
        TestDialog* d = AddTestDialog(&h.a, h.ab.get(), &h.dialogsAlive);
        d->codeFor = [](int32_t kind) { return kind == ZEL_CMCP_COMMAND_CONFERENCE_UPDATE ? 407u : 200u; };
        // Stored directly in place of an earlier exchange. With 9 here a command from 7 is
        // refused; with 0 the dialog takes 7 over.
        d->dialog.remoteNumber.store(c.knownRemote);

        const ReadReplies replies((c.fromCarol ? h.ca : h.ba)->Deliver(c.text));
        ASSERT_TRUE(replies.parsed);
        EXPECT_EQ("alice", replies.from);
        // With atomic 2 the leave gives 200, the update 407 and the second leave is not run: codes
        // {200, 407} and processed 2. With atomic 1 the third command still runs: {200, 407, 200}
        // and 3.
        EXPECT_EQ(c.codes, replies.codes);
        // A mismatch has no reply list, so the id and the supported version are what remains to be
        // checked.
        if (c.codes.empty())
        {
            EXPECT_EQ("CMCP", replies.mismatchId);
            EXPECT_EQ(5u, replies.mismatchVersion);
        }
        /* Answered by the dialog or refused, a reply carries the numbers the command named. */
        const size_t at = c.text.find("<remote>");
        // Skips the 8 characters of the tag, and stoul stops at the first character that is no
        // digit. Reading the first tag is enough because all commands of a row name the same
        // dialog; a text without the tag counts as 0.
        const uint32_t named = at == std::string::npos ? 0 : (uint32_t)std::stoul(c.text.substr(at + 8));
        // Every command in the table is sent as number 7. For a mismatch both expected lists are
        // empty, as there are no codes.
        EXPECT_EQ(std::vector<uint32_t>(replies.codes.size(), 7u), replies.locals);
        EXPECT_EQ(std::vector<uint32_t>(replies.codes.size(), named), replies.remotes);
        EXPECT_EQ(c.remoteAfter, d->dialog.remoteNumber.load());
        EXPECT_EQ(c.processed, d->processed.load());
        EXPECT_EQ(1u, ZelHashMapSize(&h.a.dialogs)) << "no dialog was opened";
        // Number 1 went to the test dialog; a refused join or leave must not use up the next one.
        EXPECT_EQ(2u, ZelCmcpManagerNextDialogNumber(&h.a));
        if (c.logged != nullptr)
        {
            std::vector<std::string> lines = log.Messages();
            // Looks for one whole line among those captured, so other lines do not fail the row.
            EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), c.logged));
        }
        // The map and the test hold one reference each, and both must go for the dialog to be
        // freed.
        ZelCmcpManagerRemoveDialog(&h.a, 1);
        ReleaseTestDialog(d);
    }
}

/* A conferenceLeave command with the dialog's header still to come. */
ZelSharedPtr* LeaveCommand_(ZelSharedPtr* command)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelSharedPtr leave, content;
    EXPECT_NE(nullptr, ZelCmcpConferenceLeaveConstruct(&leave, "room", allocator));
    EXPECT_NE(nullptr, ZelCmcpCommandContentConstructConferenceLeave(&content, &leave, allocator));
    EXPECT_NE(nullptr, ZelCmcpCommandConstruct(command, allocator));
    EXPECT_NE(nullptr, ZelCmcpCommandSetContent(command, &content));
    // The local references are dropped once the content is set, leaving the caller just the
    // command to clean up.
    ZelSharedPtrDestruct(&content);
    ZelSharedPtrDestruct(&leave);
    return command;
}

/* What a completion was called with. */
struct Completed_
{
    // Guards the recording, as a completion may run on another thread; the tests read the fields
    // after Settle.
    std::mutex lock;
    // A count rather than a flag, so that a second completion would show.
    int calls = 0;
    bool withReply = false, timedOut = false;
    uint32_t code = 0, local = 0, remote = 0;

    // Static, so it can be passed as a plain function, with the record travelling in userData; the
    // record must therefore outlive the pending send. A null reply with timedOut set means no
    // answer in time, and a null reply without it means the transport failed or the answer held no
    // replies. In both cases code and remote stay 0.
    static void Record(ZelCmcpDialog*, const ZelSharedPtr* reply, void* request, ZelBool timedOut,
                       void* userData)
    {
        Completed_* self = static_cast<Completed_*>(userData);
        std::lock_guard<std::mutex> hold(self->lock);
        EXPECT_NE(nullptr, request);
        ++self->calls;
        self->withReply = reply != nullptr;
        self->timedOut = timedOut != ZEL_FALSE;
        if (reply != nullptr)
        {
            self->code = ZelCmcpReplyGetResult(reply);
            self->remote = ZelCmcpReplyGetRemoteNumber(reply);
        }
    }
};

// The dialog has not learnt a remote number, so a leave has nothing to address. The send must fail
// before the transport sees any text, and leave the reference count as it was.
TEST(ZelCmcpManager, SendingWithoutThePeersNumberIsRefusedUnlessTheCommandOpensTheDialog)
{
    Harness h;
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    TestDialog* d = AddTestDialog(&h.a, h.ab.get(), &h.dialogsAlive);
    ZelSharedPtr command;
    Completed_ done;
    EXPECT_EQ(0, ZelCmcpDialogSendCommand(&d->dialog, LeaveCommand_(&command), Completed_::Record, &done));
    EXPECT_EQ(std::vector<std::string>{"conferenceLeave missing remote dialog ID"}, log.Messages());
    EXPECT_TRUE(h.ab->Sent().empty());
    // The count is 2 here, one for the map and one for the test; a reference kept for the failed
    // send would make it 3.
    EXPECT_EQ(1, d->count.count.load() - 1) << "only the map's reference beside the caller's";
    // A refused send leaves the command with the caller, who destructs it as after a successful
    // one.
    ZelSharedPtrDestruct(&command);
    ZelCmcpManagerRemoveDialog(&h.a, d->dialog.localNumber);
    ReleaseTestDialog(d);
}

/* How a sent command ends, by what the transport does with it. */
struct SendCase_
{
    const char* name;
    TestPeer::Mode mode;
    // Turns the sent text into the answer; used in Script mode and left empty in the other rows.
    std::function<std::string(const std::string&)> script;
    // 1 when the send was accepted and a completion follows, 0 when it was refused. The refused
    // row expects 0 calls, so a failure is reported by the return value or by the completion, not
    // by both.
    int sent; /* what SendCommand answers */
    int calls;
    bool withReply, timedOut;
    uint32_t code;
};

// Alice's dialog is number 1 and its partner at bob is number 2. A mix-up of local and remote
// numbers would therefore show in the reply and in what bob learns.
TEST(ZelCmcpManager, ASentCommandCompletesOnceWithTheReplyOrTheReasonThereIsNone)
{
    const SendCase_ cases[] = {
        {"delivered to bob's dialog", TestPeer::Mode::Deliver, {}, 1, 1, true, false, 200},
        {"refused by bob's dialog", TestPeer::Mode::Script,
         [](const std::string&) { return Replies(407, 1, 2); }, 1, 1, true, false, 407},
        {"no answer in time", TestPeer::Mode::TimeOut, {}, 1, 1, false, true, 0},
        {"the transport failed", TestPeer::Mode::Drop, {}, 1, 1, false, false, 0},
        {"a version mismatch instead of replies", TestPeer::Mode::Script,
         [](const std::string&) { return kMismatchReplies; }, 1, 1, false, false, 0},
        {"the transport would not send", TestPeer::Mode::Refuse, {}, 0, 0, false, false, 0},
    };
    for (const SendCase_& c : cases)
    {
        SCOPED_TRACE(c.name);
        Harness h;
        // Takes number 1 at bob, so that the partner created later gets 2.
        TestDialog* spare =
            AddTestDialog(&h.b, h.ba.get(), &h.dialogsAlive); /* bob's numbers differ from alice's */
        TestDialog* mine = AddTestDialog(&h.a, h.ab.get(), &h.dialogsAlive, "alice@example");
        TestDialog* theirs = AddTestDialog(&h.b, h.ba.get(), &h.dialogsAlive);
        // Stands for an earlier exchange; without it the leave would be refused for want of a
        // remote number.
        mine->dialog.remoteNumber.store(theirs->dialog.localNumber);
        h.ab->mode = c.mode;
        h.ab->script = c.script;
        ZelSharedPtr command;
        Completed_ done;
        EXPECT_EQ(c.sent, ZelCmcpDialogSendCommand(&mine->dialog, LeaveCommand_(&command), Completed_::Record,
                                                   &done));
        // The caller's reference goes while the send may still be pending, so the send cannot
        // depend on it.
        ZelSharedPtrDestruct(&command);
        // Waits for the completion before the record and the reference count are read.
        ASSERT_TRUE(h.Settle());
        EXPECT_EQ(c.calls, done.calls);
        EXPECT_EQ(c.withReply, done.withReply);
        EXPECT_EQ(c.timedOut, done.timedOut);
        EXPECT_EQ(c.code, done.code);
        // The delivered and the scripted answer both name bob's dialog, number 2, as the remote
        // one.
        if (c.withReply)
            EXPECT_EQ(2u, done.remote);
        if (c.mode == TestPeer::Mode::Deliver)
        {
            EXPECT_EQ(1, theirs->processed.load());
            EXPECT_EQ(1u, theirs->dialog.remoteNumber.load()) << "bob learnt alice's number";
            const std::vector<std::string> sent = h.ab->Sent();
            ASSERT_EQ(1u, sent.size());
            EXPECT_NE(std::string::npos, sent[0].find("from=\"alice@example\"")) << sent[0];
        }
        // Back to 2, for the map and the test. A reference left behind by the send would keep the
        // dialog alive after the cleanup below.
        EXPECT_EQ(1, mine->count.count.load() - 1) << "the pending send's reference is gone";
        // Each dialog is removed from the manager that registered it, since numbers are given out
        // per manager and 1 exists at both.
        for (auto [m, t] : {std::pair{&h.a, mine}, {&h.b, theirs}, {&h.b, spare}})
        {
            ZelCmcpManagerRemoveDialog(m, t->dialog.localNumber);
            ReleaseTestDialog(t);
        }
    }
}

/* A commands element whose commands give no reply still gets its replies element, with an empty
   list: the peer hears an answer rather than an error. */
TEST(ZelCmcpManager, CommandsThatYieldNoReplyAreAnsweredWithAnEmptyList)
{
    Harness h;
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    const std::string text = Commands(kV5, {});
    // The parsed commands come back as a pointer that needs its own free call, while the replies
    // are constructed in a local and destructed there.
    ZelSharedPtr* commands = ZelCmcpCommandsParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, commands);
    ZelSharedPtr replies;
    // Calls the manager directly, handing in alice's peer for bob as the one the commands came
    // from. The assertion stops the test before replies that were not constructed could be
    // written.
    ASSERT_TRUE(ZelCmcpManagerProcessCommands(&h.a, &h.ab->iface, commands, &replies));
    const std::string written = WriteReplies(&replies);
    EXPECT_NE(std::string::npos, written.find("<from>alice</from>")) << written;
    // A replies tag does not match this search, as it has an i where reply has a y.
    EXPECT_EQ(std::string::npos, written.find("<reply")) << written;
    EXPECT_EQ(std::string::npos, written.find("versionMismatch")) << written;
    EXPECT_TRUE(log.Messages().empty());
    ZelSharedPtrDestruct(&replies);
    ZelCmcpCommandsFree(commands);
}

TEST(ZelCmcpManager, NumbersStartAtOneAndAreNeverReused)
{
    Harness h;
    TestDialog* first = AddTestDialog(&h.a, h.ab.get(), &h.dialogsAlive);
    EXPECT_EQ(1u, first->dialog.localNumber);
    EXPECT_TRUE(ZelCmcpManagerRemoveDialog(&h.a, 1));
    // The entry is already gone, so a second removal reports false instead of failing harder.
    EXPECT_FALSE(ZelCmcpManagerRemoveDialog(&h.a, 1));
    EXPECT_EQ(nullptr, ZelCmcpManagerFindDialog(&h.a, 1));
    // Number 1 is free again, yet the next dialog gets 2, so a late command for the ended dialog
    // cannot reach a new one.
    TestDialog* second = AddTestDialog(&h.a, h.ab.get(), &h.dialogsAlive);
    EXPECT_EQ(2u, second->dialog.localNumber);
    /* A number taken twice is refused. */
    EXPECT_FALSE(ZelCmcpManagerAddDialog(&h.a, &second->dialog));
    ZelCmcpDialog* found = ZelCmcpManagerFindDialog(&h.a, 2);
    EXPECT_EQ(&second->dialog, found);
    // Finding a dialog hands out a reference of its own, given back through the owner.
    ZelRefCountedRelease(found->owner);
    ZelCmcpManagerRemoveDialog(&h.a, 2);
    ReleaseTestDialog(first);
    ReleaseTestDialog(second);
    EXPECT_EQ(0, h.ab->References()) << "the dialogs gave their transport back";
    /* One left registered is let go with the manager (the harness checks it was freed). */
    ReleaseTestDialog(AddTestDialog(&h.a, h.ab.get(), &h.dialogsAlive));
    // The test's handle is already gone, so the one living dialog is held by the map alone.
    EXPECT_EQ(1, h.dialogsAlive.load());
}

// Three holders keep the dialog alive: the manager's entry, the test's handle and the pending
// send. Whichever goes last must free it, and none may free it earlier.
TEST(ZelCmcpManager, ADialogOutlivesItsEntryItsHandleAndItsPendingSendInAnyOrder)
{
    ForEachOrder(
        [](const std::vector<Step>& order)
        {
            Harness h;
            Gate gate;
            // Holds the reply back until the gate opens, which keeps the send pending until its
            // step comes. It must be in place before the command is sent.
            AnswerAfter(h.ab.get(), gate, Replies(200, 1, 5));
            TestDialog* d = AddTestDialog(&h.a, h.ab.get(), &h.dialogsAlive);
            d->dialog.remoteNumber.store(5);
            ZelSharedPtr command;
            Completed_ done;
            ASSERT_EQ(
                1, ZelCmcpDialogSendCommand(&d->dialog, LeaveCommand_(&command), Completed_::Record, &done));
            ZelSharedPtrDestruct(&command);
            for (size_t i = 0; i < order.size(); ++i)
            {
                // Checked before a step, when at least one holder is left; a release too many in
                // the step before would show as 0.
                EXPECT_EQ(1, h.dialogsAlive.load()) << "freed before step " << i;
                if (order[i] == Step::Unregister)
                    EXPECT_TRUE(ZelCmcpManagerRemoveDialog(&h.a, 1));
                else if (order[i] == Step::DropHandle)
                    ReleaseTestDialog(d);
                else
                {
                    // Opening the gate lets the reply through, and Settle then waits until the
                    // completion has run, so the send's reference is gone before the next check.
                    // The completion must arrive even if the dialog is already unregistered or the
                    // handle dropped.
                    gate.Open();
                    ASSERT_TRUE(h.Settle());
                    EXPECT_EQ(1, done.calls);
                }
            }
            EXPECT_EQ(0, h.dialogsAlive.load());
        });
}

// The callback runs inside the delivery and uses the manager to find, remove and reconfigure. A
// manager that held a plain lock while its dialog answers would block here for good.
TEST(ZelCmcpManager, DialogsMayCallBackIntoTheManagerWhileAnswering)
{
    Harness h;
    TestDialog* d = AddTestDialog(&h.a, h.ab.get(), &h.dialogsAlive);
    ZelCmcpManager* manager = &h.a;
    d->codeFor = [manager](int32_t)
    {
        /* A dialog that ends itself on a command: nothing of the manager is held meanwhile. */
        ZelCmcpDialog* self = ZelCmcpManagerFindDialog(manager, 1);
        EXPECT_NE(nullptr, self);
        // Drops the map's reference in the middle of the dialog's own answer; the found reference
        // and the test's handle keep it alive meanwhile.
        EXPECT_TRUE(ZelCmcpManagerRemoveDialog(manager, 1));
        ZelCmcpManagerSetConferenceHandler(manager, nullptr, nullptr);
        EXPECT_EQ(2u, ZelCmcpManagerNextDialogNumber(manager));
        ZelRefCountedRelease(self->owner);
        return 200u;
    };
    // The first leave still gets the dialog's 200 although the entry went away during the answer.
    // The second finds no dialog 1 and gets 404.
    EXPECT_EQ(std::vector<uint32_t>{200},
              ReadReplies(h.ba->Deliver(Commands(kV5, {Command(7, 1, kLeave)}))).codes);
    EXPECT_EQ(std::vector<uint32_t>{404},
              ReadReplies(h.ba->Deliver(Commands(kV5, {Command(7, 1, kLeave)}))).codes);
    ReleaseTestDialog(d);
}

// Three threads work on one manager: the test creates and ends dialogs while one thread sends to
// them and another looks them up. What is checked is that replies stay complete and references
// balance, not which dialogs are met.
TEST(ZelCmcpManager, CreatingFindingRemovingAndProcessingRunSideBySide)
{
    Harness h;
    constexpr int kRounds = 200;
    std::atomic<bool> done{false};
    /* Bob keeps addressing the numbers alice hands out while she creates and ends dialogs. */
    std::thread sender(
        [&]
        {
            // Runs from 1 to 200 and then starts over, as 200 % 200 + 1 is 1.
            for (uint32_t n = 1; !done.load(); n = n % kRounds + 1)
            {
                // The sender's number equals the dialog's, so a later pass offers a dialog the
                // same number it learnt before and is not refused for a different one.
                ReadReplies replies(
                    h.ba->Deliver(Commands(kV5, {Command(n, n, kLeave), Command(n, n, kUpdate)})));
                // The codes depend on timing, since a dialog may not exist yet or be gone already.
                // Without atomic both commands are answered either way.
                EXPECT_EQ(2u, replies.codes.size());
            }
        });
    std::thread finder(
        [&]
        {
            // A found dialog may lose its other holders before the release here, which then frees
            // it on this thread.
            while (!done.load())
                for (uint32_t n = 1; n <= kRounds; ++n)
                    if (ZelCmcpDialog* d = ZelCmcpManagerFindDialog(&h.a, n))
                        ZelRefCountedRelease(d->owner);
        });
    for (int i = 0; i < kRounds; ++i)
    {
        TestDialog* d = AddTestDialog(&h.a, h.ab.get(), &h.dialogsAlive);
        // Rounds 0, 2, 4 and so on remove dialogs 1, 3, 5; those with even numbers stay registered
        // until the last loop.
        if (i % 2 == 0)
            ZelCmcpManagerRemoveDialog(&h.a, d->dialog.localNumber);
        ReleaseTestDialog(d);
    }
    // Must be set before the joins, as both threads loop until they see it.
    done = true;
    sender.join();
    finder.join();
    // Runs after both threads have ended. For numbers removed earlier the call finds nothing, and
    // its result is ignored.
    for (uint32_t n = 1; n <= kRounds; ++n)
        ZelCmcpManagerRemoveDialog(&h.a, n);
}

} // namespace QUILO_UNITY_ID
} // namespace
