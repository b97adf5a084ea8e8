#ifndef XMPP_ZELXMPPSERVICE_H
#define XMPP_ZELXMPPSERVICE_H

#include "model/search/ZelSearchService.h"
#include "signaling/ZelSignalingInterfaces.h"
#include "xmpp/ZelXmppComponentManagement.h"
#include "xmpp/ZelXmppContactManagement.h"
#include "xmpp/ZelXmppSearchManagement.h"
#include "xmpp/ZelXmppDiscoveredService.h"
#include "xmpp/ZelXmppRoomService.h"
#include "xmpp/ZelXmppSignalingConnection.h"

/* One signed-in XMPP endpoint: its stack and stream, what discovery found on the server, the
   listeners of the client layer, and the routing of every presence, message and iq request that
   arrives to the part that owns it. The client layer reaches it through ZelSignalingUserInterface.
   Reference counted: every request in flight with an answer callback holds one reference. */

/* Roles. */
enum
{
    ZEL_XMPP_ROLE_CLIENT = 0,
    ZEL_XMPP_ROLE_MUC = 1,
    ZEL_XMPP_ROLE_SVCS = 2,
    ZEL_XMPP_ROLE_ADMIN = 3,
    ZEL_XMPP_ROLE_OTHER = 4
};

#define ZEL_XMPP_DISCOVERY_PERIOD (10LL * 1000 * 1000 * 1000)
/* The disco#info requests of one walk; a server that lists more gets one warning. Without it a server
   listing endless entities would grow the walk, a request each, without bound. */
#define ZEL_XMPP_DISCOVERY_MAX_ENTITIES 256
/* Memberships made for stanzas of rooms the user has not asked for (messages, invitations). */
#define ZEL_XMPP_MAX_UNCLAIMED_MEMBERSHIPS 32
/* Jingle sessions held at once: anyone may offer one, so a flood of offers stops here. */
#define ZEL_XMPP_MAX_SESSIONS 32

typedef struct ZelXmppMembership ZelXmppMembership;
typedef struct ZelJingleSession ZelJingleSession;

typedef struct ZelXmppServicesListener
{
    ZelSignalingServicesCallback callback;
    void* userData;
} ZelXmppServicesListener;

typedef struct ZelXmppService
{
    ZelRefCounted refs;
    ZelSignalingUser userInterface;
    ZelXmppConnectionHandlers handlers;
    ZelXmppSignalingStack stack;
    ZelXmppSignalingConnection connection;
    ZelString identityName;
    int32_t role;
    ZelSharedPtr componentProperties;
    ZelMutex discoveryLock;
    ZelVector<ZelXmppDiscoveredService> services; /* multi-user-chat services first */
    ZelVector<ZelSearchService> searchServices[3]; /* user, room and message directories */
    ZelVector<ZelXmppServicesListener> servicesListeners;
    uint8_t mucOverride; /* ZEL_XMPP_MUCSERVICE heads the services */
    int32_t pendingDiscovery;
    uint32_t walkRequests; /* disco#info requests of this walk */
    uint8_t walkBounded;   /* the walk's limit was logged */
    ZelTimer discoveryTimer;
    int64_t discoveryPeriod;
    ZelMutex listenerLock;
    uint8_t discoveryDone;
    uint8_t discoveryReported;
    ZelSignalingMessageListener* messageListener;
    ZelSignalingFeccListener* feccListener;
    ZelSignalingIncomingSessionListener* sessionListener;
    ZelSignalingInvitationListener* invitationListener;
    ZelSignalingHelloListener* helloListener;
    ZelXmppComponentManagement componentManagement;
    ZelXmppContactManagement contactManagement;
    ZelXmppSearchManagement searchManagement;
    ZelXmppRoomService roomService;
    ZelMutex membershipLock;
    ZelHashMap<ZelString, ZelXmppMembership*> memberships; /* bare room JID; each entry holds a reference */
    ZelMutex sessionLock;
    ZelHashMap<ZelString, ZelJingleSession*> sessions; /* session id; each entry holds a reference */
    ZelTimerManager* timerManager;
    ZelAllocator* allocator;
} ZelXmppService;

ZelXmppService* ZelXmppServiceCreate(const ZelUri* serviceUri, const ZelTransportAddress* serverAddress,
                                     const ZelLoginCredentials* credentials,
                                     const ZelVector<ZelTransportAddress>* listening, const char* identityName,
                                     int32_t role, ZelTimerManager* timerManager, ZelAllocator* allocator);
ZelXmppService* ZelXmppServiceConstruct(ZelXmppService* service, const ZelUri* serviceUri,
                                        const ZelTransportAddress* serverAddress,
                                        const ZelLoginCredentials* credentials,
                                        const ZelVector<ZelTransportAddress>* listening, const char* identityName,
                                        int32_t role, ZelTimerManager* timerManager, ZelAllocator* allocator);
/* Only when nothing refers to the service any more: through the last release. */
void ZelXmppServiceDestruct(ZelXmppService* service);
ZelBool ZelXmppServiceStart(ZelXmppService* service);
void ZelXmppServiceStop(ZelXmppService* service);
ZelBool ZelXmppServiceSetResource(ZelXmppService* service, const char* resource);
/* The table's owner is the service. */
ZelSignalingUser* ZelXmppServiceGetUserInterface(ZelXmppService* service);
const ZelSignalingUserInterface* ZelXmppServiceGetUserInterfaceTable(void);

/* Lookups in what discovery found. */
ZelBool ZelXmppServiceGetMucService(ZelXmppService* service, ZelString* address);
/* The caller holds the discovery lock. */
ZelXmppDiscoveredService* ZelXmppServiceFindDiscoveredService(ZelXmppService* service, const ZelString* address);
ZelBool ZelXmppServiceHasFeature(ZelXmppService* service, const ZelString* address, uint32_t featureBit);
ZelBool ZelXmppServiceGetSearchServiceAddress(ZelXmppService* service, int32_t searchType, ZelString* address);

/* The room registry. Add takes a reference when it inserts and is false when the address is another
   membership's; Find and Get answer with a new reference; Get makes (and registers) the membership
   of a room that has none, within a bound; Remove drops the entry only when it is this membership's. */
ZelBool ZelXmppServiceAddMembership(ZelXmppService* service, ZelXmppMembership* membership, const ZelString* address);
ZelXmppMembership* ZelXmppServiceFindMembership(ZelXmppService* service, const ZelString* address);
ZelXmppMembership* ZelXmppServiceGetMembership(ZelXmppService* service, const ZelString* address);
/* The contact management's copy of the contact of that address into contact (constructed here), or NULL. */
ZelContact* ZelXmppServiceGetContact(ZelXmppService* service, ZelContact* contact, const ZelString* address);
void ZelXmppServiceRemoveMembership(ZelXmppService* service, ZelXmppMembership* membership, const ZelString* address);
void ZelXmppServiceNotifyInvitation(ZelXmppService* service, ZelSignalingMembership* membership,
                                    const ZelRoomProperties* room, const ZelContact* inviter, const char* text);

/* The Jingle session registry. CreateSession gives an outgoing session, CreateIncomingSession one for
   a received initiate, each registered and with one reference for the caller (NULL on failure);
   Remove drops the entry and its reference; OfferSession asks the incoming-session listener (its
   code, 6 without one). */
ZelJingleSession* ZelXmppServiceCreateSession(ZelXmppService* service, const char* peer);
ZelJingleSession* ZelXmppServiceCreateIncomingSession(ZelXmppService* service, const ZelString* sessionId,
                                                      const ZelContact* contact, const ZelString* peer);
void ZelXmppServiceRemoveSession(ZelXmppService* service, const ZelString* sessionId);
int32_t OfferSession(ZelXmppService* service, ZelSignalingSession* session, ZelBool focus);

/* The handlers the connection calls. */
void ZelXmppServiceOnConnected_(ZelXmppConnectionHandlers* handlers);
void ZelXmppServiceProcessPresence_(ZelXmppConnectionHandlers* handlers, const ZelSharedPtr* presence);
void ZelXmppServiceProcessMessage_(ZelXmppConnectionHandlers* handlers, const ZelSharedPtr* message);
void ZelXmppServiceProcessIq_(ZelXmppConnectionHandlers* handlers, const ZelSharedPtr* request,
                              ZelSharedPtr* response);

/* Component-message relay: the answer goes into the response. */
void ZelXmppServiceProcessComponentMessageNotify(ZelXmppService* service, const ZelSharedPtr* request,
                                                 ZelSharedPtr* response);
void ZelXmppServiceProcessComponentMessageRequest(ZelXmppService* service, const ZelSharedPtr* request,
                                                  ZelSharedPtr* response);

/* Room searches addressed to the service (their own source file): the form or fields for a get,
   the search for a set; the answer goes into the response. */
void ZelXmppServiceAnswerRoomSearchForm_(ZelXmppService* service, const ZelSharedPtr* request, ZelSharedPtr* response);
void ZelXmppServiceAnswerRoomSearch_(ZelXmppService* service, const ZelSharedPtr* request, ZelSharedPtr* response);
void ZelXmppServiceAnswerAdvancedSearchFields_(ZelXmppService* service, const ZelSharedPtr* request,
                                               ZelSharedPtr* response);
void ZelXmppServiceAnswerAdvancedSearch_(ZelXmppService* service, const ZelSharedPtr* request, ZelSharedPtr* response);

/* ---- Discovery (its own source file) ---- */

void ZelXmppServiceStartDiscovery_(ZelXmppService* service);
void DiscoverInfo(ZelXmppService* service, const ZelString* address);
void ZelXmppServiceDiscoverItems(ZelXmppService* service, const ZelString* address);
void ProcessDiscoInfoResult(ZelTransaction* transaction, const ZelSharedPtr* result, void* userData);
void ProcessDiscoItemsResult(ZelTransaction* transaction, const ZelSharedPtr* result, void* userData);
void ZelXmppServiceIncrementDiscoCount(ZelXmppService* service);
void DecrementDiscoCount(ZelXmppService* service);
void ZelXmppServiceOnDiscoveryTimeout_(ZelTimer* timer, void* data);
void ZelXmppServiceNotifyServicesListeners_(ZelXmppService* service, const ZelXmppDiscoveredService* added,
                                            ZelBool discovering);
void ZelXmppServiceAnswerDiscoInfo_(ZelXmppService* service, const ZelSharedPtr* request, ZelSharedPtr* response);
void ZelXmppServiceAnswerDiscoItems_(ZelXmppService* service, const ZelSharedPtr* request, ZelSharedPtr* response);
void ZelXmppServiceProcessUpdateDisco_(ZelXmppService* service, const ZelSharedPtr* request);
ZelBool ZelXmppServiceSendIdentifyRequest_(ZelXmppService* service, const ZelString* to);
ZelBool ZelXmppServiceSendHello_(ZelXmppService* service, const ZelString* to);
ZelBool ZelXmppServiceSendUpdateDisco_(ZelXmppService* service, const ZelString* to);

/* Sends an iq whose answer comes to callback with the service as data; a reference is held until
   then. False, with nothing held, when it could not be sent. */
ZelBool ZelXmppServiceSendRequest_(ZelXmppService* service, ZelSharedPtr* iq, ZelXmppRequestCallback callback);

#endif
