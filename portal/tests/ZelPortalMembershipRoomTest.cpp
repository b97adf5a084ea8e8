#include "portal/tests/PortalMembershipTestSupport.h"

#include "model/room/ZelParticipant.h"
#include "model/room/ZelRoomProperties.h"
#include "portal/ZelPortalSessionSoap.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

/* The client room's listener: what it heard, one line per call. */
struct RoomHook
{
    ZelSignalingMembershipListener base;
    RecordingListener* record;
};

RecordingListener& Of_(ZelSignalingMembershipListener* l)
{
    return *reinterpret_cast<RoomHook*>(l)->record;
}

ZelSignalingMembershipListenerTable MakeRoomTable_()
{
    ZelSignalingMembershipListenerTable t{};
    t.RoomCreated = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t code)
    { Of_(l).Add("created " + std::to_string(code)); };
    t.RoomEntered = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t code)
    { Of_(l).Add("entered " + std::to_string(code)); };
    t.RoomExited = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t value)
    { Of_(l).Add("exited " + std::to_string(value)); };
    t.ParticipantsChanged = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                               const ZelSignalingParticipants_* added, const ZelSignalingParticipants_*,
                               const ZelSignalingParticipants_*)
    { Of_(l).Add("participants " + std::to_string(added != nullptr ? ZelVectorSize(added) : 0)); };
    t.GetSessionTimeout = [](ZelSignalingMembershipListener*, ZelSignalingMembership*) -> int64_t { return 42; };
    t.Reserved24 = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*) { Of_(l).Add("favorite"); };
    t.Reserved25 = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*) { Of_(l).Add("deleted"); };
    return t;
}

const ZelSignalingMembershipListenerTable kRoomTable_ = MakeRoomTable_();

class ZelPortalMembershipRoom_ : public MembershipTest
{
  protected:
    ZelPortalMembership* Build(int32_t port = 0)
    {
        ZelPortalMembership* m = Create("https://127.0.0.1", port);
        if (m == nullptr)
            return nullptr;
        user = ZelPortalMembershipGetUser(m);
        hook.record = &listener;
        ZelPortalSessionRecord* s = m->session.session;
        ZelStringAssignCStr(&s->portalHost, "127.0.0.1");
        s->portalPort = port;
        GeneratePortalUrl_(s, nullptr);
        return m;
    }
    void TearDown() override
    {
        for (ZelSignalingMembership* r : rooms)
            ZelPortalMembershipRoomMembershipRelease(static_cast<ZelPortalMembershipRoomMembership*>(r->owner));
        MembershipTest::TearDown();
    }
    ZelSignalingMembership* Keep(ZelSignalingMembership* r)
    {
        if (r != nullptr)
            rooms.push_back(r);
        return r;
    }
    static ZelPortalMembershipRoomMembership* Room(ZelSignalingMembership* r)
    {
        return static_cast<ZelPortalMembershipRoomMembership*>(r->owner);
    }
    void Listen(ZelSignalingMembership* r)
    {
        ZelMutexLock(&Room(r)->lock);
        Room(r)->listener = &hook.base;
        ZelMutexUnlock(&Room(r)->lock);
    }
    static bool InMap(ZelPortalMembership* m, const char* id)
    {
        ZelString key;
        ZelStringConstructCStr(&key, id, ZelAllocatorGetDefault());
        ZelPortalMembershipRoomMembership* found = ZelPortalMembershipFindRoomMembership_(m, &key);
        ZelStringDestruct(&key);
        if (found != nullptr)
            ZelPortalMembershipRoomMembershipRelease(found);
        return found != nullptr;
    }

    ZelSignalingUser* user = nullptr;
    RecordingListener listener;
    RoomHook hook{{&kRoomTable_}, nullptr};
    std::vector<ZelSignalingMembership*> rooms;
};

/* Slot 8 finds or makes the room of an id; slot 7 makes one from properties, or an empty one. */
TEST_F(ZelPortalMembershipRoom_, Slots7And8)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* a = Keep(user->table->CreateMembership(user, "r-1"));
    ZelSignalingMembership* b = Keep(user->table->CreateMembership(user, "r-1"));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(3, Room(a)->refCount.count.load()) << "the map's and one per caller";
    EXPECT_EQ(1u, ZelHashMapSize(&m->memberships));
    EXPECT_STREQ("r-1", a->table->GetName(a));
    EXPECT_STREQ("r-1", ZelStringCStr(a->table->GetId(a)));
    EXPECT_EQ(ZEL_PORTALENTITY_TYPE_Room, Room(a)->roomEntity.type);

    ZelSignalingMembership* empty = Keep(user->table->CreateRoomMembership(user, "ignored", nullptr, nullptr));
    ASSERT_NE(nullptr, empty);
    EXPECT_STREQ("", empty->table->GetName(empty));
    EXPECT_EQ(ZEL_PORTALENTITY_TYPE_Room, Room(empty)->roomEntity.type);
    EXPECT_STREQ("", ZelStringCStr(&Room(empty)->roomEntity.extension));
    EXPECT_STREQ("", ZelStringCStr(&Room(empty)->roomEntity.displayName));

    ZelRoomProperties properties;
    ASSERT_NE(nullptr, ZelRoomPropertiesConstruct(&properties, allocator.get()));
    ZelStringAssignCStr(&properties.name, "Room B");
    ZelSignalingMembership* named = Keep(user->table->CreateRoomMembership(user, "ignored", &properties, nullptr));
    ZelRoomPropertiesDestruct(&properties);
    ASSERT_NE(nullptr, named);
    EXPECT_STREQ("Room B", named->table->GetName(named));
    EXPECT_STREQ("0", ZelStringCStr(&Room(named)->roomEntity.extension));
    EXPECT_STREQ("Room B", ZelStringCStr(&Room(named)->roomEntity.displayName));
    EXPECT_TRUE(InMap(m, "Room B"));
}

/* A created room is keyed from then on by the portal's id; a refused one leaves the map. */
TEST_F(ZelPortalMembershipRoom_, CreateRoomResultTable)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    const struct
    {
        int32_t result;
        const char* line;
        bool rekeyed;
    } cases[] = {{200, "created 0", true}, {1006, "created 2", false}, {1008, "created 5", false},
                 {9999, "created 4", false}};
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.result);
        std::string name = "Room " + std::to_string(++n), id = "r-" + std::to_string(n);
        ZelRoomProperties properties;
        ASSERT_NE(nullptr, ZelRoomPropertiesConstruct(&properties, allocator.get()));
        ZelStringAssignCStr(&properties.name, name.c_str());
        ZelSignalingMembership* r = Keep(user->table->CreateRoomMembership(user, "", &properties, nullptr));
        ZelRoomPropertiesDestruct(&properties);
        ASSERT_NE(nullptr, r);
        Listen(r);
        ZelPortalEntity created;
        ASSERT_NE(nullptr, ZelPortalEntityConstruct(&created, id.c_str(), 1, "77", name.c_str(), allocator.get()));
        ZelPortalMembershipOnCreateRoomResult_(nullptr, name.c_str(), "0", &created, c.result, m);
        ZelPortalEntityDestruct(&created);
        EXPECT_EQ(c.line, listener.Calls().back());
        EXPECT_FALSE(InMap(m, name.c_str()));
        EXPECT_EQ(c.rekeyed, InMap(m, id.c_str()));
        EXPECT_STREQ(c.rekeyed ? id.c_str() : name.c_str(), r->table->GetName(r));
    }
    /* An answer for a name no room has is dropped. */
    ZelPortalMembershipOnCreateRoomResult_(nullptr, "nobody", "0", nullptr, 200, m);
    EXPECT_EQ(4u, listener.Calls().size());
}

/* Enter reports entered and the roster; leave reports left and ends idle, answering false; a
   stopped room refuses both. */
TEST_F(ZelPortalMembershipRoom_, EnterLeaveAndStop)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Keep(user->table->CreateMembership(user, "r-1"));
    ASSERT_NE(nullptr, r);
    EXPECT_TRUE(r->table->Enter(r, &hook.base));
    EXPECT_EQ(ZEL_PORTALROOM_InRoom, Room(r)->state);
    EXPECT_FALSE(r->table->Leave(r));
    EXPECT_EQ(ZEL_PORTALROOM_Idle, Room(r)->state);
    EXPECT_EQ((std::vector<std::string>{"entered 0", "participants 0", "exited 1"}), listener.Calls());
    EXPECT_TRUE(r->table->SetMaxAudioSources(r, 5));
    EXPECT_EQ(5, Room(r)->maxAudioSources);
    EXPECT_TRUE(r->table->SetViewSlots(r, nullptr, 0, nullptr, 0, 0, 12));
    EXPECT_EQ(12, Room(r)->maxShownSources);

    ZelPortalMembershipShutdown(m);
    EXPECT_EQ(ZEL_PORTALROOM_Stopped, Room(r)->state);
    EXPECT_FALSE(r->table->Enter(r, &hook.base));
    EXPECT_FALSE(r->table->Leave(r));
    EXPECT_FALSE(r->table->MarkFavourite(r));
    EXPECT_FALSE(r->table->SetMaxAudioSources(r, 2));
    EXPECT_EQ(3u, listener.Calls().size());
}

/* Favorite and delete go to the portal with the room's entity; their answers reach the listener,
   and a deleted room leaves the map. */
TEST_F(ZelPortalMembershipRoom_, FavoriteAndDelete)
{
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": ""}, {"status": 200, "body": ""}])", "server", true));
    ZelPortalMembership* m = Build(server.port);
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(m->session.session); }));
    ZelSignalingMembership* r = Keep(user->table->CreateMembership(user, "r-4"));
    ASSERT_NE(nullptr, r);
    Listen(r);
    EXPECT_TRUE(r->table->MarkFavourite(r));
    ASSERT_TRUE(listener.WaitFor(1));
    EXPECT_TRUE(r->table->DeleteRoom(r));
    ASSERT_TRUE(listener.WaitFor(2));
    EXPECT_EQ((std::vector<std::string>{"favorite", "deleted"}), listener.Calls());
    EXPECT_FALSE(InMap(m, "r-4"));
    std::vector<std::string> requests = PortalRequests(server);
    ASSERT_EQ(2u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].find(R"("operation": "addToMyContacts")")) << requests[0];
    EXPECT_NE(std::string::npos, requests[0].find(R"("entityID": "r-4")")) << requests[0];
    EXPECT_NE(std::string::npos, requests[1].find(R"("operation": "deleteRoom")")) << requests[1];

    /* A failed delete is not reported. */
    ZelPortalEntity entity;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&entity, "r-4", 1, "", "", allocator.get()));
    ZelPortalMembershipOnDeleteRoomResult_(nullptr, &entity, 1002, m);
    ZelPortalEntityDestruct(&entity);
    EXPECT_EQ(2u, listener.Calls().size());
}

/* Session event 9 answers the listener's time-out, or the largest value without a listener and
   after terminate, which also drops the map's reference. */
TEST_F(ZelPortalMembershipRoom_, SessionTimeoutEvent)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Keep(user->table->CreateMembership(user, "r-5"));
    ASSERT_NE(nullptr, r);
    auto* events = reinterpret_cast<ZelSignalingSessionListener*>(&Room(r)->sessionEvents);
    const int64_t largest = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(largest, (*Room(r)->sessionEvents).GetSessionTimeout(events, nullptr));
    Listen(r);
    EXPECT_EQ(42, (*Room(r)->sessionEvents).GetSessionTimeout(events, nullptr));
    r->table->Stop(r);
    EXPECT_EQ(largest, (*Room(r)->sessionEvents).GetSessionTimeout(events, nullptr));
    EXPECT_FALSE(InMap(m, "r-5"));
    EXPECT_EQ(1, Room(r)->refCount.count.load());
}

} // namespace QUILO_UNITY_ID
} // namespace
