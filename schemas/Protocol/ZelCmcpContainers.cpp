#include "schemas/Protocol/ZelCmcpContainers.h"

ZelCmcpRosterUser* ZelCmcpRosterUserConstruct(ZelCmcpRosterUser* user, const ZelString* userId,
                                              const ZelString* displayText, const ZelString* conferenceId,
                                              ZelAllocator* allocator)
{
    if (ZelStringConstructCopy(&user->userId, userId) == NULL)
        return NULL;
    ZelString* shown = displayText ? ZelStringConstructCopy(&user->displayText, displayText)
                                   : ZelStringConstructDefault(&user->displayText, allocator);
    if (shown == NULL)
    {
        ZelStringDestruct(&user->userId);
        return NULL;
    }
    if (ZelStringConstructCopy(&user->conferenceId, conferenceId) == NULL)
    {
        ZelStringDestruct(&user->displayText);
        ZelStringDestruct(&user->userId);
        return NULL;
    }
    if (ZelUriConstructDefault(&user->contactUri, allocator) == NULL)
    {
        ZelStringDestruct(&user->conferenceId);
        ZelStringDestruct(&user->displayText);
        ZelStringDestruct(&user->userId);
        return NULL;
    }
    return user;
}

ZelCmcpRosterUser* ZelCmcpRosterUserConstructCopy(ZelCmcpRosterUser* user, const ZelCmcpRosterUser* other)
{
    if (ZelStringConstructCopy(&user->userId, &other->userId) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&user->displayText, &other->displayText) == NULL)
    {
        ZelStringDestruct(&user->userId);
        return NULL;
    }
    if (ZelStringConstructCopy(&user->conferenceId, &other->conferenceId) == NULL)
    {
        ZelStringDestruct(&user->displayText);
        ZelStringDestruct(&user->userId);
        return NULL;
    }
    if (ZelUriConstructCopy(&user->contactUri, &other->contactUri) == NULL)
    {
        ZelStringDestruct(&user->conferenceId);
        ZelStringDestruct(&user->displayText);
        ZelStringDestruct(&user->userId);
        return NULL;
    }
    return user;
}

ZelCmcpRosterUser* ZelCmcpRosterUserAssign(ZelCmcpRosterUser* user, const ZelCmcpRosterUser* other)
{
    if (ZelStringAssign(&user->userId, &other->userId) == NULL ||
        ZelStringAssign(&user->displayText, &other->displayText) == NULL ||
        ZelStringAssign(&user->conferenceId, &other->conferenceId) == NULL ||
        ZelUriAssign(&user->contactUri, &other->contactUri) == NULL)
        return NULL;
    return user;
}

void ZelCmcpRosterUserDestruct(ZelCmcpRosterUser* user)
{
    ZelUriDestruct(&user->contactUri);
    ZelStringDestruct(&user->conferenceId);
    ZelStringDestruct(&user->displayText);
    ZelStringDestruct(&user->userId);
}

ZelCmcpRosterParticipant* ZelCmcpRosterParticipantConstruct(ZelCmcpRosterParticipant* participant,
                                                            const ZelString* participantId, ZelAllocator* allocator)
{
    if (ZelStringConstructCopy(&participant->participantId, participantId) == NULL)
        return NULL;
    if (ZelStringConstructDefault(&participant->displayText, allocator) == NULL)
    {
        ZelStringDestruct(&participant->participantId);
        return NULL;
    }
    ZelVectorConstructDefault(&participant->joinedUsers, allocator);
    ZelVectorConstructDefault(&participant->leftUserIds, allocator);
    participant->hasDisplayText = ZEL_FALSE;
    participant->hasJoinedUsers = ZEL_FALSE;
    participant->hasLeftUserIds = ZEL_FALSE;
    participant->reserved = 0;
    participant->allocator = allocator;
    return participant;
}

ZelCmcpRosterParticipant* ZelCmcpRosterParticipantConstructCopy(ZelCmcpRosterParticipant* participant,
                                                                const ZelCmcpRosterParticipant* other)
{
    if (ZelStringConstructCopy(&participant->participantId, &other->participantId) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&participant->displayText, &other->displayText) == NULL)
        goto failedDisplayText;
    if (ZelVectorConstructCopy(&participant->joinedUsers, &other->joinedUsers) == NULL)
        goto failedJoined;
    if (ZelVectorConstructCopy(&participant->leftUserIds, &other->leftUserIds) == NULL)
        goto failedLeft;
    participant->hasDisplayText = other->hasDisplayText;
    participant->hasJoinedUsers = other->hasJoinedUsers;
    participant->hasLeftUserIds = other->hasLeftUserIds;
    participant->reserved = other->reserved;
    participant->allocator = other->allocator;
    return participant;

failedLeft:
    ZelVectorDestruct(&participant->joinedUsers);
failedJoined:
    ZelStringDestruct(&participant->displayText);
failedDisplayText:
    ZelStringDestruct(&participant->participantId);
    return NULL;
}

ZelCmcpRosterParticipant* ZelCmcpRosterParticipantAssign(ZelCmcpRosterParticipant* participant,
                                                         const ZelCmcpRosterParticipant* other)
{
    if (ZelStringAssign(&participant->participantId, &other->participantId) == NULL ||
        ZelStringAssign(&participant->displayText, &other->displayText) == NULL ||
        ZelVectorAssign(&participant->joinedUsers, &other->joinedUsers) == NULL ||
        ZelVectorAssign(&participant->leftUserIds, &other->leftUserIds) == NULL)
        return NULL;
    participant->hasDisplayText = other->hasDisplayText;
    participant->hasJoinedUsers = other->hasJoinedUsers;
    participant->hasLeftUserIds = other->hasLeftUserIds;
    participant->reserved = other->reserved;
    participant->allocator = other->allocator;
    return participant;
}

void ZelCmcpRosterParticipantDestruct(ZelCmcpRosterParticipant* participant)
{
    ZelVectorDestruct(&participant->leftUserIds);
    ZelVectorDestruct(&participant->joinedUsers);
    ZelStringDestruct(&participant->displayText);
    ZelStringDestruct(&participant->participantId);
}

ZelCmcpParticipantProfile* ZelCmcpParticipantProfileConstructCopy(ZelCmcpParticipantProfile* profile,
                                                                  const ZelCmcpParticipantProfile* other)
{
    if (ZelStringConstructCopy(&profile->participantId, &other->participantId) == NULL)
        return NULL;
    for (int i = 0; i < 6; ++i)
        profile->modes[i] = other->modes[i];
    return profile;
}

ZelCmcpParticipantProfile* ZelCmcpParticipantProfileAssign(ZelCmcpParticipantProfile* profile,
                                                           const ZelCmcpParticipantProfile* other)
{
    if (ZelStringAssign(&profile->participantId, &other->participantId) == NULL)
        return NULL;
    for (int i = 0; i < 6; ++i)
        profile->modes[i] = other->modes[i];
    return profile;
}

void ZelCmcpParticipantProfileDestruct(ZelCmcpParticipantProfile* profile)
{
    ZelStringDestruct(&profile->participantId);
}
