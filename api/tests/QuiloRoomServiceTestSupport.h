#ifndef API_TESTS_QUILOROOMSERVICETESTSUPPORT_H
#define API_TESTS_QUILOROOMSERVICETESTSUPPORT_H

/* Our user in a room of the local conference service with its bot, media really flowing: the
   service on loopback, an X server of the test's own, the endpoint and a user whose room callbacks
   write one event log. */

#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "api/tests/QuiloServiceUserTestSupport.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/EventLog.h"
#include "tests/support/IsolatedTestService.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace quilo_room_service_test
{

struct Heard : e2e::EventLog
{
    QuiloRoom room{};
    bool haveRoom = false;
};

inline Heard* gHeard = nullptr;

inline void OnLogin_(QuiloUser*, QuiloUserLoginResult result, ZelBool)
{
    gHeard->Add("login " + std::to_string(result));
}
inline void OnCreated_(QuiloUser*, QuiloRoom* room, QuiloUserRoomCreateResult result, const ZelString*)
{
    {
        std::lock_guard<std::mutex> hold(gHeard->m);
        if (room != nullptr && !gHeard->haveRoom)
            gHeard->haveRoom = QuiloRoomConstructCopy(&gHeard->room, room) != nullptr;
    }
    gHeard->Add("created " + std::to_string(result));
}
inline void OnEntered_(QuiloRoom*, QuiloRoomEnterResult result)
{
    gHeard->Add("entered " + std::to_string(result));
}
inline void OnExited_(QuiloRoom*, QuiloRoomExitReason reason)
{
    gHeard->Add("exited " + std::to_string(reason));
}
inline void OnRoute_(QuiloRoom*)
{
    gHeard->Add("route");
}
inline void OnEnabled_(QuiloRoom*)
{
    gHeard->Add("enabled");
}
inline void OnFailed_(QuiloRoom*, QuiloRoomMediaFailReason reason)
{
    gHeard->Add("failed " + std::to_string(reason));
}
inline void OnDisabled_(QuiloRoom*, QuiloRoomMediaDisableReason reason)
{
    gHeard->Add("disabled " + std::to_string(reason));
}

class RoomServiceTest : public ::testing::Test, protected quilo_service_user_test::ServiceUser
{
  protected:
    std::string dir;
    XvfbServer x;
    e2e::Process service, bot;
    std::string said, caFile, xmpp, botOut, botErr;
    Heard heard;

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        gHeard = &heard;
        dir = e2e::MakeTempDir("quiloroomservice");
        ASSERT_TRUE(x.Start(dir));
        x.Export();
        botOut = dir + "/bot.out";
        botErr = dir + "/bot.err";
        ASSERT_NO_FATAL_FAILURE(
            quilo_service_user_test::StartLoopbackService(service, QUILO_TEST_SERVICE_LAUNCHER, dir, "ann,bot", &said, &caFile, &xmpp));
        ASSERT_NO_FATAL_FAILURE(BuildUser(caFile));
    }

    /* Leaves the room; a derived fixture releases its sources before this and the endpoint after. */
    void LeaveRoom()
    {
        if (!heard.haveRoom)
            return;
        QuiloRoomLeave(&heard.room);
        heard.WaitFor("exited 0");
        e2e::PollUntil([&] { return heard.room.refCount->useCount.load() == 1; });
        QuiloRoomDestruct(&heard.room);
        heard.haveRoom = false;
    }

    void TearDown() override
    {
        LeaveRoom();
        ReleaseUser();
        gHeard = nullptr;
        /* The bot first, while the service still answers its leaving. */
        EXPECT_EQ(bot.End("the bot"), "");
        EXPECT_EQ(service.End("the service"), "");
        /* later tests of the program run without a display, as before */
        unsetenv("DISPLAY");
        /* Kept for a failure: the programs' error output tells why. */
        if (!dir.empty() && !HasFailure())
            e2e::RemoveTempDir(dir);
    }

    uint16_t Port() const { return static_cast<uint16_t>(atoi(xmpp.substr(xmpp.rfind(':') + 1).c_str())); }
    std::string Token(const std::string& name) const
    {
        return e2e::ValueOf(e2e::ReadFile(said), "user " + name + " " + name + "_t@localhost token");
    }

    /* The bot in the room, then our user logged in and entered: the room is heard.room. */
    void EnterWithBot(const std::string& roomId)
    {
        ASSERT_TRUE(bot.Start({"env", "SSL_CERT_FILE=" + caFile, QUILO_TEST_BOT, "--xmpp", xmpp, "--name",
                               "bot", "--room", roomId},
                              "/dev/null", botOut, botErr));
        ASSERT_TRUE(
            bot.WaitUntil([&] { return e2e::HasLineStarting(e2e::ReadFile(botOut), "entered "); }, 120))
            << e2e::ReadFile(botOut) << e2e::ReadFile(botErr);
        ASSERT_TRUE(QuiloUserLogin(&user, "ann_t@localhost", Token("ann").c_str(), "localhost", Port(),
                                   "xmpp", OnLogin_, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(heard.WaitFor("login 0")) << ::testing::PrintToString(heard.All());
        ASSERT_TRUE(QuiloUserCreateRoomWithId(&user, roomId.c_str(), nullptr, OnCreated_));
        ASSERT_TRUE(heard.WaitFor("created 0")) << ::testing::PrintToString(heard.All());
        ASSERT_TRUE(heard.haveRoom);
        ASSERT_TRUE(QuiloRoomEnter(&heard.room, OnEntered_, OnExited_));
        ASSERT_TRUE(heard.WaitFor("entered 0")) << ::testing::PrintToString(heard.All());
    }

    /* The room's media route and media, with whatever sources were added. */
    void EnableMedia(QuiloRoom* room)
    {
        ASSERT_TRUE(QuiloRoomAcquireMediaRoute(room, OnRoute_));
        ASSERT_TRUE(heard.WaitFor("route")) << ::testing::PrintToString(heard.All());
        ASSERT_TRUE(QuiloRoomEnableMedia(room, OnEnabled_, OnFailed_, OnDisabled_));
        ASSERT_TRUE(heard.WaitFor("enabled")) << ::testing::PrintToString(heard.All());
    }
};

} // namespace quilo_room_service_test

#endif
