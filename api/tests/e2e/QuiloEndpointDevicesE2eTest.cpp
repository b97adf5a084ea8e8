#include "api/QuiloEndpoint.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "audio/ZelAudio.h"
#include "devices/ZelDeviceManager.h"
#include "Zel/Os/ZelLog.h"
#include "tests/devices/FakeVideoDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

/* The endpoint over the device managers of devices/, with nothing but the system layer faked
   below them. */

namespace
{
namespace QUILO_UNITY_ID
{

std::mutex gLock;
std::condition_variable gHeard;
std::vector<std::string> gEvents;

void Heard(const std::string& line)
{
    std::lock_guard<std::mutex> hold(gLock);
    gEvents.push_back(line);
    gHeard.notify_all();
}

/* Waits, with a generous limit, until line has been heard. */
bool WaitFor(const std::string& line)
{
    std::unique_lock<std::mutex> hold(gLock);
    return gHeard.wait_for(hold, std::chrono::seconds(30),
                           [&] { return std::find(gEvents.begin(), gEvents.end(), line) != gEvents.end(); });
}

std::vector<std::string> TakeEvents()
{
    std::lock_guard<std::mutex> hold(gLock);
    std::vector<std::string> taken;
    taken.swap(gEvents);
    return taken;
}

std::string NameOf(const ZelString* name)
{
    return name != NULL && ZelStringCStr(name) != NULL ? ZelStringCStr(name) : "NONE";
}

void CameraAdded(const QuiloEndpoint*, const ZelSharedPtr* d)
{
    Heard("camera added " + NameOf(QuiloLocalCameraGetName(d)));
}
void CameraRemoved(const QuiloEndpoint*, const ZelSharedPtr* d)
{
    Heard("camera removed " + NameOf(QuiloLocalCameraGetName(d)));
}
void CameraSelected(const QuiloEndpoint*, const ZelSharedPtr* d)
{
    Heard("camera selected " + (d != NULL ? NameOf(QuiloLocalCameraGetName(d)) : std::string("NONE")));
}
void CameraState(const QuiloEndpoint*, const ZelSharedPtr*, QuiloDeviceState) {}

class EndpointDevicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelDeviceManagerInitialize());
        ASSERT_NE(QuiloEndpointConstruct(&endpoint, nullptr, nullptr, 0, "error", nullptr, nullptr,
                                         ZelAllocatorGetDefault()),
                  nullptr);
        constructed = true;
        TakeEvents();
    }
    void TearDown() override
    {
        if (constructed)
            QuiloEndpointDestruct(&endpoint);
        ZelDeviceManagerUninitialize();
        ZelAudioUninitialize();
        ZelLogUninitialize();
        TakeEvents();
    }
    QuiloEndpoint endpoint{};
    bool constructed = false;
};

TEST_F(EndpointDevicesTest, CamerasPluggedInAndOutReachTheListener)
{
    FakeVideoDevices devices;
    FakeVideoDevices::Camera present = FakeVideoDevices::YuyvAndMjpg(), plugged = FakeVideoDevices::YuyvAndMjpg();
    present.card = "Desk Camera";
    plugged.card = "Plugged Camera";
    devices.AddNode("video0", &present);
    ASSERT_TRUE(QuiloEndpointRegisterLocalCameraEventListener(&endpoint, CameraAdded, CameraRemoved, CameraSelected,
                                                              CameraState));
    ASSERT_TRUE(QuiloEndpointStartLocalCameraDetection(&endpoint));
    /* What was there at the start is reported, and chosen as the one to send. */
    EXPECT_TRUE(WaitFor("camera added Desk Camera"));
    EXPECT_TRUE(WaitFor("camera selected Desk Camera"));
    devices.AddNode("video2", &plugged);
    EXPECT_TRUE(WaitFor("camera added Plugged Camera"));
    devices.RemoveNode("video2");
    EXPECT_TRUE(WaitFor("camera removed Plugged Camera"));
    devices.RemoveNode("video0");
    EXPECT_TRUE(WaitFor("camera removed Desk Camera"));
    QuiloEndpointStopLocalCameraDetection(&endpoint);
    /* A second start finds the list as it is now: empty. */
    TakeEvents();
    ASSERT_TRUE(QuiloEndpointStartLocalCameraDetection(&endpoint));
    QuiloEndpointStopLocalCameraDetection(&endpoint);
    for (const std::string& line : TakeEvents())
        EXPECT_EQ(line.rfind("camera added", 0), std::string::npos) << line;
}

}
}
