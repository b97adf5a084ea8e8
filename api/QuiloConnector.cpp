/*
 * Runs a connector's conference connection as a ladder of states: Ready, EstablishingConnection,
 * FindingResource, ConnectingToResource, EnablingMedia, Connected. QuiloConnectorConnect starts a
 * login, and the engine's reports start the steps that follow, up to onSuccess. DisconnectWalk_
 * goes down the same ladder, waiting for a report after each step that started, while a timer ends
 * a stalled walk through QuiloConnectorTerminate. Engine objects carry a weak pointer to the
 * connector, which the relays turn into a strong handle before use. The lock guards the state, the
 * user and the room, and is released around application callbacks and engine steps that may report
 * back.
 */
#include "api/QuiloConnector.h"

#include "api/QuiloClient.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloRgbaImage.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

#include <new>
#include <utility>
#include <string.h>

#define QUILO_CONNECTOR_LOG(level, ...) ZEL_LOG((level), QuiloConnectorGetLogCategory(), __VA_ARGS__)

namespace
{

// -1 stands for no registered category, before QuiloConnectorModuleInitialize_ and again after the
// uninitialize. Atomic, because log lines read it from engine and application threads alike.
std::atomic<int> gCategory_{-1};
/* Never destroyed: a release thread may still be leaving when the process exits. */
QuiloReleases_& gReleases_ = *new QuiloReleases_;

// QuiloConnectorConstruct copies the style into an int32_t with memcpy; with another size that
// copy would read past the enumeration or leave part of it out.
static_assert(sizeof(QuiloConnectorViewStyle) == sizeof(int32_t));

// Starting value of each connector's watchdogDelay: how long a started teardown step may wait for
// its report before QuiloConnectorTimerCallback_ ends the connection by force.
const ZelTime kWatchdogDelay_ = 10000000000LL;
// The buffer below takes four bytes per pixel, 640 * 360 * 4 = 921600 in all. Its size follows
// from these two constants, and the QuiloRgbaImage made during construction repeats them, so
// change the dimensions here and nowhere else.
const uint32_t kPlaceholderWidth_ = 640;
const uint32_t kPlaceholderHeight_ = 360;
/* Fully transparent: a view with nobody to show stays the application's background. */
const uint8_t kPlaceholderImage_[kPlaceholderWidth_ * kPlaceholderHeight_ * 4] = {};

void EngineUserDestruct_(QuiloUser* user)
{
    QuiloUserDestruct(user);
}

// Filled by position, so the entries must stay in the order of the fields of
// QuiloConnectorOperations_. Two neighbours whose function types agree, such as two of the
// unregister calls, could be swapped without a compile error.
const QuiloConnectorOperations_ kEngineOperations_ = {
    QuiloUserConstruct,
    EngineUserDestruct_,
    QuiloUserSetUserData,
    QuiloUserGetUserData,
    QuiloUserSetDisplayName,
    QuiloUserSetCA,
    QuiloUserSetWebProxyAddressCredentials,
    QuiloUserLoginWithTenantToken,
    QuiloUserLoginAsGuest,
    QuiloUserLogout,
    QuiloUserTerminateClientUser_,
    QuiloUserCreateRoomWithId,
    QuiloRoomConstructCopy,
    QuiloRoomDestruct,
    QuiloRoomSetUserData,
    QuiloRoomGetUserData,
    QuiloRoomRegisterParticipantEventListener,
    QuiloRoomUnregisterParticipantEventListener,
    QuiloRoomRegisterMessageEventListener,
    QuiloRoomUnregisterMessageEventListener,
    QuiloRoomRegisterRecorderInCallEventListener,
    QuiloRoomUnregisterRecorderInCallEventListener,
    QuiloRoomUnregisterResourceManagerEventListener,
    QuiloRoomSetMediaFailedCallback_,
    QuiloRoomEnter,
    QuiloRoomAcquireMediaRoute,
    QuiloRoomEnableMedia,
    QuiloRoomDisableMedia,
    QuiloRoomLeave,
    QuiloRoomTerminate,
};

// The table in force. Connect, the disconnect walk and terminate load the pointer once and keep it
// for the run, while the relays and the unlocked step helpers load it at each call. A table
// swapped in during a connection would therefore serve part of that connection's calls.
std::atomic<const QuiloConnectorOperations_*> gOperations_{&kEngineOperations_};

const QuiloConnectorOperations_* Ops_()
{
    return gOperations_.load();
}

// Gives NULL for a NULL handle and for one whose object is NULL, as after QuiloConnectorDestruct.
// The public calls build their null check on this.
QuiloConnectorImpl* Impl_(const QuiloConnector* connector)
{
    return connector ? static_cast<QuiloConnectorImpl*>(connector->object) : NULL;
}

QuiloEndpointImpl* EndpointImpl_(QuiloConnectorImpl* impl)
{
    return static_cast<QuiloEndpointImpl*>(impl->endpoint.object);
}

int64_t Now_()
{
    return static_cast<int64_t>(ZelTimeGetCurrentWallTime());
}

bool Empty_(const char* text)
{
    return text == NULL || text[0] == '\0';
}

typedef QuiloConnectorLocked_ Locked_;

// The field is atomic, so a lone read needs no lock. A decision that leads to a change of state
// must read it under impl->lock, or another thread may move it in between.
QuiloConnectorState State_(QuiloConnectorImpl* impl)
{
    return static_cast<QuiloConnectorState>(impl->state.load());
}

// Called with impl->lock held at each place in this code; construction writes the field directly,
// before other threads know the record.
void SetState_(QuiloConnectorImpl* impl, QuiloConnectorState state)
{
    impl->state.store(state);
}

// Tells the application why the connection failed, without changing the state: the callers follow
// it with QuiloConnectorDisconnect_, which takes the connection down. Call it without the lock,
// since the application may call back into the connector from here.
void Fail_(Locked_& c, QuiloConnectorFailReason reason)
{
    QuiloConnectorOnFailure onFailure = c.impl->onFailure.load();
    if (onFailure != NULL)
        onFailure(&c.handle, reason);
}

/* Is the event's source the connection's own user or room? A late event of an earlier connection
   must not move the present one. Under the lock. */
bool OwnUser_(QuiloConnectorImpl* impl, const QuiloUser* user)
{
    return user != NULL && impl->user.object != NULL && user->object == impl->user.object;
}

// Rooms are matched by their implementation pointer and users by their object. The handle an event
// brings is another copy than impl->room, so comparing handle addresses would reject the
// connection's own events.
bool OwnRoom_(QuiloConnectorImpl* impl, const QuiloRoom* room)
{
    return room != NULL && impl->room.implementation != NULL && room->implementation == impl->room.implementation;
}

/* ---- result tables ---- */

struct LoginRow_
{
    QuiloUserLoginResult result;
    QuiloConnectorFailReason fail;
    QuiloConnectorDisconnectReason disconnect;
};

// A login result needs two answers, one for onFailure and one for onDisconnected, hence rows of
// three. ConnectionTimeout gives ConnectionTimeout for both, while InvalidPassword gives
// InvalidToken and MiscError. A result without a row gets MiscError twice, the starting values in
// FromUserOnLoginCompleteCallback_.
constexpr LoginRow_ kLoginRows_[] = {
    {QUILO_USERLOGINRESULT_ConnectionFailed, QUILO_CONNECTORFAILREASON_ConnectionFailed,
     QUILO_CONNECTORDISCONNECTREASON_MiscError},
    {QUILO_USERLOGINRESULT_ConnectionLost, QUILO_CONNECTORFAILREASON_ConnectionLost,
     QUILO_CONNECTORDISCONNECTREASON_ConnectionLost},
    {QUILO_USERLOGINRESULT_ConnectionTimeout, QUILO_CONNECTORFAILREASON_ConnectionTimeout,
     QUILO_CONNECTORDISCONNECTREASON_ConnectionTimeout},
    {QUILO_USERLOGINRESULT_NoResponse, QUILO_CONNECTORFAILREASON_NoResponse,
     QUILO_CONNECTORDISCONNECTREASON_NoResponse},
    {QUILO_USERLOGINRESULT_Terminated, QUILO_CONNECTORFAILREASON_Terminated,
     QUILO_CONNECTORDISCONNECTREASON_Terminated},
    {QUILO_USERLOGINRESULT_InvalidUser, QUILO_CONNECTORFAILREASON_InvalidToken,
     QUILO_CONNECTORDISCONNECTREASON_MiscError},
    {QUILO_USERLOGINRESULT_InvalidPassword, QUILO_CONNECTORFAILREASON_InvalidToken,
     QUILO_CONNECTORDISCONNECTREASON_MiscError},
    {QUILO_USERLOGINRESULT_MiscAuthError, QUILO_CONNECTORFAILREASON_InvalidToken,
     QUILO_CONNECTORDISCONNECTREASON_MiscError},
};

// Scans the rows in order and returns the first match, or otherwise when none fits. The value
// comes in as a plain number, so one outside the enumeration simply finds no row. Map_(kExitRows_,
// QUILO_ROOMEXITREASON_Booted, MiscError) passes over the rows before Booted and returns
// Terminated. The row count N is deduced from the array, so a table can grow without other
// changes.
template <typename From, typename To, size_t N>
To Map_(const std::pair<From, To> (&rows)[N], int32_t value, To otherwise)
{
    for (const auto& row : rows)
        if (static_cast<int32_t>(row.first) == value)
            return row.second;
    return otherwise;
}

// An OK result that arrives without a room is looked up here too; it has no row and so is reported
// as MiscError.
constexpr std::pair<QuiloUserRoomCreateResult, QuiloConnectorFailReason> kRoomCreateRows_[] = {
    {QUILO_USERROOMCREATERESULT_NoResponse, QUILO_CONNECTORFAILREASON_NoResponseFromResource},
    {QUILO_USERROOMCREATERESULT_NotFound, QUILO_CONNECTORFAILREASON_MiscError},
    {QUILO_USERROOMCREATERESULT_Unauthorized, QUILO_CONNECTORFAILREASON_InvalidResourceId},
    {QUILO_USERROOMCREATERESULT_MiscLocalError, QUILO_CONNECTORFAILREASON_MiscLocalError},
    {QUILO_USERROOMCREATERESULT_MiscRemoteError, QUILO_CONNECTORFAILREASON_MiscRemoteError},
};

// InvalidPassword and UnknownRoom both become InvalidResourceId, so the application cannot tell a
// wrong room password from a wrong room.
constexpr std::pair<QuiloRoomEnterResult, QuiloConnectorFailReason> kEnterRows_[] = {
    {QUILO_ROOMENTERRESULT_NoResponse, QUILO_CONNECTORFAILREASON_NoResponseFromResource},
    {QUILO_ROOMENTERRESULT_InvalidPassword, QUILO_CONNECTORFAILREASON_InvalidResourceId},
    {QUILO_ROOMENTERRESULT_UnknownRoom, QUILO_CONNECTORFAILREASON_InvalidResourceId},
    {QUILO_ROOMENTERRESULT_RoomFull, QUILO_CONNECTORFAILREASON_ResourceFull},
    {QUILO_ROOMENTERRESULT_NotMember, QUILO_CONNECTORFAILREASON_NotMember},
    {QUILO_ROOMENTERRESULT_Banned, QUILO_CONNECTORFAILREASON_Banned},
    {QUILO_ROOMENTERRESULT_MiscLocalError, QUILO_CONNECTORFAILREASON_MiscLocalError},
    {QUILO_ROOMENTERRESULT_MiscRemoteError, QUILO_CONNECTORFAILREASON_MiscRemoteError},
};

// LoggedOut is also what a logout started by the walk brings back. Its Disconnected is used when
// no earlier reason is kept, see pendingDisconnectReason in DisconnectWalk_.
constexpr std::pair<QuiloUserLogoutReason, QuiloConnectorDisconnectReason> kLogoutRows_[] = {
    {QUILO_USERLOGOUTREASON_LoggedOut, QUILO_CONNECTORDISCONNECTREASON_Disconnected},
    {QUILO_USERLOGOUTREASON_ConnectionLost, QUILO_CONNECTORDISCONNECTREASON_ConnectionLost},
    {QUILO_USERLOGOUTREASON_ConnectionTimeout, QUILO_CONNECTORDISCONNECTREASON_ConnectionTimeout},
    {QUILO_USERLOGOUTREASON_NoResponse, QUILO_CONNECTORDISCONNECTREASON_NoResponse},
    {QUILO_USERLOGOUTREASON_Terminated, QUILO_CONNECTORDISCONNECTREASON_Terminated},
};

// The kinds of lost connection fold into one ConnectionLost, and being booted and a room shutting
// down both become Terminated.
constexpr std::pair<QuiloRoomExitReason, QuiloConnectorDisconnectReason> kExitRows_[] = {
    {QUILO_ROOMEXITREASON_Left, QUILO_CONNECTORDISCONNECTREASON_Disconnected},
    {QUILO_ROOMEXITREASON_ConnectionLost, QUILO_CONNECTORDISCONNECTREASON_ConnectionLost},
    {QUILO_ROOMEXITREASON_SessionConnectionLost, QUILO_CONNECTORDISCONNECTREASON_ConnectionLost},
    {QUILO_ROOMEXITREASON_MembershipConnectionLost, QUILO_CONNECTORDISCONNECTREASON_ConnectionLost},
    {QUILO_ROOMEXITREASON_NoResponse, QUILO_CONNECTORDISCONNECTREASON_NoResponse},
    {QUILO_ROOMEXITREASON_Booted, QUILO_CONNECTORDISCONNECTREASON_Terminated},
    {QUILO_ROOMEXITREASON_ShuttingDown, QUILO_CONNECTORDISCONNECTREASON_Terminated},
    {QUILO_ROOMEXITREASON_MiscLocalError, QUILO_CONNECTORDISCONNECTREASON_MiscLocalError},
    {QUILO_ROOMEXITREASON_MiscRemoteError, QUILO_CONNECTORDISCONNECTREASON_MiscRemoteError},
};

/* A reason outside these (none is listed for it) ends as MiscError, as every other unknown value. */
constexpr std::pair<QuiloRoomMediaDisableReason, QuiloConnectorDisconnectReason> kMediaDisabledRows_[] = {
    {QUILO_ROOMMEDIADISABLEREASON_Disabled, QUILO_CONNECTORDISCONNECTREASON_Disconnected},
    {QUILO_ROOMMEDIADISABLEREASON_SignalingConnectionLost, QUILO_CONNECTORDISCONNECTREASON_ConnectionLost},
    {QUILO_ROOMMEDIADISABLEREASON_MediaConnectionLost, QUILO_CONNECTORDISCONNECTREASON_ConnectionLost},
    {QUILO_ROOMMEDIADISABLEREASON_SessionTerminated, QUILO_CONNECTORDISCONNECTREASON_ConnectionLost},
    {QUILO_ROOMMEDIADISABLEREASON_Booted, QUILO_CONNECTORDISCONNECTREASON_Terminated},
    {QUILO_ROOMMEDIADISABLEREASON_ServerShuttingDown, QUILO_CONNECTORDISCONNECTREASON_Terminated},
    {QUILO_ROOMMEDIADISABLEREASON_ConferenceDestroyed, QUILO_CONNECTORDISCONNECTREASON_Terminated},
    {QUILO_ROOMMEDIADISABLEREASON_MiscLocalError, QUILO_CONNECTORDISCONNECTREASON_MiscLocalError},
    {QUILO_ROOMMEDIADISABLEREASON_MiscRemoteError, QUILO_CONNECTORDISCONNECTREASON_MiscRemoteError},
};

/* ---- relays of the room's listeners ---- */

const char* NameOf_(const QuiloParticipant* participant)
{
    const ZelString* name = participant != NULL ? QuiloParticipantGetName(participant) : NULL;
    // Gives an empty string when there is no participant or no name, so the log lines never hand
    // NULL to %s.
    return name != NULL ? ZelStringCStr(name) : "";
}

// The value is the address of impl->self, a weak pointer, set when the room was accepted.
// QuiloConnectorLocked_ turns it into a strong handle, or into nothing once the connector is going
// away.
void* RoomUserData_(const QuiloRoom* room)
{
    return room != NULL ? Ops_()->RoomGetUserData(room) : NULL;
}

// Pattern of the relays: take a strong reference for the length of the call, load the
// application's callback once, then call it without the lock. Because the slot is tested and
// called through one local copy, an unregister on another thread cannot turn it into NULL between
// the two.
void FromRoomOnParticipantAddedCallback_(QuiloRoom* room, QuiloParticipant* participant)
{
    Locked_ c(RoomUserData_(room));
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnParticipantAdded %s", NameOf_(participant));
    if (QuiloConnectorOnParticipantJoined cb = c.impl->onParticipantJoined.load())
        cb(&c.handle, participant);
}

void FromRoomOnParticipantRemovedCallback_(QuiloRoom* room, QuiloParticipant* participant)
{
    Locked_ c(RoomUserData_(room));
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnParticipantRemoved %s", NameOf_(participant));
    if (QuiloConnectorOnParticipantLeft cb = c.impl->onParticipantLeft.load())
        cb(&c.handle, participant);
}

void FromRoomOnDynamicParticipantChangedCallback_(QuiloRoom* room, const ZelVector_QuiloParticipant* participants,
                                                  const ZelVector_QuiloRemoteCamera* remoteCameras)
{
    Locked_ c(RoomUserData_(room));
    if (c.impl == NULL)
        return;
    // The vector may be NULL; then nothing is logged, and the application still gets the event
    // with that NULL. The logged index is the distance from begin, so the first participant is 0.
    if (participants != NULL)
        for (const QuiloParticipant* p = participants->begin; p != participants->end; ++p)
            QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloConnectorOnDynamicParticipantChanged %d - %s",
                                static_cast<int>(p - participants->begin), NameOf_(p));
    if (QuiloConnectorOnDynamicParticipantChanged cb = c.impl->onDynamicParticipantChanged.load())
        cb(&c.handle, participants, remoteCameras);
}

void FromRoomOnLoudestParticipantChangedCallback_(QuiloRoom* room, QuiloParticipant* participant, ZelBool audioOnly)
{
    Locked_ c(RoomUserData_(room));
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloConnectorOnLoudestParticipantChanged %s", NameOf_(participant));
    if (QuiloConnectorOnLoudestParticipantChanged cb = c.impl->onLoudestParticipantChanged.load())
        cb(&c.handle, participant, audioOnly);
}

void FromRoomOnMessageReceivedCallback_(QuiloRoom* room, QuiloParticipant* participant, QuiloChatMessage* chatMessage)
{
    Locked_ c(RoomUserData_(room));
    if (c.impl == NULL)
        return;
    // A message can come without a participant. The log says so, and the NULL goes on to the
    // application, whose callback has to expect it.
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnMessageReceived %s",
                        participant != NULL ? NameOf_(participant) : "No Participant");
    if (QuiloConnectorOnChatMessageReceived cb = c.impl->onChatMessageReceived.load())
        cb(&c.handle, participant, chatMessage);
}

void IgnoreMessageAcknowledged_(QuiloRoom*, QuiloChatMessage*) {}
void IgnoreMessageRead_(QuiloRoom*, QuiloParticipant*, uint64_t) {}
void IgnoreMessageTypingIndication_(QuiloRoom*, QuiloParticipant*, QuiloChatMessageTypingIndication) {}

void IgnoreConnectionStatusChanged_(QuiloUser*, QuiloUserConnectionStatusChangedReason) {}
void IgnoreTokenReceived_(QuiloUser*, const ZelString*, QuiloUserTokenType) {}

// The user carries the same weak pointer as the room, set in QuiloConnectorConnect before the
// login starts. This relay is handed over with each login, whether or not the application has
// registered a callback.
void FromUserOnWebProxyCredentialsRequestCallback_(QuiloUser* user)
{
    Locked_ c(user != NULL ? Ops_()->UserGetUserData(user) : NULL);
    if (c.impl == NULL)
        return;
    if (QuiloConnectorOnWebProxyCredentialsRequest cb = c.impl->onWebProxyCredentialsRequest.load())
        cb(&c.handle);
}

// Used when a room is accepted and when the application registers in mid-connection. The relays
// look up the application's callbacks at the time of the event, so they can be registered while
// those slots are still NULL.
ZelBool RegisterParticipantRelays_(QuiloRoom* room)
{
    return Ops_()->RoomRegisterParticipantEventListener(
        room, FromRoomOnParticipantAddedCallback_, FromRoomOnParticipantRemovedCallback_,
        FromRoomOnDynamicParticipantChangedCallback_, FromRoomOnLoudestParticipantChangedCallback_);
}

ZelBool RegisterMessageRelays_(QuiloRoom* room)
{
    return Ops_()->RoomRegisterMessageEventListener(room, FromRoomOnMessageReceivedCallback_,
                                                    IgnoreMessageAcknowledged_, IgnoreMessageRead_,
                                                    IgnoreMessageTypingIndication_);
}

/* A copy of the current room, or false when the connection has none. */
bool CopyCurrentRoom_(QuiloConnectorImpl* impl, QuiloRoom* copy)
{
    ZelMutexHold hold(&impl->lock);
    QuiloConnectorState state = State_(impl);
    // These are the states in which impl->room holds the connection's room; below them it has not
    // arrived yet or has been given up. The copy is made under the lock, so a teardown cannot take
    // the handle away halfway, and it keeps the room alive for work done after the lock is
    // released.
    if (state != QUILO_CONNECTORSTATE_ConnectingToResource && state != QUILO_CONNECTORSTATE_EnablingMedia &&
        state != QUILO_CONNECTORSTATE_Connected)
        return false;
    return impl->room.implementation != NULL && Ops_()->RoomConstructCopy(copy, &impl->room) != NULL;
}

/* Runs the step on the connection's current room, when there is one; true without a room. */
template <typename Step>
ZelBool OnCurrentRoom_(QuiloConnectorImpl* impl, Step step)
{
    QuiloRoom room{};
    if (!CopyCurrentRoom_(impl, &room))
        return ZEL_TRUE;
    // Runs without the connector's lock, on the copy's own reference. Whatever the step answers is
    // passed on, and the copy is dropped in either case.
    const ZelBool result = step(&room);
    Ops_()->RoomDestruct(&room);
    return result;
}

// Empties the slots so that a relay arriving later finds nothing to call. It gives them their
// first value during construction and is run again in destruction, once the connection is down.
void ClearCallbacks_(QuiloConnectorImpl* impl)
{
    impl->onLog = NULL;
    for (std::atomic<void*>& slot : impl->localDeviceCallbacks)
        slot = NULL;
    impl->onRecorderInCall = NULL;
    impl->onSuccess = NULL;
    impl->onFailure = NULL;
    impl->onDisconnected = NULL;
    impl->onParticipantJoined = NULL;
    impl->onParticipantLeft = NULL;
    impl->onDynamicParticipantChanged = NULL;
    impl->onLoudestParticipantChanged = NULL;
    impl->onChatMessageReceived = NULL;
    for (std::atomic<void*>& slot : impl->remoteDeviceCallbacks)
        slot = NULL;
    impl->onAvailableResourcesChanged = NULL;
    impl->onMaxRemoteSourcesChanged = NULL;
    impl->onWebProxyCredentialsRequest = NULL;
    for (std::atomic<void*>& slot : impl->frameCallbacks)
        slot = NULL;
    for (std::atomic<void*>& slot : impl->networkInterfaceCallbacks)
        slot = NULL;
}

/* ---- the connect chain ---- */

void FromUserOnRoomCreatedCallback_(QuiloUser* user, QuiloRoom* room, QuiloUserRoomCreateResult result,
                                    const ZelString* createToken);
void FromRoomOnEnteredCallback_(QuiloRoom* room, QuiloRoomEnterResult result);
void FromRoomOnExitedCallback_(QuiloRoom* room, QuiloRoomExitReason reason);
void FromRoomOnMediaRouteAcquiredCallback_(QuiloRoom* room);
void FromRoomOnMediaEnabledCallback_(QuiloRoom* room);
void FromRoomOnMediaFailedCallback_(QuiloRoom* room, QuiloRoomMediaFailReason reason);
void FromRoomOnMediaDisabledCallback_(QuiloRoom* room, QuiloRoomMediaDisableReason reason);

// First rung: a successful login asks for the room, a failed one reports and goes back to Ready. A
// failure on an engine thread with ConnectionTimeout gives onFailure(ConnectionTimeout), then the
// walk goes from EstablishingConnection straight to Ready and gives
// onDisconnected(ConnectionTimeout).
void FromUserOnLoginCompleteCallback_(QuiloUser* user, QuiloUserLoginResult result, ZelBool)
{
    Locked_ c(user != NULL ? Ops_()->UserGetUserData(user) : NULL);
    if (c.impl == NULL)
        return;
    QuiloConnectorImpl* impl = c.impl;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnLoginComplete");
    ZelString roomId;
    ZelStringConstructDefault(&roomId, impl->allocator);
    {
        ZelMutexHold hold(&impl->lock);
        // Drops the report of an earlier connection's user, and one that arrives while a teardown
        // step is running. The string is already built here, so it has to be destroyed on this way
        // out as well.
        if (!OwnUser_(impl, user) || impl->busy)
        {
            ZelStringDestruct(&roomId);
            return;
        }
        QuiloEndpointSetLoginCompleteTime_(EndpointImpl_(impl), Now_());
        // The room request below runs without the lock, and a teardown may clear impl->resourceId
        // meanwhile; hence the local copy.
        ZelStringAssign(&roomId, &impl->resourceId);
    }
    if (result == QUILO_USERLOGINRESULT_OK)
    {
        if (!Ops_()->UserCreateRoomWithId(user, ZelStringCStr(&roomId), NULL, FromUserOnRoomCreatedCallback_))
        {
            QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_ERROR, "QuiloConnectorFailedCreateResource");
            Fail_(c, QUILO_CONNECTORFAILREASON_UnableToCreateResource);
            QuiloConnectorDisconnect_(&c.handle, QUILO_CONNECTORDISCONNECTREASON_MiscError);
        }
        else
        {
            /* A room id that is a full room address can be reported before the call returns. */
            ZelMutexHold hold(&impl->lock);
            // If the room was reported first, the state is already ConnectingToResource, and
            // writing FindingResource would move it backwards. A walk waiting for its logout also
            // stands at EstablishingConnection; the walking flag keeps this line from undoing
            // that.
            if (State_(impl) == QUILO_CONNECTORSTATE_EstablishingConnection && !impl->walking)
                SetState_(impl, QUILO_CONNECTORSTATE_FindingResource);
        }
    }
    else
    {
        QuiloConnectorFailReason fail = QUILO_CONNECTORFAILREASON_MiscError;
        QuiloConnectorDisconnectReason reason = QUILO_CONNECTORDISCONNECTREASON_MiscError;
        // The results in the table differ, so at most one row matches and the loop needs no break.
        for (const LoginRow_& row : kLoginRows_)
            if (row.result == result)
            {
                fail = row.fail;
                reason = row.disconnect;
            }
        {
            /* Reported from inside QuiloConnectorConnect, on its own thread: the connect fails and
               takes its user back, so the walk has nothing to end. */
            ZelMutexHold hold(&impl->lock);
            const ZelThreadId self = ZelThreadGetCurrentId();
            // The thread is compared because a failure on another thread has to take the normal
            // walk, while one from inside the login call is settled by the connect itself.
            // failedWithinConnect tells QuiloConnectorConnect to return false and take its user
            // back.
            if (impl->connecting && ZelThreadIdEqual(&impl->connectingThread, &self) &&
                State_(impl) == QUILO_CONNECTORSTATE_EstablishingConnection)
            {
                impl->failedWithinConnect = 1;
                SetState_(impl, QUILO_CONNECTORSTATE_Ready);
            }
        }
        Fail_(c, fail);
        // After a failure inside the connect the state is Ready by now, so this call logs and
        // returns without onDisconnected. Otherwise it walks the connection down and reports the
        // reason.
        QuiloConnectorDisconnect_(&c.handle, reason);
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_ERROR, "QuiloConnectorOnRoomFailed");
    }
    ZelStringDestruct(&roomId);
}

// Serves two cases. A walk that waits after its logout finds the state at EstablishingConnection
// and is carried on to Ready; a logout nobody asked for starts a walk from whatever state the
// connection is in.
void FromUserOnLoggedOutCallback_(QuiloUser* user, QuiloUserLogoutReason reason)
{
    Locked_ c(user != NULL ? Ops_()->UserGetUserData(user) : NULL);
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnLoggedOut");
    {
        ZelMutexHold hold(&c.impl->lock);
        if (!OwnUser_(c.impl, user))
            return;
    }
    QuiloConnectorDisconnect_(&c.handle, Map_(kLogoutRows_, reason, QUILO_CONNECTORDISCONNECTREASON_MiscError));
}

// Second rung: takes the connection's own reference to the room, hooks up the listeners and asks
// to enter. The remaining steps are driven by the room's reports instead of the user's.
void FromUserOnRoomCreatedCallback_(QuiloUser* user, QuiloRoom* room, QuiloUserRoomCreateResult result,
                                    const ZelString*)
{
    Locked_ c(user != NULL ? Ops_()->UserGetUserData(user) : NULL);
    if (c.impl == NULL)
        return;
    QuiloConnectorImpl* impl = c.impl;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnRoomCreated");
    // Trace of a refused room: Unauthorized gives onFailure(InvalidResourceId), then the walk
    // starts with MiscError, steps from FindingResource to EstablishingConnection and logs out.
    // The logged-out report brings the connector to Ready.
    if (result != QUILO_USERROOMCREATERESULT_OK || room == NULL)
    {
        {
            ZelMutexHold hold(&impl->lock);
            if (!OwnUser_(impl, user))
                return;
        }
        Fail_(c, Map_(kRoomCreateRows_, result, QUILO_CONNECTORFAILREASON_MiscError));
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_ERROR, "QuiloConnectorOnRoomCreatedFailed");
        QuiloConnectorDisconnect_(&c.handle, QUILO_CONNECTORDISCONNECTREASON_MiscError);
        return;
    }
    bool copied = false;
    {
        ZelMutexHold hold(&impl->lock);
        /* A room that arrives once the teardown has begun is not taken: it would bring back a
           connection the application is ending. */
        QuiloConnectorState state = State_(impl);
        // EstablishingConnection is accepted beside FindingResource because the room can be
        // reported before the login callback has moved the state on. A walk waiting for its logout
        // shows that same state, so the walking flag has to be tested too.
        if (!OwnUser_(impl, user) || impl->busy || impl->walking ||
            (state != QUILO_CONNECTORSTATE_FindingResource && state != QUILO_CONNECTORSTATE_EstablishingConnection))
        {
            QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_WARNING, "QuiloConnectorOnRoomCreated after the connection ended");
            return;
        }
        copied = Ops_()->RoomConstructCopy(&impl->room, room) != NULL;
        if (copied)
        {
            // Both must happen before the room is entered: the relays find the connector through
            // this user data, and FromRoomOnEnteredCallback_ ignores a report that does not find
            // ConnectingToResource.
            Ops_()->RoomSetUserData(&impl->room, &impl->self);
            SetState_(impl, QUILO_CONNECTORSTATE_ConnectingToResource);
        }
        else
            impl->room = QuiloRoom{};
    }
    // Reported after the lock is released, since Fail_ and the walk both call out to the
    // application or the engine.
    if (!copied)
    {
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_ERROR, "QuiloConnectorFailedCopyResource");
        Fail_(c, QUILO_CONNECTORFAILREASON_MiscLocalError);
        QuiloConnectorDisconnect_(&c.handle, QUILO_CONNECTORDISCONNECTREASON_MiscError);
        return;
    }
    // Registered before entering, so that events sent during the entry already reach the relays.
    RegisterParticipantRelays_(room);
    RegisterMessageRelays_(room);
    // Unlike the two relays above, this one is registered only when the application has a callback
    // at this moment. A later QuiloConnectorRegisterRecorderInCallEventListener adds it to the
    // running room.
    if (impl->onRecorderInCall.load() != NULL)
        Ops_()->RoomRegisterRecorderInCallEventListener(room, FromRoomRecordingStateChange);
    else
        Ops_()->RoomUnregisterRecorderInCallEventListener(room);
    // Set before the entry, so a media failure reported ahead of RoomEnableMedia has a way to the
    // connector too.
    Ops_()->RoomSetMediaFailedCallback(room, FromRoomOnMediaFailedCallback_);
    (void)Ops_()->RoomEnter(room, FromRoomOnEnteredCallback_, FromRoomOnExitedCallback_);
}

/* The room's event is for the present connection, in the state it expects, with no teardown under
   way. */
bool Expected_(QuiloConnectorImpl* impl, const QuiloRoom* room, QuiloConnectorState expected)
{
    // busy covers a teardown step that is running now, walking covers one that waits for its
    // report. The lock is taken here even though some callers already hold it, so impl->lock must
    // be a mutex its owner can lock again.
    ZelMutexHold hold(&impl->lock);
    return OwnRoom_(impl, room) && !impl->busy && !impl->walking && State_(impl) == expected;
}

// Third rung: once entered, asks for a media route. The state stays ConnectingToResource until
// that route is there, because nothing of the media has to be undone before then.
void FromRoomOnEnteredCallback_(QuiloRoom* room, QuiloRoomEnterResult result)
{
    Locked_ c(RoomUserData_(room));
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnEntered");
    if (!Expected_(c.impl, room, QUILO_CONNECTORSTATE_ConnectingToResource))
        return;
    QuiloEndpointSetRoomEnteredTime_(EndpointImpl_(c.impl), Now_());
    if (result == QUILO_ROOMENTERRESULT_OK)
    {
        // A refusal to start brings no later report, so the failure is given to the application
        // here and the walk is started at once.
        if (!Ops_()->RoomAcquireMediaRoute(room, FromRoomOnMediaRouteAcquiredCallback_))
        {
            QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_ERROR, "QuiloConnectorFailedAcquireMediaRoute");
            Fail_(c, QUILO_CONNECTORFAILREASON_MediaNotEnabled);
            QuiloConnectorDisconnect_(&c.handle, QUILO_CONNECTORDISCONNECTREASON_MiscError);
        }
        return;
    }
    // RoomFull, for example, gives onFailure(ResourceFull), and the disconnect that follows
    // carries MiscError.
    Fail_(c, Map_(kEnterRows_, result, QUILO_CONNECTORFAILREASON_MiscError));
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_ERROR, "QuiloConnectorOnEnteredFailed");
    QuiloConnectorDisconnect_(&c.handle, QUILO_CONNECTORDISCONNECTREASON_MiscError);
}

// Fourth rung: turns the media on. The state goes up before the call and is taken back if the call
// does not start.
void FromRoomOnMediaRouteAcquiredCallback_(QuiloRoom* room)
{
    Locked_ c(RoomUserData_(room));
    if (c.impl == NULL)
        return;
    QuiloConnectorImpl* impl = c.impl;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnector Media Route Acquired");
    {
        /* EnablingMedia before the call: media enabled may be reported before it returns. */
        ZelMutexHold hold(&impl->lock);
        // Expected_ locks a second time on this thread. The outer hold keeps the check and the
        // change of state below together, so no walk can begin between them.
        if (!Expected_(impl, room, QUILO_CONNECTORSTATE_ConnectingToResource))
            return;
        QuiloEndpointSetMediaRouteAcquiredTime_(EndpointImpl_(impl), Now_());
        SetState_(impl, QUILO_CONNECTORSTATE_EnablingMedia);
    }
    if (Ops_()->RoomEnableMedia(room, FromRoomOnMediaEnabledCallback_, FromRoomOnMediaFailedCallback_,
                                FromRoomOnMediaDisabledCallback_))
        return;
    {
        ZelMutexHold hold(&impl->lock);
        // Back one rung, so that the walk below goes straight to terminating the room and leaves
        // out RoomLeave. If a report has moved the state meanwhile, it is left alone.
        if (State_(impl) == QUILO_CONNECTORSTATE_EnablingMedia)
            SetState_(impl, QUILO_CONNECTORSTATE_ConnectingToResource);
    }
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_ERROR, "QuiloConnectorFailedEnableMedia");
    Fail_(c, QUILO_CONNECTORFAILREASON_MediaNotEnabled);
    QuiloConnectorDisconnect_(&c.handle, QUILO_CONNECTORDISCONNECTREASON_MiscError);
}

// Top of the ladder. The success callback runs after the lock is released, so the application may
// call the connector from inside it, even to disconnect.
void FromRoomOnMediaEnabledCallback_(QuiloRoom* room)
{
    Locked_ c(RoomUserData_(room));
    if (c.impl == NULL)
        return;
    QuiloConnectorImpl* impl = c.impl;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorConnected Sucessfully");
    {
        ZelMutexHold hold(&impl->lock);
        // A second report finds Connected instead of EnablingMedia and is dropped, so onSuccess
        // comes once per connection.
        if (!Expected_(impl, room, QUILO_CONNECTORSTATE_EnablingMedia))
            return;
        QuiloEndpointSetMediaEnabledTime_(EndpointImpl_(impl), Now_());
        SetState_(impl, QUILO_CONNECTORSTATE_Connected);
    }
    if (QuiloConnectorOnSuccess cb = impl->onSuccess.load())
        cb(&c.handle);
}

/* The events that end a connection run the walk only for the present connection's room. */
bool OwnRoomEvent_(QuiloConnectorImpl* impl, const QuiloRoom* room)
{
    // Leaves out the state, busy and walking tests of Expected_: these reports are what a waiting
    // walk needs to go on, and DisconnectWalk_ decides itself what to do in each state.
    ZelMutexHold hold(&impl->lock);
    return OwnRoom_(impl, room);
}

// After the walk's RoomLeave the state is ConnectingToResource, so this report resumes at
// terminating the room. Without a walk it means the room ended by itself, and a full teardown
// begins from the present state.
void FromRoomOnExitedCallback_(QuiloRoom* room, QuiloRoomExitReason reason)
{
    Locked_ c(RoomUserData_(room));
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnExited");
    if (OwnRoomEvent_(c.impl, room))
        QuiloConnectorDisconnect_(&c.handle, Map_(kExitRows_, reason, QUILO_CONNECTORDISCONNECTREASON_MiscError));
}

// After the walk's RoomDisableMedia the state is EnablingMedia, so the walk resumes with
// RoomLeave. When the media was cut off from elsewhere, the mapped reason is the one kept for
// onDisconnected, unless there is one already.
void FromRoomOnMediaDisabledCallback_(QuiloRoom* room, QuiloRoomMediaDisableReason reason)
{
    Locked_ c(RoomUserData_(room));
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnMediaDisabled");
    if (OwnRoomEvent_(c.impl, room))
        QuiloConnectorDisconnect_(&c.handle,
                                  Map_(kMediaDisabledRows_, reason, QUILO_CONNECTORDISCONNECTREASON_MiscError));
}

// The engine's own reason is not passed on: the application sees MediaFailed whatever the cause,
// then the disconnect with MiscError.
void FromRoomOnMediaFailedCallback_(QuiloRoom* room, QuiloRoomMediaFailReason)
{
    Locked_ c(RoomUserData_(room));
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnMediaFailed");
    if (!OwnRoomEvent_(c.impl, room))
        return;
    Fail_(c, QUILO_CONNECTORFAILREASON_MediaFailed);
    QuiloConnectorDisconnect_(&c.handle, QUILO_CONNECTORDISCONNECTREASON_MiscError);
}

/* ---- construction and destruction ---- */

void QuiloConnectorImplDelete_(void* object, ZelAllocator* allocator)
{
    QuiloConnectorImpl* impl = static_cast<QuiloConnectorImpl*>(object);
    // Does nothing for a record whose constructed flag is still 0; then only the C++ destructor
    // and the deallocation below apply. The size must be the one QuiloConnectorConstruct
    // allocated.
    QuiloConnectorImplDestruct(impl);
    impl->~QuiloConnectorImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
}

// The listeners go first and the endpoint is disabled last. Both callers hold the lock, require
// Ready and then set Idle, which keeps this from running twice for one connector.
void DisableEndpoint_(QuiloConnectorImpl* impl)
{
    QuiloEndpoint* e = &impl->endpoint;
    QuiloEndpointUnregisterLogEventListener(e);
    QuiloEndpointUnregisterLocalCameraEventListener(e);
    QuiloEndpointUnregisterLocalMicrophoneEventListener(e);
    QuiloEndpointUnregisterLocalSpeakerEventListener(e);
    QuiloEndpointUnregisterLocalMonitorEventListener(e);
    QuiloEndpointUnregisterLocalWindowShareEventListener(e);
    QuiloEndpointUnregisterRemoteCameraEventListener(e);
    QuiloEndpointUnregisterRemoteMicrophoneEventListener(e);
    QuiloEndpointUnregisterRemoteWindowShareEventListener(e);
    QuiloEndpointStopLocationDetection(e);
    QuiloEndpointDisable(e);
}

} // namespace

/* ---- module ---- */

ZelBool QuiloConnectorModuleInitialize_(void)
{
    // A negative category counts as failure and becomes ZEL_FALSE.
    gCategory_ = ZelLogRegisterCategory("QuiloConnector", "Client Connector library");
    return gCategory_ >= 0;
}

void QuiloConnectorModuleUninitialize_(void)
{
    gCategory_ = -1;
}

int QuiloConnectorGetLogCategory(void)
{
    return gCategory_;
}

// NULL puts the engine's own table back. The pointer is kept, not the contents, so the caller's
// table must outlive its use.
void QuiloConnectorSetOperations_(const QuiloConnectorOperations_* operations)
{
    gOperations_ = operations != NULL ? operations : &kEngineOperations_;
}

const QuiloConnectorOperations_* QuiloConnectorGetEngineOperations_(void)
{
    return &kEngineOperations_;
}

const QuiloConnectorOperations_* QuiloConnectorGetOperations_(void)
{
    return Ops_();
}

// Despite its name it holds a reference, not the mutex. When the connector is already being
// destroyed the weak pointer gives no handle, impl stays NULL and the callers return without
// touching the record.
QuiloConnectorLocked_::QuiloConnectorLocked_(const void* weakSelf)
{
    if (weakSelf != NULL &&
        ZelSharedPtrConstructFromWeakPtr(&handle, static_cast<const ZelWeakPtr*>(weakSelf)) != NULL)
    {
        QuiloReleasesEnter_(&gReleases_);
        impl = Impl_(&handle);
    }
}

/* An application may release its connector inside a callback: the teardown, and the engine start it
   gives back, then must not run on the reporting engine thread, and the engine's stop waits for it. */
QuiloConnectorLocked_::~QuiloConnectorLocked_()
{
    // A non-NULL impl is the sign that the constructor counted itself in, so entering and leaving
    // stay paired.
    if (impl != NULL)
        QuiloReleasesLeave_(&gReleases_, &handle);
}

// Each connector also takes an engine start of its own in QuiloConnectorConstruct and gives it
// back at the end of its destruction.
ZelBool QuiloConnectorInitialize(void)
{
    return QuiloClientInitialize();
}

void QuiloConnectorUninitialize(void)
{
    /* A connector released inside its last callback, and its user, still hold engine starts: the
       engine stops here, not on the thread that drops them. */
    QuiloConnectorAwaitReleases_();
    QuiloClientUninitialize();
}

void QuiloConnectorAwaitReleases_(void)
{
    /* A connector's event runs inside its user's report, which is counted first. */
    QuiloReleasesAwait_(&gReleases_);
    QuiloUserAwaitReleases_();
}

ZelBool QuiloConnectorSetExperimentalOptions(const char* options)
{
    return QuiloClientSetAdvancedOptions(options);
}

// Builds the record in two stages, since its weak self pointer needs the shared handle to exist
// first. The engine start taken here passes to the finished record; each failing path after it
// gives the start back once. An unknown view style is refused before anything is allocated.
QuiloConnector* QuiloConnectorConstruct(QuiloConnector* connector, const void* viewId,
                                        QuiloConnectorViewStyle viewStyle, uint32_t remoteParticipants,
                                        const char* logFileFilter, const char* logFileName, void* userData)
{
    if (!connector)
        return NULL;
    if (!QuiloClientInitialize())
        return NULL;
    /* A C caller may pass any number: read it as one, not as the enumeration. */
    int32_t style;
    memcpy(&style, &viewStyle, sizeof(style));
    if (style != QUILO_CONNECTORVIEWSTYLE_Default && style != QUILO_CONNECTORVIEWSTYLE_Tiles)
    {
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_WARNING, "QuiloConnectorConstruct unknown view style %d", style);
        QuiloClientUninitialize();
        return NULL;
    }
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    void* block = ZelAllocatorAllocate(allocator, sizeof(QuiloConnectorImpl));
    if (block == NULL)
    {
        QuiloClientUninitialize();
        return NULL;
    }
    QuiloConnectorImpl* impl = new (block) QuiloConnectorImpl();
    impl->constructed = 0;
    // The handle did not take the record over, so it is deleted by hand. With constructed at 0 the
    // deleter frees the memory and leaves the engine start to the line after it.
    if (ZelSharedPtr_QuiloConnectorImplConstruct(connector, impl, QuiloConnectorImplDelete_, allocator) == NULL)
    {
        QuiloConnectorImplDelete_(impl, allocator);
        QuiloClientUninitialize();
        return NULL;
    }
    // The second stage undoes its own work when it fails. Dropping the handle then runs the
    // deleter, which finds constructed at 0, so QuiloClientUninitialize runs once, here, and not a
    // second time in the destructor.
    if (QuiloConnectorImplConstructAfterSharedPtr(impl, connector, viewId, viewStyle, remoteParticipants,
                                                  logFileFilter, logFileName, userData, allocator) == NULL)
    {
        ZelSharedPtrDestruct(connector);
        QuiloClientUninitialize();
        return NULL;
    }
    return connector;
}

ZelSharedPtr* ZelSharedPtr_QuiloConnectorImplConstruct(ZelSharedPtr* handle, QuiloConnectorImpl* record,
                                                      ZelSharedPtrDeleter deleter, ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(handle, record, deleter, allocator);
}

// Acquires the weak pointer, the lock, the endpoint and the timer in that order, and on failure
// releases in reverse what it has. Steps after the timer do not make the construction fail. The
// state is Idle until the end, so a connect could not start on a half-built record.
QuiloConnectorImpl* QuiloConnectorImplConstructAfterSharedPtr(QuiloConnectorImpl* impl, QuiloConnector* connector,
                                                              const void* viewId, QuiloConnectorViewStyle viewStyle,
                                                              uint32_t remoteParticipants, const char* logFileFilter,
                                                              const char* logFileName, void* userData,
                                                              ZelAllocator* allocator)
{
    if (ZelWeakPtrConstructFromSharedPtr(&impl->self, connector) == NULL)
        return NULL;
    impl->allocator = allocator;
    impl->userData = userData;
    impl->onLog = NULL;
    impl->state = QUILO_CONNECTORSTATE_Idle;
    impl->busy = 0;
    impl->failedWithinConnect = 0;
    impl->walking = 0;
    impl->pendingDisconnectReason = 0;
    QuiloLocalRendererViewStyle endpointStyle = viewStyle == QUILO_CONNECTORVIEWSTYLE_Tiles
                                                    ? QUILO_LOCALRENDERERVIEWSTYLE_Tiles
                                                    : QUILO_LOCALRENDERERVIEWSTYLE_Default;
    if (ZelMutexConstruct(&impl->lock) == NULL)
    {
        ZelWeakPtrDestruct(&impl->self);
        return NULL;
    }
    if (QuiloEndpointConstruct(&impl->endpoint, viewId, endpointStyle, remoteParticipants, "", logFileFilter,
                               logFileName, allocator) == NULL)
    {
        ZelMutexDestruct(&impl->lock);
        ZelWeakPtrDestruct(&impl->self);
        return NULL;
    }
    QuiloTransport* transport = QuiloClientGetTransport();
    // The transport is tested first because its timer manager is needed for the second half. The
    // timer gets the plain record pointer, not a handle, which is why destruction must stop it
    // before anything else.
    if (transport == NULL ||
        ZelTimerConstruct(&impl->timer, QuiloConnectorTimerCallback_, impl, QuiloTransportGetTimerManager(transport)) ==
            NULL)
    {
        QuiloEndpointDestruct(&impl->endpoint);
        ZelMutexDestruct(&impl->lock);
        ZelWeakPtrDestruct(&impl->self);
        return NULL;
    }
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorConstruct viewId:%p participants:%u", viewId,
                        remoteParticipants);
    // The endpoint is given the weak pointer as well; it is taken away again before self is
    // destroyed.
    QuiloEndpointSetUserData(&impl->endpoint, &impl->self);
    ClearCallbacks_(impl);
    impl->user = QuiloUser{};
    impl->room = QuiloRoom{};
    const QuiloRgbaImage placeholder = {kPlaceholderWidth_, kPlaceholderHeight_, kPlaceholderImage_};
    // A connector can do without its placeholder: the frame is emptied, and the guest login and
    // the destructor both test its object before using it.
    if (QuiloVideoFrameConstructFromRgbaImage(&impl->placeholderFrame, &placeholder, allocator) == NULL)
        impl->placeholderFrame = ZelVideoFrame{};
    for (ZelString* s : {&impl->host, &impl->resourceId, &impl->webProxyAddress, &impl->webProxyUsername,
                         &impl->webProxyPassword, &impl->certificateAuthorityList})
        ZelStringConstructDefault(s, allocator);
    impl->port = 0;
    impl->watchdogDelay = kWatchdogDelay_;
    QuiloEndpointSetMediaGreenRoom(&impl->endpoint);
    // Without a view, device detection is not started from here.
    if (viewId != NULL)
    {
        QuiloEndpointStartLocalCameraDetection(&impl->endpoint);
        QuiloEndpointStartLocalMicrophoneDetection(&impl->endpoint);
        QuiloEndpointStartLocalSpeakerDetection(&impl->endpoint);
    }
    impl->state = QUILO_CONNECTORSTATE_Ready;
    // Set last: from here on the destructor undoes everything, including the engine start taken by
    // QuiloConnectorConstruct.
    impl->constructed = 1;
    return impl;
}

// Runs from the deleter, after the last strong reference is gone. Late engine reports can no
// longer turn the weak pointer into a handle and so end in their relays, which leaves this thread
// to take the connection down directly.
void QuiloConnectorImplDestruct(QuiloConnectorImpl* impl)
{
    if (!impl->constructed)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorDestruct");
    ZelTimerStop(&impl->timer);
    // Ends the connection without waiting for reports and without calling onDisconnected. It comes
    // after the timer is stopped, so the watchdog is not left to start a teardown of its own.
    QuiloConnectorTerminate(impl);
    {
        ZelMutexHold hold(&impl->lock);
        // Idle here means QuiloConnectorDisable has shut the endpoint already, so it is not done
        // again.
        if (State_(impl) == QUILO_CONNECTORSTATE_Ready)
        {
            DisableEndpoint_(impl);
            SetState_(impl, QUILO_CONNECTORSTATE_Idle);
        }
    }
    ClearCallbacks_(impl);
    if (impl->placeholderFrame.object != NULL)
        ZelVideoFrameDestruct(&impl->placeholderFrame);
    for (ZelString* s : {&impl->host, &impl->resourceId, &impl->webProxyAddress, &impl->webProxyUsername,
                         &impl->webProxyPassword, &impl->certificateAuthorityList})
        ZelStringDestruct(s);
    // Cleared while the weak pointer still exists; self is destroyed a few lines below.
    QuiloEndpointSetUserData(&impl->endpoint, NULL);
    ZelTimerDestruct(&impl->timer);
    QuiloEndpointDestruct(&impl->endpoint);
    ZelMutexDestruct(&impl->lock);
    ZelWeakPtrDestruct(&impl->self);
    impl->constructed = 0;
    // Last, because the timer and the endpoint destroyed above were built on the running engine.
    // This gives back the start taken in QuiloConnectorConstruct.
    QuiloClientUninitialize();
}

// Drops the caller's reference. The record goes with the last one, so inside a callback it lives
// on until the relay's own reference is released.
void QuiloConnectorDestruct(QuiloConnector* connector)
{
    /* Cleared, so that a later call on the same handle finds no connector. */
    if (connector)
        ZelSharedPtrClear(connector);
}

void QuiloConnectorSetUserData(QuiloConnector* connector, void* userData)
{
    if (!Impl_(connector))
        return;
    Impl_(connector)->userData = userData;
}

void* QuiloConnectorGetUserData(QuiloConnector* connector)
{
    if (!Impl_(connector))
        return NULL;
    return Impl_(connector)->userData;
}

// A NULL or cleared handle answers Idle, the same as a connector that has been disabled. The value
// is a snapshot and may change as soon as it is returned.
QuiloConnectorState QuiloConnectorGetState(QuiloConnector* connector)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    return impl ? State_(impl) : QUILO_CONNECTORSTATE_Idle;
}

// Needs a live handle. The walk reads the value each time before it arms the timer, so a timer
// already running keeps its old delay.
void QuiloConnectorSetWatchdogDelay_(QuiloConnector* connector, ZelTime delay)
{
    ZelMutexHold hold(&Impl_(connector)->lock);
    Impl_(connector)->watchdogDelay = delay;
}

/* ---- connect ---- */

ZelBool QuiloConnectorSetTenantResourceId(QuiloConnectorImpl* impl, const char* token, const char* resourceId)
{
    // Without a token the login is a guest's and the resource id is used as given; NULL becomes an
    // empty string.
    if (Empty_(token))
        return ZelStringAssignCStr(&impl->resourceId, resourceId != NULL ? resourceId : "") != NULL;
    ZelString userId;
    ZelStringConstructDefault(&userId, impl->allocator);
    ZelBool ok = ZEL_FALSE;
    if (QuiloUserGetUserIdFromToken_(token, &userId) &&
        ZelStringAssignCStr(&impl->resourceId, resourceId != NULL ? resourceId : "") != NULL)
    {
        const char* id = ZelStringCStr(&userId);
        // With a token, the part after the last @ of the user id is added to the room. A user id
        // of "u1@tenant" with the resource "room1" gives "room1_tenant"; "a@b@c" would add "_c".
        // Without an @ the result is false and the connect is refused, with the bare resource id
        // left in place until the next connect writes over it.
        const char* at = strrchr(id, '@');
        if (at == NULL)
            QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_ERROR, "user jid missing @ in token: %s", id);
        else
            ok = ZelStringAppendChar(&impl->resourceId, '_') != NULL &&
                 ZelStringAppendCStr(&impl->resourceId, at + 1) != NULL;
    }
    ZelStringDestruct(&userId);
    return ok;
}

namespace
{

/* What a connect hands its user, copied under the lock: the login runs without it. */
struct ConnectSettings_
{
    ZelString host, certificateAuthorityList, webProxyAddress, webProxyUsername, webProxyPassword;
    uint32_t port = 0;
    explicit ConnectSettings_(QuiloConnectorImpl* impl)
    {
        for (ZelString* s : {&host, &certificateAuthorityList, &webProxyAddress, &webProxyUsername, &webProxyPassword})
            ZelStringConstructDefault(s, impl->allocator);
    }
    ~ConnectSettings_()
    {
        for (ZelString* s : {&host, &certificateAuthorityList, &webProxyAddress, &webProxyUsername, &webProxyPassword})
            ZelStringDestruct(s);
    }
    // Call it under the lock. It stops at the first assignment that fails; all strings are
    // default-constructed beforehand, so the destructor can run after a partial copy as well.
    bool Copy(QuiloConnectorImpl* impl)
    {
        port = impl->port;
        return ZelStringAssign(&host, &impl->host) != NULL &&
               ZelStringAssign(&certificateAuthorityList, &impl->certificateAuthorityList) != NULL &&
               ZelStringAssign(&webProxyAddress, &impl->webProxyAddress) != NULL &&
               ZelStringAssign(&webProxyUsername, &impl->webProxyUsername) != NULL &&
               ZelStringAssign(&webProxyPassword, &impl->webProxyPassword) != NULL;
    }
    // The destructor ends each string, and a memberwise copy would run it again on strings no
    // construct call had made.
    ConnectSettings_(const ConnectSettings_&) = delete;
    ConnectSettings_& operator=(const ConnectSettings_&) = delete;
};

/* Under the lock: the connect is over; the user, when it is still the connection's and the
   connection has not moved on, is taken back and the connector is Ready again. */
void EndConnect_(QuiloConnectorImpl* impl, const QuiloUser* user, bool failed, QuiloUser* taken)
{
    impl->connecting = 0;
    impl->failedWithinConnect = 0;
    // Nothing is taken back when the login runs on, or when a walk on another thread has already
    // removed this user or a later one has replaced it.
    if (!failed || !OwnUser_(impl, user))
        return;
    *taken = impl->user;
    // The reference moves: after the assignment the member is emptied, so one owner remains. The
    // caller destroys it once the lock is released.
    impl->user = QuiloUser{};
    ZelStringClear(&impl->resourceId);
    SetState_(impl, QUILO_CONNECTORSTATE_Ready);
}

/* A step of the walk runs on a reference of its own, without the connector's lock: the room's step
   may end its member and the user's its connection, and their reports reach the connector under
   their own locks. Entered and left under the lock; true when the step started, or when another call
   (the step's own report, on any thread) moved the walk on meanwhile. */
bool RoomStepUnlocked_(QuiloConnectorImpl* impl, ZelBool (*step)(QuiloRoom*))
{
    // Remembered so that progress made by somebody else during the unlocked call can be seen at
    // the end.
    const QuiloConnectorState state = State_(impl);
    QuiloRoom room{};
    // Returns with the lock still held and the state untouched, which sends the walk on to its
    // next rung.
    if (impl->room.implementation == NULL || Ops_()->RoomConstructCopy(&room, &impl->room) == NULL)
        return false;
    // One unlock has to be enough to open the mutex, so callers must hold it exactly once.
    ZelMutexUnlock(&impl->lock);
    const bool started = step(&room) != ZEL_FALSE;
    Ops_()->RoomDestruct(&room);
    ZelMutexLock(&impl->lock);
    // Example: the walk has set EnablingMedia and runs RoomDisableMedia, which reports the media
    // as disabled before it returns. The nested walk moves on to ConnectingToResource, so the
    // states differ, the answer is true, and the outer walk stops instead of doing the same rungs
    // twice.
    return started || State_(impl) != state;
}

// The same pattern for the user: its own reference, the lock open during the call, and true when
// the logout started or the state moved. Its callers have set EstablishingConnection just before,
// so a logged-out report from inside the call shows up here as Ready.
bool LogoutUnlocked_(QuiloConnectorImpl* impl)
{
    const QuiloConnectorState state = State_(impl);
    QuiloUser user{};
    ZelSharedPtrConstructCopy(&user, &impl->user);
    ZelMutexUnlock(&impl->lock);
    const bool started = Ops_()->UserLogout(&user) != ZEL_FALSE;
    if (user.object != NULL)
        Ops_()->UserDestruct(&user);
    ZelMutexLock(&impl->lock);
    return started || State_(impl) != state;
}

void DisconnectWalk_(QuiloConnector* connector, QuiloConnectorDisconnectReason reason);

/* Under the lock, once the walk reached Ready. */
QuiloConnectorDisconnectReason TakeDisconnectReason_(QuiloConnectorImpl* impl)
{
    // Zero stands for no reason kept. Reading also clears it, so the next connection starts
    // without the old one's reason.
    const int32_t pending = impl->pendingDisconnectReason;
    impl->pendingDisconnectReason = 0;
    return static_cast<QuiloConnectorDisconnectReason>(pending);
}

} // namespace

// Works in three parts: checks and copies the settings under the lock, creates the user and logs
// in without it, then settles the outcome under the lock again. The connector must be Ready and
// all three callbacks are required. ZEL_TRUE means the login was started; success or failure after
// that comes through the callbacks.
ZelBool QuiloConnectorConnect(QuiloConnector* connector, const char* host, const char* token,
                              const char* displayName, const char* resourceId, QuiloConnectorOnSuccess onSuccess,
                              QuiloConnectorOnFailure onFailure, QuiloConnectorOnDisconnected onDisconnected)
{
    /* The user is called without the connector's lock: its reports reach the connector under the
       user's and its connection's own locks, so the connector's lock is always the last taken. The
       login may then fail and disconnect on an engine thread before this call returns, and the
       application may let go of its connector in that callback: the call holds it meanwhile. */
    QuiloConnectorImpl* unlocked = Impl_(connector);
    // Made from the weak pointer, so a NULL connector or one without a strong reference left ends
    // in ZEL_FALSE below.
    Locked_ held(unlocked ? &unlocked->self : NULL);
    QuiloConnectorImpl* impl = held.impl;
    if (impl == NULL)
        return ZEL_FALSE;
    const QuiloConnectorOperations_* ops = Ops_();
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorConnect");
    ConnectSettings_ settings(impl);
    {
        ZelMutexHold hold(&impl->lock);
        // The state stays Ready until the user exists, further down. The connecting flag closes
        // that gap: without it a second connect in the meantime would pass the state test too.
        if (State_(impl) != QUILO_CONNECTORSTATE_Ready || impl->connecting)
        {
            QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_ERROR,
                                "Connector state is not Ready when trying to establish new conneciton.");
            return ZEL_FALSE;
        }
        if (ZelStringAssignCStr(&impl->host, host != NULL ? host : "") == NULL)
            return ZEL_FALSE;
        if (!QuiloConnectorSetTenantResourceId(impl, token, resourceId))
        {
            QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_ERROR, "Error setting tenant resourceId");
            return ZEL_FALSE;
        }
        // Checked before the slots are written, so a refused connect leaves the earlier callbacks
        // in place. The host and resource id already stored are written over by the next connect.
        if (onSuccess == NULL || onFailure == NULL || onDisconnected == NULL)
        {
            QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_ERROR, "Invalid callback pointers.");
            return ZEL_FALSE;
        }
        if (!settings.Copy(impl))
            return ZEL_FALSE;
        impl->onSuccess = onSuccess;
        impl->onFailure = onFailure;
        impl->onDisconnected = onDisconnected;
        impl->connecting = 1;
        // FromUserOnLoginCompleteCallback_ compares this with its own thread to recognise a login
        // that fails inside the call.
        impl->connectingThread = ZelThreadGetCurrentId();
        impl->failedWithinConnect = 0;
        QuiloEndpointSetConnectStartTime_(EndpointImpl_(impl), Now_());
    }
    /* The connect's own reference: a teardown on another thread may drop the connection's while the
       login runs. */
    QuiloUser user{};
    // The state has not left Ready yet, so clearing the flag is enough to allow another connect.
    if (ops->UserConstruct(&user, &impl->endpoint, impl->allocator) == NULL)
    {
        ZelMutexHold hold(&impl->lock);
        impl->connecting = 0;
        return ZEL_FALSE;
    }
    // Before the login, because its reports find the connector through this pointer. It is the
    // address of the weak self, so the user does not keep the connector alive.
    ops->UserSetUserData(&user, &impl->self);
    ops->UserSetDisplayName(&user, displayName != NULL ? displayName : "");
    // An empty list leaves the user's certificate settings as they are, while the proxy values
    // below are passed on even when empty.
    if (ZelStringLength(&settings.certificateAuthorityList) != 0)
        ops->UserSetCA(&user, ZelStringCStr(&settings.certificateAuthorityList), NULL, NULL);
    ops->UserSetWebProxyAddressCredentials(&user, ZelStringCStr(&settings.webProxyAddress),
                                           ZelStringCStr(&settings.webProxyUsername),
                                           ZelStringCStr(&settings.webProxyPassword));
    {
        /* Reports of this login, on any thread, find the connection establishing. */
        ZelMutexHold hold(&impl->lock);
        // A second reference for the connection, which a teardown may drop at any time from now
        // on; the local one lasts until this call returns.
        ZelSharedPtrConstructCopy(&impl->user, &user);
        SetState_(impl, QUILO_CONNECTORSTATE_EstablishingConnection);
    }
    const char* hostText = ZelStringCStr(&settings.host);
    ZelBool started;
    // The token decides the kind of login. Both kinds get the same relays, so the steps after it
    // do not differ.
    if (!Empty_(token))
        started = ops->UserLoginWithTenantToken(&user, token, hostText, settings.port, "wss",
                                                FromUserOnLoginCompleteCallback_, FromUserOnLoggedOutCallback_,
                                                IgnoreConnectionStatusChanged_, IgnoreTokenReceived_,
                                                FromUserOnWebProxyCredentialsRequestCallback_);
    else
    {
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorConnect logging into sandbox");
        if (impl->placeholderFrame.object != NULL)
            QuiloEndpointSetPlaceholderFrame(&impl->endpoint, &impl->placeholderFrame);
        started = ops->UserLoginAsGuest(&user, displayName, hostText, settings.port, "wss",
                                        FromUserOnLoginCompleteCallback_, FromUserOnLoggedOutCallback_,
                                        IgnoreConnectionStatusChanged_, IgnoreTokenReceived_,
                                        FromUserOnWebProxyCredentialsRequestCallback_);
    }
    /* A login that failed from inside the call has already told the application; what remains is
       to drop the user. One that failed on another thread meanwhile has walked the connection back
       itself. */
    QuiloUser taken{};
    bool failed;
    {
        ZelMutexHold hold(&impl->lock);
        /* A login that says it did not start yet whose success already moved the connection on is
           taken as started: the connection now owns its user. */
        const QuiloConnectorState state = State_(impl);
        // Example: the login call answers false, but its success was reported and the room has
        // been accepted, so the state is ConnectingToResource. The user is still the connection's
        // own, movedOn is true, and the connect counts as started.
        const bool movedOn = OwnUser_(impl, &user) && state != QUILO_CONNECTORSTATE_EstablishingConnection &&
                             state != QUILO_CONNECTORSTATE_Ready;
        // Three endings: a call that did not start and moved nothing fails with no callback, so
        // the return value is the sole notice; a failure inside the call fails after onFailure; a
        // failure on another thread after a started login returns ZEL_TRUE, since the walk has
        // reported it.
        failed = (!started && !movedOn) || impl->failedWithinConnect;
        EndConnect_(impl, &user, failed, &taken);
    }
    // taken is the connection's former reference, user is this call's own. Both are released
    // outside the lock, because a user's destruction takes locks of its own.
    if (taken.object != NULL)
        ops->UserDestruct(&taken);
    ops->UserDestruct(&user);
    return failed ? ZEL_FALSE : ZEL_TRUE;
}

/* ---- teardown ---- */

void QuiloConnectorDisconnect(QuiloConnector* connector)
{
    if (!Impl_(connector))
        return;
    // Returns as soon as a step has started; the end of the teardown is told by onDisconnected,
    // possibly on another thread.
    DisconnectWalk_(connector, QUILO_CONNECTORDISCONNECTREASON_Disconnected);
}

// The way in for the relays, which bring their own reason. Unlike the public call it does not
// check the handle, so the connector must be live.
void QuiloConnectorDisconnect_(QuiloConnector* connector, QuiloConnectorDisconnectReason reason)
{
    DisconnectWalk_(connector, reason);
}

namespace
{

// Goes down from the present state. Each rung sets the next lower state and runs the step that
// undoes the upper one; when the step starts, the call ends and the step's report calls here
// again, otherwise it falls through to the next rung. A full run from Connected: disable media,
// media-disabled report, leave, exited report, terminate room and log out, logged-out report,
// Ready, onDisconnected.
void DisconnectWalk_(QuiloConnector* connector, QuiloConnectorDisconnectReason reason)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    const QuiloConnectorOperations_* ops = Ops_();
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorDisconnect");
    ZelMutexLock(&impl->lock);
    // busy is set while a room is being terminated or QuiloConnectorTerminate runs. A report from
    // inside those ends here, and the call that set the flag carries on by itself.
    if (impl->busy)
    {
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorDisconnect: already disabling");
        ZelMutexUnlock(&impl->lock);
        return;
    }
    QuiloConnectorState state = State_(impl);
    if (state == QUILO_CONNECTORSTATE_Idle || state == QUILO_CONNECTORSTATE_Ready)
    {
        /* No reason is kept here: it would be reported as the next connection's. */
        ZelMutexUnlock(&impl->lock);
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_ERROR, "QuiloConnectorDisconnect called when already in Ready state");
        return;
    }
    // The first nonzero reason stays. When a media failure starts the walk with MiscError, the
    // Left report that follows maps to Disconnected but does not replace it, so the application
    // hears the cause and not an effect of the teardown.
    if (impl->pendingDisconnectReason == 0)
        impl->pendingDisconnectReason = reason;
    // Stays set while the walk waits between calls, so reports of the connect chain are ignored
    // until Ready.
    impl->walking = 1;
    bool started = false;
    QuiloUser gone{};
    QuiloRoom goneRoom{};
    /* Only the call that reaches Ready reports it: a step's event may have continued the walk from
       inside the step's own call, or from another thread while the step ran. */
    bool reachedReady = false;
    switch (state)
    {
    case QUILO_CONNECTORSTATE_Connected:
        // Lowered before the step runs, so that a report from inside the step finds the next rung
        // and does not start again at Connected.
        SetState_(impl, QUILO_CONNECTORSTATE_EnablingMedia);
        if ((started = RoomStepUnlocked_(impl, ops->RoomDisableMedia)))
            break;
        [[fallthrough]];
    case QUILO_CONNECTORSTATE_EnablingMedia:
        SetState_(impl, QUILO_CONNECTORSTATE_ConnectingToResource);
        if ((started = RoomStepUnlocked_(impl, ops->RoomLeave)))
            break;
        [[fallthrough]];
    case QUILO_CONNECTORSTATE_ConnectingToResource:
        // From here the room is given up: its participant, message and resource listeners are
        // removed before it is terminated.
        ops->RoomUnregisterParticipantEventListener(&impl->room);
        ops->RoomUnregisterMessageEventListener(&impl->room);
        ops->RoomUnregisterResourceManagerEventListener(&impl->room);
        // impl->room is used in place while the lock is open. busy makes other walks and
        // QuiloConnectorTerminate return at once, so nobody moves the handle away during the call.
        impl->busy = 1;
        ZelMutexUnlock(&impl->lock);
        ops->RoomTerminate(&impl->room);
        ZelMutexLock(&impl->lock);
        impl->busy = 0;
        // Moved out to a local and released after the lock is open, with the member emptied so
        // that the reference is not dropped twice. Late events of this room then fail OwnRoom_.
        goneRoom = impl->room;
        impl->room = QuiloRoom{};
        [[fallthrough]];
    case QUILO_CONNECTORSTATE_FindingResource:
        SetState_(impl, QUILO_CONNECTORSTATE_EstablishingConnection);
        // Waits for the logged-out report when the logout started. If it did not, no report will
        // come, and the connection ends right here.
        if ((started = LogoutUnlocked_(impl)))
            break;
        [[fallthrough]];
    case QUILO_CONNECTORSTATE_EstablishingConnection:
        SetState_(impl, QUILO_CONNECTORSTATE_Ready);
        // The user leaves in the same locked section that sets Ready, so a connect that follows
        // finds an empty member and a cleared resource id.
        gone = impl->user;
        impl->user = QuiloUser{};
        ZelStringClear(&impl->resourceId);
        impl->walking = 0;
        reachedReady = true;
        break;
    default: break;
    }
    const ZelTime delay = impl->watchdogDelay;
    ZelMutexUnlock(&impl->lock);
    /* The room and the user may go with these references, taking their own locks: never under the
       connector's. */
    if (goneRoom.implementation != NULL)
        ops->RoomDestruct(&goneRoom);
    if (gone.object != NULL)
        ops->UserDestruct(&gone);
    // The timer guards a step that still waits for its report; each new rung starts it again with
    // the full delay. If a report has brought the connector to Ready meanwhile, or no step is
    // pending, it is stopped.
    if (started && State_(impl) != QUILO_CONNECTORSTATE_Ready)
        ZelTimerStart(&impl->timer, delay);
    else
        ZelTimerStop(&impl->timer);
    if (!reachedReady)
        return;
    QuiloConnectorOnDisconnected onDisconnected;
    QuiloConnectorDisconnectReason pending;
    {
        ZelMutexHold hold(&impl->lock);
        // The callback and the reason are read together under the lock and used after it, so
        // onDisconnected may start a new connect at once.
        onDisconnected = impl->onDisconnected.load();
        pending = TakeDisconnectReason_(impl);
    }
    if (onDisconnected != NULL)
        onDisconnected(connector, pending);
}

} // namespace

// Takes the connection down in one call, without waiting for reports and whatever the single steps
// answer. It returns ZEL_TRUE when this call brought the connector to Ready, and ZEL_FALSE when
// another teardown is busy or there was nothing to end. It does not call onDisconnected: the
// watchdog does that itself, while disabling and destroying stay silent.
ZelBool QuiloConnectorTerminate(QuiloConnectorImpl* impl)
{
    const QuiloConnectorOperations_* ops = Ops_();
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorTerminate");
    ZelMutexLock(&impl->lock);
    if (impl->busy)
    {
        ZelMutexUnlock(&impl->lock);
        return ZEL_FALSE;
    }
    impl->busy = 1;
    ZelBool result = ZEL_FALSE;
    QuiloUser gone{};
    QuiloRoom goneRoom{};
    /* Busy: no other call moves the walk on while a step runs without the lock. */
    switch (State_(impl))
    {
    case QUILO_CONNECTORSTATE_Connected:
        SetState_(impl, QUILO_CONNECTORSTATE_EnablingMedia);
        (void)RoomStepUnlocked_(impl, ops->RoomDisableMedia);
        [[fallthrough]];
    case QUILO_CONNECTORSTATE_EnablingMedia:
        // No RoomLeave here, since its report would have to be waited for; the room is terminated
        // directly on the next rung.
        SetState_(impl, QUILO_CONNECTORSTATE_ConnectingToResource);
        [[fallthrough]];
    case QUILO_CONNECTORSTATE_ConnectingToResource:
        /* The participant listener stays: the room goes with its handle. */
        ops->RoomUnregisterMessageEventListener(&impl->room);
        ops->RoomUnregisterResourceManagerEventListener(&impl->room);
        ZelMutexUnlock(&impl->lock);
        ops->RoomTerminate(&impl->room);
        ZelMutexLock(&impl->lock);
        goneRoom = impl->room;
        impl->room = QuiloRoom{};
        [[fallthrough]];
    case QUILO_CONNECTORSTATE_FindingResource:
        SetState_(impl, QUILO_CONNECTORSTATE_EstablishingConnection);
        (void)LogoutUnlocked_(impl);
        [[fallthrough]];
    case QUILO_CONNECTORSTATE_EstablishingConnection:
        // The steps above ran without the lock, but busy stopped walks from reports meanwhile, so
        // the user taken here is still the connection's.
        SetState_(impl, QUILO_CONNECTORSTATE_Ready);
        gone = impl->user;
        impl->user = QuiloUser{};
        ZelStringClear(&impl->resourceId);
        impl->walking = 0;
        result = ZEL_TRUE;
        break;
    default: break;
    }
    // Cleared on each path that set it, also when the state was Idle or Ready and nothing was
    // done; otherwise later teardowns would be turned away.
    impl->busy = 0;
    ZelMutexUnlock(&impl->lock);
    if (goneRoom.implementation != NULL)
        ops->RoomDestruct(&goneRoom);
    /* The client user is destroyed under the user's own lock: never under the connector's. */
    if (gone.object != NULL)
    {
        ops->UserTerminateClientUser(&gone);
        ops->UserDestruct(&gone);
    }
    return result;
}

// The watchdog: a teardown step was started and its report did not arrive in time. If a walk waits
// at EnablingMedia, for instance, terminate ends the room, logs out and reaches Ready, and the
// reason kept when the walk began is then reported.
void QuiloConnectorTimerCallback_(ZelTimer*, void* data)
{
    QuiloConnectorImpl* impl = static_cast<QuiloConnectorImpl*>(data);
    /* Destruction stops this timer before it tears anything down, so the record is whole here; a
       connector being destroyed ends its connection itself. */
    Locked_ c(&impl->self);
    if (c.impl == NULL)
        return;
    {
        ZelMutexHold hold(&impl->lock);
        /* A walk moved on by a report restarts the timer: a late tick finds it ended. */
        const QuiloConnectorState state = State_(impl);
        if (state == QUILO_CONNECTORSTATE_Ready || state == QUILO_CONNECTORSTATE_Idle)
            return;
    }
    // False means another call is busy with the teardown or has finished it; that call does the
    // reporting, and a second onDisconnected is avoided.
    if (!QuiloConnectorTerminate(impl))
        return;
    QuiloConnectorOnDisconnected onDisconnected;
    QuiloConnectorDisconnectReason pending;
    {
        ZelMutexHold hold(&impl->lock);
        // Taken under the lock after Ready is reached, as at the end of DisconnectWalk_.
        pending = TakeDisconnectReason_(impl);
        onDisconnected = impl->onDisconnected.load();
    }
    if (onDisconnected != NULL)
        onDisconnected(&c.handle, pending);
}

// Ends the connection without onDisconnected, then shuts the endpoint and leaves the connector
// Idle. QuiloConnectorConnect requires Ready and so refuses from then on; what remains to be done
// with the handle is to destroy it.
void QuiloConnectorDisable(QuiloConnector* connector)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    if (!impl)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorDisable");
    ZelTimerStop(&impl->timer);
    QuiloConnectorTerminate(impl);
    ZelMutexHold hold(&impl->lock);
    // A second call finds Idle and leaves the endpoint alone. If another teardown was busy, the
    // state may be above Ready here, and the endpoint stays as it is.
    if (State_(impl) == QUILO_CONNECTORSTATE_Ready)
    {
        DisableEndpoint_(impl);
        SetState_(impl, QUILO_CONNECTORSTATE_Idle);
    }
}

/* ---- the room's listeners and the next connect's settings ---- */

void FromRoomRecordingStateChange(QuiloRoom* room, ZelBool recorderInCall)
{
    // Goes the same way as the participant relays: a strong reference for the call, one load of
    // the slot, and no lock held during the callback.
    Locked_ c(RoomUserData_(room));
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "recordingState %d", recorderInCall ? 1 : 0);
    if (QuiloConnectorRecorderInCall cb = c.impl->onRecorderInCall.load())
        cb(&c.handle, recorderInCall);
}

// Stores the callbacks before touching the room, so an event that follows the registration finds
// them. Without a room they simply wait: the relays are registered when one is accepted. A NULL
// callback drops that kind of event, and a new call replaces the whole earlier set.
ZelBool QuiloConnectorRegisterParticipantEventListener(QuiloConnector* connector,
                                                       QuiloConnectorOnParticipantJoined onJoined,
                                                       QuiloConnectorOnParticipantLeft onLeft,
                                                       QuiloConnectorOnDynamicParticipantChanged onDynamicChanged,
                                                       QuiloConnectorOnLoudestParticipantChanged onLoudestChanged)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    if (!impl)
        return ZEL_FALSE;
    impl->onParticipantJoined = onJoined;
    impl->onParticipantLeft = onLeft;
    impl->onDynamicParticipantChanged = onDynamicChanged;
    impl->onLoudestParticipantChanged = onLoudestChanged;
    OnCurrentRoom_(impl,
                   [&](QuiloRoom* room)
                   {
                       RegisterParticipantRelays_(room);
                       return ZEL_TRUE;
                   });
    return ZEL_TRUE;
}

// Removes the relays from the current room, then empties the slots. A later connect registers the
// relays again, but they find NULL and pass nothing on.
ZelBool QuiloConnectorUnregisterParticipantEventListener(QuiloConnector* connector)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    if (!impl)
        return ZEL_FALSE;
    // ZEL_TRUE when the connection has no room, since there is nothing to remove; otherwise the
    // room's own answer. The slots are emptied whichever it is.
    const ZelBool result = OnCurrentRoom_(impl, [&](QuiloRoom* room)
                                          { return Ops_()->RoomUnregisterParticipantEventListener(room); });
    impl->onParticipantJoined = NULL;
    impl->onParticipantLeft = NULL;
    impl->onDynamicParticipantChanged = NULL;
    impl->onLoudestParticipantChanged = NULL;
    return result;
}

// Works before and during a connection, like the participant listener. The result does not tell
// whether the room accepted the relay.
ZelBool QuiloConnectorRegisterMessageEventListener(QuiloConnector* connector,
                                                   QuiloConnectorOnChatMessageReceived onChatMessageReceived)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    if (!impl)
        return ZEL_FALSE;
    impl->onChatMessageReceived = onChatMessageReceived;
    OnCurrentRoom_(impl,
                   [&](QuiloRoom* room)
                   {
                       RegisterMessageRelays_(room);
                       return ZEL_TRUE;
                   });
    return ZEL_TRUE;
}

// An event already past its slot load can still reach the old callback after this returns, because
// the relay calls through its local copy and not under the lock.
ZelBool QuiloConnectorUnregisterMessageEventListener(QuiloConnector* connector)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    if (!impl)
        return ZEL_FALSE;
    const ZelBool result = OnCurrentRoom_(impl, [&](QuiloRoom* room)
                                          { return Ops_()->RoomUnregisterMessageEventListener(room); });
    impl->onChatMessageReceived = NULL;
    return result;
}

// Set this before connecting to have the relay registered along with the room; set later, it is
// added to the current room here.
ZelBool QuiloConnectorRegisterRecorderInCallEventListener(QuiloConnector* connector,
                                                          QuiloConnectorRecorderInCall onRecorderInCall)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    if (!impl)
        return ZEL_FALSE;
    impl->onRecorderInCall = onRecorderInCall;
    OnCurrentRoom_(impl,
                   [&](QuiloRoom* room)
                   {
                       Ops_()->RoomRegisterRecorderInCallEventListener(room, FromRoomRecordingStateChange);
                       return ZEL_TRUE;
                   });
    return ZEL_TRUE;
}

// With the slot empty, FromUserOnRoomCreatedCallback_ unregisters this relay from the next room
// instead of registering it.
ZelBool QuiloConnectorUnregisterRecorderInCallEventListener(QuiloConnector* connector)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    if (!impl)
        return ZEL_FALSE;
    const ZelBool result = OnCurrentRoom_(
        impl, [&](QuiloRoom* room) { return Ops_()->RoomUnregisterRecorderInCallEventListener(room); });
    impl->onRecorderInCall = NULL;
    return result;
}

// Storing the slot is enough: the relay goes with each login and reads the slot when the request
// comes, so this also takes effect for a login already under way.
ZelBool QuiloConnectorRegisterWebProxyEventListener(
    QuiloConnector* connector, QuiloConnectorOnWebProxyCredentialsRequest onWebProxyCredentialsRequest)
{
    if (!Impl_(connector))
        return ZEL_FALSE;
    Impl_(connector)->onWebProxyCredentialsRequest = onWebProxyCredentialsRequest;
    return ZEL_TRUE;
}

// No engine call is needed; the relay stays with the user and finds the slot empty.
ZelBool QuiloConnectorUnregisterWebProxyEventListener(QuiloConnector* connector)
{
    if (!Impl_(connector))
        return ZEL_FALSE;
    Impl_(connector)->onWebProxyCredentialsRequest = NULL;
    return ZEL_TRUE;
}

// Keeps the values for the next connect, which copies them under the same lock and so never sees a
// half-changed set. A login already under way goes on with the copy it took. NULL clears a value.
void QuiloConnectorSetWebProxyAddressCredentials(QuiloConnector* connector, const char* proxyAddress,
                                                 const char* username, const char* password)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    if (!impl)
        return;
    ZelMutexHold hold(&impl->lock);
    ZelStringAssignCStr(&impl->webProxyAddress, proxyAddress != NULL ? proxyAddress : "");
    ZelStringAssignCStr(&impl->webProxyUsername, username != NULL ? username : "");
    ZelStringAssignCStr(&impl->webProxyPassword, password != NULL ? password : "");
}

// Also meant for the next connect. NULL stores an empty string, and the connect then does not call
// UserSetCA at all.
void QuiloConnectorSetCertificateAuthorityList(QuiloConnector* connector, const char* certificateAuthorityList)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    if (!impl)
        return;
    ZelMutexHold hold(&impl->lock);
    ZelStringAssignCStr(&impl->certificateAuthorityList, certificateAuthorityList != NULL ? certificateAuthorityList : "");
}
