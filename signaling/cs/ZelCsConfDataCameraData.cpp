/*
 * Stores the cameras or the recorders of a conference, applies add, change and remove items to
 * them, and reports each applied item in a result list. A table's recorder flag selects the
 * message functions, the log wording and the status counting; the rest is shared. Entries are
 * owned by the table and found through a primary index by altId and id, and through one of two
 * secondary indexes by participant or focus. A received message reaches ApplyItem_ through the
 * operation tables, while the public functions at the end call the same helpers directly. The file
 * takes no lock.
 */
#include "signaling/cs/ZelCsConfDataCameraData.h"

#include "Zel/Os/ZelLog.h"
#include "signaling/cs/ZelCsConfDataRecorderData.h"

/* Recorders run this code too: a line names the source file of the table it concerns. */
#define LOG_(table, level, ...)                                                                              \
    ZelLogPrintf((level), ZelCsConfDataGetLogCategory(), (table)->logFile, __LINE__, __func__, __VA_ARGS__)

namespace
{

typedef ZelCsConfDataCamera Entry_;
typedef ZelCsConfDataCameraTable Table_;

const char* Noun_(const Table_* table)
{
    return table->recorder ? "Recorder" : "Camera";
}

const char* Lower_(const Table_* table)
{
    return table->recorder ? "recorder" : "camera";
}

const char* C_(const ZelString* text)
{
    return ZelCsConfDataTextOrNull(text);
}

/* The length of altId leads the key, so (a-b, c) and (a, b-c) stay two entries. */
ZelString* KeyConstruct_(ZelString* key, const ZelString* altId, const ZelString* id, ZelAllocator* allocator)
{
    // The pair (a-b, c) becomes 3:a-b-c and (a, b-c) becomes 1:a-b-c. Participant and focus are
    // not part of the key, so an add with the same pair replaces the entry whatever its focus.
    return ZelStringConstructFormatted(key, allocator, "%u:%s-%s", (unsigned)ZelStringLength(altId),
                                       ZelStringCStr(altId), ZelStringCStr(id));
}

// Frees the strings and the entry but touches neither the indexes nor the counters. The caller has
// to unfile the entry and settle its counts first, or drop the indexes right afterwards as the
// clearing of a whole table does.
void EntryDestroy_(Entry_* entry)
{
    ZelString* texts[] = {&entry->altId, &entry->participantId, &entry->focusId, &entry->originId, &entry->cameraId,
                          &entry->name,  &entry->type,          &entry->control, &entry->source,   &entry->status};
    for (ZelString* text : texts)
        ZelStringDestruct(text);
    ZelAllocatorDeallocate(entry->allocator, entry, sizeof(*entry));
}

Entry_* EntryConstruct_(Table_* table, const ZelString* altId, const ZelString* participantId,
                        const ZelString* focusId, const ZelString* originId, const ZelString* id,
                        const ZelString* name, const ZelString* type, const ZelString* control,
                        const ZelString* source, const ZelString* status)
{
    // Only focusId and originId may be null. An entry whose focusId ends up empty is later filed
    // by participant.
    if (altId == NULL || participantId == NULL || id == NULL || name == NULL || type == NULL || control == NULL ||
        source == NULL || status == NULL)
        return NULL;
    Entry_* entry = ZelAllocatorNew_<Entry_>(table->allocator);
    if (entry == NULL)
        return NULL;
    memset(entry, 0, sizeof(*entry));
    entry->allocator = table->allocator;
    // The two arrays are paired by position, so a new field has to go into both at the same place,
    // and into the list in EntryDestroy_ and the loop bound as well.
    ZelString* fields[] = {&entry->altId, &entry->participantId, &entry->focusId, &entry->originId, &entry->cameraId,
                           &entry->name,  &entry->type,          &entry->control, &entry->source,   &entry->status};
    const ZelString* values[] = {altId, participantId, focusId, originId, id, name, type, control, source, status};
    bool ok = true;
    // After the first failure the remaining strings are still given a default construction,
    // because EntryDestroy_ destructs all ten. If the copy at index 3 fails, indexes 4 to 9 become
    // defaults.
    for (size_t i = 0; i < 10; ++i)
        if (ok)
            ok = ZelCsConfDataTextConstruct(fields[i], values[i], table->allocator) != NULL;
        else
            ZelStringConstructDefault(fields[i], table->allocator);
    if (!ok)
    {
        EntryDestroy_(entry);
        return NULL;
    }
    // The flags are kept with the entry so that the same bits that were counted can be subtracted
    // later, even after the status text has changed.
    entry->statusFlags = table->recorder ? ZelCsConfDataRecorderStatusFlags(&entry->status) : 0;
    return entry;
}

// The sign is +1 when an entry starts to count and -1 when it stops. A recorder with both flags
// set counts in both totals. Cameras are not counted.
void CountFlags_(Table_* table, uint32_t flags, int32_t sign)
{
    if (!table->recorder)
        return;
    if (flags & ZEL_CS_CONF_DATA_RECORDER_RECORDING)
        table->recordingCount += sign;
    if (flags & ZEL_CS_CONF_DATA_RECORDER_WEBCASTING)
        table->webcastingCount += sign;
}

/* Files the entry in every index; *holder names the entry that holds its key on that conflict. */
ZelBool Insert_(Table_* table, Entry_* entry, Entry_** holder)
{
    *holder = NULL;
    ZelString key;
    if (KeyConstruct_(&key, &entry->altId, &entry->cameraId, table->allocator) == NULL)
        return ZEL_FALSE;
    void* other = NULL;
    // A failed insert leaves the existing entry in other when the key is taken. If it stays null,
    // the failure had another cause and there is nothing to replace.
    ZelCsConfDataIndexNode* primary = ZelCsConfDataIndexInsert(&table->primary, &key, entry, &other);
    ZelStringDestruct(&key);
    if (primary == NULL)
    {
        *holder = static_cast<Entry_*>(other);
        return ZEL_FALSE;
    }
    // An entry is in the primary index and in exactly one secondary index: by participant when it
    // has no focus, otherwise by focus. Clearing by participant therefore does not reach entries
    // that came through a focus.
    bool direct = ZelStringLength(&entry->focusId) == 0;
    ZelCsConfDataIndexNode* second =
        direct ? ZelCsConfDataIndexInsertMulti(&table->byParticipant, &entry->participantId, entry)
               : ZelCsConfDataIndexInsertMulti(&table->byFocus, &entry->focusId, entry);
    if (second == NULL)
    {
        // Takes the first index entry back, so a failed call leaves the table as it was.
        ZelHashMapErase(&table->primary, primary);
        return ZEL_FALSE;
    }
    // Remembering the nodes lets Remove_ erase them directly, without building the key again or
    // searching among entries that share a participant or focus.
    entry->membership = {table, primary, direct ? second : NULL, direct ? NULL : second};
    return ZEL_TRUE;
}

// Only unfiles the entry; the caller still owns it and may file it again, which Add_ uses to
// restore a replaced one. An entry that is in no table counts as removed, and one that belongs to
// another table is refused.
ZelBool Remove_(Table_* table, Entry_* entry)
{
    if (entry->membership.table == NULL)
        return ZEL_TRUE;
    if (entry->membership.table != table)
        return ZEL_FALSE;
    ZelHashMapErase(&table->primary, entry->membership.primary);
    if (entry->membership.byParticipant != NULL)
        ZelHashMapErase(&table->byParticipant, entry->membership.byParticipant);
    if (entry->membership.byFocus != NULL)
        ZelHashMapErase(&table->byFocus, entry->membership.byFocus);
    // Clearing the membership marks the entry as unfiled; without it a second removal would erase
    // nodes that no longer exist.
    entry->membership = {};
    return ZEL_TRUE;
}

ZelBool AppendAdd_(const Table_* table, ZelCsConfDataItemList* list, const Entry_* e)
{
    auto add = table->recorder ? ZelCsConfDataMessageRecorderListAdd : ZelCsConfDataMessageCameraListAdd;
    // The values come from the entry's own copies, and participantId goes into the last place,
    // from which ApplyItem_ reads it back as the uri.
    return add(list, ZEL_CS_CONF_DATA_ITEM_ADD, &e->altId, &e->cameraId, &e->name, &e->type, &e->control, &e->source,
               &e->status, &e->participantId);
}

// Takes back the item appended last, so it must be called only after a successful append and
// before anything else is added to the list.
void PopLast_(ZelCsConfDataItemList* list)
{
    ZelCsConfDataMessageListRemoveAt(list, ZelCsConfDataMessageListGetCount(list) - 1);
}

// Builds the new entry completely before touching the table, so bad input or lack of memory leaves
// an existing entry in place. A replacement is reported as a single add, with no remove for the
// old entry, and the old one is freed only when the new one is both filed and reported.
ZelBool Add_(Table_* table, const ZelString* altId, const ZelString* participantId, const ZelString* focusId,
             const ZelString* originId, const ZelString* id, const ZelString* name, const ZelString* type,
             const ZelString* control, const ZelString* source, const ZelString* status,
             ZelCsConfDataItemList* resultList)
{
    if (table == NULL || resultList == NULL)
        return ZEL_FALSE;
    const char* noun = Noun_(table);
    const char* lower = Lower_(table);
    const char* op = table->recorder ? "ZelCsConfDataRecorderDataAddWithResultList" : "ZelCsConfDataCameraDataAddWithResultList";
    Entry_* entry = EntryConstruct_(table, altId, participantId, focusId, originId, id, name, type, control, source,
                                    status);
    if (entry == NULL)
    {
        LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: Error creating %s object for: %s, %s.", op, lower, C_(altId),
             C_(id));
        return ZEL_FALSE;
    }
    const char* a = ZelStringCStr(&entry->altId);
    const char* i = ZelStringCStr(&entry->cameraId);
    /* Recorders report before they are filed, so every failure below takes the item back. */
    if (table->recorder && !AppendAdd_(table, resultList, entry))
    {
        LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: Error adding %s to result list: %s, %s", op, lower, a, i);
        EntryDestroy_(entry);
        return ZEL_FALSE;
    }
    Entry_* old = NULL;
    if (!Insert_(table, entry, &old))
    {
        bool failed = true;
        // With no holder of the key the insert failed for another reason, and the add is given up.
        if (old == NULL)
            LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: Error adding %s: %s, %s.", op, lower, a, i);
        else
        {
            LOG_(table, ZEL_LOGLEVEL_INFO, "%s: %s already exists, replacing: %s, %s.", op, noun, a, i);
            // The key is free once the old entry is unfiled, so the second insert should meet no
            // conflict; its holder is not looked at.
            Entry_* ignored = NULL;
            if (!Remove_(table, old))
            {
                LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: Error removing conflicting %s from table: %s, %s", op,
                     lower, a, i);
                old = NULL;
            }
            else if (!Insert_(table, entry, &ignored))
            {
                LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: Error replacing %s: %s, %s, restoring old info", op,
                     lower, a, i);
                // The old entry is still intact, because unfiling does not free it, and can go
                // back under its key.
                if (!Insert_(table, old, &ignored))
                {
                    LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: Error undoing replaced %s: %s, %s, old %s lost.", op,
                         lower, a, i, lower);
                    // The old entry's flags are still in the totals at this point, so they are
                    // subtracted before it is dropped. A successful restore needs no adjustment.
                    CountFlags_(table, old->statusFlags, -1);
                    EntryDestroy_(old);
                }
                old = NULL;
            }
            else
                failed = false;
        }
        if (failed)
        {
            // A recorder's add item is already in the list and has to go; a camera's has not been
            // appended yet.
            if (table->recorder)
                PopLast_(resultList);
            EntryDestroy_(entry);
            return ZEL_FALSE;
        }
    }
    // Cameras are reported only after filing, so a failure here means taking the table change back
    // instead of the list item.
    if (!table->recorder && !AppendAdd_(table, resultList, entry))
    {
        LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: Error adding %s to result list: %s, %s", op, lower, a, i);
        if (Remove_(table, entry))
            EntryDestroy_(entry);
        else
            LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: Error undoing %s add: %s, %s", op, lower, a, i);
        Entry_* ignored = NULL;
        if (old != NULL && !Insert_(table, old, &ignored))
        {
            LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: Error undoing replaced %s: %s, %s, old %s lost.", op, lower,
                 a, i, lower);
            EntryDestroy_(old);
        }
        return ZEL_FALSE;
    }
    // Nothing can fail any more, so the old entry is settled now. Replacing one recording recorder
    // by another takes recordingCount from 1 to 0 and, with the new entry, back to 1.
    if (old != NULL)
    {
        CountFlags_(table, old->statusFlags, -1);
        EntryDestroy_(old);
    }
    CountFlags_(table, entry->statusFlags, +1);
    LOG_(table, ZEL_LOGLEVEL_DEBUG, "%s: %s added: %s, %s, %s, %s, %s, %s, %s, %s", op, noun, a, i,
         ZelStringCStr(&entry->name), ZelStringCStr(&entry->type), ZelStringCStr(&entry->control),
         ZelStringCStr(&entry->source), ZelStringCStr(&entry->status), ZelStringCStr(&entry->participantId));
    return ZEL_TRUE;
}

/* The entry of (altId, id) after the participant and focus checks, or NULL with *result set. */
Entry_* FindChecked_(Table_* table, const char* op, const char* verb, const ZelString* altId, const ZelString* id,
                     const ZelString* participantId, const ZelString* focusId, ZelBool* absent)
{
    *absent = ZEL_FALSE;
    // The returned entry still belongs to the table.
    Entry_* entry = ZelCsConfDataCameraTableFind(table, altId, id);
    const char* noun = Noun_(table);
    if (entry == NULL)
    {
        *absent = altId != NULL && id != NULL;
        return NULL;
    }
    // A mismatch leaves *absent false. That is how callers tell a refused request from a missing
    // entry: RemoveItem_ answers true for the missing one and false for the refused one.
    if (!ZelCsConfDataIdMatches(participantId, &entry->participantId))
    {
        LOG_(table, ZEL_LOGLEVEL_WARNING, "%s: %s %s request from wrong participantId: %s, %s.", op, noun,
             verb, C_(altId), C_(id));
        return NULL;
    }
    if (!ZelCsConfDataIdMatches(focusId, &entry->focusId))
    {
        LOG_(table, ZEL_LOGLEVEL_WARNING, "%s: %s %s request from wrong focusId: %s, %s.", op, noun, verb,
             C_(altId), C_(id));
        return NULL;
    }
    return entry;
}

// Updates the descriptive fields in place; a null value leaves its field alone. The ids,
// participant and focus that the indexes are built on are not changed here, so the entry needs no
// refiling.
ZelBool Change_(Table_* table, const ZelString* altId, const ZelString* id, const ZelString* name,
                const ZelString* type, const ZelString* control, const ZelString* source, const ZelString* status,
                const ZelString* participantId, const ZelString* focusId, ZelCsConfDataItemList* resultList)
{
    if (table == NULL || resultList == NULL)
        return ZEL_FALSE;
    const char* op = table->recorder ? "ConfDataRecorderDataChangeWithResultList" : "ConfDataCameraDataChangeWithResultList";
    const char* noun = Noun_(table);
    const char* lower = Lower_(table);
    ZelBool absent = ZEL_FALSE;
    Entry_* entry = FindChecked_(table, op, "change", altId, id, participantId, focusId, &absent);
    if (entry == NULL)
    {
        // When neither branch applies, the participant or focus check failed and FindChecked_ has
        // already logged it.
        if (absent)
            LOG_(table, ZEL_LOGLEVEL_DEBUG,
                 "%s: %s info can not be changed because it doesn't exist: %s, %s.", op, noun, C_(altId),
                 C_(id));
        else if (altId == NULL || id == NULL)
            LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: %s info can not be changed due to invalid information.", op,
                 noun);
        return ZEL_FALSE;
    }
    auto add = table->recorder ? ZelCsConfDataMessageRecorderListAdd : ZelCsConfDataMessageCameraListAdd;
    // The change is reported before any field is touched, so a full failure here leaves the entry
    // as it was. The values go in as received, nulls included, and the participant place stays
    // null.
    if (!add(resultList, ZEL_CS_CONF_DATA_ITEM_CHANGE, altId, id, name, type, control, source, status, NULL))
    {
        LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: Error adding %s to result list: %s, %s", op, lower, C_(altId),
             C_(id));
        return ZEL_FALSE;
    }
    // The three arrays run in step, and status must stay at index 4, which the recorder branch
    // below tests for.
    const ZelString* values[] = {name, type, control, source, status};
    ZelString* fields[] = {&entry->name, &entry->type, &entry->control, &entry->source, &entry->status};
    const char* names[] = {"name", "type", "control", "source", "status"};
    for (size_t k = 0; k < 5; ++k)
    {
        if (values[k] == NULL)
            continue;
        // A field that fails to update is logged and passed over; the remaining fields are still
        // tried and the call still returns true.
        if (ZelStringAssign(fields[k], values[k]) == NULL)
        {
            LOG_(table, ZEL_LOGLEVEL_WARNING, "%s: %s %s failed to update: %s, %s.", op, noun, names[k],
                 C_(altId), C_(id));
            continue;
        }
        if (k == 4 && table->recorder)
        {
            // The old flags are subtracted before they are overwritten. If a recorder goes from
            // recording to webcasting, recordingCount falls by one and webcastingCount rises by
            // one.
            uint32_t flags = ZelCsConfDataRecorderStatusFlags(&entry->status);
            CountFlags_(table, entry->statusFlags, -1);
            entry->statusFlags = flags;
            CountFlags_(table, flags, +1);
        }
        LOG_(table, ZEL_LOGLEVEL_DEBUG, "%s: %s %s updated: %s, %s - %s", op, noun, names[k], C_(altId),
             C_(id), ZelStringCStr(fields[k]));
    }
    return ZEL_TRUE;
}

// Reports the removal first, then unfiles and frees the entry. altId and id must not be the
// entry's own strings, since they are read again for the log after the entry is gone.
ZelBool RemoveItem_(Table_* table, const ZelString* altId, const ZelString* id, const ZelString* participantId,
                    const ZelString* focusId, ZelCsConfDataItemList* resultList)
{
    if (table == NULL || resultList == NULL)
        return ZEL_FALSE;
    const char* op = table->recorder ? "ConfDataRecorderDataRemoveWithResultList" : "ConfDataCameraDataRemoveWithResultList";
    const char* noun = Noun_(table);
    const char* lower = Lower_(table);
    ZelBool absent = ZEL_FALSE;
    Entry_* entry = FindChecked_(table, op, "remove", altId, id, participantId, focusId, &absent);
    if (entry == NULL)
    {
        if (absent)
        {
            LOG_(table, ZEL_LOGLEVEL_DEBUG, "%s: %s already doesn't exist: %s, %s.", op, noun, C_(altId),
                 C_(id));
            // Removing what is not there counts as success, so a repeated remove does no harm; the
            // result list gets no item for it.
            return ZEL_TRUE;
        }
        if (altId == NULL || id == NULL)
            LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: %s can not be removed due to invalid information.", op,
                 noun);
        return ZEL_FALSE;
    }
    auto add = table->recorder ? ZelCsConfDataMessageRecorderListAdd : ZelCsConfDataMessageCameraListAdd;
    if (!add(resultList, ZEL_CS_CONF_DATA_ITEM_REMOVE, altId, id, NULL, NULL, NULL, NULL, NULL, NULL))
    {
        LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: Error adding %s remove to result list: %s, %s", op, lower,
             C_(altId), C_(id));
        return ZEL_FALSE;
    }
    if (!Remove_(table, entry))
    {
        LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: Error removing %s: %s, %s", op, lower, C_(altId), C_(id));
        // The entry is still in the table, so the removal just reported is withdrawn.
        PopLast_(resultList);
        return ZEL_FALSE;
    }
    // The flags are read from the entry, so the counts must be settled before it is freed.
    CountFlags_(table, entry->statusFlags, -1);
    EntryDestroy_(entry);
    LOG_(table, ZEL_LOGLEVEL_DEBUG, "%s: %s removed: %s, %s", op, noun, C_(altId), C_(id));
    return ZEL_TRUE;
}

// Removes the entries filed under the participant, under the focus, or both. A null id selects
// nothing, so with two nulls the call succeeds without removing an entry.
ZelBool Clear_(Table_* table, const ZelString* participantId, const ZelString* focusId,
               ZelCsConfDataItemList* resultList)
{
    if (table == NULL || resultList == NULL)
        return ZEL_FALSE;
    const char* op = table->recorder ? "ConfDataRecorderDataClearWithResultList" : "ConfDataCameraDataClearWithResultList";
    ZelVector<void*> taken;
    ZelVectorConstructDefault(&taken, table->allocator);
    // The matches are collected first, because unfiling erases nodes from the very index being
    // searched. An entry sits in just one of the two secondary indexes, so it is not collected
    // twice when both ids are given.
    if (participantId != NULL)
        ZelCsConfDataIndexCollect(&table->byParticipant, participantId, &taken);
    if (focusId != NULL)
        ZelCsConfDataIndexCollect(&table->byFocus, focusId, &taken);
    // Unfiled but not yet freed: the vector now holds the only pointers to these entries, and the
    // next loop has to free each one.
    for (void** p = taken.begin; p != taken.end; ++p)
        Remove_(table, static_cast<Entry_*>(*p));
    auto add = table->recorder ? ZelCsConfDataMessageRecorderListAdd : ZelCsConfDataMessageCameraListAdd;
    for (void** p = taken.begin; p != taken.end; ++p)
    {
        Entry_* e = static_cast<Entry_*>(*p);
        const char* a = ZelStringCStr(&e->altId);
        const char* i = ZelStringCStr(&e->cameraId);
        // A failed report is only logged. The entry is already out of the table and is freed all
        // the same.
        if (!add(resultList, ZEL_CS_CONF_DATA_ITEM_REMOVE, &e->altId, &e->cameraId, NULL, NULL, NULL, NULL, NULL, NULL))
            LOG_(table, ZEL_LOGLEVEL_ERROR, "%s: Error adding %s remove to result list: %s, %s", op,
                 Lower_(table), a, i);
        CountFlags_(table, e->statusFlags, -1);
        LOG_(table, ZEL_LOGLEVEL_DEBUG, "%s: %s removed: %s, %s", op, Noun_(table), a, i);
        EntryDestroy_(e);
    }
    ZelVectorDestruct(&taken);
    return ZEL_TRUE;
}

// Applies one item of a received list and returns its type, or -1 when the item cannot be read.
// *applied is written only for add, remove and change, so for another type it keeps the value that
// the caller gave it.
int32_t ApplyItem_(void* t, const ZelCsConfDataItemList* items, uint32_t index, const ZelString* focusId,
                   const ZelString* originId, ZelCsConfDataItemList* resultList, ZelBool* applied)
{
    Table_* table = static_cast<Table_*>(t);
    int32_t type = 0;
    // These pointers are filled in by the list reader; kind is the item's type text, while type is
    // the operation.
    const ZelString *altId, *id, *name, *kind, *control, *source, *status, *uri;
    auto info = table->recorder ? ZelCsConfDataMessageRecorderListGetInfo : ZelCsConfDataMessageCameraListGetInfo;
    if (!info(items, index, &type, &altId, &id, &name, &kind, &control, &source, &status, &uri))
        return -1;
    // On an add the uri becomes the participantId. Remove and change pass null for the participant
    // and rely on the focus check.
    if (type == ZEL_CS_CONF_DATA_ITEM_ADD)
        *applied = Add_(table, altId, uri, focusId, originId, id, name, kind, control, source, status, resultList);
    else if (type == ZEL_CS_CONF_DATA_ITEM_REMOVE)
        *applied = RemoveItem_(table, altId, id, NULL, focusId, resultList);
    else if (type == ZEL_CS_CONF_DATA_ITEM_CHANGE)
        *applied = Change_(table, altId, id, name, kind, control, source, status, NULL, focusId, resultList);
    return type;
}

// Adapts Clear_ to the untyped callback of the operation tables. With a null participant it
// reaches only entries filed under the focus.
ZelBool ClearFocus_(void* table, const ZelString* focusId, ZelCsConfDataItemList* resultList)
{
    return Clear_(static_cast<Table_*>(table), NULL, focusId, resultList);
}

void ClearAll_(void* table)
{
    ZelCsConfDataCameraTableClearAll(static_cast<Table_*>(table));
}

// The two tables differ in their log words and message functions and share the three callbacks,
// which look at the recorder flag themselves. The order of the members has to match
// ZelCsConfDataNotifyOps.
const ZelCsConfDataNotifyOps kCameraOps_ = {"ConfDataCameraDataRecvdNotify",      "camera",
                                            "cameras",                            ZelCsConfDataMessageGetCameraTableFull,
                                            ZelCsConfDataMessageGetCameraTable,   ZelCsConfDataMessageAddCameraTable,
                                            ClearAll_,                            ClearFocus_,
                                            ApplyItem_};
const ZelCsConfDataNotifyOps kRecorderOps_ = {"ConfDataRecorderDataRecvdNotify",    "recorder",
                                              "recorders",                          ZelCsConfDataMessageGetRecorderTableFull,
                                              ZelCsConfDataMessageGetRecorderTable, ZelCsConfDataMessageAddRecorderTable,
                                              ClearAll_,                            ClearFocus_,
                                              ApplyItem_};

Table_* TableConstruct_(Table_* table, ZelAllocator* allocator)
{
    if (table == NULL)
        return NULL;
    // Zeroing also clears the recorder flag and both counters, so the result behaves as a camera
    // table until that flag is set.
    memset(table, 0, sizeof(*table));
    table->allocator = allocator != NULL ? allocator : ZelMallocAllocatorGetDefault();
    table->logFile = __FILE__;
    // The indexes are built one after another, and a failure destructs those already made, so a
    // table that comes back as NULL needs no destruct.
    if (ZelCsConfDataIndexConstruct(&table->primary, table->allocator) == NULL)
        return NULL;
    if (ZelCsConfDataIndexConstruct(&table->byParticipant, table->allocator) == NULL)
    {
        ZelHashMapDestruct(&table->primary);
        return NULL;
    }
    if (ZelCsConfDataIndexConstruct(&table->byFocus, table->allocator) == NULL)
    {
        ZelHashMapDestruct(&table->byParticipant);
        ZelHashMapDestruct(&table->primary);
        return NULL;
    }
    return table;
}

} // namespace

ZelCsConfDataCameraTable* ZelCsConfDataCameraTableConstruct(ZelCsConfDataCameraTable* table, ZelAllocator* allocator)
{
    return TableConstruct_(table, allocator);
}

// Empties the table without reporting anything; Clear_ is the way to get remove items.
void ZelCsConfDataCameraTableClearAll(ZelCsConfDataCameraTable* table)
{
    // Each filed entry is in the primary index once, so walking that index alone frees each entry
    // once. The secondary indexes only hold further pointers to the same entries.
    for (ZelCsConfDataIndexNode* n = ZelHashMapBegin(&table->primary); n != ZelHashMapEnd(&table->primary); n = n->next)
        EntryDestroy_(static_cast<Entry_*>(n->element.value));
    // All three indexes now point to freed entries and must be emptied before anything else uses
    // the table.
    ZelHashMapClear(&table->primary);
    ZelHashMapClear(&table->byParticipant);
    ZelHashMapClear(&table->byFocus);
    // Reset directly, as the entries were freed without subtracting their flags one by one.
    table->recordingCount = 0;
    table->webcastingCount = 0;
}

void ZelCsConfDataCameraTableDestruct(ZelCsConfDataCameraTable* table)
{
    // The indexes do not free the entries they point to, so the entries have to go before the
    // maps. The table's own memory stays with the caller.
    ZelCsConfDataCameraTableClearAll(table);
    ZelHashMapDestruct(&table->byFocus);
    ZelHashMapDestruct(&table->byParticipant);
    ZelHashMapDestruct(&table->primary);
}

// Returns a borrowed pointer that is valid until the entry is removed, replaced or cleared. NULL
// also comes back for a missing id or when the key cannot be built.
ZelCsConfDataCamera* ZelCsConfDataCameraTableFind(ZelCsConfDataCameraTable* table, const ZelString* altId,
                                                  const ZelString* id)
{
    ZelString key;
    // The key is constructed last in this test, so on an early return there is no key to destruct.
    if (altId == NULL || id == NULL || KeyConstruct_(&key, altId, id, table->allocator) == NULL)
        return NULL;
    void* entry = ZelCsConfDataIndexFind(&table->primary, &key);
    ZelStringDestruct(&key);
    return static_cast<Entry_*>(entry);
}

ZelBool ZelCsConfDataCameraDataRecvdNotify(ZelCsConfDataCameraTable* table,
                                           const ZelCsConfDataMessage* message, const ZelString* focusId,
                                           const ZelString* originId, ZelCsConfDataMessage* resultMessage,
                                           ZelBool* updated)
{
    if (table == NULL)
        return ZEL_FALSE;
    // The recorder flag picks the operation set, and the table goes along as the untyped pointer
    // that the callbacks cast back. logFile makes the log lines name the table's own source file.
    return ZelCsConfDataTableRecvdNotify(table->recorder ? &kRecorderOps_ : &kCameraOps_, table->logFile,
                                         table, message, focusId, originId, resultMessage, updated);
}

// An add for an existing pair of altId and cameraId replaces that entry. On success resultList has
// gained one add item.
ZelBool ZelCsConfDataCameraDataAddWithResultList(ZelCsConfDataCameraTable* table, const ZelString* altId,
                                                 const ZelString* participantId, const ZelString* focusId,
                                                 const ZelString* originId, const ZelString* cameraId,
                                                 const ZelString* name, const ZelString* type,
                                                 const ZelString* control, const ZelString* source,
                                                 const ZelString* status, ZelCsConfDataItemList* resultList)
{
    return Add_(table, altId, participantId, focusId, originId, cameraId, name, type, control, source, status,
                resultList);
}

// Here the caller can name a participant to be checked too, which items from a received message do
// not do.
ZelBool ZelCsConfDataCameraDataChangeWithResultList(ZelCsConfDataCameraTable* table, const ZelString* altId,
                                                    const ZelString* cameraId, const ZelString* name,
                                                    const ZelString* type, const ZelString* control,
                                                    const ZelString* source, const ZelString* status,
                                                    const ZelString* participantId, const ZelString* focusId,
                                                    ZelCsConfDataItemList* resultList)
{
    return Change_(table, altId, cameraId, name, type, control, source, status, participantId, focusId,
                   resultList);
}

ZelBool ZelCsConfDataCameraDataRemoveWithResultList(ZelCsConfDataCameraTable* table, const ZelString* altId,
                                                    const ZelString* cameraId, const ZelString* participantId,
                                                    const ZelString* focusId,
                                                    ZelCsConfDataItemList* resultList)
{
    return RemoveItem_(table, altId, cameraId, participantId, focusId, resultList);
}

// Give participantId for entries without a focus and focusId for those that came through one.
ZelBool ZelCsConfDataCameraDataClearWithResultList(ZelCsConfDataCameraTable* table,
                                                   const ZelString* participantId, const ZelString* focusId,
                                                   ZelCsConfDataItemList* resultList)
{
    return Clear_(table, participantId, focusId, resultList);
}
