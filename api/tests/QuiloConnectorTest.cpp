/*
 * Drives a connector through connect, teardown and failure against a scripted user and room, and
 * checks what the application hears, which calls the connector makes and in what order. The
 * fixture installs a table of fake operations that append to a shared Road record and keep the
 * callbacks handed to them; a test then raises the next event through those kept callbacks. Each
 * event makes the connector take its next step, which in turn supplies the callback for the event
 * after it, so events have to be raised in the order of the connection. Application callbacks
 * append short strings to a list under gLock, since they may arrive on a timer or engine thread.
 * Teardown checks that users, room references and engine starts balance, and that no noted call
 * was made under the connector's lock. One test at the end runs over the engine's own user instead
 * of the fake.
 */
#include "api/QuiloClient.h"
#include "api/QuiloConnector.h"
#include "api/QuiloConnectorForwarding.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloUser.h"
#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelLog.h"
#include "tests/support/AllLogLines.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace QUILO_UNITY_ID
{

std::string Base64(const std::string& bytes)
{
    // The buffer is one byte longer than the computed length and is then cut to the count that
    // ZelBase64Encode returns, so the string holds the encoded text and no trailing zeros.
    std::string out(ZelBase64EncodedLength(bytes.size()) + 1, '\0');
    out.resize(ZelBase64Encode(bytes.data(), bytes.size(), out.data(), ZEL_FALSE));
    return out;
}

/* A token whose user id is the second field. */
std::string Token(const std::string& userId)
{
    // The zeros are appended as single characters because a C string literal would stop at them.
    // Token("ann@tenant") encodes the fields "provision", "ann@tenant" and "secret-signature",
    // each closed by a zero byte.
    return Base64(std::string("provision") + '\0' + userId + '\0' + "secret-signature" + '\0');
}

/* ---- what the application hears ---- */

std::mutex gLock;
// Paired with gLock and notified on each Hear, so AwaitHeard wakes for callbacks that arrive on
// other threads.
std::condition_variable gChanged;
// What the application callbacks reported since the last Take, oldest first. Guarded by gLock.
std::vector<std::string> gHeard;
// The thread that ran the latest OnDisconnected. It is stored before the matching entry is added
// to gHeard, so a test that has seen the entry reads the right thread.
std::thread::id gDisconnectedOn;

void Hear(const std::string& what)
{
    std::lock_guard<std::mutex> hold(gLock);
    gHeard.push_back(what);
    gChanged.notify_all();
}

// Returns the list and leaves it empty, so each check sees just what was heard since the one
// before. Tests that reuse a connector over several rounds depend on this.
std::vector<std::string> Take()
{
    std::lock_guard<std::mutex> hold(gLock);
    return std::exchange(gHeard, {});
}

// Waits until at least this many entries are present and leaves them in place for Take. It gives
// false after 30 seconds, so a callback that does not come fails the test instead of hanging it.
bool AwaitHeard(size_t count)
{
    std::unique_lock<std::mutex> hold(gLock);
    return gChanged.wait_for(hold, std::chrono::seconds(30), [&] { return gHeard.size() >= count; });
}

void OnSuccess(QuiloConnector*)
{
    Hear("success");
}
void OnFailure(QuiloConnector*, QuiloConnectorFailReason reason)
{
    // The reason is written as its number, so expectations read "failure 5" and a changed
    // enumerator value shows up in them.
    Hear("failure " + std::to_string(reason));
}
// The inner scope gives gLock back before Hear takes it. std::mutex is not recursive, so holding
// it across the call would block this thread on itself.
void OnDisconnected(QuiloConnector*, QuiloConnectorDisconnectReason reason)
{
    {
        std::lock_guard<std::mutex> hold(gLock);
        gDisconnectedOn = std::this_thread::get_id();
    }
    Hear("disconnected " + std::to_string(reason));
}
void OnJoined(QuiloConnector*, QuiloParticipant*)
{
    Hear("joined");
}
void OnMessage(QuiloConnector*, QuiloParticipant*, QuiloChatMessage*)
{
    Hear("message");
}
void OnRecorder(QuiloConnector*, ZelBool on)
{
    Hear("recorder " + std::to_string(on));
}
void OnProxyCredentials(QuiloConnector*)
{
    Hear("proxy credentials");
}

/* ---- the road: a user and a room played by the test ---- */

struct FakeUser
{
    // What UserSetUserData stored. It lives in the record and not in the handle, so a plain copy
    // of the handle, such as Road::user, leads to the same value.
    void* userData = nullptr;
};

// Stands behind each room handle that the road hands out. Handles carry its address as their
// implementation pointer, so comparing those pointers tells whether the connector passed on its
// own room.
struct FakeRoom
{
    void* userData = nullptr;
    // Raised by RoomConstructCopy and lowered by RoomDestruct. Handles made by Room() are not
    // counted, so the number is the copies the connector keeps, and it has to be 0 at teardown.
    int references = 0;
};

/* Every call the connector makes, and the callbacks it gave, so the test can answer them. */
struct Road
{
    // Calls in the order made. Guarded by gLock, because the watchdog's timer thread and a test's
    // engine thread also add to it.
    std::vector<std::string> calls;
    /* What each call returns. */
    bool loginStarts = true, createStarts = true, acquireStarts = true, enableStarts = true;
    // A false here says the step did not start, so no report will follow and the connector goes on
    // to the next step within the same call. With all three false, one loss takes a connected
    // connector all the way back to Ready.
    bool disableStarts = true, leaveStarts = true, logoutStarts = true;
    /* Runs inside the login call, as a user that reports at once. */
    std::function<void()> duringLogin;
    // Runs inside the terminate operation, which lets a test call back into the connector in the
    // middle of a teardown step.
    std::function<void()> duringTerminate;
    // Runs inside the disable operation, after the call has been recorded and before its result is
    // returned.
    std::function<void()> duringDisable;
    // A plain copy of the connector's user handle, passed as the sender of user events. It holds
    // no reference, so it keeps nobody alive and must not be destructed.
    QuiloUser user{};
    // Users constructed and not yet deleted. It falls when the last shared reference goes, not at
    // each UserDestruct, so 0 means that the connector has let its user go entirely.
    int usersAlive = 0;
    FakeUser userRecord;
    FakeRoom roomRecord;
    // The callbacks from here down stay null until the connector makes the call that hands them
    // over. Raising an event too early calls a null pointer: RoomCreated, for example, needs a
    // completed login first, because that is what makes the connector create the room.
    QuiloUserOnLoginComplete onLoginComplete = nullptr;
    QuiloUserOnLoggedOut onLoggedOut = nullptr;
    QuiloUserOnWebProxyCredentialsRequest onProxy = nullptr;
    QuiloUserOnRoomCreated onRoomCreated = nullptr;
    QuiloRoomOnEntered onEntered = nullptr;
    QuiloRoomOnExited onExited = nullptr;
    QuiloRoomOnMediaRouteAcquired onRoute = nullptr;
    QuiloRoomOnMediaEnabled onEnabled = nullptr;
    QuiloRoomOnMediaFailed onFailed = nullptr;
    QuiloRoomOnMediaDisabled onDisabled = nullptr;
    QuiloRoomOnParticipantJoined onJoined = nullptr;
    QuiloRoomOnMessageReceived onMessage = nullptr;
    QuiloRoomRecorderInCall onRecorder = nullptr;
    std::string roomId;
    /* The connector's lock, and the user and room calls made while this thread held it: a user or
       room reports to the connector under locks of its own, and a room's step may end its member,
       which takes the locks its reports hold, so calling either under the connector's lock closes a
       cycle. */
    const ZelMutex* connectorLock = nullptr;
    std::vector<std::string> userCallsUnderLock;
    std::vector<std::string> roomCallsUnderLock;

    // Records the call when the calling thread itself holds the lock; another thread holding it
    // does not count. A null lock, as before SetUp has filled it in, records nothing. The notes
    // are checked at teardown, so an offending call fails whichever test made it.
    static void NoteIfLocked_(const ZelMutex* lock, std::vector<std::string>* calls, const char* what)
    {
        if (lock != nullptr && ZelMutexIsHeldByCurrentThread(lock))
        {
            std::lock_guard<std::mutex> hold(gLock);
            calls->push_back(what);
        }
    }
    void UserCall(const char* what) { NoteIfLocked_(connectorLock, &userCallsUnderLock, what); }
    void RoomCall(const char* what) { NoteIfLocked_(connectorLock, &roomCallsUnderLock, what); }
    // Makes a handle on roomRecord without counting a reference. Events pass it as a borrowed
    // sender from the stack, so a connector that wants to keep the room has to copy it through
    // RoomConstructCopy.
    QuiloRoom Room()
    {
        QuiloRoom room{};
        room.implementation = reinterpret_cast<QuiloRoomImpl*>(&roomRecord);
        return room;
    }
    void Call(const std::string& what)
    {
        std::lock_guard<std::mutex> hold(gLock);
        calls.push_back(what);
    }
    // Returns the calls so far and clears them, so the next expectation starts from an empty list.
    std::vector<std::string> TakeCalls()
    {
        std::lock_guard<std::mutex> hold(gLock);
        return std::exchange(calls, {});
    }
    /* Events as the user and the room raise them. */
    void LoginComplete(QuiloUserLoginResult result) { onLoginComplete(&user, result, ZEL_TRUE); }
    void LoggedOut(QuiloUserLogoutReason reason) { onLoggedOut(&user, reason); }
    // The connector gets a room handle with the OK result and null with any other, so a failure
    // path that touched the room would crash here.
    void RoomCreated(QuiloUserRoomCreateResult result)
    {
        QuiloRoom room = Room();
        onRoomCreated(&user, result == QUILO_USERROOMCREATERESULT_OK ? &room : nullptr, result, nullptr);
    }
    void Entered(QuiloRoomEnterResult result)
    {
        QuiloRoom room = Room();
        onEntered(&room, result);
    }
    void Exited(QuiloRoomExitReason reason)
    {
        QuiloRoom room = Room();
        onExited(&room, reason);
    }
    void Route()
    {
        QuiloRoom room = Room();
        onRoute(&room);
    }
    void Enabled()
    {
        QuiloRoom room = Room();
        onEnabled(&room);
    }
    void Failed(QuiloRoomMediaFailReason reason)
    {
        QuiloRoom room = Room();
        onFailed(&room, reason);
    }
    void Disabled(QuiloRoomMediaDisableReason reason)
    {
        QuiloRoom room = Room();
        onDisabled(&room, reason);
    }
};

// The fake operations are lambdas without captures, as plain function pointers require, so they
// find their Road through this pointer. SetUp sets it before the table is installed, and TearDown
// clears it last.
Road* gRoad = nullptr;

// The deleter of the shared user handle. The record is a member of Road, so there is nothing to
// free and just the count changes.
void DeleteUser_(void*, ZelAllocator*)
{
    --gRoad->usersAlive;
}

// Builds the table that stands in for the engine. Each entry that records does so before it
// returns, and where a hook or a start flag exists the entry also lets the test decide what
// happens inside the call and what it answers.
QuiloConnectorOperations_ MakeOperations()
{
    QuiloConnectorOperations_ o{};
    o.UserConstruct = [](QuiloUser* user, QuiloEndpoint*, ZelAllocator* a) -> QuiloUser* {
        gRoad->Call("user");
        gRoad->UserCall("construct");
        ++gRoad->usersAlive;
        // A real shared pointer over the fake record, so copies and releases made by the connector
        // are counted by the library and DeleteUser_ runs once, at the last one.
        ZelSharedPtrConstruct(user, &gRoad->userRecord, DeleteUser_, a);
        gRoad->user = *user; /* uncounted: only the connector holds the user */
        return user;
    };
    o.UserDestruct = [](QuiloUser* user) {
        gRoad->UserCall("destruct");
        // Drops one reference; usersAlive changes if it was the last.
        ZelSharedPtrDestruct(user);
    };
    o.UserSetUserData = [](QuiloUser* user, void* data) { static_cast<FakeUser*>(user->object)->userData = data; };
    o.UserGetUserData = [](QuiloUser* user) { return static_cast<FakeUser*>(user->object)->userData; };
    o.UserSetDisplayName = [](QuiloUser*, const char* name) {
        gRoad->UserCall("name");
        gRoad->Call(std::string("name ") + name);
    };
    // The certificate text is left out of the record; the call list shows just that a list was set
    // and when.
    o.UserSetCA = [](QuiloUser*, const char*, const char*, const char*) -> ZelBool {
        gRoad->UserCall("ca");
        gRoad->Call("ca");
        return ZEL_TRUE;
    };
    // The three strings are joined as they come, so settings that were not made must arrive as
    // empty strings and not as null. With all three empty the entry is "proxy" followed by three
    // spaces, which the guest test expects.
    o.UserSetWebProxyAddressCredentials = [](QuiloUser*, const char* address, const char* name, const char* password) {
        gRoad->UserCall("proxy");
        gRoad->Call(std::string("proxy ") + address + " " + name + " " + password);
    };
    // Records host, port and scheme but not the token. A host given without a port shows up as
    // "example.com:0 wss".
    o.UserLoginWithTenantToken = [](QuiloUser*, const char*, const char* host, uint32_t port, const char* scheme,
                                    QuiloUserOnLoginComplete a, QuiloUserOnLoggedOut b,
                                    QuiloUserOnConnectionStatusChanged, QuiloUserOnTokenReceived,
                                    QuiloUserOnWebProxyCredentialsRequest e) -> ZelBool {
        gRoad->UserCall("token login");
        gRoad->Call(std::string("token login ") + host + ":" + std::to_string(port) + " " + scheme);
        // The callbacks are stored before duringLogin runs, since that hook may report the login's
        // outcome at once through onLoginComplete.
        gRoad->onLoginComplete = a;
        gRoad->onLoggedOut = b;
        gRoad->onProxy = e;
        if (gRoad->duringLogin)
            gRoad->duringLogin();
        return gRoad->loginStarts;
    };
    o.UserLoginAsGuest = [](QuiloUser*, const char* name, const char* host, uint32_t port, const char* scheme,
                            QuiloUserOnLoginComplete a, QuiloUserOnLoggedOut b, QuiloUserOnConnectionStatusChanged,
                            QuiloUserOnTokenReceived, QuiloUserOnWebProxyCredentialsRequest e) -> ZelBool {
        gRoad->UserCall("guest login");
        gRoad->Call(std::string("guest login ") + name + " " + host + ":" + std::to_string(port) + " " + scheme);
        gRoad->onLoginComplete = a;
        gRoad->onLoggedOut = b;
        gRoad->onProxy = e;
        return gRoad->loginStarts;
    };
    // The reply says whether a logout was started. With true the connector waits for LoggedOut
    // before it reports the end; with false it ends within the call.
    o.UserLogout = [](QuiloUser*) -> ZelBool
    {
        gRoad->UserCall("logout");
        gRoad->Call("logout");
        return gRoad->logoutStarts;
    };
    o.UserTerminateClientUser = [](QuiloUser*) {
        gRoad->UserCall("terminate user");
        gRoad->Call("terminate user");
    };
    // The recorded id is the one the connector composed, so it shows whether the tenant was added
    // to the resource id.
    o.UserCreateRoomWithId = [](QuiloUser*, const char* id, const char*, QuiloUserOnRoomCreated cb) -> ZelBool {
        gRoad->Call(std::string("create ") + id);
        gRoad->onRoomCreated = cb;
        return gRoad->createStarts;
    };
    // The handle copy shares the implementation pointer, and the count on the record stands for
    // the ownership the copy takes.
    o.RoomConstructCopy = [](QuiloRoom* room, const QuiloRoom* source) -> QuiloRoom* {
        *room = *source;
        ++reinterpret_cast<FakeRoom*>(source->implementation)->references;
        return room;
    };
    // An empty handle is accepted and changes no count. The handle is emptied afterwards, so
    // destructing it twice drops one reference and not two. The drop that reaches 0 is noted as a
    // room call, because letting the last reference go ends the room and must happen outside the
    // connector's lock.
    o.RoomDestruct = [](QuiloRoom* room)
    {
        if (room->implementation != nullptr &&
            --reinterpret_cast<FakeRoom*>(room->implementation)->references == 0)
            gRoad->RoomCall("last reference");
        *room = QuiloRoom{};
    };
    o.RoomSetUserData = [](QuiloRoom* room, void* data) {
        reinterpret_cast<FakeRoom*>(room->implementation)->userData = data;
    };
    o.RoomGetUserData = [](const QuiloRoom* room) -> void* {
        return reinterpret_cast<FakeRoom*>(room->implementation)->userData;
    };
    // Keeps the joined callback alone; it is the one participant event that the tests raise.
    o.RoomRegisterParticipantEventListener = [](QuiloRoom*, QuiloRoomOnParticipantJoined a, QuiloRoomOnParticipantLeft,
                                                QuiloRoomOnDynamicParticipantChanged,
                                                QuiloRoomOnLoudestParticipantChanged) -> ZelBool {
        gRoad->Call("participants");
        gRoad->onJoined = a;
        return ZEL_TRUE;
    };
    o.RoomUnregisterParticipantEventListener = [](QuiloRoom*) -> ZelBool {
        gRoad->Call("no participants");
        return ZEL_TRUE;
    };
    // Keeps the received callback alone, as with the participants.
    o.RoomRegisterMessageEventListener = [](QuiloRoom*, QuiloRoomOnMessageReceived a, QuiloRoomOnMessageAcknowledged,
                                            QuiloRoomOnMessageRead, QuiloRoomOnMessageTypingIndication) -> ZelBool {
        gRoad->Call("messages");
        gRoad->onMessage = a;
        return ZEL_TRUE;
    };
    o.RoomUnregisterMessageEventListener = [](QuiloRoom*) -> ZelBool {
        gRoad->Call("no messages");
        return ZEL_TRUE;
    };
    o.RoomRegisterRecorderInCallEventListener = [](QuiloRoom*, QuiloRoomRecorderInCall cb) -> ZelBool {
        gRoad->Call("recorder");
        gRoad->onRecorder = cb;
        return ZEL_TRUE;
    };
    o.RoomUnregisterRecorderInCallEventListener = [](QuiloRoom*) -> ZelBool {
        gRoad->Call("no recorder");
        return ZEL_TRUE;
    };
    o.RoomUnregisterResourceManagerEventListener = [](QuiloRoom*) -> ZelBool {
        gRoad->Call("no resources");
        return ZEL_TRUE;
    };
    // Leaves no entry in the call list, so the expected sequences do not mention it.
    // RoomEnableMedia later stores its own failure callback in the same place.
    o.RoomSetMediaFailedCallback = [](QuiloRoom*, QuiloRoomOnMediaFailed cb) { gRoad->onFailed = cb; };
    // Entering starts in each test; a refused entry is played as an Entered event with a failing
    // result.
    o.RoomEnter = [](QuiloRoom*, QuiloRoomOnEntered a, QuiloRoomOnExited b) -> ZelBool {
        gRoad->Call("enter");
        gRoad->onEntered = a;
        gRoad->onExited = b;
        return ZEL_TRUE;
    };
    // True means that the connector should wait for Route before it enables media.
    o.RoomAcquireMediaRoute = [](QuiloRoom*, QuiloRoomOnMediaRouteAcquired cb) -> ZelBool {
        gRoad->Call("route");
        gRoad->onRoute = cb;
        return gRoad->acquireStarts;
    };
    // Supplies the three media callbacks. Enabled and Disabled can be raised only after this call
    // has been made.
    o.RoomEnableMedia = [](QuiloRoom*, QuiloRoomOnMediaEnabled a, QuiloRoomOnMediaFailed b,
                           QuiloRoomOnMediaDisabled c) -> ZelBool {
        gRoad->Call("enable");
        gRoad->onEnabled = a;
        gRoad->onFailed = b;
        gRoad->onDisabled = c;
        return gRoad->enableStarts;
    };
    o.RoomDisableMedia = [](QuiloRoom*) -> ZelBool
    {
        // The lock check comes before the hook, so it sees the lock as the connector held it when
        // it made the call.
        gRoad->RoomCall("disable");
        gRoad->Call("disable");
        // The call is already in the list here, so whatever the hook sets off is recorded behind
        // "disable".
        if (gRoad->duringDisable)
            gRoad->duringDisable();
        return gRoad->disableStarts;
    };
    o.RoomLeave = [](QuiloRoom*) -> ZelBool
    {
        gRoad->RoomCall("leave");
        gRoad->Call("leave");
        return gRoad->leaveStarts;
    };
    // Returns nothing, so the connector does not wait on it and goes on to the logout. The hook
    // runs after the call is recorded and while the connector is still inside its teardown.
    o.RoomTerminate = [](QuiloRoom*) {
        gRoad->Call("terminate room");
        if (gRoad->duringTerminate)
            gRoad->duringTerminate();
    };
    return o;
}

/* Every line the connector's road logs. */
struct ConnectorLog : e2e::AllLog
{
    size_t Count(const std::string& text) { return Containing(text); }
};

// Gives each test a fresh connector in Ready over the fake road, and checks at the end that
// everything it took was given back. Members are public because the scenario lambdas work on the
// fixture from outside.
class QuiloConnectorTest : public ::testing::Test
{
public:
    Road road;
    // Lives as long as the fixture, so the table stays in place for the calls made while the
    // connector is destructed in TearDown.
    QuiloConnectorOperations_ operations = MakeOperations();
    QuiloConnector connector{};
    // Whether TearDown still has a handle to destruct. It stays false when construction failed,
    // and a test that releases the connector itself sets it back to false.
    bool built = false;
    int32_t startsBefore = 0;
    // Created at the end of SetUp, so lines from the fixture's own construction are not part of
    // the counts a test makes.
    std::unique_ptr<ConnectorLog> log;

    /* A connector or user whose last reference went inside one of its own reports ends on a thread
       of its own, giving its engine start back there. */
    static void AwaitReleases()
    {
        QuiloConnectorAwaitReleases_();
        QuiloUserAwaitReleases_();
    }
    void SetUp() override
    {
        // Throws away what an earlier test may have left in the shared list, which would otherwise
        // be taken for this test's events.
        Take();
        gRoad = &road;
        QuiloConnectorSetOperations_(&operations);
        // Releases still running from an earlier test would lower the engine's start count later
        // on. They are waited for first, so that startsBefore is a stable number.
        AwaitReleases();
        startsBefore = QuiloClientGetStartCount();
        ASSERT_NE(QuiloConnectorConstruct(&connector, nullptr, QUILO_CONNECTORVIEWSTYLE_Default, 8, nullptr, nullptr,
                                          this),
                  nullptr);
        built = true;
        // From here on, noted calls made under this lock are recorded. The pointer stays set
        // through the destruct in TearDown, so the calls of the final release are checked too.
        road.connectorLock = &Impl()->lock;
        log = std::make_unique<ConnectorLog>();
    }
    void TearDown() override
    {
        if (built)
            QuiloConnectorDestruct(&connector);
        log.reset();
        // The last references may go on other threads, so the counts below are final only after
        // this wait.
        AwaitReleases();
        road.connectorLock = nullptr;
        EXPECT_EQ(QuiloClientGetStartCount(), startsBefore);
        EXPECT_EQ(road.usersAlive, 0);
        EXPECT_EQ(road.roomRecord.references, 0);
        EXPECT_EQ(road.userCallsUnderLock, std::vector<std::string>{}) << "user calls under the connector's lock";
        EXPECT_EQ(road.roomCallsUnderLock, std::vector<std::string>{})
            << "room calls under the connector's lock";
        // Taken out before gRoad goes null, since the fake operations reach their state through
        // gRoad.
        QuiloConnectorSetOperations_(nullptr);
        gRoad = nullptr;
    }
    // Looks into the implementation behind the handle. Valid from a successful construct until the
    // handle is destructed.
    QuiloConnectorImpl* Impl() { return static_cast<QuiloConnectorImpl*>(connector.object); }
    QuiloConnectorState State() { return QuiloConnectorGetState(&connector); }
    // True means that the attempt was accepted, not that it succeeded; the outcome comes later
    // through the callbacks. An empty token is accepted, whereas a token whose user id lacks an @
    // is refused at once.
    bool Connect(const std::string& token, const char* resource = "room")
    {
        return QuiloConnectorConnect(&connector, "example.com", token.c_str(), "Ann", resource, OnSuccess, OnFailure,
                                     OnDisconnected) != ZEL_FALSE;
    }
    /* Connects with a token of "ann@tenant" and walks the road to Connected. */
    void ReachConnected()
    {
        // The events follow the connection step by step, and each one can be raised because the
        // one before made the connector hand over its callback. "success" and the recorded calls
        // are consumed here, so the test sees only what follows. An ASSERT that fails in this
        // function returns from it and not from the calling test.
        ASSERT_TRUE(Connect(Token("ann@tenant")));
        road.LoginComplete(QUILO_USERLOGINRESULT_OK);
        road.RoomCreated(QUILO_USERROOMCREATERESULT_OK);
        road.Entered(QUILO_ROOMENTERRESULT_OK);
        road.Route();
        road.Enabled();
        ASSERT_EQ(State(), QUILO_CONNECTORSTATE_Connected);
        ASSERT_EQ(Take(), std::vector<std::string>{"success"});
        road.TakeCalls();
    }
    // Active while a teardown waits for a report from the room or the user.
    bool WatchdogRunning() { return ZelTimerIsActive(&Impl()->timer) != ZEL_FALSE; }
};

TEST_F(QuiloConnectorTest, ConstructionWithoutAViewIsReadyWithNoDetectionAndKeepsTheUserData)
{
    EXPECT_EQ(State(), QUILO_CONNECTORSTATE_Ready);
    EXPECT_EQ(QuiloConnectorGetUserData(&connector), this);
    QuiloEndpointImpl* endpoint = static_cast<QuiloEndpointImpl*>(Impl()->endpoint.object);
    EXPECT_FALSE(endpoint->cameraDetectionStarted.load());
    EXPECT_FALSE(endpoint->microphoneDetectionStarted.load());
    EXPECT_FALSE(endpoint->speakerDetectionStarted.load());
    // A connector without a view still has its placeholder frame, 640 wide in RGBA.
    EXPECT_EQ(ZelVideoFrameGetWidth(&Impl()->placeholderFrame), 640u);
    EXPECT_EQ(ZelVideoFrameGetFormat(&Impl()->placeholderFrame), ZEL_MEDIAFORMAT_RGBA);
    // The endpoint's user data is the address of the implementation's own handle, not of the
    // handle held by the application.
    EXPECT_EQ(QuiloEndpointGetUserData(&Impl()->endpoint), &Impl()->self);
}

TEST_F(QuiloConnectorTest, AViewStartsCameraMicrophoneAndSpeakerDetection)
{
    // The view is passed as a pointer to this id. That the pointer is not null is what tells this
    // construction from the fixture's, which starts no detection.
    const unsigned long window = 0x4200001;
    QuiloConnector viewed{};
    ASSERT_NE(QuiloConnectorConstruct(&viewed, &window, QUILO_CONNECTORVIEWSTYLE_Tiles, 8, nullptr, nullptr, nullptr),
              nullptr);
    QuiloConnectorImpl* impl = static_cast<QuiloConnectorImpl*>(viewed.object);
    QuiloEndpointImpl* endpoint = static_cast<QuiloEndpointImpl*>(impl->endpoint.object);
    EXPECT_TRUE(endpoint->cameraDetectionStarted.load());
    EXPECT_TRUE(endpoint->microphoneDetectionStarted.load());
    EXPECT_TRUE(endpoint->speakerDetectionStarted.load());
    // A second connector beside the fixture's. It must go before TearDown, which compares the
    // engine's start count with the one from before either existed.
    QuiloConnectorDestruct(&viewed);
}

TEST_F(QuiloConnectorTest, RefusedConstructionsGiveBackTheEngineStart)
{
    // Read while the fixture's connector holds its own start, so an equal number afterwards means
    // that the refused construction left none behind. There is no destruct, because a null result
    // leaves no connector to release.
    const int32_t starts = QuiloClientGetStartCount();
    QuiloConnector other{};
    EXPECT_EQ(QuiloConnectorConstruct(&other, nullptr, static_cast<QuiloConnectorViewStyle>(2), 8, nullptr, nullptr,
                                      nullptr),
              nullptr);
    EXPECT_EQ(log->Count("QuiloConnectorConstruct unknown view style 2"), 1u);
    EXPECT_EQ(QuiloClientGetStartCount(), starts);
}

/* Sets an environment variable for one scope and puts back what was there. */
struct ScopedEnv
{
    std::string name, saved;
    // Tells a variable that was unset from one that was empty, because the two are put back
    // differently.
    bool had;
    // The old value is copied before setenv runs, since the pointer from getenv may no longer be
    // valid after the change.
    ScopedEnv(const char* n, const std::string& value) : name(n), had(getenv(n) != nullptr)
    {
        if (had)
            saved = getenv(n);
        setenv(n, value.c_str(), 1);
    }
    // Removes a variable that did not exist before, instead of leaving it empty. Nested scopes
    // undo in reverse order: in the log test the inner one first returns XDG_STATE_HOME to the
    // temporary directory, then the outer one restores the value from before the test.
    ~ScopedEnv()
    {
        if (had)
            setenv(name.c_str(), saved.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

/* The default file log lies in the user's own state directory, made 0700. What was put there first (a
   link to a file of ours, another user's file or directory) never stops the connector, and nothing is
   written through it: the log rolls it over to the next name untouched and starts a file of its own. */
TEST_F(QuiloConnectorTest, APlantedLogFileNeverStopsTheConnector)
{
    namespace fs = std::filesystem;
    const std::string state = e2e::MakeTempDir("quilostate");
    // The directory is not made here. In the plain case the connector has to create it, and the
    // other cases plant their own.
    const std::string dir = state + "/quilo", logFile = dir + "/QuiloClient.log", rolled = dir + "/QuiloClient-0.log",
                      victim = state + "/victim";
    // Giving a file to another owner needs root, so those cases are skipped for an ordinary user.
    const bool root = geteuid() == 0;
    // Checks that the log is the connector's own: the directory is 0700 and the file 0600.
    // fs::status follows links, so the link check is needed as well; without it, the permissions
    // could be those of a link's target.
    auto ownLog = [&] {
        EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
        EXPECT_FALSE(fs::is_symlink(logFile));
        EXPECT_EQ(fs::status(logFile).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    };
    // plant prepares what the connector will find, and check judges the directory after the
    // connector has gone. Both capture the paths above by reference and so work within this test
    // alone.
    struct Case
    {
        const char* name;
        bool needsRoot;
        std::function<void()> plant;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"nothing there", false, [] {}, ownLog},
        {"a link", false,
         [&] {
             // The log's name is a link to the victim file. Afterwards the link itself has to
             // stand under the rolled name, with a new regular file in its place.
             ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
             ASSERT_EQ(symlink(victim.c_str(), logFile.c_str()), 0);
         },
         [&] {
             ownLog();
             EXPECT_TRUE(fs::is_symlink(rolled));
         }},
        {"their file", true,
         [&] {
             // The directory is ours and the file in it belongs to another user. Its content must
             // turn up unchanged under the rolled name.
             ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
             ASSERT_TRUE(e2e::WriteFile(logFile, "theirs"));
             ASSERT_EQ(chown(logFile.c_str(), 65534, 65534), 0);
         },
         [&] {
             ownLog();
             EXPECT_EQ(e2e::ReadFile(rolled), "theirs");
         }},
        {"their directory", true,
         [&] {
             // Here the directory itself belongs to another user. No log is made in it, yet
             // construction still succeeds.
             ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
             ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
         },
         [&] { EXPECT_FALSE(fs::exists(logFile)); }},
    };
    ScopedEnv stateHome("XDG_STATE_HOME", state);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue;
        // Written anew for each case, so that a change made in one could not carry over to the
        // next.
        ASSERT_TRUE(e2e::WriteFile(victim, "victim"));
        c.plant();
        QuiloConnector other{};
        ASSERT_NE(QuiloConnectorConstruct(&other, nullptr, QUILO_CONNECTORVIEWSTYLE_Default, 8, "warning", nullptr,
                                          nullptr),
                  nullptr);
        // Released before the files are read, so that the checks look at a log no longer in use by
        // this connector.
        QuiloConnectorDestruct(&other);
        EXPECT_EQ(e2e::ReadFile(victim), "victim");
        c.check();
        // Removes links without following them, so the victim, which lies beside this directory,
        // stays. The next case starts with no directory at all.
        fs::remove_all(dir);
    }

    /* A relative state home means nothing: the home directory's ".local/state" serves. */
    ScopedEnv relative("XDG_STATE_HOME", "relative");
    ScopedEnv home("HOME", state);
    QuiloConnector other{};
    ASSERT_NE(QuiloConnectorConstruct(&other, nullptr, QUILO_CONNECTORVIEWSTYLE_Default, 8, "warning", nullptr,
                                      nullptr),
              nullptr);
    QuiloConnectorDestruct(&other);
    // With HOME set to the temporary directory, the fallback path starts there and the log does
    // not land in the real home directory.
    EXPECT_TRUE(fs::is_regular_file(state + "/.local/state/quilo/QuiloClient.log"));
    e2e::RemoveTempDir(state);
}

/* The scenarios of a connection, each from a fresh Ready connector. */
struct Scenario
{
    const char* name;
    std::function<void(QuiloConnectorTest&)> run;
    // Compared with what is left after run returns. A scenario that calls Take itself lists just
    // the remainder, which may be nothing.
    std::vector<std::string> heard;
    QuiloConnectorState end;
    std::vector<std::string> logged; /* in order, among the lines the scenario names */
};

// Adds the scenario parameter to the ordinary fixture, so each scenario gets its own connector,
// road and closing checks.
class QuiloConnectorScenarioTest : public QuiloConnectorTest, public ::testing::WithParamInterface<Scenario>
{
};

// Numbers in the expectations are the connector's reason values; 0 is an end the application asked
// for, and 7 is what reasons without a value of their own turn into.
const Scenario kScenarios[] = {
    {"null callbacks",
     [](QuiloConnectorTest& t) {
         // One missing callback is enough for a refusal, and it comes before a user is
         // constructed: the road has recorded nothing and the application hears nothing.
         EXPECT_FALSE(QuiloConnectorConnect(&t.connector, "h", "", "Ann", "room", OnSuccess, nullptr, OnDisconnected));
         EXPECT_TRUE(t.road.TakeCalls().empty());
     },
     {},
     QUILO_CONNECTORSTATE_Ready,
     {"Invalid callback pointers."}},
    {"a token whose user id has no @",
     [](QuiloConnectorTest& t) { EXPECT_FALSE(t.Connect(Token("ann"))); },
     {},
     QUILO_CONNECTORSTATE_Ready,
     {"user jid missing @ in token: ann", "Error setting tenant resourceId"}},
    {"a second connect while connecting",
     [](QuiloConnectorTest& t) {
         // The second attempt is refused without disturbing the first, whose failure is still
         // reported in full: "failure 0" and then "disconnected 7".
         EXPECT_TRUE(t.Connect(""));
         EXPECT_FALSE(t.Connect(""));
         t.road.LoginComplete(QUILO_USERLOGINRESULT_ConnectionFailed);
     },
     {"failure 0", "disconnected 7"},
     QUILO_CONNECTORSTATE_Ready,
     {"Connector state is not Ready when trying to establish new conneciton."}},
    {"disconnect in Ready",
     [](QuiloConnectorTest& t) { QuiloConnectorDisconnect(&t.connector); },
     {},
     QUILO_CONNECTORSTATE_Ready,
     {"QuiloConnectorDisconnect called when already in Ready state"}},
    {"disconnect while the login runs ends within the call",
     [](QuiloConnectorTest& t) {
         // Before the login has completed there is nothing to log out from, so the teardown waits
         // for no report. The user, the stored resource id and the watchdog are gone by the time
         // the call returns.
         ASSERT_TRUE(t.Connect(Token("ann@tenant")));
         EXPECT_EQ(t.State(), QUILO_CONNECTORSTATE_EstablishingConnection);
         QuiloConnectorDisconnect(&t.connector);
         EXPECT_EQ(Take(), std::vector<std::string>{"disconnected 0"}) << "before Disconnect returned";
         EXPECT_EQ(t.road.usersAlive, 0);
         EXPECT_EQ(ZelStringLength(&t.Impl()->resourceId), 0u);
         EXPECT_FALSE(t.WatchdogRunning());
     },
     {},
     QUILO_CONNECTORSTATE_Ready,
     {}},
    {"the full walk from Connected",
     [](QuiloConnectorTest& t) {
         // Teardown passes back through the states of the way up, with other meanings:
         // EnablingMedia waits for the disable, ConnectingToResource for the leave and
         // EstablishingConnection for the logout. The watchdog runs through all three, and the
         // application hears of the end once, after LoggedOut.
         t.ReachConnected();
         QuiloConnectorDisconnect(&t.connector);
         EXPECT_EQ(t.State(), QUILO_CONNECTORSTATE_EnablingMedia);
         EXPECT_TRUE(t.WatchdogRunning());
         t.road.Disabled(QUILO_ROOMMEDIADISABLEREASON_Disabled);
         EXPECT_EQ(t.State(), QUILO_CONNECTORSTATE_ConnectingToResource);
         EXPECT_TRUE(t.WatchdogRunning());
         t.road.Exited(QUILO_ROOMEXITREASON_Left);
         EXPECT_EQ(t.State(), QUILO_CONNECTORSTATE_EstablishingConnection);
         EXPECT_TRUE(t.WatchdogRunning());
         EXPECT_TRUE(Take().empty());
         t.road.LoggedOut(QUILO_USERLOGOUTREASON_LoggedOut);
         EXPECT_FALSE(t.WatchdogRunning());
         EXPECT_EQ(t.road.TakeCalls(),
                   (std::vector<std::string>{"disable", "leave", "no participants", "no messages", "no resources",
                                             "terminate room", "logout"}));
     },
     {"disconnected 0"},
     QUILO_CONNECTORSTATE_Ready,
     {}},
    {"the first reason of a walk is the one reported",
     [](QuiloConnectorTest& t) {
         // The first exit starts the teardown with reason 1. The disable then reports 6 and
         // another exit follows, but neither replaces the reason already held.
         t.ReachConnected();
         t.road.Exited(QUILO_ROOMEXITREASON_ConnectionLost);
         t.road.Disabled(QUILO_ROOMMEDIADISABLEREASON_MiscRemoteError);
         t.road.Exited(QUILO_ROOMEXITREASON_Booted);
         t.road.LoggedOut(QUILO_USERLOGOUTREASON_NoResponse);
     },
     {"disconnected 1"},
     QUILO_CONNECTORSTATE_Ready,
     {}},
    /* The application's own request carries reason 0, "none yet": the first step that reports
       another reason names the end. */
    {"a requested disconnect reports the first reason one of its steps gives",
     [](QuiloConnectorTest& t) {
         // The request starts at 0, the disable brings 6, and the connection losses after it would
         // each have given 1; 6 came first and stays.
         t.ReachConnected();
         QuiloConnectorDisconnect(&t.connector);
         t.road.Disabled(QUILO_ROOMMEDIADISABLEREASON_MiscRemoteError);
         t.road.Exited(QUILO_ROOMEXITREASON_SessionConnectionLost);
         t.road.LoggedOut(QUILO_USERLOGOUTREASON_ConnectionLost);
     },
     {"disconnected 6"},
     QUILO_CONNECTORSTATE_Ready,
     {}},
    {"a disconnect asked for while a loss ends the connection reports the loss",
     [](QuiloConnectorTest& t) {
         // The loss sets reason 1. The request that follows finds a reason already set and does
         // not turn it back to 0.
         t.ReachConnected();
         t.road.Exited(QUILO_ROOMEXITREASON_ConnectionLost);
         QuiloConnectorDisconnect(&t.connector);
         t.road.Disabled(QUILO_ROOMMEDIADISABLEREASON_Disabled);
         t.road.Exited(QUILO_ROOMEXITREASON_Left);
         t.road.LoggedOut(QUILO_USERLOGOUTREASON_LoggedOut);
     },
     {"disconnected 1"},
     QUILO_CONNECTORSTATE_Ready,
     {}},
    {"a rejected password",
     [](QuiloConnectorTest& t) {
         // A failed login needs no logout, so both callbacks have come by the time LoginComplete
         // returns.
         ASSERT_TRUE(t.Connect(Token("ann@tenant")));
         t.road.LoginComplete(QUILO_USERLOGINRESULT_InvalidPassword);
     },
     {"failure 5", "disconnected 7"},
     QUILO_CONNECTORSTATE_Ready,
     {"QuiloConnectorOnRoomFailed"}},
    {"a login that fails inside the connect",
     [](QuiloConnectorTest& t) {
         // The outcome arrives while the connector is still in Ready, because Connect has not
         // returned yet. The disconnect that follows a failure therefore finds nothing to end, as
         // the logged line shows, and the application hears the failure without a "disconnected".
         t.road.loginStarts = false;
         t.road.duringLogin = [&t] { t.road.LoginComplete(QUILO_USERLOGINRESULT_ConnectionFailed); };
         EXPECT_FALSE(t.Connect(Token("ann@tenant")));
         EXPECT_EQ(t.road.usersAlive, 0);
     },
     {"failure 0"},
     QUILO_CONNECTORSTATE_Ready,
     {"QuiloConnectorDisconnect called when already in Ready state"}},
    {"a login that reports its failure inside the call yet says it started",
     [](QuiloConnectorTest& t) {
         // The failure that was reported outweighs the true that the login call returns: Connect
         // gives false and the user is released, as if the login had not started.
         t.road.duringLogin = [&t] { t.road.LoginComplete(QUILO_USERLOGINRESULT_NoResponse); };
         EXPECT_FALSE(t.Connect(Token("ann@tenant")));
         EXPECT_EQ(t.road.usersAlive, 0);
     },
     {"failure 3"},
     QUILO_CONNECTORSTATE_Ready,
     {}},
    {"a second disconnect while the room terminates",
     [](QuiloConnectorTest& t) {
         // With disable and leave not starting, the teardown goes straight on to terminating the
         // room, where the hook asks for a disconnect again. That inner call has to be turned
         // away; the outer one goes on to the logout and a single "disconnected 0" is heard.
         t.ReachConnected();
         t.road.disableStarts = false;
         t.road.leaveStarts = false;
         t.road.duringTerminate = [&t] { QuiloConnectorDisconnect(&t.connector); };
         QuiloConnectorDisconnect(&t.connector);
         EXPECT_EQ(t.State(), QUILO_CONNECTORSTATE_EstablishingConnection);
         t.road.LoggedOut(QUILO_USERLOGOUTREASON_LoggedOut);
     },
     {"disconnected 0"},
     QUILO_CONNECTORSTATE_Ready,
     {"QuiloConnectorDisconnect: already disabling"}},
    {"media that fails after the route",
     [](QuiloConnectorTest& t) {
         // The failure is reported as soon as the media fails, and "disconnected 7" follows after
         // the exit and the logout. No Disabled is raised, because media that failed is not waited
         // for.
         ASSERT_TRUE(t.Connect(""));
         t.road.LoginComplete(QUILO_USERLOGINRESULT_OK);
         t.road.RoomCreated(QUILO_USERROOMCREATERESULT_OK);
         t.road.Entered(QUILO_ROOMENTERRESULT_OK);
         t.road.Route();
         EXPECT_EQ(t.State(), QUILO_CONNECTORSTATE_EnablingMedia);
         t.road.Failed(QUILO_ROOMMEDIAFAILREASON_MediaConnectionLost);
         t.road.Exited(QUILO_ROOMEXITREASON_Left);
         t.road.LoggedOut(QUILO_USERLOGOUTREASON_LoggedOut);
     },
     {"failure 13", "disconnected 7"},
     QUILO_CONNECTORSTATE_Ready,
     {"QuiloConnectorOnMediaFailed"}},
    {"a room that arrives after the disconnect is not taken",
     [](QuiloConnectorTest& t) {
         // The login is complete, so the disconnect waits for a logout while the room is still
         // being created. A room arriving in that time must not be copied or move the state, or it
         // would outlive the connection.
         ASSERT_TRUE(t.Connect(""));
         t.road.LoginComplete(QUILO_USERLOGINRESULT_OK);
         QuiloConnectorDisconnect(&t.connector);
         EXPECT_EQ(t.State(), QUILO_CONNECTORSTATE_EstablishingConnection);
         t.road.RoomCreated(QUILO_USERROOMCREATERESULT_OK);
         EXPECT_EQ(t.State(), QUILO_CONNECTORSTATE_EstablishingConnection);
         EXPECT_EQ(t.road.roomRecord.references, 0);
         t.road.LoggedOut(QUILO_USERLOGOUTREASON_LoggedOut);
     },
     {"disconnected 0"},
     QUILO_CONNECTORSTATE_Ready,
     {}},
};

TEST_P(QuiloConnectorScenarioTest, Walks)
{
    const Scenario& s = GetParam();
    s.run(*this);
    EXPECT_EQ(Take(), s.heard);
    EXPECT_EQ(State(), s.end);
    // An empty list means that the log is not checked, not that it must be silent.
    if (!s.logged.empty())
        EXPECT_EQ(log->Matching(s.logged), s.logged);
}

INSTANTIATE_TEST_SUITE_P(Connection, QuiloConnectorScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, so "null
                             // callbacks" becomes "null_callbacks". Scenario names must still
                             // differ after this change. The cast is needed because isalnum is
                             // undefined for negative values.
                             for (const char* c = info.param.name; *c; ++c)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST_F(QuiloConnectorTest, TheConnectChainCallsTheRoadInOrder)
{
    // Both settings are made before a user exists. The connector keeps them and hands them to the
    // user during the connect, after the display name and before the login.
    QuiloConnectorSetWebProxyAddressCredentials(&connector, "proxy:3128", "pat", "hunter2");
    QuiloConnectorSetCertificateAuthorityList(&connector, "-----BEGIN CERTIFICATE-----");
    // The part after the @ is joined to the resource id with an underscore: "room42" with this
    // user becomes "room42_tenant.example".
    const std::string token = Token("ann@tenant.example");
    ASSERT_TRUE(Connect(token, "room42"));
    EXPECT_EQ(State(), QUILO_CONNECTORSTATE_EstablishingConnection);
    road.LoginComplete(QUILO_USERLOGINRESULT_OK);
    EXPECT_EQ(State(), QUILO_CONNECTORSTATE_FindingResource);
    road.RoomCreated(QUILO_USERROOMCREATERESULT_OK);
    EXPECT_EQ(State(), QUILO_CONNECTORSTATE_ConnectingToResource);
    road.Entered(QUILO_ROOMENTERRESULT_OK);
    // Entering does not change the state by itself; the connector first asks for a media route,
    // and the route's arrival moves it to EnablingMedia.
    EXPECT_EQ(State(), QUILO_CONNECTORSTATE_ConnectingToResource);
    road.Route();
    EXPECT_EQ(State(), QUILO_CONNECTORSTATE_EnablingMedia);
    road.Enabled();
    EXPECT_EQ(State(), QUILO_CONNECTORSTATE_Connected);
    EXPECT_EQ(Take(), std::vector<std::string>{"success"});
    // Participant and message events are taken up before the room is entered, even though the
    // application registered no listeners. Without a recorder listener the connector unregisters
    // that one instead, hence "no recorder".
    EXPECT_EQ(road.TakeCalls(),
              (std::vector<std::string>{"user", "name Ann", "ca", "proxy proxy:3128 pat hunter2",
                                        "token login example.com:0 wss", "create room42_tenant.example",
                                        "participants", "messages", "no recorder", "enter", "route", "enable"}));
    /* Neither the token nor the proxy password reaches the log. */
    EXPECT_EQ(log->Count(token), 0u);
    EXPECT_EQ(log->Count("hunter2"), 0u);
    EXPECT_EQ(log->Count("signature"), 0u);
    /* Storing the proxy settings is silent; the connect that takes them logs its own steps. */
    EXPECT_EQ(log->Count("QuiloConnectorSetWebProxyAddressCredentials"), 0u);

    /* Releasing the handle while connected ends the connection without onDisconnected. */
    QuiloConnectorDestruct(&connector);
    // Tells TearDown that the handle is gone, so it is not destructed a second time.
    built = false;
    EXPECT_TRUE(Take().empty());
    // The release waits for no report: there is no "leave", and the user is terminated right
    // behind the logout instead of being given time to answer.
    EXPECT_EQ(road.TakeCalls(), (std::vector<std::string>{"disable", "no messages", "no resources", "terminate room",
                                                          "logout", "terminate user"}));
}

TEST_F(QuiloConnectorTest, AGuestLoginUsesTheResourceIdAsItStands)
{
    // A null token selects the guest login. There is no user id to take a tenant from, so the room
    // is created under the bare id "sandbox".
    ASSERT_TRUE(QuiloConnectorConnect(&connector, "example.com", nullptr, "Guest", "sandbox", OnSuccess, OnFailure,
                                      OnDisconnected));
    road.LoginComplete(QUILO_USERLOGINRESULT_OK);
    EXPECT_EQ(road.TakeCalls(), (std::vector<std::string>{"user", "name Guest", "proxy   ",
                                                          "guest login Guest example.com:0 wss", "create sandbox"}));
    EXPECT_EQ(log->Count("QuiloConnectorConnect logging into sandbox"), 1u);
    // Disabling ends the attempt on the spot and without a callback. It leads to Idle and not to
    // Ready, which is why the connect below is refused.
    QuiloConnectorDisable(&connector);
    EXPECT_EQ(State(), QUILO_CONNECTORSTATE_Idle);
    EXPECT_TRUE(Take().empty()) << "disabling reports nothing";
    EXPECT_FALSE(Connect("")) << "Idle is final";
}

/* Every row of the three result tables, "any other" included: a value inside the enumeration's
   range that names no enumerator. */
TEST_F(QuiloConnectorTest, ResultTables)
{
    // The result is kept as a plain number, so one type serves the three result enumerations and
    // can also hold a value without an enumerator.
    struct Row
    {
        const char* stage;
        int32_t result;
        std::vector<std::string> heard;
    };
    // A failed login gives two numbers that are derived separately: lost, timed out, unanswered
    // and terminated logins keep a disconnect reason of their own, 1 to 4, while the others end in
    // 7. Failures at create or enter end in 7 throughout.
    const Row rows[] = {
        {"login", QUILO_USERLOGINRESULT_ConnectionFailed, {"failure 0", "disconnected 7"}},
        {"login", QUILO_USERLOGINRESULT_ConnectionLost, {"failure 1", "disconnected 1"}},
        {"login", QUILO_USERLOGINRESULT_ConnectionTimeout, {"failure 2", "disconnected 2"}},
        {"login", QUILO_USERLOGINRESULT_NoResponse, {"failure 3", "disconnected 3"}},
        {"login", QUILO_USERLOGINRESULT_Terminated, {"failure 4", "disconnected 4"}},
        {"login", QUILO_USERLOGINRESULT_InvalidUser, {"failure 5", "disconnected 7"}},
        {"login", QUILO_USERLOGINRESULT_InvalidPassword, {"failure 5", "disconnected 7"}},
        {"login", QUILO_USERLOGINRESULT_MiscAuthError, {"failure 5", "disconnected 7"}},
        {"login", QUILO_USERLOGINRESULT_Cancelled, {"failure 16", "disconnected 7"}},
        {"login", QUILO_USERLOGINRESULT_MiscError, {"failure 16", "disconnected 7"}},
        {"login", QUILO_USERLOGINRESULT_WebProxyAuthenticationRequired, {"failure 16", "disconnected 7"}},
        {"login", 15, {"failure 16", "disconnected 7"}},
        {"create", QUILO_USERROOMCREATERESULT_NoResponse, {"failure 7", "disconnected 7"}},
        {"create", QUILO_USERROOMCREATERESULT_NotFound, {"failure 16", "disconnected 7"}},
        {"create", QUILO_USERROOMCREATERESULT_Unauthorized, {"failure 8", "disconnected 7"}},
        {"create", QUILO_USERROOMCREATERESULT_MiscLocalError, {"failure 14", "disconnected 7"}},
        {"create", QUILO_USERROOMCREATERESULT_MiscRemoteError, {"failure 15", "disconnected 7"}},
        {"create", QUILO_USERROOMCREATERESULT_DuplicateName, {"failure 16", "disconnected 7"}},
        {"create", 7, {"failure 16", "disconnected 7"}},
        {"enter", QUILO_ROOMENTERRESULT_Cancelled, {"failure 16", "disconnected 7"}},
        {"enter", QUILO_ROOMENTERRESULT_NoResponse, {"failure 7", "disconnected 7"}},
        {"enter", QUILO_ROOMENTERRESULT_InvalidPassword, {"failure 8", "disconnected 7"}},
        {"enter", QUILO_ROOMENTERRESULT_UnknownRoom, {"failure 8", "disconnected 7"}},
        {"enter", QUILO_ROOMENTERRESULT_RoomFull, {"failure 9", "disconnected 7"}},
        {"enter", QUILO_ROOMENTERRESULT_NotMember, {"failure 10", "disconnected 7"}},
        {"enter", QUILO_ROOMENTERRESULT_Banned, {"failure 11", "disconnected 7"}},
        {"enter", QUILO_ROOMENTERRESULT_MiscLocalError, {"failure 14", "disconnected 7"}},
        {"enter", QUILO_ROOMENTERRESULT_MiscRemoteError, {"failure 15", "disconnected 7"}},
        {"enter", 15, {"failure 16", "disconnected 7"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.stage) + " " + std::to_string(row.result));
        // One connector serves all the rows, so each row must bring it back to Ready or the next
        // connect is refused.
        ASSERT_TRUE(Connect(Token("ann@tenant")));
        if (std::string(row.stage) == "login")
            road.LoginComplete(static_cast<QuiloUserLoginResult>(row.result));
        else
        {
            road.LoginComplete(QUILO_USERLOGINRESULT_OK);
            if (std::string(row.stage) == "create")
                road.RoomCreated(static_cast<QuiloUserRoomCreateResult>(row.result));
            else
            {
                road.RoomCreated(QUILO_USERROOMCREATERESULT_OK);
                road.Entered(static_cast<QuiloRoomEnterResult>(row.result));
                // The room copied at RoomCreated has already been given back here, although the
                // logout is still outstanding.
                EXPECT_EQ(State(), QUILO_CONNECTORSTATE_EstablishingConnection) << "terminated the room, logging out";
                EXPECT_EQ(road.roomRecord.references, 0);
            }
            EXPECT_TRUE(Take().size() == 1u) << "the failure first";
            // Past the login a failure also needs a logout, so "disconnected" comes only with this
            // report.
            road.LoggedOut(QUILO_USERLOGOUTREASON_LoggedOut);
            // The failure has already been taken from the list above, so its entry is dropped from
            // the expectation. For {"failure 7", "disconnected 7"} just "disconnected 7" remains
            // to compare.
            std::vector<std::string> expected = row.heard;
            expected.erase(expected.begin());
            EXPECT_EQ(Take(), expected);
            EXPECT_EQ(State(), QUILO_CONNECTORSTATE_Ready);
            continue;
        }
        EXPECT_EQ(Take(), row.heard);
        EXPECT_EQ(State(), QUILO_CONNECTORSTATE_Ready);
    }
}

/* The end-of-connection reasons of exits and media disabling. */
TEST_F(QuiloConnectorTest, ReasonsThatEndAConnection)
{
    struct Row
    {
        bool exit;
        int32_t reason;
        int expected;
    };
    const Row rows[] = {
        {true, QUILO_ROOMEXITREASON_Left, 0},           {true, QUILO_ROOMEXITREASON_SessionConnectionLost, 1},
        {true, QUILO_ROOMEXITREASON_MembershipConnectionLost, 1}, {true, QUILO_ROOMEXITREASON_NoResponse, 3},
        {true, QUILO_ROOMEXITREASON_ProtocolViolation, 7}, {true, QUILO_ROOMEXITREASON_ShuttingDown, 4},
        {true, QUILO_ROOMEXITREASON_MiscLocalError, 5}, {true, QUILO_ROOMEXITREASON_MiscRemoteError, 6},
        {true, 15, 7},
        {false, QUILO_ROOMMEDIADISABLEREASON_SessionTerminated, 1},
        {false, QUILO_ROOMMEDIADISABLEREASON_ConferenceDestroyed, 4},
        {false, QUILO_ROOMMEDIADISABLEREASON_MiscLocalError, 5}, {false, 15, 7},
    };
    // No teardown step will report, so a single event runs the whole way to Ready inside its own
    // call. The reason heard can then come from that event alone.
    road.disableStarts = road.leaveStarts = road.logoutStarts = false;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.exit) + " " + std::to_string(row.reason));
        ReachConnected();
        if (row.exit)
            road.Exited(static_cast<QuiloRoomExitReason>(row.reason));
        else
            road.Disabled(static_cast<QuiloRoomMediaDisableReason>(row.reason));
        EXPECT_EQ(Take(), std::vector<std::string>{"disconnected " + std::to_string(row.expected)});
        EXPECT_EQ(State(), QUILO_CONNECTORSTATE_Ready);
    }
}

TEST_F(QuiloConnectorTest, TheWatchdogEndsAStalledTeardownOnTheTimerThread)
{
    ReachConnected();
    // The delay is in nanoseconds, so this is 20 ms. It has to be set before the disconnect, which
    // is what starts the watchdog.
    QuiloConnectorSetWatchdogDelay_(&connector, 20000000LL);
    QuiloConnectorDisconnect(&connector); /* the room never answers */
    ASSERT_TRUE(AwaitHeard(1));
    EXPECT_EQ(Take(), std::vector<std::string>{"disconnected 0"});
    EXPECT_EQ(State(), QUILO_CONNECTORSTATE_Ready);
    {
        std::lock_guard<std::mutex> hold(gLock);
        // The test thread is blocked waiting, so the end must have been reported from another
        // thread.
        EXPECT_NE(gDisconnectedOn, std::this_thread::get_id());
    }
    // The list is read right after the callback was heard, so the connector must have made these
    // calls before it told the application. The watchdog skips the leave and does not wait for the
    // logout.
    EXPECT_EQ(road.TakeCalls(), (std::vector<std::string>{"disable", "no messages", "no resources", "terminate room",
                                                          "logout", "terminate user"}));
}

/* A busy machine's logout outlives the watchdog after the room's leave reported a loss: the
   watchdog reports the loss, the first reason the walk was given. */
TEST_F(QuiloConnectorTest, TheWatchdogReportsTheFirstReasonARequestedDisconnectWasGiven)
{
    ReachConnected();
    QuiloConnectorSetWatchdogDelay_(&connector, 20000000LL);
    QuiloConnectorDisconnect(&connector);
    // The disable answers without a reason of its own and leaves the requested 0 standing; the
    // exit below then sets 1.
    road.Disabled(QUILO_ROOMMEDIADISABLEREASON_Disabled);
    road.Exited(QUILO_ROOMEXITREASON_SessionConnectionLost);
    /* No look at the state between: the 20 ms watchdog may already have ended the walk. */
    ASSERT_TRUE(AwaitHeard(1)); /* the logout never reports */
    EXPECT_EQ(Take(), std::vector<std::string>{"disconnected 1"});
    EXPECT_EQ(State(), QUILO_CONNECTORSTATE_Ready);
}

/* The server ends the user's connection under a room that is up and whose steps never answer:
   the watchdog ends the walk, with the reason the first loss gave. */
TEST_F(QuiloConnectorTest, AConnectionLostUnderTheRoomIsEndedByTheWatchdog)
{
    for (const QuiloConnectorState at : {QUILO_CONNECTORSTATE_Connected, QUILO_CONNECTORSTATE_EnablingMedia})
    {
        SCOPED_TRACE(at);
        // The second round starts on the same connector, which works only because the first one
        // ended in Ready.
        ReachConnected();
        /* The watchdog's expiry is run by hand below. */
        QuiloConnectorSetWatchdogDelay_(&connector, 3600000000000LL);
        if (at == QUILO_CONNECTORSTATE_EnablingMedia)
        {
            /* A loss the room reported first has started a walk that waits on the room. */
            road.Exited(QUILO_ROOMEXITREASON_MembershipConnectionLost);
            ASSERT_EQ(State(), QUILO_CONNECTORSTATE_EnablingMedia);
        }
        road.TakeCalls();
        // In Connected this is the first reason, and it gives 4. In the other round the room's
        // loss has already set 1, and this report must not replace it.
        road.LoggedOut(QUILO_USERLOGOUTREASON_Terminated);
        EXPECT_TRUE(WatchdogRunning()) << "the walk waits on the room";
        EXPECT_EQ(Take(), std::vector<std::string>{});
        // Called directly, so the end is reached on this thread before the call returns and the
        // checks below need no waiting. The real timer is an hour away.
        QuiloConnectorTimerCallback_(&Impl()->timer, Impl());
        EXPECT_EQ(Take(), std::vector<std::string>{at == QUILO_CONNECTORSTATE_Connected ? "disconnected 4"
                                                                                        : "disconnected 1"});
        EXPECT_EQ(State(), QUILO_CONNECTORSTATE_Ready);
        const std::vector<std::string> calls = road.TakeCalls();
        // Looks for the two calls without fixing the whole list, since the two rounds reach this
        // point by different routes.
        EXPECT_NE(std::find(calls.begin(), calls.end(), "terminate room"), calls.end());
        EXPECT_NE(std::find(calls.begin(), calls.end(), "terminate user"), calls.end());
        EXPECT_EQ(road.usersAlive, 0);
    }
}

/* The engine reports a step's outcome on its own thread, under locks that the step itself may take
   (ending the room's member takes its subscribers' listener locks): the report must find the
   connector's lock free while the step runs, and may move the walk on from there. */
TEST_F(QuiloConnectorTest, AReportFromTheEngineThreadWhileTheDisableRunsMovesTheWalkOn)
{
    ReachConnected();
    // Guards the finished flag alone. It has no part in the connector's locking.
    std::mutex m;
    std::condition_variable done;
    bool finished = false, reported = false;
    std::thread engine;
    /* Joined after the disconnect: a report held up by the lock ends once the lock is free. */
    road.duringDisable = [&]
    {
        engine = std::thread(
            [&]
            {
                road.Disabled(QUILO_ROOMMEDIADISABLEREASON_Disabled);
                std::lock_guard<std::mutex> hold(m);
                finished = true;
                done.notify_all();
            });
        std::unique_lock<std::mutex> hold(m);
        // Gives false after 10 seconds if the report is held up, so a connector that kept its lock
        // during the disable would fail here and not hang.
        reported = done.wait_for(hold, std::chrono::seconds(10), [&] { return finished; });
    };
    QuiloConnectorDisconnect(&connector);
    engine.join();
    // The hook refers to locals of this test, while the road lives on until TearDown, so it is
    // removed before they go out of scope.
    road.duringDisable = nullptr;
    EXPECT_TRUE(reported) << "the engine thread's report waited for the connector's lock";
    EXPECT_EQ(State(), QUILO_CONNECTORSTATE_ConnectingToResource);
    // The leave must appear once, although both the report on the engine thread and the returning
    // disable call could have moved the walk on.
    EXPECT_EQ(road.TakeCalls(), (std::vector<std::string>{"disable", "leave"}));
    road.Exited(QUILO_ROOMEXITREASON_Left);
    road.LoggedOut(QUILO_USERLOGOUTREASON_LoggedOut);
    EXPECT_EQ(Take(), std::vector<std::string>{"disconnected 0"});
    EXPECT_EQ(State(), QUILO_CONNECTORSTATE_Ready);
}

TEST_F(QuiloConnectorTest, TheRoomAndUserRelaysReachTheApplication)
{
    /* Registered before connecting: stored, and given to the room once it exists. */
    EXPECT_TRUE(QuiloConnectorRegisterParticipantEventListener(&connector, OnJoined, nullptr, nullptr, nullptr));
    EXPECT_TRUE(QuiloConnectorRegisterMessageEventListener(&connector, OnMessage));
    EXPECT_TRUE(QuiloConnectorRegisterRecorderInCallEventListener(&connector, OnRecorder));
    EXPECT_TRUE(QuiloConnectorRegisterWebProxyEventListener(&connector, OnProxyCredentials));
    // With no room or user yet, nothing reaches the road. The listeners are held by the connector
    // until the connection is made.
    EXPECT_TRUE(road.TakeCalls().empty());
    ReachConnected();
    QuiloRoom room = road.Room();
    // The events are raised with null participants and messages, and the connector passes them on
    // all the same.
    road.onJoined(&room, nullptr);
    road.onMessage(&room, nullptr, nullptr);
    road.onRecorder(&room, ZEL_TRUE);
    road.onProxy(&road.user);
    EXPECT_EQ(Take(), (std::vector<std::string>{"joined", "message", "recorder 1", "proxy credentials"}));
    EXPECT_EQ(log->Count("QuiloConnectorOnMessageReceived No Participant"), 1u);
    EXPECT_EQ(log->Count("recordingState 1"), 1u);

    /* Registering while connected goes to the room at once; unregistering clears the slot. */
    EXPECT_TRUE(QuiloConnectorUnregisterParticipantEventListener(&connector));
    // Registering empty callbacks still goes to the room, so the event below does arrive at the
    // connector, which then has nobody to tell.
    EXPECT_TRUE(QuiloConnectorRegisterParticipantEventListener(&connector, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(road.TakeCalls(), (std::vector<std::string>{"no participants", "participants"}));
    road.onJoined(&room, nullptr);
    EXPECT_TRUE(Take().empty());
}

/* The state is read on other threads while the walk runs on this one. */
TEST_F(QuiloConnectorTest, TheStateIsReadWhileTheConnectionMoves)
{
    // The values read are thrown away; what counts is that the 20 walks end the same while another
    // thread keeps asking for the state.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop)
            (void)QuiloConnectorGetState(&connector);
    });
    for (int i = 0; i < 20; ++i)
    {
        ReachConnected();
        QuiloConnectorDisconnect(&connector);
        road.Disabled(QUILO_ROOMMEDIADISABLEREASON_Disabled);
        road.Exited(QUILO_ROOMEXITREASON_Left);
        road.LoggedOut(QUILO_USERLOGOUTREASON_LoggedOut);
        EXPECT_EQ(Take(), std::vector<std::string>{"disconnected 0"});
    }
    stop = true;
    // The reader uses the fixture's connector and must be joined before TearDown destructs it. A
    // thread object that is still joinable would also end the program when destroyed.
    reader.join();
}

/* ---- over the engine's own user, towards a host that refuses ---- */

QuiloConnector gReleasedInCallback{};
// Arms a single release. The callback swaps it back to false as it reads it, so the handle is
// destructed once per round.
std::atomic<bool> gReleaseInCallback{false};

/* Heard only once the handle is gone, so that the test goes on with no release in flight. */
void ReleaseOnDisconnected(QuiloConnector* c, QuiloConnectorDisconnectReason reason)
{
    if (gReleaseInCallback.exchange(false))
        QuiloConnectorDestruct(&gReleasedInCallback);
    OnDisconnected(c, reason);
}

/* The login fails on an engine thread; the application releases its connector there, inside the last
   callback, while the user's own report is still on that thread's stack. */
TEST(QuiloConnectorRealUserTest, ARefusedLoginFailsThenDisconnectsAndTheHandleMayGoInsideTheCallback)
{
    Take();
    ASSERT_TRUE(QuiloConnectorInitialize());
    // Read after QuiloConnectorInitialize, so whatever start that call holds is part of the number
    // each round must return to.
    const int32_t starts = QuiloClientGetStartCount();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_NE(QuiloConnectorConstruct(&gReleasedInCallback, nullptr, QUILO_CONNECTORVIEWSTYLE_Default, 4, nullptr,
                                          nullptr, nullptr),
                  nullptr);
        // Armed before the connect, because the callback may run on another thread before Connect
        // has returned.
        gReleaseInCallback = true;
        ASSERT_TRUE(QuiloConnectorConnect(&gReleasedInCallback, "127.0.0.1", Token("ann@tenant").c_str(), "Ann",
                                          "room", OnSuccess, OnFailure, ReleaseOnDisconnected));
        ASSERT_TRUE(AwaitHeard(2));
        std::vector<std::string> heard = Take();
        ASSERT_EQ(heard.size(), 2u);
        // rfind with position 0 tests for a prefix. It is the kind and order of the two callbacks
        // that are checked, not their numbers.
        EXPECT_EQ(heard[0].rfind("failure ", 0), 0u) << heard[0];
        EXPECT_EQ(heard[1].rfind("disconnected ", 0), 0u) << heard[1];
        {
            std::lock_guard<std::mutex> hold(gLock);
            // The release ran directly before OnDisconnected on the same thread, so this also
            // shows that the handle went on a thread other than the test's.
            EXPECT_NE(gDisconnectedOn, std::this_thread::get_id());
        }
        /* Heard inside the last callback: the connector goes once that callback has returned. */
        QuiloConnectorAwaitReleases_();
        EXPECT_EQ(QuiloClientGetStartCount(), starts);
    }
    QuiloConnectorUninitialize();
}

/* ---- the room's resource manager and chat, which only a connected connector reaches ---- */

QuiloRoomOnAvailableResourcesChanged gOnResources = nullptr;
// Filled in by the fake registration together with gOnResources. The connector's unregistering
// does not clear them, so a test can still raise a late event.
QuiloRoomOnMaxRemoteSourcesChanged gOnMaxSources = nullptr;

// The four numbers are written in argument order, so two that were swapped on the way through the
// connector would show.
void OnResources(QuiloConnector*, uint32_t cpuEncode, uint32_t cpuDecode, uint32_t send, uint32_t receive)
{
    Hear("resources " + std::to_string(cpuEncode) + " " + std::to_string(cpuDecode) + " " + std::to_string(send) +
         " " + std::to_string(receive));
}
void OnMaxSources(QuiloConnector*, uint32_t count)
{
    Hear("max sources " + std::to_string(count));
}

// Extends the road by two room operations that belong to a second table, the one for forwarded
// calls. The base fixture still supplies the connection itself.
class QuiloConnectorRoomForwardTest : public QuiloConnectorTest
{
public:
    // Starts as a copy of the engine's table and has two entries replaced, so the others keep what
    // the engine put there.
    QuiloConnectorEndpointOperations_ endpointOperations = *QuiloConnectorGetEngineEndpointOperations_();
    void SetUp() override
    {
        QuiloConnectorTest::SetUp();
        endpointOperations.RoomRegisterResourceManagerEventListener =
            [](QuiloRoom* room, QuiloRoomOnAvailableResourcesChanged a, QuiloRoomOnMaxRemoteSourcesChanged b) -> ZelBool {
            // Comparing implementation pointers shows that the connector passed the room it is
            // connected to; another handle would be recorded as "resources elsewhere".
            gRoad->Call(room->implementation == gRoad->Room().implementation ? "resources" : "resources elsewhere");
            gOnResources = a;
            gOnMaxSources = b;
            return ZEL_TRUE;
        };
        endpointOperations.RoomSendMessage = [](QuiloRoom* room, const char* message) -> ZelBool {
            gRoad->Call(std::string(room->implementation == gRoad->Room().implementation ? "send " : "send elsewhere ") +
                        message);
            return ZEL_TRUE;
        };
        QuiloConnectorSetEndpointOperations_(&endpointOperations);
    }
    void TearDown() override
    {
        // Undone before the base fixture's TearDown, in the reverse order of SetUp.
        QuiloConnectorSetEndpointOperations_(nullptr);
        QuiloConnectorTest::TearDown();
    }
};

TEST_F(QuiloConnectorRoomForwardTest, TheResourceManagerRegistersOnlyWhileConnected)
{
    /* Refused before the connection, with the callbacks kept but not registered for it. */
    EXPECT_FALSE(QuiloConnectorRegisterResourceManagerEventListener(&connector, OnResources, OnMaxSources));
    EXPECT_FALSE(QuiloConnectorSendChatMessage(&connector, "hello"));
    ASSERT_TRUE(Connect(Token("ann@tenant")));
    road.LoginComplete(QUILO_USERLOGINRESULT_OK);
    road.RoomCreated(QUILO_USERROOMCREATERESULT_OK);
    road.Entered(QUILO_ROOMENTERRESULT_OK);
    road.Route();
    // One step before Connected the calls are still refused: having a room is not enough, the
    // media has to be enabled too.
    ASSERT_EQ(State(), QUILO_CONNECTORSTATE_EnablingMedia);
    EXPECT_FALSE(QuiloConnectorRegisterResourceManagerEventListener(&connector, OnResources, OnMaxSources));
    EXPECT_FALSE(QuiloConnectorSendChatMessage(&connector, "hello"));
    EXPECT_FALSE(QuiloConnectorUnregisterResourceManagerEventListener(&connector));
    road.Enabled();
    ASSERT_EQ(Take(), std::vector<std::string>{"success"});
    road.TakeCalls();

    ASSERT_TRUE(QuiloConnectorRegisterResourceManagerEventListener(&connector, OnResources, OnMaxSources));
    ASSERT_TRUE(QuiloConnectorSendChatMessage(&connector, "hello"));
    // The refused attempts above left no trace on the road, and each accepted call reaches the
    // room once.
    EXPECT_EQ(road.TakeCalls(), (std::vector<std::string>{"resources", "send hello"}));
    QuiloRoom room = road.Room();
    gOnResources(&room, 1, 2, 3, 4);
    gOnMaxSources(&room, 5);
    EXPECT_EQ(Take(), (std::vector<std::string>{"resources 1 2 3 4", "max sources 5"}));
    EXPECT_EQ(log->Count("QuiloConnectorOnAvailableResourcesChanged CPU: 1/2 BW: 3/4"), 1u);
    EXPECT_EQ(log->Count("QuiloConnectorOnMaxRemoteSourcesChanged 5"), 1u);

    /* Unregistering clears the slots: a late event reaches nobody. */
    EXPECT_TRUE(QuiloConnectorUnregisterResourceManagerEventListener(&connector));
    EXPECT_EQ(road.TakeCalls(), std::vector<std::string>{"no resources"});
    // Raised through the callback kept from the registration, as a room would that had the event
    // under way when the listener was removed.
    gOnResources(&room, 1, 2, 3, 4);
    EXPECT_TRUE(Take().empty());
}

} // namespace QUILO_UNITY_ID
} // namespace
