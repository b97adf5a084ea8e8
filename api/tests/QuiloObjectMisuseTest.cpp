#include "api/QuiloCVector.h"
#include "api/QuiloCall.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "api/include/quilo/QuiloRemoteRenderer.h"
#include "api/include/quilo/QuiloStats.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "tests/support/HandleMisuse.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

/* Every public call of the user, room, call and participant handed a handle that holds nothing, or a
   NULL where it needs a pointer, reports its failure instead of crashing. */

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Allocator()
{
    return ZelAllocatorGetDefault();
}

template <typename H>
using Row = quilo_test::MisuseCall<H>;

std::vector<Row<QuiloUser>> UserRows()
{
    return {
        {"QuiloUserDestruct", [](QuiloUser* u) { return QuiloUserDestruct(u), true; }},
        {"QuiloUserGetEndpoint", [](QuiloUser* u) { return QuiloUserGetEndpoint(u) == NULL; }},
        {"QuiloUserGetId", [](QuiloUser* u) { return QuiloUserGetId(u) == NULL; }},
        {"QuiloUserSetUserData", [](QuiloUser* u) { return QuiloUserSetUserData(u, u), true; }},
        {"QuiloUserGetUserData", [](QuiloUser* u) { return QuiloUserGetUserData(u) == NULL; }},
        {"QuiloUserSetWebProxyAddressCredentials", [](QuiloUser* u)
         { return QuiloUserSetWebProxyAddressCredentials(u, "proxy:8080", "ann", "pw"), true; }},
        {"QuiloUserSetCA", [](QuiloUser* u) { return !QuiloUserSetCA(u, "ca", "file", "dir"); }},
        {"QuiloUserLogin", [](QuiloUser* u)
         { return !QuiloUserLogin(u, "ann", "pw", "host.test", 443, "wss", NULL, NULL, NULL, NULL, NULL); }},
        {"QuiloUserLoginWithTenantToken",
         [](QuiloUser* u)
         {
             return !QuiloUserLoginWithTenantToken(u, "token", "host.test", 443, "wss", NULL, NULL, NULL,
                                                   NULL, NULL);
         }},
        {"QuiloUserLoginWithAccessToken",
         [](QuiloUser* u)
         {
             return !QuiloUserLoginWithAccessToken(u, "token", "host.test", 443, "wss", NULL, NULL, NULL,
                                                   NULL, NULL);
         }},
        {"QuiloUserLoginWithRefreshToken",
         [](QuiloUser* u)
         {
             return !QuiloUserLoginWithRefreshToken(u, "token", "host.test", 443, "wss", NULL, NULL, NULL,
                                                    NULL, NULL);
         }},
        {"QuiloUserLoginAsGuest", [](QuiloUser* u)
         { return !QuiloUserLoginAsGuest(u, "Ann", "host.test", 443, "wss", NULL, NULL, NULL, NULL, NULL); }},
        {"QuiloUserLogout", [](QuiloUser* u) { return !QuiloUserLogout(u); }},
        {"QuiloUserRegisterRoomEventListener",
         [](QuiloUser* u) { return !QuiloUserRegisterRoomEventListener(u, NULL); }},
        {"QuiloUserUnregisterRoomEventListener",
         [](QuiloUser* u) { return !QuiloUserUnregisterRoomEventListener(u); }},
        {"QuiloUserCreateRoomWithId",
         [](QuiloUser* u) { return !QuiloUserCreateRoomWithId(u, "room@conference.test", "t1", NULL); }},
        {"QuiloUserCreateRoomFromId",
         [](QuiloUser* u)
         {
             ZelString token;
             ZelStringConstructCStr(&token, "t1", Allocator());
             bool failed = !QuiloUserCreateRoomFromId(u, "room@conference.test", &token);
             ZelStringDestruct(&token);
             return failed;
         }},
        {"QuiloUserCreateTopicRoom",
         [](QuiloUser* u)
         {
             ZelString token;
             ZelStringConstructCStr(&token, "t1", Allocator());
             bool failed = !QuiloUserCreateTopicRoom(u, "name", "about", &token, NULL);
             ZelStringDestruct(&token);
             return failed;
         }},
        {"QuiloUserGetConversationRoom",
         [](QuiloUser* u)
         {
             ZelVector_ZelString ids;
             ZelVectorConstructDefault(QuiloStringVector(&ids), Allocator());
             bool failed = !QuiloUserGetConversationRoom(u, &ids, "t1", NULL);
             ZelVectorDestruct(QuiloStringVector(&ids));
             return failed;
         }},
        {"QuiloUserSetMediaConnections", [](QuiloUser* u) { return !QuiloUserSetMediaConnections(u, NULL); }},
        {"QuiloUserCreateCall", [](QuiloUser* u) { return !QuiloUserCreateCall(u, "bob@test", "t1", NULL); }},
        {"QuiloUserRegisterCallEventListener",
         [](QuiloUser* u) { return !QuiloUserRegisterCallEventListener(u, NULL); }},
        {"QuiloUserUnregisterCallEventListener",
         [](QuiloUser* u) { return !QuiloUserUnregisterCallEventListener(u); }},
        {"QuiloUserRegisterContactEventListener",
         [](QuiloUser* u) { return !QuiloUserRegisterContactEventListener(u, NULL, NULL, NULL); }},
        {"QuiloUserUnregisterContactEventListener",
         [](QuiloUser* u) { return !QuiloUserUnregisterContactEventListener(u); }},
        {"QuiloUserUpdatePresence", [](QuiloUser* u)
         { return !QuiloUserUpdatePresence(u, QUILO_CONTACTPRESENCESTATE_Available, "here"); }},
        {"QuiloUserSetDisplayName", [](QuiloUser* u) { return QuiloUserSetDisplayName(u, "Ann"), true; }},
        {"QuiloUserAddRosterContact", [](QuiloUser* u) { return !QuiloUserAddRosterContact(u, "bob@test"); }},
        {"QuiloUserRemoveRosterContact",
         [](QuiloUser* u) { return !QuiloUserRemoveRosterContact(u, "bob@test"); }},
        {"QuiloUserAllowSubscriber", [](QuiloUser* u) { return !QuiloUserAllowSubscriber(u, "bob@test"); }},
        {"QuiloUserBlockSubscriber", [](QuiloUser* u) { return !QuiloUserBlockSubscriber(u, "bob@test"); }},
        {"QuiloUserGetCurrentRoster",
         [](QuiloUser* u)
         {
             ZelVector_QuiloContact roster;
             ZelVector_QuiloContactConstructN(&roster, 0, NULL, Allocator());
             bool failed = !QuiloUserGetCurrentRoster(u, &roster);
             ZelVector_QuiloContactDestruct(&roster);
             return failed;
         }},
        {"QuiloUserGetContact", [](QuiloUser* u) { return !QuiloUserGetContact(u, "bob@test", NULL); }},
        {"QuiloUserSearchUsers", [](QuiloUser* u) { return !QuiloUserSearchUsers(u, "bob", 0, 10, NULL); }},
        {"QuiloUserAdvancedSearchUsers",
         [](QuiloUser* u)
         {
             QuiloUserSearchField field = QUILO_USERSEARCHFIELD_NAME;
             ZelVector_QuiloUserSearchField fields;
             ZelVector_QuiloUserSearchFieldConstructN(&fields, 1, &field, Allocator());
             ZelString value;
             ZelStringConstructCStr(&value, "bob", Allocator());
             ZelVector_ZelString values;
             ZelVectorConstructN(QuiloStringVector(&values), 1, &value, Allocator());
             bool failed = !QuiloUserAdvancedSearchUsers(u, &fields, &values, "", 0, 10, NULL);
             ZelVectorDestruct(QuiloStringVector(&values));
             ZelStringDestruct(&value);
             ZelVector_QuiloUserSearchFieldDestruct(&fields);
             return failed;
         }},
        {"QuiloUserSearchRooms", [](QuiloUser* u) { return !QuiloUserSearchRooms(u, "r", 0, 10, NULL); }},
        {"QuiloUserSearchConversationRooms",
         [](QuiloUser* u) { return !QuiloUserSearchConversationRooms(u, "r", 0, 10, NULL); }},
        {"QuiloUserSearchTopicRooms",
         [](QuiloUser* u) { return !QuiloUserSearchTopicRooms(u, "r", 0, 10, NULL); }},
        {"QuiloUserSearchRoomsWithName",
         [](QuiloUser* u) { return !QuiloUserSearchRoomsWithName(u, "r", 0, 10, NULL); }},
        {"QuiloUserSearchRoomsWithSubject",
         [](QuiloUser* u) { return !QuiloUserSearchRoomsWithSubject(u, "r", 0, 10, NULL); }},
        {"QuiloUserSearchRoomsWithOwner",
         [](QuiloUser* u) { return !QuiloUserSearchRoomsWithOwner(u, "r", 0, 10, NULL); }},
        {"QuiloUserAdvancedSearchRooms",
         [](QuiloUser* u)
         {
             QuiloRoomSearchField field = QUILO_ROOMSEARCHFIELD_Name;
             ZelVector_QuiloRoomSearchField fields;
             ZelVector_QuiloRoomSearchFieldConstructN(&fields, 1, &field, Allocator());
             ZelString value;
             ZelStringConstructCStr(&value, "r", Allocator());
             ZelVector_ZelString values;
             ZelVectorConstructN(QuiloStringVector(&values), 1, &value, Allocator());
             bool failed = !QuiloUserAdvancedSearchRooms(u, &fields, NULL, &values, "", 0, 10, NULL);
             ZelVectorDestruct(QuiloStringVector(&values));
             ZelStringDestruct(&value);
             ZelVector_QuiloRoomSearchFieldDestruct(&fields);
             return failed;
         }},
        {"QuiloUserGetRecentRooms", [](QuiloUser* u) { return !QuiloUserGetRecentRooms(u, 0, 10, NULL); }},
        {"QuiloUserGetFavoriteRooms",
         [](QuiloUser* u) { return !QuiloUserGetFavoriteRooms(u, 0, 10, NULL); }},
        {"QuiloUserGetStats",
         [](QuiloUser* u)
         {
             QuiloUserStats stats;
             QuiloUserStatsConstruct(&stats, Allocator());
             bool failed = !QuiloUserGetStats(u, &stats);
             QuiloUserStatsDestruct(&stats);
             return failed;
         }},
    };
}

std::vector<Row<QuiloRoom>> RoomRows()
{
    return {
        {"QuiloRoomDestruct", [](QuiloRoom* r) { return QuiloRoomDestruct(r), true; }},
        {"QuiloRoomGetUserData", [](QuiloRoom* r) { return QuiloRoomGetUserData(r) == NULL; }},
        {"QuiloRoomSetUserData", [](QuiloRoom* r) { return QuiloRoomSetUserData(r, r), true; }},
        {"QuiloRoomGetId", [](QuiloRoom* r) { return QuiloRoomGetId(r) == NULL; }},
        {"QuiloRoomGetType", [](QuiloRoom* r) { return QuiloRoomGetType(r) == QUILO_ROOMTYPE_Unknown; }},
        {"QuiloRoomGetUser", [](QuiloRoom* r) { return QuiloRoomGetUser(r) == NULL; }},
        {"QuiloRoomGetWeakReference", [](QuiloRoom* r) { return QuiloRoomGetWeakReference(r) == NULL; }},
        {"QuiloRoomRegisterParticipantEventListener",
         [](QuiloRoom* r) { return !QuiloRoomRegisterParticipantEventListener(r, NULL, NULL, NULL, NULL); }},
        {"QuiloRoomUnregisterParticipantEventListener",
         [](QuiloRoom* r) { return !QuiloRoomUnregisterParticipantEventListener(r); }},
        {"QuiloRoomRegisterResourceManagerEventListener",
         [](QuiloRoom* r) { return !QuiloRoomRegisterResourceManagerEventListener(r, NULL, NULL); }},
        {"QuiloRoomUnregisterResourceManagerEventListener",
         [](QuiloRoom* r) { return !QuiloRoomUnregisterResourceManagerEventListener(r); }},
        {"QuiloRoomEnter", [](QuiloRoom* r) { return !QuiloRoomEnter(r, NULL, NULL); }},
        {"QuiloRoomAcceptIncoming", [](QuiloRoom* r) { return !QuiloRoomAcceptIncoming(r, NULL, NULL); }},
        {"QuiloRoomRejectIncoming", [](QuiloRoom* r) { return !QuiloRoomRejectIncoming(r); }},
        {"QuiloRoomLeave", [](QuiloRoom* r) { return !QuiloRoomLeave(r); }},
        {"QuiloRoomTerminate", [](QuiloRoom* r) { return QuiloRoomTerminate(r), true; }},
        {"QuiloRemoteRendererConstructFromRoom",
         [](QuiloRoom* r)
         {
             QuiloRemoteRenderer renderer;
             return QuiloRemoteRendererConstructFromRoom(&renderer, r, Allocator()) == NULL;
         }},
    };
}

std::vector<Row<ZelSharedPtr>> CallAndParticipantRows()
{
    return {
        {"QuiloCallDestruct", [](QuiloCall* c) { return QuiloCallDestruct(c), true; }},
        {"QuiloCallGetParticipants",
         [](QuiloCall* c)
         {
             ZelVector_QuiloParticipant participants{};
             return !QuiloCallGetParticipants(c, &participants);
         }},
        {"QuiloCallGetRemoteRenderers",
         [](QuiloCall* c)
         {
             ZelVector_QuiloRemoteRenderer renderers{};
             return !QuiloCallGetRemoteRenderers(c, &renderers);
         }},
        {"QuiloCallGetRemoteSpeakers",
         [](QuiloCall* c)
         {
             ZelVector_QuiloRemoteSpeaker speakers{};
             return !QuiloCallGetRemoteSpeakers(c, &speakers);
         }},
        {"QuiloCallRegisterSubjectEventListener",
         [](QuiloCall* c) { return !QuiloCallRegisterSubjectEventListener(c, NULL); }},
        {"QuiloCallRegisterMessageEventListener",
         [](QuiloCall* c) { return !QuiloCallRegisterMessageEventListener(c, NULL, NULL, NULL, NULL); }},
        {"QuiloRemoteRendererConstructFromCall",
         [](QuiloCall* c)
         {
             QuiloRemoteRenderer renderer;
             return QuiloRemoteRendererConstructFromCall(&renderer, c, Allocator()) == NULL;
         }},
        {"QuiloParticipantDestruct", [](QuiloParticipant* p) { return QuiloParticipantDestruct(p), true; }},
        {"QuiloRemoteRendererDestruct",
         [](QuiloRemoteRenderer* r) { return QuiloRemoteRendererDestruct(r), true; }},
        {"QuiloRemoteRendererStreamDestruct",
         [](QuiloRemoteRendererStream* s) { return QuiloRemoteRendererStreamDestruct(s), true; }},
    };
}

/* An endpoint and a user of it, for the calls that take a live object beside the one at fault. */
struct LiveUser
{
    QuiloEndpoint endpoint{};
    QuiloUser user{};
    LiveUser()
    {
        EXPECT_NE(nullptr, QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0,
                                                  "fatal", nullptr, nullptr, Allocator()));
        EXPECT_NE(nullptr, QuiloUserConstruct(&user, &endpoint, Allocator()));
    }
    ~LiveUser()
    {
        QuiloUserDestruct(&user);
        QuiloEndpointDestruct(&endpoint);
    }
};

template <typename H>
void ExpectEveryRowFails(const char* subject, const std::vector<Row<H>>& rows,
                         const std::function<bool(H*)>& construct, const std::function<void(H*)>& destruct)
{
    quilo_test::ExpectEveryCallWithoutAnObjectFails<H>({subject, construct, destruct, rows});
}

TEST(QuiloObjectMisuse, EveryUserCallOnAHandleWithoutAUserFails)
{
    LiveUser live;
    ExpectEveryRowFails<QuiloUser>(
        "user", UserRows(),
        [&](QuiloUser* u) { return QuiloUserConstruct(u, &live.endpoint, Allocator()) != NULL; },
        [](QuiloUser* u) { QuiloUserDestruct(u); });
    EXPECT_NE(nullptr, QuiloUserGetEndpoint(&live.user));
}

using RoomMisuse = quilo_room_test::RoomFixture;

TEST_F(RoomMisuse, EveryRoomCallOnAHandleWithoutARoomFails)
{
    ExpectEveryRowFails<QuiloRoom>(
        "room", RoomRows(),
        [&](QuiloRoom* r)
        { return QuiloRoomConstructFromId(r, &user, "other@conference.test", NULL, Allocator()) != NULL; },
        [](QuiloRoom* r) { QuiloRoomDestruct(r); });
}

TEST(QuiloObjectMisuse, EveryCallAndParticipantCallOnAnEmptyHandleFails)
{
    ExpectEveryRowFails<ZelSharedPtr>("call and participant", CallAndParticipantRows(), nullptr, nullptr);
}

/* Live objects beside a NULL or empty argument: the call fails and the live object is untouched. */
TEST(QuiloObjectMisuse, NullArgumentsOfALiveUserFail)
{
    LiveUser live;
    QuiloEndpoint emptyEndpoint{};
    QuiloUser user{};
    EXPECT_EQ(nullptr, QuiloUserConstruct(NULL, &live.endpoint, Allocator()));
    EXPECT_EQ(nullptr, QuiloUserConstruct(&user, NULL, Allocator()));
    EXPECT_EQ(nullptr, QuiloUserConstruct(&user, &emptyEndpoint, Allocator()));
    EXPECT_EQ(nullptr, QuiloUserConstruct(&user, &live.endpoint, NULL));
    EXPECT_FALSE(QuiloUserGetCurrentRoster(&live.user, NULL));
    EXPECT_FALSE(QuiloUserGetStats(&live.user, NULL));
    EXPECT_FALSE(QuiloUserCreateRoomFromId(&live.user, "room@conference.test", NULL));
    EXPECT_NE(nullptr, QuiloUserGetId(&live.user));
}

TEST_F(RoomMisuse, NullArgumentsBesideALiveRoomFail)
{
    QuiloRoom copy{};
    QuiloRoomWeakRef weak{};
    ZelSharedPtr plain;
    ZelSharedPtrConstructDefault(&plain);
    EXPECT_EQ(nullptr, QuiloRoomConstructCopy(NULL, &room));
    EXPECT_EQ(nullptr, QuiloRoomConstructCopy(&copy, NULL));
    EXPECT_EQ(nullptr, QuiloRoomConstructCopy_(&copy, NULL));
    EXPECT_EQ(nullptr, QuiloRoomAssign(&room, NULL));
    EXPECT_EQ(nullptr, QuiloRoomAssign(NULL, &room));
    EXPECT_EQ(nullptr, QuiloRoomAssign_(NULL, &room));
    EXPECT_EQ(nullptr, QuiloRoomConstructFromWeak(NULL, QuiloRoomGetWeakReference(&room)));
    EXPECT_EQ(nullptr, QuiloRoomConstructFromWeak(&copy, NULL));
    EXPECT_EQ(nullptr, QuiloRoomWeakRefConstructDefault(NULL));
    EXPECT_EQ(nullptr, QuiloRoomWeakRefConstructFromRoom(NULL, &room));
    EXPECT_EQ(nullptr, QuiloRoomWeakRefConstructFromRoom(&weak, NULL));
    EXPECT_EQ(nullptr, QuiloRoomWeakRefConstructCopy(&weak, NULL));
    EXPECT_EQ(nullptr, QuiloRoomWeakRefAssign(NULL, QuiloRoomGetWeakReference(&room)));
    QuiloRoomWeakRefDestruct(NULL);
    EXPECT_EQ(nullptr, QuiloRoomConstructFromSharedPtr(NULL, &plain));
    EXPECT_EQ(nullptr, QuiloRoomConstructFromSharedPtr(&copy, NULL));
    EXPECT_EQ(nullptr, ZelSharedPtrAssignFromQuiloRoom(NULL, &room));
    EXPECT_EQ(nullptr, ZelSharedPtrAssignFromQuiloRoom(&plain, NULL));
    QuiloParticipant participant{};
    EXPECT_FALSE(ZelVector_QuiloParticipantPushBack(NULL, &participant));
    ZelVector_QuiloParticipant participants{};
    EXPECT_FALSE(ZelVector_QuiloParticipantPushBack(&participants, NULL));
    QuiloRemoteRenderer renderer{};
    EXPECT_EQ(nullptr, QuiloRemoteRendererConstructFromRoom(NULL, &room, Allocator()));
    EXPECT_EQ(nullptr, QuiloRemoteRendererConstructFromRoom(&renderer, &room, NULL));

    /* Nothing above touched the live room or user. */
    EXPECT_STREQ("room@conference.test", ZelStringCStr(QuiloRoomGetId(&room)));
    EXPECT_EQ(1, room.refCount->useCount.load());
}

} // namespace QUILO_UNITY_ID
} // namespace
