/*
 * Exercises the conference data schema code from two sides: XML documents are parsed and read
 * through the getters, and values are built with constructors and setters, then read the same way.
 * Document_ wraps table markup in an envelope and Parsed_ owns the resulting root for the length
 * of a test. BuildCameraMessage_ assembles a message from its innermost parts outwards and hands
 * ownership to the caller only on success. Both paths are repeated under a failing allocator, so
 * every helper must clean up after stopping halfway.
 */
#include "schemas/CsConfData/ZelSchemaCsConfData.h"

#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// Ends in an open literal so that further literals can be joined to it at compile time; Document_
// relies on this for the Version element.
#define ROOT_ "<ConfDataMessage xmlns=\"" ZEL_CS_CONF_DATA_NS "\">"
const char* const kSchema = QUILO_SCHEMA_DIR "/CsConfData.xsd";

ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

// Owns one parsed root. The root is null when the document is refused, so a test has to check it
// before calling getters. Tests pass temporary strings and read values afterwards, so parsed
// values must not point into the text. Keep one object per parse: a copy would hold the same
// pointer and destroy it a second time.
struct Parsed_
{
    ZelSharedPtr* root = nullptr;
    explicit Parsed_(const std::string& text, ZelAllocator* allocator = Default_())
    {
        root = ZelCsConfDataParserMessageCreateFromXml(text.data(), text.size(), allocator);
    }
    ~Parsed_()
    {
        // A root made by the parser goes back through this call, while handles filled in place by
        // constructors are released with ZelSharedPtrDestruct.
        if (root != nullptr)
            ZelXsdRootValueDestroy(root);
    }
};

// Puts Version first, then the head, then the tables. Replacing the head lets a test alter or drop
// a member: passing only a MessageType gives a document that lacks its MessageId.
std::string Document_(const std::string& tables, const char* head = "<MessageId>5</MessageId><MessageType>Notify</MessageType>")
{
    return std::string(ROOT_ "<Version>1.0.1.0</Version>") + head + tables + "</ConfDataMessage>";
}

// Walks from message to table to Updates to the camera vector, and gives null when the message has
// no camera table. The vector still belongs to the message, so it must not be used after the
// message is released.
const ZelVector<ZelSharedPtr>* Cameras_(const ZelSharedPtr* message)
{
    const ZelSharedPtr* table = ZelCsConfDataParserMessageGetCameraTable(message);
    return table ? ZelCsConfDataParserCameraListTypeGetCameras(ZelCsConfDataParserCameraTableTypeGetUpdates(table)) : nullptr;
}

// The three items differ on purpose: a known InfoType with a name, a status followed by a foreign
// element, and an InfoType in the wrong case. The text up to and including the opening Updates tag
// is 39 characters long, and a later test cuts exactly that many, so a change to this prefix must
// be matched there.
const char* const kCameras =
    "<CameraTable><Full>TRUE</Full><Updates>"
    "<Cameras><InfoType>Add</InfoType><AltId>a1</AltId><CameraId>c1</CameraId><CameraName>One</CameraName></Cameras>"
    "<Cameras><InfoType>Other</InfoType><AltId>a2</AltId><CameraId>c2</CameraId><CameraStatus>on</CameraStatus>"
    "<x:note xmlns:x=\"urn:x\">kept</x:note></Cameras>"
    "<Cameras><InfoType>add</InfoType><AltId>a3</AltId><CameraId>c3</CameraId></Cameras>"
    "</Updates></CameraTable>";

TEST(ZelSchemaCsConfData, ReadsTablesItemByItemInDocumentOrder)
{
    // The default head is replaced to give MessageId in hexadecimal. The foreign element stands
    // after the last table, which makes it an extension of the message and not of a table.
    const std::string text =
        Document_(std::string(kCameras) +
                  "<RouterTable><Full>1</Full><Updates><Routers><InfoType>Change</InfoType><RouterId>r</RouterId>"
                  "<VideoOffOnJoin><Indication>Active</Indication><Age>0x10</Age></VideoOffOnJoin>"
                  "<AudioOffOnJoin><Indication>DC</Indication><Age>-5</Age></AudioOffOnJoin>"
                  "</Routers></Updates></RouterTable><x:after xmlns:x=\"urn:x\"><y/></x:after>",
                  "<MessageId>0x10</MessageId><MessageType>Notify</MessageType>");
    Parsed_ p(text);
    ASSERT_NE(nullptr, p.root);
    // MessageId accepts the hexadecimal form: 0x10 is 1 * 16 + 0 = 16.
    EXPECT_EQ(16u, *ZelCsConfDataParserMessageGetMessageId(p.root));
    EXPECT_EQ(2u, *ZelCsConfDataParserMessageGetMessageType(p.root));
    // The fixture spells this TRUE in capitals, and the router table uses 1; both read as 1.
    EXPECT_EQ(1, *ZelCsConfDataParserCameraTableTypeGetFull(ZelCsConfDataParserMessageGetCameraTable(p.root)));
    const ZelVector<ZelSharedPtr>* cameras = Cameras_(p.root);
    ASSERT_NE(nullptr, cameras);
    ASSERT_EQ(3u, ZelVectorSize(cameras));
    // Expected values in document order. Other has code 3, while lower-case add does not match Add
    // and gives ZEL_XSD_ENUM_UNKNOWN instead of failing the parse. A null name means the element
    // was absent.
    struct Item
    {
        const char* id;
        uint32_t info;
        const char* name;
    } const items[] = {{"c1", 0, "One"}, {"c2", 3, nullptr}, {"c3", ZEL_XSD_ENUM_UNKNOWN, nullptr}};
    for (size_t i = 0; i < 3; ++i)
    {
        const ZelSharedPtr* camera = &cameras->begin[i];
        EXPECT_EQ(items[i].id, TestText(ZelCsConfDataParserCameraTypeGetCameraId(camera)));
        EXPECT_EQ(items[i].info, *ZelCsConfDataParserCameraTypeGetInfoType(camera));
        const ZelString* name = ZelCsConfDataParserCameraTypeGetCameraName(camera);
        // Presence is compared first, so that the text is read only when there is a name and an
        // unexpected one still fails.
        EXPECT_EQ(items[i].name != nullptr, name != nullptr);
        if (name != nullptr)
            EXPECT_EQ(items[i].name, TestText(name));
    }
    // Only the foreign element lands in the extension; CameraStatus, which stands just before it,
    // is a known member and is not repeated here.
    const ZelVector<ZelString>* kept = ZelCsConfDataParserCameraTypeGetExtension(&cameras->begin[1]);
    ASSERT_NE(nullptr, kept);
    ASSERT_EQ(1u, ZelVectorSize(kept));
    EXPECT_EQ("<x:note xmlns:x=\"urn:x\">kept</x:note>", TestText(&kept->begin[0]));

    const ZelSharedPtr* table = ZelCsConfDataParserMessageGetRouterTable(p.root);
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(1, *ZelCsConfDataParserRouterTableTypeGetFull(table));
    const ZelSharedPtr* router =
        &ZelCsConfDataParserRouterListTypeGetRouters(ZelCsConfDataParserRouterTableTypeGetUpdates(table))->begin[0];
    // An optional element that did not occur reads as a null pointer, not as a default value.
    EXPECT_EQ(nullptr, ZelCsConfDataParserRouterTypeGetVideoBlockOnJoin(router));
    const ZelSharedPtr* off = ZelCsConfDataParserRouterTypeGetAudioOffOnJoin(router);
    ASSERT_NE(nullptr, off);
    EXPECT_EQ(2u, *ZelCsConfDataParserOnJoinRequestTypeGetIndication(off));
    // Age is signed, so -5 survives.
    EXPECT_EQ(-5, *ZelCsConfDataParserOnJoinRequestTypeGetAge(off));
    // Age takes no hexadecimal form: the text 0x10 reads as 0 here, although the same text in
    // MessageId reads as 16.
    EXPECT_EQ(0, *ZelCsConfDataParserOnJoinRequestTypeGetAge(ZelCsConfDataParserRouterTypeGetVideoOffOnJoin(router)));

    const ZelVector<ZelString>* after = ZelCsConfDataParserMessageGetExtension(p.root);
    ASSERT_NE(nullptr, after);
    ASSERT_EQ(1u, ZelVectorSize(after));
    // Kept markup is written out again and not copied byte for byte: the self-closing y comes back
    // as an opening and a closing tag.
    EXPECT_EQ("<x:after xmlns:x=\"urn:x\"><y></y></x:after>", TestText(&after->begin[0]));
}

TEST(ZelSchemaCsConfData, ListsHoldTheirItemsAlone)
{
    /* A table with no item, or with items of another table, is no table: it is never kept as an
       extension of the message. */
    for (const char* tables :
         {"<CameraTable><Full>true</Full><Updates></Updates></CameraTable>",
          "<CameraTable><Full>true</Full><Updates><Participants><InfoType>Add</InfoType><AltId>p</AltId>"
          "</Participants></Updates></CameraTable>"})
    {
        SCOPED_TRACE(tables);
        Parsed_ p(Document_(tables));
        // Refusing the document also satisfies this test, which only rules out wrong contents in a
        // message that was accepted. The refusal of an empty list is required separately by
        // DocumentFailingACountCheckIsRefusedWhole.
        if (p.root == nullptr)
            continue;
        EXPECT_EQ(nullptr, ZelCsConfDataParserMessageGetExtension(p.root));
        const ZelVector<ZelSharedPtr>* cameras = Cameras_(p.root);
        // Either no list or a list without items will do; a Participants element must not turn up
        // as a camera.
        EXPECT_TRUE(cameras == nullptr || ZelVectorSize(cameras) == 0);
    }
}

TEST(ZelSchemaCsConfData, FixturesAreValidDocuments)
{
    // Checked against the schema file and not with the parser, so that the shapes used in these
    // tests are held to a second, independent measure.
    ExpectValidXml(Document_("<CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>a</AltId>"
                             "<CameraId>c</CameraId><CameraStatus>on</CameraStatus><x:n xmlns:x=\"urn:x\"/></Cameras>"
                             "</Updates></CameraTable>"),
                   kSchema);
    ExpectValidXml(Document_("<SubInfo><Activate>true</Activate></SubInfo><ParticipantTable><Full>false</Full><Updates>"
                             "<Participants><InfoType>Add</InfoType><AltId>p</AltId><VideoBlocked>true</VideoBlocked>"
                             "</Participants></Updates></ParticipantTable>"),
                   kSchema);
}

TEST(ZelSchemaCsConfData, IgnoresAttributes)
{
    // One attribute sits on a container and one on a leaf, so both kinds of element are shown to
    // parse with their value intact.
    Parsed_ p(Document_("<SubInfo a=\"1\"><Activate b=\"2\">true</Activate></SubInfo>"));
    ASSERT_NE(nullptr, p.root);
    EXPECT_EQ(1, *ZelCsConfDataParserSubInfoTypeGetActivate(ZelCsConfDataParserMessageGetSubInfo(p.root)));
}

/* A camera table of two items, built the way a result message is. */
ZelSharedPtr* BuildCameraMessage_(ZelSharedPtr* message, ZelAllocator* allocator)
{
    // All handles start zeroed because the chain below may stop at any step, and the cleanup then
    // destructs handles that were never constructed. The message passed in must be zeroed by the
    // caller for the same reason.
    ZelSharedPtr items[2] = {}, list = {}, table = {};
    ZelVector<ZelSharedPtr> vector;
    ZelVectorConstructDefault(&vector, allocator);
    ZelString alt, id;
    ZelStringConstructDefault(&alt, allocator);
    ZelStringConstructDefault(&id, allocator);
    // Each call yields null or false on failure, and && stops at the first one. The order follows
    // the nesting: items go into the vector, the vector into the list, the list into the table,
    // and the table into the message.
    bool ok = ZelStringAssignCStr(&alt, "alt") && ZelStringAssignCStr(&id, "cam") &&
              ZelCsConfDataParserCameraTypeConstructWithString_(&items[0], 0, &alt, &id, allocator) &&
              ZelCsConfDataParserCameraTypeConstructWithString_(&items[1], 2, &alt, &id, allocator) &&
              ZelCsConfDataParserCameraTypeSetCameraName(&items[1], "second") &&
              ZelVector_ZelSharedPtrPushBack(&vector, &items[0]) && ZelVector_ZelSharedPtrPushBack(&vector, &items[1]) &&
              ZelCsConfDataParserCameraListTypeConstructDefaultInternal_(&list, allocator) &&
              ZelCsConfDataParserCameraListTypeSetCameras(&list, &vector) &&
              ZelCsConfDataParserCameraTableTypeConstruct(&table, 1, &list, allocator) &&
              ZelCsConfDataParserMessageConstruct(message, "1.0.1.0", 9, 2, allocator) &&
              ZelCsConfDataParserMessageSetCameraTable(message, &table);
    // On failure the message is released here and null is returned, so the caller must not release
    // it again. On success the caller owns it.
    if (!ok)
        ZelSharedPtrDestruct(message);
    // The parts are released even on success: the finished message holds its own references, and
    // the test reads the cameras after this loop has run.
    for (ZelSharedPtr* h : {&items[0], &items[1], &list, &table})
        ZelSharedPtrDestruct(h);
    ZelVectorDestruct(&vector);
    ZelStringDestruct(&alt);
    ZelStringDestruct(&id);
    return ok ? message : nullptr;
}

TEST(ZelSchemaCsConfData, BuiltValuesKeepWhatTheyWereGiven)
{
    ZelSharedPtr message = {};
    ASSERT_NE(nullptr, BuildCameraMessage_(&message, Default_()));
    const ZelVector<ZelSharedPtr>* cameras = Cameras_(&message);
    ASSERT_NE(nullptr, cameras);
    ASSERT_EQ(2u, ZelVectorSize(cameras));
    EXPECT_EQ("second", TestText(ZelCsConfDataParserCameraTypeGetCameraName(&cameras->begin[1])));
    // Both items were made from the same two strings, but the name was set on the second alone and
    // must not show up in the first.
    EXPECT_EQ(nullptr, ZelCsConfDataParserCameraTypeGetCameraName(&cameras->begin[0]));
    ZelSharedPtrDestruct(&message);

    ZelSharedPtr participant = {}, shared = {};
    ZelString alt;
    ZelStringConstructDefault(&alt, Default_());
    ASSERT_NE(nullptr, ZelCsConfDataParserParticipantTypeConstructWithString_(&participant, 0, &alt, Default_()));
    // A freshly constructed participant has no optional members; their getters give null until a
    // setter has run.
    EXPECT_EQ(nullptr, ZelCsConfDataParserParticipantTypeGetEndpointId(&participant));
    EXPECT_EQ(nullptr, ZelCsConfDataParserParticipantTypeGetJob(&participant));
    EXPECT_EQ(nullptr, ZelCsConfDataParserParticipantTypeGetShareBlocked(&participant));
    ASSERT_NE(nullptr, ZelCsConfDataParserParticipantTypeSetJob(&participant, "first"));
    // From here both handles share one value. The next setter must give participant a value of its
    // own, so that shared goes on reading "first".
    ZelSharedPtrConstructCopy(&shared, &participant);
    ASSERT_NE(nullptr, ZelCsConfDataParserParticipantTypeSetJob(&participant, "second"));
    EXPECT_EQ("second", TestText(ZelCsConfDataParserParticipantTypeGetJob(&participant)));
    EXPECT_EQ("first", TestText(ZelCsConfDataParserParticipantTypeGetJob(&shared)));
    ZelSharedPtrDestruct(&participant);
    ZelSharedPtrDestruct(&shared);
    ZelStringDestruct(&alt);

    ZelSharedPtr empty = {};
    // A setter on a zeroed handle has no value to change and reports this with NULL; it does not
    // create one.
    EXPECT_EQ(nullptr, ZelCsConfDataParserParticipantTypeSetJob(&empty, "x"));
    EXPECT_EQ(nullptr, ZelCsConfDataParserParticipantTypeSetVideoBlocked(&empty, 1));
}

TEST(ZelSchemaCsConfData, FailingAllocationsLeaveNothingBehind)
{
    // Each callback tells the sweep whether the whole job succeeded with the allocator it was
    // given, and must have released everything by the time it returns, in either case.
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator) {
            ZelSharedPtr message = {};
            // Nothing to release on this path, as the builder has already destructed the message.
            if (BuildCameraMessage_(&message, allocator.get()) == nullptr)
                return false;
            ZelSharedPtrDestruct(&message);
            return true;
        },
        10);
    const std::string text = Document_(kCameras);
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            Parsed_ p(text, allocator.get());
            const ZelVector<ZelSharedPtr>* cameras = p.root ? Cameras_(p.root) : nullptr;
            // A root alone is not enough for success: all three cameras must be there, so a list
            // cut short by a failed allocation cannot pass as a complete parse.
            return cameras != nullptr && ZelVectorSize(cameras) == 3;
        },
        10);
}

/* A table whose list misses its one required item, or a message missing a required member or its
   namespace, is refused whole, not kept with defaults in the gaps. */
TEST(ZelSchemaCsConfData, DocumentFailingACountCheckIsRefusedWhole)
{
    // The third document drops the first 39 characters of kCameras and puts back the table and
    // Updates tags, which leaves out only Full. The fourth lacks MessageId, and the last has every
    // head member but no namespace.
    for (const std::string& doc :
         {Document_("<CameraTable><Full>true</Full><Updates></Updates></CameraTable>"),
          Document_("<CameraTable><Full>true</Full><Updates/></CameraTable>"),
          Document_("<CameraTable><Updates>" + std::string(kCameras).substr(39)),
          Document_("", "<MessageType>Notify</MessageType>"),
          std::string("<ConfDataMessage><Version>1.0.1.0</Version><MessageId>5</MessageId>"
                      "<MessageType>Notify</MessageType></ConfDataMessage>")})
    {
        SCOPED_TRACE(doc);
        Parsed_ p(doc);
        EXPECT_EQ(nullptr, p.root);
    }
    // The uncut camera table parses in the same envelope, which shows that the refusals above come
    // from what was left out.
    Parsed_ ok(Document_(kCameras));
    EXPECT_NE(nullptr, ok.root);
}

} // namespace QUILO_UNITY_ID
} // namespace
