/*
 * Declares two function tables that face each other: the service calls the handler table with what
 * arrived from the network, and the handler calls the interface table to send something to one
 * occupant. An incoming iq goes through one of the Process functions to a slot, and the slot's
 * result decides what is put into the prepared response; presence and message stanzas have no such
 * response. A join spans both tables, since JoinRequested only announces it and Accept or Reject
 * settles it later. Handler, connection and lock are the state the two directions share, so a
 * handler has to be registered before stanzas can lead anywhere.
 */
#ifndef XMPP_ZELXMPPROOMSERVICE_H
#define XMPP_ZELXMPPROOMSERVICE_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelPropertyValue.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelVector.h"
#include "model/contacts/ZelContact.h"
#include "model/room/ZelRoomProperties.h"
#include "model/search/ZelSearchRequest.h"
#include "model/search/ZelSearchService.h"
#include "model/session/ZelRoomService.h"

/* The hosting side of multi-user chat, for a component that serves rooms. It keeps no room state:
   every stanza addressed to a room becomes a call of the registered handler, and the handler
   drives the rooms back through the twelve operations. Occupants are ZelRoomServiceOccupant
   handles, members ZelRoomServiceParticipant handles (the model's records). */

typedef struct ZelXmppSignalingConnection ZelXmppSignalingConnection;
/* Declared ahead of its definition because the handler slots and the interface slots take pointers
   to it, while its own struct needs both tables. */
typedef struct ZelXmppRoomService ZelXmppRoomService;
typedef struct ZelRoomServiceHandler ZelRoomServiceHandler;

/* Member kinds, as the room's member lists count them. */
enum
{
    /* The values double as bit positions in the mask of GetMembers, so they can't be renumbered
       freely. Asking for admins and owners is (1 << 4) | (1 << 5) = 0x30, and outcasts alone are
       0x1. As outcast is 0, a zeroed kind means a banned user and not "no affiliation", which is
       1. */
    ZEL_ROOM_KIND_OUTCAST = 0,
    ZEL_ROOM_KIND_NONE = 1,
    ZEL_ROOM_KIND_MEMBER = 2,
    /* In XMPP multi-user chat a moderator is a role, held while in the room, whereas the other
       kinds here are lasting affiliations. This one list covers both, and SetModerator is a slot
       apart from SetAffiliations. */
    ZEL_ROOM_KIND_MODERATOR = 3,
    ZEL_ROOM_KIND_ADMIN = 4,
    ZEL_ROOM_KIND_OWNER = 5
};

/* Chat states. */
enum
{
    /* Active is 0, so a zeroed state reads as active; code that means "no state" has to set NONE
       explicitly. */
    ZEL_ROOM_CHATSTATE_ACTIVE = 0,
    ZEL_ROOM_CHATSTATE_COMPOSING = 1,
    ZEL_ROOM_CHATSTATE_GONE = 2,
    ZEL_ROOM_CHATSTATE_INACTIVE = 3,
    ZEL_ROOM_CHATSTATE_PAUSED = 4,
    /* Not one of the five states that XMPP defines for chat state notifications, but a value
       beside them for the absence of one. */
    ZEL_ROOM_CHATSTATE_NONE = 5
};

/* The history a joining occupant asks for; presence bit n for the n-th member. */
typedef struct ZelRoomJoinOptions
{
    /* Zero is a real request in XMPP (maxchars of 0 asks for no history at all), so a limit counts
       only if its bit in presence is set. Testing the value against 0 would confuse "send nothing"
       with "no limit given". */
    int32_t maxchars;
    int32_t maxstanzas;
    int32_t seconds;
    /* Needs 64 bits: ten seconds after the epoch is already 10,000,000,000, beyond what an int32_t
       holds. Scale before comparing with a clock that counts seconds or milliseconds. */
    int64_t since; /* ns since 1970 */
    uint32_t presence;
} ZelRoomJoinOptions;

/* A window of history around one message, the apex. Unlike the join options it has no presence
   mask, so a 0 in a field can't be told from a field that was left out. */
typedef struct ZelRoomHistoryRequest
{
    /* Selects which of the next two fields counts: with 0 read apexMessageId, with 1 read
       apexTimestamp, and ignore the other. */
    int32_t apexKind; /* 0: by message id, 1: by timestamp */
    int64_t apexMessageId;
    int64_t apexTimestamp;
    /* The extent of the window on the two sides of the apex, given separately so that it need not
       be centred. */
    uint32_t before;
    uint32_t after;
} ZelRoomHistoryRequest;

/* Every slot answers 0 for success. A failed iq answer maps: 2 and 3 item-not-found, 4 forbidden,
   5 not-acceptable, anything else service-unavailable. */
typedef struct ZelRoomServiceHandlerTable
{
    /* 0: answer later with Accept or Reject. */
    int32_t (*JoinRequested)(ZelRoomServiceHandler* handler, ZelXmppRoomService* service, const ZelSharedPtr* occupant,
                             const ZelRoomJoinOptions* options);
    /* 1: on 0 the occupant gets its own unavailable presence. */
    int32_t (*LeaveRequested)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* userJid);
    /* 2: members are ZelRoomServiceParticipant handles; withhold set keeps real JIDs out. */
    int32_t (*GetOccupants)(ZelRoomServiceHandler* handler, void* context, const ZelString* userJid,
                            ZelVector<ZelSharedPtr>* members, ZelBool* withhold);
    /* 3 */
    int32_t (*Joined)(ZelRoomServiceHandler* handler, void* context, const ZelString* userJid, void* value);
    /* 4 */
    int32_t (*GetHistory)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* requester,
                          const ZelRoomHistoryRequest* request, ZelRoomHistory* history);
    /* 5 */
    int32_t (*PresenceChanged)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* userJid,
                               const ZelContactPresence* presence);
    /* 6 */
    int32_t (*SubjectChanged)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* sender,
                              const ZelString* subject);
    /* 7 */
    int32_t (*MessageReceived)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* sender,
                               const ZelString* body, int32_t reserved, ZelBool active);
    /* 8 */
    int32_t (*ReceiptReceived)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* sender,
                               int64_t messageId);
    /* 9 */
    int32_t (*ChatStateReceived)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* sender,
                                 int32_t state);
    /* 10 */
    int32_t (*SetConfiguration)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* requester,
                                const ZelRoomProperties* properties);
    /* 11 */
    int32_t (*GetConfiguration)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* requester,
                                ZelRoomProperties* properties);
    /* 12: (JID, member kind) pairs. */
    int32_t (*SetAffiliations)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* requester,
                               const ZelVector<ZelRoomClearanceEntry>* entries);
    /* 13: never called here. */
    int32_t (*Reserved)(ZelRoomServiceHandler* handler);
    /* 14: bit n of the mask asks for kind n. */
    int32_t (*GetMembers)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* requester,
                          uint32_t mask, ZelVector<ZelRoomClearanceEntry>* entries);
    /* 15 */
    int32_t (*SetModerator)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* requester,
                            const ZelString* occupantJid, ZelBool grant);
    /* 16: reason may be NULL. */
    int32_t (*Kick)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* requester,
                    const ZelString* occupantJid, const ZelString* reason);
    /* 17 */
    int32_t (*InvitationDeclined)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* decliner,
                                  const ZelString* inviter, ZelString* unused);
    /* 18 */
    int32_t (*GetUniqueName)(ZelRoomServiceHandler* handler, const ZelString* requester, ZelString* roomJid);
    /* 19 to 24: the component's search answers. */
    int32_t (*GetSearchFields)(ZelRoomServiceHandler* handler, const ZelString* requester,
                               ZelVector<ZelSearchFormField>* fields);
    /* The one search slot that takes a starting position as well as a maximum; the advanced
       searches below take max alone. */
    int32_t (*Search)(ZelRoomServiceHandler* handler, const ZelString* requester,
                      const ZelVector<ZelSearchFieldValue>* criteria, uint32_t first, uint32_t max,
                      ZelSearchResult* result);
    int32_t (*GetAdvancedFields)(ZelRoomServiceHandler* handler, const ZelString* requester,
                                 ZelSearchFieldsResponse* fields);
    /* find is the request's find element; orderby and returnFields hold its orderby and returnfield
       elements, in their order (empty when absent). */
    int32_t (*AdvancedSearch)(ZelRoomServiceHandler* handler, const ZelString* requester, const ZelSharedPtr* find,
                              const ZelVector<ZelSharedPtr>* orderby, const ZelVector<ZelSharedPtr>* returnFields,
                              const ZelString* searchType, uint32_t max, ZelSearchResult* result);
    /* The message variants take the room as an extra first argument, because they search within
       one room, while the slots above are asked of the component as a whole. */
    int32_t (*GetAdvancedMessageFields)(ZelRoomServiceHandler* handler, const ZelString* room,
                                        const ZelString* requester, ZelSearchFieldsResponse* fields);
    int32_t (*AdvancedMessageSearch)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* requester,
                                     const ZelSharedPtr* find, const ZelVector<ZelSharedPtr>* orderby,
                                     const ZelVector<ZelSharedPtr>* returnFields, const ZelString* searchType,
                                     uint32_t max,
                                     ZelSearchResult* result);
    /* 25: getcursor is the request's element. */
    int32_t (*GetCursors)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* requester,
                          const ZelSharedPtr* getcursor, ZelVector<ZelMessageCursor>* cursors);
    /* 26: start is the request's element. */
    int32_t (*MediaStart)(ZelRoomServiceHandler* handler, const ZelString* room, const ZelString* sender,
                          const ZelSharedPtr* start);
} ZelRoomServiceHandlerTable;

/* Each slot gets the handler pointer back as its first argument. An implementation can therefore
   put this struct at the start of its own and cast the pointer to reach its state. */
struct ZelRoomServiceHandler
{
    /* Constant, so several handlers can share one static table. A table filled by position depends
       on the slot order: the reserved slot 13 still needs an entry, or GetMembers and the slots
       after it would shift by one. */
    const ZelRoomServiceHandlerTable* table;
};

/* What a handler calls to act on occupants. Results here are ZelBool, whereas handler slots answer
   0 for success, so a result of one table must not be passed on as a result of the other. */
typedef struct ZelRoomServiceInterface
{
    /* Completes a join announced by JoinRequested. context and value are untyped here and in the
       GetOccupants and Joined slots, so the compiler won't notice a wrong pointer; their meaning
       is the handler's own. */
    ZelBool (*Accept)(ZelXmppRoomService* service, void* context, const ZelSharedPtr* member, void* value);
    /* The other way to end a pending join. A join arrives as presence and not as an iq, so its
       refusal is sent through this call and not through the error mapping of the handler results. */
    ZelBool (*Reject)(ZelXmppRoomService* service, const ZelSharedPtr* occupant, int32_t reason);
    ZelBool (*Boot)(ZelXmppRoomService* service, const ZelSharedPtr* occupant, const ZelSharedPtr* actor,
                    const char* reason);
    /* Reaches one recipient per call. As the service keeps no list of occupants, telling a room of
       ten about a newcomer takes ten calls made by the handler. withhold is chosen per call too,
       so a moderator can be shown the real JID that other occupants don't see. */
    ZelBool (*NotifyJoined)(ZelXmppRoomService* service, const ZelSharedPtr* recipient, const ZelSharedPtr* member,
                            ZelBool withhold);
    ZelBool (*NotifyLeft)(ZelXmppRoomService* service, const ZelSharedPtr* recipient, const ZelSharedPtr* member,
                          ZelBool withhold);
    ZelBool (*SendPresence)(ZelXmppRoomService* service, const ZelSharedPtr* recipient, const ZelSharedPtr* member,
                            ZelBool withhold);
    ZelBool (*SendSubject)(ZelXmppRoomService* service, const ZelSharedPtr* recipient, const ZelSharedPtr* sender,
                           const char* text);
    /* message is a ZelRoomServiceMessage handle. */
    ZelBool (*SendMessage)(ZelXmppRoomService* service, const ZelSharedPtr* recipient, const ZelSharedPtr* message,
                           ZelBool live, ZelBool hideSender);
    /* The id has the same 64-bit type as the one in ReceiptReceived, which brings receipts from
       occupants the other way. */
    ZelBool (*SendMessageAck)(ZelXmppRoomService* service, const ZelSharedPtr* recipient, const ZelSharedPtr* sender,
                              int64_t messageId);
    /* Takes one of the ZEL_ROOM_CHATSTATE values, the same numbers that ChatStateReceived
       delivers, so a received state can be forwarded without conversion. */
    ZelBool (*SendChatState)(ZelXmppRoomService* service, const ZelSharedPtr* recipient, const ZelSharedPtr* sender,
                             int32_t state);
    ZelBool (*SendMediaConference)(ZelXmppRoomService* service, const ZelSharedPtr* occupant, const char* id,
                                   const char* reflector, ZelProperties* properties);
    ZelBool (*SendMediaState)(ZelXmppRoomService* service, const ZelSharedPtr* occupant, uint32_t state);
} ZelRoomServiceInterface;

struct ZelXmppRoomService
{
    const ZelRoomServiceInterface* interface;
    /* With a plain mutex, a MessageReceived slot that answers by calling SendMessage would block
       on its own thread. Recursion helps that thread alone: other threads still wait, so a slow
       slot can hold them up. */
    ZelMutex lock; /* recursive: a handler may call the operations from a slot */
    /* A plain pointer that holds no reference, so the handler must stay valid for as long as it is
       registered. It can also be absent, a case the functions that return a slot's result answer
       with 1. */
    ZelRoomServiceHandler* handler;
    /* Also held without a reference. The type is only forward declared in this header, so code
       that looks inside the connection needs its own header. */
    ZelXmppSignalingConnection* connection;
    ZelAllocator* allocator;
};

/* Works on storage that the caller provides. The service contains a mutex, so once constructed it
   should be used in place and not copied bytewise. */
ZelXmppRoomService* ZelXmppRoomServiceConstruct(ZelXmppRoomService* service, ZelXmppSignalingConnection* connection,
                                                ZelAllocator* allocator);
void ZelXmppRoomServiceDestruct(ZelXmppRoomService* service);
/* The handler is not an argument of the constructor, so there is a time after construction when
   none is set. Register it before passing stanzas to the Process functions. */
void ZelXmppRoomServiceSetHandler(ZelXmppRoomService* service, ZelRoomServiceHandler* handler);

/* Presence state codes and XMPP show codes (away 0, chat 1, dnd 2, xa 3). */
int32_t ZelXmppPresenceStateFromShow(uint32_t show);
/* The show code comes back through a pointer because 0 already means away and can't also stand for
   "no show". XMPP has such a case: plain availability is sent without a show element. Check the
   result before using the code. */
ZelBool ZelXmppShowFromPresenceState(int32_t state, uint32_t* show);

/* The operations (the interface's slots). */
ZelBool ZelXmppRoomServiceAccept(ZelXmppRoomService* service, void* context, const ZelSharedPtr* member, void* value);
ZelBool ZelXmppRoomServiceReject(ZelXmppRoomService* service, const ZelSharedPtr* occupant, int32_t reason);
ZelBool ZelXmppRoomServiceBoot(ZelXmppRoomService* service, const ZelSharedPtr* occupant, const ZelSharedPtr* actor,
                               const char* reason);
ZelBool ZelXmppRoomServiceNotifyJoined(ZelXmppRoomService* service, const ZelSharedPtr* recipient,
                                       const ZelSharedPtr* member, ZelBool withhold);
/* Takes the same withhold choice as NotifyJoined. Give the same value for a recipient in both, or
   a JID kept back on joining is revealed on leaving. */
ZelBool ZelXmppRoomServiceNotifyLeft(ZelXmppRoomService* service, const ZelSharedPtr* recipient,
                                     const ZelSharedPtr* member, ZelBool withhold);
ZelBool ZelXmppRoomServiceSendPresence(ZelXmppRoomService* service, const ZelSharedPtr* recipient,
                                       const ZelSharedPtr* member, ZelBool withhold);
ZelBool ZelXmppRoomServiceSendSubject(ZelXmppRoomService* service, const ZelSharedPtr* recipient,
                                      const ZelSharedPtr* sender, const char* text);
/* message is a ZelRoomServiceMessage handle, while the neighbouring calls take an occupant or
   member in that position. All are ZelSharedPtr, so the compiler accepts a mix-up. */
ZelBool ZelXmppRoomServiceSendMessage(ZelXmppRoomService* service, const ZelSharedPtr* recipient,
                                      const ZelSharedPtr* message, ZelBool live, ZelBool hideSender);
ZelBool ZelXmppRoomServiceSendMessageAck(ZelXmppRoomService* service, const ZelSharedPtr* recipient,
                                         const ZelSharedPtr* sender, int64_t messageId);
ZelBool ZelXmppRoomServiceSendChatState(ZelXmppRoomService* service, const ZelSharedPtr* recipient,
                                        const ZelSharedPtr* sender, int32_t state);
/* properties is not const, unlike the handles and strings beside it, so don't rely on it being
   unchanged after the call. */
ZelBool ZelXmppRoomServiceSendMediaConference(ZelXmppRoomService* service, const ZelSharedPtr* occupant,
                                              const char* id, const char* reflector, ZelProperties* properties);
ZelBool ZelXmppRoomServiceSendMediaState(ZelXmppRoomService* service, const ZelSharedPtr* occupant, uint32_t state);

/* Stanzas addressed to rooms; iq answers go into the prepared response. */
void ZelXmppRoomServiceProcessPresence(ZelXmppRoomService* service, const ZelSharedPtr* presence);
/* Takes no response argument, since a message stanza isn't answered the way an iq is. In XMPP,
   subjects, chat states, receipts and declined invitations all travel as messages, so one stanza
   type serves several handler slots. */
void ZelXmppRoomServiceProcessMessage(ZelXmppRoomService* service, const ZelSharedPtr* message);
/* In multi-user chat the owner namespace carries the room's configuration form, both reading and
   submitting it, which is what the GetConfiguration and SetConfiguration slots deal with. */
void ZelXmppRoomServiceProcessOwnerQuery(ZelXmppRoomService* service, const ZelSharedPtr* request,
                                         ZelSharedPtr* response);
/* The admin namespace covers affiliation lists, moderator changes and kicks. One request may name
   several users, which is why SetAffiliations takes a vector of pairs. */
void ZelXmppRoomServiceProcessAdminQuery(ZelXmppRoomService* service, const ZelSharedPtr* request,
                                         ZelSharedPtr* response);
void ZelXmppRoomServiceProcessCursorQuery(ZelXmppRoomService* service, const ZelSharedPtr* request,
                                          ZelSharedPtr* response);
void ZelXmppRoomServiceProcessHistoryQuery(ZelXmppRoomService* service, const ZelSharedPtr* request,
                                           ZelSharedPtr* response);
void ZelXmppRoomServiceProcessMediaStart(ZelXmppRoomService* service, const ZelSharedPtr* request,
                                         ZelSharedPtr* response);
/* Asked before a room exists, so the matching slot, GetUniqueName, gets only the requester and
   hands back a room JID. */
void ZelXmppRoomServiceProcessUniqueQuery(ZelXmppRoomService* service, const ZelSharedPtr* request,
                                          ZelSharedPtr* response);

/* The handler's answers for the XMPP service's own replies: the slot's result, 1 without a handler. */
ZelBool ZelXmppRoomServiceGetRoomProperties(ZelXmppRoomService* service, const ZelString* room,
                                            const ZelString* requester, ZelRoomProperties* properties);
/* The 1 given without a handler isn't among the codes 2 to 5 that have their own error, so under
   the table's mapping it counts as service-unavailable. A caller that builds the reply needs no
   separate check for a missing handler. */
int32_t ZelXmppRoomServiceGetSearchFields(ZelXmppRoomService* service, const ZelString* requester,
                                          ZelVector<ZelSearchFormField>* fields);
int32_t ZelXmppRoomServiceSearch(ZelXmppRoomService* service, const ZelString* requester,
                                 const ZelVector<ZelSearchFieldValue>* criteria, uint32_t first, uint32_t max,
                                 ZelSearchResult* result);
int32_t ZelXmppRoomServiceGetAdvancedFields(ZelXmppRoomService* service, const ZelString* requester,
                                            ZelSearchFieldsResponse* fields);
int32_t ZelXmppRoomServiceAdvancedSearch(ZelXmppRoomService* service, const ZelString* requester,
                                         const ZelSharedPtr* find, const ZelVector<ZelSharedPtr>* orderby,
                                         const ZelVector<ZelSharedPtr>* returnFields, const ZelString* searchType,
                                         uint32_t max,
                                         ZelSearchResult* result);
int32_t ZelXmppRoomServiceGetAdvancedMessageFields(ZelXmppRoomService* service, const ZelString* room,
                                                   const ZelString* requester, ZelSearchFieldsResponse* fields);
/* find, orderby and returnFields are elements taken from the request, not parsed criteria as in
   ZelXmppRoomServiceSearch, so interpreting them is left to the handler. An absent orderby or
   returnfield is passed as an empty vector. */
int32_t ZelXmppRoomServiceAdvancedMessageSearch(ZelXmppRoomService* service, const ZelString* room,
                                                const ZelString* requester, const ZelSharedPtr* find,
                                                const ZelVector<ZelSharedPtr>* orderby,
                                                const ZelVector<ZelSharedPtr>* returnFields,
                                                const ZelString* searchType, uint32_t max, ZelSearchResult* result);

#endif
