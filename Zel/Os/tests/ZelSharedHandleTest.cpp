/*
 * Tests the ZelSharedHandle wrapper over ZelSharedPtr: wrapping, copying, assigning, comparing and
 * destructing. Objects carry a pointer to a flag in the test, which DeleteObject sets, so a test
 * sees the moment the last reference goes. Tests that expect or rule out log output register a
 * category first and capture its errors. Handles are released by explicit Destruct calls.
 */
#include "Zel/Os/ZelSharedHandle.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// LoggingHandle is bound to the address of this variable, not its value, so the id can be filled
// in at run time. It stays -1 until HandleCategory stores one.
std::atomic<int> gHandleCategory{-1};
typedef ZelSharedHandle<&gHandleCategory> LoggingHandle;

int HandleCategory()
{
    gHandleCategory = ZelLogRegisterCategory("ZelSharedHandleTest", "shared handle test");
    EXPECT_GE(gHandleCategory, 0);
    return gHandleCategory;
}

/* Each object records its own deletion, so a test can tell which one went. */
struct Object
{
    int value;
    bool* deleted;
};

// The flag is set before the memory goes back because the pointer to it lives inside the object.
// The size must match the one NewObject asked for.
void DeleteObject(void* object, ZelAllocator* allocator)
{
    *static_cast<Object*>(object)->deleted = true;
    ZelAllocatorDeallocate(allocator, object, sizeof(Object));
}

Object* NewObject(ZelAllocator* allocator, int value, bool* deleted)
{
    *deleted = false;
    Object* object = static_cast<Object*>(ZelAllocatorAllocate(allocator, sizeof(Object)));
    *object = Object{value, deleted};
    return object;
}

// The returned handle carries the object's single reference, which the caller must destruct while
// the flag is still in scope.
ZelSharedPtr Make(int value, bool* deleted)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr handle;
    EXPECT_NE(ZelSharedPtrConstruct(&handle, NewObject(a, value, deleted), DeleteObject, a), nullptr);
    return handle;
}

TEST(ZelSharedHandleTest, WrapGivesTheObjectBackWhenNoBlockCanBeHad)
{
    ZelLogCapture log(HandleCategory(), {ZEL_LOGLEVEL_ERROR});
    ZelTestAllocator allocator;
    bool deleted;
    // Allocated before FailNow, so the only request left to fail is the one Wrap makes for the
    // count block.
    Object* object = NewObject(allocator.get(), 1, &deleted);
    ZelSharedPtr handle;
    allocator.FailNow();
    EXPECT_EQ(LoggingHandle::Wrap(&handle, object, DeleteObject, allocator.get(), "impl"), nullptr);
    allocator.Heal();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(handle.refCount, nullptr);
    EXPECT_EQ(handle.object, nullptr);
    // The failed wrap left the handle empty, so destructing it does not delete the object a second
    // time.
    ZelSharedHandle<>::Destruct(&handle);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Error constructing shared pointer for impl impl "});

    object = NewObject(allocator.get(), 2, &deleted);
    ASSERT_EQ(LoggingHandle::Wrap(&handle, object, DeleteObject, allocator.get(), "impl"), &handle);
    EXPECT_EQ(handle.object, object);
    ZelSharedHandle<>::Destruct(&handle);
    EXPECT_TRUE(deleted);
    // The one message is still that of the failed wrap above, since the capture keeps what it has
    // gathered.
    EXPECT_EQ(log.Messages().size(), 1u) << "a successful wrap logs nothing";
}

TEST(ZelSharedHandleTest, CopySharesAndDestructReleasesOnlyTheLast)
{
    bool deleted;
    ZelSharedPtr a = Make(1, &deleted);
    ZelSharedPtr b;
    ASSERT_EQ(ZelSharedHandle<>::ConstructCopy(&b, &a), &b);
    EXPECT_EQ(b.object, a.object);
    EXPECT_EQ(a.refCount->useCount, 2);

    ZelSharedHandle<>::Destruct(&a);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(b.refCount->useCount, 1);
    ZelSharedHandle<>::Destruct(&b);
    EXPECT_TRUE(deleted);
}

TEST(ZelSharedHandleTest, AssignReleasesTheOldObjectAndSelfAssignKeepsIt)
{
    ZelLogCapture log(HandleCategory(), {ZEL_LOGLEVEL_ERROR});
    bool oldDeleted, newDeleted;
    ZelSharedPtr target = Make(1, &oldDeleted);
    ZelSharedPtr source = Make(2, &newDeleted);

    // The count is 1 here, so an assignment that released the target first would delete the object
    // it is about to share.
    ASSERT_EQ(LoggingHandle::Assign(&target, &target), &target);
    EXPECT_FALSE(oldDeleted);
    EXPECT_EQ(target.refCount->useCount, 1);

    // The first object had only this owner and is deleted, while the second goes from one
    // reference to two.
    ASSERT_EQ(LoggingHandle::Assign(&target, &source), &target);
    EXPECT_TRUE(oldDeleted);
    EXPECT_EQ(static_cast<Object*>(target.object)->value, 2);
    EXPECT_EQ(source.refCount->useCount, 2);

    /* Assigning a handle that already shares the object changes no count. */
    ASSERT_EQ(ZelSharedHandle<>::Assign(&target, &source), &target);
    EXPECT_EQ(source.refCount->useCount, 2);
    EXPECT_TRUE(log.Messages().empty()) << "a successful assignment logs nothing";

    ZelSharedHandle<>::Destruct(&target);
    ZelSharedHandle<>::Destruct(&source);
    EXPECT_TRUE(newDeleted);
}

TEST(ZelSharedHandleTest, EqualComparesObjectsNotContents)
{
    bool firstDeleted, secondDeleted;
    ZelSharedPtr first = Make(5, &firstDeleted);
    ZelSharedPtr twin = Make(5, &secondDeleted);
    ZelSharedPtr copy;
    ZelSharedHandle<>::ConstructCopy(&copy, &first);
    ZelSharedPtr empty, otherEmpty;
    ZelSharedPtrConstructDefault(&empty);
    ZelSharedPtrConstructDefault(&otherEmpty);

    EXPECT_TRUE(ZelSharedHandle<>::Equal(&first, &copy));
    EXPECT_FALSE(ZelSharedHandle<>::Equal(&first, &twin)) << "same value, different objects";
    EXPECT_FALSE(ZelSharedHandle<>::Equal(&first, &empty));
    EXPECT_TRUE(ZelSharedHandle<>::Equal(&empty, &otherEmpty));

    // The first object has two owners, first and copy, so it goes only when copy is destructed,
    // third in this order. The empty handles release nothing.
    for (ZelSharedPtr* h : {&first, &twin, &copy, &empty, &otherEmpty})
        ZelSharedHandle<>::Destruct(h);
    EXPECT_TRUE(firstDeleted);
    EXPECT_TRUE(secondDeleted);
}

} // namespace QUILO_UNITY_ID
} // namespace
