#include "Zel/Client/ZelConstraintClass.h"

#include <atomic>
#include <string.h>

static ZelConstraintClassRegistry* registry_ = NULL;

static void ZelConstraintClassCopyValues_(ZelConstraintClass* cls, const ZelConstraintClass* other)
{
    cls->classId = other->classId;
    cls->create = other->create;
    cls->destroy = other->destroy;
    cls->instanceCounter = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(other->instanceCounter)).load();
}

ZelConstraintClass* ZelConstraintClassConstructCopy(ZelConstraintClass* cls, const ZelConstraintClass* other)
{
    if (ZelStringConstructCopy(&cls->name, &other->name) == NULL)
        return NULL;
    ZelConstraintClassCopyValues_(cls, other);
    return cls;
}

ZelConstraintClass* ZelConstraintClassAssign(ZelConstraintClass* cls, const ZelConstraintClass* other)
{
    if (ZelStringAssign(&cls->name, &other->name) == NULL)
        return NULL;
    ZelConstraintClassCopyValues_(cls, other);
    return cls;
}

void ZelConstraintClassDestruct(ZelConstraintClass* cls)
{
    ZelStringDestruct(&cls->name);
}

ZelConstraintClassRegistry* ZelConstraintClassRegistryConstruct(ZelConstraintClassRegistry* registry,
                                                                ZelAllocator* allocator)
{
    if (ZelHashMapConstruct(&registry->classesByName, ZelStringHash, 16, allocator, allocator) == NULL)
        return NULL;
    if (ZelHashMapConstruct(&registry->namesById, ZelHashMapHashUint, 16, allocator, allocator) == NULL)
    {
        ZelHashMapDestruct(&registry->classesByName);
        return NULL;
    }
    registry->nextClassId = 1;
    registry->allocator = allocator;
    return registry;
}

void ZelConstraintClassRegistryDestruct(ZelConstraintClassRegistry* registry)
{
    ZelHashMapDestruct(&registry->namesById);
    ZelHashMapDestruct(&registry->classesByName);
}

ZelBool ZelConstraintClassRegistryInitialize(void)
{
    if (registry_ != NULL)
        return ZEL_TRUE;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelConstraintClassRegistry* registry =
        static_cast<ZelConstraintClassRegistry*>(ZelAllocatorAllocate(allocator, sizeof(ZelConstraintClassRegistry)));
    if (registry == NULL)
        return ZEL_FALSE;
    if (ZelConstraintClassRegistryConstruct(registry, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, registry, sizeof(ZelConstraintClassRegistry));
        return ZEL_FALSE;
    }
    registry_ = registry;
    return ZEL_TRUE;
}

void ZelConstraintClassRegistryUninitialize(void)
{
    ZelConstraintClassRegistry* registry = registry_;
    if (registry == NULL)
        return;
    registry_ = NULL;
    ZelAllocator* allocator = registry->allocator;
    ZelConstraintClassRegistryDestruct(registry);
    ZelAllocatorDeallocate(allocator, registry, sizeof(ZelConstraintClassRegistry));
}

ZelConstraintClassRegistry* ZelConstraintClassRegistryGet(void)
{
    return registry_;
}

uint32_t ZelConstraintClassRegistryRegisterClass(ZelConstraintClassRegistry* registry, const char* name,
                                                 ZelConstraintCreateFunc create, ZelConstraintDestroyFunc destroy)
{
    ZelHashMapEntry<ZelString, ZelConstraintClass> entry;
    if (ZelStringConstructCStr(&entry.key, name, registry->allocator) == NULL)
        return 0;
    uint32_t classId = 0;
    if (ZelHashMapFind(&registry->classesByName, &entry.key) == ZelHashMapEnd(&registry->classesByName) &&
        ZelStringConstructCopy(&entry.value.name, &entry.key) != NULL)
    {
        entry.value.classId = registry->nextClassId;
        entry.value.create = create;
        entry.value.destroy = destroy;
        entry.value.instanceCounter = 0;
        ZelPair<ZelHashMapNode<ZelString, ZelConstraintClass>*, ZelBool> inserted =
            ZelHashMapInsert(&registry->classesByName, &entry);
        if (inserted.second)
        {
            ZelHashMapEntry<uint32_t, ZelString> byId;
            byId.key = entry.value.classId;
            if (ZelStringConstructCopy(&byId.value, &entry.key) != NULL)
            {
                if (ZelHashMapInsert(&registry->namesById, &byId).second)
                    classId = registry->nextClassId++;
                ZelStringDestruct(&byId.value);
            }
            if (classId == 0)
                ZelHashMapErase(&registry->classesByName, inserted.first);
        }
        ZelConstraintClassDestruct(&entry.value);
    }
    ZelStringDestruct(&entry.key);
    return classId;
}

ZelBool ZelConstraintClassRegistryUnregisterClass(ZelConstraintClassRegistry* registry, const char* name)
{
    ZelString key;
    if (ZelStringConstructCStr(&key, name, registry->allocator) == NULL)
        return ZEL_FALSE;
    ZelHashMapNode<ZelString, ZelConstraintClass>* node = ZelHashMapFind(&registry->classesByName, &key);
    if (node != ZelHashMapEnd(&registry->classesByName))
    {
        ZelHashMapEraseKey(&registry->namesById, &node->element.value.classId);
        ZelHashMapErase(&registry->classesByName, node);
    }
    ZelStringDestruct(&key);
    return ZEL_TRUE;
}

ZelSharedPtr* ZelConstraintClassRegistryCreateConstraint(ZelConstraintClassRegistry* registry, const char* name,
                                                         const void* owner)
{
    ZelString key;
    if (ZelStringConstructCStr(&key, name, registry->allocator) == NULL)
        return NULL;
    ZelHashMapNode<ZelString, ZelConstraintClass>* node = ZelHashMapFind(&registry->classesByName, &key);
    ZelStringDestruct(&key);
    if (node == ZelHashMapEnd(&registry->classesByName))
        return NULL;
    ZelConstraintClass* cls = &node->element.value;
    /* Constraints may be created on several threads at once. */
    uint32_t instanceId = std::atomic_ref<uint32_t>(cls->instanceCounter).fetch_add(1);
    return cls->create(cls->classId, instanceId, owner, registry->allocator);
}

const char* ZelConstraintClassRegistryGetClassName(const ZelConstraintClassRegistry* registry, uint32_t classId)
{
    if (registry == NULL)
        return "";
    const ZelHashMapNode<uint32_t, ZelString>* node = ZelHashMapFind(&registry->namesById, &classId);
    return node == ZelHashMapEnd(&registry->namesById) ? "" : ZelStringCStr(&node->element.value);
}

void ZelConstraintClassRegistryDestroyConstraint(ZelConstraintClassRegistry* registry, ZelSharedPtr* holder)
{
    const ZelConstraint* object = ZelConstraintGet(holder);
    if (object == NULL)
        return;
    const ZelHashMapNode<uint32_t, ZelString>* name = ZelHashMapFind(&registry->namesById, &object->classId);
    if (name == ZelHashMapEnd(&registry->namesById))
        return;
    ZelHashMapNode<ZelString, ZelConstraintClass>* node = ZelHashMapFind(&registry->classesByName, &name->element.value);
    if (node == ZelHashMapEnd(&registry->classesByName))
        return;
    node->element.value.destroy(holder, registry->allocator);
}

const char* ZelConstraintGetClassName(const ZelSharedPtr* handle)
{
    const ZelConstraint* object = ZelConstraintGet(handle);
    return object == NULL ? "" : ZelConstraintClassRegistryGetClassName(registry_, object->classId);
}

ZelSharedPtr* ZelConstraintListFindOwned(const ZelConstraintList* list, const char* className, const void* owner)
{
    for (ZelSharedPtr* h = list->begin; h != list->end; ++h)
    {
        const ZelConstraint* object = ZelConstraintGet(h);
        if (object != NULL && object->owner == owner && strcmp(ZelConstraintGetClassName(h), className) == 0)
            return h;
    }
    return NULL;
}

ZelBool ZelConstraintListAppendNew(ZelConstraintList* list, const char* className, const void* owner,
                                   ZelConstraintValue value)
{
    ZelConstraintClassRegistry* registry = registry_;
    ZelSharedPtr* holder = registry == NULL ? NULL : ZelConstraintClassRegistryCreateConstraint(registry, className, owner);
    if (holder == NULL)
        return ZEL_FALSE;
    ZelConstraintGet(holder)->value = value;
    ZelBool ok = ZelVectorPushBack(list, holder);
    ZelConstraintClassRegistryDestroyConstraint(registry, holder);
    return ok;
}

/* The object is freed by the allocator it came from, which it keeps. */
static void ZelConstraintDelete_(void* object, ZelAllocator*)
{
    ZelConstraint* constraint = static_cast<ZelConstraint*>(object);
    ZelAllocatorDeallocate(constraint->allocator, constraint, sizeof(ZelConstraint));
}

static ZelConstraint* ZelConstraintConstruct_(ZelConstraint* object, uint32_t classId, uint32_t instanceId,
                                              const void* owner, ZelAllocator* allocator)
{
    object->classId = classId;
    object->instanceId = instanceId;
    object->owner = owner;
    object->allocator = allocator;
    object->value.u64 = 0;
    return object;
}

static ZelSharedPtr* ZelConstraintCreate_(uint32_t classId, uint32_t instanceId, const void* owner,
                                          ZelAllocator* allocator)
{
    ZelSharedPtr* holder = static_cast<ZelSharedPtr*>(ZelAllocatorAllocate(allocator, sizeof(ZelSharedPtr)));
    if (holder == NULL)
        return NULL;
    ZelConstraint* object = static_cast<ZelConstraint*>(ZelAllocatorAllocate(allocator, sizeof(ZelConstraint)));
    if (object != NULL)
    {
        ZelConstraintConstruct_(object, classId, instanceId, owner, allocator);
        if (ZelSharedPtrConstruct(holder, object, ZelConstraintDelete_, allocator) != NULL)
            return holder;
        ZelAllocatorDeallocate(allocator, object, sizeof(ZelConstraint));
    }
    ZelAllocatorDeallocate(allocator, holder, sizeof(ZelSharedPtr));
    return NULL;
}

static void ZelConstraintDestroy_(ZelSharedPtr* holder, ZelAllocator* allocator)
{
    ZelSharedPtrDestruct(holder);
    ZelAllocatorDeallocate(allocator, holder, sizeof(ZelSharedPtr));
}

#define ZEL_CONSTRAINT_CLASS_DEFINE_(Name)                                                                      \
    ZelConstraint* Name##Construct(ZelConstraint* object, uint32_t classId, uint32_t instanceId, const void* owner, \
                                   ZelAllocator* allocator)                                                     \
    {                                                                                                           \
        return ZelConstraintConstruct_(object, classId, instanceId, owner, allocator);                          \
    }                                                                                                           \
    void Name##Destruct(ZelConstraint*) {}                                                                      \
    ZelSharedPtr* Name##Create(uint32_t classId, uint32_t instanceId, const void* owner, ZelAllocator* allocator) \
    {                                                                                                           \
        return ZelConstraintCreate_(classId, instanceId, owner, allocator);                                     \
    }                                                                                                           \
    void Name##Destroy(ZelSharedPtr* holder, ZelAllocator* allocator)                                           \
    {                                                                                                           \
        ZelConstraintDestroy_(holder, allocator);                                                               \
    }

ZEL_CONSTRAINT_CLASS_DEFINE_(ZelMinWidthConstraint)
ZEL_CONSTRAINT_CLASS_DEFINE_(ZelMaxWidthConstraint)
ZEL_CONSTRAINT_CLASS_DEFINE_(ZelMinHeightConstraint)
ZEL_CONSTRAINT_CLASS_DEFINE_(ZelMaxHeightConstraint)
ZEL_CONSTRAINT_CLASS_DEFINE_(ZelMinFrameIntervalConstraint)
ZEL_CONSTRAINT_CLASS_DEFINE_(ZelMaxFrameIntervalConstraint)
ZEL_CONSTRAINT_CLASS_DEFINE_(ZelDecodePixelRateConstraint)
ZEL_CONSTRAINT_CLASS_DEFINE_(ZelPreferenceConstraint)
ZEL_CONSTRAINT_CLASS_DEFINE_(ZelBitrateConstraint)

typedef struct ZelConstraintClassEntry_
{
    const char* name;
    ZelConstraintCreateFunc create;
    ZelConstraintDestroyFunc destroy;
} ZelConstraintClassEntry_;

/* Registration order gives the ids 1 to 9. */
static const ZelConstraintClassEntry_ kClasses_[] = {
    {ZEL_CONSTRAINT_MIN_WIDTH, ZelMinWidthConstraintCreate, ZelMinWidthConstraintDestroy},
    {ZEL_CONSTRAINT_MAX_WIDTH, ZelMaxWidthConstraintCreate, ZelMaxWidthConstraintDestroy},
    {ZEL_CONSTRAINT_MIN_HEIGHT, ZelMinHeightConstraintCreate, ZelMinHeightConstraintDestroy},
    {ZEL_CONSTRAINT_MAX_HEIGHT, ZelMaxHeightConstraintCreate, ZelMaxHeightConstraintDestroy},
    {ZEL_CONSTRAINT_MIN_FRAME_INTERVAL, ZelMinFrameIntervalConstraintCreate, ZelMinFrameIntervalConstraintDestroy},
    {ZEL_CONSTRAINT_MAX_FRAME_INTERVAL, ZelMaxFrameIntervalConstraintCreate, ZelMaxFrameIntervalConstraintDestroy},
    {ZEL_CONSTRAINT_DECODE_PIXEL_RATE, ZelDecodePixelRateConstraintCreate, ZelDecodePixelRateConstraintDestroy},
    {ZEL_CONSTRAINT_PREFERENCE, ZelPreferenceConstraintCreate, ZelPreferenceConstraintDestroy},
    {ZEL_CONSTRAINT_BITRATE, ZelBitrateConstraintCreate, ZelBitrateConstraintDestroy},
};

ZelBool ZelConstraintClassesRegister(void)
{
    ZelConstraintClassRegistry* registry = registry_;
    if (registry == NULL)
        return ZEL_TRUE;
    for (const ZelConstraintClassEntry_& c : kClasses_)
        ZelConstraintClassRegistryRegisterClass(registry, c.name, c.create, c.destroy);
    return ZEL_TRUE;
}

ZelBool ZelConstraintClassesUnregister(void)
{
    ZelConstraintClassRegistry* registry = registry_;
    ZelBool ok = ZEL_TRUE;
    if (registry == NULL)
        return ok;
    for (const ZelConstraintClassEntry_& c : kClasses_)
        if (!ZelConstraintClassRegistryUnregisterClass(registry, c.name))
            ok = ZEL_FALSE;
    return ok;
}
