#include "model/contacts/ZelChatMessage.h"

/* Kept apart from the signaling tables, which name the model's chat handle by an opaque record. */
ZelSharedPtr* ZelPortalMembershipChatMessage_(ZelSharedPtr* handle, const char* id, ZelBool fromSelf,
                                              const char* name, const ZelContact* contact, const char* text,
                                              int64_t timestamp, ZelAllocator* allocator)
{
    return ZelChatMessageConstruct(handle, id, id, fromSelf, name, contact, 0, text, 0, &timestamp,
                                   allocator);
}
