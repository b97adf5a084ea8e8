#include "model/room/ZelRoomProperties.h"

#include "model/ZelRecordMembers.h"

#include <cstddef>

/* The merge walks the eleven switches (bits 4 to 14) as one run of bytes. */
static_assert(offsetof(ZelRoomProperties, passwordProtected) - offsetof(ZelRoomProperties, membersOnly) == 10,
              "switches are contiguous");

typedef ZelRecordMembers<ZelRoomClearanceEntry, &ZelRoomClearanceEntry::userId,
                         &ZelRoomClearanceEntry::clearance>
    ClearanceEntryMembers_;

/* A failed userId copy is reported: taken as success, it would leave an entry with an empty user id in
   a pending set-clearance request, applied as such when the server confirms. */
ZelRoomClearanceEntry* ZelRoomClearanceEntryConstructCopy(ZelRoomClearanceEntry* entry,
                                                          const ZelRoomClearanceEntry* source)
{
    return ClearanceEntryMembers_::ConstructCopy(entry, source);
}

ZelRoomClearanceEntry* ZelRoomClearanceEntryAssign(ZelRoomClearanceEntry* entry,
                                                   const ZelRoomClearanceEntry* source)
{
    return ClearanceEntryMembers_::Assign(entry, source);
}

void ZelRoomClearanceEntryDestruct(ZelRoomClearanceEntry* entry)
{
    ClearanceEntryMembers_::Destruct(entry);
}

typedef ZelRecordMembers<ZelRoomParticipantProfile, &ZelRoomParticipantProfile::userId,
                         &ZelRoomParticipantProfile::profile>
    ProfileEntryMembers_;

ZelRoomParticipantProfile* ZelRoomParticipantProfileConstructCopy(ZelRoomParticipantProfile* entry,
                                                                  const ZelRoomParticipantProfile* source)
{
    return ProfileEntryMembers_::ConstructCopy(entry, source);
}

ZelRoomParticipantProfile* ZelRoomParticipantProfileAssign(ZelRoomParticipantProfile* entry,
                                                           const ZelRoomParticipantProfile* source)
{
    return ProfileEntryMembers_::Assign(entry, source);
}

void ZelRoomParticipantProfileDestruct(ZelRoomParticipantProfile* entry)
{
    ProfileEntryMembers_::Destruct(entry);
}

/* The fifteen schedule strings, in member order. */
static ZelString* ScheduleMember_(ZelRoomSchedule* schedule, int i)
{
    return &schedule->eventId + i;
}

static const ZelString* ScheduleMember_(const ZelRoomSchedule* schedule, int i)
{
    return &schedule->eventId + i;
}

static const int kScheduleMembers = 15;
static_assert(sizeof(ZelRoomSchedule) == kScheduleMembers * sizeof(ZelString), "schedule holds strings only");

ZelRoomSchedule* ZelRoomScheduleConstruct(ZelRoomSchedule* schedule, ZelAllocator* allocator)
{
    for (int i = 0; i < kScheduleMembers; ++i)
        ZelStringConstructDefault(ScheduleMember_(schedule, i), allocator);
    return schedule;
}

ZelRoomSchedule* ZelRoomScheduleConstructCopy(ZelRoomSchedule* schedule, const ZelRoomSchedule* source)
{
    for (int i = 0; i < kScheduleMembers; ++i)
        if (ZelStringConstructCopy(ScheduleMember_(schedule, i), ScheduleMember_(source, i)) == NULL)
        {
            while (i-- > 0)
                ZelStringDestruct(ScheduleMember_(schedule, i));
            return NULL;
        }
    return schedule;
}

ZelRoomSchedule* ZelRoomScheduleAssign(ZelRoomSchedule* schedule, const ZelRoomSchedule* source)
{
    for (int i = 0; i < kScheduleMembers; ++i)
        if (ZelStringAssign(ScheduleMember_(schedule, i), ScheduleMember_(source, i)) == NULL)
            return NULL;
    return schedule;
}

void ZelRoomScheduleDestruct(ZelRoomSchedule* schedule)
{
    for (int i = kScheduleMembers; i-- > 0;)
        ZelStringDestruct(ScheduleMember_(schedule, i));
}

ZelRoomProfiles* ZelRoomProfilesConstruct(ZelRoomProfiles* profiles, ZelAllocator* allocator)
{
    ZelControlModesConstructDefault(&profiles->defaultProfile.sourceModes);
    profiles->defaultProfile.chatMode = ZEL_CHATCONTROLMODE_Default;
    profiles->defaultProfile.allocator = allocator;
    if (ZelHashMapConstruct(&profiles->participantProfiles, ZelStringHash, 0, allocator, allocator) == NULL)
        return NULL;
    profiles->allocator = allocator;
    return profiles;
}

ZelRoomProfiles* ZelRoomProfilesConstructCopy(ZelRoomProfiles* profiles, const ZelRoomProfiles* source)
{
    profiles->defaultProfile = source->defaultProfile;
    if (ZelHashMapConstructCopy(&profiles->participantProfiles, &source->participantProfiles) == NULL)
        return NULL;
    profiles->allocator = source->allocator;
    return profiles;
}

ZelRoomProfiles* ZelRoomProfilesAssign(ZelRoomProfiles* profiles, const ZelRoomProfiles* source)
{
    if (profiles == source)
        return profiles;
    profiles->defaultProfile = source->defaultProfile;
    if (ZelHashMapAssign(&profiles->participantProfiles, &source->participantProfiles) == NULL)
        return NULL;
    profiles->allocator = source->allocator;
    return profiles;
}

void ZelRoomProfilesDestruct(ZelRoomProfiles* profiles)
{
    ZelHashMapDestruct(&profiles->participantProfiles);
}

static void SetPlain_(ZelRoomProperties* p, const ZelRoomProperties* s)
{
    p->memberListClearance = s->memberListClearance;
    p->presenceBroadcastClearance = s->presenceBroadcastClearance;
    p->membersOnly = s->membersOnly;
    p->allowVisitors = s->allowVisitors;
    p->persistent = s->persistent;
    p->moderated = s->moderated;
    p->isPublic = s->isPublic;
    p->whoisModeratorsOnly = s->whoisModeratorsOnly;
    p->allowPrivateMessages = s->allowPrivateMessages;
    p->allowInvites = s->allowInvites;
    p->allowSubjectChange = s->allowSubjectChange;
    p->loggingEnabled = s->loggingEnabled;
    p->passwordProtected = s->passwordProtected;
    p->maxParticipants = s->maxParticipants;
    p->maxHistoryFetch = s->maxHistoryFetch;
    p->type = s->type;
}

ZelRoomProperties* ZelRoomPropertiesConstruct(ZelRoomProperties* p, ZelAllocator* allocator)
{
    ZelStringConstructDefault(&p->name, allocator);
    ZelStringConstructDefault(&p->description, allocator);
    ZelStringConstructDefault(&p->language, allocator);
    if (ZelHashMapConstruct(&p->clearances, ZelStringHash, 0, allocator, allocator) == NULL)
        return NULL;
    ZelStringConstructDefault(&p->password, allocator);
    ZelStringConstructDefault(&p->pubsubNode, allocator);
    ZelRoomScheduleConstruct(&p->schedule, allocator);
    if (ZelRoomProfilesConstruct(&p->profiles, allocator) == NULL)
    {
        ZelHashMapDestruct(&p->clearances);
        return NULL;
    }
    p->creationTime = 0;
    ZelStringConstructDefault(&p->version, allocator);
    ZelBitVectorConstructDefault(&p->presentFields, allocator);
    p->allocator = allocator;
    p->memberListClearance = ZEL_ROOMCLEARANCE_MEMBER;
    p->presenceBroadcastClearance = ZEL_ROOMCLEARANCE_MEMBER;
    p->membersOnly = p->allowVisitors = p->persistent = p->moderated = p->isPublic = 0;
    p->whoisModeratorsOnly = p->allowPrivateMessages = p->allowInvites = p->allowSubjectChange = 0;
    p->loggingEnabled = p->passwordProtected = 0;
    p->maxParticipants = 0;
    p->maxHistoryFetch = 0;
    p->type = ZEL_ROOMTYPE_DEFAULT;
    return p;
}

ZelRoomProperties* ZelRoomPropertiesConstructCopy(ZelRoomProperties* p, const ZelRoomProperties* s)
{
    /* Undone in reverse from the step that failed. */
    int built = 0;
    bool ok = ZelStringConstructCopy(&p->name, &s->name) != NULL;
    built += ok;
    ok = ok && ZelStringConstructCopy(&p->description, &s->description) != NULL;
    built += ok;
    ok = ok && ZelStringConstructCopy(&p->language, &s->language) != NULL;
    built += ok;
    ok = ok && ZelHashMapConstructCopy(&p->clearances, &s->clearances) != NULL;
    built += ok;
    ok = ok && ZelStringConstructCopy(&p->password, &s->password) != NULL;
    built += ok;
    ok = ok && ZelStringConstructCopy(&p->pubsubNode, &s->pubsubNode) != NULL;
    built += ok;
    ok = ok && ZelRoomScheduleConstructCopy(&p->schedule, &s->schedule) != NULL;
    built += ok;
    ok = ok && ZelRoomProfilesConstructCopy(&p->profiles, &s->profiles) != NULL;
    built += ok;
    ok = ok && ZelStringConstructCopy(&p->version, &s->version) != NULL;
    built += ok;
    ok = ok && ZelBitVectorConstructCopy(&p->presentFields, &s->presentFields) != NULL;
    if (ok)
    {
        p->creationTime = s->creationTime;
        p->allocator = s->allocator;
        SetPlain_(p, s);
        return p;
    }
    switch (built)
    {
    case 9:
        ZelStringDestruct(&p->version);
        [[fallthrough]];
    case 8:
        ZelRoomProfilesDestruct(&p->profiles);
        [[fallthrough]];
    case 7:
        ZelRoomScheduleDestruct(&p->schedule);
        [[fallthrough]];
    case 6:
        ZelStringDestruct(&p->pubsubNode);
        [[fallthrough]];
    case 5:
        ZelStringDestruct(&p->password);
        [[fallthrough]];
    case 4:
        ZelHashMapDestruct(&p->clearances);
        [[fallthrough]];
    case 3:
        ZelStringDestruct(&p->language);
        [[fallthrough]];
    case 2:
        ZelStringDestruct(&p->description);
        [[fallthrough]];
    case 1:
        ZelStringDestruct(&p->name);
        [[fallthrough]];
    default:
        break;
    }
    return NULL;
}

ZelRoomProperties* ZelRoomPropertiesAssign(ZelRoomProperties* p, const ZelRoomProperties* s)
{
    if (p == s)
        return p;
    if (ZelStringAssign(&p->name, &s->name) == NULL ||
        ZelStringAssign(&p->description, &s->description) == NULL ||
        ZelStringAssign(&p->language, &s->language) == NULL ||
        ZelHashMapAssign(&p->clearances, &s->clearances) == NULL ||
        ZelStringAssign(&p->password, &s->password) == NULL ||
        ZelStringAssign(&p->pubsubNode, &s->pubsubNode) == NULL ||
        ZelRoomScheduleAssign(&p->schedule, &s->schedule) == NULL ||
        ZelRoomProfilesAssign(&p->profiles, &s->profiles) == NULL)
        return NULL;
    if (!ZelRoomPropertiesIsSet(p, ZEL_ROOMPROPERTIES_CREATIONTIME))
        p->creationTime = s->creationTime;
    if (ZelStringAssign(&p->version, &s->version) == NULL ||
        ZelBitVectorAssign(&p->presentFields, &s->presentFields) == NULL)
        return NULL;
    SetPlain_(p, s);
    return p;
}

void ZelRoomPropertiesDestruct(ZelRoomProperties* p)
{
    ZelBitVectorDestruct(&p->presentFields);
    ZelStringDestruct(&p->version);
    ZelRoomProfilesDestruct(&p->profiles);
    ZelRoomScheduleDestruct(&p->schedule);
    ZelStringDestruct(&p->pubsubNode);
    ZelStringDestruct(&p->password);
    ZelHashMapDestruct(&p->clearances);
    ZelStringDestruct(&p->language);
    ZelStringDestruct(&p->description);
    ZelStringDestruct(&p->name);
}

ZelBool ZelRoomPropertiesIsSet(const ZelRoomProperties* p, uint32_t bit)
{
    return ZelBitVectorIsSet(&p->presentFields, bit);
}

static ZelBool Mark_(ZelRoomProperties* p, uint32_t bit, bool stored)
{
    return stored && ZelBitVectorSet(&p->presentFields, bit) ? ZEL_TRUE : ZEL_FALSE;
}

static ZelBool SetString_(ZelRoomProperties* p, ZelString* field, const ZelString* value, uint32_t bit)
{
    return Mark_(p, bit, ZelStringAssign(field, value) != NULL);
}

template <typename T, typename V>
static ZelBool SetPlainField_(ZelRoomProperties* p, T* field, V value, uint32_t bit)
{
    *field = static_cast<T>(value);
    return Mark_(p, bit, true);
}

ZelBool ZelRoomPropertiesSetName(ZelRoomProperties* p, const ZelString* v)
{
    return SetString_(p, &p->name, v, 0);
}
ZelBool ZelRoomPropertiesSetDescription(ZelRoomProperties* p, const ZelString* v)
{
    return SetString_(p, &p->description, v, 1);
}
ZelBool ZelRoomPropertiesSetLanguage(ZelRoomProperties* p, const ZelString* v)
{
    return SetString_(p, &p->language, v, 2);
}
ZelBool ZelRoomPropertiesSetMembersOnly(ZelRoomProperties* p, ZelBool v)
{
    return SetPlainField_(p, &p->membersOnly, v, 4);
}
ZelBool ZelRoomPropertiesSetAllowVisitors(ZelRoomProperties* p, ZelBool v)
{
    return SetPlainField_(p, &p->allowVisitors, v, 5);
}
ZelBool ZelRoomPropertiesSetPersistent(ZelRoomProperties* p, ZelBool v)
{
    return SetPlainField_(p, &p->persistent, v, 6);
}
ZelBool ZelRoomPropertiesSetModerated(ZelRoomProperties* p, ZelBool v)
{
    return SetPlainField_(p, &p->moderated, v, 7);
}
ZelBool ZelRoomPropertiesSetPublic(ZelRoomProperties* p, ZelBool v)
{
    return SetPlainField_(p, &p->isPublic, v, 8);
}
ZelBool ZelRoomPropertiesSetWhoisModeratorsOnly(ZelRoomProperties* p, ZelBool v)
{
    return SetPlainField_(p, &p->whoisModeratorsOnly, v, 9);
}
ZelBool ZelRoomPropertiesSetAllowPrivateMessages(ZelRoomProperties* p, ZelBool v)
{
    return SetPlainField_(p, &p->allowPrivateMessages, v, 10);
}
ZelBool ZelRoomPropertiesSetAllowInvites(ZelRoomProperties* p, ZelBool v)
{
    return SetPlainField_(p, &p->allowInvites, v, 11);
}
ZelBool ZelRoomPropertiesSetAllowSubjectChange(ZelRoomProperties* p, ZelBool v)
{
    return SetPlainField_(p, &p->allowSubjectChange, v, 12);
}
ZelBool ZelRoomPropertiesSetLoggingEnabled(ZelRoomProperties* p, ZelBool v)
{
    return SetPlainField_(p, &p->loggingEnabled, v, 13);
}
ZelBool ZelRoomPropertiesSetPasswordProtected(ZelRoomProperties* p, ZelBool v)
{
    return SetPlainField_(p, &p->passwordProtected, v, 14);
}
ZelBool ZelRoomPropertiesSetPassword(ZelRoomProperties* p, const ZelString* v)
{
    return SetString_(p, &p->password, v, 15);
}
ZelBool ZelRoomPropertiesSetMemberListClearance(ZelRoomProperties* p, ZelRoomClearance v)
{
    return SetPlainField_(p, &p->memberListClearance, v, 16);
}
ZelBool ZelRoomPropertiesSetPresenceBroadcastClearance(ZelRoomProperties* p, ZelRoomClearance v)
{
    return SetPlainField_(p, &p->presenceBroadcastClearance, v, 17);
}
ZelBool ZelRoomPropertiesSetPubsubNode(ZelRoomProperties* p, const ZelString* v)
{
    return SetString_(p, &p->pubsubNode, v, 18);
}
ZelBool ZelRoomPropertiesSetMaxParticipants(ZelRoomProperties* p, uint32_t v)
{
    return SetPlainField_(p, &p->maxParticipants, v, 19);
}
ZelBool ZelRoomPropertiesSetMaxHistoryFetch(ZelRoomProperties* p, uint32_t v)
{
    return SetPlainField_(p, &p->maxHistoryFetch, v, 20);
}
ZelBool ZelRoomPropertiesSetProfiles(ZelRoomProperties* p, const ZelRoomProfiles* v)
{
    return Mark_(p, 22, ZelRoomProfilesAssign(&p->profiles, v) != NULL);
}
ZelBool ZelRoomPropertiesSetCreationTime(ZelRoomProperties* p, int64_t v)
{
    if (ZelRoomPropertiesIsSet(p, ZEL_ROOMPROPERTIES_CREATIONTIME))
        return ZEL_TRUE;
    return SetPlainField_(p, &p->creationTime, v, ZEL_ROOMPROPERTIES_CREATIONTIME);
}
ZelBool ZelRoomPropertiesSetType(ZelRoomProperties* p, ZelRoomType v)
{
    return SetPlainField_(p, &p->type, v, 24);
}

void ZelRoomPropertiesMerge(ZelRoomProperties* p, const ZelRoomProperties* s)
{
    if (p == s)
        return;
    ZelString* strings[] = {&p->name, &p->description, &p->language};
    const ZelString* sourceStrings[] = {&s->name, &s->description, &s->language};
    uint8_t* flags = &p->membersOnly;
    const uint8_t* sourceFlags = &s->membersOnly;
    for (uint32_t bit = 0; bit < ZEL_ROOMPROPERTIES_FIELD_COUNT; ++bit)
    {
        if (bit == ZEL_ROOMPROPERTIES_CREATIONTIME || !ZelRoomPropertiesIsSet(s, bit))
            continue;
        bool stored = true;
        if (bit <= ZEL_ROOMPROPERTIES_LANGUAGE)
            stored = ZelStringAssign(strings[bit], sourceStrings[bit]) != NULL;
        else if (bit == ZEL_ROOMPROPERTIES_CLEARANCES)
            stored = ZelHashMapAssign(&p->clearances, &s->clearances) != NULL;
        else if (bit <= ZEL_ROOMPROPERTIES_PASSWORDPROTECTED)
            flags[bit - ZEL_ROOMPROPERTIES_MEMBERSONLY] = sourceFlags[bit - ZEL_ROOMPROPERTIES_MEMBERSONLY];
        else if (bit == ZEL_ROOMPROPERTIES_PASSWORD)
            stored = ZelStringAssign(&p->password, &s->password) != NULL;
        else if (bit == ZEL_ROOMPROPERTIES_MEMBERLISTCLEARANCE)
            p->memberListClearance = s->memberListClearance;
        else if (bit == ZEL_ROOMPROPERTIES_PRESENCEBROADCASTCLEARANCE)
            p->presenceBroadcastClearance = s->presenceBroadcastClearance;
        else if (bit == ZEL_ROOMPROPERTIES_PUBSUBNODE)
            stored = ZelStringAssign(&p->pubsubNode, &s->pubsubNode) != NULL;
        else if (bit == ZEL_ROOMPROPERTIES_MAXPARTICIPANTS)
            p->maxParticipants = s->maxParticipants;
        else if (bit == ZEL_ROOMPROPERTIES_MAXHISTORYFETCH)
            p->maxHistoryFetch = s->maxHistoryFetch;
        else if (bit == ZEL_ROOMPROPERTIES_SCHEDULE)
            stored = ZelRoomScheduleAssign(&p->schedule, &s->schedule) != NULL;
        else if (bit == ZEL_ROOMPROPERTIES_PROFILES)
            stored = ZelRoomProfilesAssign(&p->profiles, &s->profiles) != NULL;
        else if (bit == ZEL_ROOMPROPERTIES_TYPE)
            p->type = s->type;
        Mark_(p, bit, stored);
    }
}
