#include "Zel/Client/ZelVideoDecodeConstraints.h"
#include "Zel/Client/tests/ZelResourceManagerFixture.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

struct Change
{
    uint32_t kind;
    const void* element;
};

TEST(VideoDecodeConstraints, ReportsEveryChangeWithItsElement)
{
    ZelSharedPtr handle;
    ASSERT_NE(ZelVideoDecodeConstraintsCreate(&handle, ZelAllocatorGetDefault()), nullptr);
    std::vector<Change> changes;
    ZelVideoDecodeConstraintsSetCallback(
        &handle,
        [](const ZelSharedPtr*, uint32_t kind, const void* element, void* context) {
            static_cast<std::vector<Change>*>(context)->push_back({kind, element});
        },
        &changes);
    TestSink a("a"), b("b");
    ASSERT_TRUE(ZelVideoDecodeConstraintsAppendSink(&handle, &a.sink));
    ASSERT_TRUE(ZelVideoDecodeConstraintsAppendSink(&handle, &b.sink));
    ZelVideoDecodeConstraints* record = static_cast<ZelVideoDecodeConstraints*>(handle.object);

    // The sink of b's owner is replaced by a record naming "c".
    TestSink c("c");
    c.sink.owner = b.sink.owner;
    ASSERT_TRUE(ZelVideoDecodeConstraintsUpdateSink(&handle, &c.sink));
    EXPECT_STREQ(ZelStringCStr(&record->sinks.begin[1].name), "c");
    int stranger = 0;
    TestSink d("d");
    d.sink.owner = &stranger;
    EXPECT_FALSE(ZelVideoDecodeConstraintsUpdateSink(&handle, &d.sink));
    EXPECT_FALSE(ZelVideoDecodeConstraintsRemoveSink(&handle, &stranger));
    ASSERT_TRUE(ZelVideoDecodeConstraintsRemoveSink(&handle, a.sink.owner));
    ASSERT_EQ(ZelVectorSize(&record->sinks), 1u);

    ASSERT_TRUE(ZelVideoDecodeConstraintsAppendConstraint(&handle, a.list.begin));
    EXPECT_FALSE(ZelVideoDecodeConstraintsRemoveConstraint(&handle, a.list.begin + 1));
    ASSERT_TRUE(ZelVideoDecodeConstraintsRemoveConstraint(&handle, a.list.begin));
    EXPECT_EQ(ZelVectorSize(&record->globalConstraints), 0u);

    std::vector<uint32_t> kinds;
    for (const Change& change : changes)
        kinds.push_back(change.kind);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{ZEL_DECODECONSTRAINTS_SinkAppended, ZEL_DECODECONSTRAINTS_SinkAppended,
                                            ZEL_DECODECONSTRAINTS_SinkUpdated, ZEL_DECODECONSTRAINTS_SinkRemoved,
                                            ZEL_DECODECONSTRAINTS_ConstraintAppended,
                                            ZEL_DECODECONSTRAINTS_ConstraintRemoved}));

    // The record hands out handles of its own; it lives until the last one goes.
    ZelSharedPtr second;
    ASSERT_NE(ZelVideoDecodeConstraintsGetHandle(record, &second), nullptr);
    ZelSharedPtrDestruct(&handle);
    EXPECT_EQ(ZelVectorSize(&static_cast<ZelVideoDecodeConstraints*>(second.object)->sinks), 1u);
    ZelSharedPtrDestruct(&second);
}

TEST(VideoSinkConfigurationList, CreatesEmptyOrFromACopyAndAssigns)
{
    ZelSharedPtr empty, copy;
    ASSERT_NE(ZelVideoSinkConfigurationListCreate(&empty, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelVector<ZelVideoSinkConfiguration> configurations;
    ZelVectorConstructDefault(&configurations, ZelAllocatorGetDefault());
    ZelVideoSinkConfiguration one = {};
    ZelStringConstructCStr(&one.sinkId, "one", ZelAllocatorGetDefault());
    ZelSharedPtrConstructDefault(&one.context);
    ZelVectorPushBack(&configurations, &one);
    ASSERT_NE(ZelVideoSinkConfigurationListCreate(&copy, &configurations, ZelAllocatorGetDefault()), nullptr);
    auto list = [](const ZelSharedPtr& h) { return &static_cast<ZelVideoSinkConfigurationList*>(h.object)->configurations; };
    EXPECT_EQ(ZelVectorSize(list(empty)), 0u);
    ASSERT_EQ(ZelVectorSize(list(copy)), 1u);
    EXPECT_STREQ(ZelStringCStr(&list(copy)->begin[0].sinkId), "one");
    ASSERT_TRUE(ZelVideoSinkConfigurationListAssign(&empty, &configurations));
    EXPECT_EQ(ZelVectorSize(list(empty)), 1u);
    ZelVideoSinkConfigurationDestruct(&one);
    ZelVectorDestruct(&configurations);
    ZelSharedPtrDestruct(&copy);
    ZelSharedPtrDestruct(&empty);
}

} // namespace QUILO_UNITY_ID
} // namespace
