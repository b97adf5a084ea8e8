#include "Zel/Os/ZelAssert.h"

#include <gtest/gtest.h>

#include <stdio.h>

namespace
{
namespace QUILO_UNITY_ID
{

void PrintingHandler(const char* expression, const char* function, const char* file, int line)
{
    fprintf(stderr, "handler: %s|%s|%s|%d\n", expression, function, file, line);
}

TEST(ZelAssertDeathTest, MessageNamesExpressionAndLocation)
{
    EXPECT_DEATH(ZelAssertFail("x > 0", "Func", "f.cpp", 12),
                 "Assertion failed: \\(x > 0\\), function Func, file f\\.cpp, line 12\\.");
    // Without a function name the function part is left out.
    EXPECT_DEATH(ZelAssertFail("x", "", "f.cpp", 3), "Assertion failed: \\(x\\), file f\\.cpp, line 3\\.");
    EXPECT_DEATH(ZelAssertFail("x", NULL, "f.cpp", 3), "Assertion failed: \\(x\\), file f\\.cpp, line 3\\.");
}

TEST(ZelAssertDeathTest, HandlerRunsThenProcessAborts)
{
    EXPECT_DEATH(
        {
            ZelAssertSetHandler(PrintingHandler);
            ZelAssertFail("a == b", "G", "g.cpp", 7);
        },
        "handler: a == b\\|G\\|g\\.cpp\\|7");
    ZelAssertSetHandler(NULL);
}

} // namespace QUILO_UNITY_ID
} // namespace
