/*
 * Carries the work that the conference-data tables have in common: string-keyed indexes of entry
 * pointers, small text helpers, and two procedures driven by callbacks. One procedure applies a
 * received message to a table, clearing first on a full update and then taking the items in order,
 * and gathers the resulting changes for an outgoing message. The other files a single entry,
 * replaces the holder of the same key, and rolls back when a later step fails. The tables supply
 * their own insert, remove, clear and reporting functions, so nothing here knows an entry's
 * layout.
 */
#include "signaling/cs/ZelCsConfDataTable.h"

#include "Zel/Os/ZelLog.h"

/* These lines belong to the table that calls, so they name its source file, not this one. */
#define TABLE_LOG_(level, ...)                                                                               \
    ZelLogPrintf((level), ZelCsConfDataGetLogCategory(), file, __LINE__, __func__, __VA_ARGS__)

ZelCsConfDataIndex* ZelCsConfDataIndexConstruct(ZelCsConfDataIndex* index, ZelAllocator* allocator)
{
    return ZelHashMapConstruct(index, ZelStringHash, 10, allocator, allocator);
}

ZelCsConfDataIndexNode* ZelCsConfDataIndexInsert(ZelCsConfDataIndex* index, const ZelString* key, void* entry,
                                                 void** holder)
{
    ZelHashMapEntry<ZelString, void*> element = {*key, entry};
    ZelPair<ZelCsConfDataIndexNode*, ZelBool> result = ZelHashMapInsert(index, &element);
    // The map's result has three outcomes: a new node with true, the present node with false, or
    // no node. Only the second yields a holder, so a NULL return with a NULL *holder means that
    // the insert itself failed.
    if (holder != NULL)
        *holder = result.first != NULL && !result.second ? result.first->element.value : NULL;
    return result.second ? result.first : NULL;
}

// Files the entry even if the key is already present. The returned node is what singles this entry
// out later among those with an equal key.
ZelCsConfDataIndexNode* ZelCsConfDataIndexInsertMulti(ZelCsConfDataIndex* index, const ZelString* key, void* entry)
{
    ZelHashMapEntry<ZelString, void*> element = {*key, entry};
    return ZelHashMapInsertMulti(index, &element);
}

// A NULL result means that the key is absent, so a NULL entry could not be told from a missing
// one.
void* ZelCsConfDataIndexFind(const ZelCsConfDataIndex* index, const ZelString* key)
{
    const ZelCsConfDataIndexNode* node = ZelHashMapFind(index, key);
    return node != ZelHashMapEnd(index) ? node->element.value : NULL;
}

// Copies the pointers out and leaves the index as it is. A caller can then remove the entries one
// by one from the list, which would be unsound during the walk, since that reads n->next after
// each step.
void ZelCsConfDataIndexCollect(ZelCsConfDataIndex* index, const ZelString* key, ZelVector<void*>* taken)
{
    auto range = ZelHashMapEqualRange(index, key);
    for (ZelCsConfDataIndexNode* n = range.first; n != range.second; n = n->next)
        ZelVectorPushBack(taken, &n->element.value);
}

// No value and an empty value give the same stored text, so the difference is lost after this
// point.
ZelString* ZelCsConfDataTextConstruct(ZelString* text, const ZelString* value, ZelAllocator* allocator)
{
    if (value == NULL)
        return ZelStringConstructDefault(text, allocator);
    return ZelStringConstructCStrLen(text, ZelStringCStr(value), ZelStringLength(value), allocator);
}

// The result points into the text and lasts only as long as that text is alive and unchanged.
const char* ZelCsConfDataTextOrNull(const ZelString* text)
{
    return text != NULL ? ZelStringCStr(text) : "NULL";
}

// With no given id, a stored "a" matches; with "b" given, it does not.
ZelBool ZelCsConfDataIdMatches(const ZelString* given, const ZelString* stored)
{
    return given == NULL || ZelStringEqual(given, stored) ? ZEL_TRUE : ZEL_FALSE;
}

// Returns false for a missing argument, an unreadable list, a failed focus clear or a failed
// report. Items that fail are logged and skipped without affecting the result. *updated is only
// ever set to true here, so the caller must initialise it, and several tables can share one flag.
ZelBool ZelCsConfDataTableRecvdNotify(const ZelCsConfDataNotifyOps* ops, const char* file, void* table,
                                      const ZelCsConfDataMessage* message, const ZelString* focusId,
                                      const ZelString* originId, ZelCsConfDataMessage* resultMessage,
                                      ZelBool* updated)
{
    if (table == NULL || message == NULL || resultMessage == NULL || updated == NULL)
        return ZEL_FALSE;
    ZelBool full = ZEL_FALSE;
    // Without a readable full flag there is nothing to apply for this table, which counts as
    // success.
    if (!ops->getFull(message, &full))
        return ZEL_TRUE;
    const ZelCsConfDataItemList* items = NULL;
    if (!ops->getTable(message, &items))
    {
        TABLE_LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error getting %s information from message.", ops->operation,
                   ops->one);
        return ZEL_FALSE;
    }
    ZelCsConfDataItemList resultList;
    ZelVectorConstructDefault(&resultList, ZelAllocatorGetDefault());
    ZelBool fullCleared = ZEL_FALSE;
    // A full update replaces what was there. Without a focusId the whole table goes, and the
    // fullCleared flag reports that instead of single items; with one, only that focus is cleared
    // and resultList is handed along for the removals.
    if (full)
    {
        if (focusId == NULL)
        {
            ops->clearAll(table);
            fullCleared = ZEL_TRUE;
        }
        else if (!ops->clearFocus(table, focusId, &resultList))
        {
            TABLE_LOG_(ZEL_LOGLEVEL_ERROR,
                       "%s: Error removing exsting %s with specified focusId, aborting update.",
                       ops->operation, ops->many);
            // From its construction on, the list must be destructed on every way out.
            ZelVectorDestruct(&resultList);
            return ZEL_FALSE;
        }
    }
    uint32_t count = ZelCsConfDataMessageListGetCount(items);
    TABLE_LOG_(ZEL_LOGLEVEL_INFO, "%s: Updating %lu %s in table (fullUpdate = %d).", ops->operation,
               (unsigned long)count, ops->many, (int)full);
    for (uint32_t i = 0; i < count; ++i)
    {
        ZelBool applied = ZEL_FALSE;
        int32_t type = ops->applyItem(table, items, i, focusId, originId, &resultList, &applied);
        if (type < 0)
        {
            TABLE_LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error getting %s %lu information from added list, skipping.",
                       ops->operation, ops->one, (unsigned long)i);
            continue;
        }
        // Together with the check for negative types, this leaves only add, remove and change, so
        // the final else below can stand for a change.
        if (type > ZEL_CS_CONF_DATA_ITEM_CHANGE)
        {
            TABLE_LOG_(ZEL_LOGLEVEL_ERROR, "%s: Unknown item type in %s %lu information, skipping.",
                       ops->operation, ops->one, (unsigned long)i);
            continue;
        }
        if (applied)
            continue;
        if (type == ZEL_CS_CONF_DATA_ITEM_ADD)
            TABLE_LOG_(ZEL_LOGLEVEL_WARNING, "%s: Could not add %s %lu to table, skipping.", ops->operation,
                       ops->one, (unsigned long)i);
        else if (type == ZEL_CS_CONF_DATA_ITEM_REMOVE)
            TABLE_LOG_(ZEL_LOGLEVEL_WARNING, "%s: Could not remove %s %lu from table, skipping.",
                       ops->operation, ops->one, (unsigned long)i);
        else
            TABLE_LOG_(ZEL_LOGLEVEL_WARNING, "%s: Could not change %s %lu information in table, skipping.",
                       ops->operation, ops->one, (unsigned long)i);
    }
    ZelBool ok = ZEL_TRUE;
    // A full update without focusId and with 0 items still has to be reported, because the table
    // was emptied although the list has no entries.
    if (fullCleared || ZelVectorSize(&resultList) != 0)
    {
        if (ops->addTable(resultMessage, fullCleared, &resultList))
            *updated = ZEL_TRUE;
        else
        {
            TABLE_LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error adding %s info to resultMessage.", ops->operation,
                       ops->one);
            // The changes already made to the table stay in place; only the report failed.
            ok = ZEL_FALSE;
        }
    }
    ZelVectorDestruct(&resultList);
    return ok;
}

// Takes over the entry: on failure it is destroyed, unless it could not be taken out of the table
// again. The caller must not use it after a false return.
ZelBool ZelCsConfDataTableAdd(const ZelCsConfDataAddOps* ops, const char* file, void* table, void* entry,
                              const char* key, ZelCsConfDataItemList* resultList, const void* context)
{
    const char* op = ops->operation;
    void* old = NULL;
    void* ignored = NULL;
    // The first insert doubles as the lookup: if the key is taken, old receives its holder.
    if (!ops->insert(table, entry, &old))
    {
        if (old == NULL)
        {
            TABLE_LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error adding %s: %s.", op, ops->lower, key);
            ops->destroy(entry);
            return ZEL_FALSE;
        }
        TABLE_LOG_(ZEL_LOGLEVEL_INFO, "%s: %s already exists, replacing: %s.", op, ops->noun, key);
        // Remove must only unfile the old entry, not free it, since it may have to be put back.
        if (!ops->remove(table, old))
        {
            TABLE_LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error removing conflicting %s from table: %s", op, ops->lower,
                       key);
            ops->destroy(entry);
            return ZEL_FALSE;
        }
        if (!ops->insert(table, entry, &ignored))
        {
            // The format comes from the table, so it must take exactly three strings: operation,
            // lower-case noun and key.
            ZelLogPrintf(ZEL_LOGLEVEL_ERROR, ZelCsConfDataGetLogCategory(), file, __LINE__, __func__,
                         ops->replacing, op, ops->lower, key);
            if (!ops->insert(table, old, &ignored))
            {
                TABLE_LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error undoing replaced %s: %s, old %s lost.", op,
                           ops->lower, key, ops->lower);
                ops->destroy(old);
            }
            ops->destroy(entry);
            return ZEL_FALSE;
        }
    }
    // Reporting comes after filing, so the list never names an entry that failed to get in. The
    // old entry is kept until this succeeds.
    if (!ops->appendAdd(resultList, entry, context))
    {
        TABLE_LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error adding %s to result list: %s", op, ops->lower, key);
        // Destroyed only once unfiled; otherwise the table would be left pointing to freed memory.
        if (ops->remove(table, entry))
            ops->destroy(entry);
        else
            TABLE_LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error undoing %s add: %s", op, ops->lower, key);
        // The new entry has to leave first, as both have the same key. If it is still filed, this
        // insert fails and the old entry is given up.
        if (old != NULL && !ops->insert(table, old, &ignored))
        {
            TABLE_LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error undoing replaced %s: %s, old %s lost.", op, ops->lower,
                       key, ops->lower);
            ops->destroy(old);
        }
        return ZEL_FALSE;
    }
    if (old != NULL)
        ops->destroy(old);
    return ZEL_TRUE;
}
