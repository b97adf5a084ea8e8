#ifndef ZEL_OS_TESTS_ZELTESTALLOCATOR_H
#define ZEL_OS_TESTS_ZELTESTALLOCATOR_H

#include "Zel/Os/ZelAllocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

/* Counts every block, checks that it comes back with the size it was given out with, and
   fails requests on demand. */
struct ZelTestAllocator
{
    ZelAllocator base;
    std::map<void*, size_t> live;
    size_t lastRequest = 0;
    int allocations = 0;
    int failAfter = -1; /* successful requests left before failing; -1 never fails */
    std::mutex lock;    /* pool collectors free from their own thread */
    /* Sees each block as it comes back, before it is freed; called under the lock. */
    std::function<void(const void*, size_t)> onDeallocate;

    ZelTestAllocator() { ZelAllocatorConstruct(&base, Allocate, Deallocate, 0xFFFFFFFFu, this); }
    ~ZelTestAllocator() { EXPECT_TRUE(live.empty()) << live.size() << " blocks not returned"; }

    ZelAllocator* get() { return &base; }
    /* Under the lock: other threads of the code under test may be allocating meanwhile. */
    void FailAfter(int n)
    {
        std::lock_guard<std::mutex> hold(lock);
        failAfter = n;
    }
    void FailNow() { FailAfter(0); }
    void Heal() { FailAfter(-1); }
    size_t LiveCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return live.size();
    }
    size_t LiveBytes()
    {
        std::lock_guard<std::mutex> hold(lock);
        size_t bytes = 0;
        for (const auto& block : live)
            bytes += block.second;
        return bytes;
    }

    static void* Allocate(ZelAllocator* a, size_t bytes)
    {
        ZelTestAllocator* self = static_cast<ZelTestAllocator*>(a->userData);
        std::lock_guard<std::mutex> hold(self->lock);
        self->lastRequest = bytes;
        if (self->failAfter == 0)
            return nullptr;
        if (self->failAfter > 0)
            --self->failAfter;
        void* p = malloc(bytes ? bytes : 1);
        self->live[p] = bytes;
        ++self->allocations;
        return p;
    }

    static void Deallocate(ZelAllocator* a, void* p, size_t bytes)
    {
        ZelTestAllocator* self = static_cast<ZelTestAllocator*>(a->userData);
        std::lock_guard<std::mutex> hold(self->lock);
        auto it = self->live.find(p);
        if (it == self->live.end())
        {
            ADD_FAILURE() << "block " << p << " was not given out by this allocator";
            return;
        }
        EXPECT_EQ(it->second, bytes) << "block returned with a different size";
        if (self->onDeallocate)
            self->onDeallocate(p, bytes);
        self->live.erase(it);
        free(p);
    }
};

#endif
