/*
 * Runs a stress test in which four threads push random membership, source and media events at one
 * room, then checks that the callbacks seen by the application form properly nested intervals. The
 * fixture installs client callbacks that append to a locked event log, and a log listener that
 * pairs enter and leave lines per thread. The test body drives the threads, joins them, drops the
 * room, and only then replays the event log through a small state model. The locks matter because
 * the two logs are shared by whichever threads make the callbacks or write log lines.
 */
#include "Zel/Client/tests/ZelRoomFixture.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Os/ZelLog.h"

#include <map>
#include <random>
#include <set>

namespace
{
namespace QUILO_UNITY_ID
{

/* The interval upcalls by object, in the order they were made. */
struct Interval
{
    std::string kind;
    // Used only as identities to compare, never dereferenced, so an entry stays usable after the
    // object it names is gone.
    const void* participant;
    const void* source;
};

// Holds one sequence for all threads, so the order in which Note takes the lock is the order that
// CheckIntervals judges.
struct IntervalLog
{
    std::mutex m;
    std::vector<Interval> events;
    void Note(const char* kind, const ZelRemoteParticipant* p, const ZelRemoteSource* s)
    {
        std::lock_guard<std::mutex> hold(m);
        // Room-wide events pass null for both handles and participant events pass a null source;
        // these are stored as null identities.
        events.push_back({kind, p != nullptr ? p->object : nullptr, s != nullptr ? s->object : nullptr});
    }
    static IntervalLog* Of(void* d) { return static_cast<IntervalLog*>(d); }
};

/* "Enter X callback" and "Leave X callback" lines, by thread. */
struct TraceLog
{
    ZelLogListener listener;
    std::mutex m;
    // Keyed by thread because callbacks on different threads may interleave in the log, while
    // within one thread they must nest like calls.
    std::map<uint32_t, std::vector<std::string>> stacks;
    std::vector<std::string> faults;
    // Counts matched pairs, so the test can tell a clean trace from one that captured nothing.
    int pairs = 0;

    // Static so that it can serve as a plain function pointer; the TraceLog comes back through
    // userData. On one thread, Enter A, Enter B, Leave B, Leave A gives two pairs. Enter A
    // followed by Leave B records a fault and keeps A on the stack, so A also shows up as open at
    // the end.
    static void Capture(ZelLogListener* l, const ZelLogRecord* r)
    {
        TraceLog* t = static_cast<TraceLog*>(l->userData);
        std::string text = r->message;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        bool enter = text.rfind("Enter ", 0) == 0;
        bool leave = text.rfind("Leave ", 0) == 0;
        if (!enter && !leave)
            return;
        // Both prefixes are six characters long, so one offset yields the same name for an Enter
        // line and its Leave line.
        std::string name = text.substr(6);
        std::lock_guard<std::mutex> hold(t->m);
        std::vector<std::string>& stack = t->stacks[r->threadId];
        if (enter)
            stack.push_back(name);
        else if (stack.empty() || stack.back() != name)
            t->faults.push_back("unmatched Leave " + name);
        else
        {
            stack.pop_back();
            ++t->pairs;
        }
    }
};

class RoomRandomTest : public RoomTest
{
protected:
    IntervalLog intervals;
    TraceLog trace;

    void SetUp() override
    {
        RoomTest::SetUp();
        // A fatal assertion inside the base SetUp returns only from that function, so the failure
        // has to be checked here before user is touched.
        if (HasFatalFailure())
            return;
        ZelClientUserCallbacks record{}; /* every slot reports to intervals, or nowhere */
        ZelClientUserCallbacks* c = &record;
        // The lambdas capture nothing, as conversion to C function pointers requires, and reach
        // the log through this pointer instead.
        c->userData = &intervals;
        c->ParticipantAdded = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
            IntervalLog::Of(d)->Note("PA", p, nullptr);
        };
        c->ParticipantRemoved = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
            IntervalLog::Of(d)->Note("PR", p, nullptr);
        };
        c->RemoteMediaEnable = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
            IntervalLog::Of(d)->Note("ME", p, nullptr);
        };
        c->RemoteMediaDisable = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
            IntervalLog::Of(d)->Note("MD", p, nullptr);
        };
        c->RemoteSourceAdded = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p,
                                  const ZelRemoteSource* s, void* d) { IntervalLog::Of(d)->Note("SA", p, s); };
        c->RemoteSourceRemoved = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p,
                                    const ZelRemoteSource* s, void* d) { IntervalLog::Of(d)->Note("SR", p, s); };
        c->MediaEnabled = [](ZelClientUser*, const ZelRoom*, void* d) { IntervalLog::Of(d)->Note("MediaEnabled", nullptr, nullptr); };
        c->MediaDisabled = [](ZelClientUser*, const ZelRoom*, int32_t, void* d) {
            IntervalLog::Of(d)->Note("MediaDisabled", nullptr, nullptr);
        };
        c->RoomEntered = [](ZelClientUser*, const ZelRoom*, void* d) { IntervalLog::Of(d)->Note("RoomEntered", nullptr, nullptr); };
        c->RoomExited = [](ZelClientUser*, const ZelRoom*, int32_t, void* d) {
            IntervalLog::Of(d)->Note("RoomExited", nullptr, nullptr);
        };
        ZelClientUserSetCallbacks(&user, &record);
        ZelLogListenerConstruct(&trace.listener, TraceLog::Capture, &trace, ZelAllocatorGetDefault());
        ZelLogListenerSetLevelCategory(&trace.listener, ZEL_LOGLEVEL_DEBUG, ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client),
                                       ZEL_TRUE);
        ZelLogAddListener(&trace.listener);
    }
    void TearDown() override
    {
        // The listener lives in trace, a member of this fixture, so it is unregistered before it
        // is destructed.
        ZelLogRemoveListener(&trace.listener);
        ZelLogListenerDestruct(&trace.listener);
        RoomTest::TearDown();
    }

    /* Every interval closes after its children and before its parent, and all are closed. */
    void CheckIntervals()
    {
        std::lock_guard<std::mutex> hold(intervals.m);
        const std::vector<Interval>& e = intervals.events;
        // Fatal, because front() and back() below are undefined on an empty vector.
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e.front().kind, "RoomEntered");
        EXPECT_EQ(e.back().kind, "RoomExited");
        // These containers hold what is open at the current event. A sequence that passes is
        // RoomEntered, MediaEnabled, PA, ME, SA, SR, MD, PR, MediaDisabled, RoomExited. Closing
        // erases the identity, so the same address may open again later without counting as a
        // duplicate.
        std::set<const void*> participants, media, sources;
        std::map<const void*, const void*> sourceOwner;
        bool mediaOn = false;
        int added = 0, removed = 0;
        for (size_t i = 0; i < e.size(); ++i)
        {
            const Interval& v = e[i];
            SCOPED_TRACE(std::to_string(i) + " " + v.kind);
            if (v.kind == "PA")
            {
                EXPECT_TRUE(participants.insert(v.participant).second);
                ++added;
            }
            else if (v.kind == "PR")
            {
                EXPECT_EQ(participants.erase(v.participant), 1u);
                // Participant media must already be closed by MD; a PR arriving first would find
                // the participant still in this set.
                EXPECT_EQ(media.count(v.participant), 0u);
                for (const auto& [source, owner] : sourceOwner)
                    EXPECT_NE(owner, v.participant) << "a source outlived its participant";
                ++removed;
            }
            else if (v.kind == "ME")
            {
                EXPECT_TRUE(mediaOn);
                EXPECT_TRUE(participants.count(v.participant));
                EXPECT_TRUE(media.insert(v.participant).second);
            }
            else if (v.kind == "MD")
            {
                EXPECT_EQ(media.erase(v.participant), 1u);
                for (const auto& [source, owner] : sourceOwner)
                    EXPECT_NE(owner, v.participant);
            }
            else if (v.kind == "SA")
            {
                EXPECT_TRUE(media.count(v.participant));
                EXPECT_TRUE(sourceOwner.emplace(v.source, v.participant).second);
            }
            else if (v.kind == "SR")
                EXPECT_EQ(sourceOwner.erase(v.source), 1u);
            else if (v.kind == "MediaEnabled")
            {
                EXPECT_FALSE(mediaOn);
                mediaOn = true;
            }
            else if (v.kind == "MediaDisabled")
            {
                EXPECT_TRUE(mediaOn);
                EXPECT_TRUE(sourceOwner.empty()) << "RemoteSourceRemoved must precede MediaDisabled";
                EXPECT_TRUE(media.empty());
                mediaOn = false;
            }
            else if (v.kind == "RoomExited")
            {
                // Together with the check on the last event, this allows exactly one RoomExited
                // and nothing after it.
                EXPECT_EQ(i, e.size() - 1);
                EXPECT_TRUE(participants.empty());
                EXPECT_FALSE(mediaOn);
            }
        }
        EXPECT_EQ(added, removed);
        // Without at least one participant the nesting checks would pass without proving much.
        EXPECT_GT(added, 0);
        EXPECT_TRUE(sourceOwner.empty() && media.empty() && participants.empty())
            << sourceOwner.size() << " sources, " << media.size() << " participant media and " << participants.size()
            << " participants still open";
    }
};

TEST_F(RoomRandomTest, RandomMembershipEventsFromSeveralThreadsKeepEveryIntervalWhole)
{
    Enter();
    EnableMedia();
    ASSERT_TRUE(ZelRoomSetMaxVideoSources(&room, 2));
    ConnectionList connections;
    LocalConnections(&connections);
    const unsigned seed = std::random_device{}();
    // Printed with failures on this thread. The seed fixes each generator's number stream, but not
    // how the threads interleave.
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<std::string> ids = {"p0", "p1", "p2", "p3", "p4"};
    auto sourcesOf = [](const std::string& id, unsigned mask) {
        std::vector<std::pair<std::string, uint32_t>> s;
        // Gives each id its own block of 16 numbers: p3 starts at 1048, so mask 3 yields p3-a with
        // 1049 and p3-b with 1050, and mask 0 yields no sources.
        uint32_t base = 1000 + 16 * static_cast<uint32_t>(id[1] - '0');
        if (mask & 1)
            s.push_back({id + "-a", base + 1});
        if (mask & 2)
            s.push_back({id + "-b", base + 2});
        return s;
    };
    const int kThreads = 4;
    const int kSteps = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(seed + t);
            // Handles kept across steps, so participants and sources can still be referenced after
            // the room has reported them removed.
            std::vector<ZelSharedPtr> held;
            auto pick = [&] { return ids[random() % ids.size()]; };
            for (int step = 0; step < kSteps; ++step)
            {
                switch (random() % 12)
                {
                case 0:
                case 1:
                    // Nothing tracks who is present, so repeated joins and leaves of absent ids
                    // are part of the mix.
                    membership->Join({pick()});
                    break;
                case 2:
                    membership->Leave({pick()});
                    break;
                case 3:
                case 4:
                {
                    std::string id = pick();
                    membership->Conference({{id, sourcesOf(id, random() % 4)}}, {}, {});
                    break;
                }
                case 5:
                {
                    std::string id = pick();
                    membership->Conference({}, {{id, sourcesOf(id, random() % 4), (random() % 2) != 0}}, {});
                    break;
                }
                case 6:
                    membership->Conference({}, {}, {pick()});
                    break;
                case 7:
                    membership->Selected({pick(), pick(), pick()});
                    break;
                case 8:
                {
                    ZelVector_ZelRemoteParticipant all;
                    ZelVectorConstructDefault(&all, ZelAllocatorGetDefault());
                    ZelRoomGetParticipants(&room, &all);
                    for (ZelRemoteParticipant* p = all.begin; p != all.end; ++p)
                    {
                        held.emplace_back();
                        // The copy gets its own slot in held and so remains after the local vector
                        // is destructed.
                        ZelSharedPtrConstructCopy(&held.back(), p);
                        ZelVector_ZelRemoteSource sources;
                        ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
                        ZelRemoteParticipantGetSources(p, &sources);
                        for (ZelRemoteSource* s = sources.begin; s != sources.end; ++s)
                        {
                            held.emplace_back();
                            ZelSharedPtrConstructCopy(&held.back(), s);
                        }
                        ZelVectorDestruct(&sources);
                    }
                    ZelVectorDestruct(&all);
                    break;
                }
                case 9:
                    while (!held.empty() && random() % 3 != 0)
                    {
                        size_t i = random() % held.size();
                        // Destruct is called by hand before the slot is erased, as it is for the
                        // leftovers when the thread ends.
                        ZelSharedPtrDestruct(&held[i]);
                        held.erase(held.begin() + static_cast<long>(i));
                    }
                    break;
                case 10:
                    // Of the steps that land here, about a quarter disable media, a quarter enable
                    // it again and half do nothing.
                    if (random() % 4 == 0)
                        membership->MediaDisabled(static_cast<int32_t>(random() % 8));
                    else if (random() % 3 == 0)
                    {
                        ZelRoomEnableMedia(&room, nullptr, &connections.v);
                        membership->RouteAcquired();
                        membership->MediaEnabled();
                    }
                    break;
                default:
                    ZelRoomSetMaxVideoSources(&room, random() % 4);
                    break;
                }
                /* Two threads end the room while the others go on. */
                if (t < 2 && step == kSteps * 3 / 4)
                {
                    if (t == 0)
                        membership->Exited(static_cast<int32_t>(random() % 5));
                    else
                        membership->Left();
                }
            }
            for (ZelSharedPtr& h : held)
                ZelSharedPtrDestruct(&h);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(ZelRoomGetEnterState(&room), ZEL_ROOMENTERSTATE_Exited);
    // Comes before CheckIntervals, which demands a finished log with every interval closed.
    DropRoom();
    CheckIntervals();
    std::lock_guard<std::mutex> hold(trace.m);
    // The streamed message is evaluated only on failure, so front() is never called on an empty
    // vector; the same holds for back() below.
    EXPECT_TRUE(trace.faults.empty()) << trace.faults.front();
    for (const auto& [thread, stack] : trace.stacks)
        EXPECT_TRUE(stack.empty()) << "open " << stack.back();
    EXPECT_GT(trace.pairs, 0);
}

} // namespace QUILO_UNITY_ID
} // namespace
