/*
 * Connects a room's listeners, messages, invitations, history, search, properties, favourite and
 * delete calls to the client room. Requests store the application's callback in the room and are
 * then sent; the client's reply locks the room, turns its code into a public result, converts the
 * records and calls the stored callback. Listener events run inside callback guards instead, so
 * replacing a listener waits for running calls. Records passed to a callback are destroyed when it
 * returns. A search also carries its own heap context, which lives until the reply.
 */
#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelTime.h"
#include "api/QuiloCallMessage.h"
#include "api/QuiloChatMessage.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloRoom.h"
#include "api/QuiloRoomProperties.h"
#include "model/room/ZelRoomProperties.h"
#include "model/search/ZelSearchField.h"
#include "model/search/ZelSearchOperations.h"
#include "model/search/ZelSearchRequest.h"
#include "model/session/ZelParticipant.h"
#include "xmpp/ZelXmppMembership.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

namespace
{

// Copies the id under stateLock, so the log lines can use it after the lock is released.
std::string Id_(QuiloRoomImpl* impl)
{
    ZelMutexHold hold(&impl->stateLock);
    return std::string(ZelStringCStr(&impl->id), ZelStringLength(&impl->id));
}

QuiloRoomImpl* Impl_(QuiloRoom* room)
{
    return room != NULL ? room->implementation : NULL;
}

/* The participant of that id, copied out of the map; false when the map has none. */
bool FindParticipant_(QuiloRoomImpl* impl, const ZelString* id, QuiloParticipant* out)
{
    // Constructed before any test, so out can be destructed whatever the result. The message
    // callbacks rely on this after a false.
    ZelSharedPtrConstructDefault(out);
    if (id == NULL)
        return false;
    // The copy is taken inside the lock and holds its own reference, so the participant stays
    // valid if it is removed from the map afterwards.
    ZelMutexHold hold(&impl->participantsLock);
    auto* node = ZelHashMapFind(&impl->participants, id);
    // The order matters: the node is read only after it is known not to be the end. An entry
    // without an object counts as not found.
    return node != ZelHashMapEnd(&impl->participants) &&
           ZelSharedPtrConstructCopy(out, &node->element.value) != NULL && out->object != NULL;
}

/* Runs call() inside the guard; the guard is how (un)registration waits for running callbacks. */
template <typename Call>
void Guarded_(ZelCallbackGuard* guard, Call call)
{
    // While the guard is disabled the call is dropped, not queued.
    if (!ZelCallbackGuardEnter(guard))
        return;
    call();
    // Leave must match the Enter above, so call() has to come back normally; the lambdas below
    // hold nothing but the listener call.
    ZelCallbackGuardLeave(guard);
}

const char* SenderTypeName_(int32_t type)
{
    static const char* const kNames[] = {"QUILO_CHATMESSAGESENDERTYPE_User", "QUILO_CHATMESSAGESENDERTYPE_Room",
                                         "QUILO_CHATMESSAGESENDERTYPE_System", "QUILO_CHATMESSAGESENDERTYPE_None"};
    // A type outside 0 to 3 is named None, so a value of 7 still gives a printable name.
    return type >= 0 && type <= 3 ? kNames[type] : kNames[3];
}

const char* MessageTypeName_(int32_t type)
{
    static const char* const kNames[] = {"QUILO_CHATMESSAGETYPE_Chat", "QUILO_CHATMESSAGETYPE_MediaStart",
                                         "QUILO_CHATMESSAGETYPE_MediaStop"};
    // Unknown types are named Chat, the same fallback the search conversion uses.
    return type >= 0 && type <= 2 ? kNames[type] : kNames[0];
}

const char* SearchResultName_(QuiloRoomSearchResult result)
{
    static const char* const kNames[] = {"QUILO_ROOMSEARCHRESULT_OK",           "QUILO_ROOMSEARCHRESULT_NoRecords",
                                         "QUILO_ROOMSEARCHRESULT_NoResponse",   "QUILO_ROOMSEARCHRESULT_Unauthorized",
                                         "QUILO_ROOMSEARCHRESULT_MiscLocalError", "QUILO_ROOMSEARCHRESULT_MiscRemoteError"};
    // No range test here: callers pass a result that has already been mapped. The names must stay
    // in the order of the enumeration, where NoRecords is second.
    return kNames[result];
}

const char* GetPropertiesResultName_(QuiloRoomGetPropertiesResult result)
{
    static const char* const kNames[] = {"QUILO_ROOMGETPROPERTIESRESULT_OK", "QUILO_ROOMGETPROPERTIESRESULT_NoResponse",
                                         "QUILO_ROOMGETPROPERTIESRESULT_Unauthorized",
                                         "QUILO_ROOMGETPROPERTIESRESULT_MiscLocalError",
                                         "QUILO_ROOMGETPROPERTIESRESULT_MiscRemoteError"};
    // Indexed directly, so the caller brings the code into 0 to 4 first.
    return kNames[result];
}

const char* SetPropertiesResultName_(QuiloRoomSetPropertiesResult result)
{
    static const char* const kNames[] = {
        "QUILO_ROOMSETPROPERTIESRESULT_OK",           "QUILO_ROOMSETPROPERTIESRESULT_NoResponse",
        "QUILO_ROOMSETPROPERTIESRESULT_Conflict",     "QUILO_ROOMSETPROPERTIESRESULT_Unauthorized",
        "QUILO_ROOMSETPROPERTIESRESULT_NotAcceptable", "QUILO_ROOMSETPROPERTIESRESULT_NotAllowed",
        "QUILO_ROOMSETPROPERTIESRESULT_MiscLocalError", "QUILO_ROOMSETPROPERTIESRESULT_MiscRemoteError"};
    // Relies on the caller's range of 0 to 7, one name for each.
    return kNames[result];
}

const char* DeleteResultName_(QuiloRoomDeleteResult result)
{
    static const char* const kNames[] = {"QUILO_ROOMDELETERESULT_OK", "QUILO_ROOMDELETERESULT_NoResponse",
                                         "QUILO_ROOMDELETERESULT_Unauthorized",
                                         "QUILO_ROOMDELETERESULT_OutOfResources", "QUILO_ROOMDELETERESULT_MiscError"};
    // Relies on the caller's range of 0 to 4.
    return kNames[result];
}

/* A client result as a number: a code beyond the enumeration is read, never loaded as one. */
template <typename Enum>
int32_t Code_(const Enum* value)
{
    // Guards the copy below: an enumeration of another size would be read short or past its end.
    static_assert(sizeof(Enum) == sizeof(int32_t));
    int32_t code;
    memcpy(&code, value, sizeof code);
    return code;
}

/* Client results 0 to 4 (OK, NoResponse, Unauthorized, MiscLocalError, MiscRemoteError) as the
   public search result, which has NoRecords in second place. */
QuiloRoomSearchResult HistoryResult_(int32_t code)
{
    static const QuiloRoomSearchResult kMapped[] = {QUILO_ROOMSEARCHRESULT_OK, QUILO_ROOMSEARCHRESULT_NoResponse,
                                                    QUILO_ROOMSEARCHRESULT_Unauthorized,
                                                    QUILO_ROOMSEARCHRESULT_MiscLocalError,
                                                    QUILO_ROOMSEARCHRESULT_MiscRemoteError};
    // A client code of 1 becomes NoResponse, which is third in the public names, so a plain cast
    // would report NoRecords instead. A code such as 9 becomes MiscLocalError.
    return code >= 0 && code <= 4 ? kMapped[code] : QUILO_ROOMSEARCHRESULT_MiscLocalError;
}

} // namespace

/* ---- listeners ---- */

ZelBool QuiloRoomRegisterRoomPropertiesEventListener(QuiloRoom* room,
                                                     QuiloRoomOnRoomPropertiesChanged onRoomPropertiesChanged)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    // The guard is closed while the field changes: running callbacks finish first and new ones
    // stay out, so the function pointer needs no lock of its own.
    ZelCallbackGuardDisable(&impl->roomPropertiesGuard);
    impl->onRoomPropertiesChanged = onRoomPropertiesChanged;
    ZelCallbackGuardEnable(&impl->roomPropertiesGuard);
    return ZEL_TRUE;
}

ZelBool QuiloRoomUnregisterRoomPropertiesEventListener(QuiloRoom* room)
{
    // Unregistering registers NULL. The guard is open again afterwards, which is why the callbacks
    // test the pointer inside it.
    return QuiloRoomRegisterRoomPropertiesEventListener(room, NULL);
}

ZelBool QuiloRoomRegisterSubjectEventListener(QuiloRoom* room, QuiloRoomOnSetSubject onSetSubject)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    // Same order as for room properties: close the guard, change the listener, open it.
    ZelCallbackGuardDisable(&impl->subjectGuard);
    impl->onSetSubject = onSetSubject;
    ZelCallbackGuardEnable(&impl->subjectGuard);
    return ZEL_TRUE;
}

ZelBool QuiloRoomUnregisterSubjectEventListener(QuiloRoom* room)
{
    return QuiloRoomRegisterSubjectEventListener(room, NULL);
}

ZelBool QuiloRoomRegisterMessageEventListener(QuiloRoom* room, QuiloRoomOnMessageReceived onMessageReceived,
                                              QuiloRoomOnMessageAcknowledged onMessageAcknowledged,
                                              QuiloRoomOnMessageRead onMessageRead,
                                              QuiloRoomOnMessageTypingIndication onMessageTypingIndication)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    // One guard covers the four message listeners, so an event does not meet a mix of the old set
    // and the new one.
    ZelCallbackGuardDisable(&impl->messageGuard);
    impl->onMessageReceived = onMessageReceived;
    impl->onMessageAcknowledged = onMessageAcknowledged;
    impl->onMessageRead = onMessageRead;
    impl->onMessageTypingIndication = onMessageTypingIndication;
    ZelCallbackGuardEnable(&impl->messageGuard);
    return ZEL_TRUE;
}

ZelBool QuiloRoomUnregisterMessageEventListener(QuiloRoom* room)
{
    // Clears the four together; there is no way here to drop just one, but registering again with
    // one of them NULL has that effect.
    return QuiloRoomRegisterMessageEventListener(room, NULL, NULL, NULL, NULL);
}

/* ---- subject and messages ---- */

ZelBool QuiloRoomSendMessageAcknowledged(QuiloRoom* room, uint64_t messageId)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomSendMessageAcknowledged %p %s", static_cast<void*>(impl),
                     Id_(impl).c_str());
    // The result says whether the client room took the request.
    return ZelRoomSendMessageAcknowledged(&impl->clientRoom, messageId);
}

void QuiloRoomSubjectChangedCallback(ZelClientUser*, const ZelRoom* clientRoom, const char* subject, void*)
{
    // Turns the client's room into a locked public one that stays alive for the whole callback;
    // impl is NULL when there is none.
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomSubjectChangedCallback %p %s", static_cast<void*>(impl),
                     Id_(impl).c_str());
    // The listener gets an empty text for a NULL subject, so it need not test for one.
    Guarded_(&impl->subjectGuard, [&] {
        if (impl->onSetSubject)
            impl->onSetSubject(&locked.handle, subject != NULL ? subject : "");
    });
}

void QuiloRoomReceiveMessageCallback(ZelClientUser*, const ZelRoom* clientRoom, const ZelChatMessage* message,
                                     ZelBool live, ZelBool* handled, void*)
{
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    /* The signaling table names the model's shared chat-message handle by an opaque record. */
    const ZelSharedPtr* record = reinterpret_cast<const ZelSharedPtr*>(message);
    // Nothing is constructed yet, so this return has nothing to release.
    if (impl == NULL || record == NULL || record->object == NULL)
        return;
    QuiloChatMessageSenderType senderType;
    QuiloChatMessageType type;
    QuiloCallMessageGetTypes_(record, &senderType, &type);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomReceiveMessageCallback %p %s %s %s",
                     static_cast<void*>(impl), Id_(impl).c_str(), SenderTypeName_(senderType),
                     MessageTypeName_(type));
    QuiloChatMessage chat;
    if (QuiloCallMessageConstructChatMessage_(&chat, record, impl->allocator) == NULL)
        return;
    const ZelString* senderId = QuiloCallMessageGetSenderId_(record);
    QuiloParticipant participant;
    // Separates two cases that both find no participant: a message with no sender id is still
    // delivered, with a NULL participant, while a named but unknown sender drops the message.
    const bool named = senderId != NULL && ZelStringLength(senderId) != 0;
    if (!FindParticipant_(impl, named ? senderId : NULL, &participant) && named)
    {
        /* a sender the room has not seen join */
        QuiloChatMessageDestruct(&chat);
        // Leaves before handled is set, so the caller's flag keeps its value for a dropped
        // message.
        return;
    }
    Guarded_(&impl->messageGuard, [&] {
        // The user's own message arriving live is the acknowledgement of a send. Out of live
        // delivery, an own message goes to onMessageReceived like the others. With no acknowledge
        // listener, a live own message is not passed to the receive listener instead.
        if (QuiloCallMessageIsFromSelf_(record) && live)
        {
            if (impl->onMessageAcknowledged)
                impl->onMessageAcknowledged(&locked.handle, &chat);
        }
        else if (impl->onMessageReceived)
            impl->onMessageReceived(&locked.handle, participant.object != NULL ? &participant : NULL, &chat);
    });
    // Set once the message got this far, whether or not a listener was registered.
    if (handled != NULL)
        *handled = ZEL_TRUE;
    QuiloParticipantDestruct(&participant);
    QuiloChatMessageDestruct(&chat);
}

void QuiloRoomMessageReadCallback_(ZelClientUser*, const ZelRoom* clientRoom, const ZelMembershipParticipant* remote,
                                   uint64_t messageId, void*)
{
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    QuiloParticipant participant;
    // The tests run left to right, so FindParticipant_ is not called when the room or the remote
    // participant is missing.
    if (impl == NULL || remote == NULL || !FindParticipant_(impl, &remote->id, &participant))
    {
        // participant is constructed by FindParticipant_, so it may be destructed only if that
        // ran, that is, when both pointers were there. Destructing it otherwise would read an
        // uninitialized handle.
        if (impl != NULL && remote != NULL)
            QuiloParticipantDestruct(&participant);
        return;
    }
    // Uses the message guard, as receive and typing do, so one registration call controls them
    // together.
    Guarded_(&impl->messageGuard, [&] {
        if (impl->onMessageRead)
            impl->onMessageRead(&locked.handle, &participant, messageId);
    });
    QuiloParticipantDestruct(&participant);
}

void QuiloRoomMessageTypingIndicationCallback_(ZelClientUser*, const ZelRoom* clientRoom,
                                               const ZelMembershipParticipant* remote, int32_t indication, void*)
{
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    QuiloParticipant participant;
    if (impl == NULL || remote == NULL || !FindParticipant_(impl, &remote->id, &participant))
    {
        // The same condition as in the read callback: without both pointers the handle was not
        // constructed.
        if (impl != NULL && remote != NULL)
            QuiloParticipantDestruct(&participant);
        return;
    }
    // Values 0 to 5 pass through; 6 or -1 is reported as None, so the listener does not get a
    // value outside the enumeration.
    const QuiloChatMessageTypingIndication value = indication >= 0 && indication <= 5
                                                       ? static_cast<QuiloChatMessageTypingIndication>(indication)
                                                       : QUILO_CHATMESSAGETYPINGINDICATION_None;
    Guarded_(&impl->messageGuard, [&] {
        if (impl->onMessageTypingIndication)
            impl->onMessageTypingIndication(&locked.handle, &participant, value);
    });
    QuiloParticipantDestruct(&participant);
}

/* ---- invitations ---- */

static bool Invitable_(const QuiloRoomImpl* impl)
{
    // Invitations to chosen users are for Topic and Scheduled rooms; a Conversation room uses
    // QuiloRoomInviteAll, which refuses these two types in turn.
    return impl->type == QUILO_ROOMTYPE_Topic || impl->type == QUILO_ROOMTYPE_Scheduled;
}

ZelBool QuiloRoomInvite(QuiloRoom* room, const ZelString* userId, const char* message)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL || userId == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomInvite %p %s %s", static_cast<void*>(impl), Id_(impl).c_str(),
                     ZelStringCStr(userId));
    // The call is logged before the type is tested, so a refused invitation shows in the log too.
    return Invitable_(impl) ? ZelRoomInvite(&impl->clientRoom, userId, message) : ZEL_FALSE;
}

ZelBool QuiloRoomInviteN(QuiloRoom* room, const ZelVector_ZelString* userIds, const char* message)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL || userIds == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomInviteN %p %s", static_cast<void*>(impl), Id_(impl).c_str());
    // The public vector type is read as the template vector it stands for; the elements are not
    // copied here.
    return Invitable_(impl)
               ? ZelRoomInviteN(&impl->clientRoom, reinterpret_cast<const ZelVector<ZelString>*>(userIds), message)
               : ZEL_FALSE;
}

ZelBool QuiloRoomInviteAll(QuiloRoom* room, const char* message)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomInviteAll %p %s", static_cast<void*>(impl), Id_(impl).c_str());
    if (impl->type != QUILO_ROOMTYPE_Conversation)
        return ZEL_FALSE;
    // The user's own id is looked up so that the loop can leave it out. When it is not known,
    // everyone in the list is invited.
    const ZelString* self = QuiloUserGetId(&impl->user);
    // With userIds a, b and c and the user being b, invitations go to a and c.
    for (const ZelString* id = impl->userIds.begin; id != impl->userIds.end; ++id)
        if (self == NULL || !ZelStringEqual(id, self))
            ZelRoomInvite(&impl->clientRoom, id, message);
    // Results of single invitations are not collected: ZEL_TRUE says that the list was walked,
    // even if it was empty.
    return ZEL_TRUE;
}

/* ---- history ---- */

static void QuiloRoomGetHistoryResultCallback(const ZelRoom* clientRoom, const void* first, const void* second,
                                              const void* third, const void*, void*)
{
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    // The reply comes as untyped pointers: the message vector, the total and the result code. Any
    // of them may be NULL, and the casts must match what the client room passes.
    const ZelVector<ZelSharedPtr>* messages = static_cast<const ZelVector<ZelSharedPtr>*>(first);
    const int64_t total = second != NULL ? *static_cast<const int64_t*>(second) : 0;
    /* a membership that gives no code gave messages only when it succeeded */
    const int32_t code = third != NULL ? *static_cast<const int32_t*>(third) : messages != NULL ? 0 : 3;
    // When no code was given, the line above chose 0 for a reply with messages and 3 for one
    // without, which come out here as OK and MiscLocalError.
    const QuiloRoomSearchResult result = HistoryResult_(code);
    if (result == QUILO_ROOMSEARCHRESULT_OK)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomGetHistoryResultCallback %p %s QUILO_ROOMSEARCHRESULT_OK %lld results",
                         static_cast<void*>(impl), Id_(impl).c_str(), static_cast<long long>(total));
    else
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomGetHistoryResultCallback %p %s %s", static_cast<void*>(impl),
                         Id_(impl).c_str(), SearchResultName_(result));
    ZelVector<QuiloChatMessage> records;
    ZelVectorConstructDefault(&records, impl->allocator);
    // With a NULL vector the loop ends before its first step.
    for (const ZelSharedPtr* m = messages != NULL ? messages->begin : NULL; messages != NULL && m != messages->end; ++m)
    {
        QuiloChatMessage chat;
        // A message that cannot be converted is left out, so the application may get fewer records
        // than the total says.
        if (QuiloCallMessageConstructChatMessage_(&chat, m, impl->allocator) == NULL)
            continue;
        // The vector keeps its own copy, so the local one is released right after, even if the
        // push failed.
        ZelVectorPushBack(&records, &chat);
        QuiloChatMessageDestruct(&chat);
    }
    // Called for failures too, usually with no records, so the application learns the result. It
    // must copy what it wants to keep, since the vector is destructed next.
    if (QuiloRoomOnGetHistoryResults callback = impl->onGetHistoryResults.load())
        callback(&locked.handle, reinterpret_cast<const ZelVector_QuiloChatMessage*>(&records),
                 static_cast<uint64_t>(total), result);
    ZelVectorDestruct(&records);
}

static ZelBool RequestHistory_(QuiloRoom* room, const char* name, int32_t kind, int64_t key, uint32_t before,
                               uint32_t after, QuiloRoomOnGetHistoryResults onGetHistoryResults)
{
    // Callers have tested the room already; a NULL one must not get here.
    QuiloRoomImpl* impl = room->implementation;
    // Tested before the callback is stored, so an unsupported request leaves the earlier callback
    // in place.
    if (!ZelRoomIsHistorySupported(&impl->clientRoom))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "%s Not supported", name);
        return ZEL_FALSE;
    }
    // The room has one slot for this callback. If a second request is made before the first reply,
    // both replies go to the newer one.
    impl->onGetHistoryResults.store(onGetHistoryResults);
    // The kind says how the key is read: 0 for a message id, 1 for a wall time. The counts before
    // and after that point follow.
    const ZelXmppHistoryRange request = {kind, key, before, after};
    return ZelRoomGetHistory(&impl->clientRoom, &request, QuiloRoomGetHistoryResultCallback, &impl->self);
}

ZelBool QuiloRoomGetHistory(QuiloRoom* room, uint32_t numMessages, QuiloRoomOnGetHistoryResults onGetHistoryResults)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomGetHistory %p %s %d", static_cast<void*>(impl), Id_(impl).c_str(),
                     static_cast<int>(numMessages));
    // The latest messages are those before the present moment: for numMessages 20 the request is
    // kind 1, the time now, 20 before and 0 after.
    return RequestHistory_(room, "QuiloRoomGetHistory", 1, static_cast<int64_t>(ZelTimeGetCurrentWallTime()),
                           numMessages, 0, onGetHistoryResults);
}

ZelBool QuiloRoomGetHistoryById(QuiloRoom* room, uint64_t messageId, uint32_t numMessagesBefore,
                                uint32_t numMessagesAfter, QuiloRoomOnGetHistoryResults onGetHistoryResults)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomGetHistoryById %p %s before: %d after: %d", static_cast<void*>(impl),
                     Id_(impl).c_str(), static_cast<int>(numMessagesBefore), static_cast<int>(numMessagesAfter));
    // With 5 before and 10 after, the request is kind 0, the id, 5 and 10.
    return RequestHistory_(room, "QuiloRoomGetHistoryById", 0, static_cast<int64_t>(messageId), numMessagesBefore,
                           numMessagesAfter, onGetHistoryResults);
}

ZelBool QuiloRoomGetHistoryByTime(QuiloRoom* room, uint64_t time, uint32_t numMessagesBefore,
                                  uint32_t numMessagesAfter, QuiloRoomOnGetHistoryResults onGetHistoryResults)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomGetHistoryByTime %p %s before: %d after: %d",
                     static_cast<void*>(impl), Id_(impl).c_str(), static_cast<int>(numMessagesBefore),
                     static_cast<int>(numMessagesAfter));
    // The time must be in the unit of ZelTimeGetCurrentWallTime, because QuiloRoomGetHistory sends
    // that value under the same kind.
    return RequestHistory_(room, "QuiloRoomGetHistoryByTime", 1, static_cast<int64_t>(time), numMessagesBefore,
                           numMessagesAfter, onGetHistoryResults);
}

/* ---- message search ---- */

namespace
{

// What one search needs until its reply comes. QuiloRoomMessageSearch makes it, and once the
// request has been taken it belongs to the query callback, which deletes it.
struct SearchContext_
{
    // Weak, so a search still waiting does not keep the room alive.
    QuiloRoomWeakRef room;
    // The search text as the application gave it, handed back with the results so it can tell
    // searches apart.
    ZelString text;
    // Lies inside the context because the client room is given its address, and the callback finds
    // the context again through the query's data.
    ZelRoomMessageSearchQuery query;
    // Kept here because the room may be gone by the time the context has to be freed.
    ZelAllocator* allocator;
};

template <typename Body>
const Body* BodyOf_(const ZelSharedPtr* handle)
{
    // The cast is not checked: the caller must name the body type that the handle really holds. An
    // empty handle gives NULL, which lets the lookups below be chained.
    return handle != NULL ? static_cast<const Body*>(handle->object) : NULL;
}

/* The first text of the record's field of that name, or NULL. */
const ZelString* RecordText_(const ZelSharedPtr* record, const char* name)
{
    // Goes from the record to its content, then through the fields, comparing the name held in the
    // attributes of each. A missing link on the way gives NULL.
    const ZelSearchRecordBody* body = BodyOf_<ZelSearchRecordBody>(record);
    const ZelSearchRecordContentBody* content = body != NULL ? BodyOf_<ZelSearchRecordContentBody>(&body->content) : NULL;
    if (content == NULL)
        return NULL;
    for (const ZelSharedPtr* f = content->fields.begin; f != content->fields.end; ++f)
    {
        const ZelSearchRecordFieldBody* field = BodyOf_<ZelSearchRecordFieldBody>(f);
        const ZelSearchRecordFieldAttrsBody* attrs = field != NULL ? BodyOf_<ZelSearchRecordFieldAttrsBody>(&field->attrs) : NULL;
        if (attrs == NULL || strcmp(ZelStringCStr(&attrs->name), name) != 0)
            continue;
        const ZelSearchRecordFieldChoiceBody* value = BodyOf_<ZelSearchRecordFieldChoiceBody>(&field->value);
        // The first field of that name decides. If its value is not of the simple kind or has no
        // entries, the answer is NULL and later fields of the same name are not tried.
        if (value == NULL || value->kind != 1 || ZelVectorSize(&value->value.simple) == 0)
            return NULL;
        // Points into the record, so it is good only while the search result lives.
        return &value->value.simple.begin[0];
    }
    return NULL;
}

int64_t Decimal_(const ZelString* text)
{
    // strtoll stops at the first character that is not a digit: "42x" gives 42, and a text without
    // a number gives 0, as a missing field does.
    return text != NULL ? strtoll(ZelStringCStr(text), NULL, 10) : 0;
}

/* Nanoseconds since 1970, or the largest value when the text names no instant. */
int64_t SearchTime_(const ZelString* text)
{
    ZelTimeFields fields;
    // Missing and unreadable times get the same answer, so a message with a bad time is kept and
    // not dropped.
    if (text == NULL || ZelTimeFieldsParseIso8601(&fields, ZelStringCStr(text)) == NULL)
        return INT64_MAX;
    const ZelTime wall = ZelTimeFieldsGetWallTime(&fields);
    // An infinite wall time is folded into the same largest value.
    return wall == ZEL_TIME_INFINITE ? INT64_MAX : static_cast<int64_t>(wall);
}

QuiloRoomSearchResult AppendQuiloChatMessageFromSearchResults(QuiloRoomImpl* impl, const ZelSearchResult* result,
                                                              ZelVector<QuiloChatMessage>* out)
{
    static const QuiloRoomSearchResult kMapped[] = {QUILO_ROOMSEARCHRESULT_OK, QUILO_ROOMSEARCHRESULT_NoRecords,
                                                    QUILO_ROOMSEARCHRESULT_MiscLocalError,
                                                    QUILO_ROOMSEARCHRESULT_MiscRemoteError,
                                                    QUILO_ROOMSEARCHRESULT_NoResponse};
    // The order of the client's status differs from that of the public result, hence the table:
    // status 4 becomes NoResponse and status 2 MiscLocalError. A status of 5 or more, or a
    // negative one, is MiscLocalError.
    const QuiloRoomSearchResult mapped = result->status >= 0 && result->status <= 4 ? kMapped[result->status]
                                                                                   : QUILO_ROOMSEARCHRESULT_MiscLocalError;
    // On anything but OK nothing is added to out, and the application gets an empty list with the
    // result.
    if (mapped != QUILO_ROOMSEARCHRESULT_OK)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "%s %p Status %s", "", static_cast<void*>(impl), SearchResultName_(mapped));
        return mapped;
    }
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "%s %p Status %s Total %zu", "", static_cast<void*>(impl),
                     SearchResultName_(mapped), static_cast<size_t>(result->total));
    for (const ZelSharedPtr* r = result->records.begin; r != result->records.end; ++r)
    {
        const ZelString* body = RecordText_(r, "message");
        // A record without a text is skipped, since there is no message to show.
        if (body == NULL)
            continue;
        // A missing or unreadable type reads as 0; a number outside 0 to 2 is turned into Chat
        // below.
        const int64_t type = Decimal_(RecordText_(r, "type"));
        QuiloChatMessage chat;
        // The other fields may be missing: the sender is then passed as NULL, the message id is 0
        // and the time is the largest value.
        if (QuiloChatMessageConstruct(&chat, RecordText_(r, "userId"), QUILO_CHATMESSAGESENDERTYPE_User,
                                      Decimal_(RecordText_(r, "messageId")), body,
                                      type >= 0 && type <= 2 ? static_cast<QuiloChatMessageType>(type)
                                                             : QUILO_CHATMESSAGETYPE_Chat,
                                      SearchTime_(RecordText_(r, "time")), impl->allocator) == NULL)
            continue;
        // As with history, the vector holds a copy and the local message is released.
        ZelVectorPushBack(out, &chat);
        QuiloChatMessageDestruct(&chat);
    }
    return mapped;
}

void SearchContextDelete_(SearchContext_* context)
{
    // Needs a context whose query was constructed. Before that point, QuiloRoomMessageSearch has
    // to take the context apart by hand.
    ZelRoomMessageSearchQueryDestruct(&context->query);
    ZelStringDestruct(&context->text);
    QuiloRoomWeakRefDestruct(&context->room);
    // Read out first, because the context is destroyed before its memory is given back.
    ZelAllocator* allocator = context->allocator;
    context->~SearchContext_();
    ZelAllocatorDeallocate(allocator, context, sizeof *context);
}

/* One "message" condition per word, as choices of one "or" group. */
bool Condition_(ZelVector<ZelSharedPtr>* choices, const std::string& word, ZelAllocator* allocator)
{
    ZelSharedPtr field, choice;
    if (ZelSharedPtr_ZelSearchFieldConstructCStr(&field, "message", word.c_str(), allocator) == NULL)
        return false;
    // Wraps the field as one choice of the group. The local field handle is released on the next
    // line, whether or not this worked.
    ZelSearchOrChoiceBody* body = ZelSearchOrChoiceAllocateField(&field, allocator);
    ZelSharedPtrDestruct(&field);
    if (body == NULL)
        return false;
    if (ZelSharedPtr_ZelSearchOrChoiceConstruct(&choice, body, allocator) == NULL)
    {
        // Without a handle the body has no owner, so it is deleted here. After a successful
        // construct the handle takes care of it.
        ZelSearchOrChoiceDelete(body, allocator);
        return false;
    }
    // The local handle is released either way, so a failed push leaves nothing behind.
    bool kept = ZelVectorPushBack(choices, &choice);
    ZelSharedPtrDestruct(&choice);
    return kept;
}

/* The words the search looks for: the whole text when it has no blank before its last non-blank,
   else every run between blanks (two blanks in a row give an empty word) up to where only blanks
   remain. */
std::vector<std::string> SearchWords_(const std::string& text)
{
    // For "red fox" last is 6 and blank is 3, so the text is split. For "red " blank 3 lies after
    // last 2, so the text is searched whole, with its trailing blank. A text of blanks only is
    // searched whole as well.
    const size_t last = text.find_last_not_of(' ');
    const size_t blank = text.find(' ');
    if (blank == std::string::npos || last == std::string::npos || blank > last)
        return {text};
    std::vector<std::string> words;
    size_t start = 0;
    // For "a b " last is 2: the words are "a" and "b", then start is 4 and the loop ends, so a
    // trailing blank adds no word here. A leading blank does add an empty first word.
    while (start <= last)
    {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

bool BuildFind_(ZelSharedPtr* find, const std::string& text, ZelAllocator* allocator)
{
    // Set before any return, so the caller can destruct find after a failure too.
    ZelSharedPtrConstructDefault(find);
    const std::vector<std::string> words = SearchWords_(text);
    ZelSearchFindBody* body = NULL;
    // One word means that the text was not split, as a split gives at least two. It becomes a
    // direct condition on the field, with no group around it.
    if (words.size() == 1)
    {
        ZelSharedPtr field;
        if (ZelSharedPtr_ZelSearchFieldConstructCStr(&field, "message", words[0].c_str(), allocator) == NULL)
            return false;
        body = ZelSearchFindAllocateField(&field, allocator);
        ZelSharedPtrDestruct(&field);
    }
    else
    {
        ZelVector<ZelSharedPtr> choices;
        ZelVectorConstructDefault(&choices, allocator);
        bool ok = true;
        // After the first failure ok stays false and the remaining words are passed over.
        for (const std::string& word : words)
            ok = ok && Condition_(&choices, word, allocator);
        ZelSharedPtr group;
        ZelSharedPtrConstructDefault(&group);
        // Allocated only if every word got its condition; a search missing some words would
        // silently find less.
        ZelSearchOrBody* orBody = ok ? ZelSearchOrAllocateChoices(&choices, allocator) : NULL;
        ZelVectorDestruct(&choices);
        if (orBody == NULL)
            return false;
        if (ZelSharedPtr_ZelSearchOrConstruct(&group, orBody, allocator) == NULL)
        {
            // The group body is not owned by a handle yet, so it has to be deleted here.
            ZelSearchOrDelete(orBody, allocator);
            return false;
        }
        body = ZelSearchFindAllocateOr(&group, allocator);
        ZelSharedPtrDestruct(&group);
    }
    if (body == NULL)
        return false;
    // On success find owns the body. On failure the body is deleted and find is made empty again,
    // ready for the caller's destruct.
    if (ZelSharedPtr_ZelSearchFindConstruct(find, body, allocator) == NULL)
    {
        ZelSearchFindDelete(body, allocator);
        ZelSharedPtrConstructDefault(find);
        return false;
    }
    return true;
}

bool ReturnFields_(ZelVector<ZelSharedPtr>* fields, ZelAllocator* allocator)
{
    // These names are asked for so that the results carry them. The conversion of search results
    // looks up messageId, userId, message, type and time by the same spelling, so a change must be
    // made in both places.
    for (const char* name : {"messageId", "occupantId", "resourceId", "userId", "message", "type", "time"})
    {
        ZelSharedPtr field;
        if (ZelSharedPtr_ZelSearchReturnFieldConstructCStr(&field, name, allocator) == NULL)
            return false;
        bool kept = ZelVectorPushBack(fields, &field);
        ZelSharedPtrDestruct(&field);
        // The vector may be partly filled on a failure; the caller destructs it in either case.
        if (!kept)
            return false;
    }
    return true;
}

} // namespace

static void QuiloRoomMessageSearchQueryCallback(const ZelRoom*, const ZelRoomMessageSearchQuery* query,
                                                const ZelSearchResult* result)
{
    // The context comes back through the query. From here this callback owns it and deletes it at
    // the end, which also ends the query, as that lies inside it.
    SearchContext_* context = static_cast<SearchContext_*>(query->data);
    if (context == NULL)
        return;
    QuiloRoom room;
    // When the room is gone, the results are dropped and only the context is cleaned up.
    if (QuiloRoomConstructFromWeak(&room, &context->room) != NULL)
    {
        QuiloRoomImpl* impl = room.implementation;
        if (result == NULL)
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloRoomSearchQueryCallback %p No Search Results",
                             static_cast<void*>(impl));
        else
        {
            ZelVector<QuiloChatMessage> records;
            ZelVectorConstructDefault(&records, impl->allocator);
            // The mapped result is passed on with the records, so the application is also called
            // for a search that failed with a status.
            const QuiloRoomSearchResult mapped = AppendQuiloChatMessageFromSearchResults(impl, result, &records);
            if (QuiloRoomOnMessageSearchResults callback = impl->onMessageSearchResults.load())
                callback(&room, ZelStringCStr(&context->text),
                         reinterpret_cast<const ZelVector_QuiloChatMessage*>(&records), mapped);
            ZelVectorDestruct(&records);
        }
        QuiloRoomDestruct(&room);
    }
    // Comes last because the callback above still reads the search text from the context.
    SearchContextDelete_(context);
}

ZelBool QuiloRoomMessageSearch(QuiloRoom* room, const char* searchText, uint32_t index, uint32_t pageSize,
                               QuiloRoomOnMessageSearchResults onMessageSearchResults)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomSearch %p", static_cast<void*>(impl));
    if (searchText == NULL)
        return ZEL_FALSE;
    ZelAllocator* allocator = impl->allocator;
    SearchContext_* context = ZelAllocatorNew_<SearchContext_>(allocator);
    if (context == NULL)
        return ZEL_FALSE;
    // The allocator gives raw memory, so the object is started here; the record members are then
    // constructed by their own functions.
    new (context) SearchContext_();
    context->allocator = allocator;
    // The members are made empty before anything can fail, so the failure path can destruct them
    // without asking which step was reached.
    QuiloRoomWeakRefConstructDefault(&context->room);
    ZelStringConstructDefault(&context->text, allocator);
    ZelSharedPtr find;
    ZelSharedPtrConstructDefault(&find);
    ZelVector<ZelSharedPtr> fields;
    ZelVectorConstructDefault(&fields, allocator);
    // The steps stop at the first failure. find and fields were made empty beforehand, so they can
    // be destructed wherever this stops.
    bool ok = QuiloRoomWeakRefAssign(&context->room, &impl->self) != NULL &&
              ZelStringAssignCStr(&context->text, searchText) != NULL && BuildFind_(&find, searchText, allocator) &&
              ReturnFields_(&fields, allocator);
    bool queryBuilt = ok && ZelRoomMessageSearchQueryConstruct(&context->query, &find, &fields, NULL,
                                                               QuiloRoomMessageSearchQueryCallback, context,
                                                               allocator) != NULL;
    // The local parts are released on both paths, before the outcome is looked at.
    ZelVectorDestruct(&fields);
    ZelSharedPtrDestruct(&find);
    if (!queryBuilt)
    {
        // SearchContextDelete_ cannot be used here, as it would destruct a query that was not
        // constructed.
        ZelStringDestruct(&context->text);
        QuiloRoomWeakRefDestruct(&context->room);
        context->~SearchContext_();
        ZelAllocatorDeallocate(allocator, context, sizeof *context);
        return ZEL_FALSE;
    }
    // Stored before the search is sent, so a quick reply finds it.
    impl->onMessageSearchResults.store(onMessageSearchResults);
    if (!ZelRoomMessageSearch(&impl->clientRoom, &context->query, index, pageSize))
    {
        // A refused search gets no reply, so the context is deleted here. When the request is
        // taken, the callback deletes it, and this function must not touch it again.
        SearchContextDelete_(context);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* ---- room properties, favourite and delete ---- */

static void QuiloRoomZelRoomGetPropertiesResultCallback(const ZelRoom* clientRoom, const ZelRoomProperties* properties,
                                                        ZelRoomGetPropertiesResult clientResult, void*)
{
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    const int32_t code = Code_(&clientResult);
    // Codes 0 to 4 carry over by number, so both enumerations must keep the same order; a code
    // such as 5 becomes MiscLocalError.
    const QuiloRoomGetPropertiesResult result = code >= 0 && code <= 4 ? static_cast<QuiloRoomGetPropertiesResult>(code)
                                                                       : QUILO_ROOMGETPROPERTIESRESULT_MiscLocalError;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomZelRoomGetPropertiesResultCallback %p %s %s",
                     static_cast<void*>(impl), Id_(impl).c_str(), GetPropertiesResultName_(result));
    /* A failure carries no record: it is reported with empty properties, or the application would
       never hear that its request failed. */
    ZelRoomProperties empty;
    const bool none = properties == NULL;
    // The empty record is constructed only when none was given, and the same flag decides below
    // whether to destruct it.
    if (none && ZelRoomPropertiesConstruct(&empty, impl->allocator) == NULL)
        return;
    QuiloRoomProperties converted;
    const bool made = QuiloRoomPropertiesConstructFromZelRoomProperties(&converted, none ? &empty : properties,
                                                                        impl->allocator) != NULL;
    // Not needed once the conversion has run, so it is released before that result is tested, on
    // both paths.
    if (none)
        ZelRoomPropertiesDestruct(&empty);
    if (!made)
        return;
    // The converted properties are destructed after this call, so the application must copy what
    // it keeps.
    if (QuiloRoomOnGetRoomPropertiesResult callback = impl->onGetRoomPropertiesResult.load())
        callback(&locked.handle, result, &converted);
    QuiloRoomPropertiesDestruct(&converted);
}

static void QuiloRoomZelRoomSetPropertiesResultCallback(const ZelRoom* clientRoom,
                                                        ZelRoomSetPropertiesResult clientResult, void*)
{
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    const int32_t code = Code_(&clientResult);
    // This result has eight values, 0 to 7, carried over by number.
    const QuiloRoomSetPropertiesResult result = code >= 0 && code <= 7 ? static_cast<QuiloRoomSetPropertiesResult>(code)
                                                                       : QUILO_ROOMSETPROPERTIESRESULT_MiscLocalError;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomZelRoomSetPropertiesResultCallback %p %s %s",
                     static_cast<void*>(impl), Id_(impl).c_str(), SetPropertiesResultName_(result));
    if (QuiloRoomOnSetRoomPropertiesResult callback = impl->onSetRoomPropertiesResult.load())
        callback(&locked.handle, result);
}

ZelBool QuiloRoomGetRoomProperties(QuiloRoom* room, QuiloRoomOnGetRoomPropertiesResult onGetRoomPropertiesResult)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomGetZelRoomProperties %p %s", static_cast<void*>(impl),
                     Id_(impl).c_str());
    // Stored before the request, as the reply callback reads it from the room.
    impl->onGetRoomPropertiesResult.store(onGetRoomPropertiesResult);
    return ZelRoomGetRoomProperties(&impl->clientRoom, QuiloRoomZelRoomGetPropertiesResultCallback, &impl->self);
}

ZelBool QuiloRoomSetRoomProperties(QuiloRoom* room, const QuiloRoomProperties* roomProperties,
                                   QuiloRoomOnSetRoomPropertiesResult onSetRoomPropertiesResult)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL || roomProperties == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomSetRoomProperties %p %s", static_cast<void*>(impl),
                     Id_(impl).c_str());
    // Stored before the record is built, so it replaces the earlier callback even when the call
    // then fails.
    impl->onSetRoomPropertiesResult.store(onSetRoomPropertiesResult);
    ZelRoomProperties record;
    if (ZelRoomPropertiesConstruct(&record, impl->allocator) == NULL)
        return ZEL_FALSE;
    /* a record cut short by a failed copy would remove members on the server */
    ZelBool sent = QuiloRoomPropertiesToZelRoomProperties(roomProperties, &record) &&
                   ZelRoomSetRoomProperties(&impl->clientRoom, &record, QuiloRoomZelRoomSetPropertiesResultCallback,
                                            &impl->self);
    // Released whether or not the record was filled and sent.
    ZelRoomPropertiesDestruct(&record);
    return sent;
}

void QuiloRoomPropertiesChangedCallback_(const ZelRoom* clientRoom, const ZelRoomProperties* properties)
{
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    QuiloRoomProperties converted;
    // The conversion comes last in the test, so converted is constructed only if the test falls
    // through, and this return has nothing to release.
    if (impl == NULL || properties == NULL ||
        QuiloRoomPropertiesConstructFromZelRoomProperties(&converted, properties, impl->allocator) == NULL)
        return;
    // The conversion is done outside the guard, which keeps the time that a registration may have
    // to wait down to the listener call.
    Guarded_(&impl->roomPropertiesGuard, [&] {
        if (impl->onRoomPropertiesChanged)
            impl->onRoomPropertiesChanged(&locked.handle, &converted);
    });
    QuiloRoomPropertiesDestruct(&converted);
}

ZelBool QuiloRoomSetFavorite(QuiloRoom* room, ZelBool isFavorite, QuiloRoomOnSetFavoriteResult onSetFavoriteResult)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    // The reply reaches QuiloRoomSetFavoriteResultCallback_, which reads the callback from the
    // room; unlike the property requests, no function is passed along here.
    impl->onSetFavoriteResult.store(onSetFavoriteResult);
    return ZelRoomSetFavorite(&impl->clientRoom, isFavorite);
}

ZelBool QuiloRoomDelete(QuiloRoom* room, QuiloRoomOnDeleteResult onDeleteResult)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    // Stored first for the same reason; QuiloRoomDeleteResultCallback reads it.
    impl->onDeleteResult.store(onDeleteResult);
    return ZelRoomDelete(&impl->clientRoom);
}

void QuiloRoomSetFavoriteResultCallback_(const ZelRoom* clientRoom, int32_t isFavorite,
                                         ZelRoomSetPropertiesResult clientResult)
{
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    const int32_t code = Code_(&clientResult);
    // Code 6 is left out of the range on purpose of the mapping: it falls to MiscLocalError, which
    // is also what the set-properties names call it, while 7 carries over by number.
    const QuiloRoomSetFavoriteResult result = (code >= 0 && code <= 5) || code == 7
                                                  ? static_cast<QuiloRoomSetFavoriteResult>(code)
                                                  : QUILO_ROOMSETFAVORITERESULT_MiscLocalError;
    // isFavorite comes as a number, so any value but 0 is handed on as ZEL_TRUE.
    if (QuiloRoomOnSetFavoriteResult callback = impl->onSetFavoriteResult.load())
        callback(&locked.handle, isFavorite ? ZEL_TRUE : ZEL_FALSE, result);
}

void QuiloRoomDeleteResultCallback(const ZelRoom* clientRoom, ZelRoomDeleteResult clientResult)
{
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    const int32_t code = Code_(&clientResult);
    const QuiloRoomDeleteResult result =
        code >= 0 && code <= 4 ? static_cast<QuiloRoomDeleteResult>(code) : QUILO_ROOMDELETERESULT_MiscError;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomDeleteResultCallback %p %s %s", static_cast<void*>(impl),
                     Id_(impl).c_str(), DeleteResultName_(result));
    // The locked handle keeps the room's record alive during the call, even though the room may
    // have just been deleted on the server.
    if (QuiloRoomOnDeleteResult callback = impl->onDeleteResult.load())
        callback(&locked.handle, result);
}
