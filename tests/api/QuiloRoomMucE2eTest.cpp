/* A public room in ejabberd's multi-user chat with a slixmpp occupant: entering, the occupant
   joining, speaking, setting the subject, typing and leaving reach the room's listeners, and
   leaving ends the room's membership; the owner's refusals, kick and ban reach the room; a room
   password set through the room's properties shows in no log line. */
#include "api/QuiloEndpoint.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "api/tests/QuiloServiceUserTestSupport.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/AllLogLines.h"
#include "tests/support/EjabberdServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// What the handlers saw, shared between the stack's callbacks and the test. The events are lines
// to wait for; the rooms and properties are copies of our own, which TearDown destructs.
struct Heard : e2e::EventLog
{
    QuiloRoom room{};
    bool haveRoom = false;
    // A list, because its elements stay where they are when another is added: Enter hands out a
    // pointer to one, and OnCreated_ may append later.
    std::list<QuiloRoom> later; /* rooms made after the first */
    QuiloRoomProperties properties{};
    bool haveProperties = false;
    // Falls back to the first room when no later one exists, so it may be used only after a
    // "created 0".
    QuiloRoom* Latest()
    {
        std::lock_guard<std::mutex> hold(m);
        return later.empty() ? &room : &later.back();
    }
    // Drops old events so that a wait for "entered 0" or "got 0" is not met by an earlier one.
    // Rooms and properties are kept.
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m);
        events.clear();
    }
};

// The way from the handlers to the running test; it stays set until the user is released, since
// callbacks may come up to then.
Heard* gHeard = nullptr;

// A missing participant shows as "-", so the event lines keep the same form.
std::string Name_(QuiloParticipant* p)
{
    return p != nullptr ? ZelStringCStr(QuiloParticipantGetName(p)) : "-";
}

void OnLogin_(QuiloUser*, QuiloUserLoginResult result, ZelBool)
{
    gHeard->Add("login " + std::to_string(result));
}
// Declared ahead of its definition because the next handler passes it on.
void OnCreated_(QuiloUser*, QuiloRoom* room, QuiloUserRoomCreateResult result, const ZelString*);
/* Asks for a room from the login's own report: the service discovery starts only after it returns, so
   the request always finds the conference service still unknown. */
void OnLoginAsksForWeekly_(QuiloUser* user, QuiloUserLoginResult result, ZelBool)
{
    // The request is made before "login 0" is added, so when LogIn returns it has already been
    // placed. A failed login asks for nothing and adds "not asked".
    const bool asked =
        result == QUILO_USERLOGINRESULT_OK && QuiloUserCreateRoomWithId(user, "weekly", nullptr, OnCreated_);
    gHeard->Add("login " + std::to_string(result));
    gHeard->Add(asked ? "asked" : "not asked");
}
void OnCreated_(QuiloUser*, QuiloRoom* room, QuiloUserRoomCreateResult result, const ZelString*)
{
    {
        std::lock_guard<std::mutex> hold(gHeard->m);
        // The first room goes into room and the next ones into later. A null room, as a refusal
        // may bring, changes neither, and the result is still reported below.
        if (room != nullptr && !gHeard->haveRoom)
            gHeard->haveRoom = QuiloRoomConstructCopy(&gHeard->room, room) != nullptr;
        else if (room != nullptr)
        {
            gHeard->later.emplace_back();
            // The element is constructed in place; if that fails it is removed, so TearDown finds
            // only rooms it can destruct.
            if (QuiloRoomConstructCopy(&gHeard->later.back(), room) == nullptr)
                gHeard->later.pop_back();
        }
    }
    gHeard->Add("created " + std::to_string(result));
}
void OnEntered_(QuiloRoom*, QuiloRoomEnterResult result)
{
    gHeard->Add("entered " + std::to_string(result));
}
void OnExited_(QuiloRoom*, QuiloRoomExitReason reason)
{
    gHeard->Add("exited " + std::to_string(reason));
}
void OnJoined_(QuiloRoom*, QuiloParticipant* p)
{
    gHeard->Add("joined " + Name_(p));
}
void OnLeft_(QuiloRoom*, QuiloParticipant* p)
{
    gHeard->Add("left " + Name_(p));
}
void OnMessage_(QuiloRoom*, QuiloParticipant* p, QuiloChatMessage* m)
{
    gHeard->Add("message " + Name_(p) + " " + ZelStringCStr(&m->body));
}
void OnTyping_(QuiloRoom*, QuiloParticipant* p, QuiloChatMessageTypingIndication i)
{
    // Adds the indication as its number; the first test expects "typing bob 1" for composing.
    gHeard->Add("typing " + Name_(p) + " " + std::to_string(i));
}
void OnSubject_(QuiloRoom*, const char* subject)
{
    gHeard->Add(std::string("subject ") + subject);
}
void OnGotProperties_(QuiloRoom*, QuiloRoomGetPropertiesResult result, const QuiloRoomProperties* properties)
{
    {
        std::lock_guard<std::mutex> hold(gHeard->m);
        // A second answer replaces the first, whose copy has to be destructed before the same
        // storage is constructed again. A null pointer or a failed copy leaves haveProperties
        // false.
        if (gHeard->haveProperties)
            QuiloRoomPropertiesDestruct(&gHeard->properties);
        gHeard->haveProperties =
            properties != nullptr && QuiloRoomPropertiesConstructCopy(&gHeard->properties, properties) != nullptr;
    }
    gHeard->Add("got " + std::to_string(result));
}
void OnSetProperties_(QuiloRoom*, QuiloRoomSetPropertiesResult result)
{
    gHeard->Add("set " + std::to_string(result));
}

class QuiloRoomMucE2eTest : public ::testing::Test, protected quilo_service_user_test::ServiceUser
{
protected:
    // One server and one component serve the whole suite, so state in them outlives a test. The
    // tests keep apart by using rooms of different names.
    static e2e::EjabberdServer* server;
    static e2e::Process* component;
    static std::string dir;
    Heard heard;
    e2e::Process occupant;
    std::string output;

    static void SetUpTestSuite()
    {
        // Starts nothing without root. SetUp then skips each test before it looks at server.
        if (getuid() != 0)
            return;
        e2e::EjabberdOptions options;
        options.directTls = false;
        // A second conference service beside conference.localhost. The last test tells by this
        // name which of the two made its room.
        options.componentName = "rooms.localhost";
        options.componentSecret = "c0mp";
        // An empty text means success, otherwise it is the reason. After a failure here SetUp's
        // check of server->running stops the tests.
        const std::string why = e2e::StartSuiteServer(server, dir, "quiloroommuc", options, {"bob secret2"},
                                                      &component, QUILO_CONFERENCE_COMPONENT);
        if (!why.empty())
            ADD_FAILURE() << why;
    }

    static void TearDownTestSuite() { e2e::StopSuiteServer(server, dir, &component); }

    void SetUp() override
    {
        // Writing a command to an occupant that has ended then returns an error instead of ending
        // the test process.
        signal(SIGPIPE, SIG_IGN);
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        // Evaluated left to right, so a server that was not started is not dereferenced.
        ASSERT_TRUE(server != nullptr && server->running);
        gHeard = &heard;
        ASSERT_NO_FATAL_FAILURE(BuildUser(dir + "/ca.crt"));
    }

    void TearDown() override
    {
        occupant.Stop();
        if (heard.haveRoom)
        {
            // The stack may still hold the state this copy shares. Waiting for a use count of 1
            // lets our copy be the last one, before the user is released further down.
            e2e::PollUntil([&] { return heard.room.refCount->useCount.load() == 1; });
            QuiloRoomDestruct(&heard.room);
        }
        for (QuiloRoom& r : heard.later)
        {
            e2e::PollUntil([&] { return r.refCount->useCount.load() == 1; });
            QuiloRoomDestruct(&r);
        }
        // Holds a copy only after a successful answer, so the flag decides whether there is
        // anything to destruct.
        if (heard.haveProperties)
            QuiloRoomPropertiesDestruct(&heard.properties);
        ReleaseUser();
        gHeard = nullptr;
    }

    void StartOccupant(const char* nick)
    {
        // One output file per nick. It is set before the start because Said reads it.
        output = dir + "/" + nick + ".out";
        ASSERT_TRUE(occupant.Start({"/usr/bin/python3", QUILO_XMPP_TEST_DATA_DIR "/slixmpp_occupant.py",
                                    "bob@localhost", "secret2", nick, dir + "/ca.crt",
                                    std::to_string(server->starttlsPort)},
                                   "", output));
        ASSERT_TRUE(Said("ready")) << e2e::ReadFile(output);
    }
    bool Said(const std::string& start)
    {
        return occupant.WaitUntil(
            [&] { return ("\n" + e2e::ReadFile(output)).find("\n" + start) != std::string::npos; }, 60);
    }
    void Tell(const std::string& command) { ASSERT_TRUE(occupant.Send(command + "\n")); }
    // The handler can be exchanged so that a test can act from within the login's report. One
    // given here must itself add "login 0", or the wait runs out.
    void LogIn(QuiloUserOnLoginComplete onLogin = OnLogin_)
    {
        ASSERT_TRUE(QuiloUserLogin(&user, "alice@localhost", "secret1", "localhost", server->starttlsPort,
                                   "xmpp", onLogin, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(heard.WaitFor("login 0")) << ::testing::PrintToString(heard.All());
    }
    /* A room of the id made through the user and entered; its enter result is left to the caller. */
    QuiloRoom* Enter(const std::string& room)
    {
        // Cleared first, so that "created 0" belongs to this room and Latest returns it. The
        // checks are not fatal ones because those cannot be used in a function that returns a
        // value.
        heard.Clear();
        EXPECT_TRUE(QuiloUserCreateRoomWithId(&user, room.c_str(), nullptr, OnCreated_));
        EXPECT_TRUE(heard.WaitFor("created 0")) << ::testing::PrintToString(heard.All());
        QuiloRoom* r = heard.Latest();
        EXPECT_TRUE(QuiloRoomEnter(r, OnEntered_, OnExited_));
        return r;
    }
    /* The nick the occupant saw a user take in a room. */
    std::string NickIn(const std::string& room, const std::string& jid)
    {
        // Stays empty when the user is not seen in time, so the caller has to check for that.
        std::string nick;
        occupant.WaitUntil(
            [&]
            {
                // Read anew at each attempt, as the occupant keeps adding lines.
                const std::string text = e2e::ReadFile(output);
                size_t at = 0;
                while ((at = text.find("occupant " + room + " ", at)) != std::string::npos)
                {
                    // If the last line has no line break yet, end is npos: substr takes the rest,
                    // and the next find from npos ends the loop.
                    const size_t end = text.find('\n', at);
                    const std::string line = text.substr(at, end - at);
                    at = end;
                    // The space before the address makes it the start of a word, so
                    // "malice@localhost" does not pass for "alice@localhost".
                    if (line.find(" " + jid) == std::string::npos)
                        continue;
                    const size_t from = ("occupant " + room + " ").size();
                    nick = line.substr(from, line.find(' ', from) - from);
                    return true;
                }
                return false;
            },
            60);
        return nick;
    }
};

e2e::EjabberdServer* QuiloRoomMucE2eTest::server = nullptr;
e2e::Process* QuiloRoomMucE2eTest::component = nullptr;
std::string QuiloRoomMucE2eTest::dir;

TEST_F(QuiloRoomMucE2eTest, AnOccupantJoinsSpeaksSetsTheSubjectTypesAndLeaves)
{
    const std::string room = "chat@conference.localhost";
    StartOccupant("bob");
    Tell("join " + room);
    // Bob is in the room before the user enters, so the "joined bob" below comes from the user's
    // own entry into an occupied room.
    ASSERT_TRUE(Said("self " + room)) << e2e::ReadFile(output);

    ASSERT_TRUE(QuiloUserLogin(&user, "alice@localhost", "secret1", "localhost", server->starttlsPort, "xmpp",
                               OnLogin_, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(heard.WaitFor("login 0")) << ::testing::PrintToString(heard.All());
    ASSERT_TRUE(QuiloUserCreateRoomWithId(&user, room.c_str(), nullptr, OnCreated_));
    ASSERT_TRUE(heard.WaitFor("created 0")) << ::testing::PrintToString(heard.All());
    ASSERT_TRUE(heard.haveRoom);
    QuiloRoom* r = &heard.room;
    // The listeners are in place before the enter, because occupants already present are reported
    // while entering.
    ASSERT_TRUE(QuiloRoomRegisterParticipantEventListener(r, OnJoined_, OnLeft_, nullptr, nullptr));
    ASSERT_TRUE(QuiloRoomRegisterMessageEventListener(r, OnMessage_, nullptr, nullptr, OnTyping_));
    ASSERT_TRUE(QuiloRoomRegisterSubjectEventListener(r, OnSubject_));
    ASSERT_TRUE(QuiloRoomEnter(r, OnEntered_, OnExited_));
    ASSERT_TRUE(heard.WaitFor("entered 0")) << ::testing::PrintToString(heard.All());
    EXPECT_TRUE(heard.WaitFor("joined bob")) << ::testing::PrintToString(heard.All());

    // The 11 is part of the occupant's command and not of the body: the event reads "message bob
    // hello there".
    Tell("say " + room + " 11 hello there");
    EXPECT_TRUE(heard.WaitFor("message bob hello there")) << ::testing::PrintToString(heard.All());
    Tell("subject " + room + " Plans");
    EXPECT_TRUE(heard.WaitFor("subject Plans")) << ::testing::PrintToString(heard.All());
    Tell("state " + room + " composing");
    EXPECT_TRUE(heard.WaitFor("typing bob 1")) << ::testing::PrintToString(heard.All());
    Tell("leave " + room);
    EXPECT_TRUE(heard.WaitFor("left bob")) << ::testing::PrintToString(heard.All());

    // The listeners are taken off only after the exit has been reported.
    ASSERT_TRUE(QuiloRoomLeave(r));
    EXPECT_TRUE(heard.WaitFor("exited 0")) << ::testing::PrintToString(heard.All());
    QuiloRoomUnregisterMessageEventListener(r);
    QuiloRoomUnregisterSubjectEventListener(r);
    QuiloRoomUnregisterParticipantEventListener(r);
}

/* The owner bans the user while it is in the room: the room ends with Booted, and entering again is
   refused as Banned. */
TEST_F(QuiloRoomMucE2eTest, AnOwnersBanEndsTheMembershipAndRefusesTheNextEnter)
{
    const std::string room = "ban@conference.localhost";
    // Joins first and thereby makes the room, which gives it the owner's right to ban that the
    // test needs.
    StartOccupant("boss");
    Tell("join " + room);
    ASSERT_TRUE(Said("self " + room)) << e2e::ReadFile(output);

    ASSERT_TRUE(QuiloUserLogin(&user, "alice@localhost", "secret1", "localhost", server->starttlsPort, "xmpp",
                               OnLogin_, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(heard.WaitFor("login 0")) << ::testing::PrintToString(heard.All());
    ASSERT_TRUE(QuiloUserCreateRoomWithId(&user, room.c_str(), nullptr, OnCreated_));
    ASSERT_TRUE(heard.WaitFor("created 0")) << ::testing::PrintToString(heard.All());
    QuiloRoom* r = &heard.room;
    ASSERT_TRUE(QuiloRoomEnter(r, OnEntered_, OnExited_));
    ASSERT_TRUE(heard.WaitFor("entered 0")) << ::testing::PrintToString(heard.All());
    ASSERT_TRUE(Said("occupant " + room + " ")) << e2e::ReadFile(output);

    // outcast is the affiliation multi-user chat gives to a banned user. It is set on the address
    // and not on the nick, so it still holds when the user comes back.
    Tell("affiliate " + room + " alice@localhost outcast");
    EXPECT_TRUE(heard.WaitFor("exited " + std::to_string(QUILO_ROOMEXITREASON_Booted)))
        << ::testing::PrintToString(heard.All());
    // The call succeeds because it only sends the request; the refusal comes later as the result
    // passed to OnEntered_. The room object of the ended membership is used again.
    ASSERT_TRUE(QuiloRoomEnter(r, OnEntered_, OnExited_));
    EXPECT_TRUE(heard.WaitFor("entered " + std::to_string(QUILO_ROOMENTERRESULT_Banned)))
        << ::testing::PrintToString(heard.All());
}

/* The owner's rules refuse the user's entries with their own results, and a kick (unlike a ban)
   ends the membership as Booted. */
TEST_F(QuiloRoomMucE2eTest, RefusedEntriesAndAKickReachThePublicRoom)
{
    StartOccupant("boss");
    LogIn();

    const std::string kicked = "kick@conference.localhost";
    Tell("join " + kicked);
    ASSERT_TRUE(Said("made " + kicked)) << e2e::ReadFile(output);
    Enter(kicked);
    ASSERT_TRUE(heard.WaitFor("entered 0")) << ::testing::PrintToString(heard.All());
    // A kick goes by nick, and the user's nick is not chosen here, so it is read from what the
    // occupant saw.
    const std::string nick = NickIn(kicked, "alice@localhost");
    ASSERT_FALSE(nick.empty()) << e2e::ReadFile(output);
    Tell("kick " + kicked + " " + nick);
    EXPECT_TRUE(heard.WaitFor("exited " + std::to_string(QUILO_ROOMEXITREASON_Booted)))
        << ::testing::PrintToString(heard.All());
    // Waits for the occupant's own report as well, before its next commands are sent.
    ASSERT_TRUE(Said("kicked " + nick)) << e2e::ReadFile(output);

    // Each rule holds settings of the room's configuration form, separated by spaces. With
    // maxusers=1 the owner alone fills the room, so the user is one too many.
    const struct
    {
        const char* room;
        const char* rule;
        QuiloRoomEnterResult result;
    } cases[] = {
        {"members", "muc#roomconfig_membersonly=1", QUILO_ROOMENTERRESULT_NotMember},
        {"locked", "muc#roomconfig_passwordprotectedroom=1 muc#roomconfig_roomsecret=s3cret", QUILO_ROOMENTERRESULT_InvalidPassword},
        /* ejabberd refuses a full room with resource-constraint, not service-unavailable: "other" */
        {"full", "muc#roomconfig_maxusers=1", QUILO_ROOMENTERRESULT_MiscLocalError},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.room);
        const std::string room = std::string(c.room) + "@conference.localhost";
        Tell("join " + room);
        ASSERT_TRUE(Said("made " + room)) << e2e::ReadFile(output);
        Tell("config " + room + " " + c.rule);
        // The rule has to be in force before the user tries to enter, or the entry could still
        // succeed.
        ASSERT_TRUE(Said("configured " + room)) << e2e::ReadFile(output);
        // The room itself is made without trouble, "created 0", and it is the entry that is
        // refused. These rooms land in heard.later, as the kicked one took heard.room.
        Enter(room);
        EXPECT_TRUE(heard.WaitFor("entered " + std::to_string(c.result))) << ::testing::PrintToString(heard.All());
    }
}

/* The owner protects its room through the room's properties: the occupant is refused without the
   password and let in with it, and the password is in no line of any category at any level. */
TEST_F(QuiloRoomMucE2eTest, ARoomPasswordSetThroughThePropertiesIsInNoLogLine)
{
    const std::string room = "vault@conference.localhost";
    const std::string password = "Vault-pw-7f3a9c";
    StartOccupant("bob");
    LogIn();
    // Collects from here to the end of the test, so entering, setting, reading back and leaving
    // are covered.
    e2e::AllLog log;
    // Here the user enters before the occupant and so makes the room, which is what lets it change
    // the properties.
    QuiloRoom* r = Enter(room);
    ASSERT_TRUE(heard.WaitFor("entered 0")) << ::testing::PrintToString(heard.All());

    ASSERT_TRUE(QuiloRoomGetRoomProperties(r, OnGotProperties_));
    ASSERT_TRUE(heard.WaitFor("got 0")) << ::testing::PrintToString(heard.All());
    // Starts from the properties the room has now, so that the request changes nothing but the
    // password fields. The lock keeps OnGotProperties_ from replacing them during the copy.
    QuiloRoomProperties wanted;
    {
        std::lock_guard<std::mutex> hold(heard.m);
        ASSERT_TRUE(heard.haveProperties);
        ASSERT_NE(nullptr, QuiloRoomPropertiesConstructCopy(&wanted, &heard.properties));
    }
    wanted.isPasswordProtected = 1;
    wanted.hasPassword = 1;
    ZelStringAssignCStr(&wanted.password, password.c_str());
    heard.Clear();
    EXPECT_TRUE(QuiloRoomSetRoomProperties(r, &wanted, OnSetProperties_));
    QuiloRoomPropertiesDestruct(&wanted);
    ASSERT_TRUE(heard.WaitFor("set 0")) << ::testing::PrintToString(heard.All());

    // The first join gives no password and must be refused with not-authorized; the second gives
    // it as the word after the room. Together they show that the room took exactly this password.
    Tell("join " + room);
    EXPECT_TRUE(Said("refused " + room + " not-authorized")) << e2e::ReadFile(output);
    Tell("join " + room + " " + password);
    EXPECT_TRUE(Said("in " + room)) << e2e::ReadFile(output);
    // The "got 0" of the first reading is still in the log, and without this the wait below would
    // be met by it.
    heard.Clear();
    ASSERT_TRUE(QuiloRoomGetRoomProperties(r, OnGotProperties_));
    ASSERT_TRUE(heard.WaitFor("got 0")) << ::testing::PrintToString(heard.All());
    {
        std::lock_guard<std::mutex> hold(heard.m);
        EXPECT_EQ(1, heard.properties.isPasswordProtected);
    }

    ASSERT_TRUE(QuiloRoomLeave(r));
    EXPECT_TRUE(heard.WaitFor("exited 0")) << ::testing::PrintToString(heard.All());
    // Shows that lines were collected at all; with an empty log the count of 0 below would prove
    // nothing.
    EXPECT_GT(log.Size(), 0u);
    EXPECT_EQ(0u, log.Containing(password));
}

/* A room asked for by bare name right after the login waits for the services, then is made on
   the conference service discovery found (the component, not ejabberd's text-only MUC). */
TEST_F(QuiloRoomMucE2eTest, ARoomAskedForByNameRightAfterTheLoginIsMadeOnTheDiscoveredService)
{
    LogIn(OnLoginAsksForWeekly_);
    ASSERT_TRUE(heard.WaitFor("created 0")) << ::testing::PrintToString(heard.All());
    // The bare name was completed with the component's name; a room made on ejabberd's own service
    // would end in @conference.localhost.
    EXPECT_STREQ("weekly@rooms.localhost", ZelStringCStr(QuiloRoomGetId(heard.Latest())));
    // Compares the whole log, so a second report for the request or one out of order fails too.
    EXPECT_EQ((std::vector<std::string>{"login 0", "asked", "created 0"}), heard.All())
        << "one report for one request";
}
} // namespace QUILO_UNITY_ID
} // namespace
