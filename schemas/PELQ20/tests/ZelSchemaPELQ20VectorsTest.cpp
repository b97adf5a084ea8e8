/*
 * Checks the PELQ20 vectors of shared handles: growth, erasing, swapping, deep copying, writing
 * and the position EraseRange answers. Sharing is judged in two ways, by comparing the object
 * pointers behind handles and by SchemaTestUseCount. The small accessors at the top go from a
 * handle to its record and on to the content or attribute record nested in it. Channels_ supplies
 * a ready value and a vector to the media channel tests, while the other tests build and destruct
 * their handles themselves.
 */
#include "schemas/PELQ20/ZelSchemaPELQ20.h"
#include "schemas/PELQ20/tests/PELQ20TestRecords.h"

#include "tests/support/SchemaTestSupport.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

/* Chosen only where the binding declares no writer of that name: the attribute record is written
   inside its element's start tag alone, so its vector has none. */
struct PELQ20NoAttributesVectorWriter_
{
};
// A fallback that takes any arguments. When an ordinary function matches a call equally well, C++
// prefers it to a template, so this one is chosen just where no such writer exists. It needs no
// body because it is named only inside decltype.
template <typename... A>
PELQ20NoAttributesVectorWriter_ ZelVector_PELQ20LectureStatusUpdateTypeAttributesSerialize(A&&...);

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

/* The members these tests read, through the records. */
const ZelSharedPtr* ChannelContent_(const ZelSharedPtr* channel)
{
    return &PELQ20Record<PELQ20MediaChannelTypeBody>(channel)->content;
}

// Two steps are needed, because the channel record holds a handle to its content and the content
// record holds the media type.
uint32_t MediaType_(const ZelSharedPtr* channel)
{
    return PELQ20Record<PELQ20MediaChannelTypeContentBody>(ChannelContent_(channel))->MediaType;
}

const ZelSharedPtr* LectureAttributes_(const ZelSharedPtr* status)
{
    return &PELQ20Record<PELQ20LectureStatusUpdateTypeBody>(status)->attributes;
}

const ZelSharedPtr* LectureContent_(const ZelSharedPtr* status)
{
    return &PELQ20Record<PELQ20LectureStatusUpdateTypeBody>(status)->content;
}

uint32_t AttributesPresence_(const ZelSharedPtr* attributes)
{
    return PELQ20Record<PELQ20LectureStatusUpdateTypeAttributesBody>(attributes)->presence;
}

/* A vector of media channel handles and one channel (Video from Remote) to fill it with. */
struct Channels_
{
    ZelSharedPtr value = {};
    ZelVector<ZelSharedPtr> v;
    explicit Channels_(ZelAllocator* allocator = Default_())
    {
        // The value comes from the default allocator whatever the vector uses, so a test allocator
        // passed in counts the vector's storage alone. EXPECT is used because a fatal gtest
        // assertion cannot be used in a constructor.
        EXPECT_NE(nullptr, PELQ20MediaChannelTypeConstructWithValues(&value, 2, 2, Default_()));
        ZelVectorConstructDefault(&v, allocator);
    }
    // The destructor also runs when a fatal assertion leaves the test early, so the vector and
    // value are still given back.
    ~Channels_()
    {
        ZelVectorDestruct(&v);
        ZelSharedPtrDestruct(&value);
    }
    // Appends n handles to the one value, so its use count rises by n and no new record is made. A
    // fatal failure here returns from Fill, not from the test that called it.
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
        // The first insertion into an empty vector makes room for two, and each later growth
        // doubles: the third insertion goes from 2 to 4, the fifth from 4 to 8.
        EXPECT_EQ((std::vector<size_t>{2, 2, 4, 4, 8}), capacities);
        // Five uses are held by the vector and one by h.value itself. After the erase below four
        // elements remain, hence 5.
        EXPECT_EQ(6, SchemaTestUseCount(&h.value));
        /* Erasing the last element answers the new end; an empty range changes nothing. */
        /* Taken first: the two operands of one comparison are evaluated in no fixed order. */
        const auto last = h.v.end - 1;
        // Erasing the last element moves nothing, so the address it had is now the end of the
        // vector.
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
        // Puts both row values in one number for the failure message: 4 elements and 1 inserted
        // show as 401.
        SCOPED_TRACE(c.before * 100 + c.n);
        Channels_ h;
        if (c.before != 0)
        {
            // Reserving exactly the starting count and then filling it leaves no spare slot, so
            // the insertion under test has to grow the storage.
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
        // Three elements are held and five are asked for, so the room reserved is 3 + 5 = 8, past
        // the 4 reserved before.
        ASSERT_TRUE(ZelVectorResize(&h.v, 5, &h.value));
        EXPECT_EQ(8u, ZelVectorCapacity(&h.v));
    }
    // Declared outside the block so that both allocators outlive the vectors that point to them.
    ZelTestAllocator one, two;
    {
        Channels_ a(one.get()), b(two.get());
        ASSERT_TRUE(ZelVectorSwap(&a.v, &b.v));
        // Each vector keeps its own allocator across the swap. Both are empty, so the pointers
        // stay null and the live counts show that the swap allocated nothing.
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
    // Its media type, 4, differs from the 2 of the shared value, so the third element can be told
    // from the first two.
    ASSERT_NE(nullptr, PELQ20MediaChannelTypeConstructWithValues(&other, 4, 1, Default_()));
    h.Fill(2);
    ASSERT_NE(nullptr, ZelVectorInsert(&h.v, h.v.end, &other));
    ZelVector<ZelSharedPtr> copy;
    // The copy is built into raw storage and must not be constructed first.
    ASSERT_EQ(&copy, ZelVector_PELQ20MediaChannelTypeConstructDeepCopy(&copy, &h.v));
    ASSERT_EQ(3u, ZelVectorSize(&copy));
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        // The first two source elements share one record, yet each copied element must have a use
        // count of one. A repeated handle is thus copied into separate records, not into one new
        // record shared twice.
        EXPECT_EQ(1, SchemaTestUseCount(&copy.begin[i]));
        EXPECT_NE(h.v.begin[i].object, copy.begin[i].object);
        const ZelSharedPtr* content = ChannelContent_(&copy.begin[i]);
        EXPECT_EQ(1, SchemaTestUseCount(content));
        EXPECT_NE(ChannelContent_(&h.v.begin[i])->object, content->object);
        EXPECT_EQ(MediaType_(&h.v.begin[i]), MediaType_(&copy.begin[i]));
    }
    // Both addresses are taken before the setter runs. With a single use at each level the setter
    // can write in place, so the addresses must not change.
    void* body = copy.begin[2].object;
    const void* content = ChannelContent_(&copy.begin[2])->object;
    ASSERT_NE(nullptr, PELQ20MediaChannelTypeSetMediaType(&copy.begin[2], 1));
    EXPECT_EQ(body, copy.begin[2].object);
    EXPECT_EQ(content, ChannelContent_(&copy.begin[2])->object);
    // The copy now holds 1, and the source record still reads 4.
    EXPECT_EQ(4u, MediaType_(&other));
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
    // The foreign element is set before Fill, so the handles put into the vector lead to a record
    // that already has it.
    ASSERT_NE(nullptr, PELQ20MediaChannelTypeSetAny(&h.value, &any));
    // The local string and list are gone before anything is written, so the record must keep the
    // foreign text by itself.
    ZelStringDestruct(&raw);
    ZelVectorDestruct(&any);
    h.Fill(2);

    ZelVector<ZelSharedPtr> contents;
    ZelVectorConstructDefault(&contents, Default_());
    ASSERT_NE(nullptr, ZelVectorInsert(&contents, contents.end, ChannelContent_(&h.value)));
    // The channel was built with 2 and 2, which are written as Video and Remote.
    const std::string children = "<MediaType>Video</MediaType><MediaSource>Remote</MediaSource>";
    const std::string declared = "<MediaType xmlns=\"" PELQ20_NS "\">Video</MediaType>"
                                 "<MediaSource xmlns=\"" PELQ20_NS "\">Remote</MediaSource>";
    const struct
    {
        // The namespace the parent is already in. An exact match leaves the declarations out;
        // another namespace and an empty one both put one on each child. The foreign element reads
        // the same in all three rows.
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
                                     // A content record has no tag of its own, so neither the
                                     // element name nor the prefix passed here reaches the text.
                                     return ZelVector_PELQ20MediaChannelTypeContentSerialize(
                                         &contents, "ignored", "p", "", c.inScope, 0, out);
                                 }));
    }
    // The writer for the whole type wraps each element in its own tag, so two elements give two
    // MediaChannel elements side by side with nothing around them.
    EXPECT_EQ("<MediaChannel>" + children + foreign + "</MediaChannel><MediaChannel>" + children + foreign +
                  "</MediaChannel>",
              TestWritten(
                  [&](ZelString* out) {
                      return ZelVector_PELQ20MediaChannelTypeSerialize(&h.v, "MediaChannel", "", "",
                                                                       PELQ20_NS, 0, out);
                  }));
    ZelVectorDestruct(&contents);
}

/* Lecture status updates, muteAudio set on the second: a deep copy gives each element attribute
   and content records of its own with the same presence and value, at both levels of the vector. */
TEST(ZelSchemaPELQ20Vectors, LectureStatusDeepCopiesGiveEveryElementItsOwnAttributeRecord)
{
    // The arguments have the exact types a vector writer would take, so a declared one would win
    // over the fallback, change the return type and stop the build here. Nothing is called,
    // because decltype does not evaluate its operand.
    static_assert(std::is_same_v<decltype(ZelVector_PELQ20LectureStatusUpdateTypeAttributesSerialize(
                                     std::declval<const ZelVector<ZelSharedPtr>*>(), "", "", "", "", 0u,
                                     std::declval<ZelString*>())),
                                 PELQ20NoAttributesVectorWriter_>);
    ZelSharedPtr plain = {}, muted = {};
    ASSERT_NE(nullptr, PELQ20LectureStatusUpdateTypeConstruct(&plain, Default_()));
    ASSERT_NE(nullptr, PELQ20LectureStatusUpdateTypeConstruct(&muted, Default_()));
    // 7 rather than 1, so that the comparison below shows the stored number is copied unchanged.
    // The writer still puts it out as true.
    ASSERT_NE(nullptr, PELQ20LectureStatusUpdateTypeSetMuteAudio(&muted, 7));
    ZelVector<ZelSharedPtr> updates, attributes;
    ZelVectorConstructDefault(&updates, Default_());
    ZelVectorConstructDefault(&attributes, Default_());
    for (ZelSharedPtr* u : {&plain, &muted})
    {
        ASSERT_NE(nullptr, ZelVectorInsert(&updates, updates.end, u));
        // The second vector holds further handles to the same attribute records, so the source
        // records are shared while their copies must not be.
        ASSERT_NE(nullptr, ZelVectorInsert(&attributes, attributes.end, LectureAttributes_(u)));
    }
    ZelVector<ZelSharedPtr> copy, attributesCopy;
    ASSERT_EQ(&copy, ZelVector_PELQ20LectureStatusUpdateTypeConstructDeepCopy(&copy, &updates));
    ASSERT_EQ(&attributesCopy,
              ZelVector_PELQ20LectureStatusUpdateTypeAttributesConstructDeepCopy(&attributesCopy, &attributes));
    ASSERT_EQ(2u, ZelVectorSize(&copy));
    ASSERT_EQ(2u, ZelVectorSize(&attributesCopy));
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        const ZelSharedPtr* from = LectureAttributes_(&updates.begin[i]);
        // Two copies are checked against one source: the attributes reached through the copied
        // update, and the attributes copied as a vector of their own.
        const ZelSharedPtr* to[] = {LectureAttributes_(&copy.begin[i]), &attributesCopy.begin[i]};
        EXPECT_NE(updates.begin[i].object, copy.begin[i].object);
        EXPECT_NE(LectureContent_(&updates.begin[i])->object, LectureContent_(&copy.begin[i])->object);
        for (const ZelSharedPtr* a : to)
        {
            EXPECT_NE(from->object, a->object);
            EXPECT_EQ(1, SchemaTestUseCount(a));
            EXPECT_EQ(AttributesPresence_(from), AttributesPresence_(a));
        }
    }
    // Presence is asserted first, because the value of an optional attribute counts only while its
    // bit is set.
    ASSERT_EQ(1u, AttributesPresence_(LectureAttributes_(&copy.begin[1])));
    EXPECT_EQ(7, PELQ20Record<PELQ20LectureStatusUpdateTypeAttributesBody>(LectureAttributes_(&copy.begin[1]))
                     ->muteAudio);
    EXPECT_EQ(0u, AttributesPresence_(LectureAttributes_(&copy.begin[0])));
    EXPECT_EQ(" muteAudio=\"true\"", TestWritten([&](ZelString* out)
                                                  { return PELQ20LectureStatusUpdateTypeAttributesSerialize(
                                                        &attributesCopy.begin[1], out); }));
    for (ZelVector<ZelSharedPtr>* v : {&updates, &attributes, &copy, &attributesCopy})
        ZelVectorDestruct(v);
    ZelSharedPtrDestruct(&plain);
    ZelSharedPtrDestruct(&muted);
}

/* The first half of the vocabulary answers EraseRange with the position it was given as last, the
   second half with first; a type of the second half whose content record is kept with the first
   answers last for its content vector only. */
TEST(ZelSchemaPELQ20Vectors, EraseRangeAnswersLastInTheFirstHalfAndFirstInTheSecond)
{
    // One row per vector type: how to make an element, the EraseRange under test, and which of its
    // two arguments it must answer.
    struct Unit
    {
        const char* name;
        ZelSharedPtr* (*constructDefault)(ZelSharedPtr*, ZelAllocator*);
        ZelSharedPtr* (*eraseRange)(ZelVector<ZelSharedPtr>*, ZelSharedPtr*, ZelSharedPtr*);
        bool answersLast;
    };
#define ERASE_UNIT_(U, last)                                                                                 \
    Unit                                                                                                     \
    {                                                                                                        \
#U, ZelSharedPtr_PELQ20##U##ConstructDefault, ZelVector_PELQ20##U##EraseRange, last                  \
    }
/* A choice has no default construction of its own: its construct makes kind 0. */
#define ERASE_CHOICE_(U, last)                                                                               \
    Unit                                                                                                     \
    {                                                                                                        \
#U, PELQ20##U##Construct, ZelVector_PELQ20##U##EraseRange, last                                      \
    }
// Gives two rows, the type and its content record, both answering last. UserStatusUpdateType is
// listed by hand because its two rows differ.
#define ERASE_TYPE_(T) ERASE_UNIT_(T, true), ERASE_UNIT_(T##Content, true)
    const Unit units[] = {
        ERASE_TYPE_(MediaChannelType),
        ERASE_TYPE_(BitrateLimitType),
        ERASE_TYPE_(BirrateLimitSet),
        ERASE_TYPE_(DSCPValueSet),
        ERASE_TYPE_(UserProfileType),
        ERASE_TYPE_(BindUserRequest),
        ERASE_TYPE_(UnbindUserRequest),
        ERASE_TYPE_(MediaControlRequest),
        ERASE_TYPE_(KeypressRequest),
        ERASE_TYPE_(FeccEndpointListType),
        ERASE_TYPE_(ConferenceInfoUpdateType),
        ERASE_TYPE_(EventNotifyRequest),
        ERASE_TYPE_(EventSubscribeRequest),
        ERASE_TYPE_(ControllableCameraType),
        ERASE_TYPE_(ControllableCameraCapabilityType),
        ERASE_TYPE_(PublishRequest),
        ERASE_TYPE_(ServerConferenceInfoUpdateType),
        ERASE_TYPE_(ServerEventNotifyRequest),
        ERASE_TYPE_(LectureStatusUpdateType),
        ERASE_TYPE_(HandDismissedNotification),
        ERASE_CHOICE_(EventNotifyRequestContentChoice, true),
        ERASE_CHOICE_(PublishRequestContentChoice, true),
        ERASE_UNIT_(LectureStatusUpdateTypeAttributes, true),
        ERASE_UNIT_(UserStatusUpdateTypeContent, true),
        ERASE_UNIT_(UserStatusUpdateType, false),
        ERASE_UNIT_(RequestMessage, false),
        ERASE_UNIT_(RequestMessageContent, false),
        ERASE_CHOICE_(LectureModeRequestChoice, false),
        ERASE_CHOICE_(RequestMessageChoice, false),
        ERASE_CHOICE_(ResponseMessageChoice, false),
        ERASE_CHOICE_(IndicationMessageChoice, false),
    };
#undef ERASE_TYPE_
#undef ERASE_UNIT_
#undef ERASE_CHOICE_
    for (const Unit& u : units)
    {
        SCOPED_TRACE(u.name);
        ZelSharedPtr values[4] = {};
        ZelVector<ZelSharedPtr> v;
        ZelVectorConstructDefault(&v, Default_());
        // Four separate records are made rather than one repeated, so that the checks below can
        // tell which of them are left.
        for (ZelSharedPtr& value : values)
        {
            ASSERT_NE(nullptr, u.constructDefault(&value, Default_()));
            ASSERT_NE(nullptr, ZelVectorInsert(&v, v.end, &value));
        }
        // The positions are taken after the last insertion, since growing moves the storage and
        // would leave earlier pointers stale. The range covers elements 1 and 2.
        ZelSharedPtr* const first = v.begin + 1;
        ZelSharedPtr* const last = v.begin + 3;
        // Two elements remain, so the new end is begin + 2. An answer of first, begin + 1, is
        // where the old element 3 now stands, while last is still begin + 3, the position passed
        // in.
        EXPECT_EQ(u.answersLast ? last : first, u.eraseRange(&v, first, last));
        ASSERT_EQ(2u, ZelVectorSize(&v));
        EXPECT_EQ(values[0].object, v.begin[0].object);
        EXPECT_EQ(values[3].object, v.begin[1].object);
        // The erased element is back to the use held by values. The one moved down has two, so the
        // move neither dropped a use nor added one.
        EXPECT_EQ(1, SchemaTestUseCount(&values[1]));
        EXPECT_EQ(2, SchemaTestUseCount(&values[3]));
        ZelVectorDestruct(&v);
        for (ZelSharedPtr& value : values)
            ZelSharedPtrDestruct(&value);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
