/*
 * Builds the main window's controls, lays them out and turns window messages into calls on the
 * connection and device code. MainWindowProc receives the messages on the main thread: Create
 * fills the shared mainWindow record, Size leads to a new layout, and Destroy clears the record
 * again. Text and layout requests may come from other threads, so they pass through
 * RunOnMainThreadWithoutWaiting, and the queued functions read mainWindow when they run, not when
 * they were queued. A null pointer in the record means that the part does not exist, which the
 * layout and label code test for first.
 */
#include "app/MainWindow.h"

#include "app/AppConnection.h"
#include "app/AppDevices.h"
#include "app/AppLog.h"
#include "app/AppResources.h"
#include "app/AppSettings.h"

#include <map>
#include <mutex>
#include <string>

// Starts as Disconnected, so the first layout leaves room for the configuration panel unless the
// settings hide it.
std::atomic<AppConnectionState> appConnectionState{AppConnectionState::Disconnected};
std::atomic<bool> closing{false};
MainWindow mainWindow;

namespace
{

const int kBarHeight_ = 55;
const int kButtonSize_ = 25;
// Also the left edge of the video panel while the configuration panel is shown.
const int kPanelWidth_ = 420;
/* From the connect button's left edge to a privacy button's: its width and a gap of 60. */
const int kButtonStep_ = 85;

const uint32_t kLabelStyle_ = APP_STYLE_RIGHT | APP_STYLE_FONT | APP_STYLE_LIGHT;
const uint32_t kEditStyle_ = APP_STYLE_FONT;
const uint32_t kBarStyle_ = APP_STYLE_VISIBLE | APP_STYLE_FONT | APP_STYLE_DARK;

/* Bitmaps made from the image resources, by resource id; each lives as long as the process, so
   the map is never destroyed. */
std::map<uint32_t, AppImage*>& ImageCache = *new std::map<uint32_t, AppImage*>;

// One row of the table in CreateControls. The pointers to members say where in mainWindow the new
// control and, for a bitmap, its geometry are stored, so a single loop can make every control.
struct ControlSpec_
{
    AppControl* MainWindow::*slot;
    AppControlKind kind;
    const char* text;
    uint32_t id;
    ControlGeometry at;
    uint32_t style;
    int limit;                             /* entries */
    uint32_t image;                        /* bitmaps */
    ControlGeometry MainWindow::*geometry; /* bitmaps that keep theirs */
    const char* failure;
};

void CreateControls(int w, int h)
{
    // Provisional places: the buttons start at the top of the bar, and at a width of 1024 the
    // camera button is at 500 - 20 - 25 = 455. Layout_ later centres them in the bar's height and
    // moves the camera button to 500 - 85 = 415.
    const int barY = h - kBarHeight_;
    const int connectX = w / 2 - kButtonSize_ / 2;
    // clang-format off
    const ControlSpec_ specs[] = {
        {&MainWindow::logo, AppControlKind::Bitmap, "", 0, {115, 65, 190, 225}, 0, 0,
         APP_IMAGE_LOGO, &MainWindow::logoGeometry, "Quilo Icon Creation Failed!"},
        {&MainWindow::videoPanel, AppControlKind::VideoPanel, "", 0, {kPanelWidth_, 0, w - kPanelWidth_, h},
         APP_STYLE_VISIBLE, 0, 0, nullptr, "Video Panel Window Creation Failed!"},
        {&MainWindow::hostLabel, AppControlKind::Label, "Host", APP_ID_HOST_LABEL, {10, 325, 90, 30},
         kLabelStyle_, 0, 0, nullptr, "Host Text Window Creation Failed!"},
        {&MainWindow::hostEdit, AppControlKind::Entry, appSettings.host, APP_ID_HOST_EDIT, {105, 325, 200, 30},
         kEditStyle_, 256, 0, nullptr, "Host Edit Window Creation Failed!"},
        {&MainWindow::tokenLabel, AppControlKind::Label, "Token", APP_ID_TOKEN_LABEL, {10, 375, 90, 30},
         kLabelStyle_, 0, 0, nullptr, "Token Text Window Creation Failed!"},
        /* The token is a secret: its entry never shows it. */
        {&MainWindow::tokenEdit, AppControlKind::SecretEntry, appSettings.token, APP_ID_TOKEN_EDIT, {105, 375, 200, 30},
         kEditStyle_, 1024, 0, nullptr, "Token Edit Window Creation Failed!"},
        {&MainWindow::displayNameLabel, AppControlKind::Label, "Display Name", APP_ID_DISPLAY_NAME_LABEL,
         {10, 425, 90, 30}, kLabelStyle_, 0, 0, nullptr, "Display Name Text Window Creation Failed!"},
        {&MainWindow::displayNameEdit, AppControlKind::Entry, appSettings.displayName, APP_ID_DISPLAY_NAME_EDIT,
         {105, 425, 200, 30}, kEditStyle_, 256, 0, nullptr, "Display Name Edit Window Creation Failed!"},
        {&MainWindow::resourceIdLabel, AppControlKind::Label, "Resource ID", APP_ID_RESOURCE_ID_LABEL,
         {10, 475, 90, 30}, kLabelStyle_, 0, 0, nullptr, " Resouce ID Text Window Creation Failed!"},
        {&MainWindow::resourceIdEdit, AppControlKind::Entry, appSettings.resourceId, APP_ID_RESOURCE_ID_EDIT,
         {105, 475, 200, 30}, kEditStyle_, 256, 0, nullptr, "Resource ID Edit Window Creation Failed!"},
        {&MainWindow::cameraButton, AppControlKind::Bitmap, "", APP_COMMAND_CAMERA_PRIVACY,
         {connectX - 20 - kButtonSize_, barY, kButtonSize_, kButtonSize_}, APP_STYLE_VISIBLE, 0,
         APP_IMAGE_CAMERA_ON, &MainWindow::cameraGeometry, "Camera Mute Button Creation Failed!"},
        {&MainWindow::microphoneButton, AppControlKind::Bitmap, "", APP_COMMAND_MICROPHONE_PRIVACY,
         {connectX + kButtonSize_ + 20, barY, kButtonSize_, kButtonSize_}, APP_STYLE_VISIBLE, 0,
         APP_IMAGE_MICROPHONE_ON, &MainWindow::microphoneGeometry, "Microphone Mute Button Creation Failed!"},
        {&MainWindow::connectButton, AppControlKind::Bitmap, "", APP_COMMAND_CONNECT_BUTTON,
         {connectX, barY, kButtonSize_, kButtonSize_}, APP_STYLE_VISIBLE, 0,
         APP_IMAGE_CALL, &MainWindow::connectGeometry, "Connect Button Creation Failed!"},
        {&MainWindow::statusLabel, AppControlKind::Label, "Ready to Connect   ", APP_ID_STATUS_LABEL,
         {300, barY, w, kBarHeight_}, kBarStyle_ | APP_STYLE_RIGHT, 0, 0, nullptr,
         "Black Background Text Window Creation Failed!"},
        {&MainWindow::participantLabel, AppControlKind::Label, "", APP_ID_PARTICIPANT_LABEL,
         {0, barY, 300, kBarHeight_}, kBarStyle_, 0, 0, nullptr,
         "Participant Status Text Window Creation Failed!"},
    };
    // clang-format on
    for (const ControlSpec_& s : specs)
    {
        // The order of the rows is also the order of drawing: the status label is made after the
        // buttons and lies above them until Layout_ raises them.
        AppControl* control = AppControlCreate(mainWindow.window, s.kind, s.text, s.id, s.at.x, s.at.y,
                                               s.at.width, s.at.height, s.style);
        mainWindow.*s.slot = control;
        if (control == nullptr)
        {
            // One failed control does not stop the others; its slot stays null, and the layout
            // leaves it out.
            AppLog::ShowMessage(s.failure, true);
            continue;
        }
        if (s.limit > 0)
            AppControlSetLimit(control, s.limit);
        if (s.geometry != nullptr)
        {
            // Stored before the image is set, since the image is made at the stored width and
            // height.
            mainWindow.*s.geometry = s.at;
            SetControlImage(control, s.image, &(mainWindow.*s.geometry));
        }
    }
    AppLog::Write("GUI has been initialized...");
}

void Create_(AppWindow* window)
{
    // Drops whatever an earlier window left, so a part that cannot be made reads as null.
    mainWindow = MainWindow{};
    mainWindow.window = window;
    // Positions count from 0 and follow the popups of the menu table, so reordering that table
    // changes which menus these are.
    mainWindow.conferenceMenu = AppWindowGetPopup(window, 1);
    mainWindow.devicesMenu = AppWindowGetPopup(window, 2);
    mainWindow.sharesMenu = AppWindowGetPopup(window, 3);

    int w = 0, h = 0;
    AppWindowGetClientSize(window, &w, &h);
    CreateControls(w, h);

    // The size given to the connector has to match the video panel. With a client area of 1024 ×
    // 700 that is 604 × 700 beside the configuration panel, or 1024 × 645 when the panel is hidden
    // and the bar's 55 are taken off.
    int panelWidth = w - kPanelWidth_, panelHeight = h;
    if (appSettings.hideConfig)
    {
        panelWidth = w;
        panelHeight = h - kBarHeight_;
        if (mainWindow.videoPanel != nullptr)
            AppControlPlace(mainWindow.videoPanel, 0, 0, panelWidth, panelHeight);
    }
    else
        SetConfigurationPanelHidden(false);
    SetUpConnector(panelWidth, panelHeight);
}

void About_()
{
    // There is no version to ask for without a connector; ShowAbout takes null for that case.
    const ZelString* version = appConnector.object != nullptr ? QuiloConnectorGetVersion(&appConnector) : nullptr;
    ShowAbout(version != nullptr ? version->data : nullptr);
}

intptr_t Command_(uint32_t id, uint32_t notification)
{
    // Tested before the notification code, so an id in this range goes to the device code whatever
    // its code is.
    if (id >= APP_COMMAND_DEVICE_FIRST && id <= APP_COMMAND_DEVICE_LAST)
    {
        DeviceCommand(id);
        return 0;
    }
    // Typing in an entry arrives with APP_NOTIFY_CHANGE and ends here. Menu items and clicks carry
    // 0 and go on, to ConnectionCommand first and to DeviceCommand when that turns the id down.
    if (notification != 0)
        return 0;
    if (id == APP_COMMAND_ABOUT)
        About_();
    else if (!ConnectionCommand(id))
        DeviceCommand(id);
    return 0;
}

void Layout_(void*)
{
    // A layout queued by another thread can run after Destroy has cleared the record.
    if (mainWindow.window == nullptr)
        return;
    int w = 0, h = 0;
    AppWindowGetClientSize(mainWindow.window, &w, &h);

    // All states but Connected bring the panel back, a failed connection included. At 1024 × 700
    // the video panel is then placed at 420 with 604 × 645, otherwise at 0 with 1024 × 645.
    bool panelShown = appConnectionState != AppConnectionState::Connected && !appSettings.hideConfig;
    int videoX = panelShown ? kPanelWidth_ : 0;
    if (mainWindow.videoPanel != nullptr)
        AppControlPlace(mainWindow.videoPanel, videoX, 0, w - videoX, h - kBarHeight_);
    /* The conference fills the panel; a minimised window's negative sizes go on as computed. */
    if (appConnector.object != nullptr)
        QuiloConnectorShowViewAt(&appConnector, nullptr, 0, 0, (uint32_t)(w - videoX), (uint32_t)(h - kBarHeight_));

    // Splits the bar between the two labels without a gap: at a width of 1024 the participant text
    // gets 0 to 392 and the status the remaining 632.
    const int d = w / 2 - 120;
    if (mainWindow.statusLabel != nullptr)
        AppControlPlace(mainWindow.statusLabel, d, h - kBarHeight_, w - d, kBarHeight_);
    if (mainWindow.participantLabel != nullptr)
        AppControlPlace(mainWindow.participantLabel, 0, h - kBarHeight_, d, kBarHeight_);

    const int x = w / 2 - kButtonSize_ / 2;
    // Centres the buttons in the bar: (55 - 25) / 2 = 15 above and below, so y is 660 at a height
    // of 700.
    const int y = h - kBarHeight_ + (kBarHeight_ - kButtonSize_) / 2;
    struct
    {
        AppControl* control;
        ControlGeometry* geometry;
        int x;
    } buttons[] = {{mainWindow.connectButton, &mainWindow.connectGeometry, x},
                   {mainWindow.cameraButton, &mainWindow.cameraGeometry, x - kButtonStep_},
                   {mainWindow.microphoneButton, &mainWindow.microphoneGeometry, x + kButtonStep_}};
    for (auto& b : buttons)
    {
        if (b.control == nullptr)
            continue;
        // Written back so that the stored geometry follows the button; width and height stay as
        // they were at creation.
        b.geometry->x = b.x;
        b.geometry->y = y;
        AppControlPlace(b.control, b.x, y, b.geometry->width, b.geometry->height);
        /* The status label spans the bar; the buttons stay above it. */
        AppControlRaise(b.control);
    }
    AppWindowRedraw(mainWindow.window);
}

/* A label's latest text. Engine threads never wait for the main thread, as the window's teardown
   waits for them: they store the text here and the main loop shows it later, in whatever label then
   exists. The last text stored is the one that stays, whichever thread stored it. */
struct LabelText_
{
    AppControl* MainWindow::*slot;
    std::string text;
};

// Guards the text of both labels. It is held just for a copy or a move, never during a toolkit
// call, so a thread that stores a text is not held up by the main thread's drawing.
std::mutex labelLock_;
LabelText_ statusText_{&MainWindow::statusLabel, {}};
LabelText_ participantText_{&MainWindow::participantLabel, {}};

// Shows the text stored now, not the one stored when the call was queued: after "A" and then "B",
// both queued calls show "B".
void ShowLabelText_(void* context)
{
    auto* label = static_cast<LabelText_*>(context);
    std::string text;
    {
        std::lock_guard<std::mutex> hold(labelLock_);
        text = label->text;
    }
    if (AppControl* control = mainWindow.*label->slot)
        AppControlSetText(control, text.c_str());
}

// The label must outlive the queued call, which keeps a bare pointer to it; both labels here are
// static.
void SetLabel_(LabelText_* label, std::string text)
{
    {
        std::lock_guard<std::mutex> hold(labelLock_);
        label->text = std::move(text);
    }
    RunOnMainThreadWithoutWaiting(ShowLabelText_, label);
}

} // namespace

intptr_t MainWindowProc(AppWindow* window, AppMessage message, uint32_t id, uint32_t notification)
{
    switch (message)
    {
    case AppMessage::Create:
        Create_(window);
        return 0;
    case AppMessage::Size:
        // Runs the layout at once, as messages arrive on the main thread.
        LayoutMainWindow();
        return 0;
    case AppMessage::Command:
        return Command_(id, notification);
    case AppMessage::Close:
        CloseMainWindow();
        return 0;
    case AppMessage::Destroy:
        // The connector is shut down while the record still names the controls. Once the record is
        // cleared, layout and label calls left in the queue find null and do nothing.
        ShutDownConnector();
        mainWindow = MainWindow{};
        AppPlatformQuit(0);
        return 0;
    }
    return 0;
}

void SetStatusText(const char* text)
{
    // Logged at once on the calling thread, so the log has each text, even one that a later text
    // replaces before the label shows it.
    AppLog::Write(text);
    SetLabel_(&statusText_, std::string(text) + "   ");
}

void SetParticipantText(const char* text)
{
    AppLog::Write(text);
    SetLabel_(&participantText_, "   " + std::string(text));
}

// Changes the visibility alone. The room this frees or needs is given by Layout_, which decides
// from the connection state and hideConfig.
void SetConfigurationPanelHidden(bool hide)
{
    AppControl* panel[] = {
        mainWindow.hostLabel,       mainWindow.hostEdit,         mainWindow.tokenLabel,
        mainWindow.tokenEdit,       mainWindow.displayNameLabel, mainWindow.displayNameEdit,
        mainWindow.resourceIdLabel, mainWindow.resourceIdEdit,   mainWindow.logo};
    for (AppControl* control : panel)
        if (control != nullptr)
            AppControlShowLater(control, !hide);
}

void SetControlImage(AppControl* control, uint32_t resourceId, const ControlGeometry* geometry)
{
    auto found = ImageCache.find(resourceId);
    if (found == ImageCache.end())
    {
        /* Each image has one control, so the size of its first use is always the right one. */
        AppImage* image = AppImageLoad(resourceId, geometry->width, geometry->height);
        if (image == nullptr)
        {
            // A failure is not remembered: the control keeps the image it had, and the next call
            // tries to load this one again.
            AppLog::Write(("Image " + std::to_string(resourceId) + " could not be decoded.").c_str());
            return;
        }
        found = ImageCache.emplace(resourceId, image).first;
    }
    // The cache and the control share the one bitmap, so it must not be freed while a control
    // shows it.
    AppControlSetImage(control, found->second);
}

AppImage* CachedImage(uint32_t resourceId)
{
    // Looks without loading, so an image whose load failed gives null as well.
    auto found = ImageCache.find(resourceId);
    return found != ImageCache.end() ? found->second : nullptr;
}

void LayoutMainWindow()
{
    RunOnMainThreadWithoutWaiting(Layout_, nullptr);
}

// On the main thread the call overtakes whatever other threads have queued before it. From another
// thread, context must stay valid until the main loop gets to it; the callers here pass static
// data or null.
void RunOnMainThreadWithoutWaiting(void (*fn)(void* context), void* context)
{
    if (AppPlatformIsMainThread())
        fn(context);
    else
        AppPlatformPost(fn, context);
}
