/*
 * Checks the JSON form of the statistics records in both directions, and the enum name tables that
 * formats are written with. Random record trees go through text and back, and a second set is
 * handed to a Python script as pairs of JSON text and field dump. Fixed cases then pin what the
 * reader does with absent members and members of the wrong kind, which random trees do not
 * produce. The field tables drive the filling, dumping and adjusting of records, so the random
 * tests name no single field.
 */
#include "api/script/QuiloEnumNames.h"
#include "api/script/QuiloStatsJson.h"
#include "api/tests/QuiloStatsTestSupport.h"
#include "QuiloEnumAsserts.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>
#include <sys/wait.h>

#include <random>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_stats_test;

// Copies the text out before the ZelString is destructed, so the result owns its characters.
std::string Serialize(const ZelJson* value)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelJsonSerialize(value, &out));
    std::string text = ZelStringCStr(&out);
    ZelStringDestruct(&out);
    return text;
}

// Owns one JSON value for a scope. Without a text it starts as an empty object for a writer to
// fill; with one it parses, and a text that does not parse fails the test with that text in the
// message. The pointer from get() is good only as long as this object lives.
struct Json
{
    ZelJson value;
    explicit Json(const char* text) { EXPECT_NE(ZelJsonConstruct(&value, text, ZelAllocatorGetDefault()), nullptr) << text; }
    Json() { ZelJsonConstructObject(&value, ZelAllocatorGetDefault()); }
    ~Json() { ZelJsonDestruct(&value); }
    ZelJson* get() { return &value; }
};

/* Formats outside the list are not carried: the reader leaves what the storage held. */
void UncarriedFormatsToDefault(const QuiloStatsType* type, void* record)
{
    for (size_t i = 0; i < type->count; ++i)
    {
        const QuiloStatsField* f = &type->fields[i];
        // Format 36 is kept and 37 becomes QUILO_MEDIAFORMAT_NULL, which is what a freshly
        // constructed record must hold for the comparison after reading to succeed.
        if (f->kind == QUILO_STATS_FIELD_MEDIA_FORMAT && *FieldAt<uint32_t>(record, f) > 36)
            *FieldAt<uint32_t>(record, f) = QUILO_MEDIAFORMAT_NULL;
        else if (f->kind == QUILO_STATS_FIELD_RECORD)
            UncarriedFormatsToDefault(f->type, FieldAt<char>(record, f));
        else if (f->kind == QUILO_STATS_FIELD_VECTOR)
        {
            // The view has byte pointers, so the step is the element type's size. An empty vector
            // has begin equal to end and is passed over.
            QuiloStatsVectorView* v = FieldAt<QuiloStatsVectorView>(record, f);
            for (char* p = v->begin; p != v->end; p += f->type->size)
                UncarriedFormatsToDefault(f->type, p);
        }
    }
}

TEST(QuiloStatsJsonTest, RandomTreesWriteAndReadBackEqual)
{
    const QuiloStatsType* type = &kQuiloStatsType_QuiloEndpointStats;
    // Each seed builds its own tree, and the trace names the seed of a failing one so that it can
    // be run alone.
    for (uint64_t seed = 1; seed <= 12; ++seed)
    {
        SCOPED_TRACE(seed);
        std::mt19937_64 random(seed);
        // Declared before the Json values, so it is destroyed after them.
        ZelTestAllocator allocator;
        QuiloEndpointStats source, back;
        QuiloEndpointStatsConstruct(&source, allocator.get());
        FillRandom(type, &source, random, 5, 2);
        Json written;
        QuiloEndpointStatsToJson(&source, written.get(), allocator.get());
        // Goes through serialized text rather than handing over the written tree, so number
        // formatting and string escaping are covered too.
        Json parsed(Serialize(written.get()).c_str());

        // The reader leaves absent numbers and formats as it finds them, so the storage needs its
        // defaults first; otherwise a left-out format would read back as garbage.
        QuiloEndpointStatsConstruct(&back, allocator.get());
        QuiloEndpointStatsConstructFromJson(&back, parsed.get(), allocator.get());
        // Done only after writing, so the writer still meets formats outside the list and has to
        // leave them out.
        UncarriedFormatsToDefault(type, &source);
        EXPECT_EQ(Text(type, &back), Text(type, &source));
        QuiloEndpointStatsDestruct(&source);
        QuiloEndpointStatsDestruct(&back);
    }
}

/* An outside reader: python3's json and a schema written from the records' tables (every member
   required, no others, integer ranges) read the texts as the records' fields, all in one run. */
TEST(QuiloStatsJsonTest, PythonReadsTheTextAsTheRecord)
{
    const QuiloStatsType* type = &kQuiloStatsType_QuiloEndpointStats;
    // An array, not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char dir[] = "/tmp/quilo-stats-json-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string command = "/usr/bin/python3 " QUILO_TEST_DATA_DIR "/stats_json_check.py " QUILO_TEST_DATA_DIR
                          "/stats-schema.json";
    std::vector<std::string> files;
    // Seeds 100 to 103 give four records and eight files, passed to the script as pairs:
    // stats-100.json, stats-100.dump, then the next seed.
    for (uint64_t seed = 100; seed < 104; ++seed)
    {
        SCOPED_TRACE(seed);
        std::mt19937_64 random(seed);
        QuiloEndpointStats stats;
        QuiloEndpointStatsConstruct(&stats, ZelAllocatorGetDefault());
        FillRandom(type, &stats, random, 5, 2);
        Json written;
        QuiloEndpointStatsToJson(&stats, written.get(), ZelAllocatorGetDefault());
        // Comes after the JSON is written and before the dump is made: the dump must show a
        // left-out format as the default, as a reader of the JSON would have it.
        UncarriedFormatsToDefault(type, &stats);
        std::string text = Serialize(written.get()), dump = Text(type, &stats);
        QuiloEndpointStatsDestruct(&stats);
        const std::string name = std::string(dir) + "/stats-" + std::to_string(seed);
        for (const std::string& path : {name + ".json", name + ".dump"})
        {
            const std::string& content = path == name + ".json" ? text : dump;
            FILE* f = fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fwrite(content.data(), 1, content.size(), f);
            fclose(f);
            files.push_back(path);
            command += " " + path;
        }
    }
    /* A text that does not read as its record is named by its file, which carries its seed. */
    const int status = system(command.c_str());
    // Removed before the result is judged, so that neither a skip nor a failure leaves them
    // behind. The directory goes after them, as rmdir takes only an empty one.
    for (const std::string& path : files)
        unlink(path.c_str());
    rmdir(dir);
    /* 77 the script's, 127 the shell's: python3 or its jsonschema module is missing. */
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 127))
        GTEST_SKIP() << "python3-jsonschema is not installed";
    // This is the raw wait status: 0 means a normal exit with code 0, while an exit code of 1
    // shows as 256 on Linux.
    EXPECT_EQ(status, 0) << command;
}

// Each block stands alone with its own record and JSON value, and covers one rule of the writer or
// the reader.
TEST(QuiloStatsJsonTest, MemberCases)
{
    /* An endpoint without anything below it: every array present and empty. */
    QuiloEndpointStats endpoint;
    QuiloEndpointStatsConstruct(&endpoint, ZelAllocatorGetDefault());
    Json written;
    QuiloEndpointStatsToJson(&endpoint, written.get(), ZelAllocatorGetDefault());
    for (const char* name : {"userStats", "networkInterfaceStats", "localCameraStats", "localMicrophoneStats",
                             "localMonitorStats", "localRendererStats", "localSpeakerStats", "localWindowShareStats"})
    {
        ZelJson* member = ZelJsonObjectGet(written.get(), name);
        ASSERT_NE(member, nullptr) << name;
        EXPECT_TRUE(ZelJsonIsArray(member));
        EXPECT_EQ(ZelJsonArrayGetSize(member), 0u);
    }
    EXPECT_STREQ(ZelStringCStr(ZelJsonGetString(ZelJsonObjectGet(written.get(), "applicationTag"))), "")
        << "a string without text is the empty JSON string";
    QuiloEndpointStatsDestruct(&endpoint);

    /* Format 37 is left out; the other members stay. */
    QuiloLocalVideoSourceStats camera;
    QuiloLocalVideoSourceStatsConstruct(&camera, ZelAllocatorGetDefault());
    // The first value past the last carried format, 36.
    camera.format = (QuiloMediaFormat)37;
    Json cameraJson;
    QuiloLocalVideoSourceStatsToJson(&camera, cameraJson.get(), ZelAllocatorGetDefault());
    EXPECT_EQ(ZelJsonObjectGet(cameraJson.get(), "format"), nullptr);
    EXPECT_NE(ZelJsonObjectGet(cameraJson.get(), "frameIntervalSet"), nullptr);
    camera.format = QUILO_MEDIAFORMAT_I420;
    // A fresh object, so the format found in it can only come from this second write.
    Json cameraJson2;
    QuiloLocalVideoSourceStatsToJson(&camera, cameraJson2.get(), ZelAllocatorGetDefault());
    EXPECT_STREQ(ZelStringCStr(ZelJsonGetString(ZelJsonObjectGet(cameraJson2.get(), "format"))), "QUILO_MEDIAFORMAT_I420");
    QuiloLocalVideoSourceStatsDestruct(&camera);

    /* Signed energy and 64-bit members in full. */
    QuiloLocalSpeakerStreamStats stream;
    QuiloLocalSpeakerStreamStatsConstruct(&stream, ZelAllocatorGetDefault());
    stream.lastEnergy = -42;
    // This is 2^64 - 1. Passed through a double it would round to 18446744073709551616, so the
    // exact digits show that no such step lies between.
    stream.played = 18446744073709551615ull;
    Json streamJson;
    QuiloLocalSpeakerStreamStatsToJson(&stream, streamJson.get());
    std::string text = Serialize(streamJson.get());
    // Looks at the text itself, so the reader's own number handling cannot hide a loss.
    EXPECT_NE(text.find("\"lastEnergy\":-42"), std::string::npos) << text;
    EXPECT_NE(text.find("\"played\":18446744073709551615"), std::string::npos) << text;
    QuiloLocalSpeakerStreamStatsDestruct(&stream);

    /* Reading {} as a room: empty texts and lists, numbers as the storage held them. */
    QuiloRoomStats room;
    // Zeroed, not constructed: the reader has to set up texts and lists itself, and may be given
    // storage like this.
    memset(&room, 0, sizeof(room));
    // Nonzero marks, one at the top level and two in nested records, show that absent numbers are
    // left alone at both depths.
    room.cpuUsage = 77;
    room.bandwidthVideo.availableBandwidth = 5;
    room.rateShaperApp.packetsRetransmit = 6;
    Json empty("{}");
    QuiloRoomStatsConstructFromJson(&room, empty.get(), ZelAllocatorGetDefault());
    EXPECT_EQ(room.cpuUsage, 77u);
    EXPECT_EQ(room.bandwidthVideo.availableBandwidth, 5u);
    EXPECT_EQ(room.rateShaperApp.packetsRetransmit, 6u);
    EXPECT_EQ(room.id.size + room.reflectorId.size + room.conferenceId.size, 0u);
    EXPECT_EQ(room.participantStats.begin, nullptr);
    EXPECT_EQ(room.transportInformation.begin, nullptr);
    QuiloRoomStatsDestruct(&room);

    /* Members of the wrong kind read as absent or as the library reads them. */
    struct
    {
        const char* json;
        // The field starts at 9, so 9 means it was not touched. A string gives 0, as does
        // 4294967296, which is 2^32 and does not fit; -1 wraps to 4294967295.
        uint32_t cpuUsage;
        // Elements count whatever their kind: [1,{},"x"] makes three participants, while a string
        // in place of the array makes none.
        size_t participants;
        const char* id;
    } rooms[] = {
        {R"({"cpuUsage":"12","participantStats":"x","id":5})", 0, 0, ""},
        {R"({"cpuUsage":4294967296})", 0, 0, ""},
        {R"({"cpuUsage":-1})", 4294967295u, 0, ""},
        {R"({"participantStats":[1,{},"x"],"id":"r"})", 9, 3, "r"},
        {R"([1,2])", 9, 0, ""},
    };
    for (const auto& c : rooms)
    {
        SCOPED_TRACE(c.json);
        QuiloRoomStats r;
        QuiloRoomStatsConstruct(&r, ZelAllocatorGetDefault());
        r.cpuUsage = 9;
        Json value(c.json);
        QuiloRoomStatsConstructFromJson(&r, value.get(), ZelAllocatorGetDefault());
        EXPECT_EQ(r.cpuUsage, c.cpuUsage);
        EXPECT_EQ((size_t)(r.participantStats.end - r.participantStats.begin), c.participants);
        EXPECT_STREQ(ZelStringCStr(&r.id), c.id);
        QuiloRoomStatsDestruct(&r);
    }

    /* Formats in any case, never the bare code; booleans only from true. */
    struct
    {
        const char* json;
        // NV12 is the starting value, so it marks a format that was not taken: the name without
        // its prefix and the number 18 both leave it.
        QuiloMediaFormat format;
        // Starts at 7, which is neither boolean. An absent member leaves 7, the number 1 gives 0
        // and true gives 1.
        uint8_t isUp;
    } formats[] = {
        {R"({"format":"quilo_mediaformat_bgra"})", QUILO_MEDIAFORMAT_BGRA, 7},
        {R"({"format":"BGRA"})", QUILO_MEDIAFORMAT_NV12, 7},
        {R"({"format":18,"isUp":1})", QUILO_MEDIAFORMAT_NV12, 0},
        {R"({"isUp":true})", QUILO_MEDIAFORMAT_NV12, 1},
    };
    for (const auto& c : formats)
    {
        SCOPED_TRACE(c.json);
        Json value(c.json);
        QuiloLocalSpeakerStats speaker;
        QuiloLocalSpeakerStatsConstruct(&speaker, ZelAllocatorGetDefault());
        speaker.format = QUILO_MEDIAFORMAT_NV12;
        QuiloLocalSpeakerStats readBack;
        // The byte copy supplies the starting format. The reader then constructs over this
        // storage, so each record is destructed on its own.
        memcpy(&readBack, &speaker, sizeof(speaker));
        QuiloLocalSpeakerStatsConstructFromJson(&readBack, value.get(), ZelAllocatorGetDefault());
        EXPECT_EQ(readBack.format, c.format);
        QuiloLocalSpeakerStatsDestruct(&readBack);
        QuiloLocalSpeakerStatsDestruct(&speaker);
        QuiloNetworkInterfaceStats network;
        network.isUp = 7;
        QuiloNetworkInterfaceStatsConstructFromJson(&network, value.get(), ZelAllocatorGetDefault());
        EXPECT_EQ(network.isUp, c.isUp);
        QuiloNetworkInterfaceStatsDestruct(&network);
    }
}

TEST(QuiloEnumNamesTest, NamesWriteAndParse)
{
    EXPECT_STREQ(QuiloEnumNamesGetName(QUILO_ENUM_NAMES_CONNECTORSTATE, 6), "QUILO_CONNECTORSTATE_Connected");
    // One past the last connector state: a value without a name gives null, not an empty text.
    EXPECT_EQ(QuiloEnumNamesGetName(QUILO_ENUM_NAMES_CONNECTORSTATE, 7), nullptr);
    const char* tiles = "quilo_connectorviewstyle_tiles";
    // The lower-case text is parsed to a value and the value turned back into a name, which comes
    // out in the table's own case.
    EXPECT_STREQ(QuiloEnumNamesGetName(QUILO_ENUM_NAMES_CONNECTORVIEWSTYLE,
                                       QuiloEnumNamesParse(QUILO_ENUM_NAMES_CONNECTORVIEWSTYLE, tiles, strlen(tiles), -1)),
                 "QUILO_CONNECTORVIEWSTYLE_Tiles");
    /* Names keep the case of the engine codes; parsing ignores it, so the first in value order wins. */
    EXPECT_STRNE(QuiloEnumNamesGetName(QUILO_ENUM_NAMES_MEDIAFORMAT, 8), QuiloEnumNamesGetName(QUILO_ENUM_NAMES_MEDIAFORMAT, 7));
    EXPECT_EQ(QuiloEnumNamesParse(QUILO_ENUM_NAMES_MEDIAFORMAT, "QUILO_MEDIAFORMAT_yuvs", 22, -1), 8);
    // The length, 24, counts the embedded zero and the x after it. Parsing must weigh all of them;
    // stopping at the zero would wrongly accept I420.
    EXPECT_EQ(QuiloEnumNamesParse(QUILO_ENUM_NAMES_MEDIAFORMAT, "QUILO_MEDIAFORMAT_I420\0x", 24, -1), -1);
    EXPECT_EQ(QuiloEnumNamesGetTable(QUILO_ENUM_NAMES_COUNT), nullptr);

    size_t names = 0;
    for (int t = 0; t < QUILO_ENUM_NAMES_COUNT; ++t)
    {
        // Used without a null check, so each index below QUILO_ENUM_NAMES_COUNT must have a table.
        const QuiloEnumNameTable* table = QuiloEnumNamesGetTable((QuiloEnumNames)t);
        SCOPED_TRACE(table->prefix);
        ASSERT_GT(table->count, 0u);
        // The fallback comes back unchanged for an unknown name; -7 is unlikely to be mistaken for
        // a parsed value.
        EXPECT_EQ(QuiloEnumNamesParse((QuiloEnumNames)t, "QUILO_NOTHING", 13, -7), -7);
        for (size_t i = 0; i < table->count; ++i, ++names)
        {
            const QuiloEnumNameRow* row = &table->rows[i];
            EXPECT_EQ(strncmp(row->name, table->prefix, strlen(table->prefix)), 0) << row->name;
            /* Mixed case: every other letter flipped. */
            std::string mixed = row->name;
            // Flips positions 0, 2, 4 and so on, so "QUILO_" becomes "qUiLo_". Digits and
            // underscores stay as they are.
            for (size_t k = 0; k < mixed.size(); k += 2)
                mixed[k] = (char)(isupper((unsigned char)mixed[k]) ? tolower(mixed[k]) : toupper(mixed[k]));
            int32_t value;
            ASSERT_TRUE(QuiloEnumNamesFind((QuiloEnumNames)t, mixed.c_str(), mixed.size(), &value)) << mixed;
            // Both sides go through QuiloEnumNamesGetName, so rows that share a value compare
            // equal even if their own names differ.
            EXPECT_STREQ(QuiloEnumNamesGetName((QuiloEnumNames)t, value), QuiloEnumNamesGetName((QuiloEnumNames)t, row->value))
                << "the first row of that name in any case";
        }
    }
    // The rows of all tables together. Adding or removing a name in any table means changing this
    // number as well.
    EXPECT_EQ(names, 429u);
}

} // namespace QUILO_UNITY_ID
} // namespace
