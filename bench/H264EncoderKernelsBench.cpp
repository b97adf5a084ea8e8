/* The H.264 encoder's transform and quantisation kernels: every form of each slot beside the slot's
   portable form ("<kernel> <form>/Zel" against ".../Ref"), on residuals of 8-bit samples, and the
   intra 4x4 prediction and block coding kernels on samples; the 4x4 hierarchical search window at
   the search ranges 4 and 8 (items are candidates); the macroblocks per second of the CAVLC
   writer's residual path; and of the intra macroblock searches and 16x16 coding, on textured and on
   smooth samples. */

#include "BenchSupport.h"

#include "codecs/h264enc/ZelH264EncoderCabac.h"
#include "codecs/h264enc/ZelH264EncoderCavlc.h"
#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"
#include "codecs/h264enc/ZelH264EncoderRecon.h"
#include "codecs/h264enc/ZelH264EncoderSei.h"

#include <memory>
#include <string.h>
#include <string>

namespace
{

// Registers timed rows at run time and hands them to Google Benchmark. The registration functions
// only store closures; the kernels run later, inside RunSpecifiedBenchmarks, so a closure holds
// its kernel pointer and sizes by value and builds its sample data at the start of its own run,
// before the timed loop. Kernel and search rows come in pairs, a form ending in "/Zel" and the
// portable form ending in "/Ref", over the same deterministic data. Writer and intra rows have no
// such partner and report macroblocks per second through a counter. The module has to stay
// initialised from before registration until the last row has run.
struct Blocks_
{
    // Input for the kernels that take separate source and destination, which write to work
    // instead. Keeping this array unchanged gives every iteration the same data. Both arrays are
    // aligned to 16 bytes for vector forms that use aligned loads.
    alignas(16) int16_t residual[256];
    alignas(16) int16_t work[256];
    Blocks_()
    {
        // 37 and 61 share no factor, so the pattern runs through all 61 values from -30 to 30
        // before it repeats: i = 0 gives -30, i = 1 gives 7, i = 2 gives 74 % 61 - 30 = -17.
        for (int i = 0; i < 256; ++i)
            residual[i] = int16_t((i * 37) % 61 - 30);
    }
    /* The fused kernels work in place: start each call from the same residual. */
    int16_t* Fresh()
    {
        // The copy of 512 bytes lies inside the timed loop, in the "/Zel" and the "/Ref" row
        // alike, so both rows of an in-place kernel carry the same added cost.
        memcpy(work, residual, sizeof(work));
        return work;
    }
};

// Registers two rows for each variant. values is the number of items one call handles, and call
// adapts the kernel's signature to a Blocks_. The portable form is registered again beside each
// variant, so that every "/Zel" name has a "/Ref" name differing only in its suffix, the two
// strings main gives the reporter.
template <typename Kernel, typename Call>
void RegisterForms_(const ZelVideoKernelForms<Kernel>& forms, int64_t values, Call call)
{
    for (uint32_t v = 0; v < forms.variantCount; ++v)
        for (bool reference : {false, true})
        {
            Kernel* kernel = reference ? forms.portable : forms.variants[v].function;
            const std::string name =
                std::string(forms.name) + " " + forms.variants[v].form + (reference ? "/Ref" : "/Zel");
            // The closure outlives this function, hence the capture by value: kernel, values and
            // call are copied into it, and the reference forms is not used inside.
            benchmark::RegisterBenchmark(name.c_str(),
                                         [=](benchmark::State& state)
                                         {
                                             Blocks_ b;
                                             for (auto _ : state)
                                             {
                                                 call(kernel, b);
                                                 // Makes the compiler treat the kernel's stores as
                                                 // observed. The plain transforms return nothing, so
                                                 // their output in work has no other reader.
                                                 benchmark::ClobberMemory();
                                             }
                                             // Turns calls into items: 1000 iterations of a 4x4
                                             // kernel count as 16000 values, and of an 8x8 kernel
                                             // as 64000, which makes rates comparable across block
                                             // sizes.
                                             state.SetItemsProcessed(state.iterations() * values);
                                         });
        }
}

void RegisterKernels_()
{
    // The lambdas below have empty capture lists yet use qp. That works because it is a const
    // integer with a constant initialiser and is only read by value; making it a run-time value
    // would require capturing it.
    const uint32_t qp = 28;
    // One adapter serves three tables, as their kernels share a signature. The stride is 8 for
    // both block sizes: a 4x4 block takes the first four values of four rows, an 8x8 block the
    // first 64 values without gaps.
    auto quant = [](ZelH264QuantKernel* k, Blocks_& b)
    {
        uint32_t count;
        k(b.residual, 8, b.work, 8, qp, 0, &count);
        benchmark::DoNotOptimize(count);
    };
    RegisterForms_(ZelQuant4x4Forms, 16, quant);
    RegisterForms_(ZelQuant8x8Forms, 64, quant);
    RegisterForms_(ZelTransQuant4x4Forms, 16, quant);
    // With a stride of 4 the sixteen DC values lie next to each other, unlike the blocks above.
    RegisterForms_(ZelQuant4x4DcForms, 16,
                   [](ZelH264QuantDcKernel* k, Blocks_& b)
                   {
                       uint32_t count;
                       k(b.residual, 4, b.work, 4, qp, &count);
                       benchmark::DoNotOptimize(count);
                   });
    auto dc2 = [](ZelH264Quant2x2DcKernel* k, Blocks_& b)
    {
        uint32_t count;
        k(b.residual, b.work, qp, 1, &count);
        benchmark::DoNotOptimize(count);
    };
    RegisterForms_(ZelQuant2x2DcForms, 4, dc2);
    RegisterForms_(ZelTransQuant2x2DcForms, 4, dc2);
    // Eight values are handled in one call, with a count for each of the two chroma planes.
    // Summing the counts keeps both results in use.
    RegisterForms_(ZelTransQuant4x2DcForms, 8,
                   [](ZelH264TransQuant4x2DcKernel* k, Blocks_& b)
                   {
                       uint32_t cb, cr;
                       k(b.residual, b.work, qp, qp, &cb, &cr, 1);
                       benchmark::DoNotOptimize(cb + cr);
                   });
    auto trans = [](ZelH264TransKernel* k, Blocks_& b) { k(b.residual, 8, b.work, 8); };
    RegisterForms_(ZelTrans4x4Forms, 16, trans);
    RegisterForms_(ZelTrans8x8Forms, 64, trans);
    // These kernels overwrite their input with levels, so each call goes through Fresh. Without it
    // the second iteration would transform the levels left by the first and time different data.
    auto luma = [](ZelH264TransQuantLumaKernel* k, Blocks_& b)
    {
        uint8_t cbp;
        benchmark::DoNotOptimize(k(b.Fresh(), qp, 0, &cbp));
    };
    RegisterForms_(ZelTransQuantLuma4x4Forms, 256, luma);
    RegisterForms_(ZelTransQuantLuma8x8Forms, 256, luma);
    // 128 values are the two 8x8 chroma blocks of a 4:2:0 macroblock, the first half of the work
    // array.
    RegisterForms_(ZelTransQuantChroma4x4Forms, 128,
                   [](ZelH264TransQuantChromaKernel* k, Blocks_& b)
                   {
                       uint8_t cb = 0, cr = 0;
                       benchmark::DoNotOptimize(k(b.Fresh(), qp, qp, 0, &cb, &cr));
                   });
    RegisterForms_(ZelZeroCoefChromaForms, 8,
                   [](ZelH264ZeroCoefChromaKernel* k, Blocks_& b)
                   {
                       // Set anew for every call, since the kernel gets its address and may change
                       // it; each iteration thus starts from the same flag and the same
                       // coefficients.
                       uint8_t cbp = 1;
                       k(b.Fresh(), &cbp);
                   });
    /* The intra kernels on 8-bit samples: a block whose residual leaves levels at this QP, and its
       neighbours in a picture of stride 16. */
    static const struct Samples_
    {
        // Static, so that the captureless lambdas below can name it and it still exists when they
        // run. The picture is five rows of 16. The pointer picture + 17 is row 1, column 1, which
        // leaves a row above and a column to the left for the neighbours; the block's last sample,
        // 17 + 3 * 16 + 3 = 68, is inside the 80.
        alignas(16) uint8_t picture[5 * 16], src[16];
        Samples_()
        {
            // Centred on 128, the picture spans 98 to 158 and the source below 93 to 163, so
            // neither wraps in 8 bits. The different multipliers keep the two patterns from
            // matching.
            for (int i = 0; i < 80; ++i)
                picture[i] = uint8_t(128 + (i * 37) % 61 - 30);
            for (int i = 0; i < 16; ++i)
                src[i] = uint8_t(128 + (i * 53) % 71 - 35);
        }
    } samples;
    RegisterForms_(ZelH264ReconIntra4x4_Forms, 16,
                   [](ZelH264ReconIntra4x4Kernel* k, Blocks_& b)
                   {
                       alignas(16) uint8_t rec[16];
                       benchmark::DoNotOptimize(
                           k(samples.src, 4, samples.picture + 17, rec, 4, b.work, 8, qp));
                   });
    // 144 is nine prediction modes times sixteen samples, one SAD for each mode. The work array is
    // lent as scratch bytes.
    RegisterForms_(ZelH264Intra4x4PredSad_Forms, 144,
                   [](ZelH264Intra4x4PredSadKernel* k, Blocks_& b)
                   {
                       uint32_t sads[9];
                       k(samples.src, 4, samples.picture + 17, 16, 15, reinterpret_cast<uint8_t*>(b.work),
                         sads);
                       benchmark::DoNotOptimize(sads[0]);
                   });
}

/* Full windows of the ranges 4 and 8 over a textured reference, lambda of QP 30. */
void RegisterSearch_()
{
    const auto& forms = ZelHmeSearch4x4Window_Forms;
    // A side counts the candidates from -range to +range: 2 * 4 + 1 = 9 and 2 * 8 + 1 = 17.
    for (uint32_t side : {9u, 17u})
        for (uint32_t v = 0; v < forms.variantCount; ++v)
            for (bool reference : {false, true})
            {
                ZelHmeSearch4x4WindowKernel* kernel = reference ? forms.portable : forms.variants[v].function;
                const std::string name = std::string(forms.name) + " " + forms.variants[v].form + " " +
                                         std::to_string(side) + "x" + std::to_string(side) +
                                         (reference ? "/Ref" : "/Zel");
                benchmark::RegisterBenchmark(name.c_str(),
                                             [=](benchmark::State& state)
                                             {
                                                 const int32_t stride = 64;
                                                 // The widest window needs 17 + 3 = 20 rows and
                                                 // columns to hold a 4x4 block at its last candidate,
                                                 // which fits in 24 rows of 64.
                                                 static uint8_t ref[64 * 24];
                                                 uint8_t block[16];
                                                 // The multiplication wraps modulo 2^32, which is
                                                 // defined for unsigned values, and the cast keeps
                                                 // eight bits of the product.
                                                 for (uint32_t i = 0; i < sizeof(ref); ++i)
                                                     ref[i] = uint8_t((i * 2654435761u) >> 13);
                                                 // Copies the block from row 4, column 5 of the
                                                 // reference, so an exact match exists inside both
                                                 // the 9x9 and the 17x17 window. For i = 6 the source
                                                 // is row 5, column 7, index 5 * 64 + 7 = 327.
                                                 for (uint32_t i = 0; i < 16; ++i)
                                                     block[i] = ref[(4 + i / 4) * stride + 5 + i % 4];
                                                 for (auto _ : state)
                                                 {
                                                     // Reset in each iteration, so a call does not begin
                                                     // with the best cost that the previous one found.
                                                     uint32_t cost = UINT32_MAX, index = 0;
                                                     kernel(block, ref, stride, side, side, -8, -8, 10, &cost,
                                                            &index);
                                                     benchmark::DoNotOptimize(index);
                                                 }
                                                 // One item is one candidate position: 81 per call
                                                 // for the small window, 289 for the large one.
                                                 state.SetItemsProcessed(state.iterations() * side * side);
                                             });
            }
}

/* One inter macroblock's levels: 16 luma blocks, chroma AC and DC. */
struct MbLevels_
{
    int16_t levels[256], chroma[128], dc[8];
};

// Obtains realistic levels by running the encoder's own in-place quantisers on the shared residual
// pattern, at QP 20. It goes through the module's kernels, so it must be called after the module
// is initialised; the writers call it from inside their benchmark bodies, before timing.
MbLevels_ MakeMbLevels_()
{
    Blocks_ b;
    MbLevels_ m;
    memcpy(m.levels, b.residual, sizeof(m.levels));
    uint8_t cbp;
    ZelTransQuantLuma4x4(m.levels, 20, 0, &cbp);
    // sizeof(m.chroma) limits the copy to the first 128 of the 256 residual values.
    memcpy(m.chroma, b.residual, sizeof(m.chroma));
    uint8_t cbAc = 0, crAc = 0;
    ZelTransQuantChroma4x4(m.chroma, 20, 20, 0, &cbAc, &crAc);
    // Set by hand to -4 up to 3: the first group of four has no zero, the second is 0, 1, 2, 3, so
    // the DC writer meets both cases.
    for (int k = 0; k < 8; ++k)
        m.dc[k] = int16_t(k - 4);
    return m;
}

/* The residual of one inter macroblock at QP 28 (16 luma blocks, chroma DC and AC) through the CAVLC
   and the CABAC block writers, reported in macroblocks per second. */
void RegisterWriters_()
{
    benchmark::RegisterBenchmark(
        "CAVLC macroblock residual",
        [](benchmark::State& state)
        {
            const MbLevels_ m = MakeMbLevels_();
            const int16_t *levels = m.levels, *chroma = m.chroma, *dc = m.dc;
            static uint8_t data[8192];
            {
                /* The writer builds its code tables on first use. */
                ZelBitstream warm;
                ZelBitstreamConstruct(&warm, data, sizeof(data));
                uint8_t count;
                ZelPutResidualBlockCavlc(&warm, dc, 2, 0, 3, 4, 4, 0, 0, 0, &count, ZEL_FALSE, 0);
            }
            for (auto _ : state)
            {
                ZelBitstream bs;
                // Starting the stream again at the front of the buffer bounds the output to one
                // macroblock per iteration; a stream kept across iterations would run through the
                // 8192 bytes.
                ZelBitstreamConstruct(&bs, data, sizeof(data));
                uint8_t count;
                // The luma levels are stored as four 8x8 blocks of 64 values, each with rows of 8.
                // k / 4 picks the 8x8 block, (k / 2) % 2 its lower half and k % 2 its right half:
                // k = 7 starts at 64 + 32 + 4 = 100.
                for (uint32_t k = 0; k < 16; ++k)
                    ZelPutResidualBlockCavlc(&bs, levels + (k / 4) * 64 + ((k / 2) % 2) * 32 + (k % 2) * 4, 8,
                                             0, 15, 16, 1, 0, 0, 0, &count, ZEL_FALSE, 0);
                for (uint32_t c = 0; c < 2; ++c)
                    ZelPutResidualBlockCavlc(&bs, dc + 4 * c, 2, 0, 3, 4, 4, 0, 0, 0, &count, ZEL_FALSE, 0);
                // Chroma blocks are contiguous, 16 values each, hence the stride of 4. Coding
                // starts at index 1 because the DC values were written separately above.
                for (uint32_t k = 0; k < 8; ++k)
                    ZelPutResidualBlockCavlc(&bs, chroma + 16 * k, 4, 1, 15, 16, 0, 0, 0, 0, &count,
                                             ZEL_FALSE, 0);
                benchmark::DoNotOptimize(bs.bitPos);
            }
            state.counters["macroblocks/s"] =
                benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
        });
    benchmark::RegisterBenchmark(
        "CABAC macroblock residual",
        [](benchmark::State& state)
        {
            const MbLevels_ m = MakeMbLevels_();
            const int16_t *levels = m.levels, *chroma = m.chroma, *dc = m.dc;
            static uint8_t data[8192];
            static ZelCabacCtx contexts[ZEL_CABAC_CONTEXT_COUNT];
            // Done once, ahead of the timed loop. The context states adapt while coding and carry
            // over from one iteration to the next, as they do between the macroblocks of a slice,
            // whereas the stream and the arithmetic coder start anew each time.
            ZelCabacInitContexts_(contexts, 0, 28, 0);
            for (auto _ : state)
            {
                ZelBitstream bs;
                ZelBitstreamConstruct(&bs, data, sizeof(data));
                ZelH264CabacEncoder e;
                ZelCabacInit(&e);
                uint8_t count;
                // cat is the block category that selects the contexts: 2 for luma 4x4, 3 for
                // chroma DC and 4 for chroma AC. The lookup is made for every block and is part of
                // the measured time.
                auto block = [&](uint32_t cat, const int16_t* coefficients, int32_t stride, uint32_t startIdx,
                                 uint32_t endIdx, uint32_t maxNumCoeff)
                {
                    const ZelCabacResidualContexts r = ZelCabacResidualContextsFor(contexts, cat);
                    ZelPutResidualBlockCabac(&e, &bs, r.codedBlockFlag, 1, r.significant, r.last, r.level,
                                             coefficients, stride, startIdx, endIdx, maxNumCoeff, &count);
                };
                for (uint32_t k = 0; k < 16; ++k)
                    block(2, levels + (k / 4) * 64 + ((k / 2) % 2) * 32 + (k % 2) * 4, 8, 0, 15, 16);
                for (uint32_t c = 0; c < 2; ++c)
                    block(3, dc + 4 * c, 2, 0, 3, 4);
                for (uint32_t k = 0; k < 8; ++k)
                    block(4, chroma + 16 * k, 4, 1, 15, 16);
                benchmark::DoNotOptimize(bs.bitPos);
            }
            state.counters["macroblocks/s"] =
                benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
        });
}

/* One macroblock at (16, 16) of a 48x48 picture whose reconstruction around it holds the
   neighbours; textured samples leave AC levels at QP 28, smooth ones mostly DC alone. */
constexpr int32_t kIntraStride_ = 48;

// The smooth source and reconstruction follow the same slope and differ by exactly 1 everywhere:
// at (16, 16) they are 108 and 109. The textured ones use unrelated patterns. Coding writes to
// out, a copy of rec, so the neighbours used for prediction stay as they were.
struct IntraPicture_
{
    alignas(16) uint8_t src[48 * 48], rec[48 * 48], out[48 * 48];
    explicit IntraPicture_(bool textured)
    {
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 48; ++x)
            {
                const int32_t i = y * 48 + x;
                src[i] = uint8_t(textured ? 128 + (i * 37) % 61 - 30 : 100 + x / 3 + y / 5);
                rec[i] = uint8_t(textured ? 128 + (i * 53) % 71 - 35 : 101 + x / 3 + y / 5);
            }
        memcpy(out, rec, sizeof(out));
    }
};

void RegisterIntraMb_()
{
    const uint32_t qp = 28, lambda = 6;
    for (const bool textured : {true, false})
    {
        const std::string kind = textured ? " textured" : " smooth";
        benchmark::RegisterBenchmark(
            ("Intra 16x16 search" + kind).c_str(),
            [=](benchmark::State& state)
            {
                const auto p = std::make_unique<IntraPicture_>(textured);
                alignas(16) uint8_t pred[256];
                // Row 16, column 16: 16 * 48 + 16 = 784. A full macroblock of neighbours surrounds
                // the block on each side.
                const int32_t at = 16 * kIntraStride_ + 16;
                for (auto _ : state)
                {
                    uint32_t cost, mode;
                    ZelH264EncoderIntra16x16Search_(p->src + at, kIntraStride_, p->rec + at, kIntraStride_,
                                                    15, &cost, &mode, pred, 15, ZEL_FALSE);
                    benchmark::DoNotOptimize(cost);
                }
                state.counters["macroblocks/s"] =
                    benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
            });
        benchmark::RegisterBenchmark(
            ("Intra chroma search" + kind).c_str(),
            [=](benchmark::State& state)
            {
                const auto p = std::make_unique<IntraPicture_>(textured);
                const auto work = std::make_unique<ZelH264EncoderMbWork>();
                // The 48-wide plane serves as two 24-wide chroma pictures side by side. Both
                // blocks are at (8, 8) of their half, so the second one is 24 samples further
                // right, in columns 32 to 39, with its left neighbours in column 31.
                const int32_t at = 8 * kIntraStride_ + 8;
                for (auto _ : state)
                {
                    uint32_t mode;
                    benchmark::DoNotOptimize(ZelH264EncoderIntraChromaSearch_(
                        p->src + at, p->src + at + 24, kIntraStride_, p->rec + at, p->rec + at + 24,
                        kIntraStride_, 15, lambda, &mode, work.get()));
                }
                state.counters["macroblocks/s"] =
                    benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
            });
        benchmark::RegisterBenchmark(
            ("Intra 16x16 coding" + kind).c_str(),
            [=](benchmark::State& state)
            {
                const auto p = std::make_unique<IntraPicture_>(textured);
                const auto work = std::make_unique<ZelH264EncoderMbWork>();
                const int32_t at = 16 * kIntraStride_ + 16;
                uint32_t cost, mode;
                // Runs once, untimed, to put the prediction into work->predLuma, which the coding
                // step takes through work. Left out, the value-initialised work would supply a
                // prediction of zeros and quite different residuals.
                ZelH264EncoderIntra16x16Search_(p->src + at, kIntraStride_, p->rec + at, kIntraStride_, 15,
                                                &cost, &mode, work->predLuma, 15, ZEL_FALSE);
                for (auto _ : state)
                {
                    benchmark::DoNotOptimize(ZelH264EncoderReconIntra16x16_(
                        p->src + at, kIntraStride_, p->out + at, kIntraStride_, qp, work.get()));
                    // The reconstruction written to out is not read afterwards, so this keeps its
                    // stores from being treated as dead.
                    benchmark::ClobberMemory();
                }
                state.counters["macroblocks/s"] =
                    benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
            });
    }
}

} // namespace

// Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered by
// then, and the module is released after the last row because the closures call into it. If
// initialisation fails, nothing is registered and the exit code is 1.
int main(int argc, char** argv)
{
    if (!ZelH264EncoderModuleInitialize())
        return 1;
    RegisterKernels_();
    RegisterSearch_();
    RegisterWriters_();
    RegisterIntraMb_();
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Zel", "Ref", "the portable form");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelH264EncoderModuleUninitialize();
    return 0;
}
