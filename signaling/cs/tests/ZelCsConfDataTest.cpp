/*
 * Applies notification documents to a conference-data store and compares the result message,
 * written as a short text, with the expected changes. The documents come from a JSON fixture that
 * a Python helper encodes once and xmllint validates; Store_ parses one by name, hands it to
 * ZelCsConfDataRecvdNotify and describes the outcome. Further tests look inside the tables at
 * recorder counters and router heaps, or call the table functions directly to set up equal times,
 * a failed allocation or a foreign focus. The last one checks which source file each table's log
 * lines name. The tests need python3 under /usr/bin, xmllint on the path and a writable /tmp.
 */
#include "signaling/cs/ZelCsConfData.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "tests/support/E2eSupport.h"
#include "xml/ZelXsdBinding.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// The directory macro must expand to a string literal, since it is joined to the file name by the
// compiler.
const char* const kHelper = QUILO_TEST_DATA_DIR "/confdata_xmlschema.py";
const char* const kFixture = QUILO_TEST_DATA_DIR "/confdata_updates.json";

/* The fixture's documents, encoded once by the second encoder and each validated by xmllint. */
const std::map<std::string, std::string>& Documents_()
{
    // A local static is initialised once, by the first test that asks for a document; later tests
    // share the map, and the returned reference stays valid. Checks in here must be EXPECT, since
    // ASSERT needs a function that returns void.
    static const std::map<std::string, std::string> documents = [] {
        std::map<std::string, std::string> result;
        int status = 0;
        const std::string out = e2e::CommandOutput(std::string("/usr/bin/python3 ") + kHelper + " encode " + QUILO_CONF_DATA_SCHEMA +
                                         " " + kFixture,
                                     &status);
        EXPECT_EQ(0, status);
        size_t at = 0;
        // The helper writes each document as its name, a newline, the XML text and a zero byte.
        // XML may contain newlines but no zero byte, so the text needs no escaping.
        while (at < out.size())
        {
            size_t newline = out.find('\n', at), end = out.find('\0', at);
            if (newline == std::string::npos || end == std::string::npos)
                break;
            // For the output ab, newline, xyz, zero byte, the newline is at 2 and the end at 6:
            // the name is the first 2 characters, the text the 6 - 2 - 1 = 3 after the newline,
            // and the next record starts at 7.
            result[out.substr(at, newline - at)] = out.substr(newline + 1, end - newline - 1);
            at = end + 1;
        }
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/confdataXXXXXX";
        if (mkdtemp(dir) != nullptr)
        {
            // The paths of all documents are appended to one command, so xmllint and the schema
            // are loaded only once.
            std::string command = std::string("xmllint --noout --schema ") + QUILO_CONF_DATA_SCHEMA;
            for (const auto& [name, text] : result)
            {
                const std::string path = std::string(dir) + "/" + name + ".xml";
                FILE* f = fopen(path.c_str(), "w");
                fwrite(text.data(), 1, text.size(), f);
                // Closing the file flushes it, which must happen before xmllint reads it.
                fclose(f);
                command += " " + path;
            }
            // xmllint reports on standard error, hence the redirection. Lines that say a file
            // validates are filtered out, so any text that remains is a complaint. The exit status
            // is that of grep, which is 1 when nothing remains, and is therefore not checked.
            const std::string complaint = e2e::CommandOutput(command + " 2>&1 | grep -v ' validates$'", &status);
            EXPECT_EQ("", complaint);
            e2e::CommandOutput(std::string("rm -r ") + dir, &status);
        }
        return result;
    }();
    return documents;
}

struct Text_
{
    ZelString s;
    explicit Text_(const std::string& text)
    {
        ZelStringConstructCStrLen(&s, text.data(), (uint32_t)text.size(), ZelAllocatorGetDefault());
    }
    ~Text_() { ZelStringDestruct(&s); }
};

// A missing field shows up as a question mark in the described text, so the comparison fails with
// a readable difference and no null pointer is read.
std::string S_(const ZelString* s)
{
    return s != nullptr ? ZelStringCStr(s) : "?";
}

/* The result message as "camera F: +a1/c1 ~a2/c2 | participant: -u1", read back through the access
   operations; Add, Remove and Change items are "+", "-" and "~". */
std::string Describe_(const ZelCsConfDataMessage* result)
{
    // Tables appear in the fixed order camera, recorder, participant, router. A table the message
    // lacks adds nothing, while one that is present but empty still adds its heading, so an empty
    // text means a message without tables and "camera F:" means a full table with no items.
    std::string out;
    auto head = [&](const char* noun, ZelBool full) {
        out += (out.empty() ? "" : " | ") + std::string(noun) + (full ? " F:" : ":");
    };
    // The item kind is the index: 0 is Add, 1 Remove and 2 Change. Masking with 3 keeps an
    // unexpected kind inside the four characters.
    const char* marks = "+-~?";
    const ZelCsConfDataItemList* items;
    ZelBool full;
    int32_t type;
    const ZelString *a, *id;
    // Cameras and recorders have access functions of the same shape, so one loop body serves both
    // through function pointers.
    for (int recorder = 0; recorder < 2; ++recorder)
    {
        auto getFull = recorder ? ZelCsConfDataMessageGetRecorderTableFull : ZelCsConfDataMessageGetCameraTableFull;
        auto get = recorder ? ZelCsConfDataMessageGetRecorderTable : ZelCsConfDataMessageGetCameraTable;
        auto info = recorder ? ZelCsConfDataMessageRecorderListGetInfo : ZelCsConfDataMessageCameraListGetInfo;
        // The full flag is asked for first because it fails silently on a missing table, whereas
        // fetching the table would log an error.
        if (!getFull(result, &full) || !get(result, &items))
            continue;
        head(recorder ? "recorder" : "camera", full);
        for (uint32_t i = 0; i < ZelCsConfDataMessageListGetCount(items); ++i)
            if (info(items, i, &type, &a, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
                out += std::string(" ") + marks[type & 3] + S_(a) + "/" + S_(id);
    }
    if (ZelCsConfDataMessageGetParticipantTableFull(result, &full) &&
        ZelCsConfDataMessageGetParticipantTable(result, &items))
    {
        head("participant", full);
        const int32_t *c, *k, *j;
        for (uint32_t i = 0; i < ZelCsConfDataMessageListGetCount(items); ++i)
            if (ZelCsConfDataMessageParticipantListGetInfo(items, i, &type, &a, nullptr, nullptr, &c, &k, &j, nullptr,
                                                           nullptr, nullptr, nullptr))
                out += std::string(" ") + marks[type & 3] + S_(a);
    }
    if (ZelCsConfDataMessageGetRouterTableFull(result, &full) && ZelCsConfDataMessageGetRouterTable(result, &items))
    {
        head("router", full);
        for (uint32_t i = 0; i < ZelCsConfDataMessageListGetCount(items); ++i)
            if (ZelCsConfDataMessageRouterListGetInfo(items, i, &type, &a, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr))
                out += std::string(" ") + marks[type & 3] + S_(a);
    }
    return out;
}

// A conference-data store that starts empty, so sequences and tests do not see each other's
// entries.
struct Store_
{
    ZelCsConfData data;
    Store_() { EXPECT_NE(nullptr, ZelCsConfDataConstruct(&data)); }
    ~Store_() { ZelCsConfDataDestruct(&data); }

    /* Applies one fixture document and describes the result; "!" when the call fails. */
    std::string Apply(const std::string& name, const char* focus = nullptr, ZelBool* updatedOut = nullptr,
                      ZelCsConfDataMessage* givenResult = nullptr)
    {
        // A name that is not in the fixture makes at() throw, which googletest reports as a
        // failure of the running test.
        const std::string& text = Documents_().at(name);
        ZelCsConfDataMessage* message = ZelCsConfDataMessageConstructFromXml(text.data(), (uint32_t)text.size());
        EXPECT_NE(nullptr, message) << name;
        if (message == nullptr)
            return "!";
        ZelCsConfDataMessage own = {};
        ZelCsConfDataMessage* result = givenResult;
        if (result == nullptr)
            result = ZelCsConfDataMessageConstruct(&own, 0, ZEL_CS_CONF_DATA_MESSAGE_NOTIFY);
        // Without a focus a null pointer is passed below, not this empty string.
        Text_ focusText(focus != nullptr ? focus : "");
        // Starts as true, so that an operation with nothing to report has to set it to false
        // itself.
        ZelBool updated = ZEL_TRUE;
        ZelBool ok = ZelCsConfDataRecvdNotify(&data, message, focus ? &focusText.s : nullptr, nullptr, result, &updated);
        // The source message goes before the result is read, so the result must not depend on the
        // message still being there.
        ZelXsdRootValueDestroy(message);
        std::string described = ok ? Describe_(result) : "!";
        // Updated has to be true exactly when something was reported: camUnknown gives an empty
        // text and false, camFullEmpty gives "camera F:" and true. With a result supplied by the
        // caller, false is expected in any case, so pass one only where reporting must fail.
        EXPECT_EQ(!described.empty() && givenResult == nullptr, updated != 0) << name << ": " << described;
        if (updatedOut != nullptr)
            *updatedOut = updated;
        // A result supplied by the caller stays the caller's to release.
        if (result == &own)
            ZelSharedPtrDestruct(&own);
        return described;
    }
};

uint32_t Count_(const ZelCsConfDataIndex* index)
{
    return ZelHashMapSize(index);
}

// Each sequence runs on a new store, and the sizes are compared after its last step. An expected
// empty text means that the call succeeded but changed nothing worth reporting; a call that failed
// would give an exclamation mark.
TEST(ZelCsConfData, UpdateSequencesReportExactlyTheAppliedChanges)
{
    struct Step
    {
        // The next two members complete a step: the focus the document arrives under, null for
        // none, and the described result.
        const char* document;
        const char* focus;
        const char* expected;
    };
    // A full update without a focus lists no Remove items, because the F already says that the
    // former entries are gone; that is why camFull applied twice gives the same text. With a focus
    // the table is not marked full, and each entry dropped is listed as a Remove.
    struct Sequence
    {
        const char* name;
        std::vector<Step> steps;
        // Table sizes after the last step. In the focus sequence u1 and u2 make two, f1 makes
        // three, and removing u1 leaves two. The last document then drops f1, adds u1 again and
        // replaces u2, which gives two.
        uint32_t cameras, recorders, participants, routers;
    } const sequences[] = {
        {"a full update without focus empties the table first",
         {{"camFull", nullptr, "camera F: +a1/c1 +a2/c2"}, {"camFull", nullptr, "camera F: +a1/c1 +a2/c2"},
          {"camFullEmpty", nullptr, "camera F:"}},
         0, 0, 0, 0},
        {"a full update with a focus removes only that focus's entries",
         {{"camReplace", nullptr, "camera: +a1/c1"}, {"camHyphens", "f", "camera: +a-b/c +a/b-c"},
          {"camFullEmpty", "f", "camera: -a/b-c -a-b/c"}},
         1, 0, 0, 0},
        {"replacing an entry gives one Add and no Remove",
         {{"camFull", nullptr, "camera F: +a1/c1 +a2/c2"}, {"camReplace", nullptr, "camera: +a1/c1"}}, 2, 0, 0, 0},
        {"unknown keys: Remove gives no item, Change is skipped",
         {{"camFull", nullptr, "camera F: +a1/c1 +a2/c2"}, {"camUnknown", nullptr, ""}}, 2, 0, 0, 0},
        {"Change and Remove of known cameras",
         {{"camFull", nullptr, "camera F: +a1/c1 +a2/c2"}, {"camChangeRemove", nullptr, "camera: ~a1/c1 -a2/c2"}},
         1, 0, 0, 0},
        {"a camera without its participant URI is not added", {{"camMissingText", nullptr, ""}}, 0, 0, 0, 0},
        {"altId a-b with id c and altId a with id b-c are two cameras",
         {{"camHyphens", nullptr, "camera: +a-b/c +a/b-c"}}, 2, 0, 0, 0},
        {"recorders", {{"recCounters", nullptr, "recorder: +r/1 +r/2 +r/3"}, {"recReplace", nullptr, "recorder: +r/1 ~r/3"}},
         0, 3, 0, 0},
        {"endpoint ids and direct URIs are unique; an altId replaces",
         {{"partFull", nullptr, "participant F: +u1 +u2"}, {"partClashes", nullptr, "participant: +u2"}}, 0, 0, 2, 0},
        {"participant Change of a known and an unknown altId",
         {{"partFull", nullptr, "participant F: +u1 +u2"}, {"partChange", nullptr, "participant: ~u1"}}, 0, 0, 2, 0},
        {"focus checks: a focused request cannot touch a direct participant",
         {{"partFull", nullptr, "participant F: +u1 +u2"},
          {"partRemoveU1", "f", ""},
          {"partFocus", "f", "participant: +f1"},
          {"partRemoveU1", nullptr, "participant: -u1"},
          {"partFull", "f", "participant: -f1 +u1 +u2"}},
         0, 0, 2, 0},
        {"a router lacking any indication is not added; DC and back",
         {{"routerAdd", nullptr, "router: +r1"}, {"routerDc", nullptr, "router: ~r1"}, {"routerBack", nullptr, "router: ~r1"}},
         0, 0, 0, 1},
        {"one message touching two tables",
         {{"camFull", nullptr, "camera F: +a1/c1 +a2/c2"},
          {"partFull", nullptr, "participant F: +u1 +u2"},
          {"mixed", nullptr, "camera: -a1/c1 | participant: -u2"}},
         1, 0, 1, 0},
    };
    // The sizes are checked besides the texts because a result can read correctly while an index
    // has kept a stale entry or lost one.
    for (const Sequence& sequence : sequences)
    {
        SCOPED_TRACE(sequence.name);
        Store_ store;
        for (const Step& step : sequence.steps)
            EXPECT_EQ(step.expected, store.Apply(step.document, step.focus)) << step.document;
        EXPECT_EQ(sequence.cameras, Count_(&store.data.camera.primary));
        EXPECT_EQ(sequence.recorders, Count_(&store.data.recorder.primary));
        EXPECT_EQ(sequence.participants, Count_(&store.data.participant.byAltId));
        EXPECT_EQ(sequence.routers, Count_(&store.data.router.byRouterId));
    }
}

TEST(ZelCsConfData, RecorderCountersFollowTheStatusTokens)
{
    Store_ store;
    store.Apply("recCounters");
    /* "Recording  WebCasting" counts in both, "Rec" as Recording, "recording" in neither. */
    EXPECT_EQ(2, store.data.recorder.recordingCount);
    EXPECT_EQ(1, store.data.recorder.webcastingCount);
    // This replaces recorder 1 and changes recorder 3. The recording count goes from 2 to 1, so
    // what the old statuses had added must be taken off again and not merely added to.
    store.Apply("recReplace");
    EXPECT_EQ(1, store.data.recorder.recordingCount);
    EXPECT_EQ(1, store.data.recorder.webcastingCount);
    // Empties the camera table only. The three recorders must survive it, as the clear below
    // confirms by reporting three items.
    store.Apply("camFullEmpty");
    Text_ p("p");
    ZelCsConfDataItemList results;
    ZelVectorConstructDefault(&results, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelCsConfDataRecorderDataClearWithResultList(&store.data.recorder, &p.s, nullptr, &results));
    EXPECT_EQ(3u, ZelCsConfDataMessageListGetCount(&results));
    EXPECT_EQ(0, store.data.recorder.recordingCount);
    EXPECT_EQ(0, store.data.recorder.webcastingCount);
    ZelVectorDestruct(&results);
    // Known words each set a flag and are combined regardless of order, so "E P" and "Paused
    // Error" both give 0x9, which also shows that single letters count as short forms. Blank text
    // gives 0. A text with an unknown or wrongly cased word gives 0xFFFFFFF0, in which the low
    // four bits are clear.
    struct Case
    {
        const char* status;
        uint32_t flags;
    } const cases[] = {{"", 0},
                       {"  ", 0},
                       {"Recording WebCasting", 0x6},
                       {"E P", 0x9},
                       {"Recordings", 0xFFFFFFF0u},
                       {"recording", 0xFFFFFFF0u},
                       {"Paused  Error", 0x9}};
    for (const Case& k : cases)
    {
        Text_ status(k.status);
        EXPECT_EQ(k.flags, ZelCsConfDataRecorderStatusFlags(&status.s)) << k.status;
    }
}

// Follows one router into a heap, out of it and back in, as its video indication turns active, DC
// and active again.
TEST(ZelCsConfData, RouterHeapsFollowIndications)
{
    Store_ store;
    store.Apply("routerAdd");
    // Looking up a null id finds nothing and must not crash.
    ZelCsConfDataRouter* r1 = ZelCsConfDataRouterTableFind(&store.data.router, nullptr);
    EXPECT_EQ(nullptr, r1);
    Text_ id("r1");
    r1 = ZelCsConfDataRouterTableFind(&store.data.router, &id.s);
    ASSERT_NE(nullptr, r1);
    const ZelCsConfDataRouterTable* t = &store.data.router;
    EXPECT_EQ(1u, t->heaps[ZEL_CS_CONF_DATA_VIDEO_BLOCK_ON_JOIN].size);
    EXPECT_EQ(0u, t->heaps[ZEL_CS_CONF_DATA_SHARE_BLOCK_ON_JOIN].size) << "DC is in no heap";
    EXPECT_EQ(0, r1->states[ZEL_CS_CONF_DATA_VIDEO_OFF_ON_JOIN].age) << "a negative age is stored as 0";
    // The beginning of an indication is its time of receipt minus its age, here 5. The heaps order
    // routers by this value and not by the age, which would be measured from a different moment
    // for each message.
    EXPECT_EQ(r1->states[0].receivedAt - 5, r1->states[0].since);
    store.Apply("routerDc");
    // Both sides of the link must go: the heap loses its entry and the router its pointer to it. A
    // pointer left behind would name a slot that another router may take later.
    EXPECT_EQ(0u, t->heaps[ZEL_CS_CONF_DATA_VIDEO_BLOCK_ON_JOIN].size);
    EXPECT_EQ(nullptr, r1->membership.heapEntries[ZEL_CS_CONF_DATA_VIDEO_BLOCK_ON_JOIN]);
    store.Apply("routerBack");
    // The pointer was fetched before the two changes and is still the stored router, so a Change
    // updates the entry in place.
    EXPECT_EQ(r1, ZelCsConfDataRouterTableGetLatest(t, ZEL_CS_CONF_DATA_VIDEO_BLOCK_ON_JOIN));
    // The new notification carries age 9, so the beginning is computed afresh and not kept from
    // the first time.
    EXPECT_EQ(r1->states[0].receivedAt - 9, r1->states[0].since);
}

// The router with the latest beginning is at the root of the heap. The test fixes what happens
// with equal beginnings and with negative ones, which arise when an age is greater than the clock.
TEST(ZelCsConfData, HeapKeepsAnEqualBeginningBelowItsParentAndOrdersNegativeOnes)
{
    ZelCsConfDataRouterTable table;
    ASSERT_NE(nullptr, ZelCsConfDataRouterTableConstruct(&table, nullptr));
    ZelCsConfDataItemList results;
    ZelVectorConstructDefault(&results, ZelAllocatorGetDefault());
    // An indication with value 0 is filed in its heap, one with 2 (DC) is not. Only the first
    // indication of each router is active, so only one heap is filled.
    int32_t active = 0, dc = 2;
    int64_t age = 0;
    std::vector<ZelCsConfDataRouter*> routers;
    for (const char* name : {"r0", "r1", "r2"})
    {
        Text_ id(name);
        ASSERT_TRUE(ZelCsConfDataRouterDataAddWithResultList(&table, &id.s, nullptr, nullptr, &active, &age, &dc, &age,
                                                             &dc, &age, &dc, &age, &dc, &age, &results));
        // These pointers are used after further routers have been added, so adding must not move
        // the routers already stored.
        routers.push_back(ZelCsConfDataRouterTableFind(&table, &id.s));
    }
    /* Beginnings set by hand, refiled through the table's update: -5 at the root's level, then equals. */
    const int64_t since[] = {-5, 7, 7};
    for (size_t i = 0; i < 3; ++i)
    {
        // Writing the state alone does not move anything; the update call carries the new
        // beginning over to the heap and puts the router in its proper place.
        routers[i]->states[0].since = since[i];
        ASSERT_TRUE(ZelCsConfDataRouterTableUpdateVideoBlockOnJoin(&table, routers[i]));
    }
    const ZelCsConfDataOnJoinHeap* heap = &table.heaps[ZEL_CS_CONF_DATA_VIDEO_BLOCK_ON_JOIN];
    ASSERT_EQ(3u, heap->size);
    // The beginnings end up as -5, 7 and 7. The router r1 got its 7 before r2 did, and r2 may only
    // rise past a parent that is strictly earlier.
    EXPECT_EQ(routers[1], heap->entries[0]->router) << "the first of two equal beginnings keeps the root";
    EXPECT_EQ(routers[2], ZelCsConfDataRouterTableFind(&table, &routers[2]->routerId));
    // An entry knows its own slot, so entries[index] must lead back to the same entry. Each move
    // inside the heap has to update this index, or a later removal would hit another router.
    EXPECT_EQ(7, heap->entries[routers[2]->membership.heapEntries[0]->index]->since);
    EXPECT_NE(0u, routers[2]->membership.heapEntries[0]->index) << "an equal beginning stays below its parent";
    // Beginnings are compared as signed numbers. Taken as unsigned, -5 would be the greatest of
    // the three and r0 would be at the root.
    EXPECT_EQ(-5, heap->entries[routers[0]->membership.heapEntries[0]->index]->since);
    EXPECT_NE(0u, routers[0]->membership.heapEntries[0]->index);
    ZelVectorDestruct(&results);
    ZelCsConfDataRouterTableDestruct(&table);
}

/* A heap that cannot grow leaves the router out of it: an entry kept outside the heap would name the
   slot of the next router pushed, and its removal would take that router out instead. */
TEST(ZelCsConfData, AHeapThatCannotGrowLeavesTheRouterOut)
{
    // Declared before the table, which uses it until it is destructed at the end.
    ZelTestAllocator allocator;
    ZelCsConfDataRouterTable table;
    ASSERT_NE(nullptr, ZelCsConfDataRouterTableConstruct(&table, allocator.get()));
    ZelCsConfDataItemList results;
    ZelVectorConstructDefault(&results, ZelAllocatorGetDefault());
    int32_t active = 0, dc = 2;
    int64_t age = 0;
    std::vector<ZelCsConfDataRouter*> routers;
    /* Two routers fill the heap's first two slots; the third starts in no heap. */
    for (const char* name : {"r0", "r1", "r2"})
    {
        Text_ id(name);
        // The vector's size is the number of routers added so far, so r0 and r1 get the active
        // value and r2 gets DC.
        int32_t* video = routers.size() < 2 ? &active : &dc;
        ASSERT_TRUE(ZelCsConfDataRouterDataAddWithResultList(&table, &id.s, nullptr, nullptr, video, &age,
                                                             &dc, &age, &dc, &age, &dc, &age, &dc, &age,
                                                             &results));
        routers.push_back(ZelCsConfDataRouterTableFind(&table, &id.s));
    }
    const ZelCsConfDataOnJoinHeap* heap = &table.heaps[ZEL_CS_CONF_DATA_VIDEO_BLOCK_ON_JOIN];
    ASSERT_EQ(2u, heap->size);

    // Only the state is made active here; the router is filed by the update call, in which the
    // allocation is to fail.
    routers[2]->states[0].value = active;
    // This relies on the entry being allocated before the heap grows and on two entries filling
    // the heap. If the starting capacity or that order changes, the number here has to change too.
    allocator.FailAfter(1); /* the entry is made, the heap cannot grow */
    EXPECT_FALSE(ZelCsConfDataRouterTableUpdateVideoBlockOnJoin(&table, routers[2]));
    // Allocations must work again before the next router is added, which needs memory for itself
    // and for the larger heap.
    allocator.Heal();
    // After the failure the router has no entry and the heap is as large as before, although the
    // router's state says active. Code that meets an active indication must therefore allow for a
    // null heap entry.
    EXPECT_EQ(nullptr, routers[2]->membership.heapEntries[0]);
    EXPECT_EQ(2u, heap->size);

    // The new router takes slot 2, the very slot the failed entry of r2 would have had.
    Text_ late("r3");
    ASSERT_TRUE(ZelCsConfDataRouterDataAddWithResultList(&table, &late.s, nullptr, nullptr, &active, &age,
                                                         &dc, &age, &dc, &age, &dc, &age, &dc, &age,
                                                         &results));
    ZelCsConfDataRouter* r3 = ZelCsConfDataRouterTableFind(&table, &late.s);
    // The id passed in belongs to the router that is being removed, so the function may not read
    // it once that router has been freed.
    ASSERT_TRUE(
        ZelCsConfDataRouterDataRemoveWithResultList(&table, &routers[2]->routerId, nullptr, &results));
    // r0, r1 and r3 remain; removing r2 must not shrink a heap it was never in.
    ASSERT_EQ(3u, heap->size);
    ASSERT_NE(nullptr, r3->membership.heapEntries[0]);
    EXPECT_EQ(r3, heap->entries[r3->membership.heapEntries[0]->index]->router);
    ZelVectorDestruct(&results);
    ZelCsConfDataRouterTableDestruct(&table);
}

TEST(ZelCsConfData, AResultAlreadyHoldingAParticipantTableKeepsTheChangesButNotTheReport)
{
    Store_ store;
    ZelCsConfDataMessage result = {};
    ASSERT_NE(nullptr, ZelCsConfDataMessageConstruct(&result, 0, ZEL_CS_CONF_DATA_MESSAGE_NOTIFY));
    ZelCsConfDataItemList none;
    ZelVectorConstructDefault(&none, ZelAllocatorGetDefault());
    // A message takes one table of each kind. With this empty one in place, the participant table
    // of the notification cannot be attached.
    ASSERT_TRUE(ZelCsConfDataMessageAddParticipantTable(&result, ZEL_FALSE, &none));
    ZelVectorDestruct(&none);
    ZelBool updated = ZEL_TRUE;
    // This is the empty table added above, without the F and the items that partFull would
    // otherwise produce.
    EXPECT_EQ("participant:", store.Apply("partFull", nullptr, &updated, &result));
    EXPECT_FALSE(updated);
    // The store is changed before the report is attached and is not rolled back, so a caller
    // cannot take updated = false to mean that the store is unchanged.
    EXPECT_EQ(2u, Count_(&store.data.participant.byAltId));
    ZelSharedPtrDestruct(&result);
}

// A participant added without a focus is direct, one added with a focus is indirect. With the
// direct-only flag set and no focus given, change and remove refuse an indirect one.
TEST(ZelCsConfData, DirectOnlyRefusesIndirectParticipantsWithoutAFocus)
{
    ZelCsConfDataParticipantTable table;
    ASSERT_NE(nullptr, ZelCsConfDataParticipantTableConstruct(&table, nullptr));
    ZelCsConfDataItemList results;
    ZelVectorConstructDefault(&results, ZelAllocatorGetDefault());
    Text_ direct("d"), indirect("i"), focus("f"), uri1("p1"), uri2("p2"), e1("e1"), e2("e2");
    int32_t zero = 0;
    ZelBool no = ZEL_FALSE, yes = ZEL_TRUE;
    // The two participants have different URIs and endpoint ids, because a clash in either among
    // direct ones would make the second push out the first.
    ASSERT_TRUE(ZelCsConfDataParticipantDataAddWithResultList(&table, &direct.s, &uri1.s, nullptr, nullptr, &e1.s,
                                                              nullptr, &zero, &zero, &zero, &no, &no, &no, &results));
    ASSERT_TRUE(ZelCsConfDataParticipantDataAddWithResultList(&table, &indirect.s, &uri2.s, &focus.s, nullptr, &e2.s,
                                                              nullptr, &zero, &zero, &zero, &no, &no, &no, &results));
    EXPECT_FALSE(ZelCsConfDataParticipantDataChangeWithResultList(&table, &indirect.s, nullptr, nullptr, &yes, nullptr,
                                                                  nullptr, nullptr, nullptr, ZEL_TRUE, &results));
    // The same call succeeds for the direct participant, so the refusal above was due to the
    // missing focus and not to the other arguments.
    EXPECT_TRUE(ZelCsConfDataParticipantDataChangeWithResultList(&table, &direct.s, nullptr, nullptr, &yes, nullptr,
                                                                 nullptr, nullptr, nullptr, ZEL_TRUE, &results));
    // The URI p2 belongs to the other participant. A URI given with a change must match that of
    // the entry, even though the alt id has already found it.
    EXPECT_FALSE(ZelCsConfDataParticipantDataChangeWithResultList(&table, &direct.s, nullptr, nullptr, &yes, nullptr,
                                                                  nullptr, &uri2.s, nullptr, ZEL_FALSE, &results))
        << "wrong participantId";
    EXPECT_FALSE(ZelCsConfDataParticipantDataRemoveWithResultList(&table, &indirect.s, nullptr, ZEL_TRUE, &results));
    // Naming the focus it was added under makes the indirect participant reachable, even with the
    // flag set.
    EXPECT_TRUE(ZelCsConfDataParticipantDataRemoveWithResultList(&table, &indirect.s, &focus.s, ZEL_TRUE, &results));
    // Two adds, one change and one removal. The three refused calls must not leave items behind.
    EXPECT_EQ(4u, ZelCsConfDataMessageListGetCount(&results));
    Text_ none("");
    ASSERT_TRUE(ZelCsConfDataParticipantDataClearWithResultList(&table, &uri1.s, nullptr, &results));
    EXPECT_EQ(0u, ZelHashMapSize(&table.byAltId));
    // The endpoint index has to empty along with the main one; an id left there would point to a
    // freed participant and block or displace a later one.
    EXPECT_EQ(0u, ZelHashMapSize(&table.byEndpoint));
    ZelVectorDestruct(&results);
    ZelCsConfDataParticipantTableDestruct(&table);
}

/* Every line of the conference-data category with the base name of the file it names. */
struct Lines_
{
    ZelLogListener listener;
    std::vector<std::pair<std::string, std::string>> lines; /* (file, message) */
    Lines_()
    {
        ZelLogListenerConstruct(&listener, Callback_, this, ZelAllocatorGetDefault());
        // This call takes a set of levels with one bit for each, so several can be enabled at
        // once.
        const uint64_t errorToDebug = (1u << ZEL_LOGLEVEL_ERROR) | (1u << ZEL_LOGLEVEL_WARNING) |
                                      (1u << ZEL_LOGLEVEL_INFO) | (1u << ZEL_LOGLEVEL_DEBUG);
        ZelLogListenerSetLevelsForCategory(&listener, errorToDebug, ZelCsConfDataGetLogCategory());
        ZelLogAddListener(&listener);
    }
    ~Lines_()
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    static void Callback_(ZelLogListener* listener, const ZelLogRecord* record)
    {
        // The path in a record depends on how the compiler was called, so only the part after the
        // last slash is kept, or the whole text if there is none.
        const char* slash = strrchr(record->file, '/');
        static_cast<Lines_*>(listener->userData)
            ->lines.emplace_back(slash != nullptr ? slash + 1 : record->file, record->message);
    }
};

TEST(ZelCsConfData, EachTableLogsUnderItsOwnSourceFile)
{
    // Declared outside the block so that it is still listening while the store is destructed, and
    // so that the lines are complete before they are examined.
    Lines_ log;
    {
        Store_ store;
        /* Each table receives, adds and replaces: the received-notification and replacement lines
           come from code the tables share. */
        for (const char* name : {"camReplace", "camReplace", "recReplace", "recReplace", "routerAdd",
                                 "routerAdd", "partFull", "partClashes"})
            store.Apply(name);
    }
    const char* const tables[] = {"Camera", "Recorder", "Router", "Participant"};
    // The phrases found for each table. Without this record the test would also pass if no line
    // had been logged at all.
    std::map<std::string, std::set<std::string>> seen;
    for (const auto& [file, message] : log.lines)
        for (const char* table : tables)
        {
            // Messages start with this name, with or without the prefix ZelCs; for cameras it is
            // ConfDataCameraData. Calling rfind with position 0 matches only at the start of the
            // text, so a table's name further inside a message does not count.
            const std::string op = std::string("ConfData") + table + "Data";
            if (message.rfind(op, 0) != 0 && message.rfind("ZelCs" + op, 0) != 0)
                continue;
            // The received-notification and replacement lines come from shared code, which must
            // log under the file of the table it works for and not under its own.
            EXPECT_EQ("ZelCsConfData" + std::string(table) + "Data.cpp", file) << message;
            for (const char* phrase : {"RecvdNotify: Updating", "already exists, replacing", " added: "})
                if (message.find(phrase) != std::string::npos)
                    seen[table].insert(phrase);
        }
    // All three phrases must have been seen. For a table without any matching line the lookup
    // creates an empty set, and the count of 0 fails the check.
    for (const char* table : tables)
        EXPECT_EQ(3u, seen[table].size()) << table;
}

} // namespace QUILO_UNITY_ID
} // namespace
