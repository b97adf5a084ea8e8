#ifndef DEVICES_TESTS_ZELDEVICEMANAGERSTESTSUPPORT_H
#define DEVICES_TESTS_ZELDEVICEMANAGERSTESTSUPPORT_H

#include "devices/ZelAudioDeviceManagers.h"
#include "devices/ZelLocationManager.h"
#include "devices/ZelVideoCapturerManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/* What the scripted camera, manager and location platforms answer; a test sets it before the
   operation it scripts. Cameras: an id starting with "none" has no capabilities, one starting
   with "broken" cannot be constructed; every other camera offers 640x480 over
   [33.3 ms, 1 s] in "YUY2" and [66.7 ms, 1 s] in "I420", and 1280x720 over [100 ms, 1 s] in "I420". */
struct ZelScriptedDevicePlatform
{
    struct Endpoint
    {
        std::string name;
        std::string id;
    };
    std::vector<std::string> cameras;
    std::vector<Endpoint> microphones;
    std::vector<Endpoint> speakers;
    std::string defaultMicrophone;
    std::string defaultSpeaker;
    bool listFails = false;
    bool platformConstructFails = false;
    bool detectorFails = false;
    bool cameraStartFails = false;
    int cameraStarts = 0;
    int cameraStops = 0;
    int detectorStarts = 0;
    int detectorStops = 0;
    int locationStarts = 0;
    int locationStops = 0;
};

ZelScriptedDevicePlatform& ZelScriptedDevicePlatformGet();

/* Starts the device manager module over the scripted platform and resets the script. */
class ZelDeviceManagersTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};

#endif
