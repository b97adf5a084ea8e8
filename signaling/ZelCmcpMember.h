#ifndef SIGNALING_ZELCMCPMEMBER_H
#define SIGNALING_ZELCMCPMEMBER_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

/* The conference-control member as the rest of the engine sees it: its operation table, the
   listener it reports to, and the member user it is built for. Declarations only, so that the
   layers below signaling can hold and implement them. */

typedef struct ZelParticipantStateUpdate ZelParticipantStateUpdate;
typedef ZelParticipantStateUpdate ZelMemberFlags;
typedef struct ZelParticipantInfo ZelParticipantInfo;
typedef struct ZelFocusInfo ZelFocusInfo;
typedef struct ZelShowParameters ZelShowParameters;

typedef struct ZelCmcpMember ZelCmcpMember;
typedef struct ZelCmcpMemberListener ZelCmcpMemberListener;
typedef struct ZelCmcpMemberUser ZelCmcpMemberUser;

/* Join results. */
enum ZelCmcpJoinResult : int32_t
{
    ZEL_CMCP_JOIN_ACCEPTED = 0,
    ZEL_CMCP_JOIN_NO_RESPONSE = 1,
    ZEL_CMCP_JOIN_TRANSPORT_FAILED = 2,      /* also an OK without the server's dialog number */
    ZEL_CMCP_JOIN_REJECTED = 3,              /* 403 or conferenceReject */
    ZEL_CMCP_JOIN_UNKNOWN_CONFERENCE = 4,    /* 460 */
    ZEL_CMCP_JOIN_CONFERENCE_FULL = 5,       /* 560 */
    ZEL_CMCP_JOIN_ALREADY_IN_CONFERENCE = 6, /* 461 */
    ZEL_CMCP_JOIN_CLIENT_ERROR = 7,          /* any other 4xx */
    ZEL_CMCP_JOIN_OTHER_ERROR = 8,
};

/* Why the server ended the membership, from its conferenceLeave reason. */
enum ZelCmcpRemovedReason : int32_t
{
    ZEL_CMCP_REMOVED_OTHER = 2,
    ZEL_CMCP_REMOVED_904 = 3,
    ZEL_CMCP_REMOVED_901 = 4,
    ZEL_CMCP_REMOVED_902 = 5,
};

/* Operations in slot order. Commands other than Join and Leave are sent without waiting for their
   answer; the boolean says whether the send was handed over. */
typedef struct ZelCmcpMemberOps
{
    ZelBool (*join)(ZelCmcpMember* member, ZelCmcpMemberListener* listener);
    ZelBool (*leave)(ZelCmcpMember* member);
    /* Ends at once: no event follows, and no listener call once it returns. */
    void (*terminate)(ZelCmcpMember* member);
    ZelBool (*show)(ZelCmcpMember* member, const ZelString* sourceId, const ZelShowParameters* parameters);
    ZelBool (*showAuto)(ZelCmcpMember* member, const ZelString* sourceId);
    ZelBool (*showOff)(ZelCmcpMember* member, const ZelString* sourceId);
    ZelBool (*selectLoudest)(ZelCmcpMember* member, uint32_t count);
    /* Index j goes to position order[j] (j without order); flags[j] (defaultFlag without flags)
       nonzero shows it, with parameters[j] when given and not empty. force also sends every unused
       position, as not shown. */
    ZelBool (*select)(ZelCmcpMember* member, const uint32_t* order, const uint8_t* flags, uint8_t defaultFlag,
                      const ZelShowParameters* parameters, uint32_t count, ZelBool force);
    ZelBool (*setSelfView)(ZelCmcpMember* member, int32_t policy);
    ZelBool (*setDynamicView)(ZelCmcpMember* member, ZelBool showEvenIfStaticallyViewed);
    ZelBool (*setVisibility)(ZelCmcpMember* member, const ZelVector<ZelString>* shown,
                             const ZelVector<ZelString>* hidden);
    ZelBool (*sendGenericData)(ZelCmcpMember* member, const char* source, const char* destination,
                               const char* protocol, const char* content);
    /* These three only before Join. */
    ZelBool (*setDisplayText)(ZelCmcpMember* member, const char* text);
    ZelBool (*setGhostMode)(ZelCmcpMember* member, uint32_t mode);
    ZelBool (*update)(ZelCmcpMember* member, const ZelMemberFlags* flags);
    ZelBool (*setLocalConferenceId)(ZelCmcpMember* member, const char* id);
    /* The member user's record, held for the member's life; no reference is added. */
    ZelRefCounted* (*getUser)(ZelCmcpMember* member);
} ZelCmcpMemberOps;

struct ZelCmcpMember
{
    ZelRefCounted* refCount;
    const ZelCmcpMemberOps* ops;
};

/* Events in slot order, one at a time and in order. A null slot is skipped. */
typedef struct ZelCmcpMemberListenerOps
{
    void (*joinResult)(ZelCmcpMemberListener* listener, ZelCmcpMember* member, int32_t result);
    void (*left)(ZelCmcpMemberListener* listener, ZelCmcpMember* member, ZelBool clean);
    void (*removed)(ZelCmcpMemberListener* listener, ZelCmcpMember* member, int32_t reason);
    void (*roster)(ZelCmcpMemberListener* listener, ZelCmcpMember* member,
                   const ZelVector<ZelParticipantInfo>* participants);
    void (*rosterChange)(ZelCmcpMemberListener* listener, ZelCmcpMember* member,
                         const ZelVector<ZelParticipantInfo>* joined,
                         const ZelVector<ZelParticipantInfo>* updated,
                         const ZelVector<ZelParticipantInfo>* left);
    void (*selection)(ZelCmcpMemberListener* listener, ZelCmcpMember* member, const ZelString* ids,
                      uint32_t count);
    void (*meshRoster)(ZelCmcpMemberListener* listener, ZelCmcpMember* member,
                       const ZelVector<ZelFocusInfo>* foci);
    void (*meshRosterChange)(ZelCmcpMemberListener* listener, ZelCmcpMember* member,
                             const ZelVector<ZelFocusInfo>* added, const ZelVector<ZelFocusInfo>* updated,
                             const ZelVector<ZelString>* removed);
    /* source and destination are NULL when the command left them empty. */
    void (*genericData)(ZelCmcpMemberListener* listener, ZelCmcpMember* member, const ZelString* source,
                        const ZelString* destination, const ZelString* protocol, const ZelString* content);
    /* For the member's owner; the member never calls it. */
    void (*alive)(ZelCmcpMemberListener* listener, ZelCmcpMember* member);
} ZelCmcpMemberListenerOps;

struct ZelCmcpMemberListener
{
    const ZelCmcpMemberListenerOps* ops;
};

/* The media session a member joins for. Slots 2 to 4 may be null. */
typedef struct ZelCmcpMemberUserOps
{
    ZelBool (*getSession)(ZelCmcpMemberUser* user, ZelString* session);
    /* A record the member holds for its life, with one reference for the caller, or NULL. */
    ZelRefCounted* (*acquireUser)(ZelCmcpMemberUser* user);
    /* The member's name: the commands' sender and its own roster entry. */
    ZelBool (*getName)(ZelCmcpMemberUser* user, ZelString* name);
    void (*reserved3)(ZelCmcpMemberUser* user);
    void (*reserved4)(ZelCmcpMemberUser* user);
    /* The peer's address, for a road that opens a connection per member. */
    ZelBool (*getPeerAddress)(ZelCmcpMemberUser* user, ZelString* address);
} ZelCmcpMemberUserOps;

struct ZelCmcpMemberUser
{
    const ZelCmcpMemberUserOps* ops;
};

#endif
