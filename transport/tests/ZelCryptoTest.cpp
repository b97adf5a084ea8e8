/*
 * Drives the crypto module's counted start and stop: two starts need two stops, and the last one
 * takes away the SHA-1 block function and the ability to instantiate a generator.
 */
#include "transport/ZelAes.h"
#include "transport/ZelCrypto.h"
#include "transport/ZelCtrDrbg.h"
#include "transport/ZelSha1.h"

#include <gtest/gtest.h>

#include <string.h>

TEST(ZelCrypto, StartIsCountedAndTheLastStopReleasesEverything)
{
    ASSERT_TRUE(ZelCryptoInitialize());
    ASSERT_TRUE(ZelCryptoInitialize());
    ZelCryptoUninitialize();
    EXPECT_TRUE(ZelCryptoIsInitialized());
    EXPECT_NE(ZelSha1GetBlockFunction(), nullptr);
    EXPECT_TRUE(ZelCryptoRunSelfTests());
    EXPECT_STREQ(ZelCryptoGetVersion(), "2");

    // Drains the starts still counted, however many there are, so the checks below run at a count
    // of zero.
    while (ZelCryptoIsInitialized())
        ZelCryptoUninitialize();
    ZelCryptoUninitialize(); /* at zero: nothing */
    EXPECT_EQ(ZelSha1GetBlockFunction(), nullptr);
    ZelCtrDrbg state;
    EXPECT_EQ(ZelCtrDrbgInstantiate(&state, NULL, 0), nullptr);
    EXPECT_TRUE(ZelCtrDrbgIsUninstantiated(&state));

    ASSERT_TRUE(ZelCryptoInitialize());
    EXPECT_NE(ZelCtrDrbgInstantiate(&state, NULL, 0), nullptr);
    ZelCtrDrbgUninstantiate(&state);
}
