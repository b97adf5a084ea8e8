/*
 * Checks what the tiles ask of the video senders: a dynamic slot, a stream at its own size, a
 * thumbnail or nothing. A settled layout or an added frame changes a tile's request, and the
 * resulting records reach f.delivered from the update thread. The tests therefore read the request
 * on the tile directly, but wait for the records and take the delivered lock before looking at
 * them. The last test runs ticks, frames and deliveries at the same time to check that a destroyed
 * stream's record is dropped.
 */
#include "render/tiles/tests/TilesTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{
using namespace tiles_test;

ZelConferenceTilesStream* RemoteCamera(TilesFixture& f, const char* name)
{
    return f.Stream(f.Participant(name, true), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
}

// Delivered records are matched to streams by this value rather than by the stream's address.
void* Owner(ZelConferenceTilesStream* s)
{
    return s->owner;
}

TEST(ConferenceTilesRequests, DynamicSlotsThenOwnSize)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    // Two slots for three cameras: the first two are served through slots and are AUTO, the third
    // is ON and asks for its own tile size.
    ZelConferenceTilesSetDynamicSlotCount(&f.tiles, 2);
    ZelConferenceTilesStream* s[3] = {RemoteCamera(f, "A"), RemoteCamera(f, "B"), RemoteCamera(f, "C")};
    f.Settle();
    EXPECT_EQ(s[0]->tile->request.mode, ZEL_CONFERENCETILES_REQUEST_AUTO);
    EXPECT_EQ(s[1]->tile->request.mode, ZEL_CONFERENCETILES_REQUEST_AUTO);
    EXPECT_EQ(s[2]->tile->request.mode, ZEL_CONFERENCETILES_REQUEST_ON);
    const ZelConferenceTilesIntRect t = s[2]->tile->target;
    EXPECT_EQ(s[2]->tile->request.width, (uint32_t)(t.x1 - t.x0));
    EXPECT_EQ(s[2]->tile->request.frameRate, 60u);
    // Records arrive on another thread some time after Settle, so the test waits until both slot
    // records and the stream record are there.
    ASSERT_TRUE(f.delivered.WaitFor([&] {
        return f.delivered.slots.size() >= 2 && !f.delivered.streams.empty();
    }));
    std::lock_guard<std::mutex> guard(f.delivered.lock);
    EXPECT_EQ(f.delivered.slots[0].slot, 0u);
    EXPECT_TRUE(f.delivered.slots[0].shown);
    EXPECT_EQ(f.delivered.slots[1].slot, 1u);
    EXPECT_EQ(f.delivered.slots[0].width, (uint32_t)(s[0]->tile->target.x1 - s[0]->tile->target.x0));
    // Only the camera without a slot gets a stream record; the two AUTO cameras are covered by
    // their slot records.
    ASSERT_EQ(f.delivered.streams.size(), 1u);
    EXPECT_EQ(f.delivered.streams[0].owner, Owner(s[2]));
    EXPECT_EQ(f.delivered.streams[0].mode, ZEL_CONFERENCETILES_REQUEST_ON);
}

TEST(ConferenceTilesRequests, OnePixelIsNotResentTwoAre)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    ZelConferenceTilesParticipant* p = f.Participant("A", true);
    // Without this the camera could be given a slot, and its request would then not be ON with a
    // width that can be followed below.
    ZelConferenceTilesParticipantSetDynamicCapable(p, ZEL_FALSE);
    ZelConferenceTilesStream* s = f.Stream(p, "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
    f.Settle();
    ZelConferenceTilesTile* tile = s->tile;
    ASSERT_EQ(tile->request.mode, ZEL_CONFERENCETILES_REQUEST_ON);
    EXPECT_EQ(tile->request.width, 800u);
    // 799 differs by one from the requested 800, so the tile's target changes but its request does
    // not.
    ZelConferenceTilesViewSetRect(f.views[0], 0, 0, 799, 600, nullptr, ZEL_TRUE);
    f.Settle();
    EXPECT_EQ(tile->target.x1 - tile->target.x0, 799);
    EXPECT_EQ(tile->request.width, 800u) << "a difference of one is ignored";
    // The comparison is with the last width requested, not with the last target. 798 is only one
    // less than the 799 before it but two less than 800, so it is sent. Small steps in a row
    // therefore cannot drift away unnoticed.
    ZelConferenceTilesViewSetRect(f.views[0], 0, 0, 798, 600, nullptr, ZEL_TRUE);
    f.Settle();
    EXPECT_EQ(tile->request.width, 798u);
    ASSERT_TRUE(f.delivered.WaitFor([&] { return f.delivered.streams.size() >= 2; }));
    std::lock_guard<std::mutex> guard(f.delivered.lock);
    // The records are those for 800 and 798. A third would mean that the step to 799 had been sent
    // as well.
    EXPECT_EQ(f.delivered.streams.size(), 2u);
    EXPECT_EQ(f.delivered.streams.back().width, 798u);
    /* The scale turns units into pixels. */
}

TEST(ConferenceTilesRequests, UnusedSlotsAreReleased)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    ZelConferenceTilesSetDynamicSlotCount(&f.tiles, 3);
    ZelConferenceTilesStream* s[3] = {RemoteCamera(f, "A"), RemoteCamera(f, "B"), RemoteCamera(f, "C")};
    f.Settle();
    // Slot 2 in use shows that three slots were taken before any are given up.
    EXPECT_TRUE(f.tiles.slotInUse[2]);
    // Hiding B and C leaves A as the only camera in need of a slot. It keeps slot 0, and slots 1
    // and 2 are released.
    ZelConferenceTilesParticipantSetHidden(s[1]->participant, ZEL_TRUE);
    ZelConferenceTilesParticipantSetHidden(s[2]->participant, ZEL_TRUE);
    f.Settle();
    EXPECT_TRUE(f.tiles.slotInUse[0]);
    EXPECT_FALSE(f.tiles.slotInUse[1]);
    EXPECT_FALSE(f.tiles.slotInUse[2]);
    ASSERT_TRUE(f.delivered.WaitFor([&] {
        size_t released = 0;
        for (auto& c : f.delivered.slots)
            released += !c.shown;
        return released == 2;
    }));
    std::lock_guard<std::mutex> guard(f.delivered.lock);
    // A set, so the order in which the two releases arrive does not matter. A release carries no
    // size.
    std::set<uint32_t> released;
    for (auto& c : f.delivered.slots)
        if (!c.shown)
        {
            EXPECT_FALSE(c.hasSize);
            released.insert(c.slot);
        }
    EXPECT_EQ(released, (std::set<uint32_t>{1, 2}));
}

TEST(ConferenceTilesRequests, ThumbnailsFallBackAfterTheEighthFrame)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    ZelConferenceTilesSetDynamicSlotCount(&f.tiles, 1);
    std::vector<ZelConferenceTilesStream*> shares;
    for (int i = 0; i < 5; ++i)
        shares.push_back(f.Stream(f.Participant(("P" + std::to_string(i)).c_str(), true), "Screen",
                                  ZEL_CONFERENCETILES_KIND_SHARE));
    f.Settle();
    ZelConferenceTilesStrip* strip = &f.tiles.strips[1];
    ASSERT_EQ(ZelVectorSize(&strip->tiles), 5u);
    // Calls the button's handler directly with its own data, which opens the strip; the Settle
    // that follows lets the now visible shares make their requests.
    strip->button->click(strip->button, strip->button->clickData);
    EXPECT_TRUE(strip->shown);
    f.Settle();
    for (ZelConferenceTilesStream* s : shares)
    {
        // A thumbnail is an ON request of 1 by 1 at a frame rate of 1, whatever the tile's size on
        // screen.
        EXPECT_EQ(s->tile->request.mode, ZEL_CONFERENCETILES_REQUEST_ON);
        EXPECT_EQ(s->tile->request.width, 1u);
        EXPECT_EQ(s->tile->request.height, 1u);
        EXPECT_EQ(s->tile->request.frameRate, 1u);
    }
    ZelVideoFrame frame = SolidFrame(64, 36);
    // Each share counts its own frames: the seventh leaves it ON and the eighth turns it OFF
    // within the call itself. A count shared by all five would already reach eight in the second
    // round.
    for (int n = 1; n <= 8; ++n)
        for (ZelConferenceTilesStream* s : shares)
        {
            ZelConferenceTilesStreamAddFrame(s, &frame);
            EXPECT_EQ(s->tile->request.mode, n < 8 ? ZEL_CONFERENCETILES_REQUEST_ON : ZEL_CONFERENCETILES_REQUEST_OFF);
        }
    ZelVideoFrameDestruct(&frame);
    ASSERT_TRUE(f.delivered.WaitFor([&] {
        size_t off = 0;
        for (auto& c : f.delivered.streams)
            off += c.mode == ZEL_CONFERENCETILES_REQUEST_OFF;
        return off == 5;
    }));
    std::lock_guard<std::mutex> guard(f.delivered.lock);
    // Together with the five OFF records this shows one thumbnail request for each share, with no
    // repeats while the frames came in.
    size_t thumbnails = 0;
    for (auto& c : f.delivered.streams)
        thumbnails += c.mode == ZEL_CONFERENCETILES_REQUEST_ON && c.width == 1 && c.height == 1 && c.frameRate == 1;
    EXPECT_EQ(thumbnails, 5u);
}

TEST(ConferenceTilesRequests, AFrameOfOtherQualityEndsAThumbnail)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    ZelConferenceTilesStream* s = f.Stream(f.Participant("P", true), "Screen", ZEL_CONFERENCETILES_KIND_SHARE);
    f.Settle();
    f.tiles.strips[1].button->click(f.tiles.strips[1].button, f.tiles.strips[1].button->clickData);
    f.Settle();
    // The thumbnail must be pending first, or its end below would prove nothing.
    ASSERT_TRUE(s->tile->thumbnailRequested);
    // Made with other last arguments than the frames of the test above. This one ends the
    // thumbnail on its first frame, without the count to eight.
    ZelVideoFrame frame = SolidFrame(64, 36, nullptr, 0);
    ZelConferenceTilesStreamAddFrame(s, &frame);
    ZelVideoFrameDestruct(&frame);
    EXPECT_FALSE(s->tile->thumbnailRequested);
    EXPECT_EQ(s->tile->request.mode, ZEL_CONFERENCETILES_REQUEST_OFF);
}

/* With the tick, the update thread and a frame thread running, a stream destroyed while a record
   naming it waits is never delivered. */
TEST(ConferenceTilesRequests, DestroyedStreamIsNeverDelivered)
{
    TilesFixture f;
    ASSERT_TRUE(f.built);
    ZelConferenceTilesParticipant* remote = f.Participant("Remote", true);
    // Makes the placeholder's request ON rather than a slot, which is the state the rounds below
    // depend on for a record to be queued.
    ZelConferenceTilesParticipantSetDynamicCapable(remote, ZEL_FALSE);
    ZelConferenceTilesStream* steady = f.Stream(f.Participant("Me", false), "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
    f.Settle();
    ASSERT_EQ(remote->placeholder->request.mode, ZEL_CONFERENCETILES_REQUEST_ON);
    ZelConferenceTilesSetClock(&f.tiles, nullptr, nullptr);
    // Read by the check and filled by the loop, so the loop inserts under the delivered lock.
    std::set<void*> destroyed;
    std::atomic<int> violations{0};
    {
        std::lock_guard<std::mutex> guard(f.delivered.lock);
        // Looks up the owner of each delivered stream. A hit means that a record outlived its
        // stream.
        f.delivered.check = [&](const ZelConferenceTilesStreamChange* changes, uint32_t count) {
            for (uint32_t i = 0; i < count; ++i)
                if (destroyed.count(changes[i].stream->owner) != 0)
                    violations++;
        };
    }
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        uint32_t frame = 0;
        while (!stop.load())
            ZelConferenceTilesViewFrame(f.views[0], ++frame);
    });
    // Feeds a stream of another participant, which stays alive until the threads are joined, so
    // only the remote's streams come and go.
    std::thread frames([&] {
        ZelVideoFrame picture = SolidFrame(32, 18);
        while (!stop.load())
            ZelConferenceTilesStreamAddFrame(steady, &picture);
        ZelVideoFrameDestruct(&picture);
    });
    // A fresh number for each round, 1001 to 1040, used only as an identity and never dereferenced
    // here. The address of a stream would not do, since a later stream may be given the same
    // memory.
    uintptr_t owner = 1000;
    size_t named = 0;
    for (int round = 0; round < 40; ++round)
    {
        void* id = reinterpret_cast<void*>(++owner);
        /* The new first camera takes over the placeholder that is ON, which queues ON for it; it is
           destroyed before the thread can take that record. */
        ZelMutexLock(&f.tiles.lock);
        const size_t pending = f.tiles.pending.count;
        ZelConferenceTilesStream* s = ZelConferenceTilesParticipantCreateStream(remote, "Camera", 2, id);
        // Adds 1 when creating the stream queued a record. The count is compared under the same
        // hold of the lock, so the update thread cannot empty the queue in between.
        named += f.tiles.pending.count > pending;
        ZelConferenceTilesStreamDestroy(s);
        ZelMutexUnlock(&f.tiles.lock);
        // Taken after the tiles' lock is released and dropped at the end of the round, so this
        // loop never holds both locks at once.
        std::lock_guard<std::mutex> guard(f.delivered.lock);
        destroyed.insert(id);
    }
    // Without a single queued record the test would pass having tried nothing.
    EXPECT_GT(named, 0u);
    /* A last stream that stays: once its record arrives, every earlier one has been delivered. */
    ZelConferenceTilesStream* last = f.Stream(remote, "Camera", ZEL_CONFERENCETILES_KIND_CAMERA);
    EXPECT_TRUE(f.delivered.WaitFor([&] {
        for (auto& c : f.delivered.streams)
            if (c.owner == last->owner)
                return true;
        return false;
    }));
    // Both threads use the fixture and the stop flag by reference, so they must be joined before
    // either goes out of scope.
    stop.store(true);
    ticker.join();
    frames.join();
    /* The update thread goes on delivering until the fixture's end destroys its streams: the check
       must not outlive the set it reads. */
    {
        std::lock_guard<std::mutex> guard(f.delivered.lock);
        f.delivered.check = nullptr;
    }
    EXPECT_EQ(violations.load(), 0);
}
} // namespace QUILO_UNITY_ID
} // namespace
