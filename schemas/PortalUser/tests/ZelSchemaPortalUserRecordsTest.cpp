/*
 * Builds portal user protocol values through their C constructors and setters, writes them as XML
 * and compares the exact bytes with text spelled out here. Most document checks go through one
 * helper, which also validates against the schema, parses the text back and writes it again,
 * driven by small records that pair an element name with its write, parse and free functions.
 * Around that path the tests look at object identity and use counts, to tell shared content from
 * copies on write and deep copies. The rest covers the enumeration conversions, their descriptors
 * and the callbacks the parser uses, called directly. A handle lives in a small owner, while a
 * value returned by a parse function has to be given back to the destroy function of the same
 * type.
 */
#include "schemas/PortalUser/tests/PortalUserTestSupport.h"
#include "schemas/PortalUser/ZelSchemaPortalUserRoutines.h"

#include "Zel/Os/ZelVector.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

// The shape shared by the type writers, so that one helper can drive them all; PortalUserWritten
// receives such a pointer together with the value and the element name.
typedef ZelBool (*Writer_)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t,
                           ZelString*);
// Returns a newly made handle, or null when the text is refused. The caller owns the result and
// gives it to the Free_ of the same type.
typedef ZelSharedPtr* (*Parser_)(const char*, ZelAllocator*);
typedef void (*Free_)(ZelSharedPtr*);

/* A global element's type writer and its parse entry. */
struct Element_
{
    // Used for the expected tags and also handed to the writer, so it must have the exact spelling
    // of the schema element, including a small first letter where there is one.
    const char* name;
    Writer_ write;
    Parser_ parse;
    // Takes what parse returned. It is not for handles built in place inside a Value_, which are
    // released by that owner's destructor.
    Free_ free;
};
// Pastes Type into the three function names, so a record cannot mix the functions of two types.
// The element name is given apart because it can differ in case: "muteAudioServerAllRequest" goes
// with MuteAudioServerAllRequest.
#define PU_ELEMENT_(name, Type)                                                                              \
    Element_                                                                                                 \
    {                                                                                                        \
        name, ZelPortalUserProtocol##Type##Serialize, ZelPortalUserProtocol##Type##ParseCStr,                \
            ZelPortalUserProtocol##Type##Destroy                                                             \
    }

// Owns one handle for a scope. The constructor gives the handle a valid empty state, so the
// destructor can run even when a build step fails and ASSERT leaves the test before anything was
// stored in it.
struct Value_
{
    ZelSharedPtr h;
    Value_() { ZelSharedPtrConstructDefault(&h); }
    ~Value_() { ZelSharedPtrDestruct(&h); }
};

/* Writes the value as a document root, checks the bytes and the schema, reads them back and
   expects the same bytes again. */
void ExpectDocument_(const Element_& e, const ZelSharedPtr* value, const std::string& inner,
                     bool valid = true)
{
    // The root carries the namespace declaration and has separate start and end tags even when
    // inner is empty. No white space is added between elements, so a change of layout in the
    // writer fails the comparison.
    const std::string expected = std::string("<") + e.name + PU_DECLARE_ ">" + inner + "</" + e.name + ">";
    const std::string written = PortalUserWritten(e.write, value, e.name);
    // Not fatal on purpose of the flow: a byte mismatch is reported and the reading back below
    // still runs on what was really written.
    EXPECT_EQ(expected, written);
    // A caller passes false for a value whose code lies outside its enumeration, since the
    // resulting empty element is not one of the listed texts. The bytes and the reading back are
    // still checked.
    if (valid)
        ExpectValidXml(written, PortalUserSchema());
    ZelSharedPtr* again = e.parse(written.c_str(), Default_());
    // A fatal failure here returns from this helper alone; the calling test carries on with its
    // next statement.
    ASSERT_NE(nullptr, again) << written;
    // Compared with the first output, not with the expected text, so this judges the parse and
    // second write by themselves and does not repeat a failure already reported above.
    EXPECT_EQ(written, PortalUserWritten(e.write, again, e.name));
    e.free(again);
}

// Returns h itself on success and null on failure, which is what the build step of a case has to
// return. The setter's own result serves only as a yes or no.
ZelSharedPtr* DismissWithPin_(ZelSharedPtr* h, const char* pin)
{
    // The PIN can be set only on a constructed request, so a failed construct ends here and the
    // setter never sees the handle.
    if (ZelPortalUserProtocolDismissRaisedHandRequestConstructCStr(h, "c", "p", Default_()) == NULL)
        return NULL;
    return ZelPortalUserProtocolDismissRaisedHandRequestSetModeratorPIN(h, pin) ? h : NULL;
}

TEST(ZelSchemaPortalUserRecords, RequiredFieldsAlwaysAndOptionalOnesWhenPresentInSchemaOrder)
{
    const Element_ createRoom = PU_ELEMENT_("CreateRoomRequest", CreateRoomRequest);
    const Element_ joinIpc = PU_ELEMENT_("JoinIPCConferenceRequest", JoinIPCConferenceRequest);
    // Three cases use this element. Without a PIN no moderatorPIN is written; an empty PIN gives
    // an empty element, so presence does not depend on the text; and in the escaped PIN the
    // characters ", & and < become references while > and ' stay as they are.
    const Element_ dismiss = PU_ELEMENT_("DismissRaisedHandRequest", DismissRaisedHandRequest);
    const Element_ muteAll = PU_ELEMENT_("muteAudioServerAllRequest", MuteAudioServerAllRequest);
    // The default value of this response has nothing to write, unlike the default
    // GetUserNameResponse below, whose required realUserName appears as an empty element.
    const Element_ conferenceId = PU_ELEMENT_("GetConferenceIDResponse", GetConferenceIDResponse);
    const Element_ features = PU_ELEMENT_("GetPortalFeaturesRequest", GetPortalFeaturesRequest);
    const Element_ userName = PU_ELEMENT_("GetUserNameResponse", GetUserNameResponse);
    const Element_ startRecording = PU_ELEMENT_("StartRecordingRequest", StartRecordingRequest);
    const Element_ muteVideo = PU_ELEMENT_("muteVideoServerAllRequest", MuteVideoServerAllRequest);
    struct Case
    {
        const Element_* element;
        // Receives a handle already in its empty state and returns null if a step failed. It must
        // return the handle it was given, or at least a value that is not null, for the case to go
        // on.
        std::function<ZelSharedPtr*(ZelSharedPtr*)> build;
        const char* inner;
    } const cases[] = {
        {&createRoom,
         [](ZelSharedPtr* h)
         { return ZelSharedPtr_ZelPortalUserProtocolCreateRoomRequestConstructDefault(h, Default_()); },
         "<name></name><extension></extension>"},
        {&joinIpc,
         [](ZelSharedPtr* h)
         {
             // The && keeps the optional setter from running on a request that was not
             // constructed. The conditional then turns the combined result into the handle that
             // the case expects.
             return ZelPortalUserProtocolJoinIPCConferenceRequestConstructCStr(h, "u", "d", Default_()) &&
                            ZelPortalUserProtocolJoinIPCConferenceRequestSetReferenceNumber(h, "42")
                        ? h
                        : nullptr;
         },
         "<local-part>u</local-part><domain>d</domain><referenceNumber>42</referenceNumber>"},
        {&dismiss,
         [](ZelSharedPtr* h)
         { return ZelPortalUserProtocolDismissRaisedHandRequestConstructCStr(h, "c", "p", Default_()); },
         "<conferenceID>c</conferenceID><participantID>p</participantID>"},
        {&dismiss, [](ZelSharedPtr* h) { return DismissWithPin_(h, "a\"b&c<d>e'f"); },
         "<conferenceID>c</conferenceID><participantID>p</participantID>"
         "<moderatorPIN>a&quot;b&amp;c&lt;d>e'f</moderatorPIN>"},
        {&dismiss, [](ZelSharedPtr* h) { return DismissWithPin_(h, ""); },
         "<conferenceID>c</conferenceID><participantID>p</participantID><moderatorPIN></moderatorPIN>"},
        {&muteAll,
         [](ZelSharedPtr* h) {
             // Both fields are required, so even the default writes them: an empty ID and the word
             // false. The next case builds the same type with the flag 7 and expects true, so the
             // number itself never reaches the text.
             return ZelSharedPtr_ZelPortalUserProtocolMuteAudioServerAllRequestConstructDefault(h,
                                                                                                Default_());
         },
         "<conferenceID></conferenceID><muteState>false</muteState>"},
        {&muteAll,
         [](ZelSharedPtr* h)
         { return ZelPortalUserProtocolMuteAudioServerAllRequestConstructCStr(h, "c", 7, Default_()); },
         "<conferenceID>c</conferenceID><muteState>true</muteState>"},
        {&conferenceId,
         [](ZelSharedPtr* h)
         { return ZelSharedPtr_ZelPortalUserProtocolGetConferenceIDResponseConstructDefault(h, Default_()); },
         ""},
        {&features,
         [](ZelSharedPtr* h) {
             // Another type whose default has no children; the document is then the bare root with
             // its namespace declaration.
             return ZelSharedPtr_ZelPortalUserProtocolGetPortalFeaturesRequestConstructDefault(h, Default_());
         },
         ""},
        {&userName,
         [](ZelSharedPtr* h)
         { return ZelSharedPtr_ZelPortalUserProtocolGetUserNameResponseConstructDefault(h, Default_()); },
         "<realUserName></realUserName>"},
        {&startRecording,
         [](ZelSharedPtr* h)
         { return ZelSharedPtr_ZelPortalUserProtocolStartRecordingRequestConstructDefault(h, Default_()); },
         "<conferenceID></conferenceID><recorderPrefix></recorderPrefix><webcast>false</webcast>"},
        {&muteVideo,
         [](ZelSharedPtr* h) {
             // Repeats the audio default for the video type. The two are separate types with their
             // own writers, so a pass for one says nothing about the other.
             return ZelSharedPtr_ZelPortalUserProtocolMuteVideoServerAllRequestConstructDefault(h,
                                                                                                Default_());
         },
         "<conferenceID></conferenceID><muteState>false</muteState>"},
    };
    for (const Case& c : cases)
    {
        // Names the failing case in the report by its expected children, since the cases share the
        // assertion lines below.
        SCOPED_TRACE(c.inner);
        // A new owner for each case: the value is released at the end of the iteration, and no
        // field can carry over into the next case.
        Value_ v;
        ASSERT_NE(nullptr, c.build(&v.h));
        ExpectDocument_(*c.element, &v.h, c.inner);
    }
}

// The setters are called in an order unlike the schema's, so the expected text shows that the
// writer decides the order and not the sequence of calls.
TEST(ZelSchemaPortalUserRecords, EntityAndRoomModeWriteWildcardsLastAndTheirRoomModeNested)
{
    const Element_ roomModeElement = PU_ELEMENT_("RoomMode", RoomMode);
    const Element_ entityElement = PU_ELEMENT_("Entity", Entity);
    Value_ roomMode, entity;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolRoomModeConstructDefault(&roomMode.h, Default_()));
    // The two required flags are written as false by default, while hasModeratorPIN is missing
    // because it has not been set.
    ExpectDocument_(roomModeElement, &roomMode.h, "<isLocked>false</isLocked><hasPIN>false</hasPIN>");
    // Setting an optional flag to 0 makes it present. Presence is kept apart from the value, so
    // false is written where nothing was written before.
    ASSERT_NE(nullptr, ZelPortalUserProtocolRoomModeSetHasModeratorPIN(&roomMode.h, 0));
    ExpectDocument_(
        roomModeElement, &roomMode.h,
        "<isLocked>false</isLocked><hasPIN>false</hasPIN><hasModeratorPIN>false</hasModeratorPIN>");

    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolEntityConstructDefault(&entity.h, Default_()));
    /* EntityType has no value until one is set: an empty element, not "Member". */
    const std::string bare = PortalUserWritten(entityElement.write, &entity.h, "Entity");
    // Compared directly and not through ExpectDocument_, so this half-filled entity is neither
    // validated against the schema nor read back.
    EXPECT_EQ("<Entity" PU_DECLARE_
              "><entityID></entityID><EntityType></EntityType><displayName></displayName>"
              "<extension></extension></Entity>",
              bare);

    // Holds elements for the wildcard part as finished XML text, one string for each element.
    ZelVector<ZelString> extra;
    ZelVectorConstructDefault(&extra, Default_());
    // The attribute quotes and the angle brackets come out unchanged in the document below:
    // wildcard text is written as markup and is not escaped, unlike the display name with its &.
    ASSERT_TRUE(ZelVectorAppendCStr(&extra, "<x:tag a=\"1\" xmlns:x=\"urn:x\">t</x:tag>", ZEL_FALSE));
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetEntityID(&entity.h, "e1"));
    // Set before appshare, the room mode and the language, yet expected after all of them as the
    // last child.
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetAny(&entity.h, &extra));
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetAppshare(&entity.h, 1));
    // The entity refers to the same room mode object that roomMode holds; the identity checks at
    // the end of this test depend on that.
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetRoomMode(&entity.h, &roomMode.h));
    // Codes count from 0 in the order of the language list: en is 0, zh_CN is 8 and zh_TW is 11.
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetLanguage(&entity.h, 11));
    // Code 1 is Room, between Member at 0 and Legacy at 2.
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetEntityType(&entity.h, 1));
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetDisplayName(&entity.h, "A & B"));
    ExpectDocument_(entityElement, &entity.h,
                    "<entityID>e1</entityID><EntityType>Room</EntityType><displayName>A &amp; B</displayName>"
                    "<extension></extension><Language>zh_TW</Language><RoomMode><isLocked>false</isLocked>"
                    "<hasPIN>false</hasPIN><hasModeratorPIN>false</hasModeratorPIN></RoomMode>"
                    "<appshare>true</appshare><x:tag a=\"1\" xmlns:x=\"urn:x\">t</x:tag>");
    ZelVectorDestruct(&extra);

    /* Making the content exclusive copies the Entity, not its RoomMode. */
    Value_ other;
    // Copies the handle, so at this moment both entities refer to the same object. The setter
    // below is the first thing to part them.
    ZelSharedPtrConstructCopy(&other.h, &entity.h);
    // Read after the handle copy and before the setter. Taken earlier or later, the difference of
    // one checked below would not belong to the setter alone.
    const int32_t modeUses = PortalUserUseCount(&roomMode.h);
    // Changing a shared entity gives the copy a content object of its own and leaves the source's
    // content where it was.
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetTenant(&other.h, "t"));
    EXPECT_NE(ZelPortalUserProtocolEntityGetContent(&entity.h)->object,
              ZelPortalUserProtocolEntityGetContent(&other.h)->object);
    EXPECT_EQ(roomMode.h.object, ZelPortalUserProtocolEntityGetRoomMode(&other.h)->object);
    // The new content holds a share of its own in the unchanged room mode, which accounts for
    // exactly one more use.
    EXPECT_EQ(modeUses + 1, PortalUserUseCount(&roomMode.h));
}

// Also follows one filter through a search request at each level of sharing: before a change,
// after a change, after exclusive copies of the outer layers, and after a deep copy.
TEST(ZelSchemaPortalUserRecords, FilterKeepsSchemaOrderAndSearchRequestsShareIt)
{
    const Element_ filterElement = PU_ELEMENT_("Filter", Filter);
    const Element_ searchElement = PU_ELEMENT_("SearchRequest", SearchRequest);
    Value_ filter, request, copy, deep;
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterConstruct(&filter.h, Default_()));
    // Each field of a filter is optional, so a new one has no children at all.
    ExpectDocument_(filterElement, &filter.h, "");
    // The request is made while the filter is still empty and keeps that state, which is checked
    // after the setters have run.
    ASSERT_NE(nullptr, ZelPortalUserProtocolSearchRequestConstruct(&request.h, &filter.h, Default_()));
    // The filter is shared with the request at this point, so this setter has to separate the two
    // before it stores the text.
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterSetQuery(&filter.h, "a&b"));
    // Code 2 stands for Legacy, and 1 in the next call for DESC, as ASC is 0.
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterSetEntityType(&filter.h, 2));
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterSetDir(&filter.h, 1));
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterSetSortBy(&filter.h, "name"));
    // The limit is signed: -1 is written as "-1". Likewise the start of 0 below is written,
    // because being set counts and not being nonzero.
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterSetLimit(&filter.h, -1));
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterSetStart(&filter.h, 0));
    // Starts with start and ends with query, although query was set first and start last.
    const char* const fields = "<start>0</start><limit>-1</limit><sortBy>name</sortBy><dir>DESC</dir>"
                               "<EntityType>Legacy</EntityType><query>a&amp;b</query>";
    ExpectDocument_(filterElement, &filter.h, fields);
    /* The request made before the setters shares nothing with their copies on write. */
    ExpectDocument_(searchElement, &request.h, "<Filter></Filter>");

    // A construct fills the handle anew, so the share that the first request holds is released
    // before the same handle is used again.
    ZelSharedPtrDestruct(&request.h);
    ASSERT_NE(nullptr, ZelPortalUserProtocolSearchRequestConstruct(&request.h, &filter.h, Default_()));
    // Drops this test's handle to the filter. The request must keep the filter alive through its
    // own share, or the next document would lose its fields.
    ZelSharedPtrClear(&filter.h);
    ExpectDocument_(searchElement, &request.h, std::string("<Filter>") + fields + "</Filter>");

    ZelSharedPtrConstructCopy(&copy.h, &request.h);
    // Separates only the outer layer. The content beneath is taken out, made exclusive and put
    // back in the steps that follow, so that both layers are copied and the filter alone can still
    // be shared.
    ASSERT_TRUE(ZelSharedPtr_ZelPortalUserProtocolSearchRequestMakeExclusive(&copy.h));
    ZelSharedPtr content;
    // A second handle to the content, needed because the getter gives read access while making
    // exclusive replaces the object that a handle refers to.
    ZelSharedPtrConstructCopy(&content, ZelPortalUserProtocolSearchRequestGetContent(&copy.h));
    ASSERT_TRUE(ZelSharedPtr_ZelPortalUserProtocolSearchRequestContentMakeExclusive(&content));
    // Puts the separated content back; until then the copy still refers to the content it had
    // before.
    ASSERT_NE(nullptr, ZelPortalUserProtocolSearchRequestSetContent(&copy.h, &content));
    // The copy keeps its own share of the content, so this local one is given back here. A plain
    // ZelSharedPtr has no destructor to do so.
    ZelSharedPtrDestruct(&content);
    // Copying the two outer layers must not copy the filter: both requests still point to one
    // object.
    EXPECT_EQ(ZelPortalUserProtocolSearchRequestGetFilter(&request.h)->object,
              ZelPortalUserProtocolSearchRequestGetFilter(&copy.h)->object);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolSearchRequestConstructDeepCopy(&deep.h, &request.h));
    // A deep copy goes further than the exclusive copies above and makes a new filter as well.
    EXPECT_NE(ZelPortalUserProtocolSearchRequestGetFilter(&request.h)->object,
              ZelPortalUserProtocolSearchRequestGetFilter(&deep.h)->object);

    /* A direction outside the list is written as an empty element. */
    Value_ odd;
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterConstruct(&odd.h, Default_()));
    // The direction codes end at 1, so 5 has no text. The setter accepts it all the same, and the
    // element is written because the field is present.
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterSetDir(&odd.h, 5));
    /* A text without data counts as empty. */
    ZelString none;
    ZelStringConstructDefault(&none, Default_());
    ASSERT_NE(nullptr, ZelPortalUserProtocolFilterSetQueryStr(&odd.h, &none));
    ZelStringDestruct(&none);
    // The schema check is left out because an empty dir is not a listed direction. The query is
    // written as an empty element: it was set, even if from a string without data.
    ExpectDocument_(filterElement, &odd.h, "<dir></dir><query></query>", false);
}

// The three responses have the same shape but separate functions. Four arrays are walked with one
// index, so row i must mean the same type in results, defaults, lists and totals.
TEST(ZelSchemaPortalUserRecords, SearchResultsWriteTheirEntitiesInListOrder)
{
    const Element_ results[] = {PU_ELEMENT_("SearchResponse", SearchResponse),
                                PU_ELEMENT_("SearchByEmailResponse", SearchByEmailResponse),
                                PU_ELEMENT_("SearchMyContactsResponse", SearchMyContactsResponse)};
    typedef ZelSharedPtr* (*Default)(ZelSharedPtr*, ZelAllocator*);
    typedef ZelVector<ZelSharedPtr>* (*SetList)(ZelSharedPtr*, const ZelVector<ZelSharedPtr>*);
    typedef int32_t* (*SetTotal)(ZelSharedPtr*, int32_t);
    const Default defaults[] = {ZelSharedPtr_ZelPortalUserProtocolSearchResponseConstructDefault,
                                ZelSharedPtr_ZelPortalUserProtocolSearchByEmailResponseConstructDefault,
                                ZelSharedPtr_ZelPortalUserProtocolSearchMyContactsResponseConstructDefault};
    const SetList lists[] = {ZelPortalUserProtocolSearchResponseSetEntity,
                             ZelPortalUserProtocolSearchByEmailResponseSetEntity,
                             ZelPortalUserProtocolSearchMyContactsResponseSetEntity};
    const SetTotal totals[] = {ZelPortalUserProtocolSearchResponseSetTotal,
                               ZelPortalUserProtocolSearchByEmailResponseSetTotal,
                               ZelPortalUserProtocolSearchMyContactsResponseSetTotal};
    // The second list stays empty, to compare setting an empty list with never setting one.
    ZelVector<ZelSharedPtr> entities, none;
    ZelVectorConstructDefault(&entities, Default_());
    ZelVectorConstructDefault(&none, Default_());
    // The ids are deliberately out of alphabetical order, so a writer that sorted or reversed the
    // list would fail.
    for (const char* id : {"b", "a", "c"})
    {
        Value_ e;
        // Entity type 0 is Member, and the two empty strings still give elements because both
        // fields are required.
        ASSERT_NE(nullptr, ZelPortalUserProtocolEntityConstructCStr(&e.h, id, 0, "", "", Default_()));
        // Inserting at the end appends. The end is read from the list again for each call, since
        // an insertion moves it. The list keeps its own share, so e can be released when the
        // iteration ends.
        ASSERT_NE(nullptr, ZelVectorInsert(&entities, entities.end, &e.h));
    }
    // The part after entityID is the same for each entity, so the expected text below spells out
    // only the ids.
    const std::string entity =
        "<EntityType>Member</EntityType><displayName></displayName><extension></extension>";
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(results[i].name);
        Value_ v;
        ASSERT_NE(nullptr, defaults[i](&v.h, Default_()));
        ExpectDocument_(results[i], &v.h, "<total>0</total>");
        // An empty list must write the same document as a list that was never set.
        ASSERT_NE(nullptr, lists[i](&v.h, &none));
        ExpectDocument_(results[i], &v.h, "<total>0</total>");
        ASSERT_NE(nullptr, lists[i](&v.h, &entities));
        // The total is what the caller sets and is not counted from the list: -3 stands beside
        // three entities.
        ASSERT_NE(nullptr, totals[i](&v.h, -3));
        ExpectDocument_(results[i], &v.h,
                        "<total>-3</total><Entity><entityID>b</entityID>" + entity +
                            "</Entity><Entity><entityID>a"
                            "</entityID>" +
                            entity + "</Entity><Entity><entityID>c</entityID>" + entity + "</Entity>");
    }
    // Must come before the list is destroyed. Each v ended with its iteration, so the list's own
    // share is the only one left.
    EXPECT_EQ(1, PortalUserUseCount(&entities.begin[0])); /* the results gave their shares back */
    ZelVectorDestruct(&entities);
    ZelVectorDestruct(&none);
}

/* A copy shares the entities and their room modes with its source; a deep copy shares neither, yet
   writes the same document. */
TEST(ZelSchemaPortalUserRecords, SearchResultCopiesShareTheirEntitiesAndDeepCopiesDoNot)
{
    const Element_ result = PU_ELEMENT_("SearchResponse", SearchResponse);
    Value_ entity, mode, response, copy, deep;
    // Type code 1 is Room; "d" and "x" become the display name and the extension.
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntityConstructCStr(&entity.h, "e", 1, "d", "x", Default_()));
    // The arguments 1 and 0 become isLocked true and hasPIN false. The moderator flag is not set,
    // so it is missing from the expected document.
    ASSERT_NE(nullptr, ZelPortalUserProtocolRoomModeConstruct(&mode.h, 1, 0, Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetRoomMode(&entity.h, &mode.h));
    ZelVector<ZelSharedPtr> entities;
    ZelVectorConstructDefault(&entities, Default_());
    ASSERT_NE(nullptr, ZelVectorInsert(&entities, entities.end, &entity.h));
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelPortalUserProtocolSearchResponseConstructDefault(&response.h, Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolSearchResponseSetEntity(&response.h, &entities));
    ASSERT_NE(nullptr, ZelPortalUserProtocolSearchResponseSetTotal(&response.h, 1));
    // The response holds its own shares, so the list can go before the copies are made.
    ZelVectorDestruct(&entities);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolSearchResponseConstructCopy(&copy.h, &response.h));
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelPortalUserProtocolSearchResponseConstructDeepCopy(&deep.h, &response.h));

    // The pointer belongs to the response and is not freed here; it is good as long as the
    // response is alive and unchanged.
    const ZelVector<ZelSharedPtr>* source = ZelPortalUserProtocolSearchResponseGetEntity(&response.h);
    const ZelVector<ZelSharedPtr>* shared = ZelPortalUserProtocolSearchResponseGetEntity(&copy.h);
    const ZelVector<ZelSharedPtr>* own = ZelPortalUserProtocolSearchResponseGetEntity(&deep.h);
    // A null list would crash the size checks and the reads of begin[0], so this has to be fatal.
    ASSERT_TRUE(source != nullptr && shared != nullptr && own != nullptr);
    ASSERT_EQ(1u, ZelVectorSize(shared));
    ASSERT_EQ(1u, ZelVectorSize(own));
    EXPECT_TRUE(ZelSharedPtr_ZelPortalUserProtocolEntityEqual(&source->begin[0], &shared->begin[0]));
    // The deep copy writes the same document as its source, yet compares as not equal: this
    // comparison follows the identity of the objects and not their fields.
    EXPECT_FALSE(ZelSharedPtr_ZelPortalUserProtocolEntityEqual(&source->begin[0], &own->begin[0]));
    const ZelSharedPtr* sourceMode = ZelPortalUserProtocolEntityGetRoomMode(&source->begin[0]);
    const ZelSharedPtr* ownMode = ZelPortalUserProtocolEntityGetRoomMode(&own->begin[0]);
    ASSERT_TRUE(sourceMode != nullptr && ownMode != nullptr);
    // The room mode sits one level below the entity, so this shows that the deep copy reaches
    // nested handles too.
    EXPECT_NE(sourceMode->object, ownMode->object);

    const std::string document =
        "<total>1</total><Entity><entityID>e</entityID><EntityType>Room</EntityType>"
        "<displayName>d</displayName><extension>x</extension><RoomMode><isLocked>true"
        "</isLocked><hasPIN>false</hasPIN></RoomMode></Entity>";
    ExpectDocument_(result, &response.h, document);
    // Different objects throughout, but the same bytes as the source.
    ExpectDocument_(result, &deep.h, document);
}

// The choice is first changed through a separate handle, which must not reach the request, and
// then through the request's own setters.
TEST(ZelSchemaPortalUserRecords, InvitationChoiceHoldsOneAlternativeAndCopiesOnWrite)
{
    const Element_ invite = PU_ELEMENT_("InviteToConferenceRequest", InviteToConferenceRequest);
    Value_ request, copy, deep, choice;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolInviteToConferenceRequestConstructDefault(
                           &request.h, Default_()));
    // With no alternative chosen, neither entityID nor invite is written. The text is compared
    // directly, without the schema check or the reading back.
    EXPECT_EQ("<InviteToConferenceRequest" PU_DECLARE_
              "><conferenceID></conferenceID></InviteToConferenceRequest>",
              PortalUserWritten(invite.write, &request.h, invite.name));
    // Shares the request's choice until the first setter below, which has to give this handle an
    // object of its own.
    ZelSharedPtrConstructCopy(&choice.h, ZelPortalUserProtocolInviteToConferenceRequestGetChoice(&request.h));
    ASSERT_NE(nullptr,
              ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSetEntityID(&choice.h, "e"));
    ASSERT_NE(nullptr,
              ZelPortalUserProtocolInviteToConferenceRequestContentChoiceSetInvite(&choice.h, "come"));
    // Kind 2 follows from setting invite last; 0 is the kind of a choice with nothing selected.
    // Selecting one alternative replaces the other.
    EXPECT_EQ(2, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetKind(&choice.h));
    // The entity ID set a moment ago is gone, and its getter says so with null and not with an old
    // or empty text.
    EXPECT_EQ(nullptr, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetEntityID(&choice.h));
    EXPECT_EQ(0, ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetKind(
                     ZelPortalUserProtocolInviteToConferenceRequestGetChoice(&request.h)))
        << "the request's choice was copied before it changed";
    /* The type offers no setter of the choice handle: its alternative is chosen through the type. */
    ASSERT_NE(nullptr, ZelPortalUserProtocolInviteToConferenceRequestSetEntityIDCStr(&request.h, "e"));
    // Replaces the entity ID chosen on the line before, so the document below holds invite alone.
    ASSERT_NE(nullptr, ZelPortalUserProtocolInviteToConferenceRequestSetInviteCStr(&request.h, "come"));
    ASSERT_NE(nullptr, ZelPortalUserProtocolInviteToConferenceRequestSetConferenceID(&request.h, "c"));
    ExpectDocument_(invite, &request.h, "<conferenceID>c</conferenceID><invite>come</invite>");

    /* A copy's new selection leaves the source's alone; a deep copy shares no choice. */
    ZelSharedPtrConstructCopy(&copy.h, &request.h);
    // Made before the copy changes its selection, so the deep copy must still write the invite
    // afterwards.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolInviteToConferenceRequestConstructDeepCopy(
                           &deep.h, &request.h));
    EXPECT_NE(ZelPortalUserProtocolInviteToConferenceRequestGetChoice(&request.h)->object,
              ZelPortalUserProtocolInviteToConferenceRequestGetChoice(&deep.h)->object);
    // The copy shares the request's choice up to here. The three documents that follow show that
    // only the copy moved to entityID.
    ASSERT_NE(nullptr, ZelPortalUserProtocolInviteToConferenceRequestSetEntityIDCStr(&copy.h, "x"));
    ExpectDocument_(invite, &copy.h, "<conferenceID>c</conferenceID><entityID>x</entityID>");
    ExpectDocument_(invite, &request.h, "<conferenceID>c</conferenceID><invite>come</invite>");
    ExpectDocument_(invite, &deep.h, "<conferenceID>c</conferenceID><invite>come</invite>");

    /* A refused choice body leaves no content half made. */
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator)
        {
            // Left unset because the construct fills it. When that fails the handle is not
            // destructed, so the construct itself must have returned whatever it had already taken
            // from the allocator.
            ZelSharedPtr h;
            if (ZelSharedPtr_ZelPortalUserProtocolInviteToConferenceRequestConstructDefault(
                    &h, allocator.get()) == nullptr)
                return false;
            // A construct that reports success must have a choice object; a request with none
            // would break the setters and getters that go through it.
            EXPECT_NE(nullptr, ZelPortalUserProtocolInviteToConferenceRequestGetChoice(&h)->object);
            // Comes before the return, so that a successful round also gives all its memory back
            // to the allocator.
            ZelSharedPtrDestruct(&h);
            return true;
        },
        2);
}

TEST(ZelSchemaPortalUserRecords, LogInRequestWritesItsClientTypeOnlyWhenSet)
{
    const Element_ login = PU_ELEMENT_("LogInRequest", LogInRequest);
    struct Case
    {
        // Wider than the 32-bit code and signed, so that -1 cannot collide with a real code.
        int64_t code; /* -1 leaves it unset */
        const char* inner;
        // False only for 20, the first code after the list, which runs from W at 0 through T at 7
        // to D at 19.
        bool valid;
    } const cases[] = {{-1, "", true},
                       {0, "<ClientType>W</ClientType>", true},
                       {7, "<ClientType>T</ClientType>", true},
                       {19, "<ClientType>D</ClientType>", true},
                       {20, "<ClientType></ClientType>", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        Value_ v;
        ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolLogInRequestConstructDefault(&v.h, Default_()));
        // Skipped for -1, so an unset field can be told from code 0, which writes W.
        if (c.code >= 0)
            ASSERT_NE(nullptr, ZelPortalUserProtocolLogInRequestSetClientType(&v.h, (uint32_t)c.code));
        ExpectDocument_(login, &v.h, c.inner, c.valid);
        Value_ deep;
        ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolLogInRequestConstructDeepCopy(&deep.h, &v.h));
        // Compares the two outputs with each other, which covers the unset field and the unlisted
        // code 20 as well: a deep copy keeps both states.
        EXPECT_EQ(PortalUserWritten(login.write, &v.h, login.name),
                  PortalUserWritten(login.write, &deep.h, login.name));
    }
}

/* Every acknowledgement writes "OK" whatever its code, and declares the namespace only outside it. */
TEST(ZelSchemaPortalUserRecords, AcknowledgementsWriteOkWhateverTheirCode)
{
    // Takes a pointer to the code, unlike the type writers above, which take a handle.
    typedef ZelBool (*WriteOk)(const uint32_t*, const char*, const char*, uint32_t, ZelString*);
    const WriteOk writers[] = {ZelPortalUserProtocolStopRecordingResponseSerializeOK,
                               ZelPortalUserProtocolPauseRecordingResponseSerializeOK,
                               ZelPortalUserProtocolLogOutResponseSerializeOK,
                               ZelPortalUserProtocolDismissRaisedHandResponseSerializeOK,
                               ZelPortalUserProtocolMuteVideoServerAllResponseSerializeOK,
                               ZelPortalUserProtocolCancelOutboundCallResponseSerializeOK,
                               ZelPortalUserProtocolRemoveRoomProfileResponseSerializeOK};
    for (WriteOk write : writers)
        for (uint32_t code : {0u, 1u, (uint32_t)ZEL_XSD_ENUM_UNKNOWN})
        {
            // The two namespace arguments decide the declaration. With the empty one first the tag
            // is bare; swapped, as in the next check, the same element declares the namespace.
            EXPECT_EQ("<OK>OK</OK>",
                      TestWritten([&](ZelString* out) { return write(&code, "", PU_NS_, 0, out); }));
            EXPECT_EQ("<OK" PU_DECLARE_ ">OK</OK>",
                      TestWritten([&](ZelString* out) { return write(&code, PU_NS_, "", 0, out); }));
        }

    const Element_ acks[] = {PU_ELEMENT_("DeleteRoomResponse", DeleteRoomResponse),
                             PU_ELEMENT_("muteVideoServerAllResponse", MuteVideoServerAllResponse),
                             PU_ELEMENT_("disconnectConferenceAllResponse", DisconnectConferenceAllResponse),
                             PU_ELEMENT_("RemoveRoomProfileResponse", RemoveRoomProfileResponse)};
    for (const Element_& e : acks)
    {
        SCOPED_TRACE(e.name);
        Value_ v;
        // Finds the default construct by comparing writer pointers with the rows of acks. The last
        // branch takes whatever is left, so a row added to acks needs a branch of its own here.
        ZelSharedPtr* (*make)(ZelSharedPtr*, ZelAllocator*) =
            e.write == acks[0].write ? ZelSharedPtr_ZelPortalUserProtocolDeleteRoomResponseConstructDefault
            : e.write == acks[1].write
                ? ZelSharedPtr_ZelPortalUserProtocolMuteVideoServerAllResponseConstructDefault
            : e.write == acks[2].write
                ? ZelSharedPtr_ZelPortalUserProtocolDisconnectConferenceAllResponseConstructDefault
                : ZelSharedPtr_ZelPortalUserProtocolRemoveRoomProfileResponseConstructDefault;
        ASSERT_NE(nullptr, make(&v.h, Default_()));
        ExpectDocument_(e, &v.h, "<OK>OK</OK>");
    }
    /* A default response holds OK itself; the reader takes "OK" as 0. */
    Value_ v;
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelPortalUserProtocolDeleteRoomResponseConstructDefault(&v.h, Default_()));
    // Dereferenced directly: OK is a required field, so its getter has a value to point to in a
    // default response.
    EXPECT_EQ(0u, *ZelPortalUserProtocolDeleteRoomResponseGetOK(&v.h));
    ZelSharedPtr* parsed = ZelPortalUserProtocolDeleteRoomResponseParseCStr(
        "<DeleteRoomResponse" PU_DECLARE_ "><OK>OK</OK></DeleteRoomResponse>", Default_());
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ(0u, *ZelPortalUserProtocolDeleteRoomResponseGetOK(parsed));
    ZelPortalUserProtocolDeleteRoomResponseDestroy(parsed);

    /* The content writer over a type body writes the children alone. */
    const auto* body = static_cast<const ZelPortalUserProtocolDeleteRoomResponseBody*>(v.h.object);
    EXPECT_EQ("<OK" PU_DECLARE_ ">OK</OK>",
              TestWritten(
                  [&](ZelString* out) {
                      // Neither "x" nor "p" shows up in the result, because this writer adds no
                      // element of its own around the OK.
                      return ZelPortalUserProtocolDeleteRoomResponseContentSerialize(body, "x", "p", PU_NS_,
                                                                                     "", 0, out);
                  }));
}

/* The acknowledgements of the common types are built holding OK itself, at both levels; the others keep
   no literal until a reader or a setter fills them. */
TEST(ZelSchemaPortalUserRecords, SessionCommandResponsesAreBuiltHoldingOk)
{
    // Each case checks three ways to reach the value 0: a default type, a default content and a
    // parsed document.
    struct Case
    {
        const char* name;
        const char* element;
        ZelSharedPtr* (*makeType)(ZelSharedPtr*, ZelAllocator*);
        ZelSharedPtr* (*makeContent)(ZelSharedPtr*, ZelAllocator*);
        // Reads through a handle of the type. It does not fit a handle of the content, whose
        // object is read directly below.
        const uint32_t* (*get)(const ZelSharedPtr*);
        ZelSharedPtr* (*parse)(const char*, ZelAllocator*);
        void (*free)(ZelSharedPtr*);
    };
// #Type gives the label for the trace. The element name is separate because some of these elements
// begin with a small letter, as in "disconnectConferenceAllResponse".
#define PU_OK_CASE_(Type, element)                                                                           \
    Case                                                                                                     \
    {                                                                                                        \
        #Type, element, ZelSharedPtr_ZelPortalUserProtocol##Type##ConstructDefault,                          \
            ZelSharedPtr_ZelPortalUserProtocol##Type##ContentConstructDefault, ZelPortalUserProtocol##Type##GetOK, \
            ZelPortalUserProtocol##Type##ParseCStr, ZelPortalUserProtocol##Type##Destroy                     \
    }
    const Case cases[] = {
        PU_OK_CASE_(AddToMyContactsResponse, "AddToMyContactsResponse"),
        PU_OK_CASE_(DirectCallResponse, "DirectCallResponse"),
        PU_OK_CASE_(StartLectureModeResponse, "StartLectureModeResponse"),
        PU_OK_CASE_(DisconnectConferenceAllResponse, "disconnectConferenceAllResponse"),
        PU_OK_CASE_(MuteAudioServerAllResponse, "muteAudioServerAllResponse"),
        PU_OK_CASE_(SetPresenterResponse, "SetPresenterResponse"),
        PU_OK_CASE_(DeleteRoomResponse, "DeleteRoomResponse"),
        PU_OK_CASE_(UpdatePasswordResponse, "UpdatePasswordResponse"),
        PU_OK_CASE_(UnmuteAudioResponse, "UnmuteAudioResponse"),
        PU_OK_CASE_(CreateRoomPINResponse, "CreateRoomPINResponse"),
        PU_OK_CASE_(StartRecordingResponse, "StartRecordingResponse"),
    };
#undef PU_OK_CASE_
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Value_ type, content;
        ASSERT_NE(nullptr, c.makeType(&type.h, Default_()));
        EXPECT_EQ(0u, *c.get(&type.h));
        EXPECT_STREQ("OK", ZelPortalUserProtocolOKToString(*c.get(&type.h)));
        ASSERT_NE(nullptr, c.makeContent(&content.h, Default_()));
        // The content's object is the code itself, with no structure around it, hence the cast to
        // uint32_t.
        EXPECT_EQ(0u, *static_cast<const uint32_t*>(content.h.object));
        // Built by hand and not by the writer, so that the reader is judged alone.
        const std::string document =
            std::string("<") + c.element + PU_DECLARE_ "><OK>OK</OK></" + c.element + ">";
        ZelSharedPtr* parsed = c.parse(document.c_str(), Default_());
        ASSERT_NE(nullptr, parsed);
        EXPECT_EQ(0u, *c.get(parsed));
        c.free(parsed);
    }
    Value_ other;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolRemovePresenterResponseConstructDefault(&other.h, Default_()));
    // The contrast to the table: this type starts at the unknown code, so a default value cannot
    // be mistaken for a received OK.
    EXPECT_EQ((uint32_t)ZEL_XSD_ENUM_UNKNOWN, *ZelPortalUserProtocolRemovePresenterResponseGetOK(&other.h));
}

/* Enumerations: every listed text round trips; anything else leaves the value alone. */
TEST(ZelSchemaPortalUserRecords, EnumerationTextsAreMatchedExactly)
{
    // The position of a text in texts is its code, so the order of each list is part of what is
    // checked. The order of the rows matters too, as later checks pick Language as row 4 and
    // MemberStatus as row 5.
    struct Enumeration
    {
        // Returns nothing; whether a text was recognised shows only in whether the value changed.
        void (*fromString)(uint32_t*, const ZelString*);
        const char* (*toString)(uint32_t);
        uint32_t* (*constructDefault)(uint32_t*, ZelAllocator*);
        std::vector<const char*> texts;
    } const enumerations[] = {
        {ZelPortalUserProtocolOKFromString, ZelPortalUserProtocolOKToString, ZelPortalUserProtocolOKConstructDefault,
         {"OK"}},
        {ZelPortalUserProtocolClientTypeFromString,
         ZelPortalUserProtocolClientTypeToString,
         ZelPortalUserProtocolClientTypeConstructDefault,
         {"W", "M", "V", "R", "L", "S", "U", "T", "X", "I",
          "A", "P", "N", "O", "Q", "Y", "Z", "B", "C", "D"}},
        {ZelPortalUserProtocolMemberModeFromString,
         ZelPortalUserProtocolMemberModeToString,
         ZelPortalUserProtocolMemberModeConstructDefault,
         {"Available", "Away", "DoNotDisturb"}},
        {ZelPortalUserProtocolEntityTypeFromString,
         ZelPortalUserProtocolEntityTypeToString,
         ZelPortalUserProtocolEntityTypeConstructDefault,
         {"Member", "Room", "Legacy"}},
        {ZelPortalUserProtocolLanguageFromString,
         ZelPortalUserProtocolLanguageToString,
         ZelPortalUserProtocolLanguageConstructDefault,
         {"en", "de", "es", "fr", "it", "ja", "ko", "pt", "zh_CN", "fi", "pl", "zh_TW", "th", "ru", "tr"}},
        {ZelPortalUserProtocolMemberStatusFromString,
         ZelPortalUserProtocolMemberStatusToString,
         ZelPortalUserProtocolMemberStatusConstructDefault,
         {"Offline", "Online", "Busy", "BusyInOwnRoom", "Ringing", "RingAccepted", "RingRejected",
          "RingNoAnswer", "Alerting", "AlertCancelled"}},
        {ZelPortalUserProtocolRoomStatusFromString,
         ZelPortalUserProtocolRoomStatusToString,
         ZelPortalUserProtocolRoomStatusConstructDefault,
         {"Empty", "Full", "Occupied"}},
        {ZelPortalUserProtocolSortDirFromString, ZelPortalUserProtocolSortDirToString,
         ZelPortalUserProtocolSortDirConstructDefault, {"ASC", "DESC"}},
    };
    /* The construct hook of a cell that the parser's conversion or a setter fills: it stores nothing. */
    for (const Enumeration& e : enumerations)
    {
        // Any stored default would overwrite this 5. The hook returns the cell it was given and
        // leaves its contents alone.
        uint32_t value = 5;
        EXPECT_EQ(&value, e.constructDefault(&value, Default_())) << e.texts[0];
        EXPECT_EQ(5u, value) << e.texts[0];
    }
    // Converts one text and returns the cell afterwards. The cell starts at 77, beyond the longest
    // list of 20 texts, so getting 77 back means that nothing was stored.
    auto read = [](const Enumeration& e, const std::string& text)
    {
        ZelString s;
        ZelStringConstructDefault(&s, Default_());
        // Appends by length and not up to a NUL, which the check with an embedded NUL further down
        // needs.
        EXPECT_NE(nullptr, ZelStringAppendCStrLen(&s, text.data(), (uint32_t)text.size()));
        uint32_t value = 77;
        e.fromString(&value, &s);
        ZelStringDestruct(&s);
        return value;
    };
    for (const Enumeration& e : enumerations)
    {
        SCOPED_TRACE(e.texts[0]);
        for (uint32_t code = 0; code < e.texts.size(); ++code)
        {
            EXPECT_EQ(code, read(e, e.texts[code]));
            EXPECT_STREQ(e.texts[code], e.toString(code));
            // Used to show that case matters. The cast to unsigned char keeps tolower within the
            // range it is defined for.
            std::string lower = e.texts[code];
            for (char& ch : lower)
                ch = (char)tolower((unsigned char)ch);
            // Texts already in small letters, such as "en", equal their lowered form and would be
            // recognised, so they are passed over. "zh_CN" becomes "zh_cn" and must be refused.
            if (lower != e.texts[code])
                EXPECT_EQ(77u, read(e, lower));
            // White space is not trimmed on either side: a listed text with a blank before or
            // after it is an unlisted text.
            EXPECT_EQ(77u, read(e, std::string(" ") + e.texts[code]));
            EXPECT_EQ(77u, read(e, std::string(e.texts[code]) + " "));
        }
        EXPECT_EQ(77u, read(e, ""));
        // The first code past the end. For the three sort-like texts of RoomStatus this is 3, one
        // after Occupied.
        EXPECT_STREQ("ERROR!", e.toString((uint32_t)e.texts.size()));
        EXPECT_STREQ("ERROR!", e.toString(0xFFFFFFFFu));
    }
    /* The text ends at an embedded NUL; a string without data reads as empty. */
    EXPECT_EQ(2u, read(enumerations[5], std::string("Busy\0InOwnRoom", 14)));
    // The listed text is "zh_TW" with an underscore and capitals; neither the hyphen here nor the
    // small letters below match it.
    EXPECT_EQ(77u, read(enumerations[4], "zh-TW"));
    EXPECT_EQ(77u, read(enumerations[4], "zh_tw"));
    ZelString empty;
    ZelStringConstructDefault(&empty, Default_());
    // Starts at a listed code other than 0, so an empty string that was read as the first entry
    // would show.
    uint32_t value = 1;
    ZelPortalUserProtocolMemberModeFromString(&value, &empty);
    EXPECT_EQ(1u, value);
    ZelStringDestruct(&empty);
    // Accepts a text that is not in the list, which agrees with the parse under the validation
    // option further down.
    EXPECT_TRUE(ZelPortalUserProtocolMemberStatusValidate(nullptr, "Nowhere"));
}

/* The parser's record of each enumeration names its C type, in the descriptor and in its conversion. */
TEST(ZelSchemaPortalUserRecords, EnumerationDescriptorsNameTheirCType)
{
    const struct
    {
        const ZelXsdSimpleTypeDescriptor* descriptor;
        const char* name;
    } cases[] = {
        {&ZelXsdSimpleType_ZelPortalUserProtocolOK, "ZelPortalUserProtocolOK"},
        {&ZelXsdSimpleType_ZelPortalUserProtocolClientType, "ZelPortalUserProtocolClientType"},
        {&ZelXsdSimpleType_ZelPortalUserProtocolMemberMode, "ZelPortalUserProtocolMemberMode"},
        {&ZelXsdSimpleType_ZelPortalUserProtocolEntityType, "ZelPortalUserProtocolEntityType"},
        {&ZelXsdSimpleType_ZelPortalUserProtocolLanguage, "ZelPortalUserProtocolLanguage"},
        {&ZelXsdSimpleType_ZelPortalUserProtocolMemberStatus, "ZelPortalUserProtocolMemberStatus"},
        {&ZelXsdSimpleType_ZelPortalUserProtocolRoomStatus, "ZelPortalUserProtocolRoomStatus"},
        {&ZelXsdSimpleType_ZelPortalUserProtocolSortDir, "ZelPortalUserProtocolSortDir"},
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ(c.name, c.descriptor->typeName);
        EXPECT_STREQ(ZEL_PORTAL_USER_NS, c.descriptor->ns) << c.name;
        // The conversion is a second record reached through the descriptor, and it repeats the
        // type name, so both copies are compared.
        const ZelXsdSimpleTypeConversion* conversion = c.descriptor->converter;
        // Fatal, because the two checks after it read through this pointer.
        ASSERT_NE(nullptr, conversion) << c.name;
        EXPECT_STREQ(c.name, conversion->xmlTypeName);
        EXPECT_EQ(nullptr, conversion->constructInPlace) << c.name;
    }
}

/* A text outside a list is never read as one of its codes; an optional field stays present. */
TEST(ZelSchemaPortalUserRecords, UnlistedTextsReadAsTheUnknownCode)
{
    // Mixes unlisted texts in a required and an optional field with one listed text, to show that
    // the bad ones neither stop the parse nor disturb the good one.
    ZelSharedPtr* entity = ZelPortalUserProtocolEntityParseCStr(
        "<Entity" PU_DECLARE_
        "><entityID>e</entityID><EntityType>Robot</EntityType><displayName/><extension/>"
        "<Language>xx</Language><MemberStatus>Busy</MemberStatus></Entity>",
        Default_());
    ASSERT_NE(nullptr, entity);
    EXPECT_EQ((uint32_t)ZEL_XSD_ENUM_UNKNOWN, *ZelPortalUserProtocolEntityGetEntityType(entity));
    // Present but unknown: the getter gives a pointer, and the code behind it is the unknown one.
    // An absent field, like MemberMode below, gives null.
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntityGetLanguage(entity));
    EXPECT_EQ((uint32_t)ZEL_XSD_ENUM_UNKNOWN, *ZelPortalUserProtocolEntityGetLanguage(entity));
    // Busy is code 2, after Offline at 0 and Online at 1.
    EXPECT_EQ(2u, *ZelPortalUserProtocolEntityGetMemberStatus(entity));
    EXPECT_EQ(nullptr, ZelPortalUserProtocolEntityGetMemberMode(entity));
    // Released here because the same variable takes the next parsed entity.
    ZelPortalUserProtocolEntityDestroy(entity);

    /* With validation on, such a text is no reason to refuse the document. */
    const char* const status = "<Entity" PU_DECLARE_ "><entityID>e</entityID><EntityType>Room</EntityType>"
                               "<displayName/><extension/><MemberStatus>Nowhere</MemberStatus></Entity>";
    // The size leaves out the closing NUL, so the buffer is exactly the document.
    entity = ZelPortalUserProtocolEntityParseBufferWithFlags(status, strlen(status), ZEL_XSD_OPTION_VALIDATE,
                                                             Default_());
    ASSERT_NE(nullptr, entity);
    EXPECT_EQ((uint32_t)ZEL_XSD_ENUM_UNKNOWN, *ZelPortalUserProtocolEntityGetMemberStatus(entity));
    ZelPortalUserProtocolEntityDestroy(entity);

    // A small "w" is not the listed "W". The field counts as present all the same.
    ZelSharedPtr* login = ZelPortalUserProtocolLogInRequestParseCStr(
        "<LogInRequest" PU_DECLARE_ "><ClientType>w</ClientType></LogInRequest>", Default_());
    ASSERT_NE(nullptr, login);
    ASSERT_NE(nullptr, ZelPortalUserProtocolLogInRequestGetClientType(login));
    EXPECT_EQ((uint32_t)ZEL_XSD_ENUM_UNKNOWN, *ZelPortalUserProtocolLogInRequestGetClientType(login));
    ZelPortalUserProtocolLogInRequestDestroy(login);

    Value_ mode;
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelPortalUserProtocolSetMemberModeRequestConstructDefault(&mode.h, Default_()));
    // The mode is required but has no default of its own, so it starts at the unknown code and not
    // at 0, which would read as Available.
    EXPECT_EQ((uint32_t)ZEL_XSD_ENUM_UNKNOWN,
              *ZelPortalUserProtocolSetMemberModeRequestGetMemberMode(&mode.h));
}


/* The parser's callbacks under their own names: what each create makes, its destroy frees, and a
   type's set takes the content its particle made and refuses a particle of another type. */
TEST(ZelSchemaPortalUserCallbacks, CreateSetAndDestroyThroughTheirNames)
{
    ZelAllocator* a = Default_();
    // Create and destroy work on untyped pointers, so nothing but the pairing in this table keeps
    // a value with its own destroy function.
    const struct
    {
        void* (*create)(ZelAllocator*);
        void (*destroy)(void*, ZelAllocator*);
    } pairs[] = {
        {ZelPortalUserProtocolMyAccountRequestCreate_, ZelPortalUserProtocolMyAccountRequestDestroy_},
        {ZelPortalUserProtocolErrorMessageDetailContentCreate_, ZelPortalUserProtocolErrorMessageDetailContentDestroy_},
        {ZelPortalUserProtocolElementMyAccountRequestParticleCreate_, ZelPortalUserProtocolElementMyAccountRequestParticleDestroy_},
        {ZelPortalUserProtocolElementOKParticleCreate_, ZelPortalUserProtocolElementOKParticleDestroy_},
        {ZelPortalUserProtocolAccessOptionNameAlloc_, ZelPortalUserProtocolAccessOptionNameFree_},
    };
    for (const auto& pair : pairs)
    {
        void* value = pair.create(a);
        ASSERT_NE(nullptr, value);
        // Given the allocator that made the value, as the destroy functions do not take it from
        // the value here.
        pair.destroy(value, a);
    }
    void* detail = ZelPortalUserProtocolErrorMessageDetailCreate_(a);
    void* content = ZelPortalUserProtocolErrorMessageDetailContentParticleCreate_(a);
    ASSERT_NE(nullptr, detail);
    ASSERT_NE(nullptr, content);
    EXPECT_TRUE(ZelPortalUserProtocolErrorMessageDetailSetChild_(detail, content,
                                                                 &kZelPortalUserProtocolErrorMessageDetailContentParticle));
    // The content is the same as in the accepted call; only the particle differs, and that alone
    // must lead to the refusal.
    EXPECT_FALSE(ZelPortalUserProtocolErrorMessageDetailSetChild_(detail, content,
                                                                  &kZelPortalUserProtocolMyAccountRequestContentParticle));
    // The caller still destroys the content after it was accepted: setting a child does not take
    // over the pointer that was passed.
    ZelPortalUserProtocolErrorMessageDetailContentParticleDestroy_(content, a);
    ZelPortalUserProtocolErrorMessageDetailDestroy_(detail, a);

    // A simple global element's particle takes the value its type made, as the others do.
    void* ok = ZelPortalUserProtocolElementOKParticleCreate_(a);
    void* code = ZelPortalUserProtocolOKAlloc_(a);
    ASSERT_NE(nullptr, ok);
    ASSERT_NE(nullptr, code);
    *static_cast<uint32_t*>(ok) = 7;
    *static_cast<uint32_t*>(code) = 0;
    // Copies the value behind code into ok. The two start at 0 and 7, so the change to 0 is
    // visible, and each is freed by its own function afterwards.
    EXPECT_TRUE(ZelPortalUserProtocolElementOKParticleSetChild_(ok, code));
    EXPECT_EQ(0u, *static_cast<uint32_t*>(ok));
    ZelPortalUserProtocolOKFree_(code, a);
    ZelPortalUserProtocolElementOKParticleDestroy_(ok, a);
}
} // namespace QUILO_UNITY_ID
} // namespace
