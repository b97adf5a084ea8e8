#include "transport/ZelAes.h"
#include "transport/ZelCrypto.h"
#include "transport/ZelCtrDrbg.h"
#include "transport/ZelHmacSha1.h"
#include "transport/ZelSha1.h"

#include <gtest/gtest.h>

TEST(ZelCrypto, StartsWithAllSelfTests)
{
    ASSERT_TRUE(ZelCryptoInitialize());
    EXPECT_TRUE(ZelCryptoIsInitialized());
    EXPECT_TRUE(ZelAesSelfTest());
    EXPECT_TRUE(ZelSha1SelfTest());
    EXPECT_TRUE(ZelHmacSha1SelfTest());
    EXPECT_TRUE(ZelCtrDrbgSelfTest());
    ZelCryptoUninitialize();
}
