/*
 * Exercises how a room keeps its cameras, microphones, speakers, renderers and dynamic video
 * streams, using fake devices that record the calls made on them as lines of text. The fixture
 * clears those records before the base fixture builds the room; a test then acts through the
 * room's functions or plays a client-room callback, and compares the recorded lines and the
 * implementation's fields. Participants made by the helper bypass the room's join path, so the
 * tests that use it unwind them by hand: source, media, participant, then client participant.
 * Where two threads must meet, a hook parks one inside a library call, so the order under test is
 * forced rather than left to chance.
 */
#include "Zel/Client/ZelResourceUpdate.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloParticipant.h"
#include "api/devices/tests/QuiloRemoteDeviceFixture.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "tests/fakes/QuiloDeviceFakes.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_room_test;
using Lines = std::vector<std::string>;

// Filled by OnDynamic, one line for each notification, so its size is also the number of calls. It
// is a global because the listener is a plain function that gets no user data.
Lines gDynamic;

// Flattens one notification into a line: the participants' names in list order, then the cameras'
// fake names. Repeats are kept, so three places held by bob read "dynamic bob bob bob bob-cam
// bob-cam bob-cam".
void OnDynamic(QuiloRoom*, const ZelVector_QuiloParticipant* participants, const ZelVector_QuiloRemoteCamera* cameras)
{
    std::string line = "dynamic";
    for (QuiloParticipant* p = participants->begin; p != participants->end; ++p)
        line += std::string(" ") + ZelStringCStr(QuiloParticipantGetName(p));
    for (QuiloRemoteCamera* c = cameras->begin; c != cameras->end; ++c)
        line += std::string(" ") + QuiloFakeObjectName(c);
    gDynamic.push_back(line);
}

class QuiloRoomDevicesTest : public RoomFixture
{
protected:
    // Makes the remote sources. A source's user data points to the shared handle of its fake
    // device, which the tests reach with a cast to ZelSharedPtr.
    QuiloRemoteDeviceWorld world;

    void SetUp() override
    {
        // Both records are process-wide and would carry lines over from the previous test. They
        // are emptied before the room is built, so calls made during the build stay in the fake
        // record; tests that care clear it again or filter by prefix.
        QuiloFakeDeviceCallsClear();
        gDynamic.clear();
        RoomFixture::SetUp();
    }
    // Read from the room at each use, so it is of no use once a test has destructed the room.
    QuiloRoomImpl* Impl() { return room.implementation; }
    // Gives the selected cameras by name in the room's order, so a comparison checks order and
    // repeats as well as membership.
    Lines Cameras()
    {
        ZelVector_QuiloLocalCamera cameras;
        // The typed vector is handled as a vector of ZelSharedPtr, its element layout. It must be
        // constructed before the room fills it and destructed after the names are copied out, or
        // the references it holds would leak.
        ZelVectorConstructDefault(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&cameras), ZelAllocatorGetDefault());
        QuiloRoomGetSelectedLocalCameras(&room, &cameras);
        Lines out;
        for (QuiloLocalCamera* c = cameras.begin; c != cameras.end; ++c)
            out.push_back(QuiloFakeObjectName(c));
        ZelVectorDestruct(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&cameras));
        return out;
    }
    /* A 640 x 360 sink's configuration of the kind, the caller destroys its sink id. */
    static ZelVideoSinkConfiguration SinkConfiguration(const char* sinkId, uint32_t kind, int64_t interval,
                                                       uint64_t pixelRate)
    {
        ZelVideoSinkConfiguration configuration = {};
        ZelStringConstructCStr(&configuration.sinkId, sinkId, ZelAllocatorGetDefault());
        // An empty context holds no reference, which leaves the sink id as the one member the
        // callers have to destroy.
        ZelSharedPtrConstructDefault(&configuration.context);
        configuration.kind = kind;
        configuration.width = 640;
        configuration.height = 360;
        configuration.frameInterval = interval;
        configuration.pixelRate = pixelRate;
        configuration.bitrate = ~0ull;
        return configuration;
    }
    /* A participant of the room with one camera shown in the dynamic streams. */
    QuiloParticipant Participant(const char* id, ZelRemoteSource* camera, ZelRemoteParticipant* remote)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelString text;
        ZelStringConstructCStr(&text, id, a);
        // The client participant is built without an owner, so an empty reference is passed where
        // one is expected.
        ZelSharedPtr noOwner;
        ZelSharedPtrConstructDefault(&noOwner);
        // The id serves as both strings, which is why the name reported later is "bob" too. The
        // checks are EXPECT and not ASSERT because a fatal gtest assertion returns without a
        // value, which this function cannot do.
        EXPECT_NE(nullptr, ZelRemoteParticipantConstruct(remote, &text, &text, nullptr, nullptr, ZEL_FALSE, nullptr,
                                                         &noOwner, a));
        ZelStringDestruct(&text);
        QuiloParticipant p;
        EXPECT_NE(nullptr, QuiloParticipantConstructInRoom(&p, QuiloRoomGetWeakReference(&room), remote, a));
        // The source id is derived from the participant's: "bob" gives "bob-cam", the name that
        // the fake device calls and the generation statistics are compared with.
        world.MakeSource(camera, ZEL_SOURCETYPE_InteractiveVideo, (std::string(id) + "-cam").c_str(), "Cam");
        QuiloParticipantAddRemoteSource(&p, camera);
        // The show state belongs to the device behind the source, so it is set on the handle in
        // the user data and not on the source itself.
        QuiloFakeObjectSetShowState(static_cast<ZelSharedPtr*>(ZelRemoteSourceGetUserData(camera)),
                                    QUILO_REMOTECAMERASHOWSTATE_Auto);
        // This link is how a callback that is given just the client participant finds the public
        // one. It is made by hand because the room's added callback did not run, and it is weak,
        // so it does not keep the participant alive.
        ZelRemoteParticipantSetUserData(remote, const_cast<ZelWeakPtr*>(QuiloParticipantGetWeakSelf(&p)));
        return p;
    }
};

TEST_F(QuiloRoomDevicesTest, LocalCamerasAreKeptOnceAndRemoveOthersLeavesTheNewOne)
{
    QuiloLocalCamera cameras[4];
    const char* names[] = {"c0", "c1", "c2", "c3"};
    for (int i = 0; i < 4; ++i)
        QuiloFakeObjectConstruct(&cameras[i], names[i]);
    // With the last argument false the cameras already in the room stay, so the three pile up in
    // the order they were added.
    for (int i = 0; i < 3; ++i)
        QuiloRoomAddLocalCamera(&room, &cameras[i], ZEL_FALSE);
    QuiloRoomAddLocalCamera(&room, &cameras[1], ZEL_FALSE);
    EXPECT_EQ((Lines{"c0", "c1", "c2"}), Cameras()) << "a camera already in the room is not added again";
    // Taking out the middle camera shows that the ones after it close up without changing their
    // order.
    QuiloRoomRemoveLocalCamera(&room, &cameras[1]);
    EXPECT_EQ((Lines{"c0", "c2"}), Cameras());
    // With the last argument true the others go: the list turns from c0, c2 into c3 alone.
    QuiloRoomAddLocalCamera(&room, &cameras[3], ZEL_TRUE);
    EXPECT_EQ((Lines{"c3"}), Cameras());
    EXPECT_EQ(Lines{}, QuiloFakeDeviceCallsStartingWith("QuiloLocalCamera")) << "media is not enabled: nothing is sent";
    // These are the test's own references. The room still lists c3 here and lets go of it
    // separately.
    for (QuiloLocalCamera& c : cameras)
        ZelSharedPtrDestruct(&c);
}

/* Echo cancellation: a microphone added for it pairs with every speaker of the room, whichever comes
   first, and each removal unpairs it; a microphone added without it pairs with nothing. */
TEST_F(QuiloRoomDevicesTest, MicrophonesForEchoCancellationPairWithTheRoomsSpeakers)
{
    QuiloLocalMicrophone aec, plain;
    QuiloLocalSpeaker first, second;
    QuiloFakeObjectConstruct(&aec, "aec");
    QuiloFakeObjectConstruct(&plain, "plain");
    QuiloFakeObjectConstruct(&first, "first");
    QuiloFakeObjectConstruct(&second, "second");
    // The record starts here, with all four devices built and none of them in the room yet.
    QuiloFakeDeviceCallsClear();
    QuiloRoomAddLocalSpeaker(&room, &first, ZEL_FALSE, ZEL_TRUE);
    QuiloRoomAddLocalMicrophone(&room, &aec, ZEL_FALSE, ZEL_TRUE);
    QuiloRoomAddLocalMicrophone(&room, &plain, ZEL_FALSE, ZEL_FALSE);
    QuiloRoomAddLocalSpeaker(&room, &second, ZEL_FALSE, ZEL_FALSE);
    QuiloRoomRemoveLocalSpeaker(&room, &first);
    QuiloRoomRemoveLocalMicrophone(&room, &aec);
    // The single 1 comes when aec arrives and finds first. Neither plain nor second, both added
    // with the last flag false, causes a call on arrival. A removal sends 0 to each opposite
    // device still in the room, paired or not: first leaving gives aec and plain, then aec leaving
    // gives second.
    EXPECT_EQ((Lines{"QuiloLocalMicrophonePairWithSpeaker_ aec first 1", "QuiloLocalMicrophonePairWithSpeaker_ aec first 0",
                     "QuiloLocalMicrophonePairWithSpeaker_ plain first 0",
                     "QuiloLocalMicrophonePairWithSpeaker_ aec second 0"}),
              QuiloFakeDeviceCallsStartingWith("QuiloLocalMicrophonePair"));
    for (ZelSharedPtr* d : {&aec, &plain, &first, &second})
        ZelSharedPtrDestruct(d);
}

/* With media up a new microphone goes to the remote speaker once, and not under the room's state
   lock: the speaker's own locks come after it elsewhere. */
TEST_F(QuiloRoomDevicesTest, AMicrophoneAddedWithMediaUpReachesTheRemoteSpeakerOutsideTheStateLock)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    QuiloLocalMicrophone microphone;
    ZelSharedPtr speaker;
    QuiloFakeObjectConstruct(&microphone, "mic");
    QuiloFakeObjectConstruct(&speaker, "remote-speaker");
    // The speaker and the state are planted directly in the implementation, so the room acts as if
    // media were up without any media being started.
    ZelSharedPtrAssign(&Impl()->remoteSpeaker, &speaker);
    // Kept so that the fixture later takes down a room in the state it built, not one that claims
    // media it never started.
    const int32_t before = Impl()->state.load();
    Impl()->state.store(QUILO_ROOMSTATE_MediaEnabled);
    QuiloFakeDeviceCallsClear();
    std::vector<bool> lockHeld;
    {
        // The hook runs on the thread that makes the call, so it can ask whether that thread holds
        // the lock. It adds one entry for each call: a result of exactly one false proves both
        // that the speaker was told once and that the lock was free.
        ZelTestHookScope hook(
            "QuiloLocalMicrophoneAddToRemoteSpeaker",
            [&] { lockHeld.push_back(ZelMutexIsHeldByCurrentThread(&Impl()->stateLock) != 0); });
        QuiloRoomAddLocalMicrophone(&room, &microphone, ZEL_FALSE, ZEL_FALSE);
    }
    EXPECT_EQ((Lines{"QuiloLocalMicrophoneAddToRemoteSpeaker mic remote-speaker"}),
              QuiloFakeDeviceCallsStartingWith("QuiloLocalMicrophoneAddToRemoteSpeaker"));
    EXPECT_EQ(std::vector<bool>{false}, lockHeld);

    // The microphone leaves while the state still says media is enabled, the state it was added
    // in; the old state is put back afterwards.
    QuiloRoomRemoveLocalMicrophone(&room, &microphone);
    Impl()->state.store(before);
    // The room will destruct this member again, so it is left as a constructed, empty reference
    // and not as a destructed one.
    ZelSharedPtrDestruct(&Impl()->remoteSpeaker);
    ZelSharedPtrConstructDefault(&Impl()->remoteSpeaker);
    ZelSharedPtrDestruct(&speaker);
    ZelSharedPtrDestruct(&microphone);
#endif
}

TEST_F(QuiloRoomDevicesTest, LimitsGenerationsAndTheStaticCount)
{
    // The applied limit is the smaller of the room's and the renderer's: min(4, 16) is 4. Setting
    // the same limit again leaves it there.
    QuiloRoomSetMaxVideoSources(&room, 4);
    EXPECT_EQ(4u, Impl()->appliedMaxVideoSources) << "4 against the renderer's 16";
    QuiloRoomSetMaxVideoSources(&room, 4);
    EXPECT_EQ(4u, Impl()->appliedMaxVideoSources);

    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    // A decrease at 0 is refused with a warning. The count is unsigned, so going below 0 would
    // wrap to a huge number of static sources.
    QuiloRoomUpdateStaticSourceCount_(&room, ZEL_FALSE);
    EXPECT_EQ(0u, Impl()->staticSourceCount);
    // Two static sources out of a limit of 4 leave 2 for dynamic generations, which is the limit
    // the second warning names.
    QuiloRoomUpdateStaticSourceCount_(&room, ZEL_TRUE);
    QuiloRoomUpdateStaticSourceCount_(&room, ZEL_TRUE);
    // Generation 3 lies beyond the 2 that are left and is logged. Generation 1 fits and fails
    // without a word for want of a renderer, so two warnings are expected in all, counting the one
    // from the static count.
    EXPECT_FALSE(QuiloRoomSetDynamicGenerationPosition(&room, 3, 0, 0, 320, 180, 33333333));
    EXPECT_FALSE(QuiloRoomSetDynamicGenerationPosition(&room, 1, 0, 0, 320, 180, 33333333))
        << "within the limit but without a dynamic renderer";
    const Lines said = capture.Messages();
    // Fatal on purpose: the lines below index both messages.
    ASSERT_EQ(2u, said.size());
    EXPECT_EQ("Currently static source count is invalid", said[0]);
    EXPECT_NE(std::string::npos,
              said[1].find("Generation is beyond the current limit of 2. Viewing 2 static sources."));
}

/* A room not yet created or joined has no client room: the limits wait for one instead of reaching
   through an empty reference. */
TEST_F(QuiloRoomDevicesTest, VideoLimitsWithoutAClientRoomWaitForOne)
{
    // A plain struct assignment sets the reference aside without counting it. The member is then
    // constructed empty over it and gets the same bits back later, so neither step may destruct
    // anything or the count would be off by one.
    ZelRoom client = Impl()->clientRoom;
    ZelSharedPtrConstructDefault(&Impl()->clientRoom);
    // The request succeeds although there is no client room to pass it to: the limit is
    // remembered, and the applied value stays 0 until one takes it.
    EXPECT_TRUE(QuiloRoomSetMaxVideoSources(&room, 4));
    EXPECT_EQ(0u, Impl()->appliedMaxVideoSources) << "nothing took the limit";
    EXPECT_TRUE(QuiloRoomSetMaxVideoSourcesFromDynamicLocalRenderer_(&room, 6));
    Impl()->clientRoom = client;

    // Both remembered limits now meet: the smaller of 4 and 6 is applied, and the client room must
    // hold the same 4 as the room.
    EXPECT_TRUE(QuiloRoomApplyMaxVideoSources_(&room));
    EXPECT_EQ(4u, Impl()->appliedMaxVideoSources) << "4 against the renderer's 6";
    EXPECT_EQ(4u, ZelRoomGetImpl(&client)->maxVideoSources);
}

TEST_F(QuiloRoomDevicesTest, SelectionGrowsToItsSizeAndAnUnchangedListCallsNobodyUnlessForced)
{
    ASSERT_TRUE(QuiloRoomRegisterParticipantEventListener(&room, nullptr, nullptr, OnDynamic, nullptr));
    ZelRemoteSource camera;
    ZelRemoteParticipant remote;
    QuiloParticipant p = Participant("bob", &camera, &remote);
    // Drops whatever adding the camera may have reported, so that the next line comes from the
    // selection alone.
    gDynamic.clear();

    ZelRoomSelectedEntry entries[2] = {};
    ZelSharedPtrConstructCopy(&entries[0].participant, &remote);
    entries[0].newPosition = 1;
    ZelSharedPtrConstructCopy(&entries[1].participant, &remote);
    entries[1].newPosition = 7; /* not below the size: ignored */
    // Two entries, for a selection of size 3. Position 1 is the one usable entry, yet all three
    // places end up holding bob: places that no entry names are filled as well, not left empty.
    QuiloRoomSelectedParticipantChangedCallback(nullptr, &Impl()->clientRoom, entries, 2, 3, nullptr);
    ASSERT_EQ(3u, ZelVectorSize(&Impl()->selectedParticipants));
    for (QuiloParticipant* s = Impl()->selectedParticipants.begin; s != Impl()->selectedParticipants.end; ++s)
        EXPECT_EQ(p.object, s->object);
    EXPECT_EQ((Lines{"dynamic bob bob bob bob-cam bob-cam bob-cam"}), gDynamic);

    gDynamic.clear();
    // The recomputed list equals the previous one, so an unforced update stays silent; the forced
    // one reports it again, once. There is one statistics record for each of the three places.
    QuiloRoomUpdateDynamicParticipants_(&room, ZEL_FALSE);
    EXPECT_EQ(Lines{}, gDynamic) << "unchanged, not forced";
    QuiloRoomUpdateDynamicParticipants_(&room, ZEL_TRUE);
    EXPECT_EQ(1u, gDynamic.size());
    EXPECT_EQ(3u, ZelVectorSize(&Impl()->generationStats));

    for (ZelRoomSelectedEntry& e : entries)
        ZelSharedPtrDestruct(&e.participant);
    // Unregistered first, so that taking the participant apart below reports nothing to OnDynamic.
    QuiloRoomUnregisterParticipantEventListener(&room);
    {
        // The room's lists hold references to the participant and its camera. They are emptied
        // under the lock that guards them, before the test drops its own references.
        ZelMutexHold hold(&Impl()->dynamicSelectionLock);
        ZelVectorClear(&Impl()->selectedParticipants);
        ZelVectorClear(&Impl()->previousDynamicParticipants);
        ZelVectorClear(&Impl()->dynamicCameras);
    }
    QuiloParticipantRemoveRemoteSource(&p, &camera);
    ZelSharedPtrDestruct(&camera);
    QuiloParticipantStopMedia_(&p);
    QuiloParticipantDestruct(&p);
    ZelSharedPtrDestruct(&remote);
}

/* The room hears of a departing camera while its participant still lists it: the dynamic update
   keeps it, and only the removal by id lets the room's reference go. */
TEST_F(QuiloRoomDevicesTest, OnlyADepartingCameraLeavesTheDynamicCameras)
{
    ZelRemoteSource camera;
    ZelRemoteParticipant remote;
    QuiloParticipant p = Participant("bob", &camera, &remote);
    ZelRoomSelectedEntry entry = {};
    ZelSharedPtrConstructCopy(&entry.participant, &remote);
    entry.newPosition = 0;
    QuiloRoomSelectedParticipantChangedCallback(nullptr, &Impl()->clientRoom, &entry, 1, 1, nullptr);
    // Taken while the source still has its handle. Afterwards it serves as an identity to compare
    // with, because the removal takes the handle away.
    const void* device = static_cast<ZelSharedPtr*>(ZelRemoteSourceGetUserData(&camera))->object;
    // Takes the selection lock itself, so it must be called without that lock held. A device other
    // than bob's camera would show up under its own fake name.
    auto dynamicCameras = [&]
    {
        ZelMutexHold hold(&Impl()->dynamicSelectionLock);
        Lines names;
        for (ZelSharedPtr* c = Impl()->dynamicCameras.begin; c != Impl()->dynamicCameras.end; ++c)
            names.push_back(c->object == device ? "bob-cam" : QuiloFakeObjectName(c));
        return names;
    };
    ASSERT_EQ(Lines{"bob-cam"}, dynamicCameras());

    /* An arriving camera that the update chooses stays with its participant. */
    QuiloRoomRemoteCameraAdded_(&room, static_cast<ZelSharedPtr*>(ZelRemoteSourceGetUserData(&camera)), &p);
    // The same camera chosen again must not be listed twice, and bob must not be counted twice
    // among the previous participants.
    EXPECT_EQ(Lines{"bob-cam"}, dynamicCameras());
    EXPECT_EQ(1u, ZelVectorSize(&Impl()->previousDynamicParticipants));

    QuiloParticipantRemoveRemoteSource(&p, &camera);
    EXPECT_EQ(Lines{}, dynamicCameras());

    ZelSharedPtrDestruct(&entry.participant);
    {
        ZelMutexHold hold(&Impl()->dynamicSelectionLock);
        ZelVectorClear(&Impl()->selectedParticipants);
        ZelVectorClear(&Impl()->previousDynamicParticipants);
        ZelVectorClear(&Impl()->dynamicCameras);
    }
    ZelSharedPtrDestruct(&camera);
    QuiloParticipantStopMedia_(&p);
    QuiloParticipantDestruct(&p);
    ZelSharedPtrDestruct(&remote);
}

/* A generation's statistics name its participant and camera and carry the renderer's show flag; the
   sink sizes the resource manager gives the generation are not part of them. */
TEST_F(QuiloRoomDevicesTest, GenerationStatisticsKeepNoSinkSizeAndAnUnknownGenerationOnlyWarns)
{
    ZelRemoteSource camera;
    ZelRemoteParticipant remote;
    QuiloParticipant p = Participant("bob", &camera, &remote);
    ZelRoomSelectedEntry entry = {};
    ZelSharedPtrConstructCopy(&entry.participant, &remote);
    entry.newPosition = 0;
    // One entry in a selection of size 3 gives three generations, numbered 0 to 2, all of them
    // showing bob.
    QuiloRoomSelectedParticipantChangedCallback(nullptr, &Impl()->clientRoom, &entry, 1, 3, nullptr);
    ASSERT_EQ(3u, ZelVectorSize(&Impl()->generationStats));

    ZelVideoSinkConfiguration configuration = SinkConfiguration("slot", 2, 33333333, 640 * 360 * 30);
    // Slot 1 is an existing generation, so if the sink's 640 x 360 were stored in the statistics,
    // the zeros expected for generation 1 below would fail.
    configuration.slot = 1;
    QuiloRoomVideoSinkConfigChangedCallback(&Impl()->clientRoom, nullptr, &configuration);
    ZelStringDestruct(&configuration.sinkId);

    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    // Generation 1 takes the show flag. Generation 3 is the first past the end: the call still
    // returns true, changes no record and leaves one warning.
    EXPECT_TRUE(QuiloRoomUpdateGenerationStats_(&room, 1, 1));
    EXPECT_TRUE(QuiloRoomUpdateGenerationStats_(&room, 3, 1));
    EXPECT_EQ((Lines{"QuiloRoomUpdateGenerationStats unable to find generation 3"}), capture.Messages());
    for (size_t g = 0; g < 3; ++g)
    {
        const QuiloParticipantGenerationStats& s = Impl()->generationStats.begin[g];
        EXPECT_STREQ("bob", ZelStringCStr(&s.name)) << g;
        EXPECT_STREQ("bob-cam", ZelStringCStr(&s.cameraId)) << g;
        EXPECT_EQ(0u, s.width) << g;
        EXPECT_EQ(0u, s.height) << g;
        EXPECT_EQ(0u, s.frameInterval) << g;
        EXPECT_EQ(0u, s.pixelRate) << g;
        EXPECT_EQ(g == 1, s.enabled != 0) << g;
    }

    ZelSharedPtrDestruct(&entry.participant);
    {
        ZelMutexHold hold(&Impl()->dynamicSelectionLock);
        ZelVectorClear(&Impl()->selectedParticipants);
        ZelVectorClear(&Impl()->previousDynamicParticipants);
        ZelVectorClear(&Impl()->dynamicCameras);
    }
    ZelSharedPtrDestruct(&camera);
    QuiloParticipantStopMedia_(&p);
    QuiloParticipantDestruct(&p);
    ZelSharedPtrDestruct(&remote);
}

/* A static sink's configuration comes on a network thread while the source may be removed: the
   device it tells is its own reference, not the handle the removal frees. */
TEST_F(QuiloRoomDevicesTest, AStaticSinkShownWhileItsSourceGoesTellsTheDeviceItTook)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    ZelRemoteSource camera;
    ZelRemoteParticipant remote;
    QuiloParticipant p = Participant("bob", &camera, &remote);
    // MakeSource is not told whose source it makes, so the link to the client participant is set
    // here.
    ZelSharedPtrAssign(&static_cast<ZelRemoteSourceImpl*>(camera.object)->participant, &remote);
    QuiloFakeDeviceCallsClear();

    // 0 at the start, 1 once the showing thread is inside the hook, 2 once the source has been
    // removed.
    std::atomic<int> stage{0};
    ZelSourceShowParameters show = {};
    show.windowSizeWidth = 640;
    show.windowSizeHeight = 360;
    show.framesPerSec = 30;
    ZelVideoSinkConfiguration configuration = {};
    configuration.pixelRate = 640 * 360 * 30;
    {
        // Parks the showing thread inside the function until the removal is over. The waits have a
        // limit, so a broken handshake ends in a failed check and not in a hang.
        ZelTestHookScope hook("QuiloShowStaticVideoSink_",
                              [&]
                              {
                                  stage = 1;
                                  e2e::PollUntil([&] { return stage.load() == 2; }, 30);
                              });
        std::thread shower([&] { QuiloShowStaticVideoSink_(&camera, &show, &configuration); });
        EXPECT_TRUE(e2e::PollUntil([&] { return stage.load() == 1; }, 30));
        // Runs from start to end while the other thread is parked, so the source's handle is gone
        // before that thread goes on.
        QuiloParticipantRemoveRemoteSource(&p, &camera);
        stage = 2;
        // The thread uses locals of this test by reference and runs the hook, so it has to end
        // before the hook's scope closes.
        shower.join();
    }
    // The device is still told after its source went, and with the right figures: 640 x 360 x 30
    // is 6912000.
    EXPECT_EQ((Lines{"QuiloRemoteCameraSetShowParameters bob-cam 640x360@30 6912000"}),
              QuiloFakeDeviceCallsStartingWith("QuiloRemoteCameraSetShowParameters"));

    ZelSharedPtrDestruct(&camera);
    QuiloParticipantStopMedia_(&p);
    QuiloParticipantDestruct(&p);
    ZelSharedPtrDestruct(&remote);
#endif
}

/* A renderer that hides a leaving share waits for its layout thread's delivery, and that thread asks
   the room for its selection while it delivers: the selection must not need the room's state lock,
   which the leave holds all along. The mutex stands in for the renderer's delivery lock. */
TEST_F(QuiloRoomDevicesTest, ASelectionUpdatedWhileAShareLeavesDoesNotWaitForTheLeave)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    ZelRemoteSource camera, share;
    ZelRemoteParticipant remote;
    QuiloParticipant p = Participant("bob", &camera, &remote);
    world.MakeSource(&share, ZEL_SOURCETYPE_NoninteractiveVideo, "bob-share", "Share");
    QuiloParticipantAddRemoteSource(&p, &share);
    QuiloLocalRenderer view;
    QuiloFakeObjectConstruct(&view, "view");
    // The share needs a renderer to be hidden from, otherwise the leave would not reach the hooked
    // call.
    QuiloRoomAddLocalRenderer(&room, &view, ZEL_FALSE);
    QuiloFakeDeviceCallsClear();

    std::mutex delivery;
    std::atomic<bool> delivering{false}, leaving{false};
    bool delivered = false;
    {
        // Runs in the middle of the leave. If the selection update needed a lock that the leave
        // holds, the other thread could not release delivery, and the attempts would run out with
        // delivered false; a blocking lock here would hang instead. A successful try_lock owns the
        // mutex, hence the unlock.
        ZelTestHookScope hook("QuiloRemoteWindowShareRemoveFromLocalRenderer",
                              [&]
                              {
                                  leaving = true;
                                  delivered = e2e::PollUntil([&] { return delivery.try_lock(); }, 20);
                                  if (delivered)
                                      delivery.unlock();
                              });
        // Holds delivery before it announces itself and updates the selection once the leave is
        // under way, which puts the two operations across each other.
        std::thread update(
            [&]
            {
                delivery.lock();
                delivering = true;
                e2e::PollUntil([&] { return leaving.load(); }, 30);
                QuiloParticipantUpdateDynamicSources(&p);
                delivery.unlock();
            });
        // Without this wait the hook could get the mutex before the thread has locked it, and the
        // test would pass without any contention.
        EXPECT_TRUE(e2e::PollUntil([&] { return delivering.load(); }, 30));
        QuiloParticipantRemoveRemoteSource(&p, &share);
        update.join();
    }
    EXPECT_TRUE(delivered) << "the leave and the selection update wait for each other";
    EXPECT_EQ((Lines{"QuiloRemoteWindowShareRemoveFromLocalRenderer bob-share view"}),
              QuiloFakeDeviceCallsStartingWith("QuiloRemoteWindowShareRemoveFromLocalRenderer"));

    QuiloRoomRemoveLocalRenderer(&room, &view);
    ZelSharedPtrDestruct(&view);
    QuiloParticipantRemoveRemoteSource(&p, &camera);
    ZelSharedPtrDestruct(&share);
    ZelSharedPtrDestruct(&camera);
    QuiloParticipantStopMedia_(&p);
    QuiloParticipantDestruct(&p);
    ZelSharedPtrDestruct(&remote);
#endif
}

/* The client room may outlive its room: its later resource changes must not reach the endpoint
   reference the room held. */
TEST_F(QuiloRoomDevicesTest, AClientRoomOutlivingItsRoomNoLongerReachesTheEndpoint)
{
    ZelRoom client;
    // A counted copy keeps the client room alive past its room, so the raw pointer taken from it
    // below stays valid to the end.
    ZelSharedPtrConstructCopy(&client, &Impl()->clientRoom);
    const ZelRoomImpl* clientImpl = ZelRoomGetImpl(&client);
    // Checked first, so that the null found later shows the link was cleared and not that it was
    // absent all along.
    EXPECT_NE(nullptr, clientImpl->videoSourcesReconfigure);
    QuiloRoomDestruct(&room);
    // Tells the fixture that the room is already gone, so that it is not destructed a second time.
    roomBuilt = false;
    EXPECT_EQ(nullptr, clientImpl->videoSourcesReconfigure);
    EXPECT_EQ(nullptr, clientImpl->videoSourcesReconfigureData);
    ZelSharedPtrDestruct(&client);
}

TEST_F(QuiloRoomDevicesTest, SinkConfigurationsRefuseZeroIntervalsAndUnrepresentablePixelRates)
{
    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    // Wrong in two ways: the interval is 0, and 1 << 32 is 4294967296, one more than a 32-bit
    // unsigned value can hold. No message at first proves that the interval is checked before the
    // pixel rate.
    ZelVideoSinkConfiguration configuration = SinkConfiguration("nobody", 1, 0, 1ull << 32);
    QuiloRoomVideoSinkConfigChangedCallback(&Impl()->clientRoom, nullptr, &configuration);
    EXPECT_EQ(Lines{}, capture.Messages()) << "a zero interval is refused before anything else";
    // With a usable interval the same configuration gets as far as the pixel rate check, which
    // reports it.
    configuration.frameInterval = 33333333;
    QuiloRoomVideoSinkConfigChangedCallback(&Impl()->clientRoom, nullptr, &configuration);
    EXPECT_EQ((Lines{"SinkConfigChanged Show pixel rate 4294967296 not representable as unsigned int, not sending"}),
              capture.Messages());
    ZelStringDestruct(&configuration.sinkId);
}

} // namespace QUILO_UNITY_ID
} // namespace
