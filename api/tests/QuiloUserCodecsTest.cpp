#include "Zel/Client/ZelClientSender.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelSourceType.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloUser.h"
#include "api/devices/tests/QuiloRemoteDeviceFixture.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "codecs/ZelMediaPlugIn.h"
#include "tests/fakes/QuiloDeviceFakes.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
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

/* The client core calls slots 52 and 54 through the user's callback record. Sources belong to Bob, a
   participant of the room, as the room's sources do. */
class QuiloUserCodecsTest : public quilo_room_test::RoomFixture
{
  protected:
    QuiloRemoteDeviceWorld world;
    ZelRemoteParticipant remote{};
    QuiloParticipant bob{};

    void SetUp() override
    {
        QuiloFakeDeviceCallsClear();
        RoomFixture::SetUp();
        remote = quilo_room_test::RemoteParticipant("bob@example", "Bob", nullptr);
        ASSERT_NE(nullptr, QuiloParticipantConstructInRoom(&bob, QuiloRoomGetWeakReference(&room), &remote,
                                                           ZelAllocatorGetDefault()));
        ZelRemoteParticipantSetUserData(&remote, const_cast<ZelWeakPtr*>(QuiloParticipantGetWeakSelf(&bob)));
    }
    void TearDown() override
    {
        if (bob.object != nullptr)
        {
            QuiloParticipantStopMedia_(&bob);
            QuiloParticipantDestruct(&bob);
        }
        if (remote.object != nullptr)
        {
            ZelRemoteParticipantSetUserData(&remote, nullptr);
            ZelSharedPtrDestruct(&remote);
        }
        RoomFixture::TearDown();
        QuiloFakeDeviceCallsClear();
    }
    ZelClientUser* Client() { return &UserImpl()->clientUser; }
    /* A source of Bob's. */
    ZelRemoteSource* BobsSource(ZelRemoteSource* out, int32_t type, const char* id)
    {
        world.MakeSource(out, type, id, id);
        ZelSharedPtrAssign(&static_cast<ZelRemoteSourceImpl*>(out->object)->participant, &remote);
        return out;
    }
};

TEST_F(QuiloUserCodecsTest, DecodersReachTheRemoteDeviceOfTheirSource)
{
    ASSERT_NE(Client()->callbacks.DecoderCreated, nullptr);
    ZelRemoteSource microphone, camera, lonely, share, stranger;
    BobsSource(&microphone, ZEL_SOURCETYPE_InteractiveAudio, "mic");
    BobsSource(&camera, ZEL_SOURCETYPE_InteractiveVideo, "cam");
    BobsSource(&lonely, ZEL_SOURCETYPE_InteractiveVideo, "gone");
    BobsSource(&share, ZEL_SOURCETYPE_NoninteractiveVideo, "share");
    /* Of a participant the room does not list: nothing vouches for what its user data points at. */
    world.MakeSource(&stranger, ZEL_SOURCETYPE_InteractiveVideo, "stranger", "Stranger");
    ZelSharedPtr devices[4];
    QuiloFakeObjectConstruct(&devices[0], "Bob (Mic)");
    QuiloFakeObjectConstruct(&devices[1], "Bob (Cam)");
    QuiloFakeObjectConstruct(&devices[2], "Bob (Share)");
    QuiloFakeObjectConstruct(&devices[3], "Stranger (Cam)");
    ZelRemoteSourceSetUserData(&microphone, &devices[0]);
    ZelRemoteSourceSetUserData(&camera, &devices[1]);
    ZelRemoteSourceSetUserData(&share, &devices[2]);
    ZelRemoteSourceSetUserData(&stranger, &devices[3]);
    Coder<ZelMediaDecoder> opus(ZEL_MEDIA_TYPE_Audio, "opus", 48000, 2), vp8(ZEL_MEDIA_TYPE_Video, "VP8", 90000, 0);

    ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
    const struct
    {
        ZelRemoteSource* source;
        ZelMediaDecoder* decoder;
        const char* line; /* after the decoder's address */
    } cases[] = {
        {&microphone, &opus.head,
         "for QuiloRemoteMicrophone:Bob (Mic) codec:opus sampleRate:48000 channels:2"},
        {&camera, &vp8.head, "for QuiloRemoteCamera:Bob (Cam) codec:VP8"},
        {&lonely, &vp8.head, "for Invalid camera codec:VP8"},
        {&share, &vp8.head, "for QuiloRemoteWindowShare:Bob (Share) codec:VP8"},
        {&stranger, &vp8.head, "for Invalid camera codec:VP8"},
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
              Lines{"QuiloRemoteMicrophoneOnDecoderCreated_ Bob (Mic) 48000 2"})
        << "only the microphone takes its decoder's format";

    for (ZelRemoteSource* s : {&microphone, &camera, &share, &stranger})
        ZelRemoteSourceSetUserData(s, nullptr);
    for (ZelSharedPtr& d : devices)
        ZelSharedPtrDestruct(&d);
    for (ZelRemoteSource* s : {&microphone, &camera, &lonely, &share, &stranger})
        ZelSharedPtrDestruct(s);
}

/* A decoder made on the media thread while the source leaves on another: the removal frees the handle
   the source carried, and the decoder's report still names the device it took a reference to. */
TEST_F(QuiloUserCodecsTest, ADecoderMadeWhileItsSourceGoesNamesTheDeviceItTook)
{
    ZEL_TEST_NEEDS_HOOKS();
    ZelRemoteSource camera;
    BobsSource(&camera, ZEL_SOURCETYPE_InteractiveVideo, "bob-cam");
    ASSERT_TRUE(QuiloParticipantAddRemoteSource(&bob, &camera));
    ASSERT_NE(nullptr, ZelRemoteSourceGetUserData(&camera)) << "the participant lists the source's device";
    Coder<ZelMediaDecoder> vp8(ZEL_MEDIA_TYPE_Video, "VP8", 90000, 0);
    ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
    std::atomic<int> stage{0};
    {
        ZelTestHookScope hook("QuiloUserOnDecoderCreated",
                              [&]
                              {
                                  stage = 1;
                                  e2e::PollUntil([&] { return stage.load() == 2; }, 30);
                              });
        std::thread decoder(
            [&] {
                Client()->callbacks.DecoderCreated(Client(), &camera, &vp8.head,
                                                   Client()->callbacks.userData);
            });
        EXPECT_TRUE(e2e::PollUntil([&] { return stage.load() == 1; }, 30));
        QuiloParticipantRemoveRemoteSource(&bob, &camera);
        stage = 2;
        decoder.join();
    }
    Lines lines;
    for (const std::string& m : log.Messages())
        if (m.rfind("QuiloUserOnDecoderCreated ", 0) == 0)
            lines.push_back(m);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("for QuiloRemoteCamera:bob-cam codec:VP8"), std::string::npos) << lines[0];
    EXPECT_EQ(nullptr, ZelRemoteSourceGetUserData(&camera));
    ZelSharedPtrDestruct(&camera);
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
