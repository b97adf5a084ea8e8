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

/* The sender's participant id (NULL without a sender) and whether the local user sent it. */
const ZelString* QuiloCallMessageGetSenderId_(const ZelSharedPtr* clientMessage);
ZelBool QuiloCallMessageIsFromSelf_(const ZelSharedPtr* clientMessage);

#endif
