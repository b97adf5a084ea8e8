#include "codecs/payload/ZelVp9Payload.h"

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

} // namespace

/* Reduces a reference list to its distinct values, ascending. */
static void ZelVp9SortUniqueDiffs_(uint8_t* count, uint8_t* values)
{
    std::sort(values, values + *count);
    *count = static_cast<uint8_t>(std::unique(values, values + *count) - values);
}

static ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderParseFirstByte_(ZelVp9FrameHeaderInfo* info, ZelDataBuffer* reader)
{
    Reader_ r = {reader, false};
    const uint32_t start = reader->bitPos;
    ZelVp9FrameHeaderInfo parsed = {};
    parsed.frameMarker = static_cast<uint8_t>(Bits_(&r, 2));
    const uint32_t low = Bits_(&r, 1);
    parsed.profile = static_cast<uint8_t>(low | Bits_(&r, 1) << 1);
    bool ok = !r.failed && parsed.frameMarker == 2;
    if (ok && parsed.profile == 3)
        ok = Bits_(&r, 1) == 0;
    parsed.showExistingFrame = static_cast<uint8_t>(Bits_(&r, 1));
    parsed.frameType = static_cast<uint8_t>(Bits_(&r, 1));
    parsed.showFrame = static_cast<uint8_t>(Bits_(&r, 1));
    parsed.errorResilientMode = static_cast<uint8_t>(Bits_(&r, 1));
    if (!ok || r.failed)
    {
        reader->bitPos = start;
        return NULL;
    }
    *info = parsed;
    return info;
}

ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderInfoParseBits(ZelVp9FrameHeaderInfo* info, ZelDataBuffer* reader)
{
    return ZelVp9FrameHeaderParseFirstByte_(info, reader);
}

ZelVp9PayloadDescriptor* ZelVp9PayloadDescriptorParseBits(ZelVp9PayloadDescriptor* desc, ZelDataBuffer* reader)
{
    Reader_ r = {reader, false};
    const uint32_t start = reader->bitPos;
    memset(desc, 0, sizeof *desc);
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
        const bool wide = Bits_(&r, 1) != 0;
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
        ZelVp9SortUniqueDiffs_(&desc->numRefDiffs, desc->refDiffs);
    }
    if (desc->v && !r.failed)
    {
        desc->numSpatialLayers = static_cast<uint8_t>(Bits_(&r, 3) + 1);
        desc->y = static_cast<uint8_t>(Bits_(&r, 1));
        const bool group = Bits_(&r, 1) != 0;
        Bits_(&r, 3);
        if (desc->y)
            for (uint32_t s = 0; s < desc->numSpatialLayers; ++s)
            {
                desc->width[s] = static_cast<uint16_t>(Bits_(&r, 16));
                desc->height[s] = static_cast<uint16_t>(Bits_(&r, 16));
            }
        if (group)
        {
            const uint32_t pictures = Bits_(&r, 8);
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
                ZelVp9SortUniqueDiffs_(&refs, desc->groupRefDiffs[g]);
                desc->groupNumRefs[g] = refs;
            }
        }
    }
    if (r.failed)
        return NULL;
    desc->length = (reader->bitPos - start + 7) / 8;
    if (desc->b && ZelVp9FrameHeaderParseFirstByte_(&desc->frameHeaderInfo, reader) == NULL)
        return NULL;
    return desc;
}

uint32_t ZelVp9PayloadDescriptorGetWrittenLength(const ZelVp9PayloadDescriptor* desc)
{
    uint32_t bytes = 1;
    if (desc->i)
        bytes += 2;
    if (desc->l)
        bytes += desc->f ? 1 : 2;
    if (desc->p && desc->f)
        bytes += std::min<uint32_t>(desc->numRefDiffs, ZEL_VP9_PD_MAX_REF_DIFFS);
    if (desc->v)
    {
        const uint32_t layers = std::clamp<uint32_t>(desc->numSpatialLayers, 1, ZEL_VP9_PD_MAX_SPATIAL_LAYERS);
        bytes += 1 + (desc->y ? 4 * layers : 0);
        const uint32_t pictures = std::min<uint32_t>(desc->numGroupPictures, ZEL_VP9_PD_MAX_GROUP_PICTURES);
        if (pictures != 0)
        {
            bytes += 1 + pictures;
            for (uint32_t g = 0; g < pictures; ++g)
                bytes += std::min<uint32_t>(desc->groupNumRefs[g], ZEL_VP9_PD_MAX_REF_DIFFS);
        }
    }
    return bytes;
}

ZelBool ZelVp9PayloadDescriptorWrite(const ZelVp9PayloadDescriptor* desc, ZelDataBuffer* buffer)
{
    if (ZelDataBufferGetRemainingWritableBitCount(buffer) < 8ull * ZelVp9PayloadDescriptorGetWrittenLength(desc))
        return ZEL_FALSE;
    const uint8_t first = static_cast<uint8_t>((desc->i & 1) << 7 | (desc->p & 1) << 6 | (desc->l & 1) << 5 |
                                               (desc->f & 1) << 4 | (desc->b & 1) << 3 | (desc->e & 1) << 2 |
                                               (desc->v & 1) << 1);
    ZelDataBufferWriteBits8(buffer, first, 8);
    if (desc->i)
        ZelDataBufferWriteBits16(buffer, static_cast<uint16_t>(0x8000 | (desc->pictureId & 0x7FFF)), 16);
    if (desc->l)
    {
        ZelDataBufferWriteBits8(buffer, static_cast<uint8_t>((desc->tid & 7) << 5 | (desc->u & 1) << 4 |
                                                             (desc->sid & 7) << 1 | (desc->d & 1)),
                                8);
        if (!desc->f)
            ZelDataBufferWriteBits8(buffer, desc->tl0PicIdx, 8);
    }
    if (desc->p && desc->f)
    {
        const uint32_t count = std::min<uint32_t>(desc->numRefDiffs, ZEL_VP9_PD_MAX_REF_DIFFS);
        for (uint32_t k = 0; k < count; ++k)
            ZelDataBufferWriteBits8(buffer, static_cast<uint8_t>((desc->refDiffs[k] & 0x7F) << 1 | (k + 1 < count)), 8);
    }
    if (desc->v)
    {
        const uint32_t layers = std::clamp<uint32_t>(desc->numSpatialLayers, 1, ZEL_VP9_PD_MAX_SPATIAL_LAYERS);
        const uint32_t pictures = std::min<uint32_t>(desc->numGroupPictures, ZEL_VP9_PD_MAX_GROUP_PICTURES);
        ZelDataBufferWriteBits8(buffer,
                                static_cast<uint8_t>((layers - 1) << 5 | (desc->y & 1) << 4 | (pictures != 0) << 3), 8);
        if (desc->y)
            for (uint32_t s = 0; s < layers; ++s)
            {
                ZelDataBufferWriteBits16(buffer, desc->width[s], 16);
                ZelDataBufferWriteBits16(buffer, desc->height[s], 16);
            }
        if (pictures != 0)
        {
            ZelDataBufferWriteBits8(buffer, static_cast<uint8_t>(pictures), 8);
            for (uint32_t g = 0; g < pictures; ++g)
            {
                const uint32_t refs = std::min<uint32_t>(desc->groupNumRefs[g], ZEL_VP9_PD_MAX_REF_DIFFS);
                ZelDataBufferWriteBits8(
                    buffer, static_cast<uint8_t>((desc->groupTid[g] & 7) << 5 | (desc->groupU[g] & 1) << 4 | refs << 2),
                    8);
                for (uint32_t k = 0; k < refs; ++k)
                    ZelDataBufferWriteBits8(buffer, desc->groupRefDiffs[g][k], 8);
            }
        }
    }
    return ZEL_TRUE;
}
