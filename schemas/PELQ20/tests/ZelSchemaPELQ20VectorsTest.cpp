#include "schemas/PELQ20/ZelSchemaPELQ20.h"

#include "tests/support/SchemaTestSupport.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

/* A vector of media channel handles and one channel (Video from Remote) to fill it with. */
struct Channels_
{
    ZelSharedPtr value = {};
    ZelVector<ZelSharedPtr> v;
    explicit Channels_(ZelAllocator* allocator = Default_())
    {
        EXPECT_NE(nullptr, PELQ20MediaChannelTypeConstructWithValues(&value, 2, 2, Default_()));
        ZelVectorConstructDefault(&v, allocator);
    }
    ~Channels_()
    {
        ZelVectorDestruct(&v);
        ZelSharedPtrDestruct(&value);
    }
    void Fill(size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            ASSERT_NE(nullptr, ZelVectorInsert(&v, v.end, &value));
    }
};

TEST(ZelSchemaPELQ20Vectors, HandleVectorsGrowEraseAndSwapAsTheirRulesSay)
{
    {
        Channels_ h;
        std::vector<size_t> capacities;
        for (int i = 0; i < 5; ++i)
        {
            ASSERT_NE(nullptr, ZelVectorInsert(&h.v, h.v.end, &h.value));
            capacities.push_back(ZelVectorCapacity(&h.v));
        }
        EXPECT_EQ((std::vector<size_t>{2, 2, 4, 4, 8}), capacities);
        EXPECT_EQ(6, SchemaTestUseCount(&h.value));
        /* Erasing the last element answers the new end; an empty range changes nothing. */
        /* Taken first: the two operands of one comparison are evaluated in no fixed order. */
        const auto last = h.v.end - 1;
        EXPECT_EQ(last, ZelVectorErase(&h.v, last));
        EXPECT_EQ(h.v.begin + 1, ZelVectorEraseRange(&h.v, h.v.begin + 1, h.v.begin + 1));
        EXPECT_EQ(4u, ZelVectorSize(&h.v));
        EXPECT_EQ(5, SchemaTestUseCount(&h.value));
    }
    const struct
    {
        size_t before; /* elements of a full vector */
        size_t n;
        size_t capacity;
    } inserts[] = {{0, 5, 10}, {4, 1, 8}, {2, 3, 5}};
    for (const auto& c : inserts)
    {
        SCOPED_TRACE(c.before * 100 + c.n);
        Channels_ h;
        if (c.before != 0)
        {
            ASSERT_TRUE(ZelVectorReserve(&h.v, c.before));
            h.Fill(c.before);
        }
        ASSERT_TRUE(ZelVectorInsertN(&h.v, h.v.begin, c.n, &h.value));
        EXPECT_EQ(c.capacity, ZelVectorCapacity(&h.v));
        EXPECT_EQ(c.before + c.n, ZelVectorSize(&h.v));
    }
    {
        /* Resize reserves the count plus n, not n. */
        Channels_ h;
        ASSERT_TRUE(ZelVectorReserve(&h.v, 4));
        h.Fill(3);
        ASSERT_TRUE(ZelVectorResize(&h.v, 5, &h.value));
        EXPECT_EQ(8u, ZelVectorCapacity(&h.v));
    }
    ZelTestAllocator one, two;
    {
        Channels_ a(one.get()), b(two.get());
        ASSERT_TRUE(ZelVectorSwap(&a.v, &b.v));
        EXPECT_EQ(one.get(), a.v.allocator);
        EXPECT_EQ(two.get(), b.v.allocator);
        EXPECT_EQ(nullptr, a.v.begin);
        EXPECT_EQ(nullptr, b.v.begin);
        EXPECT_EQ(0u, one.LiveCount() + two.LiveCount());
    }
}

/* Three channels deep-copied: new bodies down to the content, one use each, and a change through
   the copy needs no second copy and leaves the source alone. */
TEST(ZelSchemaPELQ20Vectors, DeepCopyOfHandlesSharesNoBody)
{
    Channels_ h;
    ZelSharedPtr other = {};
    ASSERT_NE(nullptr, PELQ20MediaChannelTypeConstructWithValues(&other, 4, 1, Default_()));
    h.Fill(2);
    ASSERT_NE(nullptr, ZelVectorInsert(&h.v, h.v.end, &other));
    ZelVector<ZelSharedPtr> copy;
    ASSERT_EQ(&copy, ZelVector_PELQ20MediaChannelTypeConstructDeepCopy(&copy, &h.v));
    ASSERT_EQ(3u, ZelVectorSize(&copy));
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(1, SchemaTestUseCount(&copy.begin[i]));
        EXPECT_NE(h.v.begin[i].object, copy.begin[i].object);
        const ZelSharedPtr* content = PELQ20MediaChannelTypeGetContent(&copy.begin[i]);
        EXPECT_EQ(1, SchemaTestUseCount(content));
        EXPECT_NE(PELQ20MediaChannelTypeGetContent(&h.v.begin[i])->object, content->object);
        EXPECT_EQ(*PELQ20MediaChannelTypeGetMediaType(&h.v.begin[i]),
                  *PELQ20MediaChannelTypeGetMediaType(&copy.begin[i]));
    }
    void* body = copy.begin[2].object;
    const void* content = PELQ20MediaChannelTypeGetContent(&copy.begin[2])->object;
    ASSERT_NE(nullptr, PELQ20MediaChannelTypeSetMediaType(&copy.begin[2], 1));
    EXPECT_EQ(body, copy.begin[2].object);
    EXPECT_EQ(content, PELQ20MediaChannelTypeGetContent(&copy.begin[2])->object);
    EXPECT_EQ(4u, *PELQ20MediaChannelTypeGetMediaType(&other));
    ZelVectorDestruct(&copy);
    ZelSharedPtrDestruct(&other);
}

/* Children declare the namespace only where the parent is outside it; foreign elements go out byte
   for byte as stored. */
TEST(ZelSchemaPELQ20Vectors, SerializersDeclareTheNamespaceOnlyOutsideItAndKeepForeignBytes)
{
    Channels_ h;
    ZelVector<ZelString> any;
    ZelVectorConstructDefault(&any, Default_());
    ZelString raw;
    const char* foreign = "<x:k xmlns:x=\"urn:k\">a&amp;b</x:k>";
    ASSERT_NE(nullptr, ZelStringConstructCStrLen(&raw, foreign, (uint32_t)strlen(foreign), Default_()));
    ASSERT_NE(nullptr, ZelVectorInsert(&any, any.end, &raw));
    ASSERT_NE(nullptr, PELQ20MediaChannelTypeSetAny(&h.value, &any));
    ZelStringDestruct(&raw);
    ZelVectorDestruct(&any);
    h.Fill(2);

    ZelVector<ZelSharedPtr> contents;
    ZelVectorConstructDefault(&contents, Default_());
    ASSERT_NE(nullptr, ZelVectorInsert(&contents, contents.end, PELQ20MediaChannelTypeGetContent(&h.value)));
    const std::string children = "<MediaType>Video</MediaType><MediaSource>Remote</MediaSource>";
    const std::string declared = "<MediaType xmlns=\"" PELQ20_NS "\">Video</MediaType>"
                                 "<MediaSource xmlns=\"" PELQ20_NS "\">Remote</MediaSource>";
    const struct
    {
        const char* inScope;
        std::string written;
    } cases[] = {
        {PELQ20_NS, children + foreign}, {"urn:other", declared + foreign}, {"", declared + foreign}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.inScope);
        EXPECT_EQ(c.written, TestWritten(
                                 [&](ZelString* out)
                                 {
                                     return ZelVector_PELQ20MediaChannelTypeContentSerialize(
                                         &contents, "ignored", "p", "", c.inScope, 0, out);
                                 }));
    }
    EXPECT_EQ("<MediaChannel>" + children + foreign + "</MediaChannel><MediaChannel>" + children + foreign +
                  "</MediaChannel>",
              TestWritten(
                  [&](ZelString* out) {
                      return ZelVector_PELQ20MediaChannelTypeSerialize(&h.v, "MediaChannel", "", "",
                                                                       PELQ20_NS, 0, out);
                  }));
    ZelVectorDestruct(&contents);
}

} // namespace QUILO_UNITY_ID
} // namespace
