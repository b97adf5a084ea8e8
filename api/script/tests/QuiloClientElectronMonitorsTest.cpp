/*
 * Tests the script requests for window shares, monitors and renderers, along with the preview and
 * icon results that arrive later as events. Virtual shares with stub callbacks stand in for real
 * windows, and a global flag decides whether they have an image to show. A capture request only
 * replies that it has started; its result is collected by polling GetCallbacks and holds the share
 * until it is acknowledged. A second fixture adds a room, to check that a refusal by the remote
 * renderer or the monitor reaches the script. Both fixtures release the script's references before
 * their own handles and expect none to remain.
 */
#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "api/devices/QuiloLocalMonitor.h"
#include "api/devices/QuiloLocalWindowShare.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "api/renderers/QuiloRemoteRenderer.h"
#include "api/script/tests/ScriptHost.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "devices/ZelScreenManager.h"
#include "devices/ZelWindowCapturer.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using scripthost::Request;

std::string N_(uint64_t id)
{
    return std::to_string(id);
}

const std::string kOk_ = "{\"result\":\"ok\"}";
const std::string kTrue_ = "{\"result\":\"ok\",\"data\":{\"retValue\":true}}";
// The reply when the id given does not name a registered object of the type the request wants.
const std::string kNull_ = "{\"result\":\"fail\",\"data\":{\"retValue\":null}}";

std::string Reply_(const std::string& value)
{
    return "{\"result\":\"ok\",\"data\":{\"retValue\":" + value + "}}";
}

/* What the virtual window's owner shows: nothing, or a small image. */
std::atomic<bool> gPreviewShows_{false};

// Serves as both the start and the reconfigure callback. It accepts whatever it is given, so a
// share can be started without any window behind it.
ZelBool StartNothing_(const QuiloLocalWindowShare*, ZelBool, ZelBool, int64_t, uint32_t, void*)
{
    return ZEL_TRUE;
}
void StopNothing_(const QuiloLocalWindowShare*, void*) {}
// Answers a capture in one of two ways. With the flag off it returns false and gives NotVisible as
// the reason. With the flag on it fills the caller's frame with a uniform image and returns true.
// The flag is atomic because captures run on a worker while the test thread sets it.
ZelBool Preview_(const QuiloLocalWindowShare*, QuiloLocalWindowShareState* state, ZelVideoFrame* frame)
{
    if (!gPreviewShows_)
    {
        *state = QUILO_LOCALWINDOWSHARESTATE_NotVisible;
        return ZEL_FALSE;
    }
    ZelMediaFormat bgra;
    ZelMediaFormatConstructCStr(&bgra, "BGRA");
    // 8 pixels across, 4 down and 4 bytes for each BGRA pixel make 128 bytes, all with the same
    // value.
    std::vector<uint8_t> bytes(8 * 4 * 4, 0x80);
    ZelVideoFrame made;
    if (ZelVideoFrameConstruct(&made, bgra.code, 8, 4, bytes.data(), bytes.size(), NULL, ZelAllocatorGetDefault()) == NULL)
        return ZEL_FALSE;
    ZelVideoFrameAssign(frame, &made);
    // Drops only the local hold on the frame; the caller's frame was assigned its own on the line
    // before.
    ZelVideoFrameDestruct(&made);
    *state = QUILO_LOCALWINDOWSHARESTATE_Ok;
    return ZEL_TRUE;
}

uint32_t AddStream_(const QuiloLocalRenderer*, const QuiloParticipant*, const QuiloDevice*, void*)
{
    return 7;
}

/* Two virtual window shares of a script-built endpoint, both registered, only the first announced
   (it carries the binding in its user data, as an added event leaves it), and a virtual renderer. */
class QuiloClientElectronMonitorsTest : public ::testing::Test
{
protected:
    // The endpoint's id as a number for direct binding calls; es is the same id as text for
    // requests.
    uint64_t e = 0;
    QuiloEndpoint endpoint{};
    QuiloLocalWindowShare share{}, silent{};
    QuiloLocalRenderer renderer{};
    // Script ids as decimal text: the endpoint, the announced share, the silent share and the
    // renderer.
    std::string es, ws, ss, rs;

    void SetUp() override
    {
        // The flag is global and outlives a test, so one that turned it on would otherwise affect
        // the next.
        gPreviewShows_ = false;
        ASSERT_TRUE(QuiloClientElectronInitialize());
        std::string reply = Request("x/QuiloEndpointConstruct?consoleLogFilter=error");
        const std::string key = "\"QuiloEndpoint\":{\"objId\":";
        size_t at = reply.find(key);
        ASSERT_NE(at, std::string::npos) << reply;
        e = strtoull(reply.c_str() + at + key.size(), nullptr, 10);
        es = N_(e);
        scripthost::Binding b;
        // The endpoint belongs to the script, which built it. This takes a second hold for the
        // fixture, released separately in TearDown.
        ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&b.handle, e, QUILO_OBJTYPE_Endpoint, &endpoint));
        ZelAllocator* a = ZelAllocatorGetDefault();
        QuiloLocalWindowShareVirtualCallbacks callbacks{};
        callbacks.start = StartNothing_;
        callbacks.reconfigure = StartNothing_;
        callbacks.stop = StopNothing_;
        callbacks.getPreviewFrame = Preview_;
        ASSERT_NE(QuiloLocalWindowShareConstructVirtual(&share, &endpoint, "w-id", "Notes", "Editor", 4242, &callbacks, a),
                  nullptr);
        // The missing name and application name are deliberate: the Requests test expects the
        // IsNameSet and IsApplicationNameSet replies to be false for this share.
        ASSERT_NE(QuiloLocalWindowShareConstructVirtual(&silent, &endpoint, "s-id", NULL, NULL, 7, &callbacks, a), nullptr);
        QuiloLocalRendererHostCallbacks host{};
        host.addStream = AddStream_;
        ASSERT_NE(QuiloLocalRendererConstructVirtual(&renderer, "r-id", "Renderer", &host, nullptr, a), nullptr);
        ws = scripthost::RegisterObject(&b, &share, QUILO_OBJTYPE_LocalWindowShare);
        ss = scripthost::RegisterObject(&b, &silent, QUILO_OBJTYPE_LocalWindowShare);
        rs = scripthost::RegisterObject(&b, &renderer, QUILO_OBJTYPE_LocalRenderer);
        // Only the first share gets the link to the binding. Leaving it off the second is what
        // makes that share silent, although its id works in requests just the same.
        QuiloClientElectronHandleSetUserData_(&share, QUILO_OBJTYPE_LocalWindowShare,
                                              QuiloClientElectronBindingGetWeakSelf_(&b.handle));
    }
    void TearDown() override
    {
        // A capture may still be finishing on the worker. Waiting here collects late events, and
        // the loop below then releases the references they hold, since nobody acknowledges them.
        Drain_(std::chrono::milliseconds(200));
        // A share may have several references left, the script's and one for each unacknowledged
        // event, or none if the test gave them all back. One request takes one reference.
        for (const std::string& id : {ws, ss})
            while (scripthost::ObjectReferences(id, QUILO_OBJTYPE_LocalWindowShare) > 0)
                Request("x/QuiloLocalWindowShareDestruct?obj=" + id);
        Request("x/QuiloLocalRendererDestruct?obj=" + rs);
        if (renderer.object != nullptr)
            QuiloLocalRendererDestruct(&renderer);
        // The shares were constructed on the endpoint, so their handles go before the endpoint's.
        for (ZelSharedPtr* h : {&silent, &share})
            if (h->object != nullptr)
                QuiloLocalWindowShareDestruct(h);
        // The fixture's hold goes first; the request after it drops the script's, which is the
        // last one taken here.
        if (endpoint.object != nullptr)
            QuiloEndpointDestruct(&endpoint);
        Request("x/QuiloEndpointDestruct?obj=" + es);
        {
            // The inner scope ends this binding before QuiloClientElectronUninitialize runs.
            scripthost::Binding b;
            EXPECT_EQ(b.Objects(), 0u) << "every reference went back";
        }
        QuiloClientElectronUninitialize();
    }
    /* The replies of "GetCallbacks" until the limit, or until one names that event; one entry per
       record named in them (its reply's text: member order is the JSON writer's). */
    std::vector<std::string> Drain_(std::chrono::milliseconds limit, const std::string& until = "")
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const std::string key = "\"callback\":\"";
        std::vector<std::string> records;
        bool found = false;
        while (!found && std::chrono::steady_clock::now() < deadline)
        {
            std::string drained = Request("x/GetCallbacks");
            // Adds one entry for each callback named in the reply, so a reply with two records is
            // stored twice. The loop finishes the reply even after a match, which keeps the size
            // of the result a true count of the records seen.
            for (size_t at = drained.find(key); at != std::string::npos; at = drained.find(key, at + 1))
            {
                records.push_back(drained);
                // The comparison includes the closing quote, so a longer event name with the same
                // beginning does not count. With an empty name nothing matches and only the time
                // limit ends the wait.
                found = found || (!until.empty() && drained.compare(at + key.size(), until.size() + 1, until + "\"") == 0);
            }
            if (!found)
                std::this_thread::yield();
        }
        return records;
    }
};

bool Has_(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/* A capture on a share the script never heard of runs, but its result raises nothing; the announced
   share's result arrives after it on the same worker, holding the share until acknowledged. */
TEST_F(QuiloClientElectronMonitorsTest, PreviewEventsComeOnlyForAnnouncedShares)
{
    // The silent share goes first on purpose. Once the second share's result is in, the first
    // capture must already be over, so a missing event means it was suppressed and not merely
    // late.
    EXPECT_EQ(Request("x/QuiloLocalWindowShareGetPreviewFrameDataUriAsync?w=" + ss + "&maxWidth=64&maxHeight=64"), kTrue_);
    EXPECT_EQ(Request("x/QuiloLocalWindowShareGetPreviewFrameDataUriAsync?w=" + ws + "&maxWidth=64&maxHeight=64"), kTrue_);
    // The 30 seconds are only an upper limit; the wait ends as soon as the event is seen.
    std::vector<std::string> records = Drain_(std::chrono::seconds(30), "QuiloLocalWindowShareOnPreviewDataUriComplete");
    // Exactly one record, although two captures ran: the silent share's result raised nothing.
    ASSERT_EQ(records.size(), 1u);
    const std::string& r = records[0];
    EXPECT_TRUE(Has_(r, "\"videoFrame\":\"\"")) << r;
    /* Nothing to show: the share names why (a virtual window that shows nothing counts as minimized). */
    EXPECT_TRUE(Has_(r, "\"state\":\"QUILO_LOCALWINDOWSHARESTATE_Minimized\"")) << r;
    EXPECT_TRUE(Has_(r, "\"QuiloLocalWindowShare\":{")) << r;
    EXPECT_TRUE(Has_(r, "\"objId\":" + ws)) << r;
    // The announced share has the script's reference and the event's. The silent share below has
    // only the script's.
    EXPECT_EQ(scripthost::ObjectReferences(ws, QUILO_OBJTYPE_LocalWindowShare), 2u);
    EXPECT_EQ(scripthost::ObjectReferences(ss, QUILO_OBJTYPE_LocalWindowShare), 1u);
    /* The acknowledgement gives back the event's reference; a second one finds only the script's. */
    EXPECT_EQ(Request("x/QuiloLocalWindowShareOnPreviewDataUriCompleteComplete?w=" + ws), kOk_);
    EXPECT_EQ(scripthost::ObjectReferences(ws, QUILO_OBJTYPE_LocalWindowShare), 1u);
    EXPECT_EQ(Request("x/QuiloLocalWindowShareOnPreviewDataUriCompleteComplete?w=" + ws), kOk_);
    EXPECT_EQ(Request("x/QuiloLocalWindowShareOnPreviewDataUriCompleteComplete?w=" + ws), kOk_);
    EXPECT_EQ(scripthost::ObjectReferences(ws, QUILO_OBJTYPE_LocalWindowShare), 0u);
}

TEST_F(QuiloClientElectronMonitorsTest, APreviewImageAndAnEmptyIcon)
{
    // Set before the request, because the worker may call Preview_ at once.
    gPreviewShows_ = true;
    EXPECT_EQ(Request("x/QuiloLocalWindowShareGetPreviewFrameDataUriAsync?w=" + ws + "&maxWidth=64&maxHeight=64"), kTrue_);
    std::vector<std::string> records = Drain_(std::chrono::seconds(30), "QuiloLocalWindowShareOnPreviewDataUriComplete");
    // The image must be a bitmap: its file starts with the letters BM, whose first twelve bits are
    // Qk in base64. The next base64 character also depends on the byte after them, so the search
    // text stops there.
    ASSERT_EQ(records.size(), 1u);
    /* The writer escapes the solidus. */
    EXPECT_TRUE(Has_(records[0], "\"videoFrame\":\"data:image\\/bmp;base64,Qk")) << records[0].substr(0, 300);
    EXPECT_TRUE(Has_(records[0], "\"state\":\"QUILO_LOCALWINDOWSHARESTATE_Ok\"")) << records[0].substr(0, 300);
    EXPECT_EQ(Request("x/QuiloLocalWindowShareOnPreviewDataUriCompleteComplete?w=" + ws), kOk_);

    // The share has no callback that supplies an icon. The event must still come, with an empty
    // icon, so that the script is not left waiting.
    EXPECT_EQ(Request("x/QuiloLocalWindowShareGetApplicationIconFrameDataUriAsync?w=" + ws + "&maxWidth=32&maxHeight=32"),
              kTrue_);
    records = Drain_(std::chrono::seconds(30), "QuiloLocalWindowShareOnApplicationIconDataUriComplete");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(Has_(records[0], "\"icon\":\"\"")) << records[0];
    // Each kind of event has its own acknowledgement. After both, the script's reference is the
    // only one left.
    EXPECT_EQ(Request("x/QuiloLocalWindowShareOnApplicationIconDataUriCompleteComplete?w=" + ws), kOk_);
    EXPECT_EQ(scripthost::ObjectReferences(ws, QUILO_OBJTYPE_LocalWindowShare), 1u);
}

TEST_F(QuiloClientElectronMonitorsTest, Requests)
{
    const std::string w = "?w=" + ws, r = "?r=" + rs;
    // The rows run in order on the same objects, and some depend on earlier ones: the share is
    // added to the renderer before it is placed and removed, and IsPaused is asked after the pause
    // and again after the resume. Prefix rows leave the returned value open and check only that
    // the request was served.
    struct Case
    {
        std::string request, reply; /* a reply starting with "~" is a prefix */
    } cases[] = {
        {"x/QuiloLocalWindowShareGetId" + w, Reply_("\"w-id\"")},
        {"x/QuiloLocalWindowShareGetApplicationName" + w, Reply_("\"Editor\"")},
        {"x/QuiloLocalWindowShareGetProcessId" + w, Reply_("4242")},
        {"x/QuiloLocalWindowShareIsNameSet" + w, Reply_("true")},
        {"x/QuiloLocalWindowShareIsNameSet?w=" + ss, Reply_("false")},
        {"x/QuiloLocalWindowShareIsApplicationNameSet?w=" + ss, Reply_("false")},
        {"x/QuiloLocalWindowShareSetScaleFactor" + w + "&scaleFactor=0.5", "~{\"result\":\"ok\",\"data\":{\"retValue\":"},
        {"x/QuiloLocalWindowShareSetCapability" + w + "&frameInterval=100000000&showCursor=true&redactOccludedAreas=false",
         "~{\"result\":\"ok\",\"data\":{\"retValue\":"},
        {"x/QuiloLocalWindowShareClearConstraints" + w, kOk_},
        /* Adding and removing read "renderer"; placing reads "localRenderer". */
        {"x/QuiloLocalWindowShareAddToLocalRenderer" + w + "&localRenderer=" + rs, kNull_},
        {"x/QuiloLocalWindowShareAddToLocalRenderer" + w + "&renderer=" + rs, "~{\"result\":\"ok\",\"data\":{\"retValue\":"},
        {"x/QuiloLocalWindowShareSetPositionInLocalRenderer" + w + "&localRenderer=" + rs +
             "&x=1&y=2&width=320&height=180&frameInterval=0",
         "~{\"result\":\"ok\",\"data\":{\"retValue\":"},
        {"x/QuiloLocalWindowShareRemoveFromLocalRenderer" + w + "&renderer=" + rs, kTrue_},
        {"x/QuiloLocalRendererGetId" + r, Reply_("\"r-id\"")},
        {"x/QuiloLocalRendererGetName" + r, Reply_("\"Renderer\"")},
        {"x/QuiloLocalRendererSetMaxStreams" + r + "&numStreams=40", "~{\"result\":\"ok\",\"data\":{\"retValue\":"},
        {"x/QuiloLocalRendererPause" + r, kOk_},
        {"x/QuiloLocalRendererIsPaused" + r, Reply_("true")},
        {"x/QuiloLocalRendererResume" + r, kOk_},
        {"x/QuiloLocalRendererIsPaused" + r, Reply_("false")},
        /* Nothing registers a monitor or speaker here: each request names none. */
        {"x/QuiloLocalMonitorGetId?m=" + ws, kNull_},
        {"x/QuiloLocalMonitorGetPreviewFrameDataUriAsync?m=" + ws + "&maxWidth=8&maxHeight=8", kNull_},
        {"x/QuiloLocalSpeakerGetVolume?s=" + ws, kNull_},
        {"x/QuiloLocalMonitorOnPreviewDataUriCompleteComplete?m=" + ws, kOk_},
        {"x/QuiloLocalMonitorDestruct?obj=" + ws, kOk_},
    };
    for (const Case& c : cases)
    {
        std::string reply = Request(c.request);
        // The marker is cut off before the comparison, and searching backwards from position 0
        // matches only at the start of the reply.
        if (c.reply[0] == '~')
            EXPECT_EQ(reply.rfind(c.reply.substr(1), 0), 0u) << c.request << " -> " << reply;
        else
            EXPECT_EQ(reply, c.reply) << c.request;
    }
    // The monitor's Complete and Destruct requests above were given the share's id and replied ok.
    // The unchanged count shows that an id is released only under its own type.
    EXPECT_EQ(scripthost::ObjectReferences(ws, QUILO_OBJTYPE_LocalWindowShare), 1u) << "the monitor's requests release no window share";
}

/* A room outside a conference has nothing to send a share on: its remote renderer refuses the
   share's stream, and the script must hear that rather than a success. */
class QuiloClientElectronRemoteRendererTest : public quilo_room_test::RoomFixture
{
  protected:
    QuiloRemoteRenderer remote{};
    QuiloLocalWindowShare share{};
    std::string ws, rs;

    void SetUp() override
    {
        // A fatal failure inside the base SetUp ends only that function. The wrapper makes it end
        // this one too, before the room and endpoint are used.
        ASSERT_NO_FATAL_FAILURE(RoomFixture::SetUp());
        ASSERT_TRUE(QuiloClientElectronInitialize());
        ZelAllocator* a = ZelAllocatorGetDefault();
        ASSERT_NE(QuiloRemoteRendererConstructFromRoom(&remote, &room, a), nullptr);
        QuiloLocalWindowShareVirtualCallbacks callbacks{};
        callbacks.start = StartNothing_;
        callbacks.reconfigure = StartNothing_;
        callbacks.stop = StopNothing_;
        ASSERT_NE(QuiloLocalWindowShareConstructVirtual(&share, &endpoint, "w-id", "Notes", "Editor", 1,
                                                        &callbacks, a),
                  nullptr);
        scripthost::Binding b;
        ws = scripthost::RegisterObject(&b, &share, QUILO_OBJTYPE_LocalWindowShare);
        rs = scripthost::RegisterObject(&b, &remote, QUILO_OBJTYPE_RemoteRenderer);
    }
    void TearDown() override
    {
        // Releases whatever the script still holds on the share, however many references that is.
        while (scripthost::ObjectReferences(ws, QUILO_OBJTYPE_LocalWindowShare) > 0)
            Request("x/QuiloLocalWindowShareDestruct?obj=" + ws);
        {
            scripthost::Binding b;
            // The remote renderer's reference is given back through the binding itself, not
            // through a request.
            QuiloClientElectronBindingReleaseObject_(&b.handle, strtoull(rs.c_str(), nullptr, 10),
                                                     QUILO_OBJTYPE_RemoteRenderer);
            EXPECT_EQ(b.Objects(), 0u) << "every reference went back";
        }
        if (share.object != nullptr)
            QuiloLocalWindowShareDestruct(&share);
        // The remote renderer comes from the room and the share from the endpoint, so both must be
        // gone before the base class takes those down.
        if (remote.object != nullptr)
            QuiloRemoteRendererDestruct(&remote);
        QuiloClientElectronUninitialize();
        RoomFixture::TearDown();
    }
};

TEST_F(QuiloClientElectronRemoteRendererTest, ARefusedShareIsReportedAsRefused)
{
    const std::string args = "?w=" + ws + "&remoteRenderer=" + rs;
    // The request itself is served, so the result is ok; the refusal shows only in the returned
    // value.
    EXPECT_EQ(Request("x/QuiloLocalWindowShareAddToRemoteRenderer" + args), Reply_("false"));
    // Repeats the call directly to show that false is the library's answer and not something the
    // binding made up.
    EXPECT_FALSE(QuiloLocalWindowShareAddToRemoteRenderer(&share, &remote))
        << "the reply is the call's own answer";
}

/* The monitor's removal replies the call's own answer: false when the endpoint it would reconfigure
   on is gone. Precluding passes the share itself, whose window the monitor then leaves out. */
TEST_F(QuiloClientElectronRemoteRendererTest, MonitorRemovalRepliesTheCallsAnswerAndPrecludesTheSharesWindow)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelScreen screen;
    ZelScreenConstructDefault(&screen, a);
    ZelStringAssignCStr(&screen.id, "screen-0");
    ZelStringAssignCStr(&screen.name, "Main");
    screen.position = {0, 0, 1920, 1080};
    QuiloLocalMonitor live, orphan;
    // The two monitors share one screen and differ only in their endpoint. That difference alone
    // must account for the different replies to the removal.
    ASSERT_NE(QuiloLocalMonitorConstruct(&live, &endpoint, &screen, a), nullptr);
    ASSERT_NE(QuiloLocalMonitorConstruct(&orphan, nullptr, &screen, a), nullptr);
    ZelWindowCapturer capturer;
    const uint32_t windowId = 0x2a00007;
    ASSERT_NE(ZelWindowCapturerConstruct(&capturer, &windowId, a), nullptr);
    QuiloLocalWindowShare window;
    // Unlike the fixture's virtual share, this one is built on a window capturer and so has a
    // window the monitor can leave out.
    ASSERT_NE(QuiloLocalWindowShareConstruct(&window, &endpoint, &capturer, a), nullptr);
    scripthost::Binding b;
    const std::string ms = scripthost::RegisterObject(&b, &live, QUILO_OBJTYPE_LocalMonitor);
    const std::string os = scripthost::RegisterObject(&b, &orphan, QUILO_OBJTYPE_LocalMonitor);
    const std::string cs = scripthost::RegisterObject(&b, &window, QUILO_OBJTYPE_LocalWindowShare);

    const std::string renderer = "&remoteRenderer=" + rs;
    EXPECT_EQ(Request("x/QuiloLocalMonitorRemoveFromRemoteRenderer?m=" + ms + renderer), Reply_("true"));
    // The orphan was constructed without an endpoint, so there is nothing to reconfigure on and
    // the false must reach the script.
    EXPECT_EQ(Request("x/QuiloLocalMonitorRemoveFromRemoteRenderer?m=" + os + renderer), Reply_("false"));
    EXPECT_EQ(Request("x/QuiloLocalMonitorPrecludeWindow?m=" + ms + "&w=" + cs), kOk_);
    // The request's reply carries no value, so its effect is checked by asking again directly:
    // false means there was nothing left to exclude.
    EXPECT_FALSE(QuiloLocalMonitorPrecludeWindow(&live, &window))
        << "the request left the window out already";
    EXPECT_EQ(Request("x/QuiloLocalMonitorPrecludeWindow?m=" + ms + "&w=" + ws), kOk_)
        << "a share without a window";

    // TearDown expects an empty binding but knows only its own ids, so the three objects
    // registered here have to be released in the test.
    for (const std::string& id : {ms, os})
        while (scripthost::ObjectReferences(id, QUILO_OBJTYPE_LocalMonitor) > 0)
            Request("x/QuiloLocalMonitorDestruct?obj=" + id);
    while (scripthost::ObjectReferences(cs, QUILO_OBJTYPE_LocalWindowShare) > 0)
        Request("x/QuiloLocalWindowShareDestruct?obj=" + cs);
    // From here the handles go in the reverse order of construction: the share before its
    // capturer, and the monitors before the screen they were built from.
    QuiloLocalWindowShareDestruct(&window);
    ZelWindowCapturerDestruct(&capturer);
    QuiloLocalMonitorDestruct(&orphan);
    QuiloLocalMonitorDestruct(&live);
    ZelScreenDestruct(&screen);
}

} // namespace QUILO_UNITY_ID
} // namespace
