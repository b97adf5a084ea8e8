#include "model/ZelRecordMembers.h"
#include "model/tests/ZelModelTestSupport.h"

namespace
{
namespace QUILO_UNITY_ID
{

/* One member of each kind the template handles, with a plain one last. */
struct Record
{
    ZelString name;
    ZelVector<ZelString> list;
    ZelBitVector bits;
    int32_t count;
};

typedef ZelRecordMembers<Record, &Record::name, &Record::list, &Record::bits, &Record::count> Members;

void Build(Record* r, const char* name, int32_t count, ZelAllocator* allocator)
{
    EXPECT_NE(ZelStringConstructCStr(&r->name, name, allocator), nullptr);
    ZelVectorConstructEmpty(&r->list, allocator);
    for (const char* text : {"one", "two"})
    {
        ZelTestString s(text, allocator);
        EXPECT_TRUE(ZelVectorPushBack(&r->list, s.get()));
    }
    ZelBitVectorConstructDefault(&r->bits, allocator);
    EXPECT_TRUE(ZelBitVectorSet(&r->bits, 70));
    r->count = count;
}

bool SameAs(const Record* r, const Record* s)
{
    return ZelStringEqual(&r->name, &s->name) && ZelVectorSize(&r->list) == ZelVectorSize(&s->list) &&
           ZelStringEqual(&r->list.begin[1], &s->list.begin[1]) && ZelBitVectorIsSet(&r->bits, 70) &&
           r->count == s->count;
}

/* Every allocation the copy makes fails in turn: a failed copy gives back every block (the
   allocator checks), a successful one holds every member. */
TEST(ZelRecordMembers, CopyUndoesTheBuiltMembersWhenOneFails)
{
    int rounds = ZelSweepAllocations(
        [](ZelSweepRound& r)
        {
            Record source, copy;
            Build(&source, "source", 7, r.get());
            r.fail();
            bool ok = Members::ConstructCopy(&copy, &source) == &copy;
            r.heal();
            if (ok)
            {
                EXPECT_TRUE(SameAs(&copy, &source));
                Members::Destruct(&copy);
            }
            Members::Destruct(&source);
            return ok;
        });
    EXPECT_GE(rounds, 4) << "the name, the list, its strings and the bits each allocate";
}

/* A failed assignment leaves a record that still destroys cleanly, and the plain member after
   the failed one keeps its old value. */
TEST(ZelRecordMembers, AssignStopsAtTheFirstFailureAndSetsPlainMembersLast)
{
    int rounds = ZelSweepAllocations(
        [](ZelSweepRound& r)
        {
            Record source, target;
            Build(&source, "a much longer source name", 7, r.get());
            EXPECT_NE(ZelStringConstructCStr(&target.name, "t", r.get()), nullptr);
            ZelVectorConstructEmpty(&target.list, r.get());
            ZelBitVectorConstructDefault(&target.bits, r.get());
            target.count = 1;
            r.fail();
            bool ok = Members::Assign(&target, &source) == &target;
            r.heal();
            if (ok)
                EXPECT_TRUE(SameAs(&target, &source));
            else
                EXPECT_EQ(target.count, 1);
            Members::Destruct(&target);
            Members::Destruct(&source);
            return ok;
        });
    EXPECT_GE(rounds, 3) << "the name, the list and the bits each allocate";

    ZelTestAllocator a;
    Record r;
    Build(&r, "self", 3, a.get());
    EXPECT_EQ(Members::Assign(&r, &r), &r);
    EXPECT_EQ(ZelTestText(&r.name), "self");
    EXPECT_EQ(ZelVectorSize(&r.list), 2u);
    Members::Destruct(&r);
}

} // namespace QUILO_UNITY_ID
} // namespace
