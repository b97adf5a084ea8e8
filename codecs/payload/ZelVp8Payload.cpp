#include "codecs/payload/ZelVp8Payload.h"

#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"

#include <string.h>

static ZelLogCategoryCache gCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelVp8Payload", "VP8 Payload Formatting");

static ZelBool RegisterCategory_(void)
{
    return ZelLogCategoryCacheGet(&gCategory_) >= 0;
}

static int32_t gStartCount_ = 0;

static const ZelModuleTableEntry kModules_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterCategory_, NULL},
};

ZelBool ZelVp8PayloadInitialize(void)
{
    return ZelModuleTableInitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &gStartCount_);
}

void ZelVp8PayloadUninitialize(void)
{
    ZelModuleTableUninitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &gStartCount_);
}

int ZelVp8PayloadGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategory_);
}

ZelVp8PayloadDescriptor* ZelVp8PayloadDescriptorConstructDefault(ZelVp8PayloadDescriptor* descriptor)
{
    memset(descriptor, 0, sizeof *descriptor);
    descriptor->length = 1;
    return descriptor;
}

ZelVp8PayloadDescriptor* ZelVp8PayloadDescriptorConstructCopy(ZelVp8PayloadDescriptor* descriptor,
                                                              const ZelVp8PayloadDescriptor* other)
{
    *descriptor = *other;
    return descriptor;
}

ZelVp8PayloadDescriptor* ZelVp8PayloadDescriptorAssign(ZelVp8PayloadDescriptor* descriptor,
                                                       const ZelVp8PayloadDescriptor* other)
{
    *descriptor = *other;
    return descriptor;
}

void ZelVp8PayloadDescriptorDestruct(ZelVp8PayloadDescriptor*) {}

uint32_t ZelVp8PayloadDescriptorGetLength(const ZelVp8PayloadDescriptor* descriptor)
{
    return descriptor->length;
}

ZelBool ZelVp8PayloadDescriptorReadPayloadHeader(ZelVp8PayloadDescriptor* d, const uint8_t* bytes, size_t size)
{
    if (size < 3)
        return ZEL_FALSE;
    d->inverseKeyFrame = bytes[0] & 1;
    d->version = (bytes[0] >> 1) & 7;
    d->showFrame = (bytes[0] >> 4) & 1;
    d->firstPartitionSize = (uint32_t)(bytes[0] >> 5) + 8u * bytes[1] + 2048u * bytes[2];
    return ZEL_TRUE;
}

ZelBool ZelVp8PayloadDescriptorReadBytes(ZelVp8PayloadDescriptor* d, const uint8_t* bytes, size_t size)
{
    ZelVp8PayloadDescriptorConstructDefault(d);
    if (size < 1)
        return ZEL_FALSE;
    size_t at = 0;
    const uint8_t first = bytes[at++];
    d->nonReference = (first >> 5) & 1;
    d->startOfPartition = (first >> 4) & 1;
    d->partitionIndex = first & 7;
    if (first & 0x80)
    {
        if (at >= size)
            return ZEL_FALSE;
        const uint8_t extension = bytes[at++];
        d->hasPictureId = (extension >> 7) & 1;
        d->hasTl0PicIdx = (extension >> 6) & 1;
        d->hasTid = (extension >> 5) & 1;
        d->hasKeyIdx = (extension >> 4) & 1;
        if (d->hasPictureId)
        {
            if (at >= size)
                return ZEL_FALSE;
            if (bytes[at] & 0x80)
            {
                if (at + 2 > size)
                    return ZEL_FALSE;
                d->pictureId = (uint16_t)(((bytes[at] & 0x7F) << 8) | bytes[at + 1]);
                at += 2;
            }
            else
                d->pictureId = bytes[at++] & 0x7F;
        }
        if (d->hasTl0PicIdx)
        {
            if (!d->hasTid || at >= size)
                return ZEL_FALSE;
            d->tl0PicIdx = bytes[at++];
        }
        if (d->hasTid || d->hasKeyIdx)
        {
            if (at >= size)
                return ZEL_FALSE;
            const uint8_t b = bytes[at++];
            if (d->hasTid)
            {
                d->tid = b >> 6;
                d->layerSync = (b >> 5) & 1;
            }
            if (d->hasKeyIdx)
                d->keyIdx = b & 0x1F;
        }
    }
    d->length = (uint32_t)at;
    if (d->startOfPartition && d->partitionIndex == 0)
        return ZelVp8PayloadDescriptorReadPayloadHeader(d, bytes + at, size - at);
    return ZEL_TRUE;
}

ZelBool ZelVp8PayloadDescriptorRead(ZelVp8PayloadDescriptor* descriptor, const ZelDataBuffer* range)
{
    /* Descriptors start on a byte: a range part-way into a byte is read from its next whole byte. */
    const uint32_t skip = (range->bitPos + 7) / 8;
    if (range->data == NULL || skip >= range->size)
        return ZelVp8PayloadDescriptorReadBytes(descriptor, NULL, 0);
    return ZelVp8PayloadDescriptorReadBytes(descriptor, range->data + skip, range->size - skip);
}

uint32_t ZelVp8PayloadDescriptorGetWrittenLength(const ZelVp8PayloadDescriptor* d)
{
    const bool extended = d->hasPictureId || d->hasTl0PicIdx || d->hasTid || d->hasKeyIdx;
    return 1 + (extended ? 1 : 0) + (d->hasPictureId ? 2 : 0) + (d->hasTl0PicIdx ? 1 : 0) +
           ((d->hasTid || d->hasKeyIdx) ? 1 : 0);
}

ZelBool ZelVp8PayloadDescriptorWrite(const ZelVp8PayloadDescriptor* d, ZelDataBuffer* buffer)
{
    if (ZelDataBufferGetRemainingWritableBitCount(buffer) < 8ull * ZelVp8PayloadDescriptorGetWrittenLength(d))
        return ZEL_FALSE;
    const bool extended = d->hasPictureId || d->hasTl0PicIdx || d->hasTid || d->hasKeyIdx;
    ZelDataBufferWriteBits8(buffer, (uint8_t)((extended ? 0x80 : 0) | (d->nonReference ? 0x20 : 0) |
                                              (d->startOfPartition ? 0x10 : 0) | (d->partitionIndex & 7)),
                            8);
    if (extended)
        ZelDataBufferWriteBits8(buffer, (uint8_t)((d->hasPictureId ? 0x80 : 0) | (d->hasTl0PicIdx ? 0x40 : 0) |
                                                  (d->hasTid ? 0x20 : 0) | (d->hasKeyIdx ? 0x10 : 0)),
                                8);
    /* A set I without its PictureID would shift every later field: write it, in its long form. */
    if (d->hasPictureId)
        ZelDataBufferWriteBits16(buffer, (uint16_t)(0x8000 | (d->pictureId & 0x7FFF)), 16);
    if (d->hasTl0PicIdx)
        ZelDataBufferWriteBits8(buffer, d->tl0PicIdx, 8);
    if (d->hasTid || d->hasKeyIdx)
        ZelDataBufferWriteBits8(buffer, (uint8_t)(((d->tid & 3) << 6) | ((d->layerSync & 1) << 5) | (d->keyIdx & 0x1F)),
                                8);
    return ZEL_TRUE;
}
