/*
 * Measures the round trip to a set of hosts by sending each a STUN binding request over UDP and
 * timing the reply. The hosts come from the caller or from a JSON pool list fetched over HTTP or
 * HTTPS; either way AddProbe_ opens the probes and one timer ends the run. The first successful
 * reply fires onFirstResult, and the timer callback hands the probes to onComplete. A listed probe
 * and its test hold each other until TakeProbes_ empties the list. User callbacks run outside the
 * lock that guards the list and the done flag.
 */
#include "api/QuiloLatencyTest.h"

#include "api/QuiloClientLog.h"
#include "api/QuiloTransport.h"
#include "api/records/QuiloRecordInstances.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelUri.h"
#include "transport/ZelSocketAddress.h"
#include "web/ZelJson.h"

#include <new>

// Default port for hosts named by a pool list. QuiloLatencyTestSetReflectorPort_ can replace it
// per test, and QuiloLatencyTestRun takes its port from the caller instead.
static const uint16_t kReflectorPort_ = 443;

static QuiloLatencyTestImpl* TestImpl_(const QuiloLatencyTest* test)
{
    return test ? static_cast<QuiloLatencyTestImpl*>(test->object) : NULL;
}

static QuiloLatencyTestDataImpl* ProbeImpl_(const QuiloLatencyTestData* probe)
{
    return probe ? static_cast<QuiloLatencyTestDataImpl*>(probe->object) : NULL;
}

/* ---- the pool list ---- */

void QuiloLatencyTestReflectorDestruct(QuiloLatencyTestReflector* reflector)
{
    ZelStringDestruct(&reflector->fqdn);
}

// A missing object, a missing member and a member that is not a number all read as 0.0, so a pool
// without a location looks like one at latitude 0, longitude 0.
static double Number_(ZelJson* object, const char* name)
{
    ZelJson* value = object ? ZelJsonObjectGet(object, name) : NULL;
    return value && ZelJsonIsNumber(value) ? ZelJsonGetFloat64(value) : 0.0;
}

// Appends up to two reflectors per pool to the caller's vector, which must already be constructed.
// Returns 0 only when the text is not valid JSON. A valid document without a pools array returns 1
// and adds nothing, and malformed pools or entries are skipped without failing the rest.
ZelBool QuiloLatencyTestReadPoolList(const char* text, size_t length, QuiloLatencyTestDrawFunc draw, void* drawData,
                                     ZelVector<QuiloLatencyTestReflector>* reflectors, ZelAllocator* allocator)
{
    ZelJson list;
    if (!ZelJsonConstructCStrLen(&list, text, length, allocator))
        return 0;
    ZelJson* pools = ZelJsonIsObject(&list) ? ZelJsonObjectGet(&list, "pools") : NULL;
    uint32_t poolCount = pools && ZelJsonIsArray(pools) ? ZelJsonArrayGetSize(pools) : 0;
    // Bounds the number of probes, and so of sockets, that a long list can open; with two
    // reflectors per pool the limit is twice the constant.
    if (poolCount > QUILO_LATENCYTEST_MAX_POOLS)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloLatencyTestProcessHttpResponse %u pools, probing the first %u",
                         poolCount, QUILO_LATENCYTEST_MAX_POOLS);
        poolCount = QUILO_LATENCYTEST_MAX_POOLS;
    }
    for (uint32_t p = 0; p < poolCount; ++p)
    {
        ZelJson* pool = ZelJsonArrayGetAt(pools, p);
        if (!ZelJsonIsObject(pool))
            continue;
        ZelJson* name = ZelJsonObjectGet(pool, "name");
        const char* poolName = name && ZelJsonIsString(name) ? ZelStringCStr(ZelJsonGetString(name)) : "";
        ZelJson* location = ZelJsonObjectGet(pool, "location");
        if (location && !ZelJsonIsObject(location))
            location = NULL;
        double latitude = Number_(location, "lat"), longitude = Number_(location, "lon");
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloLatencyTestProcessHttpResponse Pool: %s ", poolName);
        ZelJson* entries = ZelJsonObjectGet(pool, "reflectors");
        uint32_t count = entries && ZelJsonIsArray(entries) ? ZelJsonArrayGetSize(entries) : 0;
        if (count == 0)
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloLatencyTestProcessHttpResponse Pool: %s has no reflectors",
                             poolName);
            continue;
        }
        // Starts at a drawn entry and takes its neighbour too, wrapping at the end. With 5 entries
        // and a draw of 14 the start is 4, so entries 4 and 0 are used. The count is not zero
        // here, so the remainder is defined, and a single entry is taken just once.
        uint32_t start = draw(drawData) % count;
        for (uint32_t i = 0; i < count && i < 2; ++i)
        {
            ZelJson* entry = ZelJsonArrayGetAt(entries, (start + i) % count);
            ZelJson* fqdn = ZelJsonIsObject(entry) ? ZelJsonObjectGet(entry, "fqdn") : NULL;
            // A bad entry is skipped without a substitute, so a pool may give one reflector or
            // none.
            if (!fqdn || !ZelJsonIsString(fqdn))
                continue;
            QuiloLatencyTestReflector reflector;
            if (!ZelStringConstructCopy(&reflector.fqdn, ZelJsonGetString(fqdn)))
                continue;
            reflector.port = kReflectorPort_;
            reflector.latitude = latitude;
            reflector.longitude = longitude;
            /* The vector takes the record as it is. */
            if (!ZelVectorPushBack(reflectors, &reflector))
                QuiloLatencyTestReflectorDestruct(&reflector);
        }
    }
    ZelJsonDestruct(&list);
    return 1;
}

// Releases the name in each record before the vector's own storage goes.
static void ClearReflectors_(ZelVector<QuiloLatencyTestReflector>* reflectors)
{
    for (QuiloLatencyTestReflector* r = reflectors->begin; r != reflectors->end; ++r)
        QuiloLatencyTestReflectorDestruct(r);
    ZelVectorDestruct(reflectors);
}

// The draw used for real runs; the list reader takes it as a parameter, so another source of
// numbers can be passed in.
static uint32_t DrawRandom_(void*)
{
    uint32_t value = 0;
    ZelRandomGetBytes(&value, sizeof(value));
    return value;
}

/* ---- probes ---- */

static void CloseProbe_(QuiloLatencyTestDataImpl* impl)
{
    // Makes closing repeatable: the timer callback, Reset_ and the destructor may each reach the
    // same probe, and only the first call does the work.
    if (!impl->open)
        return;
    // The endpoint stops before its connection is closed and the request is destructed. The
    // endpoint itself, the socket and the strings stay until the record is destructed, so a closed
    // probe can still be read by onComplete.
    ZelStunEndpointStop(&impl->endpoint);
    if (impl->connection)
        ZelStunEndpointCloseConnection(&impl->endpoint, impl->connection);
    impl->connection = NULL;
    ZelStunMessageDestruct(&impl->request);
    impl->open = 0;
}

static void NotifyFirstResult_(QuiloLatencyTest* test, QuiloLatencyTestData* probe)
{
    QuiloLatencyTestImpl* impl = TestImpl_(test);
    ZelMutexLock(&impl->lock);
    // Reading and setting done under one lock lets a single reply win when several arrive
    // together. Reset_ and the timer callback set it as well, so a reply that comes after the end
    // of a run is not reported.
    ZelBool first = !impl->done;
    impl->done = 1;
    QuiloLatencyTestFirstResultCallback callback = impl->onFirstResult;
    ZelMutexUnlock(&impl->lock);
    // Called after the unlock, so user code does not run while holding the lock that the test's
    // other functions take.
    if (first && callback)
        callback(test, probe, impl->userData);
}

static void StunMessageReceived(ZelStunEndpoint* endpoint, ZelStunMessage* response, const ZelDataBuffer* packet,
                                ZelStunEndpointConnection* connection, void* connectionUser, void* requestUserData,
                                const ZelSocketPacketInfo* info)
{
    (void)packet, (void)connection, (void)connectionUser, (void)requestUserData, (void)info;
    QuiloLatencyTestDataImpl* impl = static_cast<QuiloLatencyTestDataImpl*>(endpoint->userData);
    QuiloLatencyTestData probe;
    // The endpoint knows only the raw record. Turning the weak reference into a strong one keeps
    // the probe alive through this callback, and if its last handle is already gone there is
    // nothing left to report.
    if (!ZelSharedPtrConstructFromWeakPtr(&probe, &impl->self))
        return;
    // A STUN message type mixes method bits with two class bits, 0x0110. The mask 0x3EEF is the
    // 14-bit type without those two. A binding success response, 0x0101, gives method 0x0001 here
    // and class 0x0100 in the next test.
    if ((response->type & 0x3EEF) != ZEL_STUN_METHOD_BINDING)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "Received response not a binding response");
    else if ((response->type & ZEL_STUN_CLASS_MASK) != ZEL_STUN_CLASS_SUCCESS_RESPONSE)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "Received response not a success response");
    else
    {
        for (const ZelStunAttribute* a = response->attributes.begin; a != response->attributes.end; ++a)
        {
            // Either form of the mapped address will do. If a response carries both, the later one
            // overwrites the earlier, and result is cleared first so that the texts do not run
            // together.
            if (a->type != ZEL_STUN_ATTRIBUTE_MAPPED_ADDRESS && a->type != ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS)
                continue;
            if (impl->success)
                QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "Received response had multiple mapped addresses");
            impl->mappedAddress = *ZelStunAttributeGetAddress(a);
            ZelStringAssignCStr(&impl->result, "");
            ZelSocketAddressAppendToString(&impl->mappedAddress, &impl->result);
            impl->success = 1;
        }
    }
    // Set for a rejected response too, so elapsed alone does not mean success; success has to be
    // checked with it.
    impl->elapsed = ZelTimeGetCurrentMonotonicTime() - impl->startTime;
    if (impl->success)
        NotifyFirstResult_(&impl->test, &probe);
    ZelSharedPtrDestruct(&probe);
}

// Records how long the request lasted when the endpoint reports its end, whatever the status. It
// leaves success alone and notifies nobody; a failed probe shows up only in the completion list.
static void QuiloLatencyTestDataOnRequestEnded_(ZelStunEndpoint* endpoint, int32_t status, void* requestUserData)
{
    (void)status, (void)requestUserData;
    QuiloLatencyTestDataImpl* impl = static_cast<QuiloLatencyTestDataImpl*>(endpoint->userData);
    impl->elapsed = ZelTimeGetCurrentMonotonicTime() - impl->startTime;
}

// Builds the probe and sends its request in one go, so a probe that exists has already been sent.
// It needs the handle first, because the record keeps a weak reference to itself. Any failure
// jumps to one cleanup block that releases what was built, and the caller then drops the handle.
QuiloLatencyTestDataImpl* QuiloLatencyTestDataImplConstructAfterSharedPtr(
    QuiloLatencyTestDataImpl* impl, QuiloLatencyTestData* probe, QuiloLatencyTest* test, QuiloTransport* transport,
    const ZelString* host, uint16_t port, double latitude, double longitude, ZelAllocator* allocator)
{
    ZelWeakPtrConstructFromSharedPtr(&impl->self, probe);
    impl->allocator = allocator;
    impl->userData = NULL;
    // Strong references: the test and the transport must outlive the socket, endpoint and
    // callbacks of this probe. The reference to the test is one half of the cycle that taking the
    // probe list breaks.
    ZelSharedPtrConstructCopy(&impl->test, test);
    ZelSharedPtrConstructCopy(&impl->transport, transport);
    impl->success = 0;
    impl->open = 0;
    impl->socket = NULL;
    impl->connection = NULL;
    impl->latitude = latitude;
    impl->longitude = longitude;
    ZelTransport* udp = QuiloTransportGetUdpTransport(transport);
    // Declared before the first goto, since C++ does not allow a jump past an initialised variable
    // in the same scope.
    const char* localText = NULL;
    // Marks what the cleanup has to release, in build order: address, result, remote address,
    // local address, endpoint, request. The socket is tracked by its pointer instead.
    ZelBool stage[6] = {};
    ZelStatusCode status = 0;
    int32_t state = 0;
    if (!ZelStringConstructFormatted(&impl->address, allocator, "%s:%d", ZelStringCStr(host), port))
        goto fail;
    stage[0] = 1;
    if (!ZelStringConstructDefault(&impl->result, allocator))
        goto fail;
    stage[1] = 1;
    if (!ZelTransportAddressConstructFromString(&impl->remoteAddress, udp, ZelStringCStr(&impl->address),
                                                ZelStringLength(&impl->address)))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "QuiloLatencyTestRun failed to create transport address for %s",
                         ZelStringCStr(&impl->address));
        goto fail;
    }
    stage[2] = 1;
    // The local address must be of the same family as the remote one. The wildcard address with
    // port 0 leaves interface and port to the system, so each probe gets a port of its own.
    if (impl->remoteAddress.socketAddress.family == ZEL_AF_INET)
        localText = "0.0.0.0:0";
    else if (impl->remoteAddress.socketAddress.family == ZEL_AF_INET6)
        localText = "[::]:0";
    else
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR,
                         "QuiloLatencyTestRun failed to get valid address type (IPv4 or IPv6) for %s",
                         ZelStringCStr(&impl->address));
        goto fail;
    }
    if (!ZelTransportAddressConstructFromString(&impl->localAddress, udp, localText, strlen(localText)))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "QuiloLatencyTestRun failed to create local transport address for %s",
                         localText);
        goto fail;
    }
    stage[3] = 1;
    impl->socket = ZelTransportCreateSocket(udp, &impl->localAddress, &status);
    if (!impl->socket)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Could not construct UDP transport socket for address (%s)",
                         ZelStringCStr(&impl->address));
        goto fail;
    }
    if (!ZelStunEndpointConstruct(&impl->endpoint, udp, impl->socket, ZEL_TRUE, NULL, 0, StunMessageReceived, NULL,
                                  QuiloLatencyTestDataOnRequestEnded_, NULL, NULL, NULL, NULL, NULL,
                                  QuiloTransportGetTimerManager(transport), impl, allocator))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Could not construct STUN endpoint for address (%s)",
                         ZelStringCStr(&impl->address));
        goto fail;
    }
    stage[4] = 1;
    // Set before the endpoint starts, because both callbacks subtract it from the current time.
    // Opening the connection below therefore counts towards the round trip.
    impl->startTime = ZelTimeGetCurrentMonotonicTime();
    // Stays at the maximum until a callback writes a real time, so a probe without an answer sorts
    // behind the others.
    impl->elapsed = INT64_MAX;
    if (!ZelStunEndpointStart(&impl->endpoint, NULL, &status))
        goto fail;
    if (!ZelStunMessageConstruct(&impl->request, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_REQUEST, allocator))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Could not construct STUN binding request for address (%s)",
                         ZelStringCStr(&impl->address));
        goto fail;
    }
    stage[5] = 1;
    impl->connection = ZelStunEndpointOpenConnection(&impl->endpoint, &impl->remoteAddress, NULL, NULL, &state,
                                                     &status);
    if (!impl->connection)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Could not open UDP transport connection for request on (%s)",
                         ZelStringCStr(&impl->address));
        goto fail;
    }
    if (!ZelStunEndpointSendRequest(&impl->endpoint, &impl->request, impl->connection, NULL, 0, 0, NULL, &state))
    {
        // The cleanup block does not close connections, so this one is closed here.
        ZelStunEndpointCloseConnection(&impl->endpoint, impl->connection);
        impl->connection = NULL;
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Could not send binding request for request on (%s): %d",
                         ZelStringCStr(&impl->address), state);
        goto fail;
    }
    impl->open = 1;
    // Set last. The destructor does nothing without it, which keeps it from releasing again what
    // the cleanup block has already released.
    impl->constructed = 1;
    return impl;

fail:
    // Undoes the steps in reverse. The endpoint goes before the socket it was built on, and the
    // transport reference is dropped after the socket has been destroyed through that transport.
    if (stage[5])
        ZelStunMessageDestruct(&impl->request);
    if (stage[4])
    {
        ZelStunEndpointStop(&impl->endpoint);
        ZelStunEndpointDestruct(&impl->endpoint);
    }
    if (impl->socket)
        ZelTransportDestroySocket(udp, impl->socket);
    if (stage[3])
        ZelTransportAddressDestruct(&impl->localAddress);
    if (stage[2])
        ZelTransportAddressDestruct(&impl->remoteAddress);
    if (stage[1])
        ZelStringDestruct(&impl->result);
    if (stage[0])
        ZelStringDestruct(&impl->address);
    ZelSharedPtrDestruct(&impl->transport);
    ZelSharedPtrDestruct(&impl->test);
    ZelWeakPtrDestruct(&impl->self);
    return NULL;
}

void QuiloLatencyTestDataImplDestruct(QuiloLatencyTestDataImpl* impl)
{
    if (!impl->constructed)
        return;
    impl->constructed = 0;
    // Does nothing for a probe that a finished run already closed; the rest below is still there
    // to release.
    CloseProbe_(impl);
    ZelStunEndpointStop(&impl->endpoint);
    ZelStunEndpointDestruct(&impl->endpoint);
    // Needs the transport, whose reference is therefore released further down.
    ZelTransportDestroySocket(QuiloTransportGetUdpTransport(&impl->transport), impl->socket);
    ZelTransportAddressDestruct(&impl->localAddress);
    ZelTransportAddressDestruct(&impl->remoteAddress);
    ZelStringDestruct(&impl->result);
    ZelStringDestruct(&impl->address);
    ZelSharedPtrDestruct(&impl->transport);
    ZelSharedPtrDestruct(&impl->test);
    ZelWeakPtrDestruct(&impl->self);
}

QuiloLatencyTestData* QuiloLatencyTestDataConstruct(QuiloLatencyTestData* probe, QuiloLatencyTest* test,
                                                    QuiloTransport* transport, const ZelString* host, uint16_t port,
                                                    double latitude, double longitude, ZelAllocator* allocator)
{
    // The handle must exist before the record is filled, as the record derives its weak self
    // reference from it. On failure the handle is released and the caller must not use it.
    QuiloLatencyTestDataImpl* impl = ZelSharedPtr_QuiloLatencyTestData::New(probe, allocator);
    if (!impl)
        return NULL;
    if (!QuiloLatencyTestDataImplConstructAfterSharedPtr(impl, probe, test, transport, host, port, latitude,
                                                         longitude, allocator))
    {
        ZelSharedPtrDestruct(probe);
        return NULL;
    }
    return probe;
}

const ZelString* QuiloLatencyTestDataGetAddress(const QuiloLatencyTestData* probe)
{
    const QuiloLatencyTestDataImpl* impl = ProbeImpl_(probe);
    return impl ? &impl->address : NULL;
}
// Empty until a successful response, then the address under which the reflector saw this client.
// The string belongs to the record and lives as long as it does.
const ZelString* QuiloLatencyTestDataGetResult(const QuiloLatencyTestData* probe)
{
    const QuiloLatencyTestDataImpl* impl = ProbeImpl_(probe);
    return impl ? &impl->result : NULL;
}
ZelBool QuiloLatencyTestDataSucceeded(const QuiloLatencyTestData* probe)
{
    const QuiloLatencyTestDataImpl* impl = ProbeImpl_(probe);
    return impl ? impl->success : ZEL_FALSE;
}
// In nanoseconds, as the timer callback's conversion to milliseconds shows. It is INT64_MAX while
// nothing has been recorded and 0 for a missing probe, so check QuiloLatencyTestDataSucceeded
// before comparing times.
int64_t QuiloLatencyTestDataGetRoundTripTime(const QuiloLatencyTestData* probe)
{
    const QuiloLatencyTestDataImpl* impl = ProbeImpl_(probe);
    return impl ? impl->elapsed : 0;
}
double QuiloLatencyTestDataGetLatitude(const QuiloLatencyTestData* probe)
{
    const QuiloLatencyTestDataImpl* impl = ProbeImpl_(probe);
    return impl ? impl->latitude : 0;
}
double QuiloLatencyTestDataGetLongitude(const QuiloLatencyTestData* probe)
{
    const QuiloLatencyTestDataImpl* impl = ProbeImpl_(probe);
    return impl ? impl->longitude : 0;
}

/* ---- the test ---- */

/* Takes the probes out under the lock; the caller releases them outside it. */
static void TakeProbes_(QuiloLatencyTestImpl* impl, ZelVector<ZelSharedPtr>* taken)
{
    ZelMutexLock(&impl->lock);
    *taken = impl->probes;
    // The assignment above hands the storage over as it is. Without this reset the list and taken
    // would both own the same elements and release them twice.
    ZelVectorConstructDefault(&impl->probes, impl->allocator);
    ZelMutexUnlock(&impl->lock);
}

// A host whose probe cannot be built is dropped: it is logged at most, and does not appear in the
// results or stop the other hosts.
static void AddProbe_(QuiloLatencyTest* test, const ZelString* host, uint16_t port, double latitude,
                      double longitude)
{
    QuiloLatencyTestImpl* impl = TestImpl_(test);
    QuiloLatencyTestData probe;
    if (!QuiloLatencyTestDataConstruct(&probe, test, &impl->transport, host, port, latitude, longitude,
                                       impl->allocator))
        return;
    ZelMutexLock(&impl->lock);
    // The list keeps its own reference, so the local handle is released afterwards.
    ZelVectorPushBack(&impl->probes, &probe);
    ZelMutexUnlock(&impl->lock);
    ZelSharedPtrDestruct(&probe);
}

static void CloseRequest_(QuiloLatencyTestImpl* impl)
{
    // requestActive means that client, request and response are all constructed, so they are
    // released together and just once.
    if (!impl->requestActive)
        return;
    impl->requestActive = 0;
    ZelMutexLock(&impl->lock);
    // Taken out under the lock because the response callback clears the same field when it gives
    // the connection back to the client. Whoever takes the handle first deals with it.
    ZelHttpConnectionHandle connection = impl->connection;
    impl->connection = NULL;
    ZelMutexUnlock(&impl->lock);
    /* The client goes first: its thread may still be delivering into the response. */
    if (connection)
        ZelHttpClientCloseConnection(&impl->client, connection);
    ZelHttpClientDestruct(&impl->client);
    ZelHttpResponseDestruct(&impl->response);
    ZelHttpRequestDestruct(&impl->request);
}

// Ends a run without calling onComplete. The order matters: the request goes first, as its
// response could still add probes and start the timer. Then the timer stops, done silences late
// replies, and last the probes are taken and closed. It also works when no run is active.
static void Reset_(QuiloLatencyTestImpl* impl)
{
    CloseRequest_(impl);
    ZelTimerStop(&impl->timer);
    ZelMutexLock(&impl->lock);
    impl->done = 1;
    ZelMutexUnlock(&impl->lock);
    ZelVector<ZelSharedPtr> taken;
    TakeProbes_(impl, &taken);
    for (ZelSharedPtr* p = taken.begin; p != taken.end; ++p)
        CloseProbe_(ProbeImpl_(p));
    ZelVectorDestruct(&taken);
}

void QuiloLatencyTestTimerCallback(ZelTimer* timer, void* data)
{
    (void)timer;
    QuiloLatencyTestImpl* impl = static_cast<QuiloLatencyTestImpl*>(data);
    QuiloLatencyTest test;
    // Holds the test through the callback, even if the user releases the last handle in
    // onComplete.
    if (!ZelSharedPtrConstructFromWeakPtr(&test, &impl->self))
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloLatencyTestTimerCallback results");
    ZelVector<ZelSharedPtr> probes;
    TakeProbes_(impl, &probes);
    for (ZelSharedPtr* p = probes.begin; p != probes.end; ++p)
    {
        QuiloLatencyTestDataImpl* probe = ProbeImpl_(p);
        // Elapsed is divided down to whole milliseconds: 23500000 ns is logged as 23.
        if (probe->success)
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloLatencyTestTimerCallback success from: %s result: %s time: %lldms",
                             ZelStringCStr(&probe->address), ZelStringCStr(&probe->result),
                             (long long)(probe->elapsed / 1000000));
        else
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloLatencyTestTimerCallback failed from: %s ",
                             ZelStringCStr(&probe->address));
        CloseProbe_(probe);
    }
    ZelMutexLock(&impl->lock);
    // Still true when no successful reply was reported during the run, so onComplete can tell that
    // onFirstResult was not called.
    ZelBool first = !impl->done;
    impl->done = 1;
    QuiloLatencyTestCompleteCallback callback = impl->onComplete;
    ZelMutexUnlock(&impl->lock);
    // The list is lent for the length of the call; a user who wants to keep a probe must copy its
    // handle. The cast passes the generic handle vector as the typed one, so the two must keep the
    // same layout.
    if (callback)
        callback(&test, reinterpret_cast<const ZelVector_QuiloLatencyTestData*>(&probes), first, impl->userData);
    // Each probe holds the test, so the probes go first and the local test handle last.
    ZelVectorDestruct(&probes);
    ZelSharedPtrDestruct(&test);
}

// Turns the fetched list into probes. Every path that gets past the weak reference starts the
// timer, so a failed download still reaches onComplete, just with an empty list.
void QuiloLatencyTestProcessHttpResponse(ZelHttpClient* client, ZelHttpRequest* request, ZelHttpResponse* response,
                                         ZelHttpConnectionHandle handle, void* userData)
{
    (void)request;
    QuiloLatencyTestImpl* impl = static_cast<QuiloLatencyTestImpl*>(userData);
    QuiloLatencyTest test;
    if (!ZelSharedPtrConstructFromWeakPtr(&test, &impl->self))
        return;
    if (handle)
    {
        /* Marked closing, the connection is freed by the client once read: its handle is no longer ours. */
        ZelMutexLock(&impl->lock);
        // Compared first, because CloseRequest_ may already have taken the handle or a newer
        // request may have stored another.
        if (impl->connection == handle)
            impl->connection = NULL;
        ZelMutexUnlock(&impl->lock);
        ZelHttpClientSetConnectionClosing(client, handle);
    }
    uint32_t size = response ? ZelHttpResponseGetBodySize(response) : 0;
    if (!response || ZelHttpResponseGetStatusCode(response) != 200 || size == 0)
    {
        // Completing through the timer rather than directly keeps a single place that calls
        // onComplete. The delay of 1 lets it fire almost at once.
        ZelTimerStart(&impl->timer, 1);
        ZelSharedPtrDestruct(&test);
        return;
    }
    const char* body = reinterpret_cast<const char*>(ZelHttpResponseGetBody(response));
    ZelVector<QuiloLatencyTestReflector> reflectors;
    ZelVectorConstructDefault(&reflectors, impl->allocator);
    if (!QuiloLatencyTestReadPoolList(body, size, DrawRandom_, NULL, &reflectors, impl->allocator))
    {
        /* The body carries no terminator of its own; the log bounds the line's length. */
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloLatencyTestProcessHttpResponse Unable to parse response %.*s",
                         (int)(size > INT32_MAX ? INT32_MAX : size), body);
        /* Nothing to probe: the run completes now rather than never. */
        ZelTimerStart(&impl->timer, 1);
    }
    else
    {
        // All reflectors are contacted on the test's own reflectorPort. The coordinates of the
        // pool travel with each probe, so the user can match a result to a place.
        for (QuiloLatencyTestReflector* r = reflectors.begin; r != reflectors.end; ++r)
            AddProbe_(&test, &r->fqdn, impl->reflectorPort, r->latitude, r->longitude);
        // The timeout counts from here, after the list has arrived, so the download does not
        // shorten the time for replies.
        ZelTimerStart(&impl->timer, impl->timeout);
    }
    ClearReflectors_(&reflectors);
    ZelSharedPtrDestruct(&test);
}

// Ends any earlier run before the new settings go in, so its callbacks are not mixed with the new
// ones. Clearing done last arms the first-result report again.
static void Begin_(QuiloLatencyTestImpl* impl, int64_t timeout, QuiloLatencyTestFirstResultCallback onFirstResult,
                   QuiloLatencyTestCompleteCallback onComplete)
{
    Reset_(impl);
    ZelMutexLock(&impl->lock);
    impl->onFirstResult = onFirstResult;
    impl->onComplete = onComplete;
    impl->timeout = timeout;
    impl->done = 0;
    ZelMutexUnlock(&impl->lock);
}

// Starts the download and returns; probing begins in the response callback. A return of 1 means
// the request was sent, not that the list was usable. A URL that cannot be parsed returns before
// Begin_ and leaves a current run alone, while an unsupported scheme is found after it, when that
// run has already ended.
ZelBool QuiloLatencyTestGetConfigAndRun(QuiloLatencyTest* test, const ZelString* url, int64_t timeout,
                                        const QuiloTlsConfig* tlsConfig,
                                        QuiloLatencyTestFirstResultCallback onFirstResult,
                                        QuiloLatencyTestCompleteCallback onComplete)
{
    QuiloLatencyTestImpl* impl = TestImpl_(test);
    if (impl == NULL || url == NULL)
        return 0;
    ZelUri uri;
    if (!ZelUriConstructCStr(&uri, ZelStringCStr(url), impl->allocator))
        return 0;
    Begin_(impl, timeout, onFirstResult, onComplete);
    ZelBool https = ZelStringEqualCStr(&uri.scheme, "https");
    if (!https && !ZelStringEqualCStr(&uri.scheme, "http"))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloLatencyTestGetConfigAndRun Invalid Scheme %s",
                         ZelStringCStr(&uri.scheme));
        ZelUriDestruct(&uri);
        return 0;
    }
    ZelTransport* plugIn = https ? QuiloTransportGetTlsTransport(&impl->transport)
                                 : QuiloTransportGetTcpTransport(&impl->transport);
    /* The list's own port when it names one. */
    uint16_t port = uri.port ? (uint16_t)uri.port : (https ? 443 : 80);
    ZelTransportAddress local;
    ZelBool ok = 0;
    if (QuiloTransportBuildLocalTransportAddress(&impl->transport, &local, plugIn, https ? tlsConfig : NULL, 0))
    {
        if (ZelHttpClientConstruct(&impl->client, plugIn, &local, QuiloLatencyTestProcessHttpResponse, impl,
                                   impl->allocator))
        {
            if (ZelHttpRequestConstruct(&impl->request, ZelStringCStr(url), "GET", impl->allocator))
            {
                if (ZelHttpResponseConstruct(&impl->response, impl->allocator))
                {
                    impl->connection = NULL;
                    // Set before connecting, since all three objects now exist and CloseRequest_
                    // is the one to release them, also when the connect or send below fails.
                    impl->requestActive = 1;
                    ok = ZelHttpClientConnect(&impl->client, &uri.host, port, &impl->connection) &&
                         ZelHttpClientSendRequest(&impl->client, impl->connection, &impl->request, &impl->response);
                    if (!ok)
                    {
                        // Returns from here instead of falling through, because CloseRequest_ has
                        // already destructed the client that the code below would destruct again.
                        CloseRequest_(impl);
                        ZelTransportAddressDestruct(&local);
                        ZelUriDestruct(&uri);
                        return 0;
                    }
                }
                else
                    ZelHttpRequestDestruct(&impl->request);
            }
            // Reached without ok only when the request or the response could not be constructed,
            // so just the client is left to undo.
            if (!ok)
                ZelHttpClientDestruct(&impl->client);
        }
        ZelTransportAddressDestruct(&local);
    }
    ZelUriDestruct(&uri);
    return ok;
}

// Probes hosts given by the caller, with 0 for both coordinates. It returns 1 even if no probe
// could be opened; the outcome comes through onComplete. The run lasts the full timeout, even when
// all hosts have replied earlier.
ZelBool QuiloLatencyTestRun(QuiloLatencyTest* test, const ZelVector_ZelString* hosts, uint16_t port, int64_t timeout,
                            QuiloLatencyTestFirstResultCallback onFirstResult,
                            QuiloLatencyTestCompleteCallback onComplete)
{
    QuiloLatencyTestImpl* impl = TestImpl_(test);
    if (impl == NULL || hosts == NULL)
        return 0;
    Begin_(impl, timeout, onFirstResult, onComplete);
    for (const ZelString* host = hosts->begin; host != hosts->end; ++host)
        AddProbe_(test, host, port, 0, 0);
    ZelTimerStart(&impl->timer, timeout);
    return 1;
}

// Ends the run early with no completion call, and lets go of the probes that keep the test alive.
void QuiloLatencyTestStop(QuiloLatencyTest* test)
{
    if (QuiloLatencyTestImpl* impl = TestImpl_(test))
        Reset_(impl);
}

void QuiloLatencyTestSetUserData(QuiloLatencyTest* test, void* userData)
{
    if (QuiloLatencyTestImpl* impl = TestImpl_(test))
        impl->userData = userData;
}
// Needs a handle with a live object. The port is read when a pool list arrives, so it has to be
// set before that and does not affect QuiloLatencyTestRun.
void QuiloLatencyTestSetReflectorPort_(QuiloLatencyTest* test, uint16_t port) { TestImpl_(test)->reflectorPort = port; }
void* QuiloLatencyTestGetUserData(QuiloLatencyTest* test)
{
    QuiloLatencyTestImpl* impl = TestImpl_(test);
    return impl ? impl->userData : NULL;
}

// Fills the record behind an existing handle. The transport is kept by reference because the timer
// runs on its timer manager. Only the timer can fail here, and then the earlier members are
// released in reverse.
QuiloLatencyTestImpl* QuiloLatencyTestImplConstructAfterSharedPtr(QuiloLatencyTestImpl* impl, QuiloLatencyTest* test,
                                                                  QuiloTransport* transport, ZelAllocator* allocator)
{
    ZelWeakPtrConstructFromSharedPtr(&impl->self, test);
    impl->allocator = allocator;
    impl->userData = NULL;
    impl->onFirstResult = NULL;
    impl->onComplete = NULL;
    impl->timeout = INT64_MAX;
    impl->reflectorPort = kReflectorPort_;
    impl->requestActive = 0;
    impl->connection = NULL;
    ZelSharedPtrConstructCopy(&impl->transport, transport);
    ZelVectorConstructDefault(&impl->probes, allocator);
    if (!ZelTimerConstruct(&impl->timer, QuiloLatencyTestTimerCallback, impl, QuiloTransportGetTimerManager(transport)))
    {
        ZelVectorDestruct(&impl->probes);
        ZelSharedPtrDestruct(&impl->transport);
        ZelWeakPtrDestruct(&impl->self);
        return NULL;
    }
    impl->done = 0;
    // Built after the timer, which is harmless as the timer has not been started and its callback
    // cannot need the lock yet.
    ZelMutexConstruct(&impl->lock);
    impl->constructed = 1;
    return impl;
}

void QuiloLatencyTestImplDestruct(QuiloLatencyTestImpl* impl)
{
    if (!impl->constructed)
        return;
    // Comes first because it uses the lock, the timer and the probe list, which are destructed
    // right after it.
    Reset_(impl);
    impl->constructed = 0;
    ZelMutexDestruct(&impl->lock);
    ZelTimerDestruct(&impl->timer);
    ZelVectorDestruct(&impl->probes);
    ZelSharedPtrDestruct(&impl->transport);
    ZelWeakPtrDestruct(&impl->self);
}

QuiloLatencyTest* QuiloLatencyTestConstruct(QuiloLatencyTest* test, QuiloTransport* transport,
                                            ZelAllocator* allocator)
{
    /* The test runs on the transport's timers: without a live one it cannot be built. */
    if (test == NULL || transport == NULL || transport->object == NULL || allocator == NULL)
        return NULL;
    QuiloLatencyTestImpl* impl = ZelSharedPtr_QuiloLatencyTest::New(test, allocator);
    if (!impl)
        return NULL;
    if (!QuiloLatencyTestImplConstructAfterSharedPtr(impl, test, transport, allocator))
    {
        ZelSharedPtrDestruct(test);
        return NULL;
    }
    return test;
}

// Drops this handle only. Listed probes hold the test, so a run that is already probing goes on to
// its timer and onComplete; QuiloLatencyTestStop ends it sooner. During the download no probe
// holds it yet, so releasing the last handle closes the request.
void QuiloLatencyTestDestruct(QuiloLatencyTest* test)
{
    /* Emptied, so that a call through the destructed handle finds no object. */
    ZelSharedPtrClear(test);
}
