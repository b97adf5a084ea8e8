/*
 * Runs a room's statistics window on a private X server and checks what it shows, how it hides and
 * that it ends with the room. The fixture brings the display up before the room, because the
 * window is created during the room's construction. The test then drives the scripted membership,
 * reads participants straight through the dialog's function table, and takes bandwidth cells and
 * lists from the model the window refreshes. The window has its own thread, so its changes are
 * polled with a time limit.
 */
#include "api/tests/QuiloRoomTestSupport.h"
#include "render/ZelClientStatisticsDialog.h"
#include "tests/support/ThreadCount.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_room_test;
/* A room of a logged-in user whose window opens on an X server of the test's own. */
class QuiloRoomStatisticsDialogTest : public RoomFixture
{
protected:
    std::string dir;
    XvfbServer server;

    void SetUp() override
    {
        dir = e2e::MakeTempDir("roomstatistics");
        ASSERT_TRUE(server.Start(dir));
        // DISPLAY must name the test's server before RoomFixture::SetUp constructs the room, since
        // the window looks for its display then.
        server.Export();
        ASSERT_NO_FATAL_FAILURE(RoomFixture::SetUp());
        ASSERT_NE(nullptr, Dialog());
        ASSERT_TRUE(e2e::PollUntil([&] { return ZelClientStatisticsDialogGetWindowHandle(Dialog()) != 0; }, 30))
            << "the hidden window exists from the room's construction";
    }
    void TearDown() override
    {
        // Destructs the room, if the test has not, while DISPLAY is still set.
        RoomFixture::TearDown();
        /* later tests of the program run without a display, as before */
        unsetenv("DISPLAY");
        e2e::RemoveTempDir(dir);
    }
    // Reads through the room's implementation, so it may be called only while the room is built.
    ZelClientStatisticsDialog* Dialog() { return room.implementation->statisticsDialog; }
    ZelClientStatisticsDialogModel NextRefresh()
    {
        ZelClientStatisticsDialogModel model;
        ZelClientStatisticsDialogGetModel(Dialog(), &model);
        // A model read now may predate the caller's last change, so the count is the mark to pass:
        // with 4 seen, the result has 5 or more. On a timeout the expectation fails and the last
        // model read is returned.
        const uint64_t seen = model.refreshes;
        EXPECT_TRUE(e2e::PollUntil(
            [&]
            {
                ZelClientStatisticsDialogGetModel(Dialog(), &model);
                return model.refreshes > seen;
            },
            30));
        return model;
    }
};

/* The window reads the client room through the room's table: its participants (each source of
   theirs a row; a room without media connections builds none) and the session's bandwidth, where
   "no estimate yet" shows as 0. */
TEST_F(QuiloRoomStatisticsDialogTest, ShowsTheClientRoomAndClosesWithIt)
{
    scripted::Membership* membership = MembershipOf(&room);
    ASSERT_NE(nullptr, membership);
    ASSERT_TRUE(QuiloRoomEnter(&room, nullptr, nullptr));
    membership->Entered(0);
    // Sync lets the scripted user's queued reports run to their end, so the next step meets a room
    // that has been entered.
    services.Last()->Sync();
    membership->Join({"zoe", "adam"});
    membership->Conference({{"zoe", {{"zoe-mic", 1001}}}, {"adam", {{"adam-mic", 2001}}}}, {}, {});
    services.Last()->Sync();

    ZelClientStatisticsDialog* dialog = Dialog();
    ASSERT_NE(nullptr, dialog->functions.remoteParticipants);
    auto names = [&]
    {
        std::vector<ZelClientStatisticsDialogParticipant> participants;
        dialog->functions.remoteParticipants(dialog->room, &participants);
        std::vector<std::string> out;
        for (const ZelClientStatisticsDialogParticipant& p : participants)
        {
            out.push_back(p.name);
            EXPECT_TRUE(p.sources.empty()) << p.name;
        }
        // Sorted so that the comparison does not depend on the order in which the room lists its
        // participants.
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ((std::vector<std::string>{"adam", "zoe"}), names());

    QuiloRoomShowStatisticsDialog(&room);
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelClientStatisticsDialogIsShown(dialog) == ZEL_TRUE; }, 30));
    ZelClientStatisticsDialogModel model = NextRefresh();
    for (const std::string& cell : model.bandwidth)
        EXPECT_EQ("0", cell);
    for (const auto& list : model.lists)
        EXPECT_TRUE(list.empty());

    membership->Leave({"adam"});
    services.Last()->Sync();
    EXPECT_EQ(std::vector<std::string>{"zoe"}, names());

    QuiloRoomHideStatisticsDialog(&room);
    EXPECT_TRUE(e2e::PollUntil([&] { return ZelClientStatisticsDialogIsShown(dialog) == ZEL_FALSE; }, 30));
    // A Linux thread name holds at most 15 characters, which is the length of this one.
    EXPECT_EQ(1, e2e::ThreadsNamed("ZelClientStatis")) << "hiding keeps the window";
    QuiloRoomShowStatisticsDialog(&room);
    EXPECT_TRUE(e2e::PollUntil([&] { return ZelClientStatisticsDialogIsShown(dialog) == ZEL_TRUE; }, 30));

    QuiloRoomDestruct(&room);
    // Keeps TearDown from destructing the room a second time.
    roomBuilt = false;
    EXPECT_TRUE(e2e::PollUntil([&] { return e2e::ThreadsNamed("ZelClientStatis") == 0; }, 10)) << "the window's thread ends with its room";
}

} // namespace QUILO_UNITY_ID
} // namespace
