/*
 * Renders pattern frames into a real X window, reads the window's pixels back and compares them
 * with the same pattern scaled by libswscale. The fixture owns the window and its Render helper
 * returns the pixels together with the video rectangle they belong to, which the comparisons need
 * to tell video from background. The label tests compare shots taken with and without labels. The
 * remaining tests follow the renderer's device through clearing, hiding, a change of monitor and
 * the loss of the native window, partly by its return codes and partly by the lines it logs.
 */
#include "render/ZelDirectXRenderer.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "render/ZelFont.h"
#include "render/ZelRendererLabel.h"
#include "render/ZelWindow.h"
#include "render/tests/RenderTestSupport.h"

#include <X11/extensions/Xrandr.h>
#include <gtest/gtest.h>
#include <math.h>

#include <array>
#include <map>
#include <vector>

// The libswscale header declares plain C functions without a C++ guard of its own; without this
// block the names would be mangled and fail to link.
extern "C"
{
#include <libswscale/swscale.h>
}

namespace
{
namespace QUILO_UNITY_ID
{
// One colour in two forms that must change together: 10, 200, 30 as red, green, blue bytes is 0A,
// C8, 1E in the pixel below.
const uint8_t kBackground[3] = {10, 200, 30};
const uint32_t kBackgroundPixel = 0x0AC81E;

struct Shot
{
    // Can reach past the window's edges; right and bottom are exclusive.
    ZelRectangle video;
    std::vector<uint32_t> pixels; /* 0xRRGGBB, client size */
};

class PresenterTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(RenderTestDisplay(), nullptr);
        ASSERT_NE(ZelWindowConstruct(&window_, "Presenter", kWidth, kHeight, nullptr, nullptr,
                                     ZelAllocatorGetDefault()),
                  nullptr);
        ZelWindowSetName(&window_, "presenter");
        ZelWindowSetBackgroundColor(&window_, kBackground);
        ZelWindowShow(&window_);
        // X has no contents to read back from a window that is not viewable, so the tests wait
        // until it and its ancestors are mapped.
        ASSERT_TRUE(e2e::PollUntil(
            [&]
            {
                XWindowAttributes a;
                return XGetWindowAttributes(RenderTestDisplay(), window_.windowHandle, &a) &&
                       a.map_state == IsViewable;
            },
            30));
    }
    void TearDown() override { ZelWindowDestruct(&window_); }

    // Renders synchronously, then takes the rectangle and the pixels, in that order, so that both
    // belong to this frame. A result other than Presented is recorded as a failure, but the shot
    // is returned all the same.
    Shot Render(const ZelVideoFrame* frame)
    {
        Shot shot;
        EXPECT_EQ(ZelWindowRenderVideoFrameSync(&window_, frame), (uint32_t)ZEL_RENDERRESULT_Presented);
        {
            // The rectangle is shared with the window's own code, so it is copied under the queue
            // lock, which is let go before the slower reading of pixels.
            ZelMutexHold hold(&window_.queueLock);
            shot.video = window_.videoRect;
        }
        shot.pixels = ReadWindow(window_.windowHandle, kWidth, kHeight);
        return shot;
    }

    // The helpers below and several tests write this size as the plain numbers 400 and 300, so all
    // of them must change together.
    static constexpr uint32_t kWidth = 400;
    static constexpr uint32_t kHeight = 300;
    ZelWindow window_;
};

/* The I420 pattern of the frame's size scaled by libswscale to the video rectangle's, as BGRA. Every
   format and both methods show the same pattern in the same rectangles: each scaling is made once. */
const std::vector<uint8_t>& ScaledReference(uint32_t frameWidth, uint32_t frameHeight, int vw, int vh)
{
    // Kept for the whole run and keyed by frame size and target size. References into a std::map
    // stay valid when entries are added, so the returned one can be held across later calls.
    static std::map<std::array<int, 4>, std::vector<uint8_t>> made;
    auto [at, added] = made.try_emplace({(int)frameWidth, (int)frameHeight, vw, vh});
    std::vector<uint8_t>& scaled = at->second;
    if (!added)
        return scaled;
    // The reference is I420 whatever format is under test, which is why the format is not part of
    // the key.
    ZelVideoFrame reference = MakePatternFrame(ZEL_MEDIAFORMAT_I420, frameWidth, frameHeight);
    // BGRA lies in memory as blue, green, red, alpha. Byte c of a reference pixel therefore
    // matches bits 8 * c of a 0xRRGGBB pixel.
    SwsContext* sws = sws_getContext((int)frameWidth, (int)frameHeight, AV_PIX_FMT_YUV420P, vw, vh, AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    scaled.resize((size_t)vw * (size_t)vh * 4);
    const uint8_t* planes[3];
    int pitches[3];
    for (uint32_t i = 0; i < 3; ++i)
    {
        // A plane begins at its offset within the data and not at the data pointer itself.
        planes[i] = ZelVideoFrameGetPlaneData(&reference, i) + ZelVideoFrameGetPlaneOffset(&reference, i);
        pitches[i] = (int)ZelVideoFrameGetPlanePitch(&reference, i);
    }
    uint8_t* out[1] = {scaled.data()};
    int outPitch[1] = {vw * 4};
    sws_scale(sws, planes, pitches, 0, (int)frameHeight, out, outPitch);
    sws_freeContext(sws);
    ZelVideoFrameDestruct(&reference);
    return scaled;
}

/* The reference compared over the part of the video rectangle that lies in the window. */
double VisiblePsnr(const Shot& shot, uint32_t frameWidth, uint32_t frameHeight)
{
    // The size of the whole rectangle, including what lies outside the window, because the
    // reference is scaled to all of it.
    int vw = shot.video.right - shot.video.left, vh = shot.video.bottom - shot.video.top;
    const std::vector<uint8_t>& scaled = ScaledReference(frameWidth, frameHeight, vw, vh);
    double error = 0;
    size_t samples = 0;
    // Clips the loops to the window, while the reference is indexed from the rectangle's own
    // corner: with left at -50, window column 0 is compared with reference column 50.
    for (int y = std::max(0, shot.video.top); y < std::min<int>(300, shot.video.bottom); ++y)
        for (int x = std::max(0, shot.video.left); x < std::min<int>(400, shot.video.right); ++x)
        {
            uint32_t got = shot.pixels[(size_t)y * 400 + (size_t)x];
            const uint8_t* want = &scaled[((size_t)(y - shot.video.top) * (size_t)vw + (size_t)(x - shot.video.left)) * 4];
            for (int c = 0; c < 3; ++c)
            {
                double d = (double)((got >> (8 * c)) & 0xFF) - (double)want[c];
                error += d * d;
                ++samples;
            }
        }
    // Nothing visible counts as 0 dB, which fails the caller's limit instead of dividing by zero.
    if (samples == 0)
        return 0;
    double mse = error / (double)samples;
    // Equal pictures have no error and would divide by zero, so they count as 99. The limit of 35
    // dB used below allows a mean squared error of about 20.6, or some 4.5 steps out of 255 per
    // channel.
    return mse == 0 ? 99 : 10 * log10(255.0 * 255.0 / mse);
}

/* Every pixel outside the video rectangle is the background colour. */
size_t UncoveredMismatches(const Shot& shot)
{
    // No tolerance here: the background is filled and not scaled, so one wrong bit counts. The
    // result is the number of wrong pixels, 0 when the video covers the window.
    size_t wrong = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
        {
            bool inside = x >= shot.video.left && x < shot.video.right && y >= shot.video.top && y < shot.video.bottom;
            if (!inside && shot.pixels[(size_t)y * 400 + (size_t)x] != kBackgroundPixel)
                ++wrong;
        }
    return wrong;
}

struct FrameCase
{
    uint32_t format;
    uint32_t width;
    uint32_t height;
};

// Two methods, four frames and four scaling modes give 32 renderings on one window, so switching
// method, frame size and mode in between is exercised too. The height of 1081 is odd: half of it
// is no whole number, and the I420 colour planes have 541 rows.
TEST_F(PresenterTest, FramesOfEveryFormatModeAndMethodMatchTheReference)
{
    const FrameCase frames[] = {{ZEL_MEDIAFORMAT_I420, 640, 360},
                                {ZEL_MEDIAFORMAT_NV12, 640, 360},
                                {ZEL_MEDIAFORMAT_YUY2, 320, 240},
                                {ZEL_MEDIAFORMAT_I420, 1920, 1081}};
    /* Both methods are given the same frames. */
    ZelVideoFrame made[std::size(frames)];
    for (size_t i = 0; i < std::size(frames); ++i)
        made[i] = MakePatternFrame(frames[i].format, frames[i].width, frames[i].height);
    for (ZelBool backBuffer : {ZEL_FALSE, ZEL_TRUE})
    {
        ZelWindowSetCpuColorConversion(&window_, backBuffer);
        for (size_t i = 0; i < std::size(frames); ++i)
        {
            const FrameCase& f = frames[i];
            const ZelVideoFrame& frame = made[i];
            for (uint32_t mode = 0; mode < 4; ++mode)
            {
                // Names the combination in a failure message, since all of them fail at the same
                // two lines. The format's four bytes are printed as characters.
                SCOPED_TRACE(::testing::Message() << "method " << (backBuffer ? "back buffer" : "surface") << ", format "
                                                  << std::string((const char*)&f.format, 4) << " " << f.width << "x"
                                                  << f.height << ", mode " << mode);
                ZelWindowSetScalingMode(&window_, mode);
                Shot shot = Render(&frame);
                EXPECT_GE(VisiblePsnr(shot, f.width, f.height), 35.0);
                EXPECT_EQ(UncoveredMismatches(shot), 0u);
            }
        }
    }
    for (ZelVideoFrame& frame : made)
        ZelVideoFrameDestruct(&frame);
}

TEST_F(PresenterTest, ClearFillsTheWindowWithTheBackground)
{
    ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 640, 360);
    // Puts a picture in the window first; otherwise a clear that did nothing could pass on a
    // window that is still plain background.
    Render(&frame);
    EXPECT_EQ(ZelWindowClearSync(&window_), (uint32_t)ZEL_RENDERRESULT_Presented);
    // ASSERT stops at the first wrong pixel, where EXPECT could report 120000 of them.
    for (uint32_t pixel : ReadWindow(window_.windowHandle, kWidth, kHeight))
        ASSERT_EQ(pixel, kBackgroundPixel);
    ZelVideoFrameDestruct(&frame);
}

// Takes one byte of a 0xRRGGBB pixel: shift 0 gives blue, 8 green and 16 red.
uint8_t Channel(uint32_t pixel, int shift)
{
    return (uint8_t)((pixel >> shift) & 0xFF);
}

TEST_F(PresenterTest, LabelsBlendAlignTheirPicturesAndShrinkLongText)
{
    // The frame is as large as the window, and this shot without labels is the "before" picture of
    // the blend check.
    ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 400, 300);
    ZelWindowSetScalingMode(&window_, 2);
    Shot plain = Render(&frame);

    /* A half-transparent background over the video. */
    ZelRendererLabel tint;
    // Places and sizes are percentages of the window: 50 by 20 is 200 x 60 pixels, the area the
    // blend loop samples.
    ZelRendererLabelConstruct(&tint, 0, 0, 50, 20, ZelAllocatorGetDefault());
    tint.backgroundRed = 200;
    tint.backgroundGreen = 40;
    tint.backgroundBlue = 0;
    tint.backgroundAlpha = 128;
    /* Red 10×10 pictures in wide labels, one per alignment. */
    std::vector<uint8_t> red(10 * 10 * 4);
    // Four bytes a pixel, red first and alpha last; the vector starts zeroed, so green and blue
    // stay 0.
    for (size_t i = 0; i < red.size(); i += 4)
    {
        red[i] = 255;
        red[i + 3] = 255;
    }
    ZelRendererLabel pictures[3];
    for (uint32_t a = 0; a < 3; ++a)
    {
        // Tops at 30, 40 and 50 percent are pixel rows 90, 120 and 150, below the tint, which ends
        // at 60.
        ZelRendererLabelConstruct(&pictures[a], 0, 30 + 10 * (int32_t)a, 100, 10, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelRendererLabelSetImage(&pictures[a], red.data(), 10, 10, 0));
        pictures[a].imageAlignment = a;
    }
    ZelWindowAddLabel(&window_, &tint);
    for (ZelRendererLabel& p : pictures)
        ZelWindowAddLabel(&window_, &p);
    Shot labelled = Render(&frame);
    // Steps of 7 and 13 sample the area instead of testing all 12000 pixels.
    for (int y = 0; y < 60; y += 7)
        for (int x = 0; x < 200; x += 13)
        {
            uint32_t before = plain.pixels[(size_t)y * 400 + (size_t)x];
            uint32_t after = labelled.pixels[(size_t)y * 400 + (size_t)x];
            const uint8_t colour[3] = {0, 40, 200}; /* blue, green, red */
            for (int c = 0; c < 3; ++c)
            {
                // Alpha 128 of 255 leaves 127 parts for the video, and the added 127 rounds the
                // division. Red 200 over 100 gives (25600 + 12700 + 127) / 255 = 150. One step of
                // difference is allowed for the renderer's own rounding.
                int expected = (colour[c] * 128 + Channel(before, 8 * c) * 127 + 127) / 255;
                EXPECT_NEAR(Channel(after, 8 * c), expected, 1) << x << "," << y;
            }
        }
    /* Each picture row (30 pixels high labels are 30 high: 10% of 300) holds a 30×30 red square. */
    const int expectedLeft[3] = {0, 185, 370};
    // Reads the middle row of each picture. At 30 pixels wide in a 400 pixel label, the left edges
    // are 0 at the left, (400 - 30) / 2 = 185 in the centre and 400 - 30 = 370 at the right.
    for (uint32_t a = 0; a < 3; ++a)
    {
        int y = 90 + 30 * (int)a + 15;
        int first = -1, last = -1;
        for (int x = 0; x < 400; ++x)
            if (labelled.pixels[(size_t)y * 400 + (size_t)x] == 0xFF0000)
            {
                if (first < 0)
                    first = x;
                last = x;
            }
        EXPECT_EQ(first, expectedLeft[a]) << a;
        EXPECT_EQ(last - first + 1, 30) << a;
    }

    /* Text: a long line shrinks to fit the label's width. */
    auto textBox = [&](const char* text)
    {
        // Covers x 0 to 199 and y 240 to 299, the limits checked for the long line below. The
        // window keeps copies of the label and its run, so both can be destroyed here before the
        // frame is rendered.
        ZelRendererLabel label;
        ZelRendererLabelConstruct(&label, 0, 80, 50, 20, ZelAllocatorGetDefault());
        const uint8_t white[3] = {255, 255, 255};
        ZelTextRun run;
        ZelTextRunConstruct(&run, text, nullptr, white, ZelAllocatorGetDefault());
        ZelVectorPushBack(&label.textRuns, &run);
        ZelTextRunDestruct(&run);
        ZelWindowSetLabels(&window_, &label, 1);
        ZelRendererLabelDestruct(&label);
        Shot shot = Render(&frame);
        // Starts inside out, so the first bright pixel sets all four sides. With no such pixel
        // right stays -1, which the ASSERT_GE checks catch. Right and bottom are inclusive here,
        // unlike those of the video rectangle.
        ZelRectangle box = {400, 300, -1, -1};
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x)
            {
                uint32_t p = shot.pixels[(size_t)y * 400 + (size_t)x];
                // Nearly white in all three channels counts as text. The search covers the whole
                // window, so the video must have no pixel this bright.
                if (Channel(p, 0) > 240 && Channel(p, 8) > 240 && Channel(p, 16) > 240)
                    box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
            }
        return box;
    };
    ZelRectangle shortBox = textBox("Hi");
    ZelRectangle longBox = textBox("The quick brown fox jumps over the lazy dog");
    ASSERT_GE(shortBox.right, 0);
    ASSERT_GE(longBox.right, 0);
    EXPECT_GE(longBox.left, 0);
    EXPECT_LT(longBox.right, 200);
    EXPECT_GE(longBox.top, 240);
    EXPECT_LT(longBox.bottom, 300);
    // The long line has letters reaching below the baseline and "Hi" has none, so a lower box can
    // only come from smaller letters.
    EXPECT_LT(longBox.bottom - longBox.top, shortBox.bottom - shortBox.top);

    ZelRendererLabelDestruct(&tint);
    for (ZelRendererLabel& p : pictures)
        ZelRendererLabelDestruct(&p);
    ZelVideoFrameDestruct(&frame);
}

/* A label with text, white on a dark background over the upper half of the window. */
void SetTextLabel(ZelWindow* window, const char* text)
{
    ZelRendererLabel label;
    ZelRendererLabelConstruct(&label, 0, 0, 100, 50, ZelAllocatorGetDefault());
    label.backgroundAlpha = 200;
    const uint8_t white[3] = {255, 255, 255};
    ZelTextRun run;
    ZelTextRunConstruct(&run, text, nullptr, white, ZelAllocatorGetDefault());
    ZelVectorPushBack(&label.textRuns, &run);
    ZelTextRunDestruct(&run);
    ZelWindowSetLabels(window, &label, 1);
    ZelRendererLabelDestruct(&label);
}

/* The back-buffer method shows the video alone: its steps draw no labels. */
TEST_F(PresenterTest, BackBufferMethodDrawsNoLabels)
{
    ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 400, 300);
    ZelWindowSetScalingMode(&window_, 2);
    ZelWindowSetCpuColorConversion(&window_, ZEL_TRUE);
    // Taken with the same method as the labelled shot, so the label is the one difference between
    // them. Its dark background covers half the window and could not go unnoticed.
    Shot plain = Render(&frame);
    SetTextLabel(&window_, "Label");
    Shot labelled = Render(&frame);
    EXPECT_TRUE(plain.pixels == labelled.pixels);
    ZelVideoFrameDestruct(&frame);
}

/* Labels and text runs the window no longer has are released from the device's caches, and said so. */
TEST_F(PresenterTest, LabelsAndTextLeftOutAreReleased)
{
    ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 400, 300);
    SetTextLabel(&window_, "First");
    Render(&frame);
    {
        // The label is unchanged since the last frame, so nothing may be reported. The block ends
        // this capture before the next one starts.
        ZelLogCapture log(ZelLogFindCategory("ZelRenderer"), {ZEL_LOGLEVEL_DEBUG});
        Render(&frame);
        for (const std::string& m : log.Messages())
            EXPECT_EQ(m.find("Stale"), std::string::npos) << m;
    }
    /* The window's new label and its run are copies: the old ones, cached, are left out. */
    SetTextLabel(&window_, "Second");
    ZelLogCapture log(ZelLogFindCategory("ZelRenderer"), {ZEL_LOGLEVEL_DEBUG});
    Render(&frame);
    std::vector<std::string> stale;
    for (const std::string& m : log.Messages())
        if (m.find("Stale") != std::string::npos)
            stale.push_back(m);
    // Both messages are expected once and in this order, the image one too although the label has
    // no picture. The name in brackets is the one given in SetUp.
    EXPECT_EQ(stale, (std::vector<std::string>{"Stale label Images detected for (presenter)",
                                               "Stale label text detected for (presenter)"}));
    ZelVideoFrameDestruct(&frame);
}

/* A device is built for one presentation interval, each vertical blank, and says so. */
TEST_F(PresenterTest, ANewDeviceTellsItsPresentationInterval)
{
    ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 64, 64);
    // Starts before the first frame, because the message comes while the device is built.
    ZelLogCapture log(ZelLogFindCategory("ZelRenderer"), {ZEL_LOGLEVEL_DEBUG});
    Render(&frame);
    size_t told = 0;
    for (const std::string& m : log.Messages())
        told += m == "Setting D3D PresentationInterval to D3DPRESENT_INTERVAL_ONE";
    EXPECT_GE(told, 1u);
    ZelVideoFrameDestruct(&frame);
}

// Follows the device through a hide and a show: the hidden window refuses frames and gives its
// device up, and the first frame after it is shown again must be presented on a new one.
TEST_F(PresenterTest, HiddenWindowGetsNoDevice)
{
    ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 64, 64);
    Render(&frame);
    uint32_t width = 0, height = 0;
    EXPECT_TRUE(ZelDirectXRendererGetDeviceSize(window_.renderer, &width, &height));
    EXPECT_EQ(width, kWidth);
    ZelWindowHide(&window_);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ZelWindowRenderVideoFrameSync(&window_, &frame), (uint32_t)ZEL_RENDERRESULT_Hidden);
    EXPECT_FALSE(ZelDirectXRendererGetDeviceSize(window_.renderer, &width, &height));
    // Still held 400 from the call above, so a 0 shows that the size is written even when there is
    // no device.
    EXPECT_EQ(width, 0u);
    /* Shown again, it gets one back. */
    ZelWindowShow(&window_);
    EXPECT_EQ(ZelWindowRenderVideoFrameSync(&window_, &frame), (uint32_t)ZEL_RENDERRESULT_Presented);
    EXPECT_TRUE(ZelDirectXRendererGetDeviceSize(window_.renderer, &width, &height));
    ZelVideoFrameDestruct(&frame);
}

/* The back-buffer method clears without a device, whether the window is shown or hidden. */
TEST_F(PresenterTest, BackBufferMethodClearsTheWindowWithoutADevice)
{
    // Chosen before anything is rendered, so no device can be left from an earlier frame.
    ZelWindowSetCpuColorConversion(&window_, ZEL_TRUE);
    uint32_t width = 0, height = 0;
    EXPECT_EQ(ZelWindowClearSync(&window_), (uint32_t)ZEL_RENDERRESULT_Presented);
    EXPECT_FALSE(ZelDirectXRendererGetDeviceSize(window_.renderer, &width, &height));
    // The pixels are read before the window is hidden, as a hidden one has none to read.
    for (uint32_t pixel : ReadWindow(window_.windowHandle, kWidth, kHeight))
        ASSERT_EQ(pixel, kBackgroundPixel);
    ZelWindowHide(&window_);
    // Clearing reports Presented for a hidden window, where rendering with the other method
    // reports Hidden.
    EXPECT_EQ(ZelWindowClearSync(&window_), (uint32_t)ZEL_RENDERRESULT_Presented);
    EXPECT_FALSE(ZelDirectXRendererGetDeviceSize(window_.renderer, &width, &height));
}

/* Two monitors side by side, the left one primary: the window's monitor decides the adapter. */
TEST_F(PresenterTest, AWindowMovedToAnotherMonitorGetsADeviceOfThatAdapter)
{
    Display* x = RenderTestDisplay();
    Window root = DefaultRootWindow(x);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, root);
    ASSERT_NE(resources, nullptr);
    // The first output is used below, so there must be at least one.
    ASSERT_GE(resources->noutput, 1);
    /* The left monitor takes the server's output, and with it the place of the server's own monitor. */
    TestMonitorPair monitors(x, "PRESENTER_", resources->outputs[0], true);
    XMoveWindow(x, window_.windowHandle, 100, 100);
    XSync(x, False);

    ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 64, 64);
    Render(&frame);
    EXPECT_EQ(ZelDirectXGetAdapter(window_.windowHandle), 0);
    EXPECT_EQ(window_.renderer->device.adapter, 0);

    /* The frames go on with the device there is until the one for the other adapter is swapped in. */
    XMoveWindow(x, window_.windowHandle, 1500, 100);
    XSync(x, False);
    EXPECT_EQ(ZelDirectXGetAdapter(window_.windowHandle), 1);
    // The frames must be rendered inside the poll, since the new device is swapped in while frames
    // go on. Render expects Presented for each of them, so a frame dropped during the change fails
    // the test.
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            Render(&frame);
            return window_.renderer->device.adapter == 1;
        },
        30));
    // The new device must have the window's size, not the frame's 64 x 64.
    uint32_t width = 0, height = 0;
    EXPECT_TRUE(ZelDirectXRendererGetDeviceSize(window_.renderer, &width, &height));
    EXPECT_EQ(width, kWidth);

    /* Off every monitor the window counts as on the primary one. */
    XMoveWindow(x, window_.windowHandle, 5000, 100);
    XSync(x, False);
    {
        // Captures one lookup, so the message must appear exactly once.
        ZelLogCapture log(ZelLogFindCategory("ZelRenderer"), {ZEL_LOGLEVEL_DEBUG});
        EXPECT_EQ(ZelDirectXGetAdapter(window_.windowHandle), 0);
        size_t told = 0;
        for (const std::string& m : log.Messages())
            told += m == "Window is not on a monitor";
        EXPECT_EQ(told, 1u);
    }

    ZelVideoFrameDestruct(&frame);
    XRRFreeScreenResources(resources);
}

TEST_F(PresenterTest, DestroyedNativeWindowIsALostDevice)
{
    ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 64, 64);
    Render(&frame);
    // Destroys the X window without telling the ZelWindow, and XSync waits until the server has
    // done it.
    XDestroyWindow(RenderTestDisplay(), window_.windowHandle);
    XSync(RenderTestDisplay(), False);
    /* The window stops taking frames; its presenter, driven here directly, finds its device lost. */
    ASSERT_TRUE(e2e::PollUntil([&] { return window_.stopping.load() != 0; }, 30));
    // Called directly and not through Render, which expects Presented and would read pixels from a
    // window that is gone. A stopping window returns 0 without a render result.
    EXPECT_EQ(ZelWindowRenderVideoFrameSync(&window_, &frame), 0u);
    ZelRectangle rect = {0, 0, 64, 64};
    EXPECT_EQ(ZelDirectXRendererRenderImage(window_.renderer, &window_, &rect, &frame),
              (uint32_t)ZEL_RENDERRESULT_DeviceLost);
    ZelVideoFrameDestruct(&frame);
}
}
}
