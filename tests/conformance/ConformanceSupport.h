#ifndef TESTS_CONFORMANCE_CONFORMANCESUPPORT_H
#define TESTS_CONFORMANCE_CONFORMANCESUPPORT_H

/* What the decoder conformance suites share: streams that outside encoders make at test time from
   ffmpeg's test source in a temporary directory, and the MD5 of every picture, ours and a reference
   decoder's, compared in order. */

extern "C"
{
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "tests/support/E2eSupport.h"

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace conformance
{

/* A temporary directory for one case's files, removed with everything in it. */
struct TempDir
{
    std::string path = e2e::MakeTempDir("conformance-");
    TempDir() = default;
    ~TempDir() { e2e::RemoveTempDir(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

/* Runs a shell command quietly; true when it succeeded. */
inline bool Run(const std::string& command)
{
    int status = 0;
    e2e::CommandOutput(command + " >/dev/null 2>&1", &status);
    return status == 0;
}

/* The MD5 of rows of samples, hexadecimal, as vpxdec --md5 and ffmpeg's framemd5 write it. */
class Md5
{
  public:
    Md5() : md5_(av_md5_alloc()) { av_md5_init(md5_); }
    ~Md5() { av_free(md5_); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void Rows(const uint8_t* data, ptrdiff_t stride, uint32_t width, uint32_t height)
    {
        for (uint32_t y = 0; y < height; ++y)
            av_md5_update(md5_, data + ptrdiff_t(y) * stride, int(width));
    }
    std::string Hex()
    {
        uint8_t digest[16];
        av_md5_final(md5_, digest);
        char text[33];
        for (int i = 0; i < 16; ++i)
            snprintf(text + 2 * i, 3, "%02x", digest[i]);
        return text;
    }

  private:
    AVMD5* md5_;
};

/* The MD5 of an I420 picture's visible samples. */
inline std::string I420Md5(const uint8_t* y, ptrdiff_t lumaStride, const uint8_t* u, const uint8_t* v,
                           ptrdiff_t chromaStride, uint32_t width, uint32_t height)
{
    Md5 md5;
    md5.Rows(y, lumaStride, width, height);
    md5.Rows(u, chromaStride, (width + 1) / 2, (height + 1) / 2);
    md5.Rows(v, chromaStride, (width + 1) / 2, (height + 1) / 2);
    return md5.Hex();
}

/* One MD5 per picture of raw I420 pictures of one size laid end to end. */
inline std::vector<std::string> I420Md5s(const std::string& raw, uint32_t width, uint32_t height)
{
    const size_t luma = size_t(width) * height, chroma = size_t((width + 1) / 2) * ((height + 1) / 2);
    std::vector<std::string> sums;
    for (size_t at = 0; at + luma + 2 * chroma <= raw.size(); at += luma + 2 * chroma)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(raw.data()) + at;
        sums.push_back(I420Md5(p, width, p + luma, p + luma + chroma, (width + 1) / 2, width, height));
    }
    return sums;
}

/* ffmpeg's moving test source as a Y4M clip in dir, 8-bit 4:2:0 unless told; "" when ffmpeg fails. */
inline std::string MakeClip(const TempDir& dir, uint32_t width, uint32_t height, uint32_t frames,
                            const std::string& pixelFormat = "yuv420p")
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string path = dir / ("clip-" + size + "-" + pixelFormat + ".y4m");
    /* Y4M names no 10-bit format officially. */
    const bool made = Run("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=" + size + ":rate=30 -frames:v " +
                          std::to_string(frames) + " -pix_fmt " + pixelFormat + " -strict -1 " + path);
    return made ? path : std::string();
}

} // namespace conformance

#endif
