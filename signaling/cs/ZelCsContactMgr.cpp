/*
 * Keeps a table of contacts by id and connects it to an embedded connection manager. Connection
 * events arrive with a contact as their user pointer and are passed on to that contact; a message
 * on a connection without a contact goes to the contactless callback instead. The table holds one
 * reference to each contact in it, and lookups and creation hand the caller another. The manager
 * lock guards the table and is taken before a contact's lock when both are needed. Initialize
 * comes before construct, and destruct stops the manager first.
 */
#include "signaling/cs/ZelCsContactMgr.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "web/ZelCsUtils.h"

#include <atomic>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, category_, __VA_ARGS__)

typedef ZelHashMapNode<ZelString, ZelCsContactMgrContact*> ContactNode_;

static int32_t startCount_ = 0;
// Atomic because log calls on other threads can read it while initialization stores the registered
// category; it is -1 until then.
static std::atomic<int> category_{-1};

// Lower layers stand first, so the connection manager comes after the transport and utilities
// listed above it.
static const ZelModuleTableEntry moduleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
    {ZelCsConnMgrInitialize, ZelCsConnMgrUninitialize},
};

ZelBool ZelCsContactMgrInitialize(void)
{
    if (!ZelModuleTableInitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_))
        return ZEL_FALSE;
    category_ = ZelLogRegisterCategory("ZelCsContactMgr", "Conference Server Contact Manager");
    return ZEL_TRUE;
}

void ZelCsContactMgrUninitialize(void)
{
    ZelModuleTableUninitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_);
}

int ZelCsContactMgrGetLogCategory(void)
{
    return category_;
}

/* ---- the connection manager's events ---- */

static void ZelCsContactMgrConnEstablished(ZelCsConnMgrConn* connection, void* user)
{
    ZelCsContactMgrContact* contact = static_cast<ZelCsContactMgrContact*>(user);
    LOG_(ZEL_LOGLEVEL_INFO, "Contact %p ConnEstablished %p.", (void*)contact, (void*)connection);
    if (contact != NULL)
        ZelCsContactMgrContactConnConnected(contact, connection);
}

static void ZelCsContactMgrConnClosed(ZelCsConnMgrConn* connection, void* user)
{
    ZelCsContactMgrContact* contact = static_cast<ZelCsContactMgrContact*>(user);
    LOG_(ZEL_LOGLEVEL_INFO, "Contact %p ConnClosed %p.", (void*)contact, (void*)connection);
    // Without a contact no one here keeps the connection, so it is deleted at once. With one, the
    // contact decides whether to reconnect and deletes the old connection itself.
    if (contact != NULL)
        ZelCsContactMgrContactConnClosed(contact, connection);
    else
        ZelCsConnMgrDeleteConn(connection->owner, connection);
}

static void ZelCsContactMgrMsgReceived(ZelCsConnMgrConn* connection, void* user, const uint8_t* data, uint32_t length)
{
    ZelCsContactMgrContact* contact = static_cast<ZelCsContactMgrContact*>(user);
    LOG_(ZEL_LOGLEVEL_DEBUG, "Contact %p MsgReceived %p (msgBufLen=%lu).", (void*)contact, (void*)connection,
         (unsigned long)length);
    if (contact != NULL)
    {
        ZelCsContactMgrContactRecvMsg(contact, connection, data, length);
        return;
    }
    // The connection knows only the connection manager that owns it. That manager is embedded by
    // value, so subtracting the offset of connMgr from its address gives the enclosing contact
    // manager. This holds only for connections whose owner is such an embedded member.
    ZelCsContactMgr* manager = reinterpret_cast<ZelCsContactMgr*>(
        reinterpret_cast<char*>(connection->owner) - offsetof(ZelCsContactMgr, connMgr));
    // The callback gets the connection so that it can find or create a contact and attach it with
    // ZelCsContactMgrContactUseConn; later messages then take the branch above.
    manager->contactless(manager, manager->user, connection, data, length);
}

static void ZelCsContactMgrNewConn(ZelCsConnMgr*, void* user, ZelCsConnMgrConn* connection)
{
    LOG_(ZEL_LOGLEVEL_INFO, "ContactMgr %p NewConn %p detected.", user, (void*)connection);
}

/* ---- the manager ---- */

ZelCsContactMgr* ZelCsContactMgrConstruct(ZelCsContactMgr* manager, ZelTimerManager* timerManager,
                                          uint32_t socketEngineCount, int32_t threadPriority,
                                          const ZelCsConnMgrProxyInfo* proxyInfo, int32_t precedence,
                                          uint8_t enableTls, const ZelCsContactMgrCallbacks* callbacks,
                                          ZelCsContactMgrContactlessFunc contactless, void* user)
{
    if (manager == NULL || timerManager == NULL || socketEngineCount == 0 || callbacks == NULL ||
        callbacks->messageReceived == NULL || callbacks->requestTimedOut == NULL || contactless == NULL)
        return NULL;
    // From here on each failure undoes the earlier steps in reverse order and returns NULL, which
    // leaves the caller nothing to destruct.
    memset((void*)manager, 0, sizeof *manager);
    if (ZelMutexConstruct(&manager->lock) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactMgrConstruct failed, could not create mutex.");
        return NULL;
    }
    if (ZelHashMapConstruct(&manager->contacts, ZelStringHash, 10, ZelMallocAllocatorGetDefault(),
                            ZelMallocAllocatorGetDefault()) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactMgrConstruct failed, could not create contact table.");
        ZelMutexDestruct(&manager->lock);
        return NULL;
    }
    static const ZelCsConnMgrCallbacks connCallbacks = {ZelCsContactMgrConnEstablished, ZelCsContactMgrConnClosed,
                                                        ZelCsContactMgrMsgReceived};
    // The manager itself is the user pointer here and reaches ZelCsContactMgrNewConn; the three
    // connection callbacks get the user pointer of the single connection, which is a contact or
    // NULL.
    if (ZelCsConnMgrConstruct(&manager->connMgr, timerManager, socketEngineCount, threadPriority, proxyInfo, precedence,
                              enableTls, 1, ZEL_CS_CONTACT_MGR_CONNECT_TIMEOUT, &connCallbacks, ZelCsContactMgrNewConn,
                              manager) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactMgrConstruct failed, ConnMgrConstruct failed.");
        ZelHashMapDestruct(&manager->contacts);
        ZelMutexDestruct(&manager->lock);
        return NULL;
    }
    // Copied by value, so the caller's structure need not outlive this call.
    manager->callbacks = *callbacks;
    manager->timerManager = timerManager;
    manager->user = user;
    manager->contactless = contactless;
    manager->stopped = 0;
    manager->clock = ZelTimeGetCurrentMonotonicTime;
    LOG_(ZEL_LOGLEVEL_INFO, "ContactMgrConstruct (numSocketEngines=%lu, enableTls=%d, proxyInfo=%s, precedence=%d).",
         (unsigned long)socketEngineCount, enableTls, proxyInfo != NULL ? "Yes" : "No", precedence);
    return manager;
}

void ZelCsContactMgrSetClock(ZelCsContactMgr* manager, ZelCsContactMgrClock clock)
{
    // NULL puts the default monotonic clock back. Contacts call this through their owner, so a
    // change also applies to existing contacts and to a delay that is being measured.
    manager->clock = clock != NULL ? clock : ZelTimeGetCurrentMonotonicTime;
}

void ZelCsContactMgrStart(ZelCsContactMgr* manager)
{
    if (manager == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "ContactMgr start.");
    ZelCsConnMgrStart(&manager->connMgr);
}

void ZelCsContactMgrStop(ZelCsContactMgr* manager)
{
    if (manager == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "ContactMgr stop.");
    ZelMutexLock(&manager->lock);
    // A second stop, such as the one made by destruct after an explicit stop, ends here.
    if (manager->stopped)
    {
        ZelMutexUnlock(&manager->lock);
        return;
    }
    manager->stopped = 1;
    // The first entry is looked up afresh in each round because the table can change while the
    // lock is open. If another thread is already deleting that contact, the delete call below
    // returns false and the loop comes back until that thread has erased the entry.
    while (!ZelHashMapEmpty(&manager->contacts))
    {
        // The extra reference keeps the contact alive once the lock is open. The lock must be open
        // for the deletion, which takes it again to erase the entry and runs the user's timeout
        // callbacks.
        ZelCsContactMgrContact* contact = ZelCsContactMgrContactAddRef(ZelHashMapBegin(&manager->contacts)->element.value);
        ZelMutexUnlock(&manager->lock);
        ZelCsContactMgrDeleteContact(manager, contact);
        ZelCsContactMgrContactRelease(contact);
        ZelMutexLock(&manager->lock);
    }
    ZelMutexUnlock(&manager->lock);
    // Contacts are gone by now, so their connections have been deleted before the connection
    // manager stops.
    ZelCsConnMgrStop(&manager->connMgr);
}

void ZelCsContactMgrDestruct(ZelCsContactMgr* manager)
{
    if (manager == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "ContactMgr Destruct.");
    // Empties the table and stops the connections before the structures they use are destructed.
    ZelCsContactMgrStop(manager);
    ZelCsConnMgrDestruct(&manager->connMgr);
    ZelHashMapDestruct(&manager->contacts);
    ZelMutexDestruct(&manager->lock);
}

/* Manager lock held. */
static ZelBool ZelCsContactMgrContactTableAdd_(ZelCsContactMgr* manager, ZelCsContactMgrContact* contact)
{
    ZelHashMapEntry<ZelString, ZelCsContactMgrContact*> entry = {contact->id, contact};
    ZelPair<ContactNode_*, ZelBool> inserted = ZelHashMapInsert(&manager->contacts, &entry);
    // A contact with the same id is already in the table; the existing entry stays.
    if (!inserted.second)
        return ZEL_FALSE;
    // Manager lock first, then contact lock: the same order as in ZelCsContactMgrDeleteContact.
    // Reversing it in one place could deadlock the two.
    ZelMutexLock(&contact->lock);
    // The node lets the deletion erase the entry without a search by id.
    contact->node = inserted.first;
    ZelMutexUnlock(&contact->lock);
    return ZEL_TRUE;
}

ZelCsContactMgrContact* ZelCsContactMgrNewContact(ZelCsContactMgr* manager, const ZelString* id, uint8_t isSecure,
                                                  void* user)
{
    if (manager == NULL || id == NULL)
        return NULL;
    ZelCsContactMgrContact* contact = ZelCsContactMgrContactCreate(
        id, isSecure, manager->timerManager, &manager->callbacks, manager, user, ZelMallocAllocatorGetDefault());
    if (contact == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactMgrNewContact failed, ContactCreate failed.");
        return NULL;
    }
    // Creation gave one reference, which goes to the caller; this second one belongs to the table.
    ZelCsContactMgrContactAddRef(contact);
    ZelMutexLock(&manager->lock);
    if (!ZelCsContactMgrContactTableAdd_(manager, contact))
    {
        ZelMutexUnlock(&manager->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactMgrNewContact failed, ContactTableAdd failed.");
        // Marks the contact deleted first, since destroying one that is not logs an error. The two
        // releases then take the count from 2 to 1 to 0, which frees it.
        ZelCsContactMgrContactDelete(contact);
        ZelCsContactMgrContactRelease(contact);
        ZelCsContactMgrContactRelease(contact);
        return NULL;
    }
    ZelMutexUnlock(&manager->lock);
    LOG_(ZEL_LOGLEVEL_INFO, "ContactMgrNewContact %p (id=%s, isSecure=%d).", (void*)contact,
         ZelStringCStr(id), isSecure);
    return contact;
}

ZelBool ZelCsContactMgrDeleteContact(ZelCsContactMgr* manager, ZelCsContactMgrContact* contact)
{
    if (manager == NULL || contact == NULL)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "ContactMgr %p DeleteContact %p.", (void*)manager, (void*)contact);
    // Called without a lock because it runs the user's timeout callbacks. It returns true to one
    // caller only, so the table entry is erased and its reference dropped once even when threads
    // compete.
    if (!ZelCsContactMgrContactDelete(contact))
    {
        LOG_(ZEL_LOGLEVEL_INFO, "ContactMgr %p DeleteContact %p - already deleted.", (void*)manager, (void*)contact);
        return ZEL_FALSE;
    }
    ZelMutexLock(&manager->lock);
    ZelMutexLock(&contact->lock);
    ContactNode_* node = contact->node;
    // Taken out under both locks, so the node is not used again after the erase below.
    contact->node = NULL;
    ZelMutexUnlock(&contact->lock);
    if (node != NULL)
        ZelHashMapErase(&manager->contacts, node);
    ZelMutexUnlock(&manager->lock);
    // Drops the table's reference, outside the manager lock. The caller's own reference remains
    // and still has to be released.
    if (node != NULL)
        ZelCsContactMgrContactRelease(contact);
    return ZEL_TRUE;
}

ZelCsContactMgrContact* ZelCsContactMgrGetContactById(ZelCsContactMgr* manager, const ZelString* id)
{
    if (manager == NULL || id == NULL)
        return NULL;
    LOG_(ZEL_LOGLEVEL_DEBUG, "ContactMgr %p GetContactById %s.", (void*)manager, id->data != NULL ? id->data : "");
    ZelMutexLock(&manager->lock);
    ContactNode_* node = ZelHashMapFind(&manager->contacts, id);
    // The reference is taken while the manager lock still keeps the entry, and so the table's
    // reference, in place. The caller must release it. Between the marking and the erasing in a
    // deletion, this can return a contact that is already marked deleted; its connect and send
    // calls then refuse.
    ZelCsContactMgrContact* contact =
        node != ZelHashMapEnd(&manager->contacts) ? ZelCsContactMgrContactAddRef(node->element.value) : NULL;
    ZelMutexUnlock(&manager->lock);
    return contact;
}

ZelBool ZelCsContactMgrConnectContact(ZelCsContactMgr* manager, ZelCsContactMgrContact* contact,
                                      const ZelString* address, int64_t reconnectDelay, uint8_t limitReconnects,
                                      uint32_t maxReconnects, uint8_t useSettings, const ZelString* caList,
                                      const ZelString* certificate, const ZelString* privateKey,
                                      const ZelString* password, uint8_t tls12Only)
{
    if (manager == NULL || contact == NULL)
        return ZEL_FALSE;
    // Uses the embedded connection manager and the fixed connect timeout; a NULL address or unused
    // settings fall back to what the contact has stored.
    return ZelCsContactMgrContactConnectTo(contact, &manager->connMgr, address, ZEL_CS_CONTACT_MGR_CONNECT_TIMEOUT,
                                           reconnectDelay, limitReconnects, maxReconnects, useSettings, caList,
                                           certificate, privateKey, password, tls12Only);
}
