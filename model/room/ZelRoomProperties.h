/*
 * Declares the record that describes a room, with the value types nested in it: clearances by user
 * id, a schedule and control-mode profiles. The record doubles as a patch: setters store a value
 * and mark its bit in presentFields, and a merge then moves just marked fields into another
 * record. The types share one manual life cycle: construct or construct-copy into raw storage,
 * assign only into something already constructed, destruct once. The trait specializations hand
 * the entry functions to the containers, so entries in a vector or map are copied and released by
 * the same rules.
 */
#ifndef MODEL_ROOM_ZELROOMPROPERTIES_H
#define MODEL_ROOM_ZELROOMPROPERTIES_H

#include "Zel/Os/ZelBitVector.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelString.h"
#include "model/room/ZelRoomTypes.h"
#include "model/source/ZelControlModes.h"

/* Presence bits of ZelRoomProperties; the version has none. */
enum
{
    /* Setters, merge and IsSet must agree on these numbers. The type is bit 24, so a record with
       only its type set holds 1 << 24. As no number exceeds 24, the first 64-bit word has room for
       them all. */
    ZEL_ROOMPROPERTIES_NAME = 0,
    ZEL_ROOMPROPERTIES_DESCRIPTION = 1,
    ZEL_ROOMPROPERTIES_LANGUAGE = 2,
    ZEL_ROOMPROPERTIES_CLEARANCES = 3,
    ZEL_ROOMPROPERTIES_MEMBERSONLY = 4,
    /* The numbers 5 to 13 have no enumerator; nine byte flags, allowVisitors to loggingEnabled,
       stand between membersOnly and passwordProtected in the record, as many as the gap has
       numbers. */
    ZEL_ROOMPROPERTIES_PASSWORDPROTECTED = 14,
    ZEL_ROOMPROPERTIES_PASSWORD = 15,
    ZEL_ROOMPROPERTIES_MEMBERLISTCLEARANCE = 16,
    ZEL_ROOMPROPERTIES_PRESENCEBROADCASTCLEARANCE = 17,
    ZEL_ROOMPROPERTIES_PUBSUBNODE = 18,
    ZEL_ROOMPROPERTIES_MAXPARTICIPANTS = 19,
    ZEL_ROOMPROPERTIES_MAXHISTORYFETCH = 20,
    ZEL_ROOMPROPERTIES_SCHEDULE = 21,
    ZEL_ROOMPROPERTIES_PROFILES = 22,
    ZEL_ROOMPROPERTIES_CREATIONTIME = 23,
    ZEL_ROOMPROPERTIES_TYPE = 24,
    /* One past the highest bit; a field added after the type has to raise it. */
    ZEL_ROOMPROPERTIES_FIELD_COUNT = 25
};

/* Flat form of one clearance, for lists rather than lookups. The user id is managed text, so an
   entry goes through the three functions below and not through a plain memory copy. */
typedef struct ZelRoomClearanceEntry
{
    ZelString userId;
    ZelRoomClearance clearance;
} ZelRoomClearanceEntry;

/* Builds the entry in raw storage. A user id that cannot be copied must show in the result,
   because the copy of a whole vector has to fail with it. */
ZelRoomClearanceEntry* ZelRoomClearanceEntryConstructCopy(ZelRoomClearanceEntry* entry,
                                                          const ZelRoomClearanceEntry* source);
ZelRoomClearanceEntry* ZelRoomClearanceEntryAssign(ZelRoomClearanceEntry* entry,
                                                   const ZelRoomClearanceEntry* source);
void ZelRoomClearanceEntryDestruct(ZelRoomClearanceEntry* entry);

/* Has to stand before the first use that instantiates a container of this entry: C++ does not
   allow an explicit specialization after that point. */
template <>
struct ZelElementTraits<ZelRoomClearanceEntry>
    : ZelRecordElementTraits<ZelRoomClearanceEntry, ZelRoomClearanceEntryConstructCopy,
                             ZelRoomClearanceEntryAssign, ZelRoomClearanceEntryDestruct>
{
};

typedef struct ZelRoomProfile
{
    /* Holds the source modes 0 to 5; a lookup by index uses 6 for the chat mode. */
    ZelControlModes sourceModes;
    ZelChatControlMode chatMode;
    ZelAllocator* allocator;
} ZelRoomProfile;

typedef struct ZelRoomParticipantProfile
{
    ZelString userId;
    ZelRoomProfile profile;
} ZelRoomParticipantProfile;

ZelRoomParticipantProfile* ZelRoomParticipantProfileConstructCopy(ZelRoomParticipantProfile* entry,
                                                                  const ZelRoomParticipantProfile* source);
ZelRoomParticipantProfile* ZelRoomParticipantProfileAssign(ZelRoomParticipantProfile* entry,
                                                           const ZelRoomParticipantProfile* source);
void ZelRoomParticipantProfileDestruct(ZelRoomParticipantProfile* entry);

template <>
struct ZelElementTraits<ZelRoomParticipantProfile>
    : ZelRecordElementTraits<ZelRoomParticipantProfile, ZelRoomParticipantProfileConstructCopy,
                             ZelRoomParticipantProfileAssign, ZelRoomParticipantProfileDestruct>
{
};

/* User id to clearance; NONMEMBER is stored as absence. */
typedef ZelHashMap<ZelString, ZelRoomClearance> ZelHashMap_ZelRoomClearanceEntry;
/* User id to participant profile; the key equals the profile's userId. */
typedef ZelHashMap<ZelString, ZelRoomParticipantProfile> ZelHashMap_ZelRoomProfileEntry;
typedef ZelKeyValue<ZelString, ZelRoomParticipantProfile> ZelRoomProfileEntry;
typedef ZelVector<ZelRoomClearanceEntry> ZelVector_ZelRoomClearanceEntry;
typedef ZelVector<ZelRoomParticipantProfile> ZelVector_ZelRoomParticipantProfile;

/* Holds its parts as text, so the types here impose no number or time format. One presence bit,
   21, covers the schedule as a whole; a single part cannot be marked. */
typedef struct ZelRoomSchedule
{
    ZelString eventId;
    ZelString startTime;
    ZelString endTime;
    ZelString duration;
    ZelString frequency;
    ZelString interval;
    ZelString count;
    ZelString until;
    ZelString byDay;
    ZelString byMonthDay;
    ZelString byMonth;
    ZelString byYearDay;
    ZelString byWeekNum;
    ZelString bySetPos;
    ZelString weekStartDay;
} ZelRoomSchedule;

ZelRoomSchedule* ZelRoomScheduleConstruct(ZelRoomSchedule* schedule, ZelAllocator* allocator);
ZelRoomSchedule* ZelRoomScheduleConstructCopy(ZelRoomSchedule* schedule, const ZelRoomSchedule* source);
ZelRoomSchedule* ZelRoomScheduleAssign(ZelRoomSchedule* schedule, const ZelRoomSchedule* source);
void ZelRoomScheduleDestruct(ZelRoomSchedule* schedule);

/* Two levels of modes. A participant's own entry is asked first; a Default there, or no entry at
   all, falls through to defaultProfile. With mode 2 AlwaysOff in defaultProfile, a participant set
   to AlwaysOn gets AlwaysOn and an unlisted user gets AlwaysOff. */
typedef struct ZelRoomProfiles
{
    ZelRoomProfile defaultProfile; /* for every mode a participant leaves Default */
    ZelHashMap_ZelRoomProfileEntry participantProfiles;
    ZelAllocator* allocator;
} ZelRoomProfiles;

ZelRoomProfiles* ZelRoomProfilesConstruct(ZelRoomProfiles* profiles, ZelAllocator* allocator);
ZelRoomProfiles* ZelRoomProfilesConstructCopy(ZelRoomProfiles* profiles, const ZelRoomProfiles* source);
ZelRoomProfiles* ZelRoomProfilesAssign(ZelRoomProfiles* profiles, const ZelRoomProfiles* source);
void ZelRoomProfilesDestruct(ZelRoomProfiles* profiles);

/* A full or a partial room configuration: only fields whose presence bit is set carry meaning. */
typedef struct ZelRoomProperties
{
    ZelString name;
    ZelString description;
    ZelString language;
    /* One bit stands for the table, so a merge replaces it whole: users absent from the source are
       gone from the target. */
    ZelHashMap_ZelRoomClearanceEntry clearances;
    uint8_t membersOnly;
    uint8_t allowVisitors;
    uint8_t persistent;
    uint8_t moderated;
    uint8_t isPublic;
    uint8_t whoisModeratorsOnly;
    uint8_t allowPrivateMessages;
    uint8_t allowInvites;
    uint8_t allowSubjectChange;
    uint8_t loggingEnabled;
    uint8_t passwordProtected;
    ZelString password;
    /* Starts as MEMBER, like presenceBroadcastClearance, while neither bit is set. */
    ZelRoomClearance memberListClearance;
    ZelRoomClearance presenceBroadcastClearance;
    ZelString pubsubNode;
    uint32_t maxParticipants;
    uint32_t maxHistoryFetch;
    ZelRoomSchedule schedule;
    ZelRoomProfiles profiles;
    int64_t creationTime; /* ns since 1970; written once */
    ZelString version;
    ZelRoomType type;
    ZelAllocator* allocator;
    /* Starts without words, so the first mark has to allocate and can fail even when the value is
       a plain number. Once the first word exists, marking needs no memory. */
    ZelBitVector presentFields;
} ZelRoomProperties;

ZelRoomProperties* ZelRoomPropertiesConstruct(ZelRoomProperties* properties, ZelAllocator* allocator);
/* Takes unmarked content along too, unlike a merge: a schedule written without its bit still
   arrives. After a null result there is nothing to destruct. */
ZelRoomProperties* ZelRoomPropertiesConstructCopy(ZelRoomProperties* properties,
                                                  const ZelRoomProperties* source);
/* Keeps the target's creation time once it has one, and its allocator. */
ZelRoomProperties* ZelRoomPropertiesAssign(ZelRoomProperties* properties, const ZelRoomProperties* source);
void ZelRoomPropertiesDestruct(ZelRoomProperties* properties);
/* Copies the fields present in the source (never the creation time or the version); a field
   whose copy failed keeps its old value and its old bit. */
void ZelRoomPropertiesMerge(ZelRoomProperties* properties, const ZelRoomProperties* source);
ZelBool ZelRoomPropertiesIsSet(const ZelRoomProperties* properties, uint32_t bit);

/* Each setter marks the field present only once the value is stored, and answers false when
   the value or its bit could not be stored. */
ZelBool ZelRoomPropertiesSetName(ZelRoomProperties* properties, const ZelString* value);
ZelBool ZelRoomPropertiesSetDescription(ZelRoomProperties* properties, const ZelString* value);
ZelBool ZelRoomPropertiesSetLanguage(ZelRoomProperties* properties, const ZelString* value);
/* Flags, numbers and enumerations are written before their bit, so a false answer can leave the
   new value in place but unmarked. */
ZelBool ZelRoomPropertiesSetMembersOnly(ZelRoomProperties* properties, ZelBool value);
ZelBool ZelRoomPropertiesSetAllowVisitors(ZelRoomProperties* properties, ZelBool value);
ZelBool ZelRoomPropertiesSetPersistent(ZelRoomProperties* properties, ZelBool value);
ZelBool ZelRoomPropertiesSetModerated(ZelRoomProperties* properties, ZelBool value);
ZelBool ZelRoomPropertiesSetPublic(ZelRoomProperties* properties, ZelBool value);
ZelBool ZelRoomPropertiesSetWhoisModeratorsOnly(ZelRoomProperties* properties, ZelBool value);
ZelBool ZelRoomPropertiesSetAllowPrivateMessages(ZelRoomProperties* properties, ZelBool value);
ZelBool ZelRoomPropertiesSetAllowInvites(ZelRoomProperties* properties, ZelBool value);
ZelBool ZelRoomPropertiesSetAllowSubjectChange(ZelRoomProperties* properties, ZelBool value);
ZelBool ZelRoomPropertiesSetLoggingEnabled(ZelRoomProperties* properties, ZelBool value);
ZelBool ZelRoomPropertiesSetPasswordProtected(ZelRoomProperties* properties, ZelBool value);
ZelBool ZelRoomPropertiesSetPassword(ZelRoomProperties* properties, const ZelString* value);
ZelBool ZelRoomPropertiesSetMemberListClearance(ZelRoomProperties* properties, ZelRoomClearance value);
ZelBool ZelRoomPropertiesSetPresenceBroadcastClearance(ZelRoomProperties* properties, ZelRoomClearance value);
ZelBool ZelRoomPropertiesSetPubsubNode(ZelRoomProperties* properties, const ZelString* value);
ZelBool ZelRoomPropertiesSetMaxParticipants(ZelRoomProperties* properties, uint32_t value);
ZelBool ZelRoomPropertiesSetMaxHistoryFetch(ZelRoomProperties* properties, uint32_t value);
ZelBool ZelRoomPropertiesSetProfiles(ZelRoomProperties* properties, const ZelRoomProfiles* value);
/* Does nothing (true) once a creation time is present. */
ZelBool ZelRoomPropertiesSetCreationTime(ZelRoomProperties* properties, int64_t value);
ZelBool ZelRoomPropertiesSetType(ZelRoomProperties* properties, ZelRoomType value);

#endif
