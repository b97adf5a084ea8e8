#include "web/ZelCsWebProxyNegotiate.h"

#include "Zel/Os/ZelLog.h"
#include "web/Platform/ZelNegotiatePlatform.h"

#include <mutex>
#include <string.h>

static int Category_(void)
{
    /* Not cached: the log's registry starts afresh whenever logging is restarted. */
    return ZelLogRegisterCategory("ZelCsWebProxy", "Web Proxy Client");
}

#define NEGOTIATE_LOG_(level, ...) ZEL_LOG(level, Category_(), __VA_ARGS__)

static std::mutex initLock_;
static ZelBool available_ = ZEL_FALSE;

ZelBool ZelCsWebProxyNegotiateInit(void)
{
    std::lock_guard<std::mutex> lock(initLock_);
    if (available_)
        return ZEL_TRUE;
    /* A failure is not remembered, so that a later call tries anew. */
    char message[256] = "";
    if (!ZelNegotiatePlatformGetOps()->isAvailable(message, sizeof message))
    {
        /* The security library is linked, not loaded: asking it for the package is the step that fails. */
        NEGOTIATE_LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyNegotiateInit: pQuerySecurityPackageInfo failed.");
        NEGOTIATE_LOG_(ZEL_LOGLEVEL_DEBUG, "Security library: %s", message);
        return ZEL_FALSE;
    }
    available_ = ZEL_TRUE;
    return ZEL_TRUE;
}

ZelBool ZelCsWebProxyNegotiateIsAvailable(void)
{
    return ZelCsWebProxyNegotiateInit();
}

ZelCsWebProxyNegotiateSession* ZelCsWebProxyNegotiateSessionConstruct(ZelCsWebProxyNegotiateSession* session,
                                                                      const char* proxyAddress,
                                                                      ZelAllocator* allocator)
{
    if (session == NULL || proxyAddress == NULL || !ZelCsWebProxyNegotiateIsAvailable())
        return NULL;
    if (strchr(proxyAddress, '[') != NULL)
    {
        NEGOTIATE_LOG_(ZEL_LOGLEVEL_ERROR,
                       "WebProxyNegotiateSessionConstruct: webProxyAddress is an IP address, not a name.");
        return NULL;
    }
    const char* colon = strchr(proxyAddress, ':');
    int hostLength = colon != NULL ? (int)(colon - proxyAddress) : (int)strlen(proxyAddress);
    if (ZelStringConstructFormatted(&session->servicePrincipalName, allocator, "HTTP/%.*s", hostLength,
                                    proxyAddress) == NULL)
    {
        NEGOTIATE_LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyNegotiateSessionConstruct: StringConstructFormatted failed.");
        return NULL;
    }
    char message[256] = "";
    session->credentials = NULL;
    session->credentialsExpiry = 0;
    if (!ZelNegotiatePlatformGetOps()->acquireCredentials(&session->credentials, &session->credentialsExpiry,
                                                          message, sizeof message))
    {
        NEGOTIATE_LOG_(ZEL_LOGLEVEL_ERROR,
                       "WebProxyNegotiateSessionConstruct: pAcquireCredentialsHandle failed.");
        NEGOTIATE_LOG_(ZEL_LOGLEVEL_DEBUG, "Security library: %s", message);
        ZelStringDestruct(&session->servicePrincipalName);
        return NULL;
    }
    session->context = NULL;
    session->contextValid = ZEL_FALSE;
    session->allocator = allocator;
    return session;
}

ZelBool ZelCsWebProxyNegotiateSessionConstructToken(ZelCsWebProxyNegotiateSession* session, ZelString* token,
                                                    const ZelString* challenge, ZelBool* complete)
{
    if (session->contextValid && challenge == NULL)
    {
        NEGOTIATE_LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyNegotiateSessionConstructToken: continued negotiation requires "
                                           "a challenge string.");
        return ZEL_FALSE;
    }
    *complete = ZEL_FALSE;
    if (ZelStringConstructDefault(token, session->allocator) == NULL)
    {
        NEGOTIATE_LOG_(ZEL_LOGLEVEL_ERROR,
                       "WebProxyNegotiateSessionConstructToken: could not allocate output buffer.");
        return ZEL_FALSE;
    }
    /* A first call starts a new context, whatever the proxy sent. */
    const uint8_t* input = NULL;
    uint32_t inputLength = 0;
    if (session->contextValid)
    {
        input = reinterpret_cast<const uint8_t*>(ZelStringCStr(challenge));
        inputLength = ZelStringLength(challenge);
    }
    char message[256] = "";
    ZelNegotiatePlatformResult result = ZelNegotiatePlatformGetOps()->initializeContext(
        session->credentials, &session->context, ZelStringCStr(&session->servicePrincipalName), input, inputLength,
        token, message, sizeof message);
    if (result == ZEL_NEGOTIATE_PLATFORM_FAILED)
    {
        NEGOTIATE_LOG_(ZEL_LOGLEVEL_ERROR, "pInitializeSecurityContext failed: %d", (int)result);
        NEGOTIATE_LOG_(ZEL_LOGLEVEL_DEBUG, "Security library: %s", message);
        ZelStringDestruct(token);
        return ZEL_FALSE;
    }
    session->contextValid = ZEL_TRUE;
    *complete = result == ZEL_NEGOTIATE_PLATFORM_OK;
    NEGOTIATE_LOG_(ZEL_LOGLEVEL_DEBUG, "Negotiate authentication token created (negotiationComplete = %d).",
                   (int)*complete);
    return ZEL_TRUE;
}

void ZelCsWebProxyNegotiateSessionDestruct(ZelCsWebProxyNegotiateSession* session)
{
    const ZelNegotiatePlatformOps* ops = ZelNegotiatePlatformGetOps();
    /* The context may exist after a failed first step too. */
    if (session->context != NULL)
        ops->deleteContext(session->context);
    ops->freeCredentials(session->credentials);
    session->context = NULL;
    session->credentials = NULL;
    session->contextValid = ZEL_FALSE;
    ZelStringDestruct(&session->servicePrincipalName);
}
