#include "app/AppConnection.h"

#include "app/AppDevices.h"
#include "app/AppLog.h"
#include "app/AppResources.h"
#include "app/AppSettings.h"

#include <string.h>

#include <atomic>
#include <string>

QuiloConnector appConnector;

namespace
{

const char kLogFilter_[] = "info@QuiloClient info@QuiloConnector warning";
const uint32_t kDebugPort_ = 7776;
const int kCloseWaitTries_ = 90;
const int kCloseWaitStepMs_ = 100;

/* The connector's view id is the address of this: the video panel's X11 id. */
unsigned long videoPanelId_ = 0;

bool HaveConnector_()
{
    return appConnector.object != nullptr;
}

bool ButtonShows_(uint32_t image)
{
    AppImage* cached = CachedImage(image);
    return mainWindow.connectButton != nullptr && cached != nullptr &&
           AppControlGetImage(mainWindow.connectButton) == cached;
}

void ShowButtonImage_(uint32_t image)
{
    if (mainWindow.connectButton != nullptr)
        SetControlImage(mainWindow.connectButton, image, &mainWindow.connectGeometry);
}

std::string ParticipantName_(const QuiloParticipant* participant)
{
    const ZelString* name = participant != nullptr ? QuiloParticipantGetName(participant) : nullptr;
    return name != nullptr && name->data != nullptr ? name->data : "";
}

std::string EditText_(AppControl* edit)
{
    return edit != nullptr ? AppControlGetText(edit) : std::string();
}

void DestroyMainWindow_(void*)
{
    if (mainWindow.window != nullptr)
        AppWindowDestroy(mainWindow.window);
}

void DisableConnectButton_(void*)
{
    if (mainWindow.connectButton != nullptr)
        AppControlEnable(mainWindow.connectButton, false);
}

void Registered_(ZelBool ok, const char* failure)
{
    if (!ok)
        AppLog::ShowMessage(failure, true);
}

void ToggleDebug_()
{
    if (!HaveConnector_())
        return;
    if (appSettings.enableDebug)
        QuiloConnectorDisableDebug(&appConnector);
    else
        QuiloConnectorEnableDebug(&appConnector, kDebugPort_, kLogFilter_);
    appSettings.enableDebug = !appSettings.enableDebug;
}

} // namespace

void SetUpConnector(int panelWidth, int panelHeight)
{
    QuiloConnectorInitialize();
    videoPanelId_ = mainWindow.videoPanel != nullptr ? AppControlRealizeNativeId(mainWindow.videoPanel) : 0;
    if (QuiloConnectorConstruct(&appConnector, &videoPanelId_, QUILO_CONNECTORVIEWSTYLE_Default, 15, kLogFilter_,
                                "", nullptr) == nullptr)
    {
        appConnector = QuiloConnector{};
        AppLog::ShowMessage("QuiloConnectorConstruct failed - cannot connect...", true);
        return;
    }
    QuiloConnectorShowViewAt(&appConnector, nullptr, 0, 0, (uint32_t)panelWidth, (uint32_t)panelHeight);

    /* In order; a failure is reported and the next goes on. */
    Registered_(QuiloConnectorRegisterLocalCameraEventListener(&appConnector, OnLocalCameraAdded, OnLocalCameraRemoved,
                                                               OnLocalCameraSelected, OnLocalCameraStateUpdated),
                "OnCamera registration failed.");
    Registered_(QuiloConnectorRegisterLocalMicrophoneEventListener(&appConnector, OnLocalMicrophoneAdded,
                                                                   OnLocalMicrophoneRemoved, OnLocalMicrophoneSelected,
                                                                   OnLocalMicrophoneStateUpdated),
                "OnMicrophone registration failed");
    Registered_(QuiloConnectorRegisterLocalSpeakerEventListener(&appConnector, OnLocalSpeakerAdded, OnLocalSpeakerRemoved,
                                                                OnLocalSpeakerSelected, OnLocalSpeakerStateUpdated),
                "OnSpeaker registration failed.");
    Registered_(QuiloConnectorRegisterLocalMonitorEventListener(&appConnector, OnLocalMonitorAdded, OnLocalMonitorRemoved,
                                                                OnLocalMonitorSelected, OnLocalMonitorStateUpdated),
                "LocalMonitorEventListener registration failed.");
    Registered_(QuiloConnectorRegisterLocalWindowShareEventListener(&appConnector, OnLocalWindowShareAdded,
                                                                    OnLocalWindowShareRemoved, OnLocalWindowShareSelected,
                                                                    OnLocalWindowShareStateUpdated),
                "LocalWindowShareEventListener registration failed.");
    Registered_(QuiloConnectorRegisterParticipantEventListener(&appConnector, OnParticipantJoined, OnParticipantLeft,
                                                               OnDynamicParticipantChanged, OnLoudestParticipantChanged),
                "ParticipantEventListener registration failed.");
    Registered_(QuiloConnectorRegisterLogEventListener(&appConnector, OnLog, kLogFilter_), "OnLog registration failed.");

    if (appSettings.autoJoin)
        ConnectToResource();
    if (appSettings.enableDebug)
        QuiloConnectorEnableDebug(&appConnector, kDebugPort_, kLogFilter_);
    QuiloConnectorSetExperimentalOptions(appSettings.experimentalOptions);
}

void ShutDownConnector()
{
    if (HaveConnector_())
        ZelSharedPtrDestruct(&appConnector);
    appConnector = QuiloConnector{};
    QuiloConnectorUninitialize();
}

void ConnectToResource()
{
    if (!HaveConnector_())
        return;
    AppTextCopy(appSettings.resourceId, sizeof appSettings.resourceId,
                EditText_(mainWindow.resourceIdEdit).c_str());
    if (strchr(appSettings.resourceId, ' ') != nullptr || strchr(appSettings.resourceId, '@') != nullptr)
    {
        SetStatusText("Invalid Resource ID");
        return;
    }
    AppTextCopy(appSettings.host, sizeof appSettings.host, EditText_(mainWindow.hostEdit).c_str());
    AppTextCopy(appSettings.token, sizeof appSettings.token, EditText_(mainWindow.tokenEdit).c_str());
    AppTextCopy(appSettings.displayName, sizeof appSettings.displayName,
                EditText_(mainWindow.displayNameEdit).c_str());

    SetStatusText("Connecting...");
    bool ok = QuiloConnectorConnect(&appConnector, appSettings.host, appSettings.token, appSettings.displayName,
                                    appSettings.resourceId, OnSuccess, OnFailure, OnDisconnected) != 0;
    if (ok)
        ShowButtonImage_(APP_IMAGE_HANG_UP);
    else
        UpdateConnectionState(AppConnectionState::Failed, "Connection failed", false);
    AppLog::Write(ok ? "QuiloConnectorConnect status = 1" : "QuiloConnectorConnect status = 0");
}

void DisconnectFromResource()
{
    if (!HaveConnector_())
        return;
    SetStatusText("Disconnecting...");
    QuiloConnectorDisconnect(&appConnector);
    ShowButtonImage_(APP_IMAGE_CALL);
}

void DisconnectAndWait()
{
    if (!HaveConnector_())
        return;
    QuiloConnectorDisconnect(&appConnector);
    for (int i = 0; i < kCloseWaitTries_; ++i)
    {
        if (appConnectionState != AppConnectionState::Connected)
            return;
        AppPlatformSleep(kCloseWaitStepMs_);
    }
}

void UpdateConnectionState(AppConnectionState state, const char* text, bool panelChange)
{
    /* First: the close wait on the main thread polls it. */
    appConnectionState = state;
    SetStatusText(text);
    if (state == AppConnectionState::Connected)
    {
        if (panelChange && !appSettings.hideConfig)
        {
            SetConfigurationPanelHidden(true);
            LayoutMainWindow();
        }
        return;
    }
    SetParticipantText("");
    if (!appSettings.allowReconnect && state == AppConnectionState::Disconnected)
    {
        RunOnMainThreadWithoutWaiting(DisableConnectButton_, nullptr);
        SetStatusText("Call ended");
        AppMenuEnableItem(mainWindow.conferenceMenu, APP_COMMAND_CONNECT, false);
        AppMenuEnableItem(mainWindow.conferenceMenu, APP_COMMAND_DISCONNECT, false);
    }
    if (panelChange && !appSettings.hideConfig)
    {
        SetConfigurationPanelHidden(false);
        LayoutMainWindow();
    }
}

void CloseMainWindow()
{
    closing = true;
    if (appConnectionState != AppConnectionState::Connected)
        AppWindowDestroy(mainWindow.window);
    else
        DisconnectAndWait(); /* OnDisconnected destroys the window */
}

bool ConnectionCommand(uint32_t id)
{
    switch (id)
    {
    case APP_COMMAND_CONNECT_BUTTON:
        if (ButtonShows_(APP_IMAGE_HANG_UP))
            DisconnectFromResource();
        else
            ConnectToResource();
        return true;
    case APP_COMMAND_CONNECT:
        if (!ButtonShows_(APP_IMAGE_HANG_UP))
            ConnectToResource();
        else if (appConnectionState == AppConnectionState::Connected)
            SetStatusText("Already connected");
        return true;
    case APP_COMMAND_DISCONNECT:
        if (!ButtonShows_(APP_IMAGE_CALL))
            DisconnectFromResource();
        else if (appConnectionState != AppConnectionState::Connected)
            SetStatusText("Already disconnected");
        return true;
    case APP_COMMAND_TOGGLE_DEBUG:
        ToggleDebug_();
        return true;
    case APP_COMMAND_EXIT:
        CloseMainWindow();
        return true;
    default:
        return false;
    }
}

void OnSuccess(QuiloConnector*)
{
    AppLog::Write("Connected.");
    UpdateConnectionState(AppConnectionState::Connected, "Connected", true);
}

void OnFailure(QuiloConnector*, QuiloConnectorFailReason)
{
    AppLog::Write("Connection attempt failed.");
    UpdateConnectionState(AppConnectionState::Failed, "Connection failed", true);
}

void OnDisconnected(QuiloConnector*, QuiloConnectorDisconnectReason reason)
{
    /* The button keeps its hang-up image: the user ends a connection that ended by itself with it. */
    if (reason == QUILO_CONNECTORDISCONNECTREASON_Disconnected)
    {
        AppLog::Write(" Successfully disconnected.");
        UpdateConnectionState(AppConnectionState::Disconnected, "Disconnected", true);
    }
    else
    {
        AppLog::Write("Unexpected disconnection.");
        UpdateConnectionState(AppConnectionState::DisconnectedUnexpectedly, "Unexpected disconnection", true);
    }
    /* From the main loop: this may run inside the disconnect call of the close handling. */
    if (closing && mainWindow.window != nullptr)
        AppPlatformPost(DestroyMainWindow_, nullptr);
}

/* Logged, then shown; the label logs it once more. */
static void ReportParticipant_(const QuiloParticipant* participant, const char* event)
{
    const std::string text = ParticipantName_(participant) + event;
    AppLog::Write(text.c_str());
    SetParticipantText(text.c_str());
}

void OnParticipantJoined(QuiloConnector*, QuiloParticipant* participant)
{
    ReportParticipant_(participant, " Joined");
}

void OnParticipantLeft(QuiloConnector*, QuiloParticipant* participant)
{
    ReportParticipant_(participant, " Left");
}

void OnDynamicParticipantChanged(QuiloConnector*, const ZelVector_QuiloParticipant*,
                                 const ZelVector_QuiloRemoteCamera*)
{
}

void OnLoudestParticipantChanged(QuiloConnector*, QuiloParticipant* participant, ZelBool)
{
    SetParticipantText((ParticipantName_(participant) + " Speaking").c_str());
}
