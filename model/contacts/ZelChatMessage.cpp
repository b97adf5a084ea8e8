/*
 * Builds, shares and reads two kinds of message, chat and camera control, each as a body behind a
 * ZelSharedPtr handle. One template holds the sender logic for both body layouts, and the public
 * sender functions forward to it. Construction allocates a body, builds its members in order and
 * then wraps it in the handle; a failure at any of these stages undoes the earlier ones and gives
 * null. Getters cast the handle's object and read it unchecked, so they need a handle whose
 * construction succeeded, and the pointers they return are borrowed from the body.
 */
#include "model/contacts/ZelChatMessage.h"

#include "Zel/Os/ZelTime.h"

/* The sender's members, shared by the camera-control message's sender part and the chat message,
   which name its id and local flag after the room membership. */
template <typename R, ZelString R::*Id, uint8_t R::*FromSelf, typename Type, Type R::*SenderType>
struct Sender_
{
    // Builds the three strings, then the optional contact, then the plain members. The id, flag
    // and type are reached through member pointers because the two structs name them differently.
    // After a null return nothing is left built, so the caller must not destruct r.
    static R* Construct(R* r, const char* id, const char* userId, ZelBool fromSelf, const char* name,
                        const ZelContact* contact, uint32_t senderType, ZelAllocator* allocator)
    {
        // A null text becomes "" so that the string is constructed either way, and Destruct can
        // release it without knowing whether a text was given.
        if (ZelStringConstructCStr(&(r->*Id), id != NULL ? id : "", allocator) == NULL)
            return NULL;
        if (ZelStringConstructCStr(&r->userId, userId != NULL ? userId : "", allocator) == NULL)
        {
            // Later members are still raw memory here, so only the strings built so far are
            // released, not the whole sender.
            ZelStringDestruct(&(r->*Id));
            return NULL;
        }
        if (ZelStringConstructCStr(&r->name, name != NULL ? name : "", allocator) == NULL)
        {
            ZelStringDestruct(&r->userId);
            ZelStringDestruct(&(r->*Id));
            return NULL;
        }
        // Cleared before the contact copy is tried, because Destruct reads this flag on the
        // failure path below and must not touch a contact that was never built.
        r->hasContact = 0;
        if (contact != NULL)
        {
            if (ZelContactConstructCopy(&r->contact, contact) == NULL)
            {
                // All three strings exist by now and hasContact is still 0, so the full Destruct
                // does exactly the undo that is needed.
                Destruct(r);
                return NULL;
            }
            // Raised only once the copy has succeeded, since the flag is what makes the contact
            // readable and destructible.
            r->hasContact = 1;
        }
        // Folds any nonzero flag to 1 for the one-byte member.
        r->*FromSelf = fromSelf ? 1 : 0;
        // The chat body keeps the type signed and the camera-control sender keeps it unsigned; the
        // enum's values 0 to 3 fit both, and GetType casts back.
        r->*SenderType = (Type)senderType;
        return r;
    }
    // Releases in reverse order of construction. It needs all three strings built and hasContact
    // set to either value.
    static void Destruct(R* r)
    {
        if (r->hasContact)
            ZelContactDestruct(&r->contact);
        ZelStringDestruct(&r->name);
        ZelStringDestruct(&r->userId);
        ZelStringDestruct(&(r->*Id));
    }
    // An empty id is reported as null, so callers test the pointer instead of the size. GetUserId
    // follows the same rule, while GetName does not.
    static const ZelString* GetId(const R* r) { return (r->*Id).size != 0 ? &(r->*Id) : NULL; }
    static const ZelString* GetUserId(const R* r) { return r->userId.size != 0 ? &r->userId : NULL; }
    // Falls back from the name to the contact's display name and then to the id. With an empty
    // name and a contact that has only the nickname "Desk", the result is "Desk"; with no contact
    // it is the id member itself, which may be an empty string.
    static const ZelString* GetName(const R* r)
    {
        if (r->name.size != 0)
            return &r->name;
        if (r->hasContact)
            return ZelContactGetDisplayName(&r->contact);
        return &(r->*Id);
    }
    static const ZelContact* GetContact(const R* r) { return r->hasContact ? &r->contact : NULL; }
    static ZelBool IsFromSelf(const R* r) { return r->*FromSelf ? ZEL_TRUE : ZEL_FALSE; }
    static uint32_t GetType(const R* r) { return (uint32_t)(r->*SenderType); }
};

// Sender logic for the sender struct embedded in the camera-control body.
typedef Sender_<ZelMessageSender, &ZelMessageSender::id, &ZelMessageSender::fromSelf, uint32_t,
                &ZelMessageSender::senderType>
    PartSender_;
// Sender logic laid directly over the chat body. Here the sender's id is participantId, because
// the body's own id member is the numeric message id; this is why the template takes the id as a
// parameter and does not name it.
typedef Sender_<ZelMembershipChatMessage, &ZelMembershipChatMessage::participantId,
                &ZelMembershipChatMessage::isLocal, int32_t, &ZelMembershipChatMessage::senderType>
    ChatSender_;

ZelMessageSender* ZelMessageSenderConstruct(ZelMessageSender* sender, const char* id, const char* userId,
                                            ZelBool fromSelf, const char* name, const ZelContact* contact,
                                            uint32_t senderType, ZelAllocator* allocator)
{
    return PartSender_::Construct(sender, id, userId, fromSelf, name, contact, senderType, allocator);
}

// Must follow a successful ZelMessageSenderConstruct; the camera-control body calls it both in its
// destructor and when a later member fails to build.
void ZelMessageSenderDestruct(ZelMessageSender* sender) { PartSender_::Destruct(sender); }
const ZelString* ZelMessageSenderGetId(const ZelMessageSender* sender) { return PartSender_::GetId(sender); }
const ZelString* ZelMessageSenderGetUserId(const ZelMessageSender* sender) { return PartSender_::GetUserId(sender); }
const ZelString* ZelMessageSenderGetName(const ZelMessageSender* sender) { return PartSender_::GetName(sender); }
const ZelContact* ZelMessageSenderGetContact(const ZelMessageSender* sender) { return PartSender_::GetContact(sender); }
ZelBool ZelMessageSenderIsFromSelf(const ZelMessageSender* sender) { return PartSender_::IsFromSelf(sender); }
uint32_t ZelMessageSenderGetType(const ZelMessageSender* sender) { return PartSender_::GetType(sender); }

/* A body from the allocator, built by build(body) and wrapped by wrap; when the wrap fails the body
   is destructed and given back by deleter. */
template <typename Body, typename Build>
static ZelSharedPtr* ConstructNew_(ZelSharedPtr* handle,
                                   ZelSharedPtr* (*wrap)(ZelSharedPtr*, Body*, ZelAllocator*),
                                   ZelSharedPtrDeleter deleter, ZelAllocator* allocator, Build build)
{
    // Nothing has been written to the handle at this point, nor when the build below fails.
    Body* body = ZelAllocatorNew_<Body>(allocator);
    if (body == NULL)
        return NULL;
    // The build function releases its own partial work before it returns null, so only the memory
    // is given back here. Running the deleter instead would destruct members that are no longer
    // built.
    if (build(body) == NULL)
    {
        ZelAllocatorDeallocate(allocator, body, sizeof *body);
        return NULL;
    }
    if (wrap(handle, body, allocator) != NULL)
        return handle;
    // A failed wrap leaves the complete body with this function, so the deleter can both destruct
    // it and free it. It is called on the body directly and does not depend on the state of the
    // handle.
    deleter(body, allocator);
    // Leaves the caller an empty handle together with the null result.
    ZelSharedPtrConstructDefault(handle);
    return NULL;
}

// Adapts a typed destruct function to the untyped deleter signature. Body fixes both the cast and
// the size given back, so the pointer must be a Body that was allocated with sizeof(Body) from
// this same allocator. The destruct has to come first, while the memory still belongs to the body.
template <typename Body, void (*Destruct)(Body*)>
static void DeleteBody_(void* body, ZelAllocator* allocator)
{
    Destruct(static_cast<Body*>(body));
    ZelAllocatorDeallocate(allocator, body, sizeof(Body));
}

// The single wrap behind all the handle constructors here. On failure it neither destructs nor
// frees the body, which lets ConstructNew_ run the deleter exactly once.
static ZelSharedPtr* WrapWithDeleter_(ZelSharedPtr* handle, void* body, ZelSharedPtrDeleter deleter,
                                      ZelAllocator* allocator)
{
    if (ZelSharedPtrConstruct(handle, body, deleter, allocator) != NULL)
        return handle;
    // The failed handle must not keep a count pointer that it does not own.
    handle->refCount = NULL;
    return NULL;
}

// Builds the sender part first, then the text, then the plain members that cannot fail. As with
// the sender, a null return leaves only raw memory behind.
ZelMembershipChatMessage* ZelChatMessageBodyConstruct(ZelMembershipChatMessage* body, const char* id,
                                                      const char* userId, ZelBool fromSelf, const char* name,
                                                      const ZelContact* contact, uint32_t senderType,
                                                      const char* text, int32_t type,
                                                      const int64_t* timestamp, ZelAllocator* allocator)
{
    if (ChatSender_::Construct(body, id, userId, fromSelf, name, contact, senderType, allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&body->body, text != NULL ? text : "", allocator) == NULL)
    {
        // The sender part is complete at this point, contact included, so its own destruct undoes
        // it.
        ChatSender_::Destruct(body);
        return NULL;
    }
    body->type = type;
    body->id = 0;
    // Only a null pointer asks for the current time; a pointer to 0 is kept as the timestamp 0.
    body->timestamp = timestamp != NULL ? *timestamp : ZelTimeGetCurrentWallTime();
    return body;
}

// Releases the text before the sender, the reverse of construction, and leaves the memory itself
// to the deleter.
void ZelChatMessageBodyDestruct(ZelMembershipChatMessage* body)
{
    ZelStringDestruct(&body->body);
    ChatSender_::Destruct(body);
}

// Lets the caller choose how the body is released; the deleter must match the way the body was
// allocated.
ZelChatMessage* ZelSharedPtr_ZelMembershipChatMessageConstructWithDeleter(ZelChatMessage* handle,
                                                                          ZelMembershipChatMessage* body,
                                                                          ZelSharedPtrDeleter deleter,
                                                                          ZelAllocator* allocator)
{
    return WrapWithDeleter_(handle, body, deleter, allocator);
}

// Same template instance as ZelSharedPtr_ZelChatMessageDeleter_, so either deleter releases a chat
// body in the same way.
void ZelMembershipChatMessageDelete(void* body, ZelAllocator* allocator)
{
    DeleteBody_<ZelMembershipChatMessage, ZelChatMessageBodyDestruct>(body, allocator);
}

ZelChatMessage* ZelSharedPtr_ZelMembershipChatMessageConstruct(ZelChatMessage* handle,
                                                               ZelMembershipChatMessage* body,
                                                               ZelAllocator* allocator)
{
    return WrapWithDeleter_(handle, body, ZelMembershipChatMessageDelete, allocator);
}

ZelChatMessage* ZelSharedPtr_ZelChatMessageConstructWithDeleter(ZelChatMessage* handle,
                                                                ZelMembershipChatMessage* body,
                                                                ZelSharedPtrDeleter deleter,
                                                                ZelAllocator* allocator)
{
    return WrapWithDeleter_(handle, body, deleter, allocator);
}

void ZelSharedPtr_ZelChatMessageDeleter_(void* body, ZelAllocator* allocator)
{
    DeleteBody_<ZelMembershipChatMessage, ZelChatMessageBodyDestruct>(body, allocator);
}

// Ties the body to the chat deleter, so the body must have come from this allocator with its
// members fully built.
ZelChatMessage* ZelSharedPtr_ZelChatMessageConstruct(ZelChatMessage* handle, ZelMembershipChatMessage* body,
                                                     ZelAllocator* allocator)
{
    return WrapWithDeleter_(handle, body, ZelSharedPtr_ZelChatMessageDeleter_, allocator);
}

// The one allocator serves the body, its strings and the handle, so it has to outlive every handle
// to the message.
ZelChatMessage* ZelChatMessageConstruct(ZelChatMessage* handle, const char* id, const char* userId,
                                        ZelBool fromSelf, const char* name, const ZelContact* contact,
                                        uint32_t senderType, const char* text, int32_t type,
                                        const int64_t* timestamp, ZelAllocator* allocator)
{
    // The deleter named here must be the one the wrap function installs, so that a body is
    // released alike after a failed wrap and after its last handle goes. The lambda may capture by
    // reference because it runs before this call returns.
    return ConstructNew_<ZelMembershipChatMessage>(handle, ZelSharedPtr_ZelChatMessageConstruct,
                                                   ZelSharedPtr_ZelChatMessageDeleter_, allocator,
                                                   [&](ZelMembershipChatMessage* body)
                                                   {
                                                       return ZelChatMessageBodyConstruct(
                                                           body, id, userId, fromSelf, name, contact,
                                                           senderType, text, type, timestamp, allocator);
                                                   });
}

// Passes null for the id, user id, name and contact. The getters then give null for the first two
// and for the contact, while the sender name is a non-null empty string. The sender type is still
// the caller's, for example 2 for a system message.
ZelChatMessage* ZelChatMessageConstructWithoutSender(ZelChatMessage* handle, uint32_t senderType,
                                                     const char* text, int32_t type, const int64_t* timestamp,
                                                     ZelAllocator* allocator)
{
    return ZelChatMessageConstruct(handle, NULL, NULL, ZEL_FALSE, NULL, NULL, senderType, text, type, timestamp,
                                   allocator);
}

// Typed view of the handle's object. There is no check for an empty handle, such as the one a
// failed wrap leaves.
static const ZelMembershipChatMessage* Chat_(const ZelChatMessage* handle)
{
    return static_cast<const ZelMembershipChatMessage*>(handle->object);
}

const ZelString* ZelChatMessageGetSenderId(const ZelChatMessage* h) { return ChatSender_::GetId(Chat_(h)); }
const ZelString* ZelChatMessageGetSenderUserId(const ZelChatMessage* h) { return ChatSender_::GetUserId(Chat_(h)); }
// Can return a string inside the contact or the id, not just the stored name, so the result does
// not show whether a name was given.
const ZelString* ZelChatMessageGetSenderName(const ZelChatMessage* h) { return ChatSender_::GetName(Chat_(h)); }
const ZelContact* ZelChatMessageGetSenderContact(const ZelChatMessage* h) { return ChatSender_::GetContact(Chat_(h)); }
ZelBool ZelChatMessageIsFromSelf(const ZelChatMessage* h) { return ChatSender_::IsFromSelf(Chat_(h)); }
uint32_t ZelChatMessageGetSenderType(const ZelChatMessage* h) { return ChatSender_::GetType(Chat_(h)); }
// Unlike the id getters this returns the string even when it is empty, so callers check its size.
const ZelString* ZelChatMessageGetBody(const ZelChatMessage* h) { return &Chat_(h)->body; }
int32_t ZelChatMessageGetType(const ZelChatMessage* h) { return Chat_(h)->type; }
int64_t ZelChatMessageGetId(const ZelChatMessage* h) { return Chat_(h)->id; }
// A pointer fits the optional timestamp that ZelChatMessageConstruct takes, so one message's time
// can be passed straight to another.
const int64_t* ZelChatMessageGetTimestamp(const ZelChatMessage* h) { return &Chat_(h)->timestamp; }

// Writes into the shared body without a lock, so every handle to the same body sees the new id.
void ZelChatMessageSetId(ZelChatMessage* handle, int64_t id)
{
    static_cast<ZelMembershipChatMessage*>(handle->object)->id = id;
}

ZelVector_ZelChatMessage* ZelVector_ZelMembershipChatMessageConstructN(ZelVector_ZelChatMessage* vector,
                                                                       size_t n, const ZelChatMessage* handle,
                                                                       ZelAllocator* allocator)
{
    return ZelVectorConstructN(vector, n, handle, allocator);
}

// Passes a null name and the User type to the sender, so the stored name stays empty. The camera
// id and commands come as built objects, not as C strings, and are copied after the sender.
ZelFeccMessageBody* ZelFeccMessageBodyConstruct(ZelFeccMessageBody* body, const char* id, const char* userId,
                                                ZelBool fromSelf, const ZelContact* contact,
                                                const ZelString* cameraId, const ZelVector_ZelFeccCommand* commands,
                                                ZelAllocator* allocator)
{
    if (ZelMessageSenderConstruct(&body->sender, id, userId, fromSelf, NULL, contact, ZelMessageSenderType_User,
                                  allocator) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&body->cameraId, cameraId) == NULL)
    {
        // Each failure step releases one member more than the step before it: the sender here, the
        // camera id and the sender below.
        ZelMessageSenderDestruct(&body->sender);
        return NULL;
    }
    if (ZelVector_ZelFeccCommandConstructCopy(&body->commands, commands) == NULL)
    {
        ZelStringDestruct(&body->cameraId);
        ZelMessageSenderDestruct(&body->sender);
        return NULL;
    }
    return body;
}

// Undoes the body constructor in reverse: commands, camera id, sender.
void ZelFeccMessageBodyDestruct(ZelFeccMessageBody* body)
{
    ZelVector_ZelFeccCommandDestruct(&body->commands);
    ZelStringDestruct(&body->cameraId);
    ZelMessageSenderDestruct(&body->sender);
}

ZelFeccMessage* ZelSharedPtr_ZelFeccMessageConstructWithDeleter(ZelFeccMessage* handle, ZelFeccMessageBody* body,
                                                                ZelSharedPtrDeleter deleter,
                                                                ZelAllocator* allocator)
{
    return WrapWithDeleter_(handle, body, deleter, allocator);
}

// Installed by ZelSharedPtr_ZelFeccMessageConstruct and also used directly when that wrap fails.
void ZelSharedPtr_ZelFeccMessageDeleter_(void* body, ZelAllocator* allocator)
{
    DeleteBody_<ZelFeccMessageBody, ZelFeccMessageBodyDestruct>(body, allocator);
}

ZelFeccMessage* ZelSharedPtr_ZelFeccMessageConstruct(ZelFeccMessage* handle, ZelFeccMessageBody* body,
                                                     ZelAllocator* allocator)
{
    return WrapWithDeleter_(handle, body, ZelSharedPtr_ZelFeccMessageDeleter_, allocator);
}

// Follows the same allocate, build and wrap path as the chat message, with the same cleanup on
// failure.
ZelFeccMessage* ZelFeccMessageConstruct(ZelFeccMessage* handle, const char* id, const char* userId,
                                        ZelBool fromSelf, const ZelContact* contact, const ZelString* cameraId,
                                        const ZelVector_ZelFeccCommand* commands, ZelAllocator* allocator)
{
    return ConstructNew_<ZelFeccMessageBody>(handle, ZelSharedPtr_ZelFeccMessageConstruct,
                                             ZelSharedPtr_ZelFeccMessageDeleter_, allocator,
                                             [&](ZelFeccMessageBody* body) {
                                                 return ZelFeccMessageBodyConstruct(body, id, userId, fromSelf, contact,
                                                                                    cameraId, commands, allocator);
                                             });
}

// Like Chat_, needs a handle that holds a body.
static const ZelFeccMessageBody* Fecc_(const ZelFeccMessage* handle)
{
    return static_cast<const ZelFeccMessageBody*>(handle->object);
}

const ZelString* ZelFeccMessageGetSenderId(const ZelFeccMessage* h) { return ZelMessageSenderGetId(&Fecc_(h)->sender); }
const ZelString* ZelFeccMessageGetSenderUserId(const ZelFeccMessage* h) { return ZelMessageSenderGetUserId(&Fecc_(h)->sender); }
// The stored name is empty in messages built here, so this gives the contact's display name, or
// the id when there is no contact.
const ZelString* ZelFeccMessageGetSenderName(const ZelFeccMessage* h) { return ZelMessageSenderGetName(&Fecc_(h)->sender); }
const ZelContact* ZelFeccMessageGetSenderContact(const ZelFeccMessage* h) { return ZelMessageSenderGetContact(&Fecc_(h)->sender); }
const ZelString* ZelFeccMessageGetCameraId(const ZelFeccMessage* h) { return &Fecc_(h)->cameraId; }
const ZelVector_ZelFeccCommand* ZelFeccMessageGetCommands(const ZelFeccMessage* h) { return &Fecc_(h)->commands; }
