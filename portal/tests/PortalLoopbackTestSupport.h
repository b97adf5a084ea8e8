/*
 * Runs a real portal session against a scripted HTTPS server on 127.0.0.1. SetUp builds from the
 * bottom up: socket loop, TCP, TLS over TCP, registration, the TLS local address and then the
 * session. A flag set after a step tells TearDown how far SetUp came. A test calls Serve to start
 * the server and give the session its port, then Exchange to send one POST and read the answer.
 * TearDown goes back in reverse and checks on the way that the session returned all its memory.
 */
#ifndef PORTAL_TESTS_PORTALLOOPBACKTESTSUPPORT_H
#define PORTAL_TESTS_PORTALLOOPBACKTESTSUPPORT_H

#include "portal/tests/PortalSessionTestSupport.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "tests/support/PortalHttpsServer.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransportManager.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsTlsTransport.h"
#include "web/ZelHttpRequest.h"
#include "web/ZelHttpResponse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace portaltest
{

// An initializer_list does not own its elements. The backing array here lives as long as the
// program because the list itself is a namespace-scope variable.
inline const std::initializer_list<int32_t> kPortalEveryLevel = {
    ZEL_LOGLEVEL_FATAL, ZEL_LOGLEVEL_ERROR,    ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG,
    ZEL_LOGLEVEL_SENT,  ZEL_LOGLEVEL_RECEIVED, ZEL_LOGLEVEL_ENTER,   ZEL_LOGLEVEL_LEAVE};

inline const std::string kPortalScript_ =
    std::string(QUILO_SOURCE_DIR) + "/tests/support/portal_https_server.py";

/* TCP and TLS registered by name as the engine registers them, a portal session on them whose
   HTTP client trusts the test's authority through a TLS local address, and a scripted portal. */
class PortalLoopbackTest : public SessionTest
{
  protected:
    static void SetUpTestSuite()
    {
        SessionTest::SetUpTestSuite();
        certificates_ = Certificates_::Get().dir;
        ASSERT_TRUE(Certificates_::Get().made);
    }

    void SetUp() override
    {
        // The base installs OneLan as the interface list, so it has to run before the list below
        // replaces it.
        SessionTest::SetUp();
        /* TCP connections follow the interfaces of their local address: loopback must be listed. */
        SetInterfaces({V4("lo", 127, 0, 0, 1, true, ZEL_NETWORKINTERFACETYPE_Loopback), OneLan()[0]});
        ZelAllocator* a = ZelAllocatorGetDefault();
        // The assignment inside the assertion keeps the result, so TearDown uninitialises TLS only
        // if it was started.
        ASSERT_TRUE(tlsStarted = ZelCsTlsInitialize());
        // This loop supplies the socket engine for TCP and the timer manager for TLS, so it is
        // built before both and destructed after both.
        ASSERT_NE(nullptr,
                  ZelSocketTimerLoopConstruct(&sockets, "Sockets-0", ZelThreadGetNormalPriority(), a));
        socketsBuilt = true;
        ASSERT_NE(nullptr, ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&sockets), a));
        tcpBuilt = true;
        ASSERT_NE(nullptr, ZelCsTlsTransportConstruct(&tls, NULL, ZelTcpTransportGetTransport(&tcp),
                                                      ZelSocketTimerLoopGetTimerManager(&sockets), a));
        tlsBuilt = true;
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(),
                                                         ZelTcpTransportGetTransport(&tcp)));
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), &tls.base));
        registered = true;

        ZelTransportAddress act;
        ASSERT_NE(nullptr, ZelTransportAddressConstruct(&act, ZelTcpTransportGetTransport(&tcp)));
        act.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_ACT;
        // The flag marks the connection mode field as set, so the two are written together.
        act.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
        ASSERT_NE(nullptr, ZelTransportAddressConstruct(&local, &tls.base));
        ASSERT_NE(nullptr, ZelCsTlsTransportAddressCreate(&local, &tls, &act, a));
        ZelTransportAddressDestruct(&act);
        ZelString ca;
        ZelStringConstructCStr(&ca, (certificates_ + "/ca.crt").c_str(), a);
        ASSERT_TRUE(
            ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
        ZelStringDestruct(&ca);
        localBuilt = true;

        // The session allocates from the tracking allocator, while the transports and the local
        // address use the default one. Its live count can therefore reach zero while the
        // transports still stand.
        ASSERT_NE(nullptr, ZelPortalSessionConstruct(&handle, Timers(), &local, 1, nullptr, "endpointId:e1",
                                                     nullptr, allocator.get()));
        // Doubles as the session's flag: TearDown stops and releases the handle only when s is not
        // null.
        s = handle.session;
        ASSERT_NE(nullptr, ZelStringAssignCStr(&s->portalHost, "127.0.0.1"));
        // The test gets its own copies of the certificate files, so whatever it does to them
        // leaves the shared directory as it was made for the other tests.
        dir = e2e::MakeTempDir("portal-run-");
        for (const char* f : {"ca.crt", "server.crt", "server.key", "other.crt", "other.key"})
            ASSERT_TRUE(e2e::WriteFile(dir + "/" + f, e2e::ReadFile(certificates_ + "/" + f)));
    }

    // googletest calls this even when an assertion in SetUp failed, so the steps below ask whether
    // their object was built before they undo it.
    void TearDown() override
    {
        server.Stop();
        if (s != nullptr)
        {
            ZelPortalSessionStop(&handle);
            ZelPortalSessionRelease(&handle);
            // Polled instead of read once, so that memory given back on another thread after
            // Release returns still counts.
            EXPECT_TRUE(e2e::PollUntil([&] { return allocator.LiveCount() == 0; }));
        }
        if (localBuilt)
            ZelTransportAddressDestruct(&local);
        if (registered)
        {
            ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), &tls.base);
            ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(),
                                                   ZelTcpTransportGetTransport(&tcp));
        }
        if (tlsBuilt)
            ZelCsTlsTransportDestruct(&tls);
        // The loop stops before the TCP transport is destructed, but is itself destructed only
        // afterwards, because tcp was built on the loop's socket engine.
        if (socketsBuilt)
            ZelSocketTimerLoopStop(&sockets);
        if (tcpBuilt)
            ZelTcpTransportDestruct(&tcp);
        if (socketsBuilt)
            ZelSocketTimerLoopDestruct(&sockets);
        if (tlsStarted)
            ZelCsTlsUninitialize();
        e2e::RemoveTempDir(dir);
        SessionTest::TearDown();
    }

    /* withZeep: zeep reads each request and renders "fault" and "output" answers. */
    bool Serve(const std::string& answers, const std::string& certificate = "server", bool withZeep = false)
    {
        if (!server.Start(kPortalScript_, dir, answers, certificate,
                          withZeep ? std::string(QUILO_SOURCE_DIR) + "/tests/portal" : std::string()))
            return false;
        // Read after Start has succeeded. Exchange builds its address from this field, so it needs
        // a Serve call, or a port set by the test, before it.
        s->portalPort = server.port;
        return true;
    }

    /* One exchange; the status and body of what came back. */
    int32_t Exchange(uint32_t* status = nullptr, std::string* body = nullptr,
                     const char* requestBody = "<Envelope>secret</Envelope>")
    {
        std::string url = std::string(s->httpClient.secure ? "https" : "http") +
                          "://127.0.0.1:" + std::to_string(s->portalPort) +
                          "/services/v1_1/QuiloPortalUserService";
        ZelHttpRequest request;
        ZelHttpResponse response;
        // The response is constructed after this check, so the early return has nothing to
        // destruct.
        if (ZelHttpRequestConstruct(&request, url.c_str(), "POST", allocator.get()) == nullptr)
            return -1;
        ZelHttpResponseConstruct(&response, allocator.get());
        ZelString text;
        ZelStringConstructCStr(&text, requestBody, allocator.get());
        ZelHttpRequestSetBody(&request, &text);
        // Measured from the text before it is destructed; the default body of 27 bytes sends "27".
        ZelHttpRequestAddHeader(&request, "Content-Length", std::to_string(ZelStringLength(&text)).c_str());
        ZelStringDestruct(&text);
        int32_t result = ZelPortalHttpClientSendRequestSync(s, &request, &response);
        // Status and body are copied out whatever the result was, and before the response that
        // holds them is destructed.
        if (status != nullptr)
            *status = ZelHttpResponseGetStatusCode(&response);
        // Without a response body the caller's string keeps what it held before, so a test that
        // reuses one string should clear it first.
        if (body != nullptr && ZelHttpResponseGetBody(&response) != nullptr)
            body->assign(reinterpret_cast<const char*>(ZelHttpResponseGetBody(&response)),
                         ZelHttpResponseGetBodySize(&response));
        ZelHttpResponseDestruct(&response);
        ZelHttpRequestDestruct(&request);
        return result;
    }

    /* The authority and certificates serve every suite alike: made once, removed at exit. */
    struct Certificates_
    {
        std::string dir = e2e::MakeTempDir("portal-http-");
        // Has to stay below dir: members are initialised in order of declaration, and this one
        // writes into that directory. An empty dir skips the work and leaves made false, which
        // stops the suite in SetUpTestSuite.
        bool made = !dir.empty() && e2e::PortalHttpsServer::MakeCertificates(dir);
        ~Certificates_() { e2e::RemoveTempDir(dir); }
        static const Certificates_& Get()
        {
            static const Certificates_ certificates;
            return certificates;
        }
    };

    static inline std::string certificates_;
    // Each flag guards one undo step in TearDown. The structs below are raw storage until their
    // construct call, so destructing one whose flag is false would read indeterminate memory.
    bool tlsStarted = false, socketsBuilt = false, tcpBuilt = false, tlsBuilt = false, registered = false,
         localBuilt = false;
    ZelSocketTimerLoop sockets;
    ZelTcpTransport tcp;
    ZelCsTlsTransport tls;
    ZelTransportAddress local;
    ZelTestAllocator allocator;
    ZelPortalSession handle;
    ZelPortalSessionRecord* s = nullptr;
    std::string dir;
    e2e::PortalHttpsServer server;
};

} // namespace portaltest

#endif
