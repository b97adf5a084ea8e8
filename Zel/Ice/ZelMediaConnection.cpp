/*
 * Runs a reference-counted media connection that ties a local and a remote description to an RTP
 * session and its RTCP side. Handles share one counted implementation, and the last release stops
 * the session and frees it. Start sets up the local receiver and master key and starts the
 * session, Connect points it at the peer and takes over the peer's extension ids, and sending
 * stamps those extensions on a copy of the header. The implementation's mutex guards the
 * descriptions, the payload type maps, the delay history and the cached address text; where the
 * session's lock is needed as well, it is taken second. Further code fills in offers and answers
 * and passes feedback requests to the RTCP session by SSRC.
 */
#include "Zel/Ice/ZelMediaConnection.h"

#include "Zel/Ice/ZelAba.h"
#include "Zel/Ice/ZelIceMediaStream.h"
#include "Zel/Ice/ZelIceMediaStreamNetwork.h"
#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Ice/ZelUlpFecPacket.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Rtp/ZelRtp.h"
#include "transport/ZelNetworkInterface.h"

#include <new>
#include <string.h>

static int Category_(void)
{
    return ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_MediaConnection);
}

#define MC_LOG_(level, ...) ZEL_LOG(level, Category_(), __VA_ARGS__)

// One second in nanoseconds, the span given to both rate trackers.
static const ZelTime kSecond_ = 1000000000;
/* The SDES NAME item. */
static const uint32_t kSdesName_ = 2;

/* ---- module ---- */

static std::atomic<int32_t> gLiveCount_{0};
// The initialize and uninitialize calls hand this counter to the module helper together with the
// same table. Both have to keep using the same pair, or starts and stops would no longer match.
static int32_t gModuleStarts_ = 0;

static ZelBool ResetLiveCount_(void)
{
    gLiveCount_.store(0);
    return ZEL_TRUE;
}

// NULL in the second column marks a step with nothing to undo. One step zeroes the live count, so
// a connection must not be built before initialization: the reset would drop it from the count,
// and its release would then take the count below zero.
static const ZelModuleTableEntry kModuleTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelRtpInitialize, ZelRtpUninitialize},
    {ZelMediaConnectionLogInitialize, NULL},
    {ResetLiveCount_, NULL},
    {ZelUlpFecSelectXorKernel, NULL},
};

ZelBool ZelMediaConnectionInitialize(void)
{
    return ZelModuleTableInitialize(kModuleTable_, ZEL_ARRAY_SIZE(kModuleTable_), &gModuleStarts_);
}

void ZelMediaConnectionUninitialize(void)
{
    ZelModuleTableUninitialize(kModuleTable_, ZEL_ARRAY_SIZE(kModuleTable_), &gModuleStarts_);
}

// Counts implementations, not handles. Construction adds one after its last step has succeeded,
// and DestroyImpl_ takes one off at its end, so ten handles on one connection count as 1.
int32_t ZelMediaConnectionGetCount(void)
{
    return gLiveCount_.load();
}

/* ---- own extensions ---- */

typedef const char* (*UriFunc_)(void);

// The index into this table is the slot used by the rest of the code: OwnSlot_ finds it here, and
// it then picks the parser, the offered id and the entry in extensionIds. The three tables must
// keep one common order that matches the ZEL_MEDIACONNECTION_EXT_ constants, or a URI would be
// paired with another extension's parser or id.
static const UriFunc_ kUris_[ZEL_MEDIACONNECTION_EXT_Count] = {
    ZelRtpExtensionTfrcGetUri,
    ZelRtpExtensionSessionSeqGetUri,
    ZelRtpExtensionEnergyGetUri,
    ZelRtpExtensionSelSourceIdentifierGetUri,
    ZelRtpExtensionSelSourceGenerationGetUri,
};

static const ZelRtpExtensionHeaderCallback kParsers_[ZEL_MEDIACONNECTION_EXT_Count] = {
    ZelRtpExtensionTfrcParse,
    ZelRtpExtensionSessionSeqParse,
    ZelRtpExtensionEnergyParse,
    ZelRtpExtensionSelSourceIdentifierParse,
    ZelRtpExtensionSelSourceGenerationParse,
};

// The ids we propose in our own descriptions. Sending does not read this table: it uses the ids
// that ZelMediaConnectionConnect found in the peer's description.
static const int32_t kOfferIds_[ZEL_MEDIACONNECTION_EXT_Count] = {
    ZEL_RTP_EXTENSION_ID_Tfrc,
    ZEL_RTP_EXTENSION_ID_SessionSeq,
    ZEL_RTP_EXTENSION_ID_Energy,
    ZEL_RTP_EXTENSION_ID_SelSourceIdentifier,
    ZEL_RTP_EXTENSION_ID_SelSourceGeneration,
};

/* The slot of an own URI, or -1. */
static int OwnSlot_(const ZelString* uri)
{
    for (int i = 0; i < ZEL_MEDIACONNECTION_EXT_Count; ++i)
        if (ZelCStrCompareNoCase(ZelStringCStr(uri), kUris_[i]()) == 0)
            return i;
    return -1;
}

// AddExtensions_ uses this test to tell whether an extension was negotiated, so
// ZEL_RTP_EXTENSION_ID_NONE has to stay outside the accepted range. Zero and negative ids are
// refused.
static ZelBool IsId_(int32_t id)
{
    return id >= 1 && id <= ZEL_RTP_EXTENSION_MAX_ID;
}

/* ---- construction ---- */


static ZelBool RegisterHandlers_(ZelMediaConnectionImpl* m)
{
    // Parsers are registered under the ids of the local description, while outgoing packets use
    // the peer's ids kept in extensionIds; the two sets can differ. A URI that is not ours is
    // skipped without error, but one of ours with an id that cannot be registered makes the
    // construction fail.
    ZelRtpExtensionHeaderParserConstruct(&m->extensionHandlers);
    const ZelVector<ZelExtensionHeaderDescription>* list = ZelConnectionGetExtensionHeaders(&m->local);
    if (list == NULL)
        return ZEL_TRUE;
    for (const ZelExtensionHeaderDescription* e = list->begin; e != list->end; ++e)
    {
        int slot = OwnSlot_(&e->uri);
        if (slot < 0)
            continue;
        if (!ZelMediaConnectionAddHandler_(&m->extensionHandlers, e->id, kParsers_[slot], 0))
        {
            MC_LOG_(ZEL_LOGLEVEL_ERROR, "Extension header id %d out of range for %s", (int)e->id,
                    ZelStringCStr(&e->uri));
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

// Rebuilds the format-to-number map from both descriptions, then hands the updated local one to
// the session. The lock must be held across both steps because SetLocalReceiveMedia and Connect
// replace the same state. A description without payload types counts as success and leaves map and
// session as they are. The remote is NULL when formats are set before Connect has stored a peer
// description.
static ZelBool DeriveLocked_(ZelMediaConnectionImpl* m, const ZelConnection* remote)
{
    ZelMutexAssertHeld(&m->lock);
    if (ZelVectorSize(&m->local.payloadTypes) == 0)
        return ZEL_TRUE;
    if (!ZelPayloadTypeManagerDerive(&m->payloadTypes, &m->formatToPayloadType, &m->local, remote))
    {
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: deriving payload types failed", (void*)m);
        return ZEL_FALSE;
    }
    return ZelRtpSessionSetLocalConnection(&m->session, &m->local);
}

// Builds the implementation step by step and puts it into the handle, with a count of 1, once the
// last step has succeeded. On failure the handle stays empty and NULL is returned. The local
// description must have both an RTP and an RTCP component, because the session is built from the
// two candidate lists. The description is copied, whereas owner is just stored and is not freed
// with the connection.
ZelMediaConnection* ZelMediaConnectionConstruct(ZelMediaConnection* handle, const ZelRtpSessionCallbacks* parameters,
                                                const ZelConnection* local, const ZelConnection* remote,
                                                const char* cname, const char* name, uint32_t receiverSsrc,
                                                const ZelSharedPtr* iceSession, ZelRateTracker* receiveTracker,
                                                void* owner, ZelAllocator* allocator)
{
    handle->impl = NULL;
    ZelConnectionComponent* rtp = ZelConnectionGetComponent((ZelConnection*)local, ZEL_CONNECTION_COMPONENT_RTP);
    ZelConnectionComponent* rtcp = ZelConnectionGetComponent((ZelConnection*)local, ZEL_CONNECTION_COMPONENT_RTCP);
    if (rtp == NULL || rtcp == NULL)
    {
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "Local connection description lacks an RTP or RTCP component");
        return NULL;
    }
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelMediaConnectionImpl));
    if (memory == NULL)
        return NULL;
    ZelMediaConnectionImpl* m = new (memory) ZelMediaConnectionImpl;
    m->allocator = allocator;
    // Holds the number of the last finished step. If the receive rate tracker cannot be built, for
    // example, the value is 6: the tail then undoes the send tracker, the session, the lock, the
    // description and the three strings, and leaves alone the history and the map, which do not
    // exist yet.
    int built = 0; /* steps to undo */
    if (ZelStringConstructCStr(&m->cname, cname != NULL ? cname : "", allocator) == NULL)
        goto fail;
    built = 1;
    if (ZelStringConstructCStr(&m->name, name != NULL ? name : "", allocator) == NULL)
        goto fail;
    built = 2;
    if (ZelStringConstructDefault(&m->remoteAddressText, allocator) == NULL)
        goto fail;
    built = 3;
    if (ZelConnectionConstructCopy(&m->local, local) == NULL)
    {
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "ZelConnectionConstructCopy failed");
        goto fail;
    }
    // Step 4 also stands for the mutex and the ICE instance handle built just below. No jump to
    // fail may be added between here and the construction of iceInstance, or the tail would
    // destroy objects that were not constructed.
    built = 4;
    ZelMutexConstruct(&m->lock);
    m->receiverSsrc = receiverSsrc;
    m->owner = owner;
    m->connected = ZEL_FALSE;
    m->remote = NULL;
    for (int i = 0; i < ZEL_MEDIACONNECTION_EXT_Count; ++i)
        m->extensionIds[i].store(ZEL_RTP_EXTENSION_ID_NONE);
    ZelSharedPtrConstructDefault(&m->iceInstance);
    {
        ZelMutexLock(&m->lock);
        // A profile that does not normalize to AVPF runs as AVP. ZelMediaConnectionGetProfile
        // reports the same reduction.
        uint32_t profile = ZelConnectionProfileNormalize(m->local.profile) == ZEL_CONNECTION_PROFILE_AVPF
                               ? ZEL_CONNECTION_PROFILE_AVPF
                               : ZEL_CONNECTION_PROFILE_AVP;
        ZelMutexUnlock(&m->lock);
        /* 25000: the RTCP bandwidth in bits per second. */
        if (ZelRtpSessionConstructFull(&m->session, profile, parameters->rtcpMode, parameters->onDataReceived,
                                       parameters->onRtpReceived, parameters->onRtcpReceived,
                                       parameters->onTransportError, parameters->onStartupProgress,
                                       parameters->onSetDestinationComplete, parameters->timerManager,
                                       parameters->rtcpRegularInterval, parameters->rtcpReducedSize,
                                       parameters->srtpFactory, 25000, &rtp->candidates, &rtcp->candidates,
                                       iceSession, &m->local, remote, receiveTracker, m, allocator) == NULL)
        {
            MC_LOG_(ZEL_LOGLEVEL_ERROR, "ZelRtpSessionConstructFull failed");
            goto fail;
        }
    }
    built = 5;
    if (ZelRateTrackerConstruct(&m->sendRate, kSecond_, allocator) == NULL)
        goto fail;
    built = 6;
    if (ZelRateTrackerConstruct(&m->receiveRate, kSecond_, allocator) == NULL)
        goto fail;
    built = 7;
    if (!RegisterHandlers_(m))
        goto fail;
    if (ZelRtpDelayWindowConstruct(&m->history, 60, allocator) == NULL)
        goto fail;
    built = 8;
    // The hash reads a format's name, channels and clock rate, so those must not change while the
    // format is a key in this map. Feedback messages and parameters may change, since the hash
    // does not look at them.
    if (ZelHashMapConstruct(&m->formatToPayloadType, ZelSharedPtr_ZelMediaHash, 0, allocator, allocator) == NULL)
        goto fail;
    built = 9;
    ZelPayloadTypeManagerConstruct(&m->payloadTypes);
    m->enabled.store(ZEL_FALSE);
    m->started.store(ZEL_FALSE);
    m->destinationsFailed = ZEL_FALSE;
    // Sizes in bytes that GrowBuffer_ raises smaller socket buffers to when Connect finds the
    // destinations settled at once.
    m->minReceiveBuffer = m->minSendBuffer = 65536;
    // Copies of two description fields, so that the statistics can read them without taking the
    // lock.
    m->connectionId = m->local.id;
    m->mediaType = m->local.mediaType;
    m->packetsReceived.store(0);
    m->sendAttempts.store(0);
    m->roundTripTime.store(100000);
    for (int i = 0; i < ZEL_MEDIACONNECTION_PRECEDENCE_COUNT; ++i)
        m->precedences[i].store(ZEL_MEDIACONNECTION_NO_PRECEDENCE);
    m->refCount.store(1);
    // DeriveLocked_ asserts that the lock is held, so it is taken although no handle refers to the
    // object yet. It has to be released before the jump, because the tail destroys the mutex.
    ZelMutexLock(&m->lock);
    {
        ZelBool derived = DeriveLocked_(m, remote);
        ZelMutexUnlock(&m->lock);
        if (!derived)
            goto fail;
    }
    gLiveCount_.fetch_add(1);
    handle->impl = m;
    return handle;

// Undoes the finished steps in reverse order. DestroyImpl_ cannot do this job: it tears down
// members that may not exist yet, and it lowers the live count, which has not been raised at this
// point.
fail:
    if (built >= 9)
        ZelHashMapDestruct(&m->formatToPayloadType);
    if (built >= 8)
        ZelRtpDelayWindowDestruct(&m->history);
    if (built >= 7)
        ZelRateTrackerDestruct(&m->receiveRate);
    if (built >= 6)
        ZelRateTrackerDestruct(&m->sendRate);
    if (built >= 5)
        ZelRtpSessionDestruct(&m->session);
    if (built >= 4)
    {
        ZelSharedPtrDestruct(&m->iceInstance);
        ZelMutexDestruct(&m->lock);
        ZelConnectionDestruct(&m->local);
    }
    if (built >= 3)
        ZelStringDestruct(&m->remoteAddressText);
    if (built >= 2)
        ZelStringDestruct(&m->name);
    if (built >= 1)
        ZelStringDestruct(&m->cname);
    m->~ZelMediaConnectionImpl();
    ZelAllocatorDeallocate(allocator, memory, sizeof(ZelMediaConnectionImpl));
    return NULL;
}

// Runs on whichever thread gives up the last reference, so that thread must hold neither lock.
// Local members are removed before the session is stopped, and the session is destroyed ahead of
// the mutex. The allocator pointer is read out first at the end because the destructor ends the
// object that holds it.
static void DestroyImpl_(ZelMediaConnectionImpl* m)
{
    /* As in ZelMediaConnectionStop. */
    ZelMutexAssertNotHeld(&m->lock);
    ZelMutexAssertNotHeld(&m->session.lock);
    ZelRtcpSessionRemoveAllLocalMembers(&m->session.rtcp, "Session closed");
    ZelRtpSessionStop(&m->session, NULL);
    ZelHashMapDestruct(&m->formatToPayloadType);
    ZelRtpDelayWindowDestruct(&m->history);
    ZelRateTrackerDestruct(&m->receiveRate);
    ZelRateTrackerDestruct(&m->sendRate);
    ZelConnectionDestruct(&m->local);
    if (m->remote != NULL)
    {
        ZelConnectionDestruct(m->remote);
        ZelAllocatorDeallocate(m->allocator, m->remote, sizeof(ZelConnection));
    }
    /* The session's callbacks take this lock until the session is gone. */
    ZelRtpSessionDestruct(&m->session);
    ZelMutexDestruct(&m->lock);
    ZelSharedPtrDestruct(&m->iceInstance);
    ZelStringDestruct(&m->remoteAddressText);
    ZelStringDestruct(&m->name);
    ZelStringDestruct(&m->cname);
    m->owner = NULL;
    ZelAllocator* allocator = m->allocator;
    m->~ZelMediaConnectionImpl();
    ZelAllocatorDeallocate(allocator, m, sizeof(ZelMediaConnectionImpl));
    gLiveCount_.fetch_sub(1);
}

/* ---- handles ---- */

ZelMediaConnection* ZelMediaConnectionConstructEmpty(ZelMediaConnection* handle)
{
    handle->impl = NULL;
    return handle;
}

// Overwrites the handle without releasing what it held, so the handle must be new or empty. The
// source has to keep its own reference during the call: the count is then at least 1, and the
// plain increment cannot revive an object that is being destroyed. Copying an empty handle gives
// an empty handle.
ZelMediaConnection* ZelMediaConnectionConstructCopy(ZelMediaConnection* handle, const ZelMediaConnection* other)
{
    handle->impl = other->impl;
    if (handle->impl != NULL)
        handle->impl->refCount.fetch_add(1);
    return handle;
}

// The handle is emptied before the count drops, so releasing it a second time does nothing.
// fetch_sub returns the value before the subtraction: with two handles it returns 2 and the object
// lives on, with one it returns 1 and this call destroys the object.
void ZelMediaConnectionRelease(ZelMediaConnection* handle)
{
    ZelMediaConnectionImpl* m = handle->impl;
    handle->impl = NULL;
    if (m != NULL && m->refCount.fetch_sub(1) == 1)
        DestroyImpl_(m);
}

ZelMediaConnection* ZelMediaConnectionAssign(ZelMediaConnection* handle, const ZelMediaConnection* other)
{
    // Two handles on the same implementation already hold one reference each, so there is nothing
    // to move. This covers self-assignment and two empty handles.
    if (handle->impl == other->impl)
        return handle;
    // This plain copy takes over the old reference without counting it again. The new reference is
    // taken before the old one is given up, so a teardown triggered by the release runs when the
    // handle is already complete.
    ZelMediaConnection old = *handle;
    ZelMediaConnectionConstructCopy(handle, other);
    ZelMediaConnectionRelease(&old);
    return handle;
}

// Turns a bare pointer into a counted handle, provided that a reference still exists. When the
// exchange fails, count receives the current value and the loop tries again; at 0 it gives up,
// because DestroyImpl_ is then under way and a new reference would outlive the memory. The caller
// must make sure that the memory can still be read. What the handle held before is overwritten,
// not released.
ZelBool ZelMediaConnectionAcquire(ZelMediaConnection* handle, ZelMediaConnectionImpl* impl)
{
    handle->impl = NULL;
    if (impl == NULL)
        return ZEL_FALSE;
    int32_t count = impl->refCount.load();
    while (count > 0)
        if (impl->refCount.compare_exchange_weak(count, count + 1))
        {
            handle->impl = impl;
            return ZEL_TRUE;
        }
    return ZEL_FALSE;
}

// Two empty handles do not compare equal, as an empty handle stands for no connection.
ZelBool ZelMediaConnectionEqual(const ZelMediaConnection* a, const ZelMediaConnection* b)
{
    return a->impl != NULL && a->impl == b->impl;
}

/* ---- local description ---- */

/* The socket's local address when it is a host address. */
static ZelBool SocketCandidate_(ZelTransportSocket* socket, ZelVector<ZelTransportAddress>* out)
{
    // A missing socket or a socket without a local address counts as success with nothing added.
    // The one failure reported here is an address that could not be stored.
    if (socket == NULL)
        return ZEL_TRUE;
    ZelTransportAddress address;
    if (!ZelTransportSocketGetLocalAddress(socket, &address))
        return ZEL_TRUE;
    ZelBool ok = ZEL_TRUE;
    // An address that carries no type is taken for a host address; one marked with another type is
    // left out.
    if ((address.flags & ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE) == 0 ||
        address.addressType == ZEL_TRANSPORT_ADDRESS_TYPE_HOST)
        ok = ZelVector_ZelTransportAddressPushBack(out, &address);
    ZelTransportAddressDestruct(&address);
    return ok;
}

static const char* ComponentName_(uint32_t id)
{
    return id == ZEL_CONNECTION_COMPONENT_RTP ? "RTP" : id == ZEL_CONNECTION_COMPONENT_RTCP ? "RTCP" : "unknown component";
}

/* The ufrag and password of the stream's current instance. */
static ZelBool UpdateIceCredentials_(ZelMediaConnectionImpl* m)
{
    // The credentials are read into temporaries and copied into the local description afterwards.
    // The two present flags are set after both copies have succeeded, so a failed copy does not
    // newly mark a half-updated pair as present.
    ZelString ufrag, password;
    ZelStringConstructDefault(&ufrag, m->allocator);
    ZelStringConstructDefault(&password, m->allocator);
    uint8_t lite = 0;
    ZelBool ok = ZelIceMediaStreamGetLocalIceState(m->session.ice, &m->iceInstance, &ufrag, &password, &lite);
    if (ok)
    {
        const char* stored = m->local.ufragPresent ? ZelStringCStr(&m->local.iceUfrag) : "";
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, Category_()) && strcmp(stored, ZelStringCStr(&ufrag)) != 0)
            MC_LOG_(ZEL_LOGLEVEL_INFO, "mc=%p: updating ICE ufrag from %s to %s for ICE instance %zu", (void*)m, stored,
                    ZelStringCStr(&ufrag), (size_t)ZelIceMediaStreamGetInstanceNumber(&m->iceInstance));
        ok = ZelStringAssign(&m->local.iceUfrag, &ufrag) != NULL && ZelStringAssign(&m->local.icePassword, &password) != NULL;
        if (ok)
            m->local.ufragPresent = m->local.passwordPresent = 1;
    }
    if (!ok)
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: reading the local ICE credentials failed", (void*)m);
    // The temporary password is wiped before its buffer goes back to the allocator, on the failure
    // path as well.
    explicit_bzero(password.data, ZelStringLength(&password));
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
    return ok;
}

// Refreshes the local description with the addresses found now and, under ICE, with the current
// credentials. Start and Connect call it with the connection's lock held, and the branch without
// ICE takes the session's lock inside that. A component for which nothing is found keeps its
// earlier candidates, and that is not a failure.
ZelBool ZelMediaConnectionUpdateConnection_(ZelMediaConnectionImpl* m)
{
    ZelBool ok = ZEL_TRUE;
    ZelVector<ZelTransportAddress> candidates;
    ZelVectorConstructDefault(&candidates, m->allocator);
    for (ZelConnectionComponent* c = m->local.components.begin; ok && c != m->local.components.end; ++c)
    {
        ZelVectorClear(&candidates);
        if (c->id > ZEL_CONNECTION_COMPONENT_RTCP)
        {
            /* Nothing feeds other components. */
        }
        else if (m->session.useIce)
            /* Only candidates that gathering confirmed are worth signalling. */
            ZelIceMediaStreamGetLocalCandidates(m->session.ice, c->id + 1, &m->iceInstance, &candidates, ZEL_TRUE);
        else
        {
            ZelMutexLock(&m->session.lock);
            ok = SocketCandidate_(c->id == ZEL_CONNECTION_COMPONENT_RTP ? m->session.sockets.rtpSocket
                                                                        : m->session.sockets.rtcpSocket,
                                  &candidates);
            ZelMutexUnlock(&m->session.lock);
            if (!ok)
                break;
        }
        if (ZelVectorSize(&candidates) == 0)
        {
            // With RTCP multiplexed onto the RTP path, an RTCP component without candidates of its
            // own is normal, so it causes no warning.
            if (!(c->id == ZEL_CONNECTION_COMPONENT_RTCP && m->local.rtcpMux))
                MC_LOG_(ZEL_LOGLEVEL_WARNING, "mc=%p: local candidate list for %s is empty", (void*)m,
                        ComponentName_(c->id));
            continue;
        }
        ok = ZelVectorAssign(&c->candidates, &candidates) != NULL;
    }
    ZelVectorDestruct(&candidates);
    if (!ok)
    {
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: refreshing local candidates failed", (void*)m);
        return ZEL_FALSE;
    }
    return m->session.useIce ? UpdateIceCredentials_(m) : ZEL_TRUE;
}

/* A fresh SRTP master key for the first component that asks for protection. */
static ZelBool CreateMasterKey_(ZelMediaConnectionImpl* m)
{
    for (const ZelConnectionComponent* c = m->local.components.begin; c != m->local.components.end; ++c)
    {
        // An empty algorithm name counts as no protection, and encryption also needs a nonzero key
        // length. If neither applies to a component, no key is made on its account; if that holds
        // for the whole description, the function succeeds without a key.
        ZelBool authenticated = c->authentication != NULL && ZelStringLength(&c->authentication->algorithm) != 0;
        ZelBool encrypted = c->encryption != NULL && ZelStringLength(&c->encryption->algorithm) != 0 &&
                            c->encryption->keyLength != 0;
        if (!authenticated && !encrypted)
            continue;
        uint8_t salt[14];
        uint8_t key[64];
        // The description gives the length in bits, so 128 becomes 16 bytes. The buffer takes up
        // to 64 bytes, that is 512 bits, and a longer key is refused before anything is written.
        // With a length of 0, as authentication alone may have, just the salt is drawn.
        uint32_t keyLength = ZelConnectionComponentGetEncryptionKeyLength(c) / 8;
        if (keyLength > sizeof key)
        {
            MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: SRTP key length of %u bytes not supported", (void*)m, keyLength);
            return ZEL_FALSE;
        }
        ZelBool ok = ZelRandomGetBytes(salt, sizeof salt) && (keyLength == 0 || ZelRandomGetBytes(key, keyLength));
        if (!ok)
            MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: no random bytes for the SRTP master key", (void*)m);
        ZelMasterKey masterKey;
        ZelMasterKeyList list;
        // The key and the list are each destructed in the branch that constructed them, so a
        // failure at either stage leaves nothing behind.
        if (ok && ZelMasterKeyConstruct(&masterKey, salt, sizeof salt, key, keyLength, m->allocator) != NULL)
        {
            if (ZelMasterKeyListConstruct(&list, m->allocator) != NULL)
            {
                ok = ZelMasterKeyListPushBack(&list, &masterKey) && ZelConnectionSetMasterKeys(&m->local, &list);
                ZelMasterKeyListDestruct(&list);
            }
            else
                ok = ZEL_FALSE;
            ZelMasterKeyDestruct(&masterKey);
        }
        else
            ok = ZEL_FALSE;
        // Both stack buffers are wiped whatever the outcome, so that the key material does not
        // linger on the stack after the return.
        explicit_bzero(salt, sizeof salt);
        explicit_bzero(key, sizeof key);
        if (!ok)
            MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: setting the SRTP master key failed", (void*)m);
        // The key list is set on the description as a whole and not on one component, so the loop
        // ends with the first component that wants protection.
        return ok;
    }
    return ZEL_TRUE;
}

// The return value tells whether the session start was accepted, and pending tells whether it is
// still going on. Accepted and complete gives true with pending false; accepted but unfinished
// gives true with pending true; a failure gives false with pending false.
ZelBool ZelMediaConnectionStart(ZelMediaConnection* handle, ZelBool* pending)
{
    ZelMediaConnectionImpl* m = handle->impl;
    if (pending != NULL)
        *pending = ZEL_FALSE;
    if (m == NULL)
        return ZEL_FALSE;
    // The calls run in this order and stop at the first failure: the SSRC is made the local
    // receiver before its CNAME and NAME items are attached to it.
    if (!ZelRtcpSessionSetLocalReceiver(&m->session.rtcp, m->receiverSsrc) ||
        !ZelRtcpSessionSetLocalMemberSdesItem(&m->session.rtcp, m->receiverSsrc, ZEL_RTCP_SDES_CNAME,
                                              ZelStringCStr(&m->cname)) ||
        !ZelRtcpSessionSetLocalMemberSdesItem(&m->session.rtcp, m->receiverSsrc, kSdesName_,
                                              ZelStringCStr(&m->name)))
    {
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: setting up the local receiver %u failed", (void*)m,
                (unsigned)m->receiverSsrc);
        return ZEL_FALSE;
    }
    ZelMutexLock(&m->lock);
    // The key has to be in the local description before ZelRtpSessionStart is given that
    // description below.
    if (!CreateMasterKey_(m))
    {
        ZelMutexUnlock(&m->lock);
        return ZEL_FALSE;
    }
    // Set ahead of the call, so that code running while the start is in progress already sees the
    // connection as started. It is taken back when the start fails or has not completed by the
    // time the call returns.
    m->started.store(ZEL_TRUE);
    ZelBool complete = ZEL_FALSE;
    ZelBool ok = ZelRtpSessionStart(&m->session, &m->local, m->remote, &m->iceInstance, &complete);
    if (!ok || !complete)
        m->started.store(ZEL_FALSE);
    // This has to follow the start, because it reads candidates and credentials through the ICE
    // instance handle that was passed to it. A failure here is logged but does not change what
    // Start returns.
    ZelMediaConnectionUpdateConnection_(m);
    ZelMutexUnlock(&m->lock);
    if (!ok)
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: starting the RTP session failed", (void*)m);
    if (pending != NULL)
        *pending = ok && !complete;
    return ok;
}

// Raises a buffer but does not shrink it: with a floor of 65536, a size of 32768 is raised and one
// of 131072 is left alone. A size that is unknown or negative is left alone too. The results of
// the set calls are not checked, so a buffer that stays small does not make Connect fail.
static void GrowBuffer_(ZelMediaConnectionImpl* m, ZelBool send, uint32_t floor)
{
    int32_t size = 0;
    ZelBool known = send ? ZelRtpSessionGetRtpSendBufferSize(&m->session, &size)
                         : ZelRtpSessionGetRtpReceiveBufferSize(&m->session, &size);
    if (!known || size < 0 || (uint32_t)size >= floor)
        return;
    MC_LOG_(ZEL_LOGLEVEL_DEBUG,
            send ? "RTP send buffer: was %zu bytes, increasing to %zu" : "RTP receive buffer: was %zu bytes, increasing to %zu",
            (size_t)size, (size_t)floor);
    if (send)
        ZelRtpSessionSetRtpSendBufferSize(&m->session, (int32_t)floor);
    else
        ZelRtpSessionSetRtpReceiveBufferSize(&m->session, (int32_t)floor);
}

// Works in two parts. The first points the session at the peer's candidates without holding the
// connection's lock; if that fails, the previous connected state is put back. The second takes the
// lock to refresh the local description, keep the peer's one and, if derive is set, work out the
// payload types again. A failure in the second part leaves the new destinations in place. The
// connected output is written once the destinations have been accepted.
ZelBool ZelMediaConnectionConnect(ZelMediaConnection* handle, const ZelConnection* remote, ZelBool derive,
                                  void* rtpOption, ZelBool* connected)
{
    ZelMediaConnectionImpl* m = handle->impl;
    if (m == NULL || remote == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&m->lock);
    // The cached text names the former destination. Emptying it makes RemoteAddressText_ look the
    // address up again.
    ZelStringClear(&m->remoteAddressText);
    ZelMutexUnlock(&m->lock);
    ZelConnection* r = (ZelConnection*)remote;
    ZelConnectionComponent* rtp = ZelConnectionGetComponent(r, ZEL_CONNECTION_COMPONENT_RTP);
    ZelConnectionComponent* rtcp = ZelConnectionGetComponent(r, ZEL_CONNECTION_COMPONENT_RTCP);
    if (rtp == NULL || rtcp == NULL)
    {
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: remote description lacks an RTP or RTCP component", (void*)m);
        return ZEL_FALSE;
    }
    ZelBool saved = m->connected;
    m->connected = ZEL_FALSE;
    const ZelVector<ZelExtensionHeaderDescription>* extensions = ZelConnectionGetExtensionHeaders(r);
    // These ids decide what goes on the wire: if the peer lists the TFRC URI under id 5,
    // AddExtensions_ writes that element under 5, whatever kOfferIds_ holds. URIs that are not
    // ours and ids out of range are passed over.
    if (ZelConnectionProfileNormalize(remote->profile) == ZEL_CONNECTION_PROFILE_AVPF && extensions != NULL)
        for (const ZelExtensionHeaderDescription* e = extensions->begin; e != extensions->end; ++e)
        {
            int slot = OwnSlot_(&e->uri);
            if (slot >= 0 && IsId_(e->id))
                m->extensionIds[slot].store((uint8_t)e->id);
        }
    ZelBool started = ZEL_FALSE, immediate = ZEL_FALSE;
    if (!ZelRtpSessionSetDestinations(&m->session, &rtp->candidates, &rtcp->candidates, remote, rtpOption,
                                      &m->iceInstance, &started, &immediate))
    {
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: setting the RTP destinations failed", (void*)m);
        m->connected = saved;
        return ZEL_FALSE;
    }
    if (connected != NULL)
        *connected = immediate;
    // Records that ICE has not settled the destinations by the end of the call. It does not stand
    // for an error here: Connect goes on and can still return true. The network statistics treat
    // it like a started connection when they set the active flag.
    if (m->session.useIce && !immediate)
        m->destinationsFailed = ZEL_TRUE;
    if (immediate)
    {
        m->connected = ZEL_TRUE;
        GrowBuffer_(m, ZEL_FALSE, m->minReceiveBuffer);
        GrowBuffer_(m, ZEL_TRUE, m->minSendBuffer);
    }
    ZelMutexLock(&m->lock);
    ZelBool ok = ZelMediaConnectionUpdateConnection_(m);
    // The first peer description is copied into new memory, and the member is set after the copy
    // is complete, so DestroyImpl_ cannot meet a half-built one. Later descriptions are assigned
    // into the same object, which keeps its address.
    if (ok && m->remote == NULL)
    {
        ZelConnection* copy = (ZelConnection*)ZelAllocatorAllocate(m->allocator, sizeof(ZelConnection));
        if (copy != NULL && ZelConnectionConstructCopy(copy, remote) != NULL)
            m->remote = copy;
        else
        {
            if (copy != NULL)
                ZelAllocatorDeallocate(m->allocator, copy, sizeof(ZelConnection));
            ok = ZEL_FALSE;
        }
    }
    else if (ok)
        ok = ZelConnectionAssign(m->remote, remote) != NULL;
    if (!ok)
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: keeping the remote description failed", (void*)m);
    else if (derive)
        ok = DeriveLocked_(m, m->remote);
    ZelMutexUnlock(&m->lock);
    return ok;
}

// The returned text can lie inside the connection, where Connect and Stop clear it under the lock,
// so it must not be used after the lock is released. A successful lookup is cached. The word
// "unknown" is not, so a later call tries again.
static const char* RemoteAddressText_(ZelMediaConnectionImpl* m)
{
    ZelMutexAssertHeld(&m->lock);
    if (ZelStringLength(&m->remoteAddressText) != 0)
        return ZelStringCStr(&m->remoteAddressText);
    char text[80];
    uint32_t length = 0;
    if (m->session.useIce)
    {
        ZelTransportAddress remote;
        if (ZelIceMediaStreamGetSelectedRemoteAddress(m->session.ice, 1, &m->iceInstance, &remote))
        {
            length = ZelTransportAddressGetAddressAsStr(&remote, text, sizeof text);
            ZelTransportAddressDestruct(&remote);
        }
    }
    else
    {
        // The session's lock is taken while the connection's lock is held, as in
        // ZelMediaConnectionUpdateConnection_. Code that took them the other way round could
        // deadlock with this.
        ZelMutexLock(&m->session.lock);
        ZelTransportConnection* connection = m->session.sockets.rtpConnection;
        length = connection != NULL ? ZelTransportConnectionGetRemoteAddressStr(connection, text, sizeof text) : 0;
        ZelMutexUnlock(&m->session.lock);
    }
    // A length that reaches the buffer size means the text did not fit. With 80 bytes, 79
    // characters and the terminator are the longest text accepted.
    if (length == 0 || length >= sizeof text)
        return "unknown";
    ZelStringAssignCStr(&m->remoteAddressText, text);
    return ZelStringCStr(&m->remoteAddressText);
}

// The format must contain two %s, first for the media type and then for the remote address. The
// level is tested first, which avoids the lock and the address lookup when debug logging is off.
// The function takes the lock itself, so callers must not hold it.
static void LogState_(ZelMediaConnectionImpl* m, const char* format)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, Category_()))
        return;
    ZelMutexLock(&m->lock);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), format, ZelMediaTypeGetName(m->local.mediaType), RemoteAddressText_(m));
    ZelMutexUnlock(&m->lock);
}

void ZelMediaConnectionEnable(ZelMediaConnection* handle)
{
    ZelMediaConnectionImpl* m = handle->impl;
    // exchange returns the previous value, so just the call that flips the flag writes a log line
    // and repeated calls stay quiet. Disable works the same way with the values swapped.
    if (m != NULL && !m->enabled.exchange(ZEL_TRUE))
        LogState_(m, "%s connection to %s has been enabled");
}

void ZelMediaConnectionDisable(ZelMediaConnection* handle)
{
    ZelMediaConnectionImpl* m = handle->impl;
    if (m != NULL && m->enabled.exchange(ZEL_FALSE))
        LogState_(m, "%s connection to %s has been disabled");
}

void ZelMediaConnectionStop(ZelMediaConnection* handle)
{
    ZelMediaConnectionImpl* m = handle->impl;
    if (m == NULL)
        return;
    m->enabled.store(ZEL_FALSE);
    /* The stop waits for the session's timers and sends, whose callbacks take these locks. */
    ZelMutexAssertNotHeld(&m->lock);
    ZelMutexAssertNotHeld(&m->session.lock);
    ZelRtpSessionStop(&m->session, NULL);
    // The message comes before the cached address is cleared below, so that it can still name the
    // peer if the text was looked up earlier.
    LogState_(m, "%s connection to %s has been stopped");
    ZelMutexLock(&m->lock);
    ZelStringClear(&m->remoteAddressText);
    // The delay samples belong to the run that has ended. The descriptions and the object itself
    // stay until the last handle is released.
    ZelRtpDelayWindowReset(&m->history);
    ZelMutexUnlock(&m->lock);
}

ZelBool ZelMediaConnectionSetLocalReceiveMedia(ZelMediaConnection* handle, const ZelVector<ZelSharedPtr>* formats)
{
    ZelMediaConnectionImpl* m = handle->impl;
    if (m == NULL)
        return ZEL_FALSE;
    // Both steps run under one hold of the lock, so that no other holder of the lock meets the new
    // formats with numbers derived for the old ones.
    ZelMutexLock(&m->lock);
    ZelBool ok = ZelConnectionSetPayloadFormats(&m->local, formats) && DeriveLocked_(m, m->remote);
    ZelMutexUnlock(&m->lock);
    if (!ok)
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "Failure setting media vector of size %zu on media connection %p",
                ZelVectorSize(formats), (void*)m);
    return ok;
}

// Returns true when the formats differed and were set. An unchanged list gives false, and so does
// a failure, so false alone does not mean that something went wrong. The lock is released between
// the comparison and the update because ZelMediaConnectionSetLocalReceiveMedia takes it itself.
ZelBool ZelMediaConnectionUpdateLocalReceiveMedia(ZelMediaConnection* handle, const ZelVector<ZelSharedPtr>* formats)
{
    ZelMediaConnectionImpl* m = handle->impl;
    if (m == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&m->lock);
    ZelBool same = ZelConnectionPayloadFormatsEqual(&m->local, formats);
    ZelMutexUnlock(&m->lock);
    return !same && ZelMediaConnectionSetLocalReceiveMedia(handle, formats);
}

// The output is constructed here, so it must be passed in unconstructed and destructed by the
// caller after a true result. Being a copy, it can be read without the connection's lock.
ZelBool ZelMediaConnectionGetLocalConnection(ZelMediaConnection* handle, ZelConnection* out)
{
    ZelMediaConnectionImpl* m = handle->impl;
    if (m == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&m->lock);
    ZelBool ok = ZelConnectionConstructCopy(out, &m->local) != NULL;
    ZelMutexUnlock(&m->lock);
    return ok;
}

// Reduces the stored profile to AVPF or AVP, the same choice the constructor made for the session.
// An empty handle goes through the same reduction with the value 0.
int32_t ZelMediaConnectionGetProfile(ZelMediaConnection* handle)
{
    int32_t profile = ZelMediaConnectionGetStoredProfile(handle);
    return ZelConnectionProfileNormalize(profile) == ZEL_CONNECTION_PROFILE_AVPF ? ZEL_CONNECTION_PROFILE_AVPF
                                                                                  : ZEL_CONNECTION_PROFILE_AVP;
}

int32_t ZelMediaConnectionGetStoredProfile(ZelMediaConnection* handle)
{
    ZelMediaConnectionImpl* m = handle->impl;
    if (m == NULL)
        return 0;
    ZelMutexLock(&m->lock);
    int32_t profile = m->local.profile;
    ZelMutexUnlock(&m->lock);
    return profile;
}

uint32_t ZelMediaConnectionGetMode(ZelMediaConnection* handle)
{
    ZelMediaConnectionImpl* m = handle->impl;
    if (m == NULL)
        return 1;
    ZelMutexLock(&m->lock);
    // A stored mode other than 2 is reported as 1, which is also the result for an empty handle.
    uint32_t mode = m->local.mode == 2 ? 2 : 1;
    ZelMutexUnlock(&m->lock);
    return mode;
}

// Gives the id that Connect took from the peer, or ZEL_RTP_EXTENSION_ID_NONE for an empty handle,
// a slot out of range or an extension without a negotiated id. The ids are atomics, so no lock is
// needed.
uint8_t ZelMediaConnectionGetExtensionId(ZelMediaConnection* handle, uint32_t slot)
{
    if (handle->impl == NULL || slot >= ZEL_MEDIACONNECTION_EXT_Count)
        return ZEL_RTP_EXTENSION_ID_NONE;
    return handle->impl->extensionIds[slot].load();
}

// Entries 0 to 2 are stored here and applied packet by packet in ZelMediaConnectionSendRtp, where
// sendType is the index. Entry 3 is for RTCP and goes to the session at once. If the session
// refuses it, the result is false, but the stored values stay.
ZelBool ZelMediaConnectionSetPrecedences(ZelMediaConnection* handle, const int32_t precedences[4])
{
    ZelMediaConnectionImpl* m = handle->impl;
    if (m == NULL)
        return ZEL_FALSE;
    for (int i = 0; i < ZEL_MEDIACONNECTION_PRECEDENCE_COUNT; ++i)
        m->precedences[i].store(precedences[i]);
    if (precedences[3] != ZEL_MEDIACONNECTION_NO_PRECEDENCE &&
        !ZelRtpSessionSetRtcpDscp(&m->session, precedences[3]))
    {
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to set RTCP precedence");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* ---- statistics ---- */

ZelBool ZelMediaConnectionGetStatistics(ZelMediaConnection* handle, ZelMediaConnectionStatistics* out)
{
    ZelMediaConnectionImpl* m = handle->impl;
    // Clearing the record first means that an empty handle yields zeros and still returns true,
    // and that historyLatest stays 0 while there are no samples.
    memset(out, 0, sizeof *out);
    if (m == NULL)
        return ZEL_TRUE;
    out->connectionId = m->connectionId;
    out->mediaType = m->mediaType;
    out->packetsReceived = m->packetsReceived.load();
    out->sendAttempts = m->sendAttempts.load();
    out->receiveRate = ZelRateTrackerGetRate(&m->receiveRate);
    out->sendRate = ZelRateTrackerGetRate(&m->sendRate);
    out->roundTripTime = m->roundTripTime.load();
    ZelMutexLock(&m->lock);
    out->historyMean = ZelRtpDelayWindowGetMean(&m->history);
    uint32_t count = ZelRtpDelayWindowGetCount(&m->history);
    if (count != 0)
    {
        uint32_t capacity = ZelRtpDelayWindowGetCapacity(&m->history);
        // The history is a ring in which next is the slot to be written next, so the latest sample
        // lies one before it. Adding the capacity first keeps the unsigned subtraction from
        // wrapping: with a capacity of 60, next 5 gives slot 4 and next 0 gives slot 59.
        out->historyLatest = ZelRtpDelayWindowGetSample(&m->history, (m->history.next + capacity - 1) % capacity);
    }
    ZelMutexUnlock(&m->lock);
    out->averageSendDelay = ZelRtpSessionGetAverageSendDelay(&m->session);
    out->maxSendDelay = ZelRtpSessionGetMaxSendDelay(&m->session);
    return ZEL_TRUE;
}

void ZelMediaConnectionCountPacketReceived(ZelMediaConnection* handle)
{
    if (handle->impl != NULL)
        handle->impl->packetsReceived.fetch_add(1);
}

/* One record from a socket's local address and the destination. */
static ZelBool SocketStats_(ZelMediaConnectionImpl* m, uint32_t component, ZelTransportSocket* socket,
                            const ZelSocketAddress* destination, ZelBool active, ZelNetworkConnectionStats* record)
{
    ZelMutexAssertHeld(&m->session.lock);
    ZelTransportAddress base, remote;
    // Without a socket or a local address the record is built without addresses, so the component
    // still gets its row. After a true result the record is constructed and the caller must
    // destruct it; after false there is nothing to destruct.
    if (socket == NULL || !ZelTransportSocketGetLocalAddress(socket, &base))
        return ZelNetworkConnectionStatsConstruct(record, m->connectionId, component, m->mediaType, active,
                                                  m->allocator) != NULL;
    ZelBool ok = ZEL_FALSE;
    if (ZelTransportAddressConstructFromSocketAddress(&remote, base.transport, destination) != NULL)
    {
        ok = ZelNetworkConnectionStatsConstructFromAddresses(record, m->connectionId, component, m->mediaType, &base,
                                                             &remote, active, m->allocator) != NULL;
        ZelTransportAddressDestruct(&remote);
    }
    ZelTransportAddressDestruct(&base);
    return ok;
}

/* One record from the selected pair of the component's ICE component (the RTP one under mux). */
static ZelBool IceStats_(ZelMediaConnectionImpl* m, uint32_t component, ZelBool active,
                        ZelNetworkConnectionStats* record)
{
    // ICE counts components from 1, the statistics from 0. Component 0 maps to 1, and component 1
    // maps to 2, or to 1 when RTCP shares the RTP path.
    uint32_t iceComponent = component == 0 || m->session.muxInUse ? 1 : 2;
    ZelTransportSocket* socket = ZelIceMediaStreamGetSelectedSocket(m->session.ice, iceComponent);
    ZelTransportAddress base, local, remote;
    if (socket == NULL || !ZelTransportSocketGetLocalAddress(socket, &base))
        return ZelNetworkConnectionStatsConstruct(record, m->connectionId, component, m->mediaType, active,
                                                  m->allocator) != NULL;
    ZelBool ok = ZEL_FALSE;
    // Once there is a selected socket with a local address, both selected candidate addresses are
    // needed too, and the call fails if either is missing. The record without addresses above is
    // meant for a component that has no socket yet.
    if (ZelIceMediaStreamGetSelectedLocalAddress(m->session.ice, iceComponent, &m->iceInstance, &local))
    {
        if (ZelIceMediaStreamGetSelectedRemoteAddress(m->session.ice, iceComponent, &m->iceInstance, &remote))
        {
            ok = ZelNetworkConnectionStatsConstructFromAddresses(record, m->connectionId, component, m->mediaType,
                                                                 &base, &remote, active, m->allocator) != NULL;
            // The record is already constructed at this point. Since the caller does not destruct
            // it after a false result, it has to be destructed here.
            if (ok && !ZelNetworkConnectionStatsSetCandidateAddresses(record, &local, &remote))
            {
                ZelNetworkConnectionStatsDestruct(record);
                ok = ZEL_FALSE;
            }
            ZelTransportAddressDestruct(&remote);
        }
        ZelTransportAddressDestruct(&local);
    }
    ZelTransportAddressDestruct(&base);
    return ok;
}

// Appends one record for RTP and one for RTCP behind whatever the vector already holds. The loop
// stops at the first failure, and a record appended before that stays in the vector.
ZelBool ZelMediaConnectionGetNetworkStatistics(ZelMediaConnection* handle, ZelVector<ZelNetworkConnectionStats>* out)
{
    ZelMediaConnectionImpl* m = handle->impl;
    if (m == NULL)
        return ZEL_FALSE;
    if (ZelVectorCapacity(out) < ZelVectorSize(out) + 2)
    {
        // Makes room for both records up front by doubling the capacity, with the needed size as
        // the lower bound. Size 4 with capacity 5 needs 6 and reserves 10; an empty vector with no
        // capacity reserves 2.
        size_t want = ZelVectorCapacity(out) * 2;
        if (want < ZelVectorSize(out) + 2)
            want = ZelVectorSize(out) + 2;
        if (!ZelVectorReserve(out, want))
            return ZEL_FALSE;
    }
    ZelBool active = m->started.load() || m->destinationsFailed;
    ZelBool ok = ZEL_TRUE;
    for (uint32_t component = 0; ok && component < 2; ++component)
    {
        ZelNetworkConnectionStats record;
        if (m->session.useIce)
        {
            ok = IceStats_(m, component, active, &record);
            if (!ok)
            {
                MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: building the %s statistics failed", (void*)m, ComponentName_(component));
                break;
            }
            ok = ZelVectorPushBack(out, &record);
            ZelNetworkConnectionStatsDestruct(&record);
            continue;
        }
        ZelMutexLock(&m->session.lock);
        ZelRtpSessionSockets* k = &m->session.sockets;
        // When RTCP shares the RTP path, through multiplexing or because there is no RTCP socket,
        // the second record shows the RTP socket and destination under component 1. The session's
        // lock is held until the record is built, since the socket and the destination are session
        // state.
        ZelBool onRtp = component == 0 || m->session.muxInUse || k->rtcpSocket == NULL;
        ZelTransportSocket* socket = onRtp ? k->rtpSocket : k->rtcpSocket;
        const ZelSocketAddress* destination = onRtp ? &k->rtpDestination : &k->rtcpDestination;
        ok = SocketStats_(m, component, socket, destination, active, &record);
        ZelMutexUnlock(&m->session.lock);
        if (!ok)
        {
            MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: building the %s statistics failed", (void*)m, ComponentName_(component));
            break;
        }
        ok = ZelVectorPushBack(out, &record);
        ZelNetworkConnectionStatsDestruct(&record);
    }
    return ok;
}

// Looks for an interface that is up and has the given IP, and stops at the first match. If the
// name cannot be copied, the type stays not applicable, so a type taken from an interface comes
// with its name. Without a match, the name is left as the caller passed it.
uint32_t ZelMediaConnectionFindLocalInterface(const ZelSocketAddress* address, ZelString* name,
                                              ZelAllocator* allocator)
{
    uint32_t type = ZEL_NETWORKINTERFACETYPE_NotApplicable;
    ZelVector<ZelNetworkInterface> interfaces;
    ZelVectorConstructEmpty(&interfaces, allocator);
    if (ZelNetworkInterfaceGetInterfaces(&interfaces, allocator))
        for (const ZelNetworkInterface* n = interfaces.begin; n != interfaces.end; ++n)
            if (n->up && ZelSocketAddressIpEqual(&n->address, address))
            {
                if (ZelStringAssign(name, &n->name) != NULL)
                    type = (uint32_t)n->type;
                break;
            }
    ZelVectorDestruct(&interfaces);
    return type;
}

/* ---- offer and answer ---- */

/* An identifier of our own feedback namespace; peers compare it, nothing resolves it. */
static const char kFeedbackApp_[] = "quilo.invalid";

const char* ZelMediaConnectionGetFeedbackApp(void)
{
    return kFeedbackApp_;
}

// This list decides which formats get "nack" and "ccm fir", in offers and in answers alike. Names
// outside it, such as "rtx", keep their feedback list in an offer and end up with an empty one in
// an answer.
static const char* const kVideoFeedbackCodecs_[] = {"H264-SVC", "H264", "preH265", "VP8", "preVP9"};

static ZelBool HasVideoFeedback_(const ZelMedia* format)
{
    for (const char* name : kVideoFeedbackCodecs_)
        if (ZelCStrCompareNoCase(ZelStringCStr(&format->encodingName), name) == 0)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

/* Messages of the given types, each with an optional "app" parameter. */
static ZelBool BuildFeedback_(ZelVector<ZelFeedbackMessage>* list, const char* const* types, size_t count,
                              const char* app, ZelAllocator* allocator)
{
    // The list is replaced, not extended. A count of 0 just empties it, which the answer code uses
    // to express that nothing is supported. After a failure the list may hold some of the
    // messages.
    ZelVectorClear(list);
    ZelBool ok = ZEL_TRUE;
    for (size_t i = 0; ok && i < count; ++i)
    {
        ZelFeedbackMessage message;
        if (ZelFeedbackMessageConstruct(&message, types[i], allocator) == NULL)
            return ZEL_FALSE;
        if (app != NULL)
        {
            ZelStringPair parameter;
            ok = ZelStringPairConstructCStr(&parameter, "app", app, allocator) != NULL;
            if (ok)
            {
                ok = ZelVectorPushBack(&message.parameters, &parameter);
                ZelStringPairDestruct(&parameter);
            }
        }
        // The message has been constructed on each path that gets here, so it is destructed even
        // when its parameter or the push has failed.
        ok = ok && ZelVectorPushBack(list, &message);
        ZelFeedbackMessageDestruct(&message);
    }
    return ok;
}

static const char* const kConnectionFeedback_[] = {"abafb", "albr"};
static const char* const kFormatFeedback_[] = {"nack", "ccm fir"};

// Succeeds without a change unless the description asks for our extension headers. The list is
// first built in a temporary, so a failure while building it leaves the description's present
// headers alone.
ZelBool ZelConnectionAddOwnExtensionHeaders(ZelConnection* connection, ZelAllocator* allocator)
{
    if (!connection->ownExtensionHeadersWanted)
        return ZEL_TRUE;
    ZelVector<ZelExtensionHeaderDescription> list;
    ZelVectorConstructDefault(&list, allocator);
    ZelBool ok = ZEL_TRUE;
    for (int i = 0; ok && i < ZEL_MEDIACONNECTION_EXT_Count; ++i)
    {
        ZelExtensionHeaderDescription e;
        ok = ZelExtensionHeaderDescriptionConstruct(&e, kUris_[i](), kOfferIds_[i], allocator) != NULL;
        if (!ok)
            break;
        e.direction = ZEL_EXTENSION_DIRECTION_Both;
        ok = ZelVectorPushBack(&list, &e);
        ZelExtensionHeaderDescriptionDestruct(&e);
    }
    ok = ok && ZelConnectionSetExtensionHeaders(connection, &list);
    ZelVectorDestruct(&list);
    return ok;
}

// Acts on AVPF descriptions and reports success for others without touching them. The two
// connection-wide types carry the "app" parameter with our namespace, and the two types put on
// video formats carry no parameters.
ZelBool ZelConnectionAddOwnFeedback(ZelConnection* connection, ZelAllocator* allocator)
{
    if (ZelConnectionProfileNormalize(connection->profile) != ZEL_CONNECTION_PROFILE_AVPF)
        return ZEL_TRUE;
    if (!BuildFeedback_(&connection->feedbackMessages, kConnectionFeedback_, 2, kFeedbackApp_, allocator))
        return ZEL_FALSE;
    connection->feedbackPresent = 1;
    /* The formats change in place through their shared handles, and neither their equality nor their
       hash reads the feedback lists, so the number map stays valid as it is. Installing it again would
       change nothing, and would fail a description that holds one format under two numbers. */
    for (ZelConnectionPayloadType* p = connection->payloadTypes.begin; p != connection->payloadTypes.end; ++p)
    {
        ZelMedia* format = ZelSharedPtr_ZelMediaGet(&p->format);
        if (HasVideoFeedback_(format) &&
            !BuildFeedback_(&format->feedbackMessages, kFormatFeedback_, 2, NULL, allocator))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelMediaConnectionAnswerExtensionHeaders(ZelConnection* connection, const ZelConnection* remote)
{
    ZelVector<ZelExtensionHeaderDescription> list, supported;
    ZelVectorConstructDefault(&list, connection->allocator);
    ZelVectorConstructDefault(&supported, connection->allocator);
    const ZelVector<ZelExtensionHeaderDescription>* theirs = ZelConnectionGetExtensionHeaders((ZelConnection*)remote);
    // The peer's list is the starting point, and it is then answered against our supported one. A
    // peer without extension headers leads to an empty list, and the present flag is set in that
    // case too.
    ZelBool ok = theirs == NULL || ZelVectorAssign(&list, theirs) != NULL;
    // The loop ends with the energy slot. The two source extensions that follow it in kUris_ are
    // part of our offers, but are not in the list that an answer is built from.
    for (int i = 0; ok && i <= ZEL_MEDIACONNECTION_EXT_Energy; ++i)
    {
        ZelExtensionHeaderDescription e;
        ok = ZelExtensionHeaderDescriptionConstruct(&e, kUris_[i](), kOfferIds_[i], connection->allocator) != NULL;
        if (ok)
        {
            ok = ZelVectorPushBack(&supported, &e);
            ZelExtensionHeaderDescriptionDestruct(&e);
        }
    }
    ok = ok && ZelVector_ZelExtensionHeaderDescriptionAnswer(&list, &supported) &&
         ZelConnectionSetExtensionHeaders(connection, &list);
    if (ok)
        connection->extensionHeadersPresent = 1;
    ZelVectorDestruct(&supported);
    ZelVectorDestruct(&list);
    return ok;
}

ZelBool ZelMediaConnectionAnswerFeedback(ZelConnection* local, const ZelConnection* remote)
{
    ZelAllocator* allocator = local->allocator;
    ZelVector<ZelFeedbackMessage> list, capabilities;
    ZelVectorConstructDefault(&list, allocator);
    ZelVectorConstructDefault(&capabilities, allocator);
    ZelBool ok = ZEL_TRUE;
    for (const ZelHashMapNode<uint32_t, ZelSharedPtr>* n = ZelHashMapBegin(&remote->numberToFormat);
         ok && n != ZelHashMapEnd(&remote->numberToFormat); n = n->next)
    {
        // Both sides may use different numbers for one format, so the peer's number is not used.
        // If H264 is 96 at the peer and 102 here, the peer's format object finds 102 in our map,
        // and 102 then finds our own handle, whose feedback list gets the result. A format that we
        // do not have is skipped.
        const uint32_t* number = ZelHashMap_ZelMediaIntFind(&local->formatToNumber, &n->element.value);
        ZelSharedPtr* mine = number != NULL ? ZelMap_ZelMediaFind(&local->numberToFormat, *number) : NULL;
        if (mine == NULL)
            continue;
        ZelMedia* format = ZelSharedPtr_ZelMediaGet(mine);
        // The result is the peer's list cut down to the types we support: for H264, "nack",
        // "goog-remb" and "ccm fir" become "nack" and "ccm fir". For a format without video
        // feedback the count of 0 leaves nothing. The messages that remain are the peer's, with
        // the peer's parameters.
        ok = BuildFeedback_(&capabilities, kFormatFeedback_, HasVideoFeedback_(format) ? 2 : 0, NULL, allocator) &&
             ZelVectorAssign(&list, &ZelSharedPtr_ZelMediaGet(&n->element.value)->feedbackMessages) != NULL &&
             ZelVector_ZelFeedbackMessageIntersect(&list, &capabilities) &&
             ZelVectorAssign(&format->feedbackMessages, &list) != NULL;
    }
    if (ok)
    {
        // A peer whose profile is not AVPF gets no connection-wide feedback, since a count of 0
        // makes the intersection empty. Our side is built without the "app" parameter because the
        // intersection compares types alone.
        size_t count = ZelConnectionProfileNormalize(remote->profile) == ZEL_CONNECTION_PROFILE_AVPF ? 2 : 0;
        ok = BuildFeedback_(&capabilities, kConnectionFeedback_, count, NULL, allocator) &&
             ZelVectorAssign(&list, &remote->feedbackMessages) != NULL &&
             ZelVector_ZelFeedbackMessageIntersect(&list, &capabilities) &&
             ZelVectorAssign(&local->feedbackMessages, &list) != NULL;
        if (ok)
            local->feedbackPresent = 1;
    }
    ZelVectorDestruct(&capabilities);
    ZelVectorDestruct(&list);
    return ok;
}

/* ---- sending ---- */

/* Adds the negotiated TFRC and session-sequence elements and attaches the block to the header. */
static ZelBool AddExtensions_(ZelMediaConnectionImpl* m, ZelRtpHeader* header, ZelDataBuffer* block, ZelAba* aba,
                              ZelBool dummy)
{
    // Relaxed loads are enough, because an id is complete in itself and no other data is published
    // through it.
    uint8_t tfrcId = m->extensionIds[ZEL_MEDIACONNECTION_EXT_Tfrc].load(std::memory_order_relaxed);
    uint8_t seqId = m->extensionIds[ZEL_MEDIACONNECTION_EXT_SessionSeq].load(std::memory_order_relaxed);
    if (IsId_(tfrcId))
    {
        ZelRtpExtensionTfrc tfrc = {0, 0};
        if (!dummy)
        {
            ZelTime now = ZelTimeGetCurrentMonotonicTime();
            // The round-trip field is cut to 24 bits, so a value of 0x1000001 would be written as
            // 1. Without an aba the field is 0.
            tfrc.rtt = aba != NULL ? ZelAbaGetRoundTripTime(aba) & 0xFFFFFFu : 0;
            // Nanoseconds become microseconds and are cut to 32 bits, so the stamp wraps about
            // every 71.6 minutes. At 5000 seconds the count is 5000000000, and 705032704 is
            // written.
            tfrc.sendTime = (uint32_t)(now / 1000);
        }
        if (!ZelRtpExtensionTfrcAdd(&tfrc, block, tfrcId))
        {
            MC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add TFRC extension header to RTP extension header");
            return ZEL_FALSE;
        }
    }
    if (IsId_(seqId))
    {
        ZelRtpExtensionSessionSeq seq = {0};
        // A dummy keeps the value 0, so that a session sequence number is asked for on behalf of a
        // real send and not for a header that is just being sized.
        if (!dummy && aba != NULL)
            seq.value = ZelAbaNextSessionSequence_(aba);
        if (!ZelRtpExtensionSessionSeqAdd(&seq, block, seqId))
        {
            MC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add session sequence extension header to RTP extension header");
            return ZEL_FALSE;
        }
    }
    // With no elements of ours and none passed in, the extension bit is cleared, so the packet
    // does not announce a block that is not there.
    if (block->size == 0)
    {
        header->extension = 0;
        return ZEL_TRUE;
    }
    // RTP gives the length of the extension block in 32-bit words, so the block is padded before
    // it is attached. A block of 5 bytes, for instance, needs 3 bytes of padding.
    if (ZelRtpExtensionHeaderPad(block) == NULL ||
        !ZelRtpHeaderSetExtension(header, ZEL_RTP_EXTENSION_PROFILE_ONE_BYTE, block))
    {
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add RTP extension header to RTP header");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Gives AddExtensions_ a block to append to, so elements passed in by the caller come first and
// ours follow. After a true result the caller has to destruct the block.
static ZelBool TakeBlock_(ZelMediaConnectionImpl* m, const ZelDataBuffer* extension, ZelDataBuffer* block)
{
    if (extension != NULL)
        return ZelDataBufferConstructCopy(block, extension) != NULL;
    if (ZelDataBufferConstruct(block, 32, m->allocator) != NULL)
        return ZEL_TRUE;
    MC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct local RTP extension header");
    return ZEL_FALSE;
}

// Adds the extensions to a copy and sends that, so the caller's header stays as it was. Returns
// the size of the packet with IP and UDP overhead, or 0 when it was not sent. The attempt counter
// goes up before the first step that can fail, so it counts failed sends too, but not calls on an
// empty handle.
uint32_t ZelMediaConnectionSendRtp(ZelMediaConnection* handle, const ZelRtpHeader* header,
                                   const ZelDataBuffer* extension, const ZelDataBuffer* payload,
                                   ZelTime wallTime, uint32_t sendType, ZelAba* aba,
                                   const ZelList<ZelSharedPtr>* fecPackets)
{
    ZelMediaConnectionImpl* m = handle->impl;
    if (m == NULL)
        return 0;
    m->sendAttempts.fetch_add(1, std::memory_order_relaxed);
    ZelRtpHeader copy;
    if (ZelRtpHeaderConstructCopy(&copy, header) == NULL)
    {
        MC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct local copy of RTP header");
        return 0;
    }
    ZelDataBuffer block;
    if (!TakeBlock_(m, extension, &block))
    {
        ZelRtpHeaderDestruct(&copy);
        return 0;
    }
    uint32_t bytes = 0;
    if (AddExtensions_(m, &copy, &block, aba, ZEL_FALSE))
    {
        // Send types 0 to 2 pick their own precedence, and entry 3 is left out because it belongs
        // to RTCP. If the marking cannot be set, the error is logged and the packet is still sent.
        if (sendType < 3)
        {
            int32_t precedence = m->precedences[sendType].load(std::memory_order_relaxed);
            if (precedence != ZEL_MEDIACONNECTION_NO_PRECEDENCE && !ZelRtpSessionSetRtpDscp(&m->session, precedence))
                MC_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to set RTP precedence");
        }
        // AddExtensions_ has changed the header since the caller built these FEC packets. They are
        // given the old and the new header before the send, so that their protection can match the
        // packet as it goes out. A failed update is logged and does not stop the media packet.
        if (fecPackets != NULL)
            for (const ZelListNode<ZelSharedPtr>* f = ZelListBegin(fecPackets); f != ZelListEnd(fecPackets);
                 f = f->next)
                if (!ZelUlpFecPacketUpdateHeader(static_cast<ZelUlpFecPacket*>(f->element.object), header,
                                                 &copy))
                    MC_LOG_(ZEL_LOGLEVEL_WARNING, "Unable to update media header for FEC packet");
        if (ZelRtpSessionSendRtp(&m->session, &copy, payload->data, payload->size, wallTime))
        {
            ZelTime now = ZelTimeGetCurrentMonotonicTime();
            // A 20-byte header with a 1000-byte payload counts as 1020 plus the overhead, and the
            // tracker gets eight times that because it measures bits. Packets that the session did
            // not accept are left out of the rate.
            bytes = ZelRtpHeaderGetSize(&copy) + payload->size + ZEL_MEDIACONNECTION_IP_UDP_OVERHEAD;
            ZelRateTrackerUpdateWithTime(&m->sendRate, bytes * 8, now);
        }
    }
    ZelDataBufferDestruct(&block);
    ZelRtpHeaderDestruct(&copy);
    return bytes;
}

ZelBool ZelMediaConnectionAddDummyExtensionHeaders(ZelMediaConnection* handle, ZelRtpHeader* header,
                                                   const ZelDataBuffer* extension)
{
    ZelMediaConnectionImpl* m = handle->impl;
    if (m == NULL)
        return ZEL_FALSE;
    ZelDataBuffer block;
    if (!TakeBlock_(m, extension, &block))
        return ZEL_FALSE;
    // Writes the same elements as a real send but with zero values, directly into the caller's
    // header. The header thus gets the size it would have in ZelMediaConnectionSendRtp with the
    // same extension block.
    ZelBool ok = AddExtensions_(m, header, &block, NULL, ZEL_TRUE);
    ZelDataBufferDestruct(&block);
    return ok;
}

ZelBool ZelMediaConnectionAppendEnergyExtension(uint8_t level, ZelBool voice, ZelDataBuffer* extension, uint8_t id)
{
    if (!IsId_(id))
        return ZEL_FALSE;
    // The level has seven bits, so a value of 200 would be cut to 72. The voice flag is reduced to
    // 0 or 1.
    ZelRtpExtensionEnergy energy = {(uint8_t)(level & 0x7F), (uint8_t)(voice ? 1 : 0)};
    return ZelRtpExtensionEnergyAdd(&energy, extension, id);
}

/* ---- queued packets ---- */

ZelMediaConnectionQueuedPacket* ZelMediaConnectionQueuedPacketConstruct(
    void* owner, const ZelRtpHeader* header, const ZelDataBuffer* extension, const ZelDataBuffer* payload,
    const ZelSharedPtr* source, const ZelSharedPtr* second, uint32_t ssrc, ZelTime wallTime,
    uint32_t sendType, ZelBool flag1, ZelBool flag2, const ZelList<ZelSharedPtr>* fecPackets, uint32_t word,
    ZelAllocator* allocator)
{
    // The packet is a single allocation that keeps the allocator it came from, so that the
    // destructor can return it without further arguments. The owner is a plain pointer that is
    // stored here and not released with the packet.
    ZelMediaConnectionQueuedPacket* p =
        (ZelMediaConnectionQueuedPacket*)ZelAllocatorAllocate(allocator, sizeof(ZelMediaConnectionQueuedPacket));
    if (p == NULL)
        return NULL;
    p->allocator = allocator;
    if (ZelRtpHeaderConstructCopy(&p->header, header) == NULL)
    {
        ZelAllocatorDeallocate(allocator, p, sizeof *p);
        return NULL;
    }
    if (fecPackets != NULL)
    {
        ZelListConstructDefault(&p->fecPackets, allocator);
        if (!ZelList_ZelSharedPtrInsertRange(&p->fecPackets, ZelListEnd(&p->fecPackets),
                                             ZelListBegin(fecPackets), ZelListEnd(fecPackets)))
        {
            ZelRtpHeaderDestruct(&p->header);
            ZelAllocatorDeallocate(allocator, p, sizeof *p);
            return NULL;
        }
        p->fecPresent = 1;
    }
    else
        p->fecPresent = 0;
    p->owner = owner;
    // An optional member is constructed only if its present flag is set, and the destructor relies
    // on these flags to know what exists. A new optional member needs a flag of its own as well.
    // For the FEC packets, a list that is passed in but empty still counts as present.
    p->extensionPresent = extension != NULL;
    if (extension != NULL)
        ZelDataBufferConstructCopy(&p->extension, extension);
    ZelDataBufferConstructCopy(&p->payload, payload);
    p->sourcePresent = source != NULL;
    if (source != NULL)
        ZelSharedPtrConstructCopy(&p->source, source);
    p->secondPresent = second != NULL;
    if (second != NULL)
        ZelSharedPtrConstructCopy(&p->second, second);
    p->ssrc = ssrc;
    p->wallTime = wallTime;
    p->sendType = sendType;
    p->flag1 = flag1 ? 1 : 0;
    p->flag2 = flag2 ? 1 : 0;
    p->word = word;
    return p;
}

void ZelMediaConnectionQueuedPacketDestruct(ZelMediaConnectionQueuedPacket* p)
{
    // NULL is accepted and ignored. Otherwise the packet's memory is freed here along with its
    // contents, so the pointer must not be used afterwards.
    if (p == NULL)
        return;
    if (p->extensionPresent)
        ZelDataBufferDestruct(&p->extension);
    ZelDataBufferDestruct(&p->payload);
    if (p->sourcePresent)
        ZelSharedPtrDestruct(&p->source);
    if (p->secondPresent)
        ZelSharedPtrDestruct(&p->second);
    if (p->fecPresent)
        ZelListClear(&p->fecPackets);
    ZelRtpHeaderDestruct(&p->header);
    ZelAllocatorDeallocate(p->allocator, p, sizeof *p);
}

/* ---- RTCP feedback ---- */

static ZelRtcpSession* Rtcp_(ZelMediaConnection* handle)
{
    // Gives NULL for an empty handle, which the functions below turn into false or 0, so their
    // callers need not test the handle. The RTCP session lies inside the implementation, so the
    // pointer is good just as long as the handle keeps its reference.
    return handle->impl != NULL ? &handle->impl->session.rtcp : NULL;
}

ZelBool ZelMediaConnectionSendFir(ZelMediaConnection* handle, uint32_t ssrc)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    if (rtcp == NULL)
        return ZEL_FALSE;
    // A request that is still pending counts as success and is not sent again, so asking
    // repeatedly for a full picture does not pile up FIR messages.
    if (ZelRtcpSessionIsFirPending(rtcp, ssrc))
    {
        MC_LOG_(ZEL_LOGLEVEL_DEBUG, "mc=%p: Already sending FIR for source %lu", (void*)handle->impl,
                (unsigned long)ssrc);
        return ZEL_TRUE;
    }
    MC_LOG_(ZEL_LOGLEVEL_INFO, "mc=%p: Sending FIR for source %lu", (void*)handle->impl, (unsigned long)ssrc);
    if (ZelRtcpSessionSendFir(rtcp, ssrc))
        return ZEL_TRUE;
    MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: Sending FIR for source %lu failed", (void*)handle->impl, (unsigned long)ssrc);
    return ZEL_FALSE;
}

ZelBool ZelMediaConnectionIsFirPending(ZelMediaConnection* handle, uint32_t ssrc)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL && ZelRtcpSessionIsFirPending(rtcp, ssrc);
}

ZelBool ZelMediaConnectionClearFir(ZelMediaConnection* handle, uint32_t ssrc)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    // An empty handle takes the failure path as well, so it is logged with a null pointer and
    // returns false.
    if (rtcp != NULL && ZelRtcpSessionClearFir(rtcp, ssrc))
        return ZEL_TRUE;
    MC_LOG_(ZEL_LOGLEVEL_ERROR, "mc=%p: Clearing FIR for source %lu failed", (void*)handle->impl, (unsigned long)ssrc);
    return ZEL_FALSE;
}

ZelBool ZelMediaConnectionSendNack(ZelMediaConnection* handle, uint32_t ssrc, uint16_t seq)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL && ZelRtcpSessionSendNack(rtcp, ssrc, seq);
}

ZelBool ZelMediaConnectionIsNackPending(ZelMediaConnection* handle, uint32_t ssrc, uint16_t seq)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL && ZelRtcpSessionIsNackPending(rtcp, ssrc, seq);
}

ZelBool ZelMediaConnectionClearNack(ZelMediaConnection* handle, uint32_t ssrc, uint16_t seq)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL && ZelRtcpSessionClearNack(rtcp, ssrc, seq);
}

// RTP sequence numbers have 16 bits and go from 65535 back to 0, so a range can start at 65530 and
// end at 5. The bounds are passed on as they are, and a first number above the last is not refused
// here.
ZelBool ZelMediaConnectionClearNacks(ZelMediaConnection* handle, uint32_t ssrc, uint16_t first, uint16_t last)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL && ZelRtcpSessionClearNacks(rtcp, ssrc, first, last);
}

ZelBool ZelMediaConnectionClearNacksBefore(ZelMediaConnection* handle, uint32_t ssrc, uint16_t seq)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL && ZelRtcpSessionClearNacksBefore(rtcp, ssrc, seq);
}

ZelBool ZelMediaConnectionSetNackWindow(ZelMediaConnection* handle, uint32_t ssrc, uint32_t count)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL && ZelRtcpSessionSetNackWindow(rtcp, ssrc, count);
}

uint32_t ZelMediaConnectionGetNacksSent(ZelMediaConnection* handle, uint32_t ssrc)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL ? ZelRtcpSessionGetNackCount(rtcp, ssrc) : 0;
}

// A result of 0 can mean that nothing was lost or that the handle is empty, and the two cannot be
// told apart here.
uint32_t ZelMediaConnectionGetLossFraction(ZelMediaConnection* handle, uint32_t ssrc)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL ? ZelRtcpSessionGetLossFraction(rtcp, ssrc) : 0;
}

ZelBool ZelMediaConnectionClearSourceState(ZelMediaConnection* handle, uint32_t ssrc)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL && ZelRtcpSessionClearFeedback(rtcp, ssrc);
}

// A second name for ZelMediaConnectionClearSourceState, with the same effect on the RTCP session.
ZelBool ZelMediaConnectionClearFeedback(ZelMediaConnection* handle, uint32_t ssrc)
{
    return ZelMediaConnectionClearSourceState(handle, ssrc);
}

ZelBool ZelMediaConnectionSetSourceFeedback(ZelMediaConnection* handle, uint32_t ssrc, uint32_t value)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL && ZelRtcpSessionSetSourceFeedback(rtcp, ssrc, value);
}

uint32_t ZelMediaConnectionGetSourceValue(ZelMediaConnection* handle, uint32_t ssrc)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL ? ZelRtcpSessionGetSourceValue(rtcp, ssrc) : 0;
}

uint32_t ZelMediaConnectionGetSourceRate(ZelMediaConnection* handle, uint32_t ssrc)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL ? ZelRtcpSessionGetSourceRate(rtcp, ssrc) : 0;
}

ZelBool ZelMediaConnectionSendSourceList(ZelMediaConnection* handle, uint32_t ssrc,
                                         const ZelVector<ZelRtcpShowParameter>* list)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL && ZelRtcpSessionSendShow(rtcp, ssrc, list);
}

ZelBool ZelMediaConnectionRemoveRemoteSource(ZelMediaConnection* handle, uint32_t ssrc)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    return rtcp != NULL && ZelRtcpSessionRemoveRemoteMember(rtcp, ssrc);
}

ZelBool ZelMediaConnectionRemoveLocalSource(ZelMediaConnection* handle, uint32_t ssrc, const char* reason)
{
    ZelRtcpSession* rtcp = Rtcp_(handle);
    if (rtcp == NULL)
        return ZEL_FALSE;
    uint32_t receiver = 0;
    // The receiver's SSRC stays when it is the last local member, so the session keeps the member
    // that Start registered, and the call still returns true. With receiver 7 as the sole member,
    // removing 7 changes nothing; with members 7 and 9 the count is 2, and 7 is passed on for
    // removal.
    if (ZelRtcpSessionGetLocalReceiver(rtcp, &receiver) && receiver == ssrc &&
        ZelRtcpSessionGetNumLocalMembers(rtcp) < 2)
        return ZEL_TRUE;
    return ZelRtcpSessionRemoveLocalMember(rtcp, ssrc, reason);
}
