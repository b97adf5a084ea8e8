/* The VP9 loop filter's passes over a 1280x720 picture at filter levels 8, 32 and 63, through each
   form of the edge slots this processor runs (the dual slots keep the selected form), named
   "LoopFilterFrame/<level>/<form>". The blocks are of mixed sizes, transform sizes and skips, and the
   content is mildly blocky with noise, as a decoded picture is: most lines pass the mask and many are
   flat. Each pass filters a fresh copy of the picture; the copy is not timed. The rate is in frames
   per second. */

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelProcessor.h"
#include "codecs/VP9/ZelVp9BlockInfo.h"
#include "codecs/VP9/ZelVp9CodecCommon.h"
#include "codecs/VP9/ZelVp9DeblockKernels.h"
#include "codecs/VP9/ZelVp9LoopFilter.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string.h>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t kWidth_ = 1280, kHeight_ = 720, kMargin_ = 32;
constexpr uint32_t kColumns_ = kWidth_ / 8, kRows_ = kHeight_ / 8;
constexpr uint32_t kSuperblockColumns_ = (kWidth_ + 63) / 64, kSuperblockRows_ = (kHeight_ + 63) / 64;

/* The three planes with margins, and a view of them for the filter. */
struct Picture_
{
    static constexpr int32_t kLumaStride = kWidth_ + 2 * kMargin_, kChromaStride = kWidth_ / 2 + kMargin_;
    std::vector<uint8_t> y = std::vector<uint8_t>(size_t(kLumaStride) * (kHeight_ + 2 * kMargin_));
    std::vector<uint8_t> u = std::vector<uint8_t>(size_t(kChromaStride) * (kHeight_ / 2 + kMargin_));
    std::vector<uint8_t> v = u;
    ZelPaddedImage View()
    {
        ZelPaddedImage image;
        ZelPaddedImageInitView(&image, kWidth_, kHeight_);
        image.lumaStride = kLumaStride;
        image.chromaStride = kChromaStride;
        image.luma = y.data() + size_t(kMargin_) * kLumaStride + kMargin_;
        image.u = u.data() + size_t(kMargin_ / 2) * kChromaStride + kMargin_ / 2;
        image.v = v.data() + size_t(kMargin_ / 2) * kChromaStride + kMargin_ / 2;
        return image;
    }
};

/* Smooth gradients, a small offset per 8x8 block and a little noise. */
void Paint_(Picture_& p, std::mt19937& rng)
{
    auto plane = [&](std::vector<uint8_t>& samples, int32_t stride, uint32_t rows, int base)
    {
        for (uint32_t r = 0; r < rows; ++r)
        {
            int offset = 0;
            for (int32_t c = 0; c < stride; ++c)
            {
                if (c % 8 == 0)
                    offset = static_cast<int>(rng() % 7) - 3;
                const int value =
                    base + static_cast<int>(r / 6 + c / 9) % 80 + offset + static_cast<int>(rng() % 3);
                samples[size_t(r) * stride + c] = static_cast<uint8_t>(value);
            }
        }
    };
    plane(p.y, Picture_::kLumaStride, kHeight_ + 2 * kMargin_, 60);
    plane(p.u, Picture_::kChromaStride, kHeight_ / 2 + kMargin_, 90);
    plane(p.v, Picture_::kChromaStride, kHeight_ / 2 + kMargin_, 120);
}

/* Every superblock split at random into square blocks of 64 down to 8, each with a transform size
   no larger than itself; about a third are skipped inter blocks. */
void Partition_(ZelVp9LoopFilterInfo* info, std::mt19937& rng, uint32_t column, uint32_t row, uint32_t log2)
{
    if (column >= kColumns_ || row >= kRows_)
        return;
    if (log2 > 3 && rng() % 3 != 0)
    {
        const uint32_t half = 1u << (log2 - 4);
        for (uint32_t i = 0; i < 4; ++i)
            Partition_(info, rng, column + (i & 1) * half, row + (i >> 1) * half, log2 - 1);
        return;
    }
    const uint32_t maxTx = log2 - 3;
    const uint32_t tx = rng() % (maxTx + 1), chromaTx = tx == 0 ? 0 : tx - 1;
    const bool skipped = rng() % 3 == 0;
    ZelVp9LoopFilterSetBlockEdges(info, column, row, log2, log2, kColumns_, kRows_, tx, chromaTx, 0,
                                  skipped ? 1 : rng() % 2, skipped ? ZEL_VP9_ZEROMV : ZEL_VP9_NEWMV,
                                  skipped ? 3 : 0xffffffffu);
}

void LoopFilterFrame_(benchmark::State& state, uint8_t level, ZelVp9DeblockEdgeKernel* vertical,
                      ZelVp9DeblockEdgeKernel* horizontal)
{
    ZelVp9LoopFilterInfo info;
    if (ZelVp9LoopFilterInfoConstruct(&info, kColumns_, kRows_, ZelAllocatorGetDefault()) == NULL)
    {
        state.SkipWithError("no memory");
        return;
    }
    ZelVp9FrameHeader header = {};
    header.loopFilterLevel = level;
    ZelVp9LoopFilterFrameInit(&header, info.levels);
    std::mt19937 rng(4);
    for (uint32_t r = 0; r < kRows_; r += 8)
        for (uint32_t c = 0; c < kColumns_; c += 8)
            Partition_(&info, rng, c, r, 6);
    Picture_ source, work;
    Paint_(source, rng);
    ZelPaddedImage image = work.View();
    ZelVp9DeblockEdgeKernel* const selected[2] = {ZelVp9DeblockVerticalEdge_, ZelVp9DeblockHorizontalEdge_};
    ZelVp9DeblockVerticalEdge_ = vertical;
    ZelVp9DeblockHorizontalEdge_ = horizontal;
    for (auto _ : state)
    {
        state.PauseTiming();
        work.y = source.y;
        work.u = source.u;
        work.v = source.v;
        state.ResumeTiming();
        ZelVp9LoopFilterFrame(0, 0, kSuperblockColumns_, kSuperblockRows_, &info, &image, kWidth_, kHeight_);
        benchmark::ClobberMemory();
    }
    ZelVp9DeblockVerticalEdge_ = selected[0];
    ZelVp9DeblockHorizontalEdge_ = selected[1];
    state.SetItemsProcessed(state.iterations());
    ZelVp9LoopFilterInfoDestruct(&info, kRows_, ZelAllocatorGetDefault());
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelVp9CodecCommonInitialize())
        return 1;
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    const auto& vertical = ZelVp9DeblockVerticalEdge_Forms;
    const auto& horizontal = ZelVp9DeblockHorizontalEdge_Forms;
    for (uint8_t level : {8, 32, 63})
        for (uint32_t i = 0; i < vertical.variantCount; ++i)
        {
            if ((vertical.variants[i].features & features) != vertical.variants[i].features)
                continue;
            benchmark::RegisterBenchmark(
                ("LoopFilterFrame/" + std::to_string(level) + "/" + vertical.variants[i].form).c_str(),
                LoopFilterFrame_, level, vertical.variants[i].function, horizontal.variants[i].function)
                ->Unit(benchmark::kMicrosecond);
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZelVp9CodecCommonUninitialize();
    return 0;
}
