/*
 * Turns one room message into the model's chat-message handle: a given participant supplies the
 * sender's id, name, contact and locality and always counts as a user, while senderKind matters
 * only without a participant; the id is added last.
 */
#include "xmpp/ZelXmppMembershipMessages.h"

#include "model/contacts/ZelChatMessage.h"

ZelSharedPtr* ZelXmppMembershipChatMessageConstruct_(ZelSharedPtr* handle, const ZelMembershipParticipant* p,
                                                     uint32_t senderKind, const char* text, int32_t type,
                                                     const int64_t* timestamp, const int64_t* id,
                                                     ZelAllocator* allocator)
{
    ZelChatMessage* made =
        p == NULL ? ZelChatMessageConstructWithoutSender(handle, senderKind, text, type, timestamp, allocator)
                  : ZelChatMessageConstruct(handle, ZelStringCStr(&p->id), p->hasUserId ? ZelStringCStr(&p->userId) : NULL,
                                            p->isLocal, ZelStringCStr(&p->name), p->hasContact ? &p->contact : NULL,
                                            ZelMessageSenderType_User, text, type, timestamp, allocator);
    // Skipped for a NULL id, which leaves the message without one, and after a failed
    // construction, when there is no message to set it on.
    if (made != NULL && id != NULL)
        ZelChatMessageSetId(made, *id);
    return made;
}
