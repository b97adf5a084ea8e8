#ifndef ZEL_CLIENT_ZELROOMREQUESTS_H
#define ZEL_CLIENT_ZELROOMREQUESTS_H

#include "Zel/Client/ZelMediaSessionQueries_.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Client/ZelVideoSinkConstraints.h"
#include "model/search/ZelSearchRequest.h"
#include "model/source/ZelControlModes.h"

/* What the room forwards: requests to its membership, searches through the client user, queries of
   its media session and resource manager, and the setters of the application callbacks. An
   asynchronous result reaches the caller only while the room lives; once it is gone the result is
   dropped. Every asynchronous request returns the immediate result of the call below it, and a
   false result means no result call follows. */

/* Six bytes, three (value, present) pairs; the membership takes each pair whose present byte is 1.
   Rooms send control modes in it. */
struct ZelMediaState
{
    uint8_t first;
    uint8_t firstPresent;
    uint8_t second;
    uint8_t secondPresent;
    uint8_t third;
    uint8_t thirdPresent;
};
void ZelMediaStateClear(ZelMediaState* state);

/* What a membership hands its result function for an asynchronous request: the signaling code
   and the request's values, in the request's order (properties for get-properties, the user list
   for get-users-by-clearance, four values for history, two for a message cursor). */
typedef struct ZelSignalingMembershipResult
{
    int32_t code;
    const void* values[4];
} ZelSignalingMembershipResult;

const char* ZelRoomSetPropertiesResultGetName(int32_t result);
const char* ZelRoomGetPropertiesResultGetName(int32_t result);
/* 0, 1, 2 and 4 kept, every other code MiscLocalError. */
ZelRoomGetPropertiesResult ZelRoomGetPropertiesResultFromSignaling(int32_t code);

/* The caller's result functions; the room handle is temporary. */
typedef void (*ZelRoomSetPropertiesResultFunc)(const ZelRoom* room, ZelRoomSetPropertiesResult result, void* data);
typedef void (*ZelRoomGetPropertiesResultFunc)(const ZelRoom* room, const ZelRoomProperties* properties,
                                               ZelRoomGetPropertiesResult result, void* data);
typedef void (*ZelRoomGetUsersByClearanceResultFunc)(const ZelRoom* room, const void* clearance,
                                                     const void* users, ZelRoomGetPropertiesResult result,
                                                     void* data);
typedef void (*ZelRoomGetHistoryResultFunc)(const ZelRoom* room, const void* first, const void* second,
                                            const void* third, const void* fourth, void* data);
typedef void (*ZelRoomGetMessageCursorResultFunc)(const ZelRoom* room, const void* first, const void* second,
                                                  void* data);

/* Requests to the membership. */
ZelBool ZelRoomInvite(const ZelRoom* room, const ZelString* userId, const char* message);
ZelBool ZelRoomInviteN(const ZelRoom* room, const ZelVector<ZelString>* userIds, const char* message);
ZelBool ZelRoomRejectIncoming(const ZelRoom* room);
ZelBool ZelRoomSendPresence(const ZelRoom* room, const ZelContactPresence* presence);
ZelBool ZelRoomSetSubject(const ZelRoom* room, const char* subject);
ZelBool ZelRoomSendMessage(const ZelRoom* room, const char* text);
ZelBool ZelRoomSendMessageAcknowledged(const ZelRoom* room, uint64_t messageId);
ZelBool ZelRoomSendMessageTypingIndication(const ZelRoom* room, int32_t state);
ZelBool ZelRoomGetSessionProperties(const ZelRoom* room, ZelVector<ZelSessionProperty>* out);
ZelBool ZelRoomSendSinkConfiguration(const ZelRoom* room, const void* slots, uint32_t slotCount, const void* data,
                                     uint32_t dataSize, uint32_t first, uint32_t second);
/* Shows count dynamic generations, each with its entry of the show list, or marks them shown or hidden
   without parameters when the list is null. */
ZelBool ZelRoomShowDynamicGenerations(const ZelRoom* room, const uint32_t* generations, uint32_t reserved,
                                      uint8_t shown, const ZelShowParameters* shows, uint32_t count,
                                      uint32_t sendUnused);
/* Marks count dynamic generations shown or hidden, without show parameters of their own. */
ZelBool ZelRoomShowDynamicSink(const ZelRoom* room, const uint32_t* generations, uint32_t reserved, uint8_t shown,
                               const void* source, uint32_t count, uint32_t sendUnused);
ZelBool ZelRoomSetControlModes(const ZelRoom* room, const ZelMediaState* modes);
ZelBool ZelRoomSetFirstControlMode(const ZelRoom* room, ZelSourceControlMode mode);
ZelBool ZelRoomSetSecondControlMode(const ZelRoom* room, ZelSourceControlMode mode);
ZelBool ZelRoomSetThirdControlMode(const ZelRoom* room, ZelSourceControlMode mode);
ZelBool ZelRoomAddToParticipantSet(const ZelRoom* room, const ZelRemoteParticipant* participant);
ZelBool ZelRoomRemoveFromParticipantSet(const ZelRoom* room, const ZelRemoteParticipant* participant);
ZelBool ZelRoomUpdateParticipantSet(const ZelRoom* room, const ZelVector_ZelRemoteParticipant* add,
                                    const ZelVector_ZelRemoteParticipant* remove);
ZelBool ZelRoomSetRoomProperties(const ZelRoom* room, const ZelRoomProperties* properties,
                                 ZelRoomSetPropertiesResultFunc result, void* data);
ZelBool ZelRoomGetRoomProperties(const ZelRoom* room, ZelRoomGetPropertiesResultFunc result, void* data);
ZelBool ZelRoomSetClearances(const ZelRoom* room, const void* clearances, ZelRoomSetPropertiesResultFunc result,
                             void* data);
ZelBool ZelRoomGetUsersByClearance(const ZelRoom* room, int32_t clearance, ZelRoomGetUsersByClearanceResultFunc result,
                                   void* data);
ZelBool ZelRoomGetHistory(const ZelRoom* room, const void* query, ZelRoomGetHistoryResultFunc result, void* data);
ZelBool ZelRoomGetMessageCursor(const ZelRoom* room, const ZelString* value, ZelRoomGetMessageCursorResultFunc result,
                                void* data);
ZelBool ZelRoomIsHistorySupported(const ZelRoom* room);
ZelBool ZelRoomIsMessageAcknowledgementSupported(const ZelRoom* room);
ZelBool ZelRoomIsMessageCursorSupported(const ZelRoom* room);
/* Their results come back as membership events to the set-favorite and delete callbacks. */
ZelBool ZelRoomSetFavorite(const ZelRoom* room, ZelBool flag);
ZelBool ZelRoomDelete(const ZelRoom* room);
/* Forwarders whose meaning is the membership's. */
const char* ZelRoomGetName(const ZelRoom* room);
ZelBool ZelRoomSetSelfViewPolicy(const ZelRoom* room, int32_t policy);
ZelBool ZelRoomSetDynamicViewPolicy(const ZelRoom* room, ZelBool flag);
ZelBool ZelRoomSetMembershipMode(const ZelRoom* room, int32_t value);
ZelBool ZelRoomKick(const ZelRoom* room, const char* nickname, const char* reason);

/* A message search: the request identifier is fresh for every query built. */
typedef struct ZelRoomMessageSearchQuery ZelRoomMessageSearchQuery;
typedef void (*ZelRoomMessageSearchResultFunc)(const ZelRoom* room, const ZelRoomMessageSearchQuery* query,
                                               const ZelSearchResult* result);
struct ZelRoomMessageSearchQuery
{
    uint32_t requestId;
    ZelSharedPtr find;
    ZelVector<ZelSharedPtr> returnFields;
    ZelVector<ZelSharedPtr> orderby;
    ZelRoomMessageSearchResultFunc result;
    void* data;
};
/* returnFields and orderby may be NULL (empty lists). */
ZelRoomMessageSearchQuery* ZelRoomMessageSearchQueryConstruct(ZelRoomMessageSearchQuery* query, const ZelSharedPtr* find,
                                                              const ZelVector<ZelSharedPtr>* returnFields,
                                                              const ZelVector<ZelSharedPtr>* orderby,
                                                              ZelRoomMessageSearchResultFunc result, void* data,
                                                              ZelAllocator* allocator);
ZelRoomMessageSearchQuery* ZelRoomMessageSearchQueryConstructCopy(ZelRoomMessageSearchQuery* query,
                                                                  const ZelRoomMessageSearchQuery* other);
ZelRoomMessageSearchQuery* ZelRoomMessageSearchQueryAssign(ZelRoomMessageSearchQuery* query,
                                                           const ZelRoomMessageSearchQuery* other);
void ZelRoomMessageSearchQueryDestruct(ZelRoomMessageSearchQuery* query);
/* The room keeps its own copy of the query until the result. */
ZelBool ZelRoomMessageSearch(const ZelRoom* room, const ZelRoomMessageSearchQuery* query, uint32_t offset,
                             uint32_t max);
typedef void (*ZelRoomAdvancedSearchFieldsResultFunc)(const ZelRoom* room, const ZelSearchFieldsResponse* fields,
                                                      void* data);
ZelBool ZelRoomGetAdvancedSearchFields(const ZelRoom* room, ZelRoomAdvancedSearchFieldsResultFunc result, void* data);

/* Media-session and resource-manager queries, and the video-sink constraints of its resource manager. */
ZEL_MEDIA_SESSION_QUERIES_DECLARE_(ZelRoom, room);

/* Application callbacks. */
void ZelRoomSetEncoderConfigurationCallback(const ZelRoom* room, ZelRoomEncoderConfigurationCallback callback,
                                            void* data);
void ZelRoomSetVideoSinkConfigChangedCallback(const ZelRoom* room, ZelRoomVideoSinkConfigChangedCallback callback,
                                              void* data);
void ZelRoomSetVideoSinkCountChangedCallback(const ZelRoom* room, ZelRoomVideoSinkCountChangedCallback callback,
                                             void* data);
void ZelRoomSetVideoSourcesReconfigureCallback(const ZelRoom* room, ZelRoomVideoSourcesReconfigureCallback callback,
                                               void* data);
void ZelRoomSetSetFavoriteResultCallback(const ZelRoom* room, ZelRoomSetFavoriteResultCallback callback);
void ZelRoomSetDeleteResultCallback(const ZelRoom* room, ZelRoomDeleteResultCallback callback);
void ZelRoomSetPropertiesChangedCallback(const ZelRoom* room, ZelRoomPropertiesChangedCallback callback);

/* From now on every received RTP packet is consumed before dispatch; nothing undoes it. */
void ZelRoomDropReceivedMedia(const ZelRoom* room);

#endif
