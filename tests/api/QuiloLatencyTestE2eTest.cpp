/* The latency test against real peers: the pool list comes from `openssl s_server -WWW` over TLS
   with the test's authority, and the probes go to coturn's STUN port. */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloLatencyTest.h"
#include "api/QuiloTransport.h"
#include "tests/support/CoturnServer.h"
#include "tests/support/E2eSupport.h"
#include "transport/ZelStunEndpoint.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// One second in nanoseconds, the unit of the timeouts passed to Run and of the round trips
// compared with them: 2 * kSecond is 2000000000.
const int64_t kSecond = 1000000000;

/* What the callbacks saw; they come on the stack's threads. */
struct Results
{
    // Guards the fields below. The callbacks write them under it, and a test takes it before it
    // reads them, even after WaitComplete.
    std::mutex m;
    std::condition_variable cv;
    int firstResults = 0;
    int completions = 0;
    // The flag handed to OnComplete. The tests expect true when no answer was reported before the
    // completion and false when OnFirst had already run.
    bool first = false;
    // These four vectors run in parallel: index i in each belongs to the same probe. OnComplete
    // appends to them and nothing clears them, so a second completion with probes would add to the
    // first one's entries.
    std::vector<std::string> addresses, mapped;
    std::vector<bool> succeeded;
    std::vector<int64_t> roundTrips;

    // A plain function pointer carries no object, so the Results are found through the user data
    // that SetUp puts on the test. The last parameter is not used.
    static void OnFirst(QuiloLatencyTest* test, QuiloLatencyTestData* probe, void*)
    {
        Results* r = static_cast<Results*>(QuiloLatencyTestGetUserData(test));
        std::lock_guard<std::mutex> lock(r->m);
        // Not a fatal check: that would return from the callback and skip the count below.
        EXPECT_TRUE(QuiloLatencyTestDataSucceeded(probe));
        ++r->firstResults;
        r->cv.notify_all();
    }

    // Copies addresses, results and times into its own containers, so the test reads nothing of
    // the probes once this callback has returned.
    static void OnComplete(QuiloLatencyTest* test, const ZelVector_QuiloLatencyTestData* probes, ZelBool first, void*)
    {
        Results* r = static_cast<Results*>(QuiloLatencyTestGetUserData(test));
        std::lock_guard<std::mutex> lock(r->m);
        // Raised before the copying, but the lock is held to the end, so whoever holds m and sees
        // the count also sees the filled vectors.
        ++r->completions;
        r->first = first;
        for (const QuiloLatencyTestData* p = probes->begin; p != probes->end; ++p)
        {
            r->addresses.push_back(ZelStringCStr(QuiloLatencyTestDataGetAddress(p)));
            r->mapped.push_back(ZelStringCStr(QuiloLatencyTestDataGetResult(p)));
            r->succeeded.push_back(QuiloLatencyTestDataSucceeded(p));
            r->roundTrips.push_back(QuiloLatencyTestDataGetRoundTripTime(p));
        }
        r->cv.notify_all();
    }

    // Looks at a count that stays raised, so it returns at once after an earlier completion. A
    // test that runs again must set completions back to 0 first.
    bool WaitComplete() { return e2e::WaitFor(m, cv, [&] { return completions > 0; }); }
};

class QuiloLatencyTestE2eTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = e2e::MakeTempDir("quilo-latency");
        // The modules come up before the objects, and the stack before the latency test that is
        // built on it. TearDown takes them down the other way round.
        ASSERT_TRUE(QuiloTransportInitialize());
        ASSERT_TRUE(ZelStunModuleInitialize());
        ASSERT_NE(QuiloTransportConstruct(&stack, 1, 1, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(QuiloLatencyTestConstruct(&test, &stack, ZelAllocatorGetDefault()), nullptr);
        // Must be set before a run, since both callbacks cast the user data and use it without a
        // null check.
        QuiloLatencyTestSetUserData(&test, &results);
        QuiloTlsConfigConstructDefault(&tls, ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        // Ends a run that may still be going before its parts are destructed. The servers stop
        // after the client side is gone, and the directory goes last because their output files
        // lie in it.
        QuiloLatencyTestStop(&test);
        QuiloLatencyTestDestruct(&test);
        QuiloTlsConfigDestruct(&tls);
        QuiloTransportDestruct(&stack);
        ZelStunModuleUninitialize();
        QuiloTransportUninitialize();
        listServer.Stop();
        turn.Stop();
        e2e::RemoveTempDir(dir);
    }

    /* Serves dir/www over TLS; the list lives at static/poolreflectors.json. */
    void ServeList(const std::string& list)
    {
        ASSERT_TRUE(e2e::MakeCertificateAuthority(dir));
        // The certificate names localhost because Run puts that name in the URL, while the server
        // itself listens on 127.0.0.1.
        ASSERT_TRUE(e2e::MakeSignedCertificate(dir, "server", "DNS:localhost"));
        ASSERT_TRUE(QuiloTlsConfigSetCaFilePath(&tls, (dir + "/ca.crt").c_str()));
        ASSERT_EQ(e2e::RunCommand("mkdir -p " + dir + "/www/static"), 0);
        if (!list.empty())
        {
            ASSERT_TRUE(e2e::WriteFile(dir + "/www/static/poolreflectors.json", list));
        }
        listPort = e2e::FreePort();
        // -WWW serves files relative to the working directory, hence the cd, and the key and
        // certificate lie one level above it. The exec puts openssl in the shell's place, so
        // stopping the process stops the server and not just a shell.
        std::string command = "cd " + dir + "/www && exec openssl s_server -quiet -WWW -accept 127.0.0.1:" +
                              std::to_string(listPort) + " -cert ../server.crt -key ../server.key";
        ASSERT_TRUE(listServer.Start({"sh", "-c", command}, "/dev/null", dir + "/www.out", dir + "/www.err"));
        // Without this wait the fetch could reach the port before openssl listens and be refused.
        ASSERT_TRUE(listServer.WaitUntil([&] { return e2e::PortListening(listPort); }, 20));
    }

    bool Run(const std::string& scheme, int64_t timeout)
    {
        std::string text = scheme + "://localhost:" + std::to_string(listPort) + "/static/poolreflectors.json";
        ZelString url;
        ZelStringConstructCStr(&url, text.c_str(), ZelAllocatorGetDefault());
        ZelBool sent = QuiloLatencyTestGetConfigAndRun(&test, &url, timeout, &tls, Results::OnFirst,
                                                       Results::OnComplete);
        ZelStringDestruct(&url);
        return sent;
    }

    std::string dir;
    QuiloTransport stack;
    QuiloLatencyTest test;
    QuiloTlsConfig tls;
    Results results;
    e2e::Process listServer;
    uint16_t listPort = 0;
    e2e::TurnServer turn;
};

TEST_F(QuiloLatencyTestE2eTest, ProbesTheListedReflectorsAndReportsTheFirstAnswerOnce)
{
    turn.noAuth = true;
    ASSERT_TRUE(turn.Start(dir));
    // The list names hosts without ports, so the port of this run's server has to be set before
    // Run.
    QuiloLatencyTestSetReflectorPort_(&test, turn.port);
    // The same host is listed twice, so two probes can succeed while just one first answer may be
    // reported.
    std::string reflector = R"({"fqdn":"127.0.0.1"})";
    ServeList(R"({"pools":[{"name":"local","location":{"lat":1.5,"lon":2.5},"reflectors":[)" + reflector + "," +
              reflector + "]}]}");
    ASSERT_TRUE(Run("https", 2 * kSecond));
    ASSERT_TRUE(results.WaitComplete());
    std::lock_guard<std::mutex> lock(results.m);
    EXPECT_EQ(results.firstResults, 1);
    EXPECT_EQ(results.completions, 1);
    EXPECT_FALSE(results.first);
    ASSERT_EQ(results.addresses.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(results.addresses[i], "127.0.0.1:" + std::to_string(turn.port));
        EXPECT_TRUE(results.succeeded[i]);
        // rfind from position 0 tests for a prefix. The port after it is the probe's own and not
        // known here.
        EXPECT_EQ(results.mapped[i].rfind("127.0.0.1:", 0), 0u) << results.mapped[i];
        EXPECT_LT(results.roundTrips[i], 2 * kSecond);
    }
}

TEST_F(QuiloLatencyTestE2eTest, ListsThatGiveNothingToProbeCompleteAtOnce)
{
    /* A page longer than 512 bytes: the warning carries all of it. */
    const std::string page = "<html>" + std::string(600, 'm') + "</html>";
    // The page is 6 + 600 + 7 = 613 bytes long. None of the three cases gives a list that can be
    // parsed.
    struct
    {
        std::string list; /* empty: no file, the server answers 404 */
    } cases[] = {{""}, {"<html>maintenance</html>"}, {page}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.list);
        ServeList(c.list);
        // Set up before the run so that no warning is missed, and anew in each round so that
        // earlier messages do not count.
        ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
        /* Far beyond the test's own limit: only an immediate completion passes. */
        ASSERT_TRUE(Run("https", 3600 * kSecond));
        ASSERT_TRUE(results.WaitComplete());
        // Other warnings may be logged as well; the ones with this prefix are compared. Comparing
        // with a vector of one element asks for exactly one such message, with the page complete.
        std::vector<std::string> parse;
        for (const std::string& m : log.Messages())
            if (m.rfind("QuiloLatencyTestProcessHttpResponse Unable to parse response ", 0) == 0)
                parse.push_back(m);
        if (!c.list.empty())
            EXPECT_EQ(std::vector<std::string>{"QuiloLatencyTestProcessHttpResponse Unable to parse response " +
                                               c.list},
                      parse);
        std::lock_guard<std::mutex> lock(results.m);
        EXPECT_TRUE(results.first);
        EXPECT_TRUE(results.addresses.empty());
        EXPECT_EQ(results.firstResults, 0);
        // Without the reset the next WaitComplete would be satisfied by this round. The server and
        // directory are replaced too, so the next round serves just its own file.
        results.completions = 0;
        listServer.Stop();
        e2e::RemoveTempDir(dir);
        dir = e2e::MakeTempDir("quilo-latency");
    }
}

/* A list server that gives its answer's length and keeps the connection: the connection is done with
   once the answer is read, and the stop that follows leaves it to the client that freed it.
   Not run yet: the HTTP client's destruction frees its socket while the socket thread may still be
   destroying that connection on it (ZelTcpTransportDestroySocket against
   ZelTransportSocketDestroyConnection from the endpoint's Dispose_), which ThreadSanitizer reports on
   every run. */
TEST_F(QuiloLatencyTestE2eTest, AStopAfterALengthFramedAnswer)
{
    ASSERT_EQ(e2e::RunCommand("mkdir -p " + dir + "/www/static"), 0);
    ASSERT_TRUE(e2e::WriteFile(dir + "/www/static/poolreflectors.json", "<html>maintenance</html>"));
    listPort = e2e::FreePort();
    // HTTP/1.1 is what keeps the connection open after the answer. With -c, sys.argv[0] is "-c",
    // so the port is argv[1] and the directory argv[2].
    const char* server = "import functools, http.server as h, sys\n"
                         "h.SimpleHTTPRequestHandler.protocol_version = 'HTTP/1.1'\n"
                         "handler = functools.partial(h.SimpleHTTPRequestHandler, directory=sys.argv[2])\n"
                         "h.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), handler).serve_forever()\n";
    ASSERT_TRUE(listServer.Start({"python3", "-c", server, std::to_string(listPort), dir + "/www"}, "/dev/null",
                                 dir + "/www.out", dir + "/www.err"));
    ASSERT_TRUE(listServer.WaitUntil([&] { return e2e::PortListening(listPort); }, 20));
    ASSERT_TRUE(Run("http", 3600 * kSecond));
    ASSERT_TRUE(results.WaitComplete()) << e2e::ReadFile(dir + "/www.err");
    // Comes after the completion and must not cause another one: the count below has to stay at 1.
    QuiloLatencyTestStop(&test);
    std::lock_guard<std::mutex> lock(results.m);
    EXPECT_EQ(results.completions, 1);
    EXPECT_TRUE(results.addresses.empty());
}

TEST_F(QuiloLatencyTestE2eTest, UnansweredProbesAndRefusedSchemes)
{
    ServeList("{}");
    // A refused scheme shows in the return value, so there is no completion to wait for here.
    EXPECT_FALSE(Run("ftp", kSecond));

    /* A UDP port nobody answers on. */
    uint16_t silent = e2e::FreePort(SOCK_DGRAM);
    // A vector laid by hand over one string on the stack, with end and capacityEnd both one past
    // it. Its storage is not from the allocator, so the string is destructed and the vector is
    // not.
    ZelVector_ZelString hosts;
    ZelString host;
    ZelStringConstructCStr(&host, "127.0.0.1", ZelAllocatorGetDefault());
    hosts.allocator = ZelAllocatorGetDefault();
    hosts.begin = &host;
    hosts.end = &host + 1;
    hosts.capacityEnd = hosts.end;
    ASSERT_TRUE(QuiloLatencyTestRun(&test, &hosts, silent, kSecond / 2, Results::OnFirst, Results::OnComplete));
    ZelStringDestruct(&host);
    ASSERT_TRUE(results.WaitComplete());
    std::lock_guard<std::mutex> lock(results.m);
    // A probe without an answer is still listed at the completion, as failed and with an empty
    // result, and OnFirst has not run.
    EXPECT_TRUE(results.first);
    EXPECT_EQ(results.firstResults, 0);
    ASSERT_EQ(results.succeeded.size(), 1u);
    EXPECT_FALSE(results.succeeded[0]);
    EXPECT_EQ(results.mapped[0], "");
}

} // namespace QUILO_UNITY_ID
} // namespace
