#ifndef MODEL_SESSION_ZELSESSIONPROPERTY_H
#define MODEL_SESSION_ZELSESSIONPROPERTY_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

/* A named text value that one side of a media session announces. Lists keep the order in
   which properties were added; names may repeat, and the first of a name is the one read. */
typedef struct ZelSessionProperty
{
    ZelString name;
    ZelString value;
    ZelAllocator* allocator; /* builds the strings made from texts; NULL once destroyed */
} ZelSessionProperty;

/* A failed construct or copy leaves nothing to destroy; a failed assign a valid property. */
ZelSessionProperty* ZelSessionPropertyConstructCStr(ZelSessionProperty* property, const char* name,
                                                    const char* value, ZelAllocator* allocator);
ZelSessionProperty* ZelSessionPropertyConstructDefault(ZelSessionProperty* property, ZelAllocator* allocator);
ZelSessionProperty* ZelSessionPropertyConstruct(ZelSessionProperty* property, const ZelString* name,
                                                const ZelString* value, ZelAllocator* allocator);
ZelSessionProperty* ZelSessionPropertyConstructCopy(ZelSessionProperty* property,
                                                    const ZelSessionProperty* other);
ZelSessionProperty* ZelSessionPropertyAssign(ZelSessionProperty* property, const ZelSessionProperty* other);
void ZelSessionPropertyDestruct(ZelSessionProperty* property);
/* By name, then by value (ZelStringCompare). */
ZelBool ZelSessionPropertyLess(const ZelSessionProperty* a, const ZelSessionProperty* b);
ZelBool ZelSessionPropertyEqual(const ZelSessionProperty* a, const ZelSessionProperty* b);
const ZelSessionProperty* ZelSessionPropertyGetKey(const ZelSessionProperty* property);
/* NULL for a NULL property; "" for a string without storage. */
const char* ZelSessionPropertyGetNameCStr(const ZelSessionProperty* property);
const ZelString* ZelSessionPropertyGetValue(const ZelSessionProperty* property);
const char* ZelSessionPropertyGetValueCStr(const ZelSessionProperty* property);
/* The member, or NULL when the assignment fails. */
ZelString* ZelSessionPropertySetName(ZelSessionProperty* property, const ZelString* name);
ZelString* ZelSessionPropertySetValue(ZelSessionProperty* property, const ZelString* value);
/* The member's new text, or NULL when the assignment fails. */
const char* ZelSessionPropertySetNameCStr(ZelSessionProperty* property, const char* name);
const char* ZelSessionPropertySetValueCStr(ZelSessionProperty* property, const char* value);

template <>
struct ZelElementTraits<ZelSessionProperty>
    : ZelRecordElementTraits<ZelSessionProperty, ZelSessionPropertyConstructCopy, ZelSessionPropertyAssign,
                             ZelSessionPropertyDestruct>
{
    static ZelBool Equal(const ZelSessionProperty* a, const ZelSessionProperty* b)
    {
        return ZelSessionPropertyEqual(a, b);
    }
    static ZelBool Less(const ZelSessionProperty* a, const ZelSessionProperty* b)
    {
        return ZelSessionPropertyLess(a, b);
    }
};

/* The value of the first property of that name, or NULL. */
const ZelString* ZelVector_ZelSessionPropertyFind(const ZelVector<ZelSessionProperty>* list,
                                                  const ZelString* name);
const ZelString* ZelVector_ZelSessionPropertyFindCStr(const ZelVector<ZelSessionProperty>* list,
                                                      const char* name);
/* Whether the first property of that name has exactly that value. */
ZelBool ZelVector_ZelSessionPropertyContains(const ZelVector<ZelSessionProperty>* list, const ZelString* name,
                                             const ZelString* value);
ZelBool ZelVector_ZelSessionPropertyContainsCStr(const ZelVector<ZelSessionProperty>* list, const char* name,
                                                 const char* value);

#endif
