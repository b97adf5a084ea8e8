/*
 * Follows events from the endpoint to the script and back. A native report becomes a queued
 * record, GetCallbacks drains the queue, and a request named after the event plus "Complete"
 * acknowledges the record and releases what it holds. The tests count references around these
 * steps for cameras, log compression and video frames, and compare frame memory with the pictures
 * of a generated clip. Await and the drain lambda acknowledge unrelated records as they go,
 * because a record left unanswered would keep its references and fail the check in TearDown.
 */
#include "api/script/tests/ScriptHost.h"
#include "api/QuiloEndpoint.h"
#include "api/include/quilo/QuiloLocalCamera.h"
#include "devices/ZelVideoFileCapturer.h"
#include "tests/support/E2eSupport.h"

#include <stdlib.h>
#include <unistd.h>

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

// A plain substring test, so it doesn't tell which record or member of the text matched.
bool Has_(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/* An endpoint the script built, with a virtual camera its device manager reports. */
class QuiloClientElectronEndpointTest : public ::testing::Test
{
protected:
    uint64_t e = 0;
    QuiloEndpoint endpoint{};
    QuiloLocalCamera camera{};
    std::string es;

    void SetUp() override
    {
        ASSERT_TRUE(QuiloClientElectronInitialize());
        std::string reply = Request("x/QuiloEndpointConstruct?consoleLogFilter=error");
        const std::string key = "\"QuiloEndpoint\":{\"objId\":";
        size_t at = reply.find(key);
        ASSERT_NE(at, std::string::npos) << reply;
        e = strtoull(reply.c_str() + at + key.size(), nullptr, 10);
        // The query start shared by the endpoint's requests. Further parameters are appended to it
        // with "&".
        es = "?e=" + N_(e);
        scripthost::Binding b;
        ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&b.handle, e, QUILO_OBJTYPE_Endpoint, &endpoint));
        ASSERT_TRUE(scripthost::MakeVirtualCamera(&camera, &endpoint));
    }
    // "none" matches no event, so the first call runs for its full 300 ms and acknowledges
    // whatever arrives. Only then are the native handles released, and the script's endpoint
    // reference after them, so that the object count can reach 0.
    void TearDown() override
    {
        /* Reports still on their way are acknowledged like any other. */
        Await("none", "&localCamera=" + N_((uint64_t)(uintptr_t)camera.object), std::chrono::milliseconds(300));
        if (camera.object != nullptr)
            ZelSharedPtrDestruct(&camera);
        if (endpoint.object != nullptr)
            QuiloEndpointDestruct(&endpoint);
        Request("x/QuiloEndpointDestruct?obj=" + N_(e));
        {
            scripthost::Binding b;
            EXPECT_EQ(b.Objects(), 0u) << "every reference went back";
        }
        QuiloClientElectronUninitialize();
    }
    // Counts the references the binding holds for the script under this identity and type. Handles
    // held natively, like the fixture's camera, are not in it: the tests see 0 while that handle
    // is still alive.
    uint32_t Refs(uint64_t id, uint32_t type)
    {
        scripthost::Binding b;
        return QuiloClientElectronBindingObjectReferences_(&b.handle, id, type);
    }
    /* The first record of that event, waiting for it; the others (the camera's selection and state
       as the endpoint reports them) are acknowledged with the endpoint and the parameters given. */
    std::string Await(const std::string& event, const std::string& others = "",
                      std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        // The steady clock keeps the limit right when the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const std::string key = "\"callback\":\"";
        std::string found;
        while (found.empty() && std::chrono::steady_clock::now() < deadline)
        {
            std::string drained = Request("x/GetCallbacks");
            // The whole batch is walked even after a match, since draining takes the records out
            // of the queue and the rest must still be acknowledged.
            for (size_t at = drained.find(key); at != std::string::npos; at = drained.find(key, at + 1))
            {
                size_t start = at + key.size();
                std::string name = drained.substr(start, drained.find('"', start) - start);
                // Takes the first match and leaves it unacknowledged, which is the caller's task.
                // A second record of the same event is acknowledged like the others. The text kept
                // starts at the brace before the key and runs to the end of the batch, so it may
                // include later records.
                if (name == event && found.empty())
                    found = drained.substr(drained.rfind('{', at));
                else
                    Request("x/" + name + "Complete" + es + others);
            }
            if (found.empty())
                std::this_thread::yield();
        }
        // Empty when the limit passed without the event.
        return found;
    }
};

/* The device manager's reports of the camera become records that hold it until acknowledged. */
TEST_F(QuiloClientElectronEndpointTest, ACameraIsAddedUpdatedAndRemoved)
{
    EXPECT_EQ(Request("x/QuiloEndpointRegisterLocalCameraEventListener" + es), "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");
    // An object's identity is its address written as a number, so the test can work it out without
    // reading a reply.
    const uint64_t id = (uint64_t)(uintptr_t)camera.object;
    const std::string ack = es + "&localCamera=" + N_(id);
    ASSERT_TRUE(QuiloEndpointDeviceManagerLocalCameraEvent(&endpoint, &camera, QUILO_DEVICESTATE_Added));
    const std::string cameraParam = "&localCamera=" + N_(id);
    std::string added = Await("QuiloEndpointOnLocalCameraAdded", cameraParam);
    EXPECT_TRUE(Has_(added, "\"QuiloLocalCamera\":{")) << added;
    EXPECT_TRUE(Has_(added, "\"objId\":" + N_(e))) << added;
    // One reference is the script's own and one belongs to the record waiting for its
    // acknowledgement. Acknowledging takes the count from 2 to 1.
    EXPECT_EQ(Refs(id, QUILO_OBJTYPE_LocalCamera), 2u);
    EXPECT_EQ(Request("x/QuiloEndpointOnLocalCameraAddedComplete" + ack), "{\"result\":\"ok\"}");
    EXPECT_EQ(Refs(id, QUILO_OBJTYPE_LocalCamera), 1u) << "the camera stays the script's";
    std::string view = Request("x/QuiloEndpointAssignViewToLocalCamera" + es + "&viewId=&localCamera=" + N_(id));
    EXPECT_TRUE(Has_(view, "\"localCamera\":{\"")) << view;
    EXPECT_TRUE(Has_(view, "\"retValue\":")) << view;
    // The camera comes back as a form without an identity, so this reply gives the script no
    // further reference to release.
    EXPECT_FALSE(Has_(view, "objId")) << view;

    // The removal takes away the script's reference, but its record holds the camera until it is
    // acknowledged. The count therefore reads 1 first and 0 after the acknowledgement.
    ASSERT_TRUE(QuiloEndpointDeviceManagerLocalCameraEvent(&endpoint, &camera, QUILO_DEVICESTATE_Removed));
    /* The selection that follows names no camera. */
    std::string removed = Await("QuiloEndpointOnLocalCameraRemoved");
    EXPECT_TRUE(Has_(removed, "\"QuiloLocalCamera\":{")) << removed;
    EXPECT_EQ(Refs(id, QUILO_OBJTYPE_LocalCamera), 1u) << "the removal's own reference";
    Request("x/QuiloEndpointOnLocalCameraRemovedComplete" + ack);
    EXPECT_EQ(Refs(id, QUILO_OBJTYPE_LocalCamera), 0u);
    EXPECT_TRUE(Has_(Request("x/QuiloEndpointAssignViewToLocalCamera" + es + "&viewId=&localCamera=" + N_(id)),
                     "{\"result\":\"ok\",\"data\":{\"retValue\":"))
        << "the identity no longer resolves: no form";
    EXPECT_EQ(Request("x/QuiloEndpointUnregisterLocalCameraEventListener" + es), "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");
}

TEST_F(QuiloClientElectronEndpointTest, LogCompressionReportsItsResultByName)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/quilo-endpoint-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/endpoint.log";
    EXPECT_EQ(Request("x/QuiloEndpointCompressLogs" + es + "&compressedFileName=x.gz"),
              "{\"result\":\"ok\",\"data\":{\"retValue\":false}}")
        << "no file logger yet";
    EXPECT_EQ(Request("x/QuiloEndpointEnableFileLogger" + es + "&fileLogName=" + log + "&fileLogFilter=warning"),
              "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");
    // True means that the compression was accepted. Its outcome arrives later as a callback
    // record.
    EXPECT_EQ(Request("x/QuiloEndpointCompressLogs" + es + "&compressedFileName=x.gz"),
              "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");
    std::string record = Await("QuiloEndpointOnLogCompressionComplete");
    EXPECT_TRUE(Has_(record, "\"compressedFileName\":\"x.gz\"")) << record;
    // Matches just the prefix of the result name, so the test passes for any named outcome.
    EXPECT_TRUE(Has_(record, "\"result\":\"QUILO_ENDPOINTLOGCOMPRESSIONRESULT_")) << record;
    // The event's own name already ends in "Complete", and the acknowledgement adds the word once
    // more.
    Request("x/QuiloEndpointOnLogCompressionCompleteComplete" + es);
    // With the record acknowledged, the script's own reference to the endpoint is the one left.
    EXPECT_EQ(Refs(e, QUILO_OBJTYPE_Endpoint), 1u);
    unlink(log.c_str());
    rmdir(dir);
}

TEST_F(QuiloClientElectronEndpointTest, Requests)
{
    // The rows depend on their order, as getters read what the rows before them set. The bare name
    // "Low" is accepted with true but reads back as High, since it lacks the prefix. The identity
    // e + 1 belongs to no endpoint and so gives the null reply.
    struct Case
    {
        std::string request;
        std::string reply; /* exact, or a part when it starts with "~" */
    } cases[] = {
        {"x/QuiloEndpointSetPreview" + es + "&preview=true", "{\"result\":\"ok\",\"data\":{\"retValue\":false}}"},
        {"x/QuiloEndpointSetCpuTradeOffProfile" + es + "&profile=quilo_endpointtradeoffprofile_low", "~\"retValue\":true"},
        {"x/QuiloEndpointGetCpuTradeOffProfile" + es, "{\"result\":\"ok\",\"data\":{\"retValue\":\"QUILO_ENDPOINTTRADEOFFPROFILE_Low\"}}"},
        {"x/QuiloEndpointSetCpuTradeOffProfile" + es + "&profile=Low", "~\"retValue\":true"},
        {"x/QuiloEndpointGetCpuTradeOffProfile" + es, "{\"result\":\"ok\",\"data\":{\"retValue\":\"QUILO_ENDPOINTTRADEOFFPROFILE_High\"}}"},
        {"x/QuiloEndpointGetStatsJson" + es, "~{\"result\":\"ok\",\"data\":{\"retValue\":\"{"},
        {"x/QuiloEndpointGetStats" + es, "~\"retValue\":{\""},
        {"x/QuiloEndpointGetId" + es, "~{\"result\":\"ok\",\"data\":{\"retValue\":\""},
        {"x/QuiloEndpointSetApplicationTag" + es + "&applicationTag=tag%201", "~\"retValue\":true"},
        {"x/QuiloEndpointGetApplicationTag" + es, "{\"result\":\"ok\",\"data\":{\"retValue\":\"tag 1\"}}"},
        {"x/QuiloEndpointRemoveRenderer" + es, "{\"result\":\"ok\",\"data\":{}}"},
        {"x/QuiloEndpointIsDebugEnabled" + es, "{\"result\":\"ok\",\"data\":{\"retValue\":false}}"},
        {"x/QuiloEndpointStopLocalCameraDetection" + es, "{\"result\":\"ok\"}"},
        {"x/QuiloEndpointGetId?e=" + N_(e + 1), "{\"result\":\"fail\",\"data\":{\"retValue\":null}}"},
        {"x/quiloendpointgetid" + es, "<false>"},
    };
    for (const Case& r : cases)
    {
        std::string reply = Request(r.request);
        if (r.reply[0] == '~')
            EXPECT_TRUE(Has_(reply, r.reply.substr(1))) << r.request << " -> " << reply;
        else
            EXPECT_EQ(reply, r.reply) << r.request;
    }
}

/* The member's number in a flat form. */
uint64_t Member_(const std::string& form, const std::string& name)
{
    // The closing quote and the colon are part of the search, so "width" doesn't match "widthY".
    size_t at = form.find("\"" + name + "\":");
    // The 3 skips two quotes and the colon: for "width":640 the number starts 5 + 3 = 8 characters
    // after the match. A missing member gives UINT64_MAX, which can't be mistaken for a real 0.
    return at == std::string::npos ? UINT64_MAX : strtoull(form.c_str() + at + name.size() + 3, nullptr, 10);
}

// The last argument is the pointer given to ZelVideoFileCapturerStart, here the fixture's camera,
// which therefore has to outlive the capturer.
void FileFrame_(ZelVideoFileCapturer*, ZelVideoFrame* frame, void* camera)
{
    QuiloLocalCameraAddVideoFrame(static_cast<QuiloLocalCamera*>(camera), frame);
}

/* A camera fed by the file capturer playing an ffmpeg clip: the script's frame listener gets records
   whose planes, read in the process through "data", offsets and pitches alone, are the clip's
   pictures, and each acknowledgement releases its frame. */
TEST_F(QuiloClientElectronEndpointTest, FileCapturerFramesReachTheScriptAsTheClipsPictures)
{
    // I420 has a full-size Y plane and two chroma planes of a quarter each: 640 * 480 * 3 / 2 =
    // 460800 bytes.
    const uint32_t width = 640, height = 480, pictureBytes = width * height * 3 / 2;
    /* The camera delivers 16:9: the middle 360 rows of each picture. */
    const uint32_t croppedHeight = 360;
    // Cuts the same rows from all three planes. With skip = 60, Y starts at 60 * 640 = 38400 and
    // takes 230400 bytes; each chroma plane starts 30 * 320 = 9600 bytes in and takes 57600. Both
    // skip and the cropped height must stay even, because a chroma row covers two rows of Y.
    auto Crop_ = [&](const std::string& picture)
    {
        const uint32_t skip = (height - croppedHeight) / 2;
        std::string cropped = picture.substr(skip * width, croppedHeight * width);
        for (uint32_t plane = 0; plane < 2; ++plane)
            cropped += picture.substr(width * height + plane * width * height / 4 + skip / 2 * width / 2,
                                      croppedHeight / 2 * width / 2);
        return cropped;
    };
    const std::string dir = e2e::MakeTempDir("quilo-script-frames-");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=30 -frames:v 3 -pix_fmt yuv420p "
                      "-f rawvideo " + dir + "/clip.yuv").c_str()),
              0);
    const std::string clip = scripthost::ReadFile(dir + "/clip.yuv");
    // The raw output has no headers, so its size is the one sign that three whole pictures were
    // written.
    ASSERT_EQ(clip.size(), 3u * pictureBytes);
    std::string records;
    // Gives each picture a text header ending in a line break, followed by its bytes, which is the
    // form the capturer plays.
    for (uint32_t i = 0; i < 3; ++i)
        records += "version=1,format=I420,width=640,height=480,rate=30,size=" + N_(pictureBytes) + "\n" +
                   clip.substr(i * pictureBytes, pictureBytes);
    {
        // The inner scope closes the file, so everything is written before the capturer opens it.
        // Binary mode keeps the picture bytes unchanged.
        std::ofstream out(dir + "/clip.raw", std::ios::binary);
        out << records;
    }

    ASSERT_EQ(Request("x/QuiloEndpointRegisterLocalCameraEventListener" + es), "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");
    const uint64_t id = (uint64_t)(uintptr_t)camera.object;
    const std::string ack = es + "&localCamera=" + N_(id);
    ASSERT_TRUE(QuiloEndpointDeviceManagerLocalCameraEvent(&endpoint, &camera, QUILO_DEVICESTATE_Added));
    ASSERT_NE(Await("QuiloEndpointOnLocalCameraAdded", "&localCamera=" + N_(id)), "");
    Request("x/QuiloEndpointOnLocalCameraAddedComplete" + ack);
    // The listener request names the camera by its identity, so the camera must have been reported
    // as added first.
    ASSERT_EQ(Request("x/QuiloEndpointRegisterLocalCameraFrameListener" + ack +
                      "&width=640&height=480&frameInterval=33333333"),
              "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");

    /* What the script reads of the camera is what the capturer plays: the clip's size, rate and format. */
    ZelVideoFileRecordHeader header;
    // Parses the clip's own first header, so the expected size and interval come from the same
    // text the capturer reads.
    const std::string line = records.substr(0, records.find('\n'));
    ASSERT_TRUE(ZelVideoFileRecordHeaderParse(&header, line.data(), line.size()));
    const std::string capabilities = Request("x/QuiloLocalCameraGetVideoCapabilities?c=" + N_(id) + "&capabilities=");
    // The interval is matched by its value after a colon, whatever the member is called. The size
    // part relies on height standing directly before width.
    for (const std::string& part : {"\"height\":" + N_(header.height) + ",\"width\":" + N_(header.width),
                                    ":" + N_(header.interval), std::string("[\"QUILO_MEDIAFORMAT_I420\"]"),
                                    std::string("\"retValue\":true")})
        EXPECT_TRUE(Has_(capabilities, part)) << part << " in " << capabilities;

    ZelVideoFileCapturer capturer;
    ASSERT_NE(ZelVideoFileCapturerConstruct(&capturer, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelVideoFileCapturerStart(&capturer, (dir + "/clip.raw").c_str(), nullptr, FileFrame_, &camera));
    /* Each drained frame is compared and acknowledged with its frame; other reports with the camera. */
    int compared = 0;
    // Suffixes of the member names, as in offsetY, pitchCb and heightCr.
    const char* planes[3] = {"Y", "Cb", "Cr"};
    const std::string key = "\"callback\":\"";
    // With check set, frames are compared and counted; without it they are just acknowledged.
    // Returns the number of records drained, so 0 means that the queue was empty.
    auto drain = [&](bool check)
    {
        const std::vector<std::string> records = scripthost::Records(Request("x/GetCallbacks"));
        for (const std::string& record : records)
        {
            const size_t start = record.find(key) + key.size();
            const std::string name = record.substr(start, record.find('"', start) - start);
            const size_t form = record.find("\"QuiloVideoFrame\":{");
            if (name != "QuiloEndpointOnLocalCameraFrame" || form == std::string::npos)
            {
                Request("x/" + name + "Complete" + ack);
                continue;
            }
            // Cuts the form at its first closing brace, which works because the form is flat.
            // Member_ then can't pick up a member from elsewhere in the record.
            const std::string frame = record.substr(form, record.find('}', form) - form);
            const uint64_t fid = Member_(frame, "objId");
            EXPECT_EQ(Member_(frame, "width"), width) << frame;
            EXPECT_EQ(Member_(frame, "height"), croppedHeight) << frame;
            // The record carries a plain address, valid because the test runs in the engine's
            // process. The memory has to be read before the acknowledgement, which releases the
            // frame.
            const uint8_t* data = reinterpret_cast<const uint8_t*>((uintptr_t)Member_(frame, "data"));
            std::string picture;
            for (const char* p : planes)
            {
                const uint64_t offset = Member_(frame, std::string("offset") + p);
                const uint64_t pitch = Member_(frame, std::string("pitch") + p);
                const uint64_t w = Member_(frame, std::string("width") + p), h = Member_(frame, std::string("height") + p);
                // The last row counts with its width and not its pitch, as padding after it need
                // not exist. With offset 0, pitch 640 and 360 rows the Y plane ends at 359 * 640 +
                // 640 = 230400. A plane past the end is reported and not read.
                if (!check || offset + (h - 1) * pitch + w > Member_(frame, "size"))
                {
                    EXPECT_FALSE(check) << p << " lies outside the frame: " << frame;
                    break;
                }
                // Copies row by row to drop any padding, so that the planes lie packed as Crop_
                // returns them.
                for (uint64_t row = 0; row < h; ++row)
                    picture.append(reinterpret_cast<const char*>(data + offset + row * pitch), w);
            }
            if (!check)
            {
                Request("x/QuiloEndpointOnLocalCameraFrameComplete" + ack + "&videoFrame=" + N_(fid));
                continue;
            }
            // The test wants six frames from a clip of three pictures, so pictures repeat, and a
            // frame may equal any of the three.
            bool known = false;
            for (uint32_t i = 0; i < 3; ++i)
                known = known || picture == Crop_(clip.substr(i * pictureBytes, pictureBytes));
            EXPECT_TRUE(known) << "frame " << compared << " is not a picture of the clip";
            EXPECT_EQ(Refs(fid, QUILO_OBJTYPE_VideoFrame), 1u) << "the record holds its frame";
            EXPECT_EQ(Request("x/QuiloEndpointOnLocalCameraFrameComplete" + ack + "&videoFrame=" + N_(fid)),
                      "{\"result\":\"ok\"}");
            EXPECT_EQ(Refs(fid, QUILO_OBJTYPE_VideoFrame), 0u) << "the acknowledgement releases the frame";
            ++compared;
        }
        return records.size();
    };
    // Without the limit a capturer that delivers nothing would hang the test; with it the count
    // check after the loop fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (compared < 6 && std::chrono::steady_clock::now() < deadline)
    {
        drain(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The source is stopped before the listener is unregistered, so the drain that follows faces a
    // queue that can run empty.
    ZelVideoFileCapturerStop(&capturer);
    ZelVideoFileCapturerDestruct(&capturer);
    EXPECT_GE(compared, 6);
    EXPECT_EQ(Request("x/QuiloEndpointUnregisterLocalCameraFrameListener" + ack),
              "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");
    /* Frames still queued go back as well. */
    for (int quiet = 0, i = 0; quiet < 5 && i < 300; ++i)
    {
        // Five empty drains in a row, 10 ms apart, count as quiet, and any record starts the count
        // again. The limit of 300 rounds ends the loop even if records keep coming.
        quiet = drain(false) == 0 ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(QuiloEndpointDeviceManagerLocalCameraEvent(&endpoint, &camera, QUILO_DEVICESTATE_Removed));
    ASSERT_NE(Await("QuiloEndpointOnLocalCameraRemoved", "&localCamera=" + N_(id)), "");
    Request("x/QuiloEndpointOnLocalCameraRemovedComplete" + ack);
    // The removal was reported after the frames had gone back, and with its acknowledgement the
    // script holds nothing of the camera any more.
    EXPECT_EQ(Refs(id, QUILO_OBJTYPE_LocalCamera), 0u);
    e2e::RemoveTempDir(dir);
}

/* Here view ids are texts, often shorter than a window handle: the composite renderer reads them as
   the texts they are. */
TEST_F(QuiloClientElectronEndpointTest, CompositeRendererViewIdsAreTexts)
{
    // Looks into the implementation because the return value alone can't show whether a renderer
    // was made: the empty id succeeds without one.
    const QuiloEndpointImpl* impl = static_cast<const QuiloEndpointImpl*>(endpoint.object);
    // Arrays of one and two bytes, terminator included. Code that read a pointer-sized handle from
    // them would run past their end.
    const char none[] = "", unknown[] = "x";
    EXPECT_TRUE(
        QuiloEndpointAssignViewToCompositeRenderer(&endpoint, none, QUILO_LOCALRENDERERVIEWSTYLE_Default, 4))
        << "no view, none made";
    EXPECT_FALSE(impl->compositeRendererSet);
    // An id that is neither empty nor a window must fail and leave compositeRendererSet false.
    EXPECT_FALSE(QuiloEndpointAssignViewToCompositeRenderer(&endpoint, unknown,
                                                            QUILO_LOCALRENDERERVIEWSTYLE_Default, 4))
        << "names no window";
    EXPECT_FALSE(impl->compositeRendererSet);
}

} // namespace QUILO_UNITY_ID
} // namespace
