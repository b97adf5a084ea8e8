/*
 * Takes one client through sign-in, room entry and shutdown against a running server, and turns
 * the asynchronous results into waits that fail the test on a timeout. SignIn has to come first,
 * because the room methods reach the service through User(). MakeRoom and EnterExisting put their
 * memberships in held, and Stop lets go of those before it takes the service down. Reports from
 * all rooms of one client land in the same listener, so their lines mix when it is in several
 * rooms.
 */
#ifndef TESTS_XMPP_XMPPENGINECLIENT_H
#define TESTS_XMPP_XMPPENGINECLIENT_H

/* One of our clients signed in to ejabberd over STARTTLS, with the listeners its rooms, invitations
 * and messages report to; the memberships it holds are stopped with it. */

#include "tests/xmpp/XmppMembershipFixture.h"
#include "tests/xmpp/XmppServiceListeners.h"

namespace xmppmembership
{

struct Client
{
    ZelXmppService* service = nullptr;
    e2e::XmppConnectionEvents events;
    Events room;
    Invitations invitations;
    xmpptest::Heard heard;
    xmpptest::MessageListener messages;
    // Each entry carries one reference that Stop gives back.
    std::vector<ZelSignalingMembership*> held;

    ZelSignalingUser* User() { return ZelXmppServiceGetUserInterface(service); }

    /* Signed in, and the rooms service found by discovery; failures are the test's. */
    void SignIn(const char* user, const char* secret, uint16_t port, const std::string& caFile, ZelTransport* tls,
                ZelTimerManager* timers, const char* mucService)
    {
        // The tables go in before any listener is registered, since a callback is dispatched
        // through head.table.
        room.head.table = &kEventsTable_;
        invitations.head.table = &kInvitationsTable_;
        messages.head.table = &xmpptest::kMessageTable_;
        messages.fecc.table = &xmpptest::kFeccTable_;
        messages.heard = &heard;
        e2e::XmppServiceSetup setup = {user, secret, port};
        // Borrowed from caFile, which outlives the create call below.
        setup.caFile = caFile.c_str();
        service = e2e::CreateXmppService(setup, tls, timers);
        if (service == nullptr)
        {
            ADD_FAILURE() << "no service";
            return;
        }
        ZelSignalingUser* u = User();
        // The listeners are in place before Start and Login, so an invitation or message that
        // comes right after login already has somewhere to go.
        u->table->SetInvitationListener(u, &invitations.head);
        u->table->SetMessageListener(u, &messages.head);
        u->table->SetFeccListener(u, &messages.fecc);
        EXPECT_TRUE(u->table->Start(u));
        ZelSignalingConnection* connection = u->table->GetConnection(u);
        connection->table->SetListener(connection, events.Listener());
        EXPECT_EQ(0, connection->table->Login(connection));
        // A 0 from Login only says that the attempt began; its outcome comes later through events.
        EXPECT_TRUE(events.WaitFor("login 0"));
        /* rooms are named by the service once discovery reached it */
        Str muc(mucService);
        EXPECT_TRUE(e2e::PollUntil([&] { return ZelXmppServiceHasFeature(service, &muc.s, 1) != 0; }));
    }

    void Stop()
    {
        // Memberships are stopped and released while the service still exists. Clearing held
        // afterwards means that a second Stop finds nothing to release again.
        for (ZelSignalingMembership* m : held)
        {
            m->table->Stop(m);
            ZelXmppMembershipRelease(ZelXmppMembershipFromInterface(m));
        }
        held.clear();
        if (service == nullptr)
            return;
        ZelXmppServiceStop(service);
        // Waits until the other holders of the service have let go; the one reference left is the
        // one released next.
        EXPECT_TRUE(e2e::PollUntil([&] { return service->refs.count.load() == 1; }));
        ZelRefCountedRelease(&service->refs);
        service = nullptr;
    }

    /* A room of the service this client makes and enters. */
    ZelSignalingMembership* MakeRoom(const char* name, const char* mucService, bool membersOnly = false)
    {
        ZelRoomProperties properties;
        ZelRoomPropertiesConstruct(&properties, A_());
        Str title(std::string("Room ") + name);
        ZelRoomPropertiesSetName(&properties, &title.s);
        ZelRoomPropertiesSetMembersOnly(&properties, membersOnly ? 1 : 0);
        ZelRoomPropertiesSetWhoisModeratorsOnly(&properties, 0);
        ZelSignalingMembership* m = User()->table->CreateRoomMembership(User(), name, &properties, mucService);
        // Destroyed ahead of the null check, so that both ways out free it.
        ZelRoomPropertiesDestruct(&properties);
        EXPECT_NE(nullptr, m);
        if (m == nullptr)
            return nullptr;
        held.push_back(m);
        const std::vector<std::string> before = room.All();
        // Counted because room may hold lines of earlier rooms: with one room already entered this
        // is 1, and the wait below ends when a second "entered 0" makes it 2. It is taken before
        // Enter, or a quick answer would count as old and the wait would run out.
        const size_t entered = (size_t)std::count(before.begin(), before.end(), std::string("entered 0"));
        EXPECT_TRUE(m->table->Attach(m, &room.head));
        EXPECT_TRUE(m->table->Enter(m, &room.head));
        EXPECT_TRUE(e2e::PollUntil([&] {
            std::vector<std::string> all = room.All();
            return (size_t)std::count(all.begin(), all.end(), std::string("entered 0")) > entered;
        })) << ::testing::PrintToString(room.All());
        return m;
    }

    /* A room that exists, discovered and entered. */
    ZelSignalingMembership* EnterExisting(const std::string& address)
    {
        ZelSignalingMembership* m = User()->table->CreateMembership(User(), address.c_str());
        EXPECT_NE(nullptr, m);
        if (m == nullptr)
            return nullptr;
        // Held before the checks that follow, so Stop releases it even when one of them fails.
        held.push_back(m);
        EXPECT_TRUE(
            e2e::PollUntil([&] { return RoomState_(ZelXmppMembershipFromInterface(m)) == ZEL_XMPP_ROOM_DISCOVERED; }));
        EXPECT_TRUE(m->table->Enter(m, &room.head));
        EXPECT_TRUE(room.WaitFor("entered 0")) << ::testing::PrintToString(room.All());
        return m;
    }

    /* Our nickname in the room. */
    static std::string Nick(ZelSignalingMembership* m)
    {
        ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
        ZelMutexLock(&x->lock);
        // Copied while the lock is held, so the caller's text is unaffected by a later change of
        // nickname.
        const std::string nick = S_(&x->nickname);
        ZelMutexUnlock(&x->lock);
        return nick;
    }
};

} // namespace xmppmembership

#endif
