#include "model/search/ZelSearchField.h"

/* Where the name and the value sit: in the attributes body itself, or in the field's part 0. */
static const uint32_t kAttrsWhere_[] = {1u, 2u};
static const uint32_t kFieldWhere_[] = {1u << 16 | 1u, 1u << 16 | 2u};

static ZelSharedPtr* ConstructTexts_(const ZelXsdBindingUnit* unit, const uint32_t* where, ZelSharedPtr* handle,
                                     const char* name, const char* value, ZelAllocator* allocator)
{
    const void* const values[] = {name ? name : "", value ? value : ""};
    return ZelXsdConstructWith(unit, handle, allocator, 2, where, values, 0x3u);
}

static ZelSharedPtr* ConstructStrings_(const ZelXsdBindingUnit* unit, const uint32_t* where, ZelSharedPtr* handle,
                                       const ZelString* name, const ZelString* value, ZelAllocator* allocator)
{
    ZelString empty = {};
    const void* const values[] = {name ? name : &empty, value ? value : &empty};
    return ZelXsdConstructWith(unit, handle, allocator, 2, where, values, 0x0u);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchFieldAttrsConstructCStr(ZelSharedPtr* handle, const char* name,
                                                            const char* value, ZelAllocator* allocator)
{
    return ConstructTexts_(&kZelSearchFieldAttrsUnit, kAttrsWhere_, handle, name, value, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchFieldAttrsConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                              const ZelString* value, ZelAllocator* allocator)
{
    return ConstructStrings_(&kZelSearchFieldAttrsUnit, kAttrsWhere_, handle, name, value, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchFieldConstructCStr(ZelSharedPtr* handle, const char* name, const char* value,
                                                       ZelAllocator* allocator)
{
    return ConstructTexts_(&kZelSearchFieldUnit, kFieldWhere_, handle, name, value, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelSearchFieldConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                         const ZelString* value, ZelAllocator* allocator)
{
    return ConstructStrings_(&kZelSearchFieldUnit, kFieldWhere_, handle, name, value, allocator);
}
