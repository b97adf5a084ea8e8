#ifndef XMPP_ZELXMPPSERVICEMESSAGES_H
#define XMPP_ZELXMPPSERVICEMESSAGES_H

#include "Zel/Os/ZelSharedPtr.h"
#include "model/contacts/ZelContact.h"

/* The received-message records of the data model, made from what a message stanza carried. Apart
   from the service's source, as the signaling tables name the chat message by an opaque record. */

/* A contact makes the sender that contact's; without one the sender is the system's. id, userId and
   contact may be NULL. */
ZelSharedPtr* ZelXmppServiceChatMessageConstruct_(ZelSharedPtr* handle, const char* id, const char* userId,
                                                  const ZelContact* contact, const char* text, int32_t type,
                                                  ZelAllocator* allocator);
/* The commands of a camera-control element in order, up to the first unknown one; NULL when none
   converts. */
ZelSharedPtr* ZelXmppServiceFeccMessageConstruct_(ZelSharedPtr* handle, const char* id, const char* userId,
                                                  const ZelContact* contact, const ZelSharedPtr* fecc,
                                                  ZelAllocator* allocator);

#endif
