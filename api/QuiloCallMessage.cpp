#include "api/QuiloCallMessage.h"

#include "model/contacts/ZelChatMessage.h"

void QuiloCallMessageGetTypes_(const ZelSharedPtr* clientMessage, QuiloChatMessageSenderType* senderType,
                               QuiloChatMessageType* type)
{
    const uint32_t sender = ZelChatMessageGetSenderType(clientMessage);
    const int32_t kind = ZelChatMessageGetType(clientMessage);
    *senderType = sender <= QUILO_CHATMESSAGESENDERTYPE_None ? static_cast<QuiloChatMessageSenderType>(sender)
                                                             : QUILO_CHATMESSAGESENDERTYPE_None;
    *type = kind >= QUILO_CHATMESSAGETYPE_Chat && kind <= QUILO_CHATMESSAGETYPE_MediaStop
                ? static_cast<QuiloChatMessageType>(kind)
                : QUILO_CHATMESSAGETYPE_Chat;
}

QuiloChatMessage* QuiloCallMessageConstructChatMessage_(QuiloChatMessage* message, const ZelSharedPtr* clientMessage,
                                                        ZelAllocator* allocator)
{
    if (clientMessage == NULL || clientMessage->object == NULL)
        return NULL;
    QuiloChatMessageSenderType sender;
    QuiloChatMessageType type;
    QuiloCallMessageGetTypes_(clientMessage, &sender, &type);
    const int64_t* timestamp = ZelChatMessageGetTimestamp(clientMessage);
    return QuiloChatMessageConstruct(message, ZelChatMessageGetSenderUserId(clientMessage), sender,
                                     ZelChatMessageGetId(clientMessage), ZelChatMessageGetBody(clientMessage),
                                     type, timestamp != NULL ? *timestamp : 0, allocator);
}

const ZelString* QuiloCallMessageGetSenderId_(const ZelSharedPtr* clientMessage)
{
    return clientMessage != NULL && clientMessage->object != NULL ? ZelChatMessageGetSenderId(clientMessage) : NULL;
}

ZelBool QuiloCallMessageIsFromSelf_(const ZelSharedPtr* clientMessage)
{
    return clientMessage != NULL && clientMessage->object != NULL ? ZelChatMessageIsFromSelf(clientMessage) : ZEL_FALSE;
}
