/*
 * Parses and writes the VP9 RTP payload descriptor at the bit position of a ZelDataBuffer. The
 * parser reads through Bits_, whose failure flag sticks, so one check can cover a long run of
 * fields; with B set it then peeks at the frame header behind the descriptor. The writer asks for
 * the full written length before its first byte, so those two functions must apply the same
 * conditions and limits.
 */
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

// After a failure each further call returns 0 and moves nothing, so callers may go on reading and
// check later. n is at most 16.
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
    // Sorting must come first, since std::unique drops only neighbouring repeats: {5, 2, 5}
    // becomes {2, 5} with count 2. Slots past the new count hold leftovers.
    std::sort(values, values + *count);
    *count = static_cast<uint8_t>(std::unique(values, values + *count) - values);
}

static ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderParseFirstByte_(ZelVp9FrameHeaderInfo* info, ZelDataBuffer* reader)
{
    Reader_ r = {reader, false};
    const uint32_t start = reader->bitPos;
    // Fields go to a local record, so a failed parse leaves info unchanged.
    ZelVp9FrameHeaderInfo parsed = {};
    parsed.frameMarker = static_cast<uint8_t>(Bits_(&r, 2));
    // The low profile bit comes first: bits 0 then 1 give profile 2. It is read in its own
    // statement because C++ does not fix the order in which the operands of | are evaluated.
    const uint32_t low = Bits_(&r, 1);
    parsed.profile = static_cast<uint8_t>(low | Bits_(&r, 1) << 1);
    bool ok = !r.failed && parsed.frameMarker == 2;
    // Profile 3 alone has a reserved bit here, so 9 bits are read instead of 8.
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
    // Absent fields rely on this to read as 0. After a null return the record may be partly filled
    // and the reader may have moved.
    memset(desc, 0, sizeof *desc);
    desc->I = static_cast<uint8_t>(Bits_(&r, 1));
    desc->P = static_cast<uint8_t>(Bits_(&r, 1));
    desc->L = static_cast<uint8_t>(Bits_(&r, 1));
    desc->F = static_cast<uint8_t>(Bits_(&r, 1));
    desc->B = static_cast<uint8_t>(Bits_(&r, 1));
    desc->E = static_cast<uint8_t>(Bits_(&r, 1));
    desc->V = static_cast<uint8_t>(Bits_(&r, 1));
    Bits_(&r, 1);
    if (r.failed || (desc->F && !desc->I))
        return NULL;
    if (desc->I)
    {
        // The first bit chooses a 15-bit or a 7-bit ID, and the mask keeps that range for whoever
        // compares IDs across a wrap.
        const bool wide = Bits_(&r, 1) != 0;
        desc->pictureId = static_cast<uint16_t>(Bits_(&r, wide ? 15 : 7));
        desc->pictureIdMask = wide ? 32767 : 127;
    }
    if (desc->L)
    {
        desc->TID = static_cast<uint8_t>(Bits_(&r, 3));
        desc->U = static_cast<uint8_t>(Bits_(&r, 1));
        desc->SID = static_cast<uint8_t>(Bits_(&r, 3));
        desc->D = static_cast<uint8_t>(Bits_(&r, 1));
        if (!desc->F)
            desc->TL0PICIDX = static_cast<uint8_t>(Bits_(&r, 8));
    }
    if (desc->P && desc->F)
    {
        bool more = true;
        // Each byte holds a 7-bit difference and a bit announcing another; the limit keeps the
        // count within pDiff. A failed read returns 0 and so ends the loop.
        while (more && !r.failed && desc->pDiffCount < ZEL_VP9_PD_MAX_REF_DIFFS)
        {
            desc->pDiff[desc->pDiffCount++] = static_cast<uint8_t>(Bits_(&r, 7));
            more = Bits_(&r, 1) != 0;
        }
        ZelVp9SortUniqueDiffs_(&desc->pDiffCount, desc->pDiff);
    }
    if (desc->V && !r.failed)
    {
        // The stream holds the count less one, so 3 bits give 1 to 8, which is the size of the
        // width and height arrays.
        desc->N_S = static_cast<uint8_t>(Bits_(&r, 3) + 1);
        desc->Y = static_cast<uint8_t>(Bits_(&r, 1));
        const bool group = Bits_(&r, 1) != 0;
        Bits_(&r, 3);
        if (desc->Y)
            for (uint32_t s = 0; s < desc->N_S; ++s)
            {
                desc->width[s] = static_cast<uint16_t>(Bits_(&r, 16));
                desc->height[s] = static_cast<uint16_t>(Bits_(&r, 16));
            }
        if (group)
        {
            const uint32_t pictures = Bits_(&r, 8);
            // The 8-bit count can reach 255, so it is checked before it indexes the 128-entry
            // arrays.
            if (pictures > ZEL_VP9_PD_MAX_GROUP_PICTURES)
                return NULL;
            desc->N_G = static_cast<uint8_t>(pictures);
            for (uint32_t g = 0; g < pictures && !r.failed; ++g)
            {
                desc->pgTid[g] = static_cast<uint8_t>(Bits_(&r, 3));
                desc->pgU[g] = static_cast<uint8_t>(Bits_(&r, 1));
                // Two bits allow at most 3 references, the row width of pgPDiff. Removing repeats
                // may lower the count, so pgR is set after the sort.
                uint8_t refs = static_cast<uint8_t>(Bits_(&r, 2));
                Bits_(&r, 2);
                for (uint32_t k = 0; k < refs; ++k)
                    desc->pgPDiff[g][k] = static_cast<uint8_t>(Bits_(&r, 8));
                ZelVp9SortUniqueDiffs_(&refs, desc->pgPDiff[g]);
                desc->pgR[g] = refs;
            }
        }
    }
    if (r.failed)
        return NULL;
    // Taken before the frame header is read, so only descriptor bytes count: flags 1, a 15-bit
    // picture ID 2, and layer indices with TL0PICIDX 2 make 5.
    desc->descriptorLength = (reader->bitPos - start + 7) / 8;
    if (desc->B && ZelVp9FrameHeaderParseFirstByte_(&desc->frameHeaderInfo, reader) == NULL)
        return NULL;
    return desc;
}

// Must follow the writer branch for branch. With I, L without F, and V with Y for 2 layers and no
// group, the sum is 1 + 2 + 2 + 1 + 8 = 14.
uint32_t ZelVp9PayloadDescriptorGetWrittenLength(const ZelVp9PayloadDescriptor* desc)
{
    uint32_t bytes = 1;
    if (desc->I)
        bytes += 2;
    if (desc->L)
        bytes += desc->F ? 1 : 2;
    if (desc->P && desc->F)
        bytes += std::min<uint32_t>(desc->pDiffCount, ZEL_VP9_PD_MAX_REF_DIFFS);
    if (desc->V)
    {
        // N_S 0 counts as one layer, because the 3-bit field cannot express none.
        const uint32_t layers = std::clamp<uint32_t>(desc->N_S, 1, ZEL_VP9_PD_MAX_SPATIAL_LAYERS);
        bytes += 1 + (desc->Y ? 4 * layers : 0);
        const uint32_t pictures = std::min<uint32_t>(desc->N_G, ZEL_VP9_PD_MAX_GROUP_PICTURES);
        if (pictures != 0)
        {
            bytes += 1 + pictures;
            for (uint32_t g = 0; g < pictures; ++g)
                bytes += std::min<uint32_t>(desc->pgR[g], ZEL_VP9_PD_MAX_REF_DIFFS);
        }
    }
    return bytes;
}

ZelBool ZelVp9PayloadDescriptorWrite(const ZelVp9PayloadDescriptor* desc, ZelDataBuffer* buffer)
{
    if (ZelDataBufferGetRemainingWritableBitCount(buffer) < 8ull * ZelVp9PayloadDescriptorGetWrittenLength(desc))
        return ZEL_FALSE;
    const uint8_t first = static_cast<uint8_t>((desc->I & 1) << 7 | (desc->P & 1) << 6 | (desc->L & 1) << 5 |
                                               (desc->F & 1) << 4 | (desc->B & 1) << 3 | (desc->E & 1) << 2 |
                                               (desc->V & 1) << 1);
    ZelDataBufferWriteBits8(buffer, first, 8);
    // The top bit marks the 15-bit form: picture ID 5 is written as 0x8005.
    if (desc->I)
        ZelDataBufferWriteBits16(buffer, static_cast<uint16_t>(0x8000 | (desc->pictureId & 0x7FFF)), 16);
    if (desc->L)
    {
        ZelDataBufferWriteBits8(buffer, static_cast<uint8_t>((desc->TID & 7) << 5 | (desc->U & 1) << 4 |
                                                             (desc->SID & 7) << 1 | (desc->D & 1)),
                                8);
        if (!desc->F)
            ZelDataBufferWriteBits8(buffer, desc->TL0PICIDX, 8);
    }
    if (desc->P && desc->F)
    {
        const uint32_t count = std::min<uint32_t>(desc->pDiffCount, ZEL_VP9_PD_MAX_REF_DIFFS);
        // The low bit says that another difference follows: {1, 3} becomes 0x03, 0x06.
        for (uint32_t k = 0; k < count; ++k)
            ZelDataBufferWriteBits8(buffer, static_cast<uint8_t>((desc->pDiff[k] & 0x7F) << 1 | (k + 1 < count)), 8);
    }
    if (desc->V)
    {
        const uint32_t layers = std::clamp<uint32_t>(desc->N_S, 1, ZEL_VP9_PD_MAX_SPATIAL_LAYERS);
        const uint32_t pictures = std::min<uint32_t>(desc->N_G, ZEL_VP9_PD_MAX_GROUP_PICTURES);
        // Three layers with sizes and a group give 0x58: 2 in the top three bits, then the Y and
        // group bits.
        ZelDataBufferWriteBits8(buffer,
                                static_cast<uint8_t>((layers - 1) << 5 | (desc->Y & 1) << 4 | (pictures != 0) << 3), 8);
        if (desc->Y)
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
                const uint32_t refs = std::min<uint32_t>(desc->pgR[g], ZEL_VP9_PD_MAX_REF_DIFFS);
                // TID 1, U 1 and 2 references give 0x38; the two lowest bits stay 0.
                ZelDataBufferWriteBits8(
                    buffer, static_cast<uint8_t>((desc->pgTid[g] & 7) << 5 | (desc->pgU[g] & 1) << 4 | refs << 2),
                    8);
                for (uint32_t k = 0; k < refs; ++k)
                    ZelDataBufferWriteBits8(buffer, desc->pgPDiff[g][k], 8);
            }
        }
    }
    return ZEL_TRUE;
}
