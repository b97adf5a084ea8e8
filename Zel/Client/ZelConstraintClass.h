#ifndef ZEL_CLIENT_ZELCONSTRAINTCLASS_H
#define ZEL_CLIENT_ZELCONSTRAINTCLASS_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"

/* One typed limit a receiver places on a sink. The class decides which member of the value is
   meant: widths and heights u32, intervals i64, pixel and bit rates u64, preferences f. */
typedef union ZelConstraintValue
{
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    float f;
} ZelConstraintValue;

typedef struct ZelConstraint
{
    uint32_t classId;
    uint32_t instanceId;
    const void* owner; /* only compared */
    ZelAllocator* allocator;
    ZelConstraintValue value;
} ZelConstraint;

/* A list of constraint handles (ZelSharedPtr of ZelConstraint). */
typedef ZelVector<ZelSharedPtr> ZelConstraintList;

/* A holder is an allocator block with one handle in it. */
typedef ZelSharedPtr* (*ZelConstraintCreateFunc)(uint32_t classId, uint32_t instanceId, const void* owner,
                                                 ZelAllocator* allocator);
typedef void (*ZelConstraintDestroyFunc)(ZelSharedPtr* holder, ZelAllocator* allocator);

typedef struct ZelConstraintClass
{
    ZelString name;
    uint32_t classId;
    ZelConstraintCreateFunc create;
    ZelConstraintDestroyFunc destroy;
    uint32_t instanceCounter; /* changed only atomically */
} ZelConstraintClass;

ZelConstraintClass* ZelConstraintClassConstructCopy(ZelConstraintClass* cls, const ZelConstraintClass* other);
ZelConstraintClass* ZelConstraintClassAssign(ZelConstraintClass* cls, const ZelConstraintClass* other);
void ZelConstraintClassDestruct(ZelConstraintClass* cls);

template <>
struct ZelElementTraits<ZelConstraintClass>
    : ZelRecordElementTraits<ZelConstraintClass, ZelConstraintClassConstructCopy, ZelConstraintClassAssign,
                             ZelConstraintClassDestruct>
{
};

typedef struct ZelConstraintClassRegistry
{
    ZelHashMap<ZelString, ZelConstraintClass> classesByName;
    ZelHashMap<uint32_t, ZelString> namesById;
    uint32_t nextClassId;
    ZelAllocator* allocator;
} ZelConstraintClassRegistry;

#define ZEL_CONSTRAINT_MIN_WIDTH "ZelMinWidthConstraint"
#define ZEL_CONSTRAINT_MAX_WIDTH "ZelMaxWidthConstraint"
#define ZEL_CONSTRAINT_MIN_HEIGHT "ZelMinHeightConstraint"
#define ZEL_CONSTRAINT_MAX_HEIGHT "ZelMaxHeightConstraint"
#define ZEL_CONSTRAINT_MIN_FRAME_INTERVAL "ZelMinFrameIntervalConstraint"
#define ZEL_CONSTRAINT_MAX_FRAME_INTERVAL "ZelMaxFrameIntervalConstraint"
#define ZEL_CONSTRAINT_DECODE_PIXEL_RATE "ZelDecodePixelRateConstraint"
#define ZEL_CONSTRAINT_PREFERENCE "ZelPreferenceConstraint"
#define ZEL_CONSTRAINT_BITRATE "ZelBitrateConstraint"

ZelBool ZelConstraintClassRegistryInitialize(void);
void ZelConstraintClassRegistryUninitialize(void);
ZelConstraintClassRegistry* ZelConstraintClassRegistryGet(void);
ZelConstraintClassRegistry* ZelConstraintClassRegistryConstruct(ZelConstraintClassRegistry* registry,
                                                                ZelAllocator* allocator);
void ZelConstraintClassRegistryDestruct(ZelConstraintClassRegistry* registry);
/* The new class id, or 0 when the name is taken or a step fails. */
uint32_t ZelConstraintClassRegistryRegisterClass(ZelConstraintClassRegistry* registry, const char* name,
                                                 ZelConstraintCreateFunc create, ZelConstraintDestroyFunc destroy);
ZelBool ZelConstraintClassRegistryUnregisterClass(ZelConstraintClassRegistry* registry, const char* name);
/* A new holder of the named class (value 0), or NULL when the class is unknown. */
ZelSharedPtr* ZelConstraintClassRegistryCreateConstraint(ZelConstraintClassRegistry* registry, const char* name,
                                                         const void* owner);
void ZelConstraintClassRegistryDestroyConstraint(ZelConstraintClassRegistry* registry, ZelSharedPtr* holder);
/* The registered name of a class id; "" when it is not registered (or there is no registry). */
const char* ZelConstraintClassRegistryGetClassName(const ZelConstraintClassRegistry* registry, uint32_t classId);

ZelBool ZelConstraintClassesRegister(void);
ZelBool ZelConstraintClassesUnregister(void);

inline ZelConstraint* ZelConstraintGet(const ZelSharedPtr* handle)
{
    return static_cast<ZelConstraint*>(handle->object);
}
/* The class name of a handle's constraint through the process-wide registry. */
const char* ZelConstraintGetClassName(const ZelSharedPtr* handle);

/* The first handle whose class name and owner match, or NULL. */
ZelSharedPtr* ZelConstraintListFindOwned(const ZelConstraintList* list, const char* className, const void* owner);
/* Creates a constraint of the class with the value, appends its handle; false when either fails. */
ZelBool ZelConstraintListAppendNew(ZelConstraintList* list, const char* className, const void* owner,
                                   ZelConstraintValue value);

/* The per-class families; every class has the same set. */
#define ZEL_CONSTRAINT_CLASS_DECLARE_(Name)                                                                   \
    ZelConstraint* Name##Construct(ZelConstraint* object, uint32_t classId, uint32_t instanceId, const void* owner, \
                                   ZelAllocator* allocator);                                                  \
    void Name##Destruct(ZelConstraint* object);                                                               \
    ZelSharedPtr* Name##Create(uint32_t classId, uint32_t instanceId, const void* owner, ZelAllocator* allocator); \
    void Name##Destroy(ZelSharedPtr* holder, ZelAllocator* allocator);

ZEL_CONSTRAINT_CLASS_DECLARE_(ZelMinWidthConstraint)
ZEL_CONSTRAINT_CLASS_DECLARE_(ZelMaxWidthConstraint)
ZEL_CONSTRAINT_CLASS_DECLARE_(ZelMinHeightConstraint)
ZEL_CONSTRAINT_CLASS_DECLARE_(ZelMaxHeightConstraint)
ZEL_CONSTRAINT_CLASS_DECLARE_(ZelMinFrameIntervalConstraint)
ZEL_CONSTRAINT_CLASS_DECLARE_(ZelMaxFrameIntervalConstraint)
ZEL_CONSTRAINT_CLASS_DECLARE_(ZelDecodePixelRateConstraint)
ZEL_CONSTRAINT_CLASS_DECLARE_(ZelPreferenceConstraint)
ZEL_CONSTRAINT_CLASS_DECLARE_(ZelBitrateConstraint)

#endif
