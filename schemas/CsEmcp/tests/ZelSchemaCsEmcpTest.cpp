/*
 * Tests the EMCP message schema by building values and comparing the XML they write, and by
 * parsing documents and reading or rewriting them. A message nests in fixed steps: the envelope
 * holds a content choice, which holds a group, which holds the choice of the actual body, except
 * that a message error sits directly in the content. Builders work from the body outwards, while
 * readers take the same path inwards. Other tests cover enumeration codes, foreign elements,
 * refused documents, shared handles and failing allocations.
 */
#include "schemas/CsEmcp/ZelSchemaCsEmcp.h"

#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define ROOT_ "<EmcpMessage xmlns=\"" ZEL_CS_EMCP_NS "\">"
const char* const kSchema = QUILO_SCHEMA_DIR "/CsEmcp.xsd";

/* A group holds its one choice and nothing optional, so its body carries no presence word. */
template <typename Body>
constexpr bool kHasPresence_ = requires(Body b)
{
    // Only has to compile and is never evaluated; a body type without this member makes the
    // constant false instead of causing an error.
    b.presence;
};
// The choice can therefore come first in all four bodies. A later test depends on this when it
// reads every group through ZelCsEmcpParserCommandsGetChoice.
static_assert(!kHasPresence_<ZelCsEmcpParserCommandsContentBody> &&
              !kHasPresence_<ZelCsEmcpParserResponsesContentBody> &&
              !kHasPresence_<ZelCsEmcpParserNotificationsContentBody> &&
              !kHasPresence_<ZelCsEmcpParserAcknowledgementsContentBody>);
// The counter-check: the envelope does have the member, so the test above is not false merely
// because it never matches anything.
static_assert(kHasPresence_<ZelCsEmcpParserMessageContentBody>);

ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

std::string Encode_(const ZelSharedPtr* message)
{
    return TestWritten([&](ZelString* out) { return ZelCsEmcpParserEmcpMessageElementEncode(message, 0, out); });
}

/* The document of a notification built the way the message layer builds it. */
std::string NotificationDocument_(ZelSharedPtr* body, ZelSharedPtr* (*wrap)(ZelSharedPtr*, const ZelSharedPtr*, ZelAllocator*),
                                  uint32_t id = 7)
{
    // Values are built from the inside out, as each constructor takes the finished handle of the
    // level below. The wrap argument decides which notification the body becomes.
    ZelSharedPtr choice, group, content, message;
    ZelString version, sender;
    ZelStringConstructCStr(&version, "1.6.2", Default_());
    ZelStringConstructCStr(&sender, "S", Default_());
    EXPECT_NE(nullptr, wrap(&choice, body, Default_()));
    EXPECT_NE(nullptr, ZelCsEmcpParserNotificationsConstruct(&group, &choice, Default_()));
    EXPECT_NE(nullptr, ZelCsEmcpParserContentConstructNotification(&content, &group, Default_()));
    EXPECT_NE(nullptr, ZelCsEmcpParserMessageConstructWithString_(&message, &version, &sender, id, &content, Default_()));
    std::string text = Encode_(&message);
    // Only handles made here are released. The body stays with the caller, who may change it and
    // build another document from it, as the join test does.
    for (ZelSharedPtr* h : {&choice, &group, &content, &message})
        ZelSharedPtrDestruct(h);
    ZelStringDestruct(&version);
    ZelStringDestruct(&sender);
    return text;
}

TEST(ZelSchemaCsEmcp, HeartbeatIsWrittenByteForByte)
{
    ZelSharedPtr body;
    ASSERT_NE(nullptr, ZelCsEmcpParserHeartbeatNotConstruct(&body, Default_()));
    const std::string text = NotificationDocument_(&body, ZelCsEmcpParserNotificationConstructHeartbeat);
    // An empty body is written as an opening and a closing tag, never in the self-closing form.
    EXPECT_EQ(ROOT_ "<Version>1.6.2</Version><SenderId>S</SenderId><MessageId>7</MessageId>"
                    "<Notification><Heartbeat></Heartbeat></Notification></EmcpMessage>",
              text);
    ExpectValidXml(text, kSchema);
    ZelSharedPtrDestruct(&body);
}

TEST(ZelSchemaCsEmcp, JoinMembersAreWrittenInSchemaOrderWhateverOrderTheyWereSet)
{
    ZelSharedPtr join;
    ASSERT_NE(nullptr, ZelCsEmcpParserJoinNotConstructCStr(&join, "1.6.2", Default_()));
    // Encoded before any optional member is set, so only the required Version may appear inside
    // Join.
    EXPECT_EQ(ROOT_ "<Version>1.6.2</Version><SenderId>S</SenderId><MessageId>7</MessageId>"
                    "<Notification><Join><Version>1.6.2</Version></Join></Notification></EmcpMessage>",
              NotificationDocument_(&join, ZelCsEmcpParserNotificationConstructJoin));
    // HeartbeatTimeout is set first but must be written last, and LocalAddress is set last but
    // must come right after Version. The output order comes from the encoder, not from the calls.
    ASSERT_NE(nullptr, ZelCsEmcpParserJoinNotSetHeartbeatTimeout(&join, 45));
    ASSERT_NE(nullptr, ZelCsEmcpParserJoinNotSetSessionIdCStr(&join, "first"));
    // Setting the member again replaces the first value; only one SessionId is written. Its text
    // is escaped on output, so a<b&"c becomes a&lt;b&amp;&quot;c.
    ASSERT_NE(nullptr, ZelCsEmcpParserJoinNotSetSessionIdCStr(&join, "a<b&\"c"));
    ASSERT_NE(nullptr, ZelCsEmcpParserJoinNotSetLocalAddressCStr(&join, "10.0.0.1"));
    const std::string text = NotificationDocument_(&join, ZelCsEmcpParserNotificationConstructJoin);
    EXPECT_EQ(ROOT_ "<Version>1.6.2</Version><SenderId>S</SenderId><MessageId>7</MessageId><Notification><Join>"
                    "<Version>1.6.2</Version><LocalAddress>10.0.0.1</LocalAddress>"
                    "<SessionId>a&lt;b&amp;&quot;c</SessionId><HeartbeatTimeout>45</HeartbeatTimeout>"
                    "</Join></Notification></EmcpMessage>",
              text);
    ExpectValidXml(text, kSchema);
    ZelSharedPtrDestruct(&join);
}

TEST(ZelSchemaCsEmcp, EnumerationCodesOutsideTheListAreWrittenEmpty)
{
    // Code 0 stands for not calling the setter at all, which leaves the element out. Code 1 is in
    // the list and has a text; 7 is outside it, is still accepted by the setter, and gives an
    // element without text.
    struct Case
    {
        uint32_t code;
        const char* element;
    } const cases[] = {{0, ""}, {1, "<ResultCode>unknown</ResultCode>"}, {7, "<ResultCode></ResultCode>"}};
    for (const Case& c : cases)
    {
        ZelSharedPtr body, choice, group, content, message;
        ASSERT_NE(nullptr, ZelCsEmcpParserJoinConfRespConstruct(&body, Default_()));
        if (c.code != 0)
            ASSERT_NE(nullptr, ZelCsEmcpParserJoinConfRespSetResultCode(&body, c.code));
        ASSERT_NE(nullptr, ZelCsEmcpParserResponseConstructJoinConf(&choice, &body, Default_()));
        ASSERT_NE(nullptr, ZelCsEmcpParserResponsesConstruct(&group, &choice, Default_()));
        ASSERT_NE(nullptr, ZelCsEmcpParserContentConstructResponse(&content, &group, Default_()));
        ASSERT_NE(nullptr, ZelCsEmcpParserMessageConstructCStr(&message, "1.06", "E", 3, &content, Default_()));
        const std::string text = Encode_(&message);
        if (c.code < 2) /* a code outside the list is no valid text */
            ExpectValidXml(text, kSchema);
        EXPECT_EQ(std::string(ROOT_ "<Version>1.06</Version><SenderId>E</SenderId><MessageId>3</MessageId>"
                                    "<Response><JoinConf>") +
                      c.element + "</JoinConf></Response></EmcpMessage>",
                  text);
        for (ZelSharedPtr* h : {&body, &choice, &group, &content, &message})
            ZelSharedPtrDestruct(h);
    }
}

TEST(ZelSchemaCsEmcp, MessageErrorWritesItsText)
{
    ZelSharedPtr content, message;
    // The error is a bare code passed by pointer, with no group or body around it; code 8 is
    // written as SysError.
    const uint32_t code = 8;
    ASSERT_NE(nullptr, ZelCsEmcpParserContentConstructMessageError(&content, &code, Default_()));
    ASSERT_NE(nullptr, ZelCsEmcpParserMessageConstructCStr(&message, "1.6.2", "E", 1, &content, Default_()));
    const std::string text = Encode_(&message);
    EXPECT_EQ(ROOT_ "<Version>1.6.2</Version><SenderId>E</SenderId><MessageId>1</MessageId>"
                    "<MessageError>SysError</MessageError></EmcpMessage>",
              text);
    ExpectValidXml(text, kSchema);
    ZelSharedPtrDestruct(&content);
    ZelSharedPtrDestruct(&message);
}

/* Reads a document; NULL when it does not parse. */
struct Parsed_
{
    ZelSharedPtr* root = nullptr;
    explicit Parsed_(const std::string& text)
    {
        root = ZelCsEmcpParserMessageCreateFromXml(text.data(), text.size(), Default_());
    }
    ~Parsed_()
    {
        if (root != nullptr)
            ZelXsdRootValueDestroy(root);
    }
    // Meant for a root that did parse: tests check root first, or have already parsed the same
    // text successfully. The result belongs to the root and ends with it.
    const ZelSharedPtr* Content() const
    {
        return ZelCsEmcpParserMessageGetChoice(root);
    }
};

// The id is given as text and not as a number, so that a test can choose its written form, such as
// 0x10.
std::string Envelope_(const std::string& content, const char* id = "7")
{
    return std::string(ROOT_ "<Version>1.6.2</Version><SenderId>M</SenderId><MessageId>") + id + "</MessageId>" +
           content + "</EmcpMessage>";
}

TEST(ZelSchemaCsEmcp, ReadsTextFormsAsTheWireDefinesThem)
{
    {
        // The self-closing Heartbeat is accepted on reading although it is never written that way,
        // and the hexadecimal id reads as 16.
        Parsed_ p(Envelope_("<Acknowledgement><Heartbeat/></Acknowledgement>", "0x10"));
        ASSERT_NE(nullptr, p.root);
        EXPECT_EQ(16u, *ZelCsEmcpParserMessageGetMessageId(p.root));
    }
    // Capitals are accepted for true, and a word that is no boolean, such as yes, reads as 0
    // without the document being refused.
    struct Resume
    {
        const char* text;
        uint8_t value;
    } const resumes[] = {{"true", 1}, {"TRUE", 1}, {"1", 1}, {"0", 0}, {"false", 0}, {"yes", 0}};
    for (const Resume& r : resumes)
    {
        SCOPED_TRACE(r.text);
        Parsed_ p(Envelope_(std::string("<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>d</DisplayName>"
                                        "<Resume>") +
                            r.text + "</Resume><RouterId>r</RouterId><RouterInfo><a x=\"1\">t</a></RouterInfo>"
                                     "</JoinConf></Command>"));
        ASSERT_NE(nullptr, p.root);
        // Kind 1 is a command. It is asserted before the getters below are chained, because each
        // of them needs the level above it to be present.
        ASSERT_EQ(1, ZelXsdGetValueKind(p.Content())) << Encode_(p.root);
        const ZelSharedPtr* body = ZelCsEmcpParserCommandGetJoinConf(ZelCsEmcpParserCommandsGetChoice(
            ZelCsEmcpParserContentGetCommand(p.Content())));
        ASSERT_NE(nullptr, body);
        EXPECT_EQ(r.value, *ZelCsEmcpParserJoinConfComGetResume(body));
        // RouterInfo keeps its inner markup as one string, attribute included; it is not taken
        // apart into members.
        EXPECT_EQ("<a x=\"1\">t</a>", TestText(ZelCsEmcpParserJoinConfComGetRouterInfo(body)));
        // RouterAddress was left out of the document, so the getter gives null and not an empty
        // string.
        EXPECT_EQ(nullptr, ZelCsEmcpParserJoinConfComGetRouterAddress(body));
    }
}

TEST(ZelSchemaCsEmcp, EnumerationTextsMatchExactlyAndUnknownOnesStayVisible)
{
    // Matching is case-sensitive: reboot is code 0, but Reboot is unknown. An unknown text is kept
    // as a present member with ZEL_XSD_ENUM_UNKNOWN and is written back as an empty element, so it
    // can be told apart from an absent one.
    struct Case
    {
        const char* content;
        uint32_t code;
        const char* rewritten; /* the element as it is written back */
    } const cases[] = {
        {"<Command><Reset><ResetType>reboot</ResetType></Reset></Command>", 0, "<ResetType>reboot</ResetType>"},
        {"<Command><Reset><ResetType>Reboot</ResetType></Reset></Command>", ZEL_XSD_ENUM_UNKNOWN,
         "<ResetType></ResetType>"},
        {"<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat></Acknowledgement>", 2,
         "<HeartbeatStatus>Rejoin</HeartbeatStatus>"},
        /* A status the reader does not know must not read as an absent one, which means OK. */
        {"<Acknowledgement><Heartbeat><HeartbeatStatus>Gone</HeartbeatStatus></Heartbeat></Acknowledgement>",
         ZEL_XSD_ENUM_UNKNOWN, "<HeartbeatStatus></HeartbeatStatus>"},
        {"<Acknowledgement><Join><Version>1</Version><SessionId>s</SessionId><RejectCode>Nope</RejectCode></Join>"
         "</Acknowledgement>",
         ZEL_XSD_ENUM_UNKNOWN, "<RejectCode></RejectCode>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.content);
        Parsed_ p(Envelope_(c.content));
        ASSERT_NE(nullptr, p.root);
        // Stays null if the member turns out to be absent, which the assertion after the branches
        // then reports.
        const uint32_t* code = nullptr;
        // The getter of an alternative that is not selected gives null, so it also serves as the
        // test for which kind of content was parsed.
        if (const ZelSharedPtr* cmd = ZelCsEmcpParserContentGetCommand(p.Content()))
            code = ZelCsEmcpParserResetComGetResetType(
                ZelCsEmcpParserCommandGetReset(ZelCsEmcpParserCommandsGetChoice(cmd)));
        else
        {
            const ZelSharedPtr* ack = ZelCsEmcpParserAcknowledgementsGetChoice(ZelCsEmcpParserContentGetAcknowledgement(p.Content()));
            if (const ZelSharedPtr* hb = ZelCsEmcpParserAcknowledgementGetHeartbeat(ack))
                code = ZelCsEmcpParserHeartbeatAckGetHeartbeatStatus(hb);
            else
                code = ZelCsEmcpParserJoinAckGetRejectCode(ZelCsEmcpParserAcknowledgementGetJoin(ack));
        }
        ASSERT_NE(nullptr, code);
        EXPECT_EQ(c.code, *code);
        const std::string written = Encode_(p.root);
        EXPECT_NE(std::string::npos, written.find(c.rewritten)) << written;
        // Only known codes have a text to write, so the others are left out of the schema check.
        if (c.code != ZEL_XSD_ENUM_UNKNOWN)
            ExpectValidXml(written, kSchema);
    }
    /* The alert reason is spelt with one l. */
    Parsed_ p(Envelope_("<Response><EndpointStatus><status><Ringing>false</Ringing><Alerting>true</Alerting>"
                        "<LastAlert>Cancelled</LastAlert></status></EndpointStatus></Response>"));
    ASSERT_NE(nullptr, p.root);
    const ZelSharedPtr* status = ZelCsEmcpParserEndpointStatusRespGetStatus(ZelCsEmcpParserResponseGetEndpointStatus(
        ZelCsEmcpParserResponsesGetChoice(ZelCsEmcpParserContentGetResponse(p.Content()))));
    ASSERT_NE(nullptr, status);
    EXPECT_EQ(1, *ZelCsEmcpParserEndpointStatusTypeGetAlerting(status));
    // The pointer must be set although the text was not recognised: an alert reason was sent, even
    // if its code is unknown.
    ASSERT_NE(nullptr, ZelCsEmcpParserEndpointStatusTypeGetLastAlert(status));
    EXPECT_EQ(ZEL_XSD_ENUM_UNKNOWN, *ZelCsEmcpParserEndpointStatusTypeGetLastAlert(status));
}

TEST(ZelSchemaCsEmcp, UnknownElementsAreKeptWhereTheyStood)
{
    // The first number is the kind of the content and the second that of the choice inside its
    // group. A message error has no group, so its -1 is never compared.
    struct Case
    {
        const char* content;
        int32_t contentKind;
        int32_t groupKind;
    } const cases[] = {
        /* An unknown command: kind 12 holding the element's markup. */
        {"<Command><Frobnicate xmlns=\"urn:x\"><a>1</a></Frobnicate></Command>", 1, 12},
        /* After the content: the envelope's own extension position. */
        {"<Notification><Exit></Exit></Notification><x:More xmlns:x=\"urn:x\">m</x:More>", 3, 2},
        {"<Acknowledgement><Exit><x:Why xmlns:x=\"urn:x\"></x:Why></Exit></Acknowledgement>", 4, 2},
        {"<MessageError>BadVersion</MessageError>", 5, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.content);
        const std::string text = Envelope_(c.content);
        Parsed_ p(text);
        ASSERT_NE(nullptr, p.root);
        EXPECT_EQ(c.contentKind, ZelXsdGetValueKind(p.Content()));
        // An error is read straight from the content; BadVersion is code 0, again a real value
        // behind a non-null pointer.
        if (c.contentKind == 5)
            EXPECT_EQ(0u, *ZelCsEmcpParserContentGetMessageError(p.Content()));
        else
        {
            // The group has to be fetched with the getter of its own kind: 1 is a command, 3 a
            // notification, and the one left in this table, 4, an acknowledgement.
            const ZelSharedPtr* group = c.contentKind == 1   ? ZelCsEmcpParserContentGetCommand(p.Content())
                                        : c.contentKind == 3 ? ZelCsEmcpParserContentGetNotification(p.Content())
                                                             : ZelCsEmcpParserContentGetAcknowledgement(p.Content());
            /* Every group's body starts with its choice. */
            EXPECT_EQ(c.groupKind, ZelXsdGetValueKind(ZelCsEmcpParserCommandsGetChoice(group)));
        }
        // Full equality shows that foreign elements return to the place they came from. It also
        // requires fixtures in the writer's own form, which is why Exit has a separate closing tag
        // here.
        EXPECT_EQ(text, Encode_(p.root));
        ExpectValidXml(text, kSchema);
    }
    // The roots parsed in the loop are gone by now, so the first case is parsed again to look at
    // the stored markup.
    Parsed_ p(Envelope_(cases[0].content));
    const ZelVector<ZelString>* other =
        ZelCsEmcpParserCommandGetOther(ZelCsEmcpParserCommandsGetChoice(ZelCsEmcpParserContentGetCommand(p.Content())));
    ASSERT_NE(nullptr, other);
    // The unknown command is one entry, with its nested element inside the same string and its
    // namespace declaration kept.
    ASSERT_EQ(1u, ZelVectorSize(other));
    EXPECT_EQ("<Frobnicate xmlns=\"urn:x\"><a>1</a></Frobnicate>", TestText(&other->begin[0]));
}

TEST(ZelSchemaCsEmcp, RefusesWhatIsNotAMessage)
{
    // The length of 3 must not lead to a read: null text is refused whatever length comes with it.
    EXPECT_EQ(nullptr, ZelCsEmcpParserMessageCreateFromXml(NULL, 3, Default_()));
    const std::string ok = Envelope_("<Notification><Exit/></Notification>");
    // The document itself is valid, so the missing allocator is the only cause for refusal.
    EXPECT_EQ(nullptr, ZelCsEmcpParserMessageCreateFromXml(ok.data(), ok.size(), NULL));
    // Complete and correct inside a proper root, so the two documents that use it can fail only
    // because of their namespace.
    const std::string body = "<Version>1.6.2</Version><SenderId>M</SenderId><MessageId>7</MessageId>"
                             "<Notification><Exit/></Notification>";
    for (const std::string& text :
         {std::string("<EmcpMessage>"), std::string("<Other xmlns=\"" ZEL_CS_EMCP_NS "\"/>"),
          /* no namespace, or another one */
          "<EmcpMessage>" + body + "</EmcpMessage>",
          "<EmcpMessage xmlns=\"urn:other\">" + body + "</EmcpMessage>",
          /* a required member missing */
          std::string(ROOT_ "<Version>1.6.2</Version><MessageId>7</MessageId>"
                            "<Notification><Exit/></Notification></EmcpMessage>")})
    {
        SCOPED_TRACE(text);
        // The temporary lives until the end of this statement, so a root that was parsed against
        // expectation is still destroyed.
        EXPECT_EQ(nullptr, Parsed_(text).root);
    }
}

TEST(ZelSchemaCsEmcp, SettersChangeOnlyTheirOwnHandle)
{
    ZelSharedPtr join, shared;
    ASSERT_NE(nullptr, ZelCsEmcpParserJoinNotConstructCStr(&join, "1", Default_()));
    ASSERT_NE(nullptr, ZelCsEmcpParserJoinNotSetSessionIdCStr(&join, "old"));
    // Copying the handle shares the value and does not duplicate it. The split happens at the next
    // setter, which leaves shared with "old".
    ZelSharedPtrConstructCopy(&shared, &join);
    ASSERT_NE(nullptr, ZelCsEmcpParserJoinNotSetSessionIdCStr(&join, "new"));
    EXPECT_EQ("new", TestText(ZelCsEmcpParserJoinNotGetSessionId(&join)));
    EXPECT_EQ("old", TestText(ZelCsEmcpParserJoinNotGetSessionId(&shared)));
    ZelSharedPtrDestruct(&join);
    ZelSharedPtrDestruct(&shared);

    ZelSharedPtr empty = {};
    EXPECT_EQ(nullptr, ZelCsEmcpParserJoinNotSetSessionIdCStr(&empty, "x"));
    EXPECT_EQ(nullptr, ZelCsEmcpParserJoinNotSetHeartbeatTimeout(&empty, 1));
    // The failed setters must leave the handle as empty as it was, with no half-made value inside.
    EXPECT_EQ(nullptr, empty.object);
}

TEST(ZelSchemaCsEmcp, FailingAllocationsLeaveNothingBehind)
{
    /* A setter on a shared value copies it first: when that copy fails, neither value changes. */
    int failures = 0;
    // Each round allows the setter a larger n and starts with a new allocator and new values, so
    // rounds cannot influence one another.
    for (int n = 0; n < 1000; ++n)
    {
        ZelTestAllocator allocator;
        ZelSharedPtr join, shared;
        ASSERT_NE(nullptr, ZelCsEmcpParserJoinNotConstructCStr(&join, "1", allocator.get()));
        ASSERT_NE(nullptr, ZelCsEmcpParserJoinNotSetSessionIdCStr(&join, "old"));
        ZelSharedPtrConstructCopy(&shared, &join);
        // Armed only after the setup has succeeded, so that the failure falls inside the setter
        // under test and not in the construction of the values.
        allocator.FailAfter(n);
        const bool set = ZelCsEmcpParserJoinNotSetSessionIdCStr(&join, "a longer session id") != NULL;
        EXPECT_EQ("old", TestText(ZelCsEmcpParserJoinNotGetSessionId(&shared)));
        // There are just two permitted outcomes: the new text in full, or the old one untouched.
        // The shared handle keeps the old text in both.
        EXPECT_EQ(set ? "a longer session id" : "old", TestText(ZelCsEmcpParserJoinNotGetSessionId(&join)));
        ZelSharedPtrDestruct(&join);
        ZelSharedPtrDestruct(&shared);
        // Checked after both handles are released, so anything still live was left behind by the
        // setter.
        EXPECT_EQ(0u, allocator.LiveCount());
        // A success with failAfter at 0 does not end the loop; it has to succeed with some of the
        // allowance left.
        if (set && allocator.failAfter != 0)
            break;
        ++failures;
    }
    // Shows that at least one round ran before the one that ended the loop, so the failing path
    // was not skipped altogether.
    EXPECT_GT(failures, 0);

    // Has a foreign element at two levels, one inside JoinConf and one after the command, so the
    // storing of extensions is covered in both places. It is written in the encoder's own form,
    // because the result is compared with this text.
    const std::string text = Envelope_("<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>d</DisplayName>"
                                       "<Resume>true</Resume><RouterId>r</RouterId><AppInfo>YWJj</AppInfo>"
                                       "<x:e xmlns:x=\"urn:x\"></x:e></JoinConf></Command><x:f xmlns:x=\"urn:x\"></x:f>");
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            ZelSharedPtr* root = ZelCsEmcpParserMessageCreateFromXml(text.data(), text.size(), allocator.get());
            // A refused parse returns no root, so the callback has nothing to release; any partial
            // values must already have been freed by the parser.
            if (root == NULL)
                return false;
            const bool same = TestWritten([&](ZelString* out) {
                                  return ZelCsEmcpParserEmcpMessageElementEncode(root, 0, out);
                              }) == text;
            // Released before returning whether or not the text matched, so that a mismatch is not
            // also counted as a leak.
            ZelXsdRootValueDestroy(root);
            return same;
        },
        10);
}

} // namespace QUILO_UNITY_ID
} // namespace
