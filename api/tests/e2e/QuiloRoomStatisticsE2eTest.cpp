/* A room's "Client Statistics" window with media really flowing: the local conference service's room
   host and reflector, its bot sending a microphone and a camera, and our user sending a virtual
   camera. The window's rows are those it paints. */
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/tests/QuiloRoomServiceTestSupport.h"
#include "api/tests/QuiloVirtualCameraTestSupport.h"
#include "render/ZelClientStatisticsDialog.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

#define ROOM_ "stats@media.localhost"

using namespace quilo_room_service_test;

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

class QuiloRoomStatisticsE2eTest : public RoomServiceTest
{
  protected:
    QuiloLocalCamera camera{};
    bool cameraBuilt = false;
    std::atomic<bool> sending{false};
    std::thread frames;

    void SetUp() override
    {
        RoomServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        cameraBuilt = quilo_camera_test::MakeVirtualCamera(&camera, &endpoint, "stats-cam", "Stats Camera");
        ASSERT_TRUE(cameraBuilt);
    }

    void TearDown() override
    {
        sending = false;
        if (frames.joinable())
            frames.join();
        LeaveRoom();
        if (cameraBuilt)
            QuiloLocalCameraDestruct(&camera);
        RoomServiceTest::TearDown();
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
    ASSERT_NO_FATAL_FAILURE(EnterWithBot(ROOM_));
    QuiloRoom* room = &heard.room;
    ZelClientStatisticsDialog* dialog = room->implementation->statisticsDialog;
    ASSERT_NE(nullptr, dialog);
    QuiloRoomAddLocalCamera(room, &camera, ZEL_FALSE);
    ASSERT_NO_FATAL_FAILURE(EnableMedia(room));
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

    /* The room's statistics carry its resource manager's readings, through the room and its media
       session, while media flows. */
    QuiloRoomStats stats;
    ASSERT_NE(nullptr, QuiloRoomStatsConstruct(&stats, ZelAllocatorGetDefault()));
    EXPECT_TRUE(QuiloRoomGetStats(room, &stats));
    const std::pair<const char*, uint64_t> rates[] = {
        {"maxEncodePixelRate", stats.maxEncodePixelRate},
        {"currentCpuEncodePixelRate", stats.currentCpuEncodePixelRate},
        {"currentBandwidthEncodePixelRate", stats.currentBandwidthEncodePixelRate},
        {"maxDecodePixelRate", stats.maxDecodePixelRate},
        {"currentCpuDecodePixelRate", stats.currentCpuDecodePixelRate},
        {"currentBandwidthDecodePixelRate", stats.currentBandwidthDecodePixelRate}};
    for (const auto& [name, rate] : rates)
        EXPECT_GT(rate, 0u) << name;
    EXPECT_LE(stats.cpuUsage, 100u);
    QuiloRoomStatsDestruct(&stats);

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
