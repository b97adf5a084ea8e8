/*
 * Checks the user service's bindings by building records, writing them and comparing the text byte
 * for byte with expected strings spelled out here. A construct function fills a ZelSharedPtr on
 * the stack, setters change it, TestWritten collects what a writer produces, and a destruct call
 * ends the handle. Where several types behave alike, rows of function pointers let one loop run
 * the same steps over them. The tests share small helpers but no state. Those that count blocks or
 * force failures use a ZelTestAllocator, whose handles must be destructed before its live count is
 * read.
 */
#include "schemas/PortalUser/tests/PortalUserTestSupport.h"

#include "Zel/Os/ZelVector.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace
{
namespace QUILO_UNITY_ID
{

// Plays the part of a foreign default namespace in scope, as when a message sits inside a SOAP
// envelope. A writer that finds it in scope has to declare the service's namespace itself.
#define SOAP11_NS_ "http://schemas.xmlsoap.org/soap/envelope/"

// Used where a test neither counts blocks nor makes allocation fail; the other tests bring their
// own ZelTestAllocator.
ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

// The signature that the type-level and content-level Serialize functions have in common, so that
// either can sit in the same table. The text arguments are name, prefix, namespace and namespace
// in scope, in that order; they share one type, so the compiler accepts them swapped.
typedef ZelBool (*Writer_)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t,
                           ZelString*);

/* A value's children alone, with the service's namespace in scope. */
std::string Bare_(Writer_ write, const ZelSharedPtr* value)
{
    // Passing PU_NS_ as the namespace in scope is what keeps xmlns off the children, so expected
    // strings can be written without it.
    return TestWritten([&](ZelString* o) { return write(value, "", "", "", PU_NS_, 0, o); });
}

// Builds the expected text of one element. Nothing is escaped here: callers pass text that is
// already escaped, or whole child elements. An element without text gets a start and an end tag,
// never the self-closing form, since that is what the writers are expected to produce.
std::string Tags_(const char* name, const std::string& text, const char* declare = "")
{
    // The first character is read to see whether a declaration is wanted, so declare must not be a
    // null pointer.
    std::string d = *declare ? std::string(" xmlns=\"") + declare + "\"" : "";
    return std::string("<") + name + d + ">" + text + "</" + name + ">";
}

/* The worked outputs, byte for byte, through each spelling a caller may use. */
TEST(ZelSchemaPortalUserElements, WorkedOutputs)
{
    ZelSharedPtr pause;
    // ASSERT is used for construction because a failed construct leaves no value to work with, and
    // the lines after it would read the handle regardless. The handle needs no initialisation
    // before the call.
    ASSERT_NE(nullptr, ZelPortalUserProtocolPauseRecordingRequestConstructCStr(&pause, "12", 3, Default_()));
    const std::string pauseDoc = Tags_("PauseRecordingRequest", "<conferenceID>12</conferenceID><recorderID>3</recorderID>", PU_NS_);
    // Written as an element of its own, the record declares the namespace on its outer tag, and
    // the two children inherit it without repeating it.
    EXPECT_EQ(pauseDoc, TestWritten([&](ZelString* o) { return ZelPortalUserProtocolPauseRecordingRequestSerializeElement(&pause, 0, o); }));
    // The document spelling is given option 1 where the element spelling had 0, and the bytes must
    // still be equal.
    EXPECT_EQ(pauseDoc, TestWritten([&](ZelString* o) { return ZelPortalUserProtocolPauseRecordingRequestSerializeDocument(&pause, 1, o); }));
    /* The field writers of the later fields, under the service's namespace and outside it. */
    const int32_t recorder = -4;
    // Number fields are passed by pointer, like text fields, and a negative value is written with
    // its sign. With the service's namespace in scope no declaration appears.
    EXPECT_EQ("<recorderID>-4</recorderID>", TestWritten([&](ZelString* o) { return ZelPortalUserProtocolPauseRecordingRequestContentSerializeRecorderID(&recorder, "", PU_NS_, 0, o); }));
    // With the envelope's namespace in scope the same field must declare its own. Without the
    // declaration a reader would take recorderID to belong to the envelope's namespace.
    EXPECT_EQ(Tags_("recorderID", "-4", PU_NS_), TestWritten([&](ZelString* o) { return ZelPortalUserProtocolPauseRecordingRequestContentSerializeRecorderID(&recorder, "", SOAP11_NS_, 0, o); }));
    const uint32_t clientType = 0;
    // Code 0 is a real member of the list, with the text W, and does not mean that the client type
    // is absent.
    EXPECT_EQ(Tags_("ClientType", "W", PU_NS_), TestWritten([&](ZelString* o) { return ZelPortalUserProtocolLogInRequestContentSerializeClientType(&clientType, "", "", 1, o); }));
    ZelSharedPtr_ZelPortalUserProtocolPauseRecordingRequestDestruct(&pause);

    ZelSharedPtr room;
    // The two texts together hold the five characters that XML has predefined entities for, so one
    // record shows which of them the writer replaces.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolCreateRoomRequestConstructFromValuesCStr(&room, "a&b<c", "7\"'>", Default_()));
    // Ampersand, less-than and double quote are replaced by entities, while the apostrophe and
    // greater-than go out unchanged. Changing that choice would still give valid XML but would
    // break the byte comparison.
    const std::string children = "<name>a&amp;b&lt;c</name><extension>7&quot;'></extension>";
    // Pairs a namespace in scope with the expected text. The declaration is dropped only on an
    // exact match: the last row adds a single slash to the service's namespace, which rules out a
    // comparison by prefix.
    struct Case
    {
        const char* nsInScope;
        std::string expected;
    } cases[] = {
        {PU_NS_, Tags_("CreateRoomRequest", children)},
        {"", Tags_("CreateRoomRequest", children, PU_NS_)},
        {SOAP11_NS_, Tags_("CreateRoomRequest", children, PU_NS_)},
        {PU_NS_ "/", Tags_("CreateRoomRequest", children, PU_NS_)},
    };
    for (const Case& c : cases)
    {
        // Adds the namespace of the current row to a failure message, since the rows otherwise
        // share the same source line.
        SCOPED_TRACE(c.nsInScope);
        // Both option values must give the same text for this writer.
        for (uint32_t flag : {0u, 1u})
            EXPECT_EQ(c.expected, TestWritten([&](ZelString* o) {
                          // The word passed as the second argument must not turn up in the output:
                          // the expected strings hold no prefix.
                          return ZelPortalUserProtocolCreateRoomRequestWriteElement(&room, "unused", c.nsInScope, flag, o);
                      }));
    }
    /* A namespace differing by case only is another namespace. */
    std::string upper = PU_NS_;
    // The cast through unsigned char is needed because toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& ch : upper)
        ch = (char)toupper((unsigned char)ch);
    EXPECT_EQ(Tags_("CreateRoomRequest", children, PU_NS_), TestWritten([&](ZelString* o) {
                  // Namespace names are compared byte for byte, so the upper-case form does not
                  // count as the service's own and the element declares the namespace again.
                  return ZelPortalUserProtocolCreateRoomRequestWriteElement(&room, "", upper.c_str(), 0, o);
              }));
    /* The bare content with the empty namespace in scope: each child declares its own. */
    const ZelSharedPtr* content = ZelPortalUserProtocolCreateRoomRequestGetContent(&room);
    // A content has no tag of its own that could carry the declaration, so the name and the
    // extension each have to bring it.
    const std::string declared = std::string("<name" PU_DECLARE_ ">a&amp;b&lt;c</name><extension" PU_DECLARE_ ">7&quot;'></extension>");
    // The name x is accepted but not written, as a content produces just its children. This
    // spelling and the two after it take fewer and fewer arguments and must agree on the bytes.
    EXPECT_EQ(declared, TestWritten([&](ZelString* o) { return ZelPortalUserProtocolCreateRoomRequestContentSerialize(content, "x", "", "", "", 0, o); }));
    EXPECT_EQ(declared, TestWritten([&](ZelString* o) { return ZelPortalUserProtocolCreateRoomRequestContentSerializeWithNamespace(content, "x", "", "", 0, o); }));
    EXPECT_EQ(declared, TestWritten([&](ZelString* o) { return ZelPortalUserProtocolCreateRoomRequestContentWrite(content, "", "", 0, o); }));
    // Asked of the outer type with the service's namespace in scope, the same children come out
    // undeclared.
    EXPECT_EQ(children, TestWritten([&](ZelString* o) { return ZelPortalUserProtocolCreateRoomRequestSerializeWithNamespace(&room, "", "", PU_NS_, 0, o); }));
    // A zero-initialised ZelString is accepted as a text of no characters and gives a start and an
    // end tag. PU_NS_ stands in the first text argument here and the declaration still appears, so
    // it is the second text argument that decides about scope.
    EXPECT_EQ("<name" PU_DECLARE_ "></name>", TestWritten([&](ZelString* o) {
                  const ZelString empty = {};
                  return ZelPortalUserProtocolCreateRoomRequestContentWriteName(&empty, PU_NS_, "", 0, o);
              }));
    // Validation needs a complete document with one root in the right namespace, so the element
    // form is used and not the bare children.
    ExpectValidXml(TestWritten([&](ZelString* o) { return ZelPortalUserProtocolCreateRoomRequestSerializeElement(&room, 0, o); }),
                   PortalUserSchema());
    ZelSharedPtr_ZelPortalUserProtocolCreateRoomRequestDestruct(&room);
}

/* Optional fields come out in schema order whatever the order they were set in. */
/* A string record is read as its C text: bytes after a NUL inside it never reach the request. */
TEST(ZelSchemaPortalUserElements, StringRecordsEndAtTheirFirstNul)
{
    ZelString cut, none;
    // The explicit length of 4 is what gets the NUL and the x into the record; a constructor that
    // looks for the terminator would stop after 12 and the test would prove nothing.
    ASSERT_NE(nullptr, ZelStringConstructCStrLen(&cut, "12\0x", 4, Default_()));
    ZelStringConstructDefault(&none, Default_());
    const std::string twelve = "<conferenceID>12</conferenceID><recorderID>3</recorderID>";
    // The construct functions of the type and of its content have the same shape, as do the
    // setters below. That lets one loop drive both levels.
    typedef ZelSharedPtr* (*Build)(ZelSharedPtr*, const ZelString*, int32_t, ZelAllocator*);
    typedef ZelString* (*Set)(ZelSharedPtr*, const ZelString*);
    // One row per level. The functions of a row belong together, since a content handle passed to
    // a type-level setter would compile just as well.
    const struct
    {
        const char* name;
        Build build;
        Set setId, setPin;
        Writer_ write;
    } levels[] = {
        {"type", ZelPortalUserProtocolPauseRecordingRequestConstruct, ZelPortalUserProtocolPauseRecordingRequestSetConferenceID,
         ZelPortalUserProtocolPauseRecordingRequestSetModeratorPIN, ZelPortalUserProtocolPauseRecordingRequestSerialize},
        {"content", ZelPortalUserProtocolPauseRecordingRequestContentConstruct,
         ZelPortalUserProtocolPauseRecordingRequestContentSetConferenceID,
         ZelPortalUserProtocolPauseRecordingRequestContentSetModeratorPIN,
         ZelPortalUserProtocolPauseRecordingRequestContentSerialize},
    };
    for (const auto& l : levels)
    {
        SCOPED_TRACE(l.name);
        ZelSharedPtr value;
        ASSERT_NE(nullptr, l.build(&value, &cut, 3, Default_()));
        // The conference ID must come out as 12, and the element after it must follow directly,
        // with neither the NUL nor the x in between.
        EXPECT_EQ(twelve, Bare_(l.write, &value));
        /* The optional field absent, then present: constructed and assigned alike. */
        ZelString* pin = l.setPin(&value, &cut);
        ASSERT_NE(nullptr, pin);
        // The setter returns the stored string. Its size of 2, against 4 for the source, shows
        // that the text is cut when it is stored and not merely when it is written.
        EXPECT_EQ(2u, pin->size);
        ASSERT_NE(nullptr, l.setPin(&value, &cut));
        // Storing a text of no characters over an existing one must succeed and leave size 0. The
        // next store puts 12 back, so the written form can be compared again.
        ZelString* id = l.setId(&value, &none);
        ASSERT_NE(nullptr, id);
        EXPECT_EQ(0u, id->size);
        ASSERT_NE(nullptr, l.setId(&value, &cut));
        // The PIN was stored before the conference ID was set again, yet it is written last,
        // because the output order belongs to the record and not to the calls.
        EXPECT_EQ(twelve + "<moderatorPIN>12</moderatorPIN>", Bare_(l.write, &value));
        // The untyped destruct call is used because the loop does not know which of the two levels
        // the handle holds.
        ZelSharedPtrDestruct(&value);
    }
    // The records were copied into the values, so they remain the test's own to destruct after the
    // loop.
    ZelStringDestruct(&none);
    ZelStringDestruct(&cut);
}

// The reference number is set first and the PIN second, but the PIN is expected first in the
// output.
TEST(ZelSchemaPortalUserElements, OptionalFieldsInSchemaOrder)
{
    ZelSharedPtr join;
    ASSERT_NE(nullptr, ZelPortalUserProtocolJoinIPCConferenceRequestConstructCStr(&join, "room", "example.com", Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolJoinIPCConferenceRequestSetReferenceNumberCStr(&join, "r1"));
    ASSERT_NE(nullptr, ZelPortalUserProtocolJoinIPCConferenceRequestSetPINCStr(&join, ""));
    // Presence is a set of bits, one for an optional field that has been set. Two fields are set
    // here, and 3 is the two lowest bits together. The PIN counts as present and is written,
    // although its element holds no text.
    EXPECT_EQ(3u, ZelPortalUserProtocolJoinIPCConferenceRequestContentGetPresence(ZelPortalUserProtocolJoinIPCConferenceRequestGetContent(&join)));
    EXPECT_EQ("<local-part>room</local-part><domain>example.com</domain><PIN></PIN><referenceNumber>r1</referenceNumber>",
              Bare_(ZelPortalUserProtocolJoinIPCConferenceRequestSerialize, &join));
    ZelSharedPtr_ZelPortalUserProtocolJoinIPCConferenceRequestDestruct(&join);
}

/* A type without a required element is built from values by the allocator alone, into the bodies
   its defaults have. */
TEST(ZelSchemaPortalUserElements, FromValuesOfTypesWithoutRequiredElements)
{
    // These three shapes hide the body types, which differ from one record to the next, so that
    // different types can share a table.
    typedef ZelSharedPtr* (*Build)(ZelSharedPtr*, ZelAllocator*);
    typedef uint32_t (*Presence)(const ZelSharedPtr*);
    typedef ZelBool (*WriteElement)(const ZelSharedPtr*, uint32_t, ZelString*);
// Fills a row with lambdas that capture nothing and so convert to plain function pointers. They
// are needed because AllocateFromValues returns a body type particular to T, and no single pointer
// type fits them all. The body goes straight into a handle built with the same allocator.
#define PU_FROM_VALUES_(T, element)                                                                              \
    {element,                                                                                                    \
     [](ZelSharedPtr* h, ZelAllocator* a)                                                                        \
     { return ZelSharedPtr_ZelPortalUserProtocol##T##Construct(h, ZelPortalUserProtocol##T##AllocateFromValues(a), a); }, \
     [](ZelSharedPtr* h, ZelAllocator* a)                                                                        \
     {                                                                                                           \
         return ZelSharedPtr_ZelPortalUserProtocol##T##ContentConstruct(                                         \
             h, ZelPortalUserProtocol##T##ContentAllocateFromValues(a), a);                                      \
     },                                                                                                          \
     [](const ZelSharedPtr* c) { return (uint32_t)ZelPortalUserProtocol##T##ContentGetPresence(c); },            \
     [](const ZelSharedPtr* h, uint32_t o, ZelString* out) { return ZelPortalUserProtocol##T##SerializeElement(h, o, out); }}
/* Records written only inside the messages that carry them have no element writer of their own. */
#define PU_FROM_VALUES_INNER_(T, element)                                                                    \
    {                                                                                                        \
        element,                                                                                             \
            [](ZelSharedPtr* h, ZelAllocator* a)                                                             \
        {                                                                                                    \
            return ZelSharedPtr_ZelPortalUserProtocol##T##Construct(                                         \
                h, ZelPortalUserProtocol##T##AllocateFromValues(a), a);                                      \
        },                                                                                                   \
            [](ZelSharedPtr* h, ZelAllocator* a)                                                             \
        {                                                                                                    \
            return ZelSharedPtr_ZelPortalUserProtocol##T##ContentConstruct(                                  \
                h, ZelPortalUserProtocol##T##ContentAllocateFromValues(a), a);                               \
        },                                                                                                   \
            [](const ZelSharedPtr* c) { return (uint32_t)ZelPortalUserProtocol##T##ContentGetPresence(c); }, \
            [](const ZelSharedPtr* h, uint32_t o, ZelString* out)                                            \
        { return ZelPortalUserProtocol##T##SerializeWithNamespace(h, element, "", PU_NS_, o, out); }         \
    }
    // Holds two builders, since the type and its content are allocated separately, plus the
    // functions that read presence from the content and write the type.
    const struct
    {
        const char* element;
        Build type;
        Build content;
        Presence presence;
        WriteElement write;
    } cases[] = {
        PU_FROM_VALUES_(GetConferenceIDResponse, "GetConferenceIDResponse"),
        PU_FROM_VALUES_(GetChangePasswordHtmlUrlWithTokenRequest, "GetChangePasswordHtmlUrlWithTokenRequest"),
        PU_FROM_VALUES_(GetPortalFeaturesRequest, "GetPortalFeaturesRequest"),
        PU_FROM_VALUES_(LogInRequest, "LogInRequest"),
        PU_FROM_VALUES_(MyAccountRequest, "MyAccountRequest"),
        PU_FROM_VALUES_(GetUserAccountTypeRequest, "getUserAccountTypeRequest"),
        PU_FROM_VALUES_(GetLoginAndWelcomeBannerResponse, "getLoginAndWelcomeBannerResponse"),
        PU_FROM_VALUES_INNER_(Filter, "Filter"),
        PU_FROM_VALUES_INNER_(WelcomeBannerContent, "WelcomeBannerContent"),
    };
#undef PU_FROM_VALUES_INNER_
#undef PU_FROM_VALUES_
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.element);
        // A fresh allocator per row ties a leaked block to the type named in the trace.
        ZelTestAllocator allocator;
        ZelSharedPtr type, content;
        ASSERT_NE(nullptr, c.type(&type, allocator.get()));
        ASSERT_NE(nullptr, c.content(&content, allocator.get()));
        // No bit is set, so building from values without arguments gives the same state as
        // building by default.
        EXPECT_EQ(0u, c.presence(&content));
        /* Optional elements stay absent: the element is empty. */
        EXPECT_EQ(Tags_(c.element, "", PU_NS_), TestWritten([&](ZelString* o) { return c.write(&type, 0, o); }));
        ZelSharedPtrDestruct(&type);
        ZelSharedPtrDestruct(&content);
        // Both handles have to be gone before this count. Zero shows that a body allocated apart
        // from its handle was taken over by it and released with it.
        EXPECT_EQ(0u, allocator.LiveCount());
    }
}

/* The field writers after the first of the join and invitation requests: each writes its one
   element, declaring the service's namespace only outside it. */
TEST(ZelSchemaPortalUserElements, JoinAndInvitationFieldWriters)
{
    // Text field writers take no element name, because each of them knows its own; the table
    // therefore lists the expected name beside the function.
    typedef ZelBool (*FieldWriter)(const ZelString*, const char*, const char*, uint32_t, ZelString*);
    const struct
    {
        FieldWriter write;
        const char* element;
    } writers[] = {
        {ZelPortalUserProtocolJoinIPCConferenceRequestContentSerializeDomain, "domain"},
        {ZelPortalUserProtocolJoinIPCConferenceRequestContentSerializePIN, "PIN"},
        {ZelPortalUserProtocolJoinIPCConferenceRequestContentSerializeReferenceNumber, "referenceNumber"},
        {ZelPortalUserProtocolInviteToConferenceRequestContentSerializeEntityID, "entityID"},
        {ZelPortalUserProtocolInviteToConferenceRequestContentSerializeInvite, "invite"},
        {ZelPortalUserProtocolInviteToConferenceRequestContentSerializeModeratorPIN, "moderatorPIN"},
    };
    ZelString text;
    // The less-than sign checks that escaping is done by each field writer itself and is not left
    // to the record around it.
    ASSERT_NE(nullptr, ZelStringConstructCStr(&text, "a<b", Default_()));
    for (const auto& w : writers)
    {
        SCOPED_TRACE(w.element);
        // The second text argument is the namespace in scope. On this line it is the service's, so
        // the tag stays plain.
        EXPECT_EQ(Tags_(w.element, "a&lt;b"), TestWritten([&](ZelString* o) { return w.write(&text, "", PU_NS_, 0, o); }));
        // Here PU_NS_ moves to the first text argument, which does not describe the scope, and the
        // declaration comes back. Option 1 must make no difference.
        EXPECT_EQ(Tags_(w.element, "a&lt;b", PU_NS_), TestWritten([&](ZelString* o) { return w.write(&text, PU_NS_, "", 1, o); }));
    }
    ZelStringDestruct(&text);
}

/* OK writes "OK" whatever code it holds; the other enumerations their text, nothing outside the list. */
TEST(ZelSchemaPortalUserElements, EnumerationWriters)
{
    // The code is passed on purpose with a value that shows up nowhere in the expected text.
    const uint32_t five = 5;
    const std::string ok = "<OK>OK</OK>";
    EXPECT_EQ(ok, TestWritten([&](ZelString* o) { return ZelPortalUserProtocolOKSerialize(&five, "OK", "", "", "", 0, o); }));
    EXPECT_EQ(Tags_("OK", "OK", PU_NS_), TestWritten([&](ZelString* o) { return ZelPortalUserProtocolOKSerializeElement(&five, 0, o); }));
    EXPECT_EQ(Tags_("OK", "OK", PU_NS_), TestWritten([&](ZelString* o) { return ZelPortalUserProtocolOKSerializeElementInScope(&five, "", "", 0, o); }));
    EXPECT_EQ(ok, TestWritten([&](ZelString* o) { return ZelPortalUserProtocolOKWriteElement(&five, "", PU_NS_, 0, o); }));
    // The field writer of a response must give the same bytes as the writer of the global element,
    // since both produce an OK child.
    EXPECT_EQ(ok, TestWritten([&](ZelString* o) { return ZelPortalUserProtocolLockRoomResponseContentSerializeOK(&five, "", PU_NS_, 0, o); }));
    /* Its text does not depend on the value, so the OK writers read none and take NULL. */
    EXPECT_EQ(ok, TestWritten([&](ZelString* o) { return ZelPortalUserProtocolOKWriteElement(NULL, "", PU_NS_, 0, o); }));
    EXPECT_EQ(ok, TestWritten([&](ZelString* o) { return ZelPortalUserProtocolOKSerialize(NULL, "OK", "", "", "", 0, o); }));
    EXPECT_EQ(Tags_("OK", "OK", PU_NS_), TestWritten([&](ZelString* o) { return ZelPortalUserProtocolOKSerializeElement(NULL, 0, o); }));
    ZelSharedPtr ack;
    // The response stores the code 5 it is given and still writes OK. Its outer tag declares the
    // namespace, so the child inside does not repeat it.
    ASSERT_NE(nullptr, ZelPortalUserProtocolStartRecordingResponseConstruct(&ack, 5, Default_()));
    EXPECT_EQ(Tags_("StartRecordingResponse", ok, PU_NS_),
              TestWritten([&](ZelString* o) { return ZelPortalUserProtocolStartRecordingResponseSerializeElement(&ack, 0, o); }));
    ZelSharedPtr_ZelPortalUserProtocolStartRecordingResponseDestruct(&ack);

    typedef ZelBool (*Writer)(const uint32_t*, uint32_t, ZelString*);
    // Appends the bare text without tags and returns the output string it was given when that
    // works; the comparison with o in the loop relies on this.
    typedef ZelString* (*Append)(const uint32_t*, ZelString*);
    // The rows test the ends of the lists: client type 19 has a text and 20 has none, member mode
    // 2 has one and 3 has none.
    struct Case
    {
        Writer write;
        Append append;
        const char* name;
        uint32_t code;
        const char* text; /* NULL: outside the list */
    } cases[] = {
        {ZelPortalUserProtocolClientTypeSerializeElement, ZelPortalUserProtocolClientTypeAppendToString, "ClientType", 0, "W"},
        {ZelPortalUserProtocolClientTypeSerializeElement, ZelPortalUserProtocolClientTypeAppendToString, "ClientType", 19, "D"},
        {ZelPortalUserProtocolClientTypeSerializeElement, ZelPortalUserProtocolClientTypeAppendToString, "ClientType", 20, NULL},
        {ZelPortalUserProtocolMemberModeSerializeElement, ZelPortalUserProtocolMemberModeAppendToString, "MemberMode", 2, "DoNotDisturb"},
        {ZelPortalUserProtocolMemberModeSerializeElement, ZelPortalUserProtocolMemberModeAppendToString, "MemberMode", 3, NULL},
        {ZelPortalUserProtocolLanguageSerializeElement, ZelPortalUserProtocolLanguageAppendToString, "Language", 8, "zh_CN"},
        {ZelPortalUserProtocolLanguageSerializeElement, ZelPortalUserProtocolLanguageAppendToString, "Language", 11, "zh_TW"},
        {ZelPortalUserProtocolLanguageSerializeElement, ZelPortalUserProtocolLanguageAppendToString, "Language", 15, NULL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.code));
        // For a code outside the list the element writer still succeeds, giving a start and an end
        // tag with nothing between them.
        EXPECT_EQ(Tags_(c.name, c.text ? c.text : "", PU_NS_), TestWritten([&](ZelString* o) { return c.write(&c.code, 0, o); }));
        // The append function treats the same code differently: it does not return o, so
        // TestWritten reports a failure. A caller who must notice an unknown code has to use this
        // form.
        EXPECT_EQ(c.text ? c.text : "<failed>", TestWritten([&](ZelString* o) { return c.append(&c.code, o) == o; }));
    }
    uint32_t copy = 0;
    // An enumeration value is a plain number, so a deep copy just transfers the code and returns
    // the destination.
    EXPECT_EQ(&copy, ZelPortalUserProtocolMemberStatusConstructDeepCopy(&copy, &five));
    EXPECT_EQ(5u, copy);
    // Source and destination may be the same variable.
    EXPECT_EQ(&copy, ZelPortalUserProtocolOKCopyValue(&copy, &copy));
    EXPECT_TRUE(ZelPortalUserProtocolOKValidateValue());
}

/* Global elements whose name starts in lower case keep it. */
TEST(ZelSchemaPortalUserElements, LowerCaseElementNames)
{
    ZelSharedPtr request;
    // Built from an ID and a flag, unlike the responses below, so it is written on its own and not
    // as a row of their table.
    ASSERT_NE(nullptr, ZelPortalUserProtocolMuteAudioServerAllRequestConstructCStr(&request, "c1", ZEL_TRUE, Default_()));
    // A position of 0 means that the output begins with this tag. The children are left out of the
    // comparison, as the spelling of the element name is the point here.
    EXPECT_EQ(0u, TestWritten([&](ZelString* o) { return ZelPortalUserProtocolMuteAudioServerAllRequestSerializeElement(&request, 0, o); })
                      .find("<muteAudioServerAllRequest" PU_DECLARE_ ">"));
    ZelSharedPtr_ZelPortalUserProtocolMuteAudioServerAllRequestDestruct(&request);
    // The three responses are built from a single acknowledgement code and written alike, which
    // lets one loop cover them.
    typedef ZelSharedPtr* (*Construct)(ZelSharedPtr*, uint32_t, ZelAllocator*);
    typedef ZelBool (*Writer)(const ZelSharedPtr*, uint32_t, ZelString*);
    struct Case
    {
        Construct construct;
        Writer write;
        const char* element;
    } cases[] = {
        {ZelPortalUserProtocolMuteAudioServerAllResponseConstruct, ZelPortalUserProtocolMuteAudioServerAllResponseSerializeElement, "muteAudioServerAllResponse"},
        {ZelPortalUserProtocolMuteVideoServerAllResponseConstruct, ZelPortalUserProtocolMuteVideoServerAllResponseSerializeElement, "muteVideoServerAllResponse"},
        {ZelPortalUserProtocolDisconnectConferenceAllResponseConstruct, ZelPortalUserProtocolDisconnectConferenceAllResponseSerializeElement, "disconnectConferenceAllResponse"},
    };
    for (const Case& c : cases)
    {
        ZelSharedPtr value;
        ASSERT_NE(nullptr, c.construct(&value, 0, Default_()));
        // The function names start in upper case while the expected element does not, so the
        // expected text cannot be derived from the type name.
        EXPECT_EQ(Tags_(c.element, "<OK>OK</OK>", PU_NS_), TestWritten([&](ZelString* o) { return c.write(&value, 0, o); }));
        ZelSharedPtrDestruct(&value);
    }
}

/* The invitation's choice: no alternative, either alternative, their names, and copy on write. */
TEST(ZelSchemaPortalUserElements, InvitationChoice)
{
    // Covers the three states of the choice: nothing chosen, the entity ID, and the invitation
    // text. The last two are built as whole requests, so the choice is also seen in its place
    // after the conference ID.
    ZelSharedPtr empty, byEntity, byInvite;
    ASSERT_NE(nullptr, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceConstruct(&empty, Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolInviteToConferenceRequestConstructEntityIDCStr(&byEntity, "c", "e<1", Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolInviteToConferenceRequestConstructInviteCStr(&byInvite, "c", "i", Default_()));
    // Kind 0 stands for no alternative; 1 and 2 stand for the alternatives.
    EXPECT_EQ(0, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetKind(&empty));
    // A choice without an alternative writes nothing and still counts as a success, so a caller
    // cannot rely on the writer to report a missing alternative.
    EXPECT_EQ("", TestWritten([&](ZelString* o) { return ZelPortalUserProtocolInviteToConferenceRequestContentChoiceWrite(&empty, "", PU_NS_, 0, o); }));
    EXPECT_EQ("<conferenceID>c</conferenceID><entityID>e&lt;1</entityID>",
              Bare_(ZelPortalUserProtocolInviteToConferenceRequestSerialize, &byEntity));
    EXPECT_EQ("<conferenceID>c</conferenceID><invite>i</invite>",
              Bare_(ZelPortalUserProtocolInviteToConferenceRequestSerialize, &byInvite));
    // The valid kinds are enclosed by one value on either side. Kind 0 and kind 3 share the same
    // fallback text, so the name alone does not tell an empty choice from a number outside the
    // range.
    struct
    {
        int32_t kind;
        const char* name;
    } names[] = {{0, "Unknown enum"}, {1, "entityID"}, {2, "invite"}, {3, "Unknown enum"}};
    for (const auto& n : names)
        EXPECT_STREQ(n.name, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceKindToString(n.kind));

    /* A setter on a copy changes the copy alone, at both levels. */
    ZelSharedPtr copy;
    // The copy refers to the same body as the original until one of them is changed.
    ZelSharedPtr_ZelPortalUserProtocolInviteToConferenceRequestConstructCopy(&copy, &byEntity);
    // Storing the invitation in the copy also drops the entity ID the copy held, because a choice
    // has one alternative at a time.
    ASSERT_NE(nullptr, ZelPortalUserProtocolInviteToConferenceRequestSetInviteCStr(&copy, "j"));
    EXPECT_EQ("<conferenceID>c</conferenceID><invite>j</invite>",
              Bare_(ZelPortalUserProtocolInviteToConferenceRequestSerialize, &copy));
    EXPECT_EQ("<conferenceID>c</conferenceID><entityID>e&lt;1</entityID>",
              Bare_(ZelPortalUserProtocolInviteToConferenceRequestSerialize, &byEntity));
    // A zero-initialised handle has no body to change. The setter must answer with a null pointer
    // and create nothing, which is why this handle is missing from the cleanup loop.
    ZelSharedPtr empty2 = {};
    EXPECT_EQ(nullptr, ZelPortalUserProtocolInviteToConferenceRequestSetEntityIDCStr(&empty2, "x"));
    for (ZelSharedPtr* p : {&empty, &byEntity, &byInvite, &copy})
        ZelSharedPtrDestruct(p);
}

/* The two alternatives share one slot, so the new text is built before the held one goes: taken
   from the other alternative's own text it would otherwise be read after it was freed. A store
   that fails leaves nothing chosen, the held text released. */
TEST(ZelSchemaPortalUserElements, AChoiceStoreBuildsTheNewTextBeforeReleasingTheHeldOne)
{
    ZelTestAllocator allocator;
    ZelSharedPtr choice;
    ASSERT_NE(nullptr, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceConstructInviteCStr(
                           &choice, "the invitation text", allocator.get()));
    // The source text is the data of the invitation held in the very slot that is being
    // overwritten. The kind must move from 2 to 1 with the text intact.
    ASSERT_NE(
        nullptr,
        ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSetEntityIDCStr(
            &choice, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetInvite(&choice)->data));
    EXPECT_EQ(1, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetKind(&choice));
    EXPECT_EQ("the invitation text",
              PortalUserText(ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetEntityID(&choice)));

    // Allocations fail from here until Heal is called. The window encloses a single setter call,
    // so the failure can come from nowhere else.
    allocator.FailNow();
    EXPECT_EQ(nullptr, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSetInviteCStr(&choice, "i"));
    allocator.Heal();
    // A failed store does not bring the old alternative back. A caller that needs the earlier text
    // after a failure must keep a copy of it.
    EXPECT_EQ(0, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetKind(&choice));
    // Asking for an alternative that is not held gives a null pointer and no empty string.
    EXPECT_EQ(nullptr, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetEntityID(&choice));
    EXPECT_EQ("", TestWritten(
                      [&](ZelString* o)
                      {
                          return ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSerialize(
                              &choice, "", "", "", PU_NS_, 0, o);
                      }));

    /* The same holds when the alternative set again is the one held. */
    ASSERT_NE(nullptr,
              ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSetInviteCStr(&choice, "first"));
    allocator.FailNow();
    // The new text must be longer than the stored one, as a short text might fit the existing
    // block and the allocation failure would never be reached.
    EXPECT_EQ(nullptr, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSetInviteCStr(
                           &choice, "a second text long enough to need a new block"));
    allocator.Heal();
    EXPECT_EQ(0, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetKind(&choice));
    ZelSharedPtrDestruct(&choice);
    // Nothing may be left after two failed stores, which covers both the released texts and the
    // ones that could not be built.
    EXPECT_EQ(0u, allocator.LiveCount());
}

/* The parse tables and the element code set the choice's alternatives from C text, under the plain name and
   the CStr one alike; a ZelString overload of the plain name would make every such call depend on overload
   resolution, so there is none. */
TEST(ZelSchemaPortalUserElements, ChoiceAlternativesAreSetFromCTextUnderBothNames)
{
    using Setter = ZelString* (*)(ZelSharedPtr*, const char*);
    // The address of an overloaded name has no single type, so adding a ZelString overload would
    // stop this line from compiling. The check covers the absence of overloads as well as the
    // signature.
    static_assert(
        std::is_same_v<decltype(&ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSetEntityID),
                       Setter>);
    static_assert(
        std::is_same_v<decltype(&ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSetInvite),
                       Setter>);
    ZelTestAllocator allocator;
    ZelSharedPtr choice;
    ASSERT_NE(nullptr,
              ZelPortalUserProtocolInviteToConferenceRequestContentChoiceConstruct(&choice, allocator.get()));
    // The rows alternate between kinds 1 and 2, so each call after the first has to replace the
    // other alternative.
    const struct
    {
        Setter set;
        int kind;
        const char* written;
    } cases[] = {
        {ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSetEntityID, 1, "<entityID>e</entityID>"},
        {ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSetInvite, 2, "<invite>e</invite>"},
        {ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSetEntityIDCStr, 1,
         "<entityID>e</entityID>"},
        {ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSetInviteCStr, 2, "<invite>e</invite>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.written);
        ASSERT_NE(nullptr, c.set(&choice, "e"));
        EXPECT_EQ(c.kind, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetKind(&choice));
        // The same letter is stored by each row, so the tag alone shows which alternative was
        // chosen.
        EXPECT_EQ(c.written,
                  TestWritten(
                      [&](ZelString* o)
                      {
                          return ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSerialize(
                              &choice, "", "", "", PU_NS_, 0, o);
                      }));
    }
    ZelSharedPtrDestruct(&choice);
    EXPECT_EQ(0u, allocator.LiveCount());
}

/* The direct call's and the join's choices are set from C text alone, as the parse tables set them, under the
   plain name and the handle's CStr name; neither name takes a ZelString. */
template <typename Text>
constexpr bool ChoiceSetterTakes_ = requires(ZelSharedPtr* handle, const Text* text)
{
    // Whether this call compiles becomes a true or false value. The argument type is a template
    // parameter so that a call that does not fit gives false; with a fixed type it would be a
    // compile error.
    ZelPortalUserProtocolDirectCallRequestContentChoiceSetEntityID(handle, text);
};
// A second probe is needed because the name of the tested function is written into the body and
// cannot be passed as a parameter.
template <typename Text>
constexpr bool JoinChoiceSetterTakes_ = requires(ZelSharedPtr* handle, const Text* text)
{
    ZelPortalUserProtocolJoinConferenceRequestContentChoiceSetExtension(handle, text);
};

TEST(ZelSchemaPortalUserElements, CallAndJoinChoicesAreSetFromCTextAlone)
{
    using Setter = ZelString* (*)(ZelSharedPtr*, const char*);
    // Both halves matter. The check with char proves that the probe can succeed; without it, a
    // misspelled call would also make the ZelString half true.
    static_assert(ChoiceSetterTakes_<char> && !ChoiceSetterTakes_<ZelString>);
    static_assert(JoinChoiceSetterTakes_<char> && !JoinChoiceSetterTakes_<ZelString>);
    // The probe would accept a parameter that a C string merely converts to. This comparison fixes
    // the exact parameter and return type.
    static_assert(
        std::is_same_v<decltype(&ZelPortalUserProtocolDirectCallRequestContentChoiceSetEntityID), Setter>);
    static_assert(
        std::is_same_v<decltype(&ZelPortalUserProtocolDirectCallRequestContentChoiceSetInvite), Setter>);
    static_assert(
        std::is_same_v<decltype(&ZelPortalUserProtocolJoinConferenceRequestContentChoiceSetConferenceID),
                       Setter>);
    static_assert(
        std::is_same_v<decltype(&ZelPortalUserProtocolJoinConferenceRequestContentChoiceSetExtension),
                       Setter>);
    typedef ZelSharedPtr* (*Empty)(ZelSharedPtr*, ZelAllocator*);
    // Each row carries its own four steps, because the two choices name their alternatives
    // differently: entity ID and invite for the call, conference ID and extension for the join.
    const struct
    {
        const char* name;
        Empty empty;
        // The kind is read through one signed type, so that both choices fit the same loop and
        // compare with the same step values.
        int32_t (*kind)(const ZelSharedPtr*);
        Writer_ write;
        struct
        {
            Setter set;
            int kind;
            const char* written;
        } steps[4];
    } choices[] = {
        {"direct call",
         ZelPortalUserProtocolDirectCallRequestContentChoiceConstructEmpty,
         /* The direct call's kind is unsigned, the join's signed. */
         [](const ZelSharedPtr* choice)
         {
             return static_cast<int32_t>(
                 ZelSharedPtr_ZelPortalUserProtocolDirectCallRequestContentChoiceGetKind(choice));
         },
         ZelPortalUserProtocolDirectCallRequestContentChoiceSerialize,
         {{ZelPortalUserProtocolDirectCallRequestContentChoiceSetEntityID, 1, "<entityID>a&lt;b</entityID>"},
          {ZelPortalUserProtocolDirectCallRequestContentChoiceSetInvite, 2, "<invite>a&lt;b</invite>"},
          {ZelSharedPtr_ZelPortalUserProtocolDirectCallRequestContentChoiceSetEntityIDCStr, 1,
           "<entityID>a&lt;b</entityID>"},
          {ZelSharedPtr_ZelPortalUserProtocolDirectCallRequestContentChoiceSetInviteCStr, 2,
           "<invite>a&lt;b</invite>"}}},
        {"join",
         ZelPortalUserProtocolJoinConferenceRequestContentChoiceConstructEmpty,
         ZelSharedPtr_ZelPortalUserProtocolJoinConferenceRequestContentChoiceGetKind,
         ZelPortalUserProtocolJoinConferenceRequestContentChoiceSerialize,
         {{ZelPortalUserProtocolJoinConferenceRequestContentChoiceSetConferenceID, 1,
           "<conferenceID>a&lt;b</conferenceID>"},
          {ZelPortalUserProtocolJoinConferenceRequestContentChoiceSetExtension, 2,
           "<extension>a&lt;b</extension>"},
          {ZelSharedPtr_ZelPortalUserProtocolJoinConferenceRequestContentChoiceSetConferenceIDCStr, 1,
           "<conferenceID>a&lt;b</conferenceID>"},
          {ZelSharedPtr_ZelPortalUserProtocolJoinConferenceRequestContentChoiceSetExtensionCStr, 2,
           "<extension>a&lt;b</extension>"}}},
    };
    for (const auto& c : choices)
    {
        SCOPED_TRACE(c.name);
        ZelTestAllocator allocator;
        ZelSharedPtr choice;
        ASSERT_NE(nullptr, c.empty(&choice, allocator.get()));
        // A choice built empty has kind 0 and writes nothing; the steps below start from this
        // state.
        EXPECT_EQ(0, c.kind(&choice));
        EXPECT_EQ("", Bare_(c.write, &choice));
        /* Each step replaces the alternative the one before chose. */
        for (const auto& step : c.steps)
        {
            SCOPED_TRACE(step.written);
            // The text needs escaping, so a step also shows that the setter stores it raw and that
            // the writer replaces the less-than sign.
            ASSERT_NE(nullptr, step.set(&choice, "a<b"));
            EXPECT_EQ(step.kind, c.kind(&choice));
            EXPECT_EQ(step.written, Bare_(c.write, &choice));
        }
        ZelSharedPtrDestruct(&choice);
        // Four stores went through one slot, so a replaced text that was not released would show
        // up here.
        EXPECT_EQ(0u, allocator.LiveCount());
    }
}

/* The invitation text is set as ContentText at both levels: SetContent is the type's own setter of
   the whole content and must stay so. */
TEST(ZelSchemaPortalUserElements, InviteContentTextSettersLeaveSetContentToTheContentHandle)
{
    ZelSharedPtr value, other;
    ASSERT_NE(nullptr, ZelPortalUserProtocolGetInviteContentResponseConstructCStr(&value, "a", Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolGetInviteContentResponseConstructCStr(&other, "b", Default_()));
    // The setter returns the string stored inside the value, so the next lines can look at it
    // before anything is written.
    ZelString* text = ZelPortalUserProtocolGetInviteContentResponseSetContentTextCStr(&value, "x&y");
    ASSERT_NE(nullptr, text);
    // The ampersand is stored as given and becomes an entity in the written form alone. Text that
    // is escaped before it is set would come out escaped twice.
    EXPECT_EQ("x&y", TestText(text));
    EXPECT_EQ("<content>x&amp;y</content>", Bare_(ZelPortalUserProtocolGetInviteContentResponseSerialize, &value));
    ZelString given;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&given, "z", Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolGetInviteContentResponseSetContentText(&value, &given));
    // The source is destructed before the value is written. The text z can come out afterwards
    // only if the setter made its own copy.
    ZelStringDestruct(&given);
    EXPECT_EQ("<content>z</content>", Bare_(ZelPortalUserProtocolGetInviteContentResponseSerialize, &value));

    /* The content level, as the parser fills a content it then attaches with SetContent. */
    ZelSharedPtr content;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolGetInviteContentResponseContentConstructDefault(&content, Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolGetInviteContentResponseContentSetContentTextCStr(&content, "c"));
    // Replaces the whole content, so the text b that the response was built with is gone and the c
    // of the attached content takes its place.
    ASSERT_NE(nullptr, ZelPortalUserProtocolGetInviteContentResponseSetContent(&other, &content));
    EXPECT_EQ("<content>c</content>", Bare_(ZelPortalUserProtocolGetInviteContentResponseSerialize, &other));
    EXPECT_EQ("<content>z</content>", Bare_(ZelPortalUserProtocolGetInviteContentResponseSerialize, &value));
    // The content handle is destructed along with the responses, because attaching it did not take
    // it away from the test.
    for (ZelSharedPtr* p : {&value, &other, &content})
        ZelSharedPtrDestruct(p);
}

/* Copy on write at both levels, and deep copies that share nothing. */
TEST(ZelSchemaPortalUserElements, CopiesAndDeepCopies)
{
    ZelSharedPtr a, b, deep;
    ASSERT_NE(nullptr, ZelPortalUserProtocolPauseRecordingRequestConstructCStr(&a, "c", 1, Default_()));
    ZelSharedPtr_ZelPortalUserProtocolPauseRecordingRequestConstructCopy(&b, &a);
    // The body is shared with the first handle at this point, so the setter must separate it
    // before adding the PIN; otherwise the PIN would appear in both.
    ASSERT_NE(nullptr, ZelPortalUserProtocolPauseRecordingRequestSetModeratorPINCStr(&b, "9"));
    EXPECT_EQ("<conferenceID>c</conferenceID><recorderID>1</recorderID>",
              Bare_(ZelPortalUserProtocolPauseRecordingRequestSerialize, &a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolPauseRecordingRequestConstructDeepCopy(&deep, &b));
    const ZelSharedPtr* src = ZelPortalUserProtocolPauseRecordingRequestGetContent(&b);
    const ZelSharedPtr* dst = ZelPortalUserProtocolPauseRecordingRequestGetContent(&deep);
    // Compares the content bodies by address. A deep copy that duplicated the outer body alone
    // would have the same inner object on both sides.
    EXPECT_NE(src->object, dst->object);
    // A count of 1 on the outer handle, and on the content below it, means that nothing else
    // refers to either body.
    EXPECT_EQ(1, PortalUserUseCount(&deep));
    EXPECT_EQ(1, PortalUserUseCount(dst));
    ASSERT_NE(nullptr, ZelPortalUserProtocolPauseRecordingRequestSetRecorderID(&deep, 2));
    // The recorder ID was changed to 2 in the deep copy; the source must still show 1 and keep its
    // PIN.
    EXPECT_EQ("<conferenceID>c</conferenceID><recorderID>1</recorderID><moderatorPIN>9</moderatorPIN>",
              Bare_(ZelPortalUserProtocolPauseRecordingRequestSerialize, &b));
    for (ZelSharedPtr* p : {&a, &b, &deep})
        ZelSharedPtrDestruct(p);
}

/* Writers that cannot write an entry, a choice or their own tags answer false; a setter whose copy
   on write fails answers NULL and leaves the shared body as it was. */
TEST(ZelSchemaPortalUserElements, FailuresAreReported)
{
    ZelSharedPtr invite;
    ASSERT_NE(nullptr, ZelPortalUserProtocolInviteToConferenceRequestConstructEntityIDCStr(&invite, "c", "entity", Default_()));
    // The complete text, written without any limit, is the yardstick for the loop below.
    const std::string full = TestWritten([&](ZelString* o) {
        return ZelPortalUserProtocolInviteToConferenceRequestSerialize(&invite, "X", "", PU_NS_, PU_NS_, 0, o);
    });
    int failures = 0;
    // Raises the size limit for allocations one byte at a time, which makes the writer give up at
    // different places in its output. The loop has no condition of its own: it ends at the first
    // success, or at the bound below if there is none.
    for (size_t n = 0;; ++n)
    {
        ZelTestAllocator allocator;
        allocator.base.maxAllocationSize = (uint32_t)n;
        ZelString out;
        ZelStringConstructDefault(&out, allocator.get());
        ZelBool ok = ZelPortalUserProtocolInviteToConferenceRequestSerialize(&invite, "X", "", PU_NS_, PU_NS_, 0, &out);
        // The text is copied out first, since the output string is destructed on the next line,
        // before its allocator goes.
        std::string text = TestText(&out);
        ZelStringDestruct(&out);
        if (ok)
        {
            // The first attempt that reports success must have written everything, so no shortened
            // output can pass as complete.
            EXPECT_EQ(full, text);
            break;
        }
        ++failures;
        /* The output string grows by doubling, so it may ask for up to twice the text. */
        ASSERT_LT(n, 2 * full.size() + 2);
    }
    // Makes sure that the limit took effect. If the first attempt had succeeded, the loop would
    // have shown nothing about failures.
    EXPECT_GT(failures, 0);

    ZelTestAllocator allocator;
    ZelSharedPtr a, b;
    ASSERT_NE(nullptr, ZelPortalUserProtocolPauseRecordingRequestConstructCStr(&a, "c", 1, allocator.get()));
    ZelSharedPtr_ZelPortalUserProtocolPauseRecordingRequestConstructCopy(&b, &a);
    // Zero further allocations are granted, so the first one the setter makes, for the body it
    // wants to separate, is refused.
    allocator.FailAfter(0);
    EXPECT_EQ(nullptr, ZelPortalUserProtocolPauseRecordingRequestSetModeratorPINCStr(&b, "9"));
    // The handles still refer to one body: the failed separation did not leave the second handle
    // empty or half changed.
    EXPECT_EQ(a.object, b.object);
    // No presence bit may have been set in the shared body, or the first handle would seem to have
    // a PIN it was never given.
    EXPECT_EQ(0u, ZelPortalUserProtocolPauseRecordingRequestContentGetPresence(ZelPortalUserProtocolPauseRecordingRequestGetContent(&a)));
    allocator.Heal();
    // These two handles belong to the local allocator and have to go before it leaves scope; the
    // invitation came from the default one.
    ZelSharedPtrDestruct(&b);
    ZelSharedPtrDestruct(&a);
    ZelSharedPtrDestruct(&invite);
}

/* Each family's spelling compiles against the generated header: bodies, writers and units. */
TEST(ZelSchemaPortalUserElements, EveryFamilyIsCallable)
{
    ZelAllocator* allocator = Default_();
    // Produces a bare body without a handle, which would have to be destructed and deallocated by
    // hand if it were not handed to the handle below.
    ZelPortalUserProtocolLeaveConferenceRequestContentBody* content =
        ZelPortalUserProtocolLeaveConferenceRequestContentAllocateFromValues("c", "p", allocator);
    ASSERT_NE(nullptr, content);
    ZelPortalUserProtocolLeaveConferenceRequestContentClearPresence(content);
    ZelSharedPtr contentHandle;
    // From here on the handle owns the body, so the cleanup at the end releases it through the
    // handle and not through the content pointer.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolLeaveConferenceRequestContentConstruct(&contentHandle, content, allocator));
    ZelSharedPtr value;
    // The request is built from x and y, different from the c and p of the separate content that
    // replaces them two steps later.
    ZelPortalUserProtocolLeaveConferenceRequestBody* body = ZelPortalUserProtocolLeaveConferenceRequestCreateBodyCStr("x", "y", allocator);
    ASSERT_NE(nullptr, body);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolLeaveConferenceRequestConstruct(&value, body, allocator));
    ASSERT_NE(nullptr, ZelPortalUserProtocolLeaveConferenceRequestSetContent(&value, &contentHandle));
    EXPECT_EQ(allocator, ZelPortalUserProtocolLeaveConferenceRequestGetAllocator(&value));
    EXPECT_EQ("<conferenceID>c</conferenceID><participantID>p</participantID>",
              TestWritten([&](ZelString* o) { return ZelPortalUserProtocolLeaveConferenceRequestContentWrite(&contentHandle, "", PU_NS_, 0, o); }));
    const ZelString conference = {};
    EXPECT_EQ("<conferenceID></conferenceID>", TestWritten([&](ZelString* o) {
                  return ZelPortalUserProtocolLeaveConferenceRequestContentWriteConferenceID(&conference, "", PU_NS_, 0, o);
              }));
    ZelPortalUserProtocolCreateRoomRequestBody* bare = ZelPortalUserProtocolCreateRoomRequestAllocateDefault(allocator);
    ASSERT_NE(nullptr, bare);
    // A body that never gets a handle is ended in two steps: Destruct releases what its fields
    // hold, then the block itself goes back to the allocator with its size. In the opposite order
    // Destruct would read freed memory.
    ZelPortalUserProtocolCreateRoomRequestDestruct(bare);
    allocator->deallocate(allocator, bare, sizeof *bare);
    ZelSharedPtr features;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolPortalFeatureConstructFromValuesCStr(&features, "f", ZEL_TRUE, allocator));
    ZelVector<ZelSharedPtr> list, other;
    ZelVectorConstructDefault(&list, allocator);
    ZelVectorConstructDefault(&other, allocator);
    ASSERT_TRUE(ZelVectorPushBack(&list, &features));
    ASSERT_NE(nullptr, ZelVector_ZelPortalUserProtocolPortalFeatureAssign(&other, &list));
    // The three references are the test's own handle, the entry pushed into the list and the entry
    // in the assigned vector. Assigning copies handles and not bodies.
    EXPECT_EQ(3, PortalUserUseCount(&features));
    ZelVector_ZelPortalUserProtocolEntityClear(&other);
    // Clearing the second vector gives up one reference, while the list and the test's handle keep
    // theirs.
    EXPECT_EQ(2, PortalUserUseCount(&features));
    ZelVectorDestruct(&other);
    ZelVectorDestruct(&list);
    for (ZelSharedPtr* p : {&features, &value, &contentHandle})
        ZelSharedPtrDestruct(p);
}

/* Records inside records: shared handles, lists written one element per entry and wildcard
   fragments written back as they were kept. */
TEST(ZelSchemaPortalUserElements, NestedAndRepeatedContentWritesEachEntryInOrder)
{
    ZelAllocator* allocator = Default_();
    ZelSharedPtr filter;
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterConstruct(&filter, allocator));
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterSetQueryCStr(&filter, "a<b"));
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterSetLimit(&filter, 5));
    // The value 0x22 is two bits, 0x02 and 0x20, for the two fields set above. The bits need not
    // be neighbours, as the optional fields between them stay unset.
    EXPECT_EQ(0x22u,
              ZelPortalUserProtocolFilterContentGetPresence(ZelPortalUserProtocolFilterGetContent(&filter)));
    // The query was set before the limit but is written after it.
    EXPECT_EQ("<limit>5</limit><query>a&lt;b</query>",
              TestWritten(
                  [&](ZelString* o)
                  {
                      return ZelPortalUserProtocolFilterContentWrite(
                          ZelPortalUserProtocolFilterGetContent(&filter), "", PU_NS_, 0, o);
                  }));
    /* The request shares the filter it is given and lets it go with its body. */
    EXPECT_EQ(1, PortalUserUseCount(&filter));
    ZelPortalUserProtocolSearchRequestContentBody* search =
        ZelPortalUserProtocolSearchRequestContentAllocateFromValues(&filter, allocator);
    ASSERT_NE(nullptr, search);
    // The search body refers to the same filter object. A later setter on the test's handle would
    // therefore have to separate the two first.
    EXPECT_EQ(filter.object, search->Filter.object);
    EXPECT_EQ(2, PortalUserUseCount(&filter));
    // Destructing the body drops its reference to the filter, which brings the count back to 1;
    // the block of the body is returned separately.
    ZelPortalUserProtocolSearchRequestContentDestruct(search);
    allocator->deallocate(allocator, search, sizeof *search);
    EXPECT_EQ(1, PortalUserUseCount(&filter));

    ZelSharedPtr participant;
    ASSERT_NE(nullptr, ZelPortalUserProtocolLectureModeParticipantConstructCStr(&participant, "e", "p", 0,
                                                                                "d", "x", allocator));
    // The entity type passed as code 0 is expected as the word Member.
    const std::string required =
        "<entityID>e</entityID><participantID>p</participantID><EntityType>Member</EntityType>"
        "<displayName>d</displayName><extension>x</extension>";
    // The lambda refers to the participant by reference, so calling it again after a setter shows
    // the new state.
    auto participantText = [&]
    {
        return TestWritten(
            [&](ZelString* o) {
                return ZelPortalUserProtocolLectureModeParticipantWriteElement(&participant, "", PU_NS_, 0,
                                                                               o);
            });
    };
    EXPECT_EQ(Tags_("LectureModeParticipant", required), participantText());
    // Setting the flag to 0 makes it present with the value false. Absent and false are different
    // states, and just the second one writes an element.
    ASSERT_NE(nullptr, ZelPortalUserProtocolLectureModeParticipantSetAudio(&participant, 0));
    EXPECT_EQ(Tags_("LectureModeParticipant", required + "<audio>false</audio>"), participantText());

    ZelSharedPtr recorder;
    ASSERT_NE(nullptr, ZelPortalUserProtocolRecorderConstructCStr(&recorder, "pre", "desc", allocator));
    ZelVector<ZelString> fragments;
    ZelVectorConstructDefault(&fragments, allocator);
    // The second fragment holds a bare ampersand and a child element. Fragments are kept as raw
    // text, so neither is replaced on writing, unlike the text of ordinary fields.
    for (const char* fragment : {"<a x='1'/>", "t&<b/>"})
        ASSERT_TRUE(ZelVector_ZelStringAppendCStr(&fragments, fragment, ZEL_FALSE));
    ASSERT_NE(nullptr, ZelPortalUserProtocolRecorderSetAny(&recorder, &fragments));
    // The fragments follow the declared fields directly, in the order they were appended and
    // without a wrapping element.
    const std::string oneRecorder = Tags_(
        "recorder", "<recorderPrefix>pre</recorderPrefix><description>desc</description><a x='1'/>t&<b/>");
    EXPECT_EQ(oneRecorder, TestWritten(
                               [&](ZelString* o) {
                                   return ZelPortalUserProtocolRecorderSerialize(&recorder, "recorder", "",
                                                                                 "", PU_NS_, 0, o);
                               }));

    ZelSharedPtr profiles;
    ASSERT_NE(nullptr, ZelPortalUserProtocolGetRecordingProfilesResponseConstruct(&profiles, 3, allocator));
    auto profilesText = [&]
    {
        return TestWritten(
            [&](ZelString* o) {
                return ZelPortalUserProtocolGetRecordingProfilesResponseWriteElement(&profiles, "", PU_NS_, 0,
                                                                                     o);
            });
    };
    // The total is a stored number, not a count of the list: it reads 3 while no recorder has been
    // set.
    EXPECT_EQ(Tags_("GetRecordingProfilesResponse", "<total>3</total>"), profilesText());
    ZelVector<ZelSharedPtr> recorders;
    ZelVectorConstructDefault(&recorders, allocator);
    // Setting a list without entries is accepted and adds nothing to the output.
    ASSERT_NE(nullptr, ZelPortalUserProtocolGetRecordingProfilesResponseSetRecorder(&profiles, &recorders));
    EXPECT_EQ(Tags_("GetRecordingProfilesResponse", "<total>3</total>"), profilesText());
    // Inserts the same handle three times at the end of the vector. The entries share a body, and
    // the writer must still produce one element for each of them.
    ASSERT_TRUE(ZelVectorInsertN(&recorders, recorders.end, 3, &recorder));
    ASSERT_NE(nullptr, ZelPortalUserProtocolGetRecordingProfilesResponseSetRecorder(&profiles, &recorders));
    EXPECT_EQ(
        Tags_("GetRecordingProfilesResponse", "<total>3</total>" + oneRecorder + oneRecorder + oneRecorder),
        profilesText());

    ZelSharedPtr banner;
    ASSERT_NE(nullptr, ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseConstruct(&banner, allocator));
    EXPECT_EQ(Tags_("getLoginAndWelcomeBannerResponse", ""),
              TestWritten(
                  [&](ZelString* o) {
                      return ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseWriteElement(&banner, "",
                                                                                               PU_NS_, 0, o);
                  }));
    const uint32_t occupied = 2;
    EXPECT_EQ(
        Tags_("RoomStatus", "Occupied"),
        TestWritten([&](ZelString* o)
                    { return ZelPortalUserProtocolRoomStatusWriteElement(&occupied, "", PU_NS_, 0, o); }));
    EXPECT_EQ(Tags_("RoomStatus", "Occupied", PU_NS_),
              TestWritten([&](ZelString* o)
                          { return ZelPortalUserProtocolRoomStatusWriteElement(&occupied, "", "", 0, o); }));
    /* The document writer declares the namespace; a value outside the list has no text. */
    const uint32_t outside = 3;
    // Code 3 has no text, yet the document is written with an element that has no content, and the
    // writer reports success.
    EXPECT_EQ(Tags_("RoomStatus", "", PU_NS_),
              TestWritten([&](ZelString* o)
                          { return ZelPortalUserProtocolRoomStatusSerializeDocument(&outside, 1, o); }));

    // The vectors can go before the handles, since the values and the test's handles hold
    // references of their own.
    ZelVectorDestruct(&recorders);
    ZelVectorDestruct(&fragments);
    for (ZelSharedPtr* h : {&filter, &participant, &recorder, &profiles, &banner})
        ZelSharedPtrDestruct(h);
}

} // namespace QUILO_UNITY_ID
} // namespace
