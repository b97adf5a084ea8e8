/*
 * Keeps what the media streams of one ICE session share: credentials, role, STUN server, settings
 * and one timer that paces gathering and checking. Streams register in a slot list under the
 * session's lock; a stream that leaves empties its slot, so the indexes of the others hold.
 * Streams raise and drop pacing flags, and a timer expiry gives one flagged stream one step, in
 * turn. The blocking calls start a phase on the registered streams and sleep until a tracker has
 * heard from them. Stops and nominations run outside the lock, which their callbacks take, while a
 * pin holds the stream.
 */
#include "Zel/Ice/ZelIceMultimediaSession.h"

#include "Zel/Ice/ZelIceBindingMessage.h"
#include "Zel/Ice/ZelIceMediaStream.h"
#include "Zel/Ice/ZelIceMediaStreamNetwork.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "transport/ZelCrypto.h"
#include "transport/ZelIpAddress.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelTransport.h"

#include <stdint.h>
#include <string.h>

#define ICE_LOG_(level, ...) ZelLogPrintf((level), ZelIceGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

// Stands in when the caller of ZelIceMultimediaSessionSetStunServer passes port 0.
#define STUN_DEFAULT_PORT_ 3478

/* ---- static mappings and configuration ---- */

ZelIceStaticMapping* ZelIceStaticMappingConstruct(ZelIceStaticMapping* mapping, const ZelTransportAddress* local,
                                                  const ZelTransportAddress* mapped)
{
    if (!ZelTransportAddressConstructCopy(&mapping->local, local))
        return NULL;
    // The mapping is built whole or not at all: when the second copy fails, the first is undone,
    // so the caller must not destruct a mapping after NULL.
    if (!ZelTransportAddressConstructCopy(&mapping->mapped, mapped))
    {
        ZelTransportAddressDestruct(&mapping->local);
        return NULL;
    }
    return mapping;
}

ZelIceStaticMapping* ZelIceStaticMappingConstructCopy(ZelIceStaticMapping* mapping, const ZelIceStaticMapping* other)
{
    return ZelIceStaticMappingConstruct(mapping, &other->local, &other->mapped);
}

// The copy is made before the old value goes, so a failed assignment returns NULL and leaves the
// mapping as it was.
ZelIceStaticMapping* ZelIceStaticMappingAssign(ZelIceStaticMapping* mapping, const ZelIceStaticMapping* other)
{
    if (mapping == other)
        return mapping;
    ZelIceStaticMapping copy;
    if (!ZelIceStaticMappingConstructCopy(&copy, other))
        return NULL;
    // The copy's contents move into the mapping by plain assignment. The mapping owns them from
    // here on, so the local copy must not be destructed.
    ZelIceStaticMappingDestruct(mapping);
    *mapping = copy;
    return mapping;
}

void ZelIceStaticMappingDestruct(ZelIceStaticMapping* mapping)
{
    ZelTransportAddressDestruct(&mapping->mapped);
    ZelTransportAddressDestruct(&mapping->local);
}

// The defaults are no static mappings, no mapping callback, interfaceFirst off and nat64Discovery
// on. Only the vector owns memory, so it is all the destructor has to release.
ZelIceMultimediaSessionConfig* ZelIceMultimediaSessionConfigConstruct(ZelIceMultimediaSessionConfig* config,
                                                                      ZelAllocator* allocator)
{
    config->staticMappingCallback = NULL;
    config->staticMappingUserData = NULL;
    ZelVectorConstructDefault(&config->staticMappings, allocator);
    config->interfaceFirst = 0;
    config->nat64Discovery = 1;
    return config;
}

void ZelIceMultimediaSessionConfigDestruct(ZelIceMultimediaSessionConfig* config)
{
    ZelVectorDestruct(&config->staticMappings);
}

/* ---- credentials ---- */

ZelString* ZelIceGenerateRandomText_(ZelString* text, uint32_t bits, ZelAllocator* allocator)
{
    // Exactly 64 characters, so that six random bits pick one with equal chance for each and no
    // index can fall outside.
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Rounds up to whole characters, then to whole bytes. 24 bits give 4 characters from 3 bytes;
    // 128 bits give 22 characters from 17 bytes, whose last 4 bits go unused.
    uint32_t characters = (bits + 5) / 6;
    uint32_t bytes = (6 * characters + 7) / 8;
    uint8_t random[64];
    // A request for more than 64 bytes of randomness fails here, before anything is written to the
    // buffer.
    if (bytes > sizeof(random) || !ZelRandomGetBytes(random, bytes))
        return NULL;
    // 64 bytes hold 512 bits, which make 85 full characters; the array has room for 86. The text
    // is passed on with its length and gets no terminator here.
    char out[sizeof(random) * 8 / 6 + 1];
    uint32_t length = 0;
    uint32_t accumulator = 0, held = 0;
    for (uint32_t i = 0; i < bytes; ++i)
    {
        accumulator = accumulator << 8 | random[i];
        held += 8;
        // Takes characters from the top of the held bits. After one byte, 8 bits are held: one
        // character leaves and 2 bits stay. The next byte makes 10, then 4 stay, and the third
        // makes 12, which gives two characters and leaves none.
        while (held >= 6)
        {
            held -= 6;
            out[length++] = kAlphabet[(accumulator >> held) & 0x3F];
        }
        // Drops the bits already used. At most 5 stay held, so the next shift by 8 never pushes
        // live bits out of the accumulator.
        accumulator &= (1u << held) - 1;
    }
    // The raw bytes and the characters made from them are the secret itself, so neither is left
    // behind on the stack.
    memset(random, 0, sizeof(random));
    ZelString* made = ZelStringConstructCStrLen(text, out, length, allocator);
    memset(out, 0, sizeof(out));
    return made;
}

// Fills all 64 bits, first byte highest. *tieBreaker is written only on success, so a failed draw
// leaves the caller's value alone.
static ZelBool DrawTieBreaker_(uint64_t* tieBreaker)
{
    uint8_t bytes[8];
    if (!ZelRandomGetBytes(bytes, sizeof(bytes)))
        return ZEL_FALSE;
    uint64_t value = 0;
    for (uint8_t b : bytes)
        value = value << 8 | b;
    *tieBreaker = value;
    return ZEL_TRUE;
}

/* ---- life ---- */

static ZelIceMultimediaSession* Session_(const ZelSharedPtr* handle)
{
    return static_cast<ZelIceMultimediaSession*>(handle->object);
}

// The timer carries a bare session pointer, so the expiry first turns the session's weak self
// pointer into a real reference. That keeps the session alive through the step, and an empty
// result means the session is already going and nothing is done.
static void IceSessionTimerExpiry(ZelTimer*, void* data)
{
    ZelIceMultimediaSession* session = static_cast<ZelIceMultimediaSession*>(data);
    ZelSharedPtr held;
    ZelSharedPtrConstructFromWeakPtr(&held, &session->self);
    if (held.object != NULL)
        ZelIceMultimediaSessionPacingTimerExpired_(&held);
    ZelSharedPtrDestruct(&held);
}

// Steps that can fail come first, and each label undoes the ones before it in reverse order.
// Everything after the condition is plain setup without a failure path, so a new step that can
// fail belongs above it, with its own label.
ZelIceMultimediaSession* ZelIceMultimediaSessionConstruct(ZelIceMultimediaSession* session,
                                                          ZelTimerManager* timerManager, ZelAllocator* allocator)
{
    if (!ZelMutexConstruct(&session->lock))
        return NULL;
    if (!ZelCallbackGuardConstruct(&session->guard, allocator))
        goto noGuard;
    if (!ZelIceGenerateRandomText_(&session->ufrag, 24, allocator))
        goto noUfrag;
    if (!ZelIceGenerateRandomText_(&session->password, 128, allocator))
        goto noPassword;
    if (!DrawTieBreaker_(&session->tieBreaker))
        goto noTieBreaker;
    if (!ZelConditionConstruct(&session->unpinned, &session->lock))
        goto noCondition;
    // Empty until ZelIceMultimediaSessionCreate fills it in; until then a timer expiry finds no
    // session to hold and does nothing.
    ZelWeakPtrConstructDefault(&session->self);
    ZelVectorConstructDefault(&session->streams, allocator);
    session->streamCount = 0;
    session->trackers = NULL;
    session->trackerNumbers = 0;
    session->timerUsers = 0;
    session->roundRobin = 0;
    // Without a timer manager the timer is never constructed, so every use of it, its destruction
    // included, must test timerManager first.
    if (timerManager != NULL)
        ZelTimerConstruct(&session->intervalTimer, IceSessionTimerExpiry, session, timerManager);
    ZelIceMultimediaSessionConfigConstruct(&session->config, allocator);
    ZelHostConstructDefault(&session->stunServer, allocator);
    // The other defaults are multiples of this one: the linger time spans 50 pacing intervals, the
    // check wait 400 and the keepalive interval 750.
    session->pacingInterval = 20LL * 1000 * 1000;
    session->keepaliveInterval = 15LL * 1000 * 1000 * 1000;
    session->lingerTime = 1000LL * 1000 * 1000;
    session->checkWaitTime = 8LL * 1000 * 1000 * 1000;
    session->peerReflexiveFoundations = 0;
    session->hasStunServer = 0;
    session->stunServerIpv4 = NULL;
    session->stunServerIpv6 = NULL;
    session->offerer = 0;
    session->roleSet = 0;
    session->timerManager = timerManager;
    session->allocator = allocator;
    return session;

noCondition:
noTieBreaker:
    ZelStringDestruct(&session->password);
noPassword:
    ZelStringDestruct(&session->ufrag);
noUfrag:
    ZelCallbackGuardDestruct(&session->guard);
noGuard:
    ZelMutexDestruct(&session->lock);
    return NULL;
}

// The caller must not hold the lock: disabling the guard waits for a running expiry, and the
// expiry takes the lock. Only then does the timer go, followed by the data the expiry reads.
void ZelIceMultimediaSessionDestruct(ZelIceMultimediaSession* session)
{
    ZelMutexAssertNotHeld(&session->lock);
    ZelCallbackGuardDisable(&session->guard);
    if (session->timerManager != NULL)
        ZelTimerDestruct(&session->intervalTimer);
    // A host is a vector of socket addresses. It is constructed even when no server is set, so it
    // is destructed without a look at hasStunServer.
    ZelVectorDestruct(&session->stunServer);
    ZelStringDestruct(&session->password);
    ZelStringDestruct(&session->ufrag);
    ZelIceMultimediaSessionConfigDestruct(&session->config);
    // Frees the slots only; the streams belong to their owners.
    ZelVectorDestruct(&session->streams);
    ZelWeakPtrDestruct(&session->self);
    ZelConditionDestruct(&session->unpinned);
    ZelCallbackGuardDestruct(&session->guard);
    ZelMutexDestruct(&session->lock);
}

// The shared pointer's deleter: it runs when the last reference goes and returns the storage to
// the allocator it came from, with the size it was allocated with.
static void ZelIceMultimediaSessionDelete_(void* object, ZelAllocator* allocator)
{
    ZelIceMultimediaSessionDestruct(static_cast<ZelIceMultimediaSession*>(object));
    allocator->deallocate(allocator, object, sizeof(ZelIceMultimediaSession));
}

// Allocates and constructs the session, then wraps it in a shared pointer. Each failure releases
// what was made before it and returns NULL, with the caller owning nothing.
ZelSharedPtr* ZelIceMultimediaSessionCreate(ZelSharedPtr* out, ZelTimerManager* timerManager, ZelAllocator* allocator)
{
    void* storage = ZelAllocatorAllocate(allocator, sizeof(ZelIceMultimediaSession));
    if (storage == NULL)
        return NULL;
    ZelIceMultimediaSession* session = static_cast<ZelIceMultimediaSession*>(storage);
    if (!ZelIceMultimediaSessionConstruct(session, timerManager, allocator))
    {
        allocator->deallocate(allocator, storage, sizeof(ZelIceMultimediaSession));
        return NULL;
    }
    if (!ZelSharedPtrConstruct(out, session, ZelIceMultimediaSessionDelete_, allocator))
    {
        // The session is fully constructed by now, so it needs its destructor as well as the
        // release of its storage.
        ZelIceMultimediaSessionDelete_(session, allocator);
        return NULL;
    }
    // The session knows itself by a weak pointer only. A strong one would be a reference the
    // session holds on itself, and it would never be destroyed.
    ZelWeakPtr self;
    ZelWeakPtrConstructFromSharedPtr(&self, out);
    ZelWeakPtrAssign(&session->self, &self);
    ZelWeakPtrDestruct(&self);
    return out;
}

ZelSharedPtr* ZelIceMultimediaSessionConstruct(ZelSharedPtr* handle, ZelTimerManager* timerManager,
                                               ZelAllocator* allocator)
{
    return ZelIceMultimediaSessionCreate(handle, timerManager, allocator);
}

/* ---- settings ---- */

ZelBool ZelIceMultimediaSessionSetStunServer(const ZelSharedPtr* handle, const char* hostName, uint16_t port)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelMutexLock(&session->lock);
    // Both point into the address vector's storage, so they are cleared before that storage is
    // released.
    session->stunServerIpv4 = NULL;
    session->stunServerIpv6 = NULL;
    if (session->hasStunServer)
    {
        ZelVectorDestruct(&session->stunServer);
        // Leaves an empty host behind, so that the vector can be destructed again by the next
        // change or by the session's end.
        ZelHostConstructDefault(&session->stunServer, session->allocator);
        session->hasStunServer = 0;
    }
    if (hostName == NULL)
    {
        ZelMutexUnlock(&session->lock);
        return ZEL_TRUE;
    }
    if (port == 0)
        port = STUN_DEFAULT_PORT_;
    ZelHost host;
    ZelHostStatus status = ZEL_HOSTSTATUS_OK;
    if (!ZelHostConstruct(&host, hostName, port, 0, session->allocator, &status))
    {
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "Name resolution of STUN server %s:%d failed: %s", hostName, (int)port,
                 ZelHostStatusGetName(status));
        ZelMutexUnlock(&session->lock);
        return ZEL_FALSE;
    }
    // The empty host makes way for the new one, whose storage moves over with the assignment. The
    // local host is not destructed, and the pointers taken from it below stay valid because they
    // name that same storage.
    ZelVectorDestruct(&session->stunServer);
    session->stunServer = host;
    // The first address of each family wins. If the lookup gives an IPv6 address and then two IPv4
    // ones, the first and second entries are kept and the third is passed over.
    for (const ZelSocketAddress* a = host.begin; a != host.end; ++a)
    {
        if (a->family == ZEL_AF_INET && session->stunServerIpv4 == NULL)
            session->stunServerIpv4 = a;
        if (a->family == ZEL_AF_INET6 && session->stunServerIpv6 == NULL)
            session->stunServerIpv6 = a;
    }
    if (session->stunServerIpv4 == NULL && session->stunServerIpv6 == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "Name resolution of STUN server %s:%d returned no addresses.", hostName, (int)port);
        ZelVectorDestruct(&session->stunServer);
        ZelHostConstructDefault(&session->stunServer, session->allocator);
        ZelMutexUnlock(&session->lock);
        return ZEL_FALSE;
    }
    // Set only once at least one family has an address.
    session->hasStunServer = 1;
    ZelMutexUnlock(&session->lock);
    return ZEL_TRUE;
}

ZelBool ZelIceMultimediaSessionSetConfiguration(const ZelSharedPtr* handle, const ZelIceMultimediaSessionConfig* config)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelMutexLock(&session->lock);
    // The vector goes first because it is the only part that can fail; the callback and the flags
    // are then changed together with it or not at all.
    ZelBool ok = ZelVectorAssign(&session->config.staticMappings, &config->staticMappings) != NULL;
    if (ok)
    {
        session->config.staticMappingCallback = config->staticMappingCallback;
        session->config.staticMappingUserData = config->staticMappingUserData;
        session->config.interfaceFirst = config->interfaceFirst;
        session->config.nat64Discovery = config->nat64Discovery;
    }
    ZelMutexUnlock(&session->lock);
    return ok;
}

ZelBool ZelIceMultimediaSessionSetOfferer(const ZelSharedPtr* handle, ZelBool offerer)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelMutexLock(&session->lock);
    // Holds 0 or 1, whatever nonzero value the caller used for true.
    session->offerer = offerer ? 1 : 0;
    session->roleSet = 1;
    ZelMutexUnlock(&session->lock);
    return ZEL_TRUE;
}

ZelBool ZelIceMultimediaSessionGetOfferer(const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelMutexLock(&session->lock);
    // The answer while no role has been set, which includes the time after each renewal of the
    // credentials; a warning is logged along with it.
    ZelBool offerer = ZEL_TRUE;
    if (session->roleSet)
        offerer = session->offerer;
    else
        ICE_LOG_(ZEL_LOGLEVEL_WARNING, "GetOfferer called when offerer not set");
    ZelMutexUnlock(&session->lock);
    return offerer;
}

// Draws a new ufrag, password and tie-breaker into locals and installs them only when all three
// exist. A failure at any point therefore leaves the session with its old, matching set.
ZelBool ZelIceMultimediaSessionRegenerateCredentials(const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelString ufrag, password;
    uint64_t tieBreaker;
    if (!ZelIceGenerateRandomText_(&ufrag, 24, session->allocator))
        return ZEL_FALSE;
    if (!ZelIceGenerateRandomText_(&password, 128, session->allocator))
    {
        ZelStringDestruct(&ufrag);
        return ZEL_FALSE;
    }
    if (!DrawTieBreaker_(&tieBreaker))
    {
        ZelStringDestruct(&password);
        ZelStringDestruct(&ufrag);
        return ZEL_FALSE;
    }
    // After the swaps the locals hold the old texts, which the destructs below release.
    ZelStringSwap(&session->ufrag, &ufrag);
    ZelStringSwap(&session->password, &password);
    session->tieBreaker = tieBreaker;
    // The role belongs to the old credentials: it has to be set again before
    // ZelIceMultimediaSessionGetOfferer answers without a warning.
    session->roleSet = 0;
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
    return ZEL_TRUE;
}

/* The client media session's name for the same renewal. */
ZelBool ZelIceMultimediaSessionResetLocalCredentials(const ZelSharedPtr* handle)
{
    return ZelIceMultimediaSessionRegenerateCredentials(handle);
}

// Called under the lock with the credentials a caller still uses; renews only while the session
// has the same ones. If two streams both hold the old pair, the first call replaces it, and the
// second finds a different pair and keeps it, so both end up with one new set.
ZelBool ZelIceMultimediaSessionRenewCredentials_(const ZelSharedPtr* handle, const ZelString* ufrag,
                                                 const ZelString* password)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelMutexAssertHeld(&session->lock);
    if (!ZelStringEqual(ufrag, &session->ufrag) || !ZelStringEqual(password, &session->password))
        return ZEL_TRUE;
    return ZelIceMultimediaSessionRegenerateCredentials(handle);
}

// Registers the stream in a new last slot and gives it a reference to the session. Slots are never
// reused or erased after that, so the index stays the stream's own until it leaves.
ZelBool ZelIceMultimediaSessionAddStream_(const ZelSharedPtr* handle, ZelIceMediaStream* stream)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelMutexLock(&session->lock);
    ZelBool ok = ZelVectorPushBack(&session->streams, &stream);
    // A stream without its session reference must not stay listed, so the slot just added is taken
    // back.
    if (ok && !ZelSharedPtrAssign(&stream->session, handle))
    {
        ZelVectorPopBack(&session->streams);
        ok = ZEL_FALSE;
    }
    if (ok)
    {
        stream->index = (int32_t)(ZelVectorSize(&session->streams) - 1);
        ++session->streamCount;
    }
    ZelMutexUnlock(&session->lock);
    return ok;
}

/* ---- pacing ---- */

static ZelBool UsesTimer_(const ZelIceMediaStream* stream)
{
    return stream->gatheringPacing || stream->checkingPacing;
}

/* Under the lock: a timer some stream uses and nothing has scheduled is started. */
static void StartTimerIfIdle_(ZelIceMultimediaSession* session)
{
    // An active timer is left alone, since starting it again would push back the step already due.
    if (session->timerUsers == 0 || session->timerManager == NULL ||
        ZelTimerIsActive(&session->intervalTimer))
        return;
    if (!ZelTimerStart(&session->intervalTimer, session->pacingInterval))
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Error resetting ICE session interval timer");
}

/* Counts the stream's use of the interval timer and starts it for the first user; true when no
   stream needs it any more. */
static ZelBool ChangeTimerA(ZelIceMultimediaSession* session, ZelIceMediaStream* stream, ZelBool usedBefore)
{
    ZelBool uses = UsesTimer_(stream);
    if (uses == usedBefore)
        return ZEL_FALSE;
    if (uses)
        ++session->timerUsers;
    else
        --session->timerUsers;
    StartTimerIfIdle_(session);
    return session->timerUsers == 0;
}

static void StopTimer_(ZelIceMultimediaSession* session)
{
    /* The callback itself only unschedules; anyone else waits for a running expiry to finish. */
    if (ZelCallbackGuardIsEnteredByCurrentThread(&session->guard))
        ZelTimerStop(&session->intervalTimer);
    else
    {
        // The order matters: a running expiry may start the timer again as its last act, so the
        // stop comes after the wait for it. The guard opens again afterwards because the session
        // goes on using the timer.
        ZelCallbackGuardDisable(&session->guard);
        ZelTimerStop(&session->intervalTimer);
        ZelCallbackGuardEnable(&session->guard);
    }
}

// Sets one pacing flag of a stream and starts or stops the shared timer when the number of its
// users calls for it. Setting a flag to the value it already has changes nothing.
static void SetPacing_(const ZelSharedPtr* handle, ZelIceMediaStream* stream, uint8_t* flag, ZelBool value)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelMutexLock(&session->lock);
    uint8_t wanted = value ? 1 : 0;
    ZelBool stop = ZEL_FALSE;
    if (*flag != wanted)
    {
        ZelBool usedBefore = UsesTimer_(stream);
        *flag = wanted;
        stop = ChangeTimerA(session, stream, usedBefore);
    }
    ZelMutexUnlock(&session->lock);
    /* A caller that still holds the lock cannot wait for an expiry that waits for it: the timer then
       lapses at its next expiry, which finds no user. */
    if (!stop || session->timerManager == NULL || ZelMutexIsHeldByCurrentThread(&session->lock))
        return;
    ZEL_TEST_HOOK("ZelIceMultimediaSessionStopTimer");
    StopTimer_(session);
    /* Another thread may have flagged a stream since the lock was left: its start was cancelled, or it
       found the timer still scheduled and started none. Either way pacing would stall. */
    ZelMutexLock(&session->lock);
    StartTimerIfIdle_(session);
    ZelMutexUnlock(&session->lock);
}

void ZelIceMultimediaSessionSetGatheringPacing_(const ZelSharedPtr* handle, ZelIceMediaStream* stream, ZelBool flag)
{
    /* Gathering tells the session after its own step has let the lock go. */
    ZelMutexAssertNotHeld(&Session_(handle)->lock);
    SetPacing_(handle, stream, &stream->gatheringPacing, flag);
}

void ZelIceMultimediaSessionSetCheckingPacing_(const ZelSharedPtr* handle, ZelIceMediaStream* stream, ZelBool flag)
{
    // Unlike the gathering flag, this one may change while the caller holds the lock; the timer is
    // then left to lapse by itself.
    SetPacing_(handle, stream, &stream->checkingPacing, flag);
}

// Separate from the pacing flag: this one marks the stream as taking part in the foundation
// searches of the other streams and has no effect on the timer.
void ZelIceMultimediaSessionSetStreamChecking_(const ZelSharedPtr* handle, ZelIceMediaStream* stream, ZelBool flag)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelMutexLock(&session->lock);
    stream->checking = flag ? 1 : 0;
    ZelMutexUnlock(&session->lock);
}

// One expiry takes one paced step for one stream, then schedules the next expiry while any stream
// still needs it. The stream is chosen under the lock, but the step runs without it.
void ZelIceMultimediaSessionPacingTimerExpired_(const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = Session_(handle);
    // A refusal means the timer is being stopped or the session is ending. Nothing is rescheduled
    // here; SetPacing_ looks again for users after its stop.
    if (!ZelCallbackGuardEnter(&session->guard))
        return;
    ZelWeakPtr instance;
    ZelWeakPtrConstructDefault(&instance);
    ZelBool gathering = ZEL_FALSE, picked = ZEL_FALSE;
    ZelMutexLock(&session->lock);
    size_t count = ZelVectorSize(&session->streams);
    // The search starts where the last one left off, so no stream can starve the others. With
    // three slots and roundRobin at 1, it visits 1, 2 and 0; if slot 2 is the first user,
    // roundRobin becomes 0.
    for (size_t i = 0; session->timerUsers != 0 && i < count; ++i)
    {
        size_t slot = (session->roundRobin + i) % count;
        ZelIceMediaStream* stream = session->streams.begin[slot];
        if (stream == NULL || !UsesTimer_(stream))
            continue;
        session->roundRobin = (uint32_t)((slot + 1) % count);
        // A stream with both flags set gets its gathering step; its checks wait until gathering no
        // longer needs pacing.
        gathering = stream->gatheringPacing != 0;
        picked = ZEL_TRUE;
        /* The step names the instance, not the stream: a stream that stops disables its instances'
           guards, so the step cannot outlive it. */
        ZelWeakPtr current;
        ZelWeakPtrConstructFromSharedPtr(&current, &stream->current);
        ZelWeakPtrAssign(&instance, &current);
        ZelWeakPtrDestruct(&current);
        break;
    }
    ZelMutexUnlock(&session->lock);
    if (picked && gathering)
        ZelIceMediaStreamRezeGathering_(&instance);
    else if (picked)
        ZelIceMediaStreamRezeChecking_(&instance);
    ZelWeakPtrDestruct(&instance);
    ZelMutexLock(&session->lock);
    // Tested after the step, which may have dropped the last flag; the timer then lapses. The
    // guard is still held here, so StopTimer_ on another thread waits and cancels what this line
    // starts.
    if (session->timerUsers != 0 && session->timerManager != NULL &&
        !ZelTimerStart(&session->intervalTimer, session->pacingInterval))
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Error resetting ICE session interval timer");
    ZelMutexUnlock(&session->lock);
    ZelCallbackGuardLeave(&session->guard);
}

static void ZelIceSessionTrackersForget_(ZelIceMultimediaSession* session, ZelIceMediaStream* stream);

// Takes the stream out of everything the session does with it, then waits until no other thread is
// calling into it. After the return, its owner can destroy it.
void ZelIceMultimediaSessionRemoveStream_(const ZelSharedPtr* handle, ZelIceMediaStream* stream)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelMutexAssertNotHeld(&session->lock);
    ZelMutexLock(&session->lock);
    /* A stream that goes with paced work left would keep the timer counted for ever. The timer is
       not stopped here, where the pins are waited for under the lock: it lapses at its next expiry. */
    ZelBool usedBefore = UsesTimer_(stream);
    stream->gatheringPacing = 0;
    stream->checkingPacing = 0;
    (void)ChangeTimerA(session, stream, usedBefore);
    // A stream that was never registered, or whose slot is already empty, changes neither the list
    // nor the count.
    if (stream->index >= 0 && (size_t)stream->index < ZelVectorSize(&session->streams) &&
        session->streams.begin[stream->index] == stream)
    {
        // Emptied before the wait below, so that no new pin can be taken and the number of pins
        // can only fall.
        session->streams.begin[stream->index] = NULL;
        --session->streamCount;
    }
    // A blocking call that still waits for this stream would sleep on, so the stream is reported
    // to it as failed.
    ZelIceSessionTrackersForget_(session, stream);
    // The wait gives up the lock while it sleeps, which lets UnpinStream_ in. The condition serves
    // all streams, so a wakeup may be meant for another one and the pins are tested again.
    while (stream->pins != 0)
        ZelConditionWait(&session->unpinned);
    ZelMutexUnlock(&session->lock);
}

// Looks through the slots before the stream's own for a checking stream with a pair of the same
// two foundations. Slot order decides: if streams 0 and 2 both have such a pair, it is the first
// for stream 0 and not for stream 2. Later streams are never asked.
ZelBool ZelIceMultimediaSessionIsFirstStreamForFoundation_(const ZelSharedPtr* handle, ZelIceMediaStream* stream,
                                                           const char* localFoundation, const char* remoteFoundation)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelMutexLock(&session->lock);
    ZelBool first = ZEL_TRUE;
    for (ZelIceMediaStream** slot = session->streams.begin; slot != session->streams.end; ++slot)
    {
        if (*slot == stream)
            break;
        if (*slot != NULL && (*slot)->checking &&
            ZelIceMediaStreamHasFoundationPair_(*slot, localFoundation, remoteFoundation))
        {
            first = ZEL_FALSE;
            break;
        }
    }
    ZelMutexUnlock(&session->lock);
    return first;
}

// Passes the two foundations on to every other checking stream. The caller's own stream is left
// out, so its pairs are the caller's business.
void ZelIceMultimediaSessionUnfreezeFoundation_(const ZelSharedPtr* handle, ZelIceMediaStream* stream,
                                                const char* localFoundation, const char* remoteFoundation)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelMutexLock(&session->lock);
    for (ZelIceMediaStream** slot = session->streams.begin; slot != session->streams.end; ++slot)
        if (*slot != NULL && *slot != stream && (*slot)->checking)
            ZelIceMediaStreamUnfreezeFoundation_(*slot, localFoundation, remoteFoundation);
    ZelMutexUnlock(&session->lock);
}

// Borrowed addresses: they belong to the stream's candidates and may only be read while the
// session's lock is held.
typedef struct SelectedPair_
{
    const ZelTransportAddress* local;
    const ZelTransportAddress* remote;
} SelectedPair_;

// False when the component has no selected pair or its remote address carries no foundation to
// compare. *out may then be half filled and must not be used.
static ZelBool GetSelected_(ZelIceMediaStream* stream, uint32_t component, SelectedPair_* out)
{
    return ZelIceMediaStreamGetCurrentSelectedLocalAddress_(stream, component, &out->local) &&
           ZelIceMediaStreamGetCurrentSelectedRemoteAddress_(stream, component, &out->remote) &&
           (out->remote->flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION);
}

static ZelBool SelectedMatch_(const SelectedPair_* a, const SelectedPair_* b)
{
    // Two pairs match when both foundations are equal. Local 1 with remote 2 matches another 1 and
    // 2, but not 1 and 3.
    const char* localA = ZelIceAddressFoundation(a->local);
    const char* localB = ZelIceAddressFoundation(b->local);
    const char* remoteA = ZelIceAddressFoundation(a->remote);
    const char* remoteB = ZelIceAddressFoundation(b->remote);
    if (strcmp(localA, localB) == 0 && strcmp(remoteA, remoteB) == 0)
        return ZEL_TRUE;
    /* Peer-reflexive foundations are numbered per side and per stream: they cannot be compared. */
    if (remoteA[0] == '*' && remoteB[0] == '*')
        return ZEL_TRUE;
    // Reached only when neither test above held. Both local foundations must start with P and
    // contain an asterisk; the remote ones no longer count.
    return localA[0] == 'P' && localB[0] == 'P' && strchr(localA, '*') != NULL && strchr(localB, '*') != NULL;
}

// A diagnostic only: compares each selected pair of the stream with those of all registered
// streams and logs the ones that differ. It changes nothing, hence the early return when warnings
// are off.
void ZelIceMultimediaSessionCompareSelectedFoundations(const ZelSharedPtr* handle, ZelIceMediaStream* stream)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_WARNING, ZelIceGetLogCategory()))
        return;
    ZelIceMultimediaSession* session = Session_(handle);
    ZelMutexLock(&session->lock);
    uint32_t count = ZelIceMediaStreamGetNumComponents(stream);
    // Components are numbered from 1, here and in the inner loop.
    for (uint32_t j = 1; j <= count; ++j)
    {
        SelectedPair_ mine;
        if (!GetSelected_(stream, j, &mine))
            continue;
        for (ZelIceMediaStream** slot = session->streams.begin; slot != session->streams.end; ++slot)
        {
            if (*slot == NULL)
                continue;
            uint32_t others = ZelIceMediaStreamGetNumComponents(*slot);
            for (uint32_t k = 1; k <= others; ++k)
            {
                SelectedPair_ theirs;
                // A component is not compared with itself, but it is with the stream's other
                // components. Two of them that differ are logged twice, once from each side.
                if ((*slot == stream && k == j) || !GetSelected_(*slot, k, &theirs) || SelectedMatch_(&mine, &theirs))
                    continue;
                char texts[4][256];
                ZelTransportAddressGetAddressAsStr(mine.local, texts[0], sizeof texts[0]);
                ZelTransportAddressGetAddressAsStr(mine.remote, texts[1], sizeof texts[1]);
                ZelTransportAddressGetAddressAsStr(theirs.local, texts[2], sizeof texts[2]);
                ZelTransportAddressGetAddressAsStr(theirs.remote, texts[3], sizeof texts[3]);
                ICE_LOG_(ZEL_LOGLEVEL_WARNING,
                             "ICE multimedia session %p stream %lu (%p) component %lu selected candidate pair %s/%s "
                             "(%s %s -> %s) does not match stream %lu (%p) component %lu selected candidate pair "
                             "%s/%s (%s %s -> %s).",
                             (void*)session, (unsigned long)stream->index, (void*)stream, (unsigned long)j,
                             ZelIceAddressFoundation(mine.local), ZelIceAddressFoundation(mine.remote),
                             ZelTransportGetPlugInName(mine.local->transport), texts[0], texts[1],
                             (unsigned long)(*slot)->index, (void*)*slot, (unsigned long)k,
                             ZelIceAddressFoundation(theirs.local), ZelIceAddressFoundation(theirs.remote),
                             ZelTransportGetPlugInName(theirs.local->transport), texts[2], texts[3]);
            }
        }
    }
    ZelMutexUnlock(&session->lock);
}

// Compares plug-in, IP address and scope, and leaves the port out: two sockets on one interface
// address are the same host. The scope tells apart equal link-local IPv6 addresses on different
// interfaces.
static ZelBool SameHost_(const ZelTransportAddress* a, const ZelTransportAddress* b)
{
    return a->transport != NULL && b->transport != NULL && a->transport->plugIn == b->transport->plugIn &&
           (a->flags & b->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) &&
           ZelIpAddressEqual(ZelSocketAddressGetIp(&a->socketAddress), ZelSocketAddressGetIp(&b->socketAddress)) &&
           a->socketAddress.scopeId == b->socketAddress.scopeId;
}

// Finds the index that a valid host candidate with the same host already has, so that components
// and streams share one index per interface address. Without such a candidate, it gives the next
// one after the highest in use.
ZelBool ZelIceMultimediaSessionGetAddressIndex_(const ZelSharedPtr* handle, const ZelTransportAddress* address,
                                                uint32_t* index)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelMutexLock(&session->lock);
    uint32_t next = 0;
    for (ZelIceMediaStream** slot = session->streams.begin; slot != session->streams.end; ++slot)
    {
        if (*slot == NULL)
            continue;
        ZelIceInstanceState* instance = static_cast<ZelIceInstanceState*>((*slot)->current.object);
        // Only instances with the session's present credentials count. After a renewal, those
        // still on the old ones are ignored, so numbering does not depend on them.
        if (!ZelStringEqual(&instance->localUfrag, &session->ufrag) ||
            !ZelStringEqual(&instance->localPassword, &session->password))
            continue;
        for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(instance); ++c)
        {
            ZelList<ZelIceLocalCandidate>* list = &instance->components.begin[c].localCandidates;
            for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
            {
                const ZelIceLocalCandidate* candidate = &n->element;
                if (candidate->state != ZEL_TRANSPORT_ADDRESS_STATE_VALID || candidate->addressIndex < 0 ||
                    !(candidate->address.flags & ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE) ||
                    candidate->address.addressType != ZEL_TRANSPORT_ADDRESS_TYPE_HOST)
                    continue;
                if (SameHost_(&candidate->address, address))
                {
                    *index = (uint32_t)candidate->addressIndex;
                    ZelMutexUnlock(&session->lock);
                    return ZEL_TRUE;
                }
                // With indexes 0 and 2 in use and no match, the answer is 3: gaps are not filled.
                // With no candidate at all it is 0.
                if ((uint32_t)candidate->addressIndex >= next)
                    next = (uint32_t)candidate->addressIndex + 1;
            }
        }
    }
    *index = next;
    ZelMutexUnlock(&session->lock);
    return ZEL_TRUE;
}

/* ---- blocking gathering and checking ---- */

/* One blocking call: the streams it started and waits for. Its streams' callbacks carry its number,
   not its address, and find it under the session's lock, so a report that comes after the call gave
   up, or a stream that leaves the session, touches nothing that is gone. */
typedef struct ZelIceSessionTracker
{
    uint64_t number;
    ZelSemaphore semaphore;
    ZelVector<ZelIceMediaStream*> pending; /* started, not reported yet */
    ZelBool started;                       /* every stream has been started */
    uint8_t result;
    struct ZelIceSessionTracker* next;
} ZelIceSessionTracker;

/* Under the lock. The last report after every start releases the waiter, which then needs the lock
   to take the tracker apart. */
static void ZelIceSessionTrackerReport_(ZelIceSessionTracker* tracker, ZelIceMediaStream* stream, ZelBool success)
{
    // A stream is reported at most once per tracker. A second report, or one from a stream this
    // call did not start, finds no entry and is ignored.
    ZelIceMediaStream** found = tracker->pending.begin;
    while (found != tracker->pending.end && *found != stream)
        ++found;
    if (found == tracker->pending.end)
        return;
    ZelVectorErase(&tracker->pending, found);
    // One failure is enough: nothing sets the result back to 1.
    if (!success)
        tracker->result = 0;
    // Before every stream has been started, an empty list means only that the early ones were
    // quick. DoPhase_ looks at the list itself when it sets started, so the semaphore is released
    // only if it is going to wait.
    if (tracker->started && ZelVectorSize(&tracker->pending) == 0)
        ZelSemaphoreRelease_(&tracker->semaphore);
}

// Goes through all blocking calls in progress, since gathering and checking calls may overlap;
// those that do not wait for the stream ignore the report.
static void ZelIceSessionTrackersForget_(ZelIceMultimediaSession* session, ZelIceMediaStream* stream)
{
    ZelMutexAssertHeld(&session->lock);
    for (ZelIceSessionTracker* t = session->trackers; t != NULL; t = t->next)
        ZelIceSessionTrackerReport_(t, stream, ZEL_FALSE);
}

static void ZelIceSessionTrackerDone_(ZelIceMediaStream* stream, ZelBool success, void* userData)
{
    // The stream's own session reference leads to the tracker list, so the callback's user data
    // needs to carry no more than the number.
    ZelIceMultimediaSession* session = Session_(&stream->session);
    const uint64_t number = (uint64_t)(uintptr_t)userData;
    ZelMutexHold hold(&session->lock);
    ZelIceSessionTracker* tracker = session->trackers;
    while (tracker != NULL && tracker->number != number)
        tracker = tracker->next;
    if (tracker == NULL)
        return;
    ZEL_TEST_HOOK("ZelIceSessionTrackerDone_");
    ZelIceSessionTrackerReport_(tracker, stream, success);
}

static void ZelIceSessionTrackerGatheringDone_(ZelIceMediaStream* stream, ZelBool complete, ZelBool success,
                                               const ZelSharedPtr*, void* userData)
{
    // Gathering also calls back before it is complete; only the final call counts as the stream's
    // report.
    if (complete)
        ZelIceSessionTrackerDone_(stream, success, userData);
}

static void ZelIceSessionTrackerCheckingDone_(ZelIceMediaStream* stream, ZelBool success, const ZelSharedPtr*,
                                              void* userData)
{
    ZelIceSessionTrackerDone_(stream, success, userData);
}

/* The first registered stream in the slots from *next up to end, pinned: its owner's destruct waits
   until the caller, which calls into it without the lock, unpins it. *next moves past it; NULL when
   there is none. */
static ZelIceMediaStream* NextRegisteredStream_(ZelIceMultimediaSession* session, size_t* next, size_t end)
{
    ZelMutexLock(&session->lock);
    ZelIceMediaStream* stream = NULL;
    size_t count = ZelVectorSize(&session->streams);
    // The size is read afresh on each call, so a stream added during a walk is still reached when
    // end allows it. Empty slots are stepped over.
    while (stream == NULL && *next < count && *next < end)
        stream = session->streams.begin[(*next)++];
    if (stream != NULL)
        ++stream->pins;
    ZelMutexUnlock(&session->lock);
    if (stream != NULL)
        ZEL_TEST_HOOK("NextRegisteredStream_");
    return stream;
}

static void UnpinStream_(ZelIceMultimediaSession* session, ZelIceMediaStream* stream)
{
    ZelMutexLock(&session->lock);
    // Everyone is woken because several streams may be leaving at once, each waiting on this one
    // condition for its own pins.
    if (--stream->pins == 0)
        ZelConditionNotifyAll(&session->unpinned);
    ZelMutexUnlock(&session->lock);
}

/* Stopping and nominating take the lock themselves and wait for callbacks that take it: each stream
   is called without it. */
static void ForEachRegisteredStream_(ZelIceMultimediaSession* session,
                                     ZelBool (*action)(ZelIceMediaStream*, const ZelSharedPtr*), size_t end)
{
    size_t next = 0;
    for (ZelIceMediaStream* s; (s = NextRegisteredStream_(session, &next, end)) != NULL;)
    {
        // The result is ignored: a stream with nothing to stop or nominate must not keep the
        // others from their turn.
        action(s, NULL);
        UnpinStream_(session, s);
    }
}

// Ending gathering on each stream makes its completion callback report to the tracker, and that is
// what wakes the blocked caller.
static void ZelIceMultimediaSessionGatheringTimeLimit_(ZelTimer*, void* data)
{
    ForEachRegisteredStream_(static_cast<ZelIceMultimediaSession*>(data), ZelIceMediaStreamStopAddressGathering,
                             SIZE_MAX);
}

// At the limit the succeeded pairs are nominated instead of the checks being broken off, so that
// what was found by then can still be used.
static void ZelIceMultimediaSessionCheckingTimeLimit_(ZelTimer*, void* data)
{
    ForEachRegisteredStream_(static_cast<ZelIceMultimediaSession*>(data), ZelIceMediaStreamNominate, SIZE_MAX);
}

/* Starts the phase on every stream and waits until each has ended it, or until the time limit ends
   it for them. */
static ZelBool DoPhase_(const ZelSharedPtr* handle, ZelTime timeLimit, ZelBool checking)
{
    ZelIceMultimediaSession* session = Session_(handle);
    ZelIceSessionTracker tracker;
    if (ZelSemaphoreConstruct(&tracker.semaphore, 0) == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct tracker");
        return ZEL_FALSE;
    }
    ZelVectorConstructDefault(&tracker.pending, session->allocator);
    tracker.started = ZEL_FALSE;
    tracker.result = 1;
    // INT64_MAX stands for no limit, and no timer is made for it.
    ZelBool limited = timeLimit != INT64_MAX;
    ZelTimer timer;
    // Made before any stream starts, so that a failure here has no started phase to undo.
    if (limited && ZelTimerConstruct(&timer,
                                     checking ? ZelIceMultimediaSessionCheckingTimeLimit_
                                              : ZelIceMultimediaSessionGatheringTimeLimit_,
                                     session, session->timerManager) == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct timer");
        ZelVectorDestruct(&tracker.pending);
        ZelSemaphoreDestruct(&tracker.semaphore);
        return ZEL_FALSE;
    }
    ZelMutexLock(&session->lock);
    // Numbers only go up, so a late callback from an earlier call cannot be taken for one of this
    // call's.
    tracker.number = ++session->trackerNumbers;
    tracker.next = session->trackers;
    session->trackers = &tracker;
    ZelMutexUnlock(&session->lock);
    void* userData = (void*)(uintptr_t)tracker.number;
    ZelBool ok = ZEL_TRUE, any = ZEL_FALSE;
    size_t next = 0;
    for (ZelIceMediaStream* s; ok && (s = NextRegisteredStream_(session, &next, SIZE_MAX)) != NULL;)
    {
        any = ZEL_TRUE;
        /* Waited for before it starts: its report may come before the start returns. */
        ZelMutexLock(&session->lock);
        ok = ZelVectorPushBack(&tracker.pending, &s);
        ZelMutexUnlock(&session->lock);
        uint8_t complete = 0;
        // When the stream could not be added to the pending list it is not started either, because
        // its report would be lost.
        ok = ok && (checking ? ZelIceMediaStreamStartConnectivityChecking(s, NULL, ZelIceSessionTrackerCheckingDone_,
                                                                          userData)
                             : ZelIceMediaStreamStartAddressGathering(s, NULL, ZelIceSessionTrackerGatheringDone_,
                                                                      userData, &complete));
        /* A start that found gathering complete calls no callback: it counts here. */
        if (ok && complete)
        {
            ZelMutexLock(&session->lock);
            ZelIceSessionTrackerReport_(&tracker, s, ZEL_TRUE);
            ZelMutexUnlock(&session->lock);
        }
        UnpinStream_(session, s);
    }
    if (!ok)
    {
        ZEL_TEST_HOOK("DoPhase_");
        /* The streams before the one that failed, as far as they are still there. */
        size_t again = 0;
        // next is already past the failed stream, so next - 1 leaves it out. If slot 1 of three
        // fails, next is 2 and only slot 0 is stopped. The reports that follow do not matter,
        // since the call returns false anyway.
        for (ZelIceMediaStream* s; (s = NextRegisteredStream_(session, &again, next - 1)) != NULL;)
        {
            if (checking)
                ZelIceMediaStreamStopConnectivityChecking(s, NULL);
            else
                ZelIceMediaStreamStopAddressGathering(s, NULL);
            UnpinStream_(session, s);
        }
    }
    else if (any)
    {
        ZelMutexLock(&session->lock);
        // Set under the same lock as the look at the pending list. Either all reports are in and
        // there is no wait, or the last one is still to come and will release the semaphore.
        tracker.started = ZEL_TRUE;
        ZelBool reported = ZelVectorSize(&tracker.pending) == 0;
        ZelMutexUnlock(&session->lock);
        // The limit runs from the moment all streams have started. If the timer does not start,
        // the limit's work is done at once, as the wait below would otherwise have no bound.
        if (limited && !ZelTimerStart(&timer, timeLimit))
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not start timer");
            (checking ? ZelIceMultimediaSessionCheckingTimeLimit_
                      : ZelIceMultimediaSessionGatheringTimeLimit_)(&timer, session);
        }
        if (!reported)
            ZelSemaphoreWait(&tracker.semaphore);
    }
    // Done without the lock, which the timer's callback takes for every stream it visits.
    if (limited)
        ZelTimerDestruct(&timer);
    ZelMutexLock(&session->lock);
    // Other blocking calls may have put their trackers in front since, so this one is searched
    // for. Once it is unlinked, a late callback finds no such number and leaves this stack frame
    // alone.
    for (ZelIceSessionTracker** t = &session->trackers; *t != NULL; t = &(*t)->next)
        if (*t == &tracker)
        {
            *t = tracker.next;
            break;
        }
    // Read under the lock, which the last reporter may still have held when it released the
    // semaphore. A session without any stream gives false, since no phase took place.
    ZelBool result = ok && any && tracker.result;
    ZelMutexUnlock(&session->lock);
    ZelVectorDestruct(&tracker.pending);
    ZelSemaphoreDestruct(&tracker.semaphore);
    return result;
}

// Blocks until gathering has ended on every stream. True only if there was a stream, all of them
// started and none reported a failure.
ZelBool ZelIceMultimediaSessionDoAddressGathering(const ZelSharedPtr* session, ZelTime timeLimit)
{
    return DoPhase_(session, timeLimit, ZEL_FALSE);
}

// Blocks in the same way for the checks; a stream removed meanwhile counts as a failure.
ZelBool ZelIceMultimediaSessionDoConnectivityChecking(const ZelSharedPtr* session, ZelTime timeLimit)
{
    return DoPhase_(session, timeLimit, ZEL_TRUE);
}
