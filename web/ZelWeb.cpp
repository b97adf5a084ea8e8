#include "web/ZelWeb.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "transport/ZelTransport.h"

#include <atomic>

static int32_t startCount_ = 0;
static std::atomic<int> resolverCategory_{-1};
static std::atomic<int> httpClientCategory_{-1};
static std::atomic<int> httpServerCategory_{-1};
static std::atomic<int> jsonCategory_{-1};
static std::atomic<int> websocketCategory_{-1};

ZelBool ZelWebProxyResolverInitialize(void)
{
    resolverCategory_ = ZelLogRegisterCategory("ZelWebProxyResolver", "Web Proxy Resolver");
    return ZEL_TRUE;
}

void ZelWebProxyResolverUninitialize(void)
{
    resolverCategory_ = -1;
}

static ZelBool ZelWebRegisterLogCategories_(void)
{
    httpClientCategory_ = ZelLogRegisterCategory("ZelHttpClient", "HTTP Client");
    httpServerCategory_ = ZelLogRegisterCategory("ZelHttpServer", "HTTP Server");
    jsonCategory_ = ZelLogRegisterCategory("ZelJson", "JSON Parser");
    websocketCategory_ = ZelLogRegisterCategory("ZelWebsocket", "Websockets");
    return httpClientCategory_ >= 0 && httpServerCategory_ >= 0 && jsonCategory_ >= 0 && websocketCategory_ >= 0;
}

static const ZelModuleTableEntry moduleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelWebProxyResolverInitialize, ZelWebProxyResolverUninitialize},
    {ZelWebRegisterLogCategories_, NULL},
};

ZelBool ZelWebInitialize(void)
{
    return ZelModuleTableInitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_);
}

void ZelWebUninitialize(void)
{
    ZelModuleTableUninitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_);
}

int ZelWebGetHttpClientLogCategory(void)
{
    return httpClientCategory_;
}

int ZelWebGetHttpServerLogCategory(void)
{
    return httpServerCategory_;
}

int ZelWebGetJsonLogCategory(void)
{
    return jsonCategory_;
}

int ZelWebGetWebsocketLogCategory(void)
{
    return websocketCategory_;
}

int ZelWebProxyResolverGetLogCategory(void)
{
    return resolverCategory_;
}
