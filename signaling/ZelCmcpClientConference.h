#ifndef SIGNALING_ZELCMCPCLIENTCONFERENCE_H
#define SIGNALING_ZELCMCPCLIENTCONFERENCE_H

#include "Zel/Os/ZelMutex.h"
#include "schemas/Protocol/ZelCmcpConferenceProfile.h"
#include "signaling/ZelCmcpDialog.h"

typedef struct ZelCmcpClientConferenceInterface ZelCmcpClientConferenceInterface;
typedef struct ZelCmcpClientConferenceListener ZelCmcpClientConferenceListener;

/* Results given to the listener. */
enum ZelCmcpConferenceResult : int32_t
{
    ZEL_CMCP_CONFERENCE_OK = 0,
    ZEL_CMCP_CONFERENCE_NO_RESPONSE = 1, /* also a create accepted without the server's dialog number */
    ZEL_CMCP_CONFERENCE_FAILED = 2,      /* another reply code, or another transport failure */
};

/* Each operation but SetListener sends one command and reports its answer to the listener; the
   boolean says whether the send was handed over. Create opens the dialog and must come first. */
typedef struct ZelCmcpClientConferenceOps
{
    void (*setListener)(ZelCmcpClientConferenceInterface* conference,
                        ZelCmcpClientConferenceListener* listener);
    /* name, id when hasId, and the profile built from the modes when hasProfile. */
    ZelBool (*create)(ZelCmcpClientConferenceInterface* conference,
                      const ZelCmcpConferenceCreateParams* params);
    ZelBool (*modify)(ZelCmcpClientConferenceInterface* conference, const char* id, const char* name);
    /* The dialog ends with it, answered or not. */
    ZelBool (*destroy)(ZelCmcpClientConferenceInterface* conference, const char* conf);
    ZelBool (*mesh)(ZelCmcpClientConferenceInterface* conference, const char* sourceConf,
                    const char* sourceNode, const char* destConf, const char* destNode, const char* meshId);
    ZelBool (*unmesh)(ZelCmcpClientConferenceInterface* conference, const char* sourceConf,
                      const char* sourceNode, const char* destConf, const char* destNode, const char* meshId);
    ZelBool (*addUser)(ZelCmcpClientConferenceInterface* conference, const char* conf, const char* resource,
                       const char* id);
} ZelCmcpClientConferenceOps;

/* Operations first, then the count. */
struct ZelCmcpClientConferenceInterface
{
    const ZelCmcpClientConferenceOps* ops;
    ZelRefCounted* refCount;
};

/* In slot order; called one at a time under the listener lock. A null slot is skipped. */
typedef struct ZelCmcpClientConferenceListenerOps
{
    /* conference: the name in the server's conferenceCreateAck, or NULL. */
    void (*created)(ZelCmcpClientConferenceListener* listener, ZelCmcpClientConferenceInterface* conference,
                    int32_t result, const ZelCmcpConferenceCreateParams* params, const ZelString* name);
    void (*modified)(ZelCmcpClientConferenceListener* listener, ZelCmcpClientConferenceInterface* conference,
                     int32_t result, const ZelString* id);
    void (*destroyed)(ZelCmcpClientConferenceListener* listener, ZelCmcpClientConferenceInterface* conference,
                      const ZelString* conf);
    void (*meshed)(ZelCmcpClientConferenceListener* listener, ZelCmcpClientConferenceInterface* conference,
                   int32_t result, const ZelString* sourceConf, const ZelString* sourceNode,
                   const ZelString* destConf, const ZelString* destNode, const ZelString* meshId);
    void (*unmeshed)(ZelCmcpClientConferenceListener* listener, ZelCmcpClientConferenceInterface* conference,
                     int32_t result, const ZelString* sourceConf, const ZelString* sourceNode,
                     const ZelString* destConf, const ZelString* destNode, const ZelString* meshId);
    /* user: the ZelCmcpUser that was sent. */
    void (*userAdded)(ZelCmcpClientConferenceListener* listener, ZelCmcpClientConferenceInterface* conference,
                      int32_t result, const ZelSharedPtr* user);
    /* The server's notices: the joined or left element and its attribute record. */
    void (*joined)(ZelCmcpClientConferenceListener* listener, ZelCmcpClientConferenceInterface* conference,
                   const ZelSharedPtr* notice, const ZelSharedPtr* attrs);
    void (*left)(ZelCmcpClientConferenceListener* listener, ZelCmcpClientConferenceInterface* conference,
                 const ZelSharedPtr* notice, const ZelSharedPtr* attrs);
} ZelCmcpClientConferenceListenerOps;

struct ZelCmcpClientConferenceListener
{
    const ZelCmcpClientConferenceListenerOps* ops;
};

/* The requesting side of conference control. */
typedef struct ZelCmcpClientConference
{
    ZelRefCounted refCount;
    ZelCmcpClientConferenceInterface iface;
    ZelCmcpDialog dialog;
    ZelMutex lock; /* the ended flag */
    ZelMutex listenerLock;
    ZelCmcpClientConferenceListener* listener;
    ZelAllocator* allocator;
    uint8_t ended;
} ZelCmcpClientConference;

/* Builds the record (its count at 1, freed to the allocator at 0); NULL, with nothing left, on failure. */
ZelCmcpClientConference* ZelCmcpClientConferenceConstruct(ZelCmcpClientConference* conference,
                                                          const char* name, uint32_t number,
                                                          ZelCmcpClientConferenceListener* listener,
                                                          ZelCmcpPeerTransport* peer, ZelCmcpManager* manager,
                                                          ZelAllocator* allocator);

void ZelCmcpClientConferenceRelease(ZelCmcpClientConferenceInterface* conference);

#endif
