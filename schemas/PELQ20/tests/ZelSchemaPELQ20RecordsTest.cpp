/*
 * Checks the record handles beneath the document: what a fresh value holds, how setters treat
 * shared records, what the serializers write, and whether memory is given back when allocations
 * fail. A value handle leads to a record holding a content handle, and the content holds the
 * members, a choice or a further sequence. Copying a handle shares its record, and a setter
 * detaches the handle it is given before changing anything. The small readers at the top walk
 * these levels and return borrowed pointers, which must be fetched again after a setter. The
 * closing tests build whole messages from a test allocator, so the nested destructs in the build
 * helpers are part of what is tested.
 */
#include "schemas/PELQ20/ZelSchemaPELQ20.h"
#include "schemas/PELQ20/tests/PELQ20TestRecords.h"

#include "tests/support/SchemaTestSupport.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <stddef.h>

#include <string>
#include <type_traits>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

// A null pointer becomes "<null>", which keeps an absent member apart from one that is present but
// empty. A challenge response set to "" reads as "", an unset one as "<null>".
std::string Text_(const ZelString* s)
{
    return s != NULL ? TestText(s) : "<null>";
}

/* The records these tests read members from. */
const PELQ20BindUserResponseContentBody* Answer_(const ZelSharedPtr* answer)
{
    // Goes through two levels, from the value's record to its content's record, and returns a
    // pointer into that content without taking a reference. A setter may put a different record
    // behind the handle, so the tests call this again for each check and do not keep the pointer.
    return PELQ20Content<PELQ20BindUserResponseBody, PELQ20BindUserResponseContentBody>(answer);
}

const ZelString* ChallengeResponse_(const ZelSharedPtr* answer)
{
    // Bit 0x1 of this content's presence word stands for the challenge response. When it is clear
    // the result is null, whatever the string member itself holds.
    return PELQ20Present(&Answer_(answer)->ChallengeResponse, Answer_(answer)->presence, 0x1);
}

const PELQ20ResponseMessageContentBody* Envelope_(const ZelSharedPtr* envelope)
{
    return PELQ20Content<PELQ20ResponseMessageBody, PELQ20ResponseMessageContentBody>(envelope);
}

const PELQ20RequestMessageContentBody* Request_(const ZelSharedPtr* request)
{
    // The request id and the choice of request kind both sit in this content record, so the tests
    // reach the alternatives through this reader.
    return PELQ20Content<PELQ20RequestMessageBody, PELQ20RequestMessageContentBody>(request);
}

const PELQ20CameraCommandTypeContentBody* Command_(const ZelSharedPtr* command)
{
    return PELQ20Content<PELQ20CameraCommandTypeBody, PELQ20CameraCommandTypeContentBody>(command);
}

const ZelString* Challenge_(const ZelSharedPtr* bindUser)
{
    const auto* c = PELQ20Content<PELQ20BindUserRequestBody, PELQ20BindUserRequestContentBody>(bindUser);
    // In the request the challenge is bit 0x2, while the response's challenge text is bit 0x1.
    // Presence bits are numbered separately for each record, so a mask must not be carried over
    // from one reader to another.
    return PELQ20Present(&c->Challenge, c->presence, 0x2);
}

const PELQ20LectureStatusUpdateTypeAttributesBody* LectureAttributes_(const ZelSharedPtr* status)
{
    // Attributes live in a record of their own next to the content, with their own presence word.
    // That is why this steps through two plain records and does not use the content reader.
    return PELQ20Record<PELQ20LectureStatusUpdateTypeAttributesBody>(
        &PELQ20Record<PELQ20LectureStatusUpdateTypeBody>(status)->attributes);
}

/* The sequence record of a join-to-legacy request. */
const PELQ20JoinToLegacyRequestSequenceBody* Sequence_(const ZelSharedPtr* join)
{
    // This goes one level deeper than the other readers: value, content, then the sequence that
    // holds the texts. The sequence handle is only borrowed from the content, so there is nothing
    // to destruct.
    return PELQ20Record<PELQ20JoinToLegacyRequestSequenceBody>(
        &PELQ20Content<PELQ20JoinToLegacyRequestBody, PELQ20JoinToLegacyRequestContentBody>(join)->sequence);
}

/* A code that no constructor or parse set, and a text outside the list, never reads as a listed code:
   an answer is "OK" only when it says so. */
TEST(ZelSchemaPELQ20Enumerations, ResponseCodeNamesTextsAndUnmatchedTexts)
{
    // Response codes count from 0, so OK is 0 and Error is 1, and 2 is the first number without a
    // name. The camera list reaches 7, which makes 8 its first unnamed number.
    EXPECT_STREQ("OK", PELQ20ResponseCodeTypeGetName(0));
    EXPECT_STREQ("Error", PELQ20ResponseCodeTypeGetName(1));
    EXPECT_STREQ("ERROR!", PELQ20ResponseCodeTypeGetName(2));
    EXPECT_STREQ("ERROR!", PELQ20CameraControlTypeGetName(8));

    ZelString out;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&out, "x", Default_()));
    // The output already holds "x", which makes both outcomes visible. Code 2 has no text, so the
    // call answers null and the string stays "x"; code 1 is appended after it and gives "xError".
    uint32_t code = 2;
    EXPECT_EQ(nullptr, PELQ20ResponseCodeTypeWriteText(&code, &out));
    EXPECT_EQ("x", TestText(&out));
    code = 1;
    EXPECT_EQ(&out, PELQ20ResponseCodeTypeWriteText(&code, &out));
    EXPECT_EQ("xError", TestText(&out));
    ZelStringDestruct(&out);

    const struct
    {
        const char* text;
        uint32_t expected;
    } cases[] = {{"Error", 1}, {"OK", 0}, {"ok", 7}, {"OK ", 7}, {"", 7}, {"error", 7}};
    for (const auto& c : cases)
    {
        ZelString text;
        ASSERT_NE(nullptr, ZelStringConstructCStr(&text, c.text, Default_()));
        // 7 is not a response code, so a cell still holding 7 means nothing matched. Starting at 0
        // would hide a miss, because 0 already reads as OK.
        uint32_t cell = 7;
        PELQ20ResponseCodeTypeConvertFromText(&cell, &text);
        EXPECT_EQ(c.expected, cell) << '"' << c.text << '"';
        ZelStringDestruct(&text);
    }
    // The cell starts at 3 so that the 7 checked below must come from the conversion.
    uint32_t camera = 3;
    ZelString visca;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&visca, "ViscaCommand", Default_()));
    PELQ20CameraControlTypeConvertFromText(&camera, &visca);
    EXPECT_EQ(7u, camera);
    ZelStringDestruct(&visca);

    /* Default envelopes and camera commands hold the unknown code until something sets it. */
    ZelSharedPtr envelope, command;
    // The cell cannot simply start at zero, because 0 is the code for OK and an envelope nobody
    // had answered would then read as a success.
    ASSERT_NE(nullptr, ZelSharedPtr_PELQ20ResponseMessageConstructDefault(&envelope, Default_()));
    EXPECT_STREQ("ERROR!", PELQ20ResponseCodeTypeGetName(Envelope_(&envelope)->ResponseCode));
    ASSERT_NE(nullptr, ZelSharedPtr_PELQ20CameraCommandTypeConstructDefault(&command, Default_()));
    EXPECT_STREQ("ERROR!", PELQ20CameraControlTypeGetName(Command_(&command)->CameraContol));
    ZelSharedPtrDestruct(&envelope);
    ZelSharedPtrDestruct(&command);
}

/* Each enumeration's type and conversion records carry the one name its C type has. */
TEST(ZelSchemaPELQ20Enumerations, TypeAndConversionRecordsNameTheCType)
{
    // Both names are the C type's name, including the conversion record's xmlTypeName. The
    // schema's namespace is kept in a separate field of the type record.
    const struct
    {
        const ZelXsdSimpleTypeDescriptor* descriptor;
        const char* name;
    } cases[] = {
        {&ZelXsdSimpleType_PELQ20MediaType, "PELQ20MediaType"},
        {&ZelXsdSimpleType_PELQ20MediaSourceType, "PELQ20MediaSourceType"},
        {&ZelXsdSimpleType_PELQ20MediaControlCommandType, "PELQ20MediaControlCommandType"},
        {&ZelXsdSimpleType_PELQ20KeypressExtension, "PELQ20KeypressExtension"},
        {&ZelXsdSimpleType_PELQ20EventNotifyType, "PELQ20EventNotifyType"},
        {&ZelXsdSimpleType_PELQ20ResponseCodeType, "PELQ20ResponseCodeType"},
        {&ZelXsdSimpleType_PELQ20CameraControlType, "PELQ20CameraControlType"},
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ(c.name, c.descriptor->typeName);
        EXPECT_STREQ(PELQ20_NS, c.descriptor->ns) << c.name;
        const auto* conversion = c.descriptor->converter;
        // The converter is reached through a pointer, so a missing one has to stop the test before
        // its name is read.
        ASSERT_NE(nullptr, conversion) << c.name;
        EXPECT_STREQ(c.name, conversion->xmlTypeName);
    }
}

// Follows one presence word through its values: 0 when fresh, 1 once the text is set, and 3 once
// the foreign list is set too, since 0x1 and 0x2 are then both on. Presence records that a setter
// ran, not that the member has any contents.
TEST(ZelSchemaPELQ20Records, BindUserResponsePresenceCopiesAndEmptyHandles)
{
    ZelSharedPtr answer;
    ASSERT_NE(nullptr, PELQ20BindUserResponseConstructWithValues(&answer, Default_()));
    EXPECT_EQ(0u, Answer_(&answer)->presence);
    EXPECT_EQ(nullptr, ChallengeResponse_(&answer));

    /* An empty challenge response is still one. */
    ASSERT_NE(nullptr, PELQ20BindUserResponseSetChallengeResponseCStr(&answer, ""));
    EXPECT_EQ(1u, Answer_(&answer)->presence);
    EXPECT_EQ("", Text_(ChallengeResponse_(&answer)));

    /* A copy shares until one holder changes it; the other keeps what it saw. */
    ZelSharedPtr copy;
    // With the copy in place the record has two holders, so the next setter has to give the copy a
    // record of its own. A setter that wrote in place would turn the answer's "" into "r" as well.
    ZelSharedPtr_PELQ20BindUserResponseConstructCopy(&copy, &answer);
    EXPECT_TRUE(ZelSharedPtr_PELQ20BindUserResponseEqual(&copy, &answer));
    ASSERT_NE(nullptr, PELQ20BindUserResponseSetChallengeResponseCStr(&copy, "r"));
    EXPECT_FALSE(ZelSharedPtr_PELQ20BindUserResponseEqual(&copy, &answer));
    EXPECT_EQ("", Text_(ChallengeResponse_(&answer)));
    EXPECT_EQ("r", Text_(ChallengeResponse_(&copy)));

    /* An empty list of foreign elements is present. */
    ZelVector<ZelString> none;
    ZelVectorConstructDefault(&none, Default_());
    ASSERT_NE(nullptr, PELQ20BindUserResponseSetAny(&answer, &none));
    EXPECT_EQ(3u, Answer_(&answer)->presence);
    ZelVectorDestruct(&none);

    // A zeroed handle has no record behind it. The setters answer null for it and do not create a
    // record, so the caller must construct the value first.
    ZelSharedPtr empty = {};
    EXPECT_EQ(nullptr, PELQ20BindUserResponseSetChallengeResponseCStr(&empty, "r"));
    EXPECT_EQ(nullptr, PELQ20ResponseMessageSetChoice(&empty, &answer));
    ZelSharedPtrDestruct(&copy);
    ZelSharedPtrDestruct(&answer);
}

/* Every record's handle is copied, assigned and compared under the record's own name: a copy is the same
   value until one holder changes it, and two values built alike are still two values. */
TEST(ZelSchemaPELQ20Records, HandlesAreCopiedAssignedAndComparedUnderTheRecordsNames)
{
    // These handles are used again in the blocks below. Constructing a handle does not look at
    // what it held, so the records of one block must be destructed before the next block
    // constructs over them, or they would leak.
    ZelSharedPtr answer, copy, other;
    ASSERT_NE(nullptr, PELQ20BindUserResponseConstructWithValues(&answer, Default_()));
    ASSERT_NE(nullptr, PELQ20BindUserResponseConstructWithValues(&other, Default_()));
    EXPECT_EQ(&copy, PELQ20BindUserResponseConstructCopy(&copy, &answer));
    EXPECT_TRUE(PELQ20BindUserResponseEqual(&copy, &answer));
    // Equality asks whether two handles share one record, not whether the contents match. Both
    // answers here are fresh and alike, and they still compare unequal.
    EXPECT_FALSE(PELQ20BindUserResponseEqual(&other, &answer));
    ASSERT_NE(nullptr, PELQ20BindUserResponseSetChallengeResponseCStr(&copy, "r"));
    EXPECT_FALSE(PELQ20BindUserResponseEqual(&copy, &answer));
    EXPECT_EQ(nullptr, ChallengeResponse_(&answer));
    // Assignment needs a target that is already constructed: it gives up its own record and then
    // shares the source's. ConstructCopy, by contrast, fills a handle that holds nothing yet.
    EXPECT_EQ(&other, PELQ20BindUserResponseAssign(&other, &copy));
    EXPECT_TRUE(PELQ20BindUserResponseEqual(&other, &copy));
    EXPECT_EQ("r", Text_(ChallengeResponse_(&other)));
    for (ZelSharedPtr* h : {&answer, &copy, &other})
        PELQ20BindUserResponseDestruct(h);

    // Both envelopes carry request id 7 and code 1, so only their being separate records can make
    // the comparison below false.
    ASSERT_NE(nullptr, PELQ20ResponseMessageConstructWithValues(&answer, 7, 1, Default_()));
    ASSERT_NE(nullptr, PELQ20ResponseMessageConstructWithValues(&other, 7, 1, Default_()));
    PELQ20ResponseMessageConstructCopy(&copy, &answer);
    EXPECT_TRUE(PELQ20ResponseMessageEqual(&copy, &answer));
    EXPECT_FALSE(PELQ20ResponseMessageEqual(&other, &answer));
    // The copy takes id 8 on a record of its own, and the answer must still read 7.
    ASSERT_NE(nullptr, PELQ20ResponseMessageSetRequestID(&copy, 8));
    EXPECT_EQ(7u, Envelope_(&answer)->RequestID);
    for (ZelSharedPtr* h : {&answer, &copy, &other})
        PELQ20ResponseMessageDestruct(h);

    ASSERT_NE(nullptr, PELQ20UserStatusUpdateTypeConstruct(&answer, Default_()));
    ASSERT_NE(nullptr, PELQ20UserStatusUpdateTypeConstruct(&other, Default_()));
    PELQ20UserStatusUpdateTypeConstructCopy(&copy, &answer);
    EXPECT_TRUE(PELQ20UserStatusUpdateTypeEqual(&copy, &answer));
    EXPECT_FALSE(PELQ20UserStatusUpdateTypeEqual(&other, &answer));
    for (ZelSharedPtr* h : {&answer, &copy, &other})
        PELQ20UserStatusUpdateTypeDestruct(h);

    ZelSharedPtr sequence;
    // The token sits three levels down, in a sequence inside the content inside the value. Setting
    // it through the copy must detach all three: if only the value's record were duplicated, both
    // requests would still share one sequence and "new" would show up in the answer.
    ASSERT_NE(nullptr, ZelSharedPtr_PELQ20JoinToLegacyRequestSequenceConstructDefault(&sequence, Default_()));
    ASSERT_NE(nullptr, PELQ20JoinToLegacyRequestSequenceSetTokenCStr(&sequence, "old"));
    ASSERT_NE(nullptr, PELQ20JoinToLegacyRequestConstructWithValues(&answer, &sequence, Default_()));
    PELQ20JoinToLegacyRequestConstructCopy(&copy, &answer);
    ASSERT_NE(nullptr, PELQ20JoinToLegacyRequestSetTokenCStr(&copy, "new"));
    EXPECT_EQ("old", Text_(&Sequence_(&answer)->Token));
    EXPECT_EQ("new", Text_(&Sequence_(&copy)->Token));
    for (ZelSharedPtr* h : {&answer, &copy, &sequence})
        ZelSharedPtrDestruct(h);

    /* The records of the first half of the schema have the same names. */
    ASSERT_NE(nullptr, PELQ20CameraCommandTypeConstructWithValues(&answer, 3, Default_()));
    PELQ20CameraCommandTypeConstructCopy(&copy, &answer);
    ASSERT_NE(nullptr, PELQ20CameraCommandTypeSetCameraCommandIdCStr(&copy, "c"));
    // Bit 0x1 marks the command id. It must stay clear in the answer, because the id was set only
    // through the copy.
    EXPECT_EQ(0u, Command_(&answer)->presence & 0x1);
    EXPECT_FALSE(PELQ20CameraCommandTypeEqual(&copy, &answer));
    // The handle named other was released together with the user status values and the sequence
    // block did not touch it, so it is free to be constructed again here.
    ASSERT_NE(nullptr, PELQ20MediaChannelTypeConstruct(&other, Default_()));
    ZelSharedPtr channel;
    PELQ20MediaChannelTypeConstructCopy(&channel, &other);
    EXPECT_TRUE(PELQ20MediaChannelTypeEqual(&channel, &other));
    for (ZelSharedPtr* h : {&answer, &copy, &other, &channel})
        ZelSharedPtrDestruct(h);
}

/* A content's required number or code is stored without an answer; only the handle set sees it. */
TEST(ZelSchemaPELQ20Records, ContentSettersOfRequiredNumbersAnswerNothing)
{
    // These checks run at compile time. The operand of decltype is not evaluated, so the null
    // handle is never used, and a setter that began to return something would break the build and
    // not just a test run.
    static_assert(std::is_same_v<decltype(PELQ20RequestMessageContentSetRequestID(nullptr, 0)), void>);
    static_assert(std::is_same_v<decltype(PELQ20IndicationMessageContentSetIndicationID(nullptr, 0)), void>);
    static_assert(std::is_same_v<decltype(PELQ20CameraCommandTypeContentSetCameraContol(nullptr, 0)), void>);
    ZelSharedPtr request, indication, command, shared[3];
    ASSERT_NE(nullptr, PELQ20RequestMessageContentConstruct(&request, Default_()));
    ASSERT_NE(nullptr, PELQ20IndicationMessageContentConstruct(&indication, Default_()));
    ASSERT_NE(nullptr, PELQ20CameraCommandTypeContentConstruct(&command, Default_()));
    // The command gets code 2 before it is shared, so its copy has a known listed value to keep.
    // The request and the indication rely on their default number 0 for the same purpose.
    PELQ20CameraCommandTypeContentSetCameraContol(&command, 2);
    // The copies must be taken before the setters run. Only then does each record have a second
    // holder, which forces the setter to detach: the request ends at 9 with its copy at 0, the
    // indication at 8 with 0, and the command at 7 with 2.
    PELQ20RequestMessageContentConstructCopy(&shared[0], &request);
    PELQ20IndicationMessageContentConstructCopy(&shared[1], &indication);
    PELQ20CameraCommandTypeContentConstructCopy(&shared[2], &command);
    PELQ20RequestMessageContentSetRequestID(&request, 9);
    PELQ20IndicationMessageContentSetIndicationID(&indication, 8);
    PELQ20CameraCommandTypeContentSetCameraContol(&command, 7);
    EXPECT_EQ(9u, PELQ20Record<PELQ20RequestMessageContentBody>(&request)->RequestID);
    EXPECT_EQ(0u, PELQ20Record<PELQ20RequestMessageContentBody>(&shared[0])->RequestID);
    EXPECT_EQ(8u, PELQ20Record<PELQ20IndicationMessageContentBody>(&indication)->IndicationID);
    EXPECT_EQ(0u, PELQ20Record<PELQ20IndicationMessageContentBody>(&shared[1])->IndicationID);
    EXPECT_EQ(7u, PELQ20Record<PELQ20CameraCommandTypeContentBody>(&command)->CameraContol);
    EXPECT_EQ(2u, PELQ20Record<PELQ20CameraCommandTypeContentBody>(&shared[2])->CameraContol);
    for (ZelSharedPtr* h : {&request, &indication, &command, &shared[0], &shared[1], &shared[2]})
        ZelSharedPtrDestruct(h);
}

/* A request's, a response's, a message's and an extension's new content answer the value that now holds it.
   Only the handle that was set sees the change. */
TEST(ZelSchemaPELQ20Records, EnvelopeContentSettersAnswerTheValue)
{
    ZelSharedPtr request, shared, content, message, sharedMessage, messageContent, empty = {};
    ASSERT_NE(nullptr, PELQ20RequestMessageConstruct(&request, Default_()));
    PELQ20RequestMessageConstructCopy(&shared, &request);
    ASSERT_NE(nullptr, PELQ20RequestMessageContentConstruct(&content, Default_()));
    PELQ20RequestMessageContentSetRequestID(&content, 9);
    // The setter returns the value's record, not the handle. The request was shared a few lines
    // earlier, so this is a new record, and request.object is compared after the call because the
    // call replaces it.
    PELQ20RequestMessageBody* value = PELQ20RequestMessageSetContent(&request, &content);
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(request.object, value);
    // The content is taken over by sharing: the value now points at the same content record the
    // caller holds, and a later change through either holder has to detach first.
    EXPECT_EQ(content.object, value->content.object);
    EXPECT_EQ(9u, Request_(&request)->RequestID);
    EXPECT_EQ(0u, Request_(&shared)->RequestID);
    EXPECT_EQ(nullptr, PELQ20RequestMessageSetContent(&empty, &content));

    ASSERT_NE(nullptr, PELQ20MessageConstruct(&message, Default_()));
    PELQ20MessageConstructCopy(&sharedMessage, &message);
    ASSERT_NE(nullptr, PELQ20MessageContentConstructRequest(&messageContent, &request, Default_()));
    // The same steps one level up. The message now holds a request, kind 1, while the copy taken
    // before the call still reports kind 0, meaning that no alternative has been chosen.
    PELQ20MessageBody* top = PELQ20MessageSetContent(&message, &messageContent);
    ASSERT_NE(nullptr, top);
    EXPECT_EQ(message.object, top);
    EXPECT_EQ(1, PELQ20MessageContentGetKind(&top->content));
    EXPECT_EQ(0, PELQ20MessageContentGetKind(
                     &static_cast<const PELQ20MessageBody*>(sharedMessage.object)->content));
    EXPECT_EQ(nullptr, PELQ20MessageSetContent(&empty, &messageContent));

    ZelSharedPtr response, responseContent;
    ASSERT_NE(nullptr, PELQ20ResponseMessageConstruct(&response, Default_()));
    ASSERT_NE(nullptr, PELQ20ResponseMessageContentConstruct(&responseContent, Default_()));
    // The response has no second holder here, so this part checks only the returned record, the
    // shared content and the null answer for an empty handle.
    PELQ20ResponseMessageBody* answered = PELQ20ResponseMessageSetContent(&response, &responseContent);
    ASSERT_NE(nullptr, answered);
    EXPECT_EQ(response.object, answered);
    EXPECT_EQ(responseContent.object, answered->content.object);
    EXPECT_EQ(nullptr, PELQ20ResponseMessageSetContent(&empty, &responseContent));

    ZelSharedPtr extension, sharedExtension, extensionContent;
    ASSERT_NE(nullptr, PELQ20ExtensionMessageConstruct(&extension, Default_()));
    PELQ20ExtensionMessageConstructCopy(&sharedExtension, &extension);
    ASSERT_NE(nullptr, PELQ20ExtensionMessageContentConstructWithValues(&extensionContent, Default_()));
    PELQ20ExtensionMessageBody* extended = PELQ20ExtensionMessageSetContent(&extension, &extensionContent);
    ASSERT_NE(nullptr, extended);
    EXPECT_EQ(extension.object, extended);
    EXPECT_EQ(extensionContent.object, extended->content.object);
    // Old and new content are both fresh and hold the same values, so nothing read from them could
    // tell them apart. The record's address is what shows that the other holder kept its own
    // content.
    EXPECT_NE(extensionContent.object,
              static_cast<const PELQ20ExtensionMessageBody*>(sharedExtension.object)->content.object);
    EXPECT_EQ(nullptr, PELQ20ExtensionMessageSetContent(&empty, &extensionContent));

    ZelSharedPtr lecture, sharedLecture, lectureContent, legacy, legacyContent;
    ASSERT_NE(nullptr, PELQ20LectureModeResponseConstruct(&lecture, Default_()));
    PELQ20LectureModeResponseConstructCopy(&sharedLecture, &lecture);
    ASSERT_NE(nullptr, PELQ20LectureModeResponseContentConstructWithValues(&lectureContent, Default_()));
    // The lecture response repeats the extension's checks, second holder included. The
    // join-to-legacy response after it is checked without one.
    PELQ20LectureModeResponseBody* lectureValue =
        PELQ20LectureModeResponseSetContent(&lecture, &lectureContent);
    ASSERT_NE(nullptr, lectureValue);
    EXPECT_EQ(lecture.object, lectureValue);
    EXPECT_EQ(lectureContent.object, lectureValue->content.object);
    EXPECT_NE(lectureContent.object,
              static_cast<const PELQ20LectureModeResponseBody*>(sharedLecture.object)->content.object);
    EXPECT_EQ(nullptr, PELQ20LectureModeResponseSetContent(&empty, &lectureContent));
    ASSERT_NE(nullptr, PELQ20JoinToLegacyResponseConstruct(&legacy, Default_()));
    ASSERT_NE(nullptr, PELQ20JoinToLegacyResponseContentConstructWithValues(&legacyContent, Default_()));
    PELQ20JoinToLegacyResponseBody* legacyValue =
        PELQ20JoinToLegacyResponseSetContent(&legacy, &legacyContent);
    ASSERT_NE(nullptr, legacyValue);
    EXPECT_EQ(legacy.object, legacyValue);
    EXPECT_EQ(legacyContent.object, legacyValue->content.object);
    EXPECT_EQ(nullptr, PELQ20JoinToLegacyResponseSetContent(&empty, &legacyContent));
    for (ZelSharedPtr* h : {&request, &shared, &content, &message, &sharedMessage, &messageContent, &response,
                            &responseContent, &extension, &sharedExtension, &extensionContent, &lecture,
                            &sharedLecture, &lectureContent, &legacy, &legacyContent})
        ZelSharedPtrDestruct(h);
}

/* A record without optional members or foreign elements keeps no presence word: it ends with its
   allocator. */
#define ENDS_AT_ALLOCATOR_(Body)                                                                             \
    EXPECT_EQ(offsetof(Body, allocator) + sizeof(ZelAllocator*), sizeof(Body)) << #Body
// The size must equal the allocator's offset plus one pointer, so anything placed after the
// allocator makes the check fail. With 8-byte pointers and the allocator at offset 16 the size
// must be 24; a 4-byte presence word behind it would bring the size to 32 once padded.
TEST(ZelSchemaPELQ20Records, RecordsWithoutOptionalMembersHaveNoPresenceWord)
{
    ENDS_AT_ALLOCATOR_(PELQ20BirrateLimitSetContentBody);
    ENDS_AT_ALLOCATOR_(PELQ20DSCPValueSetContentBody);
    ENDS_AT_ALLOCATOR_(PELQ20JoinToLegacyRequestSequenceBody);
    ENDS_AT_ALLOCATOR_(PELQ20RemoteControlIndicationContentBody);
    ENDS_AT_ALLOCATOR_(PELQ20ServerConferenceInfoUpdateTypeContentBody);
    // The media channel is the counterexample. Its content does carry something after the
    // allocator, which shows that the measurement can tell the two layouts apart.
    EXPECT_GT(sizeof(PELQ20MediaChannelTypeContentBody),
              offsetof(PELQ20MediaChannelTypeContentBody, allocator) + sizeof(ZelAllocator*));
}

/* What a fresh value holds, per record. */
TEST(ZelSchemaPELQ20Records, DefaultsPerRecord)
{
    ZelSharedPtr join, lecture, status, request;
    ASSERT_NE(nullptr, ZelSharedPtr_PELQ20JoinToLegacyRequestConstructDefault(&join, Default_()));
    const PELQ20JoinToLegacyRequestSequenceBody* sequence = Sequence_(&join);
    ASSERT_NE(nullptr, sequence);
    // These texts are required, and their record has no presence word, so a fresh request holds
    // six empty strings and none of them can be absent. The presence word read below belongs to
    // the content one level up.
    for (const ZelString* s : {&sequence->Token, &sequence->Prefix, &sequence->FromUserName,
                               &sequence->FromExtNumber, &sequence->ToExtension, &sequence->EndpointGuid})
        EXPECT_EQ("", Text_(s));
    const auto* joinContent =
        PELQ20Content<PELQ20JoinToLegacyRequestBody, PELQ20JoinToLegacyRequestContentBody>(&join);
    EXPECT_EQ(0u, joinContent->presence);

    ASSERT_NE(nullptr, ZelSharedPtr_PELQ20LectureModeRequestConstructDefault(&lecture, Default_()));
    const auto* lectureContent =
        PELQ20Content<PELQ20LectureModeRequestBody, PELQ20LectureModeRequestContentBody>(&lecture);
    // Alternatives count from 1, which leaves 0 to mean that nothing is chosen yet. The names
    // below are spelled with a small first letter, unlike the element names in the written text.
    EXPECT_EQ(0, PELQ20LectureModeRequestChoiceGetKind(&lectureContent->choice));
    EXPECT_STREQ("Unknown enum", PELQ20LectureModeRequestChoiceGetName(0));
    EXPECT_STREQ("userStatusUpdate", PELQ20LectureModeRequestChoiceGetName(2));
    EXPECT_STREQ("bindUser", PELQ20RequestMessageChoiceGetName(1));
    EXPECT_STREQ("joinToLegacy", PELQ20RequestMessageChoiceGetName(10));
    EXPECT_STREQ("response", PELQ20MessageContentGetName(2));
    // joinToLegacy is number 10 and the last request kind, so 11 is the first number past the
    // list.
    EXPECT_STREQ("Unknown enum", PELQ20RequestMessageChoiceGetName(11));

    ASSERT_NE(nullptr, PELQ20LectureStatusUpdateTypeConstruct(&status, Default_()));
    EXPECT_EQ(0u, LectureAttributes_(&status)->presence);
    /* The bare default record holds both parts, nothing present in either. */
    ZelSharedPtr bare;
    // This returns a bare record without a handle. The next call puts it behind bare, and from
    // then on destructing bare is what releases it.
    PELQ20LectureStatusUpdateTypeBody* record = PELQ20LectureStatusUpdateTypeNewDefault(Default_());
    ASSERT_NE(nullptr, record);
    ASSERT_NE(nullptr, ZelSharedPtr_PELQ20LectureStatusUpdateTypeConstruct(&bare, record, Default_()));
    EXPECT_EQ(0u, LectureAttributes_(&bare)->presence);
    const auto* bareContent =
        PELQ20Content<PELQ20LectureStatusUpdateTypeBody, PELQ20LectureStatusUpdateTypeContentBody>(&bare);
    EXPECT_EQ(0u, bareContent->presence);
    // With both presence words at 0 the writer produces neither the attribute nor any child, only
    // the pair of tags.
    EXPECT_EQ("<LectureStatusUpdate></LectureStatusUpdate>",
              TestWritten([&](ZelString* out) {
                  return PELQ20LectureStatusUpdateTypeSerialize(&bare, "LectureStatusUpdate", "", "", PELQ20_NS, 0, out);
              }));
    ZelSharedPtrDestruct(&bare);
    // 0 and 3 lie directly on either side of the two valid kinds, 1 and 2.
    for (int32_t kind : {0, 3})
        EXPECT_STREQ("Unknown enum", PELQ20PublishRequestContentChoiceKindToString(kind));
    EXPECT_STREQ("controllableCameraCapability", PELQ20PublishRequestContentChoiceKindToString(1));
    EXPECT_STREQ("conferenceInfoUpdate", PELQ20PublishRequestContentChoiceKindToString(2));

    ASSERT_NE(nullptr, ZelSharedPtr_PELQ20RequestMessageConstructDefault(&request, Default_()));
    EXPECT_EQ(0u, Request_(&request)->RequestID);
    EXPECT_EQ(0, PELQ20RequestMessageChoiceGetKind(&Request_(&request)->choice));
    for (ZelSharedPtr* h : {&join, &lecture, &status, &request})
        ZelSharedPtrDestruct(h);
}

/* A subscription's children from its type body: each declares the namespace only under a foreign one, and
   a code outside the event types gives an empty EventType. */
TEST(ZelSchemaPELQ20Records, EventSubscriptionChildrenFromItsBody)
{
    ZelSharedPtr request;
    ASSERT_NE(nullptr, ZelSharedPtr_PELQ20EventSubscribeRequestConstructDefault(&request, Default_()));
    ASSERT_NE(nullptr, PELQ20EventSubscribeRequestSetEventType(&request, 2));
    ASSERT_NE(nullptr, PELQ20EventSubscribeRequestSetResourceIdentiferCStr(&request, "r&1"));
    ASSERT_NE(nullptr, PELQ20EventSubscribeRequestSetSubscribe(&request, 1));
    // The pointer is borrowed from the request's record. The lambda below captures this variable
    // by reference, so pointing it at another record also changes what children writes.
    const auto* body = static_cast<const PELQ20EventSubscribeRequestBody*>(request.object);
    const auto children = [&](const char* inScope) {
        return TestWritten([&](ZelString* out) {
            // This call writes the children alone, without an element around them. None of "x",
            // "p" and "urn:unused" appears in the expected text; what decides about the
            // declarations is inScope.
            return PELQ20EventSubscribeRequestSerializeContent(body, "x", "p", "urn:unused", inScope, 0, out);
        });
    };
    EXPECT_EQ("<EventType>ConferenceInfoUpdate</EventType><ResourceIdentifer>r&amp;1</ResourceIdentifer>"
              "<Subscribe>true</Subscribe>",
              children(PELQ20_NS));
    const std::string ns = std::string(" xmlns=\"") + PELQ20_NS + "\"";
    // "urn:other" differs from the schema's namespace, so all three children declare it for
    // themselves. None of them relies on a declaration made by the sibling before it.
    EXPECT_EQ("<EventType" + ns + ">ConferenceInfoUpdate</EventType><ResourceIdentifer" + ns +
                  ">r&amp;1</ResourceIdentifer><Subscribe" + ns + ">true</Subscribe>",
              children("urn:other"));
    // The setter accepts 3 although the last named event type is 2. Range is dealt with when the
    // text is written, where the element comes out empty but is not left out.
    ASSERT_NE(nullptr, PELQ20EventSubscribeRequestSetEventType(&request, 3));
    // The setter may have moved the request to another record, so the pointer is fetched again
    // before it is used.
    body = static_cast<const PELQ20EventSubscribeRequestBody*>(request.object);
    EXPECT_EQ(0u, children(PELQ20_NS).find("<EventType></EventType><ResourceIdentifer>"));
    EXPECT_STREQ("ERROR!", PELQ20EventNotifyTypeToString(3));
    ZelSharedPtrDestruct(&request);
}

// Covers two ways of building the request from its six texts, plain C strings first and string
// objects second. The second call shares its name with an overload that takes a finished sequence
// handle.
TEST(ZelSchemaPELQ20Records, JoinToLegacyFromItsTexts)
{
    ZelSharedPtr join;
    ASSERT_NE(nullptr, PELQ20JoinToLegacyRequestConstructWithValuesCStr(&join, "t", "p", "u", "n", "x", "g",
                                                                        Default_()));
    EXPECT_EQ("t", Text_(&Sequence_(&join)->Token));
    EXPECT_EQ("g", Text_(&Sequence_(&join)->EndpointGuid));
    ZelSharedPtrDestruct(&join);

    // A zeroed string object stands for a text the caller does not have, and it reads back as an
    // empty Prefix. The third text is passed as a null pointer, which must not make the
    // construction fail either.
    ZelString none = {}, token;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&token, "tk", Default_()));
    ASSERT_NE(nullptr, PELQ20JoinToLegacyRequestConstructWithValues(&join, &token, &none, NULL, &none, &none, &none,
                                                                    Default_()));
    EXPECT_EQ("tk", Text_(&Sequence_(&join)->Token));
    EXPECT_EQ("", Text_(&Sequence_(&join)->Prefix));
    ZelStringDestruct(&token);
    ZelSharedPtrDestruct(&join);
}

/* Each member of the request's sequence is set through the value and through its content: the level
   set through and every level below it is copied first, so another holder keeps its text. */
TEST(ZelSchemaPELQ20Records, JoinToLegacyMembersSetThroughValueAndContent)
{
    // The function types let one table drive all setters: each row names the four setters of one
    // member, with C string and string object at value and at content level, plus a pointer to
    // that member for reading it back.
    typedef ZelString* (*SetCStr)(ZelSharedPtr*, const char*);
    typedef ZelString* (*Set)(ZelSharedPtr*, const ZelString*);
    const struct
    {
        SetCStr valueCStr, contentCStr;
        Set value, content;
        ZelString PELQ20JoinToLegacyRequestSequenceBody::*member;
    } members[] = {
        {PELQ20JoinToLegacyRequestSetTokenCStr, PELQ20JoinToLegacyRequestContentSetTokenCStr,
         PELQ20JoinToLegacyRequestSetToken, PELQ20JoinToLegacyRequestContentSetToken,
         &PELQ20JoinToLegacyRequestSequenceBody::Token},
        {PELQ20JoinToLegacyRequestSetPrefixCStr, PELQ20JoinToLegacyRequestContentSetPrefixCStr,
         PELQ20JoinToLegacyRequestSetPrefix, PELQ20JoinToLegacyRequestContentSetPrefix,
         &PELQ20JoinToLegacyRequestSequenceBody::Prefix},
        {PELQ20JoinToLegacyRequestSetFromUserNameCStr, PELQ20JoinToLegacyRequestContentSetFromUserNameCStr,
         PELQ20JoinToLegacyRequestSetFromUserName, PELQ20JoinToLegacyRequestContentSetFromUserName,
         &PELQ20JoinToLegacyRequestSequenceBody::FromUserName},
        {PELQ20JoinToLegacyRequestSetFromExtNumberCStr, PELQ20JoinToLegacyRequestContentSetFromExtNumberCStr,
         PELQ20JoinToLegacyRequestSetFromExtNumber, PELQ20JoinToLegacyRequestContentSetFromExtNumber,
         &PELQ20JoinToLegacyRequestSequenceBody::FromExtNumber},
        {PELQ20JoinToLegacyRequestSetToExtensionCStr, PELQ20JoinToLegacyRequestContentSetToExtensionCStr,
         PELQ20JoinToLegacyRequestSetToExtension, PELQ20JoinToLegacyRequestContentSetToExtension,
         &PELQ20JoinToLegacyRequestSequenceBody::ToExtension},
        {PELQ20JoinToLegacyRequestSetEndpointGuidCStr, PELQ20JoinToLegacyRequestContentSetEndpointGuidCStr,
         PELQ20JoinToLegacyRequestSetEndpointGuid, PELQ20JoinToLegacyRequestContentSetEndpointGuid,
         &PELQ20JoinToLegacyRequestSequenceBody::EndpointGuid},
    };
    // Starts at a content handle, one level below the place where Sequence_ starts, so that the
    // content setters can be checked without a value around them.
    const auto sequenceOf = [](const ZelSharedPtr* content)
    {
        return PELQ20Record<PELQ20JoinToLegacyRequestSequenceBody>(
            &PELQ20Record<PELQ20JoinToLegacyRequestContentBody>(content)->sequence);
    };
    ZelString text;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&text, "new", Default_()));
    for (size_t i = 0; i < sizeof members / sizeof members[0]; ++i)
    {
        SCOPED_TRACE(i);
        const auto& m = members[i];
        const auto read = [&m](const PELQ20JoinToLegacyRequestSequenceBody* sequence)
        { return Text_(&(sequence->*m.member)); };
        ZelSharedPtr join, other;
        // Each member starts out holding its own position as text. For row 2, FromUserName starts
        // as "2", so a setter wired to the wrong member shows up as a mismatch.
        ASSERT_NE(nullptr, PELQ20JoinToLegacyRequestConstructWithValuesCStr(&join, "0", "1", "2", "3", "4",
                                                                            "5", Default_()));
        ZelSharedPtrConstructCopy(&other, &join);
        const std::string old = std::to_string(i);

        // join and other share all their records at this point. In row 2 join's FromUserName must
        // become "c" while other still reads "2", which holds only if value, content and sequence
        // are all detached.
        ASSERT_NE(nullptr, m.valueCStr(&join, "c"));
        EXPECT_EQ("c", read(Sequence_(&join)));
        EXPECT_EQ(old, read(Sequence_(&other)));
        // By now join has records of its own, so this covers replacing a text that was already
        // changed once, this time from a string object.
        ASSERT_NE(nullptr, m.value(&join, &text));
        EXPECT_EQ("new", read(Sequence_(&join)));

        ZelSharedPtr content;
        // Takes a second reference to the content that other still uses. Setting through this
        // handle must detach the content and its sequence, and the last check in the loop confirms
        // that other kept its original text.
        ZelSharedPtrConstructCopy(&content, &PELQ20Record<PELQ20JoinToLegacyRequestBody>(&other)->content);
        ASSERT_NE(nullptr, m.contentCStr(&content, "k"));
        EXPECT_EQ("k", read(sequenceOf(&content)));
        ASSERT_NE(nullptr, m.content(&content, &text));
        EXPECT_EQ("new", read(sequenceOf(&content)));
        EXPECT_EQ(old, read(Sequence_(&other)));
        for (ZelSharedPtr* h : {&content, &other, &join})
            ZelSharedPtrDestruct(h);
    }
    ZelStringDestruct(&text);
}

/* Copy on write through each level: a change made through one message never shows through another
   holder of any record on the way down. */
TEST(ZelSchemaPELQ20Records, CopyOnWriteThroughValueContentChoiceAndAlternative)
{
    ZelSharedPtr body, choice, request, content, message;
    // The message is built from the inside out: body, choice, request, content, then message. Each
    // constructor takes the finished handle of the level below, and the local handles remain extra
    // holders that the checks at the end look at.
    ASSERT_NE(nullptr, PELQ20BindUserRequestConstruct(&body, Default_()));
    ASSERT_NE(nullptr, PELQ20BindUserRequestSetChallengeCStr(&body, "c1"));
    ASSERT_NE(nullptr, PELQ20RequestMessageChoiceConstructBindUser(&choice, &body, Default_()));
    ASSERT_NE(nullptr, PELQ20RequestMessageConstructWithValues(&request, 5, &choice, Default_()));
    ASSERT_NE(nullptr, PELQ20MessageContentConstructRequest(&content, &request, Default_()));
    ASSERT_NE(nullptr, PELQ20MessageConstructWithValues(&message, &content, Default_()));

    ZelSharedPtr second;
    // The second message is built around the same content handle, so both messages share
    // everything from the content downwards.
    ASSERT_NE(nullptr, PELQ20MessageConstructWithValues(&second, &content, Default_()));
    /* Down through the second message: content, request value, its content and choice, the body. */
    PELQ20MessageContentBody* c = NULL;
    // Detaching goes from the top down. m->content is a field of the record behind second, so that
    // record must belong to second alone before the field is changed, or another holder of the
    // record would see the change.
    ASSERT_TRUE(ZelSharedPtr_PELQ20MessageMakeExclusive(&second));
    PELQ20MessageBody* m = static_cast<PELQ20MessageBody*>(second.object);
    ASSERT_TRUE(ZelSharedPtr_PELQ20MessageContentMakeExclusive(&m->content));
    // The content pointer is read only after the content was made exclusive, since that step may
    // put a new record behind the handle.
    c = static_cast<PELQ20MessageContentBody*>(m->content.object);
    // kind tells which member of value is in use. Kind 1 is the request, so it is confirmed before
    // value.request is touched.
    ASSERT_EQ(1, c->kind);
    ZelSharedPtr alternative;
    // This takes a further reference to the bind request that body also refers to. Setting "c2"
    // through it must therefore detach it and leave body at "c1".
    ZelSharedPtr_PELQ20BindUserRequestConstructCopy(
        &alternative, PELQ20RequestMessageChoiceGetBindUser(&Request_(&c->value.request)->choice));
    ASSERT_NE(nullptr, PELQ20BindUserRequestSetChallengeCStr(&alternative, "c2"));
    ZelSharedPtr newChoice;
    ASSERT_NE(nullptr, PELQ20RequestMessageChoiceConstructBindUser(&newChoice, &alternative, Default_()));
    // The changed body goes back up inside a new choice that replaces the old one. This setter and
    // the next detach the request, which the local handle and the first message still share with
    // its old id and challenge.
    ASSERT_NE(nullptr, PELQ20RequestMessageSetChoice(&c->value.request, &newChoice));
    ASSERT_NE(nullptr, PELQ20RequestMessageSetRequestID(&c->value.request, 6));

    // Expected outcome: body and request still show "c1" and id 5, and only the path through the
    // second message shows "c2" and id 6.
    EXPECT_EQ("c1", Text_(Challenge_(&body)));
    EXPECT_EQ(5u, Request_(&request)->RequestID);
    EXPECT_EQ("c1", Text_(Challenge_(PELQ20RequestMessageChoiceGetBindUser(&Request_(&request)->choice))));
    EXPECT_EQ(6u, Request_(&c->value.request)->RequestID);
    EXPECT_EQ("c2",
              Text_(Challenge_(PELQ20RequestMessageChoiceGetBindUser(&Request_(&c->value.request)->choice))));
    for (ZelSharedPtr* h : {&body, &choice, &request, &content, &message, &second, &alternative, &newChoice})
        ZelSharedPtrDestruct(h);
}

/* An event notification's choice holds one payload at a time: the one it gives up is released, and
   a replaced choice or a deep copy leaves the other holders' payloads as they were. */
TEST(ZelSchemaPELQ20Records, EventNotifyChoiceSwitchesAndReplacesItsPayload)
{
    // Reads the number of holders of a record, or 0 for a handle that has no count behind it. The
    // checks below use it to see a release that no text would show.
    auto uses = [](const ZelSharedPtr* h) { return h->refCount != NULL ? h->refCount->useCount.load() : 0; };
    auto choiceOf = [](const ZelSharedPtr* request)
    {
        return PELQ20Record<PELQ20EventNotifyRequestChoiceBody>(
            &PELQ20Content<PELQ20EventNotifyRequestBody, PELQ20EventNotifyRequestContentBody>(request)
                 ->choice);
    };
    auto recordingOf = [](const ZelSharedPtr* update)
    {
        const auto* content =
            PELQ20Content<PELQ20ConferenceInfoUpdateTypeBody, PELQ20ConferenceInfoUpdateTypeContentBody>(
                update);
        // Gives a pointer to the flag, or null while bit 0x1 is clear, so an unset flag stays
        // distinct from one that was set to 0.
        return PELQ20Present(&content->Recording, content->presence, 0x1);
    };
    ZelSharedPtr endpoints, update, choice, request, shared;
    ASSERT_NE(nullptr, PELQ20FeccEndpointListTypeConstruct(&endpoints, Default_()));
    ASSERT_NE(nullptr, PELQ20ConferenceInfoUpdateTypeConstruct(&update, Default_()));
    ASSERT_NE(nullptr, PELQ20ConferenceInfoUpdateTypeSetRecording(&update, 1));
    ASSERT_NE(nullptr, PELQ20EventNotifyRequestContentChoiceConstruct(&choice, Default_()));
    EXPECT_EQ(0, PELQ20Record<PELQ20EventNotifyRequestChoiceBody>(&choice)->kind);

    ASSERT_NE(nullptr, PELQ20EventNotifyRequestContentChoiceSetFeccEndpointUpdate(&choice, &endpoints));
    // One holder is the local handle and the other is the choice.
    EXPECT_EQ(2, uses(&endpoints));
    // Switching to the other alternative has to drop the choice's reference to the endpoints.
    // Their count falls from 2 to 1 while the update's rises from 1 to 2; a switch that only
    // overwrote the payload would leave the endpoints at 2 and leak them.
    ASSERT_NE(nullptr, PELQ20EventNotifyRequestContentChoiceSetConferenceInfoUpdate(&choice, &update));
    EXPECT_EQ(2, PELQ20Record<PELQ20EventNotifyRequestChoiceBody>(&choice)->kind);
    EXPECT_EQ(1, uses(&endpoints)) << "the endpoint list given up is released";
    EXPECT_EQ(2, uses(&update));

    ASSERT_NE(nullptr, PELQ20EventNotifyRequestConstruct(&request, Default_()));
    // An event notification without a chosen payload is written as an empty element and is not
    // treated as a failure.
    EXPECT_EQ("<EventNotify></EventNotify>", TestWritten(
                                                 [&](ZelString* out) {
                                                     return PELQ20EventNotifyRequestSerialize(
                                                         &request, "EventNotify", "", "", PELQ20_NS, 0, out);
                                                 }));
    ZelSharedPtrConstructCopy(&shared, &request);
    // shared and request have the same record up to here, so the new choice must go into records
    // that belong to shared alone. The request keeps kind 0 while shared moves to kind 2.
    ASSERT_NE(nullptr, PELQ20EventNotifyRequestSetChoice(&shared, &choice));
    EXPECT_EQ(0, choiceOf(&request)->kind) << "the other holder keeps its own content and choice";
    EXPECT_EQ(2, choiceOf(&shared)->kind);
    EXPECT_EQ("<EventNotify><ConferenceInfoUpdate><Recording>true</Recording></ConferenceInfoUpdate>"
              "</EventNotify>",
              TestWritten(
                  [&](ZelString* out) {
                      return PELQ20EventNotifyRequestSerialize(&shared, "EventNotify", "", "", PELQ20_NS, 0,
                                                               out);
                  }));

    ZelVector<ZelSharedPtr> source, copies;
    ZelVectorConstructEmpty(&source, Default_());
    ASSERT_TRUE(ZelVectorPushBack(&source, &shared));
    // A deep copy duplicates the records themselves, down to the payload inside the choice, where
    // an ordinary handle copy would only add a holder.
    ASSERT_NE(nullptr, ZelVector_PELQ20EventNotifyRequestConstructDeepCopy(&copies, &source));
    ASSERT_EQ(1u, ZelVectorSize(&copies));
    const ZelSharedPtr* copied = &choiceOf(copies.begin)->value.conferenceInfoUpdate;
    // This comparison of addresses is what proves the depth of the copy. The setter below detaches
    // a shared record before changing it, so the source would keep its flag even if the payload
    // had only been shared.
    EXPECT_NE(update.object, copied->object);
    ASSERT_NE(nullptr, PELQ20ConferenceInfoUpdateTypeSetRecording(const_cast<ZelSharedPtr*>(copied), 0));
    // The flag's pointer is checked first, because it would be null if the presence bit had been
    // lost.
    ASSERT_NE(nullptr, recordingOf(&update));
    EXPECT_EQ(1, *recordingOf(&update)) << "a change in the copy leaves the source";

    ZelVectorDestruct(&copies);
    ZelVectorDestruct(&source);
    for (ZelSharedPtr* h : {&endpoints, &update, &choice, &request, &shared})
        ZelSharedPtrDestruct(h);
}

/* The answer the portal session gives a bind request, built the way it builds it. */
/* The answer to a bind request, built from allocator and written into an output string taken from
   output (allocator when none). */
bool BuildBindAnswer_(ZelAllocator* allocator, std::string* written, ZelAllocator* output = NULL,
                      const char* challenge = "digest")
{
    // The checks are nested so that each level destructs just the handle it constructed. When a
    // step fails, the handles further in were never constructed and must not be destructed, while
    // those further out are still released on the way back.
    bool done = false;
    ZelSharedPtr envelope, content, message, answer, choice;
    // 41 is the request id that the expected document shows, and code 0 is written as OK.
    if (PELQ20ResponseMessageConstructWithValues(&envelope, 41, 0, allocator) == NULL)
        return false;
    if (PELQ20MessageContentConstructResponse(&content, &envelope, allocator) != NULL)
    {
        if (PELQ20MessageConstructWithValues(&message, &content, allocator) != NULL)
        {
            if (PELQ20BindUserResponseConstructWithValues(&answer, allocator) != NULL)
            {
                // The choice is constructed last in this condition, so when it fails there is only
                // the answer left to release, which the enclosing level does.
                if (PELQ20BindUserResponseSetChallengeResponseCStr(&answer, challenge) != NULL &&
                    PELQ20ResponseMessageChoiceConstructBindUser(&choice, &answer, allocator) != NULL)
                {
                    PELQ20MessageBody* m = static_cast<PELQ20MessageBody*>(message.object);
                    PELQ20MessageContentBody* c = static_cast<PELQ20MessageContentBody*>(m->content.object);
                    // The message's content is still shared with the local content handle, so it
                    // has to be made exclusive before the response inside it changes. c is then
                    // read again, because the pointer fetched above may refer to the shared
                    // record. The && chain stops at the first step that fails.
                    done = ZelSharedPtr_PELQ20MessageContentMakeExclusive(&m->content) &&
                           (c = static_cast<PELQ20MessageContentBody*>(m->content.object)) != NULL &&
                           PELQ20ResponseMessageSetChoice(&c->value.response, &choice) != NULL;
                    // Without an output string the function only builds the message, which lets a
                    // caller test the building apart from the writing.
                    if (done && written != NULL)
                    {
                        EXPECT_EQ(2, PELQ20MessageContentGetKind(&m->content));
                        *written = TestWritten([&](ZelString* out) { return PELQ20RootSerialize(&message, 0, out); },
                                               output != NULL ? output : allocator);
                        // A failed write makes the function answer false, but the marker text
                        // stays in written, so a caller may check either one.
                        done = *written != "<failed>";
                    }
                    ZelSharedPtrDestruct(&choice);
                }
                ZelSharedPtrDestruct(&answer);
            }
            ZelSharedPtrDestruct(&message);
        }
        ZelSharedPtrDestruct(&content);
    }
    ZelSharedPtrDestruct(&envelope);
    return done;
}

// Checks the finished document first and then the memory: the same build is repeated under failing
// allocations, where every partly built message has to be released.
TEST(ZelSchemaPELQ20Records, BindUserAnswerBuildsWritesAndReleasesEveryBlock)
{
    ZelTestAllocator allocator;
    std::string written;
    ASSERT_TRUE(BuildBindAnswer_(allocator.get(), &written));
    EXPECT_EQ("<Root xmlns=\"" PELQ20_NS "\"><Response><RequestID>41</RequestID><ResponseCode>OK</ResponseCode>"
              "<BindUser><ChallengeResponse>digest</ChallengeResponse></BindUser></Response></Root>",
              written);
    // The function has destructed all its handles by now, and the text was handed out as a
    // std::string, so no block of the test allocator may remain.
    EXPECT_EQ(0u, allocator.LiveCount());
    // The null argument leaves serialization out, so the sweep covers the constructors and setters
    // of the answer alone.
    SweepAllocationFailures([](ZelTestAllocator& a) { return BuildBindAnswer_(a.get(), NULL); }, 10);
}

/* An output that runs out of room anywhere, the chosen answer's elements included, fails the whole
   document: a cut-off answer must never read as written. Challenges of every length up to 200 put
   the failing append inside the answer with room left for the end tags after it. */
TEST(ZelSchemaPELQ20Records, AnAnswerCutOffInsideTheChosenBodyFailsTheDocument)
{
    for (size_t length = 1; length <= 200; ++length)
    {
        SCOPED_TRACE(length);
        const std::string challenge(length, 'c');
        std::string whole;
        // The complete document, written with an allocator that is not made to fail, is the
        // reference for every attempt below.
        ASSERT_TRUE(BuildBindAnswer_(ZelAllocatorGetDefault(), &whole, NULL, challenge.c_str()));
        std::string written;
        // Each pass lets the output's failure come one allocation later, and the loop ends once
        // the document is written whole. For each pass before that, the result must be exactly the
        // failure marker. The cap of 64 turns an output that never completes into a test failure,
        // not an endless loop.
        for (int n = 0; written != whole; ++n)
        {
            ASSERT_LT(n, 64);
            // A new allocator per pass starts the count afresh. The message itself is built from
            // the default allocator, so the forced failure can hit only the writing.
            ZelTestAllocator output;
            output.FailAfter(n);
            BuildBindAnswer_(ZelAllocatorGetDefault(), &written, output.get(), challenge.c_str());
            if (written != whole)
                ASSERT_EQ("<failed>", written) << "failing allocation " << n;
        }
    }
}

/* One request of each kind, built, deep-copied and released whole whichever allocation fails. */
bool BuildRequest_(int kind, ZelAllocator* allocator)
{
    ZelSharedPtr body;
    ZelSharedPtr* built = NULL;
    // The numbers are the kinds of the request choice, 1 to 10. A number outside that range leaves
    // built null, and the function answers false before anything needs releasing.
    switch (kind)
    {
    case 1: built = PELQ20BindUserRequestConstruct(&body, allocator); break;
    case 2: built = PELQ20UnbindUserRequestConstruct(&body, allocator); break;
    case 3: built = ZelSharedPtr_PELQ20MediaControlRequestConstructDefault(&body, allocator); break;
    case 4: built = ZelSharedPtr_PELQ20KeypressRequestConstructDefault(&body, allocator); break;
    case 5: built = ZelSharedPtr_PELQ20EventNotifyRequestConstructDefault(&body, allocator); break;
    case 6: built = ZelSharedPtr_PELQ20EventSubscribeRequestConstructDefault(&body, allocator); break;
    case 7: built = ZelSharedPtr_PELQ20PublishRequestConstructDefault(&body, allocator); break;
    case 8: built = ZelSharedPtr_PELQ20ServerEventNotifyRequestConstructDefault(&body, allocator); break;
    case 9: built = ZelSharedPtr_PELQ20LectureModeRequestConstructDefault(&body, allocator); break;
    // The join request is the one kind built from given texts, so its body has six strings to
    // allocate, copy and release.
    case 10: built = PELQ20JoinToLegacyRequestConstructWithValuesCStr(&body, "t", "p", "u", "n", "x", "g", allocator); break;
    }
    if (built == NULL)
        return false;
    bool done = false;
    ZelSharedPtr choice, request, content, message, deep;
    // The choice starts as kind 1 whichever body was built. For kinds 2 to 10 the setter below
    // therefore has to switch the kind as well as store the body, and the check on the finished
    // request shows that it did.
    if (PELQ20RequestMessageChoiceConstructBindUser(&choice, &body, allocator) != NULL)
    {
        /* Each kind through its own setter, from kind 1. */
        ZelSharedPtr* set = NULL;
        switch (kind)
        {
        case 1: set = PELQ20RequestMessageChoiceSetBindUser(&choice, &body); break;
        case 2: set = PELQ20RequestMessageChoiceSetUnbindUser(&choice, &body); break;
        case 3: set = PELQ20RequestMessageChoiceSetMediaControl(&choice, &body); break;
        case 4: set = PELQ20RequestMessageChoiceSetKeypress(&choice, &body); break;
        case 5: set = PELQ20RequestMessageChoiceSetEventNotify(&choice, &body); break;
        case 6: set = PELQ20RequestMessageChoiceSetEventSubscribe(&choice, &body); break;
        case 7: set = PELQ20RequestMessageChoiceSetPublishCapabilities(&choice, &body); break;
        case 8: set = PELQ20RequestMessageChoiceSetServerEventNotify(&choice, &body); break;
        case 9: set = PELQ20RequestMessageChoiceSetLectureMode(&choice, &body); break;
        case 10: set = PELQ20RequestMessageChoiceSetJoinToLegacy(&choice, &body); break;
        }
        // The request is constructed only when the setter succeeded. If either step fails, this
        // block is skipped and the choice and the body are still released below.
        if (set != NULL && PELQ20RequestMessageConstructWithValues(&request, 9, &choice, allocator) != NULL)
        {
            EXPECT_EQ(kind, PELQ20RequestMessageChoiceGetKind(&Request_(&request)->choice));
            if (PELQ20MessageContentConstructRequest(&content, &request, allocator) != NULL)
            {
                if (PELQ20MessageConstructWithValues(&message, &content, allocator) != NULL)
                {
                    // The build counts as done only once the deep copy exists too, so a failure
                    // while the records are being duplicated is reported like any other.
                    if (PELQ20MessageConstructDeepCopy(&deep, &message) != NULL)
                    {
                        done = true;
                        ZelSharedPtrDestruct(&deep);
                    }
                    ZelSharedPtrDestruct(&message);
                }
                ZelSharedPtrDestruct(&content);
            }
            ZelSharedPtrDestruct(&request);
        }
        ZelSharedPtrDestruct(&choice);
    }
    ZelSharedPtrDestruct(&body);
    return done;
}

TEST(ZelSchemaPELQ20Records, EveryRequestKindLeavesNothingWhicheverAllocationFails)
{
    for (int kind = 1; kind <= 10; ++kind)
    {
        SCOPED_TRACE(kind);
        // Each kind gets a sweep of its own, because the bodies need different allocations and
        // would fail at different points.
        SweepAllocationFailures([kind](ZelTestAllocator& a) { return BuildRequest_(kind, a.get()); }, 8);
    }
}

/* A setter that cannot copy leaves the value, its presence and the shared record as they were. */
TEST(ZelSchemaPELQ20Records, FailedSetterLeavesEverythingAsItWas)
{
    ZelTestAllocator allocator;
    ZelSharedPtr answer, copy;
    ASSERT_NE(nullptr, PELQ20BindUserResponseConstructWithValues(&answer, allocator.get()));
    // With two holders the setter has to duplicate the record first, and that is the step the
    // forced failure hits.
    ZelSharedPtr_PELQ20BindUserResponseConstructCopy(&copy, &answer);
    allocator.FailNow();
    EXPECT_EQ(nullptr, PELQ20BindUserResponseSetChallengeResponseCStr(&copy, "r"));
    // The allocator has to work again before the next value is constructed from it.
    allocator.Heal();
    // Equality compares records, so this shows that the copy still shares the original one. A
    // setter that detached the handle before it failed would make the two unequal even with the
    // same contents.
    EXPECT_TRUE(ZelSharedPtr_PELQ20BindUserResponseEqual(&copy, &answer));
    EXPECT_EQ(0u, Answer_(&answer)->presence);

    // This value has a single holder, so no record needs duplicating and it is storing the text
    // that fails. The presence bit must still be 0 afterwards, or a reader would take a text that
    // was not stored for a present one.
    ZelSharedPtr alone;
    ASSERT_NE(nullptr, PELQ20BindUserResponseConstructWithValues(&alone, allocator.get()));
    allocator.FailNow();
    EXPECT_EQ(nullptr, PELQ20BindUserResponseSetChallengeResponseCStr(&alone, "a long enough challenge response"));
    allocator.Heal();
    EXPECT_EQ(0u, Answer_(&alone)->presence);
    for (ZelSharedPtr* h : {&answer, &copy, &alone})
        ZelSharedPtrDestruct(h);
}

} // namespace QUILO_UNITY_ID
} // namespace
