/*
 * Drives the session's entry points against a loopback server that plays scripted answers, and
 * checks both ends: what the callbacks heard and which requests the server received. The callbacks
 * run on the command thread and append one text line each to a shared list under a mutex; a test
 * polls until the expected number of lines is in, then compares them in order. The fixture fills
 * in mode and credentials and waits for a valid interface, after which a test serves its answers
 * and sets the state it needs. A second list, under the same mutex, records notifications that
 * arrive through a substituted table of client functions.
 */
#include "portal/ZelPortalSessionEntry.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "portal/ZelPortalSessionSoap.h"
#include "portal/tests/PortalLoopbackTestSupport.h"
#include "signaling/cs/ZelCsEpClient.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

/* What the command thread reported, in order: "<what> <result>". */
std::mutex reportsLock_;
// Touch this only with reportsLock_ held, as the command thread writes it while the test's thread
// polls it. It outlives a single test, so SetUp empties it.
std::vector<std::string> reports_;

void Report_(const std::string& line)
{
    std::lock_guard<std::mutex> hold(reportsLock_);
    reports_.push_back(line);
}

// Returns a copy, so a test can index and compare it without holding the lock. Unlike Changes_, it
// leaves the list in place, which is what lets a poll call it repeatedly until the size fits.
std::vector<std::string> Reports_()
{
    std::lock_guard<std::mutex> hold(reportsLock_);
    return reports_;
}

// Carries no text from the command, so with several operations using it only the position in the
// list tells them apart.
void OnResult_(ZelPortalSession*, int32_t result, void*)
{
    Report_("result " + std::to_string(result));
}
// The value is the one handed to the invite call, so several invitations under way can be told
// apart: value 7 answered with 200 gives "invite 7 200".
void OnInvite_(ZelPortalSession*, int32_t value, int32_t result, void*)
{
    Report_("invite " + std::to_string(value) + " " + std::to_string(result));
}
void OnParticipant_(ZelPortalSession*, const char* conference, const char* participant, int32_t result, void*)
{
    Report_(std::string("participant ") + conference + "/" + participant + " " + std::to_string(result));
}
void OnServerAll_(ZelPortalSession*, const char* conference, int32_t muteState, int32_t result, void*)
{
    Report_(std::string("serverAll ") + conference + "/" + std::to_string(muteState) + " " +
            std::to_string(result));
}
// Prints the id of the entity the operation reports, which need not be the one the test passed in:
// a lookup for r-8 answered with u1 gives "entity u1 200".
void OnEntity_(ZelPortalSession*, const ZelPortalEntity* entity, int32_t result, void*)
{
    Report_(std::string("entity ") + ZelStringCStr(&entity->entityID) + " " + std::to_string(result));
}
void OnCreateRoom_(ZelPortalSession*, const char* name, const char* extension, const ZelPortalEntity* entity,
                   int32_t result, void*)
{
    Report_(std::string("room ") + name + "/" + extension + "/" + ZelStringCStr(&entity->entityID) + " " +
            std::to_string(result));
}
// The text argument is ignored on purpose of the check: only the result enters the report line.
void OnPassword_(ZelPortalSession*, const char*, int32_t result, void*)
{
    Report_("password " + std::to_string(result));
}

// The part with the slash is the number of entities delivered over the total the portal named, so
// one hit out of one reads "search an 1/1 200". The three integers are not recorded.
void OnSearch_(ZelPortalSession*, const char* query, int32_t, int32_t, int32_t,
               const ZelVector_ZelPortalEntity* entities, uint32_t total, int32_t result, void*)
{
    Report_(std::string("search ") + query + " " + std::to_string(ZelVectorSize(entities)) + "/" +
            std::to_string(total) + " " + std::to_string(result));
}
// A null list prints "none" and an empty one prints 0, so the two cases stay distinguishable in
// the expected lines.
void OnEntities_(ZelPortalSession*, const ZelPortalEntity* entity, const ZelVector_ZelPortalEntity* entities,
                 int32_t result, void*)
{
    Report_(std::string("entities ") + ZelStringCStr(&entity->entityID) + " " +
            (entities == nullptr ? std::string("none") : std::to_string(ZelVectorSize(entities))) + " " +
            std::to_string(result));
}
// Reads as entity/query/start, then delivered/total, then result: "lecture r-8/d/20 1/4 200" means
// one participant delivered out of 4, asked for from start 20.
void OnLectureMode_(ZelPortalSession*, const ZelPortalEntity* entity, const char* query, uint32_t total,
                    int32_t start, const ZelVector_ZelPortalEntity* entities, int32_t result, void*)
{
    Report_(std::string("lecture ") + ZelStringCStr(&entity->entityID) + "/" + query + "/" +
            std::to_string(start) + " " + std::to_string(ZelVectorSize(entities)) + "/" +
            std::to_string(total) + " " + std::to_string(result));
}
void OnJoin_(ZelPortalSession*, const ZelPortalEntity* entity, const char* pin, int32_t result, void*)
{
    Report_(std::string("join ") + ZelStringCStr(&entity->entityID) + "/" + pin + " " +
            std::to_string(result));
}

/* The manager notifications the synchronous entry points sent. */
std::vector<std::string> changes_;

// Entries are matched to the struct's members by position, so the nulls must keep their places.
// The recording entry writes six values without separators: whether conference and router are
// non-null, then ringing, lastRing, alerting and lastAlert. Two null ids with lastRing 1 and the
// rest zero give "000100". The filled-in entries never touch the client pointer, so it may point
// to storage that was never constructed.
const ZelPortalSessionEpClientCalls kRecordingCalls_ = {
    nullptr,
    nullptr,
    nullptr,
    [](ZelCsEpClient*, void*, const ZelString* conference, const ZelString* router, ZelBool ringing,
       uint32_t lastRing, ZelBool alerting, uint32_t lastAlert) -> ZelBool
    {
        std::lock_guard<std::mutex> hold(reportsLock_);
        changes_.push_back(std::to_string(conference != nullptr) + std::to_string(router != nullptr) +
                           std::to_string(ringing) + std::to_string(lastRing) + std::to_string(alerting) +
                           std::to_string(lastAlert));
        return ZEL_TRUE;
    },
    [](ZelCsEpClient*) {},
    [](ZelCsEpClient*) {},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](ZelCsEpClient*) -> ZelBool { return ZEL_TRUE; },
    nullptr,
    nullptr,
};

// Takes the recorded notifications and empties the list in one locked step, so each call returns
// just what came since the previous one. A call whose result is dropped serves to discard
// leftovers.
std::vector<std::string> Changes_()
{
    std::lock_guard<std::mutex> hold(reportsLock_);
    std::vector<std::string> all = changes_;
    changes_.clear();
    return all;
}

class ZelPortalSessionEntry_ : public PortalLoopbackTest
{
  protected:
    void SetUp() override
    {
        PortalLoopbackTest::SetUp();
        s->mode = ZEL_PORTALSESSION_MODE_PortalUser;
        // Name and password are stored directly, without a login. UpdatePassword compares its old
        // password with this one, so a test passes "old-pw" to be accepted and anything else to be
        // refused.
        ASSERT_NE(nullptr, ZelStringAssignCStr(&s->userName, "alice"));
        ASSERT_NE(nullptr, ZelStringAssignCStr(&s->password, "old-pw"));
        /* The interfaces' first report comes on the manager's thread; until it has, every command but
           a login is refused as inactive, however the state is set. */
        ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(s); }));
        // Only reports_ is cleared here. A test that looks at changes_ has to empty it itself by
        // calling Changes_.
        std::lock_guard<std::mutex> hold(reportsLock_);
        reports_.clear();
    }
};

/* Each entry point queues its command; the command thread runs the exchange by name and
   reports to the callback with the command's own texts. */
TEST_F(ZelPortalSessionEntry_, QueuedOperationsReachThePortalAndTheirCallbacks)
{
    // Four answers serve seven commands. The first three produce 200, 1012 for the fault and 1006
    // for the 401; the other four commands all get the last answer, a 200 with an empty body.
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": ""}, {"fault": {"text": "Room is full", "detail": null}},
                          {"status": 401, "body": ""}, {"status": 200, "body": ""}])",
                      "server", true));
    // No login is made here, so the test itself switches the client to TLS, generates the portal
    // URL and sets the state to Active before issuing the first command.
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    ZelPortalSessionUpdateState(s, ZEL_PORTALSESSION_STATE_Active, 0);
    ZelPortalEntity room;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&room, "r-8", 1, nullptr, nullptr, allocator.get()));

    // The return value only says that the command was accepted into the queue, as a code or as a
    // boolean depending on the entry point. The portal's verdict comes through the callback:
    // muting all returns 200 here, yet its callback reports 1012.
    EXPECT_EQ(200, ZelPortalSessionMuteAudio(&handle, "c1", "p1", OnParticipant_));
    EXPECT_EQ(200, ZelPortalSessionMuteAudioServerAll(&handle, "c1", 1, OnServerAll_));
    EXPECT_EQ(200, ZelPortalSessionLockRoom(&handle, &room, OnResult_));
    EXPECT_TRUE(ZelPortalSessionAddToMyContacts(&handle, &room, OnEntity_));
    EXPECT_EQ(200, ZelPortalSessionUpdatePassword(&handle, "old-pw", "new-pw", OnPassword_));
    EXPECT_TRUE(ZelPortalSessionCreateRoom(&handle, "Room B", "200", &room, OnCreateRoom_));
    EXPECT_EQ(200, ZelPortalSessionCreateRoomPIN(&handle, "r-8", "4321", OnResult_));
    // The callbacks fire on another thread, so the test waits for the count first. Comparing
    // earlier could see a shorter list.
    ASSERT_TRUE(e2e::PollUntil([&] { return Reports_().size() == 7; }));
    const std::vector<std::string> expected = {"participant c1/p1 200", "serverAll c1/1 1012", "result 1006",
                                               "entity r-8 200", "password 200",
                                               /* The answer holds no created room. */
                                               "room Room B/200/r-8 1012", "result 200"};
    EXPECT_EQ(expected, Reports_());
    ASSERT_TRUE(e2e::PollUntil([&] { return server.Count("\"method\"") == 7; }));
    const char* operations[] = {"muteAudio",      "muteAudioServerAll", "lockRoom",     "addToMyContacts",
                                "updatePassword", "createRoom",         "createRoomPIN"};
    // The closing quote belongs to the search text. Without it "muteAudio" would also match
    // "muteAudioServerAll", and "createRoom" would match "createRoomPIN", giving a count of 2.
    for (const char* operation : operations)
        EXPECT_EQ(1u, server.Count(std::string("\"operation\": \"") + operation + "\"")) << operation;
    ZelPortalEntityDestruct(&room);
}

/* Refusals: a wrong old password, a contacts change without a callback, an inactive session;
   nothing reaches the portal. */
TEST_F(ZelPortalSessionEntry_, RefusalsSendNothing)
{
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": ""}])", "server", true));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
    ZelPortalEntity someone;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&someone, "u-1", 0, nullptr, nullptr, allocator.get()));
    /* Until the endpoint client runs, only LogIn is queued; the interface is valid, so the state
       alone refuses. */
    ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(s); }));
    /* Only a connection being made or waiting for its bind holds commands back: Idle does not. */
    ZelPortalSessionUpdateState(s, ZEL_PORTALSESSION_STATE_Idle, 0);
    EXPECT_TRUE(IsConnectionStatusActive(s));
    for (ZelPortalSessionState state : {ZEL_PORTALSESSION_STATE_Connecting, ZEL_PORTALSESSION_STATE_Connected})
    {
        // Adds the state's name to a failure message, as both rounds of the loop run the same
        // checks.
        SCOPED_TRACE(ZelPortalSessionStateGetName(state));
        ZelPortalSessionUpdateState(s, state, 0);
        // Entry points that return a code answer 1011 in these states, while the one that returns
        // a boolean answers false. Each of the three calls also logs one line, which is counted
        // below.
        EXPECT_EQ(1011, ZelPortalSessionMuteAudio(&handle, "c1", "p1", OnParticipant_));
        EXPECT_EQ(1011, ZelPortalSessionGetConferenceID(&handle, OnResult_));
        EXPECT_FALSE(ZelPortalSessionGetEntityByRoomKey(&handle, "k", &someone, OnEntity_));
    }
    // From here on the state no longer refuses anything, so the next three refusals come from the
    // arguments alone.
    ZelPortalSessionUpdateState(s, ZEL_PORTALSESSION_STATE_Active, 0);
    EXPECT_EQ(1013, ZelPortalSessionUpdatePassword(&handle, "wrong", "new-pw", OnPassword_));
    // A missing old password is treated like a wrong one and is not taken as leave to skip the
    // check.
    EXPECT_EQ(1013, ZelPortalSessionUpdatePassword(&handle, nullptr, "new-pw", OnPassword_));
    EXPECT_FALSE(ZelPortalSessionRemoveFromMyContacts(&handle, &someone, nullptr));
    // Two states times three calls make 6. The three refusals made in Active are for other reasons
    // and must not add to this count.
    EXPECT_EQ(6u, Count(log.Messages(), "failed as we are in an inactive state"));
    EXPECT_EQ(0u, server.Count("\"method\""));
    EXPECT_TRUE(Reports_().empty());
    ZelPortalEntityDestruct(&someone);
}

/* The old password is checked on the caller's thread while the command thread's login replaces it
   (by a longer one, so that its text moves): the check reads the password it had. */
TEST_F(ZelPortalSessionEntry_, PasswordCheckedWhileALoginReplacesIt)
{
    ZEL_TEST_NEEDS_HOOKS();
    ASSERT_TRUE(Serve(R"([{"status": 401, "body": ""}])", "server", true));
    ZelPortalSessionUpdateState(s, ZEL_PORTALSESSION_STATE_Active, 0);
    const std::string longer(200, 'n');
    bool replaced = false;
    {
        // The function given to the hook runs in the middle of UpdatePassword. It queues a login
        // with the 200-character password and does not return until the command thread has stored
        // it, so the replacement is certain to happen while UpdatePassword is under way, with no
        // reliance on timing.
        ZelTestHookScope hook("ZelPortalSessionUpdatePassword",
                              [&]
                              {
                                  EXPECT_TRUE(ZelPortalSessionLogIn(&handle, "127.0.0.1", server.port,
                                                                    "alice", longer.c_str(), "", OnResult_));
                                  replaced = e2e::PollUntil(
                                      [&]
                                      {
                                          // The command thread may be replacing the text at this
                                          // moment, so the comparison is made under the session's
                                          // lock.
                                          ZelMutexHold hold(&s->lock);
                                          return longer == ZelStringCStr(&s->password);
                                      });
                              });
        // Must succeed although the session already holds the longer password when the hook
        // returns: "old-pw" is judged against the password as it was before the login replaced it.
        EXPECT_EQ(200, ZelPortalSessionUpdatePassword(&handle, "old-pw", "new-pw", OnPassword_));
        // Without this check a hook that never ran would go unnoticed, and the 200 above would
        // prove nothing about the overlap.
        EXPECT_TRUE(hook.Reached());
    }
    // False means that the poll in the hook ran out before the login stored its password, so the
    // overlap did not take place.
    EXPECT_TRUE(replaced);
}

/* An invitation goes to the user service with both ids, and its callback hears how the portal
   answered, with the value the invitation was posted with; one without an invitee is refused at
   once and sends nothing. */
TEST_F(ZelPortalSessionEntry_, InviteReportsThePortalsAnswer)
{
    // Three answers for four calls, since the one without an invitee uses none. Value 7 gets the
    // first, 8 gets the 500 and 9 gets the last.
    ASSERT_TRUE(Serve(
        R"([{"output": {"values": {"OK": "OK"}}}, {"status": 500, "body": ""}, {"output": {"values": {"OK": "OK"}}}])",
        "server", true));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    ZelPortalSessionUpdateState(s, ZEL_PORTALSESSION_STATE_Active, 0);
    ZelPortalEntity someone;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&someone, "u-1", 0, nullptr, nullptr, allocator.get()));

    EXPECT_EQ(200, ZelPortalSessionInvite(&handle, "c1", &someone, 7, OnInvite_));
    EXPECT_EQ(200, ZelPortalSessionInvite(&handle, "c2", &someone, 8, OnInvite_));
    // Its value 0 must not appear in any report; that is why the wait below is for three lines and
    // not four.
    EXPECT_EQ(1011, ZelPortalSessionInvite(&handle, "c1", nullptr, 0, OnInvite_));
    /* An empty id is the portal's to judge. */
    EXPECT_EQ(200, ZelPortalSessionInvite(&handle, "", &someone, 9, OnInvite_));
    ASSERT_TRUE(e2e::PollUntil([&] { return Reports_().size() == 3; }));
    EXPECT_EQ("invite 7 200", Reports_()[0]);
    // rfind with position 0 is a test for a prefix. The result code for the 500 is left open, and
    // the next check only demands that it is not 200.
    EXPECT_EQ(0u, Reports_()[1].rfind("invite 8 ", 0)) << Reports_()[1];
    EXPECT_NE("invite 8 200", Reports_()[1]);
    EXPECT_EQ("invite 9 200", Reports_()[2]);
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(3u, requests.size());
    // Stops after two because the third invitation has an empty conference id and nothing to
    // search for. The ids follow the index: request 0 must hold "c1" and request 1 "c2".
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_NE(std::string::npos, requests[i].find(R"("operation": "inviteToConference")")) << requests[i];
        EXPECT_NE(std::string::npos, requests[i].find("c" + std::to_string(i + 1))) << requests[i];
        EXPECT_NE(std::string::npos, requests[i].find(R"("entityID": "u-1")")) << requests[i];
    }
    ZelPortalEntityDestruct(&someone);
}

/* The directory, call and conference entry points queue their commands; the command thread runs each
   operation in order and reports to its callback. */
TEST_F(ZelPortalSessionEntry_, QueuedDirectoryCallAndConferenceOperations)
{
    const char* member =
        R"({"entityID": "u1", "EntityType": "Member", "displayName": "Ann", "extension": "1"})";
    // Ends with a comma so that several copies can be joined into the array of answers below.
    std::string one = std::string(R"({"output": {"values": {"total": 1, "Entity": [)") + member + "]}}},";
    // Eight answers for nine commands, in the order of the calls: leaving a conference sends no
    // request to the portal. A further command that does send one needs its answer at the matching
    // place, or all later ones shift.
    ASSERT_TRUE(Serve("[" + one + R"({"output": {"values": {"total": 0}}},)" + one + one + one +
                          R"({"output": {"values": {"OK": "OK"}}}, {"status": 200, "body": "<Envelope/>"},
                             {"output": {"values": {"total": 4, "LectureModeParticipant": [
                                 {"entityID": "p1", "participantID": "x1", "EntityType": "Member",
                                  "displayName": "Di", "extension": "4"}]}}}])",
                      "server", true));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    ZelPortalSessionUpdateState(s, ZEL_PORTALSESSION_STATE_Active, 0);
    ZelPortalEntity room;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&room, "r-8", 1, nullptr, nullptr, allocator.get()));
    room.hasPIN = ZEL_TRUE;
    ASSERT_NE(nullptr, ZelStringAssignCStr(&room.roomPIN, "9876"));

    EXPECT_TRUE(ZelPortalSessionSearch(&handle, "an", 3, 0, 10, OnSearch_));
    EXPECT_TRUE(ZelPortalSessionSearchMyContacts(&handle, "bo", 0, 0, 10, nullptr, nullptr, OnSearch_));
    EXPECT_TRUE(ZelPortalSessionGetParticipants(&handle, &room, OnEntities_));
    // Goes out under the operation name "searchByEntityID", as the list of expected operations
    // further down shows.
    EXPECT_TRUE(ZelPortalSessionGetRooms(&handle, &room, OnEntities_));
    EXPECT_TRUE(ZelPortalSessionGetEntity(&handle, &room, OnEntity_));
    EXPECT_TRUE(ZelPortalSessionCallAsync(&handle, &room, OnEntity_));
    /* A PIN-less join of a room with a PIN skips the check. */
    EXPECT_EQ(200, ZelPortalSessionJoinAsync(&handle, &room, nullptr, OnJoin_));
    // Read straight after the call, while the command thread may still be busy with the six
    // earlier commands. JoinAsync therefore has to set this state itself before it returns.
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_WaitJoinResponse, s->state);
    // No room is passed in, yet the report names r-8, the room of the join queued just before.
    EXPECT_TRUE(ZelPortalSessionLeaveAsync(&handle, OnEntity_));
    EXPECT_TRUE(ZelPortalSessionGetLectureModeParticipants(&handle, &room, "d", 20, OnLectureMode_));
    ASSERT_TRUE(e2e::PollUntil([&] { return Reports_().size() == 9; }));
    // Some lines show less obvious rules. An answer with total 0 and no entity list still delivers
    // an empty list, hence "bo 0/0". GetEntity reports the entity from the answer, u1, and not the
    // r-8 it was given. A null PIN reaches the join callback as empty text, hence "r-8/ 200".
    const std::vector<std::string> expected = {
        "search an 1/1 200",  "search bo 0/0 200", "entities r-8 1 200",
        "entities r-8 1 200", "entity u1 200",     "entity r-8 200",
        "join r-8/ 200",      "entity r-8 200",    "lecture r-8/d/20 1/4 200"};
    EXPECT_EQ(expected, Reports_());
    // The join had moved the state on, and the leave that followed it in the queue has brought it
    // back.
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Active, s->state);
    std::vector<std::string> r = server.Requests();
    ASSERT_EQ(8u, r.size());
    const char* operations[] = {"search",           "searchMyContacts",          "getParticipants",
                                "searchByEntityID", "getEntityByEntityID",       "directCall",
                                "joinConference",   "getLectureModeParticipants"};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_NE(std::string::npos, r[i].find(std::string("\"operation\": \"") + operations[i] + "\""))
            << r[i];
    // Request 6 is the join. The room's PIN must not slip into it when the caller gave none.
    EXPECT_EQ(std::string::npos, r[6].find("9876")) << r[6];
    ZelPortalEntityDestruct(&room);
}

/* A wrong PIN, and a lookup outside the portal-user mode, queue nothing; a contacts search without a
   callback runs at once; the PIN is never logged. */
TEST_F(ZelPortalSessionEntry_, JoinPinAndDirectAnswers)
{
    ASSERT_TRUE(Serve(R"([{"output": {"values": {"total": 7}}}])", "server", true));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    ZelPortalSessionUpdateState(s, ZEL_PORTALSESSION_STATE_Active, 0);
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
    ZelPortalEntity room;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&room, "r-8", 1, nullptr, nullptr, allocator.get()));
    // A PIN is returned only when the flag is set and the text is present. The four checks go
    // through neither, flag alone, both, and text alone; only both together yield "9876".
    EXPECT_EQ(nullptr, GetEntityPin_(&room));
    room.hasPIN = ZEL_TRUE;
    EXPECT_EQ(nullptr, GetEntityPin_(&room));
    ASSERT_NE(nullptr, ZelStringAssignCStr(&room.roomPIN, "9876"));
    EXPECT_STREQ("9876", GetEntityPin_(&room));
    room.hasPIN = ZEL_FALSE;
    EXPECT_EQ(nullptr, GetEntityPin_(&room));
    room.hasPIN = ZEL_TRUE;

    // The mismatch is found before anything is queued and before the state moves to
    // WaitJoinResponse, so the session stays Active.
    EXPECT_EQ(1007, ZelPortalSessionJoinAsync(&handle, &room, "1111", OnJoin_));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Active, s->state);
    ZelVector_ZelPortalEntity found;
    ZelVectorConstructDefault(&found, allocator.get());
    uint32_t total = 0;
    // With a null callback the result is returned directly and the output arguments are filled by
    // the time the call ends. The total comes from the answer and not from the list, so it is 7
    // although no entity was sent.
    EXPECT_EQ(200, ZelPortalSessionSearchMyContacts(&handle, "x", 0, 0, 5, &found, &total, nullptr));
    EXPECT_EQ(7u, total);
    s->mode = ZEL_PORTALSESSION_MODE_Gateway;
    // Returns true in this mode although nothing is queued, so a true result is no promise that
    // the callback will be called.
    EXPECT_TRUE(ZelPortalSessionGetEntity(&handle, &room, OnEntity_));
    ZelVectorDestruct(&found);

    // The single request is the direct contacts search; the refused join and the lookup add none.
    EXPECT_EQ(1u, server.Count("\"method\""));
    EXPECT_TRUE(Reports_().empty());
    std::vector<std::string> lines = log.Messages();
    // The log line gives only the length of the PIN, 4, and the loop after it makes sure that the
    // digits appear in no captured line.
    EXPECT_EQ(1u, Count(lines, "Given pin of length 4 does not match the real pin"));
    for (const std::string& line : lines)
        EXPECT_EQ(std::string::npos, line.find("1111")) << line;
    ZelPortalEntityDestruct(&room);
}

/* The operations that run on the caller's thread: refused without connectivity, else their exchange or
   their manager notifications (through a running manager link only). */
TEST_F(ZelPortalSessionEntry_, SynchronousOperations)
{
    // Consumed in order by the join, the call, the account lookup and the logout that Pause
    // performs.
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": "<Envelope/>"}, {"output": {"values": {"OK": "OK"}}},
        {"output": {"values": {"Entity": {"entityID": "me", "EntityType": "Member", "displayName": "Me",
                                          "extension": "5"}}}},
        {"status": 200, "body": ""}])",
                      "server", true));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    // Has to be in place before the raw storage below is used as a client, because these functions
    // ignore the pointer they are given.
    ZelPortalSessionSetEpClientCalls(&kRecordingCalls_);
    /* Storage as a login makes it: the logout of Pause frees it. */
    s->epClient = static_cast<ZelCsEpClient*>(ZelAllocatorAllocate(s->allocator, sizeof(ZelCsEpClient)));
    s->epClientRunning = ZEL_TRUE;
    // Drops whatever earlier use of the table has left in the list, which SetUp does not clear.
    Changes_();
    ZelPortalEntity room;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&room, "r-8", 1, nullptr, nullptr, allocator.get()));
    room.hasPIN = ZEL_TRUE;
    ASSERT_NE(nullptr, ZelStringAssignCStr(&room.roomPIN, "9876"));

    ZelPortalSessionUpdateState(s, ZEL_PORTALSESSION_STATE_Connecting, 0);
    EXPECT_EQ(600, ZelPortalSessionCall(&handle, &room));
    EXPECT_FALSE(ZelPortalSessionLeave(&handle));
    EXPECT_FALSE(ZelPortalSessionAcceptCall(&handle));
    EXPECT_FALSE(ZelPortalSessionJoin(&handle, &room, "9876"));
    // Returns nothing, so its refusal can only be seen in the log line counted below and in the
    // absence of notifications.
    ZelPortalSessionLogOut(&handle);
    EXPECT_TRUE(Changes_().empty());
    EXPECT_EQ(1u, Count(log.Messages(), "rejected LogOut command as there is no connectivity"));

    ZelPortalSessionUpdateState(s, ZEL_PORTALSESSION_STATE_Active, 0);
    /* No PIN for a room with one: refused before any request. */
    EXPECT_FALSE(ZelPortalSessionJoin(&handle, &room, nullptr));
    // The synchronous join ends in InConference by the time it returns; the asynchronous one first
    // shows WaitJoinResponse.
    EXPECT_TRUE(ZelPortalSessionJoin(&handle, &room, "9876"));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_InConference, s->state);
    EXPECT_TRUE(ZelPortalSessionLeave(&handle));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Active, s->state);
    EXPECT_EQ(200, ZelPortalSessionCall(&handle, &room));
    ZelPortalEntity me;
    ASSERT_NE(nullptr, ZelPortalEntityConstructDefault(&me, allocator.get()));
    // On success the result is the very entity passed in, now filled from the answer. In Gateway
    // mode the result is null and no second "myAccount" request is sent.
    EXPECT_EQ(&me, ZelPortalSessionGetMyEntity(&handle, &me));
    EXPECT_STREQ("Me", ZelStringCStr(&me.displayName));
    s->mode = ZEL_PORTALSESSION_MODE_Gateway;
    EXPECT_EQ(nullptr, ZelPortalSessionGetMyEntity(&handle, &me));
    s->mode = ZEL_PORTALSESSION_MODE_PortalUser;
    ZelPortalEntityDestruct(&me);
    // Covers everything since the list was last emptied under Connecting. It fixes the number and
    // content of the notifications, but not which of the calls sent them.
    EXPECT_EQ((std::vector<std::string>{"000000", "000000"}), Changes_());

    EXPECT_TRUE(ZelPortalSessionAcceptCall(&handle));
    // Set by hand so that the second accept runs with a ringing call, where the first ran without
    // one.
    s->ringing = ZEL_TRUE;
    EXPECT_TRUE(ZelPortalSessionAcceptCall(&handle));
    EXPECT_TRUE(ZelPortalSessionRejectCall(&handle));
    EXPECT_TRUE(ZelPortalSessionCancelJoin(&handle));
    // Four calls produce six notifications, so some send more than one, and their order matters.
    // In "000100" and "000400" lastRing is 1 and 4; in "000001" lastAlert is 1. Both ids are null
    // and both flags are off throughout.
    EXPECT_EQ((std::vector<std::string>{"000000", "000100", "000400", "000000", "000001", "000000"}),
              Changes_());
    // The client pointer is still set and the state is still Active, so it is the running flag
    // alone that makes the accept fail.
    s->epClientRunning = ZEL_FALSE;
    EXPECT_FALSE(ZelPortalSessionAcceptCall(&handle));
    EXPECT_TRUE(Changes_().empty());

    EXPECT_EQ(200, ZelPortalSessionPause(&handle));
    EXPECT_EQ(ZEL_PORTALSESSION_STATE_Paused, s->state);
    EXPECT_EQ(nullptr, s->epClient);

    std::vector<std::string> r = server.Requests();
    // Exactly four: the calls refused under Connecting, the join without a PIN, the leave and the
    // accept, reject and cancel calls sent nothing to the portal.
    ASSERT_EQ(4u, r.size());
    const char* operations[] = {"joinConference", "directCall", "myAccount", "logOut"};
    for (size_t i = 0; i < r.size(); ++i)
        EXPECT_NE(std::string::npos, r[i].find(std::string("\"operation\": \"") + operations[i] + "\""))
            << r[i];
    /* A matching PIN is not sent again. */
    EXPECT_EQ(std::string::npos, r[0].find("9876")) << r[0];
    for (const std::string& line : log.Messages())
        EXPECT_EQ(std::string::npos, line.find("9876")) << line;
    // Keeps the raw storage from being taken for a real client later, even if the check after
    // Pause has failed, since a failed EXPECT does not end the test.
    s->epClient = nullptr;
    // The setter takes no session, so the recording table would otherwise stay in force beyond
    // this test.
    ZelPortalSessionSetEpClientCalls(nullptr);
    ZelPortalEntityDestruct(&room);
}

} // namespace QUILO_UNITY_ID
} // namespace
