/* What a membership does inside an entered room, against a scripted server: messages, subject,
 * chat states, receipts and presence out; received messages to the listener; invitations and
 * their refusal; kicking; the requests that wait for an answer with their result codes; history,
 * message cursors and camera control. */

#include "tests/xmpp/XmppMembershipFixture.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include "Zel/Client/ZelRoomRequests.h"
#include "model/room/ZelRoomClearances.h"
#include "model/source/ZelFeccCommand.h"

#include <map>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace xmppmembership;

#define ROOM_ "lobby@" MUC_
#define NS_ "https://quilo.example/ns/"

/* The membership's own failure lines, without those of the connection beneath it. */
static std::vector<std::string> RoomFailures_(ZelLogCapture& log)
{
    std::vector<std::string> lines;
    for (const std::string& line : log.Messages())
        if (line.find(" failed for room: ") != std::string::npos)
            lines.push_back(line);
    return lines;
}

/* What the request callbacks got, one line per call. */
struct Results
{
    std::mutex m;
    std::vector<std::string> lines;
    static void Record(ZelSignalingMembership*, void* result, void* userData)
    {
        Results* self = static_cast<Results*>(userData);
        const ZelSignalingMembershipResult* r = static_cast<const ZelSignalingMembershipResult*>(result);
        std::lock_guard<std::mutex> hold(self->m);
        self->lines.push_back(std::to_string(r->code));
    }
    /* the users of GetUsersByClearance after the code and the clearance asked for */
    static void Users(ZelSignalingMembership*, void* result, void* userData)
    {
        Results* self = static_cast<Results*>(userData);
        const ZelSignalingMembershipResult* r = static_cast<const ZelSignalingMembershipResult*>(result);
        const ZelVector<ZelString>* users = static_cast<const ZelVector<ZelString>*>(r->values[1]);
        std::string line =
            std::to_string(r->code) + " c" + std::to_string(*static_cast<const int32_t*>(r->values[0]));
        for (const ZelString* u = users->begin; u != users->end; ++u)
            line += " " + S_(u);
        std::lock_guard<std::mutex> hold(self->m);
        self->lines.push_back(line);
    }
    static void Properties(ZelSignalingMembership*, void* result, void* userData)
    {
        Results* self = static_cast<Results*>(userData);
        const ZelSignalingMembershipResult* r = static_cast<const ZelSignalingMembershipResult*>(result);
        const ZelRoomProperties* p = static_cast<const ZelRoomProperties*>(r->values[0]);
        std::lock_guard<std::mutex> hold(self->m);
        self->lines.push_back(std::to_string(r->code) + " name=" + S_(&p->name));
    }
    static void History(ZelSignalingMembership*, void* result, void* userData)
    {
        Results* self = static_cast<Results*>(userData);
        const ZelSignalingMembershipResult* r = static_cast<const ZelSignalingMembershipResult*>(result);
        const ZelVector<ZelSharedPtr>* messages = static_cast<const ZelVector<ZelSharedPtr>*>(r->values[0]);
        std::string line = std::to_string(r->code) + " total=" + std::to_string(*static_cast<const int64_t*>(r->values[1]));
        for (const ZelSharedPtr* c = messages->begin; c != messages->end; ++c)
            line += " [" + std::to_string(ZelChatMessageGetId(c)) + " " + std::to_string(ZelChatMessageGetSenderType(c)) +
                    " " + S_(ZelChatMessageGetSenderId(c)) + "=" + S_(ZelChatMessageGetSenderUserId(c)) + " " +
                    std::to_string(ZelChatMessageGetType(c)) + " " + S_(ZelChatMessageGetBody(c)) + " " +
                    std::to_string(*ZelChatMessageGetTimestamp(c) / 1000000000) + "]";
        std::lock_guard<std::mutex> hold(self->m);
        self->lines.push_back(line);
    }
    static void Cursor(ZelSignalingMembership*, void* result, void* userData)
    {
        Results* self = static_cast<Results*>(userData);
        const ZelSignalingMembershipResult* r = static_cast<const ZelSignalingMembershipResult*>(result);
        const ZelVector<ZelString>* who = static_cast<const ZelVector<ZelString>*>(r->values[0]);
        const ZelVector<int64_t>* pos = static_cast<const ZelVector<int64_t>*>(r->values[1]);
        std::string line = std::to_string(r->code);
        for (size_t i = 0; i < ZelVectorSize(who); ++i)
            line += " " + S_(&who->begin[i]) + "@" + std::to_string(pos->begin[i]);
        std::lock_guard<std::mutex> hold(self->m);
        self->lines.push_back(line);
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines;
    }
    bool WaitCount(size_t n)
    {
        return e2e::PollUntil([&] { return All().size() >= n; });
    }
};

struct Presence
{
    ZelContactPresence p;
    Presence(ZelContactPresenceState state, const char* status)
    {
        p.state = state;
        ZelStringConstructCStr(&p.status, status, A_());
    }
    ~Presence() { ZelStringDestruct(&p.status); }
};

class XmppRoomOperationsTest : public XmppMembershipFixture
{
  protected:
    ZelSignalingMembership* m = nullptr;
    std::string occupant; /* ours */
    Results results;

    void SetUp() override
    {
        mucFeatures = "<feature var='" NS_ "ZelXmppMucHistory.xsd'/><feature var='urn:xmpp:receipts'/>"
                      "<feature var='" NS_ "ZelXmppMessageCursor.xsd'/>";
        XmppMembershipFixture::SetUp();
    }

    /* lobby entered with bob (real JID known) and an anonymous carol in it */
    void Enter(const std::string& discoInner = "")
    {
        m = Existing();
        ASSERT_NE(nullptr, m);
        occupant = EnterExisting(m, discoInner);
        Occupant(ROOM_, "bob");
        server->Send("<presence from='" ROOM_ "/carol' to='" ME_ "'><x xmlns='" MUC_USER_NS_
                     "'><item affiliation='none' role='participant'/></x></presence>");
        Reflect(occupant, "owner");
        ASSERT_TRUE(events.WaitFor("entered 0"));
        ASSERT_TRUE(events.WaitFor("participants +me=alice@localhost,bob=bob@localhost,carol ~ -") ||
                    events.WaitFor("participants +me=alice@localhost,carol,bob=bob@localhost ~ -"));
    }

    /* The text we wrote up to and including a chat state we send now as a marker. */
    std::string UpToMarker()
    {
        EXPECT_TRUE(m->table->SendChatState(m, 4));
        return server->Expect("<paused");
    }

    void Message(const std::string& from, const std::string& inner, const std::string& attributes = "")
    {
        server->Send("<message from='" + from + "' to='" ME_ "' type='groupchat'" + attributes + ">" + inner +
                     "</message>");
    }
};

TEST_F(XmppRoomOperationsTest, SendsGoOnlyToAnEnteredRoom)
{
    m = Existing();
    ASSERT_NE(nullptr, m);
    EXPECT_FALSE(m->table->SendMessage(m, "early"));
    EXPECT_FALSE(m->table->SetSubject(m, "early"));
    EXPECT_FALSE(m->table->SendChatState(m, 0));
    EXPECT_FALSE(m->table->Kick(m, "bob", NULL));
    Presence away(ZelContactPresenceState_Away, "");
    EXPECT_FALSE(m->table->SetPresence(m, &away.p)) << "no occupant JID yet";
}

TEST_F(XmppRoomOperationsTest, MessagesSubjectChatStatesReceiptsPresenceAndKickAreWritten)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ASSERT_TRUE(m->table->SendMessage(m, "hello <all>"));
    SentIq sent = Next("<message");
    EXPECT_EQ(ROOM_, sent.to);
    EXPECT_NE(std::string::npos, sent.text.find("type=\"groupchat\""));
    EXPECT_NE(std::string::npos, sent.text.find("<body>hello &lt;all></body>")) << sent.text;
    EXPECT_NE(std::string::npos, sent.text.find("<active xmlns=\"http://jabber.org/protocol/chatstates\"></active>"));

    ASSERT_TRUE(m->table->SetSubject(m, "Plans"));
    sent = Next("<message");
    EXPECT_NE(std::string::npos, sent.text.find("<subject>Plans</subject>"));
    EXPECT_NE(std::string::npos, sent.text.find("<active"));

    const char* const kStates[] = {"active", "composing", "gone", "inactive", "paused"};
    for (int32_t state = 0; state < 5; ++state)
    {
        ASSERT_TRUE(m->table->SendChatState(m, state));
        sent = Next("<message");
        EXPECT_NE(std::string::npos, sent.text.find(std::string("<") + kStates[state] + " ")) << state;
        EXPECT_EQ(std::string::npos, sent.text.find("<body")) << state;
    }
    EXPECT_FALSE(m->table->SendChatState(m, 5));
    EXPECT_FALSE(m->table->SendChatState(m, -1));

    ASSERT_TRUE(m->table->SendMessageAcknowledged(m, 18446744073709551615ull));
    sent = Next("<message");
    EXPECT_EQ(ROOM_, sent.to);
    EXPECT_EQ(std::string::npos, sent.text.find("type=")) << sent.text;
    EXPECT_NE(std::string::npos, sent.text.find("<received xmlns=\"urn:xmpp:receipts\" id=\"18446744073709551615\">"));

    const struct
    {
        ZelContactPresenceState state;
        const char* status;
        const char* show; /* NULL: none */
    } kPresences[] = {{ZelContactPresenceState_DoNotDisturb, "busy", "dnd"},
                      {ZelContactPresenceState_ExtendedAway, "", "xa"},
                      {ZelContactPresenceState_Away, "", "away"},
                      {ZelContactPresenceState_InterestedInChat, "", "chat"},
                      {ZelContactPresenceState_Available, "here", NULL}};
    for (const auto& c : kPresences)
    {
        Presence presence(c.state, c.status);
        ASSERT_TRUE(m->table->SetPresence(m, &presence.p));
        sent = Next("<presence");
        EXPECT_EQ(occupant, sent.to);
        if (c.show != NULL)
            EXPECT_NE(std::string::npos, sent.text.find(std::string("<show>") + c.show + "</show>")) << sent.text;
        else
            EXPECT_EQ(std::string::npos, sent.text.find("<show>")) << sent.text;
        EXPECT_EQ(c.status[0] != '\0', sent.text.find(std::string("<status>") + c.status) != std::string::npos);
    }
    Presence gone(ZelContactPresenceState_Unavailable, "");
    EXPECT_FALSE(m->table->SetPresence(m, &gone.p));

    ASSERT_TRUE(m->table->Kick(m, "bob", "spam"));
    sent = Next("muc#admin");
    EXPECT_EQ(ROOM_, sent.to);
    EXPECT_NE(std::string::npos, sent.text.find("type=\"set\""));
    EXPECT_NE(std::string::npos, sent.text.find("nick=\"bob\" role=\"none\"><reason>spam</reason></item>")) << sent.text;
    Answer(sent, "");
}

/* A message or subject whose building runs out of memory part-way gives false and keeps nothing. */
TEST_F(XmppRoomOperationsTest, TextThatCannotBeBuiltLeavesNothingBehind)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
    for (ZelBool subject : {ZEL_FALSE, ZEL_TRUE})
    {
        int failures = 0;
        for (int n = 0;; ++n)
        {
            ZelTestAllocator counted;
            counted.FailAfter(n);
            ZelAllocator* own = x->allocator;
            x->allocator = counted.get();
            bool sent = subject ? m->table->SetSubject(m, "Plans") : m->table->SendMessage(m, "hello");
            x->allocator = own;
            EXPECT_EQ(0u, counted.LiveCount()) << "subject " << subject << ", failing allocation " << n;
            if (sent)
                break;
            ++failures;
            ASSERT_LT(n, 1000);
        }
        EXPECT_GT(failures, 2) << subject;
        Next("<message");
    }
}

/* One received stanza per row, the listener's lines it gives, and whether a receipt answers it. */
TEST_F(XmppRoomOperationsTest, ReceivedMessagesReachTheListener)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const std::string request = "<request xmlns='urn:xmpp:receipts'/>";
    const struct
    {
        const char* name;
        std::string from, inner, attributes;
        bool proceed;
        std::vector<std::string> lines;
        bool receipt;
    } kCases[] = {
        {"live body with a receipt request", ROOM_ "/bob", "<body>hi</body>" + request, " id='7'", true,
         {"message bob=bob@localhost 0 hi live id=7"}, true},
        {"the listener keeps the receipt", ROOM_ "/bob", "<body>hush</body>" + request, " id='8'", false,
         {"message bob=bob@localhost 0 hush live id=8"}, false},
        {"our own echo is not acknowledged", occupant, "<body>mine</body>" + request, " id='9'", true,
         {"message me=alice@localhost 0 mine live id=9"}, false},
        {"no id, no receipt", ROOM_ "/bob", "<body>plain</body>" + request, "", true,
         {"message bob=bob@localhost 0 plain live id=0"}, false},
        {"media start from the room", ROOM_, "<body>started</body>", " subtype='mediastart'", true,
         {"message room= 1 started live id=0"}, false},
        {"subject, then a chat state", ROOM_ "/bob", "<subject>Topic</subject><composing xmlns='http://jabber.org/protocol/chatstates'/>", "", true,
         {"subject Topic", "state bob 1"}, false},
        {"a receipt for one of ours", ROOM_ "/carol", "<received xmlns='urn:xmpp:receipts' id='12'/>", "", true,
         {"acknowledged carol 12"}, false},
        {"history replay with the original sender", ROOM_ "/dave",
         "<body>old</body><delay xmlns='urn:xmpp:delay' stamp='2020-01-02T03:04:05Z'/>"
         "<addresses xmlns='http://jabber.org/protocol/address'><address type='ofrom' jid='dave@localhost/x'/></addresses>",
         " id='3'", true, {"message dave=dave@localhost 0 old delayed id=3 at=1577934245"}, false},
        {"our own replayed message", ROOM_ "/somebody",
         "<body>said</body><delay xmlns='urn:xmpp:delay' stamp='2020-01-02T03:04:05Z'/>"
         "<addresses xmlns='http://jabber.org/protocol/address'><address type='ofrom' jid='alice@localhost/old'/></addresses>" +
             request,
         " id='4'", true, {"message me=alice@localhost 0 said delayed id=4 at=1577934245"}, false},
        {"replay as ejabberd writes it", ROOM_ "/dave",
         request + "<addresses xmlns='http://jabber.org/protocol/address'><address jid='dave@localhost/x' type='ofrom'/>"
                   "</addresses><delay from='" ROOM_ "' stamp='2020-01-02T03:04:05.442056Z' xmlns='urn:xmpp:delay'/>"
                   "<body>older</body>",
         " xml:lang='en' id='5'", true, {"message dave=dave@localhost 0 older delayed id=5 at=1577934245"}, true},
        {"delayed from the room", ROOM_, "<body>welcome</body><delay xmlns='urn:xmpp:delay' stamp='2021-05-06T07:08:09Z'/>",
         "", true, {"message room= 0 welcome delayed id=0 at=1620284889"}, false},
        {"an unknown occupant is dropped", ROOM_ "/nobody", "<body>who</body><active xmlns='http://jabber.org/protocol/chatstates'/>", "", true, {}, false},
        {"media stop", ROOM_ "/bob", "<body>stopped</body>", " subtype='mediastop'", true,
         {"message bob=bob@localhost 2 stopped live id=0"}, false},
    };
    int round = 0;
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const size_t before = events.All().size();
        events.proceed = c.proceed;
        Message(c.from, c.inner, c.attributes);
        /* stanzas are handled in order: once the next one is in, the case's one is done */
        const std::string sync = "subject sync " + std::to_string(++round);
        Message(ROOM_, "<subject>" + sync.substr(8) + "</subject>");
        ASSERT_TRUE(events.WaitFor(sync));
        std::vector<std::string> all = events.All();
        all.erase(std::find(all.begin(), all.end(), sync), all.end());
        EXPECT_EQ(c.lines, std::vector<std::string>(all.begin() + (long)before, all.end()));
        const std::string written = UpToMarker();
        const size_t at = written.find("<received");
        EXPECT_EQ(c.receipt, at != std::string::npos) << written;
        if (c.receipt)
            EXPECT_NE(std::string::npos, written.find("to=\"" ROOM_ "\""));
    }
}

TEST_F(XmppRoomOperationsTest, MessagesOutsideAnEnteredRoomAreDroppedButInvitationsCount)
{
    m = Existing();
    ASSERT_NE(nullptr, m);
    Message(ROOM_ "/bob", "<body>too early</body>");
    server->Send("<message from='" ROOM_ "' to='" ME_ "'><x xmlns='" MUC_USER_NS_
                 "'><invite from='bob@localhost/x'><reason>join us</reason></invite></x></message>");
    SentIq disco = Next(INFO_NS_);
    Answer(disco, "<query xmlns='" INFO_NS_ "'><feature var='http://jabber.org/protocol/muc'/></query>");
    ASSERT_TRUE(e2e::PollUntil([&] { return invitations.Count() == 1; }));
    EXPECT_EQ(ZEL_XMPP_ROOM_AVAILABLE, RoomState_(ZelXmppMembershipFromInterface(m)));
    EXPECT_TRUE(events.All().empty());
    /* refused: the decline goes to the inviter through the room */
    ASSERT_TRUE(m->table->RejectInvitation(m));
    SentIq decline = Next("<decline");
    EXPECT_EQ(ROOM_, decline.to);
    EXPECT_NE(std::string::npos, decline.text.find("<decline to=\"bob@localhost\"")) << decline.text;
    EXPECT_FALSE(m->table->SendMessage(m, "still not in"));
}

TEST_F(XmppRoomOperationsTest, DirectInvitationsAreRefusedSilently)
{
    server->Send("<message from='bob@localhost/x' to='" ME_ "'><x xmlns='jabber:x:conference' jid='" ROOM_
                 "' reason='come'/></message>");
    Answer(Next(INFO_NS_), "<query xmlns='" INFO_NS_ "'><feature var='http://jabber.org/protocol/muc'/></query>");
    ASSERT_TRUE(e2e::PollUntil([&] { return invitations.Count() == 1; }));
    Str room(ROOM_);
    ZelXmppMembership* x = ZelXmppServiceFindMembership(service, &room.s);
    ASSERT_NE(nullptr, x);
    ZelSignalingMembership* handle = &x->iface;
    Hold(handle);
    EXPECT_TRUE(handle->table->RejectInvitation(handle));
    const std::string written = server->All();
    EXPECT_EQ(std::string::npos, written.find("<decline"));
}

/* A direct invitation that a room message carries belongs to the room it names, not to the room
   that passed it on. */
TEST_F(XmppRoomOperationsTest, DirectInvitationsGoToTheRoomTheyName)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    Message(ROOM_ "/bob",
            "<body>over there</body><x xmlns='jabber:x:conference' jid='annex@" MUC_ "' reason='come'/>");
    Str annex("annex@" MUC_);
    ZelXmppMembership* x = nullptr;
    ASSERT_TRUE(
        e2e::PollUntil([&] { return (x = ZelXmppServiceFindMembership(service, &annex.s)) != nullptr; }));
    Hold(&x->iface);
    Answer(Next(INFO_NS_),
           "<query xmlns='" INFO_NS_ "'><feature var='http://jabber.org/protocol/muc'/></query>");
    ASSERT_TRUE(e2e::PollUntil([&] { return invitations.Count() == 1; }));
    EXPECT_TRUE(x->iface.table->RejectInvitation(&x->iface)) << "invited, so it may refuse";
    ZelXmppMembership* lobby = ZelXmppMembershipFromInterface(m);
    ZelMutexLock(&lobby->lock);
    EXPECT_EQ(ZEL_XMPP_ROOM_ENTERED, lobby->roomState);
    EXPECT_EQ(0u, ZelStringLength(&lobby->inviterJid));
    ZelMutexUnlock(&lobby->lock);
}

TEST_F(XmppRoomOperationsTest, InvitationsAreDirectOrMediatedByAMembersOnlyRoom)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    Str carol("carol@localhost");
    ASSERT_TRUE(m->table->Invite(m, &carol.s, "come in"));
    SentIq direct = Next("jabber:x:conference");
    EXPECT_EQ("carol@localhost", direct.to);
    EXPECT_NE(std::string::npos, direct.text.find("jid=\"" ROOM_ "\"")) << direct.text;
    EXPECT_NE(std::string::npos, direct.text.find("reason=\"come in\"")) << direct.text;

    ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
    ZelMutexLock(&x->lock);
    ZelRoomPropertiesSetMembersOnly(&x->roomProperties, 1);
    ZelMutexUnlock(&x->lock);
    ZelVector<ZelString> two;
    ZelVectorConstructDefault(&two, A_());
    ZelVectorAppendCStr(&two, "dave@localhost", ZEL_FALSE);
    ZelVectorAppendCStr(&two, "erin@localhost", ZEL_FALSE);
    ASSERT_TRUE(m->table->InviteN(m, &two, NULL));
    ZelVectorDestruct(&two);
    for (const char* who : {"dave@localhost", "erin@localhost"})
    {
        SentIq mediated = Next("<invite");
        EXPECT_EQ(ROOM_, mediated.to);
        EXPECT_NE(std::string::npos, mediated.text.find(std::string("<invite to=\"") + who + "\"")) << mediated.text;
        EXPECT_EQ(std::string::npos, mediated.text.find("<reason>")) << mediated.text;
    }
    ZelVector<ZelString> none;
    ZelVectorConstructDefault(&none, A_());
    EXPECT_TRUE(m->table->InviteN(m, &none, "nobody"));
    ZelVectorDestruct(&none);
}

/* Invitations made while the room is created wait for its configuration. */
TEST_F(XmppRoomOperationsTest, InvitationsDuringCreationFollowTheConfiguration)
{
    for (int membersOnly = 0; membersOnly < 2; ++membersOnly)
    {
        SCOPED_TRACE(membersOnly);
        ZelRoomProperties properties;
        ZelRoomPropertiesConstruct(&properties, A_());
        ZelRoomPropertiesSetMembersOnly(&properties, (uint8_t)membersOnly);
        const std::string name = "made" + std::to_string(membersOnly);
        const size_t mark = server->All().size();
        ZelSignalingMembership* made = Hold(User()->table->CreateRoomMembership(User(), name.c_str(), &properties, MUC_));
        ZelRoomPropertiesDestruct(&properties);
        ASSERT_NE(nullptr, made);
        ASSERT_TRUE(made->table->Attach(made, &events.head));
        Str bob("bob@localhost");
        ASSERT_TRUE(made->table->Invite(made, &bob.s, NULL));
        SentIq join = Next("http://jabber.org/protocol/muc\"");
        Reflect(join.to, "owner");
        Answer(Next("muc#owner"), "<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                                  "type='form'><field var='muc#roomconfig_membersonly' type='boolean'/></x></query>");
        SentIq submit = Next("muc#owner");
        EXPECT_EQ(std::string::npos, server->All().find("bob@localhost\"", mark)) << "nothing before the configuration";
        Answer(submit, "");
        SentIq invitation = Next("bob@localhost");
        if (membersOnly)
            EXPECT_NE(std::string::npos, invitation.text.find("<invite to=\"bob@localhost\"")) << invitation.text;
        else
            EXPECT_NE(std::string::npos, invitation.text.find("jabber:x:conference")) << invitation.text;
        EXPECT_NE(std::string::npos, Next("unavailable").text.find("type=\"unavailable\"")) << "the creator leaves after";
    }
}

TEST_F(XmppRoomOperationsTest, RoomPropertiesGiveTheirResultCodes)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const std::string form =
        "<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='form'>"
        "<field var='FORM_TYPE' type='hidden'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
        "<field var='muc#roomconfig_roomname' type='text-single'><value>Lobby</value></field></x></query>";
    /* A refusal is logged with its reason; an answer of another shape gives its code alone. */
    const std::string getFailed = "Get properties failed for room: " ROOM_ ", reason: ";
    const struct
    {
        std::string type, inner, expected, logged;
    } kGets[] = {
        {"result", form, "0 name=Lobby", ""},
        {"error", "<error type='auth'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         "2 name=", getFailed + "Unauthorized"},
        {"error", "<error type='auth'><not-authorized xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         "2 name=", getFailed + "Unauthorized"},
        {"error",
         "<error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         "4 name=", getFailed + "Miscellaneous Remote Error"},
        {"result", "", "4 name=", ""}};
    for (const auto& c : kGets)
    {
        ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        const size_t n = results.All().size();
        ASSERT_TRUE(m->table->GetRoomProperties(m, Results::Properties, &results));
        SentIq get = Next("muc#owner");
        EXPECT_NE(std::string::npos, get.text.find("type=\"get\""));
        Answer(get, c.inner, c.type);
        ASSERT_TRUE(results.WaitCount(n + 1));
        EXPECT_EQ(c.expected, results.All()[n]);
        EXPECT_EQ(c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged},
                  RoomFailures_(log))
            << c.expected;
    }

    const std::string setFailed = "Set properties failed for room: " ROOM_ ", reason: ";
    const struct
    {
        std::string type, inner, expected, logged;
    } kSets[] = {
        {"error", "<error type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", "2",
         setFailed + "Conflict"},
        {"error", "<error type='auth'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", "3",
         setFailed + "Unauthorized"},
        {"error",
         "<error type='modify'><not-acceptable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", "4",
         setFailed + "Not Acceptable"},
        {"error", "<error type='cancel'><not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         "5", setFailed + "Not Allowed"},
        {"error",
         "<error type='wait'><resource-constraint xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", "7",
         setFailed + "Miscellaneous Remote Error"},
        {"result", "", "0", ""}};
    ZelRoomProperties properties;
    ZelRoomPropertiesConstruct(&properties, A_());
    Str description("New description");
    ZelRoomPropertiesSetDescription(&properties, &description.s);
    for (const auto& c : kSets)
    {
        ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        const size_t n = results.All().size();
        ASSERT_TRUE(m->table->SetRoomProperties(m, &properties, Results::Record, &results));
        SentIq set = Next("muc#owner");
        EXPECT_NE(std::string::npos, set.text.find("type=\"submit\""));
        Answer(set, c.inner, c.type);
        ASSERT_TRUE(results.WaitCount(n + 1));
        EXPECT_EQ(c.expected, results.All()[n]);
        EXPECT_EQ(c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged},
                  RoomFailures_(log))
            << c.expected;
        ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
        ZelMutexLock(&x->lock);
        const std::string now = S_(&x->roomProperties.description);
        ZelMutexUnlock(&x->lock);
        EXPECT_EQ(c.expected == "0" ? "New description" : "", now) << "merged only after success";
    }
    ZelRoomPropertiesDestruct(&properties);
}

TEST_F(XmppRoomOperationsTest, ClearancesAreSetAndListed)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ZelVector_ZelRoomClearanceEntry list;
    ZelVectorConstructDefault(&list, A_());
    EXPECT_FALSE(m->table->SetClearances(m, &list, Results::Record, &results)) << "an empty list";
    const char* const kUsers[] = {"o@localhost", "n@localhost", "m@localhost", "mod@localhost", "a@localhost", "w@localhost"};
    for (int32_t c = 0; c < 6; ++c)
    {
        ZelRoomClearanceEntry e;
        ZelStringConstructCStr(&e.userId, kUsers[c], A_());
        e.clearance = (ZelRoomClearance)c;
        ZelVectorPushBack(&list, &e);
        ZelStringDestruct(&e.userId);
    }
    ASSERT_TRUE(m->table->SetClearances(m, &list, Results::Record, &results));
    SentIq set = Next("muc#admin");
    EXPECT_NE(std::string::npos, set.text.find("type=\"set\""));
    for (const char* item : {"<item affiliation=\"outcast\" jid=\"o@localhost\">", "<item affiliation=\"none\" jid=\"n@localhost\">",
                             "<item affiliation=\"member\" jid=\"m@localhost\">", "<item jid=\"mod@localhost\" role=\"moderator\">",
                             "<item affiliation=\"admin\" jid=\"a@localhost\">", "<item affiliation=\"owner\" jid=\"w@localhost\">"})
        EXPECT_NE(std::string::npos, set.text.find(item)) << item << " in " << set.text;
    Answer(set, "");
    ASSERT_TRUE(results.WaitCount(1));
    EXPECT_EQ("0", results.All()[0]);
    ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
    Str member("m@localhost");
    ZelMutexLock(&x->lock);
    EXPECT_EQ(ZEL_ROOMCLEARANCE_MEMBER, ZelRoomPropertiesGetClearance(&x->roomProperties, &member.s));
    ZelMutexUnlock(&x->lock);
    ZelVectorDestruct(&list);

    for (int32_t clearance : {0, 1, -1, 6})
        EXPECT_TRUE(m->table->GetUsersByClearance(m, clearance, Results::Users, &results)) << clearance;
    const struct
    {
        int32_t clearance;
        const char* item;
    } kGets[] = {{2, "<item affiliation=\"member\">"}, {3, "<item role=\"moderator\">"}, {4, "<item affiliation=\"admin\">"}, {5, "<item affiliation=\"owner\">"}};
    for (const auto& g : kGets)
    {
        ASSERT_TRUE(m->table->GetUsersByClearance(m, g.clearance, Results::Users, &results));
        SentIq get = Next("muc#admin");
        EXPECT_NE(std::string::npos, get.text.find("type=\"get\""));
        EXPECT_NE(std::string::npos, get.text.find(g.item)) << get.text;
        if (g.clearance == 2)
            Answer(get, "<query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='member' jid='m@localhost'/>"
                        "<item affiliation='member' nick='nojid'/><item affiliation='member' jid='k@localhost'/></query>");
        else if (g.clearance == 3)
            Answer(get, "<error type='auth'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", "error");
        else if (g.clearance == 4)
            Answer(get, "");
        else
            Answer(get, "<error type='cancel'><feature-not-implemented xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", "error");
    }
    ASSERT_TRUE(results.WaitCount(5));
    EXPECT_EQ((std::vector<std::string>{"0", "0 c2 m@localhost k@localhost", "2 c3", "4 c4", "4 c5"}),
              results.All())
        << "clearances 0 and 1 and those outside never answer";
}

TEST_F(XmppRoomOperationsTest, HistorySkipsIncompleteItemsAndKeepsTheTotal)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    EXPECT_TRUE(m->table->IsHistorySupported(m));
    EXPECT_TRUE(m->table->IsReceiptSupported(m));
    EXPECT_TRUE(m->table->IsMessageCursorSupported(m));
    ZelXmppHistoryRange byId = {0, 120, 5, 0};
    ASSERT_TRUE(m->table->GetHistory(m, &byId, Results::History, &results));
    SentIq get = Next("ZelXmppMucHistory.xsd");
    EXPECT_NE(std::string::npos, get.text.find("type=\"set\""));
    EXPECT_NE(std::string::npos, get.text.find("<gethistory before=\"5\"><apexmessageid>120</apexmessageid></gethistory>"))
        << get.text;
    Answer(get, "<query xmlns='" NS_ "ZelXmppMucHistory.xsd'><history count='40'>"
                "<item messageid='101' timestamp='2020-01-02T03:04:05Z' from='" ROOM_ "/bob' body='hi'/>"
                "<item messageid='102' timestamp='2020-01-02T03:04:06Z' from='" ROOM_ "/gone' ofrom='zed@localhost/x' body='bye' type='mediastop'/>"
                "<item messageid='103' timestamp='2020-01-02T03:04:07Z' from='" ROOM_ "' body='room' type='mediastart'/>"
                "<item messageid='104' timestamp='2020-01-02T03:04:08Z' from='" ROOM_ "/stranger' body='who'/>"
                "<item timestamp='2020-01-02T03:04:09Z' from='" ROOM_ "/bob' body='no id'/>"
                "<item messageid='105' from='" ROOM_ "/bob' body='no time'/>"
                "<item messageid='106' timestamp='2020-01-02T03:04:09Z' body='no sender'/>"
                "<item messageid='107' timestamp='2020-01-02T03:04:09Z' from='" ROOM_ "/bob'/>"
                "</history></query>");
    ASSERT_TRUE(results.WaitCount(1));
    EXPECT_EQ("0 total=40 [101 0 bob=bob@localhost 0 hi 1577934245] [102 0 gone=zed@localhost 2 bye 1577934246]"
              " [103 1 = 1 room 1577934247] [104 2 = 0 who 1577934248]",
              results.All()[0]);

    ZelXmppHistoryRange byTime = {1, 1577934245LL * 1000000000, 0, 3};
    ASSERT_TRUE(m->table->GetHistory(m, &byTime, Results::History, &results));
    get = Next("ZelXmppMucHistory.xsd");
    EXPECT_NE(std::string::npos, get.text.find("<gethistory after=\"3\"><apextimestamp>2020-01-02T03:04:05Z</apextimestamp>"))
        << get.text;
    Answer(get, "<error type='auth'><not-authorized xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", "error");
    ASSERT_TRUE(results.WaitCount(2));
    EXPECT_EQ("2 total=0", results.All()[1]);

    Str bob("bob");
    ASSERT_TRUE(m->table->GetMessageCursor(m, &bob.s, Results::Cursor, &results));
    get = Next("ZelXmppMessageCursor.xsd");
    EXPECT_NE(std::string::npos, get.text.find("<getcursor><participant>bob</participant></getcursor>")) << get.text;
    Answer(get, "<query xmlns='" NS_ "ZelXmppMessageCursor.xsd'><cursorpos><participantpos participant='bob' pos='17'/>"
                "<participantpos participant='carol' pos='9000000000'/></cursorpos></query>");
    ASSERT_TRUE(results.WaitCount(3));
    EXPECT_EQ("0 bob@17 carol@9000000000", results.All()[2]);
    ASSERT_TRUE(m->table->GetMessageCursor(m, NULL, Results::Cursor, &results));
    get = Next("ZelXmppMessageCursor.xsd");
    EXPECT_NE(std::string::npos, get.text.find("<getcursor></getcursor>")) << get.text;
    Answer(get, "");
    ASSERT_TRUE(results.WaitCount(4));
    EXPECT_EQ("4", results.All()[3]);
}

/* A time-out (an answer that is no answer) reports "No Response", and the late answer nothing more. */
TEST_F(XmppRoomOperationsTest, TimedOutRequestsReportNoResponseOnce)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
    auto onlyKey = [&] {
        ZelMutexLock(&x->lock);
        const uint32_t key = ZelHashMapSize(&x->pending) == 1 ? ZelHashMapBegin(&x->pending)->element.key : 0;
        ZelMutexUnlock(&x->lock);
        return key;
    };
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ZelRoomProperties properties;
    ZelRoomPropertiesConstruct(&properties, A_());
    ASSERT_TRUE(m->table->SetRoomProperties(m, &properties, Results::Record, &results));
    ZelRoomPropertiesDestruct(&properties);
    SentIq set = Next("muc#owner");
    uint32_t key = onlyKey();
    ASSERT_NE(0u, key);
    ZelXmppMembershipAnswerPending_(x, key, NULL);
    ASSERT_TRUE(results.WaitCount(1));
    EXPECT_EQ("1", results.All()[0]);
    Answer(set, "");

    ASSERT_TRUE(m->table->GetUsersByClearance(m, 4, Results::Users, &results));
    SentIq get = Next("muc#admin");
    key = onlyKey();
    ASSERT_NE(0u, key) << "the late answer took nothing with it";
    ZelXmppMembershipAnswerPending_(x, key, NULL);
    ZelXmppMembershipAnswerPending_(x, key, NULL);
    Answer(get, "<query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='admin' jid='a@localhost'/></query>");
    /* a request after them is answered in order: the two before gave one line each */
    ASSERT_TRUE(m->table->GetRoomProperties(m, Results::Properties, &results));
    Answer(Next("muc#owner"), "", "result");
    ASSERT_TRUE(results.WaitCount(3));
    EXPECT_EQ((std::vector<std::string>{"1", "1 c4", "4 name="}), results.All());
    EXPECT_EQ(0u, onlyKey());
    /* unanswered properties give their code alone; the member list names the silence */
    EXPECT_EQ((std::vector<std::string>{"Get users by clearance failed for room: " ROOM_
                                        ", reason: No Response from server"}),
              RoomFailures_(log));

    server->Drop();
    EXPECT_TRUE(e2e::PollUntil([&] { return !m->table->GetRoomProperties(m, Results::Properties, &results); }))
        << "not sent: refused, and no callback follows";
}

/* Commands are a handle over the model's command list. */
struct Commands
{
    ZelVector_ZelFeccCommand list;
    ZelSharedPtr handle;
    Commands()
    {
        ZelVectorConstructDefault(&list, A_());
        handle.object = &list;
    }
    ~Commands() { ZelVectorDestruct(&list); }
    void Go(const char* param, double vel)
    {
        ZelFeccGo go;
        ZelFeccGoConstructCStr(&go, param, vel, A_());
        ZelFeccCommand c;
        ZelFeccCommandConstructGo(&c, &go);
        ZelVectorPushBack(&list, &c);
        ZelFeccCommandDestruct(&c);
        ZelFeccGoDestruct(&go);
    }
    void Nudge(const char* param, int32_t nudges)
    {
        ZelFeccNudge nudge;
        ZelFeccNudgeConstructCStr(&nudge, param, nudges, A_());
        ZelFeccCommand c;
        ZelFeccCommandConstructNudge(&c, &nudge);
        ZelVectorPushBack(&list, &c);
        ZelFeccCommandDestruct(&c);
        ZelFeccNudgeDestruct(&nudge);
    }
    /* one the conversion cannot carry */
    void Unknown()
    {
        Nudge("x", 0);
        ZelFeccCommandDestruct(ZelVectorBack(&list));
        ZelVectorBack(&list)->kind = 9;
    }
};

TEST_F(XmppRoomOperationsTest, CameraControlGoesToTheOccupantsRealJid)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    Str camera("cam1"), bob("bob"), carol("carol"), nobody("nobody");
    Commands commands;
    commands.Go("pan", -0.5);
    commands.Unknown();
    commands.Nudge("zoom", 2);
    EXPECT_FALSE(m->table->ControlCamera(m, &nobody.s, &camera.s, &commands.handle));
    EXPECT_FALSE(m->table->ControlCamera(m, &carol.s, &camera.s, &commands.handle)) << "the room hid carol's JID";
    ASSERT_TRUE(m->table->ControlCamera(m, &bob.s, &camera.s, &commands.handle));
    SentIq sent = Next("<fecc");
    EXPECT_EQ("bob@localhost/x", sent.to);
    EXPECT_NE(std::string::npos, sent.text.find("type=\"normal\""));
    EXPECT_NE(std::string::npos, sent.text.find("<cmds source=\"cam1\"><go param=\"pan\" vel=\"-0.500000\"></go></cmds>"))
        << sent.text;
    Commands unbuildable;
    unbuildable.Unknown();
    EXPECT_FALSE(m->table->ControlCamera(m, &bob.s, &camera.s, &unbuildable.handle));
}

} // namespace QUILO_UNITY_ID
} // namespace

/* The program may compile its files as one unit, and the next file names its own room. */
#undef NS_
#undef ROOM_
