/*
 * Declares the state kept for one peer and the calls that act on it. A connection comes either
 * from ConnectTo, which takes an address and the reconnect and TLS settings, or from UseConn,
 * which is handed an existing one. Connection events and received data enter through the
 * ConnConnected, ConnClosed and RecvMsg calls, and data goes back out to the user through the
 * callback table. SendRequest and RequestComplete meet on the same request number, which is the
 * key of the transactions map.
 */
#ifndef SIGNALING_CS_ZELCSCONTACTMGRCONTACT_H
#define SIGNALING_CS_ZELCSCONTACTMGRCONTACT_H

#include "signaling/cs/ZelCsConnMgr.h"

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelHashMap.h"

/* One peer of the conference-server client: a text id, one message connection at a time, a
   reconnect policy, requests waiting for their replies, and messages waiting for a reconnect. */

typedef struct ZelCsContactMgr ZelCsContactMgr;
typedef struct ZelCsContactMgrContact ZelCsContactMgrContact;
typedef struct ZelCsContactMgrTransaction ZelCsContactMgrTransaction;

typedef struct ZelCsContactMgrCallbacks
{
    void (*messageReceived)(ZelCsContactMgrContact* contact, void* user, ZelCsConnMgrConn* connection,
                            const uint8_t* data, uint32_t length);
    /* A request ended without a reply: its time-out, or its contact was deleted. */
    void (*requestTimedOut)(ZelCsContactMgrContact* contact, void* user, uint32_t requestNum, int32_t requestType,
                            void* requestData);
} ZelCsContactMgrCallbacks;

/* One outstanding request. It carries its own timer and a pointer back to its contact, so a
   time-out can be traced to the contact whose callbacks must hear of it. */
struct ZelCsContactMgrTransaction
{
    uint32_t requestNum;
    int32_t requestType;
    /* Opaque to this code. It goes back to the caller by one of two routes: the out parameter of
       RequestComplete, or the requestTimedOut callback. */
    void* requestData;
    ZelTimer timer;
    ZelCsContactMgrContact* contact;
    uint8_t completed;
    ZelHashMapNode<uint32_t, ZelCsContactMgrTransaction*>* node;
    ZelAllocator* allocator;
    ZelTimerCallback timedOut;
};

struct ZelCsContactMgrContact
{
    ZelString id;
    ZelCsContactMgr* owner;
    ZelTimerManager* timerManager;
    ZelAllocator* allocator;
    ZelCsContactMgrCallbacks callbacks;
    ZelMutex lock;
    ZelCsCallbackGuard guard;
    ZelHashMapNode<ZelString, ZelCsContactMgrContact*>* node;
    /* Separate from the deleted flag below, so a contact can be marked deleted while references to
       it are still held. */
    int32_t refCount;
    uint8_t deleted;
    uint8_t connected;
    uint8_t reconnectEnabled;
    uint8_t limitReconnects;
    uint8_t hasConnected;
    void* user;
    ZelString address;
    ZelString* addressPtr;
    int64_t connectTimeout;
    int64_t lastConnectTime;
    int64_t reconnectDelay;
    ZelCsTimer* reconnectTimer;
    /* The limit has its own flag, limitReconnects, so a maximum of 0 can be told apart from no
       limit at all. */
    uint32_t maxReconnects;
    uint32_t reconnects;
    ZelPointerList queue; /* ZelDataBuffer* */
    ZelCsConnMgrConn* connection;
    ZelCsConnMgr* connMgr;
    uint8_t isSecure;
    uint8_t tls12Only;
    ZelString caList, certificate, privateKey, password;
    /* Each pointer pairs with a string above. A pointer can be null, which tells a setting that
       was not given from one that is empty. */
    ZelString *caListPtr, *certificatePtr, *privateKeyPtr, *passwordPtr;
    /* Keyed by requestNum, so numbers must be unique among the requests outstanding on one
       contact. For example, a request sent as 7 is found again by completing 7. */
    ZelHashMap<uint32_t, ZelCsContactMgrTransaction*> transactions;
};

ZelBool ZelCsContactMgrContactConnectTo(ZelCsContactMgrContact* contact, ZelCsConnMgr* connMgr,
                                        const ZelString* address, int64_t connectTimeout, int64_t reconnectDelay,
                                        uint8_t limitReconnects, uint32_t maxReconnects, uint8_t useSettings,
                                        const ZelString* caList, const ZelString* certificate,
                                        const ZelString* privateKey, const ZelString* password, uint8_t tls12Only);
ZelBool ZelCsContactMgrContactSendRequest(ZelCsContactMgrContact* contact, uint32_t requestNum, int32_t requestType,
                                          void* requestData, int64_t timeout, const void* message, uint32_t length);
/* The caller needs just the number from the reply; the type and data given to SendRequest come
   back through the two out parameters. */
ZelBool ZelCsContactMgrContactRequestComplete(ZelCsContactMgrContact* contact, uint32_t requestNum,
                                              int32_t* requestType, void** requestData);
ZelBool ZelCsContactMgrContactUseConn(ZelCsContactMgrContact* contact, ZelCsConnMgr* connMgr,
                                      ZelCsConnMgrConn* connection);
ZelCsContactMgrContact* ZelCsContactMgrContactAddRef(ZelCsContactMgrContact* contact);
ZelBool ZelCsContactMgrContactRelease(ZelCsContactMgrContact* contact);

/* Used by the contact manager. */
ZelCsContactMgrContact* ZelCsContactMgrContactCreate(const ZelString* id, uint8_t isSecure,
                                                     ZelTimerManager* timerManager,
                                                     const ZelCsContactMgrCallbacks* callbacks,
                                                     ZelCsContactMgr* owner, void* user, ZelAllocator* allocator);
ZelBool ZelCsContactMgrContactDelete(ZelCsContactMgrContact* contact);
/* The connection is passed beside the contact, so an event can be compared with the one connection
   the contact currently holds. */
ZelBool ZelCsContactMgrContactConnConnected(ZelCsContactMgrContact* contact, ZelCsConnMgrConn* connection);
ZelBool ZelCsContactMgrContactConnClosed(ZelCsContactMgrContact* contact, ZelCsConnMgrConn* connection);
ZelBool ZelCsContactMgrContactRecvMsg(ZelCsContactMgrContact* contact, ZelCsConnMgrConn* connection,
                                      const uint8_t* data, uint32_t length);

#endif
