#include "xml/ZelXsdDescriptor.h"

#include "xml/tests/ZelXsdTestVocabulary.h"

#include <gtest/gtest.h>

#include <string.h>

#include <thread>
#include <utility>
#include <vector>

TEST(ZelXsdNameHash, ReadsBytesAsSignedFromZero)
{
    EXPECT_EQ(ZelXsdNameHash("rel"), 127587u);
    EXPECT_EQ(ZelXsdNameHash("XRD"), 98606u);
    EXPECT_EQ(ZelXsdNameHash("unparsed"), 435810018u);
    EXPECT_EQ(ZelXsdNameHash(""), 0u);
    /* 0xC3 counts as -61, and the sum wraps at 32 bits. */
    EXPECT_EQ(ZelXsdNameHash("\xC3"), (uint32_t)-61);
    EXPECT_EQ(ZelXsdNameHash("conferenceCreate"), ZelXsdNameHashLen("conferenceCreateXYZ", 16));
}

TEST(ZelXsdNameHash, TestVocabularyDeclarationsCarryTheirHash)
{
    for (const ZelXsdElementDescriptor* e : {&kTestCatalogDecl, &kTestTitleDecl, &kTestItemDecl, &kTestNameDecl,
                                             &kTestPriceDecl, &kTestCodeDecl, &kTestTagDecl})
        EXPECT_EQ(e->nameHash, ZelXsdNameHash(e->localName)) << e->localName;
    for (const ZelXsdAttributeDescriptor* a : {&kTestVersionDecl, &kTestIdDecl, &kTestKindDecl})
        EXPECT_EQ(a->nameHash, ZelXsdNameHash(a->name)) << a->name;
}

namespace
{
namespace QUILO_UNITY_ID
{

ZelXsdParticleDescriptor Element(uint32_t minOccurs)
{
    ZelXsdParticleDescriptor p = {};
    p.kind = ZEL_XSD_PARTICLE_ELEMENT;
    p.minOccurs = minOccurs;
    p.maxOccurs = 1;
    return p;
}
TEST(ZelXsdEmptiable, GroupsAndParticles)
{
    ZelXsdParticleDescriptor required = Element(1), optional = Element(0);
    const ZelXsdParticleDescriptor* oneRequired[] = {&required};
    const ZelXsdParticleDescriptor* twoOptional[] = {&optional, &optional};
    const ZelXsdParticleDescriptor* mixed[] = {&required, &optional};

    ZelXsdModelGroupDescriptor choice = {ZEL_XSD_GROUP_CHOICE, NULL, NULL, NULL, 1, oneRequired, 0};
    EXPECT_FALSE(ModelGroupIsEmptiable(&choice));
    choice.particleCount = 2;
    choice.particles = mixed;
    EXPECT_TRUE(ModelGroupIsEmptiable(&choice));
    choice.particleCount = 0;
    EXPECT_FALSE(ModelGroupIsEmptiable(&choice)) << "an empty choice";

    ZelXsdModelGroupDescriptor sequence = {ZEL_XSD_GROUP_SEQUENCE, NULL, NULL, NULL, 2, twoOptional, 0};
    EXPECT_TRUE(ModelGroupIsEmptiable(&sequence));
    sequence.particles = mixed;
    EXPECT_FALSE(ModelGroupIsEmptiable(&sequence));
    sequence.particleCount = 0;
    EXPECT_TRUE(ModelGroupIsEmptiable(&sequence)) << "an empty sequence";

    /* Only a required kind-4 particle looks into its group. */
    const ZelXsdModelGroupDescriptor* cell = &sequence;
    ZelXsdParticleDescriptor group = Element(1);
    group.kind = ZEL_XSD_PARTICLE_GROUP;
    group.modelGroup = &cell;
    EXPECT_TRUE(ParticleIsEmptiable(&group));
    group.kind = ZEL_XSD_PARTICLE_GROUP2;
    group.modelGroup2 = &cell;
    EXPECT_FALSE(ParticleIsEmptiable(&group));
    group.minOccurs = 0;
    EXPECT_TRUE(ParticleIsEmptiable(&group));
}

TEST(ZelXsdBuiltIns, CreateEmptyValuesAndShareTypeNames)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    void* v = ZelXsdSimpleType_ZelInt64.create(a);
    EXPECT_EQ(*static_cast<int64_t*>(v), 0);
    ZelXsdSimpleType_ZelInt64.destroy(v, a);
    ZelString* s = static_cast<ZelString*>(ZelXsdSimpleType_ZelString.create(a));
    EXPECT_EQ(s->size, 0u);
    ZelXsdSimpleType_ZelString.destroy(s, a);

    EXPECT_STREQ(ZelXsdSimpleType_PositiveInteger.typeName, "ZelXsdSimpleType_ZelUint64");
    EXPECT_STREQ(ZelXsdSimpleType_NegativeInteger.typeName, "ZelXsdSimpleType_ZelInt64");
    EXPECT_NE(&ZelXsdSimpleType_PositiveInteger, &ZelXsdSimpleType_ZelUint64);
    EXPECT_EQ(ZelXsdTypeReference_AnyType.simpleType, &ZelXsdSimpleType_AnyType);
    EXPECT_EQ(ZelXsdTypeReference_ZelBool.kind, (uint32_t)ZEL_XSD_TYPE_SIMPLE);
}

} // namespace QUILO_UNITY_ID
} // namespace

/* Blocks of every size, cut from lent chunks or not, freed on any thread and in any order: each is
   its own, aligned as the default allocator's, and every chunk goes back once its blocks and the
   arena have let go of it. */
TEST(ZelXsdArena, ChunksGoBackWithTheirLastBlockOnAnyThread)
{
    ZelAllocator* a = ZelXsdArenaAllocator();
    const uint64_t before = ZelXsdArenaGetChunkCount();
    void* unlent = ZelAllocatorAllocate(a, 40);
    ASSERT_NE(nullptr, unlent);
    EXPECT_EQ(0u, (uintptr_t)unlent % 16);
    EXPECT_EQ(before, ZelXsdArenaGetChunkCount()) << "no arena lent: the default allocator's block";

    ZelXsdArena arena;
    ZelXsdArenaConstruct(&arena);
    ZelXsdArena* outer = ZelXsdArenaLend(&arena);
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    for (size_t i = 0; i < 3000; ++i)
    {
        const size_t size = i % 500 == 7 ? 9000 + i : 1 + (i * 37) % 300;
        auto* b = static_cast<unsigned char*>(ZelAllocatorAllocate(a, size));
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(0u, (uintptr_t)b % 16);
        memset(b, (int)(i & 0xFF), size);
        blocks.emplace_back(b, size);
    }
    EXPECT_EQ(&arena, ZelXsdArenaLend(outer));
    EXPECT_LT(before + 1, ZelXsdArenaGetChunkCount());
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = 0; j < blocks[i].second; j += 61)
            ASSERT_EQ((unsigned char)(i & 0xFF), blocks[i].first[j]) << "block " << i << " overlaps another";

    /* Half go on another thread, the rest here after the arena has let go of its chunk. */
    std::thread other(
        [&]
        {
            for (size_t i = 0; i < blocks.size(); i += 2)
                ZelAllocatorDeallocate(a, blocks[i].first, blocks[i].second);
        });
    other.join();
    const uint64_t held = ZelXsdArenaGetChunkCount();
    EXPECT_LT(before, held) << "every chunk still has blocks out";
    ZelXsdArenaDestruct(&arena);
    for (size_t i = 1; i < blocks.size(); i += 2)
        ZelAllocatorDeallocate(a, blocks[i].first, blocks[i].second);
    EXPECT_EQ(before, ZelXsdArenaGetChunkCount());
    ZelAllocatorDeallocate(a, unlent, 40);

    /* A chunk whose blocks are all freed while it is current stays until the arena moves on. */
    ZelXsdArenaConstruct(&arena);
    outer = ZelXsdArenaLend(&arena);
    void* one = ZelAllocatorAllocate(a, 24);
    ZelXsdArenaLend(outer);
    ZelAllocatorDeallocate(a, one, 24);
    EXPECT_EQ(before + 1, ZelXsdArenaGetChunkCount());
    ZelXsdArenaDestruct(&arena);
    EXPECT_EQ(before, ZelXsdArenaGetChunkCount());
}

/* A thread keeps the chunk that went back last for its next start, which takes it when it fits and
   otherwise keeps the newer one; a kept chunk counts as given back, and the thread's end frees it. */
TEST(ZelXsdArena, AThreadKeepsOneChunkThatWentBackUntilItEnds)
{
    ZelAllocator* a = ZelXsdArenaAllocator();
    const uint64_t before = ZelXsdArenaGetChunkCount();
    std::thread worker(
        [&]
        {
            /* The middle block needs a larger chunk than the kept one; the last fits a chunk half
               the size of the one kept by then. */
            for (size_t size : {100u, 3000u, 100u, 100u})
            {
                ZelXsdArena arena;
                ZelXsdArenaConstruct(&arena);
                ZelXsdArena* outer = ZelXsdArenaLend(&arena);
                auto* b = static_cast<unsigned char*>(ZelAllocatorAllocate(a, size));
                ASSERT_NE(nullptr, b);
                memset(b, (int)size, size);
                ZelXsdArenaLend(outer);
                ZelXsdArenaDestruct(&arena);
                EXPECT_EQ(before + 1, ZelXsdArenaGetChunkCount()) << "the block is still out";
                EXPECT_EQ((unsigned char)size, b[size - 1]);
                ZelAllocatorDeallocate(a, b, size);
                EXPECT_EQ(before, ZelXsdArenaGetChunkCount());
            }
        });
    worker.join();
    EXPECT_EQ(before, ZelXsdArenaGetChunkCount());
}
