#include "PortalSoapTestSupport.h"
#include "schemas/PortalSoap/ZelSchemaPortalSoapRoutines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {
namespace QUILO_UNITY_ID {

std::vector<const ZelXsdParticleDescriptor*> Particles_(const ZelXsdModelGroupDescriptor& group)
{
    return std::vector<const ZelXsdParticleDescriptor*>(group.particles, group.particles + group.particleCount);
}

/* The envelope's records by name are the ones the parser reaches from the root table, which holds the
   Envelope's particle and then null. */
TEST(PortalSoapTables, NamedRecordsAreTheTablesTheRootReaches)
{
    static_assert(std::is_same_v<decltype(ZelPortalSoapEnvelopeGetRootTable()), const ZelXsdRootDescriptor*>);
    static_assert(std::is_same_v<decltype(ZelPortalSoapEnvelopeRootTable), const ZelXsdRootDescriptor&>);
    EXPECT_EQ(&ZelPortalSoapEnvelopeRootTable, ZelPortalSoapEnvelopeGetRootTable());
    EXPECT_EQ(&ZelPortalSoapEnvelopeParticle, ZelPortalSoapEnvelopeRootTable.rootParticle);
    EXPECT_EQ(nullptr, ZelPortalSoapEnvelopeRootTable.reserved);
    /* The cell the parse entry points start from is the table's first entry itself. */
    EXPECT_EQ(&kZelPortalSoapEnvelopeRootCell, &ZelPortalSoapEnvelopeRootTable.rootParticle);
    EXPECT_EQ(&ZelPortalSoapEnvelopeTypeAttributesParticle, ZelPortalSoapEnvelopeTypeDescriptor.attributes);
    EXPECT_EQ(&ZelPortalSoapEnvelopeTypeContentParticle, ZelPortalSoapEnvelopeTypeDescriptor.content);
    EXPECT_STREQ("ZelPortalSoapEnvelopeType", ZelPortalSoapEnvelopeTypeDescriptor.typeName);
    EXPECT_EQ(0u, ZelPortalSoapEnvelopeTypeAttributes.useCount);
    EXPECT_EQ(1u, ZelPortalSoapEnvelopeTypeAttributes.anyAttribute);
    EXPECT_EQ((std::vector<const ZelXsdParticleDescriptor*>{&ZelPortalSoapEnvelopeTypeHeaderParticle,
                                                            &ZelPortalSoapEnvelopeTypeBodyParticle,
                                                            &ZelPortalSoapEnvelopeTypeAnyParticle}),
              Particles_(ZelPortalSoapEnvelopeTypeSequence));

    EXPECT_EQ(nullptr, ZelPortalSoapBodyTypeDescriptor.attributes);
    EXPECT_EQ(&ZelPortalSoapBodyTypeContentParticle, ZelPortalSoapBodyTypeDescriptor.content);
    const auto alternatives = Particles_(ZelPortalSoapBodyTypeChoice);
    ASSERT_FALSE(alternatives.empty());
    EXPECT_EQ(&ZelPortalSoapBodyTypeFaultParticle, alternatives.back());
    EXPECT_NE(alternatives.end(),
              std::find(alternatives.begin(), alternatives.end(), &ZelPortalSoapBodyTypeLogInResponseParticle));
    /* Every particle of the envelope's tables names the envelope's namespace, the references too:
       the referenced element's own declaration decides what they match. */
    for (const ZelXsdParticleDescriptor* p : alternatives)
        EXPECT_STREQ(ZelPortalSoapEnvelopeTypeBodyParticle.ns, p->ns);

    EXPECT_EQ(&ZelPortalSoapFaultTypeContentParticle, ZelPortalSoapFaultTypeDescriptor.content);
    EXPECT_EQ((std::vector<const ZelXsdParticleDescriptor*>{
                  &ZelPortalSoapFaultTypeFaultcodeParticle, &ZelPortalSoapFaultTypeFaultstringParticle,
                  &ZelPortalSoapFaultTypeFaultactorParticle, &ZelPortalSoapFaultTypeDetailParticle}),
              Particles_(ZelPortalSoapFaultTypeSequence));
}

/* The named callbacks are the records' own: a set stores a copy, and refuses a particle of another record. */
TEST(PortalSoapTables, CallbacksFillTheirRecordsValue)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    auto* code = static_cast<ZelString*>(ZelPortalSoapFaultTypeFaultcodeParticleCreate(a));
    ASSERT_NE(nullptr, code);
    ZelString text;
    ASSERT_NE(nullptr, ZelStringConstructCStrLen(&text, "soap:Server", 11, a));
    ASSERT_TRUE(ZelPortalSoapFaultTypeFaultcodeParticleSet(code, &text));
    ZelStringDestruct(&text);

    auto* content = static_cast<ZelSharedPtr*>(ZelPortalSoapFaultTypeSequenceCreate(a));
    ASSERT_NE(nullptr, content);
    ZelSharedPtr before;
    ZelSharedPtrConstructCopy(&before, content);
    ASSERT_TRUE(ZelPortalSoapFaultTypeSequenceSet(content, code, &ZelPortalSoapFaultTypeFaultcodeParticle));
    EXPECT_FALSE(ZelPortalSoapFaultTypeSequenceSet(content, code, &ZelPortalSoapEnvelopeTypeHeaderParticle));
    const auto* body = static_cast<const ZelPortalSoapFaultTypeContentBody*>(content->object);
    EXPECT_EQ(11u, ZelStringLength(&body->faultcode));
    EXPECT_EQ(0, memcmp("soap:Server", ZelStringCStr(&body->faultcode), 11));
    /* Copy on write: the value shared before keeps its empty code. */
    EXPECT_EQ(0u, ZelStringLength(&static_cast<const ZelPortalSoapFaultTypeContentBody*>(before.object)->faultcode));

    ZelSharedPtrDestruct(&before);
    ZelPortalSoapFaultTypeSequenceDestroy(content, a);
    ZelPortalSoapFaultTypeFaultcodeParticleDestroy(code, a);
}

} // namespace QUILO_UNITY_ID
} // namespace
