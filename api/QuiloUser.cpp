/*
 * Runs the life of a client user: construction, the login variants, logout, the reports that come
 * back, and teardown. A login builds credentials, starts a portal or XMPP service, may run a
 * latency test to set the endpoint's location, and hands the service to the client user; the
 * answer returns through the callback slots and moves the state between Idle, LoggingIn, LoggedIn
 * and Reconnecting. clientUserLock covers whether the client user exists and how many calls are
 * inside it; serviceLock covers services, host, port, proxy data and component properties. Timers
 * and callbacks carry the user's weak reference and lock it before use.
 */
#include "api/QuiloUser.h"

#include "api/QuiloCall.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloTlsConfig.h"
#include "codecs/SrtpPlugIn.h"
#include "schemas/Props/ZelSchemaProps.h"
#include "xmpp/ZelXmppComponentManagement.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"
#include "Zel/Os/ZelTestHook.h"

#include <thread>
#include <utility>

#include <strings.h>

namespace
{

// Start value of the user's loginTimeout. QuiloUserSetLoginTimeout_ can replace it per user, and a
// login reads the field at the moment it starts the timer.
const ZelTime kLoginTimeout_ = 30000000000LL;
const int64_t kLatencyTestTime_ = 500000000LL;

// Gives NULL both for a NULL handle and for a handle that holds no object. The public functions
// test the result; the functions with a trailing underscore mostly dereference it directly and so
// need a live user.
QuiloUserImpl* Impl_(const QuiloUser* user)
{
    return user != NULL ? static_cast<QuiloUserImpl*>(user->object) : NULL;
}

/* Runs use(client user) unless the client user is gone, without holding the client-user lock. */
template <typename Use>
void WithClientUser_(QuiloUserImpl* impl, Use use)
{
    {
        // The check and the count are one step under the lock. Once clientUserUses is above 0,
        // DestroyClientUser_ cannot get past its wait, so the client user stays alive while use
        // runs with the lock released.
        ZelMutexHold hold(&impl->clientUserLock);
        if (!impl->clientUserValid)
            return;
        ++impl->clientUserUses;
    }
    use(&impl->clientUser);
    // The last call out wakes a waiting destruction. If two calls are inside, the count goes 2, 1,
    // 0 and the second return is the one that notifies. The lock is still held at the notify, so
    // the waiter continues only after this block has ended.
    ZelMutexHold hold(&impl->clientUserLock);
    if (--impl->clientUserUses == 0)
        ZelConditionNotifyAll(&impl->clientUserUnused);
}

/* Termination and destruction: once the calls in progress have returned, outside the lock, as the
   destruction detaches the signaling user. */
void DestroyClientUser_(QuiloUserImpl* impl)
{
    {
        ZelMutexHold hold(&impl->clientUserLock);
        if (!impl->clientUserValid)
            return;
        // Clearing the flag first turns new calls away in WithClientUser_, so the count can only
        // fall from here and the wait ends. It also makes a second destruction return early. This
        // must not be reached from inside a use of WithClientUser_: that call's own count would
        // never drop, and the wait would not end.
        impl->clientUserValid = 0;
        while (impl->clientUserUses > 0)
            ZelConditionWait(&impl->clientUserUnused);
    }
    // Runs without clientUserLock. The flag is already 0 and the count is 0, so no other thread
    // can enter through WithClientUser_.
    ZelClientUserDestruct(&impl->clientUser);
}


// Callers that still want to report something load the callback they need before this, as the
// login and logout reports do.
void ClearApplicationCallbacks_(QuiloUserImpl* impl)
{
    impl->onLoginComplete = NULL;
    impl->onLoggedOut = NULL;
    impl->onConnectionStatusChanged = NULL;
    impl->onTokenReceived = NULL;
    impl->onWebProxyCredentialsRequest = NULL;
}

/* The portal service when there is one, else the XMPP service. */
void StopServices_(QuiloUserImpl* impl)
{
    if (impl->portalService != NULL)
        QuiloUserStopPortalService_(impl);
    else if (impl->xmppService != NULL)
        QuiloUserStopXmppService_(impl);
}

/* A login that cannot go on: no service left behind and the user back to Idle. The application hears
   the result last, so that a login it starts from that callback keeps its service and its state. */
void EndLogin_(QuiloUser* user, QuiloUserImpl* impl, QuiloUserLoginResult result)
{
    // The timer stops first, so that a time-out is not started for a login that is already being
    // ended.
    ZelTimerStop(&impl->loginTimer);
    // The exchange hands the callback to one taker. If the time-out task took it before, NULL
    // comes back here and the application is not told a second time.
    QuiloUserOnLoginComplete onLoginComplete = impl->onLoginComplete.exchange(NULL);
    // The client user lets go of the service before the service is stopped. In the other order it
    // would still refer to a service that has ended.
    WithClientUser_(impl, ZelClientUserDetachSignalingUser);
    {
        ZelMutexHold hold(&impl->serviceLock);
        StopServices_(impl);
    }
    impl->state = QUILO_USERSTATE_Idle;
    if (onLoginComplete != NULL)
        onLoginComplete(user, result, ZEL_FALSE);
}

/* Steps 5 and 6 of a login: hand the latest service to the client user. */
ZelBool ClientLogin_(QuiloUser* user, QuiloUserImpl* impl)
{
    // Starts as a failure value: when there is no signaling user, or the client user is already
    // destroyed and the lambda is never run, the result stays 1 and the login ends with MiscError.
    int32_t result = 1;
    ZelSignalingUser* signalingUser = NULL;
    {
        ZelMutexHold services(&impl->serviceLock);
        signalingUser = impl->signalingUser;
    }
    if (signalingUser != NULL)
        WithClientUser_(impl, [&](ZelClientUser* clientUser) { result = ZelClientUserLogin(clientUser, signalingUser); });
    if (result == 0)
        return ZEL_TRUE;
    // The caller gets false as well, so a failing start can reach the application twice: through
    // the login callback and through the return value of the login function.
    EndLogin_(user, impl, QUILO_USERLOGINRESULT_MiscError);
    return ZEL_FALSE;
}

// Logs the quickest answer and takes no decision; the location is chosen in the completion
// callback, from the whole set of probes. The division by 1000000 turns nanoseconds into
// milliseconds, so 25000000 is logged as 25ms.
void LatencyTestFirstCallback_(QuiloLatencyTest*, QuiloLatencyTestData* probe, void*)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "LatencyTestFirstCallback_ Fastest response from: %s result: %s time: %lldms",
                     ZelStringCStr(QuiloLatencyTestDataGetAddress(probe)),
                     ZelStringCStr(QuiloLatencyTestDataGetResult(probe)),
                     (long long)(QuiloLatencyTestDataGetRoundTripTime(probe) / 1000000));
}

void LatencyTestCompleteCallback_(QuiloLatencyTest* test, const ZelVector_QuiloLatencyTestData* probes,
                                  ZelBool cancelled, void*)
{
    // The test carries a pointer to the user's weak reference. If the user is gone, impl is NULL
    // and the report is dropped. The exchange on awaitingLatencyTest decides who continues the
    // login: a report that finds the flag already 0, because a newer login cleared it or the
    // starter took over, does nothing.
    QuiloUserLocked_ locked(QuiloLatencyTestGetUserData(test));
    if (locked.impl == NULL || !locked.impl->awaitingLatencyTest.exchange(0))
        return;
    const QuiloLatencyTestData* best = NULL;
    // A cancelled test skips the loop, leaves best at NULL and sets no location, but the login
    // below still goes on. The same holds when all probes failed: the test improves the choice of
    // location and is not a condition for logging in.
    for (const QuiloLatencyTestData* p = probes->begin; !cancelled && p != probes->end; ++p)
    {
        const char* address = ZelStringCStr(QuiloLatencyTestDataGetAddress(p));
        if (!QuiloLatencyTestDataSucceeded(p))
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "LatencyTestCallback_ failed from: %s ", address);
            continue;
        }
        int64_t time = QuiloLatencyTestDataGetRoundTripTime(p);
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "LatencyTestCallback_ success from: %s result: %s time: %lldms", address,
                         ZelStringCStr(QuiloLatencyTestDataGetResult(p)), (long long)(time / 1000000));
        // The comparison is strict, so the earlier probe wins a tie. With round trips of 40, 25
        // and 25 ms, best moves from the first to the second probe and stays there.
        if (best == NULL || time < QuiloLatencyTestDataGetRoundTripTime(best))
            best = p;
    }
    if (best != NULL)
        QuiloEndpointSetLocation(&locked.impl->endpoint, QuiloLatencyTestDataGetLatitude(best),
                                 QuiloLatencyTestDataGetLongitude(best));
    // Runs on the thread that delivers the latency report. The login timer was started before the
    // test and keeps running, so the time spent on the test counts towards the login time-out.
    ClientLogin_(&locked.handle, locked.impl);
}

/* The user a task on the endpoint's worker was queued for, or NULL. */
QuiloUser* UserArgument_(ZelProperties* arguments)
{
    // The result points into the arguments, not to a copy. It can be used until QuiloUserTaskHold_
    // takes the reference out, which happens when the task function returns.
    ZelPropertyValue* value = ZelPropertiesGetValueCStr(arguments, "pointer");
    ZelSharedPtr* user = value != NULL ? ZelPropertyValueGetSharedPtr(value) : NULL;
    return user != NULL && user->object != NULL ? user : NULL;
}

/* Queues task(user) on the endpoint's worker, which holds the user until the task has run. The
   hold is counted among the user releases from here until the task lets it go (QuiloUserTaskHold_),
   so that a stop waits for it. */
ZelBool QueueForUser_(QuiloUser* user, QuiloAsyncFunction task)
{
    QuiloUserImpl* impl = Impl_(user);
    ZelProperties arguments;
    if (ZelPropertiesConstruct(&arguments, impl->allocator) == NULL)
        return ZEL_FALSE;
    ZelPropertyValue pointer;
    ZelBool queued = ZEL_FALSE;
    if (ZelPropertyValueConstructSharedPtr(&pointer, user, ZEL_FALSE) != NULL)
    {
        // Counted before the task is queued: the worker may run the task and uncount it before
        // QuiloEndpointExecuteAsync has returned here. Counting afterwards would let the number
        // fall below its true value and end a wait too early.
        QuiloReleasesCount_(QuiloUserReleases_());
        queued = ZelPropertiesAddValueCStr(&arguments, "pointer", &pointer) &&
                 QuiloEndpointExecuteAsync(&impl->endpoint, task, &arguments, 0);
        // No task will run, so nobody else would take this count back; left in place it would keep
        // QuiloUserAwaitReleases_ waiting.
        if (!queued)
            QuiloReleasesUncount_(QuiloUserReleases_());
        ZelPropertyValueDestruct(&pointer);
    }
    ZelPropertiesDestruct(&arguments);
    return queued;
}

/* A queued task's hold on its user, let go as the task returns. Were it the last reference, the user
   (and the endpoint it may hold last) would go on the endpoint's own worker, whose end waits for
   that very thread: it goes on a thread of the user releases instead. */
struct QuiloUserTaskHold_
{
    ZelProperties* arguments;
    ~QuiloUserTaskHold_()
    {
        ZelPropertyValue* value = ZelPropertiesGetValueCStr(arguments, "pointer");
        ZelSharedPtr* held = value != NULL ? ZelPropertyValueGetSharedPtr(value) : NULL;
        ZelSharedPtr last{};
        // The swap leaves an empty handle in the arguments, so their later destruction no longer
        // touches the user. The reference now belongs to last.
        if (held != NULL)
            std::swap(last, *held);
        // Enter comes before Uncount so that the number does not touch 0 in between. With one
        // queued task it goes from 1 to 2, back to 1, and reaches 0 only when the user has really
        // been let go. Swapping the two lines would wake a waiting stop while this thread still
        // holds the user.
        QuiloReleasesEnter_(QuiloUserReleases_());
        QuiloReleasesUncount_(QuiloUserReleases_());
        QuiloUserReleasesLeave_(&last);
    }
};

/* The application hears of the time-out once; the login itself and its service go on, and a later
   answer finds no login callback. */
void QuiloUserLoginTimedOut_(ZelProperties* arguments)
{
    // Declared first so that it is destroyed last: the user pointer fetched next lies in the
    // arguments and is needed until the end of the function. The early return also passes through
    // it, which gives back the count made in QueueForUser_.
    QuiloUserTaskHold_ hold{arguments};
    QuiloUser* user = UserArgument_(arguments);
    ZEL_TEST_HOOK("QuiloUserLoginTimedOut_");
    if (user == NULL || Impl_(user)->state != QUILO_USERSTATE_LoggingIn)
        return; /* the answer came first */
    QuiloUserImpl* impl = Impl_(user);
    ZelTimerStop(&impl->loginTimer);
    // The state stays LoggingIn and the other callbacks stay installed. An answer that comes later
    // therefore still completes the login, while the exchange has made sure that the login
    // callback is not called again.
    QuiloUserOnLoginComplete onLoginComplete = impl->onLoginComplete.exchange(NULL);
    if (onLoginComplete != NULL)
        onLoginComplete(user, QUILO_USERLOGINRESULT_ConnectionTimeout, ZEL_FALSE);
}

/* The login is ended on the worker: its detach waits for the signaling calls in flight, and a login
   answer among them stops this timer, which waits for this callback to return. */
void QuiloUserLoginTimerCallback_(ZelTimer*, void* data)
{
    // The timer's data is the user's weak reference, so a timer that fires while the user is going
    // away finds impl NULL. The state check drops a firing that an answer has overtaken; the task
    // checks again, since the answer may also arrive while the task is queued.
    QuiloUserLocked_ locked(data);
    if (locked.impl == NULL || locked.impl->state != QUILO_USERSTATE_LoggingIn)
        return;
    ZEL_TEST_HOOK("QuiloUserLoginTimerCallback_");
    QueueForUser_(&locked.handle, QuiloUserLoginTimedOut_);
}

// Used for logging, with the login result as index. It has eleven entries, 0 to 10, and the range
// check in the callback uses MiscError as the upper bound, so a new result needs a name here at
// the matching place.
const char* const kLoginResultNames_[] = {
    "QUILO_USERLOGINRESULT_OK",           "QUILO_USERLOGINRESULT_ConnectionFailed",
    "QUILO_USERLOGINRESULT_ConnectionLost", "QUILO_USERLOGINREASON_ConnectionTimeout",
    "QUILO_USERLOGINRESULT_NoResponse",   "QUILO_USERLOGINRESULT_Terminated",
    "QUILO_USERLOGINRESULT_InvalidUser",  "QUILO_USERLOGINRESULT_InavlidPassword",
    "QUILO_USERLOGINRESULT_MiscAuthError", "QUILO_USERLOGINRESULT_Cancelled",
    "QUILO_USERLOGINRESULT_MiscError",
};

/* A portal names its users by entity id; the user's id is that id behind "User_". */
static void SetPortalUserId_(QuiloUserImpl* impl)
{
    // Reads the service pointers under the lock because a new login may replace them. The id is
    // set only when the portal service is also the current signaling user; after an XMPP login a
    // portal service that is still set is ignored.
    ZelMutexHold hold(&impl->serviceLock);
    const QuiloUserServiceFactory* services = impl->portalFactory;
    ZelSignalingUser* service = impl->portalService;
    if (service == NULL || impl->signalingUser != service || services == NULL || services->GetPortalUserId == NULL)
        return;
    ZelString id;
    if (ZelStringConstructDefault(&id, impl->allocator) == NULL)
        return;
    // A portal id of 42 gives the user id User_42. If the portal has no id to give, the earlier
    // user id stays as it is.
    if (services->GetPortalUserId(services->context, service, &id))
        ZelStringAssignFormatted(&impl->id, "User_%s", ZelStringCStr(&id));
    ZelStringDestruct(&id);
}

void QuiloUserLoginCompletedCallback(ZelClientUser*, int32_t result, ZelBool secure, void* userData)
{
    // Client-user reports arrive with a weak reference as userData. Locking it keeps the user
    // alive until this function returns, even if the application drops its own handle in the
    // callback below.
    QuiloUserLocked_ locked(userData);
    QuiloUserImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    ZelTimerStop(&impl->loginTimer);
    // A result outside the known range is turned into MiscError before it is used, which keeps the
    // table index valid and gives the application a value of its enum.
    if (result < 0 || result > QUILO_USERLOGINRESULT_MiscError)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserLoginCompletedCallback DEFAULT %p", (void*)impl);
        result = QUILO_USERLOGINRESULT_MiscError;
    }
    else
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserLoginCompletedCallback %s %p", kLoginResultNames_[result],
                         (void*)impl);
    /* Only the login the application is waiting for ends here; after a time-out nobody is. */
    QuiloUserOnLoginComplete onLoginComplete = impl->onLoginComplete.load();
    // Both conditions must hold for the report to be dropped. After a time-out the callback is
    // NULL but the state is still LoggingIn, so a late OK goes on and makes the user LoggedIn
    // without a login callback. After EndLogin_ the callback is NULL and the state Idle, and the
    // report ends here.
    if (onLoginComplete == NULL && impl->state != QUILO_USERSTATE_LoggingIn)
        return;
    impl->secure = secure ? 1 : 0;
    if (result != QUILO_USERLOGINRESULT_OK)
    {
        // A failed login takes back all application callbacks, as no session exists that could use
        // them. The login callback was loaded into a local above and is still called below. Unlike
        // EndLogin_, this path leaves the service in place.
        impl->state = QUILO_USERSTATE_Idle;
        ClearApplicationCallbacks_(impl);
    }
    else
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, secure ? "QuiloUserLoginCompletedCallback %p Connection is SECURE"
                                                   : "QuiloUserLoginCompletedCallback %p Connection is NOT SECURE",
                         (void*)impl);
        // State, user id and media connections are in place before the application is told, so
        // code in its login callback already sees a logged-in user.
        impl->state = QUILO_USERSTATE_LoggedIn;
        SetPortalUserId_(impl);
        /* Interfaces and codec preferences may have changed since the last login. */
        ZelClientUserClearMediaConnections(&impl->clientUser);
        // NULL asks for no particular set of connections, after the old ones were cleared on the
        // line before. Without the clearing, connections from the previous login would stay in the
        // list.
        QuiloUserSetMediaConnections(&locked.handle, NULL);
    }
    if (onLoginComplete != NULL)
        onLoginComplete(&locked.handle, static_cast<QuiloUserLoginResult>(result), secure);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloUserLoginCompletedCallback");
}

// Log names with the logout reason as index, 0 to 5. The callback maps anything outside that range
// to MiscError before it indexes the table.
const char* const kLogoutReasonNames_[] = {
    "QUILO_USERLOGOUTREASON_LoggedOut",  "QUILO_USERLOGOUTREASON_ConnectionLost",
    "QUILO_USERLOGOUTREASON_ConnectionTimeout", "QUILO_USERLOGOUTREASON_NoResponse",
    "QUILO_USERLOGOUTREASON_Terminated", "QUILO_USERLOGOUTREASON_MiscError",
};

void QuiloUserLogoutCompletedCallback(ZelClientUser*, int32_t reason, void* userData)
{
    QuiloUserLocked_ locked(userData);
    QuiloUserImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    if (reason < 0 || reason > QUILO_USERLOGOUTREASON_MiscError)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserLogoutCompletedCallback DEFAULT %p", (void*)impl);
        reason = QUILO_USERLOGOUTREASON_MiscError;
    }
    else
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserLogoutCompletedCallback %s %p", kLogoutReasonNames_[reason],
                         (void*)impl);
    /* The application may log in again as soon as it hears of the logout, from the callback or from
       a thread the callback wakes: the callbacks of that login must survive this report. */
    QuiloUserOnLoggedOut onLoggedOut = impl->onLoggedOut.load();
    // The callbacks and the state are reset before the application hears of the logout. Done
    // afterwards, the reset would wipe out the callbacks and the LoggingIn state of a login
    // started from within onLoggedOut.
    ClearApplicationCallbacks_(impl);
    impl->state = QUILO_USERSTATE_Idle;
    if (onLoggedOut != NULL)
        onLoggedOut(&locked.handle, static_cast<QuiloUserLogoutReason>(reason));
}

void QuiloUserTokenReceivedCallback(ZelClientUser*, const ZelLoginCredentials* credentials, void* userData)
{
    QuiloUserLocked_ locked(userData);
    QuiloUserImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    QuiloUserTokenType type;
    // The kind values are the ones the login functions pass in: 3 for an access token, 2 for a
    // refresh token. Another kind has no matching token type and is logged and dropped.
    if (credentials->kind == 3)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserTokenReceivedCallback QUILO_USERTOKENTYPE_AccessToken %p",
                         (void*)impl);
        type = QUILO_USERTOKENTYPE_AccessToken;
    }
    else if (credentials->kind == 2)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserTokenReceivedCallback QUILO_USERTOKENTYPE_RefreshToken %p",
                         (void*)impl);
        type = QUILO_USERTOKENTYPE_RefreshToken;
    }
    else
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloUserTokenReceivedCallback Bad QUILO_USERTOKENTYPE %p",
                         (void*)impl);
        return;
    }
    ZelString token;
    // The application gets a copy of the secret that is destructed right after the callback. A
    // callback that wants to keep the token has to copy it.
    if (ZelStringConstructCopy(&token, &credentials->secret) == NULL)
        return;
    QuiloUserOnTokenReceived onTokenReceived = impl->onTokenReceived.load();
    if (onTokenReceived != NULL)
        onTokenReceived(&locked.handle, &token, type);
    ZelStringDestruct(&token);
}

// The NULL entries at 1 and 5 mark reasons without a name of their own here. The callback treats
// them like values out of range: a reason of 5 is logged as DEFAULT and passed on as
// MiscNetworkError.
const char* const kConnectionReasonNames_[] = {
    "QUILO_USERCONNECTIONSTATUSCHANGEDREASON_OK",
    NULL,
    "QUILO_USERCONNECTIONSTATUSCHANGEDREASON_NoCommunicationWithServer",
    "QUILO_USERCONNECTIONSTATUSCHANGEDREASON_NoValidNetworkInterfaces",
    "QUILO_USERCONNECTIONSTATUSCHANGEDREASON_NetworkInterfaceChanged",
    NULL,
    "QUILO_USERCONNECTIONSTATUSCHANGEDREASON_ConnectionError",
};

void QuiloUserConnectionStatusChangedCallback(ZelClientUser*, int32_t reason, void* userData)
{
    QuiloUserLocked_ locked(userData);
    QuiloUserImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    if (reason < 0 || reason > QUILO_USERCONNECTIONSTATUSCHANGEDREASON_ConnectionError ||
        kConnectionReasonNames_[reason] == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserConnectionStatusChangedCallback DEFAULT %p", (void*)impl);
        reason = QUILO_USERCONNECTIONSTATUSCHANGEDREASON_MiscNetworkError;
    }
    else
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserConnectionStatusChangedCallback %s %p",
                         kConnectionReasonNames_[reason], (void*)impl);
    if (reason == QUILO_USERCONNECTIONSTATUSCHANGEDREASON_OK)
    {
        // The state changes only if it is Reconnecting at this moment. An OK that arrives while a
        // login is still running or after a logout therefore cannot turn LoggingIn or Idle into
        // LoggedIn.
        int32_t expected = QUILO_USERSTATE_Reconnecting;
        if (impl->state.compare_exchange_strong(expected, QUILO_USERSTATE_LoggedIn))
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO,
                             "QuiloUserConnectionStatusChangedCallback setting QuiloUserState to QUILO_USERSTATE_LoggedIn");
    }
    else
    {
        // The mirror of the case above: only a logged-in user becomes Reconnecting. A network
        // error during LoggingIn leaves the state alone, so the login answer and the time-out
        // still find the login running.
        int32_t expected = QUILO_USERSTATE_LoggedIn;
        if (impl->state.compare_exchange_strong(expected, QUILO_USERSTATE_Reconnecting))
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserConnectionStatusChangedCallback setting QuiloUserState to "
                                                "QUILO_USERSTATE_Reconnecting");
    }
    // The application is told of each report that gets this far, whether or not the state changed.
    QuiloUserOnConnectionStatusChanged onChanged = impl->onConnectionStatusChanged.load();
    if (onChanged != NULL)
        onChanged(&locked.handle, static_cast<QuiloUserConnectionStatusChangedReason>(reason));
}

// The empty functions here are put into slots whose reports this layer does not use. InstallSlots_
// sets them so that those slots do not keep what the client user had there before.
void EmptyRoomSourceShown_(ZelClientUser*, const ZelRoom*, const ZelLocalSource*, const ZelShowParameters*,
                           void*)
{
}
void EmptyRoomSourceHidden_(ZelClientUser*, const ZelRoom*, const ZelLocalSource*, void*) {}
void EmptyNetworkInterfacesChanged_(ZelClientUser*, int32_t, void*) {}

void QuiloUserLogout_(ZelProperties* arguments)
{
    // As in the time-out task, the hold must outlive the use of user and so comes first.
    QuiloUserTaskHold_ hold{arguments};
    QuiloUser* user = UserArgument_(arguments);
    if (user == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloUserLogout QuiloUser is invalid");
        return;
    }
    QuiloUserImpl* impl = Impl_(user);
    ZelTimerStop(&impl->loginTimer);
    // Starts the logout and leaves the state alone. The user becomes Idle when
    // QuiloUserLogoutCompletedCallback reports the end. If the client user has been terminated,
    // nothing happens here and no report follows from this call.
    WithClientUser_(impl, ZelClientUserLogout);
}

void QuiloUserDelete_(void* object, ZelAllocator* allocator);

/* The scheme table of the login step: NULL for a service type it does not know. */
const char* SchemeOf_(const char* serviceType, uint32_t* defaultPort, const char** path)
{
    *path = NULL;
    // Upper and lower case are treated alike, and a missing or empty type counts as wss. The path
    // is reset to NULL first, so xmpp and v, which set none, get a URI without one. For an unknown
    // type the default port is left untouched, and the caller must test for NULL before using it.
    if (serviceType == NULL || serviceType[0] == '\0' || strcasecmp(serviceType, "wss") == 0)
    {
        *defaultPort = 443;
        *path = "ws-xmpp";
        return "wss";
    }
    if (strcasecmp(serviceType, "ws") == 0)
    {
        *defaultPort = 5280;
        *path = "ws-xmpp";
        return "ws";
    }
    if (strcasecmp(serviceType, "xmpp") == 0)
    {
        *defaultPort = 5222;
        return "xmpp";
    }
    // The portal has no default port: QuiloUserLogin_ hands it the caller's port unchanged, so the
    // 0 set here is not used for a URI.
    if (strcasecmp(serviceType, "v") == 0)
    {
        *defaultPort = 0;
        return "v";
    }
    return NULL;
}

/* Steps 2 to 6 of every login variant. */
ZelBool QuiloUserLogin_(QuiloUser* user, const ZelLoginCredentials* credentials, const char* host, uint32_t port,
                        const char* serviceType, ZelBool tenant, QuiloUserOnLoginComplete onLoginComplete,
                        QuiloUserOnLoggedOut onLoggedOut, QuiloUserOnConnectionStatusChanged onConnectionStatusChanged,
                        QuiloUserOnTokenReceived onTokenReceived,
                        QuiloUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest)
{
    // Holds the user through the whole login. Callbacks into the application can run before this
    // function returns, and one of them may let go of the application's own handle.
    QuiloUserLocked_ locked(&Impl_(user)->self);
    QuiloUserImpl* impl = locked.impl;
    if (impl == NULL)
        return ZEL_FALSE;
    {
        ZelMutexHold hold(&impl->serviceLock);
        // Host and port are stored before the type is checked, so a login refused for an unknown
        // type has already replaced the values that QuiloUserGetStats reports.
        ZelStringAssignCStr(&impl->host, host != NULL ? host : "");
        impl->port = port;
    }
    // Set ahead of the other callbacks because a failed start asks for web-proxy credentials
    // further down, and that request needs the callback of this login, not of the previous one.
    impl->onWebProxyCredentialsRequest = onWebProxyCredentialsRequest;
    uint32_t defaultPort = 0;
    const char* path = NULL;
    const char* scheme = SchemeOf_(serviceType, &defaultPort, &path);
    if (scheme == NULL)
        return ZEL_FALSE;
    /* A new login replaces a running one: the client user lets go of the earlier service. */
    ZelTimerStop(&impl->loginTimer);
    // Together with stopping the timer and detaching the service, this cuts off the earlier login:
    // its latency report, if still to come, finds the flag at 0 and does not start a client login
    // on the new service.
    impl->awaitingLatencyTest = 0;
    WithClientUser_(impl, ZelClientUserDetachSignalingUser);
    ZelBool started;
    {
        // Held from clearing the URL to the end of the service start, so host, TLS settings and
        // proxy data cannot change halfway through.
        ZelMutexHold hold(&impl->serviceLock);
        ZelStringClear(&impl->latencyTestUrl);
        if (strcmp(scheme, "v") == 0)
            started = QuiloUserStartPortalService_(impl, &impl->host, port, credentials, &impl->tlsConfig);
        else
        {
            // Port 0 means the default of the scheme. With type ws and port 0 the URI ends in
            // :5280/ws-xmpp; with xmpp and port 0 it ends in :5222 and has neither slash nor path;
            // with wss and port 8443 it ends in :8443/ws-xmpp.
            uint32_t uriPort = port != 0 ? port : defaultPort;
            ZelString uri;
            started = ZelStringConstructFormatted(&uri, impl->allocator, "%s://%s:%u%s%s", scheme,
                                                  ZelStringCStr(&impl->host), uriPort, path != NULL ? "/" : "",
                                                  path != NULL ? path : "") != NULL;
            // The URL is built for wss alone. For the other types it stays empty, and the length
            // check further down then skips the latency test.
            if (started && strcmp(scheme, "wss") == 0)
                started = ZelStringAssignFormatted(&impl->latencyTestUrl, "https://%s:%u/static/poolreflectors.json",
                                                   ZelStringCStr(&impl->host), uriPort) != NULL;
            // A plain ws connection gets no TLS settings. The wss and xmpp types both receive the
            // user's.
            if (started)
                started = QuiloUserStartXmppService_(impl, credentials, &uri,
                                                     strcmp(scheme, "ws") == 0 ? NULL : &impl->tlsConfig);
            ZelStringDestruct(&uri);
        }
    }
    if (!started)
    {
        // The reason for the failure may be a proxy that wants a login, so the application is
        // asked for credentials. The other callbacks of this login are not installed yet; the
        // application learns of the failure through the return value.
        QuiloUserRequestWebProxyCredentials_(impl);
        return ZEL_FALSE;
    }
    // Installed once the service has started and before the latency test or the client login
    // begins, since those two are what can bring a report. The state follows for the same reason:
    // an answer or a time-out is matched against LoggingIn.
    impl->onLoginComplete = onLoginComplete;
    impl->onLoggedOut = onLoggedOut;
    impl->onConnectionStatusChanged = onConnectionStatusChanged;
    impl->onTokenReceived = onTokenReceived;
    impl->state = QUILO_USERSTATE_LoggingIn;
    // The test needs three things: a login that asks for it (tenant token or guest), an endpoint
    // whose location is not set yet, and a URL, which only wss provides. A later login on the same
    // endpoint skips it once a location is known.
    if (tenant && !QuiloEndpointIsLocationSet_(&impl->endpoint) && ZelStringLength(&impl->latencyTestUrl) != 0)
    {
        QuiloLatencyTestSetUserData(&impl->latencyTest, &impl->self);
        ZelTimerStart(&impl->loginTimer, impl->loginTimeout);
        // Must be set before the test starts, because the completion callback may come before the
        // call below returns, and it ignores a report when the flag is 0.
        impl->awaitingLatencyTest = 1;
        ZelBool running = QuiloLatencyTestGetConfigAndRun(&impl->latencyTest, &impl->latencyTestUrl, kLatencyTestTime_,
                                                          &impl->tlsConfig, LatencyTestFirstCallback_,
                                                          LatencyTestCompleteCallback_);
        /* A refused run may still have reported: then its callback has the client login. */
        if (running || !impl->awaitingLatencyTest.exchange(0))
            return ZEL_TRUE;
        // Reached when the test did not start and its callback did not take the flag. The exchange
        // has just cleared it, so a late report cannot begin a second client login next to the one
        // below.
        QuiloLatencyTestStop(&impl->latencyTest);
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloUserLogin Could not perform latency test for %s",
                         ZelStringCStr(&impl->latencyTestUrl));
    }
    /* The timer runs before the client login starts, so that an answer never comes before it. */
    ZelTimerStart(&impl->loginTimer, impl->loginTimeout);
    // On this path the result of the client login is returned directly. When the latency test took
    // over, true was returned before and a failure reaches the application through the login
    // callback.
    return ClientLogin_(user, impl);
}

bool Empty_(const char* text)
{
    return text == NULL || text[0] == '\0';
}

// The common end of the login variants. The kind tells the credentials apart: 0 for a guest, 1 for
// a password or tenant token, 2 for a refresh token and 3 for an access token. The tenant flag
// asks for the latency test and, with kind 1, marks the user as a tenant login.
ZelBool LoginWithCredentials_(QuiloUser* user, const char* userName, const char* secret, int32_t kind,
                              const char* host, uint32_t port, const char* serviceType, ZelBool tenant,
                              QuiloUserOnLoginComplete a, QuiloUserOnLoggedOut b,
                              QuiloUserOnConnectionStatusChanged c, QuiloUserOnTokenReceived d,
                              QuiloUserOnWebProxyCredentialsRequest e)
{
    QuiloUserImpl* impl = Impl_(user);
    ZelLoginCredentials credentials;
    if (ZelLoginCredentialsConstruct(&credentials, userName, secret, kind, ZelStringCStr(&impl->applicationName),
                                     impl->allocator) == NULL)
        return ZEL_FALSE;
    /* A guest shares the tenant login's latency test, not its tenant user ids. */
    if (tenant && kind == 1)
        impl->tenantLogin = 1;
    // The credentials live on this stack frame and are destructed as soon as the start returns,
    // although the login itself goes on in the background.
    ZelBool started = QuiloUserLogin_(user, &credentials, host, port, serviceType, tenant, a, b, c, d, e);
    ZelLoginCredentialsDestruct(&credentials);
    return started;
}

void InstallSlots_(QuiloUserImpl* impl)
{
    // Starts from the slots the client user already has, so those not named here or in the two
    // install functions keep their value when the whole table is set back.
    ZelClientUserCallbacks callbacks = impl->clientUser.callbacks;
    callbacks.LoginComplete = QuiloUserLoginCompletedCallback;
    callbacks.LogoutComplete = QuiloUserLogoutCompletedCallback;
    callbacks.TokenReceived = QuiloUserTokenReceivedCallback;
    callbacks.LocalSourceShowReceived = EmptyRoomSourceShown_;
    callbacks.LocalSourceHideReceived = EmptyRoomSourceHidden_;
    callbacks.NetworkInterfacesChanged = EmptyNetworkInterfacesChanged_;
    callbacks.ConnectionStatusChanged = QuiloUserConnectionStatusChangedCallback;
    callbacks.RosterContactUpdated = QuiloUserUpdateRosterContactCallback;
    callbacks.RosterContactRemoved = QuiloUserRemoveRosterContactCallback;
    callbacks.RoomCreated = QuiloUserRoomCreatedCallback;
    callbacks.InviteToCall = QuiloUserInviteToCallCallback;
    callbacks.InviteToRoom = QuiloUserInviteToRoomCallback;
    callbacks.EncoderCreated = QuiloUserOnEncoderCreated;
    callbacks.DecoderCreated = QuiloUserOnDecoderCreated;
    QuiloCallInstallSlots_(&callbacks);
    QuiloRoomInstallSlots_(&callbacks);
    // One pointer serves all slots: the address of the user's weak reference, not of the user. The
    // callbacks turn it into a hold through QuiloUserLocked_, and a report for a user that is gone
    // finds nothing. A slot added later must read its userData the same way.
    callbacks.userData = &impl->self;
    ZelClientUserSetCallbacks(&impl->clientUser, &callbacks);
}

} // namespace

/* ---- last releases inside a report ---- */

/* Holds this thread is counted in (inside a report, or a release thread): a wait for every holder
   made here would wait for itself. */
static thread_local int tReleaseHolds_ = 0;

// For a hold that the same thread lets go again. Besides the shared count it raises the thread's
// own, which is what keeps QuiloReleasesAwait_ from waiting for itself.
void QuiloReleasesEnter_(QuiloReleases_* releases)
{
    std::lock_guard<std::mutex> hold(releases->lock);
    ++releases->pending;
    ++tReleaseHolds_;
}

// For a hold that another thread will let go, such as a queued task. The thread's own count stays
// as it is, so the queuing thread may still wait.
void QuiloReleasesCount_(QuiloReleases_* releases)
{
    std::lock_guard<std::mutex> hold(releases->lock);
    ++releases->pending;
}

void QuiloReleasesUncount_(QuiloReleases_* releases)
{
    std::lock_guard<std::mutex> hold(releases->lock);
    // The waiters are woken at 0 and not before; calls of Count or Enter must therefore always
    // come before the matching Uncount.
    if (--releases->pending == 0)
        releases->done.notify_all();
}

static void QuiloReleasesLeft_(QuiloReleases_* releases)
{
    // The thread's own count goes first. After the shared count has reached 0, a stop may continue
    // at once, so nothing else follows it.
    --tReleaseHolds_;
    QuiloReleasesUncount_(releases);
}

/* The handle goes at once when letGo lets it go (another owner remains); else it was the last, and
   goes on a thread of its own, through release. */
static void QuiloReleasesLeaveWith_(QuiloReleases_* releases, ZelSharedPtr* handle,
                                    ZelBool (*letGo)(ZelSharedPtr*), void (*release)(ZelSharedPtr*))
{
    // An empty handle skips the thread and goes straight to release. For a filled one letGo
    // decides: true means the reference is gone and someone else still holds the object, false
    // means it may be the last one.
    if (handle->refCount != NULL && !letGo(handle))
    {
        // The reference moves into held and the caller's handle is emptied, so the caller cannot
        // release it a second time while the new thread is at work.
        ZelSharedPtr held = *handle;
        *handle = ZelSharedPtr{};
        try
        {
            std::thread(
                [releases, held, release]() mutable
                {
                    // The new thread takes over the hold. The shared count is not raised, because
                    // the one made in Enter is still open; only the thread's own count is, so that
                    // an await inside release returns at once.
                    ++tReleaseHolds_;
                    release(&held);
                    QuiloReleasesLeft_(releases);
                })
                .detach();
            /* The hold went with the handle to that thread. */
            --tReleaseHolds_;
            return;
        }
        catch (const std::system_error&)
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "QuiloReleasesLeave_ no thread: released here");
        }
        *handle = held;
    }
    // Also the way out when no thread could be started: the reference was put back into the handle
    // and is released on this thread, so it is not lost. The hold is given back after the release,
    // which keeps a waiting stop from running ahead of it.
    release(handle);
    QuiloReleasesLeft_(releases);
}

void QuiloReleasesLeave_(QuiloReleases_* releases, ZelSharedPtr* handle)
{
    ZEL_TEST_HOOK("QuiloReleasesLeave_");
    QuiloReleasesLeaveWith_(releases, handle, ZelSharedPtrReleaseUnlessLast, ZelSharedPtrDestruct);
}

/* Lets go while another hold remains besides the user's pending rooms. The count is read under
   pendingLock, not the service lock: a hold may let go under a room's lock, which room creation
   takes under the service lock. */
static ZelBool QuiloUserLetGoUnlessLast_(ZelSharedPtr* user)
{
    ZEL_TEST_HOOK("QuiloUserLetGoUnlessLast_");
    QuiloUserImpl* impl = Impl_(user);
    std::lock_guard<std::mutex> deciding(impl->pendingLock);
    // Each pending room creation accounts for one reference and this handle for one more. With 2
    // pending rooms the limit is 3: at a count of 4 someone else still holds the user and this
    // reference is simply dropped; at 3 only the rooms and this handle are left, and the user goes
    // to a release thread.
    return ZelSharedPtrReleaseUnlessAtMost(user, (int32_t)impl->pendingCreations.load() + 1);
}

void QuiloUserReleasesLeave_(ZelSharedPtr* user)
{
    /* Held by nothing but its pending rooms, the user goes with them as with a last reference,
       checked again on the release thread, where no lock is held. */
    QuiloReleasesLeaveWith_(QuiloUserReleases_(), user, QuiloUserLetGoUnlessLast_, QuiloUserReleaseHeld_);
}

void QuiloReleasesAwait_(QuiloReleases_* releases)
{
    // A thread that is itself inside a hold returns without waiting, as its own count would never
    // reach 0 during the wait. A return from here therefore proves that the releases are done only
    // on a thread without holds.
    if (tReleaseHolds_ != 0)
        return;
    std::unique_lock<std::mutex> hold(releases->lock);
    releases->done.wait(hold, [releases] { return releases->pending == 0; });
}

/* Never destroyed: a release thread may still be leaving when the process exits. */
static QuiloReleases_& gUserReleases_ = *new QuiloReleases_;

QuiloReleases_* QuiloUserReleases_(void)
{
    return &gUserReleases_;
}

void QuiloUserAwaitReleases_(void)
{
    /* A user's release may hand a room or call of its over to the client's timer thread, and that
       one's end may let a user go in turn. */
    QuiloReleasesAwait_(&gUserReleases_);
    ZelClientAwaitDeferredReleases();
    QuiloReleasesAwait_(&gUserReleases_);
}

static void QuiloUserImplDestruct(QuiloUserImpl* impl)
{
    // A construction that failed has already undone its own steps and left the flag at 0. The
    // shared pointer's delete still comes through here and must then take nothing apart again.
    if (!impl->constructed)
        return;
    // The endpoint forgets the user first, so that it does not hand over a location or pool id to
    // a user being taken apart.
    QuiloEndpointOnUserRemoved(&impl->endpoint);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserDestruct %p", (void*)impl);
    // The timer and the latency test stop before the client user goes, since both can lead into a
    // client login. Their destruction comes later, after the services have ended.
    ZelTimerStop(&impl->loginTimer);
    QuiloLatencyTestStop(&impl->latencyTest);
    DestroyClientUser_(impl);
    {
        ZelMutexHold hold(&impl->serviceLock);
        /* The service may outlive the user on the worker: it reports to no listener of the user's. */
        ZelSignalingUser* xmpp = impl->xmppService;
        // Not all services have component management, so both the table entry and its result are
        // checked before the listener is taken away.
        ZelXmppComponentManagement* components =
            xmpp != NULL && xmpp->table->GetComponentManagement != NULL
                ? static_cast<ZelXmppComponentManagement*>(xmpp->table->GetComponentManagement(xmpp))
                : NULL;
        if (components != NULL)
            ZelComponentRegistrySetListener(&components->base, NULL);
        // StopServices_ prefers the portal service, so with both set the first call ends that one
        // and the second the XMPP service.
        StopServices_(impl);
        /* Both kinds may be set after logins of both kinds. */
        StopServices_(impl);
    }
    ZelTimerDestruct(&impl->loginTimer);
    QuiloLatencyTestDestruct(&impl->latencyTest);
    QuiloUserContactsDestruct_(impl);
    QuiloUserCallsDestruct_(impl);
    QuiloUserRoomsDestruct_(impl);
    ZelCallbackGuardDestruct(&impl->roomGuard);
    ZelSharedPtrDestruct(&impl->componentProperties);
    for (ZelString* s : {&impl->serviceType, &impl->id, &impl->host, &impl->applicationName, &impl->webProxyAddress,
                         &impl->webProxyUsername, &impl->webProxyPassword, &impl->latencyTestUrl})
        ZelStringDestruct(s);
    ZelMutexDestruct(&impl->serviceLock);
    // The condition was built on clientUserLock and goes before it. By now DestroyClientUser_ has
    // seen the last use leave, so no thread waits on it.
    ZelConditionDestruct(&impl->clientUserUnused);
    ZelMutexDestruct(&impl->clientUserLock);
    QuiloTlsConfigDestruct(&impl->tlsConfig);
    // Transport and endpoint go near the end: the client user, the latency test and the login
    // timer were built on the transport or its timer manager and had to be gone first.
    ZelSharedPtrDestruct(&impl->transport);
    ZelSharedPtrDestruct(&impl->endpoint);
    ZelWeakPtrDestruct(&impl->self);
    impl->constructed = 0;
}

namespace
{

// The delete function given to the shared pointer. The block came from an allocator and was filled
// by placement new, so the destructor is called by hand and the size passed back must match the
// one in QuiloUserConstruct.
void QuiloUserDelete_(void* object, ZelAllocator* allocator)
{
    QuiloUserImpl* impl = static_cast<QuiloUserImpl*>(object);
    QuiloUserImplDestruct(impl);
    impl->~QuiloUserImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
}

} // namespace

/* The resource-manager configuration of the endpoint's CPU trade-off profile. */
static void ChooseResourceConfig_(QuiloUserImpl* impl, QuiloEndpoint* endpoint, ZelResourceManagerConfig* config)
{
    // Fills the caller's configuration in all branches; a profile other than High or Low gets the
    // default one. The endpoint is asked once, during construction, so a later change of its
    // profile does not reach an existing user through here.
    switch (QuiloEndpointGetCpuTradeOffProfile(endpoint))
    {
    case QUILO_ENDPOINTTRADEOFFPROFILE_High:
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserConstruct use High CPU Profile: %p", (void*)impl);
        ZelResourceManagerConfigConstructHighCpuProfile(config);
        break;
    case QUILO_ENDPOINTTRADEOFFPROFILE_Low:
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserConstruct use Low CPU Profile: %p", (void*)impl);
        ZelResourceManagerConfigConstructLowCpuProfile(config);
        break;
    default:
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserConstruct use default CPU Profile: %p", (void*)impl);
        ZelResourceManagerConfigConstructDefault(config);
        break;
    }
}

/* One instance for the process: the RTP sessions of a room the application keeps after its user has
   gone still end through it. It holds only its operations and an allocator. */
static SrtpPlugIn* QuiloUserSrtpPlugIn_(void)
{
    // Both statics are set up on the first call, and C++ makes that safe against two users being
    // built at once. The result is remembered even if it is NULL, in which case each later
    // construction fails at its SRTP step too.
    static SrtpPlugIn plugIn;
    static SrtpPlugIn* const made = SrtpPlugInConstruct(&plugIn, ZelAllocatorGetDefault());
    return made;
}

/* Undoes the steps of the construction that got that far, last first. */
enum ConstructStage_
{
    // The order is the order of construction, because UndoConstruct_ compares with >=. A new step
    // needs its stage at the matching place here, in the constructor and in the undo.
    kBuiltNothing_,
    kBuiltTls_,
    kBuiltSrtp_,
    kBuiltClientUser_,
    kBuiltLatencyTest_,
    kBuiltRooms_,
    kBuiltContacts_,
    kBuiltCalls_,
    kBuiltRoomGuard_,
    kBuiltProperties_,
};

static void UndoConstruct_(QuiloUserImpl* impl, int stage)
{
    // Works from the latest step back to the first. If building the contacts fails, the stage is
    // still kBuiltRooms_, so rooms, latency test, client user and TLS settings are undone in that
    // order. The SRTP stage has no step of its own, as that instance belongs to the process.
    if (stage >= kBuiltProperties_)
        ZelSharedPtrDestruct(&impl->componentProperties);
    if (stage >= kBuiltRoomGuard_)
        ZelCallbackGuardDestruct(&impl->roomGuard);
    if (stage >= kBuiltCalls_)
        QuiloUserCallsDestruct_(impl);
    if (stage >= kBuiltContacts_)
        QuiloUserContactsDestruct_(impl);
    if (stage >= kBuiltRooms_)
        QuiloUserRoomsDestruct_(impl);
    if (stage >= kBuiltLatencyTest_)
        QuiloLatencyTestDestruct(&impl->latencyTest);
    if (stage >= kBuiltClientUser_)
        ZelClientUserDestruct(&impl->clientUser);
    if (stage >= kBuiltTls_)
        QuiloTlsConfigDestruct(&impl->tlsConfig);
}

static QuiloUserImpl* QuiloUserImplConstructAfterSharedPtr(QuiloUserImpl* impl, QuiloUser* user,
                                                           QuiloEndpoint* endpoint, ZelAllocator* allocator)
{
    QuiloTransport* transport = QuiloEndpointGetTransport(endpoint);
    // Needs the finished shared pointer, as the weak reference is taken from it. Nothing else has
    // been built when this returns NULL, so nothing has to be undone.
    if (transport == NULL || ZelWeakPtrConstructFromSharedPtr(&impl->self, user) == NULL)
        return NULL;
    ZelSharedPtrConstructCopy(&impl->endpoint, endpoint);
    ZelSharedPtrConstructCopy(&impl->transport, transport);
    impl->allocator = allocator;
    // The stage is raised only after a step has succeeded, and ok stops the steps that follow. At
    // a failure it therefore names the last thing that exists.
    int stage = kBuiltNothing_;
    bool ok = QuiloTlsConfigConstructDefault(&impl->tlsConfig, allocator) != NULL;
    if (ok)
    {
        stage = kBuiltTls_;
        impl->srtpPlugIn = QuiloUserSrtpPlugIn_();
        ok = impl->srtpPlugIn != NULL;
    }
    if (ok)
    {
        stage = kBuiltSrtp_;
        ZelResourceManagerConfig config;
        ChooseResourceConfig_(impl, endpoint, &config);
        ok = ZelClientUserConstruct(&impl->clientUser, QuiloTransportGetTimerManager(transport),
                                    &impl->srtpPlugIn->factory, &config, &impl->self, allocator) != NULL;
    }
    if (ok)
    {
        stage = kBuiltClientUser_;
        ok = QuiloLatencyTestConstruct(&impl->latencyTest, transport, allocator) != NULL;
    }
    if (ok)
    {
        stage = kBuiltLatencyTest_;
        ok = QuiloUserRoomsConstruct_(impl);
    }
    if (ok)
    {
        stage = kBuiltRooms_;
        ok = QuiloUserContactsConstruct_(impl);
    }
    if (ok)
    {
        stage = kBuiltContacts_;
        ok = QuiloUserCallsConstruct_(impl);
    }
    if (ok)
    {
        stage = kBuiltCalls_;
        ok = ZelCallbackGuardConstruct(&impl->roomGuard, allocator) != NULL;
        impl->onRoomCreatedByInvite = NULL;
    }
    if (ok)
    {
        stage = kBuiltRoomGuard_;
        ok = ZelSharedPtr_ZelComponentPropertiesConstructDefault(&impl->componentProperties, allocator) != NULL;
    }
    if (!ok)
    {
        UndoConstruct_(impl, stage);
        // These three were built before the stages began, so UndoConstruct_ does not know them.
        // They go after it, since the parts it takes down were built on the transport.
        ZelSharedPtrDestruct(&impl->transport);
        ZelSharedPtrDestruct(&impl->endpoint);
        ZelWeakPtrDestruct(&impl->self);
        return NULL;
    }
    impl->clientUserValid = 1;
    InstallSlots_(impl);
    for (ZelString* s : {&impl->serviceType, &impl->id, &impl->host, &impl->webProxyAddress, &impl->webProxyUsername,
                         &impl->webProxyPassword, &impl->latencyTestUrl})
        ZelStringConstructDefault(s, allocator);
    // Passed along with the credentials at each login as the name of the application.
    ZelStringConstructCStr(&impl->applicationName, "Default App Name v1", allocator);
    ZelMutexConstruct(&impl->clientUserLock);
    impl->clientUserUses = 0;
    // Tied to clientUserLock here, which is why the wait in DestroyClientUser_ names no lock. That
    // lock has to be constructed first.
    ZelConditionConstruct(&impl->clientUserUnused, &impl->clientUserLock);
    ZelMutexConstruct(&impl->serviceLock);
    // Gets the weak reference as its data, like the callback slots, so a timer that fires late
    // does not keep the user alive or reach a deleted one.
    ZelTimerConstruct(&impl->loginTimer, QuiloUserLoginTimerCallback_, &impl->self,
                      QuiloTransportGetTimerManager(transport));
    impl->state = QUILO_USERSTATE_Idle;
    impl->secure = 1;
    impl->loginTimeout = kLoginTimeout_;
    /* The endpoint hands over its location and pool id from here. */
    QuiloEndpointOnUserAdded(endpoint, &impl->self);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserConstruct %p", (void*)impl);
    // Set at the very end: from here on QuiloUserImplDestruct takes everything apart, and before
    // this point it takes nothing.
    impl->constructed = 1;
    return impl;
}

QuiloUser* QuiloUserConstruct(QuiloUser* user, QuiloEndpoint* endpoint, ZelAllocator* allocator)
{
    if (user == NULL || endpoint == NULL || endpoint->object == NULL || allocator == NULL)
        return NULL;
    void* block = ZelAllocatorAllocate(allocator, sizeof(QuiloUserImpl));
    if (block == NULL)
        return NULL;
    QuiloUserImpl* impl = new (block) QuiloUserImpl();
    // Until this succeeds the block belongs to this function and is freed by hand. Afterwards it
    // belongs to the handle, so the failure further down releases the handle and must not free the
    // block as well.
    if (ZelSharedPtrConstruct(user, impl, QuiloUserDelete_, allocator) == NULL)
    {
        impl->~QuiloUserImpl();
        ZelAllocatorDeallocate(allocator, block, sizeof(QuiloUserImpl));
        return NULL;
    }
    if (QuiloUserImplConstructAfterSharedPtr(impl, user, endpoint, allocator) == NULL)
    {
        ZelSharedPtrDestruct(user);
        return NULL;
    }
    return user;
}

void QuiloUserDestruct(QuiloUser* user)
{
    if (user == NULL)
        return;
    // This may be the last reference, but pending rooms can also hold the user; the release is the
    // same one that the release threads use.
    QuiloUserReleaseHeld_(user);
    /* Whichever way the hold went, a later call on the handle finds no user. */
    ZelSharedPtrConstructDefault(user);
}

// The result points into the user and adds no reference, so it is good only while the caller holds
// the user. The id below is lent out in the same way.
QuiloEndpoint* QuiloUserGetEndpoint(QuiloUser* user)
{
    QuiloUserImpl* impl = Impl_(user);
    return impl != NULL ? &impl->endpoint : NULL;
}

const ZelString* QuiloUserGetId(QuiloUser* user)
{
    QuiloUserImpl* impl = Impl_(user);
    return impl != NULL ? &impl->id : NULL;
}

void QuiloUserSetUserData(QuiloUser* user, void* userData)
{
    QuiloUserImpl* impl = Impl_(user);
    if (impl != NULL)
        impl->userData = userData;
}

void* QuiloUserGetUserData(QuiloUser* user)
{
    QuiloUserImpl* impl = Impl_(user);
    return impl != NULL ? impl->userData.load() : NULL;
}

// This and the other accessors with a trailing underscore do not check for an empty handle: Impl_
// would give NULL and the access would fail. Callers must already hold a live user.
const ZelWeakPtr* QuiloUserGetWeakRef_(QuiloUser* user)
{
    return &Impl_(user)->self;
}

ZelClientUser* QuiloUserGetClientUser_(QuiloUser* user)
{
    return &Impl_(user)->clientUser;
}

ZelBool QuiloUserIsTenantLogin_(QuiloUser* user)
{
    return Impl_(user)->tenantLogin;
}

QuiloUserState QuiloUserGetState_(QuiloUser* user)
{
    return static_cast<QuiloUserState>(Impl_(user)->state.load());
}

// Ends the client user while the user object itself lives on. It waits for calls in progress, so
// it must not be called from within one. Afterwards WithClientUser_ does nothing, a new login ends
// with MiscError, and the later destruction finds this part already done.
void QuiloUserTerminateClientUser_(QuiloUser* user)
{
    QuiloUserImpl* impl = Impl_(user);
    ZelTimerStop(&impl->loginTimer);
    DestroyClientUser_(impl);
}

// Takes effect the next time a login starts its timer; one already running keeps its time.
void QuiloUserSetLoginTimeout_(QuiloUser* user, ZelTime timeout)
{
    Impl_(user)->loginTimeout = timeout;
}

void QuiloUserSetWebProxyAddressCredentials(QuiloUser* user, const char* proxyAddress, const char* username,
                                            const char* password)
{
    QuiloUserImpl* impl = Impl_(user);
    if (impl == NULL)
        return;
    // The three texts change under one hold of the lock that a login also takes while it starts
    // its service, so a start sees either the old set or the new one. NULL clears a field.
    ZelMutexHold hold(&impl->serviceLock);
    ZelStringAssignCStr(&impl->webProxyAddress, proxyAddress != NULL ? proxyAddress : "");
    ZelStringAssignCStr(&impl->webProxyUsername, username != NULL ? username : "");
    ZelStringAssignCStr(&impl->webProxyPassword, password != NULL ? password : "");
}

ZelBool QuiloUserSetCA(QuiloUser* user, const char* ca, const char* caFilePath, const char* caDir)
{
    QuiloUserImpl* impl = Impl_(user);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->serviceLock);
    ZelBool ok = ZEL_TRUE;
    // NULL leaves a setting as it is. The set call stands before && ok, so it runs even after an
    // earlier failure: if the CA text is refused but the path is accepted, the path is applied and
    // the result is still false.
    if (ca != NULL)
        ok = QuiloTlsConfigSetCa(&impl->tlsConfig, ca) && ok;
    if (caFilePath != NULL)
        ok = QuiloTlsConfigSetCaFilePath(&impl->tlsConfig, caFilePath) && ok;
    if (caDir != NULL)
        ok = QuiloTlsConfigSetCaDir(&impl->tlsConfig, caDir) && ok;
    return ok;
}

ZelBool QuiloUserLogin(QuiloUser* user, const char* userName, const char* password, const char* host, uint32_t port,
                       const char* serviceType, QuiloUserOnLoginComplete a, QuiloUserOnLoggedOut b,
                       QuiloUserOnConnectionStatusChanged c, QuiloUserOnTokenReceived d,
                       QuiloUserOnWebProxyCredentialsRequest e)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserLogin %p", (void*)Impl_(user));
    if (Impl_(user) == NULL || Empty_(userName) || Empty_(password) || Empty_(host))
        return ZEL_FALSE;
    // With a password the name, the password and the host are all required. The last false keeps
    // the latency test and the tenant mark out of an ordinary login.
    return LoginWithCredentials_(user, userName, password, 1, host, port, serviceType, ZEL_FALSE, a, b, c, d, e);
}

ZelBool QuiloUserLoginWithTenantToken(QuiloUser* user, const char* provisionToken, const char* host, uint32_t port,
                                      const char* serviceType, QuiloUserOnLoginComplete a, QuiloUserOnLoggedOut b,
                                      QuiloUserOnConnectionStatusChanged c, QuiloUserOnTokenReceived d,
                                      QuiloUserOnWebProxyCredentialsRequest e)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserLoginWithTenantToken %p", (void*)impl);
    if (impl == NULL || Empty_(provisionToken) || host == NULL)
        return ZEL_FALSE;
    ZelString name;
    ZelStringConstructDefault(&name, impl->allocator);
    ZelBool started = ZEL_FALSE;
    // The user name is not given by the caller but read from the token. If the token holds none,
    // the login is not started and false is returned.
    if (QuiloUserGetUserIdFromToken_(provisionToken, &name))
    {
        // Looks for the last @, since that one separates the domain. Without any @ no login name
        // can be formed and started stays false.
        const char* at = strrchr(ZelStringCStr(&name), '@');
        if (at != NULL)
        {
            // Folds the token's domain into the name and puts the host behind it, as the address
            // may contain the login host only. For ann@corp and the host srv the text becomes
            // ann_corp, then ann_corp@srv. The offset is used because at points to const text,
            // while name.data can be written.
            name.data[at - name.data] = '_';
            if (ZelStringAppendFormatted(&name, "@%s", host) != NULL)
                started = LoginWithCredentials_(user, ZelStringCStr(&name), provisionToken, 1, host, port,
                                                serviceType, ZEL_TRUE, a, b, c, d, e);
        }
    }
    ZelStringDestruct(&name);
    return started;
}

ZelBool QuiloUserLoginWithAccessToken(QuiloUser* user, const char* accessToken, const char* host, uint32_t port,
                                      const char* serviceType, QuiloUserOnLoginComplete a, QuiloUserOnLoggedOut b,
                                      QuiloUserOnConnectionStatusChanged c, QuiloUserOnTokenReceived d,
                                      QuiloUserOnWebProxyCredentialsRequest e)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserLoginWithAccessToken %p", (void*)Impl_(user));
    // The token stands in for the password, and the user name is left empty. Kind 3 is also the
    // kind under which a new access token is reported in QuiloUserTokenReceivedCallback; the
    // refresh variant below uses 2 in the same way.
    return Impl_(user) != NULL && !Empty_(accessToken) &&
           LoginWithCredentials_(user, "", accessToken, 3, host, port, serviceType, ZEL_FALSE, a, b, c, d, e);
}

ZelBool QuiloUserLoginWithRefreshToken(QuiloUser* user, const char* refreshToken, const char* host, uint32_t port,
                                       const char* serviceType, QuiloUserOnLoginComplete a, QuiloUserOnLoggedOut b,
                                       QuiloUserOnConnectionStatusChanged c, QuiloUserOnTokenReceived d,
                                       QuiloUserOnWebProxyCredentialsRequest e)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserLoginWithRefreshToken %p", (void*)Impl_(user));
    return Impl_(user) != NULL && !Empty_(refreshToken) &&
           LoginWithCredentials_(user, "", refreshToken, 2, host, port, serviceType, ZEL_FALSE, a, b, c, d,
                                 e);
}

ZelBool QuiloUserLoginAsGuest(QuiloUser* user, const char* displayName, const char* host, uint32_t port,
                              const char* serviceType, QuiloUserOnLoginComplete a, QuiloUserOnLoggedOut b,
                              QuiloUserOnConnectionStatusChanged c, QuiloUserOnTokenReceived d,
                              QuiloUserOnWebProxyCredentialsRequest e)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserLoginGuest %p", (void*)impl);
    if (impl == NULL)
        return ZEL_FALSE;
    // An empty name leaves the present display name alone. It is set before the login starts, so
    // the client user already has it when the service is handed over.
    if (!Empty_(displayName))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserSetDisplayName %p", (void*)impl);
        WithClientUser_(impl, [&](ZelClientUser* clientUser) { ZelClientUserSetDisplayName(clientUser, displayName); });
    }
    // A guest has neither name nor secret, and kind 0 says so. The tenant flag is true here for
    // the latency test alone; the tenant mark also requires kind 1.
    return LoginWithCredentials_(user, "", "", 0, host, port, serviceType, ZEL_TRUE, a, b, c, d, e);
}

ZelBool QuiloUserLogout(QuiloUser* user)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserLogout %p", (void*)Impl_(user));
    // True means that the logout has been queued, not that it is done. The work runs on the
    // endpoint's worker and the end is reported through onLoggedOut.
    return Impl_(user) != NULL && QueueForUser_(user, QuiloUserLogout_);
}

ZelBool QuiloUserRegisterRoomEventListener(QuiloUser* user, QuiloUserOnRoomCreatedByInvite onRoomCreatedByInvite)
{
    QuiloUserImpl* impl = Impl_(user);
    if (impl == NULL)
        return ZEL_FALSE;
    // The callback is exchanged only while the guard is disabled. The guard is enabled again even
    // for NULL, so code behind it must check the callback before calling it.
    ZelCallbackGuardDisable(&impl->roomGuard);
    impl->onRoomCreatedByInvite = onRoomCreatedByInvite;
    ZelCallbackGuardEnable(&impl->roomGuard);
    return ZEL_TRUE;
}

ZelBool QuiloUserUnregisterRoomEventListener(QuiloUser* user)
{
    return QuiloUserRegisterRoomEventListener(user, NULL);
}

/* ---- component properties ---- */

/* Under the service lock: the latest service announces what the user now holds. */
static void QuiloUserHandOnProperties_(QuiloUserImpl* impl)
{
    // Does nothing without a service or when the service has no such operation. The values are not
    // lost: they stay in componentProperties and can be handed on later through
    // QuiloUserHandOnComponentProperties_.
    ZelSignalingUser* service = impl->signalingUser;
    if (service != NULL && service->table->SetComponentProperties != NULL)
        service->table->SetComponentProperties(service, &impl->componentProperties);
}

ZelBool QuiloUserSetLocation_(QuiloUser* user, const ZelSharedPtr* location)
{
    QuiloUserImpl* impl = Impl_(user);
    // Storing and announcing share one hold of the lock, so a service cannot be exchanged between
    // the two and miss the new value. When storing fails, nothing is announced. The pool id below
    // follows the same steps.
    ZelMutexHold hold(&impl->serviceLock);
    if (ZelComponentPropertiesSetLoc(&impl->componentProperties, location) == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "QuiloUserSetLocation_ %p could not store the location", (void*)impl);
        return ZEL_FALSE;
    }
    QuiloUserHandOnProperties_(impl);
    return ZEL_TRUE;
}

ZelBool QuiloUserSetPoolId_(QuiloUser* user, const ZelString* poolId)
{
    QuiloUserImpl* impl = Impl_(user);
    ZelMutexHold hold(&impl->serviceLock);
    if (ZelComponentPropertiesSetPool(&impl->componentProperties, poolId) == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "QuiloUserSetPoolId_ %p could not store the pool id", (void*)impl);
        return ZEL_FALSE;
    }
    QuiloUserHandOnProperties_(impl);
    return ZEL_TRUE;
}

void QuiloUserHandOnComponentProperties_(QuiloUserImpl* impl)
{
    // The entry for callers that do not hold serviceLock yet; code that already has it uses
    // QuiloUserHandOnProperties_ directly.
    ZelMutexHold hold(&impl->serviceLock);
    QuiloUserHandOnProperties_(impl);
}

/* ---- statistics ---- */

ZelBool QuiloUserGetStats(QuiloUser* user, QuiloUserStats* stats)
{
    QuiloUserImpl* impl = Impl_(user);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    {
        /* As every statistics copy: a text that cannot be stored stays empty, and the user still reports. */
        ZelMutexHold hold(&impl->serviceLock);
        ZelStringAssign(&stats->id, &impl->id);
        ZelStringAssign(&stats->serviceType, &impl->serviceType);
        ZelStringAssign(&stats->host, &impl->host);
        stats->port = impl->port;
    }
    /* The rooms are asked outside the objects lock: each takes its own, and a room released here may
       leave the map. */
    ZelVector_QuiloRoom rooms;
    ZelVectorConstructDefault(&rooms, impl->allocator);
    // Collects the rooms into a list of its own first. The list keeps them through the loop, and
    // destructing it afterwards may release a room, which is why no lock of the user is held here.
    QuiloUserGetRooms_(user, &rooms);
    for (QuiloRoom* room = rooms.begin; room != rooms.end; ++room)
    {
        QuiloRoomStats record;
        // A room whose record cannot be built, or that gives no statistics, is left out. The
        // others are still reported and the result stays true, so the number of records can be
        // smaller than the number of rooms.
        if (QuiloRoomStatsConstruct(&record, impl->allocator) == NULL)
            continue;
        if (QuiloRoomGetStats(room, &record))
            ZelVector_QuiloRoomStatsPushBack(&stats->roomStats, &record);
        QuiloRoomStatsDestruct(&record);
        ZEL_TEST_HOOK("QuiloUserGetStats_Room");
    }
    ZelVectorDestruct(&rooms);
    return ZEL_TRUE;
}

/* A named text for a component, such as a room's media reflector: over XMPP it goes as a
   component-message notify with the name as its topic. */
ZelBool QuiloUserSendStatistics_(QuiloUser* user, const ZelString* roomAddress, const char* name, const char* text)
{
    QuiloUserImpl* impl = Impl_(user);
    if (roomAddress == NULL || ZelStringLength(roomAddress) == 0 || name == NULL || text == NULL)
        return ZEL_FALSE;
    ZelSignalingUser* service = NULL;
    ZelXmppComponentManagement* components = NULL;
    {
        ZelMutexHold hold(&impl->serviceLock);
        /* Only the XMPP service's component management is known to send such notes. */
        if (impl->signalingUser != NULL && impl->signalingUser == impl->xmppService &&
            impl->signalingUser->table->GetComponentManagement != NULL)
        {
            service = impl->signalingUser;
            // The components belong to the service and are used after the lock is released. The
            // extra reference, taken while the lock still protects the pointer, keeps the service
            // alive until the note has been sent, even if a new login replaces it meanwhile.
            components = static_cast<ZelXmppComponentManagement*>(service->table->GetComponentManagement(service));
            if (components != NULL)
                ZelSignalingUserAcquire(service);
        }
    }
    // No reference was taken in this case, so there is nothing to release. Past this point service
    // is set and the release at the end matches the acquire above.
    if (components == NULL)
        return ZEL_FALSE;
    const ZelXmppComponentManagementOperations* operations =
        static_cast<const ZelXmppComponentManagementOperations*>(components->base.operations);
    ZelString topic, message;
    ZelBool sent = ZEL_FALSE;
    // The two texts are built one inside the other, so that a failure of the second destructs just
    // the first. In all failing cases sent stays false and the service is still released below.
    if (operations != NULL && operations->SendNotify != NULL &&
        ZelStringConstructCStr(&topic, name, impl->allocator) != NULL)
    {
        if (ZelStringConstructCStr(&message, text, impl->allocator) != NULL)
        {
            sent = operations->SendNotify(components, roomAddress, &topic, &message, NULL);
            ZelStringDestruct(&message);
        }
        ZelStringDestruct(&topic);
    }
    ZelSignalingUserRelease(service);
    return sent;
}
