#include "transport/ZelTransportAddress.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "transport/ZelNetworkInterface.h"

#include <string.h>

#define FORMAT_STEP_ 256

static void SetDefaults_(ZelTransportAddress* address, ZelTransport* transport)
{
    memset(address, 0, sizeof *address);
    address->transport = transport;
    address->flags = ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS;
    address->minPort = 0;
    address->maxPort = 65535;
    address->origin = ZEL_TRANSPORT_ADDRESS_ORIGIN_LOCAL;
}

ZelTransportAddress* ZelTransportAddressConstruct(ZelTransportAddress* address, ZelTransport* transport)
{
    SetDefaults_(address, transport);
    if (transport->plugIn->ConstructAddress != NULL &&
        transport->plugIn->ConstructAddress(transport, address) == NULL)
    {
        ZelTransportAddressDestruct(address);
        return NULL;
    }
    return address;
}

ZelTransportAddress* ZelTransportAddressConstructFromSocketAddress(ZelTransportAddress* address,
                                                                   ZelTransport* transport,
                                                                   const ZelSocketAddress* socketAddress)
{
    SetDefaults_(address, transport);
    if (transport->plugIn->ConstructAddressFromSocketAddress != NULL)
    {
        if (transport->plugIn->ConstructAddressFromSocketAddress(transport, address, socketAddress) == NULL)
        {
            ZelTransportAddressDestruct(address);
            return NULL;
        }
        return address;
    }
    ZelTransportAddressSetSocketAddress(address, socketAddress);
    return address;
}

ZelTransportAddress* ZelTransportAddressConstructFromString(ZelTransportAddress* address,
                                                            ZelTransport* transport, const char* text,
                                                            size_t length)
{
    SetDefaults_(address, transport);
    if (transport->plugIn->ConstructAddressFromString != NULL)
    {
        if (transport->plugIn->ConstructAddressFromString(transport, address, text, length) == NULL)
        {
            ZelTransportAddressDestruct(address);
            return NULL;
        }
        return address;
    }
    if (length == 0)
        return address;
    if (ZelSocketAddressConstructFromStringLen(&address->socketAddress, text, length) == NULL)
    {
        ZelTransportAddressDestruct(address);
        return NULL;
    }
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS;
    return address;
}

ZelTransportAddress* ZelTransportAddressConstructCopy(ZelTransportAddress* address,
                                                      const ZelTransportAddress* source)
{
    SetDefaults_(address, source->transport);
    uint32_t flags = source->flags;
    address->flags = flags;
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
        ZelSocketAddressConstructCopy(&address->socketAddress, &source->socketAddress);
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE)
        address->connectionMode = source->connectionMode;
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION)
    {
        if (ZelStringConstructCopy(&address->foundation, &source->foundation) == NULL)
        {
            address->flags = 0;
            return NULL;
        }
    }
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS)
        ZelSocketAddressConstructCopy(&address->relatedAddress, &source->relatedAddress);
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY)
        address->priority = source->priority;
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE)
        address->addressType = source->addressType;
    /* Only the transport may copy its data; two addresses never own one block. */
    address->flags &= ~ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA;
    address->plugInData = NULL;
    ZelTransport* transport = source->transport;
    if ((flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA) && transport->plugIn->CopyAddressPlugInData != NULL &&
        !transport->plugIn->CopyAddressPlugInData(transport, address, source, source->plugInData))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelTransportGetLogCategory(),
                "Transport plug-in %s CopyAddressPlugInData method failed",
                ZelTransportGetPlugInName(transport));
        if (flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION)
            ZelStringDestruct(&address->foundation);
        address->flags = 0;
        return NULL;
    }
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_MIN_PORT)
        address->minPort = source->minPort;
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_MAX_PORT)
        address->maxPort = source->maxPort;
    address->origin = source->origin;
    return address;
}

ZelTransportAddress* ZelTransportAddressAssign(ZelTransportAddress* address,
                                               const ZelTransportAddress* source)
{
    if (address == source)
        return address;
    ZelTransportAddressDestruct(address);
    return ZelTransportAddressConstructCopy(address, source);
}

void ZelTransportAddressDestruct(ZelTransportAddress* address)
{
    ZelTransport* transport = address->transport;
    if ((address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA) && transport != NULL &&
        transport->plugIn->DestructAddressPlugInData != NULL)
        transport->plugIn->DestructAddressPlugInData(transport, address, address->plugInData);
    if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION)
        ZelStringDestruct(&address->foundation);
    address->flags = 0;
}

ZelBool ZelTransportAddressSetSocketAddress(ZelTransportAddress* address,
                                            const ZelSocketAddress* socketAddress)
{
    ZelSocketAddressConstructCopy(&address->socketAddress, socketAddress);
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS;
    return ZEL_TRUE;
}

ZelBool ZelTransportAddressSetRelatedAddress(ZelTransportAddress* address, const ZelSocketAddress* related)
{
    ZelSocketAddressConstructCopy(&address->relatedAddress, related);
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS;
    return ZEL_TRUE;
}

ZelBool ZelTransportAddressSetFoundation(ZelTransportAddress* address, const char* foundation,
                                         ZelAllocator* allocator)
{
    if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION)
    {
        const ZelBool inPlace = address->foundation.allocator == allocator;
        if (inPlace && ZelStringAssignCStr(&address->foundation, foundation))
            return ZEL_TRUE;
        /* A failed replacement must not leave the old text behind, owned by nobody. */
        ZelStringDestruct(&address->foundation);
        address->flags &= ~ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION;
        if (inPlace)
            return ZEL_FALSE;
    }
    if (ZelStringConstructCStr(&address->foundation, foundation, allocator) == NULL)
        return ZEL_FALSE;
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION;
    return ZEL_TRUE;
}

/* The block already attached, given again, is kept: freeing it would leave the freed block stored. */
ZelBool ZelTransportAddressSetPlugInData(ZelTransportAddress* address, void* data)
{
    ZelTransport* transport = address->transport;
    if ((address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA) && address->plugInData != data &&
        transport->plugIn->DestructAddressPlugInData != NULL)
        transport->plugIn->DestructAddressPlugInData(transport, address, address->plugInData);
    address->plugInData = data;
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA;
    return ZEL_TRUE;
}

uint32_t ZelTransportAddressGetAddressAsStr(const ZelTransportAddress* address, char* buffer, uint32_t size)
{
    ZelTransport* transport = address->transport;
    if (transport != NULL && transport->plugIn->AddressToString != NULL)
        return transport->plugIn->AddressToString(transport, address, buffer, size);
    if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
        return ZelSocketAddressFormatCStr(&address->socketAddress, buffer, size);
    if (size > 0)
        buffer[0] = 0;
    return 0;
}

ZelString* ZelTransportAddressFormat(ZelString* string, const ZelTransportAddress* address,
                                     ZelAllocator* allocator)
{
    char text[FORMAT_STEP_];
    uint32_t length = ZelTransportAddressGetAddressAsStr(address, text, sizeof text);
    if (length < sizeof text)
        return ZelStringConstructCStrLen(string, text, length, allocator);
    if (ZelStringConstructDefault(string, allocator) == NULL)
        return NULL;
    if (!ZelStringReserve(string, length))
    {
        ZelStringDestruct(string);
        return NULL;
    }
    /* The text may change between the two calls only if the transport misbehaves: keep the shorter. */
    uint32_t written = ZelTransportAddressGetAddressAsStr(address, string->data, length + 1);
    ZelStringIncreaseSize(string, written < length ? written : length);
    return string;
}

static const char* GetName_(const char* const* names, int32_t value, const char* invalid)
{
    return value >= 1 && value <= 4 && names[value - 1] != NULL ? names[value - 1] : invalid;
}

static ZelBool FromName_(const char* const* names, const char* name, int32_t* value)
{
    for (int32_t i = 0; i < 4; ++i)
    {
        if (names[i] != NULL && name != NULL && ZelCStrCompareNoCase(names[i], name) == 0)
        {
            *value = i + 1;
            return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}

static const char* const modeNames_[] = {"act", "pass", "so", NULL};
static const char* const typeNames_[] = {"host", "srflx", "prflx", "relay"};
static const char* const stateNames_[] = {"valid", "pending", "invalid", "duplicate"};

const char* ZelTransportConnectionModeGetName(int32_t mode)
{
    return GetName_(modeNames_, mode, "xxx-invalid-transport-connection-mode");
}

ZelBool ZelTransportConnectionModeFromName(const char* name, int32_t* mode)
{
    return FromName_(modeNames_, name, mode);
}

const char* ZelTransportAddressTypeGetName(int32_t type)
{
    return GetName_(typeNames_, type, "xxx-invalid-transport-address-type");
}

ZelBool ZelTransportAddressTypeFromName(const char* name, int32_t* type)
{
    return FromName_(typeNames_, name, type);
}

const char* ZelTransportAddressStateName(int32_t state)
{
    return GetName_(stateNames_, state, "xxx-invalid-transport-address-state");
}

ZelBool ZelVector_ZelTransportAddressPushBack(ZelVector<ZelTransportAddress>* vector,
                                              const ZelTransportAddress* address)
{
    return ZelVectorPushBack(vector, address);
}

ZelBool ZelTransportAddressBuildVectorFromNetworkInterfaces(ZelVector<ZelTransportAddress>* addresses,
                                                            const ZelVector<ZelNetworkInterface>* interfaces,
                                                            ZelTransport* transport)
{
    if (!ZelVectorReserve(addresses, ZelVectorSize(addresses) + ZelVectorSize(interfaces)))
    {
        ZelVectorClear(addresses);
        return ZEL_FALSE;
    }
    for (size_t i = 0; i < ZelVectorSize(interfaces); ++i)
    {
        const ZelNetworkInterface* record = &interfaces->begin[i];
        if (!ZelNetworkInterfaceIsActive(record))
            continue;
        ZelTransportAddress address;
        if (ZelTransportAddressConstructFromSocketAddress(&address, transport, &record->address) == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelTransportGetLogCategory(),
                    "Could not construct transport address for interface %lu (%s)", (unsigned long)i,
                    ZelStringCStr(&record->name));
            ZelVectorClear(addresses);
            return ZEL_FALSE;
        }
        if (!ZelVector_ZelTransportAddressPushBack(addresses, &address))
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelTransportGetLogCategory(),
                    "Could not add transport address for interface %lu (%s) to vector", (unsigned long)i,
                    ZelStringCStr(&record->name));
            ZelTransportAddressDestruct(&address);
            ZelVectorClear(addresses);
            return ZEL_FALSE;
        }
        ZelTransportAddressDestruct(&address);
    }
    return ZEL_TRUE;
}
