#ifndef ZEL_OS_TESTS_ZELTESTNAMEDPOINTER_H
#define ZEL_OS_TESTS_ZELTESTNAMEDPOINTER_H

#include "Zel/Os/ZelPropertyValue.h"

/* Nothing in the engine makes values of the named pointer kinds; they are only carried along. These
   build them the way such a value looks, for the copy, compare and dump paths. */
inline ZelPropertyValue* ZelTestNamedSharedPtr(ZelPropertyValue* value, const ZelSharedPtr* payload,
                                               const char* typeName, ZelBool isMutable, ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&value->typeName, typeName, allocator) == NULL)
        return NULL;
    ZelSharedPtrConstructCopy(&value->payload.sharedPtrValue, payload);
    value->isMutable = isMutable ? 1 : 0;
    value->type = ZEL_PROPERTYVALUETYPE_NamedSharedPtr;
    return value;
}

inline ZelPropertyValue* ZelTestNamedWeakPtr(ZelPropertyValue* value, const ZelWeakPtr* payload,
                                             const char* typeName, ZelBool isMutable, ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&value->typeName, typeName, allocator) == NULL)
        return NULL;
    ZelWeakPtrConstructCopy(&value->payload.weakPtrValue, payload);
    value->isMutable = isMutable ? 1 : 0;
    value->type = ZEL_PROPERTYVALUETYPE_NamedWeakPtr;
    return value;
}

#endif
