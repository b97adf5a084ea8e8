#ifndef WEB_ZELCSQUILOPROXY_H
#define WEB_ZELCSQUILOPROXY_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelString.h"

/* Messages between a client and the conference service's proxy: a 16-byte big-endian header
   {type, parameter, 8 reserved zero bytes} and a payload. One message travels as one packet of the
   packet stream framer, so the message itself carries no overall length. */

#define ZEL_CSQUILOPROXY_HEADER_SIZE 16u

enum
{
    ZEL_CSQUILOPROXY_OPEN_TCP = 2001,
    ZEL_CSQUILOPROXY_OPEN_TCP_SUCCEEDED = 20010,
    ZEL_CSQUILOPROXY_OPEN_TCP_FAILED = 20011,
    ZEL_CSQUILOPROXY_TCP_DATA_CLIENT = 2002,
    ZEL_CSQUILOPROXY_TCP_DATA_PROXY = 20020,
    ZEL_CSQUILOPROXY_TCP_CLOSED = 20032,
    ZEL_CSQUILOPROXY_CREATE_UDP = 2004,
    ZEL_CSQUILOPROXY_CREATE_UDP_SUCCEEDED = 20040,
    ZEL_CSQUILOPROXY_CREATE_UDP_FAILED = 20041,
    ZEL_CSQUILOPROXY_START_UDP = 2005,
    ZEL_CSQUILOPROXY_START_UDP_SUCCEEDED = 20050,
    ZEL_CSQUILOPROXY_START_UDP_FAILED = 20051,
    ZEL_CSQUILOPROXY_UDP_DATA = 2007,
    ZEL_CSQUILOPROXY_UDP_SEND_FAILED = 20100,
    ZEL_CSQUILOPROXY_REPLACE_UDP = 20042,
    ZEL_CSQUILOPROXY_REPLACE_UDP_SUCCEEDED = 20043,
    ZEL_CSQUILOPROXY_REPLACE_UDP_FAILED = 20044,
    ZEL_CSQUILOPROXY_PING = 20091,
    ZEL_CSQUILOPROXY_PING_RESPONSE = 20092,
    ZEL_CSQUILOPROXY_PING_SECOND_FORM = 20097
};

/* One piece of a datagram given in parts. */
typedef struct ZelCsQuiloProxyBuf
{
    const void* data;
    uint32_t length;
} ZelCsQuiloProxyBuf;

/* Reference-counted start of the message library and the modules it needs; registers "ZelCsQuiloProxy". */
ZelBool ZelCsQuiloProxyInitialize(void);
void ZelCsQuiloProxyUninitialize(void);
/* The category both proxy tunnels log under; -1 before the first start. */
int ZelCsQuiloProxyGetLogCategory(void);

/* Builders fill the caller's buffer with one whole message in a new block; the bit position is left
   after it. NULL when an argument is missing or empty or no block can be had. */
ZelDataBuffer* ZelCsQuiloProxyOpenTcpConstruct(ZelDataBuffer* buffer, const ZelString* destination);
ZelDataBuffer* ZelCsQuiloProxyTcpDataConstruct(ZelDataBuffer* buffer, const void* bytes, uint32_t length,
                                               ZelBool client);
ZelDataBuffer* ZelCsQuiloProxyCreateUdpConstruct(ZelDataBuffer* buffer, uint16_t port);
ZelDataBuffer* ZelCsQuiloProxyStartUdpConstruct(ZelDataBuffer* buffer);
ZelDataBuffer* ZelCsQuiloProxyUdpDataConstruct(ZelDataBuffer* buffer, const void* bytes, uint32_t length,
                                               const ZelString* address);
/* Parts with a NULL pointer or length 0 are skipped; at least one byte of data must remain. */
ZelDataBuffer* ZelCsQuiloProxyUdpDataConstructFromBufs(ZelDataBuffer* buffer, const ZelCsQuiloProxyBuf* bufs,
                                                       uint32_t count, const ZelString* address);
ZelDataBuffer* ZelCsQuiloProxyReplaceUdpConstruct(ZelDataBuffer* buffer, uint16_t port);
/* The flag chooses the ping that is answered (true) or its second form. */
ZelDataBuffer* ZelCsQuiloProxyPingConstruct(ZelDataBuffer* buffer, uint32_t sequence, ZelBool answered);

/* Readers take a received message and its length as the framer delivered it. */
uint32_t ZelCsQuiloProxyGetMessageType(const void* bytes, uint32_t length);
ZelBool ZelCsQuiloProxyGetParameter(const void* bytes, uint32_t length, uint32_t* value);
const uint8_t* ZelCsQuiloProxyGetTcpData(const void* bytes, uint32_t length, uint32_t* payloadLength);
/* Constructs text from the whole payload (default allocator). */
ZelBool ZelCsQuiloProxyGetUdpCreateSuccess(const void* bytes, uint32_t length, ZelString* text);
/* The datagram after the address text, which is constructed into address (cut at its first blank);
   NULL, with nothing constructed, unless the message holds the address and at least one datagram byte. */
const uint8_t* ZelCsQuiloProxyGetUdpData(const void* bytes, uint32_t length, uint32_t* datagramLength,
                                         ZelString* address);

inline uint32_t ZelCsQuiloProxyMessageGetType(const void* bytes, uint32_t length)
{
    return ZelCsQuiloProxyGetMessageType(bytes, length);
}
inline const uint8_t* ZelCsQuiloProxyTcpDataGetPayload(const void* bytes, uint32_t length, uint32_t* payloadLength)
{
    return ZelCsQuiloProxyGetTcpData(bytes, length, payloadLength);
}

#endif
