/*
 * Shares one window of a real X server through a fake endpoint and a fake renderer, and follows
 * the share from its names to the closing of the window. The fixture starts the server and the
 * modules, and the test keeps its own X connection to create, rename, minimise and destroy the
 * window. Frames and states reach the test through a callback on the capture thread, which files
 * them under a lock. Endpoint events come only as the test runs the executor's jobs, so waiting
 * for one means running jobs and looking again.
 */
#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelLog.h"
#include "api/devices/QuiloLocalWindowShare.h"
#include "audio/ZelAudio.h"
#include "devices/ZelDeviceManager.h"
#include "render/ZelUi.h"
#include "tests/fakes/QuiloRendererStreamFakes.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// The colour depends on both coordinates and differs by channel, so a shifted row, a flipped image
// or swapped channels show up as mismatches. Pixel (10, 20) has red 50 + 60 = 110, green 20 and
// blue 10, which gives 0x6E140A.
uint32_t Pattern(uint32_t x, uint32_t y)
{
    return ((x * 5 + y * 3) & 0xFF) << 16 | (y & 0xFF) << 8 | (x & 0xFF);
}

/* What the share's frame callback saw: every state, and the size of the newest frame. */
struct Seen
{
    // The callback writes on the capture thread while the test reads, so the states and the size
    // are touched only under this lock.
    std::mutex lock;
    std::vector<QuiloLocalWindowShareState> states;
    uint32_t width = 0, height = 0;

    // The callback has no context argument, so it finds its object here. The pointer must be set
    // before the callback is installed and stay valid until the share can deliver no more frames.
    static Seen* gSeen;
    static void OnFrame(const QuiloLocalWindowShare*, const ZelVideoFrame* frame, QuiloLocalWindowShareState state)
    {
        std::lock_guard<std::mutex> hold(gSeen->lock);
        gSeen->states.push_back(state);
        gSeen->width = ZelVideoFrameGetWidth(frame);
        gSeen->height = ZelVideoFrameGetHeight(frame);
    }
    // Tells whether the state was ever reported, not whether it is the current one. The list keeps
    // every report, so a state that passes between two polls is still found.
    bool Saw(QuiloLocalWindowShareState state)
    {
        std::lock_guard<std::mutex> hold(lock);
        return std::find(states.begin(), states.end(), state) != states.end();
    }
};
Seen* Seen::gSeen = NULL;

/* The BMP inside a data URI, or nothing. */
std::vector<uint8_t> Bmp(const std::string& uri)
{
    const std::string prefix = "data:image/bmp;base64,";
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    if (uri.rfind(prefix, 0) != 0)
        return {};
    const char* encoded = uri.c_str() + prefix.size();
    // The maximum length is only an upper bound for the buffer. The decoder reports the true size,
    // and the vector is cut down to it below.
    std::vector<uint8_t> bmp(ZelBase64DecodedMaxLength(strlen(encoded)));
    uint32_t size = 0;
    if (!ZelBase64Decode(encoded, bmp.data(), &size))
        return {};
    bmp.resize(size);
    return bmp;
}

// Reads four bytes, lowest first, so 30 00 00 00 in hexadecimal gives 48. The caller must make
// sure that at + 3 is inside the vector. Each byte is widened to unsigned before the shift, since
// a top byte of 0x80 or more would not fit a signed int.
int32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return (int32_t)((uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24);
}

class LocalWindowShareE2e : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = e2e::MakeTempDir("quilowindowshare");
        // XOpenDisplay(NULL) takes its display from the environment, so the server has to be
        // running and exported before it is called.
        ASSERT_TRUE(server.Start(dir));
        server.Export();
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelDeviceManagerInitialize());
        ASSERT_TRUE(ZelUiInitialize());
        x = XOpenDisplay(NULL);
        ASSERT_NE(x, nullptr);
        QuiloFakeStreamsClear();
        ASSERT_NE(nullptr, QuiloFakeEndpointConstruct(&endpoint, QUILO_ENDPOINTTRADEOFFPROFILE_Medium));
        // A share is named by its id, the window id in decimal, which is also how the awaited
        // event strings end.
        QuiloFakeEndpointSetNameOf(&endpoint, [](const ZelSharedPtr* device)
                                   { return std::string(ZelStringCStr(QuiloLocalWindowShareGetId(device))); });
        QuiloFakeRendererConstruct(&local, "local");
    }
    void TearDown() override
    {
        ZelSharedPtrDestruct(&local);
        // Jobs still queued after the renderer is released run here, while the endpoint they
        // belong to exists. The modules then go in the reverse order of their start.
        QuiloFakeEndpointRunJobs(&endpoint);
        ZelSharedPtrDestruct(&endpoint);
        if (x != NULL)
            XCloseDisplay(x);
        ZelUiUninitialize();
        ZelDeviceManagerUninitialize();
        ZelAudioUninitialize();
        ZelLogUninitialize();
        e2e::RemoveTempDir(dir);
    }

    /* A 320 x 240 application window at the origin, away from the pointer, painted with the pattern,
       with a title, a class, this process's id and icons of 16, 32 and 48 pixels. */
    Window AppWindow()
    {
        const uint32_t w = 320, h = 240;
        Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, w, h, 0, 0, 0);
        Pixmap pixmap = XCreatePixmap(x, window, w, h, 24);
        // 24-bit pixels are stored in 32 bits, so a row takes 1280 bytes and the image 307200. The
        // buffer must come from the malloc family, because XDestroyImage frees it along with the
        // image.
        XImage* image = XCreateImage(x, DefaultVisual(x, 0), 24, ZPixmap, 0,
                                     static_cast<char*>(calloc((size_t)w * h, 4)), w, h, 32, 0);
        for (uint32_t row = 0; row < h; ++row)
            for (uint32_t col = 0; col < w; ++col)
                XPutPixel(image, col, row, Pattern(col, row));
        GC gc = XCreateGC(x, pixmap, 0, NULL);
        XPutImage(x, pixmap, gc, image, 0, 0, 0, 0, w, h);
        XFreeGC(x, gc);
        XDestroyImage(image);
        // With the pattern as its background the server paints the window by itself, and no expose
        // events need handling. The server keeps what it needs of the pixmap, so it can be freed
        // right after.
        XSetWindowBackgroundPixmap(x, window, pixmap);
        XFreePixmap(x, pixmap);
        XStoreName(x, window, "Quilo Notes");
        // The first string is the instance name, the second the class. The test expects the class
        // as the application name.
        XClassHint hint = {const_cast<char*>("quilonotes"), const_cast<char*>("QuiloNotes")};
        XSetClassHint(x, window, &hint);
        SetCardinals(window, "_NET_WM_PID", XA_CARDINAL, {(long)getpid()});
        std::vector<long> icons;
        // Each icon is its width, its height and then one ARGB value per pixel, so the 16 pixel
        // icon takes 2 + 256 = 258 entries. The sizes are stored out of order: under a limit of 64
        // the test expects 48 although 32 comes last, so the choice goes by size and not by
        // position.
        for (long size : {48L, 16L, 32L})
        {
            icons.push_back(size);
            icons.push_back(size);
            icons.insert(icons.end(), size * size, (long)0xFF336699);
        }
        SetCardinals(window, "_NET_WM_ICON", XA_CARDINAL, icons);
        XMapWindow(x, window);
        XSync(x, False);
        return window;
    }
    void SetCardinals(Window window, const char* name, Atom type, std::vector<long> values)
    {
        // Xlib takes properties of format 32 as an array of long, even where a long has 64 bits,
        // hence the vector of long. The length counts elements, not bytes.
        XChangeProperty(x, window, XInternAtom(x, name, False), type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values.data()), (int)values.size());
        XSync(x, False);
    }
    void SetWmState(Window window, long state)
    {
        // The test plays the window manager's part here; the window itself stays mapped. The
        // property's type is WM_STATE as well, and its second value is the icon window, 0 for
        // none.
        const Atom wmState = XInternAtom(x, "WM_STATE", False);
        SetCardinals(window, "WM_STATE", wmState, {state, 0});
    }
    /* Runs the executor's jobs until the event has come, `times` times in all. */
    bool AwaitEvent(const std::string& event, long times = 1)
    {
        // Events stay in the list, so a second occurrence has to be awaited with a count of 2; a
        // count of 1 would be met at once by the first.
        return e2e::PollUntil(
            [&]
            {
                QuiloFakeEndpointRunJobs(&endpoint);
                const std::vector<std::string> events = QuiloFakeEndpointEvents(&endpoint);
                return std::count(events.begin(), events.end(), event) >= times;
            },
            30);
    }
    std::string IconUri(uint32_t maxWidth, uint32_t maxHeight)
    {
        // The callback is a plain function pointer and can capture nothing, so its results go to
        // statics that are reset on each call. The call count is what proves that it ran: "unset"
        // and an empty URI both decode to an empty BMP.
        static std::string gUri;
        static int gCalls;
        gCalls = 0;
        gUri = "unset";
        EXPECT_TRUE(QuiloLocalWindowShareGetApplicationIconFrameDataUriAsync(
            &share, maxWidth, maxHeight,
            [](const QuiloLocalWindowShare*, const ZelString* uri)
            {
                gUri = ZelStringCStr(uri);
                ++gCalls;
            }));
        QuiloFakeEndpointRunJobs(&endpoint);
        EXPECT_EQ(gCalls, 1);
        return gUri;
    }

    std::string dir;
    XvfbServer server;
    Display* x = NULL;
    QuiloEndpoint endpoint;
    ZelSharedPtr local;
    // The fixture does not construct the share. The test does so before it calls IconUri, and
    // destroys it itself.
    QuiloLocalWindowShare share;
};

TEST_F(LocalWindowShareE2e, AWindowOfOurOwnItsNamesPreviewIconsFramesStatesAndClosing)
{
    Window window = AppWindow();
    // X resource ids use at most 29 bits, so the narrowing loses nothing.
    const uint32_t windowId = (uint32_t)window;
    ZelWindowCapturer capturer;
    ASSERT_NE(nullptr, ZelWindowCapturerConstruct(&capturer, &windowId, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, QuiloLocalWindowShareConstruct(&share, &endpoint, &capturer, ZelAllocatorGetDefault()));
    const std::string id = std::to_string((int)windowId);
    EXPECT_EQ(ZelStringCStr(QuiloLocalWindowShareGetId(&share)), id);
    EXPECT_STREQ(ZelStringCStr(QuiloLocalWindowShareGetName(&share)), "Quilo Notes");
    EXPECT_TRUE(QuiloLocalWindowShareIsNameSet(&share));
    EXPECT_STREQ(ZelStringCStr(QuiloLocalWindowShareGetApplicationName(&share)), "QuiloNotes");
    EXPECT_EQ(QuiloLocalWindowShareGetProcessId(&share), (uint32_t)getpid());
    XStoreName(x, window, "Quilo Notes - draft");
    XSync(x, False);
    EXPECT_STREQ(ZelStringCStr(QuiloLocalWindowShareGetName(&share)), "Quilo Notes - draft");

    /* A preview while nothing captures: the window's own pixels, whole. */
    ZelVideoFrame preview;
    ZelVideoFrameConstructDefault(&preview, ZelAllocatorGetDefault());
    ASSERT_EQ(QuiloLocalWindowShareGetPreviewFrame(&share, 320, 240, &preview), QUILO_LOCALWINDOWSHARESTATE_Ok);
    ASSERT_EQ(ZelVideoFrameGetWidth(&preview), 320u);
    ASSERT_EQ(ZelVideoFrameGetHeight(&preview), 240u);
    const uint8_t* pixels = ZelVideoFrameGetPlaneData(&preview, 0);
    const uint32_t pitch = ZelVideoFrameGetPlanePitch(&preview, 0);
    size_t mismatches = 0;
    for (uint32_t row = 0; row < 240; ++row)
        for (uint32_t col = 0; col < 320; ++col)
        {
            // Rows are found by the pitch, which may be larger than 320 * 4. The bytes of a pixel
            // are blue, green and red; the fourth is not compared.
            const uint8_t* p = pixels + (size_t)row * pitch + col * 4;
            mismatches += ((uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]) != Pattern(col, row);
        }
    EXPECT_EQ(mismatches, 0u);
    // The limits are a box to fit into, with the proportions kept: the width allows a scale of 160
    // / 320 = 0.5, the height 0.67, and the smaller one turns 240 rows into 120.
    ASSERT_EQ(QuiloLocalWindowShareGetPreviewFrame(&share, 160, 160, &preview), QUILO_LOCALWINDOWSHARESTATE_Ok);
    EXPECT_EQ(ZelVideoFrameGetWidth(&preview), 160u);
    EXPECT_EQ(ZelVideoFrameGetHeight(&preview), 120u);
    ZelVideoFrameDestruct(&preview);

    /* The last icon strictly below the maxima; none when every icon reaches them. */
    const struct
    {
        uint32_t max;
        int32_t width; /* 0: empty */
    } icons[] = {{64, 48}, {48, 32}, {33, 32}, {32, 16}, {16, 0}};
    for (const auto& c : icons)
    {
        SCOPED_TRACE(c.max);
        const std::vector<uint8_t> bmp = Bmp(IconUri(c.max, c.max));
        if (c.width == 0)
            EXPECT_TRUE(bmp.empty());
        else
        {
            // In a BMP the width is at offset 18, after the 14 byte file header and the 4 byte
            // size of the next header. With the height it ends at byte 26.
            ASSERT_GE(bmp.size(), 26u);
            EXPECT_EQ(Le32(bmp, 18), c.width);
        }
    }

    /* Streaming to a preview tile at 20 frames per second. */
    Seen seen;
    Seen::gSeen = &seen;
    QuiloLocalWindowShareSetFrameCallback(&share, Seen::OnFrame);
    // The interval is in nanoseconds: 1000000000 / 20 = 50000000. The statistics below must give
    // the same value back.
    ASSERT_TRUE(QuiloLocalWindowShareSetCapability(&share, 50000000, ZEL_FALSE, ZEL_TRUE));
    EXPECT_TRUE(QuiloLocalWindowShareAddToLocalRenderer(&share, &local));
    ASSERT_TRUE(AwaitEvent("3 2 " + id));
    // The event does not say that a frame has arrived, so the first good frame is awaited before
    // its size is read.
    ASSERT_TRUE(e2e::PollUntil([&] { return seen.Saw(QUILO_LOCALWINDOWSHARESTATE_Ok); }, 30));
    {
        std::lock_guard<std::mutex> hold(seen.lock);
        EXPECT_EQ(seen.width, 320u);
        EXPECT_EQ(seen.height, 240u);
    }
    QuiloLocalVideoSourceStats stats;
    QuiloLocalVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloLocalWindowShareGetStats(&share, &stats));
    EXPECT_EQ(stats.width, 320u);
    EXPECT_EQ(stats.frameIntervalSet, 50000000u);
    QuiloLocalVideoSourceStatsDestruct(&stats);

    /* While capturing, a preview is the newest frame in the newest state. */
    ZelVideoFrameConstructDefault(&preview, ZelAllocatorGetDefault());
    EXPECT_EQ(QuiloLocalWindowShareGetPreviewFrame(&share, 320, 240, &preview), QUILO_LOCALWINDOWSHARESTATE_Ok);
    EXPECT_EQ(ZelVideoFrameGetWidth(&preview), 320u);

    /* Minimised and restored: Suspended, then Unsuspended. */
    SetWmState(window, IconicState);
    ASSERT_TRUE(AwaitEvent("3 4 " + id));
    EXPECT_TRUE(seen.Saw(QUILO_LOCALWINDOWSHARESTATE_Minimized));
    EXPECT_EQ(QuiloLocalWindowShareGetPreviewFrame(&share, 320, 240, &preview),
              QUILO_LOCALWINDOWSHARESTATE_Minimized);
    ZelVideoFrameDestruct(&preview);
    SetWmState(window, NormalState);
    ASSERT_TRUE(AwaitEvent("3 5 " + id));

    /* Closed: the window is gone, the share suspends. */
    XDestroyWindow(x, window);
    XSync(x, False);
    ASSERT_TRUE(e2e::PollUntil([&] { return seen.Saw(QUILO_LOCALWINDOWSHARESTATE_Closed); }, 30));
    /* The capture thread queues the event after the frame callback has heard the state. */
    EXPECT_TRUE(AwaitEvent("3 4 " + id, 2));
    // The wait above is content with two or more, so the exact count is checked too: one
    // suspension for minimising and one for closing.
    const std::vector<std::string> events = QuiloFakeEndpointEvents(&endpoint);
    EXPECT_EQ(std::count(events.begin(), events.end(), "3 4 " + id), 2);

    /* As the endpoint does when the capturer is removed. */
    EXPECT_TRUE(QuiloLocalWindowShareDisableIfWindowCapturer(&share, &capturer));
    // The share has let go of the capturer by now, so the capturer can be destroyed before the
    // share. The pointer the frame callback uses is cleared last.
    EXPECT_FALSE(QuiloLocalWindowShareIsWindowCapturer(&share, &capturer));
    QuiloLocalWindowShareRemoveFromLocalRenderer(&share, &local);
    QuiloFakeEndpointRunJobs(&endpoint);
    ZelWindowCapturerDestruct(&capturer);
    QuiloLocalWindowShareDestruct(&share);
    Seen::gSeen = NULL;
}

} // namespace QUILO_UNITY_ID
} // namespace
