/*
 * Tests the audio debug dialog against a playback device filled in by hand, with streams whose
 * buffer figures are written directly. The figures travel from a stream's published statistics
 * through a refresh into the dialog's model, which most checks read; one test also reads painted
 * pixels. The remaining tests follow the dialog's thread and window through show, hide, close and
 * destruction. The fixture sets up display, audio modules, device and dialog in that order and
 * undoes them from the dialog back.
 */
#include "render/ZelAudioDebugDialog.h"

#include "audio/ZelAudio.h"
#include "devices/ZelAudioPlaybackDevice.h"
#include "render/ZelWindow.h"
#include "render/tests/RenderTestSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include "tests/support/ThreadCount.h"

#include <fstream>
#include <string>

namespace
{


/* A device whose active streams report the levels the test gives them: lower bound 20 ms, upper
   bound 60 ms, maximum 80 ms. */
class ZelAudioDebugDialogTest : public ::testing::Test
{
  protected:
    /* A device record by hand: the dialog reads its lock, its active streams and its clock, and no
       sound server is needed for that. */
    void SetUp() override
    {
        ASSERT_NE(nullptr, RenderTestDisplay());
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelAudioPlaybackDeviceInitialize());
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        device_.allocator = allocator;
        ZelStringConstructFormatted(&device_.name, allocator, "Speakers");
        ZelStringConstructFormatted(&device_.id, allocator, "id-1");
        ZelMutexConstruct(&device_.lock);
        ZelVectorConstructDefault(&device_.activeList, allocator);
        device_.samplingRate = 48000;
        device_.numberOfChannels = 2;
        ZelMediaFormatConstructCStr(&device_.format, "fl32");
        device_.packetInterval = 20;
        ASSERT_NE(nullptr, ZelAudioDebugDialogConstruct(&dialog_, &device_, nullptr, allocator));
    }
    void TearDown() override
    {
        // The dialog goes first, as it reads the device's lock and active streams. The streams
        // follow before the list and the lock of the device they were constructed with.
        ZelAudioDebugDialogDestruct(&dialog_);
        for (size_t i = 0; i < count_; ++i)
            ZelAudioPlaybackStreamDestruct(&streams_[i]);
        ZelVectorDestruct(&device_.activeList);
        ZelMutexDestruct(&device_.lock);
        ZelStringDestruct(&device_.name);
        ZelStringDestruct(&device_.id);
        ZelAudioPlaybackDeviceUninitialize();
        ZelAudioUninitialize();
    }
    void AddStream(const char* name, int64_t levelMs, int64_t underrunMs = 0, int64_t overrunMs = 0)
    {
        // There is room for six streams. The device's list holds pointers into this fixed array,
        // so they stay valid as more are added.
        ZelAudioPlaybackStream* stream = &streams_[count_++];
        ASSERT_NE(nullptr, ZelAudioPlaybackStreamConstruct(stream, 0, &device_, name, ZelAllocatorGetDefault()));
        ASSERT_TRUE(ZelAudioPlaybackStreamStart(stream));
        ASSERT_TRUE(ZelVectorPushBack(&device_.activeList, &stream));
        ZelAudioBuffer* buffer = &stream->jitterBuffer;
        // The published figures are written under their lock, as a shown dialog can be reading
        // them at the same time.
        ZelAudioSpinLockLock(&buffer->statisticsLock);
        ZelAudioBufferStatistics* s = &buffer->published;
        s->bufferedMs = levelMs;
        // Entries 0, 3 and 4 are what the rows show as lower bound, upper bound and maximum. They
        // are stored in millionths of a millisecond, 20 as 20000000, while bufferedMs stays in
        // milliseconds.
        const int64_t thresholds[ZEL_AUDIO_BUFFER_THRESHOLDS] = {20, 30, 40, 60, 80};
        for (int i = 0; i < ZEL_AUDIO_BUFFER_THRESHOLDS; ++i)
            s->thresholds[i] = thresholds[i] * 1000000;
        s->underrun = underrunMs * 1000000;
        s->discharged = overrunMs * 1000000;
        ZelAudioSpinLockUnlock(&buffer->statisticsLock);
    }
    /* The model of a refresh that happened after the call. */
    ZelAudioDebugDialogModel NextRefresh()
    {
        ZelAudioDebugDialogModel model{};
        ZelAudioDebugDialogGetModel(&dialog_, &model);
        // Waiting for the count to pass this value keeps out a model made before the test's
        // streams were added. If none comes in time, a failure is recorded and the last model is
        // returned.
        const uint64_t seen = model.refreshes;
        EXPECT_TRUE(e2e::PollUntil(
            [&]
            {
                ZelAudioDebugDialogGetModel(&dialog_, &model);
                return model.refreshes > seen;
            },
            30));
        return model;
    }

    ZelAudioPlaybackDevice device_{};
    ZelAudioPlaybackStream streams_[6]{};
    size_t count_ = 0;
    ZelAudioDebugDialog dialog_;
};

TEST_F(ZelAudioDebugDialogTest, FiveOfSixStreamsFillTheRowsWithBarsInTheLevelsColours)
{
    AddStream("red", 3, 12, 7);
    AddStream("green", 40);
    AddStream("high", 70);
    AddStream("low", 10);
    AddStream("full", 78);
    // One stream more than there are rows; the first five added are the ones expected.
    AddStream("sixth", 40);
    ASSERT_TRUE(ZelAudioDebugDialogShow(&dialog_));
    const ZelAudioDebugDialogModel model = NextRefresh();

    const char* names[] = {"red", "green", "high", "low", "full"};
    const char* levels[] = {"3", "40", "70", "10", "78"};
    // Against the bounds 20 and 60 and the maximum 80, a level of 40 is green, 10 and 70 just
    // outside the bounds are yellow, and 3 and 78, near empty and near full, are red.
    const uint32_t colors[] = {ZEL_AUDIO_DEBUG_DIALOG_RED, ZEL_AUDIO_DEBUG_DIALOG_GREEN, ZEL_AUDIO_DEBUG_DIALOG_YELLOW,
                               ZEL_AUDIO_DEBUG_DIALOG_YELLOW, ZEL_AUDIO_DEBUG_DIALOG_RED};
    for (int row = 0; row < ZEL_AUDIO_DEBUG_DIALOG_ROWS; ++row)
    {
        SCOPED_TRACE(row);
        EXPECT_STREQ(names[row], model.rows[row].name);
        EXPECT_STREQ(levels[row], model.rows[row].level);
        EXPECT_STREQ("20", model.rows[row].lowerBound);
        EXPECT_STREQ("60", model.rows[row].upperBound);
        EXPECT_STREQ("80", model.rows[row].maximum);
        EXPECT_EQ(80, model.rows[row].bar.range);
        EXPECT_EQ(colors[row], model.rows[row].bar.color);
    }
    EXPECT_STREQ("12", model.rows[0].underrun);
    EXPECT_STREQ("7", model.rows[0].overrun);
    EXPECT_STREQ("0", model.playbackClock);
    // No capture device was given to the dialog, so this clock is blank and not 0.
    EXPECT_STREQ("", model.capturerClock);

    /* The painted bars: the first pixels inside the red and the green bar. */
    const float s = ZelWindowGetScaleFactorOfHandle(0);
    const Window window = ZelAudioDebugDialogGetWindowHandle(&dialog_);
    ASSERT_NE(0u, window);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(RenderTestDisplay(), window, &attributes));
    const std::vector<uint32_t> pixels = ReadWindow(window, (uint32_t)attributes.width, (uint32_t)attributes.height);
    ASSERT_EQ((size_t)attributes.width * attributes.height, pixels.size());
    auto at = [&](int row)
    {
        // Two pixels in from the left edge, because a bar of 3 out of 80 is very short. Each term
        // is cut to whole pixels by itself: at scale 1.5, row 1 gives 60 + 52 + 13 = 125, whereas
        // 84 * 1.5 would be 126.
        const int x = (int)(90 * s) + 2, y = row * (int)(40 * s) + (int)(35 * s) + (int)(9 * s);
        return pixels[(size_t)y * attributes.width + x];
    };
    EXPECT_EQ(ZEL_AUDIO_DEBUG_DIALOG_RED, at(0));
    EXPECT_EQ(ZEL_AUDIO_DEBUG_DIALOG_GREEN, at(1));
}

TEST_F(ZelAudioDebugDialogTest, RowsWithoutAStreamAndADialogWithoutDevicesStayEmpty)
{
    AddStream("only", 40);
    ZelAudioDebugDialogModel model;
    // The filler shows that the refresh writes the unused rows itself; with a zeroed model, fields
    // it skipped would pass as empty text. The refresh is called directly, so no window is needed.
    memset(&model, 0x55, sizeof model);
    ZelAudioDebugDialogRefresh(&dialog_, &model);
    EXPECT_STREQ("only", model.rows[0].name);
    for (int row = 1; row < ZEL_AUDIO_DEBUG_DIALOG_ROWS; ++row)
    {
        EXPECT_STREQ("", model.rows[row].name);
        EXPECT_STREQ("", model.rows[row].level);
        // An empty row has a range of 1 and a position of 0, so its bar has no length but its
        // range is not zero.
        EXPECT_EQ(1, model.rows[row].bar.range);
        EXPECT_EQ(0, model.rows[row].bar.position);
    }
    ZelAudioDebugDialogSetPlaybackDevice(&dialog_, nullptr);
    ZelAudioDebugDialogRefresh(&dialog_, &model);
    EXPECT_STREQ("", model.playbackClock);
    EXPECT_STREQ("", model.capturerClock);
}

TEST_F(ZelAudioDebugDialogTest, ASecondShowStartsNoThreadAndHideEndsItsThread)
{
    ASSERT_TRUE(ZelAudioDebugDialogShow(&dialog_));
    // The window proves that the first thread is up, so the second Show meets a running dialog.
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelAudioDebugDialogGetWindowHandle(&dialog_) != 0; }, 30));
    ASSERT_TRUE(ZelAudioDebugDialogShow(&dialog_));
    // Linux keeps at most 15 characters of a thread's name, hence the cut-off name.
    EXPECT_EQ(1, e2e::ThreadsNamed("ZelAudioDebugDi"));

    ZelAudioDebugDialogHide(&dialog_);
    EXPECT_TRUE(e2e::PollUntil([&] { return e2e::ThreadsNamed("ZelAudioDebugDi") == 0; }, 30));
    EXPECT_EQ(0u, ZelAudioDebugDialogGetWindowHandle(&dialog_));

    /* It can be shown again, and destroying the dialog closes that window. */
    ASSERT_TRUE(ZelAudioDebugDialogShow(&dialog_));
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelAudioDebugDialogGetWindowHandle(&dialog_) != 0; }, 30));
    ZelAudioDebugDialogDestruct(&dialog_);
    EXPECT_TRUE(e2e::PollUntil([&] { return e2e::ThreadsNamed("ZelAudioDebugDi") == 0; }, 10));
    // TearDown destructs dialog_ once more, so a constructed one has to be in place by then.
    ASSERT_NE(nullptr, ZelAudioDebugDialogConstruct(&dialog_, &device_, nullptr, ZelAllocatorGetDefault()));
}

TEST_F(ZelAudioDebugDialogTest, TheCloseBoxEndsTheThread)
{
    ASSERT_TRUE(ZelAudioDebugDialogShow(&dialog_));
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelAudioDebugDialogGetWindowHandle(&dialog_) != 0; }, 30));
    Display* display = RenderTestDisplay();
    XEvent event{};
    // This is the message a window manager sends for a click on the close box; the test sends it
    // itself over its own connection.
    event.xclient.type = ClientMessage;
    event.xclient.window = ZelAudioDebugDialogGetWindowHandle(&dialog_);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    // With an empty event mask the X server delivers the event to the client that created the
    // window, which is the dialog.
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    // Xlib queues requests, and the poll below makes no X call that would send them, so the
    // message has to be flushed out here.
    XFlush(display);
    EXPECT_TRUE(e2e::PollUntil([&] { return e2e::ThreadsNamed("ZelAudioDebugDi") == 0; }, 30));
    EXPECT_EQ(0u, ZelAudioDebugDialogGetWindowHandle(&dialog_));
}

}
