#include "codecs/VP9/ZelVp9PayloadDescriptor.h"

#include <algorithm>
#include <string.h>

namespace
{

/* A failed read marks the reader so that one check after a group of fields is enough. */
struct Reader_
{
    ZelDataBuffer* buffer;
    bool failed;
};

uint32_t Bits_(Reader_* r, uint32_t n)
{
    if (r->failed || ZelDataBufferGetRemainingReadableBitCount(r->buffer) < n)
    {
        r->failed = true;
        return 0;
    }
    return n <= 8 ? ZelDataBufferReadBits8(r->buffer, n) : ZelDataBufferReadBits16(r->buffer, n);
}

/* Sorts a reference list and drops repeats; returns the new count. */
uint8_t SortUnique_(uint8_t* values, uint8_t count)
{
    std::sort(values, values + count);
    return static_cast<uint8_t>(std::unique(values, values + count) - values);
}

/* Parses from bit 0 of a reference of its own, so the caller's buffer keeps its position. */
template <typename T, typename Parser>
T* ParseFromStart_(T* record, const ZelDataBuffer* buffer, Parser parse)
{
    ZelDataBuffer reader;
    ZelDataBufferConstructCopy(&reader, buffer);
    reader.bitPos = 0;
    T* result = parse(record, &reader);
    ZelDataBufferDestruct(&reader);
    return result;
}

} // namespace

ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderInfoConstructDefault(ZelVp9FrameHeaderInfo* info)
{
    memset(info, 0, sizeof(*info));
    return info;
}

ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderInfoConstructCopy(ZelVp9FrameHeaderInfo* dst,
                                                          const ZelVp9FrameHeaderInfo* src)
{
    *dst = *src;
    return dst;
}

ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderInfoAssign(ZelVp9FrameHeaderInfo* dst,
                                                   const ZelVp9FrameHeaderInfo* src)
{
    if (dst != src)
        *dst = *src;
    return dst;
}

ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderInfoParseBits(ZelVp9FrameHeaderInfo* info, ZelDataBuffer* reader)
{
    Reader_ r = {reader, false};
    ZelVp9FrameHeaderInfo parsed = {};
    parsed.frameMarker = static_cast<uint8_t>(Bits_(&r, 2));
    uint32_t low = Bits_(&r, 1);
    parsed.profile = static_cast<uint8_t>(low | Bits_(&r, 1) << 1);
    if (r.failed || parsed.frameMarker != 2)
        return NULL;
    if (parsed.profile == 3 && Bits_(&r, 1) != 0)
        return NULL;
    parsed.showExistingFrame = static_cast<uint8_t>(Bits_(&r, 1));
    parsed.frameType = static_cast<uint8_t>(Bits_(&r, 1));
    parsed.showFrame = static_cast<uint8_t>(Bits_(&r, 1));
    parsed.errorResilientMode = static_cast<uint8_t>(Bits_(&r, 1));
    if (r.failed)
        return NULL;
    *info = parsed;
    return info;
}

ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderInfoParse(ZelVp9FrameHeaderInfo* info, const ZelDataBuffer* frame)
{
    return ParseFromStart_(info, frame, ZelVp9FrameHeaderInfoParseBits);
}

ZelVp9PayloadDescriptor* ZelVp9PayloadDescriptorConstructDefault(ZelVp9PayloadDescriptor* desc)
{
    memset(desc, 0, sizeof(*desc));
    return desc;
}

ZelVp9PayloadDescriptor* ZelVp9PayloadDescriptorAssign(ZelVp9PayloadDescriptor* dst,
                                                       const ZelVp9PayloadDescriptor* src)
{
    if (dst == src)
        return dst;
    dst->i = src->i;
    dst->p = src->p;
    dst->l = src->l;
    dst->f = src->f;
    dst->b = src->b;
    dst->e = src->e;
    dst->v = src->v;
    dst->pictureId = src->pictureId;
    dst->maxPictureId = src->maxPictureId;
    dst->tid = src->tid;
    dst->u = src->u;
    dst->sid = src->sid;
    dst->d = src->d;
    dst->tl0PicIdx = src->tl0PicIdx;
    dst->numRefDiffs = src->numRefDiffs;
    dst->numSpatialLayers = src->numSpatialLayers;
    dst->y = src->y;
    dst->numGroupPictures = src->numGroupPictures;
    if (src->p && src->f)
        memcpy(dst->refDiffs, src->refDiffs, std::min<size_t>(src->numRefDiffs, ZEL_VP9_PD_MAX_REF_DIFFS));
    if (src->v)
    {
        if (src->y)
            for (uint32_t s = 0; s < src->numSpatialLayers && s < ZEL_VP9_PD_MAX_SPATIAL_LAYERS; ++s)
            {
                dst->width[s] = src->width[s];
                dst->height[s] = src->height[s];
            }
        for (uint32_t g = 0; g < src->numGroupPictures && g < ZEL_VP9_PD_MAX_GROUP_PICTURES; ++g)
        {
            dst->groupTid[g] = src->groupTid[g];
            dst->groupU[g] = src->groupU[g];
            dst->groupNumRefs[g] = src->groupNumRefs[g];
            memcpy(dst->groupRefDiffs[g], src->groupRefDiffs[g],
                   std::min<size_t>(src->groupNumRefs[g], ZEL_VP9_PD_MAX_REF_DIFFS));
        }
    }
    dst->length = src->length;
    return dst;
}

uint32_t ZelVp9PayloadDescriptorGetLength(const ZelVp9PayloadDescriptor* desc)
{
    return desc->length;
}

ZelVp9PayloadDescriptor* ZelVp9PayloadDescriptorParseBits(ZelVp9PayloadDescriptor* desc,
                                                          ZelDataBuffer* reader)
{
    Reader_ r = {reader, false};
    uint32_t start = reader->bitPos;
    ZelVp9PayloadDescriptorConstructDefault(desc);
    desc->i = static_cast<uint8_t>(Bits_(&r, 1));
    desc->p = static_cast<uint8_t>(Bits_(&r, 1));
    desc->l = static_cast<uint8_t>(Bits_(&r, 1));
    desc->f = static_cast<uint8_t>(Bits_(&r, 1));
    desc->b = static_cast<uint8_t>(Bits_(&r, 1));
    desc->e = static_cast<uint8_t>(Bits_(&r, 1));
    desc->v = static_cast<uint8_t>(Bits_(&r, 1));
    Bits_(&r, 1);
    if (r.failed || (desc->f && !desc->i))
        return NULL;
    if (desc->i)
    {
        bool wide = Bits_(&r, 1) != 0;
        desc->pictureId = static_cast<uint16_t>(Bits_(&r, wide ? 15 : 7));
        desc->maxPictureId = wide ? 32767 : 127;
    }
    if (desc->l)
    {
        desc->tid = static_cast<uint8_t>(Bits_(&r, 3));
        desc->u = static_cast<uint8_t>(Bits_(&r, 1));
        desc->sid = static_cast<uint8_t>(Bits_(&r, 3));
        desc->d = static_cast<uint8_t>(Bits_(&r, 1));
        if (!desc->f)
            desc->tl0PicIdx = static_cast<uint8_t>(Bits_(&r, 8));
    }
    if (desc->p && desc->f)
    {
        bool more = true;
        while (more && !r.failed && desc->numRefDiffs < ZEL_VP9_PD_MAX_REF_DIFFS)
        {
            desc->refDiffs[desc->numRefDiffs++] = static_cast<uint8_t>(Bits_(&r, 7));
            more = Bits_(&r, 1) != 0;
        }
        desc->numRefDiffs = SortUnique_(desc->refDiffs, desc->numRefDiffs);
    }
    if (desc->v && !r.failed)
    {
        desc->numSpatialLayers = static_cast<uint8_t>(Bits_(&r, 3) + 1);
        desc->y = static_cast<uint8_t>(Bits_(&r, 1));
        bool group = Bits_(&r, 1) != 0;
        Bits_(&r, 3);
        if (desc->y)
            for (uint32_t s = 0; s < desc->numSpatialLayers; ++s)
            {
                desc->width[s] = static_cast<uint16_t>(Bits_(&r, 16));
                desc->height[s] = static_cast<uint16_t>(Bits_(&r, 16));
            }
        if (group)
        {
            uint32_t pictures = Bits_(&r, 8);
            if (pictures > ZEL_VP9_PD_MAX_GROUP_PICTURES)
                return NULL;
            desc->numGroupPictures = static_cast<uint8_t>(pictures);
            for (uint32_t g = 0; g < pictures && !r.failed; ++g)
            {
                desc->groupTid[g] = static_cast<uint8_t>(Bits_(&r, 3));
                desc->groupU[g] = static_cast<uint8_t>(Bits_(&r, 1));
                uint8_t refs = static_cast<uint8_t>(Bits_(&r, 2));
                Bits_(&r, 2);
                for (uint32_t k = 0; k < refs; ++k)
                    desc->groupRefDiffs[g][k] = static_cast<uint8_t>(Bits_(&r, 8));
                desc->groupNumRefs[g] = SortUnique_(desc->groupRefDiffs[g], refs);
            }
        }
    }
    if (r.failed)
        return NULL;
    desc->length = (reader->bitPos - start + 7) / 8;
    if (desc->b)
    {
        /* The frame is peeked, not consumed: its bytes are not the descriptor's. */
        uint32_t afterDescriptor = reader->bitPos;
        ZelVp9FrameHeaderInfo* info = ZelVp9FrameHeaderInfoParseBits(&desc->frameHeaderInfo, reader);
        reader->bitPos = afterDescriptor;
        if (!info)
            return NULL;
    }
    return desc;
}

ZelVp9PayloadDescriptor* ZelVp9PayloadDescriptorParse(ZelVp9PayloadDescriptor* desc,
                                                      const ZelDataBuffer* payload)
{
    return ParseFromStart_(desc, payload, ZelVp9PayloadDescriptorParseBits);
}
