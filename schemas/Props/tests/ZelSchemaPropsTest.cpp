#include "schemas/Props/ZelSchemaProps.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <stddef.h>

/* Both coordinates are always there: the content body is {lat; lon; allocator}, with no presence word. */
static_assert(offsetof(ZelGeoCoordsContentBody, lat) == 0 && offsetof(ZelGeoCoordsContentBody, lon) == 4 &&
                  offsetof(ZelGeoCoordsContentBody, allocator) == 8 &&
                  sizeof(ZelGeoCoordsContentBody) == 8 + sizeof(ZelAllocator*),
              "the coordinates' content body");

namespace
{
namespace QUILO_UNITY_ID
{

#define PROPS_ ZEL_PROPS_NAMESPACE
#define PROTOCOL_ ZEL_PROTOCOL_NAMESPACE

const std::string kSchema = QUILO_SCHEMA_DIR "/Props.xsd";

/* Every member present; the identity's children are the protocol's and declare its namespace. */
const std::string kProps = "<props xmlns=\"" PROPS_ "\"><name>ep &amp; co</name><loc><lat>3090</lat><lon>-15</lon></loc>"
                           "<pool>p2</pool><link>l</link><instance>i</instance>"
                           "<id><name xmlns=\"" PROTOCOL_ "\">client</name><version xmlns=\"" PROTOCOL_ "\">1.0</version></id>"
                           "<id><name xmlns=\"" PROTOCOL_ "\">sdk</name><version xmlns=\"" PROTOCOL_ "\"></version></id>"
                           "<o:x xmlns:o=\"urn:o\">k</o:x></props>";

std::string Document_(const ZelSharedPtr* props, ZelAllocator* allocator = ZelAllocatorGetDefault())
{
    return TestWritten([&](ZelString* out) { return ZelPropsSerialize(props, 0, out); }, allocator);
}

const ZelComponentPropertiesContentBody* Content_(const ZelSharedPtr* props)
{
    const auto* body = static_cast<const ZelComponentPropertiesBody*>(props->object);
    return static_cast<const ZelComponentPropertiesContentBody*>(body->content.object);
}

/* Builds kProps member by member; NULL, with nothing left, when an allocation fails. */
ZelSharedPtr* Build_(ZelSharedPtr* props, ZelAllocator* a)
{
    if (ZelComponentPropertiesConstruct(props, a) == NULL)
        return NULL;
    ZelSharedPtr loc = {}, client = {}, sdk = {};
    ZelVector<ZelSharedPtr> ids;
    ZelVector<ZelString> any;
    ZelVectorConstructDefault(&ids, a);
    ZelVectorConstructDefault(&any, a);
    bool ok = ZelGeoCoordsConstruct(&loc, 3090, -15, a) != NULL &&
              ZelProtocolIdentityConstructCStr(&client, "client", "1.0", a) != NULL &&
              ZelProtocolIdentityConstructCStr(&sdk, "sdk", "", a) != NULL && ZelVectorPushBack(&ids, &client) &&
              ZelVectorPushBack(&ids, &sdk) && ZelVectorAppendCStr(&any, "<o:x xmlns:o=\"urn:o\">k</o:x>", ZEL_FALSE);
    ok = ok && ZelComponentPropertiesSetNameCStr(props, "ep & co") != NULL &&
         ZelComponentPropertiesSetLoc(props, &loc) != NULL && ZelComponentPropertiesSetPoolCStr(props, "p1") != NULL &&
         ZelComponentPropertiesSetPoolCStr(props, "p2") != NULL && ZelComponentPropertiesSetLinkCStr(props, "l") != NULL &&
         ZelComponentPropertiesSetInstanceCStr(props, "i") != NULL && ZelComponentPropertiesSetId(props, &ids) != NULL &&
         ZelComponentPropertiesSetAny(props, &any) != NULL;
    for (ZelSharedPtr* h : {&loc, &client, &sdk})
        if (h->object != NULL)
            ZelSharedPtrDestruct(h);
    ZelVectorDestruct(&ids);
    ZelVectorDestruct(&any);
    if (!ok)
    {
        ZelSharedPtrDestruct(props);
        return NULL;
    }
    return props;
}

class ZelSchemaPropsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaPropsTest, BuiltAndParsedPropsWriteTheSameValidDocument)
{
    ZelSharedPtr built;
    ASSERT_NE(nullptr, Build_(&built, ZelAllocatorGetDefault()));
    EXPECT_EQ(0x7Fu, Content_(&built)->presence) << "seven members, pool set twice keeps one bit";
    EXPECT_EQ(kProps, Document_(&built));
    ExpectValidXml(kProps, kSchema);

    ZelSharedPtr* parsed = ZelPropsParseCStr(kProps.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, parsed);
    const ZelComponentPropertiesContentBody* c = Content_(parsed);
    EXPECT_EQ(0x7Fu, c->presence);
    EXPECT_EQ("ep & co", TestText(&c->name));
    ASSERT_EQ(2u, ZelVectorSize(&c->id));
    const auto* identity = static_cast<const ZelProtocolIdentityBody*>(c->id.begin[1].object);
    EXPECT_EQ("sdk", TestText(&static_cast<const ZelProtocolIdentityContentBody*>(identity->content.object)->name));
    const auto* loc = static_cast<const ZelGeoCoordsBody*>(c->loc.object);
    EXPECT_EQ(-15, static_cast<const ZelGeoCoordsContentBody*>(loc->content.object)->lon);
    EXPECT_EQ(kProps, Document_(parsed));

    /* The identity vector's deep copy shares no body with its source. */
    ZelVector<ZelSharedPtr> deep;
    ASSERT_NE(nullptr, ZelVector_ZelProtocolIdentityConstructDeepCopy(&deep, &c->id));
    EXPECT_FALSE(ZelSharedPtr_ZelProtocolIdentityEqual(&deep.begin[0], &c->id.begin[0]));
    EXPECT_EQ(TestWritten([&](ZelString* out) { return ZelVector_ZelProtocolIdentityWrite(&c->id, "id", "", "", PROTOCOL_, 0, out); }),
              TestWritten([&](ZelString* out) { return ZelVector_ZelProtocolIdentityWrite(&deep, "id", "", "", PROTOCOL_, 0, out); }));
    ZelVectorDestruct(&deep);
    ZelPropsDelete(parsed);
    ZelSharedPtrDestruct(&built);

    EXPECT_EQ(nullptr, ZelPropsParseCStr(NULL, 0, ZelAllocatorGetDefault()));
    EXPECT_EQ(nullptr, ZelPropsParseBufferCStr(kProps.c_str(), NULL));
}

TEST_F(ZelSchemaPropsTest, ChildrenDeclareTheNamespaceOnlyWhereItIsNotInScope)
{
    ZelSharedPtr props;
    ZelComponentPropertiesConstruct(&props, ZelAllocatorGetDefault());
    ZelComponentPropertiesSetNameCStr(&props, "n");
    ZelSharedPtr loc;
    ZelGeoCoordsConstruct(&loc, 1, 2, ZelAllocatorGetDefault());
    ZelComponentPropertiesSetLoc(&props, &loc);
    const struct
    {
        const char* name;
        const char* declare;
        const char* scope;
        const char* expected;
    } cases[] = {
        {"props", "", PROPS_, "<props><name>n</name><loc><lat>1</lat><lon>2</lon></loc></props>"},
        {"props", "", "urn:other",
         "<props><name xmlns=\"" PROPS_ "\">n</name><loc xmlns=\"" PROPS_
         "\"><lat>1</lat><lon>2</lon></loc></props>"},
        /* The content writer hands the caller's scope on: a declaration on props alone does not put
           the children in scope. */
        {"props", PROPS_, "urn:other",
         "<props xmlns=\"" PROPS_ "\"><name xmlns=\"" PROPS_ "\">n</name><loc xmlns=\"" PROPS_
         "\"><lat>1</lat><lon>2</lon></loc></props>"},
        {"", PROPS_, PROPS_, "<name>n</name><loc><lat>1</lat><lon>2</lon></loc>"},
        {"", "", PROPS_, "<name>n</name><loc><lat>1</lat><lon>2</lon></loc>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, TestWritten(
                                  [&](ZelString* out) {
                                      return ZelComponentPropertiesSerialize(&props, c.name, "", c.declare,
                                                                             c.scope, 0, out);
                                  }))
            << c.name << " declaring '" << c.declare << "' in scope " << c.scope;
    EXPECT_EQ("<lat>1</lat><lon>2</lon>",
              TestWritten([&](ZelString* out) { return ZelGeoCoordsSerializeNs(&loc, "", "", PROPS_, 0, out); }));

    /* Inside a document of the props namespace, the props element leaves the declaration to it. */
    EXPECT_EQ("<props><name>n</name><loc><lat>1</lat><lon>2</lon></loc></props>",
              TestWritten([&](ZelString* out) { return ZelPropsSerializeProps_(&props, "", PROPS_, 0, out); }));
    EXPECT_EQ("<props xmlns=\"" PROPS_ "\"><name>n</name><loc><lat>1</lat><lon>2</lon></loc></props>",
              TestWritten([&](ZelString* out) { return ZelPropsSerializeProps_(&props, PROPS_, "urn:other", 0, out); }));

    /* A setter through one handle of a shared value leaves the other, content included. */
    ZelSharedPtr copy;
    ZelSharedPtrConstructCopy(&copy, &props);
    ASSERT_NE(nullptr, ZelComponentPropertiesSetNameCStr(&copy, "m"));
    ASSERT_NE(nullptr, ZelGeoCoordsSetLat(&loc, 9));
    EXPECT_EQ("n", TestText(&Content_(&props)->name));
    EXPECT_EQ("m", TestText(&Content_(&copy)->name));
    EXPECT_NE(Content_(&props), Content_(&copy));
    EXPECT_EQ("<loc><lat>1</lat><lon>2</lon></loc>", TestWritten([&](ZelString* out) {
                  return ZelGeoCoordsSerialize(&Content_(&props)->loc, "loc", "", "", PROPS_, 0, out);
              }));
    for (ZelSharedPtr* h : {&props, &copy, &loc})
        ZelSharedPtrDestruct(h);
}

TEST_F(ZelSchemaPropsTest, BareBodiesAndBodyCopiesHoldTheirValues)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelGeoCoordsBody* coords = ZelGeoCoordsNewValues(5459, -2031, a);
    ASSERT_NE(nullptr, coords);
    ZelSharedPtr loc;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelGeoCoordsConstruct(&loc, coords, a));
    EXPECT_EQ("<loc><lat>5459</lat><lon>-2031</lon></loc>",
              TestWritten([&](ZelString* out) { return ZelGeoCoordsSerialize(&loc, "loc", "", "", PROPS_, 0, out); }));
    ZelSharedPtrDestruct(&loc);

    ZelComponentPropertiesContentBody* content = ZelComponentPropertiesContentNewValues(a);
    ASSERT_NE(nullptr, content);
    EXPECT_EQ(0u, content->presence);
    ZelComponentPropertiesContentBody copy;
    ZelSharedPtr props;
    ASSERT_NE(nullptr, ZelComponentPropertiesConstruct(&props, a));
    ASSERT_NE(nullptr, ZelComponentPropertiesSetPoolCStr(&props, "p"));
    ASSERT_NE(nullptr, ZelComponentPropertiesContentConstructCopy(&copy, Content_(&props)));
    EXPECT_EQ("p", TestText(&copy.pool));
    ZelComponentPropertiesContentDestruct(&copy);
    ZelSharedPtr wrapped;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelComponentPropertiesContentConstruct(&wrapped, content, a));
    ZelSharedPtrDestruct(&wrapped);
    ZelSharedPtrDestruct(&props);
}

/* Fails the n-th allocation for every n: each step succeeds whole or reports it, nothing leaks. */
TEST_F(ZelSchemaPropsTest, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            bool done = false;
            ZelSharedPtr props, clone;
            if (Build_(&props, allocator.get()) == NULL)
                return false;
            std::string text = Document_(&props, allocator.get());
            EXPECT_TRUE(text == kProps || text == "<failed>") << text;
            if (text == kProps && ZelSharedPtr_ZelComponentPropertiesConstructDeepCopy(&clone, &props) != NULL)
            {
                ZelSharedPtr* parsed = ZelPropsParseCStr(kProps.c_str(), 0, allocator.get());
                if (parsed != NULL)
                {
                    EXPECT_EQ(kProps, Document_(parsed));
                    done = true;
                    ZelPropsDelete(parsed);
                }
                ZelSharedPtrDestruct(&clone);
            }
            ZelSharedPtrDestruct(&props);
            return done;
        },
        30);
}
} // namespace QUILO_UNITY_ID
} // namespace
