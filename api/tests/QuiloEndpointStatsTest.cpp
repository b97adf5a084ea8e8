/*
 * Checks an endpoint's statistics in three forms: the record QuiloEndpointGetStats fills, the JSON
 * text written from it, and the log lines that carry such text. The first tests put fake devices
 * in a real endpoint and replace the machine's network interfaces, so that results can be compared
 * exactly. That replacement is process-wide and has to come before the endpoint, because
 * construction already takes a snapshot. The later tests run the room's statistics task, by a
 * direct call and then through the room's timer. The timer's work happens on other threads, so
 * that test polls a log capture with a time limit.
 */
#include "api/QuiloClient.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "api/QuiloVideoSourceInfo.h"
#include "Zel/Client/ZelResourceManagerOperations.h"
#include "api/script/QuiloStatsJson.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "api/tests/QuiloStatsTestSupport.h"
#include "tests/fakes/QuiloDeviceFakes.h"
#include "transport/ZelNetworkInterface.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_room_test;
using quilo_stats_test::Text;

const char* const kTimePattern = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";

/* The machine as the collection sees it: one interface of each type code, the last two outside the
   table, every other one down. */
ZelBool FixedInterfaces(ZelVector<ZelNetworkInterface>* interfaces, ZelAllocator* allocator)
{
    // The push order is the order the snapshot test expects in the record. Codes 0 to 5 have names
    // of their own there; 6 comes back as N/A and 7 as an empty text.
    for (int type = 0; type <= 7; ++type)
    {
        std::string name = "if" + std::to_string(type);
        ZelNetworkInterface record;
        ZelNetworkInterfaceConstructWithoutAddress(&record, name.c_str(), type, nullptr, 0, allocator);
        record.up = (type % 2 == 0) ? 1 : 0;
        ZelVectorPushBack(interfaces, &record);
        ZelNetworkInterfaceDestruct(&record);
    }
    return ZEL_TRUE;
}

// Holds the replacement for one scope. Tests declare it before their endpoint, so it is in place
// for the snapshot taken during construction and is taken back after the endpoint is gone.
struct FixedMachine
{
    FixedMachine() { ZelNetworkInterfaceSetSnapshotFunction(FixedInterfaces); }
    ~FixedMachine() { ZelNetworkInterfaceSetSnapshotFunction(nullptr); }
};

struct Endpoint
{
    QuiloEndpoint handle{};
    Endpoint()
    {
        EXPECT_NE(QuiloEndpointConstruct(&handle, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error",
                                         nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
    }
    ~Endpoint() { QuiloEndpointDestruct(&handle); }
    // The handle is a shared pointer, and its object is the implementation. The result is
    // borrowed: it is valid while some handle still holds the endpoint.
    QuiloEndpointImpl* Impl() { return static_cast<QuiloEndpointImpl*>(handle.object); }
    /* A fake device in one of the endpoint's lists; suspended fakes do not report. */
    void Add(ZelVector<ZelSharedPtr>* list, const char* name, bool suspended = false)
    {
        ZelSharedPtr device;
        QuiloFakeObjectConstruct(&device, name);
        QuiloFakeObjectSetSuspended(&device, suspended);
        // The lists are shared with the endpoint's own work and are changed under deviceLock. The
        // fake is named and suspended before it goes in, so a snapshot cannot see it half set up.
        ZelMutexHold hold(&Impl()->deviceLock);
        ZelVectorPushBack(list, &device);
        ZelSharedPtrDestruct(&device);
    }
};

std::string Str(const ZelString* s)
{
    return std::string(ZelStringCStr(s), ZelStringLength(s));
}

std::string Json(const ZelJson* value)
{
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    ZelJsonSerialize(value, &text);
    std::string out = Str(&text);
    ZelStringDestruct(&text);
    return out;
}

/* The snapshot of a running endpoint: identity, host, timings, interfaces and the devices that
   report, in list order. */
TEST(QuiloEndpointStatsTest, ASnapshotOfARunningEndpoint)
{
    FixedMachine machine;
    Endpoint endpoint;
    QuiloEndpointImpl* impl = endpoint.Impl();
    ASSERT_TRUE(QuiloEndpointSetApplicationTag(&endpoint.handle, "tag \"one\""));
    // Suspended fakes sit between two reporting ones and in front of one, so a collection that
    // stopped at the first silent device, or left a gap for it, would give the wrong lists.
    endpoint.Add(&impl->localMicrophones, "mic-a");
    endpoint.Add(&impl->localMicrophones, "mic-off", true);
    endpoint.Add(&impl->localMicrophones, "mic-b");
    endpoint.Add(&impl->localSpeakers, "spk-off", true);
    endpoint.Add(&impl->localSpeakers, "spk-a");
    endpoint.Add(&impl->localCameras, "cam-a");
    endpoint.Add(&impl->localRenderers, "renderer-a");
    const int64_t start = 1700000000000000000LL;
    QuiloEndpointSetConnectStartTime_(impl, start);
    // The odd 999999 ns tell cutting off from rounding: 250.999999 ms has to give 250, not 251.
    // The room's time counts from the login, (1250999999 - 250999999) / 1000000 = 1000; counted
    // from the start it would be 1250.
    QuiloEndpointSetLoginCompleteTime_(impl, start + 250999999);
    QuiloEndpointSetRoomEnteredTime_(impl, start + 1250999999);

    QuiloEndpointStats* stats = QuiloEndpointGetStats(&endpoint.handle);
    // The result points into the endpoint, so there is nothing to free, and a value to be kept
    // past the next call has to be copied.
    ASSERT_EQ(stats, &impl->stats) << "the endpoint's own record";
    EXPECT_EQ(Str(&stats->id), Str(QuiloEndpointGetId(&endpoint.handle)));
    EXPECT_FALSE(Str(&stats->id).empty());
    EXPECT_EQ(Str(&stats->applicationTag), "tag \"one\"");
    EXPECT_EQ(Str(&stats->libraryVersion), "4.1.16.8");
    EXPECT_EQ(Str(&stats->buildTag), "QUILO_4_1_16_8");
    EXPECT_TRUE(std::regex_match(Str(&stats->timeStamp), std::regex(kTimePattern))) << Str(&stats->timeStamp);
    EXPECT_FALSE(Str(&stats->osName).empty());

    const ZelProcessor* processor = ZelProcessorGetCurrent();
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(Str(&stats->processorModel), ZelProcessorModelGetName(processor->model));
    EXPECT_EQ(stats->processorSpeed, processor->speed);
    EXPECT_EQ(stats->processorLogicalCores, processor->numLogicalCores);
    if (processor->architecture == ZEL_PROCESSOR_ARCHITECTURE_X86_64)
        EXPECT_EQ(Str(&stats->processorBrand), std::string(processor->arch.x86.brandString));

    /* This machine sized by a default camera's source at the whole processor, as cameras size it. */
    {
        ZelVideoSourceConstraints source;
        ZelVideoSourceConfiguration encode;
        ASSERT_NE(QuiloVideoSourceInfoConstructDefault(&source, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(QuiloVideoEncodeInfoConstructDefault(&encode, ZelAllocatorGetDefault()), nullptr);
        uint64_t rate = 0;
        EXPECT_TRUE(ZelResourceManagerComputeMaxEncodePixelRate(&encode, &source, nullptr, 100.0f, &rate,
                                                                ZelAllocatorGetDefault()));
        // Guards the comparison after it: two zeros would be equal too.
        EXPECT_GT(rate, 0u);
        EXPECT_EQ(stats->maxEncodePixelRateInitial, rate);
        ZelVideoSourceConfigurationDestruct(&encode);
        ZelVideoSourceConstraintsDestruct(&source);
    }

    /* Login took 250.999999 ms, the room 1000 ms; the media route was never acquired. */
    EXPECT_EQ(stats->loginTimeConsumedMs, 250u);
    EXPECT_EQ(stats->roomEnterTimeConsumedMs, 1000u);
    EXPECT_EQ(stats->mediaRouteAcquireTimeConsumedMs, 0u);
    EXPECT_EQ(stats->mediaEnableTimeConsumedMs, 0u);
    ZelTimeFields fields;
    char expected[64];
    // The record holds local time, so the expected text is formatted here with the running
    // machine's zone; a literal would depend on where the test runs.
    ASSERT_NE(ZelTimeFieldsSetFromWallLocal(&fields, start), nullptr);
    ASSERT_NE(ZelTimeFieldsFormat(&fields, expected, sizeof(expected)), nullptr);
    EXPECT_EQ(Str(&stats->connectTime), expected);

    std::vector<std::string> interfaces;
    for (const QuiloNetworkInterfaceStats* i = stats->networkInterfaceStats.begin; i != stats->networkInterfaceStats.end;
         ++i)
        interfaces.push_back(Str(&i->name) + " " + Str(&i->type) + " " + (i->isUp ? "up" : "down"));
    // The two spaces in the last entry stand around an empty type name.
    EXPECT_EQ(interfaces, (std::vector<std::string>{"if0 OTHER up", "if1 WIRED down", "if2 WIFI up",
                                                    "if3 WWAN down", "if4 LOOPBACK up", "if5 TUNNELED down",
                                                    "if6 N/A up", "if7  down"}));

    std::vector<std::string> microphones, speakers;
    for (const QuiloLocalMicrophoneStats* m = stats->localMicrophoneStats.begin; m != stats->localMicrophoneStats.end; ++m)
        microphones.push_back(Str(&m->name));
    for (const QuiloLocalSpeakerStats* s = stats->localSpeakerStats.begin; s != stats->localSpeakerStats.end; ++s)
        speakers.push_back(Str(&s->name));
    EXPECT_EQ(microphones, (std::vector<std::string>{"mic-a", "mic-b"}));
    EXPECT_EQ(speakers, std::vector<std::string>{"spk-a"});
    EXPECT_EQ(stats->localMicrophoneStats.begin[0].sampleRateSet, 48000u);
    ASSERT_EQ(stats->localRendererStats.end - stats->localRendererStats.begin, 1);
    EXPECT_EQ(Str(&stats->localRendererStats.begin[0].name), "renderer-a");

    /* The next snapshot overwrites the same record. */
    {
        ZelMutexHold hold(&impl->deviceLock);
        ZelVectorClear(&impl->localMicrophones);
    }
    // A new start clears the later milestones, so the 250 and 1000 of the first snapshot must be
    // gone, not carried over.
    QuiloEndpointSetConnectStartTime_(impl, start);
    ASSERT_EQ(QuiloEndpointGetStats(&endpoint.handle), stats);
    EXPECT_EQ(stats->localMicrophoneStats.begin, stats->localMicrophoneStats.end);
    EXPECT_EQ(stats->loginTimeConsumedMs, 0u) << "right after a connection starts";
    EXPECT_EQ(stats->roomEnterTimeConsumedMs, 0u);
}

/* The JSON text is the writer's text of the endpoint's record, and reads back as that record. */
TEST(QuiloEndpointStatsTest, TheJsonTextIsTheWritersAndReadsBackAsTheRecord)
{
    FixedMachine machine;
    Endpoint endpoint;
    // Quotes need escaping in JSON and the last two bytes are one UTF-8 character; both have to
    // survive writing and reading back.
    endpoint.Add(&endpoint.Impl()->localMicrophones, "mic \"quoted\" \xc3\xa9");
    endpoint.Add(&endpoint.Impl()->localSpeakers, "spk");
    const ZelString* text = QuiloEndpointGetStatsJson(&endpoint.handle);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text, &endpoint.Impl()->statsJson);
    const QuiloEndpointStats* stats = &endpoint.Impl()->stats;

    // Written again from the record that the call left behind. A fresh snapshot would carry a new
    // time stamp and could differ from the text.
    ZelJson written;
    ASSERT_NE(ZelJsonConstructObject(&written, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(QuiloEndpointStatsToJson(stats, &written, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Str(text), Json(&written));
    ZelJsonDestruct(&written);

    ZelJson parsed;
    ASSERT_NE(ZelJsonConstruct(&parsed, ZelStringCStr(text), ZelAllocatorGetDefault()), nullptr);
    QuiloEndpointStats back;
    QuiloEndpointStatsConstruct(&back, ZelAllocatorGetDefault());
    ASSERT_NE(QuiloEndpointStatsConstructFromJson(&back, &parsed, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Text(&kQuiloStatsType_QuiloEndpointStats, &back), Text(&kQuiloStatsType_QuiloEndpointStats, stats));
    // The counts show that the compared records had content: one microphone and the eight
    // interfaces of FixedInterfaces. Two empty records would also have compared equal.
    EXPECT_EQ(back.localMicrophoneStats.end - back.localMicrophoneStats.begin, 1);
    EXPECT_EQ(back.networkInterfaceStats.end - back.networkInterfaceStats.begin, 8);
    QuiloEndpointStatsDestruct(&back);
    ZelJsonDestruct(&parsed);

    /* A second call replaces the text rather than appending to it. */
    std::string first = Str(text);
    // The old text was copied first because this call rewrites the string that text points to.
    // Time stamps may differ between the calls, so the size is bounded instead of compared: an
    // appended text would reach about twice the first.
    ASSERT_EQ(QuiloEndpointGetStatsJson(&endpoint.handle), text);
    const std::string second = Str(text);
    EXPECT_EQ(second.front(), '{');
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 0);
    EXPECT_LT(second.size(), 2 * first.size());
}

/* Construction logs one snapshot's text as the message itself, at INFO. */
TEST(QuiloEndpointStatsTest, ConstructionLogsTheSnapshotText)
{
    FixedMachine machine;
    Endpoint holder; /* keeps the engine and its log category while the capture listens */
    // The capture starts after the holder is built, so the holder's own construction line is not
    // in it and the line found below belongs to the inner endpoint.
    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    std::string logged;
    {
        Endpoint endpoint;
        std::vector<std::string> messages = capture.Messages(), functions = capture.Functions();
        for (size_t i = 0; i < messages.size() && i < functions.size(); ++i)
            if (functions[i] == "QuiloEndpointImplConstructAfterSharedPtr")
                logged = messages[i];
        ZelJson parsed;
        ASSERT_NE(ZelJsonConstruct(&parsed, logged.c_str(), ZelAllocatorGetDefault()), nullptr) << logged;
        ZelJson* id = ZelJsonObjectGet(&parsed, "id");
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(Str(ZelJsonGetString(id)), Str(QuiloEndpointGetId(&endpoint.handle)));
        EXPECT_EQ(ZelJsonArrayGetSize(ZelJsonObjectGet(&parsed, "networkInterfaceStats")), 8u);
        // Holds because nothing has asked this endpoint for its JSON since construction; a second
        // snapshot would replace statsJson.
        EXPECT_EQ(logged, Str(&endpoint.Impl()->statsJson)) << "the text of the endpoint's own snapshot";
        ZelJsonDestruct(&parsed);
    }
}

/* ---- the room's report ---- */

class QuiloRoomStatisticsTest : public RoomFixture
{
protected:
    /* The task's argument as the timer builds it. */
    void Run(bool withRoom)
    {
        ZelProperties arguments;
        ZelPropertiesConstruct(&arguments, ZelAllocatorGetDefault());
        if (withRoom)
        {
            ZelSharedPtr plain;
            ZelSharedPtrConstructDefault(&plain);
            ZelSharedPtrAssignFromQuiloRoom(&plain, &room);
            ZelPropertyValue pointer;
            ZelPropertyValueConstructSharedPtr(&pointer, &plain, ZEL_FALSE);
            // The task finds the room under this key. The local references are dropped before the
            // run, so during it the arguments hold the room on the task's behalf.
            ZelPropertiesAddValueCStr(&arguments, "pointer", &pointer);
            ZelPropertyValueDestruct(&pointer);
            ZelSharedPtrDestruct(&plain);
        }
        // Called directly, so its log lines are in the capture when it returns and no waiting is
        // needed.
        QuiloRoomStatisticsAsyncRun(&arguments);
        ZelPropertiesDestruct(&arguments);
    }
    static std::vector<std::string> Of(ZelLogCapture& capture, const char* function)
    {
        std::vector<std::string> messages = capture.Messages(), functions = capture.Functions(), found;
        for (size_t i = 0; i < messages.size() && i < functions.size(); ++i)
            if (functions[i] == function)
                found.push_back(messages[i]);
        return found;
    }
};

TEST_F(QuiloRoomStatisticsTest, TheTaskLogsASnapshotOfTheRoomsEndpoint)
{
    const ZelString* own = &static_cast<QuiloEndpointImpl*>(endpoint.object)->statsJson;
    const std::string before = Str(own);
    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING});
    Run(false);
    EXPECT_EQ(Of(capture, "QuiloRoomStatisticsAsyncRun"),
              std::vector<std::string>{"QuiloRoomStatisticsAsyncRun QuiloLocalCamera is invalid"});

    Run(true);
    std::vector<std::string> logged = Of(capture, "QuiloRoomStatisticsAsyncRun");
    // The capture runs over both calls: the first line is the warning from the run without a room,
    // the second the snapshot.
    ASSERT_EQ(logged.size(), 2u);
    ZelJson parsed;
    ASSERT_NE(ZelJsonConstruct(&parsed, logged[1].c_str(), ZelAllocatorGetDefault()), nullptr) << logged[1];
    EXPECT_EQ(Str(ZelJsonGetString(ZelJsonObjectGet(&parsed, "id"))), Str(QuiloEndpointGetId(&endpoint)));
    EXPECT_NE(ZelJsonObjectGet(&parsed, "userStats"), nullptr);
    ZelJsonDestruct(&parsed);
    EXPECT_EQ(Str(own), before) << "the task leaves the endpoint's own text alone";
}

/* Each firing of the room's timer queues the task on the endpoint's worker, which logs a snapshot, and
   arms the next. Rather than sit a statistics interval out, the test brings the first firing's next one
   forward once it has seen it armed: a firing that arms nothing has no second one. */
std::atomic<int> gFirings{0};
// Firings after which the timer was found queued again. Atomic, like gFirings, because the
// callback runs on another thread than the test that reads it.
std::atomic<int> gArmed{0};
void CountedTimer(ZelTimer* timer, void* data)
{
    QuiloRoomStatisticsTimerCallback_(timer, data);
    const ZelTime fired = ZelTimeGetCurrentMonotonicTime();
    // The timer's block belongs to its unit and may be changed by other threads, so it is read
    // under the unit's lock, and the restart below comes after the lock is released. The callback
    // is compared too: had the room armed its own function, the next firing would bypass this
    // counter.
    ZelMutexLock(&timer->unit->lock);
    const ZelTimerBlock* next = timer->block;
    /* Due within the 30 seconds the test waits for a second snapshot. */
    const bool armed = next != nullptr && next->state == ZEL_TIMER_BLOCK_QUEUED && timer->callback == CountedTimer &&
                       next->expiry <= fired + 30000000000LL;
    ZelMutexUnlock(&timer->unit->lock);
    gArmed += armed ? 1 : 0;
    // One restart is enough: 1000000 ns brings the second firing to 1 ms, and later ones keep the
    // room's interval. If nothing was armed there is no restart, no second snapshot, and the test
    // fails.
    if (++gFirings == 1 && armed)
        ZelTimerStart(timer, 1000000);
}

TEST_F(QuiloRoomStatisticsTest, TheTimerQueuesTheTaskAtEachFiring)
{
    gFirings = 0;
    gArmed = 0;
    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    ASSERT_TRUE(ZelTimerStartWithCallback(&room.implementation->statisticsTimer, 1000000, CountedTimer));
    // At most 3000 waits of 10 ms, about 30 seconds, which is the limit CountedTimer uses when it
    // judges the next firing.
    for (int i = 0; i < 3000 && Of(capture, "QuiloRoomStatisticsAsyncRun").size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ZelTimerStop(&room.implementation->statisticsTimer);
    EXPECT_GE(gArmed.load(), 1) << "each firing arms the next";
    std::vector<std::string> logged = Of(capture, "QuiloRoomStatisticsAsyncRun");
    ASSERT_GE(logged.size(), 2u);
    EXPECT_GE(gFirings.load(), 2);
    for (const std::string& text : logged)
        EXPECT_TRUE(text.front() == '{' && text.find("\"id\":") != std::string::npos) << text;

    /* Tasks still queued hold the room; wait for the worker to run them out. */
    static std::atomic<bool> drained;
    drained = false;
    ZelProperties none;
    ZelPropertiesConstruct(&none, ZelAllocatorGetDefault());
    // The lambda is a marker queued behind the statistics tasks: once it has run, the test takes
    // the earlier ones as finished.
    ASSERT_TRUE(QuiloEndpointExecuteAsync(&endpoint, [](ZelProperties*) { drained = true; }, &none, 1));
    ZelPropertiesDestruct(&none);
    for (int i = 0; i < 3000 && !drained.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(drained.load());
}

} // namespace QUILO_UNITY_ID
} // namespace
