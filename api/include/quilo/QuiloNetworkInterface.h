#ifndef QUILO_QUILONETWORKINTERFACE_H
#define QUILO_QUILONETWORKINTERFACE_H

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One network interface of the host: a handle over a value record. */
typedef ZelSharedPtr QuiloNetworkInterface;

typedef enum QuiloNetworkInterfaceType
{
    QUILO_NETWORKINTERFACETYPE_Other = 0,
    QUILO_NETWORKINTERFACETYPE_Wired = 1,
    QUILO_NETWORKINTERFACETYPE_WiFi = 2,
    QUILO_NETWORKINTERFACETYPE_Wwan = 3,
    QUILO_NETWORKINTERFACETYPE_Loopback = 4,
    QUILO_NETWORKINTERFACETYPE_Tunneled = 5,
    QUILO_NETWORKINTERFACETYPE_NotApplicable = 6
} QuiloNetworkInterfaceType;

typedef enum QuiloNetworkInterfaceState
{
    QUILO_NETWORKINTERFACESTATE_Unknown = 0,
    QUILO_NETWORKINTERFACESTATE_Up = 1,
    QUILO_NETWORKINTERFACESTATE_Down = 2
} QuiloNetworkInterfaceState;

typedef enum QuiloNetworkInterfaceFamily
{
    QUILO_NETWORKINTERFACEFAMILY_Unspecified = 0,
    QUILO_NETWORKINTERFACEFAMILY_IPV4 = 1,
    QUILO_NETWORKINTERFACEFAMILY_IPV6 = 2
} QuiloNetworkInterfaceFamily;

/* The vector of interface handles, laid out as the engine's vectors are: [begin, end) in use. */
typedef struct ZelVector_QuiloNetworkInterface
{
    ZelAllocator* allocator;
    QuiloNetworkInterface* begin;
    QuiloNetworkInterface* end;
    QuiloNetworkInterface* capacityEnd;
} ZelVector_QuiloNetworkInterface;

QuiloNetworkInterface* QuiloNetworkInterfaceConstruct(QuiloNetworkInterface* networkInterface, const ZelString* name,
                                                      QuiloNetworkInterfaceType type, const ZelString* address,
                                                      QuiloNetworkInterfaceState state,
                                                      QuiloNetworkInterfaceFamily family, ZelAllocator* allocator);
/* "any": no particular interface. */
QuiloNetworkInterface* QuiloNetworkInterfaceConstructAny(QuiloNetworkInterface* networkInterface,
                                                         ZelAllocator* allocator);
void QuiloNetworkInterfaceDestruct(QuiloNetworkInterface* networkInterface);

const ZelString* QuiloNetworkInterfaceGetName(const QuiloNetworkInterface* networkInterface);
QuiloNetworkInterfaceType QuiloNetworkInterfaceGetType(const QuiloNetworkInterface* networkInterface);
const ZelString* QuiloNetworkInterfaceGetAddress(const QuiloNetworkInterface* networkInterface);
QuiloNetworkInterfaceState QuiloNetworkInterfaceGetState(const QuiloNetworkInterface* networkInterface);
QuiloNetworkInterfaceFamily QuiloNetworkInterfaceGetFamily(const QuiloNetworkInterface* networkInterface);
void* QuiloNetworkInterfaceGetUserData(const QuiloNetworkInterface* networkInterface);
void QuiloNetworkInterfaceSetUserData(QuiloNetworkInterface* networkInterface, void* userData);
void QuiloNetworkInterfaceSetState(QuiloNetworkInterface* networkInterface, QuiloNetworkInterfaceState state);
ZelBool QuiloNetworkInterfaceSetAddress(QuiloNetworkInterface* networkInterface, const ZelString* address);

/* Same name, type and family; address and state are not compared. */
ZelBool QuiloNetworkInterfaceEqual(const QuiloNetworkInterface* networkInterface, const QuiloNetworkInterface* other);
ZelBool QuiloNetworkInterfaceIsAny(const QuiloNetworkInterface* networkInterface);

#ifdef __cplusplus
}
#endif

#endif
