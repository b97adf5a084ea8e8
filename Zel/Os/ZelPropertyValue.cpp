/*
 * Implements a tagged value whose type word decides which payload member is live and whether
 * typeName holds a constructed string. Constructors build the payload first and stamp type and
 * mutability afterwards, so a constructor that returns NULL leaves a value that must not be
 * destructed. Copying, assigning, destructing and comparing all switch on that type word, and a
 * mismatched type breaks them. Nested stores are owned through a pointer, so these functions and
 * the ZelProperties ones call each other down through the levels. Nothing here takes a lock
 * itself.
 */
#include "Zel/Os/ZelPropertyValue.h"

#include "Zel/Os/ZelProperties.h"

#include <string.h>

typedef ZelPropertyValue V_;

// Runs as the last step of a constructor, after any copy that can fail. A nonzero flag is stored
// as 1.
static V_* Begin_(V_* value, uint32_t type, ZelBool isMutable)
{
    value->isMutable = isMutable ? 1 : 0;
    value->type = type;
    return value;
}

// Tells whether typeName is a live string. For other types it is raw storage that must not be
// read, copied or destructed.
static bool IsNamed_(uint32_t type)
{
    return type == ZEL_PROPERTYVALUETYPE_NamedWeakPtr || type == ZEL_PROPERTYVALUETYPE_NamedSharedPtr;
}

/* A store copied onto memory from the source store's own allocator. */
static ZelProperties* NewStoreCopy_(const ZelProperties* source)
{
    ZelAllocator* allocator = ZelPropertiesGetAllocator(source);
    ZelProperties* store = ZelAllocatorNew_<ZelProperties>(allocator);
    if (store == NULL)
        return NULL;
    // The source is read without its lock, so the caller has to keep it from changing during the
    // copy.
    if (ZelPropertiesConstructCopy(store, source) == NULL)
    {
        // Construction failed, so there is no store to destruct and just the memory goes back.
        ZelAllocatorDeallocate(allocator, store, sizeof(ZelProperties));
        return NULL;
    }
    return store;
}

// Counterpart of NewStoreCopy_. Destructing a store removes its entries with notifications, and a
// copied store carries copied listeners, so releasing a value can run callbacks.
static void DeleteStore_(ZelProperties* store)
{
    // Fetched before the destructor runs, since the store cannot be asked afterwards. It has to be
    // the allocator the memory came from, which NewStoreCopy_ takes from the source store.
    ZelAllocator* allocator = ZelPropertiesGetAllocator(store);
    ZelPropertiesDestruct(store);
    ZelAllocatorDeallocate(allocator, store, sizeof(ZelProperties));
}

/* Constructors */

V_* ZelPropertyValueConstructBool(V_* value, ZelBool payload, ZelBool isMutable)
{
    // Normalised to 0 or 1 because ZelPropertyValueEqual compares the stored bytes: payloads 4 and
    // 1 both become 1 and compare equal.
    value->payload.boolValue = payload ? 1 : 0;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_Bool, isMutable);
}

V_* ZelPropertyValueConstructInt(V_* value, int32_t payload, ZelBool isMutable)
{
    value->payload.intValue = payload;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_Int, isMutable);
}

V_* ZelPropertyValueConstructInt16(V_* value, int16_t payload, ZelBool isMutable)
{
    value->payload.int16Value = payload;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_Int16, isMutable);
}

V_* ZelPropertyValueConstructInt64(V_* value, int64_t payload, ZelBool isMutable)
{
    value->payload.int64Value = payload;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_Int64, isMutable);
}

V_* ZelPropertyValueConstructUint(V_* value, uint32_t payload, ZelBool isMutable)
{
    value->payload.uintValue = payload;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_Uint, isMutable);
}

V_* ZelPropertyValueConstructUint16(V_* value, uint16_t payload, ZelBool isMutable)
{
    value->payload.uint16Value = payload;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_Uint16, isMutable);
}

V_* ZelPropertyValueConstructSizeT(V_* value, size_t payload, ZelBool isMutable)
{
    value->payload.sizeValue = payload;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_SizeT, isMutable);
}

V_* ZelPropertyValueConstructFloat32(V_* value, float payload, ZelBool isMutable)
{
    value->payload.float32Value = payload;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_Float32, isMutable);
}

V_* ZelPropertyValueConstructFloat64(V_* value, double payload, ZelBool isMutable)
{
    value->payload.float64Value = payload;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_Float64, isMutable);
}

V_* ZelPropertyValueConstructTime(V_* value, ZelTime payload, ZelBool isMutable)
{
    value->payload.timeValue = payload;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_Time, isMutable);
}

V_* ZelPropertyValueConstructPtr(V_* value, void* payload, ZelBool isMutable)
{
    value->payload.ptrValue = payload;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_Ptr, isMutable);
}

V_* ZelPropertyValueConstructString(V_* value, const ZelString* payload, ZelBool isMutable)
{
    // The value gets its own string. If the copy fails, type and mutability stay unwritten.
    if (ZelStringConstructCopy(&value->payload.stringValue, payload) == NULL)
        return NULL;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_String, isMutable);
}

// Stores the same type as ZelPropertyValueConstructString, so both are read back with the String
// getter. The allocator is a parameter because a plain C string carries none.
V_* ZelPropertyValueConstructCStr(V_* value, const char* payload, ZelBool isMutable, ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&value->payload.stringValue, payload, allocator) == NULL)
        return NULL;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_String, isMutable);
}

V_* ZelPropertyValueConstructProperties(V_* value, const ZelProperties* payload, ZelBool isMutable)
{
    // The payload is a pointer to a separately allocated copy. A store must not move once built,
    // and this lets the value's own bits be moved, as ZelPropertyValueAssign does, while the store
    // keeps its address.
    value->payload.propertiesValue = NewStoreCopy_(payload);
    if (value->payload.propertiesValue == NULL)
        return NULL;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_Properties, isMutable);
}

V_* ZelPropertyValueConstructVector(V_* value, const ZelVector<V_>* payload, ZelBool isMutable)
{
    if (ZelVectorConstructCopy(&value->payload.vectorValue, payload) == NULL)
        return NULL;
    return Begin_(value, ZEL_PROPERTYVALUETYPE_Vector, isMutable);
}

V_* ZelPropertyValueConstructSharedPtr(V_* value, const ZelSharedPtr* payload, ZelBool isMutable)
{
    // Copying a shared or weak pointer is treated as a step that cannot fail, so these two
    // constructors have no NULL path.
    ZelSharedPtrConstructCopy(&value->payload.sharedPtrValue, payload);
    return Begin_(value, ZEL_PROPERTYVALUETYPE_SharedPtr, isMutable);
}

V_* ZelPropertyValueConstructWeakPtr(V_* value, const ZelWeakPtr* payload, ZelBool isMutable)
{
    ZelWeakPtrConstructCopy(&value->payload.weakPtrValue, payload);
    return Begin_(value, ZEL_PROPERTYVALUETYPE_WeakPtr, isMutable);
}

/* Builds the payload (and type name) of `type` from the source into fresh storage. */
static bool ConstructPayload_(V_* value, const V_* source)
{
    // Neither type nor isMutable is written here; the caller sets them once this succeeds. On
    // false nothing in the target is left constructed, so the caller has nothing to undo.
    switch (source->type)
    {
    case ZEL_PROPERTYVALUETYPE_String:
        return ZelStringConstructCopy(&value->payload.stringValue, &source->payload.stringValue) != NULL;
    case ZEL_PROPERTYVALUETYPE_Properties:
        value->payload.propertiesValue = NewStoreCopy_(source->payload.propertiesValue);
        return value->payload.propertiesValue != NULL;
    case ZEL_PROPERTYVALUETYPE_Vector:
        return ZelVectorConstructCopy(&value->payload.vectorValue, &source->payload.vectorValue) != NULL;
    case ZEL_PROPERTYVALUETYPE_WeakPtr:
        ZelWeakPtrConstructCopy(&value->payload.weakPtrValue, &source->payload.weakPtrValue);
        return true;
    case ZEL_PROPERTYVALUETYPE_SharedPtr:
        ZelSharedPtrConstructCopy(&value->payload.sharedPtrValue, &source->payload.sharedPtrValue);
        return true;
    case ZEL_PROPERTYVALUETYPE_NamedWeakPtr:
        // The name is copied before the pointer because it is the step that can fail. In the
        // reverse order a failed name would leave a pointer copy that still had to be released.
        if (ZelStringConstructCopy(&value->typeName, &source->typeName) == NULL)
            return false;
        ZelWeakPtrConstructCopy(&value->payload.weakPtrValue, &source->payload.weakPtrValue);
        return true;
    case ZEL_PROPERTYVALUETYPE_NamedSharedPtr:
        if (ZelStringConstructCopy(&value->typeName, &source->typeName) == NULL)
            return false;
        ZelSharedPtrConstructCopy(&value->payload.sharedPtrValue, &source->payload.sharedPtrValue);
        return true;
    default:
        /* Scalars and the untyped pointer: the bits. */
        memcpy(&value->payload, &source->payload, sizeof(value->payload));
        return true;
    }
}

// Expects raw storage as the target: anything already held there is overwritten without release.
// Mutability is copied too, so a copy of a read-only value refuses later assignment, unlike
// ZelPropertyValueAssign, which keeps the target's own flag.
V_* ZelPropertyValueConstructCopy(V_* value, const V_* source)
{
    if (!ConstructPayload_(value, source))
        return NULL;
    value->isMutable = source->isMutable;
    value->type = source->type;
    return value;
}

// Releases what the value owns but leaves type and payload bits as they were. The caller must
// overwrite or abandon the value afterwards, because a second call would release the same payload
// twice.
static void DestructPayload_(V_* value)
{
    switch (value->type)
    {
    case ZEL_PROPERTYVALUETYPE_String:
        ZelStringDestruct(&value->payload.stringValue);
        break;
    case ZEL_PROPERTYVALUETYPE_Properties:
        DeleteStore_(value->payload.propertiesValue);
        break;
    case ZEL_PROPERTYVALUETYPE_Vector:
        ZelVectorDestruct(&value->payload.vectorValue);
        break;
    case ZEL_PROPERTYVALUETYPE_WeakPtr:
    case ZEL_PROPERTYVALUETYPE_NamedWeakPtr:
        ZelWeakPtrDestruct(&value->payload.weakPtrValue);
        break;
    case ZEL_PROPERTYVALUETYPE_SharedPtr:
    case ZEL_PROPERTYVALUETYPE_NamedSharedPtr:
        ZelSharedPtrDestruct(&value->payload.sharedPtrValue);
        break;
    default:
        break;
    }
    // The name lives outside the payload, so it needs its own release. The type word is still
    // intact at this point.
    if (IsNamed_(value->type))
        ZelStringDestruct(&value->typeName);
}

// Mutability is not consulted: a read-only value refuses assignment but can still be destructed.
void ZelPropertyValueDestruct(V_* value)
{
    DestructPayload_(value);
}

// Replaces type and payload but keeps the target's isMutable. For example, a mutable Int 7
// assigned from a read-only Int16 3 takes the differing-type path and ends as a mutable Int16 3.
// NULL means either that the target is read-only or that a copy failed.
V_* ZelPropertyValueAssign(V_* value, const V_* source)
{
    // Tested before the self check, so assigning a read-only value to itself also returns NULL.
    if (!value->isMutable)
        return NULL;
    if (value == source)
        return value;
    if (value->type != source->type)
    {
        /* Built aside first: the source may live inside the payload being released. */
        V_ built;
        // Saved now because the release below may destroy the source, for instance when a Vector
        // value is assigned from an Int element of its own vector.
        uint32_t type = source->type;
        bool ok = ConstructPayload_(&built, source);
        // Runs even when building failed, so on that path the old content is lost as well.
        DestructPayload_(value);
        if (!ok)
        {
            // The old payload is already released, so the value becomes a Bool holding false. That
            // owns nothing, which keeps a later destruct or assignment from touching the freed
            // payload or name.
            value->type = ZEL_PROPERTYVALUETYPE_Bool;
            memset(&value->payload, 0, sizeof(value->payload));
            return NULL;
        }
        // Ownership moves with the bits. The local must not be destructed after this, or the
        // payload would be released twice.
        value->payload = built.payload;
        // For unnamed types the local's typeName was never constructed, so there is nothing to
        // move.
        if (IsNamed_(type))
            value->typeName = built.typeName;
        value->type = type;
        return value;
    }
    // Equal types reuse the existing payload object instead of rebuilding it. A store pointer
    // obtained earlier from ZelPropertyValueGetProperties therefore survives this path, whereas a
    // change of type deletes that store.
    switch (source->type)
    {
    case ZEL_PROPERTYVALUETYPE_String:
        return ZelStringAssign(&value->payload.stringValue, &source->payload.stringValue) ? value : NULL;
    case ZEL_PROPERTYVALUETYPE_Properties:
        /* The nested store object stays; only its content changes. */
        return ZelPropertiesAssign(value->payload.propertiesValue, source->payload.propertiesValue) ? value : NULL;
    case ZEL_PROPERTYVALUETYPE_Vector:
        return ZelVectorAssign(&value->payload.vectorValue, &source->payload.vectorValue) ? value : NULL;
    case ZEL_PROPERTYVALUETYPE_WeakPtr:
        ZelWeakPtrAssign(&value->payload.weakPtrValue, &source->payload.weakPtrValue);
        return value;
    case ZEL_PROPERTYVALUETYPE_SharedPtr:
        ZelSharedPtrAssign(&value->payload.sharedPtrValue, &source->payload.sharedPtrValue);
        return value;
    case ZEL_PROPERTYVALUETYPE_NamedWeakPtr:
        // The name goes first so that a failure returns before the pointer has been changed.
        if (ZelStringAssign(&value->typeName, &source->typeName) == NULL)
            return NULL;
        ZelWeakPtrAssign(&value->payload.weakPtrValue, &source->payload.weakPtrValue);
        return value;
    case ZEL_PROPERTYVALUETYPE_NamedSharedPtr:
        if (ZelStringAssign(&value->typeName, &source->typeName) == NULL)
            return NULL;
        ZelSharedPtrAssign(&value->payload.sharedPtrValue, &source->payload.sharedPtrValue);
        return value;
    default:
        memcpy(&value->payload, &source->payload, sizeof(value->payload));
        return value;
    }
}

// Compares type and payload and ignores mutability. There is no numeric conversion: Int 5 and
// Int64 5 are unequal.
ZelBool ZelPropertyValueEqual(const V_* a, const V_* b)
{
    if (a->type != b->type)
        return ZEL_FALSE;
    const auto& x = a->payload;
    const auto& y = b->payload;
    switch (a->type)
    {
    case ZEL_PROPERTYVALUETYPE_Bool:
        return x.boolValue == y.boolValue;
    case ZEL_PROPERTYVALUETYPE_Int:
        return x.intValue == y.intValue;
    case ZEL_PROPERTYVALUETYPE_Int16:
        return x.int16Value == y.int16Value;
    case ZEL_PROPERTYVALUETYPE_Int64:
        return x.int64Value == y.int64Value;
    case ZEL_PROPERTYVALUETYPE_Uint:
        return x.uintValue == y.uintValue;
    case ZEL_PROPERTYVALUETYPE_Uint16:
        return x.uint16Value == y.uint16Value;
    case ZEL_PROPERTYVALUETYPE_SizeT:
        return x.sizeValue == y.sizeValue;
    case ZEL_PROPERTYVALUETYPE_Float32:
        // Ordinary floating-point comparison: a NaN value is unequal even to itself, while 0.0
        // equals -0.0.
        return x.float32Value == y.float32Value;
    case ZEL_PROPERTYVALUETYPE_Float64:
        return x.float64Value == y.float64Value;
    case ZEL_PROPERTYVALUETYPE_Time:
        return x.timeValue == y.timeValue;
    case ZEL_PROPERTYVALUETYPE_Ptr:
        return x.ptrValue == y.ptrValue;
    case ZEL_PROPERTYVALUETYPE_String:
        return ZelStringEqual(&x.stringValue, &y.stringValue);
    case ZEL_PROPERTYVALUETYPE_Properties:
        // Store comparison always gives false, so two Properties values are never equal, not even
        // a value and itself.
        return ZelPropertiesEqual(x.propertiesValue, y.propertiesValue);
    case ZEL_PROPERTYVALUETYPE_Vector:
        return ZelVectorEqual(&x.vectorValue, &y.vectorValue);
    case ZEL_PROPERTYVALUETYPE_WeakPtr:
        // Weak pointers are matched by their refCount member, with no need to reach the object.
        return x.weakPtrValue.refCount == y.weakPtrValue.refCount;
    case ZEL_PROPERTYVALUETYPE_SharedPtr:
        // Identity of the object, not its content: two separate objects with the same content are
        // unequal.
        return x.sharedPtrValue.object == y.sharedPtrValue.object;
    case ZEL_PROPERTYVALUETYPE_NamedWeakPtr:
        // Named pointers must also agree on the type name; the same target under two names is
        // unequal.
        return x.weakPtrValue.refCount == y.weakPtrValue.refCount && ZelStringEqual(&a->typeName, &b->typeName);
    case ZEL_PROPERTYVALUETYPE_NamedSharedPtr:
        return x.sharedPtrValue.object == y.sharedPtrValue.object && ZelStringEqual(&a->typeName, &b->typeName);
    default:
        return ZEL_FALSE;
    }
}

ZelBool ZelPropertyValueIsMutable(const V_* value)
{
    return value->isMutable ? ZEL_TRUE : ZEL_FALSE;
}

uint32_t ZelPropertyValueGetType(const V_* value)
{
    return value->type;
}

/* Getters */

#define ZEL_PROPERTYVALUE_GETTER_(Word, Type, member)                                                          \
    Type* ZelPropertyValueGet##Word(V_* value)                                                                  \
    {                                                                                                          \
        return value->type == ZEL_PROPERTYVALUETYPE_##Word ? &value->payload.member : NULL;                    \
    }

// Each getter returns a pointer into the value itself, or NULL unless the type matches exactly:
// the Int getter on an Int64 value gives NULL. The pointer is writable whatever isMutable says,
// since that flag is checked in ZelPropertyValueAssign. It must not be used after the value is
// destructed or changes type.
ZEL_PROPERTYVALUE_GETTER_(Bool, uint8_t, boolValue)
ZEL_PROPERTYVALUE_GETTER_(Int, int32_t, intValue)
ZEL_PROPERTYVALUE_GETTER_(Int16, int16_t, int16Value)
ZEL_PROPERTYVALUE_GETTER_(Int64, int64_t, int64Value)
ZEL_PROPERTYVALUE_GETTER_(Uint, uint32_t, uintValue)
ZEL_PROPERTYVALUE_GETTER_(Uint16, uint16_t, uint16Value)
ZEL_PROPERTYVALUE_GETTER_(SizeT, size_t, sizeValue)
ZEL_PROPERTYVALUE_GETTER_(Float32, float, float32Value)
ZEL_PROPERTYVALUE_GETTER_(Float64, double, float64Value)
ZEL_PROPERTYVALUE_GETTER_(Time, ZelTime, timeValue)
ZEL_PROPERTYVALUE_GETTER_(Ptr, void*, ptrValue)
ZEL_PROPERTYVALUE_GETTER_(String, ZelString, stringValue)
ZEL_PROPERTYVALUE_GETTER_(Vector, ZelVector<V_>, vectorValue)

ZelProperties* ZelPropertyValueGetProperties(V_* value)
{
    // Returns the stored pointer rather than the address of the member. The value still owns the
    // store, so the caller must not delete it.
    return value->type == ZEL_PROPERTYVALUETYPE_Properties ? value->payload.propertiesValue : NULL;
}

ZelSharedPtr* ZelPropertyValueGetSharedPtr(V_* value)
{
    // Accepts the named form too, since both keep the pointer in the same payload member; the name
    // itself is not reported.
    if (value->type != ZEL_PROPERTYVALUETYPE_SharedPtr && value->type != ZEL_PROPERTYVALUETYPE_NamedSharedPtr)
        return NULL;
    return &value->payload.sharedPtrValue;
}

ZelWeakPtr* ZelPropertyValueGetWeakPtr(V_* value)
{
    if (value->type != ZEL_PROPERTYVALUETYPE_WeakPtr && value->type != ZEL_PROPERTYVALUETYPE_NamedWeakPtr)
        return NULL;
    return &value->payload.weakPtrValue;
}

/* Copy-outs */

#define ZEL_PROPERTYVALUE_COPIER_(Word, Type, member)                                                          \
    Type* ZelPropertyValueCopy##Word(const V_* value, Type* out)                                               \
    {                                                                                                          \
        if (value->type != ZEL_PROPERTYVALUETYPE_##Word)                                                       \
            return NULL;                                                                                       \
        *out = value->payload.member;                                                                          \
        return out;                                                                                            \
    }

// Plain assignment is enough for these types because they own nothing. On a type mismatch the
// output is left untouched.
ZEL_PROPERTYVALUE_COPIER_(Bool, uint8_t, boolValue)
ZEL_PROPERTYVALUE_COPIER_(Int, int32_t, intValue)
ZEL_PROPERTYVALUE_COPIER_(Int16, int16_t, int16Value)
ZEL_PROPERTYVALUE_COPIER_(Int64, int64_t, int64Value)
ZEL_PROPERTYVALUE_COPIER_(Uint, uint32_t, uintValue)
ZEL_PROPERTYVALUE_COPIER_(Uint16, uint16_t, uint16Value)
ZEL_PROPERTYVALUE_COPIER_(SizeT, size_t, sizeValue)
ZEL_PROPERTYVALUE_COPIER_(Float32, float, float32Value)
ZEL_PROPERTYVALUE_COPIER_(Float64, double, float64Value)
ZEL_PROPERTYVALUE_COPIER_(Time, ZelTime, timeValue)
ZEL_PROPERTYVALUE_COPIER_(Ptr, void*, ptrValue)

ZelString* ZelPropertyValueCopyString(const V_* value, ZelString* out)
{
    // The copy-outs from here on assign into the output, so it must already be constructed. For
    // this one NULL can mean a wrong type or a failed copy.
    if (value->type != ZEL_PROPERTYVALUETYPE_String)
        return NULL;
    return ZelStringAssign(out, &value->payload.stringValue);
}

ZelProperties* ZelPropertyValueCopyProperties(const V_* value, ZelProperties* out)
{
    if (value->type != ZEL_PROPERTYVALUETYPE_Properties)
        return NULL;
    // Fills the caller's own store; the nested one stays with the value.
    return ZelPropertiesAssign(out, value->payload.propertiesValue);
}

ZelVector<V_>* ZelPropertyValueCopyVector(const V_* value, ZelVector<V_>* out)
{
    if (value->type != ZEL_PROPERTYVALUETYPE_Vector)
        return NULL;
    return ZelVectorAssign(out, &value->payload.vectorValue);
}

ZelSharedPtr* ZelPropertyValueCopySharedPtr(const V_* value, ZelSharedPtr* out)
{
    // Stricter than ZelPropertyValueGetSharedPtr: a NamedSharedPtr value gives NULL here, although
    // the getter accepts it.
    if (value->type != ZEL_PROPERTYVALUETYPE_SharedPtr)
        return NULL;
    return ZelSharedPtrAssign(out, &value->payload.sharedPtrValue);
}

ZelWeakPtr* ZelPropertyValueCopyWeakPtr(const V_* value, ZelWeakPtr* out)
{
    // The same exact match applies here, so a NamedWeakPtr value is refused and can be reached
    // through ZelPropertyValueGetWeakPtr instead.
    if (value->type != ZEL_PROPERTYVALUETYPE_WeakPtr)
        return NULL;
    return ZelWeakPtrAssign(out, &value->payload.weakPtrValue);
}
