#include "schemas/XmppComponentMessage/ZelSchemaXmppComponentMessage.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ ZEL_XMPP_COMPONENT_MESSAGE_NS

class ZelSchemaXmppComponentMessageTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* Extra elements are kept in order and written back unchanged after message. */
TEST_F(ZelSchemaXmppComponentMessageTest, NotifyKeepsItsExtensions)
{
    const std::string doc = "<notify xmlns=\"" NS_ "\"><topic>t</topic><message>a &lt; b</message>"
                            "<e k=\"1\" xmlns=\"urn:e\">x</e><f xmlns=\"urn:f\"></f></notify>";
    ZelSharedPtr* notify = ZelXmppComponentMessageNotifyParseCStr(doc.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, notify);
    ASSERT_NE(nullptr, ZelXmppComponentMessageGetExtensions(notify));
    EXPECT_EQ(2u, ZelVectorSize(ZelXmppComponentMessageGetExtensions(notify)));
    const std::string written = TestWritten([&](ZelString* out) { return ZelXmppComponentMessageNotifySerialize(notify, 0, out); });
    EXPECT_EQ(doc, written);
    ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppComponentMessage.xsd");
    ZelXmppComponentMessageNotifyDelete(notify);

}

/* Inside an iq of another namespace only the request's own start tag declares the namespace. */
TEST_F(ZelSchemaXmppComponentMessageTest, RequestInsideAnotherNamespace)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr request;
    /* Built from the C texts the component management has, under the constructor's plain name. */
    ASSERT_NE(nullptr, ZelXmppComponentMessageConstruct(&request, "conf<1>", "\"&\"", a));
    EXPECT_EQ("<request xmlns=\"" NS_ "\"><topic>conf&lt;1></topic><message>&quot;&amp;&quot;</message></request>",
              TestWritten([&](ZelString* out) { return ZelXmppComponentMessageSerialize(&request, "request", "", NS_, "jabber:client", 0, out); }));

    ZelVector<ZelString> one, two;
    ZelVectorConstructDefault(&one, a);
    ZelVectorConstructDefault(&two, a);
    ASSERT_TRUE(ZelVectorAppendCStr(&one, "<a xmlns=\"urn:a\"></a>", ZEL_FALSE) && ZelVectorAppendCStr(&two, "<b xmlns=\"urn:b\"></b>", ZEL_FALSE));
    ASSERT_NE(nullptr, ZelXmppComponentMessageSetExtensions(&request, &one));
    ASSERT_NE(nullptr, ZelXmppComponentMessageSetExtensions(&request, &two));
    const std::string written = TestWritten([&](ZelString* out) { return ZelXmppComponentMessageRequestSerialize(&request, 0, out); });
    EXPECT_NE(std::string::npos, written.find("<b xmlns=\"urn:b\"></b></request>"));
    EXPECT_EQ(std::string::npos, written.find("urn:a"));
    ZelVectorDestruct(&one);
    ZelVectorDestruct(&two);
    ZelSharedPtrDestruct(&request);
}

/* What the parser starts each element from: empty topic and message, written by any of the three writers. */
TEST_F(ZelSchemaXmppComponentMessageTest, CreatedValueIsEmptyUnderEveryElementName)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr* created = ZelXmppComponentMessageCreate(a);
    ASSERT_NE(nullptr, created);
    const struct
    {
        const char* name;
        ZelBool (*write)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t, ZelString*);
    } writers[] = {{"request", ZelXmppComponentMessageRequestConvC2Xml},
                   {"notify", ZelXmppComponentMessageNotifyConvC2Xml},
                   {"reply", ZelXmppComponentMessageReplyConvC2Xml}};
    for (const auto& w : writers)
        EXPECT_EQ(std::string("<") + w.name + " xmlns=\"" NS_ "\"><topic></topic><message></message></" + w.name + ">",
                  TestWritten([&](ZelString* out) { return w.write(created, w.name, "", NS_, NS_, 0, out); }));
    kZelXmppComponentMessageType.destroy(created, a);
}
} // namespace QUILO_UNITY_ID
} // namespace
