#ifndef ZEL_OS_TESTS_ZELTESTRECORD_H
#define ZEL_OS_TESTS_ZELTESTRECORD_H

#include "Zel/Os/ZelElementTraits.h"

#include <vector>

/* An owning record whose copy and assignment fail on demand and whose destructions are logged,
   so that tests see failure paths, leaks (through the sanitizer) and destruction order. */
struct TestRecord
{
    int* value;
};

struct TestRecordControl
{
    int copyFailAfter = -1;
    int assignFailAfter = -1;
    int copies = 0;
    int assigns = 0;
    std::vector<int> destroyed;
};

inline TestRecordControl gTestRecord;

inline bool TestRecordTick_(int* counter)
{
    if (*counter == 0)
        return false;
    if (*counter > 0)
        --*counter;
    return true;
}

/* The same record, declared movable as bytes: containers move it without copying. */
struct MovingTestRecord
{
    int* value;
};

template <typename R>
struct TestRecordTraits_
{
    static R* ConstructCopy(R* slot, const R* value)
    {
        if (!TestRecordTick_(&gTestRecord.copyFailAfter))
            return nullptr;
        ++gTestRecord.copies;
        slot->value = new int(*value->value);
        return slot;
    }
    static R* Assign(R* element, const R* value)
    {
        if (!TestRecordTick_(&gTestRecord.assignFailAfter))
            return nullptr;
        ++gTestRecord.assigns;
        *element->value = *value->value;
        return element;
    }
    static void Destruct(R* element)
    {
        gTestRecord.destroyed.push_back(*element->value);
        delete element->value;
    }
    static int Equal(const R* a, const R* b) { return *a->value == *b->value; }
    static int Less(const R* a, const R* b) { return *a->value < *b->value; }
};

template <>
struct ZelElementTraits<TestRecord> : TestRecordTraits_<TestRecord>
{
};

template <>
struct ZelElementTraits<MovingTestRecord> : TestRecordTraits_<MovingTestRecord>
{
    static constexpr bool bitwiseMovable = true;
};

/* A record value that lives for the test's scope. */
struct TestRecordValue
{
    int storage;
    TestRecord record;
    explicit TestRecordValue(int v) : storage(v), record{&storage} {}
    const TestRecord* get() const { return &record; }
};

inline void TestRecordReset()
{
    gTestRecord = TestRecordControl();
}

#endif
