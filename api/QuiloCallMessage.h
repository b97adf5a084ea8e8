#ifndef API_QUILOCALLMESSAGE_H
#define API_QUILOCALLMESSAGE_H

#include "api/include/quilo/QuiloChatMessage.h"
#include "Zel/Os/ZelSharedPtr.h"

/* The public chat message of a client chat message (the client layer's shared message handle):
   its sender's user id (empty without one), sender type, id, body, type and time. Apart from the
   call so that the client layer's two names for a chat message never meet in one unit. Null when
   the handle is empty or memory runs out. */
QuiloChatMessage* QuiloCallMessageConstructChatMessage_(QuiloChatMessage* message, const ZelSharedPtr* clientMessage,
                                                        ZelAllocator* allocator);

/* Its sender type and message type as the public enumerations carry them (None and Chat for values
   outside them); the handle must not be empty. */
void QuiloCallMessageGetTypes_(const ZelSharedPtr* clientMessage, QuiloChatMessageSenderType* senderType,
                               QuiloChatMessageType* type);

/* The sender's participant id (NULL without a sender) and whether the local user sent it. */
const ZelString* QuiloCallMessageGetSenderId_(const ZelSharedPtr* clientMessage);
ZelBool QuiloCallMessageIsFromSelf_(const ZelSharedPtr* clientMessage);

#endif
