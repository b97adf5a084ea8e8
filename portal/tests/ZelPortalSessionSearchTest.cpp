#include "portal/ZelPortalSessionSearch.h"
#include "portal/ZelPortalSessionJoin.h"
#include "portal/tests/PortalLoopbackTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

class ZelPortalSessionSearch_ : public PortalLoopbackTest
{
  protected:
    void SetUp() override
    {
        PortalLoopbackTest::SetUp();
        s->mode = ZEL_PORTALSESSION_MODE_PortalUser;
        ZelVectorConstructDefault(&found, allocator.get());
    }
    void TearDown() override
    {
        ZelVectorDestruct(&found);
        PortalLoopbackTest::TearDown();
    }
    ZelVector_ZelPortalEntity found;
};

TEST_F(ZelPortalSessionSearch_, SearchFiltersAndAnswers)
{
    ASSERT_TRUE(Serve(R"([
        {"output": {"values": {"total": 5, "Entity": [
            {"entityID": "u1", "EntityType": "Member", "displayName": "Ann", "extension": "1"},
            {"entityID": "r2", "EntityType": "Room", "displayName": "Hall", "extension": "2"}]}}},
        {"output": {"values": {"total": 0}}},
        {"fault": {"text": "x", "detail": "AccessRestrictedFault"}},
        {"output": {"values": {"total": 3, "Entity": [
            {"entityID": "a", "EntityType": "Room", "displayName": "A", "extension": "1", "canControl": false},
            {"entityID": "b", "EntityType": "Room", "displayName": "B", "extension": "2", "canControl": true},
            {"entityID": "c", "EntityType": "Room", "displayName": "C", "extension": "3"}]}}}])",
                      "server", true));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
    uint32_t total = 99;
    EXPECT_EQ(200, ZelPortalSessionDoSearch_(s, "an", 3, 10, 20, &found, &total));
    EXPECT_EQ(5u, total);
    ASSERT_EQ(2u, ZelVectorSize(&found));
    EXPECT_STREQ("u1", ZelStringCStr(&found.begin[0].entityID));
    EXPECT_EQ(1, found.begin[1].type);
    /* An answer without entities: nothing appended, its total kept. */
    EXPECT_EQ(200, ZelPortalSessionDoSearchMyContacts_(s, "x", 1, 0, 5, &found, &total));
    EXPECT_EQ(0u, total);
    EXPECT_EQ(2u, ZelVectorSize(&found));
    EXPECT_EQ(1020, ZelPortalSessionDoSearch_(s, "y", 0, 0, 1, &found, &total));
    ZelVectorClear(&found);
    EXPECT_EQ(200, ZelPortalSessionDoGetOwnRooms_(s, &found, &total));
    ASSERT_EQ(1u, ZelVectorSize(&found));
    EXPECT_STREQ("b", ZelStringCStr(&found.begin[0].entityID));
    s->mode = ZEL_PORTALSESSION_MODE_Gateway;
    EXPECT_EQ(1, ZelPortalSessionDoSearchMyContacts_(s, "x", 1, 0, 5, &found, &total));

    std::vector<std::string> r = server.Requests();
    ASSERT_EQ(4u, r.size());
    EXPECT_NE(
        std::string::npos,
        r[0].find(
            R"("Filter": {"start": 10, "limit": 20, "sortBy": null, "dir": null, "EntityType": null, "query": "an"})"))
        << r[0];
    EXPECT_NE(std::string::npos, r[1].find(R"("operation": "searchMyContacts")")) << r[1];
    EXPECT_NE(std::string::npos, r[1].find(R"("EntityType": "Room")")) << r[1];
    EXPECT_NE(std::string::npos, r[2].find(R"("EntityType": "Member")")) << r[2];
    EXPECT_NE(std::string::npos, r[3].find(R"("operation": "search")")) << r[3];
    EXPECT_NE(std::string::npos, r[3].find(R"("SOAPAction", "getOwnRoom")")) << r[3];
    EXPECT_NE(std::string::npos, r[3].find(R"("start": 0, "limit": 1000000)")) << r[3];
    std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(1u, Count(lines, "# of users in search result = 2"));
    EXPECT_EQ(1u, Count(lines, "Number of rooms before pruning = 3, # pruned = 2"));
}

TEST_F(ZelPortalSessionSearch_, EntityRoomsCallAndParticipants)
{
    ASSERT_TRUE(Serve(R"([
        {"output": {"values": {"total": 2, "Entity": [
            {"entityID": "u1", "EntityType": "Member", "displayName": "Ann", "extension": "1"},
            {"entityID": "u2", "EntityType": "Member", "displayName": "Bo", "extension": "2"}]}}},
        {"output": {"values": {"total": 1, "Entity": [
            {"entityID": "u1", "EntityType": "Member", "displayName": "Ann", "extension": "1"}]}}},
        {"output": {"values": {"total": 1, "Entity": [
            {"entityID": "r1", "EntityType": "Room", "displayName": "Hall", "extension": "7"},
            {"entityID": "r2", "EntityType": "Room", "displayName": "Den", "extension": "8"}]}}},
        {"output": {"values": {"total": 1, "Entity": [
            {"entityID": "u1", "EntityType": "Member", "displayName": "Ann", "extension": "1"}]}}},
        {"output": {"values": {"OK": "OK"}}},
        {"fault": {"text": "x", "detail": "AccessRestrictedFault"}},
        {"output": {"values": {"total": 1, "Entity": [
            {"entityID": "p1", "EntityType": "Member", "displayName": "Cy", "extension": "3"}]}}}])",
                      "server", true));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});

    ZelPortalEntity entity;
    ASSERT_NE(nullptr,
              ZelPortalEntityConstruct(&entity, "u1", ZEL_PORTALENTITY_TYPE_Member, "", "", allocator.get()));
    /* Two answers for one id: nothing is taken. */
    EXPECT_EQ(1009, ZelPortalSessionDoGetEntity_(s, &entity));
    EXPECT_EQ(0u, ZelStringLength(&entity.displayName));
    EXPECT_EQ(200, ZelPortalSessionDoGetEntity_(s, &entity));
    EXPECT_STREQ("Ann", ZelStringCStr(&entity.displayName));

    EXPECT_TRUE(ZelPortalSessionDoGetRooms_(s, &entity, &found));
    ASSERT_EQ(2u, ZelVectorSize(&found));
    EXPECT_STREQ("r2", ZelStringCStr(&found.begin[1].entityID));
    /* Without a manager identity the member itself comes back as the one room. */
    s->omitManagerIdentity = ZEL_TRUE;
    ZelVectorClear(&found);
    EXPECT_TRUE(ZelPortalSessionDoGetRooms_(s, &entity, &found));
    ASSERT_EQ(1u, ZelVectorSize(&found));
    EXPECT_EQ(ZEL_PORTALENTITY_TYPE_Room, found.begin[0].type);
    EXPECT_STREQ("u1", ZelStringCStr(&found.begin[0].entityID));
    ZelPortalEntityDestruct(&entity);

    EXPECT_EQ(200, ZelPortalSessionDoMakeCall_(s, "u7"));
    EXPECT_EQ(1020, ZelPortalSessionDoMakeCall_(s, "u8"));
    ZelVectorClear(&found);
    EXPECT_EQ(200, ZelPortalSessionDoGetRoomParticipants_(s, "conf9", &found));
    ASSERT_EQ(1u, ZelVectorSize(&found));
    EXPECT_STREQ("p1", ZelStringCStr(&found.begin[0].entityID));

    std::vector<std::string> r = server.Requests();
    ASSERT_EQ(7u, r.size());
    EXPECT_NE(std::string::npos, r[0].find(R"("entityID": ["u1"])")) << r[0];
    EXPECT_NE(std::string::npos, r[0].find(R"("SOAPAction", "getEntityByEntityId")")) << r[0];
    EXPECT_NE(std::string::npos, r[2].find(R"("operation": "searchByEntityID")")) << r[2];
    EXPECT_NE(std::string::npos, r[2].find(R"("entityID": "u1")")) << r[2];
    EXPECT_NE(std::string::npos, r[4].find(R"("operation": "directCall")")) << r[4];
    EXPECT_NE(std::string::npos, r[4].find(R"("entityID": "u7")")) << r[4];
    EXPECT_NE(std::string::npos, r[6].find(R"("operation": "getParticipants")")) << r[6];
    EXPECT_NE(std::string::npos, r[6].find(R"("conferenceID": "conf9")")) << r[6];
    std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(1u, Count(lines, "# of rooms in search result = 2"));
    EXPECT_EQ(1u, Count(lines, "directCall failed, result code 500"));
}

TEST_F(ZelPortalSessionSearch_, MyAccountLectureModeAndLeave)
{
    ASSERT_TRUE(Serve(R"([
        {"output": {"values": {"Entity": {"entityID": "me", "EntityType": "Member", "displayName": "Me",
                                          "extension": "5"}}}},
        {"fault": {"text": "x", "detail": "AccessRestrictedFault"}},
        {"output": {"values": {"total": 9, "LectureModeParticipant": [
            {"entityID": "p1", "participantID": "x1", "EntityType": "Member", "displayName": "Di",
             "extension": "4", "handRaised": true}]}}},
        {"output": {"values": {"total": 2}}}])",
                      "server", true));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});

    ZelPortalEntity entity;
    ASSERT_NE(nullptr,
              ZelPortalEntityConstruct(&entity, "", ZEL_PORTALENTITY_TYPE_Legacy, "", "", allocator.get()));
    ASSERT_TRUE(ZelPortalSessionDoGetMyEntity_(s, &entity));
    EXPECT_STREQ("Me", ZelStringCStr(&entity.displayName));
    /* The caller's type survives the answer's. */
    EXPECT_EQ(ZEL_PORTALENTITY_TYPE_Legacy, entity.type);
    ASSERT_NE(nullptr, s->ownEntity);
    EXPECT_STREQ("me", ZelStringCStr(&s->ownEntity->entityID));
    /* The session's own copy is the account as answered. */
    EXPECT_EQ(ZEL_PORTALENTITY_TYPE_Member, s->ownEntity->type);
    EXPECT_FALSE(ZelPortalSessionDoGetMyEntity_(s, &entity));
    EXPECT_STREQ("me", ZelStringCStr(&s->ownEntity->entityID));
    ZelPortalEntityDestruct(&entity);

    uint32_t total = 0;
    EXPECT_EQ(200, ZelPortalSessionDoGetLectureModeParticipants_(s, "conf1", "d", &total, 40, &found));
    EXPECT_EQ(9u, total);
    ASSERT_EQ(1u, ZelVectorSize(&found));
    EXPECT_STREQ("x1", ZelStringCStr(&found.begin[0].participantID));
    /* An answer without participants gives its total and counts no users. */
    EXPECT_EQ(200, ZelPortalSessionDoGetLectureModeParticipants_(s, "conf1", "d", &total, 0, &found));
    EXPECT_EQ(2u, total);
    EXPECT_EQ(1u, ZelVectorSize(&found));

    s->state = ZEL_PORTALSESSION_STATE_InConference;
    EXPECT_TRUE(ZelPortalSessionDoLeave_(s));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Active, s->state);

    std::vector<std::string> r = server.Requests();
    ASSERT_EQ(4u, r.size());
    EXPECT_NE(std::string::npos, r[0].find(R"("operation": "myAccount")")) << r[0];
    EXPECT_NE(std::string::npos, r[2].find(R"("conferenceID": "conf1")")) << r[2];
    EXPECT_NE(std::string::npos, r[2].find(R"("start": 40, "limit": 20)")) << r[2];
    EXPECT_NE(std::string::npos, r[2].find(R"("EntityType": null, "query": "d")")) << r[2];
    std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(1u, Count(lines, "Login failed, result code 500"));
    EXPECT_EQ(1u, Count(lines, "# of users in getLectureModeParticipants result = 1"));
    EXPECT_EQ(0u, Count(lines, "# of users in getLectureModeParticipants result = 0"));
}

} // namespace QUILO_UNITY_ID
} // namespace
