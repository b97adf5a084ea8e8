/*
 * Checks how an endpoint puts cameras, shares and microphones into views, a composite renderer or
 * frame listeners, and how engine frames turn into the records that listeners read. Fakes stand in
 * for the devices and write each call they get to one shared text record, so most view tests act
 * on the endpoint and then compare that record and the endpoint's internal lists with what they
 * expect. Reading the record through LayoutCalls() also empties it, so the place of each read
 * decides which calls the next one sees. Listener tests push real frames through a fake device and
 * compare the bytes that reach the callback.
 */
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloFrames.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "audio/ZelAudioFrame.h"
#include "audio/ZelAudioWaveFileReader.h"
#include "audio/tests/ZelAudioTestSupport.h"
#include "tests/fakes/QuiloDeviceFakes.h"
#include "tests/support/E2eSupport.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "web/ZelJson.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <stdio.h>
#include <stdlib.h>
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

// Owns one named fake object for the length of a test. The name matters: the fakes print it in the
// recorded calls and the callbacks print it in their events, so "cam1" here is the "cam1" in the
// expected lines.
struct Device
{
    ZelSharedPtr handle{};
    explicit Device(const char* name) { QuiloFakeObjectConstruct(&handle, name); }
    ~Device() { ZelSharedPtrDestruct(&handle); }
    // Lets a test write &camera where the endpoint functions want a pointer to a device handle,
    // whichever kind of device the function takes. The address of the struct itself is not what
    // this gives.
    ZelSharedPtr* operator&() { return &handle; }
};

// Owns an endpoint built with zero participants and the default style. A null viewId gives an
// endpoint without a composite renderer; a pointer to a nonzero id gives one with it.
struct Endpoint
{
    QuiloEndpoint handle{};
    explicit Endpoint(const void* viewId = nullptr)
    {
        // The record of calls is shared by all tests in the process, so it is emptied before
        // construction and again after it. A test therefore starts with an empty record, and one
        // that wants to see the calls made by construction has to construct the endpoint itself.
        QuiloFakeDeviceCallsClear();
        EXPECT_NE(QuiloEndpointConstruct(&handle, viewId, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error",
                                         nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        QuiloFakeDeviceCallsClear();
    }
    ~Endpoint() { QuiloEndpointDestruct(&handle); }
    // Reaches the implementation behind the handle, so that tests can look at lists and flags that
    // the public functions do not return.
    QuiloEndpointImpl* Impl() { return static_cast<QuiloEndpointImpl*>(handle.object); }
};

/* The recorded calls on renderers, speakers and generic devices. */
std::vector<std::string> LayoutCalls()
{
    // The first pass collects the wanted lines grouped by prefix, which loses the order between
    // renderer and device calls. It serves just as a set of texts to keep.
    std::vector<std::string> out;
    for (const char* prefix : {"QuiloLocalRenderer", "QuiloDevice", "QuiloLocalSpeaker"})
        for (const std::string& line : QuiloFakeDeviceCallsStartingWith(prefix))
            out.push_back(line);
    // The second pass walks the whole record and keeps the wanted lines in the order it holds
    // them. This is what lets a test see that a device was removed before its renderer was
    // disabled. A call made twice stays twice, since each line of the record is looked at by
    // itself.
    std::vector<std::string> ordered;
    for (const std::string& line : QuiloFakeDeviceCalls())
        if (std::find(out.begin(), out.end(), line) != out.end())
            ordered.push_back(line);
    // Reading empties the whole record, including the lines that were filtered out. Tests also
    // call this function and drop the result, to forget the calls made by their setup.
    QuiloFakeDeviceCallsClear();
    return ordered;
}

/* ---- frame records ---- */

ZelVideoFrame MakeVideoFrame(uint32_t format, uint32_t width, uint32_t height)
{
    ZelVideoFrame frame{};
    // Four bytes a pixel fill an RGBA frame exactly and are more than the planar formats need:
    // 64x48 gives 12288 bytes, where I420 uses 4608.
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    // Steps of 7 wrap at 256 and, 7 being odd, do not repeat a value within 256 neighbouring
    // bytes. A plane read from a slightly wrong offset or pitch then gives other bytes: index 1
    // holds 7, index 37 holds 259 - 256 = 3.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    // EXPECT and not ASSERT, because the fatal gtest checks can be used only in functions that
    // return void. The caller gets the frame even when this fails, and has to destruct it.
    EXPECT_NE(ZelVideoFrameConstruct(&frame, format, width, height, bytes.data(), bytes.size(), nullptr,
                                     ZelAllocatorGetDefault()),
              nullptr);
    return frame;
}

/* A frame that describes no plane: a bare buffer. */
uint8_t gBareBytes[64 * 48];
// Builds the frame over the static buffer with a plane count of 0, the case in which a record has
// nothing to say about planes. The buffer holds 64 * 48 = 3072 bytes and its whole size is passed
// whatever width and height are.
ZelVideoFrame MakeBareFrame(uint32_t width, uint32_t height)
{
    ZelVideoFrame frame{};
    EXPECT_NE(ZelVideoFrameConstructWithExternalBufferAndPlanes(&frame, ZEL_MEDIAFORMAT_MJPG, gBareBytes,
                                                                sizeof(gBareBytes), nullptr, nullptr, width, height,
                                                                nullptr, 0, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    return frame;
}

TEST(QuiloFrameRecordTest, PlanesOfThreeTwoAndNoPlaneFormats)
{
    struct Case
    {
        uint32_t format;
        const char* text;
        // The number of planes the engine should report, which also picks how the frame is built:
        // 0 takes the bare buffer.
        uint32_t planes;
    } cases[] = {{ZEL_MEDIAFORMAT_I420, "I420", 3}, {ZEL_MEDIAFORMAT_NV12, "NV12", 2}, {ZEL_MEDIAFORMAT_MJPG, "MJPG", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelVideoFrame engine = c.planes != 0 ? MakeVideoFrame(c.format, 64, 48) : MakeBareFrame(64, 48);
        ASSERT_EQ(ZelVideoFrameGetPlaneCount(&engine), c.planes);
        // Two different values, so that a record that mixed up the two times would fail below.
        ZelMediaFrameSetElapsedTimeAndTimestamp(&engine, 1000, 2000);
        QuiloVideoFrame record;
        ASSERT_NE(QuiloVideoFrameConstructFromZelVideoFrame(&record, &engine, ZelAllocatorGetDefault()), nullptr);
        /* The record describes the engine frame's own buffer: nothing is copied. */
        EXPECT_EQ(QuiloVideoFrameGetData(&record), ZelMediaFrameImplGetBuffer(&ZelVideoFrameGetImpl(&engine)->media));
        EXPECT_EQ(QuiloVideoFrameGetSize(&record), ZelVideoFrameGetImpl(&engine)->media.size);
        EXPECT_EQ(QuiloVideoFrameGetWidth(&record), 64u);
        EXPECT_EQ(QuiloVideoFrameGetHeight(&record), 48u);
        EXPECT_STREQ(QuiloVideoFrameGetFormat(&record)->data, c.text);
        EXPECT_EQ(QuiloVideoFrameGetElapsedTime(&record), 1000);
        EXPECT_EQ(QuiloVideoFrameGetTimestamp(&record), 2000);
        // One row for each plane and one column for each property, in the order offset, size,
        // pitch, width, height. The loop below depends on that order: fields[1][2] is the pitch of
        // the Cb plane.
        uint32_t (*const fields[3][5])(const QuiloVideoFrame*) = {
            {QuiloVideoFrameGetOffsetY, QuiloVideoFrameGetSizeY, QuiloVideoFrameGetPitchY, QuiloVideoFrameGetWidthY,
             QuiloVideoFrameGetHeightY},
            {QuiloVideoFrameGetOffsetCb, QuiloVideoFrameGetSizeCb, QuiloVideoFrameGetPitchCb,
             QuiloVideoFrameGetWidthCb, QuiloVideoFrameGetHeightCb},
            {QuiloVideoFrameGetOffsetCr, QuiloVideoFrameGetSizeCr, QuiloVideoFrameGetPitchCr,
             QuiloVideoFrameGetWidthCr, QuiloVideoFrameGetHeightCr}};
        // Runs over all three rows for each format, not just the planes present. For NV12 rows 0
        // and 1 are compared with the engine frame and row 2 has to read as zeros; for MJPG all
        // three rows do.
        for (uint32_t p = 0; p < 3; ++p)
        {
            SCOPED_TRACE(p);
            if (p < c.planes)
            {
                /* Each plane is found in the buffer at its offset. */
                EXPECT_EQ(QuiloVideoFrameGetData(&record) + fields[p][0](&record),
                          ZelVideoFrameImplGetPlaneStart(ZelVideoFrameGetImpl(&engine), p));
                EXPECT_EQ(fields[p][1](&record), ZelVideoFrameGetPlaneSize(&engine, p));
                EXPECT_EQ(fields[p][2](&record), ZelVideoFrameGetPlanePitch(&engine, p));
                EXPECT_EQ(fields[p][3](&record), ZelVideoFrameGetPlaneWidth(&engine, p));
                EXPECT_EQ(fields[p][4](&record), ZelVideoFrameGetPlaneHeight(&engine, p));
                // The comparisons above would also hold if both sides were 0, so this makes sure
                // that a plane that is present has a real width.
                EXPECT_NE(fields[p][3](&record), 0u);
            }
            else
                for (auto field : fields[p])
                    EXPECT_EQ(field(&record), 0u);
        }
        /* The record keeps the frame alive after the engine lets it go. */
        const uint8_t first = QuiloVideoFrameGetData(&record)[1];
        // From here the record holds the frame on its own. The byte at index 1 is compared because
        // the pattern puts 7 there and 0 at index 0, so memory that had been zeroed would show in
        // the formats that have planes.
        ZelVideoFrameDestruct(&engine);
        EXPECT_EQ(QuiloVideoFrameGetData(&record)[1], first);
        ZelSharedPtrDestruct(&record);
    }
}

TEST(QuiloFrameRecordTest, AudioPropertiesAndTheirAbsence)
{
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&in16, "in16");
    // 960 is the total over both channels: 480 for each of the two, which is 10 ms at 48000 Hz.
    std::vector<int16_t> samples(960, 5);
    ZelAudioFrame engine{};
    ASSERT_NE(ZelAudioFrameConstruct(&engine, &in16, samples.data(), uint32_t(samples.size() * 2), 960, 48000, 2,
                                     nullptr, ZelAllocatorGetDefault()),
              nullptr);
    // Built and checked before any property is set on the engine frame, so it shows what a reader
    // gets when a property is absent.
    QuiloAudioFrame bare;
    ASSERT_NE(QuiloAudioFrameConstructFromZelAudioFrame(&bare, &engine, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(QuiloAudioFrameGetEnergyBitPresent(&bare), 0);
    // An absent energy still reads as a number, -96. A reader that has to tell a missing energy
    // from a measured one needs the present bit.
    EXPECT_EQ(QuiloAudioFrameGetEnergy(&bare), -96);
    EXPECT_EQ(QuiloAudioFrameGetSpeechBitPresent(&bare), 0);
    EXPECT_EQ(QuiloAudioFrameGetDiscontinuityBitPresent(&bare), 0);
    // The sample count already covers both channels, so the size is 960 * 16 / 8 = 1920 bytes,
    // with no further factor for the channels.
    EXPECT_EQ(QuiloAudioFrameGetSize(&bare), 960u * 16 / 8);
    EXPECT_EQ(QuiloAudioFrameGetNumberOfSamples(&bare), 960u);
    EXPECT_EQ(QuiloAudioFrameGetSampleRate(&bare), 48000u);
    EXPECT_EQ(QuiloAudioFrameGetNumberOfChannels(&bare), 2u);
    EXPECT_EQ(QuiloAudioFrameGetBitsPerSample(&bare), 16u);
    EXPECT_STREQ(QuiloAudioFrameGetFormat(&bare)->data, "in16");
    EXPECT_EQ(QuiloAudioFrameGetData(&bare), ZelAudioFrameGetBuffer(&engine));
    // No elapsed time was set on this frame, and it reads as the largest 64-bit value and not as
    // 0.
    EXPECT_EQ(QuiloAudioFrameGetElapsedTime(&bare), INT64_MAX);

    ZelAudioFrameSetEnergy(&engine, -20);
    ZelAudioFrameSetSpeechDetected(&engine, ZEL_TRUE);
    // Set to false on purpose: the record must then say that the bit is present (1) while its
    // value is 0. Presence and value are separate answers.
    ZelAudioFrameSetDiscontinuityBit(&engine, ZEL_FALSE);
    QuiloAudioFrame marked;
    ASSERT_NE(QuiloAudioFrameConstructFromZelAudioFrame(&marked, &engine, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(QuiloAudioFrameGetEnergyBitPresent(&marked), 1);
    EXPECT_EQ(QuiloAudioFrameGetEnergy(&marked), -20);
    EXPECT_EQ(QuiloAudioFrameGetSpeechBitPresent(&marked), 1);
    EXPECT_EQ(QuiloAudioFrameGetSpeech(&marked), 1);
    EXPECT_EQ(QuiloAudioFrameGetDiscontinuityBitPresent(&marked), 1);
    EXPECT_EQ(QuiloAudioFrameGetDiscontinuity(&marked), 0);
    ZelSharedPtrDestruct(&bare);
    ZelSharedPtrDestruct(&marked);
    ZelAudioFrameDestruct(&engine);
}

/* ---- views ---- */

TEST(QuiloEndpointViewTest, OneViewIdGivesOneRendererWhoseDeviceIsSwapped)
{
    Endpoint endpoint;
    Device first("cam1"), second("cam2"), remote("rcam");
    const uint64_t window = 0x51;
    // The first assignment to an id builds the renderer, which is limited to one stream because
    // the view shows a single device. The display flag in the record is the first of the two
    // booleans passed here.
    ASSERT_TRUE(QuiloEndpointAssignViewToLocalCamera(&endpoint.handle, &window, &first, ZEL_FALSE, ZEL_FALSE));
    EXPECT_EQ(LayoutCalls(), (std::vector<std::string>{"QuiloLocalRendererSetMaxStreams view 1",
                                                       "QuiloLocalRendererSetAnimationSpeed view 0 0.00",
                                                       "QuiloLocalRendererSetDisplayFlag view 0",
                                                       "QuiloDeviceAddToLocalRenderer view cam1 1"}));
    // The same id with another device. The old device leaves before the new one joins, as the
    // renderer has room for one stream, and the missing SetMaxStreams line shows that no second
    // renderer was set up.
    ASSERT_TRUE(QuiloEndpointAssignViewToLocalCamera(&endpoint.handle, &window, &second, ZEL_TRUE, ZEL_FALSE));
    EXPECT_EQ(LayoutCalls(), (std::vector<std::string>{"QuiloDeviceRemoveFromLocalRenderer view cam1",
                                                       "QuiloLocalRendererSetAnimationSpeed view 0 0.00",
                                                       "QuiloLocalRendererSetDisplayFlag view 1",
                                                       "QuiloDeviceAddToLocalRenderer view cam2 1"}));
    // The lists are begin and end pointers over an array, so their difference is the number of
    // elements. It is still 1 after two assignments.
    EXPECT_EQ(endpoint.Impl()->viewRenderers.end - endpoint.Impl()->viewRenderers.begin, 1);
    EXPECT_EQ(QuiloFakeDevicePlaysTo(&first), 0u);

    /* A remote device in a view of its own gets the placeholder picture. */
    ZelVideoFrame placeholder = MakeVideoFrame(ZEL_MEDIAFORMAT_RGBA, 64, 36);
    ASSERT_TRUE(QuiloEndpointSetPlaceholderFrame(&endpoint.handle, &placeholder));
    const uint64_t other = 0x52;
    ASSERT_TRUE(QuiloEndpointAssignViewToRemoteCamera(&endpoint.handle, &other, &remote, ZEL_FALSE, ZEL_TRUE));
    std::vector<std::string> calls = LayoutCalls();
    // The 64 in the recorded line matches the width of the placeholder made above. The line is
    // searched for and not compared with a full list, since the other calls do not matter here.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "QuiloLocalRendererSetLayoutFrame view 64"), calls.end());
    EXPECT_EQ(endpoint.Impl()->viewRenderers.end - endpoint.Impl()->viewRenderers.begin, 2);
    ZelVideoFrameDestruct(&placeholder);

    /* A null device, or no view to build, refuses. */
    EXPECT_FALSE(QuiloEndpointAssignViewToLocalCamera(&endpoint.handle, &window, nullptr, ZEL_FALSE, ZEL_FALSE));
    // A null view id would mean the composite view, and this endpoint has none, so there is
    // nowhere to put the camera.
    EXPECT_FALSE(QuiloEndpointAssignViewToLocalCamera(&endpoint.handle, nullptr, &first, ZEL_FALSE, ZEL_FALSE));
}

/* A renderer the application adds gets the placeholder picture once the endpoint holds one. */
TEST(QuiloEndpointViewTest, AnAddedRendererGetsThePlaceholderPictureWhenThereIsOne)
{
    Endpoint endpoint;
    const uint64_t viewId = 0x61;
    QuiloLocalRenderer before{}, after{};
    ASSERT_NE(QuiloLocalRendererConstructFromViewId(&before, &viewId, 0, 0, 0, 0, 0, 0, ZelAllocatorGetDefault()),
              nullptr);
    // The test plays the part of the device layer and reports the renderer itself, so it also has
    // to report the removal before it lets the renderer go.
    QuiloEndpointOnLocalRendererAdded_(&endpoint.handle, &before);
    // No placeholder is set yet, so no layout frame may appear. Reading the calls here also
    // empties the record, and the search further down starts from this point.
    for (const std::string& line : LayoutCalls())
        EXPECT_EQ(line.find("QuiloLocalRendererSetLayoutFrame"), std::string::npos) << line;
    ZelVideoFrame placeholder = MakeVideoFrame(ZEL_MEDIAFORMAT_RGBA, 64, 36);
    ASSERT_TRUE(QuiloEndpointSetPlaceholderFrame(&endpoint.handle, &placeholder));
    ASSERT_NE(QuiloLocalRendererConstructFromViewId(&after, &viewId, 0, 0, 0, 0, 0, 0, ZelAllocatorGetDefault()),
              nullptr);
    QuiloEndpointOnLocalRendererAdded_(&endpoint.handle, &after);
    const std::vector<std::string> calls = LayoutCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "QuiloLocalRendererSetLayoutFrame view 64"), calls.end());
    for (QuiloLocalRenderer* r : {&before, &after})
    {
        QuiloEndpointOnLocalRendererRemoved_(&endpoint.handle, r);
        ZelSharedPtrDestruct(r);
    }
    ZelVideoFrameDestruct(&placeholder);
}

/* The application sets the placeholder picture while a renderer is added on another thread: both
   under the renderer lock (the threads meet as e2e::AwaitRelaxed says). */
TEST(QuiloEndpointViewTest, APlaceholderSetWhileARendererIsAddedIsReadUnderTheRendererLock)
{
    Endpoint endpoint;
    const uint64_t viewId = 0x63;
    QuiloLocalRenderer renderer{};
    ASSERT_NE(
        QuiloLocalRendererConstructFromViewId(&renderer, &viewId, 0, 0, 0, 0, 0, 0, ZelAllocatorGetDefault()),
        nullptr);
    // Drops the calls made while the renderer was constructed.
    LayoutCalls();
    ZelVideoFrame placeholder = MakeVideoFrame(ZEL_MEDIAFORMAT_RGBA, 64, 36);
    // Relaxed on purpose. The flag tells this thread that the setter has returned but does not
    // make the setter's writes visible to it; that is left to the renderer lock. A release store
    // paired with an acquire load would order the two threads by itself, and a race detector could
    // then no longer notice a missing lock.
    std::atomic<bool> set{false};
    std::thread application(
        [&]
        {
            EXPECT_TRUE(QuiloEndpointSetPlaceholderFrame(&endpoint.handle, &placeholder));
            set.store(true, std::memory_order_relaxed);
        });
    // Waits until the placeholder is set, so that the add below comes after it in time and the
    // expected layout frame does not depend on which thread is faster.
    EXPECT_TRUE(e2e::AwaitRelaxed(set));
    QuiloEndpointOnLocalRendererAdded_(&endpoint.handle, &renderer);
    // The thread uses the endpoint, the placeholder and the flag by reference, so it has to end
    // before any of them is destroyed.
    application.join();
    const std::vector<std::string> calls = LayoutCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "QuiloLocalRendererSetLayoutFrame view 64"), calls.end());
    QuiloEndpointOnLocalRendererRemoved_(&endpoint.handle, &renderer);
    ZelSharedPtrDestruct(&renderer);
    ZelVideoFrameDestruct(&placeholder);
}

TEST(QuiloEndpointViewTest, ViewOperationsReachTheirViewAndHideEndsIt)
{
    Endpoint endpoint;
    Device camera("cam");
    const uint64_t window = 0x61, unknown = 0x62;
    ASSERT_TRUE(QuiloEndpointAssignViewToLocalCamera(&endpoint.handle, &window, &camera, ZEL_FALSE, ZEL_FALSE));
    LayoutCalls();
    EXPECT_TRUE(QuiloEndpointShowViewAt(&endpoint.handle, &window, 1, 2, 30, 40));
    EXPECT_TRUE(QuiloEndpointShowViewLabel(&endpoint.handle, &window, ZEL_TRUE));
    EXPECT_TRUE(QuiloEndpointShowAudioMeters(&endpoint.handle, &window, ZEL_FALSE));
    EXPECT_TRUE(QuiloEndpointSetViewBackgroundColor(&endpoint.handle, &window, 1, 2, 3));
    EXPECT_TRUE(QuiloEndpointSetViewAnimationSpeed(&endpoint.handle, &window, 100));
    // The second number in the recorded line is the part of the speed above 100, in hundredths:
    // 150 gives 0.50 and 100 gives 0.00.
    EXPECT_TRUE(QuiloEndpointSetViewAnimationSpeed(&endpoint.handle, &window, 150));
    /* An id without a view, and no view at all, touch nothing and still answer true. */
    EXPECT_TRUE(QuiloEndpointShowViewLabel(&endpoint.handle, &unknown, ZEL_TRUE));
    EXPECT_TRUE(QuiloEndpointHideView(&endpoint.handle, nullptr));
    // Eight operations were called but six lines are expected, because the unknown id and the null
    // id reached no renderer.
    EXPECT_EQ(LayoutCalls(), (std::vector<std::string>{"QuiloLocalRendererSetPosition view 1 2 30 40",
                                                       "QuiloLocalRendererShowLabel view 1",
                                                       "QuiloLocalRendererShowAudioMeters view 0",
                                                       "QuiloLocalRendererSetBackgroundColor view 1 2 3",
                                                       "QuiloLocalRendererSetAnimationSpeed view 100 0.00",
                                                       "QuiloLocalRendererSetAnimationSpeed view 150 0.50"}));
    // Hiding ends a device view: the device is taken out, the renderer is disabled and its entry
    // leaves the list. The id is then as unknown as one never used, so hiding it a second time
    // still answers true.
    EXPECT_TRUE(QuiloEndpointHideView(&endpoint.handle, &window));
    EXPECT_EQ(LayoutCalls(), (std::vector<std::string>{"QuiloDeviceRemoveFromLocalRenderer view cam",
                                                       "QuiloLocalRendererDisable view"}));
    EXPECT_EQ(endpoint.Impl()->viewRenderers.begin, endpoint.Impl()->viewRenderers.end);
    EXPECT_TRUE(QuiloEndpointHideView(&endpoint.handle, &window));
}

TEST(QuiloEndpointViewTest, ACompositeRendererRefusesEveryViewAndListenerAndTakesTheNullViewId)
{
    const uint64_t composite = 0x71;
    Endpoint endpoint(&composite);
    // Fatal, because every refusal below rests on the composite renderer being in place.
    ASSERT_TRUE(endpoint.Impl()->compositeRendererSet);
    Device camera("cam"), remote("rcam"), share("rshare"), microphone("mic");
    // Another id than the composite one: the refusal comes from the composite renderer being there
    // and not from a clash of ids.
    const uint64_t window = 0x72;
    // Has to exist before the refused calls, as it collects the warnings they log. One warning is
    // expected for each of the six calls, in the order they are made.
    ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    EXPECT_FALSE(QuiloEndpointAssignViewToLocalCamera(&endpoint.handle, &window, &camera, ZEL_FALSE, ZEL_FALSE));
    EXPECT_FALSE(QuiloEndpointAssignViewToRemoteCamera(&endpoint.handle, &window, &remote, ZEL_FALSE, ZEL_FALSE));
    EXPECT_FALSE(
        QuiloEndpointAssignViewToRemoteWindowShare(&endpoint.handle, &window, &share, ZEL_FALSE, ZEL_FALSE));
    // The callback may be null here because the listener is refused and so nothing is ever
    // delivered to it.
    EXPECT_FALSE(QuiloEndpointRegisterLocalCameraFrameListener(&endpoint.handle, &camera, nullptr, 10, 10, 1));
    EXPECT_FALSE(QuiloEndpointRegisterRemoteCameraFrameListener(&endpoint.handle, &remote, nullptr, 10, 10, 1));
    EXPECT_FALSE(QuiloEndpointRegisterLocalMicrophoneFrameListener(&endpoint.handle, &microphone, nullptr));
    EXPECT_EQ(endpoint.Impl()->viewRenderers.begin, endpoint.Impl()->viewRenderers.end);
    EXPECT_EQ(endpoint.Impl()->videoFrameListeners.begin, endpoint.Impl()->videoFrameListeners.end);
    EXPECT_EQ(endpoint.Impl()->audioFrameListeners.begin, endpoint.Impl()->audioFrameListeners.end);
    std::vector<std::string> warnings = log.Messages();
    // Fatal, because the loop below indexes the list up to 5.
    ASSERT_EQ(warnings.size(), 6u);
    /* Views name a remote device with its participant, frame listeners by the device alone. */
    const char* const refused =
        " Composite renderer is already set by QuiloEndpointConstruct, can not render "
        "individual streams";
    const std::string expected[] = {
        std::string("QuiloEndpointAssignViewToLocalCamera cam") + refused,
        std::string("QuiloEndpointAssignViewToRemoteCamera participant (rcam)") + refused,
        std::string("QuiloEndpointAssignViewToRemoteWindowShare participant (rshare)") + refused,
        std::string("QuiloEndpointRegisterLocalCameraFrameListener cam") + refused,
        std::string("QuiloEndpointRegisterRemoteCameraFrameListener rcam") + refused,
        std::string("QuiloEndpointRegisterLocalMicrophoneFrameListener mic") + refused,
    };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(warnings[i], expected[i]);

    /* A null view id acts on the composite view only; HideView keeps it the composite renderer. */
    LayoutCalls();
    // On the composite renderer this is recorded as ShowAt, while the same call on a device view
    // is recorded as SetPosition.
    EXPECT_TRUE(QuiloEndpointShowViewAt(&endpoint.handle, nullptr, 0, 0, 640, 360));
    EXPECT_TRUE(QuiloEndpointHideView(&endpoint.handle, nullptr));
    // The composite view also answers to its own id and not just to null.
    EXPECT_TRUE(QuiloEndpointSetViewAnimationSpeed(&endpoint.handle, &composite, 150));
    EXPECT_EQ(LayoutCalls(), (std::vector<std::string>{"QuiloLocalRendererShowAt view 0 0 640 360",
                                                       "QuiloLocalRendererDisable view", "QuiloLocalRendererHide view",
                                                       "QuiloLocalRendererSetAnimationSpeed view 150 0.50"}));
    // Unlike a device view, which is forgotten once hidden, the composite renderer stays set, so
    // device views would still be refused.
    EXPECT_TRUE(endpoint.Impl()->compositeRendererSet);
}

TEST(QuiloEndpointViewTest, TheCompositeRendererOfConstructionShowsTheParticipantsItWasGiven)
{
    const uint64_t composite = 0x71;
    // The endpoint is built by hand here, because the Endpoint helper passes 0 participants and
    // wipes the calls made by construction, which are the very calls this test reads.
    QuiloFakeDeviceCallsClear();
    QuiloEndpoint handle{};
    ASSERT_NE(QuiloEndpointConstruct(&handle, &composite, QUILO_LOCALRENDERERVIEWSTYLE_Default, 6, "error",
                                     nullptr, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    QuiloEndpointImpl* impl = static_cast<QuiloEndpointImpl*>(handle.object);
    EXPECT_EQ(impl->compositeRendererParticipants, 6u);
    // The renderer gets one stream more than there are participants, so 6 gives 7, while the limit
    // on dynamic sources is the participant count itself.
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalRendererSetMaxStreams"),
              std::vector<std::string>{"QuiloLocalRendererSetMaxStreams view 7"});
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalRendererSetMaxDynamicSources"),
              std::vector<std::string>{"QuiloLocalRendererSetMaxDynamicSources view 6"});
    /* Selected in advanced mode, as one assigned later is: every room entered shows its participants in it. */
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalRendererSetAdvancedSelected"),
              std::vector<std::string>{"QuiloLocalRendererSetAdvancedSelected view 1"});
    // Fatal, since the next line reads the first element, which an empty list does not have. That
    // element must be the same object as the composite renderer, not a second one.
    ASSERT_EQ(impl->advancedRenderers.end - impl->advancedRenderers.begin, 1);
    EXPECT_EQ(impl->advancedRenderers.begin->object, impl->compositeRenderer.object);
    QuiloEndpointDestruct(&handle);
}

/* The statistics that construction logs come after the composite renderer was announced: they count it. */
TEST(QuiloEndpointViewTest, TheConstructionStatisticsCountTheCompositeRenderer)
{
    // The inner block makes sure that the endpoint and the log capture are destroyed before the
    // client is uninitialized at the end.
    ASSERT_TRUE(QuiloClientInitialize());
    {
        // Created before the endpoint, since the message wanted here is logged during
        // construction.
        ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        const uint64_t composite = 0x71;
        Endpoint endpoint(&composite);
        ASSERT_TRUE(endpoint.Impl()->compositeRendererSet);
        // The two lists run in parallel: the entry at an index in functions names the function
        // that logged the message at that index. The statistics are found by that name and then
        // read by the same index.
        const std::vector<std::string> messages = log.Messages(), functions = log.Functions();
        const auto at = std::find(functions.begin(), functions.end(), "QuiloEndpointImplConstructAfterSharedPtr");
        ASSERT_NE(at, functions.end());
        const std::string& text = messages[size_t(at - functions.begin())];
        ZelJson stats;
        ASSERT_NE(ZelJsonConstruct(&stats, text.c_str(), ZelAllocatorGetDefault()), nullptr) << text;
        const ZelJson* renderers = ZelJsonObjectGet(&stats, "localRendererStats");
        ASSERT_NE(renderers, nullptr) << text;
        EXPECT_EQ(ZelJsonArrayGetSize(renderers), 1u) << text;
        ZelJsonDestruct(&stats);
    }
    QuiloClientUninitialize();
}

TEST(QuiloEndpointViewTest, AConstructionViewIdNamingNoWindowMakesNoCompositeRenderer)
{
    // The pointer is not null but the id it points to is 0, which names no window. Construction
    // still succeeds, and no renderer is made at all.
    const uint64_t none = 0;
    Endpoint endpoint(&none);
    EXPECT_FALSE(endpoint.Impl()->compositeRendererSet);
    EXPECT_EQ(endpoint.Impl()->localRenderers.begin, endpoint.Impl()->localRenderers.end);
}

TEST(QuiloEndpointViewTest, ACompositeRendererAndDeviceViewsExcludeEachOther)
{
    Endpoint endpoint;
    Device camera("cam");
    const uint64_t window = 0x81, composite = 0x82, none = 0;
    /* A view id naming no window makes no composite renderer, and is not refused. */
    EXPECT_TRUE(QuiloEndpointAssignViewToCompositeRenderer(&endpoint.handle, &none,
                                                           QUILO_LOCALRENDERERVIEWSTYLE_Default, 4));
    EXPECT_FALSE(endpoint.Impl()->compositeRendererSet);
    // With a device view in place the composite renderer is refused, and hiding that view is
    // enough to have it accepted afterwards. The last line of the test checks the opposite
    // direction.
    ASSERT_TRUE(QuiloEndpointAssignViewToLocalCamera(&endpoint.handle, &window, &camera, ZEL_FALSE, ZEL_FALSE));
    EXPECT_FALSE(QuiloEndpointAssignViewToCompositeRenderer(&endpoint.handle, &composite,
                                                            QUILO_LOCALRENDERERVIEWSTYLE_Tiles, 4));
    EXPECT_FALSE(endpoint.Impl()->compositeRendererSet);

    ASSERT_TRUE(QuiloEndpointHideView(&endpoint.handle, &window));
    // Drops the calls of the device view and its hiding, so that the list compared below holds
    // just the two composite assignments.
    LayoutCalls();
    ASSERT_TRUE(QuiloEndpointAssignViewToCompositeRenderer(&endpoint.handle, &composite,
                                                           QUILO_LOCALRENDERERVIEWSTYLE_Tiles, 4));
    EXPECT_TRUE(endpoint.Impl()->compositeRendererSet);
    /* It is selected to be sent; the same view again only changes how many it shows: one tile more
       than participants. */
    ASSERT_TRUE(QuiloEndpointAssignViewToCompositeRenderer(&endpoint.handle, &composite,
                                                           QUILO_LOCALRENDERERVIEWSTYLE_Tiles, 2));
    // 4 participants give 5 streams and 4 sources, then 2 give 3 and 2. AdvancedSelected stands
    // there once, so the second assignment changed the limits of the renderer already there.
    EXPECT_EQ(LayoutCalls(), (std::vector<std::string>{"QuiloLocalRendererSetMaxStreams view 5",
                                                       "QuiloLocalRendererSetMaxDynamicSources view 4",
                                                       "QuiloLocalRendererSetAdvancedSelected view 1",
                                                       "QuiloLocalRendererSetMaxStreams view 3",
                                                       "QuiloLocalRendererSetMaxDynamicSources view 2"}));
    EXPECT_FALSE(QuiloEndpointAssignViewToLocalCamera(&endpoint.handle, &window, &camera, ZEL_FALSE, ZEL_FALSE));
}

/* ---- frame listeners ---- */

struct Heard
{
    // Held by each callback while it writes and by Events() while it takes the list, so that
    // frames may arrive on another thread than the test's.
    std::mutex lock;
    std::vector<std::string> events;
    // Pixels or samples in the order they arrived, joined without any mark between frames. The
    // remote camera callback adds nothing here.
    std::vector<uint8_t> bytes;
};
// The callbacks are plain functions and get no pointer of the test's own, so they find the current
// fixture through this global. They use it without a null check: it is set before the test body
// runs and cleared after it, when the endpoints local to the body are already gone.
Heard* gHeard = nullptr;

// Rebuilds a tightly packed picture from nothing but the offsets, pitches, widths and heights in
// the record. A 96x64 I420 frame adds 6144 + 1536 + 1536 = 9216 bytes, which can be compared
// directly with raw video.
void OnCameraFrame(const QuiloEndpoint*, const QuiloLocalCamera* camera, const QuiloVideoFrame* frame)
{
    std::lock_guard<std::mutex> hold(gHeard->lock);
    gHeard->events.push_back(std::string("camera ") + QuiloFakeObjectName(camera));
    /* The planes as a reader of the record finds them, row by row. */
    const uint8_t* data = QuiloVideoFrameGetData(frame);
    const uint32_t offsets[] = {QuiloVideoFrameGetOffsetY(frame), QuiloVideoFrameGetOffsetCb(frame),
                                QuiloVideoFrameGetOffsetCr(frame)};
    const uint32_t pitches[] = {QuiloVideoFrameGetPitchY(frame), QuiloVideoFrameGetPitchCb(frame),
                                QuiloVideoFrameGetPitchCr(frame)};
    const uint32_t widths[] = {QuiloVideoFrameGetWidthY(frame), QuiloVideoFrameGetWidthCb(frame),
                               QuiloVideoFrameGetWidthCr(frame)};
    const uint32_t heights[] = {QuiloVideoFrameGetHeightY(frame), QuiloVideoFrameGetHeightCb(frame),
                                QuiloVideoFrameGetHeightCr(frame)};
    // A plane the format does not have reports height 0, so its inner loop does not run and
    // nothing is added.
    for (int p = 0; p < 3; ++p)
        for (uint32_t y = 0; y < heights[p]; ++y)
        {
            // Rows lie a pitch apart, but just the width is copied, so padding at the end of a row
            // does not get into the bytes. With offset 0 and pitch 96, row 2 starts at byte 192.
            const uint8_t* row = data + offsets[p] + size_t(y) * pitches[p];
            gHeard->bytes.insert(gHeard->bytes.end(), row, row + widths[p]);
        }
}

void OnRemoteCameraFrame(const QuiloEndpoint*, const QuiloRemoteCamera* camera, const QuiloParticipant*,
                         const QuiloVideoFrame*)
{
    std::lock_guard<std::mutex> hold(gHeard->lock);
    gHeard->events.push_back(std::string("remote camera ") + QuiloFakeObjectName(camera));
}

// Samples have no planes or padding to skip, so the whole buffer is taken, with its length from
// the record.
void OnMicrophoneFrame(const QuiloEndpoint*, const QuiloLocalMicrophone* microphone, const QuiloAudioFrame* frame)
{
    std::lock_guard<std::mutex> hold(gHeard->lock);
    gHeard->events.push_back(std::string("microphone ") + QuiloFakeObjectName(microphone));
    const uint8_t* data = QuiloAudioFrameGetData(frame);
    gHeard->bytes.insert(gHeard->bytes.end(), data, data + QuiloAudioFrameGetSize(frame));
}

// Gives each listener test its own empty Heard and a temporary directory, and points the callbacks
// at it for as long as the test runs.
class QuiloEndpointFrameListenerTest : public ::testing::Test
{
public:
    Heard heard;
    ZelAudioTempDir dir;
    void SetUp() override { gHeard = &heard; }
    void TearDown() override { gHeard = nullptr; }
    // Takes the events and leaves the list empty, so each call gives what was heard since the one
    // before. An empty answer after a play therefore means that this play reached nobody. The
    // collected bytes are left alone.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> hold(heard.lock);
        return std::exchange(heard.events, {});
    }
};

TEST_F(QuiloEndpointFrameListenerTest, ACameraListenerReceivesTheClipThatTheCameraPlays)
{
    const uint32_t width = 96, height = 64, frames = 3;
    const std::string clip =
        ZelAudioRun("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 3 -pix_fmt yuv420p "
            "-f rawvideo - 2>/dev/null");
    // In yuv420p the two colour planes have a quarter of the pixels each, so a frame is 96 * 64 *
    // 3 / 2 = 9216 bytes and the clip is 27648. Without ffmpeg the output is empty, and the size
    // check stops the test there.
    const size_t frameBytes = size_t(width) * height * 3 / 2;
    ASSERT_EQ(clip.size(), frameBytes * frames) << "ffmpeg made no clip";

    Endpoint endpoint;
    Device camera("cam");
    ASSERT_TRUE(QuiloEndpointRegisterLocalCameraFrameListener(&endpoint.handle, &camera, OnCameraFrame, width, height,
                                                              33333333));
    std::vector<std::string> calls = LayoutCalls();
    // The listener works through a renderer of its own, named after the camera. The size and the
    // last number given at registration arrive unchanged in the camera's position there.
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        "QuiloDeviceSetPositionInLocalRenderer localCameraFrameListener_cam cam 0 0 96 64 33333333"),
              calls.end());
    for (uint32_t i = 0; i < frames; ++i)
    {
        ZelVideoFrame frame{};
        // Frame i starts at i * 9216 in the clip, so the last one begins at byte 18432.
        ASSERT_NE(ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, width, height,
                                         reinterpret_cast<const uint8_t*>(clip.data()) + i * frameBytes, frameBytes,
                                         nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        // The result is the number of places the camera plays to: here, the listener's renderer
        // alone.
        EXPECT_EQ(QuiloFakeDevicePlay(&camera, &frame), 1u);
        ZelVideoFrameDestruct(&frame);
    }
    EXPECT_EQ(Events(), std::vector<std::string>(frames, "camera cam"));
    // The listener's bytes over all three frames must equal the clip, which covers the order of
    // the frames as well as the plane layout within each one.
    EXPECT_TRUE(heard.bytes == std::vector<uint8_t>(clip.begin(), clip.end()));

    /* Unregistered: the camera is out of the renderer and nothing more arrives. */
    ASSERT_TRUE(QuiloEndpointUnregisterLocalCameraFrameListener(&endpoint.handle, &camera));
    EXPECT_EQ(QuiloFakeDevicePlaysTo(&camera), 0u);
    EXPECT_EQ(endpoint.Impl()->videoFrameListeners.begin, endpoint.Impl()->videoFrameListeners.end);
    // Unregistering a camera that has no listener any more is not an error and answers true.
    EXPECT_TRUE(QuiloEndpointUnregisterLocalCameraFrameListener(&endpoint.handle, &camera));
}

TEST_F(QuiloEndpointFrameListenerTest, ARemovedDeviceStopsItsFramesAndRegisteringAgainReusesTheRenderer)
{
    Endpoint endpoint;
    Device remote("rcam");
    ZelVideoFrame frame = MakeVideoFrame(ZEL_MEDIAFORMAT_I420, 16, 16);
    ASSERT_TRUE(
        QuiloEndpointRegisterRemoteCameraFrameListener(&endpoint.handle, &remote, OnRemoteCameraFrame, 16, 16, 1));
    QuiloFakeDevicePlay(&remote, &frame);
    EXPECT_EQ(Events(), std::vector<std::string>{"remote camera rcam"});
    LayoutCalls();

    /* The device goes: the listener stays registered but hears nothing. */
    QuiloEndpointOnRemoteCameraRemoved_(&endpoint.handle, &remote, nullptr, nullptr, nullptr, nullptr);
    // The device has been taken out of the renderer, so playing reaches nothing, although the list
    // below still holds the listener.
    EXPECT_EQ(QuiloFakeDevicePlaysTo(&remote), 0u);
    EXPECT_EQ(QuiloFakeDevicePlay(&remote, &frame), 0u);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(endpoint.Impl()->videoFrameListeners.end - endpoint.Impl()->videoFrameListeners.begin, 1);

    /* Registered again for the same device id: the same renderer, no new one built. */
    LayoutCalls();
    // Registering again puts the device back into the renderer that was kept. The list stays at
    // one entry, and frames are heard again.
    ASSERT_TRUE(
        QuiloEndpointRegisterRemoteCameraFrameListener(&endpoint.handle, &remote, OnRemoteCameraFrame, 16, 16, 1));
    for (const std::string& line : LayoutCalls())
        EXPECT_EQ(line.find("ConstructVirtual"), std::string::npos) << line;
    EXPECT_EQ(endpoint.Impl()->videoFrameListeners.end - endpoint.Impl()->videoFrameListeners.begin, 1);
    QuiloFakeDevicePlay(&remote, &frame);
    EXPECT_EQ(Events(), std::vector<std::string>{"remote camera rcam"});
    ZelVideoFrameDestruct(&frame);
    /* Left registered: the endpoint's destruction takes the device out and lets the renderer go. */
}

TEST_F(QuiloEndpointFrameListenerTest, AFrameOfAKindTheListenerDoesNotTakeCallsNothing)
{
    Endpoint endpoint;
    Device camera("cam");
    ZelVideoFrame frame = MakeVideoFrame(ZEL_MEDIAFORMAT_I420, 16, 16);
    ASSERT_TRUE(QuiloEndpointRegisterLocalCameraFrameListener(&endpoint.handle, &camera, OnCameraFrame, 16, 16, 1));
    // Points into the endpoint's own list, so it is good just as long as that list does not
    // change. The test calls the frame handler on it directly, because a fake camera would play as
    // a camera and could not show a device of the wrong kind.
    QuiloLocalRenderer* renderer = endpoint.Impl()->videoFrameListeners.begin;
    QuiloDevice microphone;
    // Built from the same fake object as the camera device further down. The two differ just in
    // the function that wraps them, so the kind of the device alone makes the difference.
    ASSERT_NE(QuiloDeviceConstructFromLocalMicrophone(&microphone, &camera, ZelAllocatorGetDefault()), nullptr);
    QuiloEndpointOnCustomLayoutVideoFrame_(renderer, nullptr, &microphone, nullptr, 0, &frame);
    EXPECT_TRUE(Events().empty());
    /* Without an endpoint property, nothing either. */
    QuiloDevice asCamera;
    ASSERT_NE(QuiloDeviceConstructFromLocalCamera(&asCamera, &camera, ZelAllocatorGetDefault()), nullptr);
    // The device passed next is of the right kind, so the missing endpoint is what keeps the
    // callback from being called.
    QuiloEndpointCustomLayoutClearEndpoint_(renderer);
    QuiloEndpointOnCustomLayoutVideoFrame_(renderer, nullptr, &asCamera, nullptr, 0, &frame);
    EXPECT_TRUE(Events().empty());
    ZelSharedPtrDestruct(&microphone);
    ZelSharedPtrDestruct(&asCamera);
    ZelVideoFrameDestruct(&frame);
}

TEST_F(QuiloEndpointFrameListenerTest, AMicrophoneListenerReceivesTheSamplesOfAWaveFile)
{
    const std::string wav = dir.File("tone.wav");
    ZelAudioRun("sox -n -r 16000 -c 1 -b 16 -e signed-integer '" + wav + "' synth 0.1 sine 440 2>/dev/null");
    // Has sox turn the file back into bare samples, without the header, so the listener's bytes
    // are compared with what the file really holds and not with a computed tone. 0.1 s at 16000 Hz
    // is 1600 samples of 2 bytes, 3200 bytes in all.
    const std::string raw = ZelAudioRun("sox '" + wav + "' -t raw - 2>/dev/null");
    ASSERT_EQ(raw.size(), 1600u * 2) << "sox made no file";

    Endpoint endpoint;
    Device microphone("mic");
    ASSERT_TRUE(QuiloEndpointRegisterLocalMicrophoneFrameListener(&endpoint.handle, &microphone, OnMicrophoneFrame));
    ZelString name;
    ZelStringConstructCStr(&name, wav.c_str(), ZelAllocatorGetDefault());
    ZelAudioWaveFileReader reader;
    ASSERT_NE(ZelAudioWaveFileReaderConstruct(&reader, &name, 20, ZelAllocatorGetDefault()), nullptr);
    // Starts as true so that the first packet is read. The reader clears it along with the last
    // packet, which still has to be played, so the flag is tested at the top of the next round and
    // not right after the fill.
    ZelBool more = ZEL_TRUE;
    size_t frames = 0;
    while (more)
    {
        ZelAudioFrame frame{};
        ASSERT_NE(ZelAudioFrameConstructDefault(&frame, ZelAllocatorGetDefault()), nullptr);
        // Gives the empty frame the reader's format and room for one packet before the reader
        // fills it.
        ASSERT_EQ(ZelAudioFrameReconstruct(&frame, ZelAudioWaveFileReaderGetFormat(&reader),
                                           ZelAudioWaveFileReaderGetSamplesPerPacket(&reader), 16000, 1) !=
                      ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED,
                  true);
        ASSERT_TRUE(ZelAudioWaveFileReaderFillAudioFrame(&reader, &frame, &more));
        EXPECT_EQ(QuiloFakeDevicePlay(&microphone, &frame), 1u);
        ZelAudioFrameDestruct(&frame);
        ++frames;
    }
    ZelAudioWaveFileReaderDestruct(&reader);
    ZelStringDestruct(&name);
    // 1600 samples in packets of 20 ms, 320 samples each, make 5 frames.
    EXPECT_EQ(frames, 5u);
    EXPECT_EQ(Events(), std::vector<std::string>(frames, "microphone mic"));
    EXPECT_TRUE(heard.bytes == std::vector<uint8_t>(raw.begin(), raw.end()));

    /* The microphone goes away: the speaker stays, silent. */
    QuiloEndpointDeviceManagerLocalMicrophoneEvent(&endpoint.handle, &microphone, QUILO_DEVICESTATE_Removed);
    EXPECT_EQ(QuiloFakeDevicePlaysTo(&microphone), 0u);
    EXPECT_EQ(endpoint.Impl()->audioFrameListeners.end - endpoint.Impl()->audioFrameListeners.begin, 1);
    EXPECT_TRUE(QuiloEndpointUnregisterLocalMicrophoneFrameListener(&endpoint.handle, &microphone));
    EXPECT_EQ(endpoint.Impl()->audioFrameListeners.begin, endpoint.Impl()->audioFrameListeners.end);
}

} // namespace QUILO_UNITY_ID
} // namespace
