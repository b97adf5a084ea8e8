#ifndef PORTAL_ZELPORTALSESSIONSEARCH_H
#define PORTAL_ZELPORTALSESSIONSEARCH_H

#include "portal/ZelPortalSessionSoap.h"

/* Directory searches of the portal: entities append to the caller's vector, the answer's total
   goes to the caller's total. */

/* entityType 0, 1 or 2 filters by that type; any other value searches every type. */
ZelBool GenerateSearchRequestHC(ZelHttpRequest* request, const char* query, int32_t entityType, int32_t start,
                                int32_t limit);
ZelBool GenerateSearchMyContactsRequestHC(ZelHttpRequest* request, const char* query, int32_t entityType,
                                          int32_t start, int32_t limit);
ZelBool GenerateGetOwnRoomsRequestHC(ZelHttpRequest* request);
int32_t ZelPortalSessionDoSearch_(ZelPortalSessionRecord* session, const char* query, int32_t entityType,
                                  int32_t start, int32_t limit, ZelVector_ZelPortalEntity* entities,
                                  uint32_t* total);
/* 1 at once, without a request, outside the portal-user mode. */
int32_t ZelPortalSessionDoSearchMyContacts_(ZelPortalSessionRecord* session, const char* query,
                                            int32_t entityType, int32_t start, int32_t limit,
                                            ZelVector_ZelPortalEntity* entities, uint32_t* total);
int32_t ZelPortalSessionDoGetOwnRooms_(ZelPortalSessionRecord* session, ZelVector_ZelPortalEntity* entities,
                                       uint32_t* total);
/* Keeps the rooms the user controls, in order. */
void PruneOwnedRooms(ZelVector_ZelPortalEntity* entities);
ZelBool ParseSearchResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length,
                             ZelVector_ZelPortalEntity* entities, uint32_t* total);
ZelBool ParseSearchMyContactsResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length,
                                       ZelVector_ZelPortalEntity* entities, uint32_t* total);

ZelBool GenerateSearchRoomsByIdRequestHC(ZelHttpRequest* request, const char* entityId);
ZelBool GenerateGetEntityByEntityIdRequest(ZelHttpRequest* request, const ZelString* entityId);
ZelBool GenerateMakeCallRequestHC(ZelHttpRequest* request, const char* entityId);
ZelBool GenerateGetParticipantsRequest(ZelHttpRequest* request, const char* conferenceId);
ZelBool ParseSearchByEntityIdResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length,
                                       ZelVector_ZelPortalEntity* entities);
ZelBool ParseGetEntityByEntityIdResponse(ZelPortalSessionRecord* session, const char* text, uint32_t length,
                                         ZelVector_ZelPortalEntity* entities, uint32_t* total);
/* A participant that cannot be converted fails the list. */
ZelBool ParseGetParticipantsResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length,
                                      ZelVector_ZelPortalEntity* entities);
/* 200 and the found entity assigned to `entity` only when the answer holds exactly one; 1009 otherwise,
   `entity` unchanged. */
int32_t ZelPortalSessionDoGetEntity_(ZelPortalSessionRecord* session, ZelPortalEntity* entity);
/* The rooms of an entity; without a manager identity, the entity itself read back as a room. */
ZelBool ZelPortalSessionDoGetRooms_(ZelPortalSessionRecord* session, const ZelPortalEntity* entity,
                                    ZelVector_ZelPortalEntity* rooms);
int32_t ZelPortalSessionDoMakeCall_(ZelPortalSessionRecord* session, const char* entityId);
int32_t ZelPortalSessionDoGetRoomParticipants_(ZelPortalSessionRecord* session, const char* conferenceId,
                                               ZelVector_ZelPortalEntity* entities);

ZelBool GetMyEntityHC(ZelHttpRequest* request);
/* Up to 20 participants from `start`. */
ZelBool GenerateGetLectureModeParticipantsRequest(ZelHttpRequest* request, const char* conferenceId,
                                                  const char* query, int32_t start);
ZelBool ParseGetMyEntityResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length,
                                  ZelPortalEntity* entity);
ZelBool ParseGetLectureModeParticipantsResponse_(ZelPortalSessionRecord* session, const char* text,
                                                 uint32_t length, ZelVector_ZelPortalEntity* entities,
                                                 uint32_t* total);
/* The account's entity into `entity` (its type kept) and a copy as the session's own entity. */
ZelBool ZelPortalSessionDoGetMyEntity_(ZelPortalSessionRecord* session, ZelPortalEntity* entity);
int32_t ZelPortalSessionDoGetLectureModeParticipants_(ZelPortalSessionRecord* session,
                                                      const char* conferenceId, const char* query,
                                                      uint32_t* total, int32_t start,
                                                      ZelVector_ZelPortalEntity* entities);

#endif
