/*
 * Runs one call at a time for a logged-in user, from login through calling or answering to
 * teardown. Signalling events arrive through listener tables embedded in the record; state changes
 * under the lock, and the owner's callbacks run after it is released. Work in progress is counted
 * in inUseCount. A disconnect adds holds for the conference and the session, and whoever then
 * brings the count to zero runs the teardown, which returns the state to IDLE. A semaphore keeps
 * teardowns apart and lets destruction wait for one.
 */
#include "Zel/Client/ZelLocalParticipant.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientConference.h"
#include "Zel/Client/ZelClientUser.h"
#include "Zel/Ice/ZelIceMultimediaSession.h"
#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelVersion.h"
#include "model/session/ZelSessionDescription.h"

#include <new>
#include <stddef.h>
#include <type_traits>

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

#define ZEL_LOCALPARTICIPANT_WATCHDOG_TIMEOUT_ 30000000000LL

// offsetof is only guaranteed for standard-layout types. A virtual method or a base with data of
// its own would stop the build here instead of letting FROM_FIELD_ compute a wrong address.
static_assert(std::is_standard_layout_v<ZelLocalParticipant>, "interface fields are found by their offset");

// A listener given to signalling is the address of one of the record's table-pointer fields, so
// subtracting that field's offset gives the record back. The field named must be the one the
// listener was made from: connectionEvents, incomingSession or sessionEvents.
#define FROM_FIELD_(pointer, field)                                                                                  \
    reinterpret_cast<ZelLocalParticipant*>(reinterpret_cast<char*>(pointer) - offsetof(ZelLocalParticipant, field))

static ZelSignalingSessionListener* SessionListener_(ZelLocalParticipant* p)
{
    return reinterpret_cast<ZelSignalingSessionListener*>(&p->sessionEvents);
}

/* ---- states and tables ---- */

const char* ZelLocalParticipantCallStateName(int32_t state)
{
    // The position in the array is the state's number, so a new state needs its name at the
    // matching index and a new upper bound in the test below. State 3 gives DELAYANSWER; -1 or 10
    // gives the question mark.
    static const char* const names[] = {"IDLE",       "AUTHORIZING", "WAITLOCALANSWER", "DELAYANSWER",   "CREATINGSESSION",
                                        "WAITGATHERING", "CONNECTING", "CONNECTED",       "DISCONNECTING", "TERMINATED"};
    return state >= 0 && state <= 9 ? names[state] : "?";
}

// Takes no lock and checks no transition. The callers below hold p->lock, so that their test of
// the old state and this change are one step.
void ZelLocalParticipantSetCallState(ZelLocalParticipant* p, int32_t state)
{
    p->callState = state;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "state = %s", ZelLocalParticipantCallStateName(state));
}

// Maps a session's termination reason to the end reason passed to CallEnded. Several reasons share
// a result, so it cannot be reversed: 3, 5 and 6 all give 4. A number without a case, such as 2,
// gives 11. The watchdog comes through here as well with 8, which gives 2.
int32_t ZelLocalParticipantEndReasonFromTermination(int32_t reason)
{
    switch (reason)
    {
    case 0:
        return 1;
    case 1:
    case 8:
        return 2;
    case 3:
    case 5:
    case 6:
        return 4;
    case 4:
        return 3;
    case 7:
        return 5;
    default:
        return 11;
    }
}

// Meant for failed joins: ConferenceJoined_ treats result 0 as success before it gets here. The
// numbers change on the way: 4 becomes 6, while 2 has no case and becomes 11.
int32_t ZelLocalParticipantEndReasonFromJoin(int32_t result)
{
    switch (result)
    {
    case 1:
        return 2;
    case 3:
        return 4;
    case 4:
        return 6;
    case 5:
        return 7;
    case 6:
        return 8;
    default:
        return 11;
    }
}

// Maps the reason a conference gives for ending. The three tables are not interchangeable: 0 gives
// 2 here but 1 for a session's termination. Reasons 1 and 3 have no case and give 11.
int32_t ZelLocalParticipantEndReasonFromConferenceEnd(int32_t reason)
{
    switch (reason)
    {
    case 0:
        return 2;
    case 2:
        return 5;
    case 4:
        return 9;
    case 5:
        return 10;
    default:
        return 11;
    }
}

/* ---- call info ---- */

ZelLocalParticipantCallInfo* ZelLocalParticipantCallInfoConstructCopy(ZelLocalParticipantCallInfo* info,
                                                                      const ZelLocalParticipantCallInfo* other)
{
    // A step that fails undoes the ones before it in reverse order, so after NULL the target holds
    // nothing and must not be destructed. The session reference is taken last, when nothing can
    // fail any more, and so needs no undo.
    if (ZelUriConstructCopy(&info->callerAddress, &other->callerAddress) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&info->callerName, &other->callerName) == NULL)
    {
        ZelUriDestruct(&info->callerAddress);
        return NULL;
    }
    if (ZelVectorConstructCopy(&info->conferenceIds, &other->conferenceIds) == NULL)
    {
        ZelStringDestruct(&info->callerName);
        ZelUriDestruct(&info->callerAddress);
        return NULL;
    }
    info->session = other->session;
    if (info->session != NULL)
        ZelSignalingSessionAcquire(info->session);
    info->reserved = other->reserved;
    return info;
}

// Gives back the session reference that the copy or BuildCallInfo_ took. An info without a session
// is allowed and frees just its address, name and ids.
void ZelLocalParticipantCallInfoDestruct(ZelLocalParticipantCallInfo* info)
{
    if (info->session != NULL)
        ZelSignalingSessionRelease(info->session);
    ZelVectorDestruct(&info->conferenceIds);
    ZelStringDestruct(&info->callerName);
    ZelUriDestruct(&info->callerAddress);
}

/* Built from an incoming session: its remote address parsed as a URI, its remote name, no ids. */
/* Cannot fail: an address that does not parse, even for want of memory, gives an empty URI, so
   that every incoming call reaches the owner and can be answered or rejected. */
static void BuildCallInfo_(ZelLocalParticipant* p, ZelSignalingSession* session, ZelLocalParticipantCallInfo* info)
{
    ZelString address;
    ZelStringConstructDefault(&address, p->allocator);
    session->table->GetPeer(session, &address);
    if (ZelUriConstructCStr(&info->callerAddress, ZelStringCStr(&address), p->allocator) == NULL)
        ZelUriConstructDefault(&info->callerAddress, p->allocator);
    ZelStringDestruct(&address);
    ZelStringConstructDefault(&info->callerName, p->allocator);
    session->table->GetRemoteName(session, &info->callerName);
    ZelVectorConstructDefault(&info->conferenceIds, p->allocator);
    info->session = session;
    // The info owns a reference of its own, apart from the one in p->session, so its session stays
    // usable after a teardown has cleared p->session.
    ZelSignalingSessionAcquire(session);
    info->reserved = 0;
}

/* ---- in-use counting, disconnect and teardown ---- */

ZelBool ZelLocalParticipantTakeUse_(ZelLocalParticipant* p, ZelBool needConference)
{
    // A true result must be matched by one ZelLocalParticipantEndUse_. While the use is held the
    // count cannot reach zero, so p->session and p->conference stay in place even if a disconnect
    // begins meanwhile. False means no use was taken: the call is not CONNECTED, or a conference
    // was needed and there is none.
    ZelMutexHold hold(&p->lock);
    if (p->callState != ZEL_LOCALPARTICIPANT_CONNECTED || (needConference && p->conference == NULL))
        return ZEL_FALSE;
    ++p->inUseCount;
    return ZEL_TRUE;
}

/* Under the lock. */
static void EnterDisconnecting_(ZelLocalParticipant* p)
{
    // Adds one use for the disconnect procedure itself and one each for the conference and the
    // session if present, with a flag for each of these two so that its hold is dropped once. A
    // connected conference call with no other work goes from 0 to 3. The procedure's own use keeps
    // the count above zero while ZelLocalParticipantRunDisconnect_ still works with both.
    ZelLocalParticipantSetCallState(p, ZEL_LOCALPARTICIPANT_DISCONNECTING);
    ++p->inUseCount;
    if (p->conference != NULL)
    {
        ++p->inUseCount;
        p->conferenceHeld = 1;
    }
    if (p->session != NULL)
    {
        ++p->inUseCount;
        p->sessionHeld = 1;
    }
}

// Call with the lock held. True comes once per call, since the state is DISCONNECTING from then
// on, and it obliges the caller to run ZelLocalParticipantRunDisconnect_ after unlocking;
// otherwise the procedure's use is never dropped. The first reason wins: after a hang-up stored 0,
// a later session termination gets false and the 0 stays.
ZelBool ZelLocalParticipantBeginDisconnect_(ZelLocalParticipant* p, int32_t reason)
{
    if (p->callState == ZEL_LOCALPARTICIPANT_IDLE || p->callState == ZEL_LOCALPARTICIPANT_DISCONNECTING ||
        p->callState == ZEL_LOCALPARTICIPANT_TERMINATED)
        return ZEL_FALSE;
    EnterDisconnecting_(p);
    p->endNotification = 1;
    p->endReason = reason;
    return ZEL_TRUE;
}

// For callers that do not hold the lock. When a disconnect is already under way this does nothing,
// so several failures of the same call can each come through here.
static void BeginAndRunDisconnect_(ZelLocalParticipant* p, int32_t reason)
{
    ZelBool begun;
    {
        ZelMutexHold hold(&p->lock);
        begun = ZelLocalParticipantBeginDisconnect_(p, reason);
    }
    if (begun)
        ZelLocalParticipantRunDisconnect_(p);
}

static void Teardown_(ZelLocalParticipant* p);

/* The state is TERMINATED and the lock is free: a teardown still finishing for the previous call
   holds the semaphore, and it needs the lock to get there. */
static void Terminate_(ZelLocalParticipant* p)
{
    // Stopped before the wait, so that the watchdog of the ended call does not fire into the next
    // one.
    ZelWatchdogStop(&p->watchdog);
    ZelSemaphoreWait(&p->teardownSemaphore);
    Teardown_(p);
}

// Drops one use. Whoever takes the count to zero while DISCONNECTING also makes the change to
// TERMINATED under the lock, so a single thread goes on to the teardown, and runs it with its
// callbacks before this returns. In other states zero just means that no work is in progress.
void ZelLocalParticipantEndUse_(ZelLocalParticipant* p)
{
    ZelBool terminate = ZEL_FALSE;
    {
        ZelMutexHold hold(&p->lock);
        if (--p->inUseCount == 0 && p->callState == ZEL_LOCALPARTICIPANT_DISCONNECTING)
        {
            ZelLocalParticipantSetCallState(p, ZEL_LOCALPARTICIPANT_TERMINATED);
            terminate = ZEL_TRUE;
        }
    }
    if (terminate)
        Terminate_(p);
}

// The member pointer selects conferenceHeld or sessionHeld. The flag is read and cleared in one
// locked step, so when a report from the session and a forced shutdown both come to drop the same
// hold, the count goes down once.
static void DropHold_(ZelLocalParticipant* p, uint8_t ZelLocalParticipant::*held)
{
    ZelBool drop;
    {
        ZelMutexHold hold(&p->lock);
        drop = p->*held != 0;
        p->*held = 0;
    }
    if (drop)
        ZelLocalParticipantEndUse_(p);
}

// When Terminate is accepted, the session's hold stays until SessionStopped_ drops it. When it is
// refused, no such report is waited for and the hold goes here. Without a session the flag was not
// set, and the drop does nothing.
static void TerminateSession_(ZelLocalParticipant* p)
{
    ZelSignalingSession* session = ZelLocalParticipantTakeSession_(p);
    ZelBool ok = session != NULL && session->table->Terminate(session);
    if (session != NULL)
        ZelSignalingSessionRelease(session);
    if (!ok)
        DropHold_(p, &ZelLocalParticipant::sessionHeld);
}

// Needs the holds from EnterDisconnecting_ and a free lock. For a conference call with count 3,
// the leave starts and the procedure's use goes, leaving 2; ConferenceLeft_ drops the conference's
// hold, leaving 1, and terminates the session; SessionStopped_ drops the last one and runs the
// teardown. A direct call starts at 2 and terminates its session right away.
void ZelLocalParticipantRunDisconnect_(ZelLocalParticipant* p)
{
    ZelClientConference* conference;
    {
        ZelMutexHold hold(&p->lock);
        conference = p->conference;
    }
    /* Once the leave is under way the session goes when the conference reports it has left. */
    if (conference != NULL && ZelClientConferenceLeave(conference))
    {
        ZelLocalParticipantEndUse_(p);
        return;
    }
    // There is no conference, or its leave did not start, so no report of leaving is waited for.
    // The flag is clear in the first case and this changes nothing.
    DropHold_(p, &ZelLocalParticipant::conferenceHeld);
    TerminateSession_(p);
    ZelLocalParticipantEndUse_(p);
}

// Returns the session with a reference the caller must release, or NULL. The reference has to be
// taken under the lock, because Teardown_ clears p->session under the same lock and releases its
// own reference afterwards.
ZelSignalingSession* ZelLocalParticipantTakeSession_(ZelLocalParticipant* p)
{
    ZelMutexHold hold(&p->lock);
    if (p->session != NULL)
        ZelSignalingSessionAcquire(p->session);
    return p->session;
}

// Taking the pointer out under the lock makes this run once per peer. The peer's sources go first,
// through an update with NULL; ParticipantRemoved then still gets an intact peer, and the handle
// is destroyed and freed after it.
static void RemoveDirectPeer_(ZelLocalParticipant* p)
{
    ZelRemoteParticipant* peer;
    {
        ZelMutexHold hold(&p->lock);
        peer = p->directPeer;
        p->directPeer = NULL;
    }
    if (peer == NULL)
        return;
    ZelLocalParticipantUpdatePeerSources_(p, peer, NULL);
    ZelClientMediaSessionDisableAllEncoders(&p->mediaSession);
    if (p->callbacks.ParticipantRemoved != NULL)
        p->callbacks.ParticipantRemoved(p, peer, p->userData);
    ZelSharedPtrDestruct(peer);
    ZelAllocatorDeallocate(p->allocator, peer, sizeof *peer);
}

static void DestroyConference_(ZelLocalParticipant* p, ZelClientConference* conference)
{
    if (conference == NULL)
        return;
    ZelClientConferenceDestruct(conference);
    ZelAllocatorDeallocate(p->allocator, conference, sizeof *conference);
}

// Runs with the state TERMINATED and the semaphore taken. CallEnded comes before the state returns
// to IDLE, so a logged-in owner that places a new call from inside that callback gets 2 from
// ZelLocalParticipantCall.
static void Teardown_(ZelLocalParticipant* p)
{
    ZelClientMediaSessionDisconnect(&p->mediaSession);
    RemoveDirectPeer_(p);
    uint8_t notify;
    int32_t reason;
    ZelClientConference* retired;
    {
        ZelMutexHold hold(&p->lock);
        notify = p->endNotification;
        reason = p->endReason;
        retired = p->retiredConference;
    }
    if (notify && p->callbacks.CallEnded != NULL)
        p->callbacks.CallEnded(p, 0, reason, p->userData);
    // This is the conference of an earlier call, not of the one ending. ConferenceLeft_ can lead
    // here from inside the current conference's own callback, so that conference is just moved to
    // retiredConference below. It is destroyed by the next teardown or by
    // ZelLocalParticipantDestruct.
    DestroyConference_(p, retired);

    ZelSignalingSession* session;
    ZelVector<ZelTransportAddress> addresses;
    ZelVectorConstructDefault(&addresses, p->allocator);
    {
        ZelMutexHold hold(&p->lock);
        p->retiredConference = p->conference;
        p->conference = NULL;
        session = p->session;
        p->session = NULL;
        // These fields return to their constructed values in the same locked step as the change to
        // IDLE. Once IDLE is visible another thread may start a call and fill them again, so
        // nothing here may be reset later.
        p->conferenceCall = 0;
        p->remoteAddressMode = -1;
        p->endNotification = 0;
        p->outgoing = 0;
        p->conferenceHeld = 0;
        p->sessionHeld = 0;
        p->unknownSourceCount = 0;
        /* Names belong to the far side of the call that ended; kept, the next call would send under them. */
        ZelHashMapClear(&p->remoteMessageNames);
        ZelLocalParticipantSetCallState(p, ZEL_LOCALPARTICIPANT_IDLE);
        if (ZelVectorSize(&p->pendingLocalAddresses) != 0)
        {
            // The waiting addresses are swapped out so that the media session can be given them
            // without the lock. gatheringPending is raised before that call, so a completion that
            // follows from it finds the flag set and clears it.
            ZelVectorSwap(&addresses, &p->pendingLocalAddresses);
            p->gatheringPending = 1;
        }
    }
    if (ZelVectorSize(&addresses) != 0)
        ZelClientMediaSessionSetLocalTransportAddresses(&p->mediaSession, &addresses);
    ZelVectorDestruct(&addresses);
    if (session != NULL)
        ZelSignalingSessionRelease(session);
    // Must stay the last step. Once the permit is back, Shutdown_ can return and the record can be
    // destroyed, or the teardown of a following call can go ahead, so p must not be touched after
    // it.
    ZelSemaphoreRelease_(&p->teardownSemaphore);
}

/* ---- watchdog ---- */

static void OnTerminated_(ZelLocalParticipant* p, int32_t reason)
{
    ZelWatchdogStop(&p->watchdog);
    BeginAndRunDisconnect_(p, ZelLocalParticipantEndReasonFromTermination(reason));
}

// An expiry is treated as a termination with reason 8, so the owner sees end reason 2. If the call
// is already ending, the earlier reason is kept.
void ZelLocalParticipantWatchdogExpired(ZelWatchdog*, void* data)
{
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Session expired");
    ZelLocalParticipant* p = static_cast<ZelLocalParticipant*>(data);
    BeginAndRunDisconnect_(p, ZelLocalParticipantEndReasonFromTermination(8));
}

/* ---- construction and destruction ---- */

static void LoginCompleted_(ZelSignalingConnectionListener*, ZelSignalingConnection*, int32_t);
static void LogoutCompleted_(ZelSignalingConnectionListener*, ZelSignalingConnection*, int32_t);
static void CredentialsReceived_(ZelSignalingConnectionListener*, ZelSignalingConnection*, const ZelLoginCredentials*)
{
}
static void ConnectionWatchdog_(ZelSignalingConnectionListener*, ZelSignalingConnection*) {}
/* The conference connection's status is not the local participant's concern. */
static const ZelSignalingConnectionListenerTable ConnectionEvents_ = {LoginCompleted_, LogoutCompleted_,
                                                                      CredentialsReceived_, ConnectionWatchdog_, NULL};
static int32_t SessionOffered_(ZelSignalingIncomingSessionListener*, ZelSignalingSession*, ZelBool);
static const ZelSignalingIncomingSessionListenerTable IncomingSession_ = {SessionOffered_};
extern const ZelSignalingSessionListenerTable ZelLocalParticipantSessionEvents_;

// A value says that its part and the ones before it are built. The order must match
// ZelLocalParticipantConstruct, and Undo_ tests from the highest down, so a new part needs its
// place in all three.
enum
{
    BUILT_NAME_ = 1,
    BUILT_LOCK_,
    BUILT_CODECS_,
    BUILT_MEDIA_,
    BUILT_CONTAINERS_,
    BUILT_SEMAPHORE_,
    BUILT_MONITOR_,
    BUILT_ALL_
};

// Destroys in the reverse order of building whatever built says is there. With BUILT_CODECS_, for
// example, it destroys the codec table, the lock and the display name and leaves the rest alone.
// ZelLocalParticipantDestruct calls it with BUILT_ALL_.
static void Undo_(ZelLocalParticipant* p, int built)
{
    if (built >= BUILT_ALL_)
        ZelWatchdogDestruct(&p->watchdog);
    if (built >= BUILT_MONITOR_)
        ZelNetworkInterfaceManagerDestruct(&p->networkMonitor);
    if (built >= BUILT_SEMAPHORE_)
        ZelSemaphoreDestruct(&p->teardownSemaphore);
    if (built >= BUILT_CONTAINERS_)
    {
        ZelStringDestruct(&p->conferenceId);
        ZelVectorDestruct(&p->pendingLocalAddresses);
        ZelHashMapDestruct(&p->remoteMessageNames);
        ZelHashMapDestruct(&p->messageHandlers);
        ZelVectorDestruct(&p->sessionProperties);
        ZelVectorDestruct(&p->localSources);
    }
    if (built >= BUILT_MEDIA_)
    {
        ZelClientMediaSessionStop(&p->mediaSession);
        /* Participant and source handles may outlive this owner. */
        ZelRemoteOwnerLinkDetach(&p->remoteOwnerLink);
        ZelSharedPtrDestruct(&p->remoteOwnerLink);
        // The order matters on both sides: the link was built on this session and so is detached
        // before it goes, and the session was given the address of the codec table, which
        // therefore goes after it.
        ZelClientMediaSessionDestruct(&p->mediaSession);
    }
    if (built >= BUILT_CODECS_)
        ZelCodecTableDestruct(&p->codecTable);
    if (built >= BUILT_LOCK_)
        ZelMutexDestruct(&p->lock);
    if (built >= BUILT_NAME_)
        ZelStringDestruct(&p->displayName);
}

ZelLocalParticipant* ZelLocalParticipantConstruct(ZelLocalParticipant* p, const char* displayName, ZelBool useIce,
                                                  const char* stunServerName, ZelTimerManager* timerManager,
                                                  ZelSrtpFactory* mediaValue, void* userData, ZelAllocator* allocator,
                                                  int32_t* error)
{
    *error = 2;
    // Starts the record's lifetime in memory that belongs to the caller. Neither the failure path
    // nor ZelLocalParticipantDestruct frees that memory.
    new (p) ZelLocalParticipant;
    p->allocator = allocator;
    p->timerManager = timerManager;
    int built = 0;
    uint8_t random[15];
    char participantId[32];
    if (!ZelRandomGetBytes(random, sizeof random))
        return NULL;
    // 15 bytes are 120 bits, which Base64 writes as 20 characters without needing padding, so the
    // 32-byte buffer has room to spare. The result identifies this participant to the media
    // session.
    ZelBase64Encode(random, sizeof random, participantId, ZEL_FALSE);
    if (ZelStringConstructCStr(&p->displayName, displayName != NULL ? displayName : "", allocator) == NULL)
        goto fail;
    built = BUILT_NAME_;
    if (ZelMutexConstruct(&p->lock) == NULL)
        goto fail;
    built = BUILT_LOCK_;
    if (ZelCodecTableConstruct(&p->codecTable, allocator) == NULL)
        goto fail;
    built = BUILT_CODECS_;
    if (ZelClientMediaSessionConstruct(&p->mediaSession, participantId, ZelStringCStr(&p->displayName), useIce,
                                       stunServerName, &p->codecTable, mediaValue, timerManager, ZEL_FALSE, NULL, NULL,
                                       allocator, p) == NULL)
    {
        *error = 1;
        goto fail;
    }
    // Made empty before BUILT_MEDIA_ is set, because from that value on Undo_ detaches and
    // destructs the link, also when building the real one below fails.
    ZelSharedPtrConstructDefault(&p->remoteOwnerLink);
    built = BUILT_MEDIA_;
    // Has to be set before the link is built, since the link is given the address of this field.
    p->remoteParticipantOwner = &ZelLocalParticipantRemoteParticipantOwner;
    ZEL_TEST_HOOK("ZelLocalParticipantConstruct.mediaSessionBuilt");
    if (ZelRemoteOwnerLinkConstruct(&p->remoteOwnerLink, &p->mediaSession, &p->remoteParticipantOwner, allocator) ==
        NULL)
    {
        *error = 2;
        goto fail;
    }
    p->connectionEvents = &ConnectionEvents_;
    p->incomingSession = &IncomingSession_;
    p->sessionEvents = &ZelLocalParticipantSessionEvents_;
    p->localSourceList = ZelLocalParticipantMakeLocalSourceList_(p);
    p->remoteParticipantOwner = &ZelLocalParticipantRemoteParticipantOwner;
    ZelVectorConstructDefault(&p->localSources, allocator);
    p->descriptionsAsked = 0;
    ZelVectorConstructDefault(&p->sessionProperties, allocator);
    ZelVectorConstructDefault(&p->pendingLocalAddresses, allocator);
    ZelStringConstructDefault(&p->conferenceId, allocator);
    if (ZelHashMapConstruct(&p->messageHandlers, ZelStringHash, 0, allocator, allocator) == NULL)
        goto fail;
    if (ZelHashMapConstruct(&p->remoteMessageNames, ZelStringHash, 0, allocator, allocator) == NULL)
    {
        // BUILT_CONTAINERS_ is not reached yet, so Undo_ would pass over this map; it has to be
        // destroyed by hand.
        ZelHashMapDestruct(&p->messageHandlers);
        goto fail;
    }
    built = BUILT_CONTAINERS_;
    p->loginState = 0;
    p->callState = ZEL_LOCALPARTICIPANT_IDLE;
    p->user = NULL;
    p->session = NULL;
    p->conference = NULL;
    p->retiredConference = NULL;
    p->directPeer = NULL;
    p->remoteAddressMode = -1;
    p->requestCounter = 1;
    p->conferenceCall = 0;
    p->gatheringPending = 0;
    p->inUseCount = 0;
    p->conferenceHeld = 0;
    p->sessionHeld = 0;
    p->endNotification = 0;
    p->outgoing = 0;
    p->endReason = 0;
    p->userData = userData;
    memset(&p->callbacks, 0, sizeof p->callbacks);
    p->mediaState = ZelParticipantStateUpdate{};
    p->networkCallback = NULL;
    p->unknownSourceCount = 0;
    p->unknownSourceWarned = 0;
    p->remoteNamesWarned = 0;
    // One permit means that no teardown is running. Terminate_ takes it, Teardown_ puts it back,
    // and Shutdown_ waits for it.
    if (ZelSemaphoreConstruct(&p->teardownSemaphore, 1) == NULL)
        goto fail;
    built = BUILT_SEMAPHORE_;
    if (ZelNetworkInterfaceManagerConstruct(&p->networkMonitor, allocator) == NULL)
        goto fail;
    built = BUILT_MONITOR_;
    if (ZelWatchdogConstruct(&p->watchdog, ZEL_LOCALPARTICIPANT_WATCHDOG_TIMEOUT_, ZelLocalParticipantWatchdogExpired,
                             p, timerManager) == NULL)
        goto fail;
    built = BUILT_ALL_;
    p->lastWatchdogReset.store(0);
    p->lastMediaActivity.store(0);
    // Registered after the last step that can fail, so that these callbacks are not set on a
    // record that is about to be undone.
    ZelLocalParticipantRegisterMediaCallbacks_(p);
    ZelLocalParticipantAddSessionProperty(p, "QuiloTechnology", ZelVersionGetString());
    *error = 0;
    return p;
fail:
    Undo_(p, built);
    p->~ZelLocalParticipant();
    return NULL;
}

// The table is copied, so the caller's own need not live on. The calls read it without the lock,
// so set it before logging in.
void ZelLocalParticipantSetCallbacks(ZelLocalParticipant* p, const ZelLocalParticipantCallbacks* callbacks)
{
    ZelMutexHold hold(&p->lock);
    p->callbacks = *callbacks;
}

/* Takes the tables back from the user and drops it. */
static void Detach_(ZelSignalingUser* user)
{
    // Both listeners are cleared before the reference goes, because they point into the
    // participant, while the user and its connection may live on. The reference released is the
    // one ZelLocalParticipantLogin took.
    ZelSignalingConnection* connection = user->table->GetConnection(user);
    if (connection != NULL)
        connection->table->SetListener(connection, NULL);
    user->table->SetSessionListener(user, NULL);
    ZelSignalingUserRelease(user);
}

/* Logged out: the stored user, if any, is taken out and detached. */
static void DropUser_(ZelLocalParticipant* p)
{
    // Reached from a failed login or logout, a completed logout and destruction. The pointer is
    // taken out and cleared in one locked step, so when two of these meet, one detaches the user
    // and the other finds NULL.
    ZelSignalingUser* user;
    {
        ZelMutexHold hold(&p->lock);
        p->loginState = 0;
        user = p->user;
        p->user = NULL;
    }
    if (user != NULL)
        Detach_(user);
}

// Hangs up in the normal way first. If that is still waiting for reports, the end is forced: the
// conference is closed, the session stopped, and both holds are dropped without waiting for
// ConferenceLeft_ or SessionStopped_. A hold that a report has already dropped is not dropped
// twice.
static void Shutdown_(ZelLocalParticipant* p)
{
    ZelLocalParticipantHangUp(p);
    int32_t state;
    ZelClientConference* conference = NULL;
    ZelSignalingSession* session = NULL;
    {
        ZelMutexHold hold(&p->lock);
        state = p->callState;
        if (state == ZEL_LOCALPARTICIPANT_DISCONNECTING)
        {
            // This extra use keeps the teardown off while the copied pointers are in use. The
            // session gets a reference as well, but for the conference the use is all that keeps
            // it in place.
            ++p->inUseCount;
            conference = p->conference;
            session = p->session;
            if (session != NULL)
                ZelSignalingSessionAcquire(session);
        }
    }
    if (state == ZEL_LOCALPARTICIPANT_DISCONNECTING)
    {
        if (conference != NULL)
            ZelClientConferenceClose(conference);
        DropHold_(p, &ZelLocalParticipant::conferenceHeld);
        if (session != NULL)
        {
            session->table->Stop(session);
            ZelSignalingSessionRelease(session);
        }
        DropHold_(p, &ZelLocalParticipant::sessionHeld);
        ZelLocalParticipantEndUse_(p);
    }
    /* Whatever teardown runs on another thread finishes before the record goes. */
    ZelSemaphoreWait(&p->teardownSemaphore);
    ZelSemaphoreRelease_(&p->teardownSemaphore);
}

// The call ends first, while signalling and media are still there to carry it out. Then the
// sources of further events are shut off: the user is detached, the media session and the watchdog
// are stopped and the network callback is removed. The parts themselves are destroyed after that.
void ZelLocalParticipantDestruct(ZelLocalParticipant* p)
{
    Shutdown_(p);
    DropUser_(p);
    ZelClientMediaSessionStop(&p->mediaSession);
    ZelLocalParticipantSetNetworkCallback(p, NULL);
    ZelWatchdogStop(&p->watchdog);
    // The last call's teardown left its conference here, and no further teardown will come to
    // destroy it.
    DestroyConference_(p, p->retiredConference);
    p->retiredConference = NULL;
    Undo_(p, BUILT_ALL_);
    p->~ZelLocalParticipant();
}

void ZelLocalParticipantSetDisplayName(ZelLocalParticipant* p, const char* name)
{
    ZelMutexHold hold(&p->lock);
    ZelStringAssignCStr(&p->displayName, name != NULL ? name : "");
}

int32_t ZelLocalParticipantGetCallState(ZelLocalParticipant* p)
{
    ZelMutexHold hold(&p->lock);
    return p->callState;
}

int32_t ZelLocalParticipantGetLoginState(ZelLocalParticipant* p)
{
    ZelMutexHold hold(&p->lock);
    return p->loginState;
}

/* ---- login ---- */

static ZelSignalingConnectionListener* ConnectionListener_(ZelLocalParticipant* p)
{
    return reinterpret_cast<ZelSignalingConnectionListener*>(&p->connectionEvents);
}

static ZelSignalingIncomingSessionListener* IncomingListener_(ZelLocalParticipant* p)
{
    return reinterpret_cast<ZelSignalingIncomingSessionListener*>(&p->incomingSession);
}

// Returns 1 unless logged out, otherwise the connection's own result. Result 0 means just that the
// login is under way; LoginCompleted_ brings the outcome. loginState is 0 when logged out, 1 while
// logging in, 2 when logged in and 3 while logging out.
int32_t ZelLocalParticipantLogin(ZelLocalParticipant* p, ZelSignalingUser* user)
{
    {
        ZelMutexHold hold(&p->lock);
        if (p->loginState != 0)
            return 1;
        ZelSignalingUserAcquire(user);
        p->user = user;
        p->loginState = 1;
    }
    ZelSignalingConnection* connection = user->table->GetConnection(user);
    // Both listeners are in place before Login is sent, so that neither its completion nor an
    // early incoming session goes unheard.
    connection->table->SetListener(connection, ConnectionListener_(p));
    user->table->SetSessionListener(user, IncomingListener_(p));
    int32_t result = connection->table->Login(connection);
    if (result != 0)
        DropUser_(p);
    return result;
}

// Returns 2 unless logged in. The second reference keeps the user alive through Logout, since
// LogoutCompleted_ may run meanwhile and drop the stored one. When Logout fails at once the user
// is dropped all the same, so loginState ends at 0, not back at 2.
int32_t ZelLocalParticipantLogout(ZelLocalParticipant* p)
{
    ZelSignalingUser* user;
    {
        ZelMutexHold hold(&p->lock);
        if (p->loginState != 2)
            return 2;
        user = p->user;
        ZelSignalingUserAcquire(user);
        p->loginState = 3;
    }
    ZelSignalingConnection* connection = user->table->GetConnection(user);
    int32_t result = connection->table->Logout(connection);
    if (result != 0)
        DropUser_(p);
    ZelSignalingUserRelease(user);
    return result;
}

// False when no user is stored, when it has no connection, or when there is no address or it
// cannot be copied. The reference keeps the user alive while its connection is asked without the
// lock.
ZelBool ZelLocalParticipantGetUserAddress(ZelLocalParticipant* p, ZelString* out)
{
    ZelSignalingUser* user;
    {
        ZelMutexHold hold(&p->lock);
        user = p->user;
        if (user == NULL)
            return ZEL_FALSE;
        ZelSignalingUserAcquire(user);
    }
    ZelSignalingConnection* connection = user->table->GetConnection(user);
    const ZelString* address = connection != NULL ? connection->table->GetJid(connection) : NULL;
    ZelBool ok = address != NULL && ZelStringAssign(out, address) != NULL;
    ZelSignalingUserRelease(user);
    return ok;
}

// The state is settled before the callback runs. The owner can therefore place a call from it
// after result 0, or log in again after a failure, which has already brought loginState back to 0.
static void LoginCompleted_(ZelSignalingConnectionListener* listener, ZelSignalingConnection*, int32_t result)
{
    ZelLocalParticipant* p = FROM_FIELD_(listener, connectionEvents);
    if (result == 0)
    {
        ZelMutexHold hold(&p->lock);
        p->loginState = 2;
    }
    else
        DropUser_(p);
    if (p->callbacks.LoginCompleted != NULL)
        p->callbacks.LoginCompleted(p, result, p->userData);
}

static void LogoutCompleted_(ZelSignalingConnectionListener* listener, ZelSignalingConnection*, int32_t reason)
{
    ZelLocalParticipant* p = FROM_FIELD_(listener, connectionEvents);
    DropUser_(p);
    if (p->callbacks.LoggedOut != NULL)
        p->callbacks.LoggedOut(p, reason, p->userData);
}

/* ---- calls ---- */

static void SetOfferer_(ZelLocalParticipant* p, ZelBool offerer)
{
    // ZelLocalParticipantCall passes true and SessionOffered_ false, so the side that places the
    // call is the offerer. Without ICE, or while there is no ICE session, there is nothing to
    // tell.
    ZelClientMediaSession* s = &p->mediaSession;
    if (s->useIce && s->iceSession.object != NULL)
        ZelIceMultimediaSessionSetOfferer(&s->iceSession, offerer);
}

/* The display name and the session properties, copied under the lock and given after it. */
static void NameSession_(ZelLocalParticipant* p, ZelSignalingSession* session, ZelBool withProperties)
{
    ZelString name;
    ZelVector<ZelSessionProperty> properties;
    ZelStringConstructDefault(&name, p->allocator);
    ZelVectorConstructDefault(&properties, p->allocator);
    {
        ZelMutexHold hold(&p->lock);
        ZelStringAssign(&name, &p->displayName);
        if (withProperties)
            ZelVectorAssign(&properties, &p->sessionProperties);
    }
    session->table->SetName(session, ZelStringCStr(&name) != NULL ? ZelStringCStr(&name) : "");
    if (withProperties)
        session->table->SetProperties(session, &properties);
    ZelVectorDestruct(&properties);
    ZelStringDestruct(&name);
}

// Returns 0 when the call is under way, 1 when not logged in, 2 when the state is not IDLE, 3 when
// no session could be created, 4 when initiating failed and 5 when media did not start. After 3, 4
// or 5 the call is taken down here without CallEnded, because the caller already has the result.
int32_t ZelLocalParticipantCall(ZelLocalParticipant* p, const char* callee, const char* conferenceId)
{
    ZelSignalingUser* user;
    {
        ZelMutexHold hold(&p->lock);
        if (p->loginState != 2)
            return 1;
        if (p->callState != ZEL_LOCALPARTICIPANT_IDLE)
            return 2;
        ZelLocalParticipantSetCallState(p, ZEL_LOCALPARTICIPANT_CREATINGSESSION);
        // Raised before media starts, because gathering may finish before there is a session.
        // ZelLocalParticipantOnGatheringComplete_ then finds CREATINGSESSION and does no more than
        // clear the flag.
        p->gatheringPending = 1;
        ZelStringAssignCStr(&p->conferenceId, conferenceId != NULL ? conferenceId : "");
        user = p->user;
        ZelSignalingUserAcquire(user);
    }
    int32_t result = 0;
    ZelClientMediaSessionUpdateLocalReceiveMedia(&p->mediaSession);
    SetOfferer_(p, ZEL_TRUE);
    if (!ZelClientMediaSessionStartMedia(&p->mediaSession))
        result = 5;
    ZelSignalingSession* session = result == 0 ? user->table->CreateSession(user, callee) : NULL;
    if (result == 0 && session == NULL)
        result = 3;
    ZelBool stored = ZEL_FALSE;
    ZelBool initiateNow = ZEL_FALSE;
    if (result == 0)
    {
        ZelMutexHold hold(&p->lock);
        // The session was created without the lock, so a hang-up may have moved the state on. The
        // new session is then not stored and just loses its reference below.
        if (p->callState == ZEL_LOCALPARTICIPANT_CREATINGSESSION)
        {
            p->session = session;
            ZelSignalingSessionAcquire(session);
            stored = ZEL_TRUE;
            // With gathering finished the state becomes CONNECTING and this function initiates;
            // with gathering pending it becomes WAITGATHERING and
            // ZelLocalParticipantOnGatheringComplete_ does so. Flag and state are read and changed
            // under one lock, so exactly one of the two initiates the session.
            initiateNow = !p->gatheringPending;
            ZelLocalParticipantSetCallState(p, initiateNow ? ZEL_LOCALPARTICIPANT_CONNECTING
                                                           : ZEL_LOCALPARTICIPANT_WAITGATHERING);
        }
    }
    if (stored)
    {
        NameSession_(p, session, ZEL_TRUE);
        if (initiateNow)
        {
            ZelLocalParticipantSendLocalDescription_(p);
            if (!session->table->Initiate(session, SessionListener_(p)))
                result = 4;
        }
    }
    // Gives back the reference that came with CreateSession; a stored session keeps the one taken
    // for p->session.
    if (session != NULL)
        ZelSignalingSessionRelease(session);
    if (result == 0)
    {
        {
            ZelMutexHold hold(&p->lock);
            p->outgoing = 1;
        }
        ZelSignalingUserRelease(user);
        return 0;
    }
    ZelBool begun = ZEL_FALSE;
    {
        ZelMutexHold hold(&p->lock);
        // If a disconnect has already begun elsewhere, that one finishes the call, and a second
        // set of holds must not be added.
        if (p->callState == ZEL_LOCALPARTICIPANT_CREATINGSESSION || p->callState == ZEL_LOCALPARTICIPANT_WAITGATHERING ||
            p->callState == ZEL_LOCALPARTICIPANT_CONNECTING)
        {
            EnterDisconnecting_(p);
            p->endNotification = 0;
            begun = ZEL_TRUE;
        }
    }
    if (begun)
        ZelLocalParticipantRunDisconnect_(p);
    ZelSignalingUserRelease(user);
    return result;
}

// What completion means depends on the state. In WAITGATHERING the call was held back for it and
// is initiated now. In CONNECTING or CONNECTED the local description is sent again. In
// CREATINGSESSION just the flag is cleared, and ZelLocalParticipantCall goes on by itself.
void ZelLocalParticipantOnGatheringComplete_(ZelLocalParticipant* p)
{
    /* The line names the media session's event, not this helper. */
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, Category_(), __FILE__, __LINE__, "OnAddressGatheringComplete",
                 "Address gathering complete.");
    ZelSignalingSession* session = NULL;
    ZelBool initiate = ZEL_FALSE;
    ZelBool resend = ZEL_FALSE;
    {
        ZelMutexHold hold(&p->lock);
        p->gatheringPending = 0;
        if (p->callState == ZEL_LOCALPARTICIPANT_WAITGATHERING)
        {
            ZelLocalParticipantSetCallState(p, ZEL_LOCALPARTICIPANT_CONNECTING);
            session = p->session;
            // Description and Initiate run without the lock, so the session needs a reference here
            // in case the call is torn down on another thread meanwhile.
            ZelSignalingSessionAcquire(session);
            initiate = ZEL_TRUE;
        }
        else
            resend = p->callState == ZEL_LOCALPARTICIPANT_CONNECTING || p->callState == ZEL_LOCALPARTICIPANT_CONNECTED;
    }
    if (resend)
        ZelLocalParticipantSendLocalDescription_(p);
    if (!initiate)
        return;
    ZelLocalParticipantSendLocalDescription_(p);
    ZelBool ok = session->table->Initiate(session, SessionListener_(p));
    ZelSignalingSessionRelease(session);
    if (!ok)
        BeginAndRunDisconnect_(p, 1);
}

/* ---- direct peer ---- */

static ZelBool CreateDirectPeer_(ZelLocalParticipant* p, ZelSignalingSession* session)
{
    // The peer is completely built before it is stored, so false leaves p->directPeer as it was.
    // ParticipantAdded is called before the sources from the remote description are applied, so
    // the owner knows the participant before its sources arrive.
    ZelRemoteParticipant* peer =
        static_cast<ZelRemoteParticipant*>(ZelAllocatorAllocate(p->allocator, sizeof(ZelRemoteParticipant)));
    if (peer == NULL)
        return ZEL_FALSE;
    ZelString name, address;
    ZelStringConstructDefault(&name, p->allocator);
    ZelStringConstructDefault(&address, p->allocator);
    session->table->GetRemoteName(session, &name);
    session->table->GetPeer(session, &address);
    ZelBool ok = ZelRemoteParticipantConstruct(peer, &address, &name, NULL, NULL, ZEL_FALSE, NULL, &p->remoteOwnerLink,
                                               p->allocator) != NULL;
    ZelStringDestruct(&address);
    ZelStringDestruct(&name);
    if (!ok)
    {
        ZelAllocatorDeallocate(p->allocator, peer, sizeof *peer);
        return ZEL_FALSE;
    }
    {
        ZelMutexHold hold(&p->lock);
        p->directPeer = peer;
        p->unknownSourceCount = 0;
    }
    if (p->callbacks.ParticipantAdded != NULL)
        p->callbacks.ParticipantAdded(p, peer, p->userData);
    ZelSessionDescription remote;
    ZelSessionDescriptionConstruct(&remote, p->allocator);
    if (session->table->GetRemoteDescription(session, &remote))
    {
        if (remote.hasSources)
            ZelLocalParticipantUpdatePeerSources_(p, peer, &remote.sources);
        // Unless the far side asks for showOnRequest, the local sources are shown at once.
        // Otherwise they wait for ShowRequested_, which shows them one by one.
        if (!remote.showOnRequest)
            ZelLocalParticipantShowAllLocalSources_(p);
        ZelLocalParticipantSetRemoteAddressMode_(p, remote.iceRestartSupported);
    }
    ZelSessionDescriptionDestruct(&remote);
    return ZEL_TRUE;
}

/* ---- conference ---- */

static void ConferenceJoinedByCall_(ZelClientConference*, int32_t result, void* userData);
static void ConferenceJoinedByAnswer_(ZelClientConference*, int32_t result, void* userData);
static void ConferenceLeft_(ZelClientConference*, uint8_t, void* userData);
static void ConferenceEnded_(ZelClientConference*, int32_t reason, void* userData);
static void ConferenceSelection_(ZelClientConference*, const ZelRemoteParticipant* participants,
                                 const int32_t* oldPositions, const int32_t* newPositions, uint32_t count,
                                 uint32_t selectedCount, void* userData);
static void ConferenceEvent_(ZelClientConference*, const ZelString* a, const ZelString* b, const ZelString* c,
                             const ZelString* d, void* userData);

/* Under the lock: a conference for that id, stored as the current one; false when none was made. */
static ZelBool MakeConference_(ZelLocalParticipant* p, const char* id, ZelBool byCall)
{
    // Stores the conference but does not join it: the callers join after unlocking. The callbacks
    // are set before p->conference is, so the conference cannot be found without them. On false
    // p->conference is unchanged.
    ZelClientConference* c =
        static_cast<ZelClientConference*>(ZelAllocatorAllocate(p->allocator, sizeof(ZelClientConference)));
    if (c == NULL)
        return ZEL_FALSE;
    if (ZelClientConferenceConstruct(c, id, p, p, p->allocator) == NULL)
    {
        ZelAllocatorDeallocate(p->allocator, c, sizeof *c);
        return ZEL_FALSE;
    }
    ZelClientConferenceCallbacks callbacks = {};
    // The two differ in one point. For a call placed here CallConnected waits until the conference
    // is joined; for an answered call it is not sent, and ConferenceJoined alone is reported.
    callbacks.joined = byCall ? ConferenceJoinedByCall_ : ConferenceJoinedByAnswer_;
    callbacks.left = ConferenceLeft_;
    callbacks.ended = ConferenceEnded_;
    callbacks.selectionChanged = ConferenceSelection_;
    callbacks.event = ConferenceEvent_;
    ZelClientConferenceSetCallbacks(c, &callbacks);
    p->conference = c;
    return ZEL_TRUE;
}

static void ConferenceJoined_(ZelLocalParticipant* p, int32_t result, ZelBool byCall)
{
    // A result that arrives after a disconnect has begun no longer finds CONNECTED and is dropped.
    // The use keeps the call from being torn down between the callbacks below.
    if (!ZelLocalParticipantTakeUse_(p, ZEL_FALSE))
        return;
    if (result == 0)
    {
        if (byCall && p->callbacks.CallConnected != NULL)
            p->callbacks.CallConnected(p, 1, p->userData);
        if (p->callbacks.ConferenceJoined != NULL)
            p->callbacks.ConferenceJoined(p, p->userData);
    }
    else
        BeginAndRunDisconnect_(p, ZelLocalParticipantEndReasonFromJoin(result));
    // After a failed join the disconnect has begun with this use still counted, so dropping it
    // here can be what runs the teardown.
    ZelLocalParticipantEndUse_(p);
}

static void ConferenceJoinedByCall_(ZelClientConference*, int32_t result, void* userData)
{
    ConferenceJoined_(static_cast<ZelLocalParticipant*>(userData), result, ZEL_TRUE);
}

static void ConferenceJoinedByAnswer_(ZelClientConference*, int32_t result, void* userData)
{
    ConferenceJoined_(static_cast<ZelLocalParticipant*>(userData), result, ZEL_FALSE);
}

/* The procedure's own use ended when the leave started: only the conference's hold goes here,
   and the session's when it reports it has stopped. */
static void ConferenceLeft_(ZelClientConference*, uint8_t, void* userData)
{
    ZelLocalParticipant* p = static_cast<ZelLocalParticipant*>(userData);
    // If the session then refuses to terminate, its hold goes too, and the teardown can run right
    // here, still inside the conference's callback.
    DropHold_(p, &ZelLocalParticipant::conferenceHeld);
    TerminateSession_(p);
}

static void ConferenceEnded_(ZelClientConference*, int32_t reason, void* userData)
{
    BeginAndRunDisconnect_(static_cast<ZelLocalParticipant*>(userData),
                           ZelLocalParticipantEndReasonFromConferenceEnd(reason));
}

static void ConferenceSelection_(ZelClientConference*, const ZelRemoteParticipant* participants,
                                 const int32_t* oldPositions, const int32_t* newPositions, uint32_t count,
                                 uint32_t selectedCount, void* userData)
{
    ZelLocalParticipant* p = static_cast<ZelLocalParticipant*>(userData);
    if (p->callbacks.SelectionChanged != NULL)
        p->callbacks.SelectionChanged(p, participants, oldPositions, newPositions, count, selectedCount, p->userData);
}

static void ConferenceEvent_(ZelClientConference*, const ZelString* a, const ZelString* b, const ZelString* c,
                             const ZelString* d, void* userData)
{
    ZelLocalParticipant* p = static_cast<ZelLocalParticipant*>(userData);
    if (p->callbacks.ConferenceEvent != NULL)
        p->callbacks.ConferenceEvent(p, a, b, c, d, p->userData);
}

// On true the caller owns one reference to the user and one to the session and must release both.
// They are read together with the media state under one lock, so all three belong to the same
// call. On false the outputs are not written.
ZelBool ZelLocalParticipantGetSignaling_(ZelLocalParticipant* p, ZelSignalingUser** user,
                                         ZelSignalingSession** session, ZelParticipantStateUpdate* state)
{
    ZelMutexHold hold(&p->lock);
    if (p->callState != ZEL_LOCALPARTICIPANT_CONNECTED || p->user == NULL || p->session == NULL)
        return ZEL_FALSE;
    *user = p->user;
    ZelSignalingUserAcquire(p->user);
    *session = p->session;
    ZelSignalingSessionAcquire(p->session);
    *state = p->mediaState;
    return ZEL_TRUE;
}

/* ---- answer, reject, hang up ---- */

ZelBool ZelLocalParticipantAnswer(ZelLocalParticipant* p, const ZelLocalParticipantCallInfo* info)
{
    // The info must belong to the current session; one kept from an earlier call gives false and
    // changes nothing. Otherwise true means accepted, noted for later, or that the state needs no
    // answer. When accepting, adding the peer or joining fails, the call ends with reason 11.
    ZelSignalingSession* session;
    uint8_t conferenceCall;
    {
        ZelMutexHold hold(&p->lock);
        if (info == NULL || info->session == NULL || info->session != p->session)
            return ZEL_FALSE;
        switch (p->callState)
        {
        // SessionOffered_ has not yet exchanged the descriptions, typically because this is called
        // from inside IncomingCall. The wish is noted as DELAYANSWER, and SessionOffered_ calls
        // this function again when it is ready.
        case ZEL_LOCALPARTICIPANT_AUTHORIZING:
            ZelLocalParticipantSetCallState(p, ZEL_LOCALPARTICIPANT_DELAYANSWER);
            return ZEL_TRUE;
        case ZEL_LOCALPARTICIPANT_WAITLOCALANSWER:
        case ZEL_LOCALPARTICIPANT_DELAYANSWER:
            ZelLocalParticipantSetCallState(p, ZEL_LOCALPARTICIPANT_CONNECTED);
            // Held to the end of this function, so a hang-up during the steps below cannot clear
            // the session or destroy the conference before they are finished.
            ++p->inUseCount;
            break;
        default:
            return ZEL_TRUE;
        }
        session = p->session;
        conferenceCall = p->conferenceCall;
    }
    ZelBool ok = session->table->Accept(session);
    if (ok && !conferenceCall)
        ok = CreateDirectPeer_(p, session);
    // The first id names the conference to join. A conference call without ids is accepted all the
    // same, with neither a conference nor a direct peer.
    if (ok && conferenceCall && ZelVectorSize(&info->conferenceIds) != 0)
    {
        ZelClientConference* conference = NULL;
        {
            ZelMutexHold hold(&p->lock);
            // Accept ran without the lock, so a disconnect may have begun. A conference made now
            // would have missed EnterDisconnecting_ and would have no hold.
            if (p->callState == ZEL_LOCALPARTICIPANT_CONNECTED)
            {
                ok = MakeConference_(p, ZelStringCStr(info->conferenceIds.begin), ZEL_FALSE);
                conference = p->conference;
            }
        }
        if (ok && conference != NULL)
            ok = ZelClientConferenceJoin(conference);
    }
    if (ok)
        ZelWatchdogStart(&p->watchdog);
    else
        BeginAndRunDisconnect_(p, 11);
    ZelLocalParticipantEndUse_(p);
    return ok;
}

// Possible just until the call is answered, and ignored in other states. endNotification is
// cleared, so the owner gets no CallEnded for a call it turned down itself. From inside
// IncomingCall the teardown waits for the use that SessionOffered_ holds.
void ZelLocalParticipantReject(ZelLocalParticipant* p)
{
    {
        ZelMutexHold hold(&p->lock);
        if (p->callState != ZEL_LOCALPARTICIPANT_AUTHORIZING && p->callState != ZEL_LOCALPARTICIPANT_WAITLOCALANSWER)
            return;
        EnterDisconnecting_(p);
        p->endNotification = 0;
    }
    ZelLocalParticipantRunDisconnect_(p);
}

// Ends a call in whatever stage with reason 0. False means there is nothing to end: the state is
// IDLE, DISCONNECTING or TERMINATED. True can come back before the call is over, since the session
// may still have to report its stop; CallEnded marks the end.
ZelBool ZelLocalParticipantHangUp(ZelLocalParticipant* p)
{
    {
        ZelMutexHold hold(&p->lock);
        if (!ZelLocalParticipantBeginDisconnect_(p, 0))
            return ZEL_FALSE;
    }
    ZelLocalParticipantRunDisconnect_(p);
    return ZEL_TRUE;
}

// conferenceCall is settled when the far side's answer has been read, so the question is refused
// outside CONNECTED, and the output is then left alone.
ZelBool ZelLocalParticipantIsConferenceCall(ZelLocalParticipant* p, uint8_t* conference)
{
    ZelMutexHold hold(&p->lock);
    if (p->callState != ZEL_LOCALPARTICIPANT_CONNECTED)
        return ZEL_FALSE;
    *conference = p->conferenceCall;
    return ZEL_TRUE;
}

// The caller must release the session it gets; NULL when there is no call.
ZelSignalingSession* ZelLocalParticipantGetSession(ZelLocalParticipant* p)
{
    return ZelLocalParticipantTakeSession_(p);
}

/* ---- incoming session ---- */

static int32_t SessionOffered_(ZelSignalingIncomingSessionListener* listener, ZelSignalingSession* session,
                               ZelBool focus)
{
    // Returns 0 when the session is taken, 2 when another call is present, and 1 when the call was
    // rejected or ended before the offer was dealt with. The use taken below lasts to the end, so
    // a reject from inside IncomingCall cannot tear the call down under the steps that follow.
    ZelLocalParticipant* p = FROM_FIELD_(listener, incomingSession);
    {
        ZelMutexHold hold(&p->lock);
        if (p->callState != ZEL_LOCALPARTICIPANT_IDLE)
            return 2;
        ZelLocalParticipantSetCallState(p, ZEL_LOCALPARTICIPANT_AUTHORIZING);
        ++p->inUseCount;
        p->conferenceCall = focus ? 1 : 0;
        p->session = session;
        ZelSignalingSessionAcquire(session);
    }
    SetOfferer_(p, ZEL_FALSE);
    session->table->SetListener(session, SessionListener_(p));
    ZelLocalParticipantCallInfo info;
    BuildCallInfo_(p, session, &info);
    if (p->callbacks.IncomingCall != NULL)
        p->callbacks.IncomingCall(p, &info, focus ? 1 : 0, p->userData);
    int32_t result = 0;
    ZelBool answerNow = ZEL_FALSE;
    {
        ZelMutexHold hold(&p->lock);
        // IncomingCall ran without the lock and may have changed the state. DELAYANSWER means the
        // owner has already answered; AUTHORIZING means it has not decided, and the call now waits
        // for it; anything else means the call is ending.
        if (p->callState == ZEL_LOCALPARTICIPANT_DELAYANSWER)
            answerNow = ZEL_TRUE;
        else if (p->callState == ZEL_LOCALPARTICIPANT_AUTHORIZING)
            ZelLocalParticipantSetCallState(p, ZEL_LOCALPARTICIPANT_WAITLOCALANSWER);
        else
            result = 1;
    }
    if (result == 0)
    {
        // The remote description is applied and the local one sent before the call is answered,
        // whenever the owner decides. For that reason an early answer is just noted and carried
        // out after both.
        ZelSessionDescription remote;
        ZelSessionDescriptionConstruct(&remote, p->allocator);
        if (session->table->GetRemoteDescription(session, &remote))
            ZelLocalParticipantApplyRemoteDescription_(p, &remote, ZEL_TRUE, ZEL_FALSE);
        ZelSessionDescriptionDestruct(&remote);
        NameSession_(p, session, ZEL_FALSE);
        ZelLocalParticipantSendLocalDescription_(p);
        if (answerNow)
            ZelLocalParticipantAnswer(p, &info);
    }
    ZelLocalParticipantEndUse_(p);
    ZelLocalParticipantCallInfoDestruct(&info);
    return result;
}

/* ---- session events ---- */

static ZelLocalParticipant* FromSessionListener_(ZelSignalingSessionListener* listener)
{
    return FROM_FIELD_(listener, sessionEvents);
}

// Compares pointers under the lock. The answer holds for that moment; it takes no reference and no
// use.
static ZelBool IsCurrent_(ZelLocalParticipant* p, ZelSignalingSession* session)
{
    ZelMutexHold hold(&p->lock);
    return session != NULL && session == p->session;
}

// Turns a placed call into a connected one. A conference is made when the far side is a focus and
// ZelLocalParticipantCall was given an id; then CallConnected waits for the join. Otherwise
// CallConnected is sent here, and a direct peer is created unless the far side is a focus.
static void SessionAnswered_(ZelSignalingSessionListener* listener, ZelSignalingSession* session)
{
    ZelLocalParticipant* p = FromSessionListener_(listener);
    {
        ZelMutexHold hold(&p->lock);
        /* Only the current session's: a stray answer would connect the call and put that session's
           connections and names into it. */
        if (session != p->session || p->callState != ZEL_LOCALPARTICIPANT_CONNECTING)
            return;
        ZelLocalParticipantSetCallState(p, ZEL_LOCALPARTICIPANT_CONNECTED);
        // Keeps the call whole until the end of this function, although the lock is released and
        // taken again several times and the owner's callback may hang up.
        ++p->inUseCount;
    }
    ZelSessionDescription remote;
    ZelSessionDescriptionConstruct(&remote, p->allocator);
    ZelBool hasRemote = session->table->GetRemoteDescription(session, &remote);
    uint8_t conferenceCall;
    ZelBool disconnect = ZEL_FALSE;
    ZelBool madeConference = ZEL_FALSE;
    ZelClientConference* conference = NULL;
    {
        ZelMutexHold hold(&p->lock);
        // The answer decides whether this is a conference call, not the id that was asked for: an
        // id with a far side that is no focus leads to a direct call. Without a remote description
        // the flag keeps its value.
        if (hasRemote)
            p->conferenceCall = remote.isFocus;
        conferenceCall = p->conferenceCall;
        if (conferenceCall && ZelStringLength(&p->conferenceId) != 0)
        {
            madeConference = MakeConference_(p, ZelStringCStr(&p->conferenceId), ZEL_TRUE);
            conference = p->conference;
            // The disconnect is begun here, under the lock, but run further down once the lock is
            // free. If another disconnect came first this is false, and that one carries on.
            if (!madeConference)
                disconnect = ZelLocalParticipantBeginDisconnect_(p, 11);
        }
    }
    /* The whole description, not only its two bytes: without the answer's connections the caller's
       media never reaches the callee, and an outgoing call has no media. */
    if (hasRemote)
        ZelLocalParticipantApplyRemoteDescription_(p, &remote, ZEL_FALSE, ZEL_FALSE);
    ZelSessionDescriptionDestruct(&remote);
    ZelBool failed = disconnect;
    if (madeConference)
    {
        if (!ZelClientConferenceJoin(conference))
        {
            failed = ZEL_TRUE;
            BeginAndRunDisconnect_(p, 11);
        }
    }
    else if (!disconnect)
    {
        if (p->callbacks.CallConnected != NULL)
            p->callbacks.CallConnected(p, conferenceCall, p->userData);
        if (!conferenceCall && !CreateDirectPeer_(p, session))
        {
            failed = ZEL_TRUE;
            BeginAndRunDisconnect_(p, 11);
        }
        ZelBool resend;
        {
            ZelMutexHold hold(&p->lock);
            // ZelLocalParticipantCall sets outgoing when the call is under way. Reading and
            // clearing it in one locked step sends the local description again once for that call.
            resend = p->outgoing;
            p->outgoing = 0;
        }
        if (resend)
            ZelLocalParticipantSendLocalDescription_(p);
    }
    if (disconnect)
        ZelLocalParticipantRunDisconnect_(p);
    // The watchdog runs for a call that has got through; after a failure the disconnect is already
    // under way, and there is nothing to watch.
    if (!failed)
        ZelWatchdogStart(&p->watchdog);
    ZelLocalParticipantEndUse_(p);
}

// The end reason is taken from the current session alone, so a late termination of an earlier call
// cannot end this one.
static void SessionTerminated_(ZelSignalingSessionListener* listener, ZelSignalingSession* session, int32_t reason)
{
    ZelLocalParticipant* p = FromSessionListener_(listener);
    if (IsCurrent_(p, session))
        OnTerminated_(p, reason);
}

/* Only the current session's stop counts: a late stop of an ended call must not end the next. */
static void SessionStopped_(ZelSignalingSessionListener* listener, ZelSignalingSession* session)
{
    ZelLocalParticipant* p = FromSessionListener_(listener);
    ZelBool terminate = ZEL_FALSE;
    {
        ZelMutexHold hold(&p->lock);
        if (session == NULL || session != p->session)
            return;
        // Drops the hold without DropHold_, so that the check of the session, the drop and the
        // change of state are one locked step. The flag is clear when Shutdown_ or a refused
        // Terminate got there first, and the count is then left alone.
        if (p->sessionHeld)
        {
            p->sessionHeld = 0;
            --p->inUseCount;
        }
        // Wider than the test in ZelLocalParticipantEndUse_, which needs DISCONNECTING. A session
        // that stops while the call waits in WAITLOCALANSWER, with no use left, ends the call here
        // directly.
        if (p->inUseCount == 0 && p->callState != ZEL_LOCALPARTICIPANT_IDLE &&
            p->callState != ZEL_LOCALPARTICIPANT_TERMINATED)
        {
            ZelLocalParticipantSetCallState(p, ZEL_LOCALPARTICIPANT_TERMINATED);
            terminate = ZEL_TRUE;
        }
    }
    if (terminate)
        Terminate_(p);
}

static void Updated_(ZelLocalParticipant* p, ZelSignalingSession* session, ZelBool confirm)
{
    /* Only the current session's: a late update of an ended call would put its peer's connections
       and names into this one. */
    {
        ZelMutexHold hold(&p->lock);
        if (session != p->session || p->callState == ZEL_LOCALPARTICIPANT_IDLE ||
            p->callState == ZEL_LOCALPARTICIPANT_DISCONNECTING || p->callState == ZEL_LOCALPARTICIPANT_TERMINATED)
            return;
        // Keeps the current call from being torn down while the description is applied without the
        // lock.
        ++p->inUseCount;
    }
    ZelSessionDescription remote;
    ZelSessionDescriptionConstruct(&remote, p->allocator);
    if (session->table->GetRemoteDescription(session, &remote))
        ZelLocalParticipantApplyRemoteDescription_(p, &remote, ZEL_FALSE, ZEL_TRUE);
    ZelSessionDescriptionDestruct(&remote);
    // An update that wants confirming gets the local description first and then the acceptance;
    // one without is just applied.
    if (confirm)
    {
        ZelLocalParticipantSendLocalDescription_(p);
        session->table->AnswerUpdate(session, ZEL_TRUE);
    }
    ZelLocalParticipantEndUse_(p);
}

static void RemoteUpdated_(ZelSignalingSessionListener* listener, ZelSignalingSession* session, ZelBool confirm)
{
    Updated_(FromSessionListener_(listener), session, confirm);
}

// Has the same form as RemoteUpdated_, but its flag is ignored and the update is not answered.
static void DescriptionUpdated_(ZelSignalingSessionListener* listener, ZelSignalingSession* session, ZelBool)
{
    Updated_(FromSessionListener_(listener), session, ZEL_FALSE);
}

static void ShowRequested_(ZelSignalingSessionListener* listener, ZelSignalingSession*, const ZelString* sourceId,
                           const ZelViewParameters* parameters)
{
    ZelShowParameters show;
    ZelLocalParticipantShowLocalSource_(FromSessionListener_(listener), sourceId,
                                        ZelShowParametersConstructFromViewParameters(&show, parameters));
}

static void HideRequested_(ZelSignalingSessionListener* listener, ZelSignalingSession*, const ZelString* sourceId)
{
    ZelLocalParticipantHideLocalSource_(FromSessionListener_(listener), sourceId);
}

// Returns whether the message was taken, so false leaves an unknown or missing name to the
// session. The same false comes back when there is no memory for the lookup key.
static ZelBool MessageReceived_(ZelSignalingSessionListener* listener, ZelSignalingSession*, int32_t first,
                                int32_t second, const char* name, const char*)
{
    ZelLocalParticipant* p = FromSessionListener_(listener);
    if (name == NULL)
        return ZEL_FALSE;
    ZelString key;
    if (ZelStringConstructCStr(&key, name, p->allocator) == NULL)
        return ZEL_FALSE;
    ZelLocalParticipantMessageEntry entry = {NULL, NULL};
    ZelBool found;
    {
        ZelMutexHold hold(&p->lock);
        const ZelHashMapNode<ZelString, ZelLocalParticipantMessageEntry>* n = ZelHashMapFind(&p->messageHandlers, &key);
        found = n != ZelHashMapEnd(&p->messageHandlers);
        // The entry is copied out so that the handler runs without the lock. It may then call back
        // into the participant, which takes the lock itself.
        if (found)
            entry = n->element.value;
    }
    ZelStringDestruct(&key);
    if (!found)
        return ZEL_FALSE;
    /* A name registered without a handler is taken and dropped. */
    if (entry.handler == NULL)
        return ZEL_TRUE;
    return entry.handler(name, first, second, entry.data, p);
}

// Each sign of life restarts the time limit, so the watchdog expires after a full timeout of
// silence and not at a fixed age of the call.
static void SessionAlive_(ZelSignalingSessionListener* listener, ZelSignalingSession*)
{
    ZelWatchdogRestart(&FromSessionListener_(listener)->watchdog);
}

static int64_t SessionTimeout_(ZelSignalingSessionListener* listener, ZelSignalingSession*)
{
    return ZelWatchdogGetTimeout(&FromSessionListener_(listener)->watchdog);
}

// The entries are matched by position. Several handlers have the same type, such as RemoteUpdated_
// and DescriptionUpdated_, so swapping those two would still compile, and updates that want an
// answer would no longer get one.
const ZelSignalingSessionListenerTable ZelLocalParticipantSessionEvents_ = {
    SessionAnswered_, SessionTerminated_, SessionStopped_,  RemoteUpdated_, DescriptionUpdated_,
    ShowRequested_,   HideRequested_,     MessageReceived_, SessionAlive_,  SessionTimeout_};
