#ifndef TESTS_SUPPORT_MEDIAFRAMEBYTES_H
#define TESTS_SUPPORT_MEDIAFRAMEBYTES_H

#include "Zel/Ice/ZelMedia.h"
#include "Zel/Ice/ZelMediaFrame.h"

#include <stddef.h>

/* The deleter of a frame record taken from its allocator. */
inline void DeleteMediaFrameRecord(void* object, ZelAllocator* allocator)
{
    ZelMediaFrameImpl* impl = static_cast<ZelMediaFrameImpl*>(object);
    ZelMediaFrameImplDestruct(impl);
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelMediaFrameImpl));
}

/* A copy of the bytes as a frame of the given format ("#PKT": a packet as a decoder receives it). */
inline ZelSharedPtr MediaFrameFromBytes(const void* data, size_t size, const char* format, ZelMediaType type,
                                        ZelAllocator* allocator)
{
    ZelMediaFormat code;
    ZelMediaFormatConstructCStr(&code, format);
    auto* record = static_cast<ZelMediaFrameImpl*>(ZelAllocatorAllocate(allocator, sizeof(ZelMediaFrameImpl)));
    ZelMediaFrameImplConstruct(record, data, (uint32_t)size, &code, type, NULL, allocator);
    ZelSharedPtr frame;
    ZelSharedPtr_ZelMediaFrameImplConstruct(&frame, record, DeleteMediaFrameRecord, allocator);
    return frame;
}

#endif
