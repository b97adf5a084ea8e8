/* The connector against the local conference service, in the service's network namespace: a
   program of its own makes the connection there (the namespace is the process's), with the
   service's authority as the only trust and no check turned off. */
#include "api/QuiloUser.h"
#include "tests/devices/PulseServerFixture.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/IsolatedTestService.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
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
        EXPECT_EQ(service_.Stop(), "") << e2e::ReadFile(service_.said);
        /* Kept for a failure: what the programs wrote tells why. */
        if (!HasFailure())
            e2e::RemoveTempDir(dir_);
    }

    /* The connection program for the room of that id; its standard input is a pipe of the test's.
       Its files are named after `tag`: <tag>.report, <tag>.out, <tag>.err, and the engine's log. */
    void StartWalk(const std::string& resourceId, e2e::Process* walk = nullptr, const std::string& tag = "walk",
                   const std::string& token = "", const std::string& name = "Ann",
                   const std::vector<std::string>& environment = {}, bool audio = false)
    {
        std::vector<std::string> command = service_.enter;
        command.push_back("env");
        command.insert(command.end(), environment.begin(), environment.end());
        command.insert(command.end(), {"SSL_CERT_FILE=" + service_.caFile, "TMPDIR=" + dir_,
                                       QUILO_CONNECTOR_WALK, "localhost", token.empty() ? token_ : token, name,
                                       resourceId, dir_ + "/" + (tag == "walk" ? "engine" : tag) + ".log",
                                       dir_ + "/" + tag + ".report"});
        if (audio)
            command.push_back("audio");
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
        return "report:\n" + e2e::ReadFile(Report_()) + "\nstderr:\n" +
               e2e::ErrorDigest(e2e::ReadFile(dir_ + "/walk.err"));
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
    ASSERT_TRUE(Reported("success", 180, &second_, "cat"))
        << e2e::ReadFile(dir_ + "/cat.report") << e2e::ErrorDigest(e2e::ReadFile(dir_ + "/cat.err"));
    EXPECT_TRUE(Reported("joined Cat")) << Diagnostics();
    EXPECT_TRUE(Reported("joined Ann", 180, &second_, "cat")) << e2e::ReadFile(dir_ + "/cat.report");

    EXPECT_TRUE(Disconnected(&second_))
        << e2e::ReadFile(dir_ + "/cat.report") << e2e::ErrorDigest(e2e::ReadFile(dir_ + "/cat.err"));
    EXPECT_TRUE(Reported("left Cat")) << Diagnostics();
    EXPECT_TRUE(Disconnected(&walk_)) << Diagnostics();
    for (const std::string& file : {dir_ + "/engine.log", dir_ + "/cat.log"})
    {
        const std::string log = e2e::ReadFile(file);
        EXPECT_EQ(log.find(token_), std::string::npos) << "a token is written to " << file;
        EXPECT_EQ(log.find(cat), std::string::npos) << "a token is written to " << file;
    }
}

struct SoundServer : PulseServer_
{
    ~SoundServer() { Stop(); }
};

/* A sound server for one client program; the test's own environment stays as it was (the fixture
   points the process at the server it starts). */
bool StartSoundServer(PulseServer_* server)
{
    const char* names[] = {"HOME", "XDG_RUNTIME_DIR", "PULSE_SERVER"};
    std::vector<std::pair<bool, std::string>> saved;
    for (const char* name : names)
    {
        const char* value = getenv(name);
        saved.emplace_back(value != nullptr, value != nullptr ? value : "");
    }
    const bool started = server->Start();
    for (size_t i = 0; i < saved.size(); ++i)
        if (saved[i].first)
            setenv(names[i], saved[i].second.c_str(), 1);
        else
            unsetenv(names[i]);
    return started;
}

std::vector<std::string> SoundEnvironment(const PulseServer_& server)
{
    return {"HOME=" + server.Dir(), "XDG_RUNTIME_DIR=" + server.Dir(), "PULSE_SERVER=unix:" + server.Dir() + "/native"};
}

std::string InSoundServer(const PulseServer_& server, const std::string& command)
{
    std::string line = "env";
    for (const std::string& variable : SoundEnvironment(server))
        line += " " + variable;
    return line + " " + command;
}

/* 16-bit mono samples of a raw file. */
std::vector<int16_t> ReadSamples(const std::string& path)
{
    const std::string bytes = e2e::ReadFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty())
        memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

/* The level of each 20 ms at 16 kHz, in dB of full scale, no lower than -80. */
std::vector<double> Envelope(const std::vector<int16_t>& samples)
{
    std::vector<double> levels;
    for (size_t at = 0; at + 320 <= samples.size(); at += 320)
    {
        double power = 0;
        for (size_t i = at; i < at + 320; ++i)
            power += (double)samples[i] * samples[i];
        levels.push_back(std::max(-80.0, 10.0 * std::log10(power / 320.0 / (32768.0 * 32768.0) + 1e-12)));
    }
    return levels;
}

/* One window of what was heard, against the sent clip: the correlation of the two envelopes, and the
   mean levels where the clip speaks and where it is silent. */
struct Match
{
    size_t offset = 0;
    double correlation = -1;
    double speechDb = -80, silenceDb = -80;
    /* the sentence's syllables and pauses at a speaking level, and silence where the clip is silent */
    bool Whole() const { return correlation >= 0.8 && speechDb > -40 && speechDb - silenceDb >= 30; }
};

Match MatchAt(const std::vector<double>& clip, const std::vector<double>& heard, size_t offset)
{
    Match m;
    m.offset = offset;
    double sumA = 0, sumB = 0, sumAA = 0, sumBB = 0, sumAB = 0, speech = 0, silence = 0;
    size_t speechFrames = 0, silenceFrames = 0;
    for (size_t i = 0; i < clip.size(); ++i)
    {
        const double a = clip[i], b = heard[offset + i];
        sumA += a;
        sumB += b;
        sumAA += a * a;
        sumBB += b * b;
        sumAB += a * b;
        if (a > -40)
        {
            speech += std::pow(10.0, b / 10);
            ++speechFrames;
        }
        else if (a <= -80)
        {
            silence += std::pow(10.0, b / 10);
            ++silenceFrames;
        }
    }
    const double n = (double)clip.size();
    const double spread = std::sqrt((sumAA - sumA * sumA / n) * (sumBB - sumB * sumB / n));
    m.correlation = spread > 0 ? (sumAB - sumA * sumB / n) / spread : -1;
    m.speechDb = 10 * std::log10(speech / (double)std::max<size_t>(speechFrames, 1) + 1e-12);
    m.silenceDb = 10 * std::log10(silence / (double)std::max<size_t>(silenceFrames, 1) + 1e-12);
    return m;
}

/* The first window heard whole, else the best correlated one (for the failure's message). */
Match FindPlaying(const std::vector<double>& clip, const std::vector<double>& heard)
{
    Match best;
    for (size_t offset = 0; offset + clip.size() <= heard.size(); ++offset)
    {
        const Match m = MatchAt(clip, heard, offset);
        if (m.Whole())
            return m;
        if (m.correlation > best.correlation)
            best = m;
    }
    return best;
}

/* Speech played into the first client's microphone reaches the second client's speaker through the
   service's room: what the second plays follows the sentence's syllables and pauses, and is silent
   where the clip is. Each client has a sound server of its own, so nothing else is heard there. */
TEST_F(QuiloConnectorServiceTest, SpeechIntoOneClientsMicrophoneIsHeardOnTheOthersSpeaker)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "both clients' sound paths run in real time; under the thread checker they fall behind the sound";
#endif
#endif
    SoundServer annSound, catSound;
    ASSERT_TRUE(StartSoundServer(&annSound)) << "pulseaudio did not come up";
    ASSERT_TRUE(StartSoundServer(&catSound)) << "pulseaudio did not come up";
    for (PulseServer_* server : {&annSound, &catSound})
        ASSERT_EQ(0, e2e::RunCommand(InSoundServer(*server, "pactl set-default-source mic") + " && " +
                                     InSoundServer(*server, "pactl set-default-sink spk")));

    /* The clip: a second of silence, the sentence, a second and a half of silence, at 16 kHz mono. */
    const std::string wav = dir_ + "/speech.wav", clipWav = dir_ + "/clip.wav", clipRaw = dir_ + "/clip.raw";
    ASSERT_EQ(0, e2e::RunCommand("espeak-ng -w " + wav + " 'One client speaks, and the other one hears it.' 2>/dev/null"
                                 " && sox " + wav + " -r 16000 -c 1 -b 16 -e signed-integer " + clipWav +
                                 " pad 1 1.5 2>/dev/null && sox " + clipWav + " -t raw " + clipRaw + " 2>/dev/null"));
    const std::vector<double> clip = Envelope(ReadSamples(clipRaw));
    ASSERT_GT(std::count_if(clip.begin(), clip.end(), [](double level) { return level > -40; }), 50);
    ASSERT_GT(std::count_if(clip.begin(), clip.end(), [](double level) { return level <= -80; }), 100);

    ASSERT_NO_FATAL_FAILURE(StartWalk("speech", nullptr, "walk", "", "Ann", SoundEnvironment(annSound), true));
    ASSERT_TRUE(Reported("success")) << Diagnostics();
    ASSERT_TRUE(Reported("microphone selected")) << Diagnostics();
    const std::string cat = service_.Token("cat");
    ASSERT_FALSE(cat.empty()) << e2e::ReadFile(service_.said);
    ASSERT_NO_FATAL_FAILURE(StartWalk("speech", &second_, "cat", cat, "Cat", SoundEnvironment(catSound), true));
    ASSERT_TRUE(Reported("success", 180, &second_, "cat"))
        << e2e::ReadFile(dir_ + "/cat.report") << e2e::ErrorDigest(e2e::ReadFile(dir_ + "/cat.err"));
    ASSERT_TRUE(Reported("joined Ann", 180, &second_, "cat")) << e2e::ReadFile(dir_ + "/cat.report");
    ASSERT_TRUE(Reported("speaker selected", 180, &second_, "cat")) << e2e::ReadFile(dir_ + "/cat.report");

    /* Cat's speaker is recorded throughout; the clip is played until one playing is heard whole: while
       the route and the jitter buffers settle, and on a loaded machine, a playing can come stretched or
       with gaps. */
    const std::string heardRaw = dir_ + "/heard.raw";
    e2e::Process recorder;
    ASSERT_TRUE(recorder.Start({"sh", "-c",
                                "exec " + InSoundServer(catSound, "parec -d spk.monitor --raw --format=s16le "
                                                        "--rate=16000 --channels=1 --latency-msec=20")},
                               "/dev/null", heardRaw, dir_ + "/parec.err"));
    Match match;
    std::vector<double> heard;
    for (int playing = 0; playing < 20 && !match.Whole(); ++playing)
    {
        ASSERT_EQ(0, e2e::RunCommand(InSoundServer(annSound, "paplay -d micfeed " + clipWav)));
        heard = Envelope(ReadSamples(heardRaw));
        match = FindPlaying(clip, heard);
    }
    recorder.Stop();
    EXPECT_TRUE(match.Whole()) << "best: correlation " << match.correlation << ", " << match.speechDb
                               << " dB in speech, " << match.silenceDb << " dB in silence, " << heard.size()
                               << " frames heard\n" << e2e::ReadFile(dir_ + "/cat.report");

    EXPECT_TRUE(Disconnected(&second_))
        << e2e::ReadFile(dir_ + "/cat.report") << e2e::ErrorDigest(e2e::ReadFile(dir_ + "/cat.err"));
    EXPECT_TRUE(Disconnected(&walk_)) << Diagnostics();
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
    /* The stream's transport never opened: no connection was lost, one failed. */
    EXPECT_EQ(e2e::ValueOf(report, "login"), std::to_string(QUILO_USERLOGINRESULT_ConnectionFailed)) << report;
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
