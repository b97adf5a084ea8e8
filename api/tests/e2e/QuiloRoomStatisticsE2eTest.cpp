/* A room's "Client Statistics" window with media really flowing: the local conference service's room
   host and reflector, its bot sending a microphone and a camera, and our user sending a virtual
   camera. The window's rows are those it paints. */
#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/tests/QuiloVirtualCameraTestSupport.h"
#include "render/ZelClientStatisticsDialog.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/IsolatedTestService.h"
#include "tests/support/XvfbServer.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

#define ROOM_ "stats@media.localhost"

struct Heard : e2e::EventLog
{
    QuiloRoom room{};
    bool haveRoom = false;
};

Heard* gHeard = nullptr;

void OnLogin_(QuiloUser*, QuiloUserLoginResult result, ZelBool)
{
    gHeard->Add("login " + std::to_string(result));
}
void OnCreated_(QuiloUser*, QuiloRoom* room, QuiloUserRoomCreateResult result, const ZelString*)
{
    {
        std::lock_guard<std::mutex> hold(gHeard->m);
        if (room != nullptr && !gHeard->haveRoom)
            gHeard->haveRoom = QuiloRoomConstructCopy(&gHeard->room, room) != nullptr;
    }
    gHeard->Add("created " + std::to_string(result));
}
void OnEntered_(QuiloRoom*, QuiloRoomEnterResult result)
{
    gHeard->Add("entered " + std::to_string(result));
}
void OnExited_(QuiloRoom*, QuiloRoomExitReason reason)
{
    gHeard->Add("exited " + std::to_string(reason));
}
void OnRoute_(QuiloRoom*)
{
    gHeard->Add("route");
}
void OnEnabled_(QuiloRoom*)
{
    gHeard->Add("enabled");
}
void OnFailed_(QuiloRoom*, QuiloRoomMediaFailReason reason)
{
    gHeard->Add("failed " + std::to_string(reason));
}
void OnDisabled_(QuiloRoom*, QuiloRoomMediaDisableReason reason)
{
    gHeard->Add("disabled " + std::to_string(reason));
}

/* A frame whose picture moves with its number, so that every frame costs the encoder bits. */
ZelVideoFrame MovingFrame_(uint32_t n)
{
    ZelVideoFrame frame;
    ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 640, 480, nullptr, 0, nullptr, ZelAllocatorGetDefault());
    for (uint32_t plane = 0; plane < 3; ++plane)
    {
        const uint32_t w = plane == 0 ? 640 : 320, h = plane == 0 ? 480 : 240;
        uint8_t* data = ZelVideoFrameGetPlaneData(&frame, plane);
        const uint32_t pitch = ZelVideoFrameGetPlanePitch(&frame, plane);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                data[(size_t)y * pitch + x] = plane == 0 ? (uint8_t)((x + y + 7 * n) ^ (x * y >> 5)) : 128;
    }
    ZelVideoFrameSetProperties(&frame, 640, 480, 0, ZEL_FALSE, 1, ZEL_FALSE);
    return frame;
}

class QuiloRoomStatisticsE2eTest : public ::testing::Test
{
protected:
    std::string dir;
    XvfbServer x;
    e2e::Process service, bot;
    std::string said, caFile, xmpp;
    QuiloEndpoint endpoint{};
    QuiloUser user{};
    QuiloLocalCamera camera{};
    bool endpointBuilt = false, userBuilt = false, cameraBuilt = false;
    Heard heard;
    std::atomic<bool> sending{false};
    std::thread frames;

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        gHeard = &heard;
        dir = e2e::MakeTempDir("quiloroomstatistics");
        ASSERT_TRUE(x.Start(dir));
        x.Export();
        said = dir + "/service.out";
        ASSERT_TRUE(service.Start({QUILO_TEST_SERVICE_LAUNCHER, "--users", "ann,bot"}, "/dev/null", said,
                                  dir + "/service.err"));
        ASSERT_TRUE(service.WaitUntil([&] { return e2e::HasLineStarting(e2e::ReadFile(said), "ready"); }, 180))
            << e2e::ReadFile(said) << e2e::ReadFile(dir + "/service.err");
        const std::string text = e2e::ReadFile(said);
        caFile = e2e::ValueOf(text, "SSL_CERT_FILE", "=");
        xmpp = e2e::ValueOf(text, "xmpp");
        ASSERT_FALSE(caFile.empty() || xmpp.empty()) << text;

        endpointBuilt = QuiloEndpointConstruct(&endpoint, nullptr, nullptr, 0, "fatal", nullptr, nullptr,
                                               ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(endpointBuilt);
        userBuilt = QuiloUserConstruct(&user, &endpoint, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(userBuilt);
        QuiloUserSetLoginTimeout_(&user, 120 * 1000000000LL);
        ASSERT_TRUE(QuiloUserSetCA(&user, nullptr, caFile.c_str(), nullptr));
        cameraBuilt = quilo_camera_test::MakeVirtualCamera(&camera, &endpoint, "stats-cam", "Stats Camera");
        ASSERT_TRUE(cameraBuilt);
    }

    void TearDown() override
    {
        sending = false;
        if (frames.joinable())
            frames.join();
        if (heard.haveRoom)
        {
            QuiloRoomLeave(&heard.room);
            heard.WaitFor("exited 0");
            e2e::PollUntil([&] { return heard.room.refCount->useCount.load() == 1; });
            QuiloRoomDestruct(&heard.room);
        }
        if (cameraBuilt)
            QuiloLocalCameraDestruct(&camera);
        if (userBuilt)
        {
            e2e::PollUntil([&] { return user.refCount->useCount.load() == 1; });
            QuiloUserDestruct(&user);
        }
        if (endpointBuilt)
            QuiloEndpointDestruct(&endpoint);
        gHeard = nullptr;
        bot.Stop();
        service.Stop();
        /* later tests of the program run without a display, as before */
        unsetenv("DISPLAY");
        if (!dir.empty())
            e2e::RemoveTempDir(dir);
    }

    uint16_t Port() const { return static_cast<uint16_t>(atoi(xmpp.substr(xmpp.rfind(':') + 1).c_str())); }
    std::string Token(const std::string& name) const
    {
        return e2e::ValueOf(e2e::ReadFile(said), "user " + name + " " + name + "_t@localhost token");
    }
};

/* Whether a row that starts so shows kilobits per second above 0 in that column. */
bool SomeRowCarries_(const std::vector<std::vector<std::string>>& rows, const std::string& first, size_t column)
{
    for (const std::vector<std::string>& row : rows)
        if (row.size() > column && row[0] == first && atoi(row[column].c_str()) > 0)
            return true;
    return false;
}

TEST_F(QuiloRoomStatisticsE2eTest, SentAndReceivedRowsCountTheMediaThatFlows)
{
    const std::string botOut = dir + "/bot.out";
    ASSERT_TRUE(bot.Start({"env", "SSL_CERT_FILE=" + caFile, QUILO_TEST_BOT, "--xmpp", xmpp, "--name", "bot", "--room",
                           ROOM_},
                          "/dev/null", botOut, dir + "/bot.err"));
    ASSERT_TRUE(bot.WaitUntil([&] { return e2e::HasLineStarting(e2e::ReadFile(botOut), "entered "); }, 120))
        << e2e::ReadFile(botOut) << e2e::ReadFile(dir + "/bot.err");

    ASSERT_TRUE(QuiloUserLogin(&user, "ann_t@localhost", Token("ann").c_str(), "localhost", Port(), "xmpp",
                               OnLogin_, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(heard.WaitFor("login 0")) << ::testing::PrintToString(heard.All());
    ASSERT_TRUE(QuiloUserCreateRoomWithId(&user, ROOM_, nullptr, OnCreated_));
    ASSERT_TRUE(heard.WaitFor("created 0")) << ::testing::PrintToString(heard.All());
    ASSERT_TRUE(heard.haveRoom);
    QuiloRoom* room = &heard.room;
    ZelClientStatisticsDialog* dialog = room->implementation->statisticsDialog;
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(QuiloRoomEnter(room, OnEntered_, OnExited_));
    ASSERT_TRUE(heard.WaitFor("entered 0")) << ::testing::PrintToString(heard.All());

    QuiloRoomAddLocalCamera(room, &camera, ZEL_FALSE);
    ASSERT_TRUE(QuiloRoomAcquireMediaRoute(room, OnRoute_));
    ASSERT_TRUE(heard.WaitFor("route")) << ::testing::PrintToString(heard.All());
    ASSERT_TRUE(QuiloRoomEnableMedia(room, OnEnabled_, OnFailed_, OnDisabled_));
    ASSERT_TRUE(heard.WaitFor("enabled")) << ::testing::PrintToString(heard.All());
    sending = true;
    frames = std::thread([this] {
        for (uint32_t n = 0; sending.load(); ++n)
        {
            ZelVideoFrame frame = MovingFrame_(n);
            QuiloLocalCameraAddVideoFrame(&camera, &frame);
            ZelVideoFrameDestruct(&frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(33)); /* the camera's own pace */
        }
    });

    /* The bot's media comes up in its own time, after its entry: its rows can count only once it sends,
       and a bot without media says so rather than leaving the rows to wait out their limit. */
    const std::string botErr = dir + "/bot.err";
    auto botSends = [&] {
        const std::string said = e2e::ReadFile(botOut);
        return e2e::HasLineStarting(said, "sending audio ") && e2e::HasLineStarting(said, "sending video ");
    };
    auto botHasNoMedia = [&] { return e2e::ReadFile(botErr).find("no media") != std::string::npos; };
    bot.WaitUntil([&] { return botSends() || botHasNoMedia(); }, 180);
    ASSERT_TRUE(botSends()) << e2e::ReadFile(botOut) << e2e::ReadFile(botErr);

    QuiloRoomShowStatisticsDialog(room);
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelClientStatisticsDialogIsShown(dialog) == ZEL_TRUE; }, 30));
    /* Sent: our camera's row; received: the bot's microphone and camera, under its name. Each counts
       bits only once its media has flowed for a while, so the window refreshes until all three do. */
    ZelClientStatisticsDialogModel model;
    const bool flowing = e2e::PollUntil(
        [&]
        {
            ZelClientStatisticsDialogGetModel(dialog, &model);
            return SomeRowCarries_(model.lists[3 + ZEL_CLIENT_STATISTICS_VIDEO], "Stats Camera", 7) &&
                   SomeRowCarries_(model.lists[ZEL_CLIENT_STATISTICS_VIDEO], "bot", 8) &&
                   SomeRowCarries_(model.lists[ZEL_CLIENT_STATISTICS_AUDIO], "bot", 6);
        },
        120);
    std::string shown;
    for (int list = 0; list < ZEL_CLIENT_STATISTICS_LISTS; ++list)
        for (const std::vector<std::string>& row : model.lists[list])
        {
            shown += "\n" + std::to_string(list) + ":";
            for (const std::string& cell : row)
                shown += " [" + cell + "]";
        }
    ASSERT_TRUE(flowing) << shown << "\n" << e2e::ReadFile(botOut);

    const std::vector<std::string>* sent = nullptr;
    for (const std::vector<std::string>& row : model.lists[3 + ZEL_CLIENT_STATISTICS_VIDEO])
        if (!row.empty() && row[0] == "Stats Camera")
            sent = &row;
    ASSERT_NE(nullptr, sent) << shown;
    EXPECT_FALSE((*sent)[1].empty()) << "the encoder's name" << shown;
    EXPECT_NE("0 x 0", (*sent)[2]) << shown;
    for (const std::vector<std::string>& row : model.lists[ZEL_CLIENT_STATISTICS_AUDIO])
        if (!row.empty() && row[0] == "bot")
            EXPECT_FALSE(row[3].empty()) << "clock and channels of the received codec" << shown;
    /* sent video and total, received total, in kilobits per second */
    EXPECT_GT(atoi(model.bandwidth[0].c_str()), 0) << model.bandwidth[0];
    EXPECT_GT(atoi(model.bandwidth[3].c_str()), 0) << model.bandwidth[3];
    EXPECT_GT(atoi(model.bandwidth[8].c_str()), 0) << model.bandwidth[8];

    /* The application keeps its camera after the room: the room's end takes the camera's stream
       out of the room first (it used to name the freed room's media session). */
    sending = false;
    frames.join();
    ASSERT_TRUE(QuiloRoomLeave(room));
    EXPECT_TRUE(heard.WaitFor("exited 0")) << ::testing::PrintToString(heard.All());
    e2e::PollUntil([&] { return room->refCount->useCount.load() == 1; });
    QuiloRoomDestruct(room);
    heard.haveRoom = false;
    QuiloLocalCameraDestruct(&camera);
    cameraBuilt = false;
}

} // namespace QUILO_UNITY_ID
} // namespace
