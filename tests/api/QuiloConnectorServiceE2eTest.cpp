/* The connector against the local conference service, in the service's network namespace: a
   program of its own makes the connection there (the namespace is the process's), with the
   service's authority as the only trust and no check turned off. */
#include "tests/support/E2eSupport.h"
#include "tests/support/IsolatedTestService.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

class QuiloConnectorServiceTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = e2e::MakeTempDir("quilo-connector-service-");
        ASSERT_FALSE(dir_.empty());
        std::string why;
        const e2e::IsolatedTestService::Outcome outcome =
            service_.Start(QUILO_TEST_SERVICE_LAUNCHER, dir_, "ann,bot", &why);
        if (outcome == e2e::IsolatedTestService::Skipped)
            GTEST_SKIP() << why;
        ASSERT_EQ(outcome, e2e::IsolatedTestService::Ready) << why;
        token_ = service_.token;
    }

    void TearDown() override
    {
        walk_.Stop();
        EXPECT_EQ(service_.Stop(), 0) << e2e::ReadFile(service_.said);
        e2e::RemoveTempDir(dir_);
    }

    /* The connection program for the room of that id; its standard input is a pipe of the test's. */
    void StartWalk(const std::string& resourceId)
    {
        std::vector<std::string> command = service_.enter;
        command.insert(command.end(), {"env", "SSL_CERT_FILE=" + service_.caFile, "TMPDIR=" + dir_,
                                       QUILO_CONNECTOR_WALK, "localhost", token_, "Ann", resourceId,
                                       dir_ + "/engine.log", Report_()});
        ASSERT_TRUE(walk_.Start(command, "", dir_ + "/walk.out", dir_ + "/walk.err"));
    }

    /* Waits for the report to hold the line. */
    bool Reported(const std::string& line, int seconds = 180)
    {
        return walk_.WaitUntil([&] { return e2e::HasLineStarting(e2e::ReadFile(Report_()), line + "\n"); },
                               seconds) ||
               e2e::HasLineStarting(e2e::ReadFile(Report_()), line + "\n");
    }

    std::string Diagnostics()
    {
        return "report:\n" + e2e::ReadFile(Report_()) + "\nstderr:\n" + e2e::ReadFile(dir_ + "/walk.err");
    }

    std::string Report_() const { return dir_ + "/walk.report"; }

    std::string dir_, token_;
    e2e::IsolatedTestService service_;
    e2e::Process walk_;
};

/* The bot enters first: the service's room host ends a media session that carries nothing for 30
   seconds, and this connection sends no media. */
TEST_F(QuiloConnectorServiceTest, WalksToConnectedHearsTheBotAndWalksBackToReady)
{
    /* A tenant token's rooms are named "<resource id>_<tenant>". */
    std::string why;
    ASSERT_TRUE(service_.StartBot(QUILO_TEST_BOT, "bot", "walk_t", &why)) << why;
    ASSERT_NO_FATAL_FAILURE(StartWalk("walk"));

    ASSERT_TRUE(Reported("success")) << Diagnostics();
    EXPECT_TRUE(Reported("joined bot")) << Diagnostics();
    kill(service_.bot.pid, SIGTERM);
    EXPECT_EQ(service_.bot.Wait(), 0) << e2e::ReadFile(service_.botOut);
    EXPECT_TRUE(Reported("left bot")) << Diagnostics();

    ASSERT_TRUE(walk_.Send("disconnect\n"));
    int status = -1;
    ASSERT_TRUE(e2e::PollUntil([&] { return waitpid(walk_.pid, &status, WNOHANG) == walk_.pid; }, 180))
        << Diagnostics();
    walk_.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Diagnostics();

    const std::string report = e2e::ReadFile(Report_());
    EXPECT_TRUE(e2e::HasLineStarting(report, "disconnected 0\n")) << report;
    /* Ready, EstablishingConnection, FindingResource, ConnectingToResource, EnablingMedia, Connected,
       and the same steps back. */
    EXPECT_EQ(e2e::ValueOf(report, "states"), "1 2 3 4 5 6 5 4 2 1") << report;
    EXPECT_EQ(e2e::ValueOf(report, "token"), "0") << "log records held the token";
    ASSERT_FALSE(e2e::ReadFile(dir_ + "/engine.log").empty());
    for (const std::string& file : {dir_ + "/engine.log", Report_(), dir_ + "/walk.out", dir_ + "/walk.err"})
        EXPECT_EQ(e2e::ReadFile(file).find(token_), std::string::npos) << "the token is written to " << file;
}

} // namespace QUILO_UNITY_ID
} // namespace
