/*
 * Drives a conference call whose conference-control member is played by the test, and compares the
 * exact order of the lines that the owner's callbacks write to a log. Events go in through the
 * member, pass through the conference and come out as log lines; requests go the other way and end
 * up in the member's recorder. Most tests therefore join first, clear the log, cause one change
 * and compare what was heard. Later tests add threads, to check that callbacks do not overlap,
 * that order holds and that closing ends delivery. In the expected selection lines each entry is
 * an id, its old place and its new place, with 24 written where it has no place.
 */
#include "Zel/Client/ZelClientSender.h"
#include "Zel/Client/tests/ZelLocalParticipantFixture.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<std::string> Lines;
typedef scripted::Membership::Info Info;

/* Alice in a conference call whose conference-control member the test plays. */
class ClientConferenceTest : public LocalParticipantTest
{
protected:
    // The member is given this counter's address, so the counter has to outlive it. The fixture's
    // own reference goes in TearDown, before the fields are destroyed.
    std::atomic<int> destroyed{0};
    scripted::Member* member = nullptr;

    void SetUp() override
    {
        // An ASSERT that fails in the base set-up returns from that function alone, so the failure
        // has to be tested for here. The member then stays null, which is why TearDown checks it
        // before the release.
        LocalParticipantTest::SetUp();
        if (HasFatalFailure())
            return;
        member = scripted::Member::Create(&destroyed);
        // The call gets a reference of its own and the fixture keeps the one from Create. The two
        // are given up separately, and TearDown counts on that.
        a.signaling->dialogs = [this](ZelSignalingSession*, const std::string&) { return member->Acquire(); };
    }
    void TearDown() override
    {
        // A test may finish with its call still up. The test plays the member, so after the
        // hang-up it also has to report that the member has left before it waits for the idle
        // state.
        if (a.built && a.State() != ZEL_LOCALPARTICIPANT_IDLE)
        {
            ZelLocalParticipantHangUp(&a.p);
            member->Left(true);
            WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE);
        }
        LocalParticipantTest::TearDown();
        if (member != nullptr)
        {
            // Checked after the base tear-down, when the call must have given back its reference.
            // A count above 1 means that something still holds the member; the fixture's own
            // reference is the one that remains.
            EXPECT_EQ(member->RefCount(), 1);
            member->Release();
        }
    }
    void Joined()
    {
        // Neither line is expected until the join result arrives: being connected with a dialog is
        // not enough for the owner to hear Connected. Clearing the log lets each test compare what
        // follows from an empty start.
        Connected(1, "conf@test");
        ASSERT_TRUE(member->JoinResult(0));
        ASSERT_EQ(a.Lines(), (Lines{"Connected:1", "ConferenceJoined"}));
        a.log.Clear();
    }
    ZelClientConference* Conference() { return a.p.conference; }
    /* The SelectionChanged lines heard since the last call. */
    Lines Selections()
    {
        // Keeps the lines that start with the prefix, but clears the whole log, so other lines
        // heard meanwhile are lost to later checks. Reading and clearing are separate steps; a
        // line logged between them would vanish, so this is for tests where no other thread is
        // logging.
        Lines out;
        for (const std::string& l : a.Lines())
            if (l.rfind("Selection:", 0) == 0)
                out.push_back(l);
        a.log.Clear();
        return out;
    }
};

TEST_F(ClientConferenceTest, TheMemberGetsItsModeAndMediaStateBeforeTheJoin)
{
    // Both states are set before there is a conference, so they have to be kept and handed over in
    // the update that precedes the join.
    ZelLocalParticipantSetMediaState1(&a.p, 1);
    ZelLocalParticipantSetMediaState3(&a.p, 0);
    Joined();
    EXPECT_EQ(member->recorder.Calls(), (Lines{"setGhostMode(2)", "update(1,1,0,0,0,1)", "join"}));
    /* Later changes go to the member as updates of their own entry. */
    ZelLocalParticipantSetMediaState2(&a.p, 1);
    // Just the two middle values are non-zero here: a change of one state does not send the others
    // again.
    EXPECT_EQ(member->recorder.Calls().back(), "update(0,0,1,1,0,0)");
}

TEST_F(ClientConferenceTest, EventsOutsideTheirStateChangeNothing)
{
    // The member's calls return true although the conference ignores the event, so their result
    // shows nothing about its effect. The log is what proves it: empty while joining, then exactly
    // the two lines of a join.
    Connected(1, "conf@test");
    /* While joining, an ended event and a roster are ignored. */
    ASSERT_TRUE(member->Removed(4));
    ASSERT_TRUE(member->Roster({{"p1", {}}}));
    EXPECT_EQ(a.Lines(), Lines{});
    ASSERT_TRUE(member->JoinResult(0));
    // Result 5 ends the call when it comes as the first answer, as the next test shows. Here the
    // join is already settled, so the state must stay connected.
    ASSERT_TRUE(member->JoinResult(5)); /* a second result outside state 2 */
    EXPECT_EQ(a.Lines(), (Lines{"Connected:1", "ConferenceJoined"}));
    EXPECT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
}

TEST_F(ClientConferenceTest, AFailedJoinEndsTheCallWithTheMappedReason)
{
    Connected(1, "conf@test");
    // The owner is told 7, not the member's 5, and that is the only line: a call whose join fails
    // reports neither Connected nor ConferenceJoined.
    ASSERT_TRUE(member->JoinResult(5)); /* conference full */
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    EXPECT_EQ(a.Lines(), Lines{"Ended:7"});
}

TEST_F(ClientConferenceTest, RostersAndSelectionsAreReportedInBatches)
{
    Joined();
    // The second p1 is a duplicate within one roster. It brings neither another added line nor an
    // update, and its empty source list does not take a1 away. A source is told after the
    // participant it belongs to.
    ASSERT_TRUE(member->Roster({{"p1", {{"a1", 11}}}, {"p2", {}}, {"p3", {}}, {"p1", {}}, {"me", {}}}));
    EXPECT_EQ(a.Lines(), (Lines{"ParticipantAdded:p1", "SourceAdded:p1/a1", "ParticipantAdded:p2", "ParticipantAdded:p3",
                                "ParticipantAdded:me"}));
    a.log.Clear();

    /* Nobody is selected while the maximum is 0. */
    ASSERT_TRUE(member->Selection({"p2", "p1", "p3"}));
    EXPECT_EQ(Selections(), Lines{});
    // The member's list was kept although nobody could be selected, so raising the maximum is
    // enough to apply it. Of p2, p1, p3 the first two fit: p2 takes place 0 and p1 place 1.
    ZelLocalParticipantSetMaxSelectedParticipants(&a.p, 2);
    EXPECT_EQ(Selections(), Lines{"Selection:2 p2,24,0 p1,24,1"});
    /* Dropped, then moved, then new. */
    ASSERT_TRUE(member->Selection({"p1", "unknown", "p3"}));
    // An id that is not in the roster takes up no place, so p3 moves up to 1. Against the old
    // list, p2 goes from 0 to none, p1 from 1 to 0 and p3 from none to 1.
    EXPECT_EQ(Selections(), Lines{"Selection:2 p2,0,24 p1,1,0 p3,24,1"});
    /* The same list again changes nothing. */
    ASSERT_TRUE(member->Selection({"p1", "p3"}));
    EXPECT_EQ(Selections(), Lines{});
    /* A selected participant that leaves is dropped. */
    ASSERT_TRUE(member->RosterChange({}, {}, {"p3"}));
    // The selection line comes before the removal, so the owner drops p3 from its selection while
    // it still knows the participant. p1 keeps place 0 and is not mentioned.
    EXPECT_EQ(a.Lines(), (Lines{"Selection:1 p3,1,24", "ParticipantRemoved:p3"}));
    a.log.Clear();
    /* The local participant only while it is the server list's only entry. */
    ZelRemoteParticipant me;
    ZelString id;
    ZelStringConstructCStr(&id, "me", ZelAllocatorGetDefault());
    ASSERT_NE(ZelClientConferenceFindParticipant(Conference(), &me, &id), nullptr);
    ZelStringDestruct(&id);
    // The roster made this entry like the others, so the test marks it as local by hand. The
    // reference obtained by the lookup is kept until the selections that depend on the mark are
    // done.
    static_cast<ZelRemoteParticipantImpl*>(me.object)->isLocal = 1;
    ASSERT_TRUE(member->Selection({"me"}));
    EXPECT_EQ(Selections(), Lines{"Selection:1 p1,0,24 me,24,0"});
    // The local entry is first in the list but is passed over once p2 is there too, and it leaves
    // no gap: p2 gets place 0.
    ASSERT_TRUE(member->Selection({"me", "p2"}));
    EXPECT_EQ(Selections(), Lines{"Selection:1 me,0,24 p2,24,0"});
    ZelSharedPtrDestruct(&me);

    /* A full roster: p1 updated, every other participant removed. */
    ASSERT_TRUE(member->Roster({{"p1", {{"a1", 11}, {"v1", 12}}}}));
    Lines heard = a.Lines();
    ASSERT_EQ(heard.size(), 5u);
    EXPECT_EQ(Lines(heard.begin(), heard.begin() + 3),
              (Lines{"Selection:0 p2,0,24", "SourceAdded:p1/v1", "ParticipantUpdated:p1"}));
    // The first three lines have a fixed order. The two removals may come in either order, so they
    // are sorted before they are compared.
    std::sort(heard.begin() + 3, heard.end());
    EXPECT_EQ(Lines(heard.begin() + 3, heard.end()), (Lines{"ParticipantRemoved:me", "ParticipantRemoved:p2"}));
    ZelVector_ZelRemoteParticipant all;
    ZelVectorConstructDefault(&all, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelLocalParticipantGetParticipants(&a.p, &all));
    EXPECT_EQ(ZelVectorSize(&all), 1u);
    ZelVectorDestruct(&all);
}

/* The maximum is kept as given: one above the list's bound still differs from a full list, so the
   selection is walked again (every entry logged, nothing moved); a negative one selects nobody. */
TEST_F(ClientConferenceTest, AMaximumBeyondAFullListIsStoredAndRunsTheSelectionAgain)
{
    Joined();
    std::vector<Info> roster;
    std::vector<std::string> ids;
    // Fills the selection exactly to its bound, with p0 at place 0, p1 at place 1 and so on, so
    // that a larger maximum has nobody left to add.
    for (int i = 0; i < ZEL_CLIENT_CONFERENCE_MAX_SELECTED; ++i)
    {
        ids.push_back("p" + std::to_string(i));
        roster.push_back({ids.back(), {}});
    }
    ASSERT_TRUE(member->Roster(roster));
    ASSERT_TRUE(member->Selection(ids));
    ZelLocalParticipantSetMaxSelectedParticipants(&a.p, ZEL_CLIENT_CONFERENCE_MAX_SELECTED);
    // One batch carries the whole list, however many entries were selected.
    ASSERT_EQ(Selections().size(), 1u);

    Lines again;
    for (int g = 0; g < ZEL_CLIENT_CONFERENCE_MAX_SELECTED; ++g)
        again.push_back(ids[g] + " is selected. Generation = " + std::to_string(g));
    {
        // The capture starts after the first selection and ends with this block, so it holds the
        // messages of the second walk alone. Other messages may be logged at the same level, hence
        // the filter on the text.
        ZelLogCapture info(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client), {ZEL_LOGLEVEL_INFO});
        ZelLocalParticipantSetMaxSelectedParticipants(&a.p, 30);
        Lines selected;
        for (const std::string& m : info.Messages())
            if (m.find(" is selected. Generation = ") != std::string::npos)
                selected.push_back(m);
        EXPECT_EQ(selected, again);
    }
    EXPECT_EQ(Selections(), Lines{});
    {
        // The maximum is read under the state lock, the same lock the other test holds to copy the
        // callbacks.
        ZelMutexHold hold(&Conference()->stateLock);
        EXPECT_EQ(Conference()->maxSelected, 30);
    }

    ZelClientConferenceSetMaxSelected(Conference(), -1);
    std::string dropped = "Selection:0";
    // Dropped entries are listed from the last place to the first, so the expected text is built
    // backwards and ends with p1,1,24 p0,0,24.
    for (int q = ZEL_CLIENT_CONFERENCE_MAX_SELECTED - 1; q >= 0; --q)
        dropped += " " + ids[q] + "," + std::to_string(q) + ",24";
    EXPECT_EQ(Selections(), Lines{dropped});
}

/* Whether any local sender of the participant's media session is still enabled. */
bool Sending(ZelLocalParticipant* p)
{
    // Also called from inside the owner's callbacks, so the lock is taken on the thread that
    // delivers them. One enabled sender is enough for true; an empty map gives false.
    ZelClientMediaSession* s = &p->mediaSession;
    ZelMutexHold hold(&s->localSourcesLock);
    for (auto* n = ZelHashMapBegin(&s->localSources); n != ZelHashMapEnd(&s->localSources); n = n->next)
        if (n->element.value->enabled.load())
            return true;
    return false;
}

/* However the conference ends for us, the owner hears of its participants and their sources going
   with its own senders already stopped. */
class ClientConferenceEndTest : public ClientConferenceTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(ClientConferenceEndTest, TheOwnerHearsEverybodyRemovedWithItsSendersStopped)
{
    // Starts from the callbacks already installed, so the slots not replaced below go on writing
    // their usual lines.
    ZelLocalParticipantCallbacks owner = a.p.callbacks;
    owner.ParticipantRemoved = [](ZelLocalParticipant* p, const ZelRemoteParticipant* r, void* d)
    {
        // The state of the senders is taken during the callback itself. If one is still enabled
        // the line gets a suffix and no longer equals the expected text, which checks the order of
        // stopping and telling, not just the final state.
        Participant::Of(d)->log.Note("ParticipantRemoved:" + Participant::Id(r) +
                                     (Sending(p) ? " sending" : ""));
    };
    owner.SourceRemoved =
        [](ZelLocalParticipant* p, const ZelRemoteParticipant* r, const ZelRemoteSource* s, void* d)
    {
        Participant::Of(d)->log.Note("SourceRemoved:" + Participant::Id(r) + "/" +
                                     ZelRemoteSourceGetIdCStr(s) + (Sending(p) ? " sending" : ""));
    };
    ZelLocalParticipantSetCallbacks(&a.p, &owner);
    ZelLocalSource mic;
    ASSERT_NE(ZelLocalParticipantConstructLocalSource(&a.p, &mic, 0, nullptr, "microphone", nullptr),
              nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&mic), ZEL_REGISTER_OK);
    Joined();
    ASSERT_TRUE(member->Roster({{"p1", {{"a1", 11}}}}));
    ZelClientMediaSessionEnableEncoder(&a.p.mediaSession, ZelLocalSourceGetSource(&mic), nullptr);
    // Without a sender that is really on, the absence of the suffix later would prove nothing.
    ASSERT_TRUE(Sending(&a.p));
    a.log.Clear();

    // Three ways to end: the member reports the removal, we ask to leave, or the conference is
    // closed directly.
    const std::string end = GetParam();
    if (end == "removed")
        ASSERT_TRUE(member->Removed(4));
    else if (end == "leave")
        ASSERT_TRUE(ZelClientConferenceLeave(Conference()));
    else
        ZelClientConferenceClose(Conference());
    Lines heard = a.Lines();
    // What follows the removals may differ between the three ends, so just the first two lines are
    // compared. The source must go before its participant in each case.
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(Lines(heard.begin(), heard.begin() + 2),
              (Lines{"SourceRemoved:p1/a1", "ParticipantRemoved:p1"}));
    EXPECT_FALSE(Sending(&a.p));
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

// The parameter becomes the last part of the test's name, so each value must be unique and made of
// characters that GoogleTest accepts in a name.
INSTANTIATE_TEST_SUITE_P(Ends, ClientConferenceEndTest, ::testing::Values("removed", "leave", "close"),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         { return std::string(info.param); });

/* The conference's own participant and source slots, for an owner that sets them: each follows the
   owner's callback of the same change, and updated sources are told only while its slot is set. */
UpcallLog* g_conferenceLog = nullptr;
// The slots below are lambdas without captures that ignore their data argument, so the log is
// reached through the global pointer, which must be set before they are installed. Without a
// source the line reads conf.ParticipantAdded:p1; with one, conf.SourceAdded:p1/a1.
void ConferenceNote(const char* what, const ZelClientConferenceParticipantChange* change, const ZelRemoteSource* s)
{
    std::string line = std::string("conf.") + what + ":" + ZelRemoteParticipantGetIdCStr(&change->participant);
    g_conferenceLog->Note(s != nullptr ? line + "/" + ZelRemoteSourceGetIdCStr(s) : line);
}

TEST_F(ClientConferenceTest, TheConferencesOwnSlotsFollowTheOwnersInEachBatch)
{
    Joined();
    g_conferenceLog = &a.log;
    ZelLocalParticipantCallbacks owner = a.p.callbacks;
    owner.SourceUpdated = [](ZelLocalParticipant*, const ZelRemoteParticipant* r, const ZelRemoteSource* s, void* d) {
        Participant::Of(d)->log.Note("SourceUpdated:" + Participant::Id(r) + "/" + ZelRemoteSourceGetIdCStr(s));
    };
    ZelLocalParticipantSetCallbacks(&a.p, &owner);
    ZelClientConferenceCallbacks slots;
    {
        // Copies the current slots under the lock, so those not replaced stay as they were. The
        // block releases the lock before the changed set is installed.
        ZelMutexHold hold(&Conference()->stateLock);
        slots = Conference()->callbacks;
    }
    slots.participantAdded = [](ZelClientConference*, const ZelClientConferenceParticipantChange* c, void*) {
        ConferenceNote("ParticipantAdded", c, nullptr);
    };
    slots.participantRemoved = [](ZelClientConference*, const ZelClientConferenceParticipantChange* c, void*) {
        ConferenceNote("ParticipantRemoved", c, nullptr);
    };
    slots.participantUpdated = [](ZelClientConference*, const ZelClientConferenceParticipantChange* c, void*) {
        ConferenceNote("ParticipantUpdated", c, nullptr);
    };
    slots.sourceAdded = [](ZelClientConference*, const ZelClientConferenceParticipantChange* c,
                           const ZelRemoteSource* s, void*) { ConferenceNote("SourceAdded", c, s); };
    slots.sourceRemoved = [](ZelClientConference*, const ZelClientConferenceParticipantChange* c,
                             const ZelRemoteSource* s, void*) { ConferenceNote("SourceRemoved", c, s); };
    ZelClientConferenceSetCallbacks(Conference(), &slots);

    ASSERT_TRUE(member->Roster({{"p1", {{"a1", 11}}}}));
    EXPECT_EQ(a.Lines(), (Lines{"ParticipantAdded:p1", "conf.ParticipantAdded:p1", "SourceAdded:p1/a1",
                                "conf.SourceAdded:p1/a1"}));
    a.log.Clear();
    /* a1 is kept (an updated source), but nobody hears of it without the conference's slot. */
    ASSERT_TRUE(member->RosterChange({}, {{"p1", {{"a1", 11}, {"v1", 12}}}}, {}));
    EXPECT_EQ(a.Lines(), (Lines{"SourceAdded:p1/v1", "conf.SourceAdded:p1/v1", "ParticipantUpdated:p1",
                                "conf.ParticipantUpdated:p1"}));
    a.log.Clear();
    slots.sourceUpdated = [](ZelClientConference*, const ZelClientConferenceParticipantChange* c,
                             const ZelRemoteSource* s, void*) { ConferenceNote("SourceUpdated", c, s); };
    ZelClientConferenceSetCallbacks(Conference(), &slots);
    // Now a1 is missing from the list and therefore removed, while v1 was there before and counts
    // as updated. Source changes come before the participant's own update line.
    ASSERT_TRUE(member->RosterChange({}, {{"p1", {{"v1", 12}}}}, {}));
    EXPECT_EQ(a.Lines(), (Lines{"SourceRemoved:p1/a1", "conf.SourceRemoved:p1/a1", "SourceUpdated:p1/v1",
                                "conf.SourceUpdated:p1/v1", "ParticipantUpdated:p1", "conf.ParticipantUpdated:p1"}));
    a.log.Clear();
    // Removing a participant also removes the sources it still has, and those are told first.
    ASSERT_TRUE(member->RosterChange({}, {}, {"p1"}));
    EXPECT_EQ(a.Lines(), (Lines{"SourceRemoved:p1/v1", "conf.SourceRemoved:p1/v1", "ParticipantRemoved:p1",
                                "conf.ParticipantRemoved:p1"}));
}

TEST_F(ClientConferenceTest, RequestsReachTheMemberAndEventsTheOwner)
{
    Joined();
    ASSERT_TRUE(member->Roster({{"p1", {{"a1", 11}}}}));
    ZelRemoteSource source;
    {
        // The list of sources is guarded by this mutex. The copy takes a reference of its own, so
        // the source can be used after the lock is gone, until it is destructed below.
        std::lock_guard<std::mutex> hold(a.m);
        ASSERT_EQ(a.sources.size(), 1u);
        ZelSharedPtrConstructCopy(&source, &a.sources[0]);
    }
    EXPECT_TRUE(ZelRemoteSourceShow(&source, nullptr));
    EXPECT_TRUE(ZelRemoteSourceShowAuto(&source));
    EXPECT_TRUE(ZelRemoteSourceHide(&source));
    ZelRemoteParticipant p1;
    ZelSharedPtrConstructCopy(&p1, ZelRemoteSourceGetParticipant(&source));
    EXPECT_EQ(ZelLocalParticipantSendConferenceMessage(&a.p, &p1, "chat", "hi"), 0);
    EXPECT_EQ(ZelLocalParticipantSendConferenceMessage(&a.p, nullptr, "chat", "all"), 0);
    EXPECT_TRUE(ZelLocalParticipantSelectParticipant(&a.p, &p1));
    EXPECT_TRUE(ZelLocalParticipantUnselectParticipant(&a.p, &p1));
    EXPECT_TRUE(ZelLocalParticipantSendConferenceSetting(&a.p, 3));
    EXPECT_TRUE(ZelLocalParticipantSetConferenceOption(&a.p, ZEL_TRUE));
    ZelLocalParticipantSetSelectionMode(&a.p, 1);
    ZelSharedPtrDestruct(&p1);
    ZelSharedPtrDestruct(&source);
    Lines calls = member->recorder.Calls();
    // The first three calls belong to the join: ghost mode, update and join. In the rest a dash
    // stands for a null argument, so a message to p1 and one to everybody can be told apart.
    EXPECT_EQ(Lines(calls.begin() + 3, calls.end()),
              (Lines{"show(a1)", "showAuto(a1)", "showOff(a1)", "sendGenericData(-,p1,chat,hi)",
                     "sendGenericData(-,-,chat,all)", "setVisibility(p1/)", "setVisibility(/p1)", "selectLoudest(3)",
                     "setDynamicView(1)", "setSelfView(1)"}));
    a.log.Clear();
    ASSERT_TRUE(member->GenericData("chat", "hello"));
    EXPECT_EQ(a.Lines(), Lines{"Event:chat,hello"});

    /* The server ends the conference: everybody leaves and the call ends (4 → 9). */
    a.log.Clear();
    ASSERT_TRUE(member->Removed(4));
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    EXPECT_EQ(a.Lines(), (Lines{"SourceRemoved:p1/a1", "ParticipantRemoved:p1", "Ended:9"}));
    // With the call over, the request is refused with 2, where the same kind of request gave 0
    // during the conference.
    EXPECT_EQ(ZelLocalParticipantSendConferenceMessage(&a.p, nullptr, "chat", "late"), 2);
}

/* Roster changes from the member and selection requests from two owner threads: callbacks never
   overlap, each thread's batches arrive in its order, and nothing is heard once Close returns. */
TEST_F(ClientConferenceTest, BatchesFromSeveralThreadsArriveOneAtATimeInOrder)
{
    Joined();
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    // A callback that finds the counter above 0 has met another one still running. The yield keeps
    // each callback open a little longer, so that an overlap has more chance to show.
    a.log.hook = [&](const std::string&) {
        if (inside.fetch_add(1) != 0)
            overlap = true;
        std::this_thread::yield();
        inside.fetch_sub(1);
    };
    // Holds all three threads back until they exist, so that their loops run side by side.
    std::atomic<bool> go{false};
    std::thread roster([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 40; ++i)
        {
            member->RosterChange({{"p" + std::to_string(i), {}}}, {}, {});
            member->Selection({"p" + std::to_string(i)});
        }
    });
    std::vector<std::thread> owners;
    for (int t = 0; t < 2; ++t)
        owners.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 40; ++i)
            {
                // The two owners ask for opposite values in the same round: thread 0 sets 1, 2, 1
                // while thread 1 sets 2, 1, 2. They also disagree on the mode, so there is a
                // steady supply of changes.
                ZelClientConferenceSetMaxSelected(Conference(), 1 + (i + t) % 2);
                ZelClientConferenceSetSelectionMode(Conference(), t == 0 ? 2 : 0);
            }
        });
    go = true;
    roster.join();
    for (std::thread& t : owners)
        t.join();
    EXPECT_FALSE(overlap.load());
    std::vector<int> added;
    // The prefix is 18 characters long, so the rest of the line is the number: ParticipantAdded:p7
    // gives 7. Nobody is removed in this part, so 40 additions must appear, in the order the
    // roster thread sent them.
    for (const std::string& l : a.Lines())
        if (l.rfind("ParticipantAdded:p", 0) == 0)
            added.push_back(std::stoi(l.substr(18)));
    ASSERT_EQ(added.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(added[i], i);

    /* Close while another thread keeps producing selection batches: none is heard once it returns.
       The conference is taken once: the participant's own threads may change its record. */
    a.log.hook = nullptr;
    ZelClientConference* conference = Conference();
    ZelClientConferenceSetSelectionMode(conference, 2);
    ASSERT_TRUE(member->Selection({"p1", "p2"}));
    a.log.Clear();
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread producer([&] {
        for (int i = 0; !stop; ++i)
        {
            // With p1 and p2 on the member's list, a maximum of 1 leaves p1 alone and a maximum of
            // 2 brings p2 back at place 1, so each round changes the selection.
            ZelClientConferenceSetMaxSelected(conference, 1 + i % 2);
            rounds = i + 1;
            std::this_thread::yield();
        }
    });
    // The count goes up after the call has returned. Two rounds cover both maximums, so the batch
    // that selects p2 at place 1 has been asked for before the close.
    while (rounds < 2)
        std::this_thread::yield();
    ZelClientConferenceClose(conference);
    // Taken as soon as Close has returned. The producer is still running and this thread adds 20
    // changes of its own, yet the number of lines must stay the same.
    size_t heard = a.Lines().size();
    for (int i = 0; i < 20; ++i)
        ZelClientConferenceSetMaxSelected(conference, 1 + i % 2);
    stop = true;
    producer.join();
    Lines lines = a.Lines();
    EXPECT_EQ(lines.size(), heard);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Selection:2 p2,24,1"), lines.end());
    EXPECT_EQ(member->recorder.Count("terminate"), 1);
    // Once the conference is closed the member's event is no longer taken, and here the result
    // does say so.
    EXPECT_FALSE(member->RosterChange({{"late", {}}}, {}, {}));
}

/* Close delivers what is queued before it returns, while an owner thread may go on changing its
   selection. Each time the closing thread is about to look at the queue again it waits for one more
   change of the owner's, so that a change that still made a batch would be there at every look and
   Close would never return. */
class ClientConferenceCloseTest : public ClientConferenceTest,
                                  public ::testing::WithParamInterface<const char*>
{
};

TEST_P(ClientConferenceCloseTest, ReturnsWhileAnOwnerKeepsChangingItsSelection)
{
    ZEL_TEST_NEEDS_HOOKS();
    Joined();
    ZelClientConference* conference = Conference();
    ASSERT_TRUE(member->Roster({{"p1", {}}, {"p2", {}}}));
    ASSERT_TRUE(member->Selection({"p1", "p2"}));
    ZelClientConferenceSetMaxSelected(conference, 2);
    const std::string kind = GetParam();
    // Consecutive calls ask for different values, 1 and 2 for the maximum or 0 and 2 for the mode,
    // so that no call merely repeats the one before it.
    std::function<void(int)> change = [&](int i)
    {
        if (kind == "maximum")
            ZelClientConferenceSetMaxSelected(conference, 1 + i % 2);
        else
            ZelClientConferenceSetSelectionMode(conference, i % 2 == 0 ? 0 : 2);
    };

    // This mutex guards the closer's id, the three flags and the count of changes; the condition
    // variable is signalled when one of the values waited for changes.
    std::mutex m;
    std::condition_variable cv;
    std::thread::id closer;
    bool closing = false, closed = false, stop = false;
    int changes = 0;
    // Declared before the threads and destroyed after both are joined, since either of them may
    // run it.
    ZelTestHookScope hook({{"DeliveryLoop_",
                            [&]
                            {
                                std::unique_lock<std::mutex> lock(m);
                                // The owner's own deliveries pass straight through. If they waited
                                // here too, the owner would be waiting for a change that only it
                                // can make.
                                if (std::this_thread::get_id() != closer)
                                    return;
                                closing = true;
                                cv.notify_all();
                                const int seen = changes;
                                // Waits for a change that finishes after this moment, as earlier
                                // ones do not count. The stop flag lets the closing thread out
                                // when the test gives up.
                                cv.wait(lock, [&] { return changes > seen || stop; });
                            },
                            true}});
    std::thread owner(
        [&]
        {
            std::unique_lock<std::mutex> lock(m);
            // The owner starts once the closing thread is in its delivery loop, so its changes all
            // fall within the close.
            cv.wait(lock, [&] { return closing || stop; });
            int i = 0;
            while (!stop)
            {
                // The change may run the hook on this thread, and the hook takes the same mutex,
                // so it must not be held during the call. The count is raised after the change has
                // returned, when any batch it made would already exist.
                lock.unlock();
                change(i++);
                lock.lock();
                ++changes;
                cv.notify_all();
            }
        });
    std::thread closeThread(
        [&]
        {
            {
                std::lock_guard<std::mutex> lock(m);
                // Set before Close is called, so that the hook recognises this thread from its
                // first look at the queue.
                closer = std::this_thread::get_id();
            }
            ZelClientConferenceClose(conference);
            std::lock_guard<std::mutex> lock(m);
            closed = true;
            cv.notify_all();
        });
    {
        std::unique_lock<std::mutex> lock(m);
        // A limit instead of a plain join: if Close does not return, the test records the failure
        // and the stop flag below frees both threads, so that the joins can finish.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return closed; }))
            << "Close kept delivering batches the owner made after the end";
        // If the closing thread had not passed through the hook, it would not have been held up by
        // the owner's changes and a quick return would prove nothing.
        EXPECT_TRUE(closing) << "the closing thread delivered nothing itself";
        stop = true;
        cv.notify_all();
    }
    owner.join();
    closeThread.join();
    // The removal that closing causes must still be delivered, and exactly once, despite the
    // changes made meanwhile.
    EXPECT_EQ(a.log.Count("ParticipantRemoved:p1"), 1);
}

INSTANTIATE_TEST_SUITE_P(Changes, ClientConferenceCloseTest, ::testing::Values("maximum", "mode"),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         { return std::string(info.param); });

} // namespace QUILO_UNITY_ID
} // namespace
