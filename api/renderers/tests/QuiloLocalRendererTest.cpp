/*
 * Drives a local renderer's streams, participant selection and layout feedback, and checks what
 * reaches the scene, a virtual renderer's host or a bound room. The scene and the host note the
 * calls made to them as strings, so a test compares whole call sequences, order included, and
 * clears the list between phases. Streams go through a fixed cycle: construct, add to a renderer,
 * use, stop or remove, destruct; a participant appears in the scene with its first stream and goes
 * with its last. Two tests add a second thread to check that a selection never hands over a
 * participant which a stream's removal has already destroyed.
 */
#include "Zel/Os/ZelLog.h"
#include "api/QuiloRoom.h"
#include "api/include/quilo/QuiloLocalCamera.h"
#include "api/renderers/tests/LocalRendererTestSupport.h"

#include <atomic>
#include <functional>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace local_renderer_test;
using namespace quilo_room_test;

// Streams are grouped by participant, so Bob's camera and screen share land under one scene
// participant, while the local preview, which has no participant, gets one of its own. The count
// therefore goes to 2 for three streams and falls only when a participant's last stream leaves.
TEST_F(LocalRendererTest, ACameraAndAShareOfOneParticipantShareOneSceneParticipant)
{
    // Participant appends to this vector and later code points into it. Reserving first keeps
    // growth from moving the elements and leaving those pointers dangling.
    participants.reserve(4);
    const QuiloParticipant* bob = Participant("p-bob", "Bob");
    QuiloLocalRendererStream camera = Stream(&renderer, bob, "Cam");
    QuiloLocalRendererStream share = Stream(&renderer, bob, "Screen", 2);
    QuiloLocalRendererStream local = Stream(&renderer, nullptr, "Preview");
    EXPECT_EQ(Label(&camera), "Bob - Cam");
    EXPECT_EQ(Label(&local), "LOCAL - Preview");
    // The key is what groups streams: the participant's id for a remote stream, and the label
    // itself for a local one, which has no id to use.
    EXPECT_STREQ(ZelStringCStr(QuiloLocalRendererStreamGetKey(&camera)), "p-bob");
    EXPECT_STREQ(ZelStringCStr(QuiloLocalRendererStreamGetKey(&local)), "LOCAL - Preview");
    // Until the layout reports a size the stream wants nothing: width 0, and the largest interval,
    // meaning no frame is due.
    EXPECT_EQ(QuiloLocalRendererStreamGetWidth(&camera), 0u);
    EXPECT_EQ(QuiloLocalRendererStreamGetFrameInterval(&camera), INT64_MAX);

    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &camera, bob, nullptr));
    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &share, bob, nullptr));
    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &local, nullptr, nullptr));
    EXPECT_EQ(scene.participants, 2);
    // The count is looked up by key, so asking with the camera's key also finds the share: 2.
    EXPECT_EQ(QuiloLocalRendererGetParticipantStreamCount(&renderer, QuiloLocalRendererStreamGetKey(&camera)), 2u);
    /* A remote source in mode 1 is pinned; a share in mode 2 is not. Devices that are not cameras
       are shares. */
    const std::vector<std::string> expected = {"participant Bob remote 1", "recording 0", "stream Bob kind 3",
                                               "buttons 0", "pinned 1", "mirror 0", "stream Bob kind 3",
                                               "buttons 0", "mirror 0", "participant  remote 0", "recording 0",
                                               "stream  kind 3", "buttons 0", "mirror 0"};
    // The order matters as much as the content. Bob's participant and its recording state come
    // once, before his first stream; the share adds only its stream, buttons and mirror entries;
    // the preview then starts a participant with an empty name and remote 0.
    EXPECT_EQ(scene.calls, expected);
    EXPECT_NE(QuiloLocalRendererStreamGetSceneStream(&camera), nullptr);

    /* Frames, labels, levels, delay and the camera control reach the scene. */
    scene.calls.clear();
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    // The frame is destructed right after this call, so the scene must have noted it before the
    // call returns.
    QuiloLocalRendererStreamPutFrame(&camera, &frame);
    ZelVideoFrameDestruct(&frame);
    ZelString name;
    ZelStringConstructCStr(&name, "Robert", ZelAllocatorGetDefault());
    EXPECT_TRUE(QuiloLocalRendererStreamSetLabel(&camera, &name));
    ZelStringDestruct(&name);
    EXPECT_TRUE(QuiloLocalRendererStreamSetAudioLevel(&camera, 42));
    // A negative first value has to arrive unchanged, which "delay -5 80000000" below shows;
    // conversion to an unsigned type on the way would break it.
    EXPECT_TRUE(QuiloLocalRendererStreamSetDelay(&camera, -5, 80000000));
    EXPECT_TRUE(QuiloLocalRendererStreamShowCameraControl(&camera, ZEL_TRUE, nullptr, nullptr));
    EXPECT_EQ(scene.calls, (std::vector<std::string>{"frame", "name Robert", "level 0 42", "delay -5 80000000",
                                                     "control 1 1"}));

    /* The camera leaves: the participant stays for the share; the share leaves: it goes. A second
       removal changes nothing. */
    scene.calls.clear();
    // Bob still has the share, so only a stream goes here and the participant count stays at 2.
    EXPECT_TRUE(QuiloLocalRendererRemoveStream(&renderer, &camera));
    EXPECT_EQ(scene.participants, 2);
    // Removing a stream twice answers true but adds nothing to the calls, so callers need not
    // track whether a stream is still added.
    EXPECT_TRUE(QuiloLocalRendererRemoveStream(&renderer, &camera));
    EXPECT_TRUE(QuiloLocalRendererStreamStop(&share));
    EXPECT_TRUE(QuiloLocalRendererStreamStop(&local));
    EXPECT_EQ(scene.participants, 0);
    // A stream is destroyed before the participant that holds it. The three stops give five
    // entries: the camera alone, then the share with Bob, then the preview with the unnamed
    // participant. Bob is destroyed under his own name although the camera's label was set to
    // "Robert".
    EXPECT_EQ(scene.calls, (std::vector<std::string>{"stream destroy", "stream destroy", "participant destroy Bob",
                                                     "stream destroy", "participant destroy "}));
    EXPECT_EQ(QuiloLocalRendererStreamGetSceneStream(&camera), nullptr);
    /* Removed streams do nothing and still answer. */
    EXPECT_TRUE(QuiloLocalRendererStreamSetAudioLevel(&camera, 1));
    QuiloLocalRendererStreamDestruct(&camera);
    QuiloLocalRendererStreamDestruct(&share);
    QuiloLocalRendererStreamDestruct(&local);
}

// Adding creates the scene participant before the stream, so when the scene refuses the stream the
// participant just made has to be taken back; otherwise it would stay as an empty entry with no
// stream whose removal could end it.
TEST_F(LocalRendererTest, AFailedStreamLeavesNoParticipantBehind)
{
    scene.refuseStreams = true;
    QuiloLocalRendererStream s = Stream(&renderer, nullptr, "Cam");
    EXPECT_FALSE(QuiloLocalRendererAddStream(&renderer, &s, nullptr, nullptr));
    EXPECT_EQ(scene.participants, 0);
    EXPECT_EQ(QuiloLocalRendererStreamGetSceneStream(&s), nullptr);
    // The add failed, so there is nothing to stop and destructing is enough.
    QuiloLocalRendererStreamDestruct(&s);
}

// A selection may name participants without a stream in this renderer. They are left out, and the
// others keep the order of the selection: A, B, C with no stream for B becomes A, C.
TEST_F(LocalRendererTest, SelectionSkipsWhatIsNotShownAndKeepsTheOrder)
{
    participants.reserve(4);
    const QuiloParticipant* a = Participant("p-a", "A");
    const QuiloParticipant* b = Participant("p-b", "B");
    const QuiloParticipant* c = Participant("p-c", "C");
    QuiloLocalRendererStream sa = Stream(&renderer, a, "Cam");
    QuiloLocalRendererStream sc = Stream(&renderer, c, "Cam");
    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &sa, a, nullptr));
    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &sc, c, nullptr));
    // The vector is built by hand over the test's own storage: allocator, begin, end and end of
    // capacity. It must not be destructed, since it does not own the elements.
    ZelVector_QuiloParticipant selected = {ZelAllocatorGetDefault(), participants.data(), participants.data() + 3,
                                           participants.data() + 3};
    (void)b;
    QuiloLocalRendererSelectedParticipantsChanged(&renderer, &selected, &selected, nullptr);
    ZelVector_QuiloParticipant none = {ZelAllocatorGetDefault(), nullptr, nullptr, nullptr};
    // An empty selection has to reach the scene as well, as an empty list. If it were dropped, the
    // scene would go on showing the previous selection.
    QuiloLocalRendererSelectedParticipantsChanged(&renderer, &none, &none, nullptr);
    ASSERT_EQ(scene.selections.size(), 2u);
    EXPECT_EQ(scene.selections[0], (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(scene.selections[1].empty());
    QuiloLocalRendererStreamStop(&sa);
    QuiloLocalRendererStreamStop(&sc);
    QuiloLocalRendererStreamDestruct(&sa);
    QuiloLocalRendererStreamDestruct(&sc);
}

/* The selection hands the scene the participants it found registered while a stream's removal on
   another thread takes one away: the scene participant must still be alive when the scene reads it
   (here the scene deletes it on destroy, so a late read is a use after free). */
TEST_F(LocalRendererTest, SelectionRacingAStreamRemovalOnlyHandsTheSceneLiveParticipants)
{
    participants.reserve(1);
    const QuiloParticipant* bob = Participant("p-bob", "Bob");
    ZelVector_QuiloParticipant selected = {ZelAllocatorGetDefault(), participants.data(), participants.data() + 1,
                                           participants.data() + 1};
    QuiloDevice device = Device("Cam");
    // Shared between the two threads, so it is atomic; the selecting thread reads it before each
    // selection.
    std::atomic<bool> done{false};
    std::thread selecting([&] {
        while (!done.load())
            QuiloLocalRendererSelectedParticipantsChanged(&renderer, &selected, &selected, nullptr);
    });
    // Each round adds Bob's only stream and stops it again, so the scene participant is created
    // and destroyed 2000 times while selections run. The repetition gives the two threads many
    // chances to meet between the lookup and the scene's read.
    for (int i = 0; i < 2000; ++i)
    {
        QuiloLocalRendererStream s;
        // The stream is built directly so that one device serves every round; it is destructed
        // only after the loop.
        ASSERT_NE(QuiloLocalRendererStreamConstruct(&s, &renderer, bob, &device, 1, OnChange, this,
                                                    ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_TRUE(QuiloLocalRendererAddStream(&renderer, &s, bob, nullptr));
        QuiloLocalRendererStreamStop(&s);
        QuiloLocalRendererStreamDestruct(&s);
    }
    done.store(true);
    // The join comes before the recorded selections are read, because the other thread causes them
    // to be written.
    selecting.join();
    QuiloDeviceDestruct(&device);
    EXPECT_EQ(scene.participants, 0);
    // A selection that met no stream is empty and passes; one that met Bob must carry his intact
    // name.
    for (const std::vector<std::string>& names : scene.selections)
        for (const std::string& name : names)
            EXPECT_EQ(name, "Bob");
}

/* The layout takes its selection without the participants lock held, and a participant whose last stream
   leaves while a selection hands it over is destroyed only once that selection has ended. */
const ZelMutex* gParticipantsLock_ = nullptr;
// The replaced scene operation is a plain function pointer and its lambda can capture nothing, so
// what it needs and what it finds go through these globals.
bool gLockHeldInSelection_ = false;
// Runs inside the scene's selection call, when set, to act at the moment the renderer has handed
// its participants over.
std::function<void()> gDuringSelection_;

TEST_F(LocalRendererTest, TheLayoutTakesItsSelectionUnlocked)
{
    ZelConferenceSceneOps ops = kSceneOps;
    // Checks the lock, runs the hook, then passes the call on to the recording operation, so the
    // selection is still noted after the hook has stopped the stream. That recording reads the
    // participant's name, which works only while the participant lives.
    ops.setSelectedParticipants =
        [](ZelConferenceTiles* t, ZelConferenceTilesParticipant* const* list, uint32_t count)
    {
        // The result is kept once true, so a later selection without the lock cannot hide an
        // earlier one with it.
        gLockHeldInSelection_ = gLockHeldInSelection_ || ZelMutexIsHeldByCurrentThread(gParticipantsLock_);
        if (gDuringSelection_)
            gDuringSelection_();
        kSceneOps.setSelectedParticipants(t, list, count);
    };
    // The scene now points to a local table, so the original one must be put back before the test
    // returns and the fixture tears down.
    scene.head.ops = &ops;
    gParticipantsLock_ = &QuiloLocalRendererGetImpl_(&renderer)->participantsLock;
    gLockHeldInSelection_ = false;
    participants.reserve(1);
    const QuiloParticipant* bob = Participant("p-bob", "Bob");
    QuiloLocalRendererStream s = Stream(&renderer, bob, "Cam");
    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &s, bob, nullptr));
    ZelVector_QuiloParticipant selected = {ZelAllocatorGetDefault(), participants.data(),
                                           participants.data() + 1, participants.data() + 1};
    // Stays at -1 when the hook never gets to stop the stream, which tells that case apart from a
    // count of 0, a participant destroyed too early.
    int alive = -1;
    gDuringSelection_ = [&]
    {
        /* The stream stops on another thread, which would wait for a held lock for good. */
        if (ZelMutexIsHeldByCurrentThread(gParticipantsLock_))
            return;
        std::thread stop([&] { QuiloLocalRendererStreamStop(&s); });
        // Joining here ensures that the stop has finished while the selection is still in
        // progress. The count read next must be 1: the last stream is gone, but the participant's
        // destruction waits for the selection to end.
        stop.join();
        alive = scene.participants;
    };
    QuiloLocalRendererSelectedParticipantsChanged(&renderer, &selected, &selected, nullptr);
    // The hook refers to this test's locals, so it is cleared before they go out of scope.
    gDuringSelection_ = nullptr;
    // With the lock held the hook returned early, so the stream is stopped here instead.
    if (alive < 0)
        QuiloLocalRendererStreamStop(&s);
    EXPECT_FALSE(gLockHeldInSelection_);
    EXPECT_EQ(1, alive) << "destroyed while the selection still hands it over";
    ASSERT_EQ(1u, scene.selections.size());
    EXPECT_EQ(std::vector<std::string>{"Bob"}, scene.selections[0]);
    // After the selection has returned, the postponed destruction must have happened: from 1
    // inside the hook to 0 here.
    EXPECT_EQ(0, scene.participants);
    QuiloLocalRendererStreamDestruct(&s);
    scene.head.ops = &kSceneOps;
}

TEST_F(LocalRendererTest, LayoutFeedbackChangesSizesOnlyAndPositionsOnlyVirtualStaticStreams)
{
    QuiloLocalRendererStream s = Stream(&renderer, nullptr, "Cam", 1);
    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &s, nullptr, nullptr));
    ZelConferenceSceneStream* css = QuiloLocalRendererStreamGetSceneStream(&s);
    // The report names the stream, mode 2, a size flag of 1, 640 by 360, and 30 frames a second.
    // The rate is kept as an interval in nanoseconds: 1000000000 / 30 gives 33333333 after
    // rounding down.
    ZelConferenceTilesStreamChange change = {reinterpret_cast<ZelConferenceTilesStream*>(css), 2, 1, 640, 360, 30};
    QuiloLocalRendererSinkConfigChanged(&renderer, &change, 1, nullptr, 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(QuiloLocalRendererStreamGetWidth(&s), 640u);
    EXPECT_EQ(QuiloLocalRendererStreamGetFrameInterval(&s), 33333333);
    EXPECT_EQ(QuiloLocalRendererStreamGetMode(&s), 2u);
    /* The same size with another mode is not applied. */
    change.mode = 1;
    // Mode travels with the size: when the size is unchanged the whole report is ignored, so no
    // change is signalled and the mode stays 2 although 1 was sent.
    QuiloLocalRendererSinkConfigChanged(&renderer, &change, 1, nullptr, 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(QuiloLocalRendererStreamGetMode(&s), 2u);
    /* No size: nothing wanted. */
    change.hasSize = 0;
    // Clearing the flag overrides the 640 by 360 still present in the report. The stream goes back
    // to width 0 and the largest interval, and this counts as a change.
    QuiloLocalRendererSinkConfigChanged(&renderer, &change, 1, nullptr, 0);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(QuiloLocalRendererStreamGetWidth(&s), 0u);
    EXPECT_EQ(QuiloLocalRendererStreamGetFrameInterval(&s), INT64_MAX);
    /* A mode-2 stream refuses first as non-static, then a static one as non-virtual. */
    EXPECT_FALSE(QuiloLocalRendererSetStreamPosition(&renderer, &s, 0, 0, 320, 180, 0));
    // The last argument marks the stream static, which gets it past the first check; the position
    // is then refused because this renderer is not virtual. The zero size shows that a refused
    // position leaves the format alone.
    QuiloLocalRendererStreamSetFormat(&s, 0, 0, 0, 1);
    EXPECT_FALSE(QuiloLocalRendererSetStreamPosition(&renderer, &s, 0, 0, 320, 180, 0));
    EXPECT_EQ(QuiloLocalRendererStreamGetWidth(&s), 0u);
    /* Statistics: the label obscured as the log obscures it, the key, and the size the layout set. */
    QuiloLocalRendererStreamSetFormat(&s, 320, 180, 33333333, 1);
    QuiloLocalRendererStreamStats stats;
    QuiloLocalRendererStreamStatsConstruct(&stats, ZelAllocatorGetDefault());
    // A value set beforehand shows that the statistics call overwrites the field instead of
    // leaving or adding to it: 0 is expected below.
    stats.bufferDropped = 9;
    // The obscure mode is shared by the whole process, so it is saved here and restored once both
    // the statistics and the comparison string have been made under mode 1.
    const int32_t obscure = ZelLogGetObscureMode();
    ZelLogSetObscureMode(1);
    ASSERT_TRUE(QuiloLocalRendererStreamGetStats(&s, &stats));
    ZelString logged;
    ZelStringConstructDefault(&logged, ZelAllocatorGetDefault());
    ZelLogObscureString(QuiloLocalRendererStreamGetLabel(&s), &logged);
    ZelLogSetObscureMode(obscure);
    /* The log's keyed digest of the label, so that statistics and log lines can be matched. */
    EXPECT_STREQ(ZelStringCStr(&stats.name), ZelStringCStr(&logged));
    EXPECT_EQ(ZelStringLength(&stats.name), 40u);
    ZelStringDestruct(&logged);
    // Only the name is obscured; the id is the plain key, which for a local stream is its label.
    EXPECT_STREQ(ZelStringCStr(&stats.id), "LOCAL - Cam");
    EXPECT_EQ(stats.width, 320u);
    EXPECT_EQ(stats.height, 180u);
    EXPECT_EQ(stats.bufferSize, 0u);
    EXPECT_EQ(stats.bufferDropped, 0u);
    QuiloLocalRendererStreamStatsDestruct(&stats);
    QuiloLocalRendererStreamStop(&s);
    QuiloLocalRendererStreamDestruct(&s);
}

// Without a scene, the renderer passes streams, frames, position, selections and the loudest
// speaker to host callbacks, and the host decides on placement. Streams therefore start with a
// default size rather than none.
TEST_F(LocalRendererTest, AVirtualRendererReportsToItsHost)
{
    participants.reserve(4);
    Host host;
    const QuiloLocalRendererHostCallbacks callbacks = Host::Callbacks();
    QuiloLocalRenderer virt;
    ASSERT_NE(QuiloLocalRendererConstructVirtual(&virt, "v1", "Virtual", &callbacks, &host, ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_STREQ(ZelStringCStr(QuiloLocalRendererGetId(&virt)), "v1");
    // The limit belongs to the tiles, which a virtual renderer lacks, so the call answers false.
    EXPECT_FALSE(QuiloLocalRendererSetMaxStreams(&virt, 100));
    QuiloLocalRendererStream s = Stream(&virt, nullptr, "Cam");
    EXPECT_EQ(QuiloLocalRendererStreamGetWidth(&s), 640u);
    EXPECT_EQ(QuiloLocalRendererStreamGetHeight(&s), 360u);
    // The default interval is 1000000000 / 33, rounded down; placing the stream below changes it
    // to 33333333.
    EXPECT_EQ(QuiloLocalRendererStreamGetFrameInterval(&s), 30303030);
    ASSERT_TRUE(QuiloLocalRendererAddStream(&virt, &s, nullptr, nullptr));
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    QuiloLocalRendererStreamPutFrame(&s, &frame);
    ZelVideoFrameDestruct(&frame);
    // The same call is refused by a renderer with a scene. Here it sets the stream's size and
    // signals one change through the stream's own callback; the host's list gets no entry for it.
    EXPECT_TRUE(QuiloLocalRendererSetStreamPosition(&virt, &s, 1, 2, 320, 180, 0));
    EXPECT_EQ(QuiloLocalRendererStreamGetWidth(&s), 320u);
    EXPECT_EQ(QuiloLocalRendererStreamGetFrameInterval(&s), 33333333);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(QuiloLocalRendererSetPosition(&virt, 5, 6, 800, 600));
    /* Generations: none to two shown, then three to one. */
    const QuiloParticipant* a = Participant("p-a", "A");
    (void)a;
    Participant("p-b", "B");
    Participant("p-c", "C");
    ZelVector_QuiloParticipant two = {ZelAllocatorGetDefault(), participants.data(), participants.data() + 2,
                                      participants.data() + 2};
    ZelVector_QuiloParticipant three = {ZelAllocatorGetDefault(), participants.data(), participants.data() + 3,
                                        participants.data() + 3};
    ZelVector_QuiloParticipant one = {ZelAllocatorGetDefault(), participants.data(), participants.data() + 1,
                                      participants.data() + 1};
    QuiloLocalRendererSelectedParticipantsChanged(&virt, &two, &two, nullptr);
    // The count follows the number of participants selected: 2 here, then up to 3 and down to 1.
    EXPECT_EQ(QuiloLocalRendererGetImpl_(&virt)->dynamicGenerationCount, 2u);
    QuiloLocalRendererSelectedParticipantsChanged(&virt, &three, &three, nullptr);
    QuiloLocalRendererSelectedParticipantsChanged(&virt, &one, &one, nullptr);
    EXPECT_EQ(QuiloLocalRendererGetImpl_(&virt)->dynamicGenerationCount, 1u);
    QuiloLocalRendererLoudestParticipantChanged(&virt, &participants[0], nullptr);
    // Dynamic generations can be placed only on a virtual renderer, so the scene's renderer
    // refuses the same arguments on the next line.
    EXPECT_TRUE(QuiloLocalRendererSetDynamicGenerationPosition(&virt, 0, 0, 0, 640, 360, 0));
    EXPECT_FALSE(QuiloLocalRendererSetDynamicGenerationPosition(&renderer, 0, 0, 0, 640, 360, 0));
    EXPECT_TRUE(QuiloLocalRendererRemoveStream(&virt, &s));
    // Unlike the scene, which hears nothing of a second removal, the host is told again, so
    // "remove 7" appears twice and a host must cope with the repeat.
    EXPECT_TRUE(QuiloLocalRendererRemoveStream(&virt, &s));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"add 7", "frame 7", "position 5,6 800x600", "selection 2",
                                                    "selection 3", "selection 1", "loudest", "remove 7",
                                                    "remove 7"}));
    QuiloLocalRendererStreamDestruct(&s);
    QuiloLocalRendererDestruct(&virt);
}

/* A virtual renderer bound to the room: each generation it stops showing is hidden in the room, each
   it starts showing is shown; the others stay as they were. */
TEST_F(LocalRendererTest, GenerationsShownAndHiddenReachTheDynamicRoom)
{
    participants.reserve(4);
    Participant("p-a", "A");
    Participant("p-b", "B");
    Participant("p-c", "C");
    QuiloRoomImpl* roomImpl = static_cast<QuiloRoomImpl*>(room.implementation);
    /* Three generations of the room's dynamic selection, with marks the renderer changes. */
    auto seed = [&](uint8_t mark) {
        // The room's generation list is read and written under this lock, both here and when the
        // marks are read back.
        ZelMutexHold hold(&roomImpl->dynamicSelectionLock);
        ZelVectorClear(&roomImpl->generationStats);
        for (int i = 0; i < 3; ++i)
        {
            QuiloParticipantGenerationStats entry;
            QuiloParticipantGenerationStatsConstruct(&entry, ZelAllocatorGetDefault());
            entry.enabled = mark;
            ZelVectorPushBack(&roomImpl->generationStats, &entry);
            QuiloParticipantGenerationStatsDestruct(&entry);
        }
    };
    auto marks = [&] {
        ZelMutexHold hold(&roomImpl->dynamicSelectionLock);
        std::vector<int> m;
        for (const QuiloParticipantGenerationStats* e = roomImpl->generationStats.begin;
             e != roomImpl->generationStats.end; ++e)
            m.push_back(e->enabled);
        return m;
    };
    auto shown = [&](size_t n) {
        return ZelVector_QuiloParticipant{ZelAllocatorGetDefault(), participants.data(), participants.data() + n,
                                          participants.data() + n};
    };
    Host host;
    const QuiloLocalRendererHostCallbacks callbacks = Host::Callbacks();
    // The two passes cover both directions: shrinking from 3 to 1 clears marks, and growing from 0
    // to 2 sets them. Each uses a new renderer, so the earlier selection does not carry over.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass == 0 ? "3 -> 1" : "0 -> 2");
        QuiloLocalRenderer virt;
        ASSERT_NE(QuiloLocalRendererConstructVirtual(&virt, "v", "V", &callbacks, &host, ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_TRUE(QuiloLocalRendererSetDynamicRoom(&virt, &room));
        if (pass == 0)
        {
            ZelVector_QuiloParticipant three = shown(3), one = shown(1);
            QuiloLocalRendererSelectedParticipantsChanged(&virt, &three, &three, nullptr);
            // The marks are set after the first selection, so that only the step from 3 to 1 is
            // measured. Starting from 1, 1, 1, generations 1 and 2 are hidden and generation 0 is
            // left alone, giving 1, 0, 0.
            seed(1);
            QuiloLocalRendererSelectedParticipantsChanged(&virt, &one, &one, nullptr);
            EXPECT_EQ(marks(), (std::vector<int>{1, 0, 0}));
        }
        else
        {
            // Starting from 0, 0, 0, the first two generations are shown and the third is not
            // touched, giving 1, 1, 0.
            seed(0);
            ZelVector_QuiloParticipant two = shown(2);
            QuiloLocalRendererSelectedParticipantsChanged(&virt, &two, &two, nullptr);
            EXPECT_EQ(marks(), (std::vector<int>{1, 1, 0}));
        }
        /* Without the room nothing more reaches it. */
        EXPECT_TRUE(QuiloLocalRendererSetDynamicRoom(&virt, nullptr));
        // With all marks at 0, the selection of none followed by two would set the first two to 1
        // if the room were still bound. Going through none first makes sure that there are
        // generations to show in both passes.
        seed(0);
        ZelVector_QuiloParticipant none = shown(0), two = shown(2);
        QuiloLocalRendererSelectedParticipantsChanged(&virt, &none, &none, nullptr);
        QuiloLocalRendererSelectedParticipantsChanged(&virt, &two, &two, nullptr);
        EXPECT_EQ(marks(), (std::vector<int>{0, 0, 0}));
        QuiloLocalRendererDestruct(&virt);
    }
}

/* A local camera's own preview: the tile takes the camera's preview label, and a front camera is
   shown mirrored. */
TEST_F(LocalRendererTest, ALocalCameraShowsItsPreviewLabelAndMirrorsWhenFront)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    const QuiloLocalCameraPosition positions[] = {QUILO_LOCALCAMERAPOSITION_Front, QUILO_LOCALCAMERAPOSITION_Back};
    for (QuiloLocalCameraPosition position : positions)
    {
        SCOPED_TRACE(position);
        ZelVector_QuiloVideoCapability capabilities;
        ZelVector_QuiloVideoCapabilityConstructN(&capabilities, 0, NULL, a);
        const QuiloMediaFormat i420 = QUILO_MEDIAFORMAT_I420;
        ZelVector_QuiloMediaFormat formats;
        ZelVector_QuiloMediaFormatConstructN(&formats, 1, &i420, a);
        QuiloVideoCapabilityRange range;
        // The range runs from an interval of 66666666 to 33333333 nanoseconds, about 15 to 30
        // frames a second.
        ASSERT_NE(nullptr, QuiloVideoCapabilityRangeConstruct(&range, 66666666, 33333333, 0, &formats, a));
        ZelVector_QuiloVideoCapabilityRange ranges;
        ZelVector_QuiloVideoCapabilityRangeConstructN(&ranges, 1, &range, a);
        QuiloVideoCapability capability;
        ASSERT_NE(nullptr, QuiloVideoCapabilityConstruct(&capability, 1280, 720, &ranges, a));
        ZelVector_QuiloVideoCapabilityPushBack(&capabilities, &capability);
        QuiloVideoCapabilityDestruct(&capability);
        ZelVector_QuiloVideoCapabilityRangeDestruct(&ranges);
        QuiloVideoCapabilityRangeDestruct(&range);
        ZelVector_QuiloMediaFormatDestruct(&formats);
        QuiloLocalCamera camera;
        ASSERT_NE(nullptr, QuiloLocalCameraConstructVirtual(&camera, &endpoint, "cam-1", "Webcam", position, ZEL_FALSE,
                                                            &capabilities, nullptr, nullptr, nullptr, nullptr, a));
        ZelVector_QuiloVideoCapabilityDestruct(&capabilities);
        // The preview label and the device name differ on purpose: the stream's own label stays
        // "LOCAL - Webcam" while the scene gets "Me" for both participant and stream.
        ASSERT_TRUE(QuiloLocalCameraSetPreviewLabel(&camera, "Me"));
        QuiloDevice device;
        ASSERT_NE(QuiloDeviceConstructFromLocalCamera(&device, &camera, a), nullptr);
        QuiloLocalRendererStream s;
        ASSERT_NE(QuiloLocalRendererStreamConstruct(&s, &renderer, nullptr, &device, 1, nullptr, nullptr, a), nullptr);
        EXPECT_EQ(Label(&s), "LOCAL - Webcam");
        scene.calls.clear();
        ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &s, nullptr, nullptr));
        // Mirroring depends on the camera's position alone; the other four entries are the same
        // for front and back.
        const std::string mirror = position == QUILO_LOCALCAMERAPOSITION_Front ? "mirror 1" : "mirror 0";
        EXPECT_EQ(scene.calls, (std::vector<std::string>{"participant Me remote 0", "recording 0", "stream Me kind 2",
                                                         "buttons 0", mirror}));
        // Taken down in the reverse order of construction: the stream was built from the device,
        // and the device from the camera.
        QuiloLocalRendererStreamStop(&s);
        QuiloLocalRendererStreamDestruct(&s);
        QuiloDeviceDestruct(&device);
        QuiloLocalCameraDestruct(&camera);
    }
}

// A scene, a monitor and a view id exclude one another: two together or none at all make
// construction return null, and the scene alone succeeds.
TEST(LocalRendererShapeTest, ConstructionTakesExactlyOneOfSceneMonitorAndViewId)
{
    RecordingScene scene;
    scene.head = {&kSceneOps, nullptr, nullptr, nullptr};
    QuiloLocalRenderer r;
    QuiloLocalMonitor monitor{};
    int object = 0;
    // The monitor needs a non-null object to count as given, and the address of a local is enough,
    // as construction must refuse the combination.
    monitor.object = &object;
    EXPECT_EQ(QuiloLocalRendererConstruct(&r, nullptr, &monitor, "view", 0, 0, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(QuiloLocalRendererConstruct(&r, &scene.head, nullptr, "view", 0, 0, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(QuiloLocalRendererConstruct(&r, nullptr, nullptr, nullptr, 0, 0, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(QuiloLocalRendererConstruct(&r, &scene.head, nullptr, nullptr, 0, 0, ZelAllocatorGetDefault()), nullptr);
    char address[32];
    // A renderer built on a scene has no id handed to it, so its id is the address of its object
    // as %p prints it.
    snprintf(address, sizeof(address), "%p", r.object);
    EXPECT_STREQ(ZelStringCStr(QuiloLocalRendererGetId(&r)), address);
    /* No tiles: the settings that need them say so, the others do nothing. */
    EXPECT_FALSE(QuiloLocalRendererSetMaxStreams(&r, 4));
    EXPECT_FALSE(QuiloLocalRendererSetLayoutFrame(&r, nullptr));
    EXPECT_TRUE(QuiloLocalRendererShowLabel(&r, ZEL_TRUE));
    EXPECT_TRUE(QuiloLocalRendererSetPosition(&r, 0, 0, 10, 10));
    // The paused state is kept by the renderer itself, so pausing and resuming work without tiles.
    QuiloLocalRendererPause(&r);
    EXPECT_TRUE(QuiloLocalRendererIsPaused(&r));
    QuiloLocalRendererResume(&r);
    EXPECT_FALSE(QuiloLocalRendererIsPaused(&r));
    QuiloLocalRendererDestruct(&r);
}

} // namespace QUILO_UNITY_ID
} // namespace
