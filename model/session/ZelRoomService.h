#ifndef MODEL_ROOM_ZELROOMSERVICE_H
#define MODEL_ROOM_ZELROOMSERVICE_H

#include "Zel/Os/ZelSharedPtr.h"
#include "model/contacts/ZelContact.h"
#include "model/room/ZelRoomTypes.h"

/* What the room service hands its owner: occupants, admitted participants and group-chat messages
   behind shared handles (the service keeps them in lists), and the history and message cursors
   its owner answers with, as plain values. Null texts give empty strings. */

typedef ZelSharedPtr ZelRoomServiceOccupantHandle;

typedef struct ZelRoomServiceOccupant
{
    ZelString nick;
    ZelString roomJid;
    ZelString userBareJid;
    ZelString userJid;
    ZelString name;
    ZelSharedPtr properties; /* component properties; a default one when none were sent */
} ZelRoomServiceOccupant;

/* Each string is copied with its own allocator; a NULL name is empty. properties may be null. */
ZelSharedPtr* ZelRoomServiceOccupantConstruct(ZelSharedPtr* handle, const ZelString* nick,
                                              const ZelString* roomJid, const ZelString* userBareJid,
                                              const ZelString* userJid, const ZelString* name,
                                              const ZelSharedPtr* properties, ZelAllocator* allocator);
const ZelString* ZelRoomServiceOccupantGetNick(const ZelSharedPtr* handle);
const ZelString* ZelRoomServiceOccupantGetRoomJid(const ZelSharedPtr* handle);
const ZelString* ZelRoomServiceOccupantGetUserBareJid(const ZelSharedPtr* handle);
const ZelString* ZelRoomServiceOccupantGetUserJid(const ZelSharedPtr* handle);
const ZelString* ZelRoomServiceOccupantGetName(const ZelSharedPtr* handle);
const ZelSharedPtr* ZelRoomServiceOccupantGetProperties(const ZelSharedPtr* handle);

typedef struct ZelRoomServiceParticipant
{
    ZelSharedPtr occupant;
    int32_t clearance; /* a ZelRoomClearance */
    ZelContactPresence presence;
} ZelRoomServiceParticipant;

ZelSharedPtr* ZelRoomServiceParticipantConstruct(ZelSharedPtr* handle, const ZelSharedPtr* occupant,
                                                 ZelRoomClearance clearance,
                                                 const ZelContactPresence* presence, ZelAllocator* allocator);
const ZelSharedPtr* ZelRoomServiceParticipantGetOccupant(const ZelSharedPtr* handle);
const ZelString* ZelRoomServiceParticipantGetNick(const ZelSharedPtr* handle);
const ZelString* ZelRoomServiceParticipantGetRoomJid(const ZelSharedPtr* handle);
const ZelString* ZelRoomServiceParticipantGetUserBareJid(const ZelSharedPtr* handle);
const ZelString* ZelRoomServiceParticipantGetUserJid(const ZelSharedPtr* handle);
const ZelString* ZelRoomServiceParticipantGetName(const ZelSharedPtr* handle);
const ZelSharedPtr* ZelRoomServiceParticipantGetProperties(const ZelSharedPtr* handle);
ZelRoomClearance ZelRoomServiceParticipantGetClearance(const ZelSharedPtr* handle);
const ZelContactPresence* ZelRoomServiceParticipantGetPresence(const ZelSharedPtr* handle);

enum
{
    ZEL_ROOMSERVICEMESSAGE_CHAT = 0,
    ZEL_ROOMSERVICEMESSAGE_MEDIASTART = 1,
    ZEL_ROOMSERVICEMESSAGE_MEDIASTOP = 2
};

typedef struct ZelRoomServiceMessage
{
    int64_t id;
    ZelString nick;  /* empty for a message of the room itself */
    ZelString ofrom; /* empty when there is no first sender */
    ZelString body;
    int32_t kind;
    int64_t timestamp; /* wall-clock nanoseconds since 1970 */
    uint8_t activeChatState;
} ZelRoomServiceMessage;

/* A null timestamp stands for now. */
ZelSharedPtr* ZelRoomServiceMessageConstruct(ZelSharedPtr* handle, int64_t id, const char* nick,
                                             const char* ofrom, const char* body, int32_t kind,
                                             const int64_t* timestamp, ZelAllocator* allocator);
int64_t ZelRoomServiceMessageGetId(const ZelSharedPtr* handle);
/* Null when empty. */
const ZelString* ZelRoomServiceMessageGetNick(const ZelSharedPtr* handle);
const ZelString* ZelRoomServiceMessageGetOfrom(const ZelSharedPtr* handle);
const ZelString* ZelRoomServiceMessageGetBody(const ZelSharedPtr* handle);
int32_t ZelRoomServiceMessageGetKind(const ZelSharedPtr* handle);
const int64_t* ZelRoomServiceMessageGetTimestamp(const ZelSharedPtr* handle);
ZelBool ZelRoomServiceMessageGetActiveChatState(const ZelSharedPtr* handle);
void ZelRoomServiceMessageSetActiveChatState(ZelSharedPtr* handle, ZelBool value);

typedef ZelVector<ZelSharedPtr> ZelVector_ZelRoomServiceOccupant;
typedef ZelVector<ZelSharedPtr> ZelVector_ZelRoomServiceParticipant;
typedef ZelVector<ZelSharedPtr> ZelVector_ZelRoomServiceMessage;

typedef struct ZelRoomHistoryEntry
{
    int64_t messageId;
    int64_t timestamp;
    ZelString nick;
    ZelString ofrom;
    int32_t kind; /* as in ZelRoomServiceMessage */
    ZelString body;
} ZelRoomHistoryEntry;

ZelRoomHistoryEntry* ZelRoomHistoryEntryConstruct(ZelRoomHistoryEntry* entry, int64_t messageId,
                                                  int64_t timestamp, const char* nick, const char* ofrom,
                                                  int32_t kind, const char* body, ZelAllocator* allocator);
ZelRoomHistoryEntry* ZelRoomHistoryEntryConstructCopy(ZelRoomHistoryEntry* entry,
                                                      const ZelRoomHistoryEntry* other);
ZelRoomHistoryEntry* ZelRoomHistoryEntryAssign(ZelRoomHistoryEntry* entry, const ZelRoomHistoryEntry* other);
void ZelRoomHistoryEntryDestruct(ZelRoomHistoryEntry* entry);

template <>
struct ZelElementTraits<ZelRoomHistoryEntry>
    : ZelRecordElementTraits<ZelRoomHistoryEntry, ZelRoomHistoryEntryConstructCopy, ZelRoomHistoryEntryAssign,
                             ZelRoomHistoryEntryDestruct>
{
};

typedef ZelVector<ZelRoomHistoryEntry> ZelVector_ZelRoomHistoryEntry;

typedef struct ZelRoomHistory
{
    ZelVector_ZelRoomHistoryEntry entries;
    int32_t count; /* the reply's "count" */
} ZelRoomHistory;

ZelRoomHistory* ZelRoomHistoryConstruct(ZelRoomHistory* history, ZelAllocator* allocator);
ZelRoomHistory* ZelRoomHistoryConstructFromEntries(ZelRoomHistory* history,
                                                   const ZelVector_ZelRoomHistoryEntry* entries,
                                                   int32_t count);
void ZelRoomHistoryDestruct(ZelRoomHistory* history);

typedef struct ZelMessageCursor
{
    ZelString id;
    int64_t position;
} ZelMessageCursor;

ZelMessageCursor* ZelMessageCursorConstruct(ZelMessageCursor* cursor, const char* id, int64_t position,
                                            ZelAllocator* allocator);
ZelMessageCursor* ZelMessageCursorConstructCopy(ZelMessageCursor* cursor, const ZelMessageCursor* other);
ZelMessageCursor* ZelMessageCursorAssign(ZelMessageCursor* cursor, const ZelMessageCursor* other);
void ZelMessageCursorDestruct(ZelMessageCursor* cursor);

template <>
struct ZelElementTraits<ZelMessageCursor>
    : ZelRecordElementTraits<ZelMessageCursor, ZelMessageCursorConstructCopy, ZelMessageCursorAssign,
                             ZelMessageCursorDestruct>
{
};

typedef ZelVector<ZelMessageCursor> ZelVector_ZelMessageCursor;

#endif
