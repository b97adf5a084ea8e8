#ifndef SCHEMAS_PROTOCOL_ZELCMCPCONTAINERS_H
#define SCHEMAS_PROTOCOL_ZELCMCPCONTAINERS_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelUri.h"
#include "Zel/Os/ZelVector.h"
#include "model/source/ZelControlModes.h"
#include "schemas/Protocol/ZelShowParameters.h"

/* Working records of conference control: the roster built from participant notifications, the
   show requests received and the per-participant control profiles. */

typedef struct ZelCmcpRosterUser
{
    ZelString userId;
    ZelString displayText;  /* empty when the user has none */
    ZelString conferenceId;
    ZelUri contactUri;      /* the first contact; empty when none */
} ZelCmcpRosterUser;

/* displayText may be NULL. */
ZelCmcpRosterUser* ZelCmcpRosterUserConstruct(ZelCmcpRosterUser* user, const ZelString* userId,
                                              const ZelString* displayText, const ZelString* conferenceId,
                                              ZelAllocator* allocator);
ZelCmcpRosterUser* ZelCmcpRosterUserConstructCopy(ZelCmcpRosterUser* user, const ZelCmcpRosterUser* other);
ZelCmcpRosterUser* ZelCmcpRosterUserAssign(ZelCmcpRosterUser* user, const ZelCmcpRosterUser* other);
void ZelCmcpRosterUserDestruct(ZelCmcpRosterUser* user);

template <>
struct ZelElementTraits<ZelCmcpRosterUser>
    : ZelRecordElementTraits<ZelCmcpRosterUser, ZelCmcpRosterUserConstructCopy, ZelCmcpRosterUserAssign,
                             ZelCmcpRosterUserDestruct>
{
};

typedef struct ZelCmcpRosterParticipant
{
    ZelString participantId;
    ZelString displayText;
    ZelBool hasDisplayText;
    ZelVector<ZelCmcpRosterUser> joinedUsers;
    ZelBool hasJoinedUsers;
    ZelVector<ZelString> leftUserIds;
    ZelBool hasLeftUserIds;
    uint32_t reserved; /* 0; carried along by copies */
    ZelAllocator* allocator;
} ZelCmcpRosterParticipant;

ZelCmcpRosterParticipant* ZelCmcpRosterParticipantConstruct(ZelCmcpRosterParticipant* participant,
                                                            const ZelString* participantId, ZelAllocator* allocator);
ZelCmcpRosterParticipant* ZelCmcpRosterParticipantConstructCopy(ZelCmcpRosterParticipant* participant,
                                                                const ZelCmcpRosterParticipant* other);
/* Stops at the first member that cannot be assigned. */
ZelCmcpRosterParticipant* ZelCmcpRosterParticipantAssign(ZelCmcpRosterParticipant* participant,
                                                         const ZelCmcpRosterParticipant* other);
void ZelCmcpRosterParticipantDestruct(ZelCmcpRosterParticipant* participant);

template <>
struct ZelElementTraits<ZelCmcpRosterParticipant>
    : ZelRecordElementTraits<ZelCmcpRosterParticipant, ZelCmcpRosterParticipantConstructCopy,
                             ZelCmcpRosterParticipantAssign, ZelCmcpRosterParticipantDestruct>
{
};

/* A plain value. */
typedef struct ZelCmcpSourceShowRequest
{
    uint32_t sourceId;
    uint8_t on;
    ZelShowParameters parameters; /* presence 0 when the request carries none */
    ZelAllocator* allocator;
} ZelCmcpSourceShowRequest;

typedef struct ZelCmcpParticipantProfile
{
    ZelString participantId;
    ZelSourceControlMode modes[6]; /* indexed by ZelSourceType */
} ZelCmcpParticipantProfile;

ZelCmcpParticipantProfile* ZelCmcpParticipantProfileConstructCopy(ZelCmcpParticipantProfile* profile,
                                                                  const ZelCmcpParticipantProfile* other);
ZelCmcpParticipantProfile* ZelCmcpParticipantProfileAssign(ZelCmcpParticipantProfile* profile,
                                                           const ZelCmcpParticipantProfile* other);
void ZelCmcpParticipantProfileDestruct(ZelCmcpParticipantProfile* profile);

template <>
struct ZelElementTraits<ZelCmcpParticipantProfile>
    : ZelRecordElementTraits<ZelCmcpParticipantProfile, ZelCmcpParticipantProfileConstructCopy,
                             ZelCmcpParticipantProfileAssign, ZelCmcpParticipantProfileDestruct>
{
};

/* Keyed by participant id; its users hash with ZelStringHash. */
typedef ZelHashMap<ZelString, ZelCmcpParticipantProfile> ZelHashMap_ZelCmcpParticipantProfile;

#endif
