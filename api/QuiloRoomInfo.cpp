#include "api/QuiloRoomInfo.h"
#include "api/QuiloCVector.h"

QUILO_C_VECTOR_OPS_(QuiloRoomInfo)

namespace
{

ZelVector<QuiloChatMessage>* Messages_(ZelVector_QuiloChatMessage* v)
{
    return reinterpret_cast<ZelVector<QuiloChatMessage>*>(v);
}

const ZelVector<QuiloChatMessage>* Messages_(const ZelVector_QuiloChatMessage* v)
{
    return reinterpret_cast<const ZelVector<QuiloChatMessage>*>(v);
}

/* The owning fields, in record order: DestructOwned_ takes how many of them exist. */
const int kOwnedFields_ = 7;

void DestructOwned_(QuiloRoomInfo* info, int built)
{
    if (built > 6)
        ZelVectorDestruct(Messages_(&info->messageList));
    if (built > 5)
        ZelVectorDestruct(QuiloStringVector(&info->userList));
    if (built > 4)
        ZelVectorDestruct(QuiloStringVector(&info->ownerList));
    if (built > 3)
        ZelStringDestruct(&info->language);
    if (built > 2)
        ZelStringDestruct(&info->description);
    if (built > 1)
        ZelStringDestruct(&info->name);
    if (built > 0)
        ZelStringDestruct(&info->id);
}

void SetScalars_(QuiloRoomInfo* info, QuiloRoomType type, ZelBool isPublic, ZelBool isFavorite, uint32_t numUsers,
                 int64_t creationTime)
{
    info->type = type;
    info->isPublic = isPublic ? ZEL_TRUE : ZEL_FALSE;
    info->isFavorite = isFavorite ? ZEL_TRUE : ZEL_FALSE;
    info->numUsers = numUsers;
    info->creationTime = creationTime;
}

} // namespace

QuiloRoomInfo* QuiloRoomInfoConstruct(QuiloRoomInfo* info, const ZelString* id, const ZelString* name,
                                      const ZelString* description, const ZelString* language, QuiloRoomType type,
                                      ZelBool isPublic, ZelBool isFavorite, uint32_t numUsers,
                                      const ZelVector_ZelString* ownerList, const ZelVector_ZelString* userList,
                                      const ZelVector_QuiloChatMessage* messageList, int64_t creationTime)
{
    if (info == NULL)
        return NULL;
    /* A field given as NULL cannot be copied: the first copy fails, with nothing yet to undo. */
    if (id == NULL || name == NULL || description == NULL || language == NULL || ownerList == NULL ||
        userList == NULL || messageList == NULL)
        return NULL;
    int built = 0;
    if (ZelStringConstructCopy(&info->id, id) != NULL && ++built && ZelStringConstructCopy(&info->name, name) != NULL &&
        ++built && ZelStringConstructCopy(&info->description, description) != NULL && ++built &&
        ZelStringConstructCopy(&info->language, language) != NULL && ++built &&
        ZelVectorConstructCopy(QuiloStringVector(&info->ownerList), QuiloStringVector(ownerList)) != NULL && ++built &&
        ZelVectorConstructCopy(QuiloStringVector(&info->userList), QuiloStringVector(userList)) != NULL && ++built &&
        ZelVectorConstructCopy(Messages_(&info->messageList), Messages_(messageList)) != NULL && ++built)
    {
        SetScalars_(info, type, isPublic, isFavorite, numUsers, creationTime);
        return info;
    }
    DestructOwned_(info, built);
    return NULL;
}

QuiloRoomInfo* QuiloRoomInfoConstructDefault(QuiloRoomInfo* info, ZelAllocator* allocator)
{
    if (info == NULL)
        return NULL;
    ZelStringConstructDefault(&info->id, allocator);
    ZelStringConstructDefault(&info->name, allocator);
    ZelStringConstructDefault(&info->description, allocator);
    ZelStringConstructDefault(&info->language, allocator);
    ZelVectorConstructDefault(QuiloStringVector(&info->ownerList), allocator);
    ZelVectorConstructDefault(QuiloStringVector(&info->userList), allocator);
    ZelVectorConstructDefault(Messages_(&info->messageList), allocator);
    SetScalars_(info, QUILO_ROOMTYPE_Conversation, ZEL_FALSE, ZEL_FALSE, 0, 0);
    return info;
}

QuiloRoomInfo* QuiloRoomInfoConstructCopy(QuiloRoomInfo* info, const QuiloRoomInfo* other)
{
    if (info == NULL || other == NULL)
        return NULL;
    return QuiloRoomInfoConstruct(info, &other->id, &other->name, &other->description, &other->language, other->type,
                                  other->isPublic, other->isFavorite, other->numUsers, &other->ownerList,
                                  &other->userList, &other->messageList, other->creationTime);
}

QuiloRoomInfo* QuiloRoomInfoAssign(QuiloRoomInfo* info, const QuiloRoomInfo* other)
{
    if (info == NULL || other == NULL)
        return NULL;
    if (info == other)
        return info;
    if (ZelStringAssign(&info->id, &other->id) == NULL || ZelStringAssign(&info->name, &other->name) == NULL ||
        ZelStringAssign(&info->description, &other->description) == NULL ||
        ZelStringAssign(&info->language, &other->language) == NULL ||
        ZelVectorAssign(QuiloStringVector(&info->ownerList), QuiloStringVector(&other->ownerList)) == NULL ||
        ZelVectorAssign(QuiloStringVector(&info->userList), QuiloStringVector(&other->userList)) == NULL ||
        ZelVectorAssign(Messages_(&info->messageList), Messages_(&other->messageList)) == NULL)
        return NULL;
    SetScalars_(info, other->type, other->isPublic, other->isFavorite, other->numUsers, other->creationTime);
    return info;
}

void QuiloRoomInfoDestruct(QuiloRoomInfo* info)
{
    if (info == NULL)
        return;
    DestructOwned_(info, kOwnedFields_);
}
