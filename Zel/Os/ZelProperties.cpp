/*
 * Keeps a tree of named, typed values in which a value can itself be a store, so a dotted path
 * such as "a.b" reaches into nested stores, and tells listeners before and after a set or a
 * removal. Calls that change or look up values take the store's lock, then hand over to a
 * recursive worker that consumes one path segment per level. A set below the top level is built on
 * a temporary copy and then stored one level up, so a failure deep down leaves the stored entries
 * alone. Copies of a store carry its listeners, so temporaries must be silenced before they are
 * destroyed. The typed setters build a value, pass it to the same worker and release it, and the
 * JSON writer walks the same structure.
 */
#include "Zel/Os/ZelProperties.h"

#include "Zel/Os/ZelUnicode.h"

#include <math.h>
#include <string.h>

typedef ZelPropertyValue V_;
typedef ZelTreeNodeOf<ZelMapKind<ZelString, ZelPropertyValue>> Node_;
typedef ZelKeyValue<ZelString, ZelPropertyValue> Entry_;

/* Segments of a path, and levels of nesting in a dump or a merge. */
static const uint32_t kMaxDepth_ = 63;

namespace
{

/* Owns a string for one scope; `ok` tells whether it could be built. */
struct ScopedString_
{
    // Holds a constructed string only while `ok` is true; the destructor relies on that, so code
    // that uses `s` must test `ok` first.
    ZelString s;
    bool ok;
    ScopedString_(const char* text, ZelAllocator* allocator) : ok(ZelStringConstructCStr(&s, text, allocator) != NULL) {}
    // The substring takes its allocator from the source string. A View_ has a NULL allocator, so
    // it must not be passed here as `other`.
    ScopedString_(const ZelString* other, uint32_t pos, uint32_t n)
        : ok(ZelStringConstructSubstring(&s, other, pos, n, other->allocator) != NULL)
    {
    }
    ~ScopedString_()
    {
        if (ok)
            ZelStringDestruct(&s);
    }
    // A copy would share the same characters, and both destructors would release them.
    ScopedString_(const ScopedString_&) = delete;
    ScopedString_& operator=(const ScopedString_&) = delete;
};

} // namespace

/* A name inside a longer text, for lookups only: comparisons read data and size, nothing else. */
static ZelString View_(const char* text, uint32_t length)
{
    // Nothing is allocated and nothing is owned: the view must not be destructed, changed or kept
    // longer than `text`. The text need not end at `length`, which lets a caller view the "a" of
    // "a.b" without cutting the path.
    ZelString view;
    view.allocator = NULL;
    view.data = const_cast<char*>(text);
    view.size = length;
    view.capacity = length;
    return view;
}

static Node_* Find_(ZelProperties* store, const ZelString* name)
{
    // Turns the tree's end marker into NULL. The node may vanish as soon as a listener runs, so
    // code that calls Notify_ in between has to search again by name.
    Node_* node = ZelTreeFind(&store->entries, name);
    return node == ZelTreeEnd(&store->entries) ? NULL : node;
}

// Steps on from the current node, so the loop body must not erase that node.
#define ZEL_PROPERTIES_FOR_EACH_(store, node)                                                                    \
    for (Node_* node = ZelTreeBegin(&(store)->entries); node != ZelTreeEnd(&(store)->entries); ZelTreeNext(&node))

/* Listeners */

ZelPropertiesListener* ZelPropertiesListenerConstruct(ZelPropertiesListener* listener, uint32_t event,
                                                      const ZelString* name, ZelPropertiesListenerCallback callback,
                                                      void* userData)
{
    // A NULL name means the listener hears about every name. The name field then stays
    // unconstructed, which is why the other listener functions test `everyName` before they touch
    // it.
    listener->everyName = name == NULL;
    // On failure the listener holds no usable name although `everyName` is false, so a listener
    // for which NULL came back must not be destructed.
    if (name != NULL && ZelStringConstructCopy(&listener->name, name) == NULL)
        return NULL;
    listener->event = event;
    listener->callback = callback;
    listener->userData = userData;
    return listener;
}

ZelPropertiesListener* ZelPropertiesListenerConstructCStr(ZelPropertiesListener* listener, uint32_t event,
                                                          const char* name, ZelPropertiesListenerCallback callback,
                                                          void* userData, ZelAllocator* allocator)
{
    // Follows the same rule as the ZelString form: a NULL name leaves the name field
    // unconstructed, and `allocator` is then not used.
    listener->everyName = name == NULL;
    if (name != NULL && ZelStringConstructCStr(&listener->name, name, allocator) == NULL)
        return NULL;
    listener->event = event;
    listener->callback = callback;
    listener->userData = userData;
    return listener;
}

ZelPropertiesListener* ZelPropertiesListenerConstructCopy(ZelPropertiesListener* listener,
                                                          const ZelPropertiesListener* other)
{
    // Passing NULL for an every-name listener carries that state over without reading its
    // unconstructed name.
    return ZelPropertiesListenerConstruct(listener, other->event, other->everyName ? NULL : &other->name,
                                          other->callback, other->userData);
}

void ZelPropertiesListenerDestruct(ZelPropertiesListener* listener)
{
    if (!listener->everyName)
        ZelStringDestruct(&listener->name);
}

ZelPropertiesListener* ZelPropertiesListenerAssign(ZelPropertiesListener* listener,
                                                   const ZelPropertiesListener* other)
{
    // Self-assignment has to leave early, since the every-name case below destructs the target's
    // name before anything is copied.
    if (listener == other)
        return listener;
    // The three cases depend on which side owns a name. If the source has none, the target's name
    // is released; if only the source has one, the target's field is raw memory and must be
    // constructed; if both have one, it can be assigned.
    if (other->everyName)
    {
        ZelPropertiesListenerDestruct(listener);
    }
    else if (listener->everyName)
    {
        if (ZelStringConstructCopy(&listener->name, &other->name) == NULL)
            return NULL;
    }
    else if (ZelStringAssign(&listener->name, &other->name) == NULL)
    {
        return NULL;
    }
    // Set only now because the cases above read the old flag. When copying the name fails, the
    // function has returned already and the event, callback and user data keep their old values.
    listener->everyName = other->everyName;
    listener->event = other->event;
    listener->callback = other->callback;
    listener->userData = other->userData;
    return listener;
}

ZelBool ZelPropertiesListenerEqual(const ZelPropertiesListener* a, const ZelPropertiesListener* b)
{
    // Equality is by content, not by address, so a listener can be removed by passing a freshly
    // built one with the same event, name, callback and user data.
    if (a->everyName != b->everyName || a->event != b->event || a->callback != b->callback ||
        a->userData != b->userData)
        return ZEL_FALSE;
    // Both flags are equal at this point. Two every-name listeners match without their names being
    // read, as those were not constructed.
    return a->everyName || ZelStringEqual(&a->name, &b->name);
}

uint32_t ZelPropertiesListenerGetEvent(const ZelPropertiesListener* listener)
{
    return listener->event;
}

const ZelString* ZelPropertiesListenerGetName(const ZelPropertiesListener* listener)
{
    // NULL stands for every name, the same meaning it has when a listener is constructed.
    return listener->everyName ? NULL : &listener->name;
}

void* ZelPropertiesListenerGetUserData(const ZelPropertiesListener* listener)
{
    return listener->userData;
}

/* Listeners run from a snapshot, so that they may add or remove listeners. */
static void Notify_(ZelProperties* store, uint32_t event, const ZelString* name, const V_* first, const V_* second)
{
    // The two value arguments tell the kind of change. An insert passes NULL and the new value
    // both times, a replace passes old and new before and the new value twice after, and a removal
    // passes the old value and NULL before and two NULLs after.
    ZelVector<ZelPropertiesListener> snapshot;
    {
        // Callers reach this with the store already locked by the same thread, so the mutex has to
        // allow being taken again. This inner hold covers the copying of the listeners; the outer
        // one lasts through the callbacks.
        ZelMutexHold locked(&store->lock);
        if (ZelVectorSize(&store->listeners) == 0)
            return;
        // If the copy fails, nobody is told about this event and the change itself goes on.
        if (ZelVectorConstructCopy(&snapshot, &store->listeners) == NULL)
            return;
    }
    // A listener removed by an earlier callback of this round is still called, and one added now
    // first hears the next event. The callback receives the snapshot's copy of the listener, which
    // is gone after the loop.
    for (ZelPropertiesListener* l = snapshot.begin; l != snapshot.end; ++l)
        if (l->event == event && (l->everyName || ZelStringEqual(&l->name, name)))
            l->callback(l, store, name, first, second);
    ZelVectorDestruct(&snapshot);
}

/* Temporaries carry copies of the listeners of the stores they were copied from; they are
   dropped silently, since none of their entries is really removed. */
static void Silence_(ZelProperties* store);

// Works hand in hand with Silence_, going down through nested stores and through the elements of
// vectors, since a store can sit inside either. Any store left out would report its entries as
// removed when it is destroyed.
static void SilenceValue_(V_* value)
{
    if (value->type == ZEL_PROPERTYVALUETYPE_Properties)
        Silence_(value->payload.propertiesValue);
    else if (value->type == ZEL_PROPERTYVALUETYPE_Vector)
        for (V_* e = value->payload.vectorValue.begin; e != value->payload.vectorValue.end; ++e)
            SilenceValue_(e);
}

static void Silence_(ZelProperties* store)
{
    // Clears the store's own listeners, then those of the stores held in its entries. The entries
    // themselves stay as they are.
    ZelVectorClear(&store->listeners);
    ZEL_PROPERTIES_FOR_EACH_(store, node)
        SilenceValue_(&node->element.value);
}

static void DestroyTemporary_(ZelProperties* store)
{
    // Has to come before the destruct, which removes the entries one by one and notifies for each
    // of them.
    Silence_(store);
    ZelPropertiesDestruct(store);
}

static void DestroyTemporaryValue_(V_* value)
{
    // The value may be or contain a store that carries copied listeners, so it is silenced before
    // its contents are released. For plain values this step does nothing.
    SilenceValue_(value);
    ZelPropertyValueDestruct(value);
}

/* Store life */

ZelProperties* ZelPropertiesConstruct(ZelProperties* store, ZelAllocator* allocator)
{
    // The lock comes first because it is the step that can fail here; nothing has to be undone if
    // it does.
    if (ZelMutexConstruct(&store->lock) == NULL)
        return NULL;
    ZelTreeConstruct(&store->entries, allocator);
    ZelVectorConstructDefault(&store->listeners, allocator);
    return store;
}

ZelProperties* ZelPropertiesConstructCopy(ZelProperties* store, const ZelProperties* source)
{
    // The copy gets a lock of its own; only entries and listeners are taken from the source.
    if (ZelMutexConstruct(&store->lock) == NULL)
        return NULL;
    // Each failure below undoes what was constructed before it, in reverse order, so a NULL result
    // leaves nothing to destruct.
    if (ZelTreeConstructCopy(&store->entries, &source->entries) == NULL)
    {
        ZelMutexDestruct(&store->lock);
        return NULL;
    }
    // Listeners are copied along with the entries. Destroying such a copy in the ordinary way
    // would therefore tell them of removals, which is what DestroyTemporary_ prevents.
    if (ZelVectorConstructCopy(&store->listeners, &source->listeners) == NULL)
    {
        ZelTreeDestruct(&store->entries);
        ZelMutexDestruct(&store->lock);
        return NULL;
    }
    return store;
}

/* Removes the entry of exactly this name, telling the listeners under `path`. */
static ZelBool RemoveHere_(ZelProperties* store, const ZelString* name, const ZelString* path)
{
    // `name` is the key in this store, while `path` is what listeners are told; the two can differ
    // in principle, so the search uses one and the notices the other.
    Node_* node = Find_(store, name);
    if (node == NULL)
        return ZEL_FALSE;
    Notify_(store, ZEL_PROPERTIES_EVENT_BEFORE, path, &node->element.value, NULL);
    /* A listener may have changed the store meanwhile. */
    node = Find_(store, name);
    // If a listener has already removed the entry there is nothing left to erase, but the notice
    // after the removal is still sent and the call still succeeds.
    if (node != NULL)
        ZelTreeErase(&store->entries, node);
    Notify_(store, ZEL_PROPERTIES_EVENT_AFTER, path, NULL, NULL);
    return ZEL_TRUE;
}

void ZelPropertiesDestruct(ZelProperties* store)
{
    {
        // The inner block ends before the mutex is destructed, so the hold has let go of it by
        // then.
        ZelMutexHold locked(&store->lock);
        // Takes the first entry anew on each turn instead of iterating, since listeners called by
        // RemoveHere_ may add or remove entries.
        while (!ZelTreeEmpty(&store->entries))
        {
            Node_* first = ZelTreeBegin(&store->entries);
            ZelString name;
            // The key lives inside the node that is about to be erased, yet the name is still
            // needed for the notice after the removal, so it is copied first.
            if (ZelStringConstructCopy(&name, &first->element.key) == NULL)
            {
                /* Without memory for the name the entry still goes, untold. */
                ZelTreeErase(&store->entries, first);
                continue;
            }
            RemoveHere_(store, &name, &name);
            ZelStringDestruct(&name);
        }
        // Goes only after the entries, because their removal still has to reach the listeners.
        ZelVectorDestruct(&store->listeners);
        ZelTreeDestruct(&store->entries);
    }
    ZelMutexDestruct(&store->lock);
}

/* With `silenceOld`, the stores inside the old entries give way to copies of themselves that carry
   their listeners, so their going is no removal; they are silenced only once those copies exist,
   so that a failed copy leaves them listening. */
static ZelProperties* Assign_(ZelProperties* store, const ZelProperties* source, bool silenceOld)
{
    // Assigning a store to itself would gain nothing, and with `silenceOld` it would strip the
    // listeners from its own nested stores.
    if (store == source)
        return store;
    ZelMutexHold locked(&store->lock);
    /* Listeners first: their copy can fail without touching the entries. */
    ZelVector<ZelPropertiesListener> listeners;
    if (ZelVectorConstructCopy(&listeners, &source->listeners) == NULL)
        return NULL;
    ZelMap<ZelString, ZelPropertyValue> entries;
    // The new tree is built with the store's own allocator, so the store stays on that allocator
    // once the trees have been exchanged.
    ZelTreeConstruct(&entries, ZelTreeGetAllocator(&store->entries));
    // Up to here the store is untouched, so a failed copy only has to release the listeners copied
    // before.
    if (ZelTreeAssign(&entries, &source->entries) == NULL)
    {
        ZelVectorDestruct(&listeners);
        return NULL;
    }
    if (silenceOld)
    {
        // This silences the stores nested in the old entries. The listeners of `store` itself are
        // not cleared here but exchanged further down.
        ZEL_PROPERTIES_FOR_EACH_(store, node)
        SilenceValue_(&node->element.value);
    }
    // Once both copies exist the contents change places; `entries` and `listeners` then hold the
    // old contents and are destructed. This store's own listeners get no removal notices for the
    // old entries, since RemoveHere_ is not involved.
    ZelTreeExchange(&store->entries, &entries);
    ZelTreeDestruct(&entries);
    ZelVectorSwap(&store->listeners, &listeners);
    ZelVectorDestruct(&listeners);
    return store;
}

ZelProperties* ZelPropertiesAssign(ZelProperties* store, const ZelProperties* source)
{
    // Without silencing, stores nested in the old entries keep their listeners until they go.
    return Assign_(store, source, false);
}

ZelBool ZelPropertiesEqual(const ZelProperties*, const ZelProperties*)
{
    return ZEL_FALSE;
}

ZelAllocator* ZelPropertiesGetAllocator(const ZelProperties* store)
{
    return ZelTreeGetAllocator(&store->entries);
}

ZelBool ZelPropertiesAddListener(ZelProperties* store, const ZelPropertiesListener* listener)
{
    ZelMutexHold locked(&store->lock);
    // Nothing checks for duplicates: a listener added twice is called twice for each matching
    // event.
    return ZelVectorPushBack(&store->listeners, listener);
}

ZelBool ZelPropertiesRemoveListener(ZelProperties* store, const ZelPropertiesListener* listener)
{
    ZelMutexHold locked(&store->lock);
    for (ZelPropertiesListener* l = store->listeners.begin; l != store->listeners.end; ++l)
        if (ZelPropertiesListenerEqual(l, listener))
            return ZelVectorErase(&store->listeners, l) != NULL;
    return ZEL_FALSE;
}

/* Changes */

static ZelBool Insert_(ZelProperties* store, const ZelString* name, const V_* value)
{
    Notify_(store, ZEL_PROPERTIES_EVENT_BEFORE, name, NULL, value);
    /* The tree copies the entry; this one only lends the caller's name and value. */
    Entry_ lent;
    // A shallow copy of the two structs. It must not be destructed here, as the caller still owns
    // what they point to.
    lent.key = *name;
    lent.value = *value;
    ZelPair<Node_*, ZelBool> inserted = ZelTreeInsert(&store->entries, &lent);
    // The caller found no such name, but a listener called above may have inserted it meanwhile.
    // The existing entry is then kept, and the call fails without a second notice.
    if (!inserted.second)
        return ZEL_FALSE;
    Notify_(store, ZEL_PROPERTIES_EVENT_AFTER, name, NULL, value);
    return ZEL_TRUE;
}

/* `nested`: the value is the copy of a temporary store that the stored store gives way to. */
static ZelBool Replace_(ZelProperties* store, const ZelString* name, const ZelString* path, const V_* value,
                        bool nested = false)
{
    // `name` finds the entry in this store, while `path` is what the listeners hear. For "a.b" set
    // at the top level, `name` is "a" and `path` is "a.b".
    Node_* node = Find_(store, name);
    if (node == NULL)
        return ZEL_FALSE;
    Notify_(store, ZEL_PROPERTIES_EVENT_BEFORE, path, &node->element.value, value);
    // The listeners may have changed the tree, so the old node pointer can no longer be relied on.
    // If the entry is gone, the replacement is given up.
    node = Find_(store, name);
    if (node == NULL)
        return ZEL_FALSE;
    // In the nested case the stored ZelProperties object keeps its address and its lock, and only
    // its contents are exchanged. Destroying it and building a new one would tell its listeners of
    // removals that did not happen.
    V_* stored = &node->element.value;
    /* A store over a store is assigned in place, as ZelPropertyValueAssign would. */
    bool assigned =
        nested && stored->isMutable && stored->type == ZEL_PROPERTYVALUETYPE_Properties
            ? Assign_(stored->payload.propertiesValue, value->payload.propertiesValue, true) != NULL
            : ZelPropertyValueAssign(stored, value) != NULL;
    if (!assigned)
        return ZEL_FALSE;
    // The old value no longer exists by now, so the new one is passed in both places.
    Notify_(store, ZEL_PROPERTIES_EVENT_AFTER, path, value, value);
    return ZEL_TRUE;
}

/* The first '.' not preceded by '\' (ZEL_STRING_NPOS for none); false for a leading '.'. */
static bool Split_(const ZelString* path, uint32_t* dot)
{
    // For "ab.c.d" the result is 2, giving head "ab" and rest "c.d"; the rest is split again one
    // level down. In "a\.b" the dot belongs to the name, and the backslash stays part of the
    // stored key. '[' is an ordinary character here; only LookUp_ gives it a meaning.
    const char* p = ZelStringCStr(path);
    for (uint32_t i = 0; i < path->size; ++i)
    {
        if (p[i] == '.' && (i == 0 || p[i - 1] != '\\'))
        {
            *dot = i;
            // An empty first segment is refused. An empty last one, as in "a.", passes here and is
            // refused by the zero-size check when the rest is handled.
            return i != 0;
        }
    }
    *dot = ZEL_STRING_NPOS;
    return true;
}

/* `nested` as for Replace_, for the entry the path ends at. */
static ZelBool SetAt_(ZelProperties* store, const ZelString* path, const V_* value, bool replace,
                      uint32_t depth, bool nested = false);

/* Stores a mutable copy of the temporary store: inserted under the head, or replacing it. */
static ZelBool StoreNested_(ZelProperties* store, const ZelString* head, const ZelString* path,
                            const ZelProperties* temporary, bool insert)
{
    // The value is a copy of the temporary store, so the caller still has to destroy the temporary
    // itself.
    V_ nested;
    if (ZelPropertyValueConstructProperties(&nested, temporary, ZEL_TRUE) == NULL)
        return ZEL_FALSE;
    // Listeners hear different names in the two cases. Setting "a.b" while "a" does not exist
    // inserts "a" and reports "a"; setting it again replaces the store under "a" and reports the
    // full "a.b". In both cases the value passed is the whole nested store.
    ZelBool stored = insert ? Insert_(store, head, &nested) : Replace_(store, head, path, &nested, true);
    // The store now has its own copy, or the change failed; either way this one is dropped without
    // notices.
    DestroyTemporaryValue_(&nested);
    return stored;
}

static ZelBool SetNested_(ZelProperties* store, const ZelString* head, const ZelString* rest, const ZelString* path,
                          const V_* value, bool replace, uint32_t depth)
{
    Node_* node = Find_(store, head);
    // An immutable entry blocks changes below it as well: if "a" is immutable, "a.b" cannot be
    // set.
    if (node != NULL && !node->element.value.isMutable)
        return ZEL_FALSE;
    /* The change is built on a temporary, so that a failure deep down leaves this level alone. */
    ZelProperties temporary;
    if (ZelPropertiesConstruct(&temporary, ZelPropertiesGetAllocator(store)) == NULL)
        return ZEL_FALSE;
    ZelBool done = ZEL_FALSE;
    if (node == NULL)
    {
        // With no entry under the head, the rest of the path is built in an empty store. For
        // "a.b.c" the temporary for "a" receives "b", which was itself built on a further
        // temporary holding "c".
        done = SetAt_(&temporary, rest, value, replace, depth + 1) &&
               StoreNested_(store, head, path, &temporary, true);
    }
    else if (node->element.value.type != ZEL_PROPERTYVALUETYPE_Properties ||
             ZelPropertiesAssign(&temporary, node->element.value.payload.propertiesValue) != NULL)
    {
        // The temporary is either a copy of the stored nested store or, when the old value was of
        // another type, still empty, so that the old value gives way to a store. In the first case
        // it carries copied listeners, which hear the inner change with the temporary as their
        // store.
        ZelMutexHold locked(&temporary.lock);
        done = SetAt_(&temporary, rest, value, replace, depth + 1) &&
               StoreNested_(store, head, path, &temporary, false);
    }
    // Reached on success and failure alike, since whatever was stored is a copy of the temporary.
    DestroyTemporary_(&temporary);
    return done;
}

static ZelBool SetAt_(ZelProperties* store, const ZelString* path, const V_* value, bool replace,
                      uint32_t depth, bool nested)
{
    // Segments count from depth 0, so 63 of them are accepted and a path with 64 fails. As the
    // upper levels are stored only after the lower ones succeed, that failure changes nothing in
    // the store.
    if (path->size == 0 || depth >= kMaxDepth_)
        return ZEL_FALSE;
    uint32_t dot;
    if (!Split_(path, &dot))
        return ZEL_FALSE;
    if (dot == ZEL_STRING_NPOS)
    {
        Node_* node = Find_(store, path);
        // A new name is inserted whether the call is a set or an add; `replace` matters only if
        // the last segment already exists.
        if (node == NULL)
            return Insert_(store, path, value);
        // An add never overwrites an existing last segment, and an immutable value is kept even
        // against a set.
        if (!node->element.value.isMutable || !replace)
            return ZEL_FALSE;
        return Replace_(store, path, path, value, nested);
    }
    ScopedString_ head(path, 0, dot);
    // Passing ZEL_STRING_NPOS as the length takes all that follows the dot.
    ScopedString_ rest(path, dot + 1, ZEL_STRING_NPOS);
    if (!head.ok || !rest.ok)
        return ZEL_FALSE;
    return SetNested_(store, &head.s, &rest.s, path, value, replace, depth);
}

static ZelBool RemoveAt_(ZelProperties* store, const ZelString* path)
{
    // Unlike a set, a removal works directly on the nested stores and builds no temporaries. For
    // "a.b" the entry "b" is removed from the store under "a", and the listeners of that inner
    // store are told "b"; those of the outer store are not told.
    uint32_t dot;
    if (path->size == 0 || !Split_(path, &dot))
        return ZEL_FALSE;
    if (dot == ZEL_STRING_NPOS)
        return RemoveHere_(store, path, path);
    // A view suffices for the head, which is only looked up. The rest is passed on as a path and
    // becomes a string of its own.
    ZelString head = View_(ZelStringCStr(path), dot);
    Node_* node = Find_(store, &head);
    if (node == NULL || node->element.value.type != ZEL_PROPERTYVALUETYPE_Properties)
        return ZEL_FALSE;
    ScopedString_ rest(path, dot + 1, ZEL_STRING_NPOS);
    if (!rest.ok)
        return ZEL_FALSE;
    ZelProperties* nested = node->element.value.payload.propertiesValue;
    // Locks are taken from the outer store to the inner one and are all held until the recursion
    // returns. LookUp_ uses the same order, and new code that locks nested stores should keep to
    // it.
    ZelMutexHold locked(&nested->lock);
    return RemoveAt_(nested, &rest.s);
}

ZelBool ZelPropertiesSetValue(ZelProperties* store, const ZelString* path, const V_* value)
{
    ZelMutexHold locked(&store->lock);
    // True allows an existing value to be replaced; ZelPropertiesAddValue differs only in passing
    // false.
    return SetAt_(store, path, value, true, 0);
}

ZelBool ZelPropertiesAddValue(ZelProperties* store, const ZelString* path, const V_* value)
{
    ZelMutexHold locked(&store->lock);
    return SetAt_(store, path, value, false, 0);
}

ZelBool ZelPropertiesRemoveValue(ZelProperties* store, const ZelString* path)
{
    ZelMutexHold locked(&store->lock);
    return RemoveAt_(store, path);
}

/* A plain name already stored, in a store nobody listens to, takes the new value in place without
   building the path: frames set the same few properties again with every frame, and their hot
   paths must not allocate. True when it decided; *stored is then the result. */
static bool ReplacePlainName_(ZelProperties* store, const char* path, const V_* value, ZelBool* stored)
{
    const size_t length = strlen(path);
    // Any dot, even an escaped one, sends the path to the general code, which knows how to split
    // it. So do an empty path, which is refused there, and a length that does not fit the 32-bit
    // size of a string.
    if (length == 0 || length > 0xFFFFFFFFu || memchr(path, '.', length) != NULL)
        return false;
    ZelMutexHold locked(&store->lock);
    // Assigning in place sends no notices, so this shortcut is open only while there are no
    // listeners to miss them.
    if (ZelVectorSize(&store->listeners) != 0)
        return false;
    ZelString name = View_(path, (uint32_t)length);
    Node_* node = Find_(store, &name);
    // A missing name needs an insert, which the general code does. The lock is released on the way
    // out and taken again there, so that code searches afresh.
    if (node == NULL)
        return false;
    *stored = ZelPropertyValueAssign(&node->element.value, value) != NULL ? ZEL_TRUE : ZEL_FALSE;
    return true;
}

ZelBool ZelPropertiesSetValueCStr(ZelProperties* store, const char* path, const V_* value)
{
    // Set only when ReplacePlainName_ returns true; it must not be read otherwise.
    ZelBool stored;
    if (ReplacePlainName_(store, path, value, &stored))
        return stored;
    ScopedString_ p(path, ZelPropertiesGetAllocator(store));
    return p.ok && ZelPropertiesSetValue(store, &p.s, value);
}

ZelBool ZelPropertiesAddValueCStr(ZelProperties* store, const char* path, const V_* value)
{
    // An add has no shortcut, because the in-place path exists to overwrite a name that is already
    // stored.
    ScopedString_ p(path, ZelPropertiesGetAllocator(store));
    return p.ok && ZelPropertiesAddValue(store, &p.s, value);
}

ZelBool ZelPropertiesRemoveValueCStr(ZelProperties* store, const char* path)
{
    ScopedString_ p(path, ZelPropertiesGetAllocator(store));
    return p.ok && ZelPropertiesRemoveValue(store, &p.s);
}

/* Lookups */

static bool IsDigit_(char c)
{
    return c >= '0' && c <= '9';
}

static V_* LookUp_(ZelProperties* store, const char* path, uint32_t length, uint32_t depth)
{
    // `path` is a stretch of a longer text with its own length and no terminator of its own. The
    // zero-length check also refuses "a.", whose last segment is empty.
    if (length == 0 || depth >= kMaxDepth_)
        return NULL;
    uint32_t end = 0;
    // Stops at the first '.' or '[' that has no backslash before it, so "a\[0" is looked up as a
    // plain name, backslash included.
    while (end < length && !((path[end] == '.' || path[end] == '[') && (end == 0 || path[end - 1] != '\\')))
        ++end;
    if (end == 0)
        return NULL;
    ZelString name = View_(path, end);
    uint32_t next = end;
    bool indexed = next < length && path[next] == '[';
    uint32_t index = 0;
    // Traced for "a[2].b": `end` is 1, the digits give index 2, `next` moves past ']' to 4, where
    // the dot stands, and the recursion gets "b" with length 6 - 4 - 1 = 1.
    if (indexed)
    {
        uint32_t digits = 0;
        for (++next; next < length && IsDigit_(path[next]); ++next, ++digits)
        {
            // Keeps the multiplication below within 32 bits: the largest index let through before
            // a further digit is 429496728, which gives at most 4294967289.
            if (index >= 429496729u)
                return NULL;
            index = index * 10 + (uint32_t)(path[next] - '0');
        }
        // Refuses "a[]", "a[x]" and an index whose bracket is not closed.
        if (digits == 0 || next >= length || path[next] != ']')
            return NULL;
        ++next;
        // After the bracket the path must end or go on with a dot, so a segment has at most one
        // index and "a[1][2]" finds nothing.
        if (next < length && path[next] != '.')
            return NULL;
    }
    Node_* node = Find_(store, &name);
    if (node == NULL)
        return NULL;
    V_* result = &node->element.value;
    if (indexed)
    {
        // An index is accepted only on a vector and only below its size; an empty vector has no
        // valid index.
        if (result->type != ZEL_PROPERTYVALUETYPE_Vector || ZelVectorSize(&result->payload.vectorValue) <= index)
            return NULL;
        result = result->payload.vectorValue.begin + index;
    }
    // The path ends here, so the result points at the stored value itself and not at a copy.
    if (next == length)
        return result;
    // More path is left, which only a nested store can resolve.
    if (result->type != ZEL_PROPERTYVALUETYPE_Properties)
        return NULL;
    ZelProperties* nested = result->payload.propertiesValue;
    ZelMutexHold locked(&nested->lock);
    // Skips the dot at `next`, hence the extra 1 in both the pointer and the length.
    return LookUp_(nested, path + next + 1, length - next - 1, depth + 1);
}

ZelPropertyValue* ZelPropertiesGetValue(ZelProperties* store, const ZelString* path)
{
    ZelMutexHold locked(&store->lock);
    // The lock covers the search itself and is released on return; the caller gets a pointer into
    // the store.
    return LookUp_(store, ZelStringCStr(path), path->size, 0);
}

ZelPropertyValue* ZelPropertiesGetValueCStr(ZelProperties* store, const char* path)
{
    ZelMutexHold locked(&store->lock);
    return LookUp_(store, path, (uint32_t)strlen(path), 0);
}

const ZelPropertyValue* ZelPropertiesGetValueConst(ZelProperties* store, const ZelString* path)
{
    return ZelPropertiesGetValue(store, path);
}

const ZelPropertyValue* ZelPropertiesGetValueConstCStr(ZelProperties* store, const char* path)
{
    return ZelPropertiesGetValueCStr(store, path);
}

ZelPropertyValue* ZelPropertiesGetPropertyValue(ZelProperties* store, const ZelString* path)
{
    return ZelPropertiesGetValue(store, path);
}

ZelPropertyValue* ZelPropertiesGetPropertyValueCStr(ZelProperties* store, const char* path)
{
    return ZelPropertiesGetValueCStr(store, path);
}

uint32_t* ZelPropertiesGetType(ZelProperties* store, const ZelString* path)
{
    V_* value = ZelPropertiesGetValue(store, path);
    // Points at the type field inside the stored value, or is NULL when the path finds nothing.
    return value ? &value->type : NULL;
}

uint32_t* ZelPropertiesGetTypeCStr(ZelProperties* store, const char* path)
{
    V_* value = ZelPropertiesGetValueCStr(store, path);
    return value ? &value->type : NULL;
}

/* Merge and names */

static ZelBool Merge_(ZelProperties* store, const ZelProperties* other, uint32_t depth)
{
    // Reached by nesting too deep in `other`. The failure travels up through all levels and ends
    // the merge, but entries merged earlier at the top level stay merged.
    if (depth >= kMaxDepth_)
        return ZEL_FALSE;
    ZelProperties* source = const_cast<ZelProperties*>(other);
    ZEL_PROPERTIES_FOR_EACH_(source, entry)
    {
        const ZelString* name = &entry->element.key;
        const V_* value = &entry->element.value;
        if (value->type != ZEL_PROPERTYVALUETYPE_Properties)
        {
            /* A failing set does not stop the merge. */
            SetAt_(store, name, value, true, 0);
            continue;
        }
        Node_* node = Find_(store, name);
        // Skipped before any copying, since the final SetAt_ would refuse an immutable entry
        // anyway.
        if (node != NULL && !node->element.value.isMutable)
            continue;
        // Merging {a: {y: 2}} into {a: {x: 1}} copies the stored {x: 1} into `merged`, adds y to
        // it and puts {x: 1, y: 2} back under "a". If the store has no nested store under that
        // name, `merged` starts empty.
        ZelProperties merged;
        bool built = node != NULL && node->element.value.type == ZEL_PROPERTYVALUETYPE_Properties
                         ? ZelPropertiesConstructCopy(&merged, node->element.value.payload.propertiesValue) != NULL
                         : ZelPropertiesConstruct(&merged, ZelPropertiesGetAllocator(store)) != NULL;
        if (!built)
            return ZEL_FALSE;
        ZelBool ok;
        {
            ZelMutexHold locked(&merged.lock);
            // Listeners copied into `merged` hear the inner changes from here, with `merged` as
            // their store.
            ok = Merge_(&merged, value->payload.propertiesValue, depth + 1);
        }
        if (!ok)
        {
            DestroyTemporary_(&merged);
            return ZEL_FALSE;
        }
        V_ nested;
        // If this copy cannot be made, the entry is passed over and the merge goes on with the
        // next one.
        if (ZelPropertyValueConstructProperties(&nested, &merged, ZEL_TRUE) != NULL)
        {
            /* The merged copy carries the listeners of the store it replaces, down to its own
               nested stores: theirs give way to copies, so nothing below is removed. */
            SetAt_(store, name, &nested, true, 0, true);
            DestroyTemporaryValue_(&nested);
        }
        // `merged` is released on the failing path above as well, in both cases without telling
        // its copied listeners.
        DestroyTemporary_(&merged);
    }
    return ZEL_TRUE;
}

ZelProperties* ZelPropertiesMerge(ZelProperties* store, const ZelProperties* other)
{
    ZelMutexHold locked(&store->lock);
    // NULL means the merge stopped early, not that the store is unchanged.
    return Merge_(store, other, 0) ? store : NULL;
}

ZelBool ZelPropertiesGetNames(ZelProperties* store, ZelVector<ZelString>* names)
{
    ZelMutexHold locked(&store->lock);
    // Lists the names of this level only; names inside nested stores are not included.
    ZEL_PROPERTIES_FOR_EACH_(store, node)
    {
        if (!ZelVectorPushBack(names, &node->element.key))
        {
            // Clears the whole vector, including names it held before the call, so callers should
            // pass one they can afford to lose.
            ZelVectorClear(names);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

/* JSON */

/* Appends the bytes as the inside of a JSON string: quote, backslash and control characters
   escaped, and every byte that does not start a valid UTF-8 sequence replaced by U+FFFD. */
static bool AppendEscaped_(ZelString* out, const char* text, uint32_t length)
{
    // Unchanged bytes are gathered and appended in one go. For a"b the loop passes 'a', meets the
    // quote at 1, appends "a" and then the escape, and sets `run` to 2; the append after the loop
    // adds "b".
    uint32_t run = 0; /* start of the bytes that go out unchanged */
    uint32_t i = 0;
    while (i < length)
    {
        // Plain char may be signed, in which case bytes from 0x80 up would be negative and be
        // taken for control characters below.
        unsigned char c = (unsigned char)text[i];
        const char* escape = NULL;
        char numeric[8];
        uint32_t skip = 1;
        if (c == '"')
            escape = "\\\"";
        else if (c == '\\')
            escape = "\\\\";
        else if (c == '\n')
            escape = "\\n";
        else if (c == '\r')
            escape = "\\r";
        else if (c == '\t')
            escape = "\\t";
        else if (c == '\b')
            escape = "\\b";
        else if (c == '\f')
            escape = "\\f";
        else if (c < 0x20)
        {
            static const char kHex[] = "0123456789abcdef";
            numeric[0] = '\\';
            numeric[1] = 'u';
            numeric[2] = '0';
            numeric[3] = '0';
            numeric[4] = kHex[c >> 4];
            numeric[5] = kHex[c & 15];
            numeric[6] = '\0';
            escape = numeric;
        }
        else if (c >= 0x80)
        {
            // Decodes through a copy of the position, so `i` moves only if the sequence is valid.
            // A valid one is stepped over as a whole and stays in the current run.
            const char* cursor = text + i;
            int32_t codePoint;
            if (ZelUtf8DecodeCodePoint(&cursor, length - i, &codePoint))
            {
                i = (uint32_t)(cursor - text);
                continue;
            }
            // With `skip` at 1, only this byte is replaced and decoding starts again at the next,
            // so two stray bytes give two replacement characters.
            escape = "\\ufffd";
        }
        else
        {
            ++i;
            continue;
        }
        // `i` is still at the escaped byte, so the run appended here ends just before it.
        if (ZelStringAppendCStrLen(out, text + run, i - run) == NULL || ZelStringAppendCStr(out, escape) == NULL)
            return false;
        i += skip;
        run = i;
    }
    return ZelStringAppendCStrLen(out, text + run, length - run) != NULL;
}

static bool AppendQuoted_(ZelString* out, const ZelString* text)
{
    return ZelStringAppendChar(out, '"') && AppendEscaped_(out, ZelStringCStr(text), text->size) &&
           ZelStringAppendChar(out, '"');
}

static const char* JsonTypeName_(uint32_t type)
{
    // Indexed by the numeric type value, so the order must match the ZEL_PROPERTYVALUETYPE_
    // numbering, and a new type needs its name here too. The two pointer names appear twice
    // because the named and unnamed kinds share them.
    static const char* const kNames[] = {
        "bool",  "int",     "int16",  "int64",      "uint",   "uint16",   "size_t",     "float32",  "float64",
        "time",  "ptr",     "string", "properties", "vector", "weak_ptr", "shared_ptr", "weak_ptr", "shared_ptr",
    };
    return type < ZEL_ARRAY_SIZE(kNames) ? kNames[type] : NULL;
}

static bool AppendFloat_(ZelString* out, const char* type, double value)
{
    /* JSON has no NaN or infinity. */
    if (!isfinite(value))
        return ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":null}", type) != NULL;
    // %f writes six digits after the point, so 0.5 becomes 0.500000 and 0.0000001 becomes
    // 0.000000.
    return ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":%f}", type, value) != NULL;
}

static bool AppendPointer_(ZelString* out, const V_* value, const void* address)
{
    // Addresses are written as decimal text in quotes, so address 0x1000 appears as "4096".
    const char* type = JsonTypeName_(value->type);
    bool named = value->type == ZEL_PROPERTYVALUETYPE_NamedWeakPtr || value->type == ZEL_PROPERTYVALUETYPE_NamedSharedPtr;
    if (!named)
        return ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":\"%lu\"}", type,
                                        (unsigned long)(uintptr_t)address) != NULL;
    // Named pointers carry their type name in brackets, as in shared_ptr(Foo). The name is free
    // text and so has to be escaped like any other string.
    return ZelStringAppendFormatted(out, "{\"type\":\"%s(", type) &&
           AppendEscaped_(out, ZelStringCStr(&value->typeName), value->typeName.size) &&
           ZelStringAppendFormatted(out, ")\",\"value\":\"%lu\"}", (unsigned long)(uintptr_t)address) != NULL;
}

/* The object while it lives, else NULL; the temporary reference goes at once. */
static const void* WeakAddress_(const ZelWeakPtr* weak)
{
    // Holds a strong reference just long enough to read the address. The result is good for
    // printing only, as the object may go once the reference is dropped. An expired pointer is
    // printed as "0".
    ZelSharedPtr locked;
    if (ZelSharedPtrConstructFromWeakPtr(&locked, weak) == NULL)
        return NULL;
    const void* object = locked.object;
    ZelSharedPtrDestruct(&locked);
    return object;
}

ZelString* ZelPropertyValueToJson(const V_* value, ZelString* out, uint32_t depth, ZelAllocator* allocator)
{
    // Each value becomes an object with its type and value, so an int of 3 is written as
    // {"type":"int","value":3}.
    const char* type = JsonTypeName_(value->type);
    const auto& p = value->payload;
    bool ok = true;
    switch (value->type)
    {
    case ZEL_PROPERTYVALUETYPE_Bool:
        ok = ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":%s}", type, p.boolValue ? "true" : "false");
        break;
    case ZEL_PROPERTYVALUETYPE_Int:
        ok = ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":%d}", type, p.intValue);
        break;
    case ZEL_PROPERTYVALUETYPE_Int16:
        ok = ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":%d}", type, (int)p.int16Value);
        break;
    case ZEL_PROPERTYVALUETYPE_Int64:
        ok = ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":%lld}", type, (long long)p.int64Value);
        break;
    case ZEL_PROPERTYVALUETYPE_Uint:
        ok = ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":%u}", type, p.uintValue);
        break;
    case ZEL_PROPERTYVALUETYPE_Uint16:
        ok = ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":%u}", type, (unsigned)p.uint16Value);
        break;
    case ZEL_PROPERTYVALUETYPE_SizeT:
        ok = ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":%zu}", type, p.sizeValue);
        break;
    case ZEL_PROPERTYVALUETYPE_Float32:
        ok = AppendFloat_(out, type, (double)p.float32Value);
        break;
    case ZEL_PROPERTYVALUETYPE_Float64:
        ok = AppendFloat_(out, type, p.float64Value);
        break;
    case ZEL_PROPERTYVALUETYPE_Time:
        ok = ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":%lld}", type, (long long)p.timeValue);
        break;
    case ZEL_PROPERTYVALUETYPE_Ptr:
        ok = ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":\"%lu\"}", type,
                                      (unsigned long)(uintptr_t)p.ptrValue);
        break;
    case ZEL_PROPERTYVALUETYPE_String:
        ok = ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":", type) && AppendQuoted_(out, &p.stringValue) &&
             ZelStringAppendChar(out, '}');
        break;
    case ZEL_PROPERTYVALUETYPE_Properties:
        // A nested store counts as one level deeper, which is what ends the recursion at
        // kMaxDepth_.
        ok = p.propertiesValue != NULL && ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":", type) &&
             ZelPropertiesToJson(p.propertiesValue, out, depth + 1) && ZelStringAppendChar(out, '}');
        break;
    case ZEL_PROPERTYVALUETYPE_Vector:
        ok = ZelStringAppendFormatted(out, "{\"type\":\"%s\",\"value\":[", type);
        // `ok` in the loop condition stops at the first element that fails. Elements get the same
        // `depth`, since only nested stores count as levels.
        for (const V_* e = p.vectorValue.begin; ok && e != p.vectorValue.end; ++e)
            ok = (e == p.vectorValue.begin || ZelStringAppendChar(out, ',')) &&
                 ZelPropertyValueToJson(e, out, depth, allocator);
        ok = ok && ZelStringAppendCStr(out, "]}");
        break;
    case ZEL_PROPERTYVALUETYPE_WeakPtr:
    case ZEL_PROPERTYVALUETYPE_NamedWeakPtr:
        ok = AppendPointer_(out, value, WeakAddress_(&p.weakPtrValue));
        break;
    case ZEL_PROPERTYVALUETYPE_SharedPtr:
    case ZEL_PROPERTYVALUETYPE_NamedSharedPtr:
        ok = AppendPointer_(out, value, p.sharedPtrValue.object);
        break;
    default:
        break;
    }
    return ok ? out : NULL;
}

ZelString* ZelPropertiesToJson(ZelProperties* store, ZelString* out, uint32_t depth)
{
    // On any failure `out` keeps the text written so far, so a caller that needs all or nothing
    // must write to a string of its own, as ZelPropertiesToString does.
    if (ZelStringAppendChar(out, '{') == NULL || depth >= kMaxDepth_)
        return NULL;
    {
        ZelMutexHold locked(&store->lock);
        ZelAllocator* allocator = ZelPropertiesGetAllocator(store);
        bool first = true;
        ZEL_PROPERTIES_FOR_EACH_(store, node)
        {
            // Writes name, colon and value, with a comma before every entry but the first. An
            // empty store gives {}.
            if ((!first && ZelStringAppendChar(out, ',') == NULL) || !AppendQuoted_(out, &node->element.key) ||
                ZelStringAppendChar(out, ':') == NULL ||
                ZelPropertyValueToJson(&node->element.value, out, depth, allocator) == NULL)
                return NULL;
            first = false;
        }
    }
    return ZelStringAppendChar(out, '}');
}

ZelString* ZelPropertiesToString(ZelProperties* store, ZelString* out)
{
    // The JSON goes to a local string first, and `out` is assigned only once the text is complete.
    ZelString text;
    ZelStringConstructDefault(&text, ZelPropertiesGetAllocator(store));
    ZelString* result = NULL;
    if (ZelPropertiesToJson(store, &text, 0) != NULL)
        result = ZelStringAssign(out, &text);
    ZelStringDestruct(&text);
    return result;
}

/* Typed families */

static V_* BuildBool_(V_* v, ZelBool x, ZelBool m, ZelAllocator*) { return ZelPropertyValueConstructBool(v, x, m); }
// The Build functions share one parameter list so that the macros below can call any of them by
// pasting its name together. Most ignore the allocator; the C string one needs it because its
// payload brings none along.
static V_* BuildInt_(V_* v, int32_t x, ZelBool m, ZelAllocator*) { return ZelPropertyValueConstructInt(v, x, m); }
static V_* BuildInt16_(V_* v, int16_t x, ZelBool m, ZelAllocator*) { return ZelPropertyValueConstructInt16(v, x, m); }
static V_* BuildInt64_(V_* v, int64_t x, ZelBool m, ZelAllocator*) { return ZelPropertyValueConstructInt64(v, x, m); }
static V_* BuildUint_(V_* v, uint32_t x, ZelBool m, ZelAllocator*) { return ZelPropertyValueConstructUint(v, x, m); }
static V_* BuildUint16_(V_* v, uint16_t x, ZelBool m, ZelAllocator*) { return ZelPropertyValueConstructUint16(v, x, m); }
static V_* BuildSizeT_(V_* v, size_t x, ZelBool m, ZelAllocator*) { return ZelPropertyValueConstructSizeT(v, x, m); }
static V_* BuildFloat32_(V_* v, float x, ZelBool m, ZelAllocator*) { return ZelPropertyValueConstructFloat32(v, x, m); }
static V_* BuildFloat64_(V_* v, double x, ZelBool m, ZelAllocator*) { return ZelPropertyValueConstructFloat64(v, x, m); }
static V_* BuildTime_(V_* v, ZelTime x, ZelBool m, ZelAllocator*) { return ZelPropertyValueConstructTime(v, x, m); }
static V_* BuildPtr_(V_* v, void* x, ZelBool m, ZelAllocator*) { return ZelPropertyValueConstructPtr(v, x, m); }
static V_* BuildString_(V_* v, const ZelString* x, ZelBool m, ZelAllocator*)
{
    return ZelPropertyValueConstructString(v, x, m);
}
static V_* BuildCString_(V_* v, const char* x, ZelBool m, ZelAllocator* a)
{
    return ZelPropertyValueConstructCStr(v, x, m, a);
}
static V_* BuildProperties_(V_* v, const ZelProperties* x, ZelBool m, ZelAllocator*)
{
    return ZelPropertyValueConstructProperties(v, x, m);
}
static V_* BuildVector_(V_* v, const ZelVector<V_>* x, ZelBool m, ZelAllocator*)
{
    return ZelPropertyValueConstructVector(v, x, m);
}
static V_* BuildSharedPtr_(V_* v, const ZelSharedPtr* x, ZelBool m, ZelAllocator*)
{
    return ZelPropertyValueConstructSharedPtr(v, x, m);
}
static V_* BuildWeakPtr_(V_* v, const ZelWeakPtr* x, ZelBool m, ZelAllocator*)
{
    return ZelPropertyValueConstructWeakPtr(v, x, m);
}

static ZelBool StoreBuilt_(ZelProperties* store, const ZelString* path, V_* built, bool replace)
{
    // `built` is NULL when the Build function failed. Otherwise this function takes over the duty
    // to release it, whether or not storing works.
    if (built == NULL)
        return ZEL_FALSE;
    ZelBool stored;
    {
        ZelMutexHold locked(&store->lock);
        stored = SetAt_(store, path, built, replace, 0);
    }
    // Storing made its own copy, so this one goes now, after the lock is released. It may hold a
    // copied store with listeners, hence the silent release.
    DestroyTemporaryValue_(built);
    return stored;
}

static ZelBool StoreBuiltCStr_(ZelProperties* store, const char* path, V_* built, bool replace)
{
    ZelBool stored;
    // Only a set may take the shortcut, because an add must not overwrite an existing name.
    if (built != NULL && replace && ReplacePlainName_(store, path, built, &stored))
    {
        DestroyTemporaryValue_(built);
        return stored;
    }
    ScopedString_ p(path, ZelPropertiesGetAllocator(store));
    if (!p.ok)
    {
        // The value was built before the path string, so it has to be released here when the path
        // cannot be built.
        if (built != NULL)
            DestroyTemporaryValue_(built);
        return ZEL_FALSE;
    }
    return StoreBuilt_(store, &p.s, built, replace);
}

// Defines four functions per type: set and add, each for a ZelString and a C string path. `v` is
// raw until the Build call fills it and has no cleanup of its own, because the StoreBuilt_
// functions release it.
#define ZEL_PROPERTIES_DEFINE_TYPED_(Word, Payload)                                                              \
    ZelBool ZelPropertiesSet##Word(ZelProperties* store, const ZelString* path, Payload payload, ZelBool isMutable) \
    {                                                                                                            \
        V_ v;                                                                                                    \
        return StoreBuilt_(store, path, Build##Word##_(&v, payload, isMutable, ZelPropertiesGetAllocator(store)), \
                           true);                                                                                \
    }                                                                                                            \
    ZelBool ZelPropertiesSet##Word##CStr(ZelProperties* store, const char* path, Payload payload, ZelBool isMutable) \
    {                                                                                                            \
        V_ v;                                                                                                    \
        return StoreBuiltCStr_(store, path,                                                                      \
                               Build##Word##_(&v, payload, isMutable, ZelPropertiesGetAllocator(store)), true);  \
    }                                                                                                            \
    ZelBool ZelPropertiesAdd##Word(ZelProperties* store, const ZelString* path, Payload payload, ZelBool isMutable) \
    {                                                                                                            \
        V_ v;                                                                                                    \
        return StoreBuilt_(store, path, Build##Word##_(&v, payload, isMutable, ZelPropertiesGetAllocator(store)), \
                           false);                                                                               \
    }                                                                                                            \
    ZelBool ZelPropertiesAdd##Word##CStr(ZelProperties* store, const char* path, Payload payload, ZelBool isMutable) \
    {                                                                                                            \
        V_ v;                                                                                                    \
        return StoreBuiltCStr_(store, path,                                                                      \
                               Build##Word##_(&v, payload, isMutable, ZelPropertiesGetAllocator(store)), false); \
    }

// Defines both typed getters. A path that finds nothing gives NULL without calling the value's
// getter; otherwise the result is whatever that getter returns.
#define ZEL_PROPERTIES_DEFINE_GETTER_(Word, Result)                                                              \
    Result* ZelPropertiesGet##Word(ZelProperties* store, const ZelString* path)                                  \
    {                                                                                                            \
        V_* value = ZelPropertiesGetValue(store, path);                                                          \
        return value ? ZelPropertyValueGet##Word(value) : NULL;                                                  \
    }                                                                                                            \
    Result* ZelPropertiesGet##Word##CStr(ZelProperties* store, const char* path)                                 \
    {                                                                                                            \
        V_* value = ZelPropertiesGetValueCStr(store, path);                                                      \
        return value ? ZelPropertyValueGet##Word(value) : NULL;                                                  \
    }

// Expands the two macros over the list of types. Each word given to the first macro needs a
// matching Build function above, and each word given to the second needs a ZelPropertyValueGet
// function.
ZEL_PROPERTIES_TYPES_(ZEL_PROPERTIES_DEFINE_TYPED_, ZEL_PROPERTIES_DEFINE_GETTER_)
