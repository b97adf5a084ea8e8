#include "schemas/XmppData/ZelSchemaXmppData.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "jabber:x:data"

const std::string kSchema = QUILO_SCHEMA_DIR "/XmppData.xsd";

std::string Written_(const ZelSharedPtr* x)
{
    return TestWritten([&](ZelString* out) { return ZelXmppDataXSerialize(x, 0, out); });
}

std::string Field_(const ZelSharedPtr* field)
{
    return TestWritten([&](ZelString* out) { return ZelXmppDataFieldElementSerialize(field, 0, out); });
}

class ZelSchemaXmppDataTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* The published forms parse as the stream reads them (one puts a field's options before its values);
   what they write is valid, and parsing it again writes the same bytes. */
TEST_F(ZelSchemaXmppDataTest, PublishedExamplesRoundTrip)
{
    std::ifstream in(QUILO_TEST_DATA_DIR "/xep-0004-forms.txt");
    std::string line;
    int count = 0;
    while (std::getline(in, line))
    {
        SCOPED_TRACE(line);
        ZelSharedPtr* x =
            ZelXmppDataXParseCStr(line.c_str(), ZEL_XSD_PARSER_FLAG_UNORDERED, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, x);
        const std::string written = Written_(x);
        ExpectValidXml(written, kSchema);
        ZelSharedPtr* again = ZelXmppDataXParseCStr(written.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(written, Written_(again));
        ZelXmppDataXDelete(again);
        ZelXmppDataXDelete(x);
        ++count;
    }
    EXPECT_EQ(6, count);
}

TEST_F(ZelSchemaXmppDataTest, ParsedDocumentsAreWrittenInTheirCanonicalForm)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        /* The parse-time type default is written back, before var. */
        {"<field xmlns='" NS_ "' var='v'/>",
         "<field xmlns=\"" NS_ "\" type=\"text-single\" var=\"v\"></field>"},
        /* A type text outside the list keeps the default instead of reading as "boolean". */
        {"<field xmlns='" NS_ "' type='Boolean'/>", "<field xmlns=\"" NS_ "\" type=\"text-single\"></field>"},
        /* required is an empty pair after desc; the rest in sequence order, which a stream parser
           (sequences in any order) takes in any order. */
        {"<field xmlns='" NS_ "' type='boolean'><value>1</value><required/><desc>d</desc></field>",
         "<field xmlns=\"" NS_
         "\" type=\"boolean\"><desc>d</desc><required></required><value>1</value></field>"},
    };
    for (const auto& c : cases)
    {
        ZelSharedPtr* field =
            ZelXmppDataFieldElementParseCStr(c.in, ZEL_XSD_PARSER_FLAG_UNORDERED, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, field) << c.in;
        EXPECT_EQ(c.out, Field_(field)) << c.in;
        ZelXmppDataFieldElementDelete(field);
    }

    const char* shuffled = "<x xmlns='" NS_ "' type='result'><item><field var='a'/></item><field var='f'/><title>T</title></x>";
    ZelSharedPtr* x = ZelXmppDataXParseCStr(shuffled, 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, x);
    EXPECT_EQ("<x xmlns=\"" NS_ "\" type=\"result\"><title>T</title><field type=\"text-single\" var=\"f\"></field>"
              "<item><field type=\"text-single\" var=\"a\"></field></item></x>",
              Written_(x));
    ZelXmppDataXDelete(x);

    for (const char* bad :
         {"<x xmlns='" NS_ "' type='form' lang='en'/>" /* undeclared attribute, strict */,
          /* a field's children are a sequence: out of order only for a stream parser */
          "<x xmlns='" NS_ "' type='form'><field><value>1</value><desc>d</desc></field></x>"})
        EXPECT_EQ(nullptr, ZelXmppDataXParseCStr(bad, 0, ZelAllocatorGetDefault())) << bad;
}

/* A missing or unknown form type never reads as "cancel", the first literal. */
TEST_F(ZelSchemaXmppDataTest, UnknownFormTypeIsNoLiteral)
{
    for (const char* doc : {"<x xmlns='" NS_ "' type='poll'/>", "<x xmlns='" NS_ "'/>"})
    {
        ZelSharedPtr* x = ZelXmppDataXParseCStr(doc, 0, ZelAllocatorGetDefault());
        if (x == nullptr)
            continue; /* refusing it is as safe */
        ASSERT_NE(nullptr, ZelXmppDataElementGetType(x)) << doc;
        EXPECT_EQ(ZEL_XSD_ENUM_UNKNOWN, *ZelXmppDataElementGetType(x)) << doc;
        EXPECT_EQ(std::string::npos, Written_(x).find("cancel")) << doc;
        ZelXmppDataXDelete(x);
    }
}

/* A form type outside the list, whether built so or read so, is written as an empty value. */
TEST_F(ZelSchemaXmppDataTest, FormTypeOutsideTheListIsWrittenEmpty)
{
    ZelSharedPtr built;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelXmppDataElementConstructDefault(&built, ZelAllocatorGetDefault()));
    EXPECT_EQ("<x xmlns=\"" NS_ "\" type=\"\"></x>", Written_(&built));
    ZelSharedPtrDestruct(&built);
    ZelSharedPtr* read =
        ZelXmppDataXParseCStr("<x xmlns='" NS_ "' type='poll'/>", 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, read);
    EXPECT_EQ("<x xmlns=\"" NS_ "\" type=\"\"></x>", Written_(read));
    ZelXmppDataXDelete(read);
}

/* Text inside required changes nothing: the field is required and writes it back empty. */
TEST_F(ZelSchemaXmppDataTest, TextInsideRequiredIsIgnored)
{
    for (const char* inside : {"", "junk", "true"})
    {
        SCOPED_TRACE(inside);
        const std::string doc =
            std::string("<field xmlns='" NS_ "' var='a'><required>") + inside + "</required></field>";
        ZelSharedPtr* field = ZelXmppDataFieldElementParseCStr(doc.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, field);
        ASSERT_NE(nullptr, ZelXmppDataFieldGetRequired(field));
        EXPECT_EQ(ZEL_XSD_EMPTY, *ZelXmppDataFieldGetRequired(field));
        EXPECT_EQ("<field xmlns=\"" NS_ "\" type=\"text-single\" var=\"a\"><required></required></field>",
                  Field_(field));
        ZelXmppDataFieldElementDelete(field);
    }
}

TEST_F(ZelSchemaXmppDataTest, BuiltFieldHasNoTypeAndCopiesDetach)
{
    ZelSharedPtr field;
    ASSERT_NE(nullptr, ZelXmppDataFieldConstruct(&field, ZelAllocatorGetDefault()));
    EXPECT_EQ("<field xmlns=\"" NS_ "\"></field>", Field_(&field));
    ASSERT_NE(nullptr, ZelXmppDataFieldSetVarCStr(&field, "first"));

    ZelSharedPtr copy;
    ZelSharedPtr_ZelXmppDataFieldConstructCopy(&copy, &field);
    ASSERT_NE(nullptr, ZelXmppDataFieldSetType(&copy, 2));
    ASSERT_NE(nullptr, ZelXmppDataFieldSetVarCStr(&copy, "FORM_TYPE"));
    EXPECT_EQ("<field xmlns=\"" NS_ "\" var=\"first\"></field>", Field_(&field));
    EXPECT_EQ("<field xmlns=\"" NS_ "\" type=\"hidden\" var=\"FORM_TYPE\"></field>", Field_(&copy));
    ZelSharedPtrDestruct(&copy);

    /* A form built in code, with every allocation failing in turn: nothing leaks, nothing half-built. */
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            ZelAllocator* a = &allocator.base;
            ZelSharedPtr x = {}, f = {};
            ZelVector<ZelSharedPtr> fields;
            ZelVectorConstructDefault(&fields, a);
            bool ok = ZelXmppDataElementConstruct(&x, 1, a) != NULL && ZelXmppDataElementSetTitleCStr(&x, "Room Search") != NULL &&
                      ZelXmppDataFieldConstruct(&f, a) != NULL && ZelXmppDataFieldSetVarCStr(&f, "jid") != NULL &&
                      ZelVectorPushBack(&fields, &f) && ZelXmppDataElementSetFields(&x, &fields) != NULL;
            if (ok)
            {
                EXPECT_EQ("<x xmlns=\"" NS_ "\" type=\"form\"><title>Room Search</title><field var=\"jid\"></field></x>", Written_(&x));
            }
            for (ZelSharedPtr* h : {&x, &f})
                if (h->object != NULL)
                    ZelSharedPtrDestruct(h);
            ZelVectorDestruct(&fields);
            return ok;
        },
        4);
    ZelSharedPtrDestruct(&field);
}

/* Text setters take the C string under their plain name and the ZelString under the String one. */
TEST_F(ZelSchemaXmppDataTest, TextSettersTakeBothForms)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr x = {}, field = {};
    ZelString label;
    ASSERT_NE(nullptr, ZelStringConstructCStrLen(&label, "Nick & co", 9, a));
    ASSERT_NE(nullptr, ZelXmppDataFieldConstruct(&field, a));
    ASSERT_NE(nullptr, ZelXmppDataFieldSetVar(&field, "nick"));
    ASSERT_NE(nullptr, ZelXmppDataFieldSetLabel(&field, "first"));
    ASSERT_NE(nullptr, ZelXmppDataFieldSetLabelString(&field, &label));
    EXPECT_EQ("<field xmlns=\"" NS_ "\" label=\"Nick &amp; co\" var=\"nick\"></field>", Field_(&field));
    ASSERT_NE(nullptr, ZelXmppDataElementConstruct(&x, 1, a));
    ASSERT_NE(nullptr, ZelXmppDataElementSetTitle(&x, "T"));
    EXPECT_EQ("<x xmlns=\"" NS_ "\" type=\"form\"><title>T</title></x>",
              TestWritten([&](ZelString* out) { return ZelXmppDataElementConvC2Xml(&x, "x", "", NS_, "", 0, out); }));
    ZelStringDestruct(&label);
    ZelSharedPtrDestruct(&field);
    ZelSharedPtrDestruct(&x);
}
} // namespace QUILO_UNITY_ID
} // namespace
