/* Room operations against ejabberd on loopback, with a slixmpp occupant: messages, subject, chat
 * states and receipts both ways, kicking, invitations direct, mediated and queued, room properties and clearances, and camera control between two of
 * our clients. */

#include <signal.h>
#include "tests/support/EjabberdServer.h"
#include "tests/xmpp/XmppEngineClient.h"

#include "Zel/Client/ZelRoomRequests.h"
#include "model/room/ZelRoomClearances.h"
#include "web/ZelCsTlsTransport.h"

#include <algorithm>
#include <memory>
#include <regex>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace xmppmembership;

#define ROOMS_ "@conference.localhost"

/* A room sends its subject, empty or not, to each occupant that enters, at a time of its own
   choosing against the presences; the cases that count the other events leave it out. */
std::vector<std::string> WithoutSubject_(std::vector<std::string> lines)
{
    // rfind with position 0 tests a prefix without searching on, so both "subject " with nothing
    // after it and "subject News" go. The other lines keep their order, which the tests that
    // compare whole lists need.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.rfind("subject ", 0) == 0; }),
                lines.end());
    return lines;
}

/* The code and, for users by clearance, the users; one line per call. */
struct Answers
{
    // The callbacks below get the address of the Answers object as userData and add their text
    // here; the test's thread waits on it.
    xmpptest::Heard heard;
    // For requests whose outcome is the code alone, SetRoomProperties and SetClearances. Two such
    // answers give the same text, so a test that makes both has to count lines.
    static void Code(ZelSignalingMembership*, void* result, void* userData)
    {
        const ZelSignalingMembershipResult* r = static_cast<const ZelSignalingMembershipResult*>(result);
        static_cast<Answers*>(userData)->heard.Add("code " + std::to_string(r->code));
    }
    static void Users(ZelSignalingMembership*, void* result, void* userData)
    {
        const ZelSignalingMembershipResult* r = static_cast<const ZelSignalingMembershipResult*>(result);
        // The result is untyped: for GetUsersByClearance, values[0] is the clearance asked for as
        // an int32_t and values[1] the list of users. A member list with bob in it reads "users 0
        // c2 bob@localhost".
        const ZelVector<ZelString>* users = static_cast<const ZelVector<ZelString>*>(r->values[1]);
        std::string line = "users " + std::to_string(r->code) + " c" +
                           std::to_string(*static_cast<const int32_t*>(r->values[0]));
        // begin and end are plain pointers, end one past the last user. An empty list adds
        // nothing, and the line stops after the clearance.
        for (const ZelString* u = users->begin; u != users->end; ++u)
            line += " " + S_(u);
        static_cast<Answers*>(userData)->heard.Add(line);
    }
    static void Properties(ZelSignalingMembership*, void* result, void* userData)
    {
        const ZelSignalingMembershipResult* r = static_cast<const ZelSignalingMembershipResult*>(result);
        // Read whatever the code is: a refused request is expected to carry properties too, with
        // an empty name, as in "properties 2 " for the room that is not ours.
        const ZelRoomProperties* p = static_cast<const ZelRoomProperties*>(r->values[0]);
        static_cast<Answers*>(userData)->heard.Add("properties " + std::to_string(r->code) + " " + S_(&p->name));
    }
};

// The server is shared by the suite, while the client stack, the signed-in clients and the slixmpp
// process are made anew for each test. A test drives our side through the membership's function
// table and bob's through Tell. What happened comes back as text: our listeners' lines in each
// client, bob's in the output file that Said reads.
class XmppRoomE2eTest : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    // Stays null when the suite is not run as root, and SetUp looks at it before a test may use
    // its ports.
    static e2e::EjabberdServer* server;
    static std::string dir;
    // Whether ZelSignalingInitialize succeeded. googletest calls TearDown after a skipped or
    // failed SetUp too, so TearDown needs this to undo only what was done.
    bool signaling = false;
    // Held by pointer so that a Client keeps its address when the vector grows: tests go on using
    // alice's pointer after carol has signed in.
    std::vector<std::unique_ptr<Client>> clients;
    e2e::Process occupant;
    // The path of the file the occupant writes to, not its text. StartOccupant sets it, so Said
    // means nothing before that.
    std::string output;

    static void SetUpTestSuite()
    {
        // The same condition as in SetUp: here it leaves server null, there it skips the test, so
        // a run without root shows skips and not failures.
        if (getuid() != 0)
            return;
        e2e::EjabberdOptions options;
        options.directTls = false;
        // An empty answer means the server was started, any other is the reason it was not.
        // StartOccupant passes one fixed password, the one bob and carol are given here; another
        // account for the occupant has to share it.
        const std::string why =
            e2e::StartSuiteServer(server, dir, "zelxmpprooms", options, {"bob secret2", "carol secret2"});
        if (!why.empty())
            ADD_FAILURE() << why;
    }

    static void TearDownTestSuite() { e2e::StopSuiteServer(server, dir); }

    void SetUp() override
    {
        // Writing to a socket or pipe whose other end has gone would otherwise end the whole test
        // process. Ignored, the write fails with an error instead, as when the occupant has exited
        // before a command.
        signal(SIGPIPE, SIG_IGN);
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        // The order matters: running is looked at only once server is known not to be null.
        ASSERT_TRUE(server != nullptr && server->running);
        // The assignment inside the assertion is meant: it asserts the result and keeps it for
        // TearDown.
        ASSERT_TRUE(signaling = ZelSignalingInitialize());
        // NULL on success, otherwise a text that says what failed, which is why a null pointer is
        // the good case here.
        const char* failed = Build(A_());
        ASSERT_EQ(failed, nullptr) << failed;
    }

    void TearDown() override
    {
        // Taken down against the order of building: first the peer, then our clients, then the
        // stack they were given, and the library last.
        occupant.Stop();
        // Each client is stopped before the first one is destroyed, so none is still at work while
        // another goes.
        for (auto& c : clients)
            c->Stop();
        // The clients were handed the address of the TLS transport and the loop's timer manager at
        // sign-in, so they have to be gone before Destroy.
        clients.clear();
        Destroy();
        if (signaling)
            ZelSignalingUninitialize();
        signaling = false;
    }

    // The fixture keeps the client; the pointer returned is good until TearDown. Nothing is
    // asserted here: a failed sign-in shows as a null service, which each test checks first.
    Client* SignIn(const char* user, const char* secret)
    {
        clients.emplace_back(new Client());
        clients.back()->SignIn(user, secret, server->starttlsPort, dir + "/ca.crt", &tls.base,
                               ZelSocketTimerLoopGetTimerManager(&loop), "conference.localhost");
        return clients.back().get();
    }

    // Creates the room on the fixture's conference service and enters it, so the listener hears
    // "created 0" and then "entered 0". NULL when that failed; the tests check it.
    ZelSignalingMembership* MakeRoom(Client* c, const char* name, bool membersOnly = false)
    {
        return c->MakeRoom(name, "conference.localhost", membersOnly);
    }

    // An ASSERT leaves only the function it stands in, so a test wraps this call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void StartOccupant(const char* user, const char* nick)
    {
        // Set before the process starts, because the wait for "ready" below already reads this
        // file.
        output = dir + "/" + nick + ".out";
        // The script takes its arguments by position: user, password, nick, CA file, port. The
        // rooms are not among them; they come later as commands through Tell.
        ASSERT_TRUE(occupant.Start({"/usr/bin/python3", QUILO_XMPP_TEST_DATA_DIR "/slixmpp_occupant.py", user, "secret2",
                                    nick, dir + "/ca.crt", std::to_string(server->starttlsPort)},
                                   "", output));
        ASSERT_TRUE(Said("ready")) << e2e::ReadFile(output);
    }

    /* A line of the occupant that starts so. */
    bool Said(const std::string& start)
    {
        // The newline put in front lets the first line match like any other: "ready" is found as
        // "\nready". The whole file is read again at each try, so a line from long ago matches
        // too; to see that something happened a second time, count the lines instead.
        return occupant.WaitUntil(
            [&] { return ("\n" + e2e::ReadFile(output)).find("\n" + start) != std::string::npos; }, 60);
    }

    // The newline ends the command for the script. A failed send marks the test as failed but
    // returns only from Tell, so the caller goes on to its next wait.
    void Tell(const std::string& command) { ASSERT_TRUE(occupant.Send(command + "\n")); }

    /* A room of alice's with bob from slixmpp in it; NULL, the failure said, when that did not come. */
    ZelSignalingMembership* RoomWithBob(Client* alice, const char* name)
    {
        ZelSignalingMembership* m = MakeRoom(alice, name);
        if (m == nullptr)
            return nullptr;
        StartOccupant("bob@localhost", "bob");
        // The name is a run-time pointer here, so ROOMS_ has to be added to a std::string rather
        // than set beside a literal.
        const std::string room = std::string(name) + ROOMS_;
        Tell("join " + room);
        // Both sides have to agree: bob has seen himself in the room and alice's listener has told
        // of him. A participants line lists who came after +, who was updated after ~ and who left
        // after -, so here bob came and nobody else changed.
        const bool in = Said("in " + room) && alice->room.WaitFor("participants +bob=bob@localhost ~ -");
        EXPECT_TRUE(in) << e2e::ReadFile(output);
        return in ? m : nullptr;
    }
};

// Static members that are not inline need a definition outside the class; server starts as null,
// which SetUp relies on.
e2e::EjabberdServer* XmppRoomE2eTest::server = nullptr;
std::string XmppRoomE2eTest::dir;

TEST_F(XmppRoomE2eTest, ChatWithASlixmppOccupant)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ZelSignalingMembership* m = MakeRoom(alice, "chat");
    ASSERT_NE(nullptr, m);
    // Our nick in the room. The occupant names the sender of what it hears by nick, so it is
    // needed to build the lines expected of bob.
    const std::string nick = Client::Nick(m);
    ASSERT_NO_FATAL_FAILURE(StartOccupant("bob@localhost", "bob"));
    Tell("join chat" ROOMS_);
    ASSERT_TRUE(Said("in chat" ROOMS_)) << e2e::ReadFile(output);
    ASSERT_TRUE(alice->room.WaitFor("participants +bob=bob@localhost ~ -"));

    // Each step waits for its line at the peer before the next is sent, so a failure points at one
    // operation.
    ASSERT_TRUE(m->table->SendMessage(m, "hello bob"));
    EXPECT_TRUE(Said("message " + nick + " hello bob")) << e2e::ReadFile(output);
    ASSERT_TRUE(m->table->SetSubject(m, "Plans"));
    EXPECT_TRUE(Said("subject " + nick + " Plans")) << e2e::ReadFile(output);
    // Chat states cross as numbers on our side and as names on the wire: 1 here arrives at bob as
    // composing, and his paused below arrives here as 4.
    ASSERT_TRUE(m->table->SendChatState(m, 1));
    EXPECT_TRUE(Said("state " + nick + " composing")) << e2e::ReadFile(output);
    EXPECT_TRUE(alice->room.WaitFor("message me=alice@localhost 0 hello bob live id=0")) << "the room's echo is ours";

    // 301 is the id bob puts on his message; our listener has to give back the same one, as
    // id=301.
    Tell("say chat" ROOMS_ " 301 hi alice");
    EXPECT_TRUE(alice->room.WaitFor("message bob=bob@localhost 0 hi alice live id=301")) << e2e::ReadFile(output);
    Tell("subject chat" ROOMS_ " News");
    EXPECT_TRUE(alice->room.WaitFor("subject News"));
    Tell("state chat" ROOMS_ " paused");
    EXPECT_TRUE(alice->room.WaitFor("state bob 4"));
    // No message with the id 55 was sent in this test: a receipt is passed on with the id it
    // names, without being matched to a message.
    Tell("receipt chat" ROOMS_ " 55");
    EXPECT_TRUE(alice->room.WaitFor("acknowledged bob 55"));

    /* Our owner removes bob. */
    ASSERT_TRUE(m->table->Kick(m, "bob", "enough"));
    // The status codes of the multi-user chat standard: 110 says that the presence is about the
    // receiver himself, 307 that he was kicked. This comes last, as bob is out of the room
    // afterwards.
    EXPECT_TRUE(Said("out chat" ROOMS_ " 110 307")) << e2e::ReadFile(output);
}

/* A room-media conference is the room's word alone: one that slixmpp sends from its own address, and
   one that ejabberd relays from another occupant of our room, are refused and change nothing. */
TEST_F(XmppRoomE2eTest, ConferenceFromAnotherThanTheRoomIsRefused)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    // Bob has to be an occupant, or the room would not relay his request to alice in the second
    // round.
    ZelSignalingMembership* m = RoomWithBob(alice, "confs");
    ASSERT_NE(nullptr, m);
    ZelSignalingConnection* c = alice->User()->table->GetConnection(alice->User());
    // The full JID, with the resource: a query to the bare one would be answered by the server on
    // the account's behalf and not reach our client.
    const std::string aliceJid = S_(c->table->GetJid(c));
    /* Whole lines only: the peer may be writing the last one as it is read. */
    auto count = [&](const std::string& line)
    {
        std::string text = "\n" + e2e::ReadFile(output);
        // Cuts off what follows the last newline: "\nready\niq err" becomes "\nready\n", and the
        // half-written line is counted at a later try. The newline put in front means there is at
        // least one to find.
        text.erase(text.rfind('\n') + 1);
        size_t n = 0;
        for (size_t at = text.find("\n" + line); at != std::string::npos; at = text.find("\n" + line, at + 1))
            ++n;
        return n;
    };
    // How many requests bob has sent so far. The output file only grows, so the answers in it are
    // compared with this total and not with one.
    size_t asked = 0;
    // The first address goes straight to our client, the second through the room, which passes it
    // on as coming from bob's place in it.
    for (const std::string& to : {aliceJid, "confs" ROOMS_ "/" + Client::Nick(m)})
    {
        SCOPED_TRACE(to);
        Tell("conf " + to);
        ++asked;
        // Either kind of answer ends the wait, an acceptance too, so a request wrongly taken fails
        // at once in the check below instead of running out the time. In the second round two
        // answers in all are needed.
        ASSERT_TRUE(occupant.WaitUntil([&] { return count("iq error ") + count("answered conf") >= asked; }, 60))
            << e2e::ReadFile(output);
        // The newline at the end makes this a whole-line match, so nothing may follow the error
        // condition.
        EXPECT_EQ(asked, count("iq error cancel item-not-found\n")) << e2e::ReadFile(output);
    }
    /* no membership is made for the sender; the room's address finds our own */
    for (const char* address : {"bob@localhost", "confs" ROOMS_ "/bob"})
    {
        Str jid(address);
        ZelXmppMembership* found = ZelXmppServiceFindMembership(alice->service, &jid.s);
        EXPECT_EQ(address[0] == 'b' ? nullptr : ZelXmppMembershipFromInterface(m), found) << address;
        // A found membership comes with a reference of its own, which has to be given back.
        if (found != nullptr)
            ZelXmppMembershipRelease(found);
    }
    ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
    // The session fields are shared with the engine's threads, so they are read under the
    // membership's lock. After two refused requests the session must still be idle, with no
    // reflector address taken from them.
    ZelMutexLock(&x->lock);
    EXPECT_EQ(ZEL_XMPP_SESSION_IDLE, x->sessionState);
    EXPECT_EQ(0u, ZelStringLength(&x->reflectorJid));
    ZelMutexUnlock(&x->lock);
}

TEST_F(XmppRoomE2eTest, InvitationsDirectMediatedAndQueued)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ASSERT_NO_FATAL_FAILURE(StartOccupant("bob@localhost", "bob"));
    Str bob("bob@localhost");

    ZelSignalingMembership* open = MakeRoom(alice, "open");
    ASSERT_NE(nullptr, open);
    // An open room is joined by anyone who knows its address, so the invitation goes from us
    // straight to bob. In the members-only room below the room itself has to pass it on, which bob
    // reports as mediated, with alice as the inviter.
    ASSERT_TRUE(open->table->Invite(open, &bob.s, "come"));
    EXPECT_TRUE(Said("direct open" ROOMS_ " reason=come")) << e2e::ReadFile(output);

    ZelSignalingMembership* closed = MakeRoom(alice, "closed", true);
    ASSERT_NE(nullptr, closed);
    ASSERT_TRUE(closed->table->Invite(closed, &bob.s, NULL));
    EXPECT_TRUE(Said("mediated closed" ROOMS_ " from=alice@localhost")) << e2e::ReadFile(output);

    /* made while the room is created: sent once it is configured */
    ZelRoomProperties properties;
    ZelRoomPropertiesConstruct(&properties, A_());
    ZelRoomPropertiesSetMembersOnly(&properties, 1);
    // Made step by step and not through MakeRoom, because the invitation has to fall between
    // Attach and the end of the creation.
    ZelSignalingMembership* queued = alice->User()->table->CreateRoomMembership(alice->User(), "queued", &properties,
                                                                                "conference.localhost");
    ZelRoomPropertiesDestruct(&properties);
    ASSERT_NE(nullptr, queued);
    alice->held.push_back(queued);
    /* The server is held still from the join until the invitation is made, so that the creation cannot
       finish first (the creator then leaves the room, and a members-only room takes no invitation from
       a non-occupant) however the threads are scheduled. */
    const bool frozen = server->beam > 0 && kill(server->beam, SIGSTOP) == 0;
    // The two results are kept and asserted only after the server runs again. An ASSERT placed
    // here could return from the test with the server still stopped, and the tests after it would
    // hang.
    const bool attached = queued->table->Attach(queued, &alice->room.head);
    const bool invited = queued->table->Invite(queued, &bob.s, "later");
    if (frozen)
        kill(server->beam, SIGCONT);
    ASSERT_TRUE(attached);
    ASSERT_TRUE(invited);
    // Bob can only hear this once the server has gone on and the room is configured, so it shows
    // that the invitation was kept and then sent.
    EXPECT_TRUE(Said("mediated queued" ROOMS_ " from=alice@localhost")) << e2e::ReadFile(output);
    EXPECT_NE(std::string::npos, e2e::ReadFile(output).find("reason=later"));

}

TEST_F(XmppRoomE2eTest, PropertiesAndClearancesOfOwnedAndForeignRooms)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ZelSignalingMembership* m = MakeRoom(alice, "props");
    ASSERT_NE(nullptr, m);
    Answers answers;
    ASSERT_TRUE(m->table->GetRoomProperties(m, Answers::Properties, &answers));
    EXPECT_TRUE(answers.heard.WaitFor("properties 0 Room props"));

    ZelRoomProperties properties;
    ZelRoomPropertiesConstruct(&properties, A_());
    Str description("Described");
    // Only the description is set, so the name in this object stays as constructed; the check
    // below shows that an unset field does not wipe the room's name.
    ZelRoomPropertiesSetDescription(&properties, &description.s);
    ASSERT_TRUE(m->table->SetRoomProperties(m, &properties, Answers::Code, &answers));
    ASSERT_TRUE(answers.heard.WaitFor("code 0"));
    ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
    // Our own copy of the room's properties, read under the lock as the engine's threads use it
    // too. It is looked at only after "code 0", when the change has been accepted.
    ZelMutexLock(&x->lock);
    EXPECT_EQ("Described", S_(&x->roomProperties.description));
    EXPECT_EQ("Room props", S_(&x->roomProperties.name)) << "merged into what was there";
    ZelMutexUnlock(&x->lock);

    ZelVector_ZelRoomClearanceEntry list;
    ZelVectorConstructDefault(&list, A_());
    ZelRoomClearanceEntry e;
    // Only the string member is constructed, the clearance being a plain value, and so only the
    // string is destructed after the push.
    ZelStringConstructCStr(&e.userId, "bob@localhost", A_());
    e.clearance = ZEL_ROOMCLEARANCE_MEMBER;
    ZelVectorPushBack(&list, &e);
    ZelStringDestruct(&e.userId);
    ASSERT_TRUE(m->table->SetClearances(m, &list, Answers::Code, &answers));
    ZelVectorDestruct(&list);
    // The same text was already heard for the properties, so waiting for "code 0" would end at
    // once on the old line. Two of them mean that this request was answered as well.
    EXPECT_TRUE(e2e::PollUntil([&] { return answers.heard.Count("code 0") == 2; }));
    ASSERT_TRUE(m->table->GetUsersByClearance(m, ZEL_ROOMCLEARANCE_MEMBER, Answers::Users, &answers));
    // The number after c is the clearance asked for: 2 for member, and 5 for owner in the next
    // query. Alice owns the room because she made it.
    EXPECT_TRUE(answers.heard.WaitFor("users 0 c2 bob@localhost"));
    ASSERT_TRUE(m->table->GetUsersByClearance(m, ZEL_ROOMCLEARANCE_OWNER, Answers::Users, &answers));
    EXPECT_TRUE(answers.heard.WaitFor("users 0 c5 alice@localhost"));
    EXPECT_TRUE(m->table->GetUsersByClearance(m, ZEL_ROOMCLEARANCE_NONMEMBER, Answers::Users, &answers));

    /* in bob's room alice is no owner */
    ASSERT_NO_FATAL_FAILURE(StartOccupant("bob@localhost", "bob"));
    Tell("join bobs" ROOMS_);
    // The script says "made" when the join created the room and "in" when it was there already.
    // Made by bob's join, the room is his.
    ASSERT_TRUE(Said("made bobs" ROOMS_)) << e2e::ReadFile(output);
    ZelSignalingMembership* foreign = alice->EnterExisting("bobs" ROOMS_);
    ASSERT_NE(nullptr, foreign);
    // The same properties object is used again, which is why it is destructed only at the end. The
    // change is refused with code 3; the query after it ends with code 2 and no name.
    ASSERT_TRUE(foreign->table->SetRoomProperties(foreign, &properties, Answers::Code, &answers));
    EXPECT_TRUE(answers.heard.WaitFor("code 3"));
    ASSERT_TRUE(foreign->table->GetRoomProperties(foreign, Answers::Properties, &answers));
    EXPECT_TRUE(answers.heard.WaitFor("properties 2 "));
    ZelRoomPropertiesDestruct(&properties);
}

TEST_F(XmppRoomE2eTest, CameraControlReachesTheOtherClient)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    Client* carol = SignIn("carol@localhost", "secret2");
    ASSERT_TRUE(alice->service != nullptr && carol->service != nullptr);
    ZelSignalingMembership* m = MakeRoom(alice, "cams");
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* other = carol->EnterExisting("cams" ROOMS_);
    ASSERT_NE(nullptr, other);
    const std::string nick = Client::Nick(other);
    // The camera is addressed by the other occupant's nick, so alice has to know carol before the
    // command can find her.
    ASSERT_TRUE(alice->room.WaitFor("participants +" + nick + "=carol@localhost ~ -"));

    ZelVector_ZelFeccCommand list;
    ZelVectorConstructDefault(&list, A_());
    ZelFeccGo go;
    // The speed is printed with std::to_string, which gives six decimals: 0.5 arrives as
    // "go:pan:0.500000".
    ZelFeccGoConstructCStr(&go, "pan", 0.5, A_());
    ZelFeccCommand command;
    ZelFeccCommandConstructGo(&command, &go);
    ZelVectorPushBack(&list, &command);
    ZelFeccCommandDestruct(&command);
    ZelFeccGoDestruct(&go);
    // Zeroed and then pointed at the list on the stack, so this shared pointer owns nothing. The
    // list has to live until ControlCamera has returned and is destructed by hand.
    ZelSharedPtr commands = {};
    commands.object = &list;
    Str who(nick), camera("front");
    ASSERT_TRUE(m->table->ControlCamera(m, &who.s, &camera.s, &commands));
    ZelVectorDestruct(&list);
    ZelSignalingConnection* c = alice->User()->table->GetConnection(alice->User());
    // The command is addressed by nick, but carol is told alice's full JID as the sender, not her
    // place in the room.
    const std::string from = S_(c->table->GetJid(c));
    EXPECT_TRUE(carol->heard.WaitFor("fecc " + from + " front go:pan:0.500000"))
        << ::testing::PrintToString(carol->heard.Lines());
}

TEST_F(XmppRoomE2eTest, HistoryIsReplayedToALaterOccupant)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ZelSignalingMembership* m = MakeRoom(alice, "hist");
    ASSERT_NE(nullptr, m);
    ASSERT_NO_FATAL_FAILURE(StartOccupant("bob@localhost", "bob"));
    Tell("join hist" ROOMS_);
    ASSERT_TRUE(Said("in hist" ROOMS_)) << e2e::ReadFile(output);
    Tell("say hist" ROOMS_ " 302 before you came");
    // Once alice has the message the room has handled it, so it is in the history before carol
    // enters. Without this wait carol could be in first and get it live.
    ASSERT_TRUE(alice->room.WaitFor("message bob=bob@localhost 0 before you came live id=302"));

    Client* carol = SignIn("carol@localhost", "secret2");
    ASSERT_NE(nullptr, carol->service);
    ZelSignalingMembership* later = carol->EnterExisting("hist" ROOMS_);
    ASSERT_NE(nullptr, later);
    // The time after at= differs from run to run, so the line is compared up to there, and a line
    // whose time is -1 does not count. Polled because the history may come after the entry is
    // reported.
    EXPECT_TRUE(e2e::PollUntil([&] {
        for (const std::string& line : carol->room.All())
            if (line.rfind("message bob=bob@localhost 0 before you came delayed id=302 at=", 0) == 0 &&
                line != "message bob=bob@localhost 0 before you came delayed id=302 at=-1")
                return true;
        return false;
    })) << ::testing::PrintToString(carol->room.All());
}

/* Entering a room we made only after the creation ended and we left it: the empty room is gone, the
   enter makes it anew, and it must take our configuration again (carol, no moderator, sees real JIDs
   only where the room says whois anyone). Its creation is reported once. */
TEST_F(XmppRoomE2eTest, ARoomEnteredAfterItsCreatorLeftKeepsItsConfiguration)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ZelRoomProperties properties;
    ZelRoomPropertiesConstruct(&properties, A_());
    ZelRoomPropertiesSetWhoisModeratorsOnly(&properties, 0);
    ZelSignalingMembership* m = alice->User()->table->CreateRoomMembership(alice->User(), "late", &properties,
                                                                           "conference.localhost");
    ZelRoomPropertiesDestruct(&properties);
    ASSERT_NE(nullptr, m);
    alice->held.push_back(m);
    ASSERT_TRUE(m->table->Attach(m, &alice->room.head));
    // The enter has to come after the creator's leave for this case to arise; entering sooner is
    // what EnterRightAfterTheCreationIsAnswered covers.
    ASSERT_TRUE(e2e::PollUntil(
        [&] { return RoomState_(ZelXmppMembershipFromInterface(m)) == ZEL_XMPP_ROOM_AVAILABLE; }))
        << "the creator left";
    ASSERT_TRUE(m->table->Enter(m, &alice->room.head));
    ASSERT_TRUE(alice->room.WaitFor("entered 0")) << ::testing::PrintToString(alice->room.All());
    ASSERT_NO_FATAL_FAILURE(StartOccupant("bob@localhost", "bob"));
    Tell("join late" ROOMS_);
    // "in" and not "made": alice's entry has already brought the room back, and bob must not
    // become its maker.
    ASSERT_TRUE(Said("in late" ROOMS_)) << e2e::ReadFile(output);
    ASSERT_TRUE(alice->room.WaitFor("participants +bob=bob@localhost ~ -"));
    Client* carol = SignIn("carol@localhost", "secret2");
    ASSERT_NE(nullptr, carol->service);
    ASSERT_NE(nullptr, carol->EnterExisting("late" ROOMS_));
    /* The occupants come in the listener call after the entry's: the wait for the entry can end
       between the two. */
    std::vector<std::string> seen;
    std::string entered;
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            seen = carol->room.All();
            // The comma after carol's address asks for a line with further occupants in it, so one
            // that holds carol alone does not end the wait.
            for (const std::string& line : seen)
                if (line.rfind("participants +me=carol@localhost,", 0) == 0)
                    entered = line;
            return !entered.empty();
        }))
        << ::testing::PrintToString(seen);
    // Alice's nick is not known here, so only the part from the equals sign is looked for. Were
    // the addresses hidden from carol, the others would stand as bare nicks, like "bob" without
    // "=bob@localhost".
    EXPECT_NE(std::string::npos, entered.find("=alice@localhost")) << entered;
    EXPECT_NE(std::string::npos, entered.find("bob=bob@localhost")) << entered;
    const std::vector<std::string> made = alice->room.All();
    // The room was made twice on the server, by the creation and again by the enter, but our user
    // may be told of a creation only once.
    EXPECT_EQ(1, std::count(made.begin(), made.end(), std::string("created 0")))
        << ::testing::PrintToString(made);
}

TEST_F(XmppRoomE2eTest, KickIsSeenByTheKicker)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ZelSignalingMembership* m = RoomWithBob(alice, "kick");
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(m->table->Kick(m, "bob", "enough"));
    EXPECT_TRUE(Said("out kick" ROOMS_ " 110 307")) << e2e::ReadFile(output);
    // The kick seen from both ends: bob hears why he is out, and alice's listener gets him in the
    // removed part of a participants line.
    EXPECT_TRUE(alice->room.WaitFor("participants + ~ -bob=bob@localhost")) << ::testing::PrintToString(alice->room.All());
}

TEST_F(XmppRoomE2eTest, MediatedInvitationIsDeclined)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ASSERT_NO_FATAL_FAILURE(StartOccupant("bob@localhost", "bob"));
    Tell("join bobs" ROOMS_);
    ASSERT_TRUE(Said("made bobs" ROOMS_)) << e2e::ReadFile(output);
    /* to the full JID: our client sends no initial presence, so the bare one would be stored offline */
    ZelSignalingConnection* c = alice->User()->table->GetConnection(alice->User());
    Tell("invite bobs" ROOMS_ " " + S_(c->table->GetJid(c)));
    ASSERT_TRUE(e2e::PollUntil([&] { return alice->invitations.Count() == 1; })) << e2e::ReadFile(output);
    std::string line;
    {
        // The lines are added on another thread, so the first one is copied under the lock and
        // checked after it is released.
        std::lock_guard<std::mutex> hold(alice->invitations.m);
        line = alice->invitations.lines[0];
    }
    EXPECT_EQ(0u, line.find("bobs" ROOMS_ " ")) << line;
    EXPECT_NE(std::string::npos, line.find(" bob@localhost")) << line;
    Str room("bobs" ROOMS_);
    // The test made no membership for this room; the invitation that came in did, and it is found
    // by the room's bare address.
    ZelXmppMembership* x = ZelXmppServiceFindMembership(alice->service, &room.s);
    ASSERT_NE(nullptr, x);
    // Found with a reference, as in ConferenceFromAnotherThanTheRoomIsRefused, but here it goes to
    // the client's held list instead of being released on the spot.
    alice->held.push_back(&x->iface);
    ASSERT_TRUE(x->iface.table->RejectInvitation(&x->iface));
    // The refusal travels through the room back to the inviter, who sees alice's bare address.
    EXPECT_TRUE(Said("declined alice@localhost")) << e2e::ReadFile(output);
}

/* A direct invitation from slixmpp reaches the user once, with its room's name and the inviter. */
TEST_F(XmppRoomE2eTest, DirectInvitationFromSlixmppIsNotifiedOnce)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ASSERT_NO_FATAL_FAILURE(StartOccupant("bob@localhost", "bob"));
    Tell("join bobd" ROOMS_);
    ASSERT_TRUE(Said("made bobd" ROOMS_)) << e2e::ReadFile(output);
    ZelSignalingConnection* c = alice->User()->table->GetConnection(alice->User());
    const std::string me = S_(c->table->GetJid(c));
    Tell("direct bobd" ROOMS_ " " + me);
    ASSERT_TRUE(e2e::PollUntil([&] { return alice->invitations.Count() == 1; })) << e2e::ReadFile(output);
    /* a second one to the same room is no new invitation; our answer to bob's next query comes after it */
    Tell("direct bobd" ROOMS_ " " + me);
    // XMPP keeps the order of stanzas between two addresses, so once this query is answered the
    // second invitation has been received. Without it the count below could pass simply because
    // that invitation was still on its way.
    Tell("disco " + me);
    ASSERT_TRUE(Said("identities " + me)) << e2e::ReadFile(output);
    std::string line;
    {
        std::lock_guard<std::mutex> hold(alice->invitations.m);
        EXPECT_EQ(1u, alice->invitations.lines.size());
        line = alice->invitations.lines[0];
    }
    EXPECT_EQ(0u, line.find("bobd" ROOMS_ " ")) << line;
    EXPECT_NE(std::string::npos, line.find(" bob@localhost see you")) << line;
}

/* Made and entered (created, then entered, then the participants), left again; made only, which
   ejabberd keeps for slixmpp to join; made without a name, which the service gives. */
TEST_F(XmppRoomE2eTest, RoomsAreMadeEnteredLeftOrOnlyMade)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ZelSignalingMembership* m = MakeRoom(alice, "made");
    ASSERT_NE(nullptr, m);
    // The last event of an entry, so when it is there the whole list can be compared for content
    // and order.
    ASSERT_TRUE(alice->room.WaitFor("participants +me=alice@localhost ~ -"));
    EXPECT_EQ((std::vector<std::string>{"created 0", "entered 0", "participants +me=alice@localhost ~ -"}),
              WithoutSubject_(alice->room.All()));
    ASSERT_TRUE(m->table->Leave(m));
    // 1 is the code for leaving by ourselves; being kicked is told as "removed 2". Our own removal
    // from the participants comes before it.
    ASSERT_TRUE(alice->room.WaitFor("exited 1"));
    EXPECT_EQ((std::vector<std::string>{"created 0", "entered 0", "participants +me=alice@localhost ~ -",
                                        "participants + ~ -me=alice@localhost", "exited 1"}),
              WithoutSubject_(alice->room.All()));
    // Without this, the wait for "created 0" below would end on the first room's line.
    alice->room.Clear();

    ZelRoomProperties properties;
    ZelRoomPropertiesConstruct(&properties, A_());
    Str title("Kept room");
    ZelRoomPropertiesSetName(&properties, &title.s);
    // Without persistence the room would end when its creator leaves, and bob's join would make a
    // new one and say "made" instead of "in".
    ZelRoomPropertiesSetPersistent(&properties, 1);
    ZelSignalingMembership* kept =
        alice->User()->table->CreateRoomMembership(alice->User(), "kept", &properties, "conference.localhost");
    ZelRoomPropertiesDestruct(&properties);
    ASSERT_NE(nullptr, kept);
    alice->held.push_back(kept);
    ASSERT_TRUE(kept->table->Attach(kept, &alice->room.head));
    ASSERT_TRUE(alice->room.WaitFor("created 0"));
    ASSERT_TRUE(e2e::PollUntil([&] { return RoomState_(ZelXmppMembershipFromInterface(kept)) == ZEL_XMPP_ROOM_AVAILABLE; }))
        << "the creator left";
    ASSERT_NO_FATAL_FAILURE(StartOccupant("bob@localhost", "bob"));
    Tell("join kept" ROOMS_);
    ASSERT_TRUE(Said("in kept" ROOMS_)) << "configured, not made anew: " << e2e::ReadFile(output);
    Tell("disco kept" ROOMS_);
    EXPECT_TRUE(Said("identities kept" ROOMS_ " conference/text")) << e2e::ReadFile(output);
    // Attached but not entered, the listener hears of the creation alone: our short stay as
    // creator and bob's join are not told. The subject needs no filtering here, as none may come.
    EXPECT_EQ((std::vector<std::string>{"created 0"}), alice->room.All());
    alice->room.Clear();

    ZelSignalingMembership* nameless =
        alice->User()->table->CreateRoomMembership(alice->User(), NULL, NULL, "conference.localhost");
    ASSERT_NE(nullptr, nameless);
    alice->held.push_back(nameless);
    ASSERT_TRUE(nameless->table->Attach(nameless, &alice->room.head));
    // Entered without waiting for the creation to be reported, unlike the room above.
    ASSERT_TRUE(nameless->table->Enter(nameless, &alice->room.head));
    ASSERT_TRUE(alice->room.WaitFor("entered 0")) << ::testing::PrintToString(alice->room.All());
    // With no name given, the address is learned from the membership afterwards: 40 hexadecimal
    // digits in front of the conference service.
    const std::string id = S_(nameless->table->GetId(nameless));
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{40}@conference\\.localhost"))) << id << ": the service's name";
}

/* An enter right after the creation's report finds our leave of the new room already sent: ejabberd
   closes the emptied room and may drop the join that follows, which goes again at the next ping tick. */
TEST_F(XmppRoomE2eTest, EnterRightAfterTheCreationIsAnswered)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ZelSignalingMembership* m =
        alice->User()->table->CreateRoomMembership(alice->User(), "late", NULL, "conference.localhost");
    ASSERT_NE(nullptr, m);
    alice->held.push_back(m);
    ASSERT_TRUE(m->table->Attach(m, &alice->room.head));
    /* no sleeping poll: the enter must come before our leave is answered */
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (alice->room.All().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Also catches the loop ending at its deadline, when the list is still empty.
    ASSERT_EQ((std::vector<std::string>{"created 0"}), alice->room.All());
    ASSERT_TRUE(m->table->Enter(m, &alice->room.head));
    ASSERT_TRUE(alice->room.WaitFor("participants +me=alice@localhost ~ -"))
        << ::testing::PrintToString(alice->room.All());
    // Though the join may be sent twice, the entry and the creation must each be told once.
    EXPECT_EQ((std::vector<std::string>{"created 0", "entered 0", "participants +me=alice@localhost ~ -"}),
              WithoutSubject_(alice->room.All()));
}

/* Occupants of our room come, change their standing and go; in bob's room, bob is there before us and we
   leave. */
TEST_F(XmppRoomE2eTest, OccupantsAroundUsAndOurLeave)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ZelSignalingMembership* occ = RoomWithBob(alice, "occ");
    ASSERT_NE(nullptr, occ);
    /* Each presence bob sends is an update of him: away, then back with a word. */
    const std::string updated = "participants + ~bob=bob@localhost -";
    // The three updates give the very same text, so they are told apart by their number; each step
    // waits for the count to go up by one before the next presence is sent.
    const auto updates = [&]
    {
        const std::vector<std::string> heard = alice->room.All();
        return std::count(heard.begin(), heard.end(), updated);
    };
    alice->room.Clear();
    Tell("show occ" ROOMS_ " away");
    EXPECT_TRUE(e2e::PollUntil([&] { return updates() == 1; }))
        << ::testing::PrintToString(alice->room.All());
    Tell("show occ" ROOMS_ " available back again");
    EXPECT_TRUE(e2e::PollUntil([&] { return updates() == 2; }))
        << ::testing::PrintToString(alice->room.All());
    /* A new show is no new standing; the owner's grant is, and the room tells it with bob's presence. */
    Tell("show occ" ROOMS_ " away out for lunch");
    EXPECT_TRUE(e2e::PollUntil([&] { return updates() == 3; }))
        << ::testing::PrintToString(alice->room.All());
    ZelVector_ZelRoomClearanceEntry list;
    ZelVectorConstructDefault(&list, A_());
    ZelRoomClearanceEntry e;
    ZelStringConstructCStr(&e.userId, "bob@localhost", A_());
    e.clearance = ZEL_ROOMCLEARANCE_ADMIN;
    ZelVectorPushBack(&list, &e);
    ZelStringDestruct(&e.userId);
    Answers answers;
    ASSERT_TRUE(occ->table->SetClearances(occ, &list, Answers::Code, &answers));
    ZelVectorDestruct(&list);
    // 4 stands for the admin clearance granted above. The count that follows shows that this was
    // the only change of standing told, so bob's three presences caused none.
    EXPECT_TRUE(alice->room.WaitFor("clearance bob 4")) << ::testing::PrintToString(alice->room.All());
    EXPECT_TRUE(answers.heard.WaitFor("code 0"));
    const std::vector<std::string> heard = alice->room.All();
    EXPECT_EQ(1, std::count_if(heard.begin(), heard.end(), [](const std::string& line) {
                  return line.rfind("clearance", 0) == 0;
              })) << ::testing::PrintToString(heard);
    Tell("leave occ" ROOMS_);
    EXPECT_TRUE(alice->room.WaitFor("participants + ~ -bob=bob@localhost")) << ::testing::PrintToString(alice->room.All());

    Tell("join bobo" ROOMS_);
    ASSERT_TRUE(Said("made bobo" ROOMS_)) << e2e::ReadFile(output);
    Tell("config bobo" ROOMS_);
    ASSERT_TRUE(Said("configured bobo" ROOMS_)) << e2e::ReadFile(output);
    alice->room.Clear();
    // For a room that exists already: only its address is given, and its information is asked of
    // the server before we enter. The name is therefore read after the state has become
    // discovered.
    ZelSignalingMembership* m = alice->User()->table->CreateMembership(alice->User(), "bobo" ROOMS_);
    ASSERT_NE(nullptr, m);
    alice->held.push_back(m);
    ASSERT_TRUE(e2e::PollUntil([&] { return RoomState_(ZelXmppMembershipFromInterface(m)) == ZEL_XMPP_ROOM_DISCOVERED; }));
    /* the name from the room's identity; ejabberd's room information form names the description
       muc#roominfo_description, which is not a configuration field, so it is not read */
    EXPECT_STREQ("Configured", m->table->GetName(m));
    ASSERT_TRUE(m->table->Enter(m, &alice->room.head));
    ASSERT_TRUE(alice->room.WaitFor("entered 0"));
    // "entered 0" comes first and the participants after it, so the wait for two lines makes the
    // index 1 below valid.
    ASSERT_TRUE(e2e::PollUntil([&] { return alice->room.All().size() >= 2; }));
    EXPECT_EQ("participants +me=alice@localhost,bob ~ -", alice->room.All()[1]) << "bob, whose address the room keeps";
    // Taken while we are still in the room; it is needed afterwards to recognise our leave in
    // bob's output.
    const std::string nick = Client::Nick(m);
    ASSERT_TRUE(m->table->Leave(m));
    ASSERT_TRUE(alice->room.WaitFor("exited 1"));
    const std::vector<std::string> all = alice->room.All();
    // Only the last two lines are compared. At least two are there, since the entry alone was
    // waited for with that number.
    EXPECT_EQ((std::vector<std::string>{"participants + ~ -me=alice@localhost", "exited 1"}),
              std::vector<std::string>(all.end() - 2, all.end()));
    EXPECT_TRUE(Said("gone bobo" ROOMS_ " " + nick)) << e2e::ReadFile(output);
}

/* bob, owning his rooms, removes us, then keeps us out by each of the room's rules. */
TEST_F(XmppRoomE2eTest, KickedByTheOwnerAndRefusedEntries)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ASSERT_NO_FATAL_FAILURE(StartOccupant("bob@localhost", "bob"));
    Tell("join bobk" ROOMS_);
    ASSERT_TRUE(Said("made bobk" ROOMS_)) << e2e::ReadFile(output);
    ZelSignalingMembership* m = alice->EnterExisting("bobk" ROOMS_);
    ASSERT_NE(nullptr, m);
    Tell("kick bobk" ROOMS_ " " + Client::Nick(m));
    // Told as a removal with code 2, not as "exited 1", which is kept for our own leave. By then
    // the membership's state must already be exited.
    EXPECT_TRUE(alice->room.WaitFor("removed 2")) << e2e::ReadFile(output);
    EXPECT_EQ(ZEL_XMPP_ROOM_EXITED, RoomState_(ZelXmppMembershipFromInterface(m)));

    // Each row is a room of bob's, the command that closes it to alice, and the code her entry
    // must end with: 7 for members only, 8 for a banned user, 4 for a missing password, 9 for
    // other reasons.
    const struct
    {
        const char* room;
        const char* rule; /* a configuration change, or an affiliation */
        int code;
    } cases[] = {
        {"bobm", "config bobm" ROOMS_ " muc#roomconfig_membersonly=1", 7},
        {"bobo", "affiliate bobo" ROOMS_ " alice@localhost outcast", 8},
        {"bobp", "config bobp" ROOMS_ " muc#roomconfig_passwordprotectedroom=1 muc#roomconfig_roomsecret=s3cret", 4},
        /* a full room: ejabberd says resource-constraint, not service-unavailable, so "other" */
        {"bobf", "config bobf" ROOMS_ " muc#roomconfig_maxusers=1", 9},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.room);
        const std::string room = std::string(c.room) + ROOMS_;
        Tell("join " + room);
        ASSERT_TRUE(Said("made " + room)) << e2e::ReadFile(output);
        Tell(c.rule);
        // The two kinds of rule are confirmed differently: "config bobm..." by "configured" and
        // the room, "affiliate bobo..." by "affiliated" and the user. Waiting for it makes sure
        // the rule holds before alice tries to enter.
        ASSERT_TRUE(Said(std::string(c.rule).rfind("config", 0) == 0 ? "configured " + room : "affiliated alice@localhost"))
            << e2e::ReadFile(output);
        alice->room.Clear();
        ZelSignalingMembership* refused = alice->User()->table->CreateMembership(alice->User(), room.c_str());
        ASSERT_NE(nullptr, refused);
        alice->held.push_back(refused);
        // The rules stop the entry, not the discovery, so even a banned alice gets this far and
        // the refusal comes from Enter.
        ASSERT_TRUE(
            e2e::PollUntil([&] { return RoomState_(ZelXmppMembershipFromInterface(refused)) == ZEL_XMPP_ROOM_DISCOVERED; }));
        ASSERT_TRUE(refused->table->Enter(refused, &alice->room.head));
        ASSERT_TRUE(e2e::PollUntil([&] { return !alice->room.All().empty(); }));
        // The refusal is the whole story: for the banned case the list is just "entered 8", with
        // no participants and no exit after it.
        EXPECT_EQ((std::vector<std::string>{"entered " + std::to_string(c.code)}), alice->room.All());
        EXPECT_EQ(ZEL_XMPP_ROOM_EXITED, RoomState_(ZelXmppMembershipFromInterface(refused)));
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
