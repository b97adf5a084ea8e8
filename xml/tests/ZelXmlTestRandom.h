#ifndef XML_TESTS_ZELXMLTESTRANDOM_H
#define XML_TESTS_ZELXMLTESTRANDOM_H

#include <stdint.h>

/* The tests' reproducible random numbers (xorshift64): a failure names the same document every run. */
struct ZelXmlTestRandom
{
    uint64_t state;
    uint64_t operator()()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

#endif
