#include "api/QuiloClientLog.h"
#include "api/QuiloUser.h"

#include "model/contacts/ZelContact.h"

namespace
{

QuiloUserImpl* Impl_(QuiloUser* user)
{
    return user != NULL ? static_cast<QuiloUserImpl*>(user->object) : NULL;
}


/* Runs the id-taking client-user request for text, logging "<name> %p %s" first. */
template <typename Request>
ZelBool WithId_(QuiloUser* user, const char* name, const char* text, Request request)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "%s %p %s", name, (void*)impl, text != NULL ? text : "");
    if (impl == NULL)
        return ZEL_FALSE;
    if (text == NULL || text[0] == '\0')
        return ZEL_FALSE;
    ZelString id;
    if (ZelStringConstructCStr(&id, text, impl->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool sent = request(&impl->clientUser, &id);
    ZelStringDestruct(&id);
    return sent;
}

const char* GetContactResultName_(QuiloUserGetContactResult result)
{
    static const char* const kNames[] = {"QUILO_USERGETCONTACTRESULT_OK", "QUILO_USERGETCONTACTRESULT_NoResponse",
                                         "QUILO_USERGETCONTACTRESULT_Unauthorized",
                                         "QUILO_USERGETCONTACTRESULT_MiscLocalError",
                                         "QUILO_USERGETCONTACTRESULT_MiscRemoteError"};
    return kNames[result];
}

/* What a get-contact request carries to its result. */
struct GetContactContext_
{
    ZelWeakPtr user;
    ZelString id;
};

void FreeGetContactContext_(GetContactContext_* context, ZelAllocator* allocator)
{
    ZelStringDestruct(&context->id);
    ZelWeakPtrDestruct(&context->user);
    ZelAllocatorDeallocate(allocator, context, sizeof(GetContactContext_));
}

void QuiloUserGetContactCallback(ZelClientUser*, const ZelContact* contact, ZelClientUserRequestResult clientResult,
                                 void* data)
{
    GetContactContext_* context = static_cast<GetContactContext_*>(data);
    ZelAllocator* allocator = context->id.allocator;
    {
        QuiloUserLocked_ locked(&context->user);
        QuiloUserImpl* impl = locked.impl;
        QuiloContact found;
        if (impl != NULL &&
            (contact != NULL ? QuiloContactConstructFromZelContact(&found, contact, impl->allocator)
                             : QuiloContactConstruct(&found, &context->id, impl->allocator)) != NULL)
        {
            /* The enumeration has no value beyond 4: such a result is a local failure. */
            QuiloUserGetContactResult result = clientResult >= 0 && clientResult <= 4
                                                   ? static_cast<QuiloUserGetContactResult>(clientResult)
                                                   : QUILO_USERGETCONTACTRESULT_MiscLocalError;
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserGetContactCallback %p %s %s", (void*)impl,
                             ZelStringCStr(&found.id), GetContactResultName_(result));
            QuiloUserOnGetContactResult callback = impl->onGetContactResult;
            if (callback != NULL)
                callback(&locked.handle, &found, result);
            QuiloContactDestruct(&found);
        }
    }
    FreeGetContactContext_(context, allocator);
}

} // namespace

ZelBool QuiloUserContactsConstruct_(QuiloUserImpl* impl)
{
    if (ZelCallbackGuardConstruct(&impl->contactGuard, impl->allocator) == NULL)
        return ZEL_FALSE;
    if (ZelMutexConstruct(&impl->rosterLock) == NULL)
    {
        ZelCallbackGuardDestruct(&impl->contactGuard);
        return ZEL_FALSE;
    }
    ZelTreeConstruct(&impl->roster, impl->allocator);
    impl->onUpdateSelf = NULL;
    impl->onUpdateRosterContact = NULL;
    impl->onRemoveRosterContact = NULL;
    return ZEL_TRUE;
}

void QuiloUserContactsDestruct_(QuiloUserImpl* impl)
{
    ZelTreeDestruct(&impl->roster);
    ZelMutexDestruct(&impl->rosterLock);
    ZelCallbackGuardDestruct(&impl->contactGuard);
}

ZelBool QuiloUserRegisterContactEventListener(QuiloUser* user, QuiloUserOnUpdateSelf onUpdateSelf,
                                              QuiloUserOnUpdateRosterContact onUpdateRosterContact,
                                              QuiloUserOnRemoveRosterContact onRemoveRosterContact)
{
    QuiloUserImpl* impl = Impl_(user);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelCallbackGuardDisable(&impl->contactGuard);
    impl->onUpdateSelf = onUpdateSelf;
    impl->onUpdateRosterContact = onUpdateRosterContact;
    impl->onRemoveRosterContact = onRemoveRosterContact;
    ZelCallbackGuardEnable(&impl->contactGuard);
    return ZEL_TRUE;
}

ZelBool QuiloUserUnregisterContactEventListener(QuiloUser* user)
{
    return QuiloUserRegisterContactEventListener(user, NULL, NULL, NULL);
}

void QuiloUserUpdateRosterContactCallback(ZelClientUser*, const ZelContact* contact, void* userData)
{
    QuiloUserLocked_ locked(userData);
    QuiloUserImpl* impl = locked.impl;
    QuiloContact converted;
    if (impl == NULL || contact == NULL ||
        QuiloContactConstructFromZelContact(&converted, contact, impl->allocator) == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserUpdateRosterContactCallback %p %s", (void*)impl,
                     ZelStringCStr(&converted.id));
    bool self;
    {
        ZelMutexHold hold(&impl->serviceLock);
        self = ZelStringEqual(&converted.id, &impl->id);
    }
    if (ZelCallbackGuardEnter(&impl->contactGuard))
    {
        if (self && impl->onUpdateSelf != NULL)
            impl->onUpdateSelf(&locked.handle, &converted);
        else if (!self && impl->onUpdateRosterContact != NULL)
            impl->onUpdateRosterContact(&locked.handle, &converted);
        ZelCallbackGuardLeave(&impl->contactGuard);
    }
    {
        ZelMutexHold hold(&impl->rosterLock);
        ZelSet_QuiloContactNode* present = ZelTreeFind(&impl->roster, &converted.id);
        if (present != ZelTreeEnd(&impl->roster))
        {
            if (QuiloContactAssign(&present->element, &converted) == NULL)
                ZelTreeErase(&impl->roster, present); /* never keep a half-assigned entry */
        }
        else if (ZelTreeInsert(&impl->roster, &converted).first == ZelTreeEnd(&impl->roster))
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloUserUpdateRosterContactCallback %p %s not kept",
                             (void*)impl, ZelStringCStr(&converted.id));
    }
    QuiloContactDestruct(&converted);
}

void QuiloUserRemoveRosterContactCallback(ZelClientUser*, const ZelString* id, void* userData)
{
    QuiloUserLocked_ locked(userData);
    QuiloUserImpl* impl = locked.impl;
    if (impl == NULL || id == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserRemoveRosterContactCallback %p %s", (void*)impl, ZelStringCStr(id));
    if (ZelCallbackGuardEnter(&impl->contactGuard))
    {
        if (impl->onRemoveRosterContact != NULL)
            impl->onRemoveRosterContact(&locked.handle, id);
        ZelCallbackGuardLeave(&impl->contactGuard);
    }
    ZelMutexHold hold(&impl->rosterLock);
    ZelTreeEraseKey(&impl->roster, id);
}

ZelBool QuiloUserUpdatePresence(QuiloUser* user, QuiloContactPresenceState state, const char* status)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserUpdatePresence %p", (void*)impl);
    if (impl == NULL)
        return ZEL_FALSE;
    /* Outside the enumeration nothing is sent: the client user would receive an undefined state. */
    if (state < QUILO_CONTACTPRESENCESTATE_Unavailable || state > QUILO_CONTACTPRESENCESTATE_InterestedInChat)
        return ZEL_FALSE;
    ZelContactPresence presence;
    presence.state = static_cast<ZelContactPresenceState>(state);
    if (ZelStringConstructCStr(&presence.status, status != NULL ? status : "", impl->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool sent = ZelClientUserUpdatePresence(&impl->clientUser, &presence);
    ZelStringDestruct(&presence.status);
    return sent;
}

void QuiloUserSetDisplayName(QuiloUser* user, const char* displayName)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserSetDisplayName %p", (void*)impl);
    if (impl == NULL)
        return;
    ZelClientUserSetDisplayName(&impl->clientUser, displayName != NULL ? displayName : "");
}

ZelBool QuiloUserAddRosterContact(QuiloUser* user, const char* userId)
{
    return WithId_(user, "QuiloUserAddRosterContact", userId, [](ZelClientUser* clientUser, const ZelString* id) {
        ZelContact contact;
        if (ZelContactConstruct(&contact, id, id->allocator) == NULL)
            return ZEL_FALSE;
        ZelBool sent = ZelClientUserAddRosterContact(clientUser, &contact);
        ZelContactDestruct(&contact);
        return sent;
    });
}

ZelBool QuiloUserRemoveRosterContact(QuiloUser* user, const char* userId)
{
    return WithId_(user, "QuiloUserRemoveRosterContact", userId, ZelClientUserRemoveRosterContact);
}

ZelBool QuiloUserAllowSubscriber(QuiloUser* user, const char* userId)
{
    return WithId_(user, "QuiloUserAllowSubscriber", userId, ZelClientUserAllowSubscriber);
}

ZelBool QuiloUserBlockSubscriber(QuiloUser* user, const char* userId)
{
    return WithId_(user, "QuiloUserBlockSubscriber", userId, ZelClientUserBlockSubscriber);
}

ZelBool QuiloUserGetCurrentRoster(QuiloUser* user, ZelVector_QuiloContact* roster)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserGetCurrentRoster %p", (void*)impl);
    if (impl == NULL || roster == NULL)
        return ZEL_FALSE;
    ZelString self;
    {
        ZelMutexHold hold(&impl->serviceLock);
        if (ZelStringConstructCopy(&self, &impl->id) == NULL)
            return ZEL_FALSE;
    }
    ZelBool complete = ZEL_TRUE;
    {
        ZelMutexHold hold(&impl->rosterLock);
        for (const ZelSet_QuiloContactNode* n = ZelTreeBegin(&impl->roster); n != ZelTreeEnd(&impl->roster);
             ZelTreeNext(&n))
            if (!ZelStringEqual(&n->element.id, &self) && !ZelVector_QuiloContactPushBack(roster, &n->element))
                complete = ZEL_FALSE;
    }
    ZelStringDestruct(&self);
    return complete;
}

ZelBool QuiloUserGetContact(QuiloUser* user, const char* userId, QuiloUserOnGetContactResult onGetContactResult)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserGetContact %p", (void*)impl);
    if (impl == NULL)
        return ZEL_FALSE;
    if (userId == NULL || userId[0] == '\0')
        return ZEL_FALSE;
    void* memory = ZelAllocatorAllocate(impl->allocator, sizeof(GetContactContext_));
    if (memory == NULL)
        return ZEL_FALSE;
    GetContactContext_* context = new (memory) GetContactContext_;
    if (ZelStringConstructCStr(&context->id, userId, impl->allocator) == NULL)
    {
        ZelAllocatorDeallocate(impl->allocator, memory, sizeof(GetContactContext_));
        return ZEL_FALSE;
    }
    ZelWeakPtrConstructCopy(&context->user, &impl->self);
    impl->onGetContactResult = onGetContactResult;
    if (ZelClientUserGetContact(&impl->clientUser, &context->id, QuiloUserGetContactCallback, context))
        return ZEL_TRUE;
    FreeGetContactContext_(context, impl->allocator);
    return ZEL_FALSE;
}
