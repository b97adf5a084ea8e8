#ifndef QUILO_QUILOLATENCYTEST_H
#define QUILO_QUILOLATENCYTEST_H

#include "QuiloTransport.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Measures the round trip to the media reflectors of each pool with one STUN binding request each. */
typedef ZelSharedPtr QuiloLatencyTest;
/* One probe towards one reflector. */
typedef ZelSharedPtr QuiloLatencyTestData;

typedef struct ZelVector_QuiloLatencyTestData
{
    ZelAllocator* allocator;
    QuiloLatencyTestData* begin;
    QuiloLatencyTestData* end;
    QuiloLatencyTestData* capacityEnd;
} ZelVector_QuiloLatencyTestData;

/* Once per run, for the first probe that got an answer. */
typedef void (*QuiloLatencyTestFirstResultCallback)(QuiloLatencyTest* test, QuiloLatencyTestData* probe,
                                                    void* userData);
/* Once per completed run, with every probe; first is true when no result was reported before. */
typedef void (*QuiloLatencyTestCompleteCallback)(QuiloLatencyTest* test, const ZelVector_QuiloLatencyTestData* probes,
                                                 ZelBool first, void* userData);

QuiloLatencyTest* QuiloLatencyTestConstruct(QuiloLatencyTest* test, QuiloTransport* transport,
                                            ZelAllocator* allocator);
void QuiloLatencyTestDestruct(QuiloLatencyTest* test);
/* Fetches the pool list at url (https or http) and probes up to two reflectors of each pool; the
   probes have timeout nanoseconds to answer. True when the request was sent. */
ZelBool QuiloLatencyTestGetConfigAndRun(QuiloLatencyTest* test, const ZelString* url, int64_t timeout,
                                        const QuiloTlsConfig* tlsConfig,
                                        QuiloLatencyTestFirstResultCallback onFirstResult,
                                        QuiloLatencyTestCompleteCallback onComplete);
/* Probes the given hosts on one port. */
ZelBool QuiloLatencyTestRun(QuiloLatencyTest* test, const ZelVector_ZelString* hosts, uint16_t port, int64_t timeout,
                            QuiloLatencyTestFirstResultCallback onFirstResult,
                            QuiloLatencyTestCompleteCallback onComplete);
/* Ends any run at once, without a callback. */
void QuiloLatencyTestStop(QuiloLatencyTest* test);
void QuiloLatencyTestSetUserData(QuiloLatencyTest* test, void* userData);
void* QuiloLatencyTestGetUserData(QuiloLatencyTest* test);

/* "host:port" of the reflector. */
const ZelString* QuiloLatencyTestDataGetAddress(const QuiloLatencyTestData* probe);
/* The reflexive address the reflector reported; empty without an answer. */
const ZelString* QuiloLatencyTestDataGetResult(const QuiloLatencyTestData* probe);
ZelBool QuiloLatencyTestDataSucceeded(const QuiloLatencyTestData* probe);
/* Nanoseconds; INT64_MAX while the request never ended. */
int64_t QuiloLatencyTestDataGetRoundTripTime(const QuiloLatencyTestData* probe);
double QuiloLatencyTestDataGetLatitude(const QuiloLatencyTestData* probe);
double QuiloLatencyTestDataGetLongitude(const QuiloLatencyTestData* probe);

#ifdef __cplusplus
}
#endif

#endif
