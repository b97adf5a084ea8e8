/*
 * Keeps one endpoint joined to a QuiloManager over an EMCP connection and passes the commands that
 * arrive on it to the owner's callbacks. Start either sends a join or waits for a connection, and
 * a ten second timer then resends requests, sends heartbeats and restarts a silent session.
 * Replies and commands enter through the Received handlers, most of which check and move
 * client->state under client->lock. Status changes are reported with that lock held, while command
 * callbacks run after it is released. The owner's answers and events go back through functions
 * that check the state again before sending.
 */
#include "signaling/cs/ZelCsEpClient.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "web/ZelCsUtils.h"

#include <atomic>
#include <string.h>

// Expects a variable named client in the calling scope. The endpoint id is printed directly before
// the message, so messages bring their own leading blank or colon, and format must be a string
// literal because it is pasted onto the prefix.
#define LOG_(level, format, ...)                                                                                     \
    ZEL_LOG(level, category_, "EpClient %s" format, Id_(client), ##__VA_ARGS__)

static const int64_t kSecond_ = 1000000000LL;
// The timer compares its limits once per tick, so a limit is usually met a little late. With ticks
// 7, 17, 27 and 37 seconds after a join began, the 30 second limit is acted on at 37.
static const int64_t kTick_ = 10 * kSecond_;

static int32_t startCount_ = 0;
// Atomic because timer and EMCP handlers read it for logging while Initialize writes it. It holds
// -1 until the category has been registered.
static std::atomic<int> category_{-1};

// One table serves both directions, so an entry must pair an initializer with the uninitializer of
// the same module.
static const ZelModuleTableEntry moduleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize}, {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},       {ZelCsEmcpInitialize, ZelCsEmcpUninitialize},
    {ZelCsContactMgrInitialize, ZelCsContactMgrUninitialize},
};

// If the table cannot be initialized, the category is left as it was and the caller gets
// ZEL_FALSE. Initialize and Uninitialize share startCount_, so the two calls belong in pairs.
ZelBool ZelCsEpClientInitialize(void)
{
    if (!ZelModuleTableInitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_))
        return ZEL_FALSE;
    category_ = ZelLogRegisterCategory("ZelCsEpClient", "Endpoint Client");
    return ZEL_TRUE;
}

void ZelCsEpClientUninitialize(void)
{
    ZelModuleTableUninitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_);
}

// Falls back to an empty string while the EMCP client has no id, as after Construct has zeroed the
// record, so that a %s in LOG_ is not given NULL.
static const char* Id_(const ZelCsEpClient* client)
{
    return client->emcpClient.epId.data != NULL ? client->emcpClient.epId.data : "";
}

// Covers both a missing string object and one without data, because the arguments of the handlers
// may be absent and go directly to %s.
static const char* Text_(const ZelString* text)
{
    return text != NULL && text->data != NULL ? text->data : "NULL";
}

// The table is indexed by the numeric state, so its order must follow the enum and the bound 9
// must grow with it. For example 6 gives the Idle name, while -1 and 9 both give Undefined.
const char* ZelCsEpClientStateGetName(int32_t state)
{
    static const char* const names[] = {
        "ZELCSEPCLIENT_State_NotStarted", "ZELCSEPCLIENT_State_WaitConnect",       "ZELCSEPCLIENT_State_Joining",
        "ZELCSEPCLIENT_State_WaitStartUpdating", "ZELCSEPCLIENT_State_Running",    "ZELCSEPCLIENT_State_WaitExitAck",
        "ZELCSEPCLIENT_State_Idle",       "ZELCSEPCLIENT_State_Disconnected",      "ZELCSEPCLIENT_State_Stopped"};
    return state >= 0 && state < 9 ? names[state] : "ZELCSEPCLIENT_State_Undefined";
}

// Works like the state lookup, with 16 entries in enum order: 3 gives the NoComms name and 16
// gives Undefined. A new status needs an entry here and a larger bound.
const char* ZelCsEpClientStatusGetName(int32_t status)
{
    static const char* const names[] = {
        "ZELCSEPCLIENT_Status_OK",           "ZELCSEPCLIENT_Status_ContactLost",       "ZELCSEPCLIENT_Status_QmSysErr",
        "ZELCSEPCLIENT_Status_NoComms",      "ZELCSEPCLIENT_Status_LongAuthWait",      "ZELCSEPCLIENT_Status_BadConnect",
        "ZELCSEPCLIENT_Status_BadVersion",   "ZELCSEPCLIENT_Status_BadSessionId",      "ZELCSEPCLIENT_Status_ExitAcked",
        "ZELCSEPCLIENT_Status_ExitFailed",   "ZELCSEPCLIENT_Status_BadComms",          "ZELCSEPCLIENT_Status_RebootRequested",
        "ZELCSEPCLIENT_Status_ShutdownRequested", "ZELCSEPCLIENT_Status_RestartRequested",
        "ZELCSEPCLIENT_Status_ClearRequested",    "ZELCSEPCLIENT_Status_InternalError"};
    return status >= 0 && status < 16 ? names[status] : "ZELCSEPCLIENT_Status_Undefined";
}

// Construct registers the client itself as the user pointer for both the timer and the EMCP
// client, so the data argument of those callbacks can be cast straight back.
static ZelCsEpClient* Of_(void* data)
{
    return static_cast<ZelCsEpClient*>(data);
}

/* ---- status, join, restart (lock held) ---- */

static void ZelCsEpClientChangeStatus(ZelCsEpClient* client, ZelCsEpClientStatus status)
{
    // Only a different status is reported. A state change that keeps the status, such as a join
    // accepted while the status is already OK, therefore causes no callback, and the timer may set
    // the same status on several ticks without repeating the notice.
    if (client->status == status)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, " status changed to %s.", ZelCsEpClientStatusGetName(status));
    client->status = status;
    // The callback also receives the state, so callers assign client->state before they come here.
    // The owner's code runs with the lock held.
    client->callbacks.statusChanged(client, client->user, status, client->state);
}

// Ends the session but leaves the client started. The timer keeps ticking in Idle without sending,
// and a Connect does not revive it; a new QuiloManager address leads back to joining. The state is
// set first so that the status callback sees Idle.
static void ZelCsEpClientGoIdle_(ZelCsEpClient* client, ZelCsEpClientStatus status)
{
    client->state = ZELCSEPCLIENT_State_Idle;
    ZelCsEpClientChangeStatus(client, status);
}

// Turns a have flag into a NULL argument, so a string that was not kept is left out of the message
// instead of being sent with old or empty contents.
static const ZelString* Held_(const ZelString* value, ZelBool held)
{
    return held ? value : NULL;
}

// Passes the session id kept from an earlier accepted join, which lets a rejoin name the session
// it had. Without one, NULL goes out in its place.
static ZelBool SendJoin_(ZelCsEpClient* client, const ZelString* localAddress, const ZelString* locationTag,
                         const ZelString* externalAddress, uint32_t heartbeatTimeout)
{
    return ZelCsEmcpClientSendJoin(&client->emcpClient, NULL, localAddress,
                                   Held_(&client->sessionId, client->haveSessionId), client->endpointNamePtr,
                                   locationTag, externalAddress, heartbeatTimeout);
}

/* The first request of a join: the Join itself in the oldest protocol version, else a ConnCheck. */
static ZelBool SendJoinRequest_(ZelCsEpClient* client)
{
    // In this mode the Join goes out directly, with no addresses, no location tag and a timeout of
    // 0. In the other modes the Join follows later, from the ConnCheckAck handler, and carries the
    // configured values.
    if (ZelCsEmcpGetCompatibilityMode() == 204)
        return SendJoin_(client, NULL, NULL, NULL, 0);
    return ZelCsEmcpClientSendConnCheck(&client->emcpClient, NULL);
}

// Begins a new join attempt with the lock held, from Start, a restart, an incoming Connect or a
// rejoin request. A failed send is only logged: the state stays Joining and joinOutstanding stays
// false, so the next timer tick that the attempt rule allows sends the request again.
static void ZelCsEpClientJoinStart(ZelCsEpClient* client, ZelBool report)
{
    client->state = ZELCSEPCLIENT_State_Joining;
    client->joinStartTime = client->clock();
    // Forgets the reason left by an earlier attempt. Without this an old ContactLost could be
    // reported 30 seconds into a join that in fact got no answer.
    client->joinFailureStatus = ZELCSEPCLIENT_Status_NoComms;
    // The timer's own restarts pass false, which keeps the status at NoComms. Reporting OK there
    // would make the attempt rule reset BackoffCount on its next call, and the waits between
    // retries would not grow.
    if (report)
        ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_OK);
    client->joinOutstanding = ZEL_FALSE;
    // joinOutstanding covers the whole exchange, ConnCheck and Join together. While it is set the
    // timer sends no further request, and an ack, a timeout or a failed Join send clears it.
    if (SendJoinRequest_(client))
        client->joinOutstanding = ZEL_TRUE;
    else if (ZelCsEmcpGetCompatibilityMode() == 204)
        LOG_(ZEL_LOGLEVEL_INFO, ": Join send failed.");
    else
        LOG_(ZEL_LOGLEVEL_INFO, ": ConnCheck send failed.");
}

// Drops the current connection and begins again, with the lock held on entry and on return but
// released in between. Callers must therefore not rely on state they read before the call. The
// result is ZEL_TRUE on every path, so it does not tell whether a join was sent.
static ZelBool ZelCsEpClientRestart(ZelCsEpClient* client, ZelBool fromOwner)
{
    // Before Start there is no connection to drop, and Start itself looks at qmAddressKnown. After
    // Stop nothing may be set going again.
    if (client->state == ZELCSEPCLIENT_State_NotStarted || client->state == ZELCSEPCLIENT_State_Stopped)
        return ZEL_TRUE;
    // Marks the gap during which the lock is open. Acks that arrive meanwhile find a state they do
    // not expect and are not taken as part of a session, and a good Connect is dropped.
    client->state = ZELCSEPCLIENT_State_Disconnected;
    // The Received handlers take this same lock, so it is given up while the EMCP client
    // disconnects and those handlers can finish.
    ZelMutexUnlock(&client->lock);
    ZelCsEmcpClientDisconnectQm(&client->emcpClient);
    ZelMutexLock(&client->lock);
    // Another thread may have stopped the client, restarted it or sent it to Idle while the lock
    // was open. That newer decision stands, and going on here would overwrite it.
    if (client->state != ZELCSEPCLIENT_State_Disconnected)
        return ZEL_TRUE;
    // A new address from the owner deserves immediate tries. A restart from the timer keeps the
    // count, so that an unreachable QuiloManager is still contacted less and less often.
    if (fromOwner)
        client->BackoffCount = 0;
    /* The Heartbeat pending on the dropped contact never completes: without this, heartbeats would
       stop for good. */
    client->heartbeatOutstanding = ZEL_FALSE;
    if (client->qmAddressKnown)
    {
        LOG_(ZEL_LOGLEVEL_INFO, " Sending Join (after disconnect) to QuiloManager.");
        ZelCsEpClientJoinStart(client, fromOwner);
    }
    else
    {
        LOG_(ZEL_LOGLEVEL_INFO, " waiting for QuiloManager to connect.");
        // Without an address the client cannot open the connection itself and depends on the
        // Connect handler to begin the join. The status is set to OK only for the owner's own
        // change; after a timer restart the failure stays visible.
        client->state = ZELCSEPCLIENT_State_WaitConnect;
        if (fromOwner)
            ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_OK);
    }
    return ZEL_TRUE;
}

/* ---- attempt rule ---- */

ZelBool ZelCsEpClientHeartbeatAttemptRequest(ZelCsEpClient* client)
{
    // With a status outside these three there is no contact failure to back off from, so the
    // attempt is allowed and counting starts afresh. This is also where the count returns to 0
    // after a successful rejoin, on the first call that finds the status OK.
    if (client->status != ZELCSEPCLIENT_Status_ContactLost && client->status != ZELCSEPCLIENT_Status_QmSysErr &&
        client->status != ZELCSEPCLIENT_Status_NoComms)
    {
        client->BackoffCount = 0;
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category_, "BackoffCount reset to 0 because of status %s.",
                ZelCsEpClientStatusGetName(client->status));
        return ZEL_TRUE;
    }
    // The count advances on refused calls too, so it measures ticks rather than attempts. The
    // timer calls here only when no request is pending, so ticks spent waiting for an answer are
    // not counted.
    uint32_t n = client->BackoffCount;
    client->BackoffCount = n + 1;
    // Calls 0 to 5 are allowed, which gives six tries on successive ticks before any are skipped.
    if (n < 6)
        return ZEL_TRUE;
    // From here calls are grouped into blocks of 12, 24, 48 and so on, and k becomes the position
    // inside the current block. For n = 22, k starts at 16, the first block takes 12, and k = 4
    // remains in a block of 24.
    uint32_t k = n - 6;
    uint32_t b = 12;
    // The doubling ends when b reaches 12288, the first size above 11000. From then on k is no
    // longer reduced, and attempts stay 2048 ticks apart.
    while (k >= b && b <= 11000)
    {
        k -= b;
        b *= 2;
    }
    // Each block is cut into six equal steps, and an attempt is allowed where a step begins. In
    // the block of 24 a step is 4 calls, so n = 22 with k = 4 is allowed and n = 20 with k = 2 is
    // refused.
    if (k != 0)
        return k % (b / 6) == 0;
    // At the start of a block the attempt is allowed and the count also jumps ahead by a random
    // part of one step, so that endpoints that lost contact together drift apart.
    uint32_t r = 0;
    if (!client->random(&r, sizeof r))
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category_, "ZelRandomGetBytes failed, skipping random back-off.");
        // A failed random read must not block the attempt. The jump is simply 0, and r is set
        // again because the call may have written part of it.
        r = 0;
    }
    // The jump is at most one less than a step, so it cannot pass the next allowed position. At n
    // = 18 the step is 4 and the count is already 19; adding 0 to 3 gives 19 to 22, and 22 is the
    // next allowed call.
    client->BackoffCount += r % (b / 6);
    return ZEL_TRUE;
}

/* ---- heartbeat timer ---- */

void ZelCsEpClientHeartbeatTimer(ZelTimer*, void* data)
{
    ZelCsEpClient* client = Of_(data);
    LOG_(ZEL_LOGLEVEL_DEBUG, " heartbeat timer executing.");
    ZelMutexLock(&client->lock);
    // Stop has already set the state, so returning without arming the timer lets the ticking end.
    if (client->state == ZELCSEPCLIENT_State_Stopped)
    {
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_INFO, " heartbeat timer not rescheduled.");
        return;
    }
    ZelTime now = client->clock();
    if (client->state == ZELCSEPCLIENT_State_Joining)
    {
        int64_t elapsed = now - client->joinStartTime;
        // Failures in the first 30 seconds are kept from the owner, since a retry may still
        // succeed. Afterwards the latest reason is reported, so a change from NoComms to
        // ContactLost shows up on the next tick.
        if (elapsed >= 30 * kSecond_)
            ZelCsEpClientChangeStatus(client, client->joinFailureStatus);
        // The pending check must come first, because the attempt rule counts its own calls. Until
        // a failure is reported the status is normally OK, so retries go out on every free tick;
        // after that the back-off begins.
        if (!client->joinOutstanding && ZelCsEpClientHeartbeatAttemptRequest(client))
        {
            // Two minutes without an answer suggest that the connection itself is of no use, so it
            // is dropped instead of reused. A QuiloManager that answers with a rejection gives
            // ContactLost or QmSysErr and does not come this way. The restart sets joinStartTime
            // again, so another two minutes must pass before the next one.
            if (client->status == ZELCSEPCLIENT_Status_NoComms && elapsed >= 120 * kSecond_)
                ZelCsEpClientRestart(client, ZEL_FALSE);
            else
            {
                ZelBool compat = ZelCsEmcpGetCompatibilityMode() == 204;
                if (compat)
                    LOG_(ZEL_LOGLEVEL_INFO, " resending join to QuiloManager.");
                else
                    LOG_(ZEL_LOGLEVEL_INFO, " resending ConnCheck to QuiloManager.");
                if (SendJoinRequest_(client))
                    client->joinOutstanding = ZEL_TRUE;
                else if (compat)
                    LOG_(ZEL_LOGLEVEL_INFO, " join resend failed.");
                else
                    LOG_(ZEL_LOGLEVEL_INFO, " ConnCheck resend failed.");
            }
        }
    }
    // The state is read afresh because the restart above opens the lock for a while, and another
    // thread may have moved it.
    if (client->state == ZELCSEPCLIENT_State_WaitStartUpdating || client->state == ZELCSEPCLIENT_State_Running)
    {
        // lastHeartbeatAck is set when the join is accepted as well as by heartbeat acks, so a new
        // session has a full period before it can count as silent.
        if (now - client->lastHeartbeatAck >= client->heartbeatPeriod)
            ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_NoComms);
        // A heartbeat still pending holds back the restart too. The restart follows on a later
        // tick, once the ack handler has been told of the timeout and has cleared the flag.
        if (!client->heartbeatOutstanding && ZelCsEpClientHeartbeatAttemptRequest(client))
        {
            if (client->status == ZELCSEPCLIENT_Status_NoComms)
                ZelCsEpClientRestart(client, ZEL_FALSE);
            else
            {
                LOG_(ZEL_LOGLEVEL_DEBUG, " sending heartbeat.");
                if (ZelCsEmcpClientSendHeartbeat(&client->emcpClient, NULL))
                    client->heartbeatOutstanding = ZEL_TRUE;
                else
                    LOG_(ZEL_LOGLEVEL_INFO, " heartbeat send failed.");
            }
        }
    }
    // Stop may have come in while a restart had the lock open. Checking under the lock means that
    // Stop either prevents this start or comes after it and then stops the timer.
    if (client->state != ZELCSEPCLIENT_State_Stopped)
        ZelTimerStart(&client->heartbeatTimer, kTick_);
    ZelMutexUnlock(&client->lock);
}

/* ---- join handshake ---- */

void ZelCsEpClientReceivedConnCheckAck(ZelCsEmcpClient*, void* data, void*, ZelBool received, const ZelString* qmId,
                                       const ZelString* localAddress)
{
    ZelCsEpClient* client = Of_(data);
    ZelMutexLock(&client->lock);
    if (client->state != ZELCSEPCLIENT_State_Joining)
    {
        // A late ack still ends the request it belongs to, so the flag is cleared even though the
        // ack has no other effect.
        client->joinOutstanding = ZEL_FALSE;
        LOG_(ZEL_LOGLEVEL_ERROR, ": unexpected ConnCheckAck.");
    }
    else if (!received)
    {
        client->joinFailureStatus = ZELCSEPCLIENT_Status_NoComms;
        client->joinOutstanding = ZEL_FALSE;
        LOG_(ZEL_LOGLEVEL_INFO, ": ConnCheckAck timeout.");
    }
    else
    {
        LOG_(ZEL_LOGLEVEL_INFO, ": ConnCheckAck received from %s (localAddress:%s).", Text_(qmId), Text_(localAddress));
        // An address configured by the owner wins over the one delivered with the ack. The
        // heartbeat timeout is sent as the owner gave it, not as the adjusted period this client
        // applies to itself.
        if (!SendJoin_(client, client->localAddressPtr != NULL ? client->localAddressPtr : localAddress,
                       client->locationTagPtr, client->externalAddressPtr, client->heartbeatTimeout))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, ": Could not send Join in ConnCheckAck.");
            // Without this the timer would wait for a JoinAck to a message that did not go out.
            // Clearing it makes a later tick begin again with a ConnCheck.
            client->joinOutstanding = ZEL_FALSE;
        }
    }
    ZelMutexUnlock(&client->lock);
}

// Shared by the two accepting join answers. Both clocks start here: one for the silence check of
// the timer, the other for the 30 second wait for authorization.
static void ZelCsEpClientEnterWaitStartUpdating_(ZelCsEpClient* client, ZelBool authorized)
{
    client->authorized = authorized;
    client->state = ZELCSEPCLIENT_State_WaitStartUpdating;
    client->lastHeartbeatAck = client->authWaitStart = client->clock();
    ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_OK);
}

// The flags follow the newest accepted join. If an id is missing or cannot be copied its flag
// becomes false, and the previous text, which may still be stored, is no longer used.
static void KeepJoin_(ZelCsEpClient* client, const ZelString* sessionId, const ZelString* participantId)
{
    client->haveSessionId = sessionId != NULL && ZelStringAssign(&client->sessionId, sessionId) != NULL;
    client->haveParticipantId =
        participantId != NULL && ZelStringAssign(&client->participantId, participantId) != NULL;
}

// Ends the join exchange. Codes 0 and 4 open the session, 3 and 5 stay in Joining so that the
// timer retries, and the rest lead to Idle, where the owner has to act.
void ZelCsEpClientReceivedJoinAck(ZelCsEmcpClient*, void* data, void*, ZelBool received, uint32_t rejectCode,
                                  const ZelString* sysVersion, const ZelString* sessionId,
                                  const ZelString* participantId)
{
    ZelCsEpClient* client = Of_(data);
    LOG_(ZEL_LOGLEVEL_INFO, " JoinAck %s (rejectCode=%d, sysVersion=%s, sessionId=%s, participantId=%s)",
         received ? "received" : "timeout", (int)rejectCode, received ? Text_(sysVersion) : "NONE",
         received ? Text_(sessionId) : "NONE", received ? Text_(participantId) : "NONE");
    ZelMutexLock(&client->lock);
    // Cleared before the state is examined, so that timeouts, rejections and unexpected acks all
    // leave the timer free to send again.
    client->joinOutstanding = ZEL_FALSE;
    if (client->state != ZELCSEPCLIENT_State_Joining)
        LOG_(ZEL_LOGLEVEL_ERROR, " unexpected JoinAck.");
    else if (!received)
        client->joinFailureStatus = ZELCSEPCLIENT_Status_NoComms;
    else
    {
        // Kept for rejections as well, so the server's version is on record even after a join
        // refused for a bad version.
        client->haveServerSysVersion =
            sysVersion != NULL && ZelStringAssign(&client->serverSysVersion, sysVersion) != NULL;
        switch (rejectCode)
        {
        case 0:
            LOG_(ZEL_LOGLEVEL_INFO, " joined to session %s, waiting for StartUpdates command.", Text_(sessionId));
            KeepJoin_(client, sessionId, participantId);
            ZelCsEpClientEnterWaitStartUpdating_(client, ZEL_TRUE);
            break;
        case 1:
            LOG_(ZEL_LOGLEVEL_ERROR, " join rejected due to bad version.");
            ZelCsEpClientGoIdle_(client, ZELCSEPCLIENT_Status_BadVersion);
            break;
        case 2:
            LOG_(ZEL_LOGLEVEL_WARNING, " join rejected due to bad session ID, app must clear and restart.");
            ZelCsEpClientGoIdle_(client, ZELCSEPCLIENT_Status_BadSessionId);
            break;
        case 3:
            LOG_(ZEL_LOGLEVEL_WARNING, " join rejected due to contact lost condition, retrying.");
            // Only the reason is noted. The status changes if the join is still open 30 seconds
            // after it began, when the timer reports this value.
            client->joinFailureStatus = ZELCSEPCLIENT_Status_ContactLost;
            break;
        case 4:
            LOG_(ZEL_LOGLEVEL_INFO, " joined to session %s but not yet authorized, waiting for StartUpdates command.",
                 Text_(sessionId));
            // Code 4 differs from code 0 only in the authorized flag: ids are stored and
            // heartbeats begin, and a later HeartbeatAck brings the authorization.
            KeepJoin_(client, sessionId, participantId);
            ZelCsEpClientEnterWaitStartUpdating_(client, ZEL_FALSE);
            break;
        case 5:
            LOG_(ZEL_LOGLEVEL_ERROR, " join rejected due to QuiloManager error.");
            client->joinFailureStatus = ZELCSEPCLIENT_Status_QmSysErr;
            break;
        default:
            LOG_(ZEL_LOGLEVEL_ERROR, " join rejected due to unknown error.");
            ZelCsEpClientGoIdle_(client, ZELCSEPCLIENT_Status_BadComms);
            break;
        }
    }
    ZelMutexUnlock(&client->lock);
}

void ZelCsEpClientReceivedHeartbeatAck(ZelCsEmcpClient*, void* data, void*, ZelBool received,
                                       uint32_t heartbeatStatus)
{
    ZelCsEpClient* client = Of_(data);
    ZelMutexLock(&client->lock);
    // Cleared for timeouts and unexpected acks too. Otherwise the timer would send no further
    // heartbeat and could not restart a silent session.
    client->heartbeatOutstanding = ZEL_FALSE;
    if (!received ||
        (client->state != ZELCSEPCLIENT_State_WaitStartUpdating && client->state != ZELCSEPCLIENT_State_Running))
    {
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, " %s HeartbeatAck, ignoring", received ? "unexpected" : "timeout");
        return;
    }
    ZelTime now = client->clock();
    // An ack with an unwelcome status still proves that the connection works, so the silence check
    // starts again before the status is looked at.
    client->lastHeartbeatAck = now;
    // Once the state is Running the client no longer counts as waiting, whatever the authorized
    // flag says, because StartUpdates may arrive before an ack has confirmed the authorization.
    ZelBool waiting = client->state == ZELCSEPCLIENT_State_WaitStartUpdating && !client->authorized;
    switch (heartbeatStatus)
    {
    case 0:
        LOG_(ZEL_LOGLEVEL_INFO, " HeartbeatAck received.");
        if (waiting)
        {
            // Ends the wait and also replaces a LongAuthWait reported earlier with OK.
            client->authorized = ZEL_TRUE;
            ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_OK);
        }
        break;
    case 1:
        LOG_(ZEL_LOGLEVEL_INFO, " HeartbeatAck received, still not authorized.");
        if (waiting)
        {
            // Checked when an ack arrives, not by the timer. With acks at 25 and 35 seconds after
            // the join, the second one reports LongAuthWait. The session stays open, and a later
            // authorization is still accepted.
            if (now - client->authWaitStart >= 30 * kSecond_)
                ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_LongAuthWait);
        }
        else
        {
            LOG_(ZEL_LOGLEVEL_ERROR, " HeartbeatAck idicates not authorized after we were authorized.");
            ZelCsEpClientGoIdle_(client, ZELCSEPCLIENT_Status_BadComms);
        }
        break;
    case 2:
        LOG_(ZEL_LOGLEVEL_INFO, " HeartbeatAck received, rejoin requested.");
        // The connection is kept and just the join exchange is repeated, with the session id from
        // before. Reporting OK also lets the attempt rule begin from 0.
        ZelCsEpClientJoinStart(client, ZEL_TRUE);
        break;
    default:
        LOG_(ZEL_LOGLEVEL_ERROR, " HeartbeatAck received, unknown status.");
        ZelCsEpClientGoIdle_(client, ZELCSEPCLIENT_Status_BadComms);
        break;
    }
    ZelMutexUnlock(&client->lock);
}

// Finishes what ZelCsEpClientExit began. A timeout also ends in Idle, so the owner gets either
// ExitAcked or ExitFailed and is not left in WaitExitAck.
void ZelCsEpClientReceivedExitAck(ZelCsEmcpClient*, void* data, void*, ZelBool received)
{
    ZelCsEpClient* client = Of_(data);
    ZelMutexLock(&client->lock);
    if (client->state != ZELCSEPCLIENT_State_WaitExitAck)
        LOG_(ZEL_LOGLEVEL_ERROR, " unexpected ExitAck, ignoring");
    else
    {
        LOG_(ZEL_LOGLEVEL_INFO, " ExitAck %s, going to idle.", received ? "received" : "timeout");
        ZelCsEpClientGoIdle_(client, received ? ZELCSEPCLIENT_Status_ExitAcked : ZELCSEPCLIENT_Status_ExitFailed);
    }
    ZelMutexUnlock(&client->lock);
}

// Handles a connection opened from the QuiloManager's side. ok tells whether it was meant for this
// endpoint; when it is false, endpointId is the id the other side expected, and it is stored for
// the owner.
void ZelCsEpClientReceivedConnect(ZelCsEmcpClient*, void* data, const ZelString* endpointId, const ZelString* qmId,
                                  const ZelString* localAddress, ZelBool ok)
{
    ZelCsEpClient* client = Of_(data);
    ZelMutexLock(&client->lock);
    // WaitConnect is the one state in which an incoming connection is wanted. In other states it
    // would compete with a join, a session or a disconnect under way, so it is dropped below.
    if (ok && client->state == ZELCSEPCLIENT_State_WaitConnect)
    {
        LOG_(ZEL_LOGLEVEL_INFO, ": Connect received from %s on %s, sending join.", Text_(qmId), Text_(localAddress));
        ZelCsEpClientJoinStart(client, ZEL_TRUE);
    }
    else if (ok)
    {
        LOG_(ZEL_LOGLEVEL_INFO, ": Connect received during disconnect, dropping.");
        // Released before the disconnect for the same reason as in ZelCsEpClientRestart, and no
        // state is changed here.
        ZelMutexUnlock(&client->lock);
        ZelCsEmcpClientDisconnectQm(&client->emcpClient);
        return;
    }
    else if (client->state == ZELCSEPCLIENT_State_WaitConnect)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             ": Connect received but QM expected a different endpoint (endpointId:%s, qmId:%s, "
             "localAddress:%s).",
             Text_(endpointId), Text_(qmId), Text_(localAddress));
        // BadConnect is reported from WaitConnect only when the expected id could be stored. If it
        // is missing or the copy fails, InternalError tells the owner that there is no new id to
        // look at.
        if (endpointId != NULL && ZelStringAssign(&client->expectedEndpointId, endpointId) != NULL)
            ZelCsEpClientGoIdle_(client, ZELCSEPCLIENT_Status_BadConnect);
        else
        {
            LOG_(ZEL_LOGLEVEL_ERROR, ": StringAssign of expectedEndpoint failed in Connect received.");
            ZelCsEpClientGoIdle_(client, ZELCSEPCLIENT_Status_InternalError);
        }
    }
    else
    {
        /* The session is lost either way: the endpoint id is kept only for the owner's information. */
        LOG_(ZEL_LOGLEVEL_ERROR,
             ": Connect received, connection went bad (endpointId:%s, qmId:%s, localAddress:%s).",
             Text_(endpointId), Text_(qmId), Text_(localAddress));
        if (endpointId != NULL)
            ZelStringAssign(&client->expectedEndpointId, endpointId);
        ZelCsEpClientGoIdle_(client, ZELCSEPCLIENT_Status_BadConnect);
    }
    ZelMutexUnlock(&client->lock);
}

/* ---- commands ---- */

static ZelBool IsRunning_(const ZelCsEpClient* client)
{
    return client->state == ZELCSEPCLIENT_State_Running;
}

// A session exists from the accepted join onward, before updates have started. Status queries, app
// messages, resets and exits use this wider test, while conference, ring and alert commands need
// Running.
static ZelBool IsSession_(const ZelCsEpClient* client)
{
    return client->state == ZELCSEPCLIENT_State_WaitStartUpdating || client->state == ZELCSEPCLIENT_State_Running;
}

// The last argument means reject, so ZEL_TRUE refuses the command. That is the opposite sense of
// the accept argument in the owner's response functions.
typedef ZelBool (*Response_)(ZelCsEmcpClient*, const ZelCsEmcpClientCommand*, ZelBool);

/* Lock held on entry, released on return: true when the command is allowed and, for a command answered
   at once, its accepting response went out. */
static ZelBool Admit_(ZelCsEpClient* client, const ZelCsEmcpClientCommand* command, const char* name, ZelBool allowed,
                      Response_ respond)
{
    if (!allowed)
    {
        if (respond != NULL)
            respond(&client->emcpClient, command, ZEL_TRUE);
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_WARNING, " received unexpected %s command, rejected.", name);
        return ZEL_FALSE;
    }
    // When the acceptance cannot be sent the owner is not told of the command, which keeps it from
    // acting on something the QuiloManager has no answer for.
    if (respond != NULL && !respond(&client->emcpClient, command, ZEL_FALSE))
    {
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_WARNING, " %s response send failed.", name);
        return ZEL_FALSE;
    }
    // The callers invoke the owner's callback after this, without the lock, so the owner may call
    // back into the client. The state can change before the callback runs.
    ZelMutexUnlock(&client->lock);
    return ZEL_TRUE;
}

// Moves an accepted join into Running, the state the conference, ring and alert commands require.
// The authorized flag is not consulted.
void ZelCsEpClientReceivedStartUpdates(ZelCsEmcpClient*, void* data, const ZelCsEmcpClientCommand* command)
{
    ZelCsEpClient* client = Of_(data);
    LOG_(ZEL_LOGLEVEL_INFO, " StartUpdates received.");
    ZelMutexLock(&client->lock);
    if (client->state != ZELCSEPCLIENT_State_WaitStartUpdating)
    {
        ZelBool running = IsRunning_(client);
        // A repeat while Running is answered as accepted but does not start updates twice. In the
        // remaining states the same call rejects the command.
        ZelCsEmcpClientSendStartUpdatesResponse(&client->emcpClient, command, !running);
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_WARNING, " received unexpected StartUpdates command, %s.", running ? "ignoring" : "rejected");
        return;
    }
    if (!ZelCsEmcpClientSendStartUpdatesResponse(&client->emcpClient, command, ZEL_FALSE))
    {
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, " StartUpdates response send failed.");
        return;
    }
    // Set only after the response went out. If sending fails the state stays WaitStartUpdating,
    // and a repeated command can still succeed.
    client->state = ZELCSEPCLIENT_State_Running;
    ZelMutexUnlock(&client->lock);
    client->callbacks.startUpdates(client, client->user);
}

static void ZelCsEpClientReceivedJoinConf(ZelCsEmcpClient*, void* data, const ZelCsEmcpClientCommand* command,
                                          const ZelString* conferenceId, const ZelString* displayName,
                                          ZelBool resume, const ZelString* routerId,
                                          const ZelString* routerAddress, const ZelString* routerInfo,
                                          const ZelDataBuffer* appInfo)
{
    ZelCsEpClient* client = Of_(data);
    LOG_(ZEL_LOGLEVEL_INFO,
         " JoinConf received (conferenceId:%s, displayName=%s, resume=%s, routerId=%s, routerAddr=%s, routerInfo=%s, "
         "appInfo=%s).",
         Text_(conferenceId), Text_(displayName), resume ? "Yes" : "No", Text_(routerId), Text_(routerAddress),
         Text_(routerInfo), appInfo != NULL ? "yes" : "No");
    ZelMutexLock(&client->lock);
    ZelBool running = IsRunning_(client);
    // Only the refusal is sent here. When Running, the command goes to the owner unanswered, and
    // the answer follows through ZelCsEpClientJoinConfResponse, which checks the state again.
    // StartRing and StartAlert work the same way.
    if (!running)
        ZelCsEmcpClientSendJoinConfResponse(&client->emcpClient, command, ZEL_TRUE);
    ZelMutexUnlock(&client->lock);
    if (!running)
        LOG_(ZEL_LOGLEVEL_WARNING, " received unexpected JoinConf command, rejected.");
    else
        client->callbacks.joinConf(client, client->user, command, conferenceId, displayName, resume, routerId,
                                   routerAddress, routerInfo, appInfo);
}

static void ZelCsEpClientReceivedLeaveConf(ZelCsEmcpClient*, void* data, const ZelCsEmcpClientCommand* command)
{
    ZelCsEpClient* client = Of_(data);
    LOG_(ZEL_LOGLEVEL_INFO, " LeaveConf received.");
    ZelMutexLock(&client->lock);
    // Admit_ releases the lock on both outcomes, so there must be no unlock here. The other
    // commands answered at once follow the same pattern.
    if (Admit_(client, command, "LeaveConf", IsRunning_(client), ZelCsEmcpClientSendLeaveConfResponse))
        client->callbacks.leaveConf(client, client->user);
}

static void ZelCsEpClientReceivedStartRing(ZelCsEmcpClient*, void* data, const ZelCsEmcpClientCommand* command,
                               const ZelString* source, uint32_t duration, const ZelDataBuffer* ringInfo)
{
    ZelCsEpClient* client = Of_(data);
    LOG_(ZEL_LOGLEVEL_INFO, " StartRing received (source:%s, duration=%u, ringInfo=%s).", Text_(source), duration,
         ringInfo != NULL ? "yes" : "No");
    ZelMutexLock(&client->lock);
    ZelBool running = IsRunning_(client);
    if (!running)
        ZelCsEmcpClientSendStartRingResponse(&client->emcpClient, command, ZEL_TRUE);
    ZelMutexUnlock(&client->lock);
    if (!running)
        LOG_(ZEL_LOGLEVEL_WARNING, " received unexpected StartRing command, rejected.");
    else
        client->callbacks.startRing(client, client->user, command, source, duration, ringInfo);
}

static void ZelCsEpClientReceivedStopRing(ZelCsEmcpClient*, void* data, const ZelCsEmcpClientCommand* command)
{
    ZelCsEpClient* client = Of_(data);
    LOG_(ZEL_LOGLEVEL_INFO, " StopRing received.");
    ZelMutexLock(&client->lock);
    if (Admit_(client, command, "StopRing", IsRunning_(client), ZelCsEmcpClientSendStopRingResponse))
        client->callbacks.stopRing(client, client->user);
}

static void ZelCsEpClientReceivedStartAlert(ZelCsEmcpClient*, void* data, const ZelCsEmcpClientCommand* command,
                                const ZelString* target, const ZelDataBuffer* alertInfo)
{
    ZelCsEpClient* client = Of_(data);
    LOG_(ZEL_LOGLEVEL_INFO, " StartAlert received (target:%s, alertInfo=%s).", Text_(target),
         alertInfo != NULL ? "yes" : "No");
    ZelMutexLock(&client->lock);
    ZelBool running = IsRunning_(client);
    if (!running)
        ZelCsEmcpClientSendStartAlertResponse(&client->emcpClient, command, ZEL_TRUE);
    ZelMutexUnlock(&client->lock);
    if (!running)
        LOG_(ZEL_LOGLEVEL_WARNING, " received unexpected StartAlert command, rejected.");
    else
        client->callbacks.startAlert(client, client->user, command, target, alertInfo);
}

static void ZelCsEpClientReceivedStopAlert(ZelCsEmcpClient*, void* data, const ZelCsEmcpClientCommand* command, uint32_t reason)
{
    ZelCsEpClient* client = Of_(data);
    LOG_(ZEL_LOGLEVEL_INFO, " StopAlert received.");
    ZelMutexLock(&client->lock);
    if (Admit_(client, command, "StopAlert", IsRunning_(client), ZelCsEmcpClientSendStopAlertResponse))
        client->callbacks.stopAlert(client, client->user, reason);
}

// Asks the owner for its present status and sends it back as the response. Outside a session the
// command is dropped without an answer, unlike the other commands, which are refused with one.
static void ZelCsEpClientReceivedEndpointStatus(ZelCsEmcpClient*, void* data, const ZelCsEmcpClientCommand* command)
{
    ZelCsEpClient* client = Of_(data);
    LOG_(ZEL_LOGLEVEL_INFO, " EndpointStatus received.");
    ZelMutexLock(&client->lock);
    if (!IsSession_(client))
    {
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_WARNING, " received unexpected EndpointStatus command, ignoring.");
        return;
    }
    // The owner fills these two strings in its callback. They belong to this function and are
    // destructed on each path after they have been built.
    ZelString conferenceId, routerId;
    if (ZelStringConstructDefault(&conferenceId, ZelMallocAllocatorGetDefault()) == NULL)
    {
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_WARNING, " StringConstructDefault error creating EndpointStatus conference response, ignoring.");
        return;
    }
    if (ZelStringConstructDefault(&routerId, ZelMallocAllocatorGetDefault()) == NULL)
    {
        ZelStringDestruct(&conferenceId);
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_WARNING, " StringConstructDefault error creating EndpointStatus routerId response, ignoring.");
        return;
    }
    // Start values for the fields the owner leaves untouched: not ringing, not alerting and zero
    // for both last values.
    ZelBool ringing = ZEL_FALSE, alerting = ZEL_FALSE;
    uint32_t lastRing = 0, lastAlert = 0;
    ZelMutexUnlock(&client->lock);
    client->callbacks.endpointStatus(client, client->user, &conferenceId, &routerId, &ringing, &lastRing, &alerting,
                                     &lastAlert);
    ZelMutexLock(&client->lock);
    // The lock was open while the owner worked, so the session may have ended. The collected
    // answer is then thrown away, since it belongs to a session that is over.
    if (!IsSession_(client))
        LOG_(ZEL_LOGLEVEL_WARNING, " stopped during EndpointStatus command, ignoring.");
    else if (!ZelCsEmcpClientSendEndpointStatusResponse(&client->emcpClient, command, &conferenceId, &routerId,
                                                        ringing, lastRing, alerting, lastAlert))
        LOG_(ZEL_LOGLEVEL_WARNING, " EndpointStatus response send failed.");
    ZelMutexUnlock(&client->lock);
    ZelStringDestruct(&conferenceId);
    ZelStringDestruct(&routerId);
}

static void ZelCsEpClientReceivedAppMsg(ZelCsEmcpClient*, void* data, const ZelCsEmcpClientCommand* command,
                            const ZelDataBuffer* appMsg)
{
    ZelCsEpClient* client = Of_(data);
    LOG_(ZEL_LOGLEVEL_INFO, " AppMsg received.");
    ZelMutexLock(&client->lock);
    ZelBool allowed = IsSession_(client);
    // A permitted message is not answered here; the command is handed on with it so that the
    // response can refer to it.
    if (!allowed)
        ZelCsEmcpClientSendAppMsgResponse(&client->emcpClient, command, ZEL_TRUE, NULL);
    ZelMutexUnlock(&client->lock);
    if (!allowed)
        LOG_(ZEL_LOGLEVEL_WARNING, " received unexpected AppMsg command, rejected.");
    else
        client->callbacks.appMsg(client, client->user, command, appMsg);
}

void ZelCsEpClientReceivedReset(ZelCsEmcpClient*, void* data, const ZelCsEmcpClientCommand* command,
                                uint32_t resetType)
{
    ZelCsEpClient* client = Of_(data);
    LOG_(ZEL_LOGLEVEL_INFO, " Reset received (resetOption:%d).", (int)resetType);
    ZelMutexLock(&client->lock);
    if (!IsSession_(client))
    {
        ZelCsEmcpClientSendResetResponse(&client->emcpClient, command, ZEL_TRUE);
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_WARNING, " received unexpected Reset command, rejected.");
        return;
    }
    // The answer goes out before the client turns Idle. A failed send is only logged, because the
    // reset is carried out either way.
    if (!ZelCsEmcpClientSendResetResponse(&client->emcpClient, command, ZEL_FALSE))
        LOG_(ZEL_LOGLEVEL_WARNING, " Reset response send failed.");
    // Indexed by resetType, so the order is part of the protocol: 2 reports RestartRequested, for
    // example. The client itself only goes Idle; the reboot, shutdown, restart or clearing is left
    // to the owner.
    static const ZelCsEpClientStatus byOption[] = {
        ZELCSEPCLIENT_Status_RebootRequested, ZELCSEPCLIENT_Status_ShutdownRequested,
        ZELCSEPCLIENT_Status_RestartRequested, ZELCSEPCLIENT_Status_ClearRequested};
    if (resetType < 4)
        ZelCsEpClientGoIdle_(client, byOption[resetType]);
    else
    {
        LOG_(ZEL_LOGLEVEL_WARNING, " received unknown reset option, dropping communications.");
        ZelCsEpClientGoIdle_(client, ZELCSEPCLIENT_Status_BadComms);
    }
    ZelMutexUnlock(&client->lock);
}

// Needs no lock, because callbacks and user are written in Construct and then only read. The
// context is the pointer given to ZelCsEpClientSendEndpointChanged and lets the owner match ack
// and event.
static void ZelCsEpClientReceivedEndpointChangedAck(ZelCsEmcpClient*, void* data, void* context,
                                                    ZelBool received, uint32_t)
{
    ZelCsEpClient* client = Of_(data);
    LOG_(ZEL_LOGLEVEL_INFO, " EndpointChangedAck %s.", received ? "received" : "timeout");
    client->callbacks.endpointChangedAck(client, client->user, context, received);
}

static void ZelCsEpClientReceivedAppEventAck(ZelCsEmcpClient*, void* data, void* context, ZelBool received,
                                             uint32_t resultCode)
{
    ZelCsEpClient* client = Of_(data);
    // Separates three outcomes for the owner: a timeout gives false and false, a refusal with a
    // nonzero code gives true and false, and code 0 gives true and true.
    ZelBool accepted = received && resultCode == 0;
    LOG_(ZEL_LOGLEVEL_INFO, " AppEventAck %s.", !received ? "timeout" : accepted ? "received" : "rejected");
    client->callbacks.appEventAck(client, client->user, context, received, accepted);
}

/* ---- life ---- */

static const ZelString* Given_(const ZelString* value)
{
    return value != NULL && value->size > 0 ? value : NULL;
}

// Also used when Construct fails halfway. An optional string is destructed only if its pointer is
// set, and that happens after its copy succeeded.
static void DestructStrings_(ZelCsEpClient* client)
{
    ZelStringDestruct(&client->sessionId);
    ZelStringDestruct(&client->participantId);
    ZelStringDestruct(&client->serverSysVersion);
    ZelStringDestruct(&client->expectedEndpointId);
    ZelString* optional[] = {client->endpointNamePtr, client->locationTagPtr, client->externalAddressPtr,
                             client->localAddressPtr};
    for (ZelString* s : optional)
        if (s != NULL)
            ZelStringDestruct(s);
}

// Builds the client in memory supplied by the caller and returns that same pointer, or NULL after
// undoing what was already built. Parts are created in order of need and torn down in reverse, so
// a new part needs its cleanup added to each later failure branch and to Destruct.
ZelCsEpClient* ZelCsEpClientConstruct(ZelCsEpClient* client, const ZelString* sysVersion, const ZelString* endpointId,
                                      const ZelString* endpointName, const ZelString* locationTag,
                                      const ZelString* externalAddress, const ZelString* localAddress,
                                      uint32_t heartbeatTimeout, const ZelCsConnMgrProxyInfo* proxyInfo,
                                      int32_t precedence, ZelBool enableTls, const ZelCsEpClientCallbacks* callbacks,
                                      void* user)
{
    // The arguments are checked before the record is cleared, so a refused call leaves the memory
    // as it was.
    if (client == NULL || callbacks == NULL || endpointId == NULL || endpointId->size == 0)
        return NULL;
    typedef void (*Slot_)(void);
    // The callbacks are checked as a plain array of function pointers, because the handlers call
    // them without testing for NULL. The assertion stops the build when the number of callbacks
    // changes, so that the array is adjusted too.
    static_assert(sizeof(ZelCsEpClientCallbacks) == 12 * sizeof(Slot_), "12 callbacks");
    Slot_ slots[12];
    memcpy(slots, callbacks, sizeof slots);
    for (Slot_ slot : slots)
        if (slot == NULL)
            return NULL;
    // Later code relies on the zeros: optional pointers are NULL, the have and outstanding flags
    // are false, no address is known and BackoffCount starts at 0.
    memset((void*)client, 0, sizeof *client);
    // Only the exact value 1 turns TLS on. Another nonzero value, such as 2, counts as disabled.
    enableTls = enableTls == 1 ? ZEL_TRUE : ZEL_FALSE;
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    if (ZelMutexConstruct(&client->lock) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category_, "EpClientConstruct failed - MutexConstruct failed.");
        return NULL;
    }
    const struct
    {
        ZelString* storage;
        const char* failure;
    } empty[] = {
        {&client->sessionId, "EpClientConstruct failed - StringConstructDefault for sessionId failed."},
        {&client->participantId, "EpClientConstruct failed - StringConstructDefault for participantId failed."},
        {&client->serverSysVersion, "EpClientConstruct failed - StringConstructDefault for serverSysVersion failed."},
        {&client->expectedEndpointId,
         "EpClientConstruct failed - StringConstructDefault for expectedEndpointId failed."},
    };
    for (const auto& e : empty)
    {
        if (ZelStringConstructDefault(e.storage, allocator) == NULL)
        {
            /* The record was zeroed, so the strings not yet built destruct as empty ones. */
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, category_, "%s", e.failure);
            DestructStrings_(client);
            ZelMutexDestruct(&client->lock);
            return NULL;
        }
    }
    struct
    {
        const ZelString* given;
        ZelString* storage;
        ZelString** pointer;
        const char* failure;
    } optional[] = {
        {endpointName, &client->endpointName, &client->endpointNamePtr,
         "EpClientConstruct failed - StringConstructCopy for endpointName failed."},
        {locationTag, &client->locationTag, &client->locationTagPtr,
         "EpClientConstruct failed - StringConstructCopy for locationTag failed."},
        {externalAddress, &client->externalAddress, &client->externalAddressPtr,
         "EpClientConstruct failed - StringConstructCopy for externalAddress failed."},
        {localAddress, &client->localAddress, &client->localAddressPtr,
         "EpClientConstruct failed - StringConstructCopy for localAddress failed."},
    };
    for (auto& o : optional)
    {
        // Skipped entries keep their pointer at NULL, which later stands for a setting that was
        // not given.
        if (Given_(o.given) == NULL)
            continue;
        if (ZelStringConstructCopy(o.storage, o.given) == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, category_, "%s", o.failure);
            DestructStrings_(client);
            ZelMutexDestruct(&client->lock);
            return NULL;
        }
        *o.pointer = o.storage;
    }
    if (ZelTimerLoopConstruct(&client->timerLoop, "EpClient Timer Manager", ZelThreadGetMaxPriority(), 1, allocator) ==
        NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category_, "EpClientConstruct failed - TimerLoopConstruct failed.");
        DestructStrings_(client);
        ZelMutexDestruct(&client->lock);
        return NULL;
    }
    // The timer belongs to the manager of the loop built just above, so the loop must exist first
    // and must outlive the timer.
    if (ZelTimerConstruct(&client->heartbeatTimer, ZelCsEpClientHeartbeatTimer, client,
                          ZelTimerLoopGetTimerManager(&client->timerLoop)) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category_, "EpClientConstruct failed - TimerConstruct for heartbeat timer failed.");
        ZelTimerLoopDestruct(&client->timerLoop);
        DestructStrings_(client);
        ZelMutexDestruct(&client->lock);
        return NULL;
    }
    // Filled by position, so the order here must match the fields of ZelCsEmcpClientCallbacks.
    // Swapping two handlers of the same type, such as LeaveConf and StopRing, would still compile.
    ZelCsEmcpClientCallbacks handlers = {ZelCsEpClientReceivedStartUpdates,
                                         ZelCsEpClientReceivedJoinConf,
                                         ZelCsEpClientReceivedLeaveConf,
                                         ZelCsEpClientReceivedStartRing,
                                         ZelCsEpClientReceivedStopRing,
                                         ZelCsEpClientReceivedStartAlert,
                                         ZelCsEpClientReceivedStopAlert,
                                         ZelCsEpClientReceivedEndpointStatus,
                                         ZelCsEpClientReceivedAppMsg,
                                         ZelCsEpClientReceivedReset,
                                         ZelCsEpClientReceivedJoinAck,
                                         [](ZelCsEmcpClient* e, void* d, void* c, ZelBool r)
                                         { ZelCsEpClientReceivedExitAck(e, d, c, r); },
                                         ZelCsEpClientReceivedHeartbeatAck,
                                         ZelCsEpClientReceivedEndpointChangedAck,
                                         ZelCsEpClientReceivedAppEventAck,
                                         ZelCsEpClientReceivedConnCheckAck,
                                         ZelCsEpClientReceivedConnect};
    // Built last because it uses the timer loop's manager. It receives the client as user pointer,
    // which is what Of_ casts back in the handlers.
    if (ZelCsEmcpClientConstruct(&client->emcpClient, sysVersion != NULL ? sysVersion : ZelCsUtilsGetDefaultSysVersion(),
                                 endpointId, ZelTimerLoopGetTimerManager(&client->timerLoop), 1,
                                 ZelThreadGetNormalPriority(), proxyInfo, precedence, enableTls, &handlers,
                                 client) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category_, "EpClientConstruct failed - EmcpClientConstruct failed.");
        ZelTimerDestruct(&client->heartbeatTimer);
        ZelTimerLoopDestruct(&client->timerLoop);
        DestructStrings_(client);
        ZelMutexDestruct(&client->lock);
        return NULL;
    }
    client->state = ZELCSEPCLIENT_State_NotStarted;
    client->status = ZELCSEPCLIENT_Status_OK;
    client->joinFailureStatus = ZELCSEPCLIENT_Status_NoComms;
    client->heartbeatTimeout = heartbeatTimeout;
    // Silence allowed before NoComms: 0 selects 40 seconds, 5 is raised to 20, and 60 stays 60.
    // The lower bound leaves room for two timer ticks, and the arithmetic is done in 64 bits
    // because the unit is nanoseconds.
    client->heartbeatPeriod =
        (heartbeatTimeout == 0 ? 40 : heartbeatTimeout < 20 ? 20 : (int64_t)heartbeatTimeout) * kSecond_;
    client->callbacks = *callbacks;
    client->user = user;
    client->clock = ZelTimeGetCurrentMonotonicTime;
    client->random = ZelRandomGetBytes;
    LOG_(ZEL_LOGLEVEL_INFO,
         " Constructed (Name:%s, LocationTag:%s, ExternalAddress:%s, HeartbeatTimeout:%u, SysVersion:%s, EMCP "
         "Version:%s, OpenSSL version:%s, TLS %s, Proxy %s)",
         Text_(client->endpointNamePtr), Text_(client->locationTagPtr), Text_(client->externalAddressPtr),
         heartbeatTimeout, Text_(&client->emcpClient.sysVersion), Text_(ZelCsEmcpGetVersion()),
         ZelCsTlsGetLibraryVersion(), enableTls ? "ENABLED" : "DISABLED", proxyInfo != NULL ? "YES" : "NO");
    return client;
}

// Replaces the time source, with NULL restoring the monotonic clock. The pointer is written
// without the lock, and stored times are compared with new ones, so set it before Start.
void ZelCsEpClientSetClock(ZelCsEpClient* client, ZelCsEpClientClock clock)
{
    client->clock = clock != NULL ? clock : ZelTimeGetCurrentMonotonicTime;
}

// Replaces the source of the back-off jump, with NULL restoring the default. It is written without
// the lock, so it too belongs before Start.
void ZelCsEpClientSetRandom(ZelCsEpClient* client, ZelCsEpClientRandom random)
{
    client->random = random != NULL ? random : ZelRandomGetBytes;
}

ZelBool ZelCsEpClientStart(ZelCsEpClient* client)
{
    if (client == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    // Works once. A client that is already running or has been stopped returns ZEL_TRUE with
    // nothing changed, so a stopped client cannot be started again this way.
    if (client->state != ZELCSEPCLIENT_State_NotStarted)
    {
        ZelMutexUnlock(&client->lock);
        return ZEL_TRUE;
    }
    // Comes before the join, which sends through this EMCP client.
    ZelCsEmcpClientStart(&client->emcpClient);
    ZelTimerStart(&client->heartbeatTimer, kTick_);
    // True when the owner set an address before Start. That earlier call only recorded it, because
    // a restart does nothing in NotStarted.
    if (client->qmAddressKnown)
    {
        LOG_(ZEL_LOGLEVEL_INFO, " started, connecting to QuiloManager and sending Join.");
        ZelCsEpClientJoinStart(client, ZEL_TRUE);
    }
    else
    {
        LOG_(ZEL_LOGLEVEL_INFO, " started, waiting for QuiloManager to connect.");
        client->state = ZELCSEPCLIENT_State_WaitConnect;
    }
    ZelMutexUnlock(&client->lock);
    return ZEL_TRUE;
}

void ZelCsEpClientStop(ZelCsEpClient* client)
{
    if (client == NULL)
        return;
    ZelMutexLock(&client->lock);
    ZelCsEpClientState old = client->state;
    // Set before the timer is stopped, so that a callback already running sees Stopped and does
    // not arm the timer again.
    client->state = ZELCSEPCLIENT_State_Stopped;
    // The timer callback and the Received handlers take this lock, so it is released before the
    // two stop calls below.
    ZelMutexUnlock(&client->lock);
    // Nothing is running in these two states, which makes a second Stop harmless and lets Destruct
    // call it without a check.
    if (old == ZELCSEPCLIENT_State_NotStarted || old == ZELCSEPCLIENT_State_Stopped)
        return;
    ZelTimerStop(&client->heartbeatTimer);
    ZelCsEmcpClientStop(&client->emcpClient);
    LOG_(ZEL_LOGLEVEL_INFO, " stopped");
}

// Takes down the parts in reverse order of Construct but does not free the record, whose memory
// belongs to the caller.
void ZelCsEpClientDestruct(ZelCsEpClient* client)
{
    if (client == NULL)
        return;
    ZelCsEpClientStop(client);
    // Logged before the EMCP client is destructed, because LOG_ reads the endpoint id from it.
    LOG_(ZEL_LOGLEVEL_INFO, " Destructed");
    ZelCsEmcpClientDestruct(&client->emcpClient);
    ZelTimerDestruct(&client->heartbeatTimer);
    ZelTimerLoopDestruct(&client->timerLoop);
    DestructStrings_(client);
    ZelMutexDestruct(&client->lock);
}

// Stores a new address and restarts with it, which ends a current session and also brings an Idle
// client back. If the EMCP client refuses the change, qmAddressKnown and the session stay as they
// were.
ZelBool ZelCsEpClientChangeQmAddress(ZelCsEpClient* client, const ZelString* qmId, const ZelString* qmAddress)
{
    if (client == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    if (!ZelCsEmcpClientChangeQmAddress(&client->emcpClient, qmId, qmAddress))
    {
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, ": QM %s address change to %s failed in EMCP Client.", Text_(qmId), Text_(qmAddress));
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_INFO, ": QM %s address change to %s", Text_(qmId), Text_(qmAddress));
    // A NULL address is valid and means that the QuiloManager is expected to connect, so the
    // restart ends in WaitConnect.
    client->qmAddressKnown = qmAddress != NULL;
    ZelBool result = ZelCsEpClientRestart(client, ZEL_TRUE);
    ZelMutexUnlock(&client->lock);
    return result;
}

// Same course as ZelCsEpClientChangeQmAddress, with the certificate data and the TLS 1.2 choice
// handed to the EMCP client. This client keeps no copy of its own, and the restart makes the new
// settings apply to the next connection.
ZelBool ZelCsEpClientChangeQmAddressSecure(ZelCsEpClient* client, const ZelString* qmId, const ZelString* qmAddress,
                                           const ZelString* caList, const ZelString* certificate,
                                           const ZelString* privateKey, const ZelString* keyPassword,
                                           ZelBool tls12Only)
{
    if (client == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    if (!ZelCsEmcpClientChangeQmAddressSecure(&client->emcpClient, qmId, qmAddress, caList, certificate, privateKey,
                                              keyPassword, tls12Only))
    {
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, ": QM %s secure address change to %s failed in EMCP Client.", Text_(qmId),
             Text_(qmAddress));
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_INFO, ": QM %s secure address change to %s", Text_(qmId), Text_(qmAddress));
    client->qmAddressKnown = qmAddress != NULL;
    ZelBool result = ZelCsEpClientRestart(client, ZEL_TRUE);
    ZelMutexUnlock(&client->lock);
    return result;
}

// Asks to leave the session. ZEL_TRUE means the request was allowed, not that it was sent or
// acknowledged: a failed send also returns it and is reported through the status ExitFailed.
ZelBool ZelCsEpClientExit(ZelCsEpClient* client)
{
    if (client == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    if (!IsSession_(client))
    {
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, " QM Exit send not allowed.");
        return ZEL_FALSE;
    }
    if (ZelCsEmcpClientSendExit(&client->emcpClient, NULL))
    {
        // Ends the heartbeats, since the timer sends none in this state. The ExitAck handler, also
        // called on a timeout, then moves the client to Idle.
        client->state = ZELCSEPCLIENT_State_WaitExitAck;
        LOG_(ZEL_LOGLEVEL_INFO, " Exit sent.");
    }
    else
    {
        LOG_(ZEL_LOGLEVEL_WARNING, " Exit could not be sent.");
        ZelCsEpClientGoIdle_(client, ZELCSEPCLIENT_Status_ExitFailed);
    }
    ZelMutexUnlock(&client->lock);
    return ZEL_TRUE;
}

// Allowed as soon as the join is accepted, before updates start. The result covers sending only;
// the outcome arrives in the appEventAck callback with the same context.
ZelBool ZelCsEpClientSendAppEvent(ZelCsEpClient* client, void* context, const ZelDataBuffer* eventData)
{
    if (client == NULL || eventData == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    if (!IsSession_(client))
    {
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, " QM AppEvent send not allowed.");
        return ZEL_FALSE;
    }
    ZelBool sent = ZelCsEmcpClientSendAppEvent(&client->emcpClient, context, eventData);
    LOG_(ZEL_LOGLEVEL_INFO, " AppEvent send %s.", sent ? "successful" : "FAILED");
    ZelMutexUnlock(&client->lock);
    return sent;
}

ZelBool ZelCsEpClientSendEndpointChanged(ZelCsEpClient* client, void* context, const ZelString* conferenceId,
                                         const ZelString* routerId, ZelBool ringing, uint32_t lastRing,
                                         ZelBool alerting, uint32_t lastAlert)
{
    if (client == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    // Stricter than for app events: changes are sent only after StartUpdates has been accepted.
    if (!IsRunning_(client))
    {
        ZelMutexUnlock(&client->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, " QM EndpointChanged send not allowed.");
        return ZEL_FALSE;
    }
    ZelBool sent = ZelCsEmcpClientSendEndpointChanged(&client->emcpClient, context, conferenceId, routerId, ringing,
                                                      lastRing, alerting, lastAlert);
    LOG_(ZEL_LOGLEVEL_INFO, " EndpointChanged send %s.", sent ? "successful" : "FAILED");
    ZelMutexUnlock(&client->lock);
    return sent;
}

// Answers a command that was passed to the owner earlier. The result tells whether a response went
// out, not which one: an accept that had to be turned into a rejection still returns ZEL_TRUE.
static ZelBool OwnerResponse_(ZelCsEpClient* client, const ZelCsEmcpClientCommand* command, ZelBool accept,
                              const char* name, Response_ respond)
{
    if (client == NULL || command == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    LOG_(ZEL_LOGLEVEL_INFO, " %sResponse:%d", name, accept ? 1 : 0);
    ZelBool reject = ZEL_FALSE;
    if (!accept)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, " rejecting %s command because of application request.", name);
        reject = ZEL_TRUE;
    }
    // The session may have ended while the owner was deciding. The command is still answered, but
    // as a rejection, so the QuiloManager does not count on an endpoint that has left Running.
    if (!IsRunning_(client))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, " rejecting %s command because client no longer running.", name);
        reject = ZEL_TRUE;
    }
    ZelBool sent = respond(&client->emcpClient, command, reject);
    if (!sent)
        LOG_(ZEL_LOGLEVEL_WARNING, " %sResponse send failed.", name);
    ZelMutexUnlock(&client->lock);
    return sent;
}

ZelBool ZelCsEpClientJoinConfResponse(ZelCsEpClient* client, const ZelCsEmcpClientCommand* command, ZelBool accept)
{
    return OwnerResponse_(client, command, accept, "JoinConf", ZelCsEmcpClientSendJoinConfResponse);
}

ZelBool ZelCsEpClientStartRingResponse(ZelCsEpClient* client, const ZelCsEmcpClientCommand* command, ZelBool accept)
{
    return OwnerResponse_(client, command, accept, "StartRing", ZelCsEmcpClientSendStartRingResponse);
}

ZelBool ZelCsEpClientStartAlertResponse(ZelCsEpClient* client, const ZelCsEmcpClientCommand* command,
                                        ZelBool accept)
{
    return OwnerResponse_(client, command, accept, "StartAlert", ZelCsEmcpClientSendStartAlertResponse);
}

ZelCsEpClientStatus ZelCsEpClientGetStatus(ZelCsEpClient* client, ZelCsEpClientState* state)
{
    if (client == NULL)
    {
        if (state != NULL)
            *state = ZELCSEPCLIENT_State_NotStarted;
        return ZELCSEPCLIENT_Status_InternalError;
    }
    ZelMutexLock(&client->lock);
    // Both values are read under one lock, so they belong together. Two separate calls could
    // combine an old status with a new state.
    ZelCsEpClientStatus status = client->status;
    if (state != NULL)
        *state = client->state;
    ZelMutexUnlock(&client->lock);
    return status;
}

ZelBool ZelCsEpClientGetParticipantId(ZelCsEpClient* client, ZelString* participantId)
{
    if (client == NULL || participantId == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    // Constructs the caller's string, so it must be passed unconstructed and destructed by the
    // caller after success. The id is that of the last accepted join and remains available after
    // the session has ended.
    ZelBool ok = client->haveParticipantId && ZelStringConstructCopy(participantId, &client->participantId) != NULL;
    ZelMutexUnlock(&client->lock);
    return ok;
}
