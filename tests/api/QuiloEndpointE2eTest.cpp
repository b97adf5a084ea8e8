/* The endpoint against real tools: curl reads the debug log server, ss sees where it listens,
   python3 percent-encodes options, systemd-id128 computes the endpoint id, sox writes tones, and in a
   private network namespace ip(8) adds and removes an interface the endpoint reports. */
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "api/QuiloClient.h"
#include "api/QuiloEndpoint.h"
#include "audio/ZelAudioFrame.h"
#include "tests/support/E2eSupport.h"
#include "transport/ZelTcpConnection.h"
#include "web/ZelHttpServer.h"
#include "web/ZelJson.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Endpoint
{
    QuiloEndpoint handle{};
    bool built = false;
    Endpoint()
    {
        built = QuiloEndpointConstruct(&handle, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "fatal",
                                       nullptr, nullptr, ZelAllocatorGetDefault()) != nullptr;
    }
    /* A callback may hold the last reference: its teardown then runs on a thread of its own, which
       must end before the process exits. */
    ~Endpoint()
    {
        if (built)
            QuiloEndpointDestruct(&handle);
        QuiloEndpointAwaitReleases_();
    }
};

/* Head and body of one curl exchange. */
struct Reply
{
    std::string head;
    std::string body;
};

Reply Curl(uint16_t port, const std::string& target)
{
    std::string text = e2e::CommandOutput("curl -s -i 'http://127.0.0.1:" + std::to_string(port) + target + "'");
    Reply reply;
    size_t split = text.find("\r\n\r\n");
    reply.head = text.substr(0, split);
    reply.body = split == std::string::npos ? "" : text.substr(split + 4);
    return reply;
}

/* The body parsed, and the messages of its records. */
struct Records
{
    bool parsed = false;
    uint64_t nextIndex = 0;
    std::vector<std::string> messages;
};

Records Parse(const std::string& json)
{
    Records out;
    ZelJson value;
    if (!ZelJsonConstructCStrLen(&value, json.data(), json.size(), ZelAllocatorGetDefault()))
        return out;
    out.parsed = ZelJsonIsObject(&value);
    if (ZelJson* next = ZelJsonObjectGet(&value, "nextIndex"))
        out.nextIndex = ZelJsonGetUint64(next);
    if (ZelJson* records = ZelJsonObjectGet(&value, "records"))
        for (uint32_t i = 0; i < ZelJsonArrayGetSize(records); ++i)
            if (ZelJson* message = ZelJsonObjectGet(ZelJsonArrayGetAt(records, i), "message"))
                out.messages.push_back(ZelStringCStr(ZelJsonGetString(message)));
    ZelJsonDestruct(&value);
    return out;
}

TEST(QuiloEndpointE2eTest, DebugLogServerAnswersCurlOnLoopbackOnly)
{
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.built);
    int category = ZelLogRegisterCategory("QuiloEndpointE2e", "debug log server records");
    ASSERT_TRUE(QuiloEndpointEnableDebug(&endpoint.handle, 0, "info@QuiloEndpointE2e"));
    EXPECT_TRUE(QuiloEndpointIsDebugEnabled(&endpoint.handle));
    uint16_t port = QuiloEndpointGetDebugPort(&endpoint.handle);
    ASSERT_NE(port, 0);
    for (int i = 1; i <= 1500; ++i)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "record %d", i);

    Reply json = Curl(port, "/logRecords?index=0");
    EXPECT_NE(json.head.find("HTTP/1.1 200"), std::string::npos) << json.head;
    EXPECT_NE(json.head.find("Content-Type: application/json"), std::string::npos) << json.head;
    EXPECT_NE(json.head.find("Cache-Control: no-cache"), std::string::npos) << json.head;
    Records all = Parse(json.body);
    ASSERT_TRUE(all.parsed) << json.body.substr(0, 200);
    ASSERT_EQ(all.messages.size(), 1000u);
    EXPECT_EQ(all.messages.front(), "record 501");
    EXPECT_EQ(all.messages.back(), "record 1500");

    Records two = Parse(Curl(port, "/logRecords?index=0&maxRecords=2").body);
    EXPECT_EQ(two.messages, (std::vector<std::string>{"record 501", "record 502"}));
    Records rest = Parse(Curl(port, "/LOGRECORDS?index=" + std::to_string(two.nextIndex)).body);
    ASSERT_EQ(rest.messages.size(), 998u);
    EXPECT_EQ(rest.messages.front(), "record 503");

    Reply jsonp = Curl(port, "/logRecords?index=1499&callback=app.onRecords");
    EXPECT_NE(jsonp.head.find("Content-Type: text/javascript"), std::string::npos) << jsonp.head;
    ASSERT_EQ(jsonp.body.rfind("app.onRecords(", 0), 0u) << jsonp.body;
    ASSERT_EQ(jsonp.body.back(), ')');
    Records wrapped =
        Parse(jsonp.body.substr(strlen("app.onRecords("), jsonp.body.size() - strlen("app.onRecords(") - 1));
    EXPECT_EQ(wrapped.messages, std::vector<std::string>{"record 1500"});

    for (const char* bad : {"alert(1)", "a%3Bb", "x%3C%2Fscript%3E"})
    {
        Reply refused = Curl(port, std::string("/logRecords?callback=") + bad);
        EXPECT_NE(refused.head.find("HTTP/1.1 400"), std::string::npos) << bad << "\n" << refused.head;
        EXPECT_EQ(refused.body.find("record"), std::string::npos);
    }

    std::string listening = e2e::CommandOutput("ss -Hltn 'sport = :" + std::to_string(port) + "'");
    ASSERT_FALSE(listening.empty());
    size_t lines = 0;
    for (size_t at = 0; at < listening.size(); at = listening.find('\n', at) + 1, ++lines)
    {
        std::string line = listening.substr(at, listening.find('\n', at) - at);
        EXPECT_NE(line.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << line;
        if (listening.find('\n', at) == std::string::npos)
            break;
    }
    EXPECT_GE(lines, 1u);

    QuiloEndpointDisableDebug(&endpoint.handle);
    EXPECT_EQ(QuiloEndpointGetDebugPort(&endpoint.handle), 0);
}

/* A loopback connection to the port, or -1. */
int ConnectTo(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, (sockaddr*)&sa, sizeof sa) != 0)
    {
        close(fd);
        fd = -1;
    }
    return fd;
}

/* What the peer wrote until it closed; what came within 60 s when it does not. */
std::string ReadToClose(int fd)
{
    std::string got;
    char buffer[65536];
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1)
            continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, (size_t)n);
    }
    return got;
}

/* A local program that opens connections and never finishes a request holds a bounded number of
   them, however many it opens; the user's request is still answered; pipelined requests are each
   answered and a malformed one gets 400. */
TEST(QuiloEndpointE2eTest, DebugLogServerOutlastsAFloodOfHalfSentRequests)
{
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.built);
    ASSERT_TRUE(QuiloEndpointEnableDebug(&endpoint.handle, 0, "info"));
    uint16_t port = QuiloEndpointGetDebugPort(&endpoint.handle);
    ASSERT_NE(port, 0);

    const int kFlood = 300;
    std::vector<int> flood;
    for (int i = 0; i < kFlood; ++i)
    {
        int fd = ConnectTo(port);
        ASSERT_GE(fd, 0);
        const char half[] = "GET /logRecords HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        ASSERT_EQ(send(fd, half, sizeof half - 1, MSG_NOSIGNAL), (ssize_t)(sizeof half - 1));
        flood.push_back(fd);
    }
    /* The server keeps the newest few and closes the rest. */
    size_t closed = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         closed < kFlood - ZEL_HTTP_SERVER_MAX_CONNECTIONS && std::chrono::steady_clock::now() < until;)
    {
        std::vector<pollfd> polls;
        for (int fd : flood)
            polls.push_back({fd, POLLIN, 0});
        poll(polls.data(), polls.size(), 1000);
        closed = 0;
        for (const pollfd& p : polls)
        {
            char c;
            closed += (p.revents & (POLLIN | POLLHUP)) != 0 && recv(p.fd, &c, 1, MSG_PEEK) == 0;
        }
    }
    EXPECT_GE(closed, (size_t)(kFlood - ZEL_HTTP_SERVER_MAX_CONNECTIONS));

    Reply answer = Curl(port, "/logRecords?index=0&maxRecords=1");
    EXPECT_NE(answer.head.find("HTTP/1.1 200"), std::string::npos) << answer.head;

    int fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    const std::string two = "GET /logRecords?maxRecords=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                            "GET /logRecords?maxRecords=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(send(fd, two.data(), two.size(), MSG_NOSIGNAL), (ssize_t)two.size());
    std::string got = ReadToClose(fd);
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 300);
    EXPECT_NE(got.find("HTTP/1.1 200", 1), std::string::npos) << got.substr(0, 300);
    close(fd);

    fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    const std::string bad = "GET /logRecords HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(fd, bad.data(), bad.size(), MSG_NOSIGNAL), (ssize_t)bad.size());
    got = ReadToClose(fd);
    EXPECT_EQ(got.rfind("HTTP/1.1 400", 0), 0u) << got.substr(0, 300);
    close(fd);

    for (int f : flood)
        close(f);
    QuiloEndpointDisableDebug(&endpoint.handle);
}

/* The descriptors this process holds now. */
size_t OpenDescriptors()
{
    std::error_code ignored;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        ++count;
    return count;
}

/* Another program that opens more slow connections than the server keeps, and holds them open,
   costs this process a bounded number of descriptors, those of the connections it closed included,
   and the user's request is still answered meanwhile. */
TEST(QuiloEndpointE2eTest, DebugLogServerKeepsTheProcessDescriptorsUnderAFloodFromOutside)
{
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.built);
    ASSERT_TRUE(QuiloEndpointEnableDebug(&endpoint.handle, 0, "info"));
    uint16_t port = QuiloEndpointGetDebugPort(&endpoint.handle);
    ASSERT_NE(port, 0);

    const std::string dir = e2e::MakeTempDir("quilo-debug-flood-");
    ASSERT_FALSE(dir.empty());
    /* The most this process held while the flood came, looked at every 2 ms. */
    struct Watch
    {
        std::atomic<bool> on{true};
        std::atomic<size_t> most{OpenDescriptors()};
        std::thread thread{&Watch::Run, this};
        void Run()
        {
            while (on.load())
            {
                most.store(std::max(most.load(), OpenDescriptors()));
                poll(nullptr, 0, 2);
            }
        }
        ~Watch()
        {
            on = false;
            thread.join();
        }
    };
    const size_t before = OpenDescriptors();
    auto watch = std::make_unique<Watch>();
    /* Its own descriptors are its own: the connections are counted only on this side. */
    const char flood[] =
        "import resource, socket, sys\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)\n"
        "held = []\n"
        "for i in range(int(sys.argv[2])):\n"
        "    s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
        "    s.sendall(b'GET /logRecords HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nX-Slow: ')\n"
        "    held.append(s)\n"
        "print('opened', len(held), flush=True)\n"
        "sys.stdin.read()\n";
    const int kFlood = 800;
    e2e::Process slow;
    ASSERT_TRUE(slow.Start({"python3", "-c", flood, std::to_string(port), std::to_string(kFlood)}, "",
                           dir + "/flood.out", dir + "/flood.err"));
    ASSERT_TRUE(
        slow.WaitUntil([&] { return e2e::ReadFile(dir + "/flood.out").rfind("opened", 0) == 0; }, 120))
        << e2e::ReadFile(dir + "/flood.err");

    Reply answer = Curl(port, "/logRecords?index=0&maxRecords=1");
    EXPECT_NE(answer.head.find("HTTP/1.1 200"), std::string::npos) << answer.head;
    const size_t most = watch->most.load();
    watch.reset();
    slow.Stop();
    QuiloEndpointDisableDebug(&endpoint.handle);
    e2e::RemoveTempDir(dir);
    /* The connections it serves, those it has closed while their peers still hold them, and a few
       that come and go meanwhile. */
    EXPECT_LE(most - before, ZEL_HTTP_SERVER_MAX_CONNECTIONS + ZEL_TCPCONNECTION_MAX_LINGERING + 32u);
}

TEST(QuiloEndpointE2eTest, OptionsEncodedByPythonAndTheIdSystemdComputes)
{
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.built);
    std::string encoded = e2e::CommandOutput(
        "python3 -c 'import urllib.parse; "
        "print(urllib.parse.quote_plus(\"{\\\"VP9\\\": true, \\\"note\\\": \\\"a+b %\\\"}\"), end=\"\")'");
    ASSERT_NE(encoded.find("%7B"), std::string::npos) << encoded;
    ASSERT_TRUE(QuiloClientSetAdvancedOptions(encoded.c_str())) << encoded;
    EXPECT_TRUE(QuiloClientGetAdvancedOptionBool("VP9"));
    ZelJson options;
    ASSERT_NE(QuiloClientGetAdvancedOptions(&options, ZelAllocatorGetDefault()), nullptr);
    ZelJson* note = ZelJsonObjectGet(&options, "note");
    ASSERT_NE(note, nullptr);
    EXPECT_STREQ(ZelStringCStr(ZelJsonGetString(note)), "a+b %");
    ZelJsonDestruct(&options);

    std::string expected =
        e2e::CommandOutput("systemd-id128 machine-id --app-specific=0bb6bedbc38a40728df2214c9248fce1");
    while (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    ASSERT_EQ(expected.size(), 32u) << "systemd-id128 answered: " << expected;
    EXPECT_EQ(ZelStringCStr(QuiloEndpointGetId(&endpoint.handle)), expected);
    std::string machine = e2e::ReadFile("/etc/machine-id");
    EXPECT_EQ(machine.find(expected), std::string::npos);
}

TEST(QuiloEndpointE2eTest, SoxTonesLoadWhole)
{
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.built);
    std::string dir = e2e::MakeTempDir("quilo-tones-");
    ASSERT_FALSE(dir.empty());
    struct Case
    {
        const char* encoding;
        int bits;
        uint32_t rate;
        uint32_t channels;
        const char* format;
    } cases[] = {{"signed-integer", 16, 16000, 1, "in16"}, {"floating-point", 32, 48000, 2, "fl32"}};
    uint32_t slot = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        std::string path = dir + "/" + c.format + ".wav";
        char command[512];
        snprintf(command, sizeof(command), "sox -n -r %u -c %u -b %d -e %s %s synth 0.25 sine 440", c.rate,
                 c.channels, c.bits, c.encoding, path.c_str());
        ASSERT_EQ(e2e::RunCommand(command), 0);
        ASSERT_TRUE(ZelQuiloEndpointSetTone(&endpoint.handle, slot, path.c_str()));
        ZelAudioFrame tone;
        ZelAudioFrame* frame = ZelQuiloEndpointGetTone(&endpoint.handle, slot, &tone);
        ASSERT_NE(frame, nullptr);
        char name[5];
        EXPECT_STREQ(ZelMediaFormatGetCStr(ZelAudioFrameGetFormat(frame), name), c.format);
        EXPECT_EQ(ZelAudioFrameGetSampleRate(frame), c.rate);
        EXPECT_EQ(ZelAudioFrameGetNumberOfChannels(frame), c.channels);
        EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(frame), c.rate / 4 * c.channels);
        ZelSharedPtrDestruct(&tone);
        ++slot;
    }
    EXPECT_FALSE(ZelQuiloEndpointSetTone(&endpoint.handle, 5, (dir + "/in16.wav").c_str()));
    EXPECT_FALSE(ZelQuiloEndpointSetTone(&endpoint.handle, 0, (dir + "/missing.wav").c_str()));
    ZelAudioFrame held;
    ASSERT_NE(ZelQuiloEndpointGetTone(&endpoint.handle, 0, &held), nullptr) << "a failed load keeps the slot";
    ZelAudioFrame none;
    EXPECT_EQ(ZelQuiloEndpointGetTone(&endpoint.handle, 4, &none), nullptr) << "an empty slot";
    EXPECT_EQ(ZelQuiloEndpointGetTone(&endpoint.handle, 5, &none), nullptr);

    /* A tone handed out stays whole after its slot is set again. */
    ASSERT_TRUE(ZelQuiloEndpointSetTone(&endpoint.handle, 0, (dir + "/fl32.wav").c_str()));
    EXPECT_EQ(ZelAudioFrameGetSampleRate(&held), 16000u);
    ZelSharedPtrDestruct(&held);
    e2e::RemoveTempDir(dir);
}

/* ---- the interface watcher, in a network namespace of its own ---- */

struct InterfaceEvents
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events; /* of qa0 only */
};
InterfaceEvents* gEvents = nullptr;

void Note(const QuiloNetworkInterface* networkInterface, const std::string& event)
{
    if (strcmp(ZelStringCStr(QuiloNetworkInterfaceGetName(networkInterface)), "qa0") != 0)
        return;
    std::lock_guard<std::mutex> hold(gEvents->m);
    gEvents->events.push_back(event);
    gEvents->cv.notify_all();
}

void OnAdded(const QuiloEndpoint*, const QuiloNetworkInterface* n)
{
    Note(n, "added");
}
void OnRemoved(const QuiloEndpoint*, const QuiloNetworkInterface* n)
{
    Note(n, "removed");
}
void OnStateUpdated(const QuiloEndpoint*, const QuiloNetworkInterface* n, QuiloNetworkInterfaceState state)
{
    Note(n, state == QUILO_NETWORKINTERFACESTATE_Up     ? "up"
            : state == QUILO_NETWORKINTERFACESTATE_Down ? "down"
                                                        : "?");
}

TEST(QuiloEndpointE2eTest, VethPairInAPrivateNetworkNamespace)
{
    if (!getenv("QUILO_ENDPOINT_IN_NETNS"))
    {
        if (e2e::RunCommand("unshare -rn true") != 0)
            GTEST_SKIP() << "unshare -rn is refused here";
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        int status = system(
            ("QUILO_ENDPOINT_IN_NETNS=1 unshare -rn '" + self +
             "' --gtest_brief=1 --gtest_filter=QuiloEndpointE2eTest.VethPairInAPrivateNetworkNamespace")
                .c_str());
        EXPECT_EQ(status, 0);
        return;
    }
    /* IPv6 would add a link-local record of its own once the link is up. */
    ASSERT_TRUE(e2e::WriteFile("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1"));
    ASSERT_TRUE(e2e::WriteFile("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1"));
    InterfaceEvents events;
    gEvents = &events;
    /* The transport stack's socket threads wake each other over loopback. */
    ASSERT_EQ(system("ip link set lo up"), 0);
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.built);
    ASSERT_TRUE(QuiloEndpointRegisterNetworkInterfaceEventListener(&endpoint.handle, OnAdded, OnRemoved,
                                                                   nullptr, OnStateUpdated));
    auto step = [&](const std::string& commands, size_t count)
    {
        EXPECT_EQ(system(commands.c_str()), 0) << commands;
        EXPECT_TRUE(e2e::WaitFor(
            events.m, events.cv, [&] { return events.events.size() >= count; }, 30))
            << commands;
    };
    /* An interface counts as up once it has an address and carrier. */
    step("ip link add qa0 type veth peer name qb0 && ip addr add 10.9.8.1/24 dev qa0", 1);
    step("ip link set qb0 up && ip link set qa0 up", 2);
    step("ip link set qa0 down", 3);
    step("ip link del qa0", 4);
    QuiloEndpointUnregisterNetworkInterfaceEventListener(&endpoint.handle);
    std::lock_guard<std::mutex> hold(events.m);
    EXPECT_EQ(events.events, (std::vector<std::string>{"added", "up", "down", "removed"}));
    gEvents = nullptr;
}

} // namespace QUILO_UNITY_ID
} // namespace
