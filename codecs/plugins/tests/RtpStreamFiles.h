#ifndef CODECS_PLUGINS_TESTS_RTPSTREAMFILES_H
#define CODECS_PLUGINS_TESTS_RTPSTREAMFILES_H

/* RTP packets through RFC 4571 stream files (GStreamer's rtpstreampay and rtpstreamdepay), which carry
   the same packets a socket would, without a receiver that has to guess when the stream has ended;
   and a scratch folder where the reference programs run. */

#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace plugintest
{

struct RtpPacket
{
    uint16_t sequence;
    uint32_t timestamp;
    bool marker;
    uint8_t payloadType;
    std::string payload;
};

struct Workspace
{
    std::filesystem::path dir;
    Workspace()
    {
        char name[] = "/tmp/quilo-plugins-XXXXXX";
        dir = mkdtemp(name);
    }
    ~Workspace() { std::filesystem::remove_all(dir); }
    std::string Path(const std::string& file) const { return (dir / file).string(); }
    bool Gst(const std::string& pipeline) const
    {
        std::string command = "gst-launch-1.0 -q " + pipeline + " >>" + Path("gst.log") + " 2>&1";
        return std::system(command.c_str()) == 0;
    }
    std::string Log() const
    {
        std::ifstream in(Path("gst.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

/* The raw pictures of a file, frameSize bytes each, read one by one; a short tail is left out. */
inline std::vector<std::string> ReadFrames(const std::string& path, size_t frameSize)
{
    std::vector<std::string> frames;
    std::ifstream in(path, std::ios::binary);
    while (frameSize != 0 && in)
    {
        frames.emplace_back(frameSize, '\0');
        if (!in.read(&frames.back()[0], (std::streamsize)frameSize))
            frames.pop_back();
    }
    return frames;
}

/* The raw pictures of a file one at a time through one buffer, for a file whose pictures are only compared:
   under the sanitizers each picture-sized allocation maps and faults in fresh pages. */
struct FrameReader
{
    std::ifstream in;
    std::string frame;
    size_t count = 0; /* whole pictures in the file */
    FrameReader(const std::string& path, size_t frameSize)
        : in(path, std::ios::binary | std::ios::ate), frame(frameSize, '\0')
    {
        if (in && frameSize != 0)
            count = (size_t)in.tellg() / frameSize;
        in.seekg(0);
    }
    /* The next picture, or null past the last. */
    const std::string* Next()
    {
        return !frame.empty() && in.read(&frame[0], (std::streamsize)frame.size()) ? &frame : nullptr;
    }
};

inline std::vector<int16_t> ReadRaw(const std::string& path)
{
    const std::string bytes = e2e::ReadFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty())
        memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

inline void WriteRtps(const std::string& path, const std::vector<RtpPacket>& packets)
{
    std::ofstream out(path, std::ios::binary);
    for (const RtpPacket& p : packets)
    {
        uint16_t length = (uint16_t)(12 + p.payload.size());
        uint8_t header[14] = {(uint8_t)(length >> 8),
                              (uint8_t)length,
                              0x80,
                              (uint8_t)((p.marker ? 0x80 : 0) | p.payloadType),
                              (uint8_t)(p.sequence >> 8),
                              (uint8_t)p.sequence,
                              (uint8_t)(p.timestamp >> 24),
                              (uint8_t)(p.timestamp >> 16),
                              (uint8_t)(p.timestamp >> 8),
                              (uint8_t)p.timestamp,
                              0x12,
                              0x34,
                              0x56,
                              0x78};
        out.write((const char*)header, sizeof header);
        out.write(p.payload.data(), (std::streamsize)p.payload.size());
    }
}

inline std::vector<RtpPacket> ReadRtps(const std::string& path)
{
    const std::string bytes = e2e::ReadFile(path);
    std::vector<RtpPacket> packets;
    size_t at = 0;
    while (at + 2 <= bytes.size())
    {
        size_t length = (uint8_t)bytes[at] << 8 | (uint8_t)bytes[at + 1];
        const uint8_t* p = (const uint8_t*)bytes.data() + at + 2;
        at += 2 + length;
        if (at > bytes.size() || length < 12)
            break;
        size_t headerLength = 12 + 4 * (p[0] & 0x0F);
        RtpPacket packet;
        packet.marker = p[1] & 0x80;
        packet.payloadType = p[1] & 0x7F;
        packet.sequence = (uint16_t)(p[2] << 8 | p[3]);
        packet.timestamp = (uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7];
        packet.payload.assign((const char*)p + headerLength, length - headerLength);
        packets.push_back(packet);
    }
    return packets;
}

} // namespace plugintest

#endif
