#include "transport/ZelCrypto.h"

#include "transport/Platform/ZelCryptoPlatform.h"
#include "transport/ZelAes.h"
#include "transport/ZelCtrDrbg.h"
#include "transport/ZelHmacSha1.h"
#include "transport/ZelSha1.h"

#include <atomic>

namespace {

std::atomic<uint32_t> startCount_{0};

void StopAll_()
{
    ZelCtrDrbgUninitialize();
    ZelSha1Uninitialize();
    ZelAesUninitialize();
}

/* Started before the application's entry point so that early users find it running; a failure here
 * is simply retried by the next caller. */
struct StaticStart_
{
    StaticStart_() { (void)ZelCryptoInitialize(); }
    ~StaticStart_() { ZelCryptoUninitialize(); }
};

StaticStart_ staticStart_;

} // namespace

ZelBool ZelCryptoInitialize(void)
{
    if (startCount_.load() > 0)
    {
        startCount_.fetch_add(1);
        return ZEL_TRUE;
    }
    if (!ZelAesInitialize())
        return ZEL_FALSE;
    if (!ZelSha1Initialize())
    {
        ZelAesUninitialize();
        return ZEL_FALSE;
    }
    if (!ZelHmacSha1SelfTest() || !ZelCryptoPlatformRandomAvailable() || !ZelCtrDrbgInitialize())
    {
        ZelSha1Uninitialize();
        ZelAesUninitialize();
        return ZEL_FALSE;
    }
    startCount_.store(1);
    return ZEL_TRUE;
}

void ZelCryptoUninitialize(void)
{
    uint32_t count = startCount_.load();
    if (count == 0)
        return;
    startCount_.store(count - 1);
    if (count == 1)
        StopAll_();
}

ZelBool ZelCryptoIsInitialized(void)
{
    return startCount_.load() > 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelCryptoRunSelfTests(void)
{
    if (ZelAesSelfTest() && ZelSha1SelfTest() && ZelHmacSha1SelfTest() && ZelCtrDrbgSelfTest())
        return ZEL_TRUE;
    StopAll_();
    startCount_.store(0);
    return ZEL_FALSE;
}

const char* ZelCryptoGetVersion(void)
{
    return "2";
}
