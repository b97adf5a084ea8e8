#include "model/session/ZelRoomService.h"

#include "Zel/Os/ZelSharedHandle.h"
#include "Zel/Os/ZelTime.h"
#include "model/ZelRecordMembers.h"
#include "schemas/Props/ZelSchemaProps.h"

/* Builds strings[i] from texts[i] in order; on failure destroys those already built. */
static bool ConstructTexts_(ZelString* const* strings, const char* const* texts, int count,
                            ZelAllocator* allocator)
{
    for (int i = 0; i < count; ++i)
    {
        if (ZelStringConstructCStr(strings[i], texts[i] != NULL ? texts[i] : "", allocator) == NULL)
        {
            while (i-- > 0)
                ZelStringDestruct(strings[i]);
            return false;
        }
    }
    return true;
}

static void DestructTexts_(ZelString* const* strings, int count)
{
    for (int i = count; i-- > 0;)
        ZelStringDestruct(strings[i]);
}

/* Wraps a record built from the allocator; on failure the deleter takes it back. */
static ZelSharedPtr* Wrap_(ZelSharedPtr* handle, void* record, ZelSharedPtrDeleter deleter,
                           ZelAllocator* allocator)
{
    return ZelSharedHandle<>::Wrap(handle, record, deleter, allocator);
}

static const ZelRoomServiceOccupant* Occupant_(const ZelSharedPtr* handle)
{
    return static_cast<const ZelRoomServiceOccupant*>(handle->object);
}

static void OccupantDelete_(void* object, ZelAllocator* allocator)
{
    ZelRoomServiceOccupant* o = static_cast<ZelRoomServiceOccupant*>(object);
    ZelSharedPtr_ZelComponentPropertiesDestruct(&o->properties);
    ZelString* const strings[] = {&o->nick, &o->roomJid, &o->userBareJid, &o->userJid, &o->name};
    DestructTexts_(strings, 5);
    ZelAllocatorDeallocate(allocator, o, sizeof *o);
}

ZelSharedPtr* ZelRoomServiceOccupantConstruct(ZelSharedPtr* handle, const ZelString* nick,
                                              const ZelString* roomJid, const ZelString* userBareJid,
                                              const ZelString* userJid, const ZelString* name,
                                              const ZelSharedPtr* properties, ZelAllocator* allocator)
{
    ZelRoomServiceOccupant* o = ZelAllocatorNew_<ZelRoomServiceOccupant>(allocator);
    if (o == NULL)
        return NULL;
    ZelString* const strings[] = {&o->nick, &o->roomJid, &o->userBareJid, &o->userJid, &o->name};
    const ZelString* const given[] = {nick, roomJid, userBareJid, userJid, name};
    for (int i = 0; i < 5; ++i)
    {
        ZelString* built = given[i] != NULL ? ZelStringConstructCopy(strings[i], given[i])
                                            : ZelStringConstructDefault(strings[i], allocator);
        if (built == NULL)
        {
            DestructTexts_(strings, i);
            ZelAllocatorDeallocate(allocator, o, sizeof *o);
            return NULL;
        }
    }
    if (properties != NULL)
        ZelSharedPtr_ZelComponentPropertiesConstructCopy(&o->properties, properties);
    else if (ZelSharedPtr_ZelComponentPropertiesConstructDefault(&o->properties, allocator) == NULL)
    {
        DestructTexts_(strings, 5);
        ZelAllocatorDeallocate(allocator, o, sizeof *o);
        return NULL;
    }
    return Wrap_(handle, o, OccupantDelete_, allocator);
}

const ZelString* ZelRoomServiceOccupantGetNick(const ZelSharedPtr* h)
{
    return &Occupant_(h)->nick;
}
const ZelString* ZelRoomServiceOccupantGetRoomJid(const ZelSharedPtr* h)
{
    return &Occupant_(h)->roomJid;
}
const ZelString* ZelRoomServiceOccupantGetUserBareJid(const ZelSharedPtr* h)
{
    return &Occupant_(h)->userBareJid;
}
const ZelString* ZelRoomServiceOccupantGetUserJid(const ZelSharedPtr* h)
{
    return &Occupant_(h)->userJid;
}
const ZelString* ZelRoomServiceOccupantGetName(const ZelSharedPtr* h)
{
    return &Occupant_(h)->name;
}
const ZelSharedPtr* ZelRoomServiceOccupantGetProperties(const ZelSharedPtr* h)
{
    return &Occupant_(h)->properties;
}

static const ZelRoomServiceParticipant* Participant_(const ZelSharedPtr* handle)
{
    return static_cast<const ZelRoomServiceParticipant*>(handle->object);
}

static void ParticipantDelete_(void* object, ZelAllocator* allocator)
{
    ZelRoomServiceParticipant* p = static_cast<ZelRoomServiceParticipant*>(object);
    ZelStringDestruct(&p->presence.status);
    ZelSharedPtrDestruct(&p->occupant);
    ZelAllocatorDeallocate(allocator, p, sizeof *p);
}

ZelSharedPtr* ZelRoomServiceParticipantConstruct(ZelSharedPtr* handle, const ZelSharedPtr* occupant,
                                                 ZelRoomClearance clearance,
                                                 const ZelContactPresence* presence, ZelAllocator* allocator)
{
    ZelRoomServiceParticipant* p = ZelAllocatorNew_<ZelRoomServiceParticipant>(allocator);
    if (p == NULL)
        return NULL;
    ZelSharedPtrConstructCopy(&p->occupant, occupant);
    p->clearance = clearance;
    if (ZelContactPresenceConstructCopy(&p->presence, presence) == NULL)
    {
        ZelSharedPtrDestruct(&p->occupant);
        ZelAllocatorDeallocate(allocator, p, sizeof *p);
        return NULL;
    }
    return Wrap_(handle, p, ParticipantDelete_, allocator);
}

const ZelSharedPtr* ZelRoomServiceParticipantGetOccupant(const ZelSharedPtr* h)
{
    return &Participant_(h)->occupant;
}
const ZelString* ZelRoomServiceParticipantGetNick(const ZelSharedPtr* h)
{
    return ZelRoomServiceOccupantGetNick(&Participant_(h)->occupant);
}
const ZelString* ZelRoomServiceParticipantGetRoomJid(const ZelSharedPtr* h)
{
    return ZelRoomServiceOccupantGetRoomJid(&Participant_(h)->occupant);
}
const ZelString* ZelRoomServiceParticipantGetUserBareJid(const ZelSharedPtr* h)
{
    return ZelRoomServiceOccupantGetUserBareJid(&Participant_(h)->occupant);
}
const ZelString* ZelRoomServiceParticipantGetUserJid(const ZelSharedPtr* h)
{
    return ZelRoomServiceOccupantGetUserJid(&Participant_(h)->occupant);
}
const ZelString* ZelRoomServiceParticipantGetName(const ZelSharedPtr* h)
{
    return ZelRoomServiceOccupantGetName(&Participant_(h)->occupant);
}
const ZelSharedPtr* ZelRoomServiceParticipantGetProperties(const ZelSharedPtr* h)
{
    return ZelRoomServiceOccupantGetProperties(&Participant_(h)->occupant);
}
ZelRoomClearance ZelRoomServiceParticipantGetClearance(const ZelSharedPtr* h)
{
    return (ZelRoomClearance)Participant_(h)->clearance;
}
const ZelContactPresence* ZelRoomServiceParticipantGetPresence(const ZelSharedPtr* h)
{
    return &Participant_(h)->presence;
}

static ZelRoomServiceMessage* Message_(const ZelSharedPtr* handle)
{
    return static_cast<ZelRoomServiceMessage*>(handle->object);
}

static void MessageDelete_(void* object, ZelAllocator* allocator)
{
    ZelRoomServiceMessage* m = static_cast<ZelRoomServiceMessage*>(object);
    ZelString* const strings[] = {&m->nick, &m->ofrom, &m->body};
    DestructTexts_(strings, 3);
    ZelAllocatorDeallocate(allocator, m, sizeof *m);
}

ZelSharedPtr* ZelRoomServiceMessageConstruct(ZelSharedPtr* handle, int64_t id, const char* nick,
                                             const char* ofrom, const char* body, int32_t kind,
                                             const int64_t* timestamp, ZelAllocator* allocator)
{
    ZelRoomServiceMessage* m = ZelAllocatorNew_<ZelRoomServiceMessage>(allocator);
    if (m == NULL)
        return NULL;
    ZelString* const strings[] = {&m->nick, &m->ofrom, &m->body};
    const char* const texts[] = {nick, ofrom, body};
    if (!ConstructTexts_(strings, texts, 3, allocator))
    {
        ZelAllocatorDeallocate(allocator, m, sizeof *m);
        return NULL;
    }
    m->id = id;
    m->kind = kind;
    m->timestamp = timestamp != NULL ? *timestamp : ZelTimeGetCurrentWallTime();
    m->activeChatState = 0;
    return Wrap_(handle, m, MessageDelete_, allocator);
}

int64_t ZelRoomServiceMessageGetId(const ZelSharedPtr* h)
{
    return Message_(h)->id;
}
const ZelString* ZelRoomServiceMessageGetNick(const ZelSharedPtr* h)
{
    return Message_(h)->nick.size ? &Message_(h)->nick : NULL;
}
const ZelString* ZelRoomServiceMessageGetOfrom(const ZelSharedPtr* h)
{
    return Message_(h)->ofrom.size ? &Message_(h)->ofrom : NULL;
}
const ZelString* ZelRoomServiceMessageGetBody(const ZelSharedPtr* h)
{
    return &Message_(h)->body;
}
int32_t ZelRoomServiceMessageGetKind(const ZelSharedPtr* h)
{
    return Message_(h)->kind;
}
const int64_t* ZelRoomServiceMessageGetTimestamp(const ZelSharedPtr* h)
{
    return &Message_(h)->timestamp;
}
ZelBool ZelRoomServiceMessageGetActiveChatState(const ZelSharedPtr* h)
{
    return Message_(h)->activeChatState ? ZEL_TRUE : ZEL_FALSE;
}

void ZelRoomServiceMessageSetActiveChatState(ZelSharedPtr* handle, ZelBool value)
{
    Message_(handle)->activeChatState = value ? 1 : 0;
}

ZelRoomHistoryEntry* ZelRoomHistoryEntryConstruct(ZelRoomHistoryEntry* entry, int64_t messageId,
                                                  int64_t timestamp, const char* nick, const char* ofrom,
                                                  int32_t kind, const char* body, ZelAllocator* allocator)
{
    ZelString* const strings[] = {&entry->nick, &entry->ofrom, &entry->body};
    const char* const texts[] = {nick, ofrom, body};
    if (!ConstructTexts_(strings, texts, 3, allocator))
        return NULL;
    entry->messageId = messageId;
    entry->timestamp = timestamp;
    entry->kind = kind;
    return entry;
}

typedef ZelRecordMembers<ZelRoomHistoryEntry, &ZelRoomHistoryEntry::nick, &ZelRoomHistoryEntry::ofrom,
                         &ZelRoomHistoryEntry::body, &ZelRoomHistoryEntry::messageId,
                         &ZelRoomHistoryEntry::timestamp, &ZelRoomHistoryEntry::kind>
    HistoryEntryMembers_;

ZelRoomHistoryEntry* ZelRoomHistoryEntryConstructCopy(ZelRoomHistoryEntry* entry,
                                                      const ZelRoomHistoryEntry* other)
{
    return HistoryEntryMembers_::ConstructCopy(entry, other);
}

ZelRoomHistoryEntry* ZelRoomHistoryEntryAssign(ZelRoomHistoryEntry* entry, const ZelRoomHistoryEntry* other)
{
    return HistoryEntryMembers_::Assign(entry, other);
}

void ZelRoomHistoryEntryDestruct(ZelRoomHistoryEntry* entry)
{
    HistoryEntryMembers_::Destruct(entry);
}

ZelRoomHistory* ZelRoomHistoryConstruct(ZelRoomHistory* history, ZelAllocator* allocator)
{
    ZelVectorConstructDefault(&history->entries, allocator);
    history->count = 0;
    return history;
}

ZelRoomHistory* ZelRoomHistoryConstructFromEntries(ZelRoomHistory* history,
                                                   const ZelVector_ZelRoomHistoryEntry* entries,
                                                   int32_t count)
{
    if (ZelVectorConstructCopy(&history->entries, entries) == NULL)
        return NULL;
    history->count = count;
    return history;
}

void ZelRoomHistoryDestruct(ZelRoomHistory* history)
{
    ZelVectorDestruct(&history->entries);
}

ZelMessageCursor* ZelMessageCursorConstruct(ZelMessageCursor* cursor, const char* id, int64_t position,
                                            ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&cursor->id, id != NULL ? id : "", allocator) == NULL)
        return NULL;
    cursor->position = position;
    return cursor;
}

typedef ZelRecordMembers<ZelMessageCursor, &ZelMessageCursor::id, &ZelMessageCursor::position> CursorMembers_;

ZelMessageCursor* ZelMessageCursorConstructCopy(ZelMessageCursor* cursor, const ZelMessageCursor* other)
{
    return CursorMembers_::ConstructCopy(cursor, other);
}

ZelMessageCursor* ZelMessageCursorAssign(ZelMessageCursor* cursor, const ZelMessageCursor* other)
{
    return CursorMembers_::Assign(cursor, other);
}

void ZelMessageCursorDestruct(ZelMessageCursor* cursor)
{
    CursorMembers_::Destruct(cursor);
}
