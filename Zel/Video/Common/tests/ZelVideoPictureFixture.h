#ifndef ZEL_VIDEO_COMMON_TESTS_ZELVIDEOPICTUREFIXTURE_H
#define ZEL_VIDEO_COMMON_TESTS_ZELVIDEOPICTUREFIXTURE_H

#include <cstdint>
#include <random>
#include <vector>

/* A plane inside guard bytes: rows are `pitch` apart with spare bytes at the end of each row and a
   guard row above and below, all holding kGuard until a kernel writes them. */
struct ZelTestPlane
{
    static constexpr uint8_t kGuard = 0xA5;
    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    std::vector<uint8_t> bytes;

    ZelTestPlane() = default;
    ZelTestPlane(uint32_t w, uint32_t h, uint32_t bytesPerSample = 1)
        : width(w), height(h), pitch(static_cast<int32_t>(w * bytesPerSample + 7)),
          bytes(static_cast<size_t>(pitch) * (h + 2), kGuard)
    {
    }
    uint8_t* Data() { return bytes.data() + pitch; }
    const uint8_t* Data() const { return bytes.data() + pitch; }
    uint8_t& At(uint32_t x, uint32_t y) { return Data()[static_cast<size_t>(y) * pitch + x]; }
    uint8_t At(uint32_t x, uint32_t y) const { return Data()[static_cast<size_t>(y) * pitch + x]; }
    void Fill(std::mt19937& rng)
    {
        for (uint32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < pitch - 7; ++x)
                At(static_cast<uint32_t>(x), y) = static_cast<uint8_t>(rng());
    }
    /* Bytes outside the first `rowBytes` x `rows` that no longer hold the guard value. */
    size_t TouchedOutside(uint32_t rowBytes, uint32_t rows) const
    {
        size_t touched = 0;
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            const int64_t offset = static_cast<int64_t>(i) - pitch;
            const int64_t row = offset < 0 ? -1 : offset / pitch, col = offset < 0 ? 0 : offset % pitch;
            const bool inside = row >= 0 && row < rows && col < rowBytes;
            touched += !inside && bytes[i] != kGuard;
        }
        return touched;
    }
};

struct ZelTestI420
{
    ZelTestPlane y, u, v;
    ZelTestI420(uint32_t w, uint32_t h, uint32_t cw, uint32_t ch) : y(w, h), u(cw, ch), v(cw, ch) {}
    void Fill(std::mt19937& rng)
    {
        y.Fill(rng);
        u.Fill(rng);
        v.Fill(rng);
    }
};

#endif
