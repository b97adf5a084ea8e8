#include "transport/ZelNetworkInterface.h"

#include "Zel/Os/ZelLog.h"
#include "transport/Platform/ZelNetworkInterfacePlatform.h"
#include "transport/ZelIpAddress.h"

#include <atomic>
#include <string.h>

static std::atomic<ZelNetworkInterfaceSnapshotFunction> gSnapshot_{NULL};

static int Category_(void)
{
    return ZelLogRegisterCategory("ZelNetworkInterface", "Local network addresses and interfaces");
}

ZelBool ZelNetworkInterfaceInitialize(void)
{
    return ZEL_TRUE;
}

void ZelNetworkInterfaceUninitialize(void)
{
}

void ZelNetworkInterfaceSetSnapshotFunction(ZelNetworkInterfaceSnapshotFunction snapshot)
{
    gSnapshot_.store(snapshot);
}

const char* ZelNetworkInterfaceTypeToString(ZelNetworkInterfaceType type)
{
    static const char* const names[] = {"unknown interface type", "wired ethernet", "WiFi", "cellular",
                                        "loopback",               "tunneled",       "not applicable"};
    return (uint32_t)type < ZEL_ARRAY_SIZE(names) ? names[type] : "invalid type";
}

static void CopyHardware_(ZelNetworkInterface* record, const uint8_t* hardware, uint32_t length)
{
    memset(record->hardwareAddress, 0, sizeof(record->hardwareAddress));
    record->hardwareAddressLength = length < 8 ? length : 8;
    if (hardware != NULL)
        memcpy(record->hardwareAddress, hardware, record->hardwareAddressLength);
}

ZelNetworkInterface* ZelNetworkInterfaceConstructWithoutAddress(ZelNetworkInterface* record, const char* name,
                                                                ZelNetworkInterfaceType type,
                                                                const uint8_t* hardware, uint32_t hardwareLength,
                                                                ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&record->name, name, allocator) == NULL)
        return NULL;
    record->up = 0;
    record->type = type;
    memset(&record->address, 0, sizeof(record->address));
    record->address.family = ZEL_AF_INET;
    CopyHardware_(record, hardware, hardwareLength);
    return record;
}

ZelNetworkInterface* ZelNetworkInterfaceConstruct(ZelNetworkInterface* record, const char* name, ZelBool up,
                                                  ZelNetworkInterfaceType type, const ZelSocketAddress* address,
                                                  const uint8_t* hardware, uint32_t hardwareLength,
                                                  ZelAllocator* allocator)
{
    if (ZelSocketAddressIsUnspecified(address))
        return ZelNetworkInterfaceConstructWithoutAddress(record, name, type, hardware, hardwareLength, allocator);
    if (address->port != 0)
        return NULL;
    if (ZelStringConstructCStr(&record->name, name, allocator) == NULL)
        return NULL;
    memset(&record->address, 0, sizeof(record->address));
    ZelSocketAddressConstructCopy(&record->address, address);
    record->up = up ? 1 : 0;
    record->type = type;
    CopyHardware_(record, hardware, hardwareLength);
    return record;
}

ZelNetworkInterface* ZelNetworkInterfaceConstructCopy(ZelNetworkInterface* record, const ZelNetworkInterface* source)
{
    if (ZelStringConstructCopy(&record->name, &source->name) == NULL)
        return NULL;
    record->up = source->up;
    record->type = source->type;
    record->address = source->address;
    memcpy(record->hardwareAddress, source->hardwareAddress, sizeof(record->hardwareAddress));
    record->hardwareAddressLength = source->hardwareAddressLength;
    return record;
}

ZelNetworkInterface* ZelNetworkInterfaceAssign(ZelNetworkInterface* record, const ZelNetworkInterface* source)
{
    if (record == source)
        return record;
    if (ZelStringAssign(&record->name, &source->name) == NULL)
        return NULL;
    record->up = source->up;
    record->type = source->type;
    record->address = source->address;
    memcpy(record->hardwareAddress, source->hardwareAddress, sizeof(record->hardwareAddress));
    record->hardwareAddressLength = source->hardwareAddressLength;
    return record;
}

void ZelNetworkInterfaceDestruct(ZelNetworkInterface* record)
{
    ZelStringDestruct(&record->name);
}

ZelBool ZelNetworkInterfaceEqual(const ZelNetworkInterface* a, const ZelNetworkInterface* b)
{
    return ZelStringEqual(&a->name, &b->name) && a->up == b->up && a->type == b->type &&
           a->address.port == b->address.port && ZelSocketAddressIpEqual(&a->address, &b->address) &&
           a->hardwareAddressLength == b->hardwareAddressLength &&
           memcmp(a->hardwareAddress, b->hardwareAddress, a->hardwareAddressLength) == 0;
}

ZelBool ZelNetworkInterfaceIsActive(const ZelNetworkInterface* record)
{
    return record->up && record->type != ZEL_NETWORKINTERFACETYPE_Loopback;
}

ZelBool ZelNetworkInterfaceIsLinkLocal(const ZelNetworkInterface* record)
{
    return record->address.family == ZEL_AF_INET6 && record->address.address[0] == 0xFE &&
           (record->address.address[1] & 0xC0) == 0x80;
}

typedef struct
{
    ZelVector<ZelNetworkInterface>* interfaces;
    ZelAllocator* allocator;
} SnapshotState_;

static ZelBool Push_(SnapshotState_* state, ZelNetworkInterface* record)
{
    ZelBool pushed = ZelVectorPushBack(state->interfaces, record);
    ZelNetworkInterfaceDestruct(record);
    return pushed;
}

/* An unspecified address is no address: its record is listed down, so nothing binds to it. */
static ZelBool AddInterfaceFromSockaddr(SnapshotState_* state, const ZelNetworkAdapterInfo* adapter,
                                        const struct sockaddr* system)
{
    ZelSocketAddress address;
    if (ZelSocketAddressConstructFromSockaddr(&address, system) == NULL)
        return ZEL_FALSE;
    address.port = 0;
    ZelBool unspecified = ZelSocketAddressIsUnspecified(&address);
    if (unspecified)
    {
        char text[ZEL_SOCKET_ADDRESS_IP_TEXT_SIZE];
        ZelSocketAddressFormatIpCStr(&address, text, sizeof(text));
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Interface %s reported being up, but had unspecified address %s",
                adapter->name, text);
    }
    ZelNetworkInterface record;
    ZelNetworkInterface* built =
        unspecified ? ZelNetworkInterfaceConstructWithoutAddress(&record, adapter->name, adapter->type,
                                                                 adapter->hardware, adapter->hardwareLength,
                                                                 state->allocator)
                    : ZelNetworkInterfaceConstruct(&record, adapter->name, ZEL_TRUE, adapter->type, &address,
                                                   adapter->hardware, adapter->hardwareLength, state->allocator);
    return built != NULL && Push_(state, &record);
}

static ZelBool AddAdapter_(void* data, const ZelNetworkAdapterInfo* adapter)
{
    SnapshotState_* state = (SnapshotState_*)data;
    ZelNetworkInterface record;
    if (adapter->type == ZEL_NETWORKINTERFACETYPE_Unknown)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Unhandled Windows Network interface type %d for interface %s", adapter->systemType,
                adapter->name);
    /* An up adapter whose addresses are all still being checked, duplicate or deprecated gives none. */
    if (adapter->up && adapter->addressCount == 0 && adapter->unusableAddresses != 0)
        return ZEL_TRUE;
    if (!adapter->up || adapter->addressCount == 0)
    {
        if (ZelNetworkInterfaceConstructWithoutAddress(&record, adapter->name, adapter->type, adapter->hardware,
                                                       adapter->hardwareLength, state->allocator) == NULL)
            return ZEL_FALSE;
        return Push_(state, &record);
    }
    for (uint32_t i = 0; i < adapter->addressCount; ++i)
        if (!AddInterfaceFromSockaddr(state, adapter, adapter->addresses[i]))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelNetworkInterfaceGetInterfaces(ZelVector<ZelNetworkInterface>* interfaces, ZelAllocator* allocator)
{
    ZelVectorClear(interfaces);
    ZelNetworkInterfaceSnapshotFunction snapshot = gSnapshot_.load();
    ZelBool ok;
    if (snapshot != NULL)
    {
        ok = snapshot(interfaces, allocator);
    }
    else
    {
        SnapshotState_ state = {interfaces, allocator};
        int error = 0;
        ok = ZelNetworkInterfacePlatformEnumerate(AddAdapter_, &state, &error);
        if (!ok && error != 0)
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "GetAdaptersAddresses failed: error #%d", error);
    }
    if (!ok)
        ZelVectorClear(interfaces);
    return ok;
}

ZelBool ZelNetworkInterfaceAppendList(const ZelVector<ZelNetworkInterface>* interfaces, ZelBool activeOnly,
                                      ZelString* text)
{
    ZelBool first = ZEL_TRUE;
    for (const ZelNetworkInterface* r = interfaces->begin; r != interfaces->end; ++r)
    {
        if (activeOnly && !ZelNetworkInterfaceIsActive(r))
            continue;
        if (!first && ZelStringAppendCStr(text, "; ") == NULL)
            return ZEL_FALSE;
        first = ZEL_FALSE;
        if (ZelStringAppendFormatted(text, "%s (%s): ", ZelStringCStr(&r->name),
                                     ZelNetworkInterfaceTypeToString(r->type)) == NULL)
            return ZEL_FALSE;
        if (!r->up)
        {
            if (ZelStringAppendCStr(text, "not enabled") == NULL)
                return ZEL_FALSE;
            continue;
        }
        if (!ZelSocketAddressAppendIpToString(&r->address, text))
            return ZEL_FALSE;
        if (r->address.scopeId != 0 && ZelStringAppendFormatted(text, "%%%u", (unsigned)r->address.scopeId) == NULL)
            return ZEL_FALSE;
    }
    if (first)
        return ZelStringAppendCStr(text, "no interfaces") != NULL;
    return ZEL_TRUE;
}
