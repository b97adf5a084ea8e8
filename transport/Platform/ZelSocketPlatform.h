#ifndef TRANSPORT_PLATFORM_ZELSOCKETPLATFORM_H
#define TRANSPORT_PLATFORM_ZELSOCKETPLATFORM_H

#include "Zel/Os/ZelTypes.h"

/* BSD sockets behind the few calls the socket layer makes. Every call that fails answers -1
 * and leaves the cause for ZelSocketPlatformLastError; descriptors are close-on-exec. */

#define ZEL_SOCKET_INVALID_HANDLE (-1)

/* Socket types, protocols and shutdown directions: the values the socket headers use. */
#define ZEL_SOCK_STREAM 1
#define ZEL_SOCK_DGRAM 2
#define ZEL_IPPROTO_TCP 6
#define ZEL_IPPROTO_UDP 17
#define ZEL_SHUTDOWN_RECEIVE 0
#define ZEL_SHUTDOWN_SEND 1
#define ZEL_SHUTDOWN_BOTH 2

/* Integer socket options the socket layer reads and writes. */
typedef enum ZelSocketPlatformOption
{
    ZEL_SOCKET_OPTION_SEND_BUFFER,
    ZEL_SOCKET_OPTION_RECEIVE_BUFFER,
    ZEL_SOCKET_OPTION_NO_DELAY,
    ZEL_SOCKET_OPTION_TYPE,
    ZEL_SOCKET_OPTION_ERROR,
    ZEL_SOCKET_OPTION_V6_ONLY,
    ZEL_SOCKET_OPTION_TOS,          /* IPv4 type of service */
    ZEL_SOCKET_OPTION_TRAFFIC_CLASS /* IPv6 traffic class */
} ZelSocketPlatformOption;

typedef struct ZelSocketPlatformBuffer
{
    const void* data;
    size_t length;
} ZelSocketPlatformBuffer;

int ZelSocketPlatformLastError(void);
void ZelSocketPlatformSetLastError(int error);
/* The status code (1 to 28) of a system error number; 28 when it has none. */
int32_t ZelSocketPlatformErrorToStatus(int error);
/* The system's text for an error number, for log lines. */
const char* ZelSocketPlatformErrorText(int error);

/* Operating-system socket addresses: the byte form and its parts. */
ZelBool ZelSocketPlatformAddressEncode(void* buffer, uint32_t* length, int32_t family, const uint8_t* bytes,
                                       uint16_t port, uint32_t scopeId);
ZelBool ZelSocketPlatformAddressDecode(const void* sockaddr, int32_t* family, uint8_t* bytes, uint16_t* port,
                                       uint32_t* scopeId);

int ZelSocketPlatformOpen(int32_t family, int32_t type, int32_t protocol);
int ZelSocketPlatformClose(int handle);
int ZelSocketPlatformBind(int handle, const void* address, uint32_t length);
int ZelSocketPlatformConnect(int handle, const void* address, uint32_t length);
int ZelSocketPlatformListen(int handle, int backlog);
/* *length holds the room of address and receives the size of the peer's address. */
int ZelSocketPlatformAccept(int handle, void* address, uint32_t* length);
int ZelSocketPlatformGetLocalName(int handle, void* address, uint32_t* length);
int ZelSocketPlatformGetPeerName(int handle, void* address, uint32_t* length);
int ZelSocketPlatformShutdown(int handle, int how);
/* Byte counts, or -1. Sends never raise a signal on a closed stream. */
ptrdiff_t ZelSocketPlatformSend(int handle, const void* data, size_t length);
ptrdiff_t ZelSocketPlatformReceive(int handle, void* buffer, size_t size);
ptrdiff_t ZelSocketPlatformReceiveFrom(int handle, void* buffer, size_t size, void* address,
                                       uint32_t* length);
ptrdiff_t ZelSocketPlatformSendTo(int handle, const void* data, size_t length, const void* address,
                                  uint32_t addressLength);
ptrdiff_t ZelSocketPlatformSendMsg(int handle, const ZelSocketPlatformBuffer* buffers, uint32_t count,
                                   const void* address, uint32_t addressLength);
int ZelSocketPlatformGetOption(int handle, ZelSocketPlatformOption option, int32_t* value);
int ZelSocketPlatformSetOption(int handle, ZelSocketPlatformOption option, int32_t value);
int ZelSocketPlatformSetNonBlocking(int handle, ZelBool nonBlocking);

#endif
