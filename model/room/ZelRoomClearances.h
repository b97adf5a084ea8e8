#ifndef MODEL_ROOM_ZELROOMCLEARANCES_H
#define MODEL_ROOM_ZELROOMCLEARANCES_H

#include "model/room/ZelRoomProperties.h"

/* NONMEMBER is stored as absence. A change of the table marks the clearances present; a
   NONMEMBER for an unknown user changes nothing. Memory failures leave the table as it was. */
void ZelRoomPropertiesSetClearance(ZelRoomProperties* properties, const ZelString* userId,
                                   ZelRoomClearance clearance);
void ZelRoomPropertiesSetClearanceCStr(ZelRoomProperties* properties, const char* userId,
                                       ZelRoomClearance clearance);
ZelHashMap_ZelRoomClearanceEntry* ZelRoomPropertiesSetClearances(ZelRoomProperties* properties,
                                                                 const ZelVector<ZelString>* userIds,
                                                                 ZelRoomClearance clearance);
ZelHashMap_ZelRoomClearanceEntry*
ZelRoomPropertiesApplyClearances(ZelRoomProperties* properties,
                                 const ZelVector_ZelRoomClearanceEntry* entries);
/* The whole table; false when it could not be copied, and the target's table is then not marked present. */
ZelBool ZelRoomPropertiesAssignClearances(ZelRoomProperties* properties, const ZelRoomProperties* source);
/* NONMEMBER for a user without entry. */
ZelRoomClearance ZelRoomPropertiesGetClearance(const ZelRoomProperties* properties, const ZelString* userId);
/* The listings append in table order and answer false when an element could not be appended:
   the output is then incomplete and must not be written back as the room's list. */
ZelBool ZelRoomPropertiesGetUsersByClearance(const ZelRoomProperties* properties, ZelRoomClearance clearance,
                                             ZelVector<ZelString>* userIds);
/* Entries whose clearance c has bit c % 32 set in the mask. */
ZelBool ZelRoomPropertiesGetClearanceEntries(const ZelRoomProperties* properties, uint32_t mask,
                                             ZelVector_ZelRoomClearanceEntry* entries);
ZelBool ZelRoomPropertiesHasOwner(const ZelRoomProperties* properties);

/* An existing participant takes the six source modes and keeps its chat mode. False only
   when a new participant could not be added. */
ZelBool ZelRoomProfilesSetParticipant(ZelRoomProfiles* profiles, const ZelString* userId,
                                      const ZelControlModes* sourceModes, ZelChatControlMode chatMode);
/* Index 0 to 5. */
ZelBool ZelRoomProfilesSetParticipantMode(ZelRoomProfiles* profiles, const ZelString* userId, uint32_t index,
                                          ZelSourceControlMode mode);
ZelBool ZelRoomProfilesSetParticipantChatMode(ZelRoomProfiles* profiles, const ZelString* userId,
                                              ZelChatControlMode mode);
ZelRoomProfile* ZelRoomProfilesFindParticipant(ZelRoomProfiles* profiles, const ZelString* userId);
/* Index 0 to 5 a source mode, 6 the chat mode: the participant's own mode unless it is Default. */
int32_t ZelRoomProfilesGetEffectiveMode(const ZelRoomProfiles* profiles, uint32_t index,
                                        const ZelString* userId);
/* Null when a profile could not be appended. */
ZelVector_ZelRoomParticipantProfile* ZelRoomProfilesGetParticipants(const ZelRoomProfiles* profiles,
                                                                    ZelVector_ZelRoomParticipantProfile* out);
ZelBool ZelRoomProfilesGetUsersByMode(const ZelRoomProfiles* profiles, uint32_t index,
                                      ZelSourceControlMode mode, ZelVector<ZelString>* userIds);
ZelBool ZelRoomProfilesGetUsersByChatMode(const ZelRoomProfiles* profiles, ZelChatControlMode mode,
                                          ZelVector<ZelString>* userIds);

#endif
