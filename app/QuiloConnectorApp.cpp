#include "app/QuiloConnectorApp.h"

#include "app/AppResources.h"
#include "app/AppSettings.h"
#include "app/MainWindow.h"

#include <stdio.h>

namespace
{

const char kTitle_[] = "QuiloConnector App";
const char kClassName_[] = "QUILOCONNECTOR";

/* The main menu. The device and share groups are filled as devices are found. */
const AppMenuEntry kMainMenu_[] = {
    {AppMenuEntryKind::Popup, "QuiloConnector", 0},
    {AppMenuEntryKind::Item, "About QuiloConnector", APP_COMMAND_ABOUT},
    {AppMenuEntryKind::Item, "Exit", APP_COMMAND_EXIT},
    {AppMenuEntryKind::Popup, "Conference", 0},
    {AppMenuEntryKind::Item, "Connect", APP_COMMAND_CONNECT},
    {AppMenuEntryKind::Item, "Disconnect", APP_COMMAND_DISCONNECT},
    {AppMenuEntryKind::Item, "Toggle Debug", APP_COMMAND_TOGGLE_DEBUG},
    {AppMenuEntryKind::Popup, "Devices", 0},
    {AppMenuEntryKind::Header, "Camera", APP_COMMAND_CAMERA_HEADER},
    {AppMenuEntryKind::CheckedItem, "None", APP_COMMAND_NO_CAMERA},
    {AppMenuEntryKind::Separator, nullptr, 0},
    {AppMenuEntryKind::Header, "Microphone", APP_COMMAND_MICROPHONE_HEADER},
    {AppMenuEntryKind::CheckedItem, "None", APP_COMMAND_NO_MICROPHONE},
    {AppMenuEntryKind::Separator, nullptr, 0},
    {AppMenuEntryKind::Header, "Output", APP_COMMAND_OUTPUT_HEADER},
    {AppMenuEntryKind::CheckedItem, "None", APP_COMMAND_NO_SPEAKER},
    {AppMenuEntryKind::Popup, "Shares", 0},
    {AppMenuEntryKind::Header, "Monitor", APP_COMMAND_MONITOR_HEADER},
    {AppMenuEntryKind::CheckedItem, "None", APP_COMMAND_NO_MONITOR},
    {AppMenuEntryKind::Separator, nullptr, 0},
    {AppMenuEntryKind::Header, "Window", APP_COMMAND_WINDOW_HEADER},
    {AppMenuEntryKind::CheckedItem, "None", APP_COMMAND_NO_WINDOW},
};

} // namespace

void RegisterMainWindowClass(AppWindowClass* windowClass)
{
    *windowClass = AppWindowClass{};
    windowClass->className = kClassName_;
    windowClass->proc = MainWindowProc;
    windowClass->largeIcon = APP_ICON_LARGE;
    windowClass->smallIcon = APP_ICON_SMALL;
    windowClass->menu = kMainMenu_;
    windowClass->menuCount = sizeof kMainMenu_ / sizeof kMainMenu_[0];
    windowClass->minWidth = 840;
    windowClass->minHeight = 650;
}

int QuiloConnectorAppMain(int argc, char** argv)
{
    AppSettingsReadArguments(&appSettings, argc, argv);
    if (!AppPlatformInitialize(&argc, &argv))
    {
        fputs("QuiloConnector App: cannot open the display\n", stderr);
        return 1;
    }
    AppWindowClass windowClass;
    RegisterMainWindowClass(&windowClass);
    AppWindow* window = AppWindowCreate(&windowClass, kTitle_);
    if (window == nullptr)
        return 0;
    AppWindowShow(window);
    return AppPlatformRun();
}
