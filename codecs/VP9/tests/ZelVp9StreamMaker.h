#ifndef CODECS_VP9_TESTS_ZELVP9STREAMMAKER_H
#define CODECS_VP9_TESTS_ZELVP9STREAMMAKER_H

/* Test streams from vpxenc, run at test time on ffmpeg's test source through a pipe, as the frames of
   their IVF file. */

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace vp9test
{

/* The frames of an IVF file (32-byte file header, then a 12-byte header before each frame). */
inline std::vector<std::vector<uint8_t>> IvfFrames(const std::vector<uint8_t>& ivf)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t pos = 32;
    while (pos + 12 <= ivf.size())
    {
        size_t size = ivf[pos] | ivf[pos + 1] << 8 | ivf[pos + 2] << 16 | size_t(ivf[pos + 3]) << 24;
        pos += 12;
        if (size > ivf.size() - pos)
            break;
        frames.emplace_back(ivf.begin() + ptrdiff_t(pos), ivf.begin() + ptrdiff_t(pos + size));
        pos += size;
    }
    return frames;
}

/* Everything a command writes to its standard output; false when it cannot start or fails. */
inline bool ReadCommand(const std::string& command, std::vector<uint8_t>* out)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    out->clear();
    uint8_t chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;)
        out->insert(out->end(), chunk, chunk + n);
    return pclose(pipe) == 0;
}

/* vpxenc's frames for a clip of the given size, with its extra options; empty when a tool fails. */
inline std::vector<std::vector<uint8_t>> MakeVpxencStream(uint32_t width, uint32_t height, uint32_t frames,
                                                          const std::string& options)
{
    const std::string command =
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
        std::to_string(height) + ":rate=30 -frames:v " + std::to_string(frames) +
        " -pix_fmt yuv420p -f yuv4mpegpipe - | vpxenc --quiet --codec=vp9 --ivf " + options +
        " -o - - 2>/dev/null";
    std::vector<uint8_t> ivf;
    if (!ReadCommand(command, &ivf))
        return {};
    return IvfFrames(ivf);
}

/* Sets render_and_frame_size_different in a profile-0 key frame whose colour space is not sRGB and
   inserts the render size after it: 32 bits keep the rest of the header byte-aligned as it was. */
inline std::vector<uint8_t> WithRenderSize(const std::vector<uint8_t>& key, uint32_t width, uint32_t height)
{
    const size_t flagBit = 8 + 24 + 3 + 1 + 32;
    std::vector<uint8_t> bits;
    for (size_t i = 0; i < key.size() * 8; ++i)
        bits.push_back((key[i / 8] >> (7 - i % 8)) & 1);
    bits[flagBit] = 1;
    std::vector<uint8_t> size;
    for (uint32_t v : {width - 1, height - 1})
        for (int b = 15; b >= 0; --b)
            size.push_back((v >> b) & 1);
    bits.insert(bits.begin() + ptrdiff_t(flagBit + 1), size.begin(), size.end());
    std::vector<uint8_t> out(bits.size() / 8);
    for (size_t i = 0; i < out.size() * 8; ++i)
        out[i / 8] |= uint8_t(bits[i] << (7 - i % 8));
    return out;
}

} // namespace vp9test

#endif
