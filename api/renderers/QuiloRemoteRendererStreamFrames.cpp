/*
 * Passes a stream's video frames to its sink within limits on size and frame interval, and applies
 * the encoder configurations that set those limits. A configuration is saved under
 * configurationLock, its size and interval go into atomics that the sending side reads without
 * that lock, and other values go to the encoder through setters looked up by codec name. A
 * configuration may come before its encoder exists, so the saved copy is applied again when the
 * encoder is created. Frames reach the sink under the renderer's lock, either as they came or as a
 * smaller I420 copy.
 */
#include "api/renderers/QuiloRemoteRenderer.h"

#include "Zel/Ice/ZelMedia.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelSourceType.h"
#include "api/QuiloClientLog.h"
#include "api/records/QuiloVideoFrameResize.h"
#include "codecs/ZelMediaPlugIn.h"
#include "Zel/Video/Common/ZelVideoEncoderSettings.h"
#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"

#include <cstring>

// Marks a time or an interval as absent. An interval with this value turns pacing off, and a frame
// with this time is stored as the last one, so the frame after it is not compared either.
static const int64_t kNoTime_ = INT64_MAX;
/* A frame may come this much before its interval has passed. */
static const int64_t kEarlyAllowance_ = 2500000;

/* 10^9 / interval; an interval of 0 has no rate. */
static int64_t FrameRate_(int64_t frameInterval)
{
    // Integer division in nanoseconds: 33333333 gives 30, and an interval above one second gives
    // 0. The result goes into log text and plays no part in pacing.
    return frameInterval != 0 ? 1000000000LL / frameInterval : 0;
}

/* Hands the frame on under the renderer's lock while the renderer is enabled. */
static void HandOn_(QuiloRemoteRendererStreamImpl* impl, const ZelVideoFrame* frame)
{
    QuiloRemoteRendererImpl* renderer = QuiloRemoteRendererGetImpl_(&impl->renderer);
    // Held until the sink returns, so a thread that needs the same lock waits for the frame in
    // progress.
    ZelMutexHold hold(&renderer->lock);
    if (renderer->enabled && impl->source.object != NULL)
        impl->frameSink(&impl->source, frame);
}

void QuiloRemoteRendererStreamSendFrame(QuiloRemoteRendererStream* stream, const ZelVideoFrame* frame)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    if (impl == NULL || frame == NULL || frame->object == NULL)
        return;
    const uint32_t frameWidth = ZelVideoFrameGetWidth(frame);
    const uint32_t frameHeight = ZelVideoFrameGetHeight(frame);
    const int64_t t = ZelMediaFrameGetElapsedTime(frame);
    // Stored ahead of the checks below, so the last size also covers frames that are then dropped.
    impl->lastWidth.store(frameWidth);
    impl->lastHeight.store(frameHeight);

    const int64_t last = impl->lastFrameTime.load();
    const int64_t interval = impl->frameInterval.load();
    /* Compared in 128 bits: a frame without a time (t at its largest) follows any frame. */
    if (last != kNoTime_ && interval != kNoTime_ && t != kNoTime_ &&
        static_cast<__int128>(last) + interval > static_cast<__int128>(t) + kEarlyAllowance_)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloRemoteRendererStreamSendFrame %s could not send, overconstrained frame interval",
                         ZelStringCStr(&impl->name));
        impl->framesDropped.fetch_add(1);
        return;
    }
    // Frames dropped for their interval do not get here, so the next one is measured from the last
    // accepted frame. With an interval of 33333333 and a frame at 0, one at 16666666 is dropped,
    // since 33333333 exceeds 19166666, and one at 31000000 passes, since 33333333 does not exceed
    // 33500000. A frame that fails on size below still counts as the last one.
    impl->lastFrameTime.store(t);

    // Read into locals so that the zero test, the comparison and the resize work on the same
    // numbers.
    const uint32_t width = impl->width.load();
    const uint32_t height = impl->height.load();
    if (width == 0 || height == 0)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloRemoteRendererStreamSendFrame %s could not send, overconstrained size",
                         ZelStringCStr(&impl->name));
        impl->framesDropped.fetch_add(1);
        return;
    }
    /* Smaller frames are not enlarged and keep their format. */
    if (width >= frameWidth && height >= frameHeight)
    {
        // Both sides must fit: with limits of 1280x720 a 640x480 frame is handed on here, while
        // 1280x960 fits in width alone and is converted.
        HandOn_(impl, frame);
        return;
    }

    ZelVideoFrame converted;
    // On success converted belongs to this function and is destructed right after the hand-over,
    // so a sink cannot count on it once it has returned. On failure there is nothing to destruct.
    if (!QuiloVideoFrameResizeFrame(frame, &converted, width, height, ZelVideoFormatCode("I420"), ZEL_FALSE,
                                    impl->allocator))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                         "QuiloRemoteRendererStreamSendFrame %s could not resize width: %zu, height: %zu framerate: %d",
                         ZelStringCStr(&impl->name), static_cast<size_t>(width), static_cast<size_t>(height),
                         static_cast<int>(FrameRate_(impl->frameInterval.load())));
        impl->framesDropped.fetch_add(1);
        return;
    }
    HandOn_(impl, &converted);
    ZelVideoFrameDestruct(&converted);
}

// Turns an unset level into 0 for the log, where it looks the same as a real 0.
static uint32_t Level_(const uint32_t* level)
{
    return level != NULL ? *level : 0;
}

/* The plug-in's medium names its codec; "" without one. */
static const char* CodecName_(const ZelMediaEncoder* encoder)
{
    // The name comes from the medium's own string and is not copied here, so use it while the
    // encoder still holds that medium.
    const ZelMedia* media = encoder->media.object != NULL ? ZelSharedPtr_ZelMediaGet(&encoder->media) : NULL;
    return media != NULL ? ZelStringCStr(&media->encodingName) : "";
}

typedef ZelBool (*SetCount_)(ZelMediaEncoder* encoder, uint32_t value);
typedef ZelBool (*SetMode_)(ZelMediaEncoder* encoder, const ZelSharedPtr* operatingMode);

/* The setters of one codec; a missing one (or a codec not linked) applies nothing. */
struct EncoderSetters_
{
    SetMode_ operatingMode;
    SetCount_ threads;
    SetCount_ minBitrate;
};

static EncoderSetters_ SettersFor_(const char* codec)
{
    const ZelVideoEncoderSettings* settings = ZelVideoEncoderSettingsFind(codec);
    // Three NULL setters stand for an unknown codec, so the caller tests each member and needs no
    // separate result.
    if (settings == NULL)
        return {NULL, NULL, NULL};
    return {settings->setOperatingMode, settings->setThreads, settings->setMinBitrate};
}

void QuiloRemoteRendererStreamUpdateEncoderConfiguration(QuiloRemoteRendererStream* stream,
                                                         const ZelEncoderConfiguration* config, void* encoder)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    if (impl == NULL || config == NULL)
        return;
    {
        // Saved before the checks below, so a configuration that arrives without an encoder is
        // still there for QuiloRemoteRendererStreamOnEncoderCreated. The block ends the hold
        // early, which keeps the encoder's setters outside the lock.
        ZelMutexHold hold(&impl->configurationLock);
        ZelEncoderConfigurationAssign(&impl->configuration, config);
        impl->configurationReceived = true;
    }
    const char* name = ZelStringCStr(&impl->name);
    // Without a size the earlier limits stay as they were, and the encoder part below still runs.
    if (ZelVideoEncoderConfigurationHasSize(config))
    {
        // Zeros are stored too: a width or height of 0 makes QuiloRemoteRendererStreamSendFrame
        // drop frames until a later configuration brings a real size.
        impl->width.store(config->width);
        impl->height.store(config->height);
        impl->frameInterval.store(config->frameInterval);
        const unsigned rate = static_cast<unsigned>(FrameRate_(config->frameInterval));
        if (config->width != 0 && config->height != 0 && config->frameInterval != 0)
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO,
                             "QuiloRemoteRendererStreamUpdateEncoderConfiguration %s width: %zu, height: %zu, framerate: %u",
                             name, static_cast<size_t>(config->width), static_cast<size_t>(config->height), rate);
        else
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                             "QuiloRemoteRendererStreamUpdateEncoderConfiguration %s over constrainted width: %zu, "
                             "height: %zu, framerate: %u",
                             name, static_cast<size_t>(config->width), static_cast<size_t>(config->height), rate);
            // A zero size or interval ends the call, so an operating mode or thread count in the
            // same configuration does not reach the encoder.
            return;
        }
    }
    const bool mode = ZelVideoEncoderConfigurationHasOperatingMode(config);
    const bool threads = ZelVideoEncoderConfigurationHasEncoderThreads(config);
    const bool minBitrate = ZelVideoEncoderConfigurationHasMinBitrate(config);
    // A configuration that holds a size alone is finished here; its limits are already in force.
    if (!mode && !threads && !ZelVideoEncoderConfigurationHasMaxBitrate(config) && !minBitrate)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO,
                         "QuiloRemoteRendererStreamUpdateEncoderConfiguration Failed to get Encoder Operating Mode");
        return;
    }
    ZelMediaEncoder* plugIn = static_cast<ZelMediaEncoder*>(encoder);
    if (plugIn == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRemoteRendererStreamUpdateEncoderConfiguration Failed to get Encoder");
        return;
    }
    const char* codec = CodecName_(plugIn);
    if (mode)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO,
                         "QuiloRemoteRendererStreamUpdateEncoderConfiguration %s setting %s operating mode "
                         "(s,c,b,f):(%d,%d,%d,%d)",
                         name, codec, (int)Level_(ZelVideoOperatingModeGetScalability(&config->operatingMode)),
                         (int)Level_(ZelVideoOperatingModeGetComplexity(&config->operatingMode)),
                         (int)Level_(ZelVideoOperatingModeGetBitrate(&config->operatingMode)),
                         (int)Level_(ZelVideoOperatingModeGetFramerate(&config->operatingMode)));
    if (threads)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO,
                         "QuiloRemoteRendererStreamUpdateEncoderConfiguration %s setting %s encoder threads to %d", name,
                         codec, (int)config->encoderThreads);

    const EncoderSetters_ setters = SettersFor_(codec);
    if (mode && setters.operatingMode != NULL)
    {
        /* A shared window is coded without spatial layers; the copy keeps the caller's level intact. */
        ZelSharedPtr copy;
        if (ZelSharedPtr_ZelVideoOperatingModeConstructDeepCopy(&copy, &config->operatingMode) != NULL)
        {
            if (impl->sourceType == ZEL_SOURCETYPE_NoninteractiveVideo)
                ZelVideoOperatingModeSetScalability(&copy, 0);
            setters.operatingMode(plugIn, &copy);
            ZelSharedPtrDestruct(&copy);
        }
    }
    if (threads && setters.threads != NULL)
        setters.threads(plugIn, config->encoderThreads);
    if (minBitrate && setters.minBitrate != NULL)
        setters.minBitrate(plugIn, config->minBitrate);
}

void QuiloRemoteRendererStreamOnEncoderCreated(QuiloRemoteRendererStream* stream, void* encoder)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return;
    // A private copy, because the update takes configurationLock itself: passing
    // impl->configuration under the lock would make this thread lock it twice.
    ZelEncoderConfiguration saved;
    if (ZelEncoderConfigurationConstruct(&saved, impl->allocator) == NULL)
        return;
    bool received;
    {
        ZelMutexHold hold(&impl->configurationLock);
        // A failed copy counts as nothing received, so a partly filled configuration is not
        // applied.
        received = impl->configurationReceived && ZelEncoderConfigurationAssign(&saved, &impl->configuration);
    }
    if (received)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloRemoteRendererStreamOnEncoderCreated is called after "
                                             "QuiloRemoteRendererStreamUpdateEncoderConfiguration");
        QuiloRemoteRendererStreamUpdateEncoderConfiguration(stream, &saved, encoder);
    }
    ZelVideoEncoderConfigurationDestruct(&saved);
}

/* The owner reference a local source carries: the stream's weak self reference, or none. */
static void UpdateFromOwner_(void* sourceContext, const ZelEncoderConfiguration* configuration, void* encoder)
{
    if (sourceContext == NULL)
        return;
    // The strong reference made from the weak one keeps the stream alive through the update. If
    // the stream is already gone, object is NULL and the update is skipped, but the handle is
    // destructed all the same.
    QuiloRemoteRendererStream stream;
    if (ZelSharedPtrConstructFromWeakPtr(&stream, static_cast<const ZelWeakPtr*>(sourceContext)) == NULL)
        return;
    if (stream.object != NULL)
        QuiloRemoteRendererStreamUpdateEncoderConfiguration(&stream, configuration, encoder);
    ZelSharedPtrDestruct(&stream);
}

// The first two arguments are ignored; sourceContext alone leads to the stream.
void QuiloCallEncoderConfigurationCallback_(const ZelSharedPtr*, void*, void* sourceContext,
                                            const ZelEncoderConfiguration* configuration, void* encoder)
{
    UpdateFromOwner_(sourceContext, configuration, encoder);
}
