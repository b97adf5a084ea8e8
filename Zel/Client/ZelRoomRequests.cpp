/*
 * Sends a room's requests through the function table of its signaling membership, and its message
 * searches through the client user. A request that is answered later allocates a small record
 * holding a weak reference to the room; the completion function locks that reference, calls the
 * application with a temporary room handle, drops the handle and frees the record. If sending is
 * refused, the record is freed at once and the caller gets false. Requests without a result
 * function go straight to the membership and return its answer. The last part stores application
 * callbacks under the room's callback lock and can install a packet filter on the media session.
 */
#include "Zel/Client/ZelRoomRequests.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelResourceManagerOperations.h"
#include "Zel/Os/ZelLog.h"
#include "model/search/ZelSearchService.h"

// Callers use the returned pointer without a check, so the room must have a membership whenever a
// request is made.
static ZelSignalingMembership* Membership_(const ZelRoom* room)
{
    return ZelRoomGetImpl(room)->membership;
}

// The session is embedded in the room's implementation, so the address is good just as long as the
// implementation lives. The media-session query macro further down takes this function as its way
// from a room to its session.
static ZelClientMediaSession* Session_(const ZelRoom* room)
{
    return &ZelRoomGetImpl(room)->mediaSession;
}

/* ---- result texts ---- */

const char* ZelRoomSetPropertiesResultGetName(int32_t result)
{
    return ZelRoomSetPropertiesResultToString(result);
}

const char* ZelRoomGetPropertiesResultGetName(int32_t result)
{
    return ZelRoomGetPropertiesResultToString(result);
}

// The cast keeps the number, so the two enumerations must give the same value to the same outcome;
// a code added to one has to be added to the other.
ZelRoomGetPropertiesResult ZelRoomGetPropertiesResultFromSignaling(int32_t code)
{
    /* The contact requests use the same five codes and the same folding. */
    return static_cast<ZelRoomGetPropertiesResult>(ZelClientUserRequestResultFromSignaling(code));
}

void ZelMediaStateClear(ZelMediaState* state)
{
    *state = ZelMediaState{};
}

/* ---- results that outlive their room ----

   The record keeps its own weak reference and allocator: the room may be freed before the
   membership answers, and then nothing of it may be touched. */

struct ResultWrapper_
{
    // Weak, so that a pending request does not keep the room alive.
    ZelWeakPtr self;
    // Copied out of the room because the record must be freed even when the room is already gone.
    ZelAllocator* allocator;
    // The caller's function with its type erased. The completion function chosen with it has to
    // cast it back to the exact type it had; the compiler cannot check that pairing.
    void* function;
    void* data;
};

// Returns NULL with nothing left allocated when either the memory or the weak reference cannot be
// had. A NULL function is accepted here: the request is still sent, and the answer is then dropped
// at delivery.
static ResultWrapper_* WrapResult_(ZelRoomImpl* impl, void* function, void* data)
{
    ResultWrapper_* wrapper = ZelAllocatorNew_<ResultWrapper_>(impl->allocator);
    if (wrapper == NULL)
        return NULL;
    if (ZelWeakPtrConstructCopy(&wrapper->self, &impl->self) == NULL)
    {
        // The weak reference was not constructed, so the raw memory is returned without
        // FreeWrapper_, which would destruct it.
        ZelAllocatorDeallocate(impl->allocator, wrapper, sizeof *wrapper);
        return NULL;
    }
    wrapper->allocator = impl->allocator;
    wrapper->function = function;
    wrapper->data = data;
    return wrapper;
}

static void FreeWrapper_(ResultWrapper_* wrapper)
{
    // The weak reference goes first, while the record's memory is still valid. The allocator is
    // read from the record as an argument, before the call that releases the record.
    ZelWeakPtrDestruct(&wrapper->self);
    ZelAllocatorDeallocate(wrapper->allocator, wrapper, sizeof *wrapper);
}

/* A result's temporary handle may be the room's last: dropped as the room's own callbacks drop theirs. */
static void ReleaseRoom_(ZelRoom* room)
{
    // The implementation is fetched before the handle is dropped, because the guard, the timer
    // manager and the allocator for the release are all found through it.
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelClientReleaseSelf_(room, &impl->upcallGuard, impl->mediaSession.timerManager, impl->allocator);
}

/* Runs deliver(temporary room) when the room still exists and a function was given; frees the record. */
template <typename Deliver>
static void Deliver_(void* userData, Deliver deliver)
{
    // Takes ownership of the record: on each path through this function it is freed exactly once,
    // so userData must not be used by the caller afterwards.
    ResultWrapper_* wrapper = static_cast<ResultWrapper_*>(userData);
    ZelRoom room;
    // When the lock fails the room is gone: the application is not called, and there is no handle
    // to release.
    if (ZelClientLockSelf_(&wrapper->self, &room))
    {
        // A missing function skips just the call. The handle was still taken by the lock and must
        // be released below.
        if (wrapper->function != NULL)
            deliver(&room, wrapper->function, wrapper->data);
        // The handle is a local variable, so the application must not keep the pointer it was
        // given beyond its callback.
        ReleaseRoom_(&room);
    }
    FreeWrapper_(wrapper);
}

// Replaces a NULL result by a static one with a local error code and null values, so the
// completion functions can read code and values without checking. For example, a properties
// request answered with NULL reaches the application as null properties plus the translated local
// error.
static const ZelSignalingMembershipResult* Result_(const void* result)
{
    static const ZelSignalingMembershipResult missing = {ZEL_ROOMSETPROPERTIESRESULT_MiscLocalError, {}};
    return result != NULL ? static_cast<const ZelSignalingMembershipResult*>(result) : &missing;
}

// Serves both setting the properties and setting the clearances, which share one result function
// type. The lambda captures r by reference; that holds because Deliver_ runs it before returning.
static void SetPropertiesDone_(ZelSignalingMembership*, void* result, void* userData)
{
    const ZelSignalingMembershipResult* r = Result_(result);
    Deliver_(userData, [&](const ZelRoom* room, void* function, void* data) {
        reinterpret_cast<ZelRoomSetPropertiesResultFunc>(function)(room, ZelRoomSetPropertiesResultFromSignaling(r->code),
                                                                   data);
    });
}

// The properties are passed on as the pointer found in the first value, without a copy. The
// translated code goes with them, so the application can tell a failure from an answer.
static void GetPropertiesDone_(ZelSignalingMembership*, void* result, void* userData)
{
    const ZelSignalingMembershipResult* r = Result_(result);
    Deliver_(userData, [&](const ZelRoom* room, void* function, void* data) {
        reinterpret_cast<ZelRoomGetPropertiesResultFunc>(function)(
            room, static_cast<const ZelRoomProperties*>(r->values[0]), ZelRoomGetPropertiesResultFromSignaling(r->code),
            data);
    });
}

// The first two values go to the application as they came, and the code is translated with the
// same function as for the room properties.
static void UsersByClearanceDone_(ZelSignalingMembership*, void* result, void* userData)
{
    const ZelSignalingMembershipResult* r = Result_(result);
    Deliver_(userData,
             [&](const ZelRoom* room, void* function, void* data)
             {
                 reinterpret_cast<ZelRoomGetUsersByClearanceResultFunc>(function)(
                     room, r->values[0], r->values[1], ZelRoomGetPropertiesResultFromSignaling(r->code),
                     data);
             });
}

// The result function has no parameter for a code, so the code is not delivered: a missing result
// shows up as four null values.
static void HistoryDone_(ZelSignalingMembership*, void* result, void* userData)
{
    const ZelSignalingMembershipResult* r = Result_(result);
    Deliver_(userData, [&](const ZelRoom* room, void* function, void* data) {
        reinterpret_cast<ZelRoomGetHistoryResultFunc>(function)(room, r->values[0], r->values[1], r->values[2],
                                                                r->values[3], data);
    });
}

// As with the history, no code is delivered, and a missing result appears as two null values.
static void MessageCursorDone_(ZelSignalingMembership*, void* result, void* userData)
{
    const ZelSignalingMembershipResult* r = Result_(result);
    Deliver_(userData, [&](const ZelRoom* room, void* function, void* data) {
        reinterpret_cast<ZelRoomGetMessageCursorResultFunc>(function)(room, r->values[0], r->values[1], data);
    });
}

/* Wraps the caller's function and hands the wrapper to send(done, wrapper); the wrapper is freed
   again when the membership refuses, since then no result follows. */
template <typename Send>
static ZelBool Request_(const ZelRoom* room, void* function, void* data, ZelSignalingMembershipCallback done, Send send)
{
    // Works on any request whose answer comes back as a membership result. The done function must
    // match the type of the function argument, since that type is lost in the record.
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ResultWrapper_* wrapper = WrapResult_(impl, function, data);
    if (wrapper == NULL)
        return ZEL_FALSE;
    // On success the record belongs to the pending request and done will free it. The send
    // function may therefore return false just when done will not be called, or the record would
    // be freed twice.
    if (!send(impl->membership, done, wrapper))
    {
        FreeWrapper_(wrapper);
        return ZEL_FALSE;
    }
    // True means that the membership took the request, not that it succeeded; the outcome comes
    // through the result function.
    return ZEL_TRUE;
}

// Function pointers travel as void pointers so that one record type fits all result types. This
// relies on a platform where the two convert back and forth without loss.
#define ZEL_ROOM_FUNCTION_(f) reinterpret_cast<void*>(f)

// The properties are handed to the membership during this call and are not stored in the record;
// the same goes for the inputs of the other requests built on Request_.
ZelBool ZelRoomSetRoomProperties(const ZelRoom* room, const ZelRoomProperties* properties,
                                 ZelRoomSetPropertiesResultFunc result, void* data)
{
    return Request_(room, ZEL_ROOM_FUNCTION_(result), data, SetPropertiesDone_,
                    [&](ZelSignalingMembership* m, ZelSignalingMembershipCallback done, void* wrapper) {
                        return m->table->SetRoomProperties(m, properties, done, wrapper);
                    });
}

ZelBool ZelRoomGetRoomProperties(const ZelRoom* room, ZelRoomGetPropertiesResultFunc result, void* data)
{
    return Request_(room, ZEL_ROOM_FUNCTION_(result), data, GetPropertiesDone_,
                    [&](ZelSignalingMembership* m, ZelSignalingMembershipCallback done, void* wrapper) {
                        return m->table->GetRoomProperties(m, done, wrapper);
                    });
}

// Uses the completion function of the property setter, so the result must have that setter's
// function type.
ZelBool ZelRoomSetClearances(const ZelRoom* room, const void* clearances, ZelRoomSetPropertiesResultFunc result,
                             void* data)
{
    return Request_(room, ZEL_ROOM_FUNCTION_(result), data, SetPropertiesDone_,
                    [&](ZelSignalingMembership* m, ZelSignalingMembershipCallback done, void* wrapper) {
                        return m->table->SetClearances(m, clearances, done, wrapper);
                    });
}

// The clearance goes to the membership unchanged, without a range check here.
ZelBool ZelRoomGetUsersByClearance(const ZelRoom* room, int32_t clearance, ZelRoomGetUsersByClearanceResultFunc result,
                                   void* data)
{
    return Request_(room, ZEL_ROOM_FUNCTION_(result), data, UsersByClearanceDone_,
                    [&](ZelSignalingMembership* m, ZelSignalingMembershipCallback done, void* wrapper) {
                        return m->table->GetUsersByClearance(m, clearance, done, wrapper);
                    });
}

ZelBool ZelRoomGetHistory(const ZelRoom* room, const void* query, ZelRoomGetHistoryResultFunc result, void* data)
{
    return Request_(room, ZEL_ROOM_FUNCTION_(result), data, HistoryDone_,
                    [&](ZelSignalingMembership* m, ZelSignalingMembershipCallback done, void* wrapper) {
                        return m->table->GetHistory(m, query, done, wrapper);
                    });
}

ZelBool ZelRoomGetMessageCursor(const ZelRoom* room, const ZelString* value, ZelRoomGetMessageCursorResultFunc result,
                                void* data)
{
    return Request_(room, ZEL_ROOM_FUNCTION_(result), data, MessageCursorDone_,
                    [&](ZelSignalingMembership* m, ZelSignalingMembershipCallback done, void* wrapper) {
                        return m->table->GetMessageCursor(m, value, done, wrapper);
                    });
}

/* ---- pass-through requests ---- */

ZelBool ZelRoomInvite(const ZelRoom* room, const ZelString* userId, const char* message)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->Invite(m, userId, message);
}

// The vector is passed on as it is, so an empty list of ids also reaches the membership, which
// decides what to return.
ZelBool ZelRoomInviteN(const ZelRoom* room, const ZelVector<ZelString>* userIds, const char* message)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->InviteN(m, userIds, message);
}

ZelBool ZelRoomRejectIncoming(const ZelRoom* room)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->RejectInvitation(m);
}

ZelBool ZelRoomSendPresence(const ZelRoom* room, const ZelContactPresence* presence)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->SetPresence(m, presence);
}

ZelBool ZelRoomSetSubject(const ZelRoom* room, const char* subject)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->SetSubject(m, subject);
}

ZelBool ZelRoomSendMessage(const ZelRoom* room, const char* text)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->SendMessage(m, text);
}

ZelBool ZelRoomSendMessageAcknowledged(const ZelRoom* room, uint64_t messageId)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->SendMessageAcknowledged(m, messageId);
}

ZelBool ZelRoomSendMessageTypingIndication(const ZelRoom* room, int32_t state)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->SendChatState(m, state);
}

ZelBool ZelRoomGetSessionProperties(const ZelRoom* room, ZelVector<ZelSessionProperty>* out)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->GetRemoteSessionProperties(m, out);
}

// Slots and data are two independent arrays with their own counts, passed on unchanged together
// with the two trailing numbers.
ZelBool ZelRoomSendSinkConfiguration(const ZelRoom* room, const void* slots, uint32_t slotCount, const void* data,
                                     uint32_t dataSize, uint32_t first, uint32_t second)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->SetViewSlots(m, slots, slotCount, data, dataSize, first, second);
}

// Maps the generations to slots and the show parameters to data. The data size is a number of
// entries, not bytes, and is 0 when there are no parameters. With count 3, shown 5 and shows NULL,
// the membership receives 3 slots, NULL with size 0, and 1 as the first number. The unnamed
// parameter is not used.
ZelBool ZelRoomShowDynamicGenerations(const ZelRoom* room, const uint32_t* generations, uint32_t,
                                      uint8_t shown, const ZelShowParameters* shows, uint32_t count,
                                      uint32_t sendUnused)
{
    return ZelRoomSendSinkConfiguration(room, generations, count, shows, shows != NULL ? count : 0,
                                        shown != 0 ? 1 : 0, sendUnused);
}

// The unnamed pointer is ignored. The reserved number is handed on, but the function called does
// not use it either.
ZelBool ZelRoomShowDynamicSink(const ZelRoom* room, const uint32_t* generations, uint32_t reserved, uint8_t shown,
                               const void*, uint32_t count, uint32_t sendUnused)
{
    /* No parameters travel with the slots: the shown flag alone says whether they are shown. */
    return ZelRoomShowDynamicGenerations(room, generations, reserved, shown, NULL, count, sendUnused);
}

ZelBool ZelRoomSetControlModes(const ZelRoom* room, const ZelMediaState* modes)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->SetMediaState(m, modes);
}

// Fills in one mode and its present flag, leaving the other two in their cleared state, so that
// the update names just this mode. The second and third setters work the same way on their own
// fields.
ZelBool ZelRoomSetFirstControlMode(const ZelRoom* room, ZelSourceControlMode mode)
{
    ZelMediaState modes;
    // The local is not initialized by its declaration, so it has to be cleared before single
    // fields are set.
    ZelMediaStateClear(&modes);
    // The mode is narrowed to one byte, so its value has to fit into 0 to 255.
    modes.first = static_cast<uint8_t>(mode);
    modes.firstPresent = 1;
    return ZelRoomSetControlModes(room, &modes);
}

ZelBool ZelRoomSetSecondControlMode(const ZelRoom* room, ZelSourceControlMode mode)
{
    ZelMediaState modes;
    ZelMediaStateClear(&modes);
    modes.second = static_cast<uint8_t>(mode);
    modes.secondPresent = 1;
    return ZelRoomSetControlModes(room, &modes);
}

ZelBool ZelRoomSetThirdControlMode(const ZelRoom* room, ZelSourceControlMode mode)
{
    ZelMediaState modes;
    ZelMediaStateClear(&modes);
    modes.third = static_cast<uint8_t>(mode);
    modes.thirdPresent = 1;
    return ZelRoomSetControlModes(room, &modes);
}

// Appends the id of each participant in the half-open range from begin to end. Two NULL pointers
// form an empty range and succeed without appending. On the first failed append it stops, leaving
// the earlier ids in the vector for the caller to destruct.
static ZelBool AppendIds_(ZelVector<ZelString>* ids, const ZelRemoteParticipant* begin, const ZelRemoteParticipant* end)
{
    for (const ZelRemoteParticipant* p = begin; p != end; ++p)
        if (!ZelVectorPushBack(ids, ZelRemoteParticipantGetId(p)))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

/* The membership's participant set: ids to add, ids to remove. */
static ZelBool SendParticipantSet_(const ZelRoom* room, const ZelRemoteParticipant* addBegin,
                                   const ZelRemoteParticipant* addEnd, const ZelRemoteParticipant* removeBegin,
                                   const ZelRemoteParticipant* removeEnd)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelVector<ZelString> add, remove;
    // Both vectors are constructed before anything can fail, so both can be destructed at the end
    // on either path.
    ZelVectorConstructDefault(&add, impl->allocator);
    ZelVectorConstructDefault(&remove, impl->allocator);
    ZelBool sent = ZEL_FALSE;
    // The membership is called just when both lists are complete; a partly built set is not sent.
    // The result stays false when memory runs out.
    if (AppendIds_(&add, addBegin, addEnd) && AppendIds_(&remove, removeBegin, removeEnd))
        sent = impl->membership->table->SetStaticSources(impl->membership, &add, &remove);
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client), "Out of memory building the participant set");
    ZelVectorDestruct(&remove);
    ZelVectorDestruct(&add);
    return sent;
}

// Treats the single participant as an array of one: participant to participant + 1 is the range to
// add, and the NULL pair is an empty range to remove. The pointer must not be NULL, since the
// range would still count one element.
ZelBool ZelRoomAddToParticipantSet(const ZelRoom* room, const ZelRemoteParticipant* participant)
{
    return SendParticipantSet_(room, participant, participant + 1, NULL, NULL);
}

ZelBool ZelRoomRemoveFromParticipantSet(const ZelRoom* room, const ZelRemoteParticipant* participant)
{
    return SendParticipantSet_(room, NULL, NULL, participant, participant + 1);
}

// Both vectors must be given, because their bounds are read without a check. To change one side
// alone, pass an empty vector for the other.
ZelBool ZelRoomUpdateParticipantSet(const ZelRoom* room, const ZelVector_ZelRemoteParticipant* add,
                                    const ZelVector_ZelRemoteParticipant* remove)
{
    return SendParticipantSet_(room, add->begin, add->end, remove->begin, remove->end);
}

ZelBool ZelRoomIsHistorySupported(const ZelRoom* room)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->IsHistorySupported(m);
}

// The membership's table calls this feature a receipt; it is the support query that belongs to
// acknowledged messages.
ZelBool ZelRoomIsMessageAcknowledgementSupported(const ZelRoom* room)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->IsReceiptSupported(m);
}

ZelBool ZelRoomIsMessageCursorSupported(const ZelRoom* room)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->IsMessageCursorSupported(m);
}

ZelBool ZelRoomSetFavorite(const ZelRoom* room, ZelBool flag)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->MarkFavourite(m, flag);
}

ZelBool ZelRoomDelete(const ZelRoom* room)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->DeleteRoom(m);
}

// Returns the membership's pointer without making a copy here, so the text is not the caller's to
// free.
const char* ZelRoomGetName(const ZelRoom* room)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->GetName(m);
}

ZelBool ZelRoomSetSelfViewPolicy(const ZelRoom* room, int32_t policy)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->SetSelfViewPolicy(m, policy);
}

ZelBool ZelRoomSetDynamicViewPolicy(const ZelRoom* room, ZelBool flag)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->SetDynamicViewPolicy(m, flag);
}

ZelBool ZelRoomSetMembershipMode(const ZelRoom* room, int32_t value)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->SetMemberOption(m, value);
}

ZelBool ZelRoomKick(const ZelRoom* room, const char* nickname, const char* reason)
{
    ZelSignalingMembership* m = Membership_(room);
    return m->table->Kick(m, nickname, reason);
}

/* ---- message searches ---- */

ZelRoomMessageSearchQuery* ZelRoomMessageSearchQueryConstruct(ZelRoomMessageSearchQuery* query, const ZelSharedPtr* find,
                                                              const ZelVector<ZelSharedPtr>* returnFields,
                                                              const ZelVector<ZelSharedPtr>* orderby,
                                                              ZelRoomMessageSearchResultFunc result, void* data,
                                                              ZelAllocator* allocator)
{
    // Members are built in the order find, return fields, order; each failure destructs those
    // already built in reverse, so a NULL return leaves nothing to destruct.
    if (ZelSharedPtrConstructCopy(&query->find, find) == NULL)
        return NULL;
    // A missing list becomes an empty vector, and that is where the allocator parameter is used; a
    // given list is copied without it.
    if ((returnFields != NULL ? ZelVectorConstructCopy(&query->returnFields, returnFields)
                              : ZelVectorConstructDefault(&query->returnFields, allocator)) == NULL)
    {
        ZelSharedPtrDestruct(&query->find);
        return NULL;
    }
    if ((orderby != NULL ? ZelVectorConstructCopy(&query->orderby, orderby)
                         : ZelVectorConstructDefault(&query->orderby, allocator)) == NULL)
    {
        ZelVectorDestruct(&query->returnFields);
        ZelSharedPtrDestruct(&query->find);
        return NULL;
    }
    // The id is drawn last, after everything that can fail, so a failed construction uses up no
    // id.
    query->requestId = ZelSearchNextId();
    query->result = result;
    query->data = data;
    return query;
}

// The copy keeps the id of the original instead of drawing a new one, which lets an answer
// delivered with the copy be matched to the caller's query. Failures unwind as in the constructor.
ZelRoomMessageSearchQuery* ZelRoomMessageSearchQueryConstructCopy(ZelRoomMessageSearchQuery* query,
                                                                  const ZelRoomMessageSearchQuery* other)
{
    if (ZelSharedPtrConstructCopy(&query->find, &other->find) == NULL)
        return NULL;
    if (ZelVectorConstructCopy(&query->returnFields, &other->returnFields) == NULL)
    {
        ZelSharedPtrDestruct(&query->find);
        return NULL;
    }
    if (ZelVectorConstructCopy(&query->orderby, &other->orderby) == NULL)
    {
        ZelVectorDestruct(&query->returnFields);
        ZelSharedPtrDestruct(&query->find);
        return NULL;
    }
    query->requestId = other->requestId;
    query->result = other->result;
    query->data = other->data;
    return query;
}

// The destination must already be constructed, since its members are assigned and not built.
// Assigning a query to itself returns early without touching it.
ZelRoomMessageSearchQuery* ZelRoomMessageSearchQueryAssign(ZelRoomMessageSearchQuery* query,
                                                           const ZelRoomMessageSearchQuery* other)
{
    if (query == other)
        return query;
    query->requestId = other->requestId;
    if (ZelSharedPtrAssign(&query->find, &other->find) == NULL ||
        ZelVectorAssign(&query->returnFields, &other->returnFields) == NULL ||
        ZelVectorAssign(&query->orderby, &other->orderby) == NULL)
        return NULL;
    query->result = other->result;
    query->data = other->data;
    return query;
}

void ZelRoomMessageSearchQueryDestruct(ZelRoomMessageSearchQuery* query)
{
    ZelVectorDestruct(&query->orderby);
    ZelVectorDestruct(&query->returnFields);
    ZelSharedPtrDestruct(&query->find);
}

/* Lives from the send to the result: the request the search module reports back, and the room's
   own copy of the caller's query (the caller may free its query before the answer comes). */
struct MessageSearch_
{
    // Same role as in the result record: the room may be freed while the search is pending.
    ZelWeakPtr self;
    ZelAllocator* allocator;
    // Owns copies of the search terms; the application sees this copy, not its own object, in the
    // result callback.
    ZelRoomMessageSearchQuery query;
    ZelSearchRequest request;
};

// Requires the request, the query and the weak reference to be constructed, and destructs them in
// the reverse of that order. A search that is still partly built must be unwound by hand instead.
static void FreeSearch_(MessageSearch_* search)
{
    ZelSearchRequestDestruct(&search->request);
    ZelRoomMessageSearchQueryDestruct(&search->query);
    ZelWeakPtrDestruct(&search->self);
    ZelAllocatorDeallocate(search->allocator, search, sizeof *search);
}

// The record comes through userData, so the request argument is not needed. As in Deliver_, the
// application is called just when the room still exists and a function was given, and the record
// is freed either way.
static void MessageSearchDone_(const ZelSearchRequest*, const ZelSearchResult* result, void* userData)
{
    MessageSearch_* search = static_cast<MessageSearch_*>(userData);
    ZelRoom room;
    if (ZelClientLockSelf_(&search->self, &room))
    {
        // The query passed here lives inside the record and is freed right after this call. An
        // application that needs its id or fields later must copy them during the callback.
        if (search->query.result != NULL)
            search->query.result(&room, &search->query, result);
        ReleaseRoom_(&room);
    }
    FreeSearch_(search);
}

ZelBool ZelRoomMessageSearch(const ZelRoom* room, const ZelRoomMessageSearchQuery* query, uint32_t offset, uint32_t max)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    // Without a room id the search has no target, so this is checked before anything is allocated.
    const ZelString* roomId = impl->membership->table->GetId(impl->membership);
    if (roomId == NULL)
        return ZEL_FALSE;
    MessageSearch_* search = ZelAllocatorNew_<MessageSearch_>(impl->allocator);
    if (search == NULL)
        return ZEL_FALSE;
    // Set first, because FreeSearch_ later takes the allocator from the record.
    search->allocator = impl->allocator;
    if (ZelWeakPtrConstructCopy(&search->self, &impl->self) == NULL)
    {
        ZelAllocatorDeallocate(impl->allocator, search, sizeof *search);
        return ZEL_FALSE;
    }
    // From here on, a failure also has to undo the weak reference, and after this step the query
    // as well; the cleanup grows by one member per step.
    if (ZelRoomMessageSearchQueryConstructCopy(&search->query, query) == NULL)
    {
        ZelWeakPtrDestruct(&search->self);
        ZelAllocatorDeallocate(impl->allocator, search, sizeof *search);
        return ZEL_FALSE;
    }
    // The request takes the query's own id. If the query has id 7, the request is sent with 7 and
    // the copy handed to the application also says 7. Sending the same query twice, for instance
    // with another offset for the next page, therefore uses the same id both times.
    if (ZelSearchRequestConstructWithId(&search->request, roomId, query->requestId, &query->find, &query->returnFields,
                                        &query->orderby, ZEL_SEARCH_TYPE_MESSAGE, MessageSearchDone_, search,
                                        impl->allocator) == NULL)
    {
        ZelRoomMessageSearchQueryDestruct(&search->query);
        ZelWeakPtrDestruct(&search->self);
        ZelAllocatorDeallocate(impl->allocator, search, sizeof *search);
        return ZEL_FALSE;
    }
    // Starts as false, so if the lambda is not run for lack of a client user, the search counts as
    // not sent.
    ZelBool sent = ZEL_FALSE;
    ZelClientUserWith_(impl->clientUser, &impl->upcallGuard, [&](ZelClientUser* user) {
        sent = ZelClientUserSendSearchQuery(user, &search->request, offset, max);
    });
    if (!sent)
    {
        // The record is complete at this point, so the common cleanup can be used. As with
        // Request_, a refused send must not be followed by a result.
        FreeSearch_(search);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Reuses the plain result record, since no query has to be kept. The fields are passed on as
// received, NULL included, and the two unnamed arguments are ignored.
static void AdvancedFieldsDone_(const ZelString*, int32_t, const ZelSearchFieldsResponse* fields, void* userData)
{
    Deliver_(userData, [&](const ZelRoom* room, void* function, void* data) {
        reinterpret_cast<ZelRoomAdvancedSearchFieldsResultFunc>(function)(room, fields, data);
    });
}

ZelBool ZelRoomGetAdvancedSearchFields(const ZelRoom* room, ZelRoomAdvancedSearchFieldsResultFunc result, void* data)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    const ZelString* roomId = impl->membership->table->GetId(impl->membership);
    if (roomId == NULL)
        return ZEL_FALSE;
    // The record is made after the room id is known, so the early return above has nothing to
    // free.
    ResultWrapper_* wrapper = WrapResult_(impl, ZEL_ROOM_FUNCTION_(result), data);
    if (wrapper == NULL)
        return ZEL_FALSE;
    ZelBool asked = ZEL_FALSE;
    ZelClientUserWith_(impl->clientUser, &impl->upcallGuard, [&](ZelClientUser* user) {
        asked = ZelClientUserGetAdvancedSearchFields(user, roomId, ZEL_SEARCH_TYPE_MESSAGE, AdvancedFieldsDone_, wrapper);
    });
    // Covers both a refused request and a lambda that was not run: in either case
    // AdvancedFieldsDone_ will not take over the record.
    if (!asked)
    {
        FreeWrapper_(wrapper);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* ---- media-session and resource-manager queries, video-sink constraints ---- */

ZEL_MEDIA_SESSION_QUERIES_DEFINE_(ZelRoom, Session_)

/* ---- application callbacks ---- */

void ZelRoomSetEncoderConfigurationCallback(const ZelRoom* room, ZelRoomEncoderConfigurationCallback callback,
                                            void* data)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    // Function and data are replaced in one step, so a new callback is not paired with the data of
    // the old one. The setters that follow use the same lock and guard, and a new one should do
    // likewise.
    ZelClientSetCallback_(&impl->callbackLock, &impl->callbackGuard,
                          [&]
                          {
                              impl->encoderConfiguration = callback;
                              impl->encoderConfigurationData = data;
                          });
}

void ZelRoomSetVideoSinkConfigChangedCallback(const ZelRoom* room, ZelRoomVideoSinkConfigChangedCallback callback,
                                              void* data)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelClientSetCallback_(&impl->callbackLock, &impl->callbackGuard,
                          [&]
                          {
                              impl->videoSinkConfigChanged = callback;
                              impl->videoSinkConfigChangedData = data;
                          });
}

void ZelRoomSetVideoSinkCountChangedCallback(const ZelRoom* room, ZelRoomVideoSinkCountChangedCallback callback,
                                             void* data)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelClientSetCallback_(&impl->callbackLock, &impl->callbackGuard,
                          [&]
                          {
                              impl->videoSinkCountChanged = callback;
                              impl->videoSinkCountChangedData = data;
                          });
}

void ZelRoomSetVideoSourcesReconfigureCallback(const ZelRoom* room, ZelRoomVideoSourcesReconfigureCallback callback,
                                               void* data)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelClientSetCallback_(&impl->callbackLock, &impl->callbackGuard,
                          [&]
                          {
                              impl->videoSourcesReconfigure = callback;
                              impl->videoSourcesReconfigureData = data;
                          });
}

// This callback, like the delete and properties-changed ones, is stored without a data pointer, so
// the application gets no context of its own back.
void ZelRoomSetSetFavoriteResultCallback(const ZelRoom* room, ZelRoomSetFavoriteResultCallback callback)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelClientSetCallback_(&impl->callbackLock, &impl->callbackGuard,
                          [&] { impl->setFavoriteResult = callback; });
}

void ZelRoomSetDeleteResultCallback(const ZelRoom* room, ZelRoomDeleteResultCallback callback)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelClientSetCallback_(&impl->callbackLock, &impl->callbackGuard, [&] { impl->deleteResult = callback; });
}

void ZelRoomSetPropertiesChangedCallback(const ZelRoom* room, ZelRoomPropertiesChangedCallback callback)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelClientSetCallback_(&impl->callbackLock, &impl->callbackGuard,
                          [&] { impl->propertiesChanged = callback; });
}

// Answers true for whatever packet it is given, without looking at header or payload. It keeps no
// state, so it can run on several receive threads at once.
static ZelBool DropPacket_(ZelClientMediaSession*, const ZelRtpHeader*, const ZelDataBuffer*, uint32_t, void*)
{
    return ZEL_TRUE;
}

// Installs the filter on the room's media session; nothing here takes it out again. The release
// store publishes the pointer as a whole, so a thread reading it atomically sees either the old
// filter or this one.
void ZelRoomDropReceivedMedia(const ZelRoom* room)
{
    /* Receive threads read the filter without a lock. */
    __atomic_store_n(&Session_(room)->ownerCallbacks.rtpFilter, &DropPacket_, __ATOMIC_RELEASE);
}
