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

/* Vector of probe handles: element copies share the probe. */
ZelVector_QuiloLatencyTestData* ZelVector_QuiloLatencyTestDataConstructN(ZelVector_QuiloLatencyTestData* vector, size_t count, const QuiloLatencyTestData* value, ZelAllocator* allocator);
ZelVector_QuiloLatencyTestData* ZelVector_QuiloLatencyTestDataConstructRange(ZelVector_QuiloLatencyTestData* vector, const QuiloLatencyTestData* first, const QuiloLatencyTestData* last, ZelAllocator* allocator);
ZelVector_QuiloLatencyTestData* ZelVector_QuiloLatencyTestDataConstructCopy(ZelVector_QuiloLatencyTestData* vector, const ZelVector_QuiloLatencyTestData* source);
void ZelVector_QuiloLatencyTestDataDestruct(ZelVector_QuiloLatencyTestData* vector);
ZelVector_QuiloLatencyTestData* ZelVector_QuiloLatencyTestDataAssign(ZelVector_QuiloLatencyTestData* vector, const ZelVector_QuiloLatencyTestData* source);
ZelBool ZelVector_QuiloLatencyTestDataSwap(ZelVector_QuiloLatencyTestData* a, ZelVector_QuiloLatencyTestData* b);
ZelBool ZelVector_QuiloLatencyTestDataReserve(ZelVector_QuiloLatencyTestData* vector, size_t count);
ZelBool ZelVector_QuiloLatencyTestDataPushBack(ZelVector_QuiloLatencyTestData* vector, const QuiloLatencyTestData* value);
QuiloLatencyTestData* ZelVector_QuiloLatencyTestDataInsert(ZelVector_QuiloLatencyTestData* vector, QuiloLatencyTestData* position, const QuiloLatencyTestData* value);
ZelBool ZelVector_QuiloLatencyTestDataInsertN(ZelVector_QuiloLatencyTestData* vector, QuiloLatencyTestData* position, size_t count, const QuiloLatencyTestData* value);
ZelBool ZelVector_QuiloLatencyTestDataInsertRange(ZelVector_QuiloLatencyTestData* vector, QuiloLatencyTestData* position, const QuiloLatencyTestData* first, const QuiloLatencyTestData* last);
QuiloLatencyTestData* ZelVector_QuiloLatencyTestDataErase(ZelVector_QuiloLatencyTestData* vector, QuiloLatencyTestData* position);
QuiloLatencyTestData* ZelVector_QuiloLatencyTestDataEraseRange(ZelVector_QuiloLatencyTestData* vector, QuiloLatencyTestData* first, QuiloLatencyTestData* last);
void ZelVector_QuiloLatencyTestDataClear(ZelVector_QuiloLatencyTestData* vector);
ZelBool ZelVector_QuiloLatencyTestDataResize(ZelVector_QuiloLatencyTestData* vector, size_t count, const QuiloLatencyTestData* value);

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
