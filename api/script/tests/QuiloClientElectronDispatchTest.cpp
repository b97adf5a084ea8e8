/*
 * Tests how a request text reaches its handler, how parameters are converted on the way and how
 * the binding starts and stops. The fixture registers one extra request, Echo, whose handler
 * writes its converted arguments back as JSON, so the script and encoding tests can compare what
 * they sent with what arrived. The failed start is tested outside the fixture, with an allocator
 * that refuses memory on the calling thread.
 */
#include "api/script/tests/ScriptHost.h"
#include "api/include/quilo/QuiloClient.h"
#include "api/script/QuiloClientElectron.h"
#include "api/QuiloClient.h"

#include <stdlib.h>

namespace
{
namespace QUILO_UNITY_ID
{

using scripthost::Request;

/* Echoes every parameter as its kind converts it. */
void Echo_(QuiloClientElectronCall* c)
{
    // Arguments are read by position, in the order of the parameters in kEcho_: args[8] is "e",
    // args[11] is "names". A parameter inserted in the row shifts all the indexes after it.
    ZelJson* d = &c->data;
    ZelJsonObjectSetUint64(d, "u", c->args[0].u);
    ZelJsonObjectSetInt64(d, "i", c->args[1].i);
    ZelJsonObjectSetInt64(d, "l", c->args[2].i64);
    ZelJsonObjectSetUint64(d, "b", c->args[3].u);
    ZelJsonObjectSetFloat64(d, "r", c->args[4].real);
    ZelJsonObjectSetFloat64(d, "f", c->args[5].real32);
    // The cast makes a byte of 0x80 or more come out as 128 to 255, not as a sign-extended number.
    ZelJsonObjectSetUint64(d, "c", (uint8_t)c->args[6].c);
    ZelJsonObjectSetBool(d, "t", c->args[7].flag);
    ZelJsonObjectSetInt64(d, "e", c->args[8].enumValue);
    ZelJsonObjectSetString(d, "s", ZelStringCStr(&c->args[9].text));
    // "s" is written in either case, so this flag is what tells a text that was not given from an
    // empty one.
    ZelJsonObjectSetBool(d, "sAbsent", c->args[9].textOrNone == NULL);
    if (c->args[10].viewId != NULL)
        ZelJsonObjectSetString(d, "v", c->args[10].viewId);
    else
        ZelJsonObjectSetNull(d, "v");
    ZelJson list;
    ZelJsonConstructArray(&list, c->allocator);
    for (ZelString* s = c->args[11].texts->begin; s != c->args[11].texts->end; ++s)
        ZelJsonArrayAppendString(&list, ZelStringCStr(s));
    ZelJsonObjectSet(d, "names", &list);
    // Each construction of list is paired with a destruct once it has been set, so the same
    // variable can be built again for "kinds".
    ZelJsonDestruct(&list);
    ZelJsonConstructArray(&list, c->allocator);
    for (uint32_t* v = c->args[12].enums->begin; v != c->args[12].enums->end; ++v)
    {
        /* A number alone is no JSON document: it is built as a number, not parsed. */
        ZelString digits;
        ZelStringConstructFormatted(&digits, c->allocator, "%u", *v);
        ZelJson item;
        ZelJsonConstructNumber(&item, &digits, c->allocator);
        ZelStringDestruct(&digits);
        ZelJsonArrayAppend(&list, &item);
        ZelJsonDestruct(&item);
    }
    ZelJsonObjectSet(d, "kinds", &list);
    ZelJsonDestruct(&list);
    // The null test comes first because the record may be missing. The member is a number, 1 for a
    // JSON object and 0 otherwise.
    ZelJsonObjectSetUint64(d, "recordMembers", c->args[13].record != NULL && ZelJsonIsObject(c->args[13].record));
    c->withData = 1;
}

// The row is a template argument of its handler, so it must keep static storage and can't become a
// local of SetUp.
const QuiloClientElectronRequestRow kEcho_ = {
    "Echo",
    {{"u", QUILO_KIND_UNSIGNED, 0, 0},
     {"i", QUILO_KIND_SIGNED, 0, 0},
     {"l", QUILO_KIND_SIGNED64, 0, 0},
     {"b", QUILO_KIND_BYTE, 0, 0},
     {"r", QUILO_KIND_REAL, 0, 0},
     {"f", QUILO_KIND_REAL32, 0, 0},
     {"c", QUILO_KIND_CHARACTER, 0, 0},
     {"t", QUILO_KIND_BOOLEAN, 0, 0},
     {"e", QUILO_KIND_ENUMERATOR, QUILO_ENUM_NAMES_ROOMTYPE, 77},
     {"s", QUILO_KIND_TEXT, 0, 0},
     {"v", QUILO_KIND_VIEW_ID, 0, 0},
     {"names", QUILO_KIND_TEXT_LIST, 0, 0},
     {"kinds", QUILO_KIND_ENUM_LIST, QUILO_ENUM_NAMES_ROOMTYPE, 99},
     {"rec", QUILO_KIND_JSON_RECORD, 0, 0}},
    QUILO_REPLY_CUSTOM,
    0,
    Echo_};

class QuiloClientElectronDispatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QuiloClientElectronInitialize());
        scripthost::Binding binding;
        ASSERT_TRUE(binding.ok);
        // Echo has to be registered for each test, since TearDown stops the binding that knew it.
        ASSERT_TRUE(QuiloClientElectronBindingRegisterHandler_(&binding.handle, "Echo",
                                                               QuiloClientElectronRowHandler_<kEcho_>));
        ASSERT_FALSE(QuiloClientElectronBindingRegisterHandler_(&binding.handle, "Echo",
                                                                QuiloClientElectronRowHandler_<kEcho_>))
            << "a name is registered once";
    }
    void TearDown() override { QuiloClientElectronUninitialize(); }
};

TEST_F(QuiloClientElectronDispatchTest, ANameIsTheSecondSegmentAndReplyIsUntouchedWithoutAHandler)
{
    std::string version = ZelStringCStr(GetVersion());
    ASSERT_FALSE(version.empty());
    // "<false>" stands for a request that no handler took. The name lies between the first and the
    // second slash or the question mark and is matched by exact case: "x/GetVersion/more" finds
    // GetVersion, while "GetVersion" has no second segment.
    struct Case
    {
        const char* request;
        std::string reply;
    } cases[] = {
        {"x/GetVersion", "{\"result\":\"ok\",\"data\":{\"version\":\"" + version + "\"}}"},
        {"anything/GetVersion?a=1", "{\"result\":\"ok\",\"data\":{\"version\":\"" + version + "\"}}"},
        {"x/GetVersion/more", "{\"result\":\"ok\",\"data\":{\"version\":\"" + version + "\"}}"},
        {"GetVersion", "<false>"},
        {"x/getversion", "<false>"},
        {"x/NoSuchRequest", "<false>"},
        {"", "<false>"},
        {"x/GetCallbacks", "{\"result\":\"ok\"}"},
        {"x/GetCallbacks", "{\"result\":\"ok\"}"},
        {"x/QuiloEndpointDestruct?obj=12", "{\"result\":\"ok\"}"},
        {"x/QuiloAudioFrameGetFormat?f=0", "{\"result\":\"fail\",\"data\":{\"retValue\":null}}"},
        {"x/QuiloAudioFrameGetFormat", "{\"result\":\"fail\",\"data\":{\"retValue\":null}}"},
        {"x/QuiloAudioFrameDestruct?obj=99", "{\"result\":\"ok\"}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Request(c.request), c.reply) << c.request;
}

TEST_F(QuiloClientElectronDispatchTest, StartAndStopAreGuarded)
{
    EXPECT_TRUE(QuiloClientElectronInitialize()) << "a second start changes nothing";
    // Starts are not counted: this one stop ends the binding although it was started twice.
    QuiloClientElectronUninitialize();
    EXPECT_EQ(Request("x/GetVersion"), "<false>") << "no started binding";
    QuiloClientElectronUninitialize(); /* a stop without a start changes nothing */
    EXPECT_TRUE(QuiloClientElectronIsInitialized()) << "the flag stays set after the stop";
    // Starts again so that the restart is tested and TearDown has a binding to stop.
    ASSERT_TRUE(QuiloClientElectronInitialize());
    EXPECT_NE(Request("x/GetVersion"), "<false>");
}

/* Allocations of the default allocator fail on this thread only, so that the engine's own threads
   go on as before. */
thread_local bool gFailHere_ = false;
// The allocator's own function, which FailingHere_ passes on to and the test puts back afterwards.
ZelAllocatorAllocateFunc gRealAllocate_ = nullptr;
void* FailingHere_(ZelAllocator* allocator, size_t bytes)
{
    return gFailHere_ ? nullptr : gRealAllocate_(allocator, bytes);
}

TEST(QuiloClientElectronStart, AFailedStartLeavesTheEngineStartedAndServesNothing)
{
    // Starts the engine first, so that the count below has a fixed base and the failure hits the
    // script binding's start.
    ASSERT_TRUE(QuiloClientInitialize());
    int32_t starts = QuiloClientGetStartCount();
    ZelAllocator* shared = ZelAllocatorGetDefault();
    // Must be saved before the swap: another thread may allocate through FailingHere_ at once and
    // would otherwise call a null pointer.
    gRealAllocate_ = shared->allocate;
    shared->allocate = FailingHere_;
    gFailHere_ = true;
    ZelBool started = QuiloClientElectronInitialize();
    gFailHere_ = false;
    // Put back before the checks, which allocate again.
    shared->allocate = gRealAllocate_;
    EXPECT_FALSE(started);
    EXPECT_EQ(starts + 1, QuiloClientGetStartCount()) << "the engine stays started";
    EXPECT_EQ(Request("x/GetVersion"), "<false>");
    // Two stops, one for the start made by this test and one for the start that the failed call
    // left counted.
    QuiloClientUninitialize();
    QuiloClientUninitialize();
}

/* The script-side cases: one table that a JavaScript host runs through request(). */
TEST_F(QuiloClientElectronDispatchTest, ParameterKindsAsAScriptSeesThem)
{
    std::string script = scripthost::ReadFile(QUILO_TEST_DATA_DIR "/dispatch.js");
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(scripthost::RunScript(script), "ok");
}

/* Texts that node and python3 encode come back unchanged, and python3 reads every reply. */
TEST_F(QuiloClientElectronDispatchTest, EncodedTextsFromNodeAndPythonReadBackUnchanged)
{
    std::string out = std::string(::testing::TempDir()) + "/encoded.txt";
    // node creates the file and python3 appends to it. With && a failure of either one fails the
    // command.
    std::string command = std::string("node ") + QUILO_TEST_DATA_DIR + "/encode.js > " + out + " && python3 " +
                          QUILO_TEST_DATA_DIR + "/encode.py >> " + out;
    ASSERT_EQ(system(command.c_str()), 0);
    std::string lines = scripthost::ReadFile(out);
    std::istringstream in(lines);
    std::string line;
    int count = 0;
    std::string replies;
    while (std::getline(in, line))
    {
        /* <the text's bytes in hexadecimal>\t<query> */
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        std::string expected;
        // Takes whole pairs of digits only: for "c3a9" the tab is at 4, and k = 0 and 2 give the
        // bytes C3 and A9.
        for (size_t k = 0; k + 1 < tab; k += 2)
            expected += (char)strtoul(line.substr(k, 2).c_str(), nullptr, 16);
        std::string reply = Request("x/Echo?" + line.substr(tab + 1));
        ZelJson parsed;
        ASSERT_NE(ZelJsonConstruct(&parsed, reply.c_str(), ZelAllocatorGetDefault()), nullptr) << reply;
        const ZelString* s = ZelJsonGetString(ZelJsonObjectGet(ZelJsonObjectGet(&parsed, "data"), "s"));
        // Built from pointer and size, so that a zero byte inside the text doesn't end the
        // comparison early.
        EXPECT_EQ(std::string(s != nullptr && s->data != nullptr ? s->data : "", s != nullptr ? s->size : 0), expected)
            << line;
        ZelJsonDestruct(&parsed);
        replies += reply + "\n";
        ++count;
    }
    // Without a lower limit an empty file would pass, as the loop would check nothing.
    EXPECT_GE(count, 10);
    std::string repliesFile = std::string(::testing::TempDir()) + "/replies.txt";
    std::ofstream(repliesFile) << replies;
    // The line break inside the quotes is needed, because Python allows no for statement after a
    // semicolon. A reply that json.loads rejects makes python3 exit with an error.
    std::string check = "python3 -c 'import json,sys\nfor l in open(sys.argv[1]): json.loads(l)' " + repliesFile;
    EXPECT_EQ(system(check.c_str()), 0) << "python3 reads every reply";
}

} // namespace QUILO_UNITY_ID
} // namespace
