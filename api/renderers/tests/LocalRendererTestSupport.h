/*
 * Gives local renderer tests a scene and a host that write down the calls they get, and a fixture
 * that builds renderers, devices, participants and streams around them. The fixture passes the
 * scene's head to the renderer, which calls back through the operation tables below; each recorder
 * casts the pointer it gets to its own record and adds a line of text for the test to compare.
 * Tests with a virtual renderer use Host in the same way through its callbacks. TearDown releases
 * what the fixture holds, with the renderer first, while the scene it reports to still exists.
 */
#ifndef API_RENDERERS_TESTS_LOCALRENDERERTESTSUPPORT_H
#define API_RENDERERS_TESTS_LOCALRENDERERTESTSUPPORT_H

#include "api/QuiloParticipant.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "api/renderers/QuiloLocalRendererStream.h"
#include "api/tests/QuiloRoomTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace local_renderer_test
{
using namespace quilo_room_test;

/* A layout of the test's own: every call is written down. */
struct RecordingScene;
// The renderer sees a pointer to head, and P_ casts it back to the whole record. That works while
// head stays the first member, and the same holds for RecStream and RecordingScene.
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
    /* The renderer calls from the threads of its callers: a removal's thread, or a selection's. */
    std::mutex lock;
    // Calls in the order they came, as text such as "mirror 1" or "count 3". Selections are kept
    // apart, as one list of participant names for each call; an empty selection adds an empty
    // list.
    std::vector<std::string> calls;
    std::vector<std::vector<std::string>> selections;
    // Participants alive now: raised on creation and lowered on destruction, so 0 means that each
    // one made has been destroyed.
    int participants = 0;
    // Set by a test to make stream creation return null; the attempt is still written down.
    bool refuseStreams = false;
};

inline void Note_(RecordingScene* scene, std::string call)
{
    // std::mutex is not recursive, so a caller must not hold scene->lock when it calls this.
    std::lock_guard<std::mutex> hold(scene->lock);
    scene->calls.push_back(std::move(call));
}
inline RecordingScene* Scene_(ZelConferenceTiles* t)
{
    return reinterpret_cast<RecordingScene*>(t);
}
inline RecParticipant* P_(ZelConferenceTilesParticipant* p)
{
    return reinterpret_cast<RecParticipant*>(p);
}
inline RecStream* S_(ZelConferenceTilesStream* s)
{
    return reinterpret_cast<RecStream*>(s);
}

// The entries are positional and must keep the order of the members in
// ZelConferenceSceneStreamOps. The text forms are what tests compare, so changing a word here
// changes the expected strings.
const ZelConferenceSceneStreamOps kStreamOps = {
    [](ZelConferenceTilesStream* s)
    {
        // Noted before the delete, because the scene pointer is read from the stream itself.
        Note_(S_(s)->scene, "stream destroy");
        delete S_(s);
    },
    [](ZelConferenceTilesStream* s, const ZelVideoFrame*) { Note_(S_(s)->scene, "frame"); },
    [](ZelConferenceTilesStream* s, ZelBool m) { Note_(S_(s)->scene, "mirror " + std::to_string(m)); },
    [](ZelConferenceTilesStream* s, int64_t a, int64_t b)
    { Note_(S_(s)->scene, "delay " + std::to_string(a) + " " + std::to_string(b)); },
    [](ZelConferenceTilesStream* s, ZelBool p) { Note_(S_(s)->scene, "pinned " + std::to_string(p)); },
    [](ZelConferenceTilesStream* s, int32_t a, int32_t b)
    { Note_(S_(s)->scene, "control " + std::to_string(a) + " " + std::to_string(b)); },
    [](ZelConferenceTilesStream* s, ZelBool b) { Note_(S_(s)->scene, "buttons " + std::to_string(b)); },
};

const ZelConferenceSceneParticipantOps kParticipantOps = {
    [](ZelConferenceTilesParticipant* p)
    {
        Note_(P_(p)->scene, "participant destroy " + P_(p)->name);
        {
            // A second, separate hold: Note_ has already taken and released the same lock, and
            // calling it inside this block would lock the mutex twice.
            std::lock_guard<std::mutex> hold(P_(p)->scene->lock);
            --P_(p)->scene->participants;
        }
        delete P_(p);
    },
    [](ZelConferenceTilesParticipant* p, const char* name, uint32_t kind,
       void* owner) -> ZelConferenceTilesStream*
    {
        RecordingScene* scene = P_(p)->scene;
        Note_(scene, "stream " + std::string(name) + " kind " + std::to_string(kind));
        if (scene->refuseStreams)
            return nullptr;
        // The stream takes its remote flag from its participant and keeps the owner pointer as
        // given. It is allocated here and freed by the destroy entry of kStreamOps.
        RecStream* s = new RecStream{{&kStreamOps, kind, P_(p)->head.remote, static_cast<ZelSharedPtr*>(owner)}, scene};
        return reinterpret_cast<ZelConferenceTilesStream*>(s);
    },
    [](ZelConferenceTilesParticipant* p, const char* name)
    { Note_(P_(p)->scene, "name " + std::string(name)); },
    [](ZelConferenceTilesParticipant* p, ZelBool f)
    { Note_(P_(p)->scene, "recording " + std::to_string(f)); },
    nullptr,
    nullptr,
    [](ZelConferenceTilesParticipant* p, uint32_t key, int32_t level)
    { Note_(P_(p)->scene, "level " + std::to_string(key) + " " + std::to_string(level)); },
    nullptr,
};

const ZelConferenceSceneOps kSceneOps = {
    nullptr,
    nullptr,
    [](ZelConferenceTiles* t, const char* name, ZelBool remote, void*) -> ZelConferenceTilesParticipant*
    {
        RecordingScene* scene = Scene_(t);
        Note_(scene, "participant " + std::string(name) + " remote " + std::to_string(remote));
        {
            std::lock_guard<std::mutex> hold(scene->lock);
            ++scene->participants;
        }
        // Freed by the destroy entry of kParticipantOps, which also takes back the count raised
        // above.
        RecParticipant* p = new RecParticipant{{&kParticipantOps, (uint8_t)remote}, scene, name};
        return reinterpret_cast<ZelConferenceTilesParticipant*>(p);
    },
    [](ZelConferenceTiles* t, ZelConferenceTilesParticipant* const* list, uint32_t count)
    {
        // The names are copied out, so a recorded selection stays readable after its participants
        // are destroyed. The list is built before the lock is taken, which keeps the hold short.
        std::vector<std::string> names;
        for (uint32_t i = 0; i < count; ++i)
            names.push_back(P_(list[i])->name);
        std::lock_guard<std::mutex> hold(Scene_(t)->lock);
        Scene_(t)->selections.push_back(names);
    },
    nullptr,
    [](ZelConferenceTiles* t, uint32_t n) { Note_(Scene_(t), "count " + std::to_string(n)); },
    [](ZelConferenceTiles* t, uint32_t n) { Note_(Scene_(t), "quota " + std::to_string(n)); },
    nullptr,
    nullptr,
};

/* What a virtual renderer's host hears. */
struct Host
{
    // No lock guards this list, unlike the scene's, so the callbacks must not run at the same time
    // on several threads.
    std::vector<std::string> calls;
    // The first stream added gets 7 and the next 8, so a test can expect "add 7", then "frame 7"
    // and "remove 7".
    uint32_t nextId = 7;
    static QuiloLocalRendererHostCallbacks Callbacks()
    {
        // Cleared first, so a callback that is not set below stays null. In each callback h_ is
        // the Host that the test registered as context.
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
            // The difference of the two pointers is the number of participants shown, so two of
            // them give "selection 2".
            static_cast<Host*>(h_)->calls.push_back("selection " + std::to_string(shown->end - shown->begin));
        };
        c.addStream = [](const QuiloLocalRenderer*, const QuiloParticipant*, const QuiloDevice*, void* h_) {
            Host* h = static_cast<Host*>(h_);
            h->calls.push_back("add " + std::to_string(h->nextId));
            // The id is returned before the increment, so it equals the one just written down.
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

class LocalRendererTest : public RoomFixture
{
protected:
    RecordingScene scene;
    QuiloLocalRenderer renderer{};
    std::vector<QuiloLocalRenderer> deviceObjects;
    std::vector<QuiloParticipant> participants;
    std::vector<ZelRemoteParticipant> remotes;
    // Participant passes the address of an element of remotes to the participant it builds. Room
    // for eight keeps those elements in place through eight calls; a ninth would move them.
    LocalRendererTest() { remotes.reserve(8); }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RoomFixture::SetUp());
        // The operations must be in place before the renderer is constructed over this head.
        scene.head = {&kSceneOps, nullptr, nullptr, nullptr};
        ASSERT_NE(QuiloLocalRendererConstructFromConferenceScene(&renderer, &scene.head, ZelAllocatorGetDefault()),
                  nullptr);
    }
    void TearDown() override
    {
        QuiloLocalRendererDestruct(&renderer);
        for (QuiloLocalRenderer& d : deviceObjects)
            QuiloLocalRendererDestruct(&d);
        // Participants go before the remotes they were built from, and the media of each is
        // stopped before its handle is destructed.
        for (QuiloParticipant& p : participants)
        {
            QuiloParticipantStopMedia_(&p);
            QuiloParticipantDestruct(&p);
        }
        for (ZelRemoteParticipant& r : remotes)
            ZelSharedPtrDestruct(&r);
        RoomFixture::TearDown();
    }
    /* A device named name: a window-less renderer behind the generic handle. */
    QuiloDevice Device(const char* name)
    {
        QuiloLocalRenderer object;
        QuiloLocalRendererConstructVirtual(&object, name, name, nullptr, nullptr, ZelAllocatorGetDefault());
        // The vector takes over the handle, so the local one is not destructed here; TearDown does
        // that. The device returned is the caller's to destruct.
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
    // Makes a fresh device for each call and drops its handle once the stream is built, while the
    // renderer behind it stays in deviceObjects until TearDown. The stream is not tracked by the
    // fixture, so the test must destruct it.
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
    // Stream passes the fixture as the context, so changes adds up the notices of every stream
    // made through it.
    static void OnChange(QuiloLocalRendererStream*, void* self) { ++static_cast<LocalRendererTest*>(self)->changes; }
    int changes = 0;
    std::string Label(const QuiloLocalRendererStream* s) { return ZelStringCStr(QuiloLocalRendererStreamGetLabel(s)); }
};

} // namespace local_renderer_test

#endif
