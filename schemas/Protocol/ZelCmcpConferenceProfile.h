#ifndef SCHEMAS_PROTOCOL_ZELCMCPCONFERENCEPROFILE_H
#define SCHEMAS_PROTOCOL_ZELCMCPCONFERENCEPROFILE_H

#include "schemas/Protocol/ZelCmcpContainers.h"

/* Which sources of a conference are forced on or off: one default per source type, with
   overrides for single participants. A participant's Default gives way to the conference's. */
typedef struct ZelCmcpConferenceProfile
{
    ZelSourceControlMode defaults[6]; /* indexed by ZelSourceType */
    ZelHashMap_ZelCmcpParticipantProfile participants;
    ZelAllocator* allocator;
} ZelCmcpConferenceProfile;

/* All defaults Default, no participants; NULL when the participant table cannot be had. */
ZelCmcpConferenceProfile* ZelCmcpConferenceProfileConstruct(ZelCmcpConferenceProfile* profile,
                                                            ZelAllocator* allocator);
ZelCmcpConferenceProfile* ZelCmcpConferenceProfileConstructCopy(ZelCmcpConferenceProfile* profile,
                                                                const ZelCmcpConferenceProfile* other);
ZelCmcpConferenceProfile* ZelCmcpConferenceProfileAssign(ZelCmcpConferenceProfile* profile,
                                                         const ZelCmcpConferenceProfile* other);
/* The conference-control dialogs' name for the same assignment. */
ZelCmcpConferenceProfile* ZelConferenceControlModesAssign(ZelCmcpConferenceProfile* modes,
                                                          const ZelCmcpConferenceProfile* other);
void ZelCmcpConferenceProfileDestruct(ZelCmcpConferenceProfile* profile);

/* Source type indexes run from 0 to 5. */
ZelSourceControlMode* ZelCmcpConferenceProfileGetParticipantModes(const ZelCmcpConferenceProfile* profile,
                                                                  const ZelString* participantId,
                                                                  ZelSourceControlMode modes[6]);
ZelSourceControlMode ZelCmcpConferenceProfileGetParticipantMode(const ZelCmcpConferenceProfile* profile,
                                                                uint32_t sourceType, const ZelString* participantId);
/* The stored modes, Default values included; NULL for a participant without an entry. */
ZelSourceControlMode* ZelCmcpConferenceProfileFindParticipant(ZelCmcpConferenceProfile* profile,
                                                              const ZelString* participantId);
ZelBool ZelCmcpConferenceProfileSetParticipantModes(ZelCmcpConferenceProfile* profile, const ZelString* participantId,
                                                    const ZelSourceControlMode modes[6]);
ZelBool ZelCmcpConferenceProfileSetParticipantMode(ZelCmcpConferenceProfile* profile, const ZelString* participantId,
                                                   uint32_t sourceType, ZelSourceControlMode mode);
/* Appended in the table's order; an entry that cannot be copied is left out. */
ZelVector<ZelCmcpParticipantProfile>* ZelCmcpConferenceProfileGetParticipantList(
    const ZelCmcpConferenceProfile* profile, ZelVector<ZelCmcpParticipantProfile>* list);
/* Compares stored modes, so Default matches entries stored as Default only. */
void ZelCmcpConferenceProfileListParticipantsWithMode(const ZelCmcpConferenceProfile* profile, uint32_t sourceType,
                                                      ZelSourceControlMode mode, ZelVector<ZelString>* ids);

typedef struct ZelCmcpConferenceCreateParams
{
    ZelString name;
    ZelString id; /* empty unless hasId */
    ZelCmcpConferenceProfile profile;
    uint8_t hasId;
    uint8_t hasProfile;
} ZelCmcpConferenceCreateParams;

/* NULL, with nothing to destroy, when any member cannot be made. */
ZelCmcpConferenceCreateParams* ZelCmcpConferenceCreateParamsConstruct(ZelCmcpConferenceCreateParams* params,
                                                                      const char* name, ZelAllocator* allocator);
ZelCmcpConferenceCreateParams* ZelCmcpConferenceCreateParamsConstructCopy(ZelCmcpConferenceCreateParams* params,
                                                                          const ZelCmcpConferenceCreateParams* other);
ZelCmcpConferenceCreateParams* ZelCmcpConferenceCreateParamsAssign(ZelCmcpConferenceCreateParams* params,
                                                                   const ZelCmcpConferenceCreateParams* other);
void ZelCmcpConferenceCreateParamsDestruct(ZelCmcpConferenceCreateParams* params);

#endif
