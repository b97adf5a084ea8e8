/*
 * Turns incoming conference data into chat messages for the room's listener and sends the user's
 * own texts the other way. Generic data arrives at one entry point, is split by its type, parsed
 * from XML and, when it is a text, matched to a known member before the listener hears of it.
 * Sending runs the steps in reverse and feeds a private text back through the receiving path. Both
 * directions mark a private text with the same in-band prefix, so its format must stay identical
 * in both. The room's lock covers only short copies of shared state and is released before the
 * member or the listener is called.
 */
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "model/contacts/ZelContact.h"
#include "portal/ZelPortalMembership.h"
#include "signaling/ZelCmcpMember.h"
#include "signaling/ZelSignaling.h"
#include "signaling/cs/ZelCsConfMsg.h"
#include "xml/ZelXsdBinding.h"

#include <string.h>
#include <strings.h>

/* Chat in a portal conference: texts travel as conference messages over the member's generic data. */

typedef ZelPortalMembershipRoomMembership Room_;

// A private text has the form prefix, member id, body mark, text. Receiving builds it and sending
// parses it, so a change to either constant alters both.
static const char kPrivatePrefix_[] =
    "SpecialMessage::msgClass:MSGCLASS_HUNTER:msgType:MSGTYPE_PRIVATE:msgExtraData:";
// The minus one leaves out the terminating null, which strncmp must not compare against the text
// that follows.
static const size_t kPrivatePrefixLength_ = sizeof kPrivatePrefix_ - 1;
static const char kBodyMark_[] = ":messageBody:";
static const size_t kBodyMarkLength_ = sizeof kBodyMark_ - 1;

// A null return means the handle holds nothing to destruct. The contact may be null, as the caller
// passes when it could not construct one.
ZelSharedPtr* ZelPortalMembershipChatMessage_(ZelSharedPtr* handle, const char* id, ZelBool fromSelf,
                                              const char* name, const ZelContact* contact, const char* text,
                                              int64_t timestamp, ZelAllocator* allocator);

static int Category_(void)
{
    return ZelSignalingGetLogCategory();
}

static Room_* FromMember_(ZelCmcpMemberListener* events)
{
    // Steps back from the embedded memberEvents field to the room around it, so the pointer must
    // be the one inside a room and not a separate listener record.
    return reinterpret_cast<Room_*>(reinterpret_cast<char*>(events) - offsetof(Room_, memberEvents));
}

/* The id and name of the member with that uri, copied under the lock; false when none has it. */
static bool MemberByUri_(Room_* r, const char* uri, ZelString* id, ZelString* name)
{
    // The map is keyed by id, so a search by uri has to walk it. When the result is false neither
    // string is left constructed, and the caller must not destruct them.
    bool found = false;
    ZelMutexLock(&r->lock);
    for (ZelHashMapNode<ZelString, ZelPortalMembershipMember>* n = ZelHashMapBegin(&r->members);
         n != ZelHashMapEnd(&r->members) && !found; n = n->next)
    {
        const ZelPortalMembershipMember* m = &n->element.value;
        if (strcmp(ZelStringCStr(&m->uri), uri) != 0)
            continue;
        found = ZelStringConstructCopy(id, &m->id) != NULL;
        if (found && ZelStringConstructCopy(name, &m->name) == NULL)
        {
            // Undoes the first copy so that a half-finished result never reaches the caller.
            ZelStringDestruct(id);
            found = false;
        }
    }
    ZelMutexUnlock(&r->lock);
    return found;
}

/* The uri of the member of that id, or an empty one. */
static void UriOfMember_(Room_* r, const char* id, size_t length, ZelString* uri)
{
    ZelString key;
    // Constructed before anything can fail, so the caller must destruct uri on every path, and
    // must hand in a string that is not yet constructed.
    ZelStringConstructDefault(uri, r->allocator);
    if (ZelStringConstructCStrLen(&key, id, (uint32_t)length, r->allocator) == NULL)
        return;
    ZelMutexLock(&r->lock);
    ZelHashMapNode<ZelString, ZelPortalMembershipMember>* n = ZelHashMapFind(&r->members, &key);
    if (n != ZelHashMapEnd(&r->members))
        ZelStringAssign(uri, &n->element.value.uri);
    ZelMutexUnlock(&r->lock);
    ZelStringDestruct(&key);
}

// Returns true once the chat message is built, even if no listener is set or the stop guard is
// already closed. The message stays the caller's. It takes the room's lock itself, so callers come
// here without holding it.
ZelBool ZelPortalMembershipConfMsgRecvdText(Room_* r, const char* from, const ZelSharedPtr* message)
{
    const char* sender = from != NULL ? from : "QuiloRouter";
    ZelMutexLock(&r->lock);
    // A null sender never counts as the user's own.
    const bool fromSelf = from != NULL && strcmp(ZelStringCStr(&r->participantUri), from) == 0;
    ZelMutexUnlock(&r->lock);
    const ZelString* text = NULL;
    ZelBool broadcast = ZEL_FALSE;
    if (!ZelCsConfMsgGetText(message, &text, &broadcast) || text == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                "ConfClientConfMsgRecvdText: Invalid Text message received from %s, ignoring.", sender);
        return ZEL_FALSE;
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "ConfClientConfMsgRecvdText: Received Text message from %s.",
            sender);
    ZelString id, name;
    // A text is dropped when its sender is not among the members. Nothing has been constructed
    // yet, so a plain return leaks nothing.
    if (from == NULL || !MemberByUri_(r, from, &id, &name))
        return ZEL_FALSE;
    ZelString body;
    ZelStringConstructDefault(&body, r->allocator);
    // A private text is wrapped with the sender's id: "hi" from member 42 becomes the prefix
    // followed by "42:messageBody:hi". A broadcast text goes through bare.
    if (!broadcast)
        ZelStringAppendCStr(&body, kPrivatePrefix_), ZelStringAppend(&body, &id),
            ZelStringAppendCStr(&body, kBodyMark_);
    ZelStringAppend(&body, text);
    ZelContact contact;
    bool haveContact = ZelContactConstruct(&contact, &id, r->allocator) != NULL;
    if (haveContact)
        ZelStringAssign(&contact.name, &name);
    const int64_t now = (int64_t)ZelTimeGetCurrentMonotonicTime();
    ZelSharedPtr chat;
    bool built = ZelPortalMembershipChatMessage_(&chat, ZelStringCStr(&id), fromSelf ? ZEL_TRUE : ZEL_FALSE,
                                                 ZelStringCStr(&name), haveContact ? &contact : NULL,
                                                 ZelStringCStr(&body), now, r->allocator) != NULL;
    if (built)
    {
        // Once the guard is closed the listener is no longer called. While inside, the listener is
        // read under the lock but called after its release, so it may call back into functions
        // that take the lock, such as the one that sends a message.
        if (ZelStopGuardEnter(&r->stopGuard))
        {
            ZelMutexLock(&r->lock);
            ZelSignalingMembershipListener* listener = r->listener;
            ZelMutexUnlock(&r->lock);
            ZelBool proceed = ZEL_TRUE;
            if (listener != NULL)
                listener->table->MessageReceived(listener, ZelPortalMembershipRoomMembershipGetInterface(r),
                                                 reinterpret_cast<const ZelChatMessage*>(&chat), ZEL_TRUE,
                                                 &proceed);
            ZelStopGuardLeave(&r->stopGuard);
        }
        ZelSharedPtrDestruct(&chat);
    }
    if (haveContact)
        ZelContactDestruct(&contact);
    ZelStringDestruct(&body);
    ZelStringDestruct(&name);
    ZelStringDestruct(&id);
    return built ? ZEL_TRUE : ZEL_FALSE;
}

// The payload must not be null, since its length is taken at once; the generic data handler checks
// this beforehand.
void ZelPortalMembershipConfMessageReceived(Room_* r, const char* from, const char* payload)
{
    const char* sender = from != NULL ? from : "QuiloRouter";
    ZelSharedPtr* message = ZelCsConfMsgConstructFromXml(payload, (uint32_t)strlen(payload));
    if (message == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                "ConfClientConfMsgRecvd: Invalid ConfMsg message received, ignoring.");
        return;
    }
    const uint32_t type = ZelCsConfMsgGetType(message);
    // Only a text has an effect beyond the log. Each case leaves by break, not return, so that the
    // parsed message is destroyed below.
    switch (type)
    {
    case 0:
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                "ConfClientConfMsgRecvd: Empty ConfMsg received from %s, ignoring.", sender);
        break;
    case ZEL_CS_CONF_MSG_CAMERA:
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "ConfClientConfMsgRecvd: Camera Control ConfMsg received from %s.", sender);
        break;
    case ZEL_CS_CONF_MSG_VISCA:
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "ConfClientConfMsgRecvd: VISCA Camera Control ConfMsg received from %s.", sender);
        break;
    case ZEL_CS_CONF_MSG_TEXT:
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "ConfClientConfMsgRecvd: Text ConfMsg received from %s.",
                sender);
        ZelPortalMembershipConfMsgRecvdText(r, from, message);
        break;
    case ZEL_CS_CONF_MSG_BLOCK_MEDIA:
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "ConfClientConfMsgRecvd: BlockMedia ConfMsg received from %s, ignoring.", sender);
        break;
    case ZEL_CS_CONF_MSG_MEDIA_OFF:
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "ConfClientConfMsgRecvd: MediaOff ConfMsg received from %s.",
                sender);
        break;
    case ZEL_CS_CONF_MSG_OTHER:
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "ConfClientConfMsgRecvd: Other ConfMsg received from %s, ignoring.", sender);
        break;
    default:
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                "ConfClientConfMsgRecvd: Unknown ConfMsg type (%d) received from %s, ignoring.", (int)type,
                sender);
        break;
    }
    ZelXsdRootValueDestroy(message);
}

void ZelPortalMembershipGenericDataReceived(ZelCmcpMemberListener* events, ZelCmcpMember*,
                                            const ZelString* from, const ZelString*, const ZelString* type,
                                            const ZelString* payload)
{
    // The sender may be null and is passed on as such, but without a type or a payload there is
    // nothing to dispatch.
    if (type == NULL || payload == NULL)
        return;
    Room_* r = FromMember_(events);
    // Type names are compared without regard to case, and any other type is dropped silently.
    if (strcasecmp(ZelStringCStr(type), "ConfData") == 0)
        ZelPortalMembershipConfDataReceived(r, from != NULL ? ZelStringCStr(from) : NULL, ZelStringCStr(payload));
    else if (strcasecmp(ZelStringCStr(type), "ConfMsg") == 0)
        ZelPortalMembershipConfMessageReceived(r, from != NULL ? ZelStringCStr(from) : NULL,
                                               ZelStringCStr(payload));
}

ZelBool ZelPortalMembershipRoomMembershipSendMessage(ZelSignalingMembership* handle, const char* text)
{
    Room_* r = static_cast<Room_*>(handle->owner);
    if (text == NULL)
        return ZEL_FALSE;
    // Takes the member, the sequence number and the own uri in one locked step, so they belong
    // together. The extra reference keeps the member alive during the send, which runs unlocked.
    ZelMutexLock(&r->lock);
    ZelCmcpMember* member = r->member;
    if (member != NULL)
        ZelRefCountedAcquire(member->refCount);
    // The counter moves only when there is a member to send through.
    const uint32_t sequence = member != NULL ? r->messageSequence++ : 0;
    ZelString self;
    bool copied = ZelStringConstructCopy(&self, &r->participantUri) != NULL;
    ZelMutexUnlock(&r->lock);
    // Either half may have succeeded alone, so each is undone only if it was obtained.
    if (member == NULL || !copied)
    {
        if (copied)
            ZelStringDestruct(&self);
        if (member != NULL)
            ZelRefCountedRelease(member->refCount);
        return ZEL_FALSE;
    }
    const size_t length = strlen(text);
    // The strict length comparison demands at least one character after the prefix; the bare
    // prefix is sent as an ordinary broadcast.
    const bool isPrivate =
        length > kPrivatePrefixLength_ && strncmp(text, kPrivatePrefix_, kPrivatePrefixLength_) == 0;
    const char* body = text;
    ZelString recipient;
    ZelStringConstructDefault(&recipient, r->allocator);
    if (isPrivate)
    {
        // With "42:messageBody:hi" after the prefix, end stops at the first colon, the id is "42"
        // and the body becomes "hi". The mark is skipped only when text follows it; otherwise the
        // body starts at end.
        const char* id = text + kPrivatePrefixLength_;
        const char* end = strchr(id, ':');
        if (end == NULL)
            end = id + strlen(id);
        // The lookup constructs its output afresh, so the default string is destructed first.
        ZelStringDestruct(&recipient);
        UriOfMember_(r, id, (size_t)(end - id), &recipient);
        body = strncmp(end, kBodyMark_, kBodyMarkLength_) == 0 && strlen(end) > kBodyMarkLength_
                   ? end + kBodyMarkLength_
                   : end;
    }
    ZelString bodyText;
    ZelStringConstructCStr(&bodyText, body, r->allocator);
    ZelSharedPtr message;
    ZelBool sent = ZEL_FALSE;
    // The last argument is the broadcast flag that the receiving side reads back, hence the
    // inverse of isPrivate.
    if (ZelCsConfMsgConstructText(&message, sequence, &bodyText, isPrivate ? ZEL_FALSE : ZEL_TRUE) == NULL)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelCsConfMsgConstruct failed");
    else
    {
        ZelString xml;
        if (ZelCsConfMsgEncodeToXml(&xml, &message) == NULL)
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelCsConfMsgEncodeToXml failed");
        else
        {
            // A broadcast names no recipient. The function's result is that of this call alone;
            // the local echo of a private text does not change it.
            sent = member->ops->sendGenericData(member, ZelStringCStr(&self),
                                                isPrivate ? ZelStringCStr(&recipient) : NULL, "ConfMsg",
                                                ZelStringCStr(&xml));
            ZelStringDestruct(&xml);
            /* The sender sees its private text as the recipient does. */
            if (isPrivate)
                ZelPortalMembershipConfMsgRecvdText(r, ZelStringCStr(&self), &message);
        }
        ZelSharedPtrDestruct(&message);
    }
    ZelStringDestruct(&bodyText);
    ZelStringDestruct(&recipient);
    ZelStringDestruct(&self);
    // Balances the reference taken under the lock, and comes after the last use of the member.
    ZelRefCountedRelease(member->refCount);
    return sent;
}
