#ifndef XMPP_ZELXMPPCONTACTMANAGEMENT_H
#define XMPP_ZELXMPPCONTACTMANAGEMENT_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "model/contacts/ZelContactTable.h"
#include "signaling/ZelSignalingInterfaces.h"

/* The signed-in user's contacts: the roster, presence subscriptions both ways, the presence of each
   contact's resources and the details of their vCards. A member of the XMPP service; the client
   layer reaches it through ZelSignalingContactsInterface. */

struct ZelXmppService;
struct ZelXmppSignalingConnection;

#define ZEL_XMPP_MAX_SUBSCRIPTION_REQUESTS 64

/* A contact request of the client layer, waiting for its vCard answer. */
typedef struct ZelXmppContactRequest
{
    ZelString jid;
    ZelSignalingContactCallback callback;
    void* userData;
} ZelXmppContactRequest;

typedef struct ZelXmppContactManagement
{
    ZelSignalingContacts base; /* the interface table */
    struct ZelXmppService* owner; /* NULL outside a service: then no reference is held for answers */
    ZelMutex contactsLock;
    ZelMutex listenerLock;
    ZelMap_ZelContact contacts; /* by bare JID */
    ZelHashMap<uint32_t, ZelXmppContactRequest*> pendingRequests; /* by transaction number */
    /* Senders outside the roster whose subscription request the table holds, at most
       ZEL_XMPP_MAX_SUBSCRIPTION_REQUESTS: anyone can ask, so what asking costs us has a bound. */
    ZelVector<ZelString> requesters;
    uint8_t requestersFullTold;
    ZelSignalingContactsListener* listener;
    struct ZelXmppSignalingConnection* connection;
    ZelAllocator* allocator;
} ZelXmppContactManagement;

ZelXmppContactManagement* ZelXmppContactManagementConstruct(ZelXmppContactManagement* manager,
                                                            struct ZelXmppService* owner,
                                                            struct ZelXmppSignalingConnection* connection,
                                                            ZelAllocator* allocator);
/* Pending contact requests are dropped without their callbacks. */
void ZelXmppContactManagementDestruct(ZelXmppContactManagement* manager);
const ZelSignalingContactsInterface* ZelXmppContactManagementGetInterface(void);

/* The table's operations. */
void ZelXmppContactManagementSetListener(ZelSignalingContacts* manager, ZelSignalingContactsListener* listener);
ZelBool ZelXmppContactManagementAddContact(ZelSignalingContacts* manager, const ZelContact* contact);
ZelBool ZelXmppContactManagementRemoveContact(ZelSignalingContacts* manager, const ZelString* jid);
ZelContact* ZelXmppContactManagementGetContact(ZelSignalingContacts* manager, const ZelString* jid,
                                               ZelContact* contact);
ZelBool ZelXmppContactManagementGetContactFromServer(ZelSignalingContacts* manager, const ZelString* jid,
                                                     ZelSignalingContactCallback callback, void* userData);
ZelBool ZelXmppContactManagementUpdatePresence(ZelSignalingContacts* manager, const ZelContactPresence* presence);
void ZelXmppContactManagementAllowSubscriber(ZelSignalingContacts* manager, const ZelString* jid);
void ZelXmppContactManagementBlockSubscriber(ZelSignalingContacts* manager, const ZelString* jid);

/* For the service. */
void ZelXmppContactManagementOnConnected(ZelXmppContactManagement* manager);
void ZelXmppContactManagementProcessPresence(ZelXmppContactManagement* manager, const ZelSharedPtr* presence);
/* False when the push is not the server's for this account: it is refused and changes nothing. */
ZelBool ZelXmppContactManagementProcessRosterPush(ZelXmppContactManagement* manager, const ZelSharedPtr* request);

/* For other modules: contact stores the stored contact (constructed here), or NULL when unknown. */
ZelContact* ZelXmppContactManagementGetContactCopy(ZelXmppContactManagement* manager, ZelContact* contact,
                                                   const ZelString* jid);
/* The full JID of the contact's first presence entry into out (constructed here), or NULL. */
ZelString* ZelXmppContactManagementGetContactResource(ZelXmppContactManagement* manager, ZelString* out,
                                                      const ZelString* jid);
void ZelXmppContactManagementRefreshContact(ZelXmppContactManagement* manager, ZelContact* contact);

/* The stamp text of a delay element, or NULL. */
const char* ZelXmppDelayGetStamp(const ZelSharedPtr* delay);

/* The answer processing, reachable for tests and fuzzing without a stream: response may be NULL (no
   answer). */
void ZelXmppContactManagementOnRosterResponse(ZelXmppContactManagement* manager, const ZelSharedPtr* response);
void ZelXmppContactManagementOnVCardResponse(ZelXmppContactManagement* manager, uint32_t transaction,
                                             const ZelSharedPtr* response);

#endif
