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

ZelVp9PayloadDescriptor* ZelVp9PayloadDescriptorParse(ZelVp9PayloadDescriptor* desc,
                                                      const ZelDataBuffer* payload)
{
    return ParseFromStart_(desc, payload, ZelVp9PayloadDescriptorParseBits);
}
