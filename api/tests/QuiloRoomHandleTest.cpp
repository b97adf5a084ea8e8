/*
 * Exercises the room handle's reference counting with an allocator that counts live blocks and can
 * be told to fail. MakeRoom wraps an 8-byte object in a handle whose deleter, CountingDeleter,
 * adds to gDeleted, so a test can see exactly when the last strong reference goes. The counter is
 * shared by the tests, and those that check it reset it first. The early tests trace use counts,
 * weak counts and live blocks through copy, lock, assignment and conversion. The last one repeats
 * whole operations, moving the point of allocation failure one step further each time.
 */
#include "api/QuiloRoom.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A stand-in implementation: the handle never looks inside it, only hands it to the deleter. */
int gDeleted = 0;
// The block size given back here must stay equal to the 8 bytes MakeRoom asks for, as must the one
// on MakeRoom's failure path.
void CountingDeleter(void* object, ZelAllocator* allocator)
{
    ++gDeleted;
    ZelAllocatorDeallocate(allocator, object, 8);
}

// Returns room on success and null if either the object or the handle's own bookkeeping could not
// be allocated. On success the object belongs to the handle and is released through
// CountingDeleter.
QuiloRoom* MakeRoom(QuiloRoom* room, ZelAllocator* allocator)
{
    void* object = ZelAllocatorAllocate(allocator, 8);
    if (object == nullptr)
        return nullptr;
    if (QuiloRoomConstructWithDeleter_(room, static_cast<QuiloRoomImpl*>(object), CountingDeleter, allocator) ==
        nullptr)
    {
        // After a failed construct the object still belongs to this function. Freeing it directly
        // rather than through the deleter leaves gDeleted untouched.
        ZelAllocatorDeallocate(allocator, object, 8);
        return nullptr;
    }
    return room;
}

// A handle counts as empty only when all three pointers are null, so a half-cleared handle does
// not pass.
bool Empty(const QuiloRoom& r)
{
    return r.implementation == nullptr && r.refCount == nullptr && r.trackingBlock == nullptr;
}

TEST(QuiloRoomHandleTest, EveryReferenceOwnsItsTrackingBlockAndTheLastReleaseDeletes)
{
    ZelTestAllocator a;
    gDeleted = 0;
    QuiloRoom first, second;
    ASSERT_NE(MakeRoom(&first, a.get()), nullptr);
    EXPECT_EQ(first.refCount->useCount.load(), 1);
    // The weak count starts at 1 with no weak reference made: the strong references together hold
    // one share of it.
    EXPECT_EQ(first.refCount->weakCount.load(), 1);
    ASSERT_NE(QuiloRoomConstructCopy(&second, &first), nullptr);
    EXPECT_NE(first.trackingBlock, second.trackingBlock);
    EXPECT_EQ(a.LiveCount(), 4u); /* object, count block, two tracking blocks */
    // Releasing one of two references returns just its tracking block, taking the live count from
    // 4 to 3. Object and count block wait for the second release.
    QuiloRoomDestruct(&first);
    EXPECT_TRUE(Empty(first));
    EXPECT_EQ(gDeleted, 0);
    EXPECT_EQ(second.refCount->useCount.load(), 1);
    EXPECT_EQ(a.LiveCount(), 3u);
    QuiloRoomDestruct(&second);
    EXPECT_EQ(gDeleted, 1);
    EXPECT_EQ(a.LiveCount(), 0u);
    QuiloRoomDestruct(&second); /* empty: nothing */
}

// The return values differ on purpose: copying an empty handle succeeds and yields an empty
// handle, while locking an empty weak reference returns null, because there is no room to hold.
TEST(QuiloRoomHandleTest, EmptyHandlesCopyAndLockWithoutAllocating)
{
    ZelTestAllocator a;
    QuiloRoom empty{}, copy;
    a.FailNow();
    EXPECT_NE(QuiloRoomConstructCopy(&copy, &empty), nullptr);
    EXPECT_TRUE(Empty(copy));
    QuiloRoomWeakRef weak;
    QuiloRoomWeakRefConstructDefault(&weak);
    EXPECT_EQ(QuiloRoomConstructFromWeak(&copy, &weak), nullptr);
    EXPECT_TRUE(Empty(copy));
    EXPECT_EQ(a.allocations, 0);
}

TEST(QuiloRoomHandleTest, AWeakLockAfterTheLastReleaseFailsAndGivesItsBlockBack)
{
    ZelTestAllocator a;
    gDeleted = 0;
    QuiloRoom room, locked;
    QuiloRoomWeakRef weak;
    ASSERT_NE(MakeRoom(&room, a.get()), nullptr);
    ASSERT_NE(QuiloRoomWeakRefConstructFromRoom(&weak, &room), nullptr);
    EXPECT_NE(weak.trackingBlock, room.trackingBlock);
    ASSERT_NE(QuiloRoomConstructFromWeak(&locked, &weak), nullptr);
    EXPECT_EQ(locked.implementation, room.implementation);
    // The lock has to be released as well as room, since it is a strong reference and would keep
    // the object alive. That also leaves locked free to be constructed again below.
    QuiloRoomDestruct(&locked);
    QuiloRoomDestruct(&room);
    EXPECT_EQ(gDeleted, 1);
    size_t live = a.LiveCount(); /* the count block and the weak reference's block */
    EXPECT_EQ(live, 2u);
    EXPECT_EQ(QuiloRoomConstructFromWeak(&locked, &weak), nullptr);
    EXPECT_TRUE(Empty(locked));
    // An unchanged live count shows that the failed lock kept no tracking block.
    EXPECT_EQ(a.LiveCount(), live);
    QuiloRoomWeakRefDestruct(&weak);
    EXPECT_EQ(a.LiveCount(), 0u);
}

TEST(QuiloRoomHandleTest, AssignmentsWithinOneRoomKeepTheCountsAndAcrossRoomsReleaseTheOld)
{
    ZelTestAllocator a;
    gDeleted = 0;
    QuiloRoom one, oneAgain, two;
    ASSERT_NE(MakeRoom(&one, a.get()), nullptr);
    ASSERT_NE(QuiloRoomConstructCopy(&oneAgain, &one), nullptr);
    ASSERT_NE(MakeRoom(&two, a.get()), nullptr);
    void* ownBlock = oneAgain.trackingBlock;
    // Both handles already share one room, so the use count stays at 2 and the target keeps the
    // tracking block it had.
    ASSERT_EQ(QuiloRoomAssign(&oneAgain, &one), &oneAgain);
    EXPECT_EQ(one.refCount->useCount.load(), 2);
    EXPECT_EQ(oneAgain.trackingBlock, ownBlock);

    QuiloRoomWeakRef weakOne, weakTwo;
    QuiloRoomWeakRefConstructFromRoom(&weakOne, &one);
    QuiloRoomWeakRefConstructFromRoom(&weakTwo, &two);
    ASSERT_EQ(QuiloRoomWeakRefAssign(&weakOne, &weakOne), &weakOne);
    // Two strong handles and one weak reference give 2, not 3: one share for the strong side and
    // one for weakOne. Self-assignment must not alter this.
    EXPECT_EQ(one.refCount->weakCount.load(), 2);
    ASSERT_EQ(QuiloRoomWeakRefAssign(&weakOne, &weakTwo), &weakOne);
    EXPECT_EQ(one.refCount->weakCount.load(), 1);
    // The three shares are the strong side of room two, weakTwo, and weakOne, which has just moved
    // over from room one.
    EXPECT_EQ(two.refCount->weakCount.load(), 3);

    ASSERT_EQ(QuiloRoomAssign(&oneAgain, &two), &oneAgain);
    EXPECT_EQ(one.refCount->useCount.load(), 1);
    EXPECT_EQ(two.refCount->useCount.load(), 2);
    QuiloRoom empty{};
    ASSERT_EQ(QuiloRoomAssign(&one, &empty), &one); /* the last reference of room one */
    EXPECT_EQ(gDeleted, 1);
    EXPECT_TRUE(Empty(one));
    // Room one is already gone, and oneAgain and two now share room two, so these two releases
    // delete one object and bring gDeleted to 2.
    QuiloRoomDestruct(&oneAgain);
    QuiloRoomDestruct(&two);
    QuiloRoomWeakRefDestruct(&weakOne);
    QuiloRoomWeakRefDestruct(&weakTwo);
    EXPECT_EQ(gDeleted, 2);
}

TEST(QuiloRoomHandleTest, ARoomTravelsAsAPlainHandleAndBack)
{
    ZelTestAllocator a;
    gDeleted = 0;
    QuiloRoom room, back;
    ASSERT_NE(MakeRoom(&room, a.get()), nullptr);
    ZelSharedPtr plain;
    ZelSharedPtrConstructDefault(&plain);
    ZelSharedPtrAssignFromQuiloRoom(&plain, &room);
    EXPECT_EQ(room.refCount->useCount.load(), 2);
    ZelSharedPtrAssignFromQuiloRoom(&plain, &room); /* the same room: counts unchanged */
    EXPECT_EQ(room.refCount->useCount.load(), 2);
    ASSERT_NE(QuiloRoomConstructFromSharedPtr(&back, &plain), nullptr);
    EXPECT_EQ(back.implementation, room.implementation);
    EXPECT_EQ(room.refCount->useCount.load(), 3);
    ZelSharedPtrDestruct(&plain);
    QuiloRoomDestruct(&room);
    // The plain handle and the original are both gone, yet back alone keeps the object alive.
    EXPECT_EQ(gDeleted, 0);
    QuiloRoomDestruct(&back);
    EXPECT_EQ(gDeleted, 1);
}

/* Every operation fails at each of its allocations in turn: a failure returns NULL or false,
   leaves its target empty or as it was, and nothing is left behind once the test releases what
   it holds. */
TEST(QuiloRoomHandleTest, AFailedAllocationAnywhereLeavesNothingBehind)
{
    typedef std::function<bool(ZelAllocator*, QuiloRoom*, QuiloRoom*)> Operation;
    struct Case
    {
        const char* name;
        Operation run;
    };
    Case cases[] = {
        {"construct", [](ZelAllocator* a, QuiloRoom*, QuiloRoom*) {
             QuiloRoom r;
             if (!MakeRoom(&r, a))
                 return false;
             QuiloRoomDestruct(&r);
             return true;
         }},
        {"copy", [](ZelAllocator*, QuiloRoom* one, QuiloRoom*) {
             QuiloRoom r;
             if (!QuiloRoomConstructCopy(&r, one))
                 return Empty(r);
             QuiloRoomDestruct(&r);
             return true;
         }},
        {"assign across rooms", [](ZelAllocator*, QuiloRoom* one, QuiloRoom* two) {
             QuiloRoom r;
             if (!QuiloRoomConstructCopy(&r, one))
                 return false;
             bool ok = QuiloRoomAssign(&r, two) != nullptr;
             QuiloRoomDestruct(&r);
             return ok;
         }},
        {"weak and lock", [](ZelAllocator*, QuiloRoom* one, QuiloRoom*) {
             QuiloRoomWeakRef w, w2;
             if (!QuiloRoomWeakRefConstructFromRoom(&w, one))
                 return false;
             bool ok = QuiloRoomWeakRefConstructCopy(&w2, &w) != nullptr;
             QuiloRoom r;
             // If the copy failed, the lock is skipped and r is never constructed, which is why r
             // is destructed only when ok holds. w2 is destructed either way, so a failed weak
             // copy must leave it empty.
             ok = ok && QuiloRoomConstructFromWeak(&r, &w2) != nullptr;
             if (ok)
                 QuiloRoomDestruct(&r);
             QuiloRoomWeakRefDestruct(&w2);
             QuiloRoomWeakRefDestruct(&w);
             return ok;
         }},
        {"from plain handle", [](ZelAllocator*, QuiloRoom* one, QuiloRoom*) {
             ZelSharedPtr plain;
             ZelSharedPtrConstructDefault(&plain);
             ZelSharedPtrAssignFromQuiloRoom(&plain, one);
             QuiloRoom r;
             bool ok = QuiloRoomConstructFromSharedPtr(&r, &plain) != nullptr;
             if (ok)
                 QuiloRoomDestruct(&r);
             ZelSharedPtrDestruct(&plain);
             return ok;
         }},
        {"vector of rooms", [](ZelAllocator* a, QuiloRoom* one, QuiloRoom* two) {
             ZelVector_QuiloRoom v, copy;
             ZelVectorConstructEmpty(&v, a);
             // The steps stop at the first failure. On success the size goes 2, 5, 9, ending with
             // five references to one and four to two. v.begin is read only after both pushes,
             // since growing may move the storage.
             bool ok = ZelVectorPushBack(&v, one) && ZelVectorPushBack(&v, two) &&
                       ZelVectorInsertN(&v, v.begin, 3, two) && ZelVectorResize(&v, 9, one);
             if (ok && ZelVectorConstructCopy(&copy, &v) != nullptr)
                 ZelVectorDestruct(&copy);
             else
                 ok = false;
             ZelVectorDestruct(&v);
             return ok;
         }},
        {"maps of rooms", [](ZelAllocator* a, QuiloRoom* one, QuiloRoom* two) {
             ZelHashMap_QuiloRoomWeakRef weak;
             ZelHashMap_QuiloRoom strong;
             if (!ZelHashMapConstruct(&weak, ZelStringHash, 0, a, a))
                 return false;
             bool ok = ZelHashMapConstruct(&strong, ZelStringHash, 0, a, a) != nullptr;
             if (!ok)
             {
                 ZelHashMapDestruct(&weak);
                 return false;
             }
             for (QuiloRoom* r : {one, two})
             {
                 // Value-initialized, because the entry's value is destructed below even when its
                 // construction failed.
                 ZelHashMapEntry<ZelString, QuiloRoomWeakRef> w{};
                 ZelHashMapEntry<ZelString, QuiloRoom> s{};
                 const char* id = r == one ? "one" : "two";
                 bool key = ZelStringConstructCStr(&w.key, id, a) != nullptr;
                 bool value = QuiloRoomWeakRefConstructFromRoom(&w.value, r) != nullptr;
                 // The temporary entry is destructed right after the insert, so the map must hold
                 // a reference of its own.
                 ok = ok && key && value && ZelHashMapInsert(&weak, &w).second;
                 QuiloRoomWeakRefDestruct(&w.value);
                 // The key, unlike the value, is destructed only if it was constructed.
                 if (key)
                     ZelStringDestruct(&w.key);
                 key = ZelStringConstructCStr(&s.key, id, a) != nullptr;
                 value = QuiloRoomConstructCopy(&s.value, r) != nullptr;
                 ok = ok && key && value && ZelHashMapInsert(&strong, &s).second;
                 QuiloRoomDestruct(&s.value);
                 if (key)
                     ZelStringDestruct(&s.key);
             }
             ZelHashMap_QuiloRoomWeakRef weakCopy;
             if (ok && ZelHashMapConstructCopy(&weakCopy, &weak) != nullptr)
                 ZelHashMapDestruct(&weakCopy);
             else
                 ok = false;
             ZelHashMapDestruct(&strong);
             ZelHashMapDestruct(&weak);
             return ok;
         }},
    };
    for (const Case& c : cases)
    {
        bool succeeded = false;
        // Each round lets n allocations through before the failure, until a round meets none. The
        // limit of 200 ends the loop if that never happens, and the check after it then reports
        // the case.
        for (int n = 0; n < 200 && !succeeded; ++n)
        {
            ZelTestAllocator a;
            gDeleted = 0;
            QuiloRoom one, two;
            ASSERT_NE(MakeRoom(&one, a.get()), nullptr);
            ASSERT_NE(MakeRoom(&two, a.get()), nullptr);
            // Taken after both rooms exist and before failures are armed. Each room accounts for
            // three blocks (object, count block, tracking block), so this is 6.
            size_t before = a.LiveCount();
            a.FailAfter(n);
            bool ok = c.run(a.get(), &one, &two);
            // Read before Heal, while the allocator still shows how far the countdown went.
            bool failed = a.failAfter == 0;
            a.Heal();
            EXPECT_EQ(a.LiveCount(), before) << c.name << " failing allocation " << n;
            EXPECT_EQ(one.refCount->useCount.load(), 1) << c.name << " failing allocation " << n;
            EXPECT_EQ(two.refCount->useCount.load(), 1) << c.name << " failing allocation " << n;
            // Success is demanded only of a round without a failure, whereas the live and use
            // counts above must hold in every round.
            if (!failed)
            {
                EXPECT_TRUE(ok) << c.name;
                succeeded = true;
            }
            // The operation may have deleted rooms of its own: a successful "construct" leaves
            // gDeleted at 1, so the two releases below bring it to 3.
            int deletedBefore = gDeleted;
            QuiloRoomDestruct(&one);
            QuiloRoomDestruct(&two);
            EXPECT_EQ(gDeleted, deletedBefore + 2) << c.name;
        }
        EXPECT_TRUE(succeeded) << c.name;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
