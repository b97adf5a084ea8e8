#ifndef SIGNALING_ZELSCIPSESSIONDIALOG_H
#define SIGNALING_ZELSCIPSESSIONDIALOG_H

#include "Zel/Os/ZelStopGuard.h"
#include "model/contacts/ZelContact.h"
#include "model/session/ZelSessionDescription.h"
#include "model/session/ZelSessionProperty.h"
#include "signaling/ZelCmcpSignalingStack.h"
#include "signaling/ZelScipDialog.h"
#include "signaling/ZelScipSignalingStack.h"
#include "signaling/ZelSignalingInterfaces.h"

/* One media session with one peer over SCIP: capabilities go both ways as SCEL elements inside
   session commands of the session's dialog. The client layer drives it through the signaling
   session table and hears back through its session user (a ZelSignalingSessionListener).
   Reference counted: the stack's dialog table, each request in flight and each holder of the
   session record keep one. */

/* Session states. */
enum
{
    ZEL_SCIP_SESSION_IDLE = 0,
    ZEL_SCIP_SESSION_INITIATING = 1,
    ZEL_SCIP_SESSION_WAIT_REMOTE_ACCEPT = 2,
    ZEL_SCIP_SESSION_AUTHORIZING = 3,
    ZEL_SCIP_SESSION_WAIT_LOCAL_ANSWER = 4,
    ZEL_SCIP_SESSION_WAIT_LOCAL_ACCEPT = 5,
    ZEL_SCIP_SESSION_DELAY_ACCEPT = 6,
    ZEL_SCIP_SESSION_ACTIVE = 7,
    ZEL_SCIP_SESSION_TERMINATING = 8,
    ZEL_SCIP_SESSION_TERMINATED = 9
};

/* Update states of a re-initiate, sent (out) or received (in). */
enum
{
    ZEL_SCIP_UPDATE_IDLE = 0,
    ZEL_SCIP_UPDATE_INITIATING = 1,
    ZEL_SCIP_UPDATE_WAIT_LOCAL_ANSWER = 2,
    ZEL_SCIP_UPDATE_WAIT_LOCAL_ACCEPT = 3,
    ZEL_SCIP_UPDATE_WAIT_REMOTE_ACCEPT = 4
};

/* Termination reasons given to the session user. */
enum
{
    ZEL_SCIP_REASON_CONNECTION_FAILURE = 0,
    ZEL_SCIP_REASON_NO_RESPONSE = 1,
    ZEL_SCIP_REASON_PROTOCOL_VIOLATION = 2,
    ZEL_SCIP_REASON_UNAUTHORIZED = 3,
    ZEL_SCIP_REASON_REMOTE_BUSY = 4,
    ZEL_SCIP_REASON_GLARE = 5,
    ZEL_SCIP_REASON_REMOTE_REJECT = 6,
    ZEL_SCIP_REASON_REMOTE_TERMINATED = 7,
    ZEL_SCIP_REASON_EXPIRED = 8,
    ZEL_SCIP_REASON_LOCAL_ERROR = 9,
    ZEL_SCIP_REASON_REMOTE_ERROR = 10,
    ZEL_SCIP_REASON_TERMINATE_COMPLETED = 11
};

typedef struct ZelScipSession
{
    ZelMutex lock;
    ZelRefCounted refCount;
    ZelStopGuard stopGuard;
    ZelSignalingSession sessionInterface;
    ZelScipDialog dialog;
    /* CMCP packets of the session's tunnel leave as generic commands through this. */
    ZelCmcpCarrier carrier;
    ZelString localIdentity;
    ZelString peerId;
    ZelContact remoteContact;
    ZelSessionDescription localDescription;
    ZelSessionDescription remoteDescription;
    ZelString localDisplayText;
    ZelString remoteDisplayText;
    ZelVector<ZelSessionProperty> localProperties;
    ZelVector<ZelSessionProperty> remoteProperties;
    int32_t state;
    int32_t inUpdateState;
    int32_t outUpdateState;
    uint8_t inUpdatePending;
    uint8_t outUpdatePending;
    uint8_t reinitiatePostponed;
    uint8_t terminateDeferred;
    uint8_t incoming;
    uint8_t peerIdFromRequest;
    ZelSignalingSessionListener* user;
    ZelScipSignalingStack* stack;
    ZelAllocator* allocator;
} ZelScipSession;

/* localIdentity and peerId may be NULL or empty (none given). NULL, nothing left, on failure. */
ZelScipSession* ZelScipSessionConstruct(ZelScipSession* session, uint32_t localId, ZelRemoteEntity* remote,
                                        const ZelString* localIdentity, const ZelString* peerId,
                                        ZelBool peerIdFromRequest, ZelScipSignalingStack* stack,
                                        ZelAllocator* allocator);

/* The stack's hook for session dialogs. */
const ZelScipSessionFactory* ZelScipSessionGetFactory(void);

const char* ZelScipSessionStateName(int32_t state);
const char* ZelScipSessionUpdateStateName(int32_t state);

/* Ends the session: state 9, descriptions emptied, the user told when report is set. */
void ZelScipSessionDoTerminate(ZelScipSession* session, int32_t reason, ZelBool report);
/* The silent local stop of slot 15. */
ZelBool ZelScipSessionStop(ZelSignalingSession* iface);

/* A conference-control member for the conference that joins over this session: its packets travel
   as the session's generic commands, and it holds the session for its life. NULL when the session
   is not one of ours or the member cannot be made. */
ZelCmcpMember* ZelScipSessionCreateCmcpMember(ZelSignalingSession* iface, const char* peer,
                                              const char* conferenceId, const char* further);

#endif
