#include "Zel/Ice/ZelMediaFrame.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

void DeleteFrame(void* object, ZelAllocator* allocator)
{
    ZelMediaFrameImplDestruct(static_cast<ZelMediaFrameImpl*>(object));
    ZelAllocatorDeallocate(allocator, object, sizeof(ZelMediaFrameImpl));
}

/* A frame handle over a record from the allocator, owning or borrowing its buffer. */
ZelSharedPtr* MakeFrame(ZelSharedPtr* frame, ZelAllocator* allocator, const void* source, uint32_t size,
                        void* external = nullptr, ZelMediaFrameReleaseCallback release = nullptr, void* context = nullptr)
{
    ZelMediaFrameImpl* record = ZelAllocatorNew_<ZelMediaFrameImpl>(allocator);
    if (record == nullptr)
        return nullptr;
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, "in16");
    ZelMediaFrameImpl* made =
        external != nullptr
            ? ZelMediaFrameImplConstructWithExternalBuffer(record, external, size, context, release, &format,
                                                           ZEL_MEDIATYPE_Audio, nullptr, allocator)
            : ZelMediaFrameImplConstruct(record, source, size, &format, ZEL_MEDIATYPE_Audio, nullptr, allocator);
    if (made == nullptr)
    {
        ZelAllocatorDeallocate(allocator, record, sizeof(ZelMediaFrameImpl));
        return nullptr;
    }
    if (ZelSharedPtr_ZelMediaFrameImplConstruct(frame, record, DeleteFrame, allocator) == nullptr)
    {
        DeleteFrame(record, allocator);
        return nullptr;
    }
    return frame;
}

struct Release
{
    std::atomic<int> calls{0};
    void* data = nullptr;
    uint32_t size = 0;
    void* context = nullptr;

    static void Callback(void* data, uint32_t size, void* context)
    {
        Release* self = static_cast<Release*>(context);
        self->data = data;
        self->size = size;
        self->context = context;
        self->calls.fetch_add(1);
    }
};

TEST(ZelMediaFrame, OwnedBuffersComeFromTheAllocatorAndGoBack)
{
    ZelTestAllocator a;
    ZelSharedPtr empty, copied, blank;
    ASSERT_NE(MakeFrame(&empty, a.get(), nullptr, 0), nullptr);
    EXPECT_EQ(ZelMediaFrameImplGetBuffer(ZelMediaFrameGetImpl(&empty)), nullptr);
    EXPECT_EQ(ZelMediaFrameGetImpl(&empty)->release, nullptr);
    const char samples[] = "0123456789";
    ASSERT_NE(MakeFrame(&copied, a.get(), samples, sizeof(samples)), nullptr);
    EXPECT_STREQ((const char*)ZelMediaFrameImplGetBuffer(ZelMediaFrameGetImpl(&copied)), samples);
    ASSERT_NE(MakeFrame(&blank, a.get(), nullptr, 64), nullptr);
    EXPECT_NE(ZelMediaFrameImplGetBuffer(ZelMediaFrameGetImpl(&blank)), nullptr);
    EXPECT_EQ(ZelMediaFrameGetType(&blank), (ZelMediaType)ZEL_MEDIATYPE_Audio);
    EXPECT_EQ(ZelMediaFormatGetCode(&ZelMediaFrameGetImpl(&blank)->format), ZelMediaFormatGetCode(&ZelMediaFrameGetImpl(&copied)->format));
    for (ZelSharedPtr* f : {&empty, &copied, &blank})
        ZelSharedPtr_ZelMediaFrameImplDestruct(f);
    /* The test allocator checks that every block, buffer included, came back with its size. */

    for (int n = 0; n < 8; ++n)
    {
        a.FailAfter(n);
        ZelSharedPtr frame;
        bool made = MakeFrame(&frame, a.get(), samples, sizeof(samples)) != nullptr;
        a.Heal();
        if (made)
            ZelSharedPtr_ZelMediaFrameImplDestruct(&frame);
        EXPECT_EQ(a.LiveCount(), 0u) << n;
    }
}

TEST(ZelMediaFrame, HandlesCompareSwapAndKeepTheFrameWhileAnyLives)
{
    ZelTestAllocator a;
    uint8_t pixels[16];
    Release release;
    ZelSharedPtr frame, copy, other;
    ASSERT_NE(MakeFrame(&frame, a.get(), nullptr, sizeof(pixels), pixels, Release::Callback, &release), nullptr);
    ASSERT_NE(MakeFrame(&other, a.get(), nullptr, 4), nullptr);
    ZelSharedPtr_ZelMediaFrameImplConstructCopy(&copy, &frame);
    EXPECT_TRUE(ZelSharedPtr_ZelMediaFrameImplEqual(&copy, &frame));
    EXPECT_FALSE(ZelSharedPtr_ZelMediaFrameImplEqual(&copy, &other));
    EXPECT_NE(ZelSharedPtr_ZelMediaFrameImplLess(&copy, &other), ZelSharedPtr_ZelMediaFrameImplLess(&other, &copy));
    EXPECT_TRUE(ZelSharedPtr_ZelMediaFrameImplSwap(&copy, &other));
    EXPECT_TRUE(ZelSharedPtr_ZelMediaFrameImplEqual(&other, &frame));
    ASSERT_NE(ZelSharedPtr_ZelMediaFrameImplAssign(&copy, &frame), nullptr); /* the 4-byte frame goes */
    ZelSharedPtr_ZelMediaFrameImplDestruct(&frame);
    ZelSharedPtr_ZelMediaFrameImplDestruct(&other);
    EXPECT_EQ(release.calls.load(), 0);
    EXPECT_EQ(a.LiveCount(), 2u); /* the record and its count block */
    ZelSharedPtr_ZelMediaFrameImplDestruct(&copy);
    EXPECT_EQ(release.calls.load(), 1);
    EXPECT_EQ(release.data, pixels);
    EXPECT_EQ(release.size, sizeof(pixels));
    EXPECT_EQ(release.context, &release);
}

TEST(ZelMediaFrame, ExternalReleaseRunsOnceWhileThreadsCopyAndReleaseHandles)
{
    ZelTestAllocator a;
    for (int round = 0; round < 20; ++round)
    {
        uint8_t samples[480];
        Release release;
        ZelSharedPtr frame;
        ASSERT_NE(MakeFrame(&frame, a.get(), nullptr, sizeof(samples), samples, Release::Callback, &release), nullptr);
        std::vector<ZelSharedPtr> handles(8);
        for (ZelSharedPtr& h : handles)
            ZelSharedPtr_ZelMediaFrameImplConstructCopy(&h, &frame);
        ZelSharedPtr_ZelMediaFrameImplDestruct(&frame);
        std::vector<std::thread> threads;
        for (ZelSharedPtr& h : handles)
            threads.emplace_back([&h] {
                for (int i = 0; i < 200; ++i)
                {
                    ZelSharedPtr local;
                    ZelSharedPtr_ZelMediaFrameImplConstructCopy(&local, &h);
                    ZelSharedPtr_ZelMediaFrameImplDestruct(&local);
                }
                ZelSharedPtr_ZelMediaFrameImplDestruct(&h);
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(release.calls.load(), 1);
        EXPECT_EQ(a.LiveCount(), 0u);
    }
}

TEST(ZelMediaFrame, TimesAndMimeTypeLiveInTheProperties)
{
    ZelTestAllocator a;
    ZelSharedPtr frame;
    ASSERT_NE(MakeFrame(&frame, a.get(), nullptr, 8), nullptr);
    ZelProperties* store = &ZelMediaFrameGetImpl(&frame)->properties;
    EXPECT_EQ(ZelMediaFrameGetElapsedTime(&frame), INT64_MAX);
    EXPECT_EQ(ZelMediaFrameGetTimestamp(&frame), INT64_MAX);
    ASSERT_TRUE(ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, 20000000, 1700000000000000000));
    EXPECT_EQ(ZelMediaFrameGetElapsedTime(&frame), 20000000);
    EXPECT_EQ(ZelMediaFrameGetTimestamp(&frame), 1700000000000000000);

    /* A read-only "timestamp" makes the pair fail; "elapsedTime" keeps its earlier value. */
    ZelPropertiesRemoveValueCStr(store, "timestamp");
    ASSERT_TRUE(ZelPropertiesAddTimeCStr(store, "timestamp", 5, ZEL_FALSE));
    EXPECT_FALSE(ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, 40000000, 6));
    EXPECT_EQ(ZelMediaFrameGetElapsedTime(&frame), 20000000);
    EXPECT_EQ(ZelMediaFrameGetTimestamp(&frame), 5);
    ZelPropertiesRemoveValueCStr(store, "elapsedTime");
    EXPECT_FALSE(ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, 40000000, 6));
    EXPECT_EQ(ZelPropertiesGetValueCStr(store, "elapsedTime"), nullptr);

    /* A name of another type reads as absent. */
    ASSERT_TRUE(ZelPropertiesSetCStringCStr(store, "elapsedTime", "soon", ZEL_TRUE));
    EXPECT_EQ(ZelMediaFrameGetElapsedTime(&frame), INT64_MAX);

    ZelString mime;
    ZelStringConstructDefault(&mime, a.get());
    EXPECT_FALSE(ZelMediaFrameGetCodecMimeType(&frame, &mime));
    ASSERT_TRUE(ZelMediaFrameSetCodecMimeTypeCStr(&frame, "audio/opus"));
    ASSERT_TRUE(ZelMediaFrameGetCodecMimeType(&frame, &mime));
    EXPECT_STREQ(ZelStringCStr(&mime), "audio/opus");
    ZelString other;
    ZelStringConstructDefault(&other, a.get());
    a.FailNow();
    EXPECT_FALSE(ZelMediaFrameGetCodecMimeType(&frame, &other)); /* the text cannot be copied */
    a.Heal();
    ZelStringDestruct(&other);
    ZelStringDestruct(&mime);
    EXPECT_TRUE(ZelMediaFrameInitialize());
    ZelMediaFrameUninitialize();
    ZelSharedPtr_ZelMediaFrameImplDestruct(&frame);
}

} // namespace QUILO_UNITY_ID
} // namespace
