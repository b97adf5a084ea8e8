/* The endpoint client against a manager written in Python that builds its documents from the
 * endpoint-message schema and validates everything it receives against it, reached over TCP, over
 * TLS with a throwaway authority, through tinyproxy, through the tests' proxy tunnel server, and
 * through both; a manager whose certificate the endpoint cannot trust, or that names another host,
 * is never spoken to. */

#include "tests/proxy/ProxyE2eSupport.h"
#include "tests/proxy/TunnelServer.h"
#include "tests/support/E2eSupport.h"

#include "signaling/cs/ZelCsConnMgrConn.h"
#include "signaling/cs/ZelCsContactMgrContact.h"
#include "signaling/cs/ZelCsEmcp.h"
#include "signaling/cs/ZelCsEpClient.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using e2e::Process;

/* What the manager logged: one entry per JSON line. */
struct ManagerEvent
{
    // An entry that lacks one of these keys leaves that string empty, since Field answers "" for a
    // key it cannot find.
    std::string event, kind, error;
    bool valid = false;
};

// Searches for the key, a colon, one space and an opening quote, so it reads string values written
// in that spacing and answers "" for a number, a boolean or a missing key. With name "kind", the
// line {"event": "received", "kind": "Notification/Join"} gives Notification/Join.
std::string Field(const std::string& line, const std::string& name)
{
    std::string key = "\"" + name + "\": \"";
    size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    std::string value;
    // A backslash is dropped and the character after it is taken as it stands, so an escaped quote
    // becomes part of the value instead of ending it. Other escapes are not translated: \n in the
    // log gives the letter n.
    for (size_t i = at; i < line.size() && line[i] != '"'; ++i)
        value += line[i] == '\\' && i + 1 < line.size() ? line[++i] : line[i];
    return value;
}

/* The Python manager on a loopback port of its own choosing. */
struct Manager
{
    Process process;
    std::string dir;
    // Stays 0 until Start has read the port file, so a client can be pointed at the manager only
    // after Start has returned true.
    uint16_t port = 0;

    // certificate is a base name inside directory: "manager" makes the arguments manager.crt and
    // manager.key there, which must exist by then. An empty name passes no certificate arguments
    // at all.
    bool Start(const std::string& directory, const std::string& certificate = "")
    {
        dir = directory;
        std::vector<std::string> arguments = {
            "/usr/bin/python3", QUILO_EMCP_MANAGER,    "--xsd", QUILO_EMCP_SCHEMA,
            "--port-file",      dir + "/manager.port", "--log", dir + "/manager.log"};
        if (!certificate.empty())
        {
            arguments.insert(arguments.end(), {"--cert", dir + "/" + certificate + ".crt", "--key",
                                               dir + "/" + certificate + ".key"});
        }
        if (!process.Start(arguments, "/dev/null", dir + "/manager.out"))
            return false;
        // The manager picks its own port, so a port file with something in it is the sign that
        // there is a port to connect to. Reading it sooner would give empty text, which atoi turns
        // into 0.
        if (!process.WaitUntil([&] { return !e2e::ReadFile(dir + "/manager.port").empty(); }, 60))
            return false;
        port = (uint16_t)atoi(e2e::ReadFile(dir + "/manager.port").c_str());
        // atoi gives 0 for text that does not begin with a number, so an unreadable port file
        // counts as a failed start.
        return port != 0;
    }

    // Reads the whole log afresh on each call, which is what lets a polled condition see lines
    // written since the last look.
    std::vector<ManagerEvent> Events()
    {
        std::vector<ManagerEvent> events;
        std::istringstream lines(e2e::ReadFile(dir + "/manager.log"));
        std::string line;
        while (std::getline(lines, line))
        {
            ManagerEvent e;
            e.event = Field(line, "event");
            e.kind = Field(line, "kind");
            e.error = Field(line, "error");
            // The flag is a bare JSON boolean without quotes, so Field cannot read it. A line
            // without the flag, such as one that reports no document, counts as not valid.
            e.valid = line.find("\"valid\": true") != std::string::npos;
            events.push_back(e);
        }
        return events;
    }

    // Keeps the order of the log and any repeats. The session test depends on both when it
    // compares the documents with its expected sequence.
    std::vector<std::string> Received()
    {
        std::vector<std::string> kinds;
        for (const ManagerEvent& e : Events())
            if (e.event == "received")
                kinds.push_back(e.kind);
        return kinds;
    }

    bool HasReceived(const std::string& kind)
    {
        std::vector<std::string> kinds = Received();
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    }

    // Looks at the event names, such as "closed" or "handshake-failed", while HasReceived looks at
    // the kinds of received documents.
    bool HasEvent(const std::string& event)
    {
        for (const ManagerEvent& e : Events())
            if (e.event == event)
                return true;
        return false;
    }
};

/* The endpoint's owner: answers the manager's commands at once and records what it hears. */
struct Owner : e2e::EventLog
{
    // The user pointer must be the address of an Owner, as StartClient passes it, because the cast
    // from void* checks nothing.
    static Owner* Of(void* user) { return static_cast<Owner*>(user); }

    // The lambdas capture nothing, so that they convert to plain function pointers. Whatever they
    // need to reach comes in through the user pointer. The memset leaves a null pointer in any
    // slot that is not filled below.
    static ZelCsEpClientCallbacks Table()
    {
        ZelCsEpClientCallbacks t;
        memset(&t, 0, sizeof t);
        t.startUpdates = [](ZelCsEpClient*, void* u) { Of(u)->Add("startUpdates"); };
        t.joinConf = [](ZelCsEpClient* c, void* u, const ZelCsEmcpClientCommand* command, const ZelString*,
                        const ZelString*, ZelBool, const ZelString*, const ZelString*, const ZelString*,
                        const ZelDataBuffer*) {
            // The command is answered inside the callback, and the text recorded depends on
            // whether the response could be sent. An answer that failed shows up as "joinConf
            // unanswered" in the owner's log.
            Of(u)->Add(ZelCsEpClientJoinConfResponse(c, command, ZEL_TRUE) ? "joinConf"
                                                                           : "joinConf unanswered");
        };
        t.startRing = [](ZelCsEpClient* c, void* u, const ZelCsEmcpClientCommand* command, const ZelString*,
                         uint32_t, const ZelDataBuffer*) {
            Of(u)->Add(ZelCsEpClientStartRingResponse(c, command, ZEL_TRUE) ? "startRing"
                                                                            : "startRing unanswered");
        };
        t.startAlert = [](ZelCsEpClient* c, void* u, const ZelCsEmcpClientCommand* command, const ZelString*,
                          const ZelDataBuffer*)
        {
            Of(u)->Add(ZelCsEpClientStartAlertResponse(c, command, ZEL_TRUE) ? "startAlert"
                                                                             : "startAlert unanswered");
        };
        t.leaveConf = [](ZelCsEpClient*, void* u) { Of(u)->Add("leaveConf"); };
        t.stopRing = [](ZelCsEpClient*, void* u) { Of(u)->Add("stopRing"); };
        t.stopAlert = [](ZelCsEpClient*, void* u, uint32_t) { Of(u)->Add("stopAlert"); };
        // The output parameters are left untouched; the call is just recorded.
        t.endpointStatus = [](ZelCsEpClient*, void* u, ZelString*, ZelString*, ZelBool*, uint32_t*, ZelBool*,
                              uint32_t*) { Of(u)->Add("endpointStatus"); };
        t.appMsg = [](ZelCsEpClient*, void* u, const ZelCsEmcpClientCommand*, const ZelDataBuffer*)
        { Of(u)->Add("appMsg"); };
        t.endpointChangedAck = [](ZelCsEpClient*, void* u, void*, ZelBool received)
        { Of(u)->Add(received ? "endpointChangedAck" : "endpointChanged unacknowledged"); };
        // Both flags must be true for the good text: an event that was received but not accepted
        // is recorded as unacknowledged.
        t.appEventAck = [](ZelCsEpClient*, void* u, void*, ZelBool received, ZelBool accepted)
        { Of(u)->Add(received && accepted ? "appEventAck" : "appEvent unacknowledged"); };
        // Statuses are recorded by the name the library gives them, which is why the session test
        // can wait for "ZELCSEPCLIENT_Status_ExitAcked".
        t.statusChanged = [](ZelCsEpClient*, void* u, ZelCsEpClientStatus status, ZelCsEpClientState)
        { Of(u)->Add(ZelCsEpClientStatusGetName(status)); };
        return t;
    }
};

/* How the endpoint reaches the manager. */
struct Road
{
    // Becomes the last part of the test's name through Text, so within one suite it must be unique
    // and made of letters, digits or underscores. The refused certificate test also picks its case
    // by this name.
    const char* name;
    bool tls;
    bool webProxy;
    bool tunnel;
    uint32_t mode; /* the protocol's compatibility mode */
};

std::string Text(const Road& road)
{
    return road.name;
}

class CsEmcpE2eTest : public ::testing::TestWithParam<Road>
{
  protected:
    std::string dir;
    Manager manager;
    Process tinyproxy;
    uint16_t proxyPort = 0;
    proxytest::TunnelServer tunnel;
    /* Made once the modules have registered their categories: a listener sees only those it knew. */
    std::unique_ptr<proxytest::LogCapture> log;
    // The client is given this object's address as its user data, so the owner has to live as long
    // as the client does.
    Owner owner;
    ZelCsEpClient client;
    // Tells TearDown whether client holds a constructed object. A test can fail before StartClient
    // gets that far, and client is then raw memory that must not be destructed.
    bool clientBuilt = false;
    // The proxy addresses are members because StartClient hands the client pointers to them in its
    // proxy info. caList holds a path inside the test's own directory, set before a TLS test
    // creates its authority there.
    ZelString proxyAddress, tunnelAddress, caList;

    void SetUp() override
    {
        // Writing to a socket whose peer has gone raises SIGPIPE, which by default would end the
        // whole test process instead of letting the write return an error.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(ZelCsEpClientInitialize());
        log = std::make_unique<proxytest::LogCapture>();
        dir = e2e::MakeTempDir("cs-emcp-");
        ZelStringConstructCStr(&proxyAddress, "127.0.0.1", ZelMallocAllocatorGetDefault());
        ZelStringConstructCStr(&tunnelAddress, "127.0.0.1", ZelMallocAllocatorGetDefault());
        ZelStringConstructCStr(&caList, (dir + "/ca.crt").c_str(), ZelMallocAllocatorGetDefault());
    }

    // The client goes first, while the manager and proxies it may still be talking to are running.
    // The log capture is dropped before the library is uninitialised, and the directory goes last
    // because the child processes write their files there.
    void TearDown() override
    {
        if (clientBuilt)
            ZelCsEpClientDestruct(&client);
        tinyproxy.Stop();
        tunnel.Stop();
        manager.process.Stop();
        // The mode is set without naming a client, so it would outlast this test. Without the
        // reset, the road with mode 204 would change the tests that run after it.
        ZelCsEmcpSetCompatibilityMode(0);
        ZelStringDestruct(&proxyAddress);
        ZelStringDestruct(&tunnelAddress);
        ZelStringDestruct(&caList);
        log.reset();
        ZelCsEpClientUninitialize();
        e2e::RemoveTempDir(dir);
    }

    // A port reported as free can be taken by another process before tinyproxy binds it, so up to
    // five attempts are made, each with a new port and a rewritten configuration. An attempt
    // counts once the port accepts connections.
    void StartTinyproxy()
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            proxyPort = e2e::FreePort();
            ASSERT_TRUE(e2e::WriteFile(dir + "/tinyproxy.conf",
                                       "Port " + std::to_string(proxyPort) +
                                           "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
                                           "LogLevel Info\n"));
            ASSERT_TRUE(tinyproxy.Start({"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, "/dev/null",
                                        dir + "/tinyproxy.out", dir + "/tinyproxy.err"));
            if (tinyproxy.WaitUntil([&] { return e2e::PortAccepts(proxyPort); }, 20))
                return;
            tinyproxy.Stop();
        }
        FAIL() << "tinyproxy did not start";
    }

    /* The client started towards the manager along the road. */
    void StartClient(const Road& road)
    {
        // Set before the client is constructed, so that the road's mode is in force from its first
        // document on. TearDown puts it back to 0.
        ASSERT_TRUE(ZelCsEmcpSetCompatibilityMode(road.mode));
        // Zeroed so that a proxy the road does not use keeps a null address and port 0.
        ZelCsConnMgrProxyInfo info;
        memset(&info, 0, sizeof info);
        if (road.webProxy)
        {
            // A failed ASSERT inside StartTinyproxy returns from that function alone. The wrapper
            // makes StartClient return as well, instead of going on with a proxy that is not
            // running.
            ASSERT_NO_FATAL_FAILURE(StartTinyproxy());
            info.webProxy.Address = &proxyAddress;
            info.webProxy.Port = proxyPort;
        }
        if (road.tunnel)
        {
            ASSERT_TRUE(tunnel.Start());
            info.quiloProxy.Address = &tunnelAddress;
            info.quiloProxy.Port = tunnel.port;
        }
        ZelString ep, qmId, qmAddress;
        ZelStringConstructCStr(&ep, "ep-1", ZelMallocAllocatorGetDefault());
        ZelStringConstructCStr(&qmId, "QuiloManager", ZelMallocAllocatorGetDefault());
        // The manager's port is known once Manager::Start has returned, so a test has to start the
        // manager before it calls StartClient.
        std::string address = "127.0.0.1:" + std::to_string(manager.port);
        ZelStringConstructCStr(&qmAddress, address.c_str(), ZelMallocAllocatorGetDefault());
        ZelCsEpClientCallbacks table = Owner::Table();
        // The result is stored in the fixture at once, so that TearDown destructs the client even
        // if a later assertion here fails. Proxy info is passed when at least one proxy is on the
        // road, and NULL otherwise.
        clientBuilt = ZelCsEpClientConstruct(&client, NULL, &ep, &ep, NULL, NULL, NULL, 30,
                                             road.webProxy || road.tunnel ? &info : NULL, -1, road.tls,
                                             &table, &owner) != NULL;
        // The short circuit keeps both address calls away from a client that was not built. The
        // results are kept in variables because an ASSERT returns at once and would skip the three
        // string destructs below.
        bool addressed =
            clientBuilt && (road.tls ? ZelCsEpClientChangeQmAddressSecure(&client, &qmId, &qmAddress, &caList,
                                                                          NULL, NULL, NULL, ZEL_FALSE)
                                     : ZelCsEpClientChangeQmAddress(&client, &qmId, &qmAddress));
        ZelStringDestruct(&ep);
        ZelStringDestruct(&qmId);
        ZelStringDestruct(&qmAddress);
        ASSERT_TRUE(clientBuilt);
        ASSERT_TRUE(addressed);
        ASSERT_TRUE(ZelCsEpClientStart(&client));
    }

    // Polls the condition until it holds or the limit runs out, and returns false in the second
    // case so that the caller's ASSERT can stop the test.
    template <typename F>
    bool Eventually(F condition)
    {
        return e2e::PollUntil(condition, 60);
    }
};

// Takes one client from its start to its acknowledged exit. After each step the test waits for the
// answer before it sends the next document, which is what makes the order of the manager's log
// predictable.
TEST_P(CsEmcpE2eTest, WholeSessionAndEverythingSentIsValid)
{
    const Road& road = GetParam();
    if (road.tls)
    {
        ASSERT_TRUE(e2e::MakeCertificateAuthority(dir));
        ASSERT_TRUE(e2e::MakeSignedCertificate(dir, "manager", "IP:127.0.0.1"));
    }
    ASSERT_TRUE(manager.Start(dir, road.tls ? "manager" : ""));
    ASSERT_NO_FATAL_FAILURE(StartClient(road));

    /* The manager commands, one after the other, as the owner answers. */
    ASSERT_TRUE(Eventually([&] { return owner.Has("startUpdates"); })) << e2e::ReadFile(dir + "/manager.log");
    ASSERT_TRUE(Eventually(
        [&] { return owner.Has("joinConf") && owner.Has("startRing") && owner.Has("startAlert"); }));
    // The owner's record shows that the response was sent, not that it arrived. Waiting for the
    // manager's log puts the three responses ahead of the documents sent below.
    ASSERT_TRUE(Eventually([&] { return manager.HasReceived("Response/StartAlert"); }));
    ZelCsEpClientState state;
    ZelCsEpClientGetStatus(&client, &state);
    EXPECT_EQ(state, ZELCSEPCLIENT_State_Running);

    /* A heartbeat now rather than when the period comes round. */
    ZelCsEpClientHeartbeatTimer(&client.heartbeatTimer, &client);
    ASSERT_TRUE(Eventually([&] { return manager.HasReceived("Notification/Heartbeat"); }));

    ZelString conference, router;
    ZelStringConstructCStr(&conference, "conf-1", ZelMallocAllocatorGetDefault());
    ZelStringConstructCStr(&router, "router-1", ZelMallocAllocatorGetDefault());
    bool changedSent =
        ZelCsEpClientSendEndpointChanged(&client, NULL, &conference, &router, ZEL_TRUE, 2, ZEL_FALSE, 0);
    ZelStringDestruct(&conference);
    ZelStringDestruct(&router);
    ASSERT_TRUE(changedSent);
    // Without this wait the application event could reach the manager before the change notice,
    // and the fixed order checked at the end would no longer hold.
    ASSERT_TRUE(Eventually([&] { return owner.Has("endpointChangedAck"); }));

    ZelDataBuffer event;
    ASSERT_NE(ZelDataBufferConstruct(&event, 16, ZelMallocAllocatorGetDefault()), nullptr);
    // The text "app event " has 10 characters and the two control bytes make 12, so the string's
    // terminating zero is not sent.
    ZelDataBufferWriteBytes(&event, "app event \x01\x02", 12);
    bool eventSent = ZelCsEpClientSendAppEvent(&client, NULL, &event);
    ZelDataBufferDestruct(&event);
    ASSERT_TRUE(eventSent);
    ASSERT_TRUE(Eventually([&] { return owner.Has("appEventAck"); }));

    ASSERT_TRUE(ZelCsEpClientExit(&client));
    ASSERT_TRUE(Eventually([&] { return owner.Has("ZELCSEPCLIENT_Status_ExitAcked"); }));

    std::vector<std::string> expected = {
        "Notification/Join",   "Response/StartUpdates",        "Response/JoinConf",     "Response/StartRing",
        "Response/StartAlert", "Notification/EndpointChanged", "Notification/AppEvent", "Notification/Exit"};
    /* Mode 204 joins at once; the others check the connection first. */
    if (road.mode != 204)
        expected.insert(expected.begin(), "Notification/ConnCheck");
    /* Heartbeats also follow the ten-second tick, wherever it falls: left out of the order. */
    std::vector<std::string> seen;
    for (const std::string& kind : manager.Received())
        if (kind != "Notification/Heartbeat")
            seen.push_back(kind);
    // Whole sequences are compared, so a missing, repeated or additional document fails the test
    // as much as a wrong order does.
    EXPECT_EQ(seen, expected);
    // Runs over the unfiltered log, so heartbeats, which were left out of the order above, are
    // still checked against the schema here.
    for (const ManagerEvent& e : manager.Events())
        if (e.event == "received")
            EXPECT_TRUE(e.valid) << e.kind << ": " << e.error;
    if (road.tls)
    {
        /* The certificate is checked once for the connection, not once per message. */
        std::lock_guard<std::mutex> hold(log->m);
        EXPECT_EQ(std::count_if(log->lines.begin(), log->lines.end(),
                                [](const std::string& line) {
                                    return line.find("VerifyQm - QuiloManager certificate verified.") !=
                                           std::string::npos;
                                }),
                  1);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, CsEmcpE2eTest,
                         ::testing::Values(Road{"Tcp", false, false, false, 0},
                                           Road{"TcpMode204", false, false, false, 204},
                                           Road{"Tls", true, false, false, 0},
                                           Road{"Tinyproxy", false, true, false, 0},
                                           Road{"TunnelServer", false, false, true, 0},
                                           Road{"TinyproxyAndTunnelServer", false, true, true, 0},
                                           Road{"TlsThroughBoth", true, true, true, 0}),
                         [](const ::testing::TestParamInfo<Road>& info) { return Text(info.param); });

/* A certificate the endpoint cannot accept ends the connect in the handshake: the manager hears no
   document at all. */
class CsEmcpRefusedCertificateTest : public CsEmcpE2eTest
{
};

// Sets up a manager whose certificate fails in one of two ways, waits until the manager logs the
// end of the connection, and then checks that no document arrived and that the owner was given no
// startUpdates command.
TEST_P(CsEmcpRefusedCertificateTest, ManagerIsNeverSpokenTo)
{
    ASSERT_TRUE(e2e::MakeCertificateAuthority(dir));
    std::string name = GetParam().name;
    if (name == "UntrustedChain")
    {
        /* Signed by an authority of its own, not the one the endpoint trusts. */
        std::string other = dir + "/other";
        // The second authority gets a directory of its own, so that its files do not replace those
        // of the authority in dir, which the endpoint trusts.
        ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
        ASSERT_TRUE(e2e::MakeCertificateAuthority(other));
        ASSERT_TRUE(e2e::MakeSignedCertificate(other, "manager", "IP:127.0.0.1"));
        // Just the manager's certificate and key are copied. The ca.crt in dir stays that of the
        // first authority, so the chain the manager presents does not lead to it.
        ASSERT_EQ(e2e::RunCommand("cp " + other + "/manager.crt " + other + "/manager.key " + dir + "/"), 0);
    }
    else
        ASSERT_TRUE(
            e2e::MakeSignedCertificate(dir, "manager", "DNS:other.example", "-days 30", "other.example"));
    ASSERT_TRUE(manager.Start(dir, "manager"));
    ASSERT_NO_FATAL_FAILURE(StartClient(GetParam()));
    /* An unknown authority ends the handshake; another host's name is found right after it. */
    ASSERT_TRUE(
        Eventually([&] { return manager.HasEvent("handshake-failed") || manager.HasEvent("closed"); }))
        << e2e::ReadFile(dir + "/manager.log");
    // Checked after the connection has ended, so an empty list is not merely a document that was
    // still on its way.
    EXPECT_TRUE(manager.Received().empty());
    EXPECT_FALSE(owner.Has("startUpdates"));
}

// The derived fixture gives this test a suite of its own, so it runs with these two roads and not
// with those of the session test. Both need TLS, because plain TCP shows no certificate.
INSTANTIATE_TEST_SUITE_P(Certificates, CsEmcpRefusedCertificateTest,
                         ::testing::Values(Road{"UntrustedChain", true, false, false, 0},
                                           Road{"OtherHost", true, false, false, 0}),
                         [](const ::testing::TestParamInfo<Road>& info) { return Text(info.param); });

// Counts lines, not occurrences: a line that holds the text twice counts once. The lock is needed
// because other threads may add lines while the test counts.
size_t CountLines(proxytest::LogCapture& log, const std::string& needle)
{
    std::lock_guard<std::mutex> hold(log.m);
    return (size_t)std::count_if(log.lines.begin(), log.lines.end(),
                                 [&](const std::string& line)
                                 { return line.find(needle) != std::string::npos; });
}

/* The manager's certificate is checked on the first message of a connection against the host the
   endpoint was given; the TLS link has already refused an unknown authority, so what is left to
   see is the check done once, a host that stops matching, and a connection without a certificate. */
class CsEmcpVerifyQmTest : public CsEmcpE2eTest
{
};

// Calls ZelCsEmcpClientVerifyQm directly on the live connection and changes the client's own
// fields between the calls. The number of "verified" lines in the log shows whether the
// certificate was looked at again.
TEST_P(CsEmcpVerifyQmTest, OncePerConnectionAgainstTheGivenHost)
{
    ASSERT_TRUE(e2e::MakeCertificateAuthority(dir));
    ASSERT_TRUE(e2e::MakeSignedCertificate(dir, "manager", "IP:127.0.0.1"));
    ASSERT_TRUE(manager.Start(dir, "manager"));
    ASSERT_NO_FATAL_FAILURE(StartClient(GetParam()));
    // By the time startAlert arrives, several messages have passed over the connection, so a count
    // of 1 below shows that they shared one check.
    ASSERT_TRUE(Eventually([&] { return owner.Has("startAlert"); })) << e2e::ReadFile(dir + "/manager.log");
    const std::string verified = "VerifyQm - QuiloManager certificate verified.";
    EXPECT_EQ(CountLines(*log, verified), 1u);

    ZelCsEmcpClient* emcp = &client.emcpClient;
    ZelCsContactMgrContact* contact = emcp->qmContact;
    ASSERT_NE(contact, nullptr);
    // The reference is taken under the contact's lock, so that the connection cannot be exchanged
    // or dropped between reading the pointer and counting the reference. It is given back with
    // ZelCsConnMgrConnRelease below.
    ZelMutexLock(&contact->lock);
    ZelCsConnMgrConn* live = ZelCsConnMgrConnAddRef(contact->connection);
    ZelMutexUnlock(&contact->lock);
    ASSERT_NE(live, nullptr);

    /* Verified already: no second look at the certificate. */
    EXPECT_TRUE(ZelCsEmcpClientVerifyQm(emcp, live));
    EXPECT_EQ(CountLines(*log, verified), 1u);

    /* The same connection seen as new, with the endpoint told of another host. */
    ZelMutexLock(&emcp->lock);
    ZelString kept;
    ZelStringConstructCopy(&kept, &emcp->qmHostName);
    ZelStringAssignCStr(&emcp->qmHostName, "other.example");
    // Any id other than the live one makes the connection look unchecked. If live->id is 7, the
    // client now remembers 8, and the next call has to check the certificate again, this time
    // against other.example.
    emcp->verifiedConnectionId = live->id + 1;
    ZelMutexUnlock(&emcp->lock);
    EXPECT_FALSE(ZelCsEmcpClientVerifyQm(emcp, live));
    EXPECT_GE(CountLines(*log, "host name did not verify against certificate"), 1u);
    ZelMutexLock(&emcp->lock);
    // Just the host name is put back. The remembered connection id is left alone, and the call
    // after this is expected to check the certificate again and to log a further "verified" line.
    ZelStringAssign(&emcp->qmHostName, &kept);
    ZelMutexUnlock(&emcp->lock);
    ZelStringDestruct(&kept);
    EXPECT_TRUE(ZelCsEmcpClientVerifyQm(emcp, live));
    EXPECT_GE(CountLines(*log, verified), 2u);
    ZelCsConnMgrConnRelease(live);

    /* A secure connection that never opened has no certificate to show. */
    ZelCsConnMgrCallbacks quiet = {[](ZelCsConnMgrConn*, void*) {}, [](ZelCsConnMgrConn*, void*) {},
                                   [](ZelCsConnMgrConn*, void*, const uint8_t*, uint32_t) {}};
    // The connection is created but not started, so no handshake has taken place and there is no
    // certificate to read. Its callbacks do nothing.
    ZelCsConnMgrConn* unopened =
        ZelCsConnMgrConnCreate(9999, ZelTimerLoopGetTimerManager(&client.timerLoop), 1, 1, NULL, NULL, &quiet,
                               ZelMallocAllocatorGetDefault());
    ASSERT_NE(unopened, nullptr);
    EXPECT_FALSE(ZelCsEmcpClientVerifyQm(emcp, unopened));
    EXPECT_EQ(CountLines(*log, "QuiloManager provided no certificate"), 1u);
    // Taken down first and released afterwards, so the test's reference still holds the object
    // during the delete.
    ZelCsConnMgrConnDelete(unopened);
    ZelCsConnMgrConnRelease(unopened);
}

INSTANTIATE_TEST_SUITE_P(Manager, CsEmcpVerifyQmTest, ::testing::Values(Road{"Tls", true, false, false, 0}),
                         [](const ::testing::TestParamInfo<Road>& info) { return Text(info.param); });

} // namespace QUILO_UNITY_ID
} // namespace
