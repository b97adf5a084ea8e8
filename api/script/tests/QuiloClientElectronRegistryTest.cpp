#include "api/script/tests/ScriptHost.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "api/QuiloFrames.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "audio/ZelAudioFrame.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using scripthost::Request;

/* A frame event of the endpoint: the endpoint's reference and the frame's described form. */
const QuiloClientElectronEventRow kFrameEvent_ = {
    "TestFrame", 0, 2, {{NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_Endpoint, 0}, {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_AudioFrame, 0}}};
const QuiloClientElectronAckRow kFrameAck_ = {"TestFrame", {{"e", QUILO_OBJTYPE_Endpoint}, {"f", QUILO_OBJTYPE_AudioFrame}}};
/* A frame the event introduces and one it removes, beside a scalar of each kind. */
const QuiloClientElectronEventRow kAddedEvent_ = {
    "TestAdded", 0, 4,
    {{NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_Endpoint, 0},
     {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_AudioFrame, QUILO_EVENT_INTRODUCES},
     {"state", QUILO_EVENT_ENUM, QUILO_ENUM_NAMES_ROOMTYPE, 0},
     {"text", QUILO_EVENT_CSTR, 0, 0}}};
const QuiloClientElectronEventRow kRemovedEvent_ = {
    "TestRemoved", 0, 2,
    {{NULL, QUILO_EVENT_OBJECT, QUILO_OBJTYPE_Endpoint, 0},
     {NULL, QUILO_EVENT_FORM, QUILO_OBJTYPE_AudioFrame, QUILO_EVENT_REMOVES}}};

auto RaiseFrame_ = QuiloClientElectronListener<kFrameEvent_, QuiloEndpoint*, QuiloAudioFrame*>;
auto RaiseAdded_ = QuiloClientElectronListener<kAddedEvent_, QuiloEndpoint*, QuiloAudioFrame*, int, const char*>;
auto RaiseRemoved_ = QuiloClientElectronListener<kRemovedEvent_, QuiloEndpoint*, QuiloAudioFrame*>;

/* 480 samples of 16 bits, energy as given (none when absent). */
struct AudioFrame
{
    QuiloAudioFrame handle{};
    AudioFrame(bool withEnergy = true, int32_t energy = -5)
    {
        ZelMediaFormat format;
        ZelMediaFormatConstructCStr(&format, "in16");
        std::vector<uint8_t> samples(960, 1);
        ZelAudioFrame engine;
        EXPECT_NE(ZelAudioFrameConstruct(&engine, &format, samples.data(), 960, 480, 48000, 1, NULL,
                                         ZelAllocatorGetDefault()),
                  nullptr);
        if (withEnergy)
            ZelAudioFrameSetEnergy(&engine, energy);
        EXPECT_NE(QuiloAudioFrameConstructFromZelAudioFrame(&handle, &engine, ZelAllocatorGetDefault()), nullptr);
        ZelSharedPtrDestruct(&engine);
    }
    ~AudioFrame() { ZelSharedPtrDestruct(&handle); }
    uint64_t Id() const { return (uint64_t)(uintptr_t)handle.object; }
};

class QuiloClientElectronRegistryTest : public ::testing::Test
{
protected:
    QuiloEndpoint endpoint{};
    uint64_t endpointId = 0;
    void SetUp() override
    {
        ASSERT_TRUE(QuiloClientElectronInitialize());
        scripthost::Binding b;
        QuiloClientElectronBindingRegisterHandler_(&b.handle, "TestFrameComplete",
                                                   QuiloClientElectronRowHandler_<kFrameAck_>);
        std::string reply = Request("x/QuiloEndpointConstruct?consoleLogFilter=error");
        ZelJson parsed;
        ASSERT_NE(ZelJsonConstruct(&parsed, reply.c_str(), ZelAllocatorGetDefault()), nullptr) << reply;
        endpointId = ZelJsonGetUint64(ZelJsonObjectGet(ZelJsonObjectGet(ZelJsonObjectGet(&parsed, "data"), "QuiloEndpoint"), "objId"));
        ZelJsonDestruct(&parsed);
        ASSERT_NE(endpointId, 0u) << reply;
        ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&b.handle, endpointId, QUILO_OBJTYPE_Endpoint, &endpoint));
    }
    void TearDown() override
    {
        if (endpoint.object != nullptr)
            QuiloEndpointDestruct(&endpoint);
        Request("x/QuiloEndpointDestruct?obj=" + std::to_string(endpointId));
        {
            scripthost::Binding b;
            uint64_t references = 0;
            EXPECT_EQ(b.Objects(&references), 0u) << "every reference went back";
        }
        QuiloClientElectronUninitialize();
    }
    std::string Ack(uint64_t frameId)
    {
        return Request("x/TestFrameComplete?e=" + std::to_string(endpointId) + "&f=" + std::to_string(frameId));
    }
};

TEST_F(QuiloClientElectronRegistryTest, EventsTakeReferencesThatAcknowledgementsGiveBack)
{
    scripthost::Binding b;
    AudioFrame frame;
    RaiseFrame_(&endpoint, &frame.handle);
    RaiseFrame_(&endpoint, &frame.handle);
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, frame.Id(), QUILO_OBJTYPE_AudioFrame), 2u);
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, endpointId, QUILO_OBJTYPE_Endpoint), 3u);
    std::string id = std::to_string(frame.Id());
    std::string drained = Request("x/GetCallbacks");
    EXPECT_NE(drained.find("\"QuiloAudioFrame\":{"), std::string::npos) << drained;
    EXPECT_NE(drained.find("\"objId\":" + id), std::string::npos);
    EXPECT_NE(drained.find("\"size\":960"), std::string::npos);
    EXPECT_NE(drained.find("\"energy\":-5"), std::string::npos);
    EXPECT_NE(drained.find("\"callback\":\"TestFrame\""), std::string::npos);
    EXPECT_EQ(Request("x/QuiloAudioFrameGetFormat?f=" + id), "{\"result\":\"ok\",\"data\":{\"retValue\":\"in16\"}}");
    EXPECT_EQ(Ack(frame.Id()), "{\"result\":\"ok\"}");
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, frame.Id(), QUILO_OBJTYPE_AudioFrame), 1u);
    EXPECT_EQ(Ack(frame.Id()), "{\"result\":\"ok\"}");
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, frame.Id(), QUILO_OBJTYPE_AudioFrame), 0u);
    EXPECT_EQ(Request("x/QuiloAudioFrameGetFormat?f=" + id), "{\"result\":\"fail\",\"data\":{\"retValue\":null}}");
    EXPECT_EQ(Request("x/TestFrameComplete?f=" + id), "{\"result\":\"ok\"}") << "an acknowledgement of nothing";
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, endpointId, QUILO_OBJTYPE_Endpoint), 1u);
}

/* A request's object is its own reference: the registry giving its last one back meanwhile (an engine
   thread's removal) frees nothing the request still uses. */
TEST_F(QuiloClientElectronRegistryTest, ARequestsObjectOutlivesItsRemovalFromTheRegistry)
{
    scripthost::Binding b;
    uint64_t id;
    {
        AudioFrame frame;
        RaiseFrame_(&endpoint, &frame.handle);
        id = frame.Id();
    }
    QuiloAudioFrame copy;
    ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&b.handle, id, QUILO_OBJTYPE_AudioFrame, &copy));
    Request("x/GetCallbacks");
    Ack(id);
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, id, QUILO_OBJTYPE_AudioFrame), 0u);
    EXPECT_STREQ(ZelStringCStr(QuiloAudioFrameGetFormat(&copy)), "in16");
    ZelSharedPtrDestruct(&copy);
}

TEST_F(QuiloClientElectronRegistryTest, AnObjIdBelongsToOneKind)
{
    scripthost::Binding b;
    EXPECT_FALSE(QuiloClientElectronBindingAddObject_(&b.handle, endpointId, &endpoint, QUILO_OBJTYPE_User));
    QuiloClientElectronHandleStorage storage;
    EXPECT_FALSE(QuiloClientElectronBindingGetObject_(&b.handle, endpointId, QUILO_OBJTYPE_User, &storage));
    EXPECT_FALSE(QuiloClientElectronBindingReleaseObject_(&b.handle, endpointId, QUILO_OBJTYPE_User));
    for (const char* request : {"QuiloUserDestruct", "QuiloRoomDestruct", "QuiloCallDestruct"})
        EXPECT_EQ(Request(std::string("x/") + request + "?obj=" + std::to_string(endpointId)), "{\"result\":\"ok\"}");
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, endpointId, QUILO_OBJTYPE_Endpoint), 1u);
    EXPECT_EQ(Request("x/QuiloUserConstruct?endpoint=" + std::to_string(endpointId + 1)), "<false, reply written>")
        << "no endpoint there";
    EXPECT_FALSE(QuiloClientElectronBindingAddObject_(&b.handle, 5, &endpoint, 30)) << "no kind 30";
}

TEST_F(QuiloClientElectronRegistryTest, IntroducingAndRemovingEventsHoldTheScriptsOwnReference)
{
    scripthost::Binding b;
    AudioFrame frame;
    RaiseAdded_(&endpoint, &frame.handle, 3, "hello");
    RaiseAdded_(&endpoint, nullptr, 9, nullptr); /* absent object: nothing written or taken */
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, frame.Id(), QUILO_OBJTYPE_AudioFrame), 2u);
    EXPECT_EQ(QuiloAudioFrameGetUserData(&frame.handle), QuiloClientElectronBindingGetWeakSelf_(&b.handle));
    std::string drained = Request("x/GetCallbacks");
    EXPECT_NE(drained.find("\"state\":\"QUILO_ROOMTYPE_Scheduled\""), std::string::npos) << drained;
    EXPECT_NE(drained.find("\"text\":\"hello\""), std::string::npos);
    EXPECT_NE(drained.find("\"text\":\"\""), std::string::npos);
    EXPECT_EQ(drained.find("\"state\":\"QUILO_ROOMTYPE_"), drained.rfind("\"state\":\"QUILO_ROOMTYPE_"))
        << "a value outside the table writes no member";
    RaiseRemoved_(&endpoint, &frame.handle);
    RaiseRemoved_(&endpoint, nullptr); /* a removal without its object releases nothing */
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, frame.Id(), QUILO_OBJTYPE_AudioFrame), 2u)
        << "the removal took the event's reference and gave the script's back";
    Request("x/GetCallbacks");
    Ack(frame.Id());
    Ack(frame.Id());
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, frame.Id(), QUILO_OBJTYPE_AudioFrame), 0u);
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, endpointId, QUILO_OBJTYPE_Endpoint), 1u + 2u)
        << "the endpoint's event references wait for their acknowledgements";
    for (int i = 0; i < 2; ++i)
        Request("x/TestFrameComplete?e=" + std::to_string(endpointId));
}

TEST_F(QuiloClientElectronRegistryTest, EventsOfUnlinkedObjectsAreDropped)
{
    scripthost::Binding b;
    AudioFrame frame;
    int other = 0;
    QuiloEndpointSetUserData(&endpoint, &other);
    RaiseFrame_(&endpoint, &frame.handle);
    QuiloEndpointSetUserData(&endpoint, nullptr);
    RaiseFrame_(&endpoint, &frame.handle);
    EXPECT_EQ(QuiloClientElectronBindingQueuedEvents_(&b.handle), 0u) << "user data the script replaced counts as none";
    QuiloEndpointSetUserData(&endpoint, QuiloClientElectronBindingGetWeakSelf_(&b.handle));
}

/* The script gave the endpoint back while the engine still holds it: its events still reach the script,
   each registering it until acknowledged. Once the binding is restarted, its link is stale. */
TEST_F(QuiloClientElectronRegistryTest, EventsOfAnObjectTheScriptGaveBackAreQueuedUntilTheBindingStops)
{
    void* link;
    {
        scripthost::Binding b;
        link = QuiloClientElectronBindingGetWeakSelf_(&b.handle);
        EXPECT_EQ(Request("x/QuiloEndpointDestruct?obj=" + std::to_string(endpointId)),
                  "{\"result\":\"ok\"}");
        ASSERT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, endpointId, QUILO_OBJTYPE_Endpoint),
                  0u);
        AudioFrame frame;
        RaiseFrame_(&endpoint, &frame.handle);
        EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, endpointId, QUILO_OBJTYPE_Endpoint),
                  1u)
            << "the event's own reference";
        std::vector<std::string> records = scripthost::Records(Request("x/GetCallbacks"));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find("\"callback\":\"TestFrame\""), std::string::npos) << records[0];
        EXPECT_NE(records[0].find("\"objId\":" + std::to_string(endpointId)), std::string::npos)
            << records[0];
        EXPECT_EQ(Ack(frame.Id()), "{\"result\":\"ok\"}");
        EXPECT_EQ(b.Objects(), 0u) << "acknowledged, the endpoint is gone from the registry";
    }
    QuiloClientElectronUninitialize();
    ASSERT_TRUE(QuiloClientElectronInitialize());
    EXPECT_EQ(QuiloEndpointGetUserData(&endpoint), link)
        << "the stopped binding never held it, so left it linked";
    {
        scripthost::Binding b;
        AudioFrame frame;
        RaiseFrame_(&endpoint, &frame.handle);
        EXPECT_EQ(QuiloClientElectronBindingQueuedEvents_(&b.handle), 0u) << "a link of an earlier binding";
        EXPECT_EQ(b.Objects(), 0u);
    }
    QuiloEndpointSetUserData(&endpoint, nullptr);
}

uint64_t ObjIdIn_(const std::string& reply, const char* type)
{
    std::string key = std::string("{\"") + type + "\":{\"objId\":";
    size_t at = reply.find(key);
    return at == std::string::npos ? 0 : strtoull(reply.c_str() + at + key.size(), nullptr, 10);
}

TEST_F(QuiloClientElectronRegistryTest, UsersAreBuiltOnRegisteredEndpointsAndGivenBack)
{
    scripthost::Binding b;
    std::string reply = Request("x/QuiloUserConstruct?endpoint=" + std::to_string(endpointId));
    uint64_t user = ObjIdIn_(reply, "QuiloUser");
    ASSERT_NE(user, 0u) << reply;
    EXPECT_EQ(reply, "{\"result\":\"ok\",\"data\":{\"QuiloUser\":{\"objId\":" + std::to_string(user) +
                         ",\"objType\":\"QuiloUser\"}}}");
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, user, QUILO_OBJTYPE_User), 1u);
    EXPECT_EQ(Request("x/QuiloUserConstruct?endpoint=" + std::to_string(user)), "<false, reply written>")
        << "a user's objId names no endpoint";
    EXPECT_EQ(Request("x/QuiloUserConstruct"), "<false, reply written>");
    EXPECT_EQ(Request("x/QuiloEndpointDestruct?obj=" + std::to_string(user)), "{\"result\":\"ok\"}");
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, user, QUILO_OBJTYPE_User), 1u);
    EXPECT_EQ(Request("x/QuiloUserDestruct?obj=" + std::to_string(user)), "{\"result\":\"ok\"}");
    EXPECT_EQ(Request("x/QuiloUserDestruct?obj=" + std::to_string(user)), "{\"result\":\"ok\"}");
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, user, QUILO_OBJTYPE_User), 0u);
}

TEST(QuiloClientElectronLifetimeTest, ConstructAndDestructPairsLeaveTheRegistryEmpty)
{
    ASSERT_TRUE(QuiloClientElectronInitialize());
    {
        scripthost::Binding b;
        for (const char* query : {"", "?viewId=&viewStyle=quilo_localrendererviewstyle_tiles&remoteParticipants=3",
                                  "?viewStyle=Tiles&consoleLogFilter=none"})
        {
            std::string reply = Request(std::string("x/QuiloEndpointConstruct") + query);
            uint64_t id = ObjIdIn_(reply, "QuiloEndpoint");
            ASSERT_NE(id, 0u) << reply;
            EXPECT_EQ(b.Objects(), 1u);
            EXPECT_EQ(Request("x/QuiloEndpointDestruct?obj=" + std::to_string(id)), "{\"result\":\"ok\"}");
            EXPECT_EQ(b.Objects(), 0u);
            EXPECT_EQ(Request("x/QuiloEndpointDestruct?obj=" + std::to_string(id)), "{\"result\":\"ok\"}");
        }
        EXPECT_EQ(Request("x/QuiloEndpointConstruct?consoleLogFilter=nonsense%20level"), "<false, reply written>")
            << "a failing construction";
        EXPECT_EQ(b.Objects(), 0u);
    }
    QuiloClientElectronUninitialize();
}

/* Records of a given text length, numbered. */
void QueueSized_(ZelSharedPtr* binding, int n, size_t length)
{
    ZelJson record;
    ZelJsonConstructObject(&record, ZelAllocatorGetDefault());
    QuiloClientElectronBindingSetCallback_("T", &record);
    ZelJsonObjectSetInt64(&record, "n", n);
    ZelJsonObjectSetString(&record, "pad", std::string(length, 'x').c_str());
    QuiloClientElectronBindingQueueEvent_(binding, &record);
    ZelJsonDestruct(&record);
}

std::vector<int64_t> Drain_(size_t* records = nullptr)
{
    std::string reply = Request("x/GetCallbacks");
    std::vector<int64_t> numbers;
    ZelJson parsed;
    EXPECT_NE(ZelJsonConstruct(&parsed, reply.c_str(), ZelAllocatorGetDefault()), nullptr);
    ZelJson* data = ZelJsonObjectGet(&parsed, "data");
    for (uint32_t i = 0; data != nullptr && i < ZelJsonArrayGetSize(data); ++i)
        numbers.push_back(ZelJsonGetInt64(ZelJsonObjectGet(ZelJsonArrayGetAt(data, i), "n")));
    if (records != nullptr)
        *records = numbers.size();
    ZelJsonDestruct(&parsed);
    return numbers;
}

TEST_F(QuiloClientElectronRegistryTest, QueueKeepsArrivalOrderAcrossGrowthAndWrap)
{
    scripthost::Binding b;
    EXPECT_EQ(Request("x/GetCallbacks"), "{\"result\":\"ok\"}");
    std::vector<int64_t> expected, got;
    int next = 0;
    for (int round : {20, 31, 45, 3, 200})
    {
        for (int i = 0; i < round; ++i)
        {
            expected.push_back(next);
            QueueSized_(&b.handle, next++, 1);
        }
        /* half now, so the read position moves and the next pushes wrap */
        if (round != 200)
        {
            for (int64_t n : Drain_())
                got.push_back(n);
        }
    }
    for (int64_t n : Drain_())
        got.push_back(n);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(Request("x/GetCallbacks"), "{\"result\":\"ok\"}") << "a queue the previous call emptied";
}

TEST_F(QuiloClientElectronRegistryTest, GetCallbacksStopsPastFiveMegabytes)
{
    scripthost::Binding b;
    QueueSized_(&b.handle, 0, 0x500001);
    QueueSized_(&b.handle, 1, 10);
    size_t records = 0;
    EXPECT_EQ(Drain_(&records), std::vector<int64_t>({0}));
    EXPECT_EQ(Drain_(), std::vector<int64_t>({1}));
    for (int i = 0; i < 5; ++i)
        QueueSized_(&b.handle, i, 3 * 1024 * 1024);
    EXPECT_EQ(Drain_(), std::vector<int64_t>({0, 1}));
    EXPECT_EQ(Drain_(), std::vector<int64_t>({2, 3}));
    EXPECT_EQ(Drain_(), std::vector<int64_t>({4}));
}

TEST_F(QuiloClientElectronRegistryTest, AFullQueueDropsRecordsAndGivesTheirReferencesBack)
{
    scripthost::Binding b;
    size_t queued = 0;
    while (QuiloClientElectronBindingQueuedEvents_(&b.handle) == queued && queued < 70000)
    {
        QueueSized_(&b.handle, (int)queued, 0);
        ++queued;
    }
    size_t limit = QuiloClientElectronBindingQueuedEvents_(&b.handle);
    EXPECT_LT(limit, 70000u);
    AudioFrame frame;
    RaiseFrame_(&endpoint, &frame.handle);
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, frame.Id(), QUILO_OBJTYPE_AudioFrame), 0u);
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, endpointId, QUILO_OBJTYPE_Endpoint), 1u);
    /* An object the dropped record made known keeps the script's own reference (the registry may be
       its only holder, inside its own event): only the event's reference goes back. */
    AudioFrame added;
    RaiseAdded_(&endpoint, &added.handle, 0, "t");
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, added.Id(), QUILO_OBJTYPE_AudioFrame), 1u);
    EXPECT_EQ(QuiloClientElectronBindingObjectReferences_(&b.handle, endpointId, QUILO_OBJTYPE_Endpoint), 1u);
    while (QuiloClientElectronBindingQueuedEvents_(&b.handle) > 0)
        Request("x/GetCallbacks");
    EXPECT_EQ(Request("x/QuiloAudioFrameDestruct?obj=" + std::to_string(added.Id())), "{\"result\":\"ok\"}");
    RaiseFrame_(&endpoint, &frame.handle);
    EXPECT_EQ(QuiloClientElectronBindingQueuedEvents_(&b.handle), 1u) << "room again once drained";
    Request("x/GetCallbacks");
    Ack(frame.Id());
}

/* Engine threads raise events while the script drains and acknowledges: every count comes back. */
TEST_F(QuiloClientElectronRegistryTest, ConcurrentEventsAndAcknowledgementsBalance)
{
    std::atomic<bool> stop{false};
    std::atomic<int> raised{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
            {
                AudioFrame frame;
                RaiseFrame_(&endpoint, &frame.handle);
                raised++;
            }
        });
    int acknowledged = 0;
    auto drain = [&] {
        std::string reply = Request("x/GetCallbacks");
        ZelJson parsed;
        ZelJsonConstruct(&parsed, reply.c_str(), ZelAllocatorGetDefault());
        ZelJson* data = ZelJsonObjectGet(&parsed, "data");
        for (uint32_t i = 0; data != nullptr && i < ZelJsonArrayGetSize(data); ++i)
        {
            ZelJson* f = ZelJsonObjectGet(ZelJsonArrayGetAt(data, i), "QuiloAudioFrame");
            Ack(ZelJsonGetUint64(ZelJsonObjectGet(f, "objId")));
            ++acknowledged;
        }
        ZelJsonDestruct(&parsed);
    };
    while (raised.load() < 600)
        drain();
    for (std::thread& t : threads)
        t.join();
    drain();
    (void)stop;
    EXPECT_EQ(acknowledged, 600);
    scripthost::Binding b;
    uint64_t references = 0;
    EXPECT_EQ(b.Objects(&references), 1u);
    EXPECT_EQ(references, 1u);
}

/* A listener in flight holds the binding: the stop destroys it after that listener, and events raised
   after the stop queue nothing. */
TEST(QuiloClientElectronStopTest, TheBindingGoesAfterTheListenerThatHoldsIt)
{
    ASSERT_TRUE(QuiloClientElectronInitialize());
    std::string reply = Request("x/QuiloEndpointConstruct?consoleLogFilter=error");
    size_t at = reply.find("\"objId\":");
    ASSERT_NE(at, std::string::npos);
    uint64_t id = strtoull(reply.c_str() + at + 8, nullptr, 10);
    auto listener = std::make_unique<scripthost::Binding>();
    QuiloEndpoint endpoint;
    ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&listener->handle, id, QUILO_OBJTYPE_Endpoint, &endpoint));
    QuiloClientElectronUninitialize();
    EXPECT_EQ(Request("x/GetCallbacks"), "<false>");
    EXPECT_EQ(QuiloClientElectronBindingObjectCount_(&listener->handle, nullptr), 1u) << "not destroyed yet";
    EXPECT_NE(QuiloEndpointGetUserData(&endpoint), nullptr);
    {
        AudioFrame frame;
        RaiseFrame_(&endpoint, &frame.handle);
    }
    EXPECT_EQ(QuiloClientElectronBindingQueuedEvents_(&listener->handle), 0u) << "a stopped binding takes no event";
    listener.reset();
    EXPECT_EQ(QuiloEndpointGetUserData(&endpoint), nullptr) << "destroyed with the listener's release";
    QuiloEndpointDestruct(&endpoint);
}

/* A stop while engine threads raise events: the binding goes after the last of them, and later events
   queue nothing. */
TEST(QuiloClientElectronStopTest, AStopWhileListenersRunLeavesNothingBehind)
{
    ASSERT_TRUE(QuiloClientElectronInitialize());
    std::string reply = Request("x/QuiloEndpointConstruct?consoleLogFilter=error");
    size_t at = reply.find("\"objId\":");
    ASSERT_NE(at, std::string::npos);
    uint64_t id = strtoull(reply.c_str() + at + 8, nullptr, 10);
    QuiloEndpoint endpoint;
    void* link;
    {
        scripthost::Binding b;
        ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&b.handle, id, QUILO_OBJTYPE_Endpoint, &endpoint));
        link = QuiloClientElectronBindingGetWeakSelf_(&b.handle);
    }
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        while (!stop.load())
        {
            AudioFrame frame;
            RaiseFrame_(&endpoint, &frame.handle);
        }
    });
    for (int i = 0; i < 20; ++i)
        Request("x/GetCallbacks");
    QuiloClientElectronUninitialize();
    stop = true;
    raiser.join();
    EXPECT_EQ(QuiloEndpointGetUserData(&endpoint), nullptr) << "the binding's destruction unlinked what it held";
    ASSERT_TRUE(QuiloClientElectronInitialize());
    EXPECT_EQ(Request("x/GetCallbacks"), "{\"result\":\"ok\"}");
    QuiloEndpointSetUserData(&endpoint, link);
    {
        AudioFrame frame;
        RaiseFrame_(&endpoint, &frame.handle);
    }
    EXPECT_EQ(Request("x/GetCallbacks"), "{\"result\":\"ok\"}") << "an object only the stopped binding met";
    QuiloEndpointSetUserData(&endpoint, nullptr);
    QuiloClientElectronUninitialize();
    QuiloEndpointDestruct(&endpoint);
}

} // namespace QUILO_UNITY_ID
} // namespace
