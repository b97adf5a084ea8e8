#ifndef TRANSPORT_ZELNETWORKINTERFACE_H
#define TRANSPORT_ZELNETWORKINTERFACE_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "transport/ZelSocketAddress.h"

typedef int32_t ZelNetworkInterfaceType;
enum
{
    ZEL_NETWORKINTERFACETYPE_Unknown = 0,
    ZEL_NETWORKINTERFACETYPE_WiredEthernet = 1,
    ZEL_NETWORKINTERFACETYPE_WiFi = 2,
    ZEL_NETWORKINTERFACETYPE_Cellular = 3,
    ZEL_NETWORKINTERFACETYPE_Loopback = 4,
    ZEL_NETWORKINTERFACETYPE_Tunneled = 5,
    ZEL_NETWORKINTERFACETYPE_NotApplicable = 6
};

/* One usable address of an adapter, or the adapter alone (up clear, 0.0.0.0) when it has none. */
typedef struct ZelNetworkInterface
{
    ZelString name;
    uint8_t up;
    ZelNetworkInterfaceType type;
    ZelSocketAddress address; /* port 0 */
    uint8_t hardwareAddress[8];
    uint32_t hardwareAddressLength;
} ZelNetworkInterface;

ZelNetworkInterface* ZelNetworkInterfaceConstruct(ZelNetworkInterface* record, const char* name, ZelBool up,
                                                  ZelNetworkInterfaceType type, const ZelSocketAddress* address,
                                                  const uint8_t* hardware, uint32_t hardwareLength,
                                                  ZelAllocator* allocator);
ZelNetworkInterface* ZelNetworkInterfaceConstructWithoutAddress(ZelNetworkInterface* record, const char* name,
                                                                ZelNetworkInterfaceType type,
                                                                const uint8_t* hardware, uint32_t hardwareLength,
                                                                ZelAllocator* allocator);
ZelNetworkInterface* ZelNetworkInterfaceConstructCopy(ZelNetworkInterface* record, const ZelNetworkInterface* source);
ZelNetworkInterface* ZelNetworkInterfaceAssign(ZelNetworkInterface* record, const ZelNetworkInterface* source);
void ZelNetworkInterfaceDestruct(ZelNetworkInterface* record);
/* The scope id is not compared. */
ZelBool ZelNetworkInterfaceEqual(const ZelNetworkInterface* a, const ZelNetworkInterface* b);
/* Up and not loopback. */
ZelBool ZelNetworkInterfaceIsActive(const ZelNetworkInterface* record);
ZelBool ZelNetworkInterfaceIsLinkLocal(const ZelNetworkInterface* record);
const char* ZelNetworkInterfaceTypeToString(ZelNetworkInterfaceType type);

template <>
struct ZelElementTraits<ZelNetworkInterface>
    : ZelRecordElementTraits<ZelNetworkInterface, ZelNetworkInterfaceConstructCopy, ZelNetworkInterfaceAssign,
                             ZelNetworkInterfaceDestruct>
{
    static ZelBool Equal(const ZelNetworkInterface* a, const ZelNetworkInterface* b)
    {
        return ZelNetworkInterfaceEqual(a, b);
    }
};

typedef ZelVector<ZelNetworkInterface> ZelVector_ZelNetworkInterface;

/* Takes a snapshot in place of the system's list; tests use it to change the machine. */
typedef ZelBool (*ZelNetworkInterfaceSnapshotFunction)(ZelVector<ZelNetworkInterface>* interfaces,
                                                       ZelAllocator* allocator);
/* NULL restores the system's list. */
void ZelNetworkInterfaceSetSnapshotFunction(ZelNetworkInterfaceSnapshotFunction snapshot);

/* One record per usable address of each adapter; the vector is left empty on failure. */
ZelBool ZelNetworkInterfaceGetInterfaces(ZelVector<ZelNetworkInterface>* interfaces, ZelAllocator* allocator);
/* "name (type): address; ..." or "no interfaces"; active records only when asked. */
ZelBool ZelNetworkInterfaceAppendList(const ZelVector<ZelNetworkInterface>* interfaces, ZelBool activeOnly,
                                      ZelString* text);

ZelBool ZelNetworkInterfaceInitialize(void);
void ZelNetworkInterfaceUninitialize(void);

#endif
