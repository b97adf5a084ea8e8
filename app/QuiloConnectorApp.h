#ifndef APP_QUILOCONNECTORAPP_H
#define APP_QUILOCONNECTORAPP_H

/* The application's entry: settings from the command line or link, the main window, the main loop. */

#include "app/Platform/AppPlatform.h"

/* The main window's class: its procedure, icons, menu and minimum size. */
void RegisterMainWindowClass(AppWindowClass* windowClass);

/* Runs the application; its exit code. */
int QuiloConnectorAppMain(int argc, char** argv);

#endif
