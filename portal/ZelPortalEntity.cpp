/*
 * Builds, copies, assigns and destroys the ZelPortalEntity record, from plain texts or from two
 * kinds of portal user service handles. The strings are handled as an array through kStrings_, the
 * flags and enumerations field by field, so a new string goes into the table and a new flag into
 * SetDefaults_ and CopyScalars_. A construction that fails undoes the strings it has built and
 * returns NULL. Enumeration values read from a handle or given to a setter pass through InRange_,
 * which turns whatever lies outside the range into 0.
 */
#include "portal/ZelPortalEntity.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "portal/ZelPortalSession.h"
#include "schemas/PortalUser/ZelSchemaPortalUser.h"

/* The ten strings in member order: constructions build them in this order and undo in reverse. */
static ZelString ZelPortalEntity::*const kStrings_[] = {
    &ZelPortalEntity::entityID,    &ZelPortalEntity::participantID, &ZelPortalEntity::ownerID,
    &ZelPortalEntity::displayName, &ZelPortalEntity::extension,     &ZelPortalEntity::emailAddress,
    &ZelPortalEntity::tenant,      &ZelPortalEntity::description,   &ZelPortalEntity::roomURL,
    &ZelPortalEntity::roomPIN};
// Also sizes the texts arrays below. A member appended to kStrings_ without a matching text there
// gets a NULL slot, and so an empty string.
static const size_t kStringCount_ = sizeof kStrings_ / sizeof kStrings_[0];

// Takes the number of leading strings that exist, not an index. With built at 3 it destroys
// entries 2, 1 and 0 and leaves the raw memory from entry 3 on alone.
static void DestroyStrings_(ZelPortalEntity* entity, size_t built)
{
    while (built > 0)
        ZelStringDestruct(&(entity->*kStrings_[--built]));
}

// Sets the scalars and the allocator only; the strings are still raw memory afterwards. Two
// defaults are not zero or false: roomStatus is 1 and isLocked is true, so an entity nobody
// described counts as locked.
static void SetDefaults_(ZelPortalEntity* entity, ZelAllocator* allocator)
{
    entity->hasParticipantID = ZEL_FALSE;
    entity->type = ZEL_PORTALENTITY_TYPE_Member;
    entity->language = 0;
    entity->memberStatus = 0;
    entity->memberMode = 0;
    entity->canCallDirect = ZEL_FALSE;
    entity->canJoinMeeting = ZEL_FALSE;
    entity->roomStatus = 1;
    entity->hasRoomURL = ZEL_FALSE;
    entity->isLocked = ZEL_TRUE;
    entity->hasPIN = ZEL_FALSE;
    entity->canControl = ZEL_FALSE;
    entity->audio = ZEL_FALSE;
    entity->video = ZEL_FALSE;
    entity->appshare = ZEL_FALSE;
    entity->isInMyContacts = ZEL_FALSE;
    entity->allocator = allocator;
}

// The caller's memory may be uninitialised, as nothing is read from it. The string results are not
// looked at, so the entity comes back in each case.
ZelPortalEntity* ZelPortalEntityConstructInternal(ZelPortalEntity* entity, ZelAllocator* allocator)
{
    SetDefaults_(entity, allocator);
    for (size_t i = 0; i < kStringCount_; ++i)
        ZelStringConstructDefault(&(entity->*kStrings_[i]), allocator);
    return entity;
}

ZelPortalEntity* ZelPortalEntityConstructDefault(ZelPortalEntity* entity, ZelAllocator* allocator)
{
    return ZelPortalEntityConstructInternal(entity, allocator);
}

// Stores type as given, without the range check that the handle constructions apply.
ZelPortalEntity* ZelPortalEntityConstruct(ZelPortalEntity* entity, const char* entityID, int32_t type,
                                          const char* extension, const char* displayName,
                                          ZelAllocator* allocator)
{
    if (ZelPortalEntityConstructInternal(entity, allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelPortalSessionGetLogCategory(), "ConstructInternal failed");
        return NULL;
    }
    entity->type = type;
    if (ZelStringAssignCStr(&entity->entityID, entityID != NULL ? entityID : "") == NULL ||
        ZelStringAssignCStr(&entity->extension, extension != NULL ? extension : "") == NULL ||
        ZelStringAssignCStr(&entity->displayName, displayName != NULL ? displayName : "") == NULL)
    {
        // All ten strings exist since ConstructInternal, assigned or not, so the full destruction
        // fits whichever assignment failed.
        ZelPortalEntityDestruct(entity);
        return NULL;
    }
    return entity;
}

int32_t ZelPortalEntityTypeFromName(const char* name)
{
    if (name == NULL)
        return ZEL_PORTALENTITY_TYPE_Member;
    if (ZelCStrCompareNoCase(name, "legacy") == 0)
        return ZEL_PORTALENTITY_TYPE_Legacy;
    if (ZelCStrCompareNoCase(name, "room") == 0)
        return ZEL_PORTALENTITY_TYPE_Room;
    return ZEL_PORTALENTITY_TYPE_Member;
}

ZelPortalEntity* ZelPortalEntityConstructFromTypeName(ZelPortalEntity* entity, const char* entityID,
                                                      const char* typeName, const char* extension,
                                                      const char* displayName, ZelAllocator* allocator)
{
    return ZelPortalEntityConstruct(entity, entityID, ZelPortalEntityTypeFromName(typeName), extension,
                                    displayName, allocator);
}

// Takes a pointer so that an absent value (NULL) and one outside first to last both give 0. For
// language, 14 stays 14 and 15 becomes 0. The cast keeps the value, as the largest bound passed in
// this code is 14.
static int32_t InRange_(const uint32_t* value, uint32_t first, uint32_t last)
{
    return value != NULL && *value >= first && *value <= last ? (int32_t)*value : 0;
}

// The range starts at Room (1), so an absent, zero or unknown type such as 3 falls back to 0,
// which is Member.
static int32_t EntityType_(const uint32_t* value)
{
    return InRange_(value, ZEL_PORTALENTITY_TYPE_Room, ZEL_PORTALENTITY_TYPE_Legacy);
}

// Any nonzero byte becomes ZEL_TRUE. The caller chooses what a missing value means, as that
// differs: a missing lock flag reads as locked, the others as false.
static ZelBool Flag_(const uint8_t* value, ZelBool absent)
{
    return value != NULL ? (*value ? ZEL_TRUE : ZEL_FALSE) : absent;
}

/* Fills the strings from the given texts (NULL: empty), in member order. */
static ZelPortalEntity* BuildStrings_(ZelPortalEntity* entity, const ZelString* const* texts,
                                      ZelAllocator* allocator)
{
    for (size_t i = 0; i < kStringCount_; ++i)
    {
        ZelString* s = &(entity->*kStrings_[i]);
        // An empty text takes the default construction, the same as a missing one, so the two
        // cannot be told apart in the string afterwards.
        if (texts[i] == NULL || ZelStringLength(texts[i]) == 0)
            ZelStringConstructDefault(s, allocator);
        else if (ZelStringConstructCStrLen(s, ZelStringCStr(texts[i]), ZelStringLength(texts[i]),
                                           allocator) == NULL)
        {
            // Entry i failed and does not exist; entries 0 to i - 1 do.
            DestroyStrings_(entity, i);
            return NULL;
        }
    }
    return entity;
}

ZelPortalEntity* ZelPortalEntityConstructFromUserProtocolEntity(ZelPortalEntity* entity,
                                                                const ZelSharedPtr* value,
                                                                ZelAllocator* allocator)
{
    // Of these defaults only the allocator survives, as each scalar is set again below. An absent
    // room status therefore gives 0 here, not the default 1.
    SetDefaults_(entity, allocator);
    const ZelSharedPtr* roomMode = ZelPortalUserProtocolEntityGetRoomMode(value);
    const ZelString* participantID = ZelPortalUserProtocolEntityGetParticipantID(value);
    const ZelString* roomURL = roomMode != NULL ? ZelPortalUserProtocolRoomModeGetRoomURL(roomMode) : NULL;
    // The flag records that the service sent the field, even when its text is empty. hasRoomURL
    // works the same way.
    entity->hasParticipantID = participantID != NULL;
    entity->type = EntityType_(ZelPortalUserProtocolEntityGetEntityType(value));
    entity->language = InRange_(ZelPortalUserProtocolEntityGetLanguage(value), 1, 14);
    entity->memberStatus = InRange_(ZelPortalUserProtocolEntityGetMemberStatus(value), 1, 9);
    entity->memberMode = InRange_(ZelPortalUserProtocolEntityGetMemberMode(value), 1, 2);
    entity->canCallDirect = Flag_(ZelPortalUserProtocolEntityGetCanCallDirect(value), ZEL_FALSE);
    entity->canJoinMeeting = Flag_(ZelPortalUserProtocolEntityGetCanJoinMeeting(value), ZEL_FALSE);
    entity->roomStatus = InRange_(ZelPortalUserProtocolEntityGetRoomStatus(value), 1, 2);
    entity->hasRoomURL = roomURL != NULL;
    // Without room mode data the room counts as locked, the same answer as for room mode data that
    // lacks the flag.
    entity->isLocked =
        roomMode != NULL ? Flag_(ZelPortalUserProtocolRoomModeGetIsLocked(roomMode), ZEL_TRUE) : ZEL_TRUE;
    entity->hasPIN =
        roomMode != NULL ? Flag_(ZelPortalUserProtocolRoomModeGetHasPIN(roomMode), ZEL_FALSE) : ZEL_FALSE;
    entity->canControl = Flag_(ZelPortalUserProtocolEntityGetCanControl(value), ZEL_FALSE);
    entity->audio = Flag_(ZelPortalUserProtocolEntityGetAudio(value), ZEL_FALSE);
    entity->video = Flag_(ZelPortalUserProtocolEntityGetVideo(value), ZEL_FALSE);
    entity->appshare = Flag_(ZelPortalUserProtocolEntityGetAppshare(value), ZEL_FALSE);
    entity->isInMyContacts = Flag_(ZelPortalUserProtocolEntityGetIsInMyContacts(value), ZEL_FALSE);
    // The position decides the member: the texts must stand in the order of kStrings_. The PIN is
    // read only when hasPIN came out true, so a PIN sent without its flag is dropped.
    const ZelString* texts[kStringCount_] = {
        ZelPortalUserProtocolEntityGetEntityID(value),
        participantID,
        ZelPortalUserProtocolEntityGetOwnerID(value),
        ZelPortalUserProtocolEntityGetDisplayName(value),
        ZelPortalUserProtocolEntityGetExtension(value),
        ZelPortalUserProtocolEntityGetEmailAddress(value),
        ZelPortalUserProtocolEntityGetTenant(value),
        ZelPortalUserProtocolEntityGetDescription(value),
        roomURL,
        entity->hasPIN && roomMode != NULL ? ZelPortalUserProtocolRoomModeGetRoomPIN(roomMode) : NULL};
    return BuildStrings_(entity, texts, allocator);
}

ZelPortalEntity* ZelPortalEntityConstructFromLectureModeParticipant(ZelPortalEntity* entity,
                                                                    const ZelSharedPtr* value,
                                                                    ZelAllocator* allocator)
{
    SetDefaults_(entity, allocator);
    // Taken from the handle holding an object, not from the participant ID itself.
    entity->hasParticipantID = value != NULL && value->object != NULL;
    entity->type = EntityType_(ZelPortalUserProtocolLectureModeParticipantGetEntityType(value));
    entity->audio = Flag_(ZelPortalUserProtocolLectureModeParticipantGetAudio(value), ZEL_FALSE);
    entity->video = Flag_(ZelPortalUserProtocolLectureModeParticipantGetVideo(value), ZEL_FALSE);
    entity->appshare = Flag_(ZelPortalUserProtocolLectureModeParticipantGetAppshare(value), ZEL_FALSE);
    // The NULL slots are members a participant has no getter for in this list; they become empty
    // strings, and the scalars not set above keep their defaults.
    const ZelString* texts[kStringCount_] = {
        ZelPortalUserProtocolLectureModeParticipantGetEntityID(value),
        ZelPortalUserProtocolLectureModeParticipantGetParticipantID(value),
        NULL,
        ZelPortalUserProtocolLectureModeParticipantGetDisplayName(value),
        ZelPortalUserProtocolLectureModeParticipantGetExtension(value),
        NULL,
        NULL,
        NULL,
        NULL,
        NULL};
    return BuildStrings_(entity, texts, allocator);
}

// Leaves out the allocator, because a construction takes it from the source while an assignment
// keeps the target's own. A scalar missing from this list would be lost in each copy.
static void CopyScalars_(ZelPortalEntity* entity, const ZelPortalEntity* source)
{
    entity->hasParticipantID = source->hasParticipantID;
    entity->type = source->type;
    entity->language = source->language;
    entity->memberStatus = source->memberStatus;
    entity->memberMode = source->memberMode;
    entity->canCallDirect = source->canCallDirect;
    entity->canJoinMeeting = source->canJoinMeeting;
    entity->roomStatus = source->roomStatus;
    entity->hasRoomURL = source->hasRoomURL;
    entity->isLocked = source->isLocked;
    entity->hasPIN = source->hasPIN;
    entity->canControl = source->canControl;
    entity->audio = source->audio;
    entity->video = source->video;
    entity->appshare = source->appshare;
    entity->isInMyContacts = source->isInMyContacts;
}

// Strings come first because only they can fail; the scalars and the allocator are written once
// nothing is left to undo.
ZelPortalEntity* ZelPortalEntityConstructCopy(ZelPortalEntity* entity, const ZelPortalEntity* source)
{
    for (size_t i = 0; i < kStringCount_; ++i)
        if (ZelStringConstructCopy(&(entity->*kStrings_[i]), &(source->*kStrings_[i])) == NULL)
        {
            DestroyStrings_(entity, i);
            return NULL;
        }
    CopyScalars_(entity, source);
    entity->allocator = source->allocator;
    return entity;
}

ZelPortalEntity* ZelPortalEntityAssign(ZelPortalEntity* entity, const ZelPortalEntity* source)
{
    if (entity == source)
        return entity;
    for (size_t i = 0; i < kStringCount_; ++i)
        if (ZelStringAssign(&(entity->*kStrings_[i]), &(source->*kStrings_[i])) == NULL)
            return NULL;
    // Reached only when all strings were assigned. After a failure the flags are therefore still
    // the old ones beside some new strings, and the entity still has to be destroyed as usual.
    CopyScalars_(entity, source);
    return entity;
}

// Ends the strings only; the memory of the entity itself stays with the caller.
void ZelPortalEntityDestruct(ZelPortalEntity* entity)
{
    DestroyStrings_(entity, kStringCount_);
}

// The address of the parameter is never NULL, so only the range decides: 15 stores 0.
void ZelPortalEntitySetLanguage(ZelPortalEntity* entity, uint32_t value)
{
    entity->language = InRange_(&value, 1, 14);
}

// 9 is stored as it is, 10 becomes 0.
void ZelPortalEntitySetMemberStatus(ZelPortalEntity* entity, uint32_t value)
{
    entity->memberStatus = InRange_(&value, 1, 9);
}

// 3 lies past the range and stores 0, which reads as Available.
void ZelPortalEntitySetMemberMode(ZelPortalEntity* entity, uint32_t value)
{
    entity->memberMode = InRange_(&value, 1, 2);
}

// 0 is below the range but gives 0 all the same, so Empty can be set too.
void ZelPortalEntitySetRoomStatus(ZelPortalEntity* entity, uint32_t value)
{
    entity->roomStatus = InRange_(&value, 1, 2);
}
