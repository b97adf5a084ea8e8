/*
 * Runs one RTP/RTCP session over either an ICE media stream or its own sockets, and binds it to an
 * RTCP session and optional SRTP. The order of use is construct, start, set destinations, send and
 * receive, stop, destruct; the destinations are refused until the session is started. Incoming
 * bytes from sockets, stream connections or ICE end in one dispatcher, which sorts RTP from RTCP,
 * decrypts, feeds the RTCP session and calls the owner. Outgoing packets are encrypted, counted
 * and passed to the selected path. One lock covers the SRTP session, sockets, connections and mux
 * state; code that destroys connections, or reports back after the received packet or finished
 * checks are handled, lets go of it first.
 */
#include "Zel/Ice/ZelRtpSession.h"

#include "Zel/Ice/ZelIceMediaStreamNetwork.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Rtp/ZelRtp.h"
#include "transport/ZelSocketEngine.h"
#include "transport/ZelTransportAddress.h"

#include <stdio.h>
#include <string.h>

// These are macros so that file, line and function in the log are those of the place that logs,
// not of a helper. The two differ only in the log category, RTP or RTCP.
#define ZEL_RTP_LOG_(level, ...)                                                                             \
    ZelLogPrintf((level), ZelRtpGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define ZEL_RTCP_LOG_(level, ...)                                                                            \
    ZelLogPrintf((level), ZelRtcpGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

// Bytes of stack kept for a serialized RTP header in ZelRtpSessionSendRtp. A fixed header of 12
// bytes with 15 CSRCs takes 12 + 15 * 4 = 72, which leaves 56 for a header extension before the
// heap is needed.
static const uint32_t kHeaderArea_ = 128;
static const uint32_t kRateBuckets_ = 10;
// Added to each received packet's bits before they go to the receive rate tracker, so the rate
// counts network overhead too. 224 bits are 28 bytes, as much as a plain IPv4 header (20) and a
// UDP header (8).
static const uint32_t kIpUdpBits_ = 224;
static const uint32_t kAddressText_ = 64;

typedef ZelHashMapNode<uint32_t, uint32_t> RateNode_;
typedef ZelHashMapNode<uint32_t, ZelSharedPtr> FormatNode_;

// The cast holds only while the transport receiver is the first member of ZelRtpSessionReceiver.
// The transport hands back the receiver given at socket start, and the session pointer beside it
// leads to the session.
static ZelRtpSession* SessionOf_(ZelTransportReceiver* receiver)
{
    return ((ZelRtpSessionReceiver*)receiver)->session;
}

// Stands in when the owner gives no data callback, so the receive paths can call onDataReceived
// without testing for null.
static void IgnoreData_(ZelRtpSession*, const ZelSocketPacketInfo*) {}

/* ---- rate maps ---- */

uint32_t ZelRtpSessionLookupSampleRate(const ZelHashMap<uint32_t, uint32_t>* map, uint32_t payloadType)
{
    // 0 means the payload type is unknown. It can't be mistaken for a stored rate, since
    // BuildSampleRateMap leaves out entries whose clock rate is 0.
    const RateNode_* n = ZelHashMapFind(map, &payloadType);
    return n == ZelHashMapEnd(map) ? 0 : n->element.value;
}

// Fills a payload type to clock rate map from a connection's formats, for example 96 to 90000. It
// serves both directions: the local description gives receiveRates, the remote one sendRates. An
// unusable entry is logged and skipped and costs only itself; the function fails only when an
// insertion does.
ZelBool BuildSampleRateMap(ZelHashMap<uint32_t, uint32_t>* map, const ZelConnection* connection)
{
    // The old contents go first, so after a failure the map holds whatever was inserted up to then
    // and not the earlier rates.
    ZelHashMapClear(map);
    const ZelMap_ZelMedia* formats = &connection->numberToFormat;
    for (const FormatNode_* n = ZelHashMapBegin(formats); n != ZelHashMapEnd(formats); n = n->next)
    {
        uint32_t pt = n->element.key;
        const ZelMedia* media = ZelSharedPtr_ZelMediaGet(&n->element.value);
        const char* name = media != NULL && ZelStringCStr(&media->encodingName) != NULL
                               ? ZelStringCStr(&media->encodingName)
                               : "";
        uint32_t rate = media != NULL ? media->clockRate : 0;
        // The RTP header has 7 bits for the payload type, so no packet could carry a larger
        // number. The key is unsigned, so a negative number stored in it is caught here as well.
        if (pt > 127)
        {
            ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR, "Invalid payload type %d specified for media type %s", (int)pt,
                         name);
            continue;
        }
        // A rate of 0 would read as "not found" in ZelRtpSessionLookupSampleRate.
        if (rate == 0)
        {
            ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR,
                         "Invalid clock rate %d specified for media type %s (payload type %d)", (int)rate,
                         name, (int)pt);
            continue;
        }
        ZelHashMapEntry<uint32_t, uint32_t> entry = {pt, rate};
        if (ZelHashMapCount(map, &pt) != 0)
        {
            ZEL_RTP_LOG_(
                ZEL_LOGLEVEL_ERROR,
                "Error inserting payload type %d (media type %s, clock rate %d) into clock rate map: "
                "duplicate payload type",
                (int)pt, name, (int)rate);
            continue;
        }
        if (ZelHashMapInsert(map, &entry).first == ZelHashMapEnd(map))
        {
            ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR,
                         "Error inserting payload type %d (media type %s, clock rate %d) into clock rate map",
                         (int)pt, name, (int)rate);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

/* ---- small services ---- */

ZelBool ZelRtpSessionIsMuxedRtcp(const uint8_t* data, uint32_t length)
{
    // Tells RTCP from RTP by the second byte, which holds the packet type in RTCP, and the marker
    // bit and payload type in RTP. A sender report has type 200 and matches; RTP payload type 96
    // gives 96, or 224 with the marker, and does not. RTP payload types 64 to 95 with the marker
    // set give 192 to 223 and would be taken for RTCP. Fewer than two bytes never match.
    return length >= 2 && data[1] >= 192 && data[1] <= 223;
}

const ZelTransportAddress* ZelRtpSessionSelectAddress(const ZelVector<ZelTransportAddress>* addresses)
{
    // An empty or absent list gives NULL, which callers must test. Otherwise the result points
    // into the list, so it is valid only as long as the list is neither changed nor destroyed.
    if (addresses == NULL || ZelVectorSize(addresses) == 0)
        return NULL;
    if (ZelVectorSize(addresses) == 1)
        return addresses->begin;
    // With several addresses the first flagged one wins, and without a flagged one the first of
    // the list. A single address is taken above whatever its flags say.
    for (const ZelTransportAddress* a = addresses->begin; a != addresses->end; ++a)
        if (a->flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG)
            return a;
    return addresses->begin;
}

ZelBool ZelTransportSocketStartAny(ZelTransportSocket* socket, ZelTransportReceiver* receiver, int32_t* state,
                                   ZelStatusCode* status)
{
    // The state is preset and set again after a failure, so the caller reads a defined value
    // whatever the start call wrote.
    int32_t completion = ZEL_TRANSPORT_START_FAILED;
    ZelBool ok = ZelTransportSocketStartAsync(socket, receiver, &completion, status);
    *state = ok ? completion : ZEL_TRANSPORT_START_FAILED;
    return ok;
}

// True when the RTP or RTCP part of the description names encryption or authentication.
// ZelRtpSessionStart and ZelRtpSessionSetSrtpFactory create an SRTP session only then; a factory
// alone is not enough. The component ids here count from 0, unlike the ICE stream's, which count
// from 1.
static ZelBool HasCrypto_(ZelConnection* c)
{
    for (uint32_t id = 0; id < 2; ++id)
    {
        ZelConnectionComponent* component = ZelConnectionGetComponent(c, id);
        if (component != NULL && (component->encryption != NULL || component->authentication != NULL))
            return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

// The shape shared by the SRTP plug-in's local and remote key setters, which lets SetCrypto_ serve
// both directions.
typedef ZelBool (*CryptoSetter_)(ZelSrtpSession*, const ZelMasterKeyList*, const ZelComponentEncryption*,
                                 const ZelComponentAuthentication*, const ZelComponentEncryption*,
                                 const ZelComponentAuthentication*);

static ZelBool SetCrypto_(ZelSrtpSession* srtp, CryptoSetter_ set, ZelConnection* c)
{
    // Either component may be absent; its encryption and authentication are then passed as NULL,
    // and the setter decides what that means.
    ZelConnectionComponent* rtp = ZelConnectionGetComponent(c, ZEL_CONNECTION_COMPONENT_RTP);
    ZelConnectionComponent* rtcp = ZelConnectionGetComponent(c, ZEL_CONNECTION_COMPONENT_RTCP);
    return set(srtp, c->masterKeys, rtp ? rtp->encryption : NULL, rtp ? rtp->authentication : NULL,
               rtcp ? rtcp->encryption : NULL, rtcp ? rtcp->authentication : NULL);
}

/* A new SRTP session keyed from the local description, or NULL. */
static ZelSrtpSession* CreateSrtp_(ZelRtpSession* s, ZelSrtpFactory* factory)
{
    ZelMutexAssertHeld(&s->lock);
    // The factory is a parameter and not read from the session, because
    // ZelRtpSessionSetSrtpFactory builds with a new factory while the session still holds the old
    // one. Remote keys are added later, in ZelRtpSessionSetDestinations.
    ZelSrtpSession* srtp = factory->plugIn->Create(factory);
    if (srtp == NULL)
    {
        return NULL;
    }
    if (!SetCrypto_(srtp, srtp->plugIn->SetLocalCryptoData, &s->local))
    {
        // A session that could not be keyed goes back to the factory that made it, so the caller
        // never gets one without its local keys.
        factory->plugIn->Destroy(factory, srtp);
        return NULL;
    }
    return srtp;
}

// The SRTP session is returned to s->srtpFactory, which must still be the factory that created it.
// A caller that changes the factory has to call this before storing the new one. Calling it with
// no SRTP session does nothing.
static void DestroySrtp_(ZelRtpSession* s)
{
    ZelMutexAssertHeld(&s->lock);
    if (s->srtp != NULL)
        s->srtpFactory->plugIn->Destroy(s->srtpFactory, s->srtp);
    s->srtp = NULL;
}

// Called by the RTCP session when a local source leaves. It drops the source's SRTP state, the
// counterpart of AddLocalSource in ZelRtpSessionSendRtp.
static void LocalMemberRemoved_(ZelRtcpSession* rtcp, uint32_t ssrc)
{
    // The RTCP session is embedded in the RTP session and must stay its first member, since the
    // callbacks here turn one pointer into the other by a plain cast.
    ZelRtpSession* s = (ZelRtpSession*)rtcp;
    ZelMutexHold locked(&s->lock);
    if (s->srtp != NULL)
        s->srtp->plugIn->RemoveLocalSource(s->srtp, ssrc);
}

static void RemoteMemberRemoved_(ZelRtcpSession* rtcp, uint32_t ssrc)
{
    ZelRtpSession* s = (ZelRtpSession*)rtcp;
    ZelMutexHold locked(&s->lock);
    if (s->srtp != NULL)
        s->srtp->plugIn->RemoveRemoteSource(s->srtp, ssrc);
}

static void SubpacketReceived_(ZelRtcpSession* rtcp, const ZelRtcpSubpacket* subpacket)
{
    // The lock is not taken here: onRtcpReceived runs the owner's code, and the pointer is set
    // once, at construction.
    ZelRtpSession* s = (ZelRtpSession*)rtcp;
    s->onRtcpReceived(s, subpacket);
}

static void CompoundReceived_(ZelRtcpSession* rtcp, const ZelRtcpPacket* packet, void* arg1, void* arg2)
{
    ZelRtpSession* s = (ZelRtpSession*)rtcp;
    // The pointer is read once into a local, so the test and the call use the same value even when
    // ZelRtpSessionSetCompoundReceivedCallback replaces it meanwhile. The two untyped arguments
    // are the source address and packet info that ProcessRtcpPacket passed in, valid only during
    // the call.
    ZelRtpSessionCompoundReceivedCallback callback = s->compoundReceived;
    if (callback != NULL)
        callback(s, packet, (const ZelTransportAddress*)arg1, (const ZelSocketPacketInfo*)arg2);
}

static void FeedbackAbandoned_(ZelRtcpSession* rtcp, uint32_t ssrc)
{
    ZelRtpSession* s = (ZelRtpSession*)rtcp;
    ZelRtpSessionFeedbackAbandonedCallback callback = s->feedbackAbandoned;
    if (callback != NULL)
        callback(s, ssrc);
}

/* A plug-in that cannot tell counts as connected. */
static int32_t ConnectionState_(ZelTransportConnection* connection)
{
    return connection->plugIn->GetState != NULL ? connection->plugIn->GetState(connection)
                                                : ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
}

/* ---- connection streams ---- */

static ZelRtpSessionStream* StreamCreate_(ZelRtpSession* s)
{
    // The receive state of one connection: the message being gathered and, on a byte stream, its
    // framer. It keeps its own copy of the framing choice and allocator, because the session's
    // socket settings may be replaced while a detached stream still waits for its destruction.
    ZelRtpSessionStream* st =
        (ZelRtpSessionStream*)ZelAllocatorAllocate(s->allocator, sizeof(ZelRtpSessionStream));
    if (st == NULL)
        return NULL;
    ZelDataBufferConstruct(&st->data, 0, s->allocator);
    st->framed = s->sockets.framingNeeded;
    st->discarding = ZEL_FALSE;
    // Connections the session opens itself keep this false; ZelRtpSessionOnNewConnection sets it
    // for one the peer opened. ZelRtpSessionOnConnectionClosed reports a loss only for the former.
    st->accepted = ZEL_FALSE;
    st->allocator = s->allocator;
    if (st->framed && ZelRtpStreamFramerConstruct(&st->framer, ZEL_TRUE, s->allocator) == NULL)
    {
        ZelAllocatorDeallocate(s->allocator, st, sizeof(ZelRtpSessionStream));
        return NULL;
    }
    return st;
}

static void StreamDestroy_(ZelRtpSessionStream* st)
{
    if (st == NULL)
        return;
    // The framer was constructed only on a framed stream, so the flag has to be read before the
    // memory goes.
    if (st->framed)
        ZelRtpStreamFramerDestruct(&st->framer);
    ZelDataBufferDestruct(&st->data);
    ZelAllocatorDeallocate(st->allocator, st, sizeof(ZelRtpSessionStream));
}

/* A connection taken out of the session under the lock, destroyed after it is released. */
typedef struct Detached_
{
    // The socket that made the connection is needed to destroy it, and is kept here because the
    // session's own socket pointer may have changed by then.
    ZelTransportSocket* socket;
    ZelTransportConnection* connection;
    ZelRtpSessionStream* stream;
} Detached_;

static void DestroyDetached_(ZelRtpSession* s, Detached_* links, uint32_t count)
{
    // With nothing to destroy the function returns before the lock assertion.
    ZelBool any = ZEL_FALSE;
    for (uint32_t i = 0; i < count; ++i)
        any = any || links[i].connection != NULL || links[i].stream != NULL;
    if (!any)
        return;
    /* Sends hold the lock across the connection they picked, so none is still on a detached one. A
       destroy may wait for the transport's callbacks, which take the lock. */
    ZelMutexAssertNotHeld(&s->lock);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The connection goes before its stream: until it is destroyed its thread may still be
        // delivering data into that stream. An entry may also hold a stream alone, when creating
        // the connection failed.
        if (links[i].connection != NULL)
            ZelTransportSocketDestroyConnection(links[i].socket, links[i].connection);
        StreamDestroy_(links[i].stream);
    }
}

/* ---- construction ---- */

static const ZelTransportReceiverPlugIn* ReceiverTable_(void)
{
    // One table serves all sessions, since it holds only function pointers and each call finds its
    // session through the receiver. The function-local static is built once, on first use, and C++
    // guarantees that for concurrent first calls too.
    static ZelTransportReceiverPlugIn table;
    static ZelTransportReceiverPlugIn* built = ZelTransportReceiverPlugInConstruct(
        &table, ZelRtpSessionOnNewConnection, ZelRtpSessionOnStartComplete, ZelRtpSessionOnSocketClosed,
        ZelRtpSessionOnConnectComplete, ZelRtpSessionOnConnectionClosed, ZelRtpSessionProcessData,
        ZelRtpSessionProcessPacket);
    return built;
}

static void SendRtcp(ZelRtcpSession* rtcp, const ZelString* datagram);

static ZelRtpSession* SessionOfStream_(ZelIceMediaStream* stream)
{
    return (ZelRtpSession*)stream->userData;
}

static void IceActivity_(ZelIceMediaStream* stream, uint32_t, const void* info)
{
    // The ICE stream's activity notice is passed on as the same onDataReceived call that the
    // socket paths make.
    ZelRtpSession* s = SessionOfStream_(stream);
    s->onDataReceived(s, (const ZelSocketPacketInfo*)info);
}

static ZelBool ConstructIce_(ZelRtpSession* s, const ZelSharedPtr* iceSession,
                             const ZelVector<ZelTransportAddress>* localRtpAddresses, ZelBool forwardActivity)
{
    /* The stream refuses an empty list itself, but would read through a missing one. */
    if (localRtpAddresses == NULL)
        return ZEL_FALSE;
    s->ice = (ZelIceMediaStream*)ZelAllocatorAllocate(s->allocator, sizeof(ZelIceMediaStream));
    if (s->ice == NULL)
        return ZEL_FALSE;
    // The stream gets two components, 1 for RTP and 2 for RTCP; StartIce_ cuts them to one when
    // mux is in use. The activity callback is passed only if the owner gave a data callback, so
    // otherwise the stream has nobody to notify. The session pointer passed along comes back
    // through SessionOfStream_.
    if (ZelIceMediaStreamConstruct(s->ice, 2, iceSession, localRtpAddresses,
                                   forwardActivity ? IceActivity_ : NULL, ZelRtpSessionOnIcePacketReceived,
                                   ZelRtpSessionOnIceComponentClosed, s, s->allocator) == NULL)
    {
        ZelAllocatorDeallocate(s->allocator, s->ice, sizeof(ZelIceMediaStream));
        s->ice = NULL;
        return ZEL_FALSE;
    }
    // Kept as a fallback for ZelRtpSessionOnIcePacketReceived, for packets that arrive while the
    // component has no selected transport. Reading the first element relies on the construction
    // above having refused an empty list.
    s->iceTransport = localRtpAddresses->begin->transport;
    return ZEL_TRUE;
}

static void DestructIce_(ZelRtpSession* s)
{
    ZelIceMediaStreamDestruct(s->ice);
    ZelAllocatorDeallocate(s->allocator, s->ice, sizeof(ZelIceMediaStream));
    s->ice = NULL;
}

ZelRtpSession* ZelRtpSessionConstructFull(
    ZelRtpSession* s, uint32_t profile, uint32_t rtcpMode, ZelRtpSessionDataReceivedCallback onDataReceived,
    ZelRtpSessionRtpReceivedCallback onRtpReceived, ZelRtpSessionRtcpReceivedCallback onRtcpReceived,
    ZelRtpSessionTransportErrorCallback onTransportError,
    ZelRtpSessionStartupProgressCallback onStartupProgress,
    ZelRtpSessionSetDestinationCompleteCallback onSetDestinationComplete, ZelTimerManager* timerManager,
    ZelTime rtcpRegularInterval, ZelBool rtcpReducedSize, ZelSrtpFactory* srtpFactory, uint64_t rtcpBandwidth,
    const ZelVector<ZelTransportAddress>* localRtpAddresses,
    const ZelVector<ZelTransportAddress>* localRtcpAddresses, const ZelSharedPtr* iceSession,
    const ZelConnection* local, const ZelConnection* remote, ZelRateTracker* receiveRateTracker, void* owner,
    ZelAllocator* allocator)
{
    /* These are called later without a check, from socket, ICE and timer threads: a missing one
       would crash there, so the caller hears of it here. */
    if (local == NULL || onRtpReceived == NULL || onRtcpReceived == NULL || onTransportError == NULL ||
        onStartupProgress == NULL || onSetDestinationComplete == NULL)
        return NULL;
    // Each step that succeeds has a label at the end that undoes it, and a failure jumps to the
    // label that undoes just the steps before it. A new step needs its label at the matching
    // place, or a failure leaks or destructs something never constructed.
    if (ZelRtcpSessionConstruct(&s->rtcp, profile, rtcpMode, SendRtcp, SubpacketReceived_,
                                LocalMemberRemoved_, RemoteMemberRemoved_, timerManager, rtcpRegularInterval,
                                rtcpReducedSize, rtcpBandwidth, s, &s->lock, allocator) == NULL)
    {
        return NULL;
    }
    if (ZelMutexConstruct(&s->lock) == NULL)
        goto failLock;
    if (ZelCallbackGuardConstruct(&s->sendGuard, allocator) == NULL)
        goto failGuard;
    if (ZelConnectionConstructCopy(&s->local, local) == NULL)
        goto failLocal;
    if (ZelHashMapConstruct(&s->receiveRates, ZelHashMapHashUint, kRateBuckets_, allocator, allocator) ==
        NULL)
        goto failReceiveRates;
    if (ZelHashMapConstruct(&s->sendRates, ZelHashMapHashUint, kRateBuckets_, allocator, allocator) == NULL)
        goto failSendRates;
    s->allocator = allocator;
    // receiveRates comes from the local description, because the peer sends with the payload types
    // offered here. sendRates stays empty until ZelRtpSessionSetDestinations knows the remote
    // side.
    if (!BuildSampleRateMap(&s->receiveRates, &s->local))
        goto failMap;
    s->started = ZEL_FALSE;
    // Stored atomically because Dispatch_ reads it without the lock.
    __atomic_store_n(&s->muxOffered, s->local.rtcpMux != 0 ? ZEL_TRUE : ZEL_FALSE, __ATOMIC_RELAXED);
    // Mux must be offered locally, and then either be required locally or be accepted by the
    // remote side. Offered but not required, with no remote description yet, leaves it off, and
    // separate RTP and RTCP sockets are opened. The remote description is used for nothing else
    // here and may be NULL.
    s->muxInUse = s->muxOffered && (s->local.rtcpMuxRequired || (remote != NULL && remote->rtcpMux));
    s->useIce = iceSession != NULL;
    s->iceChecksSucceeded = ZEL_FALSE;
    s->checksReportPending = 0;
    s->ice = NULL;
    s->iceTransport = NULL;
    s->srtpFactory = srtpFactory;
    s->srtp = NULL;
    s->onDataReceived = onDataReceived != NULL ? onDataReceived : IgnoreData_;
    s->onRtpReceived = onRtpReceived;
    s->onRtcpReceived = onRtcpReceived;
    s->compoundReceived = NULL;
    s->onTransportError = onTransportError;
    s->feedbackAbandoned = NULL;
    s->onStartupProgress = onStartupProgress;
    s->onSetDestinationComplete = onSetDestinationComplete;
    s->receiveRateTracker = receiveRateTracker;
    s->owner = owner;
    // The sockets start zeroed, which an ICE session relies on: it never opens any, and its socket
    // pointers stay NULL through stop and destruction.
    memset(&s->sockets, 0, sizeof s->sockets);
    s->sockets.receiver.receiver.plugIn = ReceiverTable_();
    s->sockets.receiver.session = s;
    if (s->useIce)
    {
        // This has to follow the assignments above, since the stream or sockets are set up from
        // the session's fields, and ZelRtpSessionOnIcePacketReceived reads the started flag.
        if (!ConstructIce_(s, iceSession, localRtpAddresses, onDataReceived != NULL))
            goto failMap;
    }
    else if (!OpenReceiveSockets(s, localRtpAddresses, localRtcpAddresses, s->muxInUse))
        goto failMap;
    if (ZelRtpDelayWindowConstruct(&s->sendDelay, 60, allocator) == NULL)
        goto failDelay;
    ZEL_RTP_LOG_(ZEL_LOGLEVEL_DEBUG, "Constructed ZelRtpSession %p", (void*)s);
    return s;

// Reached only after the ICE stream or the sockets were opened. The RTCP socket may be NULL here
// because mux opens just one.
failDelay:
    if (s->useIce)
        DestructIce_(s);
    else
    {
        if (s->sockets.rtcpSocket != NULL)
            ZelTransportDestroySocket(s->sockets.transport, s->sockets.rtcpSocket);
        ZelTransportDestroySocket(s->sockets.transport, s->sockets.rtpSocket);
    }
failMap:
    ZelHashMapDestruct(&s->sendRates);
failSendRates:
    ZelHashMapDestruct(&s->receiveRates);
failReceiveRates:
    ZelConnectionDestruct(&s->local);
failLocal:
    ZelCallbackGuardDestruct(&s->sendGuard);
failGuard:
    ZelMutexDestruct(&s->lock);
failLock:
    ZelRtcpSessionDestruct(&s->rtcp);
    return NULL;
}

// Takes the settings and callbacks from one structure and hands them on one by one. The structure
// itself is not kept, but the timer manager, SRTP factory and allocator it points to are used by
// the session afterwards.
ZelRtpSession* ZelRtpSessionConstructWithCallbacks(ZelRtpSession* s, uint32_t profile,
                                                   const ZelRtpSessionCallbacks* c, uint64_t rtcpBandwidth,
                                                   const ZelVector<ZelTransportAddress>* localRtpAddresses,
                                                   const ZelVector<ZelTransportAddress>* localRtcpAddresses,
                                                   const ZelSharedPtr* iceSession, const ZelConnection* local,
                                                   const ZelConnection* remote,
                                                   ZelRateTracker* receiveRateTracker, void* owner)
{
    return ZelRtpSessionConstructFull(
        s, profile, c->rtcpMode, c->onDataReceived, c->onRtpReceived, c->onRtcpReceived, c->onTransportError,
        c->onStartupProgress, c->onSetDestinationComplete, c->timerManager, c->rtcpRegularInterval,
        c->rtcpReducedSize, c->srtpFactory, rtcpBandwidth, localRtpAddresses, localRtcpAddresses, iceSession, local,
        remote, receiveRateTracker, owner, c->allocator);
}

void ZelRtpSessionDestruct(ZelRtpSession* s)
{
    ZEL_RTP_LOG_(ZEL_LOGLEVEL_DEBUG, "Destructed ZelRtpSession %p", (void*)s);
    // Stopping comes first, while sockets, ICE stream and SRTP are still there for the goodbyes. A
    // session that was never started passes through it too and sends none.
    ZelRtpSessionStop(s, "Session terminated");
    ZelRtpDelayWindowDestruct(&s->sendDelay);
    /* The RTCP timer's callback may still be sending: a stop does not wait for a callback that has
       restarted its timer, and the stream must outlive that send. */
    ZelCallbackGuardDisable(&s->sendGuard);
    if (s->useIce)
        DestructIce_(s);
    // Both pointers are NULL under ICE, and the RTCP one is NULL with a single muxed socket.
    if (s->sockets.rtcpSocket != NULL)
    {
        ZelTransportSocketStop(s->sockets.rtcpSocket);
        ZelTransportDestroySocket(s->sockets.transport, s->sockets.rtcpSocket);
    }
    if (s->sockets.rtpSocket != NULL)
    {
        ZelTransportSocketStop(s->sockets.rtpSocket);
        ZelTransportDestroySocket(s->sockets.transport, s->sockets.rtpSocket);
    }
    ZelHashMapDestruct(&s->sendRates);
    ZelHashMapDestruct(&s->receiveRates);
    ZelConnectionDestruct(&s->local);
    /* The RTCP timers go before the lock their callbacks take. */
    ZelMutexAssertNotHeld(&s->lock);
    ZelRtcpSessionDestruct(&s->rtcp);
    ZelCallbackGuardDestruct(&s->sendGuard);
    ZelMutexDestruct(&s->lock);
}

// Recomputes the mux state after the local description changed. Once in use, mux stays in use
// while it is offered, even if a later call brings no remote description; only withdrawing the
// offer, or ZelRtpSessionStop, turns it off.
static void UpdateMux_(ZelRtpSession* s, const ZelConnection* remote)
{
    ZelMutexAssertHeld(&s->lock);
    /* Packets are sorted on the socket thread without the lock. */
    __atomic_store_n(&s->muxOffered, s->local.rtcpMux != 0 ? ZEL_TRUE : ZEL_FALSE, __ATOMIC_RELAXED);
    if (!s->muxOffered)
        s->muxInUse = ZEL_FALSE;
    else if (!s->muxInUse)
        s->muxInUse = s->local.rtcpMuxRequired || (remote != NULL && remote->rtcpMux);
}

ZelBool ZelRtpSessionSetLocalConnection(ZelRtpSession* s, const ZelConnection* local)
{
    ZelMutexHold locked(&s->lock);
    ZelBool ok =
        ZelConnectionAssign(&s->local, local) != NULL && BuildSampleRateMap(&s->receiveRates, &s->local);
    // There is no remote description here, so this can switch mux on only when it is required
    // locally, and switch it off when it is no longer offered.
    if (ok)
        UpdateMux_(s, NULL);
    return ok;
}

/* Starts the RTP socket and then the RTCP one, whether or not the RTP one started; a failed RTCP
   start stops the RTP socket. False when either failed. */
static ZelBool StartSockets_(ZelRtpSession* s, ZelBool* complete)
{
    // Under the lock, so a completion arriving on another thread waits in
    // ZelRtpSessionOnStartComplete until both start states are stored. Otherwise it could judge
    // the session by one new state and one old one.
    ZelMutexAssertHeld(&s->lock);
    ZelRtpSessionSockets* k = &s->sockets;
    ZelBool ok = ZEL_TRUE;
    // True only when both sockets completed at once. If one is pending the caller gets false, and
    // the end is reported through onStartupProgress.
    ZelBool done = ZEL_FALSE;
    int32_t state = 0;
    ZelStatusCode status = 0;
    if (ZelTransportSocketStartAny(k->rtpSocket, &k->receiver.receiver, &state, &status))
    {
        k->rtpStartState = state;
        done = state == ZEL_TRANSPORT_START_COMPLETED;
    }
    else
    {
        // 0 marks a socket that is not started, and the RTCP branch below tests for it before
        // stopping the RTP socket.
        k->rtpStartState = 0;
        ok = ZEL_FALSE;
    }
    if (k->rtcpSocket != NULL)
    {
        if (ZelTransportSocketStartAny(k->rtcpSocket, &k->receiver.receiver, &state, &status))
        {
            k->rtcpStartState = state;
            done = done && state == ZEL_TRANSPORT_START_COMPLETED;
        }
        else
        {
            if (k->rtpStartState != 0)
                ZelTransportSocketStop(k->rtpSocket);
            k->rtpStartState = k->rtcpStartState = 0;
            done = ZEL_FALSE;
            ok = ZEL_FALSE;
        }
    }
    if (complete != NULL)
        *complete = done;
    return ok;
}

/* A fresh instance, restricted to one component with mux, gathering. Outside the lock: resetting
   the stream waits for its callbacks, which take the lock. */
static ZelBool StartIce_(ZelRtpSession* s, ZelBool mux, ZelSharedPtr* handle, ZelBool* complete)
{
    ZelMutexAssertNotHeld(&s->lock);
    uint8_t done = 0;
    // The order matters: the reset makes the new instance, the component count has to be set
    // before gathering so that no candidates are gathered for an unused RTCP component, and
    // gathering fills the handle. The first failure ends the chain, and complete is then false.
    ZelBool ok = ZelIceMediaStreamReset(s->ice, NULL) &&
                 (!mux || ZelIceMediaStreamSetComponentCount(s->ice, NULL, 1)) &&
                 ZelIceMediaStreamStartAddressGathering(s->ice, handle,
                                                        ZelRtpSessionOnIceAddressGatheringProgress, s, &done);
    if (complete != NULL)
        *complete = ok && done != 0;
    return ok;
}

// Adopts the given local description and starts sockets or ICE gathering. On a session already
// started it still takes over the description and mux state, then returns true without writing to
// complete. Under ICE a failure undoes the start, and the session can be started again.
ZelBool ZelRtpSessionStart(ZelRtpSession* s, const ZelConnection* local, const ZelConnection* remote,
                           ZelSharedPtr* iceInstance, ZelBool* complete)
{
    ZelMutexHold locked(&s->lock);
    if (local != NULL &&
        (ZelConnectionAssign(&s->local, local) == NULL || !BuildSampleRateMap(&s->receiveRates, &s->local)))
        return ZEL_FALSE;
    UpdateMux_(s, remote);
    if (s->started)
        return ZEL_TRUE;
    // Set before any I/O starts, because the completion callbacks ignore a session that is not
    // started, and gathering may report before this function returns.
    s->started = ZEL_TRUE;
    // A missing factory or a description without crypto means plain RTP. If crypto is asked for
    // and the SRTP session can't be made, the start fails, so media does not go out unencrypted.
    if (s->srtpFactory != NULL && HasCrypto_(&s->local))
    {
        s->srtp = CreateSrtp_(s, s->srtpFactory);
        if (s->srtp == NULL)
        {
            s->started = ZEL_FALSE;
            return ZEL_FALSE;
        }
    }
    if (s->useIce)
    {
        ZelBool mux = s->muxInUse;
        // The mux choice was copied while the lock was held; StartIce_ asserts that it is free.
        locked.Release();
        ZelSharedPtr own;
        ZelSharedPtrConstructDefault(&own);
        // The caller may not want the instance, but gathering needs somewhere to put it. The
        // handle is cleared first so that a failure doesn't leave an older instance in it.
        ZelSharedPtr* handle = iceInstance != NULL ? iceInstance : &own;
        ZelSharedPtrClear(handle);
        ZelBool ok = StartIce_(s, mux, handle, complete);
        ZelSharedPtrDestruct(&own);
        if (ok)
            return ZEL_TRUE;
        // Whatever part of the start succeeded is stopped before the lock is taken again, for the
        // stream's callbacks take that lock. Then SRTP and the started flag go back to where they
        // were.
        ZelIceMediaStreamStop(s->ice);
        ZelMutexHold relocked(&s->lock);
        DestroySrtp_(s);
        s->started = ZEL_FALSE;
        return ZEL_FALSE;
    }
    /* A failed socket start leaves the session started, without traffic, as the caller expects. */
    StartSockets_(s, complete);
    return s->started;
}

// Shuts traffic down in a fixed order: refuse new events, send goodbyes, detach connections, stop
// the RTCP timers, destroy the connections, stop the transport. It may be called again on a
// stopped session; the goodbyes and the transport stop are then left out.
void ZelRtpSessionStop(ZelRtpSession* s, const char* reason)
{
    ZelRtpSessionSockets* k = &s->sockets;
    ZelBool wasStarted;
    ZelBool reachable;
    {
        // Clearing the flag first makes late completions from sockets, gathering and checks fall
        // through without reaching the owner.
        ZelMutexHold locked(&s->lock);
        wasStarted = s->started;
        s->started = ZEL_FALSE;
        // Goodbyes are sent only where RTCP has a path: under ICE once checks succeeded, otherwise
        // on the RTCP connection, or on the RTP one when they share it.
        reachable = s->useIce ? s->iceChecksSucceeded
                              : k->rtcpConnection != NULL || (s->muxInUse && k->rtpConnection != NULL);
    }
    /* Sending the goodbyes may call up to the owner. */
    if (wasStarted && reachable)
        ZelRtcpSessionRemoveAllLocalMembers(&s->rtcp, reason);
    Detached_ links[2];
    {
        // This must follow the goodbyes: SendRtcp still needs the SRTP session and the
        // connections. Pointers are moved out under the lock, so a later send finds no connection
        // and returns.
        ZelMutexHold locked(&s->lock);
        DestroySrtp_(s);
        k->connected = ZEL_FALSE;
        k->destinationsSet = ZEL_FALSE;
        links[0] = {k->rtcpSocket, k->rtcpConnection, k->rtcpStream};
        links[1] = {k->rtpSocket, k->rtpConnection, k->rtpStream};
        k->rtcpConnection = k->rtpConnection = NULL;
        k->rtcpStream = k->rtpStream = NULL;
        s->muxInUse = ZEL_FALSE;
    }
    /* A session without local members still runs its report timers, which would go on failing to
       send and telling the owner of transport errors on a stopped session. */
    ZelMutexAssertNotHeld(&s->lock);
    ZelRtcpSessionStopRtcp(&s->rtcp);
    DestroyDetached_(s, links, 2);
    // The transport is stopped without the lock, and the lock is taken again only to reset the
    // state the callbacks may have written meanwhile.
    if (wasStarted && s->useIce)
    {
        ZelIceMediaStreamStop(s->ice);
        ZelMutexHold locked(&s->lock);
        s->iceChecksSucceeded = ZEL_FALSE;
        s->checksReportPending = 0;
    }
    else if (wasStarted)
    {
        if (k->rtcpSocket != NULL)
            ZelTransportSocketStop(k->rtcpSocket);
        ZelTransportSocketStop(k->rtpSocket);
        ZelMutexHold locked(&s->lock);
        k->rtpStartState = k->rtcpStartState = 0;
    }
}

/* ---- destinations ---- */

static void ReportChecksComplete_(ZelRtpSession* s, ZelBool success)
{
    // RTCP starts before the owner hears of the result, so the reports are already running when
    // the owner reacts to it.
    if (success)
        ZelRtcpSessionStartRtcp(&s->rtcp);
    s->onSetDestinationComplete(s, NULL, success);
}

/* After the outermost hold of the lock is let go: the end of the checks the stream reported while it
   was held. */
static void ReportPendingChecks_(ZelRtpSession* s)
{
    // The lock may be held more than once by the same thread. If an outer hold remains, the note
    // stays pending, and the outer caller reports it after its own release.
    if (ZelMutexIsHeldByCurrentThread(&s->lock))
        return;
    ZelMutexLock(&s->lock);
    // 0 means nothing is pending, 1 that the checks failed and 2 that they succeeded. The value is
    // taken and cleared in one hold, so only one caller reports it. A session stopped in between
    // reports nothing.
    uint8_t pending = s->checksReportPending;
    s->checksReportPending = 0;
    ZelBool started = s->started;
    ZelMutexUnlock(&s->lock);
    if (pending != 0 && started)
        ReportChecksComplete_(s, pending == 2);
}

/* Checks start once both gathering has ended and the remote side is known; whichever comes last
   starts them. Under the lock. */
static ZelBool SetIceDestinations_(ZelRtpSession* s, const ZelVector<ZelTransportAddress>* rtpCandidates,
                                   const ZelVector<ZelTransportAddress>* rtcpCandidates, const ZelConnection* remote,
                                   ZelBool localIsOfferer, ZelSharedPtr* handle, ZelBool* startedOut,
                                   ZelBool* connectedOut)
{
    ZelMutexAssertHeld(&s->lock);
    // Credentials the remote description lacks are passed as NULL and not as empty strings.
    const ZelString* ufrag = remote->ufragPresent ? &remote->iceUfrag : NULL;
    const ZelString* password = remote->passwordPresent ? &remote->icePassword : NULL;
    ZelBool lite = (remote->iceFlags & ZEL_CONNECTION_ICE_FLAG_LITE) != 0;
    if (!ZelIceMediaStreamSetRemoteIceState(s->ice, ufrag, password, lite, localIsOfferer, handle))
    {
        return ZEL_FALSE;
    }
    // An absent candidate list is passed as an empty one, as happens when candidates come later.
    // Component 2 is left out with mux, because StartIce_ or the mux negotiation leaves RTCP on
    // component 1.
    ZelVector<ZelTransportAddress> none;
    ZelVectorConstructDefault(&none, s->allocator);
    ZelBool set = ZelIceMediaStreamSetRemoteAddresses(s->ice, 1, handle, rtpCandidates ? rtpCandidates : &none) &&
                  (s->muxInUse ||
                   ZelIceMediaStreamSetRemoteAddresses(s->ice, 2, handle, rtcpCandidates ? rtcpCandidates : &none));
    ZelVectorDestruct(&none);
    if (!set)
    {
        return ZEL_FALSE;
    }
    // Checks already running or done just take the new remote data given above. startedOut is not
    // written on this path.
    ZelIcePhase checking = ZelIceMediaStreamGetCheckingState(s->ice, handle);
    if (checking == ZEL_ICEPHASE_RUNNING || checking == ZEL_ICEPHASE_DONE)
    {
        if (connectedOut != NULL)
            *connectedOut = checking == ZEL_ICEPHASE_DONE;
        return ZEL_TRUE;
    }
    /* Any other state names no instance of this stream: there is nothing to go on with. */
    if (checking != ZEL_ICEPHASE_STARTUP)
        return ZEL_FALSE;
    // Gathering that hasn't begun is started here. If it ends at once the function goes on to the
    // checks; if not, it returns and ZelRtpSessionOnIceAddressGatheringProgress starts them later.
    ZelIcePhase gathering = ZelIceMediaStreamGetGatheringState(s->ice, handle);
    if (gathering == ZEL_ICEPHASE_STARTUP)
    {
        uint8_t done = 0;
        if (!ZelIceMediaStreamStartAddressGathering(s->ice, handle, ZelRtpSessionOnIceAddressGatheringProgress, s,
                                                    &done))
        {
            return ZEL_FALSE;
        }
        if (startedOut != NULL)
            *startedOut = done != 0;
        if (!done)
        {
            if (connectedOut != NULL)
                *connectedOut = ZEL_FALSE;
            return ZEL_TRUE;
        }
        gathering = ZEL_ICEPHASE_DONE;
    }
    // Gathering is still on its way. The remote state set above is what the progress callback
    // looks for before it starts the checks.
    if (gathering == ZEL_ICEPHASE_RUNNING)
    {
        if (startedOut != NULL)
            *startedOut = ZEL_FALSE;
        if (connectedOut != NULL)
            *connectedOut = ZEL_FALSE;
        return ZEL_TRUE;
    }
    if (gathering != ZEL_ICEPHASE_DONE)
        return ZEL_FALSE;
    // The checks may even end inside this call. The completion callback then only leaves a note,
    // because the lock is held, and ZelRtpSessionSetDestinations reports it after releasing. So
    // connectedOut is false in any case and the result comes through onSetDestinationComplete.
    if (!ZelIceMediaStreamStartConnectivityChecking(s->ice, handle, ZelRtpSessionOnIceConnectivityCheckingComplete,
                                                    s))
    {
        return ZEL_FALSE;
    }
    if (connectedOut != NULL)
        *connectedOut = ZEL_FALSE;
    return ZEL_TRUE;
}

// Takes the remote description and candidates and connects to them, or starts the ICE checks. A
// non-null iceArgument means that the local side is the offerer. Some paths leave startedOut and
// connectedOut unwritten, for example when a peer's connection already exists, so the caller
// should give them initial values. remote must not be NULL.
ZelBool ZelRtpSessionSetDestinations(ZelRtpSession* s, const ZelVector<ZelTransportAddress>* rtpCandidates,
                                     const ZelVector<ZelTransportAddress>* rtcpCandidates,
                                     const ZelConnection* remote, void* iceArgument, ZelSharedPtr* iceInstance,
                                     ZelBool* startedOut, ZelBool* connectedOut)
{
    ZelMutexHold locked(&s->lock);
    ZelRtpSessionSockets* k = &s->sockets;
    if (!s->started)
    {
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR, "SetDestinations called for stopped RTP session %p", (void*)s);
        return ZEL_FALSE;
    }
    // Set when a connection from the peer was accepted. That connection is kept in use and not
    // replaced by one of our own.
    if (k->connected)
        return ZEL_TRUE;
    // Mux offered but not yet in use follows the remote answer now, even if separate sockets were
    // opened before; RTCP then goes over the RTP connection. Mux already in use can't be dropped,
    // so a remote side without it is an error.
    if (!s->muxInUse && s->muxOffered)
        s->muxInUse = remote->rtcpMux != 0;
    else if (s->muxInUse && !remote->rtcpMux)
    {
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR, "Remote is not using RTCP mux when it is required locally.");
        return ZEL_FALSE;
    }
    // SetCrypto_ takes a non-const connection because of the component lookup; the cast serves
    // that signature only.
    ZelConnection* remoteCopy = (ZelConnection*)remote;
    if (s->srtp != NULL && !SetCrypto_(s->srtp, s->srtp->plugIn->SetRemoteCryptoData, remoteCopy))
    {
        return ZEL_FALSE;
    }
    if (!BuildSampleRateMap(&s->sendRates, remote))
        return ZEL_FALSE;
    if (s->useIce)
    {
        ZelSharedPtr own;
        ZelSharedPtrConstructDefault(&own);
        ZelBool ok = SetIceDestinations_(s, rtpCandidates, rtcpCandidates, remote, iceArgument != NULL,
                                         iceInstance != NULL ? iceInstance : &own, startedOut, connectedOut);
        // The lock is released before the pending result is reported, since ReportPendingChecks_
        // reports nothing while this thread holds it.
        locked.Release();
        ZelSharedPtrDestruct(&own);
        ReportPendingChecks_(s);
        return ok;
    }
    const ZelTransportAddress* rtpDestination = ZelRtpSessionSelectAddress(rtpCandidates);
    if (rtpDestination == NULL)
    {
        return ZEL_FALSE;
    }
    // The old connections are kept aside and the new ones built beside them. The session's
    // pointers change only at the end, so every exit passes through one place that decides which
    // set is destroyed.
    Detached_ old[2] = {{k->rtpSocket, k->rtpConnection, k->rtpStream},
                        {k->rtcpSocket, k->rtcpConnection, k->rtcpStream}};
    Detached_ made[2] = {{k->rtpSocket, NULL, NULL}, {k->rtcpSocket, NULL, NULL}};
    ZelBool startRtcp = ZEL_FALSE;
    ZelBool ok = ZEL_FALSE;
    int32_t rtpState = 0;
    int32_t rtcpState = 0;
    ZelStatusCode status = 0;
    ZelTransportAddress madeRtcpAddress;
    const ZelTransportAddress* rtcpDestination = NULL;
    ZelBool madeAddress = ZEL_FALSE;

    // The stream exists before the connection, because it is handed over at creation and data
    // could arrive at once.
    made[0].stream = StreamCreate_(s);
    if (made[0].stream == NULL)
        goto done;
    made[0].connection =
        ZelTransportSocketCreateConnection(k->rtpSocket, rtpDestination, made[0].stream, &rtpState, &status);
    if (made[0].connection == NULL)
    {
        goto done;
    }
    rtpState = ConnectionState_(made[0].connection);
    if (s->muxInUse)
    {
        // With mux the one connection carries both, so there is no RTCP connection to make and
        // RTCP shares the RTP destination.
        if (connectedOut != NULL)
            *connectedOut = rtpState == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
        // RTCP starts here only with the first connection and only if that is already up. One
        // still connecting starts it in ZelRtpSessionOnConnectComplete.
        startRtcp = old[0].connection == NULL && rtpState == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
        rtcpDestination = rtpDestination;
        ok = ZEL_TRUE;
        goto done;
    }
    rtcpDestination = ZelRtpSessionSelectAddress(rtcpCandidates);
    if (rtcpDestination == NULL)
    {
        // Without an RTCP candidate the port after the RTP one is used: RTP to port 5004 sends
        // RTCP to 5005. This needs a socket address to count from, and fails without one. The made
        // address has to live until the destinations are copied below.
        ZelSocketAddress next;
        if ((rtpDestination->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) == 0)
        {
            goto done;
        }
        ZelSocketAddressConstructCopyWithPort(&next, &rtpDestination->socketAddress,
                                              (uint16_t)(rtpDestination->socketAddress.port + 1));
        if (ZelTransportAddressConstructFromSocketAddress(&madeRtcpAddress, rtpDestination->transport,
                                                          &next) == NULL)
        {
            goto done;
        }
        madeAddress = ZEL_TRUE;
        rtcpDestination = &madeRtcpAddress;
    }
    made[1].stream = StreamCreate_(s);
    if (made[1].stream == NULL)
        goto done;
    made[1].connection = ZelTransportSocketCreateConnection(k->rtcpSocket, rtcpDestination, made[1].stream,
                                                            &rtcpState, &status);
    if (made[1].connection == NULL)
    {
        goto done;
    }
    rtcpState = ConnectionState_(made[1].connection);
    if (startedOut != NULL)
        *startedOut = ZEL_TRUE;
    if (connectedOut != NULL)
        *connectedOut = rtpState == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED &&
                        rtcpState == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    // RTCP depends on its own connection only, so it can start while the RTP one is still
    // connecting.
    startRtcp = rtcpState == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    ok = ZEL_TRUE;

done:
    if (ok)
    {
        // The muxed path leaves made[1] without connection and stream, which clears any earlier
        // RTCP pair here.
        k->rtpConnection = made[0].connection;
        k->rtpStream = made[0].stream;
        k->rtcpConnection = made[1].connection;
        k->rtcpStream = made[1].stream;
        /* Datagrams are taken from these addresses only; ports may differ. */
        k->destinationsSet = (rtpDestination->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) != 0 &&
                             (rtcpDestination->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) != 0;
        if (k->destinationsSet)
        {
            // Copies, because the chosen addresses belong to the caller's lists or to the local
            // that is destroyed next.
            ZelSocketAddressConstructCopy(&k->rtpDestination, &rtpDestination->socketAddress);
            ZelSocketAddressConstructCopy(&k->rtcpDestination, &rtcpDestination->socketAddress);
        }
    }
    else
    {
        /* Nothing half-made stays, and the replaced connections go as well. */
        k->rtpConnection = k->rtcpConnection = NULL;
        k->rtpStream = k->rtcpStream = NULL;
        k->destinationsSet = ZEL_FALSE;
    }
    if (madeAddress)
        ZelTransportAddressDestruct(&madeRtcpAddress);
    // Destroying connections requires the lock to be free, and starting RTCP may send at once
    // through SendRtcp.
    locked.Release();
    if (!ok)
        DestroyDetached_(s, made, 2);
    DestroyDetached_(s, old, 2);
    if (ok && startRtcp)
        ZelRtcpSessionStartRtcp(&s->rtcp);
    return ok;
}

/* New addresses join a gathering in progress, else a started session gathers again on a new
   instance (an ICE restart). */
static ZelBool SetIceLocalAddresses_(ZelRtpSession* s, const ZelVector<ZelTransportAddress>* rtpAddresses,
                                     ZelSharedPtr* iceInstance, ZelBool* complete)
{
    /* The stream walks the list it is given: a missing one would crash it. */
    if (rtpAddresses == NULL)
        return ZEL_FALSE;
    // Held across the stream calls, so checks that end inside them are left as a note and reported
    // after the release below.
    ZelMutexHold locked(&s->lock);
    uint8_t added = 0;
    ZelBool ok = ZelIceMediaStreamSetInterfaces(s->ice, rtpAddresses, &added);
    // Before the start the stream only remembers the addresses, so there is nothing to wait for
    // and complete is true.
    if (ok && !s->started)
    {
        if (complete != NULL)
            *complete = ZEL_TRUE;
    }
    else if (ok && !added)
    {
        // The addresses joined no running gathering, so a new one is started. The handle is local;
        // the caller's is filled at the end from the stream's current instance, which covers both
        // cases.
        ZelSharedPtr own;
        ZelSharedPtrConstructDefault(&own);
        uint8_t done = 0;
        ok = ZelIceMediaStreamStartAddressGathering(s->ice, &own, ZelRtpSessionOnIceAddressGatheringProgress, s,
                                                    &done);
        ZelSharedPtrDestruct(&own);
        if (complete != NULL)
            *complete = ok && done != 0;
    }
    else if (ok && complete != NULL)
        *complete = ZEL_FALSE;
    locked.Release();
    ReportPendingChecks_(s);
    /* A failure is not hidden behind a filled handle. */
    if (ok && iceInstance != NULL)
        ok = ZelIceMediaStreamGetCurrentInstance(s->ice, iceInstance);
    return ok;
}

// Moves a session to new local addresses. With sockets, the new ones are opened and, on a started
// session, started before the old ones are closed. The new sockets have no connections or
// destinations, so ZelRtpSessionSetDestinations must be called again before media flows.
// iceInstance is filled only under ICE.
ZelBool ZelRtpSessionSetLocalTransportAddresses(ZelRtpSession* s,
                                                const ZelVector<ZelTransportAddress>* rtpAddresses,
                                                const ZelVector<ZelTransportAddress>* rtcpAddresses,
                                                ZelSharedPtr* iceInstance, ZelBool* complete)
{
    if (s->useIce)
        return SetIceLocalAddresses_(s, rtpAddresses, iceInstance, complete);
    ZelMutexHold locked(&s->lock);
    // OpenReceiveSockets overwrites the session's socket state, so this copy is both the way back
    // on failure and the list of what to close on success.
    ZelRtpSessionSockets saved = s->sockets;
    if (!OpenReceiveSockets(s, rtpAddresses, rtcpAddresses, s->muxInUse))
    {
        // A pointer equal to the saved one was never replaced, as when the RTP list is empty and
        // OpenReceiveSockets returned at once. That socket is still in use and must not be
        // destroyed.
        if (s->sockets.rtpSocket != NULL && s->sockets.rtpSocket != saved.rtpSocket)
            ZelTransportDestroySocket(s->sockets.transport, s->sockets.rtpSocket);
        if (s->sockets.rtcpSocket != NULL && s->sockets.rtcpSocket != saved.rtcpSocket)
            ZelTransportDestroySocket(s->sockets.transport, s->sockets.rtcpSocket);
        s->sockets = saved;
        return ZEL_FALSE;
    }
    ZelBool ok = ZEL_TRUE;
    ZelBool wasStarted = s->started;
    if (!wasStarted)
    {
        if (complete != NULL)
            *complete = ZEL_TRUE;
    }
    else
        ok = StartSockets_(s, complete);
    locked.Release();
    // From here the old connections and sockets are reachable only through the copy. Connections
    // go first, then their sockets are stopped if they had been started, then destroyed.
    Detached_ links[2] = {{saved.rtcpSocket, saved.rtcpConnection, saved.rtcpStream},

                          {saved.rtpSocket, saved.rtpConnection, saved.rtpStream}};
    DestroyDetached_(s, links, 2);
    if (wasStarted)
    {
        if (saved.rtcpSocket != NULL)
            ZelTransportSocketStop(saved.rtcpSocket);
        if (saved.rtpSocket != NULL)
            ZelTransportSocketStop(saved.rtpSocket);
    }
    if (saved.rtcpSocket != NULL)
        ZelTransportDestroySocket(saved.transport, saved.rtcpSocket);
    if (saved.rtpSocket != NULL)
        ZelTransportDestroySocket(saved.transport, saved.rtpSocket);
    return ok;
}

/* ---- sending ---- */

static void FormatWallTime_(ZelTime wallTime, char* text, size_t size)
{
    // Always leaves a terminated text for the log line, also for an unset time or one that can't
    // be broken down into fields.
    ZelTimeFields fields;
    if (wallTime == ZEL_TIME_INFINITE)
        snprintf(text, size, "Unknown");
    else if (ZelTimeFieldsSetFromWallLocal(&fields, wallTime) == NULL)
        snprintf(text, size, "Invalid time");
    else
        snprintf(text, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", fields.year, fields.month, fields.day,
                 fields.hour, fields.minute, fields.second, fields.millisecond);
}

/* RFC 4571: each packet behind its 16-bit length. Framed here rather than by the connection's framer,
   whose send buffer is not for two sending threads. */
static ZelBool SendOn_(ZelTransportConnection* connection, ZelBool framed, const ZelTransportBuffer* buffers,
                       uint32_t count)
{
    // Datagram transports, and those that keep message boundaries, need no length in front.
    if (!framed)
        return ZelTransportConnectionSendMsg(connection, buffers, count);
    ZelTransportBuffer ranges[4];
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Each buffer moves up one place, which leaves ranges[0] free for the length.
        total += buffers[i].length;
        ranges[i + 1] = buffers[i];
    }
    if (total > 65535 || count > 3)
        return ZEL_FALSE;
    // The length goes out high byte first and doesn't count itself: a packet of 300 bytes is
    // preceded by 1 and 44. A total above 65535 was refused above, since it would not fit these
    // two bytes.
    uint8_t prefix[2] = {(uint8_t)(total >> 8), (uint8_t)total};
    ranges[0] = {prefix, sizeof prefix};
    return ZelTransportConnectionSendMsg(connection, ranges, count + 1);
}

/* The selected pair's remote candidate, for the trace lines. */
static void IceRemoteText_(ZelRtpSession* s, uint32_t component, char* text, uint32_t size)
{
    // Without a selected pair the text stays as it was, so callers pass in a buffer already
    // holding an empty string.
    ZelTransportAddress address;
    if (!ZelIceMediaStreamGetSelectedRemoteAddress(s->ice, component, NULL, &address))
        return;
    ZelTransportAddressGetAddressAsStr(&address, text, size);
    ZelTransportAddressDestruct(&address);
}

// Serializes, encrypts and sends one RTP packet, and tells the RTCP session about it. It returns
// whether the transport took the packet. Encoding happens before the lock is taken; from
// encryption to sending the lock is held, so two threads can't interleave and the connection
// picked can't be destroyed meanwhile.
ZelBool ZelRtpSessionSendRtp(ZelRtpSession* s, const ZelRtpHeader* header, const uint8_t* payload,
                             uint32_t payloadLength, ZelTime wallTime)
{
    uint8_t area[kHeaderArea_];
    uint32_t headerSize = ZelRtpHeaderGetSize(header);
    uint8_t* headerBytes = area;
    /* 15 CSRCs and a long extension do not fit the usual area. */
    if (headerSize > kHeaderArea_)
    {
        headerBytes = (uint8_t*)ZelAllocatorAllocate(s->allocator, headerSize);
        if (headerBytes == NULL)
        {
            ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR, "RTP session %p: no room for a %u-byte RTP header", (void*)s,
                         (unsigned)headerSize);
            return ZEL_FALSE;
        }
    }
    ZelRtpHeaderWrite(header, headerBytes);
    // Header and payload stay two buffers, so the payload isn't copied when there is no
    // encryption.
    ZelTransportBuffer buffers[2] = {{headerBytes, headerSize}, {payload, payloadLength}};
    uint32_t count = 2;
    ZelDataBuffer protectedPacket;
    ZelDataBufferConstruct(&protectedPacket, 0, s->allocator);
    ZelDataBuffer payloadView;
    ZelDataBufferConstruct(&payloadView, 0, s->allocator);
    ZelBool sent = ZEL_FALSE;
    char remote[kAddressText_] = "";

    ZelMutexHold locked(&s->lock);
    // These are the types whose second byte looks like RTCP once the marker is set: 72 becomes 72
    // + 128 = 200. This only warns, and the packet is still sent.
    if (s->muxInUse && header->payloadType >= 64 && header->payloadType <= 95)
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_WARNING,
                     "RTP packet with payload type %d may conflict with RTCP when RTP/RTCP mux is in use",
                     (int)header->payloadType);
    if (s->srtp != NULL)
    {
        // A source the RTCP session doesn't know yet is made known to SRTP before its first packet
        // is encrypted.
        if (ZelRtcpSessionFindLocalMember(&s->rtcp, header->ssrc) == NULL)
            s->srtp->plugIn->AddLocalSource(s->srtp, header->ssrc);
        if (!s->srtp->plugIn->EncryptRtp(s->srtp, buffers, 2, &protectedPacket, s->allocator))
        {
            ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to encrypt RTP packet seq %u ssrc %lu in RTP session %p",
                         (unsigned)header->sequenceNumber, (unsigned long)header->ssrc, (void*)s);
            goto out;
        }
        // The encrypted packet holds header and payload in one piece, so one buffer replaces the
        // two. protectedPacket must live until the send is over.
        buffers[0] = {protectedPacket.data, protectedPacket.size};
        count = 1;
    }
    {
        // The RTCP session is told before the transport is tried, so a packet that then fails to
        // go out has been counted. An unknown rate is passed on as 0 after the warning.
        uint32_t rate = ZelRtpSessionLookupSampleRate(&s->sendRates, header->payloadType);
        if (rate == 0)
            ZEL_RTP_LOG_(ZEL_LOGLEVEL_WARNING, "No RTP sample rate specified for payload type %d being sent",
                         (int)header->payloadType);
        /* The RTCP session reads the payload's size only. */
        ZelRtcpSessionRtpSent(&s->rtcp, header, &payloadView, payloadLength, wallTime, rate);
    }
    // The delay runs from the time stored in the header to now, on the monotonic clock. An unset
    // time is left out, as it would spoil the mean and the maximum.
    if (header->time != ZEL_TIME_INFINITE)
        ZelRtpDelayWindowAdd(&s->sendDelay, ZelTimeGetCurrentMonotonicTime() - header->time);
    if (s->useIce)
    {
        // Entry fails once destruction has disabled the guard. The packet is then dropped without
        // a transport error, for the session is going away.
        if (!ZelCallbackGuardEnter(&s->sendGuard))
            goto out;
        sent = ZelIceMediaStreamSendMsg(s->ice, 1, buffers, count);
        if (sent && ZelLogIsEnabled(ZEL_LOGLEVEL_SENT, ZelRtpGetLogCategory()))
            IceRemoteText_(s, 1, remote, sizeof remote);
        ZelCallbackGuardLeave(&s->sendGuard);
    }
    else
    {
        // No connection is normal before the destinations are set and after a connection was lost.
        // It returns false but doesn't call onTransportError, which is kept for a send that was
        // tried and failed.
        ZelTransportConnection* connection = s->sockets.rtpConnection;
        if (connection == NULL)
        {
            ZEL_RTP_LOG_(ZEL_LOGLEVEL_DEBUG, "Unable to send RTP: no connection");
            goto out;
        }
        sent = SendOn_(connection, s->sockets.framingNeeded, buffers, count);
        if (sent && ZelLogIsEnabled(ZEL_LOGLEVEL_SENT, ZelRtpGetLogCategory()))
            ZelTransportConnectionGetRemoteAddressStr(connection, remote, sizeof remote);
    }
    if (!sent)
    {
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_DEBUG, "Error sending to RTP socket: %s",
                     ZelSocketStatusName(ZEL_SOCKET_STATUS_MISCELLANEOUS));
        // The third argument tells the owner which flow failed, 0 for RTP and 1 for RTCP. The
        // session lock is still held during this call.
        s->onTransportError(s, ZEL_SOCKET_STATUS_MISCELLANEOUS, 0, 1);
    }
    else if (ZelLogIsEnabled(ZEL_LOGLEVEL_SENT, ZelRtpGetLogCategory()))
    {
        char when[64];
        FormatWallTime_(wallTime, when, sizeof when);
        // An unset time would print as a huge number, so the log shows 0 and the text "Unknown"
        // beside it.
        ZelTime sample = wallTime == ZEL_TIME_INFINITE ? 0 : wallTime;
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_SENT,
                     "RTP session %p: RTP sent to %s {padding=%c extension=%c marker=%c payload=%u seq#=%u "
                     "timestamp=%u ssrc=%u length=%u} sampleTime=%llu.%09lu (%s)",
                     (void*)s, remote, header->padding ? 'T' : 'F', header->extension ? 'T' : 'F',
                     header->marker ? 'T' : 'F', (unsigned)header->payloadType,
                     (unsigned)header->sequenceNumber, (unsigned)header->timestamp, (unsigned)header->ssrc,
                     (unsigned)(payloadLength + headerSize), (unsigned long long)(sample / 1000000000),
                     (unsigned long)(sample % 1000000000), when);
    }

out:
    // Each exit after the lock is taken comes through here. The heap header is freed only if the
    // stack area was too small.
    ZelDataBufferDestruct(&payloadView);
    ZelDataBufferDestruct(&protectedPacket);
    if (headerBytes != area)
        ZelAllocatorDeallocate(s->allocator, headerBytes, headerSize);
    return sent;
}

// The RTCP session's send function, called with a complete datagram, often from its timer. It
// works like the RTP path, but has no return value, so a failure reaches the owner only through
// onTransportError.
static void SendRtcp(ZelRtcpSession* rtcp, const ZelString* datagram)
{
    ZelRtpSession* s = (ZelRtpSession*)rtcp;
    ZelDataBuffer protectedPacket;
    ZelDataBufferConstruct(&protectedPacket, 0, s->allocator);
    ZelTransportBuffer buffer = {ZelStringCStr(datagram), ZelStringLength(datagram)};
    char remote[kAddressText_] = "";
    ZelMutexHold locked(&s->lock);
    if (s->srtp != NULL)
    {
        if (!s->srtp->plugIn->EncryptRtcp(s->srtp, (const uint8_t*)buffer.data, (uint32_t)buffer.length,
                                          &protectedPacket, s->allocator))
        {
            ZEL_RTCP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to encrypt RTCP packet in RTP session %p", (void*)s);
            ZelDataBufferDestruct(&protectedPacket);
            return;
        }
        // From here the buffer points into protectedPacket, which is why that is destructed only
        // after the send, separately on each exit.
        buffer = {protectedPacket.data, protectedPacket.size};
    }
    ZelBool sent;
    if (s->useIce)
    {
        // With mux, RTCP travels on component 1 beside RTP. The same choice is made below between
        // the two connections.
        uint32_t component = s->muxInUse ? 1 : 2;
        if (!ZelCallbackGuardEnter(&s->sendGuard))
        {
            ZelDataBufferDestruct(&protectedPacket);
            return;
        }
        ZEL_TEST_HOOK("ZelRtpSessionSendRtcpOverIce_");
        sent = ZelIceMediaStreamSend(s->ice, component, buffer.data, (uint32_t)buffer.length);
        if (sent && ZelLogIsEnabled(ZEL_LOGLEVEL_SENT, ZelRtcpGetLogCategory()))
            IceRemoteText_(s, component, remote, sizeof remote);
        ZelCallbackGuardLeave(&s->sendGuard);
    }
    else
    {
        ZelTransportConnection* connection =
            s->muxInUse ? s->sockets.rtpConnection : s->sockets.rtcpConnection;
        if (connection == NULL)
        {
            ZEL_RTCP_LOG_(ZEL_LOGLEVEL_ERROR, "SendRtcp invoked when RTCP destination is unspecified.");
            ZelDataBufferDestruct(&protectedPacket);
            return;
        }
        sent = SendOn_(connection, s->sockets.framingNeeded, &buffer, 1);
        if (sent && ZelLogIsEnabled(ZEL_LOGLEVEL_SENT, ZelRtcpGetLogCategory()))
            ZelTransportConnectionGetRemoteAddressStr(connection, remote, sizeof remote);
    }
    if (!sent)
    {
        ZEL_RTCP_LOG_(ZEL_LOGLEVEL_ERROR, "RTP session %p: error sending to RTCP socket", (void*)s);
        s->onTransportError(s, ZEL_SOCKET_STATUS_MISCELLANEOUS, 1, 1);
    }
    else if (ZelLogIsEnabled(ZEL_LOGLEVEL_SENT, ZelRtcpGetLogCategory()))
    {
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZEL_RTCP_LOG_(ZEL_LOGLEVEL_SENT, "RTCP sent [%u.%09u] to %s {length=%u}",
                      (unsigned)(now / 1000000000), (unsigned)(now % 1000000000), remote,
                      (unsigned)buffer.length);
    }
    ZelDataBufferDestruct(&protectedPacket);
}

/* ---- socket options ---- */

typedef ZelBool (*SocketSet_)(ZelTransportSocket*, int32_t);
typedef ZelBool (*ConnectionSet_)(ZelTransportConnection*, int32_t);
typedef ZelBool (*SocketGet_)(ZelTransportSocket*, int32_t*);
typedef ZelBool (*ConnectionGet_)(ZelTransportConnection*, int32_t*);

/* Under ICE, the selected pair's socket and connection of component 1 (RTP) or 2 (RTCP). */
static void OptionTargets_(ZelRtpSession* s, ZelBool rtcp, ZelTransportSocket** socket,
                           ZelTransportConnection** connection)
{
    // Under ICE the connection is asked for only if there is a selected socket, so before a pair
    // is chosen both results are NULL and the option calls return false.
    if (s->useIce)
    {
        *socket = ZelIceMediaStreamGetSelectedSocket(s->ice, rtcp ? 2 : 1);
        *connection = *socket != NULL ? ZelIceMediaStreamGetSelectedConnection(s->ice, rtcp ? 2 : 1) : NULL;
        return;
    }
    *socket = rtcp ? s->sockets.rtcpSocket : s->sockets.rtpSocket;
    *connection = rtcp ? s->sockets.rtcpConnection : s->sockets.rtpConnection;
}

static ZelBool SetOption_(ZelRtpSession* s, ZelBool rtcp, SocketSet_ onSocket, ConnectionSet_ onConnection,
                          int32_t value)
{
    ZelMutexHold locked(&s->lock);
    ZelTransportSocket* socket;
    ZelTransportConnection* connection;
    OptionTargets_(s, rtcp, &socket, &connection);
    // The value is given to both socket and connection, and one success is enough. Which of the
    // two carries the option depends on the transport, so neither result is skipped.
    ZelBool ok = socket != NULL && onSocket(socket, value);
    if (connection != NULL && onConnection(connection, value))
        ok = ZEL_TRUE;
    return ok;
}

static ZelBool GetOption_(ZelRtpSession* s, ZelBool rtcp, SocketGet_ onSocket, ConnectionGet_ onConnection,
                          int32_t* value)
{
    ZelMutexHold locked(&s->lock);
    ZelTransportSocket* socket;
    ZelTransportConnection* connection;
    OptionTargets_(s, rtcp, &socket, &connection);
    // The socket is asked first and the connection only if the socket is absent or can't answer.
    // If both fail the value isn't to be used.
    return (socket != NULL && onSocket(socket, value)) || (connection != NULL && onConnection(connection, value));
}

// This and the following setters and getters differ only in the flow and the option. Without ICE,
// a session with one muxed socket has no RTCP socket or connection, so its RTCP variants return
// false and the RTP ones govern the shared socket.
ZelBool ZelRtpSessionSetRtpSendBufferSize(ZelRtpSession* s, int32_t size)
{
    return SetOption_(s, ZEL_FALSE, ZelTransportSocketSetSendBufferSize,
                      ZelTransportConnectionSetSendBufferSize, size);
}
ZelBool ZelRtpSessionSetRtpReceiveBufferSize(ZelRtpSession* s, int32_t size)
{
    return SetOption_(s, ZEL_FALSE, ZelTransportSocketSetReceiveBufferSize,
                      ZelTransportConnectionSetReceiveBufferSize, size);
}
ZelBool ZelRtpSessionSetRtcpSendBufferSize(ZelRtpSession* s, int32_t size)
{
    return SetOption_(s, ZEL_TRUE, ZelTransportSocketSetSendBufferSize,
                      ZelTransportConnectionSetSendBufferSize, size);
}
ZelBool ZelRtpSessionSetRtcpReceiveBufferSize(ZelRtpSession* s, int32_t size)
{
    return SetOption_(s, ZEL_TRUE, ZelTransportSocketSetReceiveBufferSize,
                      ZelTransportConnectionSetReceiveBufferSize, size);
}
ZelBool ZelRtpSessionSetRtpDscp(ZelRtpSession* s, int32_t dscp)
{
    // -1 means "leave it as it is" and counts as success.
    if (dscp == -1)
        return ZEL_TRUE;
    // The ICE stream is asked to set the value for the whole component, not just for the pair
    // selected at the moment.
    if (s->useIce)
        return ZelIceMediaStreamSetComponentDscp(s->ice, 1, dscp);
    return SetOption_(s, ZEL_FALSE, ZelTransportSocketSetDscp, ZelTransportConnectionSetDscp, dscp);
}
ZelBool ZelRtpSessionSetRtcpDscp(ZelRtpSession* s, int32_t dscp)
{
    if (s->useIce)
        return ZelIceMediaStreamSetComponentDscp(s->ice, 2, dscp);
    return SetOption_(s, ZEL_TRUE, ZelTransportSocketSetDscp, ZelTransportConnectionSetDscp, dscp);
}
ZelBool ZelRtpSessionGetRtpSendBufferSize(ZelRtpSession* s, int32_t* size)
{
    return GetOption_(s, ZEL_FALSE, ZelTransportSocketGetSendBufferSize,
                      ZelTransportConnectionGetSendBufferSize, size);
}
ZelBool ZelRtpSessionGetRtpReceiveBufferSize(ZelRtpSession* s, int32_t* size)
{
    return GetOption_(s, ZEL_FALSE, ZelTransportSocketGetReceiveBufferSize,
                      ZelTransportConnectionGetReceiveBufferSize, size);
}
ZelBool ZelRtpSessionGetRtpDscp(ZelRtpSession* s, int32_t* dscp)
{
    return GetOption_(s, ZEL_FALSE, ZelTransportSocketGetDscp, ZelTransportConnectionGetDscp, dscp);
}
ZelBool ZelRtpSessionGetRtcpSendBufferSize(ZelRtpSession* s, int32_t* size)
{
    return GetOption_(s, ZEL_TRUE, ZelTransportSocketGetSendBufferSize,
                      ZelTransportConnectionGetSendBufferSize, size);
}
ZelBool ZelRtpSessionGetRtcpReceiveBufferSize(ZelRtpSession* s, int32_t* size)
{
    return GetOption_(s, ZEL_TRUE, ZelTransportSocketGetReceiveBufferSize,
                      ZelTransportConnectionGetReceiveBufferSize, size);
}
ZelBool ZelRtpSessionGetRtcpDscp(ZelRtpSession* s, int32_t* dscp)
{
    return GetOption_(s, ZEL_TRUE, ZelTransportSocketGetDscp, ZelTransportConnectionGetDscp, dscp);
}

/* ---- members, callbacks, statistics ---- */

ZelBool ZelRtpSessionGetLocalMember(ZelRtpSession* s, uint32_t ssrc, ZelRtcpLocalMember* member)
{
    // The caller gets a copy made under the lock, because the member found belongs to the RTCP
    // session and may be removed after the release. The copy is the caller's to destruct.
    ZelMutexHold locked(&s->lock);
    ZelRtcpLocalMember* found = ZelRtcpSessionFindLocalMember(&s->rtcp, ssrc);
    return found != NULL && ZelRtcpLocalMemberConstructCopy(member, found) != NULL;
}

void ZelRtpSessionSetCompoundReceivedCallback(ZelRtpSession* s,
                                              ZelRtpSessionCompoundReceivedCallback callback)
{
    ZelMutexHold locked(&s->lock);
    s->compoundReceived = callback;
    // Two pointers work together: the RTCP session calls the adapter, which calls the owner's
    // function. Clearing the callback also removes the adapter, so the RTCP session has nothing to
    // call.
    s->rtcp.compoundReceived = callback != NULL ? CompoundReceived_ : NULL;
}

void ZelRtpSessionSetFeedbackAbandonedCallback(ZelRtpSession* s,
                                               ZelRtpSessionFeedbackAbandonedCallback callback)
{
    ZelMutexHold locked(&s->lock);
    s->feedbackAbandoned = callback;
    s->rtcp.feedbackAbandoned = callback != NULL ? FeedbackAbandoned_ : NULL;
}

// Changes the factory, also on a running session. Before the start the factory is only stored, and
// ZelRtpSessionStart uses it. On a started session with local crypto a new SRTP session is made at
// once, with local keys only; the remote ones come with ZelRtpSessionSetDestinations.
ZelBool ZelRtpSessionSetSrtpFactory(ZelRtpSession* s, ZelSrtpFactory* factory)
{
    ZelMutexHold locked(&s->lock);
    ZelSrtpSession* made = NULL;
    // The replacement is made before the old one is touched, so a failure leaves the session with
    // its former factory and SRTP session.
    if (s->started && factory != NULL && HasCrypto_(&s->local))
    {
        made = CreateSrtp_(s, factory);
        if (made == NULL)
            return ZEL_FALSE;
    }
    // This comes before the assignment, for the old SRTP session must go back to the old factory.
    DestroySrtp_(s);
    s->srtpFactory = factory;
    s->srtp = made;
    return ZEL_TRUE;
}

ZelTime ZelRtpSessionGetAverageSendDelay(ZelRtpSession* s)
{
    // The window is filled in ZelRtpSessionSendRtp under this same lock.
    ZelMutexHold locked(&s->lock);
    return ZelRtpDelayWindowGetMean(&s->sendDelay);
}

ZelTime ZelRtpSessionGetMaxSendDelay(ZelRtpSession* s)
{
    ZelMutexHold locked(&s->lock);
    return ZelRtpDelayWindowGetMax(&s->sendDelay);
}

void ZelRtpSessionResetSendDelay(ZelRtpSession* s)
{
    ZelMutexHold locked(&s->lock);
    ZelRtpDelayWindowReset(&s->sendDelay);
}


ZelBool ZelRtpSessionHasSendDelayStatistics(ZelRtpSession*)
{
    return ZEL_TRUE;
}

/* ---- receive side ---- */

static ZelBool LocalRtcpAddress_(const ZelTransportAddress* rtp, ZelTransportAddress* rtcp)
{
    // Derives the RTCP address by the usual rule of the next port up, for example 5004 to 5005.
    // The caller has made sure that the RTP address holds a socket address and a port other than
    // 0. On success the result must be destructed.
    ZelSocketAddress next;
    if (ZelSocketAddressConstructCopyWithPort(&next, &rtp->socketAddress,
                                              (uint16_t)(rtp->socketAddress.port + 1)) == NULL)
    {
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct local RTCP address.");
        return ZEL_FALSE;
    }
    if (ZelTransportAddressConstructFromSocketAddress(rtcp, rtp->transport, &next) == NULL)
    {
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct local RTCP transport address.");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static void LocalAddressText_(ZelTransportSocket* socket, char* text, uint32_t size)
{
    ZelTransportAddress address;
    if (!ZelTransportSocketGetLocalAddress(socket, &address))
    {
        snprintf(text, size, "unknown address");
        return;
    }
    ZelTransportAddressGetAddressAsStr(&address, text, size);
    ZelTransportAddressDestruct(&address);
}

ZelBool OpenReceiveSockets(ZelRtpSession* s, const ZelVector<ZelTransportAddress>* rtpAddresses,
                           const ZelVector<ZelTransportAddress>* rtcpAddresses, ZelBool mux)
{
    // An empty RTP list ends the function before any session state is changed, which
    // ZelRtpSessionSetLocalTransportAddresses relies on.
    const ZelTransportAddress* rtp = ZelRtpSessionSelectAddress(rtpAddresses);
    if (rtp == NULL)
        return ZEL_FALSE;
    const ZelTransportAddress* rtcp = !mux ? ZelRtpSessionSelectAddress(rtcpAddresses) : NULL;
    ZelRtpSessionSockets* k = &s->sockets;
    k->transport = rtp->transport;
    // A byte stream such as TCP doesn't keep packets apart, so each needs a length in front.
    // Datagram transports and those that preserve boundaries don't.
    k->framingNeeded =
        !ZelTransportIsDatagram(k->transport) && !ZelTransportPreservesMessageBoundaries(k->transport);
    k->datagram = ZelTransportIsDatagram(k->transport);
    // Everything about the former sockets is forgotten here without being closed. The caller must
    // hold a copy, or know that there were none.
    k->rtpSocket = k->rtcpSocket = NULL;
    k->rtpConnection = k->rtcpConnection = NULL;
    k->rtpStream = k->rtcpStream = NULL;
    k->connected = k->destinationsSet = ZEL_FALSE;
    k->rtpStartState = k->rtcpStartState = 0;
    ZelTransportAddress made;
    ZelBool madeRtcp = ZEL_FALSE;
    if (rtcp == NULL)
    {
        // A port of 0 leaves the choice to the system, so there is no next port to compute. The
        // RTP address is then passed for both, and the pair creation picks the ports.
        if ((rtp->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) && rtp->socketAddress.port != 0)
        {
            if (!LocalRtcpAddress_(rtp, &made))
                return ZEL_FALSE;
            madeRtcp = ZEL_TRUE;
            rtcp = &made;
        }
        else
            rtcp = rtp;
    }
    ZelBool ok;
    if (!mux)
    {
        ZelStatusCode rtpStatus = 0;
        ZelStatusCode rtcpStatus = -1;
        ok = ZelTransportCreateSocketPair(k->transport, rtp, rtcp, &k->rtpSocket, &k->rtcpSocket, &rtpStatus,
                                          &rtcpStatus);
        if (!ok)
        {
            ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR,
                         "Unable to open local RTP and RTCP sockets: status codes %d / %d", (int)rtpStatus,
                         (int)rtcpStatus);
            // Cleared after a failure so that no caller tries to destroy a socket that wasn't
            // made.
            k->rtpSocket = k->rtcpSocket = NULL;
        }
    }
    else
    {
        ZelStatusCode status = 0;
        k->rtpSocket = ZelTransportCreateSocket(k->transport, rtp, &status);
        ok = k->rtpSocket != NULL;
        if (!ok)
            ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to open local mux'ed RTP/RTCP socket: status code %d.",
                         (int)status);
    }
    if (madeRtcp)
        ZelTransportAddressDestruct(&made);
    if (!ok)
        return ZEL_FALSE;
    // An IPv6 header takes 40 bytes and a UDP header 8. The RTCP session has its own default for
    // the other address family.
    if ((rtp->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) && rtp->socketAddress.family == ZEL_AF_INET6)
        s->rtcp.overhead = 48;
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelRtpGetLogCategory()))
    {
        char rtpText[128];
        char rtcpText[128] = "(muxed)";
        LocalAddressText_(k->rtpSocket, rtpText, sizeof rtpText);
        if (k->rtcpSocket != NULL)
            LocalAddressText_(k->rtcpSocket, rtcpText, sizeof rtcpText);
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_DEBUG, "Opened RTP ports: RTP=%s, RTCP=%s", rtpText, rtcpText);
    }
    return ZEL_TRUE;
}

/* Keeps out media injected by another host, as for datagrams: only the host we send to may connect,
   from any port. */
static ZelBool FromDestination_(ZelRtpSessionSockets* k, ZelBool rtcp, const ZelTransportAddress* remote)
{
    // Nothing is accepted until ZelRtpSessionSetDestinations has stored the destinations. Only the
    // IP address is compared, since an incoming connection comes from a port of the peer's
    // choosing.
    return k->destinationsSet && (remote->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) != 0 &&
           ZelSocketAddressIpEqual(&remote->socketAddress, rtcp ? &k->rtcpDestination : &k->rtpDestination);
}

// Decides on a connection opened by the peer. The result is the stream that will gather its data,
// or NULL when the connection is not taken.
void* ZelRtpSessionOnNewConnection(ZelTransportReceiver* receiver, ZelTransportSocket* socket,
                                   ZelTransportConnection* connection, ZelTransport*)
{
    ZelRtpSession* s = SessionOf_(receiver);
    ZelRtpSessionSockets* k = &s->sockets;
    ZelTransportAddress remote;
    ZelBool haveRemote = ZelTransportConnectionGetRemoteAddress(connection, &remote);
    ZelMutexHold locked(&s->lock);
    // The second test keeps a NULL socket from matching an absent RTCP socket, as a muxed session
    // has.
    ZelBool rtcp = socket == k->rtcpSocket && k->rtcpSocket != NULL;
    ZelBool allowed = haveRemote && FromDestination_(k, rtcp, &remote);
    if (!allowed)
    {
        char text[kAddressText_] = "unknown address";
        if (haveRemote)
            ZelTransportAddressGetAddressAsStr(&remote, text, sizeof text);
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_WARNING, "RTP session %p: %s connection from %s refused: not the destination",
                     (void*)s, rtcp ? "RTCP" : "RTP", text);
    }
    if (haveRemote)
        ZelTransportAddressDestruct(&remote);
    if (!allowed)
        return NULL;
    // One connection per flow. The first stays, whether it was opened here or accepted, and a
    // second is turned away.
    if ((rtcp ? k->rtcpConnection : k->rtpConnection) != NULL)
    {
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_DEBUG, rtcp ? "New connection for RTCP ignored, already connected"
                                              : "New connection for RTP ignored, already connected");
        return NULL;
    }
    ZelRtpSessionStream* stream = StreamCreate_(s);
    if (stream == NULL)
        return NULL;
    stream->accepted = ZEL_TRUE;
    if (rtcp)
    {
        k->rtcpConnection = connection;
        k->rtcpStream = stream;
    }
    else
    {
        k->rtpConnection = connection;
        k->rtpStream = stream;
    }
    // From now on ZelRtpSessionSetDestinations leaves the connections alone.
    k->connected = ZEL_TRUE;
    // An accepted RTP connection starts RTCP only when RTCP travels on it; otherwise RTCP waits
    // for its own.
    ZelBool startRtcp = rtcp || s->muxInUse;
    locked.Release();
    if (startRtcp)
        ZelRtcpSessionStartRtcp(&s->rtcp);
    return stream;
}

void ZelRtpSessionOnStartComplete(ZelTransportReceiver* receiver, ZelTransportSocket* socket, uint8_t success,
                                  ZelStatusCode)
{
    ZelRtpSession* s = SessionOf_(receiver);
    ZelRtpSessionSockets* k = &s->sockets;
    ZelMutexHold locked(&s->lock);
    // A completion for a stopped session is dropped, and its states were reset or will be by
    // ZelRtpSessionStop.
    if (!s->started)
        return;
    int32_t state = success ? ZEL_TRANSPORT_START_COMPLETED : ZEL_TRANSPORT_START_FAILED;
    if (socket == k->rtcpSocket && k->rtcpSocket != NULL)
        k->rtcpStartState = state;
    else
        k->rtpStartState = state;
    // The owner gets one report for both sockets, so the first to finish waits for the other. If
    // RTP completes while RTCP is pending nothing is said; when RTCP completes, the report covers
    // both.
    if (k->rtpStartState == ZEL_TRANSPORT_START_PENDING ||
        (k->rtcpSocket != NULL && k->rtcpStartState == ZEL_TRANSPORT_START_PENDING))
        return;
    // Both stored states count, not only this event: if RTP failed earlier and RTCP now succeeds,
    // the report is still a failure.
    ZelBool ok = success && k->rtpStartState == ZEL_TRANSPORT_START_COMPLETED &&
                 (k->rtcpSocket == NULL || k->rtcpStartState == ZEL_TRANSPORT_START_COMPLETED);
    locked.Release();
    s->onStartupProgress(s, NULL, ZEL_TRUE, ok);
}

void ZelRtpSessionOnSocketClosed(ZelTransportReceiver*, ZelTransportSocket*, ZelStatusCode) {}

void ZelRtpSessionOnConnectComplete(ZelTransportReceiver* receiver, ZelTransportConnection* connection, void*,
                                    uint8_t success, ZelStatusCode)
{
    ZelRtpSession* s = SessionOf_(receiver);
    ZelRtpSessionSockets* k = &s->sockets;
    ZelMutexHold locked(&s->lock);
    if (!s->started)
        return;
    // The states are asked for anew because this event tells of one connection only. An absent
    // connection counts as 0.
    int32_t rtpState = k->rtpConnection ? ConnectionState_(k->rtpConnection) : 0;
    int32_t rtcpState = k->rtcpConnection ? ConnectionState_(k->rtcpConnection) : 0;
    // With mux only the RTP connection matters. Without it, nothing is reported while either is
    // still connecting.
    ZelBool pending = rtpState == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING ||
                      (!s->muxInUse && rtcpState == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING);
    ZelBool startRtcp = ZEL_FALSE;
    int report = -1; /* -1 none, 0 failed, 1 succeeded */
    if (!pending && !success)
        report = 0;
    else if (!pending)
    {
        // RTCP starts when its own connection completes. If RTP finishes first, it waits, and the
        // RTCP completion starts it and reports success. If RTCP finishes first, it starts in the
        // branch below, and the later RTP completion only reports. If RTP had failed earlier, its
        // state isn't connected, and the RTCP completion reports a failure.
        ZelBool connected = rtpState == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED &&
                            (s->muxInUse || rtcpState == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED);
        startRtcp = connected && (s->muxInUse || connection == k->rtcpConnection);
        report = connected ? 1 : 0;
    }
    else if (success)
        startRtcp = s->muxInUse || connection == k->rtcpConnection;
    // Both calls below can lead back into the session or the owner's code, so they run without the
    // lock.
    locked.Release();
    if (startRtcp)
        ZelRtcpSessionStartRtcp(&s->rtcp);
    if (report >= 0)
        s->onSetDestinationComplete(s, NULL, report == 1);
}

/* One the session opened goes as well, though `connected` is false: the peer refuses our connection
   while it does not know us, and a dead one kept would get its own connection back refused as a
   second. Sends then find no connection and report nothing, so the lost destination is reported
   here. Destroyed without the lock (see DestroyDetached_). */
void ZelRtpSessionOnConnectionClosed(ZelTransportReceiver* receiver, ZelTransportConnection* connection,
                                     void*, ZelStatusCode status)
{
    ZelRtpSession* s = SessionOf_(receiver);
    ZelRtpSessionSockets* k = &s->sockets;
    ZelMutexHold locked(&s->lock);
    // The link takes over the connection and stream. A connection that is neither of the current
    // two, such as one replaced or already detached by a stop, is ignored, because whoever
    // detached it destroys it.
    Detached_ link = {NULL, NULL, NULL};
    ZelBool rtcp = ZEL_FALSE;
    if (connection != NULL && connection == k->rtpConnection)
    {
        link = {k->rtpSocket, k->rtpConnection, k->rtpStream};
        k->rtpConnection = NULL;
        k->rtpStream = NULL;
    }
    else if (connection != NULL && connection == k->rtcpConnection)
    {
        link = {k->rtcpSocket, k->rtcpConnection, k->rtcpStream};
        k->rtcpConnection = NULL;
        k->rtcpStream = NULL;
        rtcp = ZEL_TRUE;
    }
    else
        return;
    // With no connection left, ZelRtpSessionSetDestinations may connect again and is no longer cut
    // short.
    if (k->rtpConnection == NULL && k->rtcpConnection == NULL)
        k->connected = ZEL_FALSE;
    // Read before the stream is destroyed just below. A peer's own connection may close and come
    // back, so only one that the session opened is reported as lost.
    ZelBool lost = link.stream != NULL && !link.stream->accepted;
    locked.Release();
    DestroyDetached_(s, &link, 1);
    if (lost)
        s->onTransportError(s, status != ZEL_SOCKET_STATUS_OK ? status : ZEL_SOCKET_STATUS_MISCELLANEOUS,
                            rtcp ? 1 : 0, 1);
}

// Decrypts, measures, parses and counts one RTP packet, then passes it to the owner. The lock is
// held up to the owner's callback, so SRTP and the RTCP statistics see packets one at a time.
static void ProcessRtpPacket(ZelRtpSession* s, const ZelDataBuffer* packet, const ZelTransportAddress* source,
                             const ZelSocketPacketInfo* info)
{
    ZelMutexHold locked(&s->lock);
    // The rate tracker needs a time, so the clock is read if the transport gave none. Without a
    // tracker an unset time stays unset and goes into the header that way.
    ZelTime arrival = info != NULL ? info->callbackStart : ZEL_TIME_INFINITE;
    if (s->receiveRateTracker != NULL && arrival == ZEL_TIME_INFINITE)
        arrival = ZelTimeGetCurrentMonotonicTime();
    ZelDataBuffer plain;
    // Without SRTP this copy is the packet itself; with it, the decrypted data replaces it below.
    ZelDataBufferConstructCopy(&plain, packet);
    if (s->srtp != NULL)
    {
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, s->allocator);
        if (!s->srtp->plugIn->DecryptRtp(s->srtp, packet, &out, s->allocator))
        {
            ZEL_RTP_LOG_(ZEL_LOGLEVEL_DEBUG, "Failure decrypting received RTP");
            if (s->receiveRateTracker != NULL)
            {
                ZelConnectionComponent* c =
                    ZelConnectionGetComponent(&s->local, ZEL_CONNECTION_COMPONENT_RTP);
                uint32_t tagBits = c != NULL && c->authentication != NULL ? c->authentication->tagLength : 0;
                // A packet that fails decryption still used bandwidth and is counted without its
                // authentication tag, to match packets that decrypt. For 100 bytes with an 80-bit
                // tag that is 800 + 224 - 80 = 944 bits, the same as the 90 bytes left after
                // decryption: 720 + 224 = 944. The comparison below keeps the unsigned subtraction
                // from wrapping on a very short packet.
                uint32_t bits = packet->size * 8 + kIpUdpBits_;
                ZelRateTrackerUpdateWithTime(s->receiveRateTracker, bits > tagBits ? bits - tagBits : 0,
                                             arrival);
            }
            ZelDataBufferDestruct(&out);
            ZelDataBufferDestruct(&plain);
            return;
        }
        ZelDataBufferAssign(&plain, &out);
        ZelDataBufferDestruct(&out);
    }
    if (s->receiveRateTracker != NULL)
        ZelRateTrackerUpdateWithTime(s->receiveRateTracker, plain.size * 8 + kIpUdpBits_, arrival);
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, s->allocator);
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 0, s->allocator);
    if (!ZelRtpHeaderParse(&header, &plain, arrival, &payload))
    {
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_DEBUG, "Malformed RTP");
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
        ZelDataBufferDestruct(&plain);
        return;
    }
    ZEL_RTP_LOG_(
        ZEL_LOGLEVEL_RECEIVED,
        "RTP received {padding=%c extension=%c marker=%c payload=%u seq#=%u timestamp=%u ssrc=%u length=%u}",
        header.padding ? 'T' : 'F', header.extension ? 'T' : 'F', header.marker ? 'T' : 'F',
        (unsigned)header.payloadType, (unsigned)header.sequenceNumber, (unsigned)header.timestamp,
        (unsigned)header.ssrc, (unsigned)packet->size);
    uint32_t rate = ZelRtpSessionLookupSampleRate(&s->receiveRates, header.payloadType);
    if (rate == 0)
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_WARNING, "No RTP sample rate specified for payload type %d received",
                     (int)header.payloadType);
    // The verdict of the RTCP session doesn't filter the packet; it is handed to the owner, who
    // decides.
    ZelBool result = ZelRtcpSessionRtpReceived(&s->rtcp, &header, &payload, rate);
    locked.Release();
    s->onRtpReceived(s, &header, &payload, result, source, info);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
    ZelDataBufferDestruct(&plain);
}

static void ProcessRtcpPacket(ZelRtpSession* s, const ZelDataBuffer* packet,
                              const ZelTransportAddress* source, const ZelSocketPacketInfo* info)
{
    // The copy stays valid after the lock is released, while the RTCP session reads it.
    ZelDataBuffer plain;
    ZelDataBufferConstructCopy(&plain, packet);
    ZelMutexHold locked(&s->lock);
    if (s->srtp != NULL)
    {
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, s->allocator);
        ZelBool ok = s->srtp->plugIn->DecryptRtcp(s->srtp, packet, &out, s->allocator);
        if (ok)
            ZelDataBufferAssign(&plain, &out);
        ZelDataBufferDestruct(&out);
        if (!ok)
        {
            ZEL_RTCP_LOG_(ZEL_LOGLEVEL_DEBUG, "Failure decrypting received RTCP");
            ZelDataBufferDestruct(&plain);
            return;
        }
    }
    // Parsing leads to callbacks that take the lock themselves or call the owner, so it runs
    // without it. Source and info travel as untyped pointers and come back in CompoundReceived_.
    locked.Release();
    ZelRtcpSessionRtcpReceived(&s->rtcp, plain.data, plain.size, (void*)source, (void*)info);
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_RECEIVED, ZelRtcpGetLogCategory()))
    {
        ZelTime arrival = info != NULL && info->callbackStart != ZEL_TIME_INFINITE
                              ? info->callbackStart
                              : ZelTimeGetCurrentMonotonicTime();
        ZEL_RTCP_LOG_(ZEL_LOGLEVEL_RECEIVED, "RTCP arrived [%u.%09u] {length=%u}",
                      (unsigned)(arrival / 1000000000), (unsigned)(arrival % 1000000000),
                      (unsigned)plain.size);
    }
    ZelDataBufferDestruct(&plain);
}

static void Dispatch_(ZelRtpSession* s, ZelBool rtcp, const ZelDataBuffer* packet,
                      const ZelTransportAddress* source, const ZelSocketPacketInfo* info)
{
    // A packet from the RTCP path is RTCP whatever it holds. On the RTP path the second byte
    // decides, but only if mux was offered. The offer counts here and not the agreed state, so
    // RTCP muxed by the peer is recognized even while muxInUse is still false.
    if (rtcp ||
        (__atomic_load_n(&s->muxOffered, __ATOMIC_RELAXED) && ZelRtpSessionIsMuxedRtcp(packet->data, packet->size)))
        ProcessRtcpPacket(s, packet, source, info);
    else
        ProcessRtpPacket(s, packet, source, info);
}

void ZelRtpSessionProcessPacket(ZelTransportReceiver* receiver, ZelTransportSocket* socket,
                                const uint8_t* data, size_t length, ZelTransport*,
                                const ZelTransportAddress* source, const ZelSocketPacketInfo* info)
{
    ZelRtpSession* s = SessionOf_(receiver);
    // The owner hears of each arrival before any filtering, so this signals activity on the socket
    // and not an accepted packet.
    s->onDataReceived(s, info);
    ZelMutexHold locked(&s->lock);
    ZelRtpSessionSockets* k = &s->sockets;
    ZelBool rtcp = socket == k->rtcpSocket && k->rtcpSocket != NULL;
    /* Keeps out media injected by another host: only the peer we send to may feed the session, from
       any port. */
    ZelBool accepted =
        !k->datagram ||
        (k->destinationsSet && source != NULL &&
         (source->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) != 0 &&
         ZelSocketAddressIpEqual(&source->socketAddress, rtcp ? &k->rtcpDestination : &k->rtpDestination));
    // The verdict is in a local, and the receive functions take the lock again as they need it.
    locked.Release();
    // The buffer's size is 32 bits wide, so a longer packet is dropped and not cut off by the cast
    // below.
    if (!accepted || length > UINT32_MAX)
        return;
    ZelDataBuffer packet;
    if (ZelDataBufferConstruct(&packet, (uint32_t)length, s->allocator) == NULL)
    {
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to allocate receive buffer");
        return;
    }
    if (length != 0)
        memcpy(packet.data, data, length);
    ZelDataBufferSetSize(&packet, (uint32_t)length);
    Dispatch_(s, rtcp, &packet, source, info);
    ZelDataBufferDestruct(&packet);
}

/* Appends a piece of a message; a whole one is dispatched and the buffer starts again. */
static void Gather_(ZelRtpSession* s, ZelRtpSessionStream* st, ZelBool fromRtcp, const uint8_t* bytes,
                    uint32_t length, ZelBool complete, const ZelTransportAddress* source,
                    const ZelSocketPacketInfo* info)
{
    // The sum is formed in 64 bits so that it can't wrap past the limit. A message that grows too
    // long is given up as a whole: the flag makes its further pieces fall away until its end.
    uint32_t size = st->data.size;
    if (!st->discarding && (uint64_t)size + length > ZEL_RTP_SESSION_MAX_STREAM_MESSAGE)
    {
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_WARNING, "RTP session %p: stream message longer than %u bytes dropped",
                     (void*)s, (unsigned)ZEL_RTP_SESSION_MAX_STREAM_MESSAGE);
        st->discarding = ZEL_TRUE;
    }
    if (!st->discarding && length != 0)
    {
        // The buffer at least doubles, which keeps copying low when a message comes in many
        // pieces. With a capacity of 1000, a need of 1200 gives 2000 and a need of 3000 gives
        // 3000. The cap can't fall below the need, because the limit was checked above.
        uint32_t want = size + length;
        uint32_t capacity = ZelDataBufferGetCapacity(&st->data);
        if (want > capacity)
        {
            uint32_t grown = capacity * 2 > want ? capacity * 2 : want;
            if (grown > ZEL_RTP_SESSION_MAX_STREAM_MESSAGE)
                grown = ZEL_RTP_SESSION_MAX_STREAM_MESSAGE;
            capacity = grown;
        }
        // Asked for even when the capacity is enough, as the call also has to make the storage
        // exclusive before it is written to.
        if (!ZelDataBufferEnsureExclusiveCapacity(&st->data, capacity, st->allocator))
        {
            ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to allocate receive buffer");
            st->discarding = ZEL_TRUE;
        }
        else
        {
            memcpy(st->data.data + size, bytes, length);
            ZelDataBufferSetSize(&st->data, want);
        }
    }
    // An incomplete piece just stays in the buffer until the next call.
    if (!complete)
        return;
    if (!st->discarding)
        Dispatch_(s, fromRtcp, &st->data, source, info);
    // Runs after a dropped message too, so that the next one starts clean. The same buffer object
    // was given to the receivers, so its read position is reset along with its size.
    st->discarding = ZEL_FALSE;
    ZelDataBufferSetSize(&st->data, 0);
    st->data.bitPos = 0;
}

// Carries what Gather_ needs through the framer's single data pointer. It lives on the stack of
// ZelRtpSessionProcessData and holds for one Parse call only.
typedef struct FramedContext_
{
    ZelRtpSession* session;
    ZelRtpSessionStream* stream;
    const ZelTransportAddress* source;
    const ZelSocketPacketInfo* info;
    ZelBool fromRtcp;
} FramedContext_;

void ZelRtpSessionOnFramedPacket(void*, const uint8_t* packet, uint32_t length, ZelBool complete,
                                 const ZelSocketPacketInfo*, void* data)
{
    // The framer has already removed the length prefix. Source and info are those of the chunk
    // being parsed, so a packet spread over several chunks gets those of its last one.
    FramedContext_* c = (FramedContext_*)data;
    Gather_(c->session, c->stream, c->fromRtcp, packet, length, complete, c->source, c->info);
}

void ZelRtpSessionProcessData(ZelTransportReceiver* receiver, ZelTransportConnection* connection, void*,
                              const uint8_t* data, size_t length, uint8_t messageComplete,
                              const ZelSocketPacketInfo* info)
{
    ZelRtpSession* s = SessionOf_(receiver);
    s->onDataReceived(s, info);
    ZelMutexHold locked(&s->lock);
    ZelRtpSessionSockets* k = &s->sockets;
    // The connection, not the data, tells the flow. Data from a connection that has been replaced
    // or detached matches neither and is dropped, for it has no stream here.
    ZelBool fromRtcp = connection == k->rtcpConnection && connection != NULL;
    if (!fromRtcp && (connection != k->rtpConnection || connection == NULL))
    {
        ZEL_RTP_LOG_(
            ZEL_LOGLEVEL_WARNING,
            "Data received for RTP session %p on transport connection %p that is neither RTP connection %p "
            "nor RTCP connection %p",
            (void*)s, (void*)connection, (void*)k->rtpConnection, (void*)k->rtcpConnection);
        return;
    }
    /* Only this connection's thread uses its stream, and the connection outlives this call. */
    ZelRtpSessionStream* stream = fromRtcp ? k->rtcpStream : k->rtpStream;
    locked.Release();
    if (length > UINT32_MAX)
        return;
    ZelTransportAddress source;
    ZelBool haveSource = ZelTransportConnectionGetRemoteAddress(connection, &source);
    if (!haveSource)
        ZEL_RTP_LOG_(
            ZEL_LOGLEVEL_ERROR,
            "Unable to get source address for data received on RTP session %p, transport connection %p",
            (void*)s, (void*)connection);
    // Without a source address the data is still processed, and the owner gets NULL for it.
    const ZelTransportAddress* from = haveSource ? &source : NULL;
    // Here the transport marks the end of a message itself, so pieces are gathered until
    // messageComplete is set.
    if (!stream->framed)
        Gather_(s, stream, fromRtcp, data, (uint32_t)length, messageComplete != 0, from, info);
    else
    {
        // One chunk of a byte stream may hold several packets or part of one; Parse calls back for
        // each piece. What remains of a packet stays in the stream for the next chunk.
        FramedContext_ context = {s, stream, from, info, fromRtcp};
        ZelStreamFramer* framer = &stream->framer.header;
        if (!framer->Parse(framer, framer->userData, data, (uint32_t)length, info, ZelRtpSessionOnFramedPacket, &context))
            ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR, "Error unframing %s data on RTP session %p",
                         fromRtcp ? "RTCP" : "RTP", (void*)s);
    }
    if (haveSource)
        ZelTransportAddressDestruct(&source);
}

/* ---- ICE media stream callbacks ---- */

ZelBool ZelRtpSessionOnIcePacketReceived(ZelIceMediaStream* stream, uint32_t component, const void* data,
                                         uint32_t length, const ZelSocketAddress* source, const void* info)
{
    // Every path returns true, also where the packet is dropped.
    ZelRtpSession* s = SessionOfStream_(stream);
    ZelMutexHold locked(&s->lock);
    ZelBool started = s->started;
    locked.Release();
    /* A packet still on its way when the session stopped is not media of this session. */
    if (!started)
        return ZEL_TRUE;
    ZelDataBuffer packet;
    if (ZelDataBufferConstruct(&packet, length, s->allocator) == NULL)
    {
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to allocate receive buffer");
        return ZEL_TRUE;
    }
    if (length != 0)
        memcpy(packet.data, data, length);
    ZelDataBufferSetSize(&packet, length);
    // The owner gets a transport address, but ICE supplies only a socket address, so the transport
    // has to be added. It comes from the selected pair, or from the first local address as long as
    // no pair is selected.
    ZelTransport* transport = ZelIceMediaStreamGetSelectedTransport(stream, component);
    if (transport == NULL)
        transport = s->iceTransport;
    ZelTransportAddress from;
    ZelBool haveSource = source != NULL && transport != NULL &&
                         ZelTransportAddressConstructFromSocketAddress(&from, transport, source) != NULL;
    // Component 2 is RTCP by itself. Component 1 may carry both, which Dispatch_ sorts out.
    Dispatch_(s, component == 2, &packet, haveSource ? &from : NULL, (const ZelSocketPacketInfo*)info);
    if (haveSource)
        ZelTransportAddressDestruct(&from);
    ZelDataBufferDestruct(&packet);
    return ZEL_TRUE;
}

void ZelRtpSessionOnIceComponentClosed(ZelIceMediaStream* stream, uint32_t component)
{
    // Only the RTCP component has a consequence: the report timers are stopped, as their packets
    // would have no way out. For another component there is just a log line.
    ZelRtpSession* s = SessionOfStream_(stream);
    if (component == 2)
    {
        ZEL_RTCP_LOG_(ZEL_LOGLEVEL_INFO, "RTP session %p: ICE component 2 (RTCP connection) closed.  Stopping RTCP.",
                      (void*)s);
        ZelRtcpSessionStopRtcp(&s->rtcp);
    }
    else
        ZEL_RTCP_LOG_(ZEL_LOGLEVEL_INFO, "RTP session %p: ICE component %lu closed.", (void*)s,
                      (unsigned long)component);
}

void ZelRtpSessionOnIceConnectivityCheckingComplete(ZelIceMediaStream*, ZelBool success, const ZelSharedPtr*,
                                                    void* session)
{
    ZelRtpSession* s = (ZelRtpSession*)session;
    ZelMutexHold locked(&s->lock);
    if (!s->started)
    {
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_DEBUG,
                     "RTP session %p: connectivity checking complete (success=%s) when !started -- race with "
                     "shutdown?",
                     (void*)s, success ? "true" : "false");
        return;
    }
    if (success)
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_DEBUG, "RTP session %p: connectivity checking complete, success=true", (void*)s);
    else
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_WARNING, "RTP session %p: connectivity checking complete, success=false",
                     (void*)s);
    // ZelRtpSessionStop reads this to decide whether goodbyes can reach the peer.
    s->iceChecksSucceeded = success;
    locked.Release();
    /* The checks can end inside a call this session makes to the stream under its lock (candidates
       that complete the last component, checks started on pairs already valid); the owner hears of it
       once that call lets the lock go, as from the stream's threads, or it would call back in with
       the session's lock held before its own. */
    if (ZelMutexIsHeldByCurrentThread(&s->lock))
    {
        // Still held here means that an outer frame on this thread holds the lock. That frame
        // calls ReportPendingChecks_ after its release, which decodes this value.
        s->checksReportPending = success ? 2 : 1;
        return;
    }
    ReportChecksComplete_(s, success);
}

void ZelRtpSessionOnIceAddressGatheringProgress(ZelIceMediaStream* stream, ZelBool complete, ZelBool success,
                                                const ZelSharedPtr* instance, void* session)
{
    ZelRtpSession* s = (ZelRtpSession*)session;
    ZelMutexHold locked(&s->lock);
    if (!s->started)
        return;
    // Starts the checks when gathering ends last. Checks not yet begun and a known remote side are
    // both required; if the remote side is still unknown, SetIceDestinations_ starts them later. A
    // failure to start is only logged, and the progress report below goes out all the same.
    if (complete && success && ZelIceMediaStreamGetCheckingState(stream, instance) == ZEL_ICEPHASE_STARTUP &&
        ZelIceMediaStreamHasRemoteIceState(stream, instance) &&
        !ZelIceMediaStreamStartConnectivityChecking(stream, instance, ZelRtpSessionOnIceConnectivityCheckingComplete,
                                                    s))
        ZEL_RTP_LOG_(ZEL_LOGLEVEL_ERROR,
                     "RTP session %p: error starting ICE connectivity chekcing from within ICE address gathering "
                     "callback",
                     (void*)s);
    locked.Release();
    // The checks may have ended within the start above, while the lock was held. Their result goes
    // to the owner first, then the gathering progress.
    ReportPendingChecks_(s);
    s->onStartupProgress(s, (void*)instance, complete, success);

}
