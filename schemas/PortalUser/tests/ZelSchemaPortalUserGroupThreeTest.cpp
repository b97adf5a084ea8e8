/*
 * Exercises the writers, setters, copies and reader of a group of portal user messages, comparing
 * XML text, presence bits and use counts with expected values. Values live in Handle_ objects, so
 * a failed ASSERT that leaves a test early still releases them, and writer calls go as lambdas to
 * TestWritten, whose returned text is compared. Most tests draw on the default allocator, while
 * the two failure tests also use a ZelTestAllocator that can refuse memory. Within a test the
 * order of steps matters, because later use counts and presence bits depend on the copies and
 * setters before them.
 */
#include "schemas/PortalUser/tests/PortalUserTestSupport.h"

#include "Zel/Os/ZelVector.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

/* Chosen only where the binding declares no function of that name: a request whose content is a
   choice is built by alternative, never from a choice handle or from nothing. */
struct PortalUserNoPlainBuilder_
{
};
// The template is declared without a body because it is named only inside decltype, where nothing
// is called. It accepts any arguments, yet a plain function taking exactly the argument types
// passed would win overload resolution, since a non-template is preferred when the conversions are
// equally good. Getting the marker type back therefore shows that there was no such function to
// win.
#define PU_NO_PLAIN_BUILDER_(name)                                                                           \
    template <typename... A>                                                                                 \
    PortalUserNoPlainBuilder_ name(A&&...)
// These declarations sit at global scope so that they overload with a global binding function of
// the same name. Placed inside the namespaces below, they would hide it and the check would pass
// regardless.
PU_NO_PLAIN_BUILDER_(ZelPortalUserProtocolJoinConferenceRequestContentCreateWithFieldsCStr);
PU_NO_PLAIN_BUILDER_(ZelPortalUserProtocolJoinConferenceRequestCreateWithFieldsCStr);
PU_NO_PLAIN_BUILDER_(ZelPortalUserProtocolDirectCallRequestContentCreateWithFieldsCStr);
PU_NO_PLAIN_BUILDER_(ZelPortalUserProtocolDirectCallRequestCreateWithFieldsCStr);

namespace
{
namespace QUILO_UNITY_ID
{

// Serves as an in-scope namespace that differs from the service's, to show that having some
// namespace in scope is not enough for a writer to leave out its own declaration.
#define SOAP11_NS_ "http://schemas.xmlsoap.org/soap/envelope/"
// Both macros paste the verb onto a fixed prefix, so PU_(EntitySerialize) names
// ZelPortalUserProtocolEntitySerialize and PU_SP_(GetParticipantsResponseSetEntity) names
// ZelSharedPtr_ZelPortalUserProtocolGetParticipantsResponseSetEntity. Some operations are called
// under both prefixes, such as the empty-choice constructors in the join test, so the prefix
// decides which function is being tested.
#define PU_(verb) ZelPortalUserProtocol##verb
#define PU_SP_(verb) ZelSharedPtr_ZelPortalUserProtocol##verb

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

// Starts as an empty handle, so the destructor is valid whether or not a construct call filled it
// later. The tests rely on this when an ASSERT returns halfway and when they pass a handle that
// was deliberately left empty.
struct Handle_
{
    Handle_() { ZelSharedPtrConstructDefault(&h); }
    ~Handle_() { ZelSharedPtrDestruct(&h); }
    ZelSharedPtr h;
};

// The text goes in verbatim, so callers pass nested markup as it is and must escape character data
// themselves. With declare set, the namespace declaration lands in the start tag alone.
std::string Tag_(const char* name, const std::string& text, bool declare = false)
{
    return std::string("<") + name + (declare ? PU_DECLARE_ : "") + ">" + text + "</" + name + ">";
}

/* T13 with no name writes the content alone; T13w with the empty namespace declares on every child,
   with the service's once on the element; T16 always declares; F12 declares only a namespace not in
   scope. */
TEST(ZelSchemaPortalUserGroupThree, NamesAndNamespacesOfTheWriters)
{
    // An ampersand and a less-than sign are put in the two values so that the expected strings
    // also prove the escaping of character data.
    Handle_ v;
    ASSERT_NE(nullptr, PU_SP_(UnmuteAudioRequestConstructWithFieldsCStr)(&v.h, "c&1", "p<2", A_()));
    const std::string children = "<conferenceID>c&amp;1</conferenceID><participantID>p&lt;2</participantID>";
    const std::string declared = "<conferenceID" PU_DECLARE_ ">c&amp;1</conferenceID><participantID" PU_DECLARE_
                                 ">p&lt;2</participantID>";
    // The first two rows show that a null name acts like an empty one. The third has no namespace
    // in scope, so both children carry the declaration. The fourth declares nothing because the
    // service's namespace is in scope already, and the fifth declares once on the element because
    // ns is given, even though it is in scope. The sixth leaves the element bare and declares on
    // both children, because the namespace in scope is another one.
    const struct
    {
        const char* name;
        const char* ns;
        const char* nsInScope;
        std::string expected;
    } cases[] = {
        {"", PU_NS_, PU_NS_, children},
        {nullptr, PU_NS_, PU_NS_, children},
        {"", "", "", declared},
        {"UnmuteAudioRequest", "", PU_NS_, Tag_("UnmuteAudioRequest", children)},
        {"UnmuteAudioRequest", PU_NS_, PU_NS_, Tag_("UnmuteAudioRequest", children, true)},
        {"UnmuteAudioRequest", "", SOAP11_NS_, Tag_("UnmuteAudioRequest", declared)},
    };
    for (const auto& c : cases)
    {
        // A std::string must not be built from a null pointer, so the null name gets a printable
        // substitute before it reaches the trace.
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " in " + c.nsInScope);
        EXPECT_EQ(c.expected, TestWritten([&](ZelString* o) { return PU_(UnmuteAudioRequestSerialize)(&v.h, c.name, "", c.ns, c.nsInScope, 0, o); }));
    }
    // This writer takes no in-scope argument. With an empty namespace it behaves like the last row
    // of the table, and with the service's like the fifth.
    EXPECT_EQ(Tag_("UnmuteAudioRequest", declared), TestWritten([&](ZelString* o) { return PU_(UnmuteAudioRequestSerializeInNamespace)(&v.h, "UnmuteAudioRequest", "", "", 0, o); }));
    EXPECT_EQ(Tag_("UnmuteAudioRequest", children, true), TestWritten([&](ZelString* o) { return PU_(UnmuteAudioRequestSerializeInNamespace)(&v.h, "UnmuteAudioRequest", "", PU_NS_, 0, o); }));
    // The output is expected to be the same for flag 0 and flag 1: for the root writer, for an
    // element given the service's namespace, and for one that finds it already in scope and so
    // declares nothing.
    for (uint32_t flag : {0u, 1u})
    {
        EXPECT_EQ(Tag_("UnmuteAudioRequest", children, true), TestWritten([&](ZelString* o) { return PU_(UnmuteAudioRequestSerializeRoot)(&v.h, flag, o); }));
        EXPECT_EQ(Tag_("UnmuteAudioRequest", children, true), TestWritten([&](ZelString* o) { return PU_(UnmuteAudioRequestSerializeElement)(&v.h, PU_NS_, "", flag, o); }));
        EXPECT_EQ(Tag_("UnmuteAudioRequest", children), TestWritten([&](ZelString* o) { return PU_(UnmuteAudioRequestSerializeElement)(&v.h, "", PU_NS_, flag, o); }));
    }
    /* The field writers follow the same rule on their own. */
    const ZelString* id = PU_(UnmuteAudioRequestGetConferenceID)(&v.h);
    EXPECT_EQ("<conferenceID>c&amp;1</conferenceID>", TestWritten([&](ZelString* o) { return PU_(UnmuteAudioRequestContentSerializeConferenceID)(id, PU_NS_, PU_NS_, 0, o); }));
    EXPECT_EQ("<conferenceID" PU_DECLARE_ ">c&amp;1</conferenceID>", TestWritten([&](ZelString* o) { return PU_(UnmuteAudioRequestContentSerializeConferenceID)(id, PU_NS_, "", 0, o); }));
}

/* The participant list: each optional field sets its own bit and is written in schema order; the
   entities are shared by a copy until one side changes, and a deep copy shares none. */
TEST(ZelSchemaPortalUserGroupThree, ParticipantsPresenceCopiesAndEntities)
{
    Handle_ v, entity;
    ASSERT_NE(nullptr, PU_(GetParticipantsResponseConstruct)(&v.h, -3, A_()));
    EXPECT_EQ(Tag_("GetParticipantsResponse", "<total>-3</total>", true), TestWritten([&](ZelString* o) { return PU_(GetParticipantsResponseSerializeRoot)(&v.h, 0, o); }));
    const ZelSharedPtr* content = PU_(GetParticipantsResponseGetContent)(&v.h);
    // total is a required field, so it owns no presence bit and the mask stays 0 although a value
    // has been given.
    EXPECT_EQ(0u, PU_(GetParticipantsResponseContentGetPresence)(content));

    ASSERT_NE(nullptr, PU_(EntityConstructCStr)(&entity.h, "e1", 0, "Ann", "100", A_()));
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, A_());
    // The same handle goes in twice, so the list holds two uses of one body and the response has
    // to write the entity twice.
    ASSERT_TRUE(ZelVectorPushBack(&list, &entity.h) && ZelVectorPushBack(&list, &entity.h));
    // The setters run in the order webcast, entity, recorderName, which is not the order of the
    // expected XML, so the comparison below proves that the writer does not follow the calls.
    ASSERT_NE(nullptr, PU_SP_(GetParticipantsResponseSetWebcast)(&v.h, ZEL_TRUE));
    ASSERT_NE(nullptr, PU_SP_(GetParticipantsResponseSetEntity)(&v.h, &list));
    ASSERT_NE(nullptr, PU_SP_(GetParticipantsResponseSetRecorderNameCStr)(&v.h, "r"));
    // The local list has to go before the uses are counted. What is left is the entity handle
    // itself and the two list elements held by the response, which makes 3.
    ZelVectorDestruct(&list);
    // 0x1a sets bits 1, 3 and 4. Bit 4 belongs to the entity list, which alone gives 0x10 in
    // SetRecorderName_, and bits 1 and 3 belong to recorderName and webcast.
    EXPECT_EQ(0x1au, PU_(GetParticipantsResponseContentGetPresence)(PU_(GetParticipantsResponseGetContent)(&v.h)));
    // The entity is written with the service's namespace in scope, as it is inside the response,
    // so its text carries no declaration and can be placed in the expected string unchanged.
    const std::string entityXml = TestWritten([&](ZelString* o) { return PU_(EntitySerialize)(&entity.h, "Entity", "", "", PU_NS_, 0, o); });
    EXPECT_EQ(Tag_("GetParticipantsResponse", "<total>-3</total><recorderName>r</recorderName><webcast>true</webcast>" + entityXml + entityXml, true),
              TestWritten([&](ZelString* o) { return PU_(GetParticipantsResponseSerializeRoot)(&v.h, 0, o); }));
    EXPECT_EQ(3, PortalUserUseCount(&entity.h));

    Handle_ copy, deep;
    // The copy takes another use of the whole response body and the deep copy gets entities of its
    // own, so neither adds a use of this entity and the count stays at 3.
    PU_SP_(GetParticipantsResponseConstructCopy)(&copy.h, &v.h);
    ASSERT_NE(nullptr, PU_SP_(GetParticipantsResponseConstructDeepCopy)(&deep.h, &v.h));
    EXPECT_EQ(3, PortalUserUseCount(&entity.h));
    // The first write through the copy gives it a private content. That content copies the entity
    // list and so adds two uses, taking the count from 3 to 5, while the identifier set here stays
    // invisible to the source.
    ASSERT_NE(nullptr, PU_SP_(GetParticipantsResponseSetRecorderID)(&copy.h, 9));
    /* The copy's own content now shares the entities with the source's. */
    EXPECT_EQ(5, PortalUserUseCount(&entity.h));
    // The getter returns a pointer that is null while the field is absent, so a missing value can
    // be told from a stored 0.
    EXPECT_EQ(nullptr, PU_(GetParticipantsResponseGetRecorderID)(&v.h));
    EXPECT_EQ(9, *PU_(GetParticipantsResponseGetRecorderID)(&copy.h));
    EXPECT_EQ(TestWritten([&](ZelString* o) { return PU_(GetParticipantsResponseSerializeRoot)(&v.h, 0, o); }),
              TestWritten([&](ZelString* o) { return PU_(GetParticipantsResponseSerializeRoot)(&deep.h, 0, o); }));
    /* Setting a field twice keeps one bit and the last value. */
    ASSERT_NE(nullptr, PU_SP_(GetParticipantsResponseSetRecorderNameCStr)(&v.h, "s"));
    EXPECT_EQ(0x1au, PU_(GetParticipantsResponseContentGetPresence)(PU_(GetParticipantsResponseGetContent)(&v.h)));
    EXPECT_EQ("s", PortalUserText(PU_(GetParticipantsResponseGetRecorderName)(&v.h)));
    /* A type-level setter on an empty handle answers NULL and builds nothing. */
    Handle_ empty;
    EXPECT_EQ(nullptr, PU_SP_(GetParticipantsResponseSetRecorderNameCStr)(&empty.h, "x"));
    EXPECT_EQ(nullptr, PU_SP_(GetParticipantsResponseSetTotal)(&empty.h, 1));
    EXPECT_EQ(nullptr, empty.h.object);
}

/* The join request's choice: each way of building it picks its alternative; setting one releases
   the other; kind 0 writes nothing and answers true; names of the kinds. */
TEST(ZelSchemaPortalUserGroupThree, JoinConferenceChoice)
{
    // The null pointer only lends its type to the checks below. They name it inside decltype,
    // which evaluates nothing, and the cast to void further down keeps the compiler from reporting
    // it as unused.
    const ZelSharedPtr* held = nullptr;
// The check happens at compile time. If a builder with these exact argument types were declared,
// the call would pick it over the template, the result would no longer be the marker type and the
// build would stop.
#define PU_IS_ABSENT_(name, ...)                                                                             \
    static_assert(std::is_same_v<decltype(name(__VA_ARGS__)), PortalUserNoPlainBuilder_>)
    PU_IS_ABSENT_(ZelPortalUserProtocolJoinConferenceRequestContentCreateWithFieldsCStr, held, A_());
    PU_IS_ABSENT_(ZelPortalUserProtocolJoinConferenceRequestContentCreateWithFieldsCStr, A_());
    PU_IS_ABSENT_(ZelPortalUserProtocolJoinConferenceRequestCreateWithFieldsCStr, held, A_());
    PU_IS_ABSENT_(ZelPortalUserProtocolJoinConferenceRequestCreateWithFieldsCStr, A_());
    PU_IS_ABSENT_(ZelPortalUserProtocolDirectCallRequestContentCreateWithFieldsCStr, held, A_());
    PU_IS_ABSENT_(ZelPortalUserProtocolDirectCallRequestCreateWithFieldsCStr, held, A_());
#undef PU_IS_ABSENT_
    (void)held;

    EXPECT_STREQ("conferenceID", PU_(JoinConferenceRequestContentChoiceKindToString)(1));
    EXPECT_STREQ("extension", PU_(JoinConferenceRequestContentChoiceKindToString)(2));
    // The values tried lie on both sides of the valid kinds 1 and 2. They include 0, the kind of a
    // choice with nothing selected, which has no name of its own.
    for (int32_t other : {0, 3, -1})
        EXPECT_STREQ("Unknown enum", PU_(JoinConferenceRequestContentChoiceKindToString)(other));

    Handle_ byText, byId, byExtension, content, choice;
    // The plain constructor is given just a text. The comparison with byConference shows that it
    // selects the conferenceID alternative, as the explicitly named constructor does.
    ASSERT_NE(nullptr, PU_(JoinConferenceRequestConstruct)(&byText.h, "c1", A_()));
    ASSERT_NE(nullptr, PU_SP_(JoinConferenceRequestConstructWithConferenceIDCStr)(&byId.h, "c1", A_()));
    ASSERT_NE(nullptr, PU_SP_(JoinConferenceRequestConstructWithExtensionCStr)(&byExtension.h, "42", A_()));
    ASSERT_NE(nullptr, PU_SP_(JoinConferenceRequestContentConstructWithExtensionCStr)(&content.h, "42", A_()));
    ASSERT_NE(nullptr, PU_SP_(JoinConferenceRequestContentChoiceConstructEmpty)(&choice.h, A_()));
    const std::string byConference = Tag_("JoinConferenceRequest", "<conferenceID>c1</conferenceID>", true);
    EXPECT_EQ(byConference, TestWritten([&](ZelString* o) { return PU_(JoinConferenceRequestSerializeRoot)(&byText.h, 0, o); }));
    EXPECT_EQ(byConference, TestWritten([&](ZelString* o) { return PU_(JoinConferenceRequestSerializeRoot)(&byId.h, 0, o); }));
    EXPECT_EQ("<extension>42</extension>", TestWritten([&](ZelString* o) { return PU_(JoinConferenceRequestContentSerialize)(&content.h, "", "", PU_NS_, PU_NS_, 0, o); }));
    EXPECT_EQ(0, PU_SP_(JoinConferenceRequestContentChoiceGetKind)(&choice.h));
    Handle_ emptyChoice;
    ASSERT_NE(nullptr, PU_(JoinConferenceRequestContentChoiceConstructEmpty)(&emptyChoice.h, A_()));
    EXPECT_EQ(0, PU_SP_(JoinConferenceRequestContentChoiceGetKind)(&emptyChoice.h));
    // TestWritten returns a marker text when a write fails, which the sweep test below relies on.
    // Expecting an empty string therefore tells a success without output apart from a failure.
    EXPECT_EQ("", TestWritten([&](ZelString* o) { return PU_(JoinConferenceRequestContentChoiceSerialize)(&choice.h, "", "", PU_NS_, "", 0, o); }));

    /* PIN then referenceNumber, each only once set, after the choice. */
    ASSERT_NE(nullptr, PU_SP_(JoinConferenceRequestSetReferenceNumberCStr)(&byExtension.h, "ref"));
    ASSERT_NE(nullptr, PU_(JoinConferenceRequestSetPIN)(&byExtension.h, "1234"));
    EXPECT_EQ(Tag_("JoinConferenceRequest", "<extension>42</extension><PIN>1234</PIN><referenceNumber>ref</referenceNumber>", true),
              TestWritten([&](ZelString* o) { return PU_(JoinConferenceRequestSerializeRoot)(&byExtension.h, 0, o); }));

    /* Switching the alternative on a copy leaves the source as it was. */
    Handle_ copy;
    PU_SP_(JoinConferenceRequestConstructCopy)(&copy.h, &byExtension.h);
    // Selecting conferenceID on the copy changes its kind from 2 to 1 and drops the extension. PIN
    // and referenceNumber lie outside the choice and come through unchanged.
    ASSERT_NE(nullptr, PU_SP_(JoinConferenceRequestSetConferenceIDCStr)(&copy.h, "c2"));
    EXPECT_EQ(1, PU_SP_(JoinConferenceRequestContentChoiceGetKind)(PU_(JoinConferenceRequestGetChoice)(&copy.h)));
    EXPECT_EQ(2, PU_SP_(JoinConferenceRequestContentChoiceGetKind)(PU_(JoinConferenceRequestGetChoice)(&byExtension.h)));
    EXPECT_EQ(Tag_("JoinConferenceRequest", "<conferenceID>c2</conferenceID><PIN>1234</PIN><referenceNumber>ref</referenceNumber>", true),
              TestWritten([&](ZelString* o) { return PU_(JoinConferenceRequestSerializeRoot)(&copy.h, 0, o); }));
    Handle_ empty;
    // The rule for empty handles is tried at both levels, through the request setter and through
    // the content setter.
    EXPECT_EQ(nullptr, PU_SP_(JoinConferenceRequestSetExtensionCStr)(&empty.h, "1"));
    EXPECT_EQ(nullptr, PU_SP_(JoinConferenceRequestContentSetExtensionCStr)(&empty.h, "1"));
}

/* A writer that cannot grow its output answers false and writes no end tag after the part it
   could not write: an alternative of a choice, and a fault element inside a detail. */
TEST(ZelSchemaPortalUserGroupThree, AFailingAlternativeFailsTheRequestWithoutItsEndTag)
{
    Handle_ join, direct;
    // Both values are built from the default allocator and only the output string uses the test
    // allocator, so refused memory hits the growth of the output and not the values being written.
    const std::string longText(300, 'x');
    ASSERT_NE(nullptr, PU_(JoinConferenceRequestConstruct)(&join.h, longText.c_str(), A_()));
    ASSERT_NE(nullptr, PU_(DirectCallRequestConstruct)(&direct.h, longText.c_str(), A_()));
    const struct
    {
        const char* start;
        const ZelSharedPtr* value;
        ZelBool (*write)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t, ZelString*);
    } cases[] = {
        {"<JoinConferenceRequest>", &join.h, PU_(JoinConferenceRequestSerialize)},
        {"<DirectCallRequest>", &direct.h, PU_(DirectCallRequestSerialize)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.start);
        ZelTestAllocator allocator;
        ZelString out;
        ASSERT_NE(nullptr, ZelStringConstructDefault(&out, allocator.get()));
        // The reservation has to come before FailNow. It leaves room for the start tag, 23
        // characters for the join request and 19 for the direct call, so the write gets going and
        // fails later, when the 300 characters of text demand growth.
        ASSERT_TRUE(ZelStringReserve(&out, 64));
        allocator.FailNow();
        // Dropping the first and last character of the start tag gives the bare name, so 23
        // characters become the 21 of JoinConferenceRequest.
        const std::string name(c.start + 1, strlen(c.start) - 2);
        EXPECT_FALSE(c.write(c.value, name.c_str(), "", "", PU_NS_, 0, &out));
        const std::string written = TestText(&out);
        // The start tag must stand complete at position 0, closing bracket included, which also
        // shows that the element carries no declaration while the service's namespace is in scope.
        EXPECT_EQ(0u, written.find(c.start)) << written;
        EXPECT_EQ(std::string::npos, written.find("</" + name)) << written;
        // The allocator works again before the string made from it is destructed, and the string
        // goes before the allocator, which leaves scope at the end of this turn.
        allocator.Heal();
        ZelStringDestruct(&out);
    }
}

/* An optional text whose value cannot be built leaves its field absent. */
bool SetRecorderName_(ZelSharedPtr* list)
{
    // The caller must have set the entity list and no other optional field, because the failure
    // branch expects a mask of exactly 0x10. Returning false then ends the caller's chain of
    // conditions, so the run counts as unfinished.
    if (PU_SP_(GetParticipantsResponseSetRecorderNameCStr)(list, "a recorder name of some length") != NULL)
        return true;
    EXPECT_EQ(nullptr, PU_(GetParticipantsResponseGetRecorderName)(list));
    EXPECT_EQ(0x10u, PU_(GetParticipantsResponseContentGetPresence)(PU_(GetParticipantsResponseGetContent)(list)));
    return false;
}

/* Every failing allocation over the participant list with its entities and over the join request
   leaves nothing behind, and a failed change leaves the value it was called on whole. */
TEST(ZelSchemaPortalUserGroupThree, EveryAllocationFailureLeaksNothing)
{
    // The callback builds everything afresh and reports whether it got to the end, so a run cut
    // short by a refused allocation answers false.
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator)
        {
            ZelAllocator* a = allocator.get();
            ZelSharedPtr list, entity, join, copy, deep, deepJoin;
            // The handles are made empty before anything can fail, so the loop at the end may
            // destruct them whichever step was the last to succeed.
            for (ZelSharedPtr* h : {&list, &entity, &join, &copy, &deep, &deepJoin})
                ZelSharedPtrConstructDefault(h);
            ZelVector<ZelSharedPtr> entities;
            ZelVectorConstructDefault(&entities, a);
            bool done = false;
            // The chain stops at the first call that fails. The entity list is set before
            // SetRecorderName_ runs, since the check in its failure branch counts on it.
            if (PU_(EntityConstructCStr)(&entity, "an entity identifier", 0, "a display name", "an extension", a) &&
                ZelVectorPushBack(&entities, &entity) && ZelVectorPushBack(&entities, &entity) &&
                PU_(GetParticipantsResponseConstruct)(&list, 2, a) &&
                PU_SP_(GetParticipantsResponseSetEntity)(&list, &entities) && SetRecorderName_(&list) &&
                PU_(JoinConferenceRequestConstruct)(&join, "a conference identifier", a))
            {
                ZelSharedPtr_ZelPortalUserProtocolJoinConferenceRequestConstructCopy(&copy, &join);
                // The copy still shares its body with join here, so this call has to split the two
                // and build the new text, and it may fail in either part.
                if (PU_SP_(JoinConferenceRequestSetExtensionCStr)(&copy, "an extension of some length") == NULL)
                {
                    /* The value copied from keeps its alternative whole; the copy keeps it when its
                       private choice could not be made, and holds nothing chosen when the new text
                       could not be built. */
                    const ZelSharedPtr* held = PU_(JoinConferenceRequestGetChoice)(&join);
                    EXPECT_EQ(1, PU_SP_(JoinConferenceRequestContentChoiceGetKind)(held));
                    EXPECT_EQ("a conference identifier",
                              PortalUserText(PU_(JoinConferenceRequestContentChoiceGetConferenceID)(held)));
                    const ZelSharedPtr* choice = PU_(JoinConferenceRequestGetChoice)(&copy);
                    if (PU_SP_(JoinConferenceRequestContentChoiceGetKind)(choice) != 0)
                    {
                        EXPECT_EQ(1, PU_SP_(JoinConferenceRequestContentChoiceGetKind)(choice));
                        EXPECT_EQ(
                            "a conference identifier",
                            PortalUserText(PU_(JoinConferenceRequestContentChoiceGetConferenceID)(choice)));
                    }
                }
                else if (PU_(JoinConferenceRequestSetPIN)(&copy, "a PIN of some length here") &&
                         PU_SP_(GetParticipantsResponseConstructDeepCopy)(&deep, &list) &&
                         PU_SP_(JoinConferenceRequestConstructDeepCopy)(&deepJoin, &copy))
                {
                    // The allocator is handed to TestWritten as well, so the growth of the output
                    // strings is part of the sweep. done turns true only when both deep copies
                    // have been written.
                    done = TestWritten([&](ZelString* o) { return PU_(GetParticipantsResponseSerializeRoot)(&deep, 0, o); }, a) != "<failed>" &&
                           TestWritten([&](ZelString* o) { return PU_(JoinConferenceRequestSerializeRoot)(&deepJoin, 0, o); }, a) != "<failed>";
                }
            }
            // This clean-up is reached on success and failure alike. The checks above use EXPECT,
            // because ASSERT would return past it and does not compile in a function that returns
            // a value.
            ZelVectorDestruct(&entities);
            for (ZelSharedPtr* h : {&list, &entity, &join, &copy, &deep, &deepJoin})
                ZelSharedPtrDestruct(h);
            return done;
        },
        10);
}

/* A password sent or read back reaches no log line at any level, whether the request is built,
   copied, written or read with validation on, well formed or not. */
TEST(ZelSchemaPortalUserGroupThree, UpdatePasswordRequestLogsNoPassword)
{
    // The value contains characters that change when escaped. The searches at the end use two
    // pieces free of such characters, so they would find the password in its raw form and in its
    // escaped form.
    const char secret[] = "Pw-7q&<secret>";
    const char escaped[] = "Pw-7q&amp;&lt;secret>";
    // Capture starts before the first value is built and is still running when the messages are
    // read, so construction, copying, writing and parsing all fall inside it.
    ZelLogCapture log(ZelXsdParserGetLogCategory(),
                      {ZEL_LOGLEVEL_FATAL, ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO,
                       ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_SENT, ZEL_LOGLEVEL_RECEIVED, ZEL_LOGLEVEL_ENTER,
                       ZEL_LOGLEVEL_LEAVE});
    Handle_ v, deep;
    ASSERT_NE(nullptr, PU_(UpdatePasswordRequestConstruct)(&v.h, secret, A_()));
    ASSERT_NE(nullptr, PU_SP_(UpdatePasswordRequestConstructDeepCopy)(&deep.h, &v.h));
    const std::string written = TestWritten([&](ZelString* o) { return PU_(UpdatePasswordRequestSerializeRoot)(&deep.h, 0, o); });
    EXPECT_EQ(Tag_("UpdatePasswordRequest", std::string("<password>") + escaped + "</password>", true), written);
    // After the well-formed document come a repeated password element, an unexpected element name,
    // a password with an attribute and a child, and a text that ends inside the element. The
    // password thus stands both in element text and in an attribute value, where an error message
    // might quote it.
    const std::string documents[] = {
        written,
        Tag_("UpdatePasswordRequest", std::string("<password>") + escaped + "</password><password>" + escaped + "</password>", true),
        Tag_("UpdatePasswordRequest", std::string("<pass>") + escaped + "</pass>", true),
        Tag_("UpdatePasswordRequest", std::string("<password a=\"") + escaped + "\">" + escaped + "<x/></password>", true),
        std::string("<UpdatePasswordRequest" PU_DECLARE_ "><password>") + escaped,
    };
    // Five documents under three option sets make fifteen parses. Whether a parse succeeds is not
    // checked, because the test is about the log alone, but a returned value still has to be
    // deleted.
    for (const std::string& doc : documents)
        for (uint32_t options : {0u, ZEL_XSD_OPTION_VALIDATE, ZEL_XSD_OPTION_VALIDATE | ZEL_XSD_OPTION_STRICT})
        {
            ZelSharedPtr* read = ZelXsdBindingParse(&kZelPortalUserProtocolUpdatePasswordRequestRootCell, doc.data(),
                                                    doc.size(), options, A_());
            if (read != NULL)
                ZelXsdBindingDelete(read);
        }
    for (const std::string& line : log.Messages())
    {
        EXPECT_EQ(std::string::npos, line.find("Pw-7q")) << line;
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
    }
}

/* A group-3 vector's EraseRange answers the position it was given as last: after the erasure it
   addresses the element that stood (last - first) places further on, or lies past the new end. */
TEST(ZelSchemaPortalUserGroupThree, EraseRangeAnswersTheLastPositionGiven)
{
    struct Unit
    {
        const char* name;
        ZelSharedPtr* (*constructDefault)(ZelSharedPtr*, ZelAllocator*);
        ZelSharedPtr* (*eraseRange)(ZelVector<ZelSharedPtr>*, ZelSharedPtr*, ZelSharedPtr*);
    };
// The macro forms the trace text, the default constructor and the erase function from one type
// name, so a row cannot pair functions of different types.
#define ERASE_UNIT_(U) Unit{#U, PU_SP_(U##ConstructDefault), ZelVector_ZelPortalUserProtocol##U##EraseRange}
    // The choice is the one row written out by hand. Its constructor slot needs the common
    // two-argument signature, which a lambda without captures provides by supplying the text
    // itself.
    const Unit units[] = {
        ERASE_UNIT_(CancelOutboundCallRequest), ERASE_UNIT_(CancelOutboundCallRequestContent),
        ERASE_UNIT_(CreateRoomResponse), ERASE_UNIT_(CreateRoomResponseContent),
        ERASE_UNIT_(CreateWebcastPINRequest), ERASE_UNIT_(CreateWebcastPINRequestContent),
        ERASE_UNIT_(CreateWebcastPINResponse), ERASE_UNIT_(CreateWebcastPINResponseContent),
        ERASE_UNIT_(DeleteRoomRequest), ERASE_UNIT_(DeleteRoomRequestContent),
        ERASE_UNIT_(GetConferenceIDRequest), ERASE_UNIT_(GetConferenceIDRequestContent),
        ERASE_UNIT_(GetEntityByRoomKeyResponse), ERASE_UNIT_(GetEntityByRoomKeyResponseContent),
        ERASE_UNIT_(GetParticipantsRequest), ERASE_UNIT_(GetParticipantsRequestContent),
        ERASE_UNIT_(GetParticipantsResponse), ERASE_UNIT_(GetParticipantsResponseContent),
        ERASE_UNIT_(GetRoomProfilesRequest), ERASE_UNIT_(GetRoomProfilesRequestContent),
        ERASE_UNIT_(GetUserNameRequest), ERASE_UNIT_(GetUserNameRequestContent),
        ERASE_UNIT_(JoinConferenceRequest), ERASE_UNIT_(JoinConferenceRequestContent),
        ERASE_UNIT_(JoinConferenceResponse), ERASE_UNIT_(JoinConferenceResponseContent),
        ERASE_UNIT_(LeaveConferenceResponse), ERASE_UNIT_(LeaveConferenceResponseContent),
        ERASE_UNIT_(MuteAudioResponse), ERASE_UNIT_(MuteAudioResponseContent),
        ERASE_UNIT_(RemoveModeratorURLResponse), ERASE_UNIT_(RemoveModeratorURLResponseContent),
        ERASE_UNIT_(RemoveWebcastURLResponse), ERASE_UNIT_(RemoveWebcastURLResponseContent),
        ERASE_UNIT_(SetRoomProfileResponse), ERASE_UNIT_(SetRoomProfileResponseContent),
        ERASE_UNIT_(StartVideoResponse), ERASE_UNIT_(StartVideoResponseContent),
        ERASE_UNIT_(StopLectureModeResponse), ERASE_UNIT_(StopLectureModeResponseContent),
        ERASE_UNIT_(UnmuteAudioRequest), ERASE_UNIT_(UnmuteAudioRequestContent),
        ERASE_UNIT_(UnraiseHandResponse), ERASE_UNIT_(UnraiseHandResponseContent),
        ERASE_UNIT_(UpdatePasswordRequest), ERASE_UNIT_(UpdatePasswordRequestContent),
        ERASE_UNIT_(WhatIsMyIPAddressRequest), ERASE_UNIT_(WhatIsMyIPAddressRequestContent),
        Unit{"JoinConferenceRequestContentChoice",
             [](ZelSharedPtr* h, ZelAllocator* a)
             { return PU_SP_(JoinConferenceRequestContentChoiceConstructWithExtensionCStr)(h, "e", a); },
             ZelVector_ZelPortalUserProtocolJoinConferenceRequestContentChoiceEraseRange},
    };
#undef ERASE_UNIT_
    for (const Unit& u : units)
    {
        SCOPED_TRACE(u.name);
        Handle_ values[4];
        ZelVector<ZelSharedPtr> v;
        ZelVectorConstructDefault(&v, A_());
        for (Handle_& value : values)
        {
            ASSERT_NE(nullptr, u.constructDefault(&value.h, A_()));
            ASSERT_NE(nullptr, ZelVectorInsert(&v, v.end, &value.h));
        }
        // The position is saved before anything is erased. Erasing from index 1 up to but not
        // including 3 removes two of four elements and moves the fourth to index 1, yet the answer
        // is still begin + 3, one past the new end at begin + 2. A caller therefore must not go on
        // iterating from it as it would after a standard container's erase.
        ZelSharedPtr* const last = v.begin + 3;
        EXPECT_EQ(v.begin + 1, u.eraseRange(&v, v.begin + 1, v.begin + 1)); /* nothing erased */
        EXPECT_EQ(last, u.eraseRange(&v, v.begin + 1, last));
        ASSERT_EQ(2u, ZelVectorSize(&v));
        EXPECT_EQ(values[3].h.object, v.begin[1].object);
        // The old end is saved because erasing changes v.end. With both remaining elements gone,
        // the answer is still that old position, although the size is 0.
        ZelSharedPtr* const end = v.end;
        EXPECT_EQ(end, u.eraseRange(&v, v.begin, end)); /* now past the new end */
        EXPECT_EQ(0u, ZelVectorSize(&v));
        ZelVectorDestruct(&v);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
