#include "model/search/ZelSearchOperations.h"

/* Where a member sits for ZelXsdConstructWith: index + 1 in the unit itself, or (part + 1) << 16 |
   (index + 1) in one of a type's parts (content is part 0, attrs part 1). */
#define OWN_(index) ((uint32_t)(index) + 1u)
#define IN_PART_(part, index) (((uint32_t)(part) + 1u) << 16 | ((uint32_t)(index) + 1u))

static const uint32_t kOwnFirst_[] = {OWN_(0)}; /* the name of an attribute part, or the one member */
static const uint32_t kAttrsName_[] = {IN_PART_(1, 0)};
static const uint32_t kContentMember_[] = {IN_PART_(0, 0)};
static const uint32_t kOwnDescription_[] = {OWN_(0), OWN_(1), OWN_(2)};
static const uint32_t kAttrsDescription_[] = {IN_PART_(1, 0), IN_PART_(1, 1), IN_PART_(1, 2)};
static const uint32_t kOwnField_[] = {OWN_(0), OWN_(1)};
static const uint32_t kAttrsField_[] = {IN_PART_(0, 0), IN_PART_(0, 1)};
static const uint32_t kAlternative_[] = {OWN_(0), OWN_(1), OWN_(2)};

static const char* TextOf_(const ZelString* s)
{
    return s ? ZelStringCStr(s) : "";
}

static ZelSharedPtr* ConstructName_(const ZelXsdBindingUnit* unit, const uint32_t* where, ZelSharedPtr* handle,
                                    const char* name, ZelAllocator* allocator)
{
    const void* const values[] = {name};
    return ZelXsdConstructWith(unit, handle, allocator, 1, where, values, 0x1u);
}

static ZelSharedPtr* ConstructOne_(const ZelXsdBindingUnit* unit, const uint32_t* where, ZelSharedPtr* handle,
                                   const void* value, ZelAllocator* allocator)
{
    const void* const values[] = {value};
    return ZelXsdConstructWith(unit, handle, allocator, 1, where, values, 0x0u);
}

static ZelSharedPtr* ConstructDescription_(const ZelXsdBindingUnit* unit, const uint32_t* where,
                                           ZelSharedPtr* handle, const char* name, const char* desc,
                                           ZelSearchFieldDescriptionType type, ZelAllocator* allocator)
{
    const void* const values[] = {name, desc, &type};
    return ZelXsdConstructWith(unit, handle, allocator, 3, where, values, 0x3u);
}

template <typename Body>
static Body* AllocateOne_(const ZelXsdBindingUnit* unit, const uint32_t* where, const void* value, uint32_t cstrMask,
                          ZelAllocator* allocator)
{
    const void* const values[] = {value};
    return static_cast<Body*>(ZelXsdBodyNewWith(unit, allocator, 1, where, values, cstrMask));
}

/* ---- handle constructors ---- */

ZelSharedPtr* ZelSharedPtr_ZelSearchOrderbyFieldAttrsConstructCStr(ZelSharedPtr* handle, const char* name,
                                                                   ZelAllocator* allocator)
{
    return ConstructName_(&kZelSearchOrderbyFieldAttrsUnit, kOwnFirst_, handle, name, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchOrderbyFieldAttrsConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                                     ZelAllocator* allocator)
{
    return ConstructName_(&kZelSearchOrderbyFieldAttrsUnit, kOwnFirst_, handle, TextOf_(name), allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchOrderbyFieldConstructCStr(ZelSharedPtr* handle, const char* name,
                                                              ZelAllocator* allocator)
{
    return ConstructName_(&kZelSearchOrderbyFieldUnit, kAttrsName_, handle, name, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchOrderbyFieldConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                                ZelAllocator* allocator)
{
    return ConstructName_(&kZelSearchOrderbyFieldUnit, kAttrsName_, handle, TextOf_(name), allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchOrderbyContentConstructField(ZelSharedPtr* handle, const ZelSharedPtr* field,
                                                                 ZelAllocator* allocator)
{
    return ConstructOne_(&kZelSearchOrderbyContentUnit, kOwnFirst_, handle, field, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchOrderbyConstructField(ZelSharedPtr* handle, const ZelSharedPtr* field,
                                                          ZelAllocator* allocator)
{
    return ConstructOne_(&kZelSearchOrderbyUnit, kContentMember_, handle, field, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchFieldDescriptionAttrsConstructCStr(ZelSharedPtr* handle, const char* name,
                                                                       const char* desc,
                                                                       ZelSearchFieldDescriptionType type,
                                                                       ZelAllocator* allocator)
{
    return ConstructDescription_(&kZelSearchFieldDescriptionAttrsUnit, kOwnDescription_, handle, name, desc, type,
                                 allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchFieldDescriptionAttrsConstructString(ZelSharedPtr* handle,
                                                                         const ZelString* name,
                                                                         const ZelString* desc,
                                                                         ZelSearchFieldDescriptionType type,
                                                                         ZelAllocator* allocator)
{
    return ConstructDescription_(&kZelSearchFieldDescriptionAttrsUnit, kOwnDescription_, handle, TextOf_(name),
                                 TextOf_(desc), type, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchFieldDescriptionConstructCStr(ZelSharedPtr* handle, const char* name,
                                                                  const char* desc,
                                                                  ZelSearchFieldDescriptionType type,
                                                                  ZelAllocator* allocator)
{
    return ConstructDescription_(&kZelSearchFieldDescriptionUnit, kAttrsDescription_, handle, name, desc, type,
                                 allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchFieldDescriptionConstructString(ZelSharedPtr* handle,
                                                                    const ZelString* name,
                                                                    const ZelString* desc,
                                                                    ZelSearchFieldDescriptionType type,
                                                                    ZelAllocator* allocator)
{
    return ConstructDescription_(&kZelSearchFieldDescriptionUnit, kAttrsDescription_, handle, TextOf_(name),
                                 TextOf_(desc), type, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchRecordContentConstructFields(ZelSharedPtr* handle,
                                                                 const ZelVector<ZelSharedPtr>* fields,
                                                                 ZelAllocator* allocator)
{
    return ConstructOne_(&kZelSearchRecordContentUnit, kOwnFirst_, handle, fields, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchRecordConstructFields(ZelSharedPtr* handle, const ZelVector<ZelSharedPtr>* fields,
                                                          ZelAllocator* allocator)
{
    return ConstructOne_(&kZelSearchRecordUnit, kContentMember_, handle, fields, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchRecordFieldChoiceConstructEmpty(ZelSharedPtr* handle,
                                                                    ZelAllocator* allocator)
{
    return ZelXsdHandleConstructDefault(&kZelSearchRecordFieldChoiceUnit, handle, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchRecordFieldChoiceConstructSimpleValue(ZelSharedPtr* handle, const ZelString* value,
                                                                          ZelAllocator* allocator)
{
    ZelVector<ZelString> one;
    if (ZelVectorConstructDefault(&one, allocator) == NULL)
    {
        ZelSharedPtrConstructDefault(handle);
        return NULL;
    }
    ZelSharedPtr* result = NULL;
    if (ZelVectorAppendCStr(&one, TextOf_(value), ZEL_FALSE))
        result = ZelSharedPtr_ZelSearchRecordFieldChoiceConstructSimple(handle, &one, allocator);
    else
        ZelSharedPtrConstructDefault(handle);
    ZelVectorDestruct(&one);
    return result;
}

ZelSharedPtr* ZelSharedPtr_ZelSearchRecordFieldAttrsConstructCStr(ZelSharedPtr* handle, const char* name,
                                                                  ZelAllocator* allocator)
{
    return ConstructName_(&kZelSearchRecordFieldAttrsUnit, kOwnFirst_, handle, name, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchRecordFieldAttrsConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                                    ZelAllocator* allocator)
{
    return ConstructName_(&kZelSearchRecordFieldAttrsUnit, kOwnFirst_, handle, TextOf_(name), allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchRecordFieldConstructCStr(ZelSharedPtr* handle, const char* name,
                                                             ZelAllocator* allocator)
{
    return ConstructName_(&kZelSearchRecordFieldUnit, kAttrsName_, handle, name, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchRecordFieldConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                               ZelAllocator* allocator)
{
    return ConstructName_(&kZelSearchRecordFieldUnit, kAttrsName_, handle, TextOf_(name), allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchReturnFieldAttrsConstructCStr(ZelSharedPtr* handle, const char* name,
                                                                  ZelAllocator* allocator)
{
    return ConstructName_(&kZelSearchReturnFieldAttrsUnit, kOwnFirst_, handle, name, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchReturnFieldAttrsConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                                    ZelAllocator* allocator)
{
    return ConstructName_(&kZelSearchReturnFieldAttrsUnit, kOwnFirst_, handle, TextOf_(name), allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchReturnFieldConstructCStr(ZelSharedPtr* handle, const char* name,
                                                             ZelAllocator* allocator)
{
    return ConstructName_(&kZelSearchReturnFieldUnit, kAttrsName_, handle, name, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchReturnFieldConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                               ZelAllocator* allocator)
{
    return ConstructName_(&kZelSearchReturnFieldUnit, kAttrsName_, handle, TextOf_(name), allocator);
}

/* ---- body factories ---- */

ZelSearchFieldAttrsBody* ZelSearchFieldAttrsAllocateCStr(const char* name, const char* value, ZelAllocator* allocator)
{
    const void* const values[] = {name, value};
    return static_cast<ZelSearchFieldAttrsBody*>(
        ZelXsdBodyNewWith(&kZelSearchFieldAttrsUnit, allocator, 2, kOwnField_, values, 0x3u));
}

ZelSearchFieldBody* ZelSearchFieldAllocateCStr(const char* name, const char* value, ZelAllocator* allocator)
{
    const void* const values[] = {name, value};
    return static_cast<ZelSearchFieldBody*>(
        ZelXsdBodyNewWith(&kZelSearchFieldUnit, allocator, 2, kAttrsField_, values, 0x3u));
}

ZelSearchOrChoiceBody* ZelSearchOrChoiceAllocateField(const ZelSharedPtr* field, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchOrChoiceBody>(&kZelSearchOrChoiceUnit, &kAlternative_[0], field, 0, allocator);
}

ZelSearchOrChoiceBody* ZelSearchOrChoiceAllocateAnd(const ZelSharedPtr* group, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchOrChoiceBody>(&kZelSearchOrChoiceUnit, &kAlternative_[1], group, 0, allocator);
}

ZelSearchOrBody* ZelSearchOrAllocateChoices(const ZelVector<ZelSharedPtr>* choices, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchOrBody>(&kZelSearchOrUnit, kOwnFirst_, choices, 0, allocator);
}

ZelSearchAndChoiceBody* ZelSearchAndChoiceAllocateField(const ZelSharedPtr* field, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchAndChoiceBody>(&kZelSearchAndChoiceUnit, &kAlternative_[0], field, 0, allocator);
}

ZelSearchAndChoiceBody* ZelSearchAndChoiceAllocateOr(const ZelSharedPtr* group, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchAndChoiceBody>(&kZelSearchAndChoiceUnit, &kAlternative_[1], group, 0, allocator);
}

ZelSearchAndBody* ZelSearchAndAllocateChoices(const ZelVector<ZelSharedPtr>* choices, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchAndBody>(&kZelSearchAndUnit, kOwnFirst_, choices, 0, allocator);
}

ZelSearchFindBody* ZelSearchFindAllocateField(const ZelSharedPtr* field, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchFindBody>(&kZelSearchFindUnit, &kAlternative_[0], field, 0, allocator);
}

ZelSearchFindBody* ZelSearchFindAllocateAnd(const ZelSharedPtr* group, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchFindBody>(&kZelSearchFindUnit, &kAlternative_[1], group, 0, allocator);
}

ZelSearchFindBody* ZelSearchFindAllocateOr(const ZelSharedPtr* group, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchFindBody>(&kZelSearchFindUnit, &kAlternative_[2], group, 0, allocator);
}

ZelSearchOrderbyFieldAttrsBody* ZelSearchOrderbyFieldAttrsAllocateCStr(const char* name, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchOrderbyFieldAttrsBody>(&kZelSearchOrderbyFieldAttrsUnit, kOwnFirst_, name, 0x1u,
                                                        allocator);
}

ZelSearchOrderbyFieldBody* ZelSearchOrderbyFieldAllocateCStr(const char* name, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchOrderbyFieldBody>(&kZelSearchOrderbyFieldUnit, kAttrsName_, name, 0x1u, allocator);
}

ZelSearchOrderbyContentBody* ZelSearchOrderbyContentAllocateField(const ZelSharedPtr* field, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchOrderbyContentBody>(&kZelSearchOrderbyContentUnit, kOwnFirst_, field, 0, allocator);
}

ZelSearchOrderbyBody* ZelSearchOrderbyAllocateField(const ZelSharedPtr* field, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchOrderbyBody>(&kZelSearchOrderbyUnit, kContentMember_, field, 0, allocator);
}

ZelSearchFieldDescriptionAttrsBody*
ZelSearchFieldDescriptionAttrsAllocateCStr(const char* name, const char* desc,
                                           ZelSearchFieldDescriptionType type, ZelAllocator* allocator)
{
    const void* const values[] = {name, desc, &type};
    return static_cast<ZelSearchFieldDescriptionAttrsBody*>(
        ZelXsdBodyNewWith(&kZelSearchFieldDescriptionAttrsUnit, allocator, 3, kOwnDescription_, values, 0x3u));
}

ZelSearchFieldDescriptionBody* ZelSearchFieldDescriptionAllocateCStr(const char* name, const char* desc,
                                                                     ZelSearchFieldDescriptionType type,
                                                                     ZelAllocator* allocator)
{
    const void* const values[] = {name, desc, &type};
    return static_cast<ZelSearchFieldDescriptionBody*>(
        ZelXsdBodyNewWith(&kZelSearchFieldDescriptionUnit, allocator, 3, kAttrsDescription_, values, 0x3u));
}

ZelSearchRecordContentBody* ZelSearchRecordContentAllocateFields(const ZelVector<ZelSharedPtr>* fields,
                                                                  ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchRecordContentBody>(&kZelSearchRecordContentUnit, kOwnFirst_, fields, 0, allocator);
}

ZelSearchRecordBody* ZelSearchRecordAllocateFields(const ZelVector<ZelSharedPtr>* fields, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchRecordBody>(&kZelSearchRecordUnit, kContentMember_, fields, 0, allocator);
}

ZelSearchRecordFieldChoiceBody* ZelSearchRecordFieldChoiceAllocateSimple(const ZelVector<ZelString>* values,
                                                                          ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchRecordFieldChoiceBody>(&kZelSearchRecordFieldChoiceUnit, &kAlternative_[0], values, 0,
                                                        allocator);
}

ZelSearchRecordFieldChoiceBody* ZelSearchRecordFieldChoiceAllocateRecords(const ZelVector<ZelSharedPtr>* records,
                                                                           ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchRecordFieldChoiceBody>(&kZelSearchRecordFieldChoiceUnit, &kAlternative_[1], records,
                                                        0, allocator);
}

ZelSearchRecordFieldAttrsBody* ZelSearchRecordFieldAttrsAllocateCStr(const char* name, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchRecordFieldAttrsBody>(&kZelSearchRecordFieldAttrsUnit, kOwnFirst_, name, 0x1u,
                                                       allocator);
}

ZelSearchRecordFieldBody* ZelSearchRecordFieldAllocateCStr(const char* name, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchRecordFieldBody>(&kZelSearchRecordFieldUnit, kAttrsName_, name, 0x1u, allocator);
}

ZelSearchReturnFieldAttrsBody* ZelSearchReturnFieldAttrsAllocateCStr(const char* name, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchReturnFieldAttrsBody>(&kZelSearchReturnFieldAttrsUnit, kOwnFirst_, name, 0x1u,
                                                       allocator);
}

ZelSearchReturnFieldBody* ZelSearchReturnFieldAllocateCStr(const char* name, ZelAllocator* allocator)
{
    return AllocateOne_<ZelSearchReturnFieldBody>(&kZelSearchReturnFieldUnit, kAttrsName_, name, 0x1u, allocator);
}

/* ---- presence ---- */

template <typename Body>
static Body* Clear_(const ZelXsdBindingUnit* unit, Body* body)
{
    return static_cast<Body*>(ZelXsdBodyClearPresence(unit, body));
}

ZelSearchFieldAttrsBody* ZelSearchFieldAttrsClearPresence(ZelSearchFieldAttrsBody* body)
{
    return Clear_(&kZelSearchFieldAttrsUnit, body);
}

ZelSearchOrderbyFieldContentBody* ZelSearchOrderbyFieldContentClearPresence(ZelSearchOrderbyFieldContentBody* body)
{
    return Clear_(&kZelSearchOrderbyFieldContentUnit, body);
}

ZelSearchOrderbyAttrsBody* ZelSearchOrderbyAttrsClearPresence(ZelSearchOrderbyAttrsBody* body)
{
    return Clear_(&kZelSearchOrderbyAttrsUnit, body);
}

ZelSearchFieldDescriptionContentBody* ZelSearchFieldDescriptionContentClearPresence(
    ZelSearchFieldDescriptionContentBody* body)
{
    return Clear_(&kZelSearchFieldDescriptionContentUnit, body);
}

ZelSearchFieldDescriptionAttrsBody* ZelSearchFieldDescriptionAttrsClearPresence(ZelSearchFieldDescriptionAttrsBody* body)
{
    return Clear_(&kZelSearchFieldDescriptionAttrsUnit, body);
}

ZelSearchRecordFieldBody* ZelSearchRecordFieldClearPresence(ZelSearchRecordFieldBody* body)
{
    return Clear_(&kZelSearchRecordFieldUnit, body);
}

ZelSearchRecordFieldAttrsBody* ZelSearchRecordFieldAttrsClearPresence(ZelSearchRecordFieldAttrsBody* body)
{
    return Clear_(&kZelSearchRecordFieldAttrsUnit, body);
}

ZelSearchReturnFieldContentBody* ZelSearchReturnFieldContentClearPresence(ZelSearchReturnFieldContentBody* body)
{
    return Clear_(&kZelSearchReturnFieldContentUnit, body);
}

ZelSearchReturnFieldAttrsBody* ZelSearchReturnFieldAttrsClearPresence(ZelSearchReturnFieldAttrsBody* body)
{
    return Clear_(&kZelSearchReturnFieldAttrsUnit, body);
}

ZelString* ZelSearchFieldCompareAppendName(ZelSearchFieldCompare compare, ZelString* output)
{
    return ZelXsdWriteEnumContent(&kZelSearchFieldCompareEnum, compare, output);
}
