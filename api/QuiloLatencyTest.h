#ifndef API_QUILOLATENCYTEST_H
#define API_QUILOLATENCYTEST_H

#include "api/include/quilo/QuiloLatencyTest.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Os/ZelVector.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelStunMessage.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelHttpClient.h"
#include "web/ZelHttpRequest.h"
#include "web/ZelHttpResponse.h"

/* Pools beyond this many in one list are not probed: the list comes from outside. */
#define QUILO_LATENCYTEST_MAX_POOLS 64u

typedef struct QuiloLatencyTestImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    ZelAllocator* allocator;
    void* userData;
    ZelSharedPtr transport;
    ZelVector<ZelSharedPtr> probes; /* guarded by lock: the HTTP, timer and caller threads all touch it */
    ZelTimer timer;
    uint8_t done;
    ZelMutex lock;
    uint8_t requestActive;
    ZelHttpRequest request;
    ZelHttpResponse response;
    ZelHttpConnectionHandle connection;
    ZelHttpClient client;
    int64_t timeout;
    QuiloLatencyTestFirstResultCallback onFirstResult;
    QuiloLatencyTestCompleteCallback onComplete;
    uint16_t reflectorPort; /* 443; tests move it to their own STUN server */
} QuiloLatencyTestImpl;

typedef struct QuiloLatencyTestDataImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    ZelAllocator* allocator;
    void* userData;
    ZelSharedPtr test;
    ZelSharedPtr transport;
    ZelString address;
    ZelString result;
    ZelStunMessage request;
    ZelStunEndpoint endpoint;
    uint8_t open;
    ZelTransportAddress remoteAddress;
    ZelTransportAddress localAddress;
    ZelSocketAddress mappedAddress;
    ZelTransportSocket* socket;
    ZelStunEndpointConnection* connection;
    uint8_t success;
    int64_t startTime;
    int64_t elapsed;
    double longitude;
    double latitude;
} QuiloLatencyTestDataImpl;

QuiloLatencyTestImpl* QuiloLatencyTestImplConstructAfterSharedPtr(QuiloLatencyTestImpl* impl, QuiloLatencyTest* test,
                                                                  QuiloTransport* transport, ZelAllocator* allocator);
void QuiloLatencyTestImplDestruct(QuiloLatencyTestImpl* impl);

QuiloLatencyTestData* QuiloLatencyTestDataConstruct(QuiloLatencyTestData* probe, QuiloLatencyTest* test,
                                                    QuiloTransport* transport, const ZelString* host, uint16_t port,
                                                    double latitude, double longitude, ZelAllocator* allocator);
QuiloLatencyTestDataImpl* QuiloLatencyTestDataImplConstructAfterSharedPtr(
    QuiloLatencyTestDataImpl* impl, QuiloLatencyTestData* probe, QuiloLatencyTest* test, QuiloTransport* transport,
    const ZelString* host, uint16_t port, double latitude, double longitude, ZelAllocator* allocator);
void QuiloLatencyTestDataImplDestruct(QuiloLatencyTestDataImpl* impl);

/* One reflector chosen from the pool list. */
typedef struct QuiloLatencyTestReflector
{
    ZelString fqdn;
    uint16_t port; /* always 443: the list names hosts only */
    double latitude;
    double longitude;
} QuiloLatencyTestReflector;

typedef uint32_t (*QuiloLatencyTestDrawFunc)(void* data);

/* Reads a pool list: from each of the first 64 pools, min(count, 2) consecutive reflectors from a
   drawn start, wrapping; entries without "fqdn" are skipped. False when the text is not a JSON
   document (nothing is appended then). */
ZelBool QuiloLatencyTestReadPoolList(const char* text, size_t length, QuiloLatencyTestDrawFunc draw, void* drawData,
                                     ZelVector<QuiloLatencyTestReflector>* reflectors, ZelAllocator* allocator);
void QuiloLatencyTestReflectorDestruct(QuiloLatencyTestReflector* reflector);

void QuiloLatencyTestProcessHttpResponse(ZelHttpClient* client, ZelHttpRequest* request, ZelHttpResponse* response,
                                         ZelHttpConnectionHandle handle, void* userData);
void QuiloLatencyTestTimerCallback(ZelTimer* timer, void* data);
/* The port every listed reflector is probed on (443); tests point it at a STUN server of their own. */
void QuiloLatencyTestSetReflectorPort_(QuiloLatencyTest* test, uint16_t port);

#endif
