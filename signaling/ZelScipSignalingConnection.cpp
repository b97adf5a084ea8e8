#include "signaling/ZelScipSignalingConnection.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelTestHook.h"
#include "schemas/Scip/ZelSchemaScip.h"
#include "schemas/Scip/ZelScipRecords.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelScipSignalingStack.h"
#include "signaling/ZelSignaling.h"

#include <stddef.h>

static ZelScipSignalingConnection* ConnectionOf_(ZelSignalingConnection* iface)
{
    return reinterpret_cast<ZelScipSignalingConnection*>(reinterpret_cast<char*>(iface) -
                                                         offsetof(ZelScipSignalingConnection, iface));
}

static ZelScipRegisterDialog* RegisterDialogOf_(ZelScipDialog* dialog)
{
    return reinterpret_cast<ZelScipRegisterDialog*>(reinterpret_cast<char*>(dialog) -
                                                    offsetof(ZelScipRegisterDialog, dialog));
}

/* ---- Listener calls ---- */

/* Not under the listener lock: a listener told of a login or logout may wait for a thread of its
   own that sets the listener again (the next login does), which the lock would block for good. The
   guard still has SetListener wait for a running notification before another listener, or none,
   takes its place, so a replaced listener is never called after it could have gone. */
template <typename Call>
static void CallListener_(ZelScipSignalingConnection* connection, Call call)
{
    ZelCallbackGuardCallListener(&connection->listenerCalls, &connection->listenerLock, &connection->listener,
                                 call);
}

static void NotifyLogin_(ZelScipSignalingConnection* connection, int32_t status)
{
    CallListener_(connection, [&](ZelSignalingConnectionListener* listener)
                  { listener->table->LoginCompleted(listener, &connection->iface, status); });
}

static void NotifyLogout_(ZelScipSignalingConnection* connection, int32_t status)
{
    CallListener_(connection, [&](ZelSignalingConnectionListener* listener)
                  { listener->table->LogoutCompleted(listener, &connection->iface, status); });
}

/* Out of the stack's table and released: a finished register dialog keeps nothing alive. */
static void DropRegisterDialog_(ZelScipSignalingConnection* connection, ZelScipRegisterDialog* dialog)
{
    if (dialog == NULL)
        return;
    ZelScipDialogStopRefresher(&dialog->dialog);
    ZelScipSignalingStackRemoveDialog(connection->stack, dialog->dialog.localId);
    ZelRefCountedRelease(&dialog->refCount);
}

/* From the given state back to idle without the register dialog; true when the state was
   that one, so that the listener is to be told. */
static bool Leave_(ZelScipSignalingConnection* connection, int32_t from, bool loggedOut)
{
    ZelScipRegisterDialog* dropped = NULL;
    ZelMutexLock(&connection->stateLock);
    const bool left = connection->state == from;
    if (left)
    {
        if (loggedOut)
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory(), "User %s successfully logged out.",
                    ZelStringCStr(&connection->credentials.userName));
        connection->state = ZEL_SCIP_CONNECTION_IDLE;
        dropped = connection->registerDialog;
        connection->registerDialog = NULL;
    }
    ZelMutexUnlock(&connection->stateLock);
    DropRegisterDialog_(connection, dropped);
    return left;
}

/* ---- Register dialog ---- */

static void ZelScipRegisterDialogProcessRequest_(ZelScipDialog* dialog, const ZelString*, const ZelSharedPtr* command,
                                                 ZelSharedPtr* reply)
{
    const int32_t kind = ZelScipCommandKindOf(command);
    if (kind == ZEL_SCIP_COMMAND_TERMINATE)
        ZelScipSignalingConnectionTerminated_(RegisterDialogOf_(dialog)->connection, ZEL_SIGNALING_LOGOUT_TERMINATED);
    else
        ZelScipReplySetResult(reply, ZEL_SCIP_RESULT_CLIENT_ERROR);
}

static const ZelScipDialogHandlers kRegisterHandlers_ = {ZelScipRegisterDialogProcessRequest_};

static void ReleaseRegisterDialog_(ZelRefCounted* count)
{
    ZelScipRegisterDialog* dialog = reinterpret_cast<ZelScipRegisterDialog*>(count);
    ZelScipSignalingUser* owner = dialog->connection->owner;
    ZelAllocator* allocator = dialog->allocator;
    ZelScipDialogDestruct(&dialog->dialog);
    ZelAllocatorDeallocate(allocator, dialog, sizeof *dialog);
    if (owner != NULL)
        ZelRefCountedRelease(&owner->refCount);
}

ZelScipRegisterDialog* ZelScipRegisterDialogCreate(ZelScipSignalingConnection* connection, uint32_t localId,
                                                   ZelRemoteEntity* registrar, const ZelString* fromTag)
{
    ZelAllocator* allocator = connection->allocator;
    ZelScipRegisterDialog* dialog =
        static_cast<ZelScipRegisterDialog*>(ZelAllocatorAllocate(allocator, sizeof(ZelScipRegisterDialog)));
    if (dialog == NULL)
        return NULL;
    ZelRefCountedConstruct(&dialog->refCount, ReleaseRegisterDialog_);
    ZelScipDialogConstruct(&dialog->dialog, localId, &dialog->refCount, registrar, ZelStringCStr(fromTag), NULL,
                           connection->stack, &kRegisterHandlers_, allocator);
    dialog->connection = connection;
    dialog->allocator = allocator;
    if (connection->owner != NULL)
        ZelRefCountedAcquire(&connection->owner->refCount);
    /* The refresh request: an empty register. */
    ZelSharedPtr reg, command;
    bool ok = ZelScipRegisterConstruct(&reg, allocator) != NULL;
    if (ok)
    {
        ok = ZelScipCommandContentConstructRegister(&command, &reg, allocator) != NULL;
        ZelSharedPtrDestruct(&reg);
    }
    if (ok)
    {
        ok = ZelScipDialogSetRefreshRequest(&dialog->dialog, &command);
        ZelSharedPtrDestruct(&command);
    }
    if (!ok)
    {
        ZelRefCountedRelease(&dialog->refCount);
        return NULL;
    }
    return dialog;
}

/* ---- Connection table ---- */

static void SetListener_(ZelSignalingConnection* iface, ZelSignalingConnectionListener* listener)
{
    ZelScipSignalingConnection* connection = ConnectionOf_(iface);
    ZelCallbackGuardSetListener(&connection->listenerCalls, &connection->listenerLock, &connection->listener,
                                listener);
}

static const ZelString* GetUserId_(ZelSignalingConnection* iface)
{
    ZelScipSignalingConnection* connection = ConnectionOf_(iface);
    ZelMutexLock(&connection->stateLock);
    const ZelString* id = connection->state == ZEL_SCIP_CONNECTION_REGISTERED ? &connection->userId : NULL;
    ZelMutexUnlock(&connection->stateLock);
    return id;
}

static ZelBool IsSecure_(ZelSignalingConnection* iface)
{
    ZelScipSignalingConnection* connection = ConnectionOf_(iface);
    ZelRemoteEntity* registrar = ZelScipSignalingConnectionGetRegistrar(connection);
    const ZelBool secure = registrar != NULL && ZelRemoteEntityIsSecure(registrar);
    if (registrar != NULL)
        ZelRemoteEntityDelete(registrar);
    return secure;
}

static const ZelSignalingConnectionInterface kConnectionTable_ = {
    SetListener_, ZelScipSignalingConnectionLogin, ZelScipSignalingConnectionLogout, GetUserId_, IsSecure_,
};

ZelScipSignalingConnection* ZelScipSignalingConnectionConstruct(ZelScipSignalingConnection* connection,
                                                                ZelScipSignalingUser* owner, const char* localUri,
                                                                ZelScipSignalingStack* stack, ZelAllocator* allocator)
{
    connection->owner = owner;
    connection->iface.table = &kConnectionTable_;
    ZelMutexConstruct(&connection->stateLock);
    ZelMutexConstruct(&connection->listenerLock);
    if (ZelCallbackGuardConstruct(&connection->listenerCalls, allocator) == NULL)
    {
        ZelMutexDestruct(&connection->listenerLock);
        ZelMutexDestruct(&connection->stateLock);
        return NULL;
    }
    ZelLoginCredentialsConstructDefault(&connection->credentials, allocator);
    ZelStringConstructDefault(&connection->userId, allocator);
    ZelStringConstructDefault(&connection->accessToken, allocator);
    ZelStringConstructDefault(&connection->refreshToken, allocator);
    connection->listener = NULL;
    connection->state = ZEL_SCIP_CONNECTION_IDLE;
    connection->registrar = NULL;
    connection->registerDialog = NULL;
    connection->stack = stack;
    connection->allocator = allocator;
    bool ok;
    if (localUri != NULL && localUri[0] != '\0')
        ok = ZelStringAssignCStr(&connection->userId, localUri) != NULL;
    else
    {
        uint8_t bytes[15];
        ok = ZelRandomGetBytes(bytes, sizeof bytes) && ZelBase64EncodeAppend(bytes, sizeof bytes, &connection->userId, ZEL_TRUE);
    }
    if (!ok)
    {
        ZelScipSignalingConnectionDestruct(connection);
        return NULL;
    }
    return connection;
}

void ZelScipSignalingConnectionDestruct(ZelScipSignalingConnection* connection)
{
    if (connection->registerDialog != NULL)
        ZelRefCountedRelease(&connection->registerDialog->refCount);
    if (connection->registrar != NULL)
        ZelRemoteEntityDelete(connection->registrar);
    ZelStringDestruct(&connection->refreshToken);
    ZelStringDestruct(&connection->accessToken);
    ZelStringDestruct(&connection->userId);
    ZelLoginCredentialsDestruct(&connection->credentials);
    ZelCallbackGuardDestruct(&connection->listenerCalls);
    ZelMutexDestruct(&connection->listenerLock);
    ZelMutexDestruct(&connection->stateLock);
}

ZelBool ZelScipSignalingConnectionSetRegistrar(ZelScipSignalingConnection* connection, ZelRemoteEntity* registrar,
                                               const ZelLoginCredentials* credentials)
{
    ZelMutexLock(&connection->stateLock);
    if (connection->state != ZEL_SCIP_CONNECTION_IDLE ||
        ZelLoginCredentialsAssign(&connection->credentials, credentials) == NULL)
    {
        ZelMutexUnlock(&connection->stateLock);
        return ZEL_FALSE;
    }
    ZelRemoteEntity* old = connection->registrar;
    ZelRemoteEntityAddReference(registrar);
    connection->registrar = registrar;
    ZelMutexUnlock(&connection->stateLock);
    if (old != NULL)
        ZelRemoteEntityDelete(old);
    return ZEL_TRUE;
}

ZelBool ZelScipSignalingConnectionClearRegistrar(ZelScipSignalingConnection* connection)
{
    ZelMutexLock(&connection->stateLock);
    if (connection->state != ZEL_SCIP_CONNECTION_IDLE)
    {
        ZelMutexUnlock(&connection->stateLock);
        return ZEL_FALSE;
    }
    ZelRemoteEntity* old = connection->registrar;
    connection->registrar = NULL;
    ZelMutexUnlock(&connection->stateLock);
    if (old != NULL)
        ZelRemoteEntityDelete(old);
    return ZEL_TRUE;
}

static ZelBool CopyIfSet_(ZelScipSignalingConnection* connection, const ZelString* source, ZelString* out)
{
    ZelMutexLock(&connection->stateLock);
    const ZelBool found = ZelStringLength(source) > 0 && ZelStringAssign(out, source) != NULL;
    ZelMutexUnlock(&connection->stateLock);
    return found;
}

ZelBool ZelScipSignalingConnectionGetAccessToken(ZelScipSignalingConnection* connection, ZelString* out)
{
    return CopyIfSet_(connection, &connection->accessToken, out);
}

ZelBool ZelScipSignalingConnectionGetRefreshToken(ZelScipSignalingConnection* connection, ZelString* out)
{
    return CopyIfSet_(connection, &connection->refreshToken, out);
}

ZelRemoteEntity* ZelScipSignalingConnectionGetRegistrar(ZelScipSignalingConnection* connection)
{
    ZelMutexLock(&connection->stateLock);
    ZelRemoteEntity* registrar = connection->registrar;
    if (registrar != NULL)
        ZelRemoteEntityAddReference(registrar);
    ZelMutexUnlock(&connection->stateLock);
    return registrar;
}

ZelBool ZelScipSignalingConnectionCopyUserId(ZelScipSignalingConnection* connection, ZelString* out)
{
    ZelMutexLock(&connection->stateLock);
    const ZelBool found =
        connection->state == ZEL_SCIP_CONNECTION_REGISTERED && ZelStringAssign(out, &connection->userId) != NULL;
    ZelMutexUnlock(&connection->stateLock);
    return found;
}

/* ---- Login ---- */

static void PeerAliveCallback(ZelScipDialog*)
{
    ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory(), "SCIP registration \"Peer Alive\" triggered.");
}

static void ProcessRegisterAck(ZelScipDialog* dialog, const ZelSharedPtr* reply, const ZelString*, ZelTransaction*,
                               ZelBool, void* data)
{
    ZelScipSignalingConnection* connection = static_cast<ZelScipSignalingConnection*>(data);
    int32_t status = ZEL_SIGNALING_LOGIN_OTHER_ERROR;
    uint32_t remoteDialogId = 0;
    const ZelScipRegisterAckContentBody* ack = NULL;
    if (reply != NULL)
    {
        const uint32_t* result = ZelScipReplyResultOf(reply);
        const uint32_t code = result != NULL ? *result : 0;
        if (code == ZEL_SCIP_RESULT_OK)
        {
            const ZelScipReplyBody* replyBody = ZelScipRecordOf<ZelScipReplyBody>(reply);
            const ZelProtocolHeaderInfoBody* header =
                ZelScipRecordOf<ZelProtocolHeaderInfoBody>(&replyBody->base);
            const ZelProtocolHeaderInfoContentBody* headerContent =
                header != NULL ? static_cast<const ZelProtocolHeaderInfoContentBody*>(header->content.object) : NULL;
            const ZelProtocolDialogIdBody* idBody =
                headerContent != NULL ? static_cast<const ZelProtocolDialogIdBody*>(headerContent->dialogId.object)
                                      : NULL;
            const ZelProtocolDialogIdContentBody* id =
                idBody != NULL ? static_cast<const ZelProtocolDialogIdContentBody*>(idBody->content.object) : NULL;
            const ZelScipReplyContentBody* content =
                ZelScipRecordOf<ZelScipReplyContentBody>(&replyBody->content);
            const ZelScipReplyContentChoiceBody* choiceBody =
                ZelScipRecordHas(content, 2)
                    ? ZelScipRecordOf<ZelScipReplyContentChoiceBody>(&content->choice)
                    : NULL;
            const ZelScipRegisterAckBody* ackBody =
                choiceBody != NULL && choiceBody->kind == 2
                    ? static_cast<const ZelScipRegisterAckBody*>(choiceBody->value.registerAck.object)
                    : NULL;
            ack = ackBody != NULL ? static_cast<const ZelScipRegisterAckContentBody*>(ackBody->content.object) : NULL;
            if (id != NULL && (id->presence & 1u) != 0 && ack != NULL && ZelStringLength(&ack->userId) > 0)
            {
                status = ZEL_SIGNALING_LOGIN_SUCCESS;
                remoteDialogId = id->remote;
            }
        }
        else if (code == ZEL_SCIP_RESULT_PERMISSION_DENIED)
            status = ZEL_SIGNALING_LOGIN_INVALID_PASSWORD;
    }
    ZelScipRegisterDialog* dropped = NULL;
    bool report = false;
    ZelMutexLock(&connection->stateLock);
    if (connection->state == ZEL_SCIP_CONNECTION_REGISTERING)
    {
        report = true;
        if (status == ZEL_SIGNALING_LOGIN_SUCCESS)
        {
            connection->state = ZEL_SCIP_CONNECTION_REGISTERED;
            dialog->remoteId = remoteDialogId;
            ZelStringAssign(&connection->userId, &ack->userId);
            ZelStringAssign(&dialog->fromTag, &ack->userId);
            if ((ack->presence & 1u) != 0)
                ZelStringAssign(&connection->accessToken, &ack->accessToken);
            if ((ack->presence & 2u) != 0)
                ZelStringAssign(&connection->refreshToken, &ack->refreshToken);
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory(), "User %s successfully logged in.",
                    ZelStringCStr(&connection->userId));
            /* Started while the dialog is still ours: a logout or termination right after the unlock
               then finds it running and stops it. The refresher never takes the state lock. */
            ZelScipDialogSetRefresh(dialog, PeerAliveCallback, ZEL_SCIP_REGISTER_REFRESH_DURATION);
            ZelScipDialogStartRefresher(dialog);
        }
        else
        {
            connection->state = ZEL_SCIP_CONNECTION_IDLE;
            dropped = connection->registerDialog;
            connection->registerDialog = NULL;
        }
    }
    ZelMutexUnlock(&connection->stateLock);
    ZEL_TEST_HOOK("ProcessRegisterAck");
    DropRegisterDialog_(connection, dropped);
    if (report)
        NotifyLogin_(connection, status);
}

/* Back to idle without the dialog. Left registering, the connection would answer every later
   Login with 1, as if a login were under way, and refuse another registrar, though nothing was sent. */
static int32_t Unsent_(ZelScipSignalingConnection* connection)
{
    Leave_(connection, ZEL_SCIP_CONNECTION_REGISTERING, false);
    return 4;
}

int32_t ZelScipSignalingConnectionLogin(ZelSignalingConnection* iface)
{
    ZelScipSignalingConnection* connection = ConnectionOf_(iface);
    ZelMutexLock(&connection->stateLock);
    if (connection->state != ZEL_SCIP_CONNECTION_IDLE)
    {
        ZelMutexUnlock(&connection->stateLock);
        return 1;
    }
    if (connection->registrar == NULL)
    {
        connection->state = ZEL_SCIP_CONNECTION_REGISTERED;
        ZelMutexUnlock(&connection->stateLock);
        NotifyLogin_(connection, ZEL_SIGNALING_LOGIN_SUCCESS);
        return 0;
    }
    connection->state = ZEL_SCIP_CONNECTION_REGISTERING;
    ZelRemoteEntity* held = connection->registrar;
    ZelRemoteEntityAddReference(held);
    const int32_t kind = connection->credentials.kind;
    ZelMutexUnlock(&connection->stateLock);

    /* A registrar stopped with the stack cannot send again: a restarted stack gives its successor.
       Registering keeps SetRegistrar out while it is swapped. */
    ZelRemoteEntity* registrar = ZelProtocolStackRenewRemote(&connection->stack->protocolStack, held);
    ZelRemoteEntityDelete(held);
    if (registrar != NULL && registrar != held)
    {
        ZelRemoteEntityAddReference(registrar);
        ZelMutexLock(&connection->stateLock);
        ZelRemoteEntity* replaced = connection->registrar;
        connection->registrar = registrar;
        ZelMutexUnlock(&connection->stateLock);
        ZelRemoteEntityDelete(replaced);
    }
    if (registrar == NULL)
        return Unsent_(connection);

    ZelAllocator* allocator = connection->allocator;
    ZelScipDialog* created = ZelScipSignalingStackCreateRegisterDialog_(connection->stack, registrar, connection,
                                                                        &connection->credentials.userName);
    ZelRemoteEntityDelete(registrar);
    ZelTransaction* sent = NULL;
    if (created != NULL)
    {
        ZelMutexLock(&connection->stateLock);
        connection->registerDialog = RegisterDialogOf_(created);
        ZelMutexUnlock(&connection->stateLock);
        /* Kinds: 2 refresh token, 3 access token; everything else is a password. */
        const uint32_t type = kind == 2 ? 2u : kind == 3 ? 1u : 0u;
        ZelSharedPtr credentials, reg, command;
        if (ZelScipCredentialsConstruct(&credentials, allocator) != NULL)
        {
            bool ok = ZelScipCredentialsSetType(&credentials, type) != NULL &&
                      ZelScipCredentialsSetKey(&credentials, &connection->credentials.secret) != NULL &&
                      ZelScipRegisterConstruct(&reg, allocator) != NULL;
            if (ok)
            {
                ok = ZelScipRegisterSetCredentials(&reg, &credentials) != NULL &&
                     ZelScipCommandContentConstructRegister(&command, &reg, allocator) != NULL;
                ZelSharedPtrDestruct(&reg);
                if (ok)
                {
                    sent = ZelScipDialogSendCommand(created, &command, ProcessRegisterAck, connection);
                    ZelSharedPtrDestruct(&command);
                }
            }
            ZelSharedPtrDestruct(&credentials);
        }
    }
    return sent != NULL ? 0 : Unsent_(connection);
}

/* ---- Logout ---- */

static void ProcessUnregisterAck(ZelScipDialog*, const ZelSharedPtr* reply, const ZelString*, ZelTransaction*,
                                 ZelBool, void* data)
{
    ZelScipSignalingConnection* connection = static_cast<ZelScipSignalingConnection*>(data);
    const uint32_t* result = ZelScipReplyResultOf(reply);
    const int32_t status = result != NULL && *result == ZEL_SCIP_RESULT_OK ? ZEL_SIGNALING_LOGOUT_LOGGED_OUT
                                                                            : ZEL_SIGNALING_LOGOUT_OTHER_ERROR;
    Leave_(connection, ZEL_SCIP_CONNECTION_UNREGISTERING, status == ZEL_SIGNALING_LOGOUT_LOGGED_OUT);
    NotifyLogout_(connection, status);
}

int32_t ZelScipSignalingConnectionLogout(ZelSignalingConnection* iface)
{
    ZelScipSignalingConnection* connection = ConnectionOf_(iface);
    ZelMutexLock(&connection->stateLock);
    if (connection->state != ZEL_SCIP_CONNECTION_REGISTERED)
    {
        ZelMutexUnlock(&connection->stateLock);
        return 2;
    }
    ZelScipRegisterDialog* dialog = connection->registerDialog;
    if (connection->registrar == NULL || dialog == NULL)
    {
        connection->state = ZEL_SCIP_CONNECTION_IDLE;
        ZelMutexUnlock(&connection->stateLock);
        NotifyLogout_(connection, ZEL_SIGNALING_LOGOUT_LOGGED_OUT);
        return 0;
    }
    connection->state = ZEL_SCIP_CONNECTION_UNREGISTERING;
    ZelRefCountedAcquire(&dialog->refCount);
    ZelMutexUnlock(&connection->stateLock);
    ZelSharedPtr unreg, command;
    ZelTransaction* sent = NULL;
    if (ZelScipUnregisterConstruct(&unreg, connection->allocator) != NULL)
    {
        if (ZelScipCommandContentConstructUnregister(&command, &unreg, connection->allocator) != NULL)
        {
            sent = ZelScipDialogSendCommand(&dialog->dialog, &command, ProcessUnregisterAck, connection);
            ZelSharedPtrDestruct(&command);
        }
        ZelSharedPtrDestruct(&unreg);
    }
    ZelRefCountedRelease(&dialog->refCount);
    if (sent == NULL && Leave_(connection, ZEL_SCIP_CONNECTION_UNREGISTERING, true))
        NotifyLogout_(connection, ZEL_SIGNALING_LOGOUT_LOGGED_OUT);
    return 0;
}

void ZelScipSignalingConnectionTerminated_(ZelScipSignalingConnection* connection, int32_t status)
{
    if (Leave_(connection, ZEL_SCIP_CONNECTION_REGISTERED, false))
        NotifyLogout_(connection, status);
}
