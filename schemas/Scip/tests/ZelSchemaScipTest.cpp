#include "schemas/Scip/ZelSchemaScip.h"

#include "tests/support/E2eSupport.h"
#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
#define SCIP_ ZEL_SCIP_NAMESPACE
#define SCEL_ ZEL_SCEL_NAMESPACE
#define PROTOCOL_ ZEL_PROTOCOL_NAMESPACE

const std::string kSchema = QUILO_SCHEMA_DIR "/Scip.xsd";
const std::string kShortSchema = QUILO_GENERATED_DIR "/schemas/Scip/Scip.short.xsd";

struct Handle
{
    ZelSharedPtr h{};
    ~Handle() { ZelSharedPtrDestruct(&h); }
};

struct Handles
{
    ZelVector<ZelSharedPtr> v;
    Handles() { ZelVectorConstructN(&v, 0, (const ZelSharedPtr*)NULL, ZelAllocatorGetDefault()); }
    ~Handles() { ZelVectorDestruct(&v); }
    void Add(const ZelSharedPtr* h) { ASSERT_TRUE(ZelVectorPushBack(&v, h)); }
};

std::string PacketText_(const ZelSharedPtr* packet, bool shortNames)
{
    return TestWritten([&](ZelString* out) { return ZelScipPacketWrite(packet, shortNames ? ZEL_TRUE : ZEL_FALSE, out); });
}

class ZelSchemaScipTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelScipInitialize()); }
    void TearDown() override { ZelScipUninitialize(); }
    ZelAllocator* allocator = ZelAllocatorGetDefault();

    /* A packet holding one request whose one command carries the given message. */
    void BuildRequest_(Handle& packet, const ZelSharedPtr* choice)
    {
        Handle dialog, header, command, commands, request, item;
        ASSERT_NE(nullptr, ZelProtocolDialogIdConstruct(&dialog.h, 7, allocator));
        ASSERT_NE(nullptr, ZelProtocolHeaderInfoConstruct(&header.h, &dialog.h, allocator));
        ASSERT_NE(nullptr, ZelScipCommandConstruct(&command.h, allocator));
        ASSERT_NE(nullptr, ZelScipCommandSetBase(&command.h, &header.h));
        ASSERT_NE(nullptr, ZelScipCommandSetContent(&command.h, choice));
        Handles list;
        list.Add(&command.h);
        ASSERT_NE(nullptr, ZelScipCommandsConstructCStr(&commands.h, "sip:a@x", &list.v, ZelScipGetVersion(), allocator));
        ASSERT_NE(nullptr, ZelScipRequestConstruct(&request.h, &commands.h, 42, allocator));
        ASSERT_NE(nullptr, ZelScipPacketContentConstructRequest(&item.h, &request.h, allocator));
        Handles items;
        items.Add(&item.h);
        ASSERT_NE(nullptr, ZelScipPacketConstructCStr(&packet.h, "src&1", "dst", 2, allocator));
        ASSERT_NE(nullptr, ZelScipPacketSetContent(&packet.h, &items.v));
    }

    /* Parses, writes back with the same names and checks both texts are the same. */
    void ExpectRoundTrip_(const std::string& document, bool shortNames)
    {
        ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
        ASSERT_NE(nullptr, parsed) << document;
        EXPECT_EQ(document, PacketText_(parsed, shortNames));
        ZelScipPacketDelete(parsed);
    }
};

TEST_F(ZelSchemaScipTest, RegisterRequestIsWrittenByteExactWithShortNames)
{
    Handle credentials, reg, choice, packet;
    ASSERT_NE(nullptr, ZelScipCredentialsConstruct(&credentials.h, allocator));
    ASSERT_NE(nullptr, ZelScipCredentialsSetType(&credentials.h, 1 /* accessToken */));
    ASSERT_NE(nullptr, ZelScipCredentialsSetKeyCStr(&credentials.h, "t\"<&>"));
    ASSERT_NE(nullptr, ZelScipRegisterConstruct(&reg.h, allocator));
    ASSERT_NE(nullptr, ZelScipRegisterSetCredentials(&reg.h, &credentials.h));
    ASSERT_NE(nullptr, ZelScipCommandContentConstructRegister(&choice.h, &reg.h, allocator));
    BuildRequest_(packet, &choice.h);
    ASSERT_NE(nullptr, ZelScipPacketSetViaCStr(&packet.h, "relay"));

    const std::string body = "<request transactionId=\"42\"><commands version=\"1\"><from>sip:a@x</from>"
                             "<command><dialogId xmlns=\"" PROTOCOL_ "\"><local>7</local></dialogId>";
    EXPECT_EQ("<packet xmlns=\"" SCIP_ "\" srcUri=\"src&amp;1\" dstUri=\"dst\" via=\"relay\" version=\"2\">" + body +
                  "<reg><cred type=\"accessToken\" key=\"t&quot;&lt;&amp;>\"></cred></reg></command></commands>"
                  "</request></packet>",
              PacketText_(&packet.h, true));
    std::string longText = PacketText_(&packet.h, false);
    EXPECT_NE(std::string::npos, longText.find("<register><credentials type=\"accessToken\""));
    ExpectValidXml(longText, kSchema);
    ExpectValidXml(PacketText_(&packet.h, true), kShortSchema);
    /* The parser presets the schema defaults, which are then written. */
    ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(longText.c_str(), allocator);
    ASSERT_NE(nullptr, parsed);
    std::string withDefaults = longText;
    withDefaults.replace(withDefaults.find("<commands "), 10, "<commands atomic=\"0\" ");
    withDefaults.replace(withDefaults.find("<command>"), 9, "<command isFocus=\"false\">");
    EXPECT_EQ(withDefaults, PacketText_(parsed, false));
    ZelScipPacketDelete(parsed);
}

} // namespace
