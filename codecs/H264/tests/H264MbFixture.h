#ifndef CODECS_H264_TESTS_H264MBFIXTURE_H
#define CODECS_H264_TESTS_H264MBFIXTURE_H

/* What the macroblock-layer tests build streams and layers with: a bit string writer for CAVLC
   syntax, a CABAC encoder that turns bins into bits (the standard's encoding procedure), and one
   layer of a few macroblocks with its slice context, ready for the parsers. */

#include "Zel/Os/ZelAllocator.h"
#include "codecs/H264/ZelH264Cabac.h"
#include "codecs/H264/ZelH264CodecCommon.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264MbLayer.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/H264/tests/H264ParseWalk.h"

#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

namespace h264test
{

struct Bits
{
    std::vector<uint8_t> bits;

    Bits& operator<<(const char* text)
    {
        for (const char* p = text; *p; ++p)
            if (*p == '0' || *p == '1')
                bits.push_back(uint8_t(*p - '0'));
        return *this;
    }
    Bits& Put(uint32_t value, uint32_t n)
    {
        for (uint32_t k = n; k-- > 0;)
            bits.push_back(uint8_t((value >> k) & 1));
        return *this;
    }
    Bits& Ue(uint32_t v)
    {
        uint32_t n = 0;
        while ((v + 1) >> (n + 1))
            ++n;
        Put(0, n);
        return Put(v + 1, n + 1);
    }
    Bits& Se(int32_t v) { return Ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
    /* The bytes, the stop bit and the decoder's padding of 0x01 after them. */
    std::vector<uint8_t> Bytes(bool stopBit = true) const
    {
        std::vector<uint8_t> b = bits;
        if (stopBit)
            b.push_back(1);
        while (b.size() % 8)
            b.push_back(0);
        std::vector<uint8_t> out;
        for (size_t i = 0; i < b.size(); i += 8)
        {
            uint8_t v = 0;
            for (size_t k = 0; k < 8; ++k)
                v = uint8_t((v << 1) | b[i + k]);
            out.push_back(v);
        }
        return out;
    }
};

/* 9.3.4.2 to 9.3.4.6, writing into a Bits. */
struct CabacEncoder
{
    Bits out;
    uint32_t low = 0, range = 510, outstanding = 0;
    bool first = true;

    void PutBit(uint32_t b)
    {
        if (first)
            first = false;
        else
            out.Put(b, 1);
        for (; outstanding > 0; --outstanding)
            out.Put(1 - b, 1);
    }
    void Renormalize()
    {
        while (range < 256)
        {
            if (low < 256)
                PutBit(0);
            else if (low >= 512)
            {
                low -= 512;
                PutBit(1);
            }
            else
            {
                low -= 256;
                ++outstanding;
            }
            range <<= 1;
            low <<= 1;
        }
    }
    void Decision(ZelCabacCtx* c, uint32_t bin)
    {
        const uint32_t lps = ZelCabacRangeTabLps[c->pStateIdx][(range >> 6) & 3];
        range -= lps;
        if (bin != c->valMPS)
        {
            low += range;
            range = lps;
            if (c->pStateIdx == 0)
                c->valMPS = uint16_t(1 - c->valMPS);
            c->pStateIdx = ZelCabacTransIdxLps[c->pStateIdx];
        }
        else if (c->pStateIdx < 62)
            ++c->pStateIdx;
        Renormalize();
    }
    void Bypass(uint32_t bin)
    {
        low <<= 1;
        if (bin)
            low += range;
        if (low >= 1024)
        {
            PutBit(1);
            low -= 1024;
        }
        else if (low < 512)
            PutBit(0);
        else
        {
            low -= 512;
            ++outstanding;
        }
    }
    /* A terminating 1 flushes: what follows starts at the next bit (and the stop bit is the flush's last). */
    void Terminate(uint32_t bin)
    {
        range -= 2;
        if (bin)
        {
            low += range;
            range = 2;
            Renormalize();
            PutBit((low >> 9) & 1);
            out.Put(((low >> 7) & 3) | 1, 2);
        }
        else
            Renormalize();
    }
};

/* One layer of widthInMbs x heightInMbs macroblocks with its active parameter sets, and a slice context
   whose bitstream the tests fill. */
struct LayerFixture
{
    ZelAlignedAllocator allocator;
    ZelH264Sps sps;
    ZelH264Pps pps;
    ZelH264SLyrData layer;
    ZelH264DecSliceCtx ctx;
    std::vector<uint8_t> bytes;
    ZelBitstream own; /* the context's own buffer, given back at the end */
    bool ok = false;

    LayerFixture(uint32_t widthInMbs, uint32_t heightInMbs)
    {
        ZelAlignedAllocatorConstruct(&allocator, 16, ZelMallocAllocatorGetDefault());
        memset(&sps, 0, sizeof(sps));
        memset(&pps, 0, sizeof(pps));
        memset(&layer, 0, sizeof(layer));
        memset(&ctx, 0, sizeof(ctx));
        sps.pic_width_in_mbs_minus1 = uint16_t(widthInMbs - 1);
        sps.pic_height_in_map_units_minus1 = uint16_t(heightInMbs - 1);
        sps.max_num_ref_frames = 1;
        sps.present = 1;
        pps.present = 1;
        layer.syntax.activeSps = &sps;
        layer.syntax.activePps = &pps;
        layer.syntax.ref_layer_dq_id = 255;
        ok = ZelH264SLyrDataConstruct_(&layer, &allocator) != NULL &&
             ZelH264DecSliceCtxConstruct(&ctx, &allocator) != NULL;
        own = ctx.bs;
        ctx.slice.scan_idx_end = 15;
        ctx.slice.qp = 26;
        ctx.qp = 26;
    }
    ~LayerFixture()
    {
        ctx.bs = own;
        ZelH264DecSliceCtxDestruct(&ctx);
        ZelH264SLyrDataDestruct_(&layer);
        ZelAlignedAllocatorDestruct(&allocator);
    }

    /* Points the slice context's bitstream at the bytes (which the test keeps alive). */
    void SetBytes(const std::vector<uint8_t>& data)
    {
        bytes = data;
        ctx.bs.data = bytes.data();
        ctx.bs.capacity = ctx.bs.size = uint32_t(bytes.size());
        ctx.bs.bitPos = ctx.bs.bytePos = 0;
        ctx.bs.bitOffset = 0;
    }
    /* What the slice loop does before the parser; the slice's first macroblock is first. */
    void Prepare(uint32_t mbAddr, bool cabac, uint32_t first = 0)
    {
        if (mbAddr == first)
            ZelMbAvailMarkSliceStart_(layer.availCurrent, layer.sliceStart, first, layer.widthInMbs,
                                      layer.totalMbs);
        LoadMacroblock(&layer, &ctx, mbAddr, cabac);
    }
    ZelH264MbData& Mb(uint32_t addr) { return layer.mbs[addr]; }
};

/* A 16-bit picture of the layer (its levels or residual) zeroed, borders included. */
inline void ClearInt16Picture(const ZelPaddedImage* p)
{
    memset(p->lumaBuffer16, 0, size_t(p->lumaStride) * (p->height + 2 * p->lumaPadding) * 2);
    for (int16_t* chroma : {p->uBuffer16, p->vBuffer16})
        memset(chroma, 0, size_t(p->chromaStride) * (p->height / 2 + 2 * p->chromaPadding) * 2);
}

/* A picture with the decoder's borders, flat: luma 100, Cb 120, Cr 140. */
inline bool ConstructFlatPicture(ZelPaddedImage* p, uint32_t width, uint32_t height,
                                 ZelAlignedAllocator* allocator)
{
    memset(p, 0, sizeof(*p));
    if (ZelPaddedImageConstruct(p, width, height, 32, 16, 0, ZEL_FALSE, 0, allocator) == NULL)
        return false;
    for (uint32_t y = 0; y < height; ++y)
        memset(p->luma + y * p->lumaStride, 100, width);
    for (uint32_t y = 0; y < height / 2; ++y)
    {
        memset(p->u + y * p->chromaStride, 120, width / 2);
        memset(p->v + y * p->chromaStride, 140, width / 2);
    }
    return true;
}

} // namespace h264test

#endif
