#include "api/QuiloCallMessage.h"

#include "model/contacts/ZelChatMessage.h"

QuiloChatMessage* QuiloCallMessageConstructChatMessage_(QuiloChatMessage* message, const ZelSharedPtr* clientMessage,
                                                        ZelAllocator* allocator)
{
    if (clientMessage == NULL || clientMessage->object == NULL)
        return NULL;
    const uint32_t sender = ZelChatMessageGetSenderType(clientMessage);
    const int32_t type = ZelChatMessageGetType(clientMessage);
    const int64_t* timestamp = ZelChatMessageGetTimestamp(clientMessage);
    return QuiloChatMessageConstruct(
        message, ZelChatMessageGetSenderUserId(clientMessage),
        sender <= QUILO_CHATMESSAGESENDERTYPE_None ? static_cast<QuiloChatMessageSenderType>(sender)
                                                   : QUILO_CHATMESSAGESENDERTYPE_None,
        ZelChatMessageGetId(clientMessage), ZelChatMessageGetBody(clientMessage),
        type >= QUILO_CHATMESSAGETYPE_Chat && type <= QUILO_CHATMESSAGETYPE_MediaStop
            ? static_cast<QuiloChatMessageType>(type)
            : QUILO_CHATMESSAGETYPE_Chat,
        timestamp != NULL ? *timestamp : 0, allocator);
}

const ZelString* QuiloCallMessageGetSenderId_(const ZelSharedPtr* clientMessage)
{
    return clientMessage != NULL && clientMessage->object != NULL ? ZelChatMessageGetSenderId(clientMessage) : NULL;
}

ZelBool QuiloCallMessageIsFromSelf_(const ZelSharedPtr* clientMessage)
{
    return clientMessage != NULL && clientMessage->object != NULL ? ZelChatMessageIsFromSelf(clientMessage) : ZEL_FALSE;
}
