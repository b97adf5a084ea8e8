#ifndef ZEL_OS_ZELHASHMAP_H
#define ZEL_OS_ZELHASHMAP_H

#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelVector.h"

/* Chained hashing over one list of every node: each bucket is a contiguous run of that list,
   nodes with equal keys are adjacent, and the bucket count (a prime of a fixed table) is grown
   before each insertion so that it stays at least the size. */
template <typename K, typename V>
using ZelHashMapEntry = ZelKeyValue<K, V>;

template <typename K, typename V>
using ZelHashMapNode = ZelListNode<ZelHashMapEntry<K, V>>;

template <typename K, typename V>
struct ZelHashMapBucket
{
    ZelHashMapNode<K, V>* first; /* End when the bucket is empty */
    uint32_t count;
};

template <typename K>
using ZelHashMapHashFunc = uint32_t (*)(const K* key);

template <typename K, typename V>
struct ZelHashMap
{
    uint32_t size;
    ZelHashMapHashFunc<K> hash;
    ZelList<ZelHashMapEntry<K, V>> nodes;
    ZelVector<ZelHashMapBucket<K, V>> buckets;
};

/* The first bucket-table prime not below n. */
uint32_t ZelHashMapGetBucketCount(uint32_t n);

/* For maps keyed by a 32-bit number: the key is its own hash. */
uint32_t ZelHashMapHashUint(const uint32_t* key);

template <typename K, typename V>
inline ZelHashMapNode<K, V>* ZelHashMapEnd(ZelHashMap<K, V>* map)
{
    return ZelListEnd(&map->nodes);
}

template <typename K, typename V>
inline const ZelHashMapNode<K, V>* ZelHashMapEnd(const ZelHashMap<K, V>* map)
{
    return ZelListEnd(&map->nodes);
}

template <typename K, typename V>
inline ZelHashMapNode<K, V>* ZelHashMapBegin(ZelHashMap<K, V>* map)
{
    return map->nodes.first;
}

template <typename K, typename V>
inline const ZelHashMapNode<K, V>* ZelHashMapBegin(const ZelHashMap<K, V>* map)
{
    return map->nodes.first;
}

template <typename K, typename V>
inline uint32_t ZelHashMapSize(const ZelHashMap<K, V>* map)
{
    return map->size;
}

template <typename K, typename V>
inline uint32_t ZelHashMapMaxSize(const ZelHashMap<K, V>*)
{
    return 0x1FFFFFFFu;
}

template <typename K, typename V>
inline ZelBool ZelHashMapEmpty(const ZelHashMap<K, V>* map)
{
    return map->size == 0;
}

template <typename K, typename V>
inline ZelHashMapBucket<K, V>* ZelHashMapBucketOf_(const ZelHashMap<K, V>* map, const K* key)
{
    return map->buckets.begin + map->hash(key) % (uint32_t)ZelVectorSize(&map->buckets);
}

template <typename K, typename V>
inline ZelBool ZelHashMapKeyEqual_(const K* a, const K* b)
{
    return ZelElementTraits<K>::Equal(a, b);
}

template <typename K, typename V>
void ZelHashMapResetBuckets_(ZelHashMap<K, V>* map)
{
    for (ZelHashMapBucket<K, V>* b = map->buckets.begin; b != map->buckets.end; ++b)
    {
        b->first = ZelHashMapEnd(map);
        b->count = 0;
    }
}

/* After the bucket array was copied from another map: the counts are right, the first nodes
   are found again by walking the runs of the list. */
template <typename K, typename V>
void ZelHashMapRepointBuckets_(ZelHashMap<K, V>* map)
{
    ZelHashMapNode<K, V>* end = ZelHashMapEnd(map);
    for (ZelHashMapBucket<K, V>* b = map->buckets.begin; b != map->buckets.end; ++b)
        b->first = end;
    ZelHashMapNode<K, V>* n = map->nodes.first;
    while (n != end)
    {
        ZelHashMapBucket<K, V>* b = ZelHashMapBucketOf_(map, &n->element.key);
        b->first = n;
        uint32_t run = b->count ? b->count : 1;
        for (uint32_t i = 0; i < run && n != end; ++i)
            n = n->next;
    }
}

template <typename K, typename V>
ZelHashMap<K, V>* ZelHashMapConstruct(ZelHashMap<K, V>* map, ZelHashMapHashFunc<K> hash, uint32_t hint,
                                      ZelAllocator* bucketAllocator, ZelAllocator* nodeAllocator)
{
    map->size = 0;
    map->hash = hash;
    ZelListConstructDefault(&map->nodes, nodeAllocator);
    ZelHashMapBucket<K, V> empty = {ZelHashMapEnd(map), 0};
    if (ZelVectorConstructN(&map->buckets, ZelHashMapGetBucketCount(hint), &empty, bucketAllocator) == NULL)
        return NULL;
    return map;
}

template <typename K, typename V>
ZelHashMap<K, V>* ZelHashMapConstructCopy(ZelHashMap<K, V>* map, const ZelHashMap<K, V>* source)
{
    if (ZelListConstructCopy(&map->nodes, &source->nodes) == NULL)
        return NULL;
    if (ZelVectorConstructCopy(&map->buckets, &source->buckets) == NULL)
    {
        ZelListClear(&map->nodes);
        return NULL;
    }
    map->size = source->size;
    map->hash = source->hash;
    ZelHashMapRepointBuckets_(map);
    return map;
}

template <typename K, typename V>
void ZelHashMapDestruct(ZelHashMap<K, V>* map)
{
    ZelListClear(&map->nodes);
    ZelVectorDestruct(&map->buckets);
}

/* Keeps the bucket array's length; every bucket becomes empty. */
template <typename K, typename V>
void ZelHashMapClear(ZelHashMap<K, V>* map)
{
    ZelListClear(&map->nodes);
    map->size = 0;
    ZelHashMapResetBuckets_(map);
}

/* A failed element copy leaves the map empty rather than with buckets that no longer match. */
template <typename K, typename V>
ZelHashMap<K, V>* ZelHashMapAssign(ZelHashMap<K, V>* map, const ZelHashMap<K, V>* source)
{
    if (map == source)
        return map;
    /* Room first, so that the bucket copy below cannot fail. */
    if (!ZelVectorReserve(&map->buckets, ZelVectorSize(&source->buckets)))
        return NULL;
    if (ZelListAssign(&map->nodes, &source->nodes) == NULL)
    {
        ZelHashMapClear(map);
        return NULL;
    }
    ZelVectorAssign(&map->buckets, &source->buckets);
    map->size = source->size;
    map->hash = source->hash;
    ZelHashMapRepointBuckets_(map);
    return map;
}

/* Only between maps with the same allocators: nodes and buckets change hands whole. */
template <typename K, typename V>
ZelBool ZelHashMapSwap(ZelHashMap<K, V>* a, ZelHashMap<K, V>* b)
{
    if (a->buckets.allocator != b->buckets.allocator || a->nodes.allocator != b->nodes.allocator)
        return ZEL_FALSE;
    ZelListSwap(&a->nodes, &b->nodes);
    ZelVectorSwap(&a->buckets, &b->buckets);
    uint32_t size = a->size;
    a->size = b->size;
    b->size = size;
    ZelHashMapHashFunc<K> hash = a->hash;
    a->hash = b->hash;
    b->hash = hash;
    for (ZelHashMapBucket<K, V>* p = a->buckets.begin; p != a->buckets.end; ++p)
        if (p->first == ZelHashMapEnd(b))
            p->first = ZelHashMapEnd(a);
    for (ZelHashMapBucket<K, V>* p = b->buckets.begin; p != b->buckets.end; ++p)
        if (p->first == ZelHashMapEnd(a))
            p->first = ZelHashMapEnd(b);
    return ZEL_TRUE;
}

template <typename K, typename V>
ZelBool ZelHashMapRehash(ZelHashMap<K, V>* map, uint32_t n)
{
    typedef ZelHashMapNode<K, V> Node;
    if (n <= ZelVectorSize(&map->buckets))
        return ZEL_TRUE;
    ZelVector<ZelHashMapBucket<K, V>> buckets;
    ZelHashMapBucket<K, V> empty = {ZelHashMapEnd(map), 0};
    if (ZelVectorConstructN(&buckets, ZelHashMapGetBucketCount(n), &empty, map->buckets.allocator) == NULL)
        return ZEL_FALSE;
    ZelList<ZelHashMapEntry<K, V>> pending;
    ZelListConstructDefault(&pending, map->nodes.allocator);
    map->size = 0;
    ZelListSwap(&map->nodes, &pending);
    ZelVectorSwap(&map->buckets, &buckets);
    Node* end = ZelHashMapEnd(map);
    while (!ZelListEmpty(&pending))
    {
        Node* first = pending.first;
        Node* last = first;
        uint32_t k = 1;
        while (last->next != ZelListEnd(&pending) && ZelHashMapKeyEqual_<K, V>(&last->next->element.key, &first->element.key))
        {
            last = last->next;
            ++k;
        }
        /* Cut the run out of the pending list, then splice it in front of the bucket's first node. */
        first->previous->next = last->next;
        last->next->previous = first->previous;
        ZelHashMapBucket<K, V>* b = ZelHashMapBucketOf_(map, &first->element.key);
        Node* position = b->count ? b->first : end;
        first->previous = position->previous;
        last->next = position;
        position->previous->next = first;
        position->previous = last;
        b->first = first;
        b->count += k;
        map->size += k;
    }
    ZelVectorDestruct(&buckets);
    return ZEL_TRUE;
}

template <typename K, typename V>
ZelHashMapNode<K, V>* ZelHashMapFind(ZelHashMap<K, V>* map, const K* key)
{
    if (ZelVectorSize(&map->buckets) == 0)
        return ZelHashMapEnd(map);
    ZelHashMapBucket<K, V>* b = ZelHashMapBucketOf_(map, key);
    ZelHashMapNode<K, V>* n = b->first;
    for (uint32_t i = 0; i < b->count; ++i, n = n->next)
        if (ZelHashMapKeyEqual_<K, V>(&n->element.key, key))
            return n;
    return ZelHashMapEnd(map);
}

template <typename K, typename V>
const ZelHashMapNode<K, V>* ZelHashMapFind(const ZelHashMap<K, V>* map, const K* key)
{
    return ZelHashMapFind(const_cast<ZelHashMap<K, V>*>(map), key);
}

/* (first node with the key, first node after its run); (End, End) when absent. */
template <typename K, typename V>
ZelPair<ZelHashMapNode<K, V>*, ZelHashMapNode<K, V>*> ZelHashMapEqualRange(ZelHashMap<K, V>* map, const K* key)
{
    ZelHashMapNode<K, V>* first = ZelHashMapFind(map, key);
    ZelHashMapNode<K, V>* last = first;
    while (last != ZelHashMapEnd(map) && ZelHashMapKeyEqual_<K, V>(&last->element.key, key))
        last = last->next;
    return {first, last};
}

template <typename K, typename V>
ZelPair<const ZelHashMapNode<K, V>*, const ZelHashMapNode<K, V>*> ZelHashMapEqualRange(const ZelHashMap<K, V>* map,
                                                                                     const K* key)
{
    auto range = ZelHashMapEqualRange(const_cast<ZelHashMap<K, V>*>(map), key);
    return {range.first, range.second};
}

template <typename K, typename V>
uint32_t ZelHashMapCount(const ZelHashMap<K, V>* map, const K* key)
{
    auto range = ZelHashMapEqualRange(map, key);
    uint32_t count = 0;
    for (auto n = range.first; n != range.second; n = n->next)
        ++count;
    return count;
}

/* Links a copy of the element in front of `position`, which lies in or just after the bucket's run. */
template <typename K, typename V>
ZelHashMapNode<K, V>* ZelHashMapLinkCopy_(ZelHashMap<K, V>* map, ZelHashMapBucket<K, V>* b,
                                          ZelHashMapNode<K, V>* position, const ZelHashMapEntry<K, V>* element)
{
    ZelHashMapNode<K, V>* node = ZelListInsert(&map->nodes, position, element);
    if (node == NULL)
        return NULL;
    if (position == b->first)
        b->first = node;
    ++b->count;
    ++map->size;
    return node;
}

/* (node, true) for a new key, (existing node, false) for a present one, (NULL, false) when the
   node cannot be made. The buckets may grow even when the key is present. */
template <typename K, typename V>
ZelPair<ZelHashMapNode<K, V>*, ZelBool> ZelHashMapInsert(ZelHashMap<K, V>* map, const ZelHashMapEntry<K, V>* element)
{
    ZelHashMapRehash(map, map->size + 1);
    if (ZelVectorSize(&map->buckets) == 0)
        return {NULL, ZEL_FALSE};
    ZelHashMapBucket<K, V>* b = ZelHashMapBucketOf_(map, &element->key);
    ZelHashMapNode<K, V>* n = b->first;
    for (uint32_t i = 0; i < b->count; ++i, n = n->next)
        if (ZelHashMapKeyEqual_<K, V>(&n->element.key, &element->key))
            return {n, ZEL_FALSE};
    ZelHashMapNode<K, V>* node = ZelHashMapLinkCopy_(map, b, n, element);
    return {node, node != NULL};
}

/* Inserts even when the key is present: in front of the first node with that key. */
template <typename K, typename V>
ZelHashMapNode<K, V>* ZelHashMapInsertMulti(ZelHashMap<K, V>* map, const ZelHashMapEntry<K, V>* element)
{
    ZelHashMapRehash(map, map->size + 1);
    if (ZelVectorSize(&map->buckets) == 0)
        return NULL;
    ZelHashMapBucket<K, V>* b = ZelHashMapBucketOf_(map, &element->key);
    ZelHashMapNode<K, V>* n = b->first;
    for (uint32_t i = 0; i < b->count; ++i, n = n->next)
        if (ZelHashMapKeyEqual_<K, V>(&n->element.key, &element->key))
            break;
    return ZelHashMapLinkCopy_(map, b, n, element);
}

template <typename K, typename V>
ZelHashMapNode<K, V>* ZelHashMapErase(ZelHashMap<K, V>* map, ZelHashMapNode<K, V>* node)
{
    ZelHashMapBucket<K, V>* b = ZelHashMapBucketOf_(map, &node->element.key);
    bool wasFirst = b->first == node;
    ZelHashMapNode<K, V>* next = ZelListErase(&map->nodes, node);
    --map->size;
    if (--b->count == 0)
        b->first = ZelHashMapEnd(map);
    else if (wasFirst)
        b->first = next;
    return next;
}

template <typename K, typename V>
ZelHashMapNode<K, V>* ZelHashMapEraseRange(ZelHashMap<K, V>* map, ZelHashMapNode<K, V>* first,
                                           ZelHashMapNode<K, V>* last)
{
    while (first != last)
        first = ZelHashMapErase(map, first);
    return last;
}

template <typename K, typename V>
uint32_t ZelHashMapEraseKey(ZelHashMap<K, V>* map, const K* key)
{
    if (ZelVectorSize(&map->buckets) == 0)
        return 0;
    ZelHashMapBucket<K, V>* b = ZelHashMapBucketOf_(map, key);
    ZelHashMapNode<K, V>* n = b->first;
    uint32_t removed = 0;
    for (uint32_t i = 0, count = b->count; i < count; ++i)
    {
        if (!ZelHashMapKeyEqual_<K, V>(&n->element.key, key))
        {
            n = n->next;
            continue;
        }
        bool wasFirst = b->first == n;
        n = ZelListErase(&map->nodes, n);
        if (wasFirst)
            b->first = n;
        ++removed;
    }
    map->size -= removed;
    b->count -= removed;
    if (b->count == 0)
        b->first = ZelHashMapEnd(map);
    return removed;
}

/* {smallest, greatest} bucket count; {0xFFFFFFFF, 0} without buckets. */
template <typename K, typename V>
void ZelHashMapGetBucketStats(const ZelHashMap<K, V>* map, ZelPair<uint32_t, uint32_t>* stats)
{
    stats->first = 0xFFFFFFFFu;
    stats->second = 0;
    for (const ZelHashMapBucket<K, V>* b = map->buckets.begin; b != map->buckets.end; ++b)
    {
        if (b->count < stats->first)
            stats->first = b->count;
        if (b->count > stats->second)
            stats->second = b->count;
    }
}

#endif
