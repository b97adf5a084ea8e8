/*
 * Sends local microphone audio to the far end of a call or to a room. A speaker record names the
 * destination and holds it weakly, so it does not keep the call or room alive. A stream holds its
 * speaker strongly and owns a local source created in that call or room; frames given to the
 * stream are encoded by this source. The streams of one speaker share its lock, which guards the
 * enabled flag and the streams' audio formats. A stream is constructed from a live speaker, then
 * started, and its destruction stops the source if the speaker is still enabled.
 */
#include "api/devices/QuiloRemoteSpeakerImpl.h"

#include "Zel/Client/ZelCall.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelLog.h"
#include "api/QuiloRoom.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloDeviceObjects.h"

#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

/* A microphone's stream is interactive audio: the far end makes a remote microphone only of that
   (non-interactive audio gets no device there). */
static const int32_t kAudio_ = ZEL_SOURCETYPE_InteractiveAudio;

// Gives NULL for a null or empty handle and for a record that is not fully constructed.
static QuiloRemoteSpeakerImpl* Speaker_(const QuiloRemoteSpeaker* speaker)
{
    QuiloRemoteSpeakerImpl* impl = speaker != NULL ? static_cast<QuiloRemoteSpeakerImpl*>(speaker->object) : NULL;
    return impl != NULL && impl->constructed ? impl : NULL;
}

/* Drops the call and room references; an empty one is left as it is. */
static void ReleaseOwners_(QuiloRemoteSpeakerImpl* impl)
{
    // All three must have been constructed, if only as empty references. A speaker uses either the
    // call or the two room references, so the others are empty here.
    QuiloRoomWeakRefDestruct(&impl->room);
    ZelWeakPtrDestruct(&impl->roomPlain);
    ZelWeakPtrDestruct(&impl->call);
}

// Builds the record for a call or, if call is NULL, for a room. The destination's id serves as
// both id and name: a call with id "c42" gives a speaker with id "c42" and name "c42". A NULL
// result means that the record was taken down again.
QuiloRemoteSpeakerImpl* QuiloRemoteSpeakerImplConstructAfterSharedPtr(QuiloRemoteSpeakerImpl* impl,
                                                                      const QuiloRemoteSpeaker* handle,
                                                                      const QuiloCall* call,
                                                                      const QuiloRoom* room,
                                                                      ZelAllocator* allocator)
{
    ZelWeakPtrConstructFromSharedPtr(&impl->self, handle);
    impl->allocator = allocator;
    impl->userData = NULL;
    impl->enabled = ZEL_TRUE;
    ZelMutexConstruct(&impl->lock);
    // The references start empty so that ReleaseOwners_ can run on every path, whichever branch
    // below is taken.
    ZelWeakPtrConstructDefault(&impl->call);
    QuiloRoomWeakRefConstructDefault(&impl->room);
    ZelWeakPtrConstructDefault(&impl->roomPlain);
    bool named = false;
    if (call != NULL)
    {
        ZelWeakPtrDestruct(&impl->call);
        ZelWeakPtrConstructFromSharedPtr(&impl->call, call);
        const ZelString* id = QuiloCallGetId(call);
        named = id != NULL && ZelStringConstructCopy(&impl->id, id) != NULL;
        // Either both strings exist or neither does. If the name fails, the id is dropped at once,
        // so the cleanup below has no strings to release.
        if (named && ZelStringConstructCopy(&impl->name, id) == NULL)
        {
            ZelStringDestruct(&impl->id);
            named = false;
        }
    }
    else if (room != NULL &&
             QuiloRoomWeakRefConstructCopy(&impl->room, QuiloRoomGetWeakReference(room)) != NULL)
    {
        const char* id = ZelStringCStr(QuiloRoomGetId(room));
        named = ZelStringConstructCStr(&impl->id, id, allocator) != NULL;
        if (named && ZelStringConstructCStr(&impl->name, id, allocator) == NULL)
        {
            ZelStringDestruct(&impl->id);
            named = false;
        }
        /* The endpoint's listeners look the speaker's room up by its plain handle. */
        ZelSharedPtr plain;
        // The temporary handle is counted and lasts just long enough to derive the weak one; the
        // speaker itself does not hold the room.
        ZelSharedPtrConstructDefault(&plain);
        ZelSharedPtrAssignFromQuiloRoom(&plain, room);
        ZelWeakPtrDestruct(&impl->roomPlain);
        ZelWeakPtrConstructFromSharedPtr(&impl->roomPlain, &plain);
        ZelSharedPtrDestruct(&plain);
    }
    /* Without a call or room, or without its id, the speaker would have nowhere to send. */
    if (!named)
    {
        // The constructed flag is not set on this path, so QuiloRemoteSpeakerImplDestruct would
        // return early. What was built has to be undone here.
        ReleaseOwners_(impl);
        ZelMutexDestruct(&impl->lock);
        ZelWeakPtrDestruct(&impl->self);
        return NULL;
    }
    // From this point Speaker_ accepts the record and the destructor will release its fields.
    impl->constructed = 1;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteSpeakerConstruct %s", ZelStringCStr(&impl->name));
    return impl;
}

// Clears the flag at the end, so a repeated call does nothing. The name is logged before it is
// destructed.
void QuiloRemoteSpeakerImplDestruct(QuiloRemoteSpeakerImpl* impl)
{
    if (!impl->constructed)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteSpeakerDestruct %s", ZelStringCStr(&impl->name));
    ReleaseOwners_(impl);
    ZelWeakPtrDestruct(&impl->self);
    ZelStringDestruct(&impl->id);
    ZelStringDestruct(&impl->name);
    ZelMutexDestruct(&impl->lock);
    impl->constructed = 0;
}

void QuiloRemoteSpeakerRelease_(QuiloRemoteSpeakerImpl* impl)
{
    QuiloRemoteSpeakerImplDestruct(impl);
}

// Shared by both public constructors, which pass either a call or a room and NULL for the other.
// If the record cannot be filled, the new handle is destructed, so the caller has nothing to
// release after NULL.
static QuiloRemoteSpeaker* QuiloRemoteSpeakerConstruct_(QuiloRemoteSpeaker* speaker, const QuiloCall* call,
                                                        const QuiloRoom* room, ZelAllocator* allocator)
{
    QuiloRemoteSpeakerImpl* impl =
        QuiloDeviceObjectNew<QuiloRemoteSpeakerImpl, QuiloRemoteSpeakerRelease_>(speaker, allocator);
    if (impl == NULL)
        return NULL;
    if (QuiloRemoteSpeakerImplConstructAfterSharedPtr(impl, speaker, call, room, allocator) == NULL)
    {
        ZelSharedPtrDestruct(speaker);
        return NULL;
    }
    return speaker;
}

QuiloRemoteSpeaker* QuiloRemoteSpeakerConstructFromCall(QuiloRemoteSpeaker* speaker, const QuiloCall* call,
                                                        ZelAllocator* allocator)
{
    if (call == NULL || call->object == NULL)
        return NULL;
    return QuiloRemoteSpeakerConstruct_(speaker, call, NULL, allocator);
}

QuiloRemoteSpeaker* QuiloRemoteSpeakerConstructInRoom(QuiloRemoteSpeaker* speaker, const QuiloRoom* room,
                                                      ZelAllocator* allocator)
{
    // A room handle is tested by its implementation pointer, unlike the call handle, which is
    // tested by its object.
    if (room == NULL || room->implementation == NULL)
        return NULL;
    return QuiloRemoteSpeakerConstruct_(speaker, NULL, room, allocator);
}

// Streams hold their own reference to the speaker, so the record and its lock live on until the
// last stream has gone.
void QuiloRemoteSpeakerDestruct(QuiloRemoteSpeaker* speaker)
{
    if (speaker != NULL)
        ZelSharedPtrClear(speaker); /* a later call on the handle finds no object */
}

// Points into the record and is valid only while a handle or a stream keeps the speaker alive.
const ZelString* QuiloRemoteSpeakerGetId(const QuiloRemoteSpeaker* speaker)
{
    QuiloRemoteSpeakerImpl* impl = Speaker_(speaker);
    return impl != NULL ? &impl->id : NULL;
}

const ZelString* QuiloRemoteSpeakerGetName(const QuiloRemoteSpeaker* speaker)
{
    QuiloRemoteSpeakerImpl* impl = Speaker_(speaker);
    return impl != NULL ? &impl->name : NULL;
}

void QuiloRemoteSpeakerSetUserData(QuiloRemoteSpeaker* speaker, void* userData)
{
    if (QuiloRemoteSpeakerImpl* impl = Speaker_(speaker))
        impl->userData = userData;
}

void* QuiloRemoteSpeakerGetUserData(const QuiloRemoteSpeaker* speaker)
{
    QuiloRemoteSpeakerImpl* impl = Speaker_(speaker);
    return impl != NULL ? impl->userData : NULL;
}

ZelBool QuiloRemoteSpeakerDisable(QuiloRemoteSpeaker* speaker)
{
    if (QuiloRemoteSpeakerImpl* impl = Speaker_(speaker))
    {
        ZelMutexLock(&impl->lock);
        // After this SendAudioFrame sends nothing and a stream's destruction no longer stops its
        // source. Encoding runs under the same lock, so a frame already being encoded finishes
        // before the flag changes.
        impl->enabled = ZEL_FALSE;
        ZelMutexUnlock(&impl->lock);
    }
    return ZEL_FALSE;
}

// For a speaker in a room the result is an empty weak reference, not NULL; NULL means an invalid
// speaker.
const ZelWeakPtr* QuiloRemoteSpeakerGetCall_(const QuiloRemoteSpeaker* speaker)
{
    QuiloRemoteSpeakerImpl* impl = Speaker_(speaker);
    return impl != NULL ? &impl->call : NULL;
}

// Gives the plain room reference, which is empty for a speaker built from a call.
const ZelWeakPtr* QuiloRemoteSpeakerGetRoom_(const QuiloRemoteSpeaker* speaker)
{
    QuiloRemoteSpeakerImpl* impl = Speaker_(speaker);
    return impl != NULL ? &impl->roomPlain : NULL;
}

const ZelCall* QuiloRemoteSpeakerGetZelCall_(const QuiloRemoteSpeaker* speaker)
{
    QuiloRemoteSpeakerImpl* impl = Speaker_(speaker);
    QuiloCall call;
    // The promotion fails once the call has gone, and also for a room speaker, whose call
    // reference is empty. The stream constructor relies on the second case to move on to the room.
    if (impl == NULL || ZelSharedPtrConstructFromWeakPtr(&call, &impl->call) == NULL)
        return NULL;
    const ZelCall* client = QuiloCallGetZelCall(&call);
    ZelSharedPtrDestruct(&call);
    return client;
}

// On success out holds a counted handle that the caller must destruct. On NULL it was not
// constructed and must be left alone.
ZelRoom* QuiloRemoteSpeakerGetZelRoom_(const QuiloRemoteSpeaker* speaker, ZelRoom* out)
{
    QuiloRemoteSpeakerImpl* impl = Speaker_(speaker);
    QuiloRoom room;
    if (impl == NULL || QuiloRoomConstructFromWeak(&room, &impl->room) == NULL)
        return NULL;
    /* A counted handle: the client room may go with the public room once this one is released. */
    ZelSharedPtrConstructCopy(out, QuiloRoomGetClientRoom_(&room));
    QuiloRoomDestruct(&room);
    return out;
}

/* ---- streams ---- */

static QuiloRemoteSpeakerStreamImpl* Stream_(const QuiloRemoteSpeakerStream* stream)
{
    // Same rule as Speaker_: NULL unless the stream's record is fully constructed.
    QuiloRemoteSpeakerStreamImpl* impl =
        stream != NULL ? static_cast<QuiloRemoteSpeakerStreamImpl*>(stream->object) : NULL;
    return impl != NULL && impl->constructed ? impl : NULL;
}

static ZelBool QuiloRemoteSpeakerStreamImplConstructAfterSharedPtr(QuiloRemoteSpeakerStreamImpl* impl,
                                                                   const QuiloRemoteSpeakerStream* handle,
                                                                   const QuiloRemoteSpeaker* speaker,
                                                                   const ZelString* name, const ZelSource*,
                                                                   ZelAllocator* allocator)
{
    const ZelCall* call = QuiloRemoteSpeakerGetZelCall_(speaker);
    ZelRoom roomHandle;
    // The room is asked for only if there is no call. roomHandle is constructed only when room is
    // not NULL, which the release further down tests.
    const ZelRoom* room = call == NULL ? QuiloRemoteSpeakerGetZelRoom_(speaker, &roomHandle) : NULL;
    // Has to precede the creation of the source, which is given this weak reference to the stream.
    ZelWeakPtrConstructFromSharedPtr(&impl->self, handle);
    impl->allocator = allocator;
    impl->userData = NULL;
    impl->started = ZEL_FALSE;
    if (ZelStringConstructCopy(&impl->name, name) == NULL)
    {
        ZelWeakPtrDestruct(&impl->self);
        return ZEL_FALSE;
    }
    QuiloAudioCapabilityConstructDefault(&impl->capability);
    ZelSharedPtrConstructCopy(&impl->remoteSpeaker, speaker);
    ZelSharedPtrConstructDefault(&impl->localSource);
    // Starts out as the empty source, so that finding neither call nor room does not count as a
    // failure. The stream then exists without a source, and Start and SendAudioFrame return false.
    ZelLocalSource* built = &impl->localSource;
    if (call != NULL)
        built = ZelCallConstructLocalSource(call, &impl->localSource, kAudio_, NULL, ZelStringCStr(name), &impl->self,
                                            allocator);
    else if (room != NULL)
        built = ZelRoomConstructLocalSource(room, &impl->localSource, kAudio_, NULL, ZelStringCStr(name), &impl->self,
                                            allocator);
    // The counted room was needed only while the source was being created.
    if (room != NULL)
        ZelSharedPtrDestruct(&roomHandle);
    // NULL in built means that creating the source failed and there is none to destruct. If only
    // the properties failed, the source exists and is dropped first.
    if (built == NULL || ZelPropertiesConstruct(&impl->mediaProperties, allocator) == NULL)
    {
        if (built != NULL)
            ZelSharedPtrDestruct(&impl->localSource);
        ZelSharedPtrDestruct(&impl->remoteSpeaker);
        ZelStringDestruct(&impl->name);
        ZelWeakPtrDestruct(&impl->self);
        return ZEL_FALSE;
    }
    impl->constructed = 1;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteSpeakerStreamConstruct %s", ZelStringCStr(&impl->name));
    return ZEL_TRUE;
}

void QuiloRemoteSpeakerStreamImplDestruct(QuiloRemoteSpeakerStreamImpl* impl)
{
    if (!impl->constructed)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteSpeakerStreamDestruct %s", ZelStringCStr(&impl->name));
    // The stream's own reference has kept the speaker alive, so its record and lock are still
    // there.
    QuiloRemoteSpeakerImpl* speaker = Speaker_(&impl->remoteSpeaker);
    // Held across the test and the stop, so that the speaker cannot be disabled between the two.
    ZelMutexLock(&speaker->lock);
    /* A disabled speaker's media session went with the room's or call's media. */
    if (speaker->enabled && impl->localSource.object != NULL && impl->started)
        ZelLocalSourceStop(&impl->localSource);
    ZelMutexUnlock(&speaker->lock);
    ZelSharedPtrDestruct(&impl->localSource);
    ZelPropertiesDestruct(&impl->mediaProperties);
    // Must follow the unlock above: this may be the last reference to the speaker, and its
    // destruction destroys the lock.
    ZelSharedPtrDestruct(&impl->remoteSpeaker);
    QuiloAudioCapabilityDestruct(&impl->capability);
    ZelStringDestruct(&impl->name);
    ZelWeakPtrDestruct(&impl->self);
    impl->constructed = 0;
}

static void ReleaseStream_(QuiloRemoteSpeakerStreamImpl* impl)
{
    QuiloRemoteSpeakerStreamImplDestruct(impl);
}

// Needs a live speaker and a name. After a failure the stream handle has been destructed or was
// never constructed, so the caller has nothing to release.
QuiloRemoteSpeakerStream* QuiloRemoteSpeakerStreamConstruct(QuiloRemoteSpeakerStream* stream,
                                                            const QuiloRemoteSpeaker* speaker, const ZelString* name,
                                                            const ZelSource* description, ZelAllocator* allocator)
{
    if (Speaker_(speaker) == NULL || name == NULL)
        return NULL;
    QuiloRemoteSpeakerStreamImpl* impl =
        QuiloDeviceObjectNew<QuiloRemoteSpeakerStreamImpl, ReleaseStream_>(stream, allocator);
    if (impl == NULL)
        return NULL;
    if (!QuiloRemoteSpeakerStreamImplConstructAfterSharedPtr(impl, stream, speaker, name, description, allocator))
    {
        ZelSharedPtrDestruct(stream);
        return NULL;
    }
    return stream;
}

ZelBool QuiloRemoteSpeakerStreamStart(QuiloRemoteSpeakerStream* stream)
{
    QuiloRemoteSpeakerStreamImpl* impl = Stream_(stream);
    if (impl == NULL || impl->localSource.object == NULL)
        return ZEL_FALSE;
    ZelLocalSourceEnable(&impl->localSource);
    // Remembered for the destructor, which stops only a source that was started.
    impl->started = ZEL_TRUE;
    return ZEL_TRUE;
}

// Compares the objects behind the handles, so any copy of the speaker's handle matches. An empty
// speaker handle does not match a live stream.
ZelBool QuiloRemoteSpeakerStreamIsForRemoteSpeaker(const QuiloRemoteSpeakerStream* stream,
                                                   const QuiloRemoteSpeaker* speaker)
{
    QuiloRemoteSpeakerStreamImpl* impl = Stream_(stream);
    return impl != NULL && speaker != NULL && impl->remoteSpeaker.object == speaker->object;
}

ZelBool QuiloRemoteSpeakerStreamSetCapability(QuiloRemoteSpeakerStream* stream, const QuiloAudioCapability* capability)
{
    QuiloRemoteSpeakerStreamImpl* impl = Stream_(stream);
    if (impl == NULL || capability == NULL)
        return ZEL_FALSE;
    /* The encoder's thread and the statistics use it under the speaker's lock. */
    QuiloRemoteSpeakerImpl* speaker = Speaker_(&impl->remoteSpeaker);
    if (speaker == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&speaker->lock);
    // Replaces the whole capability, whereas SetAudioFormat_ changes only rate and channels.
    QuiloAudioCapabilityCopy(&impl->capability, capability);
    ZelMutexUnlock(&speaker->lock);
    return ZEL_TRUE;
}

ZelBool QuiloRemoteSpeakerStreamSetAudioFormat_(QuiloRemoteSpeakerStream* stream, uint32_t sampleRate,
                                                uint32_t channels)
{
    QuiloRemoteSpeakerStreamImpl* impl = Stream_(stream);
    if (impl == NULL)
        return ZEL_FALSE;
    /* The encoder's thread writes while the statistics read: both under the speaker's lock. */
    QuiloRemoteSpeakerImpl* speaker = Speaker_(&impl->remoteSpeaker);
    if (speaker == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&speaker->lock);
    // Both values change under one lock, so statistics cannot pair a new rate with an old channel
    // count. After 16000 and 1 the statistics report 16000 Hz mono, with the bits per sample
    // unchanged.
    impl->capability.sampleRate = sampleRate;
    impl->capability.numberOfChannels = channels;
    ZelMutexUnlock(&speaker->lock);
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteSpeakerStreamSetAudioFormat_ %s sampleRate:%u channels:%u",
         ZelStringCStr(&impl->name), (unsigned)sampleRate, (unsigned)channels);
    return ZEL_TRUE;
}

const ZelString* QuiloRemoteSpeakerStreamGetName_(const QuiloRemoteSpeakerStream* stream)
{
    QuiloRemoteSpeakerStreamImpl* impl = Stream_(stream);
    return impl != NULL ? &impl->name : NULL;
}

// Encodes one frame and reports whether it was accepted. False covers an invalid stream, a stream
// without a source, a disabled speaker and an encoder error.
ZelBool QuiloRemoteSpeakerStreamSendAudioFrame(QuiloRemoteSpeakerStream* stream, const ZelAudioFrame* frame)
{
    QuiloRemoteSpeakerStreamImpl* impl = Stream_(stream);
    if (impl == NULL || impl->localSource.object == NULL)
        return ZEL_FALSE;
    QuiloRemoteSpeakerImpl* speaker = Speaker_(&impl->remoteSpeaker);
    ZelBool sent = ZEL_FALSE;
    ZelMutexLock(&speaker->lock);
    // The flag is read under the lock that Disable takes, and the lock stays held while encoding.
    // Frames from several streams of one speaker are therefore encoded one after another.
    if (speaker->enabled)
        sent = ZelLocalSourceEncodeFrame(&impl->localSource, frame) >= 0;
    ZelMutexUnlock(&speaker->lock);
    return sent;
}

// Fills what is available and returns true even without a source; the codec name and network
// values then keep what the caller had in them.
ZelBool QuiloRemoteSpeakerGetStreamStats(const QuiloRemoteSpeakerStream* stream, QuiloRemoteSpeakerStreamStats* stats)
{
    QuiloRemoteSpeakerStreamImpl* impl = Stream_(stream);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    /* The name stays empty: the record names the codec the source sends, not the stream. */
    if (impl->localSource.object != NULL)
    {
        ZelSharedPtr media;
        if (ZelSharedPtr_ZelMediaConstruct(&media, ZEL_MEDIA_TYPE_Audio, "", impl->allocator) != NULL)
        {
            if (ZelLocalSourceGetMedia(&impl->localSource, &media))
                ZelStringAssign(&stats->codecName, &ZelSharedPtr_ZelMediaGet(&media)->encodingName);
            ZelSharedPtrDestruct(&media);
        }
    }
    ZelClientSenderStats send;
    // send is read only after the source has filled it.
    if (impl->localSource.object != NULL && ZelLocalSourceGetStats(&impl->localSource, &send))
    {
        stats->sendNetworkBitRate = send.bitsPerSecond;
        // Joins two halves into one 64-bit value: high 1 and low 5 give 4294967301. The cast comes
        // before the shift so that the high half is not shifted out of a narrower type.
        stats->sendNetworkRtt = ((uint64_t)send.roundTripTimeHigh << 32) | send.roundTripTimeLow;
    }
    QuiloRemoteSpeakerImpl* speaker = Speaker_(&impl->remoteSpeaker);
    // Keeps rate, bits and channels from one format while the setters may be running on another
    // thread.
    if (speaker != NULL)
        ZelMutexLock(&speaker->lock);
    stats->sampleRate = impl->capability.sampleRate;
    stats->bitsPerSample = impl->capability.bitsPerSample;
    stats->numberOfChannels = impl->capability.numberOfChannels;
    if (speaker != NULL)
        ZelMutexUnlock(&speaker->lock);
    return ZEL_TRUE;
}

ZelBool QuiloRemoteSpeakerStreamSetPaused(QuiloRemoteSpeakerStream* stream, ZelBool paused)
{
    QuiloRemoteSpeakerStreamImpl* impl = Stream_(stream);
    if (impl == NULL || impl->localSource.object == NULL)
        return ZEL_FALSE;
    // The property takes text, not a boolean. If it is refused, the function returns before the
    // update.
    if (!ZelLocalSourceSetProperty(&impl->localSource, "paused", paused ? "true" : "false"))
        return ZEL_FALSE;
    // The update follows the property change so that it covers the new value.
    ZelLocalSourceUpdate(&impl->localSource);
    return ZEL_TRUE;
}

// Records the signal type in the stream's media properties and, if there is a source, on the
// source as well. Voice is the absence of the property, so switching back removes it.
ZelBool QuiloRemoteSpeakerStreamSetSignalType(QuiloRemoteSpeakerStream* stream, ZelBool unprocessed)
{
    QuiloRemoteSpeakerStreamImpl* impl = Stream_(stream);
    if (impl == NULL)
        return ZEL_FALSE;
    if (unprocessed)
    {
        ZelPropertyValue value;
        if (ZelPropertyValueConstructCStr(&value, "other", ZEL_FALSE, impl->allocator) != NULL)
        {
            // The property says "other", while the source below is given "unprocessed"; the two
            // texts are not interchangeable.
            ZelPropertiesSetValueCStr(&impl->mediaProperties, "audio-signalType", &value);
            ZelPropertyValueDestruct(&value);
        }
    }
    else
        ZelPropertiesRemoveValueCStr(&impl->mediaProperties, "audio-signalType");
    // Without a source the recorded property is all there is to change, and that counts as
    // success.
    if (impl->localSource.object == NULL)
        return ZEL_TRUE;
    // The flag is the inverse of the argument: 0 for unprocessed audio, 1 for voice.
    ZelLocalSourceSetProcessingFlag(&impl->localSource, unprocessed ? 0 : 1);
    // "unprocessed" is the exact text that QuiloRemoteMicrophone compares with when it sets its
    // signal type, so the two must stay the same.
    ZelLocalSourceSetSignalType(&impl->localSource, unprocessed ? "unprocessed" : "");
    // One update after both setters covers the flag and the signal type together.
    ZelLocalSourceUpdate(&impl->localSource);
    return ZEL_TRUE;
}

// Lends a pointer into the stream's record without adding a count, so it is valid only while the
// stream lives. A stream without a source gives NULL.
ZelLocalSource* QuiloRemoteSpeakerStreamGetLocalSource_(QuiloRemoteSpeakerStream* stream)
{
    QuiloRemoteSpeakerStreamImpl* impl = Stream_(stream);
    return impl != NULL && impl->localSource.object != NULL ? &impl->localSource : NULL;
}
