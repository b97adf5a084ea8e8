/*
 * Drives the TLS transport end to end, mostly over an in-memory pipe and at the end over real TCP.
 * A test starts a server and a client socket on one ZelCsTlsTransport, calls Connect, and then
 * pumps the pipe, which delivers queued events and so moves handshakes, data and closes along.
 * What the two users were told is collected in serverUser and clientUser and compared afterwards.
 * Some tests reach into the OpenSSL objects, the accept list or the queued pipe events to set up
 * states that ordinary calls would not produce.
 */
#include "TlsTestSupport.h"

#include "Zel/Os/ZelTimer.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "transport/ZelSha1.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsTlsCert.h"
#include "web/ZelCsTlsConnection.h"

#include "tests/support/AwaitWaiter.h"
#include "tests/support/TlsClientStack.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tlstest;

namespace
{
namespace QUILO_UNITY_ID
{

// Client and server share one TLS transport on top of one pipe. Nothing arrives until a test calls
// pipe.Pump(), so whatever is done between Connect() and the pump happens before the handshake.
class ZelCsTlsTransportTest : public ::testing::Test
{
protected:
    PipeTransport pipe;
    ZelTimerManager timers;
    ZelCsTlsTransport tls;
    CertificateFiles files;
    Recorder serverUser, clientUser;
    // Both sockets belong to the fixture once set. A test that destroys one itself has to put the
    // pointer back to nullptr, or TearDown destroys it a second time.
    ZelTransportSocket* server = nullptr;
    ZelTransportSocket* client = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(ZelCsTlsInitialize());
        ASSERT_NE(ZelTimerManagerConstruct(&timers, 4, 1, ZelAllocatorGetDefault()), nullptr);
        // With NULL for the name the transport registers as "TLS", which NamesAndAddressSettings
        // checks and which pre-shared keys depend on.
        ASSERT_NE(ZelCsTlsTransportConstruct(&tls, NULL, &pipe.head, &timers, ZelAllocatorGetDefault()), nullptr);
        files.MakeCa("ca");
        files.MakeCa("otherca");
        files.MakeLeaf("good", "ca", "server", "DNS:server.test,IP:127.0.0.1");
        files.MakeLeaf("expired", "ca", "server", "DNS:server.test", -30, -1);
        // Signed by the trusted CA but for another host, so it separates a name mismatch from a
        // chain that cannot be verified.
        files.MakeLeaf("wronghost", "ca", "elsewhere", "DNS:elsewhere.test");
        files.MakeLeaf("selfsigned", "", "server", "DNS:server.test");
        files.MakeLeaf("foreign", "otherca", "server", "DNS:server.test");
    }

    void TearDown() override
    {
        // The order is the reverse of SetUp: sockets go before the transport that made them, the
        // transport before the timer manager it was given, and the library last.
        if (client != nullptr)
            ZelTransportDestroySocket(&tls.base, client);
        if (server != nullptr)
            ZelTransportDestroySocket(&tls.base, server);
        ZelCsTlsTransportDestruct(&tls);
        ZelTimerManagerDestruct(&timers);
        ZelCsTlsUninitialize();
    }

    // The address is returned to the caller, who has to destruct it. A failed parse is reported
    // through EXPECT, because ASSERT cannot be used in a function that returns a value.
    ZelTransportAddress Address(const char* text)
    {
        ZelTransportAddress a;
        EXPECT_NE(ZelTransportAddressConstructFromString(&a, &tls.base, text, strlen(text)), nullptr);
        return a;
    }

    /* A client that trusts the test CA and speaks TLS 1.2 at most: renegotiation exists up to 1.2. */
    void StartTls12Client()
    {
        ZelTransportAddress local = Address("127.0.0.1:0");
        ZelString ca = MakeString(files.Path("ca.crt").c_str());
        ASSERT_TRUE(
            ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
        // Applied to the address before the socket is created, since the socket takes its settings
        // from the address it is given.
        ZelCsTlsTransportAddressSetTls12Only(&local, ZEL_TRUE);
        client = ZelTransportCreateSocket(&tls.base, &local, NULL);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(ZelTransportSocketStart(client, &clientUser.head, NULL));
        // The socket goes on working after the strings and the address are released, so they are
        // needed only up to this point.
        ZelStringDestruct(&ca);
        ZelTransportAddressDestruct(&local);
    }

    // Starts a server with the named certificate and its key. The pipe brings clients here
    // whatever host they name, which the host mismatch tests rely on: a connect to other.test:443
    // still reaches this server.
    void StartServer(const std::string& certificate, const char* port = "127.0.0.1:443")
    {
        ZelTransportAddress local = Address(port);
        ZelString cert = MakeString(files.Path(certificate + ".crt").c_str());
        // The key file shares its base name with the certificate: "good" loads good.crt and
        // good.key.
        ZelString key = MakeString(files.Path(certificate + ".key").c_str());
        ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, &cert, &key, NULL, NULL, NULL, ZEL_FALSE, ZEL_FALSE));
        ZelStatusCode status = -1;
        server = ZelTransportCreateSocket(&tls.base, &local, &status);
        ASSERT_NE(server, nullptr) << std::hex << status;
        ASSERT_TRUE(ZelTransportSocketStart(server, &serverUser.head, &status));
        ZelStringDestruct(&cert);
        ZelStringDestruct(&key);
        ZelTransportAddressDestruct(&local);
    }

    /* A client that trusts "ca" unless told otherwise. */
    void StartClient(const char* caName = "ca")
    {
        ZelTransportAddress local = Address("127.0.0.1:0");
        ZelString ca = MakeString(files.Path(std::string(caName) + ".crt").c_str());
        // No certificate or key is given, only the CA file, so the client judges the server
        // without presenting itself.
        ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
        ZelStatusCode status = -1;
        client = ZelTransportCreateSocket(&tls.base, &local, &status);
        ASSERT_NE(client, nullptr) << std::hex << status;
        ASSERT_TRUE(ZelTransportSocketStart(client, &clientUser.head, &status));
        ZelStringDestruct(&ca);
        ZelTransportAddressDestruct(&local);
    }

    /* Both ends on a pre-shared key alone; the client names the identity and may pin its suites. */
    void StartPskPair(const ZelString* psk, const ZelString* serverIdentity, const ZelString* clientIdentity,
                      const ZelString* clientSuites = NULL)
    {
        ZelTransportAddress local = Address("127.0.0.1:443");
        // Both ends get the same key. Only the identities can differ, so a failed handshake with
        // unequal identities is due to the identity and not to the key.
        ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&local, psk, serverIdentity, NULL));
        server = ZelTransportCreateSocket(&tls.base, &local, NULL);
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(ZelTransportSocketStart(server, &serverUser.head, NULL));
        ZelTransportAddressDestruct(&local);
        // The variable is reused for the client: the server's address was destructed just above,
        // so the new value overwrites nothing that is still owned.
        local = Address("127.0.0.1:0");
        ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&local, psk, clientIdentity, NULL));
        // Only the client is pinned. The server keeps its own list, and the suite in use has to be
        // one that both accept.
        if (clientSuites != NULL)
            ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsCipherList(&local, clientSuites));
        client = ZelTransportCreateSocket(&tls.base, &local, NULL);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(ZelTransportSocketStart(client, &clientUser.head, NULL));
        ZelTransportAddressDestruct(&local);
    }

    // Returns while the connection is still in the CONNECTING state. The outcome arrives in
    // clientUser.connectResults once the pipe is pumped. The caller destroys the connection
    // through the client socket, also when the connect fails.
    ZelTransportConnection* Connect(const char* remoteText = "server.test:443")
    {
        ZelTransportAddress remote = Address(remoteText);
        int32_t state = -1;
        ZelStatusCode status = -1;
        ZelTransportConnection* c = ZelTransportSocketCreateConnection(client, &remote, this, &state, &status);
        EXPECT_NE(c, nullptr) << std::hex << status;
        EXPECT_EQ(state, ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING);
        ZelTransportAddressDestruct(&remote);
        return c;
    }
};

// Makes n reproducible bytes from a linear congruential generator, so a different seed gives
// different data in each direction. The bytes may include zeros, so they have to be handled with
// their length.
std::string Pattern(size_t n, uint32_t seed)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after a short
        // period. Seed 1 becomes 0x41C67EA6, which gives 0xC6 as the first byte.
        s[i] = (char)(seed >> 16);
    }
    return s;
}

// Used to compare transfers of megabytes, so that a mismatch prints 20 bytes instead of the whole
// text. The size is narrowed to 32 bits, so the input has to stay below 4 GiB.
std::string Sha1(const std::string& s)
{
    uint8_t digest[ZEL_SHA1_DIGEST_SIZE];
    ZelSha1Digest(s.data(), (uint32_t)s.size(), digest);
    return std::string((const char*)digest, sizeof digest);
}

TEST_F(ZelCsTlsTransportTest, NamesAndAddressSettings)
{
    EXPECT_STREQ(ZelTransportGetAddressType(&tls.base), "TLS");
    // The plug-in name joins the TLS layer's name with that of the transport beneath it.
    EXPECT_STREQ(ZelTransportGetPlugInName(&tls.base), "ZelCsTls/Pipe");
    EXPECT_TRUE(ZelTransportIsStream(&tls.base));
    EXPECT_FALSE(ZelTransportIsDatagram(&tls.base));

    /* The host part of the text becomes the name to check, and the check stays on. */
    struct Case
    {
        const char* text;
        const char* host;
    } cases[] = {{"server.test:443", "server.test"},
                 {"[::1]:443", "[::1]"},
                 {"127.0.0.1:5061", "127.0.0.1"},
                 {"[fe80::1%2]:80", "[fe80::1%2]"}};
    for (const Case& c : cases)
    {
        ZelTransportAddress a = Address(c.text);
        ZelCsTlsTransportAddressData* data = ZelCsTlsTransportAddressGetData(&a);
        ASSERT_NE(data, nullptr) << c.text;
        // Brackets and an IPv6 zone stay part of the stored host name; only the port is cut off.
        // "[fe80::1%2]:80" leaves "[fe80::1%2]".
        EXPECT_STREQ(data->remoteHostName.data, c.host);
        EXPECT_EQ(data->verifyHostName, 1);
        EXPECT_EQ(data->verifyServerCertificate, 1);
        ZelTransportAddressDestruct(&a);
    }

    ZelTransportAddress a = Address("server.test:443");
    // These files do not exist. Setting them on an address only records the names; loading happens
    // when a socket is created, as the status test below shows.
    ZelString cert = MakeString("c.pem"), key = MakeString("k.pem"), ca = MakeString("ca.pem");
    ZelString password = MakeString("secret");
    /* A certificate needs its key; a key without a certificate is dropped. */
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsInfo(&a, &cert, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
    EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&a, NULL, &key, &password, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
    // The key and its password were both passed in the call above, and both are left empty because
    // no certificate came with them.
    EXPECT_EQ(ZelCsTlsTransportAddressGetData(&a)->privateKey.size, 0u);
    EXPECT_EQ(ZelCsTlsTransportAddressGetData(&a)->privateKeyPassword.size, 0u);
    /* Demanding client certificates needs a CA file to judge them by. */
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsInfo(&a, &cert, &key, NULL, NULL, &ca, ZEL_TRUE, ZEL_FALSE));
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&a, &cert, &key, &password, &ca, NULL, ZEL_FALSE, ZEL_TRUE));

    // The key is given in base64: 12 characters without padding carry 9 bytes, which is the size
    // checked on the copy below. The asterisk in bad is outside the base64 alphabet, so that text
    // is refused as a whole.
    ZelString psk = MakeString("c2VjcmV0a2V5"), bad = MakeString("c2V*"), empty = MakeString(""),
              identity = MakeString("id");
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&a, &bad, &identity, NULL));
    // An empty key is not an error: the call succeeds and leaves the address without a pre-shared
    // key.
    EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&a, &empty, &identity, NULL));
    EXPECT_EQ(ZelCsTlsTransportAddressGetData(&a)->preSharedKey.size, 0u);
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&a, &psk, &identity, NULL));
    EXPECT_EQ(std::string((const char*)ZelCsTlsTransportAddressGetData(&a)->preSharedKey.data,
                          ZelCsTlsTransportAddressGetData(&a)->preSharedKey.size),
              "secretkey");

    /* A copy carries every setting and owns its own key bytes. */
    ZelTransportAddress copy;
    ASSERT_NE(ZelTransportAddressConstructCopy(&copy, &a), nullptr);
    ZelCsTlsTransportAddressData* c = ZelCsTlsTransportAddressGetData(&copy);
    // The certificate settings made before the pre-shared key are still there, so setting the key
    // does not replace them.
    EXPECT_STREQ(c->certificate.data, "c.pem");
    EXPECT_STREQ(c->privateKeyPassword.data, "secret");
    EXPECT_STREQ(c->remoteHostName.data, "server.test");
    EXPECT_STREQ(c->pskIdentity.data, "id");
    // Different pointers with equal sizes show a deep copy. With shared bytes, destructing the
    // copy would leave the original pointing at released memory.
    EXPECT_NE(c->preSharedKey.data, ZelCsTlsTransportAddressGetData(&a)->preSharedKey.data);
    EXPECT_EQ(c->preSharedKey.size, 9u);
    ZelTransportAddressDestruct(&copy);

    /* Only a transport registered as "TLS" takes pre-shared keys. */
    ZelCsTlsTransport other;
    // Differs from the fixture's transport in its registered name, and it has no timer manager,
    // which is enough for working with addresses alone.
    ASSERT_NE(ZelCsTlsTransportConstruct(&other, "TLS2", &pipe.head, NULL, ZelAllocatorGetDefault()), nullptr);
    ZelTransportAddress b;
    ASSERT_NE(ZelTransportAddressConstructFromString(&b, &other.base, "x:1", 3), nullptr);
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&b, &psk, &identity, NULL));
    // The refusal above concerns pre-shared keys only; a cipher list is still accepted here. The
    // text is merely stored: it is not a list of suites, yet the call succeeds.
    EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsCipherList(&b, &psk));
    ZelTransportAddressDestruct(&b);
    ZelCsTlsTransportDestruct(&other);

    for (ZelString* s : {&cert, &key, &ca, &password, &psk, &bad, &empty, &identity})
        ZelStringDestruct(s);
    ZelTransportAddressDestruct(&a);
}

TEST_F(ZelCsTlsTransportTest, PasswordCallbackReportsOnlyWhatItCopied)
{
    ZelString password = MakeString("0123456789");
    char buffer[8];
    // One byte of the 8 is kept for the terminator, so 7 characters are copied and 7 is returned.
    // Returning the full 10 would make OpenSSL read past what was written.
    EXPECT_EQ(ZelCsTlsTransportOpenSslPasswordCallback(buffer, sizeof buffer, 0, &password), 7);
    EXPECT_STREQ(buffer, "0123456");
    char large[64];
    EXPECT_EQ(ZelCsTlsTransportOpenSslPasswordCallback(large, sizeof large, 0, &password), 10);
    // Without a password, or without room for one, the answer is 0 characters.
    EXPECT_EQ(ZelCsTlsTransportOpenSslPasswordCallback(large, sizeof large, 0, NULL), 0);
    EXPECT_EQ(ZelCsTlsTransportOpenSslPasswordCallback(large, 0, 0, &password), 0);
    ZelStringDestruct(&password);
}

// Each row breaks one file, and the status has to name the kind of file that could not be used.
// All of them fail in socket creation, after the address has accepted the settings.
TEST_F(ZelCsTlsTransportTest, SocketSettingsThatCannotLoadFailWithTheirStatus)
{
    struct Case
    {
        const char* certificate;
        const char* key;
        const char* caFile;
        ZelStatusCode status;
    } cases[] = {
        {"missing.crt", "good.key", NULL, ZEL_CS_TLS_STATUS_CERTIFICATE_LOAD_FAILED},
        {"good.crt", "missing.key", NULL, ZEL_CS_TLS_STATUS_PRIVATE_KEY_LOAD_FAILED},
        {"good.crt", "expired.key", NULL, ZEL_CS_TLS_STATUS_PRIVATE_KEY_LOAD_FAILED},
        {NULL, NULL, "missing.crt", ZEL_CS_TLS_STATUS_CA_LOAD_FAILED},
    };
    for (const Case& c : cases)
    {
        ZelTransportAddress local = Address("127.0.0.1:444");
        // A row without a file passes an empty string, which counts as not set: the last row has
        // no certificate and reaches the CA file.
        ZelString cert = MakeString(c.certificate ? files.Path(c.certificate).c_str() : "");
        ZelString key = MakeString(c.key ? files.Path(c.key).c_str() : "");
        ZelString ca = MakeString(c.caFile ? files.Path(c.caFile).c_str() : "");
        ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, &cert, &key, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
        // Starts as 0, the success value, so a failure that forgets to write its status is caught
        // by the comparison.
        ZelStatusCode status = 0;
        EXPECT_EQ(ZelTransportCreateSocket(&tls.base, &local, &status), nullptr);
        EXPECT_EQ(status, c.status) << c.certificate << " " << c.key;
        for (ZelString* s : {&cert, &key, &ca})
            ZelStringDestruct(s);
        ZelTransportAddressDestruct(&local);
    }
    /* An address of another transport is refused. */
    ZelTransportAddress plain;
    ZelTransportAddressConstruct(&plain, &pipe.head);
    ZelStatusCode status = 0;
    // Calls the TLS function directly instead of the general ZelTransportCreateSocket, so the
    // refusal tested is the one made by the TLS transport itself.
    EXPECT_EQ(ZelCsTlsTransportCreateSocket(&tls.base, &plain, &status), nullptr);
    EXPECT_EQ(status, ZEL_CS_TLS_STATUS_WRONG_TRANSPORT);
    ZelTransportAddressDestruct(&plain);
}

TEST_F(ZelCsTlsTransportTest, DataFlowsBothWaysAndEarlySendsKeepTheirPlace)
{
    StartServer("good");
    StartClient();
    pipe.chunk = 1000; /* records arrive split across deliveries */
    ZelTransportConnection* c = Connect();
    // Sent before anything was pumped, so there is no session to encrypt it with yet. The bytes
    // have to wait and then go out ahead of "late".
    ASSERT_TRUE(ZelTransportConnectionSend(c, "early ", 6));
    ASSERT_TRUE(pipe.Pump());
    ASSERT_EQ(clientUser.connectResults.size(), 1u);
    EXPECT_TRUE(clientUser.connectResults[0].first);
    ASSERT_EQ(serverUser.accepted.size(), 1u);
    ZelTransportConnection* s = serverUser.accepted[0];
    ASSERT_TRUE(ZelTransportConnectionSend(c, "late", 4));

    std::string up = Pattern(3 << 20, 1), down = Pattern((2 << 20) + 12345, 2);
    // Pieces of 70000 bytes are larger than a TLS record, which holds at most 16384 bytes of
    // plaintext, so each has to be split. The 3145728 bytes take 45 sends, the last of 65728
    // bytes.
    for (size_t at = 0; at < up.size(); at += 70000)
        ASSERT_TRUE(ZelTransportConnectionSend(c, up.data() + at, std::min<size_t>(70000, up.size() - at)));
    // The two pieces, one very short and one of megabytes, have to arrive as one stream without a
    // gap at the join.
    ZelTransportBuffer pieces[] = {{down.data(), 5}, {down.data() + 5, down.size() - 5}};
    // Queued before the pump, so large transfers are under way in both directions at the same
    // time.
    ASSERT_TRUE(ZelTransportConnectionSendMsg(s, pieces, 2));
    ASSERT_TRUE(pipe.Pump());
    std::string got = serverUser.received[s];
    // The first 10 bytes are both small messages in sending order; the pattern begins right behind
    // them.
    ASSERT_EQ(got.substr(0, 10), "early late");
    EXPECT_EQ(Sha1(got.substr(10)), Sha1(up));
    EXPECT_EQ(Sha1(clientUser.received[c]), Sha1(down));

    uint8_t secure = 0;
    EXPECT_TRUE(ZelTransportConnectionGetSecure(c, &secure));
    EXPECT_EQ(secure, 1);
    // The caller gets its own reference to the certificate and has to free it.
    X509* peer = ZelCsTlsTransportConnectionGetPeerCertificate(c, NULL);
    EXPECT_NE(peer, nullptr);
    ZelCsTlsCertFree(peer);
    ZelTransportSocketDestroyConnection(client, c);
    // The pump carries the close to the server, which is told exactly once. The server's end stays
    // allocated until its user destroys it, and only then is the pipe empty.
    ASSERT_TRUE(pipe.Pump());
    EXPECT_EQ(serverUser.closedStatuses.size(), 1u);
    ZelTransportSocketDestroyConnection(server, s);
    EXPECT_EQ(pipe.LiveConnections(), 0u);
}

/* An accepted session agrees its key on P-384 alone: a client without that curve cannot connect,
   and one that would rather use another gets P-384. */
TEST_F(ZelCsTlsTransportTest, AcceptedSessionsAgreeTheirKeyOnP384Alone)
{
    const struct
    {
        // The list is in order of preference. In the second row X25519 comes first, so a server
        // that accepted the client's favourite would fail the check on the negotiated group.
        const char* clientGroups;
        bool connects;
    } cases[] = {{"X25519", false}, {"X25519:P-256:P-384", true}};
    StartServer("good");
    StartClient();
    for (const auto& k : cases)
    {
        // A connection copies the groups from the context when its SSL object is created, so the
        // list has to be set before each Connect(). The cast relies on the TLS socket beginning
        // with its base socket.
        ASSERT_EQ(SSL_CTX_set1_groups_list(reinterpret_cast<ZelCsTlsTransportSocket*>(client)->sslContext,
                                           k.clientGroups),
                  1);
        clientUser.connectResults.clear();
        ZelTransportConnection* c = Connect();
        ASSERT_TRUE(pipe.Pump());
        ASSERT_EQ(clientUser.connectResults.size(), 1u) << k.clientGroups;
        EXPECT_EQ(clientUser.connectResults[0].first, k.connects) << k.clientGroups;
        if (k.connects)
        {
            // accepted is emptied at the end of each round, so the size is 1 here and not a
            // running total.
            ASSERT_EQ(serverUser.accepted.size(), 1u);
            EXPECT_EQ(SSL_get_negotiated_group(reinterpret_cast<ZelCsTlsTransportConnection*>(serverUser.accepted[0])->ssl),
                      NID_secp384r1);
        }
        // The client goes first and the pump tells the server, then the server's end is destroyed.
        // In the failing row the server accepted nothing and the loop has nothing to do.
        ZelTransportSocketDestroyConnection(client, c);
        ASSERT_TRUE(pipe.Pump());
        for (ZelTransportConnection* s : serverUser.accepted)
            ZelTransportSocketDestroyConnection(server, s);
        serverUser.accepted.clear();
    }
}

TEST_F(ZelCsTlsTransportTest, BadServersFailTheConnectWithTheirStatus)
{
    // Two kinds of failure are kept apart. A chain that does not lead to the trusted CA, or a
    // certificate out of date, fails the handshake itself. A good chain for another host gives the
    // name mismatch.
    struct Case
    {
        const char* certificate;
        const char* remote;
        ZelStatusCode status;
    } cases[] = {
        {"expired", "server.test:443", ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED},
        {"selfsigned", "server.test:443", ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED},
        {"foreign", "server.test:443", ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED},
        {"wronghost", "server.test:443", ZEL_CS_TLS_STATUS_HOST_NAME_MISMATCH},
        {"good", "other.test:443", ZEL_CS_TLS_STATUS_HOST_NAME_MISMATCH},
        {"good", "127.0.0.2:443", ZEL_CS_TLS_STATUS_HOST_NAME_MISMATCH},
        {"good", "127.0.0.1:443", 0},
    };
    // One client serves all rows, while the server is replaced in each so that it can show another
    // certificate.
    StartClient();
    for (const Case& c : cases)
    {
        StartServer(c.certificate);
        clientUser.connectResults.clear();
        ZelTransportConnection* connection = Connect(c.remote);
        ASSERT_TRUE(pipe.Pump());
        ASSERT_EQ(clientUser.connectResults.size(), 1u) << c.certificate;
        EXPECT_EQ(clientUser.connectResults[0].first, c.status == 0) << c.certificate << " " << c.remote;
        // The status reaches the user along with the result, and 0 goes only with success. The
        // last row connects by address, which the IP entry in the "good" certificate covers.
        EXPECT_EQ(clientUser.connectResults[0].second, c.status) << c.certificate << " " << c.remote;
        ZelTransportSocketDestroyConnection(client, connection);
        ASSERT_TRUE(pipe.Pump());
        for (ZelTransportConnection* s : serverUser.accepted)
            ZelTransportSocketDestroyConnection(server, s);
        serverUser.accepted.clear();
        // The server is destroyed and its pointer cleared, so the next StartServer can use the
        // same address and TearDown does not destroy it again after the last row.
        ZelTransportDestroySocket(&tls.base, server);
        server = nullptr;
    }
}

/* The host name of a ClientHello's server_name extension; "" when it has none. */
std::string ServerNameOf_(const std::string& hello)
{
    // A read past the end gives 0, so a shortened hello makes the walk stop or find nothing
    // instead of reading outside the string.
    const auto byte = [&](size_t at) { return at < hello.size() ? uint8_t(hello[at]) : 0u; };
    const auto u16 = [&](size_t at) { return size_t(byte(at)) << 8 | byte(at + 1); };
    // This is 43, the place of the session id length. With a session id of 32 bytes the next step
    // moves to 43 + 1 + 32 = 76, where the length of the cipher suites stands. The record header
    // is counted once, so the hello has to lie in one record.
    size_t at = 5 + 4 + 2 + 32; /* record and handshake headers, version, random */
    at += 1 + byte(at);         /* session id */
    at += 2 + u16(at);          /* cipher suites */
    at += 1 + byte(at);         /* compression methods */
    // The end is the smaller of the announced extension length and the real size, so a wrong
    // length cannot carry the loop beyond the data.
    const size_t end = std::min(hello.size(), at + 2 + u16(at));
    // Each extension has two bytes of type and two of length before its body. For "server.test"
    // the body is 2 + 1 + 2 + 11 = 16 bytes, so the next extension begins 20 bytes on.
    for (at += 2; at + 4 <= end; at += 4 + u16(at + 2))
        if (u16(at) == 0) /* list length 2, name type 1, name length 2 */
            return hello.substr(at + 4 + 5, u16(at + 4 + 3));
    return "";
}

/* A host name is sent as the server name; an address literal is not, as strict servers refuse one. */
TEST_F(ZelCsTlsTransportTest, OnlyAHostNameIsSentAsTheServerName)
{
    // Whether the connect succeeds is not checked: the certificate has no entry for ::1, but the
    // hello has been sent by the time the name is judged.
    const struct
    {
        const char* remote;
        const char* serverName;
    } cases[] = {{"server.test:443", "server.test"}, {"127.0.0.1:443", ""}, {"[::1]:443", ""}};
    StartServer("good");
    StartClient();
    pipe.recordSends = true;
    for (const auto& c : cases)
    {
        // Cleared for each row so that sends[0] is the hello of this connection and not a leftover
        // from the one before.
        pipe.sends.clear();
        ZelTransportConnection* connection = Connect(c.remote);
        ASSERT_TRUE(pipe.Pump());
        ASSERT_FALSE(pipe.sends.empty()) << c.remote;
        ASSERT_EQ(0x16, uint8_t(pipe.sends[0][0])) << c.remote; /* the client's first record: its hello */
        EXPECT_EQ(c.serverName, ServerNameOf_(pipe.sends[0])) << c.remote;
        ZelTransportSocketDestroyConnection(client, connection);
        ASSERT_TRUE(pipe.Pump());
        for (ZelTransportConnection* s : serverUser.accepted)
            ZelTransportSocketDestroyConnection(server, s);
        serverUser.accepted.clear();
    }
}

TEST_F(ZelCsTlsTransportTest, PreSharedKeysNeedNoCertificate)
{
    ZelString psk = MakeString("AAECAwQFBgcICQoLDA0ODw=="), identity = MakeString("client-1"),
              wrong = MakeString("client-2");
    // The matching identity runs first and the wrong one second, each with new sockets. The key is
    // the same in both rounds.
    for (bool match : {true, false})
    {
        StartPskPair(&psk, &identity, match ? &identity : &wrong);
        // A failed ASSERT inside the helper only returns from the helper. Without this check the
        // test would go on with a missing socket.
        if (HasFatalFailure())
            return;

        clientUser.connectResults.clear();
        ZelTransportConnection* c = Connect();
        // Sent before the handshake, so in the matching round it also shows that waiting data goes
        // out on a session that has no certificate.
        ASSERT_TRUE(ZelTransportConnectionSend(c, "psk", 3));
        ASSERT_TRUE(pipe.Pump());
        ASSERT_EQ(clientUser.connectResults.size(), 1u);
        EXPECT_EQ(clientUser.connectResults[0].first, match);
        // The server's user hears of a connection only once its handshake is done, so a wrong
        // identity leaves no accepted connection behind.
        EXPECT_EQ(serverUser.accepted.size(), match ? 1u : 0u);
        if (match)
        {
            EXPECT_EQ(serverUser.received[serverUser.accepted[0]], "psk");
        }
        ZelTransportSocketDestroyConnection(client, c);
        for (ZelTransportConnection* s : serverUser.accepted)
            ZelTransportSocketDestroyConnection(server, s);
        serverUser.accepted.clear();
        ASSERT_TRUE(pipe.Pump());
        ZelTransportDestroySocket(&tls.base, client);
        ZelTransportDestroySocket(&tls.base, server);
        // The second round starts a new pair, and TearDown must not find sockets that are already
        // destroyed.
        client = server = nullptr;
    }
    for (ZelString* s : {&psk, &identity, &wrong})
        ZelStringDestruct(s);
}

/* The prime, big-endian in hexadecimal, that every accepted connection offers with generator 5. */
const char kDhPrime4096_[] =
    "ec2bc11918d3eb4c88c140364354f7d4a49d792db9196b4734f20704b39a633cb869537cb962ac45b6a99873c45c7b14"
    "afde3b12cb8a253cf79cec92bb460534db3c17782473ce4e9cba29d04721cc895a1ce80e9cda85ffee7b10f5a7677317"
    "83e662929ac31ae2586ab4257e27199444359e736df3cdc48ea19bd0a8355d9130baaab047ad88e5409ebaff7738f34b"
    "e9832b27f6b09a14e3a899c8db2af893aa8d0e32f884ff8ba84edb0b84cc4704355bfb901edecd048081f2398bc09383"
    "7d25688a12a505ab62ee25ee8074df3c74a07c4fd5e7760af88603f0164c7f913985b485da76e27c2d594e7e8447f31e"
    "6609cf495a70d92df877c640816bf133222db4408f0372020afa94adbf345f025c0e70c44e484460b7a35c608ecafeb3"
    "4e607fef11be9840350194c095ec5bd667f6f5215fc73fea6029a28708e9baeadf7a47503b0a44db72a47d35baa289df"
    "74cbd2af0a63111b471cd9ee15cd01672c44cc06d214d4b81f453a28929fdcb775f38b28570f75f6dfb59a898c14fb31"
    "0061d7f17d0f6c20b1c197596ce806cba5115cb3e45690ba4f798c2755d96a174ef3a3df062c8f99b51b5adfd4f10c9d"
    "6005714e8ae0fc304871d6399205c44d2816fbddaa83cf271c44eb2e973655e6df3b85763b3f6bcfda47614fa8d8d7af"
    "c0d17a805dfde1ceaf3d8876d3429b0dec1274e06375a1eb85ce2b86e4c2ab77";

// Gives a number of the key as lower-case hexadecimal and its length through bits. Despite its
// name it also serves for the generator. When the key is NULL or has no such number, it returns ""
// and leaves bits as it was.
std::string PrimeOf(EVP_PKEY* key, const char* name, int* bits)
{
    // Has to be NULL before the call: OpenSSL then allocates the number, and this function frees
    // it. A pointer to something else would be written into.
    BIGNUM* n = NULL;
    if (key == NULL || EVP_PKEY_get_bn_param(key, name, &n) != 1)
        return "";
    *bits = BN_num_bits(n);
    // The text comes from OpenSSL's allocator in upper case, so it is copied, released with
    // OPENSSL_free and lowered to match the constant above.
    char* hex = BN_bn2hex(n);
    std::string text(hex);
    OPENSSL_free(hex);
    BN_free(n);
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return (char)tolower(c); });
    return text;
}

TEST_F(ZelCsTlsTransportTest, DhParametersAreTheFixedPrimeWithGenerator5)
{
    int bits = 0;
    EXPECT_EQ(PrimeOf(tls.dhParameters, OSSL_PKEY_PARAM_FFC_P, &bits), kDhPrime4096_);
    // 4096 bits are 1024 hexadecimal digits, so the comparison above covers the whole number and
    // this one states its size.
    EXPECT_EQ(bits, 4096);
    // BN_bn2hex writes two digits for a byte, so the generator 5 reads "05".
    EXPECT_EQ(PrimeOf(tls.dhParameters, OSSL_PKEY_PARAM_FFC_G, &bits), "05");
}

// Asks OpenSSL by trying the suite on a throwaway context. The call succeeds when at least one
// suite of the text can be used, so this answers for a single suite only when given a single name.
bool LibraryHasSuite(const char* suite)
{
    SSL_CTX* context = SSL_CTX_new(TLS_method());
    const bool has = context != NULL && SSL_CTX_set_cipher_list(context, suite) == 1;
    SSL_CTX_free(context);
    // A refused list leaves an entry in the thread's error queue, which a later SSL_get_error
    // could take for a failure of its own connection.
    ERR_clear_error();
    return has;
}

/* A finite-field suite agrees its key on those parameters: the server's ephemeral key, as the client
   sees it, carries the prime and generator 5. */
TEST_F(ZelCsTlsTransportTest, DheSuiteHandshakeOffersTheFixedPrime)
{
    if (!LibraryHasSuite("DHE-PSK-AES256-GCM-SHA384"))
        GTEST_SKIP() << "this OpenSSL offers no DHE suite";
    int bits = 0;
    ZelString psk = MakeString("AAECAwQFBgcICQoLDA0ODw=="), identity = MakeString("client-1"),
              suite = MakeString("DHE-PSK-AES256-GCM-SHA384");
    // The suite is pinned on the client alone. That is enough to make the server use its DH
    // parameters, since no other suite of that protocol generation is offered.
    StartPskPair(&psk, &identity, &identity, &suite);
    // Released before the check for failure so that both ways out of the test free them.
    for (ZelString* s : {&psk, &identity, &suite})
        ZelStringDestruct(s);
    if (HasFatalFailure())
        return;

    ZelTransportConnection* c = Connect();
    ASSERT_TRUE(ZelTransportConnectionSend(c, "dhe", 3));
    ASSERT_TRUE(pipe.Pump());
    ASSERT_EQ(clientUser.connectResults.size(), 1u);
    EXPECT_TRUE(clientUser.connectResults[0].first);
    ASSERT_EQ(serverUser.accepted.size(), 1u);
    EXPECT_EQ(serverUser.received[serverUser.accepted[0]], "dhe");
    SSL* ssl = reinterpret_cast<ZelCsTlsTransportConnection*>(c)->ssl;
    // Confirms that the pin took effect. Under a suite with another key exchange the peer's
    // temporary key would have no such prime, and the checks below would fail for a less obvious
    // reason.
    EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)), "DHE-PSK-AES256-GCM-SHA384");
    EVP_PKEY* offered = NULL;
    // Gives the server's ephemeral key as the client received it, so the prime is checked as it
    // was sent and not as configured. The caller has to free the key.
    ASSERT_EQ(SSL_get_peer_tmp_key(ssl, &offered), 1);
    EXPECT_EQ(PrimeOf(offered, OSSL_PKEY_PARAM_FFC_P, &bits), kDhPrime4096_);
    EXPECT_EQ(PrimeOf(offered, OSSL_PKEY_PARAM_FFC_G, &bits), "05");
    EVP_PKEY_free(offered);
    ZelTransportSocketDestroyConnection(client, c);
    for (ZelTransportConnection* s : serverUser.accepted)
        ZelTransportSocketDestroyConnection(server, s);
    serverUser.accepted.clear();
    ASSERT_TRUE(pipe.Pump());
}

/* A base connection that ends during the handshake without a status of its own fails the connect
   with the handshake's status: the success word would read as a connection that worked. */
TEST_F(ZelCsTlsTransportTest, ABaseThatEndsDuringTheHandshakeFailsTheConnect)
{
    StartServer("good");
    StartClient();
    ZelTransportConnection* c = Connect();
    tlstest::PipeConnection* base = nullptr;
    // Steps the pipe until the first data event is queued. The bound of 100 rounds turns a
    // handshake that does not start into a failed ASSERT below instead of an endless loop.
    for (int round = 0; round < 100 && base == nullptr; ++round)
    {
        {
            // The lock covers the look at the queue and its replacement as one step. It is
            // released at the end of the inner block, before Pump is called.
            std::lock_guard<std::mutex> lock(pipe.mutex);
            tlstest::PipeConnection* far = nullptr;
            // The client speaks first in TLS, so the first data queued is its hello. The receiver
            // of that event is the server's end, and the receiver's peer is the client's end.
            for (const tlstest::PipeEvent& e : pipe.events)
                if (e.kind == tlstest::PipeEvent::Data && e.to->peer != nullptr)
                {
                    far = e.to; /* the ClientHello is on its way: the client is in its handshake */
                    base = e.to->peer;
                }
            if (base != nullptr)
            {
                /* Both ends go, the server's still waiting for its hello. */
                pipe.events.clear();
                // The client's end is closed first, with 0 in the status place. That is the case
                // under test: the TLS layer has to put its own failure status there instead of
                // passing the 0 on.
                pipe.events.push_back({tlstest::PipeEvent::Closed, base, nullptr, "", 0});
                pipe.events.push_back({tlstest::PipeEvent::Closed, far, nullptr, "", 0});
                break;
            }
        }
        pipe.Pump(1); /* one event at a time */
    }
    // Without this the test could run through without the close having been injected, and its
    // result would mean nothing.
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(pipe.Pump());
    ASSERT_EQ(clientUser.connectResults.size(), 1u);
    EXPECT_FALSE(clientUser.connectResults[0].first);
    EXPECT_EQ(clientUser.connectResults[0].second, ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED);
    ZelTransportSocketDestroyConnection(client, c);
    ASSERT_TRUE(pipe.Pump());
    for (ZelTransportConnection* s : serverUser.accepted)
        ZelTransportSocketDestroyConnection(server, s);
    serverUser.accepted.clear();
}

TEST_F(ZelCsTlsTransportTest, PeerThatStopsMidRecordIsReported)
{
    StartServer("good");
    StartClient();
    ZelTransportConnection* c = Connect();
    ASSERT_TRUE(pipe.Pump());
    // at() throws when nothing was accepted, where an index would read outside the vector.
    ZelTransportConnection* s = serverUser.accepted.at(0);
    ASSERT_TRUE(ZelTransportConnectionSend(s, "0123456789abcdef", 16));
    {
        /* Only the first bytes of the record get through, then the stream ends. */
        std::lock_guard<std::mutex> lock(pipe.mutex);
        // The short message makes one record and so one queued event, which is what allows it to
        // be cut below.
        ASSERT_EQ(pipe.events.size(), 1u);
        // A record starts with a header of 5 bytes, so 10 bytes leave the header and 5 bytes of
        // the body. The client knows how much is to come and does not get it.
        pipe.events[0].bytes.resize(10);
        pipe.events.push_back({PipeEvent::Closed, pipe.events[0].to, nullptr, "", 0});
    }
    ASSERT_TRUE(pipe.Pump());
    // A record that is not complete cannot be verified, so none of its content is reported. The
    // user gets the read failure instead of an ordinary close.
    EXPECT_EQ(clientUser.received[c], "");
    ASSERT_EQ(clientUser.closedStatuses.size(), 1u);
    EXPECT_EQ(clientUser.closedStatuses[0], ZEL_CS_TLS_STATUS_READ_FAILED);
    // Once the connection has ended, a send is refused at once and not queued.
    EXPECT_FALSE(ZelTransportConnectionSend(c, "x", 1));
    ZelTransportSocketDestroyConnection(client, c);
    ZelTransportSocketDestroyConnection(server, s);
}

/* The address getters construct into the storage they are given; what it held is not read (the
   test pipe has no addresses, so the getters fail, but never by reading the storage). */
TEST_F(ZelCsTlsTransportTest, AddressGettersConstructIntoTheStorageGiven)
{
    StartServer("good");
    StartClient();
    ZelTransportConnection* c = Connect();
    ASSERT_TRUE(pipe.Pump());
    ZelTransportAddress address;
    // The pattern makes the pointers in the storage invalid, so a getter that released or read the
    // old content would act on rubbish. The fill is repeated because the first getter may have
    // written to the storage.
    memset((void*)&address, 0xA5, sizeof address);
    EXPECT_FALSE(ZelTransportSocketGetLocalAddress(client, &address));
    memset((void*)&address, 0xA5, sizeof address);
    EXPECT_FALSE(ZelTransportConnectionGetRemoteAddress(c, &address));
    ZelTransportSocketDestroyConnection(client, c);
    ASSERT_TRUE(pipe.Pump());
    ZelTransportSocketDestroyConnection(server, serverUser.accepted.at(0));
}

/* SetSecure answers whether the connection is protected, closed or not; a connection that starts
   in the clear is upgraded only once it is open, never reported upgraded before. */
TEST_F(ZelCsTlsTransportTest, SetSecureAnswersWhetherTheConnectionIsProtected)
{
    StartServer("good");
    StartClient();
    ZelTransportConnection* c = Connect();
    // Asked before the handshake has run: a connection that starts with TLS already counts as
    // protected. Going back to clear text is refused, here and after the close.
    EXPECT_TRUE(ZelTransportConnectionSetSecure(c, 1));
    EXPECT_FALSE(ZelTransportConnectionSetSecure(c, 0));
    ASSERT_TRUE(pipe.Pump());
    ZelTransportConnection* s = serverUser.accepted.at(0);
    ZelTransportSocketDestroyConnection(server, s);
    ASSERT_TRUE(pipe.Pump());
    // The server destroyed its end, so the same two questions are now put to a closed connection
    // and have to get the same answers.
    ASSERT_EQ(clientUser.closedStatuses.size(), 1u);
    EXPECT_TRUE(ZelTransportConnectionSetSecure(c, 1));
    EXPECT_FALSE(ZelTransportConnectionSetSecure(c, 0));
    ZelTransportSocketDestroyConnection(client, c);

    ZelTransportAddress remote = Address("server.test:443");
    // From here on the connection begins without TLS, so the protection has to be asked for while
    // it is running.
    ZelCsTlsTransportAddressSetClearStart(&remote, ZEL_TRUE);
    int32_t state = -1;
    c = ZelTransportSocketCreateConnection(client, &remote, this, &state, NULL);
    ZelTransportAddressDestruct(&remote);
    ASSERT_NE(c, nullptr);
    // Set to 1 beforehand, so the 0 found below must have been written by the getter.
    uint8_t secure = 1;
    // The connection is not open yet, so the upgrade is refused. The checks after the pump show
    // that this attempt left it in the clear.
    EXPECT_FALSE(ZelTransportConnectionSetSecure(c, 1));
    ASSERT_TRUE(pipe.Pump());
    // Both connections of this test report to the same recorder, so the second result has index 1.
    ASSERT_EQ(clientUser.connectResults.size(), 2u);
    EXPECT_TRUE(clientUser.connectResults[1].first);
    EXPECT_TRUE(ZelTransportConnectionGetSecure(c, &secure));
    EXPECT_EQ(secure, 0);
    // On a connection in the clear, asking for no protection succeeds because that is already its
    // state.
    EXPECT_TRUE(ZelTransportConnectionSetSecure(c, 0));
    EXPECT_TRUE(ZelTransportConnectionSetSecure(c, 1));
    // Sent straight after the upgrade was requested, with no pump between them. The data has to
    // wait for the handshake and must not leave in clear text.
    ASSERT_TRUE(ZelTransportConnectionSend(c, "after", 5));
    ASSERT_TRUE(pipe.Pump());
    // The pointer of the first connection is still in the list although that connection was
    // destroyed, so the upgraded one is the second entry and the first must not be used.
    ASSERT_EQ(serverUser.accepted.size(), 2u);
    s = serverUser.accepted[1];
    EXPECT_EQ(serverUser.received[s], "after");
    EXPECT_TRUE(ZelTransportConnectionGetSecure(c, &secure));
    EXPECT_EQ(secure, 1);
    EXPECT_TRUE(ZelTransportConnectionSetSecure(c, 1));
    ZelTransportSocketDestroyConnection(client, c);
    ASSERT_TRUE(pipe.Pump());
    ZelTransportSocketDestroyConnection(server, s);
}

/* A client that starts a second handshake on an accepted session loses the connection; a peer's
   close alert ends the other side's connection as closed by the peer. */
TEST_F(ZelCsTlsTransportTest, RenegotiationClosesAndCloseAlertIsClosedByPeer)
{
    StartServer("good");
    // The macro stops the test when an ASSERT inside the helper fails, which would otherwise end
    // only the helper.
    ASSERT_NO_FATAL_FAILURE(StartTls12Client());

    ZelTransportConnection* c = Connect();
    ASSERT_TRUE(pipe.Pump());
    ASSERT_EQ(serverUser.accepted.size(), 1u);
    ZelTransportConnection* s = serverUser.accepted[0];
    SSL* ssl = reinterpret_cast<ZelCsTlsTransportConnection*>(c)->ssl;
    // This only marks the session. The second handshake starts with the next write, which is the
    // send below.
    ASSERT_EQ(SSL_renegotiate(ssl), 1);
    // Created after the first handshake, so it holds only warnings from the attempt to
    // renegotiate.
    ZelLogCapture log(ZelCsTlsGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ASSERT_TRUE(ZelTransportConnectionSend(c, "again", 5));
    ASSERT_TRUE(pipe.Pump());
    // The text sent along with the attempt is not delivered: the server ends the connection first.
    // The status is that of a failed send because the refusal takes effect when output is flushed.
    EXPECT_EQ(serverUser.received[s], "");
    ASSERT_EQ(serverUser.closedStatuses.size(), 1u);
    EXPECT_EQ(serverUser.closedStatuses[0], ZEL_CS_TLS_STATUS_SEND_FAILED);
    std::vector<std::string> messages = log.Messages();
    EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                           [](const std::string& m) {
                               return m.find("FlushOutputBuf - forcing fail due to renegotiation attempt") !=
                                      std::string::npos;
                           }),
              messages.end());
    ZelTransportSocketDestroyConnection(server, s);
    ASSERT_TRUE(pipe.Pump());
    EXPECT_EQ(clientUser.closedStatuses.size(), 1u);
    ZelTransportSocketDestroyConnection(client, c);

    // Cleared so that the second half of the test can count from one again. The server's closed
    // statuses are left, as they are not looked at any more.
    clientUser.closedStatuses.clear();
    serverUser.accepted.clear();
    c = Connect();
    ASSERT_TRUE(pipe.Pump());
    ASSERT_EQ(serverUser.accepted.size(), 1u);
    s = serverUser.accepted[0];
    ssl = reinterpret_cast<ZelCsTlsTransportConnection*>(s)->ssl;
    // Returns 0 when the own alert is written but the peer's has not come, which is a success
    // here. The alert is now in the memory BIO and not yet on its way.
    ASSERT_GE(SSL_shutdown(ssl), 0);
    {
        /* the alert goes out with the next flush: a send of nothing more */
        ZelCsTlsTransportConnection* accepted = reinterpret_cast<ZelCsTlsTransportConnection*>(s);
        char* data = NULL;
        // Gives a pointer into the BIO without taking the bytes out, which is why the BIO is reset
        // after the send. Otherwise the next flush would send the alert a second time.
        long pending = BIO_get_mem_data(accepted->writeBio, &data);
        ASSERT_GT(pending, 0);
        // Goes through the base connection because the bytes are already encrypted; the TLS
        // connection would wrap them in another record.
        ASSERT_TRUE(ZelTransportConnectionSend(accepted->baseConnection, data, (size_t)pending));
        (void)BIO_reset(accepted->writeBio);
    }
    ZelLogCapture errors(ZelCsTlsGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ASSERT_TRUE(pipe.Pump());
    ASSERT_EQ(clientUser.closedStatuses.size(), 1u);
    EXPECT_EQ(clientUser.closedStatuses[0], ZEL_CS_TLS_STATUS_CLOSED_BY_PEER);
    messages = errors.Messages();
    ASSERT_EQ(messages.size(), 2u);
    // Error 6 is SSL_ERROR_ZERO_RETURN, OpenSSL's sign for a close alert from the peer. That sets
    // this end apart from a stream that breaks off, which gives the read failure seen in
    // PeerThatStopsMidRecordIsReported.
    EXPECT_NE(messages[0].find("OpenSslReadData - SSL_read was not successful, err:6"), std::string::npos);
    EXPECT_NE(messages[1].find("closed by remote end."), std::string::npos);
    ZelTransportSocketDestroyConnection(client, c);
    ZelTransportSocketDestroyConnection(server, s);
}

/* An outgoing connection follows a server that renegotiates, as OpenSSL does by default. The accepted
   end, without the callback that refuses a second handshake, stands in for such a server. */
TEST_F(ZelCsTlsTransportTest, OutgoingConnectionFollowsTheServersRenegotiation)
{
    StartServer("good");
    ASSERT_NO_FATAL_FAILURE(StartTls12Client());

    ZelTransportConnection* c = Connect();
    ASSERT_TRUE(pipe.Pump());
    ASSERT_EQ(serverUser.accepted.size(), 1u);
    ZelTransportConnection* s = serverUser.accepted[0];
    SSL* serverSsl = reinterpret_cast<ZelCsTlsTransportConnection*>(s)->ssl;
    // Has to come before the renegotiation is requested, since with the callback in place the
    // accepted end refuses it and closes.
    SSL_set_info_callback(serverSsl, NULL);
    ASSERT_EQ(SSL_renegotiate(serverSsl), 1);
    // The write carries the request for a new handshake along with the data, so the client has to
    // handle both in one go.
    ASSERT_TRUE(ZelTransportConnectionSend(s, "first", 5));
    ASSERT_TRUE(pipe.Pump());
    EXPECT_EQ(clientUser.received[c], "first");
    // Traffic in each direction after the request shows that both ends carry on with the session
    // once the keys have been renewed.
    ASSERT_TRUE(ZelTransportConnectionSend(c, "reply", 5));
    ASSERT_TRUE(pipe.Pump());
    EXPECT_EQ(serverUser.received[s], "reply");
    ASSERT_TRUE(ZelTransportConnectionSend(s, "second", 6));
    ASSERT_TRUE(pipe.Pump());
    // The recorder appends, so this is the text of both sends together.
    EXPECT_EQ(clientUser.received[c], "firstsecond");
    EXPECT_TRUE(clientUser.closedStatuses.empty());
    EXPECT_TRUE(serverUser.closedStatuses.empty());
    // Nothing is outstanding on the server and the client counts one renegotiation. Without these
    // two checks the test would also pass if the request had been ignored and data had simply
    // flowed on.
    EXPECT_EQ(SSL_renegotiate_pending(serverSsl), 0);
    EXPECT_EQ(SSL_num_renegotiations(reinterpret_cast<ZelCsTlsTransportConnection*>(c)->ssl), 1);
    ZelTransportSocketDestroyConnection(client, c);
    ASSERT_TRUE(pipe.Pump());
    ZelTransportSocketDestroyConnection(server, s);
}

TEST_F(ZelCsTlsTransportTest, IncomingConnectionsTheUserRefusesOrNeverFinishAreDropped)
{
    StartServer("good");
    StartClient();
    // The handshake itself succeeds and the server's user turns the connection down afterwards.
    // The client therefore sees a close and not a failed connect.
    serverUser.refuseNew = true;
    ZelTransportConnection* refused = Connect();
    ASSERT_TRUE(pipe.Pump());
    EXPECT_TRUE(serverUser.accepted.empty());
    ASSERT_EQ(clientUser.closedStatuses.size(), 1u);
    ZelTransportSocketDestroyConnection(client, refused);

    /* A client that connects and never speaks: aged past the limit, the check drops it. */
    serverUser.refuseNew = false;
    ZelTransportAddress remote = Address("server.test:443");
    ZelTransportAddress* base = &ZelCsTlsTransportAddressGetData(&remote)->baseAddress;
    int32_t state;
    ZelStatusCode status;
    // The socket beneath the client's TLS socket is used directly. A connection made there sends
    // no hello, which a TLS connection would do by itself.
    ZelTransportSocket* silent = reinterpret_cast<ZelCsTlsTransportSocket*>(client)->baseSocket;
    ZelTransportConnection* raw = silent->plugIn->CreateConnection(silent, base, nullptr, &state, &status);
    ASSERT_NE(raw, nullptr);
    {
        std::lock_guard<std::mutex> lock(pipe.mutex);
        // Without this, events behind the accept would be delivered too. With the accept alone the
        // server's end is created and then has nothing to read.
        pipe.events.resize(1); /* the accept only */
    }
    ASSERT_TRUE(pipe.Pump());
    ASSERT_EQ(ZelPointerListCount(&tls.acceptList), 1u);
    // The list holds pointers, and its first element is the connection just accepted. It is
    // fetched while the list is known to have one entry; after the check drops the connection the
    // pointer must not be used.
    auto* pending = static_cast<ZelCsTlsTransportConnection*>(ZelListBegin(&tls.acceptList)->element);
    // The check is called by hand with the transport as its argument, so the test does not depend
    // on when a timer would run it.
    ZelCsTlsTransportAcceptListCheck(NULL, &tls);
    EXPECT_EQ(ZelPointerListCount(&tls.acceptList), 1u); /* still young */
    // Moving the creation time back makes the connection look old without waiting. Nothing else
    // changes between the two checks, so age alone decides.
    pending->creationTime -= 11000000000LL;
    ZelCsTlsTransportAcceptListCheck(NULL, &tls);
    EXPECT_EQ(ZelPointerListCount(&tls.acceptList), 0u);
    EXPECT_TRUE(serverUser.accepted.empty());
    ASSERT_TRUE(pipe.Pump());
    // The raw end was made by the pipe's plug-in and is not known to the TLS client, so the same
    // plug-in has to destroy it.
    silent->plugIn->DestroyConnection(silent, raw);
    ZelTransportAddressDestruct(&remote);
}

TEST_F(ZelCsTlsTransportTest, UserMayDestroyTheConnectionInsideProcessData)
{
    StartServer("good");
    StartClient();
    // The pointer is not kept, because the callback below is given the connection and destroys it.
    Connect();
    ASSERT_TRUE(pipe.Pump());
    ZelTransportConnection* s = serverUser.accepted.at(0);
    /* Several records in one delivery: the read loop must stop after the destroy. */
    std::string big = Pattern(20000, 3);
    // 20000 bytes exceed the 16384 that one record can hold, so there are at least two records and
    // a second callback would be due.
    ASSERT_TRUE(ZelTransportConnectionSend(s, big.data(), big.size()));
    int calls = 0;
    clientUser.onData = [&](ZelTransportConnection* connection) {
        ++calls;
        ZelTransportSocketDestroyConnection(client, connection);
    };
    // A chunk of 1048576 bytes is more than the whole message, so all records arrive in one
    // delivery and the read loop still has work when the user destroys the connection.
    pipe.chunk = 1 << 20;
    ASSERT_TRUE(pipe.Pump());
    // A count of 2 would mean that the loop went on to the next record of a destroyed connection.
    EXPECT_EQ(calls, 1);
    ZelTransportSocketDestroyConnection(server, s);
}

/* The destroy waits for the call under way on the network's thread; no record is reported after it. */
TEST_F(ZelCsTlsTransportTest, DestroyFromAnotherThreadWaitsForTheRunningCallback)
{
    StartServer("good");
    StartClient();
    ZelTransportConnection* c = Connect();
    ASSERT_TRUE(pipe.Pump());
    ZelTransportConnection* s = serverUser.accepted.at(0);
    std::string big = Pattern(20000, 4);
    ASSERT_TRUE(ZelTransportConnectionSend(s, big.data(), big.size()));
    // Taken while the connection is alive. The callback uses it to see whether the destroying
    // thread has begun to wait.
    ZelCallbackGuard* guard = &reinterpret_cast<ZelCsTlsTransportConnection*>(c)->guard;
    CallbackRendezvous meeting;
    std::atomic<int> calls{0};
    clientUser.onData = [&](ZelTransportConnection*) {
        ++calls;
        // Keeps the callback running and gives the helper a way to count the threads waiting on
        // the guard, so the overlap does not rest on a sleep.
        meeting.Inside([&] { return ZelCallbackGuardGetWaiterCount(guard); });
    };
    pipe.chunk = 1 << 20;
    std::thread network([&] { pipe.Pump(); });
    // The destroy below must come while the callback is running. Started earlier, it would find
    // nothing to wait for.
    ASSERT_TRUE(meeting.AwaitEntered());
    ZelTransportSocketDestroyConnection(client, c);
    // Checked directly after the destroy and before the join, since the join would let the
    // callback finish in any case.
    EXPECT_TRUE(meeting.Returned());
    network.join();
    EXPECT_TRUE(meeting.SawWaiter());
    // The message has more than one record, so one call shows that the rest was dropped once the
    // connection had gone.
    EXPECT_EQ(calls.load(), 1);
    ZelTransportSocketDestroyConnection(server, s);
}

/* A delivery on a second thread while the user is inside a callback with more to come is refused:
   the user never sees two callbacks of one connection at once. */
TEST_F(ZelCsTlsTransportTest, SecondDeliveryDuringACallbackIsRefused)
{
    StartServer("good");
    StartClient();
    ZelTransportConnection* c = Connect();
    ASSERT_TRUE(pipe.Pump());
    ZelTransportConnection* s = serverUser.accepted.at(0);
    std::string big = Pattern(20000, 5);
    ASSERT_TRUE(ZelTransportConnectionSend(s, big.data(), big.size()));
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, release = false;
    // Atomic because the callback could run on two threads at once if the guard failed, and the
    // test has to count that case correctly.
    std::atomic<int> inside{0}, overlaps{0}, calls{0};
    clientUser.onData = [&](ZelTransportConnection*)
    {
        // fetch_add returns the value from before, so anything but 0 means that another callback
        // is still inside.
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        // Only the first call blocks. Later ones, for the records behind it, pass straight through
        // so that the network thread can finish.
        if (calls++ == 0)
        {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            // The wait ends after 60 seconds even without the release, so a failing test does not
            // hang. The condition is a flag, so a wake-up without cause does not end it early.
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        }
        --inside;
    };
    ZelLogCapture log(ZelCsTlsGetLogCategory(), {ZEL_LOGLEVEL_FATAL});
    pipe.chunk = 1 << 20; /* the whole message at once: the first callback has more behind it */
    std::thread network([&] { pipe.Pump(); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The main thread goes on only when the network thread is known to be inside the callback,
        // which makes the collision below certain.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
    }
    ZelCsTlsTransportConnection* tlsConnection = reinterpret_cast<ZelCsTlsTransportConnection*>(c);
    // Plays the part of a second delivery by calling the function that the base transport would
    // call. It carries no data, as only the attempt to enter the callback matters.
    tls.receiverTable.ProcessData(NULL, tlsConnection->baseConnection, tlsConnection, NULL, 0, 0, NULL);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so the waiting thread cannot miss the change between testing the
        // flag and going to sleep.
        release = true;
    }
    changed.notify_all();
    network.join();
    // The counters are compared after the join, when no callback can still be running. The one
    // fatal line shows that the second delivery was turned away and did not merely arrive too
    // late.
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"TlsTransportConnectionEnterCallback: Simultaneous callbacks not "
                                       "supported. TLS connections will not function properly."});
    ZelTransportSocketDestroyConnection(client, c);
    ZelTransportSocketDestroyConnection(server, s);
}

/* Over the real TCP transport, whose accepted connections report to the TLS socket that listens. */
class ZelCsTlsTransportOverTcpTest : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    CertificateFiles files;
    Recorder serverUser;

    void SetUp() override
    {
        // Build returns nullptr on success.
        ASSERT_EQ(Build(ZelAllocatorGetDefault()), nullptr);
        files.MakeCa("ca");
        files.MakeLeaf("good", "ca", "server", "DNS:server.test,IP:127.0.0.1");
    }

    void TearDown() override { Destroy(); }

    /* A started server socket on a loopback port of its own; its port out. */
    ZelTransportSocket* StartServer(uint16_t* port)
    {
        ZelTransportAddress local;
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // The length 11 is that of the text without its terminator.
        EXPECT_NE(ZelTransportAddressConstructFromString(&local, &tls.base, "127.0.0.1:0", 11), nullptr);
        ZelString cert = MakeString(files.Path("good.crt").c_str());
        ZelString key = MakeString(files.Path("good.key").c_str());
        EXPECT_TRUE(
            ZelCsTlsTransportAddressSetTlsInfo(&local, &cert, &key, NULL, NULL, NULL, ZEL_FALSE, ZEL_FALSE));
        ZelStatusCode status = -1;
        ZelTransportSocket* server = ZelTransportCreateSocket(&tls.base, &local, &status);
        EXPECT_NE(server, nullptr) << std::hex << status;
        ZelStringDestruct(&cert);
        ZelStringDestruct(&key);
        ZelTransportAddressDestruct(&local);
        *port = 0;
        // EXPECT does not stop the function, so a missing socket has to be handled here before it
        // is started. The port is already 0 then, which the caller can test.
        if (server == nullptr)
            return nullptr;
        EXPECT_TRUE(ZelTransportSocketStart(server, &serverUser.head, &status)) << std::hex << status;
        ZelTransportAddress bound;
        // The port chosen by the system is known only after the start. If the address cannot be
        // read, the port stays 0.
        if (ZelTransportSocketGetLocalAddress(server, &bound))
        {
            *port = ZelCsTlsTransportAddressGetData(&bound)->baseAddress.socketAddress.port;
            ZelTransportAddressDestruct(&bound);
        }
        return server;
    }

    size_t Pending()
    {
        // Connections arrive on the network's thread, so the list may change at any moment and is
        // counted under its lock.
        ZelMutexLock(&tls.acceptListLock);
        size_t n = ZelPointerListCount(&tls.acceptList);
        ZelMutexUnlock(&tls.acceptListLock);
        return n;
    }

    /* Ciphertext bytes the oldest pending connection has taken in. */
    size_t PendingTookIn()
    {
        // The list's lock is taken before that of the connection and held to the end, so the entry
        // is not removed from the list while it is being read.
        ZelMutexLock(&tls.acceptListLock);
        size_t n = 0;
        if (ZelListBegin(&tls.acceptList) != ZelListEnd(&tls.acceptList))
        {
            auto* c = static_cast<ZelCsTlsTransportConnection*>(ZelListBegin(&tls.acceptList)->element);
            ZelMutexLock(&c->lock);
            // The BIO counts the bytes written to it in total, so the number does not fall when
            // OpenSSL reads them. Before the BIO exists the answer is 0.
            n = c->readBio != NULL ? (size_t)BIO_number_written(c->readBio) : 0;
            ZelMutexUnlock(&c->lock);
        }
        ZelMutexUnlock(&tls.acceptListLock);
        return n;
    }
};

/* The first flight of a client that offers the server's one curve, so the server answers with its
   hello and waits for the client's Finished. */
std::string ClientHello()
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The SSL object takes over both BIOs and frees them with itself, so they are not released
    // separately below.
    SSL_set_bio(ssl, in, out);
    SSL_set1_groups_list(ssl, "P-384");
    SSL_set_connect_state(ssl);
    // The input BIO is empty, so the handshake writes its first flight and then asks for more. Any
    // other result would mean that the hello was not produced as needed.
    EXPECT_EQ(SSL_get_error(ssl, SSL_do_handshake(ssl)), SSL_ERROR_WANT_READ);
    char* data = NULL;
    long length = BIO_get_mem_data(out, &data);
    // Copied before SSL_free, because the pointer leads into the output BIO. A negative length is
    // turned into 0 instead of a huge size.
    std::string hello(data, (size_t)std::max(length, 0L));
    SSL_free(ssl);
    SSL_CTX_free(context);
    return hello;
}

/* Everything the peer reads until the stream ends; false when it does not end within ten seconds. */
bool ReadToEnd(int fd, std::string* got)
{
    // The limit is for the whole read and not for each part, so a peer that keeps sending small
    // pieces cannot extend it.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;)
    {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       limit - std::chrono::steady_clock::now())
                       .count();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) != 1)
            return false;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // 0 is the orderly end of the stream and the only result that counts as true. A negative
        // value, such as after a reset, gives false.
        if (n <= 0)
            return n == 0;
        got->append(buffer, (size_t)n);
    }
}

/* A listening socket that goes while a connection it accepted still handshakes takes that connection
   with it: the user never had it, and it must not outlive the socket its base connection reports to. */
TEST_F(ZelCsTlsTransportOverTcpTest, ASocketThatGoesTakesItsUnfinishedHandshakesWithIt)
{
    // Made once and sent to each server in turn. Half of it is a record that the server cannot
    // process yet.
    const std::string hello = ClientHello();
    ASSERT_GT(hello.size(), 2u);
    const struct
    {
        const char* name;
        // Bytes of the hello to send: none, half or all. Each leaves the server at a different
        // point of the handshake when its socket is destroyed.
        size_t sent;
        bool answered; /* the server's hello went out before the close */
    } rows[] = {
        {"nothing sent", 0, false},
        {"half a ClientHello", hello.size() / 2, false},
        {"a whole ClientHello, no Finished", hello.size(), true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        uint16_t port = 0;
        ZelTransportSocket* server = StartServer(&port);
        ASSERT_NE(server, nullptr);
        ASSERT_NE(port, 0);
        // A plain socket stands in for the client, so nothing continues the handshake behind the
        // test's back.
        int peer = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(peer, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // Waits until the server has the connection on its list. Destroying the socket before that
        // would test a listener without any handshake under way.
        EXPECT_TRUE(AwaitWaiter([&] { return Pending(); }));
        if (row.sent > 0)
        {
            ASSERT_EQ(send(peer, hello.data(), row.sent, 0), (ssize_t)row.sent);
            // The bytes have to be taken in by the TLS layer, not merely sent, or the row would
            // not differ from the one that sends nothing.
            EXPECT_TRUE(AwaitWaiter([&] { return PendingTookIn() >= row.sent ? 1 : 0; }));
        }
        ZelTransportSocketStop(server);
        ZelTransportDestroySocket(&tls.base, server);
        // Checked right after the destroy returns: the pending connection has to be gone by then
        // and not at some later time.
        EXPECT_EQ(Pending(), 0u);
        EXPECT_TRUE(serverUser.accepted.empty());
        std::string got;
        // The end of the stream shows that the TCP connection was really closed and not just taken
        // off the list. What came before it is the server's answer, which only the complete hello
        // can draw.
        EXPECT_TRUE(ReadToEnd(peer, &got));
        EXPECT_EQ(!got.empty(), row.answered);
        close(peer);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
