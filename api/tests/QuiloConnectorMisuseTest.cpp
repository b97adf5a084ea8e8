#include "api/include/quilo/QuiloConnector.h"
#include "tests/support/HandleMisuse.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

/* Every public connector call handed a handle that holds nothing reports its failure instead of
   crashing; its forwards reach the endpoint's calls with no endpoint, which refuse them. */

namespace
{
namespace QUILO_UNITY_ID
{

int marker;
/* A device handle that holds no device: the calls fail on the connector before they look at it. */
ZelSharedPtr device;

using Call = quilo_test::MisuseCall<QuiloConnector>;

bool ConstructConnector(ZelSharedPtr* h)
{
    return QuiloConnectorConstruct(h, NULL, QUILO_CONNECTORVIEWSTYLE_Default, 4, NULL, NULL, NULL) != NULL;
}

std::vector<Call> Calls()
{
    return {
        {"QuiloConnectorDestruct", [](ZelSharedPtr* h) { return (QuiloConnectorDestruct(h), true); }},
        {"QuiloConnectorSetUserData",
         [](ZelSharedPtr* h) { return (QuiloConnectorSetUserData(h, &marker), true); }},
        {"QuiloConnectorGetUserData", [](ZelSharedPtr* h) { return QuiloConnectorGetUserData(h) == NULL; }},
        {"QuiloConnectorGetState",
         [](ZelSharedPtr* h) { return QuiloConnectorGetState(h) == QUILO_CONNECTORSTATE_Idle; }},
        {"QuiloConnectorConnect",
         [](ZelSharedPtr* h) { return !QuiloConnectorConnect(h, "x", "x", "x", "x", NULL, NULL, NULL); }},
        {"QuiloConnectorDisconnect", [](ZelSharedPtr* h) { return (QuiloConnectorDisconnect(h), true); }},
        {"QuiloConnectorDisable", [](ZelSharedPtr* h) { return (QuiloConnectorDisable(h), true); }},
        {"QuiloConnectorSetWebProxyAddressCredentials", [](ZelSharedPtr* h)
         { return (QuiloConnectorSetWebProxyAddressCredentials(h, "x", "x", "x"), true); }},
        {"QuiloConnectorSetCertificateAuthorityList",
         [](ZelSharedPtr* h) { return (QuiloConnectorSetCertificateAuthorityList(h, "x"), true); }},
        {"QuiloConnectorRegisterParticipantEventListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterParticipantEventListener(h, NULL, NULL, NULL, NULL); }},
        {"QuiloConnectorUnregisterParticipantEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterParticipantEventListener(h); }},
        {"QuiloConnectorRegisterMessageEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorRegisterMessageEventListener(h, NULL); }},
        {"QuiloConnectorUnregisterMessageEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterMessageEventListener(h); }},
        {"QuiloConnectorRegisterRecorderInCallEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorRegisterRecorderInCallEventListener(h, NULL); }},
        {"QuiloConnectorUnregisterRecorderInCallEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterRecorderInCallEventListener(h); }},
        {"QuiloConnectorRegisterWebProxyEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorRegisterWebProxyEventListener(h, NULL); }},
        {"QuiloConnectorUnregisterWebProxyEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterWebProxyEventListener(h); }},
        {"QuiloConnectorSetLocation", [](ZelSharedPtr* h) { return !QuiloConnectorSetLocation(h, 0, 0); }},
        {"QuiloConnectorEnableDebug", [](ZelSharedPtr* h) { return !QuiloConnectorEnableDebug(h, 0, "x"); }},
        {"QuiloConnectorDisableDebug", [](ZelSharedPtr* h) { return (QuiloConnectorDisableDebug(h), true); }},
        {"QuiloConnectorSelectLocalCamera",
         [](ZelSharedPtr* h) { return !QuiloConnectorSelectLocalCamera(h, &device); }},
        {"QuiloConnectorSelectLocalMicrophone",
         [](ZelSharedPtr* h) { return !QuiloConnectorSelectLocalMicrophone(h, &device); }},
        {"QuiloConnectorSelectLocalSpeaker",
         [](ZelSharedPtr* h) { return !QuiloConnectorSelectLocalSpeaker(h, &device); }},
        {"QuiloConnectorSelectLocalMonitor",
         [](ZelSharedPtr* h) { return !QuiloConnectorSelectLocalMonitor(h, &device); }},
        {"QuiloConnectorSelectLocalWindowShare",
         [](ZelSharedPtr* h) { return !QuiloConnectorSelectLocalWindowShare(h, &device); }},
        {"QuiloConnectorShowPreview", [](ZelSharedPtr* h) { return !QuiloConnectorShowPreview(h, 0); }},
        {"QuiloConnectorSetCameraPrivacy",
         [](ZelSharedPtr* h) { return !QuiloConnectorSetCameraPrivacy(h, 0); }},
        {"QuiloConnectorSelectDefaultCamera",
         [](ZelSharedPtr* h) { return !QuiloConnectorSelectDefaultCamera(h); }},
        {"QuiloConnectorCycleCamera", [](ZelSharedPtr* h) { return !QuiloConnectorCycleCamera(h); }},
        {"QuiloConnectorSetMicrophonePrivacy",
         [](ZelSharedPtr* h) { return !QuiloConnectorSetMicrophonePrivacy(h, 0); }},
        {"QuiloConnectorSelectDefaultMicrophone",
         [](ZelSharedPtr* h) { return !QuiloConnectorSelectDefaultMicrophone(h); }},
        {"QuiloConnectorCycleMicrophone", [](ZelSharedPtr* h) { return !QuiloConnectorCycleMicrophone(h); }},
        {"QuiloConnectorSetSpeakerPrivacy",
         [](ZelSharedPtr* h) { return !QuiloConnectorSetSpeakerPrivacy(h, 0); }},
        {"QuiloConnectorSelectDefaultSpeaker",
         [](ZelSharedPtr* h) { return !QuiloConnectorSelectDefaultSpeaker(h); }},
        {"QuiloConnectorCycleSpeaker", [](ZelSharedPtr* h) { return !QuiloConnectorCycleSpeaker(h); }},
        {"QuiloConnectorAssignViewToCompositeRenderer",
         [](ZelSharedPtr* h) {
             return !QuiloConnectorAssignViewToCompositeRenderer(h, &marker, QUILO_CONNECTORVIEWSTYLE_Default,
                                                                 0);
         }},
        {"QuiloConnectorAssignViewToLocalCamera",
         [](ZelSharedPtr* h) { return !QuiloConnectorAssignViewToLocalCamera(h, &marker, &device, 0, 0); }},
        {"QuiloConnectorAssignViewToRemoteCamera",
         [](ZelSharedPtr* h) { return !QuiloConnectorAssignViewToRemoteCamera(h, &marker, &device, 0, 0); }},
        {"QuiloConnectorAssignViewToRemoteWindowShare", [](ZelSharedPtr* h)
         { return !QuiloConnectorAssignViewToRemoteWindowShare(h, &marker, &device, 0, 0); }},
        {"QuiloConnectorHideView", [](ZelSharedPtr* h) { return !QuiloConnectorHideView(h, &marker); }},
        {"QuiloConnectorShowViewAt",
         [](ZelSharedPtr* h) { return !QuiloConnectorShowViewAt(h, &marker, 0, 0, 0, 0); }},
        {"QuiloConnectorShowViewLabel",
         [](ZelSharedPtr* h) { return !QuiloConnectorShowViewLabel(h, &marker, 0); }},
        {"QuiloConnectorShowAudioMeters",
         [](ZelSharedPtr* h) { return !QuiloConnectorShowAudioMeters(h, &marker, 0); }},
        {"QuiloConnectorSetViewBackgroundColor",
         [](ZelSharedPtr* h) { return !QuiloConnectorSetViewBackgroundColor(h, &marker, 0, 0, 0); }},
        {"QuiloConnectorSetViewAnimationSpeed",
         [](ZelSharedPtr* h) { return !QuiloConnectorSetViewAnimationSpeed(h, &marker, 0); }},
        {"QuiloConnectorSelectNetworkInterfaceForSignaling",
         [](ZelSharedPtr* h) { return !QuiloConnectorSelectNetworkInterfaceForSignaling(h, &device); }},
        {"QuiloConnectorSelectDefaultNetworkInterfaceForSignaling",
         [](ZelSharedPtr* h) { return !QuiloConnectorSelectDefaultNetworkInterfaceForSignaling(h); }},
        {"QuiloConnectorSelectNetworkInterfaceForMedia",
         [](ZelSharedPtr* h) { return !QuiloConnectorSelectNetworkInterfaceForMedia(h, &device); }},
        {"QuiloConnectorSelectDefaultNetworkInterfaceForMedia",
         [](ZelSharedPtr* h) { return !QuiloConnectorSelectDefaultNetworkInterfaceForMedia(h); }},
        {"QuiloConnectorSetAdvancedOptions",
         [](ZelSharedPtr* h) { return !QuiloConnectorSetAdvancedOptions(h, "x"); }},
        {"QuiloConnectorGetStatsJson", [](ZelSharedPtr* h) { return QuiloConnectorGetStatsJson(h) == NULL; }},
        {"QuiloConnectorSetMode",
         [](ZelSharedPtr* h) { return !QuiloConnectorSetMode(h, QUILO_CONNECTORMODE_Default); }},
        {"QuiloConnectorSetCpuTradeOffProfile", [](ZelSharedPtr* h)
         { return !QuiloConnectorSetCpuTradeOffProfile(h, QUILO_CONNECTORTRADEOFFPROFILE_Medium); }},
        {"QuiloConnectorGetCpuTradeOffProfile", [](ZelSharedPtr* h)
         { return QuiloConnectorGetCpuTradeOffProfile(h) == QUILO_CONNECTORTRADEOFFPROFILE_Medium; }},
        {"QuiloConnectorRegisterLogEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorRegisterLogEventListener(h, NULL, "x"); }},
        {"QuiloConnectorUnregisterLogEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterLogEventListener(h); }},
        {"QuiloConnectorRegisterLocalCameraEventListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterLocalCameraEventListener(h, NULL, NULL, NULL, NULL); }},
        {"QuiloConnectorUnregisterLocalCameraEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterLocalCameraEventListener(h); }},
        {"QuiloConnectorRegisterLocalMicrophoneEventListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterLocalMicrophoneEventListener(h, NULL, NULL, NULL, NULL); }},
        {"QuiloConnectorUnregisterLocalMicrophoneEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterLocalMicrophoneEventListener(h); }},
        {"QuiloConnectorRegisterLocalSpeakerEventListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterLocalSpeakerEventListener(h, NULL, NULL, NULL, NULL); }},
        {"QuiloConnectorUnregisterLocalSpeakerEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterLocalSpeakerEventListener(h); }},
        {"QuiloConnectorRegisterLocalMonitorEventListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterLocalMonitorEventListener(h, NULL, NULL, NULL, NULL); }},
        {"QuiloConnectorUnregisterLocalMonitorEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterLocalMonitorEventListener(h); }},
        {"QuiloConnectorRegisterLocalWindowShareEventListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterLocalWindowShareEventListener(h, NULL, NULL, NULL, NULL); }},
        {"QuiloConnectorUnregisterLocalWindowShareEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterLocalWindowShareEventListener(h); }},
        {"QuiloConnectorRegisterRemoteCameraEventListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterRemoteCameraEventListener(h, NULL, NULL, NULL); }},
        {"QuiloConnectorUnregisterRemoteCameraEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterRemoteCameraEventListener(h); }},
        {"QuiloConnectorRegisterRemoteMicrophoneEventListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterRemoteMicrophoneEventListener(h, NULL, NULL, NULL); }},
        {"QuiloConnectorUnregisterRemoteMicrophoneEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterRemoteMicrophoneEventListener(h); }},
        {"QuiloConnectorRegisterRemoteWindowShareEventListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterRemoteWindowShareEventListener(h, NULL, NULL, NULL); }},
        {"QuiloConnectorUnregisterRemoteWindowShareEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterRemoteWindowShareEventListener(h); }},
        {"QuiloConnectorRegisterNetworkInterfaceEventListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterNetworkInterfaceEventListener(h, NULL, NULL, NULL, NULL); }},
        {"QuiloConnectorUnregisterNetworkInterfaceEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterNetworkInterfaceEventListener(h); }},
        {"QuiloConnectorRegisterLocalCameraFrameListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterLocalCameraFrameListener(h, NULL, &device, 0, 0, 0); }},
        {"QuiloConnectorUnregisterLocalCameraFrameListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterLocalCameraFrameListener(h, &device); }},
        {"QuiloConnectorRegisterLocalMonitorFrameListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterLocalMonitorFrameListener(h, NULL, &device, 0, 0, 0); }},
        {"QuiloConnectorUnregisterLocalMonitorFrameListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterLocalMonitorFrameListener(h, &device); }},
        {"QuiloConnectorRegisterLocalWindowShareFrameListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterLocalWindowShareFrameListener(h, NULL, &device, 0, 0, 0); }},
        {"QuiloConnectorUnregisterLocalWindowShareFrameListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterLocalWindowShareFrameListener(h, &device); }},
        {"QuiloConnectorRegisterRemoteCameraFrameListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterRemoteCameraFrameListener(h, NULL, &device, 0, 0, 0); }},
        {"QuiloConnectorUnregisterRemoteCameraFrameListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterRemoteCameraFrameListener(h, &device); }},
        {"QuiloConnectorRegisterRemoteWindowShareFrameListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterRemoteWindowShareFrameListener(h, NULL, &device, 0, 0, 0); }},
        {"QuiloConnectorUnregisterRemoteWindowShareFrameListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterRemoteWindowShareFrameListener(h, &device); }},
        {"QuiloConnectorRegisterLocalMicrophoneFrameListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterLocalMicrophoneFrameListener(h, NULL, &device); }},
        {"QuiloConnectorUnregisterLocalMicrophoneFrameListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterLocalMicrophoneFrameListener(h, &device); }},
        {"QuiloConnectorRegisterRemoteMicrophoneFrameListener", [](ZelSharedPtr* h)
         { return !QuiloConnectorRegisterRemoteMicrophoneFrameListener(h, NULL, &device); }},
        {"QuiloConnectorUnregisterRemoteMicrophoneFrameListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterRemoteMicrophoneFrameListener(h, &device); }},
        {"QuiloConnectorRegisterResourceManagerEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorRegisterResourceManagerEventListener(h, NULL, NULL); }},
        {"QuiloConnectorUnregisterResourceManagerEventListener",
         [](ZelSharedPtr* h) { return !QuiloConnectorUnregisterResourceManagerEventListener(h); }},
        {"QuiloConnectorSendChatMessage",
         [](ZelSharedPtr* h) { return !QuiloConnectorSendChatMessage(h, "x"); }},
    };
}

TEST(QuiloConnectorMisuse, EveryCallOnAHandleWithoutAnObjectFails)
{
    quilo_test::ExpectEveryCallWithoutAnObjectFails<QuiloConnector>(
        {"connector", ConstructConnector, [](QuiloConnector* h) { QuiloConnectorDestruct(h); }, Calls()});
}

TEST(QuiloConnectorMisuse, ConstructWithoutAHandleFailsAndALiveConnectorStillWorks)
{
    EXPECT_EQ(nullptr,
              QuiloConnectorConstruct(NULL, NULL, QUILO_CONNECTORVIEWSTYLE_Default, 4, NULL, NULL, NULL));
    QuiloConnector connector;
    ASSERT_TRUE(ConstructConnector(&connector));
    QuiloConnectorSetUserData(&connector, &marker);
    EXPECT_EQ(&marker, QuiloConnectorGetUserData(&connector));
    EXPECT_EQ(QUILO_CONNECTORSTATE_Ready, QuiloConnectorGetState(&connector));
    EXPECT_TRUE(QuiloConnectorRegisterWebProxyEventListener(&connector, NULL));
    QuiloConnectorDestruct(&connector);
    QuiloConnectorDestruct(NULL);
}

} // namespace QUILO_UNITY_ID
} // namespace
