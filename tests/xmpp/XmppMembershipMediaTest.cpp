#include "tests/support/CmcpServerMemberEnd.h"
#include "tests/xmpp/XmppMembershipFixture.h"

#include "Zel/Os/ZelLocation.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "model/room/ZelMediaRoute.h"
#include "schemas/XmppMucMedia/ZelSchemaXmppMucMedia.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpManager.h"
#include "signaling/ZelCmcpMember.h"
#include "signaling/ZelCmcpModule.h"
#include "xmpp/Jingle/PlugIn/ZelJingleSession.h"
#include "xmpp/ZelXmppSignalingStack.h"

#include <cmath>
#include <deque>
#include <functional>
#include <map>

namespace {
namespace QUILO_UNITY_ID {

using namespace xmppmembership;

#define MEDIA_NS_ "https://quilo.example/ns/ZelXmppMucMedia.xsd"
#define REFLECTOR_ "reflector.localhost"
#define MEDIA_ROOM_ "lobby@" MUC_
#define JINGLE_NS_ "urn:xmpp:jingle:1"

std::string Attribute_(const std::string& head, const std::string& name)
{
    const std::string key = " " + name + "=\"";
    const size_t at = head.find(key);
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size();
    return head.substr(from, head.find('"', from) - from);
}

/* The element of that name in the text, whole (empty or with content); "" when there is none. */
std::string Element_(const std::string& text, const std::string& name)
{
    const size_t at = text.find("<" + name);
    if (at == std::string::npos)
        return "";
    const size_t gt = text.find('>', at);
    if (gt == std::string::npos)
        return "";
    if (text[gt - 1] == '/')
        return text.substr(at, gt + 1 - at);
    const size_t end = text.find("</" + name + ">", gt);
    return end == std::string::npos ? "" : text.substr(at, end + name.size() + 3 - at);
}

/* The reflector behind the scripted server: the conference-control commands our client sends it go
   to a manager of its own, whose server members the shared server end authorizes and hears; what
   that manager sends goes to our client as iq sets, completed once our answer shows in the stream.
   It answers the session-terminate our client sends it too. A thread reads the stream for all that
   without consuming it, so the test's own reading goes on as before. */
class ScriptedReflector
{
    /* Constructed before the handler and destructed after it, which lets its members go first. */
    struct Manager
    {
        bool started = ZelCmcpInitialize() != ZEL_FALSE;
        ZelCmcpManager manager;
        Manager() { ZelCmcpManagerConstruct(&manager, A_()); }
        ~Manager()
        {
            ZelCmcpManagerDestruct(&manager);
            if (started)
                ZelCmcpUninitialize();
        }
    };
    Manager manager_;

  public:
    cmcptest::ServerListener listener;
    cmcptest::ServerHandler handler;
    std::atomic<uint32_t> joinCode{0}; /* when set, the code that answers the next join instead */
    std::atomic<bool> holdCommands{false}, holdTerminates{false}; /* they wait until Release */
    std::atomic<int> answered{0};                                  /* commands answered */

    explicit ScriptedReflector(e2e::ScriptedServer* server) : server_(server)
    {
        static const ZelCmcpPeerTransportOps ops = {
            [](ZelCmcpPeerTransport* t) -> const ZelString* { return &Of_(t)->own_; },
            [](ZelCmcpPeerTransport* t) -> const ZelString* { return &Of_(t)->peer_; },
            [](ZelCmcpPeerTransport*) -> const ZelString* { return nullptr; },
            [](ZelCmcpPeerTransport* t, const ZelSharedPtr* commands, ZelCmcpPeerTransportCompletion completion,
               void* userData) { return Of_(t)->Send(commands, completion, userData); },
        };
        ZelRefCountedConstruct(&count_, [](ZelRefCounted*) {});
        cell_ = {{&count_, &ops}, this};
        ZelStringConstructCStr(&own_, REFLECTOR_, A_());
        ZelStringConstructCStr(&peer_, ME_, A_());
        handler.listener = &listener;
        ZelCmcpManagerSetServerMemberHandler(&manager_.manager, &handler.base);
        pump_ = std::thread([this] { Pump(); });
    }

    ~ScriptedReflector()
    {
        stop_ = true;
        pump_.join();
        ZelCmcpManagerSetServerMemberHandler(&manager_.manager, nullptr);
        ZelStringDestruct(&own_);
        ZelStringDestruct(&peer_);
    }

    /* What waited while held is answered now. */
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_);
        holdCommands = holdTerminates = false;
        releasing_ = true;
    }

    /* The commands our client sent the reflector so far, as written. */
    std::vector<std::string> Received()
    {
        std::lock_guard<std::mutex> lock(m_);
        return received_;
    }

    size_t Held()
    {
        std::lock_guard<std::mutex> lock(m_);
        return held_.size();
    }

    ZelCmcpServerMemberInterface* Member(size_t index = 0) { return handler.WaitMember(index); }

  private:
    struct Cell
    {
        ZelCmcpPeerTransport iface;
        ScriptedReflector* self;
    };
    struct Pending
    {
        ZelCmcpPeerTransportCompletion completion;
        void* request;
        void* userData;
    };

    e2e::ScriptedServer* server_;
    ZelRefCounted count_;
    Cell cell_;
    ZelString own_, peer_;
    std::mutex m_;
    std::map<std::string, Pending> pending_;
    std::deque<std::string> held_;
    std::vector<std::string> received_;
    bool releasing_ = false;
    uint32_t sent_ = 0;
    std::atomic<bool> stop_{false};
    std::thread pump_;

    static ScriptedReflector* Of_(ZelCmcpPeerTransport* t) { return reinterpret_cast<Cell*>(t)->self; }

    void* Send(const ZelSharedPtr* commands, ZelCmcpPeerTransportCompletion completion, void* userData)
    {
        const std::string text = TestWritten([&](ZelString* out) { return ZelCmcpCommandsWriteDocument(commands, 0, out); });
        std::string id;
        void* request;
        {
            std::lock_guard<std::mutex> lock(m_);
            id = "rf" + std::to_string(++sent_);
            request = reinterpret_cast<void*>((uintptr_t)sent_);
            pending_[id] = {completion, request, userData};
        }
        server_->Send("<iq type='set' id='" + id + "' from='" REFLECTOR_ "' to='" ME_ "'>" + Bare_(text) + "</iq>");
        return request;
    }

    /* A written document without its declaration. */
    static std::string Bare_(const std::string& text)
    {
        const size_t end = text.rfind("<?xml", 0) == 0 ? text.find("?>") : std::string::npos;
        return end != std::string::npos ? text.substr(end + 2) : text;
    }

    void Answer(const std::string& iq)
    {
        const std::string head = iq.substr(0, iq.find('>'));
        const std::string id = Attribute_(head, "id");
        const std::string commands = Element_(iq, "commands");
        if (commands.empty())
        {
            server_->Send("<iq type='result' id='" + id + "' from='" REFLECTOR_ "' to='" ME_ "'/>");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_);
            received_.push_back(commands);
        }
        std::string answer;
        ZelSharedPtr* parsed = ZelCmcpCommandsParse(commands.data(), commands.size(), 0, A_());
        ZelSharedPtr replies;
        if (parsed != nullptr && ZelCmcpManagerProcessCommands(&manager_.manager, &cell_.iface, parsed, &replies))
        {
            const uint32_t code = joinCode.exchange(0);
            if (code != 0)
                Recode_(&replies, code);
            answer = Bare_(TestWritten([&](ZelString* out) { return ZelCmcpRepliesWriteDocument(&replies, 0, out); }));
            ZelSharedPtrDestruct(&replies);
        }
        if (parsed != nullptr)
            ZelCmcpCommandsFree(parsed);
        server_->Send("<iq type='" + std::string(answer.empty() ? "error" : "result") + "' id='" + id +
                      "' from='" REFLECTOR_ "' to='" ME_ "'>" +
                      (answer.empty() ? "<error type='modify'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                                        "</error>"
                                      : answer) +
                      "</iq>");
        ++answered;
    }

    static void Recode_(ZelSharedPtr* replies, uint32_t code)
    {
        auto* body = static_cast<const ZelCmcpRepliesBody*>(replies->object);
        auto* content = static_cast<const ZelCmcpRepliesContentBody*>(body->content.object);
        auto* choice = static_cast<const ZelCmcpRepliesContentChoiceBody*>(content->choice.object);
        if (choice->kind == 1)
            for (const ZelSharedPtr* r = choice->value.reply.begin; r != choice->value.reply.end; ++r)
                ZelCmcpReplySetResult(const_cast<ZelSharedPtr*>(r), code);
    }

    /* Our client's answer to one of the reflector's commands. */
    void Complete(const std::string& iq, const std::string& type, const Pending& p)
    {
        const std::string replies = type == "result" ? Element_(iq, "replies") : "";
        ZelSharedPtr* parsed = replies.empty() ? nullptr : ZelCmcpRepliesParse(replies.data(), replies.size(), 0, A_());
        p.completion(&cell_.iface, parsed, p.request, ZEL_FALSE, p.userData);
        if (parsed != nullptr)
            ZelCmcpRepliesFree(parsed);
    }

    void Take(const std::string& iq)
    {
        const std::string head = iq.substr(0, iq.find('>'));
        const std::string type = Attribute_(head, "type");
        if (type == "result" || type == "error")
        {
            Pending p{};
            {
                std::lock_guard<std::mutex> lock(m_);
                auto found = pending_.find(Attribute_(head, "id"));
                if (found == pending_.end())
                    return;
                p = found->second;
                pending_.erase(found);
            }
            Complete(iq, type, p);
            return;
        }
        const bool ours = Attribute_(head, "to") == REFLECTOR_ && type == "set";
        if (!ours || (iq.find("<commands") == std::string::npos && iq.find("session-terminate") == std::string::npos))
            return;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (iq.find("<commands") != std::string::npos ? holdCommands.load() : holdTerminates.load())
            {
                held_.push_back(iq);
                return;
            }
        }
        Answer(iq);
    }

    void Pump()
    {
        size_t seen = 0;
        while (!stop_)
        {
            std::deque<std::string> released;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (releasing_)
                    released.swap(held_);
                releasing_ = false;
            }
            for (const std::string& iq : released)
                Answer(iq);
            const std::string all = server_->All();
            const size_t at = all.find("<iq", seen);
            const size_t gt = at == std::string::npos ? at : all.find('>', at);
            size_t end = std::string::npos;
            if (gt != std::string::npos)
                end = all[gt - 1] == '/' ? gt + 1 : all.find("</iq>", gt);
            if (end == std::string::npos)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (all[gt - 1] != '/')
                end += 5;
            seen = end;
            Take(all.substr(at, end - at));
        }
    }
};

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
    std::unique_ptr<ScriptedReflector> reflector;
    SentIq initiate; /* the last session our client offered */

    void SetUp() override
    {
        XmppMembershipFixture::SetUp();
        events.head.table = &MediaEventsTable();
        if (server != nullptr)
            reflector.reset(new ScriptedReflector(server.get()));
    }

    void TearDown() override
    {
        reflector.reset();
        XmppMembershipFixture::TearDown();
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

    /* The reflector takes the session our client offered it. */
    void AcceptSession(const SentIq& initiate)
    {
        const std::string sid = Attribute_(initiate.text, "sid");
        EXPECT_NE("", sid) << initiate.text;
        server->Send("<iq type='set' id='accept" + std::to_string(++asked) + "' from='" REFLECTOR_ "' to='" ME_
                     "'><jingle xmlns='" JINGLE_NS_ "' action='session-accept' sid='" + sid + "' responder='" REFLECTOR_
                     "'/></iq>");
    }

    /* The membership in the state, through the room, the start, the Jingle session and the join;
       from LEAVING on, through DisableMedia with the reflector holding the leave or the terminate. */
    ZelSignalingMembership* Reach(int32_t state, const std::function<void(ZelSignalingMembership*)>& first = {})
    {
        ZelSignalingMembership* m = state == ZEL_XMPP_SESSION_WAITCONNECTED ? Existing() : Entered();
        if (first)
            first(m);
        if (state == ZEL_XMPP_SESSION_WAITCONNECTED)
        {
            /* the client room that asks this early listens already */
            ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
            ZelMutexLock(&x->lock);
            x->listener = &events.head;
            ZelMutexUnlock(&x->lock);
        }
        return state == ZEL_XMPP_SESSION_IDLE ? m : Again(m, state);
    }

    /* An idle membership, in its room unless the state is WAITCONNECTED, taken to the state as
       Reach takes a new one. */
    ZelSignalingMembership* Again(ZelSignalingMembership* m, int32_t state)
    {
        EXPECT_TRUE(m->table->AcquireMediaRoute(m, NULL, NULL));
        if (state >= ZEL_XMPP_SESSION_WAITSTART)
            Route(m);
        if (state >= ZEL_XMPP_SESSION_INITIATING)
        {
            EXPECT_TRUE(m->table->EnableMedia(m, NULL, NULL));
            initiate = Next("session-initiate");
            EXPECT_EQ(REFLECTOR_, initiate.to);
            Answer(initiate, "");
            if (state >= ZEL_XMPP_SESSION_JOINING)
                Join(m);
        }
        if (state >= ZEL_XMPP_SESSION_CONNECTED)
        {
            const size_t subscribed = Subscriptions();
            EXPECT_TRUE(Joined()->ops->accept(Joined()));
            EXPECT_TRUE(events.WaitFor("enabled"));
            /* The member subscribes to its two event packages only after it has told us it is in:
               until those are answered it cannot leave, and ends its session at once instead. */
            EXPECT_TRUE(e2e::PollUntil([&] { return Subscriptions() == subscribed + 2; })) << Subscriptions();
        }
        if (state >= ZEL_XMPP_SESSION_LEAVING)
        {
            (state == ZEL_XMPP_SESSION_LEAVING ? reflector->holdCommands : reflector->holdTerminates) = true;
            EXPECT_TRUE(m->table->DisableMedia(m));
        }
        EXPECT_TRUE(e2e::PollUntil([&] { return SessionState_(m) == state; })) << state;
        return m;
    }

    /* The reflector accepts the session and our member's join reaches it, answered but not yet
       accepted: JOINING. */
    void Join(ZelSignalingMembership* m)
    {
        const int answered = reflector->answered;
        const size_t members = Members();
        AcceptSession(initiate);
        EXPECT_NE(nullptr, reflector->Member(members));
        EXPECT_TRUE(e2e::PollUntil([&] { return reflector->answered > answered; }));
        EXPECT_EQ(ZEL_XMPP_SESSION_JOINING, SessionState_(m));
    }

    /* The subscriptions the reflector has answered so far. */
    size_t Subscriptions()
    {
        const std::vector<std::string> all = reflector->Received();
        return std::count_if(all.begin(), all.end(),
                             [](const std::string& c) { return c.find("<subscribe>") != std::string::npos; });
    }

    size_t Members()
    {
        std::lock_guard<std::mutex> hold(reflector->handler.lock);
        return reflector->handler.members.size();
    }

    /* The reflector's newest member. */
    ZelCmcpServerMemberInterface* Joined()
    {
        std::lock_guard<std::mutex> hold(reflector->handler.lock);
        return reflector->handler.members.empty() ? nullptr : reflector->handler.members.back();
    }

    /* The events so far, as one text for failure messages. */
    std::string Seen() { return ::testing::PrintToString(events.All()); }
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
    const ZelLocation here = {48.5, 2.25, 0.0};
    EXPECT_TRUE(
        m->table->AcquireMediaRoute(m, reinterpret_cast<const ZelNetworkInterfaces*>(&interfaces), &here));
    ZelVectorDestruct(&interfaces);
    /* a second ask while one runs changes nothing */
    EXPECT_TRUE(m->table->AcquireMediaRoute(m, NULL, NULL));
    SentIq start = Next("<start");
    EXPECT_EQ(occupant, start.to);
    EXPECT_NE(std::string::npos, start.text.find("<ip>192.0.2.7</ip><ip>2001:db8::5</ip>")) << start.text;
    EXPECT_NE(std::string::npos, start.text.find("<loc lat=\"48.5")) << start.text;
    Answer(start, "");
    /* a bool reads true only as "true"; a uint goes in as an integer; a number is what its leading
       text gives; an int or uint the 32-bit setter cannot hold is left out, with a warning, rather
       than wrapped */
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    const std::string answer = Push(
        Conf("<prop name='a' type='bool' value='True'/><prop name='b' type='bool' value='true'/>"
             "<prop name='c' type='int' value='-7'/><prop name='d' type='uint' value='42'/>"
             "<prop name='e' type='double' value='0.5'/><prop name='f' type='string' value='x y'/>"
             "<prop name='g' type='int' value='2147483648'/><prop name='h' type='uint' value='4294967296'/>"
             "<prop name='i' type='uint' value='-1'/><prop name='j' type='double' value='1e999'/>"
             "<prop name='k' type='int' value='12abc'/><prop name='l' type='int' value=''/>"
             "<prop name='m' type='uint' value='7 days'/><prop name='n' type='double' value='2.5x'/>"
             "<prop name='o' type='double' value=''/><prop name='p' type='int' value='-2147483649'/>"),
        occupant);
    EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
    EXPECT_TRUE(events.WaitFor("route " REFLECTOR_
                               " conf1 a=b:false b=b:true c=i:-7 d=i:42 e=d:0.500000 f=s:x y "
                               "j=d:inf k=i:12 l=i:0 m=i:7 n=d:2.500000 o=d:0.000000"))
        << ::testing::PrintToString(events.All());
    std::vector<std::string> skipped;
    for (const std::string& line : log.Messages())
        if (line.rfind("Conference property ", 0) == 0)
            skipped.push_back(line.substr(0, line.find(" of room")));
    EXPECT_EQ(skipped, (std::vector<std::string>{"Conference property g", "Conference property h",
                                                 "Conference property i", "Conference property p"}));
    EXPECT_EQ(ZEL_XMPP_SESSION_WAITSTART, SessionState_(m));
    /* a second conference once the route is known is ignored */
    Push(Conf(), occupant);
    const std::vector<std::string> all = events.All();
    EXPECT_EQ(1, std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("route", 0) == 0; }));
}

/* The start keeps the location as given; only its writer rounds it, to the six decimals of "%f". */
TEST_F(XmppMembershipMediaTest, RouteLocationIsKeptWholeAndWrittenWithSixDecimals)
{
    struct Case
    {
        const char* name;
        ZelLocation location;
        const char* loc; /* the written element, "" for none */
    };
    const Case cases[] = {
        {"more than six decimals, west",
         {48.12345678912, -73.98765432109, 25.0},
         "<loc lat=\"48.123457\" lon=\"-73.987654\"></loc>"},
        {"south, rounding down",
         {-33.8688197, 151.2092955, 0.0},
         "<loc lat=\"-33.868820\" lon=\"151.209295\"></loc>"},
        {"no number", {NAN, 2.25, 0.0}, ""},
    };
    ZelSignalingMembership* m = Entered();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(m->table->AcquireMediaRoute(m, NULL, &c.location));
        SentIq start = Next("<start");
        EXPECT_EQ(c.loc, Element_(start.text, "loc")) << start.text;
        {
            ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
            ZelMutexHold hold(&x->lock);
            const ZelSharedPtr* loc = ZelXmppMucMediaStartGetLoc(&x->mediaStart);
            ASSERT_EQ(c.loc[0] == '\0', loc == nullptr);
            if (loc != nullptr)
            {
                EXPECT_EQ(c.location.latitude, *ZelXmppMucMediaLocationGetLat(loc));
                EXPECT_EQ(c.location.longitude, *ZelXmppMucMediaLocationGetLon(loc));
            }
        }
        Answer(start, "");
        /* back to IDLE for the next row */
        EXPECT_TRUE(m->table->DisableMedia(m));
        EXPECT_TRUE(events.WaitFor("enable failed 0")) << Seen();
        Next("<stop");
        std::lock_guard<std::mutex> hold(events.m);
        events.lines.clear();
    }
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

/* The early route is due before the room hears of the entry: media turned off from RoomEntered
   stops it, and no start follows that stop. */
TEST_F(XmppMembershipMediaTest, MediaTurnedOffOnEnteringStopsTheDueRoute)
{
    static const ZelSignalingMembershipListenerTable table = []
    {
        ZelSignalingMembershipListenerTable t = MediaEventsTable();
        t.RoomEntered = [](ZelSignalingMembershipListener* l, ZelSignalingMembership* m, int32_t r)
        {
            Events::Of(l)->Add("entered " + std::to_string(r));
            m->table->DisableMedia(m);
        };
        return t;
    }();
    events.head.table = &table;
    ZelSignalingMembership* m = Reach(ZEL_XMPP_SESSION_WAITCONNECTED);
    occupant = EnterExisting(m, "");
    Reflect(occupant, "none");
    EXPECT_TRUE(events.WaitFor("enable failed 0")) << Seen();
    EXPECT_NE(std::string::npos, Next("<stop").to.find(MEDIA_ROOM_));
    /* answered only once the entry has been handled whole */
    Push(Conf(), occupant);
    EXPECT_EQ(std::string::npos, server->All().find("<start")) << server->All();
    EXPECT_EQ(ZEL_XMPP_SESSION_IDLE, SessionState_(m));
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

/* DisableMedia and Leave in every session state, and what ends the session afterwards: the
   reflector accepting the held join, or answering the leave or the terminate it held. */
TEST_F(XmppMembershipMediaTest, DisableAndLeaveByState)
{
    enum class Then
    {
        Nothing,
        Accept,  /* the reflector accepts the member's join */
        Release, /* the reflector answers what it held */
    };
    struct Case
    {
        int32_t state;
        bool leave;
        int32_t after;
        const char* event; /* or none */
        bool stop;         /* a media stop goes to the room */
        Then then;
        const char* last; /* once that has happened; or none */
    };
    const Case cases[] = {
        {ZEL_XMPP_SESSION_IDLE, false, ZEL_XMPP_SESSION_IDLE, nullptr, false, Then::Nothing, nullptr},
        {ZEL_XMPP_SESSION_GETTINGCONF, false, ZEL_XMPP_SESSION_IDLE, "enable failed 0", true, Then::Nothing, nullptr},
        {ZEL_XMPP_SESSION_WAITSTART, false, ZEL_XMPP_SESSION_IDLE, "enable failed 0", true, Then::Nothing, nullptr},
        {ZEL_XMPP_SESSION_INITIATING, false, ZEL_XMPP_SESSION_INITIATING, nullptr, false, Then::Nothing, nullptr},
        {ZEL_XMPP_SESSION_GETTINGCONF, true, ZEL_XMPP_SESSION_IDLE, nullptr, false, Then::Nothing, nullptr},
        {ZEL_XMPP_SESSION_WAITSTART, true, ZEL_XMPP_SESSION_IDLE, nullptr, false, Then::Nothing, nullptr},
        /* an offered session cannot take a terminate back: the session ends at once */
        {ZEL_XMPP_SESSION_INITIATING, true, ZEL_XMPP_SESSION_IDLE, "enable failed 0", false, Then::Nothing, nullptr},
        /* the flag alone is cleared: the accepted join is left and the session ended */
        {ZEL_XMPP_SESSION_JOINING, false, ZEL_XMPP_SESSION_JOINING, nullptr, false, Then::Accept, "enable failed 0"},
        {ZEL_XMPP_SESSION_JOINING, true, ZEL_XMPP_SESSION_IDLE, "enable failed 0", false, Then::Nothing, nullptr},
        {ZEL_XMPP_SESSION_CONNECTED, false, ZEL_XMPP_SESSION_IDLE, "disabled 0", false, Then::Nothing, nullptr},
        {ZEL_XMPP_SESSION_CONNECTED, true, ZEL_XMPP_SESSION_IDLE, "disabled 0", false, Then::Nothing, nullptr},
        {ZEL_XMPP_SESSION_LEAVING, false, ZEL_XMPP_SESSION_LEAVING, nullptr, false, Then::Release, "disabled 0"},
        {ZEL_XMPP_SESSION_LEAVING, true, ZEL_XMPP_SESSION_LEAVING, nullptr, false, Then::Release, "disabled 0"},
        {ZEL_XMPP_SESSION_TERMINATING, false, ZEL_XMPP_SESSION_TERMINATING, nullptr, false, Then::Release, "disabled 0"},
        {ZEL_XMPP_SESSION_TERMINATING, true, ZEL_XMPP_SESSION_TERMINATING, nullptr, false, Then::Release, "disabled 0"},
        /* last: its room stays undiscovered */
        {ZEL_XMPP_SESSION_WAITCONNECTED, false, ZEL_XMPP_SESSION_IDLE, "enable failed 0", false, Then::Nothing, nullptr},
    };
    auto outcomes = [&] {
        const std::vector<std::string> all = events.All();
        return std::count_if(all.begin(), all.end(),
                             [](const std::string& l) { return l.find("enable") == 0 || l.find("disabled") == 0; });
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(ZelXmppMembershipSessionStateName(c.state)) + (c.leave ? " leave" : " disable"));
        ZelSignalingMembership* m = Reach(c.state);
        {
            std::lock_guard<std::mutex> hold(events.m);
            events.lines.erase(std::remove(events.lines.begin(), events.lines.end(), "enabled"), events.lines.end());
        }
        if (c.leave)
            m->table->Leave(m);
        else
            EXPECT_TRUE(m->table->DisableMedia(m));
        if (c.event != nullptr)
            EXPECT_TRUE(events.WaitFor(c.event)) << Seen();
        EXPECT_TRUE(e2e::PollUntil([&] { return SessionState_(m) == c.after; })) << SessionState_(m);
        if (c.stop)
            EXPECT_NE(std::string::npos, Next("<stop").to.find(MEDIA_ROOM_));
        EXPECT_EQ(c.event != nullptr ? 1 : 0, outcomes()) << Seen();
        if (c.then == Then::Accept)
            EXPECT_TRUE(Joined()->ops->accept(Joined()));
        if (c.then == Then::Release)
            reflector->Release();
        if (c.last != nullptr)
        {
            EXPECT_TRUE(events.WaitFor(c.last)) << Seen();
            EXPECT_TRUE(e2e::PollUntil([&] { return SessionState_(m) == ZEL_XMPP_SESSION_IDLE; }));
            EXPECT_EQ(1, outcomes()) << Seen();
        }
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

/* What the join and the reflector's side of the conference give once the session is accepted. */
TEST_F(XmppMembershipMediaTest, JoinAcceptedEnablesMediaThenTheSettingsThatDiffer)
{
    struct Case
    {
        const char* name;
        uint32_t audio;
        int32_t selfView;
        bool dynamic;
        int32_t option;
        std::vector<std::string> sent; /* after the join, before the test's own */
    };
    const Case cases[] = {
        {"as the conference has them", 0, 2, true, 2, {}},
        {"all changed", 3, 1, false, 1, {"speakers 3", "selfView 1", "dynamicView 0"}},
        {"the audio sources alone", 4, 2, true, 0, {"speakers 4"}},
    };
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    auto generics = [&] {
        const std::vector<std::string> all = log.Messages();
        return std::count(all.begin(), all.end(), std::string("ZelXmppMembershipGenericDataReceived"));
    };
    size_t row = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelSignalingMembership* m = Reach(ZEL_XMPP_SESSION_JOINING, [&](ZelSignalingMembership* idle) {
            /* stored while there is no conference */
            EXPECT_TRUE(idle->table->SetMaxAudioSources(idle, c.audio));
            EXPECT_TRUE(idle->table->SetSelfViewPolicy(idle, c.selfView));
            EXPECT_TRUE(idle->table->SetDynamicViewPolicy(idle, c.dynamic ? ZEL_TRUE : ZEL_FALSE));
            EXPECT_TRUE(idle->table->SetMemberOption(idle, c.option));
            EXPECT_FALSE(idle->table->SetSourceOff(idle, NULL));
        });
        ZelCmcpServerMemberInterface* member = reflector->Member(row++);
        ASSERT_NE(nullptr, member);
        /* the member option went with the join */
        EXPECT_EQ((uint32_t)c.option, member->ops->getGhostMode(member));
        const size_t before = reflector->listener.All().size();
        EXPECT_TRUE(member->ops->accept(member));
        EXPECT_TRUE(events.WaitFor("enabled")) << Seen();
        EXPECT_EQ(ZEL_XMPP_SESSION_CONNECTED, SessionState_(m));
        /* the member's events reach the membership one after the other: once this one is heard, the
           settings that follow the join have gone out; a setting of ours then goes after them */
        const auto generic = generics();
        ASSERT_TRUE(member->ops->sendGenericData(member, "reflector", "alice", "test", "sync"));
        ASSERT_TRUE(e2e::PollUntil([&] { return generics() > generic; }));
        EXPECT_TRUE(m->table->SetMaxAudioSources(m, 9));
        ASSERT_TRUE(e2e::PollUntil([&] {
            const std::vector<std::string> all = reflector->listener.All();
            return std::find(all.begin() + before, all.end(), "speakers 9") != all.end();
        }));
        std::vector<std::string> sent;
        const std::vector<std::string> all = reflector->listener.All();
        for (auto l = all.begin() + before; l != all.end() && *l != "speakers 9"; ++l)
            if (l->rfind("speakers", 0) == 0 || l->rfind("selfView", 0) == 0 || l->rfind("dynamicView", 0) == 0)
                sent.push_back(*l);
        EXPECT_EQ(c.sent, sent);
        EXPECT_TRUE(m->table->DisableMedia(m));
        EXPECT_TRUE(events.WaitFor("disabled 0")) << Seen();
        EXPECT_TRUE(e2e::PollUntil([&] {
            const std::vector<std::string> calls = reflector->listener.All();
            return std::find(calls.begin() + before, calls.end(), "terminated 3") != calls.end();
        })) << "the peer left: " << ::testing::PrintToString(reflector->listener.All());
        EXPECT_EQ(ZEL_XMPP_SESSION_IDLE, SessionState_(m));
        Exit(m);
    }
}

/* A refused join ends the Jingle session and then fails the media: 3 for a full conference and
   for the reflector's other errors, 2 for any other refusal. */
TEST_F(XmppMembershipMediaTest, RefusedJoinsByTheirMapping)
{
    struct Case
    {
        const char* name;
        int32_t authorize; /* what the reflector's handler answers */
        uint32_t code;     /* the code the join is answered with instead, when not 0 */
        bool reject;       /* authorized, then rejected */
        const char* event;
    };
    const Case cases[] = {
        {"conference full (560)", 1, 560, false, "enable failed 3"},
        {"server error (502)", 1, 0, false, "enable failed 3"},
        {"internal error (500)", 9, 0, false, "enable failed 3"},
        {"forbidden (403)", 5, 0, false, "enable failed 2"},
        {"unknown conference (460)", 4, 0, false, "enable failed 2"},
        {"already in the conference (461)", 6, 0, false, "enable failed 2"},
        {"rejected after the join", 0, 0, true, "enable failed 2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reflector->handler.result = c.authorize;
        reflector->joinCode = c.code;
        ZelSignalingMembership* m = Reach(ZEL_XMPP_SESSION_INITIATING);
        const size_t members = Members();
        const int answered = reflector->answered;
        AcceptSession(initiate);
        ASSERT_NE(nullptr, reflector->Member(members));
        ASSERT_TRUE(e2e::PollUntil([&] { return reflector->answered > answered; }));
        if (c.reject)
            EXPECT_TRUE(Joined()->ops->reject(Joined()));
        EXPECT_TRUE(events.WaitFor(c.event)) << Seen();
        EXPECT_TRUE(e2e::PollUntil([&] { return SessionState_(m) == ZEL_XMPP_SESSION_IDLE; }));
        EXPECT_FALSE(events.Has("enabled"));
        Exit(m);
    }
    reflector->handler.result = 0;
}

/* A join that cannot even be sent (the stream is logging out as the session is accepted) fails the
   media as a refused one does, instead of leaving the session joining. */
TEST_F(XmppMembershipMediaTest, JoinThatCannotBeSentFailsTheMedia)
{
    ZEL_TEST_NEEDS_HOOKS();
    ZelSignalingMembership* m = Reach(ZEL_XMPP_SESSION_INITIATING);
    ZelSignalingConnection* connection = User()->table->GetConnection(User());
    {
        ZelTestHookScope hook("SessionAccepted_",
                              [&] { EXPECT_EQ(0, connection->table->Logout(connection)); });
        AcceptSession(initiate);
        EXPECT_TRUE(events.WaitFor("enable failed 2")) << Seen();
        EXPECT_TRUE(hook.Reached());
    }
    EXPECT_TRUE(e2e::PollUntil([&] { return SessionState_(m) == ZEL_XMPP_SESSION_IDLE; }))
        << SessionState_(m);
    EXPECT_FALSE(events.Has("enabled"));
    m->table->Leave(m);
}

/* The reflector ending the conference: MediaDisabled with the member's reason mapped. */
TEST_F(XmppMembershipMediaTest, EndedConferenceGivesTheMappedReason)
{
    struct Case
    {
        const char* name;
        int32_t serverReason; /* the reflector's leave, or -1 for the member's reason given directly */
        int32_t memberReason;
        const char* event;
    };
    const Case cases[] = {
        {"901", 0, 0, "disabled 4"},
        {"902", 1, 0, "disabled 5"},
        {"903 (other)", 2, 0, "disabled 2"},
        {"904", 3, 0, "disabled 3"},
        /* reasons the conference-control road does not give */
        {"member reason 0", -1, 0, "disabled 1"},
        {"member reason 6", -1, 6, "disabled 6"},
        {"member reason 7", -1, 7, "disabled 7"},
        {"member reason 9", -1, 9, "disabled 6"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelSignalingMembership* m = Reach(ZEL_XMPP_SESSION_CONNECTED);
        ZelCmcpMember* member = nullptr;
        if (c.serverReason >= 0)
            EXPECT_TRUE(Joined()->ops->leave(Joined(), (uint32_t)c.serverReason));
        else
        {
            ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
            ZelMutexLock(&x->lock);
            member = x->member;
            ZelRefCountedAcquire(member->refCount);
            ZelMutexUnlock(&x->lock);
            x->memberListener.base.ops->removed(&x->memberListener.base, member, c.memberReason);
        }
        EXPECT_TRUE(events.WaitFor(c.event)) << Seen();
        EXPECT_TRUE(e2e::PollUntil([&] { return SessionState_(m) == ZEL_XMPP_SESSION_IDLE; }));
        if (member != nullptr)
        {
            /* an ended member has gone from its conference by itself; this one is still in it */
            member->ops->terminate(member);
            ZelRefCountedRelease(member->refCount);
        }
        Exit(m);
    }
}

/* A later session of the same membership that the peer terminates reports no reason of its own,
   not the one an earlier session ended with. */
TEST_F(XmppMembershipMediaTest, ALaterSessionDoesNotReportTheReasonAnEarlierOneLeft)
{
    struct Case
    {
        const char* name;
        int32_t first;             /* the state the first session is taken to */
        std::function<void()> end; /* how it ends */
        const char* ended;         /* what that gives */
        int32_t second;            /* the state the peer terminates the second in */
        const char* terminated;    /* what that must give */
    };
    const Case cases[] = {
        {"ended conference, then terminated while connected", ZEL_XMPP_SESSION_CONNECTED,
         [this] { EXPECT_TRUE(Joined()->ops->leave(Joined(), 3)); }, "disabled 3", ZEL_XMPP_SESSION_CONNECTED,
         "disabled 0"},
        {"refused join, then terminated while initiating", ZEL_XMPP_SESSION_INITIATING,
         [this]
         {
             const size_t members = Members();
             AcceptSession(initiate);
             EXPECT_NE(nullptr, reflector->Member(members));
         },
         "enable failed 3", ZEL_XMPP_SESSION_INITIATING, "enable failed 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.first == ZEL_XMPP_SESSION_INITIATING)
        {
            reflector->handler.result = 1;
            reflector->joinCode = 560;
        }
        ZelSignalingMembership* m = Reach(c.first);
        c.end();
        EXPECT_TRUE(events.WaitFor(c.ended)) << Seen();
        EXPECT_TRUE(e2e::PollUntil([&] { return SessionState_(m) == ZEL_XMPP_SESSION_IDLE; }));
        reflector->handler.result = 0;
        {
            std::lock_guard<std::mutex> hold(events.m);
            events.lines.clear();
        }
        Again(m, c.second);
        server->Send("<iq type='set' id='end" + std::to_string(++asked) +
                     "' from='" REFLECTOR_ "' to='" ME_ "'><jingle xmlns='" JINGLE_NS_
                     "' action='session-terminate' sid='" +
                     Attribute_(initiate.text, "sid") + "'><reason><success/></reason></jingle></iq>");
        EXPECT_TRUE(e2e::PollUntil(
            [&]
            {
                const std::vector<std::string> all = events.All();
                return std::any_of(all.begin(), all.end(),
                                   [](const std::string& l) {
                                       return l.rfind("disabled", 0) == 0 || l.rfind("enable failed", 0) == 0;
                                   });
            }))
            << Seen();
        EXPECT_TRUE(events.Has(c.terminated)) << Seen();
        EXPECT_FALSE(events.Has(c.ended)) << Seen();
        EXPECT_TRUE(e2e::PollUntil([&] { return SessionState_(m) == ZEL_XMPP_SESSION_IDLE; }));
        Exit(m);
    }
}

/* Each way a commands request of ours can end reaches the conference layer as the peer table says. */
TEST_F(XmppMembershipMediaTest, SentCommandsOutcomes)
{
    struct Outcome
    {
        std::mutex m;
        std::condition_variable done;
        std::vector<std::string> lines;
        static void Completion(ZelCmcpPeerTransport*, const ZelSharedPtr* replies, void*, ZelBool failed, void* user)
        {
            Outcome* self = static_cast<Outcome*>(user);
            std::lock_guard<std::mutex> hold(self->m);
            self->lines.push_back(std::string(replies != nullptr ? "replies" : "none") + (failed ? " failed" : ""));
            self->done.notify_all();
        }
    };
    const std::string document = "<commands xmlns='" ZEL_CMCP_NAMESPACE "' version='5'><from>" ME_
                                 "</from><command><dialogId xmlns='https://quilo.example/ns/ZelProtocol.xsd'><local>1"
                                 "</local></dialogId><conferenceUpdate/></command></commands>";
    ZelSharedPtr* commands = ZelCmcpCommandsParse(document.data(), document.size(), 0, A_());
    ASSERT_NE(nullptr, commands);
    Str other("other.localhost");
    ZelXmppCmcpPeer* peer = ZelXmppCmcpPeerConstruct(&service->connection, &other.s);
    ASSERT_NE(nullptr, peer);
    const std::string replies =
        "<replies xmlns='" ZEL_CMCP_NAMESPACE "' version='5'><from>other.localhost</from></replies>";
    struct Case
    {
        const char* name;
        std::string answer; /* the iq's type and content; empty: no answer (time-out) */
        const char* outcome;
    };
    const Case cases[] = {
        {"error", "type='error'><error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                  "</error>", "none failed"},
        {"result with replies", "type='result'>" + replies, "replies"},
        {"result without replies", "type='result'>", "none"},
        {"time-out", "", "none failed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        void* sent = peer->iface.ops->sendCommands(&peer->iface, commands, Outcome::Completion, &outcome);
        ASSERT_NE(nullptr, sent);
        SentIq iq = Next("<commands");
        EXPECT_EQ("other.localhost", iq.to);
        const std::string answer = "<iq id='" + iq.id + "' from='other.localhost' to='" ME_ "' ";
        if (!c.answer.empty())
            server->Send(answer + c.answer + "</iq>");
        else
        {
            /* what the request's time-out does, by hand: it ends without an answer */
            struct Kept
            {
                ZelXmppCmcpPeer* peer;
                ZelCmcpPeerTransportCompletion callback;
                void* userData;
            };
            Kept* kept = static_cast<Kept*>(ZelAllocatorAllocate(peer->allocator, sizeof(Kept)));
            *kept = {peer, Outcome::Completion, &outcome};
            ZelRefCountedAcquire(&peer->refs);
            ZelRefCountedAcquire(peer->connection->owner);
            ZelXmppCmcpPeerOnResponse_(NULL, NULL, kept);
        }
        std::unique_lock<std::mutex> hold(outcome.m);
        ASSERT_TRUE(outcome.done.wait_for(hold, std::chrono::seconds(60), [&] { return !outcome.lines.empty(); }));
        EXPECT_EQ(c.outcome, outcome.lines[0]);
        if (c.answer.empty())
        {
            /* the real request is still out: its own answer ends it before outcome goes */
            hold.unlock();
            server->Send(answer + "type='result'/>");
            hold.lock();
            ASSERT_TRUE(outcome.done.wait_for(hold, std::chrono::seconds(60), [&] { return outcome.lines.size() == 2; }));
        }
    }
    ZelRefCountedRelease(&peer->refs);
    ZelCmcpCommandsFree(commands);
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

/* A forwarded call looks at the session state too: it says so, before it is refused outside the
   conference. */
TEST_F(XmppMembershipMediaTest, ForwardedCallsLogTheStateTheySee)
{
    ZelSignalingMembership* m = Reach(ZEL_XMPP_SESSION_WAITSTART);
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    auto checks = [&]
    {
        const std::vector<std::string> messages = log.Messages(), functions = log.Functions();
        size_t n = 0;
        for (size_t i = 0; i < messages.size() && i < functions.size(); ++i)
            n += functions[i] == "Check" && messages[i] == "Session state = WAITSTART";
        return n;
    };
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"SetSourceOff", [&] { EXPECT_FALSE(m->table->SetSourceOff(m, NULL)); }},
        {"SetMaxAudioSources", [&] { EXPECT_TRUE(m->table->SetMaxAudioSources(m, 2)); }},
        {"GetRemoteSessionProperties", [&] { EXPECT_TRUE(m->table->GetRemoteSessionProperties(m, NULL)); }},
        {"UpdateLocalCapabilities", [&] { m->table->UpdateLocalCapabilities(m, NULL); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        const size_t before = checks();
        call.second();
        EXPECT_EQ(before + 1, checks());
    }
    EXPECT_EQ(ZEL_XMPP_SESSION_WAITSTART, SessionState_(m));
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
