#ifndef ZEL_OS_ZELPROPERTIES_H
#define ZEL_OS_ZELPROPERTIES_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelPropertyValue.h"
#include "Zel/Os/ZelTreeMap.h"

/* A thread-safe store of named, typed values ordered by name. A path is names joined by '.';
   "\." does not separate. Lookups also take "name[n]" for element n of a vector value. Paths
   have at most 63 segments. Nothing here logs: failures are a false or NULL result. */

#define ZEL_PROPERTIES_EVENT_BEFORE 0u
#define ZEL_PROPERTIES_EVENT_AFTER 1u

typedef struct ZelPropertiesListener ZelPropertiesListener;

/* (listener, store, name or path, first value or NULL, second value or NULL). Runs on the
   changing thread with the store locked; the lock is recursive, so it may use the store. */
typedef void (*ZelPropertiesListenerCallback)(const ZelPropertiesListener* listener, ZelProperties* store,
                                              const ZelString* name, const ZelPropertyValue* first,
                                              const ZelPropertyValue* second);

struct ZelPropertiesListener
{
    uint8_t everyName;
    ZelString name; /* not constructed when everyName is set */
    uint32_t event; /* ZEL_PROPERTIES_EVENT_ */
    ZelPropertiesListenerCallback callback;
    void* userData;
};

ZelPropertiesListener* ZelPropertiesListenerConstruct(ZelPropertiesListener* listener, uint32_t event,
                                                      const ZelString* name, ZelPropertiesListenerCallback callback,
                                                      void* userData);
ZelPropertiesListener* ZelPropertiesListenerConstructCStr(ZelPropertiesListener* listener, uint32_t event,
                                                          const char* name, ZelPropertiesListenerCallback callback,
                                                          void* userData, ZelAllocator* allocator);
ZelPropertiesListener* ZelPropertiesListenerConstructCopy(ZelPropertiesListener* listener,
                                                          const ZelPropertiesListener* other);
void ZelPropertiesListenerDestruct(ZelPropertiesListener* listener);
ZelPropertiesListener* ZelPropertiesListenerAssign(ZelPropertiesListener* listener,
                                                   const ZelPropertiesListener* other);
ZelBool ZelPropertiesListenerEqual(const ZelPropertiesListener* a, const ZelPropertiesListener* b);
uint32_t ZelPropertiesListenerGetEvent(const ZelPropertiesListener* listener);
const ZelString* ZelPropertiesListenerGetName(const ZelPropertiesListener* listener);
void* ZelPropertiesListenerGetUserData(const ZelPropertiesListener* listener);

template <>
struct ZelElementTraits<ZelPropertiesListener>
    : ZelRecordElementTraits<ZelPropertiesListener, ZelPropertiesListenerConstructCopy, ZelPropertiesListenerAssign,
                             ZelPropertiesListenerDestruct>
{
    static ZelBool Equal(const ZelPropertiesListener* a, const ZelPropertiesListener* b)
    {
        return ZelPropertiesListenerEqual(a, b);
    }
};

/* Must not move once built: the entries' tree holds its root in the record. */
struct ZelProperties
{
    ZelMutex lock;
    ZelMap<ZelString, ZelPropertyValue> entries;
    ZelVector<ZelPropertiesListener> listeners;
};

ZelProperties* ZelPropertiesConstruct(ZelProperties* store, ZelAllocator* allocator);
/* Copies entries and listeners; the source is read without its lock. */
ZelProperties* ZelPropertiesConstructCopy(ZelProperties* store, const ZelProperties* source);
/* Removes every entry with notifications, then frees the listeners and the lock. */
void ZelPropertiesDestruct(ZelProperties* store);
ZelProperties* ZelPropertiesAssign(ZelProperties* store, const ZelProperties* source);
/* Always false: stores are not compared. */
ZelBool ZelPropertiesEqual(const ZelProperties* store, const ZelProperties* other);
ZelAllocator* ZelPropertiesGetAllocator(const ZelProperties* store);

ZelBool ZelPropertiesAddListener(ZelProperties* store, const ZelPropertiesListener* listener);
ZelBool ZelPropertiesRemoveListener(ZelProperties* store, const ZelPropertiesListener* listener);

/* Add stores only when the path is absent; Set also replaces a mutable entry. */
ZelBool ZelPropertiesAddValue(ZelProperties* store, const ZelString* path, const ZelPropertyValue* value);
ZelBool ZelPropertiesAddValueCStr(ZelProperties* store, const char* path, const ZelPropertyValue* value);
ZelBool ZelPropertiesSetValue(ZelProperties* store, const ZelString* path, const ZelPropertyValue* value);
ZelBool ZelPropertiesSetValueCStr(ZelProperties* store, const char* path, const ZelPropertyValue* value);
/* A nested store that becomes empty stays in place. */
ZelBool ZelPropertiesRemoveValue(ZelProperties* store, const ZelString* path);
ZelBool ZelPropertiesRemoveValueCStr(ZelProperties* store, const char* path);

/* Pointers into the store stay valid until that entry is replaced or removed; a caller that
   shares the store keeps it from changing meanwhile. */
ZelPropertyValue* ZelPropertiesGetValue(ZelProperties* store, const ZelString* path);
ZelPropertyValue* ZelPropertiesGetValueCStr(ZelProperties* store, const char* path);
const ZelPropertyValue* ZelPropertiesGetValueConst(ZelProperties* store, const ZelString* path);
const ZelPropertyValue* ZelPropertiesGetValueConstCStr(ZelProperties* store, const char* path);
ZelPropertyValue* ZelPropertiesGetPropertyValue(ZelProperties* store, const ZelString* path);
ZelPropertyValue* ZelPropertiesGetPropertyValueCStr(ZelProperties* store, const char* path);
uint32_t* ZelPropertiesGetType(ZelProperties* store, const ZelString* path);
uint32_t* ZelPropertiesGetTypeCStr(ZelProperties* store, const char* path);

/* Sets every entry of the other store here; nested stores merge level by level and read-only
   entries here stay. The other store is read without its lock. */
ZelProperties* ZelPropertiesMerge(ZelProperties* store, const ZelProperties* other);
/* Appends a copy of every name in order; on failure the vector is cleared. */
ZelBool ZelPropertiesGetNames(ZelProperties* store, ZelVector<ZelString>* names);

/* JSON text: every value as {"type": ..., "value": ...}. Names, strings and type names are
   escaped (quote, backslash, control characters; bytes that are not UTF-8 become U+FFFD) and
   non-finite floats are written as null, so that the text is always valid JSON. */
ZelString* ZelPropertiesToJson(ZelProperties* store, ZelString* out, uint32_t depth);
/* Replaces the string only when the whole dump succeeds. */
ZelString* ZelPropertiesToString(ZelProperties* store, ZelString* out);
ZelString* ZelPropertyValueToJson(const ZelPropertyValue* value, ZelString* out, uint32_t depth,
                                  ZelAllocator* allocator);

/* Typed setters, adders and getters, one per type word; the CStr forms take a C-string path.
   Set/Add (store, path, payload, mutable): a temporary value of the type is stored as
   SetValue/AddValue would. Get (store, path): the stored payload, NULL for another type. */
#define ZEL_PROPERTIES_TYPED_(Word, Payload)                                                                     \
    ZelBool ZelPropertiesSet##Word(ZelProperties* store, const ZelString* path, Payload payload, ZelBool isMutable); \
    ZelBool ZelPropertiesSet##Word##CStr(ZelProperties* store, const char* path, Payload payload, ZelBool isMutable); \
    ZelBool ZelPropertiesAdd##Word(ZelProperties* store, const ZelString* path, Payload payload, ZelBool isMutable); \
    ZelBool ZelPropertiesAdd##Word##CStr(ZelProperties* store, const char* path, Payload payload, ZelBool isMutable);

#define ZEL_PROPERTIES_GETTER_(Word, Result)                                                                     \
    Result* ZelPropertiesGet##Word(ZelProperties* store, const ZelString* path);                                 \
    Result* ZelPropertiesGet##Word##CStr(ZelProperties* store, const char* path);

#define ZEL_PROPERTIES_TYPES_(X, G)                                                                              \
    X(Bool, ZelBool) G(Bool, uint8_t)                                                                            \
    X(Int, int32_t) G(Int, int32_t)                                                                              \
    X(Int16, int16_t) G(Int16, int16_t)                                                                          \
    X(Int64, int64_t) G(Int64, int64_t)                                                                          \
    X(Uint, uint32_t) G(Uint, uint32_t)                                                                          \
    X(Uint16, uint16_t) G(Uint16, uint16_t)                                                                      \
    X(SizeT, size_t) G(SizeT, size_t)                                                                            \
    X(Float32, float) G(Float32, float)                                                                          \
    X(Float64, double) G(Float64, double)                                                                        \
    X(Time, ZelTime) G(Time, ZelTime)                                                                            \
    X(Ptr, void*) G(Ptr, void*)                                                                                  \
    X(String, const ZelString*) G(String, ZelString)                                                             \
    X(CString, const char*)                                                                                      \
    X(Properties, const ZelProperties*) G(Properties, ZelProperties)                                             \
    X(Vector, const ZelVector<ZelPropertyValue>*) G(Vector, ZelVector<ZelPropertyValue>)                         \
    X(SharedPtr, const ZelSharedPtr*) G(SharedPtr, ZelSharedPtr)                                                 \
    X(WeakPtr, const ZelWeakPtr*) G(WeakPtr, ZelWeakPtr)

ZEL_PROPERTIES_TYPES_(ZEL_PROPERTIES_TYPED_, ZEL_PROPERTIES_GETTER_)

#endif
