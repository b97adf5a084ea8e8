/*
 * Checks how a ZelPropertyValue copies, assigns, compares and hands out its payload, using
 * strings, vectors, numbers and shared or weak pointers. Values are constructed in place and
 * destructed by hand, so each construction needs its matching destruct before the storage is used
 * again. Ownership is watched from outside: a Counted object raises a counter when its deleter
 * runs, and a test allocator can be told to fail in the middle of an assignment.
 */
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestNamedPointer.h"

#include <gtest/gtest.h>

#include <math.h>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Default()
{
    return ZelAllocatorGetDefault();
}

// The counter lives in the test function, so it must outlive the last reference to the object,
// whose deleter writes through this pointer.
struct Counted
{
    int* deleted;
};

// The counter is raised before the delete because its address is stored in the object itself. The
// allocator goes unused: the tests create Counted with new, so delete is the matching release.
void DeleteCounted(void* object, ZelAllocator*)
{
    Counted* c = static_cast<Counted*>(object);
    ++*c->deleted;
    delete c;
}

/* A vector of n int values 0..n-1. */
void MakeInts(ZelVector<ZelPropertyValue>* v, int n)
{
    // v must be storage without a live vector, and the caller destructs it later. The result comes
    // back through a parameter because gtest's ASSERT macros need a function that returns void.
    ZelVectorConstructDefault(v, Default());
    for (int i = 0; i < n; ++i)
    {
        ZelPropertyValue e;
        ZelPropertyValueConstructInt(&e, i, ZEL_TRUE);
        ASSERT_TRUE(ZelVectorPushBack(v, &e));
        // The temporary ends on each turn, so the pushed element has to stand on its own.
        ZelPropertyValueDestruct(&e);
    }
}

// Copy construction takes over the flag with the payload, while assignment keeps the target's own
// flag: copy turns read-only, but target stays mutable although both now hold "locked".
TEST(ZelPropertyValueTest, ReadOnlyFlagTravelsWithCopiesButNotAssignments)
{
    ZelPropertyValue fixed, copy, target;
    ZelPropertyValueConstructCStr(&fixed, "locked", ZEL_FALSE, Default());
    ASSERT_NE(ZelPropertyValueConstructCopy(&copy, &fixed), nullptr);
    EXPECT_FALSE(ZelPropertyValueIsMutable(&copy));
    EXPECT_TRUE(ZelPropertyValueEqual(&copy, &fixed));

    ZelPropertyValueConstructInt(&target, 1, ZEL_TRUE);
    ASSERT_NE(ZelPropertyValueAssign(&target, &fixed), nullptr);
    EXPECT_TRUE(ZelPropertyValueIsMutable(&target));
    EXPECT_EQ(ZelPropertyValueGetType(&target), (uint32_t)ZEL_PROPERTYVALUETYPE_String);
    EXPECT_STREQ(ZelStringCStr(ZelPropertyValueGetString(&target)), "locked");

    /* A read-only target is never overwritten. */
    EXPECT_EQ(ZelPropertyValueAssign(&copy, &target), nullptr);
    // The refused source above held the same text as copy, so an overwrite would not have shown. A
    // bool source would change the type and give it away.
    ZelPropertyValue other;
    ZelPropertyValueConstructBool(&other, ZEL_TRUE, ZEL_TRUE);
    EXPECT_EQ(ZelPropertyValueAssign(&copy, &other), nullptr);
    EXPECT_EQ(ZelPropertyValueGetType(&copy), (uint32_t)ZEL_PROPERTYVALUETYPE_String);

    ZelPropertyValueDestruct(&fixed);
    ZelPropertyValueDestruct(&copy);
    ZelPropertyValueDestruct(&target);
    ZelPropertyValueDestruct(&other);
}

TEST(ZelPropertyValueTest, AssignReleasesTheOldPayload)
{
    /* The sanitizer catches a string or a vector element that is not released. */
    ZelPropertyValue target, source;
    ZelPropertyValueConstructCStr(&target, "a string long enough to own a block", ZEL_TRUE, Default());
    ZelPropertyValueConstructInt(&source, 42, ZEL_TRUE);
    ASSERT_NE(ZelPropertyValueAssign(&target, &source), nullptr);
    EXPECT_EQ(ZelPropertyValueGetType(&target), (uint32_t)ZEL_PROPERTYVALUETYPE_Int);
    EXPECT_EQ(*ZelPropertyValueGetInt(&target), 42);
    // Assign replaces a live value, whereas the vector constructor below starts a new one in this
    // storage, so the int value is ended first.
    ZelPropertyValueDestruct(&source);

    ZelVector<ZelPropertyValue> three, five;
    MakeInts(&three, 3);
    MakeInts(&five, 5);
    ZelPropertyValue small;
    ZelPropertyValueConstructVector(&small, &three, ZEL_TRUE);
    ZelPropertyValueConstructVector(&source, &five, ZEL_TRUE);
    // Shrinks source from five elements to three, so the old elements must be released and the
    // size must follow the new payload.
    ASSERT_NE(ZelPropertyValueAssign(&source, &small), nullptr);
    ASSERT_EQ(ZelVectorSize(ZelPropertyValueGetVector(&source)), 3u);
    EXPECT_TRUE(ZelPropertyValueEqual(&source, &small));

    /* A vector over an int becomes a copy of the vector. */
    ASSERT_NE(ZelPropertyValueAssign(&target, &small), nullptr);
    EXPECT_TRUE(ZelPropertyValueEqual(&target, &small));
    // Equal contents at a different address prove a separate block, which is why the values and
    // the original vectors can each be destructed below.
    EXPECT_NE(ZelPropertyValueGetVector(&target)->begin, three.begin);

    /* An element of the target's own vector as the source. */
    ZelPropertyValue element;
    // Element 2 holds the int 2. Assigning it ends the vector it lives in, so the assignment must
    // secure the element before it releases the old payload. The expected value is copied out
    // beforehand because the element's address is no longer valid afterwards.
    ZelPropertyValueConstructCopy(&element, ZelPropertyValueGetVector(&target)->begin + 2);
    ASSERT_NE(ZelPropertyValueAssign(&target, ZelPropertyValueGetVector(&target)->begin + 2), nullptr);
    EXPECT_TRUE(ZelPropertyValueEqual(&target, &element));

    for (ZelPropertyValue* v : {&target, &source, &small, &element})
        ZelPropertyValueDestruct(v);
    ZelVectorDestruct(&three);
    ZelVectorDestruct(&five);
}

TEST(ZelPropertyValueTest, FailedAssignThatChangesTypeLeavesFalse)
{
    ZelTestAllocator allocator;
    ZelPropertyValue target, source;
    // The source string is built while the allocator still works, so the failure hits the copy
    // made by the assignment and not the setup.
    ZelPropertyValueConstructCStr(&source, "a new string", ZEL_TRUE, allocator.get());
    ZelPropertyValueConstructInt(&target, 9, ZEL_TRUE);
    allocator.FailNow();
    EXPECT_EQ(ZelPropertyValueAssign(&target, &source), nullptr);
    allocator.Heal();
    // Neither the old 9 nor the new string remains, but target is still a valid value that can be
    // destructed. This differs from a refused read-only target, which also yields null but keeps
    // its content.
    EXPECT_EQ(ZelPropertyValueGetType(&target), (uint32_t)ZEL_PROPERTYVALUETYPE_Bool);
    EXPECT_EQ(*ZelPropertyValueGetBool(&target), 0);

    ZelPropertyValueDestruct(&target);
    ZelPropertyValueDestruct(&source);
}

TEST(ZelPropertyValueTest, Equality)
{
    int deleted = 0;
    ZelSharedPtr object, other;
    ZelSharedPtrConstruct(&object, new Counted{&deleted}, DeleteCounted, Default());
    // This object has a single strong reference. The weak pointer does not keep it alive, so
    // destructing other further down runs the deleter at once.
    ZelSharedPtrConstruct(&other, new Counted{&deleted}, DeleteCounted, Default());
    ZelWeakPtr weak;
    ZelWeakPtrConstructFromSharedPtr(&weak, &other);

    ZelPropertyValue nanA, nanB, plusZero, minusZero, shared, namedA, namedA2, namedB, weakA, weakB, intV, uintV,
        properties;
    ZelPropertyValueConstructFloat64(&nanA, NAN, ZEL_TRUE);
    ZelPropertyValueConstructFloat64(&nanB, NAN, ZEL_TRUE);
    ZelPropertyValueConstructFloat32(&plusZero, 0.0f, ZEL_TRUE);
    // Differs from plusZero in both the sign bit and the flag, so one comparison covers both: IEEE
    // floats treat 0.0 and -0.0 as equal.
    ZelPropertyValueConstructFloat32(&minusZero, -0.0f, ZEL_FALSE);
    ZelPropertyValueConstructSharedPtr(&shared, &object, ZEL_TRUE);
    ZelTestNamedSharedPtr(&namedA, &object, "A", ZEL_TRUE, Default());
    ZelTestNamedSharedPtr(&namedA2, &object, "A", ZEL_TRUE, Default());
    ZelTestNamedSharedPtr(&namedB, &object, "B", ZEL_TRUE, Default());
    ZelPropertyValueConstructWeakPtr(&weakA, &weak, ZEL_TRUE);
    ZelPropertyValueConstructWeakPtr(&weakB, &weak, ZEL_TRUE);
    ZelPropertyValueConstructInt(&intV, 5, ZEL_TRUE);
    ZelPropertyValueConstructUint(&uintV, 5, ZEL_TRUE);
    ZelProperties store;
    ZelPropertiesConstruct(&store, Default());
    ZelPropertyValueConstructProperties(&properties, &store, ZEL_TRUE);

    EXPECT_FALSE(ZelPropertyValueEqual(&nanA, &nanB));
    // Passing the same address twice rules out a shortcut that calls a value equal to itself
    // without looking at the payload.
    EXPECT_FALSE(ZelPropertyValueEqual(&nanA, &nanA));
    EXPECT_TRUE(ZelPropertyValueEqual(&plusZero, &minusZero)) << "the flag never takes part";
    // The name counts as well as the object: shared, namedA and namedB all point at one object yet
    // differ from each other. Int 5 and uint 5 differ by type alone, and a properties value is not
    // equal even to itself.
    EXPECT_FALSE(ZelPropertyValueEqual(&shared, &namedA));
    EXPECT_TRUE(ZelPropertyValueEqual(&namedA, &namedA2));
    EXPECT_FALSE(ZelPropertyValueEqual(&namedA, &namedB));
    EXPECT_FALSE(ZelPropertyValueEqual(&intV, &uintV));
    EXPECT_FALSE(ZelPropertyValueEqual(&properties, &properties));

    /* Weak values stay equal after the object died. */
    ZelSharedPtrDestruct(&other);
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(ZelPropertyValueEqual(&weakA, &weakB));

    for (ZelPropertyValue* v : {&nanA, &nanB, &plusZero, &minusZero, &shared, &namedA, &namedA2, &namedB, &weakA,
                                &weakB, &intV, &uintV, &properties})
        ZelPropertyValueDestruct(v);
    ZelPropertiesDestruct(&store);
    ZelWeakPtrDestruct(&weak);
    // Four of the values destructed above also held this object. This is the last reference, so
    // the second deletion happens here.
    ZelSharedPtrDestruct(&object);
    EXPECT_EQ(deleted, 2);
}

TEST(ZelPropertyValueTest, TypedAccessNeverConverts)
{
    int deleted = 0;
    ZelSharedPtr object;
    ZelSharedPtrConstruct(&object, new Counted{&deleted}, DeleteCounted, Default());
    ZelPropertyValue named, plain, uintV;
    ZelTestNamedSharedPtr(&named, &object, "Camera", ZEL_TRUE, Default());
    ZelPropertyValueConstructSharedPtr(&plain, &object, ZEL_TRUE);
    ZelPropertyValueConstructUint(&uintV, 3, ZEL_TRUE);
    // One reference each for object, named and plain.
    EXPECT_EQ(object.refCount->useCount.load(), 3);

    ASSERT_NE(ZelPropertyValueGetSharedPtr(&named), nullptr);
    EXPECT_EQ(ZelPropertyValueGetSharedPtr(&named)->object, object.object);
    ZelSharedPtr out;
    ZelSharedPtrConstructDefault(&out);
    // A named pointer can be read in place through the getter, but the copying accessor refuses it
    // and leaves out empty; the plain value is accepted.
    EXPECT_EQ(ZelPropertyValueCopySharedPtr(&named, &out), nullptr);
    ASSERT_NE(ZelPropertyValueCopySharedPtr(&plain, &out), nullptr);
    EXPECT_EQ(out.object, object.object);
    EXPECT_EQ(ZelPropertyValueGetWeakPtr(&named), nullptr);

    EXPECT_EQ(ZelPropertyValueGetInt(&uintV), nullptr);
    int32_t i = 0;
    uint32_t u = 0;
    // The stored 3 would fit an int32_t, yet the call fails: the type decides, not the range.
    EXPECT_EQ(ZelPropertyValueCopyInt(&uintV, &i), nullptr);
    ASSERT_NE(ZelPropertyValueCopyUint(&uintV, &u), nullptr);
    EXPECT_EQ(u, 3u);

    /* The value holding the last reference runs the deleter. */
    ZelSharedPtrDestruct(&out);
    // Four references existed before out was destructed: object, named, plain and out. Three are
    // gone after plain, so the deleter has not run yet; named takes the count from 1 to 0.
    ZelSharedPtrDestruct(&object);
    ZelPropertyValueDestruct(&plain);
    EXPECT_EQ(deleted, 0);
    ZelPropertyValueDestruct(&named);
    EXPECT_EQ(deleted, 1);
    ZelPropertyValueDestruct(&uintV);
}

} // namespace QUILO_UNITY_ID
} // namespace
