#include "codecs/VP9/ZelVp9IntraPredict.h"

#include "codecs/VP9/ZelVp9IntraKernels.h"
#include "codecs/VP9/tests/ZelVp9KernelTestSupport.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A reconstruction of distinct samples with the block at (16, 16). */
struct Recon_
{
    static constexpr int32_t kStride = 96;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kStride * 80);
    Recon_()
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>((i * 37 + 11) % 251);
    }
    uint8_t* Block() { return bytes.data() + 16 * kStride + 16; }
};

TEST(ZelVp9IntraPredict, ShortEdgesAreExtendedWithTheirLastSample)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    Recon_ recon;
    const uint8_t* above = recon.Block() - Recon_::kStride;
    struct Case
    {
        const char* name;
        uint32_t log2Size, mode, availableAbove, availableLeft;
        ZelBool aboveRight;
        uint8_t corner; /* 0: the picture's own */
        uint32_t aboveKept;
    } cases[] = {
        {"D45 4x4 above-right, 6 of 8", 2, ZEL_VP9_INTRA_D45, 6, 4, ZEL_TRUE, 0, 6},
        {"D63 4x4 above-right, 5 of 8", 2, ZEL_VP9_INTRA_D63, 5, 4, ZEL_TRUE, 0, 5},
        {"TM 8x8 at the left edge", 3, ZEL_VP9_INTRA_TM, 5, 0, ZEL_FALSE, 129, 5},
        {"D135 8x8, 3 left", 3, ZEL_VP9_INTRA_D135, 8, 3, ZEL_FALSE, 0, 8},
    };
    for (const Case& c : cases)
    {
        const uint32_t n = 1u << c.log2Size;
        uint8_t row[1 + 64];
        uint8_t column[32];
        row[0] = c.corner != 0 ? c.corner : above[-1];
        for (uint32_t i = 0; i < 64; ++i)
            row[1 + i] = above[i < c.aboveKept ? i : c.aboveKept - 1];
        const uint32_t leftKept = c.availableLeft;
        for (uint32_t r = 0; r < n && leftKept != 0; ++r)
            column[r] =
                recon.Block()[static_cast<ptrdiff_t>(r < leftKept ? r : leftKept - 1) * Recon_::kStride - 1];
        uint8_t expected[32 * 32], got[32 * 32];
        memset(got, 0, sizeof(got));
        const uint8_t* left = leftKept != 0 ? column : NULL;
        switch (c.mode)
        {
        case ZEL_VP9_INTRA_D45:
            ZelVp9IntraGetPredD45_4x4_AR(expected, 32, row + 1);
            break;
        case ZEL_VP9_INTRA_D63:
            ZelVp9IntraGetPredD63_4x4_AR(expected, 32, row + 1);
            break;
        case ZEL_VP9_INTRA_TM:
            ZelVp9IntraGetPredTM(expected, 32, n, row + 1, left, 1);
            break;
        default:
            ZelVp9IntraGetPredD135(expected, 32, n, row + 1, left, 1);
            break;
        }
        ZelVp9IntraPredictLimited(got, 32, recon.Block(), Recon_::kStride, c.log2Size, c.availableAbove,
                                  c.availableLeft, c.aboveRight, c.mode);
        for (uint32_t r = 0; r < n; ++r)
            EXPECT_EQ(0, memcmp(expected + 32 * r, got + 32 * r, n)) << c.name << " row " << r;
    }
}

TEST(ZelVp9IntraPredict, EveryModeReadsTheEdgesItIsGiven)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    Recon_ recon;
    const uint8_t* above = recon.Block() - Recon_::kStride;
    const uint8_t* left = recon.Block() - 1;
    for (uint32_t mode = 0; mode < 10; ++mode)
        for (uint32_t edges = 0; edges < 4; ++edges)
        {
            const bool hasAbove = edges & 1, hasLeft = edges & 2;
            uint8_t expected[16 * 16], whole[16 * 16], limited[16 * 16];
            const uint8_t* a = hasAbove ? above : NULL;
            const uint8_t* l = hasLeft ? left : NULL;
            switch (mode)
            {
            case 0:
                ZelVp9IntraGetPredDC(expected, 16, 16, a, l, Recon_::kStride);
                break;
            case 1:
                ZelVp9IntraGetPredV(expected, 16, 16, a);
                break;
            case 2:
                ZelVp9IntraGetPredH(expected, 16, 16, l, Recon_::kStride);
                break;
            case 3:
                ZelVp9IntraGetPredD45(expected, 16, 16, a);
                break;
            case 4:
                ZelVp9IntraGetPredD135(expected, 16, 16, a, l, Recon_::kStride);
                break;
            case 5:
                ZelVp9IntraGetPredD117(expected, 16, 16, a, l, Recon_::kStride);
                break;
            case 6:
                ZelVp9IntraGetPredD153(expected, 16, 16, a, l, Recon_::kStride);
                break;
            case 7:
                ZelVp9IntraGetPredD207(expected, 16, 16, l, Recon_::kStride);
                break;
            case 8:
                ZelVp9IntraGetPredD63(expected, 16, 16, a);
                break;
            default:
                ZelVp9IntraGetPredTM(expected, 16, 16, a, l, Recon_::kStride);
                break;
            }
            ZelVp9IntraPredict(whole, 16, recon.Block(), Recon_::kStride, 4, hasAbove, hasLeft, ZEL_FALSE,
                               mode);
            ZelVp9IntraPredictLimited(limited, 16, recon.Block(), Recon_::kStride, 4, hasAbove ? 64 : 0,
                                      hasLeft ? 64 : 0, ZEL_FALSE, mode);
            EXPECT_EQ(0, memcmp(expected, whole, sizeof(whole))) << "mode " << mode << " edges " << edges;
            EXPECT_EQ(0, memcmp(expected, limited, sizeof(limited))) << "mode " << mode << " edges " << edges;
        }
    /* Modes beyond TM leave the destination alone. */
    uint8_t untouched[16];
    memset(untouched, 7, sizeof(untouched));
    ZelVp9IntraPredict(untouched, 4, recon.Block(), Recon_::kStride, 2, ZEL_TRUE, ZEL_TRUE, ZEL_FALSE, 10);
    for (uint8_t v : untouched)
        EXPECT_EQ(7, v);
}

} // namespace QUILO_UNITY_ID
} // namespace
