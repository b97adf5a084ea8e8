#include "schemas/PELQ20/ZelSchemaPELQ20.h"

#include "tests/support/SchemaRoundTrips.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* The one global element, read and written as the round-trip helpers expect. */
struct RootEntry_
{
    const char* element;
    ZelSharedPtr* (*parse)(const void* data, size_t length, uint32_t options, ZelAllocator* allocator);
    ZelBool (*serialize)(const ZelSharedPtr* value, uint32_t options, ZelString* output);
    void (*free)(ZelSharedPtr* value);
};
const RootEntry_ kRoot_ = {"Root", PELQ20RootParseEx, PELQ20RootSerialize, PELQ20RootDestroy};

std::string Schema_()
{
    return QUILO_SCHEMA_DIR "/PELQ20.xsd";
}

/* Each document reaches one alternative of every choice on its way down: the message's kinds, the
   ten requests and ten responses, and the inner choices of EventNotify, Publish and LectureMode. */
const char* const kVariants_[] = {
    "Request.BindUser=Message:Request,RequestMessage:BindUser",
    "Request.UnbindUser=Message:Request,RequestMessage:UnbindUser",
    "Request.MediaControl=Message:Request,RequestMessage:MediaControl",
    "Request.Keypress=Message:Request,RequestMessage:Keypress",
    "Request.EventNotify.Fecc=Message:Request,RequestMessage:EventNotify,EventNotifyRequest:"
    "FeccEndpointUpdate",
    "Request.EventNotify.Conference=Message:Request,RequestMessage:EventNotify,"
    "EventNotifyRequest:ConferenceInfoUpdate",
    "Request.EventSubscribe=Message:Request,RequestMessage:EventSubscribe",
    "Request.Publish.Camera=Message:Request,RequestMessage:PublishCapabilities,"
    "PublishRequest:ControllableCameraCapability",
    "Request.Publish.Conference=Message:Request,RequestMessage:PublishCapabilities,"
    "PublishRequest:ConferenceInfoUpdate",
    "Request.ServerEventNotify=Message:Request,RequestMessage:ServerEventNotify",
    "Request.LectureMode.Lecture=Message:Request,RequestMessage:LectureMode,LectureModeRequest:"
    "LectureStatusUpdate",
    "Request.LectureMode.User=Message:Request,RequestMessage:LectureMode,LectureModeRequest:UserStatusUpdate",
    "Request.JoinToLegacy=Message:Request,RequestMessage:JoinToLegacy",
    "Response.BindUser=Message:Response,ResponseMessage:BindUser",
    "Response.UnbindUser=Message:Response,ResponseMessage:UnbindUser",
    "Response.MediaControl=Message:Response,ResponseMessage:MediaControl",
    "Response.Keypress=Message:Response,ResponseMessage:Keypress",
    "Response.EventNotify=Message:Response,ResponseMessage:EventNotify",
    "Response.EventSubscribe=Message:Response,ResponseMessage:EventSubscribe",
    "Response.EndpointCapabilities=Message:Response,ResponseMessage:EndpointCapabilities",
    "Response.ServerEventNotify=Message:Response,ResponseMessage:ServerEventNotifyResponse",
    "Response.LectureMode=Message:Response,ResponseMessage:LectureMode",
    "Response.JoinToLegacy=Message:Response,ResponseMessage:JoinToLegacy",
    "Indication.RemoteControl=Message:Indication",
    "Extension=Message:Extension",
};

std::string Name_(const char* variant)
{
    const std::string v(variant);
    return v.substr(0, v.find('='));
}

/* A second implementation writes a full and a minimal instance of each variant once. */
class ZelSchemaPELQ20Instances : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        folder_ = new SchemaTestFolder("quilo-pelq20-instances");
        std::string arguments =
            "'" QUILO_SCHEMA_DIR "/tests/pelq20_instances.py' '" + Schema_() + "' '" + folder_->path() + "'";
        for (const char* variant : kVariants_)
            arguments += std::string(" '") + variant + "'";
        std::string printed;
        written_ = !folder_->path().empty() && SchemaTestPython(arguments, &printed) == 0;
        if (!written_)
            fprintf(stderr, "%s\n", printed.c_str());
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = NULL;
    }
    void SetUp() override { ASSERT_TRUE(written_); }
    static std::string Instance(const std::string& name, const char* kind)
    {
        return SchemaTestReadFile(folder_->File(name + "." + kind + ".xml"));
    }
    static SchemaTestFolder* folder_;
    static bool written_;
};
SchemaTestFolder* ZelSchemaPELQ20Instances::folder_ = NULL;
bool ZelSchemaPELQ20Instances::written_ = false;

/* Every instance parses; what we write is valid for xmllint and xmlschema under the schema as it
   stands, canonically equal to the instance, and a second round trip changes nothing. */
TEST_F(ZelSchemaPELQ20Instances, EveryInstanceReadsAndWritesBackCanonicallyEqual)
{
    std::string files;
    for (const char* variant : kVariants_)
        for (const char* kind : {"full", "minimal"})
        {
            const std::string name = Name_(variant) + "." + kind;
            SCOPED_TRACE(name);
            const std::string theirs = Instance(Name_(variant), kind);
            ASSERT_FALSE(theirs.empty());
            const std::string ours = SchemaTestEntryRoundTrip(kRoot_, theirs);
            ASSERT_NE("<null>", ours) << theirs;
            EXPECT_EQ(ours, SchemaTestEntryRoundTrip(kRoot_, ours));
            ExpectValidXml(ours, Schema_());
            std::ofstream(folder_->File(name + ".ours.xml"), std::ios::binary) << ours;
            files += " '" + name + "'";
        }
    std::string printed;
    EXPECT_EQ(0, SchemaTestPython("'" QUILO_SCHEMA_DIR "/../../tests/support/xsd_instances.py' check '" +
                                      Schema_() + "' '" + folder_->path() + "'" + files,
                                  &printed))
        << printed;
}

/* The full instances reach the values a narrow cell would lose: the largest counter, the last
   enumeration literals, the attribute and the strings that need escaping. */
TEST_F(ZelSchemaPELQ20Instances, FullInstancesKeepTheValuesThatShowANarrowOrMisreadCell)
{
    const struct
    {
        const char* variant;
        const char* written;
    } cases[] = {
        {"Response.BindUser", "<RequestID>4294967295</RequestID><ResponseCode>Error</ResponseCode>"},
        {"Request.LectureMode.Lecture", "<LectureStatusUpdate muteAudio=\"true\"><Lecture>true</Lecture>"},
        {"Indication.RemoteControl", "<IndicationID>4294967295</IndicationID>"},
        {"Indication.RemoteControl", "<CameraContol>ViscaCommand</CameraContol>"},
        {"Request.JoinToLegacy", "<Token>Token a&amp;b&lt;c&quot;d>e'f</Token>"},
        {"Request.MediaControl", "<Command>Unpause</Command><MediaChannel><MediaType>Recording</MediaType>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.variant);
        const std::string ours = SchemaTestEntryRoundTrip(kRoot_, Instance(c.variant, "full"));
        EXPECT_NE(std::string::npos, ours.find(c.written)) << ours;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
