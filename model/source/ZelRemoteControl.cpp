/*
 * Keeps a description of what can be controlled remotely: a record has an id and a tree of
 * parameters, and each parameter has a tree of modes with an optional numeric range. Adding a mode
 * passes from plain text to ZelString keys, then to a temporary parameter and mode, and last into
 * the two trees. Constructors that take several steps undo the earlier ones when a later one
 * fails, so a null result leaves nothing to destroy. Lookups hand out pointers to the elements
 * inside the trees, not copies.
 */
#include "model/source/ZelRemoteControl.h"

/* ---- modes ---- */

static ZelRemoteControlMode* SetRange_(ZelRemoteControlMode* mode, uint8_t hasRange, double min, double max)
{
    // Callers run this once the name is in place, so a failed name leaves these fields unwritten.
    // The bounds are stored as given, with no check that min is below max.
    mode->hasRange = hasRange;
    mode->min = min;
    mode->max = max;
    return mode;
}

ZelRemoteControlMode* ZelRemoteControlModeConstruct(ZelRemoteControlMode* mode, const ZelString* name)
{
    if (!ZelStringConstructCopy(&mode->name, name))
        return NULL;
    // The zero bounds are only filler; hasRange tells this mode apart from one whose range really
    // is 0 to 0.
    return SetRange_(mode, 0, 0.0, 0.0);
}

ZelRemoteControlMode* ZelRemoteControlModeConstructCStr(ZelRemoteControlMode* mode, const char* name,
                                                        ZelAllocator* alloc)
{
    if (!ZelStringConstructCStr(&mode->name, name, alloc))
        return NULL;
    return SetRange_(mode, 0, 0.0, 0.0);
}

ZelRemoteControlMode* ZelRemoteControlModeConstructRange(ZelRemoteControlMode* mode, const ZelString* name,
                                                         double min, double max)
{
    if (!ZelStringConstructCopy(&mode->name, name))
        return NULL;
    return SetRange_(mode, 1, min, max);
}

ZelRemoteControlMode* ZelRemoteControlModeConstructRangeCStr(ZelRemoteControlMode* mode, const char* name,
                                                             double min, double max, ZelAllocator* alloc)
{
    if (!ZelStringConstructCStr(&mode->name, name, alloc))
        return NULL;
    return SetRange_(mode, 1, min, max);
}

ZelRemoteControlMode* ZelRemoteControlModeConstructCopy(ZelRemoteControlMode* mode,
                                                        const ZelRemoteControlMode* other)
{
    if (!ZelStringConstructCopy(&mode->name, &other->name))
        return NULL;
    return SetRange_(mode, other->hasRange, other->min, other->max);
}

ZelRemoteControlMode* ZelRemoteControlModeAssign(ZelRemoteControlMode* mode,
                                                 const ZelRemoteControlMode* other)
{
    // The name is assigned first, so if that fails the mode keeps its old range.
    if (!ZelStringAssign(&mode->name, &other->name))
        return NULL;
    return SetRange_(mode, other->hasRange, other->min, other->max);
}

void ZelRemoteControlModeDestruct(ZelRemoteControlMode* mode)
{
    ZelStringDestruct(&mode->name);
}

ZelBool ZelRemoteControlModeEqual(const ZelRemoteControlMode* a, const ZelRemoteControlMode* b)
{
    if (!ZelStringEqual(&a->name, &b->name) || a->hasRange != b->hasRange)
        return ZEL_FALSE;
    // The flags are known to match here, so testing one is enough. Bounds count only when there is
    // a range: with hasRange 0, differing min values still compare equal. With a range the
    // comparison is exact, and a NaN bound makes a mode unequal even to itself.
    return !a->hasRange || (a->min == b->min && a->max == b->max);
}

/* ---- tables ---- */

/* Same size and equal elements in key order. */
template <typename Kind>
static ZelBool TablesEqual_(const ZelTree<Kind>* a, const ZelTree<Kind>* b)
{
    // Equal sizes are what allow the loop to watch only the end of the first table; without this
    // check the second walk could run past its own end.
    if (ZelTreeSize(a) != ZelTreeSize(b))
        return ZEL_FALSE;
    // The walks move in step, so a name found in only one table shows up as a mismatch: {pan,
    // tilt} against {pan, zoom} fails at the second pair.
    const ZelTreeNodeOf<Kind>* p = ZelTreeBegin(a);
    const ZelTreeNodeOf<Kind>* q = ZelTreeBegin(b);
    for (; p != ZelTreeEnd(a); p = *ZelTreeNext(&p), q = *ZelTreeNext(&q))
        if (!ZelElementTraits<typename Kind::Element>::Equal(&p->element, &q->element))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

template <typename Kind>
static typename Kind::Element* FindIn_(ZelTree<Kind>* table, const ZelString* name)
{
    // A miss comes back as the end node, which holds no element to hand out, so it is turned into
    // null. A hit points into the node itself: changes made through it alter the table, and it is
    // valid only while that node exists.
    ZelTreeNodeOf<Kind>* node = ZelTreeFind(table, name);
    return node != ZelTreeEnd(table) ? &node->element : NULL;
}

/* ---- parameters ---- */

ZelRemoteControlParameter* ZelRemoteControlParameterConstruct(ZelRemoteControlParameter* parameter,
                                                              const ZelString* name, ZelAllocator* alloc)
{
    // The name comes first because it can fail; at that point the tree has not been built and
    // needs no clean-up.
    if (!ZelStringConstructCopy(&parameter->name, name))
        return NULL;
    ZelTreeConstruct(&parameter->modes, alloc);
    // Kept because lookups by plain text need an allocator for their temporary key.
    parameter->alloc = alloc;
    return parameter;
}

ZelRemoteControlParameter* ZelRemoteControlParameterConstructCStr(ZelRemoteControlParameter* parameter,
                                                                  const char* name, ZelAllocator* alloc)
{
    if (!ZelStringConstructCStr(&parameter->name, name, alloc))
        return NULL;
    ZelTreeConstruct(&parameter->modes, alloc);
    parameter->alloc = alloc;
    return parameter;
}

ZelRemoteControlParameter* ZelRemoteControlParameterConstructCopy(ZelRemoteControlParameter* parameter,
                                                                  const ZelRemoteControlParameter* other)
{
    if (!ZelStringConstructCopy(&parameter->name, &other->name))
        return NULL;
    if (!ZelTreeConstructCopy(&parameter->modes, &other->modes))
    {
        // The name was already copied, and the caller will not destroy a parameter that was never
        // completed, so it is released here.
        ZelStringDestruct(&parameter->name);
        return NULL;
    }
    parameter->alloc = other->alloc;
    return parameter;
}

ZelRemoteControlParameter* ZelRemoteControlParameterAssign(ZelRemoteControlParameter* parameter,
                                                           const ZelRemoteControlParameter* other)
{
    if (!ZelStringAssign(&parameter->name, &other->name) || !ZelTreeAssign(&parameter->modes, &other->modes))
        return NULL;
    return parameter;
}

void ZelRemoteControlParameterDestruct(ZelRemoteControlParameter* parameter)
{
    ZelTreeDestruct(&parameter->modes);
    ZelStringDestruct(&parameter->name);
}

ZelBool ZelRemoteControlParameterEqual(const ZelRemoteControlParameter* a, const ZelRemoteControlParameter* b)
{
    // Differing names settle the answer without walking the mode tables.
    return ZelStringEqual(&a->name, &b->name) && TablesEqual_(&a->modes, &b->modes);
}

ZelRemoteControlMode* ZelRemoteControlParameterFindMode(ZelRemoteControlParameter* parameter,
                                                        const ZelString* name)
{
    return FindIn_(&parameter->modes, name);
}

ZelRemoteControlMode* ZelRemoteControlParameterFindModeCStr(ZelRemoteControlParameter* parameter,
                                                            const char* name)
{
    ZelString key;
    // Null can mean that the key could not be built as well as that no mode has this name.
    if (!ZelStringConstructCStr(&key, name, parameter->alloc))
        return NULL;
    ZelRemoteControlMode* found = FindIn_(&parameter->modes, &key);
    // The result points at the table's element and not at the key, so it outlives this release.
    ZelStringDestruct(&key);
    return found;
}

/* ---- capability records ---- */

ZelRemoteControl* ZelRemoteControlConstruct(ZelRemoteControl* rc, const ZelString* id, ZelAllocator* alloc)
{
    if (!ZelStringConstructCopy(&rc->id, id))
        return NULL;
    ZelTreeConstruct(&rc->parameters, alloc);
    rc->alloc = alloc;
    return rc;
}

ZelRemoteControl* ZelRemoteControlConstructCStr(ZelRemoteControl* rc, const char* id, ZelAllocator* alloc)
{
    if (!ZelStringConstructCStr(&rc->id, id, alloc))
        return NULL;
    ZelTreeConstruct(&rc->parameters, alloc);
    rc->alloc = alloc;
    return rc;
}

ZelRemoteControl* ZelRemoteControlConstructDefault(ZelRemoteControl* rc, ZelAllocator* alloc)
{
    // This constructor has no failure path and always returns rc, unlike the others for this type.
    ZelStringConstructDefault(&rc->id, alloc);
    ZelTreeConstruct(&rc->parameters, alloc);
    rc->alloc = alloc;
    return rc;
}

ZelRemoteControl* ZelRemoteControlConstructCopy(ZelRemoteControl* rc, const ZelRemoteControl* other)
{
    if (!ZelStringConstructCopy(&rc->id, &other->id))
        return NULL;
    if (!ZelTreeConstructCopy(&rc->parameters, &other->parameters))
    {
        // Undoes the id copy, as nobody else will destroy a half-built record.
        ZelStringDestruct(&rc->id);
        return NULL;
    }
    rc->alloc = other->alloc;
    return rc;
}

ZelRemoteControl* ZelRemoteControlAssign(ZelRemoteControl* rc, const ZelRemoteControl* other)
{
    if (rc == other)
        return rc;
    if (!ZelStringAssign(&rc->id, &other->id) || !ZelTreeAssign(&rc->parameters, &other->parameters))
        return NULL;
    // The allocator is taken over only after both the id and the table have been assigned.
    rc->alloc = other->alloc;
    return rc;
}

void ZelRemoteControlDestruct(ZelRemoteControl* rc)
{
    ZelTreeDestruct(&rc->parameters);
    ZelStringDestruct(&rc->id);
}

ZelBool ZelRemoteControlSwap(ZelRemoteControl* a, ZelRemoteControl* b)
{
    /* The tables first: only their swap can fail, and then the ids must stay with them. */
    if (!ZelTreeSwap(&a->parameters, &b->parameters))
        return ZEL_FALSE;
    ZelStringSwap(&a->id, &b->id);
    return ZEL_TRUE;
}

ZelBool ZelRemoteControlEqual(const ZelRemoteControl* a, const ZelRemoteControl* b)
{
    return ZelStringEqual(&a->id, &b->id) && TablesEqual_(&a->parameters, &b->parameters);
}

ZelBool ZelRemoteControlInsert(ZelRemoteControl* rc, const ZelRemoteControlParameter* parameter,
                               const ZelRemoteControlMode* mode)
{
    // The node is used whether or not this call added it, so a second mode for a known parameter
    // joins the first: pan/absolute followed by pan/relative leaves one pan with two modes.
    auto stored = ZelTreeInsert(&rc->parameters, parameter);
    // The end node signals that there is no stored parameter to put the mode in.
    if (stored.first == ZelTreeEnd(&rc->parameters))
        return ZEL_FALSE;
    // The flag reports on the mode alone, so the result is false when the mode was not added, even
    // if the parameter was.
    return ZelTreeInsert(&stored.first->element.modes, mode).second;
}

/* Builds the two temporaries the insert copies from. */
static ZelBool AddMode_(ZelRemoteControl* rc, const ZelString* parameter, const ZelString* mode,
                        uint8_t hasRange, double min, double max)
{
    // This temporary has an empty mode table, so a parameter new to the record starts without
    // modes and receives its first from the insert.
    ZelRemoteControlParameter p;
    if (!ZelRemoteControlParameterConstruct(&p, parameter, rc->alloc))
        return ZEL_FALSE;
    ZelRemoteControlMode m;
    if (!ZelRemoteControlModeConstruct(&m, mode))
    {
        // From here on each early exit must release what was built before it.
        ZelRemoteControlParameterDestruct(&p);
        return ZEL_FALSE;
    }
    // The mode was constructed without a range; this overwrites the three fields, so one path
    // serves both kinds of mode.
    SetRange_(&m, hasRange, min, max);
    ZelBool added = ZelRemoteControlInsert(rc, &p, &m);
    // The trees hold copies, so both temporaries are destroyed whether or not the mode was added.
    ZelRemoteControlModeDestruct(&m);
    ZelRemoteControlParameterDestruct(&p);
    return added;
}

static ZelBool AddModeCStr_(ZelRemoteControl* rc, const char* parameter, const char* mode, uint8_t hasRange,
                            double min, double max)
{
    // Turns both texts into strings and leaves the rest to AddMode_, which copies them again; the
    // strings made here are therefore released on every path.
    ZelString p;
    if (!ZelStringConstructCStr(&p, parameter, rc->alloc))
        return ZEL_FALSE;
    ZelString m;
    if (!ZelStringConstructCStr(&m, mode, rc->alloc))
    {
        ZelStringDestruct(&p);
        return ZEL_FALSE;
    }
    ZelBool added = AddMode_(rc, &p, &m, hasRange, min, max);
    ZelStringDestruct(&m);
    ZelStringDestruct(&p);
    return added;
}

ZelBool ZelRemoteControlAddMode(ZelRemoteControl* rc, const ZelString* parameter, const ZelString* mode)
{
    return AddMode_(rc, parameter, mode, 0, 0.0, 0.0);
}

ZelBool ZelRemoteControlAddModeCStr(ZelRemoteControl* rc, const char* parameter, const char* mode)
{
    return AddModeCStr_(rc, parameter, mode, 0, 0.0, 0.0);
}

ZelBool ZelRemoteControlAddModeRange(ZelRemoteControl* rc, const ZelString* parameter, const ZelString* mode,
                                     double min, double max)
{
    // The 1 marks the bounds as meaningful: a call with -1 and 1 stores hasRange 1, min -1 and max
    // 1.
    return AddMode_(rc, parameter, mode, 1, min, max);
}

ZelBool ZelRemoteControlAddModeRangeCStr(ZelRemoteControl* rc, const char* parameter, const char* mode,
                                         double min, double max)
{
    return AddModeCStr_(rc, parameter, mode, 1, min, max);
}

ZelRemoteControlParameter* ZelRemoteControlFindParameter(ZelRemoteControl* rc, const ZelString* name)
{
    // The result is the stored parameter itself, so it can be passed on to the mode lookups; null
    // means the name is not in the table.
    return FindIn_(&rc->parameters, name);
}

ZelRemoteControlParameter* ZelRemoteControlFindParameterCStr(ZelRemoteControl* rc, const char* name)
{
    ZelString key;
    // The key is needed only for the search and comes from the record's own allocator; if it
    // cannot be built, the result is null, just as for an unknown name.
    if (!ZelStringConstructCStr(&key, name, rc->alloc))
        return NULL;
    ZelRemoteControlParameter* found = FindIn_(&rc->parameters, &key);
    ZelStringDestruct(&key);
    return found;
}
