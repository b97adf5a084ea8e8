/*
 * Sends script requests about remote devices as URL text and compares the JSON replies. The
 * fixture builds the devices and a virtual renderer natively, registers them in the binding and
 * keeps the identifiers as text, which the tests splice into their queries. One test reads plain
 * properties and tries identifiers under the wrong kind; the other places, adds and removes
 * streams in the renderer. Teardown hands the registry's references back first, checks that none
 * are left, and then drops the native handles.
 */
#include "api/script/tests/ScriptHost.h"
#include "api/QuiloParticipant.h"
#include "api/devices/tests/QuiloRemoteDeviceFixture.h"
#include "api/include/quilo/QuiloRemoteCamera.h"
#include "api/include/quilo/QuiloRemoteMicrophone.h"
#include "api/include/quilo/QuiloRemoteWindowShare.h"
#include "api/renderers/QuiloLocalRenderer.h"

#include <stdlib.h>

namespace
{
namespace QUILO_UNITY_ID
{

using scripthost::Request;

// The virtual renderer's addStream callback, with one fixed answer whatever the stream. The add
// requests in RendererParameters still expect 0, so a 7 in a reply would mean that this number had
// reached the script as the stream's identifier.
uint32_t AddStream_(const QuiloLocalRenderer*, const QuiloParticipant*, const QuiloDevice*, void*)
{
    return 7;
}

/* A remote camera, microphone and window share of one participant, and a virtual renderer, in the
   registry as the participant events would leave them. */
class QuiloClientElectronRemoteDevicesTest : public ::testing::Test
{
protected:
    // Makes the sources the devices are built on, so no endpoint, login or room is needed here.
    QuiloRemoteDeviceWorld world;
    QuiloParticipant participant{}; /* empty */
    QuiloRemoteCamera camera{};
    QuiloRemoteMicrophone microphone{};
    QuiloRemoteWindowShare share{};
    QuiloLocalRenderer renderer{};
    // Registry identifiers in decimal text: camera, microphone, window share and renderer. As text
    // they go straight into a query; teardown and the reference check turn them back with
    // strtoull.
    std::string cs, ms, ws, rs;

    // Builds sources, then devices, then the renderer, and registers them last, so an identifier
    // exists only for an object that was constructed. An ASSERT that fails leaves this method at
    // once, with the later handles still empty and the later strings blank.
    void SetUp() override
    {
        ASSERT_TRUE(QuiloClientElectronInitialize());
        ZelAllocator* a = ZelAllocatorGetDefault();
        /* No public participant stands behind them: that takes a room, and the requests need none. */
        ZelRemoteSource video, audio, application;
        ASSERT_NE(world.MakeSource(&video, 2, "cam", "Camera"), nullptr);
        ASSERT_NE(world.MakeSource(&audio, 1, "mic", "Microphone"), nullptr);
        ASSERT_NE(world.MakeSource(&application, 3, "win", "Window"), nullptr);
        ASSERT_NE(QuiloRemoteCameraConstruct(&camera, &video, &participant, a), nullptr);
        // The microphone takes the participant before its source, while the camera and the share
        // take the source first.
        ASSERT_NE(QuiloRemoteMicrophoneConstruct(&microphone, &participant, &audio, a), nullptr);
        ASSERT_NE(QuiloRemoteWindowShareConstruct(&share, &application, &participant, a), nullptr);
        // The sources were needed only to construct the devices, so the local handles are released
        // here and not in teardown.
        for (ZelRemoteSource* s : {&video, &audio, &application})
            ZelSharedPtrDestruct(s);
        QuiloLocalRendererHostCallbacks callbacks{};
        callbacks.addStream = AddStream_;
        ASSERT_NE(QuiloLocalRendererConstructVirtual(&renderer, "r-id", "Renderer", &callbacks, nullptr, a), nullptr);
        scripthost::Binding b;
        cs = scripthost::RegisterObject(&b, &camera, QUILO_OBJTYPE_RemoteCamera);
        ms = scripthost::RegisterObject(&b, &microphone, QUILO_OBJTYPE_RemoteMicrophone);
        ws = scripthost::RegisterObject(&b, &share, QUILO_OBJTYPE_RemoteWindowShare);
        rs = scripthost::RegisterObject(&b, &renderer, QUILO_OBJTYPE_LocalRenderer);
    }
    // The devices go back through their destruct requests and the renderer through a direct
    // release on the binding. The count of 0 is taken while the native handles still exist, so it
    // covers the registry's references and not the fixture's. GoogleTest runs this even when SetUp
    // failed, hence the null checks on the handles.
    void TearDown() override
    {
        Request("x/QuiloRemoteCameraDestruct?obj=" + cs);
        Request("x/QuiloRemoteMicrophoneDestruct?obj=" + ms);
        Request("x/QuiloRemoteWindowShareDestruct?obj=" + ws);
        {
            // The inner block ends this binding's life before QuiloClientElectronUninitialize
            // runs.
            scripthost::Binding b;
            QuiloClientElectronBindingReleaseObject_(&b.handle, strtoull(rs.c_str(), nullptr, 10),
                                                     QUILO_OBJTYPE_LocalRenderer);
            EXPECT_EQ(b.Objects(), 0u) << "every reference went back";
        }
        if (renderer.object != nullptr)
            QuiloLocalRendererDestruct(&renderer);
        for (ZelSharedPtr* h : {&share, &microphone, &camera})
            if (h->object != nullptr)
                ZelSharedPtrDestruct(h);
        QuiloClientElectronUninitialize();
    }
};

const std::string kTrue_ = "{\"result\":\"ok\",\"data\":{\"retValue\":true}}";
// The reply when a request finds no object: the identifier belongs to another kind, or the
// parameter that should carry it has another name.
const std::string kNull_ = "{\"result\":\"fail\",\"data\":{\"retValue\":null}}";

// Wraps the text unescaped, so it suits only values without quotes or backslashes, such as "cam",
// which gives "retValue":"cam".
std::string Text_(const std::string& text)
{
    return "{\"result\":\"ok\",\"data\":{\"retValue\":\"" + text + "\"}}";
}

TEST_F(QuiloClientElectronRemoteDevicesTest, Getters)
{
    // The strings are built at run time because the identifiers differ from run to run. Getters
    // given a foreign identifier fail with null, whereas the destruct requests answer ok even for
    // a foreign identifier or 0.
    struct Case
    {
        std::string request, reply;
    } cases[] = {
        {"x/QuiloRemoteCameraGetId?c=" + cs, Text_("cam")},
        {"x/QuiloRemoteCameraGetName?c=" + cs, Text_("Camera")},
        {"x/QuiloRemoteCameraIsControllable?c=" + cs, "{\"result\":\"ok\",\"data\":{\"retValue\":false}}"},
        {"x/QuiloRemoteMicrophoneGetId?m=" + ms, Text_("mic")},
        {"x/QuiloRemoteMicrophoneGetName?m=" + ms, Text_("Microphone")},
        {"x/QuiloRemoteMicrophoneGetSignalType?m=" + ms, Text_("QUILO_DEVICEAUDIOSIGNALTYPE_Voice")},
        {"x/QuiloRemoteWindowShareGetId?w=" + ws, Text_("win")},
        {"x/QuiloRemoteWindowShareGetName?w=" + ws, Text_("Window")},
        /* Each kind is looked up under its own code only. */
        {"x/QuiloRemoteCameraGetId?c=" + ms, kNull_},
        {"x/QuiloRemoteMicrophoneGetId?m=" + cs, kNull_},
        {"x/QuiloRemoteSpeakerGetId?s=" + cs, kNull_},
        {"x/QuiloRemoteRendererGetName?r=" + cs, kNull_},
        {"x/QuiloRemoteSpeakerDestruct?obj=" + cs, "{\"result\":\"ok\"}"},
        {"x/QuiloRemoteRendererDestruct?obj=0", "{\"result\":\"ok\"}"},
    };
    for (const Case& r : cases)
        EXPECT_EQ(Request(r.request), r.reply) << r.request;
    scripthost::Binding b;
    // The table sent the camera's identifier to the speaker's destruct, which answered ok. Only
    // the count can tell that nothing was released: it must still be the 1 from registration.
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, strtoull(cs.c_str(), nullptr, 10),
                                                          QUILO_OBJTYPE_RemoteCamera),
              1u)
        << "a speaker's destruct releases no camera";
}

/* A virtual renderer's streams name no scene stream, so every identifier here is 0; what is checked is
   which parameters carry the renderer and that each request reaches its call. */
TEST_F(QuiloClientElectronRemoteDevicesTest, RendererParameters)
{
    const std::string zero = "{\"result\":\"ok\",\"data\":{\"retValue\":0}}";
    // One placement shared by the three position requests, with a negative x so that a signed
    // value passes through the query as well.
    const std::string place = "&x=-4&y=8&width=320&height=180&frameInterval=33333333";
    const std::string c = "?c=" + cs, w = "?w=" + ws;
    struct Case
    {
        std::string request, reply; /* a reply starting with "~" is a part */
    } cases[] = {
        /* Placed before they are shown: placing a shown remote stream takes the device layer's locks in
           the other order than showing it (a ThreadSanitizer lock-order report of that layer). */
        {"x/QuiloRemoteCameraSetPositionInLocalRenderer" + c + "&localRenderer=" + rs + place, "~{\"result\":\"ok\",\"data\":{\"retValue\":"},
        {"x/QuiloRemoteWindowShareSetPositionInLocalRenderer" + w + "&renderer=" + rs + place, kNull_},
        {"x/QuiloRemoteWindowShareSetPositionInLocalRenderer" + w + "&localRenderer=" + rs + place, "~{\"result\":\"ok\",\"data\":{\"retValue\":"},
        {"x/QuiloRemoteCameraAddToLocalRenderer" + c + "&localRenderer=" + rs + "&mode=quilo_remotecameramode_static", zero},
        {"x/QuiloRemoteCameraAddToLocalRenderer" + c + "&renderer=" + rs, kNull_},
        {"x/QuiloRemoteCameraGetLocalRenderingStreamId" + c + "&index=1", zero},
        {"x/QuiloRemoteCameraGetLocalRenderingStreamId" + c + "&index=-1", zero},
        {"x/QuiloRemoteCameraRemoveFromLocalRenderer" + c + "&localRenderer=" + rs, kTrue_},
        /* Adding and removing a window share read "renderer"; placing it reads "localRenderer". */
        {"x/QuiloRemoteWindowShareAddToLocalRenderer" + w + "&localRenderer=" + rs, kNull_},
        {"x/QuiloRemoteWindowShareAddToLocalRenderer" + w + "&renderer=" + rs, zero},
        {"x/QuiloRemoteWindowShareRemoveFromLocalRenderer" + w + "&localRenderer=" + rs, kNull_},
        {"x/QuiloRemoteWindowShareRemoveFromLocalRenderer" + w + "&renderer=" + rs, "~{\"result\":\"ok\",\"data\":{\"retValue\":"},
    };
    // The rows run in order on the same objects and depend on it: a stream is placed, then added,
    // then removed.
    for (const Case& r : cases)
    {
        std::string reply = Request(r.request);
        // With a start position of 0, rfind can match only at index 0, so this tests a prefix. A
        // row "~{"result":"ok" accepts a reply that begins with {"result":"ok" and leaves the rest
        // open, here whether the call returned true or false.
        if (r.reply[0] == '~')
            EXPECT_EQ(reply.rfind(r.reply.substr(1), 0), 0u) << r.request << " -> " << reply;
        else
            EXPECT_EQ(reply, r.reply) << r.request;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
