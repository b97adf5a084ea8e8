/*
 * Implements the local microphone as a shared handle over one object, which draws sound from
 * either a hardware capturer or an application's virtual source and passes it to streams for
 * remote and local speakers. Calls on a handle first look up a constructed object and give up when
 * there is none. The state lock covers the capturer, the capability and the echo pairing, and the
 * stream lock covers the two stream lists; code that holds both takes the state lock first.
 * Changes to capability, sinks or pause end by scheduling a reconfigure. An echo pairing is
 * recorded on both the microphone and the speaker, so it has to be changed on both sides.
 */
#include "api/devices/QuiloLocalMicrophoneImpl.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloLocalSpeakerImpl.h"
#include "api/devices/QuiloRemoteSpeakerImpl.h"
#include "api/include/quilo/QuiloMediaFormat.h"

// A macro and not a function, so that file, line and function name are those of the place that
// logs.
#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

/* ---- the audio capability ---- */

static uint32_t Code_(const char* text)
{
    // Formats are compared by their numeric code, so a name given as text goes through the same
    // ZelMediaFormat conversion that a capturer's format gets.
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, text);
    return ZelMediaFormatGetCode(&format);
}

// Fills the caller's memory and returns it, or returns NULL for NULL. The values are stored
// without a range check; the sample width is not a parameter but follows from the format.
QuiloAudioCapability* QuiloAudioCapabilityConstruct(QuiloAudioCapability* capability, uint32_t mediaFormat,
                                                    uint32_t sampleRate, uint32_t numberOfChannels,
                                                    int64_t frameInterval)
{
    if (capability == NULL)
        return NULL;
    capability->mediaFormat = mediaFormat;
    capability->sampleRate = sampleRate;
    capability->numberOfChannels = numberOfChannels;
    // The width is known for two formats: "fl32" gives 32 and "in16" gives 16. Another code gives
    // 0, which readers such as the statistics then report, so a new sample format needs its own
    // case here.
    capability->bitsPerSample = mediaFormat == Code_("fl32") ? 32 : mediaFormat == Code_("in16") ? 16 : 0;
    capability->frameInterval = frameInterval;
    return capability;
}

// The capability a virtual microphone starts with, until QuiloLocalMicrophoneSetCapability
// replaces it. Through the format it also gets 32 bits per sample.
QuiloAudioCapability* QuiloAudioCapabilityConstructDefault(QuiloAudioCapability* capability)
{
    return QuiloAudioCapabilityConstruct(capability, Code_("fl32"), 32000, 1, 20000000);
}

QuiloAudioCapability* QuiloAudioCapabilityCopy(QuiloAudioCapability* capability, const QuiloAudioCapability* source)
{
    // With either pointer NULL nothing is written, so the destination keeps its earlier values.
    if (capability == NULL || source == NULL)
        return NULL;
    *capability = *source;
    return capability;
}

// The capability holds plain numbers and owns nothing; the function is there to pair with the
// constructors.
void QuiloAudioCapabilityDestruct(QuiloAudioCapability*) {}

/* ---- construction ---- */

QuiloLocalMicrophoneImpl* QuiloLocalMicrophoneImpl_(const QuiloLocalMicrophone* microphone)
{
    return microphone != NULL ? static_cast<QuiloLocalMicrophoneImpl*>(microphone->object) : NULL;
}

// The entry check of the calls on a handle. QuiloLocalMicrophoneImpl_ gives whatever object the
// handle carries; this one also wants the constructed flag, so a NULL handle, an empty one and an
// object whose construction did not finish all give NULL.
static QuiloLocalMicrophoneImpl* Constructed_(const QuiloLocalMicrophone* microphone)
{
    QuiloLocalMicrophoneImpl* impl = QuiloLocalMicrophoneImpl_(microphone);
    return impl != NULL && impl->device.constructed ? impl : NULL;
}

static const char* Name_(const QuiloLocalMicrophoneImpl* impl)
{
    return QuiloDeviceObjectName(impl != NULL ? &impl->device : NULL);
}

// Turns a missing string into an empty one, so the result can go straight to a %s in a log line or
// to a constructor.
static const char* CStr_(const ZelString* text)
{
    return text != NULL ? ZelStringCStr(text) : "";
}

// The part of construction that both kinds of microphone share. It does not set capability,
// capturer, enabled or isVirtual, so the caller must have filled those in. When it returns false
// it has already undone the device object, and the constructed flag has not been set here.
static ZelBool QuiloLocalMicrophoneImplConstructAfterSharedPtr(QuiloLocalMicrophoneImpl* impl,
                                                               const QuiloLocalMicrophone* microphone,
                                                               const QuiloEndpoint* endpoint, const char* name,
                                                               const char* id, ZelAllocator* allocator)
{
    if (!QuiloDeviceObjectConstruct(&impl->device, microphone, endpoint, "QuiloLocalMicrophone",
                                    QUILO_DEVICEKIND_LocalMicrophone, QuiloLocalMicrophoneReconfigure, name, id,
                                    allocator))
        return ZEL_FALSE;
    impl->started = ZEL_FALSE;
    impl->selectedAdvanced = ZEL_FALSE;
    impl->previewedPreCall = ZEL_FALSE;
    impl->paused = false;
    impl->frameCallback = NULL;
    ZelListConstructDefault(&impl->remoteSpeakerStreams, allocator);
    ZelListConstructDefault(&impl->localSpeakerStreams, allocator);
    ZelWeakPtrConstructDefault(&impl->pairedSpeaker);
    impl->paired = ZEL_FALSE;
    impl->echoReferenceRegistered = ZEL_FALSE;
    impl->senderStarted = ZEL_FALSE;
    // The dialog is the last step that can fail. On failure the weak reference and the device
    // object are released by hand, because QuiloLocalMicrophoneImplDestruct returns at once for an
    // object that is not marked constructed.
    if (ZelAudioDebugDialogConstruct(&impl->debugDialog, NULL, NULL, allocator) == NULL)
    {
        ZelWeakPtrDestruct(&impl->pairedSpeaker);
        QuiloDeviceObjectDestruct(&impl->device);
        return ZEL_FALSE;
    }
    // Set after everything else is ready: from here on Constructed_ accepts the object and the
    // destructor takes it apart.
    impl->device.constructed = 1;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMicrophoneConstruct %s", Name_(impl));
    return ZEL_TRUE;
}

// Passed as a template argument to QuiloDeviceObjectNew, so it ties the shared object's release to
// the destructor below.
static void Release_(QuiloLocalMicrophoneImpl* impl)
{
    QuiloLocalMicrophoneImplDestruct(impl);
}

static ZelBool QuiloLocalMicrophoneImplConstructFromCapturer_(QuiloLocalMicrophoneImpl* impl,
                                                              const QuiloLocalMicrophone* microphone,
                                                              const QuiloEndpoint* endpoint, ZelAudioCapturer* capturer,
                                                              ZelAllocator* allocator)
{
    const ZelMediaFormat format = ZelAudioCapturerGetFormat(capturer);
    // Format, rate and channels come from the capturer, while the frame interval is the same fixed
    // value that the default capability uses.
    QuiloAudioCapabilityConstruct(&impl->capability, ZelMediaFormatGetCode(&format),
                                  ZelAudioCapturerGetSampleRate(capturer),
                                  ZelAudioCapturerGetNumberOfChannels(capturer), 20000000);
    // Only the pointer is kept. The microphone stops and unregisters through it but does not
    // destroy the capturer, which must stay valid for as long as the microphone is enabled on it.
    impl->capturer = capturer;
    impl->enabled = ZEL_TRUE;
    impl->isVirtual = ZEL_FALSE;
    return QuiloLocalMicrophoneImplConstructAfterSharedPtr(impl, microphone, endpoint,
                                                           CStr_(ZelAudioCapturerGetName(capturer)),
                                                           CStr_(ZelAudioCapturerGetId(capturer)), allocator);
}

static ZelBool QuiloLocalMicrophoneImplConstructVirtual_(QuiloLocalMicrophoneImpl* impl,
                                                         const QuiloLocalMicrophone* microphone,
                                                         const QuiloEndpoint* endpoint, const char* id,
                                                         const char* name, QuiloLocalMicrophoneVirtualStart start,
                                                         QuiloLocalMicrophoneVirtualStop stop, void* userData,
                                                         ZelAllocator* allocator)
{
    // There is no capturer to ask, so the default capability stands in, and the NULL capturer
    // makes the capturer controls answer with their fallback value.
    QuiloAudioCapabilityConstructDefault(&impl->capability);
    impl->capturer = NULL;
    impl->enabled = ZEL_TRUE;
    impl->isVirtual = ZEL_TRUE;
    impl->virtualStart = start;
    impl->virtualStop = stop;
    impl->virtualUserData = userData;
    // The shared part takes name before id, the reverse of this function's own order. Both are
    // const char*, so the compiler would not notice a swap.
    return QuiloLocalMicrophoneImplConstructAfterSharedPtr(impl, microphone, endpoint, name, id, allocator);
}

// Refuses a NULL capturer before an object is allocated. On success the caller's handle holds the
// new object and is also the return value; on failure the result is NULL.
QuiloLocalMicrophone* QuiloLocalMicrophoneConstruct(QuiloLocalMicrophone* microphone, const QuiloEndpoint* endpoint,
                                                    ZelAudioCapturer* capturer, ZelAllocator* allocator)
{
    if (capturer == NULL)
        return NULL;
    QuiloLocalMicrophoneImpl* impl = QuiloDeviceObjectNew<QuiloLocalMicrophoneImpl, Release_>(microphone, allocator);
    if (impl == NULL)
        return NULL;
    if (!QuiloLocalMicrophoneImplConstructFromCapturer_(impl, microphone, endpoint, capturer, allocator))
    {
        // Gives up the handle that QuiloDeviceObjectNew filled. The object was never marked
        // constructed, so its destructor finds nothing left to undo.
        ZelSharedPtrDestruct(microphone);
        return NULL;
    }
    return microphone;
}

// The callbacks and virtualUserData are stored as given, without a check, so the user data has to
// stay valid while the microphone can still use the callbacks.
QuiloLocalMicrophone* QuiloLocalMicrophoneConstructVirtual(QuiloLocalMicrophone* microphone,
                                                           const QuiloEndpoint* endpoint, const char* id,
                                                           const char* name,
                                                           QuiloLocalMicrophoneVirtualStart virtualStart,
                                                           QuiloLocalMicrophoneVirtualStop virtualStop,
                                                           void* virtualUserData, ZelAllocator* allocator)
{
    QuiloLocalMicrophoneImpl* impl = QuiloDeviceObjectNew<QuiloLocalMicrophoneImpl, Release_>(microphone, allocator);
    if (impl == NULL)
        return NULL;
    if (!QuiloLocalMicrophoneImplConstructVirtual_(impl, microphone, endpoint, id, name, virtualStart, virtualStop,
                                                   virtualUserData, allocator))
    {
        ZelSharedPtrDestruct(microphone);
        return NULL;
    }
    return microphone;
}

// Takes the microphone apart in a fixed order: dialog, streams, echo pairing, then the device
// object whose locks and name the earlier steps still use. The constructed check lets it be called
// for an object that failed to construct or was already taken apart.
void QuiloLocalMicrophoneImplDestruct(QuiloLocalMicrophoneImpl* impl)
{
    if (!impl->device.constructed)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMicrophoneDestruct %s", Name_(impl));
    /* The window goes first: it reads the devices that the unpairing below lets go. */
    ZelAudioDebugDialogDestruct(&impl->debugDialog);
    /* Releasing a stream leaves its speaker, which never calls back into the microphone. */
    ZelMutexLock(&impl->device.streamLock);
    ZelListClear(&impl->remoteSpeakerStreams);
    ZelListClear(&impl->localSpeakerStreams);
    impl->enabled = ZEL_FALSE;
    impl->isVirtual = ZEL_FALSE;
    ZelMutexUnlock(&impl->device.streamLock);
    // The object forgets the capturer first, while the local copy stays for unregistering the echo
    // reference below.
    ZelAudioCapturer* capturer = impl->capturer;
    impl->capturer = NULL;
    if (impl->paired)
    {
        QuiloLocalSpeaker speaker;
        // The pairing is held weakly, so the speaker may be gone already. If it can still be
        // reached, it is told to drop this microphone, and the temporary strong reference keeps it
        // alive during that call.
        if (ZelSharedPtrConstructFromWeakPtr(&speaker, &impl->pairedSpeaker) != NULL)
        {
            QuiloLocalSpeakerPairLocalMicrophone(&speaker, NULL);
            ZelSharedPtrDestruct(&speaker);
        }
        /* The capturer outlives the microphone: it must not keep a reference the speaker no longer
           answers for. */
        if (capturer != NULL && impl->echoReferenceRegistered)
            ZelAudioCapturerUnregisterPlaybackDevice(capturer, ZelAudioCapturerGetPlaybackDevice(capturer));
    }
    impl->paired = ZEL_FALSE;
    impl->echoReferenceRegistered = ZEL_FALSE;
    ZelWeakPtrDestruct(&impl->pairedSpeaker);
    QuiloAudioCapabilityDestruct(&impl->capability);
    QuiloDeviceObjectDestruct(&impl->device);
    impl->device.constructed = 0;
}

void QuiloLocalMicrophoneDestruct(QuiloLocalMicrophone* microphone)
{
    if (microphone != NULL)
        ZelSharedPtrClear(microphone); /* a later call on the handle finds no object */
}

/* ---- getters and plain setters ---- */

const ZelString* QuiloLocalMicrophoneGetName(const QuiloLocalMicrophone* microphone)
{
    // The result points into the device object and is not a copy, so the caller must keep its
    // handle for as long as it reads the string.
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    return impl != NULL ? &impl->device.name : NULL;
}

const ZelString* QuiloLocalMicrophoneGetId(const QuiloLocalMicrophone* microphone)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    return impl != NULL ? &impl->device.id : NULL;
}

void QuiloLocalMicrophoneSetFrameCallback(QuiloLocalMicrophone* microphone, QuiloLocalMicrophoneFrameCallback callback)
{
    if (QuiloLocalMicrophoneImpl* impl = Constructed_(microphone))
        impl->frameCallback = callback;
}

void QuiloLocalMicrophoneSetUserData(QuiloLocalMicrophone* microphone, void* userData)
{
    if (QuiloLocalMicrophoneImpl* impl = Constructed_(microphone))
        impl->device.userData = userData;
}

void* QuiloLocalMicrophoneGetUserData(const QuiloLocalMicrophone* microphone)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    return impl != NULL ? impl->device.userData : NULL;
}

ZelBool QuiloLocalMicrophoneGetCapability(const QuiloLocalMicrophone* microphone, QuiloAudioCapability* capability)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL || capability == NULL)
        return ZEL_FALSE;
    // The copy is made under the state lock, so the caller cannot get the rate of one capability
    // together with the channels of another that is being set.
    ZelMutexLock(&impl->device.stateLock);
    QuiloAudioCapabilityCopy(capability, &impl->capability);
    ZelMutexUnlock(&impl->device.stateLock);
    return ZEL_TRUE;
}

ZelBool QuiloLocalMicrophoneSetCapability(QuiloLocalMicrophone* microphone, const QuiloAudioCapability* capability)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL || capability == NULL)
        return ZEL_FALSE;
    // The new capability is stored, then pushed to the streams that exist, then a reconfigure is
    // scheduled, whose result is returned. The values themselves are not checked here.
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMicrophoneSetCapability %s", Name_(impl));
    /* Written under both locks: a speaker joining reads it under the stream lock alone, so that a
       stream it builds is either in the list below or built with the new capability. */
    ZelMutexLock(&impl->device.stateLock);
    ZelMutexLock(&impl->device.streamLock);
    QuiloAudioCapabilityCopy(&impl->capability, capability);
    ZelMutexUnlock(&impl->device.streamLock);
    ZelMutexUnlock(&impl->device.stateLock);
    ZelMutexLock(&impl->device.streamLock);
    // Remote speaker streams are handed the new capability directly; local speaker streams are
    // told to reconfigure their speaker instead.
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->remoteSpeakerStreams);
         n != ZelListEnd(&impl->remoteSpeakerStreams); n = n->next)
        QuiloRemoteSpeakerStreamSetCapability(&n->element, capability);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->localSpeakerStreams);
         n != ZelListEnd(&impl->localSpeakerStreams); n = n->next)
        QuiloLocalSpeakerStreamReconfigureSpeaker(&n->element);
    ZelMutexUnlock(&impl->device.streamLock);
    return QuiloLocalMicrophoneScheduleReconfigure_(microphone);
}

void QuiloLocalMicrophoneSetSelectedAdvanced(QuiloLocalMicrophone* microphone, ZelBool selected)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return;
    // This flag is kept under the stream lock, unlike previewedPreCall, which is kept under the
    // state lock. The getter and the setter have to use the same one.
    ZelMutexLock(&impl->device.streamLock);
    impl->selectedAdvanced = selected;
    ZelMutexUnlock(&impl->device.streamLock);
}

ZelBool QuiloLocalMicrophoneGetSelectedAdvanced(const QuiloLocalMicrophone* microphone)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.streamLock);
    const ZelBool selected = impl->selectedAdvanced;
    ZelMutexUnlock(&impl->device.streamLock);
    return selected;
}

void QuiloLocalMicrophoneSetAdvancedSelected(QuiloLocalMicrophone* microphone, ZelBool selected)
{
    QuiloLocalMicrophoneSetSelectedAdvanced(microphone, selected);
}

void QuiloLocalMicrophoneSetPreviewedPreCall(QuiloLocalMicrophone* microphone, ZelBool previewed)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return;
    ZelMutexLock(&impl->device.stateLock);
    impl->previewedPreCall = previewed;
    ZelMutexUnlock(&impl->device.stateLock);
}

ZelBool QuiloLocalMicrophoneGetPreviewedPreCall(const QuiloLocalMicrophone* microphone)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool previewed = impl->previewedPreCall;
    ZelMutexUnlock(&impl->device.stateLock);
    return previewed;
}

ZelBool QuiloLocalMicrophoneIsPreviewedPreCall(const QuiloLocalMicrophone* microphone)
{
    return QuiloLocalMicrophoneGetPreviewedPreCall(microphone);
}

const ZelWeakPtr* QuiloLocalMicrophoneGetSelfWeak_(const QuiloLocalMicrophone* microphone)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    return impl != NULL ? &impl->device.self : NULL;
}

// Makes a microphone handle from a generic device handle. The kind is checked before the derived
// object is used, because the handles are untyped and a camera or speaker would otherwise be read
// as a microphone. For an empty device or another kind it returns NULL and leaves the microphone
// argument as it was.
QuiloLocalMicrophone* QuiloLocalMicrophoneFromDevice(QuiloLocalMicrophone* microphone, const ZelSharedPtr* device)
{
    if (device == NULL || device->object == NULL || QuiloDeviceGetType(device) != QUILO_DEVICEKIND_LocalMicrophone)
        return NULL;
    return ZelSharedPtrConstructCopy(microphone, QuiloDeviceGetDerived(device));
}

/* ---- the capturer's controls ---- */

/* Runs op on the capturer of an enabled capturer-based microphone under the state lock; otherwise gives none. */
template <typename R, typename Op>
static R WithCapturer_(const QuiloLocalMicrophone* microphone, R none, Op op)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return none;
    // The lock is held for the whole of op, so QuiloLocalMicrophoneDisableIfAudioCapturer, which
    // takes the same lock, cannot stop the capturer and disable the microphone halfway through. A
    // slow op holds up every other user of the state lock.
    ZelMutexLock(&impl->device.stateLock);
    const R result = !impl->isVirtual && impl->enabled && impl->capturer != NULL ? op(impl->capturer) : none;
    ZelMutexUnlock(&impl->device.stateLock);
    return result;
}

ZelBool QuiloLocalMicrophonePlayTone(QuiloLocalMicrophone* microphone, char dtmfTone)
{
    return WithCapturer_(microphone, ZEL_FALSE,
                         [&](ZelAudioCapturer* c) { return ZelAudioCapturerPlayTone(c, dtmfTone, 600); });
}

// Prefers the master volume, if the capturer says it can be read and the read succeeds, and
// otherwise gives the capturer's own volume. A result of 0 can mean silence as well as a virtual
// or disabled microphone.
uint32_t QuiloLocalMicrophoneGetVolume(const QuiloLocalMicrophone* microphone)
{
    // The cast matters: R is deduced from this argument, and a plain 0 would make the result type
    // int.
    return WithCapturer_(microphone, (uint32_t)0,
                         [&](ZelAudioCapturer* c)
                         {
                             ZelBool can = ZEL_FALSE;
                             uint32_t percent = 0;
                             if (ZelAudioCapturerCanGetMasterVolume(c, &can) && can &&
                                 ZelAudioCapturerGetMasterVolume(c, &percent))
                                 return percent;
                             return ZelAudioCapturerGetVolume(c);
                         });
}

ZelBool QuiloLocalMicrophoneSetVolume(QuiloLocalMicrophone* microphone, uint32_t volumePercent)
{
    // Values above the range are cut and not refused: 250 becomes 100, while 40 stays 40.
    const uint32_t percent = volumePercent > 100 ? 100 : volumePercent;
    return WithCapturer_(microphone, ZEL_FALSE,
                         [&](ZelAudioCapturer* c)
                         {
                             ZelBool can = ZEL_FALSE;
                             // When the master volume can be set, the outcome of that call is the
                             // result, and a failure there does not fall back to the capturer's
                             // own volume. The fallback path below reports success without a
                             // check.
                             if (ZelAudioCapturerCanSetMasterVolume(c, &can) && can)
                                 return ZelAudioCapturerSetMasterVolume(c, percent);
                             ZelAudioCapturerSetVolume(c, percent);
                             return ZEL_TRUE;
                         });
}

// Switches one voice processing component and leaves the others alone. Reading and writing happen
// in one op under the state lock, so two threads that change different bits cannot undo each
// other's change.
static ZelBool SetComponent_(QuiloLocalMicrophone* microphone, uint64_t bit, ZelBool on)
{
    return WithCapturer_(microphone, on,
                         [&](ZelAudioCapturer* c)
                         {
                             uint64_t set = ZelAudioCapturerGetVoiceProcessingComponents(c);
                             // For example, components 5 with bit 2 switched on give 7, and
                             // switching bit 4 off then gives 3.
                             set = on ? (set | bit) : (set & ~bit);
                             return ZelAudioCapturerSetVoiceProcessingComponents(c, set);
                         });
}

// The masked 64-bit value is turned into ZEL_TRUE or ZEL_FALSE, so the answer does not depend on
// which bit was asked for.
static ZelBool GetComponent_(const QuiloLocalMicrophone* microphone, uint64_t bit)
{
    return WithCapturer_(microphone, ZEL_FALSE, [&](ZelAudioCapturer* c) {
        return (ZelAudioCapturerGetVoiceProcessingComponents(c) & bit) != 0 ? ZEL_TRUE : ZEL_FALSE;
    });
}

ZelBool QuiloLocalMicrophoneGetAutoGain(const QuiloLocalMicrophone* microphone)
{
    return GetComponent_(microphone, ZEL_AUDIO_CAPTURER_AUTO_GAIN);
}

ZelBool QuiloLocalMicrophoneSetAutoGain(QuiloLocalMicrophone* microphone, ZelBool autoGain)
{
    return SetComponent_(microphone, ZEL_AUDIO_CAPTURER_AUTO_GAIN, autoGain);
}

ZelBool QuiloLocalMicrophoneGetVoiceProcessing(const QuiloLocalMicrophone* microphone)
{
    return GetComponent_(microphone, ZEL_AUDIO_CAPTURER_VOICE_PROCESSING);
}

ZelBool QuiloLocalMicrophoneSetVoiceProcessing(QuiloLocalMicrophone* microphone, ZelBool voiceProcessing)
{
    return SetComponent_(microphone, ZEL_AUDIO_CAPTURER_VOICE_PROCESSING, voiceProcessing);
}

QuiloDeviceAudioSignalType QuiloLocalMicrophoneGetSignalType(const QuiloLocalMicrophone* microphone)
{
    // A virtual or disabled microphone counts as voice. So does every capturer value other than 1,
    // which is the value QuiloLocalMicrophoneSetSignalType writes for unprocessed sound.
    return WithCapturer_(microphone, QUILO_DEVICEAUDIOSIGNALTYPE_Voice, [&](ZelAudioCapturer* c) {
        return ZelAudioCapturerGetSignalType(c) == 1 ? QUILO_DEVICEAUDIOSIGNALTYPE_Unprocessed
                                                     : QUILO_DEVICEAUDIOSIGNALTYPE_Voice;
    });
}

ZelBool QuiloLocalMicrophoneSetSignalType(QuiloLocalMicrophone* microphone, QuiloDeviceAudioSignalType signalType)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    // A value outside the two known types changes nothing and is still reported as success.
    if (signalType != QUILO_DEVICEAUDIOSIGNALTYPE_Voice && signalType != QUILO_DEVICEAUDIOSIGNALTYPE_Unprocessed)
        return ZEL_TRUE;
    const ZelBool unprocessed = signalType == QUILO_DEVICEAUDIOSIGNALTYPE_Unprocessed;
    ZelMutexLock(&impl->device.stateLock);
    // Taken inside the state lock, so the streams and the capturer change over together for anyone
    // who holds the state lock. Reversing the two locks here could deadlock with
    // QuiloLocalMicrophoneSetCapability, which takes them in this order.
    ZelMutexLock(&impl->device.streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->remoteSpeakerStreams);
         n != ZelListEnd(&impl->remoteSpeakerStreams); n = n->next)
        QuiloRemoteSpeakerStreamSetSignalType(&n->element, unprocessed);
    ZelMutexUnlock(&impl->device.streamLock);
    if (!impl->isVirtual && impl->enabled && impl->capturer != NULL)
        ZelAudioCapturerSetSignalType(impl->capturer, unprocessed ? 1 : 0);
    ZelMutexUnlock(&impl->device.stateLock);
    // Unprocessed sound goes without an echo reference, and SetEchoReference_ refuses one for such
    // a capturer, so an existing pairing is dropped. Going back to voice does not bring it back;
    // the caller has to enable echo cancellation again. The call comes after both locks are
    // released, since it can raise a device event.
    if (unprocessed)
        QuiloLocalMicrophoneSetEchoCancellation(microphone, NULL, ZEL_FALSE);
    return ZEL_TRUE;
}

ZelBool QuiloLocalMicrophoneEnableDebugRecording(QuiloLocalMicrophone* microphone, const char* dir)
{
    return WithCapturer_(microphone, ZEL_FALSE,
                         [&](ZelAudioCapturer* c) { return ZelAudioCapturerEnableAudioDebug(c, dir); });
}

ZelBool QuiloLocalMicrophoneDisableDebugRecording(QuiloLocalMicrophone* microphone)
{
    return WithCapturer_(microphone, ZEL_FALSE, [&](ZelAudioCapturer* c) { return ZelAudioCapturerDisableAudioDebug(c); });
}

ZelBool QuiloLocalMicrophoneIsDebugRecordingEnabled(const QuiloLocalMicrophone* microphone)
{
    return WithCapturer_(microphone, ZEL_FALSE,
                         [&](ZelAudioCapturer* c) { return ZelAudioCapturerIsAudioDebugEnabled(c); });
}

void QuiloLocalMicrophoneShowDebugDialog(QuiloLocalMicrophone* microphone)
{
    if (QuiloLocalMicrophoneImpl* impl = Constructed_(microphone))
        ZelAudioDebugDialogShow(&impl->debugDialog);
}

void QuiloLocalMicrophoneHideDebugDialog(QuiloLocalMicrophone* microphone)
{
    if (QuiloLocalMicrophoneImpl* impl = Constructed_(microphone))
        ZelAudioDebugDialogHide(&impl->debugDialog);
}

/* ---- echo reference ---- */

ZelBool QuiloLocalMicrophonePairLocalSpeaker(QuiloLocalMicrophone* microphone, const QuiloLocalSpeaker* speaker,
                                             ZelBool pair)
{
    // Changes the microphone's half of a pairing: the capturer's playback device, the weak
    // reference and the debug dialog. The speaker's half is set by
    // QuiloLocalSpeakerPairLocalMicrophone, which callers in this code call next to it.
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL || speaker == NULL)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMicrophonePairLocalSpeaker %s %s with %s", Name_(impl),
         pair ? "Pairing" : "Unpairing", CStr_(QuiloLocalSpeakerGetName(speaker)));
    ZelMutexLock(&impl->device.stateLock);
    // A virtual microphone has no capturer that could take a reference, so pairing and unpairing
    // both fail for it.
    if (impl->isVirtual)
    {
        ZelMutexUnlock(&impl->device.stateLock);
        return ZEL_FALSE;
    }
    // The speaker stays locked from the moment its playback device is fetched until the capturer
    // and the dialog have been updated with it. The order is microphone state lock first, speaker
    // lock second.
    QuiloLocalSpeakerLock_(speaker);
    ZelAudioPlaybackDevice* device = QuiloLocalSpeakerGetAudioPlaybackDevice_(speaker);
    // Stays true when the speaker has no playback device or the microphone has no usable capturer.
    // Success therefore does not prove that a reference is registered; impl->paired tells that.
    ZelBool result = ZEL_TRUE;
    if (device != NULL && impl->enabled && impl->capturer != NULL)
    {
        if (pair)
        {
            result = ZelAudioCapturerRegisterPlaybackDevice(impl->capturer, device);
            if (result)
            {
                impl->paired = ZEL_TRUE;
                impl->echoReferenceRegistered = ZEL_TRUE;
                // The old weak reference is destroyed before a new one is constructed in the same
                // memory. The speaker is held weakly, so a pairing does not keep it alive.
                ZelWeakPtrDestruct(&impl->pairedSpeaker);
                ZelWeakPtrConstructFromSharedPtr(&impl->pairedSpeaker, speaker);
            }
        }
        else
        {
            result = ZelAudioCapturerUnregisterPlaybackDevice(impl->capturer, device);
            if (result)
            {
                impl->paired = ZEL_FALSE;
                impl->echoReferenceRegistered = ZEL_FALSE;
                // Leaves an empty but valid weak reference, because the next pairing and the
                // destructor both destruct this member again.
                ZelWeakPtrDestruct(&impl->pairedSpeaker);
                ZelWeakPtrConstructDefault(&impl->pairedSpeaker);
            }
        }
    }
    // The dialog follows the pairing: it gets the capturer and the device while paired and NULL
    // for both after unpairing. If registering or unregistering failed, it keeps what it had.
    if (result && device != NULL && impl->enabled && impl->capturer != NULL)
    {
        ZelAudioDebugDialogSetCapturer(&impl->debugDialog, impl->paired ? impl->capturer : NULL);
        ZelAudioDebugDialogSetPlaybackDevice(&impl->debugDialog, impl->paired ? device : NULL);
    }
    QuiloLocalSpeakerUnlock_(speaker);
    ZelMutexUnlock(&impl->device.stateLock);
    return result;
}

// Replaces the echo reference: whatever is paired is released first, then the new speaker is
// paired if isEnable asks for it. A request that is refused afterwards therefore leaves the
// microphone without a reference and does not restore the old one. The calls it makes take the
// state lock again on the same thread, so that lock must allow nested locking.
static ZelBool SetEchoReference_(QuiloLocalMicrophoneImpl* impl, QuiloLocalMicrophone* microphone,
                                  const QuiloLocalSpeaker* speaker, ZelBool isEnable)
{
    ZelBool success;
    ZelMutexLock(&impl->device.stateLock);
    if (impl->paired)
    {
        QuiloLocalSpeaker old;
        // While the speaker can still be reached, both halves are undone. The strong reference in
        // old keeps it alive through both calls, even though the first one resets the stored weak
        // reference.
        if (ZelSharedPtrConstructFromWeakPtr(&old, &impl->pairedSpeaker) != NULL)
        {
            QuiloLocalMicrophonePairLocalSpeaker(microphone, &old, ZEL_FALSE);
            QuiloLocalSpeakerPairLocalMicrophone(&old, NULL);
            ZelSharedPtrDestruct(&old);
        }
        else if (impl->capturer != NULL)
        {
            /* The speaker went while paired: its device must not stay the capturer's reference. */
            ZelAudioCapturerUnregisterPlaybackDevice(impl->capturer, ZelAudioCapturerGetPlaybackDevice(impl->capturer));
            impl->paired = ZEL_FALSE;
            impl->echoReferenceRegistered = ZEL_FALSE;
            ZelAudioDebugDialogSetCapturer(&impl->debugDialog, NULL);
            ZelAudioDebugDialogSetPlaybackDevice(&impl->debugDialog, NULL);
        }
    }
    // The cases run from least to most demanding. A virtual microphone accepts everything. Without
    // an enabled microphone or a usable speaker, switching off succeeds and switching on fails.
    // Switching off is already done by the block above. Switching on needs a capturer whose signal
    // is not unprocessed, and only then is the new pair made.
    if (impl->isVirtual)
        success = ZEL_TRUE;
    else if (!impl->enabled || speaker == NULL || speaker->object == NULL)
        success = !isEnable;
    else if (!isEnable)
        success = ZEL_TRUE;
    else if (impl->capturer == NULL || ZelAudioCapturerGetSignalType(impl->capturer) == 1)
        success = ZEL_FALSE;
    else
    {
        success = QuiloLocalMicrophonePairLocalSpeaker(microphone, speaker, ZEL_TRUE);
        QuiloLocalSpeakerPairLocalMicrophone(const_cast<QuiloLocalSpeaker*>(speaker), microphone);
    }
    ZelMutexUnlock(&impl->device.stateLock);
    return success;
}

ZelBool QuiloLocalMicrophoneSetEchoCancellation(QuiloLocalMicrophone* microphone, const QuiloLocalSpeaker* speaker,
                                                ZelBool isEnable)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    // SetEchoReference_ has released its hold on the state lock by the time it returns, so the
    // error event below is not raised from inside that function's locked section.
    ZelBool success = SetEchoReference_(impl, microphone, speaker, isEnable);
    if (!success)
        QuiloDeviceObjectRaiseEvent(&impl->device, QUILO_DEVICESTATE_ConfigureError);
    return success;
}

// Pairs or unpairs for one particular speaker. Unlike QuiloLocalMicrophoneSetEchoCancellation, it
// returns a failure without raising a device event.
ZelBool QuiloLocalMicrophonePairWithSpeaker_(QuiloLocalMicrophone* microphone, QuiloLocalSpeaker* speaker, ZelBool pair)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    // Held until the function returns, so the paired speaker cannot change between the comparison
    // below and the change itself.
    ZelMutexHold hold(&impl->device.stateLock);
    if (!pair)
    {
        /* A room takes out one speaker at a time: the microphone keeps the reference of another. */
        QuiloLocalSpeaker old;
        if (impl->paired && ZelSharedPtrConstructFromWeakPtr(&old, &impl->pairedSpeaker) != NULL)
        {
            // With A paired, a request to unpair B returns true and leaves A in place. A NULL
            // speaker matches whichever one is paired, so the reference is released. If the paired
            // speaker is already gone, the block is skipped and SetEchoReference_ cleans up after
            // it.
            const bool other = speaker != NULL && old.object != speaker->object;
            ZelSharedPtrDestruct(&old);
            if (other)
                return ZEL_TRUE;
        }
    }
    return SetEchoReference_(impl, microphone, speaker, pair);
}

/* ---- sinks ---- */

ZelBool QuiloLocalMicrophoneScheduleReconfigure_(QuiloLocalMicrophone* microphone)
{
    // The common last step after a change to sinks, pause or capability. Those calls only record
    // what is wanted and leave starting or stopping capture to the reconfigure. False means the
    // handle had no constructed object or the request was not accepted.
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    return impl != NULL && QuiloDeviceObjectScheduleReconfigure(&impl->device, 1);
}

ZelBool QuiloLocalMicrophoneReconfigureAsync(QuiloLocalMicrophone* microphone)
{
    return QuiloLocalMicrophoneScheduleReconfigure_(microphone);
}

ZelBool QuiloLocalMicrophoneAddToRemoteSpeaker(QuiloLocalMicrophone* microphone, QuiloRemoteSpeaker* remoteSpeaker)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL || remoteSpeaker == NULL || remoteSpeaker->object == NULL)
        return ZEL_FALSE;
    // The capturer's signal type needs the state lock, so it is read first and that lock released.
    // Taking it later, inside the stream lock, would reverse the lock order used elsewhere.
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool unprocessed = !impl->isVirtual && impl->enabled && impl->capturer != NULL &&
                                ZelAudioCapturerGetSignalType(impl->capturer) == 1;
    ZelMutexUnlock(&impl->device.stateLock);
    ZelMutexLock(&impl->device.streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->remoteSpeakerStreams);
         n != ZelListEnd(&impl->remoteSpeakerStreams); n = n->next)
        if (QuiloRemoteSpeakerStreamIsForRemoteSpeaker(&n->element, remoteSpeaker))
        {
            ZelMutexUnlock(&impl->device.streamLock);
            return QuiloLocalMicrophoneScheduleReconfigure_(microphone);
        }
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMicrophoneAddToRemoteSpeaker %s > %s", Name_(impl),
         CStr_(QuiloRemoteSpeakerGetName(remoteSpeaker)));
    QuiloRemoteSpeakerStream stream;
    if (QuiloRemoteSpeakerStreamConstruct(&stream, remoteSpeaker, &impl->device.name, NULL, impl->device.allocator) ==
        NULL)
    {
        ZelMutexUnlock(&impl->device.streamLock);
        return ZEL_FALSE;
    }
    // Capability, pause and signal type are set before the start, so the stream does not begin
    // with settings that differ from the microphone's. Reading the capability under the stream
    // lock alone is enough, because its writer holds that lock too.
    QuiloRemoteSpeakerStreamSetCapability(&stream, &impl->capability);
    QuiloRemoteSpeakerStreamSetPaused(&stream, impl->paused ? ZEL_TRUE : ZEL_FALSE);
    QuiloRemoteSpeakerStreamSetSignalType(&stream, unprocessed);
    QuiloRemoteSpeakerStreamStart(&stream);
    const ZelBool appended = ZelListPushBack(&impl->remoteSpeakerStreams, &stream);
    ZelMutexUnlock(&impl->device.streamLock);
    // The list keeps its own reference, so this gives up only the local one. If the append failed,
    // this is the last reference and ends the stream, which is why it comes after the unlock.
    ZelSharedPtrDestruct(&stream);
    if (!appended)
        return ZEL_FALSE;
    return QuiloLocalMicrophoneScheduleReconfigure_(microphone);
}

/* Takes a speaker's stream out of one of the microphone's lists. The last reference stops the
   stream's source: not under the stream lock, which frames take. */
template <typename IsFor, typename SpeakerName>
ZelBool RemoveSpeakerStream_(QuiloLocalMicrophone* microphone, QuiloLocalMicrophoneImpl* impl,
                             ZelList<ZelSharedPtr>* streams, IsFor isFor, const char* line,
                             SpeakerName speakerName)
{
    // Starts empty, so that destructing it below is valid even when no stream matched.
    ZelSharedPtr removed;
    ZelSharedPtrConstructDefault(&removed);
    ZelMutexLock(&impl->device.streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(streams); n != ZelListEnd(streams); n = n->next)
        if (isFor(&n->element))
        {
            // speakerName is a callable and not a string, so the name is looked up only when a
            // stream is really taken out.
            LOG_(ZEL_LOGLEVEL_INFO, "%s %s < %s", line, Name_(impl), speakerName());
            // The swap moves the stream's reference out and leaves an empty one in the node, so
            // erasing the node cannot be what releases the stream.
            ZelSharedPtrSwap(&removed, &n->element);
            ZelListErase(streams, n);
            // The node is gone, so the loop must not step on from it. Stopping at the first match
            // is enough, because the add functions refuse a second stream for the same speaker.
            break;
        }
    ZelMutexUnlock(&impl->device.streamLock);
    ZelSharedPtrDestruct(&removed);
    // Reached without a match as well: removing a speaker that was never added is not an error,
    // and the result is that of the scheduling.
    return QuiloLocalMicrophoneScheduleReconfigure_(microphone);
}

ZelBool QuiloLocalMicrophoneRemoveFromRemoteSpeaker(QuiloLocalMicrophone* microphone,
                                                    QuiloRemoteSpeaker* speaker)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    return RemoveSpeakerStream_(
        microphone, impl, &impl->remoteSpeakerStreams,
        [&](const ZelSharedPtr* stream)
        { return QuiloRemoteSpeakerStreamIsForRemoteSpeaker(stream, speaker); },
        "QuiloLocalMicrophoneRemoveFromRemoteSpeaker",
        [&] { return CStr_(QuiloRemoteSpeakerGetName(speaker)); });
}

ZelBool QuiloLocalMicrophoneAddToLocalSpeaker(QuiloLocalMicrophone* microphone, QuiloLocalSpeaker* speaker)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL || speaker == NULL || speaker->object == NULL)
        return ZEL_FALSE;
    // Held from the search to the append, so two threads adding the same speaker cannot both miss
    // it and build two streams.
    ZelMutexLock(&impl->device.streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->localSpeakerStreams);
         n != ZelListEnd(&impl->localSpeakerStreams); n = n->next)
        if (QuiloLocalSpeakerStreamIsForSpeaker(&n->element, speaker))
        {
            ZelMutexUnlock(&impl->device.streamLock);
            return QuiloLocalMicrophoneScheduleReconfigure_(microphone);
        }
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMicrophoneAddToLocalSpeaker %s > %s", Name_(impl),
         CStr_(QuiloLocalSpeakerGetName(speaker)));
    // The stream takes its source as a generic device, so the microphone is wrapped in one first.
    // No capability or pause state is pushed to the stream here, unlike for a remote speaker.
    QuiloDevice source;
    if (QuiloDeviceConstructFromLocalMicrophone(&source, microphone, impl->device.allocator) == NULL)
    {
        ZelMutexUnlock(&impl->device.streamLock);
        return ZEL_FALSE;
    }
    QuiloLocalSpeakerStream stream;
    const ZelBool built =
        QuiloLocalSpeakerStreamConstruct(&stream, speaker, NULL, &source, 1, impl->device.allocator) != NULL;
    // The wrapper is needed only while the stream is constructed, and it is released whether or
    // not that worked.
    ZelSharedPtrDestruct(&source);
    if (!built)
    {
        ZelMutexUnlock(&impl->device.streamLock);
        return ZEL_FALSE;
    }
    const ZelBool appended = ZelListPushBack(&impl->localSpeakerStreams, &stream);
    ZelMutexUnlock(&impl->device.streamLock);
    ZelSharedPtrDestruct(&stream);
    if (!appended)
        return ZEL_FALSE;
    return QuiloLocalMicrophoneScheduleReconfigure_(microphone);
}

ZelBool QuiloLocalMicrophoneRemoveFromLocalSpeaker(QuiloLocalMicrophone* microphone, QuiloLocalSpeaker* speaker)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    return RemoveSpeakerStream_(
        microphone, impl, &impl->localSpeakerStreams,
        [&](const ZelSharedPtr* stream) { return QuiloLocalSpeakerStreamIsForSpeaker(stream, speaker); },
        "QuiloLocalMicrophoneRemoveFromLocalSpeaker", [&] { return CStr_(QuiloLocalSpeakerGetName(speaker)); });
}

/* ---- pause ---- */

static ZelBool QuiloLocalMicrophoneSetPaused_(QuiloLocalMicrophone* microphone, ZelBool paused)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    // The flag is written before the stream lock is taken. A remote stream added at the same
    // moment is then either already in the list and reached by the loop, or built afterwards from
    // the new flag.
    impl->paused = paused != ZEL_FALSE;
    ZelMutexLock(&impl->device.streamLock);
    // Only remote speaker streams are told directly; local speaker streams get no call here.
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->remoteSpeakerStreams);
         n != ZelListEnd(&impl->remoteSpeakerStreams); n = n->next)
        QuiloRemoteSpeakerStreamSetPaused(&n->element, paused);
    ZelMutexUnlock(&impl->device.streamLock);
    return QuiloLocalMicrophoneScheduleReconfigure_(microphone);
}

ZelBool QuiloLocalMicrophonePause(QuiloLocalMicrophone* microphone)
{
    // Pausing leaves the streams in their lists, so resuming needs no sinks to be added again.
    return QuiloLocalMicrophoneSetPaused_(microphone, ZEL_TRUE);
}

ZelBool QuiloLocalMicrophoneResume(QuiloLocalMicrophone* microphone)
{
    return QuiloLocalMicrophoneSetPaused_(microphone, ZEL_FALSE);
}

ZelBool QuiloLocalMicrophoneIsPaused(const QuiloLocalMicrophone* microphone)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    return impl != NULL && impl->paused;
}

/* ---- disabling ---- */

ZelBool QuiloLocalMicrophoneDisableIfAudioCapturer(QuiloLocalMicrophone* microphone, const ZelAudioCapturer* capturer)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    // Remembers, past the end of the locked section, that a running capturer was stopped and its
    // sender thread has to follow.
    ZelBool stopSender = ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    // The test and the change share one lock hold, so of two calls with the same capturer just the
    // first matches. The second finds enabled already cleared and returns false.
    const ZelBool matches = !impl->isVirtual && impl->enabled && impl->capturer == capturer;
    if (matches)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMicrophoneDisableIfAudioCapturer %s", Name_(impl));
        QuiloLocalSpeaker speaker;
        if (impl->paired && ZelSharedPtrConstructFromWeakPtr(&speaker, &impl->pairedSpeaker) != NULL)
        {
            // Has to come before enabled is cleared: QuiloLocalMicrophonePairLocalSpeaker leaves
            // the capturer alone on a disabled microphone, so the playback device would stay
            // registered.
            QuiloLocalMicrophonePairLocalSpeaker(microphone, &speaker, ZEL_FALSE);
            QuiloLocalSpeakerPairLocalMicrophone(&speaker, NULL);
            ZelSharedPtrDestruct(&speaker);
        }
        if (impl->started)
        {
            ZelAudioCapturerStop(impl->capturer);
            stopSender = ZEL_TRUE;
        }
        impl->enabled = ZEL_FALSE;
    }
    ZelMutexUnlock(&impl->device.stateLock);
    // Done after the unlock, so the state lock is not held for as long as stopping the thread
    // takes.
    if (stopSender)
        QuiloLocalMicrophoneStopSenderThread_(impl);
    return matches;
}

ZelBool QuiloLocalMicrophoneDisable(QuiloLocalMicrophone* microphone)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    if (impl->isVirtual)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMicrophoneDisable VIRTUAL %s", Name_(impl));
        // Clearing both flags leaves a microphone that is neither virtual nor enabled. The
        // capturer calls then treat it like any disabled one, and a second call no longer enters
        // this branch.
        impl->isVirtual = ZEL_FALSE;
        impl->enabled = ZEL_FALSE;
        ZelMutexUnlock(&impl->device.stateLock);
        return ZEL_TRUE;
    }
    // The pointer is picked up under the lock, and the lock is released because the next call
    // stops the sender thread outside it. That call compares the capturer again under its own
    // lock, so a disable from another thread in between does no harm.
    ZelAudioCapturer* capturer = impl->enabled ? impl->capturer : NULL;
    ZelMutexUnlock(&impl->device.stateLock);
    if (capturer != NULL)
        QuiloLocalMicrophoneDisableIfAudioCapturer(microphone, capturer);
    return ZEL_FALSE;
}

ZelBool QuiloLocalMicrophoneIsAudioCapturer(const QuiloLocalMicrophone* microphone, const ZelAudioCapturer* capturer)
{
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    // Also false for a microphone that was built on this capturer but has since been disabled.
    const ZelBool same = !impl->isVirtual && impl->enabled && impl->capturer == capturer;
    ZelMutexUnlock(&impl->device.stateLock);
    return same;
}

ZelBool QuiloLocalMicrophoneUsesAudioCapturer(const QuiloLocalMicrophone* microphone, const ZelAudioCapturer* capturer)
{
    return QuiloLocalMicrophoneIsAudioCapturer(microphone, capturer);
}

/* ---- statistics ---- */

ZelBool QuiloLocalMicrophoneGetStats(const QuiloLocalMicrophone* microphone, QuiloLocalMicrophoneStats* stats)
{
    // Fills stats for an enabled and started microphone. For any other it returns false before
    // writing, so the caller must not read the contents then. The string and vector members are
    // assigned and appended to, so stats has to be constructed beforehand.
    QuiloLocalMicrophoneImpl* impl = Constructed_(microphone);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    // Decided once and kept, so the answer after the unlock agrees with the fields copied here
    // even if the microphone stops in the meantime.
    const ZelBool running = impl->enabled && impl->started;
    if (running)
    {
        ZelStringAssign(&stats->name, &impl->device.name);
        ZelStringAssign(&stats->id, &impl->device.id);
        stats->sampleRateSet = impl->capability.sampleRate;
        stats->bitsPerSample = impl->capability.bitsPerSample;
        stats->numberOfChannels = impl->capability.numberOfChannels;
        // The capability holds the internal format code, while the statistics report the public
        // format type.
        stats->format = QuiloMediaFormatFromZelMediaFormatCode(impl->capability.mediaFormat);
    }
    ZelMutexUnlock(&impl->device.stateLock);
    if (!running)
        return ZEL_FALSE;
    ZelAllocator* allocator = impl->device.allocator;
    // Taken only after the state lock is released, so the two parts of the statistics are separate
    // snapshots.
    ZelMutexLock(&impl->device.streamLock);
    // Entries are added to what the vectors already hold: with 2 old entries and 1 local speaker
    // stream the vector ends with 3. A caller that reuses the object has to empty it first.
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->localSpeakerStreams);
         n != ZelListEnd(&impl->localSpeakerStreams); n = n->next)
    {
        QuiloLocalSpeakerStreamStats entry;
        QuiloLocalSpeakerStreamStatsConstruct(&entry, allocator);
        // A stream that cannot give its statistics is left out and does not make the call fail, so
        // there may be fewer entries than streams.
        if (QuiloLocalSpeakerGetStreamStats(&n->element, &entry))
            ZelVector_QuiloLocalSpeakerStreamStatsPushBack(&stats->localSpeakerStreams, &entry);
        // Destructed on both paths, since the vector holds its own copy of an entry that was
        // added.
        QuiloLocalSpeakerStreamStatsDestruct(&entry);
    }
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->remoteSpeakerStreams);
         n != ZelListEnd(&impl->remoteSpeakerStreams); n = n->next)
    {
        QuiloRemoteSpeakerStreamStats entry;
        QuiloRemoteSpeakerStreamStatsConstruct(&entry, allocator);
        if (QuiloRemoteSpeakerGetStreamStats(&n->element, &entry))
            ZelVector_QuiloRemoteSpeakerStreamStatsPushBack(&stats->remoteSpeakerStreams, &entry);
        QuiloRemoteSpeakerStreamStatsDestruct(&entry);
    }
    ZelMutexUnlock(&impl->device.streamLock);
    return ZEL_TRUE;
}
