#ifndef APP_TESTS_FAKEPLATFORM_H
#define APP_TESTS_FAKEPLATFORM_H

/* A windowing layer that only records: controls with their text, place, visibility and image, the
   message boxes shown, the images decoded. Any calling thread is the main thread, unless
   separateMainThread is set. */

#include "app/Platform/AppPlatform.h"

#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

struct AppImage
{
    uint32_t resourceId;
};

struct AppControl
{
    AppControlKind kind;
    std::string text;
    uint32_t id;
    int x, y, width, height;
    uint32_t style;
    bool visible;
    int limit;
    AppImage* image;
    bool enabled;
};

struct FakeMenuItem
{
    AppMenuEntryKind kind;
    std::string text;
    uint32_t id;
    bool checked;
    bool enabled;
};

struct AppMenu
{
    int position;
    /* Filled from the window class's menu, then changed by the application. */
    std::vector<FakeMenuItem> items;
};

struct AppWindow
{
    const AppWindowClass* windowClass;
    std::string title;
    int width, height;
    AppMenu popups[4];
    std::vector<AppControl*> controls;
    bool destroyed;
};

struct FakeMessageBox
{
    std::string text;
    std::string title;
    bool warning;
};

namespace FakeAppPlatform
{

/* Called while a box is up, as the user would see it. */
extern std::function<void(const FakeMessageBox&)> onMessageBox;
extern std::vector<FakeMessageBox> messageBoxes;
/* Decodes per resource id, over the life of the process. */
extern std::map<uint32_t, int> imageLoads;
/* Control creations (counted from 0 in each window) that fail. */
extern std::vector<int> failingCreations;
extern int quitCode;
extern int quitCalls;
/* Calls queued with AppPlatformPost, run by RunPosted. */
extern std::vector<std::pair<void (*)(void*), void*>> posted;
/* Sleeps asked for; each runs onSleep (when set) instead of sleeping. */
extern int sleeps;
extern std::function<void()> onSleep;
/* Makes only the thread that last called Reset the main thread: other threads then see that they
   are not on it. Reset clears it. */
extern bool separateMainThread;
/* The X11 id the video panel reports. */
extern unsigned long nativeId;

/* The application's log file as written so far, and one of its lines as the application writes it. */
std::string LogText();
std::string LogLine(const std::string& text);
/* Runs the posted calls in order, including those they post. */
void RunPosted();
/* The item with that id in the popup, or null. Hold Lock() while other threads may change menus. */
FakeMenuItem* FindItem(AppMenu* menu, uint32_t id);
std::recursive_mutex& Lock();

/* The main window of the application's own class at that client size. */
AppWindow* CreateMainWindow(int width, int height);
/* Destroys it as the toolkit would, with its controls. */
void DestroyMainWindow(AppWindow* window);
void Resize(AppWindow* window, int width, int height);
void Reset();

} // namespace FakeAppPlatform

#endif
