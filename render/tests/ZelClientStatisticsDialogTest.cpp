/*
 * Drives the statistics dialog against a made-up room and checks the rows it builds, its window
 * and its thread. The fixture hands the dialog a table of callbacks that copy figures out of the
 * room, so what a test puts there under the room's lock travels through a refresh into a model of
 * strings, which the tests compare. The window tests send X requests and poll for the outcome,
 * since the dialog answers from its own thread. The layout test needs no window: it places the
 * controls in memory and compares their rectangles.
 */
#include "render/ZelClientStatisticsDialog.h"

#include "render/Platform/ZelDialogX11.h"

#include "render/tests/RenderTestSupport.h"

#include "tests/support/ThreadCount.h"

#include <X11/Xutil.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>

namespace
{


/* A room whose statistics the test sets; the dialog reads them from its own thread. */
struct FakeStatisticsRoom
{
    // Guards bandwidth, local and participants, which a test may change while the dialog's thread
    // copies them. The released count is kept outside it and is read after Destroy has returned.
    std::mutex lock;
    int32_t bandwidth[10] = {};
    std::vector<ZelClientStatisticsDialogSource> local;
    std::vector<ZelClientStatisticsDialogParticipant> participants;
    int released = 0;
};

// The figures differ from one another, so a value shown in the wrong column changes the expected
// row. A null codec clears hasMedia and encodingName but leaves the other figures filled in: a
// blank cell then comes from the dialog's own rule and not from missing data.
ZelClientStatisticsDialogSource StatisticsSource(const char* name, int kind, const char* codec)
{
    ZelClientStatisticsDialogSource s{};
    s.name = name;
    s.mediaKind = kind;
    s.hasMedia = codec != nullptr;
    s.encodingName = codec != nullptr ? codec : "";
    s.clockRate = 48000;
    s.channels = 2;
    s.width = 640;
    s.height = 360;
    s.frameRates[0] = 30;
    s.frameRates[1] = 29;
    s.frameRates[2] = 28;
    s.fir = 1;
    s.nack = 4;
    s.iFrames = 3;
    // 42.5 ms in nanoseconds; a sent application row shows it as 42, without the half.
    s.roundTripNs = 42500000;
    // Shown in whole thousands as 512: the 999 is cut off, where rounding would give 513.
    s.bitRate = 512999;
    // A fraction of 2^32: 1073741824 / 4294967296 = 0.25, shown as 25.0.
    s.lossFraction = 0x40000000u; /* 25% */
    s.concealed = 7;
    // A negative count: the received rows are expected to hold 0, not -2.
    s.reordered = -2;
    s.fec = 5;
    return s;
}

// The context is the fixture's room, passed to Create together with this table. The three reading
// callbacks copy under the lock, so the room is free again while the dialog turns the figures into
// text. The vector assignments also discard whatever the output held before.
const ZelClientStatisticsDialogFunctions kFakeStatisticsFunctions = {
    [](void* context, int32_t values[10]) -> ZelBool
    {
        FakeStatisticsRoom* room = static_cast<FakeStatisticsRoom*>(context);
        std::lock_guard<std::mutex> hold(room->lock);
        std::copy(room->bandwidth, room->bandwidth + 10, values);
        return ZEL_TRUE;
    },
    [](void* context, std::vector<ZelClientStatisticsDialogSource>* sources)
    {
        FakeStatisticsRoom* room = static_cast<FakeStatisticsRoom*>(context);
        std::lock_guard<std::mutex> hold(room->lock);
        *sources = room->local;
    },
    [](void* context, std::vector<ZelClientStatisticsDialogParticipant>* participants)
    {
        FakeStatisticsRoom* room = static_cast<FakeStatisticsRoom*>(context);
        std::lock_guard<std::mutex> hold(room->lock);
        *participants = room->participants;
    },
    [](void* context) { ++static_cast<FakeStatisticsRoom*>(context)->released; }, nullptr};

// The dialog is given a pointer to room_, so the room must outlive it: TearDown destroys the
// dialog before the fixture's members go.
class ZelClientStatisticsDialogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(nullptr, RenderTestDisplay());
        dialog_ = ZelClientStatisticsDialogCreateWithFunctions(&room_, &kFakeStatisticsFunctions,
                                                               ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, dialog_);
        // The handle can still be 0 when Create returns. Waiting here lets the tests use the
        // handle at once.
        ASSERT_TRUE(
            e2e::PollUntil([&] { return ZelClientStatisticsDialogGetWindowHandle(dialog_) != 0; }, 30));
    }
    void TearDown() override { ZelClientStatisticsDialogDestroy(dialog_); }

    // Notes the refresh count on entry, waits until it has grown and returns the model copied by
    // the last poll, so the room must be changed before the call. EXPECT is used because gtest's
    // ASSERT macros cannot stand in a function that returns a value; after a timeout the caller
    // still gets a model, the old one.
    ZelClientStatisticsDialogModel NextRefresh()
    {
        ZelClientStatisticsDialogModel model;
        ZelClientStatisticsDialogGetModel(dialog_, &model);
        const uint64_t seen = model.refreshes;
        EXPECT_TRUE(e2e::PollUntil(
            [&]
            {
                ZelClientStatisticsDialogGetModel(dialog_, &model);
                return model.refreshes > seen;
            },
            30));
        return model;
    }
    void Join(const char* name, std::vector<ZelClientStatisticsDialogSource> sources)
    {
        std::lock_guard<std::mutex> hold(room_.lock);
        room_.participants.push_back({name, std::move(sources)});
    }

    FakeStatisticsRoom room_;
    ZelClientStatisticsDialog* dialog_ = nullptr;
};

// zoe joins first, yet adam's row is expected first: the rows go by name, not by order of joining.
// List 0 holds received video and list 1 received audio, so zoe's two sources end up in different
// lists.
TEST_F(ZelClientStatisticsDialogTest, ReceivedRowsFollowParticipantNamesAndLeaveWithThem)
{
    Join("zoe", {StatisticsSource("zoe-cam", ZEL_CLIENT_STATISTICS_VIDEO, "H264"),
                 StatisticsSource("zoe-mic", ZEL_CLIENT_STATISTICS_AUDIO, "opus")});
    Join("adam", {StatisticsSource("adam-cam", ZEL_CLIENT_STATISTICS_VIDEO, "VP8")});
    ZelClientStatisticsDialogShow(dialog_);
    ZelClientStatisticsDialogModel model = NextRefresh();
    EXPECT_TRUE(ZelClientStatisticsDialogIsShown(dialog_));

    const std::vector<std::vector<std::string>>& video = model.lists[0];
    ASSERT_EQ(2u, video.size());
    EXPECT_EQ((std::vector<std::string>{"adam", "adam-cam", "VP8", "640 x 360", "30/29/28", "1/4", "25.0/7",
                                        "0", "512", "5"}),
              video[0]);
    EXPECT_EQ("zoe", video[1][0]);
    ASSERT_EQ(1u, model.lists[1].size());
    EXPECT_EQ((std::vector<std::string>{"zoe", "zoe-mic", "opus", "48000/2", "25.0/7", "0", "512"}),
              model.lists[1][0]);
    EXPECT_TRUE(model.lists[2].empty());

    {
        std::lock_guard<std::mutex> hold(room_.lock);
        room_.participants.erase(room_.participants.begin()); /* zoe leaves */
    }
    model = NextRefresh();
    ASSERT_EQ(1u, model.lists[0].size());
    EXPECT_EQ("adam", model.lists[0][0][0]);
    EXPECT_TRUE(model.lists[1].empty());
}

// Refresh is called directly with the test's own model, so there is no refresh count to wait for
// and the dialog need not be shown.
TEST_F(ZelClientStatisticsDialogTest, SentRowsAndBandwidthWithAndWithoutACodec)
{
    {
        std::lock_guard<std::mutex> hold(room_.lock);
        // Gives 1999 for the first value and 10999 for the last, expected as 1 and 10: thousands,
        // with the rest cut off.
        for (int i = 0; i < 10; ++i)
            room_.bandwidth[i] = 1000 * (i + 1) + 999;
        // A source without a codec keeps its row. Audio then blanks both the codec and the
        // rate/channels cell, while an application source blanks the codec but keeps its size.
        // Kind 9 belongs to no list, so "odd" must not turn up in lists 3 to 5.
        room_.local = {StatisticsSource("mic", ZEL_CLIENT_STATISTICS_AUDIO, nullptr),
                       StatisticsSource("mic2", ZEL_CLIENT_STATISTICS_AUDIO, "PCMU"),
                       StatisticsSource("screen", ZEL_CLIENT_STATISTICS_APPLICATION, nullptr),
                       StatisticsSource("odd", 9, "VP8")};
    }
    ZelClientStatisticsDialogModel model;
    // Five old rows where two are due: a refresh that merely overwrote rows would leave three
    // stale ones behind.
    model.lists[4].assign(5, {"stale"});
    ZelClientStatisticsDialogRefresh(dialog_, &model);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(std::to_string(i + 1), model.bandwidth[i]);
    ASSERT_EQ(2u, model.lists[4].size()) << "surplus rows go";
    EXPECT_EQ((std::vector<std::string>{"mic", "", "", "512"}), model.lists[4][0]);
    EXPECT_EQ((std::vector<std::string>{"mic2", "PCMU", "48000/2", "512"}), model.lists[4][1]);
    ASSERT_EQ(1u, model.lists[5].size());
    // A sent row shows two frame rates, 30/29, where a received video row shows three.
    EXPECT_EQ((std::vector<std::string>{"screen", "", "640 x 360", "30/29", "1/4", "3", "42", "512"}),
              model.lists[5][0]);
    EXPECT_TRUE(model.lists[3].empty());
}

TEST_F(ZelClientStatisticsDialogTest, TheMinimumSizeHolds)
{
    Display* display = RenderTestDisplay();
    const Window window = ZelClientStatisticsDialogGetWindowHandle(dialog_);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display, window, &hints, &supplied));
    // min_width and min_height carry a meaning only when this flag is set.
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(655, hints.min_width);
    EXPECT_EQ(494, hints.min_height);
    ZelClientStatisticsDialogShow(dialog_);
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelClientStatisticsDialogIsShown(dialog_) == ZEL_TRUE; }, 30));

    // Asks for less than the minimum both ways. XSync sees the request through the server, but the
    // window may grow back later, hence the poll.
    XResizeWindow(display, window, 300, 200);
    XSync(display, False);
    XWindowAttributes attributes{};
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            XGetWindowAttributes(display, window, &attributes);
            return attributes.width >= 655 && attributes.height >= 494;
        },
        30))
        << attributes.width << " x " << attributes.height;
}

TEST_F(ZelClientStatisticsDialogTest, TheCloseBoxHidesAndDestroyEndsTheThread)
{
    ZelClientStatisticsDialogShow(dialog_);
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelClientStatisticsDialogIsShown(dialog_) == ZEL_TRUE; }, 30));
    Display* display = RenderTestDisplay();
    // The message a window manager sends for a click on the close box: WM_PROTOCOLS in format 32,
    // with the WM_DELETE_WINDOW atom as its first long.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = ZelClientStatisticsDialogGetWindowHandle(dialog_);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
    EXPECT_TRUE(e2e::PollUntil([&] { return ZelClientStatisticsDialogIsShown(dialog_) == ZEL_FALSE; }, 30));
    // Linux keeps at most 15 characters of a thread's name, and this text is exactly 15 long, so a
    // longer name would have to be looked up in this cut form.
    EXPECT_EQ(1, e2e::ThreadsNamed("ZelClientStatis")) << "closing only hides";

    ZelClientStatisticsDialogDestroy(dialog_);
    /* A joined thread can stay listed in /proc for a moment after the join. */
    EXPECT_TRUE(e2e::PollUntil([&] { return e2e::ThreadsNamed("ZelClientStatis") == 0; }, 10));
    EXPECT_EQ(1, room_.released);
    // TearDown destroys dialog_ once more, so a live dialog has to replace the one destroyed
    // above.
    dialog_ = ZelClientStatisticsDialogCreateWithFunctions(&room_, &kFakeStatisticsFunctions,
                                                           ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, dialog_);
}

/* Created, the controls stand where the dialog is designed to have them; once sized they fill the
   client, and the two application labels change widths. */
TEST(ZelClientStatisticsDialogLayoutTest, CreatedInTheirPlacesAndSizedToFillTheClient)
{
    // Rectangles are in pixels for a 655 x 494 client. Sized, control 226 spans the client less 11
    // on both sides: 655 - 22 = 633. Controls 223, 224 and 225 grow from 80 to 91 high and keep
    // gaps of 19, so their tops move from 31, 130, 229 to 31, 141, 251, and the labels stay 16
    // above them. At scale 2 the created places double: 229 goes from 11, 125 to 22, 250.
    const struct
    {
        float scale;
        ZelBool sized;
        int id, x, y, width, height;
    } cases[] = {
        {1, ZEL_FALSE, 226, 11, 9, 625, 115},    {1, ZEL_TRUE, 226, 11, 9, 633, 115},
        {1, ZEL_FALSE, 228, 313, 13, 106, 95},   {1, ZEL_TRUE, 228, 320, 13, 106, 95},
        {1, ZEL_FALSE, 229, 11, 125, 311, 325},  {1, ZEL_TRUE, 229, 11, 125, 318, 359},
        {1, ZEL_FALSE, 230, 325, 125, 311, 325}, {1, ZEL_TRUE, 230, 332, 125, 318, 359},
        {1, ZEL_FALSE, 223, 9, 31, 290, 80},     {1, ZEL_TRUE, 223, 9, 31, 297, 91},
        {1, ZEL_FALSE, 224, 9, 130, 290, 80},    {1, ZEL_TRUE, 224, 9, 141, 297, 91},
        {1, ZEL_FALSE, 225, 9, 229, 290, 80},    {1, ZEL_TRUE, 225, 9, 251, 297, 91},
        {1, ZEL_FALSE, 235, 9, 114, 40, 20},     {1, ZEL_TRUE, 235, 9, 125, 40, 20},
        {1, ZEL_FALSE, 236, 9, 213, 70, 20},     {1, ZEL_TRUE, 236, 9, 235, 80, 20},
        {1, ZEL_FALSE, 233, 9, 213, 80, 20},     {1, ZEL_TRUE, 233, 9, 235, 40, 20},
        {2, ZEL_FALSE, 229, 22, 250, 622, 650},  {2, ZEL_FALSE, 220, 18, 62, 580, 160},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "control " << c.id << (c.sized ? " sized" : " created") << " at scale " << c.scale);
        ZelDialogControls controls;
        ZelClientStatisticsDialogLayOut_(&controls, c.scale, 655, 494, c.sized);
        const ZelDialogControl* control = ZelDialogFind(&controls, c.id);
        // Ends the test when the control is missing, since the lines below read through the
        // pointer.
        ASSERT_NE(nullptr, control);
        EXPECT_EQ(c.x, control->x);
        EXPECT_EQ(c.y, control->y);
        EXPECT_EQ(c.width, control->width);
        EXPECT_EQ(c.height, control->height);
    }
}

} // namespace
