#ifndef SIGNALING_ZELCMCPSERVERCONFERENCE_H
#define SIGNALING_ZELCMCPSERVERCONFERENCE_H

#include "schemas/Protocol/ZelCmcpConferenceProfile.h"
#include "signaling/ZelCmcpDialog.h"

#include <atomic>

typedef struct ZelCmcpServerConferenceInterface ZelCmcpServerConferenceInterface;
typedef struct ZelCmcpConferenceHandler ZelCmcpConferenceHandler;

typedef struct ZelCmcpServerConferenceOps
{
    /* The sender name of the conferenceCreate. */
    const ZelString* (*peerName)(ZelCmcpServerConferenceInterface* conference);
    ZelBool (*sendJoined)(ZelCmcpServerConferenceInterface* conference, const char* conf,
                          const char* resource);
    ZelBool (*sendLeft)(ZelCmcpServerConferenceInterface* conference, const char* conf, const char* resource);
} ZelCmcpServerConferenceOps;

struct ZelCmcpServerConferenceInterface
{
    ZelRefCounted* refCount;
    const ZelCmcpServerConferenceOps* ops;
};

/* Results of the handler's operations, answered as 200, 403, 502, 460; any other value is 500. */
enum ZelCmcpConferenceHandlerResult : int32_t
{
    ZEL_CMCP_CONFERENCE_HANDLER_OK = 0,
    ZEL_CMCP_CONFERENCE_HANDLER_FORBIDDEN = 1,
    ZEL_CMCP_CONFERENCE_HANDLER_SHUTTING_DOWN = 2,
    ZEL_CMCP_CONFERENCE_HANDLER_UNKNOWN_CONFERENCE = 3,
};

/* Serves the conferences peers create. Called with no lock held. */
typedef struct ZelCmcpConferenceHandlerOps
{
    /* The handler names the created conference by setting params->id (and hasId); the requester
       learns that name from the conferenceCreateAck. The conference interface may be kept with a
       reference of the handler's own. */
    int32_t (*create)(ZelCmcpConferenceHandler* handler, ZelCmcpConferenceCreateParams* params,
                      ZelCmcpServerConferenceInterface* conference);
    /* command: the conferenceModify element; modes NULL when it carries no profile. */
    int32_t (*modify)(ZelCmcpConferenceHandler* handler, const ZelSharedPtr* command,
                      const ZelCmcpConferenceProfile* modes);
    int32_t (*destroy)(ZelCmcpConferenceHandler* handler, const ZelSharedPtr* command);
    /* owner: the word given with the handler to ZelCmcpManagerSetConferenceHandler. */
    int32_t (*mesh)(ZelCmcpConferenceHandler* handler, void* owner, const ZelString* sourceConf,
                    const ZelString* sourceNode, const ZelString* destConf, const ZelString* destNode,
                    const ZelString* meshId);
    int32_t (*unmesh)(ZelCmcpConferenceHandler* handler, const ZelString* sourceConf,
                      const ZelString* sourceNode, const ZelString* destConf, const ZelString* destNode,
                      const ZelString* meshId);
    int32_t (*addUser)(ZelCmcpConferenceHandler* handler, const ZelString* conf, const ZelString* resource,
                       const ZelString* id);
} ZelCmcpConferenceHandlerOps;

struct ZelCmcpConferenceHandler
{
    const ZelCmcpConferenceHandlerOps* ops;
};

/* The serving side of one conference-control dialog a peer opened with conferenceCreate. */
typedef struct ZelCmcpServerConference
{
    ZelRefCounted refCount;
    ZelCmcpServerConferenceInterface iface;
    ZelCmcpDialog dialog;
    ZelString peerName;
    std::atomic<ZelCmcpConferenceHandler*> listener; /* the handler that took the create */
    ZelAllocator* allocator;
} ZelCmcpServerConference;

/* Builds the record (its count at 1, freed to the allocator at 0); NULL, with nothing left, on failure. */
ZelCmcpServerConference* ZelCmcpServerConferenceConstruct(ZelCmcpServerConference* conference,
                                                          uint32_t number, ZelCmcpPeerTransport* peer,
                                                          const ZelString* sender, ZelCmcpManager* manager,
                                                          ZelAllocator* allocator);

/* The reply code of a handler result. */
uint32_t ZelCmcpConferenceHandlerResultToCode(int32_t result);

#endif
