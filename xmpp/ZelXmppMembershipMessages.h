#ifndef XMPP_ZELXMPPMEMBERSHIPMESSAGES_H
#define XMPP_ZELXMPPMEMBERSHIPMESSAGES_H

#include "Zel/Os/ZelSharedPtr.h"
#include "model/session/ZelParticipant.h"

/* A membership's chat-message records of the data model, apart from its other sources, as the
   signaling tables name the chat message by an opaque record. */

/* From the participant, or without one (NULL) from the room (sender kind 1) or unknown (2); a NULL
   timestamp stands for now, a NULL id for none. */
ZelSharedPtr* ZelXmppMembershipChatMessageConstruct_(ZelSharedPtr* handle, const ZelMembershipParticipant* sender,
                                                     uint32_t senderKind, const char* text, int32_t type,
                                                     const int64_t* timestamp, const int64_t* id,
                                                     ZelAllocator* allocator);

#endif
