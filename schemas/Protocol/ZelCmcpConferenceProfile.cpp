#include "schemas/Protocol/ZelCmcpConferenceProfile.h"

static const int kTypes_ = 6;

ZelCmcpConferenceProfile* ZelCmcpConferenceProfileConstruct(ZelCmcpConferenceProfile* profile,
                                                            ZelAllocator* allocator)
{
    for (int i = 0; i < kTypes_; ++i)
        profile->defaults[i] = ZEL_SOURCECONTROLMODE_Default;
    // Without buckets the table could not be searched, so it is no profile at all.
    if (ZelHashMapConstruct(&profile->participants, ZelStringHash, 0, allocator, allocator) == NULL)
        return NULL;
    profile->allocator = allocator;
    return profile;
}

ZelCmcpConferenceProfile* ZelCmcpConferenceProfileConstructCopy(ZelCmcpConferenceProfile* profile,
                                                                const ZelCmcpConferenceProfile* other)
{
    for (int i = 0; i < kTypes_; ++i)
        profile->defaults[i] = other->defaults[i];
    if (ZelHashMapConstructCopy(&profile->participants, &other->participants) == NULL)
        return NULL;
    profile->allocator = other->allocator;
    return profile;
}

ZelCmcpConferenceProfile* ZelCmcpConferenceProfileAssign(ZelCmcpConferenceProfile* profile,
                                                         const ZelCmcpConferenceProfile* other)
{
    for (int i = 0; i < kTypes_; ++i)
        profile->defaults[i] = other->defaults[i];
    if (ZelHashMapAssign(&profile->participants, &other->participants) == NULL)
        return NULL;
    profile->allocator = other->allocator;
    return profile;
}

ZelCmcpConferenceProfile* ZelConferenceControlModesAssign(ZelCmcpConferenceProfile* modes,
                                                          const ZelCmcpConferenceProfile* other)
{
    return ZelCmcpConferenceProfileAssign(modes, other);
}

void ZelCmcpConferenceProfileDestruct(ZelCmcpConferenceProfile* profile)
{
    ZelHashMapDestruct(&profile->participants);
}

static const ZelCmcpParticipantProfile* Stored_(const ZelCmcpConferenceProfile* profile, const ZelString* id)
{
    if (ZelHashMapEmpty(&profile->participants))
        return NULL;
    const ZelHashMapNode<ZelString, ZelCmcpParticipantProfile>* node = ZelHashMapFind(&profile->participants, id);
    return node == ZelHashMapEnd(&profile->participants) ? NULL : &node->element.value;
}

ZelSourceControlMode* ZelCmcpConferenceProfileGetParticipantModes(const ZelCmcpConferenceProfile* profile,
                                                                  const ZelString* participantId,
                                                                  ZelSourceControlMode modes[6])
{
    const ZelCmcpParticipantProfile* stored = Stored_(profile, participantId);
    for (int i = 0; i < kTypes_; ++i)
        modes[i] = stored && stored->modes[i] != ZEL_SOURCECONTROLMODE_Default ? stored->modes[i]
                                                                               : profile->defaults[i];
    return modes;
}

ZelSourceControlMode ZelCmcpConferenceProfileGetParticipantMode(const ZelCmcpConferenceProfile* profile,
                                                                uint32_t sourceType, const ZelString* participantId)
{
    const ZelCmcpParticipantProfile* stored = Stored_(profile, participantId);
    if (stored && stored->modes[sourceType] != ZEL_SOURCECONTROLMODE_Default)
        return stored->modes[sourceType];
    return profile->defaults[sourceType];
}

ZelSourceControlMode* ZelCmcpConferenceProfileFindParticipant(ZelCmcpConferenceProfile* profile,
                                                              const ZelString* participantId)
{
    const ZelCmcpParticipantProfile* stored = Stored_(profile, participantId);
    return stored ? const_cast<ZelSourceControlMode*>(stored->modes) : NULL;
}

static ZelBool Insert_(ZelCmcpConferenceProfile* profile, const ZelString* participantId,
                       const ZelSourceControlMode modes[6])
{
    // The entry is copied into the node, so it may borrow the caller's strings.
    ZelHashMapEntry<ZelString, ZelCmcpParticipantProfile> entry;
    entry.key = *participantId;
    entry.value.participantId = *participantId;
    for (int i = 0; i < kTypes_; ++i)
        entry.value.modes[i] = modes[i];
    return ZelHashMapInsert(&profile->participants, &entry).second;
}

ZelBool ZelCmcpConferenceProfileSetParticipantModes(ZelCmcpConferenceProfile* profile, const ZelString* participantId,
                                                    const ZelSourceControlMode modes[6])
{
    ZelSourceControlMode* stored = ZelCmcpConferenceProfileFindParticipant(profile, participantId);
    if (stored == NULL)
        return Insert_(profile, participantId, modes);
    for (int i = 0; i < kTypes_; ++i)
        stored[i] = modes[i];
    return ZEL_TRUE;
}

ZelBool ZelCmcpConferenceProfileSetParticipantMode(ZelCmcpConferenceProfile* profile, const ZelString* participantId,
                                                   uint32_t sourceType, ZelSourceControlMode mode)
{
    ZelSourceControlMode* stored = ZelCmcpConferenceProfileFindParticipant(profile, participantId);
    if (stored != NULL)
    {
        stored[sourceType] = mode;
        return ZEL_TRUE;
    }
    ZelSourceControlMode modes[6];
    for (int i = 0; i < kTypes_; ++i)
        modes[i] = ZEL_SOURCECONTROLMODE_Default;
    modes[sourceType] = mode;
    return Insert_(profile, participantId, modes);
}

ZelVector<ZelCmcpParticipantProfile>* ZelCmcpConferenceProfileGetParticipantList(
    const ZelCmcpConferenceProfile* profile, ZelVector<ZelCmcpParticipantProfile>* list)
{
    const ZelHashMap_ZelCmcpParticipantProfile* map = &profile->participants;
    for (auto node = ZelHashMapBegin(map); node != ZelHashMapEnd(map); node = node->next)
        ZelVectorPushBack(list, &node->element.value);
    return list;
}

void ZelCmcpConferenceProfileListParticipantsWithMode(const ZelCmcpConferenceProfile* profile, uint32_t sourceType,
                                                      ZelSourceControlMode mode, ZelVector<ZelString>* ids)
{
    const ZelHashMap_ZelCmcpParticipantProfile* map = &profile->participants;
    for (auto node = ZelHashMapBegin(map); node != ZelHashMapEnd(map); node = node->next)
        if (node->element.value.modes[sourceType] == mode)
            ZelVectorPushBack(ids, &node->element.value.participantId);
}

ZelCmcpConferenceCreateParams* ZelCmcpConferenceCreateParamsConstruct(ZelCmcpConferenceCreateParams* params,
                                                                      const char* name, ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&params->name, name, allocator) == NULL)
        return NULL;
    if (ZelStringConstructDefault(&params->id, allocator) == NULL)
    {
        ZelStringDestruct(&params->name);
        return NULL;
    }
    if (ZelCmcpConferenceProfileConstruct(&params->profile, allocator) == NULL)
    {
        ZelStringDestruct(&params->id);
        ZelStringDestruct(&params->name);
        return NULL;
    }
    params->hasId = 0;
    params->hasProfile = 0;
    return params;
}

ZelCmcpConferenceCreateParams* ZelCmcpConferenceCreateParamsConstructCopy(ZelCmcpConferenceCreateParams* params,
                                                                          const ZelCmcpConferenceCreateParams* other)
{
    if (ZelStringConstructCopy(&params->name, &other->name) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&params->id, &other->id) == NULL)
    {
        ZelStringDestruct(&params->name);
        return NULL;
    }
    if (ZelCmcpConferenceProfileConstructCopy(&params->profile, &other->profile) == NULL)
    {
        ZelStringDestruct(&params->id);
        ZelStringDestruct(&params->name);
        return NULL;
    }
    params->hasId = other->hasId;
    params->hasProfile = other->hasProfile;
    return params;
}

ZelCmcpConferenceCreateParams* ZelCmcpConferenceCreateParamsAssign(ZelCmcpConferenceCreateParams* params,
                                                                   const ZelCmcpConferenceCreateParams* other)
{
    if (ZelStringAssign(&params->name, &other->name) == NULL || ZelStringAssign(&params->id, &other->id) == NULL ||
        ZelConferenceControlModesAssign(&params->profile, &other->profile) == NULL)
        return NULL;
    params->hasId = other->hasId;
    params->hasProfile = other->hasProfile;
    return params;
}

void ZelCmcpConferenceCreateParamsDestruct(ZelCmcpConferenceCreateParams* params)
{
    ZelCmcpConferenceProfileDestruct(&params->profile);
    ZelStringDestruct(&params->id);
    ZelStringDestruct(&params->name);
}
