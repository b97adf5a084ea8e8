/*
 * Encoding and decoding meet only through Annex B bytes: MakeOpenH264Stream turns raw I420 frames
 * into one byte vector, and DecodeWithOpenH264 cuts such a vector at its start codes and returns
 * packed pictures to compare with. StreamOptions steers the encoder alone. Each function creates
 * and destroys its own codec object, so calls share no codec state, while the raw source frames
 * are cached across calls. Encoding failures come back as an empty stream plus a message; the
 * decoder side has no message and returns whatever pictures it got.
 */
#ifndef CODECS_H264_TESTS_H264STREAMMAKER_H
#define CODECS_H264_TESTS_H264STREAMMAKER_H

/* Test streams from openh264's encoder, run in process on ffmpeg's test source: spatial and
   temporal layers, long-term references, CAVLC or CABAC. Annex B bytes out. Also the scratch
   directory and file helpers that stream tests share. Link: openh264. */

#include <wels/codec_api.h>

#include "tests/support/E2eSupport.h"

#include <fstream>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace h264test
{

// Owns a directory for the lifetime of the object; the destructor removes it with everything in
// it, so copy out what must outlive the scope.
struct TempDir
{
    std::string path;
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, which is why this is a writable array and
        // not a pointer to a literal. On failure path stays empty, and callers can test for that.
        char name[] = "/tmp/quilo-h264-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir()
    {
        if (!path.empty())
            (void)system(("rm -rf '" + path + "'").c_str());
    }
};

/* The whole file, or nothing. */
inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    // The e2e:: qualifier matters: a plain ReadFile here would name this very function.
    const std::string bytes = e2e::ReadFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Replaces an existing file. If the open fails, the stream's fail state makes the write a
    // no-op and the result false.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

inline bool RunCommand(const std::string& command)
{
    return system(command.c_str()) == 0;
}

struct StreamOptions
{
    // Width and height must be even, because the I420 frame arithmetic gives each chroma plane
    // half of both.
    uint32_t width = 176; /* of the top spatial layer; each lower one is half as large */
    uint32_t height = 144;
    uint32_t frames = 30;
    int spatialLayers = 1;
    int temporalLayers = 1;
    bool longTermReferences = false;
    int ltrMarkPeriod = 30;
    bool cabac = false;
    int refFrames = 1;
    uint32_t intraPeriod = 0; /* 0: only the first frame */
    int bitrate = 400000;
    bool threeToTwo = false; /* each lower spatial layer two thirds as large instead */
    unsigned slices = 1;     /* per layer picture */
};

/* The stream, or nothing with *error set. */
inline std::vector<uint8_t> MakeOpenH264Stream(const StreamOptions& o, std::string* error)
{
    // *error must be empty on entry: the frame loop runs only while it is, and a leftover message
    // would also clear the stream at the end.
    std::vector<uint8_t> stream;
    /* ffmpeg's test source, made once a program: most streams share it. */
    const std::string& source = e2e::CommandOutputOnce(
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=" + std::to_string(o.width) + "x" +
        std::to_string(o.height) + ":rate=30 -frames:v " + std::to_string(o.frames) +
        " -pix_fmt yuv420p -f rawvideo - 2>/dev/null");
    if (source.empty())
    {
        *error = "ffmpeg test source";
        return stream;
    }
    // One full-size luma plane plus two quarter-size chroma planes: 176x144 gives 38016 bytes.
    const size_t frameBytes = size_t(o.width) * o.height * 3 / 2;
    if (source.size() < frameBytes * o.frames)
    {
        *error = "short test source";
        return stream;
    }
    ISVCEncoder* encoder = NULL;
    if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == NULL)
    {
        *error = "WelsCreateSVCEncoder";
        return stream;
    }
    int quiet = WELS_LOG_QUIET;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt p;
    // Fills the whole structure, so it has to come before the assignments below.
    encoder->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = int(o.width);
    p.iPicHeight = int(o.height);
    p.iTargetBitrate = o.bitrate;
    p.iRCMode = RC_QUALITY_MODE;
    p.fMaxFrameRate = 30;
    p.iTemporalLayerNum = o.temporalLayers;
    p.iSpatialLayerNum = o.spatialLayers;
    p.iEntropyCodingModeFlag = o.cabac ? 1 : 0;
    p.bEnableLongTermReference = o.longTermReferences;
    p.iLtrMarkPeriod = unsigned(o.ltrMarkPeriod);
    p.uiIntraPeriod = o.intraPeriod;
    p.iNumRefFrame = o.refFrames;
    // With skipping on, rate control could drop frames and the stream would hold fewer pictures
    // than o.frames.
    p.bEnableFrameSkip = false;
    p.iMultipleThreadIdc = 1;
    for (int i = 0; i < o.spatialLayers; ++i)
    {
        SSpatialLayerConfig& layer = p.sSpatialLayers[i];
        int w = int(o.width), h = int(o.height);
        // Layer 0 is the smallest, and the last one keeps the full size. With three layers at
        // 176x144, layer 0 is halved twice to 44x36, layer 1 once to 88x72, and layer 2 not at
        // all.
        for (int k = i; k < o.spatialLayers - 1; ++k)
        {
            w = o.threeToTwo ? w * 2 / 3 : w / 2;
            h = o.threeToTwo ? h * 2 / 3 : h / 2;
        }
        layer.iVideoWidth = w;
        layer.iVideoHeight = h;
        layer.fFrameRate = 30;
        layer.iSpatialBitrate = o.bitrate / o.spatialLayers;
        layer.iMaxSpatialBitrate = o.bitrate;
        layer.sSliceArgument.uiSliceMode = o.slices > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
        layer.sSliceArgument.uiSliceNum = o.slices;
    }
    if (encoder->InitializeExt(&p) != 0)
    {
        *error = "InitializeExt";
        WelsDestroySVCEncoder(encoder);
        return stream;
    }
    for (uint32_t f = 0; f < o.frames && error->empty(); ++f)
    {
        SSourcePicture picture;
        memset(&picture, 0, sizeof(picture));
        // Points into the cached source instead of copying it. The cast only satisfies the
        // non-const pData; writing through it would alter the frames for later streams.
        uint8_t* base = reinterpret_cast<uint8_t*>(const_cast<char*>(source.data())) + f * frameBytes;
        picture.iColorFormat = videoFormatI420;
        picture.iPicWidth = int(o.width);
        picture.iPicHeight = int(o.height);
        picture.iStride[0] = int(o.width);
        picture.iStride[1] = picture.iStride[2] = int(o.width / 2);
        picture.pData[0] = base;
        picture.pData[1] = base + o.width * o.height;
        picture.pData[2] = picture.pData[1] + o.width * o.height / 4;
        // Milliseconds, at about 33 per frame for 30 frames a second.
        picture.uiTimeStamp = (long long)(f)*33;
        SFrameBSInfo info;
        memset(&info, 0, sizeof(info));
        if (encoder->EncodeFrame(&picture, &info) != cmResultSuccess)
        {
            *error = "EncodeFrame";
            break;
        }
        if (info.eFrameType == videoFrameTypeSkip)
            continue;
        for (int l = 0; l < info.iLayerNum; ++l)
        {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            // A layer's NAL units lie back to back in pBsBuf, so the sum of their lengths is the
            // size to copy. The buffer belongs to the encoder, hence the copy before the next
            // EncodeFrame.
            size_t bytes = 0;
            for (int n = 0; n < layer.iNalCount; ++n)
                bytes += size_t(layer.pNalLengthInByte[n]);
            stream.insert(stream.end(), layer.pBsBuf, layer.pBsBuf + bytes);
        }
    }
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
    // A failure partway leaves earlier frames in the stream; dropping them keeps a truncated
    // stream from passing as a good one.
    if (!error->empty())
        stream.clear();
    return stream;
}

/* The top layer of an openh264 stream as openh264's own decoder rebuilds it (packed I420 pictures),
   which matches its encoder's reconstruction: the reference for enhancement layers. */
inline std::vector<std::vector<uint8_t>> DecodeWithOpenH264(const std::vector<uint8_t>& s)
{
    std::vector<std::vector<uint8_t>> pictures;
    ISVCDecoder* decoder = NULL;
    if (WelsCreateDecoder(&decoder) != 0 || decoder == NULL)
        return pictures;
    int quiet = WELS_LOG_QUIET;
    decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam p;
    memset(&p, 0, sizeof(p));
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
    p.uiTargetDqLayer = 255;
    // Concealment is off so that the decoder does not invent content for damaged pictures, which
    // would spoil a reference.
    p.eEcActiveIdc = ERROR_CON_DISABLE;
    if (decoder->Initialize(&p) != 0)
    {
        WelsDestroyDecoder(decoder);
        return pictures;
    }
    // Offsets of the 00 00 01 start codes. With the four-byte form 00 00 00 01, the extra leading
    // zero falls at the end of the previous piece.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
        {
            starts.push_back(i);
            i += 2;
        }
    // The end of the stream serves as a sentinel, so piece k always runs from starts[k] to
    // starts[k + 1]. An empty stream leaves just this entry and no pieces.
    starts.push_back(s.size());
    auto take = [&](uint8_t* planes[3], const SBufferInfo& info)
    {
        // Any other status means this call delivered no picture, and the planes must not be read.
        if (info.iBufferStatus != 1)
            return;
        const int w = info.UsrData.sSystemBuffer.iWidth, h = info.UsrData.sSystemBuffer.iHeight;
        std::vector<uint8_t> packed;
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < (c ? h / 2 : h); ++y)
            {
                // Rows are copied one by one because the decoder's stride may exceed the width.
                // Both chroma planes share stride entry 1.
                const uint8_t* row =
                    planes[c] + size_t(y) * size_t(info.UsrData.sSystemBuffer.iStride[c ? 1 : 0]);
                packed.insert(packed.end(), row, row + (c ? w / 2 : w));
            }
        pictures.push_back(packed);
    };
    for (size_t k = 0; k + 1 < starts.size(); ++k)
    {
        uint8_t* planes[3] = {NULL, NULL, NULL};
        SBufferInfo info;
        memset(&info, 0, sizeof(info));
        decoder->DecodeFrame2(s.data() + starts[k], int(starts[k + 1] - starts[k]), planes, &info);
        take(planes, info);
    }
    // A call without data flushes a picture the decoder still holds after the last piece; without
    // it the final picture could be missing.
    uint8_t* planes[3] = {NULL, NULL, NULL};
    SBufferInfo info;
    memset(&info, 0, sizeof(info));
    decoder->DecodeFrame2(NULL, 0, planes, &info);
    take(planes, info);
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    return pictures;
}

} // namespace h264test

#endif
