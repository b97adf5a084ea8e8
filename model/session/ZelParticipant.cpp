#include "model/session/ZelParticipant.h"

#include "model/ZelRecordMembers.h"

ZelMembershipParticipant* ZelMembershipParticipantConstruct(ZelMembershipParticipant* p, const char* id,
                                                            ZelAllocator* allocator)
{
    if (id == NULL || id[0] == '\0' || ZelStringConstructCStr(&p->id, id, allocator) == NULL)
        return NULL;
    ZelStringConstructDefault(&p->name, allocator);
    p->isLocal = p->hasUserId = p->hasContact = 0;
    return p;
}

void ZelMembershipParticipantDestruct(ZelMembershipParticipant* p)
{
    if (p->hasContact)
        ZelContactDestruct(&p->contact);
    if (p->hasUserId)
        ZelStringDestruct(&p->userId);
    ZelStringDestruct(&p->name);
    ZelStringDestruct(&p->id);
}

ZelMembershipParticipant* ZelMembershipParticipantConstructCopy(ZelMembershipParticipant* p,
                                                                const ZelMembershipParticipant* other)
{
    if (ZelStringConstructCopy(&p->id, &other->id) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&p->name, &other->name) == NULL)
    {
        ZelStringDestruct(&p->id);
        return NULL;
    }
    p->hasUserId = p->hasContact = 0;
    if (other->hasUserId)
    {
        if (ZelStringConstructCopy(&p->userId, &other->userId) == NULL)
        {
            ZelMembershipParticipantDestruct(p);
            return NULL;
        }
        p->hasUserId = 1;
    }
    if (other->hasContact)
    {
        if (ZelContactConstructCopy(&p->contact, &other->contact) == NULL)
        {
            ZelMembershipParticipantDestruct(p);
            return NULL;
        }
        p->hasContact = 1;
    }
    p->isLocal = other->isLocal;
    return p;
}

ZelMembershipParticipant* ZelMembershipParticipantAssign(ZelMembershipParticipant* p,
                                                         const ZelMembershipParticipant* other)
{
    if (p == other)
        return p;
    if (ZelStringAssign(&p->id, &other->id) == NULL || ZelStringAssign(&p->name, &other->name) == NULL)
        return NULL;
    if (other->hasUserId)
    {
        if (p->hasUserId ? ZelStringAssign(&p->userId, &other->userId) == NULL
                         : ZelStringConstructCopy(&p->userId, &other->userId) == NULL)
            return NULL;
        p->hasUserId = 1;
    }
    else if (p->hasUserId)
    {
        ZelStringDestruct(&p->userId);
        p->hasUserId = 0;
    }
    if (other->hasContact)
    {
        if (p->hasContact ? ZelContactAssign(&p->contact, &other->contact) == NULL
                          : ZelContactConstructCopy(&p->contact, &other->contact) == NULL)
            return NULL;
        p->hasContact = 1;
    }
    else if (p->hasContact)
    {
        ZelContactDestruct(&p->contact);
        p->hasContact = 0;
    }
    p->isLocal = other->isLocal;
    return p;
}

ZelParticipantInfo* ZelParticipantInfoConstruct(ZelParticipantInfo* info, const char* id,
                                                ZelAllocator* allocator)
{
    if (id == NULL || id[0] == '\0' || ZelStringConstructCStr(&info->id, id, allocator) == NULL)
        return NULL;
    ZelStringConstructDefault(&info->secondaryId, allocator);
    ZelStringConstructDefault(&info->label, allocator);
    ZelVectorConstructEmpty(&info->sources, allocator);
    info->isLocal = info->recording = info->hidden = 0;
    info->selectable = 1;
    return info;
}

typedef ZelRecordMembers<ZelParticipantInfo, &ZelParticipantInfo::id, &ZelParticipantInfo::secondaryId,
                         &ZelParticipantInfo::label, &ZelParticipantInfo::sources,
                         &ZelParticipantInfo::isLocal, &ZelParticipantInfo::recording,
                         &ZelParticipantInfo::hidden, &ZelParticipantInfo::selectable>
    InfoMembers_;

void ZelParticipantInfoDestruct(ZelParticipantInfo* info)
{
    InfoMembers_::Destruct(info);
}

ZelParticipantInfo* ZelParticipantInfoConstructCopy(ZelParticipantInfo* info, const ZelParticipantInfo* other)
{
    return InfoMembers_::ConstructCopy(info, other);
}

ZelParticipantInfo* ZelParticipantInfoAssign(ZelParticipantInfo* info, const ZelParticipantInfo* other)
{
    return InfoMembers_::Assign(info, other);
}

ZelBool ZelVector_ZelParticipantInfoEqual(const ZelVector_ZelParticipantInfo* a,
                                          const ZelVector_ZelParticipantInfo* b)
{
    if (ZelVectorSize(a) != ZelVectorSize(b))
        return ZEL_FALSE;
    for (size_t i = 0; i < ZelVectorSize(a); ++i)
        if (!ZelStringEqual(&a->begin[i].id, &b->begin[i].id))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelParticipantStateUpdate* ZelParticipantStateUpdateConstruct(ZelParticipantStateUpdate* update,
                                                              ZelAllocator*)
{
    *update = ZelParticipantStateUpdate{};
    return update;
}

ZelParticipantStateUpdate* ZelParticipantStateUpdateConstructCopy(ZelParticipantStateUpdate* update,
                                                                  const ZelParticipantStateUpdate* other)
{
    *update = *other;
    return update;
}

ZelParticipantStateUpdate* ZelParticipantStateUpdateAssign(ZelParticipantStateUpdate* update,
                                                           const ZelParticipantStateUpdate* other)
{
    *update = *other;
    return update;
}

void ZelParticipantStateUpdateMerge(ZelParticipantStateUpdate* update, const ZelParticipantStateUpdate* other)
{
    if (other->recordingPresent)
    {
        update->recording = other->recording;
        update->recordingPresent = 1;
    }
    if (other->hiddenPresent)
    {
        update->hidden = other->hidden;
        update->hiddenPresent = 1;
    }
    if (other->selectablePresent)
    {
        update->selectable = other->selectable;
        update->selectablePresent = 1;
    }
}

void ZelParticipantStateUpdateClear(ZelParticipantStateUpdate* update)
{
    update->recordingPresent = update->hiddenPresent = update->selectablePresent = 0;
}

ZelBool ZelParticipantStateUpdateIsEmpty(const ZelParticipantStateUpdate* update)
{
    return !update->recordingPresent && !update->hiddenPresent && !update->selectablePresent;
}
