#include "api/QuiloConnector.h"
#include "api/QuiloConnectorForwarding.h"
#include "tests/fakes/QuiloDeviceFakes.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* ---- a recording endpoint: each call as "<name> <arguments>" ---- */

std::mutex gLock;
std::vector<std::string> gCalls;
const void* gEndpointObject = nullptr;
const void* gView = nullptr;
ZelBool gResult = ZEL_TRUE;
QuiloEndpointTradeOffProfile gProfile = QUILO_ENDPOINTTRADEOFFPROFILE_Medium;

template <typename T>
std::string Arg(T value)
{
    if constexpr (std::is_pointer_v<T>)
    {
        using P = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_function_v<P>)
            return value != nullptr ? "fn" : "NULL";
        else if constexpr (std::is_same_v<P, ZelSharedPtr>)
        {
            if (value == nullptr || value->object == nullptr)
                return "NULL";
            return value->object == gEndpointObject ? "endpoint" : QuiloFakeObjectName(value);
        }
        else if constexpr (std::is_same_v<P, QuiloRoom>)
            return "room";
        else if constexpr (std::is_same_v<P, char>)
            return value == nullptr ? "NULL" : std::string("'") + value + "'";
        else
            return value == nullptr ? "NULL" : value == gView ? "view" : "other view";
    }
    else if constexpr (std::is_floating_point_v<T>)
    {
        char text[32];
        snprintf(text, sizeof(text), "%g", value);
        return text;
    }
    else
        return std::to_string(static_cast<long long>(value));
}

template <typename F>
struct Recorder;
template <typename R, typename... A>
struct Recorder<R (*)(A...)>
{
    template <const char* Name>
    static R Call(A... args)
    {
        std::string line = Name;
        ((line += " " + Arg(args)), ...);
        {
            std::lock_guard<std::mutex> hold(gLock);
            gCalls.push_back(line);
        }
        if constexpr (std::is_same_v<R, ZelBool>)
            return gResult;
        else if constexpr (std::is_same_v<R, QuiloEndpointTradeOffProfile>)
            return gProfile;
        else if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

#define QUILO_TEST_NAME_(Name) constexpr char k##Name[] = #Name;
QUILO_CONNECTOR_ENDPOINT_CALLS_(QUILO_TEST_NAME_)
QUILO_TEST_NAME_(RoomRegisterResourceManagerEventListener)
QUILO_TEST_NAME_(RoomSendMessage)
#undef QUILO_TEST_NAME_

QuiloConnectorEndpointOperations_ RecordingOperations()
{
    QuiloConnectorEndpointOperations_ o{};
#define QUILO_TEST_INSTALL_(Name) o.Name = &Recorder<decltype(o.Name)>::template Call<k##Name>;
    QUILO_CONNECTOR_ENDPOINT_CALLS_(QUILO_TEST_INSTALL_)
    QUILO_TEST_INSTALL_(RoomRegisterResourceManagerEventListener)
    QUILO_TEST_INSTALL_(RoomSendMessage)
#undef QUILO_TEST_INSTALL_
    return o;
}

std::vector<std::string> TakeCalls()
{
    std::lock_guard<std::mutex> hold(gLock);
    return std::exchange(gCalls, {});
}

/* ---- what the application hears ---- */

std::vector<std::string> gHeard;
void Hear(const std::string& what)
{
    std::lock_guard<std::mutex> hold(gLock);
    gHeard.push_back(what);
}
std::vector<std::string> TakeHeard()
{
    std::lock_guard<std::mutex> hold(gLock);
    return std::exchange(gHeard, {});
}

class QuiloConnectorForwardingTest : public ::testing::Test
{
public:
    QuiloConnector connector{};
    QuiloConnectorEndpointOperations_ recording = RecordingOperations();
    void SetUp() override
    {
        ASSERT_NE(QuiloConnectorConstruct(&connector, nullptr, QUILO_CONNECTORVIEWSTYLE_Default, 4, nullptr, nullptr,
                                          nullptr),
                  nullptr);
        gEndpointObject = Impl()->endpoint.object;
        QuiloFakeDeviceCallsClear();
        TakeCalls();
        TakeHeard();
        gResult = ZEL_TRUE;
    }
    void TearDown() override
    {
        QuiloConnectorSetEndpointOperations_(nullptr);
        QuiloConnectorDestruct(&connector);
        QuiloConnectorAwaitReleases_();
        gEndpointObject = nullptr;
    }
    QuiloConnectorImpl* Impl() { return static_cast<QuiloConnectorImpl*>(connector.object); }
    void Record() { QuiloConnectorSetEndpointOperations_(&recording); }
};

/* The application's callbacks, named by what they hear. */
void OnVideo(QuiloConnector*, QuiloLocalCamera* camera, QuiloVideoFrame* frame)
{
    Hear(std::string("camera frame ") + QuiloFakeObjectName(camera) + " " +
         std::to_string(QuiloVideoFrameGetWidth(frame)));
}
void OnRemoteVideo(QuiloConnector*, QuiloRemoteCamera*, QuiloParticipant*, QuiloVideoFrame*) {}
void OnAudio(QuiloConnector*, QuiloLocalMicrophone*, QuiloAudioFrame*) {}
void OnRemoteAudio(QuiloConnector*, QuiloRemoteMicrophone*, QuiloParticipant*, QuiloAudioFrame*) {}
void OnCameraAdded(QuiloConnector* c, QuiloLocalCamera* camera)
{
    Hear(std::string("camera added ") + QuiloFakeObjectName(camera) + (c->object != nullptr ? "" : " no connector"));
}
void OnCameraRemoved(QuiloConnector*, QuiloLocalCamera*) {}
void OnCameraSelected(QuiloConnector*, QuiloLocalCamera* camera)
{
    Hear(std::string("camera selected ") + (camera != nullptr ? QuiloFakeObjectName(camera) : "NULL"));
}
void OnCameraState(QuiloConnector*, QuiloLocalCamera*, QuiloDeviceState) {}
void OnRemoteCameraAdded(QuiloConnector*, QuiloRemoteCamera* camera, QuiloParticipant*)
{
    Hear(std::string("remote camera added ") + QuiloFakeObjectName(camera));
}
void OnRemoteCameraRemoved(QuiloConnector*, QuiloRemoteCamera*, QuiloParticipant*) {}
void OnRemoteCameraState(QuiloConnector*, QuiloRemoteCamera*, QuiloParticipant*, QuiloDeviceState state)
{
    Hear("remote camera state " + std::to_string(state));
}
void OnInterfaceAdded(QuiloConnector*, QuiloNetworkInterface*) {}
void OnInterfaceRemoved(QuiloConnector*, QuiloNetworkInterface*) {}
void OnInterfaceSelected(QuiloConnector*, QuiloNetworkInterface*, QuiloNetworkInterfaceTransportType) {}
void OnInterfaceState(QuiloConnector*, QuiloNetworkInterface*, QuiloNetworkInterfaceState) {}
void OnLog(QuiloConnector*, const QuiloLogRecord* record)
{
    if (strncmp(record->message, "QuiloConnector", 14) == 0)
        Hear(std::string("log ") + record->message);
}
void OnMicAdded(QuiloConnector*, QuiloLocalMicrophone*) {}

TEST_F(QuiloConnectorForwardingTest, EachForwardReachesItsEndpointCallWithItsArguments)
{
    Record();
    QuiloConnector* c = &connector;
    ZelSharedPtr camera{}, remote{}, share{}, microphone{}, speaker{}, monitor{}, window{}, network{}, rmic{};
    for (auto [handle, name] :
         {std::pair<ZelSharedPtr*, const char*>{&camera, "cam"}, {&remote, "rcam"}, {&share, "rshare"},
          {&microphone, "mic"}, {&speaker, "spk"}, {&monitor, "mon"}, {&window, "win"}, {&network, "eth0"},
          {&rmic, "rmic"}})
        QuiloFakeObjectConstruct(handle, name);
    const uint64_t viewWindow = 7;
    gView = &viewWindow;
    const struct
    {
        std::function<long long()> call;
        const char* expected;
    } rows[] = {
        {[&] { return QuiloConnectorSetLocation(c, 45.5, -73.25); }, "SetLocation endpoint 45.5 -73.25"},
        {[&] { return QuiloConnectorEnableDebug(c, 0, "info"); }, "EnableDebug endpoint 0 'info'"},
        {[&] { return (QuiloConnectorDisableDebug(c), 1LL); }, "DisableDebug endpoint"},
        {[&] { return QuiloConnectorSelectLocalCamera(c, &camera); }, "SelectLocalCamera endpoint cam"},
        {[&] { return QuiloConnectorSelectLocalCamera(c, nullptr); }, "SelectLocalCamera endpoint NULL"},
        {[&] { return QuiloConnectorSelectLocalMicrophone(c, &microphone); }, "SelectLocalMicrophone endpoint mic"},
        {[&] { return QuiloConnectorSelectLocalSpeaker(c, &speaker); }, "SelectLocalSpeaker endpoint spk"},
        {[&] { return QuiloConnectorSelectLocalMonitor(c, &monitor); }, "SelectLocalMonitor endpoint mon"},
        {[&] { return QuiloConnectorSelectLocalWindowShare(c, &window); }, "SelectLocalWindowShare endpoint win"},
        {[&] { return QuiloConnectorShowPreview(c, ZEL_TRUE); }, "ShowPreview endpoint 1"},
        {[&] { return QuiloConnectorSetCameraPrivacy(c, ZEL_TRUE); }, "SetCameraPrivacy endpoint 1"},
        {[&] { return QuiloConnectorSelectDefaultCamera(c); }, "SelectDefaultCamera endpoint"},
        {[&] { return QuiloConnectorCycleCamera(c); }, "CycleCamera endpoint"},
        {[&] { return QuiloConnectorSetMicrophonePrivacy(c, ZEL_FALSE); }, "SetMicrophonePrivacy endpoint 0"},
        {[&] { return QuiloConnectorSelectDefaultMicrophone(c); }, "SelectDefaultMicrophone endpoint"},
        {[&] { return QuiloConnectorCycleMicrophone(c); }, "CycleMicrophone endpoint"},
        {[&] { return QuiloConnectorSetSpeakerPrivacy(c, ZEL_TRUE); }, "SetSpeakerPrivacy endpoint 1"},
        {[&] { return QuiloConnectorSelectDefaultSpeaker(c); }, "SelectDefaultSpeaker endpoint"},
        {[&] { return QuiloConnectorCycleSpeaker(c); }, "CycleSpeaker endpoint"},
        {[&] { return QuiloConnectorAssignViewToCompositeRenderer(c, &viewWindow, QUILO_CONNECTORVIEWSTYLE_Tiles, 6); },
         "AssignViewToCompositeRenderer endpoint view 1 6"},
        {[&] { return QuiloConnectorAssignViewToCompositeRenderer(c, &viewWindow, QUILO_CONNECTORVIEWSTYLE_Default, 2); },
         "AssignViewToCompositeRenderer endpoint view 0 2"},
        /* A number outside the enumeration reads as the default. */
        {[&] { return QuiloConnectorAssignViewToCompositeRenderer(c, &viewWindow, static_cast<QuiloConnectorViewStyle>(7),
                                                                   2); },
         "AssignViewToCompositeRenderer endpoint view 0 2"},
        {[&] { return QuiloConnectorAssignViewToLocalCamera(c, &viewWindow, &camera, ZEL_TRUE, ZEL_FALSE); },
         "AssignViewToLocalCamera endpoint view cam 1 0"},
        {[&] { return QuiloConnectorAssignViewToRemoteCamera(c, &viewWindow, &remote, ZEL_FALSE, ZEL_TRUE); },
         "AssignViewToRemoteCamera endpoint view rcam 0 1"},
        {[&] { return QuiloConnectorAssignViewToRemoteWindowShare(c, &viewWindow, &share, ZEL_TRUE, ZEL_TRUE); },
         "AssignViewToRemoteWindowShare endpoint view rshare 1 1"},
        {[&] { return QuiloConnectorHideView(c, &viewWindow); }, "HideView endpoint view"},
        {[&] { return QuiloConnectorShowViewAt(c, &viewWindow, -1, 2, 300, 200); },
         "ShowViewAt endpoint view -1 2 300 200"},
        {[&] { return QuiloConnectorShowViewLabel(c, &viewWindow, ZEL_TRUE); }, "ShowViewLabel endpoint view 1"},
        {[&] { return QuiloConnectorShowAudioMeters(c, &viewWindow, ZEL_FALSE); }, "ShowAudioMeters endpoint view 0"},
        {[&] { return QuiloConnectorSetViewBackgroundColor(c, &viewWindow, 10, 20, 30); },
         "SetViewBackgroundColor endpoint view 10 20 30"},
        {[&] { return QuiloConnectorSetViewAnimationSpeed(c, &viewWindow, 150); },
         "SetViewAnimationSpeed endpoint view 150"},
        {[&] { return QuiloConnectorSelectNetworkInterfaceForSignaling(c, &network); },
         "SelectNetworkInterfaceForSignaling endpoint eth0"},
        {[&] { return QuiloConnectorSelectDefaultNetworkInterfaceForSignaling(c); },
         "SelectDefaultNetworkInterfaceForSignaling endpoint"},
        {[&] { return QuiloConnectorSelectNetworkInterfaceForMedia(c, &network); },
         "SelectNetworkInterfaceForMedia endpoint eth0"},
        {[&] { return QuiloConnectorSelectDefaultNetworkInterfaceForMedia(c); },
         "SelectDefaultNetworkInterfaceForMedia endpoint"},
        {[&] { return QuiloConnectorSetAdvancedOptions(c, "{}"); }, "SetAdvancedOptions endpoint '{}'"},
        {[&] { return QuiloConnectorGetStatsJson(c) == nullptr; }, "GetStatsJson endpoint"},
        {[&] { return QuiloConnectorSetMode(c, QUILO_CONNECTORMODE_Background); }, "SetMode endpoint 2"},
        {[&] { return QuiloConnectorSetCpuTradeOffProfile(c, QUILO_CONNECTORTRADEOFFPROFILE_Low); },
         "SetCpuTradeOffProfile endpoint 2"},
        {[&] { return QuiloConnectorRegisterLogEventListener(c, OnLog, "debug"); },
         "RegisterLogEventListener endpoint fn 'debug'"},
        {[&] { return QuiloConnectorRegisterLocalCameraEventListener(c, OnCameraAdded, OnCameraRemoved,
                                                                      OnCameraSelected, OnCameraState); },
         "RegisterLocalCameraEventListener endpoint fn fn fn fn"},
        {[&] { return QuiloConnectorRegisterRemoteCameraEventListener(c, OnRemoteCameraAdded, OnRemoteCameraRemoved,
                                                                       OnRemoteCameraState); },
         "RegisterRemoteCameraEventListener endpoint fn fn fn"},
        {[&] { return QuiloConnectorRegisterNetworkInterfaceEventListener(c, OnInterfaceAdded, OnInterfaceRemoved,
                                                                           OnInterfaceSelected, OnInterfaceState); },
         "RegisterNetworkInterfaceEventListener endpoint fn fn fn fn"},
        {[&] { return QuiloConnectorRegisterLocalCameraFrameListener(c, OnVideo, &camera, 640, 360, 33333333); },
         "RegisterLocalCameraFrameListener endpoint cam fn 640 360 33333333"},
        {[&] { return QuiloConnectorRegisterRemoteCameraFrameListener(c, OnRemoteVideo, &remote, 320, 180, 1); },
         "RegisterRemoteCameraFrameListener endpoint rcam fn 320 180 1"},
        {[&] { return QuiloConnectorRegisterLocalMicrophoneFrameListener(c, OnAudio, &microphone); },
         "RegisterLocalMicrophoneFrameListener endpoint mic fn"},
        {[&] { return QuiloConnectorRegisterRemoteMicrophoneFrameListener(c, OnRemoteAudio, &rmic); },
         "RegisterRemoteMicrophoneFrameListener endpoint rmic fn"},
        {[&] { return QuiloConnectorUnregisterLocalCameraFrameListener(c, &camera); },
         "UnregisterLocalCameraFrameListener endpoint cam"},
        {[&] { return QuiloConnectorUnregisterRemoteMicrophoneFrameListener(c, &rmic); },
         "UnregisterRemoteMicrophoneFrameListener endpoint rmic"},
        {[&] { return QuiloConnectorUnregisterLocalCameraEventListener(c); },
         "UnregisterLocalCameraEventListener endpoint"},
        {[&] { return QuiloConnectorUnregisterRemoteCameraEventListener(c); },
         "UnregisterRemoteCameraEventListener endpoint"},
        {[&] { return QuiloConnectorUnregisterNetworkInterfaceEventListener(c); },
         "UnregisterNetworkInterfaceEventListener endpoint"},
        {[&] { return QuiloConnectorUnregisterLogEventListener(c); }, "UnregisterLogEventListener endpoint"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.expected);
        EXPECT_NE(row.call(), 0);
        EXPECT_EQ(TakeCalls(), std::vector<std::string>{row.expected});
    }
    /* The endpoint's refusal is the connector's answer. */
    gResult = ZEL_FALSE;
    EXPECT_FALSE(QuiloConnectorSelectLocalCamera(c, &camera));
    EXPECT_FALSE(QuiloConnectorRegisterLocalMicrophoneEventListener(c, OnMicAdded, nullptr, nullptr, nullptr));
    TakeCalls();
    /* Every unregistration above cleared its slots, even one the endpoint refuses. */
    EXPECT_FALSE(QuiloConnectorUnregisterLocalMicrophoneEventListener(c));
    for (const std::atomic<void*>& slot : Impl()->localDeviceCallbacks)
        EXPECT_EQ(slot.load(), nullptr);
    for (const std::atomic<void*>& slot : Impl()->remoteDeviceCallbacks)
        EXPECT_EQ(slot.load(), nullptr);
    for (const std::atomic<void*>& slot : Impl()->networkInterfaceCallbacks)
        EXPECT_EQ(slot.load(), nullptr);
    EXPECT_EQ(Impl()->frameCallbacks[0].load(), nullptr);
    EXPECT_EQ(Impl()->frameCallbacks[5].load(), nullptr);
    EXPECT_EQ(Impl()->onLog.load(), nullptr);
    for (ZelSharedPtr* handle : {&camera, &remote, &share, &microphone, &speaker, &monitor, &window, &network, &rmic})
        ZelSharedPtrDestruct(handle);
    gView = nullptr;
}

TEST_F(QuiloConnectorForwardingTest, ModesAndProfilesOutsideTheirEnumerationsAreRefused)
{
    Record();
    ZelLogCapture log(QuiloConnectorGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING});
    struct
    {
        int mode;
        const char* line;
        const char* forwarded;
    } modes[] = {{0, "QuiloConnectorSetMode QUILO_CONNECTORMODE_Default", "SetMode endpoint 0"},
                 {1, "QuiloConnectorSetMode QUILO_ENDPOINTMODE_Foreground", "SetMode endpoint 1"},
                 {2, "QuiloConnectorSetMode QUILO_ENDPOINTMODE_Background", "SetMode endpoint 2"}};
    for (const auto& m : modes)
    {
        EXPECT_TRUE(QuiloConnectorSetMode(&connector, static_cast<QuiloConnectorMode>(m.mode)));
        EXPECT_EQ(TakeCalls(), std::vector<std::string>{m.forwarded});
        EXPECT_EQ(log.Messages().back(), m.line);
    }
    const size_t lines = log.Messages().size();
    EXPECT_FALSE(QuiloConnectorSetMode(&connector, static_cast<QuiloConnectorMode>(3)));
    EXPECT_EQ(log.Messages().size(), lines);
    EXPECT_FALSE(QuiloConnectorSetCpuTradeOffProfile(&connector, static_cast<QuiloConnectorTradeOffProfile>(3)));
    EXPECT_TRUE(TakeCalls().empty());

    for (auto [endpoint, expected] : {std::pair<int, QuiloConnectorTradeOffProfile>{0, QUILO_CONNECTORTRADEOFFPROFILE_High},
                                      {1, QUILO_CONNECTORTRADEOFFPROFILE_Medium},
                                      {2, QUILO_CONNECTORTRADEOFFPROFILE_Low},
                                      {3, QUILO_CONNECTORTRADEOFFPROFILE_Medium}})
    {
        gProfile = static_cast<QuiloEndpointTradeOffProfile>(endpoint);
        EXPECT_EQ(QuiloConnectorGetCpuTradeOffProfile(&connector), expected) << endpoint;
    }
    gProfile = QUILO_ENDPOINTTRADEOFFPROFILE_Medium;
    EXPECT_STREQ(QuiloConnectorGetVersion(&connector)->data, GetVersion()->data);
}

/* ---- relays, over the engine's endpoint and the device fakes ---- */

TEST_F(QuiloConnectorForwardingTest, ASelectionOfNoneLogsNullAndReachesTheApplication)
{
    ZelLogCapture log(QuiloConnectorGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    ASSERT_TRUE(QuiloConnectorRegisterLocalCameraEventListener(&connector, OnCameraAdded, OnCameraRemoved,
                                                               OnCameraSelected, OnCameraState));
    ASSERT_TRUE(QuiloConnectorSelectLocalCamera(&connector, nullptr));
    EXPECT_EQ(TakeHeard(), std::vector<std::string>{"camera selected NULL"});
    EXPECT_EQ(log.Messages().back(), "QuiloConnectorOnLocalCameraSelected NULL");
    /* Privacy with nothing selected is the endpoint's false. */
    EXPECT_FALSE(QuiloConnectorSetCameraPrivacy(&connector, ZEL_TRUE));
    /* The endpoint's unregistration runs first (stopping detection may still report); then the slots
       clear and nothing more arrives. */
    ASSERT_TRUE(QuiloConnectorUnregisterLocalCameraEventListener(&connector));
    TakeHeard();
    ASSERT_TRUE(QuiloConnectorSelectLocalCamera(&connector, nullptr));
    EXPECT_EQ(TakeHeard(), std::vector<std::string>{});
}

TEST_F(QuiloConnectorForwardingTest, RemoteRelaysFindTheConnectorThroughTheRoom)
{
    ASSERT_TRUE(QuiloConnectorRegisterRemoteCameraEventListener(&connector, OnRemoteCameraAdded,
                                                                OnRemoteCameraRemoved, OnRemoteCameraState));
    ZelLogCapture log(QuiloConnectorGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    ZelSharedPtr camera{};
    QuiloFakeObjectConstruct(&camera, "rcam");
    QuiloRoom room{};
    QuiloFakeRoomConstruct(&room, "room", nullptr);
    QuiloRoomSetUserData(&room, &Impl()->self);
    QuiloEndpointOnRemoteCameraAdded_(&Impl()->endpoint, &camera, nullptr, nullptr, &room, nullptr);
    QuiloEndpointOnRemoteCameraUpdated_(&Impl()->endpoint, &camera, nullptr, nullptr, &room, nullptr,
                                        QUILO_DEVICESTATE_Paused);
    /* Without a room the event is not this connector's. */
    QuiloEndpointOnRemoteCameraAdded_(&Impl()->endpoint, &camera, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(TakeHeard(), (std::vector<std::string>{"remote camera added rcam", "remote camera state 8"}));
    std::vector<std::string> lines = log.Messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QuiloConnectorOnRemoteCameraAdded rcam@"), lines.end());
    QuiloEndpointOnRemoteCameraRemoved_(&Impl()->endpoint, &camera, nullptr, nullptr, &room, nullptr);
    QuiloRoomDestruct(&room);
    ZelSharedPtrDestruct(&camera);
}

TEST_F(QuiloConnectorForwardingTest, FrameAndLogRelaysCallTheApplicationWithTheConnector)
{
    ZelSharedPtr camera{};
    QuiloFakeObjectConstruct(&camera, "cam");
    ASSERT_TRUE(QuiloConnectorRegisterLocalCameraFrameListener(&connector, OnVideo, &camera, 32, 32, 1));
    ZelVideoFrame frame{};
    std::vector<uint8_t> bytes(32 * 32 * 3 / 2, 9);
    ASSERT_NE(ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 32, 32, bytes.data(), bytes.size(), nullptr,
                                     ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(QuiloFakeDevicePlay(&camera, &frame), 1u);
    EXPECT_EQ(TakeHeard(), std::vector<std::string>{"camera frame cam 32"});
    /* The slot clears first: a frame in flight finds no callback. */
    ASSERT_TRUE(QuiloConnectorUnregisterLocalCameraFrameListener(&connector, &camera));
    EXPECT_EQ(QuiloFakeDevicePlay(&camera, &frame), 0u);
    EXPECT_TRUE(TakeHeard().empty());
    ZelVideoFrameDestruct(&frame);
    ZelSharedPtrDestruct(&camera);

    ASSERT_TRUE(QuiloConnectorRegisterLogEventListener(&connector, OnLog, "info"));
    QuiloConnectorSetMode(&connector, QUILO_CONNECTORMODE_Foreground);
    ASSERT_TRUE(QuiloConnectorUnregisterLogEventListener(&connector));
    QuiloConnectorSetMode(&connector, QUILO_CONNECTORMODE_Default);
    EXPECT_EQ(TakeHeard(), std::vector<std::string>{"log QuiloConnectorSetMode QUILO_ENDPOINTMODE_Foreground"});
}

} // namespace QUILO_UNITY_ID
} // namespace
