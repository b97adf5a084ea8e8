#include "api/renderers/QuiloDevice.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "api/include/quilo/QuiloRemoteRenderer.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "api/renderers/QuiloRemoteRenderer.h"
#include "api/renderers/QuiloRendererInstances.h"

#include <gtest/gtest.h>

#include <new>

namespace
{
namespace QUILO_UNITY_ID
{

/* A typed handle over a plain record: the generic handle never looks inside one it does not forward to. */
int gReleased = 0;
void CountingDelete(void* object, ZelAllocator* allocator)
{
    ++gReleased;
    ZelAllocatorDeallocate(allocator, object, 8);
}
ZelSharedPtr* Plain(ZelSharedPtr* handle, ZelAllocator* allocator = ZelAllocatorGetDefault())
{
    return ZelSharedPtrConstruct(handle, ZelAllocatorAllocate(allocator, 8), CountingDelete, allocator);
}

/* A remote renderer record with only its names filled: the renderer as a generic device sees it. */
void RendererDelete(void* object, ZelAllocator* allocator)
{
    QuiloRemoteRendererImpl* impl = static_cast<QuiloRemoteRendererImpl*>(object);
    ZelStringDestruct(&impl->id);
    ZelStringDestruct(&impl->name);
    impl->~QuiloRemoteRendererImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
}
QuiloRemoteRenderer* NamedRenderer(QuiloRemoteRenderer* renderer, const char* name)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    QuiloRemoteRendererImpl* impl = new (ZelAllocatorAllocate(allocator, sizeof(QuiloRemoteRendererImpl)))
        QuiloRemoteRendererImpl();
    ZelStringConstructCStr(&impl->id, name, allocator);
    ZelStringConstructCStr(&impl->name, name, allocator);
    return ZelSharedPtrConstruct(renderer, impl, RendererDelete, allocator);
}

TEST(QuiloDeviceTest, DevicesOfOneObjectAreEqualWhateverTheirRecords)
{
    ZelSharedPtr camera, other;
    Plain(&camera);
    Plain(&other);
    QuiloDevice a, b, c;
    ASSERT_NE(QuiloDeviceConstructFromLocalCamera(&a, &camera, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(QuiloDeviceConstructFromLocalCamera(&b, &camera, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(QuiloDeviceConstructFromLocalCamera(&c, &other, ZelAllocatorGetDefault()), nullptr);
    EXPECT_NE(a.object, b.object);
    EXPECT_TRUE(QuiloDeviceDerivedEqual(&a, &b));
    EXPECT_FALSE(QuiloDeviceDerivedEqual(&a, &c));
    EXPECT_EQ(QuiloDeviceGetType(&a), (uint32_t)QUILO_DEVICETYPE_LocalCamera);
    EXPECT_EQ(QuiloDeviceGetDerived(&a)->object, camera.object);
    int value = 0;
    QuiloDeviceSetUserData(&a, &value);
    EXPECT_EQ(QuiloDeviceGetUserData(&a), &value);
    EXPECT_EQ(QuiloDeviceGetUserData(&b), nullptr);
    /* The device holds the object: releasing the caller's handle keeps it. */
    gReleased = 0;
    ZelSharedPtrDestruct(&camera);
    EXPECT_EQ(gReleased, 0);
    QuiloDeviceDestruct(&a);
    QuiloDeviceDestruct(&b);
    EXPECT_EQ(gReleased, 1);
    QuiloDeviceDestruct(&c);
    ZelSharedPtrDestruct(&other);
    EXPECT_EQ(gReleased, 2);
}

TEST(QuiloDeviceTest, EachKindConstructsItsTypeAndForwardsOnlyWhatItHas)
{
    using Construct = QuiloDevice* (*)(QuiloDevice*, const ZelSharedPtr*, ZelAllocator*);
    struct Case
    {
        Construct construct;
        uint32_t type;
        bool rendererForwards, speakerForwards;
    };
    const Case cases[] = {
        {QuiloDeviceConstructFromLocalCamera, 0, true, false},
        {QuiloDeviceConstructFromLocalMicrophone, 1, false, true},
        {QuiloDeviceConstructFromLocalMonitor, 2, true, false},
        {QuiloDeviceConstructFromLocalWindowShare, 3, true, false},
        {QuiloDeviceConstructFromLocalSpeaker, 4, false, false},
        {QuiloDeviceConstructFromLocalRenderer, 5, false, false},
        {QuiloDeviceConstructFromRemoteCamera, 6, true, false},
        {QuiloDeviceConstructFromRemoteMicrophone, 7, false, true},
        {QuiloDeviceConstructFromRemoteWindowShare, 8, true, false},
        {QuiloDeviceConstructFromRemoteSpeaker, 9, false, false},
        {QuiloDeviceConstructFromRemoteRenderer, 10, false, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.type);
        ZelSharedPtr object;
        Plain(&object);
        QuiloDevice device;
        ASSERT_NE(k.construct(&device, &object, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(QuiloDeviceGetType(&device), k.type);
        /* Kinds that have nothing to forward refuse without touching the object. */
        QuiloLocalRenderer localRenderer;
        ZelSharedPtrConstructDefault(&localRenderer);
        if (!k.rendererForwards)
        {
            EXPECT_FALSE(QuiloDeviceAddToLocalRenderer(&device, &localRenderer, 1));
            EXPECT_FALSE(QuiloDeviceRemoveFromLocalRenderer(&device, &localRenderer));
        }
        if (!k.speakerForwards)
        {
            EXPECT_FALSE(QuiloDeviceAddToLocalSpeaker(&device, &localRenderer, 1));
            EXPECT_FALSE(QuiloDeviceRemoveFromLocalSpeaker(&device, &localRenderer));
        }
        if (k.type != 0 && k.type != 2 && k.type != 6 && k.type != 8)
            EXPECT_FALSE(QuiloDeviceSetPositionInLocalRenderer(&device, &localRenderer, 0, 0, 10, 10, 0));
        /* Back to a renderer only from a device of that renderer's type. */
        QuiloRemoteRenderer remote;
        ZelSharedPtrConstructDefault(&remote);
        EXPECT_EQ(QuiloRemoteRendererConstructFromDevice(&remote, &device) != nullptr, k.type == 10);
        EXPECT_EQ(remote.object, k.type == 10 ? object.object : nullptr);
        ZelSharedPtrDestruct(&remote);
        QuiloLocalRenderer local;
        ZelSharedPtrConstructDefault(&local);
        EXPECT_EQ(QuiloLocalRendererConstructFromDevice(&local, &device) != nullptr, k.type == 5);
        EXPECT_EQ(local.object, k.type == 5 ? object.object : nullptr);
        ZelSharedPtrDestruct(&local);
        /* And to a typed device handle only from a device of that kind. */
        using FromDevice = ZelSharedPtr* (*)(ZelSharedPtr*, const QuiloDevice*, ZelAllocator*);
        const struct
        {
            FromDevice construct;
            uint32_t type;
        } typed[] = {{QuiloLocalCameraConstructFromDevice, 0},       {QuiloLocalMicrophoneConstructFromDevice, 1},
                     {QuiloLocalMonitorConstructFromDevice, 2},      {QuiloLocalWindowShareConstructFromDevice, 3},
                     {QuiloRemoteCameraConstructFromDevice, 6},      {QuiloRemoteMicrophoneConstructFromDevice, 7},
                     {QuiloRemoteWindowShareConstructFromDevice, 8}};
        for (const auto& t : typed)
        {
            SCOPED_TRACE(t.type);
            ZelSharedPtr handle;
            ZelSharedPtrConstructDefault(&handle);
            EXPECT_EQ(t.construct(&handle, &device, ZelAllocatorGetDefault()) != nullptr, k.type == t.type);
            EXPECT_EQ(handle.object, k.type == t.type ? object.object : nullptr);
            ZelSharedPtrDestruct(&handle);
        }
        QuiloDeviceDestruct(&device);
        ZelSharedPtrDestruct(&object);
    }
}

TEST(QuiloDeviceTest, QueriesForwardToTheWrappedKindAndRefuseUnknownTypes)
{
    QuiloRemoteRenderer renderer;
    ASSERT_NE(NamedRenderer(&renderer, "room@conference.test"), nullptr);
    QuiloDevice device;
    ASSERT_NE(QuiloDeviceConstructFromRemoteRenderer(&device, &renderer, ZelAllocatorGetDefault()), nullptr);
    EXPECT_STREQ(ZelStringCStr(QuiloDeviceGetId(&device)), "room@conference.test");
    EXPECT_STREQ(ZelStringCStr(QuiloDeviceGetName(&device)), "room@conference.test");
    /* Only remote cameras, microphones and window shares have a full name of their own. */
    EXPECT_EQ(QuiloDeviceGetFullName(&device), QuiloDeviceGetName(&device));
    QuiloDeviceDestruct(&device);

    ZelSharedPtr object;
    Plain(&object);
    ASSERT_NE(QuiloDeviceConstruct(&device, &object, 11, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(QuiloDeviceGetId(&device), nullptr);
    EXPECT_EQ(QuiloDeviceGetName(&device), nullptr);
    EXPECT_EQ(QuiloDeviceGetFullName(&device), nullptr);
    EXPECT_FALSE(QuiloDeviceAddToLocalRenderer(&device, &renderer, 0));
    QuiloDeviceDestruct(&device);
    ZelSharedPtrDestruct(&object);
    QuiloRemoteRendererDestruct(&renderer);
}

TEST(QuiloDeviceTest, ALocalRendererDeviceReportsTheRenderersIdAndName)
{
    const QuiloLocalRendererHostCallbacks callbacks = {};
    QuiloLocalRenderer renderer;
    ASSERT_NE(QuiloLocalRendererConstructVirtual(&renderer, "r-id", "Tiles", &callbacks, nullptr,
                                                 ZelAllocatorGetDefault()),
              nullptr);
    QuiloDevice device;
    ASSERT_NE(QuiloDeviceConstructFromLocalRenderer(&device, &renderer, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(QuiloDeviceGetId(&device), nullptr);
    EXPECT_STREQ(ZelStringCStr(QuiloDeviceGetId(&device)), "r-id");
    ASSERT_NE(QuiloDeviceGetName(&device), nullptr);
    EXPECT_STREQ(ZelStringCStr(QuiloDeviceGetName(&device)), "Tiles");
    QuiloDeviceDestruct(&device);
    QuiloLocalRendererDestruct(&renderer);
}

TEST(QuiloDeviceTest, AFailedAllocationLeavesNothingBehind)
{
    for (int n = 0; n < 4; ++n)
    {
        ZelTestAllocator memory;
        ZelSharedPtr object;
        Plain(&object);
        memory.FailAfter(n);
        QuiloDevice device;
        QuiloDevice* built = QuiloDeviceConstructFromLocalCamera(&device, &object, memory.get());
        memory.Heal();
        if (built != nullptr)
            QuiloDeviceDestruct(&device);
        ZelSharedPtrDestruct(&object);
        EXPECT_EQ(memory.LiveCount(), 0u) << n;
    }
}

/* ---- the renderers' and devices' container instances ---- */

TEST(QuiloRendererInstancesTest, AVectorHoldingTheLastReferenceEndsTheRenderer)
{
    ZelSharedPtr renderer;
    Plain(&renderer);
    ZelVector_QuiloRemoteRenderer renderers;
    ASSERT_NE(ZelVector_QuiloRemoteRendererConstructN(&renderers, 2, &renderer, ZelAllocatorGetDefault()), nullptr);
    gReleased = 0;
    ZelSharedPtrDestruct(&renderer);
    ZelVector_QuiloRemoteRendererErase(&renderers, renderers.begin);
    EXPECT_EQ(gReleased, 0);
    ZelVector_QuiloRemoteRendererDestruct(&renderers);
    EXPECT_EQ(gReleased, 1);
}

TEST(QuiloRendererInstancesTest, SwappingAcrossAllocatorsKeepsEachAllocator)
{
    ZelTestAllocator left, right;
    ZelSharedPtr a, b;
    Plain(&a);
    Plain(&b);
    QuiloDevice da, db;
    QuiloDeviceConstructFromLocalCamera(&da, &a, ZelAllocatorGetDefault());
    QuiloDeviceConstructFromRemoteCamera(&db, &b, ZelAllocatorGetDefault());
    ZelVector_QuiloDevice one, two;
    ZelVector_QuiloDeviceConstructN(&one, 1, &da, left.get());
    ZelVector_QuiloDeviceConstructN(&two, 2, &db, right.get());
    ASSERT_TRUE(ZelVector_QuiloDeviceSwap(&one, &two));
    EXPECT_EQ(one.allocator, left.get());
    EXPECT_EQ(two.allocator, right.get());
    ASSERT_EQ(one.end - one.begin, 2);
    ASSERT_EQ(two.end - two.begin, 1);
    EXPECT_TRUE(QuiloDeviceDerivedEqual(one.begin, &db));
    EXPECT_TRUE(QuiloDeviceDerivedEqual(two.begin, &da));
    ZelVector_QuiloDeviceDestruct(&one);
    ZelVector_QuiloDeviceDestruct(&two);
    EXPECT_EQ(left.LiveCount(), 0u);
    EXPECT_EQ(right.LiveCount(), 0u);
    QuiloDeviceDestruct(&da);
    QuiloDeviceDestruct(&db);
    ZelSharedPtrDestruct(&a);
    ZelSharedPtrDestruct(&b);
}

TEST(QuiloRendererInstancesTest, ErasingTheOnlyStringKeyedEntryEmptiesTheList)
{
    ZelList<ZelHashMapEntry<ZelString, ZelSharedPtr>> list;
    ZelListConstructDefault(&list, ZelAllocatorGetDefault());
    ZelHashMapEntry<ZelString, ZelSharedPtr> entry;
    ZelStringConstructCStr(&entry.key, "cam", ZelAllocatorGetDefault());
    Plain(&entry.value);
    gReleased = 0;
    ASSERT_TRUE(ZelListPushBack(&list, &entry));
    ZelStringDestruct(&entry.key);
    ZelSharedPtrDestruct(&entry.value);
    EXPECT_EQ(gReleased, 0);
    EXPECT_EQ(ZelListErase(&list, ZelListBegin(&list)), ZelListEnd(&list));
    EXPECT_TRUE(ZelListEmpty(&list));
    EXPECT_EQ(gReleased, 1);
    ZelListClear(&list);
}

/* The generic device and the remote renderer's handles: a NULL, a handle that never held an object and
   one destructed through it are let go of without a crash, and a destructed handle reads as empty. */
TEST(QuiloDeviceTest, DestructingANullEmptyOrDestructedHandleDoesNothing)
{
    struct Row
    {
        const char* name;
        void (*destruct)(ZelSharedPtr*);
    };
    const Row rows[] = {
        {"QuiloDeviceDestruct", QuiloDeviceDestruct},
        {"QuiloRemoteRendererDestruct", QuiloRemoteRendererDestruct},
        {"QuiloRemoteRendererStreamDestruct", QuiloRemoteRendererStreamDestruct},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.destruct(NULL);
        ZelSharedPtr empty;
        ZelSharedPtrConstructDefault(&empty);
        row.destruct(&empty);
        EXPECT_EQ(empty.object, nullptr);
    }
    ZelSharedPtr object;
    Plain(&object);
    QuiloDevice device;
    ASSERT_NE(QuiloDeviceConstruct(&device, &object, 11, ZelAllocatorGetDefault()), nullptr);
    QuiloDeviceDestruct(&device);
    EXPECT_EQ(device.object, nullptr);
    EXPECT_EQ(device.refCount, nullptr);
    EXPECT_EQ(QuiloDeviceGetType(&device), QuiloDeviceGetType(NULL));
    QuiloDeviceDestruct(&device);
    ZelSharedPtrDestruct(&object);
}

} // namespace QUILO_UNITY_ID
} // namespace
