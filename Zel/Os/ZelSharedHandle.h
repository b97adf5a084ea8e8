#ifndef ZEL_OS_ZELSHAREDHANDLE_H
#define ZEL_OS_ZELSHAREDHANDLE_H

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelSharedPtr.h"

#include <atomic>

/* The construction, copy, assignment, destruction and equality of a record that is a shared handle over its
   implementation: copies share the object, and two handles are equal when they hold the same
   object, whatever its contents. A module with a log category names it, so that a failed
   construction or assignment is logged there. */
template <const std::atomic<int>* LogCategory = nullptr>
struct ZelSharedHandle
{
    /* Takes a new implementation. When the reference block cannot be had, the deleter takes the
       implementation back and the handle is left empty; name only labels the log line. */
    static ZelSharedPtr* Wrap(ZelSharedPtr* handle, void* object, ZelSharedPtrDeleter deleter,
                              ZelAllocator* allocator, const char* name = "")
    {
        if (ZelSharedPtrConstruct(handle, object, deleter, allocator) != NULL)
            return handle;
        if constexpr (LogCategory != nullptr)
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, *LogCategory, "Error constructing shared pointer for impl %s ", name);
        deleter(object, allocator);
        ZelSharedPtrConstructDefault(handle);
        return NULL;
    }

    static ZelSharedPtr* ConstructCopy(ZelSharedPtr* handle, const ZelSharedPtr* other)
    {
        return ZelSharedPtrConstructCopy(handle, other);
    }

    static ZelSharedPtr* Assign(ZelSharedPtr* handle, const ZelSharedPtr* other)
    {
        ZelSharedPtr* result = ZelSharedPtrAssign(handle, other);
        if constexpr (LogCategory != nullptr)
        {
            if (result == NULL)
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, *LogCategory,
                        "Error assigning base calss shared pointer for plugin");
        }
        return result;
    }

    static void Destruct(ZelSharedPtr* handle) { ZelSharedPtrDestruct(handle); }

    static ZelBool Equal(const ZelSharedPtr* a, const ZelSharedPtr* b) { return a->object == b->object; }
};

#endif
