/*
 * Builds, copies, compares and edits a name and value held as two strings, and looks such pairs up
 * by name in a vector. Construction runs name first, value second, and takes the name down again
 * when the value fails, so a NULL result leaves no string behind. The allocator kept in the record
 * is what the text setters later build their temporaries with, so they need a constructed record.
 * Lookups walk the vector from the front and hand out pointers into its elements.
 */
#include "model/session/ZelSessionProperty.h"

ZelSessionProperty* ZelSessionPropertyConstructCStr(ZelSessionProperty* property, const char* name,
                                                    const char* value, ZelAllocator* allocator)
{
    if (!ZelStringConstructCStr(&property->name, name, allocator))
        return NULL;
    if (!ZelStringConstructCStr(&property->value, value, allocator))
    {
        ZelStringDestruct(&property->name);
        return NULL;
    }
    property->allocator = allocator;
    return property;
}

ZelSessionProperty* ZelSessionPropertyConstructDefault(ZelSessionProperty* property, ZelAllocator* allocator)
{
    ZelStringConstructDefault(&property->name, allocator);
    ZelStringConstructDefault(&property->value, allocator);
    property->allocator = allocator;
    return property;
}

// Shared by Construct and ConstructCopy. The string copies take no allocator argument, so the one
// passed here is only stored in the record.
static ZelSessionProperty* ConstructStrings_(ZelSessionProperty* property, const ZelString* name,
                                             const ZelString* value, ZelAllocator* allocator)
{
    if (!ZelStringConstructCopy(&property->name, name))
        return NULL;
    if (!ZelStringConstructCopy(&property->value, value))
    {
        ZelStringDestruct(&property->name);
        return NULL;
    }
    property->allocator = allocator;
    return property;
}

ZelSessionProperty* ZelSessionPropertyConstruct(ZelSessionProperty* property, const ZelString* name,
                                                const ZelString* value, ZelAllocator* allocator)
{
    return ConstructStrings_(property, name, value, allocator);
}

ZelSessionProperty* ZelSessionPropertyConstructCopy(ZelSessionProperty* property,
                                                    const ZelSessionProperty* other)
{
    return ConstructStrings_(property, &other->name, &other->value, other->allocator);
}

ZelSessionProperty* ZelSessionPropertyAssign(ZelSessionProperty* property, const ZelSessionProperty* other)
{
    // The name is replaced before the value is tried, so a failure of the value leaves the new
    // name in place. The allocator changes only when both succeed.
    if (!ZelStringAssign(&property->name, &other->name) || !ZelStringAssign(&property->value, &other->value))
        return NULL;
    property->allocator = other->allocator;
    return property;
}

void ZelSessionPropertyDestruct(ZelSessionProperty* property)
{
    ZelStringDestruct(&property->name);
    ZelStringDestruct(&property->value);
    property->allocator = NULL;
}

ZelBool ZelSessionPropertyLess(const ZelSessionProperty* a, const ZelSessionProperty* b)
{
    int32_t order = ZelStringCompare(&a->name, &b->name);
    // The value decides only between equal names: a/2 sorts before b/1, and a/1 before a/2.
    if (order != 0)
        return order < 0;
    return ZelStringCompare(&a->value, &b->value) < 0;
}

ZelBool ZelSessionPropertyEqual(const ZelSessionProperty* a, const ZelSessionProperty* b)
{
    return ZelStringEqual(&a->name, &b->name) && ZelStringEqual(&a->value, &b->value);
}

// The record is its own key, so a key comparison through Less or Equal above covers the value as
// well as the name.
const ZelSessionProperty* ZelSessionPropertyGetKey(const ZelSessionProperty* property)
{
    return property;
}

// Turning missing storage into an empty text keeps NULL free for the callers' own meanings: no
// property, or a failed set.
static const char* Text_(const ZelString* s)
{
    return s->data != NULL ? s->data : "";
}

const char* ZelSessionPropertyGetNameCStr(const ZelSessionProperty* property)
{
    return property != NULL ? Text_(&property->name) : NULL;
}

const ZelString* ZelSessionPropertyGetValue(const ZelSessionProperty* property)
{
    return property != NULL ? &property->value : NULL;
}

const char* ZelSessionPropertyGetValueCStr(const ZelSessionProperty* property)
{
    return property != NULL ? Text_(&property->value) : NULL;
}

ZelString* ZelSessionPropertySetName(ZelSessionProperty* property, const ZelString* name)
{
    return ZelStringAssign(&property->name, name);
}

ZelString* ZelSessionPropertySetValue(ZelSessionProperty* property, const ZelString* value)
{
    return ZelStringAssign(&property->value, value);
}

/* Through a temporary built with the record's allocator, as the string setters take strings. */
static const char* SetText_(ZelString* member, const char* text, ZelAllocator* allocator)
{
    ZelString temporary;
    // The member has not been touched yet, so it keeps its old text on this failure.
    if (!ZelStringConstructCStr(&temporary, text, allocator))
        return NULL;
    ZelString* assigned = ZelStringAssign(member, &temporary);
    // Destroyed whether or not the assignment worked. The text returned below is read from the
    // member, so it does not depend on the temporary.
    ZelStringDestruct(&temporary);
    return assigned != NULL ? Text_(member) : NULL;
}

const char* ZelSessionPropertySetNameCStr(ZelSessionProperty* property, const char* name)
{
    return SetText_(&property->name, name, property->allocator);
}

const char* ZelSessionPropertySetValueCStr(ZelSessionProperty* property, const char* value)
{
    return SetText_(&property->value, value, property->allocator);
}

const ZelString* ZelVector_ZelSessionPropertyFind(const ZelVector<ZelSessionProperty>* list,
                                                  const ZelString* name)
{
    // With a=1, b=2, a=3 in the list, looking for a stops at the first element and gives 1. The
    // result points into that element, so it is good only while the element stays in place.
    for (const ZelSessionProperty* p = list->begin; p != list->end; ++p)
        if (ZelStringEqual(&p->name, name))
            return &p->value;
    return NULL;
}

const ZelString* ZelVector_ZelSessionPropertyFindCStr(const ZelVector<ZelSessionProperty>* list,
                                                      const char* name)
{
    for (const ZelSessionProperty* p = list->begin; p != list->end; ++p)
        if (ZelStringEqualCStr(&p->name, name))
            return &p->value;
    return NULL;
}

ZelBool ZelVector_ZelSessionPropertyContains(const ZelVector<ZelSessionProperty>* list, const ZelString* name,
                                             const ZelString* value)
{
    const ZelString* found = ZelVector_ZelSessionPropertyFind(list, name);
    // With a=1, a=2 in the list, asking for a with 2 is false: the second a is not reached.
    return found != NULL && ZelStringEqual(found, value);
}

ZelBool ZelVector_ZelSessionPropertyContainsCStr(const ZelVector<ZelSessionProperty>* list, const char* name,
                                                 const char* value)
{
    const ZelString* found = ZelVector_ZelSessionPropertyFindCStr(list, name);
    return found != NULL && ZelStringEqualCStr(found, value);
}
