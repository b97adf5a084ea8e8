/*
 * Implements the application's platform functions in memory, so that tests can drive the real
 * window procedure without a display. Windows, menus and controls are plain structs whose fields a
 * test reads directly, while message boxes, sleeps, quits and image loads are recorded in globals.
 * CreateMainWindow leads through AppWindowCreate to the application's Create message, in which the
 * controls are made. One recursive lock guards control changes, menu changes and the posted queue
 * against other threads. Tests call Reset first, since the recorded state outlives a window.
 */
#include "app/tests/FakePlatform.h"

#include "app/QuiloConnectorApp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

namespace FakeAppPlatform
{

std::function<void(const FakeMessageBox&)> onMessageBox;
std::vector<FakeMessageBox> messageBoxes;
std::map<uint32_t, int> imageLoads;
std::vector<int> failingCreations;
int quitCode = -1;
int quitCalls = 0;
std::vector<std::pair<void (*)(void*), void*>> posted;
int sleeps = 0;
std::function<void()> onSleep;
// Reset leaves this value and imageLoads as they are, so changes to them last into later tests.
unsigned long nativeId = 0x2a00007;
bool separateMainThread = false;

namespace
{

// Recursive because AppPlatformRunOnMainThread holds it while running a function that may itself
// change controls or menus, which takes it again.
std::recursive_mutex lock_;
std::thread::id mainThread_;
int created_ = 0;
// Carry the client size from CreateMainWindow to AppWindowCreate, whose parameters have no place
// for it.
int nextWidth_ = 0;
int nextHeight_ = 0;
// Has static storage because windows keep a pointer to it and send their messages through it.
AppWindowClass windowClass_;

/* The application's log file goes where the program runs: a directory of the test's own. */
class WorkingDirectory_ : public ::testing::Environment
{
  public:
    // Runs once before the first test. The log is opened by a relative name, so changing directory
    // is enough to keep it out of the caller's directory.
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/quilo-app-tests-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The overload with an error code does not throw when the directory cannot be removed.
        std::filesystem::remove_all(dir_, ignored);
    }

  private:
    std::string dir_;
};

::testing::Environment* const workingDirectory_ = ::testing::AddGlobalTestEnvironment(new WorkingDirectory_);

} // namespace

AppWindow* CreateMainWindow(int width, int height)
{
    RegisterMainWindowClass(&windowClass_);
    nextWidth_ = width;
    nextHeight_ = height;
    return AppWindowCreate(&windowClass_, "QuiloConnector App");
}

// The Destroy message goes out before the controls are freed, so the application can still use
// them while handling it. A window that the application has already destroyed gets no second
// message, only its memory is freed.
void DestroyMainWindow(AppWindow* window)
{
    if (!window->destroyed)
        AppWindowDestroy(window);
    for (AppControl* c : window->controls)
        delete c;
    delete window;
}

// The new size is stored before the message is sent, so a handler that asks for the client size
// gets the new one.
void Resize(AppWindow* window, int width, int height)
{
    window->width = width;
    window->height = height;
    window->windowClass->proc(window, AppMessage::Size, 0, 0);
}

// Gives an empty string when the log does not exist yet.
std::string LogText()
{
    std::ifstream in("QuiloConnectorAppLog.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string LogLine(const std::string& text)
{
    return "QuiloConnector App: " + text + "\n";
}

std::recursive_mutex& Lock()
{
    return lock_;
}

// Takes calls off the front one at a time until the queue is empty. A call that keeps posting
// another would keep this from returning.
void RunPosted()
{
    for (;;)
    {
        std::pair<void (*)(void*), void*> call;
        {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            if (posted.empty())
                return;
            call = posted.front();
            posted.erase(posted.begin());
        }
        // Runs without the lock, so other threads can post or change controls meanwhile.
        call.first(call.second);
    }
}

// The pointer leads into the item vector, so inserting or removing an item can invalidate it.
FakeMenuItem* FindItem(AppMenu* menu, uint32_t id)
{
    for (FakeMenuItem& item : menu->items)
        if (item.id == id)
            return &item;
    return nullptr;
}

// Makes the calling thread the main one and drops posted calls without running them.
void Reset()
{
    separateMainThread = false;
    mainThread_ = std::this_thread::get_id();
    posted.clear();
    sleeps = 0;
    onSleep = nullptr;
    onMessageBox = nullptr;
    messageBoxes.clear();
    failingCreations.clear();
    quitCode = -1;
    quitCalls = 0;
}

} // namespace FakeAppPlatform

using namespace FakeAppPlatform;

bool AppPlatformInitialize(int*, char***)
{
    return true;
}

// There is no event loop: this returns at once with the last quit code, or -1 if none was given.
int AppPlatformRun()
{
    return quitCode;
}

void AppPlatformQuit(int code)
{
    quitCode = code;
    ++quitCalls;
}

bool AppPlatformIsMainThread()
{
    return !separateMainThread || std::this_thread::get_id() == mainThread_;
}

// Runs the function at once on the calling thread, whichever it is; holding the lock keeps such
// calls from overlapping.
void AppPlatformRunOnMainThread(void (*fn)(void* context), void* context)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    fn(context);
}

AppWindow* AppWindowCreate(const AppWindowClass* windowClass, const char* title)
{
    auto* window = new AppWindow{};
    window->windowClass = windowClass;
    window->title = title;
    window->width = nextWidth_;
    window->height = nextHeight_;
    for (int i = 0; i < 4; ++i)
        window->popups[i].position = i;
    // The class's menu is a flat list in which a Popup entry starts a menu and the entries after
    // it belong to it. With Popup, A, B, Popup, C the first popup gets A and B and the second gets
    // C. Entries before the first Popup or under a fifth are left out.
    int popup = -1;
    for (size_t i = 0; i < windowClass->menuCount; ++i)
    {
        const AppMenuEntry& e = windowClass->menu[i];
        if (e.kind == AppMenuEntryKind::Popup)
            ++popup;
        else if (popup >= 0 && popup < 4)
            window->popups[popup].items.push_back({e.kind, e.text != nullptr ? e.text : "", e.id,
                                                   e.kind == AppMenuEntryKind::CheckedItem,
                                                   e.kind != AppMenuEntryKind::Header});
    }
    // Must be cleared before the Create message, because the numbers in failingCreations count
    // from the window's first control.
    created_ = 0;
    windowClass->proc(window, AppMessage::Create, 0, 0);
    return window;
}

void AppWindowShow(AppWindow*) {}

void AppWindowDestroy(AppWindow* window)
{
    if (window == nullptr || window->destroyed)
        return;
    // Set before the message, so a destroy call made while handling it returns at once. The struct
    // stays allocated for the test to inspect until DestroyMainWindow.
    window->destroyed = true;
    window->windowClass->proc(window, AppMessage::Destroy, 0, 0);
}

void AppWindowGetClientSize(AppWindow* window, int* width, int* height)
{
    *width = window->width;
    *height = window->height;
}

void AppWindowRedraw(AppWindow*) {}

AppMenu* AppWindowGetPopup(AppWindow* window, int position)
{
    return position >= 0 && position < 4 ? &window->popups[position] : nullptr;
}

AppControl* AppControlCreate(AppWindow* window, AppControlKind kind, const char* text, uint32_t id, int x,
                             int y, int width, int height, uint32_t style)
{
    // Failed attempts count too, so {3} fails the fourth creation without shifting the numbers of
    // later ones.
    int n = created_++;
    for (int failing : failingCreations)
        if (failing == n)
            return nullptr;
    auto* control = new AppControl{
        kind, text, id, x, y, width, height, style, (style & APP_STYLE_VISIBLE) != 0, 0, nullptr, true};
    window->controls.push_back(control);
    return control;
}

void AppControlSetText(AppControl* control, const char* text)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    control->text = text;
}

std::string AppControlGetText(AppControl* control)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return control->text;
}

void AppControlSetLimit(AppControl* control, int characters)
{
    control->limit = characters;
}

// Placing a control also shows it, so a layout that placed a hidden control would bring it back.
void AppControlPlace(AppControl* control, int x, int y, int width, int height)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    control->x = x;
    control->y = y;
    control->width = width;
    control->height = height;
    control->visible = true;
}

void AppControlRaise(AppControl*) {}

// Takes effect at once here, so a test can check visibility straight after the call.
void AppControlShowLater(AppControl* control, bool show)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    control->visible = show;
}

void AppControlSetImage(AppControl* control, AppImage* image)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    control->image = image;
}

AppImage* AppControlGetImage(AppControl* control)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return control->image;
}

void AppControlEnable(AppControl* control, bool enabled)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    control->enabled = enabled;
}

unsigned long AppControlGetNativeId(AppControl*)
{
    return 0;
}

unsigned long AppControlRealizeNativeId(AppControl*)
{
    return nativeId;
}

void AppPlatformPost(void (*fn)(void* context), void* context)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    posted.emplace_back(fn, context);
}

// Ignores the duration. The hook lets a test change state at the point where the application would
// be waiting.
void AppPlatformSleep(int)
{
    ++sleeps;
    if (onSleep)
        onSleep();
}

// A position equal to the item count appends. A position out of range fails the test and inserts
// nothing.
void AppMenuInsertItem(AppMenu* menu, int position, const char* text, uint32_t id)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    ASSERT_GE(position, 0);
    ASSERT_LE((size_t)position, menu->items.size());
    menu->items.insert(menu->items.begin() + position, {AppMenuEntryKind::CheckedItem, text, id, false, true});
}

// Returns right after erasing, since the erase invalidates the iterator. Removing an item that is
// not there fails the test.
void AppMenuRemoveItem(AppMenu* menu, uint32_t id)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (auto it = menu->items.begin(); it != menu->items.end(); ++it)
        if (it->id == id)
        {
            menu->items.erase(it);
            return;
        }
    ADD_FAILURE() << "no item " << id << " to remove";
}

void AppMenuCheckItem(AppMenu* menu, uint32_t id, bool checked)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    FakeMenuItem* item = FindItem(menu, id);
    ASSERT_NE(item, nullptr) << id;
    item->checked = checked;
}

void AppMenuEnableItem(AppMenu* menu, uint32_t id, bool enabled)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    FakeMenuItem* item = FindItem(menu, id);
    ASSERT_NE(item, nullptr) << id;
    item->enabled = enabled;
}

// Allocates a new image on each call, so any sharing of images has to come from the application.
AppImage* AppImageLoad(uint32_t resourceId, int, int)
{
    ++imageLoads[resourceId];
    return new AppImage{resourceId};
}

// The hook runs before the box is recorded, so during it messageBoxes holds only earlier boxes.
void AppMessageBox(const char* text, const char* title, bool warning)
{
    FakeMessageBox box{text, title, warning};
    if (onMessageBox)
        onMessageBox(box);
    messageBoxes.push_back(box);
}
