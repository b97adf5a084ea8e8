#ifndef CODECS_H264_TESTS_H264DECODERDRIVER_H
#define CODECS_H264_TESTS_H264DECODERDRIVER_H

/* Drives the decoder as the plug-in does: one NAL unit per call (or whole access units with Annex B
   on), then GetVideoFrame until it has nothing new; and ffmpeg's frame MD5s of the same stream.
   Link: libavutil. */

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelH264DecoderDecode.h"
#include "codecs/H264/ZelH264DecoderModule.h"
#include "codecs/H264/ZelH264DecoderOutput.h"
#include "codecs/H264/tests/H264StreamMaker.h"

extern "C"
{
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdio.h>
#include <string>
#include <vector>

namespace h264test
{

struct NalUnit
{
    std::vector<uint8_t> bytes; /* without the start code */
    uint8_t type;
    uint8_t temporalId; /* of an SVC header (types 14, 20), else 0 */
    bool hasExtension;
};

inline std::vector<NalUnit> SplitAnnexB(const std::vector<uint8_t>& s)
{
    std::vector<NalUnit> units;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
        {
            starts.push_back(i + 3);
            i += 2;
        }
    for (size_t k = 0; k < starts.size(); ++k)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0)
            --end;
        NalUnit u;
        u.bytes.assign(s.begin() + long(starts[k]), s.begin() + long(end));
        if (u.bytes.empty())
            continue;
        u.type = u.bytes[0] & 31;
        u.hasExtension = (u.type == 14 || u.type == 20) && u.bytes.size() > 3;
        u.temporalId = u.hasExtension ? uint8_t(u.bytes[3] >> 5) : 0;
        units.push_back(u);
    }
    return units;
}

/* Access units: a new one starts at a parameter set, SEI, delimiter or prefix after a slice, or at a
   base slice whose first_mb_in_slice is 0 after a slice. */
inline std::vector<std::vector<NalUnit>> GroupAccessUnits(const std::vector<NalUnit>& units)
{
    std::vector<std::vector<NalUnit>> out;
    bool afterSlice = true;
    for (const NalUnit& u : units)
    {
        const bool slice = u.type == 1 || u.type == 5;
        const bool starts = slice ? (afterSlice && u.bytes.size() > 1 && (u.bytes[1] & 0x80))
                                  : (u.type != 20 && afterSlice);
        if (starts || out.empty())
            out.emplace_back();
        out.back().push_back(u);
        afterSlice = slice || u.type == 20;
    }
    return out;
}

inline std::vector<std::vector<uint8_t>> AccessUnitsAnnexB(const std::vector<NalUnit>& units)
{
    std::vector<std::vector<uint8_t>> out;
    for (const std::vector<NalUnit>& au : GroupAccessUnits(units))
    {
        out.emplace_back();
        for (const NalUnit& u : au)
        {
            static const uint8_t kStart[4] = {0, 0, 0, 1};
            out.back().insert(out.back().end(), kStart, kStart + 4);
            out.back().insert(out.back().end(), u.bytes.begin(), u.bytes.end());
        }
    }
    return out;
}

inline std::string Md5Hex(const uint8_t* digest)
{
    char text[33];
    for (int i = 0; i < 16; ++i)
        snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

inline std::string FrameMd5(const ZelVideoFrame* frame)
{
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    for (uint32_t p = 0; p < 3; ++p)
    {
        const uint8_t* data = ZelVideoFrameGetPlaneData(frame, p);
        const uint32_t w = ZelVideoFrameGetPlaneWidth(frame, p), h = ZelVideoFrameGetPlaneHeight(frame, p);
        const uint32_t pitch = ZelVideoFrameGetPlanePitch(frame, p);
        for (uint32_t y = 0; y < h; ++y)
            av_md5_update(md5, data + size_t(y) * pitch, int(w));
    }
    uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    return Md5Hex(digest);
}

/* A small x264 stream of ffmpeg's test source, or of the lavfi graph source (bytes; empty on failure),
   with ffmpeg's frame MD5s. */
inline std::vector<uint8_t> MakeX264(const TempDir& dir, const std::string& size, int frames,
                                     const char* options, std::vector<std::string>* reference = NULL,
                                     const char* source = NULL);

/* ffmpeg's MD5 of every frame of an Annex B file, in output order; options before the input, outputOptions
   after it. */
inline std::vector<std::string> ReferenceMd5s(const std::string& file, const std::string& options = "",
                                              const std::string& outputOptions = "")
{
    std::vector<std::string> md5s;
    const std::string out = file + ".framemd5";
    if (!RunCommand("ffmpeg -nostdin -y -loglevel error -threads 1 " + options + " -i '" + file + "' " +
                    outputOptions + " -f framemd5 '" + out + "' 2>/dev/null"))
        return md5s;
    FILE* f = fopen(out.c_str(), "r");
    if (f == NULL)
        return md5s;
    char line[512];
    while (fgets(line, sizeof(line), f))
    {
        if (line[0] == '#')
            continue;
        std::string text(line);
        const size_t comma = text.rfind(',');
        if (comma == std::string::npos)
            continue;
        std::string md5 = text.substr(comma + 1);
        while (!md5.empty() && (md5.back() == '\n' || md5.back() == ' ' || md5.back() == '\r'))
            md5.pop_back();
        while (!md5.empty() && md5.front() == ' ')
            md5.erase(0, 1);
        md5s.push_back(md5);
    }
    fclose(f);
    return md5s;
}

inline std::vector<uint8_t> MakeX264(const TempDir& dir, const std::string& size, int frames,
                                     const char* options, std::vector<std::string>* reference,
                                     const char* source)
{
    const std::string input = source != NULL ? std::string("'") + source + "'"
                                             : "testsrc=size=" + size + ":rate=25 -vf fade=in:0:4";
    /* Named by what makes it, so that one directory can hold several. */
    const std::string file =
        dir.path + "/x264-" + size + "-" +
        std::to_string(std::hash<std::string>()(input + options + std::to_string(frames))) + ".h264";
    if (!RunCommand("ffmpeg -nostdin -y -loglevel error -f lavfi -i " + input + " -frames:v " +
                    std::to_string(frames) + " -pix_fmt yuv420p -c:v libx264 " + options + " -f h264 '" +
                    file + "'"))
        return {};
    if (reference != NULL)
        *reference = ReferenceMd5s(file);
    return ReadFile(file);
}

/* A suite whose streams are made once per test program, kept by name in a scratch directory. */
template <typename Stream>
class StreamSuite : public testing::Test
{
  protected:
    static inline TempDir* dir_ = NULL;
    static inline std::map<std::string, Stream>* streams_ = NULL;

    static void OpenStreams_()
    {
        dir_ = new TempDir;
        streams_ = new std::map<std::string, Stream>;
    }
    static void TearDownTestSuite()
    {
        delete streams_;
        delete dir_;
        streams_ = NULL;
        dir_ = NULL;
    }
};

struct DecoderDriver
{
    ZelH264Decoder decoder;
    bool ok = false;
    uint32_t topLayer = 0; /* the layer GetVideoFrame asks for */
    std::vector<std::string> md5s;
    std::vector<bool> shown; /* per picture of md5s: to be shown, and not concealed */
    std::vector<std::vector<uint8_t>> pictures; /* packed I420, when keepPictures */
    bool keepPictures = false;
    std::vector<uint32_t> results; /* non-zero Decode results of units other than SEI (49 is normal there) */

    DecoderDriver(uint32_t layers, uint32_t loopMode, bool annexB = false, uint32_t threads = 16)
    {
        ZelH264DecoderModuleInitialize();
        ZelH264DecCfg cfg;
        ZelH264DecCfgConstruct(&cfg);
        cfg.maxThreads = threads;
        cfg.maxSLyrs = layers;
        cfg.decLoopMode = loopMode;
        cfg.annexB = annexB ? 1 : 0;
        ok = ZelH264DecoderConstruct(&decoder, &cfg, ZelMallocAllocatorGetDefault()) != NULL;
        topLayer = layers - 1;
    }
    ~DecoderDriver()
    {
        if (ok)
            ZelH264DecoderDestruct(&decoder);
    }

    /* complete: the layers of the access unit complete after this unit, as Decode tells it. */
    uint32_t Decode(const uint8_t* data, size_t size, uint8_t tl0, uint32_t timestamp, uint32_t* complete = NULL)
    {
        ZelDataBuffer buffer;
        memset(&buffer, 0, sizeof(buffer));
        buffer.data = const_cast<uint8_t*>(data);
        buffer.size = uint32_t(size);
        uint32_t layers = 0;
        const uint32_t r = ZelH264DecoderDecode(&decoder, &buffer, tl0, timestamp, &layers);
        if (complete != NULL)
            *complete = layers;
        if (r != 0)
            results.push_back(r);
        return r;
    }

    /* Fetches layer's next picture and answers whether the call succeeded with it marked concealed. */
    bool FetchConcealed(uint32_t layer)
    {
        ZelVideoFrame frame;
        ZelVideoFrameConstructDefault(&frame, ZelMallocAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        uint8_t more = 0;
        const uint32_t r = ZelH264DecoderGetVideoFrame(&decoder, layer, &frame, &info, &more);
        ZelVideoFrameDestruct(&frame);
        return r == 0 && info.concealed == 1;
    }

    void Drain()
    {
        for (;;)
        {
            ZelVideoFrame frame;
            ZelVideoFrameConstructDefault(&frame, ZelMallocAllocatorGetDefault());
            ZelDecodedImageInfo info;
            ZelDecodedImageInfoConstructDefault(&info);
            uint8_t more = 0;
            const uint32_t r = ZelH264DecoderGetVideoFrame(&decoder, topLayer, &frame, &info, &more);
            if (r == 0)
            {
                md5s.push_back(FrameMd5(&frame));
                shown.push_back(info.display && !info.concealed);
                if (keepPictures)
                {
                    std::vector<uint8_t> packed;
                    for (uint32_t p = 0; p < 3; ++p)
                    {
                        const uint8_t* data = ZelVideoFrameGetPlaneData(&frame, p);
                        const uint32_t w = ZelVideoFrameGetPlaneWidth(&frame, p);
                        for (uint32_t y = 0; y < ZelVideoFrameGetPlaneHeight(&frame, p); ++y)
                            packed.insert(packed.end(), data + size_t(y) * ZelVideoFrameGetPlanePitch(&frame, p),
                                          data + size_t(y) * ZelVideoFrameGetPlanePitch(&frame, p) + w);
                    }
                    pictures.push_back(packed);
                }
            }
            ZelVideoFrameDestruct(&frame);
            if (r != 0 || !more)
                break;
        }
    }

    /* One NAL unit a call, TL0 from the prefix's temporal_id (1 without one), the pictures fetched
       after each access unit's last unit; the timestamp from the pictures out so far. */
    void DecodeUnits(const std::vector<NalUnit>& units)
    {
        for (const std::vector<NalUnit>& au : GroupAccessUnits(units))
            DecodeAccessUnit(au);
    }

    void DecodeAccessUnit(const std::vector<NalUnit>& au)
    {
        uint8_t tl0 = 1;
        for (const NalUnit& u : au)
        {
            if (u.hasExtension)
                tl0 = u.temporalId == 0 ? 1 : 0;
            const uint32_t r = Decode(u.bytes.data(), u.bytes.size(), tl0, uint32_t(3000 * md5s.size()));
            if ((u.type == 6 && r != 0) || r == 9)
                results.pop_back();
        }
        Drain();
    }
};

} // namespace h264test

#endif
