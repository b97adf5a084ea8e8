#ifndef CODECS_VP9_TESTS_ZELVP9TOOLTESTSUPPORT_H
#define CODECS_VP9_TESTS_ZELVP9TOOLTESTSUPPORT_H

#include "Zel/Os/ZelAllocator.h"
#include "codecs/H264/ZelPaddedImage.h"

#include <atomic>
#include <stdint.h>
#include <stdlib.h>

/* An allocator that refuses its n-th request (counting from 1; 0 refuses none) and keeps the balance
   of what is still out, so a test can walk every failure point of a construction. */
struct ZelVp9RefusingAllocator
{
    ZelAllocator allocator;
    ZelAlignedAllocator aligned;
    /* Frames may be released on another thread. */
    std::atomic<uint64_t> refuseAt{0};
    std::atomic<uint64_t> requests{0};
    std::atomic<int64_t> outstanding{0};
    std::atomic<int64_t> outstandingBytes{0};

    explicit ZelVp9RefusingAllocator(uint64_t refuse = 0) : refuseAt(refuse)
    {
        ZelAllocatorConstruct(&allocator, Allocate_, Deallocate_, UINT32_MAX, this);
        ZelAlignedAllocatorConstruct(&aligned, 16, &allocator);
    }
    ~ZelVp9RefusingAllocator() { ZelAlignedAllocatorDestruct(&aligned); }
    ZelVp9RefusingAllocator(const ZelVp9RefusingAllocator&) = delete;
    ZelVp9RefusingAllocator& operator=(const ZelVp9RefusingAllocator&) = delete;

    /* Counting starts again: the next request is number 1. */
    void RefuseFromNow(uint64_t n)
    {
        requests = 0;
        refuseAt = n;
    }

  private:
    static void* Allocate_(ZelAllocator* a, size_t bytes)
    {
        auto* self = static_cast<ZelVp9RefusingAllocator*>(a->userData);
        if (++self->requests == self->refuseAt)
            return NULL;
        void* p = malloc(bytes == 0 ? 1 : bytes);
        if (p != NULL)
        {
            ++self->outstanding;
            self->outstandingBytes += static_cast<int64_t>(bytes);
        }
        return p;
    }
    static void Deallocate_(ZelAllocator* a, void* p, size_t bytes)
    {
        auto* self = static_cast<ZelVp9RefusingAllocator*>(a->userData);
        if (p == NULL)
            return;
        --self->outstanding;
        self->outstandingBytes -= static_cast<int64_t>(bytes);
        free(p);
    }
};

/* A padded picture with the pool's margins, every sample (margins too) from a seeded pattern. */
struct ZelVp9TestPicture
{
    ZelAlignedAllocator aligned;
    ZelPaddedImage image;
    bool ok = false;

    ZelVp9TestPicture(uint32_t width, uint32_t height, uint32_t seed)
    {
        ZelAlignedAllocatorConstruct(&aligned, 16, ZelAllocatorGetDefault());
        ok = ZelPaddedImageConstruct(&image, width, height, 96, 48, 0, ZEL_FALSE, 0, &aligned) != NULL;
        if (!ok)
            return;
        uint32_t state = seed * 2654435761u + 1;
        auto fill = [&](uint8_t* buffer, size_t bytes)
        {
            for (size_t i = 0; i < bytes; ++i)
            {
                state = state * 1664525u + 1013904223u;
                buffer[i] = static_cast<uint8_t>(state >> 24);
            }
        };
        fill(image.lumaBuffer, size_t(image.lumaStride) * (height + 192));
        fill(image.uBuffer, size_t(image.chromaStride) * ((height + 1) / 2 + 96));
        fill(image.vBuffer, size_t(image.chromaStride) * ((height + 1) / 2 + 96));
    }
    ~ZelVp9TestPicture()
    {
        if (ok)
            ZelPaddedImageDestruct(&image);
        ZelAlignedAllocatorDestruct(&aligned);
    }
    ZelVp9TestPicture(const ZelVp9TestPicture&) = delete;
    ZelVp9TestPicture& operator=(const ZelVp9TestPicture&) = delete;
    /* Margins that repeat the edges, as a reference's are once it serves. */
    void Pad() { ZelPaddedImagePadBorders(&image); }
};

#endif
