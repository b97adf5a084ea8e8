/* A room's history through the public calls, over the local conference service's own room host
   (which keeps every message of its rooms and answers history queries in its own vocabulary): the
   latest messages, messages around an id and after a time, in the order they were said, with their
   senders, ids and times. */
#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "api/tests/QuiloServiceUserTestSupport.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/IsolatedTestService.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

#define ROOM_ "hist@media.localhost"

/* One answer of a history query: its result, the total the room holds and the records in order. */
struct HistoryAnswer
{
    QuiloRoomSearchResult result = QUILO_ROOMSEARCHRESULT_OK;
    uint64_t total = 0;
    // The vector does not free what its records hold. Whoever keeps an answer must destruct each
    // record: Heard does so for the stored answers, Release_ for the copies Ask returns.
    std::vector<QuiloChatMessage> records;
};

// Shared by the stack's callbacks and the test. Callbacks first store what they got under m and
// then add an event, so a test that has waited for the event finds the data in place.
struct Heard : e2e::EventLog
{
    std::vector<HistoryAnswer> answers;
    // A copy of our own, valid only while haveRoom is true. TearDown destructs it, not the
    // destructor below, because it has to go before the user.
    QuiloRoom room{};
    bool haveRoom = false;

    ~Heard()
    {
        for (HistoryAnswer& a : answers)
            for (QuiloChatMessage& r : a.records)
                QuiloChatMessageDestruct(&r);
    }
};

// The handlers reach the running test through this pointer. SetUp sets it before the user is
// built, and TearDown clears it after the user is released, as callbacks may come until then.
Heard* gHeard = nullptr;

void OnLogin_(QuiloUser*, QuiloUserLoginResult result, ZelBool)
{
    gHeard->Add("login " + std::to_string(result));
}
void OnCreated_(QuiloUser*, QuiloRoom* room, QuiloUserRoomCreateResult result, const ZelString*)
{
    {
        // The inner block lets go of m before the event is added to the same log. Whoever sees
        // "created 0" therefore finds haveRoom settled.
        std::lock_guard<std::mutex> hold(gHeard->m);
        // Keeps the first room and passes over later ones. If the copy fails, haveRoom stays false
        // and TearDown leaves the room alone.
        if (room != nullptr && !gHeard->haveRoom)
            gHeard->haveRoom = QuiloRoomConstructCopy(&gHeard->room, room) != nullptr;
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
void OnMessage_(QuiloRoom*, QuiloParticipant*, QuiloChatMessage* m)
{
    // Gives lines such as "message 1 one": the id the room gave, then the body. The participant is
    // not read, so OnAcknowledged_ can pass null for it.
    gHeard->Add("message " + std::to_string(m->id) + " " + ZelStringCStr(&m->body));
}
/* Our own messages come back from the room as acknowledged. */
void OnAcknowledged_(QuiloRoom* room, QuiloChatMessage* m)
{
    OnMessage_(room, nullptr, m);
}
void OnHistory_(QuiloRoom*, const ZelVector_QuiloChatMessage* records, uint64_t total, QuiloRoomSearchResult result)
{
    {
        std::lock_guard<std::mutex> hold(gHeard->m);
        HistoryAnswer answer;
        answer.result = result;
        answer.total = total;
        for (const QuiloChatMessage* r = records->begin; r != records->end; ++r)
        {
            answer.records.emplace_back();
            // The copy is constructed in the element just added; if that fails the element is
            // taken off again, so that no unconstructed record is destructed later.
            if (QuiloChatMessageConstructCopy(&answer.records.back(), r) == nullptr)
                answer.records.pop_back();
        }
        // Answers are only appended, which lets Ask find its own by the index it noted before the
        // query.
        gHeard->answers.push_back(std::move(answer));
    }
    gHeard->Add("history");
}

class QuiloRoomHistoryE2eTest : public ::testing::Test, protected quilo_service_user_test::ServiceUser
{
protected:
    std::string dir;
    e2e::Process service, occupant;
    // said is the path of the file Token looks tokens up in, output the occupant's output file,
    // and xmpp an address that ends in ":port".
    std::string said, output, caFile, xmpp;
    Heard heard;

    void SetUp() override
    {
        // A write to a peer that has gone then fails with an error instead of ending the test
        // process.
        signal(SIGPIPE, SIG_IGN);
        // TearDown runs after a skip too, which is why it checks haveRoom and dir before it uses
        // them.
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        gHeard = &heard;
        dir = e2e::MakeTempDir("quiloroomhistory");
        // A fatal failure inside a helper ends just the helper; this macro makes it end SetUp as
        // well.
        ASSERT_NO_FATAL_FAILURE(
            quilo_service_user_test::StartLoopbackService(service, QUILO_TEST_SERVICE_LAUNCHER, dir, "ann,bob", &said, &caFile, &xmpp));
        ASSERT_NO_FATAL_FAILURE(BuildUser(caFile));
    }

    void TearDown() override
    {
        occupant.Stop();
        if (heard.haveRoom)
        {
            // The copy shares a counted state with the stack. This waits until ours is the last
            // use, then destructs the room while the user it was made through still exists.
            e2e::PollUntil([&] { return heard.room.refCount->useCount.load() == 1; });
            QuiloRoomDestruct(&heard.room);
        }
        ReleaseUser();
        gHeard = nullptr;
        EXPECT_EQ(service.End("the service"), "");
        /* Kept for a failure: the service's error output tells why. */
        if (!dir.empty() && !HasFailure())
            e2e::RemoveTempDir(dir);
    }

    uint16_t Port() const { return static_cast<uint16_t>(atoi(xmpp.substr(xmpp.rfind(':') + 1).c_str())); }
    std::string Token(const std::string& name) const
    {
        return e2e::ValueOf(e2e::ReadFile(said), "user " + name + " " + name + "_t@localhost token");
    }
    bool Said(const std::string& start)
    {
        // The line break put before both texts ties the match to the start of a line, the first
        // line included, so "ready" is not found in the middle of another line.
        return occupant.WaitUntil(
            [&] { return ("\n" + e2e::ReadFile(output)).find("\n" + start) != std::string::npos; }, 60);
    }
    void Tell(const std::string& command) { ASSERT_TRUE(occupant.Send(command + "\n")); }

    /* The answer to one query; empty records and an unknown result when none came. */
    HistoryAnswer Ask(const std::function<ZelBool()>& query)
    {
        // Noted before the query is sent. With two answers stored, before is 2, the wait ends at
        // size 3 and the new answer is answers[2].
        size_t before;
        {
            std::lock_guard<std::mutex> hold(heard.m);
            before = heard.answers.size();
        }
        HistoryAnswer copy;
        // A value no real answer has, so that a missing answer cannot pass for OK.
        copy.result = static_cast<QuiloRoomSearchResult>(-1);
        if (!query())
        {
            ADD_FAILURE() << "the query was refused";
            return copy;
        }
        if (!heard.Until([&] { return heard.answers.size() > before; }))
        {
            ADD_FAILURE() << "no answer";
            return copy;
        }
        std::lock_guard<std::mutex> hold(heard.m);
        const HistoryAnswer& a = heard.answers[before];
        copy.result = a.result;
        copy.total = a.total;
        for (const QuiloChatMessage& r : a.records)
        {
            // Constructs separate records for the caller, who frees them with Release_, while the
            // stored ones stay with Heard.
            copy.records.emplace_back();
            QuiloChatMessageConstructCopy(&copy.records.back(), &r);
        }
        return copy;
    }
};

/* "id:body:sender" per record, in the order given. */
std::string Lines_(const HistoryAnswer& a)
{
    std::string text;
    for (const QuiloChatMessage& r : a.records)
        text += (text.empty() ? "" : " ") + std::to_string(r.id) + ":" + ZelStringCStr(&r.body) + ":" +
                (ZelStringCStr(&r.userId) != nullptr ? ZelStringCStr(&r.userId) : "");
    return text;
}

void Release_(HistoryAnswer* a)
{
    for (QuiloChatMessage& r : a->records)
        QuiloChatMessageDestruct(&r);
    // Emptied so that a second call finds nothing to destruct again.
    a->records.clear();
}

TEST_F(QuiloRoomHistoryE2eTest, TheRoomHostAnswersTheHistoryInTheOrderItWasSaid)
{
    output = dir + "/bob.out";
    ASSERT_TRUE(occupant.Start({"/usr/bin/python3", QUILO_XMPP_TEST_DATA_DIR "/slixmpp_occupant.py",
                                "bob_t@localhost", Token("bob"), "bob", caFile, std::to_string(Port())},
                               "", output));
    ASSERT_TRUE(Said("ready")) << e2e::ReadFile(output);
    Tell("join " ROOM_);
    ASSERT_TRUE(Said("in " ROOM_)) << e2e::ReadFile(output);

    ASSERT_TRUE(QuiloUserLogin(&user, "ann_t@localhost", Token("ann").c_str(), "localhost", Port(), "xmpp",
                               OnLogin_, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(heard.WaitFor("login 0")) << ::testing::PrintToString(heard.All());
    ASSERT_TRUE(QuiloUserCreateRoomWithId(&user, ROOM_, nullptr, OnCreated_));
    ASSERT_TRUE(heard.WaitFor("created 0")) << ::testing::PrintToString(heard.All());
    ASSERT_TRUE(heard.haveRoom);
    QuiloRoom* room = &heard.room;
    // Registered before entering, so that no message or acknowledgement comes ahead of its
    // listener.
    ASSERT_TRUE(QuiloRoomRegisterMessageEventListener(room, OnMessage_, OnAcknowledged_, nullptr, nullptr));
    ASSERT_TRUE(QuiloRoomEnter(room, OnEntered_, OnExited_));
    ASSERT_TRUE(heard.WaitFor("entered 0")) << ::testing::PrintToString(heard.All());

    /* Two speakers in turn; each message is heard before the next is said, so the host numbers
       them in this order. */
    const struct
    {
        bool bob;
        const char* body;
    } said[] = {{true, "one"}, {false, "two"}, {true, "three"}, {false, "four"}, {true, "five"}};
    int64_t n = 0;
    for (const auto& s : said)
    {
        ++n;
        // Bob's command carries 10 + n, so 11 for his first message, while the event waited for
        // says 1: the id heard is the room's and not the speaker's.
        if (s.bob)
            Tell("say " ROOM_ " " + std::to_string(10 + n) + " " + s.body);
        else
            ASSERT_TRUE(QuiloRoomSendMessage(room, s.body));
        ASSERT_TRUE(heard.WaitFor("message " + std::to_string(n) + " " + s.body))
            << ::testing::PrintToString(heard.All());
    }
    /* The latest-messages query names the present time in whole seconds: once the second of the last
       message is over, every message lies before it. */
    const time_t lastSaid = time(nullptr);
    ASSERT_TRUE(e2e::PollUntil([&] { return time(nullptr) > lastSaid; }));

    HistoryAnswer latest = Ask([&] { return QuiloRoomGetHistory(room, 3, OnHistory_); });
    EXPECT_EQ(QUILO_ROOMSEARCHRESULT_OK, latest.result);
    EXPECT_EQ(5u, latest.total);
    // Three of the five are asked for, so ids 3 to 5 come back, oldest first, while the total
    // still counts the whole room.
    EXPECT_EQ("3:three:bob_t@localhost 4:four:ann_t@localhost 5:five:bob_t@localhost", Lines_(latest));
    int64_t previous = 0;
    for (const QuiloChatMessage& r : latest.records)
    {
        EXPECT_GT(r.timestamp, 0) << r.id;
        // Equal times are allowed, since two messages may fall on the same instant.
        EXPECT_GE(r.timestamp, previous) << "times follow the order";
        previous = r.timestamp;
    }
    Release_(&latest);

    // The two numbers after an id or a time say how many records to take before and after it. Id 2
    // with 1 and 1 gives 1, 2, 3. Id 5 with 0 and 3 gives 5 alone, as nothing follows. Id 99 does
    // not exist, so 2 before it gives 4 and 5. A time before the first message with 0 and 1 gives
    // 1 and 2: the first message at that place and one after it.
    const struct
    {
        const char* what;
        std::function<ZelBool()> query;
        const char* records;
    } cases[] = {
        {"more than the room holds", [&] { return QuiloRoomGetHistory(room, 50, OnHistory_); },
         "1:one:bob_t@localhost 2:two:ann_t@localhost 3:three:bob_t@localhost 4:four:ann_t@localhost "
         "5:five:bob_t@localhost"},
        {"around an id", [&] { return QuiloRoomGetHistoryById(room, 2, 1, 1, OnHistory_); },
         "1:one:bob_t@localhost 2:two:ann_t@localhost 3:three:bob_t@localhost"},
        {"the first ones after a time before them all",
         [&] { return QuiloRoomGetHistoryByTime(room, 1000000000ULL, 0, 1, OnHistory_); },
         "1:one:bob_t@localhost 2:two:ann_t@localhost"},
        {"after the last id", [&] { return QuiloRoomGetHistoryById(room, 5, 0, 3, OnHistory_); },
         "5:five:bob_t@localhost"},
        {"an id the room never gave", [&] { return QuiloRoomGetHistoryById(room, 99, 2, 0, OnHistory_); },
         "4:four:ann_t@localhost 5:five:bob_t@localhost"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        HistoryAnswer a = Ask(c.query);
        EXPECT_EQ(QUILO_ROOMSEARCHRESULT_OK, a.result);
        // The total does not depend on the query: it is 5 whether one record comes back or five.
        EXPECT_EQ(5u, a.total);
        EXPECT_EQ(c.records, Lines_(a));
        Release_(&a);
    }

    // The listeners stay registered until the exit has been reported.
    ASSERT_TRUE(QuiloRoomLeave(room));
    EXPECT_TRUE(heard.WaitFor("exited 0")) << ::testing::PrintToString(heard.All());
    QuiloRoomUnregisterMessageEventListener(room);
}

} // namespace QUILO_UNITY_ID
} // namespace
