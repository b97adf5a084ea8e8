#ifndef TRANSPORT_ZELTRANSPORTADDRESS_H
#define TRANSPORT_ZELTRANSPORTADDRESS_H

#include "transport/ZelTransport.h"

#include "Zel/Os/ZelString.h"

/* Presence flags: a field means something only while its flag is set. */
#define ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS 0x001u
#define ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE 0x002u
#define ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION 0x004u
#define ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY 0x008u
#define ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE 0x010u
#define ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS 0x020u
#define ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA 0x040u
#define ZEL_TRANSPORT_ADDRESS_HAS_MIN_PORT 0x080u
#define ZEL_TRANSPORT_ADDRESS_HAS_MAX_PORT 0x100u
/* A boolean of its own, kept for the media-description translation. */
#define ZEL_TRANSPORT_ADDRESS_SCEL_FLAG 0x200u
#define ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS                                                                  \
    (ZEL_TRANSPORT_ADDRESS_HAS_MIN_PORT | ZEL_TRANSPORT_ADDRESS_HAS_MAX_PORT)

/* TCP candidate modes. */
enum
{
    ZEL_TRANSPORT_CONNECTION_MODE_ACT = 1,
    ZEL_TRANSPORT_CONNECTION_MODE_PASS = 2,
    ZEL_TRANSPORT_CONNECTION_MODE_SO = 3
};

/* Candidate kinds. */
enum
{
    ZEL_TRANSPORT_ADDRESS_TYPE_HOST = 1,
    ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX = 2,
    ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX = 3,
    ZEL_TRANSPORT_ADDRESS_TYPE_RELAY = 4
};

/* States that ICE keeps per local candidate; not a field of the address. */
enum
{
    ZEL_TRANSPORT_ADDRESS_STATE_VALID = 1,
    ZEL_TRANSPORT_ADDRESS_STATE_PENDING = 2,
    ZEL_TRANSPORT_ADDRESS_STATE_INVALID = 3,
    ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE = 4
};

/* Where an address comes from. */
enum
{
    ZEL_TRANSPORT_ADDRESS_ORIGIN_LOCAL = 1,  /* a socket on this host */
    ZEL_TRANSPORT_ADDRESS_ORIGIN_LEARNED = 2 /* reflexive, or a host candidate seen through a relay */
};

/* An endpoint on one transport plug-in, with what ICE candidates need. The foundation and the
 * plug-in data are owned while their flags are set; only the transport's own operations read
 * the plug-in data. */
struct ZelTransportAddress
{
    ZelTransport* transport;
    ZelSocketAddress socketAddress;
    int32_t connectionMode;
    ZelString foundation;
    uint32_t priority;
    int32_t addressType;
    ZelSocketAddress relatedAddress;
    void* plugInData;
    int32_t origin;
    uint16_t minPort; /* the range to bind when the socket address has port 0 */
    uint16_t maxPort;
    uint32_t flags;
};

/* Each constructor sets the defaults (flags 0x180, ports 0 to 65535, origin 1), then lets the
 * transport's operation finish the address; a failing operation leaves nothing to destruct. */
ZelTransportAddress* ZelTransportAddressConstruct(ZelTransportAddress* address, ZelTransport* transport);
/* Without the transport's operation the socket address is copied. */
ZelTransportAddress* ZelTransportAddressConstructFromSocketAddress(ZelTransportAddress* address,
                                                                   ZelTransport* transport,
                                                                   const ZelSocketAddress* socketAddress);
/* Without the transport's operation the text must be a whole socket address, or empty (then
 * the address has none). */
ZelTransportAddress* ZelTransportAddressConstructFromString(ZelTransportAddress* address,
                                                            ZelTransport* transport, const char* text,
                                                            size_t length);
/* NULL, with the destination's flags 0, when the foundation or the plug-in data cannot be copied. */
ZelTransportAddress* ZelTransportAddressConstructCopy(ZelTransportAddress* address,
                                                      const ZelTransportAddress* source);
ZelTransportAddress* ZelTransportAddressAssign(ZelTransportAddress* address,
                                               const ZelTransportAddress* source);
void ZelTransportAddressDestruct(ZelTransportAddress* address);

ZelBool ZelTransportAddressSetSocketAddress(ZelTransportAddress* address,
                                            const ZelSocketAddress* socketAddress);
ZelBool ZelTransportAddressSetRelatedAddress(ZelTransportAddress* address, const ZelSocketAddress* related);
/* False, with no foundation left, when the string cannot be built. */
ZelBool ZelTransportAddressSetFoundation(ZelTransportAddress* address, const char* foundation,
                                         ZelAllocator* allocator);
/* Takes ownership; data already attached goes to the transport's destructor. */
ZelBool ZelTransportAddressSetPlugInData(ZelTransportAddress* address, void* data);
/* The transport's text form, else the socket address's, else empty. Bounded print: returns the
 * full length, which callers compare with size to detect a cut. */
uint32_t ZelTransportAddressGetAddressAsStr(const ZelTransportAddress* address, char* buffer, uint32_t size);
/* The same text into a new string of the allocator. */
ZelString* ZelTransportAddressFormat(ZelString* string, const ZelTransportAddress* address,
                                     ZelAllocator* allocator);

const char* ZelTransportConnectionModeGetName(int32_t mode);
/* Exact names without regard to case; false for any other text. */
ZelBool ZelTransportConnectionModeFromName(const char* name, int32_t* mode);
const char* ZelTransportAddressTypeGetName(int32_t type);
ZelBool ZelTransportAddressTypeFromName(const char* name, int32_t* type);
const char* ZelTransportAddressStateName(int32_t state);

/* Transport addresses are owning elements: vectors copy, assign and destruct them whole. */
template <>
struct ZelElementTraits<ZelTransportAddress>
    : ZelRecordElementTraits<ZelTransportAddress, ZelTransportAddressConstructCopy, ZelTransportAddressAssign,
                             ZelTransportAddressDestruct>
{
};

ZelBool ZelVector_ZelTransportAddressPushBack(ZelVector<ZelTransportAddress>* vector,
                                              const ZelTransportAddress* address);

typedef struct ZelNetworkInterface ZelNetworkInterface;
/* Appends an address on the transport for each active interface record, in order; on failure
 * the vector is left empty. */
ZelBool ZelTransportAddressBuildVectorFromNetworkInterfaces(ZelVector<ZelTransportAddress>* addresses,
                                                            const ZelVector<ZelNetworkInterface>* interfaces,
                                                            ZelTransport* transport);

#endif
