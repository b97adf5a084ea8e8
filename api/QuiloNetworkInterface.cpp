#include "api/QuiloNetworkInterface.h"

#include "Zel/Os/ZelSharedPtr.h"
#include "transport/ZelNetworkInterface.h"
#include "transport/ZelSocketAddress.h"

static QuiloNetworkInterfaceImpl* Impl_(const QuiloNetworkInterface* networkInterface)
{
    return static_cast<QuiloNetworkInterfaceImpl*>(networkInterface->object);
}

static void QuiloNetworkInterfaceDelete_(void* object, ZelAllocator* allocator)
{
    QuiloNetworkInterfaceImpl* impl = static_cast<QuiloNetworkInterfaceImpl*>(object);
    QuiloNetworkInterfaceImplDestruct(impl);
    ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
}

QuiloNetworkInterfaceImpl* QuiloNetworkInterfaceImplConstruct(QuiloNetworkInterfaceImpl* impl,
                                                              QuiloNetworkInterface* networkInterface,
                                                              const ZelString* name, QuiloNetworkInterfaceType type,
                                                              const ZelString* address,
                                                              QuiloNetworkInterfaceState state,
                                                              QuiloNetworkInterfaceFamily family,
                                                              ZelAllocator* allocator)
{
    (void)networkInterface; /* a value object keeps no self */
    impl->allocator = allocator;
    impl->userData = NULL;
    if (!ZelStringConstructCStrLen(&impl->name, ZelStringCStr(name), ZelStringLength(name), allocator))
        return NULL;
    if (!ZelStringConstructCStrLen(&impl->address, ZelStringCStr(address), ZelStringLength(address), allocator))
    {
        ZelStringDestruct(&impl->name);
        return NULL;
    }
    impl->type = type;
    impl->state = state;
    impl->family = family;
    impl->constructed = 1;
    return impl;
}

void QuiloNetworkInterfaceImplDestruct(QuiloNetworkInterfaceImpl* impl)
{
    if (!impl->constructed)
        return;
    ZelStringDestruct(&impl->address);
    ZelStringDestruct(&impl->name);
    impl->constructed = 0;
}

QuiloNetworkInterface* QuiloNetworkInterfaceConstruct(QuiloNetworkInterface* networkInterface, const ZelString* name,
                                                      QuiloNetworkInterfaceType type, const ZelString* address,
                                                      QuiloNetworkInterfaceState state,
                                                      QuiloNetworkInterfaceFamily family, ZelAllocator* allocator)
{
    QuiloNetworkInterfaceImpl* impl = ZelAllocatorNew_<QuiloNetworkInterfaceImpl>(allocator);
    if (!impl)
        return NULL;
    impl->constructed = 0;
    if (!ZelSharedPtrConstruct(networkInterface, impl, QuiloNetworkInterfaceDelete_, allocator))
    {
        ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
        return NULL;
    }
    if (!QuiloNetworkInterfaceImplConstruct(impl, networkInterface, name, type, address, state, family, allocator))
    {
        ZelSharedPtrDestruct(networkInterface);
        return NULL;
    }
    return networkInterface;
}

QuiloNetworkInterface* QuiloNetworkInterfaceConstructAny(QuiloNetworkInterface* networkInterface,
                                                         ZelAllocator* allocator)
{
    ZelString name, address;
    if (!ZelStringConstructCStr(&name, "any", allocator))
        return NULL;
    if (!ZelStringConstructCStr(&address, "0.0.0.0", allocator))
    {
        ZelStringDestruct(&name);
        return NULL;
    }
    QuiloNetworkInterface* result =
        QuiloNetworkInterfaceConstruct(networkInterface, &name, QUILO_NETWORKINTERFACETYPE_NotApplicable, &address,
                                       QUILO_NETWORKINTERFACESTATE_Up, QUILO_NETWORKINTERFACEFAMILY_Unspecified,
                                       allocator);
    ZelStringDestruct(&address);
    ZelStringDestruct(&name);
    return result;
}

QuiloNetworkInterface* QuiloNetworkInterfaceConstructFromZelNetworkInterface(QuiloNetworkInterface* networkInterface,
                                                                             const ZelNetworkInterface* record,
                                                                             ZelAllocator* allocator)
{
    /* The host's types carry the same seven values; anything else is unsettled, so Other. */
    QuiloNetworkInterfaceType type = (record->type >= 0 && record->type <= QUILO_NETWORKINTERFACETYPE_NotApplicable)
                                         ? (QuiloNetworkInterfaceType)record->type
                                         : QUILO_NETWORKINTERFACETYPE_Other;
    QuiloNetworkInterfaceFamily family = QUILO_NETWORKINTERFACEFAMILY_Unspecified;
    if (record->address.family == ZEL_AF_INET)
        family = QUILO_NETWORKINTERFACEFAMILY_IPV4;
    else if (record->address.family == ZEL_AF_INET6)
        family = QUILO_NETWORKINTERFACEFAMILY_IPV6;
    QuiloNetworkInterfaceState state =
        (record->up & 1) ? QUILO_NETWORKINTERFACESTATE_Up : QUILO_NETWORKINTERFACESTATE_Down;
    ZelString address;
    if (!ZelStringConstructDefault(&address, allocator))
        return NULL;
    QuiloNetworkInterface* result = NULL;
    if (ZelSocketAddressAppendToString(&record->address, &address))
        result = QuiloNetworkInterfaceConstruct(networkInterface, &record->name, type, &address, state, family,
                                                allocator);
    ZelStringDestruct(&address);
    return result;
}

void QuiloNetworkInterfaceDestruct(QuiloNetworkInterface* networkInterface)
{
    ZelSharedPtrDestruct(networkInterface);
}

const ZelString* QuiloNetworkInterfaceGetName(const QuiloNetworkInterface* networkInterface)
{
    return &Impl_(networkInterface)->name;
}

QuiloNetworkInterfaceType QuiloNetworkInterfaceGetType(const QuiloNetworkInterface* networkInterface)
{
    return Impl_(networkInterface)->type;
}

const ZelString* QuiloNetworkInterfaceGetAddress(const QuiloNetworkInterface* networkInterface)
{
    return &Impl_(networkInterface)->address;
}

QuiloNetworkInterfaceState QuiloNetworkInterfaceGetState(const QuiloNetworkInterface* networkInterface)
{
    return Impl_(networkInterface)->state;
}

QuiloNetworkInterfaceFamily QuiloNetworkInterfaceGetFamily(const QuiloNetworkInterface* networkInterface)
{
    return Impl_(networkInterface)->family;
}

void* QuiloNetworkInterfaceGetUserData(const QuiloNetworkInterface* networkInterface)
{
    return Impl_(networkInterface)->userData;
}

void QuiloNetworkInterfaceSetUserData(QuiloNetworkInterface* networkInterface, void* userData)
{
    Impl_(networkInterface)->userData = userData;
}

void QuiloNetworkInterfaceSetState(QuiloNetworkInterface* networkInterface, QuiloNetworkInterfaceState state)
{
    Impl_(networkInterface)->state = state;
}

ZelBool QuiloNetworkInterfaceSetAddress(QuiloNetworkInterface* networkInterface, const ZelString* address)
{
    return ZelStringAssign(&Impl_(networkInterface)->address, address) != NULL;
}

ZelBool QuiloNetworkInterfaceEqual(const QuiloNetworkInterface* networkInterface, const QuiloNetworkInterface* other)
{
    const QuiloNetworkInterfaceImpl* a = Impl_(networkInterface);
    const QuiloNetworkInterfaceImpl* b = Impl_(other);
    return ZelStringEqual(&a->name, &b->name) && a->type == b->type && a->family == b->family;
}

ZelBool QuiloNetworkInterfaceIsAny(const QuiloNetworkInterface* networkInterface)
{
    QuiloNetworkInterface any;
    if (!QuiloNetworkInterfaceConstructAny(&any, Impl_(networkInterface)->allocator))
        return 0;
    ZelBool result = QuiloNetworkInterfaceEqual(networkInterface, &any);
    QuiloNetworkInterfaceDestruct(&any);
    return result;
}

const char* QuiloNetworkInterfaceTypeText(uint32_t type)
{
    static const char* const kTexts[] = {"OTHER", "WIRED", "WIFI", "WWAN", "LOOPBACK", "TUNNELED", "N/A"};
    return type < ZEL_ARRAY_SIZE(kTexts) ? kTexts[type] : "";
}
