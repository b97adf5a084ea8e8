/*
 * Creates, shares and tears down the object behind a QuiloEndpoint handle, and keeps its codec
 * preferences, options and asynchronous worker. The handle is a shared pointer that exists before
 * the parts are built, because lower layers are given a weak pointer made from it. A callback
 * turns that weak pointer into a counted reference and gives it back through
 * QuiloEndpointReleaseFromCallback_. QuiloEndpointDestruct reads both counts to decide whether it
 * must stop the callbacks itself, and the last reference to go runs QuiloEndpointImplDestruct
 * through the deleter.
 */
#include "api/QuiloEndpoint.h"
#include "Zel/Os/ZelTestHook.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelH264Profile.h"
#include "api/QuiloClient.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloCodec.h"
#include "api/QuiloNetworkInterface.h"
#include "api/QuiloUser.h"
#include "api/QuiloVideoSourceInfo.h"
#include "Zel/Client/ZelResourceManagerOperations.h"
#include "codecs/plugins/ZelCodecPlugIns.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

/* NULL for a handle that holds no endpoint, as in every file of the endpoint: its public calls then
   report their failure instead of crashing. */
static QuiloEndpointImpl* Impl_(const QuiloEndpoint* endpoint)
{
    return endpoint ? static_cast<QuiloEndpointImpl*>(endpoint->object) : NULL;
}

// Points into the endpoint itself, so the handle must hold one and the result lasts no longer than
// it does.
ZelWeakPtr* QuiloEndpointGetWeakRef_(QuiloEndpoint* endpoint)
{
    return &Impl_(endpoint)->weakSelf;
}

/* ---- codec preference lists ---- */

static ZelBool QuiloEndpointAddVideoCodec_(ZelVector<ZelSharedPtr>* list, const char* name,
                                           const ZelMediaEncoderOps* encoder,
                                           const ZelMediaDecoderOps* decoder, int32_t profile,
                                           ZelAllocator* allocator)
{
    ZelVector<ZelStringPair> parameters;
    ZelVectorConstructDefault(&parameters, allocator);
    ZelBool ok = ZEL_TRUE;
    // A negative profile means that the codec has none: preVP9 and VP8 pass -1 and get an empty
    // parameter list, while the H264 entries get "profile" and "level".
    if (profile >= 0)
    {
        // Sixteen characters are enough for any 32-bit unsigned value: the largest, 4294967295,
        // takes ten digits and the closing zero.
        char profileText[16], levelText[16];
        snprintf(profileText, sizeof(profileText), "%u", (unsigned)profile);
        snprintf(levelText, sizeof(levelText), "%u", ZelH264GetLevelIdc());
        ZelStringPair pair;
        ok = ZelStringPairConstructCStr(&pair, "profile", profileText, allocator) != NULL;
        if (ok)
        {
            // The list keeps its own copy of the pair, so the local one is destructed whatever the
            // push returned.
            ok = ZelVectorPushBack(&parameters, &pair);
            ZelStringPairDestruct(&pair);
        }
        // The assignment inside the condition is intended: a level pair that cannot be built also
        // sets ok to false, and there is then no pair to destruct.
        if (ok && (ok = ZelStringPairConstructCStr(&pair, "level", levelText, allocator) != NULL))
        {
            ok = ZelVectorPushBack(&parameters, &pair);
            ZelStringPairDestruct(&pair);
        }
    }
    QuiloVideoCodec codec;
    ok = ok &&
         QuiloVideoCodecConstruct(&codec, name, encoder, NULL, decoder, NULL, &parameters, 90000, allocator);
    // Released before ok is looked at, so that both outcomes free the parameters.
    ZelVectorDestruct(&parameters);
    if (!ok)
        return ZEL_FALSE;
    // A codec is a shared pointer. The list takes a reference of its own and the local one is
    // dropped next, so after a failed push the codec is gone as well.
    ok = ZelVector_QuiloVideoCodecPushBack(list, &codec);
    ZelSharedPtrDestruct(&codec);
    return ok;
}

ZelBool QuiloEndpointAddH264SvcCodec_(ZelVector<ZelSharedPtr>* list, ZelAllocator* allocator)
{
    return QuiloEndpointAddVideoCodec_(list, "H264-SVC", ZelH264SvcEncoderPlugInGetOps(),
                                       ZelH264SvcDecoderPlugInGetOps(),
                                       (int32_t)ZelH264GetSvcProfileIdc(), allocator);
}

ZelBool QuiloEndpointAddPreVp9Codec_(ZelVector<ZelSharedPtr>* list, ZelAllocator* allocator)
{
    return QuiloEndpointAddVideoCodec_(list, "preVP9", ZelVp9SvcEncoderPlugInGetOps(),
                                       ZelVp9SvcDecoderPlugInGetOps(), -1, allocator);
}

ZelBool QuiloEndpointAddVp8Codec_(ZelVector<ZelSharedPtr>* list, ZelAllocator* allocator)
{
    return QuiloEndpointAddVideoCodec_(list, "VP8", ZelVp8EncoderPlugInGetOps(), ZelVp8DecoderPlugInGetOps(),
                                       -1, allocator);
}

// Runs on the same encoder and decoder plug-ins as H264-SVC; the entries differ in their name and
// in the profile they state.
ZelBool QuiloEndpointAddH264Codec_(ZelVector<ZelSharedPtr>* list, ZelAllocator* allocator)
{
    return QuiloEndpointAddVideoCodec_(list, "H264", ZelH264SvcEncoderPlugInGetOps(),
                                       ZelH264SvcDecoderPlugInGetOps(), (int32_t)ZelH264GetAvcProfileIdc(),
                                       allocator);
}

// The audio counterpart of the video helper, with the same ownership. redundancy may be null;
// otherwise it names the codec that this one is to be paired with.
static ZelBool QuiloEndpointAddAudioCodec_(ZelVector<ZelSharedPtr>* list, const char* name,
                                           const ZelMediaEncoderOps* encoder,
                                           const ZelMediaDecoderOps* decoder, uint32_t clockRate,
                                           uint32_t channels, const QuiloAudioCodec* redundancy,
                                           ZelAllocator* allocator)
{
    QuiloAudioCodec codec;
    if (!QuiloAudioCodecConstruct(&codec, name, encoder, NULL, decoder, NULL, clockRate, channels, redundancy,
                                  allocator))
        return ZEL_FALSE;
    ZelBool ok = ZelVector_QuiloAudioCodecPushBack(list, &codec);
    ZelSharedPtrDestruct(&codec);
    return ok;
}

ZelBool QuiloEndpointAddOpusCodec_(ZelVector<ZelSharedPtr>* list, uint32_t clockRate, uint32_t channels,
                                   ZelAllocator* allocator)
{
    return QuiloEndpointAddAudioCodec_(list, "OPUS", ZelOpusEncoderPlugInGetOps(),
                                       ZelOpusDecoderPlugInGetOps(), clockRate, channels, NULL, allocator);
}

ZelBool QuiloEndpointAddSpeexRedCodec_(ZelVector<ZelSharedPtr>* list, uint32_t clockRate, uint32_t channels,
                                       ZelAllocator* allocator)
{
    // The RED codec is built first because the SPEEX codec is constructed with it. It does not
    // become a list entry of its own, and the local reference is dropped once SPEEX has been made.
    QuiloAudioCodec red;
    if (!QuiloAudioCodecConstruct(&red, "RED", ZelRedEncoderPlugInGetOps(), NULL, ZelRedDecoderPlugInGetOps(),
                                  NULL, clockRate, channels, NULL, allocator))
        return ZEL_FALSE;
    ZelBool ok =
        QuiloEndpointAddAudioCodec_(list, "SPEEX", ZelSpeexEncoderPlugInGetOps(),
                                    ZelSpeexDecoderPlugInGetOps(), clockRate, channels, &red, allocator);
    ZelSharedPtrDestruct(&red);
    return ok;
}

ZelBool QuiloEndpointAddSpeexCodec_(ZelVector<ZelSharedPtr>* list, uint32_t clockRate, uint32_t channels,
                                    ZelAllocator* allocator)
{
    return QuiloEndpointAddAudioCodec_(list, "SPEEX", ZelSpeexEncoderPlugInGetOps(),
                                       ZelSpeexDecoderPlugInGetOps(), clockRate, channels, NULL, allocator);
}

ZelBool QuiloEndpointAddPcmuCodec_(ZelVector<ZelSharedPtr>* list, ZelAllocator* allocator)
{
    return QuiloEndpointAddAudioCodec_(list, "PCMU", ZelPcmuEncoderPlugInGetOps(),
                                       ZelPcmuDecoderPlugInGetOps(), 8000, 1, NULL, allocator);
}

// Appends four video and seven audio entries and clears nothing, so it expects empty lists. The
// order of the calls is the order in the lists. The results are not looked at: a codec that cannot
// be added is absent and the others still follow.
void QuiloEndpointBuildCodecLists_(ZelVector<ZelSharedPtr>* videoCodecs, ZelVector<ZelSharedPtr>* audioCodecs,
                                   ZelAllocator* a)
{
    QuiloEndpointAddH264SvcCodec_(videoCodecs, a);
    QuiloEndpointAddPreVp9Codec_(videoCodecs, a);
    QuiloEndpointAddVp8Codec_(videoCodecs, a);
    QuiloEndpointAddH264Codec_(videoCodecs, a);
    QuiloEndpointAddOpusCodec_(audioCodecs, 48000, 2, a);
    QuiloEndpointAddOpusCodec_(audioCodecs, 48000, 1, a);
    QuiloEndpointAddSpeexRedCodec_(audioCodecs, 32000, 1, a);
    QuiloEndpointAddSpeexCodec_(audioCodecs, 32000, 1, a);
    QuiloEndpointAddSpeexRedCodec_(audioCodecs, 16000, 1, a);
    QuiloEndpointAddSpeexCodec_(audioCodecs, 16000, 1, a);
    QuiloEndpointAddPcmuCodec_(audioCodecs, a);
}

/* ---- life ---- */

/* What a default camera could be encoded at on this machine with the whole processor; a failure
   leaves 0, which the statistics report as is. */
static void QuiloEndpointComputeMaxEncodePixelRate_(QuiloEndpointImpl* impl, ZelAllocator* allocator)
{
    ZelVideoSourceConstraints source;
    if (QuiloVideoSourceInfoConstructDefault(&source, allocator) == NULL)
        return;
    ZelVideoSourceConfiguration encode;
    if (QuiloVideoEncodeInfoConstructDefault(&encode, allocator) != NULL)
    {
        ZelResourceManagerConfig config;
        ZelResourceManagerConfigConstructDefault(&config);
        // Stays 0 unless the computation fills it in, which is how a failure arrives in the
        // statistics.
        uint64_t rate = 0;
        ZelResourceManagerComputeMaxEncodePixelRate(&encode, &source, &config, 100.0f, &rate, allocator);
        impl->maxEncodePixelRateInitial = rate;
        ZelVideoSourceConfigurationDestruct(&encode);
    }
    ZelVideoSourceConstraintsDestruct(&source);
}

// The filter is first tried on a listener made for the purpose, so an invalid text is refused
// before the real listener has been touched. The same text is then applied to the real one.
ZelBool QuiloEndpointApplyFilter_(ZelLogListener* listener, const char* filter)
{
    ZelLogListener scratch;
    ZelLogListenerConstruct(&scratch, NULL, NULL, ZelAllocatorGetDefault());
    ZelBool valid = ZelLogListenerApplyFilter(&scratch, filter, ZEL_FALSE);
    ZelLogListenerDestruct(&scratch);
    return valid && ZelLogListenerApplyFilter(listener, filter, ZEL_FALSE);
}

// Three steps in this order: the parts built by hand, the C++ members through the destructor, then
// the block with the allocator it came from. As QuiloEndpointImplDestruct returns at once while
// constructed is 0, the deleter also serves an endpoint that was never finished.
static void QuiloEndpointImplDeleter_(void* object, ZelAllocator* allocator)
{
    QuiloEndpointImpl* impl = static_cast<QuiloEndpointImpl*>(object);
    QuiloEndpointImplDestruct(impl);
    impl->~QuiloEndpointImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
}

static QuiloEndpoint* QuiloEndpointConstructSharedPtr_(QuiloEndpoint* endpoint, QuiloEndpointImpl* impl,
                                                       ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(endpoint, impl, QuiloEndpointImplDeleter_, allocator);
}

// A successful QuiloClientInitialize is matched by one QuiloClientUninitialize: here on a failure,
// or at the end of QuiloEndpointImplDestruct for an endpoint that was completed. On failure null
// comes back.
QuiloEndpoint* QuiloEndpointConstruct(QuiloEndpoint* endpoint, const void* viewId,
                                      QuiloLocalRendererViewStyle viewStyle, uint32_t remoteParticipants,
                                      const char* consoleLogFilter, const char* fileLogFilter,
                                      const char* logFileName, ZelAllocator* allocator)
{
    if (!endpoint || !allocator)
        return NULL;
    if (!QuiloClientInitialize())
        return NULL;
    void* block = ZelAllocatorAllocate(allocator, sizeof(QuiloEndpointImpl));
    if (!block)
    {
        QuiloClientUninitialize();
        return NULL;
    }
    QuiloEndpointImpl* impl = new (block) QuiloEndpointImpl;
    // Must be set before the shared pointer exists, because from then on the deleter may run, and
    // it reads this flag to tell whether there are parts to tear down.
    impl->constructed = 0;
    if (!QuiloEndpointConstructSharedPtr_(endpoint, impl, allocator))
    {
        // Without a shared pointer nobody else will run the deleter, so it is called by hand to
        // free the block.
        QuiloEndpointImplDeleter_(impl, allocator);
        QuiloClientUninitialize();
        return NULL;
    }
    if (!QuiloEndpointImplConstructAfterSharedPtr(impl, endpoint, viewId, viewStyle, remoteParticipants,
                                                  consoleLogFilter, fileLogFilter, logFileName, allocator))
    {
        // The construction has already undone its own parts and constructed is still 0, so the
        // deleter has only the block left to free. For the same reason the client is uninitialized
        // here and not by the teardown.
        ZelSharedPtrDestruct(endpoint);
        QuiloClientUninitialize();
        return NULL;
    }
    return endpoint;
}

/* A callback's reference and its count change together under this lock, and the destruct reads
   both under it: a callback seen between the two would pass for another holder, and the endpoint's
   last release would then run on that callback's thread after QuiloEndpointDestruct returned. Only
   counts change under it: the teardown never runs with it held. */
static std::mutex gCallbackReferencesLock_;

// Turns a weak pointer into a reference for the length of a callback. Null means that the endpoint
// is already gone and there is nothing to give back; any other result has to be returned through
// QuiloEndpointReleaseFromCallback_, which lowers both counts again.
QuiloEndpoint* QuiloEndpointLockForCallback_(QuiloEndpoint* endpoint, const ZelWeakPtr* weakSelf)
{
    std::lock_guard<std::mutex> hold(gCallbackReferencesLock_);
    if (!ZelSharedPtrConstructFromWeakPtr(endpoint, weakSelf))
        return NULL;
    Impl_(endpoint)->callbackReferences++;
    return endpoint;
}

/* Teardowns handed off by callbacks: each may end with the engine's stop, and everything it touched
   up to its very end is the engine's, so the next start waits for them. */
static std::mutex gReleasesLock_;
/* Never destroyed: a release thread may still be leaving it as the process exits. */
static std::condition_variable& gReleasesDone_ = *new std::condition_variable;
// Teardowns handed off and not yet finished; read and changed only under gReleasesLock_.
static int32_t gReleasesPending_ = 0;

/* Gives up the reference unless it is the last one, which is left in place. */
static ZelBool ReleaseUnlessLast_(QuiloEndpoint* endpoint)
{
    std::atomic<int32_t>* useCount = &endpoint->refCount->useCount;
    int32_t count = useCount->load(std::memory_order_acquire);
    // A failed exchange reloads count, so the test is made again on the new value. With a count of
    // 3 it becomes 2 and the handle is emptied; if others let go meanwhile and it reads 1, the
    // loop ends and the caller still holds the last reference.
    while (count > 1)
        if (useCount->compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
        {
            *endpoint = ZelSharedPtr{};
            return ZEL_TRUE;
        }
    return ZEL_FALSE;
}

// Ends what QuiloEndpointLockForCallback_ began. While others hold the endpoint only the counts
// change, and the callback returns at once; the last reference is moved to a new thread.
void QuiloEndpointReleaseFromCallback_(QuiloEndpoint* endpoint)
{
    {
        std::lock_guard<std::mutex> hold(gCallbackReferencesLock_);
        Impl_(endpoint)->callbackReferences--;
        if (ReleaseUnlessLast_(endpoint))
            return;
    }
    /* The last reference: the teardown stops the lower layer whose callback this is, waits for it
       and may stop the whole engine, so it runs on a thread of its own. */
    QuiloEndpoint last = *endpoint;
    *endpoint = ZelSharedPtr{};
    {
        // Counted before the thread is started: a start that waits in QuiloEndpointAwaitReleases_
        // between the two would otherwise see no teardown pending.
        std::lock_guard<std::mutex> hold(gReleasesLock_);
        ++gReleasesPending_;
    }
    // The std::thread constructor throws std::system_error when no thread can be started.
    try
    {
        // The reference moves rather than being copied: last is captured byte for byte and the
        // caller's handle is already empty, so the use count is unchanged. The lambda is mutable
        // because the destruct needs a pointer it may write through. gReleasesLock_ is taken only
        // after the destruct, so the teardown runs without it.
        std::thread([last]() mutable {
            ZelSharedPtrDestruct(&last);
            std::lock_guard<std::mutex> hold(gReleasesLock_);
            if (--gReleasesPending_ == 0)
                gReleasesDone_.notify_all();
        }).detach();
        return;
    }
    catch (const std::system_error&)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "QuiloEndpointReleaseFromCallback_ no thread: released here");
    }
    *endpoint = last;
    // With no thread to be had, the reference goes back into the handle and the teardown runs on
    // the callback's own thread. The pending count still has to come down, or the next wait would
    // never end.
    ZelSharedPtrDestruct(endpoint);
    std::lock_guard<std::mutex> hold(gReleasesLock_);
    if (--gReleasesPending_ == 0)
        gReleasesDone_.notify_all();
}

// Returns at once when nothing is pending. The predicate is tested again on each wake, so a
// spurious one does no harm. A handed-off teardown must not call this itself: it is still counted
// and would wait for its own end.
void QuiloEndpointAwaitReleases_(void)
{
    std::unique_lock<std::mutex> hold(gReleasesLock_);
    gReleasesDone_.wait(hold, [] { return gReleasesPending_ == 0; });
}

// Called by QuiloEndpointDestruct between its decision and what follows from it; null means that
// there is nothing to call. Atomic, so that it can be set while an endpoint is being destructed on
// another thread.
static std::atomic<void (*)(ZelBool)> gDestructPause_{nullptr};

void QuiloEndpointSetDestructPause_(void (*pause)(ZelBool stopping))
{
    gDestructPause_ = pause;
}

// Marks a named point of the teardown for the test hook. The cast to void keeps the parameter used
// should the macro drop its argument.
void QuiloEndpointDestructStep_(const char* name)
{
    ZEL_TEST_HOOK(name);
    (void)name;
}

void QuiloEndpointDestruct(QuiloEndpoint* endpoint)
{
    /* A user let go inside one of its reports goes on a thread of its own and holds the endpoint
       until it has gone: counted first, that holder would keep the engine running after this call
       has returned, and the process may exit next. */
    QuiloUserAwaitReleases_();
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return;
    /* When only callbacks of the lower layers hold the endpoint besides the caller, stop them first
       (each stop waits for a call in flight): otherwise the last reference would go on one of their
       threads, and the engine would stop there after this call has returned. Another holder gives
       its reference up in the same step as it reads the counts: two handles released at once would
       otherwise each count the other, and neither would stop the callbacks. */
    ZelBool onlyCallbacksBesides;
    {
        std::lock_guard<std::mutex> hold(gCallbackReferencesLock_);
        // With a use count of 3 and 2 callback references, 1 is left, the caller's own, and this
        // call goes on to stop the callbacks. With 3 and 1, another handle exists: the count drops
        // to 2, this handle is emptied and the result is false. If the release finds that it holds
        // the last reference after all, the result is true as well.
        onlyCallbacksBesides = endpoint->refCount->useCount.load() - impl->callbackReferences.load() <= 1 ||
                               !ReleaseUnlessLast_(endpoint);
    }
    // Called after the lock is gone, so that a pause here does not hold up callbacks taking or
    // returning their references.
    if (void (*pause)(ZelBool) = gDestructPause_.load())
        pause(onlyCallbacksBesides);
    // ReleaseUnlessLast_ has already given up the reference and emptied the handle; the remaining
    // holder does the rest.
    if (!onlyCallbacksBesides)
        return;
    // Stopping comes before the handle's reference is released below, so that callbacks still
    // running can finish and return theirs first. The interface manager is stopped again in the
    // teardown, which then finds it stopped already.
    if (impl->constructed)
    {
        ZelNetworkInterfaceManagerStop(&impl->networkInterfaceManager);
        QuiloEndpointImplStopDetection_(impl);
        if (impl->logListenerRegistered)
        {
            ZelLogRemoveListener(&impl->logListener.listener);
            ZelLogListenerDestruct(&impl->logListener.listener);
            // Tells QuiloEndpointImplDestruct that the listener is gone, so that it is not removed
            // and destructed a second time.
            impl->logListenerRegistered = 0;
        }
    }
    /* Cleared, so that a later call on the same handle finds no endpoint. */
    ZelSharedPtrClear(endpoint);
}

// Builds the parts in a fixed order and returns null after undoing them in reverse. Each goto
// names the label at which the parts built so far begin to be released, so a step put in between
// needs its own release at the matching place below. The shared pointer must exist already, as the
// weak self is made from it.
QuiloEndpointImpl*
QuiloEndpointImplConstructAfterSharedPtr(QuiloEndpointImpl* impl, QuiloEndpoint* endpoint, const void* viewId,
                                         QuiloLocalRendererViewStyle viewStyle, uint32_t remoteParticipants,
                                         const char* consoleLogFilter, const char* fileLogFilter,
                                         const char* logFileName, ZelAllocator* allocator)
{
    /* Zero before any lower layer has the weak self: the interface manager's first report can run
       while the construction goes on, and a reset under it would leave the count one short for good,
       the destructs then counting a holder that is not there. */
    impl->callbackReferences = 0;
    // Declared ahead of the first goto because C++ does not allow a jump past the initialization
    // of a variable still in scope at the label. The block around json near the end keeps that
    // variable out of the labels' scope.
    ZelNetworkInterfaceManager* interfaceManager = NULL; /* once built, undone with the managers */
    ZelWeakPtrConstructFromSharedPtr(&impl->weakSelf, endpoint);
    impl->allocator = allocator;
    impl->userData = NULL;
    if (!ZelCallbackGuardConstruct(&impl->logListenerGuard, allocator))
    {
        ZelWeakPtrDestruct(&impl->weakSelf);
        return NULL;
    }
    impl->onLog = NULL;
    if (!ZelLogConsoleConstruct(&impl->consoleLogger, allocator))
        goto failGuard;
    // The environment is applied first, so a filter passed by the caller comes after it.
    ZelLogConsoleConfigureFromEnvironment(&impl->consoleLogger);
    if (consoleLogFilter &&
        !QuiloEndpointApplyFilter_(ZelLogConsoleGetListener(&impl->consoleLogger), consoleLogFilter))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Invalid console log filter");
        // The console listener has not been added yet, so this label lies below the line that
        // removes it.
        goto failConsole;
    }
    ZelLogAddListener(ZelLogConsoleGetListener(&impl->consoleLogger));
    // Both flags are cleared before the file logger is tried, since the failure path and the
    // teardown read them to learn what there is to undo.
    impl->fileLoggerEnabled = 0;
    impl->logListenerRegistered = 0;
    /* The client runs without its file log rather than not at all. */
    if (fileLogFilter && fileLogFilter[0] && !QuiloEndpointEnableFileLogger_(impl, logFileName, fileLogFilter))
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Running without the file log");
    impl->debugLogServerRunning = 0;
    impl->debugEnabled = 0;
    impl->connectStartTime = 0;
    impl->loginCompleteTime = 0;
    impl->roomEnteredTime = 0;
    impl->mediaRouteAcquiredTime = 0;
    impl->mediaEnabledTime = 0;
    // A failure here shares its label with later ones, so QuiloEndpointImplDestructDevices_ also
    // runs after a device construction that stopped part way. The managers below are handled
    // alike.
    if (!QuiloEndpointImplConstructDevices_(impl))
        goto failDevices;
    /* Without a composite renderer the endpoint still works: views can be assigned one by one. */
    QuiloEndpointSetCompositeRenderer_(impl, endpoint, viewId, viewStyle, remoteParticipants);
    if (!ZelStringConstructDefault(&impl->id, allocator))
        goto failDevices;
    if (!ZelStringConstructDefault(&impl->applicationTag, allocator))
        goto failId;
    if (!QuiloClientGetEndpointId(&impl->id))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Failed to get endpoint id");
        goto failTag;
    }
    if (!QuiloEndpointImplConstructManagers_(impl))
        goto failManagers;
    if (!ZelNetworkInterfaceManagerConstruct(&impl->networkInterfaceManager, allocator))
        goto failManagers;
    // From here a failure hands the manager over to be undone with the others; before this line
    // the null told QuiloEndpointImplDestructManagers_ that there was none.
    interfaceManager = &impl->networkInterfaceManager;
    /* Interfaces that are down or have no address yet are reported too: the application hears
       them come and go. */
    ZelNetworkInterfaceManagerSetOnlyActiveChanges(&impl->networkInterfaceManager, 0);
    ZelNetworkInterfaceManagerSetDelayLinkLocalChanges(&impl->networkInterfaceManager, 0);
    // Reports can arrive from this line on, while the parts below are still unbuilt, so what the
    // callback touches must be ready above it.
    if (!ZelNetworkInterfaceManagerStart(&impl->networkInterfaceManager,
                                         QuiloEndpointOnNetworkInterfacesChanged_, &impl->weakSelf))
        goto failManagers;
    ZelVectorConstructDefault(&impl->videoCodecs, allocator);
    ZelVectorConstructDefault(&impl->audioCodecs, allocator);
    if (!ZelMutexConstruct(&impl->codecLock))
        goto failStarted;
    QuiloEndpointBuildCodecLists_(&impl->videoCodecs, &impl->audioCodecs, impl->allocator);
    // Null marks a tone that has not been made; the teardown frees only the others.
    for (ZelAudioFrame*& tone : impl->tones)
        tone = NULL;
    if (!ZelMutexConstruct(&impl->toneLock))
        goto failCodecs;
    if (!QuiloAsyncWorkerConstruct(&impl->asyncWorker, 1, 1000, allocator))
        goto failToneLock;
    QuiloEndpointStatsConstruct(&impl->stats, allocator);
    if (!ZelStringConstructDefault(&impl->statsJson, allocator))
        goto failStats;
    if (!ZelMutexConstruct(&impl->asyncLock))
        goto failStatsJson;
    impl->disabled = 0;
    impl->cpuTradeOffProfile = QUILO_ENDPOINTTRADEOFFPROFILE_Medium;
    // Set before the computation, which returns early without writing the field when it cannot
    // describe a camera.
    impl->maxEncodePixelRateInitial = 0;
    QuiloEndpointComputeMaxEncodePixelRate_(impl, allocator);
    // Set once no step can fail any more. From here the deleter performs the whole teardown,
    // including the release of the client.
    impl->constructed = 1;
    {
        /* The text is the message itself, never a format: it holds names from outside. */
        const ZelString* json = QuiloEndpointGetStatsJson(endpoint);
        ZelLogPrint(ZEL_LOGLEVEL_INFO, QuiloClientGetLogCategory(), __FILE__, __LINE__,
                    "QuiloEndpointImplConstructAfterSharedPtr", json != NULL ? ZelStringCStr(json) : "");
    }
    return impl;

failStatsJson:
    ZelStringDestruct(&impl->statsJson);
// Two releases under one label: the statistics have no failure of their own, so whoever arrives
// here has both them and the worker. A worker that could not be built enters at the next label
// instead.
failStats:
    QuiloEndpointStatsDestruct(&impl->stats);
    ZelSharedPtrDestruct(&impl->asyncWorker);
failToneLock:
    ZelMutexDestruct(&impl->toneLock);
failCodecs:
    ZelMutexDestruct(&impl->codecLock);
failStarted:
    ZelVectorDestruct(&impl->audioCodecs);
    ZelVectorDestruct(&impl->videoCodecs);
    // Stopped before the managers are destructed, so that no report runs into them.
    ZelNetworkInterfaceManagerStop(&impl->networkInterfaceManager);
failManagers:
    QuiloEndpointImplDestructManagers_(impl, interfaceManager, ZEL_TRUE);
failTag:
    ZelStringDestruct(&impl->applicationTag);
failId:
    ZelStringDestruct(&impl->id);
failDevices:
    /* Also the composite renderer, when it was bound. */
    QuiloEndpointImplDestructDevices_(impl);
    // The file log is optional, so its flag decides here, where the other parts are known from the
    // label.
    if (impl->fileLoggerEnabled)
    {
        ZelLogRemoveListener(ZelLogFileGetListener(&impl->fileLogger));
        ZelLogFileDestruct(&impl->fileLogger);
        impl->fileLoggerEnabled = 0;
    }
    // Nearly last, so that the steps above can still write to the console.
    ZelLogRemoveListener(ZelLogConsoleGetListener(&impl->consoleLogger));
failConsole:
    ZelLogConsoleDestruct(&impl->consoleLogger);
failGuard:
    ZelCallbackGuardDestruct(&impl->logListenerGuard);
    ZelWeakPtrDestruct(&impl->weakSelf);
    return NULL;
}

// Runs from the deleter when the last reference is gone. The threads that could still use the
// parts are stopped before those parts are destructed: the worker first, then the devices and the
// interface manager. The loggers go near the end so that the steps before them can be logged.
void QuiloEndpointImplDestruct(QuiloEndpointImpl* impl)
{
    // An endpoint that was never completed has already been undone by its construction.
    if (!impl->constructed)
        return;
    ZelLogPrint(ZEL_LOGLEVEL_INFO, QuiloClientGetLogCategory(), __FILE__, __LINE__,
                "QuiloEndpointImplDestruct", "QuiloEndpointDestruct");
    // After QuiloEndpointDisable the worker has been moved out and released there.
    if (!impl->disabled)
        ZelSharedPtrDestruct(&impl->asyncWorker);
    ZelMutexDestruct(&impl->asyncLock);
    ZelStringDestruct(&impl->statsJson);
    QuiloEndpointStatsDestruct(&impl->stats);
    QuiloEndpointImplStopDevices_(impl);
    /* Waits while a report runs on the manager's thread. */
    ZelNetworkInterfaceManagerStop(&impl->networkInterfaceManager);
    // A tone is a shared pointer in a block of its own: first the reference is dropped, then the
    // block that held it is freed.
    for (ZelAudioFrame*& tone : impl->tones)
    {
        if (tone)
        {
            ZelSharedPtrDestruct(tone);
            ZelAllocatorDeallocate(impl->allocator, tone, sizeof(*tone));
            tone = NULL;
        }
    }
    ZelMutexDestruct(&impl->toneLock);
    QuiloEndpointImplEndRenderers_(impl);
    ZelVectorDestruct(&impl->videoCodecs);
    ZelVectorDestruct(&impl->audioCodecs);
    ZelMutexDestruct(&impl->codecLock);
    QuiloEndpointDestructStep_("codecs");
    ZelStringDestruct(&impl->poolId);
    QuiloEndpointImplDestructManagers_(impl, &impl->networkInterfaceManager, ZEL_FALSE);
    ZelStringDestruct(&impl->applicationTag);
    ZelStringDestruct(&impl->id);
    QuiloEndpointImplDestructListeners_(impl);
    ZelCallbackGuardDestruct(&impl->networkInterfaceListener.guard);
    QuiloEndpointDestructStep_("networkInterfaceListener");
    ZelMutexDestruct(&impl->deviceLock);
    QuiloEndpointImplDestructCustomLayout_(impl);
    QuiloNetworkInterfaceDestruct(&impl->signalingNetworkInterface);
    QuiloNetworkInterfaceDestruct(&impl->mediaNetworkInterface);
    ZelVectorDestruct(&impl->networkInterfaces);
    QuiloEndpointImplDestructLists_(impl);
    if (impl->debugLogServerRunning)
        QuiloEndpointStopDebugServer_(impl);
    if (impl->fileLoggerEnabled)
    {
        ZelLogRemoveListener(ZelLogFileGetListener(&impl->fileLogger));
        ZelLogFileDestruct(&impl->fileLogger);
        impl->fileLoggerEnabled = 0;
    }
    // Still set only when QuiloEndpointDestruct did not take the listener off, for instance when
    // the last reference was given up elsewhere.
    if (impl->logListenerRegistered)
    {
        ZelLogRemoveListener(&impl->logListener.listener);
        ZelLogListenerDestruct(&impl->logListener.listener);
        impl->logListenerRegistered = 0;
    }
    ZelLogRemoveListener(ZelLogConsoleGetListener(&impl->consoleLogger));
    ZelLogConsoleDestruct(&impl->consoleLogger);
    // The guard outlives the listener it belongs to, which was removed above.
    ZelCallbackGuardDestruct(&impl->logListenerGuard);
    ZelWeakPtrDestruct(&impl->weakSelf);
    impl->constructed = 0;
    // The counterpart of the initialize in QuiloEndpointConstruct, and last because the steps
    // above still use the client.
    QuiloClientUninitialize();
}

const ZelString* QuiloEndpointGetId(const QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    return impl ? &impl->id : NULL;
}

/* ---- codec preference, options, asynchronous work ---- */

static ZelBool QuiloEndpointCopyCodecs_(ZelVector<ZelSharedPtr>* to, const ZelVector<ZelSharedPtr>* from)
{
    return ZelVectorAssign(to, from) != NULL;
}

// Replaces both lists or neither. The copies are made before the lock is taken, so a failed copy
// leaves the stored preference as it was, and the lock is held only for the two swaps.
ZelBool QuiloEndpointSetAudioVideoCodecPreference(QuiloEndpoint* endpoint,
                                                  const ZelVector_QuiloVideoCodec* videoCodecs,
                                                  const ZelVector_QuiloAudioCodec* audioCodecs)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !videoCodecs || !audioCodecs)
        return ZEL_FALSE;
    ZelVector<ZelSharedPtr> video, audio;
    ZelVectorConstructDefault(&video, impl->allocator);
    ZelVectorConstructDefault(&audio, impl->allocator);
    ZelBool ok =
        QuiloEndpointCopyCodecs_(&video, reinterpret_cast<const ZelVector<ZelSharedPtr>*>(videoCodecs)) &&
        QuiloEndpointCopyCodecs_(&audio, reinterpret_cast<const ZelVector<ZelSharedPtr>*>(audioCodecs));
    if (ok)
    {
        ZelMutexLock(&impl->codecLock);
        // After the swap the local vectors hold the old lists, which are destructed below with the
        // lock already released.
        ZelVectorSwap(&impl->videoCodecs, &video);
        ZelVectorSwap(&impl->audioCodecs, &audio);
        ZelMutexUnlock(&impl->codecLock);
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointSetAudioVideoCodecPreference");
    }
    ZelVectorDestruct(&video);
    ZelVectorDestruct(&audio);
    return ok;
}

ZelBool QuiloEndpointGetAudioVideoCodecPreference(QuiloEndpoint* endpoint,
                                                  ZelVector_QuiloVideoCodec* videoCodecs,
                                                  ZelVector_QuiloAudioCodec* audioCodecs)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !videoCodecs || !audioCodecs)
        return ZEL_FALSE;
    ZelVector<ZelSharedPtr>* video = reinterpret_cast<ZelVector<ZelSharedPtr>*>(videoCodecs);
    ZelVector<ZelSharedPtr>* audio = reinterpret_cast<ZelVector<ZelSharedPtr>*>(audioCodecs);
    // With the "VP9" option the stored lists are not read: preVP9 and OPUS at 48000 with 2
    // channels are added to the caller's lists instead.
    if (QuiloClientGetAdvancedOptionBool("VP9"))
    {
        QuiloEndpointAddPreVp9Codec_(video, impl->allocator);
        QuiloEndpointAddOpusCodec_(audio, 48000, 2, impl->allocator);
    }
    else
    {
        // Locked across both copies, so that the caller gets video and audio from the same call of
        // the setter.
        ZelMutexLock(&impl->codecLock);
        QuiloEndpointCopyCodecs_(video, &impl->videoCodecs);
        QuiloEndpointCopyCodecs_(audio, &impl->audioCodecs);
        ZelMutexUnlock(&impl->codecLock);
    }
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointGetAudioVideoCodecPreference");
    return ZEL_TRUE;
}

ZelBool QuiloEndpointSetCpuTradeOffProfile(QuiloEndpoint* endpoint, QuiloEndpointTradeOffProfile profile)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    // Stored first, because the call that applies it is given only the endpoint.
    impl->cpuTradeOffProfile = (int32_t)profile;
    QuiloEndpointApplyCpuTradeOffProfile_(endpoint);
    return ZEL_TRUE;
}

// Without an endpoint the answer is Medium, the value a new endpoint starts with.
QuiloEndpointTradeOffProfile QuiloEndpointGetCpuTradeOffProfile(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    return impl ? (QuiloEndpointTradeOffProfile)impl->cpuTradeOffProfile.load()
                : QUILO_ENDPOINTTRADEOFFPROFILE_Medium;
}

ZelBool QuiloEndpointSetAdvancedOptions(QuiloEndpoint* endpoint, const char* options)
{
    if (!Impl_(endpoint) || !options)
        return ZEL_FALSE;
    /* A text that does not parse keeps the previous options, which the cameras then follow. */
    QuiloClientSetAdvancedOptions(options);
    QuiloEndpointApplyCameraControlOptions_(endpoint);
    return ZEL_TRUE;
}

// The transport belongs to the client and not to one endpoint, so the handle is not looked at.
QuiloTransport* QuiloEndpointGetTransport(QuiloEndpoint* endpoint)
{
    (void)endpoint;
    return QuiloClientGetTransport();
}

// Takes the worker away, after which QuiloEndpointExecuteAsync returns false. A second call finds
// disabled set and releases only the empty local pointer.
void QuiloEndpointDisable(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return;
    ZelSharedPtr worker;
    ZelSharedPtrConstructDefault(&worker);
    ZelMutexLock(&impl->asyncLock);
    if (!impl->disabled)
    {
        // The swap leaves an empty pointer in the endpoint and moves the reference out, so that
        // its release can wait until the lock is free. Under the lock, a queued function that
        // itself calls QuiloEndpointExecuteAsync could never finish.
        ZelSharedPtrSwap(&worker, &impl->asyncWorker);
        impl->disabled = 1;
    }
    ZelMutexUnlock(&impl->asyncLock);
    /* The worker's last release waits for its queue: outside the lock. */
    ZelSharedPtrDestruct(&worker);
}

ZelBool QuiloEndpointExecuteAsync(QuiloEndpoint* endpoint, QuiloAsyncFunction function,
                                  ZelProperties* properties, int32_t unused)
{
    (void)unused;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    // Held across the test and the hand-over, so that QuiloEndpointDisable cannot take the worker
    // away between the two.
    ZelMutexLock(&impl->asyncLock);
    ZelBool ok = !impl->disabled && QuiloAsyncWorkerExecute(&impl->asyncWorker, function, properties);
    ZelMutexUnlock(&impl->asyncLock);
    return ok;
}
