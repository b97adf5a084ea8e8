/*
 * Calls the lower-level PELQ20 binding routines directly: record allocation, member writers, parse
 * callbacks, particle descriptors, list copies and parsing from the root table. A raw record is
 * either put behind a handle by Wrap_ and freed through that handle, or released and deallocated
 * by hand. Many results are judged by the XML text that TestWritten collects from the writer
 * passed to it. Where ownership matters, a test destroys the source first and then reads what was
 * built from it, so a borrowed string or record would show up.
 */
#include "schemas/PELQ20/ZelSchemaPELQ20Routines.h"

#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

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

/* A record from a routine, behind a handle of its own so that it is freed as any other. */
template <typename Body>
bool Wrap_(ZelSharedPtr* handle, Body* body, const ZelXsdBindingUnit* unit)
{
    // The null test comes first, so a failed allocation gives false without a handle being
    // constructed on it. Callers use ASSERT_TRUE, which ends the test before the unset handle can
    // be read.
    return body != NULL && ZelXsdHandleConstruct(unit, handle, body, Default_()) != NULL;
}

/* The with-values allocations take the members a record always has, in member order, and the
   writers over the record alone put out its members without tags or declarations. */
TEST(ZelSchemaPELQ20Routines, AllocationsBuildWhatTheirValuesSayAndWriteTheMembersAlone)
{
    ZelSharedPtr info;
    // The five values land in member order, as the expected text shows: 1 and 0 become true and
    // false, 3 is the webcast count. 4294967295 is the largest uint32_t, so a count passed through
    // a signed 32-bit type would not come out the same.
    ASSERT_TRUE(Wrap_(
        &info,
        PELQ20ServerConferenceInfoUpdateTypeContentAllocWithValues_(1, 0, 4294967295u, 1, 3, Default_()),
        &kPELQ20ServerConferenceInfoUpdateTypeContentUnit));
    EXPECT_EQ("<FullInfo>true</FullInfo><RecordersAdded>false</RecordersAdded><RecorderCount>4294967295</"
              "RecorderCount>"
              "<WebcastersAdded>true</WebcastersAdded><WebcastCount>3</WebcastCount>",
              TestWritten(
                  [&](ZelString* out) {
                      return PELQ20ServerConferenceInfoUpdateTypeContentSerializeAll_(&info, "", PELQ20_NS, 0,
                                                                                      out);
                  }));
    ZelSharedPtrDestruct(&info);

    ZelSharedPtr envelope;
    // The arguments are the request id and the response code, and code 0 is written as OK.
    // ReasonCode is not among them because it is optional, and the expected text has no element
    // for it.
    ASSERT_TRUE(Wrap_(&envelope, PELQ20ResponseMessageAllocWithValues_(12, 0, Default_()),
                      &kPELQ20ResponseMessageUnit));
    EXPECT_EQ("<Response xmlns=\"" PELQ20_NS
              "\"><RequestID>12</RequestID><ResponseCode>OK</ResponseCode></Response>",
              TestWritten(
                  [&](ZelString* out) {
                      // The fourth argument is the namespace declared on the start tag. The
                      // children carry no declaration of their own because they are already inside
                      // it. The HandDismissedNotification call further down passes an empty string
                      // there and gets a tag without xmlns.
                      return PELQ20ResponseMessageSerialize(&envelope, "Response", "", PELQ20_NS, PELQ20_NS,
                                                            0, out);
                  }));

    /* A with-values choice shares the alternative it is given. */
    ZelSharedPtr bind;
    ASSERT_NE(nullptr, PELQ20BindUserResponseConstruct(&bind, Default_()));
    ZelSharedPtr choice;
    ASSERT_TRUE(Wrap_(&choice, PELQ20ResponseMessageChoiceAllocBindUser_(&bind, Default_()),
                      &kPELQ20ResponseMessageChoiceUnit));
    // Kind 1 is the BindUser alternative. An allocation without values has kind 0, as the empty
    // choice below shows.
    EXPECT_EQ(1, PELQ20ResponseMessageChoiceGetKind(&choice));
    // Comparing the object pointers proves sharing; equal text alone would also pass for a copied
    // record.
    EXPECT_EQ(bind.object,
              static_cast<PELQ20ResponseMessageChoiceBody*>(choice.object)->value.bindUser.object);
    // A record without content is still written, as a start tag and an end tag rather than a
    // self-closing element.
    EXPECT_EQ(
        "<BindUser></BindUser>",
        TestWritten([&](ZelString* out)
                    { return PELQ20ResponseMessageChoiceSerializeAll_(&choice, "", PELQ20_NS, 0, out); }));
    ZelSharedPtr empty;
    ASSERT_TRUE(
        Wrap_(&empty, PELQ20ResponseMessageChoiceAlloc_(Default_()), &kPELQ20ResponseMessageChoiceUnit));
    EXPECT_EQ(0, PELQ20ResponseMessageChoiceGetKind(&empty));
    ZelSharedPtrDestruct(&empty);
    // The choice and bind are two handles on one record, so both must be destructed; each gives up
    // its own use.
    ZelSharedPtrDestruct(&choice);
    ZelSharedPtrDestruct(&bind);
    ZelSharedPtrDestruct(&envelope);

    /* The attribute record: bit 0 clear whichever allocation made it; its writer gives the text alone. */
    for (auto alloc :
         {PELQ20LectureStatusUpdateTypeAttributesAlloc_, PELQ20LectureStatusUpdateTypeAttributesAllocDefault_,
          PELQ20LectureStatusUpdateTypeAttributesAllocWithValues_})
    {
        ZelSharedPtr attributes;
        ASSERT_TRUE(Wrap_(&attributes, alloc(Default_()), &kPELQ20LectureStatusUpdateTypeAttributesUnit));
        EXPECT_EQ(0u, static_cast<PELQ20LectureStatusUpdateTypeAttributesBody*>(attributes.object)->presence);
        // With the presence bit clear the writer gives an empty string, not an attribute with a
        // default value. The arguments "x" and "y" leave no trace in the text here or after the
        // set below.
        EXPECT_EQ("", TestWritten(
                          [&](ZelString* out) {
                              return PELQ20LectureStatusUpdateTypeAttributesSerializeAll_(&attributes, "x",
                                                                                          "y", 0, out);
                          }));
        // Setting 0 tells presence apart from value: the attribute is now written as false,
        // although the value itself is zero. The text starts with a space so that it can follow
        // the element name directly.
        ASSERT_NE(nullptr, PELQ20LectureStatusUpdateTypeAttributesSetMuteAudio(&attributes, 0));
        EXPECT_EQ(" muteAudio=\"false\"", TestWritten(
                                              [&](ZelString* out) {
                                                  return PELQ20LectureStatusUpdateTypeAttributesSerializeAll_(
                                                      &attributes, "x", "y", 0, out);
                                              }));
        ZelSharedPtrDestruct(&attributes);
    }
}

/* Init_ forgets the optional members of a record being filled; Release_ lets go of what the record
   holds and leaves its storage to the caller. */
TEST(ZelSchemaPELQ20Routines, InitForgetsOptionalMembersAndReleaseFreesWhatTheRecordHolds)
{
    // This record stays a bare pointer with no handle, so the test has to return its storage
    // itself at the end.
    PELQ20HandDismissedNotificationContentBody* record =
        PELQ20HandDismissedNotificationContentAllocDefault_(Default_());
    ASSERT_NE(nullptr, record);
    // Both low bits are set by hand, without storing any member, so that Init_ has something to
    // clear. A record fresh from the allocation might already read 0 and would prove nothing.
    record->presence = 0x3u;
    EXPECT_EQ(record, PELQ20HandDismissedNotificationContentInit_(record));
    EXPECT_EQ(0u, record->presence);

    ZelSharedPtr note;
    ASSERT_NE(nullptr, PELQ20HandDismissedNotificationConstruct(&note, Default_()));
    // The text holds a less-than sign so that the final comparison also covers escaping: "a < b"
    // is stored raw and written as "a &lt; b".
    ASSERT_NE(nullptr, PELQ20HandDismissedNotificationSetDescriptionCStr(&note, "a < b"));
    PELQ20HandDismissedNotificationBody* value = PELQ20HandDismissedNotificationAlloc_(Default_());
    ASSERT_NE(nullptr, value);
    // The bare record's content handle is built as a second use of the note's content record.
    // Release_ therefore has something to let go of that another owner still needs.
    ASSERT_NE(nullptr,
              ZelSharedPtrConstructCopy(
                  &value->content, &static_cast<PELQ20HandDismissedNotificationBody*>(note.object)->content));
    // Release_ must run before the deallocation because it reads the content handle inside the
    // record. The size passed next is that of the body, matching the allocation.
    PELQ20HandDismissedNotificationRelease_(value);
    ZelAllocatorDeallocate(Default_(), value, sizeof *value);
    // The note is written after the other record is gone. Its description survives only if
    // Release_ dropped one use of the shared content rather than freeing it.
    EXPECT_EQ("<HandDismissedNotification><Description>a &lt; b</Description></HandDismissedNotification>",
              TestWritten(
                  [&](ZelString* out)
                  {
                      return PELQ20HandDismissedNotificationSerialize(&note, "HandDismissedNotification", "",
                                                                      "", PELQ20_NS, 0, out);
                  }));
    ZelSharedPtrDestruct(&note);
    ZelAllocatorDeallocate(Default_(), record, sizeof *record);
}

/* Each callback triplet is its descriptor's: a group stores the child of one of its own particles and
   refuses any other, a type takes its content particle alone. */
TEST(ZelSchemaPELQ20Routines, ParseCallbacksStoreTheirOwnChildrenAndRefuseOthers)
{
    // The callbacks pass values as void pointers, and the cast depends on the child: a reason code
    // is a ZelString, a request id a uint32_t, a message a ZelSharedPtr.
    void* content = PELQ20ResponseMessageContentParseCreate(Default_());
    ASSERT_NE(nullptr, content);
    void* reason = PELQ20ResponseMessageReasonCodeParseCreate(Default_());
    ASSERT_NE(nullptr, reason);
    ASSERT_NE(nullptr, ZelStringAssignCStr(static_cast<ZelString*>(reason), "busy"));
    // The particle passed as the third argument says which member the value is for. The same
    // string is then offered with a particle of another group and must be refused, leaving the
    // stored "busy" as it was.
    EXPECT_TRUE(
        PELQ20ResponseMessageContentParseSet(content, reason, &kPELQ20ResponseMessage_ReasonCodeParticle));
    EXPECT_FALSE(PELQ20ResponseMessageContentParseSet(content, reason,
                                                      &kPELQ20BindUserResponse_ChallengeResponseParticle));
    // The parsed value is destroyed right after it was stored. "busy" still appears in the final
    // text, so the content does not depend on the caller's string.
    PELQ20ResponseMessageReasonCodeParseDestroy(reason, Default_());

    void* id = PELQ20ResponseMessageRequestIDParseCreate(Default_());
    ASSERT_NE(nullptr, id);
    // A created number starts at 0, so a value that is never filled in is not left undefined.
    EXPECT_EQ(0u, *static_cast<uint32_t*>(id));
    *static_cast<uint32_t*>(id) = 41;
    EXPECT_TRUE(PELQ20ResponseMessageContentParseSet(content, id, &kPELQ20ResponseMessage_RequestIDParticle));
    PELQ20ResponseMessageRequestIDParseDestroy(id, Default_());

    void* envelope = PELQ20ResponseMessageParseCreate(Default_());
    ASSERT_NE(nullptr, envelope);
    // ReasonCode belongs to the content group, not to the message type, so the message refuses it
    // even though the value offered is a proper content. The content particle is accepted next.
    EXPECT_FALSE(
        PELQ20ResponseMessageParseSet(envelope, content, &kPELQ20ResponseMessage_ReasonCodeParticle));
    EXPECT_TRUE(PELQ20ResponseMessageParseSet(envelope, content, &kPELQ20ResponseMessageContentParticle));
    PELQ20ResponseMessageContentParseDestroy(content, Default_());
    // ReasonCode was stored before RequestID but is written after it: the order comes from the
    // schema, not from the calls. ResponseCode was never set and still appears as an empty
    // element. The empty element name leaves out the enclosing tag.
    EXPECT_EQ("<RequestID>41</RequestID><ResponseCode></ResponseCode><ReasonCode>busy</ReasonCode>",
              TestWritten(
                  [&](ZelString* out)
                  {
                      return PELQ20ResponseMessageSerialize(static_cast<ZelSharedPtr*>(envelope), "", "", "",
                                                            PELQ20_NS, 0, out);
                  }));
    PELQ20ResponseMessageParseDestroy(envelope, Default_());
}

/* The records named after their callbacks' owners are the parser's own: a group takes children by them. */
TEST(ZelSchemaPELQ20Routines, OwnerRecordsAreTheDescriptorsTheParserWalks)
{
    const struct
    {
        const ZelXsdParticleDescriptor* record;
        const char* localName;
    } elements[] = {
        {&PELQ20RequestMessageRequestID, "RequestID"},
        {&PELQ20RequestMessageChoiceBindUser, "BindUser"},
        {&PELQ20MessageRequest, "Request"},
        {&PELQ20ResponseMessageReasonCode, "ReasonCode"},
        {&PELQ20JoinToLegacyRequestSequenceEndpointGuid, "EndpointGuid"},
        {&PELQ20Root, "Root"},
    };
    for (const auto& e : elements)
    {
        // The element pointer is asserted before localName is read through it, and the streamed
        // name tells which row failed.
        ASSERT_NE(nullptr, e.record->element) << e.localName;
        EXPECT_STREQ(e.localName, e.record->element->localName);
    }
    // Addresses are compared, not contents: both names must stand for one object, so that a
    // particle passed under either name is the same one to the parser.
    EXPECT_EQ(&kPELQ20ResponseMessage_ReasonCodeParticle, &PELQ20ResponseMessageReasonCode);
    EXPECT_EQ(PELQ20RootTable.rootParticle, &PELQ20Root);
    EXPECT_EQ(uint32_t(ZEL_XSD_PARTICLE_ANY), PELQ20RequestMessageAny.kind);
    EXPECT_EQ(&kPELQ20LectureStatusUpdateTypeAttributesParticle, &PELQ20LectureStatusUpdateTypeAttributesParticle);
    EXPECT_STREQ("muteAudio", PELQ20LectureStatusUpdateTypeMuteAudio.declaration->name);
    // attributeSet points to a pointer to the group, hence the single dereference. The use count
    // is asserted before uses[0] is read.
    const ZelXsdAttributeGroupDescriptor* group = *PELQ20LectureStatusUpdateTypeAttributesParticle.attributeSet;
    ASSERT_EQ(1u, group->useCount);
    EXPECT_EQ(&PELQ20LectureStatusUpdateTypeMuteAudio, group->uses[0]);

    void* content = PELQ20ResponseMessageContentParseCreate(Default_());
    ASSERT_NE(nullptr, content);
    void* reason = PELQ20ResponseMessageReasonCodeParseCreate(Default_());
    ASSERT_NE(nullptr, reason);
    // The same store and refuse check as in the callback test, now with the owner-named records as
    // particles. RequestID of the request message is refused by the response content, since a
    // matching group and not a similar name is what counts.
    EXPECT_TRUE(PELQ20ResponseMessageContentParseSet(content, reason, &PELQ20ResponseMessageReasonCode));
    EXPECT_FALSE(PELQ20ResponseMessageContentParseSet(content, reason, &PELQ20RequestMessageRequestID));
    PELQ20ResponseMessageReasonCodeParseDestroy(reason, Default_());
    PELQ20ResponseMessageContentParseDestroy(content, Default_());
}

/* The kept-text lists copy as values: a copy and an assignment own their strings apart from the source. */
TEST(ZelSchemaPELQ20Routines, KeptTextListsCopyAndAssignTheirStrings)
{
    ZelVector<ZelString> source;
    ZelVectorConstructDefault(&source, Default_());
    for (const char* text : {"<a/>", "<b/>"})
    {
        ZelString kept;
        ASSERT_NE(nullptr, ZelStringConstructCStr(&kept, text, Default_()));
        ASSERT_TRUE(ZelVectorPushBack(&source, &kept));
        // The local string is destructed in each round, so the vector must hold a string of its
        // own after the push.
        ZelStringDestruct(&kept);
    }
    ZelVector<ZelString> copy;
    // ConstructCopy builds into raw storage, so copy is not constructed beforehand. Assign works
    // on a live vector, which is why assigned gets a default construction first.
    ASSERT_EQ(&copy, ZelVector_ZelStringConstructCopy(&copy, &source));
    ZelVector<ZelString> assigned;
    ZelVectorConstructDefault(&assigned, Default_());
    ASSERT_EQ(&assigned, ZelVector_ZelStringAssign(&assigned, &source));
    // The source goes away before either result is read. Strings that shared its storage would be
    // dangling by the time "<b/>" is compared.
    ZelVector_ZelStringDestruct(&source);
    for (ZelVector<ZelString>* v : {&copy, &assigned})
    {
        ASSERT_EQ(2u, ZelVectorSize(v));
        EXPECT_STREQ("<b/>", v->begin[1].data);
    }
    ZelVector_ZelStringDestruct(&copy);
    ZelVector_ZelStringDestruct(&assigned);

    // Declarations written against a unit's own handle and vector names take the unit's functions.
    ZelVector_PELQ20MediaChannelType channels;
    ZelVectorConstructDefault(&channels, Default_());
    ZelSharedPtr_PELQ20MediaChannelType channel;
    ASSERT_NE(nullptr, PELQ20MediaChannelTypeConstruct(&channel, Default_()));
    ASSERT_TRUE(ZelVectorPushBack(&channels, &channel));
    ZelVector_PELQ20MediaChannelType copies;
    ASSERT_NE(nullptr, ZelVector_PELQ20MediaChannelTypeConstructCopy(&copies, &channels));
    EXPECT_EQ(1u, ZelVectorSize(&copies));
    ZelVector_PELQ20MediaChannelTypeDestruct(&copies);
    ZelVector_PELQ20MediaChannelTypeDestruct(&channels);
    PELQ20MediaChannelTypeDestruct(&channel);
}

/* Unsigned numbers read with the base their text names, as C does; they are written in decimal. */
TEST(ZelSchemaPELQ20Routines, UnsignedTextsReadWithTheirCBase)
{
    const struct
    {
        const char* text;
        // The second column is the decimal form expected back: "0x10" is hexadecimal 16, "010" is
        // octal 8, and "4294967295" is the top of the uint32_t range.
        const char* written;
    } cases[] = {{"0x10", "16"}, {"010", "8"}, {"10", "10"}, {"4294967295", "4294967295"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The same text goes into RequestID and RecorderCount, which sit at different depths, so
        // one document checks two unsigned members.
        const std::string doc =
            std::string("<Root><Request><RequestID>") + c.text +
            "</RequestID><ServerEventNotify><ServerConferenceInfoUpdate><FullInfo>false</FullInfo>"
            "<RecordersAdded>false</RecordersAdded><RecorderCount>" +
            c.text +
            "</RecorderCount><WebcastersAdded>false</WebcastersAdded><WebcastCount>0"
            "</WebcastCount></ServerConferenceInfoUpdate></ServerEventNotify></Request></Root>";
        ZelSharedPtr* document = PELQ20RootParseBuffer(doc.data(), doc.size(), Default_());
        ASSERT_NE(nullptr, document);
        const std::string written =
            TestWritten([&](ZelString* out) { return PELQ20RootSerialize(document, 0, out); });
        // The search includes both tags around the number. Looking for "8" alone could match
        // digits elsewhere in the document.
        EXPECT_NE(std::string::npos, written.find(std::string("<RequestID>") + c.written + "</RequestID>"))
            << written;
        EXPECT_NE(std::string::npos,
                  written.find(std::string("<RecorderCount>") + c.written + "</RecorderCount>"))
            << written;
        // The parsed document is a handle returned by pointer and is given back through
        // PELQ20RootDestroy, not by ZelSharedPtrDestruct.
        PELQ20RootDestroy(document);
    }
}

/* The root table is the one every entry parses from, the root particle and then null; a parse started
   at it gives the entries' document. */
TEST(ZelSchemaPELQ20Routines, TheRootTableIsWhereTheEntriesParsesStart)
{
    static_assert(std::is_same_v<decltype(PELQ20GetRootTable()), const ZelXsdRootDescriptor*>);
    EXPECT_EQ(&PELQ20RootTable, PELQ20GetRootTable());
    ASSERT_NE(nullptr, PELQ20RootTable.rootParticle);
    EXPECT_EQ(nullptr, PELQ20RootTable.reserved);
    // The cell named separately is the table's first field itself, not a copy of it, so a parse
    // started from either address begins at the same place.
    EXPECT_EQ(&kPELQ20RootRootCell, &PELQ20RootTable.rootParticle);
    EXPECT_STREQ("Root", PELQ20RootTable.rootParticle->element->localName);
    // The parser is handed the address of the root particle field. The input declares no namespace
    // and closes Extension in short form; the output declares the namespace on Root and writes a
    // tag pair.
    ZelSharedPtr* document =
        ZelXsdBindingParseBufferCStr(&PELQ20RootTable.rootParticle, "<Root><Extension/></Root>", Default_());
    ASSERT_NE(nullptr, document);
    EXPECT_EQ("<Root xmlns=\"" PELQ20_NS "\"><Extension></Extension></Root>",
              TestWritten([&](ZelString* out) { return PELQ20RootSerialize(document, 0, out); }));
    PELQ20RootDestroy(document);
}

} // namespace QUILO_UNITY_ID
} // namespace
