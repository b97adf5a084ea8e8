/*
 * Checks the PELQ20 schema binding from both ends: documents are parsed and written back, and
 * values are built by hand through constructors and setters and then written by the writers of
 * single elements. Most checks compare the written text byte for byte; where the text alone can't
 * tell two states apart, the test reads the records behind the handles through the PELQ20Record
 * and PELQ20Content templates. The parse tables are also walked directly, to check how elements
 * are matched. Handles are reference counted, so a test releases each handle it constructs and
 * destroys each document it parses, and does so only after its last read through a record pointer,
 * because those pointers own nothing. The tests share no state beyond the default allocator and
 * the constants and helpers at the top, so they can run in any order.
 */
#include "schemas/PELQ20/ZelSchemaPELQ20.h"
#include "schemas/PELQ20/tests/PELQ20TestRecords.h"

#include "tests/support/SchemaRoundTrips.h"

#include "Zel/Os/ZelVector.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <fstream>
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

// The start tag exactly as the document writer emits it. Expected texts are built on it, while
// many inputs use a bare Root or another namespace, so a match also shows that the writer puts in
// its own namespace instead of repeating the one it read.
const std::string kRootTag_ = "<Root xmlns=\"" PELQ20_NS "\">";

std::string Written_(const ZelSharedPtr* message)
{
    // The 0 is the flags argument; the helper supplies the string that the writer fills and hands
    // its text back for comparison.
    return TestWritten([&](ZelString* out) { return PELQ20RootSerialize(message, 0, out); });
}

/* The document as Root reads and writes it; "<null>" when it gives nothing. */
std::string RoundTrip_(const std::string& doc)
{
    // The length goes in with the data, so the empty and blank documents reach the parser as they
    // are.
    ZelSharedPtr* document = PELQ20RootParseBuffer(doc.data(), doc.size(), Default_());
    if (document == NULL)
        return "<null>";
    // Written before the document is destroyed; the result is a string of its own and outlives the
    // records it was made from.
    std::string written = Written_(document);
    PELQ20RootDestroy(document);
    return written;
}

/* Root in any namespace, or none, reads by local name; booleans read "true" in any case or "1" as
   true; a response code outside the list reads as no code, never as OK; what is not a document of
   Root gives nothing. */
TEST(ZelSchemaPELQ20Document, DocumentsReadAsTheirElementsMatchByLocalName)
{
    // The input uses a self-closing UnbindUser and the expected text a start tag and an end tag. A
    // passing case therefore shows that the text was rebuilt from the records and not copied from
    // the input.
    const std::string unbind = "<Request><RequestID>3</RequestID><UnbindUser/></Request>";
    const std::string written =
        kRootTag_ + "<Request><RequestID>3</RequestID><UnbindUser></UnbindUser></Request></Root>";
    // The first four cases vary only the namespace and prefix and share one expected text. The
    // next three cover the spellings of true: TRUE and 1 in an element, True in an attribute and
    // tRuE in an element all come back as true. The last six give nothing: no text, blanks,
    // another root name, a Request without its Root, a Root that is never closed, and a Request
    // that lacks its RequestID.
    const struct
    {
        std::string doc;
        std::string expected;
    } cases[] = {
        {kRootTag_ + unbind + "</Root>", written},
        {"<Root xmlns=\"urn:other\">" + unbind + "</Root>", written},
        {"<Root>" + unbind + "</Root>", written},
        {"<p:Root "
         "xmlns:p=\"urn:other\"><p:Request><p:RequestID>3</p:RequestID><p:UnbindUser/></p:Request></p:Root>",
         written},
        {"<Root><Request><RequestID>1</RequestID><EventSubscribe><EventType>None</EventType><Subscribe>TRUE</"
         "Subscribe>"
         "</EventSubscribe></Request></Root>",
         kRootTag_ + "<Request><RequestID>1</RequestID><EventSubscribe><EventType>None</EventType>"
                     "<Subscribe>true</Subscribe></EventSubscribe></Request></Root>"},
        {"<Root><Request><RequestID>1</RequestID><EventSubscribe><EventType>None</EventType><Subscribe>1</"
         "Subscribe>"
         "</EventSubscribe></Request></Root>",
         kRootTag_ + "<Request><RequestID>1</RequestID><EventSubscribe><EventType>None</EventType>"
                     "<Subscribe>true</Subscribe></EventSubscribe></Request></Root>"},
        {"<Root><Request><RequestID>1</RequestID><LectureMode><LectureStatusUpdate "
         "muteAudio=\"True\"><Lecture>tRuE"
         "</Lecture></LectureStatusUpdate></LectureMode></Request></Root>",
         kRootTag_ + "<Request><RequestID>1</RequestID><LectureMode><LectureStatusUpdate muteAudio=\"true\">"
                     "<Lecture>true</Lecture></LectureStatusUpdate></LectureMode></Request></Root>"},
        {"", "<null>"},
        {"   ", "<null>"},
        {"<Message>" + unbind + "</Message>", "<null>"},
        {unbind, "<null>"},
        {"<Root>" + unbind, "<null>"},
        {"<Root><Request><UnbindUser/></Request></Root>", "<null>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.doc);
        EXPECT_EQ(c.expected, RoundTrip_(c.doc));
    }

    // Near misses of OK: a longer word, another case, a trailing blank and no text. The match
    // neither trims nor folds case, so "OK " is as unknown as Okay.
    for (const char* code : {"Okay", "ok", "OK ", ""})
    {
        SCOPED_TRACE(code);
        const std::string doc = std::string("<Root><Response><RequestID>9</RequestID><ResponseCode>") + code +
                                "</ResponseCode></Response></Root>";
        ZelSharedPtr* document = PELQ20RootParseBuffer(doc.data(), doc.size(), Default_());
        // This has to stop the test: for a NULL document the content lookup below gives NULL, and
        // message->kind would then read through it.
        ASSERT_NE(nullptr, document);
        const auto* message = PELQ20Content<PELQ20MessageBody, PELQ20MessageContentBody>(document);
        // The kind says which member of value is in use, 2 being the response, so it is asserted
        // before value.response is read.
        ASSERT_EQ(2, message->kind);
        const auto* response = PELQ20Content<PELQ20ResponseMessageBody, PELQ20ResponseMessageContentBody>(
            &message->value.response);
        ASSERT_NE(nullptr, response);
        // The number is read from the record because it must differ from 0, the code of OK. The
        // name lookup then confirms that it lies outside the list.
        const uint32_t parsed = response->ResponseCode;
        EXPECT_NE(0u, parsed);
        EXPECT_STREQ("ERROR!", PELQ20ResponseCodeTypeGetName(parsed));
        // The response pointer leads into the document's records, so the document goes only after
        // the code has been copied out and checked.
        PELQ20RootDestroy(document);
    }
}

/* The texts of Token, Challenge and ChallengeResponse reach no log line, however the documents
   around them fail and at whatever level the parser logs. */
TEST(ZelSchemaPELQ20Document, SecretsReachNoLogLine)
{
    // The marker has no character that XML would escape, so a log line quoting the input would
    // hold it in just this form and the search below would find it.
    const char* const secret = "Pq2-secret-2qP";
    // Each document takes the parser down a different path with the marker already read or about
    // to be: an element inside a text-only Token, a document that reads normally, a RequestID that
    // is not a number, an end tag that does not match its start tag, and an unlisted response code
    // followed by a second ChallengeResponse.
    const std::string docs[] = {
        std::string("<Root><Request><RequestID>1</RequestID><JoinToLegacy><Token>") + secret +
            "<bad/></Token></JoinToLegacy></Request></Root>",
        std::string("<Root><Request><RequestID>1</RequestID><JoinToLegacy><Token>") + secret +
            "</Token></JoinToLegacy></Request></Root>",
        std::string("<Root><Request><RequestID>x</RequestID><BindUser><Challenge>") + secret +
            "</Challenge></BindUser></Request></Root>",
        std::string("<Root><Request><RequestID>1</RequestID><BindUser><Challenge>") + secret + "</Challeng>",
        std::string("<Root><Response><RequestID>1</RequestID><ResponseCode>Nope</ResponseCode><BindUser>"
                    "<ChallengeResponse>") +
            secret + "</ChallengeResponse><ChallengeResponse/></BindUser></Response></Root>",
    };
    ASSERT_TRUE(ZelXmlInitialize());
    // The levels are listed one by one, down to the enter and leave traces, because the check is
    // meant to hold for the most detailed logging too. A level left out of this list would go
    // unchecked.
    ZelLogCapture log(ZelXsdParserGetLogCategory(),
                      {ZEL_LOGLEVEL_FATAL, ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO,
                       ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_SENT, ZEL_LOGLEVEL_RECEIVED, ZEL_LOGLEVEL_ENTER,
                       ZEL_LOGLEVEL_LEAVE});
    // Five documents under three flag settings make 15 parses. Validation and strict mode matter
    // here because they can bring in further checks, each with messages of its own.
    for (const std::string& doc : docs)
        for (uint32_t flags : {0u, (uint32_t)ZEL_XSD_OPTION_VALIDATE,
                               (uint32_t)(ZEL_XSD_OPTION_VALIDATE | ZEL_XSD_OPTION_STRICT)})
        {
            // Some of these parses may give NULL. The result goes to the destroy call unchecked,
            // which is allowed because that call accepts NULL.
            ZelSharedPtr* document = PELQ20RootParseEx(doc.data(), doc.size(), flags, Default_());
            PELQ20RootDestroy(document);
        }
    // The lines are copied out while the module is still initialized; the checks after it is shut
    // down work on the copy alone.
    const std::vector<std::string> lines = log.Messages();
    ZelXmlUninitialize();
    // Without this check the loop below would pass trivially if the capture had recorded nothing,
    // for instance after a change of log category.
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines)
        EXPECT_EQ(std::string::npos, line.find(secret)) << line;
}

/* A child writer declares the namespace exactly when the one in effect differs, and nothing below
   it does; the document writer always declares it, on Root alone. */
TEST(ZelSchemaPELQ20Document, NamespaceIsDeclaredWhereTheOneInEffectDiffers)
{
    ZelSharedPtr bind;
    ASSERT_NE(nullptr, PELQ20BindUserRequestConstruct(&bind, Default_()));
    ASSERT_NE(nullptr, PELQ20BindUserRequestSetChallengeCStr(&bind, "c"));
    // The namespace in effect is tried as the schema's own, as none and as a foreign one. Only the
    // first lets the element go out without a declaration; none counts as different.
    const struct
    {
        const char* inEffect;
        std::string expected;
    } cases[] = {
        {PELQ20_NS, "<BindUser><Challenge>c</Challenge></BindUser>"},
        {"", "<BindUser xmlns=\"" PELQ20_NS "\"><Challenge>c</Challenge></BindUser>"},
        {"urn:other", "<BindUser xmlns=\"" PELQ20_NS "\"><Challenge>c</Challenge></BindUser>"},
    };
    // Borrowed from the record of bind, with no reference of its own, so it is valid only while
    // bind keeps this value: setting a member or releasing bind before the loop ends could leave
    // it dangling.
    const ZelSharedPtr* part = &static_cast<const PELQ20BindUserRequestBody*>(bind.object)->content;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.inEffect);
        // The string "ignored" appears in no expected text: the choice writer takes the element
        // name from the choice and the declaration from the comparison with the namespace in
        // effect, not from this argument.
        EXPECT_EQ(c.expected, TestWritten(
                                  [&](ZelString* out) {
                                      return PELQ20RequestMessageChoiceSerializeBindUser(&bind, "ignored",
                                                                                         c.inEffect, 0, out);
                                  }));
        /* The content alone has no element of its own to declare on: each child compares. */
        const bool inScope = strcmp(c.inEffect, PELQ20_NS) == 0;
        // With no BindUser around it, Challenge is the outermost element and carries the
        // declaration itself. For "urn:other" the result is a Challenge with its own xmlns; for
        // the schema's namespace it is a bare tag. The name "x" passed in leaves no trace, since a
        // content has no tag.
        EXPECT_EQ(inScope ? "<Challenge>c</Challenge>" : "<Challenge xmlns=\"" PELQ20_NS "\">c</Challenge>",
                  TestWritten(
                      [&](ZelString* out) {
                          return PELQ20BindUserRequestContentSerializeContent(part, "x", "", "", c.inEffect,
                                                                              0, out);
                      }));
        // This form takes one string fewer than the one above and must give the same text for each
        // namespace in effect.
        EXPECT_EQ(inScope ? "<Challenge>c</Challenge>" : "<Challenge xmlns=\"" PELQ20_NS "\">c</Challenge>",
                  TestWritten(
                      [&](ZelString* out) {
                          return PELQ20BindUserRequestContentSerializeContentIn(part, "x", "", c.inEffect, 0,
                                                                                out);
                      }));
    }
    // The declaration goes out here although the last string is PELQ20_NS, while the choice writer
    // above leaves it out for the same last string. The trailing arguments of these writers are
    // not interchangeable, so check the order before swapping one writer for another.
    EXPECT_EQ(
        "<BindUser xmlns=\"" PELQ20_NS "\"><Challenge>c</Challenge></BindUser>",
        TestWritten([&](ZelString* out)
                    { return PELQ20BindUserRequestSerializeIn(&bind, "BindUser", "", PELQ20_NS, 0, out); }));

    // The message is built from the inside out, as each constructor takes the finished handle of
    // the layer below: bind goes into choice, choice into request, request into content and
    // content into message.
    ZelSharedPtr choice, content, message;
    ASSERT_NE(nullptr, PELQ20RequestMessageChoiceConstructBindUser(&choice, &bind, Default_()));
    ZelSharedPtr request;
    ASSERT_NE(nullptr, PELQ20RequestMessageConstructWithValues(&request, 7, &choice, Default_()));
    ASSERT_NE(nullptr, PELQ20MessageContentConstructRequest(&content, &request, Default_()));
    ASSERT_NE(nullptr, PELQ20MessageConstructWithValues(&message, &content, Default_()));
    const std::string body =
        "<Request><RequestID>7</RequestID><BindUser><Challenge>c</Challenge></BindUser></Request>";
    // The same message is written three ways. The document writer declares the namespace without
    // being told what is in effect; PELQ20SerializeRoot compares first, so it leaves the
    // declaration out under PELQ20_NS and puts it on Root under "urn:other". In all three, Request
    // and what lies below it stay undeclared.
    EXPECT_EQ(kRootTag_ + body + "</Root>", Written_(&message));
    EXPECT_EQ(
        "<Root>" + body + "</Root>",
        TestWritten([&](ZelString* out) { return PELQ20SerializeRoot(&message, "", PELQ20_NS, 0, out); }));
    EXPECT_EQ(
        kRootTag_ + body + "</Root>",
        TestWritten([&](ZelString* out) { return PELQ20SerializeRoot(&message, "", "urn:other", 0, out); }));
    // The request handle is still usable after being passed into content and message, so passing a
    // handle to a constructor does not give it up.
    EXPECT_EQ(body, TestWritten([&](ZelString* out)
                                { return PELQ20MessageSerializeRequest(&request, "", PELQ20_NS, 0, out); }));
    // For the same reason each local handle is released here, including those that now also live
    // inside another value.
    for (ZelSharedPtr* h : {&bind, &choice, &request, &content, &message})
        ZelSharedPtrDestruct(h);
}

/* What is absent writes nothing: a cleared presence bit over stored data, a choice of kind 0, a
   message of kind 0. A code outside an enumeration writes an empty element, and the names of codes
   and kinds outside their lists are the unknown ones. */
TEST(ZelSchemaPELQ20Document, AbsentMembersEmptyChoicesAndCodesOutsideTheirLists)
{
    ZelSharedPtr answer;
    ASSERT_NE(nullptr, PELQ20BindUserResponseConstruct(&answer, Default_()));
    ASSERT_NE(nullptr, PELQ20BindUserResponseSetChallengeResponseCStr(&answer, "kept in storage"));
    // The first cast reaches the value record and its content handle, the second the content
    // record with the presence bits. Writing there goes around the setters, which is the only way
    // in this test to have a stored text whose bit is clear.
    PELQ20BindUserResponseContentBody* content = static_cast<PELQ20BindUserResponseContentBody*>(
        static_cast<PELQ20BindUserResponseBody*>(answer.object)->content.object);
    // Bit 0 belongs to ChallengeResponse. The setter had raised it, so clearing it leaves the text
    // in place but marks it absent, and the writer has to go by the bit and not by the text.
    content->presence &= ~1u;
    EXPECT_EQ("<BindUser></BindUser>",
              TestWritten(
                  [&](ZelString* out)
                  { return PELQ20ResponseMessageChoiceSerializeBindUser(&answer, "", PELQ20_NS, 0, out); }));
    content->presence |= 1u; /* the text is released only while its bit says it is there */
    ZelSharedPtrDestruct(&answer);

    /* The one attribute goes out only while it is present, false included. */
    ZelSharedPtr lecture;
    ASSERT_NE(nullptr, PELQ20LectureStatusUpdateTypeConstruct(&lecture, Default_()));
    // Captures lecture by reference, so the same writer shows the value before and after the
    // setter runs.
    auto writeLecture = [&](ZelString* out)
    { return PELQ20LectureModeRequestChoiceSerializeLectureStatusUpdate(&lecture, "", PELQ20_NS, 0, out); };
    EXPECT_EQ("<LectureStatusUpdate></LectureStatusUpdate>", TestWritten(writeLecture));
    // Setting 0 still marks the attribute present. An absent muteAudio writes nothing, while one
    // set to false writes muteAudio="false", and the two must not be confused.
    ASSERT_NE(nullptr, PELQ20LectureStatusUpdateTypeSetMuteAudio(&lecture, 0));
    EXPECT_EQ("<LectureStatusUpdate muteAudio=\"false\"></LectureStatusUpdate>", TestWritten(writeLecture));
    ZelSharedPtrDestruct(&lecture);

    ZelSharedPtr request, message, choice;
    ASSERT_NE(nullptr, PELQ20RequestMessageConstruct(&request, Default_()));
    // RequestID has no presence bit to hold it back: a fresh request writes it as 0, and its unset
    // choice adds nothing after it.
    EXPECT_EQ("<Request><RequestID>0</RequestID></Request>",
              TestWritten([&](ZelString* out)
                          { return PELQ20MessageSerializeRequest(&request, "", PELQ20_NS, 0, out); }));
    ASSERT_NE(nullptr, PELQ20RequestMessageChoiceConstruct(&choice, Default_()));
    // A choice has no element of its own, so with kind 0 even its tags are missing and the text is
    // empty.
    EXPECT_EQ("", TestWritten(
                      [&](ZelString* out) {
                          return PELQ20RequestMessageChoiceSerializeContent(&choice, "", "", "", PELQ20_NS, 0,
                                                                            out);
                      }));
    ASSERT_NE(nullptr, PELQ20MessageConstruct(&message, Default_()));
    EXPECT_EQ(kRootTag_ + "</Root>", Written_(&message));
    for (ZelSharedPtr* h : {&request, &message, &choice})
        ZelSharedPtrDestruct(h);

    /* Foreign elements go out as they were kept, unescaped and in order, after the members. */
    ZelSharedPtr extension;
    ASSERT_NE(nullptr, PELQ20ExtensionMessageConstruct(&extension, Default_()));
    EXPECT_EQ("<Extension></Extension>",
              TestWritten([&](ZelString* out)
                          { return PELQ20MessageSerializeExtension(&extension, "", PELQ20_NS, 0, out); }));
    ZelVector<ZelString> foreign;
    ZelVectorConstructDefault(&foreign, Default_());
    // The first text already holds an escaped ampersand. If the writer escaped it again, "&amp;"
    // would come out as "&amp;amp;" and the comparisons below would fail.
    for (const char* text : {"<x:a xmlns:x=\"urn:x\">1 &amp; 2</x:a>", "<b/>"})
    {
        ZelString kept;
        ASSERT_NE(nullptr, ZelStringConstructCStr(&kept, text, Default_()));
        ASSERT_TRUE(ZelVectorPushBack(&foreign, &kept));
        // The vector holds its own copy of the string, so the local one is released in each round.
        ZelStringDestruct(&kept);
    }
    ASSERT_NE(nullptr, PELQ20ExtensionMessageSetAny(&extension, &foreign));
    // The vector is written directly, after it was handed to the setter, so the setter did not
    // empty it. The namespace in effect is a foreign one and still no declaration is added: kept
    // elements are plain text to this writer.
    EXPECT_EQ("<x:a xmlns:x=\"urn:x\">1 &amp; 2</x:a><b/>",
              TestWritten([&](ZelString* out)
                          { return PELQ20ExtensionMessageSerializeAny(&foreign, "", "urn:other", 0, out); }));
    EXPECT_EQ("<Extension><x:a xmlns:x=\"urn:x\">1 &amp; 2</x:a><b/></Extension>",
              TestWritten([&](ZelString* out)
                          { return PELQ20MessageSerializeExtension(&extension, "", PELQ20_NS, 0, out); }));
    ZelVectorDestruct(&foreign);
    ZelSharedPtrDestruct(&extension);

    ZelSharedPtr response;
    // The constructor takes code 2 without checking it against the list. The number is stored, and
    // only the writer finds no text for it.
    ASSERT_NE(nullptr, PELQ20ResponseMessageConstructWithValues(&response, 5, 2, Default_()));
    EXPECT_EQ("<Response><RequestID>5</RequestID><ResponseCode></ResponseCode></Response>",
              TestWritten([&](ZelString* out)
                          { return PELQ20MessageSerializeResponse(&response, "", PELQ20_NS, 0, out); }));
    ZelSharedPtrDestruct(&response);
    const uint32_t outside = 2;
    EXPECT_EQ("<ResponseCode></ResponseCode>",
              TestWritten(
                  [&](ZelString* out) {
                      return PELQ20ResponseCodeTypeSerialize(&outside, "ResponseCode", "", "", PELQ20_NS, 0,
                                                             out);
                  }));
    // Both enumerations answer with the same text for an unlisted code, so a caller can't tell
    // from the name which enumeration it came from.
    EXPECT_STREQ("ERROR!", PELQ20ResponseCodeTypeGetName(outside));
    EXPECT_STREQ("ERROR!", PELQ20MediaTypeGetName(99));

    /* The response code's text check and construct hook are the simple type's: every text passes, the
       cell is left for the converter or a setter to fill. */
    for (const char* text : {"OK", "Error", "Nope", ""})
        EXPECT_TRUE(PELQ20ResponseCodeTypeValidate(text)) << text;
    // Any start value outside the expected effects would do: 7 must survive both construct hooks,
    // which return the cell's address and write nothing into it. A caller that needs a defined
    // code has to set one.
    uint32_t cell = 7;
    EXPECT_EQ(&cell, PELQ20ResponseCodeTypeConstructDefault(&cell, Default_()));
    EXPECT_EQ(&cell, PELQ20MediaTypeConstructDefault(&cell));
    EXPECT_EQ(7u, cell);

    // Kinds count from 1, with 0 for an empty choice. The request choice is probed on both sides
    // of its range: 1 and 10 have names, 0 and 11 do not. Kind is signed, so -1 is a possible
    // input and must not index in front of a name table.
    const struct
    {
        const char* (*name)(int32_t kind);
        int32_t kind;
        const char* expected;
    } kinds[] = {
        {PELQ20RequestMessageChoiceGetName, 1, "bindUser"},
        {PELQ20RequestMessageChoiceGetName, 10, "joinToLegacy"},
        {PELQ20RequestMessageChoiceGetName, 0, "Unknown enum"},
        {PELQ20RequestMessageChoiceGetName, 11, "Unknown enum"},
        {PELQ20ResponseMessageChoiceGetName, 7, "endpointCapabilities"},
        {PELQ20MessageContentGetName, 1, "request"},
        {PELQ20MessageContentGetName, 5, "Unknown enum"},
        {PELQ20LectureModeRequestChoiceGetName, 2, "userStatusUpdate"},
        {PELQ20IndicationMessageChoiceGetName, -1, "Unknown enum"},
    };
    for (const auto& k : kinds)
        EXPECT_STREQ(k.expected, k.name(k.kind)) << k.kind;
}

/* Releasing a parsed document leaves its message alive wherever it is still shared; every block
   comes back once the last holder lets go. */
TEST(ZelSchemaPELQ20Document, DestroyingADocumentLeavesASharedMessageAlive)
{
    // An allocator of its own lets the test count the blocks of this one document; the default
    // allocator is shared with everything else.
    ZelTestAllocator allocator;
    // Already in the writer's form, with the namespace on Root and no self-closing tag, so the
    // same string serves as input and as expected output.
    const std::string doc =
        kRootTag_ + "<Request><RequestID>3</RequestID><UnbindUser></UnbindUser></Request></Root>";
    ZelSharedPtr* document = PELQ20RootParseCStr(doc.c_str(), allocator.get());
    ASSERT_NE(nullptr, document);
    ZelSharedPtr kept;
    // The message now has two holders, the document handle and kept. Destroying the document drops
    // one of them, which is why the count below is 1.
    ZelSharedPtrConstructCopy(&kept, document);
    PELQ20RootDestroy(document);
    EXPECT_EQ(1, SchemaTestUseCount(&kept));
    EXPECT_EQ(doc, Written_(&kept));
    ZelSharedPtrDestruct(&kept);
    // Covers the heap-allocated document handle as well as the records: the first went with
    // PELQ20RootDestroy, the rest with the last release of kept.
    EXPECT_EQ(0u, allocator.LiveCount());
    PELQ20RootDestroy(NULL);
}

/* The entry points that take flags, a string or a C string read the same document; missing
   input gives nothing. */
TEST(ZelSchemaPELQ20Document, EveryParseFormReadsTheDocument)
{
    // The struct has no name, so the shared helper can only take it as a template argument and
    // reach its fields by name; renaming a field breaks the helper. The signatures all differ, so
    // an entry in the wrong place in the list below does not compile.
    const struct
    {
        const char* element;
        ZelSharedPtr* (*parse)(const void*, size_t, uint32_t, ZelAllocator*);
        ZelBool (*serialize)(const ZelSharedPtr*, uint32_t, ZelString*);
        void (*free)(ZelSharedPtr*);
        ZelSharedPtr* (*parseCStrWithFlags)(const char*, uint32_t, ZelAllocator*);
        ZelSharedPtr* (*parseStringWithFlags)(const ZelString*, uint32_t, ZelAllocator*);
        ZelSharedPtr* (*parseBuffer)(const void*, size_t, ZelAllocator*);
        ZelSharedPtr* (*parseCStr)(const char*, ZelAllocator*);
    } root = {"Root",
              PELQ20RootParseEx,
              PELQ20RootSerialize,
              PELQ20RootDestroy,
              PELQ20RootParseCStrEx,
              PELQ20RootParseStringEx,
              PELQ20RootParseBuffer,
              PELQ20RootParseCStr};
    const std::string doc = "<Root><Extension><x:a xmlns:x=\"urn:x\">1</x:a></Extension></Root>";
    // The expected text differs from the input only by the namespace on Root. The foreign element
    // keeps the declaration it came with.
    ExpectEveryParseForm(root, doc,
                         kRootTag_ + "<Extension><x:a xmlns:x=\"urn:x\">1</x:a></Extension></Root>");
    ASSERT_NE(nullptr, PELQ20GetRootTable());
    EXPECT_STREQ("Root", PELQ20GetRootTable()->rootParticle->element->localName);
}

/* The string form reads its text as the C-string form does, to the first NUL: what a string holds
   after it is not part of the document. */
TEST(ZelSchemaPELQ20Document, StringFormReadsToTheFirstNul)
{
    const std::string doc = "<Root><Extension><x:a xmlns:x=\"urn:x\">1</x:a></Extension></Root>";
    // Either tail would spoil the document if it were read, since XML allows one root element and
    // no loose text after it. The empty tail is the plain case for comparison.
    for (const std::string& after : {std::string(""), std::string("<Root/>"), std::string("junk")})
    {
        SCOPED_TRACE(after);
        // Adding '\0' as a character keeps it in the string and in its size. With "junk" as the
        // tail, held is five bytes longer than doc.
        const std::string held = after.empty() ? doc : doc + '\0' + after;
        ZelString text;
        ZelStringConstructDefault(&text, Default_());
        // The length is given explicitly so that the NUL and the tail get into the string; a copy
        // that stopped at the NUL would make the three cases identical and prove nothing.
        ASSERT_NE(nullptr, ZelStringAssignCStrLen(&text, held.data(), (uint32_t)held.size()));
        ZelSharedPtr* document = PELQ20RootParseStringEx(&text, 0, Default_());
        // The text is released before the document is looked at, so the parsed message must not
        // depend on the buffer it was read from.
        ZelStringDestruct(&text);
        ASSERT_NE(nullptr, document);
        EXPECT_EQ(kRootTag_ + "<Extension><x:a xmlns:x=\"urn:x\">1</x:a></Extension></Root>",
                  Written_(document));
        PELQ20RootDestroy(document);
    }
}

/* The parse tables use element, attribute, group and wildcard particles only, and no declaration
   compares namespaces: every element matches by its local name. */
void ExpectLocalParticles_(const ZelXsdParticleDescriptor* p, std::vector<const void*>* seen, int* elements)
{
    // A particle can be reached by more than one path, and a type may contain itself. Stopping at
    // known particles ends the recursion and counts each element particle once.
    for (const void* known : *seen)
        if (known == p)
            return;
    // Recorded before going down, not after; otherwise a type that leads back to itself would
    // recurse without end.
    seen->push_back(p);
    switch (p->kind)
    {
    case ZEL_XSD_PARTICLE_ELEMENT:
        ++*elements;
        EXPECT_EQ(0, p->element->qualified) << p->element->localName;
        EXPECT_STREQ("", p->element->alternativeName);
        // A simple type ends the branch: its descriptor is asked for a complex type only when the
        // kind says there is one.
        if (p->element->type->kind == ZEL_XSD_TYPE_COMPLEX)
        {
            const ZelXsdComplexTypeDescriptor* t = p->element->type->complexType;
            // Nothing here follows a base type, so a type with one would have members this walk
            // never sees. Requiring none keeps the walk complete.
            EXPECT_EQ(nullptr, t->base);
            if (t->attributes != NULL)
                ExpectLocalParticles_(t->attributes, seen, elements);
            if (t->content != NULL)
                ExpectLocalParticles_(t->content, seen, elements);
        }
        break;
    case ZEL_XSD_PARTICLE_GROUP:
        // The group is reached through a pointer to a pointer, hence the extra dereference before
        // its particles are read.
        for (uint32_t i = 0; i < (*p->modelGroup)->particleCount; ++i)
            ExpectLocalParticles_((*p->modelGroup)->particles[i], seen, elements);
        break;
    case ZEL_XSD_PARTICLE_ATTRIBUTES:
    case ZEL_XSD_PARTICLE_ANY:
        break;
    default:
        // A new particle kind in the tables fails here instead of being passed over unexamined, so
        // whoever adds one has to decide how it is checked.
        ADD_FAILURE() << "particle kind " << p->kind;
    }
}

TEST(ZelSchemaPELQ20Document, ParseTablesMatchByLocalNameAlone)
{
    std::vector<const void*> seen;
    int elements = 0;
    ExpectLocalParticles_(PELQ20GetRootTable()->rootParticle, &seen, &elements);
    // A lower bound, not an exact count: it catches a walk that ends early and would otherwise
    // pass with hardly an element checked, while still leaving room for the schema to grow.
    EXPECT_GT(elements, 80);
}

/* The user binding's pieces as the peer reads them: a code outside its list is an empty element
   (and no text), a text is matched exactly, the DSCP defaults all go out, an empty string still
   marks its member present and an empty handle takes no setter. */
TEST(ZelSchemaPELQ20Document, UserBindingMembersEdgesOfTheirLists)
{
    const uint32_t outside = 5;
    EXPECT_EQ("<MediaType></MediaType>",
              TestWritten([&](ZelString* out)
                          { return PELQ20MediaTypeSerialize(&outside, "MediaType", "", "", PELQ20_NS, 0, out); }));
    ZelString text;
    ASSERT_NE(nullptr, ZelStringConstructDefault(&text, Default_()));
    // For an unlisted code the text writer answers NULL and adds nothing. The string stays empty
    // and is used further down as the empty display name.
    EXPECT_EQ(nullptr, PELQ20MediaTypeWriteText(&outside, &text));
    EXPECT_EQ(0u, ZelStringLength(&text));
    // Each conversion starts from 9, a value none of the expected texts convert to, so getting 9
    // back means the cell was not touched. Case and trailing blanks count: Audio gives 1, while
    // audio and "Audio " give none.
    const struct
    {
        const char* text;
        uint32_t expected;
    } conversions[] = {{"audio", 9}, {"Audio", 1}, {"Recording", 4}, {"Audio ", 9}};
    for (const auto& c : conversions)
    {
        // Set afresh for each text; carried over, a code from an earlier match would hide a
        // conversion that did nothing.
        uint32_t code = 9;
        PELQ20MediaTypeConvertFromText(c.text, &code);
        EXPECT_EQ(c.expected, code) << c.text;
    }

    ZelSharedPtr dscp, limits, profile, bind, empty = {};
    ASSERT_NE(nullptr, PELQ20DSCPValueSetConstruct(&dscp, Default_()));
    // These five members have no absent state, so a set nobody has filled still writes a 0 for
    // each.
    EXPECT_EQ("<DSCPValues><Signaling>0</Signaling><MediaVideo>0</MediaVideo><MediaAudio>0</MediaAudio>"
              "<MediaData>0</MediaData><OAM>0</OAM></DSCPValues>",
              TestWritten([&](ZelString* out)
                          { return PELQ20DSCPValueSetSerialize(&dscp, "DSCPValues", "", "", PELQ20_NS, 0, out); }));
    /* A code or number stored through a content answers nothing; the value's own setters answer it. */
    static_assert(
        std::is_void_v<decltype(PELQ20DSCPValueSetContentSetSignaling(nullptr, 0u))> &&
        std::is_void_v<decltype(PELQ20BitrateLimitTypeContentSetBitrate(nullptr, 0u))> &&
        std::is_void_v<decltype(PELQ20MediaChannelTypeContentSetMediaSource(nullptr, 0u))> &&
        std::is_pointer_v<decltype(PELQ20BitrateLimitTypeContentSetMediaChannel(nullptr, nullptr))> &&
        std::is_pointer_v<decltype(PELQ20DSCPValueSetSetSignaling(nullptr, 0u))>);
    ZelSharedPtr content;
    // Reads the value record as a handle, which holds only while the content handle is the
    // record's first member. The copy gives the content a second holder, and that is what the next
    // step needs.
    ZelSharedPtrConstructCopy(&content, static_cast<const ZelSharedPtr*>(dscp.object));
    // The content is shared with dscp, so the setter first gives this handle a record of its own.
    // The 46 lands there, and the record that dscp still holds keeps its 0.
    PELQ20DSCPValueSetContentSetOAM(&content, 46);
    EXPECT_EQ(46u, static_cast<const PELQ20DSCPValueSetContentBody*>(content.object)->OAM);
    EXPECT_EQ(0u, static_cast<const PELQ20DSCPValueSetContentBody*>(
                      static_cast<const ZelSharedPtr*>(dscp.object)->object)
                      ->OAM);
    ZelSharedPtrDestruct(&content);
    ASSERT_NE(nullptr, PELQ20BirrateLimitSetConstruct(&limits, Default_()));
    ASSERT_NE(nullptr, PELQ20UserProfileTypeConstruct(&profile, Default_()));
    // The string is empty but the call counts as setting it, so DisplayName goes out as an empty
    // element instead of being left out. The empty limits value set next behaves the same way.
    ASSERT_NE(nullptr, PELQ20UserProfileTypeSetDisplayName(&profile, &text));
    ASSERT_NE(nullptr, PELQ20UserProfileTypeSetBitrateLimits(&profile, &limits));
    EXPECT_EQ("<UserProfile><DisplayName></DisplayName><BitrateLimits></BitrateLimits></UserProfile>",
              TestWritten([&](ZelString* out) {
                  return PELQ20UserProfileTypeSerialize(&profile, "UserProfile", "", "", PELQ20_NS, 0, out);
              }));

    ASSERT_NE(nullptr, PELQ20BindUserRequestConstruct(&bind, Default_()));
    auto writeBind = [&](ZelString* out)
    { return PELQ20RequestMessageChoiceSerializeBindUser(&bind, PELQ20_NS, PELQ20_NS, 0, out); };
    EXPECT_EQ("<BindUser></BindUser>", TestWritten(writeBind));
    ZelSharedPtr shared;
    // Two handles now share one value. The setter below gives bind a separate copy to change, so
    // shared keeps writing the request without a Challenge.
    ZelSharedPtrConstructCopy(&shared, &bind);
    ASSERT_NE(nullptr, PELQ20BindUserRequestSetChallengeCStr(&bind, "c&1"));
    // Member texts are escaped on the way out, unlike kept foreign elements: "c&1" is stored as
    // given and written as "c&amp;1".
    EXPECT_EQ("<BindUser><Challenge>c&amp;1</Challenge></BindUser>", TestWritten(writeBind));
    EXPECT_EQ("<BindUser></BindUser>",
              TestWritten([&](ZelString* out)
                          { return PELQ20RequestMessageChoiceSerializeBindUser(&shared, PELQ20_NS, PELQ20_NS, 0, out); }));
    // An empty handle has no value to change, and the setter reports that with NULL instead of
    // creating one.
    EXPECT_EQ(nullptr, PELQ20BindUserRequestSetChallengeCStr(&empty, "x"));
    EXPECT_EQ(nullptr, PELQ20UserProfileTypeSetDisplayName(&empty, &text));

    ZelStringDestruct(&text);
    for (ZelSharedPtr* h : {&dscp, &limits, &profile, &bind, &shared})
        ZelSharedPtrDestruct(h);
}

/* The media-control and keypress requests: codes as their texts (an unlisted command as an empty
   element), the key extension before the key code, channels in vector order, exact-text conversion. */
TEST(ZelSchemaPELQ20Document, MediaControlAndKeypressRequests)
{
    // Pause is 4 and Unpause, converted below, is 5; 6 has no text and leaves the element empty.
    const struct
    {
        uint32_t code;
        const char* written;
    } commands[] = {
        {4, "<Command>Pause</Command>"}, {1, "<Command>Mute</Command>"}, {6, "<Command></Command>"}};
    for (const auto& c : commands)
        EXPECT_EQ(c.written, TestWritten(
                                 [&](ZelString* out) {
                                     return PELQ20MediaControlCommandTypeSerialize(&c.code, "Command", "", "",
                                                                                   PELQ20_NS, 0, out);
                                 }))
            << c.code;
    // The same scheme as for media types: 9 is the untouched start value, and both a wrong case
    // and an empty text leave it there.
    const struct
    {
        const char* text;
        uint32_t expected;
    } conversions[] = {{"mute", 9}, {"Mute", 1}, {"Unpause", 5}, {"", 9}};
    for (const auto& c : conversions)
    {
        uint32_t code = 9;
        PELQ20MediaControlCommandTypeConvertFromText(c.text, &code);
        EXPECT_EQ(c.expected, code) << c.text;
    }

    ZelSharedPtr keypress, shared, channels[3], control, empty;
    ASSERT_NE(nullptr, PELQ20KeypressRequestConstruct(&keypress, Default_()));
    // Takes the handle as a parameter because two handles are compared after one of them changes.
    auto writeKeypress = [&](const ZelSharedPtr* k)
    {
        return TestWritten(
            [&](ZelString* out)
            { return PELQ20KeypressRequestSerialize(k, "Keypress", "", "", PELQ20_NS, 0, out); });
    };
    EXPECT_EQ("<Keypress><KeyCode>0</KeyCode></Keypress>", writeKeypress(&keypress));
    // Released before the handle is constructed again; building over a live handle would lose the
    // only reference to the old value.
    ZelSharedPtrDestruct(&keypress);
    ASSERT_NE(nullptr, PELQ20KeypressRequestConstructWithValues(&keypress, 13, Default_()));
    EXPECT_EQ("<Keypress><KeyCode>13</KeyCode></Keypress>", writeKeypress(&keypress));
    ZelSharedPtrConstructCopy(&shared, &keypress);
    // Set after the key code but written before it: the order of elements is the schema's, not the
    // order of the calls. The extension is optional, so it did not appear until now.
    ASSERT_NE(nullptr, PELQ20KeypressRequestSetKeyExtension(&keypress, 1));
    EXPECT_EQ("<Keypress><KeyExtension>Remote</KeyExtension><KeyCode>13</KeyCode></Keypress>",
              writeKeypress(&keypress));
    EXPECT_EQ("<Keypress><KeyCode>13</KeyCode></Keypress>", writeKeypress(&shared))
        << "the other handle's value";

    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, Default_());
    // Captures control by reference, so the same function serves both values the handle takes in
    // turn. It may only be called while control is constructed.
    auto writeControl = [&]
    {
        return TestWritten(
            [&](ZelString* out) {
                return PELQ20MediaControlRequestSerialize(&control, "MediaControl", "", "", PELQ20_NS, 0,
                                                          out);
            });
    };
    ASSERT_NE(nullptr, PELQ20MediaControlRequestConstructWithValues(&control, 2, &list, Default_()));
    // An empty list writes no MediaChannel at all, not an empty one.
    EXPECT_EQ("<MediaControl><Command>Unmute</Command></MediaControl>", writeControl());
    ZelSharedPtrDestruct(&control);
    for (uint32_t i = 0; i < 3; ++i)
    {
        // Type and source both change with each channel, so a swapped order or swapped members
        // would show. For i = 0 the pair is 1 and 0, Audio and None; for i = 1 it is 2 and 1,
        // Video and Local; for i = 2 it is 3 and 2, Application and Remote.
        ASSERT_NE(nullptr, PELQ20MediaChannelTypeConstructWithValues(&channels[i], i + 1, i % 3, Default_()));
        ASSERT_TRUE(ZelVectorPushBack(&list, &channels[i]));
    }
    ASSERT_NE(nullptr, PELQ20MediaControlRequestConstructWithValues(&control, 3, &list, Default_()));
    EXPECT_EQ(
        "<MediaControl><Command>Silence</Command>"
        "<MediaChannel><MediaType>Audio</MediaType><MediaSource>None</MediaSource></MediaChannel>"
        "<MediaChannel><MediaType>Video</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
        "<MediaChannel><MediaType>Application</MediaType><MediaSource>Remote</MediaSource></MediaChannel>"
        "</MediaControl>",
        writeControl());
    // The handle was declared without a value, so it is made empty before a setter looks at it.
    empty = {};
    EXPECT_EQ(nullptr, PELQ20KeypressRequestSetKeyExtension(&empty, 1));

    ZelVectorDestruct(&list);
    // The list and the control request share the channels, but the local handles are holders too
    // and are released as well.
    for (ZelSharedPtr* h : {&keypress, &shared, &control, &channels[0], &channels[1], &channels[2]})
        ZelSharedPtrDestruct(h);
}

/* Indications and camera capabilities: texts escaped, foreign elements kept in place and order,
   cameras in document order, and element names matched exactly as peers spell them. */
TEST(ZelSchemaPELQ20Document, IndicationsAndCameraCapabilitiesReadAndWriteBack)
{
    // The spelling CameraContol is the element's name on the wire. Correcting it here or in the
    // binding would stop documents from peers being read.
    const std::string command = "<RemoteControl><CameraCommand><CameraContol>TiltUp</CameraContol>"
                                "</CameraCommand></RemoteControl>";
    // Left without its end tag so that each use can add its own content. The SourceUri holds a
    // bare quote, which is legal in element text; the writer turns it into "&quot;", so this case
    // does not come back unchanged.
    const std::string indication = "<Indication><SourceUri>a&lt;b&amp;c\"</SourceUri>"
                                   "<DestinationUri>d</DestinationUri><IndicationID>5</IndicationID>";
    const std::string cameras =
        "<ControllableCamera><CameraIdentifier>1&amp;</CameraIdentifier></ControllableCamera>"
        "<ControllableCamera><CameraIdentifier>2</CameraIdentifier></ControllableCamera>"
        "<ControllableCamera><CameraIdentifier>3</CameraIdentifier></ControllableCamera>";
    const std::string publish =
        "<Request><RequestID>7</RequestID><PublishCapabilities><ControllableCameraCapability>" + cameras +
        "</ControllableCameraCapability></PublishCapabilities></Request>";
    const struct
    {
        std::string doc;
        std::string expected;
    } cases[] = {
        {kRootTag_ + indication + command + "<x:f xmlns:x=\"urn:x\">1</x:f></Indication></Root>",
         kRootTag_ +
             "<Indication><SourceUri>a&lt;b&amp;c&quot;</SourceUri><DestinationUri>d</DestinationUri>"
             "<IndicationID>5</IndicationID>" +
             command + "<x:f xmlns:x=\"urn:x\">1</x:f></Indication></Root>"},
        {kRootTag_ + publish + "</Root>", kRootTag_ + publish + "</Root>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, RoundTrip_(c.doc)) << c.doc;

    // Parsed a second time to look at the records, since equal text doesn't show whether the
    // trailing element was taken as a member or kept as a foreign one.
    ZelSharedPtr* document = PELQ20RootParseBuffer(cases[0].doc.data(), cases[0].doc.size(), Default_());
    ASSERT_NE(nullptr, document);
    const auto* message = PELQ20Content<PELQ20MessageBody, PELQ20MessageContentBody>(document);
    ASSERT_NE(nullptr, message);
    ASSERT_EQ(3, message->kind);
    const auto* body = PELQ20Content<PELQ20IndicationMessageBody, PELQ20IndicationMessageContentBody>(
        &message->value.indication);
    ASSERT_NE(nullptr, body);
    EXPECT_EQ(5u, body->IndicationID);
    EXPECT_EQ(1u, body->presence) << "the element after RemoteControl is a foreign one";
    // The kind sits in the choice's own record, not behind a content handle, so this step uses
    // PELQ20Record where the others use PELQ20Content.
    const auto* choice = PELQ20Record<PELQ20IndicationMessageChoiceBody>(&body->choice);
    ASSERT_NE(nullptr, choice);
    ASSERT_EQ(1, choice->kind);
    // Two content lookups in one: the inner one goes from the remote control indication to its
    // content, the outer one from the CameraCommand found there. The asserted kind 1 is what makes
    // value.remoteControl the member to read.
    const auto* camera = PELQ20Content<PELQ20CameraCommandTypeBody, PELQ20CameraCommandTypeContentBody>(
        &PELQ20Content<PELQ20RemoteControlIndicationBody, PELQ20RemoteControlIndicationContentBody>(
             &choice->value.remoteControl)
             ->CameraCommand);
    ASSERT_NE(nullptr, camera);
    EXPECT_EQ(3u, camera->CameraContol);
    // No optional member of the command was in the document, so no bit may be set, although the
    // command itself was read.
    EXPECT_EQ(0u, camera->presence);
    // Message, body, choice and camera all point into the document, so it is destroyed after the
    // last check on them.
    PELQ20RootDestroy(document);

    /* The code stays as it was for a text in another case; the document still reads. */
    const struct
    {
        const char* text;
        uint32_t expected;
    } codes[] = {{"ZoomOut", 6}, {"zoomout", 99}, {"ViscaCommand", 7}};
    for (const auto& c : codes)
    {
        // The start value 99 is no listed code, so finding it again after "zoomout" shows that the
        // failed conversion wrote nothing.
        uint32_t code = 99;
        PELQ20CameraControlTypeConvertFromText(c.text, &code);
        EXPECT_EQ(c.expected, code) << c.text;
    }
    const std::string lower =
        kRootTag_ + indication +
        "<RemoteControl><CameraCommand><CameraContol>zoomout</CameraContol></CameraCommand>"
        "</RemoteControl></Indication></Root>";
    // Checks only that the parse succeeds with an unlisted camera text; what is written for it is
    // left open.
    EXPECT_NE("<null>", RoundTrip_(lower));
}

/* Values the schema would refuse are still written as they stand: a camera code outside its list as
   an empty element, an empty status or lecture-mode choice as bare tags, an empty legacy text as an
   element without text. */
TEST(ZelSchemaPELQ20Document, OutOfSchemaValuesAreWrittenAsTheyStand)
{
    ZelSharedPtr camera, status, lecture, legacy;
    // The constructor stores 9 as given, so the unlisted code comes to light only when it is
    // written, and then as an empty CameraContol.
    ASSERT_NE(nullptr, PELQ20CameraCommandTypeConstructWithValues(&camera, 9, Default_()));
    ASSERT_NE(nullptr, PELQ20UserStatusUpdateTypeConstruct(&status, Default_()));
    ASSERT_NE(nullptr, PELQ20LectureModeRequestConstruct(&lecture, Default_()));
    // The texts differ from each other so that two exchanged arguments would show: t, u, x, to and
    // g land in Token, FromUserName, FromExtNumber, ToExtension and EndpointGuid. The empty second
    // one is Prefix, which still gets its element.
    ASSERT_NE(nullptr, PELQ20JoinToLegacyRequestConstructWithValuesCStr(&legacy, "t", "", "u", "x", "to", "g",
                                                                        Default_()));
    // The four writers share this signature, which lets one table and one loop cover different
    // types. A writer with other parameters, such as the SerializeIn form, would not fit.
    typedef ZelBool (*Writer)(const ZelSharedPtr*, const char*, const char*, const char*, const char*,
                              uint32_t, ZelString*);
    const struct
    {
        Writer write;
        // Borrowed from the locals above, so these are released only after the loop has run.
        const ZelSharedPtr* value;
        const char* name;
        const char* expected;
    } cases[] = {
        {PELQ20CameraCommandTypeSerialize, &camera, "CameraCommand",
         "<CameraCommand><CameraContol></CameraContol></CameraCommand>"},
        {PELQ20UserStatusUpdateTypeSerialize, &status, "UserStatusUpdate",
         "<UserStatusUpdate></UserStatusUpdate>"},
        {PELQ20LectureModeRequestSerialize, &lecture, "LectureMode", "<LectureMode></LectureMode>"},
        {PELQ20JoinToLegacyRequestSerialize, &legacy, "JoinToLegacy",
         "<JoinToLegacy><Token>t</Token><Prefix></Prefix><FromUserName>u</FromUserName>"
         "<FromExtNumber>x</FromExtNumber><ToExtension>to</ToExtension><EndpointGuid>g</EndpointGuid>"
         "</JoinToLegacy>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, TestWritten([&](ZelString* out)
                                          { return c.write(c.value, c.name, "", "", PELQ20_NS, 0, out); }))
            << c.name;
    for (ZelSharedPtr* h : {&camera, &status, &lecture, &legacy})
        ZelSharedPtrDestruct(h);
}

} // namespace QUILO_UNITY_ID
} // namespace
