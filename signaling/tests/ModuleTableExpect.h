/* What a signaling module's start-up table must hold: the modules it builds on, in order, then one
   start that registers log categories and has no stop (registered categories stay). */
#ifndef SIGNALING_TESTS_MODULETABLEEXPECT_H
#define SIGNALING_TESTS_MODULETABLEEXPECT_H

#include "Zel/Os/ZelModuleTable.h"

#include <gtest/gtest.h>

#include <stddef.h>

template <size_t N>
void ExpectModulesThenRegistration(const ZelModuleTableEntry* table, size_t count,
                                   const ZelModuleInitializeFunc (&inits)[N],
                                   const ZelModuleUninitializeFunc (&uninits)[N])
{
    ASSERT_EQ(N + 1, count);
    for (size_t i = 0; i < N; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(inits[i], table[i].init);
        EXPECT_EQ(uninits[i], table[i].uninit);
    }
    EXPECT_NE(nullptr, table[N].init);
    EXPECT_EQ(nullptr, table[N].uninit) << "registered categories stay";
}

#endif
