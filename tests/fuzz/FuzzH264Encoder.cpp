/* The H.264 encoder over arbitrary pictures and settings: every stream it writes must decode, in the
   project's decoder, to exactly the pictures the encoder reconstructed.
   Byte 0: bit 0 CABAC, bit 1 adaptive 8x8 transform, bits 2-3 temporal mode (IPPP, "2", "3", "4"),
   bit 4 sub-8x8 partitions, bit 5 small output buffers, bits 6-7 TL0 references minus 1.
   Byte 1: bits 0-2 the size, bit 3 two threads, bits 4-7 the frame that asks for intra (0 none).
   Byte 2: frames (2 to 6) in bits 0-2, the fixed QP in bits 3-7 (+20).
   The rest paints the first picture; each later picture is the one before moved by a vector taken from
   the data, with a patch of new samples, so that the motion search meets real motion. */
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelH264DecoderDecode.h"
#include "codecs/H264/ZelH264DecoderModule.h"
#include "codecs/H264/ZelH264DecoderOutput.h"
#include "codecs/h264enc/ZelH264Encoder.h"

#include <string.h>

#include <memory>
#include <vector>

namespace
{

constexpr uint32_t kSizes_[8][2] = {{16, 16}, {32, 32}, {48, 32}, {40, 24}, {64, 48}, {24, 40}, {80, 64}, {56, 16}};

struct Output_
{
    std::vector<uint8_t> bytes[ZEL_H264ENC_MAX_THREADS];
    uint32_t capacity = 0;

    static ZelDataBuffer* Get(uint32_t, uint32_t* size, void* user)
    {
        Output_* o = static_cast<Output_*>(user);
        ZelDataBuffer* b = new ZelDataBuffer;
        ZelDataBufferConstruct(b, o->capacity, ZelAllocatorGetDefault());
        *size = o->capacity;
        return b;
    }
    static void Put(uint32_t thread, ZelDataBuffer* b, void* user)
    {
        Output_* o = static_cast<Output_*>(user);
        if (b->size > o->capacity)
            __builtin_trap();
        o->bytes[thread].insert(o->bytes[thread].end(), b->data, b->data + b->size);
        ZelDataBufferDestruct(b);
        delete b;
    }
    /* The frame's units in slice order (thread k codes slice k). */
    std::vector<uint8_t> Take()
    {
        std::vector<uint8_t> all;
        for (auto& b : bytes)
        {
            all.insert(all.end(), b.begin(), b.end());
            b.clear();
        }
        return all;
    }
};

/* Reads the data as a stream of bytes, zero once it runs out. */
struct Bytes_
{
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t Next() { return at < size ? data[at++] : 0; }
};

void Paint_(ZelVideoFrame* frame, uint32_t w, uint32_t h, Bytes_* in, uint32_t n)
{
    for (uint32_t i = 0; i < 3; ++i)
    {
        uint8_t* p = ZelVideoFrameGetPlaneData(frame, i);
        const uint32_t pitch = ZelVideoFrameGetPlanePitch(frame, i);
        const uint32_t pw = i == 0 ? w : w / 2, ph = i == 0 ? h : h / 2;
        if (n == 0)
        {
            /* Smooth ramps under the data, so that short inputs still give structure. */
            for (uint32_t y = 0; y < ph; ++y)
                for (uint32_t x = 0; x < pw; ++x)
                    p[size_t(y) * pitch + x] = uint8_t(in->Next() + 3 * x + 5 * y);
            continue;
        }
        /* Moved by (dx, dy) within -4..3 samples, edges repeated, then a patch of new samples. */
        const int32_t dx = int32_t(in->Next() % 8) - 4, dy = int32_t(in->Next() % 8) - 4;
        std::vector<uint8_t> old(size_t(pw) * ph);
        for (uint32_t y = 0; y < ph; ++y)
            memcpy(&old[size_t(y) * pw], p + size_t(y) * pitch, pw);
        for (uint32_t y = 0; y < ph; ++y)
            for (uint32_t x = 0; x < pw; ++x)
            {
                int32_t sx = int32_t(x) + dx, sy = int32_t(y) + dy;
                sx = sx < 0 ? 0 : sx >= int32_t(pw) ? int32_t(pw) - 1 : sx;
                sy = sy < 0 ? 0 : sy >= int32_t(ph) ? int32_t(ph) - 1 : sy;
                p[size_t(y) * pitch + x] = old[size_t(sy) * pw + uint32_t(sx)];
            }
        const uint32_t px = in->Next() % pw, py = in->Next() % ph, side = 1 + in->Next() % 12;
        for (uint32_t y = py; y < py + side && y < ph; ++y)
            for (uint32_t x = px; x < px + side && x < pw; ++x)
                p[size_t(y) * pitch + x] = in->Next();
    }
}

bool SameAsReconstruction_(const ZelVideoFrame* decoded, const ZelPaddedImage* rec, uint32_t w, uint32_t h)
{
    if (ZelVideoFrameGetPlaneWidth(decoded, 0) != w || ZelVideoFrameGetPlaneHeight(decoded, 0) != h)
        return false;
    for (uint32_t i = 0; i < 3; ++i)
    {
        const uint8_t* a = ZelVideoFrameGetPlaneData(decoded, i);
        const uint32_t pitch = ZelVideoFrameGetPlanePitch(decoded, i);
        const uint8_t* b = i == 0 ? rec->luma : i == 1 ? rec->u : rec->v;
        const int32_t stride = i == 0 ? rec->lumaStride : rec->chromaStride;
        const uint32_t pw = i == 0 ? w : w / 2, ph = i == 0 ? h : h / 2;
        for (uint32_t y = 0; y < ph; ++y)
            if (memcmp(a + size_t(y) * pitch, b + ptrdiff_t(y) * stride, pw) != 0)
                return false;
    }
    return true;
}

/* Decodes one access unit and checks every picture it gives against the reconstruction. */
void DecodeAndCompare_(ZelH264Decoder* decoder, std::vector<uint8_t>* unit, const ZelPaddedImage* rec, uint32_t w,
                       uint32_t h, uint32_t timestamp)
{
    ZelDataBuffer buffer;
    memset(&buffer, 0, sizeof(buffer));
    buffer.data = unit->data();
    buffer.size = uint32_t(unit->size());
    uint32_t complete = 0;
    if (ZelH264DecoderDecode(decoder, &buffer, 1, timestamp, &complete) != 0)
        __builtin_trap();
    uint32_t pictures = 0;
    for (;;)
    {
        ZelVideoFrame frame;
        ZelVideoFrameConstructDefault(&frame, ZelMallocAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        uint8_t more = 0;
        const uint32_t r = ZelH264DecoderGetVideoFrame(decoder, 0, &frame, &info, &more);
        if (r == 0)
        {
            ++pictures;
            if (!SameAsReconstruction_(&frame, rec, w, h))
                __builtin_trap();
        }
        ZelVideoFrameDestruct(&frame);
        if (r != 0 || !more)
            break;
    }
    if (pictures != 1)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 8192)
        return 0;
    static const bool initialized = ZelOsInitialize() && ZelLogInitialize() && ZelH264DecoderModuleInitialize();
    if (!initialized)
        __builtin_trap();
    const uint8_t settings = data[0], shape = data[1], run = data[2];
    const uint32_t width = kSizes_[shape & 7][0], height = kSizes_[shape & 7][1];
    const uint32_t frames = 2 + (run & 7) % 5, intraAt = shape >> 4;
    const uint32_t qp = 20 + (run >> 3);
    static const uint32_t kModes[4] = {ZEL_TEMPORAL_MODE_IPPP, ZEL_TEMPORAL_MODE_2, ZEL_TEMPORAL_MODE_3,
                                       ZEL_TEMPORAL_MODE_4};

    ZelSharedPtr config = {};
    if (ZelH264EncoderConfigConstructDefault(&config, ZelAllocatorGetDefault()) == NULL)
        __builtin_trap();
    ZelH264EncoderConfigSetLayerStructure(&config, 0);
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(&config);
    c->width = int32_t(width);
    c->height = int32_t(height);
    c->maxThreads = (shape & 8) ? 2 : 1;
    c->annexB = 1;
    c->temporalMode = kModes[(settings >> 2) & 3];
    c->numberOfTl0RefFrames = 1u + (settings >> 6);
    ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
    auto* dl = ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[0]);
    auto* ql = ZelVideoEncoderQualityLayerConfigEdit(&dl->qualityLayerConfigs.begin[0]);
    ql->entropyCodingMode = (settings & 1) ? ZEL_ENTROPY_CABAC : ZEL_ENTROPY_CAVLC;
    ql->transformSelection = (settings & 2) ? ZEL_TRANSFORM_ADAPTIVE : ZEL_TRANSFORM_4X4_ONLY;
    ZelH264EncoderConfigSetRcQpBounds(&ql->rateController, qp, qp, qp);
    ZelH264EncoderConfigSetProfiles(&config);
    for (uint32_t t = 0; t < 4 && (settings & 16); ++t)
    {
        const ZelSharedPtr* me = ZelH264EncoderConfigGetMeConfig(&config, 0, t);
        if (me != NULL)
            ZelVideoMeConfigEdit(const_cast<ZelSharedPtr*>(me))->try4x4Me = 1;
    }

    std::unique_ptr<ZelH264Encoder> encoder(new ZelH264Encoder);
    if (ZelH264EncoderConstruct(encoder.get(), &config, ZelAllocatorGetDefault()) != encoder.get())
    {
        ZelSharedPtrDestruct(&config);
        return 0;
    }
    ZelH264DecCfg decoderConfig;
    ZelH264DecCfgConstruct(&decoderConfig);
    decoderConfig.maxThreads = 1;
    decoderConfig.maxSLyrs = 1;
    decoderConfig.annexB = 1;
    ZelH264Decoder decoder;
    if (ZelH264DecoderConstruct(&decoder, &decoderConfig, ZelMallocAllocatorGetDefault()) == NULL)
        __builtin_trap();

    std::vector<uint8_t> unit;
    unit.insert(unit.end(), encoder->spsBuf[0].data, encoder->spsBuf[0].data + encoder->spsBuf[0].size);
    for (uint32_t k = 0; k < encoder->numPpsOfLyr[0]; ++k)
        unit.insert(unit.end(), encoder->ppsBuf[0][k].data, encoder->ppsBuf[0][k].data + encoder->ppsBuf[0][k].size);

    ZelVideoFrame frame;
    if (ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, width, height, NULL, 0, NULL,
                               ZelAllocatorGetDefault()) == NULL)
        __builtin_trap();
    Output_ out;
    out.capacity = (settings & 32) ? 400 : 65536;
    Bytes_ in = {data + 3, size - 3};
    for (uint32_t n = 0; n < frames; ++n)
    {
        Paint_(&frame, width, height, &in, n);
        int32_t requests[6] = {};
        if (intraAt != 0 && n == intraAt)
            requests[0] = 3;
        const int32_t hints[6] = {};
        const int32_t result = ZelH264EncoderEncodeFromVideoFrame(encoder.get(), requests, &frame,
                                                                  Output_::Get, Output_::Put, &out, hints);
        const std::vector<uint8_t> coded = out.Take();
        if (result != 0)
        {
            /* A macroblock dearer than a whole small buffer cannot be coded: the frame fails, and says so. */
            if (result != 5 || out.capacity >= 65536)
                __builtin_trap();
            break;
        }
        if (coded.empty())
            continue;
        unit.insert(unit.end(), coded.begin(), coded.end());
        DecodeAndCompare_(&decoder, &unit, encoder->sqLyr[0]->curPic, width, height, 3000 * n);
        unit.clear();
    }
    ZelVideoFrameDestruct(&frame);
    ZelH264DecoderDestruct(&decoder);
    ZelH264EncoderDestruct(encoder.get());
    ZelSharedPtrDestruct(&config);
    return 0;
}
