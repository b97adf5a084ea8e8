/*
 * Drives a room through entering, leaving, failing and being destroyed, with the signaling side
 * played by a script. The fixture logs a user in and builds one room; a test then calls the public
 * functions, raises the client layer's slots by hand with Raise, or puts the room into a state
 * with Force. What the application would hear collects in gHeard and the room's log lines in
 * RoomLog, and both are emptied before the step under test. The last tests cover a construction
 * whose allocations fail, the replay of participants to a new listener, and the replacement of a
 * listener while its callbacks run.
 */
#include "api/QuiloParticipant.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Os/ZelLog.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "tests/support/ScriptedSignaling.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* The XMPP service played by a scripted signaling user. */
using quilo_room_test::Services;

/* Every room log line of the client category, as its message. */
struct RoomLog
{
    // Carries a pointer to this object as its user data, so a RoomLog must stay where it was
    // constructed for as long as it is registered. The fixture builds it in place with emplace for
    // that reason.
    ZelLogListener listener;
    // Guards lines, which Heard fills from whichever thread logs while a test empties it with
    // Take.
    std::mutex m;
    std::vector<std::string> lines;
    RoomLog()
    {
        // Levels and category are chosen before the listener is added, so it starts out with its
        // full filter.
        ZelLogListenerConstruct(&listener, Heard, this, ZelAllocatorGetDefault());
        for (int32_t level : {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG})
            ZelLogListenerSetLevelCategory(&listener, level, QuiloClientGetLogCategory(), ZEL_TRUE);
        ZelLogAddListener(&listener);
    }
    ~RoomLog()
    {
        // Taken off the log first, so that no record is delivered to a listener that has been
        // destructed.
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    // A plain callback without an object, so it finds its RoomLog through the listener's user
    // data.
    static void Heard(ZelLogListener* l, const ZelLogRecord* record)
    {
        RoomLog* self = static_cast<RoomLog*>(l->userData);
        std::string message = record->message;
        // True unless the message starts with "QuiloRoom": rfind with position 0 can match at the
        // start alone. "QuiloRoomDestruct ..." is kept, while a line starting with "QuiloUser" is
        // dropped.
        if (message.rfind("QuiloRoom", 0) != 0)
            return;
        std::lock_guard<std::mutex> hold(self->m);
        self->lines.push_back(message);
    }
    // Hands the lines over and leaves the list empty, so the next call returns what was logged
    // since. Tests also call it just to discard the lines of their preparation.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(m);
        return std::exchange(lines, {});
    }
};

// Has no lock. The tests raise the slots on their own thread, or synchronise with the scripted
// user before they read it.
std::vector<std::string> gHeard;
void OnEntered(QuiloRoom*, QuiloRoomEnterResult result)
{
    gHeard.push_back("entered " + std::to_string(result));
}
// Writes another text than OnEntered, so a test can tell which of two enter callbacks the room has
// kept.
void OnEnteredSecond(QuiloRoom*, QuiloRoomEnterResult result)
{
    gHeard.push_back("second entered " + std::to_string(result));
}
void OnExited(QuiloRoom*, QuiloRoomExitReason reason)
{
    gHeard.push_back("exited " + std::to_string(reason));
}
void OnMediaDisabled(QuiloRoom*, QuiloRoomMediaDisableReason reason)
{
    gHeard.push_back("media disabled " + std::to_string(reason));
}

class QuiloRoomStateTest : public ::testing::Test
{
protected:
    // Declared first and so destroyed last: the user logs in through these services, and its
    // scripted counterpart is found in their list.
    Services services;
    // The handles start zeroed because gtest runs TearDown even when an assertion in SetUp has
    // failed, and TearDown destructs these handles.
    QuiloEndpoint endpoint{};
    QuiloUser user{};
    QuiloRoom room{};
    std::optional<RoomLog> roomLog; /* once the endpoint has started logging */

    void SetUp() override
    {
        gHeard.clear();
        ASSERT_NE(QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error",
                                         nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        roomLog.emplace();
        ASSERT_NE(QuiloUserConstruct(&user, &endpoint, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "example.com", 0, "xmpp", nullptr, nullptr, nullptr,
                                   nullptr, nullptr));
        // Plays the server's answer to the login. The user's state follows some time later, so the
        // loop below polls for it, up to 3000 times 10 ms or about 30 seconds.
        services.users.back()->LoginCompleted(0);
        for (int i = 0; i < 3000 && QuiloUserGetState_(&user) != QUILO_USERSTATE_LoggedIn; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggedIn);
        ASSERT_NE(QuiloRoomConstructFromId(&room, &user, "room@conference.test", nullptr, ZelAllocatorGetDefault()),
                  nullptr);
    }
    // Releases in the reverse order of SetUp: the room before its user, and the log listener
    // before the endpoint.
    void TearDown() override
    {
        QuiloRoomDestruct(&room);
        QuiloUserDestruct(&user);
        roomLog.reset();
        QuiloEndpointDestruct(&endpoint);
        QuiloUserAwaitReleases_(); /* nothing of the user runs on after the test */
    }
    QuiloRoomImpl* Impl() { return room.implementation; }
    ZelClientUser* Client() { return QuiloUserGetClientUser_(&user); }
    // Reaches the scripted object behind the client room. Through it a test makes Enter fail,
    // counts the calls that got as far as the client, or plays events of the service.
    scripted::Membership* Membership()
    {
        return scripted::Membership::Of(ZelRoomGetImpl(&Impl()->clientRoom)->membership);
    }
    // Stores the state directly, without QuiloRoomSetState_, so a test can start from a state
    // without walking there.
    void Force(QuiloRoomState state) { Impl()->state.store(state); }
    /* The client layer's slots, as the client core raises them. */
    void Raise(const std::string& slot, int32_t value = 0)
    {
        // Calls the slot on the test's own thread, so its effects can be checked as soon as Raise
        // returns. The slots must be installed, which takes a room: RoomEntered is null in a user
        // without one. "entered" ignores the value, and an unknown slot name does nothing.
        ZelClientUserCallbacks c = Client()->callbacks;
        const ZelRoom* r = &Impl()->clientRoom;
        if (slot == "entered")
            c.RoomEntered(Client(), r, c.userData);
        else if (slot == "enter failed")
            c.RoomEnterFailed(Client(), r, value, c.userData);
        else if (slot == "exited")
            c.RoomExited(Client(), r, value, c.userData);
        else if (slot == "watchdog")
            c.RoomWatchdogExpired(Client(), r, value, c.userData);
    }
    std::string Line(const char* text)
    {
        char buffer[256];
        // The text is itself a format that receives the room's implementation pointer and then its
        // id. A text with just "%p", as in the watchdog test, leaves the id unused.
        snprintf(buffer, sizeof buffer, text, static_cast<void*>(Impl()), "room@conference.test");
        return buffer;
    }
};

TEST_F(QuiloRoomStateTest, ANewRoomIsCreatingWithItsIdAndNothingElse)
{
    EXPECT_EQ(QuiloRoomGetState_(&room), QUILO_ROOMSTATE_Creating);
    EXPECT_STREQ(ZelStringCStr(QuiloRoomGetId(&room)), "room@conference.test");
    EXPECT_EQ(QuiloRoomGetType(&room), QUILO_ROOMTYPE_Unknown);
    EXPECT_EQ(QuiloRoomGetUserData(&room), nullptr);
    // Compares the shared object and not the handles, since the room has a user handle of its own.
    EXPECT_EQ(QuiloRoomGetUser(&room)->object, user.object);
    EXPECT_EQ(QuiloRoomGetWeakReference(&room)->implementation, Impl());
    // The client room carries the room's weak reference as user data, and that reference leads
    // back to the implementation, as the line above checks. A slot that is given just the client
    // room can get to the public room this way.
    EXPECT_EQ(ZelRoomGetUserData(&Impl()->clientRoom), QuiloRoomGetWeakReference(&room));
    int x;
    QuiloRoomSetUserData(&room, &x);
    EXPECT_EQ(QuiloRoomGetUserData(&room), &x);
    // Installed by the construction of the room; the next test shows the slot empty in a user that
    // has no room.
    EXPECT_EQ(Client()->callbacks.RoomEntered, QuiloRoomOnEnteredCallback);
}

/* A user has the handlers of participants, sources and messages from its construction on; a room
   adds only its own slots. */
TEST_F(QuiloRoomStateTest, TheUserInstallsTheRoomEventSlotsBeforeAnyRoom)
{
    // A second user without a room. The fixture's own user already has the slots that its room
    // added.
    QuiloUser other{};
    ASSERT_NE(QuiloUserConstruct(&other, &endpoint, ZelAllocatorGetDefault()), nullptr);
    const ZelClientUserCallbacks& c = QuiloUserGetClientUser_(&other)->callbacks;
    EXPECT_EQ(c.ParticipantAdded, QuiloRoomAddParticipantCallback);
    EXPECT_EQ(c.RemoteSourceAdded, QuiloRoomRemoteSourceAddedCallback);
    EXPECT_EQ(c.MessageTypingIndication, QuiloRoomMessageTypingIndicationCallback_);
    EXPECT_EQ(c.RoomEntered, nullptr);
    QuiloUserDestruct(&other);
}

/* Each step: what happens, what it returns, the state after it and what the application heard. */
TEST_F(QuiloRoomStateTest, TheTransitionTableWithItsRefusals)
{
    // result is what run returns; steps that raise a slot return true, as a slot has no result.
    // heard lists what this step alone may add to gHeard, so an empty list also checks that
    // nothing is reported.
    struct Step
    {
        const char* what;
        std::function<bool()> run;
        bool result;
        QuiloRoomState after;
        std::vector<std::string> heard;
    };
    // The order matters, as a step starts in the state the one before it left. A failed enter
    // leaves the room Entering, so a second enter is refused there, yet a late "entered" still
    // succeeds. Client and application numbers differ: enter failure 2 is heard as 3, exit reason
    // 3 as 6. Accepting, unlike entering, works again while Entering.
    Step steps[] = {
        /* Nothing would ever report an enter the client room refused, so the room is not left Entering. */
        {"client refuses the enter",
         [&]
         {
             // Makes the scripted client refuse this one enter. It passes OnEnteredSecond, and the
             // later "entered 3" without "second" shows that the callbacks of the refused enter
             // were not kept.
             Membership()->recorder.SetResult("Enter", false);
             bool entered = QuiloRoomEnter(&room, OnEnteredSecond, OnExited);
             // Set back at once, because the later steps need the client to accept.
             Membership()->recorder.SetResult("Enter", true);
             return entered;
         },
         false, QUILO_ROOMSTATE_Creating, {}},
        {"enter", [&] { return QuiloRoomEnter(&room, OnEntered, OnExited); }, true, QUILO_ROOMSTATE_Entering, {}},
        {"enter again", [&] { return QuiloRoomEnter(&room, OnEnteredSecond, OnExited); }, false,
         QUILO_ROOMSTATE_Entering, {}},
        {"wrong password", [&] { Raise("enter failed", 2); return true; }, true, QUILO_ROOMSTATE_Entering,
         {"entered 3"}},
        {"enter after the failure", [&] { return QuiloRoomEnter(&room, OnEnteredSecond, OnExited); }, false,
         QUILO_ROOMSTATE_Entering, {}},
        {"entered", [&] { Raise("entered"); return true; }, true, QUILO_ROOMSTATE_Entered, {"entered 0"}},
        {"enter while entered", [&] { return QuiloRoomEnter(&room, OnEntered, OnExited); }, false,
         QUILO_ROOMSTATE_Entered, {}},
        {"watchdog while entered", [&] { Raise("watchdog", 1); return true; }, true, QUILO_ROOMSTATE_Entered, {}},
        {"leave", [&] { return QuiloRoomLeave(&room); }, true, QUILO_ROOMSTATE_Exiting, {}},
        {"leave again", [&] { return QuiloRoomLeave(&room); }, false, QUILO_ROOMSTATE_Exiting, {}},
        {"booted", [&] { Raise("exited", 3); return true; }, true, QUILO_ROOMSTATE_Exited, {"exited 6"}},
        {"leave when exited", [&] { return QuiloRoomLeave(&room); }, false, QUILO_ROOMSTATE_Exited, {}},
        {"accept", [&] { return QuiloRoomAcceptIncoming(&room, OnEnteredSecond, OnExited); }, true,
         QUILO_ROOMSTATE_Entering, {}},
        {"accept again", [&] { return QuiloRoomAcceptIncoming(&room, OnEnteredSecond, OnExited); }, true,
         QUILO_ROOMSTATE_Entering, {}},
        {"entered after accept", [&] { Raise("entered"); return true; }, true, QUILO_ROOMSTATE_Entered,
         {"second entered 0"}},
        {"reject", [&] { return QuiloRoomRejectIncoming(&room); }, true, QUILO_ROOMSTATE_Exited, {}},
    };
    for (const Step& s : steps)
    {
        gHeard.clear();
        EXPECT_EQ(s.run(), s.result) << s.what;
        EXPECT_EQ(QuiloRoomGetState_(&room), s.after) << s.what;
        EXPECT_EQ(gHeard, s.heard) << s.what;
    }
    /* Refused leaves never reach the client room. */
    EXPECT_EQ(Membership()->recorder.Count("Leave"), 1);
    // The four are the refused enter, the accepted one and the two accepts. The three enters
    // refused because of the room's state did not get this far.
    EXPECT_EQ(Membership()->recorder.Count("Enter"), 4);
}

TEST_F(QuiloRoomStateTest, ClientReasonsMapToResultsAndLogLines)
{
    // Indexed by the client's reason. "MiscLocalEroor" is compared letter by letter with the log
    // line, so a change of the spelling here alone makes reason 7 fail.
    const char* enterNames[] = {"Cancelled",   "NoResponse", "InvalidPassword", "UnknownRoom",    "RoomFull",
                                "NotMember",   "Banned",     "MiscLocalEroor",  "MiscRemoteError"};
    // Reasons 0 to 8 have a name; 9 stands for a number the room does not know.
    for (int32_t reason = 0; reason <= 9; ++reason)
    {
        // A failed enter leaves the room Entering, where another enter is refused, so each round
        // has to start from a state that allows one.
        Force(QUILO_ROOMSTATE_Created);
        ASSERT_TRUE(QuiloRoomEnter(&room, OnEntered, OnExited)) << reason;
        // Drops what the enter itself logged, so the first line taken below belongs to the
        // failure.
        roomLog->Take();
        gHeard.clear();
        Raise("enter failed", reason);
        // Result 0 means success, so the client's reasons move up by one: 0 becomes 1, 2 becomes
        // 3, 8 becomes 9. The unknown 9 would give 10 and becomes MiscLocalError instead.
        int expected = reason <= 8 ? reason + 1 : QUILO_ROOMENTERRESULT_MiscLocalError;
        EXPECT_EQ(gHeard, std::vector<std::string>{"entered " + std::to_string(expected)}) << reason;
        std::vector<std::string> lines = roomLog->Take();
        if (reason <= 8)
            EXPECT_EQ(lines.at(0),
                      Line(("QuiloRoomOnEnterFailedCallback QUILO_ROOMENTERRESULT_" + std::string(enterNames[reason]) +
                            " %p %s")
                               .c_str()));
        EXPECT_EQ(QuiloRoomGetState_(&room), QUILO_ROOMSTATE_Entering) << reason;
    }
    // Here the reasons are listed in pairs, as no plain shift connects them: client reason 3 is
    // Booted, which the transition table hears as 6. A null name marks the unknown reason 7, which
    // is reported as MiscLocalError and has no log line checked.
    struct
    {
        int32_t client;
        QuiloRoomExitReason reason;
        const char* name;
    } exits[] = {{0, QUILO_ROOMEXITREASON_Left, "Left"},
                 {1, QUILO_ROOMEXITREASON_NoResponse, "NoResponse"},
                 {2, QUILO_ROOMEXITREASON_ProtocolViolation, "ProtocolViolation"},
                 {3, QUILO_ROOMEXITREASON_Booted, "Booted"},
                 {4, QUILO_ROOMEXITREASON_ShuttingDown, "ShuttingDown"},
                 {5, QUILO_ROOMEXITREASON_MiscLocalError, "MiscLocalError"},
                 {6, QUILO_ROOMEXITREASON_MiscRemoteError, "MiscRemoteError"},
                 {7, QUILO_ROOMEXITREASON_MiscLocalError, nullptr}};
    for (const auto& e : exits)
    {
        Force(QUILO_ROOMSTATE_Entered);
        roomLog->Take();
        gHeard.clear();
        Raise("exited", e.client);
        EXPECT_EQ(gHeard, std::vector<std::string>{"exited " + std::to_string(e.reason)}) << e.client;
        EXPECT_EQ(QuiloRoomGetState_(&room), QUILO_ROOMSTATE_Exited);
        std::vector<std::string> lines = roomLog->Take();
        if (e.name)
            EXPECT_EQ(lines.at(0),
                      Line(("QuiloRoomOnExitedCallback QUILO_ROOMEXITREASON_" + std::string(e.name) + " %p %s").c_str()));
    }
}

TEST_F(QuiloRoomStateTest, AWatchdogActsOnlyOnEnabledMediaAndGivesItBackWhenTheClientRefuses)
{
    QuiloRoomEnter(&room, OnEntered, OnExited);
    Raise("entered");
    // 0 and 1 are the statuses with a name, 2 is one without. While the room is merely Entered,
    // none of them changes the state or reaches the application; the named ones are logged.
    for (int32_t status : {0, 1, 2})
    {
        roomLog->Take();
        gHeard.clear();
        Raise("watchdog", status);
        EXPECT_EQ(QuiloRoomGetState_(&room), QUILO_ROOMSTATE_Entered);
        EXPECT_TRUE(gHeard.empty());
        std::vector<std::string> lines = roomLog->Take();
        const char* names[] = {"SignalingConnectionLost", "MediaConnectionLost"};
        // Also keeps the index inside names, which has two entries.
        if (status < 2)
            EXPECT_EQ(lines, std::vector<std::string>{"QuiloRoomOnWatchdogExpiredCallback " + Line("%p") +
                                                      " Status QUILO_ROOMMEDIADISABLEREASON_" + names[status]});
        else
            EXPECT_TRUE(lines.empty());
        /* The client room has no media to disable: the room stays MediaEnabled and reports nothing. */
        Impl()->onMediaDisabled.store(OnMediaDisabled);
        // Now the handler does act on the watchdog, but the client refuses to disable media it
        // does not have. The room must then be MediaEnabled again, with no callback for a change
        // that did not happen.
        Force(QUILO_ROOMSTATE_MediaEnabled);
        Raise("watchdog", status);
        EXPECT_EQ(QuiloRoomGetState_(&room), QUILO_ROOMSTATE_MediaEnabled);
        EXPECT_TRUE(gHeard.empty());
        // Back to Entered, since the first half of the next round expects that state.
        Force(QUILO_ROOMSTATE_Entered);
    }
}

TEST_F(QuiloRoomStateTest, WithoutItsEndpointTheRoomStillCallsTheClientButKeepsItsState)
{
    // Moves the reference out by a plain copy and puts an empty one in its place without
    // destructing the old. The count stays the same because the last line moves it back; a
    // destruct in between would release a reference that is still in use.
    ZelWeakPtr kept = Impl()->endpoint;
    ZelWeakPtrConstructDefault(&Impl()->endpoint);
    // Without the endpoint the state cannot be changed, and the call says so. The enter below
    // ignores that: it returns true and reaches the client once, while the state stays Creating.
    EXPECT_FALSE(QuiloRoomSetState_(&room, QUILO_ROOMSTATE_Created));
    EXPECT_TRUE(QuiloRoomEnter(&room, OnEntered, OnExited));
    EXPECT_EQ(QuiloRoomGetState_(&room), QUILO_ROOMSTATE_Creating);
    EXPECT_EQ(Membership()->recorder.Count("Enter"), 1);
    Impl()->endpoint = kept;
}

TEST_F(QuiloRoomStateTest, ScriptedMembershipEventsReachTheApplication)
{
    ASSERT_TRUE(QuiloRoomEnter(&room, OnEntered, OnExited));
    scripted::User* u = services.users.back();
    // Comes from the scripted membership and not from Raise, so the event takes the whole way
    // through the client layer. Sync has to stand before the checks, as the event is not handled
    // within this call.
    Membership()->Entered(0);
    u->Sync();
    EXPECT_EQ(QuiloRoomGetState_(&room), QUILO_ROOMSTATE_Entered);
    EXPECT_EQ(gHeard, std::vector<std::string>{"entered 0"});
}

TEST_F(QuiloRoomStateTest, DestructionLogsTheClientIdAndAHalfBuiltRoomIsLeftAlone)
{
    roomLog->Take();
    QuiloRoomDestruct(&room);
    std::vector<std::string> lines = roomLog->Take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("QuiloRoomDestruct ", 0), 0u);
    EXPECT_NE(lines.front().find("room@conference.test"), std::string::npos);

    // All members are zero, as after an allocation whose construction did not get going.
    // Destructing it must not log a line or release something that was not built.
    QuiloRoomImpl* half = new QuiloRoomImpl();
    QuiloRoomImplDestruct(half);
    delete half;
    EXPECT_TRUE(roomLog->Take().empty());
}

/* A construction that fails at any allocation returns NULL with an empty handle and leaves nothing
   behind; the client layer's own blocks come from the same allocator. */
TEST_F(QuiloRoomStateTest, AConstructionFailingAnywhereUnwindsEverything)
{
    bool built = false;
    // Lets a later allocation fail in each round until a construction gets through without meeting
    // the failure. The user is on the default allocator, so what counts is the room's own
    // allocations and those of its client room.
    for (int n = 0; n < 400 && !built; ++n)
    {
        ZelTestAllocator a;
        a.FailAfter(n);
        QuiloRoom made;
        QuiloRoom* result = QuiloRoomConstructFromId(&made, &user, "other@conference.test", nullptr, a.get());
        bool failed = a.failAfter == 0;
        // Done before the destruction below, so that the release runs on an allocator that works
        // again; failed has been read by then.
        a.Heal();
        if (result == nullptr)
        {
            // A failed construction leaves the handle empty, so the caller has nothing to
            // destruct.
            EXPECT_EQ(made.refCount, nullptr) << n;
            continue;
        }
        EXPECT_EQ(QuiloRoomGetState_(&made), QUILO_ROOMSTATE_Creating);
        QuiloRoomDestruct(&made);
        // A room that was built although an allocation failed on the way is released, but does not
        // end the loop.
        built = !failed;
    }
    EXPECT_TRUE(built);
}

/* Four participants, the local one among them: onJoined hears the three others before the
   registration returns. */
int gJoined = 0;
void OnJoined(QuiloRoom*, QuiloParticipant*)
{
    ++gJoined;
}

// Puts four participants into the room's map directly, without events from the client. It must be
// destroyed before the room, which holds as long as it is a local of the test body.
struct Participants
{
    QuiloParticipant objects[4];
    QuiloRoomImpl* impl;
    Participants(QuiloRoomImpl* room, const QuiloRoom* handle) : impl(room)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        for (int i = 0; i < 4; ++i)
        {
            ZelString id;
            ZelStringConstructCStr(&id, ("p" + std::to_string(i)).c_str(), a);
            ZelSharedPtr noOwner;
            ZelSharedPtrConstructDefault(&noOwner);
            ZelRemoteParticipant remote;
            // The argument i == 2 makes "p2" the local participant, the one that the replay has to
            // leave out.
            EXPECT_NE(nullptr, ZelRemoteParticipantConstruct(&remote, &id, &id, nullptr, nullptr, i == 2, nullptr,
                                                             &noOwner, a));
            // Receives a weak reference, so the participants do not keep the room alive.
            EXPECT_NE(nullptr, QuiloParticipantConstructInRoom(&objects[i], QuiloRoomGetWeakReference(handle),
                                                               &remote, a));
            ZelSharedPtrDestruct(&remote);
            ZelHashMapEntry<ZelString, QuiloParticipant> e;
            ZelStringConstructCStr(&e.key, ZelStringCStr(&id), a);
            ZelSharedPtrConstructCopy(&e.value, &objects[i]);
            ZelHashMapInsert(&impl->participants, &e);
            // The map holds a reference of its own, so the entry's can go. From here on a
            // participant is held by the map and by objects.
            ZelSharedPtrDestruct(&e.value);
            ZelStringDestruct(&e.key);
            ZelStringDestruct(&id);
        }
    }
    ~Participants()
    {
        // The map's references go first, then each participant's media is stopped before its last
        // handle here is released.
        ZelHashMapClear(&impl->participants);
        for (QuiloParticipant& p : objects)
        {
            QuiloParticipantStopMedia_(&p);
            QuiloParticipantDestruct(&p);
        }
    }
};

TEST_F(QuiloRoomStateTest, RegisteringAParticipantListenerReplaysTheRemoteParticipants)
{
    Participants present(Impl(), &room);
    gJoined = 0;
    EXPECT_TRUE(QuiloRoomRegisterParticipantEventListener(&room, OnJoined, nullptr, nullptr, nullptr));
    // Four participants less the local "p2". The count is read right after the call, so the replay
    // must have finished inside it.
    EXPECT_EQ(gJoined, 3);
    gJoined = 0;
    auto onLeft = [](QuiloRoom*, QuiloParticipant*) {};
    EXPECT_TRUE(QuiloRoomRegisterParticipantEventListener(&room, nullptr, onLeft, nullptr, nullptr));
    EXPECT_EQ(gJoined, 0);
    // A registration replaces the whole set of callbacks: onJoined was null this time, so the
    // earlier one is gone, and with no onJoined there is nothing to replay.
    EXPECT_EQ(Impl()->onJoined, nullptr);
    EXPECT_NE(Impl()->onLeft, nullptr);
    EXPECT_TRUE(QuiloRoomUnregisterParticipantEventListener(&room));
    EXPECT_EQ(Impl()->onLeft, nullptr);
}

/* Once a registration has returned, no callback of the earlier listener is still running. */
std::atomic<bool> gReplaced{false};
std::atomic<int> gLateCalls{0};
// Counts a call that comes while gReplaced is set, which is after the registration that put
// NewOnLeft in its place has returned.
void OldOnLeft(QuiloRoom*, QuiloParticipant*)
{
    if (gReplaced.load())
        ++gLateCalls;
}
void NewOnLeft(QuiloRoom*, QuiloParticipant*) {}

TEST_F(QuiloRoomStateTest, ReplacingAListenerWaitsForItsRunningCallbacks)
{
    std::atomic<bool> stop{false};
    gReplaced = false;
    gLateCalls = 0;
    QuiloRoomRegisterParticipantEventListener(&room, nullptr, OldOnLeft, nullptr, nullptr);
    // Plays the client's delivery thread and follows the same steps: enter the guard, read the
    // listener, call it, leave the guard.
    std::thread delivery([&] {
        while (!stop.load())
        {
            // Entry can be refused while a registration is replacing the listener; the thread then
            // tries again and must not leave a guard it did not enter.
            if (!ZelCallbackGuardEnter(&Impl()->participantGuard))
                continue;
            // Read inside the guard. Read before it, the old listener could still be called after
            // its replacement.
            if (Impl()->onLeft)
                Impl()->onLeft(&room, nullptr);
            ZelCallbackGuardLeave(&Impl()->participantGuard);
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        // The old listener is put back while gReplaced is false, so its calls are allowed again.
        // Then the new one replaces it, and that call may return only when OldOnLeft is no longer
        // running.
        QuiloRoomRegisterParticipantEventListener(&room, nullptr, OldOnLeft, nullptr, nullptr);
        QuiloRoomRegisterParticipantEventListener(&room, nullptr, NewOnLeft, nullptr, nullptr);
        gReplaced = true;
        // Runs while gReplaced is set, so a call of the old listener that outlasts its
        // registration has this long to be counted.
        QuiloRoomRegisterResourceManagerEventListener(&room, nullptr, nullptr);
        // Must be cleared before the next round registers OldOnLeft again, or its rightful calls
        // would count as late.
        gReplaced = false;
    }
    stop = true;
    // Joined before the count is read, so no callback can still add to it, and before the thread
    // object goes out of scope, which would end the program if it were still joinable.
    delivery.join();
    EXPECT_EQ(gLateCalls.load(), 0);
}

} // namespace QUILO_UNITY_ID
} // namespace
