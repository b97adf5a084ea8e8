/*
 * Checks copy, fill, clear and padding kernels on bytes and 16-bit samples, both the portable
 * forms and those a processor feature unlocks. The first test walks the kernel list and holds the
 * forms of each listed slot against the portable one; the next two hold the portable forms to a
 * naive loop or to an expected byte. Later tests run whichever forms the processor supports on
 * chosen values and sizes, chain the padding kernels, and swap slots for counting spies to see
 * which path the dispatchers take. Nearly all of them surround the target with known bytes, so a
 * write outside the block shows as clearly as a wrong one inside it. The core has to be
 * initialized before each test, because the choice of forms depends on the processor's features.
 */
#include "Zel/Video/Common/ZelVideoCommonBlockKernels.h"

#include "Zel/Video/Common/ZelVideoCommon.h"

#include "Zel/Video/Common/tests/ZelVideoCodecKernelTrials.h"
#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"
#include "Zel/Video/Common/tests/ZelVideoPictureKernelTrials.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* The processor is identified when the core starts. */
class ZelVideoKernels : public ::testing::Test
{
protected:
    // A fatal failure here makes the test body be skipped, so no kernel runs without a working
    // core; TearDown is still called.
    void SetUp() override { ASSERT_TRUE(ZelVideoCommonInitialize()); }
    void TearDown() override { ZelVideoCommonUninitialize(); }
};

TEST_F(ZelVideoKernels, EveryFormEqualsThePortableForm)
{
    ZelKernelRandom rng;
    printf("kernel seed %u (QUILO_KERNEL_SEED replays it)\n", rng.Seed());
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    // Collects the forms passed over across the whole list, so they are reported together at the
    // end.
    std::vector<std::string> skipped;
// Pastes Forms onto the slot's name, so slot ZelCopy16x16_ is checked through ZelCopy16x16_Forms.
// A fatal assertion inside a helper leaves only that helper, hence the explicit test and return
// after each slot; without it the walk would go on after a failure.
#define CHECK_SLOT_(name, Kernel, forms, portable, ...)                                                              \
    ZelKernelCheckForms(name##Forms, rng, features, &skipped);                                                       \
    if (HasFatalFailure())                                                                                           \
        return;
// The list takes three macros for three kinds of entry. The last two kinds expand to nothing here.
#define IGNORE_(...)
    ZEL_VIDEO_COMMON_KERNELS(CHECK_SLOT_, IGNORE_, IGNORE_)
    for (const std::string& s : skipped)
        printf("skipped %s: feature absent\n", s.c_str());
}

/* Naive references, written from the definitions. */
void NaiveCopy_(const uint8_t* s, int sp, uint8_t* d, int dp, int rowBytes, int rows)
{
    // Pitches are signed byte counts, so a negative one steps to lower addresses with each row. A
    // zero width or height copies nothing, which gives the empty shapes their reference too.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < rowBytes; ++c)
            d[r * dp + c] = s[r * sp + c];
}

// A byte buffer with a repeatable pattern, in which a misplaced row or column is unlikely to look
// right.
struct Picture_
{
    std::vector<uint8_t> bytes;
    explicit Picture_(size_t n, uint8_t seed = 0) : bytes(n)
    {
        // The value wraps modulo 256. With seed 3, byte 0 is 3, byte 1 is 10 and byte 32 is 3 +
        // 224 + 1 = 228. The shift term keeps the pattern from repeating every 256 bytes, and with
        // a pitch of 160 vertical neighbours differ by 1125 mod 256 = 101.
        for (size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 5));
    }
};

struct CopyCase_
{
    // The width is in bytes, not samples, so that one naive loop can judge both sample sizes.
    uint32_t width, height;
    std::function<void(const uint8_t*, int32_t, uint8_t*, int32_t)> copy; /* pitches in bytes */
};

/* Portable fixed-size copies move exactly W x H samples, also with a source walking upwards. */
TEST_F(ZelVideoKernels, PortableCopiesEqualANaiveLoop)
{
    std::vector<CopyCase_> cases;
// Each shape gives two cases. The 16-bit kernel counts its pitches in samples, so the wrapper
// halves the byte pitches and the case doubles the width: shape 8 x 4 becomes 16 bytes by 4 rows.
// This needs even pitches; -160 halves exactly to -80.
#define COPY_CASE_(W, H)                                                                                             \
    cases.push_back({W, H, ZelCopy##W##x##H##_Forms.portable});                                                      \
    cases.push_back({W * 2, H, [](const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp) {                            \
                         ZelCopy##W##x##H##Int16_Forms.portable(reinterpret_cast<const int16_t*>(s), sp / 2,         \
                                                               reinterpret_cast<int16_t*>(d), dp / 2);              \
                     }});
    COPY_CASE_(4, 4)
    COPY_CASE_(4, 8)
    COPY_CASE_(8, 4)
    COPY_CASE_(8, 8)
    COPY_CASE_(8, 16)
    COPY_CASE_(16, 8)
    COPY_CASE_(16, 16)
    COPY_CASE_(16, 32)
    COPY_CASE_(32, 16)
    COPY_CASE_(32, 32)
    COPY_CASE_(32, 64)
    COPY_CASE_(64, 32)
    COPY_CASE_(64, 64)
    cases.push_back({13, 7, [](const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp) { ZelCopyWxH_(s, sp, d, dp, 13, 7); }});
    // 26 bytes are 13 samples, an odd width that no fixed shape covers.
    cases.push_back({26, 5, [](const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp) {
                         ZelCopyWxHInt16_(reinterpret_cast<const int16_t*>(s), sp / 2, reinterpret_cast<int16_t*>(d),
                                          dp / 2, 13, 5);
                     }});
    for (const CopyCase_& c : cases)
        for (int flip = 0; flip < 2; ++flip)
        {
            // Wider than the largest row, 64 samples of 16 bits or 128 bytes, so each row is
            // followed by bytes that must stay unchanged.
            const int32_t pitch = 160;
            Picture_ src(pitch * c.height, 3);
            // Both buffers start out equal, with 16 spare bytes before and after the picture.
            // Comparing them whole therefore also catches writes before the first row, between
            // rows and past the last.
            Picture_ got(pitch * c.height + 32, 9), want = got;
            // A flipped source starts at its last row and has a negative pitch. With 4 rows the
            // reads begin at bytes 480, 320, 160 and 0, while the destination is still written
            // downwards.
            const uint8_t* start = flip ? src.bytes.data() + pitch * (c.height - 1) : src.bytes.data();
            const int32_t srcPitch = flip ? -pitch : pitch;
            c.copy(start, srcPitch, got.bytes.data() + 16, pitch);
            NaiveCopy_(start, srcPitch, want.bytes.data() + 16, pitch, c.width, c.height);
            ASSERT_EQ(want.bytes, got.bytes) << c.width << " bytes x " << c.height << (flip ? " flipped" : "");
        }
}

// One fill or clear with its block size in samples. The wrapper in fill gives every kernel the
// same signature, whatever its sample type and whether or not it takes a value.
struct FillCase_
{
    const char* name;
    uint32_t width, height, sampleBytes;
    std::function<void(uint8_t*, int32_t, int32_t)> fill; /* pitch in bytes, value */
    uint16_t expected;                                   /* what value 0x1234A5 leaves in a sample */
};

/* Portable fixed and general fills and clears write exactly their block and nothing else. */
TEST_F(ZelVideoKernels, PortableFillsWriteExactlyTheirBlock)
{
    std::vector<FillCase_> cases;
// The kernel's text becomes the case name shown on failure. A byte keeps only the low 8 bits of
// 0x1234A5, which is 0xA5.
#define SET_CASE_(kernel, W, H)                                                                                      \
    cases.push_back({#kernel, W, H, 1, [](uint8_t* d, int32_t p, int32_t v) { kernel(d, p, v); }, 0xA5});
// A 16-bit sample keeps 0x34A5. The pitch is halved because these kernels count it in samples.
#define SET16_CASE_(kernel, W, H)                                                                                    \
    cases.push_back({#kernel, W, H, 2,                                                                               \
                     [](uint8_t* d, int32_t p, int32_t v) { kernel(reinterpret_cast<int16_t*>(d), p / 2, v); },     \
                     0x34A5});
// Clears take no value, so the one passed in is dropped and the expected sample is 0.
#define ZERO_CASE_(kernel, W, H)                                                                                     \
    cases.push_back({#kernel, W, H, 1, [](uint8_t* d, int32_t p, int32_t) { kernel(d, p); }, 0});
#define ZERO16_CASE_(kernel, W, H)                                                                                   \
    cases.push_back({#kernel, W, H, 2,                                                                               \
                     [](uint8_t* d, int32_t p, int32_t) { kernel(reinterpret_cast<int16_t*>(d), p / 2); }, 0});
    SET_CASE_(ZelMemSet2x2_, 2, 2)
    SET_CASE_(ZelMemSet4x2_, 4, 2)
    SET_CASE_(ZelMemSet8x4_, 8, 4)
    SET_CASE_(ZelMemSet8x8_Forms.portable, 8, 8)
    SET_CASE_(ZelMemSet16x16_Forms.portable, 16, 16)
    SET_CASE_(ZelMemSet64x32_, 64, 32)
    SET16_CASE_(ZelMemSet2x2Int16_, 2, 2)
    SET16_CASE_(ZelMemSet8x8Int16_Forms.portable, 8, 8)
    SET16_CASE_(ZelMemSet16x16Int16_Forms.portable, 16, 16)
    SET16_CASE_(ZelMemSet32x64Int16_, 32, 64)
    ZERO_CASE_(ZelMemZero2x2_, 2, 2)
    ZERO_CASE_(ZelMemZero4x8_Forms.portable, 4, 8)
    ZERO_CASE_(ZelMemZero64x64_Forms.portable, 64, 64)
    ZERO16_CASE_(ZelMemZero4x4Int16_Forms.portable, 4, 4)
    ZERO16_CASE_(ZelMemZero32x16Int16_Forms.portable, 32, 16)
    cases.push_back({"ZelMemSetWxH_", 13, 3, 1,
                     [](uint8_t* d, int32_t p, int32_t v) { ZelMemSetWxH_Forms.portable(d, p, 13, 3, v); }, 0xA5});
    cases.push_back({"ZelMemSetWxHInt16_", 13, 3, 2,
                     [](uint8_t* d, int32_t p, int32_t v) {
                         ZelMemSetWxHInt16_(reinterpret_cast<int16_t*>(d), p / 2, 13, 3, v);
                     },
                     0x34A5});
    cases.push_back({"ZelMemZeroWxH_", 13, 3, 1, [](uint8_t* d, int32_t p, int32_t) { ZelMemZeroWxH_(d, p, 13, 3); },
                     0});
    cases.push_back({"ZelMemZeroWxHInt16_", 13, 3, 2,
                     [](uint8_t* d, int32_t p, int32_t) {
                         ZelMemZeroWxHInt16_(reinterpret_cast<int16_t*>(d), p / 2, 13, 3);
                     },
                     0});
    for (const FillCase_& c : cases)
    {
        const int32_t pitch = 144;
        // One guard row lies above the block and one below, and the fill starts at the second row.
        // The pitch of 144 also leaves at least 80 guard bytes to the right of the block.
        std::vector<uint8_t> b(pitch * (c.height + 2), 0x77);
        c.fill(b.data() + pitch, pitch, 0x1234A5);
        for (uint32_t r = 0; r < c.height + 2; ++r)
            for (uint32_t x = 0; x < static_cast<uint32_t>(pitch); ++x)
            {
                const bool inside = r >= 1 && r <= c.height && x < c.width * c.sampleBytes;
                // Picks the byte of the expected sample that belongs at x, low byte first: for
                // 0x34A5, even x expects 0xA5 and odd x 0x34. With one-byte samples the shift is
                // always 0.
                const uint8_t want = !inside ? 0x77 : static_cast<uint8_t>(c.expected >> (8 * (x % c.sampleBytes)));
                ASSERT_EQ(want, b[r * pitch + x]) << c.name << " row " << r << " byte " << x;
            }
    }
}

/* Calls a kernel on every one of its forms. */
template <typename Kernel, typename Call>
void ForEachForm_(const ZelVideoKernelForms<Kernel>& forms, Call call)
{
    // A form runs only if all the feature bits it needs are present, since executing an
    // unsupported instruction would end the process. A form needing bits 110 is passed over when
    // the processor has only 010. An assertion that fails inside call leaves that call alone, so
    // the remaining forms still run.
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    call(forms.portable, "C");
    for (uint32_t i = 0; i < forms.variantCount; ++i)
        if ((forms.variants[i].features & features) == forms.variants[i].features)
            call(forms.variants[i].function, forms.variants[i].form);
}

/* Counts the bytes that differ from the fill pattern 0xA5. */
size_t Touched_(const std::vector<uint8_t>& bytes)
{
    // A written 0xA5 looks untouched, so callers that count must write other values.
    size_t n = 0;
    for (uint8_t b : bytes)
        n += b != 0xA5;
    return n;
}

TEST_F(ZelVideoKernels, FillsUseTheLowBitsOfTheValue)
{
    ForEachForm_(ZelMemSet8x8_Forms, [](ZelMemSetBlockKernel* k, const char* form) {
        std::vector<uint8_t> b(8 * 20, 0xA5);
        k(b.data(), 20, 0x1FF);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 20; ++c)
                ASSERT_EQ(c < 8 ? 0xFF : 0xA5, b[r * 20 + c]) << form;
    });
    // 0x12345 must be cut to 0x2345. A conversion that saturated would store 0x7FFF instead.
    // Columns 8 to 11 lie beyond the block and keep their 7.
    ForEachForm_(ZelMemSet8x8Int16_Forms, [](ZelMemSetBlockInt16Kernel* k, const char* form) {
        std::vector<int16_t> b(8 * 12, 7);
        k(b.data(), 12, 0x12345);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 12; ++c)
                ASSERT_EQ(c < 8 ? 0x2345 : 7, b[r * 12 + c]) << form;
    });
}

/* Sizes from the edge cases: exact counts of bytes written by every form. */
TEST_F(ZelVideoKernels, GeneralSizesWriteExactlyTheirBytes)
{
    ForEachForm_(ZelMemSetWxH_Forms, [](ZelMemSetWxHKernel* k, const char* form) {
        std::vector<uint8_t> b(400, 0xA5);
        k(b.data(), 20, 3, 5, 0);
        EXPECT_EQ(15u, Touched_(b)) << form;
        std::vector<uint8_t> c(400, 0xA5);
        k(c.data(), 20, 16, 16, 0x11);
        EXPECT_EQ(256u, Touched_(c)) << form;
        k(c.data(), 20, 0, 9, 0x22);
        k(c.data(), 20, 9, 0, 0x22);
        EXPECT_EQ(256u, Touched_(c)) << form << " wrote for an empty shape";
    });
    ForEachForm_(ZelMemZero_Forms, [](ZelMemZeroKernel* k, const char* form) {
        std::vector<uint8_t> b(64, 0xA5);
        // An odd start and length: bytes 3 to 19 are cleared. The exact count together with both
        // end bytes pins the range down.
        k(b.data() + 3, 17);
        EXPECT_EQ(17u, Touched_(b)) << form;
        EXPECT_EQ(0, b[3]);
        EXPECT_EQ(0, b[19]);
        k(b.data() + 40, 0);
        EXPECT_EQ(17u, Touched_(b)) << form;
    });
    ForEachForm_(ZelImagePadLeftOrRight_Forms, [](ZelImagePadLeftOrRightKernel* k, const char* form) {
        std::vector<uint8_t> b(3 * 48, 0xA5);
        // Column 0 holds the edge samples 1, 2 and 3, one per row. They already differ from the
        // pattern, so the count is 3 before any padding.
        for (int r = 0; r < 3; ++r)
            b[r * 48] = static_cast<uint8_t>(r + 1);
        k(b.data(), b.data() + 1, 48, 0, 3);
        k(b.data(), b.data() + 1, 48, 35, 0);
        EXPECT_EQ(3u, Touched_(b)) << form;
        // Each row's edge sample is repeated into the 35 bytes after it, so columns 0 to 35 hold r
        // + 1 and column 36 is the first that must survive.
        k(b.data(), b.data() + 1, 48, 35, 3);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 48; ++c)
                ASSERT_EQ(c <= 35 ? r + 1 : 0xA5, b[r * 48 + c]) << form << " row " << r << " column " << c;
    });
    ForEachForm_(ZelImagePadTopOrBottom_Forms, [](ZelImagePadTopOrBottomKernel* k, const char* form) {
        Picture_ row(130, 1);
        std::vector<uint8_t> b(3 * 140, 0xA5);
        k(row.bytes.data(), b.data(), 140, 130, 0);
        EXPECT_EQ(0u, Touched_(b)) << form;
        // The single source row of 130 bytes is repeated into three rows at pitch 140; the byte
        // just after each copy shows whether a form ran too far.
        k(row.bytes.data(), b.data(), 140, 130, 3);
        for (int r = 0; r < 3; ++r)
        {
            ASSERT_EQ(0, memcmp(row.bytes.data(), &b[r * 140], 130)) << form;
            ASSERT_EQ(0xA5, b[r * 140 + 130]) << form;
        }
    });
    std::vector<uint8_t> b(400, 0xA5);
    ZelCopyWxH_(b.data() + 200, 10, b.data(), 10, 0, 5);
    ZelCopyWxH_(b.data() + 200, 10, b.data(), 10, 5, 0);
    ZelMemZeroWxH_(b.data(), 10, 0, 5);
    ZelMemZeroWxH_(b.data(), 10, 5, 0);
    std::vector<int16_t> first(40, 5), second(40, 5);
    ZelMemZeroWxHInt16Dual_(first.data(), second.data(), 8, 8, 0);
    EXPECT_EQ(0u, Touched_(b));
    EXPECT_EQ(std::vector<int16_t>(40, 5), first);
    EXPECT_EQ(std::vector<int16_t>(40, 5), second);
    // Clears 3 samples in each of 2 rows at pitch 8, in both buffers: indices 0 to 2 and 8 to 10
    // become 0, while 3 to 7 and everything from 11 on stay 5.
    ZelMemZeroWxHInt16Dual_(first.data(), second.data(), 8, 3, 2);
    for (int i = 0; i < 40; ++i)
    {
        const int16_t want = (i < 8 + 3 && (i < 3 || i >= 8)) ? 0 : 5;
        ASSERT_EQ(want, first[i]) << i;
        ASSERT_EQ(want, second[i]) << i;
    }
}

/* A 2 x 2 picture extended by 2 on every side, left and right margins first, then top and bottom. */
TEST_F(ZelVideoKernels, PaddingAPictureGivesEveryMarginItsNearestSample)
{
    // The nesting pairs each supported left/right form with each supported top/bottom form, since
    // the second kernel works on what the first one wrote.
    ForEachForm_(ZelImagePadLeftOrRight_Forms, [](ZelImagePadLeftOrRightKernel* lr, const char* form) {
        ForEachForm_(ZelImagePadTopOrBottom_Forms, [&](ZelImagePadTopOrBottomKernel* tb, const char* form2) {
            const int m = 2, w = 2, h = 2, pitch = w + 2 * m;
            std::vector<uint8_t> b(pitch * (h + 2 * m), 0);
            // The pitch is 6, so the picture's first sample sits at byte 2 * 6 + 2 = 14 of 36.
            uint8_t* p = b.data() + m * pitch + m;
            p[0] = 10;
            p[1] = 20;
            p[pitch] = 30;
            p[pitch + 1] = 40;
            lr(p, p - m, pitch, m, h);
            lr(p + w - 1, p + w, pitch, m, h);
            // Copies the full pitch, side margins included, which is how the corners get their
            // values. The side margins must therefore be filled first; otherwise the corners would
            // be copied from zeros.
            tb(p - m, p - m - m * pitch, pitch, pitch, m);
            tb(p - m + (h - 1) * pitch, p - m + h * pitch, pitch, pitch, m);
            for (int r = 0; r < h + 2 * m; ++r)
                for (int c = 0; c < pitch; ++c)
                {
                    // Clamps the position to the picture. Row 5, column 0 gives picture row 1,
                    // column 0, so that corner must hold 30.
                    const int pr = r < m ? 0 : r >= m + h ? h - 1 : r - m;
                    const int pc = c < m ? 0 : c >= m + w ? w - 1 : c - m;
                    ASSERT_EQ(p[pr * pitch + pc], b[r * pitch + c]) << form << "/" << form2 << " at " << r << "," << c;
                }
        });
    });
}

/* Replaces a slot for the life of a test. */
template <typename Kernel>
struct SlotSwap_
{
    Kernel** slot;
    Kernel* saved;
    // The old pointer is saved before the body overwrites the slot.
    SlotSwap_(Kernel** s, Kernel* spy) : slot(s), saved(*s) { *s = spy; }
    // Restoring in the destructor also covers a test that returns early on a failed assertion, so
    // later tests don't meet the spy.
    ~SlotSwap_() { *slot = saved; }
};

// Shared by both spies, so a test must reset it before counting. The spies write nothing, which
// leaves the destination as evidence of whether anything else did the copying.
int spyCalls_ = 0;
void Spy16x16_(const uint8_t*, int32_t, uint8_t*, int32_t)
{
    ++spyCalls_;
}
void SpyInt16_(const int16_t*, int32_t, int16_t*, int32_t)
{
    ++spyCalls_;
}

TEST_F(ZelVideoKernels, DispatchersUseTheSlotsOfListedShapesOnly)
{
    {
        // Both swaps end with this block, so the shapes tested further down run through the real
        // kernels again.
        SlotSwap_<ZelCopyBlockKernel> swap(&ZelCopy16x16_, Spy16x16_);
        SlotSwap_<ZelCopyBlockInt16Kernel> swap16(&ZelCopy16x16Int16_, SpyInt16_);
        spyCalls_ = 0;
        std::vector<uint8_t> src(32 * 32, 1), dst(32 * 32, 0);
        ZelCopyWxHDispatch_(src.data(), 32, dst.data(), 32, 16, 16);
        std::vector<int16_t> s16(32 * 32, 1), d16(32 * 32, 0);
        ZelCopyWxHInt16Dispatch_(s16.data(), 32, d16.data(), 32, 16, 16);
        // One call from each dispatcher. The untouched destination shows that the byte dispatcher
        // didn't copy by another route as well.
        EXPECT_EQ(2, spyCalls_);
        EXPECT_EQ(std::vector<uint8_t>(32 * 32, 0), dst);
    }
    struct Shape
    {
        uint32_t w, h;
    };
    // A mix of shapes: 64 x 32 and 4 x 8 have fixed-size copies, 16 x 4 and 3 x 5 are not among
    // those tested above, and two are empty. All must match the naive loop.
    for (Shape s : {Shape{16, 4}, Shape{3, 5}, Shape{0, 8}, Shape{8, 0}, Shape{64, 32}, Shape{4, 8}})
    {
        // The 8 extra bytes put 4 guard bytes on each side of the destination.
        Picture_ src(70 * 70, 1), got(70 * 70 + 8, 0xA5);
        Picture_ want = got;
        ZelCopyWxHDispatch_(src.bytes.data(), 70, got.bytes.data() + 4, 70, s.w, s.h);
        NaiveCopy_(src.bytes.data(), 70, want.bytes.data() + 4, 70, s.w, s.h);
        ASSERT_EQ(want.bytes, got.bytes) << s.w << "x" << s.h;
    }
    /* 8 x 8 samples are 16 bytes a row; pitches count samples. */
    Picture_ src(2 * 12 * 8, 5), got(2 * 10 * 8 + 8, 0xA5);
    Picture_ want = got;
    ZelCopyWxHInt16Dispatch_(reinterpret_cast<const int16_t*>(src.bytes.data()), 12,
                             reinterpret_cast<int16_t*>(got.bytes.data() + 4), 10, 8, 8);
    // The same copy expressed in bytes: pitches of 12 and 10 samples become 24 and 20, and 8
    // samples become 16. A dispatcher that took its pitches as bytes would place the second row
    // wrongly.
    NaiveCopy_(src.bytes.data(), 24, want.bytes.data() + 4, 20, 16, 8);
    EXPECT_EQ(want.bytes, got.bytes);
}

} // namespace QUILO_UNITY_ID
} // namespace
