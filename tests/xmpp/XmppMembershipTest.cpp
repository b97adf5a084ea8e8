/* Room memberships on a stream to a scripted server: creating and configuring a room, entering and
 * leaving, the occupants, failures of entering, invitations in either order with the room's
 * discovery, the bound on memberships nobody asked for, and the keep-alive ping. */

#include "tests/support/E2eSupport.h"
#include "tests/support/TlsClientStack.h"
#include "tests/support/XmppConnectionEvents.h"
#include "tests/support/XmppScriptedServer.h"

#include "model/room/ZelParticipant.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelSocketTimerLoop.h"
#include "xmpp/ZelXmppMembership.h"
#include "xmpp/ZelXmppService.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

#define HEADER_ "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='localhost' version='1.0'>"
#define SASL_NS_ "urn:ietf:params:xml:ns:xmpp-sasl"
#define INFO_NS_ "http://jabber.org/protocol/disco#info"
#define ITEMS_NS_ "http://jabber.org/protocol/disco#items"
#define MUC_USER_NS_ "http://jabber.org/protocol/muc#user"
#define ME_ "alice@localhost/r1"
#define MUC_ "conference.localhost"

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

std::string S_(const ZelString* s)
{
    return s != NULL ? std::string(ZelStringCStr(s), ZelStringLength(s)) : "";
}

/* Read under the membership's lock: its threads write them. */
int32_t RoomState_(ZelXmppMembership* x)
{
    ZelMutexLock(&x->lock);
    const int32_t state = x->roomState;
    ZelMutexUnlock(&x->lock);
    return state;
}

bool PingAnswered_(ZelXmppMembership* x)
{
    ZelMutexLock(&x->lock);
    const bool answered = x->pingAnswered != 0;
    ZelMutexUnlock(&x->lock);
    return answered;
}

/* What the membership told its listener, one line per call. */
struct Events
{
    ZelSignalingMembershipListener head;
    std::mutex m;
    std::vector<std::string> lines;
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m);
        lines.push_back(line);
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines;
    }
    bool Has(const std::string& line)
    {
        std::vector<std::string> all = All();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool WaitFor(const std::string& line)
    {
        return e2e::PollUntil([&] { return Has(line); });
    }
    static Events* Of(ZelSignalingMembershipListener* l) { return reinterpret_cast<Events*>(l); }
    static std::string Ids(const ZelSignalingParticipants_* list)
    {
        std::string text;
        for (const ZelMembershipParticipant* p = list != NULL ? list->begin : NULL; list != NULL && p != list->end; ++p)
            text += (text.empty() ? "" : ",") + std::string(p->isLocal ? "me" : S_(&p->id)) +
                    (p->hasUserId ? "=" + S_(&p->userId) : "");
        return text;
    }
};

const ZelSignalingMembershipListenerTable kEventsTable_ = {
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t r) {
        Events::Of(l)->Add("created " + std::to_string(r));
    },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t r) {
        Events::Of(l)->Add("entered " + std::to_string(r));
    },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t r) {
        Events::Of(l)->Add("exited " + std::to_string(r));
    },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t r) {
        Events::Of(l)->Add("removed " + std::to_string(r));
    },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelSignalingParticipants_* added,
       const ZelSignalingParticipants_* updated, const ZelSignalingParticipants_* removed) {
        Events::Of(l)->Add("participants +" + Events::Ids(added) + " ~" + Events::Ids(updated) + " -" +
                           Events::Ids(removed));
    },
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelMembershipParticipant* p,
       const ZelContactPresence* presence) {
        Events::Of(l)->Add("presence " + S_(&p->id) + " " + std::to_string(presence->state) + " " +
                           S_(&presence->status));
    },
    NULL, NULL, NULL, NULL, NULL,
    [](ZelSignalingMembershipListener* l, ZelSignalingMembership*) { Events::Of(l)->Add("alive"); },
};

/* The invitation listener of the service. */
struct Invitations
{
    ZelSignalingInvitationListener head;
    std::mutex m;
    std::vector<std::string> lines;
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines.size();
    }
};

const ZelSignalingInvitationListenerTable kInvitationsTable_ = {
    [](ZelSignalingInvitationListener* l, ZelSignalingMembership* membership, const ZelRoomProperties* room,
       const ZelContact* inviter, const char* text) {
        Invitations* self = reinterpret_cast<Invitations*>(l);
        std::lock_guard<std::mutex> hold(self->m);
        self->lines.push_back(S_(membership->table->GetId(membership)) + " " + S_(&room->name) + " " +
                              S_(&inviter->id) + " " + (text != NULL ? text : "-"));
    }};

struct SentIq
{
    std::string id, to, text;
};

class XmppMembershipTest : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    bool signaling = false;
    ZelXmppService* service = nullptr;
    std::unique_ptr<e2e::ScriptedServer> server;
    e2e::XmppConnectionEvents connectionEvents;
    Events events;
    Invitations invitations;
    std::vector<ZelSignalingMembership*> held;

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(signaling = ZelSignalingInitialize());
        const char* failed = Build(A_());
        ASSERT_EQ(failed, nullptr) << failed;
        events.head.table = &kEventsTable_;
        invitations.head.table = &kInvitationsTable_;
        ASSERT_NO_FATAL_FAILURE(SignIn());
    }

    void TearDown() override
    {
        for (ZelSignalingMembership* m : held)
        {
            m->table->Stop(m);
            ZelXmppMembershipRelease(ZelXmppMembershipFromInterface(m));
        }
        if (service != nullptr)
        {
            ZelXmppServiceStop(service);
            EXPECT_TRUE(e2e::PollUntil([&] { return service->refs.count.load() == 1; }));
            ZelRefCountedRelease(&service->refs);
        }
        server.reset();
        Destroy();
        if (signaling)
            ZelSignalingUninitialize();
    }

    ZelSignalingUser* User() { return ZelXmppServiceGetUserInterface(service); }

    void SignIn()
    {
        server.reset(new e2e::ScriptedServer());
        ASSERT_TRUE(server->Start());
        ZelUri uri;
        ASSERT_NE(nullptr, ZelUriConstructCStr(&uri, "xmpp://localhost", A_()));
        ZelLoginCredentials credentials;
        ASSERT_NE(nullptr, ZelLoginCredentialsConstruct(&credentials, "alice@localhost", "secret1", 1, "app", A_()));
        ZelTransportAddress address;
        const std::string text = "127.0.0.1:" + std::to_string(server->port);
        ASSERT_NE(nullptr, ZelTransportAddressConstructFromString(&address, &tls.base, text.c_str(), text.size()));
        service = ZelXmppServiceCreate(&uri, &address, &credentials, NULL, "QuiloUser", ZEL_XMPP_ROLE_CLIENT,
                                       ZelSocketTimerLoopGetTimerManager(&loop), A_());
        ZelTransportAddressDestruct(&address);
        ZelLoginCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ASSERT_NE(nullptr, service);
        ZelXmppSignalingConnectionAllowUnencryptedAuth(&service->connection, ZEL_TRUE);
        User()->table->SetInvitationListener(User(), &invitations.head);
        ASSERT_TRUE(User()->table->Start(User()));
        ZelSignalingConnection* connection = User()->table->GetConnection(User());
        connection->table->SetListener(connection, connectionEvents.Listener());
        ASSERT_EQ(0, connection->table->Login(connection));
        ASSERT_TRUE(server->Accept());
        ASSERT_NE("", server->Expect("version=\"1.0\">"));
        server->Send(HEADER_ "<stream:features><mechanisms xmlns='" SASL_NS_
                             "'><mechanism>PLAIN</mechanism></mechanisms></stream:features>");
        ASSERT_NE("", server->Expect("</auth>"));
        server->Send("<success xmlns='" SASL_NS_ "'/>");
        ASSERT_NE("", server->Expect("version=\"1.0\">"));
        server->Send(HEADER_ "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
        SentIq bind = Next("xmpp-bind");
        server->Send("<iq type='result' id='" + bind.id +
                     "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" ME_ "</jid></bind></iq>");
        /* the server lists one multi-user chat service that names rooms itself */
        SentIq info = Next(INFO_NS_);
        Answer(info, "<query xmlns='" INFO_NS_ "'><identity category='server' type='im'/><feature var='" ITEMS_NS_
                     "'/></query>");
        SentIq items = Next(ITEMS_NS_);
        Answer(items, "<query xmlns='" ITEMS_NS_ "'><item jid='" MUC_ "'/></query>");
        SentIq muc = Next(INFO_NS_);
        ASSERT_EQ(MUC_, muc.to);
        Answer(muc, "<query xmlns='" INFO_NS_ "'><identity category='conference' type='text'/><feature var="
                    "'http://jabber.org/protocol/muc'/><feature var='http://jabber.org/protocol/muc#unique'/></query>");
        Str mucService(MUC_);
        ASSERT_TRUE(e2e::PollUntil([&] { return ZelXmppServiceHasFeature(service, &mucService.s, 1) != 0; }));
    }

    struct Str
    {
        ZelString s;
        explicit Str(const std::string& text) { ZelStringConstructCStrLen(&s, text.data(), (uint32_t)text.size(), A_()); }
        ~Str() { ZelStringDestruct(&s); }
    };

    /* The next stanza of ours holding the needle, whole: iq, presence or message. */
    SentIq Next(const std::string& needle)
    {
        for (;;)
        {
            std::string text = server->Expect(needle);
            SentIq sent;
            size_t at = std::string::npos;
            for (const char* open : {"<iq", "<presence", "<message"})
            {
                const size_t found = text.rfind(open);
                if (found != std::string::npos && (at == std::string::npos || found > at))
                    at = found;
            }
            if (text.empty() || at == std::string::npos)
                return sent;
            const std::string name = text.compare(at, 3, "<iq") == 0 ? "iq" : text.compare(at, 9, "<presence") == 0 ? "presence" : "message";
            sent.text = text.substr(at) + server->Expect("</" + name + ">");
            const std::string head = sent.text.substr(0, sent.text.find('>'));
            if (name == "iq" && (head.find("type=\"result\"") != std::string::npos || head.find("type=\"error\"") != std::string::npos))
                continue;
            std::smatch m;
            if (std::regex_search(head, m, std::regex(" id=\"([^\"]*)\"")))
                sent.id = m[1].str();
            if (std::regex_search(head, m, std::regex(" to=\"([^\"]*)\"")))
                sent.to = m[1].str();
            return sent;
        }
    }

    void Answer(const SentIq& iq, const std::string& inner, const std::string& type = "result")
    {
        server->Send("<iq type='" + type + "' id='" + iq.id + "' from='" + iq.to + "' to='" ME_ "'>" + inner + "</iq>");
    }

    ZelSignalingMembership* Hold(ZelSignalingMembership* m)
    {
        if (m != nullptr)
            held.push_back(m);
        return m;
    }

    /* Our own presence in the room as the room reflects it. */
    void Reflect(const std::string& occupant, const std::string& affiliation, const std::string& type = "")
    {
        server->Send("<presence from='" + occupant + "' to='" ME_ "'" + (type.empty() ? "" : " type='" + type + "'") +
                     "><x xmlns='" MUC_USER_NS_ "'><item affiliation='" + affiliation +
                     "' role='moderator'/><status code='110'/></x></presence>");
    }

    void Occupant(const std::string& room, const std::string& nick, const std::string& extra = "",
                  const std::string& type = "")
    {
        server->Send("<presence from='" + room + "/" + nick + "' to='" ME_ "'" +
                     (type.empty() ? "" : " type='" + type + "'") + ">" + extra + "<x xmlns='" MUC_USER_NS_
                     "'><item affiliation='none' role='participant' jid='" + nick + "@localhost/x'/></x></presence>");
    }

    /* An existing room, discovered with this disco#info answer, entered: the occupant JID. */
    std::string EnterExisting(ZelSignalingMembership* m, const std::string& discoInner)
    {
        SentIq disco = Next(INFO_NS_);
        EXPECT_EQ("lobby@" MUC_, disco.to);
        Answer(disco, "<query xmlns='" INFO_NS_ "'>" + discoInner + "<feature var='http://jabber.org/protocol/muc'/></query>");
        EXPECT_TRUE(e2e::PollUntil([&] { return RoomState_(ZelXmppMembershipFromInterface(m)) == ZEL_XMPP_ROOM_DISCOVERED; }));
        EXPECT_TRUE(m->table->Enter(m, &events.head));
        SentIq join = Next("http://jabber.org/protocol/muc\"");
        return join.to;
    }

    ZelSignalingMembership* Existing()
    {
        return Hold(User()->table->CreateMembership(User(), "lobby@" MUC_));
    }
};

const char kConfigForm_[] =
    "<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='form'>"
    "<field var='FORM_TYPE' type='hidden'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
    "<field var='muc#roomconfig_roomname' type='text-single'><value/></field>"
    "<field var='muc#roomconfig_persistentroom' type='boolean'><value>0</value></field>"
    "<field var='muc#roomconfig_allowpm' type='list-single'><value>anyone</value>"
    "<option><value>anyone</value></option><option><value>none</value></option></field></x></query>";

/* A named room: joined, owned, its form filled with what the room offered, then entered; an
   occupant comes, changes show and leaves; we leave. */
TEST_F(XmppMembershipTest, NamedRoomIsCreatedConfiguredEnteredAndLeft)
{
    ZelRoomProperties properties;
    ZelRoomPropertiesConstruct(&properties, A_());
    Str name("Planning");
    ZelRoomPropertiesSetName(&properties, &name.s);
    ZelRoomPropertiesSetAllowPrivateMessages(&properties, 1);
    ZelRoomPropertiesSetModerated(&properties, 1);
    ZelSignalingMembership* m = Hold(User()->table->CreateRoomMembership(User(), "Plan", &properties, MUC_));
    ZelRoomPropertiesDestruct(&properties);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ("plan@" MUC_, S_(m->table->GetId(m)));
    ASSERT_TRUE(m->table->Attach(m, &events.head));
    ASSERT_TRUE(m->table->Enter(m, &events.head));
    EXPECT_FALSE(m->table->Enter(m, &events.head)) << "a second enter while the first is pending";

    SentIq join = Next("http://jabber.org/protocol/muc\"");
    ASSERT_EQ(0u, join.to.find("plan@" MUC_ "/"));
    /* an occupant already there fills the table before we are in */
    Occupant("plan@" MUC_, "bob");
    Reflect(join.to, "owner");
    SentIq get = Next("muc#owner");
    EXPECT_EQ("plan@" MUC_, get.to);
    EXPECT_NE(std::string::npos, get.text.find("type=\"get\""));
    Answer(get, kConfigForm_);
    SentIq submit = Next("muc#owner");
    EXPECT_NE(std::string::npos, submit.text.find("type=\"set\""));
    EXPECT_NE(std::string::npos, submit.text.find("type=\"submit\""));
    EXPECT_NE(std::string::npos, submit.text.find("<value>Planning</value>"));
    EXPECT_EQ(std::string::npos, submit.text.find("allowpm")) << "offered as a list, refused as a flag";
    EXPECT_EQ(std::string::npos, submit.text.find("moderatedroom")) << "not offered";
    Answer(submit, "");
    ASSERT_TRUE(events.WaitFor("participants +me=alice@localhost,bob=bob@localhost ~ -"));
    EXPECT_EQ((std::vector<std::string>{"created 0", "entered 0", "participants +me=alice@localhost,bob=bob@localhost ~ -"}),
              events.All());

    Occupant("plan@" MUC_, "carol");
    ASSERT_TRUE(events.WaitFor("participants +carol=carol@localhost ~ -"));
    Occupant("plan@" MUC_, "carol", "<show>away</show><status>lunch</status>");
    ASSERT_TRUE(events.WaitFor("presence carol 3 lunch"));
    Occupant("plan@" MUC_, "carol", "", "unavailable");
    ASSERT_TRUE(events.WaitFor("participants + ~ -carol=carol@localhost"));

    ASSERT_TRUE(m->table->Leave(m));
    SentIq leave = Next("unavailable");
    EXPECT_EQ(join.to, leave.to);
    EXPECT_FALSE(events.Has("exited 1")) << "only when the room confirms";
    Reflect(join.to, "owner", "unavailable");
    ASSERT_TRUE(events.WaitFor("exited 1"));
    const std::vector<std::string> all = events.All();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ("participants + ~ -me=alice@localhost", all[all.size() - 2]);
    Str id("plan@" MUC_);
    EXPECT_EQ(nullptr, ZelXmppServiceFindMembership(service, &id.s)) << "out of the registry once exited";
}

/* Without an enter the creator only makes the room; a nameless room takes the name the service gives. */
TEST_F(XmppMembershipTest, NamelessRoomTakesTheUniqueNameAndTheCreatorLeaves)
{
    ZelSignalingMembership* m = Hold(User()->table->CreateRoomMembership(User(), NULL, NULL, MUC_));
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(m->table->Attach(m, &events.head));
    EXPECT_EQ(nullptr, m->table->GetId(m));
    SentIq unique = Next("muc#unique");
    EXPECT_EQ(MUC_, unique.to);
    Answer(unique, "<unique xmlns='http://jabber.org/protocol/muc#unique'>6d9423a55f499b29ad20bf7b2bdea4f4b885ead1</unique>");
    SentIq join = Next("http://jabber.org/protocol/muc\"");
    EXPECT_EQ(0u, join.to.find("6d9423a55f499b29ad20bf7b2bdea4f4b885ead1@" MUC_ "/"));
    Reflect(join.to, "owner");
    Answer(Next("muc#owner"), kConfigForm_);
    Answer(Next("muc#owner"), "");
    ASSERT_TRUE(events.WaitFor("created 0"));
    SentIq leave = Next("unavailable");
    EXPECT_EQ(join.to, leave.to);
    EXPECT_FALSE(events.Has("entered 0"));
}

/* A refused configuration ends the creation with an error instead of a silent room. */
TEST_F(XmppMembershipTest, RefusedConfigurationFailsTheCreationAndThePendingEnter)
{
    ZelSignalingMembership* m = Hold(User()->table->CreateRoomMembership(User(), "r2", NULL, MUC_));
    ASSERT_TRUE(m->table->Attach(m, &events.head));
    ASSERT_TRUE(m->table->Enter(m, &events.head));
    SentIq join = Next("http://jabber.org/protocol/muc\"");
    Reflect(join.to, "owner");
    Answer(Next("muc#owner"), kConfigForm_);
    Answer(Next("muc#owner"), "<error type='modify'><not-acceptable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
           "error");
    ASSERT_TRUE(events.WaitFor("entered 9"));
    EXPECT_EQ((std::vector<std::string>{"created 1", "entered 9"}), events.All());
}

/* Error presences while entering an existing room, by condition. */
TEST_F(XmppMembershipTest, EnterFailuresGiveTheirCodes)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"<error type='auth'><not-authorized xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", 4},
        {"<error type='auth'><registration-required xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", 7},
        {"<error type='auth'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", 8},
        {"<error type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", 9},
        {"", 10},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.second);
        ZelSignalingMembership* m = Existing();
        ASSERT_NE(nullptr, m);
        const std::string occupant = EnterExisting(m, "<identity category='conference' type='text' name='Lobby'/>");
        server->Send("<presence from='" + occupant + "' to='" ME_ "' type='error'>" + c.first + "</presence>");
        ASSERT_TRUE(events.WaitFor("entered " + std::to_string(c.second)));
        EXPECT_EQ(ZEL_XMPP_ROOM_EXITED, RoomState_(ZelXmppMembershipFromInterface(m)));
        m->table->Stop(m);
        held.pop_back();
        ZelXmppMembershipRelease(ZelXmppMembershipFromInterface(m));
        std::lock_guard<std::mutex> hold(events.m);
        events.lines.clear();
    }
}

TEST_F(XmppMembershipTest, ExistingRoomReadsItsFormAndARemovalIsReported)
{
    ZelSignalingMembership* m = Existing();
    ASSERT_NE(nullptr, m);
    const std::string occupant = EnterExisting(
        m, "<identity category='conference' type='text' name='Lobby room'/><feature var='http://jabber.org/protocol/muc'/>"
           "<x xmlns='jabber:x:data' type='result'>"
           "<field var='FORM_TYPE' type='hidden'><value>http://jabber.org/protocol/muc#roominfo</value></field>"
           "<field var='muc#roomconfig_roomdesc'><value>Where we meet</value></field></x>");
    EXPECT_STREQ("Lobby room", m->table->GetName(m));
    EXPECT_EQ("Where we meet", S_(&ZelXmppMembershipFromInterface(m)->roomProperties.description));
    Reflect(occupant, "none");
    ASSERT_TRUE(events.WaitFor("entered 0"));
    Reflect(occupant, "none", "unavailable");
    ASSERT_TRUE(events.WaitFor("removed 2"));
}

TEST_F(XmppMembershipTest, LeaveWhileEnteringCancelsTheEnter)
{
    ZelSignalingMembership* m = Existing();
    const std::string occupant = EnterExisting(m, "<identity category='conference' type='text'/>");
    ASSERT_TRUE(m->table->Leave(m));
    EXPECT_TRUE(events.Has("entered 1"));
    SentIq leave = Next("unavailable");
    EXPECT_EQ(occupant, leave.to);
    EXPECT_FALSE(m->table->Leave(m));
}

/* Mediated and direct invitations, each before and after the room's discovery, reach the user once. */
TEST_F(XmppMembershipTest, InvitationsAreNotifiedOnceInEitherOrderWithTheDiscovery)
{
    const std::string mediated = "<x xmlns='" MUC_USER_NS_ "'><invite from='bob@localhost/p'><reason>join us</reason></invite></x>";
    for (int direct = 0; direct < 2; ++direct)
        for (int discoFirst = 0; discoFirst < 2; ++discoFirst)
        {
            SCOPED_TRACE(std::to_string(direct) + std::to_string(discoFirst));
            const std::string room = "r" + std::to_string(direct) + std::to_string(discoFirst) + "@" MUC_;
            const std::string message =
                direct ? "<message from='bob@localhost/p' to='" ME_ "'><x xmlns='jabber:x:conference' jid='" + room +
                             "' reason='join us'/></message>"
                       : "<message from='" + room + "' to='" ME_ "'>" + mediated + "</message>";
            const size_t before = invitations.Count();
            /* invited first, the membership is made by the message; else the user made it from the address */
            ZelSignalingMembership* made = discoFirst ? Hold(User()->table->CreateMembership(User(), room.c_str())) : NULL;
            if (!discoFirst)
                server->Send(message);
            SentIq disco = Next(INFO_NS_);
            ASSERT_EQ(room, disco.to);
            Answer(disco, "<query xmlns='" INFO_NS_ "'><identity category='conference' type='text' name='Room'/><feature var='http://jabber.org/protocol/muc'/></query>");
            if (discoFirst)
            {
                ASSERT_NE(nullptr, made);
                ASSERT_TRUE(e2e::PollUntil(
                    [&] { return RoomState_(ZelXmppMembershipFromInterface(made)) == ZEL_XMPP_ROOM_DISCOVERED; }));
                EXPECT_EQ(before, invitations.Count());
                server->Send(message);
            }
            ASSERT_TRUE(e2e::PollUntil([&] { return invitations.Count() == before + 1; }));
            server->Send(message);
            /* stanzas are handled in order: once our answer to a ping is out, a repeat would have been told */
            const std::string barrier = "b" + std::to_string(direct) + std::to_string(discoFirst);
            server->Send("<iq type='get' id='" + barrier + "' from='localhost' to='" ME_ "'><ping xmlns='urn:xmpp:ping'/></iq>");
            ASSERT_NE("", server->Expect("id=\"" + barrier + "\""));
            EXPECT_EQ(before + 1, invitations.Count());
        }
    std::lock_guard<std::mutex> hold(invitations.m);
    ASSERT_EQ(4u, invitations.lines.size());
    EXPECT_EQ("r00@" MUC_ " Room bob@localhost join us", invitations.lines[0]);
}

/* Rooms that only write to us make memberships up to a bound; beyond it their stanzas are dropped. */
TEST_F(XmppMembershipTest, MembershipsNobodyAskedForAreBounded)
{
    for (int i = 0; i < ZEL_XMPP_MAX_UNCLAIMED_MEMBERSHIPS + 3; ++i)
        server->Send("<message from='bob@localhost/p' to='" ME_ "'><x xmlns='jabber:x:conference' jid='spam" +
                     std::to_string(i) + "@" MUC_ "'/></message>");
    server->Send("<iq type='get' id='barrier' from='localhost' to='" ME_ "'><ping xmlns='urn:xmpp:ping'/></iq>");
    ASSERT_NE("", server->Expect("id=\"barrier\""));
    ZelMutexLock(&service->membershipLock);
    const uint32_t registered = ZelHashMapSize(&service->memberships);
    ZelMutexUnlock(&service->membershipLock);
    EXPECT_EQ((uint32_t)ZEL_XMPP_MAX_UNCLAIMED_MEMBERSHIPS, registered);
    /* a room the user asks for is not held back by them */
    ZelSignalingMembership* m = Hold(User()->table->CreateRoomMembership(User(), "mine", NULL, MUC_));
    EXPECT_NE(nullptr, m);
}

/* Stop waits for a listener call in progress on the stream's thread, and none starts after it. */
TEST_F(XmppMembershipTest, StopWaitsForTheListenerAndEndsItsCalls)
{
    struct Blocking
    {
        ZelSignalingMembershipListener head;
        std::mutex m;
        std::condition_variable cv;
        bool inside = false, release = false, left = false;
        int calls = 0;
    } blocking;
    static ZelSignalingMembershipListenerTable table = kEventsTable_;
    table.RoomEntered = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t) {
        Blocking* b = reinterpret_cast<Blocking*>(l);
        std::unique_lock<std::mutex> hold(b->m);
        b->inside = true;
        ++b->calls;
        b->cv.notify_all();
        b->cv.wait(hold, [&] { return b->release; });
        b->left = true;
    };
    table.ParticipantsChanged = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                                   const ZelSignalingParticipants_*, const ZelSignalingParticipants_*,
                                   const ZelSignalingParticipants_*) {
        Blocking* b = reinterpret_cast<Blocking*>(l);
        std::lock_guard<std::mutex> hold(b->m);
        ++b->calls;
    };
    blocking.head.table = &table;
    ZelSignalingMembership* m = Existing();
    SentIq disco = Next(INFO_NS_);
    Answer(disco, "<query xmlns='" INFO_NS_ "'><identity category='conference' type='text'/><feature var='x'/></query>");
    ASSERT_TRUE(e2e::PollUntil([&] { return RoomState_(ZelXmppMembershipFromInterface(m)) == ZEL_XMPP_ROOM_DISCOVERED; }));
    ASSERT_TRUE(m->table->Enter(m, &blocking.head));
    const std::string occupant = Next("http://jabber.org/protocol/muc\"").to;
    Reflect(occupant, "none");
    {
        std::unique_lock<std::mutex> hold(blocking.m);
        ASSERT_TRUE(blocking.cv.wait_for(hold, std::chrono::seconds(60), [&] { return blocking.inside; }));
    }
    bool leftWhenStopped = false;
    std::thread stopper([&] {
        EXPECT_TRUE(m->table->Stop(m));
        std::lock_guard<std::mutex> hold(blocking.m);
        leftWhenStopped = blocking.left;
    });
    {
        std::lock_guard<std::mutex> hold(blocking.m);
        blocking.release = true;
        blocking.cv.notify_all();
    }
    stopper.join();
    EXPECT_TRUE(leftWhenStopped);
    Occupant("lobby@" MUC_, "dave");
    server->Send("<iq type='get' id='after-stop' from='localhost' to='" ME_ "'><ping xmlns='urn:xmpp:ping'/></iq>");
    ASSERT_NE("", server->Expect("id=\"after-stop\""));
    std::lock_guard<std::mutex> hold(blocking.m);
    /* the entered step finishes what it began (its participants); dave, who came after the stop, is not told */
    EXPECT_EQ(2, blocking.calls);
}

/* The ping: MembershipAlive at most once a tick and only while the room answers. */
TEST_F(XmppMembershipTest, PingTellsAliveOnlyWhileAnswered)
{
    ZelSignalingMembership* m = Existing();
    const std::string occupant = EnterExisting(m, "<identity category='conference' type='text'/>");
    Reflect(occupant, "none");
    ASSERT_TRUE(events.WaitFor("entered 0"));
    ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
    auto tick = [&] {
        ZelTimerStop(&x->pingTimer);
        ZelXmppMembershipOnPingTimer(&x->pingTimer, x);
        ZelTimerStop(&x->pingTimer);
        return Next("urn:xmpp:ping");
    };
    auto alive = [&] { const auto all = events.All(); return std::count(all.begin(), all.end(), "alive"); };
    SentIq ping = tick();
    EXPECT_EQ(MUC_, ping.to);
    EXPECT_EQ(1, alive()) << "the join counts as answered";
    SentIq unanswered = tick();
    EXPECT_EQ(1, alive()) << "nothing answered since";
    Answer(unanswered, "");
    ASSERT_TRUE(e2e::PollUntil([&] { return PingAnswered_(x); }));
    tick();
    EXPECT_EQ(2, alive());
}

} // namespace QUILO_UNITY_ID
} // namespace
