/* The test service's room host on ejabberd: a slixmpp occupant joins a room of media.localhost,
 * chats, sets the subject and sends chat states; the handler keeps what it was sent. */

#include "tests/service/TestRoomHost.h"
#include "tests/support/EjabberdServer.h"
#include "tests/support/TlsClientStack.h"

#include "transport/ZelSocketTimerLoop.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define SECRET_ "m3dia"
#define ROOM_ "room1@media.localhost"

class RoomHostE2eTest : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    static e2e::EjabberdServer* server;
    static std::string dir;
    bool signaling = false;
    std::unique_ptr<service::TestRoomHost> host;
    e2e::Process occupant;
    std::string output;

    static void SetUpTestSuite()
    {
        if (getuid() != 0)
            return;
        dir = e2e::MakeTempDir("roomhost");
        e2e::EjabberdOptions options;
        options.directTls = false;
        options.muc = false;
        options.componentName = "media.localhost";
        options.componentSecret = SECRET_;
        options.extraDomains = {"media.localhost"};
        server = new e2e::EjabberdServer();
        if (!server->Start(dir, options))
            ADD_FAILURE() << server->failure;
        else if (e2e::RunCommand(server->Ctl("register bob localhost secret2")) != 0)
            ADD_FAILURE() << "bob not registered";
    }

    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
        if (!dir.empty())
            e2e::RemoveTempDir(dir);
    }

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        ASSERT_TRUE(server != nullptr && server->running);
        ASSERT_TRUE(signaling = ZelSignalingInitialize());
        const char* failed = Build(ZelAllocatorGetDefault());
        ASSERT_EQ(failed, nullptr) << failed;
        host.reset(new service::TestRoomHost());
        std::string why;
        ASSERT_TRUE(host->Start("media.localhost", SECRET_, server->componentPort, dir + "/ca.crt", &tls.base,
                                ZelSocketTimerLoopGetTimerManager(&loop), &why))
            << why;
    }

    void TearDown() override
    {
        occupant.Stop();
        host.reset();
        Destroy();
        if (signaling)
            ZelSignalingUninitialize();
    }

    void StartOccupant(const char* user, const char* nick)
    {
        output = dir + "/" + nick + ".out";
        ASSERT_TRUE(occupant.Start({"/usr/bin/python3", QUILO_XMPP_TEST_DATA_DIR "/slixmpp_occupant.py", user,
                                    "secret2", nick, dir + "/ca.crt", std::to_string(server->starttlsPort)},
                                   "", output));
        ASSERT_TRUE(Said("ready")) << e2e::ReadFile(output);
    }

    bool Said(const std::string& start)
    {
        return occupant.WaitUntil(
            [&] { return ("\n" + e2e::ReadFile(output)).find("\n" + start) != std::string::npos; }, 60);
    }

    void Tell(const std::string& command) { ASSERT_TRUE(occupant.Send(command + "\n")); }
};

e2e::EjabberdServer* RoomHostE2eTest::server = nullptr;
std::string RoomHostE2eTest::dir;

TEST_F(RoomHostE2eTest, SlixmppOccupantJoinsChatsAndSetsTheSubject)
{
    ASSERT_NO_FATAL_FAILURE(StartOccupant("bob@localhost", "bob"));
    Tell("join " ROOM_);
    ASSERT_TRUE(Said("in " ROOM_)) << e2e::ReadFile(output);
    EXPECT_EQ(std::vector<std::string>{"bob"}, host->handler.Nicks(ROOM_));

    Tell("say " ROOM_ " 11 hello room");
    EXPECT_TRUE(Said("message bob hello room")) << e2e::ReadFile(output);
    Tell("subject " ROOM_ " Weekly sync");
    EXPECT_TRUE(Said("subject bob Weekly sync")) << e2e::ReadFile(output);
    {
        std::lock_guard<std::recursive_mutex> lock(host->handler.m);
        const service::TestRoom& room = host->handler.byJid[ROOM_];
        ASSERT_EQ(1u, room.history.size());
        EXPECT_EQ("hello room", room.history[0].body);
        EXPECT_EQ("Weekly sync", room.subject);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
