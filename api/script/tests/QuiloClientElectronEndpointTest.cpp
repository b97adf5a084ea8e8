#include "api/script/tests/ScriptHost.h"
#include "api/QuiloEndpoint.h"
#include "api/include/quilo/QuiloLocalCamera.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using scripthost::Request;

std::string N_(uint64_t id)
{
    return std::to_string(id);
}

bool Has_(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/* An endpoint the script built, with a virtual camera its device manager reports. */
class QuiloClientElectronEndpointTest : public ::testing::Test
{
protected:
    uint64_t e = 0;
    QuiloEndpoint endpoint{};
    QuiloLocalCamera camera{};
    std::string es;

    void SetUp() override
    {
        ASSERT_TRUE(QuiloClientElectronInitialize());
        std::string reply = Request("x/QuiloEndpointConstruct?consoleLogFilter=error");
        const std::string key = "\"QuiloEndpoint\":{\"objId\":";
        size_t at = reply.find(key);
        ASSERT_NE(at, std::string::npos) << reply;
        e = strtoull(reply.c_str() + at + key.size(), nullptr, 10);
        es = "?e=" + N_(e);
        scripthost::Binding b;
        ASSERT_TRUE(QuiloClientElectronBindingCopyObject_(&b.handle, e, QUILO_OBJTYPE_Endpoint, &endpoint));
        ASSERT_TRUE(scripthost::MakeVirtualCamera(&camera, &endpoint));
    }
    void TearDown() override
    {
        /* Reports still on their way are acknowledged like any other. */
        Await("none", "&localCamera=" + N_((uint64_t)(uintptr_t)camera.object), std::chrono::milliseconds(300));
        if (camera.object != nullptr)
            ZelSharedPtrDestruct(&camera);
        if (endpoint.object != nullptr)
            QuiloEndpointDestruct(&endpoint);
        Request("x/QuiloEndpointDestruct?obj=" + N_(e));
        {
            scripthost::Binding b;
            EXPECT_EQ(b.Objects(), 0u) << "every reference went back";
        }
        QuiloClientElectronUninitialize();
    }
    uint32_t Refs(uint64_t id, uint32_t type)
    {
        scripthost::Binding b;
        return QuiloClientElectronBindingObjectReferences_(&b.handle, id, type);
    }
    /* The first record of that event, waiting for it; the others (the camera's selection and state
       as the endpoint reports them) are acknowledged with the endpoint and the parameters given. */
    std::string Await(const std::string& event, const std::string& others = "",
                      std::chrono::milliseconds limit = std::chrono::seconds(30))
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
                else
                    Request("x/" + name + "Complete" + es + others);
            }
            if (found.empty())
                std::this_thread::yield();
        }
        return found;
    }
};

/* The device manager's reports of the camera become records that hold it until acknowledged. */
TEST_F(QuiloClientElectronEndpointTest, ACameraIsAddedUpdatedAndRemoved)
{
    EXPECT_EQ(Request("x/QuiloEndpointRegisterLocalCameraEventListener" + es), "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");
    const uint64_t id = (uint64_t)(uintptr_t)camera.object;
    const std::string ack = es + "&localCamera=" + N_(id);
    ASSERT_TRUE(QuiloEndpointDeviceManagerLocalCameraEvent(&endpoint, &camera, QUILO_DEVICESTATE_Added));
    const std::string cameraParam = "&localCamera=" + N_(id);
    std::string added = Await("QuiloEndpointOnLocalCameraAdded", cameraParam);
    EXPECT_TRUE(Has_(added, "\"QuiloLocalCamera\":{")) << added;
    EXPECT_TRUE(Has_(added, "\"objId\":" + N_(e))) << added;
    EXPECT_EQ(Refs(id, QUILO_OBJTYPE_LocalCamera), 2u);
    EXPECT_EQ(Request("x/QuiloEndpointOnLocalCameraAddedComplete" + ack), "{\"result\":\"ok\"}");
    EXPECT_EQ(Refs(id, QUILO_OBJTYPE_LocalCamera), 1u) << "the camera stays the script's";
    std::string view = Request("x/QuiloEndpointAssignViewToLocalCamera" + es + "&viewId=&localCamera=" + N_(id));
    EXPECT_TRUE(Has_(view, "\"localCamera\":{\"")) << view;
    EXPECT_TRUE(Has_(view, "\"retValue\":")) << view;
    EXPECT_FALSE(Has_(view, "objId")) << view;

    ASSERT_TRUE(QuiloEndpointDeviceManagerLocalCameraEvent(&endpoint, &camera, QUILO_DEVICESTATE_Removed));
    /* The selection that follows names no camera. */
    std::string removed = Await("QuiloEndpointOnLocalCameraRemoved");
    EXPECT_TRUE(Has_(removed, "\"QuiloLocalCamera\":{")) << removed;
    EXPECT_EQ(Refs(id, QUILO_OBJTYPE_LocalCamera), 1u) << "the removal's own reference";
    Request("x/QuiloEndpointOnLocalCameraRemovedComplete" + ack);
    EXPECT_EQ(Refs(id, QUILO_OBJTYPE_LocalCamera), 0u);
    EXPECT_TRUE(Has_(Request("x/QuiloEndpointAssignViewToLocalCamera" + es + "&viewId=&localCamera=" + N_(id)),
                     "{\"result\":\"ok\",\"data\":{\"retValue\":"))
        << "the identity no longer resolves: no form";
    EXPECT_EQ(Request("x/QuiloEndpointUnregisterLocalCameraEventListener" + es), "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");
}

TEST_F(QuiloClientElectronEndpointTest, LogCompressionReportsItsResultByName)
{
    char dir[] = "/tmp/quilo-endpoint-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/endpoint.log";
    EXPECT_EQ(Request("x/QuiloEndpointCompressLogs" + es + "&compressedFileName=x.gz"),
              "{\"result\":\"ok\",\"data\":{\"retValue\":false}}")
        << "no file logger yet";
    EXPECT_EQ(Request("x/QuiloEndpointEnableFileLogger" + es + "&fileLogName=" + log + "&fileLogFilter=warning"),
              "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");
    EXPECT_EQ(Request("x/QuiloEndpointCompressLogs" + es + "&compressedFileName=x.gz"),
              "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");
    std::string record = Await("QuiloEndpointOnLogCompressionComplete");
    EXPECT_TRUE(Has_(record, "\"compressedFileName\":\"x.gz\"")) << record;
    EXPECT_TRUE(Has_(record, "\"result\":\"QUILO_ENDPOINTLOGCOMPRESSIONRESULT_")) << record;
    Request("x/QuiloEndpointOnLogCompressionCompleteComplete" + es);
    EXPECT_EQ(Refs(e, QUILO_OBJTYPE_Endpoint), 1u);
    unlink(log.c_str());
    rmdir(dir);
}

TEST_F(QuiloClientElectronEndpointTest, Requests)
{
    struct Case
    {
        std::string request;
        std::string reply; /* exact, or a part when it starts with "~" */
    } cases[] = {
        {"x/QuiloEndpointSetPreview" + es + "&preview=true", "{\"result\":\"ok\",\"data\":{\"retValue\":false}}"},
        {"x/QuiloEndpointSetCpuTradeOffProfile" + es + "&profile=quilo_endpointtradeoffprofile_low", "~\"retValue\":true"},
        {"x/QuiloEndpointGetCpuTradeOffProfile" + es, "{\"result\":\"ok\",\"data\":{\"retValue\":\"QUILO_ENDPOINTTRADEOFFPROFILE_Low\"}}"},
        {"x/QuiloEndpointSetCpuTradeOffProfile" + es + "&profile=Low", "~\"retValue\":true"},
        {"x/QuiloEndpointGetCpuTradeOffProfile" + es, "{\"result\":\"ok\",\"data\":{\"retValue\":\"QUILO_ENDPOINTTRADEOFFPROFILE_High\"}}"},
        {"x/QuiloEndpointGetStatsJson" + es, "~{\"result\":\"ok\",\"data\":{\"retValue\":\"{"},
        {"x/QuiloEndpointGetStats" + es, "~\"retValue\":{\""},
        {"x/QuiloEndpointGetId" + es, "~{\"result\":\"ok\",\"data\":{\"retValue\":\""},
        {"x/QuiloEndpointSetApplicationTag" + es + "&applicationTag=tag%201", "~\"retValue\":true"},
        {"x/QuiloEndpointGetApplicationTag" + es, "{\"result\":\"ok\",\"data\":{\"retValue\":\"tag 1\"}}"},
        {"x/QuiloEndpointRemoveRenderer" + es, "{\"result\":\"ok\",\"data\":{}}"},
        {"x/QuiloEndpointIsDebugEnabled" + es, "{\"result\":\"ok\",\"data\":{\"retValue\":false}}"},
        {"x/QuiloEndpointStopLocalCameraDetection" + es, "{\"result\":\"ok\"}"},
        {"x/QuiloEndpointGetId?e=" + N_(e + 1), "{\"result\":\"fail\",\"data\":{\"retValue\":null}}"},
        {"x/quiloendpointgetid" + es, "<false>"},
    };
    for (const Case& r : cases)
    {
        std::string reply = Request(r.request);
        if (r.reply[0] == '~')
            EXPECT_TRUE(Has_(reply, r.reply.substr(1))) << r.request << " -> " << reply;
        else
            EXPECT_EQ(reply, r.reply) << r.request;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
