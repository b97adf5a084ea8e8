/*
 * Turns the conference's participant events into reports for the client room's listener,
 * translating uris into member ids on the way. Members enter the room's map unnamed, when a
 * conference data notification adds them; a later roster event that carries the same uri names
 * them and reports them. A full roster is compared with the whole map, while a change event
 * touches just the participants it lists. Each handler works on the map under the room's lock,
 * gathers its results in local vectors, and calls the listener after unlocking, inside the stop
 * guard.
 */
#include "Zel/Os/ZelLog.h"
#include "model/contacts/ZelContact.h"
#include "model/session/ZelParticipant.h"
#include "portal/ZelPortalMembership.h"
#include "portal/ZelPortalSessionEntry.h"
#include "signaling/ZelCmcpMember.h"
#include "signaling/ZelSignaling.h"
#include "signaling/cs/ZelCsConfDataMessage.h"
#include "xml/ZelXsdBinding.h"

#include <string.h>

/* The conference's roster: the member-control events name participants by their SCIP uri; the client
   room hears them by member id. */

typedef ZelPortalMembershipRoomMembership Room_;
typedef ZelHashMapNode<ZelString, ZelPortalMembershipMember> MemberNode_;
typedef ZelVector<ZelMembershipParticipant> Records_;

// The listener the member calls back is the address of the room's memberEvents field, so stepping
// back by that field's offset yields the room. It holds only for a pointer to that field inside a
// room; a listener table placed elsewhere would give a wild pointer.
static Room_* FromMember_(ZelCmcpMemberListener* events)
{
    return reinterpret_cast<Room_*>(reinterpret_cast<char*>(events) - offsetof(Room_, memberEvents));
}

/* Under the room's lock. */
static MemberNode_* MemberByUri_(Room_* r, const ZelString* uri)
{
    // The map is keyed by member id, so a search by uri has to walk it. If two members share a
    // uri, the first in map order wins. The node returned points into the map and may be used only
    // until the lock is released or the member is erased.
    for (MemberNode_* n = ZelHashMapBegin(&r->members); n != ZelHashMapEnd(&r->members); n = n->next)
        if (ZelStringEqual(&n->element.value.uri, uri))
            return n;
    return NULL;
}

/* "User_" + the signed-in user's entity id (empty before the sign-in). */
static void OwnId_(Room_* r, ZelString* id)
{
    // The id is constructed here and the caller destructs it. This takes the owner's lock, and the
    // callers run it before they take the room's lock, so the two are not held together.
    ZelStringConstructCStr(id, "User_", r->allocator);
    ZelMutexLock(&r->owner->lock);
    ZelStringAppend(id, &r->owner->ownEntity.entityID);
    ZelMutexUnlock(&r->owner->lock);
}

// On false nothing is left for the caller to destruct. The user id and the contact are optional:
// each flag is set only once its part has been constructed, so a failure there still gives a
// usable record without that part.
static bool Record_(ZelMembershipParticipant* p, const ZelString* id, const ZelString* name,
                    const ZelString* uri, bool self, ZelAllocator* allocator)
{
    if (ZelMembershipParticipantConstruct(p, ZelStringCStr(id), allocator) == NULL)
        return false;
    ZelStringAssign(&p->name, name);
    if (ZelStringConstructCopy(&p->userId, uri) != NULL)
        p->hasUserId = 1;
    if (ZelContactConstruct(&p->contact, id, allocator) != NULL)
    {
        p->hasContact = 1;
        ZelStringAssign(&p->contact.name, name);
    }
    p->isLocal = self ? 1 : 0;
    return true;
}

// Ends the caller's record whether or not the push succeeds, so p must not be used afterwards.
// When memory runs out the record is just absent from the vector.
static void Push_(Records_* records, ZelMembershipParticipant* p)
{
    ZelVectorPushBack(records, p);
    ZelMembershipParticipantDestruct(p);
}

static bool ZelPortalMembershipMemberRecord_(Room_* r, const ZelPortalMembershipMember* m, const ZelString* ownId,
                                             ZelMembershipParticipant* p)
{
    // The member is the local one when its id equals the signed-in user's, for example "User_42"
    // against an own id of "User_42". A guest's id begins with "Guest_" and so never matches.
    return Record_(p, &m->id, &m->name, &m->uri, ZelStringEqual(&m->id, ownId) != ZEL_FALSE, r->allocator);
}

/* Under the room's lock: one record per member, in map order. */
static void ZelPortalMembershipMemberRecords_(Room_* r, const ZelString* ownId, Records_* records)
{
    for (MemberNode_* n = ZelHashMapBegin(&r->members); n != ZelHashMapEnd(&r->members); n = n->next)
    {
        ZelMembershipParticipant p;
        // A member whose record cannot be built is skipped, so the vector may be shorter than the
        // map. Callers must not pair the two by position.
        if (ZelPortalMembershipMemberRecord_(r, &n->element.value, ownId, &p))
            Push_(records, &p);
    }
}

void ZelPortalMembershipRosterOnEnter_(Room_* r)
{
    Records_ records;
    ZelVectorConstructEmpty(&records, r->allocator);
    ZelString own;
    OwnId_(r, &own);
    ZelMutexLock(&r->lock);
    ZelPortalMembershipMemberRecords_(r, &own, &records);
    // The pointer is read under the lock but called after the unlock, since a listener may call
    // back into the room.
    ZelSignalingMembershipListener* listener = r->listener;
    ZelMutexUnlock(&r->lock);
    // The listener is tested first so that the guard is entered only when there is a call to make,
    // and each successful enter is matched by the leave below.
    if (listener != NULL && ZelStopGuardEnter(&r->stopGuard))
    {
        listener->table->ParticipantsChanged(listener, ZelPortalMembershipRoomMembershipGetInterface(r),
                                             &records, NULL, NULL);
        ZelStopGuardLeave(&r->stopGuard);
    }
    ZelStringDestruct(&own);
    ZelVectorDestruct(&records);
}

/* Listener calls of a roster event: inside the stop guard, outside the lock. */
static void Report_(Room_* r, const Records_* joined, const Records_* updated, const Records_* left,
                    const ZelVector<ZelParticipantInfo>* added, const ZelVector<ZelParticipantInfo>* changed,
                    const ZelVector<ZelParticipantInfo>* removed)
{
    // Entering the guard comes before reading the listener. Once the guard refuses entry, the
    // event is dropped without a call.
    if (!ZelStopGuardEnter(&r->stopGuard))
        return;
    ZelMutexLock(&r->lock);
    ZelSignalingMembershipListener* listener = r->listener;
    ZelMutexUnlock(&r->lock);
    if (listener != NULL)
    {
        ZelSignalingMembership* m = ZelPortalMembershipRoomMembershipGetInterface(r);
        // Participants go first, so the listener knows a joined member's id before sources arrive
        // under that id.
        listener->table->ParticipantsChanged(listener, m, joined, updated, left);
        listener->table->SourcesChanged(listener, m, added, changed, removed);
    }
    ZelStopGuardLeave(&r->stopGuard);
}

/* Copies of the participants named by member id; under the room's lock. */
static void Rename_(Room_* r, const ZelVector<ZelParticipantInfo>* from, ZelVector<ZelParticipantInfo>* to,
                    bool markSelf, bool erase)
{
    // The target is constructed before the NULL test, so the caller can destruct it whatever was
    // passed in.
    ZelVectorConstructEmpty(to, r->allocator);
    if (from == NULL)
        return;
    for (const ZelParticipantInfo* p = from->begin; p != from->end; ++p)
    {
        // A participant that cannot be copied is passed over entirely: its member keeps its old
        // sources, or stays in the map when erasing was asked for.
        if (!ZelVectorPushBack(to, p))
            continue;
        ZelParticipantInfo* copy = to->end - 1;
        // The comparison uses the uri from the event, because the copy's id may be replaced by a
        // member id below. Without markSelf the copy keeps the flag it arrived with.
        if (markSelf)
            copy->isLocal = ZelStringEqual(&r->participantUri, &p->id) ? 1 : 0;
        MemberNode_* n = MemberByUri_(r, &p->id);
        // A participant with no member is still reported, under its uri instead of a member id.
        if (n == NULL)
            continue;
        // The id has to be copied out before the erase, which ends the node that holds it.
        ZelStringAssign(&copy->id, &n->element.value.id);
        if (erase)
            ZelHashMapErase(&r->members, n);
        else
            ZelVectorAssign(&n->element.value.sources, &p->sources);
    }
}

// Takes the list as the complete set of participants. With members A, B and C and a roster of B
// and D, B is marked and reported as joined or updated, A and C are erased and reported as left,
// and D, having no member, appears only among the sources. A NULL or empty list makes all the
// recorded members leave.
static void ZelPortalMembershipSetRoster(ZelCmcpMemberListener* events, ZelCmcpMember*,
                                         const ZelVector<ZelParticipantInfo>* participants)
{
    Room_* r = FromMember_(events);
    Records_ current, joined, updated, left;
    ZelVectorConstructEmpty(&current, r->allocator);
    ZelVectorConstructEmpty(&joined, r->allocator);
    ZelVectorConstructEmpty(&updated, r->allocator);
    ZelVectorConstructEmpty(&left, r->allocator);
    ZelString own;
    OwnId_(r, &own);
    ZelVector<ZelParticipantInfo> copies;
    ZelMutexLock(&r->lock);
    ZelPortalMembershipMemberRecords_(r, &own, &current);
    // The marks run parallel to the records in current, not to the map. A member that got no
    // record has no mark either, so this event neither matches nor removes it.
    const size_t count = ZelVectorSize(&current);
    ZelVector<uint8_t> taken;
    ZelVectorConstructEmpty(&taken, r->allocator);
    const uint8_t no = 0;
    /* Without marks no member can be judged absent from the roster: the event changes nothing. */
    const bool marked = ZelVectorResize(&taken, count, &no) != ZEL_FALSE;
    for (const ZelParticipantInfo* p = participants != NULL ? participants->begin : NULL;
         marked && participants != NULL && p != participants->end; ++p)
        for (size_t i = 0; i < count; ++i)
        {
            // A record is matched once at most, so a uri listed twice in the roster does not
            // report the same member twice.
            if (taken.begin[i])
                continue;
            ZelMembershipParticipant* record = &current.begin[i];
            // Replaces the earlier test by member id with one by uri: the local record is the one
            // whose uri equals the participant uri of the room's own join.
            record->isLocal = ZelStringEqual(&record->userId, &r->participantUri) ? 1 : 0;
            if (!ZelStringEqual(&record->userId, &p->id))
                continue;
            taken.begin[i] = 1;
            // The record is only a copy, so the map's member is looked up again by id to read its
            // name and, if needed, to set it.
            MemberNode_* n = ZelHashMapFind(&r->members, &record->id);
            if (n == ZelHashMapEnd(&r->members))
                break;
            ZelPortalMembershipMember* m = &n->element.value;
            // An empty name means the listener has not yet heard of this member. The first roster
            // that lists it therefore reports it as joined, and later ones as updated.
            if (ZelStringLength(&m->name) > 0)
                ZelVectorPushBack(&updated, record);
            else
            {
                // The uri stands in for a missing label: with label "" and id "sip-x" the member
                // is named "sip-x".
                ZelStringAssign(&m->name, ZelStringLength(&p->label) > 0 ? &p->label : &p->id);
                // The record was made while the member had no name, so the new name must be copied
                // into it and its contact before it is reported.
                ZelStringAssign(&record->name, &m->name);
                if (record->hasContact)
                    ZelStringAssign(&record->contact.name, &m->name);
                ZelVectorPushBack(&joined, record);
            }
            break;
        }
    // Removal waits until the whole roster has been matched, since a member may be matched by the
    // last participant in the list.
    for (size_t i = 0; marked && i < count; ++i)
        /* A member the listener cannot be told of stays, to leave with a later roster. */
        if (!taken.begin[i] && ZelVectorPushBack(&left, &current.begin[i]))
            ZelHashMapEraseKey(&r->members, &current.begin[i].id);
    // Also stores the new sources in the members that remain, which is why it runs before the lock
    // is released.
    if (marked)
        Rename_(r, participants, &copies, true, false);
    else
        ZelVectorConstructEmpty(&copies, r->allocator);
    ZelMutexUnlock(&r->lock);
    if (marked)
    {
        // The whole source list is passed as added, with nothing changed or removed, even for
        // members already known. Sources of members that left are not listed separately.
        Report_(r, &joined, &updated, &left, &copies, NULL, NULL);
        dumpMembers(r);
    }
    // Both branches above construct copies, so it can be destructed here in either case.
    ZelVectorDestruct(&copies);
    ZelVectorDestruct(&taken);
    ZelStringDestruct(&own);
    ZelVectorDestruct(&left);
    ZelVectorDestruct(&updated);
    ZelVectorDestruct(&joined);
    ZelVectorDestruct(&current);
}

/* Under the room's lock: the record of a participant's member, naming an unnamed member. */
static void ZelPortalMembershipParticipantRecord_(Room_* r, const ZelParticipantInfo* p,
                                                  const ZelString* ownId, Records_* records)
{
    // Without a member there is no record to report, although Rename_ still passes on the
    // participant's sources.
    MemberNode_* n = MemberByUri_(r, &p->id);
    if (n == NULL)
        return;
    ZelPortalMembershipMember* m = &n->element.value;
    // The record carries the text of this event, while the member takes it only if still unnamed.
    // A member stored as "Ann" whose event is labelled "Bob" is reported as "Bob" and stays "Ann"
    // in the map.
    const ZelString* text = ZelStringLength(&p->label) > 0 ? &p->label : &p->id;
    if (ZelStringLength(&m->name) == 0)
        ZelStringAssign(&m->name, text);
    ZelMembershipParticipant record;
    if (Record_(&record, &m->id, text, &p->id, ZelStringEqual(&m->id, ownId) != ZEL_FALSE, r->allocator))
        Push_(records, &record);
}

// Constructs the vector itself, so a NULL participant list yields an empty one that the caller
// still destructs.
static void Records_Of_(Room_* r, const ZelVector<ZelParticipantInfo>* participants, const ZelString* ownId,
                        Records_* records)
{
    ZelVectorConstructEmpty(records, r->allocator);
    if (participants != NULL)
        for (const ZelParticipantInfo* p = participants->begin; p != participants->end; ++p)
            ZelPortalMembershipParticipantRecord_(r, p, ownId, records);
}

// Applies a partial change: members not mentioned stay as they are. Unlike the full roster, it is
// ignored unless the room is in conference.
static void ZelPortalMembershipModifyRoster(ZelCmcpMemberListener* events, ZelCmcpMember*,
                                            const ZelVector<ZelParticipantInfo>* added,
                                            const ZelVector<ZelParticipantInfo>* updated,
                                            const ZelVector<ZelParticipantInfo>* removed)
{
    Room_* r = FromMember_(events);
    ZelString own;
    OwnId_(r, &own);
    ZelMutexLock(&r->owner->lock);
    ZelString ownEntity;
    // Copied under the owner's lock so that the comparison with the room's owner id can be made
    // later under the room's lock alone.
    ZelStringConstructCopy(&ownEntity, &r->owner->ownEntity.entityID);
    ZelMutexUnlock(&r->owner->lock);
    Records_ joined, changed, left;
    ZelVector<ZelParticipantInfo> addedCopies, updatedCopies, removedCopies;
    ZelVector<ZelString> refresh;
    ZelVectorConstructEmpty(&refresh, r->allocator);
    ZelPortalEntity room;
    ZelMutexLock(&r->lock);
    // The early return destructs only what exists so far; the record and copy vectors are not
    // constructed until after this test.
    if (r->state != ZEL_PORTALROOM_InConference)
    {
        ZelMutexUnlock(&r->lock);
        ZelVectorDestruct(&refresh);
        ZelStringDestruct(&ownEntity);
        ZelStringDestruct(&own);
        return;
    }
    Records_Of_(r, added, &own, &joined);
    Records_Of_(r, updated, &own, &changed);
    // The records of removed participants must be built before Rename_ erases their members,
    // because the lookup by uri would otherwise find nothing and the listener would not hear that
    // they left.
    Records_Of_(r, removed, &own, &left);
    // The length test keeps two empty ids, such as an unset room owner and a user not yet signed
    // in, from counting as a match.
    const bool owner =
        ZelStringLength(&r->roomEntity.ownerID) > 0 && ZelStringEqual(&r->roomEntity.ownerID, &ownEntity);
    if (owner && added != NULL)
        for (const ZelParticipantInfo* p = added->begin; p != added->end; ++p)
        {
            MemberNode_* n = MemberByUri_(r, &p->id);
            // Only members with a participant id can be asked about, so the others are left out.
            // The ids are copied because the requests are sent after the unlock.
            if (n != NULL && ZelStringLength(&n->element.value.participantId) > 0)
                ZelVectorPushBack(&refresh, &n->element.value.participantId);
        }
    Rename_(r, added, &addedCopies, false, false);
    Rename_(r, updated, &updatedCopies, false, false);
    // The last argument erases each removed member once its id has been written to the copy, so
    // the listener still gets the member id.
    Rename_(r, removed, &removedCopies, false, true);
    // The entity is copied only if there is someone to ask about. If haveRoom is false, room was
    // never constructed and must not be destructed.
    bool haveRoom =
        ZelVectorSize(&refresh) > 0 && ZelPortalEntityConstructCopy(&room, &r->roomEntity) != NULL;
    ZelMutexUnlock(&r->lock);
    /* The owner learns a newcomer's media state from the portal. */
    if (haveRoom)
    {
        // One request goes out for each newcomer, made outside the room's lock, and the answers
        // arrive in ZelPortalMembershipOnModerationRefresh_.
        for (const ZelString* pid = refresh.begin; pid != refresh.end; ++pid)
            ZelPortalSessionGetLectureModeParticipants(&r->owner->session, &room, ZelStringCStr(pid), 0,
                                                       ZelPortalMembershipOnModerationRefresh_);
        ZelPortalEntityDestruct(&room);
    }
    Report_(r, &joined, &changed, &left, &addedCopies, &updatedCopies, &removedCopies);
    ZelVectorDestruct(&removedCopies);
    ZelVectorDestruct(&updatedCopies);
    ZelVectorDestruct(&addedCopies);
    ZelVectorDestruct(&left);
    ZelVectorDestruct(&changed);
    ZelVectorDestruct(&joined);
    ZelVectorDestruct(&refresh);
    ZelStringDestruct(&ownEntity);
    ZelStringDestruct(&own);
}

// Translates the selected uris to member ids and keeps their order. The map is not changed.
static void ZelPortalMembershipSelectedParticipantsChanged(ZelCmcpMemberListener* events, ZelCmcpMember*,
                                                           const ZelString* uris, uint32_t count)
{
    Room_* r = FromMember_(events);
    ZelVector<ZelString> ids;
    ZelVectorConstructEmpty(&ids, r->allocator);
    ZelMutexLock(&r->lock);
    /* The selection is in order of rank: when memory runs out the listener hears the leading part. */
    for (uint32_t i = 0; uris != NULL && i < count; ++i)
    {
        MemberNode_* n = MemberByUri_(r, &uris[i]);
        // A uri without a member is passed through unchanged: for uris a and b, where only a
        // belongs to "User_7", the listener gets "User_7" and b.
        if (!ZelVectorPushBack(&ids, n != NULL ? &n->element.value.id : &uris[i]))
            break;
    }
    ZelMutexUnlock(&r->lock);
    if (ZelStopGuardEnter(&r->stopGuard))
    {
        ZelMutexLock(&r->lock);
        ZelSignalingMembershipListener* listener = r->listener;
        ZelMutexUnlock(&r->lock);
        // A NULL selection reaches the listener as NULL with a count of 0. The ids are owned by
        // this function and destructed after the call, so the pointer is good only during it.
        if (listener != NULL)
            listener->table->SelectedParticipantsChanged(
                listener, ZelPortalMembershipRoomMembershipGetInterface(r), uris != NULL ? ids.begin : NULL,
                uris != NULL ? (uint32_t)ZelVectorSize(&ids) : 0);
        ZelStopGuardLeave(&r->stopGuard);
    }
    ZelVectorDestruct(&ids);
}

// Fills in only the three roster entries of the table and leaves its other entries as the caller
// set them.
void ZelPortalMembershipAddRosterEvents_(ZelCmcpMemberListenerOps* t)
{
    t->roster = ZelPortalMembershipSetRoster;
    t->rosterChange = ZelPortalMembershipModifyRoster;
    t->selection = ZelPortalMembershipSelectedParticipantsChanged;
}

/* ---- conference data ---- */

static const char* ItemTypeName_(int32_t type)
{
    switch (type)
    {
    case ZEL_CS_CONF_DATA_ITEM_ADD:
        return "Add";
    case ZEL_CS_CONF_DATA_ITEM_REMOVE:
        return "Remove";
    case ZEL_CS_CONF_DATA_ITEM_CHANGE:
        return "Change";
    case ZEL_CS_CONF_DATA_ITEM_OTHER:
        return "Other";
    default:
        return "UNKNOWN Item Type";
    }
}

static const char* Text_(const ZelString* text)
{
    return text != NULL ? ZelStringCStr(text) : "NULL";
}

static const char* Flag_(const uint8_t* flag)
{
    return flag == NULL ? "NULL" : *flag ? "TRUE" : "FALSE";
}

/* An Add names the member "User_" + the user part, or "Guest_" + the participant id for user 0; a
   member known already only takes the item's uri. */
static void ZelPortalMembershipConfDataAdd_(Room_* r, const ZelString* userId, const ZelString* uri)
{
    // The participant id is the text between the first and last colon, and the user part is what
    // follows the last. "x:1234:77" gives participant id "1234" and member "User_77"; "x:1234:0"
    // gives "Guest_1234".
    const char* text = Text_(userId);
    const char* first = strchr(text, ':');
    const char* last = strrchr(text, ':');
    const char* uriText = uri != NULL ? ZelStringCStr(uri) : "";
    ZelString participantId, id;
    if (ZelStringConstructCStr(&participantId, "", r->allocator) == NULL)
        return;
    // With a single colon, first and last are the same and the length would come out as -1, so 0
    // is used: "x:77" gives an empty participant id and "User_77".
    if (first != NULL)
        ZelStringAppendCStrLen(&participantId, first + 1, last > first ? (uint32_t)(last - first - 1) : 0);
    else
        ZelStringAssignCStr(&participantId, text);
    // Text without a colon is taken whole as the participant id, and the uri then serves as the
    // user part.
    const char* user = last != NULL ? last + 1 : uriText;
    const bool guest = strcmp(user, "0") == 0;
    if (ZelStringConstructCStr(&id, guest ? "Guest_" : "User_", r->allocator) == NULL)
    {
        ZelStringDestruct(&participantId);
        return;
    }
    if (guest)
        ZelStringAppend(&id, &participantId);
    else
        ZelStringAppendCStr(&id, user);
    bool added = false;
    ZelMutexLock(&r->lock);
    MemberNode_* n = ZelHashMapFind(&r->members, &id);
    // The roster events find members by uri, so it is refreshed here. Name, sources and
    // participant id are kept, so a member already announced is not announced again as joined.
    if (n != ZelHashMapEnd(&r->members))
        ZelStringAssignCStr(&n->element.value.uri, uriText);
    else
    {
        // The name is deliberately empty: that is how the roster handlers recognise a member who
        // still has to be named.
        ZelPortalMembershipMember member;
        if (ZelPortalMembershipMemberConstruct(&member, ZelStringCStr(&id), "", uriText,
                                               ZelStringCStr(&participantId), r->allocator) != NULL)
        {
            ZelHashMapEntry<ZelString, ZelPortalMembershipMember> entry = {member.id, member};
            added = ZelHashMapInsert(&r->members, &entry).second != ZEL_FALSE;
            ZelPortalMembershipMemberDestruct(&member);
        }
    }
    ZelMutexUnlock(&r->lock);
    // The dump waits until the lock has been released, and is made only when the map has gained a
    // member.
    if (added)
        dumpMembers(r);
    ZelStringDestruct(&id);
    ZelStringDestruct(&participantId);
}

// Accepts a notification only when from is NULL, meaning it names no source participant. It is
// parsed, applied to the room's conference data, and the Add items of the resulting update become
// members. The payload must be a terminated string, since its length is measured here.
void ZelPortalMembershipConfDataReceived(Room_* r, const char* from, const char* payload)
{
    const int category = ZelSignalingGetLogCategory();
    if (from != NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "Invalid ConfData sourceParticipantId, ignoring.");
        return;
    }
    ZEL_LOG(ZEL_LOGLEVEL_RECEIVED, category, "ConfData: %s", payload);
    ZelCsConfDataMessage* message = ZelCsConfDataMessageConstructFromXml(payload, (uint32_t)strlen(payload));
    if (message == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "Invalid ConfData message received, ignoring.");
        return;
    }
    if (ZelCsConfDataMessageGetType(message) != ZEL_CS_CONF_DATA_MESSAGE_NOTIFY)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "ConfData message received was not a Notify, ignoring.");
        ZelXsdRootValueDestroy(message);
        return;
    }
    // Receives the update that applying the notification produces. It is constructed before the
    // call, and from here on the function must reach the destruct at its end.
    ZelCsConfDataMessage result = {};
    if (ZelCsConfDataMessageConstruct(&result, 0, ZEL_CS_CONF_DATA_MESSAGE_NOTIFY) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "ConfDataMessageConstruct failed, ignoring Notify.");
        ZelXsdRootValueDestroy(message);
        return;
    }
    ZelBool changed = ZEL_FALSE;
    const ZelBool applied = ZelCsConfDataRecvdNotify(&r->confData, message, NULL, NULL, &result, &changed);
    // The parsed message can go as soon as it has been applied, because the items read below come
    // from result.
    ZelXsdRootValueDestroy(message);
    if (!applied)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "ConfDataRecvdNotify failed, ignoring Notify.");
    else
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "Update notification processed.");
        const ZelCsConfDataItemList* items = NULL;
        // A notification that changed nothing ends here without a warning; a missing participant
        // table is worth one only if something did change.
        if (changed && !ZelCsConfDataMessageGetParticipantTable(&result, &items))
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "Update list missing, ignoring.");
        else if (changed)
        {
            // The table may be reported as present while the list is NULL, which counts as no
            // items.
            const uint32_t count = items != NULL ? ZelCsConfDataMessageListGetCount(items) : 0;
            for (uint32_t i = 0; i < count; ++i)
            {
                int32_t type = 0;
                const ZelString *altId = NULL, *endpointId = NULL, *userId = NULL, *uri = NULL;
                const ZelCsConfDataClientType* clientType = NULL;
                const ZelCsConfDataClearance* clearance = NULL;
                const ZelCsConfDataJob* job = NULL;
                const uint8_t *video = NULL, *audio = NULL, *share = NULL;
                if (!ZelCsConfDataMessageParticipantListGetInfo(items, i, &type, &altId, &endpointId, &userId,
                                                                &clientType, &clearance, &job, &video, &audio,
                                                                &share, &uri))
                {
                    ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "ZelCsConfDataMessageParticipantListGetInfo failed.");
                    // One unreadable item ends the walk. Members added from earlier items stay in
                    // the map.
                    break;
                }
                ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category,
                        "#%lu: type=%s, altId=%s, endpointId=%s, userId=%s, clientType=%s, clearance=%s, job=%s, "
                        "videoBlocked=%s, audioBlocked=%s, shareBlocked=%s",
                        (unsigned long)i, ItemTypeName_(type), Text_(altId), Text_(endpointId), Text_(userId),
                        clientType != NULL ? ZelCsConfDataClientTypeToText(*clientType) : "NULL",
                        clearance != NULL ? ZelCsConfDataClearanceToText(*clearance) : "NULL",
                        job != NULL ? ZelCsConfDataJobToText(*job) : "NULL", Flag_(video), Flag_(audio),
                        Flag_(share));
                // The other item types are logged but leave the member map alone; members are
                // removed by the roster events.
                if (type == ZEL_CS_CONF_DATA_ITEM_ADD)
                    ZelPortalMembershipConfDataAdd_(r, userId, uri);
            }
        }
    }
    // Has to come after the loop, since items and the values read from it belong to result.
    ZelSharedPtrDestruct(&result);
}
