/*
 * Implements ordered sets, maps and multisets as one AVL tree template, where the Kind argument
 * supplies the element type, the way to its key and whether equal keys may coexist. Ordering rests
 * on Less alone: two keys are equal when neither is less than the other. Insert and erase change
 * the links at one place, then pass the lowest affected node to ZelTreeRebalance_, which climbs
 * towards the header. Copying operations build a detached root first and attach it with
 * ZelTreeAdoptRoot_, so a failed copy never disturbs a tree's existing content.
 */
#ifndef ZEL_OS_ZELTREEMAP_H
#define ZEL_OS_ZELTREEMAP_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelElementTraits.h"

/* Height-balanced (AVL) search trees: sets, maps and multisets. The element sits at the start of
   its node, so a position is also the element's address; nodes never move elements. The header
   node inside the record is End and holds the root in its left field, so a tree holding nodes
   must not move in memory. */
template <typename T>
struct ZelTreeNode
{
    T element;
    ZelTreeNode* left;
    ZelTreeNode* right;
    ZelTreeNode* parent;  /* the header for the root */
    ZelTreeNode** link;   /* the field that points at this node */
    uint32_t height;      /* 1 for a leaf */
};

template <typename K>
struct ZelSetKind
{
    typedef K Element;
    typedef K Key;
    static const K* KeyOf(const K* element) { return element; }
    static constexpr bool kMulti = false;
};

template <typename K>
struct ZelMultiSetKind : ZelSetKind<K>
{
    /* Hides the inherited false; the tree code reads Kind::kMulti and so finds this one. */
    static constexpr bool kMulti = true;
};

/* Only the key takes part in the ordering. A value may be changed in place, but changing a key
   that way would break the search order. */
template <typename K, typename V>
struct ZelMapKind
{
    typedef ZelKeyValue<K, V> Element;
    typedef K Key;
    static const K* KeyOf(const Element* element) { return &element->key; }
    static constexpr bool kMulti = false;
};

template <typename Kind>
struct ZelTree
{
    /* Its parent stays NULL, which is how upward walks recognise it. Its element is not part of
       the content, so End must not be read as an element. */
    ZelTreeNode<typename Kind::Element> header;
    uint32_t size;
    ZelAllocator* allocator;
};

template <typename K>
using ZelSet = ZelTree<ZelSetKind<K>>;
template <typename K>
using ZelMultiSet = ZelTree<ZelMultiSetKind<K>>;
template <typename K, typename V>
using ZelMap = ZelTree<ZelMapKind<K, V>>;

template <typename Kind>
using ZelTreeNodeOf = ZelTreeNode<typename Kind::Element>;

/* Must be a strict ordering: Less(a, a) has to be false, or a search would never recognise an
   equal key. */
template <typename Kind>
inline bool ZelTreeLess_(const typename Kind::Key* a, const typename Kind::Key* b)
{
    return ZelElementTraits<typename Kind::Key>::Less(a, b);
}

template <typename Kind>
inline const typename Kind::Key* ZelTreeKey_(const ZelTreeNodeOf<Kind>* n)
{
    return Kind::KeyOf(&n->element);
}

template <typename Kind>
inline ZelTree<Kind>* ZelTreeConstruct(ZelTree<Kind>* tree, ZelAllocator* allocator)
{
    tree->header.left = NULL;
    tree->header.right = NULL;
    tree->header.parent = NULL;
    tree->header.link = NULL;
    tree->header.height = 0;
    tree->size = 0;
    tree->allocator = allocator;
    return tree;
}

template <typename Kind>
inline ZelTreeNodeOf<Kind>* ZelTreeEnd(ZelTree<Kind>* tree)
{
    /* Part of the record itself, so End exists for an empty tree too and differs from one tree to
       another. */
    return &tree->header;
}

template <typename Kind>
inline const ZelTreeNodeOf<Kind>* ZelTreeEnd(const ZelTree<Kind>* tree)
{
    return &tree->header;
}

template <typename Kind>
inline uint32_t ZelTreeSize(const ZelTree<Kind>* tree)
{
    return tree->size;
}

template <typename Kind>
inline uint32_t ZelTreeMaxSize(const ZelTree<Kind>*)
{
    /* The largest value the 32-bit size field can hold. */
    return 0xFFFFFFFFu;
}

template <typename Kind>
inline ZelBool ZelTreeEmpty(const ZelTree<Kind>* tree)
{
    return tree->size == 0;
}

template <typename Kind>
inline ZelAllocator* ZelTreeGetAllocator(const ZelTree<Kind>* tree)
{
    return tree->allocator;
}

/* The smallest node, or NULL when the tree is empty. */
template <typename Kind>
ZelTreeNodeOf<Kind>* ZelTreeFirst(const ZelTree<Kind>* tree)
{
    ZelTreeNodeOf<Kind>* n = tree->header.left;
    while (n != NULL && n->left != NULL)
        n = n->left;
    return n;
}

/* The greatest node, or NULL when the tree is empty, not End. The walk starts at header.left
   because that is the root; header.right stays unused. */
template <typename Kind>
ZelTreeNodeOf<Kind>* ZelTreeLast(const ZelTree<Kind>* tree)
{
    ZelTreeNodeOf<Kind>* n = tree->header.left;
    while (n != NULL && n->right != NULL)
        n = n->right;
    return n;
}

template <typename Kind>
inline ZelTreeNodeOf<Kind>* ZelTreeBegin(ZelTree<Kind>* tree)
{
    ZelTreeNodeOf<Kind>* n = ZelTreeFirst(tree);
    /* An empty tree yields End, so a loop from Begin to End does not run at all. */
    return n != NULL ? n : ZelTreeEnd(tree);
}

template <typename Kind>
inline const ZelTreeNodeOf<Kind>* ZelTreeBegin(const ZelTree<Kind>* tree)
{
    return ZelTreeBegin(const_cast<ZelTree<Kind>*>(tree));
}

/* In-order successor; the header (End) after the greatest node. Not for End itself. */
template <typename T>
ZelTreeNode<T>* ZelTreeSuccessor_(ZelTreeNode<T>* n)
{
    if (n->right != NULL)
    {
        n = n->right;
        while (n->left != NULL)
            n = n->left;
        return n;
    }
    /* Without a right subtree the successor is the first ancestor reached from its left side. With
       root 2 and children 1 and 3, node 1 leads to 2, while 3 climbs past 2 to the header. */
    for (;;)
    {
        ZelTreeNode<T>* p = n->parent;
        if (p->parent == NULL || p->left == n)
            return p;
        n = p;
    }
}

template <typename T>
inline ZelTreeNode<T>** ZelTreeNext(ZelTreeNode<T>** position)
{
    *position = ZelTreeSuccessor_(*position);
    return position;
}

template <typename T>
inline const ZelTreeNode<T>** ZelTreeNext(const ZelTreeNode<T>** position)
{
    *position = ZelTreeSuccessor_(const_cast<ZelTreeNode<T>*>(*position));
    return position;
}

template <typename Kind>
ZelTreeNodeOf<Kind>* ZelTreeFind(ZelTree<Kind>* tree, const typename Kind::Key* key)
{
    /* Returns the equal node nearest the root. In a multiset that need not be the first one in
       order, and ZelTreeEqualRange builds on this. */
    ZelTreeNodeOf<Kind>* n = tree->header.left;
    while (n != NULL)
    {
        if (ZelTreeLess_<Kind>(key, ZelTreeKey_<Kind>(n)))
            n = n->left;
        else if (!ZelTreeLess_<Kind>(ZelTreeKey_<Kind>(n), key))
            return n;
        else
            n = n->right;
    }
    return ZelTreeEnd(tree);
}

template <typename Kind>
inline const ZelTreeNodeOf<Kind>* ZelTreeFind(const ZelTree<Kind>* tree, const typename Kind::Key* key)
{
    return ZelTreeFind(const_cast<ZelTree<Kind>*>(tree), key);
}

/* The deepest node below `n` (inclusive) whose key is not less than (upper: is greater than) the key. */
template <typename Kind, bool kUpper>
ZelTreeNodeOf<Kind>* ZelTreeBound_(ZelTreeNodeOf<Kind>* n, const typename Kind::Key* key, ZelTreeNodeOf<Kind>* none)
{
    /* Each step to the left records a closer candidate, so the last one recorded is the answer,
       and `none` comes back if there was none. With 20 above 10 and 30 and the key 20, the lower
       bound records 20 and then finds nothing closer; the upper bound passes 20 and records 30. */
    ZelTreeNodeOf<Kind>* result = none;
    while (n != NULL)
    {
        bool goLeft = kUpper ? ZelTreeLess_<Kind>(key, ZelTreeKey_<Kind>(n)) : !ZelTreeLess_<Kind>(ZelTreeKey_<Kind>(n), key);
        if (goLeft)
        {
            result = n;
            n = n->left;
        }
        else
            n = n->right;
    }
    return result;
}

template <typename Kind>
ZelTreeNodeOf<Kind>* ZelTreeLowerBound(ZelTree<Kind>* tree, const typename Kind::Key* key)
{
    return ZelTreeBound_<Kind, false>(tree->header.left, key, ZelTreeEnd(tree));
}

template <typename Kind>
ZelTreeNodeOf<Kind>* ZelTreeUpperBound(ZelTree<Kind>* tree, const typename Kind::Key* key)
{
    return ZelTreeBound_<Kind, true>(tree->header.left, key, ZelTreeEnd(tree));
}

template <typename Kind>
inline const ZelTreeNodeOf<Kind>* ZelTreeLowerBound(const ZelTree<Kind>* tree, const typename Kind::Key* key)
{
    return ZelTreeLowerBound(const_cast<ZelTree<Kind>*>(tree), key);
}

template <typename Kind>
inline const ZelTreeNodeOf<Kind>* ZelTreeUpperBound(const ZelTree<Kind>* tree, const typename Kind::Key* key)
{
    return ZelTreeUpperBound(const_cast<ZelTree<Kind>*>(tree), key);
}

/* (first node with the key, position after the last one); (End, End) when absent. */
template <typename Kind>
ZelPair<ZelTreeNodeOf<Kind>*, ZelTreeNodeOf<Kind>*> ZelTreeEqualRange(ZelTree<Kind>* tree, const typename Kind::Key* key)
{
    ZelTreeNodeOf<Kind>* n = ZelTreeFind(tree, key);
    if (n == ZelTreeEnd(tree))
        return {n, n};
    if (!Kind::kMulti)
        return {n, ZelTreeSuccessor_(n)};
    /* Find met n first on its way down, so any other equal node lies below it. The first one is
       sought in the left subtree, with n itself as the fallback. */
    ZelTreeNodeOf<Kind>* first = ZelTreeBound_<Kind, false>(n->left, key, n);
    /* NULL rather than End marks that nothing greater was found below n, as the range may then end
       at an ancestor of n. */
    ZelTreeNodeOf<Kind>* last = ZelTreeBound_<Kind, true>(n->right, key, NULL);
    if (last == NULL)
    {
        /* Every key right of n is equal: the range ends after the greatest of them. */
        ZelTreeNodeOf<Kind>* greatest = n;
        while (greatest->right != NULL)
            greatest = greatest->right;
        last = ZelTreeSuccessor_(greatest);
    }
    return {first, last};
}

template <typename Kind>
inline ZelPair<const ZelTreeNodeOf<Kind>*, const ZelTreeNodeOf<Kind>*> ZelTreeEqualRange(const ZelTree<Kind>* tree,
                                                                                         const typename Kind::Key* key)
{
    auto range = ZelTreeEqualRange(const_cast<ZelTree<Kind>*>(tree), key);
    return {range.first, range.second};
}

template <typename Kind>
uint32_t ZelTreeCountBelow_(const ZelTreeNodeOf<Kind>* n, const typename Kind::Key* key)
{
    /* Rotations can leave equal keys on either side of an equal node, so both of its subtrees are
       searched. The cost therefore grows with the number of matches, not just with the height. */
    uint32_t count = 0;
    while (n != NULL)
    {
        if (ZelTreeLess_<Kind>(key, ZelTreeKey_<Kind>(n)))
            n = n->left;
        else if (ZelTreeLess_<Kind>(ZelTreeKey_<Kind>(n), key))
            n = n->right;
        else
            return 1 + ZelTreeCountBelow_<Kind>(n->left, key) + ZelTreeCountBelow_<Kind>(n->right, key);
    }
    return count;
}

template <typename Kind>
uint32_t ZelTreeCount(const ZelTree<Kind>* tree, const typename Kind::Key* key)
{
    return ZelTreeCountBelow_<Kind>(tree->header.left, key);
}

template <typename T>
inline uint32_t ZelTreeHeight_(const ZelTreeNode<T>* n)
{
    /* A missing child counts as 0, which makes a leaf's height 1. */
    return n != NULL ? n->height : 0;
}

/* Relinks only: the right child takes p's place, p becomes its left child. */
template <typename T>
void ZelTreeRotateLeft_(ZelTreeNode<T>* p)
{
    /* Needs a right child. Writing through p->link serves the root as well, since its link is the
       header's left field. Heights are left stale here, and ZelTreeRebalance_ sets them
       afterwards. */
    ZelTreeNode<T>* r = p->right;
    *p->link = r;
    r->parent = p->parent;
    r->link = p->link;
    p->right = r->left;
    if (p->right != NULL)
    {
        p->right->parent = p;
        /* The link must follow the move, or a later write through it would change a field of the
           former parent. */
        p->right->link = &p->right;
    }
    r->left = p;
    p->parent = r;
    p->link = &r->left;
}

template <typename T>
void ZelTreeRotateRight_(ZelTreeNode<T>* p)
{
    /* Mirror image of ZelTreeRotateLeft_: needs a left child, whose right subtree passes to p. */
    ZelTreeNode<T>* l = p->left;
    *p->link = l;
    l->parent = p->parent;
    l->link = p->link;
    p->left = l->right;
    if (p->left != NULL)
    {
        p->left->parent = p;
        p->left->link = &p->left;
    }
    l->right = p;
    p->parent = l;
    p->link = &l->right;
}

inline uint32_t ZelTreeMax_(uint32_t a, uint32_t b)
{
    return a > b ? a : b;
}

/* Walks up from p restoring balance and exact heights. After an insertion one rotation
   suffices; after an erasure the walk may rotate at every level. */
template <typename T>
void ZelTreeRebalance_(ZelTreeNode<T>* p, bool eraseMode)
{
    /* Stops at the header, the one node without a parent, so the header is never rotated or given
       a height. */
    while (p != NULL && p->parent != NULL)
    {
        uint32_t hl = ZelTreeHeight_(p->left);
        uint32_t hr = ZelTreeHeight_(p->right);
        /* Compared by adding because the heights are unsigned; a difference would wrap around when
           the other side is higher. */
        if (hl > hr + 1 || hr > hl + 1)
        {
            bool leftHigh = hl > hr;
            ZelTreeNode<T>* c = leftHigh ? p->left : p->right;
            uint32_t hOuter = ZelTreeHeight_(leftHigh ? c->left : c->right);
            uint32_t hInner = ZelTreeHeight_(leftHigh ? c->right : c->left);
            /* When the inner grandchild is the higher one, a single rotation would only move the
               excess to the other side, so g is lifted above both c and p. Inserting 30, 10, 20
               gives p = 30, c = 10, g = 20, and 20 ends on top with height 2. */
            if (hInner > hOuter)
            {
                ZelTreeNode<T>* g = leftHigh ? c->right : c->left;
                if (leftHigh)
                {
                    ZelTreeRotateLeft_(c);
                    ZelTreeRotateRight_(p);
                }
                else
                {
                    ZelTreeRotateRight_(c);
                    ZelTreeRotateLeft_(p);
                }
                /* c and p are now the children of g, so their heights have to be settled before
                   g's. */
                c->height = 1 + ZelTreeMax_(ZelTreeHeight_(c->left), ZelTreeHeight_(c->right));
                p->height = 1 + ZelTreeMax_(ZelTreeHeight_(p->left), ZelTreeHeight_(p->right));
                g->height = 1 + ZelTreeMax_(c->height, p->height);
                /* After an insertion the rotated subtree is back at its earlier height, so the
                   ancestors' heights are still right. */
                if (!eraseMode)
                    return;
                p = g->parent;
            }
            else
            {
                if (leftHigh)
                    ZelTreeRotateRight_(p);
                else
                    ZelTreeRotateLeft_(p);
                /* p now holds the inner subtree and its own lower side, which is no higher than
                   the inner one, so the heights follow without another look at the children. */
                p->height = hInner + 1;
                c->height = hInner + 2;
                /* Equal grandchildren occur only after an erasure, and then the subtree keeps its
                   former height: with a short side of 1 and grandchildren of 2 it is 4 before and
                   after. Otherwise it has become one lower, and the walk must go on. */
                if (!eraseMode || hInner == hOuter)
                    return;
                p = c->parent;
            }
            continue;
        }
        p->height = ZelTreeMax_(hl, hr) + 1;
        p = p->parent;
    }
}

template <typename Kind>
inline void ZelTreeFreeNode_(ZelTree<Kind>* tree, ZelTreeNodeOf<Kind>* node)
{
    /* Gives back memory only; the element must have been destructed already, or never constructed. */
    tree->allocator->deallocate(tree->allocator, node, sizeof(*node));
}

template <typename Kind>
ZelTreeNodeOf<Kind>* ZelTreeNewNode_(ZelAllocator* allocator, const typename Kind::Element* element, bool* copyFailed)
{
    typedef ZelTreeNodeOf<Kind> Node;
    Node* node = static_cast<Node*>(ZelAllocatorAllocate(allocator, sizeof(Node)));
    if (node == NULL)
        return NULL;
    /* copyFailed lets the caller tell a failed copy from a lack of memory. It is only ever set to
       true here, so the caller has to initialise it to false. */
    if (ZelElementTraits<typename Kind::Element>::ConstructCopy(&node->element, element) == NULL)
    {
        allocator->deallocate(allocator, node, sizeof(Node));
        *copyFailed = true;
        return NULL;
    }
    /* Null children matter to ZelTreeCopy_, which may release a node that is only partly filled. */
    node->left = node->right = node->parent = NULL;
    node->link = NULL;
    node->height = 1;
    return node;
}

/* Set and map: (node, true), (existing node, false), or (End, false) when the node or its
   element cannot be made. Multiset: the new node, NULL without memory, End when the copy fails;
   an equal key goes after the equal elements already present. The node is made before the
   descent, so a present key costs one allocation that is given back. */
template <typename Kind>
auto ZelTreeInsert(ZelTree<Kind>* tree, const typename Kind::Element* element)
{
    typedef ZelTreeNodeOf<Kind> Node;
    bool copyFailed = false;
    Node* node = ZelTreeNewNode_<Kind>(tree->allocator, element, &copyFailed);
    if (node == NULL)
    {
        /* Chosen at compile time because the deduced return type differs: a plain pointer for a
           multiset, a pair for sets and maps. */
        if constexpr (Kind::kMulti)
            return copyFailed ? ZelTreeEnd(tree) : (Node*)NULL;
        else
            return ZelPair<Node*, ZelBool>{ZelTreeEnd(tree), ZEL_FALSE};
    }
    const typename Kind::Key* key = ZelTreeKey_<Kind>(node);
    /* Keeps the address of the field to fill along with its owner. In an empty tree that is the
       header's left field, so the first node needs no special case. */
    Node* parent = &tree->header;
    Node** field = &tree->header.left;
    while (*field != NULL)
    {
        Node* n = *field;
        parent = n;
        if (ZelTreeLess_<Kind>(key, ZelTreeKey_<Kind>(n)))
            field = &n->left;
        else if (!Kind::kMulti && !ZelTreeLess_<Kind>(ZelTreeKey_<Kind>(n), key))
        {
            if constexpr (!Kind::kMulti)
            {
                /* The node already present stays untouched, so inserting into a map does not
                   replace the value stored under an existing key. */
                ZelElementTraits<typename Kind::Element>::Destruct(&node->element);
                ZelTreeFreeNode_(tree, node);
                return ZelPair<Node*, ZelBool>{n, ZEL_FALSE};
            }
        }
        else
            field = &n->right;
    }
    *field = node;
    node->parent = parent;
    node->link = field;
    /* The new node already has height 1, so the walk begins at its parent. For the first node that
       is the header, and nothing happens. */
    ZelTreeRebalance_(parent, false);
    ++tree->size;
    if constexpr (Kind::kMulti)
        return node;
    else
        return ZelPair<Node*, ZelBool>{node, ZEL_TRUE};
}

/* Removes the node and returns its successor. The greatest node of the left subtree (else the
   smallest of the right) takes the erased node's place. */
template <typename Kind>
ZelTreeNodeOf<Kind>* ZelTreeErase(ZelTree<Kind>* tree, ZelTreeNodeOf<Kind>* z)
{
    typedef ZelTreeNodeOf<Kind> Node;
    /* Found while z is still linked, as its links are needed for the search. z must be a node of
       this tree, not End. */
    Node* next = ZelTreeSuccessor_(z);
    Node* y = NULL;
    Node* from;
    if (z->left != NULL || z->right != NULL)
    {
        Node* child;
        if (z->left != NULL)
        {
            y = z->left;
            while (y->right != NULL)
                y = y->right;
            child = y->left;
        }
        else
        {
            y = z->right;
            while (y->left != NULL)
                y = y->left;
            child = y->right;
        }
        /* The lowest node whose subtree lost height. It is z itself when y is z's direct child. */
        from = y->parent;
        *y->link = child;
        if (child != NULL)
        {
            child->parent = y->parent;
            child->link = y->link;
        }
    }
    else
    {
        from = z->parent;
        *z->link = NULL;
    }
    /* Runs while z still holds its place, so z may itself be rotated or given a new height. y
       copies z's links and height only afterwards, when they are final; copying them earlier would
       take over stale ones. */
    ZelTreeRebalance_(from, true);
    if (y != NULL)
    {
        y->left = z->left;
        y->right = z->right;
        y->parent = z->parent;
        y->link = z->link;
        /* y inherits the height z has after rebalancing, so no second walk is needed. */
        y->height = z->height;
        *y->link = y;
        if (y->left != NULL)
        {
            y->left->parent = y;
            y->left->link = &y->left;
        }
        if (y->right != NULL)
        {
            y->right->parent = y;
            y->right->link = &y->right;
        }
    }
    /* Only z's element is destroyed. The others stay in their nodes, so positions of other
       elements remain valid. */
    ZelElementTraits<typename Kind::Element>::Destruct(&z->element);
    ZelTreeFreeNode_(tree, z);
    --tree->size;
    return next;
}

template <typename Kind>
ZelTreeNodeOf<Kind>* ZelTreeEraseRange(ZelTree<Kind>* tree, ZelTreeNodeOf<Kind>* first, ZelTreeNodeOf<Kind>* last)
{
    /* `last` must be reachable from `first`, or be End. It is not erased itself, so it stays valid
       as the stop mark. */
    while (first != last)
        first = ZelTreeErase(tree, first);
    return last;
}

template <typename Kind>
uint32_t ZelTreeEraseKey(ZelTree<Kind>* tree, const typename Kind::Key* key)
{
    /* The key is not read again once the range is known, so it may point into an element that is
       about to be erased. */
    auto range = ZelTreeEqualRange(tree, key);
    uint32_t count = 0;
    for (auto n = range.first; n != range.second; ++count)
        n = ZelTreeErase(tree, n);
    return count;
}

template <typename Kind>
void ZelTreeRelease_(ZelTree<Kind>* tree, ZelTreeNodeOf<Kind>* n)
{
    if (n == NULL)
        return;
    /* Children go before their parent, whose links lead to them. The recursion is no deeper than
       the tree is high. Neither the header nor the size is updated, which is left to the caller. */
    ZelTreeRelease_(tree, n->left);
    ZelTreeRelease_(tree, n->right);
    ZelElementTraits<typename Kind::Element>::Destruct(&n->element);
    ZelTreeFreeNode_(tree, n);
}

template <typename Kind>
void ZelTreeClear(ZelTree<Kind>* tree)
{
    /* The allocator is kept, so the tree can be filled again. */
    ZelTreeRelease_(tree, tree->header.left);
    tree->header.left = NULL;
    tree->size = 0;
}

template <typename Kind>
void ZelTreeDestruct(ZelTree<Kind>* tree)
{
    ZelTreeClear(tree);
}

/* Preorder copy keeping shape and heights; a failure leaves nothing allocated. */
template <typename Kind>
ZelTreeNodeOf<Kind>* ZelTreeCopy_(ZelTree<Kind>* tree, const ZelTreeNodeOf<Kind>* source)
{
    typedef ZelTreeNodeOf<Kind> Node;
    bool copyFailed = false;
    Node* node = ZelTreeNewNode_<Kind>(tree->allocator, &source->element, &copyFailed);
    if (node == NULL)
        return NULL;
    /* The shape is copied exactly, so the source's heights hold and no rebalancing is needed. */
    node->height = source->height;
    if (source->left != NULL)
    {
        node->left = ZelTreeCopy_(tree, source->left);
        if (node->left == NULL)
        {
            /* The failed child is recorded as NULL, so this frees the node and whatever was
               attached to it; on the right side that includes the finished left subtree. */
            ZelTreeRelease_(tree, node);
            return NULL;
        }
        node->left->parent = node;
        node->left->link = &node->left;
    }
    if (source->right != NULL)
    {
        node->right = ZelTreeCopy_(tree, source->right);
        if (node->right == NULL)
        {
            ZelTreeRelease_(tree, node);
            return NULL;
        }
        node->right->parent = node;
        node->right->link = &node->right;
    }
    return node;
}

template <typename Kind>
inline void ZelTreeAdoptRoot_(ZelTree<Kind>* tree, ZelTreeNodeOf<Kind>* root)
{
    /* Neither releases a former root nor sets the size. The root's parent and link point into this
       very record, which is why the tree must not be moved. */
    tree->header.left = root;
    if (root != NULL)
    {
        root->parent = &tree->header;
        root->link = &tree->header.left;
    }
}

/* A copy of the source's content made with `allocator`; false when a copy fails. */
template <typename Kind>
bool ZelTreeCopyRoot_(ZelAllocator* allocator, const ZelTree<Kind>* source, ZelTreeNodeOf<Kind>** root)
{
    /* Serves only to hand the allocator to ZelTreeCopy_. It never owns a node, so it needs no
       destruct. */
    ZelTree<Kind> scratch;
    ZelTreeConstruct(&scratch, allocator);
    *root = NULL;
    /* An empty source succeeds with a NULL root, so callers have to test the returned bool, not
       the root. */
    if (source->header.left == NULL)
        return true;
    *root = ZelTreeCopy_(&scratch, source->header.left);
    return *root != NULL;
}

template <typename Kind>
ZelTree<Kind>* ZelTreeConstructCopy(ZelTree<Kind>* tree, const ZelTree<Kind>* source)
{
    ZelTreeConstruct(tree, source->allocator);
    ZelTreeNodeOf<Kind>* root;
    /* On failure the tree stays constructed and empty, using the source's allocator. */
    if (!ZelTreeCopyRoot_(tree->allocator, source, &root))
        return NULL;
    ZelTreeAdoptRoot_(tree, root);
    tree->size = source->size;
    return tree;
}

/* The copy is complete before the old nodes go, so a failure leaves the tree unchanged. */
template <typename Kind>
ZelTree<Kind>* ZelTreeAssign(ZelTree<Kind>* tree, const ZelTree<Kind>* source)
{
    ZelTreeNodeOf<Kind>* root;
    if (!ZelTreeCopyRoot_(tree->allocator, source, &root))
        return NULL;
    /* Read before the clear because source may be the tree itself; its fresh copy then replaces
       the old nodes. The tree keeps its own allocator. */
    uint32_t size = source->size;
    ZelTreeClear(tree);
    ZelTreeAdoptRoot_(tree, root);
    tree->size = size;
    return tree;
}

/* Roots, sizes and allocators change hands: nothing is copied, so it cannot fail. For an owner
   that must not be left half exchanged when copies across two allocators find no memory. */
template <typename Kind>
void ZelTreeExchange(ZelTree<Kind>* a, ZelTree<Kind>* b)
{
    ZelTreeNodeOf<Kind>* rootA = a->header.left;
    uint32_t sizeA = a->size;
    ZelAllocator* allocatorA = a->allocator;
    ZelTreeAdoptRoot_(a, b->header.left);
    a->size = b->size;
    /* The allocators move along with the nodes, since a node has to be freed by the allocator that
       made it. */
    a->allocator = b->allocator;
    ZelTreeAdoptRoot_(b, rootA);
    b->size = sizeA;
    b->allocator = allocatorA;
}

/* One allocator: roots and sizes change hands. Otherwise both copies are made first, so that a
   failure leaves both trees as they were. */
template <typename Kind>
ZelBool ZelTreeSwap(ZelTree<Kind>* a, ZelTree<Kind>* b)
{
    if (a->allocator == b->allocator)
    {
        ZelTreeExchange(a, b);
        return ZEL_TRUE;
    }
    /* Named after the receiver: rootA is the content that a is about to take over from b, made
       with a's allocator. */
    ZelTreeNodeOf<Kind>* rootA = b->header.left;
    ZelTreeNodeOf<Kind>* rootB = a->header.left;
    uint32_t sizeA = b->size;
    uint32_t sizeB = a->size;
    if (!ZelTreeCopyRoot_(a->allocator, b, &rootA))
        return ZEL_FALSE;
    if (!ZelTreeCopyRoot_(b->allocator, a, &rootB))
    {
        /* The first copy belongs to no tree yet, so a temporary one with a's allocator adopts it
           and clears it. */
        ZelTree<Kind> scratch;
        ZelTreeConstruct(&scratch, a->allocator);
        ZelTreeAdoptRoot_(&scratch, rootA);
        ZelTreeClear(&scratch);
        return ZEL_FALSE;
    }
    /* From here on nothing can fail. Positions into either tree are lost on this path, whereas
       with one shared allocator the nodes survive and just change trees. */
    ZelTreeClear(a);
    ZelTreeClear(b);
    ZelTreeAdoptRoot_(a, rootA);
    a->size = sizeA;
    ZelTreeAdoptRoot_(b, rootB);
    b->size = sizeB;
    return ZEL_TRUE;
}

#endif
