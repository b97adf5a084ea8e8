/* Room memberships on a stream to a scripted server: creating and configuring a room, entering and
 * leaving, the occupants, failures of entering, invitations in either order with the room's
 * discovery, the bound on memberships nobody asked for, and the keep-alive ping. */

#include "tests/xmpp/XmppMembershipFixture.h"

#include "Zel/Os/tests/ZelTestHookScope.h"

#include "model/session/ZelSessionProperty.h"
#include "schemas/Props/ZelSchemaProps.h"

#include <algorithm>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace xmppmembership;

class XmppMembershipTest : public XmppMembershipFixture
{
  protected:
    /* The newest held membership stopped and released, and the events cleared, for a table's next row. */
    void DropNewest(ZelSignalingMembership* m)
    {
        m->table->Stop(m);
        held.pop_back();
        ZelXmppMembershipRelease(ZelXmppMembershipFromInterface(m));
        std::lock_guard<std::mutex> hold(events.m);
        events.lines.clear();
    }
    /* "Plan" made and configured, then entered once its creation has ended, when our leave of it is
       already out: the occupant address its join went to, empty when a step failed. */
    std::string MadeThenEntered(ZelSignalingMembership** made)
    {
        ZelSignalingMembership* m = *made =
            Hold(User()->table->CreateRoomMembership(User(), "Plan", NULL, MUC_));
        if (m == nullptr || !m->table->Attach(m, &events.head))
            return "";
        SentIq join = Next("http://jabber.org/protocol/muc\"");
        Reflect(join.to, "owner");
        Answer(Next("muc#owner"), kConfigForm_);
        Answer(Next("muc#owner"), "");
        if (!events.WaitFor("created 0") || !m->table->Enter(m, &events.head))
            return "";
        EXPECT_EQ(join.to, Next("unavailable").to);
        return join.to;
    }
};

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
    /* Every presence of carol's is an update of her; a new role or affiliation is her clearance as well,
       told after the update. */
    events.Clear();
    Occupant("plan@" MUC_, "carol", "<show>away</show><status>lunch</status>");
    for (const char* item : {"affiliation='none' role='moderator'", "affiliation='admin' role='moderator'",
                             "affiliation='admin' role='participant'", "affiliation='owner' role='moderator'"})
        server->Send("<presence from='plan@" MUC_ "/carol' to='" ME_ "'><x xmlns='" MUC_USER_NS_ "'><item " +
                     std::string(item) + " jid='carol@localhost/x'/></x></presence>");
    ASSERT_TRUE(events.WaitFor("clearance carol 5"));
    const std::string updated = "participants + ~carol=carol@localhost -";
    EXPECT_EQ((std::vector<std::string>{updated, updated, "clearance carol 3", updated, "clearance carol 4",
                                        updated, updated, "clearance carol 5"}),
              events.All());
    Occupant("plan@" MUC_, "carol", "", "unavailable");
    ASSERT_TRUE(events.WaitFor("participants + ~ -carol=carol@localhost"));
    /* a kick as ejabberd writes it: the item's reason before its actor */
    Occupant("plan@" MUC_, "dave");
    ASSERT_TRUE(events.WaitFor("participants +dave=dave@localhost ~ -"));
    server->Send("<presence from='plan@" MUC_ "/dave' to='" ME_ "' type='unavailable'><x xmlns='" MUC_USER_NS_
                 "'><item jid='dave@localhost/x' role='none' affiliation='none'><reason>enough</reason>"
                 "<actor nick='alice'/></item><status code='307'/></x></presence>");
    ASSERT_TRUE(events.WaitFor("participants + ~ -dave=dave@localhost"));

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

/* A listener table without the clearance slot: a new role is not told, and the update beside it is. */
TEST_F(XmppMembershipTest, ClearanceChangeReachesNoMissingListenerSlot)
{
    /* Outlives the test: the fixture stops the membership after it. */
    static ZelSignalingMembershipListenerTable table;
    table = kEventsTable_;
    table.ParticipantClearanceChanged = NULL;
    events.head.table = &table;
    ZelSignalingMembership* m = Existing();
    ASSERT_NE(nullptr, m);
    const std::string occupant = EnterExisting(m, "<identity category='conference' type='text' name='Lobby'/>");
    Reflect(occupant, "none");
    ASSERT_TRUE(events.WaitFor("entered 0"));
    Occupant("lobby@" MUC_, "carol");
    ASSERT_TRUE(events.WaitFor("participants +carol=carol@localhost ~ -"));
    server->Send("<presence from='lobby@" MUC_ "/carol' to='" ME_ "'><show>away</show><status>lunch</status><x xmlns='" MUC_USER_NS_
                 "'><item affiliation='admin' role='moderator' jid='carol@localhost/x'/></x></presence>");
    ASSERT_TRUE(events.WaitFor("participants + ~carol=carol@localhost -"));
    Occupant("lobby@" MUC_, "carol", "", "unavailable");
    ASSERT_TRUE(events.WaitFor("participants + ~ -carol=carol@localhost"));
    const std::vector<std::string> all = events.All();
    EXPECT_EQ(0, std::count_if(all.begin(), all.end(),
                               [](const std::string& line) { return line.rfind("clearance", 0) == 0; }));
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

/* A unique name that no room JID could hold is not taken: the room gets a random name, never a join
   to an address that is no room. */
TEST_F(XmppMembershipTest, UniqueNameThatCannotBeARoomIsReplacedByARandomOne)
{
    for (const char* given : {"team@work", "team/work", "team work"})
    {
        SCOPED_TRACE(given);
        ZelSignalingMembership* m = Hold(User()->table->CreateRoomMembership(User(), NULL, NULL, MUC_));
        ASSERT_NE(nullptr, m);
        ASSERT_TRUE(m->table->Attach(m, &events.head));
        Answer(Next("muc#unique"),
               std::string("<unique xmlns='http://jabber.org/protocol/muc#unique'>") + given + "</unique>");
        SentIq join = Next("http://jabber.org/protocol/muc\"");
        EXPECT_TRUE(std::regex_match(join.to, std::regex("[0-9a-f]{16}@conference\\.localhost/[0-9a-f]{16}")))
            << join.to;
        EXPECT_EQ(join.to.substr(0, join.to.find('/')), S_(m->table->GetId(m)));
        DropNewest(m);
    }
}

/* An enter that comes once the creation has ended, our leave of the room already sent: the join goes
   out when the leave comes back, and again at each ping tick while the room has not answered it (a
   server drops a join to a room it is closing). */
TEST_F(XmppMembershipTest, EnterAfterTheCreationJoinsAgainUntilTheRoomAnswers)
{
    ZelSignalingMembership* m = nullptr;
    const std::string occupant = MadeThenEntered(&m);
    ASSERT_NE("", occupant);
    Reflect(occupant, "owner", "unavailable");
    EXPECT_EQ(occupant, Next("http://jabber.org/protocol/muc\"").to);
    ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
    for (int tick = 0; tick < 2; ++tick)
    {
        ZelTimerStop(&x->pingTimer);
        ZelXmppMembershipOnPingTimer(&x->pingTimer, x);
        EXPECT_EQ(occupant, Next("http://jabber.org/protocol/muc\"").to) << "tick " << tick;
    }
    EXPECT_FALSE(events.Has("entered 0"));
    Reflect(occupant, "owner");
    ASSERT_TRUE(events.WaitFor("entered 0"));
    EXPECT_EQ(ZEL_XMPP_ROOM_ENTERED, RoomState_(x));
}

/* The same enter, its join refused by the connection when the leave comes back: the enter, which
   answered true, hears that it failed. */
TEST_F(XmppMembershipTest, EnterAfterTheCreationHearsThatItsJoinCouldNotBeSent)
{
    ZelSignalingMembership* m = nullptr;
    const std::string occupant = MadeThenEntered(&m);
    ASSERT_NE("", occupant);
    RefuseSends(true);
    Reflect(occupant, "owner", "unavailable");
    const bool heard = events.WaitFor("entered 9");
    RefuseSends(false);
    ASSERT_TRUE(heard) << ::testing::PrintToString(events.All());
    EXPECT_EQ((std::vector<std::string>{"created 0", "entered 9"}), events.All());
    EXPECT_EQ(ZEL_XMPP_ROOM_EXITED, RoomState_(ZelXmppMembershipFromInterface(m)));
    Str id("plan@" MUC_);
    ZelXmppMembership* registered = ZelXmppServiceFindMembership(service, &id.s);
    EXPECT_EQ(nullptr, registered) << "out of the registry";
    if (registered != nullptr)
        ZelXmppMembershipRelease(registered);
}

/* A leave that comes while that join is being refused answers the enter itself (entered 1); the
   refused join adds no second answer. A direct invitation after it shows the presence was handled. */
TEST_F(XmppMembershipTest, ALeaveWhileTheJoinIsRefusedIsTheEntersOnlyAnswer)
{
    ZEL_TEST_NEEDS_HOOKS();
    ZelSignalingMembership* m = nullptr;
    const std::string occupant = MadeThenEntered(&m);
    ASSERT_NE("", occupant);
    RefuseSends(true);
    const size_t before = invitations.Count();
    {
        ZelTestHookScope leave("ZelXmppMembershipRejoin", [&] { EXPECT_FALSE(m->table->Leave(m)); });
        Reflect(occupant, "owner", "unavailable");
        server->Send("<message from='bob@localhost/p' to='" ME_
                     "'><x xmlns='jabber:x:conference' jid='other@" MUC_ "'/></message>");
        EXPECT_TRUE(e2e::PollUntil([&] { return invitations.Count() == before + 1; }));
        EXPECT_TRUE(leave.Reached());
    }
    RefuseSends(false);
    EXPECT_EQ((std::vector<std::string>{"created 0", "entered 1"}), events.All());
    EXPECT_EQ(ZEL_XMPP_ROOM_EXITED, RoomState_(ZelXmppMembershipFromInterface(m)));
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
        DropNewest(m);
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

/* Every item of a presence is taken: the real JID that only a later item names is the occupant's. */
TEST_F(XmppMembershipTest, EveryItemOfAPresenceIsTaken)
{
    ZelSignalingMembership* m = Existing();
    ASSERT_NE(nullptr, m);
    const std::string occupant =
        EnterExisting(m, "<identity category='conference' type='text' name='Lobby'/>");
    server->Send("<presence from='lobby@" MUC_ "/bob' to='" ME_ "'><x xmlns='" MUC_USER_NS_
                 "'><item affiliation='none' role='participant'/>"
                 "<item affiliation='none' role='participant' jid='bob@localhost/x'/></x></presence>");
    Reflect(occupant, "none");
    ASSERT_TRUE(events.WaitFor("entered 0"));
    ASSERT_TRUE(events.WaitFor("participants +me=alice@localhost,bob=bob@localhost ~ -"));
}

/* Our own participant's user id is the user name we signed in with, not what the server bound. */
class XmppMembershipBoundElsewhereTest : public XmppMembershipTest
{
  protected:
    void SetUp() override
    {
        boundJid = "alice.2@localhost/r1";
        XmppMembershipTest::SetUp();
    }
};

TEST_F(XmppMembershipBoundElsewhereTest, OurUserIdIsTheSignInName)
{
    ZelSignalingMembership* m = Existing();
    ASSERT_NE(nullptr, m);
    const std::string occupant =
        EnterExisting(m, "<identity category='conference' type='text' name='Lobby'/>");
    Reflect(occupant, "none");
    ASSERT_TRUE(events.WaitFor("participants +me=alice@localhost ~ -"));
}

/* A room of someone else's that is gone when we enter: our enter makes an open room of the service's
   defaults in its place. One that was members-only or had a password is left at once instead of
   used; one that was open is entered as it is. */
TEST_F(XmppMembershipTest, ExistingRoomMadeAnewByOurEnterIsLeftWhenItWasClosed)
{
    const struct
    {
        const char* name;
        const char* fields;
        const char* event;
    } cases[] = {
        {"members only", "<field var='muc#roomconfig_membersonly'><value>1</value></field>", "entered 5"},
        {"password", "<field var='muc#roomconfig_passwordprotectedroom'><value>1</value></field>",
         "entered 5"},
        {"open", "<field var='muc#roomconfig_membersonly'><value>0</value></field>", "entered 0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelSignalingMembership* m = Existing();
        ASSERT_NE(nullptr, m);
        const std::string occupant = EnterExisting(
            m,
            std::string("<identity category='conference' type='text' name='Lobby'/>"
                        "<x xmlns='jabber:x:data' type='result'><field var='FORM_TYPE' type='hidden'><value>"
                        "http://jabber.org/protocol/muc#roominfo</value></field>") +
                c.fields + "</x>");
        server->Send("<presence from='" + occupant +
                     "' to='" ME_ "'><x xmlns='" MUC_USER_NS_
                     "'><item affiliation='owner' role='moderator'/><status code='110'/><status code='201'/>"
                     "</x></presence>");
        ASSERT_TRUE(events.WaitFor(c.event)) << ::testing::PrintToString(events.All());
        if (std::string(c.event) == "entered 5")
        {
            EXPECT_FALSE(events.Has("entered 0"));
            EXPECT_EQ(occupant, Next("unavailable").to);
            EXPECT_EQ(ZEL_XMPP_ROOM_EXITED, RoomState_(ZelXmppMembershipFromInterface(m)));
        }
        DropNewest(m);
    }
}

/* The join presence's properties: our display name, the location and pool of the service's own
   properties (not its name), and the session properties as identities; none of them unless set. */
TEST_F(XmppMembershipTest, JoinPresenceCarriesNameLocationPoolAndIdentities)
{
    auto join = [&](ZelSignalingMembership* m) {
        SentIq disco = Next(INFO_NS_);
        Answer(disco, "<query xmlns='" INFO_NS_ "'><identity category='conference' type='text'/></query>");
        EXPECT_TRUE(e2e::PollUntil([&] { return RoomState_(ZelXmppMembershipFromInterface(m)) == ZEL_XMPP_ROOM_DISCOVERED; }));
        EXPECT_TRUE(m->table->Enter(m, &events.head));
        return Next("http://jabber.org/protocol/muc\"").text;
    };
    const std::string bare = join(Existing());
    EXPECT_NE(std::string::npos, bare.find("<props xmlns=\"https://quilo.example/ns/ZelProps.xsd\"></props>"))
        << "an empty properties element: " << bare;

    ZelSharedPtr props, loc;
    ASSERT_NE(nullptr, ZelComponentPropertiesConstruct(&props, A_()));
    ASSERT_NE(nullptr, ZelGeoCoordsConstruct(&loc, 3090, -15, A_()));
    ASSERT_NE(nullptr, ZelComponentPropertiesSetLoc(&props, &loc));
    ASSERT_NE(nullptr, ZelComponentPropertiesSetPoolCStr(&props, "eu-1"));
    ASSERT_NE(nullptr, ZelComponentPropertiesSetNameCStr(&props, "service"));
    User()->table->SetComponentProperties(User(), &props);
    ZelSharedPtrDestruct(&loc);
    ZelSharedPtrDestruct(&props);
    ZelSignalingMembership* m = Hold(User()->table->CreateMembership(User(), "hall@" MUC_));
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(m->table->SetDisplayName(m, "Ann"));
    ZelVector<ZelSessionProperty> session;
    ZelVectorConstructDefault(&session, A_());
    for (const auto& p : {std::make_pair("client", "1.0"), std::make_pair("os", "linux")})
    {
        ZelSessionProperty property;
        ZelSessionPropertyConstructCStr(&property, p.first, p.second, A_());
        ZelVectorPushBack(&session, &property);
        ZelSessionPropertyDestruct(&property);
    }
    ASSERT_TRUE(m->table->SetSessionProperties(m, &session));
    ZelVectorDestruct(&session);
    const std::string text = join(m);
    const std::regex expected("<name>Ann</name><loc><lat>3090</lat><lon>-15</lon></loc><pool>eu-1</pool>"
                              "<id><name[^>]*>client</name><version[^>]*>1\\.0</version></id>"
                              "<id><name[^>]*>os</name><version[^>]*>linux</version></id></props>");
    EXPECT_TRUE(std::regex_search(text, expected)) << text;
    EXPECT_EQ(std::string::npos, text.find("service")) << "the service's own name stays its own";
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

/* A room whose discovery cannot be sent is as known as it will get: an invitation to it is told, to a
   room the user made as to one that the invitation made. */
TEST_F(XmppMembershipTest, InvitationIsNotifiedWhenTheDiscoveryCannotBeSent)
{
    const struct
    {
        const char* room;
        bool madeByUser;
    } cases[] = {{"made@" MUC_, true}, {"invited@" MUC_, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.room);
        const std::string room = c.room;
        const size_t before = invitations.Count();
        RefuseSends(true);
        if (c.madeByUser)
        {
            ZelSignalingMembership* made = Hold(User()->table->CreateMembership(User(), c.room));
            RefuseSends(false);
            ASSERT_NE(nullptr, made);
            EXPECT_EQ(ZEL_XMPP_ROOM_DISCOVERED, RoomState_(ZelXmppMembershipFromInterface(made)));
            server->Send("<message from='" + room +
                         "' to='" ME_ "'><x xmlns='" MUC_USER_NS_
                         "'><invite from='bob@localhost/p'><reason>join us</reason></invite></x></message>");
        }
        else
            server->Send("<message from='bob@localhost/p' to='" ME_ "'><x xmlns='jabber:x:conference' jid='" +
                         room + "' reason='join us'/></message>");
        const bool told = e2e::PollUntil([&] { return invitations.Count() == before + 1; });
        RefuseSends(false);
        EXPECT_TRUE(told);
        if (!told)
            continue;
        {
            std::lock_guard<std::mutex> hold(invitations.m);
            EXPECT_EQ(room + "  bob@localhost join us", invitations.lines[before])
                << "no name: nothing was discovered";
        }
        Str id(room);
        ZelXmppMembership* x = ZelXmppServiceFindMembership(service, &id.s);
        ASSERT_NE(nullptr, x);
        EXPECT_EQ(ZEL_XMPP_ROOM_AVAILABLE, RoomState_(x));
        ZelXmppMembershipRelease(x);
    }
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

/* A room's service naming occupant after occupant fills the table only to its bound; one who leaves
   makes room for the next. */
TEST_F(XmppMembershipTest, OccupantsAreBounded)
{
    ZelSignalingMembership* m = Existing();
    Answer(Next(INFO_NS_), "<query xmlns='" INFO_NS_ "'><identity category='conference' type='text'/>"
                           "<feature var='http://jabber.org/protocol/muc'/></query>");
    ASSERT_TRUE(e2e::PollUntil([&] { return RoomState_(ZelXmppMembershipFromInterface(m)) == ZEL_XMPP_ROOM_DISCOVERED; }));
    ASSERT_TRUE(m->table->Enter(m, &events.head));
    Reflect(Next("http://jabber.org/protocol/muc\"").to, "none");
    ASSERT_TRUE(events.WaitFor("entered 0"));
    std::string flood;
    for (int i = 0; i < ZEL_XMPP_MAX_OCCUPANTS + 100; ++i)
        flood += "<presence from='lobby@" MUC_ "/n" + std::to_string(i) + "' to='" ME_ "'/>";
    server->Send(flood);
    server->Send("<iq type='get' id='barrier' from='localhost' to='" ME_ "'><ping xmlns='urn:xmpp:ping'/></iq>");
    ASSERT_NE("", server->Expect("id=\"barrier\""));
    ZelXmppMembership* room = ZelXmppMembershipFromInterface(m);
    const auto size = [&] {
        ZelMutexLock(&room->lock);
        const uint32_t n = ZelHashMapSize(&room->occupants);
        ZelMutexUnlock(&room->lock);
        return n;
    };
    EXPECT_EQ((uint32_t)ZEL_XMPP_MAX_OCCUPANTS, size());
    Occupant("lobby@" MUC_, "n0", "", "unavailable");
    Occupant("lobby@" MUC_, "late");
    ASSERT_TRUE(events.WaitFor("participants +late=late@localhost ~ -"));
    EXPECT_EQ((uint32_t)ZEL_XMPP_MAX_OCCUPANTS, size());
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
