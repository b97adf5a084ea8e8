#include "portal/tests/PortalMembershipTestSupport.h"

#include "Zel/Client/ZelCall.h"
#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientUser.h"
#include "Zel/Client/ZelLocalParticipant.h"
#include "portal/ZelPortalSessionSoap.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

/* The client's contacts listener: each update as "updated <id> <presence> sub=<pub>/<sub>", each
   removal as "removed <id>". */
struct ContactsHook
{
    ZelSignalingContactsListener base;
    RecordingListener* record;
};

const ZelSignalingContactsListenerTable kContactsTable_ = {
    [](ZelSignalingContactsListener*, ZelSignalingContacts*, const ZelVector<ZelContact>*,
       const ZelVector<ZelString>*) {},
    [](ZelSignalingContactsListener* l, ZelSignalingContacts*, const ZelContact* c)
    {
        reinterpret_cast<ContactsHook*>(l)->record->Add(
            std::string("updated ") + ZelStringCStr(&c->id) + " " + std::to_string(ZelContactGetPresence(c)->state) +
            " sub=" + std::to_string(c->publicationState) + "/" + std::to_string(c->subscriptionState) +
            " name=" + ZelStringCStr(&c->name) + " emails=" + std::to_string(ZelVectorSize(&c->emails)));
    },
    [](ZelSignalingContactsListener* l, ZelSignalingContacts*, const ZelString* id)
    { reinterpret_cast<ContactsHook*>(l)->record->Add(std::string("removed ") + ZelStringCStr(id)); },
    [](ZelSignalingContactsListener*, ZelSignalingContacts*, const ZelContact*, ZelBool) {},
    [](ZelSignalingContactsListener*, ZelSignalingContacts*, const ZelString*, ZelBool) {}};

ZelPortalEntity Entity(const char* id, int32_t type, int32_t status, int32_t mode, const char* email = "")
{
    ZelPortalEntity e;
    ZelPortalEntityConstruct(&e, id, type, "", (std::string("Name ") + id).c_str(), ZelAllocatorGetDefault());
    e.memberStatus = status;
    e.memberMode = mode;
    ZelStringAssignCStr(&e.emailAddress, email);
    return e;
}

class ZelPortalMembershipContacts_ : public MembershipTest
{
  protected:
    ZelPortalMembership* Build(int32_t port = 0)
    {
        ZelPortalMembership* m = Create("https://127.0.0.1", port);
        if (m == nullptr)
            return nullptr;
        hook.record = &listener;
        contacts = ZelPortalMembershipGetUser(m)->table->GetContactManagement(ZelPortalMembershipGetUser(m));
        contacts->table->SetListener(contacts, &hook.base);
        return m;
    }
    void TearDown() override
    {
        if (contacts != nullptr)
            contacts->table->SetListener(contacts, nullptr);
        MembershipTest::TearDown();
    }
    static void SetActive(ZelPortalMembership* m, bool active)
    {
        ZelMutexLock(&m->contacts.lock);
        m->contacts.refreshActive = active ? ZEL_TRUE : ZEL_FALSE;
        ZelMutexUnlock(&m->contacts.lock);
    }
    static void Poll(ZelPortalMembership* m, std::vector<ZelPortalEntity> entities, int32_t result = 200)
    {
        ZelVector_ZelPortalEntity list;
        ZelVectorConstructEmpty(&list, ZelAllocatorGetDefault());
        for (ZelPortalEntity& e : entities)
        {
            ZelVectorPushBack(&list, &e);
            ZelPortalEntityDestruct(&e);
        }
        ZelPortalMembershipContactsOnRefreshResult_(nullptr, "", 0, 0, 200, &list, ZelVectorSize(&list), result, m);
        ZelVectorDestruct(&list);
    }

    RecordingListener listener;
    ContactsHook hook{{&kContactsTable_}, nullptr};
    ZelSignalingContacts* contacts = nullptr;
};

TEST(ZelPortalMembershipPresence, FromEntity)
{
    const struct
    {
        int32_t type, status, mode, presence;
    } cases[] = {
        {ZEL_PORTALENTITY_TYPE_Member, 0, 1, ZelContactPresenceState_Unavailable},
        {ZEL_PORTALENTITY_TYPE_Member, 2, 0, ZelContactPresenceState_DoNotDisturb},
        {ZEL_PORTALENTITY_TYPE_Member, 3, 0, ZelContactPresenceState_DoNotDisturb},
        {ZEL_PORTALENTITY_TYPE_Member, 1, 0, ZelContactPresenceState_Available},
        {ZEL_PORTALENTITY_TYPE_Member, 1, 1, ZelContactPresenceState_Away},
        {ZEL_PORTALENTITY_TYPE_Member, 4, 2, ZelContactPresenceState_DoNotDisturb},
        /* Anything but a member is judged by its mode alone. */
        {ZEL_PORTALENTITY_TYPE_Room, 0, 1, ZelContactPresenceState_Away},
        {ZEL_PORTALENTITY_TYPE_Legacy, 0, 0, ZelContactPresenceState_Available},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.status) + "/" + std::to_string(c.mode));
        ZelPortalEntity e = Entity("e", c.type, c.status, c.mode);
        EXPECT_EQ(c.presence, ZelPortalMembershipPresenceFromEntity_(&e));
        ZelPortalEntityDestruct(&e);
    }
}

/* Every poll compares the own entity and each answered entity with what it saw last; only
   changes reach the client, and an inactive refresh or a failed poll reports no contact. */
TEST_F(ZelPortalMembershipContacts_, PollsReportOnlyChanges)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    /* The own entity is the session's: an account fetch after the sign-in changes it there. */
    SetSessionOwnEntity(m, "me", "Me", 1, 0);

    Poll(m, {Entity("a", 0, 1, 0, "a@example.org"), Entity("b", 0, 0, 0)});
    EXPECT_TRUE(listener.Calls().empty()) << "not polling yet";

    SetActive(m, true);
    Poll(m, {Entity("a", 0, 1, 0, "a@example.org"), Entity("b", 0, 0, 0)});
    EXPECT_EQ((std::vector<std::string>{"updated User_me 4 sub=3/3 name=Me emails=0",
                                        "updated User_a 4 sub=3/3 name=Name a emails=1",
                                        "updated User_b 0 sub=3/3 name=Name b emails=0"}),
              listener.Calls());
    Poll(m, {Entity("a", 0, 1, 0, "a@example.org"), Entity("b", 0, 0, 0)});
    EXPECT_EQ(3u, listener.Calls().size()) << "an unchanged poll calls nothing";

    /* A new mode changes a, a new status of the same presence (4 → 5, both available) does not. */
    Poll(m, {Entity("a", 0, 1, 1), Entity("b", 0, 0, 0)});
    Poll(m, {Entity("a", 0, 5, 1), Entity("b", 0, 0, 0)});
    std::vector<std::string> calls = listener.Calls();
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ("updated User_a 3 sub=3/3 name=Name a emails=1", calls[3]);
    /* A failed poll only looks at the own entity. */
    SetSessionOwnEntity(m, "me", "Me", 1, 2);
    Poll(m, {Entity("b", 0, 1, 0)}, 1002);
    EXPECT_EQ("updated User_me 1 sub=3/3 name=Me emails=0", listener.Calls().back());
    EXPECT_EQ(5u, listener.Calls().size());

    ZelContact found;
    ZelString id;
    ZelStringConstructCStr(&id, "User_a", allocator.get());
    ASSERT_NE(nullptr, ZelContactConstruct(&found, &id, allocator.get()));
    EXPECT_EQ(&found, contacts->table->GetContact(contacts, &id, &found));
    EXPECT_STREQ("Name a", ZelStringCStr(&found.name));
    ZelStringAssignCStr(&id, "User_zz");
    EXPECT_EQ(nullptr, contacts->table->GetContact(contacts, &id, &found));
    ZelContactDestruct(&found);
    ZelStringDestruct(&id);

    SetActive(m, false);
    Poll(m, {Entity("c", 0, 1, 0)});
    EXPECT_EQ(5u, listener.Calls().size());
}

/* Adding "User_x" asks the portal for entity x; its answer reports the contact and polls at once,
   which brings its presence. Removing reports it unsubscribed, then removed. */
TEST_F(ZelPortalMembershipContacts_, AddPollsAtOnceAndRemoveReports)
{
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": ""},
        {"output": {"values": {"total": 1, "Entity": [
            {"entityID": "x", "EntityType": "Member", "displayName": "Xena", "extension": "7",
             "MemberStatus": "Online", "MemberMode": "Away"}]}}},
        {"status": 200, "body": ""}])",
                      "server", true));
    ZelPortalMembership* m = Build(server.port);
    ASSERT_NE(nullptr, m);
    ZelPortalSessionRecord* s = m->session.session;
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->portalHost, "127.0.0.1"));
    s->portalPort = server.port;
    ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(s); }));
    SetActive(m, true);

    ZelString id;
    ZelStringConstructCStr(&id, "User_x", allocator.get());
    ZelContact contact;
    ASSERT_NE(nullptr, ZelContactConstruct(&contact, &id, allocator.get()));
    ZelStringAssignCStr(&contact.name, "Xena");
    EXPECT_TRUE(contacts->table->AddContact(contacts, &contact));
    ASSERT_TRUE(listener.WaitFor(2));
    EXPECT_EQ((std::vector<std::string>{"updated User_x 0 sub=3/3 name=Xena emails=0",
                                        "updated User_x 3 sub=3/3 name=Xena emails=0"}),
              listener.Calls());
    EXPECT_FALSE(contacts->table->AddContact(contacts, &contact)) << "already a contact";

    EXPECT_TRUE(contacts->table->RemoveContact(contacts, &id));
    ASSERT_TRUE(listener.WaitFor(4));
    EXPECT_EQ("updated User_x 3 sub=0/0 name=Xena emails=0", listener.Calls()[2]);
    EXPECT_EQ("removed User_x", listener.Calls()[3]);
    ZelPortalEntity cached;
    ZelPortalEntityConstructDefault(&cached, allocator.get());
    ZelString entityId;
    ZelStringConstructCStr(&entityId, "x", allocator.get());
    /* The cache forgets the entity last, after the listener heard of the removal. */
    EXPECT_TRUE(e2e::PollUntil(
        [&] { return ZelPortalMembershipContactsFindEntity_(&m->contacts, &entityId, &cached) == nullptr; }));
    /* Unknown now: nothing is asked of the portal. */
    EXPECT_TRUE(contacts->table->RemoveContact(contacts, &id));

    std::vector<std::string> r = server.Requests();
    ASSERT_EQ(3u, r.size());
    EXPECT_NE(std::string::npos, r[0].find(R"("operation": "addToMyContacts")")) << r[0];
    EXPECT_NE(std::string::npos, r[0].find(R"("entityID": "x")")) << r[0];
    EXPECT_NE(std::string::npos, r[1].find(R"("operation": "searchMyContacts")")) << r[1];
    EXPECT_NE(std::string::npos, r[2].find(R"("operation": "removeFromMyContacts")")) << r[2];
    SetActive(m, false);
    ZelStringDestruct(&entityId);
    ZelPortalEntityDestruct(&cached);
    ZelContactDestruct(&contact);
    ZelStringDestruct(&id);
}

/* Calling a user goes through the portal only for a cached entity, and never yields a signaling
   session; ids the cache does not hold ask the portal nothing. The client core's calls, through the
   user's CreateSession, call a contact named as the contacts name it the same way and get no session
   for it, as for any peer the signaling stack cannot reach. */
TEST_F(ZelPortalMembershipContacts_, CallUserAsksThePortalForCachedEntitiesOnly)
{
    ASSERT_TRUE(Serve(R"([{"output": {"values": {"OK": "OK"}}}])", "server", true));
    ZelPortalMembership* m = Build(server.port);
    ASSERT_NE(nullptr, m);
    ZelPortalSessionRecord* s = m->session.session;
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->portalHost, "127.0.0.1"));
    s->portalPort = server.port;
    ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(s); }));
    SetActive(m, true);
    Poll(m, {Entity("x", 0, 1, 0)});
    SetActive(m, false);

    ZelSignalingUser* user = ZelPortalMembershipGetUser(m);
    /* Unknown ids first: had one of them posted, it would be the first request the portal sees. */
    for (const char* id : {static_cast<const char*>(nullptr), "", "y", "User_y", "x"})
        EXPECT_EQ(nullptr, ZelPortalMembershipCallUser(user, id)) << (id != nullptr ? id : "(null)");

    ASSERT_TRUE(e2e::PollUntil([&] { return !server.Requests().empty(); }));

    /* The client core's calls over this membership, as a logged-in client user and a logged-in local
       participant make them. */
    ASSERT_TRUE(ZelClientInitialize());
    ZelClientUser client;
    ASSERT_NE(nullptr, ZelClientUserConstruct(&client, Timers(), nullptr, nullptr, nullptr, allocator.get()));
    {
        ZelMutexHold hold(&client.lock);
        ZelSignalingUserAcquire(user);
        client.signalingUser = user;
        client.state = ZEL_CLIENTUSER_LoggedIn;
    }
    ZelLocalParticipant local;
    int32_t error = -1;
    ASSERT_NE(nullptr, ZelLocalParticipantConstruct(&local, "Carol", ZEL_FALSE, nullptr, Timers(), nullptr,
                                                    nullptr, allocator.get(), &error));
    {
        ZelMutexHold hold(&local.lock);
        ZelSignalingUserAcquire(user);
        local.user = user;
        local.loginState = 2;
    }
    ZelCall call;
    ZelSharedPtrConstructDefault(&call);
    for (const char* peer : {"scip:bob@127.0.0.1", "User_y", "User_x"})
    {
        EXPECT_EQ(nullptr, user->table->CreateSession(user, peer)) << peer;
        EXPECT_EQ(nullptr, ZelCallConstruct(&call, &client, peer, nullptr, ZEL_TRUE, nullptr, nullptr,
                                            allocator.get()))
            << peer;
        EXPECT_EQ(nullptr, call.object) << peer;
        EXPECT_EQ(3, ZelLocalParticipantCall(&local, peer, nullptr)) << peer; /* session creation failed */
        EXPECT_EQ(ZEL_LOCALPARTICIPANT_IDLE, ZelLocalParticipantGetCallState(&local)) << peer;
    }
    ZelLocalParticipantDestruct(&local);
    ZelClientUserDestruct(&client);
    ZelClientUninitialize();

    ASSERT_TRUE(e2e::PollUntil([&] { return server.Requests().size() >= 4; }));
    std::vector<std::string> r = server.Requests();
    ASSERT_EQ(4u, r.size());
    for (const std::string& request : r)
    {
        EXPECT_NE(std::string::npos, request.find(R"("operation": "directCall")")) << request;
        EXPECT_NE(std::string::npos, request.find(R"("entityID": "x")")) << request;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
