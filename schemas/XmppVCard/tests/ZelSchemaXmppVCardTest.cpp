#include "schemas/XmppVCard/ZelSchemaXmppVCard.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "vcard-temp"

const uint32_t kAnyOrder_ = ZEL_XSD_OPTION_SEQUENCE_AS_ALL;

std::string Written_(const ZelSharedPtr* card)
{
    return TestWritten([&](ZelString* out) { return ZelXmppVCardElementSerialize(card, 0, out); });
}

ZelSharedPtr* Parse_(const char* text)
{
    ZelString s;
    ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault());
    ZelSharedPtr* card = ZelXmppVCardParse(&s, kAnyOrder_, ZelAllocatorGetDefault());
    ZelStringDestruct(&s);
    return card;
}

class ZelSchemaXmppVCardTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaXmppVCardTest, PublishedExamplesRoundTrip)
{
    EXPECT_EQ(4,
              ExpectExamplesRoundTrip(QUILO_TEST_DATA_DIR "/xep-0054.txt", QUILO_SCHEMA_DIR "/XmppVCard.xsd",
                                      Parse_, Written_, ZelXmppVCardElementDelete));
}

/* Items keep document order; children of structured items come back in the card's own order. */
TEST_F(ZelSchemaXmppVCardTest, ItemsWriteBack)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"<FN>A</FN><FN>B &amp; C</FN>", "<FN>A</FN><FN>B &amp; C</FN>"},
        {"<TEL><NUMBER>+1</NUMBER><CELL/><VOICE/></TEL>",
         "<TEL><VOICE></VOICE><CELL></CELL><NUMBER>+1</NUMBER></TEL>"},
        {"<ORG><ORGUNIT>a</ORGUNIT><ORGUNIT>b</ORGUNIT></ORG>",
         "<ORG><ORGUNIT>a</ORGUNIT><ORGUNIT>b</ORGUNIT></ORG>"},
        {"<ADR><CTRY>NZ</CTRY><INTL/><WORK/><PREF/></ADR>",
         "<ADR><WORK></WORK><INTL></INTL><PREF></PREF><CTRY>NZ</CTRY></ADR>"},
        {"<KEY><CRED>k</CRED><TYPE>x509</TYPE></KEY><CATEGORIES><KEYWORD>a</KEYWORD></CATEGORIES>",
         "<KEY><TYPE>x509</TYPE><CRED>k</CRED></KEY><CATEGORIES><KEYWORD>a</KEYWORD></CATEGORIES>"},
        {"<PHOTO><BINVAL>AAAA</BINVAL><TYPE>image/png</TYPE></PHOTO><CLASS><PRIVATE/></"
         "CLASS><AGENT><EXTVAL>u</EXTVAL></AGENT>",
         "<PHOTO><TYPE>image/png</TYPE><BINVAL>AAAA</BINVAL></PHOTO><CLASS><PRIVATE></PRIVATE></"
         "CLASS><AGENT><EXTVAL>u</EXTVAL></AGENT>"},
        {"<SOUND><PHONETIC>pee-ter</PHONETIC></SOUND><GEO><LON>2</LON><LAT>1</LAT></GEO><SORT-STRING>s</"
         "SORT-STRING>",
         "<SOUND><PHONETIC>pee-ter</PHONETIC></SOUND><GEO><LAT>1</LAT><LON>2</LON></GEO><SORT-STRING>s</"
         "SORT-STRING>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        const std::string doc = std::string("<vCard xmlns='" NS_ "'>") + c.in + "</vCard>";
        ZelSharedPtr* card = Parse_(doc.c_str());
        ASSERT_NE(nullptr, card);
        const std::string written = Written_(card);
        EXPECT_EQ(std::string("<vCard xmlns=\"" NS_ "\">") + c.out + "</vCard>", written);
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppVCard.xsd");
        ZelXmppVCardElementDelete(card);
    }
}

/* KEY and CATEGORIES are sequences, read in any order only under the flag the client parses with; TYPE and
   BINVAL of PHOTO and LOGO come in any order whatever the flags. */
TEST_F(ZelSchemaXmppVCardTest, ChildOrder)
{
    const struct
    {
        const char* in;
        bool strict;
    } cases[] = {
        {"<KEY><CRED/><TYPE/></KEY>", false},
        {"<KEY><TYPE/><CRED/></KEY>", true},
        {"<KEY><CRED/></KEY>", true},
        {"<CATEGORIES><KEYWORD>a</KEYWORD><KEYWORD>b</KEYWORD></CATEGORIES>", true},
        {"<PHOTO><BINVAL/><TYPE/></PHOTO>", true},
        {"<PHOTO><TYPE/><BINVAL/></PHOTO>", true},
        {"<LOGO><BINVAL/><TYPE/></LOGO>", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        const std::string doc = std::string("<vCard xmlns='" NS_ "'>") + c.in + "</vCard>";
        ZelString s;
        ZelStringConstructCStr(&s, doc.c_str(), ZelAllocatorGetDefault());
        for (const uint32_t flags : {0u, kAnyOrder_})
        {
            ZelSharedPtr* card = ZelXmppVCardParse(&s, flags, ZelAllocatorGetDefault());
            EXPECT_EQ(c.strict || flags == kAnyOrder_, card != nullptr) << "flags " << flags;
            if (card != nullptr)
                ZelXmppVCardElementDelete(card);
        }
        ZelStringDestruct(&s);
    }
}

/* Another root, a nested card under AGENT, a TEL without its NUMBER, no text or no allocator. */
/* One item alone is written as its own element, declaring the namespace only outside a vCard. */
TEST_F(ZelSchemaXmppVCardTest, ItemIsWrittenAsItsElement)
{
    ZelSharedPtr* card =
        Parse_("<vCard xmlns='" NS_ "'><FN>A &amp; B</FN><TEL><CELL/><NUMBER>1</NUMBER></TEL></vCard>");
    ASSERT_NE(nullptr, card);
    EXPECT_EQ(1u, ZelXmppVCardGetPresence(card));
    const ZelVector<ZelSharedPtr>* items = ZelXmppVCardGetItems(card);
    ASSERT_NE(nullptr, items);
    ASSERT_EQ(2u, ZelVectorSize(items));
    struct
    {
        size_t item;
        const char* nsInScope;
        const char* out;
    } cases[] = {
        {0, "", "<FN xmlns=\"" NS_ "\">A &amp; B</FN>"},
        {0, NS_, "<FN>A &amp; B</FN>"},
        {1, NS_, "<TEL><CELL></CELL><NUMBER>1</NUMBER></TEL>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(c.out, TestWritten(
                             [&](ZelString* out) {
                                 return ZelXmppVCardItemConvC2Xml(&items->begin[c.item], NS_, c.nsInScope, 0,
                                                                  out);
                             }));
    }
    ZelSharedPtr none;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelXmppVCardItemConstructDefault(&none, ZelAllocatorGetDefault()));
    EXPECT_EQ("",
              TestWritten([&](ZelString* out) { return ZelXmppVCardItemConvC2Xml(&none, NS_, "", 0, out); }));
    ZelSharedPtrDestruct(&none);
    ZelXmppVCardElementDelete(card);

    ZelSharedPtr empty;
    ASSERT_NE(nullptr, ZelXmppVCardConstruct(&empty, ZelAllocatorGetDefault()));
    EXPECT_EQ(0u, ZelXmppVCardGetPresence(&empty)) << "a card without items has bit 0 clear";
    EXPECT_EQ("<vCard xmlns=\"" NS_ "\"></vCard>", Written_(&empty));
    ZelSharedPtrDestruct(&empty);
}

TEST_F(ZelSchemaXmppVCardTest, RefusedDocuments)
{
    for (const char* text : {"", "<vcard xmlns='" NS_ "'/>", "<vCard xmlns='urn:other'/>",
                             "<vCard xmlns='" NS_ "'><AGENT><vCard><FN>x</FN></vCard></AGENT></vCard>",
                             "<vCard xmlns='" NS_ "'><TEL><VOICE/></TEL></vCard>"})
    {
        SCOPED_TRACE(text);
        ZelSharedPtr* card = Parse_(text);
        EXPECT_EQ(nullptr, card);
        if (card != nullptr)
            ZelXmppVCardElementDelete(card);
    }
    EXPECT_EQ(nullptr, ZelXmppVCardParse(nullptr, kAnyOrder_, ZelAllocatorGetDefault()));
    ZelString s;
    ZelStringConstructCStr(&s, "<vCard xmlns='" NS_ "'/>", ZelAllocatorGetDefault());
    EXPECT_EQ(nullptr, ZelXmppVCardParse(&s, kAnyOrder_, nullptr));
    ZelStringDestruct(&s);
}
} // namespace QUILO_UNITY_ID
} // namespace
