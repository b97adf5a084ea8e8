#ifndef MODEL_TESTS_ZELMODELTESTSUPPORT_H
#define MODEL_TESTS_ZELMODELTESTSUPPORT_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <functional>
#include <string>

/* Runs step with the n-th allocation failing, for n = 0, 1, ... until step reports success.
   Step builds its fixtures with the healthy allocator, calls fail() right before the operation
   under test and heal() right after it, checks the failure's outcome and destroys everything;
   each round's allocator then checks that no block stayed out. Returns the number of rounds
   that failed. */
struct ZelSweepRound
{
    ZelTestAllocator& allocator;
    int n;
    ZelAllocator* get() { return allocator.get(); }
    void fail() { allocator.FailAfter(n); }
    void heal() { allocator.Heal(); }
};

inline int ZelSweepAllocations(const std::function<bool(ZelSweepRound&)>& step)
{
    for (int n = 0; n < 100000; ++n)
    {
        ZelTestAllocator allocator;
        ZelSweepRound round{allocator, n};
        bool done = step(round);
        allocator.Heal();
        if (done)
            return n;
        if (::testing::Test::HasFailure())
            return n;
    }
    ADD_FAILURE() << "the operation never succeeded";
    return -1;
}

/* A string that frees itself, for fixtures. */
struct ZelTestString
{
    ZelString s;
    ZelTestString(const char* text, ZelAllocator* allocator)
    {
        EXPECT_NE(ZelStringConstructCStr(&s, text, allocator), nullptr);
    }
    ~ZelTestString() { ZelStringDestruct(&s); }
    ZelTestString(const ZelTestString&) = delete;
    ZelTestString& operator=(const ZelTestString&) = delete;
    const ZelString* get() const { return &s; }
};

inline std::string ZelTestText(const ZelString* s)
{
    return std::string(s->data != nullptr ? s->data : "", s->size);
}

#endif
