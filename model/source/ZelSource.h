#ifndef MODEL_SOURCE_ZELSOURCE_H
#define MODEL_SOURCE_ZELSOURCE_H

#include "Zel/Os/ZelSourceType.h"
#include "Zel/Os/ZelStringPair.h"
#include "Zel/Os/ZelVector.h"
#include "model/source/ZelRemoteControl.h"

/* One SSRC entry of a media source. The secondary SSRC and the connection id count only while
   their flags are set. Owns nothing. */
typedef struct ZelSourceSsrcMap
{
    uint32_t ssrc;
    uint32_t secondarySsrc;
    uint16_t connectionId;
    uint8_t hasSecondarySsrc;
    uint8_t hasConnectionId;
} ZelSourceSsrcMap;

ZelSourceSsrcMap* ZelSourceSsrcMapConstruct(ZelSourceSsrcMap* entry, uint32_t ssrc);
ZelSourceSsrcMap* ZelSourceSsrcMapConstructCopy(ZelSourceSsrcMap* entry, const ZelSourceSsrcMap* other);
ZelSourceSsrcMap* ZelSourceSsrcMapAssign(ZelSourceSsrcMap* entry, const ZelSourceSsrcMap* other);
void ZelSourceSsrcMapDestruct(ZelSourceSsrcMap* entry);
ZelBool ZelSourceSsrcMapEqual(const ZelSourceSsrcMap* a, const ZelSourceSsrcMap* b);

template <>
struct ZelElementTraits<ZelSourceSsrcMap>
    : ZelRecordElementTraits<ZelSourceSsrcMap, ZelSourceSsrcMapConstructCopy, ZelSourceSsrcMapAssign,
                             ZelSourceSsrcMapDestruct>
{
    static ZelBool Equal(const ZelSourceSsrcMap* a, const ZelSourceSsrcMap* b)
    {
        return ZelSourceSsrcMapEqual(a, b);
    }
};

/* One media source a participant offers. Invariant: ssrcs holds at least one entry, the
   primary one, which readers take unchecked. Holds ordered tables: must not move once built
   (vectors of sources copy their elements when they grow). */
typedef struct ZelSource
{
    ZelString id;
    ZelString name;
    int32_t type; /* a ZelSourceType */
    ZelString signalType;
    ZelRemoteControl remoteControl;
    ZelVector<ZelStringPair> properties; /* names unique through ZelSourceSetProperty */
    ZelVector<ZelSourceSsrcMap> ssrcs;
    uint8_t processing;
    ZelAllocator* alloc;
} ZelSource;

/* NULL, with nothing left to destroy, when any member or the primary entry cannot be made. */
ZelSource* ZelSourceConstruct(ZelSource* source, int32_t type, const ZelString* id, ZelAllocator* alloc);
ZelSource* ZelSourceConstructCopy(ZelSource* source, const ZelSource* other);
/* On failure the members before the failing one keep their new values; the source stays valid
   and keeps its SSRC entries whole. The allocator reference is kept. */
ZelSource* ZelSourceAssign(ZelSource* source, const ZelSource* other);
void ZelSourceDestruct(ZelSource* source);
/* Same count, equal elements position by position: what ZelSourceEqual compares its lists with. */
ZelBool ZelVector_ZelSourceSsrcMapEqual(const ZelVector<ZelSourceSsrcMap>* a, const ZelVector<ZelSourceSsrcMap>* b);
ZelBool ZelVector_ZelStringPairEqual(const ZelVector<ZelStringPair>* a, const ZelVector<ZelStringPair>* b);

/* Allocators are not compared. */
ZelBool ZelSourceEqual(const ZelSource* a, const ZelSource* b);
/* Everything but the allocator reference, always. Members on two allocators whose copies find no
   memory change hands with their allocators. */
ZelBool ZelSourceSwap(ZelSource* a, ZelSource* b);
/* Replaces the value of the first property of that name, else appends a copy. */
ZelBool ZelSourceSetProperty(ZelSource* source, const ZelStringPair* pair);
/* Sets the primary SSRC, adding the primary entry when there is none (left out when memory runs
   out). */
void ZelSourceSetSsrc(ZelSource* source, uint32_t ssrc);

template <>
struct ZelElementTraits<ZelSource>
    : ZelRecordElementTraits<ZelSource, ZelSourceConstructCopy, ZelSourceAssign, ZelSourceDestruct>
{
    static ZelBool Equal(const ZelSource* a, const ZelSource* b) { return ZelSourceEqual(a, b); }
};

/* Ascending by id (ZelStringCompare); equal ids in no particular order. */
void ZelSourceListSortById(ZelSource* first, ZelSource* last);
/* Keeps the first of every run of equal ids, moving later sources down; returns the new end
   (the vector's own end is not changed). */
ZelSource* ZelSourceListUniqueById(ZelSource* first, ZelSource* last);
/* Compares an earlier and a later list by id. Without previous, added becomes a copy of
   current; without current, removed becomes previous sorted, and the result says whether its
   ids are unique. With both, what differs is appended in id order (a changed source as it is in
   current); false, nothing appended, when previous repeats an id. False also when a whole list
   cannot be copied; a single append that fails is left out. */
ZelBool ZelSourceListDiff(const ZelVector<ZelSource>* previous, const ZelVector<ZelSource>* current,
                          ZelVector<ZelSource>* removed, ZelVector<ZelSource>* changed,
                          ZelVector<ZelSource>* added);

#endif
