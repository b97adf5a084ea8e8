#ifndef CODECS_VP9_TESTS_ZELVP9STREAMMAKER_H
#define CODECS_VP9_TESTS_ZELVP9STREAMMAKER_H

/* Test streams from vpxenc, run at test time on ffmpeg's test source, as the frames of their IVF file. */

#include <fstream>
#include <iterator>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vp9test
{

struct TempDir
{
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/quilo-vp9-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir()
    {
        if (!path.empty())
            (void)system(("rm -rf '" + path + "'").c_str());
    }
};

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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

/* vpxenc's frames for a clip of the given size, with its extra options; empty when a tool fails. */
inline std::vector<std::vector<uint8_t>> MakeVpxencStream(uint32_t width, uint32_t height, uint32_t frames,
                                                          const std::string& options)
{
    TempDir dir;
    if (dir.path.empty())
        return {};
    const std::string clip = dir.path + "/clip.y4m", out = dir.path + "/out.ivf";
    const std::string make = "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=" + std::to_string(width) +
                             "x" + std::to_string(height) + ":rate=30 -frames:v " + std::to_string(frames) +
                             " -pix_fmt yuv420p '" + clip + "'";
    const std::string encode = "vpxenc --quiet --codec=vp9 --ivf " + options + " -o '" + out + "' '" + clip +
                               "' >/dev/null 2>&1";
    if (system(make.c_str()) != 0 || system(encode.c_str()) != 0)
        return {};
    return IvfFrames(ReadFile(out));
}

} // namespace vp9test

#endif
