/* The connector against the local conference service, in the service's network namespace: a
   program of its own makes the connection there (the namespace is the process's), with the
   service's authority as the only trust and no check turned off. */
#include "api/QuiloUser.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/IsolatedTestService.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <regex>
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
            service_.Start(QUILO_TEST_SERVICE_LAUNCHER, dir_, "ann,bot,cat", &why);
        if (outcome == e2e::IsolatedTestService::Skipped)
            GTEST_SKIP() << why;
        ASSERT_EQ(outcome, e2e::IsolatedTestService::Ready) << why;
        token_ = service_.token;
    }

    void TearDown() override
    {
        second_.Stop();
        walk_.Stop();
        EXPECT_EQ(service_.Stop(), 0) << e2e::ReadFile(service_.said);
        e2e::RemoveTempDir(dir_);
    }

    /* The connection program for the room of that id; its standard input is a pipe of the test's.
       Its files are named after `tag`: <tag>.report, <tag>.out, <tag>.err, and the engine's log. */
    void StartWalk(const std::string& resourceId, e2e::Process* walk = nullptr, const std::string& tag = "walk",
                   const std::string& token = "", const std::string& name = "Ann")
    {
        std::vector<std::string> command = service_.enter;
        command.insert(command.end(), {"env", "SSL_CERT_FILE=" + service_.caFile, "TMPDIR=" + dir_,
                                       QUILO_CONNECTOR_WALK, "localhost", token.empty() ? token_ : token, name,
                                       resourceId, dir_ + "/" + (tag == "walk" ? "engine" : tag) + ".log",
                                       dir_ + "/" + tag + ".report"});
        ASSERT_TRUE((walk != nullptr ? walk : &walk_)->Start(command, "", dir_ + "/" + tag + ".out",
                                                             dir_ + "/" + tag + ".err"));
    }

    /* Waits for the report to hold the line. */
    bool Reported(const std::string& line, int seconds = 180, e2e::Process* walk = nullptr,
                  const std::string& tag = "walk")
    {
        const std::string report = dir_ + "/" + tag + ".report";
        return (walk != nullptr ? walk : &walk_)
                   ->WaitUntil([&] { return e2e::HasLineStarting(e2e::ReadFile(report), line + "\n"); }, seconds) ||
               e2e::HasLineStarting(e2e::ReadFile(report), line + "\n");
    }

    /* Sends the disconnect and waits for the program's end; true when it exited 0. */
    bool Disconnected(e2e::Process* walk)
    {
        if (!walk->Send("disconnect\n"))
            return false;
        int status = -1;
        if (!e2e::PollUntil([&] { return waitpid(walk->pid, &status, WNOHANG) == walk->pid; }, 180))
            return false;
        walk->pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string Diagnostics()
    {
        return "report:\n" + e2e::ReadFile(Report_()) + "\nstderr:\n" + e2e::ReadFile(dir_ + "/walk.err");
    }

    std::string Report_() const { return dir_ + "/walk.report"; }

    std::string dir_, token_;
    e2e::IsolatedTestService service_;
    e2e::Process walk_, second_;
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
    const std::string engineLog = e2e::ReadFile(dir_ + "/engine.log");
    ASSERT_FALSE(engineLog.empty());
    /* The room's route names the service's TURN server, the only one this engine was given. */
    EXPECT_NE(engineLog.find("Successful TURN Allocation"), std::string::npos);
    for (const std::string& file : {dir_ + "/engine.log", Report_(), dir_ + "/walk.out", dir_ + "/walk.err"})
        EXPECT_EQ(e2e::ReadFile(file).find(token_), std::string::npos) << "the token is written to " << file;
}

/* A second engine client in the same room: the first sees it come under its display name and go
   when it disconnects. The bot keeps the room's media session alive meanwhile. */
TEST_F(QuiloConnectorServiceTest, ASecondEngineClientJoinsAndLeavesTheFirstOnesRoom)
{
    std::string why;
    ASSERT_TRUE(service_.StartBot(QUILO_TEST_BOT, "bot", "pair_t", &why)) << why;
    ASSERT_NO_FATAL_FAILURE(StartWalk("pair"));
    ASSERT_TRUE(Reported("success")) << Diagnostics();
    const std::string cat = service_.Token("cat");
    ASSERT_FALSE(cat.empty()) << e2e::ReadFile(service_.said);
    ASSERT_NO_FATAL_FAILURE(StartWalk("pair", &second_, "cat", cat, "Cat"));
    ASSERT_TRUE(Reported("success", 180, &second_, "cat")) << e2e::ReadFile(dir_ + "/cat.report")
                                                          << e2e::ReadFile(dir_ + "/cat.err");
    EXPECT_TRUE(Reported("joined Cat")) << Diagnostics();
    EXPECT_TRUE(Reported("joined Ann", 180, &second_, "cat")) << e2e::ReadFile(dir_ + "/cat.report");

    EXPECT_TRUE(Disconnected(&second_)) << e2e::ReadFile(dir_ + "/cat.report") << e2e::ReadFile(dir_ + "/cat.err");
    EXPECT_TRUE(Reported("left Cat")) << Diagnostics();
    EXPECT_TRUE(Disconnected(&walk_)) << Diagnostics();
    for (const std::string& file : {dir_ + "/engine.log", dir_ + "/cat.log"})
    {
        const std::string log = e2e::ReadFile(file);
        EXPECT_EQ(log.find(token_), std::string::npos) << "a token is written to " << file;
        EXPECT_EQ(log.find(cat), std::string::npos) << "a token is written to " << file;
    }
}

/* The user's own login: a tenant token over "wss" on port 443, where the service answers the latency
   test's request with 404. */
class QuiloUserServiceTest : public QuiloConnectorServiceTest
{
  protected:
    /* Runs the login program in the namespace with that trust: the authority through
       QuiloUserSetCA, else SSL_CERT_FILE. Each run logs to a file of its own. */
    void StartLogin(const std::string& authority, const std::string& certFile)
    {
        log_ = dir_ + "/engine" + std::to_string(++runs_) + ".log";
        std::vector<std::string> command = service_.enter;
        command.insert(command.end(), {"env", "SSL_CERT_FILE=" + certFile, "TMPDIR=" + dir_, QUILO_USER_LOGIN,
                                       "localhost", token_, authority, Log_(), Report_()});
        ASSERT_TRUE(walk_.Start(command, "", dir_ + "/walk.out", dir_ + "/walk.err"));
    }

    /* Waits for the program to end; true when it exited 0. */
    bool Ended()
    {
        int status = -1;
        const bool ended = e2e::PollUntil([&] { return waitpid(walk_.pid, &status, WNOHANG) == walk_.pid; }, 180);
        if (ended)
            walk_.pid = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    /* The full addresses of the service's signed-in users. */
    std::string ConnectedUsers()
    {
        const std::string dir = e2e::ValueOf(e2e::ReadFile(service_.said), "dir");
        std::string command;
        for (const std::string& part : service_.enter)
            command += part + " ";
        command += "ejabberdctl --config-dir " + dir + " --spool " + dir + "/spool --logs " + dir +
                   "/logs connected_users 2>&1";
        std::string out;
        if (FILE* p = popen(command.c_str(), "r"))
        {
            char buffer[512];
            for (size_t n; (n = fread(buffer, 1, sizeof(buffer), p)) > 0;)
                out.append(buffer, n);
            pclose(p);
        }
        return out;
    }

    std::string Log_() const { return log_; }

    std::string log_;
    int runs_ = 0;
};

TEST_F(QuiloUserServiceTest, ATenantLoginOverWssIsSecureWithTheServiceAuthorityAndFailsWithAnother)
{
    /* Another authority, as the system's list: the service's certificate is not one it signed. */
    const std::string other = dir_ + "/other.crt";
    ASSERT_EQ(e2e::RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                              "-subj /CN=Other -keyout " + dir_ + "/other.key -out " + other + " 2>/dev/null"),
              0);
    ASSERT_NO_FATAL_FAILURE(StartLogin("", other));
    ASSERT_TRUE(Ended()) << Diagnostics();
    std::string report = e2e::ReadFile(Report_());
    /* The stream's transport goes before the stream is up: the connection reports that as lost. */
    EXPECT_EQ(e2e::ValueOf(report, "login"), std::to_string(QUILO_USERLOGINRESULT_ConnectionLost)) << report;
    EXPECT_EQ(e2e::ValueOf(report, "secure"), "0") << report;
    EXPECT_NE(e2e::ReadFile(Log_()).find("Certificate verification failed"), std::string::npos)
        << e2e::ReadFile(Log_());

    /* The service's own authority through QuiloUserSetCA, the system's list still the other one. */
    ASSERT_NO_FATAL_FAILURE(StartLogin(service_.caFile, other));
    ASSERT_TRUE(Reported("secure 1")) << Diagnostics() << e2e::ReadFile(Log_());
    report = e2e::ReadFile(Report_());
    EXPECT_EQ(e2e::ValueOf(report, "login"), "0") << report;
    /* The latency test ran, found nothing to probe on the 404 and handed on to the login at once,
       long before the login's own timer would have ended it. */
    const std::string log = e2e::ReadFile(Log_());
    EXPECT_NE(log.find("QuiloLatencyTestTimerCallback results"), std::string::npos) << log;
    EXPECT_EQ(log.find("Fastest response"), std::string::npos) << log;
    EXPECT_EQ(log.find("Unable to parse response"), std::string::npos) << log;
    EXPECT_EQ(log.find("timed out"), std::string::npos) << log;
    EXPECT_EQ(log.find("Certificate verification failed"), std::string::npos) << log;

    /* The bound resource is the endpoint's id, "_" and 16 hex digits. */
    const std::string endpoint = e2e::ValueOf(report, "endpoint");
    ASSERT_FALSE(endpoint.empty()) << report;
    const std::string users = ConnectedUsers();
    EXPECT_TRUE(std::regex_search(users, std::regex("(^|\\n)ann_t@localhost/" + endpoint + "_[0-9A-F]{16}(\\n|$)")))
        << users << " endpoint " << endpoint;

    ASSERT_TRUE(walk_.Send("logout\n"));
    ASSERT_TRUE(Ended()) << Diagnostics();
    EXPECT_TRUE(e2e::HasLineStarting(e2e::ReadFile(Report_()), "logged out 0\n")) << Diagnostics();
    for (const std::string& file : {Log_(), Report_(), dir_ + "/walk.out", dir_ + "/walk.err"})
        EXPECT_EQ(e2e::ReadFile(file).find(token_), std::string::npos) << "the token is written to " << file;
}

} // namespace QUILO_UNITY_ID
} // namespace
