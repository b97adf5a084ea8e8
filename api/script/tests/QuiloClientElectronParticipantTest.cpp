#include "Zel/Os/ZelLogConsole.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "api/QuiloFrames.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/include/quilo/QuiloNetworkInterface.h"
#include "api/script/tests/ScriptHost.h"

#include <sanitizer/asan_interface.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using scripthost::Request;

std::string N_(uint64_t id)
{
    return std::to_string(id);
}

const std::string kOk_ = "{\"result\":\"ok\"}";
const std::string kTrue_ = "{\"result\":\"ok\",\"data\":{\"retValue\":true}}";
const std::string kNull_ = "{\"result\":\"fail\",\"data\":{\"retValue\":null}}";

std::string Reply_(const std::string& value)
{
    return "{\"result\":\"ok\",\"data\":{\"retValue\":" + value + "}}";
}

/* An interface and a frame in the registry as their events leave them, beside a script-built
   endpoint with a virtual camera that the virtual manager requests announce. */
class QuiloClientElectronParticipantTest : public ::testing::Test
{
protected:
    uint64_t e = 0;
    QuiloEndpoint endpoint{};
    QuiloLocalCamera camera{};
    QuiloNetworkInterface nic{};
    QuiloVideoFrame frame{};
    std::string es, ns, fs, cs;

    void SetUp() override
    {
        ASSERT_TRUE(QuiloClientElectronInitialize());
        std::string reply = Request("x/QuiloEndpointConstruct?consoleLogFilter=error");
        const std::string key = "\"QuiloEndpoint\":{\"objId\":";
        size_t at = reply.find(key);
        ASSERT_NE(at, std::string::npos) << reply;
        e = strtoull(reply.c_str() + at + key.size(), nullptr, 10);
        es = N_(e);
        scripthost::Binding b;
        ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&b.handle, e, QUILO_OBJTYPE_Endpoint, &endpoint));
        ASSERT_TRUE(scripthost::MakeVirtualCamera(&camera, &endpoint));
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelString name, address;
        ZelStringConstructCStr(&name, "eth7", a);
        ZelStringConstructCStr(&address, "192.0.2.7", a);
        ASSERT_NE(QuiloNetworkInterfaceConstruct(&nic, &name, QUILO_NETWORKINTERFACETYPE_Wired, &address,
                                                 QUILO_NETWORKINTERFACESTATE_Up, QUILO_NETWORKINTERFACEFAMILY_IPV4, a),
                  nullptr);
        ZelStringDestruct(&address);
        ZelStringDestruct(&name);
        ZelMediaFormat i420;
        ZelMediaFormatConstructCStr(&i420, "I420");
        std::vector<uint8_t> bytes(32 * 16 * 3 / 2, 7);
        ZelVideoFrame engine;
        ASSERT_NE(ZelVideoFrameConstruct(&engine, i420.code, 32, 16, bytes.data(), bytes.size(), NULL, a), nullptr);
        ASSERT_NE(QuiloVideoFrameConstructFromZelVideoFrame(&frame, &engine, a), nullptr);
        ZelSharedPtrDestruct(&engine);
        ns = scripthost::RegisterObject(&b, &nic, QUILO_OBJTYPE_NetworkInterface);
        fs = scripthost::RegisterObject(&b, &frame, QUILO_OBJTYPE_VideoFrame);
        cs = scripthost::RegisterObject(&b, &camera, QUILO_OBJTYPE_LocalCamera);
    }
    void TearDown() override
    {
        Await("none", std::chrono::milliseconds(300));
        Request("x/QuiloLocalCameraDestruct?obj=" + cs);
        Request("x/QuiloNetworkInterfaceDestruct?n=" + ns);
        Request("x/QuiloVideoFrameDestruct?obj=" + fs);
        for (ZelSharedPtr* h : {&frame, &nic, &camera})
            if (h->object != nullptr)
                ZelSharedPtrDestruct(h);
        if (endpoint.object != nullptr)
            QuiloEndpointDestruct(&endpoint);
        Request("x/QuiloEndpointDestruct?obj=" + es);
        {
            scripthost::Binding b;
            EXPECT_EQ(b.Objects(), 0u) << "every reference went back";
        }
        QuiloClientElectronUninitialize();
    }
    /* The first record of that event, waiting for it; every record is acknowledged. */
    std::string Await(const std::string& event, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const std::string key = "\"callback\":\"";
        std::string found;
        while (found.empty() && std::chrono::steady_clock::now() < deadline)
        {
            std::string drained = Request("x/GetCallbacks");
            for (size_t at = drained.find(key); at != std::string::npos; at = drained.find(key, at + 1))
            {
                size_t start = at + key.size();
                std::string name = drained.substr(start, drained.find('"', start) - start);
                if (name == event && found.empty())
                    found = drained.substr(drained.rfind('{', at));
                Request("x/" + name + "Complete?e=" + es + "&localCamera=" + cs);
            }
            if (found.empty())
                std::this_thread::yield();
        }
        return found;
    }
};

TEST_F(QuiloClientElectronParticipantTest, InterfacesFramesAndTheConsoleLogger)
{
    struct Case
    {
        std::string request, reply;
    } cases[] = {
        {"x/QuiloNetworkInterfaceGetName?n=" + ns, Reply_("\"eth7\"")},
        {"x/QuiloNetworkInterfaceGetAddress?n=" + ns, Reply_("\"192.0.2.7\"")},
        {"x/QuiloNetworkInterfaceGetType?n=" + ns, Reply_("\"QUILO_NETWORKINTERFACETYPE_Wired\"")},
        {"x/QuiloNetworkInterfaceGetState?n=" + ns, Reply_("\"QUILO_NETWORKINTERFACESTATE_Up\"")},
        {"x/QuiloNetworkInterfaceGetFamily?n=" + ns, Reply_("\"QUILO_NETWORKINTERFACEFAMILY_IPV4\"")},
        {"x/QuiloVideoFrameGetWidth?f=" + fs, Reply_("32")},
        {"x/QuiloVideoFrameGetHeight?f=" + fs, Reply_("16")},
        {"x/QuiloVideoFrameGetFormat?f=" + fs, Reply_("\"I420\"")},
        {"x/QuiloVideoFrameGetWidth?f=" + ns, kNull_},
        {"x/QuiloParticipantGetName?p=" + ns, kNull_},
        {"x/QuiloParticipantGetContact?p=0&contact=%7B%7D", kNull_},
        {"x/QuiloConsoleLoggerGetBase?logger=" + ns, "{\"result\":\"ok\",\"data\":{}}"},
        {"x/QuiloConsoleLoggerGetBase", "{\"result\":\"ok\",\"data\":{}}"},
        /* The interface's destruct reads "n", the frame's "obj". */
        {"x/QuiloNetworkInterfaceDestruct?obj=" + ns, kOk_},
        {"x/QuiloVideoFrameDestruct?n=" + fs, kOk_},
    };
    for (const Case& r : cases)
        EXPECT_EQ(Request(r.request), r.reply) << r.request;
    EXPECT_EQ(scripthost::ObjectReferences(ns, QUILO_OBJTYPE_NetworkInterface), 1u);
    EXPECT_EQ(scripthost::ObjectReferences(fs, QUILO_OBJTYPE_VideoFrame), 1u);
    EXPECT_EQ(Request("x/QuiloNetworkInterfaceDestruct?n=" + ns), kOk_);
    EXPECT_EQ(Request("x/QuiloVideoFrameDestruct?obj=" + fs), kOk_);
    EXPECT_EQ(scripthost::ObjectReferences(ns, QUILO_OBJTYPE_NetworkInterface), 0u);
    EXPECT_EQ(scripthost::ObjectReferences(fs, QUILO_OBJTYPE_VideoFrame), 0u);
}

/* A manager that resolves to nothing still reports the device; a state name that is none is Added. */
/* The base of a console logger is its listener, found from the address alone: a logger whose bytes
   may not be read (poisoned where the build checks addresses) gives it too; no logger gives none. */
TEST(QuiloConsoleLoggerTest, TheBaseIsTheListenerFoundWithoutReadingTheLogger)
{
    ZelLogConsole console;
    ASSERT_NE(nullptr, ZelLogConsoleConstruct(&console, ZelAllocatorGetDefault()));
    EXPECT_EQ(QuiloConsoleLoggerGetBase(&console), ZelLogConsoleGetListener(&console));
    ZelLogConsoleDestruct(&console);

    alignas(ZelLogConsole) unsigned char storage[sizeof(ZelLogConsole)];
    ZelLogConsole* unread = reinterpret_cast<ZelLogConsole*>(storage);
    ASAN_POISON_MEMORY_REGION(storage, sizeof storage);
    ZelLogListener* base = QuiloConsoleLoggerGetBase(unread);
    ASAN_UNPOISON_MEMORY_REGION(storage, sizeof storage);
    EXPECT_EQ(base, &unread->listener);

    EXPECT_EQ(QuiloConsoleLoggerGetBase(NULL), nullptr);
}

TEST_F(QuiloClientElectronParticipantTest, VirtualManagerEventsReachTheEndpoint)
{
    ASSERT_EQ(Request("x/QuiloEndpointRegisterLocalCameraEventListener?e=" + es), kTrue_);
    const std::string event = "x/QuiloVirtualDeviceManagerLocalCameraEvent?m=0&endpoint=" + es + "&camera=" + cs;
    EXPECT_EQ(Request(event + "&state=Started"), kTrue_);
    std::string added = Await("QuiloEndpointOnLocalCameraAdded");
    EXPECT_NE(added.find("\"QuiloLocalCamera\":{"), std::string::npos) << added;
    /* Reports that follow the addition may still hold the camera: only the count's change matters. */
    const uint32_t held = scripthost::ObjectReferences(cs, QUILO_OBJTYPE_LocalCamera);
    EXPECT_EQ(Request("x/QuiloVirtualDeviceManagerDestruct?obj=" + cs), kOk_);
    EXPECT_EQ(scripthost::ObjectReferences(cs, QUILO_OBJTYPE_LocalCamera), held) << "no manager was released";
    EXPECT_EQ(Request(event + "&state=quilo_devicestate_removed"), kTrue_);
    EXPECT_NE(Await("QuiloEndpointOnLocalCameraRemoved"), "");
    EXPECT_EQ(Request("x/QuiloVirtualDeviceManagerLocalCameraEvent?m=0&endpoint=" + es + "&state=Added"), kNull_)
        << "no camera";
    EXPECT_EQ(Request("x/QuiloVirtualShareManagerMediaFailedEvent?m=0&endpoint=" + es), kTrue_);
    EXPECT_EQ(Request("x/QuiloVirtualDeviceManagerMediaFailedEvent?m=" + cs + "&endpoint=" + es), kTrue_);
    EXPECT_EQ(Request("x/QuiloEndpointUnregisterLocalCameraEventListener?e=" + es), kTrue_);
}

} // namespace QUILO_UNITY_ID
} // namespace
