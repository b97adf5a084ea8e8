#include "schemas/PELQ20/ZelSchemaPELQ20.h"
#include "schemas/PELQ20/tests/PELQ20TestRecords.h"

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

const std::string kRootTag_ = "<Root xmlns=\"" PELQ20_NS "\">";

/* The form in which an application message may arrive: no "<" left, as the writer's escaping
   would leave a document written as text. */
std::string Escaped_(const std::string& doc)
{
    std::string out;
    for (char c : doc)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

std::string Written_(const ZelSharedPtr* message)
{
    return TestWritten([&](ZelString* out) { return PELQ20RootSerialize(message, 0, out); });
}

/* What the portal session reads of a request, through the records as it reaches them. */
struct RequestSeen_
{
    bool found;
    uint32_t id;
    int32_t kind;
    std::string challenge;
    size_t foreign;
};

RequestSeen_ ReadRequest_(const ZelSharedPtr* document)
{
    RequestSeen_ seen = {false, 0, 0, "<absent>", 0};
    const PELQ20MessageBody* message = static_cast<const PELQ20MessageBody*>(document->object);
    if (PELQ20MessageContentGetKind(&message->content) != 1)
        return seen;
    const ZelSharedPtr* request = &PELQ20Record<PELQ20MessageContentBody>(&message->content)->value.request;
    if (request->object == NULL)
        return seen;
    const PELQ20RequestMessageContentBody* content = static_cast<const PELQ20RequestMessageContentBody*>(
        static_cast<const PELQ20RequestMessageBody*>(request->object)->content.object);
    seen.found = true;
    seen.id = content->RequestID;
    seen.kind = PELQ20RequestMessageChoiceGetKind(&content->choice);
    if (seen.kind == 1)
    {
        const auto* bindUser = PELQ20Content<PELQ20BindUserRequestBody, PELQ20BindUserRequestContentBody>(
            PELQ20RequestMessageChoiceGetBindUser(&content->choice));
        if ((bindUser->presence & 0x2) != 0)
            seen.challenge = TestText(&bindUser->Challenge);
    }
    seen.foreign = (content->presence & 0x1) != 0 ? (size_t)(content->Any.end - content->Any.begin) : 0;
    return seen;
}

/* The answer the session writes: the request's id, code 0 and the body of the request's kind. */
std::string Answer_(const RequestSeen_& seen, const std::string& challengeResponse)
{
    std::string written = "<failed>";
    ZelSharedPtr envelope, content, message, body, choice;
    if (PELQ20ResponseMessageConstructWithValues(&envelope, seen.id, 0, ZelAllocatorGetDefault()) == NULL)
        return written;
    if (PELQ20MessageContentConstructResponse(&content, &envelope, ZelAllocatorGetDefault()) != NULL)
    {
        if (PELQ20MessageConstructWithValues(&message, &content, ZelAllocatorGetDefault()) != NULL)
        {
            bool built = false;
            if (seen.kind == 1 && PELQ20BindUserResponseConstruct(&body, ZelAllocatorGetDefault()) != NULL)
                built = PELQ20BindUserResponseSetChallengeResponseCStr(&body, challengeResponse.c_str()) !=
                            NULL &&
                        PELQ20ResponseMessageChoiceConstructBindUser(&choice, &body,
                                                                     ZelAllocatorGetDefault()) != NULL;
            else if (seen.kind == 2 &&
                     PELQ20UnbindUserResponseConstruct(&body, ZelAllocatorGetDefault()) != NULL)
                built = PELQ20ResponseMessageChoiceConstructUnbindUser(&choice, &body,
                                                                       ZelAllocatorGetDefault()) != NULL;
            if (built)
            {
                /* The session selects the body through the message content's alternative handle. */
                PELQ20MessageBody* m = static_cast<PELQ20MessageBody*>(message.object);
                if (PELQ20MessageContentGetKind(&m->content) == 2 &&
                    PELQ20MessageContentMakeExclusive(&m->content))
                {
                    PELQ20MessageContentBody* c = static_cast<PELQ20MessageContentBody*>(m->content.object);
                    if (PELQ20ResponseMessageSetChoice(&c->value.response, &choice) != NULL)
                        written = Written_(&message);
                }
                ZelSharedPtrDestruct(&choice);
            }
            ZelSharedPtrDestruct(&body);
            ZelSharedPtrDestruct(&message);
        }
        ZelSharedPtrDestruct(&content);
    }
    ZelSharedPtrDestruct(&envelope);
    return written;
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

/* A bind and an unbind request, as a second implementation encodes them with foreign elements after
   the alternative, plain and fully escaped: read as the session reads them, answered, and the answer
   declares the namespace on Root alone, is valid for both validators and reads back to its values. */
TEST_F(ZelSchemaPELQ20Instances, RequestsAreReadAnsweredAndTheAnswerReadsBack)
{
    const struct
    {
        const char* name;
        int32_t kind;
        const char* challenge;
    } requests[] = {{"BindUser", 1, "Challenge a&b<c\"d>e'f"}, {"UnbindUser", 2, "<absent>"}};
    std::string files;
    for (const auto& r : requests)
        for (bool escaped : {false, true})
        {
            const std::string name = std::string("Answer.") + r.name + (escaped ? ".escaped" : ".plain");
            SCOPED_TRACE(name);
            std::string doc = Instance(std::string("Request.") + r.name, "full");
            ASSERT_NE(std::string::npos, doc.find("</" + std::string(r.name) + "><x:extra"));
            if (escaped)
                doc = Escaped_(doc);
            ASSERT_EQ(escaped, doc.find('<') == std::string::npos);

            ZelSharedPtr* document = PELQ20RootParseBuffer(doc.data(), doc.size(), ZelAllocatorGetDefault());
            ASSERT_NE(nullptr, document);
            const RequestSeen_ seen = ReadRequest_(document);
            PELQ20RootDestroy(document);
            ASSERT_TRUE(seen.found);
            EXPECT_EQ(4294967295u, seen.id);
            EXPECT_EQ(r.kind, seen.kind);
            EXPECT_EQ(r.challenge, seen.challenge);
            EXPECT_EQ(2u, seen.foreign);

            const std::string answer = Answer_(seen, "re: " + seen.challenge);
            ASSERT_NE("<failed>", answer);
            EXPECT_EQ(0u, answer.find(kRootTag_ +
                                      "<Response><RequestID>4294967295</RequestID>"
                                      "<ResponseCode>OK</ResponseCode><" +
                                      r.name))
                << answer;
            EXPECT_EQ(answer.find("xmlns"), answer.rfind("xmlns")) << answer;
            ExpectValidXml(answer, Schema_());
            std::ofstream(folder_->File(name + ".ours.xml"), std::ios::binary) << answer;
            files += " '" + name + "'";

            ZelSharedPtr* back =
                PELQ20RootParseBuffer(answer.data(), answer.size(), ZelAllocatorGetDefault());
            ASSERT_NE(nullptr, back);
            const ZelSharedPtr* content = &static_cast<const PELQ20MessageBody*>(back->object)->content;
            EXPECT_EQ(2, PELQ20MessageContentGetKind(content));
            const auto* response = PELQ20Content<PELQ20ResponseMessageBody, PELQ20ResponseMessageContentBody>(
                &PELQ20Record<PELQ20MessageContentBody>(content)->value.response);
            ASSERT_NE(nullptr, response);
            EXPECT_EQ(4294967295u, response->RequestID);
            EXPECT_EQ(0u, response->ResponseCode);
            ASSERT_NE(0u, response->presence & 0x4);
            EXPECT_EQ(r.kind, PELQ20ResponseMessageChoiceGetKind(&response->choice));
            if (r.kind == 1)
            {
                const auto* bindUser =
                    PELQ20Content<PELQ20BindUserResponseBody, PELQ20BindUserResponseContentBody>(
                        &PELQ20Record<PELQ20ResponseMessageChoiceBody>(&response->choice)->value.bindUser);
                ASSERT_NE(0u, bindUser->presence & 0x1);
                EXPECT_EQ("re: " + seen.challenge, TestText(&bindUser->ChallengeResponse));
            }
            EXPECT_EQ(answer, Written_(back));
            PELQ20RootDestroy(back);
        }
    std::string printed;
    EXPECT_EQ(0, SchemaTestPython("'" QUILO_SCHEMA_DIR "/../../tests/support/xsd_instances.py' validate '" +
                                      Schema_() + "' '" + folder_->path() + "'" + files,
                                  &printed))
        << printed;
}

/* Whichever append fails, the document writer answers false: an output that cannot grow past each
   length in turn cuts the document at every place, inside choices, vectors and foreign elements
   alike, and a partial answer never reads as written. */
TEST_F(ZelSchemaPELQ20Instances, DocumentWriterReportsEveryFailedAppend)
{
    const std::string doc = Instance("Request.BindUser", "full");
    ZelSharedPtr* document = PELQ20RootParseBuffer(doc.data(), doc.size(), ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, document);
    const std::string full = Written_(document);
    ASSERT_NE("<failed>", full);
    /* Up to the whole length, the output cannot hold the document; past it, the string's doubling
       may still ask for more than the limit, which fails the same way. */
    for (uint32_t limit = 1; limit <= full.size(); ++limit)
    {
        ZelTestAllocator allocator;
        allocator.get()->maxAllocationSize = limit;
        const std::string written = TestWritten(
            [&](ZelString* out) { return PELQ20RootSerialize(document, 0, out); }, allocator.get());
        EXPECT_EQ("<failed>", written) << limit;
    }
    PELQ20RootDestroy(document);
}

} // namespace QUILO_UNITY_ID
} // namespace
