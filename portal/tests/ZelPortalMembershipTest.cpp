#include "portal/tests/PortalMembershipTestSupport.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientUser.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "model/session/ZelSessionDescription.h"
#include "portal/ZelPortalSessionSoap.h"
#include "signaling/ZelScipSignalingStack.h"
#include "signaling/ZelSignaling.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/OtherThreadCall.h"
#include "tests/support/ScipLoopbackUser.h"
#include "transport/ZelSocketAddress.h"
#include "web/ZelCsTlsTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>


namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

/* A membership on a portal that answers a sign-in (the own entity, then 200), its connection
   heard by the listener. */
class ZelPortalMembership_ : public MembershipTest
{
  protected:
    ZelPortalMembership* ServeSignIn(RecordingListener* listener)
    {
        EXPECT_TRUE(Serve(R"([
        {"output": {"values": {"Entity": {"entityID": "41", "EntityType": "Member", "displayName": "Ann", "extension": "5"}}}},
        {"status": 200, "body": ""}])",
                          "server", true));
        ZelPortalMembership* m = Create("https://127.0.0.1", server.port);
        EXPECT_NE(nullptr, m);
        if (m == nullptr)
            return nullptr;
        listener->membership = m;
        Connection(m)->table->SetListener(Connection(m), &listener->base);
        return m;
    }
    /* A membership on a silent portal whose sign-in a client user posts stays unanswered: the test
       delivers its result. */
    void CreateUnanswered(uint16_t port, ZelPortalMembership** out)
    {
        ZelPortalMembership* m = Create("127.0.0.1", port);
        ASSERT_NE(nullptr, m);
        m->session.session->httpClient.timeout = (ZelTime)600 * 1000 * 1000 * 1000;
        ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(m->session.session); }));
        *out = m;
    }
    /* The session's requests after the sign-in go to the fixture's server. */
    bool AtServer(ZelPortalMembership* m)
    {
        ZelPortalSessionRecord* s = m->session.session;
        s->portalPort = server.port;
        return ZelStringAssignCStr(&s->portalHost, "127.0.0.1") != nullptr && GeneratePortalUrl_(s, nullptr);
    }
};

/* A portal that takes connections on loopback and never answers; port 0 when it could not listen. */
struct SilentPortal_
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = 0;
    SilentPortal_()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 4) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentPortal_()
    {
        if (fd >= 0)
            close(fd);
    }
};

/* The scheme picks the transport; the portal address is what follows "://", or the text before the
   first colon or slash without a known scheme. The caller's text is left as it was. */
TEST_F(ZelPortalMembership_, UrlSchemeTable)
{
    const struct
    {
        const char* url;
        bool secure;
        const char* scheme;
        const char* address;
    } cases[] = {
        {"HTTPS://portal.example/x", true, "https", "portal.example/x"},
        {"https://127.0.0.1", true, "https", "127.0.0.1"},
        {"http://portal.example", false, "http", "portal.example"},
        {"Http://h:8080", false, "http", "h:8080"},
        {"portal.example:8443", false, "", "portal.example"},
        {"portal.example/path", false, "", "portal.example"},
        {"ftp://portal.example", false, "", "ftp"},
        {"https", true, "https", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        std::string text = c.url;
        ZelPortalMembership* m = Create(text.c_str());
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(c.url, text);
        EXPECT_EQ(c.secure, m->session.session->httpClient.secure != ZEL_FALSE);
        EXPECT_STREQ(c.scheme, ZelStringCStr(&m->session.session->portalScheme));
        EXPECT_STREQ(c.address, ZelStringCStr(&m->connection.portalHost));
        EXPECT_EQ(c.secure, Connection(m)->table->IsSecure(Connection(m)) != ZEL_FALSE);
    }
}

/* What the signaling user answers before any room or contact exists. */
TEST_F(ZelPortalMembership_, SignalingUserSlots)
{
    ZelPortalMembership* m = Create("portal.example");
    ASSERT_NE(nullptr, m);
    ZelSignalingUser* user = ZelPortalMembershipGetUser(m);
    EXPECT_EQ(static_cast<void*>(&m->refCount), user->owner);
    EXPECT_EQ(reinterpret_cast<ZelSignalingConnection*>(&m->connection), user->table->GetConnection(user));
    EXPECT_FALSE(user->table->SendChatMessage(user, nullptr, 1, "x"));
    ZelSignalingInvitationListener invitations{nullptr};
    user->table->SetInvitationListener(user, &invitations);
    EXPECT_EQ(&invitations, m->roomInvitationListener);
    ZelSignalingIncomingSessionListener calls{nullptr};
    user->table->SetSessionListener(user, &calls);
    EXPECT_EQ(&calls, m->callInvitationListener);
    /* Nothing to sign out of. */
    EXPECT_EQ(2, Connection(m)->table->Logout(Connection(m)));
    EXPECT_EQ(ZEL_PORTALMEMBERSHIP_SignedOut, State(m));
}

/* The session's results as the client hears them; 200 fills the own entity before the listener. */
TEST_F(ZelPortalMembership_, SignInResultTable)
{
    RecordingListener listener;
    ZelPortalMembership* m = ServeSignIn(&listener);
    ASSERT_NE(nullptr, m);
    ZelSignalingConnection* connection = Connection(m);

    const struct
    {
        int32_t result;
        const char* call;
    } failures[] = {
        {1002, "login 1 id="}, {1005, "login 1 id="}, {1006, "login 7 id="}, {9999, "login 10 id="}};
    for (const auto& f : failures)
    {
        SCOPED_TRACE(f.result);
        m->connection.state = ZEL_PORTALMEMBERSHIP_SigningIn;
        ZelPortalMembershipOnLoginResult_(nullptr, f.result, m);
        EXPECT_EQ(ZEL_PORTALMEMBERSHIP_SignedOut, State(m));
        ASSERT_FALSE(listener.Calls().empty());
        EXPECT_EQ(f.call, listener.Calls().back());
    }

    ASSERT_TRUE(AtServer(m));
    ZelPortalMembershipOnLoginResult_(nullptr, 200, m);
    EXPECT_EQ(ZEL_PORTALMEMBERSHIP_SignedIn, State(m));
    EXPECT_EQ("login 0 id=41", listener.Calls().back());
    EXPECT_EQ(1, m->refCount.count.load()) << "the result's own reference is given back";

    /* Signed in: a second LogIn is refused, LogOut starts and is answered once. */
    EXPECT_EQ(1, connection->table->Login(connection));
    EXPECT_EQ(0, connection->table->Logout(connection));
    EXPECT_EQ(ZEL_PORTALMEMBERSHIP_SigningOut, State(m));
    ASSERT_TRUE(listener.WaitFor(6));
    EXPECT_EQ("logout 0", listener.Calls()[5]);
    EXPECT_EQ(2, connection->table->Logout(connection));
    EXPECT_EQ(1, connection->table->Login(connection)) << "a connection signs in once";
    connection->table->SetListener(connection, nullptr);
}

/* The session signing out reaches the listener only from the signed-in state, its connection status
   reaches it as it comes, and nothing reaches it after the shutdown. */
TEST_F(ZelPortalMembership_, SessionSignedOut)
{
    ZelPortalMembership* m = Create("portal.example");
    ASSERT_NE(nullptr, m);
    RecordingListener listener;
    listener.membership = m;
    Connection(m)->table->SetListener(Connection(m), &listener.base);
    ZelPortalMembershipOnLoggedOut_(nullptr, 1, m);
    EXPECT_TRUE(listener.Calls().empty());
    ZelPortalMembershipOnConnectionStatus_(nullptr, 4, m);
    m->connection.state = ZEL_PORTALMEMBERSHIP_SignedIn;
    ZelPortalMembershipOnLoggedOut_(nullptr, 1, m);
    EXPECT_EQ(ZEL_PORTALMEMBERSHIP_SigningOut, State(m));
    EXPECT_EQ((std::vector<std::string>{"status 4", "logout 1"}), listener.Calls());
    /* After the shutdown a late callback of the session changes and calls nothing. */
    ZelPortalMembershipShutdown(m);
    m->connection.state = ZEL_PORTALMEMBERSHIP_SignedIn;
    ZelPortalMembershipOnLoggedOut_(nullptr, 1, m);
    ZelPortalMembershipOnLoginResult_(nullptr, 1006, m);
    ZelPortalMembershipOnConnectionStatus_(nullptr, 0, m);
    EXPECT_EQ(ZEL_PORTALMEMBERSHIP_SignedIn, State(m));
    EXPECT_EQ(2u, listener.Calls().size());
    Connection(m)->table->SetListener(Connection(m), nullptr);
}

/* A portal that takes the request and never answers keeps the sign-in running. */
/* A listener that, told of the logout, waits for another thread of its own which sets the listener
   again (as the next sign-in does): that thread is not held until the listener returns. */
TEST_F(ZelPortalMembership_, LogoutListenerWaitsForAnotherThreadThatCallsIn)
{
    RecordingListener listener;
    ZelPortalMembership* m = ServeSignIn(&listener);
    ASSERT_NE(nullptr, m);
    ZelSignalingConnection* connection = Connection(m);
    ASSERT_TRUE(AtServer(m));
    m->connection.state = ZEL_PORTALMEMBERSHIP_SigningIn;
    ZelPortalMembershipOnLoginResult_(nullptr, 200, m);
    ASSERT_EQ(ZEL_PORTALMEMBERSHIP_SignedIn, State(m));

    e2e::OtherThreadCall other;
    bool returned = false;
    listener.onLogout = [&]
    { returned = other.Run([&] { connection->table->SetListener(connection, &listener.base); }); };
    EXPECT_EQ(0, connection->table->Logout(connection));
    ASSERT_TRUE(listener.WaitFor(2));
    other.Join();
    EXPECT_EQ("logout 0", listener.Calls().back());
    EXPECT_TRUE(returned) << "the other thread's call waited for the listener to return";
    connection->table->SetListener(connection, nullptr);
}

/* The same when the session itself signs out. */
TEST_F(ZelPortalMembership_, SignedOutListenerWaitsForAnotherThreadThatCallsIn)
{
    ZelPortalMembership* m = Create("portal.example");
    ASSERT_NE(nullptr, m);
    RecordingListener listener;
    listener.membership = m;
    ZelSignalingConnection* connection = Connection(m);
    connection->table->SetListener(connection, &listener.base);
    m->connection.state = ZEL_PORTALMEMBERSHIP_SignedIn;

    e2e::OtherThreadCall other;
    bool returned = false;
    listener.onLogout = [&]
    { returned = other.Run([&] { connection->table->SetListener(connection, &listener.base); }); };
    ZelPortalMembershipOnLoggedOut_(nullptr, 1, m);
    other.Join();
    EXPECT_EQ((std::vector<std::string>{"logout 1"}), listener.Calls());
    EXPECT_TRUE(returned) << "the other thread's call waited for the listener to return";
    connection->table->SetListener(connection, nullptr);
}

/* The same for the sign-in's result, refused and then accepted. */
TEST_F(ZelPortalMembership_, LoginListenerWaitsForAnotherThreadThatCallsIn)
{
    RecordingListener listener;
    ZelPortalMembership* m = ServeSignIn(&listener);
    ASSERT_NE(nullptr, m);
    ZelSignalingConnection* connection = Connection(m);
    ASSERT_TRUE(AtServer(m));

    e2e::OtherThreadCall other;
    bool returned = false;
    listener.onLogin = [&]
    { returned = other.Run([&] { connection->table->SetListener(connection, &listener.base); }); };
    for (int32_t result : {1006, 200})
    {
        SCOPED_TRACE(result);
        returned = false;
        m->connection.state = ZEL_PORTALMEMBERSHIP_SigningIn;
        ZelPortalMembershipOnLoginResult_(nullptr, result, m);
        other.Join();
        EXPECT_TRUE(returned) << "the other thread's call waited for the listener to return";
    }
    EXPECT_EQ((std::vector<std::string>{
                  "login " + std::to_string(ZEL_SIGNALING_LOGIN_INVALID_PASSWORD) + " id=", "login 0 id=41"}),
              listener.Calls());
    EXPECT_EQ(ZEL_PORTALMEMBERSHIP_SignedIn, State(m));
    connection->table->SetListener(connection, nullptr);
}

TEST_F(ZelPortalMembership_, LogInTwiceAndLogOutWhileSigningIn)
{
    SilentPortal_ silent;
    ASSERT_NE(0, silent.port);

    ZelLoginCredentials credentials;
    ASSERT_NE(nullptr,
              ZelLoginCredentialsConstruct(&credentials, "ann", "pw-77", 0, nullptr, allocator.get()));
    ZelPortalMembership* m = Create("127.0.0.1", silent.port, &credentials);
    ZelLoginCredentialsDestruct(&credentials);
    ASSERT_NE(nullptr, m);
    m->session.session->httpClient.timeout = (ZelTime)2 * 1000 * 1000 * 1000;
    RecordingListener listener;
    listener.membership = m;
    ZelSignalingConnection* connection = Connection(m);
    connection->table->SetListener(connection, &listener.base);

    /* Commands wait for the session's first look at the interfaces. */
    ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(m->session.session); }));
    EXPECT_EQ(0, connection->table->Login(connection));
    EXPECT_EQ(1, connection->table->Login(connection));
    EXPECT_EQ(1, connection->table->Logout(connection));
    EXPECT_EQ(ZEL_PORTALMEMBERSHIP_SignOutWhileSigningIn, State(m));
    EXPECT_EQ(2, connection->table->Logout(connection));
    /* The failed sign-in is reported; the posted log-out completes. */
    ASSERT_TRUE(listener.WaitFor(2));
    std::vector<std::string> calls = listener.Calls();
    EXPECT_EQ(1u, Count(calls, "login "));
    EXPECT_EQ(1u, Count(calls, "logout 0"));
    connection->table->SetListener(connection, nullptr);
}

/* The client user is destroyed (a sign-out) while the portal's login result is on its way into it:
   the destruction waits for that call, which then touches nothing of the user that went. The call is
   held before the user's listener, or inside it once it has detached the signaling user itself, when
   the destruction finds nothing left to detach. AddressSanitizer and ThreadSanitizer watch. */
TEST_F(ZelPortalMembership_, AClientUserDestroyedWhileALoginResultReachesItWaitsForThatCall)
{
    ZEL_TEST_NEEDS_HOOKS();
    ASSERT_TRUE(ZelClientInitialize());
    SilentPortal_ silent;
    ASSERT_NE(0, silent.port);
    ZelPortalMembership* m = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateUnanswered(silent.port, &m));

    const auto stopping = [](ZelSharedPtr* upcallGuard)
    {
        ZelStopGuard* g = static_cast<ZelStopGuard*>(upcallGuard->object);
        ZelMutexHold hold(&g->lock);
        return g->state != ZEL_STOP_GUARD_OPEN;
    };
    const struct
    {
        const char* point;
        bool heardByUser; /* the call was inside the user when the destruction began */
    } cases[] = {{"ZelPortalMembershipConnectionListener", false}, {"ZelClientUserLoginCompleted", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.point);
        ZelClientUser* user = new ZelClientUser;
        ASSERT_NE(nullptr, ZelClientUserConstruct(user, Timers(), nullptr, nullptr, nullptr, allocator.get()));
        std::atomic<int> heard{0};
        ZelClientUserCallbacks callbacks{};
        callbacks.userData = &heard;
        callbacks.LoginComplete = [](ZelClientUser*, int32_t, ZelBool, void* d)
        { ++*static_cast<std::atomic<int>*>(d); };
        ZelClientUserSetCallbacks(user, &callbacks);
        ASSERT_EQ(0, ZelClientUserLogin(user, ZelPortalMembershipGetUser(m)));
        /* Kept past the user: the held call asks it whether the destruction waits. */
        ZelSharedPtr upcallGuard;
        ZelSharedPtrConstructCopy(&upcallGuard, &user->upcallGuard);

        std::atomic<bool> destroyed{false};
        std::thread result;
        {
            ZelTestHookScope hook(c.point,
                                  [&]
                                  {
                                      e2e::PollUntil(
                                          [&]
                                          {
                                              return destroyed.load() ||
                                                     ZelCallbackGuardGetWaiterCount(&m->connection.listenerGuard) >
                                                         0 ||
                                                     (c.heardByUser && stopping(&upcallGuard));
                                          },
                                          30);
                                  });
            result = std::thread([m] { ZelPortalMembershipOnLoginResult_(nullptr, 1006, m); });
            ASSERT_TRUE(e2e::PollUntil([&] { return hook.Reached(); }, 30));
            ZelClientUserDestruct(user);
            delete user;
            destroyed = true;
            result.join();
        }
        EXPECT_EQ(c.heardByUser ? 1 : 0, heard.load());
        ZelSharedPtrDestruct(&upcallGuard);
    }
    ZelClientUninitialize();
}

/* The owner told of the login result destroys the client user right there, as an application that
   disconnects from its failure callback does: the call that told it touches nothing of the user after. */
TEST_F(ZelPortalMembership_, AClientUserDestroyedInsideItsLoginResult)
{
    ASSERT_TRUE(ZelClientInitialize());
    SilentPortal_ silent;
    ASSERT_NE(0, silent.port);
    ZelPortalMembership* m = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateUnanswered(silent.port, &m));
    ZelClientUser* user = new ZelClientUser;
    ASSERT_NE(nullptr, ZelClientUserConstruct(user, Timers(), nullptr, nullptr, nullptr, allocator.get()));
    ZelClientUserCallbacks callbacks{};
    callbacks.userData = &user;
    callbacks.LoginComplete = [](ZelClientUser* u, int32_t, ZelBool, void* d)
    {
        ZelClientUserDestruct(u);
        delete u;
        *static_cast<ZelClientUser**>(d) = nullptr;
    };
    ZelClientUserSetCallbacks(user, &callbacks);
    ASSERT_EQ(0, ZelClientUserLogin(user, ZelPortalMembershipGetUser(m)));
    ZelPortalMembershipOnLoginResult_(nullptr, 1006, m);
    EXPECT_EQ(nullptr, user);
    ZelClientUninitialize();
}

/* A public user that goes away when told the sign-in failed, or that the session signed out, shuts the
   membership down and drops the last reference from inside that call: the call touches nothing of
   the membership afterwards. AddressSanitizer watches. */
TEST_F(ZelPortalMembership_, AListenerThatDropsTheLastReferenceInItsCall)
{
    struct Dropper
    {
        ZelSignalingConnectionListener base;
        ZelPortalMembership* membership;
        int calls;
        static void Drop(ZelSignalingConnectionListener* l, ZelSignalingConnection*, int32_t)
        {
            Dropper* d = reinterpret_cast<Dropper*>(l);
            ++d->calls;
            ZelPortalMembershipShutdown(d->membership);
            ZelRefCountedRelease(&d->membership->refCount);
        }
    };
    static const ZelSignalingConnectionListenerTable kDrop = {Dropper::Drop, Dropper::Drop, nullptr, nullptr, nullptr};
    const struct
    {
        const char* name;
        void (*deliver)(ZelPortalMembership*);
    } cases[] = {
        {"sign-in refused", [](ZelPortalMembership* m) { ZelPortalMembershipOnLoginResult_(nullptr, 1006, m); }},
        {"session signed out",
         [](ZelPortalMembership* m)
         {
             m->connection.state = ZEL_PORTALMEMBERSHIP_SignedIn;
             ZelPortalMembershipOnLoggedOut_(nullptr, 1, m);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelTestAllocator own;
        ZelPortalMembership* m =
            ZelPortalMembershipCreate("portal.example", 0, nullptr, &local, nullptr, nullptr, nullptr, Timers(), 0,
                                      ZEL_PORTALSESSION_MODE_PortalUser, nullptr, nullptr, own.get());
        ASSERT_NE(nullptr, m);
        Dropper dropper{{&kDrop}, m, 0};
        Connection(m)->table->SetListener(Connection(m), &dropper.base);
        c.deliver(m);
        EXPECT_EQ(1, dropper.calls);
        EXPECT_EQ(0u, own.LiveCount()) << "the last release freed the membership";
    }
}

/* A shutdown while the portal sits on the sign-in's request fails that exchange rather than waiting
   out its time-out, and the release after it frees everything before it returns: the transports the
   session's sockets belong to may go right after. */
TEST_F(ZelPortalMembership_, ShutdownEndsAnExchangeInFlightAndTheReleaseFreesAll)
{
    SilentPortal_ silent;
    ASSERT_NE(0, silent.port);

    ZelLogCapture log(ZelPortalSessionGetLogCategory(), kPortalEveryLevel);
    ZelTestAllocator own;
    ZelLoginCredentials credentials;
    ASSERT_NE(nullptr, ZelLoginCredentialsConstruct(&credentials, "ann", "pw-77", 0, nullptr, own.get()));
    ZelPortalMembership* m =
        ZelPortalMembershipCreate("127.0.0.1", silent.port, &credentials, &local, nullptr, nullptr,
                                  nullptr, Timers(), 0, ZEL_PORTALSESSION_MODE_PortalUser, nullptr, nullptr, own.get());
    ZelLoginCredentialsDestruct(&credentials);
    ASSERT_NE(nullptr, m);
    ZelPortalSessionRecord* session = m->session.session;
    ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(session); }));
    ZelSignalingConnection* connection = Connection(m);
    EXPECT_EQ(0, connection->table->Login(connection));
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            ZelMutexLock(&session->httpClient.pendingLock);
            bool inFlight = session->httpClient.pending != nullptr;
            ZelMutexUnlock(&session->httpClient.pendingLock);
            return inFlight;
        }));

    ZelPortalMembershipShutdown(m);
    ZelRefCountedRelease(&m->refCount);
    EXPECT_EQ(0u, own.LiveCount());
    EXPECT_EQ(0u, Count(log.Messages(), "SOAP request timedout"));
}

/* The allocating construct the public API calls, and a release after the shutdown frees all. */
TEST_F(ZelPortalMembership_, ApiConstructAndShutdown)
{
    ZelPortalMembership* m =
        ZelPortalMembershipConstruct("portal.example", 443, nullptr, &local, &local, &local, "/ca/path",
                                     Timers(), 0, 0, nullptr, nullptr, allocator.get());
    ASSERT_NE(nullptr, m);
    ASSERT_NE(nullptr, m->listenAddress1);
    ASSERT_NE(nullptr, m->listenAddress2);
    EXPECT_STREQ("/ca/path", ZelStringCStr(&m->connection.caList));
    EXPECT_EQ(443, m->connection.port);
    EXPECT_EQ("", UserIdOf(m));
    ZelPortalMembershipStop(m);
    ZelRefCountedRelease(&m->refCount);
}

/* The conference's signaling stack: made at a join for this endpoint's URI, listening and signed in,
   replaced by the next join and dropped at sign-out; sessions are made on it, none before it. */
TEST_F(ZelPortalMembership_, SignalingStackStart)
{
    ZelPortalMembership* m = Create("portal.example");
    ASSERT_NE(nullptr, m);
    ZelSignalingUser* user = ZelPortalMembershipGetUser(m);
    const char* conference = "scip:conf@127.0.0.1:9;transport=TCP";
    EXPECT_EQ(nullptr, user->table->CreateSession(user, conference));
    EXPECT_EQ(nullptr, user->table->CreateCmcpServerDialog(user, nullptr, conference, nullptr, "c-1", "x"));

    ZelUri uri;
    ASSERT_NE(nullptr, ZelUriConstructCStr(&uri, "scip:me@127.0.0.1;transport=TCP", allocator.get()));
    ASSERT_TRUE(ZelPortalMembershipStartSignalingStack_(m, &uri));
    ZelScipSignalingUser* first = m->signalingStack;
    ASSERT_NE(nullptr, first);
    EXPECT_GE(ZelVectorSize(&first->stack.protocolStack.listeners), 1u) << "the loopback addresses";
    ZelSignalingConnection* c = first->userInterface.table->GetConnection(&first->userInterface);
    EXPECT_EQ(1, c->table->Login(c)) << "already signed in";
    ZelSignalingSession* session = user->table->CreateSession(user, conference);
    ASSERT_NE(nullptr, session);
    session->table->Stop(session);
    ZelRefCountedRelease(static_cast<ZelRefCounted*>(session->refs));

    ZelRefCountedAcquire(&first->refCount);
    ASSERT_TRUE(ZelPortalMembershipStartSignalingStack_(m, &uri));
    EXPECT_NE(nullptr, m->signalingStack);
    EXPECT_NE(first, m->signalingStack);
    EXPECT_EQ(1, first->refCount.count.load()) << "the old stack was let go";
    ZelRefCountedRelease(&first->refCount);

    ZelPortalMembershipOnLoggedOut_(nullptr, 0, m);
    EXPECT_EQ(nullptr, m->signalingStack);
    EXPECT_FALSE(ZelPortalMembershipStartSignalingStack_(m, nullptr));
    ZelUriDestruct(&uri);
}

/* A peer of the conference that connects in: a SCIP user on loopback whose session goes to a given
   address, and the session listener the endpoint's stack hands what arrives to. */
struct ScipPeer_
{
    struct Offers
    {
        ZelSignalingIncomingSessionListener base;
        std::atomic<int> offered{0};
    } offers;
    ZelSignalingSessionListener events;
    ZelScipSignalingUser* user = nullptr;
    ZelSignalingSession* session = nullptr;

    ScipPeer_()
    {
        static const ZelSignalingIncomingSessionListenerTable take = {
            [](ZelSignalingIncomingSessionListener* l, ZelSignalingSession*, ZelBool) -> int32_t
            {
                ++reinterpret_cast<Offers*>(l)->offered;
                return 5; /* heard; the endpoint takes no call here */
            }};
        static const ZelSignalingSessionListenerTable quiet = {
            [](ZelSignalingSessionListener*, ZelSignalingSession*) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*, int32_t) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*, ZelBool) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*, ZelBool) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*, const ZelString*,
               const ZelViewParameters*) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*, const ZelString*) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*, int32_t, int32_t, const char*,
               const char*) -> ZelBool { return ZEL_FALSE; },
            [](ZelSignalingSessionListener*, ZelSignalingSession*) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*) -> int64_t
            { return 60LL * 1000 * 1000 * 1000; },
        };
        offers.base.table = &take;
        events.table = &quiet;
    }
    /* Opens a session to the endpoint listening at that port. */
    bool Call(ZelTransport* tcp, ZelTimerManager* timers, uint16_t port)
    {
        if (e2e::StartLoopbackScipUser(tcp, timers, "peer", &user) == nullptr)
            return false;
        ZelSignalingUser* iface = &user->userInterface;
        ZelSignalingConnection* c = iface->table->GetConnection(iface);
        c->table->Login(c);
        const std::string endpoint = "scip:me@127.0.0.1:" + std::to_string(port) + ";transport=TCP";
        session = iface->table->CreateSession(iface, endpoint.c_str());
        if (session == nullptr)
            return false;
        /* Kept for the initiate; only a session under way sends it at once. */
        ZelSessionDescription description;
        ZelSessionDescriptionConstruct(&description, ZelAllocatorGetDefault());
        session->table->SetLocalCapabilities(session, &description);
        const bool sent = session->table->Initiate(session, &events);
        ZelSessionDescriptionDestruct(&description);
        return sent;
    }
    ~ScipPeer_()
    {
        if (session != nullptr)
        {
            session->table->Stop(session);
            ZelRefCountedRelease(static_cast<ZelRefCounted*>(session->refs));
        }
        if (user != nullptr)
        {
            ZelScipSignalingUserStop(user);
            ZelRefCountedRelease(&user->refCount);
        }
    }
};

/* The stack's own listeners take TCP loopback, not every interface; a named address is listened on as
   named. The signaling carries media keys: a TLS listen address without a certificate, which the public
   user names with the usual client TLS settings, gets no listener at all, nor one in the clear in its
   place, whether or not it names a host. A conference peer still reaches the stack on its own loopback
   listener. */
TEST_F(ZelPortalMembership_, SignalingStackListensOnLoopbackAndWhereTheCallerSaid)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    const char* me = "scip:me@127.0.0.1;transport=TCP";
    ZelUri uri;
    ASSERT_NE(nullptr, ZelUriConstructCStr(&uri, me, allocator.get()));
    /* Each listener as "transport loopback-flag", and its port. */
    std::vector<uint16_t> ports;
    const auto listeners = [this, &ports](ZelPortalMembership* m)
    {
        std::vector<std::string> out;
        ports.clear();
        ZelVector<ZelProtocolStackListener*>* all = &m->signalingStack->stack.protocolStack.listeners;
        for (ZelProtocolStackListener** l = all->begin; l != all->end; ++l)
        {
            ZelTransportAddress a;
            ZelTransportAddressConstruct(&a, ZelTcpTransportGetTransport(&tcp));
            const bool bound = ZelTransportSocketGetLocalAddress((*l)->socket, &a);
            const ZelCsTlsTransportAddressData* secure = ZelCsTlsTransportAddressGetData(&a);
            const ZelSocketAddress* where =
                secure != nullptr ? &secure->baseAddress.socketAddress : &a.socketAddress;
            out.push_back(std::string(secure != nullptr ? "TLS" : "TCP") +
                          (bound && ZelSocketAddressIsLoopback(where) ? " loopback" : " other"));
            ports.push_back(bound ? where->port : 0);
            ZelTransportAddressDestruct(&a);
        }
        return out;
    };

    const auto fromText = [](ZelTransportAddress* out, ZelTransport* transport)
    { return ZelTransportAddressConstructFromString(out, transport, "127.0.0.1:0", strlen("127.0.0.1:0")); };
    ZelTransportAddress plain, bareTls, certifiedTls;
    ASSERT_NE(nullptr, fromText(&plain, ZelTcpTransportGetTransport(&tcp)));
    ASSERT_NE(nullptr, fromText(&bareTls, &tls.base));
    ASSERT_EQ(0u, ZelStringLength(&ZelCsTlsTransportAddressGetData(&bareTls)->certificate));
    ASSERT_NE(nullptr, fromText(&certifiedTls, &tls.base));
    ZelString certificate, key, ca;
    ZelStringConstructCStr(&certificate, (dir + "/server.crt").c_str(), a);
    ZelStringConstructCStr(&key, (dir + "/server.key").c_str(), a);
    ZelStringConstructCStr(&ca, (dir + "/ca.crt").c_str(), a);
    EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&certifiedTls, &certificate, &key, nullptr, &ca, nullptr,
                                                   ZEL_FALSE, ZEL_FALSE));
    ZelStringDestruct(&ca);
    ZelStringDestruct(&key);
    ZelStringDestruct(&certificate);

    const std::string refused = std::string("Signaling stack does not listen for ") + me +
                                ": its TLS listen address has no certificate";
    /* The fixture's own local address is TLS without a certificate or a host. */
    const struct
    {
        const char* name;
        const ZelTransportAddress* first;
        const ZelTransportAddress* second;
        std::vector<std::string> expected;
        size_t refusals;
    } cases[] = {
        {"none named", nullptr, nullptr, {"TCP loopback", "TCP loopback"}, 0},
        {"TLS without a certificate, and plain",
         &bareTls,
         &plain,
         {"TCP loopback", "TCP loopback", "TCP loopback"},
         1},
        {"TLS without a certificate or a host", &local, nullptr, {"TCP loopback", "TCP loopback"}, 1},
        {"TLS with a certificate",
         &certifiedTls,
         nullptr,
         {"TCP loopback", "TCP loopback", "TLS loopback"},
         0},
    };
    ZelPortalMembership* withPlain = nullptr;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
        ZelPortalMembership* m = ZelPortalMembershipCreate(
            "portal.example", 0, nullptr, &local, c.first, c.second, nullptr, Timers(), 0,
            ZEL_PORTALSESSION_MODE_PortalUser, nullptr, nullptr, allocator.get());
        ASSERT_NE(nullptr, m);
        memberships.push_back(m);
        ASSERT_TRUE(ZelPortalMembershipStartSignalingStack_(m, &uri));
        EXPECT_EQ(c.expected, listeners(m));
        EXPECT_EQ(c.refusals, Count(log.Messages(), refused));
        if (c.second == &plain)
            withPlain = m;
    }
    ZelTransportAddressDestruct(&certifiedTls);
    ZelTransportAddressDestruct(&bareTls);
    ZelTransportAddressDestruct(&plain);

    ASSERT_NE(nullptr, withPlain);
    listeners(withPlain);
    ASSERT_GE(ports.size(), 2u);
    const uint16_t ownIpv4 = ports[1];
    ASSERT_NE(0, ownIpv4);
    ScipPeer_ peer;
    ZelSignalingUser* stack = &withPlain->signalingStack->userInterface;
    stack->table->SetSessionListener(stack, &peer.offers.base);
    ASSERT_TRUE(peer.Call(ZelTcpTransportGetTransport(&tcp), Timers(), ownIpv4));
    EXPECT_TRUE(e2e::PollUntil([&] { return peer.offers.offered.load() == 1; }, 60));
    stack->table->SetSessionListener(stack, nullptr);
    ZelUriDestruct(&uri);
}

} // namespace QUILO_UNITY_ID
} // namespace
