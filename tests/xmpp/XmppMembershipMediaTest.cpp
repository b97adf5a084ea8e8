#include "tests/xmpp/XmppMembershipFixture.h"

#include "Zel/Os/ZelProperties.h"
#include "model/room/ZelMediaRoute.h"
#include "xmpp/Jingle/PlugIn/ZelJingleSession.h"

#include <functional>

namespace {
namespace QUILO_UNITY_ID {

using namespace xmppmembership;

#define MEDIA_NS_ "https://quilo.example/ns/ZelXmppMucMedia.xsd"
#define REFLECTOR_ "reflector.localhost"
#define MEDIA_ROOM_ "lobby@" MUC_

std::string PropText_(ZelProperties* store)
{
    ZelVector<ZelString> names;
    ZelVectorConstructDefault(&names, A_());
    ZelPropertiesGetNames(store, &names);
    std::vector<std::string> parts;
    for (const ZelString* n = names.begin; n != names.end; ++n)
    {
        const ZelPropertyValue* v = ZelPropertiesGetValueConst(store, n);
        std::string text = S_(n) + "=";
        switch (v != NULL ? v->type : -1)
        {
        case ZEL_PROPERTYVALUETYPE_Bool: text += std::string("b:") + (v->payload.boolValue ? "true" : "false"); break;
        case ZEL_PROPERTYVALUETYPE_Int: text += "i:" + std::to_string(v->payload.intValue); break;
        case ZEL_PROPERTYVALUETYPE_Float64: text += "d:" + std::to_string(v->payload.float64Value); break;
        case ZEL_PROPERTYVALUETYPE_String: text += "s:" + S_(&v->payload.stringValue); break;
        default: text += "?"; break;
        }
        parts.push_back(text);
    }
    ZelVectorDestruct(&names);
    std::sort(parts.begin(), parts.end());
    std::string all;
    for (const std::string& p : parts)
        all += " " + p;
    return all;
}

/* The fixture's listener with the media calls written out as well. */
const ZelSignalingMembershipListenerTable& MediaTable_()
{
    static const ZelSignalingMembershipListenerTable table = [] {
        ZelSignalingMembershipListenerTable t = kEventsTable_;
        t.MediaRouteAcquired = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                                  const ZelConferenceInfo* info) {
            const ZelMediaRoute* route = reinterpret_cast<const ZelMediaRoute*>(info);
            Events::Of(l)->Add("route " + S_(&route->reflector) + " " + S_(&route->confId) +
                               PropText_(const_cast<ZelProperties*>(&route->properties)));
        };
        t.MediaEnabled = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*) {
            Events::Of(l)->Add("enabled");
        };
        t.MediaEnableFailed = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t r) {
            Events::Of(l)->Add("enable failed " + std::to_string(r));
        };
        t.MediaDisabled = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t r) {
            Events::Of(l)->Add("disabled " + std::to_string(r));
        };
        t.RemoteDescriptionReceived = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                                         const ZelSessionDescription*) { Events::Of(l)->Add("remote description"); };
        return t;
    }();
    return table;
}

int32_t SessionState_(ZelSignalingMembership* m)
{
    ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
    ZelMutexLock(&x->lock);
    const int32_t state = x->sessionState;
    ZelMutexUnlock(&x->lock);
    return state;
}

class XmppMembershipMediaTest : public XmppMembershipFixture
{
  protected:
    std::string occupant;
    int asked = 0;

    void SetUp() override
    {
        XmppMembershipFixture::SetUp();
        events.head.table = &MediaTable_();
    }

    ZelSignalingMembership* Entered()
    {
        ZelSignalingMembership* m = Existing();
        occupant = EnterExisting(m, "");
        Reflect(occupant, "none");
        EXPECT_TRUE(events.WaitFor("entered 0"));
        return m;
    }

    /* Our answer to the request of this id, whole. */
    std::string AnswerTo(const std::string& id)
    {
        std::string answer;
        EXPECT_TRUE(e2e::PollUntil([&] {
            const std::string all = server->All();
            const size_t at = all.find(" id=\"" + id + "\"");
            if (at == std::string::npos)
                return false;
            const size_t start = all.rfind("<iq", at);
            const size_t gt = all.find('>', at);
            const size_t end = gt != std::string::npos && all[gt - 1] == '/' ? gt + 1 : all.find("</iq>", at);
            if (end == std::string::npos)
                return false;
            answer = all.substr(start, end - start);
            return true;
        }));
        return answer;
    }

    /* Out of the room, so that the next row enters it afresh. */
    void Exit(ZelSignalingMembership* m)
    {
        if (RoomState_(ZelXmppMembershipFromInterface(m)) == ZEL_XMPP_ROOM_ENTERED)
            m->table->Leave(m);
        if (RoomState_(ZelXmppMembershipFromInterface(m)) == ZEL_XMPP_ROOM_EXITING)
        {
            Next("unavailable");
            Reflect(occupant, "none", "unavailable");
        }
        EXPECT_TRUE(e2e::PollUntil([&] {
            const int32_t state = RoomState_(ZelXmppMembershipFromInterface(m));
            return state != ZEL_XMPP_ROOM_EXITING && state != ZEL_XMPP_ROOM_ENTERED;
        }));
        std::lock_guard<std::mutex> hold(events.m);
        events.lines.clear();
    }

    /* A room-media set from the sender; our answer. */
    std::string Push(const std::string& inner, const std::string& from)
    {
        const std::string id = "push" + std::to_string(++asked);
        server->Send("<iq type='set' id='" + id + "' from='" + from + "' to='" ME_ "'>" + inner + "</iq>");
        return AnswerTo(id);
    }

    static std::string Conf(const std::string& props = "")
    {
        return "<conf xmlns='" MEDIA_NS_ "' reflector='" REFLECTOR_ "' id='conf1'>" + props + "</conf>";
    }

    /* The start went out; it is answered and the conference comes: WAITSTART. */
    void Route(ZelSignalingMembership* m)
    {
        SentIq start = Next("<start");
        EXPECT_EQ(occupant, start.to);
        Answer(start, "");
        EXPECT_NE(std::string::npos, Push(Conf(), occupant).find("type=\"result\""));
        EXPECT_TRUE(events.WaitFor("route " REFLECTOR_ " conf1"));
        EXPECT_EQ(ZEL_XMPP_SESSION_WAITSTART, SessionState_(m));
    }

    /* The membership in the state, through the room, the start and the Jingle initiate. */
    ZelSignalingMembership* Reach(int32_t state)
    {
        ZelSignalingMembership* m = state == ZEL_XMPP_SESSION_WAITCONNECTED ? Existing() : Entered();
        if (state == ZEL_XMPP_SESSION_WAITCONNECTED)
        {
            /* the client room that asks this early listens already */
            ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
            ZelMutexLock(&x->lock);
            x->listener = &events.head;
            ZelMutexUnlock(&x->lock);
        }
        if (state == ZEL_XMPP_SESSION_IDLE)
            return m;
        EXPECT_TRUE(m->table->AcquireMediaRoute(m, NULL, NULL));
        if (state >= ZEL_XMPP_SESSION_WAITSTART)
            Route(m);
        if (state >= ZEL_XMPP_SESSION_INITIATING)
        {
            EXPECT_TRUE(m->table->EnableMedia(m, NULL, NULL));
            SentIq initiate = Next("session-initiate");
            EXPECT_EQ(REFLECTOR_, initiate.to);
            Answer(initiate, "");
        }
        EXPECT_TRUE(e2e::PollUntil([&] { return SessionState_(m) == state; })) << state;
        return m;
    }
};

TEST_F(XmppMembershipMediaTest, RouteCarriesAddressesAndTypedProperties)
{
    ZelSignalingMembership* m = Entered();
    ZelVector<ZelNetworkInterface> interfaces;
    ZelVectorConstructDefault(&interfaces, A_());
    for (const char* address : {"192.0.2.7:0", "[2001:db8::5]:0"})
    {
        ZelSocketAddress ip;
        ASSERT_NE(nullptr, ZelSocketAddressConstructFromString(&ip, address));
        ZelNetworkInterface record;
        ASSERT_NE(nullptr, ZelNetworkInterfaceConstruct(&record, "eth0", ZEL_TRUE, ZEL_NETWORKINTERFACETYPE_WiredEthernet,
                                                       &ip, NULL, 0, A_()));
        ASSERT_TRUE(ZelVectorPushBack(&interfaces, &record));
        ZelNetworkInterfaceDestruct(&record);
    }
    EXPECT_TRUE(m->table->AcquireMediaRoute(m, reinterpret_cast<const ZelNetworkInterfaces*>(&interfaces),
                                            "48.500000,2.250000,0.000000"));
    ZelVectorDestruct(&interfaces);
    /* a second ask while one runs changes nothing */
    EXPECT_TRUE(m->table->AcquireMediaRoute(m, NULL, NULL));
    SentIq start = Next("<start");
    EXPECT_EQ(occupant, start.to);
    EXPECT_NE(std::string::npos, start.text.find("<ip>192.0.2.7</ip><ip>2001:db8::5</ip>")) << start.text;
    EXPECT_NE(std::string::npos, start.text.find("<loc lat=\"48.5")) << start.text;
    Answer(start, "");
    /* a bool reads true only as "true"; a uint goes in as an integer; values their type cannot hold
       are left out rather than wrapped */
    const std::string answer =
        Push(Conf("<prop name='a' type='bool' value='True'/><prop name='b' type='bool' value='true'/>"
                  "<prop name='c' type='int' value='-7'/><prop name='d' type='uint' value='42'/>"
                  "<prop name='e' type='double' value='0.5'/><prop name='f' type='string' value='x y'/>"
                  "<prop name='g' type='int' value='2147483648'/><prop name='h' type='uint' value='4294967296'/>"
                  "<prop name='i' type='uint' value='-1'/><prop name='j' type='double' value='1e999'/>"
                  "<prop name='k' type='int' value='12abc'/>"),
             occupant);
    EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
    EXPECT_TRUE(events.WaitFor("route " REFLECTOR_ " conf1 a=b:false b=b:true c=i:-7 d=i:42 e=d:0.500000 f=s:x y"))
        << ::testing::PrintToString(events.All());
    EXPECT_EQ(ZEL_XMPP_SESSION_WAITSTART, SessionState_(m));
    /* a second conference once the route is known is ignored */
    Push(Conf(), occupant);
    const std::vector<std::string> all = events.All();
    EXPECT_EQ(1, std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("route", 0) == 0; }));
}

TEST_F(XmppMembershipMediaTest, RouteAskedBeforeEnteringGoesOutOnceEntered)
{
    ZelSignalingMembership* m = Reach(ZEL_XMPP_SESSION_WAITCONNECTED);
    occupant = EnterExisting(m, "");
    EXPECT_EQ(ZEL_XMPP_SESSION_WAITCONNECTED, SessionState_(m));
    Reflect(occupant, "none");
    EXPECT_TRUE(events.WaitFor("entered 0"));
    Route(m);
}

TEST_F(XmppMembershipMediaTest, RouteFailuresGiveEnableFailedOne)
{
    struct Case
    {
        const char* name;
        std::function<void(const SentIq&)> fail;
    };
    const Case cases[] = {
        {"start refused",
         [this](const SentIq& start) {
             Answer(start, "<error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                              "</error>",
                       "error");
         }},
        {"start unanswered",
         [this](const SentIq& start) {
             ZelXmppMembership* x = ZelXmppMembershipFromInterface(held.back());
             ZelXmppMembershipAddRef(x); /* the time-out's own reference, as the request holds one */
             OnStartResponse(NULL, NULL, x);
             Answer(start, ""); /* late: the route has failed already */
         }},
        {"conference failed",
         [this](const SentIq& start) {
             Answer(start, "");
             Push("<state xmlns='" MEDIA_NS_ "' media='conference_failed'/>", occupant);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelSignalingMembership* m = Reach(ZEL_XMPP_SESSION_GETTINGCONF);
        SentIq start = Next("<start");
        c.fail(start);
        EXPECT_TRUE(events.WaitFor("enable failed 1"));
        EXPECT_EQ(ZEL_XMPP_SESSION_IDLE, SessionState_(m));
        /* the failure ends the session: a conference now is ignored */
        Push(Conf(), occupant);
        EXPECT_FALSE(events.Has("route " REFLECTOR_ " conf1"));
        Exit(m);
    }
}

TEST_F(XmppMembershipMediaTest, ConferenceFromAnyoneButTheRoomChangesNothing)
{
    ZelSignalingMembership* m = Reach(ZEL_XMPP_SESSION_GETTINGCONF);
    Answer(Next("<start"), "");
    for (const std::string& from : {std::string(MEDIA_ROOM_ "/mallory"), std::string("mallory@localhost/r"),
                                   std::string("other@" MUC_), std::string("other@" MUC_ "/alice")})
    {
        SCOPED_TRACE(from);
        for (const std::string& inner : {Conf(), std::string("<state xmlns='" MEDIA_NS_ "' media='conference_failed'/>")})
        {
            const std::string answer = Push(inner, from);
            EXPECT_NE(std::string::npos, answer.find("type=\"error\"")) << answer;
            EXPECT_NE(std::string::npos, answer.find("item-not-found")) << answer;
        }
        Str address(from);
        ZelXmppMembership* found = ZelXmppServiceFindMembership(service, &address.s);
        if (from.rfind("other@", 0) == 0)
            EXPECT_EQ(nullptr, found) << "no membership is made";
        if (found != nullptr)
            ZelXmppMembershipRelease(found);
    }
    EXPECT_EQ(ZEL_XMPP_SESSION_GETTINGCONF, SessionState_(m));
    EXPECT_FALSE(events.Has("enable failed 1"));
    /* the room's own address is taken */
    EXPECT_NE(std::string::npos, Push(Conf(), MEDIA_ROOM_).find("type=\"result\""));
    EXPECT_TRUE(events.WaitFor("route " REFLECTOR_ " conf1"));
}

/* DisableMedia and Leave in the states the room and the Jingle session reach on their own. */
TEST_F(XmppMembershipMediaTest, DisableAndLeaveByState)
{
    struct Case
    {
        int32_t state;
        bool leave;
        int32_t after;
        const char* event; /* or none */
        bool stop;         /* a media stop goes to the room */
    };
    const Case cases[] = {
        {ZEL_XMPP_SESSION_IDLE, false, ZEL_XMPP_SESSION_IDLE, nullptr, false},
        {ZEL_XMPP_SESSION_GETTINGCONF, false, ZEL_XMPP_SESSION_IDLE, "enable failed 0", true},
        {ZEL_XMPP_SESSION_WAITSTART, false, ZEL_XMPP_SESSION_IDLE, "enable failed 0", true},
        {ZEL_XMPP_SESSION_INITIATING, false, ZEL_XMPP_SESSION_INITIATING, nullptr, false},
        {ZEL_XMPP_SESSION_GETTINGCONF, true, ZEL_XMPP_SESSION_IDLE, nullptr, false},
        {ZEL_XMPP_SESSION_WAITSTART, true, ZEL_XMPP_SESSION_IDLE, nullptr, false},
        /* an offered session cannot take a terminate back: the session ends at once */
        {ZEL_XMPP_SESSION_INITIATING, true, ZEL_XMPP_SESSION_IDLE, "enable failed 0", false},
        /* last: its room stays undiscovered */
        {ZEL_XMPP_SESSION_WAITCONNECTED, false, ZEL_XMPP_SESSION_IDLE, "enable failed 0", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(ZelXmppMembershipSessionStateName(c.state)) + (c.leave ? " leave" : " disable"));
        ZelSignalingMembership* m = Reach(c.state);
        if (c.leave)
            m->table->Leave(m);
        else
            EXPECT_TRUE(m->table->DisableMedia(m));
        if (c.event != nullptr)
            EXPECT_TRUE(events.WaitFor(c.event));
        EXPECT_TRUE(e2e::PollUntil([&] { return SessionState_(m) == c.after; }));
        if (c.stop)
            EXPECT_NE(std::string::npos, Next("<stop").to.find(MEDIA_ROOM_));
        std::vector<std::string> all = events.All();
        EXPECT_EQ(c.event != nullptr ? 1 : 0,
                  std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.find("enable") == 0; }));
        if (c.state == ZEL_XMPP_SESSION_INITIATING && !c.leave)
        {
            /* the flag alone is cleared; the leave then ends the offered session */
            m->table->Leave(m);
            EXPECT_TRUE(events.WaitFor("enable failed 0"));
            EXPECT_EQ(ZEL_XMPP_SESSION_IDLE, SessionState_(m));
        }
        if (c.state == ZEL_XMPP_SESSION_WAITSTART && !c.leave)
        {
            /* a later ask starts over */
            EXPECT_TRUE(m->table->AcquireMediaRoute(m, NULL, NULL));
            EXPECT_EQ(ZEL_XMPP_SESSION_GETTINGCONF, SessionState_(m));
            Next("<start");
        }
        if (c.state != ZEL_XMPP_SESSION_WAITCONNECTED)
            Exit(m);
        else
        {
            std::lock_guard<std::mutex> hold(events.m);
            events.lines.clear();
        }
    }
}

TEST_F(XmppMembershipMediaTest, InitiateThatCannotBeSentWaitsForLeave)
{
    ZelSignalingMembership* m = Reach(ZEL_XMPP_SESSION_WAITSTART);
    server->Drop();
    ASSERT_TRUE(e2e::PollUntil([&] {
        for (const std::string& e : connectionEvents.Events())
            if (e.rfind("logout", 0) == 0)
                return true;
        return false;
    }));
    EXPECT_TRUE(m->table->EnableMedia(m, NULL, NULL));
    EXPECT_EQ(ZEL_XMPP_SESSION_INITIATING, SessionState_(m));
    EXPECT_TRUE(m->table->DisableMedia(m));
    EXPECT_EQ(ZEL_XMPP_SESSION_INITIATING, SessionState_(m));
    EXPECT_FALSE(events.Has("enable failed 0"));
    m->table->Leave(m);
    EXPECT_TRUE(events.WaitFor("enable failed 0"));
    EXPECT_EQ(ZEL_XMPP_SESSION_IDLE, SessionState_(m));
}

TEST_F(XmppMembershipMediaTest, ConferenceCommandsOverIq)
{
    const std::string cmcp = "<commands xmlns='http://quilo.example/ns/ZelCmcp.xsd' from='x' version='1'/>";
    /* without a sender there is no peer to answer */
    server->Send("<iq type='set' id='k1' to='" ME_ "'>" + cmcp + "</iq>");
    std::string answer = AnswerTo("k1");
    EXPECT_NE(std::string::npos, answer.find("type=\"error\"")) << answer;
    EXPECT_NE(std::string::npos, answer.find("bad-request")) << answer;
    EXPECT_NE(std::string::npos, answer.find("type=\"modify\"")) << answer;
    /* a peer's commands are answered with the manager's replies */
    server->Send("<iq type='set' id='k2' from='" REFLECTOR_ "' to='" ME_ "'>" + cmcp + "</iq>");
    answer = AnswerTo("k2");
    EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
    EXPECT_NE(std::string::npos, answer.find("<replies")) << answer;
}

} // namespace QUILO_UNITY_ID
} // namespace
