#include "Zel/Os/ZelTypes.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/include/quilo/QuiloVirtualDeviceManager.h"
#include "tests/support/HandleMisuse.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

/* Every public endpoint and virtual manager call handed a handle that holds nothing, or a NULL where
   it needs a pointer, reports its failure instead of crashing. */

namespace
{
namespace QUILO_UNITY_ID
{

int marker;
/* A device handle that holds no device: the calls fail on the endpoint before they look at it. */
ZelSharedPtr device;

ZelAllocator* Allocator()
{
    return ZelAllocatorGetDefault();
}

/* The record a call writes into: never reached when the endpoint is missing. */
template <typename V>
V* Vector()
{
    static V v;
    return &v;
}

ZelSharedPtr* Manager()
{
    static ZelSharedPtr manager;
    return &manager;
}

using Call = quilo_test::MisuseCall<ZelSharedPtr>;
using Subject = quilo_test::MisuseSubject<ZelSharedPtr>;

bool ConstructEndpoint(ZelSharedPtr* h)
{
    return QuiloEndpointConstruct(h, NULL, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error", NULL, NULL,
                                  Allocator()) != NULL;
}

std::vector<Subject> Subjects()
{
    return {
        {"endpoint",
         ConstructEndpoint,
         [](ZelSharedPtr* h) { QuiloEndpointDestruct(h); },
         {
             {"QuiloEndpointStartLocalCameraDetection",
              [](ZelSharedPtr* h) { return !QuiloEndpointStartLocalCameraDetection(h); }},
             {"QuiloEndpointStopLocalCameraDetection",
              [](ZelSharedPtr* h) { return (QuiloEndpointStopLocalCameraDetection(h), true); }},
             {"QuiloEndpointStartLocalMicrophoneDetection",
              [](ZelSharedPtr* h) { return !QuiloEndpointStartLocalMicrophoneDetection(h); }},
             {"QuiloEndpointStopLocalMicrophoneDetection",
              [](ZelSharedPtr* h) { return (QuiloEndpointStopLocalMicrophoneDetection(h), true); }},
             {"QuiloEndpointStartLocalSpeakerDetection",
              [](ZelSharedPtr* h) { return !QuiloEndpointStartLocalSpeakerDetection(h); }},
             {"QuiloEndpointStopLocalSpeakerDetection",
              [](ZelSharedPtr* h) { return (QuiloEndpointStopLocalSpeakerDetection(h), true); }},
             {"QuiloEndpointStartLocalMonitorDetection",
              [](ZelSharedPtr* h) { return !QuiloEndpointStartLocalMonitorDetection(h); }},
             {"QuiloEndpointStopLocalMonitorDetection",
              [](ZelSharedPtr* h) { return (QuiloEndpointStopLocalMonitorDetection(h), true); }},
             {"QuiloEndpointStartLocalWindowShareDetection",
              [](ZelSharedPtr* h) { return !QuiloEndpointStartLocalWindowShareDetection(h); }},
             {"QuiloEndpointStopLocalWindowShareDetection",
              [](ZelSharedPtr* h) { return (QuiloEndpointStopLocalWindowShareDetection(h), true); }},
             {"QuiloEndpointRegisterLocalCameraEventListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterLocalCameraEventListener(h, NULL, NULL, NULL, NULL); }},
             {"QuiloEndpointUnregisterLocalCameraEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterLocalCameraEventListener(h); }},
             {"QuiloEndpointRegisterLocalMicrophoneEventListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterLocalMicrophoneEventListener(h, NULL, NULL, NULL, NULL); }},
             {"QuiloEndpointUnregisterLocalMicrophoneEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterLocalMicrophoneEventListener(h); }},
             {"QuiloEndpointRegisterLocalSpeakerEventListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterLocalSpeakerEventListener(h, NULL, NULL, NULL, NULL); }},
             {"QuiloEndpointUnregisterLocalSpeakerEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterLocalSpeakerEventListener(h); }},
             {"QuiloEndpointRegisterLocalMonitorEventListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterLocalMonitorEventListener(h, NULL, NULL, NULL, NULL); }},
             {"QuiloEndpointUnregisterLocalMonitorEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterLocalMonitorEventListener(h); }},
             {"QuiloEndpointRegisterLocalWindowShareEventListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterLocalWindowShareEventListener(h, NULL, NULL, NULL, NULL); }},
             {"QuiloEndpointUnregisterLocalWindowShareEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterLocalWindowShareEventListener(h); }},
             {"QuiloEndpointRegisterRemoteCameraEventListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterRemoteCameraEventListener(h, NULL, NULL, NULL); }},
             {"QuiloEndpointUnregisterRemoteCameraEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterRemoteCameraEventListener(h); }},
             {"QuiloEndpointRegisterRemoteMicrophoneEventListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterRemoteMicrophoneEventListener(h, NULL, NULL, NULL); }},
             {"QuiloEndpointUnregisterRemoteMicrophoneEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterRemoteMicrophoneEventListener(h); }},
             {"QuiloEndpointRegisterRemoteWindowShareEventListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterRemoteWindowShareEventListener(h, NULL, NULL, NULL); }},
             {"QuiloEndpointUnregisterRemoteWindowShareEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterRemoteWindowShareEventListener(h); }},
             {"QuiloEndpointRegisterLocalRendererEventListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterLocalRendererEventListener(h, NULL, NULL, NULL, NULL); }},
             {"QuiloEndpointUnregisterLocalRendererEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterLocalRendererEventListener(h); }},
             {"QuiloEndpointRegisterRemoteRendererEventListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterRemoteRendererEventListener(h, NULL, NULL); }},
             {"QuiloEndpointUnregisterRemoteRendererEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterRemoteRendererEventListener(h); }},
             {"QuiloEndpointRegisterRemoteSpeakerEventListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterRemoteSpeakerEventListener(h, NULL, NULL); }},
             {"QuiloEndpointUnregisterRemoteSpeakerEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterRemoteSpeakerEventListener(h); }},
             {"QuiloEndpointSelectLocalCamera",
              [](ZelSharedPtr* h) { return !QuiloEndpointSelectLocalCamera(h, &device); }},
             {"QuiloEndpointSelectLocalMicrophone",
              [](ZelSharedPtr* h) { return !QuiloEndpointSelectLocalMicrophone(h, &device); }},
             {"QuiloEndpointSelectLocalSpeaker",
              [](ZelSharedPtr* h) { return !QuiloEndpointSelectLocalSpeaker(h, &device); }},
             {"QuiloEndpointSelectLocalMonitor",
              [](ZelSharedPtr* h) { return !QuiloEndpointSelectLocalMonitor(h, &device); }},
             {"QuiloEndpointSelectLocalWindowShare",
              [](ZelSharedPtr* h) { return !QuiloEndpointSelectLocalWindowShare(h, &device); }},
             {"QuiloEndpointSelectDefaultCamera",
              [](ZelSharedPtr* h) { return !QuiloEndpointSelectDefaultCamera(h); }},
             {"QuiloEndpointCycleCamera", [](ZelSharedPtr* h) { return !QuiloEndpointCycleCamera(h); }},
             {"QuiloEndpointSetCameraPrivacy",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetCameraPrivacy(h, 0); }},
             {"QuiloEndpointSelectDefaultMicrophone",
              [](ZelSharedPtr* h) { return !QuiloEndpointSelectDefaultMicrophone(h); }},
             {"QuiloEndpointCycleMicrophone",
              [](ZelSharedPtr* h) { return !QuiloEndpointCycleMicrophone(h); }},
             {"QuiloEndpointSetMicrophonePrivacy",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetMicrophonePrivacy(h, 0); }},
             {"QuiloEndpointSelectDefaultSpeaker",
              [](ZelSharedPtr* h) { return !QuiloEndpointSelectDefaultSpeaker(h); }},
             {"QuiloEndpointCycleSpeaker", [](ZelSharedPtr* h) { return !QuiloEndpointCycleSpeaker(h); }},
             {"QuiloEndpointSetSpeakerPrivacy",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetSpeakerPrivacy(h, 0); }},
             {"QuiloEndpointLocalCameraSelectAdvanced",
              [](ZelSharedPtr* h) { return (QuiloEndpointLocalCameraSelectAdvanced(h, &device), true); }},
             {"QuiloEndpointLocalCameraUnselectAdvanced",
              [](ZelSharedPtr* h) { return (QuiloEndpointLocalCameraUnselectAdvanced(h, &device), true); }},
             {"QuiloEndpointLocalSpeakerSelectAdvanced",
              [](ZelSharedPtr* h) { return (QuiloEndpointLocalSpeakerSelectAdvanced(h, &device), true); }},
             {"QuiloEndpointLocalSpeakerUnselectAdvanced",
              [](ZelSharedPtr* h) { return (QuiloEndpointLocalSpeakerUnselectAdvanced(h, &device), true); }},
             {"QuiloEndpointLocalWindowShareSelectAdvanced", [](ZelSharedPtr* h)
              { return (QuiloEndpointLocalWindowShareSelectAdvanced(h, &device), true); }},
             {"QuiloEndpointLocalWindowShareUnselectAdvanced", [](ZelSharedPtr* h)
              { return (QuiloEndpointLocalWindowShareUnselectAdvanced(h, &device), true); }},
             {"QuiloEndpointLocalMonitorSelectAdvanced",
              [](ZelSharedPtr* h) { return (QuiloEndpointLocalMonitorSelectAdvanced(h, &device), true); }},
             {"QuiloEndpointLocalMonitorUnselectAdvanced",
              [](ZelSharedPtr* h) { return (QuiloEndpointLocalMonitorUnselectAdvanced(h, &device), true); }},
             {"QuiloEndpointLocalRendererSelectAdvanced",
              [](ZelSharedPtr* h) { return (QuiloEndpointLocalRendererSelectAdvanced(h, &device), true); }},
             {"QuiloEndpointLocalRendererUnselectAdvanced",
              [](ZelSharedPtr* h) { return (QuiloEndpointLocalRendererUnselectAdvanced(h, &device), true); }},
             {"QuiloEndpointLocalMicrophoneSelectAdvanced", [](ZelSharedPtr* h)
              { return (QuiloEndpointLocalMicrophoneSelectAdvanced(h, &device, 0), true); }},
             {"QuiloEndpointLocalMicrophoneUnselectAdvanced", [](ZelSharedPtr* h)
              { return (QuiloEndpointLocalMicrophoneUnselectAdvanced(h, &device), true); }},
             {"QuiloEndpointShowPreview", [](ZelSharedPtr* h) { return !QuiloEndpointShowPreview(h, 0); }},
             {"QuiloEndpointSetMode",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetMode(h, QUILO_ENDPOINTMODE_Default); }},
             {"QuiloEndpointSetMediaIdle",
              [](ZelSharedPtr* h) { return (QuiloEndpointSetMediaIdle(h), true); }},
             {"QuiloEndpointSetMediaGreenRoom",
              [](ZelSharedPtr* h) { return (QuiloEndpointSetMediaGreenRoom(h), true); }},
             {"QuiloEndpointSelectDefaultNetworkInterfaceForSignaling",
              [](ZelSharedPtr* h) { return !QuiloEndpointSelectDefaultNetworkInterfaceForSignaling(h); }},
             {"QuiloEndpointSelectDefaultNetworkInterfaceForMedia",
              [](ZelSharedPtr* h) { return !QuiloEndpointSelectDefaultNetworkInterfaceForMedia(h); }},
             {"QuiloEndpointSelectNetworkInterfaceForSignaling",
              [](ZelSharedPtr* h) { return !QuiloEndpointSelectNetworkInterfaceForSignaling(h, &device); }},
             {"QuiloEndpointSelectNetworkInterfaceForMedia",
              [](ZelSharedPtr* h) { return !QuiloEndpointSelectNetworkInterfaceForMedia(h, &device); }},
             {"QuiloEndpointGetSignalingNetworkInterface",
              [](ZelSharedPtr* h) { return QuiloEndpointGetSignalingNetworkInterface(h, &device) == NULL; }},
             {"QuiloEndpointGetMediaNetworkInterface",
              [](ZelSharedPtr* h) { return QuiloEndpointGetMediaNetworkInterface(h, &device) == NULL; }},
             {"QuiloEndpointGetMediaNetworkInterfaces",
              [](ZelSharedPtr* h) {
                  return !QuiloEndpointGetMediaNetworkInterfaces(h,
                                                                 Vector<ZelVector_QuiloNetworkInterface>());
              }},
             {"QuiloEndpointSetVirtualDeviceManager",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetVirtualDeviceManager(h); }},
             {"QuiloEndpointSetVirtualShareManager",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetVirtualShareManager(h); }},
             {"QuiloEndpointStartLocationDetection",
              [](ZelSharedPtr* h) { return !QuiloEndpointStartLocationDetection(h); }},
             {"QuiloEndpointStopLocationDetection",
              [](ZelSharedPtr* h) { return (QuiloEndpointStopLocationDetection(h), true); }},
             {"QuiloEndpointSetLocation", [](ZelSharedPtr* h) { return !QuiloEndpointSetLocation(h, 0, 0); }},
             {"QuiloEndpointSetPoolId", [](ZelSharedPtr* h) { return !QuiloEndpointSetPoolId(h, "x"); }},
             {"QuiloEndpointGetApplicationTag",
              [](ZelSharedPtr* h) { return QuiloEndpointGetApplicationTag(h) == NULL; }},
             {"QuiloEndpointSetApplicationTag",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetApplicationTag(h, "x"); }},
             {"QuiloEndpointSetUserData",
              [](ZelSharedPtr* h) { return (QuiloEndpointSetUserData(h, &marker), true); }},
             {"QuiloEndpointGetUserData",
              [](ZelSharedPtr* h) { return QuiloEndpointGetUserData(h) == NULL; }},
             {"QuiloEndpointCreateRenderer",
              [](ZelSharedPtr* h) { return !QuiloEndpointCreateRenderer(h, &device, 0, 0); }},
             {"QuiloEndpointCreateRendererOnMonitor",
              [](ZelSharedPtr* h) { return !QuiloEndpointCreateRendererOnMonitor(h, &device); }},
             {"QuiloEndpointCreateRendererFromViewId",
              [](ZelSharedPtr* h) { return !QuiloEndpointCreateRendererFromViewId(h, &marker, 0, 0, 0, 0); }},
             {"QuiloEndpointCreateRendererWithoutWindow",
              [](ZelSharedPtr* h) { return !QuiloEndpointCreateRendererWithoutWindow(h, 0); }},
             {"QuiloEndpointRemoveRenderer",
              [](ZelSharedPtr* h) { return (QuiloEndpointRemoveRenderer(h, &device), true); }},
             {"QuiloEndpointDestruct", [](ZelSharedPtr* h) { return (QuiloEndpointDestruct(h), true); }},
             {"QuiloEndpointGetId", [](ZelSharedPtr* h) { return QuiloEndpointGetId(h) == NULL; }},
             {"QuiloEndpointRegisterLogEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointRegisterLogEventListener(h, NULL, "x"); }},
             {"QuiloEndpointUnregisterLogEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterLogEventListener(h); }},
             {"QuiloEndpointSetConsoleLoggerFilter",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetConsoleLoggerFilter(h, "x"); }},
             {"QuiloEndpointSetConsoleLoggerLevelAndCategory",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetConsoleLoggerLevelAndCategory(h, "x", "x", 0); }},
             {"QuiloEndpointGetConsoleLoggerCategoryList",
              [](ZelSharedPtr* h) {
                  return !QuiloEndpointGetConsoleLoggerCategoryList(h,
                                                                    Vector<ZelVector_QuiloLoggerCategory>());
              }},
             {"QuiloEndpointGetFileLoggerCategoryList",
              [](ZelSharedPtr* h) {
                  return !QuiloEndpointGetFileLoggerCategoryList(h, Vector<ZelVector_QuiloLoggerCategory>());
              }},
             {"QuiloEndpointEnableFileLogger",
              [](ZelSharedPtr* h) { return !QuiloEndpointEnableFileLogger(h, "x", "x"); }},
             {"QuiloEndpointSetFileLoggerFilter",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetFileLoggerFilter(h, "x"); }},
             {"QuiloEndpointSetFileLoggerLevelAndCategory",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetFileLoggerLevelAndCategory(h, "x", "x", 0); }},
             {"QuiloEndpointCompressLogs",
              [](ZelSharedPtr* h) { return !QuiloEndpointCompressLogs(h, "x", NULL); }},
             {"QuiloEndpointIsDebugEnabled", [](ZelSharedPtr* h) { return !QuiloEndpointIsDebugEnabled(h); }},
             {"QuiloEndpointEnableDebug",
              [](ZelSharedPtr* h) { return !QuiloEndpointEnableDebug(h, 0, "x"); }},
             {"QuiloEndpointDisableDebug",
              [](ZelSharedPtr* h) { return (QuiloEndpointDisableDebug(h), true); }},
             {"QuiloEndpointSetDebugFilter",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetDebugFilter(h, "x"); }},
             {"QuiloEndpointGetDebugPort", [](ZelSharedPtr* h) { return QuiloEndpointGetDebugPort(h) == 0; }},
             {"QuiloEndpointRegisterNetworkInterfaceEventListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterNetworkInterfaceEventListener(h, NULL, NULL, NULL, NULL); }},
             {"QuiloEndpointUnregisterNetworkInterfaceEventListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterNetworkInterfaceEventListener(h); }},
             {"QuiloEndpointSetAudioVideoCodecPreference",
              [](ZelSharedPtr* h)
              {
                  return !QuiloEndpointSetAudioVideoCodecPreference(h, Vector<ZelVector_QuiloVideoCodec>(),
                                                                    Vector<ZelVector_QuiloAudioCodec>());
              }},
             {"QuiloEndpointGetAudioVideoCodecPreference",
              [](ZelSharedPtr* h)
              {
                  return !QuiloEndpointGetAudioVideoCodecPreference(h, Vector<ZelVector_QuiloVideoCodec>(),
                                                                    Vector<ZelVector_QuiloAudioCodec>());
              }},
             {"QuiloEndpointSetCpuTradeOffProfile", [](ZelSharedPtr* h)
              { return !QuiloEndpointSetCpuTradeOffProfile(h, QUILO_ENDPOINTTRADEOFFPROFILE_Medium); }},
             {"QuiloEndpointGetCpuTradeOffProfile", [](ZelSharedPtr* h)
              { return QuiloEndpointGetCpuTradeOffProfile(h) == QUILO_ENDPOINTTRADEOFFPROFILE_Medium; }},
             {"QuiloEndpointGetStats", [](ZelSharedPtr* h) { return QuiloEndpointGetStats(h) == NULL; }},
             {"QuiloEndpointSetAdvancedOptions",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetAdvancedOptions(h, "x"); }},
             {"QuiloEndpointDisable", [](ZelSharedPtr* h) { return (QuiloEndpointDisable(h), true); }},
             {"QuiloEndpointAssignViewToLocalCamera", [](ZelSharedPtr* h)
              { return !QuiloEndpointAssignViewToLocalCamera(h, &marker, &device, 0, 0); }},
             {"QuiloEndpointAssignViewToRemoteCamera", [](ZelSharedPtr* h)
              { return !QuiloEndpointAssignViewToRemoteCamera(h, &marker, &device, 0, 0); }},
             {"QuiloEndpointAssignViewToRemoteWindowShare", [](ZelSharedPtr* h)
              { return !QuiloEndpointAssignViewToRemoteWindowShare(h, &marker, &device, 0, 0); }},
             {"QuiloEndpointAssignViewToCompositeRenderer",
              [](ZelSharedPtr* h) {
                  return !QuiloEndpointAssignViewToCompositeRenderer(h, &marker,
                                                                     QUILO_LOCALRENDERERVIEWSTYLE_Tiles, 0);
              }},
             {"QuiloEndpointHideView", [](ZelSharedPtr* h) { return !QuiloEndpointHideView(h, &marker); }},
             {"QuiloEndpointShowViewAt",
              [](ZelSharedPtr* h) { return !QuiloEndpointShowViewAt(h, &marker, 0, 0, 0, 0); }},
             {"QuiloEndpointShowViewLabel",
              [](ZelSharedPtr* h) { return !QuiloEndpointShowViewLabel(h, &marker, 0); }},
             {"QuiloEndpointShowAudioMeters",
              [](ZelSharedPtr* h) { return !QuiloEndpointShowAudioMeters(h, &marker, 0); }},
             {"QuiloEndpointSetViewBackgroundColor",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetViewBackgroundColor(h, &marker, 0, 0, 0); }},
             {"QuiloEndpointSetViewAnimationSpeed",
              [](ZelSharedPtr* h) { return !QuiloEndpointSetViewAnimationSpeed(h, &marker, 0); }},
             {"QuiloEndpointRegisterLocalCameraFrameListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterLocalCameraFrameListener(h, &device, NULL, 0, 0, 0); }},
             {"QuiloEndpointUnregisterLocalCameraFrameListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterLocalCameraFrameListener(h, &device); }},
             {"QuiloEndpointRegisterLocalMonitorFrameListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterLocalMonitorFrameListener(h, &device, NULL, 0, 0, 0); }},
             {"QuiloEndpointUnregisterLocalMonitorFrameListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterLocalMonitorFrameListener(h, &device); }},
             {"QuiloEndpointRegisterLocalWindowShareFrameListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterLocalWindowShareFrameListener(h, &device, NULL, 0, 0, 0); }},
             {"QuiloEndpointUnregisterLocalWindowShareFrameListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointUnregisterLocalWindowShareFrameListener(h, &device); }},
             {"QuiloEndpointRegisterRemoteCameraFrameListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterRemoteCameraFrameListener(h, &device, NULL, 0, 0, 0); }},
             {"QuiloEndpointUnregisterRemoteCameraFrameListener",
              [](ZelSharedPtr* h) { return !QuiloEndpointUnregisterRemoteCameraFrameListener(h, &device); }},
             {"QuiloEndpointRegisterRemoteWindowShareFrameListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterRemoteWindowShareFrameListener(h, &device, NULL, 0, 0, 0); }},
             {"QuiloEndpointUnregisterRemoteWindowShareFrameListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointUnregisterRemoteWindowShareFrameListener(h, &device); }},
             {"QuiloEndpointRegisterLocalMicrophoneFrameListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterLocalMicrophoneFrameListener(h, &device, NULL); }},
             {"QuiloEndpointUnregisterLocalMicrophoneFrameListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointUnregisterLocalMicrophoneFrameListener(h, &device); }},
             {"QuiloEndpointRegisterRemoteMicrophoneFrameListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointRegisterRemoteMicrophoneFrameListener(h, &device, NULL); }},
             {"QuiloEndpointUnregisterRemoteMicrophoneFrameListener", [](ZelSharedPtr* h)
              { return !QuiloEndpointUnregisterRemoteMicrophoneFrameListener(h, &device); }},
         }},
        {"virtual manager events",
         ConstructEndpoint,
         [](ZelSharedPtr* h) { QuiloEndpointDestruct(h); },
         {
             {"QuiloVirtualDeviceManagerLocalCameraEvent",
              [](ZelSharedPtr* h) {
                  return !QuiloVirtualDeviceManagerLocalCameraEvent(Manager(), h, &device,
                                                                    QUILO_DEVICESTATE_Added);
              }},
             {"QuiloVirtualDeviceManagerLocalMicrophoneEvent",
              [](ZelSharedPtr* h) {
                  return !QuiloVirtualDeviceManagerLocalMicrophoneEvent(Manager(), h, &device,
                                                                        QUILO_DEVICESTATE_Added);
              }},
             {"QuiloVirtualDeviceManagerLocalSpeakerEvent",
              [](ZelSharedPtr* h) {
                  return !QuiloVirtualDeviceManagerLocalSpeakerEvent(Manager(), h, &device,
                                                                     QUILO_DEVICESTATE_Added);
              }},
             {"QuiloVirtualDeviceManagerMediaFailedEvent",
              [](ZelSharedPtr* h) { return !QuiloVirtualDeviceManagerMediaFailedEvent(Manager(), h); }},
             {"QuiloVirtualShareManagerLocalWindowShareEvent",
              [](ZelSharedPtr* h) {
                  return !QuiloVirtualShareManagerLocalWindowShareEvent(Manager(), h, &device,
                                                                        QUILO_DEVICESTATE_Added);
              }},
             {"QuiloVirtualShareManagerLocalMonitorEvent",
              [](ZelSharedPtr* h) {
                  return !QuiloVirtualShareManagerLocalMonitorEvent(Manager(), h, &device,
                                                                    QUILO_DEVICESTATE_Added);
              }},
             {"QuiloVirtualShareManagerMediaFailedEvent",
              [](ZelSharedPtr* h) { return !QuiloVirtualShareManagerMediaFailedEvent(Manager(), h); }},
         }},
        {"virtual device manager",
         [](ZelSharedPtr* h)
         { return QuiloVirtualDeviceManagerConstruct(h, NULL, NULL, NULL, Allocator()) != NULL; },
         [](ZelSharedPtr* h) { QuiloVirtualDeviceManagerDestruct(h); },
         {
             {"QuiloVirtualDeviceManagerDestruct",
              [](ZelSharedPtr* h) { return (QuiloVirtualDeviceManagerDestruct(h), true); }},
             {"QuiloVirtualDeviceManagerSetUserData",
              [](ZelSharedPtr* h) { return (QuiloVirtualDeviceManagerSetUserData(h, &marker), true); }},
             {"QuiloVirtualDeviceManagerGetUserData",
              [](ZelSharedPtr* h) { return QuiloVirtualDeviceManagerGetUserData(h) == NULL; }},
         }},
        {"virtual share manager",
         [](ZelSharedPtr* h)
         { return QuiloVirtualShareManagerConstruct(h, NULL, NULL, NULL, Allocator()) != NULL; },
         [](ZelSharedPtr* h) { QuiloVirtualShareManagerDestruct(h); },
         {
             {"QuiloVirtualShareManagerDestruct",
              [](ZelSharedPtr* h) { return (QuiloVirtualShareManagerDestruct(h), true); }},
             {"QuiloVirtualShareManagerSetUserData",
              [](ZelSharedPtr* h) { return (QuiloVirtualShareManagerSetUserData(h, &marker), true); }},
             {"QuiloVirtualShareManagerGetUserData",
              [](ZelSharedPtr* h) { return QuiloVirtualShareManagerGetUserData(h) == NULL; }},
         }},
    };
}

TEST(QuiloEndpointMisuse, EveryCallOnAHandleWithoutAnObjectFails)
{
    for (const Subject& subject : Subjects())
        quilo_test::ExpectEveryCallWithoutAnObjectFails(subject);
}

TEST(QuiloEndpointMisuse, NullArgumentsOfALiveEndpointFail)
{
    QuiloEndpoint endpoint;
    ASSERT_TRUE(ConstructEndpoint(&endpoint));
    QuiloEndpoint* e = &endpoint;
    QuiloEndpoint target;
    ZelVector_QuiloVideoCodec video;
    ZelVector_QuiloAudioCodec audio;
    ZelVector_QuiloLoggerCategory categories;
    ASSERT_NE(nullptr, ZelVector_QuiloLoggerCategoryConstruct(&categories, Allocator()));
    ZelSharedPtr emptyManager;
    ZelSharedPtrConstructDefault(&emptyManager);
    ZelSharedPtr vdm;
    ASSERT_NE(nullptr, QuiloVirtualDeviceManagerConstruct(&vdm, NULL, NULL, NULL, Allocator()));

    struct Case
    {
        const char* name;
        std::function<bool()> failed;
    };
    const Case cases[] = {
        {"Construct without a handle",
         []
         {
             return QuiloEndpointConstruct(NULL, NULL, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error", NULL,
                                           NULL, Allocator()) == NULL;
         }},
        {"Construct without an allocator",
         [&]
         {
             return QuiloEndpointConstruct(&target, NULL, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error",
                                           NULL, NULL, NULL) == NULL;
         }},
        {"SetAudioVideoCodecPreference without video",
         [&] { return !QuiloEndpointSetAudioVideoCodecPreference(e, NULL, &audio); }},
        {"SetAudioVideoCodecPreference without audio",
         [&] { return !QuiloEndpointSetAudioVideoCodecPreference(e, &video, NULL); }},
        {"GetAudioVideoCodecPreference without video",
         [&] { return !QuiloEndpointGetAudioVideoCodecPreference(e, NULL, &audio); }},
        {"GetAudioVideoCodecPreference without audio",
         [&] { return !QuiloEndpointGetAudioVideoCodecPreference(e, &video, NULL); }},
        {"GetMediaNetworkInterfaces without a list",
         [&] { return !QuiloEndpointGetMediaNetworkInterfaces(e, NULL); }},
        {"GetSignalingNetworkInterface without a handle",
         [&] { return QuiloEndpointGetSignalingNetworkInterface(e, NULL) == NULL; }},
        {"GetMediaNetworkInterface without a handle",
         [&] { return QuiloEndpointGetMediaNetworkInterface(e, NULL) == NULL; }},
        {"GetConsoleLoggerCategoryList without a list",
         [&] { return !QuiloEndpointGetConsoleLoggerCategoryList(e, NULL); }},
        {"GetFileLoggerCategoryList without a list",
         [&] { return !QuiloEndpointGetFileLoggerCategoryList(e, NULL); }},
        {"LoggerCategory vector without a vector",
         [] { return ZelVector_QuiloLoggerCategoryConstruct(NULL, Allocator()) == NULL; }},
        {"LoggerCategory vector without an allocator",
         [] {
             return ZelVector_QuiloLoggerCategoryConstruct(Vector<ZelVector_QuiloLoggerCategory>(), NULL) ==
                    NULL;
         }},
        {"LoggerCategory vector destruct of NULL",
         [] { return ZelVector_QuiloLoggerCategoryDestruct(NULL), true; }},
        {"SetAdvancedOptions without options", [&] { return !QuiloEndpointSetAdvancedOptions(e, NULL); }},
        {"CreateRenderer without a monitor", [&] { return !QuiloEndpointCreateRenderer(e, NULL, 640, 480); }},
        {"CreateRendererOnMonitor without a monitor",
         [&] { return !QuiloEndpointCreateRendererOnMonitor(e, NULL); }},
        {"RemoveRenderer without a renderer", [&] { return QuiloEndpointRemoveRenderer(e, NULL), true; }},
        {"LocalCameraSelectAdvanced without a camera",
         [&] { return QuiloEndpointLocalCameraSelectAdvanced(e, NULL), true; }},
        {"LocalCameraUnselectAdvanced without a camera",
         [&] { return QuiloEndpointLocalCameraUnselectAdvanced(e, NULL), true; }},
        {"LocalMicrophoneSelectAdvanced without a microphone",
         [&] { return QuiloEndpointLocalMicrophoneSelectAdvanced(e, NULL, ZEL_FALSE), true; }},
        {"LocalMicrophoneUnselectAdvanced without a microphone",
         [&] { return QuiloEndpointLocalMicrophoneUnselectAdvanced(e, NULL), true; }},
        {"LocalSpeakerSelectAdvanced without a speaker",
         [&] { return QuiloEndpointLocalSpeakerSelectAdvanced(e, NULL), true; }},
        {"LocalSpeakerUnselectAdvanced without a speaker",
         [&] { return QuiloEndpointLocalSpeakerUnselectAdvanced(e, NULL), true; }},
        {"LocalWindowShareSelectAdvanced without a share",
         [&] { return QuiloEndpointLocalWindowShareSelectAdvanced(e, NULL), true; }},
        {"LocalWindowShareUnselectAdvanced without a share",
         [&] { return QuiloEndpointLocalWindowShareUnselectAdvanced(e, NULL), true; }},
        {"LocalMonitorSelectAdvanced without a monitor",
         [&] { return QuiloEndpointLocalMonitorSelectAdvanced(e, NULL), true; }},
        {"LocalMonitorUnselectAdvanced without a monitor",
         [&] { return QuiloEndpointLocalMonitorUnselectAdvanced(e, NULL), true; }},
        {"LocalRendererSelectAdvanced without a renderer",
         [&] { return QuiloEndpointLocalRendererSelectAdvanced(e, NULL), true; }},
        {"LocalRendererUnselectAdvanced without a renderer",
         [&] { return QuiloEndpointLocalRendererUnselectAdvanced(e, NULL), true; }},
        {"SetVirtualDeviceManager without a manager",
         [] { return !QuiloEndpointSetVirtualDeviceManager(NULL); }},
        {"SetVirtualDeviceManager with an empty manager",
         [&] { return !QuiloEndpointSetVirtualDeviceManager(&emptyManager); }},
        {"SetVirtualShareManager without a manager",
         [] { return !QuiloEndpointSetVirtualShareManager(NULL); }},
        {"SetVirtualShareManager with an empty manager",
         [&] { return !QuiloEndpointSetVirtualShareManager(&emptyManager); }},
        {"camera event without a camera",
         [&] { return !QuiloVirtualDeviceManagerLocalCameraEvent(&vdm, e, NULL, QUILO_DEVICESTATE_Added); }},
        {"microphone event without a microphone", [&]
         { return !QuiloVirtualDeviceManagerLocalMicrophoneEvent(&vdm, e, NULL, QUILO_DEVICESTATE_Added); }},
        {"speaker event without a speaker",
         [&] { return !QuiloVirtualDeviceManagerLocalSpeakerEvent(&vdm, e, NULL, QUILO_DEVICESTATE_Added); }},
        {"window share event without a share", [&]
         { return !QuiloVirtualShareManagerLocalWindowShareEvent(&vdm, e, NULL, QUILO_DEVICESTATE_Added); }},
        {"monitor event without a monitor",
         [&] { return !QuiloVirtualShareManagerLocalMonitorEvent(&vdm, e, NULL, QUILO_DEVICESTATE_Added); }},
        {"virtual device manager without a handle",
         [] { return QuiloVirtualDeviceManagerConstruct(NULL, NULL, NULL, NULL, Allocator()) == NULL; }},
        {"virtual device manager without an allocator",
         [&] { return QuiloVirtualDeviceManagerConstruct(&target, NULL, NULL, NULL, NULL) == NULL; }},
        {"virtual share manager without a handle",
         [] { return QuiloVirtualShareManagerConstruct(NULL, NULL, NULL, NULL, Allocator()) == NULL; }},
        {"virtual share manager without an allocator",
         [&] { return QuiloVirtualShareManagerConstruct(&target, NULL, NULL, NULL, NULL) == NULL; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.failed());
    }

    /* The refused calls left the live objects working. */
    QuiloEndpointSetUserData(e, &marker);
    EXPECT_EQ(&marker, QuiloEndpointGetUserData(e));
    EXPECT_NE(nullptr, QuiloEndpointGetId(e));
    QuiloVirtualDeviceManagerSetUserData(&vdm, &marker);
    EXPECT_EQ(&marker, QuiloVirtualDeviceManagerGetUserData(&vdm));

    QuiloVirtualDeviceManagerDestruct(&vdm);
    ZelVector_QuiloLoggerCategoryDestruct(&categories);
    QuiloEndpointDestruct(&endpoint);
}

} // namespace QUILO_UNITY_ID
} // namespace
