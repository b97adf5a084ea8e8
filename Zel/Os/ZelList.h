#ifndef ZEL_OS_ZELLIST_H
#define ZEL_OS_ZELLIST_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelElementTraits.h"

/* Circular doubly linked list. The record is the sentinel: its first two fields line up with a
   node's links, so End is the record itself. A list holding nodes must not move in memory. */
template <typename T>
struct ZelListNode
{
    ZelListNode* previous;
    ZelListNode* next;
    T element;
};

template <typename T>
struct alignas(ZelListNode<T>) ZelList
{
    ZelListNode<T>* last;
    ZelListNode<T>* first;
    ZelAllocator* allocator;
};

template <typename T>
inline ZelListNode<T>* ZelListEnd(ZelList<T>* list)
{
    return reinterpret_cast<ZelListNode<T>*>(list);
}

template <typename T>
inline const ZelListNode<T>* ZelListEnd(const ZelList<T>* list)
{
    return reinterpret_cast<const ZelListNode<T>*>(list);
}

template <typename T>
inline ZelListNode<T>* ZelListBegin(ZelList<T>* list)
{
    return list->first;
}

template <typename T>
inline const ZelListNode<T>* ZelListBegin(const ZelList<T>* list)
{
    return list->first;
}

template <typename T>
inline ZelBool ZelListEmpty(const ZelList<T>* list)
{
    return list->first == ZelListEnd(list);
}

template <typename T>
inline ZelList<T>* ZelListConstructDefault(ZelList<T>* list, ZelAllocator* allocator)
{
    list->last = ZelListEnd(list);
    list->first = ZelListEnd(list);
    list->allocator = allocator;
    return list;
}

template <typename T>
inline void ZelListLink_(ZelListNode<T>* node, ZelListNode<T>* position)
{
    node->next = position;
    node->previous = position->previous;
    position->previous->next = node;
    position->previous = node;
}

template <typename T>
inline void ZelListUnlink_(ZelListNode<T>* node)
{
    node->previous->next = node->next;
    node->next->previous = node->previous;
}

/* Moves a node to the back of another list of the same allocator; allocates nothing, so it cannot
   fail, and pointers to its element stay good. */
template <typename T>
inline void ZelListMoveToBack(ZelList<T>* to, ZelListNode<T>* node)
{
    ZelListUnlink_(node);
    ZelListLink_(node, ZelListEnd(to));
}

template <typename T>
inline void ZelListFreeNode_(ZelList<T>* list, ZelListNode<T>* node)
{
    list->allocator->deallocate(list->allocator, node, sizeof(*node));
}

/* Element copies between kinds: the same kind through its traits, a weak copy of a shared handle. */
template <typename T>
inline T* ZelListCopyElement_(T* slot, const T* value)
{
    return ZelElementTraits<T>::ConstructCopy(slot, value);
}

inline ZelWeakPtr* ZelListCopyElement_(ZelWeakPtr* slot, const ZelSharedPtr* value)
{
    return ZelWeakPtrConstructFromSharedPtr(slot, value);
}

/* A new node holding a copy of the value, linked in front of the position; NULL on failure. */
template <typename T, typename S>
ZelListNode<T>* ZelListInsert(ZelList<T>* list, ZelListNode<T>* position, const S* value)
{
    ZelListNode<T>* node =
        static_cast<ZelListNode<T>*>(ZelAllocatorAllocate(list->allocator, sizeof(ZelListNode<T>)));
    if (node == NULL)
        return NULL;
    if (ZelListCopyElement_(&node->element, value) == NULL)
    {
        ZelListFreeNode_(list, node);
        return NULL;
    }
    ZelListLink_(node, position);
    return node;
}

template <typename T>
inline ZelBool ZelListPushBack(ZelList<T>* list, const T* value)
{
    return ZelListInsert(list, ZelListEnd(list), value) != NULL;
}

/* Copies of [first, last) of another list, in order, in front of the position. The nodes made
   before a failure stay. */
template <typename T, typename S>
ZelBool ZelListInsertRange(ZelList<T>* list, ZelListNode<T>* position, const ZelListNode<S>* first,
                           const ZelListNode<S>* last)
{
    for (const ZelListNode<S>* p = first; p != last; p = p->next)
        if (ZelListInsert(list, position, &p->element) == NULL)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

template <typename T>
ZelListNode<T>* ZelListErase(ZelList<T>* list, ZelListNode<T>* node)
{
    ZelListNode<T>* next = node->next;
    ZelListUnlink_(node);
    ZelElementTraits<T>::Destruct(&node->element);
    ZelListFreeNode_(list, node);
    return next;
}

template <typename T>
ZelListNode<T>* ZelListEraseRange(ZelList<T>* list, ZelListNode<T>* first, ZelListNode<T>* last)
{
    while (first != last)
        first = ZelListErase(list, first);
    return last;
}

/* As ZelListInsertRange, each copy sharing its object; a failure takes back the copies it made, so
   holders of a list of handles never see half of one. */
inline ZelBool ZelList_ZelSharedPtrInsertRange(ZelList<ZelSharedPtr>* list,
                                               ZelListNode<ZelSharedPtr>* position,
                                               const ZelListNode<ZelSharedPtr>* first,
                                               const ZelListNode<ZelSharedPtr>* last)
{
    ZelListNode<ZelSharedPtr>* before = position->previous;
    if (ZelListInsertRange(list, position, first, last))
        return ZEL_TRUE;
    ZelListEraseRange(list, before->next, position);
    return ZEL_FALSE;
}

/* Also the release of a list: nothing else is held. */
template <typename T>
void ZelListClear(ZelList<T>* list)
{
    ZelListEraseRange(list, list->first, ZelListEnd(list));
}

template <typename T>
ZelList<T>* ZelListConstructCopy(ZelList<T>* list, const ZelList<T>* source)
{
    ZelListConstructDefault(list, source->allocator);
    if (!ZelListInsertRange(list, ZelListEnd(list), ZelListBegin(source), ZelListEnd(source)))
    {
        ZelListClear(list);
        return NULL;
    }
    return list;
}

/* Reuses the list's nodes: assigns in place, then appends or erases the difference. */
template <typename T>
ZelList<T>* ZelListAssign(ZelList<T>* list, const ZelList<T>* source)
{
    if (list == source)
        return list;
    ZelListNode<T>* p = list->first;
    const ZelListNode<T>* q = source->first;
    for (; p != ZelListEnd(list) && q != ZelListEnd(source); p = p->next, q = q->next)
        if (ZelElementTraits<T>::Assign(&p->element, &q->element) == NULL)
            return NULL;
    if (q != ZelListEnd(source))
        return ZelListInsertRange(list, ZelListEnd(list), q, ZelListEnd(source)) ? list : NULL;
    ZelListEraseRange(list, p, ZelListEnd(list));
    return list;
}

/* Moves a's chain onto the record b: b takes a's first and last nodes, pointed back at b. */
template <typename T>
inline void ZelListAdoptChain_(ZelList<T>* b, ZelListNode<T>* first, ZelListNode<T>* last)
{
    b->first = first;
    b->last = last;
    first->previous = ZelListEnd(b);
    last->next = ZelListEnd(b);
}

/* Exchanges the node chains and the allocators. */
template <typename T>
ZelBool ZelListSwap(ZelList<T>* a, ZelList<T>* b)
{
    bool aEmpty = ZelListEmpty(a);
    bool bEmpty = ZelListEmpty(b);
    ZelListNode<T>* aFirst = a->first;
    ZelListNode<T>* aLast = a->last;
    if (aEmpty && !bEmpty)
    {
        ZelListAdoptChain_(a, b->first, b->last);
        ZelListConstructDefault(b, b->allocator);
    }
    else if (!aEmpty && bEmpty)
    {
        ZelListAdoptChain_(b, aFirst, aLast);
        ZelListConstructDefault(a, a->allocator);
    }
    else if (!aEmpty && !bEmpty)
    {
        ZelListAdoptChain_(a, b->first, b->last);
        ZelListAdoptChain_(b, aFirst, aLast);
    }
    ZelAllocator* allocator = a->allocator;
    a->allocator = b->allocator;
    b->allocator = allocator;
    return ZEL_TRUE;
}

#endif
