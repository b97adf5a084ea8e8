#ifndef XMPP_JINGLE_PLUGIN_ZELJINGLESESSION_H
#define XMPP_JINGLE_PLUGIN_ZELJINGLESESSION_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelStopGuard.h"
#include "model/contacts/ZelContact.h"
#include "model/session/ZelSessionDescription.h"
#include "model/session/ZelSessionProperty.h"
#include "schemas/Protocol/ZelShowParameters.h"
#include "signaling/ZelSignalingInterfaces.h"
#include "xmpp/ZelXmppSignalingConnection.h"

/* One point-to-point media session negotiated with Jingle over the service's stream. The client
   layer drives it through ZelSignalingSession and hears back through one listener; the service
   keeps it in its registry by session id and hands it every jingle request of that id. Reference
   counted: the registry entry, the creator and each request waiting for its answer hold one. */

typedef struct ZelXmppService ZelXmppService;

/* Session states (log names in brackets, printed by number). */
enum
{
    ZEL_JINGLE_SESSION_IDLE = 0,        /* "idle" */
    ZEL_JINGLE_SESSION_INITIATING = 1,  /* "initiating" */
    ZEL_JINGLE_SESSION_OFFERED = 2,     /* "wait remote accept" */
    ZEL_JINGLE_SESSION_ACTIVE = 3,      /* "authorizing" */
    ZEL_JINGLE_SESSION_TERMINATING = 4, /* "active" */
    ZEL_JINGLE_SESSION_TERMINATED = 5   /* "terminating" */
};

/* States of the two re-initiate exchanges. */
enum
{
    ZEL_JINGLE_UPDATE_IDLE = 0,
    ZEL_JINGLE_UPDATE_INITIATING = 1,
    ZEL_JINGLE_UPDATE_WAIT_LOCAL_ANSWER = 2,
    ZEL_JINGLE_UPDATE_WAIT_LOCAL_ACCEPT = 3,
    ZEL_JINGLE_UPDATE_WAIT_REMOTE_ACCEPT = 4
};

typedef struct ZelJingleSession
{
    ZelMutex lock; /* every member below but the stop guard */
    ZelRefCounted refs;
    ZelStopGuard stopGuard; /* entered around every listener call */
    ZelSignalingSession iface;
    ZelString sessionId;
    ZelString localAddress; /* "to" of a received initiate: our "from"; empty for an outgoing session */
    ZelSessionDescription localDescription;
    ZelSessionDescription remoteDescription;
    ZelSessionDescription postponedCapabilities;
    ZelString name;
    ZelString remoteName;
    ZelContact contact;
    ZelString peerAddress;
    ZelVector<ZelSessionProperty> localProperties;
    ZelVector<ZelSessionProperty> remoteProperties;
    ZelString logSuffix;
    int32_t state;
    int32_t inUpdateState;
    int32_t outUpdateState;
    uint8_t inUpdatePending;
    uint8_t outUpdatePending;
    uint8_t capabilitiesPostponed;
    uint8_t contactPresent;
    /* Capabilities are numbered as given: postponed ones let go by an answer reach the session after
       any given meanwhile, and must not replace them. */
    uint64_t capabilitiesGiven;
    uint64_t postponedNumber;
    uint64_t localNumber; /* of the capabilities the local description last took */
    ZelSignalingSessionListener* listener;
    ZelXmppSignalingConnection* connection;
    ZelXmppService* service;
    ZelAllocator* allocator;
} ZelJingleSession;

/* One reference for the caller; the service's owner count is held until the session goes. NULL on
   failure. */
ZelJingleSession* ZelJingleSessionCreate(const ZelString* sessionId, const ZelContact* contact,
                                         const ZelString* peerAddress, ZelXmppSignalingConnection* connection,
                                         ZelXmppService* service, ZelAllocator* allocator);
ZelJingleSession* ZelJingleSessionConstruct(ZelJingleSession* session, const ZelString* sessionId,
                                            const ZelContact* contact, const ZelString* peerAddress,
                                            ZelXmppSignalingConnection* connection, ZelXmppService* service,
                                            ZelAllocator* allocator);
void ZelJingleSessionDestruct(ZelJingleSession* session);
void ZelJingleSessionAddRef(ZelJingleSession* session);
void ZelJingleSessionRelease(ZelJingleSession* session);
/* NULL for a session of another implementation. */
ZelJingleSession* ZelJingleSessionFromInterface(ZelSignalingSession* session);
const ZelSignalingSessionInterface* ZelJingleSessionGetInterfaceTable(void);
/* The printed names of states and update states; "?" outside them. */
const char* ZelJingleSessionStateName(int32_t state);
const char* ZelJingleSessionUpdateStateName(int32_t state);

/* A jingle request of this session; the answer goes into the response. */
void ZelJingleSessionProcessIq(ZelJingleSession* session, const ZelSharedPtr* request, ZelSharedPtr* response);

/* Operations of the table that carry names of their own. */
ZelBool ZelJingleSessionSetLocalCapabilities(ZelSignalingSession* session, const ZelSessionDescription* capabilities);
ZelBool ZelJingleSessionInitiate_(ZelSignalingSession* session, ZelSignalingSessionListener* listener);
ZelBool ZelJingleSessionTerminate_(ZelSignalingSession* session);
ZelBool ZelJingleSessionStop(ZelSignalingSession* session);

/* Answers of our requests (response NULL on time-out); each releases the reference its request took. */
void ZelJingleSessionOnInitiateAck(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);
void ZelJingleSessionOnAcceptAck(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);
void ZelJingleSessionContentAddRemoveModifyAck(ZelTransaction* transaction, const ZelSharedPtr* response,
                                               void* userData);
void ZelJingleSessionOnTerminateAck(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);

/* Ends the session once: state terminated, the listener told when reporting, the registry entry
   dropped. */
void ZelJingleSessionDoTerminate(ZelJingleSession* session, int32_t reason, ZelBool report);

#endif
