#ifndef SIGNALING_ZELCMCPSERVERMEMBER_H
#define SIGNALING_ZELCMCPSERVERMEMBER_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelVector.h"
#include "model/session/ZelParticipant.h"
#include "schemas/Protocol/ZelShowParameters.h"
#include "schemas/ZelMeshPackage/ZelFocusInfo.h"
#include "signaling/ZelCmcpDialog.h"

typedef struct ZelCmcpServerMemberInterface ZelCmcpServerMemberInterface;
typedef struct ZelCmcpServerMemberListener ZelCmcpServerMemberListener;
typedef struct ZelCmcpServerMemberHandler ZelCmcpServerMemberHandler;
typedef struct ZelCmcpServerSubscriberInterface ZelCmcpServerSubscriberInterface;
typedef struct ZelCmcpSelectionEnumerator ZelCmcpSelectionEnumerator;

/* Server member states. */
enum ZelCmcpServerMemberState : uint32_t
{
    ZEL_CMCP_SERVER_MEMBER_IDLE = 0,
    ZEL_CMCP_SERVER_MEMBER_AUTHORIZING = 1,
    ZEL_CMCP_SERVER_MEMBER_ACCEPTED_WHILE_AUTHORIZING = 2,
    ZEL_CMCP_SERVER_MEMBER_WAIT_ACCEPT = 3,
    ZEL_CMCP_SERVER_MEMBER_JOINED = 4,
    ZEL_CMCP_SERVER_MEMBER_LEAVING = 5,
    ZEL_CMCP_SERVER_MEMBER_TERMINATED = 6,
};

/* Why a member ended, as the listener's terminated slot hears it. */
enum ZelCmcpServerMemberTermination : int32_t
{
    ZEL_CMCP_SERVER_MEMBER_ACCEPT_NOT_SENT = 0,
    ZEL_CMCP_SERVER_MEMBER_ACCEPT_TIMED_OUT = 1,
    ZEL_CMCP_SERVER_MEMBER_ACCEPT_TRANSPORT_FAILED = 2,
    ZEL_CMCP_SERVER_MEMBER_PEER_GONE = 3, /* 404 to the Accept, or the peer left */
    ZEL_CMCP_SERVER_MEMBER_TERMINATED_BY_OWNER = 5,
    ZEL_CMCP_SERVER_MEMBER_ACCEPT_CLIENT_ERROR = 6, /* another 4xx */
    ZEL_CMCP_SERVER_MEMBER_ACCEPT_OTHER_ERROR = 7,
};

/* The three packages a member serves, in the order of its subscriber slots. */
enum ZelCmcpServerMemberPackage : int32_t
{
    ZEL_CMCP_PACKAGE_PARTICIPANT = 0,
    ZEL_CMCP_PACKAGE_SELECTED_PARTICIPANT = 1,
    ZEL_CMCP_PACKAGE_MESH = 2,
};

/* An ordered selection of participants; the records stay the enumerator's. */
typedef struct ZelCmcpSelectionEnumeratorOps
{
    uint32_t (*count)(ZelCmcpSelectionEnumerator* enumerator);
    const ZelParticipantInfo* (*element)(ZelCmcpSelectionEnumerator* enumerator, uint32_t index);
} ZelCmcpSelectionEnumeratorOps;

struct ZelCmcpSelectionEnumerator
{
    const ZelCmcpSelectionEnumeratorOps* ops;
};

/* One entry of a conferenceShowSelected selection list. */
typedef struct ZelCmcpServerSelection
{
    uint32_t id;
    uint8_t shown; /* the entry's state is "on" */
    ZelShowParameters parameters;
} ZelCmcpServerSelection;

/* The member interface in slot order. Strings answered stay the member's. */
typedef struct ZelCmcpServerMemberOps
{
    ZelBool (*accept)(ZelCmcpServerMemberInterface* member);
    ZelBool (*reject)(ZelCmcpServerMemberInterface* member);
    ZelBool (*leave)(ZelCmcpServerMemberInterface* member, uint32_t reason);
    ZelBool (*terminate)(ZelCmcpServerMemberInterface* member);
    ZelBool (*notifyRoster)(ZelCmcpServerMemberInterface* member,
                            const ZelVector<ZelParticipantInfo>* participants);
    ZelBool (*notifyRosterChange)(ZelCmcpServerMemberInterface* member,
                                  const ZelVector<ZelParticipantInfo>* joined,
                                  const ZelVector<ZelParticipantInfo>* updated,
                                  const ZelVector<ZelParticipantInfo>* left);
    ZelBool (*notifySelectedParticipants)(ZelCmcpServerMemberInterface* member,
                                          ZelCmcpSelectionEnumerator* selection);
    ZelBool (*notifyConferenceFoci)(ZelCmcpServerMemberInterface* member,
                                    const ZelVector<ZelFocusInfo>* added,
                                    const ZelVector<ZelFocusInfo>* updated,
                                    const ZelVector<ZelString>* removed);
    const ZelString* (*getPeerUri)(ZelCmcpServerMemberInterface* member);
    const ZelString* (*getSession)(ZelCmcpServerMemberInterface* member);
    const ZelString* (*getDisplayText)(ZelCmcpServerMemberInterface* member);
    const ZelString* (*getMeshId)(ZelCmcpServerMemberInterface* member);
    ZelBool (*sendGenericData)(ZelCmcpServerMemberInterface* member, const char* source,
                               const char* destination, const char* protocol, const char* content);
    const ZelString* (*getLocalConferenceId)(ZelCmcpServerMemberInterface* member);
    uint32_t (*getGhostMode)(ZelCmcpServerMemberInterface* member);
    uint8_t (*getRecording)(ZelCmcpServerMemberInterface* member);
    uint8_t (*getHidden)(ZelCmcpServerMemberInterface* member);
    uint8_t (*getSelectable)(ZelCmcpServerMemberInterface* member);
    void (*setSelectById)(ZelCmcpServerMemberInterface* member, ZelBool selectById);
} ZelCmcpServerMemberOps;

struct ZelCmcpServerMemberInterface
{
    ZelRefCounted* refCount;
    const ZelCmcpServerMemberOps* ops;
};

/* Decides on a join: 0 allows it; 1 to 7 refuse it with 502, 458, 459, 460, 403, 461 and 501, any
   other value with 500. The listener it stores is the member's from then on; a handler that keeps
   the member past the call takes a reference. */
typedef struct ZelCmcpServerMemberHandlerOps
{
    int32_t (*authorize)(ZelCmcpServerMemberHandler* handler, ZelCmcpServerMemberInterface* member,
                         const ZelString* conference, ZelCmcpServerMemberListener** listener);
} ZelCmcpServerMemberHandlerOps;

struct ZelCmcpServerMemberHandler
{
    const ZelCmcpServerMemberHandlerOps* ops;
};

/* What the member tells its owner, in slot order; a null slot is skipped. Show slots answer 0 for
   200, 1 to 4 for 463, 403, 501 and 500. The out lists of slots 11 to 13 come constructed empty. */
typedef struct ZelCmcpServerMemberListenerOps
{
    void (*terminated)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member,
                       int32_t reason);
    void (*left)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member);
    void (*updated)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member);
    int32_t (*show)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member,
                    const ZelSharedPtr* command, const ZelShowParameters* parameters);
    ZelBool (*select)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member,
                      const ZelCmcpServerSelection* selections, uint32_t count);
    void (*speakers)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member,
                     uint32_t count);
    int32_t (*showAuto)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member,
                        const ZelSharedPtr* command);
    int32_t (*showOff)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member,
                       const ZelSharedPtr* command);
    void (*selfView)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member,
                     int32_t policy);
    void (*dynamicView)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member,
                        ZelBool flag);
    void (*visibility)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member,
                       const ZelVector<ZelString>* shown, const ZelVector<ZelString>* hidden);
    ZelBool (*roster)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member,
                      ZelVector<ZelParticipantInfo>* participants);
    ZelBool (*selection)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member,
                         ZelVector<ZelParticipantInfo>* selection);
    ZelBool (*foci)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member,
                    ZelVector<ZelFocusInfo>* foci);
    void (*genericData)(ZelCmcpServerMemberListener* listener, ZelCmcpServerMemberInterface* member,
                        const ZelString* source, const ZelString* destination, const ZelString* protocol,
                        const ZelString* content);
} ZelCmcpServerMemberListenerOps;

struct ZelCmcpServerMemberListener
{
    const ZelCmcpServerMemberListenerOps* ops;
};

/* The conference-server side of one participant's membership, opened by the peer's join. */
typedef struct ZelCmcpServerMember
{
    ZelMutex lock; /* state, the copied fields and the subscriber slots */
    ZelRefCounted refCount;
    ZelCmcpServerMemberInterface iface;
    ZelCmcpDialog dialog;
    ZelString peerUri;
    ZelString session;
    ZelString conference;
    ZelString meshId;
    ZelString localConferenceId;
    ZelString displayText;
    uint32_t state;
    uint32_t ghostMode;
    uint8_t recording;
    uint8_t hidden;
    uint8_t selectable;
    uint8_t selectById;
    ZelCmcpServerMemberListener* listener;
    ZelCmcpServerSubscriberInterface* rosterSubscriber; /* one reference each */
    ZelCmcpServerSubscriberInterface* selectedSubscriber;
    ZelCmcpServerSubscriberInterface* meshSubscriber;
    ZelAllocator* allocator;
} ZelCmcpServerMember;

/* Builds the record (its count at 1, freed to the allocator at 0) in state 0; NULL, with nothing
   left, on failure. The peer URI is the transport's, else the sender's name. */
ZelCmcpServerMember* ZelCmcpServerMemberConstruct(ZelCmcpServerMember* member, uint32_t number,
                                                  ZelCmcpPeerTransport* peer, const ZelString* sender,
                                                  ZelCmcpManager* manager, ZelAllocator* allocator);

/* Interface operations. */
ZelBool ZelCmcpServerMemberAccept(ZelCmcpServerMemberInterface* member);
ZelBool ZelCmcpServerMemberReject(ZelCmcpServerMemberInterface* member);
/* Reasons 0 to 4 are sent as 901 to 905, any other as 900. */
ZelBool ZelCmcpServerMemberLeave(ZelCmcpServerMemberInterface* member, uint32_t reason);
ZelBool ZelCmcpServerMemberTerminate(ZelCmcpServerMemberInterface* member);
ZelBool ZelCmcpServerMemberSendGenericData(ZelCmcpServerMemberInterface* member, const char* source,
                                           const char* destination, const char* protocol,
                                           const char* content);

/* Notifications: true when the member was joined and the package's subscriber attached, whether or
   not the document could be built. */
ZelBool ZelCmcpServerMemberNotifyRoster(ZelCmcpServerMemberInterface* member,
                                        const ZelVector<ZelParticipantInfo>* participants);
ZelBool ZelCmcpServerMemberNotifyRosterChange(ZelCmcpServerMemberInterface* member,
                                              const ZelVector<ZelParticipantInfo>* joined,
                                              const ZelVector<ZelParticipantInfo>* updated,
                                              const ZelVector<ZelParticipantInfo>* left);
ZelBool ZelCmcpServerMemberNotifySelectedParticipants(ZelCmcpServerMemberInterface* member,
                                                      ZelCmcpSelectionEnumerator* selection);
/* The interface slot passes full false; an attaching mesh subscriber gets the whole list as full. */
ZelBool ZelCmcpServerMemberNotifyConferenceFoci(ZelCmcpServerMemberInterface* member,
                                                const ZelVector<ZelFocusInfo>* added,
                                                const ZelVector<ZelFocusInfo>* updated,
                                                const ZelVector<ZelString>* removed, ZelBool full);

/* Holds the subscriber for the package (replacing the one before) and sends it the current data
   the listener gives. */
void ZelCmcpServerMemberAttachSubscriber(ZelCmcpServerMember* member, int32_t package,
                                         ZelCmcpServerSubscriberInterface* subscriber);

ZelCmcpServerMember* ZelCmcpServerMemberFromInterface(ZelCmcpServerMemberInterface* member);
/* Whether the member's conference is this one, read under its lock. */
ZelBool ZelCmcpServerMemberConferenceEquals(ZelCmcpServerMember* member, const ZelString* conference);

#endif
