/*
 * Checks the typed vector for plain values, for records that must be copied one by one and for
 * kinds whose bytes can simply be moved. The record types report copies, assignments and
 * destructions to the global gTestRecord, which can also make a copy or an assignment fail after a
 * set number of successes; ZelTestAllocator does the same for memory. Tests usually fill a vector,
 * reset or arm these, run one operation, and then compare contents, capacity and counters. As the
 * counters are shared, the order of filling, arming and checking matters.
 */
#include "Zel/Os/ZelVector.h"

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Chosen over the template below for ZelVector<int>, whose elements are the values themselves;
// records keep theirs behind a pointer.
std::vector<int> Values(const ZelVector<int>* v)
{
    return std::vector<int>(v->begin, v->end);
}

template <typename R>
std::vector<int> Values(const ZelVector<R>* v)
{
    std::vector<int> out;
    for (const R* p = v->begin; p != v->end; ++p)
        out.push_back(*p->value);
    return out;
}

/* A record vector holding 0..n-1 with exactly the given capacity. */
template <typename R>
void FillRecords(ZelVector<R>* v, int n, size_t capacity)
{
    ASSERT_TRUE(ZelVectorReserve(v, capacity));
    for (int i = 0; i < n; ++i)
    {
        // The record points at a variable that ends with this pass of the loop, so the vector's
        // copy must own a value of its own for Values() to read later.
        int storage = i;
        R r{&storage};
        ASSERT_TRUE(ZelVectorPushBack(v, &r));
    }
    // Confirms that the pushes stayed within the reserved room. Many tests depend on the vector
    // being exactly full or having a known surplus.
    ASSERT_EQ(ZelVectorCapacity(v), capacity);
}

class ZelVectorTest : public ::testing::Test
{
protected:
    // gTestRecord outlives a single test, so counts or an armed failure from an earlier one would
    // otherwise leak in.
    void SetUp() override { TestRecordReset(); }
    ZelTestAllocator alloc;
};

TEST_F(ZelVectorTest, EmptyConstructionsHaveNoStorage)
{
    int value = 7;
    ZelVector<int> a, b, c, d;
    // A count of 0 and an empty range must still report success by returning the vector, although
    // nothing is allocated.
    ASSERT_EQ(ZelVectorConstructN(&a, 0, &value, alloc.get()), &a);
    ASSERT_EQ(ZelVectorConstructRange(&b, &value, &value, alloc.get()), &b);
    ZelVectorConstructDefault(&d, alloc.get());
    ASSERT_EQ(ZelVectorConstructCopy(&c, &d), &c);
    for (ZelVector<int>* v : {&a, &b, &c, &d})
    {
        EXPECT_EQ(v->begin, nullptr);
        EXPECT_EQ(v->end, nullptr);
        EXPECT_EQ(v->capacityEnd, nullptr);
        ZelVectorDestruct(v);
    }
    EXPECT_EQ(alloc.allocations, 0);
}

/* Each row: a starting vector (size, capacity), one growing operation, the capacity after. */
TEST_F(ZelVectorTest, GrowthRules)
{
    // A single insert or push takes 2 for an empty vector and otherwise doubles. A bulk insert
    // takes the larger of the doubled capacity and the needed size: 2 held and 5 new need 7, more
    // than twice 2, while 3 and 2 need 5 and get twice 4. Into an empty vector it reserves twice
    // the new count, 3 giving 6.
    enum Op { PushBack, Insert, InsertN, InsertRange, Resize, Reserve };
    struct Case
    {
        const char* name;
        int size;
        size_t capacity;
        Op op;
        size_t count;
        size_t expectedCapacity;
    } cases[] = {
        {"first push reserves 2", 0, 0, PushBack, 1, 2},
        {"third push doubles to 4", 2, 2, PushBack, 1, 4},
        {"fifth push doubles to 8", 4, 4, PushBack, 1, 8},
        {"insert into full 3 doubles the size", 3, 3, Insert, 1, 6},
        {"insert into empty takes 2", 0, 0, Insert, 1, 2},
        {"bulk insert raised to the needed size", 2, 2, InsertN, 5, 7},
        {"bulk insert doubles the capacity", 3, 4, InsertN, 2, 8},
        {"bulk insert of 1 into empty", 0, 0, InsertN, 1, 2},
        {"range of 3 into empty", 0, 0, InsertRange, 3, 6},
        {"bulk insert that fits keeps the capacity", 1, 4, InsertRange, 3, 4},
        {"resize reserves n plus the size", 5, 5, Resize, 8, 13},
        {"resize reserves n plus the size even when n fits", 2, 5, Resize, 5, 7},
        {"reserve is exact", 2, 2, Reserve, 9, 9},
        {"reserve below the capacity changes nothing", 3, 8, Reserve, 4, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelVector<int> v;
        ZelVectorConstructDefault(&v, alloc.get());
        // Exact, so the capacity starts as the row says. A reserve of 0 on an empty vector must
        // succeed too.
        ASSERT_TRUE(ZelVectorReserve(&v, c.capacity));
        std::vector<int> expected;
        for (int i = 0; i < c.size; ++i)
        {
            // These pushes fit the reserved room and leave the starting capacity alone.
            ASSERT_TRUE(ZelVectorPushBack(&v, &i));
            expected.push_back(i);
        }
        int value = 100;
        // Holds the same value throughout, so the inserted range can be compared like a repeated
        // value.
        std::vector<int> range(c.count, value);
        switch (c.op)
        {
        case PushBack:
            EXPECT_TRUE(ZelVectorPushBack(&v, &value));
            expected.push_back(value);
            break;
        case Insert:
            // The returned pointer must lie in the storage after the insert, since growing may
            // have replaced the block that v.begin referred to.
            EXPECT_EQ(*ZelVectorInsert(&v, v.begin, &value), value);
            expected.insert(expected.begin(), value);
            break;
        case InsertN:
            EXPECT_TRUE(ZelVectorInsertN(&v, v.begin, c.count, &value));
            expected.insert(expected.begin(), c.count, value);
            break;
        case InsertRange:
            EXPECT_TRUE(ZelVectorInsertRange(&v, v.end, range.data(), range.data() + range.size()));
            expected.insert(expected.end(), range.begin(), range.end());
            break;
        case Resize:
            // Resize asks for the new size plus the current one. Five elements resized to 8 give
            // 13, and two resized to 5 give 7 even though 5 would have fitted.
            EXPECT_TRUE(ZelVectorResize(&v, c.count, &value));
            expected.resize(c.count, value);
            break;
        case Reserve:
            EXPECT_TRUE(ZelVectorReserve(&v, c.count));
            break;
        }
        EXPECT_EQ(ZelVectorCapacity(&v), c.expectedCapacity);
        EXPECT_EQ(Values(&v), expected);
        ZelVectorDestruct(&v);
    }
}

/* Growth that fails, by allocation or by an element copy, leaves the vector exactly as it was. */
TEST_F(ZelVectorTest, FailedGrowthLeavesTheVectorUnchanged)
{
    struct Case
    {
        const char* name;
        bool failCopy; /* else the allocation fails */
    } modes[] = {{"allocation", false}, {"element copy", true}};
    for (const auto& mode : modes)
    {
        for (int op = 0; op < 5; ++op)
        {
            SCOPED_TRACE(std::string(mode.name) + " op " + std::to_string(op));
            // Destroyed records add up across rounds, so each round starts from zero for the count
            // of 2 checked below.
            TestRecordReset();
            ZelVector<TestRecord> v;
            ZelVectorConstructDefault(&v, alloc.get());
            FillRecords(&v, 3, 3);
            // Remembered to show that the old block itself is still in use, not an equal copy of
            // it.
            TestRecord* begin = v.begin;
            if (mode.failCopy)
                gTestRecord.copyFailAfter = 2; /* fails in the middle of the move */
            else
                alloc.FailNow();
            TestRecordValue value(9);
            // Both entries point at the storage of value, which outlives the insert; the array
            // owns nothing.
            TestRecord range[2] = {value.record, value.record};
            bool ok = true;
            switch (op)
            {
            case 0: ok = ZelVectorPushBack(&v, value.get()); break;
            case 1: ok = ZelVectorInsert(&v, v.begin + 1, value.get()) != nullptr; break;
            case 2: ok = ZelVectorInsertN(&v, v.begin + 1, 2, value.get()); break;
            case 3: ok = ZelVectorInsertRange(&v, v.begin, range, range + 2); break;
            case 4: ok = ZelVectorReserve(&v, 10); break;
            }
            EXPECT_FALSE(ok);
            // Both failure sources are switched off before the checks and the destruction,
            // whichever of them was armed.
            alloc.Heal();
            gTestRecord.copyFailAfter = -1;
            EXPECT_EQ(v.begin, begin);
            EXPECT_EQ(ZelVectorCapacity(&v), 3u);
            // With three elements in room for three, each of the five operations needs a new
            // block. The vector may switch to it only after the last step that can fail has
            // succeeded.
            EXPECT_EQ(Values(&v), (std::vector<int>{0, 1, 2}));
            if (mode.failCopy)
            {
                EXPECT_EQ(gTestRecord.destroyed.size(), 2u) << "the copies made are destroyed";
            }
            ZelVectorDestruct(&v);
        }
    }
}

TEST_F(ZelVectorTest, FailedConstructionLeavesNothing)
{
    TestRecordValue value(4);
    ZelVector<TestRecord> source;
    ZelVectorConstructDefault(&source, alloc.get());
    FillRecords(&source, 4, 4);
    // Filling the source has already made copies, so the counters start again here.
    TestRecordReset();

    ZelVector<TestRecord> v;
    // Three copies succeed and the fourth fails, so of the five wanted elements three exist and
    // must be destroyed.
    gTestRecord.copyFailAfter = 3;
    EXPECT_EQ(ZelVectorConstructN(&v, 5, value.get(), alloc.get()), nullptr);
    EXPECT_EQ(gTestRecord.destroyed.size(), 3u);
    // Armed again, since the construction before has used up the three successes.
    gTestRecord.copyFailAfter = 3;
    EXPECT_EQ(ZelVectorConstructCopy(&v, &source), nullptr);
    // The list continues from the first failure: three times the value 4 from ConstructN, then the
    // copied 0, 1 and 2 in reverse order.
    EXPECT_EQ(gTestRecord.destroyed, (std::vector<int>{4, 4, 4, 2, 1, 0}));
    /* Empty and without storage: destroying it again must not free the block twice. */
    EXPECT_EQ(v.begin, nullptr);
    EXPECT_EQ(v.capacityEnd, nullptr);
    ZelVectorDestruct(&v);
    gTestRecord.copyFailAfter = -1;
    alloc.FailNow();
    // Here the block itself cannot be allocated, so no element is copied.
    EXPECT_EQ(ZelVectorConstructRange(&v, source.begin, source.end, alloc.get()), nullptr);
    alloc.Heal();
    ZelVectorDestruct(&source);
}

TEST_F(ZelVectorTest, WithoutAnAllocatorEveryGrowthFails)
{
    TestRecordValue value(4);
    ZelVector<TestRecord> v;
    // A null allocator is accepted at construction, and the vector behaves as an empty one that
    // cannot grow. Destructing it must work as well, since there is no storage to give back.
    ZelVectorConstructDefault(&v, nullptr);
    EXPECT_FALSE(ZelVectorPushBack(&v, value.get()));
    EXPECT_FALSE(ZelVectorReserve(&v, 4));
    EXPECT_EQ(ZelVectorInsert(&v, v.begin, value.get()), nullptr);
    EXPECT_EQ(ZelVectorSize(&v), 0u);
    EXPECT_EQ(v.begin, nullptr);
    ZelVectorDestruct(&v);
    EXPECT_EQ(ZelVectorConstructN(&v, 2, value.get(), nullptr), nullptr);
    ZelVectorDestruct(&v);
}

TEST_F(ZelVectorTest, CopyKeepsTheSourceAllocatorAndAllocatesExactly)
{
    ZelTestAllocator other;
    ZelVector<int> source, copy;
    ZelVectorConstructDefault(&source, alloc.get());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ZelVectorPushBack(&source, &i));
    ZelVectorConstructDefault(&copy, other.get());
    // Leaves a record that was last used with the other allocator, so the copy must set the
    // allocator itself and not go by what it finds there.
    ZelVectorDestruct(&copy);
    ASSERT_EQ(ZelVectorConstructCopy(&copy, &source), &copy);
    EXPECT_EQ(copy.allocator, alloc.get());
    // The source grew to a capacity of 4 for its three elements (2, then doubled), so the 3 shows
    // that the copy goes by the size.
    EXPECT_EQ(ZelVectorCapacity(&copy), 3u);
    EXPECT_EQ(Values(&copy), Values(&source));
    EXPECT_TRUE(ZelVectorEqual(&copy, &source));
    ZelVectorDestruct(&copy);
    ZelVectorDestruct(&source);
}

TEST_F(ZelVectorTest, DestructAndClearDestroyLastFirst)
{
    ZelVector<TestRecord> v;
    ZelVectorConstructDefault(&v, alloc.get());
    FillRecords(&v, 4, 4);
    ZelVectorClear(&v);
    // Elements go in reverse order of their insertion. Clear destroys them but keeps the block, so
    // the next fill reserves nothing new.
    EXPECT_EQ(gTestRecord.destroyed, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(ZelVectorCapacity(&v), 4u);
    FillRecords(&v, 3, 4);
    // Drops the entries from the clear, so only the destruction below is recorded.
    gTestRecord.destroyed.clear();
    ZelVectorDestruct(&v);
    EXPECT_EQ(gTestRecord.destroyed, (std::vector<int>{2, 1, 0}));
}

TEST_F(ZelVectorTest, AssignReusesStorageWhenItFits)
{
    ZelVector<TestRecord> v, source;
    ZelVectorConstructDefault(&v, alloc.get());
    ZelVectorConstructDefault(&source, alloc.get());
    FillRecords(&v, 5, 8);
    FillRecords(&source, 3, 3);
    TestRecord* begin = v.begin;
    // Filling both vectors made copies that must not count against the assignment.
    TestRecordReset();
    ASSERT_EQ(ZelVectorAssign(&v, &source), &v);
    // The three common slots are assigned over, so no copy is constructed, and the surplus
    // elements 4 and 3 are destroyed from the back.
    EXPECT_EQ(gTestRecord.assigns, 3);
    EXPECT_EQ(gTestRecord.copies, 0);
    EXPECT_EQ(gTestRecord.destroyed, (std::vector<int>{4, 3}));
    EXPECT_EQ(v.begin, begin);
    EXPECT_EQ(ZelVectorCapacity(&v), 8u);
    EXPECT_EQ(Values(&v), (std::vector<int>{0, 1, 2}));

    ASSERT_EQ(ZelVectorAssign(&v, &v), &v); /* self-assignment: nothing happens */
    EXPECT_EQ(Values(&v), (std::vector<int>{0, 1, 2}));

    /* A larger source than the capacity: exact reallocation; its failure leaves no storage. */
    ZelVector<TestRecord> big;
    ZelVectorConstructDefault(&big, alloc.get());
    FillRecords(&big, 9, 9);
    alloc.FailNow();
    // Nine elements do not fit into 8. Unlike failed growth, a failed assignment gives up the old
    // content and leaves an empty vector, which the next assignment can still use.
    EXPECT_EQ(ZelVectorAssign(&v, &big), nullptr);
    alloc.Heal();
    EXPECT_EQ(v.begin, nullptr);
    EXPECT_EQ(v.capacityEnd, nullptr);
    ASSERT_EQ(ZelVectorAssign(&v, &big), &v);
    // The new block takes the source's size, not a doubled capacity.
    EXPECT_EQ(ZelVectorCapacity(&v), 9u);
    EXPECT_EQ(Values(&v), Values(&big));
    ZelVectorDestruct(&big);
    ZelVectorDestruct(&source);
    ZelVectorDestruct(&v);
}

TEST_F(ZelVectorTest, SwapAcrossAllocatorsCopiesAndKeepsAllocators)
{
    ZelTestAllocator other;
    ZelVector<TestRecord> a, b;
    ZelVectorConstructDefault(&a, alloc.get());
    ZelVectorConstructDefault(&b, other.get());
    FillRecords(&a, 2, 4);
    FillRecords(&b, 5, 6);
    // Each vector must stay with its own allocator, so blocks cannot change sides and the elements
    // are copied over. a held 2 of 4 and now needs 5; b held 5 of 6 and has room enough for 2.
    ASSERT_TRUE(ZelVectorSwap(&a, &b));
    EXPECT_EQ(a.allocator, alloc.get());
    EXPECT_EQ(b.allocator, other.get());
    EXPECT_EQ(Values(&a), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Values(&b), (std::vector<int>{0, 1}));
    EXPECT_EQ(ZelVectorCapacity(&a), 5u); /* the smaller one takes exactly the other's size */
    EXPECT_EQ(ZelVectorCapacity(&b), 6u); /* the larger one keeps its capacity */

    /* A failed allocation on either side, or a failed copy of either side's elements, changes
       nothing. Here a is the larger: its 5 elements are copied first, then b's 2. */
    for (int copies : {-2, -1, 0, 3, 5, 6})
    {
        SCOPED_TRACE(copies);
        if (copies == -2) /* only the larger side's new block */
            alloc.FailNow();
        else if (copies == -1)
        {
            alloc.FailNow();
            other.FailNow();
        }
        else
            gTestRecord.copyFailAfter = copies;
        // A full swap takes seven copies. With 0 the first element of a fails, with 3 one in the
        // middle, with 5 the first of b's and with 6 the last copy of all. Keeping both sides
        // intact means that neither may give up its elements before the seventh copy is made.
        EXPECT_FALSE(ZelVectorSwap(&a, &b));
        // Healed on each pass, so that a failure does not carry over into the next one.
        alloc.Heal();
        other.Heal();
        gTestRecord.copyFailAfter = -1;
        EXPECT_EQ(Values(&a), (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_EQ(Values(&b), (std::vector<int>{0, 1}));
        EXPECT_EQ(ZelVectorCapacity(&a), 5u);
        EXPECT_EQ(ZelVectorCapacity(&b), 6u);
    }

    /* An empty side: the larger ends empty with its capacity, the empty one takes exactly its size. */
    ZelVector<TestRecord> e;
    ZelVectorConstructDefault(&e, other.get());
    // e has no storage at all, yet the swap must work and give it a block of exactly five.
    ASSERT_TRUE(ZelVectorSwap(&e, &a));
    EXPECT_EQ(Values(&e), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ZelVectorCapacity(&e), 5u);
    EXPECT_TRUE(Values(&a).empty());
    EXPECT_EQ(ZelVectorCapacity(&a), 5u);
    ZelVectorDestruct(&e);
    ZelVectorDestruct(&a);
    ZelVectorDestruct(&b);

    /* One allocator: the records are exchanged, no element is touched. */
    ZelVector<TestRecord> c, d;
    ZelVectorConstructDefault(&c, alloc.get());
    ZelVectorConstructDefault(&d, alloc.get());
    FillRecords(&c, 1, 1);
    TestRecord* cBegin = c.begin;
    TestRecordReset();
    ASSERT_TRUE(ZelVectorSwap(&c, &d));
    // The block itself has changed hands, which is possible because both vectors can free it
    // through the same allocator.
    EXPECT_EQ(d.begin, cBegin);
    EXPECT_EQ(c.begin, nullptr);
    EXPECT_EQ(gTestRecord.copies, 0);
    ZelVectorDestruct(&c);
    ZelVectorDestruct(&d);
}

/* Random inserts and erases at random places, checked against std::vector; with records the
   sanitizer also sees every copy, assignment and destroy. */
template <typename T>
T MakeElement(int value, std::vector<std::unique_ptr<TestRecordValue>>& keep);
// Plain values need no storage kept alive, so the second argument goes unused.
template <>
int MakeElement<int>(int value, std::vector<std::unique_ptr<TestRecordValue>>&)
{
    return value;
}
template <>
TestRecord MakeElement<TestRecord>(int value, std::vector<std::unique_ptr<TestRecordValue>>& keep)
{
    // keep owns the value that the returned record points to; the record must not be used after
    // keep has been cleared.
    keep.push_back(std::make_unique<TestRecordValue>(value));
    return keep.back()->record;
}

template <>
MovingTestRecord MakeElement<MovingTestRecord>(int value, std::vector<std::unique_ptr<TestRecordValue>>& keep)
{
    keep.push_back(std::make_unique<TestRecordValue>(value));
    // Built straight from the kept storage, since TestRecordValue itself holds a TestRecord and
    // not this type.
    return MovingTestRecord{&keep.back()->storage};
}

template <typename T>
void RandomEditsMatchReference(ZelAllocator* allocator)
{
    // A fixed seed repeats the same edits on each run, so a failing step number can be reproduced.
    std::mt19937 rng(1234);
    std::vector<std::unique_ptr<TestRecordValue>> keep;
    ZelVector<T> v;
    ZelVectorConstructDefault(&v, allocator);
    std::vector<int> ref;
    for (int step = 0; step < 3000; ++step)
    {
        size_t size = ref.size();
        // Any position from 0 to size, the end included, is valid for an insert; the single erase
        // below has to rule out the end itself.
        size_t at = size ? rng() % (size + 1) : 0;
        int value = (int)(rng() % 1000);
        T element = MakeElement<T>(value, keep);
        switch (rng() % 8)
        {
        case 0:
            ASSERT_TRUE(ZelVectorPushBack(&v, &element));
            ref.push_back(value);
            break;
        case 1:
            ASSERT_NE(ZelVectorInsert(&v, v.begin + at, &element), nullptr);
            ref.insert(ref.begin() + at, value);
            break;
        case 2:
        {
            // From 0 to 5 elements: inserting none must succeed too and change nothing.
            size_t n = rng() % 6;
            ASSERT_TRUE(ZelVectorInsertN(&v, v.begin + at, n, &element));
            ref.insert(ref.begin() + at, n, value);
            break;
        }
        case 3:
        {
            size_t n = rng() % 6;
            std::vector<T> range;
            for (size_t i = 0; i < n; ++i)
                range.push_back(MakeElement<T>(value + (int)i, keep));
            ASSERT_TRUE(ZelVectorInsertRange(&v, v.begin + at, range.data(), range.data() + n));
            // The range holds value, value + 1 and so on, so elements put in the wrong order would
            // show.
            for (size_t i = 0; i < n; ++i)
                ref.insert(ref.begin() + at + i, value + (int)i);
            break;
        }
        case 4:
        case 5:
            if (at < size)
            {
                // Returns the place of the erased element, where its successor now sits. Erasing
                // does not move the block, so v.begin + at means the same before and after.
                ASSERT_EQ(ZelVectorErase(&v, v.begin + at), v.begin + at);
                ref.erase(ref.begin() + at);
            }
            break;
        case 6:
        {
            // Between at and size inclusive, so the range can be empty or reach the end. With an
            // empty vector both are 0 and the remainder is taken by 1.
            size_t last = at + rng() % (size - at + 1);
            ASSERT_EQ(ZelVectorEraseRange(&v, v.begin + at, v.begin + last), v.begin + at);
            ref.erase(ref.begin() + at, ref.begin() + last);
            break;
        }
        case 7:
        {
            // From 0 to size + 3, so the resize shrinks, keeps or grows the vector. The + 4 also
            // keeps the divisor above zero.
            size_t n = rng() % (size + 4);
            ASSERT_TRUE(ZelVectorResize(&v, n, &element));
            ref.resize(n, value);
            break;
        }
        }
        ASSERT_EQ(Values(&v), ref) << "step " << step;
        // Frees the storage behind this step's records. The vector is read again in the next step,
        // so an element still pointing there would be caught.
        keep.clear();
    }
    ZelVectorDestruct(&v);
}

TEST_F(ZelVectorTest, RandomEditsMatchReference)
{
    // Plain values, records copied one by one and records moved as bytes run through the same
    // sequence of edits.
    RandomEditsMatchReference<int>(alloc.get());
    RandomEditsMatchReference<TestRecord>(alloc.get());
    RandomEditsMatchReference<MovingTestRecord>(alloc.get());
}

/* An element of the vector passed as the value, also when the storage moves. */
template <typename TypeParam>
void ValueMayBeAnElementOfTheVector(ZelAllocator* allocator)
{
    ZelVector<TypeParam> v;
    ZelVectorConstructDefault(&v, allocator);
    FillRecords(&v, 2, 2);
    // The argument lies in the block that is being replaced, so its value must be copied before
    // the old block goes away.
    ASSERT_TRUE(ZelVectorPushBack(&v, v.begin)); /* full: the storage moves */
    EXPECT_EQ(Values(&v), (std::vector<int>{0, 1, 0}));
    ASSERT_TRUE(ZelVectorResize(&v, 5, v.begin + 1)); /* reserves 8: moves again */
    EXPECT_EQ(Values(&v), (std::vector<int>{0, 1, 0, 1, 1}));
    // With room for 20 the following inserts happen in place. There the danger is a different one:
    // shifting the elements moves the argument or overwrites it.
    ASSERT_TRUE(ZelVectorReserve(&v, 20));
    // The argument is the 1 at index 1. After the shift a 0 sits at that index, so reading it late
    // would insert the wrong value.
    ASSERT_NE(ZelVectorInsert(&v, v.begin, v.begin + 1), nullptr);
    EXPECT_EQ(Values(&v), (std::vector<int>{1, 0, 1, 0, 1, 1}));
    // Six elements follow the insert position and two are added, so some of the shifted ones land
    // on slots that are already in use.
    ASSERT_TRUE(ZelVectorInsertN(&v, v.begin, 2, v.begin + 1)); /* k > n */
    EXPECT_EQ(Values(&v), (std::vector<int>{0, 0, 1, 0, 1, 0, 1, 1}));
    *v.begin[7].value = 7;
    // Two elements follow position 6 and three are added, so both move beyond the old end. The
    // last element was set to 7 just before to tell it from its neighbour 1: the result must hold
    // three 7s, then the old 1 and 7.
    ASSERT_TRUE(ZelVectorInsertN(&v, v.begin + 6, 3, v.begin + 7)); /* k <= n */
    EXPECT_EQ(Values(&v), (std::vector<int>{0, 0, 1, 0, 1, 0, 7, 7, 7, 1, 7}));
    ZelVectorDestruct(&v);
}

TEST_F(ZelVectorTest, ValueMayBeAnElementOfTheVector)
{
    ValueMayBeAnElementOfTheVector<TestRecord>(alloc.get());
    ValueMayBeAnElementOfTheVector<MovingTestRecord>(alloc.get());
}

// A pair can be moved as bytes only if both of its halves can: with a TestRecord as its value, the
// pair falls back to copying element by element.
static_assert(ZelElementBitwiseMovable<ZelSharedPtr> && ZelElementBitwiseMovable<ZelString> &&
              ZelElementBitwiseMovable<int> && ZelElementBitwiseMovable<ZelKeyValue<ZelString, ZelSharedPtr>> &&
              !ZelElementBitwiseMovable<TestRecord> && !ZelElementBitwiseMovable<ZelKeyValue<ZelString, TestRecord>>);

/* A kind that moves as bytes: growth, inserts and erases copy only the new elements and destroy only
   the erased ones; the elements that stay are neither copied, assigned nor destroyed. */
TEST_F(ZelVectorTest, MovableKindsMoveWithoutCopies)
{
    enum Op { PushBack, Insert, InsertN, InsertRange, Reserve, Erase, EraseRange };
    struct Case
    {
        const char* name;
        // A capacity of 3 means the vector is full and an insert must move to a new block; with 8
        // the same insert shifts the elements within the old one.
        size_t capacity; /* of a vector holding 0, 1, 2 */
        Op op;
        std::vector<int> expected;
        int copies;
        // In order of destruction: a range is taken from the back, so erasing 0 and 1 records 1
        // first.
        std::vector<int> destroyed;
    } cases[] = {
        {"push back into a full vector", 3, PushBack, {0, 1, 2, 9}, 1, {}},
        {"insert into a full vector", 3, Insert, {0, 9, 1, 2}, 1, {}},
        {"insert in place", 8, Insert, {0, 9, 1, 2}, 1, {}},
        {"bulk insert into a full vector", 3, InsertN, {0, 9, 9, 1, 2}, 2, {}},
        {"bulk insert in place", 8, InsertN, {0, 9, 9, 1, 2}, 2, {}},
        {"range into a full vector", 3, InsertRange, {0, 9, 8, 1, 2}, 2, {}},
        {"range in place", 8, InsertRange, {0, 9, 8, 1, 2}, 2, {}},
        {"reserve", 3, Reserve, {0, 1, 2}, 0, {}},
        {"erase", 3, Erase, {0, 2}, 0, {1}},
        {"erase a range", 3, EraseRange, {2}, 0, {1, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelVector<MovingTestRecord> v;
        ZelVectorConstructDefault(&v, alloc.get());
        FillRecords(&v, 3, c.capacity);
        // Filling copies three records, which must not count for the operation under test.
        TestRecordReset();
        int nine = 9, eight = 8;
        MovingTestRecord value{&nine};
        // Two different values, so a range inserted in the wrong order is noticed.
        MovingTestRecord range[2] = {{&nine}, {&eight}};
        switch (c.op)
        {
        case PushBack: EXPECT_TRUE(ZelVectorPushBack(&v, &value)); break;
        case Insert:
        {
            /* Inserted first: the insert moves the block, and the operands of EXPECT_EQ may be read in
               either order. */
            MovingTestRecord* inserted = ZelVectorInsert(&v, v.begin + 1, &value);
            EXPECT_EQ(inserted, v.begin + 1);
            break;
        }
        case InsertN: EXPECT_TRUE(ZelVectorInsertN(&v, v.begin + 1, 2, &value)); break;
        case InsertRange: EXPECT_TRUE(ZelVectorInsertRange(&v, v.begin + 1, range, range + 2)); break;
        case Reserve: EXPECT_TRUE(ZelVectorReserve(&v, 10)); break;
        // Erasing leaves the block where it is, so the two operands may be evaluated in either
        // order here, unlike for the insert.
        case Erase: EXPECT_EQ(ZelVectorErase(&v, v.begin + 1), v.begin + 1); break;
        case EraseRange: EXPECT_EQ(ZelVectorEraseRange(&v, v.begin, v.begin + 2), v.begin); break;
        }
        EXPECT_EQ(Values(&v), c.expected);
        EXPECT_EQ(gTestRecord.copies, c.copies);
        EXPECT_EQ(gTestRecord.assigns, 0);
        // Checked before the destruction, which adds the remaining elements to the list.
        EXPECT_EQ(gTestRecord.destroyed, c.destroyed);
        ZelVectorDestruct(&v);
    }
}

/* The copies of new elements are the only steps that can fail for a kind that moves as bytes: the
   vector is then as it was, in its old block, and the copies already made are destroyed. */
TEST_F(ZelVectorTest, FailedCopyOfAMovableKindLeavesTheVectorAsItWas)
{
    // Capacity 3 forces a new block and 8 inserts in place. A single insert makes one copy, so
    // just the first can fail; the two bulk forms make two, and each is made to fail in turn.
    for (size_t capacity : {3u, 8u})
        for (int op = 0; op < 3; ++op)
            for (int failAt = 0; failAt < (op == 0 ? 1 : 2); ++failAt)
            {
                SCOPED_TRACE("capacity " + std::to_string(capacity) + " op " + std::to_string(op) + " failing copy " +
                             std::to_string(failAt));
                ZelVector<MovingTestRecord> v;
                ZelVectorConstructDefault(&v, alloc.get());
                FillRecords(&v, 3, capacity);
                TestRecordReset();
                MovingTestRecord* begin = v.begin;
                int nine = 9;
                MovingTestRecord value{&nine};
                MovingTestRecord range[2] = {value, value};
                // Set after the fill, whose own copies would otherwise use up the count.
                gTestRecord.copyFailAfter = failAt;
                bool ok = true;
                switch (op)
                {
                case 0: ok = ZelVectorInsert(&v, v.begin + 1, &value) != nullptr; break;
                // The value is the element at index 2, behind the insert position, so it shifts
                // along with the tail. After a failure the tail must be moved back to where it
                // was.
                case 1: ok = ZelVectorInsertN(&v, v.begin + 1, 2, v.begin + 2); break; /* a value that moves */
                case 2: ok = ZelVectorInsertRange(&v, v.begin, range, range + 2); break;
                }
                gTestRecord.copyFailAfter = -1;
                EXPECT_FALSE(ok);
                EXPECT_EQ(v.begin, begin);
                EXPECT_EQ(ZelVectorCapacity(&v), capacity);
                EXPECT_EQ(Values(&v), (std::vector<int>{0, 1, 2}));
                // failAt copies succeeded before the failing one, and those are the only records
                // to be destroyed; 0, 1 and 2 must not be among them.
                EXPECT_EQ(gTestRecord.destroyed.size(), (size_t)failAt);
                ZelVectorDestruct(&v);
            }
}

TEST_F(ZelVectorTest, EraseWithFailingAssignmentEndsAtTheFailedSlot)
{
    ZelVector<TestRecord> v;
    ZelVectorConstructDefault(&v, alloc.get());
    FillRecords(&v, 5, 5);
    gTestRecord.assignFailAfter = 1;
    // Closing the gap assigns 2 to slot 1, then fails to assign 3 to slot 2. The vector ends
    // there: slots 4, 3 and 2, still holding 4, 3 and 2, are destroyed, which leaves 0 and 2.
    EXPECT_EQ(ZelVectorErase(&v, v.begin + 1), nullptr);
    gTestRecord.assignFailAfter = -1;
    EXPECT_EQ(Values(&v), (std::vector<int>{0, 2}));
    /* nothing leaks: the sanitizer checks the records from the failed slot on were destroyed */
    EXPECT_EQ(gTestRecord.destroyed, (std::vector<int>{4, 3, 2}));

    TestRecordReset();
    // An empty range returns its position without assigning or destroying anything.
    EXPECT_EQ(ZelVectorEraseRange(&v, v.begin, v.begin), v.begin);
    EXPECT_EQ(gTestRecord.destroyed.size(), 0u);
    EXPECT_EQ(ZelVectorErase(&v, v.begin + 1), v.begin + 1); /* the last: only destroyed */
    EXPECT_EQ(gTestRecord.assigns, 0);
    EXPECT_EQ(Values(&v), (std::vector<int>{0}));
    ZelVectorDestruct(&v);
}

TEST_F(ZelVectorTest, LessIsLexicographicPerElementType)
{
    // Builds two vectors from the given values and returns whether the first is less. The answer
    // is stored before both are destructed. For an empty input data() may be null, so the range
    // constructor must accept two null pointers.
    auto less = [this]<typename T>(std::vector<T> a, std::vector<T> b) {
        ZelVector<T> x, y;
        ZelVectorConstructRange(&x, a.data(), a.data() + a.size(), alloc.get());
        ZelVectorConstructRange(&y, b.data(), b.data() + b.size(), alloc.get());
        ZelBool result = ZelVectorLess(&x, &y);
        ZelVectorDestruct(&x);
        ZelVectorDestruct(&y);
        return result;
    };
    // When one vector is a prefix of the other, the shorter one is less; two equal vectors are not
    // less in either direction.
    EXPECT_TRUE(less(std::vector<int>{1, 2}, std::vector<int>{1, 2, 0}));
    EXPECT_FALSE(less(std::vector<int>{1, 2, 0}, std::vector<int>{1, 2}));
    EXPECT_TRUE(less(std::vector<int>{}, std::vector<int>{0}));
    EXPECT_FALSE(less(std::vector<int>{}, std::vector<int>{}));
    EXPECT_FALSE(less(std::vector<int>{3}, std::vector<int>{3}));
    // The elements compare by their own type: as a signed number this pattern would be -1 and less
    // than 1, as the next line shows.
    EXPECT_FALSE(less(std::vector<uint32_t>{0xFFFFFFFFu}, std::vector<uint32_t>{1}));
    EXPECT_TRUE(less(std::vector<int32_t>{-1}, std::vector<int32_t>{1}));
    // NAN is neither less nor greater than NAN, so the first elements decide nothing and 1.0
    // against 2.0 does. A search for the first unequal element would stop at the NANs, since they
    // never compare equal.
    EXPECT_TRUE(less(std::vector<double>{NAN, 1.0}, std::vector<double>{NAN, 2.0}));
    EXPECT_FALSE(less(std::vector<double>{NAN, 2.0}, std::vector<double>{NAN, 2.0}));
}

// The size must match the one requested when the object was allocated, since it is handed back to
// the allocator.
void DeleteInt(void* object, ZelAllocator* allocator)
{
    ZelAllocatorDeallocate(allocator, object, sizeof(int));
}

TEST_F(ZelVectorTest, SharedHandlesAreCountedNotCopied)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr p;
    // The integer comes from the default allocator and the vector's block from the test's: owning
    // a handle does not tie the object to the vector's allocator.
    ASSERT_NE(ZelSharedPtrConstruct(&p, ZelAllocatorAllocate(a, sizeof(int)), DeleteInt, a), nullptr);
    ZelVector<ZelSharedPtr> v;
    ASSERT_NE(ZelVectorConstructN(&v, 3, &p, alloc.get()), nullptr);
    // p itself and the three handles in the vector.
    EXPECT_EQ(p.refCount->useCount.load(), 4);
    ZelVector<ZelWeakPtr> weak;
    ZelWeakPtr w;
    ZelWeakPtrConstructFromSharedPtr(&w, &p);
    ZelVectorConstructDefault(&weak, alloc.get());
    ASSERT_TRUE(ZelVectorPushBack(&weak, &w));
    // w and its copy in the vector account for two of the three.
    EXPECT_EQ(p.refCount->weakCount.load(), 3);
    ZelVectorDestruct(&weak);
    ZelWeakPtrDestruct(&w);
    ZelVectorPopBack(&v);
    // Popping releases one handle; destructing the vector then releases the other two, and p alone
    // keeps the object and its counters alive for the last check.
    EXPECT_EQ(p.refCount->useCount.load(), 3);
    ZelVectorDestruct(&v);
    EXPECT_EQ(p.refCount->useCount.load(), 1);
    ZelSharedPtrDestruct(&p);
}

std::vector<std::string> Strings(const ZelVector<ZelString>* v)
{
    std::vector<std::string> out;
    // A string without a block has null data, from which std::string must not be built.
    for (const ZelString* p = v->begin; p != v->end; ++p)
        out.emplace_back(p->data ? p->data : "", p->size);
    return out;
}

/* The string instance's own functions, under the instance's names. */
TEST_F(ZelVectorTest, StringVectorExtras)
{
    ZelVector<ZelString> v;
    ASSERT_EQ(ZelVector_ZelStringConstruct(&v, alloc.get()), &v);
    EXPECT_EQ(v.begin, nullptr);
    EXPECT_EQ(ZelVector_ZelStringSize(&v), 0u);
    ASSERT_TRUE(ZelVector_ZelStringAppendCStr(&v, "alpha", ZEL_FALSE));
    EXPECT_EQ(ZelVectorCapacity(&v), 2u) << "a first append reserves two";
    // The last argument asks for no duplicates. "beta" is new and is added; the second "alpha" is
    // already there, so the call reports success without adding it.
    ASSERT_TRUE(ZelVector_ZelStringAppendCStr(&v, "beta", ZEL_TRUE));
    ASSERT_TRUE(ZelVector_ZelStringAppendCStr(&v, "alpha", ZEL_TRUE));
    EXPECT_EQ(Strings(&v), (std::vector<std::string>{"alpha", "beta"}));
    // With the flag off the duplicate goes in. The vector is full at 2, so it grows to 4 while the
    // argument still points into the old block.
    ASSERT_TRUE(ZelVector_ZelStringAppend(&v, v.begin, ZEL_FALSE)); /* an element of its own vector */
    EXPECT_EQ(ZelVectorCapacity(&v), 4u);
    ZelString gamma;
    ASSERT_NE(ZelStringConstructCStr(&gamma, "gamma", alloc.get()), nullptr);
    ASSERT_TRUE(ZelVector_ZelStringPushBack(&v, &gamma));
    // The vector holds its own copy, as the checks after this destruction show.
    ZelStringDestruct(&gamma);
    EXPECT_EQ(Strings(&v), (std::vector<std::string>{"alpha", "beta", "alpha", "gamma"}));
    EXPECT_EQ(ZelVector_ZelStringSize(&v), 4u);
    EXPECT_TRUE(ZelStringEqualCStr(ZelVector_ZelStringBack(&v), "gamma"));

    EXPECT_TRUE(ZelVector_ZelStringContainsCStr(&v, "gamma"));
    EXPECT_FALSE(ZelVector_ZelStringContainsCStr(&v, "delta"));
    EXPECT_TRUE(ZelVector_ZelStringRemoveCStr(&v, "alpha")); /* the first one only */
    EXPECT_FALSE(ZelVector_ZelStringRemoveCStr(&v, "delta"));
    EXPECT_EQ(Strings(&v), (std::vector<std::string>{"beta", "alpha", "gamma"}));
    EXPECT_TRUE(ZelVector_ZelStringContains(&v, v.begin + 2));
    // The argument is the very element that gets removed, so it must not be read after its
    // destruction.
    EXPECT_TRUE(ZelVector_ZelStringRemove(&v, v.begin + 2));
    EXPECT_EQ(Strings(&v), (std::vector<std::string>{"beta", "alpha"}));

    /* Assign reuses the destination's strings; Less orders by bytes, then by length. */
    ZelVector<ZelString> w;
    ASSERT_EQ(ZelVectorConstructCopy(&w, &v), &w);
    EXPECT_TRUE(ZelVector_ZelStringEqual(&v, &w));
    ZelVector_ZelStringPopBack(&w);
    EXPECT_EQ(Strings(&w), (std::vector<std::string>{"beta"}));
    EXPECT_FALSE(ZelVector_ZelStringEqual(&v, &w));
    // After the pop, w holds just "beta", a prefix of v, and is therefore less.
    EXPECT_TRUE(ZelVector_ZelStringLess(&w, &v));
    EXPECT_FALSE(ZelVector_ZelStringLess(&v, &w));
    ASSERT_EQ(ZelVectorAssign(&w, &v), &w);
    EXPECT_EQ(Strings(&w), Strings(&v));

    alloc.FailNow();
    // Two strings are left where there was room for four, so the vector need not grow: it is the
    // new string's own block that cannot be allocated. The vector must not count an element that
    // was never built.
    EXPECT_FALSE(ZelVector_ZelStringAppendCStr(&v, "epsilon", ZEL_FALSE));
    alloc.Heal();
    EXPECT_EQ(Strings(&v), (std::vector<std::string>{"beta", "alpha"}));
    ZelVectorDestruct(&w);
    ZelVectorDestruct(&v);
}

} // namespace QUILO_UNITY_ID
} // namespace
