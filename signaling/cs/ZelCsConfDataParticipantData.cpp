/*
 * Keeps the participants of a conference in a table and records each accepted add, change or
 * removal as an item in a result list. One heap entry per participant is reachable through several
 * hash indexes, and Insert_ and Remove_ keep those indexes in step. A received message goes to the
 * shared ZelCsConfDataTableRecvdNotify, which gets its participant behaviour from kOps_;
 * ApplyItem_ then maps an item to the same public add, change and remove functions that other
 * callers can use directly. Adds pass through the shared ZelCsConfDataTableAdd with kAddOps_.
 */
#include "signaling/cs/ZelCsConfDataParticipantData.h"

#include "Zel/Os/ZelLog.h"

#include <string.h>

#define LOG_(level, ...) ZEL_CS_CONF_DATA_LOG_(level, __VA_ARGS__)

namespace
{

typedef ZelCsConfDataParticipant Entry_;
typedef ZelCsConfDataParticipantTable Table_;

const char* C_(const ZelString* text)
{
    return ZelCsConfDataTextOrNull(text);
}

// Frees the entry and its six strings but does not touch the indexes. The entry must have left
// them through Remove_ first, or the caller must empty all of them right afterwards, as the
// table's ClearAll does; otherwise they keep pointers to freed memory.
void EntryDestroy_(Entry_* e)
{
    ZelString* texts[] = {&e->altId, &e->endpointId, &e->participantUri, &e->userId, &e->focusId, &e->originId};
    for (ZelString* text : texts)
        ZelStringDestruct(text);
    ZelAllocatorDeallocate(e->allocator, e, sizeof(*e));
}

// Builds an entry that is in no index yet, with its strings constructed from the arguments;
// returns NULL when memory or a string cannot be had. The client type, clearance, job and block
// flags stay zero for the caller to fill in.
Entry_* EntryConstruct_(Table_* table, const ZelString* altId, const ZelString* participantUri,
                        const ZelString* focusId, const ZelString* originId, const ZelString* endpointId,
                        const ZelString* userId)
{
    Entry_* e = ZelAllocatorNew_<Entry_>(table->allocator);
    if (e == NULL)
        return NULL;
    // Zeroing also leaves membership.table NULL, which Remove_ takes to mean that the entry is in
    // no table.
    memset(e, 0, sizeof(*e));
    e->allocator = table->allocator;
    // The two arrays are matched by position, so a new string has to go into both at the same
    // place, into the count of the loop and into EntryDestroy_.
    ZelString* fields[] = {&e->altId, &e->endpointId, &e->participantUri, &e->userId, &e->focusId, &e->originId};
    const ZelString* values[] = {altId, endpointId, participantUri, userId, focusId, originId};
    bool ok = true;
    // The loop goes on after a failure so that the later strings are constructed too, because
    // EntryDestroy_ destructs all six. If the string at i = 2 fails, those at 3, 4 and 5 become
    // default strings before the entry is destroyed.
    for (size_t i = 0; i < 6; ++i)
        if (ok)
            ok = ZelCsConfDataTextConstruct(fields[i], values[i], table->allocator) != NULL;
        else
            ZelStringConstructDefault(fields[i], table->allocator);
    if (!ok)
    {
        EntryDestroy_(e);
        return NULL;
    }
    return e;
}

// An entry without a focusId is a direct participant. This decides whether it is indexed by
// participantUri or by focusId.
bool Direct_(const Entry_* e)
{
    return ZelStringLength(&e->focusId) == 0;
}

// Puts the entry into three of the four indexes or into none: a failure at a later index erases
// the nodes already made. On failure *holder is the entry that already has the same altId, if the
// index reported one, and NULL for any other cause, so a caller can tell a possible replacement
// from a refusal.
ZelBool Insert_(Table_* table, Entry_* e, Entry_** holder)
{
    void* other = NULL;
    *holder = NULL;
    ZelCsConfDataIndexNode* byAltId = ZelCsConfDataIndexInsert(&table->byAltId, &e->altId, e, &other);
    if (byAltId == NULL)
    {
        *holder = static_cast<Entry_*>(other);
        return ZEL_FALSE;
    }
    /* A clash here is no replacement: another participant holds the endpoint. */
    ZelCsConfDataIndexNode* byEndpoint = ZelCsConfDataIndexInsert(&table->byEndpoint, &e->endpointId, e, NULL);
    // Say a1 holds endpoint e1 and a2 arrives with e1 as well: a2 has just entered byAltId, is
    // refused here and is taken out of byAltId again, while a1 stays as it was.
    if (byEndpoint == NULL)
    {
        ZelHashMapErase(&table->byAltId, byAltId);
        return ZEL_FALSE;
    }
    // A participantUri may belong to one direct entry only, so a second one is refused. Many
    // entries can share a focusId, hence the multi insert.
    ZelCsConfDataIndexNode* third = Direct_(e)
                                        ? ZelCsConfDataIndexInsert(&table->byParticipant, &e->participantUri, e, NULL)
                                        : ZelCsConfDataIndexInsertMulti(&table->byFocus, &e->focusId, e);
    if (third == NULL)
    {
        ZelHashMapErase(&table->byEndpoint, byEndpoint);
        ZelHashMapErase(&table->byAltId, byAltId);
        return ZEL_FALSE;
    }
    // Keeping the nodes lets Remove_ erase without a lookup. In byFocus this matters most, since
    // the key alone does not tell which of several entries is meant. Just one of the last two
    // nodes is set.
    e->membership = {table, byAltId, byEndpoint, Direct_(e) ? third : NULL, Direct_(e) ? NULL : third};
    return ZEL_TRUE;
}

// Takes the entry out of its indexes without freeing it. An entry in no table counts as success,
// so a repeated call does nothing; one that belongs to a different table is refused and left
// alone.
ZelBool Remove_(Table_* table, Entry_* e)
{
    if (e->membership.table == NULL)
        return ZEL_TRUE;
    if (e->membership.table != table)
        return ZEL_FALSE;
    ZelHashMapErase(&table->byAltId, e->membership.byAltId);
    ZelHashMapErase(&table->byEndpoint, e->membership.byEndpoint);
    if (e->membership.byParticipant != NULL)
        ZelHashMapErase(&table->byParticipant, e->membership.byParticipant);
    if (e->membership.byFocus != NULL)
        ZelHashMapErase(&table->byFocus, e->membership.byFocus);
    e->membership = {};
    return ZEL_TRUE;
}

ZelBool AppendAdd_(ZelCsConfDataItemList* list, const Entry_* e)
{
    // The entry keeps its flags as uint8_t while the list function takes ZelBool pointers, so they
    // are copied into an array of the right type.
    ZelBool flags[] = {e->videoBlocked, e->audioBlocked, e->shareBlocked};
    return ZelCsConfDataMessageParticipantListAdd(list, ZEL_CS_CONF_DATA_ITEM_ADD, &e->altId, &e->endpointId,
                                                  &e->userId, &e->clientType, &e->clearance, &e->job, &flags[0],
                                                  &flags[1], &flags[2], &e->participantUri);
}

ZelBool AppendRemove_(ZelCsConfDataItemList* list, const ZelString* altId)
{
    return ZelCsConfDataMessageParticipantListAdd(list, ZEL_CS_CONF_DATA_ITEM_REMOVE, altId, NULL, NULL, NULL, NULL,
                                                  NULL, NULL, NULL, NULL, NULL);
}

/* The entry checked for a change or removal, or NULL (logged) when the request may not touch it. */
Entry_* Checked_(Table_* table, const char* op, const char* verb, const ZelString* altId,
                 const ZelString* participantId, const ZelString* focusId, ZelBool directOnly, bool* absent)
{
    *absent = false;
    Entry_* e = static_cast<Entry_*>(ZelCsConfDataIndexFind(&table->byAltId, altId));
    if (e == NULL)
    {
        *absent = true;
        return NULL;
    }
    // A NULL participantId skips this test. Otherwise it must equal the entry's participantUri, so
    // one participant cannot act on the entry of another.
    if (participantId != NULL && !ZelStringEqual(participantId, &e->participantUri))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "%s: Participant %s request from wrong participantId: %s.", op, verb, C_(altId));
        return NULL;
    }
    if (!ZelCsConfDataIdMatches(focusId, &e->focusId))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "%s: Participant %s request from wrong focusId: %s.", op, verb, C_(altId));
        return NULL;
    }
    // Applies only when no focusId is given: directOnly then limits the request to entries that
    // were stored without a focus.
    if (focusId == NULL && directOnly && !Direct_(e))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "%s: Participant %s request for indrect participant: %s.", op, verb, C_(altId));
        return NULL;
    }
    return e;
}

// Applies one received item to the table and returns its type, or -1 when it cannot be read.
// *applied is written for add, remove and change alone; for another type it keeps the value the
// caller gave it.
int32_t ApplyItem_(void* t, const ZelCsConfDataItemList* items, uint32_t index, const ZelString* focusId,
                   const ZelString* originId, ZelCsConfDataItemList* resultList, ZelBool* applied)
{
    Table_* table = static_cast<Table_*>(t);
    int32_t type = 0;
    const ZelString *altId, *endpointId, *userId, *uri;
    const int32_t *clientType, *clearance, *job;
    const uint8_t *video, *audio, *share;
    if (!ZelCsConfDataMessageParticipantListGetInfo(items, index, &type, &altId, &endpointId, &userId, &clientType,
                                                    &clearance, &job, &video, &audio, &share, &uri))
        return -1;
    // An absent flag must stay apart from a false one, because a change leaves absent flags as
    // they are. The array holds the converted values, and v, a and s point into it or are NULL: a
    // video element of 0 gives v pointing at false, a missing one gives v NULL.
    ZelBool flags[] = {video ? *video : ZEL_FALSE, audio ? *audio : ZEL_FALSE, share ? *share : ZEL_FALSE};
    const ZelBool* v = video ? &flags[0] : NULL;
    const ZelBool* a = audio ? &flags[1] : NULL;
    const ZelBool* s = share ? &flags[2] : NULL;
    if (type == ZEL_CS_CONF_DATA_ITEM_ADD)
        *applied = ZelCsConfDataParticipantDataAddWithResultList(table, altId, uri, focusId, originId, endpointId,
                                                                 userId, clientType, clearance, job, v, a, s,
                                                                 resultList);
    else if (type == ZEL_CS_CONF_DATA_ITEM_REMOVE)
        *applied = ZelCsConfDataParticipantDataRemoveWithResultList(table, altId, focusId, ZEL_FALSE, resultList);
    else if (type == ZEL_CS_CONF_DATA_ITEM_CHANGE)
        *applied = ZelCsConfDataParticipantDataChangeWithResultList(table, altId, clearance, job, v, a, s, NULL,
                                                                    focusId, ZEL_FALSE, resultList);
    return type;
}

ZelBool ClearFocus_(void* table, const ZelString* focusId, ZelCsConfDataItemList* resultList)
{
    return ZelCsConfDataParticipantDataClearWithResultList(static_cast<Table_*>(table), NULL, focusId, resultList);
}

void ClearAll_(void* table)
{
    ZelCsConfDataParticipantTableClearAll(static_cast<Table_*>(table));
}

// The members are matched by position. The wrappers cast the untyped pointers of the shared add
// code back to Table_ and Entry_, so this struct may only be used with a participant table and its
// entries.
const ZelCsConfDataAddOps kAddOps_ = {
    "ZelCsConfDataParticipantDataAddWithResultList",
    "Participant",
    "participant",
    "%s: Error replacing %s: %s,, restoring old info",
    [](void* t, void* e, void** holder) {
        return Insert_(static_cast<Table_*>(t), static_cast<Entry_*>(e), reinterpret_cast<Entry_**>(holder));
    },
    [](void* t, void* e) { return Remove_(static_cast<Table_*>(t), static_cast<Entry_*>(e)); },
    [](void* e) { EntryDestroy_(static_cast<Entry_*>(e)); },
    [](ZelCsConfDataItemList* list, const void* e, const void*) {
        return AppendAdd_(list, static_cast<const Entry_*>(e));
    }};

// Also matched by position: log names first, then the message accessors for participants, then the
// callbacks that clear the table, clear one focus and apply an item.
const ZelCsConfDataNotifyOps kOps_ = {"ConfDataParticipantDataRecvdNotify",
                                      "participant",
                                      "participants",
                                      ZelCsConfDataMessageGetParticipantTableFull,
                                      ZelCsConfDataMessageGetParticipantTable,
                                      ZelCsConfDataMessageAddParticipantTable,
                                      ClearAll_,
                                      ClearFocus_,
                                      ApplyItem_};

} // namespace

// Prepares caller-provided memory; a NULL allocator selects the default malloc one. On NULL the
// indexes built so far are already destructed, so the table must not be passed to Destruct.
ZelCsConfDataParticipantTable* ZelCsConfDataParticipantTableConstruct(ZelCsConfDataParticipantTable* table,
                                                                      ZelAllocator* allocator)
{
    if (table == NULL)
        return NULL;
    memset(table, 0, sizeof(*table));
    table->allocator = allocator != NULL ? allocator : ZelMallocAllocatorGetDefault();
    ZelCsConfDataIndex* indexes[] = {&table->byAltId, &table->byEndpoint, &table->byParticipant, &table->byFocus};
    for (size_t i = 0; i < 4; ++i)
        if (ZelCsConfDataIndexConstruct(indexes[i], table->allocator) == NULL)
        {
            // Unwinds only what was built: if index 2 fails, the loop destructs 1 and then 0.
            while (i-- > 0)
                ZelHashMapDestruct(indexes[i]);
            return NULL;
        }
    return table;
}

// Frees the entries and empties the indexes without writing result items. The walk uses byAltId
// because Insert_ puts every entry there under a unique key, so each is freed once; walking a
// second index as well would free entries twice.
void ZelCsConfDataParticipantTableClearAll(ZelCsConfDataParticipantTable* table)
{
    for (ZelCsConfDataIndexNode* n = ZelHashMapBegin(&table->byAltId); n != ZelHashMapEnd(&table->byAltId); n = n->next)
        EntryDestroy_(static_cast<Entry_*>(n->element.value));
    ZelHashMapClear(&table->byAltId);
    ZelHashMapClear(&table->byEndpoint);
    ZelHashMapClear(&table->byParticipant);
    ZelHashMapClear(&table->byFocus);
}

void ZelCsConfDataParticipantTableDestruct(ZelCsConfDataParticipantTable* table)
{
    // The entries have to go first, since they are found through byAltId and the indexes hold
    // plain pointers to them.
    ZelCsConfDataParticipantTableClearAll(table);
    ZelHashMapDestruct(&table->byFocus);
    ZelHashMapDestruct(&table->byParticipant);
    ZelHashMapDestruct(&table->byEndpoint);
    ZelHashMapDestruct(&table->byAltId);
}

ZelBool ZelCsConfDataParticipantDataRecvdNotify(ZelCsConfDataParticipantTable* table,
                                                const ZelCsConfDataMessage* message, const ZelString* focusId,
                                                const ZelString* originId, ZelCsConfDataMessage* resultMessage,
                                                ZelBool* updated)
{
    return ZelCsConfDataTableRecvdNotify(&kOps_, __FILE__, table, message, focusId, originId, resultMessage,
                                         updated);
}

// Creates an entry and hands it to the shared add code, which works through kAddOps_. The
// arguments tested below are required; userId, focusId and originId may be NULL, and without a
// focusId the participant becomes a direct one.
ZelBool ZelCsConfDataParticipantDataAddWithResultList(
    ZelCsConfDataParticipantTable* table, const ZelString* altId, const ZelString* participantUri,
    const ZelString* focusId, const ZelString* originId, const ZelString* endpointId, const ZelString* userId,
    const ZelCsConfDataClientType* clientType, const ZelCsConfDataClearance* clearance, const ZelCsConfDataJob* job,
    const ZelBool* videoBlocked, const ZelBool* audioBlocked, const ZelBool* shareBlocked,
    ZelCsConfDataItemList* resultList)
{
    static const char* const op = "ZelCsConfDataParticipantDataAddWithResultList";
    if (table == NULL || resultList == NULL || altId == NULL || participantUri == NULL || endpointId == NULL ||
        clientType == NULL || clearance == NULL || job == NULL || videoBlocked == NULL || audioBlocked == NULL ||
        shareBlocked == NULL)
        return ZEL_FALSE;
    const char* a = ZelStringCStr(altId);
    Entry_* e = EntryConstruct_(table, altId, participantUri, focusId, originId, endpointId, userId);
    if (e == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error creating participant object for: %s.", op, a);
        return ZEL_FALSE;
    }
    // These fields are set before the hand-over because AppendAdd_ reads them from the entry to
    // write the result item.
    e->clientType = *clientType;
    e->clearance = *clearance;
    e->job = *job;
    e->videoBlocked = *videoBlocked ? 1 : 0;
    e->audioBlocked = *audioBlocked ? 1 : 0;
    e->shareBlocked = *shareBlocked ? 1 : 0;
    // From here the entry belongs to the shared add code, which has the destroy callback. After a
    // failure it must be neither used nor freed here.
    if (!ZelCsConfDataTableAdd(&kAddOps_, __FILE__, table, e, a, resultList, NULL))
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Participant added: %s, %s, %s, %s, %s, %s, %d, %d, %d, %s", op, a,
         ZelStringCStr(&e->endpointId), ZelStringCStr(&e->userId), ZelCsConfDataClientTypeToText(e->clientType),
         ZelCsConfDataClearanceToText(e->clearance), ZelCsConfDataJobToText(e->job), e->videoBlocked,
         e->audioBlocked, e->shareBlocked, ZelStringCStr(&e->participantUri));
    return ZEL_TRUE;
}

// Changes clearance, job and the block flags of an existing participant; a NULL pointer leaves its
// field alone. No indexed field can change here, so the indexes need no update. An unknown altId
// is a failure, unlike in a removal.
ZelBool ZelCsConfDataParticipantDataChangeWithResultList(
    ZelCsConfDataParticipantTable* table, const ZelString* altId, const ZelCsConfDataClearance* clearance,
    const ZelCsConfDataJob* job, const ZelBool* videoBlocked, const ZelBool* audioBlocked,
    const ZelBool* shareBlocked, const ZelString* participantId, const ZelString* focusId, ZelBool directOnly,
    ZelCsConfDataItemList* resultList)
{
    static const char* const op = "ConfDataParticipantDataChangeWithResultList";
    if (table == NULL || resultList == NULL)
        return ZEL_FALSE;
    if (altId == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s: Participant info can not be changed due to invalid information.", op);
        return ZEL_FALSE;
    }
    bool absent = false;
    Entry_* e = Checked_(table, op, "change", altId, participantId, focusId, directOnly, &absent);
    if (e == NULL)
    {
        if (absent)
            LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Participant info can not be changed because it doesn't exist: %s.", op,
                 C_(altId));
        return ZEL_FALSE;
    }
    // The result item is written before the entry is touched, so when this fails the table and the
    // list still agree. It carries only the values that were given.
    if (!ZelCsConfDataMessageParticipantListAdd(resultList, ZEL_CS_CONF_DATA_ITEM_CHANGE, altId, NULL, NULL, NULL,
                                                clearance, job, videoBlocked, audioBlocked, shareBlocked, NULL))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error adding participant to result list: %s", op, C_(altId));
        return ZEL_FALSE;
    }
    const char* a = C_(altId);
    if (clearance != NULL)
    {
        e->clearance = *clearance;
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Clearance updated: %s - %s", op, a, ZelCsConfDataClearanceToText(e->clearance));
    }
    if (job != NULL)
    {
        e->job = *job;
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Job updated: %s - %s", op, a, ZelCsConfDataJobToText(e->job));
    }
    const ZelBool* given[] = {videoBlocked, audioBlocked, shareBlocked};
    uint8_t* fields[] = {&e->videoBlocked, &e->audioBlocked, &e->shareBlocked};
    const char* names[] = {"videoBlocked", "audioBlocked", "shareBlocked"};
    for (size_t k = 0; k < 3; ++k)
        if (given[k] != NULL)
        {
            *fields[k] = *given[k] ? 1 : 0;
            LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Participant %s updated: %s - %d", op, names[k], a, *fields[k]);
        }
    return ZEL_TRUE;
}

// Removes one participant and reports it. An unknown altId returns true with nothing added to the
// list, as the wanted state already holds; an entry that Checked_ refuses returns false.
ZelBool ZelCsConfDataParticipantDataRemoveWithResultList(ZelCsConfDataParticipantTable* table, const ZelString* altId,
                                                         const ZelString* focusId, ZelBool directOnly,
                                                         ZelCsConfDataItemList* resultList)
{
    static const char* const op = "ConfDataParticipantDataRemoveWithResultList";
    if (table == NULL || resultList == NULL)
        return ZEL_FALSE;
    if (altId == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s: Participant can not be removed due to invalid information.", op);
        return ZEL_FALSE;
    }
    bool absent = false;
    Entry_* e = Checked_(table, op, "remove", altId, NULL, focusId, directOnly, &absent);
    if (e == NULL)
    {
        if (!absent)
            return ZEL_FALSE;
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Participant already doesn't exist: %s.", op, C_(altId));
        return ZEL_TRUE;
    }
    if (!AppendRemove_(resultList, altId))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error adding participant remove to result list: %s", op, C_(altId));
        return ZEL_FALSE;
    }
    if (!Remove_(table, e))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error removing participant: %s", op, C_(altId));
        // Takes back the removal item appended just above, so the list does not announce a
        // participant that is still in the table.
        ZelCsConfDataMessageListRemoveAt(resultList, ZelCsConfDataMessageListGetCount(resultList) - 1);
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Participant removed: %s", op, C_(altId));
    EntryDestroy_(e);
    return ZEL_TRUE;
}

// Removes the direct participant whose participantUri is participantId, the participants of
// focusId, or both. With both NULL, or with no match, it returns true and adds nothing.
ZelBool ZelCsConfDataParticipantDataClearWithResultList(ZelCsConfDataParticipantTable* table,
                                                        const ZelString* participantId, const ZelString* focusId,
                                                        ZelCsConfDataItemList* resultList)
{
    static const char* const op = "ConfDataParticipantDataClearWithResultList";
    if (table == NULL || resultList == NULL)
        return ZEL_FALSE;
    // Matches are gathered first because Remove_ erases nodes from the very indexes being
    // searched. No entry can be gathered twice: direct ones are in byParticipant and the others in
    // byFocus, never in both, so the loop below frees each once.
    ZelVector<void*> taken;
    ZelVectorConstructDefault(&taken, table->allocator);
    if (participantId != NULL)
    {
        void* direct = ZelCsConfDataIndexFind(&table->byParticipant, participantId);
        if (direct != NULL)
            ZelVectorPushBack(&taken, &direct);
    }
    if (focusId != NULL)
    {
        ZelCsConfDataIndexCollect(&table->byFocus, focusId, &taken);
    }
    for (void** p = taken.begin; p != taken.end; ++p)
        Remove_(table, static_cast<Entry_*>(*p));
    for (void** p = taken.begin; p != taken.end; ++p)
    {
        Entry_* e = static_cast<Entry_*>(*p);
        // The altId is read from the entry, so the item and the log line must come before
        // EntryDestroy_. A failed append is logged, and the participant is still removed.
        if (!AppendRemove_(resultList, &e->altId))
            LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error adding participant remove to result list: %s", op,
                 ZelStringCStr(&e->altId));
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Participant removed: %s", op, ZelStringCStr(&e->altId));
        EntryDestroy_(e);
    }
    ZelVectorDestruct(&taken);
    return ZEL_TRUE;
}
