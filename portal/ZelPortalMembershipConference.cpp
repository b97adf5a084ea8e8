/*
 * Turns a portal join request into a live conference and reports its progress to the room's
 * listener as media events. The join request creates a signaling session and a conference member,
 * stores both in the room and initiates the session. When the session is accepted the member
 * joins, and when that join completes the room is InConference and the media sources are selected.
 * Room state, session and member are shared between portal requests, events and the join timer, so
 * they are read and swapped under the room's lock, while calls on the session, member or listener
 * are made after it is released.
 */
#include "Zel/Os/ZelLog.h"
#include "portal/ZelPortalMembership.h"
#include "portal/ZelPortalSessionEntry.h"
#include "portal/ZelPortalSessionEvent.h"
#include "signaling/ZelCmcpMember.h"
#include "signaling/ZelSignaling.h"

#include <stddef.h>

/* The conference of a portal room: the manager's join request builds a SCIP session to the
   conference router and a conference-control member on the same stack; their events become the
   client room's media events. */

typedef ZelPortalMembershipRoomMembership Room_;

static int Category_(void)
{
    return ZelSignalingGetLogCategory();
}

// Steps back from the embedded listener to the room that holds it: with sessionEvents at offset
// 64, a listener at 0x1040 gives a room at 0x1000. This holds only for the listener inside a
// Room_, so no other listener object may be given these handlers.
static Room_* FromSession_(ZelSignalingSessionListener* events)
{
    return reinterpret_cast<Room_*>(reinterpret_cast<char*>(events) - offsetof(Room_, sessionEvents));
}

// Works like FromSession_ but with the offset of memberEvents. The two offsets differ, so mixing
// up the helpers would yield a wrong room address.
static Room_* FromMember_(ZelCmcpMemberListener* events)
{
    return reinterpret_cast<Room_*>(reinterpret_cast<char*>(events) - offsetof(Room_, memberEvents));
}

static ZelSignalingMembership* Iface_(Room_* r)
{
    return ZelPortalMembershipRoomMembershipGetInterface(r);
}

/* A listener call from an event: inside the stop guard, outside the lock, when a listener is set. */
template <typename Call>
static void Tell_(Room_* r, Call call)
{
    // Once the guard refuses entry the event is dropped without a trace, so callers must not rely
    // on the call having been made.
    if (!ZelStopGuardEnter(&r->stopGuard))
        return;
    // The pointer is read under the lock but called without it, so a listener can call back into
    // the room without blocking on a lock its own thread holds. The stop guard stays entered until
    // the call returns.
    ZelMutexLock(&r->lock);
    ZelSignalingMembershipListener* listener = r->listener;
    ZelMutexUnlock(&r->lock);
    if (listener != NULL)
        call(listener, Iface_(r));
    ZelStopGuardLeave(&r->stopGuard);
}

// Accepts NULL, so that callers can pass on whatever they swapped out of the room without testing
// it first.
static void ReleaseSession_(ZelSignalingSession* session)
{
    if (session != NULL)
        ZelRefCountedRelease(static_cast<ZelRefCounted*>(session->refs));
}

static void ReleaseMember_(ZelCmcpMember* member)
{
    if (member != NULL)
        ZelRefCountedRelease(member->refCount);
}

/* The held member with a reference for the caller, or NULL. */
static ZelCmcpMember* Member_(Room_* r)
{
    ZelMutexLock(&r->lock);
    ZelCmcpMember* member = r->member;
    // The reference is added before the lock is dropped. Otherwise another thread could take the
    // member out of the room and release the last reference between the read and the acquire.
    if (member != NULL)
        ZelRefCountedAcquire(member->refCount);
    ZelMutexUnlock(&r->lock);
    return member;
}

// Moves the room's own reference to the caller, who must release it. Because the field is cleared
// in the same locked step, two events ending the conference at once cannot both release it: the
// second gets NULL.
static ZelCmcpMember* TakeMember_(Room_* r)
{
    ZelMutexLock(&r->lock);
    ZelCmcpMember* member = r->member;
    r->member = NULL;
    ZelMutexUnlock(&r->lock);
    return member;
}

// Detaches member and session in one locked step and then shuts them down, the member before the
// session it was created on. Calling it again finds both fields NULL and does nothing more.
void ZelPortalMembershipRoomMembershipEndConference_(Room_* r)
{
    ZelMutexLock(&r->lock);
    ZelCmcpMember* member = r->member;
    ZelSignalingSession* session = r->session;
    r->member = NULL;
    r->session = NULL;
    // Only the two conference states fall back to InRoom; a room in another state keeps it.
    if (r->state == ZEL_PORTALROOM_Joining || r->state == ZEL_PORTALROOM_InConference)
        r->state = ZEL_PORTALROOM_InRoom;
    ZelMutexUnlock(&r->lock);
    if (member != NULL)
    {
        // Terminate and Stop run without the lock because the event handlers below take it
        // themselves. The references taken from the room keep both objects alive until the calls
        // return.
        member->ops->terminate(member);
        ReleaseMember_(member);
    }
    if (session != NULL)
    {
        session->table->Stop(session);
        ReleaseSession_(session);
    }
}

static void ClearMembers_(Room_* r)
{
    ZelMutexLock(&r->lock);
    if (!ZelHashMapEmpty(&r->members))
        ZelHashMapClear(&r->members);
    ZelMutexUnlock(&r->lock);
}

static void SetState_(Room_* r, int32_t state)
{
    ZelMutexLock(&r->lock);
    r->state = state;
    ZelMutexUnlock(&r->lock);
}

static int32_t State_(Room_* r)
{
    ZelMutexLock(&r->lock);
    int32_t state = r->state;
    ZelMutexUnlock(&r->lock);
    return state;
}

static void DeliverRemoteDescription_(Room_* r, ZelSignalingSession* session)
{
    ZelSessionDescription description;
    // When the description cannot be built the listener is simply not told; the callers carry on
    // as if it had been.
    if (ZelSessionDescriptionConstruct(&description, r->allocator) == NULL)
        return;
    session->table->GetRemoteDescription(session, &description);
    Tell_(r, [&](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->RemoteDescriptionReceived(l, m, &description); });
    // The description lives only as long as the listener call, so a listener that needs it later
    // has to copy it.
    ZelSessionDescriptionDestruct(&description);
}

/* ---- session events ---- */

void ZelPortalMembershipSessionAccepted(ZelSignalingSessionListener* events, ZelSignalingSession* session)
{
    Room_* r = FromSession_(events);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Session accepted");
    // The remote description goes out before the member joins, so the listener has it before
    // MediaEnabled can follow from this join.
    DeliverRemoteDescription_(r, session);
    ZelCmcpMember* member = Member_(r);
    if (member == NULL)
        return;
    ZelString name;
    // The name is copied under the lock because a new join request can assign conferenceName
    // meanwhile, and the member must not be called with the lock held. If the copy fails, the join
    // goes ahead without a display text.
    ZelMutexLock(&r->lock);
    bool named = ZelStringConstructCopy(&name, &r->conferenceName) != NULL;
    ZelMutexUnlock(&r->lock);
    if (named)
    {
        member->ops->setDisplayText(member, ZelStringCStr(&name));
        ZelStringDestruct(&name);
    }
    // The outcome comes back through memberEvents, as joinResult or removed. Only the reference
    // from Member_ is given up afterwards; the room keeps its own.
    member->ops->join(member, reinterpret_cast<ZelCmcpMemberListener*>(&r->memberEvents));
    ReleaseMember_(member);
}

void ZelPortalMembershipSessionTerminated(ZelSignalingSessionListener* events, ZelSignalingSession*,
                                          int32_t reason)
{
    Room_* r = FromSession_(events);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Session terminated reason=%d", reason);
    // The guard is held across the whole handler, not just a listener call, because the handler
    // reaches through the room to its owner's session.
    if (!ZelStopGuardEnter(&r->stopGuard))
        return;
    ZelPortalSessionLeave(&r->owner->session);
    ZelMutexLock(&r->lock);
    r->state = ZEL_PORTALROOM_InRoom;
    // The session is swapped out under the lock and released after it. If the terminate-completed
    // event comes as well, it finds NULL and releases nothing.
    ZelSignalingSession* held = r->session;
    r->session = NULL;
    ZelMutexUnlock(&r->lock);
    ClearMembers_(r);
    ReleaseSession_(held);
    ZelStopGuardLeave(&r->stopGuard);
}

void ZelPortalMembershipSessionTerminateCompleted(ZelSignalingSessionListener* events, ZelSignalingSession*)
{
    Room_* r = FromSession_(events);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Session terminate completed");
    ZelMutexLock(&r->lock);
    // Drops the room's hold if it is still there. An earlier termination event may have cleared
    // the field, in which case ReleaseSession_ gets NULL.
    ZelSignalingSession* held = r->session;
    r->session = NULL;
    ZelMutexUnlock(&r->lock);
    ReleaseSession_(held);
}

void ZelPortalMembershipSessionUpdated_(ZelSignalingSessionListener* events, ZelSignalingSession* session,
                                        ZelBool offer)
{
    Room_* r = FromSession_(events);
    // In the InRoom state there is no conference to update, for instance after a leave request
    // that has set the state but whose session is still shutting down, so late updates are
    // ignored.
    if (State_(r) == ZEL_PORTALROOM_InRoom)
        return;
    DeliverRemoteDescription_(r, session);
    if (!offer)
        return;
    // For an offer the order matters: the listener first sees the remote description, then is
    // asked for the local one, and only then is the update answered. Answering earlier would leave
    // the listener no chance to supply its side.
    Tell_(r, [](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->LocalDescriptionRequested(l, m); });
    session->table->AnswerUpdate(session, ZEL_TRUE);
}

// Passes the new description on but sends no answer, unlike an offered update. Changes that arrive
// while the room is InRoom are dropped.
void ZelPortalMembershipSessionDescriptionChanged_(ZelSignalingSessionListener* events,
                                                   ZelSignalingSession* session, ZelBool)
{
    Room_* r = FromSession_(events);
    if (State_(r) != ZEL_PORTALROOM_InRoom)
        DeliverRemoteDescription_(r, session);
}

/* ---- member events ---- */

static int32_t JoinResultCode_(int32_t result)
{
    static const int32_t kCodes[] = {0, 2, 3, 4, 5, 6, 10, 9};
    // Results 0 to 7 index the table and all others give 10. Result 1 becomes 2, result 7 becomes
    // 9, and both 6 and -1 become 10.
    return result >= 0 && result < 8 ? kCodes[result] : 10;
}

static int32_t RemovedReasonCode_(int32_t reason)
{
    static const int32_t kCodes[] = {1, 8, 3, 4, 5, 6, 7};
    // Reasons 0 to 6 index the table and all others give 8. Reason 0 becomes 1, reason 2 becomes
    // 3, and both 1 and 7 become 8. The listener receives this code with MediaDisabled.
    return reason >= 0 && reason < 7 ? kCodes[reason] : 8;
}

static void ZelPortalMembershipMemberJoinCompleted(ZelCmcpMemberListener* events, ZelCmcpMember*,
                                                   int32_t result)
{
    Room_* r = FromMember_(events);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Join conference completed, result=%d:%d", result,
            JoinResultCode_(result));
    Tell_(r,
          [](ZelSignalingMembershipListener* l, ZelSignalingMembership* m) { l->table->MediaEnabled(l, m); });
    // The state change and the reading of both limits share one locked step. From here on the join
    // timer's handler sees InConference and leaves the room alone.
    ZelMutexLock(&r->lock);
    r->state = ZEL_PORTALROOM_InConference;
    const int32_t audio = r->maxAudioSources;
    const int32_t shown = r->maxShownSources;
    ZelMutexUnlock(&r->lock);
    ZelCmcpMember* member = Member_(r);
    if (member == NULL)
        return;
    member->ops->setSelfView(member, 1);
    // With maxAudioSources 3 and maxShownSources 4, the member is asked for the 3 loudest and for
    // 4 shown sources. The casts are unsigned, so a limit of -1 would arrive as 4294967295.
    member->ops->selectLoudest(member, (uint32_t)audio);
    member->ops->select(member, NULL, NULL, 1, NULL, (uint32_t)shown, ZEL_TRUE);
    ReleaseMember_(member);
}

static void ZelPortalMembershipMemberLeaveCompleted(ZelCmcpMemberListener* events, ZelCmcpMember*,
                                                    ZelBool acknowledged)
{
    Room_* r = FromMember_(events);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Leave conference completed, acked=%d", (int)acknowledged);
    Tell_(r, [](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->MediaDisabled(l, m, 0); });
    SetState_(r, ZEL_PORTALROOM_InRoom);
    // Taking the member out first means the reference is released once, even if another path ends
    // the conference at the same time. The member must stay referenced until terminate has
    // returned.
    ZelCmcpMember* member = TakeMember_(r);
    if (member != NULL)
    {
        member->ops->terminate(member);
        ReleaseMember_(member);
    }
    ClearMembers_(r);
}

static void ZelPortalMembershipMemberTerminated(ZelCmcpMemberListener* events, ZelCmcpMember*, int32_t reason)
{
    Room_* r = FromMember_(events);
    const int32_t code = RemovedReasonCode_(reason);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Conference terminated, reason=%d:%d", reason, code);
    ZelMutexLock(&r->lock);
    bool listening = r->listener != NULL;
    ZelMutexUnlock(&r->lock);
    // Without a listener the handler stops here, leaving the room's state, member and member map
    // as they are.
    if (!listening)
        return;
    ZelPortalSessionLeave(&r->owner->session);
    SetState_(r, ZEL_PORTALROOM_InRoom);
    Tell_(r, [&](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->MediaDisabled(l, m, code); });
    // Here the member itself reported the end, so it is only released, not terminated as after a
    // completed leave.
    ReleaseMember_(TakeMember_(r));
    ClearMembers_(r);
}

void ZelPortalMembershipAddRosterEvents_(ZelCmcpMemberListenerOps* t);

static ZelCmcpMemberListenerOps MakeMemberEvents_()
{
    // Zeroing the table first leaves a handler NULL unless it is set here or by the roster
    // function, which runs last and could replace one set above it.
    ZelCmcpMemberListenerOps t = {};
    t.joinResult = ZelPortalMembershipMemberJoinCompleted;
    t.left = ZelPortalMembershipMemberLeaveCompleted;
    t.removed = ZelPortalMembershipMemberTerminated;
    t.genericData = ZelPortalMembershipGenericDataReceived;
    ZelPortalMembershipAddRosterEvents_(&t);
    return t;
}

// Filled by a function call at program start, so static initializers in other source files must
// not read it: it may still be zero then.
const ZelCmcpMemberListenerOps kZelPortalMembershipMemberEvents = MakeMemberEvents_();

/* ---- the portal's requests ---- */

/* The room of the session's join entity, with a reference for the caller. */
static Room_* JoinedRoom_(ZelPortalMembership* owner, ZelPortalSession* session)
{
    // A NULL session falls back to the owner's own session, so a request that names none is still
    // matched to the room being joined.
    ZelPortalSessionRecord* s = session != NULL ? session->session : owner->session.session;
    if (s == NULL)
        return NULL;
    ZelString id;
    // The id is copied so that the session's lock is not held during the room lookup. No nesting
    // of the two locks arises, and the joined entity may change meanwhile.
    ZelMutexLock(&s->lock);
    bool copied = ZelStringConstructCopy(&id, &s->joinEntity.entityID) != NULL;
    ZelMutexUnlock(&s->lock);
    if (!copied)
        return NULL;
    Room_* r = ZelPortalMembershipFindRoomMembership_(owner, &id);
    ZelStringDestruct(&id);
    return r;
}

// Ends a failed join and also consumes the caller's reference to the room, so the caller must
// return without touching the room again.
static void JoinFailed_(Room_* r, int32_t reason)
{
    SetState_(r, ZEL_PORTALROOM_InRoom);
    Tell_(r, [&](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->MediaEnableFailed(l, m, reason); });
    ZelPortalMembershipRoomMembershipRelease(r);
}

ZelBool ZelPortalMembershipJoinRequestFromPortal_(ZelPortalSession* session, const ZelUri* conferenceUri,
                                                  const ZelPortalSessionJoinEvent* event,
                                                  const ZelUri* participantUri, const ZelString* displayName,
                                                  ZelBool, void* userData)
{
    ZelPortalMembershipEntered_ in(static_cast<ZelPortalMembership*>(userData));
    if (!in.entered)
        return ZEL_TRUE;
    ZelPortalMembership* owner = in.membership;
    Room_* r = JoinedRoom_(owner, session);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "QuiloManager JoinRequest recieved");
    if (r == NULL)
        return ZEL_TRUE;
    // The portal has answered, so the timer must not fail the join while the conference is being
    // set up.
    ZelTimerStop(&r->joinTimer);
    ZelMutexLock(&r->lock);
    // A missing URI, event or display name leaves the value of an earlier join in place. Only the
    // participant URI is overwritten regardless, with an empty string when none is given.
    if (conferenceUri != NULL)
        ZelUriAssign(&r->conferenceUri, conferenceUri);
    if (event != NULL)
        ZelStringAssign(&r->conferenceId, &event->conferenceId);
    ZelStringAssignCStr(&r->participantUri, participantUri != NULL ? ZelUriGetCStr(participantUri) : "");
    if (displayName != NULL)
        ZelStringAssign(&r->conferenceName, displayName);
    ZelMutexUnlock(&r->lock);
    // The user that creates the session belongs to the signaling stack, so the stack has to be
    // started before GetUser is called. Failure here is reported with reason 2, failure to create
    // the session with reason 3.
    if (!ZelPortalMembershipStartSignalingStack_(owner, participantUri))
    {
        JoinFailed_(r, 2);
        return ZEL_FALSE;
    }
    ZelSignalingUser* user = ZelPortalMembershipGetUser(owner);
    const char* router = conferenceUri != NULL ? ZelUriGetCStr(conferenceUri) : "";
    ZelSignalingSession* scip = user->table->CreateSession(user, router);
    if (scip == NULL)
    {
        JoinFailed_(r, 3);
        return ZEL_FALSE;
    }
    /* Ours until initiate returns: its events may end the room's hold before that. */
    ZelRefCountedAcquire(static_cast<ZelRefCounted*>(scip->refs));
    ZelString name, conferenceId;
    ZelMutexLock(&r->lock);
    // The reference from CreateSession becomes the room's hold, and a session left from an earlier
    // join is swapped out and released after the lock. State and session change together, so no
    // thread sees Joining with the old session.
    ZelSignalingSession* previous = r->session;
    r->session = scip;
    r->state = ZEL_PORTALROOM_Joining;
    bool copied = ZelStringConstructCopy(&name, &r->conferenceName) != NULL;
    copied = ZelStringConstructCopy(&conferenceId, &r->conferenceId) != NULL && copied;
    ZelMutexUnlock(&r->lock);
    ReleaseSession_(previous);
    scip->table->SetName(scip, copied ? ZelStringCStr(&name) : "");
    ZelCmcpMember* member = static_cast<ZelCmcpMember*>(user->table->CreateCmcpServerDialog(
        user, scip, router, NULL, copied ? ZelStringCStr(&conferenceId) : "", NULL));
    // The member is stored before Initiate, because the accepted handler looks it up in the room
    // and would return without joining if it found none.
    ZelMutexLock(&r->lock);
    ZelCmcpMember* oldMember = r->member;
    r->member = member;
    ZelMutexUnlock(&r->lock);
    ReleaseMember_(oldMember);
    scip->table->SetLocalCapabilities(scip, &r->localDescription);
    scip->table->Initiate(scip, reinterpret_cast<ZelSignalingSessionListener*>(&r->sessionEvents));
    ReleaseSession_(scip);
    if (copied)
    {
        ZelStringDestruct(&conferenceId);
        ZelStringDestruct(&name);
    }
    ZelPortalMembershipRoomMembershipRelease(r);
    return ZEL_TRUE;
}

void ZelPortalMembershipLeaveRequestFromPortal_(ZelPortalSession* session, int32_t, void* userData)
{
    ZelPortalMembershipEntered_ in(static_cast<ZelPortalMembership*>(userData));
    if (!in.entered)
        return;
    Room_* r = JoinedRoom_(in.membership, session);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "QuiloManager LeaveRequest recieved");
    if (r == NULL)
        return;
    ZelMutexLock(&r->lock);
    // The state is set before anything is shut down, so session updates caused by the shutdown are
    // ignored by the handlers that check for InRoom.
    r->state = ZEL_PORTALROOM_InRoom;
    ZelSignalingSession* scip = r->session;
    // A second reference is needed because Terminate can lead to events that drop the room's hold
    // while the call is still running.
    if (scip != NULL)
        ZelRefCountedAcquire(static_cast<ZelRefCounted*>(scip->refs));
    ZelMutexUnlock(&r->lock);
    ZelCmcpMember* member = Member_(r);
    if (member != NULL)
    {
        // Only asks to leave; the member stays in the room until the leave-completed event takes
        // it out and terminates it.
        member->ops->leave(member);
        ReleaseMember_(member);
    }
    if (scip != NULL)
    {
        scip->table->Terminate(scip);
        ReleaseSession_(scip);
    }
    // The listener hears of the end at once, with reason 2, without waiting for the member's leave
    // to complete.
    Tell_(r, [](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->MediaDisabled(l, m, 2); });
    ZelPortalMembershipRoomMembershipRelease(r);
}

void joinRoomTimerExpired_(ZelTimer*, void* data)
{
    Room_* r = static_cast<Room_*>(data);
    // Check and change happen in one locked step, so a join that completes at the same moment is
    // either seen as InConference or comes after the reset. A room in Joining, for example, goes
    // back to InRoom and its listener gets MediaEnableFailed with reason 3.
    ZelMutexLock(&r->lock);
    const int32_t state = r->state;
    const bool failed = state != ZEL_PORTALROOM_InConference;
    if (failed)
        r->state = ZEL_PORTALROOM_InRoom;
    ZelMutexUnlock(&r->lock);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Joining conference timer expired, current state=%d", state);
    if (!failed)
        return;
    ZelPortalSessionLeave(&r->owner->session);
    Tell_(r, [](ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
          { l->table->MediaEnableFailed(l, m, 3); });
}
