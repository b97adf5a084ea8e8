/* PAC files downloaded by the resolver itself from a small Python server on loopback: plain, chunked
   and read-to-close answers, refused statuses and sizes, a server that never answers, and TLS with
   the server's certificate checked. */

#include "web/ZelWebProxyPacFetcher.h"
#include "web/ZelWebProxyResolver.h"

#include "TlsTestSupport.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// The environment list, which a program has to declare for itself. It is handed to posix_spawnp so
// that the Python child sees the same variables as the test.
extern char** environ;

namespace
{
namespace QUILO_UNITY_ID
{

// The rules are tried in order, so an intranet host goes direct whatever its scheme, and https
// matters only for other hosts. The text is both written to the served file and compared with what
// is downloaded, so it must stay plain bytes that survive the trip unchanged.
const char* kScript = "function FindProxyForURL(url, host) {\n"
                      "  if (dnsDomainIs(host, '.intranet.example')) return 'DIRECT';\n"
                      "  if (shExpMatch(url, 'https:*')) return 'PROXY secure.example:443';\n"
                      "  return 'PROXY pac-proxy.example:3128; PROXY backup.example:8080; DIRECT';\n"
                      "}\n";

/* The Python server: started with a script (and a certificate for TLS), stopped with the record. */
struct PacServer
{
    // Stays -1 while there is no child, which is what the destructor checks.
    pid_t pid = -1;
    // Stays 0 until the server has reported its port; Start treats 0 as failure.
    uint16_t port = 0;

    // Spawns the server with its standard output on a pipe and waits for the first line, which
    // holds the port. Waiting for that line also means the caller does not connect before the
    // server has announced itself. The arguments are taken by value because the interpreter and
    // the script path are put in front of them.
    bool Start(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"python3", std::string(QUILO_TEST_DATA_DIR) + "/pac_server.py"});
        // These pointers refer to the characters inside args, so args must not change between here
        // and the spawn.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        // With O_CLOEXEC neither pipe end leaks into the child; only the duplicate made as
        // descriptor 1 stays open there, since dup2 clears the flag on the copy.
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its write end, or a child that died early would not produce an
        // end of file and the loop below would sit out its timeout.
        close(out[1]);
        if (rc != 0)
        {
            // After a failed spawn the content of pid is unspecified, so it is put back to -1 to
            // keep the destructor from signalling some unrelated process.
            pid = -1;
            close(out[0]);
            return false;
        }
        std::string line;
        char c;
        struct pollfd p = {out[0], POLLIN, 0};
        // Reads byte by byte up to the newline. The 60 seconds apply to each byte, not to the
        // whole line, and a timeout, an error or an end of file ends the loop as well.
        while (poll(&p, 1, 60000) == 1 && read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        // An empty or non-numeric line converts to 0 and so reports failure. The child may still
        // be running then, and the destructor stops it through pid.
        port = (uint16_t)atoi(line.c_str());
        return port != 0;
    }

    // The wait after the signal reaps the child, so no zombie is left and the server is gone
    // before the next member is destroyed.
    ~PacServer()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Declared ahead because SetUp registers it, while its body needs the complete fixture type.
void Capture(ZelLogListener* listener, const ZelLogRecord* record);

// Gives each test a running plain HTTP server and a listener that collects the resolver's errors.
// The lock and the list are public because Capture is a free function.
class PacFetchTest : public ::testing::Test
{
  public:
    std::mutex lock; /* the log listener runs on the resolver's worker */
    std::vector<std::string> logged;

  protected:
    // Declared before server, so it is destroyed after it: the files outlive the process that
    // serves them.
    tlstest::CertificateFiles files;
    PacServer server;
    std::string base;
    ZelLogListener listener;

    // Proxy variables are cleared first, so the settings of the machine running the tests cannot
    // affect the results, nor reach the server, which inherits the environment.
    void SetUp() override
    {
        for (const char* n :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(n);
        ASSERT_TRUE(ZelLogInitialize());
        ZelLogListenerConstruct(&listener, Capture, this, ZelAllocatorGetDefault());
        // The level mask has just the error bit set, so warnings and information do not count as
        // logged errors.
        ZelLogListenerSetLevelsForCategory(
            &listener, 1u << ZEL_LOGLEVEL_ERROR,
            ZelLogRegisterCategory("ZelWebProxyResolver", "Web Proxy Resolver"));
        ZelLogAddListener(&listener);
        // The stream is a temporary and closes at the end of this statement, so the script is
        // fully on disk before the server starts.
        std::ofstream(files.Path("proxy.pac")) << kScript;
        ASSERT_TRUE(server.Start({files.Path("proxy.pac")})) << "python3 could not serve the PAC file";
        base = "http://127.0.0.1:" + std::to_string(server.port);
    }

    // Undoes SetUp in reverse: the listener is taken off the log before it is destructed, and the
    // log is shut down last.
    void TearDown() override
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
        ZelLogUninitialize();
    }

    /* Whether a logged error since the last call contains the text; clears what was logged. */
    bool Logged(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(lock);
        bool found = false;
        // An empty text is found in every string, so Logged("") asks whether there was any error
        // at all.
        for (const std::string& line : logged)
            found = found || line.find(text) != std::string::npos;
        // Clearing on each call ties the answer to the latest step, so an error from one case
        // cannot satisfy the next.
        logged.clear();
        return found;
    }

    // Copies the output whether or not the fetch succeeded, so text is overwritten each time and a
    // failed call does not keep an earlier script.
    bool Fetch(const ZelWebProxyPacFetcher& fetcher, const std::string& url, std::string* text)
    {
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        bool ok = ZelWebProxyPacFetcherFetch(const_cast<ZelWebProxyPacFetcher*>(&fetcher), url.c_str(), &out);
        *text = std::string(ZelStringCStr(&out), ZelStringLength(&out));
        ZelStringDestruct(&out);
        return ok;
    }
};

void Capture(ZelLogListener* listener, const ZelLogRecord* record)
{
    // The fixture was given as user data when the listener was constructed. The message is copied
    // into the list, so nothing refers to the record once the call returns.
    PacFetchTest* test = static_cast<PacFetchTest*>(listener->userData);
    std::lock_guard<std::mutex> hold(test->lock);
    test->logged.push_back(record->message);
}

// Hands the result from the resolver's callback to the waiting test. The done flag is needed next
// to the condition variable because an empty proxy list is a valid answer and wakeups can be
// spurious.
struct Answer
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::vector<std::string> proxies;
};

void Collect(ZelWebProxyResolver*, const ZelUri*, const ZelVector_ZelWebProxy* proxies, void* userData)
{
    Answer* answer = static_cast<Answer*>(userData);
    std::lock_guard<std::mutex> hold(answer->lock);
    // Each proxy becomes host:port. The script's closing DIRECT does not show up as an entry, so
    // three alternatives in the script give two strings here.
    for (const ZelWebProxy* p = proxies->begin; p != proxies->end; ++p)
        answer->proxies.push_back(std::string(ZelStringCStr(&p->host)) + ":" + std::to_string(p->port));
    answer->done = true;
    // Notifying while the lock is held matters: the Answer lives on the test's stack, and the
    // waiter cannot go on and destroy it until this function lets go of the lock.
    answer->changed.notify_all();
}

TEST_F(PacFetchTest, ResolverRunsScriptsItDownloads)
{
    ZelWebProxyResolver resolver;
    ASSERT_NE(ZelWebProxyResolverConstruct(&resolver, 0, ZelAllocatorGetDefault()), nullptr);
    // The limit is in nanoseconds: 300000000 is the 300 ms that the error message for the silent
    // server names.
    ZelWebProxyResolverSetPacFetchTimeout(&resolver, 300000000LL);
    const std::vector<std::string> viaPac = {"pac-proxy.example:3128", "backup.example:8080"};
    // The first two rows use the same script with different targets, so a difference in the result
    // can come only from running it. The next rows vary how the body is delimited, and the last
    // two need the fallback.
    const struct
    {
        const char* path;
        const char* target;
        std::vector<std::string> proxies;
        const char* logged; /* NULL: no error */
    } cases[] = {
        {"/proxy.pac", "http://www.example.com/", viaPac, nullptr},
        {"/proxy.pac", "http://wiki.intranet.example/", {}, nullptr},
        {"/chunked.pac", "https://mail.example.com/", {"secure.example:443"}, nullptr},
        {"/close.pac", "http://www.example.com/a?b=c", viaPac, nullptr},
        /* A failed download falls back to the manual list. */
        {"/missing.pac", "http://www.example.com/", {"fallback:1"}, "the server answered 404 Not Found"},
        {"/silent.pac", "http://www.example.com/", {"fallback:1"}, "no answer within 300 ms"},
    };
    for (const auto& c : cases)
    {
        std::string url = base + c.path;
        ZelWebProxySettings settings = {ZEL_FALSE, NULL, url.c_str(), "fallback:1", NULL};
        ASSERT_TRUE(ZelWebProxyResolverSetSettings(&resolver, &settings));
        ZelUri target;
        ZelUriConstructCStr(&target, c.target, ZelAllocatorGetDefault());
        Answer answer;
        // Taken before the request starts, so the time measured for the silent server includes the
        // whole wait.
        ZelTime start = ZelTimeGetCurrentMonotonicTime();
        ASSERT_TRUE(ZelWebProxyResolverDiscover(&resolver, &target, Collect, &answer));
        {
            // The inner block releases the lock before the answer is checked. The 60 seconds only
            // keep a lost callback from hanging the test; the download limit is the shorter one
            // set above.
            std::unique_lock<std::mutex> hold(answer.lock);
            ASSERT_TRUE(answer.changed.wait_for(hold, std::chrono::seconds(60), [&] { return answer.done; }));
        }
        ZelUriDestruct(&target);
        EXPECT_EQ(answer.proxies, c.proxies) << c.path << " " << c.target;
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(Logged(c.logged)) << c.path;
        }
        else
        {
            EXPECT_FALSE(Logged("")) << c.path;
        }
        if (strcmp(c.path, "/silent.pac") == 0)
        {
            // Checks that the fetch really waited out its limit rather than giving up early.
            EXPECT_GE(ZelTimeGetCurrentMonotonicTime() - start, 300000000LL);
        }
    }
    ZelWebProxyResolverDestruct(&resolver);
}

TEST_F(PacFetchTest, RefusedDownloadsSayWhy)
{
    /* Bound but not listening: connections to it are refused. */
    int closed = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so the system picks a free one, and getsockname then reads
    // back which.
    ASSERT_EQ(bind(closed, (struct sockaddr*)&address, sizeof address), 0);
    ASSERT_EQ(getsockname(closed, (struct sockaddr*)&address, &length), 0);
    std::string closedBase = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    ZelWebProxyPacFetcher fetcher = {ZelAllocatorGetDefault(), 10 * 1000000000LL, NULL};
    // The cases fail at different stages: in the server's answer, at the connection, or on the URL
    // itself, as with port 65536, one above the highest possible. Each names a piece of its own
    // message, so a refusal for another reason does not pass.
    const struct
    {
        std::string url;
        const char* logged;
    } cases[] = {
        {base + "/missing.pac", "the server answered 404 Not Found"},
        {base + "/huge.pac", "is too large"},
        {base + "/huge-chunked.pac", "malformed or too large"},
        {closedBase + "/proxy.pac", "Connection refused"},
        {"ftp://127.0.0.1/proxy.pac", "only http:// and https://"},
        {"http://user@127.0.0.1/proxy.pac", "invalid character in the host"},
        {base + "/a b\r\nX: y", "space or control character"},
        {"http://127.0.0.1:65536/proxy.pac", "invalid port"},
    };
    for (const auto& c : cases)
    {
        std::string text;
        EXPECT_FALSE(Fetch(fetcher, c.url, &text)) << c.url;
        EXPECT_TRUE(Logged(c.logged)) << c.url;
    }
    // Closed only after the loop, because the bound socket keeps other programs from taking the
    // port and answering on it.
    close(closed);
}

TEST_F(PacFetchTest, HttpsChecksTheServersCertificate)
{
    // The authority comes first since both leaf certificates are signed by it. They differ in the
    // names they carry, which separates a trust failure from a name mismatch.
    files.MakeCa("ca");
    files.MakeLeaf("server", "ca", "localhost", "DNS:localhost,IP:127.0.0.1");
    files.MakeLeaf("stranger", "ca", "elsewhere.example", "DNS:elsewhere.example");
    PacServer secure, stranger;
    ASSERT_TRUE(secure.Start({files.Path("proxy.pac"), files.Path("server.crt"), files.Path("server.key")}));
    ASSERT_TRUE(
        stranger.Start({files.Path("proxy.pac"), files.Path("stranger.crt"), files.Path("stranger.key")}));
    // Kept in a variable of its own because the fetcher stores only the pointer from c_str.
    std::string ca = files.Path("ca.crt");
    ZelWebProxyPacFetcher trusting = {ZelAllocatorGetDefault(), 10 * 1000000000LL, ca.c_str()};
    ZelWebProxyPacFetcher system = {ZelAllocatorGetDefault(), 10 * 1000000000LL, NULL};
    std::string port = std::to_string(secure.port);
    std::string text;

    // The host name and the address are both listed in the certificate, so either form of URL must
    // pass, with a plain and with a chunked body.
    EXPECT_TRUE(Fetch(trusting, "https://localhost:" + port + "/proxy.pac", &text));
    EXPECT_EQ(text, kScript);
    EXPECT_TRUE(Fetch(trusting, "https://127.0.0.1:" + port + "/chunked.pac", &text));
    EXPECT_EQ(text, kScript);
    EXPECT_FALSE(Logged(""));
    /* Without a TLS close the end of a read-to-close body could be an attacker's cut. */
    EXPECT_FALSE(Fetch(trusting, "https://127.0.0.1:" + port + "/close.pac", &text));
    EXPECT_TRUE(Logged("unexpected eof"));

    // The same URL that worked above fails without the test authority's file, so it is that file
    // which made the certificate acceptable.
    EXPECT_FALSE(Fetch(system, "https://localhost:" + port + "/proxy.pac", &text));
    EXPECT_TRUE(Logged("server certificate not trusted"));
    // This certificate comes from the trusted authority but names another host, so the name check
    // alone has to refuse it.
    EXPECT_FALSE(Fetch(trusting, "https://localhost:" + std::to_string(stranger.port) + "/proxy.pac", &text));
    EXPECT_TRUE(Logged("server certificate does not name localhost"));
    // Plain HTTP sent to the TLS port gets no usable answer, and the failure has to be reported
    // like the others.
    EXPECT_FALSE(Fetch(trusting, "http://127.0.0.1:" + port + "/proxy.pac", &text));
    EXPECT_TRUE(Logged("could not be downloaded"));
}

} // namespace QUILO_UNITY_ID
} // namespace
