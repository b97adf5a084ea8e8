#ifndef QUILO_QUILOROOMINFO_H
#define QUILO_QUILOROOMINFO_H

/* A room as a room search or a list of recent or favourite rooms reports it, with its recent
   messages; copied by value. Constructs and copies return NULL when memory runs out and leave
   nothing behind. */

#include "QuiloChatMessage.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QuiloRoomType
{
    QUILO_ROOMTYPE_Unknown = 0,
    QUILO_ROOMTYPE_Conversation = 1,
    QUILO_ROOMTYPE_Topic = 2,
    QUILO_ROOMTYPE_Scheduled = 3
} QuiloRoomType;

typedef struct QuiloRoomInfo
{
    ZelString id;
    ZelString name;
    ZelString description;
    ZelString language;
    QuiloRoomType type;
    ZelBool isPublic;
    ZelBool isFavorite;
    uint32_t numUsers;
    ZelVector_ZelString ownerList;
    ZelVector_ZelString userList;
    ZelVector_QuiloChatMessage messageList;
    int64_t creationTime;
} QuiloRoomInfo;

typedef struct ZelVector_QuiloRoomInfo
{
    ZelAllocator* allocator;
    QuiloRoomInfo* begin;
    QuiloRoomInfo* end;
    QuiloRoomInfo* capacityEnd;
} ZelVector_QuiloRoomInfo;

/* Each string and vector is copied with its own allocator. */
QuiloRoomInfo* QuiloRoomInfoConstruct(QuiloRoomInfo* info, const ZelString* id, const ZelString* name,
                                      const ZelString* description, const ZelString* language, QuiloRoomType type,
                                      ZelBool isPublic, ZelBool isFavorite, uint32_t numUsers,
                                      const ZelVector_ZelString* ownerList, const ZelVector_ZelString* userList,
                                      const ZelVector_QuiloChatMessage* messageList, int64_t creationTime);
/* Empty texts and lists, type Conversation. */
QuiloRoomInfo* QuiloRoomInfoConstructDefault(QuiloRoomInfo* info, ZelAllocator* allocator);
QuiloRoomInfo* QuiloRoomInfoConstructCopy(QuiloRoomInfo* info, const QuiloRoomInfo* other);
/* A failure leaves the fields assigned so far changed. */
QuiloRoomInfo* QuiloRoomInfoAssign(QuiloRoomInfo* info, const QuiloRoomInfo* other);
void QuiloRoomInfoDestruct(QuiloRoomInfo* info);

ZelVector_QuiloRoomInfo* ZelVector_QuiloRoomInfoConstructN(ZelVector_QuiloRoomInfo* vector, size_t count, const QuiloRoomInfo* value, ZelAllocator* allocator);
ZelVector_QuiloRoomInfo* ZelVector_QuiloRoomInfoConstructRange(ZelVector_QuiloRoomInfo* vector, const QuiloRoomInfo* first, const QuiloRoomInfo* last, ZelAllocator* allocator);
ZelVector_QuiloRoomInfo* ZelVector_QuiloRoomInfoConstructCopy(ZelVector_QuiloRoomInfo* vector, const ZelVector_QuiloRoomInfo* source);
void ZelVector_QuiloRoomInfoDestruct(ZelVector_QuiloRoomInfo* vector);
ZelVector_QuiloRoomInfo* ZelVector_QuiloRoomInfoAssign(ZelVector_QuiloRoomInfo* vector, const ZelVector_QuiloRoomInfo* source);
ZelBool ZelVector_QuiloRoomInfoSwap(ZelVector_QuiloRoomInfo* a, ZelVector_QuiloRoomInfo* b);
ZelBool ZelVector_QuiloRoomInfoReserve(ZelVector_QuiloRoomInfo* vector, size_t count);
ZelBool ZelVector_QuiloRoomInfoPushBack(ZelVector_QuiloRoomInfo* vector, const QuiloRoomInfo* value);
QuiloRoomInfo* ZelVector_QuiloRoomInfoInsert(ZelVector_QuiloRoomInfo* vector, QuiloRoomInfo* position, const QuiloRoomInfo* value);
ZelBool ZelVector_QuiloRoomInfoInsertN(ZelVector_QuiloRoomInfo* vector, QuiloRoomInfo* position, size_t count, const QuiloRoomInfo* value);
ZelBool ZelVector_QuiloRoomInfoInsertRange(ZelVector_QuiloRoomInfo* vector, QuiloRoomInfo* position, const QuiloRoomInfo* first, const QuiloRoomInfo* last);
QuiloRoomInfo* ZelVector_QuiloRoomInfoErase(ZelVector_QuiloRoomInfo* vector, QuiloRoomInfo* position);
QuiloRoomInfo* ZelVector_QuiloRoomInfoEraseRange(ZelVector_QuiloRoomInfo* vector, QuiloRoomInfo* first, QuiloRoomInfo* last);
void ZelVector_QuiloRoomInfoClear(ZelVector_QuiloRoomInfo* vector);
ZelBool ZelVector_QuiloRoomInfoResize(ZelVector_QuiloRoomInfo* vector, size_t count, const QuiloRoomInfo* value);

#ifdef __cplusplus
}
#endif

#endif
