#ifndef ZEL_OS_TESTS_ZELTESTNAMEDPOINTER_H
#define ZEL_OS_TESTS_ZELTESTNAMEDPOINTER_H

#include "Zel/Os/ZelPropertyValue.h"

/* Nothing in the engine makes values of the named pointer kinds; they are only carried along. These
   build them the way such a value looks, for the copy, compare and dump paths. */
/* The parts both kinds share; the caller copies the payload once the name is taken. */
inline ZelPropertyValue* ZelTestNamedValue_(ZelPropertyValue* value, ZelPropertyValueType type, const char* typeName,
                                            ZelBool isMutable, ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&value->typeName, typeName, allocator) == NULL)
        return NULL;
    value->isMutable = isMutable ? 1 : 0;
    value->type = type;
    return value;
}

inline ZelPropertyValue* ZelTestNamedSharedPtr(ZelPropertyValue* value, const ZelSharedPtr* payload,
                                               const char* typeName, ZelBool isMutable, ZelAllocator* allocator)
{
    if (!ZelTestNamedValue_(value, ZEL_PROPERTYVALUETYPE_NamedSharedPtr, typeName, isMutable, allocator))
        return NULL;
    ZelSharedPtrConstructCopy(&value->payload.sharedPtrValue, payload);
    return value;
}

inline ZelPropertyValue* ZelTestNamedWeakPtr(ZelPropertyValue* value, const ZelWeakPtr* payload,
                                             const char* typeName, ZelBool isMutable, ZelAllocator* allocator)
{
    if (!ZelTestNamedValue_(value, ZEL_PROPERTYVALUETYPE_NamedWeakPtr, typeName, isMutable, allocator))
        return NULL;
    ZelWeakPtrConstructCopy(&value->payload.weakPtrValue, payload);
    return value;
}

#endif
