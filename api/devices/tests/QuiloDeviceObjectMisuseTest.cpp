#include "api/devices/QuiloDeviceObjects.h"
#include "api/include/quilo/QuiloLocalCamera.h"
#include "api/include/quilo/QuiloLocalMicrophone.h"
#include "api/include/quilo/QuiloLocalSpeaker.h"
#include "api/include/quilo/QuiloRemoteCamera.h"
#include "api/include/quilo/QuiloRemoteMicrophone.h"
#include "api/include/quilo/QuiloRemoteSpeaker.h"
#include "api/include/quilo/QuiloRemoteWindowShare.h"
#include "tests/support/HandleMisuse.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

/* The device objects' public calls handed a NULL or a handle that holds nothing report their failure
   instead of crashing. */

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Allocator()
{
    return ZelAllocatorGetDefault();
}

using Row = quilo_test::MisuseCall<ZelSharedPtr>;

const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        {"QuiloLocalCameraDestruct", [](ZelSharedPtr* h) { return QuiloLocalCameraDestruct(h), true; }},
        {"QuiloLocalMicrophoneDestruct",
         [](ZelSharedPtr* h) { return QuiloLocalMicrophoneDestruct(h), true; }},
        {"QuiloLocalSpeakerDestruct", [](ZelSharedPtr* h) { return QuiloLocalSpeakerDestruct(h), true; }},
        {"QuiloRemoteCameraDestruct", [](ZelSharedPtr* h) { return QuiloRemoteCameraDestruct(h), true; }},
        {"QuiloRemoteMicrophoneDestruct",
         [](ZelSharedPtr* h) { return QuiloRemoteMicrophoneDestruct(h), true; }},
        {"QuiloRemoteSpeakerDestruct", [](ZelSharedPtr* h) { return QuiloRemoteSpeakerDestruct(h), true; }},
        {"QuiloRemoteWindowShareDestruct",
         [](ZelSharedPtr* h) { return QuiloRemoteWindowShareDestruct(h), true; }},
        {"QuiloLocalMicrophoneGetId", [](ZelSharedPtr* h) { return QuiloLocalMicrophoneGetId(h) == NULL; }},
        {"QuiloLocalSpeakerGetId", [](ZelSharedPtr* h) { return QuiloLocalSpeakerGetId(h) == NULL; }},
        {"QuiloLocalMicrophoneGetCapability",
         [](ZelSharedPtr* h)
         {
             QuiloAudioCapability capability;
             return !QuiloLocalMicrophoneGetCapability(h, &capability);
         }},
        {"QuiloLocalSpeakerGetCapability",
         [](ZelSharedPtr* h)
         {
             QuiloAudioCapability capability;
             return !QuiloLocalSpeakerGetCapability(h, &capability);
         }},
    };
    return rows;
}

TEST(QuiloDeviceObjectMisuse, EveryCallOnAHandleWithoutADeviceFails)
{
    /* A device destructed through another kind's handle must leave every kind's calls failing. */
    quilo_test::ExpectEveryCallWithoutAnObjectFails<ZelSharedPtr>(
        {"device", nullptr, nullptr, Rows()},
        {{"destructed microphone",
          [](ZelSharedPtr* h)
          {
              if (QuiloLocalMicrophoneConstructVirtual(h, NULL, "mic-id", "mic", NULL, NULL, NULL,
                                                       Allocator()) == NULL)
                  return false;
              QuiloLocalMicrophoneDestruct(h);
              return true;
          }},
         {"destructed speaker", [](ZelSharedPtr* h)
          {
              if (QuiloLocalSpeakerConstructVirtual(h, NULL, "spk-id", "spk", NULL, NULL, NULL, NULL, NULL,
                                                    NULL, Allocator()) == NULL)
                  return false;
              QuiloLocalSpeakerDestruct(h);
              return true;
          }}});
}

TEST(QuiloDeviceObjectMisuse, ConstructorsRefuseANullHandleOrAllocator)
{
    ZelSharedPtr handle;
    ZelSharedPtrConstructDefault(&handle);
    EXPECT_EQ(nullptr, QuiloLocalMicrophoneConstructVirtual(NULL, NULL, "mic-id", "mic", NULL, NULL, NULL,
                                                            Allocator()));
    EXPECT_EQ(nullptr,
              QuiloLocalMicrophoneConstructVirtual(&handle, NULL, "mic-id", "mic", NULL, NULL, NULL, NULL));
    EXPECT_EQ(nullptr, QuiloLocalSpeakerConstructVirtual(NULL, NULL, "spk-id", "spk", NULL, NULL, NULL, NULL,
                                                         NULL, NULL, Allocator()));
    EXPECT_EQ(nullptr, QuiloLocalSpeakerConstructVirtual(&handle, NULL, "spk-id", "spk", NULL, NULL, NULL,
                                                         NULL, NULL, NULL, NULL));
    EXPECT_EQ(nullptr, handle.object);

    QuiloAudioCapability capability;
    EXPECT_EQ(nullptr, QuiloAudioCapabilityConstruct(NULL, 0, 48000, 2, 10000000));
    EXPECT_EQ(nullptr, QuiloAudioCapabilityConstructDefault(NULL));
    EXPECT_EQ(nullptr, QuiloAudioCapabilityCopy(NULL, &capability));
    EXPECT_EQ(nullptr, QuiloAudioCapabilityCopy(&capability, NULL));
    QuiloAudioCapabilityDestruct(NULL);

    /* The live path is unchanged. */
    ASSERT_EQ(&capability, QuiloAudioCapabilityConstructDefault(&capability));
    QuiloAudioCapability copy;
    ASSERT_EQ(&copy, QuiloAudioCapabilityCopy(&copy, &capability));
    EXPECT_EQ(32000u, copy.sampleRate);
}

} // namespace QUILO_UNITY_ID
} // namespace
