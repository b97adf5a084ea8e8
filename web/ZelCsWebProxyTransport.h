#ifndef WEB_ZELCSWEBPROXYTRANSPORT_H
#define WEB_ZELCSWEBPROXYTRANSPORT_H

#include "transport/ZelLayeredTransport.h"
#include "transport/ZelPointerList.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelCsTlsTransport.h"
#include "web/ZelCsWebProxyNegotiate.h"

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelThread.h"

#include <atomic>

/* A stream transport that reaches its targets through an HTTP proxy: each connection first
 * connects to the proxy over the base transport (TCP, or TLS to the proxy), asks for a tunnel
 * with CONNECT, authenticates when the proxy asks, and then carries the user's bytes as they are.
 * The user sees the connect complete only once the tunnel is open. */

enum
{
    ZEL_CS_WEB_PROXY_STATUS_OUT_OF_MEMORY = 0x1000001,
    ZEL_CS_WEB_PROXY_STATUS_ALLOCATION_FAILED = 0x1000002,
    ZEL_CS_WEB_PROXY_STATUS_SOCKET_BASE_FAILED = 0x1000003,
    ZEL_CS_WEB_PROXY_STATUS_SEND_CONNECT_FAILED = 0x1000004,
    ZEL_CS_WEB_PROXY_STATUS_WRONG_TRANSPORT = 0x1000005,
    ZEL_CS_WEB_PROXY_STATUS_ADDRESS_NOT_ACCEPTED = 0x1000006,
    ZEL_CS_WEB_PROXY_STATUS_ADDRESS_COPY_FAILED = 0x1000007,
    ZEL_CS_WEB_PROXY_STATUS_READ_FAILED = 0x1000008,
    ZEL_CS_WEB_PROXY_STATUS_MALFORMED_RESPONSE = 0x1000009,
    ZEL_CS_WEB_PROXY_STATUS_UNEXPECTED_RESPONSE = 0x100000a,
    ZEL_CS_WEB_PROXY_STATUS_NTLM_FAILED = 0x100000b,
    ZEL_CS_WEB_PROXY_STATUS_NEGOTIATE_FAILED = 0x100000c,
    ZEL_CS_WEB_PROXY_STATUS_CREDENTIALS_REQUIRED = 0x100000d,
    ZEL_CS_WEB_PROXY_STATUS_AUTHENTICATION_REFUSED = 0x100000e,
    ZEL_CS_WEB_PROXY_STATUS_NO_USABLE_SCHEME = 0x100000f
};

/* Authentication schemes; 0 is none of them. */
enum
{
    ZEL_CS_WEB_PROXY_AUTH_NONE = 1,
    ZEL_CS_WEB_PROXY_AUTH_BASIC = 2,
    ZEL_CS_WEB_PROXY_AUTH_NTLM = 3,
    ZEL_CS_WEB_PROXY_AUTH_NEGOTIATE = 4
};

/* Connection states. */
enum
{
    ZEL_CS_WEB_PROXY_CONNECTING = 0,
    ZEL_CS_WEB_PROXY_CONNECT_SENT = 1,
    ZEL_CS_WEB_PROXY_OPEN = 2,
    ZEL_CS_WEB_PROXY_CLOSED = 3
};

/* A proxy answer head may take at most this many scanned bytes. */
#define ZEL_CS_WEB_PROXY_RESPONSE_LIMIT 65536u

typedef struct ZelCsWebProxyTransport
{
    ZelLayeredTransport head;
    ZelTransport* baseInUse; /* the embedded TLS transport, or the given base */
    ZelTransport* givenBase;
    ZelCsTlsTransport tlsTransport; /* constructed only with useTls */
    ZelBool useTls;
    ZelBool hasCa;
    ZelBool tls12Only;
    ZelString caList;
    ZelString caText;
    ZelString proxyAddressText;
    ZelTransportAddress proxyServerAddress; /* on the base in use */
    ZelBool basicAllowed;
    ZelBool ntlmAllowed;
    ZelBool negotiateAllowed;
    std::atomic<uint32_t> rememberedScheme; /* what new connections start with; 0 until one opens */
    ZelString credentials;                  /* never logged */
    ZelString* credentialsPresent;          /* &credentials, or NULL */
    ZelString user;
    ZelString password;
    ZelString domain;
    ZelAllocator* allocator;
} ZelCsWebProxyTransport;

typedef struct ZelCsWebProxyTransportAddressData
{
    ZelTransportAddress proxyServerAddress;
    ZelTransportAddress targetAddress; /* on the base in use; valid with targetReady */
    ZelString targetText;              /* what CONNECT asks for */
    ZelAllocator* allocator;
    ZelBool targetReady;
} ZelCsWebProxyTransportAddressData;

typedef struct ZelCsWebProxyTransportSocket ZelCsWebProxyTransportSocket;

/* What base sockets report to. */
typedef struct ZelCsWebProxyTransportReceiverRecord
{
    ZelTransportReceiver receiver;
    ZelCsWebProxyTransportSocket* socket;
} ZelCsWebProxyTransportReceiverRecord;

struct ZelCsWebProxyTransportSocket
{
    ZelLayeredTransportSocket head; /* header, then the base socket */
    ZelCsWebProxyTransportReceiverRecord receiverRecord;
    ZelCsWebProxyTransport* transport;
    std::atomic<ZelTransportReceiver*> receiver; /* the user's, between Start and Stop */
};

typedef struct ZelCsWebProxyTransportConnection
{
    ZelTransportConnection base;
    ZelCsWebProxyTransport* transport;
    ZelCsWebProxyTransportSocket* socket;
    ZelTransportAddress remoteAddress;
    ZelTransportAddress* remote; /* &remoteAddress, or NULL */
    void* userData;
    ZelAllocator* allocator;
    ZelMutex lock;
    uint32_t state;
    uint32_t scheme;
    ZelTransportConnection* baseConnection;
    ZelCsWebProxyNegotiateSession negotiate;
    ZelBool negotiatePresent;
    ZelString saved; /* answer bytes after "HTTP" while the head is incomplete */
    ZelBool hasSaved;
    uint32_t httpMatched;
    uint32_t endMatched;
    uint32_t scanned;
    ZelPointerList sendQueue; /* ZelString copies of what the user sent before the tunnel opened */
    /* Held while a base event runs: a destroy from another thread waits for it, one from inside a
       user callback finishes when the event is over. */
    ZelCallbackGuard guard;
} ZelCsWebProxyTransportConnection;

/* Reference-counted start of the module and what it needs; registers "ZelCsWebProxy". */
ZelBool ZelCsWebProxyInitialize(void);
void ZelCsWebProxyUninitialize(void);
int ZelCsWebProxyGetLogCategory(void);

/* credentials: "user:password" or "domain\user:password"; NULL or empty for none. */
ZelCsWebProxyTransport* ZelCsWebProxyTransportConstruct(
    ZelCsWebProxyTransport* transport, const char* addressType, ZelTransport* baseTransport, ZelBool useTls,
    ZelBool tls12Only, const ZelString* caList, const ZelString* caText, const ZelString* proxyAddress,
    const ZelString* credentials, ZelAllocator* allocator);
void ZelCsWebProxyTransportDestruct(ZelCsWebProxyTransport* transport);
ZelTransport* ZelCsWebProxyTransportGetTransport(ZelCsWebProxyTransport* transport);

/* Replaces the address's plug-in data; target and text are optional. */
ZelTransportAddress* ZelCsWebProxyTransportAddressCreate(ZelTransportAddress* address,
                                                         ZelCsWebProxyTransport* transport,
                                                         const ZelTransportAddress* target,
                                                         const char* targetText, uint32_t targetTextLength);

/* The answer reader: consumes bytes of one block; *complete with the head in `head` and the
 * block's bytes used in *consumed. False when the answer grows past the limit. */
ZelBool ZelCsWebProxyTransportRecvConnectResponse(ZelCsWebProxyTransportConnection* connection,
                                                  const uint8_t* bytes, size_t length, ZelString* head,
                                                  ZelBool* complete, size_t* consumed);
/* Decides between an open tunnel (*open), a scheme to try with its decoded challenge, and a
 * failure (false with *status). */
ZelBool ZelCsWebProxyTransportParseConnectResponse(ZelCsWebProxyTransport* transport, const ZelString* head,
                                                   ZelBool* open, uint32_t* scheme, ZelString* challenge,
                                                   ZelStatusCode* status);
/* Builds the CONNECT text for the connection's current scheme; the caller holds the lock. */
ZelBool ZelCsWebProxyTransportBuildConnectRequest(ZelCsWebProxyTransportConnection* connection,
                                                  const ZelString* challenge, ZelString* request,
                                                  ZelStatusCode* status);

#endif
