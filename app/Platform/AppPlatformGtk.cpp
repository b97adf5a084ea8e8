/*
 * Implements the windowing calls of the application with GTK on X11. Toolkit signals become
 * AppMessage calls on the window class's procedure, made on the main thread. Other threads reach
 * that thread in two ways: AppPlatformRunOnMainThread queues a call and waits until it has run,
 * while posted calls, menu changes and show requests are queued and left to the main loop.
 * AppPlatformInitialize has to come first, since it records which thread is the main one. A window
 * owns its menu and control records and deletes them with itself when the GTK window is destroyed;
 * images are not among them.
 */
#include "app/Platform/AppPlatform.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* The images and icons, compiled in by the build. */
extern "C" void quilo_app_register_resource(void);

// Just names the popup's widget, which belongs to the menu bar. A queued menu change takes a
// reference of its own on that widget and does not need this record any more.
struct AppMenu
{
    GtkWidget* menu;
};

// For a bitmap, widget is the event box and inner the image; for the other kinds both are the same
// widget. Placing and showing act on widget, text and style on inner.
struct AppControl
{
    GtkWidget* widget; /* the one placed in the client area */
    GtkWidget* inner;  /* the label, entry or image inside it */
    AppWindow* window;
    AppControlKind kind;
    uint32_t id;
    AppImage* image;
};

struct AppWindow
{
    const AppWindowClass* windowClass;
    GtkWidget* window;
    GtkWidget* client;
    std::vector<AppMenu*> popups;
    std::vector<AppControl*> controls;
    /* Until the first allocation, the size the client area will get. */
    int width;
    int height;
    // False until the first allocation, which thereby sends Size even when it equals the size
    // estimated at creation.
    bool allocated;
    // The idle source that will send Size, or 0 when none is waiting.
    guint sizeSource;
};

struct AppImage
{
    GdkPixbuf* pixbuf;
};

namespace
{

const int kDefaultWidth_ = 1024;
const int kDefaultHeight_ = 768;
const char kResourcePrefix_[] = "/quilo-connector/";

/* Fonts and colours. The weight goes in as a text attribute, as CSS here takes only hundreds: the
   font has a regular and a bold face, and anything above medium picks the bold one, in which
   "Display Name" no longer fits its label. */
const char kCss_[] = ".quilo-font { font-family: Calibri; font-size: 12pt; }\n"
                     ".quilo-light { color: #000000; background-color: #ffffff; }\n"
                     ".quilo-dark { color: #ffffff; background-color: #000000; }\n";
const int kFontWeight_ = 500;

// Set by AppPlatformInitialize. Until then it holds the id of no thread, so no thread counts as
// the main one.
std::thread::id mainThread_;
int quitCode_ = 0;
/* The loops of the message boxes that are up, innermost last; main thread only. */
std::vector<GMainLoop*> boxLoops_;

intptr_t Send_(AppWindow* window, AppMessage message, uint32_t id = 0, uint32_t notification = 0)
{
    return window->windowClass->proc(window, message, id, notification);
}

void MenuActivated_(GtkMenuItem* item, gpointer)
{
    /* The toolkit has already flipped a check item's mark; marks follow the application only. */
    if (GTK_IS_CHECK_MENU_ITEM(item))
    {
        // Setting the mark emits "activate" again; without the block this handler would call
        // itself and send the command twice.
        g_signal_handlers_block_by_func(item, (gpointer)MenuActivated_, nullptr);
        GtkCheckMenuItem* check = GTK_CHECK_MENU_ITEM(item);
        gtk_check_menu_item_set_active(check, !gtk_check_menu_item_get_active(check));
        g_signal_handlers_unblock_by_func(item, (gpointer)MenuActivated_, nullptr);
    }
    auto* window = static_cast<AppWindow*>(g_object_get_data(G_OBJECT(item), "quilo-window"));
    // The window and the id were attached to the item when it was made, both here in the menu bar
    // and for items inserted later.
    Send_(window, AppMessage::Command, GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "quilo-id")));
}

GtkWidget* BuildMenuBar_(AppWindow* window)
{
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* popup = nullptr;
    const AppWindowClass* c = window->windowClass;
    // The table is flat: a Popup entry opens a menu, and what follows goes into it until the next
    // Popup. Entries before the first Popup have no menu to go to and are skipped.
    for (size_t i = 0; i < c->menuCount; ++i)
    {
        const AppMenuEntry& e = c->menu[i];
        if (e.kind == AppMenuEntryKind::Popup)
        {
            GtkWidget* header = gtk_menu_item_new_with_label(e.text);
            popup = gtk_menu_new();
            // Lets ApplyMenuOp_ find the window for an item it inserts, given nothing but the
            // popup.
            g_object_set_data(G_OBJECT(popup), "quilo-window", window);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(header), popup);
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), header);
            window->popups.push_back(new AppMenu{popup});
            continue;
        }
        if (popup == nullptr)
            continue;
        GtkWidget* item;
        switch (e.kind)
        {
        case AppMenuEntryKind::Separator:
            item = gtk_separator_menu_item_new();
            break;
        case AppMenuEntryKind::CheckedItem:
            item = gtk_check_menu_item_new_with_label(e.text);
            // Marked before the handler is connected, so the mark made here sends no command.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
            break;
        default:
            item = gtk_menu_item_new_with_label(e.text);
            break;
        }
        if (e.kind == AppMenuEntryKind::Header)
            gtk_widget_set_sensitive(item, FALSE);
        // An entry with id 0, such as a plain separator, gets no handler and sends no command.
        if (e.id != 0)
        {
            g_object_set_data(G_OBJECT(item), "quilo-window", window);
            g_object_set_data(G_OBJECT(item), "quilo-id", GUINT_TO_POINTER(e.id));
            g_signal_connect(item, "activate", G_CALLBACK(MenuActivated_), nullptr);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(popup), item);
    }
    return bar;
}

GdkPixbuf* LoadPixbuf_(const std::string& name, int width, int height)
{
    GError* error = nullptr;
    // FALSE drops the aspect ratio: the picture is stretched to exactly this width and height.
    // Null when the resource is absent or cannot be decoded.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource_at_scale((kResourcePrefix_ + name).c_str(), width,
                                                              height, FALSE, &error);
    if (error != nullptr)
        g_error_free(error);
    return pixbuf;
}

void SetIcons_(AppWindow* window)
{
    GList* icons = nullptr;
    const uint32_t ids[] = {window->windowClass->largeIcon, window->windowClass->smallIcon};
    // For an id of 7 this asks for "7-32.png" and "7-16.png"; a size that cannot be loaded is left
    // out of the list.
    for (uint32_t id : ids)
        for (int size : {32, 16})
            if (GdkPixbuf* p =
                    LoadPixbuf_(std::to_string(id) + "-" + std::to_string(size) + ".png", size, size))
                icons = g_list_append(icons, p);
    gtk_window_set_icon_list(GTK_WINDOW(window->window), icons);
    // The window holds references of its own on the icons, so those taken by loading are given
    // back together with the list.
    g_list_free_full(icons, g_object_unref);
}

gboolean SizeLater_(gpointer data)
{
    auto* window = static_cast<AppWindow*>(data);
    // Cleared before the message is sent, so that an allocation caused by the new layout can queue
    // another Size.
    window->sizeSource = 0;
    Send_(window, AppMessage::Size);
    return G_SOURCE_REMOVE;
}

/* Controls are placed from the size message, never inside the toolkit's own allocation. */
void ClientAllocated_(GtkWidget*, GdkRectangle* allocation, gpointer data)
{
    auto* window = static_cast<AppWindow*>(data);
    // Moving controls makes the toolkit allocate again. Dropping an unchanged size here keeps
    // layout and allocation from setting each other off without end.
    if (window->allocated && allocation->width == window->width && allocation->height == window->height)
        return;
    window->allocated = true;
    window->width = allocation->width;
    window->height = allocation->height;
    // Several allocations before the idle source runs give one Size message. The layout then asks
    // for the size and gets the last one.
    if (window->sizeSource == 0)
        window->sizeSource = g_idle_add_full(G_PRIORITY_HIGH_IDLE, SizeLater_, window, nullptr);
}

/* The client area is white under its controls. */
gboolean ClientDraw_(GtkWidget*, cairo_t* cr, gpointer)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // FALSE lets the toolkit go on and draw the controls over the white; TRUE would leave the area
    // blank.
    return FALSE;
}

gboolean DeleteRequested_(GtkWidget*, GdkEvent*, gpointer data)
{
    Send_(static_cast<AppWindow*>(data), AppMessage::Close);
    // TRUE keeps the toolkit from destroying the window by itself; whether it goes is decided by
    // the handling of Close.
    return TRUE;
}

void Destroyed_(GtkWidget*, gpointer data)
{
    auto* window = static_cast<AppWindow*>(data);
    // A Size still waiting would run with the record deleted below.
    if (window->sizeSource != 0)
        g_source_remove(window->sizeSource);
    // Sent while the window, control and menu records still exist, since the procedure may use
    // them during its shutdown. After this function every pointer to them is stale.
    Send_(window, AppMessage::Destroy);
    for (AppControl* c : window->controls)
        delete c;
    for (AppMenu* m : window->popups)
        delete m;
    delete window;
}

gboolean BitmapPressed_(GtkWidget*, GdkEventButton* event, gpointer data)
{
    /* The toolkit reports a double or triple click as extra presses: only the first one counts. */
    if (event->type != GDK_BUTTON_PRESS || event->button != 1)
        return FALSE;
    auto* control = static_cast<AppControl*>(data);
    // Notification 0 is what a menu item sends too, so a button and a menu item with the same id
    // run the same command.
    Send_(control->window, AppMessage::Command, control->id);
    return TRUE;
}

void EntryChanged_(GtkEditable*, gpointer data)
{
    auto* control = static_cast<AppControl*>(data);
    Send_(control->window, AppMessage::Command, control->id, APP_NOTIFY_CHANGE);
}

gboolean VideoDraw_(GtkWidget*, cairo_t* cr, gpointer)
{
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    // TRUE ends the drawing here: the black is all that GTK itself paints in the panel.
    return TRUE;
}

/* The renderer draws into its own X window. */
void VideoRealized_(GtkWidget* widget, gpointer)
{
    // GDK can keep a child window to itself without an X window behind it; there would then be no
    // id of its own to give to the renderer.
    gdk_window_ensure_native(gtk_widget_get_window(widget));
}

void SetWeight_(GtkWidget* widget)
{
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new((PangoWeight)kFontWeight_));
    if (GTK_IS_LABEL(widget))
        gtk_label_set_attributes(GTK_LABEL(widget), attributes);
    else if (GTK_IS_ENTRY(widget))
        gtk_entry_set_attributes(GTK_ENTRY(widget), attributes);
    // The widget keeps its own reference on the list.
    pango_attr_list_unref(attributes);
}

/* A call for the main thread. The caller fills it and waits under its lock, which the main thread
   takes before running it: the hand-over is ordered by a lock of ours, not only by the toolkit's
   queue. */
struct MainCall_
{
    void (*fn)(void*);
    void* context;
    std::mutex lock;
    std::condition_variable done;
    // Tested by the waiting caller, since a condition variable may wake up without having been
    // notified.
    bool finished = false;
};

gboolean RunMainCall_(gpointer data)
{
    auto* call = static_cast<MainCall_*>(data);
    // Held until this function returns. The call lives on the waiting thread's stack, and that
    // thread cannot go on and destroy it before the lock is released.
    std::lock_guard<std::mutex> hold(call->lock);
    call->fn(call->context);
    call->finished = true;
    call->done.notify_all();
    return G_SOURCE_REMOVE;
}

struct SetText_
{
    AppControl* control;
    const char* text;
};

void SetTextNow_(void* data)
{
    auto* s = static_cast<SetText_*>(data);
    // A bitmap or video panel has neither widget inside and ignores the text.
    if (GTK_IS_ENTRY(s->control->inner))
        gtk_entry_set_text(GTK_ENTRY(s->control->inner), s->text);
    else if (GTK_IS_LABEL(s->control->inner))
        gtk_label_set_text(GTK_LABEL(s->control->inner), s->text);
}

struct ShowLater_
{
    GtkWidget* widget;
    bool show;
};

/* Orders the requests' hand-over, as for MainCall_. */
std::mutex showLock_;

gboolean ShowNow_(gpointer data)
{
    ShowLater_ s;
    {
        std::lock_guard<std::mutex> hold(showLock_);
        // Copied and deleted under the lock, and the widget is changed after it is released, so
        // handlers run by the change can queue further requests.
        s = *static_cast<ShowLater_*>(data);
        delete static_cast<ShowLater_*>(data);
    }
    gtk_widget_set_visible(s.widget, s.show);
    // Gives back the reference taken when the request was queued.
    g_object_unref(s.widget);
    return G_SOURCE_REMOVE;
}

} // namespace

bool AppPlatformInitialize(int* argc, char*** argv)
{
    /* The video panel's renderer draws through X11. */
    setenv("GDK_BACKEND", "x11", 1);
    // GTK picks its backend while it opens the display, so the variable above has to be set by
    // now.
    if (!gtk_init_check(argc, argv))
        return false;
    mainThread_ = std::this_thread::get_id();
    // Has to come before the first window or image, as icons and pictures are read from the
    // resources under kResourcePrefix_.
    quilo_app_register_resource();
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCss_, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    return true;
}

int AppPlatformRun()
{
    gtk_main();
    return quitCode_;
}

void AppPlatformQuit(int code)
{
    // Stored before the loops end, because AppPlatformRun reads it as soon as gtk_main returns.
    quitCode_ = code;
    // A message box runs a loop of its own inside gtk_main. With two boxes up, both loops have to
    // end before control gets back to gtk_main, so all are told to quit here.
    for (GMainLoop* loop : boxLoops_)
        g_main_loop_quit(loop);
    // GTK complains when it is told to quit and no main loop is running.
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

bool AppPlatformIsMainThread()
{
    return std::this_thread::get_id() == mainThread_;
}

void AppPlatformRunOnMainThread(void (*fn)(void* context), void* context)
{
    if (AppPlatformIsMainThread())
    {
        // Queued instead, the call would wait for the very thread that is waiting, and never
        // return.
        fn(context);
        return;
    }
    // May live on the stack, since this function does not return before the main thread has
    // finished with it. That needs a running main loop: without one the wait goes on.
    MainCall_ call;
    call.fn = fn;
    call.context = context;
    // Taken before the call is queued and released inside wait, so RunMainCall_ cannot finish
    // before this thread is ready to be notified.
    std::unique_lock<std::mutex> hold(call.lock);
    /* Always queued: a direct call could run on this thread whenever the main loop is not running. */
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, RunMainCall_, &call, nullptr);
    call.done.wait(hold, [&] { return call.finished; });
}

AppWindow* AppWindowCreate(const AppWindowClass* windowClass, const char* title)
{
    // Comes before the window is realized, which is when its X window gets the class.
    gdk_set_program_class(windowClass->className);
    auto* window = new AppWindow{};
    window->windowClass = windowClass;
    window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window->window), title);
    gtk_window_set_default_size(GTK_WINDOW(window->window), kDefaultWidth_, kDefaultHeight_);
    // Only the minimum is given: the window may be dragged to any larger size.
    GdkGeometry hints{};
    hints.min_width = windowClass->minWidth;
    hints.min_height = windowClass->minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    SetIcons_(window);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* bar = BuildMenuBar_(window);
    /* A layout, unlike a fixed container, does not grow to its children: the window can shrink. */
    window->client = gtk_layout_new(nullptr, nullptr);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), window->client, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window->window), box);
    gtk_widget_show_all(bar);
    gtk_widget_show(window->client);
    gtk_widget_show(box);

    // Gives Create a usable client size before any allocation has taken place: with a bar 25 high
    // the estimate is 1024 × (768 - 25) = 1024 × 743. The first allocation replaces it.
    int barHeight = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &barHeight);
    window->width = kDefaultWidth_;
    window->height = kDefaultHeight_ - barHeight;

    g_signal_connect(window->client, "draw", G_CALLBACK(ClientDraw_), nullptr);
    g_signal_connect(window->client, "size-allocate", G_CALLBACK(ClientAllocated_), window);
    g_signal_connect(window->window, "delete-event", G_CALLBACK(DeleteRequested_), window);
    g_signal_connect(window->window, "destroy", G_CALLBACK(Destroyed_), window);
    // Comes last, when the client area and the popups are in place, so the procedure can already
    // add controls and ask for menus.
    Send_(window, AppMessage::Create);
    return window;
}

void AppWindowShow(AppWindow* window)
{
    gtk_widget_show(window->window);
}

void AppWindowDestroy(AppWindow* window)
{
    // Destroying the GTK window leads to Destroyed_, which deletes the record; the pointer must
    // not be used after this call.
    if (window != nullptr)
        gtk_widget_destroy(window->window);
}

void AppWindowGetClientSize(AppWindow* window, int* width, int* height)
{
    *width = window->width;
    *height = window->height;
}

void AppWindowRedraw(AppWindow* window)
{
    gtk_widget_queue_draw(window->window);
}

AppMenu* AppWindowGetPopup(AppWindow* window, int position)
{
    if (position < 0 || (size_t)position >= window->popups.size())
        return nullptr;
    return window->popups[position];
}

AppControl* AppControlCreate(AppWindow* window, AppControlKind kind, const char* text, uint32_t id, int x,
                             int y, int width, int height, uint32_t style)
{
    auto* control = new AppControl{nullptr, nullptr, window, kind, id, nullptr};
    switch (kind)
    {
    case AppControlKind::Label:
    {
        GtkWidget* label = gtk_label_new(text);
        gtk_label_set_xalign(GTK_LABEL(label), (style & APP_STYLE_RIGHT) ? 1.0f : 0.0f);
        // Dark labels are kept to one line and centred in their height, as the bar at the bottom
        // needs; the others start at the top of their area.
        if (style & APP_STYLE_DARK)
        {
            gtk_label_set_yalign(GTK_LABEL(label), 0.5f);
            gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
        }
        else
            gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
        // A text that is too long ends in an ellipsis, so it does not force the label to be wider
        // than requested.
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        control->widget = control->inner = label;
        break;
    }
    case AppControlKind::Entry:
    case AppControlKind::SecretEntry:
    {
        GtkWidget* entry = gtk_entry_new();
        // An entry asks for room for many characters by default. Asking for one leaves the width
        // to the size request below.
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
        gtk_entry_set_text(GTK_ENTRY(entry), text);
        if (kind == AppControlKind::SecretEntry)
        {
            gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
            gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
        }
        // Connected after the first text is in, so creation sends no change command. A later
        // AppControlSetText that changes the text does send one.
        g_signal_connect(entry, "changed", G_CALLBACK(EntryChanged_), control);
        control->widget = control->inner = entry;
        break;
    }
    case AppControlKind::Bitmap:
    {
        // An image widget has no window to receive clicks; the event box around it does that. Its
        // own window is invisible, so what lies beneath shows through where the picture is
        // transparent.
        GtkWidget* box = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
        GtkWidget* image = gtk_image_new();
        gtk_container_add(GTK_CONTAINER(box), image);
        // Shown for good: from here on the event box alone decides whether the control is visible.
        gtk_widget_show(image);
        if (id != 0)
            g_signal_connect(box, "button-press-event", G_CALLBACK(BitmapPressed_), control);
        control->widget = box;
        control->inner = image;
        break;
    }
    case AppControlKind::VideoPanel:
    {
        GtkWidget* area = gtk_drawing_area_new();
        g_signal_connect(area, "draw", G_CALLBACK(VideoDraw_), nullptr);
        g_signal_connect(area, "realize", G_CALLBACK(VideoRealized_), nullptr);
        control->widget = control->inner = area;
        break;
    }
    }
    GtkStyleContext* context = gtk_widget_get_style_context(control->inner);
    if (style & APP_STYLE_FONT)
    {
        gtk_style_context_add_class(context, "quilo-font");
        SetWeight_(control->inner);
    }
    if (style & APP_STYLE_LIGHT)
        gtk_style_context_add_class(context, "quilo-light");
    if (style & APP_STYLE_DARK)
        gtk_style_context_add_class(context, "quilo-dark");
    // The layout container gives a child the minimum size it asks for, so this request is what
    // sets the control's width and height.
    gtk_widget_set_size_request(control->widget, width, height);
    gtk_layout_put(GTK_LAYOUT(window->client), control->widget, x, y);
    gtk_widget_set_visible(control->widget, (style & APP_STYLE_VISIBLE) != 0);
    // From here the window owns the record; Destroyed_ deletes it.
    window->controls.push_back(control);
    return control;
}

void AppControlSetText(AppControl* control, const char* text)
{
    // Holds the caller's pointers without a copy, which works because the next call returns only
    // after the text has been set.
    SetText_ s{control, text};
    AppPlatformRunOnMainThread(SetTextNow_, &s);
}

namespace
{

struct GetText_
{
    AppControl* control;
    std::string text;
};

void GetTextNow_(void* data)
{
    auto* g = static_cast<GetText_*>(data);
    // The toolkit returns a pointer into the entry's own buffer; the text is copied here, on the
    // main thread, before the entry can change again.
    if (GTK_IS_ENTRY(g->control->inner))
        g->text = gtk_entry_get_text(GTK_ENTRY(g->control->inner));
    else if (GTK_IS_LABEL(g->control->inner))
        g->text = gtk_label_get_text(GTK_LABEL(g->control->inner));
}

} // namespace

std::string AppControlGetText(AppControl* control)
{
    GetText_ g{control, {}};
    AppPlatformRunOnMainThread(GetTextNow_, &g);
    return g.text;
}

void AppControlSetLimit(AppControl* control, int characters)
{
    if (GTK_IS_ENTRY(control->inner))
        gtk_entry_set_max_length(GTK_ENTRY(control->inner), characters);
}

void AppControlPlace(AppControl* control, int x, int y, int width, int height)
{
    /* A minimised window has no client area; nothing is smaller than nothing. */
    gtk_widget_set_size_request(control->widget, width > 0 ? width : 0, height > 0 ? height : 0);
    gtk_layout_move(GTK_LAYOUT(control->window->client), control->widget, x, y);
    gtk_widget_show(control->widget);
}

void AppControlRaise(AppControl* control)
{
    /* Children are drawn in the order they were added: re-add the control after any other kind. */
    GtkWidget* client = control->window->client;
    GList* children = gtk_container_get_children(GTK_CONTAINER(client));
    GList* self = g_list_find(children, control->widget);
    // Only a later child that is no event box counts as covering. With the order camera, connect,
    // status, the status label covers both buttons. Once all buttons are behind it, each finds
    // just event boxes after itself and stays put, so repeated layouts do not move them again.
    bool covered = false;
    for (GList* l = self != nullptr ? self->next : nullptr; l != nullptr; l = l->next)
        covered = covered || !GTK_IS_EVENT_BOX(l->data);
    g_list_free(children);
    if (!covered)
        return;
    int x = 0, y = 0;
    // Read before the removal, because the position belongs to the container's entry for the child
    // and is lost with it.
    gtk_container_child_get(GTK_CONTAINER(client), control->widget, "x", &x, "y", &y, nullptr);
    // The container may hold the last reference; without this one the removal would free the
    // widget before it is put back.
    g_object_ref(control->widget);
    gtk_container_remove(GTK_CONTAINER(client), control->widget);
    gtk_layout_put(GTK_LAYOUT(client), control->widget, x, y);
    g_object_unref(control->widget);
}

void AppControlShowLater(AppControl* control, bool show)
{
    std::lock_guard<std::mutex> hold(showLock_);
    // Keeps the widget's memory valid until ShowNow_ has run, even when the window is destroyed in
    // between.
    g_object_ref(control->widget);
    g_idle_add(ShowNow_, new ShowLater_{control->widget, show});
}

// Keeps a plain pointer, so the image must not be null and must outlive the control's use of it.
void AppControlSetImage(AppControl* control, AppImage* image)
{
    control->image = image;
    if (GTK_IS_IMAGE(control->inner))
        gtk_image_set_from_pixbuf(GTK_IMAGE(control->inner), image->pixbuf);
}

AppImage* AppControlGetImage(AppControl* control)
{
    return control->image;
}

namespace
{

struct Enable_
{
    AppControl* control;
    bool enabled;
};

void EnableNow_(void* data)
{
    auto* e = static_cast<Enable_*>(data);
    gtk_widget_set_sensitive(e->control->widget, e->enabled);
}

} // namespace

void AppControlEnable(AppControl* control, bool enabled)
{
    // Lives on the stack like the other requests that wait for their result.
    Enable_ e{control, enabled};
    AppPlatformRunOnMainThread(EnableNow_, &e);
}

unsigned long AppControlRealizeNativeId(AppControl* control)
{
    // Realizing a widget realizes its parents as well, so the panel has its X window although the
    // main window is not shown yet.
    gtk_widget_realize(control->widget);
    /* The renderer makes its window inside this one over a connection of its own: the server must
       know the panel's window before its id is handed out. */
    gdk_display_sync(gtk_widget_get_display(control->widget));
    return AppControlGetNativeId(control);
}

unsigned long AppControlGetNativeId(AppControl* control)
{
    GdkWindow* window = gtk_widget_get_window(control->widget);
    // Before the control is realized there is no window, and 0 is returned.
    if (window == nullptr || !GDK_IS_X11_WINDOW(window))
        return 0;
    return gdk_x11_window_get_xid(window);
}

AppImage* AppImageLoad(uint32_t resourceId, int width, int height)
{
    GdkPixbuf* pixbuf = LoadPixbuf_(std::to_string(resourceId) + ".png", width, height);
    // The new record takes over the reference on the pixbuf.
    return pixbuf != nullptr ? new AppImage{pixbuf} : nullptr;
}

void AppMessageBox(const char* text, const char* title, bool warning)
{
    /* Owned by no window and modal to none: the main window can still be closed while the box is
       up, and the box goes when the program quits. */
    GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags(0),
                                            warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                            text);
    gtk_window_set_title(GTK_WINDOW(box), title);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_signal_connect_swapped(box, "response", G_CALLBACK(g_main_loop_quit), loop);
    // Listed while the loop runs, so that AppPlatformQuit can end it without an answer from the
    // user.
    boxLoops_.push_back(loop);
    gtk_widget_show(box);
    // The whole application goes on inside this loop, so another box may open from here. The outer
    // call can return only after the inner loop has ended.
    g_main_loop_run(loop);
    boxLoops_.erase(std::find(boxLoops_.begin(), boxLoops_.end(), loop));
    gtk_widget_destroy(box);
    g_main_loop_unref(loop);
}

namespace
{

/* Calls posted from other threads wait here for the main thread, in the order they were posted. They
   pass under a lock of ours rather than inside the idle source: GLib hands its sources over through
   a lock of its own that the thread checker cannot see. */
std::mutex postedLock_;
std::deque<std::pair<void (*)(void*), void*>> posted_;

void RunPosted_(gpointer)
{
    std::pair<void (*)(void*), void*> call;
    {
        std::lock_guard<std::mutex> hold(postedLock_);
        // Each idle source handles at most one call, so a long queue does not keep the main loop
        // from its other work.
        if (posted_.empty())
            return;
        call = posted_.front();
        posted_.pop_front();
    }
    // Runs with the lock released, so the called function can post again without blocking on it.
    call.first(call.second);
}

gboolean RunPostedOnce_(gpointer data)
{
    RunPosted_(data);
    return G_SOURCE_REMOVE;
}

enum class MenuOpKind_
{
    Insert,
    Remove,
    Check,
    Enable,
};

// One queued change. Position and text matter for Insert, and flag for Check and Enable; the other
// kinds leave them at their neutral values.
struct MenuOp_
{
    MenuOpKind_ kind;
    GtkWidget* menu; /* referenced while queued */
    int position;
    std::string text;
    uint32_t id;
    bool flag;
};

/* Menu changes wait here for the main thread, in the order they were made. */
std::mutex menuLock_;
std::deque<MenuOp_> menuOps_;
// True while a drain waits in the main loop, so a burst of changes from other threads adds one
// idle source and not one for each change.
bool menuDrainQueued_ = false;

// Gives the first item with that id, or null. An item without an id reads as 0. The list is a copy
// to be freed here; the items stay the menu's.
GtkWidget* FindMenuItem_(GtkWidget* menu, uint32_t id)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* found = nullptr;
    for (GList* l = children; l != nullptr && found == nullptr; l = l->next)
        if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(l->data), "quilo-id")) == id)
            found = GTK_WIDGET(l->data);
    g_list_free(children);
    return found;
}

void ApplyMenuOp_(const MenuOp_& op)
{
    if (op.kind == MenuOpKind_::Insert)
    {
        /* The window is the one whose menu bar holds the popup. */
        AppWindow* window = static_cast<AppWindow*>(g_object_get_data(G_OBJECT(op.menu), "quilo-window"));
        GtkWidget* item = gtk_check_menu_item_new_with_label(op.text.c_str());
        g_object_set_data(G_OBJECT(item), "quilo-window", window);
        g_object_set_data(G_OBJECT(item), "quilo-id", GUINT_TO_POINTER(op.id));
        g_signal_connect(item, "activate", G_CALLBACK(MenuActivated_), nullptr);
        // The position counts every child of the popup, headers and separators included.
        gtk_menu_shell_insert(GTK_MENU_SHELL(op.menu), item, op.position);
        gtk_widget_show(item);
        return;
    }
    GtkWidget* item = FindMenuItem_(op.menu, op.id);
    // The item may be gone by the time the change is applied; the change is then dropped.
    if (item == nullptr)
        return;
    switch (op.kind)
    {
    case MenuOpKind_::Remove:
        gtk_widget_destroy(item);
        break;
    case MenuOpKind_::Check:
        if (GTK_IS_CHECK_MENU_ITEM(item))
        {
            // Setting the mark emits "activate", which without the block would reach the
            // application as if the user had chosen the item.
            g_signal_handlers_block_by_func(item, (gpointer)MenuActivated_, nullptr);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), op.flag);
            g_signal_handlers_unblock_by_func(item, (gpointer)MenuActivated_, nullptr);
        }
        break;
    case MenuOpKind_::Enable:
        gtk_widget_set_sensitive(item, op.flag);
        break;
    case MenuOpKind_::Insert:
        break;
    }
}

void DrainMenuOps_()
{
    for (;;)
    {
        MenuOp_ op;
        {
            std::lock_guard<std::mutex> hold(menuLock_);
            if (menuOps_.empty())
            {
                // Cleared under the same lock as the test for an empty queue. A change added right
                // after it therefore sees false and schedules a new drain, so none is left lying.
                menuDrainQueued_ = false;
                return;
            }
            op = std::move(menuOps_.front());
            menuOps_.pop_front();
        }
        // Applied outside the lock, so threads that queue changes do not wait for the toolkit. The
        // reference on the popup is given back afterwards.
        ApplyMenuOp_(op);
        g_object_unref(op.menu);
    }
}

gboolean DrainMenuOpsLater_(gpointer)
{
    DrainMenuOps_();
    return G_SOURCE_REMOVE;
}

void QueueMenuOp_(AppMenu* menu, MenuOp_ op)
{
    // AppWindowGetPopup gives null for a popup that does not exist; changes to it are ignored.
    if (menu == nullptr)
        return;
    // Keeps the popup's widget until the change is applied, even if the window goes first.
    op.menu = GTK_WIDGET(g_object_ref(menu->menu));
    bool schedule = false;
    {
        std::lock_guard<std::mutex> hold(menuLock_);
        menuOps_.push_back(std::move(op));
        // The main thread needs no idle source, as it drains the queue itself below.
        schedule = !menuDrainQueued_ && !AppPlatformIsMainThread();
        if (schedule)
            menuDrainQueued_ = true;
    }
    // Draining the whole queue keeps the order: when a worker has queued an insert and the main
    // thread then checks that item, the insert is applied first. The worker's idle source later
    // finds the queue empty, which does no harm.
    if (AppPlatformIsMainThread())
        DrainMenuOps_();
    else if (schedule)
        g_idle_add_full(G_PRIORITY_HIGH_IDLE, DrainMenuOpsLater_, nullptr, nullptr);
}

} // namespace

void AppPlatformPost(void (*fn)(void* context), void* context)
{
    {
        // The call is stored before its source is added, so a source that runs at once already
        // finds it.
        std::lock_guard<std::mutex> hold(postedLock_);
        posted_.emplace_back(fn, context);
    }
    /* One source a call: each takes the oldest call waiting. */
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, RunPostedOnce_, nullptr, nullptr);
}

void AppPlatformSleep(int milliseconds)
{
    // g_usleep counts in microseconds: 5 milliseconds become 5000.
    g_usleep((gulong)milliseconds * 1000);
}

void AppMenuInsertItem(AppMenu* menu, int position, const char* text, uint32_t id)
{
    // The text is copied into the queued change, so the caller's buffer may go as soon as this
    // returns.
    QueueMenuOp_(menu, MenuOp_{MenuOpKind_::Insert, nullptr, position, text, id, false});
}

void AppMenuRemoveItem(AppMenu* menu, uint32_t id)
{
    QueueMenuOp_(menu, MenuOp_{MenuOpKind_::Remove, nullptr, 0, {}, id, false});
}

void AppMenuCheckItem(AppMenu* menu, uint32_t id, bool checked)
{
    // Has an effect on check items alone; for another kind of item the change is dropped when it
    // is applied.
    QueueMenuOp_(menu, MenuOp_{MenuOpKind_::Check, nullptr, 0, {}, id, checked});
}

void AppMenuEnableItem(AppMenu* menu, uint32_t id, bool enabled)
{
    // The id is looked up when the change is applied, so an item whose insertion is still queued
    // ahead of this one is found.
    QueueMenuOp_(menu, MenuOp_{MenuOpKind_::Enable, nullptr, 0, {}, id, enabled});
}
