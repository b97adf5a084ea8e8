/* Colour, packed-YUV and I420 scaling kernels beside libyuv and libswscale on the same 720p
   pictures. Runs are named ".../Zel" (ours, through the jump table), ".../Yuv" (libyuv) and
   ".../Sws" (libswscale); two tables follow the report: ours over libyuv, then ours over libswscale.
   Runs named "<kernel>.<form>/Zel" call one form of a kernel directly, each beside its own libyuv run,
   so that every form's ratio is printed. */

#include "BenchSupport.h"

#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/ZelPlaneResampler.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "Zel/Video/Common/ZelVideoPackedYuvKernels.h"
#include "Zel/Video/Common/ZelVideoPlanarKernels.h"

#include <libyuv.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include <functional>
#include <random>
#include <vector>

namespace
{

const int kW_ = 1280, kH_ = 720;

/* One source picture in every layout, and one destination of each. */
struct Pictures_
{
    std::vector<uint8_t> i420, bgra, rgb24, yuy2, nv12, out;
    Pictures_()
        : i420(kW_ * kH_ * 3 / 2), bgra(kW_ * kH_ * 4), rgb24(kW_ * kH_ * 3), yuy2(kW_ * kH_ * 2),
          nv12(kW_ * kH_ * 3 / 2), out(kW_ * kH_ * 4)
    {
        std::mt19937 rng(1);
        for (std::vector<uint8_t>* v : {&i420, &bgra, &rgb24, &yuy2, &nv12})
            for (uint8_t& b : *v)
                b = static_cast<uint8_t>(rng());
    }
    uint8_t* Y(std::vector<uint8_t>& v) { return v.data(); }
    uint8_t* U(std::vector<uint8_t>& v) { return v.data() + kW_ * kH_; }
    uint8_t* V(std::vector<uint8_t>& v) { return v.data() + kW_ * kH_ * 5 / 4; }
};

Pictures_& P_()
{
    static Pictures_ pictures;
    return pictures;
}

void Register_(const std::string& name, int64_t bytes, std::function<void()> run)
{
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        for (auto _ : state)
        {
            run();
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * bytes);
    });
}

void RegisterConversions_()
{
    Pictures_& p = P_();
    const int c = kW_ / 2;
    std::vector<uint8_t>& o = p.out;
    const int64_t frame = kW_ * kH_ * 3 / 2;
    Register_("BGRAToI420/Zel", frame, [&p, &o] {
        ZelBGRAToI420_(p.Y(o), kW_, p.U(o), c, p.V(o), c, p.bgra.data(), kW_ * 4, kW_, kH_, 0);
    });
    Register_("BGRAToI420/Yuv", frame, [&p, &o] {
        libyuv::ARGBToI420(p.bgra.data(), kW_ * 4, p.Y(o), kW_, p.U(o), c, p.V(o), c, kW_, kH_);
    });
    Register_("24BGToI420/Zel", frame, [&p, &o] {
        Zel24BGToI420_(p.Y(o), kW_, p.U(o), c, p.V(o), c, p.rgb24.data(), kW_ * 3, kW_, kH_, 0);
    });
    Register_("24BGToI420/Yuv", frame, [&p, &o] {
        libyuv::RGB24ToI420(p.rgb24.data(), kW_ * 3, p.Y(o), kW_, p.U(o), c, p.V(o), c, kW_, kH_);
    });
    Register_("I420ToBGRA/Zel", frame, [&p, &o] {
        ZelI420ToBGRA_(p.Y(p.i420), kW_, p.U(p.i420), c, p.V(p.i420), c, o.data(), kW_ * 4, kW_, kH_, 0);
    });
    Register_("I420ToBGRA/Yuv", frame, [&p, &o] {
        libyuv::I420ToARGB(p.Y(p.i420), kW_, p.U(p.i420), c, p.V(p.i420), c, o.data(), kW_ * 4, kW_, kH_);
    });
    Register_("YUY2ToI420/Zel", frame, [&p, &o] {
        ZelYUY2ToI420_(p.Y(o), kW_, p.U(o), c, p.V(o), c, p.yuy2.data(), kW_ * 2, kW_, kH_, 0);
    });
    Register_("YUY2ToI420/Yuv", frame, [&p, &o] {
        libyuv::YUY2ToI420(p.yuy2.data(), kW_ * 2, p.Y(o), kW_, p.U(o), c, p.V(o), c, kW_, kH_);
    });
    Register_("I420ToYUY2/Zel", frame, [&p, &o] {
        ZelI420ToYUY2_(p.Y(p.i420), kW_, p.U(p.i420), c, p.V(p.i420), c, o.data(), kW_ * 2, kW_, kH_, 0);
    });
    Register_("I420ToYUY2/Yuv", frame, [&p, &o] {
        libyuv::I420ToYUY2(p.Y(p.i420), kW_, p.U(p.i420), c, p.V(p.i420), c, o.data(), kW_ * 2, kW_, kH_);
    });
    Register_("NV12ToI420/Zel", frame, [&p, &o] {
        ZelNV12ToI420_(p.Y(o), kW_, p.U(o), c, p.V(o), c, p.nv12.data(), p.nv12.data() + kW_ * kH_, kW_, kW_, kH_, 0);
    });
    Register_("NV12ToI420/Yuv", frame, [&p, &o] {
        libyuv::NV12ToI420(p.nv12.data(), kW_, p.nv12.data() + kW_ * kH_, kW_, p.Y(o), kW_, p.U(o), c, p.V(o), c, kW_,
                           kH_);
    });
    Register_("I420Rotate90/Zel", frame, [&p, &o] {
        ZelPlanarRotation_(p.Y(p.i420), kW_, p.Y(o), kH_, kW_, kH_, 90);
        ZelPlanarRotation_(p.U(p.i420), c, p.U(o), kH_ / 2, c, kH_ / 2, 90);
        ZelPlanarRotation_(p.V(p.i420), c, p.V(o), kH_ / 2, c, kH_ / 2, 90);
    });
    Register_("I420Rotate90/Yuv", frame, [&p, &o] {
        libyuv::I420Rotate(p.Y(p.i420), kW_, p.U(p.i420), c, p.V(p.i420), c, p.Y(o), kH_, p.U(o), kH_ / 2, p.V(o),
                           kH_ / 2, kW_, kH_, libyuv::kRotate90);
    });
}

/* Every form of a kernel this processor runs, each as its own ".<form>/Zel" run beside a libyuv run
   (and a libswscale one, where it is given). */
template <typename Kernel>
void RegisterForms_(const std::string& name, const ZelVideoKernelForms<Kernel>& forms,
                    std::function<void(Kernel*)> ours, std::function<void()> reference,
                    std::function<void()> sameKind = nullptr)
{
    const int64_t frame = kW_ * kH_ * 3 / 2;
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    auto registerForm = [&](const std::string& form, Kernel* k)
    {
        Register_(name + "." + form + "/Zel", frame, [ours, k] { ours(k); });
        Register_(name + "." + form + "/Yuv", frame, reference);
        if (sameKind)
            Register_(name + "." + form + "/Sws", frame, sameKind);
    };
    registerForm("C", forms.portable);
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        const ZelVideoKernelVariant<Kernel>& v = forms.variants[i];
        if ((v.features & features) == v.features)
            registerForm(v.form, v.function);
    }
}

/* libswscale scaling one 1280 x 720 plane to a size with a filter of its own. */
std::function<void()> SwsPlane_(int dw, int dh, int flags)
{
    SwsContext* sws =
        sws_getContext(kW_, kH_, AV_PIX_FMT_GRAY8, dw, dh, AV_PIX_FMT_GRAY8, flags, NULL, NULL, NULL);
    return [sws, dw]
    {
        Pictures_& p = P_();
        const uint8_t* src[1] = {p.Y(p.i420)};
        const int srcStride[1] = {kW_};
        uint8_t* dst[1] = {p.out.data()};
        const int dstStride[1] = {dw};
        sws_scale(sws, src, srcStride, 0, kH_, dst, dstStride);
    };
}

void RegisterFormRuns_()
{
    Pictures_& p = P_();
    const int c = kW_ / 2;
    std::vector<uint8_t>& o = p.out;
    RegisterForms_<ZelPackedToI420Kernel>(
        "BGRAToI420", ZelBGRAToI420_Forms,
        [&p, &o](ZelPackedToI420Kernel* k)
        { k(p.Y(o), kW_, p.U(o), c, p.V(o), c, p.bgra.data(), kW_ * 4, kW_, kH_, 0); },
        [&p, &o]
        { libyuv::ARGBToI420(p.bgra.data(), kW_ * 4, p.Y(o), kW_, p.U(o), c, p.V(o), c, kW_, kH_); });
    RegisterForms_<ZelI420ToPackedKernel>(
        "I420ToBGRA", ZelI420ToBGRA_Forms,
        [&p, &o](ZelI420ToPackedKernel* k)
        { k(p.Y(p.i420), kW_, p.U(p.i420), c, p.V(p.i420), c, o.data(), kW_ * 4, kW_, kH_, 0); },
        [&p, &o] {
            libyuv::I420ToARGB(p.Y(p.i420), kW_, p.U(p.i420), c, p.V(p.i420), c, o.data(), kW_ * 4, kW_, kH_);
        });
    RegisterForms_<ZelPackedToI420Kernel>(
        "YUY2ToI420", ZelYUY2ToI420_Forms,
        [&p, &o](ZelPackedToI420Kernel* k)
        { k(p.Y(o), kW_, p.U(o), c, p.V(o), c, p.yuy2.data(), kW_ * 2, kW_, kH_, 0); },
        [&p, &o]
        { libyuv::YUY2ToI420(p.yuy2.data(), kW_ * 2, p.Y(o), kW_, p.U(o), c, p.V(o), c, kW_, kH_); });
    RegisterForms_<ZelI420ToPackedKernel>(
        "I420ToYUY2", ZelI420ToYUY2_Forms,
        [&p, &o](ZelI420ToPackedKernel* k)
        { k(p.Y(p.i420), kW_, p.U(p.i420), c, p.V(p.i420), c, o.data(), kW_ * 2, kW_, kH_, 0); },
        [&p, &o] {
            libyuv::I420ToYUY2(p.Y(p.i420), kW_, p.U(p.i420), c, p.V(p.i420), c, o.data(), kW_ * 2, kW_, kH_);
        });
    RegisterForms_<ZelPackedToI420Kernel>(
        "24BGToI420", Zel24BGToI420_Forms,
        [&p, &o](ZelPackedToI420Kernel* k)
        { k(p.Y(o), kW_, p.U(o), c, p.V(o), c, p.rgb24.data(), kW_ * 3, kW_, kH_, 0); },
        [&p, &o]
        { libyuv::RGB24ToI420(p.rgb24.data(), kW_ * 3, p.Y(o), kW_, p.U(o), c, p.V(o), c, kW_, kH_); });
    RegisterForms_<ZelPlanarRotationKernel>(
        "I420Rotate90", ZelPlanarRotation_Forms,
        [&p, &o](ZelPlanarRotationKernel* k)
        {
            k(p.Y(p.i420), kW_, p.Y(o), kH_, kW_, kH_, 90);
            k(p.U(p.i420), c, p.U(o), kH_ / 2, c, kH_ / 2, 90);
            k(p.V(p.i420), c, p.V(o), kH_ / 2, c, kH_ / 2, 90);
        },
        [&p, &o] {
            libyuv::I420Rotate(p.Y(p.i420), kW_, p.U(p.i420), c, p.V(p.i420), c, p.Y(o), kH_, p.U(o), kH_ / 2,
                               p.V(o), kH_ / 2, kW_, kH_, libyuv::kRotate90);
        });
    /* NV12 spends its time in the chroma deinterlace. */
    RegisterForms_<ZelPlanarUVDeinterlaceKernel>(
        "NV12ChromaToI420", ZelPlanarUVDeinterlace_Forms,
        [&p, &o](ZelPlanarUVDeinterlaceKernel* k)
        { k(p.nv12.data() + kW_ * kH_, kW_, p.U(o), c, p.V(o), c, c, kH_ / 2); },
        [&p, &o] { libyuv::SplitUVPlane(p.nv12.data() + kW_ * kH_, kW_, p.U(o), c, p.V(o), c, c, kH_ / 2); });
}

/* The passes of I420 scaling, form by form, each beside libyuv's plane scaler doing the same pass:
   the 8-tap resamplers for 1280 x 720 to 960 x 540 and the filtered 2:1 reducer for 640 x 360.
   libyuv's nearest kind is a two-tap filter in each: down to half size its box filter gives the
   same pictures as its bilinear one (2 x 2 averages at 2:1), so these rows set 8 taps (4 x 4 for
   the reducer) against 2 (2 x 2). Beside them libswscale runs filters of our kind on the same plane:
   its Lanczos for the 4:3 passes, and for 2:1 its bilinear one, which there spans 4 x 4 taps as our
   reducer does (though separable); it scales both directions in every run, so its rows for the
   one-direction passes include a pass that only copies. */
void RegisterScalingFormRuns_()
{
    Pictures_& p = P_();
    std::vector<uint8_t>& o = p.out;
    /* One phase set of a 4:3 filter whose taps sum to 64; its end taps are zero, which the AVX2
       vertical form skips (the plane resampler's own 4:3 phases have 7 or 8 non-zero taps). */
    static const int8_t kTaps[3 * 8] = {0,  -2, 8,  26, 26, 8,  -2, 0,  0,  -3, 14, 30,
                                        21, 4,  -2, 0,  0,  -2, 4,  21, 30, 14, -3, 0};
    RegisterForms_<ZelResampleKernel>(
        "Resample1280To960Horizontal", ZelResampleGeneralHorizontal_Forms,
        [&p, &o](ZelResampleKernel* k)
        { k(p.Y(p.i420), kW_, kW_, kH_, o.data(), 960, 960, kTaps, 3, 32, 6); },
        [&p, &o]
        { libyuv::ScalePlane(p.Y(p.i420), kW_, kW_, kH_, o.data(), 960, 960, kH_, libyuv::kFilterBilinear); },
        SwsPlane_(960, kH_, SWS_LANCZOS));
    RegisterForms_<ZelResampleKernel>(
        "Resample720To540Vertical", ZelResampleGeneralVertical_Forms,
        [&p, &o](ZelResampleKernel* k)
        { k(p.Y(p.i420), kW_, kW_, kH_, o.data(), kW_, 540, kTaps, 3, 32, 6); },
        [&p, &o]
        { libyuv::ScalePlane(p.Y(p.i420), kW_, kW_, kH_, o.data(), kW_, kW_, 540, libyuv::kFilterBilinear); },
        SwsPlane_(kW_, 540, SWS_LANCZOS));
    RegisterForms_<ZelLpfResizeKernel>(
        "LpfResize1280To640", ZelLpfResizeBlk4To1_Forms,
        [&p, &o](ZelLpfResizeKernel* k)
        { k(p.Y(p.i420), kW_, o.data(), kW_ / 2, kW_ / 2, kH_ / 2, ZEL_FALSE, ZEL_FALSE); },
        [&p, &o] {
            libyuv::ScalePlane(p.Y(p.i420), kW_, kW_, kH_, o.data(), kW_ / 2, kW_ / 2, kH_ / 2,
                               libyuv::kFilterBox);
        },
        SwsPlane_(kW_ / 2, kH_ / 2, SWS_BILINEAR));
}

/* I420 scaling: ours through the plane resampler (or the 2:1 reducer), libyuv's box filter (its
   bilinear one down to half size) and libswscale's Lanczos, the same kind as ours. */
void RegisterScaling_(int dw, int dh)
{
    Pictures_& p = P_();
    const std::string name = "ScaleI420_" + std::to_string(dw) + "x" + std::to_string(dh);
    const int64_t frame = kW_ * kH_ * 3 / 2;
    const int c = kW_ / 2, dc = dw / 2;
    Register_(name + "/Zel", frame, [&p, dw, dh, dc] {
        ZelI420ScalePlanes_(p.Y(p.i420), kW_, p.U(p.i420), c, p.V(p.i420), c, kW_, kH_, p.out.data(), dw,
                            p.out.data() + dw * dh, dc, p.out.data() + dw * dh * 5 / 4, dc, dw, dh,
                            ZelAllocatorGetDefault());
    });
    Register_(name + "/Yuv", frame, [&p, dw, dh, dc] {
        libyuv::I420Scale(p.Y(p.i420), kW_, p.U(p.i420), c, p.V(p.i420), c, kW_, kH_, p.out.data(), dw,
                          p.out.data() + dw * dh, dc, p.out.data() + dw * dh * 5 / 4, dc, dw, dh, libyuv::kFilterBox);
    });
    SwsContext* sws = sws_getContext(kW_, kH_, AV_PIX_FMT_YUV420P, dw, dh, AV_PIX_FMT_YUV420P, SWS_LANCZOS, NULL, NULL,
                                     NULL);
    Register_(name + "/Sws", frame, [&p, dw, dh, dc, sws] {
        const uint8_t* src[3] = {p.Y(p.i420), p.U(p.i420), p.V(p.i420)};
        const int srcStride[3] = {kW_, c, c};
        uint8_t* dst[3] = {p.out.data(), p.out.data() + dw * dh, p.out.data() + dw * dh * 5 / 4};
        const int dstStride[3] = {dw, dc, dc};
        sws_scale(sws, src, srcStride, 0, kH_, dst, dstStride);
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelVideoCommonInitialize())
        return 1;
    RegisterConversions_();
    RegisterFormRuns_();
    RegisterScalingFormRuns_();
    RegisterScaling_(960, 540);
    RegisterScaling_(640, 360);
    RegisterScaling_(1920, 1080);
    benchmark::Initialize(&argc, argv);
    {
        bench::RatioReporter reporter("Zel", "Yuv", "libyuv");
        benchmark::RunSpecifiedBenchmarks(&reporter, "/(Zel|Yuv)$");
    }
    {
        bench::RatioReporter reporter("Zel", "Sws", "libswscale");
        benchmark::RunSpecifiedBenchmarks(&reporter, "^(ScaleI420|Resample|LpfResize).*/(Zel|Sws)$");
    }
    benchmark::Shutdown();
    ZelVideoCommonUninitialize();
    return 0;
}
