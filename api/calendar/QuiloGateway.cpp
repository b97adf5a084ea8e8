#include "api/calendar/QuiloGateway.h"

#include "api/records/QuiloRecordInstances.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelUtilityModule.h"

#include <atomic>
#include <string.h>

struct QuiloGatewayImpl
{
    void* userData;
    ZelAllocator* allocator;
    int32_t state; /* 0 idle, 1 connecting */
    ZelMutex lock;
    ZelString host;
    ZelString resourceId;
    QuiloGatewayOnSuccess onSuccess;
    QuiloGatewayOnFailure onFailure;
    QuiloGatewayOnDisconnected onDisconnected;
    uint8_t constructed;
};

static void QuiloGatewayImplDestruct_(QuiloGatewayImpl* impl)
{
    if (!impl->constructed)
        return;
    ZelStringDestruct(&impl->host);
    ZelStringDestruct(&impl->resourceId);
    ZelMutexDestruct(&impl->lock);
}

typedef ZelSharedPtrInstance<QuiloGatewayImpl, QuiloGatewayImplDestruct_> ZelSharedPtr_QuiloGateway;

static const ZelModuleTableEntry kGatewayTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
};
static int32_t gGatewayStarts_ = 0;
static std::atomic<int> gGatewayCategory_{-1};

int QuiloGatewayGetLogCategory(void)
{
    return gGatewayCategory_.load();
}

#define QUILO_GATEWAY_LOG(level, ...) ZEL_LOG((level), QuiloGatewayGetLogCategory(), __VA_ARGS__)

ZelBool QuiloGatewayInitialize(void)
{
    if (!ZelModuleTableInitialize(kGatewayTable_, sizeof(kGatewayTable_) / sizeof(kGatewayTable_[0]), &gGatewayStarts_))
        return ZEL_FALSE;
    int category = ZelLogRegisterCategory("QuiloGateway", "Client Gateway library");
    gGatewayCategory_.store(category);
    return category >= 0;
}

void QuiloGatewayUninitialize(void)
{
    ZelModuleTableUninitialize(kGatewayTable_, sizeof(kGatewayTable_) / sizeof(kGatewayTable_[0]), &gGatewayStarts_);
    if (gGatewayStarts_ == 0)
        gGatewayCategory_.store(-1);
}

/* NULL for a handle that holds no gateway: the caller's mistake must not become a crash. */
static QuiloGatewayImpl* QuiloGatewayImpl_(QuiloGateway* gateway)
{
    return gateway ? static_cast<QuiloGatewayImpl*>(gateway->object) : NULL;
}

static ZelBool QuiloGatewayImplConstruct(QuiloGatewayImpl* impl, ZelAllocator* allocator)
{
    impl->allocator = allocator;
    if (!ZelMutexConstruct(&impl->lock))
        return ZEL_FALSE;
    if (!ZelStringConstructDefault(&impl->host, allocator))
    {
        ZelMutexDestruct(&impl->lock);
        return ZEL_FALSE;
    }
    if (!ZelStringConstructDefault(&impl->resourceId, allocator))
    {
        ZelStringDestruct(&impl->host);
        ZelMutexDestruct(&impl->lock);
        return ZEL_FALSE;
    }
    impl->constructed = 1;
    return ZEL_TRUE;
}

QuiloGateway* QuiloGatewayConstruct(QuiloGateway* gateway, ZelAllocator* allocator)
{
    if (!gateway || !allocator)
        return NULL;
    QuiloGatewayImpl* impl = ZelSharedPtr_QuiloGateway::New(gateway, allocator);
    if (!impl)
        return NULL;
    if (!QuiloGatewayImplConstruct(impl, allocator))
    {
        ZelSharedPtrDestruct(gateway);
        return NULL;
    }
    return gateway;
}

void QuiloGatewayDestruct(QuiloGateway* gateway)
{
    /* Cleared, so that a later call on the same handle finds no gateway. */
    if (gateway)
        ZelSharedPtrClear(gateway);
}

static ZelBool QuiloGatewayAssignText_(ZelString* field, const char* text)
{
    return ZelStringAssignCStr(field, text ? text : "") != NULL;
}

ZelBool QuiloGatewayConnect(QuiloGateway* gateway, const char* host, const char*, const char*, const char* resourceId,
                            QuiloGatewayOnSuccess onSuccess, QuiloGatewayOnFailure onFailure,
                            QuiloGatewayOnDisconnected onDisconnected)
{
    QuiloGatewayImpl* impl = QuiloGatewayImpl_(gateway);
    QUILO_GATEWAY_LOG(ZEL_LOGLEVEL_INFO, "QuiloGatewayConnect");
    if (!impl)
        return ZEL_FALSE;
    ZelMutexLock(&impl->lock);
    if (impl->state != 0)
    {
        QUILO_GATEWAY_LOG(ZEL_LOGLEVEL_ERROR, "Gateway state is not idle when trying to establish new conneciton.");
        ZelMutexUnlock(&impl->lock);
        return ZEL_FALSE;
    }
    impl->state = 1;
    ZelMutexUnlock(&impl->lock);
    if (QuiloGatewayAssignText_(&impl->host, host) && QuiloGatewayAssignText_(&impl->resourceId, resourceId))
    {
        if (onSuccess && onFailure && onDisconnected)
        {
            impl->onSuccess = onSuccess;
            impl->onFailure = onFailure;
            impl->onDisconnected = onDisconnected;
            return ZEL_TRUE;
        }
        QUILO_GATEWAY_LOG(ZEL_LOGLEVEL_ERROR, "Invalid callback pointers.");
    }
    ZelMutexLock(&impl->lock);
    impl->state = 0;
    ZelMutexUnlock(&impl->lock);
    return ZEL_FALSE;
}

void QuiloGatewayDisconnect(QuiloGateway*) {}

void QuiloGatewaySetUserData(QuiloGateway* gateway, void* userData)
{
    QuiloGatewayImpl* impl = QuiloGatewayImpl_(gateway);
    if (impl)
        impl->userData = userData;
}

void* QuiloGatewayGetUserData(QuiloGateway* gateway)
{
    QuiloGatewayImpl* impl = QuiloGatewayImpl_(gateway);
    return impl ? impl->userData : NULL;
}
