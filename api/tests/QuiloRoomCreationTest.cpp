#include "api/QuiloCVector.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "api/tests/QuiloSearchTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_room_test;
using namespace quilo_search_test;

/* What the application heard: "<callback> <result> <room id or -> <token>". */
std::mutex gLock;
std::vector<std::string> gHeard;
std::vector<QuiloRoom> gRooms; /* the handles it kept */

void Hear(const char* who, QuiloRoom* room, QuiloUserRoomCreateResult result, const ZelString* token)
{
    std::lock_guard<std::mutex> hold(gLock);
    gHeard.push_back(std::string(who) + " " + std::to_string(result) + " " +
                     (room != nullptr ? scripted::Text(QuiloRoomGetId(room)) : "-") + " " + ZelStringCStr(token));
    if (room != nullptr)
    {
        gRooms.emplace_back();
        QuiloRoomConstructCopy(&gRooms.back(), room);
    }
}
void OnA(QuiloUser*, QuiloRoom* room, QuiloUserRoomCreateResult result, const ZelString* token)
{
    Hear("A", room, result, token);
}
void OnB(QuiloUser*, QuiloRoom* room, QuiloUserRoomCreateResult result, const ZelString* token)
{
    Hear("B", room, result, token);
}

class QuiloRoomCreationTest : public UserFixture
{
protected:
    void SetUp() override
    {
        gHeard.clear();
        UserFixture::SetUp();
    }
    void TearDown() override
    {
        for (QuiloRoom& r : gRooms)
            QuiloRoomDestruct(&r);
        gRooms.clear();
        UserFixture::TearDown();
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(gLock);
        return std::exchange(gHeard, {});
    }
    /* The membership of the room still waiting under that token. */
    scripted::Membership* Pending(const char* token)
    {
        ZelString key;
        ZelStringConstructCStr(&key, token, ZelAllocatorGetDefault());
        ZelMutexHold hold(&UserImpl()->serviceLock);
        auto* node = ZelHashMapFind(&UserImpl()->createTokenMap, &key);
        ZelStringDestruct(&key);
        return node != ZelHashMapEnd(&UserImpl()->createTokenMap) ? MembershipOf(&node->element.value) : nullptr;
    }
    size_t LiveRooms()
    {
        ZelVector_QuiloRoom rooms;
        ZelVectorConstructDefault(&rooms, ZelAllocatorGetDefault());
        QuiloUserGetRooms_(&user, &rooms);
        size_t n = static_cast<size_t>(rooms.end - rooms.begin);
        ZelVectorDestruct(&rooms);
        return n;
    }
};

/* Each step: what it does, what it returns and what the application heard by its end. */
TEST_F(QuiloRoomCreationTest, RequestsAcrossLoginDiscoveryAndCompletion)
{
    struct Step
    {
        const char* what;
        std::function<bool()> act;
        bool returns;
        std::vector<std::string> heard;
    };
    auto create = [&](const char* id, const char* token, QuiloUserOnRoomCreated cb) {
        return QuiloUserCreateRoomWithId(&user, id, token, cb) != ZEL_FALSE;
    };
    auto created = [&](const char* token, int32_t code) {
        scripted::Membership* m = Pending(token);
        if (m == nullptr)
            return false;
        m->Created(code);
        return true;
    };
    const Step steps[] = {
        {"before login", [&] { return create("lobby", "t0", OnA); }, false, {}},
        {"log in", [&] { LogIn(); return true; }, true, {}},
        {"empty id while discovery runs", [&] { return create("", "t1", OnA); }, true, {}},
        {"plain id while discovery runs", [&] { return create("lobby", "t2", OnB); }, true, {}},
        {"full id while discovery runs", [&] { return create("x@other.test", "t3", OnA); }, true, {}},
        {"a conference service appears: each request replays with its own callback",
         [&] { OfferConference("conference.test"); return true; }, true,
         {"A 0 default@conference.test t1", "B 0 lobby@conference.test t2", "A 0 x@other.test t3"}},
        {"a full id completes within the call", [&] { return create("y@conference.test", "t4", OnB); }, true,
         {"B 0 y@conference.test t4"}},
        {"a plain id waits for the server", [&] { return create("plain", "t5", OnA); }, true, {}},
        {"a second one replaces the callback", [&] { return create("other", "t6", OnB); }, true, {}},
        {"a token already waiting is refused", [&] { return create("third", "t6", OnB); }, false, {}},
        {"both completions reach the second callback", [&] { return created("t5", 0) && created("t6", 0); }, true,
         {"B 0 plain t5", "B 0 other t6"}},
        {"a refused creation passes no room", [&] { return create("late", "t7", OnA) && created("t7", 3); }, true,
         {"A 4 - t7"}},
        {"a token completed can be used again", [&] { return create("again", "t5", OnA) && created("t5", 5); },
         true, {"A 6 - t5"}},
    };
    for (const Step& s : steps)
    {
        EXPECT_EQ(s.act(), s.returns) << s.what;
        EXPECT_EQ(Take(), s.heard) << s.what;
    }
    EXPECT_EQ(LiveRooms(), 6u) << "every room completed with OK is in the room map";
    EXPECT_EQ(ZelHashMapSize(&UserImpl()->createTokenMap), 0u);

    /* A token the user makes: 20 characters of standard Base64. */
    ASSERT_TRUE(QuiloUserCreateRoomWithId(&user, "z@conference.test", nullptr, OnA));
    std::vector<std::string> made = Take();
    ASSERT_EQ(made.size(), 1u);
    std::string token = made[0].substr(made[0].rfind(' ') + 1);
    EXPECT_EQ(token.size(), 20u) << token;
}

/* A request the application was told is under way ends with a report even when its replay fails. */
TEST_F(QuiloRoomCreationTest, AReplayThatFailsReportsMiscLocalError)
{
    LogIn();
    ASSERT_TRUE(QuiloUserCreateRoomWithId(&user, "lobby", "t1", OnA));
    services.Last()->recorder.SetResult("CreateMembership", false);
    services.Last()->recorder.SetResult("CreateRoomMembership", false);
    OfferConference("conference.test");
    EXPECT_EQ(Take(), std::vector<std::string>{"A 4 - t1"});
    EXPECT_EQ(ZelVectorSize(&UserImpl()->pendingRooms), 0u);
}

/* ---- the conversation room ---- */

class QuiloConversationRoomTest : public QuiloRoomCreationTest
{
protected:
    void SetUp() override
    {
        QuiloRoomCreationTest::SetUp();
        LogIn();
        OfferConference("conference.test");
        services.Last()->searchServices = [](int32_t, ZelVector<ZelSearchService>* out) {
            ZelSearchService s = Service_("rooms.x", {});
            ZelVectorPushBack(out, &s);
            ZelSearchServiceDestruct(&s);
        };
    }
    /* Asks for the room of the ids and answers its search; the search tree sent. */
    std::string Ask(std::vector<const char*> ids, const char* token, int32_t status,
                    const std::vector<ZelSharedPtr>& records)
    {
        ZelVector_ZelString userIds;
        ZelVectorConstructDefault(QuiloStringVector(&userIds), ZelAllocatorGetDefault());
        for (const char* id : ids)
        {
            ZelString s;
            ZelStringConstructCStr(&s, id, ZelAllocatorGetDefault());
            ZelVectorPushBack(QuiloStringVector(&userIds), &s);
            ZelStringDestruct(&s);
        }
        services.Last()->lastSearch = nullptr;
        bool sent = QuiloUserGetConversationRoom(&user, &userIds, token, OnA);
        ZelVectorDestruct(QuiloStringVector(&userIds));
        const ZelSearchRequest* request = services.Last()->lastSearch;
        if (!sent || request == nullptr)
        {
            for (ZelSharedPtr r : records)
                ZelSharedPtrDestruct(&r);
            return "not sent";
        }
        std::string tree = Find_(request);
        Result_ result(status, static_cast<uint32_t>(records.size()), records);
        request->callback(request, &result.r, request->userData);
        return tree;
    }
    static ZelSharedPtr Room(const char* id, const char* isPublic, const char* created)
    {
        return Record_({Field_("id", {id}), Field_("type", {"CONVERSATION"}), Field_("public", {isPublic}),
                        Field_("creation_time", {created}), Field_("owner", {"bob", "ann"})});
    }
};

TEST_F(QuiloConversationRoomTest, TheSearchPicksTheEarliestPrivateRoomOrCreatesOne)
{
    const std::string tree = "(owner==bob AND owner==ann AND type==CONVERSATION AND is_public==0 AND numMembers==2)";
    EXPECT_EQ(Ask({"bob", "ann"}, "c1", ZEL_SEARCH_STATUS_FOUND,
                  {Room("late@conference.test", "0", "2026-03-01T00:00:00Z"),
                   Room("public@conference.test", "1", "2020-01-01T00:00:00Z"),
                   Room("early@conference.test", "0", "2025-01-01T00:00:00Z")}),
              tree);
    EXPECT_EQ(Take(), std::vector<std::string>{"A 0 early@conference.test c1"});
    ASSERT_EQ(gRooms.size(), 1u);
    EXPECT_EQ(QuiloRoomGetType(&gRooms[0]), QUILO_ROOMTYPE_Conversation);

    /* The own id is added when missing, and goes last. */
    EXPECT_EQ(Ask({"ann", "bob"}, "c2", ZEL_SEARCH_STATUS_NONE, {}), tree);
    EXPECT_EQ(Ask({"bob"}, "c3", ZEL_SEARCH_STATUS_NONE, {Room("public@conference.test", "1", "2020-01-01T00:00:00Z")}),
              tree);
    EXPECT_TRUE(Take().empty()) << "new rooms wait for the server";
    EXPECT_EQ(services.Last()->recorder.Count("CreateRoomMembership"), 2);
    ASSERT_NE(Pending("c2"), nullptr);
    Pending("c2")->id = "new@conference.test"; /* the server names the new room */
    Pending("c2")->Created(0);
    EXPECT_EQ(Take(), std::vector<std::string>{"A 0 new@conference.test c2"});

    /* Search failures report their result without a room. */
    const struct
    {
        int32_t status;
        const char* heard;
    } failures[] = {{ZEL_SEARCH_STATUS_UNREADABLE, "A 4 - f"}, {ZEL_SEARCH_STATUS_ERROR, "A 5 - f"},
                    {ZEL_SEARCH_STATUS_NO_REPLY, "A 1 - f"}, {99, "A 4 - f"}};
    for (const auto& f : failures)
    {
        Ask({"bob"}, "f", f.status, {});
        EXPECT_EQ(Take(), std::vector<std::string>{f.heard}) << f.status;
    }

    /* Without a room search service nothing goes out. */
    services.Last()->searchServices = nullptr;
    EXPECT_EQ(Ask({"bob"}, "n", ZEL_SEARCH_STATUS_NONE, {}), "not sent");
    EXPECT_TRUE(Take().empty());

    /* A room still waiting holds its user: the server's answer lets both go. */
    ASSERT_NE(Pending("c3"), nullptr);
    Pending("c3")->Created(1);
    EXPECT_EQ(Take().size(), 1u);
}

/* Requests refused at once leave the creation already under way alone: its entry and its callback. */
TEST_F(QuiloConversationRoomTest, ARefusedRequestLeavesTheCreationUnderWayAlone)
{
    ASSERT_TRUE(QuiloUserCreateRoomWithId(&user, "plain", "t", OnB));
    ASSERT_NE(Pending("t"), nullptr);

    ZelString token;
    ZelStringConstructCStr(&token, "t", ZelAllocatorGetDefault());
    EXPECT_FALSE(QuiloUserCreateRoomFromId(&user, "x@conference.test", &token)) << "the token is taken";
    ZelStringDestruct(&token);
    EXPECT_NE(Pending("t"), nullptr) << "the refused request took the other creation's entry with it";

    services.Last()->searchServices = nullptr;
    EXPECT_EQ(Ask({"bob"}, "n", ZEL_SEARCH_STATUS_NONE, {}), "not sent");

    ASSERT_NE(Pending("t"), nullptr);
    Pending("t")->Created(0);
    EXPECT_EQ(Take(), std::vector<std::string>{"B 0 plain t"}) << "the refused search replaced the callback";
}

} // namespace QUILO_UNITY_ID
} // namespace
