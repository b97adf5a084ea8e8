/* The script binding as an outside script host uses it: python3 loads libquilo through ctypes (with
   the sanitizer runtime preloaded in sanitizer builds) and drives the engine by request texts and
   event records alone: a connection in the local conference service's network namespace, and two
   users, a room and a call against ejabberd. */
#include "tests/support/E2eSupport.h"
#include "tests/support/EjabberdServer.h"
#include "tests/support/IsolatedTestService.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* The thread checker's runtime cannot join a python process after it started; the library's threads
   are judged through the engine's own programs in that build. */
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILO_SKIP_UNDER_TSAN_() GTEST_SKIP() << "python cannot load a library built for the thread checker"
#endif
#endif
#ifndef QUILO_SKIP_UNDER_TSAN_
#define QUILO_SKIP_UNDER_TSAN_() (void)0
#endif

/* The host's report once it said "done" or failed (or the limit passed), with its error output. */
struct HostRun
{
    e2e::Process process;
    std::string report, said, diagnostics;
    bool done = false;
    bool Run(const std::vector<std::string>& command, const std::string& dir)
    {
        report = dir + "/host.report";
        if (!process.Start(command, "", dir + "/host.out", dir + "/host.err"))
            return false;
        const auto ended = [&]
        {
            const std::string text = e2e::ReadFile(report);
            return e2e::HasLineStarting(text, "done\n") || e2e::HasLineStarting(text, "failed ");
        };
        /* A host that writes its last line and exits between two looks has still said it. */
        done = process.WaitUntil(ended, 400) || ended();
        said = e2e::ReadFile(report);
        diagnostics = said + "\nstderr (end):\n" + Tail(e2e::ReadFile(dir + "/host.err"));
        return true;
    }
    static std::string Tail(const std::string& text) { return text.size() > 4000 ? text.substr(text.size() - 4000) : text; }
};

std::vector<std::string> HostCommand_(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {"env", "ASAN_OPTIONS=detect_leaks=0", "LD_PRELOAD=" QUILO_SANITIZER_RUNTIME,
                                        "/usr/bin/python3", QUILO_SCRIPT_HOST};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

TEST(QuiloScriptHostE2eTest, AScriptConnectsHearsTheBotReadsStatisticsAndDisconnects)
{
    QUILO_SKIP_UNDER_TSAN_();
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

    std::vector<std::string> command = service.enter;
    command.insert(command.end(), {"env", "SSL_CERT_FILE=" + service.caFile, "TMPDIR=" + dir});
    const std::vector<std::string> host =
        HostCommand_({"connector", QUILO_LIBRARY, "localhost", service.token, "Ann", "script", dir + "/host.report"});
    command.insert(command.end(), host.begin(), host.end());
    HostRun run;
    ASSERT_TRUE(run.Run(command, dir));
    const std::string& said = run.said;
    const std::string& diagnostics = run.diagnostics;
    EXPECT_TRUE(run.done) << diagnostics;
    EXPECT_TRUE(e2e::HasLineStarting(said, "success\n")) << diagnostics;
    const std::string joined = e2e::ValueOf(said, "joined");
    EXPECT_EQ(joined.rfind("bot ", 0), 0u) << diagnostics;
    EXPECT_NE(joined.find("\"objType\": \"QuiloParticipant\""), std::string::npos) << diagnostics;
    EXPECT_GE(atoi(e2e::ValueOf(said, "stats").c_str()), 1) << diagnostics;
    EXPECT_NE(e2e::ValueOf(said, "disconnected"), "") << diagnostics;
    EXPECT_EQ(e2e::ValueOf(said, "resolves"), "0") << diagnostics;
    EXPECT_EQ(e2e::ValueOf(said, "token"), "0") << "a reply or event held the token";
    for (const std::string& file : {run.report, dir + "/host.out", dir + "/host.err"})
        EXPECT_EQ(e2e::ReadFile(file).find(service.token), std::string::npos) << "the token is written to " << file;
    run.process.Stop();
    EXPECT_EQ(service.Stop(), "") << e2e::ReadFile(service.said);
    e2e::RemoveTempDir(dir);
}

/* Against ejabberd: two users of one endpoint sign in, one enters a room where a slixmpp occupant
   joins, speaks, sets the subject and leaves, then calls the other, who accepts and hangs up. The
   forms arrive as the script sees them, the password is in no reply, event or log line, and after the
   destructs and acknowledgements nothing the script held resolves. */
TEST(QuiloScriptHostE2eTest, AScriptSignsInEntersARoomWithAnOccupantAndCallsAnotherUser)
{
    QUILO_SKIP_UNDER_TSAN_();
    signal(SIGPIPE, SIG_IGN);
    if (getuid() != 0)
        GTEST_SKIP() << "ejabberdctl runs as root";
    const std::string dir = e2e::MakeTempDir("quilo-script-xmpp-");
    ASSERT_FALSE(dir.empty());
    const std::string password = "Pw-script-5e1d7";
    {
        e2e::EjabberdServer server;
        e2e::EjabberdOptions options;
        options.directTls = false;
        options.componentName = "rooms.localhost";
        options.componentSecret = "c0mp";
        ASSERT_TRUE(server.Start(dir, options)) << server.failure;
        /* One password of the test's own for the three, alice's changed from the server's default. */
        ASSERT_EQ(200, server.Api("change_password", "{\"user\":\"alice\",\"host\":\"localhost\",\"newpass\":" +
                                                         e2e::JsonString(password) + "}"));
        for (const char* name : {"bob", "dave"})
            ASSERT_TRUE(server.Register(name, password)) << name;
        e2e::Process component;
        ASSERT_EQ(e2e::StartConferenceComponent(component, QUILO_CONFERENCE_COMPONENT, server), "");

        const std::string room = "plans@conference.localhost";
        HostRun run;
        ASSERT_TRUE(run.Run(HostCommand_({"xmpp", QUILO_LIBRARY, std::to_string(server.starttlsPort), dir + "/ca.crt",
                                          password, QUILO_XMPP_TEST_DATA_DIR "/slixmpp_occupant.py", server.Ctl(""),
                                          room, dir + "/host.report"}),
                            dir));
        const std::string& said = run.said;
        const std::string diagnostics = run.diagnostics + "\noccupant:\n" + e2e::ReadFile(run.report + ".occupant");
        EXPECT_TRUE(run.done) << diagnostics;
        const struct
        {
            const char* key;
            const char* value; /* the start of the line's value */
        } lines[] = {
            {"login alice", "QUILO_USERLOGINRESULT_OK"},
            {"login bob", "QUILO_USERLOGINRESULT_OK"},
            {"created", "QUILO_USERROOMCREATERESULT_OK"},
            {"entered", "QUILO_ROOMENTERRESULT_OK"},
            {"message", "dave hello there"},
            {"subject", "Plans"},
            {"left", "dave"},
            {"exited", "QUILO_ROOMEXITREASON_Left"},
            {"call", "QUILO_USERCALLCREATERESULT_OK"},
            /* Neither is in the other's roster. */
            {"offered", "none"},
            {"initiated alice", "QUILO_CALLINITIATEDRESULT_OK {"},
            {"initiated bob", "QUILO_CALLINITIATEDRESULT_OK {"},
            {"ended", "QUILO_CALLENDREASON_ParticipantEnded"},
            {"resolving", "0"},
            {"password", "0"},
        };
        for (const auto& line : lines)
            EXPECT_EQ(e2e::ValueOf(said, line.key).rfind(line.value, 0), 0u)
                << line.key << " should start with " << line.value << "\n" << diagnostics;
        const std::string joined = e2e::ValueOf(said, "joined");
        for (const char* part : {"\"objType\": \"QuiloParticipant\"", "\"name\": \"dave\"", "\"userId\": \"dave@localhost\"",
                                 "\"objId\": "})
            EXPECT_NE(joined.find(part), std::string::npos) << part << " in " << joined;
        EXPECT_NE(e2e::ValueOf(said, "initiated alice").find("\"objType\": \"QuiloParticipant\""), std::string::npos)
            << diagnostics;
        /* The console logger wrote every line of every category. */
        EXPECT_GT(e2e::ReadFile(dir + "/host.out").size() + e2e::ReadFile(dir + "/host.err").size(), 10000u);
        for (const std::string& file : {run.report, dir + "/host.out", dir + "/host.err", run.report + ".occupant"})
            EXPECT_EQ(e2e::ReadFile(file).find(password), std::string::npos) << "the password is written to " << file;
        run.process.Stop();
    }
    e2e::RemoveTempDir(dir);
}

/* The script reads a video frame's planes in its own process: python's ctypes at the frame's "data",
   offsets and pitches. The screen of an X server of the test's own is painted pure red and arrives as
   the screen captures it (BGRA, whole), so a pixel byte read at the wrong place shows; every frame
   acknowledged no longer resolves. */
TEST(QuiloScriptHostE2eTest, AScriptReadsTheRedScreensFramePlanesThroughCtypes)
{
    QUILO_SKIP_UNDER_TSAN_();
    const std::string dir = e2e::MakeTempDir("quilo-script-monitor-");
    ASSERT_FALSE(dir.empty());
    {
        XvfbServer xvfb;
        ASSERT_TRUE(xvfb.Start(dir, "1280x720x24"));
        std::vector<std::string> command = {"env", "DISPLAY=" + xvfb.Display()};
        const std::vector<std::string> host = HostCommand_({"monitor", QUILO_LIBRARY, dir + "/host.report"});
        command.insert(command.end(), host.begin(), host.end());
        HostRun run;
        ASSERT_TRUE(run.Run(command, dir));
        const std::string& diagnostics = run.diagnostics;
        EXPECT_TRUE(run.done) << diagnostics;
        EXPECT_NE(e2e::ValueOf(run.said, "added"), "") << diagnostics;
        EXPECT_EQ(e2e::ValueOf(run.said, "frame"), "BGRA 1280x720") << diagnostics;
        int b = -1, g = -1, r = -1, a = -1;
        ASSERT_EQ(sscanf(e2e::ValueOf(run.said, "planes").c_str(), "%d %d %d %d", &b, &g, &r, &a), 4) << diagnostics;
        /* The pointer drawn on the screen moves the means a little. */
        EXPECT_NEAR(b, 0, 3) << diagnostics;
        EXPECT_NEAR(g, 0, 3) << diagnostics;
        EXPECT_NEAR(r, 255, 3) << diagnostics;
        EXPECT_EQ(a, 255) << diagnostics;
        EXPECT_GE(atoi(e2e::ValueOf(run.said, "frames").c_str()), 3) << diagnostics;
        EXPECT_EQ(e2e::ValueOf(run.said, "resolving"), "0") << diagnostics;
        run.process.Stop();
    }
    e2e::RemoveTempDir(dir);
}

} // namespace QUILO_UNITY_ID
} // namespace
