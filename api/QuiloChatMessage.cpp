#include "api/QuiloChatMessage.h"
#include "api/QuiloCVector.h"

QUILO_C_VECTOR_OPS_(QuiloChatMessage)

QuiloChatMessage* QuiloChatMessageConstruct(QuiloChatMessage* message, const ZelString* userId,
                                            QuiloChatMessageSenderType senderType, int64_t id, const ZelString* body,
                                            QuiloChatMessageType type, int64_t timestamp, ZelAllocator* allocator)
{
    if (message == NULL)
        return NULL;
    if ((userId != NULL ? ZelStringConstructCStrLen(&message->userId, ZelStringCStr(userId), ZelStringLength(userId),
                                                    allocator)
                        : ZelStringConstructDefault(&message->userId, allocator)) == NULL)
        return NULL;
    /* No body cannot be copied: the same failure as a copy that runs out of memory. */
    if (body == NULL || ZelStringConstructCStrLen(&message->body, ZelStringCStr(body), ZelStringLength(body),
                                                  allocator) == NULL)
    {
        ZelStringDestruct(&message->userId);
        return NULL;
    }
    message->senderType = senderType;
    message->id = id;
    message->type = type;
    message->timestamp = timestamp;
    return message;
}

QuiloChatMessage* QuiloChatMessageConstructCopy(QuiloChatMessage* message, const QuiloChatMessage* other)
{
    if (message == NULL || other == NULL)
        return NULL;
    if (ZelStringConstructCopy(&message->userId, &other->userId) == NULL)
        return NULL;
    message->senderType = other->senderType;
    message->id = other->id;
    message->type = other->type;
    message->timestamp = other->timestamp;
    if (ZelStringConstructCopy(&message->body, &other->body) == NULL)
    {
        ZelStringDestruct(&message->userId);
        return NULL;
    }
    return message;
}

QuiloChatMessage* QuiloChatMessageAssign(QuiloChatMessage* message, const QuiloChatMessage* other)
{
    if (message == NULL || other == NULL)
        return NULL;
    if (ZelStringAssign(&message->userId, &other->userId) == NULL || ZelStringAssign(&message->body, &other->body) == NULL)
        return NULL;
    message->senderType = other->senderType;
    message->id = other->id;
    message->type = other->type;
    message->timestamp = other->timestamp;
    return message;
}

void QuiloChatMessageDestruct(QuiloChatMessage* message)
{
    if (message == NULL)
        return;
    ZelStringDestruct(&message->body);
    ZelStringDestruct(&message->userId);
}
