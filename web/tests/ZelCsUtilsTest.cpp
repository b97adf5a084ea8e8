#include "web/ZelCsUtils.h"

#include <gtest/gtest.h>

#include <string.h>

TEST(ZelCsUtilsTest, StartsOpenSslOnceAcrossNestedStarts)
{
    uint32_t before = ZelCsUtilsGetOpenSslStartCount_();
    ASSERT_TRUE(ZelCsUtilsInitialize());
    ASSERT_TRUE(ZelCsUtilsInitialize());
    EXPECT_EQ(ZelCsUtilsGetOpenSslStartCount_(), before + 1);
    EXPECT_NE(strstr(ZelCsUtilsGetOpenSslVersion(), "OpenSSL 3"), nullptr);
    EXPECT_GT(ZelCsUtilsGetVersion()->size, 0u);
    ZelCsUtilsUninitialize();
    EXPECT_EQ(ZelCsUtilsGetOpenSslStartCount_(), before + 1);
    ZelCsUtilsUninitialize();
    EXPECT_EQ(ZelCsUtilsGetOpenSslStartCount_(), before);
    /* And again after a full stop. */
    ASSERT_TRUE(ZelCsUtilsInitialize());
    EXPECT_EQ(ZelCsUtilsGetOpenSslStartCount_(), before + 1);
    ZelCsUtilsUninitialize();
}
