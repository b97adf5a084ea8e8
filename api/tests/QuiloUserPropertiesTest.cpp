/* What the user hands its services beyond the login: the endpoint's location and pool id in the
   component properties, the statistics record and the named statistics note, the CPU profile and
   media protection of its client user, and invitations to rooms through the room listener. */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "api/QuiloClientLog.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "schemas/Props/ZelSchemaProps.h"
#include "xmpp/ZelXmppComponentManagement.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using quilo_room_test::UserFixture;

/* What the services of the test's users were handed. */
struct Seen
{
    // Guards both lists: the recording callbacks append under it, and the fixture's Properties()
    // and Notes() copy under it, so a test can read while a service still reports.
    std::mutex m;
    std::vector<std::string> properties; /* each SetComponentProperties, described */
    std::vector<std::string> notes;      /* each SendNotify: "target topic message" */
    // Its registry base is constructed in SetUp with kNoteOperations_ and destructed in TearDown
    // after the user has gone, since the user registers a listener in it.
    ZelXmppComponentManagement components{};
    bool offerComponents = true;
    bool acceptNotes = true;
};
// The replaced table entries and RecordNote_ cannot capture anything, so they find the running
// test's record here. It has to be set before a service starts and stay set until the user has
// ended.
Seen* gSeen = nullptr;

/* "loc=lat,lon pool=id", the members present only. */
std::string Describe(const ZelSharedPtr* properties)
{
    // The properties are nested shared handles, a body around a content record; the location
    // inside has the same two layers.
    const ZelComponentPropertiesBody* body = static_cast<const ZelComponentPropertiesBody*>(properties->object);
    const ZelComponentPropertiesContentBody* content =
        static_cast<const ZelComponentPropertiesContentBody*>(body->content.object);
    std::string text;
    // Bit 0x02 of the presence word says that loc is set. The handle is followed only then,
    // because an absent location has no body to read.
    if (content->presence & 0x02)
    {
        const ZelGeoCoordsBody* loc = static_cast<const ZelGeoCoordsBody*>(content->loc.object);
        const ZelGeoCoordsContentBody* coords = static_cast<const ZelGeoCoordsContentBody*>(loc->content.object);
        text += "loc=" + std::to_string(coords->lat) + "," + std::to_string(coords->lon);
    }
    // Bit 0x04 marks the pool id. The separating space is added only after a location, so a pool
    // alone reads "pool=id".
    if (content->presence & 0x04)
        text += std::string(text.empty() ? "" : " ") + "pool=" + ZelStringCStr(&content->pool);
    // A record with neither member gives "none", which tells "handed over but empty" from "never
    // handed over", where the list has no entry.
    return text.empty() ? "none" : text;
}

// Plays the component's send operation: it keeps the three texts as one line and answers as the
// test asked.
ZelBool RecordNote_(ZelXmppComponentManagement*, const ZelString* target, const ZelString* topic,
                    const ZelString* message, void*)
{
    std::lock_guard<std::mutex> hold(gSeen->m);
    gSeen->notes.push_back(std::string(ZelStringCStr(target)) + " " + ZelStringCStr(topic) + " " +
                           ZelStringCStr(message));
    // This answer decides the result of QuiloUserSendStatistics_; the "a refused send" case turns
    // it to false.
    return gSeen->acceptNotes ? ZEL_TRUE : ZEL_FALSE;
}

// Only the third slot, the sending of a note, is filled. A test that drives another operation
// needs its slot filled first.
const ZelXmppComponentManagementOperations kNoteOperations_ = {nullptr, nullptr, RecordNote_, nullptr, nullptr,
                                                               nullptr};

// Gives a copy of the scripted user's function table with two entries replaced. Both statics are
// set up on the first call, so a later call returns the same table whatever base it passes; this
// relies on the scripted users sharing one table.
const ZelSignalingUserInterface* RecordingTable(const ZelSignalingUserInterface* base)
{
    // Static so that the lambda below can read it without a capture; it must be initialised before
    // the table.
    static const ZelSignalingUserInterface* discovering = base;
    static ZelSignalingUserInterface table = [] {
        // Copying the whole table keeps the scripted behaviour in the entries that are not
        // replaced.
        ZelSignalingUserInterface t = *discovering;
        t.SetComponentProperties = [](ZelSignalingUser*, const ZelSharedPtr* properties) {
            std::lock_guard<std::mutex> hold(gSeen->m);
            // The text is taken at the moment of the call, so a later change to the properties
            // cannot alter what was recorded.
            gSeen->properties.push_back(Describe(properties));
        };
        t.GetComponentManagement = [](ZelSignalingUser*) -> void* {
            // A null result plays a service that has no component management.
            return gSeen->offerComponents ? &gSeen->components : nullptr;
        };
        return t;
    }();
    return &table;
}

// Leaves the user unbuilt after SetUp, so that a test can first set the endpoint's location, pool
// id or CPU profile and then call Build().
class QuiloUserPropertiesTest : public UserFixture
{
protected:
    Seen seen;
    ZelSignalingUser* (*scriptedStart)(void*, QuiloUserImpl*, const ZelString*, const ZelLoginCredentials*,
                                       const QuiloTlsConfig*, const ZelString*) = nullptr;

    void SetUp() override
    {
        // Comes first, as whatever is called from here on may reach the record through the global.
        gSeen = &seen;
        ASSERT_NE(ZelComponentRegistryConstruct(&seen.components.base, nullptr, &kNoteOperations_,
                                                ZelAllocatorGetDefault()),
                  nullptr);
        /* The scripted services, with this test's table in place before the user talks to them. */
        static ZelSignalingUser* (*start)(void*, QuiloUserImpl*, const ZelString*, const ZelLoginCredentials*,
                                          const QuiloTlsConfig*, const ZelString*);
        // Saved before the entry is replaced; taken afterwards, the replacement would call itself.
        // It is assigned anew in each SetUp because the services object belongs to the fixture.
        start = services.table.StartXmpp;
        services.table.StartXmpp = [](void* c, QuiloUserImpl* impl, const ZelString* uri,
                                      const ZelLoginCredentials* credentials, const QuiloTlsConfig* tls,
                                      const ZelString* resource) -> ZelSignalingUser* {
            ZelSignalingUser* u = start(c, impl, uri, credentials, tls, resource);
            // The table is swapped before the service is returned to the user, so the first
            // SetComponentProperties of a login is already recorded.
            u->table = RecordingTable(u->table);
            return u;
        };
        ASSERT_NE(QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error",
                                         nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
    }
    void TearDown() override
    {
        // The user goes first: its end takes its listener out of the registry, which must still
        // exist then. The global is cleared last, after the calls that could use it.
        UserFixture::TearDown();
        ZelComponentRegistryDestruct(&seen.components.base);
        gSeen = nullptr;
    }
    void Build()
    {
        ASSERT_NE(QuiloUserConstruct(&user, &endpoint, ZelAllocatorGetDefault()), nullptr);
        // Set only once the construction succeeded. A test that destructs the user itself must set
        // it back to false, or the user would be destructed twice.
        userBuilt = true;
    }
    std::vector<std::string> Properties()
    {
        std::lock_guard<std::mutex> hold(seen.m);
        return seen.properties;
    }
    std::vector<std::string> Notes()
    {
        std::lock_guard<std::mutex> hold(seen.m);
        return seen.notes;
    }
};

TEST_F(QuiloUserPropertiesTest, TheEndpointsLocationAndPoolReachEachServiceOfTheUser)
{
    /* Set before the user exists: the user takes both as it is added. */
    ASSERT_TRUE(QuiloEndpointSetLocation(&endpoint, 45.5, -73.25));
    ASSERT_TRUE(QuiloEndpointSetPoolId(&endpoint, "pool-7"));
    Build();
    // The location is held as whole minutes of arc: 45.5 * 60 = 2730 and -73.25 * 60 = -4395.
    EXPECT_EQ(Describe(&UserImpl()->componentProperties), "loc=2730,-4395 pool=pool-7");
    LogIn();
    EXPECT_EQ(Properties(), (std::vector<std::string>{"loc=2730,-4395 pool=pool-7"}));

    /* A change while signed in goes to the running service at once; the pool stays. */
    ASSERT_TRUE(QuiloEndpointSetLocation(&endpoint, 51.5, -0.25));
    // 51.5 * 60 = 3090 and -0.25 * 60 = -15. The pool id is sent again with the new location, so
    // the service gets the full record and not just the change.
    EXPECT_EQ(Properties().back(), "loc=3090,-15 pool=pool-7");

    /* The next service starts with what the user holds by then. */
    LogIn();
    EXPECT_EQ(Properties().back(), "loc=3090,-15 pool=pool-7");
    // One hand-over for the first login, one for the changed location and one for the second
    // login.
    EXPECT_EQ(Properties().size(), 3u);
}

TEST_F(QuiloUserPropertiesTest, AUserWithoutLocationAnnouncesNoneAndTakesOneLater)
{
    Build();
    LogIn();
    // A login hands over a properties record even when the endpoint has neither location nor pool
    // id.
    EXPECT_EQ(Properties(), (std::vector<std::string>{"none"}));
    /* The handle the service was given is not changed under it: the user changes its own copy. */
    ZelSharedPtr handedOut;
    // This second reference stands for the one a service may keep. With it alive, an update in
    // place would show up in handedOut.
    ZelSharedPtrConstructCopy(&handedOut, &UserImpl()->componentProperties);
    ASSERT_TRUE(QuiloEndpointSetLocation(&endpoint, -33.9, 151.2));
    // -33.9 * 60 = -2034 and 151.2 * 60 = 9072; there is no pool part because none was set.
    EXPECT_EQ(Properties().back(), "loc=-2034,9072");
    EXPECT_EQ(Describe(&handedOut), "none");
    ZelSharedPtrDestruct(&handedOut);
}

TEST_F(QuiloUserPropertiesTest, StatisticsCopyTheLoginAndListNoRoomThatCannotReport)
{
    Build();
    QuiloUserStats stats;
    QuiloUserStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloUserGetStats(&user, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.id), "");
    EXPECT_STREQ(ZelStringCStr(&stats.serviceType), "");

    ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "example.com", 5223, "xmpp", nullptr, nullptr, nullptr, nullptr,
                               nullptr));
    // The same record is filled a second time, so the empty texts of the first report must be
    // replaced by those of the login.
    ASSERT_TRUE(QuiloUserGetStats(&user, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.id), "ann");
    EXPECT_STREQ(ZelStringCStr(&stats.serviceType), "xmpp");
    EXPECT_STREQ(ZelStringCStr(&stats.host), "example.com");
    EXPECT_EQ(stats.port, 5223u);
    // No room was added to the user, so the list stays empty.
    EXPECT_EQ(stats.roomStats.end - stats.roomStats.begin, 0);
    QuiloUserStatsDestruct(&stats);

    /* A record that cannot store the texts keeps them empty, and the user still reports. */
    ZelTestAllocator refusing;
    refusing.FailNow();
    QuiloUserStats bare;
    QuiloUserStatsConstruct(&bare, refusing.get());
    EXPECT_TRUE(QuiloUserGetStats(&user, &bare));
    EXPECT_STREQ(ZelStringCStr(&bare.id), "");
    // The port is a plain number and needs no storage of its own, so it arrives although the texts
    // could not be copied.
    EXPECT_EQ(bare.port, 5223u);
    QuiloUserStatsDestruct(&bare);

    /* The endpoint's snapshot now holds the user. */
    QuiloEndpointStats* snapshot = QuiloEndpointGetStats(&endpoint);
    ASSERT_NE(snapshot, nullptr);
    ASSERT_EQ(snapshot->userStats.end - snapshot->userStats.begin, 1);
    EXPECT_STREQ(ZelStringCStr(&snapshot->userStats.begin->host), "example.com");
}

/* A room the application lets go while the user reports on it ends with the report's reference, and
   its end takes it out of the user's rooms: the report must not be walking them then. */
TEST_F(QuiloUserPropertiesTest, StatisticsOutliveARoomThatEndsWhileItIsAsked)
{
    ZEL_TEST_NEEDS_HOOKS();
    Build();
    LogIn();
    QuiloRoom room{};
    ASSERT_NE(
        QuiloRoomConstructFromId(&room, &user, "room@conference.test", nullptr, ZelAllocatorGetDefault()),
        nullptr);
    // Puts the room among the user's rooms, which the report walks.
    QuiloUserAddRoom_(&user, &room, &room.implementation->id);
    QuiloUserStats stats;
    QuiloUserStatsConstruct(&stats, ZelAllocatorGetDefault());
    {
        // The hook runs in the middle of the report and drops the application's handle, which
        // leaves the report's own reference as the last one.
        ZelTestHookScope letGo("QuiloUserGetStats_Room", [&] { QuiloRoomDestruct(&room); });
        ASSERT_TRUE(QuiloUserGetStats(&user, &stats));
        // Without this check the test would also pass if the hook was never run and the room
        // simply lived on.
        EXPECT_TRUE(letGo.Reached());
    }
    // The room still has its entry in the record, although it ended during the report.
    EXPECT_EQ(stats.roomStats.end - stats.roomStats.begin, 1);
    QuiloUserStatsDestruct(&stats);
    ZelVector_QuiloRoom rooms;
    ZelVectorConstructDefault(&rooms, ZelAllocatorGetDefault());
    QuiloUserGetRooms_(&user, &rooms);
    EXPECT_EQ(rooms.end - rooms.begin, 0) << "the ended room is still one of the user's";
    ZelVectorDestruct(&rooms);
}

TEST_F(QuiloUserPropertiesTest, AStatisticsTextGoesToTheComponentAsANamedNote)
{
    Build();
    ZelString reflector;
    ZelStringConstructCStr(&reflector, "reflector@media.example.com", ZelAllocatorGetDefault());
    /* No service yet. */
    EXPECT_FALSE(QuiloUserSendStatistics_(&user, &reflector, "client_stats", "{}"));
    LogIn();
    const int references = services.Last()->RefCount();
    EXPECT_TRUE(QuiloUserSendStatistics_(&user, &reflector, "client_stats", "{\"id\":\"e\"}"));
    EXPECT_EQ(services.Last()->RefCount(), references); /* the service is held only while sending */
    EXPECT_EQ(Notes(), (std::vector<std::string>{"reflector@media.example.com client_stats {\"id\":\"e\"}"}));

    struct Case
    {
        const char* what;
        const char* address;
        bool offerComponents;
        bool accept;
        bool sent;
    } cases[] = {
        {"no address: no media route yet", "", true, true, false},
        {"a service without component management", "r@m", false, true, false},
        {"a refused send", "r@m", true, false, false},
    };
    // The two switches are read when the service is asked, so one logged-in user serves all the
    // cases.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        seen.offerComponents = c.offerComponents;
        seen.acceptNotes = c.accept;
        ZelStringAssignCStr(&reflector, c.address);
        // Comparing with ZEL_FALSE turns the ZelBool into a bool before it is compared with the
        // expected one.
        EXPECT_EQ(QuiloUserSendStatistics_(&user, &reflector, "client_stats", "{}") != ZEL_FALSE, c.sent);
    }
    seen.offerComponents = true;
    seen.acceptNotes = true;
    ZelStringDestruct(&reflector);

    /* The user's component listener goes with the user; the service may outlive it on the worker. */
    EXPECT_NE(seen.components.base.listener, nullptr);
    QuiloUserDestruct(&user);
    userBuilt = false;
    EXPECT_EQ(seen.components.base.listener, nullptr);
}

TEST_F(QuiloUserPropertiesTest, TheCpuProfileChoosesTheClientUsersResourceConfiguration)
{
    struct Case
    {
        QuiloEndpointTradeOffProfile profile;
        const char* word;
        // Builds the reference configuration that the user's own is compared with.
        ZelResourceManagerConfig* (*expected)(ZelResourceManagerConfig*);
    } cases[] = {
        {QUILO_ENDPOINTTRADEOFFPROFILE_High, "High",
         ZelResourceManagerConfigConstructHighCpuProfile},
        {QUILO_ENDPOINTTRADEOFFPROFILE_Medium, "default",
         ZelResourceManagerConfigConstructDefault},
        {QUILO_ENDPOINTTRADEOFFPROFILE_Low, "Low",
         ZelResourceManagerConfigConstructLowCpuProfile},
    };
    // The profile is read while a user is constructed, so each case sets it on the endpoint first
    // and then builds a new user.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word);
        ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        ASSERT_TRUE(QuiloEndpointSetCpuTradeOffProfile(&endpoint, c.profile));
        Build();
        char line[128];
        // The line carries the user's address, so it can be put together only after Build(), while
        // the capture has to start before it.
        snprintf(line, sizeof(line), "QuiloUserConstruct use %s CPU Profile: %p", c.word, user.object);
        std::vector<std::string> said = log.Messages();
        EXPECT_NE(std::find(said.begin(), said.end(), line), said.end());
        ZelResourceManagerConfig expected;
        c.expected(&expected);
        /* The profiles differ in their CPU part, a record of plain words. */
        EXPECT_EQ(memcmp(&ZelClientUserGetResourceManagerConfig(&UserImpl()->clientUser)->cpu, &expected.cpu,
                         sizeof(expected.cpu)),
                  0);
        /* Media of its rooms and calls is protected. */
        EXPECT_NE(UserImpl()->clientUser.mediaContext, nullptr);
        QuiloUserDestruct(&user);
        // The user is already gone, so the next Build() starts afresh and teardown has nothing
        // left to destruct.
        userBuilt = false;
    }
}

/* What the room listener heard. */
struct Invitations
{
    std::mutex m;
    std::vector<std::string> heard;
    // The application's own handle to the first room it was invited to; empty until then.
    QuiloRoom kept{};
};
Invitations* gInvitations = nullptr;

// Runs as the application's room listener and notes the invitation. The room it is given lasts
// past the call only if someone copies the handle.
void OnRoomCreatedByInvite_(QuiloUser*, QuiloRoom* room, const QuiloContact* inviter, const char* message)
{
    std::lock_guard<std::mutex> hold(gInvitations->m);
    gInvitations->heard.push_back(std::string(inviter == nullptr ? "no inviter" : "inviter") + " " + message);
    // Only the first room is kept; copying over a live handle would lose the reference it holds.
    if (gInvitations->kept.implementation == nullptr)
        QuiloRoomConstructCopy(&gInvitations->kept, room);
}

TEST_F(QuiloUserPropertiesTest, AnInvitationReachesTheRoomListenerWhichKeepsTheRoomByCopyingIt)
{
    Invitations invitations;
    gInvitations = &invitations;
    Build();
    LogIn();
    scripted::User* signaling = services.Last();
    auto invite = [&](const char* text) {
        scripted::Membership* m = scripted::Membership::Create(&signaling->membershipsDestroyed);
        // The lambda may capture locals by reference because Sync() below waits until it has run.
        signaling->events.Post([&] {
            ZelSignalingInvitationListener* l = signaling->invitationListener;
            l->table->Invited(l, &m->iface, nullptr, nullptr, text);
        });
        signaling->Sync();
        // Drops the test's own reference, so the membership now lives just as long as the room
        // made from it.
        m->Release();
    };
    // Polls up to 6000 times 10 ms, one minute, because a room may end on another thread. The
    // count must match exactly, so one membership too many fails as well.
    auto destroyed = [&](int n) {
        for (int i = 0; i < 6000 && signaling->membershipsDestroyed.load() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return signaling->membershipsDestroyed.load() == n;
    };
    /* Nobody listens: the room goes. */
    invite("first");
    EXPECT_TRUE(destroyed(1));

    ASSERT_TRUE(QuiloUserRegisterRoomEventListener(&user, OnRoomCreatedByInvite_));
    invite("join us");
    // The invitation above passes a null inviter, and the listener is given null too.
    EXPECT_EQ(invitations.heard, (std::vector<std::string>{"no inviter join us"}));
    ASSERT_NE(invitations.kept.implementation, nullptr);
    EXPECT_EQ(signaling->membershipsDestroyed.load(), 1); /* the application's copy keeps it */
    QuiloRoomDestruct(&invitations.kept);
    EXPECT_TRUE(destroyed(2));

    ASSERT_TRUE(QuiloUserUnregisterRoomEventListener(&user));
    invite("again");
    EXPECT_TRUE(destroyed(3));
    // Still the one entry: after unregistering, the third invitation reached nobody and its room
    // went at once.
    EXPECT_EQ(invitations.heard.size(), 1u);
    // The record is a local of this test, so the global must not keep pointing at it.
    gInvitations = nullptr;
}

} // namespace QUILO_UNITY_ID
} // namespace
