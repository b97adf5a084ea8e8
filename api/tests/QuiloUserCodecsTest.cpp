#include "Zel/Client/ZelClientSender.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelSourceType.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloUser.h"
#include "api/devices/tests/QuiloRemoteDeviceFixture.h"
#include "codecs/ZelMediaPlugIn.h"
#include "tests/fakes/QuiloDeviceFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using Lines = std::vector<std::string>;

/* Only the head of a plug-in object: what the user reads of an encoder or decoder. */
template <typename Head>
struct Coder
{
    Head head{};
    Coder(uint32_t mediaType, const char* name, uint32_t clockRate, uint32_t channels)
    {
        ZelSharedPtr_ZelMediaConstruct(&head.media, mediaType, name, ZelAllocatorGetDefault());
        ZelSharedPtr_ZelMediaGet(&head.media)->clockRate = clockRate;
        ZelSharedPtr_ZelMediaGet(&head.media)->channels = channels;
    }
    ~Coder() { ZelSharedPtrDestruct(&head.media); }
};

/* The client core calls slots 52 and 54 through the user's callback record. */
class QuiloUserCodecsTest : public ::testing::Test
{
protected:
    QuiloEndpoint endpoint{};
    QuiloUser user{};
    QuiloRemoteDeviceWorld world;

    void SetUp() override
    {
        ASSERT_NE(QuiloEndpointConstruct(&endpoint, nullptr, nullptr, 0, "error", nullptr, nullptr,
                                         ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(QuiloUserConstruct(&user, &endpoint, ZelAllocatorGetDefault()), nullptr);
        QuiloFakeDeviceCallsClear();
    }
    void TearDown() override
    {
        QuiloUserDestruct(&user);
        QuiloEndpointDestruct(&endpoint);
        QuiloUserAwaitReleases_();
        QuiloFakeDeviceCallsClear();
    }
    ZelClientUser* Client() { return &static_cast<QuiloUserImpl*>(user.object)->clientUser; }
};

TEST_F(QuiloUserCodecsTest, DecodersReachTheRemoteDeviceOfTheirSource)
{
    ASSERT_NE(Client()->callbacks.DecoderCreated, nullptr);
    ZelRemoteSource microphone, camera, lonely, share;
    world.MakeSource(&microphone, ZEL_SOURCETYPE_InteractiveAudio, "mic", "Mic");
    world.MakeSource(&camera, ZEL_SOURCETYPE_InteractiveVideo, "cam", "Cam");
    world.MakeSource(&lonely, ZEL_SOURCETYPE_InteractiveVideo, "gone", "Gone");
    world.MakeSource(&share, ZEL_SOURCETYPE_NoninteractiveVideo, "share", "Share");
    ZelSharedPtr devices[3];
    QuiloFakeObjectConstruct(&devices[0], "Alice (Mic)");
    QuiloFakeObjectConstruct(&devices[1], "Alice (Cam)");
    QuiloFakeObjectConstruct(&devices[2], "Alice (Share)");
    ZelRemoteSourceSetUserData(&microphone, &devices[0]);
    ZelRemoteSourceSetUserData(&camera, &devices[1]);
    ZelRemoteSourceSetUserData(&share, &devices[2]);
    Coder<ZelMediaDecoder> opus(ZEL_MEDIA_TYPE_Audio, "opus", 48000, 2), vp8(ZEL_MEDIA_TYPE_Video, "VP8", 90000, 0);

    ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
    const struct
    {
        ZelRemoteSource* source;
        ZelMediaDecoder* decoder;
        const char* line; /* after the decoder's address */
    } cases[] = {
        {&microphone, &opus.head, "for QuiloRemoteMicrophone:Alice (Mic) codec:opus sampleRate:48000 channels:2"},
        {&camera, &vp8.head, "for QuiloRemoteCamera:Alice (Cam) codec:VP8"},
        {&lonely, &vp8.head, "for Invalid camera codec:VP8"},
        {&share, &vp8.head, "for QuiloRemoteWindowShare:Alice (Share) codec:VP8"},
    };
    /* The endpoint's interface watcher logs in the same category from its own thread, whenever its
       first scan ends: only the decoder lines are this call's. */
    auto decoderLines = [&log] {
        Lines lines;
        for (const std::string& m : log.Messages())
            if (m.rfind("QuiloUserOnDecoderCreated ", 0) == 0)
                lines.push_back(m);
        return lines;
    };
    for (const auto& c : cases)
    {
        const size_t before = decoderLines().size();
        Client()->callbacks.DecoderCreated(Client(), c.source, c.decoder, Client()->callbacks.userData);
        const Lines all = decoderLines();
        const Lines lines(all.begin() + before, all.end());
        ASSERT_EQ(lines.size(), 1u) << c.line;
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    }
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloRemoteMicrophoneOnDecoderCreated_"),
              Lines{"QuiloRemoteMicrophoneOnDecoderCreated_ Alice (Mic) 48000 2"})
        << "only the microphone takes its decoder's format";

    for (ZelRemoteSource* s : {&microphone, &camera, &share})
        ZelRemoteSourceSetUserData(s, nullptr);
    for (ZelSharedPtr& d : devices)
        ZelSharedPtrDestruct(&d);
    for (ZelRemoteSource* s : {&microphone, &camera, &lonely, &share})
        ZelSharedPtrDestruct(s);
}

/* An audio encoder gives its rate and channels to the speaker stream its sender's source was built for;
   an encoder whose stream is gone, or of no sender, changes nothing. */
TEST_F(QuiloUserCodecsTest, AnAudioEncoderGivesItsFormatToItsSpeakerStream)
{
    ASSERT_NE(Client()->callbacks.EncoderCreated, nullptr);
    ZelSharedPtr stream;
    QuiloFakeObjectConstruct(&stream, "ann - Room");
    ZelWeakPtr owner;
    ZelWeakPtrConstructFromSharedPtr(&owner, &stream);
    auto sender = std::make_unique<ZelClientSender>();
    sender->sourceOwner = &owner;
    Coder<ZelMediaEncoder> opus(ZEL_MEDIA_TYPE_Audio, "opus", 48000, 2);
    ZelSource source{};
    source.type = ZEL_SOURCETYPE_InteractiveAudio;

    auto raise = [&] { Client()->callbacks.EncoderCreated(Client(), &source, &opus.head, Client()->callbacks.userData); };
    raise(); /* of no sender */
    opus.head.owner = sender.get();
    raise();
    ZelSharedPtrDestruct(&stream);
    raise(); /* the stream is gone */
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloRemoteSpeakerStreamSetAudioFormat_"),
              Lines{"QuiloRemoteSpeakerStreamSetAudioFormat_ ann - Room 48000 2"});
    ZelWeakPtrDestruct(&owner);
}

} // namespace QUILO_UNITY_ID
} // namespace
