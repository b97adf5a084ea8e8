#ifndef MODEL_SEARCH_TESTS_ZELSEARCHTESTSUPPORT_H
#define MODEL_SEARCH_TESTS_ZELSEARCHTESTSUPPORT_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <initializer_list>

/* A handle that releases itself. */
struct ZelTestHeld
{
    ZelSharedPtr h = {};
    ZelTestHeld() = default;
    ZelTestHeld(const ZelTestHeld&) = delete;
    ZelTestHeld& operator=(const ZelTestHeld&) = delete;
    ~ZelTestHeld() { ZelSharedPtrDestruct(&h); }
    ZelSharedPtr* operator&() { return &h; }
    int32_t uses() const { return h.refCount ? h.refCount->useCount.load() : 0; }
};

/* A vector of handles that releases itself; appending shares each handle. */
struct ZelTestHandles
{
    ZelVector<ZelSharedPtr> v;
    ZelTestHandles(ZelAllocator* a, std::initializer_list<const ZelSharedPtr*> items = {})
    {
        ZelVectorConstructDefault(&v, a);
        for (const ZelSharedPtr* p : items)
            EXPECT_TRUE(ZelVectorPushBack(&v, p));
    }
    ~ZelTestHandles() { ZelVectorDestruct(&v); }
    ZelTestHandles(const ZelTestHandles&) = delete;
    ZelTestHandles& operator=(const ZelTestHandles&) = delete;
    /* Moves in a handle that a constructor has just built, leaving it empty. */
    void Add(ZelSharedPtr* built)
    {
        EXPECT_NE(nullptr, built);
        EXPECT_TRUE(ZelVectorPushBack(&v, built));
        ZelSharedPtrDestruct(built);
        ZelSharedPtrConstructDefault(built);
    }
};

#endif
