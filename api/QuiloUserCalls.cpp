#include "api/QuiloCall.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloContact.h"
#include "api/QuiloUser.h"

namespace
{

QuiloUserImpl* Impl_(const QuiloUser* user)
{
    return user != NULL ? static_cast<QuiloUserImpl*>(user->object) : NULL;
}

} // namespace

ZelBool QuiloUserCallsConstruct_(QuiloUserImpl* impl)
{
    if (ZelHashMapConstruct(&impl->callMap, ZelStringHash, 0, impl->allocator, impl->allocator) == NULL)
        return ZEL_FALSE;
    if (ZelCallbackGuardConstruct(&impl->callGuard, impl->allocator) == NULL)
    {
        ZelHashMapDestruct(&impl->callMap);
        return ZEL_FALSE;
    }
    impl->onCallCreatedByInvite = NULL;
    impl->onCallCreated = NULL;
    return ZEL_TRUE;
}

void QuiloUserCallsDestruct_(QuiloUserImpl* impl)
{
    ZelCallbackGuardDestruct(&impl->callGuard);
    ZelHashMapDestruct(&impl->callMap);
}

void QuiloUserOnCallAdded(QuiloUser* user, const ZelWeakPtr* call, const ZelString* callId)
{
    QuiloUserImpl* impl = Impl_(user);
    ZelHashMapEntry<ZelString, ZelWeakPtr> entry;
    entry.key = *callId;
    entry.value = *call;
    bool added;
    {
        ZelMutexHold hold(&impl->objectsLock);
        added = ZelHashMapInsert(&impl->callMap, &entry).second;
    }
    if (!added)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloUserOnCallAdded %p Failed to add call %s",
                         static_cast<void*>(impl), ZelStringCStr(callId));
}

void QuiloUserOnCallRemoved_(QuiloUser* user, const ZelWeakPtr* call, const ZelString* callId)
{
    if (user == NULL || user->object == NULL)
        return;
    QuiloUserImpl* impl = Impl_(user);
    ZelMutexHold hold(&impl->objectsLock);
    ZelHashMapNode<ZelString, ZelWeakPtr>* node = ZelHashMapFind(&impl->callMap, callId);
    if (node != ZelHashMapEnd(&impl->callMap) && node->element.value.refCount == call->refCount)
        ZelHashMapErase(&impl->callMap, node);
}

/* Under the objects lock, each live call of the map, locked; the visit returns false to stop. */
template <typename Visit>
static void EachLiveCall_(QuiloUserImpl* impl, Visit visit)
{
    ZelMutexHold hold(&impl->objectsLock);
    for (ZelHashMapNode<ZelString, ZelWeakPtr>* n = ZelHashMapBegin(&impl->callMap); n != ZelHashMapEnd(&impl->callMap);
         n = n->next)
    {
        QuiloCall call;
        if (ZelSharedPtrConstructFromWeakPtr(&call, &n->element.value) == NULL)
            continue;
        bool more = call.object == NULL || visit(&call);
        ZelSharedPtrDestruct(&call);
        if (!more)
            return;
    }
}

ZelBool QuiloUserGetCalls_(QuiloUser* user, ZelVector<ZelSharedPtr>* calls)
{
    EachLiveCall_(Impl_(user), [calls](QuiloCall* call) { return ZelVectorPushBack(calls, call) || true; });
    return ZEL_TRUE;
}

ZelBool QuiloUserFindCall_(QuiloUser* user, const ZelSharedPtr* zelCall, ZelSharedPtr* found)
{
    bool got = false;
    EachLiveCall_(Impl_(user),
                  [&](QuiloCall* call)
                  {
                      if (QuiloCallGetZelCall(call)->object != zelCall->object)
                          return true;
                      got = ZelSharedPtrSwap(found, call) != ZEL_FALSE;
                      return false;
                  });
    return got ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool QuiloUserCreateCall(QuiloUser* user, const char* userId, const char* createToken,
                            QuiloUserOnCallCreated onCallCreated)
{
    QuiloUserImpl* impl = Impl_(user);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelString callee, token;
    ZelStringConstructCStr(&callee, userId != NULL ? userId : "", impl->allocator);
    ZelStringConstructCStr(&token, createToken != NULL ? createToken : "", impl->allocator);
    bool ok = ZelStringLength(&callee) != 0 && (ZelStringLength(&token) != 0 || QuiloUserMakeCreateToken_(&token));
    QuiloCall call;
    ZelSharedPtrConstructDefault(&call);
    if (!ok || QuiloCallConstruct(&call, user, &callee, &token, impl->allocator) == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Failed to create call");
        ZelStringDestruct(&token);
        ZelStringDestruct(&callee);
        return ZEL_FALSE;
    }
    ZelStringDestruct(&token);
    ZelStringDestruct(&callee);
    impl->onCallCreated = onCallCreated;
    /* Without a callback nobody would ever take the call: it is let go, which hangs it up. */
    if (onCallCreated != NULL)
        onCallCreated(user, &call, QUILO_USERCALLCREATERESULT_OK, QuiloCallGetCreateToken(&call));
    ZelSharedPtrDestruct(&call);
    return ZEL_TRUE;
}

ZelBool QuiloUserRegisterCallEventListener(QuiloUser* user, QuiloUserOnCallCreatedByInvite onCallCreatedByInvite)
{
    QuiloUserImpl* impl = Impl_(user);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelCallbackGuardDisable(&impl->callGuard);
    impl->onCallCreatedByInvite = onCallCreatedByInvite;
    ZelCallbackGuardEnable(&impl->callGuard);
    return ZEL_TRUE;
}

ZelBool QuiloUserUnregisterCallEventListener(QuiloUser* user)
{
    return QuiloUserRegisterCallEventListener(user, NULL);
}

void QuiloUserInviteToCallCallback(ZelClientUser*, const ZelSharedPtr* zelCall, void* userData)
{
    QuiloUserLocked_ locked(userData);
    QuiloUserImpl* impl = locked.impl;
    if (impl == NULL || zelCall == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserInviteToCallCallback %p", static_cast<void*>(impl));
    QuiloCall call;
    ZelSharedPtrConstructDefault(&call);
    if (QuiloCallConstructFromZelCall(&call, &locked.handle, zelCall, impl->allocator) == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Failed to create call");
        ZelCallReject(zelCall);
        return;
    }
    if (ZelCallbackGuardEnter(&impl->callGuard))
    {
        if (impl->onCallCreatedByInvite != NULL)
        {
            QuiloContact caller;
            const ZelContact* contact = ZelCallGetId(zelCall);
            bool built = contact != NULL && QuiloContactConstructFromZelContact(&caller, contact, impl->allocator);
            impl->onCallCreatedByInvite(&locked.handle, &call, built ? &caller : NULL);
            if (built)
                QuiloContactDestruct(&caller);
        }
        ZelCallbackGuardLeave(&impl->callGuard);
    }
    /* A call nobody took is rejected as it goes, so the caller is not left ringing. */
    ZelSharedPtrDestruct(&call);
}
