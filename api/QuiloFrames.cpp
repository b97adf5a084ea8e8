/*
 * Builds reference-counted records that describe one engine video or audio frame and reads them
 * back through plain getters. Construction copies the frame's measurements into the record, then
 * takes a reference to the engine frame; the data pointer borrows that frame's buffer, so it stays
 * usable while the record lives. Video and audio follow the same path: check the source, allocate
 * the record behind the caller's handle, fill it, and on failure release the handle and return
 * NULL. The getters resolve the handle through Video_ or Audio_, so a NULL or empty handle reads
 * as zero or NULL.
 */
#include "api/QuiloFrames.h"

#include "Zel/Video/Common/ZelVideoFrame.h"
#include "api/QuiloCVector.h"
#include "api/records/QuiloRecordInstances.h"
#include "audio/ZelAudioFrame.h"

#include <new>

namespace
{

// Both members must be constructed when this runs, if only as an empty handle and an empty string.
// The data pointer is not freed here, because it points into the buffer that the frame reference
// holds.
void QuiloVideoFrameImplDestruct_(QuiloVideoFrameImpl* impl)
{
    ZelSharedPtrDestruct(&impl->frame);
    ZelStringDestruct(&impl->format);
}

// Same contract as for video: frame and format must be built, and data belongs to the engine
// frame.
void QuiloAudioFrameImplDestruct_(QuiloAudioFrameImpl* impl)
{
    ZelSharedPtrDestruct(&impl->frame);
    ZelStringDestruct(&impl->format);
}

// Ties each record type to the function that empties it, so a record made by New is torn down by
// the matching one.
typedef ZelSharedPtrInstance<QuiloVideoFrameImpl, QuiloVideoFrameImplDestruct_> VideoFrameHandle_;
typedef ZelSharedPtrInstance<QuiloAudioFrameImpl, QuiloAudioFrameImplDestruct_> AudioFrameHandle_;

// The object pointer is untyped and the cast cannot check it, so the handle must come from the
// video constructor below. A NULL handle and a handle without an object both give NULL.
QuiloVideoFrameImpl* Video_(const QuiloVideoFrame* frame)
{
    return frame ? static_cast<QuiloVideoFrameImpl*>(frame->object) : NULL;
}

QuiloAudioFrameImpl* Audio_(const QuiloAudioFrame* frame)
{
    return frame ? static_cast<QuiloAudioFrameImpl*>(frame->object) : NULL;
}

// Copies the layout of one plane. A frame with fewer planes leaves the record's plane untouched:
// with two planes, the call for index 2 returns at once and cr is not written.
void FillPlane_(QuiloVideoFramePlane* plane, const ZelVideoFrame* frame, uint32_t index)
{
    if (index >= ZelVideoFrameGetPlaneCount(frame))
        return;
    const ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(frame);
    /* The offset is into the frame's one buffer, where the application finds the plane; a plane kept
       outside that buffer can only be described by its own offset. */
    const uint8_t* start = ZelVideoFrameImplGetPlaneStart(impl, index);
    const uint8_t* buffer = static_cast<const uint8_t*>(ZelMediaFrameImplGetBuffer(&impl->media));
    // The end of the range is exclusive, and a NULL on either side counts as outside. For a
    // tightly packed 1280x720 4:2:0 frame of 1382400 bytes the three planes get the offsets 0,
    // 921600 and 1152000.
    const bool inside = start != NULL && buffer != NULL && start >= buffer && start < buffer + impl->media.size;
    plane->offset = inside ? static_cast<uint32_t>(start - buffer) : ZelVideoFrameGetPlaneOffset(frame, index);
    plane->size = static_cast<uint32_t>(ZelVideoFrameGetPlaneSize(frame, index));
    plane->pitch = ZelVideoFrameGetPlanePitch(frame, index);
    plane->width = ZelVideoFrameGetPlaneWidth(frame, index);
    plane->height = ZelVideoFrameGetPlaneHeight(frame, index);
}

// The local array has room for four characters and the terminator, and the string is built from it
// before it goes out of scope. On false the caller has to put an empty string into out before the
// record is released.
bool FormatText_(ZelString* out, const ZelMediaFormat* format, ZelAllocator* allocator)
{
    char text[5];
    return ZelStringConstructCStr(out, ZelMediaFormatGetCStr(format, text), allocator) != NULL;
}

} // namespace

QuiloVideoFrame* QuiloVideoFrameConstructFromZelVideoFrame(QuiloVideoFrame* frame, const ZelVideoFrame* videoFrame,
                                                           ZelAllocator* allocator)
{
    // Tested before New, so this failure leaves the caller's handle unwritten.
    if (videoFrame == NULL || videoFrame->object == NULL)
        return NULL;
    QuiloVideoFrameImpl* impl = VideoFrameHandle_::New(frame, allocator);
    if (impl == NULL)
        return NULL;
    const ZelVideoFrameImpl* source = ZelVideoFrameGetImpl(videoFrame);
    impl->allocator = allocator;
    impl->userData = NULL;
    // Borrowed, not copied: the pointer relies on the frame reference taken at the end of this
    // function.
    impl->data = static_cast<uint8_t*>(ZelMediaFrameImplGetBuffer(&source->media));
    impl->size = source->media.size;
    impl->width = ZelVideoFrameGetWidth(videoFrame);
    impl->height = ZelVideoFrameGetHeight(videoFrame);
    FillPlane_(&impl->y, videoFrame, 0);
    FillPlane_(&impl->cb, videoFrame, 1);
    FillPlane_(&impl->cr, videoFrame, 2);
    impl->elapsedTime = ZelMediaFrameGetElapsedTime(videoFrame);
    impl->timestamp = ZelMediaFrameGetTimestamp(videoFrame);
    /* The record's destruction releases only what was built: an empty handle and string are safe. */
    ZelSharedPtrConstructDefault(&impl->frame);
    if (!FormatText_(&impl->format, &source->media.format, allocator))
    {
        // The format was not built, so an empty string takes its place before the handle's release
        // destructs it.
        ZelStringConstructDefault(&impl->format, allocator);
        ZelSharedPtrDestruct(frame);
        return NULL;
    }
    // From here the record has its own reference, so data outlives the caller's videoFrame handle.
    // If it fails, frame is made empty again, since the release below destructs it as well.
    if (ZelVideoFrameConstructCopy(&impl->frame, videoFrame) == NULL)
    {
        ZelSharedPtrConstructDefault(&impl->frame);
        ZelSharedPtrDestruct(frame);
        return NULL;
    }
    return frame;
}

QuiloAudioFrame* QuiloAudioFrameConstructFromZelAudioFrame(QuiloAudioFrame* frame, const ZelAudioFrame* audioFrame,
                                                           ZelAllocator* allocator)
{
    if (audioFrame == NULL || audioFrame->object == NULL)
        return NULL;
    QuiloAudioFrameImpl* impl = AudioFrameHandle_::New(frame, allocator);
    if (impl == NULL)
        return NULL;
    impl->allocator = allocator;
    impl->userData = NULL;
    impl->data = static_cast<uint8_t*>(ZelAudioFrameGetBuffer(audioFrame));
    impl->numberOfSamples = ZelAudioFrameGetNumberOfSamples(audioFrame);
    impl->bitsPerSample = ZelAudioFrameGetBitsPerSample(audioFrame);
    /* The product in 64 bits: in 32 it wraps for a frame of 2^32 bits or more and gives a wrong size. */
    impl->size = static_cast<uint32_t>((uint64_t)impl->numberOfSamples * impl->bitsPerSample / 8);
    impl->sampleRate = ZelAudioFrameGetSampleRate(audioFrame);
    impl->numberOfChannels = ZelAudioFrameGetNumberOfChannels(audioFrame);
    impl->elapsedTime = ZelMediaFrameGetElapsedTime(audioFrame);
    impl->timestamp = ZelMediaFrameGetTimestamp(audioFrame);
    // The energy is stored whether or not it is present, so a reader has to look at
    // energyBitPresent before trusting the number.
    impl->energyBitPresent = ZelAudioFrameHasEnergy(audioFrame) ? 1 : 0;
    impl->energy = ZelAudioFrameGetEnergy(audioFrame);
    ZelBool value = ZEL_FALSE;
    // The return value tells whether the frame carries the flag, and value tells what the flag
    // says. Keeping both lets a reader tell "no speech" from "not known"; speech is 0 in either
    // case.
    impl->speechBitPresent = ZelAudioFrameGetSpeechDetected(audioFrame, &value) ? 1 : 0;
    impl->speech = impl->speechBitPresent && value ? 1 : 0;
    // Cleared so that the speech answer cannot carry over into the discontinuity flag.
    value = ZEL_FALSE;
    impl->discontinuityBitPresent = ZelAudioFrameGetDiscontinuityBit(audioFrame, &value) ? 1 : 0;
    impl->discontinuity = impl->discontinuityBitPresent && value ? 1 : 0;
    ZelSharedPtrConstructDefault(&impl->frame);
    // Same failure order as for video: first make the unbuilt member empty, then release the
    // handle, then return NULL.
    if (!FormatText_(&impl->format, ZelAudioFrameGetFormat(audioFrame), allocator))
    {
        ZelStringConstructDefault(&impl->format, allocator);
        ZelSharedPtrDestruct(frame);
        return NULL;
    }
    if (ZelAudioFrameConstructCopy(&impl->frame, audioFrame) == NULL)
    {
        ZelSharedPtrConstructDefault(&impl->frame);
        ZelSharedPtrDestruct(frame);
        return NULL;
    }
    return frame;
}

/* ---- getters ---- */

void QuiloVideoFrameSetUserData(QuiloVideoFrame* frame, void* userData)
{
    // The pointer is only stored. Releasing the record does not touch it, so its lifetime stays
    // with the caller.
    if (QuiloVideoFrameImpl* impl = Video_(frame))
        impl->userData = userData;
}
void* QuiloVideoFrameGetUserData(const QuiloVideoFrame* frame)
{
    const QuiloVideoFrameImpl* impl = Video_(frame);
    return impl ? impl->userData : NULL;
}
const uint8_t* QuiloVideoFrameGetData(const QuiloVideoFrame* frame)
{
    const QuiloVideoFrameImpl* impl = Video_(frame);
    return impl ? impl->data : NULL;
}

// Generates one getter per field. Zero stands both for a missing record and for a field that is
// really zero, so a caller who must tell them apart checks the handle first.
#define QUILO_VIDEO_FRAME_GETTER_(Name, type, field)                                                         \
    type QuiloVideoFrameGet##Name(const QuiloVideoFrame* frame)                                              \
    {                                                                                                        \
        const QuiloVideoFrameImpl* impl = Video_(frame);                                                     \
        return impl ? impl->field : 0;                                                                       \
    }
// The last argument may be a path into a plane: OffsetCb with cb.offset defines
// QuiloVideoFrameGetOffsetCb, which returns impl->cb.offset.
QUILO_VIDEO_FRAME_GETTER_(Size, uint32_t, size)
QUILO_VIDEO_FRAME_GETTER_(Width, uint32_t, width)
QUILO_VIDEO_FRAME_GETTER_(Height, uint32_t, height)
QUILO_VIDEO_FRAME_GETTER_(OffsetY, uint32_t, y.offset)
QUILO_VIDEO_FRAME_GETTER_(SizeY, uint32_t, y.size)
QUILO_VIDEO_FRAME_GETTER_(PitchY, uint32_t, y.pitch)
QUILO_VIDEO_FRAME_GETTER_(WidthY, uint32_t, y.width)
QUILO_VIDEO_FRAME_GETTER_(HeightY, uint32_t, y.height)
QUILO_VIDEO_FRAME_GETTER_(OffsetCb, uint32_t, cb.offset)
QUILO_VIDEO_FRAME_GETTER_(SizeCb, uint32_t, cb.size)
QUILO_VIDEO_FRAME_GETTER_(PitchCb, uint32_t, cb.pitch)
QUILO_VIDEO_FRAME_GETTER_(WidthCb, uint32_t, cb.width)
QUILO_VIDEO_FRAME_GETTER_(HeightCb, uint32_t, cb.height)
QUILO_VIDEO_FRAME_GETTER_(OffsetCr, uint32_t, cr.offset)
QUILO_VIDEO_FRAME_GETTER_(SizeCr, uint32_t, cr.size)
QUILO_VIDEO_FRAME_GETTER_(PitchCr, uint32_t, cr.pitch)
QUILO_VIDEO_FRAME_GETTER_(WidthCr, uint32_t, cr.width)
QUILO_VIDEO_FRAME_GETTER_(HeightCr, uint32_t, cr.height)
QUILO_VIDEO_FRAME_GETTER_(ElapsedTime, int64_t, elapsedTime)
QUILO_VIDEO_FRAME_GETTER_(Timestamp, int64_t, timestamp)
#undef QUILO_VIDEO_FRAME_GETTER_

const ZelString* QuiloVideoFrameGetFormat(const QuiloVideoFrame* frame)
{
    // The string returned lies inside the record, so it must not be used after the last handle is
    // released.
    QuiloVideoFrameImpl* impl = Video_(frame);
    return impl ? &impl->format : NULL;
}

void QuiloAudioFrameSetUserData(QuiloAudioFrame* frame, void* userData)
{
    if (QuiloAudioFrameImpl* impl = Audio_(frame))
        impl->userData = userData;
}
void* QuiloAudioFrameGetUserData(const QuiloAudioFrame* frame)
{
    const QuiloAudioFrameImpl* impl = Audio_(frame);
    return impl ? impl->userData : NULL;
}
const uint8_t* QuiloAudioFrameGetData(const QuiloAudioFrame* frame)
{
    const QuiloAudioFrameImpl* impl = Audio_(frame);
    return impl ? impl->data : NULL;
}
const ZelString* QuiloAudioFrameGetFormat(const QuiloAudioFrame* frame)
{
    QuiloAudioFrameImpl* impl = Audio_(frame);
    return impl ? &impl->format : NULL;
}

// The audio counterpart, with the same zero for a missing record. The presence getters return 0
// there too, so their values then read as absent.
#define QUILO_AUDIO_FRAME_GETTER_(Name, type, field)                                                         \
    type QuiloAudioFrameGet##Name(const QuiloAudioFrame* frame)                                              \
    {                                                                                                        \
        const QuiloAudioFrameImpl* impl = Audio_(frame);                                                     \
        return impl ? impl->field : 0;                                                                       \
    }
QUILO_AUDIO_FRAME_GETTER_(Size, uint32_t, size)
QUILO_AUDIO_FRAME_GETTER_(SampleRate, uint32_t, sampleRate)
QUILO_AUDIO_FRAME_GETTER_(NumberOfChannels, uint32_t, numberOfChannels)
QUILO_AUDIO_FRAME_GETTER_(NumberOfSamples, uint32_t, numberOfSamples)
QUILO_AUDIO_FRAME_GETTER_(BitsPerSample, uint32_t, bitsPerSample)
QUILO_AUDIO_FRAME_GETTER_(ElapsedTime, int64_t, elapsedTime)
QUILO_AUDIO_FRAME_GETTER_(Timestamp, int64_t, timestamp)
QUILO_AUDIO_FRAME_GETTER_(EnergyBitPresent, uint8_t, energyBitPresent)
QUILO_AUDIO_FRAME_GETTER_(Energy, int32_t, energy)
QUILO_AUDIO_FRAME_GETTER_(SpeechBitPresent, uint8_t, speechBitPresent)
QUILO_AUDIO_FRAME_GETTER_(Speech, uint8_t, speech)
QUILO_AUDIO_FRAME_GETTER_(DiscontinuityBitPresent, uint8_t, discontinuityBitPresent)
QUILO_AUDIO_FRAME_GETTER_(Discontinuity, uint8_t, discontinuity)
#undef QUILO_AUDIO_FRAME_GETTER_

/* Elements are handles: ZelElementTraits<ZelSharedPtr> copies and releases them. */
QUILO_C_VECTOR_OPS_(QuiloVideoFrame)
QUILO_C_VECTOR_OPS_(QuiloAudioFrame)
