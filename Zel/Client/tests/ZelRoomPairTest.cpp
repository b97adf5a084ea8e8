/*
 * Runs two rooms against each other in one process and checks that what one sends reaches the
 * other unchanged, or stops where it should. Side b publishes microphones and cameras as bob, and
 * side a receives them as alice. Each description a side sends is copied to the peer thread, which
 * feeds it to the other side's membership. A test calls Connect, then Publish, then ShowAtAlice,
 * and only then sends media. The user callbacks store what arrives in the Side under its mutex,
 * where the test waits for it and compares it.
 */
#include "Zel/Client/tests/ZelRoomFixture.h"

#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "audio/ZelAudioFrame.h"
#include "tests/support/TestCodecPlugIn.h"

namespace
{
namespace QUILO_UNITY_ID
{

// The byte counts must differ, because deliverFrame finds a picture's size from its length alone:
// 32x16 gives 768 bytes, 64x32 gives 3072 and 48x32 gives 2304. Two sizes with equal areas could
// not be told apart.
const std::pair<uint32_t, uint32_t> kPictureSizes[] = {{32, 16}, {64, 32}, {48, 32}};

/* One room of the pair: its user, signaling, membership and what it received. */
struct Side
{
    // Also the participant id under which Link announces this side's sources, so it must equal the
    // id that Connect joins on the other side.
    std::string name;
    ZelClientUser user;
    // Set once construction has succeeded. An ASSERT in SetUp can return halfway, and TearDown
    // then destructs only what was built; roomBuilt does the same for the room.
    bool userBuilt = false;
    UpcallLog log;
    scripted::User* signaling = nullptr;
    scripted::Membership* membership = nullptr;
    ZelRoom room;
    bool roomBuilt = false;
    // Guards samples, frames and shows, which the callbacks write while the test thread reads
    // them.
    std::mutex m;
    // Notified by MediaReceived after each frame. LocalSourceShowReceived does not notify, so a
    // wait on shows would need a notify added there.
    std::condition_variable cv;
    std::vector<int16_t> samples; /* every audio sample MediaReceived carried, in order */
    std::vector<std::vector<uint8_t>> frames; /* every video frame's bytes */
    std::vector<ZelShowParameters> shows;     /* what each LocalSourceShowReceived carried */
    std::unique_ptr<ZelSessionDescription, void (*)(ZelSessionDescription*)> last{nullptr, nullptr};
};

/* Two client users in one room each, linked by a scripted peer that hands each local description to
   the other side as its remote description and announces each side's sources to the other. */
class RoomPairTest : public ClientUserTest
{
protected:
    // Shared by both sides' codec tables, so one pair of delivery hooks serves alice and bob. It
    // is a fixture member because the tables are given its address.
    testcodec::TestCodecConfig codec;
    Side a, b;
    scripted::EventThread peer;

    void SetUp() override
    {
        ClientUserTest::SetUp();
        // An ASSERT that fails in a called function returns from that function only, so each
        // caller has to check for itself before it goes on.
        if (HasFatalFailure())
            return;
        /* The test plug-ins hand their results to the core's hosts. */
        codec.deliverPacket = [](ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info,
                                 void*) { ZelMediaEncoderHostDeliverFrame(encoder, packet, info, 0, 0); };
        codec.deliverFrame = [](ZelMediaDecoder* decoder, const ZelSharedPtr* frame, void*) {
            // Anything but video goes on as the decoder made it; only pictures need rebuilding.
            if (ZelMediaFrameGetType(frame) != ZEL_MEDIATYPE_Video)
            {
                ZelMediaDecoderHostDeliverFrame(decoder, frame, nullptr);
                return;
            }
            /* The test decoder gives the bytes alone; receivers take pictures: I420 of the sizes sent. */
            const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(frame);
            uint32_t width = 0, height = 0;
            // For 3072 bytes this finds 64x32, as 64 * 32 * 3 / 2 = 3072. With no match width
            // stays 0 and the frame is dropped below, which a test sees as a wait that runs out.
            for (const auto& [w, h] : kPictureSizes)
                if (w * h * 3 / 2 == impl->size)
                    width = w, height = h;
            ZelVideoFrame picture;
            if (width == 0 || ZelVideoFrameConstruct(&picture, ZEL_MEDIAFORMAT_I420, width, height,
                                                     static_cast<const uint8_t*>(impl->data), impl->size, nullptr,
                                                     ZelAllocatorGetDefault()) == nullptr)
                return;
            ZelMediaDecoderHostDeliverFrame(decoder, &picture, nullptr);
            ZelSharedPtrDestruct(&picture);
        };
        /* The fixture's user stays unused; each side has its own. */
        for (Side* s : {&a, &b})
        {
            s->name = s == &a ? "alice" : "bob";
            ASSERT_NE(ZelClientUserConstruct(&s->user, Timers(), nullptr, nullptr, nullptr, ZelAllocatorGetDefault()),
                      nullptr);
            s->userBuilt = true;
            ZelClientUserCallbacks callbacks{};
            // Comes back as the last argument of each callback, where Of turns it into the Side
            // again.
            callbacks.userData = s;
            InstallSide(&callbacks);
            ZelClientUserSetCallbacks(&s->user, &callbacks);
            // The codec names here must be the payload names that Connect puts into its connection
            // lists.
            ZelCodecTableSetEncoder(&s->user.codecTable, "L16", &testcodec::kAudioEncoderOps, &codec);
            ZelCodecTableSetDecoder(&s->user.codecTable, "L16", &testcodec::kAudioDecoderOps, &codec);
            ZelCodecTableSetEncoder(&s->user.codecTable, "VID", &testcodec::kVideoEncoderOps, &codec);
            ZelCodecTableSetDecoder(&s->user.codecTable, "VID", &testcodec::kVideoDecoderOps, &codec);
            ZelClientUserSetIceEnabled(&s->user, ZEL_FALSE);
            s->signaling = scripted::User::Create();
            ASSERT_EQ(ZelClientUserLogin(&s->user, &s->signaling->iface), 0);
            s->signaling->LoginCompleted(0);
            s->signaling->Sync();
            s->membership = scripted::Membership::Create();
            ASSERT_NE(ZelRoomConstructFromMembership(&s->room, &s->user, &s->membership->iface, ZEL_TRUE, nullptr,
                                                     nullptr, ZelAllocatorGetDefault()),
                      nullptr);
            s->roomBuilt = true;
            // The scripted membership reaches the room through this listener, so it is set after
            // the room is built and before anything is raised on the membership.
            s->membership->listener =
                reinterpret_cast<ZelSignalingMembershipListener*>(&ZelRoomGetImpl(&s->room)->membershipListener);
        }
        // Linked after the loop, when both sides exist: each handler uses the membership of the
        // other side.
        Link(&a, &b);
        Link(&b, &a);
    }
    void TearDown() override
    {
        // Work already posted uses both memberships and rooms, so it has to finish before any of
        // them goes.
        peer.Sync();
        for (Side* s : {&a, &b})
        {
            // Unhooked before the rooms are terminated, so that a description sent while one
            // closes posts nothing to the other side.
            s->membership->onDescription = nullptr;
            if (s->roomBuilt)
            {
                ZelRoomTerminate(&s->room);
                ZelSharedPtrDestruct(&s->room);
            }
        }
        peer.Sync();
        for (Side* s : {&a, &b})
        {
            // Reached only after both rooms are gone. The user is then destructed before the
            // signaling object it logged in through is released.
            if (s->membership != nullptr)
                s->membership->Release();
            if (s->userBuilt)
                ZelClientUserDestruct(&s->user);
            if (s->signaling != nullptr)
            {
                s->signaling->Sync();
                s->signaling->Release();
            }
        }
        ClientUserTest::TearDown();
    }

    static Side* Of(void* d) { return static_cast<Side*>(d); }
    // The callbacks are plain function pointers, so these lambdas capture nothing and find their
    // Side through the user data.
    static void InstallSide(ZelClientUserCallbacks* c)
    {
        /* Lines keep going to the side's log; received audio is kept apart. */
        c->LocalSourceShowReceived = [](ZelClientUser*, const ZelRoom*, const ZelLocalSource*,
                                        const ZelShowParameters* parameters, void* d)
        {
            std::lock_guard<std::mutex> hold(Of(d)->m);
            ZelShowParameters none = {};
            // Marks a show that came without parameters. All zeros would not do, since that could
            // also be a parameter block with no field present.
            none.presence = 0xFFFFFFFFu;
            Of(d)->shows.push_back(parameters != nullptr ? *parameters : none);
        };
        c->MediaReceived = [](ZelClientUser*, const ZelRoom*, const ZelRemoteSource*, const ZelSharedPtr* frame,
                              void* d) {
            const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(frame);
            std::lock_guard<std::mutex> hold(Of(d)->m);
            if (ZelMediaFrameGetType(frame) == ZEL_MEDIATYPE_Video)
            {
                std::vector<uint8_t> bytes;
                // The planes are joined in order into one buffer to compare with the bytes sent. A
                // 32x16 picture gives 512 + 128 + 128 = 768 bytes.
                for (uint32_t plane = 0; plane < ZelVideoFrameGetPlaneCount(frame); ++plane)
                {
                    const uint8_t* data = ZelVideoFrameGetPlaneData(frame, plane);
                    bytes.insert(bytes.end(), data, data + ZelVideoFrameGetPlaneSize(frame, plane));
                }
                Of(d)->frames.push_back(std::move(bytes));
            }
            else
            {
                const int16_t* samples = static_cast<const int16_t*>(impl->data);
                // The size is in bytes and a sample takes two, so 320 bytes add 160 samples.
                Of(d)->samples.insert(Of(d)->samples.end(), samples, samples + impl->size / 2);
            }
            Of(d)->cv.notify_all();
        };
        // Static, so that the lambdas below can use it without a capture.
        static const auto note = [](void* d, const std::string& line) { Of(d)->log.Note(line); };
        c->RoomEntered = [](ZelClientUser*, const ZelRoom*, void* d) { note(d, "RoomEntered"); };
        c->RoomExited = [](ZelClientUser*, const ZelRoom*, int32_t r, void* d) { note(d, "RoomExited:" + std::to_string(r)); };
        c->MediaEnabled = [](ZelClientUser*, const ZelRoom*, void* d) { note(d, "MediaEnabled"); };
        c->MediaDisabled = [](ZelClientUser*, const ZelRoom*, int32_t r, void* d) {
            note(d, "MediaDisabled:" + std::to_string(r));
        };
        c->ParticipantAdded = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
            note(d, "ParticipantAdded:" + UpcallLog::Id(p));
        };
        c->ParticipantRemoved = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
            note(d, "ParticipantRemoved:" + UpcallLog::Id(p));
        };
        c->RemoteSourceAdded = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p,
                                  const ZelRemoteSource* s, void* d) {
            // Publish waits for exactly this text, so a change of format here must be made there
            // too.
            note(d, "RemoteSourceAdded:" + UpcallLog::Id(p) + "/" + ZelRemoteSourceGetIdCStr(s));
        };
        c->RemoteSourceRemoved = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p,
                                    const ZelRemoteSource* s, void* d) {
            note(d, "RemoteSourceRemoved:" + UpcallLog::Id(p) + "/" + ZelRemoteSourceGetIdCStr(s));
        };
    }

    /* What `from` sends reaches `to` on the peer's thread: the description, then the sources of
       `from`'s participant. */
    void Link(Side* from, Side* to)
    {
        // The description is copied because the work runs later on the peer's thread, when the
        // caller's object may be gone.
        from->membership->onDescription = [this, from, to](const ZelSessionDescription* d) {
            // The shared pointer owns the storage only. What the copy constructor puts in it is
            // freed by the explicit destruct at the end of the posted work.
            auto copy = std::make_shared<ZelSessionDescription>();
            ZelSessionDescriptionConstructCopy(copy.get(), d);
            std::string id = from->name;
            peer.Post([copy, to, id] {
                to->membership->RemoteDescription(copy.get());
                ZelVector_ZelParticipantInfo infos;
                ZelVectorConstructDefault(&infos, ZelAllocatorGetDefault());
                ZelParticipantInfo info;
                ZelParticipantInfoConstruct(&info, id.c_str(), ZelAllocatorGetDefault());
                // The announcement carries the complete source list of the description, not just
                // what changed since the last one.
                ZelVectorAssign(&info.sources, &copy->sources);
                ZelVectorPushBack(&infos, &info);
                to->membership->T()->SourcesChanged(to->membership->L(), &to->membership->iface, &infos, nullptr,
                                                    nullptr);
                ZelParticipantInfoDestruct(&info);
                ZelVectorDestruct(&infos);
                ZelSessionDescriptionDestruct(copy.get());
            });
        };
    }

    /* Entered, the other one joined, media up on both sides. */
    void Connect()
    {
        // Both sides know each other as members before any description crosses, so the sources
        // that follow belong to a participant already joined.
        for (Side* s : {&a, &b})
        {
            ASSERT_TRUE(ZelRoomEnter(&s->room));
            s->membership->Entered(0);
            s->membership->Join({s == &a ? "bob" : "alice"});
        }
        for (Side* s : {&a, &b})
        {
            // Audio is connection 1 and video connection 2 on both sides. At 8000 samples a
            // second, a 20 ms audio frame is 160 samples.
            ConnectionList local;
            local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
            local.Add(transport, 2, ZEL_MEDIA_TYPE_Video, {{"VID", 90000}});
            ASSERT_TRUE(ZelConnectionAddOwnExtensionHeaders(local.v.begin, ZelAllocatorGetDefault()));
            ASSERT_TRUE(ZelRoomEnableMedia(&s->room, nullptr, &local.v));
            s->membership->RouteAcquired(); /* sends media-on with the description */
        }
        // Both descriptions have crossed before either side is told that its media is enabled.
        peer.Sync();
        for (Side* s : {&a, &b})
        {
            s->membership->MediaEnabled();
            ASSERT_EQ(ZelRoomGetMediaState(&s->room), ZEL_ROOMMEDIASTATE_Enabled);
        }
    }

    /* Bob's new source, enabled and announced to Alice. */
    void Publish(ZelLocalSource* source, int32_t kind, const char* name)
    {
        // The caller owns the source afterwards and must disable and destruct it before the
        // fixture takes bob's room down.
        ASSERT_NE(ZelRoomConstructLocalSource(&b.room, source, kind, nullptr, name, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        // Enabling while media is on sends a new local description, and that is what makes Link
        // announce the source to alice.
        ASSERT_EQ(ZelLocalSourceEnable(source), ZEL_REGISTER_OK);
        peer.Sync();
        ASSERT_TRUE(a.log.WaitFor(std::string("RemoteSourceAdded:bob/") + ZelLocalSourceGetIdCStr(source)));
    }
    /* The conference answers with Alice's side again, which gives Bob's sources their codecs, and
       shows them. */
    void ShowAtAlice(const std::vector<std::string>& sourceIds, const ZelViewParameters* view = nullptr)
    {
        ZelSessionDescription again;
        ASSERT_TRUE(ZelRoomLocalDescriptionBuild(ZelRoomGetImpl(&a.room), &again));
        // Given to bob straight on the calling thread, not through the peer, so it has been handed
        // over before the sources are shown.
        b.membership->RemoteDescription(&again);
        ZelSessionDescriptionDestruct(&again);
        for (const std::string& source : sourceIds)
        {
            ZelString id;
            ZelStringConstructCStr(&id, source.c_str(), ZelAllocatorGetDefault());
            b.membership->T()->ShowLocalSource(b.membership->L(), &b.membership->iface, &id, view);
            ZelStringDestruct(&id);
        }
    }

};

TEST_F(RoomPairTest, MediaOfOneRoomReachesTheOtherAndLeavingClosesInOrder)
{
    Connect();
    if (HasFatalFailure())
        return;
    /* Bob's microphone and camera: published to Alice's room through the peer. */
    ZelLocalSource mic, camera;
    Publish(&mic, 0, "microphone");
    Publish(&camera, 2, "camera");
    if (HasFatalFailure())
        return;
    const std::string micId = ZelLocalSourceGetIdCStr(&mic), cameraId = ZelLocalSourceGetIdCStr(&camera);
    ShowAtAlice({micId, cameraId});
    if (HasFatalFailure())
        return;

    std::vector<int16_t> sent = SendTestAudio(&mic, 25);
    std::vector<std::vector<uint8_t>> pictures;
    for (int f = 0; f < 3; ++f)
    {
        // Each picture has another size, so the stream changes resolution from frame to frame.
        pictures.emplace_back(kPictureSizes[f].first * kPictureSizes[f].second * 3 / 2);
        // The frame number shifts the pattern, so swapped or repeated pictures would not compare
        // equal. Values wrap at 256: byte 40 of picture 1 is 40 * 7 + 1 = 281, stored as 25.
        for (size_t i = 0; i < pictures.back().size(); ++i)
            pictures.back()[i] = (uint8_t)(i * 7 + f);
        ZelSharedPtr frame = testcodec::MakeVideoFrame(pictures.back());
        EXPECT_EQ(ZelLocalSourceEncodeFrame(&camera, &frame), ZEL_CLIENTSENDER_OK);
        ZelSharedPtrDestruct(&frame);
    }
    {
        std::unique_lock<std::mutex> lock(a.m);
        // The wait asks for at least the amount sent; the exact comparisons after it catch
        // anything extra, altered or out of order.
        ASSERT_TRUE(a.cv.wait_for(lock, std::chrono::seconds(30), [&] {
            return a.samples.size() >= sent.size() && a.frames.size() >= pictures.size();
        })) << a.samples.size() << " of " << sent.size() << " samples, " << a.frames.size() << " frames";
        EXPECT_EQ(a.samples, sent);
        EXPECT_EQ(a.frames, pictures);
    }

    /* Alice leaves: the sources, then Bob, then media, then the room. */
    a.log.Clear();
    a.membership->Left();
    ZelRoomTerminate(&a.room);
    std::vector<std::string> lines = a.log.Lines();
    ASSERT_EQ(lines.size(), 5u);
    // The two sources may be removed in either order, so both lists are sorted. The three lines
    // after them must come exactly as written.
    std::vector<std::string> sources(lines.begin(), lines.begin() + 2);
    std::sort(sources.begin(), sources.end());
    std::vector<std::string> removed = {"RemoteSourceRemoved:bob/" + micId, "RemoteSourceRemoved:bob/" + cameraId};
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(sources, removed);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"ParticipantRemoved:bob", "MediaDisabled:4", "RoomExited:0"}));
    // Bob's sources are still live although alice has left, and they are let go before TearDown
    // destructs his room.
    for (ZelLocalSource* s : {&mic, &camera})
    {
        ZelLocalSourceDisable(s);
        ZelSharedPtrDestruct(s);
    }
}

/* What the far side asks of a local source reaches the application value for value, tsto as the
   trade-off; a view names no connection. */
TEST_F(RoomPairTest, AViewRequestReachesTheShownSourceValueForValue)
{
    Connect();
    if (HasFatalFailure())
        return;
    ZelLocalSource camera;
    Publish(&camera, 2, "camera");
    if (HasFatalFailure())
        return;
    ZelViewParameters view = {};
    view.flags = ZEL_VIEW_PREFERENCE | ZEL_VIEW_SIZE | ZEL_VIEW_MINBANDWIDTH | ZEL_VIEW_TSTO;
    view.preference = 3;
    view.width = 64;
    view.height = 32;
    view.minBandwidth = 96000;
    view.tsto = 6;
    // The first show carries the view and the second none, so the two entries in shows can be
    // compared by position.
    ShowAtAlice({ZelLocalSourceGetIdCStr(&camera)}, &view);
    ShowAtAlice({ZelLocalSourceGetIdCStr(&camera)});
    {
        // There is no wait here: the test counts on both upcalls having run by the time
        // ShowAtAlice returns.
        std::lock_guard<std::mutex> hold(b.m);
        ASSERT_EQ(b.shows.size(), 2u);
        const ZelShowParameters& shown = b.shows[0];
        EXPECT_EQ(shown.presence, ZEL_SHOWPARAMETERS_PREFERENCE | ZEL_SHOWPARAMETERS_WINDOWSIZE |
                                      ZEL_SHOWPARAMETERS_MINBANDWIDTH |
                                      ZEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF);
        EXPECT_EQ(shown.preference, 3u);
        EXPECT_EQ(shown.windowSizeWidth, 64u);
        EXPECT_EQ(shown.windowSizeHeight, 32u);
        EXPECT_EQ(shown.minBandwidth, 96000u);
        EXPECT_EQ(shown.temporalSpatialTradeoff, 6u);
        EXPECT_EQ(shown.connectionId, 0u);
        EXPECT_EQ(b.shows[1].presence, 0xFFFFFFFFu) << "no parameters stays none";
    }
    ZelLocalSourceDisable(&camera);
    ZelSharedPtrDestruct(&camera);
}

TEST_F(RoomPairTest, NothingReceivedIsDeliveredOnceTheRoomDropsReceivedMedia)
{
    Connect();
    if (HasFatalFailure())
        return;
    ZelLocalSource mic;
    Publish(&mic, 0, "microphone");
    if (HasFatalFailure())
        return;
    ShowAtAlice({ZelLocalSourceGetIdCStr(&mic)});
    if (HasFatalFailure())
        return;
    // These five frames must arrive first. They prove that the path works, so the silence later
    // can only come from the drop.
    std::vector<int16_t> sent = SendTestAudio(&mic, 5);
    {
        std::unique_lock<std::mutex> lock(a.m);
        ASSERT_TRUE(a.cv.wait_for(lock, std::chrono::seconds(30), [&] { return a.samples.size() >= sent.size(); }));
    }

    /* The packets still arrive (the connection counts them) but none becomes media. */
    ZelRoomDropReceivedMedia(&a.room);
    ZelMediaConnection connection;
    ASSERT_TRUE(ZelClientMediaSessionFindConnectionForSourceType_(ZelRoomGetMediaSession(&a.room), 0, &connection));
    // Uses EXPECT because ASSERT returns without a value, which a lambda returning a count does
    // not allow.
    auto received = [&] {
        ZelMediaConnectionStatistics stats;
        EXPECT_TRUE(ZelMediaConnectionGetStatistics(&connection, &stats));
        uint32_t count = stats.packetsReceived;
        return count;
    };
    const uint32_t before = received();
    SendTestAudio(&mic, 25);
    // Polls for up to 3000 * 10 ms = 30 seconds until 25 more packets are counted. Checking the
    // samples earlier could pass merely because nothing had arrived yet.
    for (int i = 0; i < 3000 && received() < before + 25; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(received(), before + 25);
    {
        // The second send is left out of sent on purpose, so alice must still hold the first five
        // frames and nothing more.
        std::lock_guard<std::mutex> hold(a.m);
        EXPECT_EQ(a.samples, sent);
    }
    ZelMediaConnectionRelease(&connection);
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

/* A microphone at its own pace, 50 frames a second for four seconds, to the other room whose receive
   side feeds its estimates back: neither the estimate nor the reallocation holds the audio back, so
   every frame goes out as it comes and reaches the other side. */
TEST_F(RoomPairTest, AMicrophoneAtFiftyFramesASecondKeepsItsRate)
{
    Connect();
    if (HasFatalFailure())
        return;
    ZelLocalSource mic;
    Publish(&mic, 0, "microphone");
    if (HasFatalFailure())
        return;
    ShowAtAlice({ZelLocalSourceGetIdCStr(&mic)});
    if (HasFatalFailure())
        return;
    const int frames = 200;
    std::vector<int16_t> sent;
    auto next = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f)
    {
        std::vector<int16_t> one = SendTestAudio(&mic, 1);
        sent.insert(sent.end(), one.begin(), one.end());
        /* The source's own clock, as a microphone delivers. */
        next += std::chrono::milliseconds(20);
        // Sleeps until a fixed point in time, not for a fixed span, so the time spent sending does
        // not add up: 200 frames of 20 ms take four seconds.
        std::this_thread::sleep_until(next);
    }
    ZelClientSenderStats stats;
    ASSERT_TRUE(ZelLocalSourceGetStats(&mic, &stats));
    // One packet for each frame, read as soon as the last frame is sent, so audio still held back
    // at the sender would show as a lower count.
    EXPECT_EQ(stats.packetsSent, (uint32_t)frames);
    {
        std::unique_lock<std::mutex> lock(a.m);
        // EXPECT lets the comparison below run even after a timeout, which then shows where the
        // received audio departs from the sent.
        EXPECT_TRUE(
            a.cv.wait_for(lock, std::chrono::seconds(30), [&] { return a.samples.size() >= sent.size(); }))
            << a.samples.size() / 160 << " of " << frames << " frames";
        EXPECT_EQ(a.samples, sent);
    }
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

} // namespace QUILO_UNITY_ID
} // namespace
