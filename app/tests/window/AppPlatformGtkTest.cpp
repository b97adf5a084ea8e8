#include "app/Platform/AppPlatform.h"
#include "tests/support/XvfbServer.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

/* The toolkit keeps type-system, font and theme memory for the life of the process; its stacks stop
   in its own frames, so only its libraries can be named. Read by LeakSanitizer, so global. */
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3."
           "so\n"
           "leak:libgdk_pixbuf-2.0.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libfontconfig.so\n"
           "leak:libcairo.so\nleak:libX11.so\n";
}

/* The toolkit's own threads (font loading, the main context's wake-ups) synchronise through futexes
   that ThreadSanitizer does not see, and its type system takes its locks in orders that only its own
   rules keep apart: all in libraries that are not instrumented. */
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so\nrace:libgobject-2.0.so\nrace:libgio-2.0.so\nrace:libgtk-3.so\nrace:libgdk-3."
           "so\n"
           "race:libpango-1.0.so\nrace:libpangoft2-1.0.so\nrace:libfontconfig.so\nrace:libcairo.so\n"
           "race:libgdk_pixbuf-2.0.so\ndeadlock:libglib-2.0.so\ndeadlock:libgobject-2.0.so\n"
           "deadlock:libgtk-3.so\ndeadlock:libgdk-3.so\ndeadlock:libfontconfig.so\n";
}

namespace
{
namespace QUILO_UNITY_ID
{

struct Message
{
    AppMessage message;
    uint32_t id;
    uint32_t notification;
};

std::vector<Message> messages;
AppControl* label;
AppControl* entry;
AppControl* button;
AppControl* video;

intptr_t RecordingProc(AppWindow* window, AppMessage message, uint32_t id, uint32_t notification)
{
    messages.push_back({message, id, notification});
    if (message == AppMessage::Create)
    {
        label = AppControlCreate(window, AppControlKind::Label, "first", 1, 0, 0, 100, 30, APP_STYLE_VISIBLE);
        entry = AppControlCreate(window, AppControlKind::Entry, "", 2, 0, 40, 100, 30, 0);
        button = AppControlCreate(window, AppControlKind::Bitmap, "", 212, 0, 80, 25, 25, APP_STYLE_VISIBLE);
        video =
            AppControlCreate(window, AppControlKind::VideoPanel, "", 0, 200, 0, 200, 200, APP_STYLE_VISIBLE);
    }
    return 0;
}

const AppMenuEntry kMenu[] = {
    {AppMenuEntryKind::Popup, "File", 0},
    {AppMenuEntryKind::Item, "Run", 7},
    {AppMenuEntryKind::Header, "Kinds", 8},
    {AppMenuEntryKind::CheckedItem, "None", 9},
};

/* One X server and one toolkit for the program. */
class Toolkit : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        dir_ = e2e::MakeTempDir("quilo-app-platform-");
        ASSERT_TRUE(x_.Start(dir_, "1280x1024x24"));
        setenv("DISPLAY", x_.Display().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        int argc = 1;
        char name[] = "QuiloAppPlatformTests";
        char* args[] = {name, nullptr};
        char** argv = args;
        ASSERT_TRUE(AppPlatformInitialize(&argc, &argv));
    }
    void TearDown() override { e2e::RemoveTempDir(dir_); }

  private:
    std::string dir_;
    XvfbServer x_;
};
::testing::Environment* const toolkit = ::testing::AddGlobalTestEnvironment(new Toolkit);

class AppPlatformGtkTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        messages.clear();
        windowClass_ = AppWindowClass{"QUILOTEST", RecordingProc, 107, 108, kMenu, 4, 840, 650};
        window_ = AppWindowCreate(&windowClass_, "Platform Test");
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override
    {
        AppWindowDestroy(window_);
        Pump();
    }
    static void Pump()
    {
        while (gtk_events_pending())
            gtk_main_iteration();
    }
    static void Find(GtkWidget* widget, GType type, std::vector<GtkWidget*>* found)
    {
        if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
            found->push_back(widget);
        if (GTK_IS_MENU_ITEM(widget) && gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)) != nullptr)
            Find(gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)), type, found);
        if (GTK_IS_CONTAINER(widget))
        {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* l = children; l != nullptr; l = l->next)
                Find(GTK_WIDGET(l->data), type, found);
            g_list_free(children);
        }
    }
    /* Widgets of the type in the test's window, in order. */
    static std::vector<GtkWidget*> All(GType type)
    {
        std::vector<GtkWidget*> found;
        GList* windows = gtk_window_list_toplevels();
        for (GList* l = windows; l != nullptr; l = l->next)
            if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Platform Test") == 0)
                Find(GTK_WIDGET(l->data), type, &found);
        g_list_free(windows);
        return found;
    }
    int Count(AppMessage message, uint32_t id, uint32_t notification = 0)
    {
        int n = 0;
        for (const Message& m : messages)
            n += m.message == message && m.id == id && m.notification == notification;
        return n;
    }

    AppWindowClass windowClass_;
    AppWindow* window_ = nullptr;
};

TEST_F(AppPlatformGtkTest, CallsFromOtherThreadsRunOnTheMainThread)
{
    /* Started before the main loop runs: the calls must wait for it, not run on their own thread. */
    bool ranOnMain = false;
    std::string seen;
    std::thread engine(
        [&]
        {
            AppControlSetText(label, "from the engine");
            seen = AppControlGetText(label);
            AppPlatformRunOnMainThread(
                [](void* ran) { *static_cast<bool*>(ran) = AppPlatformIsMainThread(); }, &ranOnMain);
            AppControlShowLater(entry, true);
            AppPlatformRunOnMainThread([](void*) { AppPlatformQuit(5); }, nullptr);
        });
    EXPECT_EQ(AppPlatformRun(), 5);
    engine.join();
    EXPECT_EQ(seen, "from the engine");
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(AppControlGetText(label), "from the engine");
}

TEST_F(AppPlatformGtkTest, ShowingLaterDoesNotWait)
{
    std::vector<GtkWidget*> entries = All(GTK_TYPE_ENTRY);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(gtk_widget_get_visible(entries[0]));
    AppControlShowLater(entry, true);
    EXPECT_FALSE(gtk_widget_get_visible(entries[0]));
    Pump();
    EXPECT_TRUE(gtk_widget_get_visible(entries[0]));
}

TEST_F(AppPlatformGtkTest, ClicksMenusAndEdits)
{
    AppWindowShow(window_);
    Pump();
    std::vector<GtkWidget*> boxes = All(GTK_TYPE_EVENT_BOX);
    ASSERT_EQ(boxes.size(), 1u);
    /* A double and a triple click arrive as extra presses after the first. */
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_2BUTTON_PRESS, GDK_3BUTTON_PRESS})
    {
        GdkEvent* press = gdk_event_new(type);
        press->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(boxes[0])));
        press->button.button = 1;
        gtk_widget_event(boxes[0], press);
        gdk_event_free(press);
    }
    EXPECT_EQ(Count(AppMessage::Command, 212), 1);

    AppControlSetText(entry, "typed");
    EXPECT_EQ(Count(AppMessage::Command, 2, APP_NOTIFY_CHANGE), 1);

    std::vector<GtkWidget*> items = All(GTK_TYPE_MENU_ITEM);
    ASSERT_EQ(items.size(), 4u); /* the popup's own item, then its three */
    gtk_menu_item_activate(GTK_MENU_ITEM(items[1]));
    EXPECT_EQ(Count(AppMessage::Command, 7), 1);
    EXPECT_FALSE(gtk_widget_get_sensitive(items[2]));
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[3]));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[3])));
    EXPECT_NE(AppWindowGetPopup(window_, 0), nullptr);
    EXPECT_EQ(AppWindowGetPopup(window_, 1), nullptr);
}

/* Device items: changed from any thread without waiting, applied in order; a mark is the
   application's to set, and setting it sends no command. */
TEST_F(AppPlatformGtkTest, MenuChangesFromAnyThreadKeepTheirOrder)
{
    AppMenu* popup = AppWindowGetPopup(window_, 0);
    std::thread engine(
        [&]
        {
            AppMenuInsertItem(popup, 3, "Cam A", 33000);
            AppMenuInsertItem(popup, 4, "Cam B", 33001);
            AppMenuCheckItem(popup, 33001, true);
            AppMenuCheckItem(popup, 9, false);
            AppMenuRemoveItem(popup, 33000);
            AppMenuInsertItem(popup, 4, "Cam C", 33000);
        });
    engine.join();
    EXPECT_EQ(All(GTK_TYPE_MENU_ITEM).size(), 4u) << "nothing changes before the main loop runs";
    Pump();
    std::vector<GtkWidget*> items = All(GTK_TYPE_MENU_ITEM);
    ASSERT_EQ(items.size(), 6u);
    std::vector<std::string> labels;
    for (size_t i = 3; i < items.size(); ++i)
        labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(items[i])));
    EXPECT_EQ(labels, (std::vector<std::string>{"None", "Cam B", "Cam C"}));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[3])));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[4])));
    EXPECT_EQ(Count(AppMessage::Command, 9) + Count(AppMessage::Command, 33001), 0);

    /* Choosing an item sends its command and leaves its mark alone. */
    gtk_menu_item_activate(GTK_MENU_ITEM(items[5]));
    EXPECT_EQ(Count(AppMessage::Command, 33000), 1);
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[5])));

    AppMenuEnableItem(popup, 7, false);
    EXPECT_FALSE(gtk_widget_get_sensitive(items[1]));
}

/* Whether the window is in the tree under `under`, as another connection sees it. */
bool InTree(Display* display, Window under, Window wanted)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = children[i] == wanted || InTree(display, children[i], wanted);
    if (children != nullptr)
        XFree(children);
    return found;
}

/* The connector is made over the video panel before the window is shown; the engine makes its
   window inside the panel at once, over a connection of its own. */
TEST_F(AppPlatformGtkTest, TheVideoPanelCanBeRealizedBeforeShowing)
{
    unsigned long id = AppControlRealizeNativeId(video);
    EXPECT_NE(id, 0u);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(InTree(other, DefaultRootWindow(other), id));
    XCloseDisplay(other);
    AppWindowShow(window_);
    Pump();
    EXPECT_EQ(AppControlGetNativeId(video), id);
}

TEST_F(AppPlatformGtkTest, TheVideoPanelHasANativeWindowAndSizesAreReported)
{
    EXPECT_EQ(AppControlGetNativeId(video), 0u);
    AppWindowShow(window_);
    Pump();
    unsigned long id = AppControlGetNativeId(video);
    EXPECT_NE(id, 0u);
    GtkWidget* toplevel = gtk_widget_get_toplevel(All(GTK_TYPE_DRAWING_AREA).at(0));
    EXPECT_NE(id, gdk_x11_window_get_xid(gtk_widget_get_window(toplevel)));
    EXPECT_GE(Count(AppMessage::Size, 0), 1);
    int w = 0, h = 0;
    AppWindowGetClientSize(window_, &w, &h);
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
}

TEST_F(AppPlatformGtkTest, CloseAsksAndDestroyTells)
{
    AppWindowShow(window_);
    Pump();
    gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(All(GTK_TYPE_DRAWING_AREA).at(0))));
    Pump();
    EXPECT_EQ(Count(AppMessage::Close, 0), 1);
    EXPECT_EQ(Count(AppMessage::Destroy, 0), 0);
    AppWindowDestroy(window_);
    window_ = nullptr;
    EXPECT_EQ(Count(AppMessage::Destroy, 0), 1);
}

/* The toolkit's top-level window of that title, or null. */
GtkWidget* TopLevel(const char* title)
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0)
            found = GTK_WIDGET(l->data);
    g_list_free(windows);
    return found;
}

/* A user who closes the main window while a box is up: the window hears it, and the program's quit
   takes the box away. */
TEST_F(AppPlatformGtkTest, TheMainWindowClosesWhileAMessageBoxIsUp)
{
    AppWindowShow(window_);
    Pump();
    struct User
    {
        bool askedToClose = false;
        int waits = 0;
    } user;
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean
        {
            auto* u = static_cast<User*>(data);
            GtkWidget* box = TopLevel("Box Test");
            if (box == nullptr || !gtk_widget_get_visible(box))
                return G_SOURCE_CONTINUE;
            bool heard = false;
            for (const Message& m : messages)
                heard = heard || m.message == AppMessage::Close;
            if (heard)
            {
                AppPlatformQuit(0);
                return G_SOURCE_REMOVE;
            }
            if (!u->askedToClose)
                gtk_window_close(GTK_WINDOW(TopLevel("Platform Test")));
            u->askedToClose = true;
            /* A close that is never heard: the box is answered, so that the test ends. */
            if (++u->waits < 1000)
                return G_SOURCE_CONTINUE;
            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
            return G_SOURCE_REMOVE;
        },
        &user);
    AppMessageBox("Something went wrong", "Box Test", true);
    EXPECT_EQ(Count(AppMessage::Close, 0), 1);
    Pump();
    EXPECT_EQ(TopLevel("Box Test"), nullptr);
}

} // namespace QUILO_UNITY_ID
} // namespace
