#ifndef SIGNALING_CS_TESTS_ZELCSCONFDATACHECKS_H
#define SIGNALING_CS_TESTS_ZELCSCONFDATACHECKS_H

/* What must hold of a conference-data store after any sequence of operations; shared by the
   property tests and the fuzz target. */
#include "signaling/cs/ZelCsConfData.h"

#include <algorithm>
#include <string>

inline bool ZelCsConfDataIndexHolds_(ZelCsConfDataIndex* index, const ZelCsConfDataIndexNode* node,
                                     const ZelString* key, void* entry)
{
    if (node == nullptr || node->element.value != entry || !ZelStringEqual(&node->element.key, key))
        return false;
    auto range = ZelHashMapEqualRange(index, key);
    for (ZelCsConfDataIndexNode* n = range.first; n != range.second; n = n->next)
        if (n == node)
            return true;
    return false;
}

inline std::string ZelCsConfDataCheckDevices_(ZelCsConfDataCameraTable* t)
{
    uint32_t recording = 0, webcasting = 0, direct = 0;
    for (ZelCsConfDataIndexNode* n = ZelHashMapBegin(&t->primary); n != ZelHashMapEnd(&t->primary);
         n = n->next)
    {
        auto* e = static_cast<ZelCsConfDataCamera*>(n->element.value);
        if (!((t) == (e->membership.table)))
            return "broken: (t, e->membership.table)";
        if (!((n) == (e->membership.primary)))
            return "broken: (n, e->membership.primary)";
        if (!((e) == (ZelCsConfDataCameraTableFind(t, &e->altId, &e->cameraId))))
            return "broken: (e, ZelCsConfDataCameraTableFind(t, &e->altId, &e->cameraId))";
        if (ZelStringLength(&e->focusId) == 0)
        {
            ++direct;
            if (!(ZelCsConfDataIndexHolds_(&t->byParticipant, e->membership.byParticipant, &e->participantId,
                                           e)))
                return "broken: (ZelCsConfDataIndexHolds_(&t->byParticipant, e->membership.byParticipant, "
                       "&e->participantId, e))";
        }
        else if (!(ZelCsConfDataIndexHolds_(&t->byFocus, e->membership.byFocus, &e->focusId, e)))
            return "broken: (ZelCsConfDataIndexHolds_(&t->byFocus, e->membership.byFocus, &e->focusId, "
                   "e))";
        if (t->recorder)
            if (!((ZelCsConfDataRecorderStatusFlags(&e->status)) == (e->statusFlags)))
                return "broken: (ZelCsConfDataRecorderStatusFlags(&e->status), e->statusFlags)";
        recording += (e->statusFlags & ZEL_CS_CONF_DATA_RECORDER_RECORDING) != 0;
        webcasting += (e->statusFlags & ZEL_CS_CONF_DATA_RECORDER_WEBCASTING) != 0;
    }
    if (!((direct) == (ZelHashMapSize(&t->byParticipant))))
        return "broken: (direct, ZelHashMapSize(&t->byParticipant))";
    if (!((ZelHashMapSize(&t->primary) - direct) == (ZelHashMapSize(&t->byFocus))))
        return "broken: (ZelHashMapSize(&t->primary) - direct, ZelHashMapSize(&t->byFocus))";
    if (t->recorder)
    {
        if (!(((int32_t)recording) == (t->recordingCount)))
            return "broken: ((int32_t)recording, t->recordingCount)";
        if (!(((int32_t)webcasting) == (t->webcastingCount)))
            return "broken: ((int32_t)webcasting, t->webcastingCount)";
    }
    return "";
}

inline std::string ZelCsConfDataCheckParticipants_(ZelCsConfDataParticipantTable* t)
{
    uint32_t direct = 0;
    for (ZelCsConfDataIndexNode* n = ZelHashMapBegin(&t->byAltId); n != ZelHashMapEnd(&t->byAltId);
         n = n->next)
    {
        auto* e = static_cast<ZelCsConfDataParticipant*>(n->element.value);
        if (!((t) == (e->membership.table)))
            return "broken: (t, e->membership.table)";
        if (!((n) == (e->membership.byAltId)))
            return "broken: (n, e->membership.byAltId)";
        if (!(ZelCsConfDataIndexHolds_(&t->byEndpoint, e->membership.byEndpoint, &e->endpointId, e)))
            return "broken: (ZelCsConfDataIndexHolds_(&t->byEndpoint, e->membership.byEndpoint, "
                   "&e->endpointId, e))";
        if (ZelStringLength(&e->focusId) == 0)
        {
            ++direct;
            if (!(ZelCsConfDataIndexHolds_(&t->byParticipant, e->membership.byParticipant, &e->participantUri,
                                           e)))
                return "broken: (ZelCsConfDataIndexHolds_(&t->byParticipant, e->membership.byParticipant, "
                       "&e->participantUri, e))";
        }
        else if (!(ZelCsConfDataIndexHolds_(&t->byFocus, e->membership.byFocus, &e->focusId, e)))
            return "broken: (ZelCsConfDataIndexHolds_(&t->byFocus, e->membership.byFocus, &e->focusId, "
                   "e))";
    }
    if (!((ZelHashMapSize(&t->byAltId)) == (ZelHashMapSize(&t->byEndpoint))))
        return "broken: (ZelHashMapSize(&t->byAltId), ZelHashMapSize(&t->byEndpoint))";
    if (!((direct) == (ZelHashMapSize(&t->byParticipant))))
        return "broken: (direct, ZelHashMapSize(&t->byParticipant))";
    if (!((ZelHashMapSize(&t->byAltId) - direct) == (ZelHashMapSize(&t->byFocus))))
        return "broken: (ZelHashMapSize(&t->byAltId) - direct, ZelHashMapSize(&t->byFocus))";
    return "";
}

inline std::string ZelCsConfDataCheckRouters_(ZelCsConfDataRouterTable* t)
{
    for (uint32_t kind = 0; kind < ZEL_CS_CONF_DATA_ON_JOIN_KINDS; ++kind)
    {
        const ZelCsConfDataOnJoinHeap* heap = &t->heaps[kind];
        uint32_t filed = 0;
        bool any = false;
        int64_t latest = 0;
        for (ZelCsConfDataIndexNode* n = ZelHashMapBegin(&t->byRouterId); n != ZelHashMapEnd(&t->byRouterId);
             n = n->next)
        {
            auto* r = static_cast<ZelCsConfDataRouter*>(n->element.value);
            if (!((t) == (r->membership.table)))
                return "broken: (t, r->membership.table)";
            if (!((n) == (r->membership.byRouterId)))
                return "broken: (n, r->membership.byRouterId)";
            if (ZelStringLength(&r->focusId) != 0)
                if (!(ZelCsConfDataIndexHolds_(&t->byFocus, r->membership.byFocus, &r->focusId, r)))
                    return "broken: (ZelCsConfDataIndexHolds_(&t->byFocus, r->membership.byFocus, "
                           "&r->focusId, r))";
            const ZelCsConfDataOnJoinEntry* entry = r->membership.heapEntries[kind];
            if (entry == nullptr)
                continue; /* DC, or a Change whose refiling ran out of memory */
            ++filed;
            if (!((entry->index) < (heap->size)))
                return "broken: (entry->index, heap->size)";
            if (!((entry) == (heap->entries[entry->index])))
                return "broken: (entry, heap->entries[entry->index])";
            if (!((r) == (entry->router)))
                return "broken: (r, entry->router)";
            if (!((r->states[kind].since) == (entry->since)))
                return "broken: (r->states[kind].since, entry->since)";
            if (!((ZEL_CS_CONF_DATA_ON_JOIN_DC) != (r->states[kind].value)))
                return "broken: (ZEL_CS_CONF_DATA_ON_JOIN_DC, r->states[kind].value)";
            latest = any ? std::max(latest, entry->since) : entry->since;
            any = true;
        }
        if (!((filed) == (heap->size)))
            return "broken: (filed, heap->size)";
        for (uint32_t i = 0; i < heap->size; ++i)
        {
            if (!((i) == (heap->entries[i]->index)))
                return "broken: (i, heap->entries[i]->index)";
            if (i > 0)
                if (!((heap->entries[(i + 1) / 2 - 1]->since) >= (heap->entries[i]->since)))
                    return "broken: (heap->entries[(i + 1) / 2 - 1]->since, heap->entries[i]->since)";
        }
        if (any)
            if (!((latest) == (heap->entries[0]->since)))
                return "broken: (latest, heap->entries[0]->since)";
    }
    return "";
}

/* The first broken promise of the store, or "" when every index, heap and counter holds. */
inline std::string ZelCsConfDataCheck(ZelCsConfData* d)
{
    std::string problem = ZelCsConfDataCheckDevices_(&d->camera);
    if (problem.empty())
        problem = ZelCsConfDataCheckDevices_(&d->recorder);
    if (problem.empty())
        problem = ZelCsConfDataCheckParticipants_(&d->participant);
    if (problem.empty())
        problem = ZelCsConfDataCheckRouters_(&d->router);
    return problem;
}

#endif
