#include "api/QuiloParticipant.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "api/renderers/QuiloLocalRendererStream.h"
#include "api/tests/QuiloRoomTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_room_test;

/* A layout of the test's own: every call is written down. */
struct RecordingScene;
struct RecParticipant
{
    ZelConferenceSceneParticipant head;
    RecordingScene* scene;
    std::string name;
};
struct RecStream
{
    ZelConferenceSceneStream head;
    RecordingScene* scene;
};
struct RecordingScene
{
    ZelConferenceScene head;
    std::vector<std::string> calls;
    std::vector<std::vector<std::string>> selections;
    int participants = 0;
    bool refuseStreams = false;
};

RecordingScene* Scene_(ZelConferenceTiles* t)
{
    return reinterpret_cast<RecordingScene*>(t);
}
RecParticipant* P_(ZelConferenceTilesParticipant* p)
{
    return reinterpret_cast<RecParticipant*>(p);
}
RecStream* S_(ZelConferenceTilesStream* s)
{
    return reinterpret_cast<RecStream*>(s);
}

const ZelConferenceSceneStreamOps kStreamOps = {
    [](ZelConferenceTilesStream* s) {
        S_(s)->scene->calls.push_back("stream destroy");
        delete S_(s);
    },
    [](ZelConferenceTilesStream* s, const ZelVideoFrame*) { S_(s)->scene->calls.push_back("frame"); },
    [](ZelConferenceTilesStream* s, ZelBool m) { S_(s)->scene->calls.push_back("mirror " + std::to_string(m)); },
    [](ZelConferenceTilesStream* s, int64_t a, int64_t b) {
        S_(s)->scene->calls.push_back("delay " + std::to_string(a) + " " + std::to_string(b));
    },
    [](ZelConferenceTilesStream* s, ZelBool p) { S_(s)->scene->calls.push_back("pinned " + std::to_string(p)); },
    [](ZelConferenceTilesStream* s, int32_t a, int32_t b) {
        S_(s)->scene->calls.push_back("control " + std::to_string(a) + " " + std::to_string(b));
    },
    [](ZelConferenceTilesStream* s, ZelBool b) { S_(s)->scene->calls.push_back("buttons " + std::to_string(b)); },
};

const ZelConferenceSceneParticipantOps kParticipantOps = {
    [](ZelConferenceTilesParticipant* p) {
        P_(p)->scene->calls.push_back("participant destroy " + P_(p)->name);
        --P_(p)->scene->participants;
        delete P_(p);
    },
    [](ZelConferenceTilesParticipant* p, const char* name, uint32_t kind, void* owner) -> ZelConferenceTilesStream* {
        RecordingScene* scene = P_(p)->scene;
        scene->calls.push_back("stream " + std::string(name) + " kind " + std::to_string(kind));
        if (scene->refuseStreams)
            return nullptr;
        RecStream* s = new RecStream{{&kStreamOps, kind, P_(p)->head.remote, static_cast<ZelSharedPtr*>(owner)}, scene};
        return reinterpret_cast<ZelConferenceTilesStream*>(s);
    },
    [](ZelConferenceTilesParticipant* p, const char* name) {
        P_(p)->scene->calls.push_back("name " + std::string(name));
    },
    [](ZelConferenceTilesParticipant* p, ZelBool f) {
        P_(p)->scene->calls.push_back("recording " + std::to_string(f));
    },
    nullptr,
    nullptr,
    [](ZelConferenceTilesParticipant* p, uint32_t key, int32_t level) {
        P_(p)->scene->calls.push_back("level " + std::to_string(key) + " " + std::to_string(level));
    },
    nullptr,
};

const ZelConferenceSceneOps kSceneOps = {
    nullptr,
    nullptr,
    [](ZelConferenceTiles* t, const char* name, ZelBool remote, void*) -> ZelConferenceTilesParticipant* {
        RecordingScene* scene = Scene_(t);
        scene->calls.push_back("participant " + std::string(name) + " remote " + std::to_string(remote));
        ++scene->participants;
        RecParticipant* p = new RecParticipant{{&kParticipantOps, (uint8_t)remote}, scene, name};
        return reinterpret_cast<ZelConferenceTilesParticipant*>(p);
    },
    [](ZelConferenceTiles* t, ZelConferenceTilesParticipant* const* list, uint32_t count) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < count; ++i)
            names.push_back(P_(list[i])->name);
        Scene_(t)->selections.push_back(names);
    },
    nullptr,
    [](ZelConferenceTiles* t, uint32_t n) { Scene_(t)->calls.push_back("count " + std::to_string(n)); },
    [](ZelConferenceTiles* t, uint32_t n) { Scene_(t)->calls.push_back("quota " + std::to_string(n)); },
    nullptr,
    nullptr,
};

/* What a virtual renderer's host hears. */
struct Host
{
    std::vector<std::string> calls;
    uint32_t nextId = 7;
    static QuiloLocalRendererHostCallbacks Callbacks()
    {
        QuiloLocalRendererHostCallbacks c = {};
        c.position = [](const QuiloLocalRenderer*, int32_t x, int32_t y, uint32_t w, uint32_t h, void* h_) {
            static_cast<Host*>(h_)->calls.push_back("position " + std::to_string(x) + "," + std::to_string(y) + " " +
                                                    std::to_string(w) + "x" + std::to_string(h));
        };
        c.loudest = [](const QuiloLocalRenderer*, const QuiloParticipant*, const QuiloRemoteCamera* camera,
                       void* h_) {
            static_cast<Host*>(h_)->calls.push_back(camera == nullptr ? "loudest" : "loudest with camera");
        };
        c.selection = [](const QuiloLocalRenderer*, const ZelVector_QuiloParticipant* shown,
                         const ZelVector_QuiloRemoteCamera*, void* h_) {
            static_cast<Host*>(h_)->calls.push_back("selection " + std::to_string(shown->end - shown->begin));
        };
        c.addStream = [](const QuiloLocalRenderer*, const QuiloParticipant*, const QuiloDevice*, void* h_) {
            Host* h = static_cast<Host*>(h_);
            h->calls.push_back("add " + std::to_string(h->nextId));
            return h->nextId++;
        };
        c.removeStream = [](const QuiloLocalRenderer*, const QuiloParticipant*, const QuiloDevice*, void* h_,
                            uint32_t id) { static_cast<Host*>(h_)->calls.push_back("remove " + std::to_string(id)); };
        c.frame = [](const QuiloLocalRenderer*, const QuiloParticipant*, const QuiloDevice*, void* h_, uint32_t id,
                     const ZelVideoFrame*) { static_cast<Host*>(h_)->calls.push_back("frame " + std::to_string(id)); };
        c.label = [](const QuiloLocalRenderer*, const QuiloParticipant*, const QuiloDevice*, void* h_, uint32_t id,
                     const ZelString* label) {
            static_cast<Host*>(h_)->calls.push_back("label " + std::to_string(id) + " " + ZelStringCStr(label));
        };
        return c;
    }
};

class LocalRendererTest : public UserFixture
{
protected:
    QuiloRoom room{};
    bool roomBuilt = false;
    RecordingScene scene;
    QuiloLocalRenderer renderer{};
    std::vector<QuiloLocalRenderer> deviceObjects;
    std::vector<QuiloParticipant> participants;
    std::vector<ZelRemoteParticipant> remotes;
    LocalRendererTest() { remotes.reserve(8); }

    void SetUp() override
    {
        UserFixture::SetUp();
        LogIn();
        ASSERT_NE(QuiloRoomConstructFromId(&room, &user, "room@conference.test", nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        roomBuilt = true;
        scene.head = {&kSceneOps, nullptr, nullptr, nullptr};
        ASSERT_NE(QuiloLocalRendererConstructFromConferenceScene(&renderer, &scene.head, ZelAllocatorGetDefault()),
                  nullptr);
    }
    void TearDown() override
    {
        QuiloLocalRendererDestruct(&renderer);
        for (QuiloLocalRenderer& d : deviceObjects)
            QuiloLocalRendererDestruct(&d);
        for (QuiloParticipant& p : participants)
        {
            QuiloParticipantStopMedia_(&p);
            QuiloParticipantDestruct(&p);
        }
        for (ZelRemoteParticipant& r : remotes)
            ZelSharedPtrDestruct(&r);
        if (roomBuilt)
            QuiloRoomDestruct(&room);
        UserFixture::TearDown();
    }
    /* A device named name: a window-less renderer behind the generic handle. */
    QuiloDevice Device(const char* name)
    {
        QuiloLocalRenderer object;
        QuiloLocalRendererConstructVirtual(&object, name, name, nullptr, nullptr, ZelAllocatorGetDefault());
        deviceObjects.push_back(object);
        QuiloDevice device;
        QuiloDeviceConstructFromLocalRenderer(&device, &object, ZelAllocatorGetDefault());
        return device;
    }
    const QuiloParticipant* Participant(const char* id, const char* name)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelString i, n;
        ZelStringConstructCStr(&i, id, a);
        ZelStringConstructCStr(&n, name, a);
        ZelRemoteParticipant remote;
        ZelSharedPtr noOwner;
        ZelSharedPtrConstructDefault(&noOwner);
        EXPECT_NE(nullptr, ZelRemoteParticipantConstruct(&remote, &i, &n, nullptr, nullptr, false, nullptr, &noOwner, a));
        ZelStringDestruct(&n);
        ZelStringDestruct(&i);
        remotes.push_back(remote);
        QuiloParticipant p;
        EXPECT_NE(nullptr, QuiloParticipantConstructInRoom(&p, QuiloRoomGetWeakReference(&room), &remotes.back(), a));
        participants.push_back(p);
        return &participants.back();
    }
    QuiloLocalRendererStream Stream(QuiloLocalRenderer* r, const QuiloParticipant* p, const char* device,
                                    uint32_t mode = 1)
    {
        QuiloDevice d = Device(device);
        QuiloLocalRendererStream s;
        EXPECT_NE(QuiloLocalRendererStreamConstruct(&s, r, p, &d, mode, OnChange, this, ZelAllocatorGetDefault()),
                  nullptr);
        QuiloDeviceDestruct(&d);
        return s;
    }
    static void OnChange(QuiloLocalRendererStream*, void* self) { ++static_cast<LocalRendererTest*>(self)->changes; }
    int changes = 0;
    std::string Label(const QuiloLocalRendererStream* s) { return ZelStringCStr(QuiloLocalRendererStreamGetLabel(s)); }
};

TEST_F(LocalRendererTest, ACameraAndAShareOfOneParticipantShareOneSceneParticipant)
{
    participants.reserve(4);
    const QuiloParticipant* bob = Participant("p-bob", "Bob");
    QuiloLocalRendererStream camera = Stream(&renderer, bob, "Cam");
    QuiloLocalRendererStream share = Stream(&renderer, bob, "Screen", 2);
    QuiloLocalRendererStream local = Stream(&renderer, nullptr, "Preview");
    EXPECT_EQ(Label(&camera), "Bob - Cam");
    EXPECT_EQ(Label(&local), "LOCAL - Preview");
    EXPECT_STREQ(ZelStringCStr(QuiloLocalRendererStreamGetKey(&camera)), "p-bob");
    EXPECT_STREQ(ZelStringCStr(QuiloLocalRendererStreamGetKey(&local)), "LOCAL - Preview");
    EXPECT_EQ(QuiloLocalRendererStreamGetWidth(&camera), 0u);
    EXPECT_EQ(QuiloLocalRendererStreamGetFrameInterval(&camera), INT64_MAX);

    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &camera, bob, nullptr));
    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &share, bob, nullptr));
    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &local, nullptr, nullptr));
    EXPECT_EQ(scene.participants, 2);
    EXPECT_EQ(QuiloLocalRendererGetParticipantStreamCount(&renderer, QuiloLocalRendererStreamGetKey(&camera)), 2u);
    /* A remote source in mode 1 is pinned; a share in mode 2 is not. Devices that are not cameras
       are shares. */
    const std::vector<std::string> expected = {"participant Bob remote 1", "recording 0", "stream Bob kind 3",
                                               "buttons 0", "pinned 1", "mirror 0", "stream Bob kind 3",
                                               "buttons 0", "mirror 0", "participant  remote 0", "recording 0",
                                               "stream  kind 3", "buttons 0", "mirror 0"};
    EXPECT_EQ(scene.calls, expected);
    EXPECT_NE(QuiloLocalRendererStreamGetSceneStream(&camera), nullptr);

    /* Frames, labels, levels, delay and the camera control reach the scene. */
    scene.calls.clear();
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    QuiloLocalRendererStreamPutFrame(&camera, &frame);
    ZelVideoFrameDestruct(&frame);
    ZelString name;
    ZelStringConstructCStr(&name, "Robert", ZelAllocatorGetDefault());
    EXPECT_TRUE(QuiloLocalRendererStreamSetLabel(&camera, &name));
    ZelStringDestruct(&name);
    EXPECT_TRUE(QuiloLocalRendererStreamSetAudioLevel(&camera, 42));
    EXPECT_TRUE(QuiloLocalRendererStreamSetDelay(&camera, -5, 80000000));
    EXPECT_TRUE(QuiloLocalRendererStreamShowCameraControl(&camera, ZEL_TRUE, nullptr, nullptr));
    EXPECT_EQ(scene.calls, (std::vector<std::string>{"frame", "name Robert", "level 0 42", "delay -5 80000000",
                                                     "control 1 1"}));

    /* The camera leaves: the participant stays for the share; the share leaves: it goes. A second
       removal changes nothing. */
    scene.calls.clear();
    EXPECT_TRUE(QuiloLocalRendererRemoveStream(&renderer, &camera));
    EXPECT_EQ(scene.participants, 2);
    EXPECT_TRUE(QuiloLocalRendererRemoveStream(&renderer, &camera));
    EXPECT_TRUE(QuiloLocalRendererStreamStop(&share));
    EXPECT_TRUE(QuiloLocalRendererStreamStop(&local));
    EXPECT_EQ(scene.participants, 0);
    EXPECT_EQ(scene.calls, (std::vector<std::string>{"stream destroy", "stream destroy", "participant destroy Bob",
                                                     "stream destroy", "participant destroy "}));
    EXPECT_EQ(QuiloLocalRendererStreamGetSceneStream(&camera), nullptr);
    /* Removed streams do nothing and still answer. */
    EXPECT_TRUE(QuiloLocalRendererStreamSetAudioLevel(&camera, 1));
    QuiloLocalRendererStreamDestruct(&camera);
    QuiloLocalRendererStreamDestruct(&share);
    QuiloLocalRendererStreamDestruct(&local);
}

TEST_F(LocalRendererTest, AFailedStreamLeavesNoParticipantBehind)
{
    scene.refuseStreams = true;
    QuiloLocalRendererStream s = Stream(&renderer, nullptr, "Cam");
    EXPECT_FALSE(QuiloLocalRendererAddStream(&renderer, &s, nullptr, nullptr));
    EXPECT_EQ(scene.participants, 0);
    EXPECT_EQ(QuiloLocalRendererStreamGetSceneStream(&s), nullptr);
    QuiloLocalRendererStreamDestruct(&s);
}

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
    ZelVector_QuiloParticipant selected = {ZelAllocatorGetDefault(), participants.data(), participants.data() + 3,
                                           participants.data() + 3};
    (void)b;
    QuiloLocalRendererSelectedParticipantsChanged(&renderer, &selected, &selected, nullptr);
    ZelVector_QuiloParticipant none = {ZelAllocatorGetDefault(), nullptr, nullptr, nullptr};
    QuiloLocalRendererSelectedParticipantsChanged(&renderer, &none, &none, nullptr);
    ASSERT_EQ(scene.selections.size(), 2u);
    EXPECT_EQ(scene.selections[0], (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(scene.selections[1].empty());
    QuiloLocalRendererStreamStop(&sa);
    QuiloLocalRendererStreamStop(&sc);
    QuiloLocalRendererStreamDestruct(&sa);
    QuiloLocalRendererStreamDestruct(&sc);
}

TEST_F(LocalRendererTest, LayoutFeedbackChangesSizesOnlyAndPositionsOnlyVirtualStaticStreams)
{
    QuiloLocalRendererStream s = Stream(&renderer, nullptr, "Cam", 1);
    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &s, nullptr, nullptr));
    ZelConferenceSceneStream* css = QuiloLocalRendererStreamGetSceneStream(&s);
    ZelConferenceTilesStreamChange change = {reinterpret_cast<ZelConferenceTilesStream*>(css), 2, 1, 640, 360, 30};
    QuiloLocalRendererSinkConfigChanged(&renderer, &change, 1, nullptr, 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(QuiloLocalRendererStreamGetWidth(&s), 640u);
    EXPECT_EQ(QuiloLocalRendererStreamGetFrameInterval(&s), 33333333);
    EXPECT_EQ(QuiloLocalRendererStreamGetMode(&s), 2u);
    /* The same size with another mode is not applied. */
    change.mode = 1;
    QuiloLocalRendererSinkConfigChanged(&renderer, &change, 1, nullptr, 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(QuiloLocalRendererStreamGetMode(&s), 2u);
    /* No size: nothing wanted. */
    change.hasSize = 0;
    QuiloLocalRendererSinkConfigChanged(&renderer, &change, 1, nullptr, 0);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(QuiloLocalRendererStreamGetWidth(&s), 0u);
    EXPECT_EQ(QuiloLocalRendererStreamGetFrameInterval(&s), INT64_MAX);
    /* A mode-2 stream refuses first as non-static, then a static one as non-virtual. */
    EXPECT_FALSE(QuiloLocalRendererSetStreamPosition(&renderer, &s, 0, 0, 320, 180, 0));
    QuiloLocalRendererStreamSetFormat(&s, 0, 0, 0, 1);
    EXPECT_FALSE(QuiloLocalRendererSetStreamPosition(&renderer, &s, 0, 0, 320, 180, 0));
    EXPECT_EQ(QuiloLocalRendererStreamGetWidth(&s), 0u);
    QuiloLocalRendererStreamStop(&s);
    QuiloLocalRendererStreamDestruct(&s);
}

TEST_F(LocalRendererTest, AVirtualRendererReportsToItsHost)
{
    participants.reserve(4);
    Host host;
    const QuiloLocalRendererHostCallbacks callbacks = Host::Callbacks();
    QuiloLocalRenderer virt;
    ASSERT_NE(QuiloLocalRendererConstructVirtual(&virt, "v1", "Virtual", &callbacks, &host, ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_STREQ(ZelStringCStr(QuiloLocalRendererGetId(&virt)), "v1");
    EXPECT_FALSE(QuiloLocalRendererSetMaxStreams(&virt, 100));
    QuiloLocalRendererStream s = Stream(&virt, nullptr, "Cam");
    EXPECT_EQ(QuiloLocalRendererStreamGetWidth(&s), 640u);
    EXPECT_EQ(QuiloLocalRendererStreamGetHeight(&s), 360u);
    EXPECT_EQ(QuiloLocalRendererStreamGetFrameInterval(&s), 30303030);
    ASSERT_TRUE(QuiloLocalRendererAddStream(&virt, &s, nullptr, nullptr));
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    QuiloLocalRendererStreamPutFrame(&s, &frame);
    ZelVideoFrameDestruct(&frame);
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
    EXPECT_EQ(QuiloLocalRendererGetImpl_(&virt)->dynamicGenerationCount, 2u);
    QuiloLocalRendererSelectedParticipantsChanged(&virt, &three, &three, nullptr);
    QuiloLocalRendererSelectedParticipantsChanged(&virt, &one, &one, nullptr);
    EXPECT_EQ(QuiloLocalRendererGetImpl_(&virt)->dynamicGenerationCount, 1u);
    QuiloLocalRendererLoudestParticipantChanged(&virt, &participants[0], nullptr);
    EXPECT_TRUE(QuiloLocalRendererSetDynamicGenerationPosition(&virt, 0, 0, 0, 640, 360, 0));
    EXPECT_FALSE(QuiloLocalRendererSetDynamicGenerationPosition(&renderer, 0, 0, 0, 640, 360, 0));
    EXPECT_TRUE(QuiloLocalRendererRemoveStream(&virt, &s));
    EXPECT_TRUE(QuiloLocalRendererRemoveStream(&virt, &s));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"add 7", "frame 7", "position 5,6 800x600", "selection 2",
                                                    "selection 3", "selection 1", "loudest", "remove 7",
                                                    "remove 7"}));
    QuiloLocalRendererStreamDestruct(&s);
    QuiloLocalRendererDestruct(&virt);
}

TEST(LocalRendererShapeTest, ConstructionTakesExactlyOneOfSceneMonitorAndViewId)
{
    RecordingScene scene;
    scene.head = {&kSceneOps, nullptr, nullptr, nullptr};
    QuiloLocalRenderer r;
    QuiloLocalMonitor monitor{};
    int object = 0;
    monitor.object = &object;
    EXPECT_EQ(QuiloLocalRendererConstruct(&r, nullptr, &monitor, "view", 0, 0, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(QuiloLocalRendererConstruct(&r, &scene.head, nullptr, "view", 0, 0, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(QuiloLocalRendererConstruct(&r, nullptr, nullptr, nullptr, 0, 0, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(QuiloLocalRendererConstruct(&r, &scene.head, nullptr, nullptr, 0, 0, ZelAllocatorGetDefault()), nullptr);
    char address[32];
    snprintf(address, sizeof(address), "%p", r.object);
    EXPECT_STREQ(ZelStringCStr(QuiloLocalRendererGetId(&r)), address);
    /* No tiles: the settings that need them say so, the others do nothing. */
    EXPECT_FALSE(QuiloLocalRendererSetMaxStreams(&r, 4));
    EXPECT_FALSE(QuiloLocalRendererSetLayoutFrame(&r, nullptr));
    EXPECT_TRUE(QuiloLocalRendererShowLabel(&r, ZEL_TRUE));
    EXPECT_TRUE(QuiloLocalRendererSetPosition(&r, 0, 0, 10, 10));
    QuiloLocalRendererPause(&r);
    EXPECT_TRUE(QuiloLocalRendererIsPaused(&r));
    QuiloLocalRendererResume(&r);
    EXPECT_FALSE(QuiloLocalRendererIsPaused(&r));
    QuiloLocalRendererDestruct(&r);
}

} // namespace QUILO_UNITY_ID
} // namespace
