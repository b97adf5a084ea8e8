/*
 * Runs the SCIP side of the signaling layer: a stack that sends command requests and answers
 * received ones, and a user object that offers the stack to the client layer through function
 * tables. A received request goes from the protocol stack's callback into a loop over its
 * commands; a command finds its dialog by id or creates one, and the gathered replies leave in a
 * single response. Dialogs and registrations sit in two tables that hold references and share one
 * lock, while the user list and the session listener have locks of their own. Teardown empties
 * both tables before the protocol stack goes, because their objects hold its remotes.
 */
#include "signaling/ZelScipSignalingStack.h"
#include "signaling/ZelScipSessionDialog.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "model/source/ZelSignalingData.h"
#include "schemas/Scip/ZelSchemaScip.h"
#include "schemas/Scip/ZelScipRecords.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpModule.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelScipServerSignalingConnector.h"
#include "signaling/ZelSignaling.h"

#include <stddef.h>
#include <string.h>

// Direction marks shared by the command and the reply log, so that a request and its response can
// be matched by arrow and number.
static const char kSent_[] = "--->";
static const char kReceived_[] = "<---";

/* ---- Results, kinds, module ---- */

const char* ZelScipResultToString(uint32_t result)
{
    // Codes without a case of their own, such as 406 or the 0 that the reply log uses for a
    // missing result, come out as "Unknown error". The strings are literals, so the caller must
    // not free them.
    switch (result)
    {
    case 200: return "OK";
    case 400: return "Misc. Client Error";
    case 401: return "Version not supported";
    case 402: return "Protocol violation";
    case 403: return "Permission denied";
    case 404: return "Unknown dialog";
    case 405: return "Dialog terminating";
    case 407: return "Invalid state";
    case 408: return "Interval too brief";
    case 420: return "Capabilities not supported";
    case 421: return "Update already in progress";
    case 470: return "Unknown package";
    case 471: return "Package syntax error";
    case 472: return "Unknown resource";
    case 500: return "Misc. server error";
    case 501: return "Not implemented";
    case 502: return "Shutting down";
    case 503: return "Out of resources";
    case 504: return "No cryptographic support";
    case 520: return "Busy";
    case 521: return "Glare";
    default: return "Unknown error";
    }
}

// Kinds count from 1, so the table is read at kind - 1: kind 7 gives names[6], "register", and 14
// gives "unparsed". Kind 0, which stands for a request without commands, and anything above 14
// give "Unknown enum". A new kind needs its name at the matching position and a higher bound in
// the range check.
const char* ZelScipCommandKindName(int32_t kind)
{
    static const char* const names[] = {"sessionInitiate", "sessionAnswer", "sessionAccept", "sessionReject",
                                        "sessionTerminate", "sessionUpdate", "register", "unregister",
                                        "terminate", "subscribe", "unsubscribe", "notify", "genericCommand",
                                        "unparsed"};
    return kind >= 1 && kind <= 14 ? names[kind - 1] : "Unknown enum";
}

// Stays -1 until the module has started. It is atomic because log calls on other threads may read
// it while a start writes it.
static std::atomic<int> gSessionDialogCategory_{-1};

static ZelBool ZelScipSessionDialogLogInitialize(void)
{
    /* Registered again on every start: a restarted log has forgotten it, and a name it still knows
       keeps its number. */
    gSessionDialogCategory_ = ZelLogRegisterCategory("ZelScipSessionDialog", "SCIP Session Dialog");
    // A negative number means that the registration failed; returning false reports this entry of
    // the module table as failed.
    return gSessionDialogCategory_ >= 0 ? ZEL_TRUE : ZEL_FALSE;
}

int ZelScipSessionDialogGetLogCategory(void)
{
    return gSessionDialogCategory_.load();
}

// The parts the signaling module needs, as pairs of start and stop functions. The last entry has
// no stop function, since a category number needs no release here and the next start registers it
// again.
static const ZelModuleTableEntry kScipSignalingTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelSignalingDataInitialize, ZelSignalingDataUninitialize},
    {ZelCmcpXsdInitialize, ZelCmcpXsdUninitialize},
    {ZelCmcpInitialize, ZelCmcpUninitialize},
    {ZelScipInitialize, ZelScipUninitialize},
    {ZelProtocolStackInitialize, ZelProtocolStackUninitialize},
    {ZelScipSessionDialogLogInitialize, NULL},
};
// Shared by the initialize and uninitialize functions below. Both must pass this same counter
// along with the same table, or starts and stops would no longer balance.
static int32_t gScipSignalingStarts_ = 0;

ZelBool ZelScipSignalingInitialize(void)
{
    return ZelModuleTableInitialize(kScipSignalingTable_, ZEL_ARRAY_SIZE(kScipSignalingTable_), &gScipSignalingStarts_);
}

void ZelScipSignalingUninitialize(void)
{
    ZelModuleTableUninitialize(kScipSignalingTable_, ZEL_ARRAY_SIZE(kScipSignalingTable_), &gScipSignalingStarts_);
}

// Hands out the static table itself, not a copy; count receives its number of entries and must not
// be null.
const ZelModuleTableEntry* ZelScipSignalingGetModuleTable(size_t* count)
{
    *count = ZEL_ARRAY_SIZE(kScipSignalingTable_);
    return kScipSignalingTable_;
}

/* ---- Logging ---- */

void ZelScipSignalingStackLogCommands_(const ZelSharedPtr* commands, uint32_t requestNumber, ZelBool outgoing)
{
    // Logs one line for each command, all with the number of the request that carried them. A
    // message without a content record leaves list null and logs nothing.
    const ZelScipCommandsContentBody* content =
        ZelScipContentOf<ZelScipCommandsContentBody, ZelScipCommandsBody>(commands);
    const ZelVector<ZelSharedPtr>* list = content != NULL ? &content->command : NULL;
    if (list == NULL)
        return;
    for (const ZelSharedPtr* c = list->begin; c != list->end; ++c)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory(), "%s Request %u <%s>",
                outgoing ? kSent_ : kReceived_, requestNumber,
                ZelScipCommandKindName(ZelScipCommandKindOf(c)));
}

void ZelScipSignalingStackLogReplies_(const ZelSharedPtr* replies, uint32_t requestNumber, int32_t commandKind,
                                      ZelBool outgoing)
{
    // A replies message holds one of two things, told apart by kind: 1 is a list of replies, 2 a
    // version mismatch in place of them. The command kind comes from the caller and is printed for
    // all replies of the message, as the replies are not asked for theirs.
    const int category = ZelSignalingGetLogCategory();
    const ZelScipRepliesContentBody* content =
        ZelScipContentOf<ZelScipRepliesContentBody, ZelScipRepliesBody>(replies);
    const ZelScipRepliesContentChoiceBody* body =
        content != NULL ? ZelScipRecordOf<ZelScipRepliesContentChoiceBody>(&content->choice) : NULL;
    if (body == NULL)
        return;
    if (body->kind == 1)
        for (const ZelSharedPtr* r = body->value.reply.begin; r != body->value.reply.end; ++r)
        {
            const uint32_t* result = ZelScipReplyResultOf(r);
            // A reply without a readable result counts as code 0, which is logged as an error with
            // the text "Unknown error".
            const uint32_t code = result != NULL ? *result : 0;
            // Integer division picks out the class of the code: 200 / 100 is 2 and goes to the
            // info level, while 404 / 100 is 4 and goes to the error level.
            ZEL_LOG(code / 100 == 2 ? ZEL_LOGLEVEL_INFO : ZEL_LOGLEVEL_ERROR, category, "%s Response %u <%s>: %s",
                    outgoing ? kSent_ : kReceived_, requestNumber, ZelScipCommandKindName(commandKind),
                    ZelScipResultToString(code));
        }
    else if (body->kind == 2)
    {
        const ZelProtocolVersionMismatchBody* mismatch =
            ZelScipRecordOf<ZelProtocolVersionMismatchBody>(&body->value.versionMismatch);
        const ZelProtocolVersionMismatchAttributesBody* attrs =
            mismatch != NULL
                ? ZelScipRecordOf<ZelProtocolVersionMismatchAttributesBody>(&mismatch->attributes)
                : NULL;
        // The name between the two versions is the sender's from element. The peer's version is
        // shown as 0 when the mismatch carries no readable attributes.
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Version mismatch: Local = %u, %s = %u",
                ZEL_SCIP_MESSAGE_VERSION, ZelStringCStr(&content->from),
                attrs != NULL ? attrs->currentVersion : 0);
    }
}

/* ---- Tables ---- */

static uint32_t IdHash_(const uint32_t* key)
{
    return *key;
}

// Hands out the next local dialog id under the table lock, so two threads cannot get the same one.
// An id is used up even if the dialog is not created afterwards; gaps do no harm, as the ids need
// only be distinct.
uint32_t ZelScipSignalingStackNextDialogId(ZelScipSignalingStack* stack)
{
    ZelMutexLock(&stack->tableLock);
    const uint32_t id = stack->nextDialogId++;
    ZelMutexUnlock(&stack->tableLock);
    return id;
}

// Enters the dialog under its localId, which must be set before the call and must not change while
// the entry exists. On success the table holds a reference of its own, next to the caller's. An id
// that is already in the table makes this fail, and no reference is taken.
ZelBool ZelScipSignalingStackAddDialog(ZelScipSignalingStack* stack, ZelScipDialog* dialog)
{
    ZelHashMapEntry<uint32_t, ZelScipDialog*> entry;
    entry.key = dialog->localId;
    entry.value = dialog;
    ZelMutexLock(&stack->tableLock);
    auto inserted = ZelHashMapInsert(&stack->dialogs, &entry);
    const bool ok = inserted.first != NULL && inserted.second;
    // Acquired while the lock is still held: once it is dropped, another thread could remove the
    // entry and release a reference that had not been counted yet.
    if (ok)
        ZelRefCountedAcquire(dialog->owner);
    ZelMutexUnlock(&stack->tableLock);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

// Returns the dialog with a new reference, which the caller must release through dialog->owner, or
// null for an unknown id.
ZelScipDialog* ZelScipSignalingStackFindDialog(ZelScipSignalingStack* stack, uint32_t id)
{
    ZelMutexLock(&stack->tableLock);
    auto* node = ZelHashMapFind(&stack->dialogs, &id);
    ZelScipDialog* dialog = node != ZelHashMapEnd(&stack->dialogs) ? node->element.value : NULL;
    // The reference has to be taken before unlocking. Otherwise a removal on another thread could
    // release the last one between the lookup and the acquire, leaving the caller with a dead
    // pointer.
    if (dialog != NULL)
        ZelRefCountedAcquire(dialog->owner);
    ZelMutexUnlock(&stack->tableLock);
    return dialog;
}

// Takes the entry out and gives up the table's reference; an unknown id is ignored. Callers that
// still hold a reference may go on using the dialog, but it can no longer be found by id.
void ZelScipSignalingStackRemoveDialog(ZelScipSignalingStack* stack, uint32_t id)
{
    ZelMutexLock(&stack->tableLock);
    auto* node = ZelHashMapFind(&stack->dialogs, &id);
    ZelRefCounted* owner = NULL;
    if (node != ZelHashMapEnd(&stack->dialogs))
    {
        owner = node->element.value->owner;
        ZelHashMapErase(&stack->dialogs, node);
    }
    ZelMutexUnlock(&stack->tableLock);
    // Released only after unlocking, since dropping the last reference runs the dialog's teardown,
    // and that must not happen with the table locked.
    if (owner != NULL)
        ZelRefCountedRelease(owner);
}

// A snapshot: the number may be out of date as soon as the lock is dropped.
uint32_t ZelScipSignalingStackGetDialogCount(ZelScipSignalingStack* stack)
{
    ZelMutexLock(&stack->tableLock);
    const uint32_t n = ZelHashMapSize(&stack->dialogs);
    ZelMutexUnlock(&stack->tableLock);
    return n;
}

// Enters a registration by user id, so that it can be found by name as well as by dialog id. Works
// like the dialog table: the entry holds one reference, and a second registration for the same
// user id is refused, leaving the first in place.
ZelBool ZelScipSignalingStackAddRegistration_(ZelScipSignalingStack* stack, const ZelString* userId,
                                              ZelScipServerRegistration* registration)
{
    ZelHashMapEntry<ZelString, ZelScipServerRegistration*> entry;
    entry.key = *userId;
    entry.value = registration;
    ZelMutexLock(&stack->tableLock);
    auto inserted = ZelHashMapInsert(&stack->registrations, &entry);
    const bool ok = inserted.first != NULL && inserted.second;
    if (ok)
        ZelRefCountedAcquire(&registration->refCount);
    ZelMutexUnlock(&stack->tableLock);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

// The registration comes back with a new reference for the caller to release, or null when the
// user id is not registered.
ZelScipServerRegistration* ZelScipSignalingStackFindRegistration(ZelScipSignalingStack* stack, const ZelString* userId)
{
    ZelMutexLock(&stack->tableLock);
    auto* node = ZelHashMapFind(&stack->registrations, userId);
    ZelScipServerRegistration* registration =
        node != ZelHashMapEnd(&stack->registrations) ? node->element.value : NULL;
    if (registration != NULL)
        ZelRefCountedAcquire(&registration->refCount);
    ZelMutexUnlock(&stack->tableLock);
    return registration;
}

// Removes by user id alone, whichever registration is stored under it. The reference is released
// outside the lock for the same reason as in the dialog table.
void ZelScipSignalingStackRemoveRegistration(ZelScipSignalingStack* stack, const ZelString* userId)
{
    ZelMutexLock(&stack->tableLock);
    auto* node = ZelHashMapFind(&stack->registrations, userId);
    ZelScipServerRegistration* registration = NULL;
    if (node != ZelHashMapEnd(&stack->registrations))
    {
        registration = node->element.value;
        ZelHashMapErase(&stack->registrations, node);
    }
    ZelMutexUnlock(&stack->tableLock);
    if (registration != NULL)
        ZelRefCountedRelease(&registration->refCount);
}

/* ---- Construction ---- */

/* The commands of a received request; NULL when the parser could not give it a content record. */
static const ZelSharedPtr* RequestCommands_(ZelTransactionMessage* request)
{
    // The returned pointer leads into the request's own record, so it may be used only while the
    // request is alive.
    const ZelScipRequestContentBody* content =
        ZelScipContentOf<ZelScipRequestContentBody, ZelScipRequestBody>(
            ZelScipMessageWrapperGetElement(request));
    return content != NULL ? &content->commands : NULL;
}

static void ZelScipSignalingStackHandleRequest_(ZelProtocolStack* protocolStack, ZelRemoteEntity* remote,
                                                ZelTransaction* transaction, ZelTransactionMessage* request,
                                                void* userData);
static void ZelScipSignalingStackHandleServerRequest_(ZelProtocolStack* protocolStack, ZelRemoteEntity* remote,
                                                      ZelTransaction* transaction, ZelTransactionMessage* request,
                                                      void* userData);

// Builds a client stack in the caller's storage. Returns null after undoing its own work when a
// table, the CMCP stack or the protocol stack cannot be built; the storage itself remains the
// caller's to free.
ZelScipSignalingStack* ZelScipSignalingStackConstruct(ZelScipSignalingStack* stack, ZelTimerManager* timerManager,
                                                      ZelAllocator* allocator)
{
    ZelMutexConstruct(&stack->tableLock);
    ZelMutexConstruct(&stack->userLock);
    ZelScipProtocolConstruct(&stack->protocol, allocator);
    stack->registrationListener = NULL;
    // -1 means that no value was chosen, and listening sockets are then left as they are.
    stack->dscp = -1;
    // Ids start at 1 because a remoteId of 0 in a dialog means that the peer's id is not known
    // yet.
    stack->nextDialogId = 1;
    stack->cmcpAttached = 0;
    stack->sessionFactory = NULL;
    stack->timerManager = timerManager;
    stack->allocator = allocator;
    ZelProtocolStackConfigConstructStream(&stack->streamSettings);
    stack->streamSettings.packetDelay = 0;
    ZelProtocolStackConfigConstructDatagram(&stack->datagramSettings);
    stack->datagramSettings.packetDelay = 0;
    ZelVectorConstructDefault(&stack->users, allocator);
    // Each flag includes the one before it, so the chain stops at the first failure and the flags
    // tell how far it got. If the CMCP stack fails, for example, ok and registrations are true and
    // cmcp is false, so exactly the two tables are destructed in addition to the parts built
    // before the chain.
    bool ok = ZelHashMapConstruct(&stack->dialogs, IdHash_, 16, allocator, allocator) != NULL;
    bool registrations = ok && ZelHashMapConstruct(&stack->registrations, ZelStringHash, 16, allocator, allocator) != NULL;
    bool cmcp = registrations && ZelCmcpSignalingStackConstruct(&stack->cmcpStack, timerManager, allocator) != NULL;
    // The protocol stack is given this stack as its user data, which the request callbacks cast
    // back. It also takes the address of the embedded protocol, so a constructed stack must not be
    // moved in memory.
    bool protocolStack = cmcp && ZelProtocolStackConstruct(&stack->protocolStack, &stack->protocol.base.base,
                                                           timerManager, stack, allocator) != NULL;
    if (!protocolStack)
    {
        if (cmcp)
            ZelCmcpSignalingStackDestruct(&stack->cmcpStack);
        if (registrations)
            ZelHashMapDestruct(&stack->registrations);
        if (ok)
            ZelHashMapDestruct(&stack->dialogs);
        ZelVectorDestruct(&stack->users);
        ZelScipProtocolDestruct(&stack->protocol);
        ZelMutexDestruct(&stack->userLock);
        ZelMutexDestruct(&stack->tableLock);
        return NULL;
    }
    // Set last, once everything the handler touches exists. The server variant replaces it after
    // this constructor has returned.
    stack->protocolStack.requestCallback = ZelScipSignalingStackHandleRequest_;
    return stack;
}

// A server stack differs from a client one in nothing but its request callback, which can relay
// requests addressed to somebody else. It is destructed in the same way.
ZelScipSignalingStack* ZelScipSignalingStackConstructServer(ZelScipSignalingStack* stack,
                                                            ZelTimerManager* timerManager, ZelAllocator* allocator)
{
    if (ZelScipSignalingStackConstruct(stack, timerManager, allocator) == NULL)
        return NULL;
    stack->protocolStack.requestCallback = ZelScipSignalingStackHandleServerRequest_;
    return stack;
}

// Callers must make sure that nobody uses the stack any more. The stop comes first so that the
// tables are emptied after traffic has been shut down.
void ZelScipSignalingStackDestruct(ZelScipSignalingStack* stack)
{
    ZelScipSignalingStackStop(stack);
    /* Entries still in the tables hold their objects, and those hold remotes: both go before the
       protocol stack. */
    for (;;)
    {
        // One entry per round: the id is read under the lock, the lock is dropped, and
        // RemoveDialog then locks again and releases outside it. The node is not used after
        // unlocking, since the table may change in between. The 0 stored for an empty table is
        // never looked up, because the loop ends first.
        ZelMutexLock(&stack->tableLock);
        auto* node = ZelHashMapBegin(&stack->dialogs);
        const bool empty = node == ZelHashMapEnd(&stack->dialogs);
        const uint32_t id = empty ? 0 : node->element.key;
        ZelMutexUnlock(&stack->tableLock);
        if (empty)
            break;
        ZelScipSignalingStackRemoveDialog(stack, id);
    }
    for (;;)
    {
        ZelMutexLock(&stack->tableLock);
        auto* node = ZelHashMapBegin(&stack->registrations);
        ZelScipServerRegistration* registration =
            node != ZelHashMapEnd(&stack->registrations) ? node->element.value : NULL;
        // The entry is erased through its node under the same lock, so no copy of its user id key
        // is needed. The table's reference moves to the local pointer and is released after
        // unlocking.
        if (registration != NULL)
            ZelHashMapErase(&stack->registrations, node);
        ZelMutexUnlock(&stack->tableLock);
        if (registration == NULL)
            break;
        ZelRefCountedRelease(&registration->refCount);
    }
    /* CMCP tunnels hold the sessions that carry them, and a session holds a remote of this stack. */
    ZelCmcpSignalingStackDestruct(&stack->cmcpStack);
    // Goes before the protocol object further down, whose address it was given at construction.
    ZelProtocolStackDestruct(&stack->protocolStack);
    ZelHashMapDestruct(&stack->registrations);
    ZelHashMapDestruct(&stack->dialogs);
    // The list holds plain pointers without references, so there is nothing to release for its
    // elements.
    ZelVectorDestruct(&stack->users);
    ZelScipProtocolDestruct(&stack->protocol);
    ZelMutexDestruct(&stack->userLock);
    ZelMutexDestruct(&stack->tableLock);
}

// The factory is kept by pointer and must outlive its use by the stack. Without one the stack
// neither creates session dialogs nor finds sessions, and an incoming session initiate is answered
// with a server error.
void ZelScipSignalingStackSetSessionFactory(ZelScipSignalingStack* stack, const ZelScipSessionFactory* factory)
{
    stack->sessionFactory = factory;
}

// Binds one address and registers it with the protocol stack under the given text. Stream and
// datagram transports get different settings, so the transport is added with the matching set
// before its listener.
static ZelBool Listen_(ZelScipSignalingStack* stack, const ZelScipUri* uri, const char* text,
                       const ZelTransportAddress* address)
{
    ZelTransport* transport = address->transport;
    ZelProtocolStackAddTransport(&stack->protocolStack, transport,
                                 ZelTransportIsStream(transport) ? &stack->streamSettings : &stack->datagramSettings);
    ZelTransportSocket* socket = ZelProtocolStackAddListener(&stack->protocolStack, text, transport, address);
    const int category = ZelSignalingGetLogCategory();
    // On failure the CMCP stack has not been told about the address, so a later call with another
    // address can still attach it.
    if (socket == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Could not bind to SCIP signaling address %s. (Port in use?)", text);
        return ZEL_FALSE;
    }
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Added listener: %s", text);
    // The value is applied when a socket is created. It must therefore be set before listening;
    // changing it later does not reach sockets that are already bound.
    if (stack->dscp != -1)
        ZelTransportSocketSetDscp(socket, stack->dscp);
    // The CMCP stack gets one listener, taken from the first address that was bound successfully.
    // With two calls in a row, the second URI adds a socket but leaves the CMCP side on the first.
    if (!stack->cmcpAttached)
    {
        ZelCmcpSignalingStackAddListener(&stack->cmcpStack, &uri->uri);
        stack->cmcpAttached = 1;
    }
    return ZEL_TRUE;
}

ZelBool ZelScipSignalingStackListen(ZelScipSignalingStack* stack, const ZelScipUri* uri,
                                    const ZelTransportAddress* address)
{
    /* The id is the text rebuilt from the parts, whatever text the URI keeps. */
    ZelString rebuilt;
    // Lives until Listen_ has returned, since the protocol stack and the log messages are given
    // its characters. A URI that cannot be turned into text fails before anything is bound.
    ZelStringConstructDefault(&rebuilt, stack->allocator);
    if (ZelUriToString(&uri->uri, &rebuilt, ZEL_FALSE) == NULL)
    {
        ZelStringDestruct(&rebuilt);
        return ZEL_FALSE;
    }
    const ZelBool listening = Listen_(stack, uri, ZelStringCStr(&rebuilt), address);
    ZelStringDestruct(&rebuilt);
    return listening;
}

ZelBool ZelScipSignalingStackStart(ZelScipSignalingStack* stack)
{
    // Both parts run or neither does: when the protocol stack cannot start, the CMCP stack is
    // stopped again before false is returned.
    if (!ZelCmcpSignalingStackStart(&stack->cmcpStack))
        return ZEL_FALSE;
    if (!ZelProtocolStackStart(&stack->protocolStack))
    {
        ZelCmcpSignalingStackStop(&stack->cmcpStack);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelScipSignalingStackStop(ZelScipSignalingStack* stack)
{
    // Stops in the reverse order of the start. This can run more than once, and also on a stack
    // that was never started: releasing a user stops the stack explicitly and then destructs it,
    // which stops it again. Both calls must therefore accept a stack that is not running.
    ZelProtocolStackStop(&stack->protocolStack);
    ZelCmcpSignalingStackStop(&stack->cmcpStack);
}

/* ---- Remotes and requests ---- */

ZelRemoteEntity* ZelScipSignalingStackGetRemote_(ZelScipSignalingStack* stack, const ZelScipUri* uri,
                                                 const ZelTransportAddress* address)
{
    // Returns a remote with one reference, which callers give back with ZelRemoteEntityDelete. The
    // URI text names the remote in both branches; a given address only decides where it is
    // reached.
    const char* text = ZelUriGetCStr(&uri->uri);
    if (address != NULL)
        return ZelProtocolStackGetRemote(&stack->protocolStack, text, address->transport, address);
    ZelTransportAddress built;
    ZelTransport* transport = NULL;
    // Without an address, both the address and its transport are derived from the URI. The built
    // address is needed just for the lookup and is destructed right after it.
    if (BuildAddressFromScipUri(&built, uri, &transport, stack->allocator) == NULL)
        return NULL;
    ZelRemoteEntity* remote = ZelProtocolStackGetRemote(&stack->protocolStack, text, transport, &built);
    ZelTransportAddressDestruct(&built);
    return remote;
}

// Wraps a finished commands element in a request and sends it. Null means that nothing was sent or
// that sending failed; callback and data are simply passed on for the response.
static ZelTransaction* SendCommands_(ZelScipSignalingStack* stack, ZelRemoteEntity* entity, const ZelSharedPtr* commands,
                                     ZelTransactionCallback callback, void* data)
{
    ZelSharedPtr request;
    if (ZelScipRequestConstruct(&request, commands, 0, stack->allocator) == NULL)
        return NULL;
    ZelScipMessageWrapper message;
    ZelScipRequestWrapperConstruct(&message, &request);
    // The wrapper carries the request from here on, so the local handle can go before the message
    // is sent.
    ZelSharedPtrDestruct(&request);
    ZelTransaction* transaction = ZelRemoteEntitySendRequest(entity, &message.base, callback, data);
    /* The number is read from the message: the transaction may be done with already. */
    const uint32_t number = message.base.plugIn->GetTransactionId(&message.base);
    // The check of the log level avoids walking the commands when none of the lines would be
    // written. A request that was not sent is not logged.
    if (transaction != NULL && ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory()))
        ZelScipSignalingStackLogCommands_(commands, number, ZEL_TRUE);
    ZelScipMessageWrapperDestruct(&message);
    return transaction;
}

ZelTransaction* ZelScipSignalingStackSendRequest_(ZelScipSignalingStack* stack, ZelRemoteEntity* entity,
                                                  const ZelString* fromTag, const ZelString* toTag,
                                                  const ZelSharedPtr* commands, uint32_t count,
                                                  ZelTransactionCallback callback, void* data)
{
    // Builds the commands element from count separate commands, with the entity's local name as
    // its from element, and sends it. fromTag and toTag are optional attributes, left out when
    // null; a server stack that receives the request relays it if the to attribute is present.
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, stack->allocator);
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i)
        ok = ZelVectorPushBack(&list, &commands[i]) != ZEL_FALSE;
    ZelString local;
    ZelStringConstructDefault(&local, stack->allocator);
    ok = ok && ZelStringAssignCStr(&local, entity->localName) != NULL;
    ZelSharedPtr element;
    ZelTransaction* transaction = NULL;
    // The order of the && matters: the element is constructed only if all before it worked, and it
    // is destructed only inside this block, so an unconstructed element is never touched.
    if (ok && ZelScipCommandsConstruct(&element, &local, &list, ZEL_SCIP_MESSAGE_VERSION, stack->allocator) != NULL)
    {
        ok = (fromTag == NULL || ZelScipCommandsSetFrom(&element, fromTag) != NULL) &&
             (toTag == NULL || ZelScipCommandsSetTo(&element, toTag) != NULL);
        if (ok)
            transaction = SendCommands_(stack, entity, &element, callback, data);
        ZelSharedPtrDestruct(&element);
    }
    ZelStringDestruct(&local);
    ZelVectorDestruct(&list);
    return transaction;
}

ZelTransaction* ZelScipSignalingStackForwardRequest_(ZelScipSignalingStack* stack, ZelRemoteEntity* entity,
                                                     const ZelSharedPtr* commands, ZelTransactionCallback callback,
                                                     void* data)
{
    // Sends the commands element as it stands. Unlike the function above, it does not rebuild the
    // names, so the from and to of the original sender stay in place.
    return SendCommands_(stack, entity, commands, callback, data);
}

// Builds the response layer by layer, from choice to replies element to response, and drops each
// handle once the next layer holds it. Returns false only if nothing was sent, so the caller can
// fall back to an empty response without answering the transaction twice.
static ZelBool SendReplies_(ZelScipSignalingStack* stack, ZelRemoteEntity* remote, ZelTransaction* transaction,
                            const ZelString* from, const ZelVector<ZelSharedPtr>* replies, uint32_t number,
                            int32_t kind, bool log)
{
    ZelAllocator* allocator = stack->allocator;
    ZelSharedPtr choice, element, response;
    if (ZelScipRepliesContentChoiceConstructReply(&choice, replies, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelScipRepliesConstruct(&element, from, &choice, ZEL_SCIP_MESSAGE_VERSION, allocator) != NULL;
    ZelSharedPtrDestruct(&choice);
    if (!ok)
        return ZEL_FALSE;
    ok = ZelScipResponseConstruct(&response, &element, 0, allocator) != NULL;
    if (ok)
    {
        ZelScipMessageWrapper message;
        ZelScipResponseWrapperConstruct(&message, &response);
        ZelRemoteEntitySendResponse(remote, &message.base, transaction);
        ZelScipMessageWrapperDestruct(&message);
        ZelSharedPtrDestruct(&response);
        // Logging reads the replies element, so this has to come before that element is
        // destructed.
        if (log && ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory()))
            ZelScipSignalingStackLogReplies_(&element, number, kind, ZEL_TRUE);
    }
    ZelSharedPtrDestruct(&element);
    return ok;
}

void ZelScipSignalingStackSendEmptyResponse_(ZelScipSignalingStack* stack, ZelRemoteEntity* remote,
                                             ZelTransaction* transaction)
{
    // The last resort for a request that cannot be processed: it answers with an empty list of
    // replies so that the peer's transaction gets a response. Number and kind are 0 since nothing
    // is logged here.
    ZelVector<ZelSharedPtr> none;
    ZelVectorConstructDefault(&none, stack->allocator);
    ZelString local;
    ZelStringConstructDefault(&local, stack->allocator);
    ZelStringAssignCStr(&local, remote->localName);
    // If even the empty list cannot be built, the transaction is answered with no message at all.
    if (!SendReplies_(stack, remote, transaction, &local, &none, 0, 0, false))
        ZelRemoteEntitySendResponse(remote, NULL, transaction);
    ZelStringDestruct(&local);
    ZelVectorDestruct(&none);
}

/* ---- Incoming requests ---- */

/* A reply carrying a copy of the header and the result; false on failure. */
static ZelBool NewReply_(ZelSharedPtr* reply, const ZelSharedPtr* header, uint32_t result, ZelAllocator* allocator)
{
    // With a header the reply carries it along, so the peer can tell which dialog is meant. A
    // command without a readable header gets a reply that holds just the result.
    if (header != NULL && header->object != NULL)
        return ZelSharedPtr_ZelScipReplyConstructWithValues(reply, header, result, allocator) != NULL;
    return ZelScipReplyConstruct(reply, result, allocator) != NULL;
}


static ZelScipDialog* Entered_(ZelScipSignalingStack* stack, ZelScipDialog* dialog);

// Creates the dialog for a command that names none of ours. Just three kinds may open one: session
// initiate, register and subscribe. The failure code is set before each attempt and is read by the
// caller only when null comes back, so a successful call may leave it set as well.
static ZelScipDialog* CreateDialogFor_(ZelScipSignalingStack* stack, ZelRemoteEntity* remote, int32_t kind,
                                       const ZelString* from, const ZelString* to, ZelBool noFromAttribute,
                                       uint32_t* failure)
{
    switch (kind)
    {
    case ZEL_SCIP_COMMAND_SESSION_INITIATE:
    {
        *failure = ZEL_SCIP_RESULT_SERVER_ERROR;
        if (stack->sessionFactory == NULL)
            return NULL;
        ZelString identity;
        ZelStringConstructDefault(&identity, stack->allocator);
        // The local side of the session is the name the sender addressed or, when the request has
        // no to attribute, the default identity of the stack's user.
        if (to != NULL)
            ZelStringAssign(&identity, to);
        else
            ZelScipSignalingStackGetDefaultLocalIdentity_(stack, &identity);
        ZelScipDialog* dialog =
            ZelScipSignalingStackCreateSessionDialog_(stack, remote, &identity, from, noFromAttribute);
        ZelStringDestruct(&identity);
        return dialog;
    }
    case ZEL_SCIP_COMMAND_REGISTER:
        *failure = ZEL_SCIP_RESULT_SERVER_ERROR;
        return ZelScipSignalingStackCreateServerRegistration_(stack, remote);
    case ZEL_SCIP_COMMAND_SUBSCRIBE:
        *failure = ZEL_SCIP_RESULT_UNKNOWN_DIALOG;
        return ZelScipSignalingStackCreateSubscription_(stack, remote);
    default:
        *failure = ZEL_SCIP_RESULT_UNKNOWN_DIALOG;
        return NULL;
    }
}

// Processes one command and appends its reply. There are two kinds of failure: a false result with
// a reply appended means the command was refused, while a false result with the list unchanged
// means no reply could be stored. The caller tells them apart by the size of the list.
static ZelBool ZelScipSignalingStackProcessCommand_(ZelScipSignalingStack* stack, ZelRemoteEntity* remote,
                                                    const ZelString* from, const ZelString* to,
                                                    ZelBool noFromAttribute, const ZelSharedPtr* command,
                                                    ZelVector<ZelSharedPtr>* replies)
{
    ZelAllocator* allocator = stack->allocator;
    const ZelScipCommandBody* commandBody = ZelScipRecordOf<ZelScipCommandBody>(command);
    const ZelSharedPtr* header = commandBody != NULL ? &commandBody->base : NULL;
    const ZelProtocolHeaderInfoBody* headerBody = ZelScipRecordOf<ZelProtocolHeaderInfoBody>(header);
    const ZelProtocolHeaderInfoContentBody* headerContent =
        headerBody != NULL ? ZelScipRecordOf<ZelProtocolHeaderInfoContentBody>(&headerBody->content) : NULL;
    const ZelProtocolDialogIdBody* idBody =
        headerContent != NULL ? ZelScipRecordOf<ZelProtocolDialogIdBody>(&headerContent->dialogId) : NULL;
    const ZelProtocolDialogIdContentBody* id =
        idBody != NULL ? ZelScipRecordOf<ZelProtocolDialogIdContentBody>(&idBody->content) : NULL;
    const int32_t kind = ZelScipCommandKindOf(command);
    // Ids are named from the sender's side: its local id is our remoteId, and its remote id is our
    // localId. A command without an id counts as sender 0.
    const uint32_t senderId = id != NULL ? id->local : 0;

    ZelScipDialog* dialog = NULL;
    uint32_t failure = ZEL_SCIP_RESULT_UNKNOWN_DIALOG;
    // The lowest presence bit says that the sender filled in the remote id, so it means an
    // existing dialog. Without that bit, or without any id, the command is taken as the opening of
    // a new dialog.
    if (id != NULL && (id->presence & 1u) != 0)
    {
        dialog = ZelScipSignalingStackFindDialog(stack, id->remote);
        if (dialog != NULL && dialog->remote != remote)
        {
            /* Only the dialog's own peer may speak in it. */
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelSignalingGetLogCategory(),
                    "%s sent a command for dialog %u of %s. Request ignored.", ZelRemoteEntityGetUri(remote),
                    id->remote, ZelRemoteEntityGetUri(dialog->remote));
            ZelRefCountedRelease(dialog->owner);
            dialog = NULL;
        }
        else if (dialog != NULL)
        {
            // The remoteId is compared and set under the refresher's lock. A dialog we opened does
            // not know the peer's id at first, so the first command teaches it. For example, our
            // dialog 7 with remoteId 0 gets a command from id 12 and stores 12; a later command
            // from id 13 is a mismatch and is answered like an unknown dialog.
            ZelScipDialogRefresherLock(&dialog->refresher);
            bool mismatch = false;
            if (dialog->remoteId == 0)
                dialog->remoteId = senderId;
            else
                mismatch = dialog->remoteId != senderId;
            ZelScipDialogRefresherUnlock(&dialog->refresher);
            if (mismatch)
            {
                ZelRefCountedRelease(dialog->owner);
                dialog = NULL;
            }
        }
    }
    else
    {
        dialog = CreateDialogFor_(stack, remote, kind, from, to, noFromAttribute, &failure);
        // The sender's id becomes the remote end of the new dialog. If it was 0, the first later
        // command that names this dialog fills it in.
        if (dialog != NULL)
            dialog->remoteId = senderId;
    }

    ZelSharedPtr reply;
    ZelBool ok;
    if (dialog == NULL)
    {
        // A refused command gets its own header back along with the failure code, as there is no
        // dialog to take ids from.
        if (!NewReply_(&reply, header, failure, allocator))
            return ZEL_FALSE;
    }
    else
    {
        ZelSharedPtr replyId, replyHeader;
        // Writes the ids as the peer sees them: its own id as the local one, ours as the remote
        // one. For our new dialog 7 opened from id 12 the reply carries 12 and 7, and this is how
        // the peer learns the id to use in its next commands.
        ok = ZelProtocolDialogIdConstruct(&replyId, dialog->remoteId, allocator) != NULL;
        if (ok)
        {
            ZelProtocolDialogIdSetRemote(&replyId, dialog->localId);
            ok = ZelProtocolHeaderInfoConstruct(&replyHeader, &replyId, allocator) != NULL;
            ZelSharedPtrDestruct(&replyId);
        }
        if (ok)
        {
            ok = NewReply_(&reply, &replyHeader, ZEL_SCIP_RESULT_OK, allocator);
            ZelSharedPtrDestruct(&replyHeader);
        }
        if (!ok)
        {
            // Gives back the reference from the lookup or the creation; this path and the normal
            // end must both do it exactly once.
            ZelRefCountedRelease(dialog->owner);
            return ZEL_FALSE;
        }
        // The reply starts out as OK, and the handler may change it in place to refuse the
        // command. A dialog without a handler therefore accepts the command.
        if (dialog->handlers != NULL && dialog->handlers->ProcessRequest != NULL)
            dialog->handlers->ProcessRequest(dialog, from, command, &reply);
        // Reported after the handler, and for refused commands too: a command from the dialog's
        // peer counts as activity whatever its result. Our reference keeps the dialog alive even
        // if the handler has removed it from the table.
        ZelScipDialogNotifyActivity_(dialog);
        ZelRefCountedRelease(dialog->owner);
    }
    // Read back from the reply, because the handler may have replaced the OK.
    const uint32_t* result = ZelScipReplyResultOf(&reply);
    ok = result != NULL && *result == ZEL_SCIP_RESULT_OK;
    if (!ZelVectorPushBack(replies, &reply))
        ok = ZEL_FALSE;
    ZelSharedPtrDestruct(&reply);
    return ok;
}

// Runs the commands of a request in order and sends all replies in one response. However far it
// gets, the transaction is answered: with the replies, or with an empty response if they cannot be
// built.
static void ZelScipSignalingStackProcessCommands_(ZelScipSignalingStack* stack, ZelRemoteEntity* remote,
                                                  ZelTransaction* transaction, const ZelSharedPtr* commands,
                                                  uint32_t number)
{
    const ZelScipCommandsBody* body = ZelScipRecordOf<ZelScipCommandsBody>(commands);
    const ZelScipCommandsAttributesBody* attrs =
        body != NULL ? ZelScipRecordOf<ZelScipCommandsAttributesBody>(&body->attributes) : NULL;
    const ZelScipCommandsContentBody* content =
        body != NULL ? ZelScipRecordOf<ZelScipCommandsContentBody>(&body->content) : NULL;
    if (attrs == NULL || content == NULL)
    {
        ZelScipSignalingStackSendEmptyResponse_(stack, remote, transaction);
        return;
    }
    // Bits of the presence mask: 1 for atomic, 2 for to, 4 for from. An absent from attribute is
    // replaced by the from element of the content, and the session code is told about this through
    // the flag passed along with the command.
    const bool fromAttribute = (attrs->presence & 4u) != 0;
    const ZelString* from = fromAttribute ? &attrs->from : &content->fromElement;
    const ZelString* to = (attrs->presence & 2u) != 0 ? &attrs->to : NULL;
    const uint32_t atomic = (attrs->presence & 1u) != 0 ? attrs->atomic : 0;

    ZelVector<ZelSharedPtr> replies;
    ZelVectorConstructDefault(&replies, stack->allocator);
    bool built = true;
    for (const ZelSharedPtr* c = content->command.begin; c != content->command.end; ++c)
    {
        // The size before the call shows whether a reply was added. Without one the replies would
        // no longer line up with the commands, so the loop ends and the whole request gets the
        // empty response.
        const size_t before = ZelVectorSize(&replies);
        const ZelBool ok = ZelScipSignalingStackProcessCommand_(stack, remote, from, to,
                                                                fromAttribute ? ZEL_FALSE : ZEL_TRUE, c, &replies);
        if (ZelVectorSize(&replies) == before)
        {
            built = false;
            break;
        }
        // Modes 2 and 3 stop at the first refused command; otherwise the loop goes on. Of three
        // commands with the second one refused, mode 2 sends two replies, OK and the failure, and
        // the third is not run. With mode 0 all three are run and answered. Commands already
        // carried out are not undone here.
        if (!ok && (atomic == 2 || atomic == 3))
            break;
    }
    // Used just for the log, where the kind of the first command stands for the whole request.
    const int32_t kind =
        content->command.begin != content->command.end ? ZelScipCommandKindOf(content->command.begin) : 0;
    ZelString replyFrom;
    ZelStringConstructDefault(&replyFrom, stack->allocator);
    // The response goes out under the name the request was addressed to, or else under the
    // remote's local name.
    if (to != NULL)
        ZelStringAssign(&replyFrom, to);
    else
        ZelStringAssignCStr(&replyFrom, remote->localName);
    if (!built || !SendReplies_(stack, remote, transaction, &replyFrom, &replies, number, kind, true))
        ZelScipSignalingStackSendEmptyResponse_(stack, remote, transaction);
    ZelStringDestruct(&replyFrom);
    ZelVectorDestruct(&replies);
}

// Request callback of a client stack, which processes everything itself, even a request that
// carries a to attribute.
static void ZelScipSignalingStackHandleRequest_(ZelProtocolStack*, ZelRemoteEntity* remote,
                                                ZelTransaction* transaction, ZelTransactionMessage* request,
                                                void* userData)
{
    ZelScipSignalingStack* stack = static_cast<ZelScipSignalingStack*>(userData);
    const ZelSharedPtr* commands = RequestCommands_(request);
    const uint32_t number = request->plugIn->GetTransactionId(request);
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory()))
        ZelScipSignalingStackLogCommands_(commands, number, ZEL_FALSE);
    ZelScipSignalingStackProcessCommands_(stack, remote, transaction, commands, number);
}

/* The server role relays a request that names its receiver; every other one is processed here. */
static void ZelScipSignalingStackHandleServerRequest_(ZelProtocolStack* protocolStack, ZelRemoteEntity* remote,
                                                      ZelTransaction* transaction, ZelTransactionMessage* request,
                                                      void* userData)
{
    ZelScipSignalingStack* stack = static_cast<ZelScipSignalingStack*>(userData);
    const ZelSharedPtr* commands = RequestCommands_(request);
    const ZelScipCommandsBody* body = ZelScipRecordOf<ZelScipCommandsBody>(commands);
    const ZelScipCommandsAttributesBody* attrs =
        body != NULL ? ZelScipRecordOf<ZelScipCommandsAttributesBody>(&body->attributes) : NULL;
    // Requests without a to attribute go to the ordinary handler, which logs them itself; logging
    // before this branch would write them twice.
    if (attrs == NULL || (attrs->presence & 2u) == 0)
    {
        ZelScipSignalingStackHandleRequest_(protocolStack, remote, transaction, request, userData);
        return;
    }
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory()))
        ZelScipSignalingStackLogCommands_(commands, request->plugIn->GetTransactionId(request), ZEL_FALSE);
    // False means that the message could not be relayed, so the sender is answered here. After
    // true, this function sends no response of its own.
    if (!ZelScipSignalingStackProcessRelayedMessage(stack, remote, transaction, &attrs->to, commands))
        ZelScipSignalingStackSendEmptyResponse_(stack, remote, transaction);
}

/* ---- Dialog objects ---- */

/* A new dialog entered in the table; released when that fails. */
static ZelScipDialog* Entered_(ZelScipSignalingStack* stack, ZelScipDialog* dialog)
{
    // Passes on a null from a failed creation, so callers need not test for it first. On success
    // the caller keeps the creation reference and the table has its own; both must be released
    // before the dialog goes away.
    if (dialog == NULL)
        return NULL;
    if (!ZelScipSignalingStackAddDialog(stack, dialog))
    {
        ZelRefCountedRelease(dialog->owner);
        return NULL;
    }
    return dialog;
}

ZelScipDialog* ZelScipSignalingStackCreateRegisterDialog_(ZelScipSignalingStack* stack, ZelRemoteEntity* remote,
                                                          ZelScipSignalingConnection* connection,
                                                          const ZelString* fromTag)
{
    // The connection becomes the dialog's back pointer. As with the other creators, the returned
    // dialog is already in the table and carries a reference for the caller.
    ZelScipRegisterDialog* created =
        ZelScipRegisterDialogCreate(connection, ZelScipSignalingStackNextDialogId(stack), remote, fromTag);
    return Entered_(stack, created != NULL ? &created->dialog : NULL);
}

ZelScipDialog* ZelScipSignalingStackCreateSessionDialog_(ZelScipSignalingStack* stack,
                                                         ZelRemoteEntity* remote,
                                                         const ZelString* localIdentity,
                                                         const ZelString* peerId, ZelBool peerIdFromRequest)
{
    if (stack->sessionFactory == NULL)
        return NULL;
    const uint32_t id = ZelScipSignalingStackNextDialogId(stack);
    // The factory builds its own type and hands back the dialog part. The id is drawn beforehand,
    // so it is used up even if the factory fails.
    return Entered_(
        stack, stack->sessionFactory->Create(stack, id, remote, localIdentity, peerId, peerIdFromRequest));
}

// Enters the registration by dialog id only. The entry by user id is made separately through
// AddRegistration_, since no user id is known at this point.
ZelScipDialog* ZelScipSignalingStackCreateServerRegistration_(ZelScipSignalingStack* stack, ZelRemoteEntity* remote)
{
    void* storage = ZelAllocatorAllocate(stack->allocator, sizeof(ZelScipServerRegistration));
    if (storage == NULL)
        return NULL;
    ZelScipServerRegistration* created =
        ZelScipServerRegistrationConstruct(static_cast<ZelScipServerRegistration*>(storage),
                                           ZelScipSignalingStackNextDialogId(stack), remote, stack, stack->allocator);
    return Entered_(stack, &created->dialog);
}

ZelScipDialog* ZelScipSignalingStackCreateSubscription_(ZelScipSignalingStack* stack, ZelRemoteEntity* remote)
{
    void* storage = ZelAllocatorAllocate(stack->allocator, sizeof(ZelScipSubscription));
    if (storage == NULL)
        return NULL;
    ZelScipSubscription* created =
        ZelScipSubscriptionConstruct(static_cast<ZelScipSubscription*>(storage), ZelScipSignalingStackNextDialogId(stack),
                                     remote, stack, stack->allocator);
    // Found by its dialog id alone: subscriptions have no second table as registrations do.
    return Entered_(stack, &created->dialog);
}

/* ---- Users ---- */

ZelBool ZelScipSignalingStackGetDefaultLocalIdentity_(ZelScipSignalingStack* stack, ZelString* out)
{
    // The user lock is held during the copy, so the user cannot be taken off the list and torn
    // down meanwhile. The first user in the list supplies the identity; false means there is no
    // user or it is not registered.
    ZelMutexLock(&stack->userLock);
    ZelBool found = ZEL_FALSE;
    if (ZelVectorSize(&stack->users) > 0)
        found = ZelScipSignalingConnectionCopyUserId(&stack->users.begin[0]->connection, out);
    ZelMutexUnlock(&stack->userLock);
    return found;
}

int32_t ZelScipSignalingStackSessionInitiated_(ZelScipSignalingStack* stack, ZelSignalingSession* session,
                                               ZelBool focus)
{
    // 6 is what the caller gets when there is no user or no session listener; otherwise the
    // listener's own result is returned.
    int32_t result = 6;
    ZelMutexLock(&stack->userLock);
    if (ZelVectorSize(&stack->users) > 0)
    {
        ZelScipSignalingUser* user = stack->users.begin[0];
        // Locks are taken in the order user lock, then listener lock, and code that needs both
        // must keep to it. The listener runs with both held: a thread that replaces it waits until
        // the call is over, so the old listener is not called once SetSessionListener_ has
        // returned.
        ZelMutexLock(&user->listenerLock);
        if (user->sessionListener != NULL)
            result = user->sessionListener->table->SessionOffered(user->sessionListener, session, focus);
        ZelMutexUnlock(&user->listenerLock);
    }
    ZelMutexUnlock(&stack->userLock);
    return result;
}

/* ---- Signaling user ---- */

static ZelScipSignalingUser* UserOf_(ZelSignalingUser* iface)
{
    // The owner is set when the user is constructed, so the interface record leads back to the
    // object that contains it.
    return static_cast<ZelScipSignalingUser*>(iface->owner);
}

static ZelSignalingConnection* GetConnection_(ZelSignalingUser* iface)
{
    return &UserOf_(iface)->connection.iface;
}

static ZelSignalingContacts* GetContacts_(ZelSignalingUser* iface)
{
    return &UserOf_(iface)->contacts;
}

static ZelSearchManagement* GetSearchManagement_(ZelSignalingUser*)
{
    return NULL;
}

static ZelBool SendChatMessage_(ZelSignalingUser*, const ZelString*, uint64_t, const char*)
{
    // SCIP users have no chat here: false tells the caller that the message was not sent.
    return ZEL_FALSE;
}

/* An outgoing session towards the peer's SCIP URI, through the registrar when there is one. */
static ZelSignalingSession* CreateSession_(ZelSignalingUser* iface, const char* peer)
{
    // Works only while a user id is registered, because that id becomes the local identity;
    // otherwise null is returned. When a registrar is set it is the remote for every peer, and the
    // peer's name is used just as the id of the other side.
    ZelScipSignalingUser* user = UserOf_(iface);
    ZelScipSignalingStack* stack = &user->stack;
    if (stack->sessionFactory == NULL || peer == NULL)
        return NULL;
    ZelString identity;
    ZelStringConstructDefault(&identity, user->allocator);
    ZelSignalingSession* session = NULL;
    if (ZelScipSignalingConnectionCopyUserId(&user->connection, &identity))
    {
        ZelRemoteEntity* remote = ZelScipSignalingConnectionGetRegistrar(&user->connection);
        if (remote == NULL)
        {
            ZelScipUri uri;
            if (ZelScipUriConstructCStr(&uri, peer, user->allocator) != NULL)
            {
                remote = ZelScipSignalingStackGetRemote_(stack, &uri, NULL);
                ZelScipUriDestruct(&uri);
            }
        }
        if (remote != NULL)
        {
            ZelString peerId;
            ZelStringConstructCStr(&peerId, peer, user->allocator);
            ZelScipDialog* dialog =
                ZelScipSignalingStackCreateSessionDialog_(stack, remote, &identity, &peerId, ZEL_FALSE);
            ZelStringDestruct(&peerId);
            // The remote carries a reference from whichever branch supplied it, and it is given
            // back once the dialog has been created.
            ZelRemoteEntityDelete(remote);
            if (dialog != NULL)
            {
                // The session is asked for before the creation reference is released. The table's
                // reference still keeps the dialog alive after that.
                session = stack->sessionFactory->GetSession(dialog);
                ZelRefCountedRelease(dialog->owner);
            }
        }
    }
    ZelStringDestruct(&identity);
    return session;
}

/* Session ids are the decimal local dialog ids. */
static ZelSignalingSession* FindSession_(ZelSignalingUser* iface, const ZelString* sessionId)
{
    ZelScipSignalingStack* stack = &UserOf_(iface)->stack;
    if (stack->sessionFactory == NULL || sessionId == NULL)
        return NULL;
    const char* text = ZelStringCStr(sessionId);
    uint64_t id = 0;
    if (*text == '\0')
        return NULL;
    // Accepts digits only and keeps the value within 32 bits. The limit 0xffffffff / 10 is
    // 429496729: for "4294967295" the first nine digits just pass it and the last gives the
    // highest valid id, "4294967296" fails the test after the loop, and any digit after a larger
    // value is refused at once.
    for (const char* p = text; *p != '\0'; ++p)
    {
        if (*p < '0' || *p > '9' || id > 0xffffffffu / 10)
            return NULL;
        id = id * 10 + (uint64_t)(*p - '0');
    }
    if (id > 0xffffffffu)
        return NULL;
    ZelScipDialog* dialog = ZelScipSignalingStackFindDialog(stack, (uint32_t)id);
    if (dialog == NULL)
        return NULL;
    ZelSignalingSession* session = stack->sessionFactory->GetSession(dialog);
    // Gives back the lookup's reference. A dialog removed from the table at this moment may thus
    // end together with its session, so callers should not assume that the result stays valid
    // after a removal.
    ZelRefCountedRelease(dialog->owner);
    return session;
}

/* The conference member joins over the session it is given, whose stack carries its packets. */
static void* CreateCmcpServerDialog_(ZelSignalingUser*, ZelSignalingSession* session, const char* peer, void*,
                                     const char* conferenceId, const char* further)
{
    return ZelScipSessionCreateCmcpMember(session, peer, conferenceId, further);
}
static ZelSignalingMembership* CreateRoomMembership_(ZelSignalingUser*, const char*, const ZelRoomProperties*, const char*)
{
    // Rooms and memberships are not offered over SCIP; callers must be ready for null from this
    // call and the next ones.
    return NULL;
}
static ZelSignalingMembership* CreateMembership_(ZelSignalingUser*, const char*)
{
    return NULL;
}
static void* CreateCmcpSubscriber_(ZelSignalingUser*, const char*, const char*, const ZelVector<ZelString>*, void*)
{
    return NULL;
}
/* A conference-control dialog towards the peer's SCIP URI, through the registrar when there is one;
   the context is the client conference's listener. */
static void* CreateCmcpDialog_(ZelSignalingUser* iface, const ZelString* peer, void* context)
{
    // Unlike CreateSession_, this needs no registered user id. The peer may be null as long as a
    // registrar is set, and it is ignored in that case.
    ZelScipSignalingUser* user = UserOf_(iface);
    ZelScipSignalingStack* stack = &user->stack;
    ZelRemoteEntity* remote = ZelScipSignalingConnectionGetRegistrar(&user->connection);
    if (remote == NULL && peer != NULL)
    {
        ZelScipUri uri;
        if (ZelScipUriConstructCStr(&uri, ZelStringCStr(peer), user->allocator) != NULL)
        {
            remote = ZelScipSignalingStackGetRemote_(stack, &uri, NULL);
            ZelScipUriDestruct(&uri);
        }
    }
    if (remote == NULL)
        return NULL;
    // The context crosses the interface as an untyped pointer, so the caller must pass exactly a
    // ZelCmcpClientConferenceListener pointer. The result is likewise a
    // ZelCmcpClientConferenceInterface pointer and has to be cast back to that type.
    ZelCmcpClientConferenceInterface* conference = ZelCmcpSignalingStackCreateConference(
        &stack->cmcpStack, remote, static_cast<ZelCmcpClientConferenceListener*>(context));
    ZelRemoteEntityDelete(remote);
    return conference;
}
// Listeners for events that this user does not deliver are accepted and dropped; they are neither
// stored nor called.
static void SetMessageListener_(ZelSignalingUser*, ZelSignalingMessageListener*) {}
static void SetFeccListener_(ZelSignalingUser*, ZelSignalingFeccListener*) {}

static void SetSessionListener_(ZelSignalingUser* iface, ZelSignalingIncomingSessionListener* listener)
{
    ZelScipSignalingUser* user = UserOf_(iface);
    // Waits for a running SessionOffered call, so after setting null the old listener may be
    // destroyed. The listener is not owned by the user.
    ZelMutexLock(&user->listenerLock);
    user->sessionListener = listener;
    ZelMutexUnlock(&user->listenerLock);
}

static void SetInvitationListener_(ZelSignalingUser*, ZelSignalingInvitationListener*) {}

static void SetCmcpJoinListener_(ZelSignalingUser* iface, void* listener)
{
    // The untyped listener must point to a ZelCmcpServerMemberHandler. The three CMCP setters each
    // expect a different type behind the same signature, and the compiler cannot catch a mix-up.
    ZelCmcpSignalingStackSetServerMemberHandler(&UserOf_(iface)->stack.cmcpStack,
                                                static_cast<ZelCmcpServerMemberHandler*>(listener));
}

static void SetRoomServiceListener_(ZelSignalingUser*, void*) {}

static void SetCmcpManagerListener_(ZelSignalingUser* iface, void* listener)
{
    ZelCmcpSignalingStackSetSubscribeHandler(&UserOf_(iface)->stack.cmcpStack,
                                             static_cast<ZelCmcpSubscribeHandler*>(listener));
}

static void SetCmcpRequestListener_(ZelSignalingUser* iface, void* listener)
{
    ZelScipSignalingUser* user = UserOf_(iface);
    // The user goes along as the third argument, next to the handler.
    ZelCmcpManagerSetConferenceHandler(&user->stack.cmcpStack.manager,
                                       static_cast<ZelCmcpConferenceHandler*>(listener), user);
}

static void SetComponentProperties_(ZelSignalingUser*, const ZelSharedPtr*) {}
static void SetHelloListener_(ZelSignalingUser*, ZelSignalingHelloListener*) {}
static void* GetComponentManagement_(ZelSignalingUser*)
{
    return NULL;
}
static ZelBool AddServicesListener_(ZelSignalingUser*, ZelSignalingServicesCallback, void*)
{
    return ZEL_FALSE;
}
static void RemoveServicesListener_(ZelSignalingUser*, ZelSignalingServicesCallback, void*) {}
static void GetServicesWithIdentity_(ZelSignalingUser*, uint32_t, ZelVector<ZelXmppDiscoveredService>*) {}
static void GetSearchServices_(ZelSignalingUser*, int32_t, ZelVector<ZelSearchService>*) {}

static ZelBool Start_(ZelSignalingUser* iface)
{
    return ZelScipSignalingUserStart(UserOf_(iface));
}

static void Stop_(ZelSignalingUser* iface)
{
    ZelScipSignalingUserStop(UserOf_(iface));
}

// Filled by position, so the order must match the interface declaration. Several neighbours have
// the same signature, such as SetCmcpJoinListener_ and SetRoomServiceListener_, and swapping those
// would compile without a warning.
static const ZelSignalingUserInterface kUserTable_ = {
    GetConnection_,          GetContacts_,          GetSearchManagement_,     SendChatMessage_,
    CreateSession_,          FindSession_,          CreateCmcpServerDialog_,  CreateRoomMembership_,
    CreateMembership_,       CreateCmcpSubscriber_, CreateCmcpDialog_,        SetMessageListener_,
    SetFeccListener_,        SetSessionListener_,   SetInvitationListener_,   SetCmcpJoinListener_,
    SetRoomServiceListener_, SetCmcpManagerListener_, SetCmcpRequestListener_, SetComponentProperties_,
    SetHelloListener_,       GetComponentManagement_, AddServicesListener_,    RemoveServicesListener_,
    GetServicesWithIdentity_, GetSearchServices_,   Start_,                   Stop_,
};

/* Contacts have no SCIP service: every call succeeds and changes nothing. */
static void ContactsSetListener_(ZelSignalingContacts*, ZelSignalingContactsListener*) {}
static ZelBool ContactsAdd_(ZelSignalingContacts*, const ZelContact*)
{
    return ZEL_TRUE;
}
static ZelBool ContactsRemove_(ZelSignalingContacts*, const ZelString*)
{
    return ZEL_TRUE;
}
static ZelContact* ContactsGet_(ZelSignalingContacts*, const ZelString*, ZelContact*)
{
    // No contacts are kept, so a lookup finds none even after a successful add.
    return NULL;
}
static ZelBool ContactsFromServer_(ZelSignalingContacts*, const ZelString*, ZelSignalingContactCallback, void*)
{
    // Returns true without calling the callback; the result does not promise that an answer will
    // follow.
    return ZEL_TRUE;
}
static ZelBool ContactsPresence_(ZelSignalingContacts*, const ZelContactPresence*)
{
    return ZEL_TRUE;
}
static void ContactsSubscriber_(ZelSignalingContacts*, const ZelString*) {}

// Filled by position as well; the last two slots share one function, as neither has anything to
// do.
static const ZelSignalingContactsInterface kContactsTable_ = {
    ContactsSetListener_, ContactsAdd_,     ContactsRemove_,     ContactsGet_,
    ContactsFromServer_,  ContactsPresence_, ContactsSubscriber_, ContactsSubscriber_,
};

// Runs when the last reference to the user is released. The cast relies on the count lying at the
// very start of the user object.
static void ZelScipSignalingUserRelease_(ZelRefCounted* count)
{
    ZelScipSignalingUser* user = reinterpret_cast<ZelScipSignalingUser*>(count);
    ZelScipSignalingStack* stack = &user->stack;
    // First the user leaves the list, under the lock that incoming session offers and identity
    // lookups hold while using it. They take no reference, so this lock is what keeps them from
    // touching a user that is being torn down.
    ZelMutexLock(&stack->userLock);
    for (ZelScipSignalingUser** u = stack->users.begin; u != stack->users.end; ++u)
        if (*u == user)
        {
            // Erasing moves the elements and invalidates the loop pointer, so the loop has to end
            // here.
            ZelVectorErase(&stack->users, u);
            break;
        }
    ZelMutexUnlock(&stack->userLock);
    // Stopped before the listener lock and the connection go, since both are used while requests
    // are being handled.
    ZelScipSignalingStackStop(stack);
    ZelMutexDestruct(&user->listenerLock);
    /* The connection's dialog and registrar hold remotes of the stack. */
    user->connection.owner = NULL;
    ZelScipSignalingConnectionDestruct(&user->connection);
    ZelScipSignalingStackDestruct(stack);
    // Frees the storage with the size used by ZelScipSignalingUserCreate, so a user built in other
    // storage must not be released through its count.
    ZelAllocatorDeallocate(user->allocator, user, sizeof *user);
}

ZelScipSignalingUser* ZelScipSignalingUserConstruct(ZelScipSignalingUser* user, const char* localUri,
                                                    ZelTimerManager* timerManager, ZelAllocator* allocator)
{
    // On failure the parts already built are destructed and null is returned. The storage stays
    // with the caller, who must free it directly: a release through the count would tear down
    // parts that do not exist.
    ZelRefCountedConstruct(&user->refCount, ZelScipSignalingUserRelease_);
    user->userInterface = {user, &kUserTable_};
    user->allocator = allocator;
    if (ZelScipSignalingStackConstruct(&user->stack, timerManager, allocator) == NULL)
        return NULL;
    if (ZelScipSignalingConnectionConstruct(&user->connection, user, localUri, &user->stack, allocator) == NULL)
    {
        ZelScipSignalingStackDestruct(&user->stack);
        return NULL;
    }
    user->contacts.table = &kContactsTable_;
    /* A user's stack makes and takes media sessions. */
    ZelScipSignalingStackSetSessionFactory(&user->stack, ZelScipSessionGetFactory());
    // Lock and listener must be ready before the user enters the list below, because from there
    // the stack can reach them.
    ZelMutexConstruct(&user->listenerLock);
    user->sessionListener = NULL;
    ZelScipSignalingUser* self = user;
    // The list gets a plain pointer without a reference. The stack is part of the user, so a
    // counted pointer would keep the user alive for ever.
    if (!ZelVectorPushBack(&user->stack.users, &self))
    {
        ZelMutexDestruct(&user->listenerLock);
        ZelScipSignalingConnectionDestruct(&user->connection);
        ZelScipSignalingStackDestruct(&user->stack);
        return NULL;
    }
    return user;
}

// Returns a user with one reference; the last release destructs it and frees its memory through
// the same allocator, which must therefore outlive it.
ZelScipSignalingUser* ZelScipSignalingUserCreate(const char* localUri, ZelTimerManager* timerManager,
                                                 ZelAllocator* allocator)
{
    ZelScipSignalingUser* user =
        static_cast<ZelScipSignalingUser*>(ZelAllocatorAllocate(allocator, sizeof(ZelScipSignalingUser)));
    if (user == NULL)
        return NULL;
    if (ZelScipSignalingUserConstruct(user, localUri, timerManager, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, user, sizeof *user);
        return NULL;
    }
    return user;
}

void ZelScipSignalingUserSetDscp(ZelScipSignalingUser* user, int32_t value)
{
    // Only stores the value. Call this before adding listeners, as sockets take it over when they
    // are bound.
    user->stack.dscp = value;
}

ZelBool ZelScipSignalingStackAddListener(ZelScipSignalingUser* user, const ZelScipUri* uri,
                                         const ZelTransportAddress* address)
{
    return ZelScipSignalingStackListen(&user->stack, uri, address);
}

ZelBool ZelScipSignalingUserSetRegistrar(ZelScipSignalingUser* user, const ZelScipUri* registrarUri,
                                         const ZelTransportAddress* registrarAddress,
                                         const ZelLoginCredentials* credentials)
{
    // The address may be null, in which case it is derived from the URI.
    ZelRemoteEntity* registrar = ZelScipSignalingStackGetRemote_(&user->stack, registrarUri, registrarAddress);
    if (registrar == NULL)
        return ZEL_FALSE;
    const ZelBool ok = ZelScipSignalingConnectionSetRegistrar(&user->connection, registrar, credentials);
    // Gives back the local reference whether or not the call worked; the connection holds one of
    // its own for the registrar it keeps.
    ZelRemoteEntityDelete(registrar);
    return ok;
}

ZelBool ZelScipSignalingUserClearRegistrar(ZelScipSignalingUser* user)
{
    return ZelScipSignalingConnectionClearRegistrar(&user->connection);
}

ZelBool ZelScipSignalingUserStart(ZelScipSignalingUser* user)
{
    return ZelScipSignalingStackStart(&user->stack);
}

void ZelScipSignalingUserStop(ZelScipSignalingUser* user)
{
    ZelScipSignalingStackStop(&user->stack);
}
