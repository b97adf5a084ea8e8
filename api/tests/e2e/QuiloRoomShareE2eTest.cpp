/* A shared screen in a room of the local conference service, decoded by its bot: what the
   application's share settings leave of the pictures that reach the others. */
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloLocalMonitor.h"
#include "api/tests/QuiloRoomServiceTestSupport.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_room_service_test;

/* The first screen the endpoint offers, kept for the test. */
std::mutex gScreenLock;
QuiloLocalMonitor gScreen{};
bool gHaveScreen = false;

void ScreenAdded_(const QuiloEndpoint*, const QuiloLocalMonitor* monitor)
{
    {
        std::lock_guard<std::mutex> hold(gScreenLock);
        if (gHaveScreen)
            return;
        gHaveScreen = ZelSharedPtrConstructCopy(&gScreen, monitor) != nullptr;
    }
    gHeard->Add("screen added");
}
void ScreenRemoved_(const QuiloEndpoint*, const QuiloLocalMonitor*) {}
void ScreenSelected_(const QuiloEndpoint*, const QuiloLocalMonitor*) {}
void ScreenState_(const QuiloEndpoint*, const QuiloLocalMonitor*, QuiloDeviceState) {}

/* One of the bot's once-a-second lines for a video source it decodes. */
struct Decoded
{
    unsigned long long frames = 0;
    unsigned width = 0, height = 0;
};

/* The bot's video lines so far, in order. */
std::vector<Decoded> DecodedVideo_(const std::string& botOut)
{
    std::vector<Decoded> out;
    std::istringstream lines(e2e::ReadFile(botOut));
    for (std::string line; std::getline(lines, line);)
    {
        const size_t at = line.find(" frames ");
        Decoded d;
        if (line.rfind("decoded video ", 0) == 0 && at != std::string::npos &&
            sscanf(line.c_str() + at, " frames %llu last %*d delay %*d ms size %ux%u", &d.frames, &d.width,
                   &d.height) == 3)
            out.push_back(d);
    }
    return out;
}

class QuiloRoomShareE2eTest : public RoomServiceTest
{
  protected:
    bool listening = false;

    void SetUp() override
    {
        RoomServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        listening = QuiloEndpointRegisterLocalMonitorEventListener(&endpoint, ScreenAdded_, ScreenRemoved_,
                                                                   ScreenSelected_, ScreenState_);
        ASSERT_TRUE(listening);
    }

    void TearDown() override
    {
        LeaveRoom();
        if (listening)
            QuiloEndpointUnregisterLocalMonitorEventListener(&endpoint);
        {
            std::lock_guard<std::mutex> hold(gScreenLock);
            if (gHaveScreen)
                QuiloLocalMonitorDestruct(&gScreen);
            gHaveScreen = false;
        }
        RoomServiceTest::TearDown();
    }
};

/* Bounds leave the resource manager to choose the size within them: the share goes on, scaled into
   them. The X server's screen (1920x1080) is larger than the bounds, so a picture within them can only
   have been sent after them. */
TEST_F(QuiloRoomShareE2eTest, AShareWithBoundsStillReachesTheOthersWithinThem)
{
    ASSERT_NO_FATAL_FAILURE(EnterWithBot("share@media.localhost"));
    QuiloRoom* room = &heard.room;
    ASSERT_TRUE(heard.WaitFor("screen added")) << ::testing::PrintToString(heard.All());
    QuiloRoomAddLocalMonitor(room, &gScreen, ZEL_FALSE);
    ASSERT_NO_FATAL_FAILURE(EnableMedia(room));

    /* The screen's own size first: the share's stream is up before its constraints change. */
    ASSERT_TRUE(bot.WaitUntil([&] { return !DecodedVideo_(botOut).empty(); }, 120))
        << e2e::ReadFile(botOut) << e2e::ErrorDigest(e2e::ReadFile(botErr));
    const unsigned long long before = DecodedVideo_(botOut).back().frames;

    ASSERT_TRUE(QuiloLocalMonitorSetBoundsConstraints(&gScreen, 5000000000, 100000000, 1280, 160, 720, 90));
    const auto within = [](const Decoded& d)
    { return d.width >= 160 && d.width <= 1280 && d.height >= 90 && d.height <= 720; };
    /* Ten more pictures, the last within the bounds: some seconds at the share's three a second. */
    const bool reached = bot.WaitUntil(
        [&]
        {
            const std::vector<Decoded> seen = DecodedVideo_(botOut);
            return !seen.empty() && within(seen.back()) && seen.back().frames >= before + 10;
        },
        60);
    const std::vector<Decoded> seen = DecodedVideo_(botOut);
    ASSERT_TRUE(reached) << "decoded " << (seen.empty() ? 0 : seen.back().frames) << " pictures, " << before
                         << " before the bounds\n"
                         << e2e::ReadFile(botOut);
}

} // namespace QUILO_UNITY_ID
} // namespace
