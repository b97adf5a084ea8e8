#include "Zel/Client/tests/ZelRoomFixture.h"

#include "Zel/Ice/ZelIceMultimediaSession.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <algorithm>
#include <atomic>

namespace
{
namespace QUILO_UNITY_ID
{

const std::vector<std::string> kDetach = {"ClearInvitationListener", "ClearSessionListener", "ClearMessageListener",
                                          "ClearFeccListener",       "Contacts.ClearListener", "Connection.ClearListener"};

std::vector<std::string> Tail(const std::vector<std::string>& v, size_t n)
{
    return std::vector<std::string>(v.end() - std::min(n, v.size()), v.end());
}

TEST_F(ClientUserTest, LoginAndLogoutFollowTheStateTableAndDetachCompletely)
{
    ASSERT_EQ(ZelClientUserLogin(&user, &signaling->iface), 0);
    EXPECT_EQ(ZelClientUserGetState(&user), ZEL_CLIENTUSER_LoggingIn);
    EXPECT_EQ(signaling->recorder.Calls(),
              (std::vector<std::string>{"Connection.SetListener", "Contacts.SetListener", "SetMessageListener",
                                        "SetFeccListener", "SetSessionListener", "SetInvitationListener", "Login"}));
    EXPECT_EQ(signaling->RefCount(), 2); /* the attachment's reference */

    /* A second login and a logout while logging in change nothing. */
    scripted::User* other = scripted::User::Create();
    EXPECT_EQ(ZelClientUserLogin(&user, &other->iface), 1);
    EXPECT_EQ(other->recorder.Calls().size(), 0u);
    EXPECT_EQ(other->RefCount(), 1);
    other->Release();
    EXPECT_EQ(ZelClientUserLogout(&user), 2);
    EXPECT_EQ(signaling->recorder.Count("Logout"), 0);

    signaling->LoginCompleted(0);
    signaling->Sync();
    EXPECT_EQ(ZelClientUserGetState(&user), ZEL_CLIENTUSER_LoggedIn);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"LoginComplete:0,secure"}));
    EXPECT_EQ(ZelClientUserLogin(&user, &signaling->iface), 1);

    ASSERT_EQ(ZelClientUserLogout(&user), 0);
    EXPECT_EQ(ZelClientUserGetState(&user), ZEL_CLIENTUSER_LoggingOut);
    EXPECT_EQ(signaling->RefCount(), 2);
    signaling->LoggedOut(3);
    signaling->Sync();
    EXPECT_EQ(ZelClientUserGetState(&user), ZEL_CLIENTUSER_LoggedOut);
    EXPECT_EQ(Tail(signaling->recorder.Calls(), kDetach.size()), kDetach);
    EXPECT_EQ(log.Lines().back(), "LogoutComplete:3");
    EXPECT_EQ(signaling->RefCount(), 1);
}

TEST_F(ClientUserTest, AFailedLoginLeavesNothingAttachedWhetherRefusedOrReportedLater)
{
    /* Reported later: the completion still reaches the application with its result. */
    ASSERT_EQ(ZelClientUserLogin(&user, &signaling->iface), 0);
    signaling->LoginCompleted(7);
    signaling->Sync();
    EXPECT_EQ(ZelClientUserGetState(&user), ZEL_CLIENTUSER_LoggedOut);
    EXPECT_EQ(signaling->RefCount(), 1);
    EXPECT_EQ(Tail(signaling->recorder.Calls(), kDetach.size()), kDetach);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"LoginComplete:7,secure"}));

    /* Refused at once: the connection's code comes back and a new login is possible. */
    signaling->loginResult = 4;
    signaling->secure = false;
    EXPECT_EQ(ZelClientUserLogin(&user, &signaling->iface), 4);
    EXPECT_EQ(ZelClientUserGetState(&user), ZEL_CLIENTUSER_LoggedOut);
    EXPECT_EQ(signaling->RefCount(), 1);
    signaling->loginResult = 0;
    EXPECT_EQ(ZelClientUserLogin(&user, &signaling->iface), 0);
    signaling->LoginCompleted(0);
    signaling->Sync();
    EXPECT_EQ(log.Lines().back(), "LoginComplete:0");

    /* A logout the connection refuses drops the attachment too. */
    signaling->logoutResult = 2;
    EXPECT_EQ(ZelClientUserLogout(&user), 2);
    EXPECT_EQ(ZelClientUserGetState(&user), ZEL_CLIENTUSER_LoggedOut);
    EXPECT_EQ(signaling->RefCount(), 1);
}

TEST_F(ClientUserTest, ForwardersReachTheServiceOnlyWhileLoggedIn)
{
    ZelString id;
    ZelStringConstructCStr(&id, "bob@test", ZelAllocatorGetDefault());
    ZelContact contact, out;
    ZelContactConstruct(&contact, &id, ZelAllocatorGetDefault());
    ZelContactPresence presence{};
    struct Forwarder
    {
        const char* call;
        std::function<bool()> run;
    };
    std::vector<Forwarder> forwarders = {
        {"UpdatePresence", [&] { return ZelClientUserUpdatePresence(&user, &presence) != 0; }},
        {"AllowSubscriber", [&] { return ZelClientUserAllowSubscriber(&user, &id) != 0; }},
        {"BlockSubscriber", [&] { return ZelClientUserBlockSubscriber(&user, &id) != 0; }},
        {"AddContact", [&] { return ZelClientUserAddRosterContact(&user, &contact) != 0; }},
        {"RemoveContact", [&] { return ZelClientUserRemoveRosterContact(&user, &id) != 0; }},
        {"GetContact",
         [&] {
             ZelContact* got = ZelClientUserGetRosterContact(&user, &id, &out);
             if (got != nullptr)
                 ZelContactDestruct(got);
             return got != nullptr;
         }},
        {"SendChatMessage", [&] { return ZelClientUserSendMessage(&user, &id, 7, "hi") != 0; }},
        {"GetFields", [&] { return ZelClientUserGetSearchFields(&user, &id, nullptr, nullptr) != 0; }},
        {"SendRequest", [&] { return ZelClientUserSearchUsers(&user, nullptr, 0, 10) != 0; }},
        {"GetFieldsAdvanced", [&] { return ZelClientUserGetAdvancedSearchFields(&user, &id, 2, nullptr, nullptr) != 0; }},
        {"SendRequestAdvanced", [&] { return ZelClientUserSendSearchQuery(&user, nullptr, 0, 10) != 0; }},
    };
    for (int state = 0; state < 2; ++state)
    {
        if (state == 1)
        {
            LogIn();
            if (HasFatalFailure())
                break;
        }
        for (const Forwarder& f : forwarders)
        {
            signaling->recorder.Clear();
            bool result = f.run();
            SCOPED_TRACE(f.call);
            if (state == 0)
            {
                EXPECT_FALSE(result);
                EXPECT_EQ(signaling->recorder.Calls().size(), 0u);
            }
            else
            {
                EXPECT_TRUE(result);
                EXPECT_EQ(signaling->recorder.Count(f.call), 1);
            }
        }
    }
    EXPECT_EQ(signaling->RefCount(), 2); /* the attachment only: forwarders gave theirs back */
    ZelSignalingMembership* membership = ZelClientUserCreateMembership(&user, "r@c", nullptr, nullptr);
    ASSERT_NE(membership, nullptr);
    ZelSignalingMembershipRelease(membership);
    EXPECT_EQ(signaling->membershipsDestroyed.load(), 1);
    ZelContactDestruct(&contact);
    ZelStringDestruct(&id);
}

TEST_F(ClientUserTest, ContactResultsMapToTheRequestResults)
{
    LogIn();
    struct Case
    {
        int32_t service;
        ZelClientUserRequestResult mapped;
        const char* text;
    };
    const Case cases[] = {{0, ZEL_CLIENTUSERREQUESTRESULT_OK, "OK"},
                          {1, ZEL_CLIENTUSERREQUESTRESULT_NoResponse, "No response"},
                          {2, ZEL_CLIENTUSERREQUESTRESULT_Unauthorized, "Unauthorized"},
                          {3, ZEL_CLIENTUSERREQUESTRESULT_MiscLocalError, "Miscellaneous local error"},
                          {4, ZEL_CLIENTUSERREQUESTRESULT_MiscRemoteError, "Miscellaneous remote error"},
                          {99, ZEL_CLIENTUSERREQUESTRESULT_MiscLocalError, "Miscellaneous local error"}};
    ZelString id;
    ZelStringConstructCStr(&id, "bob@test", ZelAllocatorGetDefault());
    for (const Case& c : cases)
    {
        std::atomic<int> got{-1};
        ASSERT_TRUE(ZelClientUserGetContact(
            &user, &id,
            [](ZelClientUser*, const ZelContact*, ZelClientUserRequestResult r, void* data) {
                static_cast<std::atomic<int>*>(data)->store(r);
            },
            &got));
        signaling->ContactCompleted(nullptr, c.service);
        signaling->Sync();
        EXPECT_EQ(got.load(), c.mapped) << c.service;
        EXPECT_STREQ(ZelClientUserRequestResultToString(c.mapped), c.text);
    }
    ZelStringDestruct(&id);
}

TEST_F(ClientUserTest, ListenerEventsReachTheirCallbacksAndCallsAreRefused)
{
    LogIn();
    ZelString a, b;
    ZelStringConstructCStr(&a, "a@test", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&b, "b@test", ZelAllocatorGetDefault());
    ZelString c;
    ZelStringConstructCStr(&c, "c@test", ZelAllocatorGetDefault());
    int32_t offered = -1;
    signaling->events.Post([&] {
        ZelContact contact;
        ZelContactConstruct(&contact, &a, ZelAllocatorGetDefault());
        ZelVector<ZelContact> roster;
        ZelVectorConstructDefault(&roster, ZelAllocatorGetDefault());
        ZelVectorPushBack(&roster, &contact);
        ZelVector<ZelString> removed;
        ZelVectorConstructDefault(&removed, ZelAllocatorGetDefault());
        ZelVectorPushBack(&removed, &c);
        ZelSignalingContactsListener* cl = signaling->contactsListener;
        cl->table->RosterReceived(cl, &signaling->contacts.c, &roster, &removed);
        cl->table->RosterReceived(cl, &signaling->contacts.c, nullptr, nullptr);
        ZelVectorDestruct(&removed);
        cl->table->ContactRemoved(cl, &signaling->contacts.c, &b);
        ZelSignalingMessageListener* ml = signaling->messageListener;
        ml->table->MessageDelivered(ml, &b, 42);
        ZelSignalingIncomingSessionListener* sl = signaling->sessionListener;
        offered = sl->table->SessionOffered(sl, nullptr, ZEL_FALSE);
        ZelSignalingConnectionListener* connection = signaling->connectionListener;
        connection->table->ConnectionStatusChanged(connection, &signaling->connection.c, 2);
        ZelVectorDestruct(&roster);
        ZelContactDestruct(&contact);
    });
    signaling->Sync();
    EXPECT_EQ(Tail(log.Lines(), 5),
              (std::vector<std::string>{"RosterContactUpdated:a@test", "RosterContactRemoved:c@test",
                                        "RosterContactRemoved:b@test", "DirectMessageReceipt:b@test,42",
                                        "ConnectionStatusChanged:2"}));
    EXPECT_EQ(offered, 5);
    ZelStringDestruct(&c);
    ZelStringDestruct(&b);
    ZelStringDestruct(&a);
}

TEST_F(ClientUserTest, AnInvitationBuildsAConfiguredRoom)
{
    ZelClientUserSetDisplayName(&user, "Alice");
    LogIn();
    scripted::Membership* m = scripted::Membership::Create(&signaling->membershipsDestroyed);
    signaling->events.Post([&] {
        ZelSignalingInvitationListener* l = signaling->invitationListener;
        l->table->Invited(l, &m->iface, nullptr, nullptr, "join us");
    });
    signaling->Sync();
    ASSERT_TRUE(log.WaitFor("InviteToRoom:join us"));
    EXPECT_EQ(m->recorder.Calls(),
              (std::vector<std::string>{"SetDisplayName(Alice)", "SetSessionProperties(QuiloTechnology)"}));
    EXPECT_EQ(m->RefCount(), 2); /* the room's */
    {
        std::lock_guard<std::mutex> hold(log.m);
        ASSERT_EQ(log.rooms.size(), 1u);
        ZelSharedPtrDestruct(&log.rooms[0]);
        log.rooms.clear();
    }
    EXPECT_EQ(m->recorder.Count("Stop"), 1);
    EXPECT_EQ(m->RefCount(), 1);
    m->Release();
    EXPECT_EQ(signaling->membershipsDestroyed.load(), 1);

    /* A room by id gets its own membership, configured and attached. */
    ZelRoom room;
    ASSERT_NE(ZelRoomConstructFromId(&room, &user, "r@conference.test", nullptr, nullptr, ZEL_TRUE, nullptr, nullptr,
                                     ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(signaling->recorder.Count("CreateRoomMembership"), 1);
    ZelSharedPtrDestruct(&room);
    EXPECT_EQ(signaling->membershipsDestroyed.load(), 2);
}

/* The default allocator, but for the first request of one size, which it refuses. */
struct RefusesOneSize
{
    ZelAllocator base;
    size_t size;
    std::atomic<bool> refused{false};

    explicit RefusesOneSize(size_t bytes) : size(bytes)
    {
        ZelAllocatorConstruct(&base, Allocate, Deallocate, 0xFFFFFFFFu, this);
    }
    static void* Allocate(ZelAllocator* a, size_t bytes)
    {
        RefusesOneSize* self = static_cast<RefusesOneSize*>(a->userData);
        if (bytes == self->size && !self->refused.exchange(true))
            return nullptr;
        return ZelAllocatorAllocate(ZelAllocatorGetDefault(), bytes);
    }
    static void Deallocate(ZelAllocator*, void* p, size_t bytes)
    {
        ZelAllocatorDeallocate(ZelAllocatorGetDefault(), p, bytes);
    }
};

/* An invitation whose room cannot be built, and an offer whose call cannot take the stored
   descriptions, end there: nothing is configured, raised or logged by the user. */
TEST_F(ClientUserTest, AnInvitationOrOfferThatCannotBeBuiltEndsQuietly)
{
    LogIn();
    ZelLogCapture lines(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client),
                        {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
    auto usersLines = [&]
    {
        int n = 0;
        for (const std::string& source : lines.Sources())
            n += source.find("ZelClientUser.cpp:") != std::string::npos;
        return n;
    };
    ZelAllocator* own = user.allocator;
    {
        SCOPED_TRACE("invitation");
        RefusesOneSize refusing(sizeof(ZelRoomImpl));
        user.allocator = &refusing.base;
        scripted::Membership* m = scripted::Membership::Create(&signaling->membershipsDestroyed);
        signaling->events.Post(
            [&]
            {
                ZelSignalingInvitationListener* l = signaling->invitationListener;
                l->table->Invited(l, &m->iface, nullptr, nullptr, "join us");
            });
        signaling->Sync();
        user.allocator = own;
        EXPECT_TRUE(refusing.refused.load());
        EXPECT_TRUE(m->recorder.Calls().empty()) << ::testing::PrintToString(m->recorder.Calls());
        EXPECT_EQ(m->RefCount(), 1);
        m->Release();
    }
    {
        SCOPED_TRACE("offer");
        /* An unusual count, so that only the call's copy of them asks for this size. */
        ConnectionList stored;
        for (uint32_t id = 1; id <= 7; ++id)
            stored.Add(transport, id, ZEL_MEDIA_TYPE_Audio, {{"PCMU", 8000}});
        {
            ZelMutexHold hold(&user.lock);
            ASSERT_NE(ZelVectorAssign(&user.mediaConnections, &stored.v), nullptr);
        }
        scripted::SessionPair pair("bob@test", "alice@test");
        RefusesOneSize refusing(7 * sizeof(ZelConnection));
        user.allocator = &refusing.base;
        int32_t offered = -1;
        signaling->events.Post(
            [&]
            {
                ZelSignalingIncomingSessionListener* l = signaling->sessionListener;
                offered = l->table->SessionOffered(l, &pair.callee->iface, ZEL_FALSE);
            });
        signaling->Sync();
        user.allocator = own;
        AwaitDeferredReleases(&user);
        EXPECT_TRUE(refusing.refused.load());
        EXPECT_EQ(offered, 5);
        EXPECT_EQ(pair.callee->RefCount(), 1);
    }
    const std::vector<std::string> raised = log.Lines();
    EXPECT_TRUE(std::none_of(raised.begin(), raised.end(),
                             [](const std::string& l) { return l.rfind("InviteTo", 0) == 0; }))
        << ::testing::PrintToString(raised);
    EXPECT_EQ(usersLines(), 0) << ::testing::PrintToString(lines.Messages());
}

TEST_F(ClientUserTest, MediaConnectionsAreStoredPreparedOrNotAtAll)
{
    ConnectionList list;
    list.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"PCMU", 8000}});
    ZelConnection* c = &list.v.begin[0];
    /* Only the kind the public user gives its connections. */
    c->transportKind = 1;
    EXPECT_FALSE(ZelClientUserAddMediaConnection(&user, c));
    c->transportKind = 2;
    /* An empty component takes one candidate per usable address on UDP, then TCP. */
    ZelVectorClear(&c->components.begin[0].candidates);
    ASSERT_TRUE(ZelClientUserAddMediaConnection(&user, c));
    ConnectionList stored;
    ASSERT_TRUE(ZelClientUserGetMediaConnections(&user, &stored.v));
    ASSERT_EQ(stored.Size(), 1u);
    const ZelVector<ZelTransportAddress>* filled = &stored.v.begin[0].components.begin[0].candidates;
    ASSERT_EQ(ZelVectorSize(filled), 2u);
    EXPECT_EQ(filled->begin[0].transport, transport);
    EXPECT_EQ(filled->begin[1].transport, ZelTcpTransportGetTransport(&tcp));
    EXPECT_EQ(ZelVectorSize(&stored.v.begin[0].components.begin[1].candidates), 1u); /* kept as given */

    /* A whole list is taken only when every description can be prepared. */
    ConnectionList two;
    two.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {});
    two.Add(transport, 2, ZEL_MEDIA_TYPE_Video, {});
    two.v.begin[0].transportKind = 2;
    EXPECT_FALSE(ZelClientUserSetMediaConnections(&user, &two.v));
    ZelVectorClear(&stored.v);
    ZelClientUserGetMediaConnections(&user, &stored.v);
    EXPECT_EQ(stored.Size(), 1u);
    ZelClientUserClearMediaConnections(&user);
    ZelVectorClear(&stored.v);
    ZelClientUserGetMediaConnections(&user, &stored.v);
    EXPECT_EQ(stored.Size(), 0u);
}

/* The offer a stored description makes: its own extensions when it wants them, the bandwidth
   feedback and, on video formats, NACK and FIR. */
TEST_F(ClientUserTest, AStoredDescriptionCarriesTheOwnExtensionsAndFeedback)
{
    ConnectionList list;
    list.Add(transport, 1, ZEL_MEDIA_TYPE_Video, {{"H264", 90000}, {"red", 90000}});
    ZelConnection* c = &list.v.begin[0];
    c->transportKind = 2;
    c->ownExtensionHeadersWanted = 1;
    ASSERT_TRUE(ZelClientUserAddMediaConnection(&user, c));
    ConnectionList stored;
    ASSERT_TRUE(ZelClientUserGetMediaConnections(&user, &stored.v));
    ASSERT_EQ(stored.Size(), 1u);
    ZelConnection* s = &stored.v.begin[0];
    const ZelVector<ZelExtensionHeaderDescription>* extensions = ZelConnectionGetExtensionHeaders(s);
    ASSERT_NE(extensions, nullptr);
    EXPECT_EQ(ZelVectorSize(extensions), 5u);
    EXPECT_TRUE(s->feedbackPresent);
    std::vector<std::string> session;
    for (const ZelFeedbackMessage* m = s->feedbackMessages.begin; m != s->feedbackMessages.end; ++m)
        session.push_back(ZelStringCStr(&m->type));
    EXPECT_EQ(session, (std::vector<std::string>{"abafb", "albr"}));
    for (const ZelConnectionPayloadType* p = s->payloadTypes.begin; p != s->payloadTypes.end; ++p)
    {
        const ZelMedia* format = ZelSharedPtr_ZelMediaGet(&p->format);
        std::vector<std::string> types;
        for (const ZelFeedbackMessage* m = format->feedbackMessages.begin; m != format->feedbackMessages.end; ++m)
            types.push_back(ZelStringCStr(&m->type));
        const bool video = ZelStringCompareCStr(&format->encodingName, "H264") == 0;
        EXPECT_EQ(types, video ? (std::vector<std::string>{"nack", "ccm fir"}) : std::vector<std::string>{})
            << ZelStringCStr(&format->encodingName);
    }
}

class ClientUserWithoutInterfacesTest : public ClientUserTest
{
protected:
    std::vector<std::string> MachineAddresses() override { return {}; }
};

TEST_F(ClientUserWithoutInterfacesTest, PreparingAnEmptyComponentFailsWithoutAUsableInterface)
{
    ConnectionList list;
    list.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {});
    list.v.begin[0].transportKind = 2;
    ZelVectorClear(&list.v.begin[0].components.begin[0].candidates);
    EXPECT_FALSE(ZelClientUserPrepareConnection(&user, &list.v.begin[0]));
    ZelVector<ZelTransportAddress> addresses;
    ZelVectorConstructDefault(&addresses, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelClientUserBuildLocalAddresses(&user, &addresses));
    EXPECT_FALSE(ZelClientUserSetLocalAddresses(&user, nullptr));
    ZelVectorDestruct(&addresses);
}

TEST_F(ClientUserTest, SettingsReachNewMediaSessions)
{
    ZelLocation where;
    EXPECT_EQ(ZelClientUserGetLocation(&user, &where), nullptr);
    ZelLocation here;
    ZelLocationConstruct(&here, 1.5, 2.5, 3.5);
    ZelClientUserSetLocation(&user, &here);
    ASSERT_NE(ZelClientUserGetLocation(&user, &where), nullptr);
    EXPECT_EQ(where.latitude, 1.5);
    ZelClientUserClearLocation(&user);
    EXPECT_EQ(ZelClientUserGetLocation(&user, &where), nullptr);

    ZelVector<ZelSessionProperty> properties;
    ZelVectorConstructDefault(&properties, ZelAllocatorGetDefault());
    ASSERT_NE(ZelClientUserGetSessionProperties(&user, &properties), nullptr);
    ASSERT_EQ(ZelVectorSize(&properties), 1u);
    EXPECT_STREQ(ZelSessionPropertyGetNameCStr(&properties.begin[0]), "QuiloTechnology");
    ZelVectorDestruct(&properties);

    /* An empty STUN name is no STUN server at all. */
    for (const char* name : {"", "127.0.0.1"})
    {
        ZelClientUserSetStunServer(&user, name);
        ZelClientMediaSession session;
        ASSERT_NE(ZelClientUserCreateMediaSession(&user, &session, ZEL_FALSE, nullptr, nullptr, nullptr), nullptr);
        ASSERT_TRUE(session.useIce);
        ZelIceMultimediaSession* ice = static_cast<ZelIceMultimediaSession*>(session.iceSession.object);
        EXPECT_EQ(ice->hasStunServer != 0, *name != '\0') << name;
        ZelClientMediaSessionStop(&session);
        ZelClientMediaSessionDestruct(&session);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
