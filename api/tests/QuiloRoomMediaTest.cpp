/*
 * Exercises the media side of a QuiloRoom inside one process: media routes and the transports
 * built from them, the media state machine, remote renderers, statistics, and the connections a
 * user offers. The fixture logs a user in and builds a room on a counting allocator. Tests then
 * call the room's own functions, or raise the client layer's callback slots by hand, and read the
 * result from the implementation structs. What the application callbacks hear is written to one
 * global list, which a test empties to compare. Several tests store a room state directly to reach
 * a transition without the steps before it, so the order of store, raise and check matters.
 */
#include "api/QuiloCodec.h"
#include "api/QuiloTransport.h"
#include "api/include/quilo/QuiloRemoteRenderer.h"
#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Ice/ZelMedia.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "codecs/SrtpPlugIn.h"
#include "tests/support/AllLogLines.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "web/ZelCsQuiloProxyUdpTransport.h"
#include "web/ZelCsWebProxyTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_room_test;

/* A route's store from (key, value) pairs; a value is a string, an int, a bool or a nested store. */
struct Entry
{
    // The kind character decides which of the other fields count. Text serves 's', number serves
    // 'i' and also 'b' as 0 or 1, and nested serves 'p'. Fill reads just the field that matches,
    // so build entries with the four helpers below and not by hand.
    std::string key;
    char kind; /* 's', 'i', 'b', 'p' */
    std::string text;
    int32_t number = 0;
    std::vector<Entry> nested;
};
Entry S(const char* key, const char* text)
{
    return {key, 's', text, 0, {}};
}
Entry I(const char* key, int32_t number)
{
    return {key, 'i', "", number, {}};
}
Entry B(const char* key, bool flag)
{
    return {key, 'b', "", flag ? 1 : 0, {}};
}
Entry P(const char* key, std::vector<Entry> nested)
{
    return {key, 'p', "", 0, std::move(nested)};
}

// Adds the entries to a store that is already constructed, and calls itself for nested stores. The
// value's type comes from the entry's kind, not from its text, so S("PROXY_PORT", "4443") stores a
// string and I("PROXY_PORT", 4443) an integer. One test relies on that difference.
void Fill(ZelProperties* store, const std::vector<Entry>& entries)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    for (const Entry& e : entries)
    {
        ZelPropertyValue v;
        ZelProperties inner;
        switch (e.kind)
        {
        case 's': ZelPropertyValueConstructCStr(&v, e.text.c_str(), ZEL_TRUE, a); break;
        case 'i': ZelPropertyValueConstructInt(&v, e.number, ZEL_TRUE); break;
        case 'b': ZelPropertyValueConstructBool(&v, e.number != 0, ZEL_TRUE); break;
        // Each kind other than 's', 'i' and 'b' lands here and is taken as a nested store. The
        // inner store is filled before the value is made from it and destructed right after, so
        // each recursion level cleans up its own temporaries.
        default:
            ZelPropertiesConstruct(&inner, a);
            Fill(&inner, e.nested);
            ZelPropertyValueConstructProperties(&v, &inner, ZEL_TRUE);
            ZelPropertiesDestruct(&inner);
        }
        ZelPropertiesAddValueCStr(store, e.key.c_str(), &v);
        ZelPropertyValueDestruct(&v);
    }
}

// Owns a media route for the length of a scope. The properties are filled after the construct
// call, since they live inside the route it sets up. The conference id defaults to empty, and
// tests that look for it in the room pass one.
struct Route
{
    ZelMediaRoute r;
    Route(const std::vector<Entry>& entries, const char* confId = "")
    {
        ZelString reflector, conference;
        ZelStringConstructCStr(&reflector, "reflector.test", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&conference, confId, ZelAllocatorGetDefault());
        ZelMediaRouteConstruct(&r, &reflector, &conference, ZelAllocatorGetDefault());
        ZelStringDestruct(&conference);
        ZelStringDestruct(&reflector);
        Fill(&r.properties, entries);
    }
    ~Route() { ZelMediaRouteDestruct(&r); }
};

/* What the application heard of media, in order. */
std::mutex gLock;
// Global because the application callbacks below are plain functions with no user data to carry a
// list. Access goes through gLock. SetUp clears it, so a test does not see what an earlier one
// left behind.
std::vector<std::string> gHeard;
void Say(std::string what)
{
    std::lock_guard<std::mutex> hold(gLock);
    gHeard.push_back(std::move(what));
}
void OnRoute(QuiloRoom*)
{
    Say("route");
}
void OnEnabled(QuiloRoom*)
{
    Say("enabled");
}
// The reason is written as its number, so the expected text "failed 4" shows the value the
// application received, which can differ from the one the client layer raised.
void OnFailed(QuiloRoom*, QuiloRoomMediaFailReason reason)
{
    Say("failed " + std::to_string(reason));
}
void OnDisabled(QuiloRoom*, QuiloRoomMediaDisableReason reason)
{
    Say("disabled " + std::to_string(reason));
}

// Gives each test a logged-in user and a room built for it. The helpers fall into two groups:
// Build, Raise and Take drive the room and collect what it reported, while Proxy, WebProxy and
// Turn read what it now holds.
class QuiloRoomMediaTest : public UserFixture
{
protected:
    // The room gets an allocator of its own, apart from the default one used for the tests' lists
    // and stats. That lets a test count the room's live blocks, or make the room's allocations
    // fail, without disturbing its own data.
    ZelTestAllocator roomMemory;
    QuiloRoom room{};
    bool roomBuilt = false;

    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> hold(gLock);
            gHeard.clear();
        }
        UserFixture::SetUp();
        LogIn();
        // A fatal assertion here returns from SetUp, but the test framework still runs TearDown.
        // The roomBuilt flag is set after this line so that TearDown does not destruct a room that
        // was not constructed.
        ASSERT_NE(QuiloRoomConstructFromId(&room, &user, "room@conference.test", nullptr, roomMemory.get()), nullptr);
        roomBuilt = true;
    }
    void TearDown() override
    {
        // The room goes first because it was constructed from the user, which the base fixture
        // takes down afterwards.
        if (roomBuilt)
            QuiloRoomDestruct(&room);
        UserFixture::TearDown();
    }
    QuiloRoomImpl* Impl() { return room.implementation; }
    ZelTransport* Tcp() { return QuiloTransportGetTcpTransport(QuiloEndpointGetTransport(&endpoint)); }
    void Build(const Route& route) { QuiloRoomBuildMediaRouteTransports_(Impl(), &endpoint, &route.r); }
    // Views the room's proxy transport as its concrete type so that tests can read its TLS flags
    // and the transport beneath it. A null pointer stays null through the cast, so comparing the
    // result with nullptr tells whether a proxy exists.
    ZelCsQuiloProxyUdpTransport* Proxy()
    {
        return reinterpret_cast<ZelCsQuiloProxyUdpTransport*>(QuiloRoomGetProxyTransport_(&room));
    }
    ZelCsWebProxyTransport* WebProxy()
    {
        return reinterpret_cast<ZelCsWebProxyTransport*>(QuiloRoomGetWebProxyTransport_(&room));
    }
    std::vector<std::string> Turn()
    {
        const ZelVector<ZelString>* list = QuiloRoomGetTurnServers_(&room);
        std::vector<std::string> out;
        for (const ZelString* s = list->begin; s != list->end; ++s)
            out.push_back(ZelStringCStr(s));
        return out;
    }
    // Returns the list and leaves it empty in one locked step. Each comparison therefore covers
    // just what was heard since the last call, and a step that expects silence compares with an
    // empty list.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(gLock);
        return std::exchange(gHeard, {});
    }
    /* The client layer's media slots, as the client core raises them. */
    void Raise(const std::string& slot, int32_t value = 0, const ZelMediaRoute* route = nullptr)
    {
        ZelClientUser* client = QuiloUserGetClientUser_(&user);
        ZelClientUserCallbacks c = client->callbacks;
        const ZelRoom* r = &Impl()->clientRoom;
        // The route travels through a parameter typed as conference info, hence the cast. The
        // value is used as the reason for "failed" and "disabled" and ignored by the other two. A
        // slot name that matches none of the four raises nothing, without an error, so a misspelt
        // name shows up just as a missing effect.
        if (slot == "route")
            c.MediaReflectorAcquired(client, r, reinterpret_cast<const ZelConferenceInfo*>(route), c.userData);
        else if (slot == "enabled")
            c.MediaEnabled(client, r, c.userData);
        else if (slot == "failed")
            c.MediaEnableFailed(client, r, value, c.userData);
        else if (slot == "disabled")
            c.MediaDisabled(client, r, value, c.userData);
    }
};

const std::vector<Entry> kProxyOnly = {S("PROXY_ADDR", "127.0.0.1"), I("PROXY_PORT", 4443), B("PROXY_ONTLS", true)};
// The two TLS keys of a proxy are independent. The web proxy has ONTLS false and ONTLS12 true, and
// the proxy gives ONTLS12 alone, so the checks expect useTls off and tls12Only on for both. The
// authorization text contains the marker that the log check at the end of the test searches for.
const std::vector<Entry> kBoth = {S("WEBPROXY_ADDR", "127.0.0.3"),       I("WEBPROXY_PORT", 3128),
                                  S("WEBPROXY_AUTH", "acme\\ann:s3cr3t-pw"), B("WEBPROXY_ONTLS", false),
                                  B("WEBPROXY_ONTLS12", true),          S("PROXY_ADDR", "127.0.0.1"),
                                  I("PROXY_PORT", 443),                 B("PROXY_ONTLS12", true)};

TEST_F(QuiloRoomMediaTest, RoutesBuildTheirTransports)
{
    // Stands before the first route is built so that it covers the log lines of all the builds in
    // this test.
    e2e::AllLog log;
    struct Case
    {
        const char* what;
        std::vector<Entry> route;
        std::function<void()> check;
    };
    // Carried from one case to a later one by the lambdas, which capture by reference. The pointer
    // is kept for comparing addresses and is not dereferenced, since the transport it names is
    // replaced by then.
    ZelTransport* firstWeb = nullptr;
    size_t blocksAfterBoth = 0;
    // The cases share one room and build on each other, so their order is part of the test. The
    // second expects the proxy of the first, the fourth compares with the block count of the
    // third, and the last expects the turn list of the one before. A case inserted in the middle
    // changes what the later ones find.
    const Case cases[] = {
        {"proxy keys only: one proxy straight over TCP, TLS as given", kProxyOnly,
         [&] {
             ASSERT_NE(Proxy(), nullptr);
             EXPECT_STREQ(ZelTransportGetPlugInName(QuiloRoomGetProxyTransport_(&room)),
                          "ZelCsQuiloProxyUdp/ZelCsTls/TCP");
             EXPECT_EQ(Proxy()->tcpTransport, Tcp());
             EXPECT_EQ(Proxy()->useTls, 1);
             EXPECT_EQ(Proxy()->tls12Only, 0);
             EXPECT_EQ(WebProxy(), nullptr);
         }},
        {"a port given as text builds no proxy and keeps the one there",
         {S("PROXY_ADDR", "127.0.0.2"), S("PROXY_PORT", "4443"), B("PROXY_ONTLS", true)},
         [&] {
             ASSERT_NE(Proxy(), nullptr);
             EXPECT_EQ(Proxy()->useTls, 1) << "still the first one";
         }},
        {"web proxy and proxy: one over the other", kBoth,
         [&] {
             ASSERT_NE(WebProxy(), nullptr);
             ASSERT_NE(Proxy(), nullptr);
             EXPECT_STREQ(ZelTransportGetPlugInName(QuiloRoomGetProxyTransport_(&room)),
                          "ZelCsQuiloProxyUdp/ZelCsWebProxy/TCP");
             EXPECT_EQ(WebProxy()->givenBase, Tcp());
             EXPECT_EQ(WebProxy()->useTls, ZEL_FALSE);
             EXPECT_EQ(WebProxy()->tls12Only, ZEL_TRUE);
             EXPECT_STREQ(ZelStringCStr(&WebProxy()->proxyAddressText), "127.0.0.3:3128");
             EXPECT_EQ(Proxy()->tcpTransport, QuiloRoomGetWebProxyTransport_(&room));
             EXPECT_EQ(Proxy()->useTls, 0);
             EXPECT_EQ(Proxy()->tls12Only, 1);
             firstWeb = QuiloRoomGetWebProxyTransport_(&room);
             blocksAfterBoth = roomMemory.LiveCount();
         }},
        {"the same route again replaces both and frees the first ones", kBoth,
         [&] {
             EXPECT_NE(QuiloRoomGetWebProxyTransport_(&room), firstWeb);
             ASSERT_NE(Proxy(), nullptr);
             EXPECT_EQ(Proxy()->tcpTransport, QuiloRoomGetWebProxyTransport_(&room));
             // An equal count of live blocks shows that replacing both transports released as much
             // as it allocated. A first pair left behind would raise the count above the one
             // recorded in the previous case.
             EXPECT_EQ(roomMemory.LiveCount(), blocksAfterBoth);
         }},
        {"a new web proxy alone drops the proxy that rode on the old one",
         {S("WEBPROXY_ADDR", "127.0.0.4"), I("WEBPROXY_PORT", 8080), S("WEBPROXY_AUTH", "acme\\ann:s3cr3t-pw"),
          B("WEBPROXY_ONTLS", true)},
         [&] {
             ASSERT_NE(WebProxy(), nullptr);
             EXPECT_EQ(WebProxy()->useTls, ZEL_TRUE);
             EXPECT_EQ(Proxy(), nullptr);
         }},
        {"a turn store: its string values in key order",
         {P("turn", {S("b", "turn:127.0.0.1:3479"), I("c", 3), S("a", "turn:127.0.0.1:3478")})},
         [&] {
             // The entries are added as b, c, a. Sorting by key puts a first, so port 3478 comes
             // before 3479, and c is skipped because its value is an integer.
             EXPECT_EQ(Turn(), (std::vector<std::string>{"turn:127.0.0.1:3478", "turn:127.0.0.1:3479"}));
             EXPECT_NE(WebProxy(), nullptr) << "a route without web-proxy keys keeps the web proxy";
         }},
        {"a route without turn keeps the list", {}, [&] { EXPECT_EQ(Turn().size(), 2u); }},
    };
    // The route is destroyed at the end of each pass, so later cases look at transports and turn
    // servers whose source route is gone. A fatal assertion inside a check leaves just that
    // lambda, and the loop goes on with the next case.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Route route(c.route);
        Build(route);
        c.check();
    }

    /* At most 16 TURN servers from one route. */
    std::vector<Entry> many;
    // The keys are padded to two digits so that key order equals numeric order. Without the
    // padding "k10" would sort before "k2", and the last server kept would not be the sixteenth
    // one added. With 20 entries from port 3500, the first 16 end at 3515.
    for (int i = 0; i < 20; ++i)
    {
        char key[8], uri[40];
        snprintf(key, sizeof key, "k%02d", i);
        snprintf(uri, sizeof uri, "turn:127.0.0.1:%d", 3500 + i);
        many.push_back(S(key, uri));
    }
    Route crowded({P("turn", many)});
    Build(crowded);
    std::vector<std::string> turn = Turn();
    ASSERT_EQ(turn.size(), 16u);
    EXPECT_EQ(turn.front(), "turn:127.0.0.1:3500");
    EXPECT_EQ(turn.back(), "turn:127.0.0.1:3515");

    EXPECT_EQ(log.Containing("s3cr3t"), 0u) << "the web proxy's authorization is never logged";
}

TEST_F(QuiloRoomMediaTest, TheMediaTransitionsAndTheirCallbacks)
{
    scripted::Membership* membership = MembershipOf(&room);
    /* Acquiring the route: once, then the route arrives and the connections are built. */
    Impl()->state.store(QUILO_ROOMSTATE_Entered);
    // The state is stored as entered first because the call depends on it. After this call the
    // room is acquiring, so the second call returns false, and the recorder still counts a single
    // request.
    ASSERT_TRUE(QuiloRoomAcquireMediaRoute(&room, OnRoute));
    EXPECT_EQ(QuiloRoomGetState_(&room), QUILO_ROOMSTATE_MediaRouteAcquiring);
    EXPECT_FALSE(QuiloRoomAcquireMediaRoute(&room, OnRoute));
    EXPECT_EQ(membership->recorder.Count("AcquireMediaRoute"), 1);
    Route route(kProxyOnly, "conf-1");
    // The arrival of the route tells the application and builds two connections and the proxy, but
    // it leaves the state at acquiring. The first step in the table below starts from that same
    // state.
    Raise("route", 0, &route.r);
    EXPECT_EQ(Take(), std::vector<std::string>{"route"});
    EXPECT_EQ(QuiloRoomGetState_(&room), QUILO_ROOMSTATE_MediaRouteAcquiring);
    EXPECT_EQ(ZelVectorSize(&Impl()->connections), 2u);
    EXPECT_STREQ(ZelStringCStr(&Impl()->mediaRoute.confId), "conf-1");
    EXPECT_NE(Proxy(), nullptr);

    struct Step
    {
        const char* what;
        QuiloRoomState before; /* forced; Creating: left as it is */
        std::function<bool()> act;
        bool returns;
        QuiloRoomState after;
        std::vector<std::string> heard;
    };
    auto enable = [&] { return QuiloRoomEnableMedia(&room, OnEnabled, OnFailed, OnDisabled) != ZEL_FALSE; };
    // Makes an action that raises a slot when the step runs, not when the table is built. It
    // returns true in each case, so the "returns" column says something just for the steps that
    // call enable or disable directly.
    auto raise = [&](const char* slot, int32_t value) {
        return [this, slot, value] {
            Raise(slot, value);
            return true;
        };
    };
    // The steps run in order on one room. The callbacks passed by the first step are the ones the
    // later steps are heard through. Reasons the room does not know are replaced before they reach
    // the application: a failure of 42 is heard as 4, and a disable reason of -1 as 7. In the last
    // step the disable call returns true and yet the state ends at enabled again, so its return
    // value alone does not tell that media is going down.
    const Step steps[] = {
        {"enable", QUILO_ROOMSTATE_MediaRouteAcquiring, enable, true, QUILO_ROOMSTATE_MediaEnabling, {}},
        {"enable twice", QUILO_ROOMSTATE_Creating, enable, false, QUILO_ROOMSTATE_MediaEnabling, {}},
        /* The remote sinks cannot be built here: the room stays where it was and reports nothing. */
        {"enabled without sinks", QUILO_ROOMSTATE_Creating, raise("enabled", 0), true, QUILO_ROOMSTATE_MediaEnabling,
         {}},
        {"the application disables the media whose sinks never came", QUILO_ROOMSTATE_Creating,
         [&] { return QuiloRoomDisableMedia(&room) != 0; }, true, QUILO_ROOMSTATE_MediaDisabling, {}},
        {"failure while entered keeps the state", QUILO_ROOMSTATE_Entered, raise("failed", 2), true,
         QUILO_ROOMSTATE_Entered, {"failed 2"}},
        {"failure while enabling", QUILO_ROOMSTATE_MediaEnabling, raise("failed", 1), true,
         QUILO_ROOMSTATE_MediaDisabled, {"failed 1"}},
        {"failure while the route is acquired", QUILO_ROOMSTATE_MediaRouteAcquired, raise("failed", 0), true,
         QUILO_ROOMSTATE_MediaDisabled, {"failed 0"}},
        {"an unknown failure reason", QUILO_ROOMSTATE_MediaEnabling, raise("failed", 42), true,
         QUILO_ROOMSTATE_MediaDisabled, {"failed 4"}},
        {"disabled while entered changes nothing", QUILO_ROOMSTATE_Entered, raise("disabled", 0), true,
         QUILO_ROOMSTATE_Entered, {}},
        {"disabled while enabled", QUILO_ROOMSTATE_MediaEnabled, raise("disabled", 6), true,
         QUILO_ROOMSTATE_MediaDisabled, {"disabled 6"}},
        {"disabled while disabling", QUILO_ROOMSTATE_MediaDisabling, raise("disabled", 3), true,
         QUILO_ROOMSTATE_MediaDisabled, {"disabled 3"}},
        {"an unknown disable reason", QUILO_ROOMSTATE_MediaEnabled, raise("disabled", -1), true,
         QUILO_ROOMSTATE_MediaDisabled, {"disabled 7"}},
        {"disable when disabled", QUILO_ROOMSTATE_MediaDisabled, [&] { return QuiloRoomDisableMedia(&room) != 0; },
         false, QUILO_ROOMSTATE_MediaDisabled, {}},
        {"a disable the client room refuses goes back", QUILO_ROOMSTATE_MediaEnabled,
         [&] { return QuiloRoomDisableMedia(&room) != 0; }, true, QUILO_ROOMSTATE_MediaEnabled, {}},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        // Creating serves as the mark for "carry on from the previous step", so this table cannot
        // force a room into that state.
        if (s.before != QUILO_ROOMSTATE_Creating)
            Impl()->state.store(s.before);
        EXPECT_EQ(s.act(), s.returns);
        EXPECT_EQ(QuiloRoomGetState_(&room), s.after);
        EXPECT_EQ(Take(), s.heard);
    }
}

/* The conference's renderer is handed out only while the room holds one. */
TEST_F(QuiloRoomMediaTest, TheRemoteRendererIsHandedOutWhileTheMediaHoldsIt)
{
    ZelVector<ZelSharedPtr> renderers;
    ZelVectorConstructDefault(&renderers, ZelAllocatorGetDefault());
    // Both vector types are treated as having the same layout, so the room can fill a vector of
    // plain shared pointers that the test reads directly.
    auto* list = reinterpret_cast<ZelVector_QuiloRemoteRenderer*>(&renderers);
    EXPECT_FALSE(QuiloRoomGetRemoteRenderers(&room, list));
    EXPECT_FALSE(QuiloRoomGetRemoteRenderers(nullptr, list));
    EXPECT_EQ(ZelVectorSize(&renderers), 0u);
    // An int takes the place of a renderer, because the test compares just the pointer and the
    // room hands it on without using it here. The deleter matches the new, and the shared pointer
    // owns the object from the construct call on.
    int* object = new int(7);
    ZelSharedPtr held;
    ASSERT_NE(ZelSharedPtrConstruct(&held, object, [](void* p, ZelAllocator*) { delete static_cast<int*>(p); },
                                    ZelAllocatorGetDefault()), nullptr);
    ZelSharedPtrAssign(&Impl()->remoteRenderer, &held);
    EXPECT_TRUE(QuiloRoomGetRemoteRenderers(&room, list));
    ASSERT_EQ(ZelVectorSize(&renderers), 1u);
    EXPECT_EQ(renderers.begin->object, object);
    // Takes the object out of the room before TearDown destructs it. The vector then drops its
    // reference and the local pointer drops the last one, which runs the deleter.
    ZelSharedPtrClear(&Impl()->remoteRenderer);
    ZelVectorDestruct(&renderers);
    ZelSharedPtrDestruct(&held);
}

/* The statistics timer runs on the transport's timer thread; the teardown of a media-disabled
   event stops it and waits for a firing in progress. */
std::atomic<int> gFired{0};
void CountedTimer(ZelTimer* timer, void* data)
{
    // Counts before it passes on to the room's own callback, so the test can wait for a real
    // firing while the room's normal work still takes place.
    ++gFired;
    QuiloRoomStatisticsTimerCallback_(timer, data);
}

TEST_F(QuiloRoomMediaTest, TheTeardownStopsTheStatisticsTimer)
{
    gFired = 0;
    // The return value is left unchecked. The call is needed because it hands over OnDisabled,
    // without which the "disabled 0" expected below would not be heard.
    QuiloRoomEnableMedia(&room, OnEnabled, OnFailed, OnDisabled);
    ASSERT_TRUE(ZelTimerStartWithCallback(&Impl()->statisticsTimer, 1000000, CountedTimer));
    // Polls for up to 3000 times 10 ms, about 30 seconds, and stops at the first firing. The long
    // limit costs time just when the timer does not fire.
    for (int i = 0; i < 3000 && gFired.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(gFired.load(), 0);
    EXPECT_TRUE(ZelTimerIsActive(&Impl()->statisticsTimer)) << "each firing arms the next";
    // The disabled event is ignored in a room that is merely entered, so the state is set to
    // enabled for the teardown to run. The timer is checked straight after Raise returns, which
    // means the stop has to be finished within the callback itself.
    Impl()->state.store(QUILO_ROOMSTATE_MediaEnabled);
    Raise("disabled", 0);
    EXPECT_FALSE(ZelTimerIsActive(&Impl()->statisticsTimer));
    EXPECT_EQ(Take(), std::vector<std::string>{"disabled 0"});

    /* The queued statistics tasks hold the room: the test's allocator outlives them. */
    static std::atomic<bool> drained;
    // The flag is static so that a lambda without captures can set it, and it is reset here
    // because a static keeps its value when the test is run again in the same process.
    drained = false;
    ZelProperties none;
    ZelPropertiesConstruct(&none, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloEndpointExecuteAsync(&endpoint, [](ZelProperties*) { drained = true; }, &none, 1));
    ZelPropertiesDestruct(&none);
    for (int i = 0; i < 3000 && !drained.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(drained.load());
}

/* Media going away leaves the room no sinks, and the resource manager answers that limit with a count
   of none. Neither is the room's own maximum: enabling media again comes back to it, in a room
   without a dynamic renderer to report a count of its own. */
TEST_F(QuiloRoomMediaTest, EnablingMediaAgainRestoresTheRoomsVideoSourceLimit)
{
    ZelRoomImpl* client = ZelRoomGetImpl(&Impl()->clientRoom);
    auto enabled = [&]
    {
        // Enabling is the state in which the room acts on the event. Take discards whatever was
        // reported, since this test looks at limits alone.
        Impl()->state.store(QUILO_ROOMSTATE_MediaEnabling);
        Raise("enabled"); /* applies the limit before it finds the sinks cannot be built here */
        Take();
    };
    // Two different limits show that the restored value is the one set last. In the first pass the
    // client room's limit goes from 16 to 0 when media is disabled, stays out of the room's own
    // maximum when the count callback reports 0, and comes back as 16.
    for (uint32_t limit : {16u, 4u})
    {
        SCOPED_TRACE(limit);
        ASSERT_TRUE(QuiloRoomSetMaxVideoSources(&room, limit));
        enabled();
        EXPECT_EQ(limit, client->maxVideoSources);
        Impl()->state.store(QUILO_ROOMSTATE_MediaEnabled);
        Raise("disabled", 0);
        Take();
        EXPECT_EQ(0u, client->maxVideoSources) << "no sinks while media is down";
        QuiloRoomVideoSinkCountChangedCallback(&Impl()->clientRoom, nullptr, 0);

        enabled();
        EXPECT_EQ(limit, Impl()->appliedMaxVideoSources);
        EXPECT_EQ(limit, client->maxVideoSources);
        QuiloRoomStats stats;
        ASSERT_NE(nullptr, QuiloRoomStatsConstruct(&stats, ZelAllocatorGetDefault()));
        ASSERT_TRUE(QuiloRoomGetStats(&room, &stats));
        EXPECT_EQ(limit, stats.maxVideoSources);
        QuiloRoomStatsDestruct(&stats);
    }
}

/* The caller's transport list holds the room's connections when they can be read and is left as it
   was when they cannot (here the room's memory runs out for their records). */
TEST_F(QuiloRoomMediaTest, StatisticsLeaveTheTransportListAloneWhenTheConnectionsCannotBeRead)
{
    Impl()->state.store(QUILO_ROOMSTATE_Entered);
    ASSERT_TRUE(QuiloRoomAcquireMediaRoute(&room, OnRoute));
    Route route(kProxyOnly, "conf-1");
    Raise("route", 0, &route.r);
    ASSERT_TRUE(QuiloRoomEnableMedia(&room, OnEnabled, OnFailed, OnDisabled));
    ZelVector<ZelNetworkConnectionStats> connections;
    ZelVectorConstructDefault(&connections, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRoomGetTransportInformation(&Impl()->clientRoom, &connections));
    EXPECT_EQ(4u, ZelVectorSize(&connections)) << "RTP and RTCP of both connections";
    ZelVectorDestruct(&connections);

    QuiloRoomStats stats;
    ASSERT_NE(nullptr, QuiloRoomStatsConstruct(&stats, ZelAllocatorGetDefault()));
    QuiloTransportInformationStats earlier;
    QuiloTransportInformationStatsConstruct(&earlier, ZelAllocatorGetDefault());
    // An entry with an id that serves as a marker: finding it later proves that the list was not
    // touched, and its absence proves that the list was replaced.
    earlier.connectionId = 77;
    ZelVector_QuiloTransportInformationStatsPushBack(&stats.transportInformation, &earlier);
    QuiloTransportInformationStatsDestruct(&earlier);
    auto ids = [&]
    {
        std::vector<uint32_t> out;
        for (const QuiloTransportInformationStats* t = stats.transportInformation.begin;
             t != stats.transportInformation.end; ++t)
            out.push_back(t->connectionId);
        return out;
    };

    // Just the room's allocator fails. The stats object lives on the default one, so the call
    // still returns true and the marker 77 survives. After Heal the second call can read the
    // connections and empties the list, marker included, because no connection has anything to add
    // yet.
    roomMemory.FailNow();
    EXPECT_TRUE(QuiloRoomGetStats(&room, &stats));
    roomMemory.Heal();
    EXPECT_EQ(std::vector<uint32_t>{77}, ids());
    EXPECT_TRUE(QuiloRoomGetStats(&room, &stats));
    EXPECT_EQ(std::vector<uint32_t>{}, ids()) << "connections not yet started carry no addresses";
    QuiloRoomStatsDestruct(&stats);
}

/* ---- media connections ---- */

std::string Formats(const ZelConnection* c)
{
    // Writes each format as name/rate/channels, with the names of its associated formats in
    // brackets, in the order of the payload list. RED carrying Opus twice reads
    // "red/48000/2(opus,opus)". The casts are there because the getter takes a pointer that is not
    // const.
    std::string out;
    for (const ZelConnectionPayloadType* p = c->payloadTypes.begin; p != c->payloadTypes.end; ++p)
    {
        const ZelMedia* m = ZelSharedPtr_ZelMediaGet(const_cast<ZelSharedPtr*>(&p->format));
        out += (out.empty() ? "" : " ") + std::string(ZelStringCStr(&m->encodingName)) + "/" +
               std::to_string(m->clockRate) + "/" + std::to_string(m->channels);
        if (ZelVectorSize(&m->associatedFormats) != 0)
        {
            out += "(";
            for (const ZelSharedPtr* a = m->associatedFormats.begin; a != m->associatedFormats.end; ++a)
                out += std::string(a == m->associatedFormats.begin ? "" : ",") +
                       ZelStringCStr(&ZelSharedPtr_ZelMediaGet(const_cast<ZelSharedPtr*>(a))->encodingName);
            out += ")";
        }
    }
    return out;
}
// Keeps the candidates in their stored order as transport name, then address with port, so that
// one comparison checks both the set and its ranking.
std::vector<std::string> Candidates(const ZelConnectionComponent* c)
{
    std::vector<std::string> out;
    for (const ZelTransportAddress* a = c->candidates.begin; a != c->candidates.end; ++a)
    {
        char text[128];
        ZelTransportAddressGetAddressAsStr(a, text, sizeof text);
        out.push_back(std::string(ZelTransportGetPlugInName(a->transport)) + " " + text);
    }
    return out;
}
// Gives encryption as algorithm, mode and key length, and authentication as the same plus the tag
// length after a slash. A component with neither yields an empty string, which is what a plain
// room is expected to have.
std::string Suites(const ZelConnectionComponent* c)
{
    std::string out;
    if (c->encryption != nullptr)
        out += std::string(ZelStringCStr(&c->encryption->algorithm)) + " " + ZelStringCStr(&c->encryption->mode) + " " +
               std::to_string(c->encryption->keyLength);
    if (c->authentication != nullptr)
        out += std::string(out.empty() ? "" : "; ") + ZelStringCStr(&c->authentication->algorithm) + " " +
               ZelStringCStr(&c->authentication->mode) + " " + std::to_string(c->authentication->keyLength) + "/" +
               std::to_string(c->authentication->tagLength);
    return out;
}

TEST_F(QuiloRoomMediaTest, ConnectionsOrderInterfacesCodecsAndSuites)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    /* The codec preference: two video codecs, Opus wrapped in RED, then PCMU alone. */
    ZelVector_QuiloVideoCodec video;
    ZelVector_QuiloAudioCodec audio;
    ZelVector_QuiloVideoCodecConstructN(&video, 0, nullptr, a);
    ZelVector_QuiloAudioCodecConstructN(&audio, 0, nullptr, a);
    for (const char* name : {"VP8", "H264"})
    {
        QuiloVideoCodec codec;
        ASSERT_NE(QuiloVideoCodecConstruct(&codec, name, nullptr, nullptr, nullptr, nullptr, nullptr, 90000, a), nullptr);
        ZelVector_QuiloVideoCodecPushBack(&video, &codec);
        ZelSharedPtrDestruct(&codec);
    }
    QuiloAudioCodec red, opus, pcmu;
    ASSERT_NE(QuiloAudioCodecConstruct(&red, "red", nullptr, nullptr, nullptr, nullptr, 48000, 2, nullptr, a), nullptr);
    // Opus is given red as its wrapper, and red is not added to the preference itself. The audio
    // connection nevertheless lists red with opus inside it and no separate opus entry. The video
    // connection likewise ends with ulpfec, which the preference does not name.
    ASSERT_NE(QuiloAudioCodecConstruct(&opus, "opus", nullptr, nullptr, nullptr, nullptr, 48000, 2, &red, a), nullptr);
    ASSERT_NE(QuiloAudioCodecConstruct(&pcmu, "PCMU", nullptr, nullptr, nullptr, nullptr, 8000, 1, nullptr, a), nullptr);
    ZelVector_QuiloAudioCodecPushBack(&audio, &opus);
    ZelVector_QuiloAudioCodecPushBack(&audio, &pcmu);
    ASSERT_TRUE(QuiloEndpointSetAudioVideoCodecPreference(&endpoint, &video, &audio));
    for (QuiloAudioCodec* c : {&red, &opus, &pcmu})
        ZelSharedPtrDestruct(c);
    ZelVector_QuiloAudioCodecDestruct(&audio);
    ZelVector_QuiloVideoCodecDestruct(&video);

    /* Interfaces as listed: up Wi-Fi, down wired, up wired, up WWAN, up other. */
    ZelVector<ZelSharedPtr> interfaces;
    ZelVectorConstructDefault(&interfaces, a);
    const struct
    {
        const char* address;
        QuiloNetworkInterfaceType type;
        QuiloNetworkInterfaceState state;
    } listed[] = {{"10.0.0.2", QUILO_NETWORKINTERFACETYPE_WiFi, QUILO_NETWORKINTERFACESTATE_Up},
                  {"10.0.0.3", QUILO_NETWORKINTERFACETYPE_Wired, QUILO_NETWORKINTERFACESTATE_Down},
                  {"10.0.0.1", QUILO_NETWORKINTERFACETYPE_Wired, QUILO_NETWORKINTERFACESTATE_Up},
                  {"10.0.0.4", QUILO_NETWORKINTERFACETYPE_Wwan, QUILO_NETWORKINTERFACESTATE_Up},
                  {"10.0.0.5", QUILO_NETWORKINTERFACETYPE_Other, QUILO_NETWORKINTERFACESTATE_Up}};
    for (const auto& l : listed)
    {
        ZelString name, address;
        ZelStringConstructCStr(&name, l.address, a);
        ZelStringConstructCStr(&address, l.address, a);
        QuiloNetworkInterface i;
        ASSERT_NE(QuiloNetworkInterfaceConstruct(&i, &name, l.type, &address, l.state,
                                                 QUILO_NETWORKINTERFACEFAMILY_IPV4, a),
                  nullptr);
        ZelVectorPushBack(&interfaces, &i);
        QuiloNetworkInterfaceDestruct(&i);
        ZelStringDestruct(&address);
        ZelStringDestruct(&name);
    }

    // The flag is stored before the connections are created because their suites follow from it.
    // Formats, ids and candidates are expected to be the same in both passes, and just the suites
    // differ.
    for (bool secure : {true, false})
    {
        SCOPED_TRACE(secure ? "secure" : "plain");
        UserImpl()->secure.store(secure ? 1 : 0);
        ZelVector<ZelConnection> connections;
        ZelVectorConstructDefault(&connections, a);
        ASSERT_TRUE(QuiloUserCreateRoomMediaConnections(
            &user, reinterpret_cast<const ZelVector_QuiloNetworkInterface*>(&interfaces), &room, &connections));
        ASSERT_EQ(ZelVectorSize(&connections), 2u);
        const ZelConnection* v = &connections.begin[0];
        const ZelConnection* s = &connections.begin[1];
        EXPECT_EQ(v->id, 1u);
        EXPECT_EQ(s->id, 2u);
        EXPECT_EQ(Formats(v), "VP8/90000/1 H264/90000/1 ulpfec/90000/1");
        EXPECT_EQ(Formats(s), "red/48000/2(opus,opus) PCMU/8000/1");
        EXPECT_NE(ZelVectorSize(&v->extensionHeaders), 0u) << "a room's connections carry the header extensions";
        for (const ZelConnection* c : {v, s})
        {
            /* Mode 2: its receivers ask for key frames over RTCP, the only way a room has for them. */
            EXPECT_EQ(c->mode, 2u);
            EXPECT_EQ(c->profile, 2);
            ASSERT_EQ(ZelVectorSize(&c->components), 2u);
            for (const ZelConnectionComponent* k = c->components.begin; k != c->components.end; ++k)
            {
                EXPECT_EQ(Suites(k), secure ? "AES CM 256; SHA-1 HMAC 160/80" : "");
                std::vector<std::string> found = Candidates(k);
                // UDP candidates for all interfaces come before the TCP ones, ten in all, each
                // with port 0. Within a transport the order is wired, Wi-Fi and WWAN that are up,
                // then the wired one that is down, then the other type. A down interface is
                // therefore ranked lower but not left out.
                std::vector<std::string> expected;
                for (const char* plugIn : {"UDP", "TCP"})
                    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.4", "10.0.0.3", "10.0.0.5"})
                        expected.push_back(std::string(plugIn) + " " + address + ":0");
                EXPECT_EQ(found, expected);
            }
        }
        ZelVectorDestruct(&connections);
    }
    ZelVectorDestruct(&interfaces);
}

/* A secure room's peer keys its side from the connections the user offers, and must be able to read
   what the client core's RTP sessions send under them: without an SRTP factory of its own the user's
   sessions sent their receiver reports in the clear, and the service's reflector refused each one. */
TEST_F(QuiloRoomMediaTest, ASecureRoomsPeerReadsTheReportsItsSessionsProtect)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSrtpFactory* factory = QuiloUserGetClientUser_(&user)->mediaContext;
    ASSERT_NE(factory, nullptr) << "the client core's RTP sessions get no SRTP";
    SrtpPlugIn peer;
    ASSERT_NE(SrtpPlugInConstruct(&peer, a), nullptr);
    // Holds a 32-byte master key followed by a 14-byte salt, the sizes SRTP uses with AES-256. The
    // formula gives 46 different bytes, starting 3, 10, 17, so a mix-up of the two parts or of an
    // offset would change the derived keys.
    uint8_t material[32 + 14];
    for (size_t i = 0; i < sizeof material; ++i)
        material[i] = static_cast<uint8_t>(i * 7 + 3);
    ZelMasterKeyList keys;
    ZelMasterKeyListConstruct(&keys, a);
    ZelMasterKey key;
    ZelMasterKeyConstruct(&key, material + 32, 14, material, 32, a);
    ZelMasterKeyListPushBack(&keys, &key);
    ZelMasterKeyDestruct(&key);
    /* A receiver report with one block. */
    const std::vector<uint8_t> report = {0x81, 0xc9, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x12, 0x34, 0x56,
                                         0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x20, 0x00, 0x00,
                                         0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

    UserImpl()->secure.store(1);
    ZelVector<ZelConnection> connections;
    ZelVectorConstructDefault(&connections, a);
    // Passing no interface list still gives both connections with their RTP and RTCP components,
    // which is enough here because just the suites are used.
    ASSERT_TRUE(QuiloUserCreateRoomMediaConnections(&user, nullptr, &room, &connections));
    ASSERT_EQ(ZelVectorSize(&connections), 2u);
    for (ZelConnection* c = connections.begin; c != connections.end; ++c)
    {
        SCOPED_TRACE("connection " + std::to_string(c->id));
        const ZelConnectionComponent* rtp = ZelConnectionGetComponent(c, ZEL_CONNECTION_COMPONENT_RTP);
        const ZelConnectionComponent* rtcp = ZelConnectionGetComponent(c, ZEL_CONNECTION_COMPONENT_RTCP);
        ASSERT_TRUE(rtp != nullptr && rtcp != nullptr);
        ZelSrtpSession* ours = factory->plugIn->Create(factory);
        ZelSrtpSession* theirs = peer.factory.plugIn->Create(&peer.factory);
        ASSERT_TRUE(ours != nullptr && theirs != nullptr);
        // The same key list is the local side of one session and the remote side of the other, and
        // both take their suites from the offered connection. The report can be read back just
        // when the offer and the client core's SRTP agree. Both calls must come before the first
        // packet.
        EXPECT_TRUE(ours->plugIn->SetLocalCryptoData(ours, &keys, rtp->encryption, rtp->authentication,
                                                     rtcp->encryption, rtcp->authentication));
        EXPECT_TRUE(theirs->plugIn->SetRemoteCryptoData(theirs, &keys, rtp->encryption, rtp->authentication,
                                                        rtcp->encryption, rtcp->authentication));
        ZelDataBuffer sent, read;
        ZelDataBufferConstruct(&sent, 0, a);
        ZelDataBufferConstruct(&read, 0, a);
        EXPECT_TRUE(ours->plugIn->EncryptRtcp(ours, report.data(), static_cast<uint32_t>(report.size()), &sent, a));
        // The 32-byte report grows by a 4-byte index word and a 10-byte tag to 46 bytes. A report
        // sent in the clear would keep its size and fail here.
        EXPECT_EQ(sent.size, report.size() + 4 + 10) << "the index word and an 80-bit tag";
        EXPECT_TRUE(theirs->plugIn->DecryptRtcp(theirs, &sent, &read, a));
        EXPECT_EQ(std::vector<uint8_t>(read.data, read.data + read.size), report);
        ZelDataBufferDestruct(&read);
        ZelDataBufferDestruct(&sent);
        // Each session goes back to the factory that created it, and the peer's plug-in is
        // released after the loop, once none of its sessions is left.
        peer.factory.plugIn->Destroy(&peer.factory, theirs);
        factory->plugIn->Destroy(factory, ours);
    }
    ZelVectorDestruct(&connections);
    ZelMasterKeyListDestruct(&keys);
    SrtpPlugInRelease(&peer);
}

TEST_F(QuiloRoomMediaTest, ALoginGivesTheClientUserItsTwoConnectionsOnce)
{
    // The first pass checks the login made by SetUp, the second the one completed by hand at the
    // end of the first pass. Had that login added connections instead of replacing them, the
    // second pass would find four and not two.
    for (int login = 0; login < 2; ++login)
    {
        ZelVector<ZelConnection> held;
        ZelVectorConstructDefault(&held, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelClientUserGetMediaConnections(QuiloUserGetClientUser_(&user), &held));
        ASSERT_EQ(ZelVectorSize(&held), 2u) << "login " << login;
        EXPECT_EQ(held.begin[0].id, 1u);
        EXPECT_EQ(held.begin[1].id, 2u);
        ZelVectorDestruct(&held);
        /* A second login replaces them. */
        UserImpl()->state.store(QUILO_USERSTATE_LoggingIn);
        UserImpl()->clientUser.callbacks.LoginComplete(&UserImpl()->clientUser, 0, ZEL_TRUE,
                                                        UserImpl()->clientUser.callbacks.userData);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
