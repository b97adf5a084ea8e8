#include "Zel/Os/ZelSharedHandle.h"

#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

int gHandleCategory = -1;
typedef ZelSharedHandle<&gHandleCategory> LoggingHandle;

/* Each object records its own deletion, so a test can tell which one went. */
struct Object
{
    int value;
    bool* deleted;
};

void DeleteObject(void* object, ZelAllocator* allocator)
{
    *static_cast<Object*>(object)->deleted = true;
    ZelAllocatorDeallocate(allocator, object, sizeof(Object));
}

ZelSharedPtr Make(int value, bool* deleted)
{
    *deleted = false;
    ZelAllocator* a = ZelAllocatorGetDefault();
    Object* object = static_cast<Object*>(ZelAllocatorAllocate(a, sizeof(Object)));
    *object = Object{value, deleted};
    ZelSharedPtr handle;
    EXPECT_NE(ZelSharedPtrConstruct(&handle, object, DeleteObject, a), nullptr);
    return handle;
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
    int category = ZelLogRegisterCategory("ZelSharedHandleTest", "shared handle test");
    ASSERT_GE(category, 0);
    gHandleCategory = category;
    ZelLogCapture log(category, {ZEL_LOGLEVEL_ERROR});

    bool oldDeleted, newDeleted;
    ZelSharedPtr target = Make(1, &oldDeleted);
    ZelSharedPtr source = Make(2, &newDeleted);

    ASSERT_EQ(LoggingHandle::Assign(&target, &target), &target);
    EXPECT_FALSE(oldDeleted);
    EXPECT_EQ(target.refCount->useCount, 1);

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

    for (ZelSharedPtr* h : {&first, &twin, &copy, &empty, &otherEmpty})
        ZelSharedHandle<>::Destruct(h);
    EXPECT_TRUE(firstDeleted);
    EXPECT_TRUE(secondDeleted);
}

} // namespace QUILO_UNITY_ID
} // namespace
