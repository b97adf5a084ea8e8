/* Every way a connect can fail before a session exists, through the public connector against real
   peers: each ends in the failure callback with the reason its login result maps to, and then the
   disconnected callback, or in a refused connect; none in a crash. The connector always dials port
   443, so the cases run in a network namespace of their own, where that port is the test's. */
#include "Zel/Os/ZelBase64.h"
#include "api/QuiloClient.h"
#include "api/QuiloConnector.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A tenant token whose user id is the second field. */
std::string Token(const std::string& userId)
{
    const std::string bytes = std::string("provision") + '\0' + userId + '\0' + "secret-signature" + '\0';
    std::string out(ZelBase64EncodedLength(bytes.size()) + 1, '\0');
    out.resize(ZelBase64Encode(bytes.data(), bytes.size(), out.data(), ZEL_FALSE));
    return out;
}

struct Heard
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> said;

    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> hold(m);
        said.push_back(what);
        cv.notify_all();
    }
};
Heard* gHeard = nullptr;

void OnSuccess(QuiloConnector*)
{
    gHeard->Add("success");
}
void OnFailure(QuiloConnector*, QuiloConnectorFailReason reason)
{
    gHeard->Add("failure " + std::to_string(reason));
}
void OnDisconnected(QuiloConnector*, QuiloConnectorDisconnectReason reason)
{
    gHeard->Add("disconnected " + std::to_string(reason));
}

enum class Peer
{
    None,
    UntrustedTls,  /* TLS with a certificate of an authority the connector does not trust */
    RefusingHttps, /* TLS the connector trusts, then 403 to every request, the upgrade included */
    RefusingProxy, /* the proxy of https_proxy, refusing CONNECT to port 443 */
    AbsentProxy    /* https_proxy names a port where nothing listens */
};

struct Refusal
{
    const char* what;
    const char* host;
    Peer peer;
    const char* userId;
    bool connects; /* QuiloConnectorConnect's result */
    std::vector<std::string> heard;
};

/* The reasons: 0 ConnectionFailed, 16 MiscError for the failure; 7 MiscError for the disconnection. */
const std::vector<std::string> kConnectionFailed = {"failure 0", "disconnected 7"};
const char kTenant[] = "ann@tenant";

const Refusal kRefusals[] = {
    /* The login cannot even start: it is reported from inside the connect, which then says false. */
    {"a host name that does not resolve", "nohost.invalid", Peer::None, kTenant, false, {"failure 16"}},
    {"a refused port", "localhost", Peer::None, kTenant, true, kConnectionFailed},
    {"a refused certificate", "localhost", Peer::UntrustedTls, kTenant, true, kConnectionFailed},
    {"a refused WebSocket upgrade", "localhost", Peer::RefusingHttps, kTenant, true, kConnectionFailed},
    {"a proxy that refuses the tunnel", "localhost", Peer::RefusingProxy, kTenant, true, kConnectionFailed},
    {"a proxy that is not there", "localhost", Peer::AbsentProxy, kTenant, true, kConnectionFailed},
    /* Refused before anything starts, with no callback. */
    {"a token without a tenant", "localhost", Peer::None, "ann", false, {}},
};

/* Inside the namespace the ports are the test's own: nothing else can hold them. */
constexpr uint16_t kProxyPort = 3128;

class QuiloConnectorFailureTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        /* Outside the namespace the test only runs itself inside one. */
        if (!InNamespace())
            return;
        signal(SIGPIPE, SIG_IGN);
        dir_ = e2e::MakeTempDir("quilo-connector-failure-");
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(e2e::MakeCertificateAuthority(dir_));
        ASSERT_TRUE(e2e::MakeSignedCertificate(dir_, "server", "DNS:localhost,IP:127.0.0.1"));
        other_ = dir_ + "/other";
        ASSERT_TRUE(std::filesystem::create_directory(other_));
        ASSERT_TRUE(e2e::MakeCertificateAuthority(other_));
        ASSERT_TRUE(e2e::MakeSignedCertificate(other_, "server", "DNS:localhost,IP:127.0.0.1"));
        ASSERT_TRUE(e2e::WriteFile(dir_ + "/tinyproxy.conf",
                                   "Port " + std::to_string(kProxyPort) +
                                       "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
                                       "Allow 127.0.0.1\nConnectPort 563\nLogLevel Info\n"));
        authorities_ = e2e::ReadFile(dir_ + "/ca.crt");
        ASSERT_FALSE(authorities_.empty());
    }

    void TearDown() override
    {
        if (!HasFailure())
            e2e::RemoveTempDir(dir_);
    }

    static bool InNamespace() { return getenv("QUILO_CONNECTOR_FAILURE_IN_NETNS") != nullptr; }

    /* The case's peer, listening once this returns true. */
    bool StartPeer(Peer peer, e2e::Process* process)
    {
        const std::string& d = peer == Peer::UntrustedTls ? other_ : dir_;
        uint16_t port = 443;
        bool started = true;
        switch (peer)
        {
        case Peer::None:
        case Peer::AbsentProxy:
            return true;
        case Peer::UntrustedTls:
            started = process->Start({"openssl", "s_server", "-quiet", "-accept", "443", "-cert",
                                      d + "/server.crt", "-key", d + "/server.key"},
                                     "/dev/null", d + "/peer.out", d + "/peer.err");
            break;
        case Peer::RefusingHttps:
            started = process->Start(
                {"python3", QUILO_REFUSING_HTTPS_SERVER, d + "/server.crt", d + "/server.key", "443"},
                "/dev/null", d + "/peer.out", d + "/peer.err");
            break;
        case Peer::RefusingProxy:
            port = kProxyPort;
            started = process->Start({"tinyproxy", "-d", "-c", d + "/tinyproxy.conf"}, "/dev/null",
                                     d + "/peer.out", d + "/peer.err");
            break;
        }
        return started && process->WaitUntil([&] { return e2e::PortListening(port); }, 30);
    }

    std::string dir_, other_, authorities_;
};

TEST_F(QuiloConnectorFailureTest, EveryRefusalBeforeASessionIsAReportedFailure)
{
    if (!InNamespace())
    {
        if (e2e::RunCommand("unshare -rn true") != 0)
            GTEST_SKIP() << "unshare -rn is refused here";
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const int status = system(("QUILO_CONNECTOR_FAILURE_IN_NETNS=1 unshare -rn '" + self +
                                   "' --gtest_brief=1 --gtest_filter=QuiloConnectorFailureTest.*")
                                      .c_str());
        EXPECT_EQ(status, 0);
        return;
    }
    ASSERT_EQ(system("ip link set lo up"), 0);
    for (const Refusal& refusal : kRefusals)
    {
        SCOPED_TRACE(refusal.what);
        e2e::Process peer;
        ASSERT_TRUE(StartPeer(refusal.peer, &peer)) << e2e::ReadFile(dir_ + "/peer.err");
        const bool proxied = refusal.peer == Peer::RefusingProxy || refusal.peer == Peer::AbsentProxy;
        if (proxied)
            setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(kProxyPort)).c_str(), 1);
        Heard heard;
        gHeard = &heard;
        const int32_t starts = QuiloClientGetStartCount();
        QuiloConnector connector{};
        ASSERT_NE(QuiloConnectorConstruct(&connector, nullptr, QUILO_CONNECTORVIEWSTYLE_Default, 4, nullptr,
                                          nullptr, nullptr),
                  nullptr);
        QuiloConnectorSetCertificateAuthorityList(&connector, authorities_.c_str());
        const bool connected =
            QuiloConnectorConnect(&connector, refusal.host, Token(refusal.userId).c_str(), "Ann", "room",
                                  OnSuccess, OnFailure, OnDisconnected) != ZEL_FALSE;
        EXPECT_EQ(connected, refusal.connects);
        /* The login's own timer ends one that hears nothing after 30 s: the wait outlasts it. */
        if (connected)
            EXPECT_TRUE(e2e::WaitFor(
                heard.m, heard.cv, [&] { return heard.said.size() >= refusal.heard.size(); }, 90));
        EXPECT_TRUE(
            e2e::PollUntil([&] { return QuiloConnectorGetState(&connector) == QUILO_CONNECTORSTATE_Ready; }));
        QuiloConnectorDestruct(&connector);
        QuiloConnectorAwaitReleases_();
        if (proxied)
            unsetenv("https_proxy");
        peer.Stop();
        EXPECT_EQ(QuiloClientGetStartCount(), starts);
        std::lock_guard<std::mutex> hold(heard.m);
        EXPECT_EQ(heard.said, refusal.heard);
        gHeard = nullptr;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
