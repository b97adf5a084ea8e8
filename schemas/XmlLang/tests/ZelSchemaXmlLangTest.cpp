#include "schemas/XmlLang/ZelSchemaXmlLang.h"
#include "schemas/XmlLang/ZelSchemaXmlLangRoutines.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

#define LANG_NS_ ZEL_XML_NAMESPACE_NS

class ZelSchemaXmlLangTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* Only the exact literal stores a code; anything else leaves the value as it was. */
TEST_F(ZelSchemaXmlLangTest, OnlyTheExactLiteralConverts)
{
    const struct
    {
        const char* text;
        bool stored;
    } cases[] = {{"en", true}, {"fr", false}, {"EN", false}, {"", false}, {"en-GB", false}};
    for (const auto& c : cases)
    {
        uint32_t value = 77;
        EXPECT_EQ(c.stored, ZelXmlNamespaceLangTypeConvXml2C(c.text, &value) != ZEL_FALSE) << c.text;
        EXPECT_EQ(c.stored ? 0u : 77u, value) << c.text;
    }
    /* "en" is the one literal: every code, one outside the list included, is written as it. */
    for (uint32_t code : {0u, 1u, 77u, ZEL_XSD_ENUM_UNKNOWN})
    {
        EXPECT_EQ("<lang>en</lang>", TestWritten([&](ZelString* out) { return ZelXmlNamespaceLangTypeConvC2Xml(&code, "lang", "", "", "", 0, out); })) << code;
        EXPECT_EQ("en", TestWritten([&](ZelString* out) { return ZelXmlNamespaceLangTypeConvC2Xml(&code, "", "", "", "", 0, out); })) << code;
    }
}

std::string Written_(const ZelSharedPtr* body)
{
    return TestWritten([&](ZelString* out) { return ZelXmlNamespaceBodyElementSerialize(body, 0, out); });
}

TEST_F(ZelSchemaXmlLangTest, BodyRoundTripsItsTextAndLanguage)
{
    const std::string doc = "<body xmlns=\"" LANG_NS_ "\" lang=\"en\">a &amp; b</body>";
    ZelSharedPtr* body = ZelXmlNamespaceBodyElementParseCStr(doc.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, body);
    ASSERT_NE(nullptr, ZelXmlNamespaceBodyGetLang(body));
    EXPECT_EQ(0u, *ZelXmlNamespaceBodyGetLang(body));
    EXPECT_EQ(doc, Written_(body));
    ExpectValidXml(doc, QUILO_SCHEMA_DIR "/XmlLang.xsd");
    ZelXmlNamespaceBodyElementDelete(body);

    /* "en" is the one language written: any other that was given comes back as "en". */
    body = ZelXmlNamespaceBodyElementParseCStr("<body xmlns=\"" LANG_NS_ "\" lang=\"fr\">t</body>", 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, body);
    ASSERT_NE(nullptr, ZelXmlNamespaceBodyGetLang(body));
    EXPECT_EQ("<body xmlns=\"" LANG_NS_ "\" lang=\"en\">t</body>", Written_(body));
    ZelXmlNamespaceBodyElementDelete(body);
}

/* "xml:lang", as servers write the language, is the declared "lang": a strict parser takes it, a
   lenient one says nothing about it, and it is written back as "lang" with "en". */
TEST_F(ZelSchemaXmlLangTest, PrefixedLangIsTheLanguage)
{
    for (const char* value : {"en", "fr"})
    {
        SCOPED_TRACE(value);
        const std::string doc = std::string("<body xmlns=\"" LANG_NS_ "\" xml:lang=\"") + value + "\">t</body>";
        ZelSharedPtr* body = ZelXmlNamespaceBodyElementParseCStr(doc.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, body);
        EXPECT_NE(nullptr, ZelXmlNamespaceBodyGetLang(body));
        EXPECT_EQ("<body xmlns=\"" LANG_NS_ "\" lang=\"en\">t</body>", Written_(body));
        ZelXmlNamespaceBodyElementDelete(body);

        ZelLogCapture warnings(ZelXsdParserGetLogCategory(), {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
        ZelXsdParser parser;
        ASSERT_NE(nullptr, ZelXsdParserConstruct(&parser, ZelXmlNamespaceBodyElementGetRootCell(), 0, ZelAllocatorGetDefault()));
        ZelXsdParserSetLenient(&parser, 1);
        body = static_cast<ZelSharedPtr*>(ZelXsdParserParse(&parser, doc.data(), doc.size()));
        ZelXsdParserDestruct(&parser);
        ASSERT_NE(nullptr, body);
        EXPECT_NE(nullptr, ZelXmlNamespaceBodyGetLang(body));
        EXPECT_EQ(std::vector<std::string>{}, warnings.Messages());
        ZelXmlNamespaceBodyElementDelete(body);
    }
    /* Another prefix is another attribute. */
    EXPECT_EQ(nullptr, ZelXmlNamespaceBodyElementParseCStr("<body xmlns=\"" LANG_NS_ "\" x:lang=\"en\" "
                                                           "xmlns:x=\"urn:x\">t</body>",
                                                           0, ZelAllocatorGetDefault()));
}

/* The copied graph below hands its copied attributes particle to the body's setter as the original. */
const ZelXsdComplexTypeDescriptor* gBodyType_;
const ZelXsdParticleDescriptor* gCopiedAttributes_;

ZelBool SetAsOriginal_(void* value, void* child, const ZelXsdParticleDescriptor* descriptor)
{
    if (descriptor == gCopiedAttributes_)
        descriptor = gBodyType_->attributes;
    return gBodyType_->set(value, child, descriptor);
}

/* Under an attribute set that lets any attribute pass, "xml:lang" is still the language, not one of
   the attributes the flag drops. The body's own graph has no such flag, so the test reads a copy of it
   with the flag set. */
TEST_F(ZelSchemaXmlLangTest, PrefixedLangIsReadUnderTheAnyAttributeFlag)
{
    const ZelXsdParticleDescriptor* root = *ZelXmlNamespaceBodyElementGetRootCell();
    const ZelXsdComplexTypeDescriptor* bodyType = root->element->type->complexType;
    ASSERT_NE(nullptr, bodyType);
    ZelXsdAttributeSetDescriptor anySet = **bodyType->attributes->attributeSet;
    ASSERT_EQ(0, anySet.anyAttribute);
    anySet.anyAttribute = 1;
    const ZelXsdAttributeSetDescriptor* anySetCell = &anySet;
    ZelXsdParticleDescriptor attributes = *bodyType->attributes;
    attributes.attributeSet = &anySetCell;
    ZelXsdComplexTypeDescriptor type = *bodyType;
    type.attributes = &attributes;
    type.set = SetAsOriginal_;
    gBodyType_ = bodyType;
    gCopiedAttributes_ = &attributes;
    ZelXsdTypeReference reference = *root->element->type;
    reference.complexType = &type;
    ZelXsdElementDescriptor element = *root->element;
    element.type = &reference;
    ZelXsdParticleDescriptor particle = *root;
    particle.element = &element;
    ZelXsdRootCell cell = &particle;

    const std::string doc = "<body xmlns=\"" LANG_NS_ "\" xml:lang=\"en\">t</body>";
    ZelXsdParser parser;
    ASSERT_NE(nullptr, ZelXsdParserConstruct(&parser, &cell, 0, ZelAllocatorGetDefault()));
    auto* body = static_cast<ZelSharedPtr*>(ZelXsdParserParse(&parser, doc.data(), doc.size()));
    ZelXsdParserDestruct(&parser);
    ASSERT_NE(nullptr, body);
    EXPECT_NE(nullptr, ZelXmlNamespaceBodyGetLang(body));
    EXPECT_EQ("<body xmlns=\"" LANG_NS_ "\" lang=\"en\">t</body>", Written_(body));
    ZelXmlNamespaceBodyElementDelete(body);
}
/* One global "lang" declaration serves every vocabulary: the body's attribute set holds only a
   reference to it. */
TEST_F(ZelSchemaXmlLangTest, TheBodysLanguageRefersToTheGlobalAttribute)
{
    EXPECT_EQ(ZEL_XSD_ATTRIBUTE_USE_DECLARATION, kZelXmlNamespace_langUse.kind);
    ASSERT_NE(nullptr, kZelXmlNamespace_langUse.declaration);
    EXPECT_STREQ("lang", kZelXmlNamespace_langUse.declaration->name);
    EXPECT_EQ(3990562u, kZelXmlNamespace_langUse.declaration->nameHash);
    EXPECT_EQ(&ZelXsdSimpleType_ZelXmlNamespaceLangType,
              kZelXmlNamespace_langUse.declaration->type->simpleType);

    const ZelXsdComplexTypeDescriptor* bodyType =
        (*ZelXmlNamespaceBodyElementGetRootCell())->element->type->complexType;
    const ZelXsdAttributeSetDescriptor* set = *bodyType->attributes->attributeSet;
    ASSERT_EQ(1u, set->useCount);
    EXPECT_EQ(&kZelXmlNamespaceBody_langUse, set->uses[0]);
    EXPECT_EQ(ZEL_XSD_ATTRIBUTE_USE_REFERENCE, set->uses[0]->kind);
    EXPECT_EQ(nullptr, set->uses[0]->declaration);
    ASSERT_NE(nullptr, set->uses[0]->referencedUse);
    EXPECT_EQ(&kZelXmlNamespace_langUse, *set->uses[0]->referencedUse);

    /* The set callback takes the language under the reference use only. */
    ZelAllocator* a = ZelAllocatorGetDefault();
    auto* attrs = static_cast<ZelSharedPtr*>(ZelXmlNamespaceBodyAttributesCreate_(a));
    ASSERT_NE(nullptr, attrs);
    uint32_t lang = 0;
    EXPECT_FALSE(ZelXmlNamespaceBodyAttributesSet_(attrs, &lang, &kZelXmlNamespace_langUse));
    EXPECT_EQ(0u, static_cast<const ZelXmlNamespaceBodyAttributesBody*>(attrs->object)->presence);
    ZelXmlNamespaceBodyAttributesDestroy_(attrs, a);
}

/* The parser's set callbacks copy on write: a value that shares its body keeps what it had. */
TEST_F(ZelSchemaXmlLangTest, SetCallbacksStoreIntoTheirOwnBody)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    EXPECT_STREQ("ZelXmlNamespaceLangType", ZelXsdSimpleType_ZelXmlNamespaceLangType.converter->xmlTypeName);

    auto* attrs = static_cast<ZelSharedPtr*>(ZelXmlNamespaceBodyAttributesCreate_(a));
    ASSERT_NE(nullptr, attrs);
    ZelSharedPtr sharedAttrs;
    ZelSharedPtrConstructCopy(&sharedAttrs, attrs);
    uint32_t lang = 0;
    ASSERT_TRUE(ZelXmlNamespaceBodyAttributesSet_(attrs, &lang, &kZelXmlNamespaceBody_langUse));
    EXPECT_EQ(1u, static_cast<const ZelXmlNamespaceBodyAttributesBody*>(attrs->object)->presence);
    EXPECT_EQ(0u, static_cast<const ZelXmlNamespaceBodyAttributesBody*>(attrs->object)->lang);
    EXPECT_EQ(0u, static_cast<const ZelXmlNamespaceBodyAttributesBody*>(sharedAttrs.object)->presence);

    auto* body = static_cast<ZelSharedPtr*>(ZelXmlNamespaceBodyCreate_(a));
    ASSERT_NE(nullptr, body);
    ZelSharedPtr sharedBody;
    ZelSharedPtrConstructCopy(&sharedBody, body);
    ZelString text;
    ASSERT_NE(nullptr, ZelStringConstructCStrLen(&text, "hi", 2, a));
    ASSERT_TRUE(ZelXmlNamespaceBodySet_(body, &text, &kZelXmlNamespaceBodyBaseParticle));
    ASSERT_TRUE(ZelXmlNamespaceBodySet_(body, attrs, &kZelXmlNamespaceBodyAttributesParticle));
    const auto* b = static_cast<const ZelXmlNamespaceBodyBody*>(body->object);
    EXPECT_EQ("hi", TestText(&b->text));
    EXPECT_EQ(attrs->object, b->attributes.object);
    EXPECT_EQ("", TestText(&static_cast<const ZelXmlNamespaceBodyBody*>(sharedBody.object)->text));
    EXPECT_EQ("<body xmlns=\"" LANG_NS_ "\" lang=\"en\">hi</body>", Written_(body));

    ZelStringDestruct(&text);
    ZelXmlNamespaceBodyDestroy_(body, a);
    ZelXmlNamespaceBodyAttributesDestroy_(attrs, a);
    ZelSharedPtrDestruct(&sharedBody);
    ZelSharedPtrDestruct(&sharedAttrs);
}
} // namespace QUILO_UNITY_ID
} // namespace
