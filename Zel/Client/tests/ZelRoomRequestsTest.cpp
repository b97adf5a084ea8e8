/*
 * Drives a room's request functions against a scripted membership, whose recorder logs each call
 * as a line of text and whose answers the tests choose. Direct requests are checked by that line
 * and by the returned boolean. Asynchronous ones go in two steps: the request is accepted first,
 * then the test delivers an answer, and the caller's function must see it with its code mapped.
 * Searches take a path of their own, through the client user to the search module's function
 * table. Other tests let the room go with answers still pending, or inside its own callbacks, and
 * check when it is really released and that late answers reach nobody.
 */
#include "Zel/Client/tests/ZelRoomFixture.h"

#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Os/tests/ZelTestHookScope.h"

namespace
{
namespace QUILO_UNITY_ID
{

// Adds participant handles to the room fixture, for the requests that take participants as
// arguments.
class RoomRequestsTest : public RoomTest
{
protected:
    /* The remote participants of the given ids, as the room keeps them. */
    std::vector<ZelRemoteParticipant> Participants(const std::vector<std::string>& ids)
    {
        // The ids have to join before the room is asked, since the handles are picked out of the
        // room's own list.
        membership->Join(ids);
        ZelVector_ZelRemoteParticipant all;
        ZelVectorConstructDefault(&all, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelRoomGetParticipants(&room, &all));
        // One empty handle per id, filled by matching ids, so the result follows the order of the
        // argument and not the order in which the room lists its participants. An id that the room
        // doesn't list leaves its handle empty.
        std::vector<ZelRemoteParticipant> out(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            for (const ZelRemoteParticipant* p = all.begin; p != all.end; ++p)
                if (UpcallLog::Id(p) == ids[i])
                    ZelSharedPtrConstructCopy(&out[i], p);
        // Ends the list only; the handles in the result are copies with references of their own,
        // which the caller gives back through Release.
        ZelVectorDestruct(&all);
        return out;
    }
    // Counterpart of Participants: std::vector frees just its storage, so the reference in each
    // handle has to be dropped by hand. The handles must not be used afterwards.
    static void Release(std::vector<ZelRemoteParticipant>* participants)
    {
        for (ZelRemoteParticipant& p : *participants)
            ZelSharedPtrDestruct(&p);
    }
};

TEST_F(RoomRequestsTest, ForwardersReachTheirSlotWithTheirArgumentsAndReturnItsResult)
{
    // By position: people[0] is p1, people[1] is p2 and people[2] is p3. The expected lines below
    // rely on this.
    std::vector<ZelRemoteParticipant> people = Participants({"p1", "p2", "p3"});
    ZelString bob;
    ZelStringConstructCStr(&bob, "bob", ZelAllocatorGetDefault());
    ZelVector<ZelString> users;
    ZelVectorConstructDefault(&users, ZelAllocatorGetDefault());
    ZelVectorAppendCStr(&users, "a", ZEL_FALSE);
    ZelVectorAppendCStr(&users, "b", ZEL_FALSE);
    // p1 and p2 are to be added and p3 removed, which the recorder writes as p1|p2/p3: added
    // before the slash, removed after it.
    ZelVector_ZelRemoteParticipant add, remove;
    ZelVectorConstructDefault(&add, ZelAllocatorGetDefault());
    ZelVectorConstructDefault(&remove, ZelAllocatorGetDefault());
    ZelVectorPushBack(&add, &people[0]);
    ZelVectorPushBack(&add, &people[1]);
    ZelVectorPushBack(&remove, &people[2]);
    ZelMediaState modes = {2, 1, 0, 0, 1, 1};
    const uint32_t generation = 2;
    const ZelShowParameters show{};
    ZelVector<ZelSessionProperty> properties;
    ZelVectorConstructDefault(&properties, ZelAllocatorGetDefault());

    // One forwarder call. A slot may occur in several cases, because different room functions end
    // in the same membership slot with different arguments.
    struct Case
    {
        std::string slot; /* the recorder's name of the membership slot */
        std::string line; /* what the membership saw */
        std::function<ZelBool()> call;
    };
    // The media state lines hold three pairs of a mode and a flag that it is set. A setter for one
    // mode fills its own pair and leaves the others zero: AlwaysOff as the first mode gives
    // 1,1,0,0,0,0, AlwaysOn as the second gives 0,0,0,1,0,0, and Default as the third gives
    // 0,0,0,0,2,1. The calls capture the locals above by reference, so these must live until the
    // loop has run.
    const Case cases[] = {
        {"Invite", "Invite(bob,come)", [&] { return ZelRoomInvite(&room, &bob, "come"); }},
        {"InviteN", "InviteN(a|b,all)", [&] { return ZelRoomInviteN(&room, &users, "all"); }},
        {"RejectInvitation", "RejectInvitation", [&] { return ZelRoomRejectIncoming(&room); }},
        {"SetPresence", "SetPresence", [&] { return ZelRoomSendPresence(&room, nullptr); }},
        {"SetSubject", "SetSubject(news)", [&] { return ZelRoomSetSubject(&room, "news"); }},
        {"SendMessage", "SendMessage(hello)", [&] { return ZelRoomSendMessage(&room, "hello"); }},
        {"SendMessageAcknowledged", "SendMessageAcknowledged(42)",
         [&] { return ZelRoomSendMessageAcknowledged(&room, 42); }},
        {"SendChatState", "SendChatState(2)", [&] { return ZelRoomSendMessageTypingIndication(&room, 2); }},
        {"GetRemoteSessionProperties", "GetRemoteSessionProperties",
         [&] { return ZelRoomGetSessionProperties(&room, &properties); }},
        {"SetViewSlots", "SetViewSlots(3,16,7,9)",
         [&] { return ZelRoomSendSinkConfiguration(&room, nullptr, 3, nullptr, 16, 7, 9); }},
        {"SetViewSlots", "SetViewSlots(1,1,1,0)",
         [&] { return ZelRoomShowDynamicGenerations(&room, &generation, 0, 1, &show, 1, 0); }},
        {"SetViewSlots", "SetViewSlots(1,0,0,0)",
         [&] { return ZelRoomShowDynamicSink(&room, &generation, 0, 0, nullptr, 1, 0); }},
        {"SetMediaState", "SetMediaState(2,1,0,0,1,1)", [&] { return ZelRoomSetControlModes(&room, &modes); }},
        {"SetMediaState", "SetMediaState(1,1,0,0,0,0)",
         [&] { return ZelRoomSetFirstControlMode(&room, ZEL_SOURCECONTROLMODE_AlwaysOff); }},
        {"SetMediaState", "SetMediaState(0,0,0,1,0,0)",
         [&] { return ZelRoomSetSecondControlMode(&room, ZEL_SOURCECONTROLMODE_AlwaysOn); }},
        {"SetMediaState", "SetMediaState(0,0,0,0,2,1)",
         [&] { return ZelRoomSetThirdControlMode(&room, ZEL_SOURCECONTROLMODE_Default); }},
        {"SetStaticSources", "SetStaticSources(p2/)", [&] { return ZelRoomAddToParticipantSet(&room, &people[1]); }},
        {"SetStaticSources", "SetStaticSources(/p3)",
         [&] { return ZelRoomRemoveFromParticipantSet(&room, &people[2]); }},
        {"SetStaticSources", "SetStaticSources(p1|p2/p3)",
         [&] { return ZelRoomUpdateParticipantSet(&room, &add, &remove); }},
        {"IsHistorySupported", "IsHistorySupported", [&] { return ZelRoomIsHistorySupported(&room); }},
        {"IsReceiptSupported", "IsReceiptSupported", [&] { return ZelRoomIsMessageAcknowledgementSupported(&room); }},
        {"IsMessageCursorSupported", "IsMessageCursorSupported",
         [&] { return ZelRoomIsMessageCursorSupported(&room); }},
        {"MarkFavourite", "MarkFavourite(1)", [&] { return ZelRoomSetFavorite(&room, ZEL_TRUE); }},
        {"MarkFavourite", "MarkFavourite(0)", [&] { return ZelRoomSetFavorite(&room, ZEL_FALSE); }},
        {"DeleteRoom", "DeleteRoom", [&] { return ZelRoomDelete(&room); }},
        {"SetSelfViewPolicy", "SetSelfViewPolicy(3)", [&] { return ZelRoomSetSelfViewPolicy(&room, 3); }},
        {"SetDynamicViewPolicy", "SetDynamicViewPolicy(1)",
         [&] { return ZelRoomSetDynamicViewPolicy(&room, ZEL_TRUE); }},
        {"SetMemberOption", "SetMemberOption(1)", [&] { return ZelRoomSetMembershipMode(&room, 1); }},
        {"Kick", "Kick(nick,rude)", [&] { return ZelRoomKick(&room, "nick", "rude"); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        // Both answers are tried, so a forwarder that returned a constant instead of the
        // membership's result would fail one of the two rounds.
        for (bool answer : {true, false})
        {
            membership->recorder.Clear();
            membership->recorder.SetResult(c.slot, answer);
            EXPECT_EQ(c.call(), answer ? ZEL_TRUE : ZEL_FALSE);
            // Compares the whole log and not just a count: the call must reach this slot once,
            // with these arguments, and touch no other recorded slot.
            EXPECT_EQ(membership->recorder.Calls(), std::vector<std::string>{c.line});
            // The second round leaves the slot refusing. It is set back because later cases share
            // slots, as the four SetMediaState cases do.
            membership->recorder.SetResult(c.slot, true);
        }
    }
    // The name is checked apart from the table because it returns text, not a boolean.
    membership->recorder.Clear();
    EXPECT_STREQ(ZelRoomGetName(&room), "room");
    EXPECT_EQ(membership->recorder.Calls(), std::vector<std::string>{"GetName"});

    ZelVectorDestruct(&properties);
    ZelVectorDestruct(&remove);
    ZelVectorDestruct(&add);
    ZelVectorDestruct(&users);
    ZelStringDestruct(&bob);
    Release(&people);
}

/* What the caller's result functions saw, one line each. */
struct Results
{
    // The tests pass the Results object as user data, and each function below casts it back to
    // append here. It must therefore outlive every answer still to come.
    std::vector<std::string> lines;
    static void Set(const ZelRoom*, ZelRoomSetPropertiesResult r, void* d)
    {
        static_cast<Results*>(d)->lines.push_back("set:" + std::to_string(r));
    }
    // The properties are never read, only noted as present: code 5 with properties gives
    // "get:props,3" once mapped.
    static void Get(const ZelRoom*, const ZelRoomProperties* p, ZelRoomGetPropertiesResult r, void* d)
    {
        static_cast<Results*>(d)->lines.push_back(std::string("get:") + (p != nullptr ? "props," : "") +
                                                  std::to_string(r));
    }
    // The clearance and the users arrive as untyped pointers. The cast to text holds only because
    // the test answers with string literals.
    static void Users(const ZelRoom*, const void* clearance, const void* users, ZelRoomGetPropertiesResult r,
                      void* d)
    {
        static_cast<Results*>(d)->lines.push_back(std::string("users:") +
                                                  static_cast<const char*>(clearance) + "," +
                                                  static_cast<const char*>(users) + "," + std::to_string(r));
    }
    // Joins the four values in the order received, so a swapped pair shows: a, b, c, d must read
    // "history:abcd".
    static void History(const ZelRoom*, const void* a, const void* b, const void* c, const void* e, void* d)
    {
        std::string line = "history:";
        for (const void* v : {a, b, c, e})
            line += static_cast<const char*>(v);
        static_cast<Results*>(d)->lines.push_back(line);
    }
    static void Cursor(const ZelRoom*, const void* a, const void* b, void* d)
    {
        static_cast<Results*>(d)->lines.push_back(std::string("cursor:") + static_cast<const char*>(a) +
                                                  static_cast<const char*>(b));
    }
};

// Each request is paired with one Answer, which hands a result to the pending request and returns
// true if there was one. The caller's function has run by the time Answer returns, so the last
// line can be checked at once.
TEST_F(RoomRequestsTest, AsynchronousResultsAreMappedAndReachTheCaller)
{
    Results results;
    ZelSignalingMembershipResult r{};
    /* Set-properties codes: 0 to 5 and 7 kept, anything else a local error. */
    const std::pair<int32_t, int32_t> setCodes[] = {{0, 0}, {2, 2}, {5, 5}, {6, 6}, {7, 7}, {8, 6}, {-1, 6}};
    for (const auto& [code, mapped] : setCodes)
    {
        // Asked anew for each code, as an answer uses up its request.
        ASSERT_TRUE(ZelRoomSetRoomProperties(&room, nullptr, Results::Set, &results));
        r.code = code;
        ASSERT_TRUE(membership->Answer(&r));
        EXPECT_EQ(results.lines.back(), "set:" + std::to_string(mapped)) << code;
    }
    // Clearances report through the same kind of function and the same mapping as the room
    // properties, so the unknown code 99 becomes 6 here too.
    ASSERT_TRUE(ZelRoomSetClearances(&room, nullptr, Results::Set, &results));
    r.code = 99;
    ASSERT_TRUE(membership->Answer(&r));
    EXPECT_EQ(results.lines.back(), "set:6");

    /* Get-properties codes: 0, 1, 2 and 4 kept, everything else 3. */
    const std::pair<int32_t, int32_t> getCodes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 3}, {40, 3}};
    // Any non-null address will do, since Results::Get just compares it with null. It must not be
    // dereferenced: it points at the answer itself.
    ZelRoomProperties* someProperties = reinterpret_cast<ZelRoomProperties*>(&r); /* only passed along */
    for (const auto& [code, mapped] : getCodes)
    {
        ASSERT_TRUE(ZelRoomGetRoomProperties(&room, Results::Get, &results));
        r = {code, {someProperties}};
        ASSERT_TRUE(membership->Answer(&r));
        EXPECT_EQ(results.lines.back(), "get:props," + std::to_string(mapped)) << code;
    }
    ASSERT_TRUE(ZelRoomGetUsersByClearance(&room, 3, Results::Users, &results));
    EXPECT_EQ(membership->recorder.Count("GetUsersByClearance(3)"), 1);
    // 5 is not among the get-properties codes that are kept, so it arrives as 3, while both values
    // pass through unchanged.
    r = {5, {"owner", "owners"}};
    ASSERT_TRUE(membership->Answer(&r));
    EXPECT_EQ(results.lines.back(), "users:owner,owners,3");

    // The history function takes no result code, only the four values of the answer.
    ASSERT_TRUE(ZelRoomGetHistory(&room, nullptr, Results::History, &results));
    r = {0, {"a", "b", "c", "d"}};
    ASSERT_TRUE(membership->Answer(&r));
    EXPECT_EQ(results.lines.back(), "history:abcd");

    ZelString who;
    ZelStringConstructCStr(&who, "p9", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRoomGetMessageCursor(&room, &who, Results::Cursor, &results));
    // The id is needed only while the request is made. It is destructed before the answer comes,
    // so the pending request must not depend on the caller's string.
    ZelStringDestruct(&who);
    EXPECT_EQ(membership->recorder.Count("GetMessageCursor(p9)"), 1);
    r = {0, {"x", "y"}};
    ASSERT_TRUE(membership->Answer(&r));
    EXPECT_EQ(results.lines.back(), "cursor:xy");

    /* No function given: the result is taken and nothing is called. */
    size_t before = results.lines.size();
    ASSERT_TRUE(ZelRoomSetRoomProperties(&room, nullptr, nullptr, nullptr));
    // Still true: the request was pending and its answer was taken, although there is no function
    // to pass it to.
    ASSERT_TRUE(membership->Answer(&r));
    EXPECT_EQ(results.lines.size(), before);
}

/* The membership's favourite answer carries the flag asked for and its result, mapped as a
   set-properties result, to the room's callback. */
std::vector<std::string> gFavourites;

/* The room's callbacks change while the media session raises them: the setter waits for a raise
   already running, whose data its caller frees next. */
TEST_F(RoomRequestsTest, ReplacingACallbackWaitsForItsRunningRaise)
{
    ZelRoomImpl* impl = Impl();
    ZelClientMediaSessionCallbacks* c = &impl->mediaSession.ownerCallbacks;
    // Three steps are handed over: setting the callback, raising it the way the media session
    // does, and telling whether a setter is waiting at the room's callback guard. The last makes
    // the wait observable, so the check doesn't rest on timing.
    RunningCallback::Expect([&](void (*callback)(const ZelSharedPtr*, void*), void* data)
                            { ZelRoomSetVideoSourcesReconfigureCallback(&room, callback, data); },
                            [&] { c->resourcesChanged(&impl->mediaSession, c->resourcesChangedUserData); },
                            [&] { return ZelCallbackGuardGetWaiterCount(&impl->callbackGuard) > 0; });
}

/* The application lets its last handle go inside a callback the room's media session raises: the
   room goes on the timer thread, after the session has left its guard. */
TEST_F(RoomRequestsTest, TheLastHandleDroppedInsideAMediaSessionCallbackReleasesTheRoomAfterIt)
{
    // Static because the callback below is a plain function pointer and can't capture the room.
    static ZelRoom* held = nullptr;
    held = &room;
    // The callback gives up the room's handle, so the fixture must not release it a second time.
    roomBuilt = false;
    ZelWeakPtr weak;
    // A weak pointer lets the test see whether the room is gone without keeping it alive.
    ZelWeakPtrConstructFromSharedPtr(&weak, &room);
    ZelRoomSetVideoSourcesReconfigureCallback(&room, [](const ZelRoom*, void*) { ZelSharedPtrClear(held); }, nullptr);
    RaiseResourcesChangedInsideTheSession(&Impl()->mediaSession);
    // The release is handed to the timer thread, so it has to be awaited before the weak pointer
    // can tell anything.
    AwaitDeferredReleases(&user);
    ZelSharedPtr gone;
    // Null means that no strong reference is left from which to make a handle.
    EXPECT_EQ(ZelSharedPtrConstructFromWeakPtr(&gone, &weak), nullptr);
    ZelWeakPtrDestruct(&weak);
    held = nullptr;
}

/* Another holder lets the room go just as such a callback ends: the callback's own handle is then
   the last, and the room must still go on the timer thread. */
TEST_F(RoomRequestsTest, AHolderLettingGoAsAMediaSessionCallbackEndsStillLeavesTheRoomToTheTimerThread)
{
    ZEL_TEST_NEEDS_HOOKS();
    roomBuilt = false;
    ZelWeakPtr weak;
    ZelWeakPtrConstructFromSharedPtr(&weak, &room);
    // Fetched while the test's handle is still valid, because the hook clears that handle during
    // the raise.
    ZelClientMediaSession* session = &Impl()->mediaSession;
    // The hook point may be passed by other threads too; only the thread that raises the callback
    // may let the handle go.
    const std::thread::id raiser = std::this_thread::get_id();
    std::atomic<bool> letGo{false};
    {
        ZelTestHookScope window({{"ZelClientReleaseSelf_.release",
                                  [&]
                                  {
                                      // The exchange lets the handle go once, even if this thread
                                      // passes the hook point again.
                                      if (std::this_thread::get_id() == raiser && !letGo.exchange(true))
                                          ZelSharedPtrClear(&room);
                                  },
                                  true}});
        RaiseResourcesChangedInsideTheSession(session);
    }
    // Without this the test could pass although the hook had never run and the intended overlap
    // had never happened.
    ASSERT_TRUE(letGo.load());
    AwaitDeferredReleases(&user);
    ZelSharedPtr gone;
    EXPECT_EQ(ZelSharedPtrConstructFromWeakPtr(&gone, &weak), nullptr);
    ZelWeakPtrDestruct(&weak);
}

TEST_F(RoomRequestsTest, TheFavouriteAnswerReachesItsCallbackWithItsFlag)
{
    // The favourite callback has no user data argument, so its lines go to a global, which is
    // emptied first in case the test runs more than once in a process.
    gFavourites.clear();
    ZelRoomSetSetFavoriteResultCallback(&room, [](const ZelRoom*, int32_t value, ZelRoomSetPropertiesResult result)
                                        { gFavourites.push_back(std::to_string(value) + ":" + std::to_string(result)); });
    // The calls below go straight through this listener, so the test stops here if the room has
    // not registered one.
    ASSERT_NE(nullptr, membership->L());
    const std::pair<int32_t, int32_t> results[] = {{0, 0}, {5, 5}, {7, 7}, {6, 6}, {42, 6}};
    for (const auto& [code, mapped] : results)
    {
        // Code 5 is sent with the flag off and the others with it on, so both flag values are
        // seen: 5 gives "0:5", and the unknown 42 gives "1:6".
        membership->T()->FavoriteResult(membership->L(), &membership->iface, code == 5 ? ZEL_FALSE : ZEL_TRUE, code);
        EXPECT_EQ((code == 5 ? "0:" : "1:") + std::to_string(mapped), gFavourites.back()) << code;
    }
    EXPECT_EQ(5u, gFavourites.size());
}

TEST_F(RoomRequestsTest, RefusedRequestsAndResultsAfterTheRoomEndedGoNowhere)
{
    Results results;
    /* A refusal keeps nothing: no result follows, and nothing leaks. */
    membership->recorder.SetResult("GetRoomProperties", false);
    EXPECT_FALSE(ZelRoomGetRoomProperties(&room, Results::Get, &results));
    // False because nothing is pending: the refused request left no entry to answer.
    EXPECT_FALSE(membership->Answer(nullptr));

    /* Results that arrive once the room is gone are dropped. */
    ASSERT_TRUE(ZelRoomSetRoomProperties(&room, nullptr, Results::Set, &results));
    // Two different requests are now pending when the room is dropped, hence the two answers
    // below.
    ASSERT_TRUE(ZelRoomGetHistory(&room, nullptr, Results::History, &results));
    DropRoom();
    ZelSignalingMembershipResult r{0, {"a", "b", "c", "d"}};
    // The pending entry outlives the room and is still taken by its answer; just the caller's
    // function is left out, which the empty list confirms.
    EXPECT_TRUE(membership->Answer(&r));
    EXPECT_TRUE(membership->Answer(&r));
    EXPECT_TRUE(results.lines.empty());
}

/* ---- searches through the client user ---- */

struct SearchSeen
{
    std::vector<std::string> lines;
    // A search has no separate user data argument: the pointer travels in the query, along with
    // the request id.
    static void Done(const ZelRoom*, const ZelRoomMessageSearchQuery* q, const ZelSearchResult*)
    {
        static_cast<SearchSeen*>(q->data)->lines.push_back("search:" + std::to_string(q->requestId));
    }
    static void Fields(const ZelRoom*, const ZelSearchFieldsResponse*, void* d)
    {
        static_cast<SearchSeen*>(d)->lines.push_back("fields");
    }
};

// Replaces two entries of the search module's table with functions that store the request, so the
// test decides when each answer comes, including after the room is gone.
TEST_F(RoomRequestsTest, MessageSearchesGoThroughTheUserAsRoomSearchesWithFreshIds)
{
    /* The search module keeps what it is given; the test answers it. */
    struct Sent
    {
        uint32_t id;
        std::string service;
        int32_t kind;
        ZelSearchRequestCallback callback;
        void* data;
    };
    // Static because the table holds plain function pointers, whose lambdas can't capture locals.
    static std::vector<Sent> sent;
    static std::vector<std::pair<ZelSearchFieldsAdvancedCallback, void*>> fieldRequests;
    // Statics keep their contents between runs of the test, and the indexes used below count from
    // an empty list.
    sent.clear();
    fieldRequests.clear();
    // Starts from a copy of the current table, so the entries that are not replaced go on working.
    ZelSearchManagementInterface table = *signaling->search.s.table;
    table.SendRequestAdvanced = [](ZelSearchManagement*, const ZelSearchRequest* r, uint32_t, uint32_t) -> ZelBool {
        // Keeps the callback and its data for the later answer, and the service as a copied string
        // so that it doesn't depend on the request's lifetime.
        sent.push_back({r->id, scripted::Text(&r->service), r->searchType, r->callback, r->userData});
        return ZEL_TRUE;
    };
    table.GetFieldsAdvanced = [](ZelSearchManagement*, const ZelString* service, int32_t kind,
                                 ZelSearchFieldsAdvancedCallback callback, void* data) -> ZelBool {
        EXPECT_EQ(scripted::Text(service), "room@conference.test");
        EXPECT_EQ(kind, ZEL_SEARCH_TYPE_MESSAGE);
        fieldRequests.push_back({callback, data});
        return ZEL_TRUE;
    };
    // Kept for the end of the test: the replacement is a local, and the module must not be left
    // pointing at it.
    const ZelSearchManagementInterface* original = signaling->search.s.table;
    signaling->search.s.table = &table;

    SearchSeen seen;
    ZelSharedPtr find{};
    ZelRoomMessageSearchQuery first, second, copy;
    ASSERT_NE(ZelRoomMessageSearchQueryConstruct(&first, &find, nullptr, nullptr, SearchSeen::Done, &seen,
                                                 ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_NE(ZelRoomMessageSearchQueryConstruct(&second, &find, nullptr, nullptr, SearchSeen::Done, &seen,
                                                 ZelAllocatorGetDefault()),
              nullptr);
    // Each constructed query gets an id of its own, never 0 or 0xFFFFFFFF. Copying or assigning
    // takes over the id of the source instead of drawing a new one.
    EXPECT_NE(first.requestId, second.requestId);
    for (uint32_t id : {first.requestId, second.requestId})
        EXPECT_TRUE(id != 0 && id != 0xFFFFFFFFu);
    ASSERT_NE(ZelRoomMessageSearchQueryConstructCopy(&copy, &first), nullptr);
    EXPECT_EQ(copy.requestId, first.requestId);
    ASSERT_NE(ZelRoomMessageSearchQueryAssign(&copy, &second), nullptr);
    EXPECT_EQ(copy.requestId, second.requestId);
    ZelRoomMessageSearchQueryDestruct(&copy);

    ASSERT_TRUE(ZelRoomMessageSearch(&room, &first, 0, 20));
    ASSERT_TRUE(ZelRoomMessageSearch(&room, &second, 0, 20));
    ZelRoomMessageSearchQueryDestruct(&first); /* the room keeps its own copy */
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].service, "room@conference.test");
    EXPECT_EQ(sent[0].kind, ZEL_SEARCH_TYPE_MESSAGE);
    const uint32_t firstId = sent[0].id;
    sent[0].callback(nullptr, nullptr, sent[0].data);
    // The id in the query handed to the caller is the one sent to the module, so a caller can
    // match results to searches.
    EXPECT_EQ(seen.lines, std::vector<std::string>{"search:" + std::to_string(firstId)});

    ASSERT_TRUE(ZelRoomGetAdvancedSearchFields(&room, SearchSeen::Fields, &seen));
    ASSERT_EQ(fieldRequests.size(), 1u);
    fieldRequests[0].first(nullptr, ZEL_SEARCH_TYPE_MESSAGE, nullptr, fieldRequests[0].second);
    EXPECT_EQ(seen.lines.back(), "fields");

    /* A search answered after the room ended reaches nobody and is freed. */
    seen.lines.clear();
    ASSERT_TRUE(ZelRoomGetAdvancedSearchFields(&room, SearchSeen::Fields, &seen));
    DropRoom();
    // This is the second search, unanswered until now; the fields request at index 1 is likewise
    // the one made just before the room was dropped.
    sent[1].callback(nullptr, nullptr, sent[1].data);
    fieldRequests[1].first(nullptr, ZEL_SEARCH_TYPE_MESSAGE, nullptr, fieldRequests[1].second);
    EXPECT_TRUE(seen.lines.empty());
    ZelRoomMessageSearchQueryDestruct(&second);
    // Has to happen before the local table goes out of scope.
    signaling->search.s.table = original;
}

TEST_F(RoomRequestsTest, RefusedSearchesKeepNothing)
{
    SearchSeen seen;
    ZelSharedPtr find{};
    ZelRoomMessageSearchQuery query;
    ASSERT_NE(ZelRoomMessageSearchQueryConstruct(&query, &find, nullptr, nullptr, SearchSeen::Done, &seen,
                                                 ZelAllocatorGetDefault()),
              nullptr);
    /* Refused by the search module: nothing kept. */
    signaling->recorder.SetResult("SendRequestAdvanced", false);
    signaling->recorder.SetResult("GetFieldsAdvanced", false);
    EXPECT_FALSE(ZelRoomMessageSearch(&room, &query, 0, 10));
    EXPECT_FALSE(ZelRoomGetAdvancedSearchFields(&room, SearchSeen::Fields, &seen));
    // One call shows that the search did reach the module and was refused there, not earlier.
    EXPECT_EQ(signaling->recorder.Count("SendRequestAdvanced"), 1);
    /* Logged out: the user refuses before the module is reached. */
    ZelClientUserDetachSignalingUser(&user);
    EXPECT_FALSE(ZelRoomMessageSearch(&room, &query, 0, 10));
    // Still one: the second attempt stopped at the user, so the module saw nothing more.
    EXPECT_EQ(signaling->recorder.Count("SendRequestAdvanced"), 1);
    ZelRoomMessageSearchQueryDestruct(&query);
    EXPECT_TRUE(seen.lines.empty());
}

// The two result sets number the same texts differently: "Unauthorized" is 3 for setting and 2 for
// getting, and "Miscellaneous local error" is 6 and 3. A code must therefore be named by the
// function of its own set.
TEST(RoomResultTexts, NamesFollowTheirCodes)
{
    const char* const set[] = {"OK", "No response", "Conflict", "Unauthorized", "Not acceptable", "Not allowed",
                               "Miscellaneous local error", "Miscellaneous remote error", "?"};
    // Filled up with "?" to nine entries, so that one loop covers both sets and also checks the
    // first codes past the end of each.
    const char* const get[] = {"OK", "No response", "Unauthorized", "Miscellaneous local error",
                               "Miscellaneous remote error", "?", "?", "?", "?"};
    for (int32_t code = 0; code < 9; ++code)
    {
        EXPECT_STREQ(ZelRoomSetPropertiesResultGetName(code), set[code]);
        EXPECT_STREQ(ZelRoomGetPropertiesResultGetName(code), get[code]);
    }
    EXPECT_STREQ(ZelRoomSetPropertiesResultGetName(-1), "?");
    EXPECT_STREQ(ZelRoomGetPropertiesResultGetName(-1), "?");
}

TEST_F(RoomRequestsTest, MediaConnectionsAreReportedOnlyWhenThereAreSome)
{
    /* No connections yet: the list is emptied and reported empty. */
    ZelVector<ZelConnection> connections;
    ZelVectorConstructDefault(&connections, ZelAllocatorGetDefault());
    ConnectionList local;
    LocalConnections(&local);
    // The list is filled beforehand, because only then does a size of 0 show that the call emptied
    // it and did not merely leave it alone.
    ZelVectorAssign(&connections, &local.v);
    EXPECT_FALSE(ZelRoomGetMediaConnections(&room, &connections));
    EXPECT_EQ(ZelVectorSize(&connections), 0u);
    Enter();
    EnableMedia();
    // Once the room is entered and media enabled, the same list is filled with the room's two
    // connections.
    EXPECT_TRUE(ZelRoomGetMediaConnections(&room, &connections));
    EXPECT_EQ(ZelVectorSize(&connections), 2u);
    ZelVectorDestruct(&connections);
}

/* A renderer that asks for no video sinks caps them at none; only a clear lifts the cap. */
TEST_F(RoomRequestsTest, AMaximumOfNoSinksIsKeptAsACap)
{
    ZelResourceManager* manager = &Impl()->mediaSession.resourceManager;
    EXPECT_TRUE(ZelRoomSetMaxSinkCount(&room, 0));
    // The presence bit is what tells a cap of 0 from no cap at all; the count alone could not.
    EXPECT_TRUE(ZelBitVectorIsSet(&manager->constraints.presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSinkCount));
    EXPECT_EQ(manager->currentState.numVideoSinks, 0u);
    EXPECT_TRUE(ZelRoomSetMaxSinkCount(&room, 2));
    EXPECT_EQ(manager->constraints.maxVideoSinkCount, 2u);
    EXPECT_TRUE(ZelRoomClearMaxSinkCount(&room));
    // Clearing removes the presence bit, whereas setting 0 above had set it.
    EXPECT_FALSE(ZelBitVectorIsSet(&manager->constraints.presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSinkCount));
}

/* The statistics records read the figures in this order: the sent rate is not the available one. */
TEST_F(RoomRequestsTest, RateShaperStatsComeInTheStatisticsOrder)
{
    Enter();
    EnableMedia();
    ZelClientMediaSession* s = ZelRoomGetMediaSession(&room);
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // The three rates are fed at one and the same time, so they fall into the same window and
    // their ratios can be compared exactly.
    ZelBandwidthManagerUpdateRate(&s->bandwidthManager, 0, 1, 8000, now);  /* sent */
    ZelBandwidthManagerUpdateRate(&s->bandwidthManager, 0, 5, 16000, now); /* offered */
    ZelBandwidthManagerUpdateRate(&s->bandwidthManager, 0, 2, 4000, now);  /* retransmitted */
    ZelBandwidthManagerSetAvailableBandwidth(&s->bandwidthManager, 0, 64000);
    {
        // The target rates are guarded by the local sources lock; the block ends the hold before
        // the figures are read.
        ZelMutexHold hold(&s->localSourcesLock);
        s->targetBitRates[0] = 36000;
    }
    // The delay starts at 77 so that the expected 0 proves it was written. The others start at 0
    // and are expected to be something else.
    uint32_t available = 0, target = 0, offered = 0, retransmitted = 0, sent = 0, delay = 77;
    ZelRoomGetRateShaperStats(&room, 0, 1, 1, &available, &target, &offered, &retransmitted, &sent, &delay);
    EXPECT_EQ(available, 64000u);
    EXPECT_EQ(target, 36000u);
    /* Rates over the tracker's window: their ratios are what was fed. */
    EXPECT_GT(sent, 0u);
    // 16000 offered against 8000 sent gives the factor 2, as does 8000 sent against 4000
    // retransmitted below. Swapping any two of these outputs would break one of the checks.
    EXPECT_EQ(offered, 2 * sent);
    EXPECT_EQ(sent, 2 * retransmitted);
    EXPECT_EQ(delay, 0u);
}

} // namespace QUILO_UNITY_ID
} // namespace
