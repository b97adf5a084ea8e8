/* The scripted XMPP server's STARTTLS: after the client's request it proceeds, takes the handshake
   with its certificate and goes on over TLS both ways; a client that refuses the certificate leaves
   it with the handshake's error. */
#include "tests/support/XmppScriptedServer.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include <future>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* A client on a plain socket that asks for STARTTLS, then runs OpenSSL's handshake trusting only
   the authority in dir, for the given name. */
struct StarttlsClient
{
    int fd = -1;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;

    bool Connect(uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return connect(fd, (sockaddr*)&to, sizeof to) == 0;
    }
    /* The plain text the server wrote, up to and with the needle. */
    std::string ReadUntil(const std::string& needle)
    {
        std::string got;
        char c;
        while (got.find(needle) == std::string::npos && recv(fd, &c, 1, 0) == 1)
            got += c;
        return got;
    }
    bool Handshake(const std::string& caFile, const std::string& name)
    {
        context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1)
            return false;
        ssl = SSL_new(context);
        SSL_set1_host(ssl, name.c_str());
        SSL_set_fd(ssl, fd);
        return SSL_connect(ssl) == 1;
    }
    ~StarttlsClient()
    {
        if (ssl != nullptr)
            SSL_free(ssl);
        if (context != nullptr)
            SSL_CTX_free(context);
        if (fd >= 0)
            close(fd);
    }
};

class XmppScriptedServerTls : public ::testing::Test
{
  protected:
    static std::string dir_;

    static void SetUpTestSuite()
    {
        dir_ = e2e::MakeTempDir("quilo-scripted-tls");
        if (!e2e::MakeCertificateAuthority(dir_) ||
            !e2e::MakeSignedCertificate(dir_, "localhost", "DNS:localhost"))
            dir_.clear();
    }
    static void TearDownTestSuite() { e2e::RemoveTempDir(dir_); }

    e2e::ScriptedServer server;
    StarttlsClient client;

    /* Connected, STARTTLS asked for and proceeded; the handshake's outcome on both sides. */
    void Upgrade(const std::string& name, bool* serverSide, bool* clientSide)
    {
        ASSERT_FALSE(dir_.empty()) << "the certificates";
        ASSERT_TRUE(server.UseCertificate(dir_ + "/localhost.crt", dir_ + "/localhost.key"));
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(client.Connect(server.port));
        ASSERT_TRUE(server.Accept());
        const std::string request = "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
        ASSERT_EQ(request.size(), (size_t)send(client.fd, request.data(), request.size(), 0));
        ASSERT_EQ(request, server.Expect(request));
        std::future<bool> started = std::async(std::launch::async, [&] { return server.StartTls(); });
        EXPECT_NE(std::string::npos,
                  client.ReadUntil("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>").find("proceed"));
        *clientSide = client.Handshake(dir_ + "/ca.crt", name);
        if (!*clientSide)
            shutdown(client.fd, SHUT_RDWR); /* as the client's refusal ends its side */
        *serverSide = started.get();
    }
};

std::string XmppScriptedServerTls::dir_;

TEST_F(XmppScriptedServerTls, ProceedsAndCarriesTheStreamOverTlsBothWays)
{
    bool serverSide = false, clientSide = false;
    ASSERT_NO_FATAL_FAILURE(Upgrade("localhost", &serverSide, &clientSide));
    ASSERT_TRUE(clientSide);
    ASSERT_TRUE(serverSide) << server.TlsError();
    const std::string stanza = "<presence/>";
    ASSERT_EQ((int)stanza.size(), SSL_write(client.ssl, stanza.data(), (int)stanza.size()));
    EXPECT_EQ(stanza, server.Expect(stanza));
    server.Send("<message>over TLS</message>");
    std::string got;
    char buffer[64];
    while (got.find("</message>") == std::string::npos)
    {
        const int n = SSL_read(client.ssl, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, (size_t)n);
    }
    EXPECT_EQ("<message>over TLS</message>", got);
    EXPECT_EQ("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/><presence/>", server.All())
        << "the handshake's bytes are not the stream's";
    SSL_shutdown(client.ssl);
    EXPECT_TRUE(server.WaitClosed());
}

TEST_F(XmppScriptedServerTls, AClientThatRefusesTheCertificateLeavesTheHandshakesError)
{
    bool serverSide = true, clientSide = true;
    ASSERT_NO_FATAL_FAILURE(Upgrade("elsewhere.example", &serverSide, &clientSide));
    EXPECT_FALSE(clientSide);
    EXPECT_FALSE(serverSide);
    EXPECT_NE("", server.TlsError());
    EXPECT_TRUE(server.WaitClosed());
}

} // namespace QUILO_UNITY_ID
} // namespace
