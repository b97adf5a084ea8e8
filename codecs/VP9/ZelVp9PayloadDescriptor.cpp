/*
 * Sets up, copies and parses VP9 frame header info and payload descriptor records in memory the
 * caller supplies. Both parse functions run a bit reader over a temporary buffer object, so the
 * caller's read position never moves. Assigning a descriptor copies its arrays just as far as the
 * source's flags and counts reach, and the destination's entries beyond that keep their old
 * content.
 */
#include "codecs/VP9/ZelVp9PayloadDescriptor.h"

#include <algorithm>
#include <string.h>

namespace
{

/* Parses from bit 0 of a reference of its own, so the caller's buffer keeps its position. */
template <typename T, typename Parser>
T* ParseFromStart_(T* record, const ZelDataBuffer* buffer, Parser parse)
{
    ZelDataBuffer reader;
    ZelDataBufferConstructCopy(&reader, buffer);
    reader.bitPos = 0;
    // The result is held until the reader has been destructed, so the extra reference is released
    // whatever parse returns.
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

ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderInfoParse(ZelVp9FrameHeaderInfo* info, const ZelDataBuffer* frame)
{
    return ParseFromStart_(info, frame, ZelVp9FrameHeaderInfoParseBits);
}

ZelVp9PayloadDescriptor* ZelVp9PayloadDescriptorConstructDefault(ZelVp9PayloadDescriptor* desc)
{
    // With all flags and counts zero, assigning from such a record copies none of the arrays.
    memset(desc, 0, sizeof(*desc));
    return desc;
}

ZelVp9PayloadDescriptor* ZelVp9PayloadDescriptorAssign(ZelVp9PayloadDescriptor* dst,
                                                       const ZelVp9PayloadDescriptor* src)
{
    if (dst == src)
        return dst;
    // Members are copied one by one because a struct copy would overwrite the frame header info
    // too.
    dst->I = src->I;
    dst->P = src->P;
    dst->L = src->L;
    dst->F = src->F;
    dst->B = src->B;
    dst->E = src->E;
    dst->V = src->V;
    dst->pictureId = src->pictureId;
    dst->pictureIdMask = src->pictureIdMask;
    dst->TID = src->TID;
    dst->U = src->U;
    dst->SID = src->SID;
    dst->D = src->D;
    dst->TL0PICIDX = src->TL0PICIDX;
    dst->pDiffCount = src->pDiffCount;
    dst->N_S = src->N_S;
    dst->Y = src->Y;
    dst->N_G = src->N_G;
    if (src->P && src->F)
        memcpy(dst->pDiff, src->pDiff, std::min<size_t>(src->pDiffCount, ZEL_VP9_PD_MAX_REF_DIFFS));
    if (src->V)
    {
        // The layer sizes need Y as well as V, while the picture group needs V alone.
        if (src->Y)
            for (uint32_t s = 0; s < src->N_S && s < ZEL_VP9_PD_MAX_SPATIAL_LAYERS; ++s)
            {
                dst->width[s] = src->width[s];
                dst->height[s] = src->height[s];
            }
        for (uint32_t g = 0; g < src->N_G && g < ZEL_VP9_PD_MAX_GROUP_PICTURES; ++g)
        {
            dst->pgTid[g] = src->pgTid[g];
            dst->pgU[g] = src->pgU[g];
            dst->pgR[g] = src->pgR[g];
            // The count is copied as it is but the bytes are bounded, so a reader of pgR has to
            // apply the same bound.
            memcpy(dst->pgPDiff[g], src->pgPDiff[g],
                   std::min<size_t>(src->pgR[g], ZEL_VP9_PD_MAX_REF_DIFFS));
        }
    }
    dst->descriptorLength = src->descriptorLength;
    return dst;
}

uint32_t ZelVp9PayloadDescriptorGetLength(const ZelVp9PayloadDescriptor* desc)
{
    return desc->descriptorLength;
}

ZelVp9PayloadDescriptor* ZelVp9PayloadDescriptorParse(ZelVp9PayloadDescriptor* desc,
                                                      const ZelDataBuffer* payload)
{
    return ParseFromStart_(desc, payload, ZelVp9PayloadDescriptorParseBits);
}
