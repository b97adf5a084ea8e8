#ifndef ZEL_OS_ZELPROPERTYVALUE_H
#define ZEL_OS_ZELPROPERTYVALUE_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

/* One typed value of a property store: a tag, a payload and a read-only guard. Values have no
   lock; inside a store the store's lock covers them. */

typedef enum ZelPropertyValueType : uint32_t
{
    ZEL_PROPERTYVALUETYPE_Bool = 0,
    ZEL_PROPERTYVALUETYPE_Int = 1,
    ZEL_PROPERTYVALUETYPE_Int16 = 2,
    ZEL_PROPERTYVALUETYPE_Int64 = 3,
    ZEL_PROPERTYVALUETYPE_Uint = 4,
    ZEL_PROPERTYVALUETYPE_Uint16 = 5,
    ZEL_PROPERTYVALUETYPE_SizeT = 6,
    ZEL_PROPERTYVALUETYPE_Float32 = 7,
    ZEL_PROPERTYVALUETYPE_Float64 = 8,
    ZEL_PROPERTYVALUETYPE_Time = 9,
    ZEL_PROPERTYVALUETYPE_Ptr = 10,
    ZEL_PROPERTYVALUETYPE_String = 11,
    ZEL_PROPERTYVALUETYPE_Properties = 12,
    ZEL_PROPERTYVALUETYPE_Vector = 13,
    ZEL_PROPERTYVALUETYPE_WeakPtr = 14,
    ZEL_PROPERTYVALUETYPE_SharedPtr = 15,
    ZEL_PROPERTYVALUETYPE_NamedWeakPtr = 16,
    ZEL_PROPERTYVALUETYPE_NamedSharedPtr = 17,
} ZelPropertyValueType;

typedef struct ZelProperties ZelProperties;
typedef struct ZelPropertyValue ZelPropertyValue;

struct ZelPropertyValue
{
    uint8_t isMutable; /* 0: Assign refuses to overwrite it and a store refuses to replace it */
    uint32_t type;     /* ZelPropertyValueType: which payload member is live */
    union
    {
        uint8_t boolValue;
        int32_t intValue;
        int16_t int16Value;
        int64_t int64Value;
        uint32_t uintValue;
        uint16_t uint16Value;
        size_t sizeValue;
        float float32Value;
        double float64Value;
        ZelTime timeValue;
        void* ptrValue; /* never dereferenced */
        ZelString stringValue;
        ZelProperties* propertiesValue; /* owned, with its memory from the store's own allocator */
        ZelVector<ZelPropertyValue> vectorValue;
        ZelWeakPtr weakPtrValue;     /* one weak reference */
        ZelSharedPtr sharedPtrValue; /* one use reference */
    } payload;
    ZelString typeName; /* live only for the named pointer kinds */
};

/* Constructors fill the caller's storage and return it, or NULL when a copy fails (nothing is
   left allocated). */
ZelPropertyValue* ZelPropertyValueConstructBool(ZelPropertyValue* value, ZelBool payload, ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructInt(ZelPropertyValue* value, int32_t payload, ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructInt16(ZelPropertyValue* value, int16_t payload, ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructInt64(ZelPropertyValue* value, int64_t payload, ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructUint(ZelPropertyValue* value, uint32_t payload, ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructUint16(ZelPropertyValue* value, uint16_t payload, ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructSizeT(ZelPropertyValue* value, size_t payload, ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructFloat32(ZelPropertyValue* value, float payload, ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructFloat64(ZelPropertyValue* value, double payload, ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructTime(ZelPropertyValue* value, ZelTime payload, ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructPtr(ZelPropertyValue* value, void* payload, ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructString(ZelPropertyValue* value, const ZelString* payload,
                                                  ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructCStr(ZelPropertyValue* value, const char* payload, ZelBool isMutable,
                                                ZelAllocator* allocator);
/* Copies the store, entries and listeners, onto memory from that store's allocator. */
ZelPropertyValue* ZelPropertyValueConstructProperties(ZelPropertyValue* value, const ZelProperties* payload,
                                                      ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructVector(ZelPropertyValue* value, const ZelVector<ZelPropertyValue>* payload,
                                                  ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructSharedPtr(ZelPropertyValue* value, const ZelSharedPtr* payload,
                                                     ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructWeakPtr(ZelPropertyValue* value, const ZelWeakPtr* payload,
                                                   ZelBool isMutable);
ZelPropertyValue* ZelPropertyValueConstructCopy(ZelPropertyValue* value, const ZelPropertyValue* source);
void ZelPropertyValueDestruct(ZelPropertyValue* value);

/* NULL over a read-only target. A change of type that then fails leaves the target a bool false. */
ZelPropertyValue* ZelPropertyValueAssign(ZelPropertyValue* value, const ZelPropertyValue* source);
/* Properties values are never equal, not even to themselves; NaN equals nothing. */
ZelBool ZelPropertyValueEqual(const ZelPropertyValue* a, const ZelPropertyValue* b);
ZelBool ZelPropertyValueIsMutable(const ZelPropertyValue* value);
uint32_t ZelPropertyValueGetType(const ZelPropertyValue* value);

/* The live payload, or NULL for another type; no conversions. */
uint8_t* ZelPropertyValueGetBool(ZelPropertyValue* value);
int32_t* ZelPropertyValueGetInt(ZelPropertyValue* value);
int16_t* ZelPropertyValueGetInt16(ZelPropertyValue* value);
int64_t* ZelPropertyValueGetInt64(ZelPropertyValue* value);
uint32_t* ZelPropertyValueGetUint(ZelPropertyValue* value);
uint16_t* ZelPropertyValueGetUint16(ZelPropertyValue* value);
size_t* ZelPropertyValueGetSizeT(ZelPropertyValue* value);
float* ZelPropertyValueGetFloat32(ZelPropertyValue* value);
double* ZelPropertyValueGetFloat64(ZelPropertyValue* value);
ZelTime* ZelPropertyValueGetTime(ZelPropertyValue* value);
void** ZelPropertyValueGetPtr(ZelPropertyValue* value);
ZelString* ZelPropertyValueGetString(ZelPropertyValue* value);
ZelProperties* ZelPropertyValueGetProperties(ZelPropertyValue* value);
ZelVector<ZelPropertyValue>* ZelPropertyValueGetVector(ZelPropertyValue* value);
/* Plain and named kinds alike. */
ZelSharedPtr* ZelPropertyValueGetSharedPtr(ZelPropertyValue* value);
ZelWeakPtr* ZelPropertyValueGetWeakPtr(ZelPropertyValue* value);

/* Copy the payload into the caller's constructed out object; NULL for another type. The
   pointer copy-outs take only the plain kinds. */
uint8_t* ZelPropertyValueCopyBool(const ZelPropertyValue* value, uint8_t* out);
int32_t* ZelPropertyValueCopyInt(const ZelPropertyValue* value, int32_t* out);
int16_t* ZelPropertyValueCopyInt16(const ZelPropertyValue* value, int16_t* out);
int64_t* ZelPropertyValueCopyInt64(const ZelPropertyValue* value, int64_t* out);
uint32_t* ZelPropertyValueCopyUint(const ZelPropertyValue* value, uint32_t* out);
uint16_t* ZelPropertyValueCopyUint16(const ZelPropertyValue* value, uint16_t* out);
size_t* ZelPropertyValueCopySizeT(const ZelPropertyValue* value, size_t* out);
float* ZelPropertyValueCopyFloat32(const ZelPropertyValue* value, float* out);
double* ZelPropertyValueCopyFloat64(const ZelPropertyValue* value, double* out);
ZelTime* ZelPropertyValueCopyTime(const ZelPropertyValue* value, ZelTime* out);
void** ZelPropertyValueCopyPtr(const ZelPropertyValue* value, void** out);
ZelString* ZelPropertyValueCopyString(const ZelPropertyValue* value, ZelString* out);
/* Under the out store's lock. */
ZelProperties* ZelPropertyValueCopyProperties(const ZelPropertyValue* value, ZelProperties* out);
ZelVector<ZelPropertyValue>* ZelPropertyValueCopyVector(const ZelPropertyValue* value,
                                                        ZelVector<ZelPropertyValue>* out);
ZelSharedPtr* ZelPropertyValueCopySharedPtr(const ZelPropertyValue* value, ZelSharedPtr* out);
ZelWeakPtr* ZelPropertyValueCopyWeakPtr(const ZelPropertyValue* value, ZelWeakPtr* out);

template <>
struct ZelElementTraits<ZelPropertyValue>
    : ZelRecordElementTraits<ZelPropertyValue, ZelPropertyValueConstructCopy, ZelPropertyValueAssign,
                             ZelPropertyValueDestruct>
{
    static ZelBool Equal(const ZelPropertyValue* a, const ZelPropertyValue* b) { return ZelPropertyValueEqual(a, b); }
};

#endif
