/*
 * Declares the inner side of QuiloTransport: the state behind the public handle, the builders that
 * turn IP addresses, ports and text into ZelTransportAddress values, and the records kept for
 * WebSocket and TURN paths, which may run through a web proxy. QuiloTransportImpl embeds the TCP,
 * UDP, TLS and WebSocket transports together with the timer loop, so their storage lasts as long
 * as the state itself. WebSocket and TURN records sit in two maps keyed by text, with one mutex
 * per map. WebSocket paths are added and fetched by server URI, TURN paths by the text of the TURN
 * URI.
 */
#ifndef API_QUILOTRANSPORT_H
#define API_QUILOTRANSPORT_H

#include "api/include/quilo/QuiloTransport.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelTimerLoop.h"
#include "Zel/Os/ZelTreeMap.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransportAddress.h"
#include "transport/ZelUdpTransport.h"
#include "web/ZelCsTlsTransport.h"
#include "web/ZelWebProxy.h"
#include "web/ZelWsTransport.h"

/* These types appear below only behind pointers, so a forward declaration is enough and users of
   this header do not pull in their definitions. */
typedef struct ZelSocketTimerLoop ZelSocketTimerLoop;
typedef struct ZelSocketEngine ZelSocketEngine;
typedef struct ZelTransportManager ZelTransportManager;
typedef struct ZelUri ZelUri;

/* A callback of this type is kept in QuiloTransportImpl as tlsCallback, with tlsCallbackUserData
   beside it as the value for the last parameter. The two fields belong together: replacing one
   without the other would pair a callback with a foreign pointer. */
typedef ZelBool (*QuiloTransportTlsCallback)(QuiloTransport* transport, ZelTransportAddress* address,
                                             const QuiloTlsConfig* config, void* context, int32_t flag,
                                             void* userData);

/* A WebSocket or TURN transport kept by the stack, with the TLS and web-proxy transports beneath it
   when the path goes through a web proxy. */
typedef struct QuiloTransportWebProxy
{
    ZelTransport* transport; /* the top transport; NULL until set */
    ZelCsTlsTransport* tlsTransport;
    ZelTransport* webProxyTransport;
    ZelAllocator* allocator;
} QuiloTransportWebProxy;

/* Records are stored in the map by value, not by pointer. A record therefore needs the default,
   copy and assign functions declared further down, and a change to the fields of
   QuiloTransportWebProxy has to be carried through all of them. */
typedef ZelMap<ZelString, QuiloTransportWebProxy> ZelMap_ZelString_QuiloTransportWebProxy;

typedef struct QuiloTransportImpl
{
    uint8_t constructed;
    ZelAllocator* allocator;
    void* userData;
    ZelTransportManager* transportManager;
    uint32_t loopCount;
    ZelSocketTimerLoop* socketLoops;
    ZelSocketEngine** socketEngines;
    /* The timer loop is embedded, so its address stays the same for the life of the state. The
       timer manager is a pointer; the user code gets one through QuiloTransportGetTimerManager for
       its client user and its login timer, so users must be gone before the transport's timers
       are. */
    ZelTimerLoop timerLoop;
    ZelTimerManager* timerManager;
    ZelTcpTransport tcp;
    ZelUdpTransport udp;
    ZelTransport* tlsTransport;
    ZelTransport* websocketTransport;
    QuiloTransportTlsCallback tlsCallback;
    void* tlsCallbackUserData;
    ZelCsTlsTransport tls;
    ZelWsTransport websocket;
    /* Two maps, two locks: work on WebSocket paths does not block work on TURN paths. Keep each
       mutex with the map declared right after it, and settle on one order before writing code that
       needs both. */
    ZelMutex websocketMapLock;
    ZelMap_ZelString_QuiloTransportWebProxy websocketMap;
    ZelMutex turnMapLock;
    ZelMap_ZelString_QuiloTransportWebProxy turnMap;
    ZelString webProxyAddress;
    ZelString webProxyUserName;
    ZelString webProxyPassword;
} QuiloTransportImpl;

/* The name gives the order: the shared pointer is made first, and the handle passed as transport
   already refers to impl when this runs. The user's own construction has the same two steps, since
   a weak reference to itself can be taken only from a finished handle. */
QuiloTransportImpl* QuiloTransportImplConstructAfterSharedPtr(QuiloTransportImpl* impl, QuiloTransport* transport,
                                                              uint32_t loopCount, uint32_t timerUnitCount,
                                                              ZelAllocator* allocator);
void QuiloTransportImplDestruct(QuiloTransportImpl* impl);

/* Addresses on the stack's transports: the address, or NULL with it left destructed. */
ZelTransportAddress* QuiloTransportBuildLocalTransportAddress(QuiloTransport* transport, ZelTransportAddress* address,
                                                              ZelTransport* plugIn, const QuiloTlsConfig* config,
                                                              int32_t flag);
ZelTransportAddress* QuiloTransportBuildRemoteTransportAddress(QuiloTransport* transport,
                                                               ZelTransportAddress* address, void* context,
                                                               const char* text, ZelBool useTls,
                                                               const QuiloTlsConfig* config, int32_t flag);
/* ipAddress: {family (2 IPv4, else IPv6), 4 or 16 address bytes}. */
ZelTransportAddress* QuiloTransportBuildLocalTransportAddressFromIpAddress(QuiloTransport* transport,
                                                                          ZelTransportAddress* address,
                                                                          const ZelSocketAddress* ipAddress,
                                                                          uint16_t port, ZelBool useTls,
                                                                          const QuiloTlsConfig* config, int32_t flag);
/* Like the IPv6 form after it, this takes a port but no IP address, as the any-address of the
   family is meant. Both follow the rule stated above: NULL comes back with the address left
   destructed, so the caller must not destruct it again. */
ZelTransportAddress* QuiloTransportBuildLocalTransportAddressAnyIpv4(QuiloTransport* transport,
                                                                    ZelTransportAddress* address, uint16_t port,
                                                                    ZelBool useTls, const QuiloTlsConfig* config,
                                                                    int32_t flag);
ZelTransportAddress* QuiloTransportBuildLocalTransportAddressAnyIpv6(QuiloTransport* transport,
                                                                    ZelTransportAddress* address, uint16_t port,
                                                                    ZelBool useTls, const QuiloTlsConfig* config,
                                                                    int32_t flag);
ZelTransportAddress* QuiloTransportSetWebsocketAddressBase(ZelTransportAddress* address,
                                                           const ZelTransportAddress* base);

ZelBool QuiloTransportDiscoverWebProxy(const ZelUri* target, ZelWebProxy* proxy, ZelAllocator* allocator);
QuiloTransportWebProxy* QuiloTransportWebProxyConstruct(QuiloTransportWebProxy* record, QuiloTransport* transport,
                                                        const ZelUri* target, ZelAllocator* allocator);
/* Makes a record without a target. Its transport is NULL until one is set, so code that reads a
   record made this way must be ready for a NULL transport. */
QuiloTransportWebProxy* QuiloTransportWebProxyConstructDefault(QuiloTransportWebProxy* record);
QuiloTransportWebProxy* QuiloTransportWebProxyConstructCopy(QuiloTransportWebProxy* record,
                                                            const QuiloTransportWebProxy* other);
QuiloTransportWebProxy* QuiloTransportWebProxyAssign(QuiloTransportWebProxy* record,
                                                     const QuiloTransportWebProxy* other);
ZelTransport* QuiloTransportWebProxyGetTransport(const QuiloTransportWebProxy* record);
ZelTransport* QuiloTransportWebProxyGetTlsTransport(const QuiloTransportWebProxy* record);
ZelTransport* QuiloTransportWebProxyGetWebProxyTransport(const QuiloTransportWebProxy* record);
ZelBool QuiloTransportWebProxyIsWebProxy(const QuiloTransportWebProxy* record);

/* Create and Destroy come in pairs and both take an allocator: give Destroy the allocator that
   Create was given. The proxy UDP pair below follows the same pattern, with the stack's transport
   as an extra argument on creation. */
ZelTransport* QuiloTransportCreateWebProxyTransport(const char* address, int32_t port, const ZelString* authorization,
                                                   ZelBool useTls, ZelBool tls12Only, ZelTransport* base,
                                                   ZelAllocator* allocator);
void QuiloTransportDestroyWebProxyTransport(ZelTransport* plugIn, ZelAllocator* allocator);
ZelTransport* QuiloTransportCreateProxyUdpTransport(QuiloTransport* transport, const char* address, int32_t port,
                                                   ZelBool useTls, ZelBool tls12Only, ZelTransport* base,
                                                   ZelAllocator* allocator);
void QuiloTransportDestroyProxyUdpTransport(ZelTransport* plugIn, ZelAllocator* allocator);

/* The WebSocket transport of one signaling server ("ws" or "wss" URI), kept for the stack's life. */
void QuiloTransportAddWebsocketTransport(QuiloTransport* transport, ZelUri* serverUri);
QuiloTransportWebProxy* QuiloTransportGetWebsocketWebProxy(QuiloTransport* transport, ZelUri* serverUri);
/* The TURN transport of one TURN URI text, kept for the stack's life. */
void QuiloTransportAddTurnTransport(QuiloTransport* transport, const char* turnUri);
/* Looks the path up by the same URI text that was given to QuiloTransportAddTurnTransport. The
   text is the key, so two spellings of one server count as two paths. */
ZelTransport* QuiloTransportGetTurnTransport(QuiloTransport* transport, const char* turnUri);
ZelTransport* QuiloTransportCreateTurnTransport(QuiloTransport* transport, const ZelUri* turnUri, ZelTransport* base);

#endif
