/*
 * Reads, builds, copies and writes the portal guest schema's records and compares the resulting
 * XML with exact expected text. Compile-time checks fix return types first; the tests then go
 * through ROOT_, which writes a value as a document, and ROUND_TRIP_, which parses a document,
 * writes it back and frees it. Both rest on TestWritten, which yields the written text or
 * "<failed>", so one string comparison covers content and success alike. The tests about sharing
 * and failed allocations use a counting allocator, whose live count must be zero once all their
 * handles are released. No test leaves values behind for another, so their order does not matter.
 */
#include "schemas/PortalGuest/tests/PortalGuestTestSupport.h"

#include "Zel/Os/ZelVector.h"
#include "schemas/PortalGuest/ZelSchemaPortalGuestRoutines.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <string>
#include <type_traits>

namespace
{
namespace QUILO_UNITY_ID
{

/* The feature list's vector name is the one its getter answers. */
static_assert(std::is_same_v<const ZelVector_ZelPortalGuestProtocolPortalFeature*,
                             decltype(ZelPortalGuestProtocolGetPortalFeaturesResponseGetPortalFeature(nullptr))>);

/* A content record's number, boolean and code setters store and answer nothing; the same setter on
   the type record answers the stored field, which lives in a record the caller never holds. */
#define GUEST_VOID_SETTER_(T, F)                                                                             \
    static_assert(std::is_void_v<decltype(ZelPortalGuestProtocol##T##ContentSet##F(nullptr, 0))>, #T);       \
    static_assert(std::is_pointer_v<decltype(ZelPortalGuestProtocol##T##Set##F(nullptr, 0))>, #T)
// decltype does not evaluate its operand, so the null handle is never dereferenced and only the
// return types matter. This line, for instance, checks that
// ...LogInAsGuestResponseContentSetGuestID returns void and ...LogInAsGuestResponseSetGuestID
// returns a pointer. A setter whose return type changes stops the build with the record's name as
// the message.
GUEST_VOID_SETTER_(LogInAsGuestResponse, GuestID);
GUEST_VOID_SETTER_(LogInAsGuestResponse, IsLocked);
GUEST_VOID_SETTER_(LogInAsGuestResponse, HasPin);
GUEST_VOID_SETTER_(GuestJoinConferenceRequest, GuestID);
GUEST_VOID_SETTER_(LinkEndpointToGuestRequest, GuestID);
GUEST_VOID_SETTER_(SetEndpointDetailsRequest, GuestID);
GUEST_VOID_SETTER_(RaiseHandRequest, GuestID);
GUEST_VOID_SETTER_(UnraiseHandRequest, GuestID);
GUEST_VOID_SETTER_(ClientVersionRequest, ClientType);
GUEST_VOID_SETTER_(GuestJoinConferenceResponse, OK);
GUEST_VOID_SETTER_(LinkEndpointToGuestResponse, OK);
GUEST_VOID_SETTER_(SetEndpointDetailsResponse, OK);
GUEST_VOID_SETTER_(RaiseHandResponse, OK);
GUEST_VOID_SETTER_(UnraiseHandResponse, OK);
GUEST_VOID_SETTER_(RecoverPasswordResponse, OK);
GUEST_VOID_SETTER_(PortalFeature, Enable);
GUEST_VOID_SETTER_(EndpointFeature, Enable);
#undef GUEST_VOID_SETTER_

// Memory taken from here is not counted. A test that has to prove that nothing is left over passes
// a ZelTestAllocator instead.
ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

// The value expression lands inside a lambda that captures by reference, so it is evaluated when
// TestWritten calls the lambda and may name the test's locals. ROOT_(UnraiseHandRequest, &hand)
// becomes ZelPortalGuestProtocolUnraiseHandRequestSerializeRoot(&hand, 0, out), with 0 as the
// flags.
#define ROOT_(Type, value)                                                                                   \
    TestWritten([&](ZelString* out) { return ZelPortalGuestProtocol##Type##SerializeRoot(value, 0, out); })

/* A document read and written back through one element's entry points; "<null>" when it does not parse. */
#define ROUND_TRIP_(Type, doc)                                                                               \
    [&]() -> std::string                                                                                     \
    {                                                                                                        \
        ZelSharedPtr* v = ZelPortalGuestProtocol##Type##ParseCStr(doc, Default_());                          \
        if (v == NULL)                                                                                       \
            return "<null>";                                                                                 \
        std::string w = ROOT_(Type, v);                                                                      \
        ZelPortalGuestProtocol##Type##Free(v);                                                               \
        return w;                                                                                            \
    }()

/* Documents that read and write back unchanged, or that the parser refuses. */
TEST(ZelSchemaPortalGuestMessages, ContentModelsKeepOrderWildcardsAndBounds)
{
    /* In the form the parser keeps a foreign element, so that it comes back byte for byte. */
    const char* kept = "<x:k a=\"1\" xmlns:x=\"urn:k\">t<x:i></x:i></x:k>";
    // The first row's features are named b, a, c, so a list that was sorted or reversed on the way
    // would not match. The second row places a foreign element after the last feature, where it is
    // kept and written back.
    const struct
    {
        const char* what;
        std::string doc;
        // False stands for a document the parser answers with null, which ROUND_TRIP_ turns into
        // "<null>".
        bool parses;
    } features[] = {
        {"features in document order",
         "<GetPortalFeaturesResponse" PG_DECLARE_ "><PortalFeature><feature>b</feature><enable>true</enable>"
         "</PortalFeature><PortalFeature><feature>a</feature><enable>false</enable></PortalFeature>"
         "<PortalFeature><feature>c</feature><enable>true</enable></PortalFeature></"
         "GetPortalFeaturesResponse>",
         true},
        {"kept elements after the features",
         "<GetPortalFeaturesResponse" PG_DECLARE_ "><PortalFeature><feature>b</feature><enable>true</enable>"
         "</PortalFeature>" +
             std::string(kept) + "</GetPortalFeaturesResponse>",
         true},
    };
    for (const auto& c : features)
    {
        SCOPED_TRACE(c.what);
        // Both arms of the conditional become a std::string, so the comparison is by text and not
        // by pointer.
        EXPECT_EQ(c.parses ? c.doc : "<null>", ROUND_TRIP_(GetPortalFeaturesResponse, c.doc.c_str()));
    }

    // The two features differ in name and in enable value, so swapped or duplicated entries would
    // show. The same fragment is accepted in one row of the table below and refused in another,
    // which leaves its position as the cause.
    const std::string ef = "<EndpointFeature><feature>f1</feature><enable>true</enable></EndpointFeature>"
                           "<EndpointFeature><feature>f2</feature><enable>false</enable></EndpointFeature>";
    // The children form a fixed sequence: guestID, EID, any number of EndpointFeature elements,
    // then the application fields. Leaving features out is allowed, but once applicationName has
    // been read a feature no longer fits and the whole parse fails, even through this entry point,
    // which takes no flags.
    const struct
    {
        const char* what;
        std::string doc;
        bool parses;
    } details[] = {
        {"features between EID and applicationName",
         "<SetEndpointDetailsRequest" PG_DECLARE_ "><guestID>3</guestID><EID>e</EID>" + ef +
             "<applicationName>n</applicationName><deviceModel>m</deviceModel></SetEndpointDetailsRequest>",
         true},
        {"no features",
         "<SetEndpointDetailsRequest" PG_DECLARE_
         "><guestID>3</guestID><EID>e</EID><applicationOs>o</applicationOs></SetEndpointDetailsRequest>",
         true},
        {"features after applicationName",
         "<SetEndpointDetailsRequest" PG_DECLARE_
         "><guestID>3</guestID><EID>e</EID><applicationName>n</applicationName>" +
             ef + "</SetEndpointDetailsRequest>",
         false},
    };
    for (const auto& c : details)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.parses ? c.doc : "<null>", ROUND_TRIP_(SetEndpointDetailsRequest, c.doc.c_str()));
    }

    // The wildcard starts after portalVersion. Whatever follows is kept as text, even an element
    // of the guest namespace or another portalVersion, while an unknown element in front of the
    // required one makes the parse fail.
    const struct
    {
        const char* what;
        std::string doc;
        const char* rewritten; /* NULL: the document itself */
    } versions[] = {
        {"kept elements of any namespace after portalVersion",
         "<GetPortalVersionResponse" PG_DECLARE_ "><portalVersion>1.2</portalVersion>" + std::string(kept) +
             "<extra>guest namespace</extra><y:o xmlns:y=\"urn:y\">z</y:o></GetPortalVersionResponse>",
         NULL},
        {"a second portalVersion is kept, the first is the value",
         "<GetPortalVersionResponse" PG_DECLARE_
         "><portalVersion>1</portalVersion><portalVersion>2</portalVersion></GetPortalVersionResponse>",
         NULL},
        {"unknown elements before portalVersion",
         "<GetPortalVersionResponse" PG_DECLARE_ ">" + std::string(kept) +
             "<portalVersion>1.2</portalVersion></GetPortalVersionResponse>",
         "<null>"},
    };
    for (const auto& c : versions)
    {
        SCOPED_TRACE(c.what);
        // A NULL in the rewritten column makes the document its own expected text. The refused row
        // holds "<null>", the text ROUND_TRIP_ gives for a failed parse, so one column covers both
        // outcomes.
        EXPECT_EQ(c.rewritten ? c.rewritten : c.doc, ROUND_TRIP_(GetPortalVersionResponse, c.doc.c_str()));
    }

    // The index picks the row with two portalVersion elements and depends on the order of the
    // table above. The round trip alone cannot show which of the two became the value, because
    // both are written back in place; the getters can.
    ZelSharedPtr* v =
        ZelPortalGuestProtocolGetPortalVersionResponseParseCStr(versions[1].doc.c_str(), Default_());
    ASSERT_NE(nullptr, v);
    EXPECT_EQ("1", TestText(ZelPortalGuestProtocolGetPortalVersionResponseGetPortalVersion(v)));
    const ZelVector<ZelString>* any = ZelPortalGuestProtocolGetPortalVersionResponseGetAny(v);
    ASSERT_NE(nullptr, any);
    // This has to stop the test on a mismatch, because the next check reads the first entry of the
    // list.
    ASSERT_EQ(1u, ZelVectorSize(any));
    // The kept text has no namespace declaration, although the element inherits the guest
    // namespace from the root. Written back inside the same root it still means the same.
    EXPECT_EQ("<portalVersion>2</portalVersion>", TestText(&any->begin[0]));
    // A value returned by a parse function is released with its type's Free, while handles
    // declared on the stack elsewhere go to ZelSharedPtrDestruct. The list pointer came from v and
    // is not used past this point.
    ZelPortalGuestProtocolGetPortalVersionResponseFree(v);
}

/* Enumeration and boolean texts as read: letters exactly, "true" in any case or "1", nothing else true. */
TEST(ZelSchemaPortalGuestMessages, ClientTypeLettersAndBooleansRead)
{
    // The codes are not consecutive: P is 9 and D is 17. A lower-case letter, a letter outside the
    // list, a doubled letter and an empty text all read as ZEL_XSD_ENUM_UNKNOWN.
    const struct
    {
        const char* text;
        uint32_t code;
    } letters[] = {{"W", 0},
                   {"M", 1},
                   {"P", 9},
                   {"D", 17},
                   {"w", ZEL_XSD_ENUM_UNKNOWN},
                   {"I", ZEL_XSD_ENUM_UNKNOWN},
                   {"WW", ZEL_XSD_ENUM_UNKNOWN},
                   {"", ZEL_XSD_ENUM_UNKNOWN}};
    // The eight texts are each read without flags and with validation and strictness on, sixteen
    // documents in all. An unlisted letter does not fail the parse even in the strict runs, so a
    // caller has to look at the code to notice it.
    for (const auto& c : letters)
        for (uint32_t flags : {0u, ZEL_XSD_OPTION_VALIDATE | ZEL_XSD_OPTION_STRICT})
        {
            // The flags are part of the trace because each text occurs twice, and the text alone
            // would not tell which run failed.
            SCOPED_TRACE(std::string(c.text) + " " + std::to_string(flags));
            const std::string doc = "<ClientVersionRequest" PG_DECLARE_ "><ClientType>" +
                                    std::string(c.text) + "</ClientType></ClientVersionRequest>";
            ZelSharedPtr* v =
                ZelPortalGuestProtocolClientVersionRequestParseCStrWithFlags(doc.c_str(), flags, Default_());
            ASSERT_NE(nullptr, v);
            // The getter answers the address of the stored field, hence the dereference.
            EXPECT_EQ(c.code, *ZelPortalGuestProtocolClientVersionRequestGetClientType(v));
            ZelPortalGuestProtocolClientVersionRequestFree(v);
        }

    // Text that is no boolean, such as "yes" or nothing at all, reads as false and does not make
    // the parse fail.
    const struct
    {
        const char* text;
        bool value;
    } booleans[] = {{"true", true}, {"TRUE", true}, {"tRuE", true}, {"false", false},
                    {"1", true},    {"0", false},   {"yes", false}, {"", false}};
    for (const auto& c : booleans)
    {
        SCOPED_TRACE(c.text);
        const std::string doc = "<PortalFeature" PG_DECLARE_ "><feature>f</feature><enable>" +
                                std::string(c.text) + "</enable></PortalFeature>";
        ZelSharedPtr* v = ZelPortalGuestProtocolPortalFeatureParseCStr(doc.c_str(), Default_());
        ASSERT_NE(nullptr, v);
        // Comparing with zero turns the stored value into a plain truth value, so the check does
        // not depend on which nonzero number stands for true.
        EXPECT_EQ(c.value, *ZelPortalGuestProtocolPortalFeatureGetEnable(v) != 0);
        // The writer works from the stored value and not from the text that was read. "TRUE" and
        // "1" therefore both come back as "true", and "yes" and the empty text as "false", so
        // these documents do not round trip byte for byte.
        EXPECT_EQ(std::string("<PortalFeature" PG_DECLARE_ "><feature>f</feature><enable>") +
                      (c.value ? "true" : "false") + "</enable></PortalFeature>",
                  ROOT_(PortalFeature, v));
        ZelPortalGuestProtocolPortalFeatureFree(v);
    }

    /* The local clientType is a plain string, a whole word included. */
    const char* login = "<LogInAsGuestRequest" PG_DECLARE_ "><roomKey>k</roomKey><guestName>g</guestName>"
                        "<clientType>Windows</clientType></LogInAsGuestRequest>";
    // Nothing converts this field to a code, so the word comes back whole. The ClientType element
    // of ClientVersionRequest, in contrast, keeps a code and loses any text outside its list.
    EXPECT_EQ(login, ROUND_TRIP_(LogInAsGuestRequest, login));
}

/* A code that nothing set is no letter: a default and a constructed default body. The enumeration's own
   construct hook stores nothing, and its conversion answers the value only when a letter matched. */
TEST(ZelSchemaPortalGuestMessages, AnUnsetClientTypeHoldsTheUnknownCode)
{
    ZelSharedPtr v;
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelPortalGuestProtocolClientVersionRequestConstructDefault(&v, Default_()));
    // The default cannot be 0, because 0 is the code for "W": a field that nobody set would then
    // be written as a real client type.
    EXPECT_EQ((uint32_t)ZEL_XSD_ENUM_UNKNOWN, *ZelPortalGuestProtocolClientVersionRequestGetClientType(&v));
    // The unknown code gives an element without text; the element itself is not left out. Reading
    // that empty element gives the unknown code again, as the letters table above shows.
    EXPECT_EQ("<ClientVersionRequest" PG_DECLARE_ "><ClientType></ClientType></ClientVersionRequest>",
              ROOT_(ClientVersionRequest, &v));
    ZelSharedPtrDestruct(&v);
    // 5 is a marker that differs from the results expected below, so a store by the hook or by a
    // failed conversion would be noticed.
    uint32_t code = 5;
    EXPECT_EQ(&code, ZelPortalGuestProtocolClientTypeConstructDefault(&code, Default_()));
    EXPECT_EQ(5u, code);
    ZelString text;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&text, "w", Default_()));
    // A failed conversion returns null and leaves the target as it was. A caller that ignores the
    // result would go on with the old code, here still 5.
    EXPECT_EQ(nullptr, ZelPortalGuestProtocolClientTypeFromString(&code, &text));
    EXPECT_EQ(5u, code);
    ASSERT_NE(nullptr, ZelStringAssignCStr(&text, "M"));
    // On success the result is the address of the target, which by then holds the code of the
    // letter, 1 for "M".
    EXPECT_EQ(&code, ZelPortalGuestProtocolClientTypeFromString(&code, &text));
    EXPECT_EQ(1u, code);
    ZelStringDestruct(&text);
    // This gives a bare record and not a handle, so nothing counts references to it and it has to
    // be released by hand in the two steps below.
    ZelPortalGuestProtocolClientVersionRequestContentBody* body =
        ZelPortalGuestProtocolClientVersionRequestContentNewDefault(Default_());
    ASSERT_NE(nullptr, body);
    EXPECT_EQ((uint32_t)ZEL_XSD_ENUM_UNKNOWN, body->ClientType);
    // Destruct releases what the record holds but not the record's own memory. That goes back
    // separately, to the allocator it came from and with its size.
    ZelPortalGuestProtocolClientVersionRequestContentDestruct(body);
    ZelAllocatorDeallocate(Default_(), body, sizeof *body);
}

/* The worked outputs of the writers and their namespace rule. */
TEST(ZelSchemaPortalGuestMessages, WritersDeclareTheGuestNamespaceOnlyWhereTheOneInScopeDiffers)
{
    ZelSharedPtr hand;
    // One request, 7 and "ann", goes through each of the writers below, so differences in the
    // output come from the writer and its namespace arguments alone.
    ASSERT_NE(nullptr, ZelPortalGuestProtocolUnraiseHandRequestConstructCStr(&hand, 7, "ann", Default_()));
    EXPECT_EQ("<UnraiseHandRequest" PG_DECLARE_
              "><guestID>7</guestID><username>ann</username></UnraiseHandRequest>",
              ROOT_(UnraiseHandRequest, &hand));
    // An empty element name writes the children without a tag around them. The guest namespace is
    // given as the one in scope, so neither child declares it.
    EXPECT_EQ("<guestID>7</guestID><username>ann</username>",
              TestWritten(
                  [&](ZelString* out) {
                      return ZelPortalGuestProtocolUnraiseHandRequestSerialize(&hand, "", "", PG_NS_, PG_NS_,
                                                                               0, out);
                  }));
    // The outer element is written with no namespace, so its tag declares nothing. The children
    // still belong to the guest namespace, and each of them has to declare it.
    EXPECT_EQ("<UnraiseHandRequest><guestID" PG_DECLARE_ ">7</guestID><username" PG_DECLARE_ ">ann</username>"
              "</UnraiseHandRequest>",
              TestWritten(
                  [&](ZelString* out)
                  {
                      return ZelPortalGuestProtocolUnraiseHandRequestSerializeNs(&hand, "UnraiseHandRequest",
                                                                                 "", "", 0, out);
                  }));
    // Setting all eight low flag bits leaves the root form unchanged.
    EXPECT_EQ(
        ROOT_(UnraiseHandRequest, &hand),
        TestWritten([&](ZelString* out)
                    { return ZelPortalGuestProtocolUnraiseHandRequestSerializeRoot(&hand, 0xFF, out); }));
    /* The fields compare with the caller's scope, not with what the element's own tag declared. */
    {
        // The list gets a single handle, so the list writer and the single-value writer must give
        // the same text. The list adds no element of its own around its entries.
        ZelVector<ZelSharedPtr> hands;
        ZelVectorConstructDefault(&hands, Default_());
        ASSERT_NE(nullptr, ZelVectorInsert(&hands, hands.end, &hand));
        // The declaration appears three times: on the record's tag because the scope is empty, and
        // again on both children because they are compared with that same empty scope.
        const std::string declared = "<UnraiseHandRequest" PG_DECLARE_ "><guestID" PG_DECLARE_
                                     ">7</guestID><username" PG_DECLARE_ ">ann</username></UnraiseHandRequest>";
        EXPECT_EQ(declared, TestWritten([&](ZelString* out) {
                      return ZelVector_ZelPortalGuestProtocolUnraiseHandRequestSerialize(
                          &hands, "UnraiseHandRequest", "", PG_NS_, "", 0, out);
                  }));
        EXPECT_EQ(declared, TestWritten([&](ZelString* out) {
                      return ZelPortalGuestProtocolUnraiseHandRequestSerialize(&hand, "UnraiseHandRequest", "",
                                                                               PG_NS_, "", 0, out);
                  }));
        // The list releases its own entry only; hand is released on its own right after this
        // block.
        ZelVectorDestruct(&hands);
    }
    ZelSharedPtrDestruct(&hand);

    ZelSharedPtr raise;
    ASSERT_NE(nullptr, ZelPortalGuestProtocolRaiseHandRequestConstructCStr(&raise, -2, "b", Default_()));
    // The identifier is signed, so -2 is written with its sign. This writer takes the content
    // record and not the message, and taking the address of element 0 gives back the pointer the
    // getter returned.
    EXPECT_EQ("<guestID>-2</guestID><username>b</username>",
              TestWritten(
                  [&](ZelString* out)
                  {
                      return ZelPortalGuestProtocolRaiseHandRequestContentSerializeFields(
                          &ZelPortalGuestProtocolRaiseHandRequestGetContent(&raise)[0], "", PG_NS_, 0, out);
                  }));
    ZelSharedPtrDestruct(&raise);

    ZelSharedPtr login;
    // The key holds five characters special to XML. The expected texts show that the quote, the
    // ampersand and the less-than sign are escaped, while the greater-than sign and the apostrophe
    // are written as they are. The guest name is empty and still gives an element.
    ASSERT_NE(nullptr,
              ZelPortalGuestProtocolLogInAsGuestRequestConstructCStr(&login, "k\"&<>'", "", Default_()));
    // An empty scope and a foreign one, the SOAP envelope's, both lead to a declaration on the
    // root tag. It is dropped only in the row where the guest namespace itself is in scope, and in
    // no row do the children repeat it.
    const struct
    {
        const char* nsInScope;
        bool clientType;
        const char* expected;
    } cases[] = {
        {"", false,
         "<LogInAsGuestRequest" PG_DECLARE_ "><roomKey>k&quot;&amp;&lt;>'</roomKey><guestName></guestName>"
         "</LogInAsGuestRequest>"},
        {"http://schemas.xmlsoap.org/soap/envelope/", false,
         "<LogInAsGuestRequest" PG_DECLARE_ "><roomKey>k&quot;&amp;&lt;>'</roomKey><guestName></guestName>"
         "</LogInAsGuestRequest>"},
        {PG_NS_, false,
         "<LogInAsGuestRequest><roomKey>k&quot;&amp;&lt;>'</roomKey><guestName></guestName></"
         "LogInAsGuestRequest>"},
        {"", true,
         "<LogInAsGuestRequest" PG_DECLARE_ "><roomKey>k&quot;&amp;&lt;>'</roomKey><guestName></guestName>"
         "<clientType>W</clientType></LogInAsGuestRequest>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.nsInScope) + (c.clientType ? " clientType" : ""));
        // The setter changes login itself, and each row writes that same value. The row that sets
        // the optional field therefore has to stay last, or the rows after it would show a
        // clientType they do not expect.
        if (c.clientType)
            ASSERT_NE(nullptr, ZelPortalGuestProtocolLogInAsGuestRequestSetClientTypeCStr(&login, "W"));
        EXPECT_EQ(c.expected, TestWritten(
                                  [&](ZelString* out)
                                  {
                                      // The name passed here has no effect: the element writer
                                      // uses the fixed name LogInAsGuestRequest. Only the type's
                                      // Serialize and SerializeNs functions take the tag from the
                                      // caller.
                                      return ZelPortalGuestProtocolLogInAsGuestRequestElementSerialize(
                                          &login, "unused", c.nsInScope, 0, out);
                                  }));
    }
    ZelString text;
    ZelStringConstructDefault(&text, Default_());
    // A single field's writer knows its element name, so the caller passes just the text and the
    // scope. A foreign scope makes the field declare the guest namespace, and an empty text still
    // gives the element.
    EXPECT_EQ("<roomKey" PG_DECLARE_ "></roomKey>",
              TestWritten(
                  [&](ZelString* out) {
                      return ZelPortalGuestProtocolLogInAsGuestRequestSerializeRoomKey(&text, "", "urn:other",
                                                                                       0, out);
                  }));
    ZelStringDestruct(&text);
    ZelSharedPtrDestruct(&login);

    /* OK is written as OK whatever its code; a ClientType code outside the list as no text. */
    const struct
    {
        // 17 is the code of the listed letter D and 18 is not in the list, so the last two rows
        // lie on either side of that boundary. The codes 1 and unknown for OK are ones that its
        // text conversion refuses, as the next test shows.
        uint32_t ok, clientType;
        const char* ack;
        const char* version;
    } codes[] = {{0, 0, "<OK>OK</OK>", "<ClientType>W</ClientType>"},
                 {1, 17, "<OK>OK</OK>", "<ClientType>D</ClientType>"},
                 {ZEL_XSD_ENUM_UNKNOWN, 18, "<OK>OK</OK>", "<ClientType></ClientType>"}};
    for (const auto& c : codes)
    {
        SCOPED_TRACE(c.clientType);
        ZelSharedPtr ack, version;
        ASSERT_NE(nullptr, ZelPortalGuestProtocolRaiseHandResponseConstruct(&ack, c.ok, Default_()));
        ASSERT_NE(nullptr,
                  ZelPortalGuestProtocolClientVersionRequestConstruct(&version, c.clientType, Default_()));
        EXPECT_EQ(std::string("<RaiseHandResponse" PG_DECLARE_ ">") + c.ack + "</RaiseHandResponse>",
                  ROOT_(RaiseHandResponse, &ack));
        EXPECT_EQ(std::string("<ClientVersionRequest" PG_DECLARE_ ">") + c.version +
                      "</ClientVersionRequest>",
                  ROOT_(ClientVersionRequest, &version));
        // The element writer takes the address of the code. With no namespace in scope it declares
        // the guest namespace; the check after this one passes that namespace as the scope and
        // gets the bare tag.
        EXPECT_EQ(std::string("<OK" PG_DECLARE_ ">OK</OK>"),
                  TestWritten([&](ZelString* out)
                              { return ZelPortalGuestProtocolOKElementSerialize(&c.ok, "", "", 0, out); }));
        EXPECT_EQ(
            "<OK>OK</OK>",
            TestWritten([&](ZelString* out)
                        { return ZelPortalGuestProtocolOKElementSerialize(&c.ok, "", PG_NS_, 0, out); }));
        ZelSharedPtrDestruct(&ack);
        ZelSharedPtrDestruct(&version);
    }
}

/* The enumerations' own writers take the code itself; the element writers beside them take a field's address.
 */
TEST(ZelSchemaPortalGuestMessages, EnumerationWritersTakeTheCode)
{
    // Two listed codes and two outside the list, so that every writer below is seen with and
    // without a letter.
    const struct
    {
        uint32_t code;
        const char* letter; // NULL: outside the list
    } clientTypes[] = {{0, "W"}, {17, "D"}, {18, NULL}, {ZEL_XSD_ENUM_UNKNOWN, NULL}};
    for (const auto& c : clientTypes)
    {
        SCOPED_TRACE(c.code);
        const std::string letter = c.letter ? c.letter : "";
        // The conversion itself reports an unlisted code by returning null. Comparing with NULL
        // turns that into the success flag TestWritten expects, and a false one becomes
        // "<failed>".
        EXPECT_EQ(
            c.letter ? letter : "<failed>",
            TestWritten([&](ZelString* out)
                        { return ZelPortalGuestProtocolClientTypeAppendToString(c.code, out) != NULL; }));
        // Unlike the conversion above, the element writer does not fail on an unlisted code. For
        // 18 it succeeds and writes an element without text, so a caller learns nothing of the bad
        // code from its result.
        EXPECT_EQ("<ClientType>" + letter + "</ClientType>",
                  TestWritten(
                      [&](ZelString* out) {
                          return ZelPortalGuestProtocolClientTypeSerialize(c.code, "ClientType", "", "",
                                                                           PG_NS_, 0, out);
                      }));
        // Without an element name only the letter is written. For an unlisted code that is an
        // empty text, which is still a success and not "<failed>".
        EXPECT_EQ(letter,
                  TestWritten(
                      [&](ZelString* out)
                      { return ZelPortalGuestProtocolClientTypeSerialize(c.code, "", "", "", "", 0, out); }));
        // The flags are 1 here, while the other root writes in this test pass 0; the output has
        // the usual form with one declaration.
        EXPECT_EQ("<ClientType" PG_DECLARE_ ">" + letter + "</ClientType>",
                  TestWritten([&](ZelString* out)
                              { return ZelPortalGuestProtocolClientTypeSerializeRoot(c.code, 1, out); }));
    }
    for (uint32_t code : {0u, 1u, ZEL_XSD_ENUM_UNKNOWN})
    {
        SCOPED_TRACE(code);
        // 0 is the only one of these codes that converts to text.
        EXPECT_EQ(code == 0 ? "OK" : "<failed>",
                  TestWritten([&](ZelString* out)
                              { return ZelPortalGuestProtocolOKAppendToString(code, out) != NULL; }));
        // The element form does not look at the code: for 1 the conversion above fails, yet this
        // still gives "<OK>OK</OK>".
        EXPECT_EQ(
            "<OK>OK</OK>",
            TestWritten([&](ZelString* out)
                        { return ZelPortalGuestProtocolOKSerialize(code, "OK", "", "", PG_NS_, 0, out); }));
        EXPECT_EQ(
            "<OK" PG_DECLARE_ ">OK</OK>",
            TestWritten([&](ZelString* out) { return ZelPortalGuestProtocolOKSerializeRoot(code, 0, out); }));
    }
}

/* Optional parts: absent writes nothing, an empty present list writes nothing either, kept texts come last.
 */
TEST(ZelSchemaPortalGuestMessages, OptionalPartsAndKeptTexts)
{
    ZelSharedPtr details;
    ASSERT_NE(nullptr,
              ZelPortalGuestProtocolSetEndpointDetailsRequestConstructCStr(&details, 1, "e", Default_()));
    // The text of a request with only its two required fields is kept as the baseline for the
    // comparison below.
    const std::string absent = ROOT_(SetEndpointDetailsRequest, &details);
    EXPECT_EQ(0u, ZelPortalGuestProtocolSetEndpointDetailsRequestContentGetPresence(
                      ZelPortalGuestProtocolSetEndpointDetailsRequestGetContent(&details)));
    // An empty list is a value of its own here, different from never having set the field.
    ZelVector<ZelSharedPtr> none;
    ZelVectorConstructDefault(&none, Default_());
    ASSERT_NE(nullptr, ZelPortalGuestProtocolSetEndpointDetailsRequestSetEndpointFeature(&details, &none));
    // Setting the list marks it as present although it has no entries. The presence word goes from
    // 0 to 1, so a set bit does not promise that anything will be written.
    EXPECT_EQ(1u, ZelPortalGuestProtocolSetEndpointDetailsRequestContentGetPresence(
                      ZelPortalGuestProtocolSetEndpointDetailsRequestGetContent(&details)));
    // The list has no wrapper element, so a present list with no entries leaves no trace, and the
    // text equals the one from before the setter.
    EXPECT_EQ(absent, ROOT_(SetEndpointDetailsRequest, &details));
    // The setter does not take the caller's list over; its owner still releases it.
    ZelVectorDestruct(&none);
    ZelSharedPtrDestruct(&details);

    ZelSharedPtr version;
    ASSERT_NE(nullptr,
              ZelPortalGuestProtocolGetPortalVersionResponseConstructCStr(&version, "9", Default_()));
    ZelVector<ZelString> kept;
    ZelVectorConstructDefault(&kept, Default_());
    ASSERT_NE(nullptr, ZelPortalGuestProtocolGetPortalVersionResponseSetAny(&version, &kept));
    EXPECT_EQ("<GetPortalVersionResponse" PG_DECLARE_
              "><portalVersion>9</portalVersion></GetPortalVersionResponse>",
              ROOT_(GetPortalVersionResponse, &version));
    // The texts are chosen to expose changes on output: escaping the first again would give
    // &amp;amp;, and parsing the second and writing it anew could expand the self-closing tag.
    for (const char* text : {"<a>&amp;</a>", "<b xmlns=\"urn:b\"/>"})
    {
        ZelString s;
        ZelStringConstructCStr(&s, text, Default_());
        // The entry has to own its text, because s is destroyed at the end of each turn while the
        // list is written only later.
        ZelVectorInsert(&kept, kept.end, &s);
        ZelStringDestruct(&s);
    }
    // This replaces the empty list given before. The texts follow portalVersion in the order in
    // which they were inserted.
    ASSERT_NE(nullptr, ZelPortalGuestProtocolGetPortalVersionResponseSetAny(&version, &kept));
    EXPECT_EQ("<GetPortalVersionResponse" PG_DECLARE_
              "><portalVersion>9</portalVersion><a>&amp;</a><b xmlns=\"urn:b\"/></GetPortalVersionResponse>",
              ROOT_(GetPortalVersionResponse, &version));
    ZelVectorDestruct(&kept);
    ZelSharedPtrDestruct(&version);
}

/* Copies share records until a setter, deep copies share nothing; a setter on no value allocates nothing. */
/* A record without optional children keeps no presence word: it ends with its allocator. */
#define ENDS_AT_ALLOCATOR_(Type)                                                                             \
    EXPECT_EQ(offsetof(ZelPortalGuestProtocol##Type##ContentBody, allocator) + sizeof(ZelAllocator*),         \
              sizeof(ZelPortalGuestProtocol##Type##ContentBody))                                              \
        << #Type
// The allocator's offset plus one pointer equals the record's size only if nothing follows the
// allocator, padding included. With 8-byte pointers and the allocator at offset 16, the record
// would have to be 24 bytes. A record that gains an optional child has to leave this list, because
// the presence word then follows the allocator.
TEST(ZelSchemaPortalGuestMessages, RecordsWithoutOptionalChildrenHaveNoPresenceWord)
{
    ENDS_AT_ALLOCATOR_(FaultResponse);
    ENDS_AT_ALLOCATOR_(ClientVersionRequest);
    ENDS_AT_ALLOCATOR_(EndpointFeature);
    ENDS_AT_ALLOCATOR_(UnraiseHandRequest);
    ENDS_AT_ALLOCATOR_(RaiseHandRequest);
    ENDS_AT_ALLOCATOR_(PortalFeature);
    ENDS_AT_ALLOCATOR_(RecoverPasswordRequest);
    /* One optional child is enough for the word. */
    EXPECT_GT(sizeof(ZelPortalGuestProtocolWhatIsMyIPAddressRequestContentBody),
              offsetof(ZelPortalGuestProtocolWhatIsMyIPAddressRequestContentBody, allocator) + sizeof(ZelAllocator*));
}

TEST(ZelSchemaPortalGuestMessages, CopiesShareUntilWrittenAndDeepCopiesShareNothing)
{
    // Every record below comes from this allocator, so its live count shows whether the sharing
    // released each one.
    ZelTestAllocator allocator;
    ZelSharedPtr a, b, deep;
    ASSERT_NE(nullptr, ZelPortalGuestProtocolUnraiseHandRequestConstructCStr(&a, 1, "u", allocator.get()));
    // Both handles refer to one record from here on. The setter on b has to give b a record of its
    // own before it stores 2, or a would change as well.
    ZelSharedPtrConstructCopy(&b, &a);
    ASSERT_NE(nullptr, ZelPortalGuestProtocolUnraiseHandRequestSetGuestID(&b, 2));
    EXPECT_EQ(1, *ZelPortalGuestProtocolUnraiseHandRequestGetGuestID(&a));
    EXPECT_EQ(2, *ZelPortalGuestProtocolUnraiseHandRequestGetGuestID(&b));
    /* A content setter, which answers nothing, still copies a shared content record before it stores. */
    ZelSharedPtr content;
    // This handle points at the content record inside a, not at the message, so the copying rule
    // is tested one level further down.
    ZelSharedPtrConstructCopy(&content, ZelPortalGuestProtocolUnraiseHandRequestGetContent(&a));
    // The call returns nothing, so the only way to see that it worked is to look at the record the
    // handle refers to afterwards.
    ZelPortalGuestProtocolUnraiseHandRequestContentSetGuestID(&content, 9);
    EXPECT_EQ(
        9, static_cast<const ZelPortalGuestProtocolUnraiseHandRequestContentBody*>(content.object)->guestID);
    EXPECT_EQ(1, *ZelPortalGuestProtocolUnraiseHandRequestGetGuestID(&a));
    ZelSharedPtrDestruct(&content);
    ASSERT_NE(nullptr, ZelPortalGuestProtocolUnraiseHandRequestConstructDeepCopy(&deep, &a));
    // A message is two records, an outer one and its content. A deep copy has to replace both;
    // comparing the outer ones alone would miss a content record that is still shared.
    EXPECT_NE(a.object, deep.object);
    EXPECT_NE(ZelPortalGuestProtocolUnraiseHandRequestGetContent(&a)->object,
              ZelPortalGuestProtocolUnraiseHandRequestGetContent(&deep)->object);
    EXPECT_EQ(ROOT_(UnraiseHandRequest, &a), ROOT_(UnraiseHandRequest, &deep));
    ZelSharedPtrDestruct(&a);
    ZelSharedPtrDestruct(&b);
    ZelSharedPtrDestruct(&deep);
    // The content handle was released earlier, so with these three gone nothing from this
    // allocator may remain. The count starts again from zero for the list part below.
    EXPECT_EQ(0u, allocator.LiveCount());

    // Setting a field on an empty handle does not create a record: the result is null and the
    // handle stays empty. A value has to be constructed before its setters can be used.
    ZelSharedPtr empty = {};
    EXPECT_EQ(nullptr, ZelPortalGuestProtocolUnraiseHandRequestSetGuestID(&empty, 3));
    EXPECT_EQ(nullptr, ZelPortalGuestProtocolUnraiseHandRequestSetUsernameCStr(&empty, "x"));
    EXPECT_EQ(nullptr, empty.object);

    /* The features of a content copy are shared, those of a deep copy are not. */
    ZelSharedPtr feature, response, copy;
    ASSERT_NE(nullptr,
              ZelPortalGuestProtocolPortalFeatureConstructCStr(&feature, "f", ZEL_TRUE, allocator.get()));
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, allocator.get());
    ASSERT_NE(nullptr, ZelVectorInsert(&list, list.end, &feature));
    ASSERT_NE(nullptr,
              ZelPortalGuestProtocolGetPortalFeaturesResponseConstruct(&response, &list, allocator.get()));
    ZelSharedPtrConstructCopy(&copy, &response);
    ZelVector<ZelString> noKept;
    ZelVectorConstructDefault(&noKept, allocator.get());
    // The list given here is empty and matters only as a change: it forces copy to stop sharing
    // its content record with response.
    ASSERT_NE(nullptr, ZelPortalGuestProtocolGetPortalFeaturesResponseSetAny(&copy, &noKept));
    EXPECT_NE(ZelPortalGuestProtocolGetPortalFeaturesResponseGetContent(&copy)->object,
              ZelPortalGuestProtocolGetPortalFeaturesResponseGetContent(&response)->object);
    const ZelVector<ZelSharedPtr>* mine =
        ZelPortalGuestProtocolGetPortalFeaturesResponseGetPortalFeature(&copy);
    // Separating the content copies only one level. The new content still refers to the very
    // feature record the test built, so changing that record in place would be visible in both
    // messages.
    EXPECT_EQ(feature.object, mine->begin[0].object);
    // deep was destructed above, which is why it can be constructed again here. Constructing over
    // a live handle would lose its record.
    ASSERT_NE(nullptr, ZelPortalGuestProtocolGetPortalFeaturesResponseConstructDeepCopy(&deep, &response));
    EXPECT_NE(feature.object,
              ZelPortalGuestProtocolGetPortalFeaturesResponseGetPortalFeature(&deep)->begin[0].object);
    EXPECT_EQ(ROOT_(GetPortalFeaturesResponse, &response), ROOT_(GetPortalFeaturesResponse, &deep));
    // The loop goes over addresses so that the handles themselves are released. Iterating over the
    // handles by value would work on copies of them.
    for (ZelSharedPtr* h : {&feature, &response, &copy, &deep})
        ZelSharedPtrDestruct(h);
    // Building the message and setting the kept texts left both vectors with the test, so they are
    // released here, before the live count is taken.
    ZelVectorDestruct(&list);
    ZelVectorDestruct(&noKept);
    EXPECT_EQ(0u, allocator.LiveCount());
}

/* The detail's choice number is an unsigned word: 0 for none, else the alternative's number. */
static_assert(std::is_same_v<decltype(ZelPortalGuestProtocolErrorMessageDetailContentBody::kind), uint32_t>);

/* Kind names, one per alternative and "Unknown enum" outside 1 to 19. */
TEST(ZelSchemaPortalGuestFaults, KindsAndTheirNames)
{
    // The rows include both ends of the range, 1 and 19, and the values just outside it, 0 and 20.
    // Kinds 16 and 19 have similar names but are separate alternatives. The argument is signed, so
    // -1 can be passed and must give the unknown name too.
    const struct
    {
        int32_t kind;
        const char* name;
    } cases[] = {{0, "Unknown enum"},
                 {1, "generalFault"},
                 {4, "wrongPinFault"},
                 {16, "prefixNotConfiguredException"},
                 {18, "quiloReplayNotAvailableFault"},
                 {19, "prefixNotConfiguredFault"},
                 {20, "Unknown enum"},
                 {-1, "Unknown enum"}};
    for (const auto& c : cases)
        EXPECT_STREQ(c.name, ZelPortalGuestProtocolErrorMessageDetailContentKindToString(c.kind)) << c.kind;

    // Reading goes the other way: the name of the element inside detail decides the kind.
    // <AllLinesInUseFault> gives 8, for example, and no attribute or number in the document takes
    // part.
    const struct
    {
        const char* element;
        uint32_t kind;
    } read[] = {{"GeneralFault", 1},
                {"PrefixNotConfiguredException", 16},
                {"PrefixNotConfiguredFault", 19},
                {"AllLinesInUseFault", 8}};
    for (const auto& c : read)
    {
        SCOPED_TRACE(c.element);
        const std::string doc = "<FaultResponse" PG_DECLARE_
                                "><faultcode>c</faultcode><faultstring>s</faultstring>"
                                "<detail><" +
                                std::string(c.element) + ">why</" + c.element + "></detail></FaultResponse>";
        ZelSharedPtr* v = ZelPortalGuestProtocolFaultResponseParseCStr(doc.c_str(), Default_());
        ASSERT_NE(nullptr, v);
        // The kind lies two steps below the message: the fault gives its detail, the detail gives
        // its content record, and that record holds the number.
        const ZelSharedPtr* detail = ZelPortalGuestProtocolFaultResponseGetDetail(v);
        const ZelSharedPtr* content = ZelPortalGuestProtocolErrorMessageDetailGetContent(detail);
        EXPECT_EQ(c.kind, ZelPortalGuestProtocolErrorMessageDetailContentGetKind(content));
        // The element's name is not kept in the document after reading, so getting the same text
        // back shows that the writer finds the right name for the kind.
        EXPECT_EQ(doc, ROOT_(FaultResponse, v));
        ZelPortalGuestProtocolFaultResponseFree(v);
    }
}

/* Building, changing and writing faults. */
TEST(ZelSchemaPortalGuestFaults, DetailsAreBuiltChangedSharedAndWritten)
{
    ZelTestAllocator allocator;
    ZelSharedPtr content;
    ASSERT_NE(nullptr, ZelPortalGuestProtocolErrorMessageDetailContentConstruct(&content, allocator.get()));
    // A newly constructed detail has no alternative chosen, which is kind 0. Both writers below
    // then succeed with an empty text; "<failed>" would be a different result.
    EXPECT_EQ(0u, ZelPortalGuestProtocolErrorMessageDetailContentGetKind(&content));
    EXPECT_EQ("", TestWritten(
                      [&](ZelString* out) {
                          return ZelPortalGuestProtocolErrorMessageDetailContentSerialize(&content, "", "",
                                                                                          "", "", 0, out);
                      }));
    EXPECT_EQ("", TestWritten(
                      [&](ZelString* out) {
                          return ZelPortalGuestProtocolErrorMessageDetailContentSerializeFields(&content, "",
                                                                                                "", 0, out);
                      }));
    ASSERT_NE(nullptr, ZelPortalGuestProtocolErrorMessageDetailContentSetGeneralFaultCStr(&content, "old"));
    // At most one alternative exists at a time. Setting the second replaces the first: the kind
    // becomes 5 and the text "old" no longer appears in the output.
    ASSERT_NE(nullptr,
              ZelPortalGuestProtocolErrorMessageDetailContentSetConferenceLockedFaultCStr(&content, "new"));
    EXPECT_EQ(5u, ZelPortalGuestProtocolErrorMessageDetailContentGetKind(&content));
    EXPECT_EQ("<ConferenceLockedFault" PG_DECLARE_ ">new</ConferenceLockedFault>",
              TestWritten(
                  [&](ZelString* out) {
                      return ZelPortalGuestProtocolErrorMessageDetailContentSerializeFields(&content, "", "",
                                                                                            0, out);
                  }));
    ZelSharedPtrDestruct(&content);

    ZelSharedPtr empty;
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelPortalGuestProtocolErrorMessageDetailConstructDefault(&empty, allocator.get()));
    // With no alternative chosen, the surrounding tag is still written.
    EXPECT_EQ("<detail></detail>", TestWritten(
                                       [&](ZelString* out) {
                                           return ZelPortalGuestProtocolErrorMessageDetailSerialize(
                                               &empty, "detail", "", "", PG_NS_, 0, out);
                                       }));
    ZelSharedPtrDestruct(&empty);

    ZelString none;
    ZelStringConstructDefault(&none, allocator.get());
    ZelSharedPtr detail;
    // The text is empty, yet the alternative counts as chosen: the kind is 19 and the element is
    // written without content. The kind decides what is written, not whether there is text.
    ASSERT_NE(nullptr, ZelPortalGuestProtocolErrorMessageDetailConstructPrefixNotConfiguredFault(
                           &detail, &none, allocator.get()));
    // The string is released before the detail is read, so the detail cannot depend on the
    // caller's copy.
    ZelStringDestruct(&none);
    EXPECT_EQ(19u, ZelPortalGuestProtocolErrorMessageDetailContentGetKind(
                       ZelPortalGuestProtocolErrorMessageDetailGetContent(&detail)));
    // The alternative relies on the declaration its detail tag has just made and does not repeat
    // it. The hand request writers above behave differently: there the children declare the
    // namespace again.
    EXPECT_EQ(
        "<detail" PG_DECLARE_ "><PrefixNotConfiguredFault></PrefixNotConfiguredFault></detail>",
        TestWritten([&](ZelString* out)
                    { return ZelPortalGuestProtocolFaultResponseSerializeDetail(&detail, "", "", 0, out); }));

    /* The message shares the caller's detail until either side changes it. */
    ZelSharedPtr fault, deep;
    ASSERT_NE(nullptr,
              ZelPortalGuestProtocolFaultResponseConstructCStr(&fault, "c", "s", &detail, allocator.get()));
    // Equal object pointers show that the constructor shared the detail record and did not copy
    // it.
    EXPECT_EQ(detail.object, ZelPortalGuestProtocolFaultResponseGetDetail(&fault)->object);
    ASSERT_NE(nullptr, ZelPortalGuestProtocolErrorMessageDetailSetGeneralFaultCStr(&detail, "mine"));
    // The setter on detail changed it to a general fault, but gave it a record of its own first,
    // so the message still reports 19.
    EXPECT_EQ(19u, ZelPortalGuestProtocolErrorMessageDetailContentGetKind(
                       ZelPortalGuestProtocolErrorMessageDetailGetContent(
                           ZelPortalGuestProtocolFaultResponseGetDetail(&fault))));
    const std::string root = ROOT_(FaultResponse, &fault);
    EXPECT_EQ("<FaultResponse" PG_DECLARE_ "><faultcode>c</faultcode><faultstring>s</faultstring><detail>"
              "<PrefixNotConfiguredFault></PrefixNotConfiguredFault></detail></FaultResponse>",
              root);
    // The inner find locates the first "xmlns" and the outer one searches from the character after
    // it. npos therefore means that there is no second declaration in the document.
    EXPECT_EQ(std::string::npos, root.find("xmlns", root.find("xmlns") + 1)) << "one declaration";
    // Without the root tag there is no common place for a declaration, so each of the three fields
    // makes its own against the foreign scope. Inside detail it is again not repeated.
    EXPECT_EQ("<faultcode" PG_DECLARE_ ">c</faultcode><faultstring" PG_DECLARE_
              ">s</faultstring><detail" PG_DECLARE_
              "><PrefixNotConfiguredFault></PrefixNotConfiguredFault></detail>",
              TestWritten(
                  [&](ZelString* out)
                  {
                      return ZelPortalGuestProtocolFaultResponseContentSerializeFields(
                          ZelPortalGuestProtocolFaultResponseGetContent(&fault), "", "urn:soap", 0, out);
                  }));
    // The detail is a record of its own below the message, so the deep copy must duplicate it too;
    // the equal text then shows that nothing was lost.
    ASSERT_NE(nullptr, ZelPortalGuestProtocolFaultResponseConstructDeepCopy(&deep, &fault));
    EXPECT_NE(ZelPortalGuestProtocolFaultResponseGetDetail(&fault)->object,
              ZelPortalGuestProtocolFaultResponseGetDetail(&deep)->object);
    EXPECT_EQ(root, ROOT_(FaultResponse, &deep));
    for (ZelSharedPtr* h : {&detail, &fault, &deep})
        ZelSharedPtrDestruct(h);
    EXPECT_EQ(0u, allocator.LiveCount());
}

/* Constructions, deep copies and writers fail as a whole: whichever allocation fails, nothing
   is left behind and a write that fails says so. */
TEST(ZelSchemaPortalGuestFaults, EveryAllocationFailureInBuildingLeavesNothing)
{
    // The callback returns true only when every step succeeded, which tells a complete run from
    // one cut short by a failed allocation. Each way out first releases whatever had been built by
    // then, since a forgotten handle would count as left behind.
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator)
        {
            ZelSharedPtr detail, fault, deep;
            if (ZelPortalGuestProtocolErrorMessageDetailConstructWrongPinFaultCStr(&detail, "w",
                                                                                   allocator.get()) == NULL)
            {
                /* A failed build leaves the handle holding nothing: releasing it again is harmless. */
                EXPECT_EQ(nullptr, detail.object);
                ZelSharedPtrDestruct(&detail);
                return false;
            }
            bool done = ZelPortalGuestProtocolFaultResponseConstructCStr(&fault, "c", "s", &detail,
                                                                         allocator.get()) != NULL;
            // The detail is released before the result is looked at, so one call serves both
            // paths. If the message was built, it holds its own share of the record.
            ZelSharedPtrDestruct(&detail);
            if (!done)
                return false;
            done = ZelPortalGuestProtocolFaultResponseConstructDeepCopy(&deep, &fault) != NULL;
            if (done)
            {
                // The same allocator is passed for the output text, so allocations made while
                // writing can fail as well. A failed write comes back as "<failed>" and counts as
                // an incomplete run.
                done =
                    TestWritten([&](ZelString* out)
                                { return ZelPortalGuestProtocolFaultResponseSerializeRoot(&deep, 0, out); },
                                allocator.get()) != "<failed>";
                // deep is released only where its construction succeeded, whatever the write then
                // gave; fault exists on both paths and is released after the branch.
                ZelSharedPtrDestruct(&deep);
            }
            ZelSharedPtrDestruct(&fault);
            return done;
        },
        5);
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator)
        {
            ZelSharedPtr login;
            if (ZelPortalGuestProtocolLogInAsGuestResponseConstructCStr(
                    &login, 1, ZEL_TRUE, ZEL_FALSE, "u", "p", "o", "v", allocator.get()) == NULL)
                return false;
            // From here on a failure does not return at once. The result is remembered and the
            // remaining builds still run, so each one can fail by itself with the others in place.
            bool done = ZelPortalGuestProtocolLogInAsGuestResponseSetPak2CStr(&login, "p2") != NULL;
            // These three calls give bare records and not handles. Each one that is not null needs
            // its matching Destruct and then its memory given back with its own size.
            ZelPortalGuestProtocolFaultResponseBody* body =
                ZelPortalGuestProtocolFaultResponseConstructDefault(allocator.get());
            ZelPortalGuestProtocolLogInAsGuestResponseContentBody* content =
                ZelPortalGuestProtocolLogInAsGuestResponseContentConstructDefault(allocator.get());
            ZelPortalGuestProtocolErrorMessageDetailBody* alternative =
                ZelPortalGuestProtocolErrorMessageDetailNewRoomIsFullFault("r", allocator.get());
            done = done && body != NULL && content != NULL && alternative != NULL;
            if (body != NULL)
            {
                ZelPortalGuestProtocolFaultResponseDestruct(body);
                ZelAllocatorDeallocate(allocator.get(), body, sizeof *body);
            }
            if (content != NULL)
            {
                // A default content record has none of its optional children marked as present.
                EXPECT_EQ(0u, content->presence);
                ZelPortalGuestProtocolLogInAsGuestResponseContentDestruct(content);
                ZelAllocatorDeallocate(allocator.get(), content, sizeof *content);
            }
            if (alternative != NULL)
            {
                ZelPortalGuestProtocolErrorMessageDetailDestruct(alternative);
                ZelAllocatorDeallocate(allocator.get(), alternative, sizeof *alternative);
            }
            // The message is released whether or not the setter for the optional field succeeded:
            // a failed setter still leaves a value that has to be destructed.
            ZelSharedPtrDestruct(&login);
            return done;
        },
        10);
}

} // namespace QUILO_UNITY_ID
} // namespace
