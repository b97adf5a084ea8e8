#include "model/room/ZelRoomClearances.h"

void ZelRoomPropertiesSetClearance(ZelRoomProperties* p, const ZelString* userId, ZelRoomClearance clearance)
{
    if (clearance == ZEL_ROOMCLEARANCE_NONMEMBER)
    {
        if (ZelHashMapEraseKey(&p->clearances, userId) == 0)
            return;
    }
    else
    {
        ZelKeyValue<ZelString, ZelRoomClearance> entry;
        if (ZelStringConstructCopy(&entry.key, userId) == NULL)
            return;
        entry.value = clearance;
        ZelPair<ZelHashMapNode<ZelString, ZelRoomClearance>*, ZelBool> r =
            ZelHashMapInsert(&p->clearances, &entry);
        ZelStringDestruct(&entry.key);
        if (r.first == NULL)
            return;
        r.first->element.value = clearance;
    }
    ZelBitVectorSet(&p->presentFields, ZEL_ROOMPROPERTIES_CLEARANCES);
}

void ZelRoomPropertiesSetClearanceCStr(ZelRoomProperties* p, const char* userId, ZelRoomClearance clearance)
{
    ZelString id;
    if (ZelStringConstructCStr(&id, userId, p->allocator) == NULL)
        return;
    ZelRoomPropertiesSetClearance(p, &id, clearance);
    ZelStringDestruct(&id);
}

ZelHashMap_ZelRoomClearanceEntry* ZelRoomPropertiesSetClearances(ZelRoomProperties* p,
                                                                 const ZelVector<ZelString>* userIds,
                                                                 ZelRoomClearance clearance)
{
    for (const ZelString* id = userIds->begin; id != userIds->end; ++id)
        ZelRoomPropertiesSetClearance(p, id, clearance);
    return &p->clearances;
}

ZelHashMap_ZelRoomClearanceEntry*
ZelRoomPropertiesApplyClearances(ZelRoomProperties* p, const ZelVector_ZelRoomClearanceEntry* entries)
{
    for (const ZelRoomClearanceEntry* e = entries->begin; e != entries->end; ++e)
        ZelRoomPropertiesSetClearance(p, &e->userId, e->clearance);
    return &p->clearances;
}

/* False when the table cannot be copied, and then it is not marked present, the target's own mark
   included (the failed copy leaves its table empty): a table marked present goes out as the whole
   one, and an empty or partial one would strip the members it lost. */
ZelBool ZelRoomPropertiesAssignClearances(ZelRoomProperties* p, const ZelRoomProperties* source)
{
    if (ZelHashMapAssign(&p->clearances, &source->clearances) == NULL)
    {
        ZelBitVectorUnset(&p->presentFields, ZEL_ROOMPROPERTIES_CLEARANCES);
        return ZEL_FALSE;
    }
    if (ZelRoomPropertiesIsSet(source, ZEL_ROOMPROPERTIES_CLEARANCES))
        return ZelBitVectorSet(&p->presentFields, ZEL_ROOMPROPERTIES_CLEARANCES);
    return ZEL_TRUE;
}

ZelRoomClearance ZelRoomPropertiesGetClearance(const ZelRoomProperties* p, const ZelString* userId)
{
    const ZelHashMapNode<ZelString, ZelRoomClearance>* n = ZelHashMapFind(&p->clearances, userId);
    return n != ZelHashMapEnd(&p->clearances) ? n->element.value : ZEL_ROOMCLEARANCE_NONMEMBER;
}

ZelBool ZelRoomPropertiesGetUsersByClearance(const ZelRoomProperties* p, ZelRoomClearance clearance,
                                             ZelVector<ZelString>* userIds)
{
    for (const ZelHashMapNode<ZelString, ZelRoomClearance>* n = ZelHashMapBegin(&p->clearances);
         n != ZelHashMapEnd(&p->clearances); n = n->next)
        if (n->element.value == clearance && !ZelVectorPushBack(userIds, &n->element.key))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelRoomPropertiesGetClearanceEntries(const ZelRoomProperties* p, uint32_t mask,
                                             ZelVector_ZelRoomClearanceEntry* entries)
{
    for (const ZelHashMapNode<ZelString, ZelRoomClearance>* n = ZelHashMapBegin(&p->clearances);
         n != ZelHashMapEnd(&p->clearances); n = n->next)
    {
        if ((mask & (1u << (static_cast<uint32_t>(n->element.value) % 32))) == 0)
            continue;
        /* A view of the node's key: PushBack copies it. */
        ZelRoomClearanceEntry view = {n->element.key, n->element.value};
        if (!ZelVectorPushBack(entries, &view))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelRoomPropertiesHasOwner(const ZelRoomProperties* p)
{
    for (const ZelHashMapNode<ZelString, ZelRoomClearance>* n = ZelHashMapBegin(&p->clearances);
         n != ZelHashMapEnd(&p->clearances); n = n->next)
        if (n->element.value == ZEL_ROOMCLEARANCE_OWNER)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

static ZelBool AddParticipant_(ZelRoomProfiles* profiles, const ZelString* userId,
                               const ZelControlModes* modes, ZelChatControlMode chatMode)
{
    ZelRoomProfileEntry entry;
    /* The node copies key and userId; the entry only lends them. */
    entry.key = *userId;
    entry.value.userId = *userId;
    entry.value.profile.sourceModes = *modes;
    entry.value.profile.chatMode = chatMode;
    entry.value.profile.allocator = profiles->allocator;
    return ZelHashMapInsert(&profiles->participantProfiles, &entry).second;
}

ZelBool ZelRoomProfilesSetParticipant(ZelRoomProfiles* profiles, const ZelString* userId,
                                      const ZelControlModes* sourceModes, ZelChatControlMode chatMode)
{
    ZelRoomProfile* found = ZelRoomProfilesFindParticipant(profiles, userId);
    if (found != NULL)
    {
        found->sourceModes = *sourceModes;
        return ZEL_TRUE;
    }
    return AddParticipant_(profiles, userId, sourceModes, chatMode);
}

ZelBool ZelRoomProfilesSetParticipantMode(ZelRoomProfiles* profiles, const ZelString* userId, uint32_t index,
                                          ZelSourceControlMode mode)
{
    if (index >= 6)
        return ZEL_FALSE;
    ZelRoomProfile* found = ZelRoomProfilesFindParticipant(profiles, userId);
    if (found != NULL)
    {
        found->sourceModes.modes[index] = mode;
        return ZEL_TRUE;
    }
    ZelControlModes modes;
    ZelControlModesConstructDefault(&modes);
    modes.modes[index] = mode;
    return AddParticipant_(profiles, userId, &modes, ZEL_CHATCONTROLMODE_Default);
}

ZelBool ZelRoomProfilesSetParticipantChatMode(ZelRoomProfiles* profiles, const ZelString* userId,
                                              ZelChatControlMode mode)
{
    ZelRoomProfile* found = ZelRoomProfilesFindParticipant(profiles, userId);
    if (found != NULL)
    {
        found->chatMode = mode;
        return ZEL_TRUE;
    }
    ZelControlModes modes;
    ZelControlModesConstructDefault(&modes);
    return AddParticipant_(profiles, userId, &modes, mode);
}

ZelRoomProfile* ZelRoomProfilesFindParticipant(ZelRoomProfiles* profiles, const ZelString* userId)
{
    if (ZelHashMapEmpty(&profiles->participantProfiles))
        return NULL;
    ZelHashMapNode<ZelString, ZelRoomParticipantProfile>* n =
        ZelHashMapFind(&profiles->participantProfiles, userId);
    return n != ZelHashMapEnd(&profiles->participantProfiles) ? &n->element.value.profile : NULL;
}

static int32_t ModeAt_(const ZelRoomProfile* profile, uint32_t index)
{
    return index < 6 ? static_cast<int32_t>(profile->sourceModes.modes[index])
                     : static_cast<int32_t>(profile->chatMode);
}

int32_t ZelRoomProfilesGetEffectiveMode(const ZelRoomProfiles* profiles, uint32_t index,
                                        const ZelString* userId)
{
    int32_t mode = ModeAt_(&profiles->defaultProfile, index);
    if (ZelHashMapEmpty(&profiles->participantProfiles))
        return mode;
    const ZelHashMapNode<ZelString, ZelRoomParticipantProfile>* n =
        ZelHashMapFind(&profiles->participantProfiles, userId);
    if (n == ZelHashMapEnd(&profiles->participantProfiles))
        return mode;
    int32_t own = ModeAt_(&n->element.value.profile, index);
    return own != ZEL_SOURCECONTROLMODE_Default ? own : mode;
}

ZelVector_ZelRoomParticipantProfile* ZelRoomProfilesGetParticipants(const ZelRoomProfiles* profiles,
                                                                    ZelVector_ZelRoomParticipantProfile* out)
{
    for (const ZelHashMapNode<ZelString, ZelRoomParticipantProfile>* n =
             ZelHashMapBegin(&profiles->participantProfiles);
         n != ZelHashMapEnd(&profiles->participantProfiles); n = n->next)
        if (!ZelVectorPushBack(out, &n->element.value))
            return NULL;
    return out;
}

static ZelBool UsersByMode_(const ZelRoomProfiles* profiles, uint32_t index, int32_t mode,
                            ZelVector<ZelString>* userIds)
{
    for (const ZelHashMapNode<ZelString, ZelRoomParticipantProfile>* n =
             ZelHashMapBegin(&profiles->participantProfiles);
         n != ZelHashMapEnd(&profiles->participantProfiles); n = n->next)
        if (ModeAt_(&n->element.value.profile, index) == mode && !ZelVectorPushBack(userIds, &n->element.key))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelRoomProfilesGetUsersByMode(const ZelRoomProfiles* profiles, uint32_t index,
                                      ZelSourceControlMode mode, ZelVector<ZelString>* userIds)
{
    return index < 6 ? UsersByMode_(profiles, index, mode, userIds) : ZEL_FALSE;
}

ZelBool ZelRoomProfilesGetUsersByChatMode(const ZelRoomProfiles* profiles, ZelChatControlMode mode,
                                          ZelVector<ZelString>* userIds)
{
    return UsersByMode_(profiles, 6, mode, userIds);
}
