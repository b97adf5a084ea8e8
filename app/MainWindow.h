#ifndef APP_MAINWINDOW_H
#define APP_MAINWINDOW_H

/* The main window: the configuration panel on the left, the video panel on the right and the
   black bar along the bottom with the participant text, the three image buttons and the status. */

#include "app/Platform/AppPlatform.h"

#include <atomic>
#include <stdint.h>

enum class AppConnectionState : int
{
    Connected = 0,
    Disconnected = 1,
    DisconnectedUnexpectedly = 2,
    Failed = 3,
};

/* Written by the connection callbacks, read by the layout and the close handling. */
extern std::atomic<AppConnectionState> appConnectionState;
/* Set once Close or Exit is chosen. */
extern std::atomic<bool> closing;

struct ControlGeometry
{
    int x;
    int y;
    int width;
    int height;
};

struct MainWindow
{
    AppWindow* window;
    AppMenu* conferenceMenu;
    AppMenu* devicesMenu;
    AppMenu* sharesMenu;

    AppControl* logo;
    AppControl* videoPanel;
    AppControl* hostLabel;
    AppControl* hostEdit;
    AppControl* tokenLabel;
    AppControl* tokenEdit;
    AppControl* displayNameLabel;
    AppControl* displayNameEdit;
    AppControl* resourceIdLabel;
    AppControl* resourceIdEdit;
    AppControl* cameraButton;
    AppControl* microphoneButton;
    AppControl* connectButton;
    AppControl* statusLabel;
    AppControl* participantLabel;

    ControlGeometry logoGeometry;
    ControlGeometry cameraGeometry;
    ControlGeometry microphoneGeometry;
    ControlGeometry connectGeometry;
};

extern MainWindow mainWindow;

intptr_t MainWindowProc(AppWindow* window, AppMessage message, uint32_t id, uint32_t notification);

/* Logged, and shown in the status label with three blanks after it. Any thread; from another
   thread the main loop shows it later, and nothing waits for the main thread. */
void SetStatusText(const char* text);
/* Logged, and shown in the participant label with three blanks before it. Any thread, as above. */
void SetParticipantText(const char* text);
/* Shows or hides the configuration panel without waiting for the main thread. */
void SetConfigurationPanelHidden(bool hide);
/* Shows the image resource in the control, made at the geometry's size on its first use. Main
   thread only. */
void SetControlImage(AppControl* control, uint32_t resourceId, const ControlGeometry* geometry);
/* The bitmap made from the image resource, or null when it was never made. */
AppImage* CachedImage(uint32_t resourceId);
/* Places the panels, labels and buttons for the current client size. Any thread; from another
   thread the main loop does it later. */
void LayoutMainWindow();
/* Runs fn(context) now on the main thread; from another thread queues it for the main loop and
   returns at once. What it runs must look the window's parts up again: they may be gone by then. */
void RunOnMainThreadWithoutWaiting(void (*fn)(void* context), void* context);

#endif
