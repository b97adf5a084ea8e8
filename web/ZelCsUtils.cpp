#include "web/ZelCsUtils.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Os/ZelVersion.h"
#include "transport/ZelTransport.h"

#include <atomic>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

static int32_t moduleStartCount_ = 0;
static uint32_t openSslStartCount_ = 0;
static ZelString releaseTag_;
static std::atomic<int> category_{-1};

/* OpenSSL keeps per-thread state (the error queue among it); an engine thread hands it back
 * as it ends rather than leaving it to the process exit. */
static void ZelCsUtilsOpenSslThreadEnd_(ZelThread* thread, void* data)
{
    (void)thread;
    (void)data;
    OPENSSL_thread_stop();
}

/* OpenSSL 3 locks its own state, so there are no locking callbacks to install; what stays is
 * the one-time library start and the per-thread clean-up. */
static ZelBool ZelCsUtilsOpenSslInitialize_(void)
{
    if (openSslStartCount_ == 0)
    {
        if (!ZelThreadAddExitCallback(ZelCsUtilsOpenSslThreadEnd_, NULL))
            return ZEL_FALSE;
        if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, NULL) != 1)
        {
            ZelThreadRemoveExitCallback(ZelCsUtilsOpenSslThreadEnd_, NULL);
            return ZEL_FALSE;
        }
    }
    ++openSslStartCount_;
    return ZEL_TRUE;
}

/* The library itself is freed by OpenSSL at process exit: once cleaned up it cannot be
 * started again, and the module may be. */
static ZelBool ZelCsUtilsOpenSslUninitialize_(void)
{
    if (openSslStartCount_ == 0)
        return ZEL_FALSE;
    if (--openSslStartCount_ == 0)
    {
        OPENSSL_thread_stop();
        ZelThreadRemoveExitCallback(ZelCsUtilsOpenSslThreadEnd_, NULL);
    }
    return ZEL_TRUE;
}

static const ZelModuleTableEntry moduleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    /* A stop in the table answers nothing: an unbalanced stop is only refused. */
    {ZelCsUtilsOpenSslInitialize_, [] { (void)ZelCsUtilsOpenSslUninitialize_(); }},
};

ZelBool ZelCsUtilsInitialize(void)
{
    ZelBool ok = ZelModuleTableInitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &moduleStartCount_);
    if (!ok || moduleStartCount_ != 1)
        return ok;
    category_ = ZelLogRegisterCategory("ZelCsUtils", "Conference Server Utils");
    char tag[64];
    ZelVersionGetTag(tag, sizeof tag);
    if (ZelStringConstructCStr(&releaseTag_, tag, ZelAllocatorGetDefault()) == NULL)
    {
        ZelModuleTableUninitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &moduleStartCount_);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelCsUtilsUninitialize(void)
{
    if (moduleStartCount_ == 1)
        ZelStringDestruct(&releaseTag_);
    ZelModuleTableUninitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &moduleStartCount_);
}

const ZelString* ZelCsUtilsGetVersion(void)
{
    return &releaseTag_;
}

const char* ZelCsUtilsGetOpenSslVersion(void)
{
    return OpenSSL_version(OPENSSL_VERSION);
}

ZelBool ZelCsUtilsIsFipsMode(void)
{
    return EVP_default_properties_is_fips_enabled(NULL) != 0;
}

uint32_t ZelCsUtilsGetOpenSslStartCount_(void)
{
    return openSslStartCount_;
}

int ZelCsUtilsGetLogCategory(void)
{
    return category_;
}
