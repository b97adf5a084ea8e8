/* 720p 4:2:2 MJPG pictures to I420 planes: our decoder beside libjpeg-turbo's raw (planar YCbCr)
   decode of the same stream, which is what its YUV-planes entry point runs. */
#include "BenchSupport.h"

#include "Zel/Video/Common/ZelJpegDecoder.h"
#include "Zel/Video/Common/ZelVideoCommon.h"

#include <math.h>
#include <stdlib.h>

#include <jpeglib.h>

#include <vector>

namespace
{

// With 4:2:2 sampling a JPEG coding unit covers 16 x 8 pixels, so the picture is exactly 80 by 90
// units. The raw decode writes whole blocks, and at this size none reach past a row or the last
// line.
constexpr int kWidth_ = 1280, kHeight_ = 720;

std::vector<uint8_t> Mjpg_()
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = NULL;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one with malloc and may replace it as the data grows.
    // The pointer and size are final only after jpeg_finish_compress, and the caller has to free
    // the buffer.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kWidth_, c.image_height = kHeight_, c.input_components = 3, c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    // Must follow jpeg_set_defaults, which sets luma to 2 x 2 sampling. A vertical factor of 1
    // keeps chroma at full height, giving 4:2:2.
    c.comp_info[0].h_samp_factor = 2, c.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(kWidth_ * 3);
    while (c.next_scanline < c.image_height)
    {
        for (int x = 0; x < kWidth_; ++x)
        {
            // Red is a smooth wave between 28 and 228, green a ramp that wraps at 256, and blue a
            // checker of 9 x 7 pixel cells, so blocks hold both gentle and sharp content.
            row[size_t(x) * 3] = uint8_t(128 + 100 * sin(x * 0.05 + c.next_scanline * 0.02));
            row[size_t(x) * 3 + 1] = uint8_t((x + c.next_scanline) & 0xFF);
            row[size_t(x) * 3 + 2] = uint8_t(((x / 9 + c.next_scanline / 7) & 1) ? 200 : 40);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> jpeg(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return jpeg;
}

const std::vector<uint8_t>& Stream_()
{
    // Encoded once, on first use, so both decoders get the same bytes.
    static const std::vector<uint8_t> stream = Mjpg_();
    return stream;
}

void Zel_(benchmark::State& state)
{
    const std::vector<uint8_t>& jpeg = Stream_();
    // I420 halves chroma in both directions, so each chroma plane is a quarter of luma and the
    // 4:2:2 source loses half its chroma rows.
    std::vector<uint8_t> y(kWidth_ * kHeight_), u(kWidth_ * kHeight_ / 4), v(kWidth_ * kHeight_ / 4);
    for (auto _ : state)
        if (!ZelJpegToI420_(jpeg.data(), uint32_t(jpeg.size()), y.data(), kWidth_, u.data(), kWidth_ / 2, v.data(),
                            kWidth_ / 2, kWidth_, kHeight_))
            state.SkipWithError("decode failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth_ * kHeight_ * 3 / 2);
}

void Ref_(benchmark::State& state)
{
    const std::vector<uint8_t>& jpeg = Stream_();
    // Chroma keeps all 720 rows here, because raw output has the stream's own 4:2:2 sampling.
    std::vector<uint8_t> y(kWidth_ * kHeight_), u(kWidth_ / 2 * kHeight_), v(kWidth_ / 2 * kHeight_);
    for (auto _ : state)
    {
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, jpeg.data(), jpeg.size());
        jpeg_read_header(&d, TRUE);
        // Has to be set between jpeg_read_header, which fills in the defaults, and
        // jpeg_start_decompress, which fixes the output mode.
        d.raw_data_out = TRUE;
        d.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&d);
        // Each raw read delivers one row of coding units, 8 lines for this sampling, and advances
        // output_scanline by 8. The picture takes 90 reads.
        while (d.output_scanline < d.output_height)
        {
            JSAMPROW yRows[8], uRows[8], vRows[8];
            for (int i = 0; i < 8; ++i)
            {
                const size_t row = std::min<size_t>(d.output_scanline + i, kHeight_ - 1);
                yRows[i] = &y[row * kWidth_], uRows[i] = &u[row * kWidth_ / 2], vRows[i] = &v[row * kWidth_ / 2];
            }
            JSAMPARRAY planes[3] = {yRows, uRows, vRows};
            jpeg_read_raw_data(&d, planes, 8);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
    }
    // Counts the I420 size, 1382400 bytes a picture, just as Zel_ does, so the ratio of the two
    // rates is the ratio of decode times.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth_ * kHeight_ * 3 / 2);
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelVideoCommonInitialize())
        return 1;
    benchmark::RegisterBenchmark("MjpgToI420_720p422/Zel", Zel_);
    benchmark::RegisterBenchmark("MjpgToI420_720p422/Ref", Ref_);
    benchmark::Initialize(&argc, argv);
    // The tags match the last part of the two names registered above.
    bench::RatioReporter reporter("Zel", "Ref", "libjpeg-turbo raw planes");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelVideoCommonUninitialize();
    return 0;
}
