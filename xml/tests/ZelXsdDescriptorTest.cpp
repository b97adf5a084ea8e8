#include "xml/ZelXsdDescriptor.h"

#include "xml/tests/ZelXsdTestVocabulary.h"

#include <gtest/gtest.h>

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
