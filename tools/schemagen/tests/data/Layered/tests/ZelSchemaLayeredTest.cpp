/*
 * Parses small command and reply documents, looks into the handles and bodies they produce, and
 * compares the text written back. Both derived types hold a handle to a header, their base, and
 * the header in turn holds its own handles for attributes and content. The tests walk down that
 * chain, so each step must be non-null before the next is read. The XML module has to be
 * initialized before a parse and the parsed value deleted through its own type.
 */
#include "schemas/Layered/ZelSchemaLayered.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "urn:quilo:layered"

class ZelSchemaLayeredTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

template <typename Body>
const Body* Body_(const ZelSharedPtr* handle)
{
    // The cast is unchecked: the caller must name the body type that the handle really holds, and
    // the result lives only as long as that handle's value.
    return static_cast<const Body*>(handle->object);
}

/* The base's attributes stand on the derived element but live in the base's own attribute part;
   the derived part holds its own alone. The base's default is preset there too. */
TEST_F(ZelSchemaLayeredTest, BaseKeepsItsOwnAttributes)
{
    const struct
    {
        const char* document;
        const char* written;
    } cases[] = {
        {"<command xmlns=\"" NS_ "\" version=\"2\" odd=\"x\" id=\"c1\" focus=\"true\"><dialog>5</dialog><verb>go</verb></command>",
         "<command xmlns=\"" NS_ "\" id=\"c1\" version=\"2\" focus=\"true\"><dialog>5</dialog><verb>go</verb></command>"},
        {"<reply xmlns=\"" NS_ "\" version=\"3\"><dialog>1</dialog><code>7</code></reply>",
         "<reply xmlns=\"" NS_ "\" version=\"3\" focus=\"false\"><dialog>1</dialog><code>7</code></reply>"},
    };
    for (const auto& c : cases)
    {
        // Character 1 follows the opening bracket, so "<command" gives 'c' and "<reply" gives 'r'.
        bool command = c.document[1] == 'c';
        ZelSharedPtr* value = command ? ZelLayeredCommandParseCStr(c.document, 0, ZelAllocatorGetDefault())
                                       : ZelLayeredReplyParseCStr(c.document, 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, value) << c.document;
        const ZelSharedPtr* header = command ? &Body_<ZelLayeredCommandBody>(value)->header
                                             : &Body_<ZelLayeredReplyBody>(value)->header;
        const auto* attributes = Body_<ZelLayeredHeaderAttributesBody>(&Body_<ZelLayeredHeaderBody>(header)->attributes);
        EXPECT_EQ(command ? 2u : 3u, attributes->version);
        // Version is required and takes no presence bit. The one bit set is that of focus, also
        // for the reply, whose document leaves focus out and gets the preset false.
        EXPECT_EQ(1u, attributes->presence);
        EXPECT_EQ(command ? 1 : 0, attributes->focus);
        if (command)
        {
            const auto* own = Body_<ZelLayeredCommandAttributesBody>(&Body_<ZelLayeredCommandBody>(value)->attributes);
            EXPECT_EQ("c1", TestText(&own->id));
        }
        std::string written = TestWritten([&](ZelString* out) {
            return command ? ZelLayeredCommandSerialize(value, 0, out) : ZelLayeredReplySerialize(value, 0, out);
        });
        // Attributes come out own first, then the base's, whatever the input order: id moves ahead
        // of version, and the undeclared odd is dropped.
        EXPECT_EQ(c.written, written);
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/Layered.xsd");
        if (command)
            ZelLayeredCommandDelete(value);
        else
            ZelLayeredReplyDelete(value);
    }
}

/* The parser builds a derived value's base from the element alone, never a default first that the
   element's would replace: one whose element gives no base attribute still holds a whole base. */
TEST_F(ZelSchemaLayeredTest, BaseComesFromTheElementAlone)
{
    ZelSharedPtr* value = ZelLayeredCommandParseCStr(
        "<command xmlns=\"" NS_ "\" id=\"c2\"><dialog>4</dialog><verb>stop</verb></command>", 0,
        ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, value);
    const ZelSharedPtr* header = &Body_<ZelLayeredCommandBody>(value)->header;
    ASSERT_NE(nullptr, header->object);
    ASSERT_NE(nullptr, Body_<ZelLayeredHeaderBody>(header)->attributes.object);
    ASSERT_NE(nullptr, Body_<ZelLayeredHeaderBody>(header)->content.object);
    const auto* attributes = Body_<ZelLayeredHeaderAttributesBody>(&Body_<ZelLayeredHeaderBody>(header)->attributes);
    // Version is required, so it exists with the value 0 and is written as version="0" though the
    // element never gave it.
    EXPECT_EQ(0u, attributes->version);
    EXPECT_EQ(0, attributes->focus);
    std::string written = TestWritten([&](ZelString* out) { return ZelLayeredCommandSerialize(value, 0, out); });
    EXPECT_EQ("<command xmlns=\"" NS_ "\" id=\"c2\" version=\"0\" focus=\"false\"><dialog>4</dialog><verb>stop</verb>"
              "</command>",
              written);
    ZelLayeredCommandDelete(value);
}
} // namespace QUILO_UNITY_ID
} // namespace
