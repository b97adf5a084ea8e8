/*
 * Runs pseudo-random operations on the camera, recorder, participant and router tables and asks
 * ZelCsConfDataCheck after each one for an empty complaint. The first test does so for twelve
 * seeds. The second builds the tables on an allocator that fails one chosen allocation and moves
 * that failure one further with each run, until a run ends before reaching it. Operations and
 * arguments come from a generator with a fixed seed, so a failure can be repeated from the seed or
 * allocation number in the trace.
 */
#include "signaling/cs/ZelCsConfData.h"

#include "Zel/Os/ZelLog.h"
#include "signaling/cs/tests/ZelCsConfDataChecks.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// The strings use the malloc allocator and not the one handed to the tables, so in the second test
// they neither count as allocations nor fail.
struct Text_
{
    ZelString s;
    explicit Text_(const std::string& text)
    {
        ZelStringConstructCStrLen(&s, text.data(), (uint32_t)text.size(), ZelMallocAllocatorGetDefault());
    }
    ~Text_() { ZelStringDestruct(&s); }
};

/* Random operations over small alphabets, so that keys, endpoints, URIs and focuses collide often. */
struct Driver_
{
    std::mt19937 random;
    bool clearedAll = false;
    explicit Driver_(uint32_t seed) : random(seed) {}
    // Gives 0 to n - 1; n must not be 0, since it is the divisor.
    uint32_t Pick(uint32_t n) { return random() % n; }
    // Picks one of the given texts; the list must not be empty.
    std::string Of(std::initializer_list<const char*> texts) { return texts.begin()[Pick((uint32_t)texts.size())]; }

    /* One operation; false when it reported failure. */
    bool Step(ZelCsConfData* d, ZelCsConfDataItemList* results)
    {
        // About one step in three has a focus; the others pass null, which is a different case
        // from an empty focus text.
        const bool useFocus = Pick(3) == 0;
        Text_ focus(Of({"f", "g"}));
        const ZelString* f = useFocus ? &focus.s : nullptr;
        // The alt ids and ids are chosen so that a-b with c and a with b-c both occur. Joined with
        // a hyphen they would be the same text, yet they are two different keys.
        Text_ alt(Of({"a", "b", "a-b", "c"})), id(Of({"c", "b-c", "x"})), uri(Of({"p1", "p2", "p3"}));
        // The statuses mix empty text, known words, a short form and the wrongly cased recording,
        // so the recorder counters have to go up, go down and stay put.
        Text_ name(Of({"n", "m"})), status(Of({"", "Recording", "WebCasting Rec", "recording", "Paused Error"}));
        // Of the fourteen numbers, adding a camera, adding a participant and the router add or
        // change have two each, so the tables fill faster than single removals empty them.
        switch (Pick(14))
        {
        case 0:
        case 1:
            return ZelCsConfDataCameraDataAddWithResultList(&d->camera, &alt.s, &uri.s, f, nullptr, &id.s, &name.s,
                                                            &name.s, &name.s, &name.s, &status.s, results);
        case 2:
            return ZelCsConfDataRecorderDataAddWithResultList(&d->recorder, &alt.s, &uri.s, f, nullptr, &id.s, &name.s,
                                                              &name.s, &name.s, &name.s, &status.s, results);
        case 3:
            return ZelCsConfDataRecorderDataChangeWithResultList(&d->recorder, &alt.s, &id.s, nullptr, nullptr,
                                                                 nullptr, nullptr, &status.s, nullptr, f, results);
        case 4:
            return Pick(2) ? ZelCsConfDataRecorderDataRemoveWithResultList(&d->recorder, &alt.s, &id.s, nullptr, f,
                                                                          results)
                           : ZelCsConfDataCameraDataRemoveWithResultList(&d->camera, &alt.s, &id.s, nullptr, f,
                                                                        results);
        case 5:
            return Pick(2) ? ZelCsConfDataRecorderDataClearWithResultList(&d->recorder, Pick(2) ? &uri.s : nullptr,
                                                                         f, results)
                           : ZelCsConfDataCameraDataClearWithResultList(&d->camera, &uri.s, f, results);
        case 6:
        case 7:
        {
            Text_ endpoint(Of({"e1", "e2", "e3"}));
            // One number from 0 to 4 serves as client type, clearance and job alike, and one flag
            // as all three booleans.
            int32_t v = (int32_t)Pick(5);
            ZelBool b = Pick(2);
            return ZelCsConfDataParticipantDataAddWithResultList(&d->participant, &alt.s, &uri.s, f, nullptr,
                                                                 &endpoint.s, nullptr, &v, &v, &v, &b, &b, &b,
                                                                 results);
        }
        case 8:
        {
            ZelBool b = Pick(2);
            return Pick(2) ? ZelCsConfDataParticipantDataChangeWithResultList(&d->participant, &alt.s, nullptr, nullptr,
                                                                             &b, nullptr, nullptr, nullptr, f,
                                                                             Pick(2), results)
                           : ZelCsConfDataParticipantDataRemoveWithResultList(&d->participant, &alt.s, f, Pick(2),
                                                                             results);
        }
        case 9:
            return ZelCsConfDataParticipantDataClearWithResultList(&d->participant, Pick(2) ? &uri.s : nullptr, f,
                                                                   results);
        case 10:
        case 11:
        {
            // Five ids allow a heap of up to five entries, which is three levels deep, so an entry
            // can move by more than one level.
            Text_ router(Of({"r0", "r1", "r2", "r3", "r4"}));
            int32_t values[5];
            int64_t ages[5];
            for (int k = 0; k < 5; ++k)
            {
                values[k] = (int32_t)Pick(3);
                /* Ages beyond the clock give negative beginnings; small ones give equal ones. */
                ages[k] = Pick(2) ? (int64_t)Pick(4) : (int64_t)random() * 1000000000;
            }
            if (Pick(2))
                return ZelCsConfDataRouterDataAddWithResultList(&d->router, &router.s, f, nullptr, &values[0], &ages[0],
                                                                &values[1], &ages[1], &values[2], &ages[2], &values[3],
                                                                &ages[3], &values[4], &ages[4], results);
            // A change carries exactly one value. The ages at 0, 2 and 4 are passed even when
            // their value is null, and the values at 1 and 3 come without an age, so both halves
            // of a pair are seen alone.
            uint32_t kind = Pick(5);
            const int32_t* v[5] = {};
            v[kind] = &values[kind];
            return ZelCsConfDataRouterDataChangeWithResultList(&d->router, &router.s, v[0], &ages[0], v[1], nullptr,
                                                               v[2], &ages[2], v[3], nullptr, v[4], &ages[4], f,
                                                               results);
        }
        case 12:
        {
            Text_ router(Of({"r0", "r1", "r2", "r3", "r4"}));
            return Pick(2) ? ZelCsConfDataRouterDataRemoveWithResultList(&d->router, &router.s, f, results)
                           : ZelCsConfDataRouterDataClearWithResultList(&d->router, f, results);
        }
        default:
            // One in eight of these steps empties all four tables. ClearAll takes no result list,
            // so the entries go without being reported, and clearedAll tells the second test to
            // leave out its count.
            clearedAll = Pick(8) == 0;
            if (clearedAll)
            {
                ZelCsConfDataCameraTableClearAll(&d->camera);
                // The recorder table has the same type as the camera table and goes through the
                // same function.
                ZelCsConfDataCameraTableClearAll(&d->recorder);
                ZelCsConfDataParticipantTableClearAll(&d->participant);
                ZelCsConfDataRouterTableClearAll(&d->router);
            }
            return true;
        }
    }
};

TEST(ZelCsConfDataProperty, RandomOperationsKeepEveryIndexHeapAndCounterConsistent)
{
    for (uint32_t seed = 1; seed <= 12; ++seed)
    {
        SCOPED_TRACE(seed);
        ZelCsConfData data;
        ASSERT_NE(nullptr, ZelCsConfDataConstruct(&data));
        Driver_ driver(seed);
        for (int i = 0; i < 400; ++i)
        {
            // A new list for each operation, so that its count belongs to this step alone.
            ZelCsConfDataItemList results;
            ZelVectorConstructDefault(&results, ZelMallocAllocatorGetDefault());
            const bool ok = driver.Step(&data, &results);
            /* A successful operation reports at most one item; Clear reports one per entry. */
            EXPECT_TRUE(ok || ZelCsConfDataMessageListGetCount(&results) == 0);
            ZelVectorDestruct(&results);
            // Checked after each step and not at the end of the run, so that a broken index, heap
            // or counter is tied to the operation that broke it.
            ASSERT_EQ("", ZelCsConfDataCheck(&data));
            if (HasFatalFailure())
                break;
        }
        ZelCsConfDataDestruct(&data);
    }
}

/* Fails the n-th allocation from the start, and counts what is still out. */
struct FailingAllocator_
{
    // The base carries this as its user data, which the callbacks cast back, so the object must
    // not be moved while a table uses it.
    ZelAllocator base;
    // The first allocation is number 1, so failAt = 0 means that none fails.
    uint64_t calls = 0, failAt = 0;
    bool paused = false; /* the checks' own allocations neither count nor fail */
    int64_t outstanding = 0;
    FailingAllocator_() { ZelAllocatorConstruct(&base, Allocate, Deallocate, 0xFFFFFFFFu, this); }
    static void* Allocate(ZelAllocator* a, size_t bytes)
    {
        auto* self = static_cast<FailingAllocator_*>(a->userData);
        // While paused, the left side stops the evaluation and the counter is not advanced. The
        // comparison is for equality, so just one call fails and later ones succeed again.
        if (!self->paused && ++self->calls == self->failAt)
            return nullptr;
        // The balance is kept in bytes and reaches 0 only if each block is given back with the
        // size it was requested with.
        self->outstanding += (int64_t)bytes;
        // malloc(0) may return null, which the caller would take for a failed allocation; one byte
        // is requested instead.
        return malloc(bytes ? bytes : 1);
    }
    static void Deallocate(ZelAllocator* a, void* p, size_t bytes)
    {
        static_cast<FailingAllocator_*>(a->userData)->outstanding -= (int64_t)bytes;
        free(p);
    }
};

// Counts the error lines that announce a lost entry. It searches for the words themselves, so
// rewording that log message would change the count and with it the result of the test below.
struct LostLines_
{
    ZelLogListener listener;
    int lost = 0;
    LostLines_()
    {
        // Uses the malloc allocator so that logging does not shift the number of the allocation
        // that fails.
        ZelLogListenerConstruct(&listener, Callback, this, ZelMallocAllocatorGetDefault());
        ZelLogListenerSetLevelCategory(&listener, ZEL_LOGLEVEL_ERROR, ZelCsConfDataGetLogCategory(), ZEL_TRUE);
        ZelLogAddListener(&listener);
    }
    ~LostLines_()
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    static void Callback(ZelLogListener* l, const ZelLogRecord* record)
    {
        if (strstr(record->message, " lost.") != nullptr)
            ++static_cast<LostLines_*>(l->userData)->lost;
    }
};

TEST(ZelCsConfDataProperty, EachFailedAllocationLeavesTablesConsistentAndLosesOnlyWhatItLogs)
{
    /* Until a run makes fewer allocations than the one that would fail. */
    for (uint64_t failAt = 1, calls = 1; calls >= failAt - 1; ++failAt)
    {
        // If run 50 makes only 49 allocations, failAt becomes 51 and the loop condition 49 >= 50
        // ends the loop. As long as the chosen allocation is reached, calls is at least the old
        // failAt and another run follows.
        SCOPED_TRACE(failAt);
        FailingAllocator_ allocator;
        allocator.failAt = failAt;
        ZelCsConfData data;
        LostLines_ lines;
        // The number of tables built before the first failure, in the order camera, recorder,
        // participant, router; 4 means that all of them stand.
        const int built = ZelCsConfDataCameraTableConstruct(&data.camera, &allocator.base) == nullptr        ? 0
                          : ZelCsConfDataRecorderTableConstruct(&data.recorder, &allocator.base) == nullptr     ? 1
                          : ZelCsConfDataParticipantTableConstruct(&data.participant, &allocator.base) == nullptr ? 2
                          : ZelCsConfDataRouterTableConstruct(&data.router, &allocator.base) == nullptr           ? 3
                                                                                                                  : 4;
        // Only finished tables are destructed, the last one first. With built = 2 these are the
        // recorder and the camera table; the participant table, whose construction failed, has to
        // release its own memory.
        if (built < 4)
        {
            if (built > 2)
                ZelCsConfDataParticipantTableDestruct(&data.participant);
            if (built > 1)
                ZelCsConfDataCameraTableDestruct(&data.recorder);
            if (built > 0)
                ZelCsConfDataCameraTableDestruct(&data.camera);
            EXPECT_EQ(0, allocator.outstanding) << "a table that fails to build frees what it took";
            calls = allocator.calls;
            continue;
        }
        // The same seed in each run gives the same operations, so moving failAt by one really
        // moves the failure to the next allocation of the same sequence.
        Driver_ driver(7);
        for (int i = 0; i < 60; ++i)
        {
            // The sizes of the four main indexes, which hold one entry for each camera, recorder,
            // participant or router.
            const uint32_t before = ZelHashMapSize(&data.camera.primary) + ZelHashMapSize(&data.recorder.primary) +
                                    ZelHashMapSize(&data.participant.byAltId) +
                                    ZelHashMapSize(&data.router.byRouterId);
            const int lostBefore = lines.lost;
            ZelCsConfDataItemList results;
            ZelVectorConstructDefault(&results, ZelMallocAllocatorGetDefault());
            // The result is ignored, because an operation is allowed to fail when an allocation
            // does.
            driver.Step(&data, &results);
            // Counts all reported items, so Add and Change items are included. This is why the
            // comparison below is an inequality: adding one entry to five gives 6 + 1 + 0 >= 5.
            const uint32_t removed = ZelCsConfDataMessageListGetCount(&results);
            ZelVectorDestruct(&results);
            allocator.paused = true;
            ASSERT_EQ("", ZelCsConfDataCheck(&data));
            allocator.paused = false;
            // If a replacement drops the old entry and then cannot store the new one, five entries
            // become four with nothing reported, and one logged loss makes up the sum: 4 + 0 + 1
            // >= 5. Without that log line the entry would have vanished silently and the check
            // would fail.
            const uint32_t after = ZelHashMapSize(&data.camera.primary) + ZelHashMapSize(&data.recorder.primary) +
                                   ZelHashMapSize(&data.participant.byAltId) +
                                   ZelHashMapSize(&data.router.byRouterId);
            /* Entries leave through reported removals or the logged loss of a replaced one. */
            if (!driver.clearedAll)
                EXPECT_GE(after + removed + (uint32_t)(lines.lost - lostBefore), before);
            if (HasFatalFailure())
                break;
        }
        calls = allocator.calls;
        ZelCsConfDataDestruct(&data);
        // Also holds for the run with the failed allocation, so the error paths must release
        // whatever they had taken.
        EXPECT_EQ(0, allocator.outstanding);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
