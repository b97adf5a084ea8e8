/*
 * Carries chat messages through the C interface, singly and in growable arrays. A message holds
 * its own copies of two strings, so it is duplicated with the construct-copy or assign function,
 * not by plain struct assignment, and is destructed once when done with. The arrays store whole
 * messages side by side, and callers name a place in one by a pointer into its storage.
 */
#ifndef QUILO_QUILOCHATMESSAGE_H
#define QUILO_QUILOCHATMESSAGE_H

/* One chat message of a room or a call, copied by value. Constructs and copies return NULL when
   memory runs out and leave nothing behind. */

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QuiloChatMessageSenderType
{
    QUILO_CHATMESSAGESENDERTYPE_User = 0,
    QUILO_CHATMESSAGESENDERTYPE_Room = 1,
    QUILO_CHATMESSAGESENDERTYPE_System = 2,
    QUILO_CHATMESSAGESENDERTYPE_None = 3
} QuiloChatMessageSenderType;

/* Start and stop notices share the struct with ordinary chat, so test the type before treating a
   message as something a person wrote. */
typedef enum QuiloChatMessageType
{
    QUILO_CHATMESSAGETYPE_Chat = 0,
    QUILO_CHATMESSAGETYPE_MediaStart = 1,
    QUILO_CHATMESSAGETYPE_MediaStop = 2
} QuiloChatMessageType;

typedef struct QuiloChatMessage
{
    ZelString userId; /* empty when no sender is given */
    QuiloChatMessageSenderType senderType;
    int64_t id;
    ZelString body;
    QuiloChatMessageType type;
    int64_t timestamp;
} QuiloChatMessage;

/* Live messages run from begin up to, but not including, end; the room from end to capacityEnd is
   spare. With 3 messages in room for 4, end - begin is 3 and capacityEnd - begin is 4. */
typedef struct ZelVector_QuiloChatMessage
{
    ZelAllocator* allocator;
    QuiloChatMessage* begin;
    QuiloChatMessage* end;
    QuiloChatMessage* capacityEnd;
} ZelVector_QuiloChatMessage;

/* userId may be NULL; both strings are copied with the allocator. */
QuiloChatMessage* QuiloChatMessageConstruct(QuiloChatMessage* message, const ZelString* userId,
                                            QuiloChatMessageSenderType senderType, int64_t id, const ZelString* body,
                                            QuiloChatMessageType type, int64_t timestamp, ZelAllocator* allocator);
QuiloChatMessage* QuiloChatMessageConstructCopy(QuiloChatMessage* message, const QuiloChatMessage* other);
/* The target must already be constructed, unlike the raw memory a construct fills. */
QuiloChatMessage* QuiloChatMessageAssign(QuiloChatMessage* message, const QuiloChatMessage* other);
void QuiloChatMessageDestruct(QuiloChatMessage* message);

ZelVector_QuiloChatMessage* ZelVector_QuiloChatMessageConstructN(ZelVector_QuiloChatMessage* vector, size_t count, const QuiloChatMessage* value, ZelAllocator* allocator);
ZelVector_QuiloChatMessage* ZelVector_QuiloChatMessageConstructRange(ZelVector_QuiloChatMessage* vector, const QuiloChatMessage* first, const QuiloChatMessage* last, ZelAllocator* allocator);
ZelVector_QuiloChatMessage* ZelVector_QuiloChatMessageConstructCopy(ZelVector_QuiloChatMessage* vector, const ZelVector_QuiloChatMessage* source);
void ZelVector_QuiloChatMessageDestruct(ZelVector_QuiloChatMessage* vector);
ZelVector_QuiloChatMessage* ZelVector_QuiloChatMessageAssign(ZelVector_QuiloChatMessage* vector, const ZelVector_QuiloChatMessage* source);
ZelBool ZelVector_QuiloChatMessageSwap(ZelVector_QuiloChatMessage* a, ZelVector_QuiloChatMessage* b);
ZelBool ZelVector_QuiloChatMessageReserve(ZelVector_QuiloChatMessage* vector, size_t count);
ZelBool ZelVector_QuiloChatMessagePushBack(ZelVector_QuiloChatMessage* vector, const QuiloChatMessage* value);
/* Position points into this vector, so begin + 1 puts the value second. Growth can move the
   storage: take positions and element pointers afresh afterwards. */
QuiloChatMessage* ZelVector_QuiloChatMessageInsert(ZelVector_QuiloChatMessage* vector, QuiloChatMessage* position, const QuiloChatMessage* value);
ZelBool ZelVector_QuiloChatMessageInsertN(ZelVector_QuiloChatMessage* vector, QuiloChatMessage* position, size_t count, const QuiloChatMessage* value);
ZelBool ZelVector_QuiloChatMessageInsertRange(ZelVector_QuiloChatMessage* vector, QuiloChatMessage* position, const QuiloChatMessage* first, const QuiloChatMessage* last);
QuiloChatMessage* ZelVector_QuiloChatMessageErase(ZelVector_QuiloChatMessage* vector, QuiloChatMessage* position);
QuiloChatMessage* ZelVector_QuiloChatMessageEraseRange(ZelVector_QuiloChatMessage* vector, QuiloChatMessage* first, QuiloChatMessage* last);
void ZelVector_QuiloChatMessageClear(ZelVector_QuiloChatMessage* vector);
/* Value matters only for growth: going from 2 to 5 needs three copies of it, going down to 1 needs
   none. */
ZelBool ZelVector_QuiloChatMessageResize(ZelVector_QuiloChatMessage* vector, size_t count, const QuiloChatMessage* value);

#ifdef __cplusplus
}
#endif

#endif
