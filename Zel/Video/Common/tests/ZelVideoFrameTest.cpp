/*
 * Checks how video frames are laid out, shared, cropped and released, using small frames whose
 * pitches, offsets and sizes can be worked out by hand. The plane tests call the layout functions
 * on bare plane arrays, with a null buffer when only the arithmetic matters. The frame tests build
 * frames through a test allocator that can be told to fail, then read them back through the
 * getters or the shared record behind the handle. Two frames share pixels when that record is the
 * same pointer, so several tests compare it. Each frame that was constructed successfully is
 * destructed before its allocator goes out of scope.
 */
#include "Zel/Video/Common/ZelVideoFrame.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Video/Common/ZelVideoCommon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Expected values for one plane: pitch, offset and size are in bytes, and offset runs from the
// start of the plane's block to its first visible pixel, past the top and left margins.
struct PlaneWant_
{
    uint32_t width, height, pitch, offset;
    size_t size;
};

// One layout request with the planes it must yield; the length of planes is also the expected
// return value.
struct LayoutCase_
{
    const char* name;
    uint32_t format, width, height, left, right, top, bottom;
    ZelBool align;
    std::vector<PlaneWant_> planes;
};

TEST(ZelVideoPlaneLayout, Examples)
{
    // With margins, pitch is left + width + right and offset is top * pitch + left. For 6x4 I420
    // with 3,1,2,1 that gives pitch 10, offset 2 * 10 + 3 = 23 and size 10 * 7 = 70. Its chroma
    // margins are halved rounding up, to 2,1,1,1: pitch 6, offset 1 * 6 + 2 = 8, size 6 * 4 = 24.
    // The NV12 chroma plane keeps the vertical margins whole, so it has 2 + 2 + 2 = 6 rows of 8
    // bytes. Alignment takes 641 up to 656, and chroma gets half of that.
    const LayoutCase_ cases[] = {
        {"640x480 I420", ZEL_MEDIAFORMAT_I420, 640, 480, 0, 0, 0, 0, ZEL_FALSE,
         {{640, 480, 640, 0, 307200}, {320, 240, 320, 0, 76800}, {320, 240, 320, 0, 76800}}},
        {"641x481 I420 aligned", ZEL_MEDIAFORMAT_I420, 641, 481, 0, 0, 0, 0, ZEL_TRUE,
         {{641, 481, 656, 0, 656 * 481}, {321, 241, 328, 0, 328 * 241}, {321, 241, 328, 0, 328 * 241}}},
        {"4x4 NV12 margins 2", ZEL_MEDIAFORMAT_NV12, 4, 4, 2, 2, 2, 2, ZEL_FALSE,
         {{4, 4, 8, 18, 64}, {2, 2, 8, 18, 48}}},
        {"6x4 I420 margins 3,1,2,1", ZEL_MEDIAFORMAT_I420, 6, 4, 3, 1, 2, 1, ZEL_FALSE,
         {{6, 4, 10, 23, 70}, {3, 2, 6, 8, 24}, {3, 2, 6, 8, 24}}},
        {"3x2 YUY2 margin 1", ZEL_MEDIAFORMAT_YUY2, 3, 2, 1, 1, 1, 1, ZEL_FALSE, {{3, 2, 10, 12, 40}}},
        {"5x3 24BG", ZEL_MEDIAFORMAT_24BG, 5, 3, 0, 0, 0, 0, ZEL_FALSE, {{5, 3, 15, 0, 45}}},
        {"5x3 BYR1", ZEL_MEDIAFORMAT_BYR1, 5, 3, 0, 0, 0, 0, ZEL_FALSE, {{5, 3, 5, 0, 15}}},
        {"4x5 M420", ZEL_MEDIAFORMAT_M420, 4, 5, 0, 0, 0, 0, ZEL_FALSE, {{4, 5, 12, 0, 36}}},
        {"JPEG", ZEL_MEDIAFORMAT_JPEG, 320, 240, 0, 0, 0, 0, ZEL_FALSE, {{320, 240, 0, 0, 0}}},
    };
    for (const LayoutCase_& c : cases)
    {
        ZelVideoPlane planes[4];
        // A null buffer with size 0 asks for the layout alone: the numbers are filled in and data
        // stays null, as checked below.
        const uint32_t n = ZelVideoPlaneConstructArrayFromFormatWithMargins(
            planes, 4, c.format, NULL, 0, c.width, c.height, c.left, c.right, c.top, c.bottom, c.align);
        // A fatal check, because n also indexes c.planes in the loop below.
        ASSERT_EQ(c.planes.size(), n) << c.name;
        for (uint32_t i = 0; i < n; ++i)
        {
            EXPECT_EQ(c.planes[i].width, planes[i].width) << c.name << " plane " << i;
            EXPECT_EQ(c.planes[i].height, planes[i].height) << c.name << " plane " << i;
            EXPECT_EQ(c.planes[i].pitch, planes[i].pitch) << c.name << " plane " << i;
            EXPECT_EQ(c.planes[i].offset, planes[i].offset) << c.name << " plane " << i;
            EXPECT_EQ(c.planes[i].size, planes[i].size) << c.name << " plane " << i;
            EXPECT_EQ(1u, planes[i].pixelStride);
            EXPECT_EQ(nullptr, planes[i].data);
        }
    }
}

TEST(ZelVideoPlaneLayout, RefusedLayouts)
{
    ZelVideoPlane planes[4];
    // Zero planes is the failure result, and these formats get it even with a plain 16 x 16 size
    // and room for four planes.
    for (uint32_t format : {ZEL_MEDIAFORMAT_YUVU, ZEL_MEDIAFORMAT_Y8, ZEL_MEDIAFORMAT_I422, ZEL_MEDIAFORMAT_DVSD,
                            ZEL_MEDIAFORMAT_NULL})
        EXPECT_EQ(0u, ZelVideoPlaneConstructArrayFromFormat(planes, 4, format, NULL, 0, 16, 16, ZEL_FALSE)) << format;
    // I420 needs three planes and the array holds two, so the call refuses instead of filling in
    // part of them.
    EXPECT_EQ(0u, ZelVideoPlaneConstructArrayFromFormat(planes, 2, ZEL_MEDIAFORMAT_I420, NULL, 0, 16, 16, ZEL_FALSE));
    // A compressed picture has no rows to put a margin beside, so a single top row is enough for a
    // refusal.
    EXPECT_EQ(0u, ZelVideoPlaneConstructArrayFromFormatWithMargins(planes, 4, ZEL_MEDIAFORMAT_MJPG, NULL, 0, 16, 16,
                                                                   0, 0, 1, 0, ZEL_FALSE));
    /* Sizes past 32 bits fail instead of wrapping. */
    EXPECT_EQ(0u, ZelVideoPlaneConstructArrayFromFormat(planes, 4, ZEL_MEDIAFORMAT_BGRA, NULL, 0, 0x40000000u, 2,
                                                        ZEL_FALSE));
    // Here the width itself is at the limit: rounding 0xFFFFFFFF up to a multiple of 16 would
    // already wrap to 0.
    EXPECT_EQ(0u, ZelVideoPlaneConstructArrayFromFormat(planes, 4, ZEL_MEDIAFORMAT_I420, NULL, 0, 0xFFFFFFFFu,
                                                        0xFFFFFFFFu, ZEL_TRUE));
    // The two vertical margins alone add up to more than 32 bits, and 70000 * 70000 =
    // 4,900,000,000 is past 4,294,967,295 even without them.
    EXPECT_EQ(0u, ZelVideoPlaneConstructArrayFromFormatWithMargins(planes, 4, ZEL_MEDIAFORMAT_NV12, NULL, 0, 70000,
                                                                   70000, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, ZEL_FALSE));
}

TEST(ZelVideoPlaneLayout, BufferSizeIsChecked)
{
    // The log category is fetched after initialization, and the capture filters on it.
    ASSERT_TRUE(ZelVideoCommonInitialize());
    const int category = ZelVideoCommonGetLogCategory();
    ZelLogCapture log(category, {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
    // 128 luma bytes plus two chroma planes of 8 x 4, 192 in all.
    const size_t expected = 16 * 8 + 2 * 8 * 4;
    // One spare byte, so that the size passed for the too-large case is still backed by real
    // memory.
    std::vector<uint8_t> buffer(expected + 1);
    ZelVideoPlane planes[4];
    // One byte short is an error and yields no planes, while one byte too many, in the next call,
    // only logs a warning and the layout is still built.
    EXPECT_EQ(0u, ZelVideoPlaneConstructArrayFromFormat(planes, 4, ZEL_MEDIAFORMAT_I420, buffer.data(), expected - 1,
                                                        16, 8, ZEL_FALSE));
    ASSERT_EQ(3u, ZelVideoPlaneConstructArrayFromFormat(planes, 4, ZEL_MEDIAFORMAT_I420, buffer.data(), expected + 1,
                                                        16, 8, ZEL_FALSE));
    EXPECT_EQ(buffer.data(), planes[0].data);
    // The planes lie back to back: U at 16 * 8 = 128, V at 128 + 8 * 4 = 160.
    EXPECT_EQ(buffer.data() + 128, planes[1].data);
    EXPECT_EQ(buffer.data() + 160, planes[2].data);
    EXPECT_EQ(32u, planes[2].size);
    // A compressed frame has no expected size, so the 7 bytes given become the plane's size
    // without a log line; that is why two messages are expected below, not three.
    ASSERT_EQ(1u, ZelVideoPlaneConstructArrayFromFormat(planes, 4, ZEL_MEDIAFORMAT_JPEG, buffer.data(), 7, 16, 8,
                                                        ZEL_FALSE));
    EXPECT_EQ(7u, planes[0].size);
    EXPECT_EQ(0u, planes[0].pitch);
    const std::vector<std::string> lines = log.Messages();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("Video frame buffer too small: 16 x 8 I420 frame is 191 bytes, expected 192", lines[0]);
    EXPECT_EQ("Video frame buffer too large: 16 x 8 I420 frame is 193 bytes, expected 192", lines[1]);
    // Both messages name the function with margins although the test called the shorter one, so
    // the size check is reached through it.
    for (const std::string& f : log.Functions())
        EXPECT_EQ("ZelVideoPlaneConstructArrayFromFormatWithMargins", f);
    ZelVideoCommonUninitialize();
}

/* A frame's pixels as rows of visible bytes. */
std::vector<uint8_t> Visible_(const ZelVideoFrame* frame, uint32_t plane, uint32_t rowBytes)
{
    std::vector<uint8_t> out;
    // Rows are stepped by pitch and cut to rowBytes, which leaves padding out of the comparison.
    // The caller passes bytes, not pixels: a YUY2 row of 8 pixels needs 16.
    const uint8_t* p = ZelVideoFrameGetPlaneData(frame, plane);
    for (uint32_t r = 0; r < ZelVideoFrameGetPlaneHeight(frame, plane); ++r)
        out.insert(out.end(), p + r * ZelVideoFrameGetPlanePitch(frame, plane),
                   p + r * ZelVideoFrameGetPlanePitch(frame, plane) + rowBytes);
    return out;
}

// Bytes 1, 14, 27 and so on, modulo 256. As 13 is odd, 256 bytes in a row are all different, so a
// row copied from the wrong place shows up.
std::vector<uint8_t> Pattern_(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 13 + 1);
    return v;
}

TEST(ZelVideoFrame, OwnedI420IsAlignedAndKeepsThePixels)
{
    ZelTestAllocator allocator;
    // Odd sizes round the chroma up: 21 x 11 has chroma planes of 11 x 6 = 66 bytes, so the
    // tightly packed source is 231 + 132 = 363 bytes.
    const std::vector<uint8_t> src = Pattern_(21 * 11 + 2 * 11 * 6);
    ZelVideoFrame frame;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 21, 11, src.data(), src.size(), NULL,
                                              allocator.get()));
    EXPECT_EQ(3u, ZelVideoFrameGetPlaneCount(&frame));
    // The owned copy is re-pitched from 21 to 32 bytes and its chroma from 11 to 16, so the pixels
    // have to be copied row by row.
    EXPECT_EQ(32u, ZelVideoFrameGetPlanePitch(&frame, 0));
    EXPECT_EQ(16u, ZelVideoFrameGetPlanePitch(&frame, 1));
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(ZelVideoFrameGetPlaneData(&frame, i)) % 16) << i;
    std::vector<uint8_t> want(src.begin(), src.begin() + 21 * 11);
    EXPECT_EQ(want, Visible_(&frame, 0, 21));
    // V starts after the luma and the 66 bytes of U.
    std::vector<uint8_t> wantV(src.begin() + 21 * 11 + 66, src.end());
    EXPECT_EQ(wantV, Visible_(&frame, 2, 11));
    // An index past the last plane yields null or 0 from the getters.
    EXPECT_EQ(nullptr, ZelVideoFrameGetPlaneData(&frame, 3));
    EXPECT_EQ(0u, ZelVideoFrameGetPlaneSize(&frame, 3));
    EXPECT_EQ(0u, ZelVideoFrameGetPlanePixelStride(&frame, 3));
    ZelVideoFrameDestruct(&frame);

    // A default frame still has a record that can be asked for its format, but no planes and no
    // pixel memory; it is destructed like the others.
    ZelVideoFrame empty;
    ASSERT_NE(nullptr, ZelVideoFrameConstructDefault(&empty, allocator.get()));
    EXPECT_EQ(ZEL_MEDIAFORMAT_NULL, ZelVideoFrameGetFormat(&empty));
    EXPECT_EQ(0u, ZelVideoFrameGetPlaneCount(&empty));
    EXPECT_EQ(nullptr, ZelVideoFrameGetImpl(&empty)->media.data);
    ZelVideoFrameDestruct(&empty);
}

/* Plane descriptors whose chroma rows are longer than half the aligned luma pitch keep them whole. */
TEST(ZelVideoFrame, RepitchingNeverCutsRows)
{
    ZelTestAllocator allocator;
    // U and V below both read this one chroma block, which is allowed because the construct copies
    // from it.
    std::vector<uint8_t> luma = Pattern_(20 * 4), chroma = Pattern_(19 * 2);
    ZelVideoPlane planes[3];
    ZelVideoPlaneConstruct(&planes[0], luma.data(), luma.size(), 20, 4, 20, 0);
    ZelVideoPlaneConstruct(&planes[1], chroma.data(), chroma.size(), 19, 2, 19, 0);
    ZelVideoPlaneConstruct(&planes[2], chroma.data(), chroma.size(), 19, 2, 19, 0);
    ZelVideoFrame frame;
    ASSERT_NE(nullptr, ZelVideoFrameConstructWithPlanes(&frame, ZEL_MEDIAFORMAT_I420, 20, 4, planes, 3, NULL,
                                                        allocator.get()));
    EXPECT_EQ(32u, ZelVideoFrameGetPlanePitch(&frame, 0));
    // Half the luma pitch would be 16, too short for a 19-byte row, so the chroma pitch becomes
    // 24, the next multiple of 8.
    EXPECT_EQ(24u, ZelVideoFrameGetPlanePitch(&frame, 1));
    EXPECT_EQ(luma, Visible_(&frame, 0, 20));
    EXPECT_EQ(chroma, Visible_(&frame, 1, 19));
    ZelVideoFrameDestruct(&frame);
}

/* Owned I420 blocks follow each other from the buffer's start, each at the next multiple of 16, in a
   buffer 64 bytes longer than the planes: the layout a reader that has only the buffer's address and
   the plane sizes rebuilds. */
TEST(ZelVideoFrame, OwnedI420BlocksStartAtTheNextMultipleOf16)
{
    ZelTestAllocator allocator;
    /* Luma margins of the codecs' pictures, chroma ones half as wide, one that is no multiple of 16, and none. */
    for (uint32_t margin : {96u, 32u, 8u, 0u})
    {
        // For margin 8 the luma pitch is 64 + 16 = 80 and the chroma pitch 32 + 8 = 40, the latter
        // not a multiple of 16. Chroma has margin / 2 on each side, hence one whole margin in its
        // pitch and row count.
        const uint32_t width = 64, height = 16, lumaPitch = width + 2 * margin,
                       chromaPitch = width / 2 + margin;
        ZelVideoPlane planes[3];
        // The planes carry sizes and offsets but null data, so the frame allocates its own buffer
        // to this layout.
        ZelVideoPlaneConstruct(&planes[0], NULL, size_t(lumaPitch) * (height + 2 * margin), width, height,
                               lumaPitch, margin * lumaPitch + margin);
        for (int i = 1; i < 3; ++i)
            ZelVideoPlaneConstruct(&planes[i], NULL, size_t(chromaPitch) * (height / 2 + margin), width / 2,
                                   height / 2, chromaPitch, margin / 2 * chromaPitch + margin / 2);
        ZelVideoFrame frame;
        ASSERT_NE(nullptr, ZelVideoFrameConstructWithPlanes(&frame, ZEL_MEDIAFORMAT_I420, width, height,
                                                            planes, 3, NULL, allocator.get()));
        const ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(&frame);
        uintptr_t cursor = reinterpret_cast<uintptr_t>(impl->media.data);
        size_t sizes = 0;
        for (uint32_t i = 0; i < 3; ++i)
        {
            // Rounds up to a multiple of 16, leaving an address that already is one as it was. The
            // rounding is done on the address, not on the distance from the buffer's start, since
            // the start itself need not be aligned.
            cursor = (cursor + 15) / 16 * 16;
            EXPECT_EQ(cursor, reinterpret_cast<uintptr_t>(impl->planes[i].data)) << margin << " plane " << i;
            // The record keeps the start of each block, margins included; the getter adds the
            // offset and returns the first visible pixel.
            EXPECT_EQ(impl->planes[i].data + impl->planes[i].offset, ZelVideoFrameGetPlaneData(&frame, i));
            cursor += impl->planes[i].size;
            sizes += impl->planes[i].size;
        }
        EXPECT_EQ(sizes + 64, impl->media.size) << margin;
        // Three roundings add at most 3 * 15 = 45 bytes, which the 64 extra ones cover.
        EXPECT_LE(cursor, reinterpret_cast<uintptr_t>(impl->media.data) + impl->media.size) << margin;
        ZelVideoFrameDestruct(&frame);
    }
}

// Counts release callbacks, with itself as the callback's context. The counter is atomic because
// whichever thread drops the last share would make the call.
struct Release_
{
    std::atomic<int> calls{0};
    static void Call(void* data, uint32_t size, void* context)
    {
        Release_* self = static_cast<Release_*>(context);
        EXPECT_NE(nullptr, data);
        EXPECT_EQ(48u, size);
        self->calls.fetch_add(1);
    }
};

TEST(ZelVideoFrame, CallerMemoryIsReleasedExactlyOnceAcrossThreads)
{
    ZelTestAllocator allocator;
    std::vector<uint8_t> pixels = Pattern_(48);
    Release_ release;
    ZelVideoFrame frame;
    // The same 48 bytes are passed twice: first as the memory to hand back through the callback,
    // then as the pixels of a 4 x 3 frame at 4 bytes each.
    ASSERT_NE(nullptr, ZelVideoFrameConstructWithExternalBuffer(&frame, ZEL_MEDIAFORMAT_BGRA, pixels.data(), 48,
                                                                &release, Release_::Call, 4, 3, pixels.data(), 48,
                                                                NULL, allocator.get()));
    // Caller memory is used in place, not copied.
    EXPECT_EQ(pixels.data(), ZelVideoFrameGetPlaneData(&frame, 0));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&frame] {
            for (int i = 0; i < 200; ++i)
            {
                ZelVideoFrame copy, other;
                ZelVideoFrameConstructCopy(&copy, &frame);
                // The second handle is made from the first copy and outlives it, so it must hold a
                // share of its own. Over four threads and 200 rounds, 1600 shares are taken and
                // dropped.
                ZelVideoFrameConstructFromMediaFrame(&other, &copy);
                ZelVideoFrameDestruct(&copy);
                ZelVideoFrameDestruct(&other);
            }
        });
    // The threads use frame by reference, so all must end before it is destructed.
    for (std::thread& t : threads)
        t.join();
    // Still 0, because frame holds the last share; dropping that one makes the single call.
    EXPECT_EQ(0, release.calls.load());
    ZelVideoFrameDestruct(&frame);
    EXPECT_EQ(1, release.calls.load());
}

TEST(ZelVideoFrame, FailedConstructsLeaveNothingAndNeverRelease)
{
    ZelTestAllocator allocator;
    std::vector<uint8_t> pixels(48);
    Release_ release;
    /* The record, its properties and the handle's count are the allocations; fail each in turn. */
    int made = 0;
    // Each round permits one more allocation than the last. Success releases the memory once
    // through the destruct, failure not at all, so the callback count must follow made exactly.
    for (int allowed = 0; allowed < 4; ++allowed)
    {
        allocator.FailAfter(allowed);
        ZelVideoFrame frame;
        if (ZelVideoFrameConstructWithExternalBuffer(&frame, ZEL_MEDIAFORMAT_BGRA, pixels.data(), 48, &release,
                                                     Release_::Call, 4, 3, pixels.data(), 48, NULL,
                                                     allocator.get()) != NULL)
        {
            ++made;
            ZelVideoFrameDestruct(&frame);
        }
        EXPECT_EQ(made, release.calls.load()) << allowed;
        allocator.Heal();
        EXPECT_EQ(0u, allocator.LiveCount());
    }
    // At least one round has to fail, otherwise the loop would not have exercised a failing
    // construct.
    EXPECT_LT(made, 4);
    // The same for a frame that owns its pixels: whatever was allocated before the failure must be
    // given back, leaving no live blocks.
    for (int allowed = 0; allowed < 4; ++allowed)
    {
        allocator.FailAfter(allowed);
        ZelVideoFrame frame;
        if (ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 8, 8, NULL, 0, NULL, allocator.get()) != NULL)
            ZelVideoFrameDestruct(&frame);
        allocator.Heal();
        EXPECT_EQ(0u, allocator.LiveCount());
    }
    ZelVideoFrame frame;
    // 47 bytes for a frame of 4 * 3 * 4 = 48 are refused, and the callback stays uncalled: after a
    // failed construct the memory still belongs to the caller.
    EXPECT_EQ(nullptr, ZelVideoFrameConstructWithExternalBuffer(&frame, ZEL_MEDIAFORMAT_BGRA, pixels.data(), 48,
                                                                &release, Release_::Call, 4, 3, pixels.data(), 47,
                                                                NULL, allocator.get()));
    EXPECT_EQ(made, release.calls.load());
}

TEST(ZelVideoFrame, ExclusivityCopiesOnlyWhenShared)
{
    ZelTestAllocator allocator;
    const std::vector<uint8_t> src = Pattern_(8 * 4 * 2);
    ZelVideoFrame a, b;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&a, ZEL_MEDIAFORMAT_YUY2, 8, 4, src.data(), src.size(), NULL,
                                              allocator.get()));
    const ZelVideoFrameImpl* before = ZelVideoFrameGetImpl(&a);
    // With a single holder the record stays the same and no copy is made.
    ASSERT_TRUE(ZelVideoFrameMakeExclusive(&a));
    EXPECT_EQ(before, ZelVideoFrameGetImpl(&a));

    // Now two handles share the record, so b has to move to a copy with equal pixels while a keeps
    // the original.
    ZelVideoFrameConstructCopy(&b, &a);
    ASSERT_TRUE(ZelVideoFrameMakeExclusive(&b));
    EXPECT_NE(before, ZelVideoFrameGetImpl(&b));
    EXPECT_EQ(Visible_(&a, 0, 16), Visible_(&b, 0, 16));
    // Flipping all bits is sure to change the byte, so a write that reached a would be seen.
    ZelVideoFrameGetPlaneData(&b, 0)[0] ^= 0xFF;
    EXPECT_EQ(src[0], ZelVideoFrameGetPlaneData(&a, 0)[0]);

    ZelVideoFrame c;
    ZelVideoFrameConstructCopy(&c, &a);
    // The discarding form also leaves the shared record and keeps format and pitch; the pixels are
    // not compared, as a caller must not count on them.
    ASSERT_TRUE(ZelVideoFrameMakeExclusiveDiscard(&c));
    EXPECT_NE(before, ZelVideoFrameGetImpl(&c));
    EXPECT_EQ(ZelVideoFrameGetPlanePitch(&a, 0), ZelVideoFrameGetPlanePitch(&c, 0));
    EXPECT_EQ(ZEL_MEDIAFORMAT_YUY2, ZelVideoFrameGetFormat(&c));

    // Assignment must work while allocations fail, since it only takes a share of a's record.
    // Making c exclusive needs a copy and fails, and c must then go on sharing that record rather
    // than end up empty.
    allocator.FailNow();
    ZelVideoFrameAssign(&c, &a);
    EXPECT_FALSE(ZelVideoFrameMakeExclusive(&c));
    EXPECT_EQ(before, ZelVideoFrameGetImpl(&c));
    allocator.Heal();
    ZelVideoFrameDestruct(&a);
    ZelVideoFrameDestruct(&b);
    ZelVideoFrameDestruct(&c);
}

TEST(ZelVideoFrame, CropMovesTheVisibleArea)
{
    ZelTestAllocator allocator;
    const std::vector<uint8_t> src = Pattern_(16 * 8 + 2 * 8 * 4);
    ZelVideoFrame f;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&f, ZEL_MEDIAFORMAT_I420, 16, 8, src.data(), src.size(), NULL,
                                              allocator.get()));
    // Odd positions are rounded down to even ones so that luma and chroma stay in step: 3,3
    // becomes 2,2. Luma then starts at 2 * 16 + 2 = 34 and chroma at 1 * 8 + 1 = 9, while the 9 x
    // 5 size is kept and gives chroma planes of 5 x 3.
    ASSERT_TRUE(ZelVideoFrameCrop(&f, 9, 5, 3, 3));
    EXPECT_EQ(9u, ZelVideoFrameGetWidth(&f));
    EXPECT_EQ(5u, ZelVideoFrameGetHeight(&f));
    EXPECT_EQ(2u * 16 + 2, ZelVideoFrameGetPlaneOffset(&f, 0));
    EXPECT_EQ(5u, ZelVideoFrameGetPlaneWidth(&f, 1));
    EXPECT_EQ(3u, ZelVideoFrameGetPlaneHeight(&f, 1));
    EXPECT_EQ(1u * 8 + 1, ZelVideoFrameGetPlaneOffset(&f, 2));
    EXPECT_EQ(src[2 * 16 + 2], ZelVideoFrameGetPlaneData(&f, 0)[0]);
    /* Past the bottom or right edge nothing changes. */
    EXPECT_FALSE(ZelVideoFrameCrop(&f, 9, 5, 0, 2));
    // Positions count from the current window, not from the whole picture. It starts at 2,2, so
    // the crop above would end at row 2 + 2 + 5 = 9 of 8, and this one at column 2 + 16 = 18 of
    // 16.
    EXPECT_FALSE(ZelVideoFrameCrop(&f, 16, 2, 0, 0));
    EXPECT_EQ(9u, ZelVideoFrameGetWidth(&f));
    EXPECT_EQ(2u * 16 + 2, ZelVideoFrameGetPlaneOffset(&f, 0));
    /* A window moved back, by even moves: refused when it would start before a plane or a row would run
       into the next one. */
    EXPECT_FALSE(ZelVideoFrameSetCropWindow(&f, 9, 5, -4, 0));
    // Negative moves are rounded down too: -3 becomes -4, which from row 2 would start at row -2.
    // Rounding towards zero would have let this one pass.
    EXPECT_FALSE(ZelVideoFrameSetCropWindow(&f, 9, 5, 0, -3));
    EXPECT_EQ(2u * 16 + 2, ZelVideoFrameGetPlaneOffset(&f, 0));
    // -1 becomes -2, so the window returns to the picture's corner. It may also grow beyond 9 x 5,
    // as the pixels outside the earlier crop are still in the buffer.
    ASSERT_TRUE(ZelVideoFrameSetCropWindow(&f, 12, 6, -1, -2));
    EXPECT_EQ(12u, ZelVideoFrameGetWidth(&f));
    EXPECT_EQ(0u * 16 + 0, ZelVideoFrameGetPlaneOffset(&f, 0));
    EXPECT_EQ(0u, ZelVideoFrameGetPlaneOffset(&f, 1));
    EXPECT_EQ(6u, ZelVideoFrameGetPlaneWidth(&f, 1));
    EXPECT_EQ(src[0], ZelVideoFrameGetPlaneData(&f, 0)[0]);
    ZelVideoFrameDestruct(&f);

    ZelVideoFrame packed;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&packed, ZEL_MEDIAFORMAT_BGRA, 4, 4, NULL, 0, NULL, allocator.get()));
    // Without subsampled chroma the odd position is kept: 3 rows of 16 bytes plus 3 pixels of 4
    // make 60.
    ASSERT_TRUE(ZelVideoFrameCrop(&packed, 1, 1, 3, 3));
    EXPECT_EQ(3u * 16 + 12, ZelVideoFrameGetPlaneOffset(&packed, 0));
    // The window now starts at column 3 of 4, so a width of 2 no longer fits.
    EXPECT_FALSE(ZelVideoFrameCrop(&packed, 2, 1, 0, 0));
    ZelVideoFrameDestruct(&packed);

    std::vector<uint8_t> jpeg(20);
    ZelVideoFrame compressed;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&compressed, ZEL_MEDIAFORMAT_JPEG, 4, 4, jpeg.data(), jpeg.size(),
                                              NULL, allocator.get()));
    // A compressed frame has no rows or pitch to measure, so cropping and both layout questions
    // are answered with false.
    EXPECT_FALSE(ZelVideoFrameCrop(&compressed, 2, 2, 0, 0));
    EXPECT_FALSE(ZelVideoFrameHasRoom(&compressed, 4, 4));
    EXPECT_FALSE(ZelVideoFrameHasLayout(&compressed, 4, 4, 0, 0, 0, 0));
    ZelVideoFrameDestruct(&compressed);
}

/* Frames laid out with margins and alignment, tested against the layouts they have and have not. */
TEST(ZelVideoFrame, LayoutAndRoomTests)
{
    ZelTestAllocator allocator;
    ZelVideoPlane planes[4];
    // A row takes 4 + 20 + 4 = 28 bytes, aligned to 32, which leaves 8 bytes to the right of the
    // picture instead of 4.
    ASSERT_EQ(3u, ZelVideoPlaneConstructArrayFromFormatWithMargins(planes, 4, ZEL_MEDIAFORMAT_I420, NULL, 0, 20, 10,
                                                                   4, 4, 2, 2, ZEL_TRUE));
    ZelVideoFrame f;
    ASSERT_NE(nullptr, ZelVideoFrameConstructWithPlanes(&f, ZEL_MEDIAFORMAT_I420, 20, 10, planes, 3, NULL,
                                                        allocator.get()));
    struct Case
    {
        uint32_t w, h, l, r, t, b;
        bool has;
    };
    // The size must match exactly, hence 18x10 fails, but margins are minimums: zeros pass, while
    // left 5 of 4, bottom 3 of 2 and right 9 of 8 do not.
    for (Case c : {Case{20, 10, 4, 4, 2, 2, true}, Case{20, 10, 0, 0, 0, 0, true}, Case{20, 10, 5, 0, 0, 0, false},
                   Case{20, 10, 0, 0, 0, 3, false}, Case{20, 10, 0, 9, 0, 0, false}, Case{18, 10, 0, 0, 0, 0, false}})
        EXPECT_EQ(c.has, ZelVideoFrameHasLayout(&f, c.w, c.h, c.l, c.r, c.t, c.b) != 0)
            << c.w << "x" << c.h << " " << c.l << "," << c.r << "," << c.t << "," << c.b;
    EXPECT_TRUE(ZelVideoFrameHasRoom(&f, 20, 10));
    // Room is counted from the visible origin, over the right and bottom margins: 32 - 4 = 28
    // columns and 10 + 2 = 12 rows. One more of either fails.
    EXPECT_TRUE(ZelVideoFrameHasRoom(&f, 28, 12));
    EXPECT_FALSE(ZelVideoFrameHasRoom(&f, 29, 10));
    EXPECT_FALSE(ZelVideoFrameHasRoom(&f, 20, 13));
    ZelVideoFrameDestruct(&f);

    ZelVideoFrame unaligned;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&unaligned, ZEL_MEDIAFORMAT_NV12, 6, 4, NULL, 0, NULL, allocator.get()));
    EXPECT_TRUE(ZelVideoFrameHasLayout(&unaligned, 6, 4, 0, 0, 0, 0));
    EXPECT_TRUE(ZelVideoFrameHasRoom(&unaligned, 6, 4));
    // This NV12 frame gets no spare columns, unlike the owned I420 frames above.
    EXPECT_FALSE(ZelVideoFrameHasRoom(&unaligned, 7, 4));
    ZelVideoFrameDestruct(&unaligned);
}

/* U and V sharing one interleaved buffer, as a camera delivers them. */
TEST(ZelVideoFrame, InterleavedChromaMergesIntoOnePlane)
{
    ZelTestAllocator allocator;
    struct Case
    {
        int vAfterU; /* 1: V one byte after U; -1: U after V; 0: apart */
        bool merges;
        uint32_t format;
    };
    for (Case c : {Case{1, true, ZEL_MEDIAFORMAT_NV12}, Case{-1, true, ZEL_MEDIAFORMAT_NV21},
                   Case{0, false, ZEL_MEDIAFORMAT_I420}})
    {
        // The 4 spare bytes hold the case where V starts 3 bytes in: its last sample is at 3 + 8 +
        // 3 * 2 = 17, past the 16 bytes of chroma.
        std::vector<uint8_t> buffer(8 * 4 + 8 * 2 + 4);
        uint8_t* chroma = buffer.data() + 32;
        ZelVideoPlane planes[3];
        ZelVideoPlaneConstruct(&planes[0], buffer.data(), 32, 8, 4, 8, 0);
        ZelVideoPlaneConstruct(&planes[1], chroma, 16, 4, 2, 8, c.vAfterU < 0 ? 1 : 0);
        // V's offset is 1 when it follows U, 0 when U follows it, and 3 when the two do not pair
        // up.
        ZelVideoPlaneConstruct(&planes[2], chroma, 16, 4, 2, 8, c.vAfterU > 0 ? 1 : c.vAfterU < 0 ? 0 : 3);
        // Set by hand because the plane construct takes no pixel stride; 2 marks every other byte
        // as belonging to the plane.
        planes[1].pixelStride = planes[2].pixelStride = 2;
        ZelVideoFrame f;
        // Release size 0 and a null callback: the buffer stays with the test, and the planes point
        // straight into it.
        ASSERT_NE(nullptr, ZelVideoFrameConstructWithExternalBufferAndPlanes(&f, ZEL_MEDIAFORMAT_I420, buffer.data(),
                                                                             0, NULL, NULL, 8, 4, planes, 3, NULL,
                                                                             allocator.get()));
        EXPECT_EQ(c.merges, ZelVideoFrameMergeInterleavedChroma(&f) != 0) << c.vAfterU;
        EXPECT_EQ(c.format, ZelVideoFrameGetFormat(&f));
        if (c.merges)
        {
            EXPECT_EQ(2u, ZelVideoFrameGetPlaneCount(&f));
            // The merged plane starts at whichever of U and V comes first, and its 17 bytes reach
            // one past the 16 of either. Its pixel stride is back to 1, as the samples are no
            // longer skipped over.
            EXPECT_EQ(chroma, ZelVideoFrameGetPlaneData(&f, 1));
            EXPECT_EQ(17u, ZelVideoFrameGetPlaneSize(&f, 1));
            EXPECT_EQ(1u, ZelVideoFrameGetPlanePixelStride(&f, 1));
        }
        else
            EXPECT_EQ(3u, ZelVideoFrameGetPlaneCount(&f));
        ZelVideoFrameDestruct(&f);
    }
    ZelVideoFrame plain;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&plain, ZEL_MEDIAFORMAT_I420, 4, 4, NULL, 0, NULL, allocator.get()));
    // Plain planar chroma counts as success with the format unchanged; the call failed above only
    // for strided planes that do not pair up.
    EXPECT_TRUE(ZelVideoFrameMergeInterleavedChroma(&plain));
    EXPECT_EQ(ZEL_MEDIAFORMAT_I420, ZelVideoFrameGetFormat(&plain));
    ZelVideoFrameDestruct(&plain);
}

TEST(ZelVideoFrame, OnlyVideoMediaFramesBecomeVideoFrames)
{
    ZelTestAllocator allocator;
    // Taken from the test allocator because the deleter below gives it back to the allocator
    // passed in.
    ZelMediaFrameImpl* audio = static_cast<ZelMediaFrameImpl*>(allocator.get()->allocate(allocator.get(), sizeof(ZelMediaFrameImpl)));
    ZelMediaFormat fl32 = {ZEL_MEDIAFORMAT_FL32};
    ASSERT_NE(nullptr, ZelMediaFrameImplConstruct(audio, NULL, 16, &fl32, ZEL_MEDIATYPE_Audio, NULL, allocator.get()));
    ZelSharedPtr media;
    // From here the shared pointer owns the audio frame. The deleter destructs it before freeing
    // its memory, since the destruct still reads the object.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelMediaFrameImplConstruct(&media, audio,
                                                               [](void* o, ZelAllocator* a) {
                                                                   ZelMediaFrameImplDestruct(static_cast<ZelMediaFrameImpl*>(o));
                                                                   ZelAllocatorDeallocate(a, o, sizeof(ZelMediaFrameImpl));
                                                               },
                                                               allocator.get()));
    ZelVideoFrame frame;
    // A media frame of audio type is refused, so frame is not constructed and must not be
    // destructed; media keeps its share and drops it below.
    EXPECT_EQ(nullptr, ZelVideoFrameConstructFromMediaFrame(&frame, &media));
    ZelSharedPtr_ZelMediaFrameImplDestruct(&media);
}

} // namespace QUILO_UNITY_ID
} // namespace
