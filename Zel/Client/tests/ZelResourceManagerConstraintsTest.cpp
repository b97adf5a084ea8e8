/*
 * Exercises the constraint store directly, without a manager around it: sources and sinks are
 * added, updated, removed and copied, and the results are read back from the store's own vectors
 * and presence bits. A fixture builds a fresh store for each of its tests, and small helpers turn
 * a few arguments into complete source and sink records. Log captures check the warnings that go
 * with refused operations. One test runs a second thread to check that removal waits for a running
 * callback, and the last one makes allocations fail to check that construction cleans up after
 * itself.
 */
#include "Zel/Client/ZelResourceManagerConstraints.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/tests/ZelClientTestSupport.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

int MainCategory()
{
    return ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main);
}

class ConstraintsStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The configuration has to be constructed first, because the store's constructor reads
        // from it.
        ZelResourceManagerConfigConstructDefault(&config_);
        ASSERT_NE(ZelResourceManagerConstraintsConstruct(&store_, &config_, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override { ZelResourceManagerConstraintsDestruct(&store_); }

    bool AddSource(const char* id, uint32_t preference)
    {
        // The record lives only until this function returns, yet the tests read the source back
        // from the store afterwards, so the store has to keep a copy of its own.
        TestVideoSource s(id);
        s.Set(s.record.preference, ZEL_VIDEOSOURCE_BIT_Preference, preference);
        return ZelResourceManagerConstraintsAddVideoSourceConstraints(&store_, &s.record);
    }
    std::vector<std::string> SourceOrder()
    {
        // The ids come out in storage order, so comparing the result checks the position of a
        // source as well as its presence.
        std::vector<std::string> ids;
        for (const ZelVideoSourceConstraints* p = store_.videoSources.begin; p != store_.videoSources.end; ++p)
            ids.push_back(ZelStringCStr(&p->sourceId));
        return ids;
    }
    /* A sink for a source-id (slot all ones) or slot target with one preference constraint. */
    bool UpdateSink(uint32_t kind, const char* name, uint32_t slot, float preference, ZelBool* added,
                    ZelSharedPtr* context = nullptr)
    {
        ZelConstraintList list;
        ZelVectorConstructDefault(&list, ZelAllocatorGetDefault());
        AddConstraint<float>(&list, ZEL_CONSTRAINT_PREFERENCE, nullptr, preference);
        ZelVideoSinkTarget target;
        ZelStringConstructCStr(&target.name, name, ZelAllocatorGetDefault());
        target.kind = kind;
        target.slot = slot;
        // A zeroed shared pointer stands for a sink without a callback context; only the callback
        // test passes a real one.
        ZelSharedPtr empty = {};
        ZelVideoSinkConstraints sink;
        ZelVideoSinkConstraintsConstruct(&sink, &list, context != nullptr ? context : &empty, &target, nullptr,
                                         ZelAllocatorGetDefault());
        // The result is kept in a variable so that the temporaries below are released whether the
        // update worked or not.
        bool ok = ZelResourceManagerConstraintsUpdateVideoSinkConstraints(&store_, &sink, added);
        // Released in the reverse order of construction. SinkOrder reads names after this point,
        // so the store must not depend on these objects.
        ZelVideoSinkConstraintsDestruct(&sink);
        ZelVideoSinkTargetDestruct(&target);
        ZelVectorDestruct(&list);
        return ok;
    }
    std::vector<std::string> SinkOrder()
    {
        std::vector<std::string> names;
        for (const ZelVideoSinkConstraints* p = store_.videoSinks.begin; p != store_.videoSinks.end; ++p)
            names.push_back(ZelStringCStr(&p->name));
        return names;
    }
    ZelResourceManagerConfig config_;
    ZelResourceManagerConstraints store_;
};

TEST_F(ConstraintsStore, KeepsSourcesByPreferenceAndRefusesDuplicates)
{
    ZelLogCapture log(MainCategory(), {ZEL_LOGLEVEL_WARNING});
    EXPECT_TRUE(AddSource("three", 3));
    EXPECT_TRUE(AddSource("nine", 9));
    EXPECT_TRUE(AddSource("five", 5));
    // Added as 3, 9, 5 and held as 9, 5, 3: an insertion places the source by descending
    // preference, not by arrival.
    EXPECT_EQ(SourceOrder(), (std::vector<std::string>{"nine", "five", "three"}));
    EXPECT_TRUE(ZelBitVectorIsSet(&store_.presence, ZEL_RMCONSTRAINTS_BIT_VideoSources));

    // The refused record carries preference 1. Had it replaced the first one, the value at index 1
    // would no longer be 5, so the next check shows that a duplicate leaves the stored record
    // alone.
    EXPECT_FALSE(AddSource("five", 1));
    EXPECT_EQ(ZelVideoSourceConstraintsGetPreference(&store_.videoSources.begin[1]), 5u);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Duplicate video source constraint for source five"}));

    // An update keeps the position.
    TestVideoSource update("three");
    // A preference of 10 would put this source ahead of "nine" if updates sorted again. The order
    // stays as it was, so after an update the vector need not be in descending order any more.
    update.Set(update.record.preference, ZEL_VIDEOSOURCE_BIT_Preference, 10u);
    EXPECT_TRUE(ZelResourceManagerConstraintsUpdateVideoSourceConstraints(&store_, &update.record));
    EXPECT_EQ(SourceOrder(), (std::vector<std::string>{"nine", "five", "three"}));
    EXPECT_EQ(ZelVideoSourceConstraintsGetPreference(&store_.videoSources.begin[2]), 10u);
    // An update never turns into an add: an id the store does not hold gives false.
    TestVideoSource unknown("four");
    EXPECT_FALSE(ZelResourceManagerConstraintsUpdateVideoSourceConstraints(&store_, &unknown.record));
}

TEST_F(ConstraintsStore, ClearsTheSourceBitWhenTheLastSourceGoes)
{
    ZelLogCapture log(MainCategory(), {ZEL_LOGLEVEL_WARNING});
    ZelString id;
    ZelStringConstructCStr(&id, "only", ZelAllocatorGetDefault());
    // Removing from an empty store is a refusal with a warning, and it must not set the presence
    // bit by accident.
    EXPECT_FALSE(ZelResourceManagerConstraintsRemoveVideoSourceConstraints(&store_, &id));
    EXPECT_FALSE(ZelBitVectorIsSet(&store_.presence, ZEL_RMCONSTRAINTS_BIT_VideoSources));
    AddSource("only", 5);
    EXPECT_TRUE(ZelResourceManagerConstraintsRemoveVideoSourceConstraints(&store_, &id));
    EXPECT_FALSE(ZelBitVectorIsSet(&store_.presence, ZEL_RMCONSTRAINTS_BIT_VideoSources));
    // Just one message is expected, from the first attempt. The removal that found its source logs
    // no warning.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Video source constraint for source only not found when removing"}));
    ZelStringDestruct(&id);
}

TEST(VideoSourceConstraints, ReadsDefaultsAndCombinesLayers)
{
    TestVideoSource s("cam");
    // Nothing is set yet, so these are the values a reader gets for absent members: 5 for the
    // preference, INT64_MAX for both frame intervals and 0 for sizes and rates.
    EXPECT_EQ(ZelVideoSourceConstraintsGetPreference(&s.record), 5u);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMinFrameInterval(&s.record), INT64_MAX);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMaxFrameInterval(&s.record), INT64_MAX);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMaxWidth(&s.record), 0u);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMinPixelRate(&s.record), 0u);
    // The getter's 0 cannot be told from a stored 0, so a caller that needs to know whether a
    // maximum exists has to ask this function.
    EXPECT_FALSE(ZelVideoSourceConstraintsHasMaxWidth(&s.record));

    // The last argument picks the layer. Layer 1 holds 1280 and layer 0 then gets 1920; the getter
    // still answers 1280, so the smaller value wins whatever its layer and whatever was written
    // last.
    s.Set(s.record.maxWidth, ZEL_VIDEOSOURCE_BIT_MaxWidth, 1280u, 1);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMaxWidth(&s.record), 1280u);
    s.Set(s.record.maxWidth, ZEL_VIDEOSOURCE_BIT_MaxWidth, 1920u, 0);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMaxWidth(&s.record), 1280u);
    // With -5 and 40 the smaller signed value is -5. Compared as unsigned numbers, -5 would be
    // huge and 40 would be returned instead.
    s.Set(s.record.minFrameInterval, ZEL_VIDEOSOURCE_BIT_MinFrameInterval, int64_t{-5}, 0);
    s.Set(s.record.minFrameInterval, ZEL_VIDEOSOURCE_BIT_MinFrameInterval, int64_t{40}, 1);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMinFrameInterval(&s.record), -5); // signed comparison

    ZelVideoSourceConstraints copy;
    ASSERT_NE(ZelVideoSourceConstraintsConstructCopy(&copy, &s.record), nullptr);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMaxWidth(&copy), 1280u);
    // Both records point at the same object here: copying a record shares the operating mode and
    // does not clone it.
    EXPECT_EQ(copy.operatingMode.object, s.record.operatingMode.object);
    ZelVideoSourceConstraintsDestruct(&copy);
}

TEST_F(ConstraintsStore, MatchesSinkTargetsByKind)
{
    ZelBool added = ZEL_FALSE;
    // These two sinks are the fixed population for the table below: one found by its slot number,
    // one found by its name.
    ASSERT_TRUE(UpdateSink(ZEL_VIDEOSINKTARGET_SLOT, "SLOT:1", 1, 0.5f, &added));
    EXPECT_TRUE(added);
    ASSERT_TRUE(UpdateSink(ZEL_VIDEOSINKTARGET_SOURCEID, "remote", 0xFFFFFFFFu, 0.5f, &added));
    EXPECT_TRUE(added);
    struct Case
    {
        const char* name;
        uint32_t kind;
        const char* target;
        uint32_t slot;
        bool same;
    } cases[] = {
        {"slot by number, whatever its name", ZEL_VIDEOSINKTARGET_SLOT, "other", 1, true},
        {"another slot", ZEL_VIDEOSINKTARGET_SLOT, "SLOT:1", 2, false},
        {"source by name, whatever its slot", ZEL_VIDEOSINKTARGET_SOURCEID, "remote", 7, true},
        {"source id never matches a slot", ZEL_VIDEOSINKTARGET_SOURCEID, "SLOT:1", 1, false},
        {"unknown kind", 3, "remote", 0xFFFFFFFFu, false},
    };
    // UpdateSink serves as the probe: if a stored sink matches the target it is updated and
    // `added` is false, otherwise a new sink appears and `added` is true.
    for (const Case& c : cases)
    {
        ASSERT_TRUE(UpdateSink(c.kind, c.target, c.slot, 0.5f, &added));
        EXPECT_EQ(added == ZEL_FALSE, c.same) << c.name;
        if (!c.same)
        {
            // A row without a match has just added a sink. It is taken out again so that the next
            // rows are compared with the two original sinks only.
            ZelVideoSinkTarget target;
            ZelStringConstructCStr(&target.name, c.target, ZelAllocatorGetDefault());
            target.kind = c.kind;
            target.slot = c.slot;
            // A sink of an unknown kind matches nothing, not even itself.
            EXPECT_EQ(ZelResourceManagerConstraintsRemoveVideoSinkConstraints(&store_, &target), c.kind != 3) << c.name;
            ZelVideoSinkTargetDestruct(&target);
        }
    }
    // The two original sinks plus the one of kind 3, which no removal can find.
    EXPECT_EQ(ZelVectorSize(&store_.videoSinks), 3u);
}

TEST_F(ConstraintsStore, ResortsSinksOnlyWhenAPreferenceChanges)
{
    ZelBool added;
    UpdateSink(ZEL_VIDEOSINKTARGET_SOURCEID, "a", 0xFFFFFFFFu, 0.6f, &added);
    UpdateSink(ZEL_VIDEOSINKTARGET_SOURCEID, "b", 0xFFFFFFFFu, 0.8f, &added);
    UpdateSink(ZEL_VIDEOSINKTARGET_SOURCEID, "c", 0xFFFFFFFFu, 0.7f, &added);
    // Preferences 0.6, 0.8 and 0.7 give b, c, a: sinks are held in descending order too.
    EXPECT_EQ(SinkOrder(), (std::vector<std::string>{"b", "c", "a"}));
    // The same preference again: the sink is found, not added, and the order does not move.
    UpdateSink(ZEL_VIDEOSINKTARGET_SOURCEID, "c", 0xFFFFFFFFu, 0.7f, &added);
    EXPECT_FALSE(added);
    EXPECT_EQ(SinkOrder(), (std::vector<std::string>{"b", "c", "a"}));
    // Raising "a" from 0.6 to 0.9 moves it from last to first. This differs from sources, whose
    // position an update leaves alone.
    UpdateSink(ZEL_VIDEOSINKTARGET_SOURCEID, "a", 0xFFFFFFFFu, 0.9f, &added);
    EXPECT_FALSE(added);
    EXPECT_EQ(SinkOrder(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(ZelBitVectorIsSet(&store_.presence, ZEL_RMCONSTRAINTS_BIT_VideoSinks));
}

TEST_F(ConstraintsStore, RemovingASinkWaitsForItsRunningCallback)
{
    ZelString name;
    ZelStringConstructCStr(&name, "remote", ZelAllocatorGetDefault());
    // The test keeps this reference besides the one handed to the sink, so the context can still
    // be asked after the sink has gone.
    ZelSharedPtr context;
    ASSERT_NE(ZelVideoSinkContextCreate(&context, ZEL_VIDEOSINKTARGET_SOURCEID, &name, 0xFFFFFFFFu, nullptr,
                                        ZelAllocatorGetDefault()),
              nullptr);
    ZelBool added;
    ASSERT_TRUE(UpdateSink(ZEL_VIDEOSINKTARGET_SOURCEID, "remote", 0xFFFFFFFFu, 0.5f, &added, &context));

    std::atomic<bool> entered{false}, removing{false}, removed{false}, left{false};
    // Plays a callback that is inside the context while the main thread removes the sink. `left`
    // is set before the context is left, so a removal that truly waits can return only once `left`
    // is true.
    std::thread callback([&] {
        ASSERT_TRUE(ZelVideoSinkContextEnter(&context));
        entered = true;
        // Stays inside the context until the main thread is about to remove the sink. The removal
        // may or may not have started by then, and the checks hold in both cases.
        while (!removing)
            std::this_thread::yield();
        // The context is still entered here, so the removal cannot have returned yet.
        EXPECT_FALSE(removed.load());
        left = true;
        ZelVideoSinkContextLeave(&context);
    });
    while (!entered)
        std::this_thread::yield();
    ZelVideoSinkTarget target;
    ZelVideoSinkTargetConstructSourceId(&target, "remote", ZelAllocatorGetDefault());
    // Must come before the removal. The callback spins until it sees this flag, and the removal
    // waits for the callback, so setting it afterwards would hang both threads.
    removing = true;
    EXPECT_TRUE(ZelResourceManagerConstraintsRemoveVideoSinkConstraints(&store_, &target));
    removed = true;
    // Read before the join on purpose: it is the removal, not the join, that has to have waited
    // for the callback.
    EXPECT_TRUE(left.load());
    callback.join();
    // The test's reference keeps the context object alive, but a removed sink's context lets no
    // further callback in.
    EXPECT_FALSE(ZelVideoSinkContextEnter(&context));
    EXPECT_FALSE(ZelBitVectorIsSet(&store_.presence, ZEL_RMCONSTRAINTS_BIT_VideoSinks));
    ZelVideoSinkTargetDestruct(&target);
    ZelSharedPtrDestruct(&context);
    ZelStringDestruct(&name);
}

TEST_F(ConstraintsStore, CopiesEveryMember)
{
    AddSource("cam", 7);
    ZelBool added;
    UpdateSink(ZEL_VIDEOSINKTARGET_SLOT, "SLOT:3", 3, 0.5f, &added);
    // Sets layer 1 of the send limit only. The receive limit and the CPU share stay unset in the
    // store, so the copy has to answer with their defaults, 90000000 and 100.
    ZelLayeredLimitSet<uint32_t>(&store_.presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate, store_.maxVideoSendBitrate,
                                 1, 1000000);
    ZelResourceManagerConstraints copy;
    ASSERT_NE(ZelResourceManagerConstraintsConstructCopy(&copy, &store_), nullptr);
    EXPECT_EQ(ZelVectorSize(&copy.videoSources), 1u);
    EXPECT_EQ(ZelVectorSize(&copy.videoSinks), 1u);
    EXPECT_EQ(ZelVectorSize(&copy.defaultCapabilities16x9), 48u);
    EXPECT_EQ(ZelResourceManagerConstraintsGetMaxVideoSendBitrate(&copy), 1000000u);
    EXPECT_EQ(ZelResourceManagerConstraintsGetMaxVideoReceiveBitrate(&copy), 90000000u);
    EXPECT_EQ(ZelResourceManagerConstraintsGetCpuDistribution(&copy), 100.0f);
    ZelResourceManagerConstraintsDestruct(&copy);
}

TEST(ResourceManagerConstraintsConstruction, AnAllocationThatFailsAnywhereGivesNullAndKeepsNothing)
{
    ZelResourceManagerConfig config;
    ZelResourceManagerConfigConstructDefault(&config);
    // The two empty source lists use the default allocator, so they do not appear in the live
    // count of the test allocator.
    ZelVector<ZelVideoSourceConstraints> video;
    ZelVector<ZelAudioSourceConstraints> audio;
    ZelVectorConstructDefault(&video, ZelAllocatorGetDefault());
    ZelVectorConstructDefault(&audio, ZelAllocatorGetDefault());
    ZelTestAllocator allocator;
    bool built = false;
    // The allowance grows by one per round, so successive rounds fail at a later allocation, until
    // a construction succeeds. The limit of 400 ends the loop if that never happens, and the check
    // on `built` then reports it.
    for (int n = 0; !built && n < 400; ++n)
    {
        for (int constructFrom = 0; constructFrom < 2; ++constructFrom)
        {
            // Set again for each constructor, as the one before has used up part of the allowance.
            allocator.FailAfter(n);
            ZelResourceManagerConstraints store;
            ZelResourceManagerConstraints* result =
                constructFrom ? ZelResourceManagerConstraintsConstructFrom(&store, &video, &audio, 1, NULL,
                                                                           &config, &allocator.base)
                              : ZelResourceManagerConstraintsConstruct(&store, &config, &allocator.base);
            // Failures are switched off before the result is examined and destructed, so only the
            // construction itself runs under them.
            allocator.Heal();
            if (result != NULL)
            {
                /* Built only when nothing failed: every default list whole, as a list short of a
                   format would solve a source to another one. */
                EXPECT_EQ(ZelVectorSize(&store.defaultCapabilities16x9), 48u) << n;
                EXPECT_EQ(ZelVectorSize(&store.defaultCapabilities4x3), 92u) << n;
                EXPECT_EQ(ZelVectorSize(&store.defaultCapabilities1x1), 92u) << n;
                ZelResourceManagerConstraintsDestruct(&store);
                built = true;
            }
            // After a failure the test calls no destructor, so the constructor itself must have
            // given back whatever it had allocated. After a success the destructor above has to
            // have done so.
            EXPECT_EQ(allocator.LiveCount(), 0u) << "allocation " << n << (constructFrom ? " (from)" : "");
        }
    }
    EXPECT_TRUE(built);
    ZelVectorDestruct(&video);
    ZelVectorDestruct(&audio);
}

} // namespace QUILO_UNITY_ID
} // namespace
