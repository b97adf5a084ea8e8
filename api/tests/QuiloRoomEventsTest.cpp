/*
 * Plays the client's side of a room and checks what reaches the application. Listeners and request
 * callbacks turn each call into a line of one shared list, so a single comparison covers
 * arguments, count and order. Events enter through the client user's callback table or the room's
 * callback functions, while requests go out to a scripted membership or search service whose
 * answers the test then delivers by hand. A participant has to be added before its messages count,
 * and the test releases its own client handles separately from the room's. The closing test stands
 * apart and checks how network addresses are obscured in transport statistics.
 */
#include "api/QuiloClientLog.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloRoomProperties.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "api/tests/QuiloSearchTestSupport.h"
#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "api/statistics/QuiloStatsTypes.h"
#include "model/room/ZelRoomProperties.h"
#include "tests/support/E2eSupport.h"
#include "xmpp/ZelXmppMembershipMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_room_test;
using namespace quilo_search_test;
using Lines = std::vector<std::string>;

// Listeners append here and do not clear, so a test empties it before a step that it wants to
// judge alone. It has no lock; the test with a second thread registers no listener that could
// write to it.
Lines gEvents;

void OnJoined(QuiloRoom*, QuiloParticipant* p)
{
    gEvents.push_back(std::string("joined ") + ZelStringCStr(QuiloParticipantGetName(p)));
}
void OnLeft(QuiloRoom*, QuiloParticipant* p)
{
    gEvents.push_back(std::string("left ") + ZelStringCStr(QuiloParticipantGetName(p)));
}
// Has no participant argument: the application learns that recording began or ended, not which
// recorder caused it.
void OnRecorder(QuiloRoom*, ZelBool on)
{
    gEvents.push_back(on ? "recorder in" : "recorder out");
}

// Stands in for the client: Remote builds a client-side participant and Slot announces its arrival
// or departure to the room, with no network involved.
class QuiloRoomEventsTest : public RoomFixture
{
protected:
    void SetUp() override
    {
        gEvents.clear();
        RoomFixture::SetUp();
    }
    // The name serves as both strings of the client participant. The result is a counted handle,
    // which the caller has to destruct.
    ZelRemoteParticipant Remote(const char* name, bool local = false, bool recording = false, bool hidden = false)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelString text;
        ZelStringConstructCStr(&text, name, a);
        ZelSharedPtr noOwner;
        ZelSharedPtrConstructDefault(&noOwner);
        ZelRemoteParticipant remote;
        EXPECT_NE(nullptr, ZelRemoteParticipantConstruct(&remote, &text, &text, nullptr, nullptr, local, nullptr,
                                                         &noOwner, a));
        ZelStringDestruct(&text);
        // Whether it is local is fixed at construction, while recording and hidden are flags that
        // are set afterwards, before the room gets to see the participant.
        ZelRemoteParticipantSetFlags(&remote, recording, hidden, ZEL_TRUE);
        return remote;
    }
    // Calls the room through the client user's callback table, the way the client would. Any word
    // other than "added" is taken as a removal.
    void Slot(const char* which, const ZelRemoteParticipant* remote)
    {
        ZelClientUser* client = QuiloUserGetClientUser_(&user);
        ZelClientUserCallbacks c = client->callbacks;
        const ZelRoom* r = &room.implementation->clientRoom;
        if (std::string(which) == "added")
            c.ParticipantAdded(client, r, remote, c.userData);
        else
            c.ParticipantRemoved(client, r, remote, c.userData);
    }
};

TEST_F(QuiloRoomEventsTest, ParticipantsJoinAndLeaveOnceAndRecordersByTheirEdges)
{
    ASSERT_TRUE(QuiloRoomRegisterParticipantEventListener(&room, OnJoined, OnLeft, nullptr, nullptr));
    QuiloRoomRegisterRecorderInCallEventListener(&room, OnRecorder);
    ZelRemoteParticipant bob = Remote("bob"), me = Remote("me", true), rec1 = Remote("rec1", false, true),
                         rec2 = Remote("rec2", false, true), ghost = Remote("ghost", false, false, true);
    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    // Six arrivals make five participants and two events. The second bob is logged as a duplicate
    // and not announced; me is local and ghost is hidden, so both are kept silently; rec2 finds a
    // recorder already there, so rec1 alone raises "recorder in".
    for (ZelRemoteParticipant* r : {&bob, &bob, &me, &rec1, &rec2, &ghost})
        Slot("added", r);
    EXPECT_EQ((Lines{"joined bob", "recorder in"}), gEvents);
    ASSERT_EQ(1u, capture.Messages().size());
    EXPECT_NE(std::string::npos, capture.Messages()[0].find("QuiloRoomAddParticipantCallback DUPLICATE"));
    EXPECT_EQ(5u, room.implementation->participants.size);

    gEvents.clear();
    // Copied before the removal, which clears the user data it is read from. Being weak, it can
    // tell later whether the participant still exists without keeping it alive.
    ZelWeakPtr bobWeak;
    ZelWeakPtrConstructCopy(&bobWeak, static_cast<const ZelWeakPtr*>(ZelRemoteParticipantGetUserData(&bob)));
    // The first recorder leaves while the other is still there, so nothing is said. "recorder out"
    // comes when rec2, the last one, goes, and therefore after bob's departure.
    for (ZelRemoteParticipant* r : {&rec1, &bob, &rec2, &me, &ghost})
        Slot("removed", r);
    EXPECT_EQ((Lines{"left bob", "recorder out"}), gEvents);
    EXPECT_EQ(0u, room.implementation->participants.size);
    QuiloParticipant gone;
    // Either outcome means gone: the construction fails, or it yields an empty reference. The
    // order of the two tests matters, as gone is read just when the construction succeeded.
    EXPECT_TRUE(ZelSharedPtrConstructFromWeakPtr(&gone, &bobWeak) == nullptr || gone.object == nullptr)
        << "the participant and its audio-level thread are gone with its leave";
    ZelWeakPtrDestruct(&bobWeak);

    gEvents.clear();
    // A departure of someone no longer in the room is ignored, with no second "left bob".
    Slot("removed", &bob);
    EXPECT_EQ(Lines{}, gEvents);
    // One release for each handle. bob was announced twice, but there is a single handle for him.
    for (ZelRemoteParticipant* r : {&bob, &me, &rec1, &rec2, &ghost})
        ZelSharedPtrDestruct(r);
}

TEST_F(QuiloRoomEventsTest, ARoomDestroyedWithParticipantsReleasesThem)
{
    ZelRemoteParticipant bob = Remote("bob");
    Slot("added", &bob);
    // The room's destruction must drop the participant without a removed callback having run; this
    // reference shows whether it did.
    ZelWeakPtr weak;
    ZelWeakPtrConstructCopy(&weak, static_cast<const ZelWeakPtr*>(ZelRemoteParticipantGetUserData(&bob)));
    QuiloRoomDestruct(&room);
    // The fixture would otherwise destruct the same room again.
    roomBuilt = false;
    QuiloParticipant gone;
    EXPECT_TRUE(ZelSharedPtrConstructFromWeakPtr(&gone, &weak) == nullptr || gone.object == nullptr);
    ZelWeakPtrDestruct(&weak);
    ZelSharedPtrDestruct(&bob);
}


/* A participant's public record is looked up on other threads (a loudest-speaker report here) while its
   removal clears the client participant's link to it and drops it: the link is read under the lock it
   is cleared under (the threads meet as e2e::AwaitRelaxed says, so that only that lock orders them). */
TEST_F(QuiloRoomEventsTest, AParticipantsRecordIsLookedUpUnderTheLockItsRemovalClearsItUnder)
{
    ZelRemoteParticipant bob = Remote("bob");
    Slot("added", &bob);
    // Read and written with relaxed ordering, which makes the thread wait but does not order the
    // other memory the two threads touch. A lookup outside the lock would therefore remain visible
    // as a race to a thread checker.
    std::atomic<bool> removed{false};
    std::thread reporter(
        [&]
        {
            EXPECT_TRUE(e2e::AwaitRelaxed(removed));
            // By now the participant's link is cleared, so the callback has to cope with a client
            // participant that leads to no public one.
            QuiloRoomLoudestParticipantChangedCallback(QuiloUserGetClientUser_(&user), &room.implementation->clientRoom,
                                                       &bob, nullptr);
        });
    Slot("removed", &bob);
    removed.store(true, std::memory_order_relaxed);
    reporter.join();
    // Checked after the join, when the test's thread is the only one left that uses the room.
    EXPECT_EQ(0u, room.implementation->participants.size);
    EXPECT_EQ(nullptr, ZelRemoteParticipantGetUserData(&bob));
    ZelSharedPtrDestruct(&bob);
}

/* ---- messages, invitations, history, search, properties ---- */

std::string NameOf(QuiloParticipant* p)
{
    // An absent participant is written as "-", so that a message from the room itself differs from
    // one with an empty name.
    return p != nullptr ? ZelStringCStr(QuiloParticipantGetName(p)) : "-";
}
void OnMessage(QuiloRoom*, QuiloParticipant* p, QuiloChatMessage* m)
{
    // Reads for example "received bob hi 7": sender, text, message id.
    gEvents.push_back("received " + NameOf(p) + " " + ZelStringCStr(&m->body) + " " + std::to_string(m->id));
}
void OnAcknowledged(QuiloRoom*, QuiloChatMessage* m)
{
    gEvents.push_back(std::string("acknowledged ") + ZelStringCStr(&m->body));
}
void OnRead(QuiloRoom*, QuiloParticipant* p, uint64_t id)
{
    gEvents.push_back("read " + NameOf(p) + " " + std::to_string(id));
}
void OnTyping(QuiloRoom*, QuiloParticipant* p, QuiloChatMessageTypingIndication i)
{
    // The indication is written as a number, which keeps a value that was mapped on its way
    // visible.
    gEvents.push_back("typing " + NameOf(p) + " " + std::to_string(i));
}
void OnSubject(QuiloRoom*, const char* subject)
{
    gEvents.push_back(std::string("subject ") + subject);
}
// Writes each record as body/user/id/type/time, joined by commas. A message without a sender has
// an empty user, as in "first//3/0/1000", and a time of INT64_MAX, used where none is known, reads
// "never".
std::string Bodies(const ZelVector_QuiloChatMessage* records)
{
    std::string out;
    for (const QuiloChatMessage* m = records->begin; m != records->end; ++m)
        out += std::string(out.empty() ? "" : ",") + ZelStringCStr(&m->body) + "/" + ZelStringCStr(&m->userId) + "/" +
               std::to_string(m->id) + "/" + std::to_string(m->type) + "/" +
               (m->timestamp == INT64_MAX ? std::string("never") : std::to_string(m->timestamp));
    return out;
}
void OnHistory(QuiloRoom*, const ZelVector_QuiloChatMessage* records, uint64_t total, QuiloRoomSearchResult result)
{
    gEvents.push_back("history " + std::to_string(result) + " " + std::to_string(total) + " " + Bodies(records));
}
void OnSearch(QuiloRoom*, const char* text, const ZelVector_QuiloChatMessage* records, QuiloRoomSearchResult result)
{
    gEvents.push_back(std::string("search ") + text + " " + std::to_string(result) + " " + Bodies(records));
}
// The record is left unread because a failed request reports its result without one.
void OnGetProperties(QuiloRoom*, QuiloRoomGetPropertiesResult result, const QuiloRoomProperties*)
{
    gEvents.push_back("get " + std::to_string(result));
}
void OnSetProperties(QuiloRoom*, QuiloRoomSetPropertiesResult result)
{
    gEvents.push_back("set " + std::to_string(result));
}
void OnPropertiesChanged(QuiloRoom*, const QuiloRoomProperties*)
{
    gEvents.push_back("changed");
}
void OnFavorite(QuiloRoom*, ZelBool on, QuiloRoomSetFavoriteResult result)
{
    gEvents.push_back("favorite " + std::to_string(on) + " " + std::to_string(result));
}
void OnDelete(QuiloRoom*, QuiloRoomDeleteResult result)
{
    gEvents.push_back("delete " + std::to_string(result));
}
void OnResources(QuiloRoom*, uint32_t encode, uint32_t decode, uint32_t send, uint32_t receive)
{
    gEvents.push_back("resources " + std::to_string(encode) + " " + std::to_string(decode) + " " +
                      std::to_string(send) + " " + std::to_string(receive));
}

/* A chat message as the membership hands it over: from that occupant, or from nobody. */
ZelSharedPtr Chat(const char* from, bool local, const char* text, int64_t id)
{
    // Left unconstructed for a message from nobody, so each use below, the destruct included,
    // depends on named.
    ZelMembershipParticipant p;
    const bool named = from != nullptr && ZelMembershipParticipantConstruct(&p, from, ZelAllocatorGetDefault());
    if (named)
        p.isLocal = local;
    ZelSharedPtr chat;
    // A fixed time, which comes back as the 1000 at the end of each history record.
    const int64_t stamp = 1000;
    EXPECT_NE(nullptr, ZelXmppMembershipChatMessageConstruct_(&chat, named ? &p : nullptr, 1, text, 0, &stamp, &id,
                                                              ZelAllocatorGetDefault()));
    if (named)
        ZelMembershipParticipantDestruct(&p);
    return chat;
}

// Adds the client's message callbacks to the fixture and reaches the scripted membership, so that
// both directions of the chat can be played.
class QuiloRoomMessagesTest : public QuiloRoomEventsTest
{
protected:
    ZelClientUser* Client() { return QuiloUserGetClientUser_(&user); }
    const ZelRoom* ClientRoom() { return &room.implementation->clientRoom; }
    // live tells a message arriving now from one replayed out of history. handled is where the
    // room reports that it took the message, and it may be null when the caller does not ask.
    void Receive(const ZelSharedPtr& chat, bool live, ZelBool* handled)
    {
        ZelClientUserCallbacks c = Client()->callbacks;
        c.MessageReceived(Client(), ClientRoom(), reinterpret_cast<const ZelChatMessage*>(&chat), live, handled,
                          c.userData);
    }
    // One helper for two callbacks: value is a message id when read is true and a typing
    // indication otherwise.
    void Occupant(const char* id, bool read, int64_t value)
    {
        ZelMembershipParticipant p;
        ZelMembershipParticipantConstruct(&p, id, ZelAllocatorGetDefault());
        ZelClientUserCallbacks c = Client()->callbacks;
        if (read)
            c.MessageAcknowledged(Client(), ClientRoom(), &p, static_cast<uint64_t>(value), c.userData);
        else
            c.MessageTypingIndication(Client(), ClientRoom(), &p, static_cast<int32_t>(value), c.userData);
        ZelMembershipParticipantDestruct(&p);
    }
};

TEST_F(QuiloRoomMessagesTest, MessagesReadsTypingAndSubjectsReachTheirListenersWithTheirSender)
{
    ASSERT_TRUE(QuiloRoomRegisterMessageEventListener(&room, OnMessage, OnAcknowledged, OnRead, OnTyping));
    ASSERT_TRUE(QuiloRoomRegisterSubjectEventListener(&room, OnSubject));
    ZelRemoteParticipant bob = Remote("bob"), me = Remote("me", true);
    Slot("added", &bob);
    Slot("added", &me);

    // Each row is one sender. The two rows for me differ in live alone, which decides between an
    // acknowledgement and an ordinary message.
    const struct
    {
        const char* from;
        bool local;
        bool live;
        const char* expected; /* nullptr: dropped */
    } cases[] = {
        {"bob", false, true, "received bob hi 7"},
        {"me", true, true, "acknowledged hi"},          /* our own message, echoed now */
        {"me", true, false, "received me hi 7"},         /* our own message, from history */
        {nullptr, false, true, "received - hi 7"},       /* the room speaks */
        {"zed", false, true, nullptr},                   /* nobody the room has seen join */
    };
    for (const auto& c : cases)
    {
        gEvents.clear();
        ZelSharedPtr chat = Chat(c.from, c.local, "hi", 7);
        // Reset for each row, so that a true value can come from this delivery alone. It must be
        // true exactly where a line is expected, so a dropped message is also left unhandled.
        ZelBool handled = ZEL_FALSE;
        Receive(chat, c.live, &handled);
        ZelSharedPtrDestruct(&chat);
        EXPECT_EQ(c.expected != nullptr ? Lines{c.expected} : Lines{}, gEvents) << (c.from ? c.from : "room");
        EXPECT_EQ(c.expected != nullptr, handled != ZEL_FALSE);
    }

    gEvents.clear();
    // The same rule holds for reads: zed never joined, so 43 leaves no line. A typing value of 9
    // is none of the known indications and arrives as 5.
    Occupant("bob", true, 42);
    Occupant("zed", true, 43);
    Occupant("bob", false, QUILO_CHATMESSAGETYPINGINDICATION_Composing);
    Occupant("bob", false, 9);
    // A copy of the table, used again after the listeners are unregistered. The silence then shows
    // that the room has dropped its listeners, not that the calls failed to arrive.
    ZelClientUserCallbacks cb = Client()->callbacks;
    cb.SubjectChanged(Client(), ClientRoom(), "Plans", cb.userData);
    EXPECT_EQ((Lines{"read bob 42", "typing bob 1", "typing bob 5", "subject Plans"}), gEvents);

    gEvents.clear();
    ASSERT_TRUE(QuiloRoomUnregisterMessageEventListener(&room));
    ASSERT_TRUE(QuiloRoomUnregisterSubjectEventListener(&room));
    ZelSharedPtr chat = Chat("bob", false, "late", 8);
    // handled is null here, which the room has to accept even when it has no listener for the
    // message.
    Receive(chat, true, nullptr);
    ZelSharedPtrDestruct(&chat);
    Occupant("bob", true, 44);
    cb.SubjectChanged(Client(), ClientRoom(), "Later", cb.userData);
    EXPECT_EQ(Lines{}, gEvents);
    Slot("removed", &bob);
    Slot("removed", &me);
    ZelSharedPtrDestruct(&bob);
    ZelSharedPtrDestruct(&me);
}

TEST_F(QuiloRoomMessagesTest, SendingAndInvitationsFollowTheRoomType)
{
    scripted::Membership* m = MembershipOf(&room);
    // A value outside the known indications is sent as 5 and not refused, the same mapping that is
    // used on receipt; Paused goes out as 4.
    EXPECT_TRUE(QuiloRoomSendMessageTypingIndication(&room, static_cast<QuiloChatMessageTypingIndication>(9)));
    EXPECT_TRUE(QuiloRoomSendMessageTypingIndication(&room, QUILO_CHATMESSAGETYPINGINDICATION_Paused));
    EXPECT_TRUE(QuiloRoomSendMessageAcknowledged(&room, 77));
    EXPECT_EQ(1, m->recorder.Count("SendChatState(5)"));
    EXPECT_EQ(1, m->recorder.Count("SendChatState(4)"));
    EXPECT_EQ(1, m->recorder.Count("SendMessageAcknowledged(77)"));

    // Our own id stands between the two others, so that leaving it out is tested in the middle of
    // the list and not just at an end.
    const std::string self = ZelStringCStr(QuiloUserGetId(&user));
    ZelVector<ZelString> ids;
    ZelVectorConstructDefault(&ids, ZelAllocatorGetDefault());
    for (const std::string& id : {std::string("bob@x"), self, std::string("carol@x")})
        ZelVectorAppendCStr(&ids, id.c_str(), ZEL_FALSE);
    ASSERT_TRUE(QuiloRoomSetUserIds_(&room, &ids));
    ZelString bob;
    ZelStringConstructCStr(&bob, "bob@x", ZelAllocatorGetDefault());

    // Naming the invited people works in a Topic or Scheduled room, inviting everybody works in a
    // Conversation, and an Unknown type allows neither.
    const struct
    {
        QuiloRoomType type;
        bool invite, inviteAll;
    } cases[] = {
        {QUILO_ROOMTYPE_Unknown, false, false},
        {QUILO_ROOMTYPE_Conversation, false, true},
        {QUILO_ROOMTYPE_Topic, true, false},
        {QUILO_ROOMTYPE_Scheduled, true, false},
    };
    for (const auto& c : cases)
    {
        // Calls recorded for the previous room type would otherwise count for this one.
        m->recorder.Clear();
        ASSERT_TRUE(QuiloRoomSetType_(&room, c.type));
        EXPECT_EQ(c.invite, QuiloRoomInvite(&room, &bob, "come") != ZEL_FALSE) << c.type;
        EXPECT_EQ(c.invite, QuiloRoomInviteN(&room, reinterpret_cast<const ZelVector_ZelString*>(&ids), "all") != 0);
        EXPECT_EQ(c.inviteAll, QuiloRoomInviteAll(&room, "hi") != ZEL_FALSE) << c.type;
        std::vector<std::string> expected;
        // A list given by the caller goes out as it is, as one request and with our own id still
        // in it. Inviting everybody instead works from the room's user ids and skips ours.
        if (c.invite)
            expected = {"Invite(bob@x,come)", "InviteN(bob@x|" + self + "|carol@x,all)"};
        if (c.inviteAll) /* everyone but ourselves, one by one */
            expected = {"Invite(bob@x,hi)", "Invite(carol@x,hi)"};
        // Keeps the calls whose name begins with Invite, InviteN included, so anything else the
        // room sends does not disturb the comparison.
        std::vector<std::string> seen;
        for (const std::string& call : m->recorder.Calls())
            if (call.rfind("Invite", 0) == 0)
                seen.push_back(call);
        EXPECT_EQ(expected, seen) << c.type;
    }
    ZelStringDestruct(&bob);
    ZelVectorDestruct(&ids);
}

TEST_F(QuiloRoomMessagesTest, HistoryIsRefusedWithoutSupportAndMapsItsResults)
{
    scripted::Membership* m = MembershipOf(&room);
    // The room asks the membership whether history is supported before it sends anything: each of
    // the three requests fails with its own warning, and no GetHistory goes out.
    m->recorder.SetResult("IsHistorySupported", false);
    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    EXPECT_FALSE(QuiloRoomGetHistory(&room, 10, OnHistory));
    EXPECT_FALSE(QuiloRoomGetHistoryById(&room, 5, 1, 1, OnHistory));
    EXPECT_FALSE(QuiloRoomGetHistoryByTime(&room, 5, 1, 1, OnHistory));
    EXPECT_EQ((Lines{"QuiloRoomGetHistory Not supported", "QuiloRoomGetHistoryById Not supported",
                     "QuiloRoomGetHistoryByTime Not supported"}),
              capture.Messages());
    EXPECT_EQ(0, m->recorder.Count("GetHistory"));

    m->recorder.SetResult("IsHistorySupported", true);
    ZelVector<ZelSharedPtr> messages;
    ZelVectorConstructDefault(&messages, ZelAllocatorGetDefault());
    for (int64_t id : {3, 4})
    {
        ZelSharedPtr chat = Chat(nullptr, false, id == 3 ? "first" : "second", id);
        // The vector keeps a reference of its own, so the local handle is released straight away.
        ZelVectorPushBack(&messages, &chat);
        ZelSharedPtrDestruct(&chat);
    }
    // The total is reported as it came, even with a failure, which is why each expected line
    // contains 12 whatever the result.
    int64_t total = 12;
    // A code is translated, not passed on: 0 stays 0, while 1, 2 and 4 come out as 2, 3 and 5. A
    // failure has no records, so its line ends in a blank.
    const struct
    {
        int32_t code;
        bool withMessages;
        const char* expected;
    } cases[] = {
        {0, true, "history 0 12 first//3/0/1000,second//4/0/1000"},
        {2, false, "history 3 12 "}, /* Unauthorized */
        {1, false, "history 2 12 "}, /* NoResponse */
        {4, false, "history 5 12 "}, /* MiscRemoteError */
    };
    for (const auto& c : cases)
    {
        gEvents.clear();
        ASSERT_TRUE(QuiloRoomGetHistoryById(&room, 3, 0, 2, OnHistory));
        // A failure is answered with an empty list, not with a null pointer.
        ZelVector<ZelSharedPtr> none;
        ZelVectorConstructDefault(&none, ZelAllocatorGetDefault());
        int32_t code = c.code;
        // Holds addresses of locals, so the answer has to be delivered before this pass of the
        // loop ends.
        ZelSignalingMembershipResult r = {c.code, {c.withMessages ? &messages : &none, &total, &code, nullptr}};
        ASSERT_TRUE(m->Answer(&r));
        ZelVectorDestruct(&none);
        EXPECT_EQ(Lines{c.expected}, gEvents) << c.code;
    }
    ZelVectorDestruct(&messages);
}

TEST_F(QuiloRoomMessagesTest, SearchSplitsItsTextAtBlanksAndReportsMessages)
{
    // No text at all is refused, whereas a text made of blanks is searched for, as the table
    // shows.
    EXPECT_FALSE(QuiloRoomMessageSearch(&room, nullptr, 0, 10, OnSearch));
    // Each blank ends a word, so two blanks in "a  b" leave an empty word between them and give
    // three terms. Blanks at the very end add no term once there are two words, as "a b  " shows.
    const struct
    {
        const char* text;
        const char* find;
    } cases[] = {
        {"hello", "message=hello"},
        {"hello ", "message=hello "}, /* only blanks after the first: the whole text, blanks kept */
        {"hello   ", "message=hello   "},
        {"   ", "message=   "},
        {"a  b", "(message=a OR message= OR message=b)"},
        {"a b  ", "(message=a OR message=b)"},
    };
    for (const auto& c : cases)
    {
        // Cleared so that the request found below is surely the one made by this call and not left
        // from the previous text.
        services.Last()->lastSearch = nullptr;
        ASSERT_TRUE(QuiloRoomMessageSearch(&room, c.text, 0, 10, OnSearch)) << c.text;
        const ZelSearchRequest* request = services.Last()->lastSearch;
        ASSERT_NE(nullptr, request);
        EXPECT_EQ(c.find, Find_(request)) << c.text;
        EXPECT_EQ(7u, ZelVectorSize(&request->returnFields));
        gEvents.clear();
        // A search without hits is an answer in its own right: result 1, the text as the caller
        // gave it, and no records.
        Result_ none(ZEL_SEARCH_STATUS_NONE, 0, {});
        request->callback(request, &none.r, request->userData);
        EXPECT_EQ(Lines{std::string("search ") + c.text + " 1 "}, gEvents);
    }

    ASSERT_TRUE(QuiloRoomMessageSearch(&room, "hi", 0, 10, OnSearch));
    const ZelSearchRequest* request = services.Last()->lastSearch;
    // Three records with less and less in them. The first is complete, and two seconds after the
    // epoch become 2000000000 nanoseconds. The second has no user or type and an unreadable time,
    // so it shows an empty user, 0 and "never". The third has no message text and is left out.
    Result_ found(ZEL_SEARCH_STATUS_FOUND, 2,
                  {Record_({Field_("messageId", {"42"}), Field_("userId", {"u1@x"}), Field_("message", {"hi there"}),
                            Field_("type", {"1"}), Field_("time", {"1970-01-01T00:00:02Z"})}),
                   Record_({Field_("messageId", {"43"}), Field_("message", {"hi"}), Field_("time", {"soon"})}),
                   Record_({Field_("messageId", {"44"})})});
    gEvents.clear();
    request->callback(request, &found.r, request->userData);
    EXPECT_EQ(Lines{"search hi 0 hi there/u1@x/42/1/2000000000,hi//43/0/never"}, gEvents);

    // Each way a search can fail has its own result, and the callback still gets the text back
    // together with an empty list.
    const struct
    {
        int32_t status;
        int result;
    } statuses[] = {{ZEL_SEARCH_STATUS_UNREADABLE, QUILO_ROOMSEARCHRESULT_MiscLocalError},
                    {ZEL_SEARCH_STATUS_ERROR, QUILO_ROOMSEARCHRESULT_MiscRemoteError},
                    {ZEL_SEARCH_STATUS_NO_REPLY, QUILO_ROOMSEARCHRESULT_NoResponse}};
    for (const auto& s : statuses)
    {
        ASSERT_TRUE(QuiloRoomMessageSearch(&room, "x", 0, 10, OnSearch));
        request = services.Last()->lastSearch;
        Result_ failed(s.status, 0, {});
        gEvents.clear();
        request->callback(request, &failed.r, request->userData);
        EXPECT_EQ(Lines{"search x " + std::to_string(s.result) + " "}, gEvents) << s.status;
    }
}

TEST_F(QuiloRoomMessagesTest, PropertiesFavouriteAndDeleteResultsReachTheirCallbacks)
{
    scripted::Membership* m = MembershipOf(&room);
    ZelRoomProperties properties;
    ASSERT_NE(nullptr, ZelRoomPropertiesConstruct(&properties, ZelAllocatorGetDefault()));
    ASSERT_TRUE(QuiloRoomGetRoomProperties(&room, OnGetProperties));
    // The code is handed on unchanged, so 2 here and 3 below appear as "get 2" and "get 3".
    ZelSignalingMembershipResult r = {2, {&properties}};
    ASSERT_TRUE(m->Answer(&r));
    /* a failure carries no record and is reported all the same */
    ASSERT_TRUE(QuiloRoomGetRoomProperties(&room, OnGetProperties));
    r = {3, {}};
    ASSERT_TRUE(m->Answer(&r));
    QuiloRoomProperties mine;
    ASSERT_NE(nullptr, QuiloRoomPropertiesConstructFromZelRoomProperties(&mine, &properties, ZelAllocatorGetDefault()));
    ASSERT_TRUE(QuiloRoomSetRoomProperties(&room, &mine, OnSetProperties));
    r = {2, {}};
    ASSERT_TRUE(m->Answer(&r));
    // When the membership refuses the request, the caller learns it from the return value. No
    // callback may be left waiting, so the answer that follows finds nobody.
    m->recorder.SetResult("SetRoomProperties", false);
    EXPECT_FALSE(QuiloRoomSetRoomProperties(&room, &mine, OnSetProperties));
    EXPECT_FALSE(m->Answer(&r)) << "a refused request has no result";
    QuiloRoomPropertiesDestruct(&mine);

    ASSERT_TRUE(QuiloRoomRegisterRoomPropertiesEventListener(&room, OnPropertiesChanged));
    // Played twice, before and after unregistering, so a single "changed" is expected in the list.
    QuiloRoomPropertiesChangedCallback_(ClientRoom(), &properties);
    ASSERT_TRUE(QuiloRoomUnregisterRoomPropertiesEventListener(&room));
    QuiloRoomPropertiesChangedCallback_(ClientRoom(), &properties);
    ZelRoomPropertiesDestruct(&properties);

    ASSERT_TRUE(QuiloRoomSetFavorite(&room, ZEL_TRUE, OnFavorite));
    EXPECT_EQ(1, m->recorder.Count("MarkFavourite"));
    // The results are played straight into the room's callback. One request is answered four times
    // here, and each answer is reported: OK as 0, the other three as 5, 6 and 7.
    for (ZelRoomSetPropertiesResult code : {ZEL_ROOMSETPROPERTIESRESULT_OK, ZEL_ROOMSETPROPERTIESRESULT_NotAllowed,
                                             ZEL_ROOMSETPROPERTIESRESULT_MiscLocalError,
                                             ZEL_ROOMSETPROPERTIESRESULT_MiscRemoteError})
        QuiloRoomSetFavoriteResultCallback_(ClientRoom(), 1, code);
    ASSERT_TRUE(QuiloRoomDelete(&room, OnDelete));
    EXPECT_EQ(1, m->recorder.Count("DeleteRoom"));
    QuiloRoomDeleteResultCallback(ClientRoom(), ZEL_ROOMDELETERESULT_OutOfResources);
    // The list was not cleared during this test, so this one comparison also proves the order of
    // the results and that nothing was reported twice.
    EXPECT_EQ((Lines{"get 2", "get 3", "set 2", "changed", "favorite 1 0", "favorite 1 5", "favorite 1 6",
                     "favorite 1 7", "delete 3"}),
              gEvents);
}

TEST_F(QuiloRoomMessagesTest, StatisticsWithoutMediaReportNoResourcesAndEveryParticipant)
{
    ASSERT_TRUE(QuiloRoomRegisterResourceManagerEventListener(&room, OnResources, nullptr));
    ZelRemoteParticipant bob = Remote("bob"), me = Remote("me", true);
    Slot("added", &bob);
    Slot("added", &me);
    QuiloRoomStats stats;
    ASSERT_NE(nullptr, QuiloRoomStatsConstruct(&stats, ZelAllocatorGetDefault()));
    // Collecting the statistics also reports the resources, once, to the listener registered
    // above. Its figures are not pinned down here, just that the line is there.
    ASSERT_TRUE(QuiloRoomGetStats(&room, &stats));
    ASSERT_EQ(1u, gEvents.size());
    EXPECT_EQ(0u, gEvents[0].rfind("resources ", 0));
    // The local participant has statistics too, so bob and me make two.
    EXPECT_EQ(2u, static_cast<size_t>(stats.participantStats.end - stats.participantStats.begin));
    EXPECT_EQ(16u, stats.maxVideoSources);
    QuiloRoomStatsDestruct(&stats);

    /* the shares against their maxima, each capped at 100 */
    QuiloRoomStats figures;
    QuiloRoomStatsConstruct(&figures, ZelAllocatorGetDefault());
    // Encoding: 250 of 1000 is 25, and 5000 of 1000 would be 500 but is capped at 100. Decoding
    // against 3: 1 gives 33 and 2 gives 66, both rounded down. The listener gets the two CPU
    // shares first and then the two bandwidth shares, hence 25 33 100 66.
    figures.maxEncodePixelRate = 1000;
    figures.currentCpuEncodePixelRate = 250;
    figures.currentBandwidthEncodePixelRate = 5000;
    figures.maxDecodePixelRate = 3;
    figures.currentCpuDecodePixelRate = 1;
    figures.currentBandwidthDecodePixelRate = 2;
    gEvents.clear();
    QuiloRoomCalculateAvailableResourcesChanged(&room, &figures);
    EXPECT_EQ(Lines{"resources 25 33 100 66"}, gEvents);
    figures.maxEncodePixelRate = 0;
    figures.maxDecodePixelRate = 0;
    gEvents.clear();
    QuiloRoomCalculateAvailableResourcesChanged(&room, &figures);
    EXPECT_EQ(Lines{"resources 0 0 0 0"}, gEvents) << "a maximum of 0 gives 0, never a division by it";
    QuiloRoomStatsDestruct(&figures);
    Slot("removed", &bob);
    Slot("removed", &me);
    ZelSharedPtrDestruct(&bob);
    ZelSharedPtrDestruct(&me);
}

/* The SHA-1 of text as 40 lower-case hex digits, by the system's python3. */
std::string PythonSha1(const std::string& text)
{
    // The text reaches python as an argument of its own and not as part of the script, so an empty
    // text works as well. It stands between single quotes for the shell and must not contain one.
    std::string command = "/usr/bin/python3 -c 'import hashlib,sys; print(hashlib.sha1(sys.argv[1].encode()).hexdigest())' '" +
                          text + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char line[128] = {};
    // A pipe that does not open or gives no line leaves an empty string, which the function then
    // returns.
    if (pipe == nullptr || fgets(line, sizeof line, pipe) == nullptr)
        line[0] = 0;
    if (pipe != nullptr)
        pclose(pipe);
    std::string out = line;
    // print ends its line with a newline, which is not part of the digest.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// A SHA-1 is 20 bytes and therefore 40 hex digits. Upper-case digits are not accepted, in keeping
// with what PythonSha1 returns.
bool IsDigest(const std::string& text)
{
    return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

/* The log obscures with a keyed digest: 40 hex digits, the same for the same text within a run, and
   not the plain SHA-1 that anyone could reverse over the address space. */
TEST(QuiloRoomTransportInformation, AddressesAreKeyedDigestsInObscureMode)
{
    ZelLogInitialize();
    // The mode belongs to the log as a whole, so it is remembered and put back at the end, before
    // the log is shut down.
    const int32_t before = ZelLogGetObscureMode();
    ZelLogSetObscureMode(1);
    ZelNetworkConnectionStats record;
    ZelNetworkConnectionStatsConstruct(&record, 7, 1, 1, ZEL_TRUE, ZelAllocatorGetDefault());
    record.addressesKnown = 1;
    ZelStringAssignCStr(&record.baseText, "10.0.0.2:5004");
    // Both remote texts are the same on purpose: their digests must come out equal, which shows
    // that the key does not change from one address to the next.
    ZelStringAssignCStr(&record.pairRemoteText, "198.51.100.7:3478");
    ZelStringAssignCStr(&record.remoteText, "198.51.100.7:3478");
    record.interfaceType = 2;
    QuiloTransportInformationStats info;
    QuiloTransportInformationStatsConstruct(&info, ZelAllocatorGetDefault());
    QuiloTransportInformationFromConnection_(&record, &info);
    const std::string local = ZelStringCStr(&info.internalLocalAddr);
    EXPECT_TRUE(IsDigest(local)) << local;
    // The digest of the bare address would be equal if no key were mixed in.
    EXPECT_NE(PythonSha1("10.0.0.2:5004"), local);
    EXPECT_EQ(std::string(ZelStringCStr(&info.internalRemoteAddr)), ZelStringCStr(&info.externalRemoteAddr));
    EXPECT_STREQ("", ZelStringCStr(&info.externalLocalAddr)) << "an empty optional address stays empty";
    EXPECT_STREQ("RTCP", ZelStringCStr(&info.componentType));
    EXPECT_STREQ("WiFi", ZelStringCStr(&info.interfaceType));

    ZelStringAssignCStr(&record.remoteText, "");
    // The same info is filled a second time, so what is checked next has replaced the digest from
    // the first call.
    QuiloTransportInformationFromConnection_(&record, &info);
    EXPECT_TRUE(IsDigest(ZelStringCStr(&info.externalRemoteAddr))) << "a required one is obscured even when empty";
    EXPECT_NE(PythonSha1(""), ZelStringCStr(&info.externalRemoteAddr));
    QuiloTransportInformationStatsDestruct(&info);
    ZelNetworkConnectionStatsDestruct(&record);
    ZelLogSetObscureMode(before);
    ZelLogUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
