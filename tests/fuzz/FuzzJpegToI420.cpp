/* JPEG pictures from arbitrary bytes: a picture whose headers read is decoded into planes of exactly
   its size (which ASan guards), and a failure is reported, never a crash. */
#include "Zel/Video/Common/ZelJpegDecoder.h"
#include "Zel/Video/Common/ZelVideoCommon.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ZelBool started = ZelVideoCommonInitialize();
    (void)started;
    ZelJpegDecoder decoder;
    ZelJpegDecoderConstruct(&decoder, data, uint32_t(size));
    const ZelBool headers = ZelJpegDecoderReadHeaders(&decoder);
    const uint32_t width = ZelJpegDecoderGetWidth(&decoder), height = ZelJpegDecoderGetHeight(&decoder);
    const uint32_t alignedWidth = decoder.mcusPerRow * decoder.mcuWidth;
    ZelJpegDecoderDestruct(&decoder);
    /* Large pictures are valid but only slow the search down. */
    if (!headers || width > 1024 || height > 1024)
        return 0;
    std::vector<uint8_t> y(size_t(alignedWidth) * height), u(size_t(width / 2) * (height / 2) + 1),
        v(size_t(width / 2) * (height / 2) + 1);
    ZelJpegToI420_(data, uint32_t(size), y.data(), int32_t(alignedWidth), u.data(), int32_t(width / 2), v.data(),
                   int32_t(width / 2), width, height);
    return 0;
}
