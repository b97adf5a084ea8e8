/*
 * Tests the main window by sending it messages through the fake platform and reading back its
 * controls, the log and the recorded conference calls. The fixture resets the application's global
 * settings and connection state, and a test then adjusts these before opening a window, because
 * the controls are built from them during creation. The tests cover creation, layout, hidden
 * configuration, failed controls, label texts, image reuse and closing. The expected positions are
 * literal numbers, so a change to the layout has to be repeated here.
 */
#include "app/MainWindow.h"
#include "app/AppResources.h"
#include "app/AppSettings.h"
#include "app/tests/FakePlatform.h"
#include "app/tests/QuiloStandIn.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Rect
{
    int x, y, width, height;
    // Lets a whole position be compared in one check instead of four.
    bool operator==(const Rect& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};
// GoogleTest finds this operator through the type's namespace and prints both rectangles when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "(" << r.x << ", " << r.y << ") " << r.width << "x" << r.height;
}
// Lists the fields in Rect's order, as the braces assign them by position.
Rect At(const AppControl* c)
{
    return {c->x, c->y, c->width, c->height};
}

std::string LogText()
{
    std::ifstream in("QuiloConnectorAppLog.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The application keeps its settings, connection state and closing flag in globals, which would
// otherwise carry over from one test to the next.
class MainWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        FakeAppPlatform::Reset();
        AppSettingsConstructDefault(&appSettings);
        appConnectionState = AppConnectionState::Disconnected;
        closing = false;
    }
    // The window goes first, so that its Destroy message is handled before the recorded state is
    // cleared. A test that opened no window has nothing to destroy.
    void TearDown() override
    {
        if (window_ != nullptr)
            FakeAppPlatform::DestroyMainWindow(window_);
        FakeAppPlatform::Reset();
    }
    // Remembers the window for TearDown. A second call in one test would lose the first window.
    AppWindow* Open(int width, int height)
    {
        window_ = FakeAppPlatform::CreateMainWindow(width, height);
        return window_;
    }
    AppWindow* window_ = nullptr;
};

TEST_F(MainWindowTest, CreatesTheControlsWithTheSettings)
{
    // Set before Open, since the entries take their texts from the settings when they are created.
    AppTextCopy(appSettings.displayName, sizeof appSettings.displayName, "Zoë");
    AppTextCopy(appSettings.token, sizeof appSettings.token, "secret-token");
    Open(1000, 700);
    struct Want
    {
        // A pointer to member names the field of mainWindow that has to hold the control, so one
        // loop can check all the fields.
        AppControl* MainWindow::*slot;
        AppControlKind kind;
        uint32_t id;
        const char* text;
        Rect at;
        bool visible;
        int limit;
    };
    // clang-format off
    const Want want[] = {
        {&MainWindow::logo, AppControlKind::Bitmap, 0, "", {115, 65, 190, 225}, true, 0},
        {&MainWindow::videoPanel, AppControlKind::VideoPanel, 0, "", {420, 0, 580, 700}, true, 0},
        {&MainWindow::hostLabel, AppControlKind::Label, APP_ID_HOST_LABEL, "Host", {10, 325, 90, 30}, true, 0},
        {&MainWindow::hostEdit, AppControlKind::Entry, APP_ID_HOST_EDIT, "localhost", {105, 325, 200, 30}, true, 256},
        {&MainWindow::tokenLabel, AppControlKind::Label, APP_ID_TOKEN_LABEL, "Token", {10, 375, 90, 30}, true, 0},
        {&MainWindow::tokenEdit, AppControlKind::SecretEntry, APP_ID_TOKEN_EDIT, "secret-token", {105, 375, 200, 30},
         true, 1024},
        {&MainWindow::displayNameLabel, AppControlKind::Label, APP_ID_DISPLAY_NAME_LABEL, "Display Name",
         {10, 425, 90, 30}, true, 0},
        {&MainWindow::displayNameEdit, AppControlKind::Entry, APP_ID_DISPLAY_NAME_EDIT, "Zoë", {105, 425, 200, 30},
         true, 256},
        {&MainWindow::resourceIdLabel, AppControlKind::Label, APP_ID_RESOURCE_ID_LABEL, "Resource ID",
         {10, 475, 90, 30}, true, 0},
        {&MainWindow::resourceIdEdit, AppControlKind::Entry, APP_ID_RESOURCE_ID_EDIT, "", {105, 475, 200, 30}, true,
         256},
        /* Before the first layout the buttons stand on the bar's top edge, 20 pixels apart. */
        {&MainWindow::cameraButton, AppControlKind::Bitmap, APP_COMMAND_CAMERA_PRIVACY, "", {443, 645, 25, 25},
         true, 0},
        {&MainWindow::microphoneButton, AppControlKind::Bitmap, APP_COMMAND_MICROPHONE_PRIVACY, "", {533, 645, 25, 25},
         true, 0},
        {&MainWindow::connectButton, AppControlKind::Bitmap, APP_COMMAND_CONNECT_BUTTON, "", {488, 645, 25, 25}, true,
         0},
        {&MainWindow::statusLabel, AppControlKind::Label, APP_ID_STATUS_LABEL, "Ready to Connect   ",
         {300, 645, 1000, 55}, true, 0},
        {&MainWindow::participantLabel, AppControlKind::Label, APP_ID_PARTICIPANT_LABEL, "", {0, 645, 300, 55}, true,
         0},
    };
    // clang-format on
    ASSERT_EQ(window_->controls.size(), sizeof want / sizeof want[0]);
    // The rows stand in creation order, which is also the order of the window's control list. The
    // number checks above keep this loop from reading past the table.
    for (size_t i = 0; i < window_->controls.size(); ++i)
    {
        const Want& w = want[i];
        SCOPED_TRACE("control " + std::to_string(i));
        AppControl* c = window_->controls[i];
        // Compares pointers: the application must have stored this very control in the matching
        // field.
        EXPECT_EQ(mainWindow.*w.slot, c);
        EXPECT_EQ(c->kind, w.kind);
        EXPECT_EQ(c->id, w.id);
        EXPECT_EQ(c->text, w.text);
        EXPECT_EQ(At(c), w.at);
        EXPECT_EQ(c->visible, w.visible);
        EXPECT_EQ(c->limit, w.limit);
    }
    // Images are checked apart from the table because only four of the controls have one.
    EXPECT_EQ(mainWindow.logo->image->resourceId, (uint32_t)APP_IMAGE_LOGO);
    EXPECT_EQ(mainWindow.cameraButton->image->resourceId, (uint32_t)APP_IMAGE_CAMERA_ON);
    EXPECT_EQ(mainWindow.microphoneButton->image->resourceId, (uint32_t)APP_IMAGE_MICROPHONE_ON);
    EXPECT_EQ(mainWindow.connectButton->image->resourceId, (uint32_t)APP_IMAGE_CALL);
    // The style is a set of bits, so only the colour bit is tested and others may be set beside
    // it.
    EXPECT_TRUE(mainWindow.statusLabel->style & APP_STYLE_DARK);
    EXPECT_TRUE(mainWindow.hostLabel->style & APP_STYLE_LIGHT);
    // Popups are known by position, counted from 0, so adding one in front of these would move
    // both.
    EXPECT_EQ(mainWindow.conferenceMenu, &window_->popups[1]);
    EXPECT_EQ(mainWindow.sharesMenu, &window_->popups[3]);
    EXPECT_NE(LogText().find("QuiloConnector App: GUI has been initialized...\n"), std::string::npos);
}

TEST_F(MainWindowTest, LaysOutForTheSizeAndState)
{
    // The configuration column takes 420 pixels on the left unless the settings hide it or the
    // state is Connected; then the video starts at 0. The bar at the bottom takes 55, so a window
    // 700 high leaves 645 for the video.
    struct Case
    {
        int width, height;
        bool hideConfig;
        AppConnectionState state;
        Rect video, status, participant;
        // Half the width less 12, half of the button's 25: 1000 gives 500 - 12 = 488, and 841
        // gives 420 - 12 = 408. The status label starts 108 further left, at 380 and 300.
        int connectX;
    };
    // clang-format off
    const Case cases[] = {
        {1000, 700, false, AppConnectionState::Disconnected, {420, 0, 580, 645}, {380, 645, 620, 55},
         {0, 645, 380, 55}, 488},
        {1000, 700, false, AppConnectionState::Connected, {0, 0, 1000, 645}, {380, 645, 620, 55}, {0, 645, 380, 55},
         488},
        {1000, 700, true, AppConnectionState::Failed, {0, 0, 1000, 645}, {380, 645, 620, 55}, {0, 645, 380, 55}, 488},
        /* Odd widths halve toward zero. */
        {841, 650, false, AppConnectionState::DisconnectedUnexpectedly, {420, 0, 421, 595}, {300, 595, 541, 55},
         {0, 595, 300, 55}, 408},
        /* A minimised window: the numbers are passed on as they come. */
        {0, 0, false, AppConnectionState::Disconnected, {420, 0, -420, -55}, {-120, -55, 120, 55}, {0, -55, -120, 55},
         -12},
    };
    // clang-format on
    Open(1000, 700);
    // One window passes through all the rows, so a layout must not depend on what the row before
    // it left behind.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Both are set before the resize, because the layout reads them while it handles the Size
        // message.
        appSettings.hideConfig = c.hideConfig;
        appConnectionState = c.state;
        // The call list may already hold entries from the window's creation or from earlier rows,
        // so only calls after this count are compared.
        const size_t placed = QuiloStandIn::CallsStartingWith("ShowViewAt").size();
        FakeAppPlatform::Resize(window_, c.width, c.height);
        EXPECT_EQ(At(mainWindow.videoPanel), c.video);
        /* The conference follows the panel, sizes passed on as computed. */
        const std::vector<std::string> views = QuiloStandIn::CallsStartingWith("ShowViewAt");
        // Expects exactly one call for a resize. Negative sizes wrap when converted to unsigned:
        // -420 becomes 4294966876 and -55 becomes 4294967241.
        EXPECT_EQ(std::vector<std::string>(views.begin() + (ptrdiff_t)placed, views.end()),
                  std::vector<std::string>{"ShowViewAt own 0 0 " + std::to_string((uint32_t)c.video.width) + " " +
                                           std::to_string((uint32_t)c.video.height)});
        EXPECT_EQ(At(mainWindow.statusLabel), c.status);
        EXPECT_EQ(At(mainWindow.participantLabel), c.participant);
        // Centres the 25 pixel buttons in the bar: (55 - 25) / 2 leaves 15 above them, and 55 - 15
        // = 40 from the bottom edge.
        const int y = c.height - 40;
        EXPECT_EQ(At(mainWindow.connectButton), (Rect{c.connectX, y, 25, 25}));
        EXPECT_EQ(At(mainWindow.cameraButton), (Rect{c.connectX - 85, y, 25, 25}));
        EXPECT_EQ(At(mainWindow.microphoneButton), (Rect{c.connectX + 85, y, 25, 25}));
        // The stored geometry has to follow the buttons, because SetControlImage is given it along
        // with a new image.
        EXPECT_EQ(mainWindow.cameraGeometry.x, c.connectX - 85);
        EXPECT_EQ(mainWindow.microphoneGeometry.y, y);
    }
}

TEST_F(MainWindowTest, HideConfigKeepsThePanelHidden)
{
    appSettings.hideConfig = true;
    Open(1000, 700);
    // No Size message has been sent yet. The height of 645 instead of 700 shows that hiding the
    // configuration already lays the window out during creation.
    EXPECT_EQ(At(mainWindow.videoPanel), (Rect{0, 0, 1000, 645}));
    for (AppControl* c : {mainWindow.logo, mainWindow.hostLabel, mainWindow.hostEdit, mainWindow.tokenEdit,
                          mainWindow.resourceIdEdit})
        EXPECT_FALSE(c->visible);
    // Placing a control makes it visible in the fake, so this fails if a resize places the hidden
    // entries again.
    FakeAppPlatform::Resize(window_, 900, 700);
    EXPECT_FALSE(mainWindow.hostEdit->visible);
    EXPECT_EQ(At(mainWindow.videoPanel), (Rect{0, 0, 900, 645}));

    // Asking for the hidden state twice must leave the controls hidden, not toggle them.
    SetConfigurationPanelHidden(true);
    EXPECT_FALSE(mainWindow.logo->visible);
}

TEST_F(MainWindowTest, ReportsEachControlThatCannotBeMade)
{
    // Makes all fifteen creations fail, so that the fields of mainWindow are null and each attempt
    // has to report itself.
    for (int i = 0; i < 15; ++i)
        FakeAppPlatform::failingCreations.push_back(i);
    Open(1000, 700);
    const char* messages[] = {"Quilo Icon Creation Failed!",
                              "Video Panel Window Creation Failed!",
                              "Host Text Window Creation Failed!",
                              "Host Edit Window Creation Failed!",
                              "Token Text Window Creation Failed!",
                              "Token Edit Window Creation Failed!",
                              "Display Name Text Window Creation Failed!",
                              "Display Name Edit Window Creation Failed!",
                              " Resouce ID Text Window Creation Failed!",
                              "Resource ID Edit Window Creation Failed!",
                              "Camera Mute Button Creation Failed!",
                              "Microphone Mute Button Creation Failed!",
                              "Connect Button Creation Failed!",
                              "Black Background Text Window Creation Failed!",
                              "Participant Status Text Window Creation Failed!"};
    // Stops the test on a wrong count, since the loop below indexes that many boxes.
    ASSERT_EQ(FakeAppPlatform::messageBoxes.size(), 15u);
    for (size_t i = 0; i < 15; ++i)
    {
        // The boxes come in creation order and their texts must match to the letter, blanks
        // included.
        EXPECT_EQ(FakeAppPlatform::messageBoxes[i].text, messages[i]);
        EXPECT_EQ(FakeAppPlatform::messageBoxes[i].title, "Error!");
        EXPECT_TRUE(FakeAppPlatform::messageBoxes[i].warning);
    }
    /* The window goes on without them. */
    FakeAppPlatform::Resize(window_, 900, 700);
    // With no label there to change, these calls must still return normally.
    SetStatusText("still here");
    SetConfigurationPanelHidden(true);
    EXPECT_NE(LogText().find("GUI has been initialized..."), std::string::npos);
}

TEST_F(MainWindowTest, OneFailedControlLeavesTheOthers)
{
    FakeAppPlatform::failingCreations = {3}; /* the host edit */
    Open(1000, 700);
    ASSERT_EQ(FakeAppPlatform::messageBoxes.size(), 1u);
    EXPECT_EQ(FakeAppPlatform::messageBoxes[0].text, "Host Edit Window Creation Failed!");
    // The field has to be null, not a control left over from an earlier test's window.
    EXPECT_EQ(mainWindow.hostEdit, nullptr);
    ASSERT_NE(mainWindow.tokenEdit, nullptr);
    // The control after the failed one still gets its full setup.
    EXPECT_EQ(mainWindow.tokenEdit->limit, 1024);
    // Fifteen attempts less the failed one, which is never added to the list.
    EXPECT_EQ(window_->controls.size(), 14u);
}

TEST_F(MainWindowTest, LabelTextsAreLoggedAndPadded)
{
    Open(1000, 700);
    // Sets the texts from a second thread, which still counts as the main one because
    // separateMainThread is off. The join comes before the checks, so the labels are read only
    // after both calls are done.
    std::thread engine(
        []
        {
            SetStatusText("Connecting...");
            SetParticipantText("Ann Joined");
        });
    engine.join();
    // The status gets three blanks after it and the participant text three before it. The log gets
    // both without the padding.
    EXPECT_EQ(mainWindow.statusLabel->text, "Connecting...   ");
    EXPECT_EQ(mainWindow.participantLabel->text, "   Ann Joined");
    // An empty text still gets its padding and its own line in the log.
    SetParticipantText("");
    EXPECT_EQ(mainWindow.participantLabel->text, "   ");
    std::string log = LogText();
    // Searches for the three lines as one string, so their order and the absence of lines between
    // them are checked too.
    EXPECT_NE(
        log.find("QuiloConnector App: Connecting...\nQuiloConnector App: Ann Joined\nQuiloConnector App: \n"),
        std::string::npos);
}

TEST_F(MainWindowTest, ImagesAreDecodedOncePerResource)
{
    Open(1000, 700);
    // Switches between two images, ten times each. Loading on each switch would give counts near
    // ten instead of 1.
    for (int i = 0; i < 20; ++i)
    {
        uint32_t id = i % 2 == 0 ? APP_IMAGE_CAMERA_OFF : APP_IMAGE_CAMERA_ON;
        SetControlImage(mainWindow.cameraButton, id, &mainWindow.cameraGeometry);
        EXPECT_EQ(mainWindow.cameraButton->image->resourceId, id);
    }
    /* Over the whole process, other windows included. */
    EXPECT_EQ(FakeAppPlatform::imageLoads[APP_IMAGE_CAMERA_ON], 1);
    // The counts are not cleared by Reset, so 1 holds whether this test runs alone or after others
    // that used the same images.
    EXPECT_EQ(FakeAppPlatform::imageLoads[APP_IMAGE_CAMERA_OFF], 1);
}

TEST_F(MainWindowTest, CommandsAndClose)
{
    Open(1000, 700);
    /* Notifications (an entry's change, a second click) and unknown commands do nothing. */
    for (uint32_t id : {(uint32_t)APP_ID_HOST_EDIT, (uint32_t)APP_COMMAND_EXIT})
        EXPECT_EQ(MainWindowProc(window_, AppMessage::Command, id, APP_NOTIFY_CHANGE), 0);
    // An unknown command returns 0 like a handled one, so the checks below look at the window
    // itself.
    EXPECT_EQ(MainWindowProc(window_, AppMessage::Command, 40000, 0), 0);
    EXPECT_EQ(MainWindowProc(window_, AppMessage::Command, APP_COMMAND_DEVICE_FIRST, 5), 0);
    // The exit command came with a change notification above, so it must not have closed anything.
    EXPECT_FALSE(window_->destroyed);
    EXPECT_FALSE(closing);

    /* While connected the window waits for the disconnection. */
    appConnectionState = AppConnectionState::Connected;
    // Closing during a conference only sets the flag; the window stays until the connection has
    // ended.
    MainWindowProc(window_, AppMessage::Close, 0, 0);
    EXPECT_TRUE(closing);
    EXPECT_FALSE(window_->destroyed);

    // Set by hand to stand for the end of the connection, as no conference runs in this test.
    appConnectionState = AppConnectionState::Failed;
    // The same command with notification 0 is a real choice, and in this state it destroys the
    // window at once.
    MainWindowProc(window_, AppMessage::Command, APP_COMMAND_EXIT, 0);
    EXPECT_TRUE(window_->destroyed);
    // Handling the Destroy message asks the platform to quit, once and with code 0.
    EXPECT_EQ(FakeAppPlatform::quitCalls, 1);
    EXPECT_EQ(FakeAppPlatform::quitCode, 0);
    // The control fields are cleared on destruction, so later calls cannot reach controls that are
    // gone. The fake's window itself stays allocated until TearDown frees it.
    EXPECT_EQ(mainWindow.statusLabel, nullptr);
}

} // namespace QUILO_UNITY_ID
} // namespace
