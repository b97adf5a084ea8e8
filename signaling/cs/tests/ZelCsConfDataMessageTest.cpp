/*
 * Builds conference-data messages and reads them back through the access functions. Items are
 * first added to a list, the list is then attached to a message as a camera, participant or router
 * table, and the getters hand out the table and the fields of its items. The first test does this
 * in memory, the second starts from XML text, and the third works on a bare item list. The small
 * structs at the top tie strings, lists, a message and a log listener to a scope, so they are
 * released even when a failed ASSERT leaves the test early.
 */
#include "signaling/cs/ZelCsConfDataMessage.h"

#include "Zel/Os/ZelLog.h"
#include "xml/ZelXsdBinding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Owns a string for one scope. The overloaded address operator returns the inner string, so &alt
// can be passed where a const ZelString* is wanted; it also means that & does not give the address
// of the Text_ object.
struct Text_
{
    ZelString s;
    explicit Text_(const char* text) { ZelStringConstructCStrLen(&s, text, (uint32_t)strlen(text), ZelAllocatorGetDefault()); }
    ~Text_() { ZelStringDestruct(&s); }
    const ZelString* operator&() const { return &s; }
};

struct Items_
{
    ZelCsConfDataItemList v;
    Items_() { ZelVectorConstructDefault(&v, ZelAllocatorGetDefault()); }
    ~Items_() { ZelVectorDestruct(&v); }
};

// The constructor uses EXPECT because the ASSERT macros return from the enclosing function and do
// not compile in a constructor. The message is a shared handle, hence the release through
// ZelSharedPtrDestruct.
struct Message_
{
    ZelCsConfDataMessage m = {};
    Message_() { EXPECT_NE(nullptr, ZelCsConfDataMessageConstruct(&m, 0, ZEL_CS_CONF_DATA_MESSAGE_NOTIFY)); }
    ~Message_() { ZelSharedPtrDestruct(&m); }
};

/* Error lines of the conference-data category, as the logger delivers them. */
struct ErrorLines_
{
    // The listener carries this as its user data and the logger is given the listener's address,
    // so the object has to stay where it was built while it is registered.
    ZelLogListener listener;
    std::vector<std::string> lines;
    std::vector<std::string> functions;
    ErrorLines_()
    {
        // The level and category are set before the listener is added, so no record arrives that
        // the filter would have kept out.
        ZelLogListenerConstruct(&listener, Callback_, this, ZelAllocatorGetDefault());
        ZelLogListenerSetLevelCategory(&listener, ZEL_LOGLEVEL_ERROR, ZelCsConfDataGetLogCategory(), ZEL_TRUE);
        ZelLogAddListener(&listener);
    }
    ~ErrorLines_()
    {
        // Removed before it is destructed, so that the logger does not keep a pointer to a dead
        // listener.
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    static void Callback_(ZelLogListener* listener, const ZelLogRecord* record)
    {
        // Message and function name are pushed together, so equal positions in the two vectors
        // belong to the same record.
        static_cast<ErrorLines_*>(listener->userData)->lines.push_back(record->message);
        static_cast<ErrorLines_*>(listener->userData)->functions.push_back(record->function);
    }
};

TEST(ZelCsConfDataMessage, BuildsAndReadsBackEveryItemKind)
{
    Message_ message;
    EXPECT_EQ(ZEL_CS_CONF_DATA_MESSAGE_NOTIFY, ZelCsConfDataMessageGetType(&message.m));
    // A null message is not an error here; it has the type OTHER.
    EXPECT_EQ(ZEL_CS_CONF_DATA_MESSAGE_OTHER, ZelCsConfDataMessageGetType(nullptr));
    Text_ alt("a"), id("c"), name("n"), uri("p"), empty("");
    Items_ cameras, participants, routers;
    // A null argument stands for a field that is not given. The first item carries a URI; the
    // second, a Change, passes an empty one to show that empty text is treated like a missing
    // field.
    ASSERT_TRUE(ZelCsConfDataMessageCameraListAdd(&cameras.v, ZEL_CS_CONF_DATA_ITEM_ADD, &alt, &id, &name, nullptr,
                                                  nullptr, nullptr, nullptr, &uri));
    ASSERT_TRUE(ZelCsConfDataMessageCameraListAdd(&cameras.v, ZEL_CS_CONF_DATA_ITEM_CHANGE, &alt, &id, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, &empty));
    // An item with nothing but an alt id is refused. The count of 2 asserted further down shows
    // that the refusal left nothing in the list.
    EXPECT_FALSE(ZelCsConfDataMessageCameraListAdd(&cameras.v, 0, &alt, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr));
    // The values match the texts of the next test: Guest is 1, Operator 4 and Lecturer 1. The 9
    // has no text of its own and is there to be written as Unknown.
    ZelCsConfDataClientType guest = 1, odd = 9;
    ZelCsConfDataClearance operatorValue = 4;
    ZelCsConfDataJob lecturer = 1;
    ZelBool yes = ZEL_TRUE;
    ASSERT_TRUE(ZelCsConfDataMessageParticipantListAdd(&participants.v, 0, &alt, &empty, &empty, &guest,
                                                       &operatorValue, &lecturer, &yes, nullptr, nullptr, &empty));
    ASSERT_TRUE(ZelCsConfDataMessageParticipantListAdd(&participants.v, 2, &alt, &id, nullptr, &odd, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr));
    int32_t active = 0;
    // The message layer carries a negative age unchanged; it is the router table that turns one
    // into 0 when it stores it.
    int64_t age = -7;
    ASSERT_TRUE(ZelCsConfDataMessageRouterListAdd(&routers.v, 0, &id, &active, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, &active, &age, nullptr, nullptr));
    ASSERT_TRUE(ZelCsConfDataMessageAddCameraTable(&message.m, ZEL_TRUE, &cameras.v));
    ASSERT_TRUE(ZelCsConfDataMessageAddParticipantTable(&message.m, ZEL_FALSE, &participants.v));
    ASSERT_TRUE(ZelCsConfDataMessageAddRouterTable(&message.m, ZEL_FALSE, &routers.v));

    // Registered only at this point, so whatever the refused camera item above may log does not
    // count among the expected lines.
    ErrorLines_ errors;
    /* A second table of a kind is refused without a word, and the first stays. */
    Items_ other;
    EXPECT_FALSE(ZelCsConfDataMessageAddCameraTable(&message.m, ZEL_FALSE, &other.v));
    // The first table was added as full and the refused one as not full. Starting from false, a
    // true here can only come from the first table.
    ZelBool full = ZEL_FALSE;
    EXPECT_TRUE(ZelCsConfDataMessageGetCameraTableFull(&message.m, &full));
    EXPECT_TRUE(full);
    // Asking for the full flag of a missing table fails without a log line, whereas asking for the
    // table itself logs an error. A caller that only wants to know whether a table is there should
    // therefore ask for the flag first.
    EXPECT_FALSE(ZelCsConfDataMessageGetRecorderTableFull(&message.m, &full));
    const ZelCsConfDataItemList* items = nullptr;
    EXPECT_FALSE(ZelCsConfDataMessageGetRecorderTable(&message.m, &items));
    EXPECT_FALSE(ZelCsConfDataMessageGetRecorderTable(nullptr, &items));
    EXPECT_EQ(std::vector<std::string>{"ConfDataMessageGetRecorderTable failed - no recorder table in message."},
              errors.lines);
    EXPECT_EQ(std::vector<std::string>{"ZelCsConfDataMessageGetRecorderTable"}, errors.functions);
    /* An empty handle gets as far as setting the table, and says so. */
    ZelCsConfDataMessage hollow = {};
    EXPECT_FALSE(ZelCsConfDataMessageAddCameraTable(&hollow, ZEL_FALSE, &other.v));
    EXPECT_EQ("ConfDataMessageAddCameraTable failed - ConfDataParserMessageSetCameraTable failed.",
              errors.lines.back());
    EXPECT_EQ("ZelCsConfDataMessageAddCameraTable", errors.functions.back());
    // Drops the line of the empty handle, so the final size of 1 proves that none of the reads
    // below logged an error. The functions vector is left with both entries.
    errors.lines.pop_back();

    ASSERT_TRUE(ZelCsConfDataMessageGetCameraTable(&message.m, &items));
    ASSERT_EQ(2u, ZelCsConfDataMessageListGetCount(items));
    // Starts at a value that is no item kind, so the 0 read below must have been written by the
    // call.
    int32_t type = -1;
    const ZelString *a, *i, *n, *t, *c, *s, *st, *u;
    ASSERT_TRUE(ZelCsConfDataMessageCameraListGetInfo(items, 0, &type, &a, &i, &n, &t, &c, &s, &st, &u));
    EXPECT_EQ(0, type);
    EXPECT_STREQ("n", ZelStringCStr(n));
    EXPECT_EQ(nullptr, t);
    EXPECT_STREQ("p", ZelStringCStr(u));
    ASSERT_TRUE(ZelCsConfDataMessageCameraListGetInfo(items, 1, &type, &a, &i, &n, &t, &c, &s, &st, &u));
    EXPECT_EQ(2, type);
    EXPECT_EQ(nullptr, u) << "an empty participant URI is not written";
    // Index 2 equals the count and is the first one out of range.
    EXPECT_FALSE(ZelCsConfDataMessageCameraListGetInfo(items, 2, &type, &a, &i, &n, &t, &c, &s, &st, &u));

    ASSERT_TRUE(ZelCsConfDataMessageGetParticipantTable(&message.m, &items));
    const ZelString *endpoint, *user, *puri;
    // Optional numbers and flags come back as pointers, so that a missing field (null) can be told
    // from a value of 0 or false.
    const int32_t *client, *clearance, *job;
    const uint8_t *video, *audio, *share;
    ASSERT_TRUE(ZelCsConfDataMessageParticipantListGetInfo(items, 0, &type, &a, &endpoint, &user, &client, &clearance,
                                                           &job, &video, &audio, &share, &puri));
    EXPECT_EQ(nullptr, endpoint) << "an empty endpoint id is dropped";
    ASSERT_NE(nullptr, user) << "an empty user id is kept";
    EXPECT_STREQ("", ZelStringCStr(user));
    EXPECT_EQ(1, *client);
    EXPECT_EQ(4, *clearance);
    EXPECT_EQ(1, *job);
    EXPECT_EQ(1, *video);
    EXPECT_EQ(nullptr, audio);
    EXPECT_EQ(nullptr, puri);
    ASSERT_TRUE(ZelCsConfDataMessageParticipantListGetInfo(items, 1, &type, &a, &endpoint, &user, &client, &clearance,
                                                           &job, &video, &audio, &share, &puri));
    EXPECT_EQ(0, *client) << "Unknown is written for an unknown value and reads back as None";
    // No clearance was given, so the field is absent. This differs from the client type above,
    // which was given with an unknown value and reads as 0.
    EXPECT_EQ(nullptr, clearance);

    ASSERT_TRUE(ZelCsConfDataMessageGetRouterTable(&message.m, &items));
    const ZelString* router;
    // Position k of both arrays belongs to the same indication. The item was added with a value
    // alone at 0, a value with age -7 at 3, and nothing at 1, 2 and 4.
    const uint32_t* v[5];
    const int64_t* ages[5];
    ASSERT_TRUE(ZelCsConfDataMessageRouterListGetInfo(items, 0, &type, &router, &v[0], &ages[0], &v[1], &ages[1],
                                                      &v[2], &ages[2], &v[3], &ages[3], &v[4], &ages[4]));
    ASSERT_NE(nullptr, v[0]);
    EXPECT_EQ(0, *ages[0]) << "a value without an age carries Age 0";
    EXPECT_EQ(nullptr, v[1]);
    EXPECT_EQ(nullptr, ages[2]);
    EXPECT_EQ(-7, *ages[3]);
    EXPECT_TRUE(errors.lines.size() == 1);
}

// Each row puts one text into all three enumeration fields, so it shows both which field knows the
// text and that the other two fall back to 0. For example Operator gives clearance 4 but client
// type 0 and job 0. The rows guest and Lecturers show that neither another case nor a longer word
// is accepted.
TEST(ZelCsConfDataMessage, EnumerationTextsAreExactAndCaseSensitive)
{
    struct Case
    {
        const char* text;
        int32_t client, clearance, job;
    } const cases[] = {
        {"Guest", 1, 0, 0}, {"guest", 0, 0, 0},    {"Operator", 0, 4, 0}, {"Lecturer", 0, 0, 1},
        {"Control", 4, 0, 0}, {"Moderator", 0, 3, 0}, {"", 0, 0, 0},       {"Lecturers", 0, 0, 0},
    };
    for (const Case& k : cases)
    {
        Text_ alt("a"), text(k.text);
        Items_ items;
        ZelSharedPtr item = {};
        /* Round through a parsed document so that the reading side sees the texts as given. */
        std::string doc =
            std::string("<ConfDataMessage xmlns=\"https://quilo.example/ZelCsConfDataParser.xsd\">"
                        "<Version>1</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
                        "<ParticipantTable><Full>false</Full><Updates><Participants><InfoType>Add</InfoType>"
                        "<AltId>a</AltId><ClientType>") +
            k.text + "</ClientType><Clearance>" + k.text + "</Clearance><Job>" + k.text +
            "</Job></Participants></Updates></ParticipantTable></ConfDataMessage>";
        ZelCsConfDataMessage* parsed = ZelCsConfDataMessageConstructFromXml(doc.data(), (uint32_t)doc.size());
        ASSERT_NE(nullptr, parsed) << k.text;
        const ZelCsConfDataItemList* list = nullptr;
        ASSERT_TRUE(ZelCsConfDataMessageGetParticipantTable(parsed, &list));
        int32_t type;
        const ZelString* a;
        const int32_t *client, *clearance, *job;
        // Outputs that are not wanted may be null. The three enumeration pointers can be
        // dereferenced below because the document always contains their elements, even when the
        // text in them is empty.
        ASSERT_TRUE(ZelCsConfDataMessageParticipantListGetInfo(list, 0, &type, &a, nullptr, nullptr, &client,
                                                               &clearance, &job, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(k.client, *client) << k.text;
        EXPECT_EQ(k.clearance, *clearance) << k.text;
        EXPECT_EQ(k.job, *job) << k.text;
        // A message made from XML is returned by pointer and is released through the XML binding,
        // not through ZelSharedPtrDestruct as the messages built in memory are.
        ZelXsdRootValueDestroy(parsed);
        (void)item;
    }
    // 5 lies just above Control, which is 4, and -1 lies below the range; both must give a text
    // and not read outside a table.
    EXPECT_STREQ("Unknown", ZelCsConfDataClientTypeToText(5));
    EXPECT_STREQ("Unknown", ZelCsConfDataClearanceToText(-1));
    EXPECT_STREQ("Lecturer", ZelCsConfDataJobToText(1));
    // Well-formed XML with a foreign root element gives no message, and neither does a length of 0
    // with a valid pointer.
    EXPECT_EQ(nullptr, ZelCsConfDataMessageConstructFromXml("<x/>", 4));
    EXPECT_EQ(nullptr, ZelCsConfDataMessageConstructFromXml("<x/>", 0));
}

TEST(ZelCsConfDataMessage, RemoveAtShiftsLaterItemsAndRefusesTheCount)
{
    Items_ items;
    const char* ids[] = {"x", "y", "z"};
    for (const char* id : ids)
    {
        // The string ends with each pass of the loop while its text is read back after the loop,
        // so the list must not depend on the caller's string.
        Text_ t(id);
        ASSERT_TRUE(ZelCsConfDataMessageRouterListAdd(&items.v, 1, &t, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    // Three items have the indexes 0 to 2, so 3 is refused, as is a null list.
    EXPECT_FALSE(ZelCsConfDataMessageListRemoveAt(&items.v, 3));
    EXPECT_FALSE(ZelCsConfDataMessageListRemoveAt(nullptr, 0));
    // Taking out x moves y from index 1 to 0 and z from 2 to 1. A loop that removes items must
    // therefore not advance its index after a removal.
    ASSERT_TRUE(ZelCsConfDataMessageListRemoveAt(&items.v, 0));
    ASSERT_EQ(2u, ZelCsConfDataMessageListGetCount(&items.v));
    int32_t type;
    const ZelString* id;
    ASSERT_TRUE(ZelCsConfDataMessageRouterListGetInfo(&items.v, 0, &type, &id, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("y", ZelStringCStr(id));
}

} // namespace QUILO_UNITY_ID
} // namespace
