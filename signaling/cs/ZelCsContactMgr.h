/*
 * Declares the manager that maps ids to contacts and carries the connection manager their
 * connections run on. Callers initialize the module, construct and start a manager, create
 * contacts and connect them; messages and request timeouts come back through the callbacks given
 * at construction.
 */
#ifndef SIGNALING_CS_ZELCSCONTACTMGR_H
#define SIGNALING_CS_ZELCSCONTACTMGR_H

#include "signaling/cs/ZelCsContactMgrContact.h"

/* The peers of the conference-server client, each a contact with one connection of the embedded
   connection manager. */

typedef ZelBool (*ZelCsContactMgrContactlessFunc)(ZelCsContactMgr* manager, void* user, ZelCsConnMgrConn* connection,
                                                  const uint8_t* data, uint32_t length);
typedef ZelTime (*ZelCsContactMgrClock)(void);

/* Memory belongs to the caller; construct clears and fills it, destruct does not free it. */
struct ZelCsContactMgr
{
    ZelTimerManager* timerManager;
    void* user;
    /* Must stay embedded by value: message handling computes the manager's address from this
       member's address. */
    ZelCsConnMgr connMgr;
    /* Holds one reference per contact, under a copy of its id. */
    ZelHashMap<ZelString, ZelCsContactMgrContact*> contacts;
    /* Guards contacts and stopped; taken before a contact's lock. */
    ZelMutex lock;
    uint8_t stopped;
    /* Gets messages from connections that have no contact. */
    ZelCsContactMgrContactlessFunc contactless;
    ZelCsContactMgrCallbacks callbacks;
    ZelCsContactMgrClock clock; /* the monotonic clock; tests give their own */
};

/* Used both for the connection manager's construction and for contacts connected through this
   manager. */
#define ZEL_CS_CONTACT_MGR_CONNECT_TIMEOUT 20000000000LL

ZelBool ZelCsContactMgrInitialize(void);
void ZelCsContactMgrUninitialize(void);
int ZelCsContactMgrGetLogCategory(void);

ZelCsContactMgr* ZelCsContactMgrConstruct(ZelCsContactMgr* manager, ZelTimerManager* timerManager,
                                          uint32_t socketEngineCount, int32_t threadPriority,
                                          const ZelCsConnMgrProxyInfo* proxyInfo, int32_t precedence,
                                          uint8_t enableTls, const ZelCsContactMgrCallbacks* callbacks,
                                          ZelCsContactMgrContactlessFunc contactless, void* user);
void ZelCsContactMgrDestruct(ZelCsContactMgr* manager);
void ZelCsContactMgrStart(ZelCsContactMgr* manager);
void ZelCsContactMgrStop(ZelCsContactMgr* manager);
ZelCsContactMgrContact* ZelCsContactMgrNewContact(ZelCsContactMgr* manager, const ZelString* id, uint8_t isSecure,
                                                  void* user);
ZelBool ZelCsContactMgrDeleteContact(ZelCsContactMgr* manager, ZelCsContactMgrContact* contact);
/* The result carries a reference that the caller must release; NULL when the id is unknown. */
ZelCsContactMgrContact* ZelCsContactMgrGetContactById(ZelCsContactMgr* manager, const ZelString* id);
ZelBool ZelCsContactMgrConnectContact(ZelCsContactMgr* manager, ZelCsContactMgrContact* contact,
                                      const ZelString* address, int64_t reconnectDelay, uint8_t limitReconnects,
                                      uint32_t maxReconnects, uint8_t useSettings, const ZelString* caList,
                                      const ZelString* certificate, const ZelString* privateKey,
                                      const ZelString* password, uint8_t tls12Only);
/* Test hook: the clock reconnect delays are measured on. */
void ZelCsContactMgrSetClock(ZelCsContactMgr* manager, ZelCsContactMgrClock clock);

#endif
