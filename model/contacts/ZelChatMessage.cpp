#include "model/contacts/ZelChatMessage.h"

#include "Zel/Os/ZelSharedHandle.h"
#include "Zel/Os/ZelTime.h"

ZelMessageSender* ZelMessageSenderConstruct(ZelMessageSender* sender, const char* id, const char* userId,
                                            ZelBool fromSelf, const char* name, const ZelContact* contact,
                                            uint32_t senderType, ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&sender->id, id != NULL ? id : "", allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&sender->userId, userId != NULL ? userId : "", allocator) == NULL)
    {
        ZelStringDestruct(&sender->id);
        return NULL;
    }
    if (ZelStringConstructCStr(&sender->name, name != NULL ? name : "", allocator) == NULL)
    {
        ZelStringDestruct(&sender->userId);
        ZelStringDestruct(&sender->id);
        return NULL;
    }
    sender->hasContact = 0;
    if (contact != NULL)
    {
        if (ZelContactConstructCopy(&sender->contact, contact) == NULL)
        {
            ZelMessageSenderDestruct(sender);
            return NULL;
        }
        sender->hasContact = 1;
    }
    sender->fromSelf = fromSelf ? 1 : 0;
    sender->senderType = senderType;
    return sender;
}

void ZelMessageSenderDestruct(ZelMessageSender* sender)
{
    if (sender->hasContact)
        ZelContactDestruct(&sender->contact);
    ZelStringDestruct(&sender->name);
    ZelStringDestruct(&sender->userId);
    ZelStringDestruct(&sender->id);
}

const ZelString* ZelMessageSenderGetId(const ZelMessageSender* sender)
{
    return sender->id.size != 0 ? &sender->id : NULL;
}

const ZelString* ZelMessageSenderGetUserId(const ZelMessageSender* sender)
{
    return sender->userId.size != 0 ? &sender->userId : NULL;
}

const ZelString* ZelMessageSenderGetName(const ZelMessageSender* sender)
{
    if (sender->name.size != 0)
        return &sender->name;
    if (sender->hasContact)
        return ZelContactGetDisplayName(&sender->contact);
    return &sender->id;
}

const ZelContact* ZelMessageSenderGetContact(const ZelMessageSender* sender)
{
    return sender->hasContact ? &sender->contact : NULL;
}

ZelBool ZelMessageSenderIsFromSelf(const ZelMessageSender* sender)
{
    return sender->fromSelf ? ZEL_TRUE : ZEL_FALSE;
}

uint32_t ZelMessageSenderGetType(const ZelMessageSender* sender)
{
    return sender->senderType;
}

/* Wraps a body built from the allocator; on failure the body is destroyed and its storage returned. */
static ZelSharedPtr* WrapOrDelete_(ZelSharedPtr* handle, void* body, ZelSharedPtrDeleter deleter,
                                   ZelAllocator* allocator)
{
    return ZelSharedHandle<>::Wrap(handle, body, deleter, allocator);
}

/* A body from the allocator, built by build(body) and wrapped with the type's deleter. */
template <typename Body, typename Build>
static ZelSharedPtr* ConstructNew_(ZelSharedPtr* handle, ZelSharedPtrDeleter deleter, ZelAllocator* allocator,
                                   Build build)
{
    Body* body = ZelAllocatorNew_<Body>(allocator);
    if (body == NULL)
        return NULL;
    if (build(body) == NULL)
    {
        ZelAllocatorDeallocate(allocator, body, sizeof *body);
        return NULL;
    }
    return WrapOrDelete_(handle, body, deleter, allocator);
}

template <typename Body, void (*Destruct)(Body*)>
static void DeleteBody_(void* body, ZelAllocator* allocator)
{
    Destruct(static_cast<Body*>(body));
    ZelAllocatorDeallocate(allocator, body, sizeof(Body));
}

static ZelSharedPtr* WrapWithDeleter_(ZelSharedPtr* handle, void* body, ZelSharedPtrDeleter deleter,
                                      ZelAllocator* allocator)
{
    if (ZelSharedPtrConstruct(handle, body, deleter, allocator) != NULL)
        return handle;
    handle->refCount = NULL;
    return NULL;
}

ZelMembershipChatMessage* ZelChatMessageBodyConstruct(ZelMembershipChatMessage* body, const char* id,
                                                      const char* userId, ZelBool fromSelf, const char* name,
                                                      const ZelContact* contact, uint32_t senderType,
                                                      const char* text, int32_t type,
                                                      const int64_t* timestamp, ZelAllocator* allocator)
{
    if (ZelMessageSenderConstruct(&body->sender, id, userId, fromSelf, name, contact, senderType, allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&body->body, text != NULL ? text : "", allocator) == NULL)
    {
        ZelMessageSenderDestruct(&body->sender);
        return NULL;
    }
    body->type = type;
    body->id = 0;
    body->timestamp = timestamp != NULL ? *timestamp : ZelTimeGetCurrentWallTime();
    return body;
}

void ZelChatMessageBodyDestruct(ZelMembershipChatMessage* body)
{
    ZelStringDestruct(&body->body);
    ZelMessageSenderDestruct(&body->sender);
}

ZelChatMessage* ZelSharedPtr_ZelMembershipChatMessageConstructWithDeleter(ZelChatMessage* handle,
                                                                          ZelMembershipChatMessage* body,
                                                                          ZelSharedPtrDeleter deleter,
                                                                          ZelAllocator* allocator)
{
    return WrapWithDeleter_(handle, body, deleter, allocator);
}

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

ZelChatMessage* ZelChatMessageConstruct(ZelChatMessage* handle, const char* id, const char* userId,
                                        ZelBool fromSelf, const char* name, const ZelContact* contact,
                                        uint32_t senderType, const char* text, int32_t type,
                                        const int64_t* timestamp, ZelAllocator* allocator)
{
    return ConstructNew_<ZelMembershipChatMessage>(handle, ZelMembershipChatMessageDelete, allocator,
                                                   [&](ZelMembershipChatMessage* body)
                                                   {
                                                       return ZelChatMessageBodyConstruct(
                                                           body, id, userId, fromSelf, name, contact,
                                                           senderType, text, type, timestamp, allocator);
                                                   });
}

ZelChatMessage* ZelChatMessageConstructWithoutSender(ZelChatMessage* handle, uint32_t senderType,
                                                     const char* text, int32_t type, const int64_t* timestamp,
                                                     ZelAllocator* allocator)
{
    return ZelChatMessageConstruct(handle, NULL, NULL, ZEL_FALSE, NULL, NULL, senderType, text, type, timestamp,
                                   allocator);
}

static const ZelMembershipChatMessage* Chat_(const ZelChatMessage* handle)
{
    return static_cast<const ZelMembershipChatMessage*>(handle->object);
}

const ZelString* ZelChatMessageGetSenderId(const ZelChatMessage* h) { return ZelMessageSenderGetId(&Chat_(h)->sender); }
const ZelString* ZelChatMessageGetSenderUserId(const ZelChatMessage* h) { return ZelMessageSenderGetUserId(&Chat_(h)->sender); }
const ZelString* ZelChatMessageGetSenderName(const ZelChatMessage* h) { return ZelMessageSenderGetName(&Chat_(h)->sender); }
const ZelContact* ZelChatMessageGetSenderContact(const ZelChatMessage* h) { return ZelMessageSenderGetContact(&Chat_(h)->sender); }
ZelBool ZelChatMessageIsFromSelf(const ZelChatMessage* h) { return ZelMessageSenderIsFromSelf(&Chat_(h)->sender); }
uint32_t ZelChatMessageGetSenderType(const ZelChatMessage* h) { return ZelMessageSenderGetType(&Chat_(h)->sender); }
const ZelString* ZelChatMessageGetBody(const ZelChatMessage* h) { return &Chat_(h)->body; }
int32_t ZelChatMessageGetType(const ZelChatMessage* h) { return Chat_(h)->type; }
int64_t ZelChatMessageGetId(const ZelChatMessage* h) { return Chat_(h)->id; }
const int64_t* ZelChatMessageGetTimestamp(const ZelChatMessage* h) { return &Chat_(h)->timestamp; }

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

void ZelSharedPtr_ZelFeccMessageDeleter_(void* body, ZelAllocator* allocator)
{
    DeleteBody_<ZelFeccMessageBody, ZelFeccMessageBodyDestruct>(body, allocator);
}

ZelFeccMessage* ZelSharedPtr_ZelFeccMessageConstruct(ZelFeccMessage* handle, ZelFeccMessageBody* body,
                                                     ZelAllocator* allocator)
{
    return WrapWithDeleter_(handle, body, ZelSharedPtr_ZelFeccMessageDeleter_, allocator);
}

ZelFeccMessage* ZelFeccMessageConstruct(ZelFeccMessage* handle, const char* id, const char* userId,
                                        ZelBool fromSelf, const ZelContact* contact, const ZelString* cameraId,
                                        const ZelVector_ZelFeccCommand* commands, ZelAllocator* allocator)
{
    return ConstructNew_<ZelFeccMessageBody>(handle, ZelSharedPtr_ZelFeccMessageDeleter_, allocator,
                                             [&](ZelFeccMessageBody* body) {
                                                 return ZelFeccMessageBodyConstruct(body, id, userId, fromSelf, contact,
                                                                                    cameraId, commands, allocator);
                                             });
}

static const ZelFeccMessageBody* Fecc_(const ZelFeccMessage* handle)
{
    return static_cast<const ZelFeccMessageBody*>(handle->object);
}

const ZelString* ZelFeccMessageGetSenderId(const ZelFeccMessage* h) { return ZelMessageSenderGetId(&Fecc_(h)->sender); }
const ZelString* ZelFeccMessageGetSenderUserId(const ZelFeccMessage* h) { return ZelMessageSenderGetUserId(&Fecc_(h)->sender); }
const ZelString* ZelFeccMessageGetSenderName(const ZelFeccMessage* h) { return ZelMessageSenderGetName(&Fecc_(h)->sender); }
const ZelContact* ZelFeccMessageGetSenderContact(const ZelFeccMessage* h) { return ZelMessageSenderGetContact(&Fecc_(h)->sender); }
const ZelString* ZelFeccMessageGetCameraId(const ZelFeccMessage* h) { return &Fecc_(h)->cameraId; }
const ZelVector_ZelFeccCommand* ZelFeccMessageGetCommands(const ZelFeccMessage* h) { return &Fecc_(h)->commands; }
