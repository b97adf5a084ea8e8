/*
 * Keeps the local record of one microphone announced by a remote participant and plays its audio
 * on the local speakers it has been added to. Construction copies the source's names, format and
 * signal type into a record behind a shared handle, and the public functions turn the handle back
 * into that record through Microphone_. Received frames go first to the frame callback, then to a
 * copied list of speaker streams. Adding or removing a stream recomputes how the source is shown.
 * stateLock guards the format, visibility and remote source, streamLock guards the stream list,
 * and code that holds both takes stateLock first.
 */
#include "api/devices/QuiloRemoteMicrophoneImpl.h"

#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "api/QuiloParticipant.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "codecs/ZelMediaPlugIn.h"

#include <string.h>

// A macro rather than a function, so that file, line and function in the log are those of the
// caller.
#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

// Resolves a handle to its record. A null handle, an empty one and a record whose constructed flag
// is not set all give NULL, so one test of the result covers the three cases.
static QuiloRemoteMicrophoneImpl* Microphone_(const QuiloRemoteMicrophone* microphone)
{
    QuiloRemoteMicrophoneImpl* impl =
        microphone != NULL ? static_cast<QuiloRemoteMicrophoneImpl*>(microphone->object) : NULL;
    return impl != NULL && impl->constructed ? impl : NULL;
}

// Turns a missing string into an empty one, so the result can go straight to strcmp or to a %s
// format.
static const char* CStr_(const ZelString* text)
{
    return text != NULL && ZelStringCStr(text) != NULL ? ZelStringCStr(text) : "";
}

static const char* Name_(const QuiloRemoteMicrophoneImpl* impl)
{
    return CStr_(&impl->qualifiedName);
}

// Copies the stream handles under streamLock so that the caller can walk them after the lock is
// released. The copies keep a stream alive even if RemoveFromLocalSpeaker erases it meanwhile. The
// out list must be unconstructed on entry, and the caller clears it when done.
static void CopyStreams_(QuiloRemoteMicrophoneImpl* impl, ZelList<ZelSharedPtr>* out)
{
    ZelListConstructDefault(out, impl->allocator);
    ZelMutexLock(&impl->streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->speakerStreams); n != ZelListEnd(&impl->speakerStreams);
         n = n->next)
        ZelListPushBack(out, &n->element);
    ZelMutexUnlock(&impl->streamLock);
}

// Fills a newly allocated record. The handle must already refer to it, because the weak self
// reference is made from that handle. The caller has checked that remoteSource is not empty.
static void QuiloRemoteMicrophoneImplConstructAfterSharedPtr(QuiloRemoteMicrophoneImpl* impl,
                                                             const QuiloRemoteMicrophone* handle,
                                                             const QuiloParticipant* participant,
                                                             const ZelRemoteSource* remoteSource,
                                                             ZelAllocator* allocator)
{
    impl->allocator = allocator;
    ZelWeakPtrConstructFromSharedPtr(&impl->self, handle);
    ZelRemoteSourceConstructName(remoteSource, &impl->name, allocator);
    const ZelRemoteParticipant* owner = ZelRemoteSourceGetParticipant(remoteSource);
    // A participant "Ann" with a source "Desk" gives "Ann (Desk)". Without an owner the first part
    // is empty and the result is " (Desk)". This string is what the log lines print.
    ZelStringConstructFormatted(
        &impl->qualifiedName, allocator, "%s (%s)",
        owner != NULL && owner->object != NULL ? ZelRemoteParticipantGetNameCStr(owner) : "",
        CStr_(&impl->name));
    ZelStringConstructCopy(&impl->id, ZelRemoteSourceGetId(remoteSource));
    impl->userData = NULL;
    impl->frameCallback = NULL;
    QuiloAudioCapabilityConstructDefault(&impl->capability);
    ZelSharedPtr media;
    ZelSharedPtrConstructDefault(&media);
    // The announced medium supplies only rate and channels; the bits per sample keep their
    // default. A source without a medium leaves the whole capability at its defaults until a
    // decoder is created or SetCapability is called.
    if (ZelRemoteSourceGetMedia(remoteSource, &media) && media.object != NULL)
    {
        const ZelMedia* format = ZelSharedPtr_ZelMediaGet(&media);
        impl->capability.sampleRate = format->clockRate;
        impl->capability.numberOfChannels = format->channels;
    }
    ZelSharedPtrDestruct(&media);
    // The record starts as shown automatically. A first dynamic stream therefore changes nothing,
    // while a first static stream moves it to 1 and causes a Show call.
    impl->visibility = 2;
    impl->enabled = ZEL_TRUE;
    // The participant field always ends up as a constructed handle, empty if none was given, so
    // the destructor can release it without a test.
    if (participant != NULL)
        ZelSharedPtrConstructCopy(&impl->participant, participant);
    else
        ZelSharedPtrConstructDefault(&impl->participant);
    ZelSharedPtrConstructCopy(&impl->remoteSource, remoteSource);
    // The source's text is reduced to 1 for "unprocessed" and 0 for anything else, a missing text
    // included. It is not changed afterwards, so GetSignalType reads it without a lock.
    impl->signalType = strcmp(CStr_(ZelRemoteSourceGetSignalType(remoteSource)), "unprocessed") == 0 ? 1 : 0;
    ZelMutexConstruct(&impl->stateLock);
    ZelMutexConstruct(&impl->streamLock);
    ZelListConstructDefault(&impl->speakerStreams, allocator);
    // Set once the fields are ready, since Microphone_ refuses the record until then.
    impl->constructed = 1;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteMicrophoneConstruct %s", Name_(impl));
}

// Undoes the construction once: the flag is cleared at the end and a second call returns at the
// top. The log line has to come first because it reads qualifiedName.
void QuiloRemoteMicrophoneImplDestruct(QuiloRemoteMicrophoneImpl* impl)
{
    if (!impl->constructed)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteMicrophoneDestruct %s", Name_(impl));
    ZelListClear(&impl->speakerStreams);
    ZelMutexDestruct(&impl->streamLock);
    ZelMutexDestruct(&impl->stateLock);
    ZelSharedPtrDestruct(&impl->participant);
    // Disable has already moved the reference out of a disabled record and released it, so only an
    // enabled one still has a source to give up.
    if (impl->enabled)
        ZelSharedPtrDestruct(&impl->remoteSource);
    QuiloAudioCapabilityDestruct(&impl->capability);
    ZelStringDestruct(&impl->id);
    ZelStringDestruct(&impl->qualifiedName);
    ZelStringDestruct(&impl->name);
    ZelWeakPtrDestruct(&impl->self);
    impl->constructed = 0;
}

static void Release_(QuiloRemoteMicrophoneImpl* impl)
{
    QuiloRemoteMicrophoneImplDestruct(impl);
}

// Allocates the record together with its shared handle and then fills it. Release_ is passed as
// the function that tears the record down. NULL means that the source was missing or the
// allocation failed.
QuiloRemoteMicrophone* QuiloRemoteMicrophoneConstruct(QuiloRemoteMicrophone* microphone,
                                                      const QuiloParticipant* participant,
                                                      const ZelRemoteSource* remoteSource, ZelAllocator* allocator)
{
    if (remoteSource == NULL || remoteSource->object == NULL)
        return NULL;
    QuiloRemoteMicrophoneImpl* impl = QuiloDeviceObjectNew<QuiloRemoteMicrophoneImpl, Release_>(microphone, allocator);
    if (impl == NULL)
        return NULL;
    QuiloRemoteMicrophoneImplConstructAfterSharedPtr(impl, microphone, participant, remoteSource, allocator);
    return microphone;
}

// Gives up this handle only. Other copies of the handle keep the record and its streams alive.
void QuiloRemoteMicrophoneDestruct(QuiloRemoteMicrophone* microphone)
{
    if (microphone != NULL)
        ZelSharedPtrClear(microphone); /* a later call on the handle finds no object */
}

// The returned pointer leads into the record, so it is valid only while some handle keeps the
// microphone alive. The name is written at construction alone and needs no lock, and the same
// holds for the id and the qualified name.
const ZelString* QuiloRemoteMicrophoneGetName(const QuiloRemoteMicrophone* microphone)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    return impl != NULL ? &impl->name : NULL;
}

const ZelString* QuiloRemoteMicrophoneGetId(const QuiloRemoteMicrophone* microphone)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    return impl != NULL ? &impl->id : NULL;
}

const ZelString* QuiloRemoteMicrophoneGetQualifiedName(const QuiloRemoteMicrophone* microphone)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    return impl != NULL ? &impl->qualifiedName : NULL;
}

const ZelString* QuiloRemoteMicrophoneGetFullName(const QuiloRemoteMicrophone* microphone)
{
    return QuiloRemoteMicrophoneGetQualifiedName(microphone);
}

const ZelString* QuiloRemoteMicrophoneGetFullName_(const QuiloRemoteMicrophone* microphone)
{
    return QuiloRemoteMicrophoneGetQualifiedName(microphone);
}

// An invalid handle reads as Voice, the same as a source that is not marked unprocessed.
QuiloDeviceAudioSignalType QuiloRemoteMicrophoneGetSignalType(const QuiloRemoteMicrophone* microphone)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    return impl != NULL && impl->signalType == 1 ? QUILO_DEVICEAUDIOSIGNALTYPE_Unprocessed
                                                 : QUILO_DEVICEAUDIOSIGNALTYPE_Voice;
}

// NULL means an invalid microphone. A microphone built without a participant gives a pointer to an
// empty handle instead, so a caller must also look at the object inside.
const QuiloParticipant* QuiloRemoteMicrophoneGetParticipant(const QuiloRemoteMicrophone* microphone)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    return impl != NULL ? &impl->participant : NULL;
}

const QuiloParticipant* QuiloRemoteMicrophoneGetParticipant_(const QuiloRemoteMicrophone* microphone)
{
    return QuiloRemoteMicrophoneGetParticipant(microphone);
}

void QuiloRemoteMicrophoneSetUserData(QuiloRemoteMicrophone* microphone, void* userData)
{
    if (QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone))
        impl->userData = userData;
}

void* QuiloRemoteMicrophoneGetUserData(const QuiloRemoteMicrophone* microphone)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    return impl != NULL ? impl->userData : NULL;
}

// The field is atomic because frames may arrive while the callback is being changed. Passing NULL
// removes the callback.
void QuiloRemoteMicrophoneSetFrameCallback(QuiloRemoteMicrophone* microphone, QuiloRemoteMicrophoneFrameCallback callback)
{
    if (QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone))
        impl->frameCallback = callback;
}

ZelBool QuiloRemoteMicrophoneSetCapability(QuiloRemoteMicrophone* microphone, const QuiloAudioCapability* capability)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    if (impl == NULL || capability == NULL)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteMicrophoneSetCapability %s", Name_(impl));
    // The lock makes the copy whole for readers: GetCapability cannot return the rate of one
    // format with the channels of another.
    ZelMutexLock(&impl->stateLock);
    QuiloAudioCapabilityCopy(&impl->capability, capability);
    ZelMutexUnlock(&impl->stateLock);
    return ZEL_TRUE;
}

ZelBool QuiloRemoteMicrophoneGetCapability(const QuiloRemoteMicrophone* microphone, QuiloAudioCapability* capability)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    if (impl == NULL || capability == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->stateLock);
    QuiloAudioCapabilityCopy(capability, &impl->capability);
    ZelMutexUnlock(&impl->stateLock);
    return ZEL_TRUE;
}

// Only a device of type 7 is converted. In the other cases the result is NULL and the microphone
// argument is left unconstructed, so the caller must not destruct it.
QuiloRemoteMicrophone* QuiloRemoteMicrophoneFromDevice(QuiloRemoteMicrophone* microphone, const QuiloDevice* device)
{
    if (device == NULL || device->object == NULL || QuiloDeviceGetType(device) != 7)
        return NULL;
    return ZelSharedPtrConstructCopy(microphone, QuiloDeviceGetDerived(device));
}

// An invalid handle gives 0, the same value as a hidden source.
int32_t QuiloRemoteMicrophoneGetVisibility_(const QuiloRemoteMicrophone* microphone)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    if (impl == NULL)
        return 0;
    ZelMutexLock(&impl->stateLock);
    const int32_t visibility = impl->visibility;
    ZelMutexUnlock(&impl->stateLock);
    return visibility;
}

void QuiloRemoteMicrophoneOnDecoderCreated_(QuiloRemoteMicrophone* microphone, const ZelMediaDecoder* decoder)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    if (impl == NULL || decoder == NULL || decoder->media.object == NULL)
        return;
    /* The source's announced medium was all that was known at construction; the decoder is what plays. */
    const ZelMedia* format = ZelSharedPtr_ZelMediaGet(&decoder->media);
    // Rate and channels change together under the lock, and the bits per sample stay as they were.
    // If mono was announced and the decoder delivers two channels, GetCapability and GetStats
    // report 2 from here on.
    ZelMutexLock(&impl->stateLock);
    impl->capability.sampleRate = format->clockRate;
    impl->capability.numberOfChannels = format->channels;
    ZelMutexUnlock(&impl->stateLock);
}

/* ---- speakers ---- */

static void QuiloRemoteMicrophoneStreamChange_(QuiloRemoteMicrophoneImpl* impl)
{
    // Derives the visibility from the current streams and tells the source only when it differs
    // from the stored value. Callers release streamLock first, because stateLock is taken here
    // before streamLock. A disabled microphone has no source left to tell.
    ZelMutexLock(&impl->stateLock);
    if (!impl->enabled)
    {
        ZelMutexUnlock(&impl->stateLock);
        return;
    }
    uint32_t statics = 0, dynamics = 0;
    ZelMutexLock(&impl->streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->speakerStreams); n != ZelListEnd(&impl->speakerStreams);
         n = n->next)
    {
        const uint32_t mode = QuiloLocalSpeakerStreamGetMode(&n->element);
        // Each comparison adds 0 or 1, so the two sums count the streams of each mode.
        statics += mode == 1;
        dynamics += mode == 2;
    }
    ZelMutexUnlock(&impl->streamLock);
    // A static stream outranks the dynamic ones. One static and two dynamic streams give 1; with
    // the static one removed the result is 2, and with no streams left it is 0.
    const int32_t visibility = statics != 0 ? 1 : dynamics != 0 ? 2 : 0;
    const ZelBool changed = visibility != impl->visibility;
    impl->visibility = visibility;
    /* A disable may let the microphone's handle go once the lock is released. */
    ZelRemoteSource source;
    // The copy is made only for a change, which is why the unchanged path returns without
    // destructing source.
    if (changed)
        ZelSharedPtrConstructCopy(&source, &impl->remoteSource);
    ZelMutexUnlock(&impl->stateLock);
    if (!changed)
        return;
    ZEL_TEST_HOOK("QuiloRemoteMicrophoneStreamChange_");
    // The source is called without stateLock, through the counted copy, so these calls do not hold
    // up readers of the state.
    if (visibility == 1)
    {
        ZelRemoteSourceShowWithParameters(&source, NULL);
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteMicrophoneStreamChange_ %s Show", Name_(impl));
    }
    else if (visibility == 2)
    {
        ZelRemoteSourceShowAuto(&source);
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteMicrophoneStreamChange_ %s ShowAuto", Name_(impl));
    }
    else
    {
        ZelRemoteSourceHide(&source);
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteMicrophoneStreamChange_ %s Hide", Name_(impl));
    }
    ZelSharedPtrDestruct(&source);
}

// Plays the microphone on a speaker, with at most one stream per speaker. Adding the same speaker
// again only switches the mode of its stream and still succeeds.
ZelBool QuiloRemoteMicrophoneAddToLocalSpeaker(QuiloRemoteMicrophone* microphone, QuiloLocalSpeaker* speaker,
                                               QuiloRemoteMicrophoneMode mode)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    if (impl == NULL || speaker == NULL || speaker->object == NULL)
        return ZEL_FALSE;
    // Static becomes 1 and every other mode 2, the values that QuiloRemoteMicrophoneStreamChange_
    // counts.
    const uint32_t streamMode = mode == QUILO_REMOTEMICROPHONEMODE_Static ? 1 : 2;
    // Held from the search to the append, so two simultaneous calls for one speaker cannot both
    // miss the stream and add a second one.
    ZelMutexLock(&impl->streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->speakerStreams); n != ZelListEnd(&impl->speakerStreams);
         n = n->next)
        if (QuiloLocalSpeakerStreamIsForSpeaker(&n->element, speaker))
        {
            if (QuiloLocalSpeakerStreamGetMode(&n->element) != streamMode)
                QuiloLocalSpeakerStreamSetMode(&n->element, streamMode);
            ZelMutexUnlock(&impl->streamLock);
            QuiloRemoteMicrophoneStreamChange_(impl);
            return ZEL_TRUE;
        }
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteMicrophoneAddToLocalSpeaker %s > %s", Name_(impl),
         CStr_(QuiloLocalSpeakerGetName(speaker)));
    QuiloDevice source;
    // The stream takes its source as a generic device, so the microphone is wrapped for the
    // construction and the local wrapper is dropped right after it, whether or not the stream was
    // built.
    if (QuiloDeviceConstructFromRemoteMicrophone(&source, microphone, impl->allocator) == NULL)
    {
        ZelMutexUnlock(&impl->streamLock);
        return ZEL_FALSE;
    }
    QuiloLocalSpeakerStream stream;
    const ZelBool built = QuiloLocalSpeakerStreamConstruct(&stream, speaker, &impl->participant, &source, streamMode,
                                                           impl->allocator) != NULL;
    ZelSharedPtrDestruct(&source);
    if (!built)
    {
        ZelMutexUnlock(&impl->streamLock);
        return ZEL_FALSE;
    }
    const ZelBool appended = ZelListPushBack(&impl->speakerStreams, &stream);
    ZelMutexUnlock(&impl->streamLock);
    ZelSharedPtrDestruct(&stream);
    if (!appended)
        return ZEL_FALSE;
    // Runs after the append, so that the new stream is counted.
    QuiloRemoteMicrophoneStreamChange_(impl);
    return ZEL_TRUE;
}

// Succeeds for any valid microphone, even if the speaker had no stream here; the visibility is
// then recomputed without effect.
ZelBool QuiloRemoteMicrophoneRemoveFromLocalSpeaker(QuiloRemoteMicrophone* microphone, QuiloLocalSpeaker* speaker)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelSharedPtr removed;
    ZelSharedPtrConstructDefault(&removed);
    ZelMutexLock(&impl->streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->speakerStreams); n != ZelListEnd(&impl->speakerStreams);
         n = n->next)
        if (QuiloLocalSpeakerStreamIsForSpeaker(&n->element, speaker))
        {
            LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteMicrophoneRemoveFromLocalSpeaker %s < %s", Name_(impl),
                 CStr_(QuiloLocalSpeakerGetName(speaker)));
            // The swap moves the reference out of the node and leaves an empty handle there, so
            // erasing the node does not release the stream while streamLock is held.
            ZelSharedPtrSwap(&removed, &n->element);
            ZelListErase(&impl->speakerStreams, n);
            // The loop must end here, because n has been erased and its next pointer can no longer
            // be read.
            break;
        }
    ZelMutexUnlock(&impl->streamLock);
    /* Released outside the lock: a frame in flight may still hold a copy. */
    ZelSharedPtrDestruct(&removed);
    QuiloRemoteMicrophoneStreamChange_(impl);
    return ZEL_TRUE;
}

// Delivers one frame. The callback runs first, on the calling thread and with neither lock held,
// so it can call the microphone's functions, and changes it makes to the frame reach the speakers.
ZelBool QuiloRemoteMicrophoneMediaReceived(QuiloRemoteMicrophone* microphone, ZelAudioFrame* frame)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    if (impl == NULL || frame == NULL)
        return ZEL_FALSE;
    // The pointer is loaded once, so the value tested is the value called even if it is replaced
    // in between.
    if (QuiloRemoteMicrophoneFrameCallback callback = impl->frameCallback)
        callback(microphone, frame);
    ZelList<ZelSharedPtr> streams;
    CopyStreams_(impl, &streams);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&streams); n != ZelListEnd(&streams); n = n->next)
        QuiloLocalSpeakerStreamPlayAudioFrame(&n->element, frame);
    ZelListClear(&streams);
    return ZEL_TRUE;
}

/* The playback delay (ns) of every local speaker stream that plays the microphone. */
static ZelBool PlaybackDelays_(const QuiloRemoteMicrophone* microphone, ZelVector<int64_t>* delays)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelList<ZelSharedPtr> streams;
    CopyStreams_(impl, &streams);
    ZelBool ok = ZEL_TRUE;
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&streams); ok && n != ZelListEnd(&streams); n = n->next)
    {
        const int64_t delay = QuiloLocalSpeakerStreamGetDelay(&n->element);
        // A failed append ends the loop through ok. The delays collected before it stay in the
        // vector.
        ok = ZelVectorPushBack(delays, &delay);
    }
    ZelListClear(&streams);
    return ok;
}

ZelBool QuiloRemoteMicrophoneGetSpeakerStreamStats_(const QuiloRemoteMicrophone* microphone,
                                                    ZelVector_QuiloLocalSpeakerStreamStats* streamStats)
{
    return QuiloRemoteMicrophoneGetSpeakerStreamStats(microphone, streamStats);
}

// Averages the delays of the speaker streams. An invalid handle gives 0.
int64_t QuiloRemoteMicrophoneGetPlaybackDelay(const QuiloRemoteMicrophone* microphone)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    if (impl == NULL)
        return 0;
    ZelVector<int64_t> delays;
    ZelVectorConstructDefault(&delays, impl->allocator);
    PlaybackDelays_(microphone, &delays);
    const int64_t average = QuiloParticipantAverageDelay_(&delays);
    ZelVectorDestruct(&delays);
    return average;
}

/* ---- disabling ---- */

ZelBool QuiloRemoteMicrophoneDisable(QuiloRemoteMicrophone* microphone)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    if (impl == NULL)
        return ZEL_FALSE;
    // Test and change happen under one lock, so only the first of several calls disables the
    // microphone and returns true; later ones return false.
    ZelMutexLock(&impl->stateLock);
    if (!impl->enabled)
    {
        ZelMutexUnlock(&impl->stateLock);
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteMicrophoneDisable %s", Name_(impl));
    impl->enabled = ZEL_FALSE;
    // The reference moves to the local variable without a new count, and the field is emptied so
    // that it is not released twice. Hiding and releasing the source then happen after this
    // function's unlock. The speaker streams stay in the list.
    ZelRemoteSource source = impl->remoteSource;
    impl->remoteSource = ZelRemoteSource{};
    ZelMutexUnlock(&impl->stateLock);
    ZelRemoteSourceHide(&source);
    ZelSharedPtrDestruct(&source);
    return ZEL_TRUE;
}

ZelBool QuiloRemoteMicrophoneDisableIfRemoteSource(QuiloRemoteMicrophone* microphone, const ZelRemoteSource* source)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    if (impl == NULL || source == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->stateLock);
    ZelBool result = ZEL_FALSE;
    // Handles match when they refer to the same object. The enabled test matters because a
    // disabled microphone holds an empty source, which an empty argument would otherwise match.
    if (impl->enabled && impl->remoteSource.object == source->object)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteMicrophoneDisableIfRemoteSource %s", Name_(impl));
        result = QuiloRemoteMicrophoneDisable(microphone);
    }
    ZelMutexUnlock(&impl->stateLock);
    return result;
}

// Fills the caller's record, which must already be constructed. A disabled microphone gives false
// and leaves the record untouched.
ZelBool QuiloRemoteMicrophoneGetStats(const QuiloRemoteMicrophone* microphone, QuiloRemoteMicrophoneStats* stats)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->stateLock);
    if (!impl->enabled)
    {
        ZelMutexUnlock(&impl->stateLock);
        return ZEL_FALSE;
    }
    ZelSharedPtr media;
    ZelSharedPtrConstructDefault(&media);
    if (ZelRemoteSourceGetMedia(&impl->remoteSource, &media) && media.object != NULL)
        ZelStringAssign(&stats->codecName, &ZelSharedPtr_ZelMediaGet(&media)->encodingName);
    ZelSharedPtrDestruct(&media);
    ZelClientReceiverStats receive;
    // receive is read only after a successful call; otherwise the bit rate keeps the value the
    // caller had in it.
    if (ZelRemoteSourceGetStats(&impl->remoteSource, &receive))
        stats->receiveNetworkBitRate = receive.bitRate;
    ZelStringAssign(&stats->name, &impl->name);
    ZelStringAssign(&stats->id, &impl->id);
    stats->sampleRateSet = impl->capability.sampleRate;
    stats->bitsPerSample = impl->capability.bitsPerSample;
    stats->numberOfChannels = impl->capability.numberOfChannels;
    ZelMutexUnlock(&impl->stateLock);
    // Called after the unlock, so stateLock is not held while the streams take their own locks.
    return QuiloRemoteMicrophoneGetSpeakerStreamStats(microphone, &stats->localSpeakerStreams);
}

ZelBool QuiloRemoteMicrophoneGetSpeakerStreamStats(const QuiloRemoteMicrophone* microphone,
                                                   ZelVector_QuiloLocalSpeakerStreamStats* streamStats)
{
    QuiloRemoteMicrophoneImpl* impl = Microphone_(microphone);
    if (impl == NULL || streamStats == NULL)
        return ZEL_FALSE;
    /* The streams take their own locks: their statistics are read from a copy of the list. */
    ZelList<ZelSharedPtr> streams;
    CopyStreams_(impl, &streams);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&streams); n != ZelListEnd(&streams); n = n->next)
    {
        // A fresh entry for each stream keeps values of one stream out of the next record. A
        // stream that cannot give statistics is skipped, and the function still returns true.
        QuiloLocalSpeakerStreamStats entry;
        QuiloLocalSpeakerStreamStatsConstruct(&entry, impl->allocator);
        if (QuiloLocalSpeakerGetStreamStats(&n->element, &entry))
            ZelVector_QuiloLocalSpeakerStreamStatsPushBack(streamStats, &entry);
        QuiloLocalSpeakerStreamStatsDestruct(&entry);
    }
    ZelListClear(&streams);
    return ZEL_TRUE;
}
