#ifndef MODEL_CONTACTS_ZELCHATMESSAGE_H
#define MODEL_CONTACTS_ZELCHATMESSAGE_H

#include "Zel/Os/ZelSharedPtr.h"
#include "model/contacts/ZelContact.h"
#include "model/source/ZelFeccCommand.h"

/* Received chat and camera-control messages. Both are shared handles over bodies from the
   handle's allocator; a body is read only once its handle is shared, except the chat message id
   that the builder stores before handing the handle out. */

enum ZelMessageSenderType : uint32_t
{
    ZelMessageSenderType_User = 0,
    ZelMessageSenderType_Room = 1,
    ZelMessageSenderType_System = 2,
    ZelMessageSenderType_None = 3,
};

enum ZelChatMessageType : int32_t
{
    ZelChatMessageType_Chat = 0,
    ZelChatMessageType_MediaStart = 1,
    ZelChatMessageType_MediaStop = 2,
};

/* contact exists only while hasContact is set. The body holds the contact's resource list
   sentinel, so a body never moves once built. */
typedef struct ZelMessageSender
{
    ZelString id; /* the sender's full address; empty without a sender */
    ZelString userId;
    ZelString name;
    ZelContact contact;
    uint8_t hasContact;
    uint8_t fromSelf;
    uint32_t senderType; /* a ZelMessageSenderType */
} ZelMessageSender;

/* Null texts give empty strings. */
ZelMessageSender* ZelMessageSenderConstruct(ZelMessageSender* sender, const char* id, const char* userId,
                                            ZelBool fromSelf, const char* name, const ZelContact* contact,
                                            uint32_t senderType, ZelAllocator* allocator);
void ZelMessageSenderDestruct(ZelMessageSender* sender);
/* Null when empty. */
const ZelString* ZelMessageSenderGetId(const ZelMessageSender* sender);
const ZelString* ZelMessageSenderGetUserId(const ZelMessageSender* sender);
/* The name, else the contact's display name, else the id; never null. */
const ZelString* ZelMessageSenderGetName(const ZelMessageSender* sender);
const ZelContact* ZelMessageSenderGetContact(const ZelMessageSender* sender);
ZelBool ZelMessageSenderIsFromSelf(const ZelMessageSender* sender);
uint32_t ZelMessageSenderGetType(const ZelMessageSender* sender);

typedef ZelSharedPtr ZelChatMessage;

/* The sender's members lie as in ZelMessageSender, under the names the membership gives them. */
typedef struct ZelMembershipChatMessage
{
    ZelString participantId; /* the occupant's id, or the full address outside a room; empty without a sender */
    ZelString userId;
    ZelString name;
    ZelContact contact; /* exists only while hasContact is set */
    uint8_t hasContact;
    uint8_t isLocal;
    int32_t senderType; /* a ZelMessageSenderType */
    ZelString body;
    int32_t type; /* a ZelChatMessageType */
    int64_t id;   /* 0 until the builder stores it */
    int64_t timestamp; /* wall-clock nanoseconds since 1970 */
} ZelMembershipChatMessage;

/* A null timestamp stands for the time of construction. */
ZelMembershipChatMessage* ZelChatMessageBodyConstruct(ZelMembershipChatMessage* body, const char* id,
                                                      const char* userId, ZelBool fromSelf, const char* name,
                                                      const ZelContact* contact, uint32_t senderType,
                                                      const char* text, int32_t type,
                                                      const int64_t* timestamp, ZelAllocator* allocator);
void ZelChatMessageBodyDestruct(ZelMembershipChatMessage* body);

/* Null, with the body untouched and still the caller's, when the reference block cannot be had. */
ZelChatMessage* ZelSharedPtr_ZelMembershipChatMessageConstructWithDeleter(ZelChatMessage* handle,
                                                                          ZelMembershipChatMessage* body,
                                                                          ZelSharedPtrDeleter deleter,
                                                                          ZelAllocator* allocator);
void ZelMembershipChatMessageDelete(void* body, ZelAllocator* allocator);
ZelChatMessage* ZelSharedPtr_ZelMembershipChatMessageConstruct(ZelChatMessage* handle,
                                                               ZelMembershipChatMessage* body,
                                                               ZelAllocator* allocator);

/* The same wraps under the chat message's own names; ZelSharedPtr_ZelChatMessageConstruct uses
   ZelSharedPtr_ZelChatMessageDeleter_, which destructs the body and returns it to the allocator. */
ZelChatMessage* ZelSharedPtr_ZelChatMessageConstructWithDeleter(ZelChatMessage* handle,
                                                                ZelMembershipChatMessage* body,
                                                                ZelSharedPtrDeleter deleter,
                                                                ZelAllocator* allocator);
void ZelSharedPtr_ZelChatMessageDeleter_(void* body, ZelAllocator* allocator);
ZelChatMessage* ZelSharedPtr_ZelChatMessageConstruct(ZelChatMessage* handle, ZelMembershipChatMessage* body,
                                                     ZelAllocator* allocator);

ZelChatMessage* ZelChatMessageConstruct(ZelChatMessage* handle, const char* id, const char* userId,
                                        ZelBool fromSelf, const char* name, const ZelContact* contact,
                                        uint32_t senderType, const char* text, int32_t type,
                                        const int64_t* timestamp, ZelAllocator* allocator);
ZelChatMessage* ZelChatMessageConstructWithoutSender(ZelChatMessage* handle, uint32_t senderType,
                                                     const char* text, int32_t type, const int64_t* timestamp,
                                                     ZelAllocator* allocator);
const ZelString* ZelChatMessageGetSenderId(const ZelChatMessage* handle);
const ZelString* ZelChatMessageGetSenderUserId(const ZelChatMessage* handle);
const ZelString* ZelChatMessageGetSenderName(const ZelChatMessage* handle);
const ZelContact* ZelChatMessageGetSenderContact(const ZelChatMessage* handle);
ZelBool ZelChatMessageIsFromSelf(const ZelChatMessage* handle);
uint32_t ZelChatMessageGetSenderType(const ZelChatMessage* handle);
const ZelString* ZelChatMessageGetBody(const ZelChatMessage* handle);
int32_t ZelChatMessageGetType(const ZelChatMessage* handle);
int64_t ZelChatMessageGetId(const ZelChatMessage* handle);
const int64_t* ZelChatMessageGetTimestamp(const ZelChatMessage* handle);
/* Only while the builder holds the only handle. */
void ZelChatMessageSetId(ZelChatMessage* handle, int64_t id);

/* A message history: elements are handles. */
typedef ZelVector<ZelSharedPtr> ZelVector_ZelChatMessage;
/* The history under the message's own name: the handle vector's reserve (the handles move, their
   counts unchanged) and destruct (each handle released). */
inline ZelBool ZelVector_ZelChatMessageReserve(ZelVector_ZelChatMessage* vector, size_t count)
{
    return ZelVectorReserve(vector, count);
}
inline void ZelVector_ZelChatMessageDestruct(ZelVector_ZelChatMessage* vector)
{
    ZelVectorDestruct(vector);
}
/* n copies of one handle; n = 0 takes no storage. */
ZelVector_ZelChatMessage* ZelVector_ZelMembershipChatMessageConstructN(ZelVector_ZelChatMessage* vector,
                                                                       size_t n, const ZelChatMessage* handle,
                                                                       ZelAllocator* allocator);

typedef ZelSharedPtr ZelFeccMessage;

/* The sender's name is always empty and its type User. */
typedef struct ZelFeccMessageBody
{
    ZelMessageSender sender;
    ZelString cameraId;
    ZelVector_ZelFeccCommand commands; /* in the order received */
} ZelFeccMessageBody;

ZelFeccMessageBody* ZelFeccMessageBodyConstruct(ZelFeccMessageBody* body, const char* id, const char* userId,
                                                ZelBool fromSelf, const ZelContact* contact,
                                                const ZelString* cameraId, const ZelVector_ZelFeccCommand* commands,
                                                ZelAllocator* allocator);
void ZelFeccMessageBodyDestruct(ZelFeccMessageBody* body);

ZelFeccMessage* ZelSharedPtr_ZelFeccMessageConstructWithDeleter(ZelFeccMessage* handle, ZelFeccMessageBody* body,
                                                                ZelSharedPtrDeleter deleter,
                                                                ZelAllocator* allocator);
void ZelSharedPtr_ZelFeccMessageDeleter_(void* body, ZelAllocator* allocator);
ZelFeccMessage* ZelSharedPtr_ZelFeccMessageConstruct(ZelFeccMessage* handle, ZelFeccMessageBody* body,
                                                     ZelAllocator* allocator);

ZelFeccMessage* ZelFeccMessageConstruct(ZelFeccMessage* handle, const char* id, const char* userId,
                                        ZelBool fromSelf, const ZelContact* contact, const ZelString* cameraId,
                                        const ZelVector_ZelFeccCommand* commands, ZelAllocator* allocator);
const ZelString* ZelFeccMessageGetSenderId(const ZelFeccMessage* handle);
const ZelString* ZelFeccMessageGetSenderUserId(const ZelFeccMessage* handle);
const ZelString* ZelFeccMessageGetSenderName(const ZelFeccMessage* handle);
const ZelContact* ZelFeccMessageGetSenderContact(const ZelFeccMessage* handle);
const ZelString* ZelFeccMessageGetCameraId(const ZelFeccMessage* handle);
const ZelVector_ZelFeccCommand* ZelFeccMessageGetCommands(const ZelFeccMessage* handle);

#endif
