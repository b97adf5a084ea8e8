/*
 * Gives the tile tests a ZelConferenceTiles object whose time moves only when a test moves it, and
 * a recorder for what its stream-change callback delivers. The constructor wires both in by
 * address, so a fixture must stay where it was built. A test creates participants and streams
 * through the fixture, then advances the clock and draws the first view with Tick or Settle.
 * Deliveries are stored under a mutex, and a test can block on them with WaitFor. Teardown runs
 * from streams to participants to the tiles object.
 */
#ifndef RENDER_TILES_TESTS_TILESTESTSUPPORT_H
#define RENDER_TILES_TESTS_TILESTESTSUPPORT_H

#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "render/ZelFont.h"
#include "render/tests/RenderTestSupport.h"
#include "render/tiles/ZelConferenceTiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tiles_test
{
/* The clock every timing case runs on: moved only by the test. */
struct ScriptedClock
{
    // In nanoseconds: Tick(250) adds 250,000,000.
    ZelTime now = 0;
    static ZelTime Get(void* context) { return static_cast<ScriptedClock*>(context)->now; }
};

// The fields are copied out during the callback, so a test can compare them later without touching
// the stream itself.
struct StreamChange
{
    void* owner;
    uint32_t mode;
    uint32_t width, height, frameRate;
};

/* What the update thread delivered, in order. */
class Delivered
{
  public:
    // The data pointer must be the Delivered given to the tiles constructor. Participant changes
    // are not recorded.
    static void Callback(ZelConferenceTiles*, const ZelConferenceTilesStreamChange* streams, uint32_t streamCount,
                         const ZelConferenceTilesSlotChange* slots, uint32_t slotCount,
                         const ZelConferenceTilesParticipantChange*, uint32_t, void* data)
    {
        Delivered* self = static_cast<Delivered*>(data);
        std::lock_guard<std::mutex> guard(self->lock);
        for (uint32_t i = 0; i < streamCount; ++i)
            self->streams.push_back({streams[i].stream->owner, streams[i].mode, streams[i].width, streams[i].height,
                                     streams[i].frameRate});
        for (uint32_t i = 0; i < slotCount; ++i)
            self->slots.push_back(slots[i]);
        // Runs with the lock held, after the new entries are stored. The mutex is not recursive,
        // so a check must read the vectors directly and never call WaitFor.
        if (self->check)
            self->check(streams, streamCount);
        self->changed.notify_all();
    }
    // The predicate runs under the lock and may read streams and slots directly. The 30 seconds
    // are real time, not the scripted clock; false means the predicate still did not hold at the
    // end.
    bool WaitFor(const std::function<bool()>& ready)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), ready);
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<StreamChange> streams;
    std::vector<ZelConferenceTilesSlotChange> slots;
    std::function<void(const ZelConferenceTilesStreamChange*, uint32_t)> check;
    void* test = nullptr; /* for the camera-control callback, which shares the owner data */
};

/* A tiles object on a scripted clock with views of the given sizes. */
class TilesFixture
{
  public:
    /* Fonts come with the user-interface module, started once for the program against its X server. */
    explicit TilesFixture(std::vector<std::pair<int32_t, int32_t>> sizes = {{800, 600}})
    {
        // Leaves built false, so a test must assert built before it uses tiles or views[0].
        if (RenderTestDisplay() == nullptr)
            return;
        ZelTransitionCurveInitialize();
        // The call takes no tiles object, so what it resets outlives a fixture. Resetting here and
        // in the destructor keeps one test's speed out of the next.
        ZelConferenceTilesResetAnimationSpeed_();
        built = ZelConferenceTilesConstruct(&tiles, 16, 9, 20, 20, ZEL_FALSE, ZEL_TRUE, nullptr, 0.8, &delivered,
                                            ZelAllocatorGetDefault()) != nullptr;
        if (!built)
            return;
        tiles.streamChange = Delivered::Callback;
        // Set before the first view is added, so that views meet only scripted time.
        ZelConferenceTilesSetClock(&tiles, ScriptedClock::Get, &clock);
        for (auto& size : sizes)
        {
            ZelConferenceTilesView* view = ZelConferenceTilesAddView(&tiles);
            ZelConferenceTilesViewSetRect(view, 0, 0, size.first, size.second, nullptr, ZEL_FALSE);
            views.push_back(view);
        }
    }
    ~TilesFixture()
    {
        if (!built)
            return;
        // Streams belong to participants and participants to the tiles object, so they go in that
        // order.
        for (ZelConferenceTilesStream* s : streams)
            ZelConferenceTilesStreamDestroy(s);
        for (ZelConferenceTilesParticipant* p : participants)
            ZelConferenceTilesParticipantDestroy(p);
        ZelConferenceTilesDestruct(&tiles);
        ZelConferenceTilesResetAnimationSpeed_();
    }
    ZelConferenceTilesParticipant* Participant(const char* name, bool remote)
    {
        ZelConferenceTilesParticipant* p = ZelConferenceTilesCreateParticipant(&tiles, name, remote, nullptr);
        participants.push_back(p);
        return p;
    }
    ZelConferenceTilesStream* Stream(ZelConferenceTilesParticipant* p, const char* name, uint32_t kind)
    {
        // Owners are the distinct non-null numbers 1, 2, 3 and so on, used as marks and not as
        // addresses to read.
        ZelConferenceTilesStream* s =
            ZelConferenceTilesParticipantCreateStream(p, name, kind, reinterpret_cast<void*>(++owners));
        streams.push_back(s);
        return s;
    }
    // A stream that ends in the middle of a test must go through here: one left in the list would
    // be destroyed again by the destructor.
    void DestroyStream(ZelConferenceTilesStream* s)
    {
        for (auto it = streams.begin(); it != streams.end(); ++it)
            if (*it == s)
            {
                streams.erase(it);
                break;
            }
        ZelConferenceTilesStreamDestroy(s);
    }
    // Takes the participant off the list for the same reason as DestroyStream. Its streams have to
    // be destroyed first.
    void DestroyParticipant(ZelConferenceTilesParticipant* p)
    {
        for (auto it = participants.begin(); it != participants.end(); ++it)
            if (*it == p)
            {
                participants.erase(it);
                break;
            }
        ZelConferenceTilesParticipantDestroy(p);
    }
    /* One frame of the first view after ms milliseconds. */
    void Tick(double ms = 0)
    {
        clock.now += (ZelTime)(ms * 1e6);
        ZelConferenceTilesViewFrame(views[0], ++frames);
    }
    /* Frames at 60 per second (the views' initial rate) until no layout runs or waits. */
    void Settle()
    {
        // The limit is 3000 frames of 16.67 ms, or 50 seconds of scripted time.
        for (int i = 0; i < 3000; ++i)
        {
            Tick(50.0 / 3);
            // Tested after the frame, so at least one is always drawn. Only the layout counts: a
            // bar may still be sliding when this returns.
            if (tiles.layoutState == 0 && !tiles.layoutNeeded)
                return;
        }
        ADD_FAILURE() << "the layout never settled";
    }
    ZelConferenceTilesTile* TileOf(ZelConferenceTilesStream* s) { return s->tile; }

    ScriptedClock clock;
    Delivered delivered;
    ZelConferenceTiles tiles;
    bool built = false;
    std::vector<ZelConferenceTilesView*> views;
    std::vector<ZelConferenceTilesParticipant*> participants;
    std::vector<ZelConferenceTilesStream*> streams;
    uint32_t frames = 0;
    uintptr_t owners = 0;
};

// The caller owns the frame and must destruct it. Without rgb the colour is 200, 100, 50;
// otherwise rgb must hold three bytes.
inline ZelVideoFrame SolidFrame(uint32_t width, uint32_t height, const uint8_t* rgb = nullptr, int32_t quality = 1)
{
    ZelVideoFrame frame;
    ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_RGBA, width, height, nullptr, 0, nullptr, ZelAllocatorGetDefault());
    uint8_t* data = ZelVideoFrameGetPlaneData(&frame, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            // Rows are found by the plane's pitch, which may be larger than 4 * width.
            uint8_t* px = data + (size_t)y * ZelVideoFrameGetPlanePitch(&frame, 0) + 4 * x;
            px[0] = rgb != nullptr ? rgb[0] : 200;
            px[1] = rgb != nullptr ? rgb[1] : 100;
            px[2] = rgb != nullptr ? rgb[2] : 50;
            px[3] = 255;
        }
    ZelVideoFrameSetProperties(&frame, width, height, 0, ZEL_FALSE, quality, ZEL_FALSE);
    return frame;
}
} // namespace tiles_test

#endif
