/* The VP8 plug-ins at 640x360 and 1280x720 beside bare libvpx calls with the plug-ins' configuration:
   SendFrame against vpx_codec_encode, Decode of a frame's packets until its picture is delivered
   against vpx_codec_decode and vpx_codec_get_frame. The H.264 and VP9 plug-ins at 1280x720 the same way
   beside their bare cores. Ratio above 1: the plug-in is faster. */
#include "BenchSupport.h"
#include "Vp9PlugInConfig.h"

#include "Zel/Ice/ZelMedia.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/payload/ZelVp8Payload.h"
#include "codecs/plugins/ZelVideoDecoderPlugIn.h"
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"
#include "codecs/plugins/ZelVp8DecoderPlugIn.h"
#include "codecs/plugins/ZelVp8EncoderPlugIn.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelH264DecoderDecode.h"
#include "codecs/H264/ZelH264DecoderOutput.h"
#include "codecs/VP9/ZelVp9Decoder.h"
#include "codecs/VP9/ZelVp9EncLayerFrame.h"
#include "codecs/VP9/ZelVp9Encoder.h"
#include "codecs/VP9/ZelVp9EncoderConfig.h"
#include "codecs/h264enc/ZelH264Encoder.h"
#include "codecs/payload/ZelH264Rtp.h"
#include "codecs/plugins/ZelH264SvcDecoderPlugIn.h"
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "codecs/plugins/ZelVp9SvcDecoderPlugIn.h"
#include "codecs/plugins/ZelVp9SvcEncoderPlugIn.h"
#include "tests/support/MediaFrameBytes.h"

#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// Measures video encoding and decoding in frames per second, each plug-in beside a bare codec fed
// with the same synthetic pictures. Encoder plug-ins deliver through Collect_ into a vector of
// Packet_, which the stream functions number and time so that the decode benchmarks can replay it.
// The plug-in decoders report pictures through OnPicture_, which raises the count in the shared
// gShown_, and the replay loop waits on that count. Streams are prepared before the timed loops.
// The plug-ins must be initialized before the benchmarks run.
const uint32_t kFrames_ = 30; /* one second, cycled */
// In bits per second, as the plug-ins take it. The bare codecs are given it divided by 1000, that
// is 1500.
const uint32_t kBitRate_ = 1500000;

// Makes tightly packed I420 pictures of a diagonal gradient that moves 4 pixels to the left with
// each picture, so the encoders have steady motion to follow. The pixel at x 10, y 5 of picture 3
// is 10 + 10 + 12 = 32. Going from picture 29 back to picture 0 is a jump of 116 levels instead of
// 4.
std::vector<std::string> Pictures_(uint32_t w, uint32_t h)
{
    std::vector<std::string> out;
    for (uint32_t n = 0; n < kFrames_; ++n)
    {
        std::string bytes(w * h * 3 / 2, '\0');
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                bytes[y * w + x] = (char)((x + 2 * y + 4 * n) & 0xFF);
        // Both chroma planes follow the luma plane and are filled in one run, with values that
        // stay within 128 to 159.
        for (size_t i = (size_t)w * h; i < bytes.size(); ++i)
            bytes[i] = (char)(128 + (i + n) % 32);
        out.push_back(bytes);
    }
    return out;
}

ZelSharedPtr Medium_()
{
    ZelSharedPtr medium;
    ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "VP8", ZelAllocatorGetDefault());
    // 90000 ticks a second is the usual RTP clock for video; at 30 frames a second one frame lasts
    // 3000 ticks.
    ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
    return medium;
}

// One RTP payload with the header fields a replay needs. Collect_ leaves sequence and timestamp at
// 0, and the stream functions fill them once the whole stream is there.
struct Packet_
{
    uint16_t sequence;
    uint32_t timestamp;
    // Set on the last packet of a frame. The decode benchmarks split the stream into frames by it.
    bool marker;
    std::string bytes;
    // Ticks to add to the timestamp of the packet before. Vp9Stream_ writes absolute timestamps
    // itself and leaves this at 0.
    uint32_t increment;
};

int32_t Collect_(ZelMediaEncoder*, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info, void* context)
{
    // The payload is copied into a string, so the stored packet does not depend on the encoder's
    // buffer after the callback returns. The context is the vector that was given to Construct.
    static_cast<std::vector<Packet_>*>(context)->push_back(
        {0, 0, info->marker != 0, std::string((const char*)packet->data, packet->size), info->timestampIncrement});
    return 0;
}

/* An encoder of the plug-in table, encoding on the calling thread. */
ZelMediaEncoder* Encoder_(const ZelSharedPtr* medium, std::vector<Packet_>* packets)
{
    const ZelMediaEncoderOps* ops = ZelVp8EncoderPlugInGetOps();
    /* The packets are the codec context the encoder delivers with. */
    ZelMediaEncoder* e = ops->Construct(NULL, medium, NULL, packets, ZelAllocatorGetDefault());
    if (e == NULL)
        return NULL;
    e->deliveryCallback = Collect_;
    // In this mode a frame's packets are in the vector when SendFrame returns, so the callers can
    // read and clear it without a lock. It is set before the first frame is sent.
    reinterpret_cast<ZelVideoEncoderPlugIn*>(e)->encodeSynchronously = ZEL_TRUE;
    ops->SetTargetBitRate(e, kBitRate_);
    return e;
}

void SendFrame_(benchmark::State& state, uint32_t w, uint32_t h)
{
    const std::vector<std::string> pictures = Pictures_(w, h);
    ZelSharedPtr medium = Medium_();
    std::vector<Packet_> packets;
    ZelMediaEncoder* e = Encoder_(&medium, &packets);
    const ZelMediaEncoderOps* ops = ZelVp8EncoderPlugInGetOps();
    // Counts on without wrapping. Only the picture index is taken modulo 30, so the frame times
    // keep rising while the pictures repeat.
    uint64_t n = 0;
    for (auto _ : state)
    {
        ZelVideoFrame frame;
        ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, w, h, (const uint8_t*)pictures[n % kFrames_].data(),
                               pictures[n % kFrames_].size(), NULL, ZelAllocatorGetDefault());
        // The step is a thirtieth of a second in nanoseconds: 30 frames come to 999999990.
        ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, (ZelTime)n * 33333333, (ZelTime)n * 33333333);
        ops->SendFrame(e, &frame);
        ZelVideoFrameDestruct(&frame);
        // Keeps the packets of one frame from piling up over the run. The vector's capacity stays,
        // so later frames seldom make it grow.
        packets.clear();
        ++n;
    }
    // One item is one frame, so the items_per_second that the reporter compares is the frame rate.
    state.SetItemsProcessed((int64_t)state.iterations());
    // The encoder is stopped and released while packets is still alive, since Collect_ writes to
    // that vector through the context pointer.
    ops->Stop(e);
    ZelMediaEncoderRelease(e);
    ZelSharedPtrDestruct(&medium);
}

/* The plug-in's libvpx configuration and layer pattern. */
void Configure_(vpx_codec_enc_cfg_t* c, uint32_t w, uint32_t h)
{
    // The defaults have to come first, as this call fills the whole structure and would undo the
    // settings below.
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), c, 0);
    c->g_w = w;
    c->g_h = h;
    // Picture times and durations given to vpx_codec_encode are counted in these ticks.
    c->g_timebase = {1, 90000};
    c->g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    c->g_pass = VPX_RC_ONE_PASS;
    // With no lag each call hands out the packet of its own picture, so an iteration times exactly
    // one frame.
    c->g_lag_in_frames = 0;
    c->rc_dropframe_thresh = 0;
    c->rc_end_usage = VPX_CBR;
    c->rc_target_bitrate = kBitRate_ / 1000;
    c->rc_min_quantizer = 10;
    c->rc_max_quantizer = 45;
    // The encoder places no key frames of its own accord after the start, so the cost per frame is
    // not disturbed by them.
    c->kf_mode = VPX_KF_DISABLED;
    c->ts_number_layers = 3;
    // The layer rates are cumulative, each including the layers below it: 900, 1200 and 1500
    // kilobits per second. The last equals rc_target_bitrate.
    c->ts_target_bitrate[0] = kBitRate_ / 1000 * 6 / 10;
    c->ts_target_bitrate[1] = kBitRate_ / 1000 * 8 / 10;
    c->ts_target_bitrate[2] = kBitRate_ / 1000;
    // Each layer's frame rate is the full rate divided by this, again with the lower layers
    // included: 7.5, 15 and 30 frames a second for a 30 frame input.
    c->ts_rate_decimator[0] = 4;
    c->ts_rate_decimator[1] = 2;
    c->ts_rate_decimator[2] = 1;
    // The layer pattern repeats every four frames as 0, 2, 1, 2. Encode_ computes the same
    // sequence for its layer control, and kFlags_ has one entry for each position, so the three
    // must be changed together.
    c->ts_periodicity = 4;
    c->ts_layer_id[0] = 0;
    c->ts_layer_id[1] = 2;
    c->ts_layer_id[2] = 1;
    c->ts_layer_id[3] = 2;
}

// Indexed by the frame number modulo 4, in step with ts_layer_id.
const vpx_enc_frame_flags_t kFlags_[4] = {0xE20000, 0x660000, 0xA60000, 0x650000};

void Encode_(benchmark::State& state, uint32_t w, uint32_t h)
{
    std::vector<std::string> pictures = Pictures_(w, h);
    vpx_codec_enc_cfg_t config;
    Configure_(&config, w, h);
    vpx_codec_ctx_t codec;
    vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &config, 0);
    vpx_image_t image;
    uint64_t n = 0;
    for (auto _ : state)
    {
        std::string& p = pictures[n % kFrames_];
        // The image points into the picture's own bytes without a copy. An alignment of 1 means
        // rows without padding, which is how Pictures_ lays them out.
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, w, h, 1, (unsigned char*)p.data());
        const uint32_t position = n % 4;
        // Odd positions give layer 2, position 0 gives layer 0 and position 2 gives layer 1. The
        // layer is set before the encode call it applies to.
        vpx_codec_control(&codec, VP8E_SET_TEMPORAL_LAYER_ID, (int)((position & 1) ? 2 : position / 2));
        // The first frame takes its own flag word instead of the table's entry for position 0,
        // which is used from frame 4 on.
        vpx_codec_encode(&codec, &image, (vpx_codec_pts_t)n * 3333, 3000, n == 0 ? 0xC00001 : kFlags_[position],
                         VPX_DL_REALTIME);
        // A null iterator starts at the first packet of this encode call, and the loop takes
        // packets until none is left.
        vpx_codec_iter_t iter = NULL;
        const vpx_codec_cx_pkt_t* packet;
        while ((packet = vpx_codec_get_cx_data(&codec, &iter)) != NULL)
            benchmark::DoNotOptimize(packet->data.frame.sz);
        ++n;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    vpx_codec_destroy(&codec);
}

/* Packets of kFrames_ frames from the plug-in, numbered as a sender would. */
std::vector<Packet_> Stream_(uint32_t w, uint32_t h)
{
    const std::vector<std::string> pictures = Pictures_(w, h);
    ZelSharedPtr medium = Medium_();
    std::vector<Packet_> packets;
    ZelMediaEncoder* e = Encoder_(&medium, &packets);
    for (uint32_t n = 0; n < kFrames_; ++n)
    {
        ZelVideoFrame frame;
        ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, w, h, (const uint8_t*)pictures[n].data(),
                               pictures[n].size(), NULL, ZelAllocatorGetDefault());
        ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, (ZelTime)n * 33333333, (ZelTime)n * 33333333);
        ZelVp8EncoderPlugInGetOps()->SendFrame(e, &frame);
        ZelVideoFrameDestruct(&frame);
    }
    // The stream is complete only after Stop, so numbering starts once the encoder is gone.
    ZelVp8EncoderPlugInGetOps()->Stop(e);
    ZelMediaEncoderRelease(e);
    ZelSharedPtrDestruct(&medium);
    // Increments become absolute timestamps by a running sum. With increments of 3000, 0 and 3000
    // the packets get 4000, 4000 and 7000, so an increment of 0 keeps a packet in the same frame
    // as the one before.
    uint32_t timestamp = 1000;
    for (size_t i = 0; i < packets.size(); ++i)
    {
        timestamp += packets[i].increment;
        packets[i].timestamp = timestamp;
        packets[i].sequence = (uint16_t)i;
    }
    return packets;
}

// Counts the pictures delivered by whichever plug-in decoder is running. The count is never reset,
// so a waiter notes its value first and waits for it to pass that value. Both reading and writing
// it need the lock.
struct Shown_
{
    std::mutex lock;
    std::condition_variable changed;
    uint64_t count = 0;
};
Shown_ gShown_;

// Raises the count under the lock and wakes the waiting benchmark loop, which may be on another
// thread. Because the waiter tests the count under the same lock, it can't miss a picture that
// arrives just before it starts to wait.
ZelBool OnPicture_(const ZelSharedPtr*, void*)
{
    std::lock_guard<std::mutex> hold(gShown_.lock);
    ++gShown_.count;
    gShown_.changed.notify_all();
    return ZEL_TRUE;
}

// Repair requests are dropped, as the replay has no sender that could answer them.
void NoRepair_(void*, uint32_t, uint16_t) {}

// Declared ahead because PlugInDecode_ uses it before its definition.
void LayeredPlugInDecode_(benchmark::State& state, const char* name, const ZelMediaDecoderOps* ops,
                          const std::vector<Packet_>& stream, const ZelVideoDecoderSettings* (*get)(void),
                          void (*set)(const ZelVideoDecoderSettings*));

void PlugInDecode_(benchmark::State& state, uint32_t w, uint32_t h)
{
    // The stream is encoded while the arguments are evaluated, before the timed loop starts. The
    // getter and setter let the callee change the plug-in's settings for the replay and put them
    // back.
    LayeredPlugInDecode_(state, "VP8", ZelVp8DecoderPlugInGetOps(), Stream_(w, h), ZelVp8DecoderPlugInGetSettings,
                         ZelVp8DecoderPlugInSetSettings);
}

void Decode_(benchmark::State& state, uint32_t w, uint32_t h)
{
    const std::vector<Packet_> stream = Stream_(w, h);
    // There is always one open frame at the back. Packets are appended to it, and a marker closes
    // it by opening the next.
    std::vector<std::string> frames(1);
    for (const Packet_& p : stream)
    {
        ZelVp8PayloadDescriptor d;
        ZelVp8PayloadDescriptorReadBytes(&d, (const uint8_t*)p.bytes.data(), p.bytes.size());
        // The payload descriptor belongs to RTP and not to the VP8 bitstream, so its d.length
        // bytes are cut off before the parts are joined.
        frames.back() += p.bytes.substr(d.length);
        if (p.marker)
            frames.emplace_back();
    }
    // The last marker opened a frame that got no packets. Left in, it would be handed to the
    // decoder as empty data once in every round.
    frames.pop_back();
    vpx_codec_ctx_t codec;
    vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), NULL, 0);
    size_t n = 0;
    for (auto _ : state)
    {
        // The frames are replayed in a circle by one decoder. A new encoder's first frame is a key
        // frame, so going back to frame 0 needs nothing from the frames before it.
        const std::string& f = frames[n++ % frames.size()];
        vpx_codec_decode(&codec, (const uint8_t*)f.data(), (unsigned)f.size(), NULL, 0);
        vpx_codec_iter_t iter = NULL;
        while (vpx_image_t* image = vpx_codec_get_frame(&codec, &iter))
            benchmark::DoNotOptimize(image->planes[0]);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    vpx_codec_destroy(&codec);
}

/* ---- H.264 and VP9 ---- */

ZelSharedPtr NamedMedium_(const char* name)
{
    ZelSharedPtr medium;
    ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, name, ZelAllocatorGetDefault());
    ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
    return medium;
}

// Builds the frame for position n of an endless sequence: frame 31 shows picture 1 but carries the
// time of 31 steps. The caller must destruct the result.
ZelVideoFrame Frame_(const std::vector<std::string>& pictures, uint64_t n, uint32_t w, uint32_t h)
{
    ZelVideoFrame frame;
    ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, w, h, (const uint8_t*)pictures[n % kFrames_].data(),
                           pictures[n % kFrames_].size(), NULL, ZelAllocatorGetDefault());
    ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, (ZelTime)n * 33333333, (ZelTime)n * 33333333);
    return frame;
}

/* The H.264 plug-in's packets of the test pictures, numbered and timed as the sender would. */
std::vector<Packet_> H264Stream_(uint32_t w, uint32_t h)
{
    const std::vector<std::string> pictures = Pictures_(w, h);
    ZelSharedPtr medium = NamedMedium_("H264-SVC");
    std::vector<Packet_> packets;
    const ZelMediaEncoderOps* ops = ZelH264SvcEncoderPlugInGetOps();
    ZelMediaEncoder* e = ops->Construct(NULL, &medium, NULL, &packets, ZelAllocatorGetDefault());
    if (e != NULL)
    {
        e->deliveryCallback = Collect_;
        ZelH264SvcEncoderPlugInSetSynchronous(e, ZEL_TRUE);
        ops->SetTargetBitRate(e, kBitRate_);
        for (uint64_t n = 0; n < kFrames_; ++n)
        {
            ZelVideoFrame frame = Frame_(pictures, n, w, h);
            ops->SendFrame(e, &frame);
            ZelVideoFrameDestruct(&frame);
        }
        ops->Stop(e);
        ZelMediaEncoderRelease(e);
    }
    uint32_t timestamp = 0;
    for (size_t k = 0; k < packets.size(); ++k)
    {
        // The increment is added before it is stored, so the first packet's own increment counts
        // too.
        timestamp += packets[k].increment;
        packets[k].sequence = (uint16_t)k;
        packets[k].timestamp = timestamp;
    }
    ZelSharedPtrDestruct(&medium);
    return packets;
}

/* A layered plug-in's send path: frames in, packets collected on the encoding thread (synchronous mode). */
void LayeredSendFrame_(benchmark::State& state, uint32_t w, uint32_t h, const char* name,
                       const ZelMediaEncoderOps* ops, void (*setSynchronous)(ZelMediaEncoder*, ZelBool))
{
    const std::vector<std::string> pictures = Pictures_(w, h);
    ZelSharedPtr medium = NamedMedium_(name);
    std::vector<Packet_> packets;
    ZelMediaEncoder* e = ops->Construct(NULL, &medium, NULL, &packets, ZelAllocatorGetDefault());
    e->deliveryCallback = Collect_;
    // Each plug-in has its own function for this mode, so it comes in as a pointer. It is called
    // before the first frame is sent.
    setSynchronous(e, ZEL_TRUE);
    ops->SetTargetBitRate(e, kBitRate_);
    uint64_t n = 0;
    for (auto _ : state)
    {
        ZelVideoFrame frame = Frame_(pictures, n++, w, h);
        ops->SendFrame(e, &frame);
        ZelVideoFrameDestruct(&frame);
        packets.clear();
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    ops->Stop(e);
    ZelMediaEncoderRelease(e);
    ZelSharedPtrDestruct(&medium);
}

// Hands out the one buffer passed as user data, emptied each time, so a unit's bytes last only
// until the next request. The payload limit of 1200 is half the 2400 bytes H264Encode_ constructs
// the buffer with.
ZelDataBuffer* H264GetBuffer_(uint32_t, uint32_t* maxPayload, void* userData)
{
    ZelDataBuffer* b = static_cast<ZelDataBuffer*>(userData);
    ZelDataBufferSetSize(b, 0);
    *maxPayload = 1200;
    return b;
}

// Keeps nothing of the unit; it only stops the compiler from treating the output as unused.
void H264Deliver_(uint32_t, ZelDataBuffer* unit, void*)
{
    benchmark::DoNotOptimize(unit->data);
}

/* The plug-in's configuration on the bare encoder; one slice job, so that one buffer serves. */
void H264Encode_(benchmark::State& state, uint32_t w, uint32_t h)
{
    const std::vector<std::string> pictures = Pictures_(w, h);
    ZelSharedPtr config = {};
    ZelH264EncoderConfigConstructDefault(&config, ZelAllocatorGetDefault());
    ZelH264EncoderConfigEdit(&config)->annexB = 0;
    ZelH264EncoderConfigEdit(&config)->maxThreads = 1;
    ZelH264EncoderConfigSetResolution(&config, (int32_t)w, (int32_t)h);
    ZelH264EncoderConfigSetProfiles(&config);
    // The smart pointer owns only the memory. Construct and Destruct set up and tear down the
    // encoder inside it and have to be called as a pair.
    std::unique_ptr<ZelH264Encoder> encoder(new ZelH264Encoder);
    if (ZelH264EncoderConstruct(encoder.get(), &config, ZelAllocatorGetDefault()) == NULL)
    {
        // Only the configuration exists at this point, so it alone is destructed.
        state.SkipWithError("encoder construct");
        ZelSharedPtrDestruct(&config);
        return;
    }
    ZelH264EncoderSetTargetBitrate(encoder.get(), kBitRate_ / 1000);
    ZelDataBuffer buffer = {};
    ZelDataBufferConstruct(&buffer, 2400, ZelAllocatorGetDefault());
    uint64_t n = 0;
    for (auto _ : state)
    {
        ZelVideoFrame frame = Frame_(pictures, n++, w, h);
        // Made afresh for each frame because the encoder gets this array writable, while the hints
        // are read only.
        int32_t requests[6] = {};
        const int32_t hints[6] = {};
        ZelH264EncoderEncodeFromVideoFrame(encoder.get(), requests, &frame, H264GetBuffer_, H264Deliver_, &buffer,
                                           hints);
        ZelVideoFrameDestruct(&frame);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    ZelDataBufferDestruct(&buffer);
    ZelH264EncoderDestruct(encoder.get());
    ZelSharedPtrDestruct(&config);
}

/* A layered decoder plug-in on a stream, a frame's packets an iteration until its picture is shown. */
void LayeredPlugInDecode_(benchmark::State& state, const char* name, const ZelMediaDecoderOps* ops,
                          const std::vector<Packet_>& stream, const ZelVideoDecoderSettings* (*get)(void),
                          void (*set)(const ZelVideoDecoderSettings*))
{
    // The stream must not be empty and its last packet must have the marker set, because the inner
    // loop stops at nothing else.
    ZelSharedPtr medium = NamedMedium_(name);
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    // Copied by value before anything is changed, so the plug-in's own settings can be put back at
    // the end and later benchmarks see them unchanged.
    const ZelVideoDecoderSettings live = *get();
    ZelVideoDecoderSettings replay = live;
    // A replay doesn't run at the pace of its timestamps. The clock check is turned off and the
    // lag and age limits are raised to the maximum so that packets and pictures are not dropped
    // for their timing.
    replay.clockRateCheck = 0;
    replay.maxDisplayLagInteractive = replay.maxDisplayLagOther = replay.maxPacketAge = INT64_MAX;
    set(&replay);
    ZelMediaDecoder* d = NULL;
    size_t at = 0;
    uint32_t round = 0;
    for (auto _ : state)
    {
        // Each pass over the stream gets a new decoder, so no state carries over from the end of
        // the stream to its start. The first iteration comes through here too, which is why d can
        // start as null.
        if (at == 0)
        {
            // Releasing and building a decoder is not part of decoding a frame, so it is kept off
            // the clock.
            state.PauseTiming();
            if (d != NULL)
                ZelMediaDecoderRelease(d);
            d = ops->Construct(NULL, &medium, NULL, NULL, allocator);
            d->deliveryCallback = OnPicture_;
            ZelVideoDecoderSetRepairListener(reinterpret_cast<ZelVideoDecoderPlugIn*>(d), NoRepair_, NULL);
            ++round;
            state.ResumeTiming();
        }
        uint64_t before;
        {
            std::lock_guard<std::mutex> hold(gShown_.lock);
            // Read before the first packet is fed, because the picture may already arrive while
            // the loop below is still feeding.
            before = gShown_.count;
        }
        do
        {
            const Packet_& p = stream[at];
            ZelRtpHeader header;
            ZelRtpHeaderConstruct(&header, allocator);
            // Each round moves the numbers on by 5000, so packet 3 of round 2 is 10003. The cast
            // wraps as RTP sequence numbers do: 70000 in round 14 becomes 4464. Neighbouring
            // rounds stay apart while a stream has fewer than 5000 packets.
            header.sequenceNumber = (uint16_t)(p.sequence + round * 5000);
            // A round moves the time on by 9000000 ticks, 100 seconds at 90000 a second, far more
            // than the one second a stream covers. The unsigned arithmetic wraps at 32 bits like
            // the RTP timestamp.
            header.timestamp = p.timestamp + round * 9000000u;
            header.marker = p.marker;
            // The payload is wrapped in a new media frame for each packet, and that work is inside
            // the measured time.
            ZelSharedPtr frame =
                MediaFrameFromBytes(p.bytes.data(), p.bytes.size(), "#PKT", ZEL_MEDIATYPE_Video, allocator);
            ops->Decode(d, &header, &frame);
            ZelSharedPtrDestruct(&frame);
            ZelRtpHeaderDestruct(&header);
        } while (!stream[at++].marker);
        // Going back to 0 makes the next iteration build a new decoder and start a new round.
        if (at == stream.size())
            at = 0;
        std::unique_lock<std::mutex> hold(gShown_.lock);
        // The condition holds at once if the picture is already there, and it filters out false
        // wakeups. If a frame gives no picture, the iteration ends after ten seconds instead of
        // blocking the run for good.
        gShown_.changed.wait_for(hold, std::chrono::seconds(10), [&] { return gShown_.count > before; });
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    // The decoder of the last round is still alive here; it is null only if the loop never ran.
    if (d != NULL)
        ZelMediaDecoderRelease(d);
    set(&live);
    ZelSharedPtrDestruct(&medium);
}

void H264PlugInDecode_(benchmark::State& state, uint32_t w, uint32_t h)
{
    LayeredPlugInDecode_(state, "H264-SVC", ZelH264SvcDecoderPlugInGetOps(), H264Stream_(w, h),
                         ZelH264SvcDecoderPlugInGetSettings, ZelH264SvcDecoderPlugInSetSettings);
}

/* The same NAL units into the bare decoder, one access unit an iteration. */
void H264Decode_(benchmark::State& state, uint32_t w, uint32_t h)
{
    // One inner vector holds the NAL units of one access unit. As in Decode_, the back entry is
    // the open one and a marker starts the next.
    std::vector<std::vector<std::string>> frames(1);
    for (const Packet_& p : H264Stream_(w, h))
    {
        ZelDataBuffer payload = {};
        ZelDataBufferConstruct(&payload, (uint32_t)p.bytes.size(), ZelAllocatorGetDefault());
        // The size goes back to 0 so that the bytes are written from the start of the buffer.
        ZelDataBufferSetSize(&payload, 0);
        ZelDataBufferWriteBytes(&payload, p.bytes.data(), (uint32_t)p.bytes.size());
        ZelVector<ZelDataBuffer> units;
        ZelVectorConstructDefault(&units, ZelAllocatorGetDefault());
        // Splits an aggregation packet into its NAL units; a packet that fails to parse adds none.
        // The low five bits of a unit's first byte are its type, and type 30 is left out: 0x7E
        // gives 30 and is skipped, 0x65 gives 5 and is kept. The units are copied into strings
        // before the vector and payload are destructed.
        if (ZelH264RtpPacketParseStapA(&payload, &units))
            for (const ZelDataBuffer* u = units.begin; u != units.end; ++u)
                if ((u->data[0] & 0x1F) != 30)
                    frames.back().emplace_back((const char*)u->data, u->size);
        ZelVectorDestruct(&units);
        ZelDataBufferDestruct(&payload);
        if (p.marker)
            frames.emplace_back();
    }
    frames.pop_back();
    ZelH264DecCfg cfg;
    // The configuration is filled in before the decoder is constructed from it, and it is
    // destructed after the decoder.
    ZelH264DecCfgConstruct(&cfg);
    ZelH264DecCfgSetMaxSLyrs(&cfg, 6);
    ZelH264DecCfgSetDecLoopMode(&cfg, 1);
    ZelH264DecCfgSetMaxThreads(&cfg, 16);
    std::unique_ptr<ZelH264Decoder> decoder(new ZelH264Decoder);
    ZelH264DecoderConstruct(decoder.get(), &cfg, ZelAllocatorGetDefault());
    size_t n = 0;
    uint32_t round = 0;
    for (auto _ : state)
    {
        const size_t k = n++ % frames.size();
        if (k == 0)
            ++round;
        // Frames are 3000 ticks apart and rounds 9000000, so time keeps moving forward when the
        // frames start over. Frame 2 of round 1 gets 9006000, and the last frame of a 30 frame
        // round is only 87000 past its start.
        const uint32_t timestamp = (uint32_t)(k * 3000 + round * 9000000u);
        for (const std::string& unit : frames[k])
        {
            ZelDataBuffer nal = {};
            // The buffer only borrows the string's bytes, so it is not destructed.
            nal.data = (uint8_t*)unit.data();
            nal.size = (uint32_t)unit.size();
            uint32_t complete = 0;
            ZelH264DecoderDecode(decoder.get(), &nal, 1, timestamp, &complete);
        }
        // The picture is asked for once all units of the access unit are in, into a frame that
        // starts out empty and is released within the iteration.
        ZelVideoFrame frame;
        ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        uint8_t more = 0;
        ZelH264DecoderGetVideoFrame(decoder.get(), 1, &frame, &info, &more);
        ZelDecodedImageInfoDestruct(&info);
        ZelVideoFrameDestruct(&frame);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    ZelH264DecoderDestruct(decoder.get());
    ZelH264DecCfgDestruct(&cfg);
}

/* libvpx VP9 frames of the test pictures, one spatial layer, as payloads with the VP9 descriptor. */
std::vector<Packet_> Vp9Stream_(uint32_t w, uint32_t h, std::vector<std::string>* frames)
{
    // Fills two views of the same encoded stream: whole frames in the output parameter for the
    // bare decoder, and packets in the result for the plug-in. If the encoder can't be set up,
    // both are left empty.
    std::vector<Packet_> packets;
    vpx_codec_enc_cfg_t c;
    vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &c, 0);
    c.g_w = w;
    c.g_h = h;
    c.g_timebase = {1, 90000};
    c.g_lag_in_frames = 0;
    c.g_error_resilient = 1;
    c.kf_mode = VPX_KF_DISABLED;
    c.rc_end_usage = VPX_CBR;
    c.rc_target_bitrate = kBitRate_ / 1000;
    vpx_codec_ctx_t enc;
    if (vpx_codec_enc_init(&enc, vpx_codec_vp9_cx(), &c, 0) != VPX_CODEC_OK)
        return packets;
    // A high value trades quality for speed in libvpx.
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, 8);
    const std::vector<std::string> pictures = Pictures_(w, h);
    uint16_t seq = 0;
    for (uint32_t n = 0; n < kFrames_; ++n)
    {
        vpx_image_t image;
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, w, h, 1, (unsigned char*)pictures[n].data());
        // A key frame is forced for the first picture only; with automatic key frames disabled,
        // the rest build on earlier frames.
        vpx_codec_encode(&enc, &image, n * 3000, 3000, n == 0 ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
        vpx_codec_iter_t it = NULL;
        while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&enc, &it))
        {
            // libvpx can also return packets that hold no frame data, such as statistics.
            if (pkt->kind != VPX_CODEC_CX_FRAME_PKT)
                continue;
            // Copied, because the encoder's output buffer is not kept past the next call on it.
            const std::string frame((const char*)pkt->data.frame.buf, pkt->data.frame.sz);
            frames->push_back(frame);
            const bool key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
            // Cuts the frame into slices of at most 1100 bytes. A frame of 2500 bytes gives slices
            // at 0, 1100 and 2200, the last 300 bytes long. A frame of exactly 2200 bytes gives
            // two, since the test for the end includes equality.
            for (size_t at = 0; at < frame.size(); at += 1100)
            {
                const bool begin = at == 0, end = at + 1100 >= frame.size();
                std::string d;
                // The flags say that a picture number and layer indices follow, that the frame is
                // predicted from others (0x40, left out for a key frame), and whether this slice
                // begins or ends the frame. A key frame in one packet gets 0xAC, a middle slice of
                // a predicted frame 0xE0.
                d += (char)(0x80 | (key ? 0 : 0x40) | 0x20 | (begin ? 0x08 : 0) | (end ? 0x04 : 0));
                // The top bit marks a picture number of 15 bits, sent with its high bits first
                // over two bytes.
                d += (char)(0x80 | (n >> 8));
                d += (char)(n & 0xFF);
                // Layer byte: temporal and spatial layer are both 0, as the stream has a single
                // layer. The byte after it is the running index of the base layer pictures, here
                // simply n.
                d += (char)0;
                d += (char)n;
                // Slices of a frame share its timestamp, and only the last has the marker. With
                // the five descriptor bytes a packet holds at most 1105 bytes.
                packets.push_back({seq++, n * 3000, end, d + frame.substr(at, 1100), 0});
            }
        }
    }
    vpx_codec_destroy(&enc);
    return packets;
}

void Vp9PlugInDecode_(benchmark::State& state, uint32_t w, uint32_t h)
{
    // Needed only for the call; the plug-in is fed from the returned packets.
    std::vector<std::string> frames;
    LayeredPlugInDecode_(state, "preVP9", ZelVp9SvcDecoderPlugInGetOps(), Vp9Stream_(w, h, &frames),
                         ZelVp9SvcDecoderPlugInGetSettings, ZelVp9SvcDecoderPlugInSetSettings);
}

void Vp9Decode_(benchmark::State& state, uint32_t w, uint32_t h)
{
    std::vector<std::string> frames;
    // Here the packets are thrown away and only the whole frames are used, so the bare decoder
    // never sees a descriptor.
    Vp9Stream_(w, h, &frames);
    ZelVp9DecCfg cfg;
    ZelVp9DecCfgConstruct(&cfg);
    ZelVp9DecCfgSetMaxSLyrs(&cfg, 1);
    ZelVp9DecCfgSetMaxThreads(&cfg, 16);
    std::unique_ptr<ZelVp9Decoder> decoder(new ZelVp9Decoder);
    ZelVp9DecoderConstruct(decoder.get(), &cfg, NULL, ZelAllocatorGetDefault());
    size_t n = 0;
    for (auto _ : state)
    {
        const size_t k = n++ % frames.size();
        ZelDataBuffer data = {};
        ZelDataBufferConstruct(&data, (uint32_t)frames[k].size(), ZelAllocatorGetDefault());
        ZelDataBufferSetSize(&data, 0);
        ZelDataBufferWriteBytes(&data, frames[k].data(), (uint32_t)frames[k].size());
        // The decoder has to start reading at the first bit of the data just written.
        data.bitPos = 0;
        uint32_t decoded = 0;
        ZelVp9DecoderDecode(decoder.get(), &data, (uint32_t)(k * 3000), 0, 0, 0, &decoded);
        ZelDataBufferDestruct(&data);
        ZelVideoFrame frame;
        ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        uint8_t more = 0;
        ZelVp9DecoderGetVideoFrame(decoder.get(), 0, &frame, &info, &more);
        ZelDecodedImageInfoDestruct(&info);
        ZelVideoFrameDestruct(&frame);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    ZelVp9DecoderDestruct(decoder.get());
    ZelVp9DecCfgDestruct(&cfg);
}

/* The plug-in's own configuration of its codec: the medium operating mode (two spatial layers), temporal
   mode 3, four threads. */
bool Vp9Config_(ZelSharedPtr* config, uint32_t w, uint32_t h)
{
    return Vp9PlugInConfig(config, {ZEL_OPMODE_MED, ZEL_OPMODE_MED, ZEL_OPMODE_MED, ZEL_OPMODE_MED}, 4, int32_t(w),
                           int32_t(h));
}

// A fixed set of output buffers for one encoded picture. Get hands them out in order and used
// counts how many are taken. Vp9Encode_ constructs and destructs the buffers and sets used back to
// 0 before each picture.
struct Vp9Buffers_
{
    ZelDataBuffer buffers[3];
    uint32_t used = 0;
    static ZelDataBuffer* Get(uint32_t, uint32_t*, void* user)
    {
        Vp9Buffers_* b = static_cast<Vp9Buffers_*>(user);
        // A fourth request within one picture gets no buffer.
        if (b->used >= 3)
            return NULL;
        ZelDataBuffer* out = &b->buffers[b->used++];
        // The buffer still holds output of an earlier picture, so both its size and its bit
        // position are reset.
        ZelDataBufferSetSize(out, 0);
        out->bitPos = 0;
        return out;
    }
    // Nothing is given back, since the buffers stay with the structure and are reused.
    static void Put(uint32_t, ZelDataBuffer*, void*) {}
};

void Vp9Encode_(benchmark::State& state, uint32_t w, uint32_t h)
{
    const std::vector<std::string> pictures = Pictures_(w, h);
    ZelSharedPtr config;
    std::unique_ptr<ZelVp9Encoder> encoder(new ZelVp9Encoder);
    if (!Vp9Config_(&config, w, h) || ZelVp9EncoderConstruct(encoder.get(), &config, ZelAllocatorGetDefault()) == NULL)
    {
        state.SkipWithError("the VP9 encoder was not built");
        return;
    }
    ZelVp9EncoderSetBitrate(encoder.get(), kBitRate_ / 1000);
    ZelVp9EncoderSetFrameRate(encoder.get(), 30);
    Vp9Buffers_ buffers;
    for (ZelDataBuffer& b : buffers.buffers)
        ZelDataBufferConstruct(&b, 128000, ZelAllocatorGetDefault());
    uint64_t n = 0;
    for (auto _ : state)
    {
        ZelVideoFrame frame = Frame_(pictures, n, w, h);
        // The frame above is built from n before it is advanced here. The first picture gets the
        // request value 3 in all three entries, later ones 0.
        const uint32_t request = n++ == 0 ? 3 : 0;
        const uint32_t requests[3] = {request, request, request};
        // Must come before the encode call; otherwise Get would run out after three buffers and
        // return null from then on.
        buffers.used = 0;
        ZelVp9EncoderEncodeFromVideoFrame(encoder.get(), requests, &frame, Vp9Buffers_::Get, Vp9Buffers_::Put,
                                          &buffers, NULL);
        ZelVideoFrameDestruct(&frame);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    ZelVp9EncoderDestruct(encoder.get());
    for (ZelDataBuffer& b : buffers.buffers)
        ZelDataBufferDestruct(&b);
    ZelSharedPtrDestruct(&config);
}

void Register_()
{
    const std::pair<uint32_t, uint32_t> sizes[] = {{640, 360}, {1280, 720}};
    for (auto [w, h] : sizes)
    {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        // The width and height are structured bindings, so they are copied into the lambda by
        // name. Wall time is measured because a plug-in may work on other threads, which the
        // calling thread's processor time would leave out.
        benchmark::RegisterBenchmark(("Vp8/SendFrame/Zel/" + size).c_str(),
                                     [w = w, h = h](benchmark::State& s) { SendFrame_(s, w, h); })
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Vp8/SendFrame/Lib/" + size).c_str(),
                                     [w = w, h = h](benchmark::State& s) { Encode_(s, w, h); })
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Vp8/Decode/Zel/" + size).c_str(),
                                     [w = w, h = h](benchmark::State& s) { PlugInDecode_(s, w, h); })
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Vp8/Decode/Lib/" + size).c_str(),
                                     [w = w, h = h](benchmark::State& s) { Decode_(s, w, h); })
            ->UseRealTime();
    }
    // Constants with known values can be used in the lambdas below without being captured.
    const uint32_t w = 1280, h = 720;
    benchmark::RegisterBenchmark("H264/SendFrame/Zel/1280x720", [](benchmark::State& s) {
        LayeredSendFrame_(s, w, h, "H264-SVC", ZelH264SvcEncoderPlugInGetOps(), ZelH264SvcEncoderPlugInSetSynchronous);
    })
        ->UseRealTime();
    benchmark::RegisterBenchmark("H264/SendFrame/Lib/1280x720", [](benchmark::State& s) { H264Encode_(s, w, h); })
        ->UseRealTime();
    benchmark::RegisterBenchmark("H264/Decode/Zel/1280x720", [](benchmark::State& s) { H264PlugInDecode_(s, w, h); })
        ->UseRealTime();
    benchmark::RegisterBenchmark("H264/Decode/Lib/1280x720", [](benchmark::State& s) { H264Decode_(s, w, h); })
        ->UseRealTime();
    benchmark::RegisterBenchmark("Vp9/SendFrame/Zel/1280x720", [](benchmark::State& s) {
        LayeredSendFrame_(s, w, h, "preVP9", ZelVp9SvcEncoderPlugInGetOps(), ZelVp9SvcEncoderPlugInSetSynchronous);
    })
        ->UseRealTime();
    benchmark::RegisterBenchmark("Vp9/SendFrame/Lib/1280x720", [](benchmark::State& s) { Vp9Encode_(s, w, h); })
        ->UseRealTime();
    benchmark::RegisterBenchmark("Vp9/Decode/Zel/1280x720", [](benchmark::State& s) { Vp9PlugInDecode_(s, w, h); })
        ->UseRealTime();
    benchmark::RegisterBenchmark("Vp9/Decode/Lib/1280x720", [](benchmark::State& s) { Vp9Decode_(s, w, h); })
        ->UseRealTime();
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelVp8PlugInsInitialize() || !ZelH264SvcPlugInsInitialize() || !ZelVp9SvcPlugInsInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    // Comes after Initialize has read the command line and before the run, which covers only what
    // is registered by then.
    Register_();
    /* The reference is libvpx for VP8 and our own bare core for H.264 and VP9. */
    bench::RatioReporter reporter("Zel", "Lib", "bare codec", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The plug-ins are shut down in the reverse of the order they were initialized in, after the
    // last benchmark has released its coders.
    ZelVp9SvcPlugInsUninitialize();
    ZelH264SvcPlugInsUninitialize();
    ZelVp8PlugInsUninitialize();
    return 0;
}
