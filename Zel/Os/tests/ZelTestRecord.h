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

template <>
struct ZelElementTraits<TestRecord>
{
    static TestRecord* ConstructCopy(TestRecord* slot, const TestRecord* value)
    {
        if (!TestRecordTick_(&gTestRecord.copyFailAfter))
            return nullptr;
        ++gTestRecord.copies;
        slot->value = new int(*value->value);
        return slot;
    }
    static TestRecord* Assign(TestRecord* element, const TestRecord* value)
    {
        if (!TestRecordTick_(&gTestRecord.assignFailAfter))
            return nullptr;
        ++gTestRecord.assigns;
        *element->value = *value->value;
        return element;
    }
    static void Destruct(TestRecord* element)
    {
        gTestRecord.destroyed.push_back(*element->value);
        delete element->value;
    }
    static int Equal(const TestRecord* a, const TestRecord* b) { return *a->value == *b->value; }
    static int Less(const TestRecord* a, const TestRecord* b) { return *a->value < *b->value; }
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
