#ifndef TRANSPORT_ZELPOINTERLIST_H
#define TRANSPORT_ZELPOINTERLIST_H

#include "Zel/Os/ZelList.h"

/* A list of untyped pointers; its head is the record itself, so it must not move while it
 * holds nodes. */
typedef ZelList<void*> ZelPointerList;
typedef ZelListNode<void*> ZelPointerListNode;

inline ZelPointerList* ZelPointerListConstruct(ZelPointerList* list, ZelAllocator* allocator)
{
    return ZelListConstructDefault(list, allocator);
}

/* The node holding the value, linked before the position; NULL when no node can be had. */
inline ZelPointerListNode* ZelPointerListInsert(ZelPointerList* list, ZelPointerListNode* position, void* const* value)
{
    return ZelListInsert(list, position, value);
}

inline ZelPointerListNode* ZelPointerListPushBack(ZelPointerList* list, void* value)
{
    return ZelListInsert(list, ZelListEnd(list), &value);
}

/* Frees the node; the pointer it held is not touched. Answers the following node. */
inline ZelPointerListNode* ZelPointerListErase(ZelPointerList* list, ZelPointerListNode* node)
{
    return ZelListErase(list, node);
}

/* A copy with the source's allocator; NULL, with the list left empty, when a node cannot be had. */
inline ZelPointerList* ZelPointerListConstructCopy(ZelPointerList* list, const ZelPointerList* source)
{
    return ZelListConstructCopy(list, source);
}

/* Also the list's destructor. */
inline void ZelPointerListClear(ZelPointerList* list)
{
    ZelListClear(list);
}

inline size_t ZelPointerListCount(const ZelPointerList* list)
{
    size_t n = 0;
    for (const ZelPointerListNode* p = ZelListBegin(list); p != ZelListEnd(list); p = p->next)
        ++n;
    return n;
}

#endif
