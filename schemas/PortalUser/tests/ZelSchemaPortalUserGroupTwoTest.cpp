/*
 * Checks the portal user schema values through their public functions: build a value, set or copy
 * parts of it, then compare the XML text, the presence bits, the selector or the use count with a
 * literal. Values live behind reference-counted handles, so a handle has to be constructed before
 * use and destructed afterwards, and many checks here prove that a change through one handle does
 * not reach another. Two tests run their steps under an allocator that fails on purpose, and one
 * swaps vectors that belong to different allocators. The tests share no state; what they have in
 * common is the handle holder, the default allocator and the macros that write a value as an
 * element named r.
 */
#include "schemas/PortalUser/tests/PortalUserTestSupport.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <functional>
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

// Holds one handle for the length of a scope. It starts out empty and is released by the
// destructor, so a test that returns early from a failed ASSERT still gives back what it had
// built, and a handle that was never filled can go through the same release.
struct Handle_
{
    ZelSharedPtr h;
    Handle_() { ZelSharedPtrConstructDefault(&h); }
    ~Handle_() { ZelSharedPtrDestruct(&h); }
};

// The start tag each expected text below begins with: element r with the service's namespace
// declared on it. It is built from adjacent string literals, so it can only be joined to other
// literals, as in OPEN_ "</r>".
#define OPEN_ "<r" PU_DECLARE_ ">"
/* A type writer (overloaded, so named in a lambda) writing a value as element r, namespace in scope. */
#define WRITTEN_(writer, value)                                                                         \
    PortalUserWritten([](const ZelSharedPtr* v, const char* n, const char* p, const char* ns, const char* s, \
                         uint32_t o, ZelString* out) { return writer(v, n, p, ns, s, o, out); },          \
                      value, "r", PU_NS_)

/* Each optional field set alone: the children written, in schema order, and the one bit it sets. */
TEST(ZelSchemaPortalUserGroupTwo, EachOptionalFieldSetsItsOwnBitAndWritesInSchemaOrder)
{
    // One row per field of the log-in response. The key is given to the constructor and is
    // required, so it is written in each row and has no presence bit; the other four fields are
    // optional and own the bits 1, 2, 4 and 8.
    struct Case
    {
        // Returns a plain pointer so that any setter fits, with null meaning failure. The first
        // row sets nothing and returns a non-null dummy, which lets it pass the same check as the
        // rows that call a setter; the dummy is never dereferenced.
        std::function<void*(ZelSharedPtr*)> set;
        uint32_t presence;
        const char* written;
    } const logIn[] = {
        {[](ZelSharedPtr*) -> void* { return (void*)1; }, 0, OPEN_ "<pak>k</pak></r>"},
        {[](ZelSharedPtr* v) -> void* { return ZelPortalUserProtocolLogInResponseSetVmaddress(v, "vm"); }, 1,
         OPEN_ "<pak>k</pak><vmaddress>vm</vmaddress></r>"},
        {[](ZelSharedPtr* v) -> void* { return ZelPortalUserProtocolLogInResponseSetProxyaddress(v, "px"); }, 2,
         OPEN_ "<pak>k</pak><proxyaddress>px</proxyaddress></r>"},
        {[](ZelSharedPtr* v) -> void* { return ZelPortalUserProtocolLogInResponseSetLoctag(v, "lt"); }, 4,
         OPEN_ "<pak>k</pak><loctag>lt</loctag></r>"},
        {[](ZelSharedPtr* v) -> void* { return ZelPortalUserProtocolLogInResponseSetPak2(v, "k2"); }, 8,
         OPEN_ "<pak>k</pak><pak2>k2</pak2></r>"},
    };
    for (const Case& c : logIn)
    {
        SCOPED_TRACE(c.written);
        Handle_ v;
        // A fresh value for each row. Were one value reused, the bits would add up, giving 3
        // instead of 2 at the proxyaddress row, and the test could no longer tell which setter
        // raised which bit.
        ASSERT_NE(nullptr, ZelPortalUserProtocolLogInResponseConstructCStr(&v.h, "k", Default_()));
        ASSERT_NE(nullptr, c.set(&v.h));
        EXPECT_EQ(c.presence,
                  ZelPortalUserProtocolLogInResponseContentGetPresence(ZelPortalUserProtocolLogInResponseGetContent(&v.h)));
        EXPECT_EQ(c.written, WRITTEN_(ZelPortalUserProtocolLogInResponseSerialize, &v.h));
    }

    /* The link request as the portal session sends it: vrIP and deviceModel beside the EID. */
    Handle_ link;
    ASSERT_NE(nullptr, ZelPortalUserProtocolLinkEndpointRequestConstructCStr(&link.h, "EID1", Default_()));
    // The device model is set before vrIP, yet vrIP comes first in the expected text: the writer
    // follows the schema's order and not the order of the calls.
    ASSERT_NE(nullptr, ZelPortalUserProtocolLinkEndpointRequestSetDeviceModel(&link.h, "dm"));
    ASSERT_NE(nullptr, ZelPortalUserProtocolLinkEndpointRequestSetVrIP(&link.h, "10.0.0.1"));
    // 33 is 32 + 1, so the two setters raised exactly two bits and the fields left unset raised
    // none. The required EID has no bit, as with the key above.
    EXPECT_EQ(33u, ZelPortalUserProtocolLinkEndpointRequestContentGetPresence(
                       ZelPortalUserProtocolLinkEndpointRequestGetContent(&link.h)));
    EXPECT_EQ(OPEN_ "<EID>EID1</EID><vrIP>10.0.0.1</vrIP><deviceModel>dm</deviceModel></r>",
              WRITTEN_(ZelPortalUserProtocolLinkEndpointRequestSerialize, &link.h));
    // A zeroed string that was never constructed. The field writer has to accept it as having no
    // text and still put out a start and an end tag, not leave the element out.
    const ZelString model = {};
    EXPECT_EQ("<deviceModel" PU_DECLARE_ "></deviceModel>", TestWritten([&](ZelString* o) {
                  return ZelPortalUserProtocolSetEndpointDetailsRequestContentSerializeDeviceModel(&model, "", "", 0, o);
              }));
}

TEST(ZelSchemaPortalUserGroupTwo, DefaultsAndWorkedOutputs)
{
    Handle_ logout;
    // The single field here is optional, so a default value writes an empty r element. Once dummy
    // is set the same value writes it, with & and < escaped as the text is put out.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolLogoutAllOtherSessionsRequestConstructDefault(&logout.h, Default_()));
    EXPECT_EQ(OPEN_ "</r>",
              WRITTEN_(ZelPortalUserProtocolLogoutAllOtherSessionsRequestSerialize, &logout.h));
    ASSERT_NE(nullptr, ZelPortalUserProtocolLogoutAllOtherSessionsRequestSetDummy(&logout.h, "a&b<c"));
    EXPECT_EQ(OPEN_ "<dummy>a&amp;b&lt;c</dummy></r>",
              WRITTEN_(ZelPortalUserProtocolLogoutAllOtherSessionsRequestSerialize, &logout.h));

    Handle_ feature;
    // Required fields are written even when nothing was given: the feature name as an element
    // without text and the flag as false. Compare the log-out request above, whose unset optional
    // field leaves no trace.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolEndpointFeatureConstructDefault(&feature.h, Default_()));
    EXPECT_EQ(OPEN_ "<feature></feature><enable>false</enable></r>",
              WRITTEN_(ZelPortalUserProtocolEndpointFeatureSerialize, &feature.h));

    Handle_ webcast;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolGetWebcastURLRequestConstructDefault(&webcast.h, Default_()));
    EXPECT_EQ(OPEN_ "<roomID></roomID></r>",
              WRITTEN_(ZelPortalUserProtocolGetWebcastURLRequestSerialize, &webcast.h));

    /* A default fault holds empty texts and a default detail of no alternative. */
    Handle_ fault;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolFaultResponseConstructDefault(&fault.h, Default_()));
    // The getter hands out a pointer to the handle stored inside the fault. It is borrowed: the
    // test does not release it, and it is good only while the fault keeps that content.
    const ZelSharedPtr* detail = ZelPortalUserProtocolFaultResponseGetDetail(&fault.h);
    ASSERT_TRUE(detail != nullptr && detail->object != nullptr);
    EXPECT_EQ(0, ZelPortalUserProtocolErrorMessageDetailContentGetKind(ZelPortalUserProtocolErrorMessageDetailGetContent(detail)));
    EXPECT_EQ("", PortalUserText(ZelPortalUserProtocolFaultResponseGetFaultcode(&fault.h)));

    /* Selectors follow the service's fault numbers, which skip 3 and 6; the two PrefixNotConfigured
       alternatives differ. */
    Handle_ param, chosen;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolErrorMessageParamConstructDefault(&param.h, Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolErrorMessageParamSetErrorMessage(&param.h, "no"));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailConstructDefault(&chosen.h, Default_()));
    // Setting an alternative also moves the selector, here from 0 to 14. The second set below
    // replaces the first, so the selector becomes 17 and only the last alternative is written.
    // Both calls take the same param handle, which stays usable after the first.
    ASSERT_NE(nullptr, ZelPortalUserProtocolErrorMessageDetailSetPrefixNotConfiguredException(&chosen.h, &param.h));
    EXPECT_EQ(14, ZelPortalUserProtocolErrorMessageDetailContentGetKind(
                      ZelPortalUserProtocolErrorMessageDetailGetContent(&chosen.h)));
    ASSERT_NE(nullptr, ZelPortalUserProtocolErrorMessageDetailSetPrefixNotConfiguredFault(&chosen.h, &param.h));
    EXPECT_EQ(17, ZelPortalUserProtocolErrorMessageDetailContentGetKind(
                      ZelPortalUserProtocolErrorMessageDetailGetContent(&chosen.h)));
    EXPECT_EQ(OPEN_ "<PrefixNotConfiguredFault><ErrorMessage>no</ErrorMessage></PrefixNotConfiguredFault></r>",
              WRITTEN_(ZelPortalUserProtocolErrorMessageDetailSerialize, &chosen.h));
}

/* The field writers and builders the request and fault blocks call, and the MemberStatus element
   written inside a document: one field as its element, the service's namespace declared only outside
   it, the namespace argument unused; a built value holds the given fields and no optional one. */
TEST(ZelSchemaPortalUserGroupTwo, NamedFieldWritersAndBuilders)
{
    Handle_ param, filter;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolErrorMessageParamConstructDefault(&param.h, Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolErrorMessageParamSetErrorMessage(&param.h, "no"));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolFilterConstructDefault(&filter.h, Default_()));
    Handle_ queried;
    // The copy shares the filter's value until the query is set on it. That setter has to detach
    // the copy first, and the rows below rely on it: filter still writes no query, while queried
    // writes a&b in escaped form.
    ZelSharedPtr_ZelPortalUserProtocolFilterConstructCopy(&queried.h, &filter.h);
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterSetQueryCStr(&queried.h, "a&b"));
    Handle_ attempt;
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelPortalUserProtocolLoginAttemptConstructDefault(&attempt.h, Default_()));
    // A bare string without a holder, so it needs the explicit destruct further down. The rows
    // capture it by reference, which means that destruct has to stay after the loop that calls
    // them.
    ZelString pin;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&pin, "1<2", Default_()));
    const uint8_t yes = 1;
    // One code serves three enumerations, each with its own list: 2 is written as Busy for the
    // member status, es for the language and Legacy for the entity type. A mixed-up name table
    // would show in the text.
    const uint32_t busy = 2;
    struct Case
    {
        // Takes as a parameter only the namespace already in scope, the one argument the loop
        // varies. The rest is fixed per row, including the text "ignored", which must not turn up
        // in the output.
        std::function<ZelBool(const char* nsInScope, ZelString*)> write;
        const char* name;
        const char* text;
    } const cases[] = {
        {[&](const char* s, ZelString* o)
         { return ZelPortalUserProtocolStartRecordingRequestWriteWebcast_(&yes, "ignored", s, 0, o); },
         "webcast", "true"},
        {[&](const char* s, ZelString* o)
         { return ZelPortalUserProtocolLockRoomRequestWriteModeratorPIN_(&pin, "ignored", s, 0, o); },
         "moderatorPIN", "1&lt;2"},
        {[&](const char* s, ZelString* o)
         { return ZelPortalUserProtocolLinkEndpointRequestWriteVrIP_(&pin, "ignored", s, 1, o); },
         "vrIP", "1&lt;2"},
        {[&](const char* s, ZelString* o)
         { return ZelPortalUserProtocolSearchByEmailRequestWriteFilter_(&filter.h, "ignored", s, 1, o); },
         "Filter", ""},
        {[&](const char* s, ZelString* o)
         { return ZelPortalUserProtocolErrorMessageDetailWriteWrongPINFault_(&param.h, "ignored", s, 0, o); },
         "WrongPINFault", "<ErrorMessage>no</ErrorMessage>"},
        {[&](const char* s, ZelString* o)
         { return ZelPortalUserProtocolMemberStatusSerializeElement(&busy, "ignored", s, 0, o); },
         "MemberStatus", "Busy"},
        {[&](const char* s, ZelString* o)
         { return ZelPortalUserProtocolLanguageSerializeElement(&busy, "ignored", s, 1, o); },
         "Language", "es"},
        {[&](const char* s, ZelString* o)
         { return ZelPortalUserProtocolFilterSerializeElement(&queried.h, "ignored", s, 1, o); },
         "Filter", "<query>a&amp;b</query>"},
        {[&](const char* s, ZelString* o)
         { return ZelPortalUserProtocolEntityTypeSerializeElement(&busy, "ignored", s, 0, o); },
         "EntityType", "Legacy"},
        {[&](const char* s, ZelString* o)
         { return ZelPortalUserProtocolLoginAttemptSerializeElement(&attempt.h, "ignored", s, 1, o); },
         "LoginAttempt", "<result></result><sourceIPAddress></sourceIPAddress><attemptTime></attemptTime>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string inner = c.text;
        // Each row is written twice. With the service's namespace already in scope the start tag
        // is bare, as in <webcast>; with a different one in scope the tag has to declare it. The
        // content between the tags is the same both times.
        EXPECT_EQ(std::string("<") + c.name + ">" + inner + "</" + c.name + ">",
                  TestWritten([&](ZelString* o) { return c.write(PU_NS_, o); }));
        EXPECT_EQ(std::string("<") + c.name + PU_DECLARE_ ">" + inner + "</" + c.name + ">",
                  TestWritten([&](ZelString* o) { return c.write("urn:other", o); }));
    }
    ZelStringDestruct(&pin);
    /* As a document's root element the filter always declares the namespace. */
    EXPECT_EQ("<Filter" PU_DECLARE_ "><query>a&amp;b</query></Filter>",
              TestWritten([&](ZelString* o)
                          { return ZelPortalUserProtocolFilterSerializeElement(&queried.h, 0, o); }));

    Handle_ feature;
    // The builder returns a bare body, which the construct call below puts behind a handle. From
    // then on the handle looks after it: the test does not destroy the body itself, and still
    // reads body->content through the old pointer while feature is alive.
    ZelPortalUserProtocolEndpointFeatureBody* body = ZelPortalUserProtocolEndpointFeatureCreateCStr_("audio", 1, Default_());
    ASSERT_NE(nullptr, body);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolEndpointFeatureConstruct(&feature.h, body, Default_()));
    EXPECT_EQ(0u, ZelPortalUserProtocolEndpointFeatureContentGetPresence(&body->content));
    EXPECT_EQ(OPEN_ "<feature>audio</feature><enable>true</enable></r>",
              WRITTEN_(ZelPortalUserProtocolEndpointFeatureSerialize, &feature.h));

    Handle_ search;
    ZelPortalUserProtocolSearchByEmailRequestBody* request = ZelPortalUserProtocolSearchByEmailRequestCreateCStr_("a@b", Default_());
    ASSERT_NE(nullptr, request);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolSearchByEmailRequestConstruct(&search.h, request, Default_()));
    // Presence 0 shows that the builder left the optional filter unset, and so the text holds the
    // address alone.
    EXPECT_EQ(0u, ZelPortalUserProtocolSearchByEmailRequestContentGetPresence(&request->content));
    EXPECT_EQ(OPEN_ "<emailAddress>a@b</emailAddress></r>", WRITTEN_(ZelPortalUserProtocolSearchByEmailRequestSerialize, &search.h));

    Handle_ status, removed;
    // The builders of these two responses take an enumeration code in place of a text. Code 9 of
    // the member status is written as AlertCancelled, and code 0 of the presenter response as OK,
    // so 0 is an ordinary listed code there and cannot stand for "not set".
    ZelPortalUserProtocolMyEndpointStatusResponseBody* answer = ZelPortalUserProtocolMyEndpointStatusResponseCreate_(9, Default_());
    ASSERT_NE(nullptr, answer);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolMyEndpointStatusResponseConstruct(&status.h, answer, Default_()));
    EXPECT_EQ(OPEN_ "<MemberStatus>AlertCancelled</MemberStatus></r>", WRITTEN_(ZelPortalUserProtocolMyEndpointStatusResponseSerialize, &status.h));
    ZelPortalUserProtocolRemovePresenterResponseBody* ok = ZelPortalUserProtocolRemovePresenterResponseCreate_(0, Default_());
    ASSERT_NE(nullptr, ok);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolRemovePresenterResponseConstruct(&removed.h, ok, Default_()));
    EXPECT_EQ(OPEN_ "<OK>OK</OK></r>", WRITTEN_(ZelPortalUserProtocolRemovePresenterResponseSerialize, &removed.h));
}

/* Nested values: a default holds a default nested value where the field is required, nothing where
   it is optional, and a copy shares the nested handle. */
TEST(ZelSchemaPortalUserGroupTwo, NestedValuesByDefaultAndShared)
{
    Handle_ account, search, filter, copy, profiles, call;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolMyAccountResponseConstructDefault(&account.h, Default_()));
    const ZelSharedPtr* entity = ZelPortalUserProtocolMyAccountResponseGetEntity(&account.h);
    ASSERT_TRUE(entity != nullptr && entity->object != nullptr);
    // The nested entity exists, but its required type was never given. It holds the unknown code,
    // so a reader can tell an unset type from a listed one.
    EXPECT_EQ((uint32_t)ZEL_XSD_ENUM_UNKNOWN, *ZelPortalUserProtocolEntityGetEntityType(entity));

    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolSearchMyContactsRequestConstructDefault(&search.h, Default_()));
    // For an unset optional value the getter returns a null pointer, not a pointer to an empty
    // handle. Callers have to test the pointer before they look at the object behind it.
    EXPECT_EQ(nullptr, ZelPortalUserProtocolSearchMyContactsRequestGetFilter(&search.h));
    EXPECT_EQ(OPEN_ "</r>", WRITTEN_(ZelPortalUserProtocolSearchMyContactsRequestSerialize, &search.h));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolFilterConstructDefault(&filter.h, Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterSetQuery(&filter.h, "q"));
    ASSERT_NE(nullptr, ZelPortalUserProtocolSearchMyContactsRequestSetFilter(&search.h, &filter.h));
    EXPECT_EQ(1u, ZelPortalUserProtocolSearchMyContactsRequestContentGetPresence(
                      ZelPortalUserProtocolSearchMyContactsRequestGetContent(&search.h)));
    EXPECT_EQ(OPEN_ "<Filter><query>q</query></Filter></r>",
              WRITTEN_(ZelPortalUserProtocolSearchMyContactsRequestSerialize, &search.h));
    ZelSharedPtr_ZelPortalUserProtocolSearchMyContactsRequestConstructCopy(&copy.h, &search.h);
    // Gives the copy a body of its own. Without this step both handles would name one body, and
    // comparing the two filters would prove nothing. With separate bodies, equal pointers mean
    // that the nested handle was copied and the filter itself was not.
    ASSERT_TRUE(ZelSharedPtr_ZelPortalUserProtocolSearchMyContactsRequestMakeExclusive(&copy.h));
    EXPECT_EQ(ZelPortalUserProtocolSearchMyContactsRequestGetFilter(&search.h)->object,
              ZelPortalUserProtocolSearchMyContactsRequestGetFilter(&copy.h)->object);

    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolGetRoomProfilesResponseConstructDefault(&profiles.h, Default_()));
    EXPECT_EQ(nullptr, ZelPortalUserProtocolGetRoomProfilesResponseGetRoomProfile(&profiles.h)); /* a list that may be empty is absent */

    // The choice is a required part, so a default request has one, but its selector is 0: the
    // object is there and no alternative has been chosen. A caller therefore has to check the
    // selector as well as the pointer.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolDirectCallRequestConstructDefault(&call.h, Default_()));
    const ZelSharedPtr* choice = ZelPortalUserProtocolDirectCallRequestGetChoice(&call.h);
    ASSERT_TRUE(choice != nullptr && choice->object != nullptr);
    EXPECT_EQ(0u, ZelPortalUserProtocolDirectCallRequestContentChoiceGetKind(choice));
}

/* Copies share nested handles until a field changes; deep copies share nothing. */
TEST(ZelSchemaPortalUserGroupTwo, CopiesShareNestedHandlesAndDeepCopiesDoNot)
{
    Handle_ option, options, copy, deep;
    ASSERT_NE(nullptr, ZelPortalUserProtocolRoomAccessOptionConstructCStr(&option.h, 2, "1234", Default_()));
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, Default_());
    ASSERT_TRUE(ZelVectorPushBack(&list, &option.h));
    // The same handle is pushed twice on purpose. The list keeps duplicates, each entry counts as
    // a use of its own, and the option is written twice in the text checked below.
    ASSERT_TRUE(ZelVectorPushBack(&list, &option.h));
    ASSERT_NE(nullptr, ZelPortalUserProtocolRoomAccessOptionsResponseConstruct(&options.h, &list, Default_()));
    ZelVector_ZelPortalUserProtocolRoomAccessOptionDestruct(&list);
    // Three uses: option.h itself and the two entries held by options. The temporary list has been
    // destructed by now, so its own entries no longer count.
    EXPECT_EQ(3, PortalUserUseCount(&option.h));

    ZelSharedPtr_ZelPortalUserProtocolRoomAccessOptionsResponseConstructCopy(&copy.h, &options.h);
    ASSERT_TRUE(ZelSharedPtr_ZelPortalUserProtocolRoomAccessOptionsResponseMakeExclusive(&copy.h));
    // The getter returns a const handle, and the cast is needed because the next call may replace
    // what the handle points to. The body has to be made exclusive first, as above; otherwise the
    // new content would land in the body that options still uses.
    ZelSharedPtr* content = (ZelSharedPtr*)ZelPortalUserProtocolRoomAccessOptionsResponseGetContent(&copy.h);
    ASSERT_TRUE(ZelSharedPtr_ZelPortalUserProtocolRoomAccessOptionsResponseContentMakeExclusive(content));
    // Copying the body alone adds no use of the option, since both bodies would still point to one
    // content. Copying the content adds its two entries, so the count goes from 3 to 5.
    EXPECT_EQ(5, PortalUserUseCount(&option.h)); /* the copied content shares both options */

    // A deep copy builds new options, so the count of the original one stays at 5. Setting the
    // value 9 on the first new option then leaves 1234 in the original, which would fail if any
    // part of the two were shared.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolRoomAccessOptionsResponseConstructDeepCopy(&deep.h, &options.h));
    const ZelVector<ZelSharedPtr>* deepOptions = ZelPortalUserProtocolRoomAccessOptionsResponseGetRoomAccessOption(&deep.h);
    ASSERT_EQ(2u, ZelVectorSize(deepOptions));
    EXPECT_NE(option.h.object, deepOptions->begin[0].object);
    EXPECT_EQ(5, PortalUserUseCount(&option.h));
    ASSERT_NE(nullptr, ZelPortalUserProtocolRoomAccessOptionSetValue(&deepOptions->begin[0], "9"));
    EXPECT_EQ("1234", PortalUserText(ZelPortalUserProtocolRoomAccessOptionGetValue(&option.h)));
    EXPECT_EQ(OPEN_ "<RoomAccessOption><accessOption>PIN</accessOption><value>1234</value></RoomAccessOption>"
                    "<RoomAccessOption><accessOption>PIN</accessOption><value>1234</value></RoomAccessOption></r>",
              WRITTEN_(ZelPortalUserProtocolRoomAccessOptionsResponseSerialize, &options.h));

    /* The endpoint details share their features the same way. */
    Handle_ feature, details, detailsCopy;
    ASSERT_NE(nullptr, ZelPortalUserProtocolEndpointFeatureConstructCStr(&feature.h, "f", ZEL_TRUE, Default_()));
    ZelVector<ZelSharedPtr> features;
    ZelVectorConstructDefault(&features, Default_());
    ASSERT_TRUE(ZelVectorPushBack(&features, &feature.h));
    ASSERT_NE(nullptr, ZelPortalUserProtocolSetEndpointDetailsRequestConstructCStr(&details.h, "e", &features, Default_()));
    // Releases the list's own handle on the feature. The use count checked below depends on it:
    // with the list still alive it would be 4 and not 3.
    ZelVectorDestruct(&features);
    ZelSharedPtr_ZelPortalUserProtocolSetEndpointDetailsRequestConstructCopy(&detailsCopy.h, &details.h);
    ASSERT_NE(nullptr, ZelPortalUserProtocolSetEndpointDetailsRequestSetDeviceModel(&detailsCopy.h, "d"));
    // Three uses: feature.h, the entry in details and the entry in detailsCopy. Before the device
    // model was set the two requests shared one content and the count was 2, so the third use
    // shows that the setter made a content of its own for the copy.
    EXPECT_EQ(3, PortalUserUseCount(&feature.h));
    // The other half of the same proof: the bit for the device model was raised in the copy's
    // content, and the original still has none.
    EXPECT_EQ(0u, ZelPortalUserProtocolSetEndpointDetailsRequestContentGetPresence(
                      ZelPortalUserProtocolSetEndpointDetailsRequestGetContent(&details.h)));
}

TEST(ZelSchemaPortalUserGroupTwo, EnumerationTextsAndCodesOutsideTheList)
{
    struct
    {
        const char* text;
        // Texts are matched exactly. A different case, as in pin, or a leading space, as in "
        // PIN", gives the unknown code instead of 2.
        uint32_t code;
    } const names[] = {{"roomURL", 0}, {"PIN", 2}, {"dial-in-Number", 3}, {"pin", ZEL_XSD_ENUM_UNKNOWN},
                       {" PIN", ZEL_XSD_ENUM_UNKNOWN}};
    for (const auto& c : names)
    {
        SCOPED_TRACE(c.text);
        const std::string document = std::string("<RoomAccessOptionsResponse" PU_DECLARE_ "><RoomAccessOption><accessOption>") +
                                     c.text + "</accessOption><value>v</value></RoomAccessOption></RoomAccessOptionsResponse>";
        // An unlisted text does not make the parse fail: the document is still read, with one
        // option in its list, and only the code tells that the text was not recognised. The result
        // is a handle allocated by the parser, so it is given back with the matching destroy call
        // at the end of the loop body and not just destructed.
        ZelSharedPtr* read = ZelPortalUserProtocolRoomAccessOptionsResponseParseCStr(document.c_str(), Default_());
        ASSERT_NE(nullptr, read);
        const ZelVector<ZelSharedPtr>* list = ZelPortalUserProtocolRoomAccessOptionsResponseGetRoomAccessOption(read);
        ASSERT_EQ(1u, ZelVectorSize(list));
        EXPECT_EQ(c.code, *ZelPortalUserProtocolRoomAccessOptionGetAccessOption(&list->begin[0]));
        ZelPortalUserProtocolRoomAccessOptionsResponseDestroy(read);
    }

    Handle_ status;
    ASSERT_NE(nullptr, ZelPortalUserProtocolMyEndpointStatusResponseConstruct(&status.h, 9, Default_()));
    EXPECT_EQ(OPEN_ "<MemberStatus>AlertCancelled</MemberStatus></r>",
              WRITTEN_(ZelPortalUserProtocolMyEndpointStatusResponseSerialize, &status.h));
    // 10 lies outside the list, yet the setter takes it without complaint. The effect shows up
    // when writing: the element keeps both its tags and has no text between them, and the write
    // itself does not fail.
    ASSERT_NE(nullptr, ZelPortalUserProtocolMyEndpointStatusResponseSetMemberStatus(&status.h, 10));
    EXPECT_EQ(OPEN_ "<MemberStatus></MemberStatus></r>",
              WRITTEN_(ZelPortalUserProtocolMyEndpointStatusResponseSerialize, &status.h));

    /* A default never holds a listed value it was not given. */
    Handle_ unset;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolMyEndpointStatusResponseConstructDefault(&unset.h, Default_()));
    EXPECT_EQ((uint32_t)ZEL_XSD_ENUM_UNKNOWN, *ZelPortalUserProtocolMyEndpointStatusResponseGetMemberStatus(&unset.h));
}

/* The access option's writer puts out the name of a listed code and no text for any other, and
   reports its own tags; its text form gives NULL for an unlisted code. */
TEST(ZelSchemaPortalUserGroupTwo, AccessOptionNamesAreWrittenByCode)
{
    // The second row has the unlisted code 7, which yields the two tags with nothing in between,
    // so an unknown code does not stop the writer. The other rows use 2 and 3, whose names are PIN
    // and dial-in-Number.
    const struct
    {
        uint32_t code;
        const char* name;
        const char* written;
    } cases[] = {
        {2, "accessOption", "<accessOption>PIN</accessOption>"},
        {7, "accessOption", "<accessOption></accessOption>"},
        {2, "", "PIN"},
        {3, "", "dial-in-Number"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(c.written, TestWritten(
                                 [&](ZelString* out) {
                                     return ZelPortalUserProtocolAccessOptionNameSerialize(
                                         &c.code, c.name, "", "", PU_NS_, 0, out);
                                 }));
    }
    ZelString text;
    ZelStringConstructDefault(&text, Default_());
    const uint32_t dialIn = 3, unlisted = 4;
    // On success the function returns the string it was given, which allows calls to be chained.
    // For the unlisted code 4 it returns null and must leave the string as it was: the text read
    // afterwards is still the one name appended here.
    EXPECT_EQ(&text, ZelPortalUserProtocolAccessOptionNameAppendToString(&dialIn, &text));
    EXPECT_EQ(nullptr, ZelPortalUserProtocolAccessOptionNameAppendToString(&unlisted, &text));
    EXPECT_EQ("dial-in-Number", PortalUserText(&text));
    ZelStringDestruct(&text);
}

// A swap exchanges the elements but not the allocators, since each vector has to free its storage
// through the allocator it came from. With two different allocators the buffers cannot simply
// trade places, so elements are moved instead.
TEST(ZelSchemaPortalUserGroupTwo, HandleVectorsSwapEmptyAndAcrossAllocators)
{
    ZelTestAllocator one, other;
    ZelVector<ZelSharedPtr> a, b;
    ZelVectorConstructDefault(&a, one.get());
    ZelVectorConstructDefault(&b, other.get());
    // Swapping two empty vectors succeeds without building any storage: begin is still null
    // afterwards, and each vector keeps its own allocator.
    ASSERT_TRUE(ZelVectorSwap(&a, &b));
    EXPECT_EQ(one.get(), a.allocator);
    EXPECT_EQ(other.get(), b.allocator);
    EXPECT_EQ(nullptr, a.begin);

    Handle_ value;
    // The profile comes from the default allocator, so the live counts of one and other see the
    // vectors' buffers and not the value they refer to.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolRoomProfileConstructDefault(&value.h, Default_()));
    ASSERT_TRUE(ZelVectorInsertN(&a, a.end, 2, &value.h));
    ASSERT_TRUE(ZelVectorInsertN(&b, b.end, 5, &value.h));
    // Taken after the inserts, when a holds 2 handles and b holds 5. The swap needs a larger
    // buffer for a: one new block is taken and the old one is given back, so the count is the same
    // before and after.
    const size_t before = one.LiveCount();
    const size_t otherBefore = other.LiveCount();
    ZelSharedPtr* const storageB = b.begin;
    const size_t capacityB = ZelVectorCapacity(&b);
    ASSERT_TRUE(ZelVectorSwap(&a, &b));
    EXPECT_EQ(5u, ZelVectorSize(&a));
    EXPECT_EQ(5u, ZelVectorCapacity(&a)); /* exactly five, from its own allocator */
    EXPECT_EQ(before, one.LiveCount());
    EXPECT_EQ(2u, ZelVectorSize(&b));
    /* the larger side keeps its storage: the two elements move into it */
    EXPECT_EQ(storageB, b.begin);
    EXPECT_EQ(capacityB, ZelVectorCapacity(&b));
    EXPECT_EQ(otherBefore, other.LiveCount());
    // Eight uses: value.h, five entries now in a and two in b. A handle lost or counted twice
    // during the move would change this number.
    EXPECT_EQ(8, PortalUserUseCount(&value.h));
    ZelVector_ZelPortalUserProtocolRoomProfileDestruct(&a);
    ZelVector_ZelPortalUserProtocolRoomProfileDestruct(&b);
}

TEST(ZelSchemaPortalUserGroupTwo, EveryAllocationFailureLeavesNothingHalfBuilt)
{
    // The lambda is one complete attempt and returns true only when each step has succeeded, so a
    // failure anywhere shows as false. It uses EXPECT and not ASSERT because the fatal form
    // returns without a value and cannot be used in a function that returns bool.
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator)
        {
            ZelAllocator* a = allocator.get();
            bool done = false;
            ZelSharedPtr fault, option, options, feature, details, entity, account, copy, deep;
            // Each handle is made empty before the first step that can fail. The matching loop at
            // the end can then destruct the whole set however far the attempt got, including
            // handles that were never filled.
            for (ZelSharedPtr* h : {&fault, &option, &options, &feature, &details, &entity, &account, &copy, &deep})
                ZelSharedPtrConstructDefault(h);
            ZelVector<ZelSharedPtr> list, features;
            ZelVectorConstructDefault(&list, a);
            ZelVectorConstructDefault(&features, a);
            if (ZelSharedPtr_ZelPortalUserProtocolFaultResponseConstructDefault(&fault, a))
            {
                const ZelSharedPtr* detail = ZelPortalUserProtocolFaultResponseGetDetail(&fault);
                EXPECT_TRUE(detail != nullptr && detail->object != nullptr); /* never an empty detail */
            }
            // The chain stops at the first step that fails, leaving the later handles empty. The
            // fault is tested again because its construction above has no branch of its own for
            // failure.
            if (fault.object && ZelPortalUserProtocolFaultResponseSetFaultstring(&fault, "a fault text long enough") &&
                ZelPortalUserProtocolRoomAccessOptionConstructCStr(&option, 1, "a long room access value", a) &&
                ZelVectorPushBack(&list, &option) && ZelVectorPushBack(&list, &option) &&
                ZelPortalUserProtocolRoomAccessOptionsResponseConstruct(&options, &list, a) &&
                ZelPortalUserProtocolEndpointFeatureConstructCStr(&feature, "a feature name of length", ZEL_TRUE, a) &&
                ZelVectorPushBack(&features, &feature) &&
                ZelPortalUserProtocolSetEndpointDetailsRequestConstructCStr(&details, "an endpoint identifier", &features, a) &&
                ZelPortalUserProtocolEntityConstructCStr(&entity, "an entity identifier", 0, "display name", "ext", a) &&
                ZelPortalUserProtocolMyAccountResponseConstruct(&account, &entity, a))
            {
                ZelSharedPtr_ZelPortalUserProtocolRoomAccessOptionsResponseConstructCopy(&copy, &options);
                // Remembered before the change, while copy and options share one content. Setting
                // a list on the copy needs a content of its own; if that fails, the copy must
                // still point to this address and hold its two options, not a partly filled
                // replacement.
                const void* content = ZelPortalUserProtocolRoomAccessOptionsResponseGetContent(&options)->object;
                if (ZelPortalUserProtocolRoomAccessOptionsResponseSetRoomAccessOption(&copy, &list) == NULL)
                {
                    /* A failed change leaves the copy sharing the content it had, whole. */
                    EXPECT_EQ(content, ZelPortalUserProtocolRoomAccessOptionsResponseGetContent(&copy)->object);
                    EXPECT_EQ(2u, ZelVectorSize(ZelPortalUserProtocolRoomAccessOptionsResponseGetRoomAccessOption(&copy)));
                }
                else if (ZelSharedPtr_ZelPortalUserProtocolFaultResponseConstructDeepCopy(&deep, &fault) &&
                         ZelSharedPtr_ZelPortalUserProtocolSetEndpointDetailsRequestAssign(&deep, &details) &&
                         ZelSharedPtr_ZelPortalUserProtocolMyAccountResponseMakeExclusive(&account) &&
                         ZelPortalUserProtocolSetEndpointDetailsRequestSetDeviceModel(&details, "a device model text"))
                {
                    // Released by hand because the next call constructs into deep and does not
                    // assign to it. Whatever that call leaves there, a new value or nothing, is
                    // destructed by the closing loop.
                    ZelSharedPtrDestruct(&deep);
                    // The attempt counts as complete only if the deep copy exists and the details
                    // could also be written; the text "<failed>" stands for a write that did not
                    // succeed.
                    done = ZelSharedPtr_ZelPortalUserProtocolMyAccountResponseConstructDeepCopy(&deep, &account) != NULL &&
                           TestWritten([&](ZelString* out) {
                               return ZelPortalUserProtocolSetEndpointDetailsRequestSerialize(&details, "r", "", PU_NS_, "", 0, out);
                           }, a) != "<failed>";
                }
            }
            for (ZelSharedPtr* h : {&fault, &option, &options, &feature, &details, &entity, &account, &copy, &deep})
                ZelSharedPtrDestruct(h);
            ZelVectorDestruct(&list);
            ZelVectorDestruct(&features);
            return done;
        },
        10);
}

/* A default that holds a nested value fails as a whole: the handle stays empty, never holding a
   value without its entity, fault detail or choice. */
TEST(ZelSchemaPortalUserGroupTwo, ADefaultWithANestedValueFailsWhole)
{
    // Pairs a default constructor with the getter for the nested value it must contain. Both are
    // plain function pointers, which works because the lambdas capture nothing.
    struct Case
    {
        const char* name;
        ZelSharedPtr* (*construct)(ZelSharedPtr*, ZelAllocator*);
        const ZelSharedPtr* (*nested)(const ZelSharedPtr*);
    } const cases[] = {
        {"MyAccountResponse", ZelSharedPtr_ZelPortalUserProtocolMyAccountResponseConstructDefault,
         [](const ZelSharedPtr* v) { return ZelPortalUserProtocolMyAccountResponseGetEntity(v); }},
        {"FaultResponse", ZelSharedPtr_ZelPortalUserProtocolFaultResponseConstructDefault,
         [](const ZelSharedPtr* v) { return ZelPortalUserProtocolFaultResponseGetDetail(v); }},
        {"DirectCallRequest", ZelSharedPtr_ZelPortalUserProtocolDirectCallRequestConstructDefault,
         [](const ZelSharedPtr* v) { return ZelPortalUserProtocolDirectCallRequestGetChoice(v); }},
        /* The third group's. */
        {"JoinConferenceRequest", ZelSharedPtr_ZelPortalUserProtocolJoinConferenceRequestConstructDefault,
         [](const ZelSharedPtr* v) { return ZelPortalUserProtocolJoinConferenceRequestGetChoice(v); }},
        {"CreateRoomResponse", ZelSharedPtr_ZelPortalUserProtocolCreateRoomResponseConstructDefault,
         [](const ZelSharedPtr* v) { return ZelPortalUserProtocolCreateRoomResponseGetEntity(v); }},
        {"GetEntityByRoomKeyResponse", ZelSharedPtr_ZelPortalUserProtocolGetEntityByRoomKeyResponseConstructDefault,
         [](const ZelSharedPtr* v) { return ZelPortalUserProtocolGetEntityByRoomKeyResponseGetEntity(v); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SweepAllocationFailures(
            [&](ZelTestAllocator& allocator)
            {
                ZelSharedPtr value;
                ZelSharedPtrConstructDefault(&value);
                const bool built = c.construct(&value, allocator.get()) != NULL;
                // Checked in both directions: a reported success must have filled the handle, and
                // a reported failure must have left it empty. A failure that kept a half-built
                // object would be caught here, before the nested value is looked at.
                EXPECT_EQ(built, value.object != nullptr);
                if (built)
                {
                    const ZelSharedPtr* nested = c.nested(&value);
                    EXPECT_TRUE(nested != nullptr && nested->object != nullptr);
                }
                // Runs after a failed construction too, so the empty handle has to be as
                // acceptable to the destructor as a filled one.
                ZelSharedPtrDestruct(&value);
                return built;
            },
            2);
    }
}

/* A direct-call choice whose selector names no alternative holds no string: writing, copying,
   deep-copying and releasing it must not touch the value slot. The selector is unsigned, so its
   top value is one more selector outside the alternatives, not a negative one. */
TEST(ZelSchemaPortalUserGroupTwo, DirectCallChoiceOutsideItsAlternativesHoldsNothing)
{
    // Fixed at compile time because signedness decides how the top value compares. As a signed
    // number 0xFFFFFFFF would be -1 and pass a test such as kind < 3; unsigned, it is far above
    // the two alternatives.
    static_assert(
        std::is_same_v<decltype(ZelPortalUserProtocolDirectCallRequestContentChoiceBody::kind), uint32_t>);
    EXPECT_STREQ("entityID", ZelPortalUserProtocolDirectCallRequestContentChoiceKindToString(1));
    EXPECT_STREQ("invite", ZelPortalUserProtocolDirectCallRequestContentChoiceKindToString(2));
    // The values around the list: 0 for no choice, 3 just past the last alternative, and -1. Each
    // gives the fixed text and not null, so the result can be printed without a test.
    for (int32_t other : {0, 3, -1})
        EXPECT_STREQ("Unknown enum", ZelPortalUserProtocolDirectCallRequestContentChoiceKindToString(other));
    for (uint32_t selector : {3u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(selector);
        Handle_ choice, shared, deep;
        ASSERT_NE(nullptr,
                  ZelPortalUserProtocolDirectCallRequestContentChoiceConstructDefault(&choice.h, Default_()));
        // Written straight into the body, since the setters choose a listed alternative. The
        // choice was built by default, so no string lives in the value slot, and code that took
        // the selector for a real alternative would read or release something that was never
        // constructed.
        static_cast<ZelPortalUserProtocolDirectCallRequestContentChoiceBody*>(choice.h.object)->kind =
            selector;
        EXPECT_EQ("", WRITTEN_(ZelPortalUserProtocolDirectCallRequestContentChoiceSerialize, &choice.h));

        ZelSharedPtr_ZelPortalUserProtocolDirectCallRequestContentChoiceConstructCopy(&shared.h, &choice.h);
        // The handle shares its body with choice, so this call has to duplicate it, and the
        // duplicate must carry the odd selector over without copying a string. The deep copy below
        // takes the other route to the same result.
        ASSERT_TRUE(ZelSharedPtr_ZelPortalUserProtocolDirectCallRequestContentChoiceMakeExclusive(&shared.h));
        EXPECT_EQ(selector, static_cast<uint32_t>(
                                ZelPortalUserProtocolDirectCallRequestContentChoiceGetKind(&shared.h)));
        EXPECT_EQ("", WRITTEN_(ZelPortalUserProtocolDirectCallRequestContentChoiceSerialize, &shared.h));
        ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolDirectCallRequestContentChoiceConstructDeepCopy(
                               &deep.h, &choice.h));
        EXPECT_EQ(selector,
                  static_cast<uint32_t>(ZelPortalUserProtocolDirectCallRequestContentChoiceGetKind(&deep.h)));
        EXPECT_EQ("", WRITTEN_(ZelPortalUserProtocolDirectCallRequestContentChoiceSerialize, &deep.h));

        /* Choosing afterwards replaces nothing that was never built; a choice writes no tag of its own. */
        ASSERT_NE(nullptr, ZelPortalUserProtocolDirectCallRequestContentChoiceSetInvite(&shared.h, "i"));
        EXPECT_EQ("<invite>i</invite>",
                  WRITTEN_(ZelPortalUserProtocolDirectCallRequestContentChoiceSerialize, &shared.h));
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
