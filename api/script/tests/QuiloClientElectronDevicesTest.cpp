/*
 * Checks the script's camera and microphone requests by sending them as query strings and
 * comparing the JSON replies. The fixture has an endpoint built by request, fetches it through the
 * binding, builds virtual devices on the native side and registers them, so that the identities in
 * cs, ms and rs can be spliced into requests. The tests hand tables of requests and replies to
 * Run_, which sends them in order, and later rows may read what earlier ones set. Teardown returns
 * the script's device references before the native handles, and the endpoint's script reference
 * last, then expects the binding to hold no object.
 */
#include "api/script/tests/ScriptHost.h"
#include "api/include/quilo/QuiloLocalMicrophone.h"
#include "api/renderers/QuiloLocalRenderer.h"

#include <stdlib.h>

namespace
{
namespace QUILO_UNITY_ID
{

using scripthost::Request;

std::string N_(uint64_t id)
{
    return std::to_string(id);
}

// Reports success and delivers no audio, so the virtual microphone can start with nothing behind
// it.
ZelBool MicrophoneStartNothing_(const QuiloLocalMicrophone*, uint32_t, uint32_t, uint32_t, int64_t, void*)
{
    return ZEL_TRUE;
}
void MicrophoneStopNothing_(const QuiloLocalMicrophone*, void*) {}

// Answers 7 for each stream, so two streams would share the number. CameraInARenderer adds the
// camera to this renderer just once, so one number is enough.
uint32_t AddStream_(const QuiloLocalRenderer*, const QuiloParticipant*, const QuiloDevice*, void*)
{
    return 7;
}

/* A script-built endpoint with a virtual camera, a virtual microphone and a virtual renderer in the
   registry, as their events would leave them. */
class QuiloClientElectronDevicesTest : public ::testing::Test
{
protected:
    // The identity the script knows the endpoint by. It stays 0 when SetUp fails before the reply
    // is parsed.
    uint64_t e = 0;
    // The empty braces leave the object pointers null until construction. googletest calls
    // TearDown even after a fatal failure in SetUp, and the null tests there skip what was not
    // built.
    QuiloEndpoint endpoint{};
    QuiloLocalCamera camera{};
    QuiloLocalMicrophone microphone{};
    QuiloLocalRenderer renderer{};
    std::string cs, ms, rs;

    void SetUp() override
    {
        ASSERT_TRUE(QuiloClientElectronInitialize());
        std::string reply = Request("x/QuiloEndpointConstruct?consoleLogFilter=error");
        const std::string key = "\"QuiloEndpoint\":{\"objId\":";
        size_t at = reply.find(key);
        // Has to stop here on a missing key: npos plus the key's 25 characters would wrap round to
        // offset 24, and the number would be read from an unrelated place in the reply.
        ASSERT_NE(at, std::string::npos) << reply;
        e = strtoull(reply.c_str() + at + key.size(), nullptr, 10);
        scripthost::Binding b;
        // Gives the fixture a handle of its own beside the script's reference, which is why
        // TearDown destructs the endpoint natively and by request. The devices below are built on
        // this handle, so it comes first.
        ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&b.handle, e, QUILO_OBJTYPE_Endpoint, &endpoint));
        ASSERT_TRUE(scripthost::MakeVirtualCamera(&camera, &endpoint));
        ASSERT_NE(QuiloLocalMicrophoneConstructVirtual(&microphone, &endpoint, "m-id", "Mic", MicrophoneStartNothing_,
                                                       MicrophoneStopNothing_, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        // The braces zero the whole structure, and addStream is the one callback filled in.
        QuiloLocalRendererHostCallbacks callbacks{};
        callbacks.addStream = AddStream_;
        ASSERT_NE(QuiloLocalRendererConstructVirtual(&renderer, "r-id", "Renderer", &callbacks, nullptr,
                                                     ZelAllocatorGetDefault()),
                  nullptr);
        // Registration gives the script one reference to each device, apart from the handle the
        // fixture keeps. The returned text is the identity as it goes into a query.
        cs = scripthost::RegisterObject(&b, &camera, QUILO_OBJTYPE_LocalCamera);
        ms = scripthost::RegisterObject(&b, &microphone, QUILO_OBJTYPE_LocalMicrophone);
        rs = scripthost::RegisterObject(&b, &renderer, QUILO_OBJTYPE_LocalRenderer);
    }
    void TearDown() override
    {
        /* The script's references go back through its own requests. */
        Request("x/QuiloLocalCameraDestruct?obj=" + cs);
        Request("x/QuiloLocalMicrophoneDestruct?obj=" + ms);
        {
            // The renderer's reference is handed back through the binding directly, not by a
            // request. The inner scope ends this Binding before the native handles go.
            scripthost::Binding b;
            QuiloClientElectronBindingReleaseObject_(&b.handle, strtoull(rs.c_str(), nullptr, 10),
                                                     QUILO_OBJTYPE_LocalRenderer);
        }
        if (renderer.object != nullptr)
            QuiloLocalRendererDestruct(&renderer);
        if (microphone.object != nullptr)
            QuiloLocalMicrophoneDestruct(&microphone);
        if (camera.object != nullptr)
            ZelSharedPtrDestruct(&camera);
        if (endpoint.object != nullptr)
            QuiloEndpointDestruct(&endpoint);
        // Comes after the devices, since the camera and the microphone were built on this
        // endpoint.
        Request("x/QuiloEndpointDestruct?obj=" + N_(e));
        {
            // The count must be read while the binding is still started, so this stands before the
            // uninitialize call.
            scripthost::Binding b;
            EXPECT_EQ(b.Objects(), 0u) << "every reference went back";
        }
        QuiloClientElectronUninitialize();
    }
    struct Case
    {
        std::string request;
        std::string reply; /* exact, or a part when it starts with "~" */
    };
    // Sends the rows strictly in order. A mismatch is recorded with its request and the remaining
    // rows still run. An expected reply of "~\"retValue\":" loses its first character and passes
    // if the rest occurs anywhere in the reply.
    static void Run_(const std::vector<Case>& cases)
    {
        for (const Case& r : cases)
        {
            std::string reply = Request(r.request);
            if (!r.reply.empty() && r.reply[0] == '~')
                EXPECT_NE(reply.find(r.reply.substr(1)), std::string::npos) << r.request << " -> " << reply;
            else
                EXPECT_EQ(reply, r.reply) << r.request;
        }
    }
};

const std::string kOk_ = "{\"result\":\"ok\"}";
const std::string kTrue_ = "{\"result\":\"ok\",\"data\":{\"retValue\":true}}";
// The reply when an identity resolves to no object of the wanted type, whether it is 0, belongs to
// another kind or was sent under the wrong parameter name.
const std::string kNull_ = "{\"result\":\"fail\",\"data\":{\"retValue\":null}}";

// The text goes in without JSON escaping, so it must hold no quote, backslash or control
// character.
std::string Text_(const std::string& text)
{
    return "{\"result\":\"ok\",\"data\":{\"retValue\":\"" + text + "\"}}";
}

TEST_F(QuiloClientElectronDevicesTest, CameraRequests)
{
    const std::string c = "?c=" + cs;
    // Left open after the common prefix: a row appends "Low\"}}" to close the string, the data and
    // the reply. A name that is not recognised still gets a true reply, but the next read shows
    // High instead of the Low set earlier.
    const std::string profile = "{\"result\":\"ok\",\"data\":{\"retValue\":\"QUILO_LOCALCAMERATRADEOFFPROFILE_";
    Run_({
        {"x/QuiloLocalCameraGetId" + c, Text_("v-id")},
        {"x/QuiloLocalCameraGetName" + c, Text_("Virtual")},
        {"x/QuiloLocalCameraGetPosition" + c, Text_("QUILO_LOCALCAMERAPOSITION_Front")},
        /* Profile names: any letter case; a name that merely starts like one is no name. */
        {"x/QuiloLocalCameraSetFramerateTradeOffProfile" + c + "&profile=quilo_localcameratradeoffprofile_low", kTrue_},
        {"x/QuiloLocalCameraGetFramerateTradeOffProfile" + c, profile + "Low\"}}"},
        {"x/QuiloLocalCameraSetFramerateTradeOffProfile" + c + "&profile=QUILO_LOCALCAMERATRADEOFFPROFILE_Lowest", kTrue_},
        {"x/QuiloLocalCameraGetFramerateTradeOffProfile" + c, profile + "High\"}}"},
        {"x/QuiloLocalCameraSetResolutionTradeOffProfile" + c + "&profile=QUILO_LOCALCAMERATRADEOFFPROFILE_Medium", kTrue_},
        {"x/QuiloLocalCameraGetResolutionTradeOffProfile" + c, profile + "Medium\"}}"},
        {"x/QuiloLocalCameraSetPreviewLabel" + c + "&previewLabel=Front%20door", kTrue_},
        {"x/QuiloLocalCameraGetPreviewLabel" + c, Text_("Front door")},
        {"x/QuiloLocalCameraResume" + c, kOk_},
        {"x/QuiloLocalCameraIsPaused" + c, "{\"result\":\"ok\",\"data\":{\"retValue\":false}}"},
        {"x/QuiloLocalCameraSetControlDigital" + c + "&digital=true", kOk_},
        {"x/QuiloLocalCameraIsControlDigital" + c, kTrue_},
        {"x/QuiloLocalCameraSetMaxBitRate" + c + "&bitRate=-1", kOk_},
        /* No camera under that identity, or one of another kind. */
        {"x/QuiloLocalCameraGetId?c=0", kNull_},
        {"x/QuiloLocalCameraGetId?c=" + ms, kNull_},
        {"x/QuiloLocalCameraDestruct?obj=" + ms, kOk_},
    });
    // The last row above replies ok although the identity belongs to a microphone, so the reply
    // alone can't show that nothing was released. The reference count can.
    scripthost::Binding b;
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, strtoull(ms.c_str(), nullptr, 10),
                                                          QUILO_OBJTYPE_LocalMicrophone),
              1u)
        << "a camera destruct releases no microphone";
}

/* The camera's own list comes back whatever the script starts with; a list the script gives is read
   record by record. */
TEST_F(QuiloClientElectronDevicesTest, CameraCapabilities)
{
    const std::string c = "?c=" + cs;
    const std::string own = "\"height\":480";
    // Decoded, the four starts are an empty capability list, no text at all, text that is not
    // JSON, and a list with one 320 by 180 entry.
    for (const char* start : {"%7B%22capabilities%22%3A%5B%5D%7D", "", "not%20json",
                              "%7B%22capabilities%22%3A%5B%7B%22width%22%3A320%2C%22height%22%3A180%7D%5D%7D"})
    {
        std::string reply = Request("x/QuiloLocalCameraGetVideoCapabilities" + c + "&capabilities=" + start);
        // rfind with position 0 can match at the very start only, so this is a prefix test.
        EXPECT_EQ(reply.rfind("{\"result\":\"ok\",\"data\":{", 0), 0u) << reply;
        EXPECT_NE(reply.find("\"retValue\":true"), std::string::npos) << reply;
        EXPECT_NE(reply.find(own), std::string::npos) << start << " -> " << reply;
        EXPECT_EQ(reply.find("\"height\":180"), std::string::npos) << start << " -> " << reply;
        // Searching from one character past the first match finds a second height if there is one.
        EXPECT_EQ(reply.find("\"height\"", reply.find(own) + 1), std::string::npos) << "one capability: " << reply;
    }
    /* What the camera offers: its own format, read back from its JSON form. */
    std::string list = Request("x/QuiloLocalCameraGetVideoCapabilities" + c);
    // The last closing bracket is taken because a capability can hold arrays of its own, such as
    // its formats; the first closing bracket would cut the list short.
    size_t open = list.find('['), close = list.rfind(']');
    ASSERT_NE(open, std::string::npos);
    const std::string doc = "{\"capabilities\":" + list.substr(open, close - open + 1) + "}";
    std::string escaped;
    for (char ch : doc)
    {
        // Room for the percent sign, two digits and the terminator.
        char hex[4];
        // Every byte is escaped, letters too, so no character of the JSON can end the parameter
        // early: '{' becomes %7B. The unsigned cast keeps bytes from 0x80 up at two digits.
        snprintf(hex, sizeof(hex), "%%%02X", (unsigned char)ch);
        escaped += hex;
    }
    // The replies show that the constraints are accepted, not which format the camera then
    // chooses.
    Run_({
        {"x/QuiloLocalCameraSetCapabilitiesConstraint" + c + "&temporalSpatialTradeOff=50&capabilities=" + escaped, kTrue_},
        {"x/QuiloLocalCameraSetConstraints" + c +
             "&minWidth=160&minHeight=90&maxWidth=1280&maxHeight=720&maxFrameInterval=100000000"
             "&minFrameInterval=33333333&aspectRatioWidth=16&aspectRatioHeight=9&temporalSpatialTradeOff=50&capabilities=" +
             escaped,
         kTrue_},
        {"x/QuiloLocalCameraSetBoundsConstraint" + c +
             "&minWidth=160&minHeight=90&maxWidth=1280&maxHeight=720&maxFrameInterval=100000000"
             "&minFrameInterval=33333333&aspectRatioWidth=16&aspectRatioHeight=9&temporalSpatialTradeOff=50",
         kTrue_},
        {"x/QuiloLocalCameraSetAspectRatioConstraint" + c + "&aspectRatioWidth=4&aspectRatioHeight=3", kTrue_},
    });
}

TEST_F(QuiloClientElectronDevicesTest, CameraInARenderer)
{
    // The add row has to come before the removal, which expects a stream to be there. The position
    // row matches in part and so leaves its value open.
    const std::string c = "?c=" + cs + "&localRenderer=" + rs;
    /* A virtual renderer's streams have no scene stream to name, so the camera reports it not shown
       (0) though the stream is there to remove. */
    Run_({
        {"x/QuiloLocalCameraAddToLocalRenderer" + c, "{\"result\":\"ok\",\"data\":{\"retValue\":0}}"},
        {"x/QuiloLocalCameraSetPositionInLocalRenderer" + c + "&x=-10&y=20&width=320&height=180&frameInterval=33333333",
         "~\"retValue\":"},
        {"x/QuiloLocalCameraRemoveFromLocalRenderer" + c, kTrue_},
        /* A renderer of the wrong kind names none. */
        {"x/QuiloLocalCameraAddToLocalRenderer?c=" + cs + "&localRenderer=" + cs, kNull_},
    });
}

TEST_F(QuiloClientElectronDevicesTest, MicrophoneRequests)
{
    const std::string m = "?m=" + ms;
    // The signal type is read before the setter rows, so Voice is the microphone's initial value
    // and not one a row has left behind.
    const std::string signal = "{\"result\":\"ok\",\"data\":{\"retValue\":\"QUILO_DEVICEAUDIOSIGNALTYPE_";
    Run_({
        {"x/QuiloLocalMicrophoneGetId" + m, Text_("m-id")},
        {"x/QuiloLocalMicrophoneGetName" + m, Text_("Mic")},
        {"x/QuiloLocalMicrophoneGetSignalType" + m, signal + "Voice\"}}"},
        /* A virtual microphone's signal type is its source's: the setter is only heard. */
        {"x/QuiloLocalMicrophoneSetSignalType" + m + "&signalType=quilo_deviceaudiosignaltype_unprocessed", kTrue_},
        {"x/QuiloLocalMicrophoneSetSignalType" + m + "&signalType=Unprocessed", kTrue_},
        /* A virtual microphone has no volume: the number is still a number. */
        {"x/QuiloLocalMicrophoneGetVolume" + m, "{\"result\":\"ok\",\"data\":{\"retValue\":0}}"},
        {"x/QuiloLocalMicrophoneSetVolume" + m + "&volumePercent=50", kOk_},
        {"x/QuiloLocalMicrophonePause" + m, kOk_},
        {"x/QuiloLocalMicrophoneResume" + m, kOk_},
        {"x/QuiloLocalMicrophonePlayTone" + m + "&dtmfTone=12", kOk_},
        {"x/QuiloLocalMicrophonePlayTone" + m + "&dtmfTone=", kOk_},
        {"x/QuiloLocalMicrophoneIsDebugRecordingEnabled" + m, "{\"result\":\"ok\",\"data\":{\"retValue\":false}}"},
        /* The dialog requests read "microphone", not "m". */
        {"x/QuiloLocalMicrophoneHideDebugDialog" + m, kNull_},
        {"x/QuiloLocalMicrophoneHideDebugDialog?microphone=" + ms, kOk_},
        {"x/QuiloLocalMicrophoneGetId?m=" + cs, kNull_},
        {"x/QuiloLocalMicrophoneDestruct?obj=0", kOk_},
    });
}

} // namespace QUILO_UNITY_ID
} // namespace
