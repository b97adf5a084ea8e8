/* The script binding as an outside script host uses it: python3 loads libquilo through ctypes (with
   the sanitizer runtime preloaded in sanitizer builds) in the local conference service's network
   namespace and runs a connection by request texts and event records alone. */
#include "tests/support/E2eSupport.h"
#include "tests/support/IsolatedTestService.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(QuiloScriptHostE2eTest, AScriptConnectsHearsTheBotReadsStatisticsAndDisconnects)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    /* The thread checker's runtime cannot join a python process after it started; the library's
       threads are judged through the engine's own programs in that build. */
    GTEST_SKIP() << "python cannot load a library built for the thread checker";
#endif
#endif
    const std::string dir = e2e::MakeTempDir("quilo-script-host-");
    ASSERT_FALSE(dir.empty());
    e2e::IsolatedTestService service;
    std::string why;
    const e2e::IsolatedTestService::Outcome outcome = service.Start(QUILO_TEST_SERVICE_LAUNCHER, dir, "ann,bot", &why);
    if (outcome == e2e::IsolatedTestService::Skipped)
        GTEST_SKIP() << why;
    ASSERT_EQ(outcome, e2e::IsolatedTestService::Ready) << why;
    /* A tenant token's rooms are named "<resource id>_<tenant>". */
    ASSERT_TRUE(service.StartBot(QUILO_TEST_BOT, "bot", "script_t", &why)) << why;

    const std::string report = dir + "/host.report";
    std::vector<std::string> command = service.enter;
    command.insert(command.end(), {"env", "SSL_CERT_FILE=" + service.caFile, "TMPDIR=" + dir,
                                   "ASAN_OPTIONS=detect_leaks=0", "LD_PRELOAD=" QUILO_SANITIZER_RUNTIME, "/usr/bin/python3",
                                   QUILO_SCRIPT_HOST, QUILO_LIBRARY, "localhost", service.token, "Ann", "script", report});
    e2e::Process host;
    ASSERT_TRUE(host.Start(command, "", dir + "/host.out", dir + "/host.err"));
    const bool done = host.WaitUntil([&] { return e2e::HasLineStarting(e2e::ReadFile(report), "done\n") ||
                                                  e2e::HasLineStarting(e2e::ReadFile(report), "failed "); },
                                     300);
    const std::string said = e2e::ReadFile(report);
    const std::string diagnostics = said + "\nstderr:\n" + e2e::ReadFile(dir + "/host.err");
    EXPECT_TRUE(done) << diagnostics;
    EXPECT_TRUE(e2e::HasLineStarting(said, "success\n")) << diagnostics;
    const std::string joined = e2e::ValueOf(said, "joined");
    EXPECT_EQ(joined.rfind("bot ", 0), 0u) << diagnostics;
    EXPECT_NE(joined.find("\"objType\": \"QuiloParticipant\""), std::string::npos) << diagnostics;
    EXPECT_GE(atoi(e2e::ValueOf(said, "stats").c_str()), 1) << diagnostics;
    EXPECT_NE(e2e::ValueOf(said, "disconnected"), "") << diagnostics;
    EXPECT_EQ(e2e::ValueOf(said, "resolves"), "0") << diagnostics;
    EXPECT_EQ(e2e::ValueOf(said, "token"), "0") << "a reply or event held the token";
    for (const std::string& file : {report, dir + "/host.out", dir + "/host.err"})
        EXPECT_EQ(e2e::ReadFile(file).find(service.token), std::string::npos) << "the token is written to " << file;
    host.Stop();
    EXPECT_EQ(service.Stop(), 0) << e2e::ReadFile(service.said);
    e2e::RemoveTempDir(dir);
}

} // namespace QUILO_UNITY_ID
} // namespace
