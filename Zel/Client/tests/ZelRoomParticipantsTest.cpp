#include "Zel/Client/tests/ZelRoomFixture.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "tests/support/AllLogLines.h"
#include "tests/support/MediaFrameBytes.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <atomic>
#include <set>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

typedef scripted::Membership::Info Info;

class RoomParticipantsTest : public RoomTest
{
protected:
    void EnterWithMedia()
    {
        Enter();
        EnableMedia();
        log.Clear();
    }
};

TEST_F(RoomParticipantsTest, InformationBeforeTheJoinIsAppliedWhenTheMemberJoins)
{
    EnterWithMedia();
    membership->Conference({{"p1", {{"s1", 101}, {"s2", 102}}}}, {}, {});
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(ZelTreeSize(&Impl()->pendingInformation), 1u);
    membership->Join({"p1"});
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ParticipantAdded:p1", "RemoteMediaEnable:p1",
                                                     "RemoteSourceAdded:p1/s1", "RemoteSourceAdded:p1/s2"}));
    EXPECT_EQ(ZelTreeSize(&Impl()->pendingInformation), 0u);

    /* An update that drops one source and keeps the other. */
    log.Clear();
    membership->Conference({}, {{"p1", {{"s2", 102}}}}, {});
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"RemoteSourceRemoved:p1/s1", "RemoteSourceUpdated:p1/s2"}));

    /* Removal, then leaving: the participant's closing follows its sources'. */
    log.Clear();
    membership->Conference({}, {}, {"p1"});
    membership->Leave({"p1"});
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"RemoteSourceRemoved:p1/s2", "RemoteMediaDisable:p1",
                                                     "ParticipantRemoved:p1"}));
}

TEST_F(RoomParticipantsTest, PendingInformationKeepsOneEntryPerIdAndHasALimit)
{
    EnterWithMedia();
    /* Two updates keep one entry with the last sources and flags. */
    Info first{"p1", {{"s1", 101}}};
    Info second{"p1", {{"s2", 102}}, true, true, false};
    membership->Conference({}, {first}, {});
    membership->Conference({}, {second}, {});
    ASSERT_EQ(ZelTreeSize(&Impl()->pendingInformation), 1u);
    const ZelParticipantInfo* kept = &ZelTreeFirst(&Impl()->pendingInformation)->element.value;
    ASSERT_EQ(ZelVectorSize(&kept->sources), 1u);
    EXPECT_EQ(scripted::Text(&kept->sources.begin[0].id), "s2");
    EXPECT_TRUE(kept->recording && kept->hidden && !kept->selectable);

    /* Removal of an id with nothing pending is silent; of a pending one empties it. */
    membership->Conference({}, {}, {"nobody", "p1"});
    EXPECT_EQ(ZelTreeSize(&Impl()->pendingInformation), 0u);

    /* Ids that never join cannot grow the set without end; one already kept is still updated. */
    std::vector<Info> many;
    for (int i = 0; i < 1030; ++i)
        many.push_back(Info{"u" + std::to_string(i), {}});
    {
        ZelLogCapture warnings(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client), {ZEL_LOGLEVEL_WARNING});
        membership->Conference(many, {{"u0", {{"s9", 109}}}}, {});
        std::vector<std::string> dropped = warnings.Messages();
        ASSERT_EQ(dropped.size(), 6u);
        EXPECT_EQ(dropped.front(), "Too much conference information for unknown participants; u1024 dropped");
    }
    EXPECT_EQ(ZelTreeSize(&Impl()->pendingInformation), ZEL_ROOM_MAX_PENDING_INFORMATION);
    ZelString u0;
    ZelStringConstructCStr(&u0, "u0", ZelAllocatorGetDefault());
    auto* kept0 = ZelTreeFind(&Impl()->pendingInformation, &u0);
    ZelStringDestruct(&u0);
    ASSERT_NE(kept0, ZelTreeEnd(&Impl()->pendingInformation));
    ASSERT_EQ(ZelVectorSize(&kept0->element.value.sources), 1u);
    EXPECT_EQ(scripted::Text(&kept0->element.value.sources.begin[0].id), "s9");
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(RoomParticipantsTest, MembersAreKeptButNotAnnouncedBeforeEntry)
{
    membership->Join({"early"});
    EXPECT_TRUE(log.Lines().empty());
    ZelVector_ZelRemoteParticipant all;
    ZelVectorConstructDefault(&all, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRoomGetParticipants(&room, &all));
    EXPECT_EQ(ZelVectorSize(&all), 1u);
    ZelVectorDestruct(&all);
    /* A second join of the same id keeps the first object. */
    Enter();
    membership->Join({"early", "late"});
    EXPECT_EQ(log.Lines().back(), "ParticipantAdded:late");
    EXPECT_EQ(log.Count("ParticipantAdded:early"), 0);
    membership->Update({"late", "early", "gone"});
    EXPECT_EQ(log.Lines().back(), "ParticipantUpdated:late");
}

/* The member's own entry: the conference information may name it, and its own camera, before the
   membership's presence of it, or after, and only one of the two may know it is this end. It is the
   local participant in every order, already when it is announced, so that its camera is never taken
   for a received one. */
TEST_F(RoomParticipantsTest, TheLocalFlagIsRightInEveryOrderOfPresenceAndInformation)
{
    struct Case
    {
        const char* name;
        bool informationFirst;
        bool memberLocal;
        bool informationLocal;
        bool announcedLocal;
        bool local;
    } cases[] = {
        {"information, then a presence that does not know", true, false, true, true, true},
        /* Announced before anything told: local before its sources come. */
        {"a presence that does not know, then information", false, false, true, false, true},
        {"information that does not know, then the presence", true, true, false, true, true},
        {"a presence, then information that does not know", false, true, false, true, true},
        {"another member", true, false, false, false, false},
    };
    EnterWithMedia();
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string id = "me" + std::to_string(n++);
        std::vector<bool> announcedLocal;
        log.hook = [&](const std::string& line)
        {
            if (line != "ParticipantAdded:" + id)
                return;
            ZelVector_ZelRemoteParticipant all;
            ZelVectorConstructDefault(&all, ZelAllocatorGetDefault());
            ZelRoomGetParticipants(&room, &all);
            for (const ZelRemoteParticipant* p = all.begin; p != all.end; ++p)
                if (UpcallLog::Id(p) == id)
                    announcedLocal.push_back(ZelRemoteParticipantIsLocal(p));
            ZelVectorDestruct(&all);
        };
        Info info{id, {{id + "-camera", 300u + n}}};
        info.local = c.informationLocal;
        if (c.informationFirst)
            membership->Conference({info}, {}, {});
        membership->Join({id}, c.memberLocal);
        if (!c.informationFirst)
            membership->Conference({info}, {}, {});
        log.hook = nullptr;
        EXPECT_EQ(announcedLocal, std::vector<bool>{c.announcedLocal}) << "when it was announced";
        ZelVector_ZelRemoteParticipant all;
        ZelVectorConstructDefault(&all, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelRoomGetParticipants(&room, &all));
        for (const ZelRemoteParticipant* p = all.begin; p != all.end; ++p)
        {
            if (UpcallLog::Id(p) == id)
                EXPECT_EQ(static_cast<bool>(ZelRemoteParticipantIsLocal(p)), c.local) << "at the end";
        }
        ZelVectorDestruct(&all);
    }
}

/* A clearance reaches the user only for a participant the room has announced. */
TEST_F(RoomParticipantsTest, ClearancesAreRaisedForAnnouncedParticipantsOnly)
{
    membership->Join({"early"});
    membership->Clearance("early", 3);
    EXPECT_TRUE(log.Lines().empty());
    Enter();
    membership->Join({"late"});
    membership->Clearance("late", 4);
    membership->Clearance("nobody", 5);
    std::vector<std::string> lines = log.Lines();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("ParticipantClearanceChanged", 0) != 0; }),
                lines.end());
    EXPECT_EQ(lines, std::vector<std::string>{"ParticipantClearanceChanged:late,4"});
}

TEST_F(RoomParticipantsTest, InformationWithoutMediaChangesSourcesButRaisesNothing)
{
    Enter();
    membership->Join({"p1"});
    log.Clear();
    membership->Conference({{"p1", {{"s1", 101}}}}, {}, {});
    EXPECT_TRUE(log.Lines().empty());
    /* A flag change alone, once media is up. */
    EnableMedia();
    membership->Conference({{"p1", {}}}, {}, {});
    log.Clear();
    membership->Conference({}, {{"p1", {}, true}}, {});
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ParticipantStateChanged:p1"}));
    membership->Conference({}, {{"p1", {}, true}}, {});
    EXPECT_EQ(log.Lines().size(), 1u);
}

/* While media is idle the session has no connections, so a source cannot be registered and is not
   kept. Once the enable has brought the connections up but before the media interval opens, it is
   kept without a token, and the notification after the interval opens reports it as kept: it must
   still be announced, and once only. */
TEST_F(RoomParticipantsTest, ASourceReceivedBeforeMediaIsOnIsAnnouncedOnceWhenItIs)
{
    typedef std::vector<std::pair<std::string, uint32_t>> Sources;
    struct Case
    {
        std::string id;
        bool whileEnabling; /* else while media is idle */
        bool beforeJoin;    /* the information waited for the member */
        Sources once;       /* the sources in the first notification with media on */
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"p1", false, false, {{"p1-a", 101}}, {"RemoteMediaEnable:p1", "RemoteSourceAdded:p1/p1-a"}},
        {"p2", true, false, {{"p2-a", 201}}, {"RemoteMediaEnable:p2", "RemoteSourceAdded:p2/p2-a"}},
        {"p3", true, true, {{"p3-a", 301}}, {"RemoteMediaEnable:p3", "RemoteSourceAdded:p3/p3-a"}},
        {"p4",
         true,
         false,
         {{"p4-a", 401}, {"p4-b", 402}},
         {"RemoteMediaEnable:p4", "RemoteSourceAdded:p4/p4-b", "RemoteSourceAdded:p4/p4-a"}},
    };
    auto early = [&](bool whileEnabling)
    {
        for (const Case& c : cases)
        {
            if (c.whileEnabling != whileEnabling)
                continue;
            const Info info{c.id, {c.once[0]}};
            if (c.beforeJoin)
                membership->Conference({info}, {}, {});
            membership->Join({c.id});
            if (!c.beforeJoin)
                membership->Conference({info}, {}, {});
        }
    };
    Enter();
    early(false);
    ConnectionList local;
    LocalConnections(&local);
    ASSERT_TRUE(ZelRoomEnableMedia(&room, nullptr, &local.v));
    membership->RouteAcquired();
    ASSERT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Enabling);
    early(true);
    membership->MediaEnabled();
    ASSERT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Enabled);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        log.Clear();
        membership->Conference({{c.id, c.once}}, {}, {});
        EXPECT_EQ(log.Lines(), c.expected);
        log.Clear();
        membership->Conference({}, {{c.id, c.once}}, {});
        std::vector<std::string> updated;
        for (const auto& source : c.once)
            updated.push_back("RemoteSourceUpdated:" + c.id + "/" + source.first);
        EXPECT_EQ(log.Lines(), updated);
    }
}

/* The trace names what arrived (the frame's media type) and whose it is (the source's name), not
   what kind of source was announced. */
TEST_F(RoomParticipantsTest, MediaReceivedIsTracedWithTheFramesTypeAndTheSourcesName)
{
    EnterWithMedia();
    membership->Conference({{"p1", {{"s1", 101}}}}, {}, {});
    membership->Join({"p1"});
    ZelClientMediaSession* session = &Impl()->mediaSession;
    const uint32_t ssrc = 101;
    auto* found = ZelHashMapFind(&session->remoteSsrcs, &ssrc);
    ASSERT_NE(found, ZelHashMapEnd(&session->remoteSsrcs));
    ZelClientReceiver* receiver = found->element.value;
    ZelSource described;
    ASSERT_NE(ZelSourceConstructCopy(&described, &receiver->source), nullptr);
    ZelStringAssignCStr(&described.name, "Front camera");
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ZelSharedPtr frame = MediaFrameFromBytes(bytes, sizeof bytes, "#PKT", ZEL_MEDIATYPE_Video, ZelAllocatorGetDefault());
    {
        e2e::AllLog heard;
        session->ownerCallbacks.processMedia(session, &described, ssrc, session->userData, receiver->index, 96, &frame);
        EXPECT_EQ(heard.Matching({"MediaReceived callback"}),
                  (std::vector<std::string>{"Enter MediaReceived callback for video for source Front camera, pt 96",
                                            "Leave MediaReceived callback for video for source Front camera, pt 96"}));
    }
    /* A room that can no longer be locked (it is being destroyed) makes no upcall and traces none. */
    ZelWeakPtr gone;
    ZelWeakPtrConstructDefault(&gone);
    std::swap(Impl()->self, gone);
    {
        e2e::AllLog heard;
        session->ownerCallbacks.processMedia(session, &described, ssrc, session->userData, receiver->index,
                                             96, &frame);
        EXPECT_TRUE(heard.Matching({"MediaReceived callback"}).empty());
    }
    std::swap(Impl()->self, gone);
    ZelWeakPtrDestruct(&gone);
    ZelSharedPtrDestruct(&frame);
    ZelSourceDestruct(&described);
}

/* Decoder upcalls are traced at the entry and exit levels, and only for an announced source. */
TEST_F(RoomParticipantsTest, DecoderUpcallsAreTracedForAnnouncedSourcesOnly)
{
    EnterWithMedia();
    membership->Conference({{"p1", {{"s1", 101}}}}, {}, {});
    membership->Join({"p1"});
    ZelClientMediaSession* session = &Impl()->mediaSession;
    const uint32_t ssrc = 101;
    auto* found = ZelHashMapFind(&session->remoteSsrcs, &ssrc);
    ASSERT_NE(found, ZelHashMapEnd(&session->remoteSsrcs));
    ZelClientReceiver* receiver = found->element.value;
    typedef void (*Listener)(ZelClientMediaSession*, const ZelSource*, uint32_t, ZelMediaDecoder*, void*,
                             uintptr_t);
    auto fire = [&](ZelVector<ZelClientMediaSessionListener>* listeners, uintptr_t index)
    {
        for (ZelClientMediaSessionListener* l = listeners->begin; l != listeners->end; ++l)
            reinterpret_cast<Listener>(l->callback)(session, &receiver->source, ssrc, NULL, l->userData,
                                                    index);
    };
    const int category = ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
    {
        ZelLogCapture traced(category, {ZEL_LOGLEVEL_ENTER, ZEL_LOGLEVEL_LEAVE});
        ZelLogCapture debug(category, {ZEL_LOGLEVEL_DEBUG});
        fire(&session->decoderCreatedListeners, receiver->index);
        fire(&session->decoderReleasedListeners, receiver->index);
        EXPECT_EQ(
            traced.Messages(),
            (std::vector<std::string>{"Enter DecoderCreated callback", "Leave DecoderCreated callback",
                                      "Enter DecoderDestroyed callback", "Leave DecoderDestroyed callback"}));
        for (const std::string& m : debug.Messages())
            EXPECT_EQ(std::string::npos, m.find("Decoder")) << m;
    }
    /* The source stays with its participant, but its interval is over. */
    ZelRemoteSourceReleaseToken(reinterpret_cast<const ZelRemoteSource*>(receiver->index));
    ZelLogCapture traced(category, {ZEL_LOGLEVEL_ENTER, ZEL_LOGLEVEL_LEAVE});
    fire(&session->decoderCreatedListeners, receiver->index);
    EXPECT_TRUE(traced.Messages().empty());
}

TEST_F(RoomParticipantsTest, LocalSourceNumbersAreRandomSsrcsThatNeverRepeat)
{
    /* Members numbering alike would share SSRCs in the room. */
    ZelLocalSourceHost* host = &Impl()->localSourceHost;
    std::set<uint32_t> seen;
    uint32_t previous = 0, highest = 0;
    for (int i = 0; i < 64; ++i)
    {
        uint32_t number = host->getNumber(host->object, nullptr);
        EXPECT_NE(number, 0u);
        EXPECT_NE(number, previous);
        seen.insert(number);
        highest = std::max(highest, number);
        previous = number;
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_GT(highest, 65536u) << "not a counter";
    /* Without a codec choice the list's length lets the source take the first entry. */
    ZelVector<ZelConnectionPayloadType> entries;
    ZelVectorConstructDefault(&entries, ZelAllocatorGetDefault());
    EXPECT_EQ(host->chooseCodec(host->object, nullptr, &entries), 0u);
    ZelVectorDestruct(&entries);
}

TEST_F(RoomParticipantsTest, ALocalSourceIsPublishedWhileMediaIsOn)
{
    Enter();
    EnableMedia();
    ZelLocalSource source;
    ASSERT_NE(ZelRoomConstructLocalSource(&room, &source, 0, nullptr, "microphone", nullptr, ZelAllocatorGetDefault()),
              nullptr);
    int before = membership->recorder.Count("UpdateLocalCapabilities");
    ASSERT_EQ(ZelLocalSourceEnable(&source), ZEL_REGISTER_OK);
    EXPECT_EQ(membership->recorder.Count("UpdateLocalCapabilities"), before + 1);
    {
        std::lock_guard<std::mutex> hold(membership->m);
        EXPECT_EQ(membership->lastSentSources, 1);
    }
    ZelVector_ZelLocalSource all;
    ZelVectorConstructDefault(&all, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRoomGetLocalSources(&room, &all));
    EXPECT_EQ(ZelVectorSize(&all), 1u);
    ZelVectorDestruct(&all);
    ZelLocalSourceDisable(&source);
    EXPECT_EQ(membership->recorder.Count("UpdateLocalCapabilities"), before + 2);
    {
        std::lock_guard<std::mutex> hold(membership->m);
        EXPECT_EQ(membership->lastSentSources, 0);
    }
    ZelSharedPtrDestruct(&source);
}

/* The answer to the peer's update is built on the membership's thread while the application enables a
   camera on its own: when the camera's description reaches the session first, the answer's, built
   before the camera was listed, must not be the last word, or the peer never hears of the camera. */
TEST_F(RoomParticipantsTest, ACameraEnabledWhileAnAnswerIsOnItsWayIsInTheLastDescription)
{
    EnterWithMedia();
    ZelLocalSource microphone, camera;
    ASSERT_NE(ZelRoomConstructLocalSource(&room, &microphone, 0, nullptr, "microphone", nullptr,
                                          ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_NE(
        ZelRoomConstructLocalSource(&room, &camera, 2, nullptr, "camera", nullptr, ZelAllocatorGetDefault()),
        nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&microphone), ZEL_REGISTER_OK);
    /* The order the session takes them in: the camera's overtakes the answer's. */
    std::vector<size_t> taken;
    bool overtaken = false;
    membership->onDescription = [&](const ZelSessionDescription* d)
    {
        const size_t sources = ZelVectorSize(&d->sources);
        if (!overtaken)
        {
            overtaken = true;
            ASSERT_EQ(ZelLocalSourceEnable(&camera), ZEL_REGISTER_OK);
        }
        taken.push_back(sources);
    };
    membership->LocalDescriptionNeeded();
    membership->onDescription = nullptr;
    ASSERT_GE(taken.size(), 3u);
    EXPECT_EQ(1u, taken[1]) << "the answer, built before the camera";
    EXPECT_EQ(2u, taken.back()) << "the last description the session took";
    /* A change with nothing after it is handed over once. */
    const int before = membership->recorder.Count("UpdateLocalCapabilities");
    ZelLocalSourceDisable(&camera);
    EXPECT_EQ(membership->recorder.Count("UpdateLocalCapabilities"), before + 1);
    ZelLocalSourceDisable(&microphone);
    ZelSharedPtrDestruct(&camera);
    ZelSharedPtrDestruct(&microphone);
}

TEST_F(RoomParticipantsTest, CameraControlNeedsTheSourcesControlName)
{
    EnterWithMedia();
    membership->Join({"p1"});
    membership->Conference({{"p1", {{"s1", 101}}}}, {}, {});
    ZelVector_ZelRemoteParticipant all;
    ZelVectorConstructDefault(&all, ZelAllocatorGetDefault());
    ZelRoomGetParticipants(&room, &all);
    ZelVector_ZelRemoteSource sources;
    ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
    ZelRemoteParticipantGetSources(&all.begin[0], &sources);
    ASSERT_EQ(ZelVectorSize(&sources), 1u);
    EXPECT_FALSE(ZelRemoteSourceControlCamera(&sources.begin[0], nullptr));
    EXPECT_EQ(membership->recorder.Count("ControlCamera"), 0);
    EXPECT_TRUE(ZelRemoteSourceShow(&sources.begin[0], nullptr));
    EXPECT_TRUE(ZelRemoteSourceHide(&sources.begin[0]));
    EXPECT_TRUE(ZelRemoteSourceShowAuto(&sources.begin[0]));
    EXPECT_EQ(membership->recorder.Count("SetSourceOn(s1)") + membership->recorder.Count("SetSourceOff(s1)") +
                  membership->recorder.Count("SetSourceAuto(s1)"),
              3);
    ZelVectorDestruct(&sources);
    ZelVectorDestruct(&all);
}

TEST_F(RoomParticipantsTest, HandlesKeptAfterTheRoomIsFreedAnswerFalseAndGoQuietly)
{
    EnterWithMedia();
    membership->Join({"p1"});
    membership->Conference({{"p1", {{"s1", 101}, {"s2", 102}}}}, {}, {});
    ZelVector_ZelRemoteParticipant all;
    ZelVectorConstructDefault(&all, ZelAllocatorGetDefault());
    ZelRoomGetParticipants(&room, &all);
    ASSERT_EQ(ZelVectorSize(&all), 1u);
    ZelVector_ZelRemoteSource sources;
    ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
    ZelRemoteParticipantGetSources(&all.begin[0], &sources);
    ASSERT_EQ(ZelVectorSize(&sources), 2u);

    /* One thread keeps using a source while the room goes on this one. */
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread user([&] {
        while (!stop.load())
        {
            ZelClientReceiverStats stats;
            if (ZelRemoteSourceShow(&sources.begin[0], nullptr) | ZelRemoteSourceGetStats(&sources.begin[1], &stats))
                answered.fetch_add(1);
        }
    });
    DropRoom();
    stop = true;
    user.join();

    for (const ZelRemoteSource* s = sources.begin; s != sources.end; ++s)
    {
        ZelClientReceiverStats stats;
        ZelSharedPtr media;
        EXPECT_FALSE(ZelRemoteSourceShow(s, nullptr));
        EXPECT_FALSE(ZelRemoteSourceHide(s));
        EXPECT_FALSE(ZelRemoteSourceShowAuto(s));
        EXPECT_FALSE(ZelRemoteSourceGetStats(s, &stats));
        EXPECT_FALSE(ZelRemoteSourceGetMedia(s, &media));
    }
    EXPECT_STREQ(ZelRemoteSourceGetIdCStr(&sources.begin[0]), "s1");
    EXPECT_STREQ(ZelRemoteParticipantGetIdCStr(&all.begin[0]), "p1");
    /* The last handles go after their room (AddressSanitizer checks nothing of it is touched). */
    ZelVectorDestruct(&sources);
    ZelVectorDestruct(&all);
}

/* A client that stops while in the room, as the test bot does on SIGTERM: it asks to leave, no exit
   comes, and its last handle of the room goes without a terminate. Each participant and its token
   hold each other; nobody is left to hear of their removal, but they must still be freed. */
TEST_F(RoomParticipantsTest, ARoomLetGoWhileEnteredFreesItsParticipants)
{
    EnterWithMedia();
    membership->Conference({{"p1", {{"s1", 101}}}, {"p2", {{"s2", 102}, {"s3", 103}}}, {"p3", {}}}, {}, {});
    membership->Join({"p1", "p2", "p3"});
    ZelVector_ZelRemoteParticipant all;
    ZelVectorConstructDefault(&all, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRoomGetParticipants(&room, &all));
    ASSERT_EQ(ZelVectorSize(&all), 3u);
    std::vector<ZelWeakPtr> participants(3);
    for (size_t i = 0; i < participants.size(); ++i)
        ZelWeakPtrConstructFromSharedPtr(&participants[i], &all.begin[i]);
    ZelVectorDestruct(&all);
    log.Clear();

    ASSERT_TRUE(ZelRoomLeave(&room));
    ZelSharedPtrDestruct(&room);
    roomBuilt = false;
    for (ZelWeakPtr& weak : participants)
    {
        ZelSharedPtr locked;
        const bool alive =
            ZelSharedPtrConstructFromWeakPtr(&locked, &weak) != nullptr && locked.object != nullptr;
        EXPECT_FALSE(alive) << "a participant outlived its room with nobody holding it";
        if (alive)
            ZelSharedPtrDestruct(&locked);
        ZelWeakPtrDestruct(&weak);
    }
    EXPECT_EQ(log.Lines(), std::vector<std::string>{}) << "a room being freed raises nothing";
}

/* ---- selected generations ---- */

class RoomSelectionTest : public RoomParticipantsTest
{
protected:
    std::vector<std::vector<std::string>> Diffs()
    {
        std::lock_guard<std::mutex> hold(log.m);
        return log.diffs;
    }
};

TEST_F(RoomSelectionTest, GenerationsReportNewMovedAndDroppedInThatOrder)
{
    Enter();
    membership->Join({"P1", "P2", "P3"});
    membership->Join({"me"}, true);
    log.Clear();
    ASSERT_TRUE(ZelRoomSetMaxVideoSources(&room, 2));
    EXPECT_TRUE(Diffs().empty()); /* nothing selected yet */
    membership->Selected({"me", "P1", "nobody", "P2", "P3"});
    membership->Selected({"P3", "P1", "P3"});
    membership->Selected({"P3", "P1"}); /* the same list again */
    std::vector<std::vector<std::string>> expected = {{"P1 -1 0", "P2 -1 1"}, {"P3 -1 0", "P1 0 1", "P2 1 -1"}};
    EXPECT_EQ(Diffs(), expected);
    EXPECT_EQ(log.Lines().back(), "SelectedParticipantsChanged:2");

    /* Lowering the maximum drops, raising it brings the next back. */
    log.Clear();
    ZelRoomSetMaxVideoSources(&room, 1);
    ZelRoomSetMaxVideoSources(&room, 3);
    expected = {{"P1 1 -1"}, {"P1 -1 1"}};
    EXPECT_EQ(Diffs(), expected);

    /* Leaving the room reports every selected participant as dropped, before its removal. */
    log.Clear();
    membership->Left();
    std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "SelectedParticipantsChanged:0");
    expected = {{"P1 1 -1", "P3 0 -1"}};
    EXPECT_EQ(Diffs(), expected);
    EXPECT_EQ(lines.back(), "RoomExited:0");
}

TEST_F(RoomSelectionTest, AParticipantNamedTwiceTakesOneSlot)
{
    Enter();
    membership->Join({"P1", "P2"});
    ASSERT_TRUE(ZelRoomSetMaxVideoSources(&room, 3));
    membership->Selected({"P1", "P2", "P1"});
    membership->Selected({"P1", "P1", "P2"});
    membership->Selected({"P1", "P2", "P1"}); /* the same generation again */
    const std::vector<std::vector<std::string>> expected = {{"P1 -1 0", "P2 -1 1"}};
    EXPECT_EQ(Diffs(), expected);
    EXPECT_EQ(ZelVectorSize(&Impl()->generation), 2u);
}

TEST_F(RoomSelectionTest, ASelectionBeforeEntryChangesNothing)
{
    membership->Join({"P1"});
    ZelRoomSetMaxVideoSources(&room, 2);
    membership->Selected({"P1"});
    EXPECT_TRUE(Diffs().empty());
    EXPECT_EQ(ZelVectorSize(&Impl()->selected), 0u);
}

TEST_F(RoomSelectionTest, AReportRunningDuringAnotherChangeDoesAnotherPassAfterwards)
{
    Enter();
    membership->Join({"P1", "P2"});
    ZelRoomSetMaxVideoSources(&room, 1);
    bool once = false;
    log.hook = [&](const std::string& line) {
        if (line.rfind("SelectedParticipantsChanged", 0) == 0 && !once)
        {
            once = true;
            membership->Selected({"P2"}); /* arrives while the first report runs */
        }
    };
    membership->Selected({"P1"});
    log.hook = nullptr;
    std::vector<std::vector<std::string>> expected = {{"P1 -1 0"}, {"P2 -1 0", "P1 0 -1"}};
    EXPECT_EQ(Diffs(), expected);
}

/* Whichever allocation of a recompute fails, the reports still add up to the generation: a pass
   that cannot build its whole diff reports nothing and keeps the old generation, so the next pass
   reports the change whole. */
class RoomSelectionShortOfMemoryTest : public RoomSelectionTest
{
protected:
    ZelTestAllocator failing; /* outlives the room, which may keep a generation made with it */
};

TEST_F(RoomSelectionShortOfMemoryTest, AFailedPassReportsNothingAndTheNextReportsTheWholeChange)
{
    Enter();
    membership->Join({"P1", "P2", "P3"});
    ZelRoomSetMaxVideoSources(&room, 3);
    log.Clear();
    const std::vector<std::vector<std::string>> lists = {{"P1", "P2", "P3"}, {"P3", "P1"}, {"P2"}, {"P3", "P2", "P1"}};
    std::map<std::string, int> shown; /* what the reports so far say */
    size_t seen = 0;
    auto apply = [&] {
        std::vector<std::vector<std::string>> diffs = Diffs();
        for (; seen < diffs.size(); ++seen)
            for (const std::string& entry : diffs[seen])
            {
                std::istringstream in(entry);
                std::string id;
                int from = 0, to = 0;
                in >> id >> from >> to;
                EXPECT_EQ(shown.count(id) ? shown[id] : -1, from) << entry;
                if (to < 0)
                    shown.erase(id);
                else
                    shown[id] = to;
            }
    };
    ZelAllocator* own = Impl()->allocator;
    for (int n = 0; n < 12; ++n)
        for (const std::vector<std::string>& list : lists)
        {
            SCOPED_TRACE("allocation " + std::to_string(n));
            ZelMutexLock(&Impl()->lock);
            Impl()->allocator = failing.get();
            ZelMutexUnlock(&Impl()->lock);
            failing.FailAfter(n);
            membership->Selected(list);
            failing.Heal();
            ZelMutexLock(&Impl()->lock);
            Impl()->allocator = own;
            ZelMutexUnlock(&Impl()->lock);
            membership->Selected(list); /* the same list again, with memory */
            apply();
            std::map<std::string, int> expected;
            for (size_t i = 0; i < list.size(); ++i)
                expected[list[i]] = (int)i;
            EXPECT_EQ(shown, expected);
        }
}

} // namespace QUILO_UNITY_ID
} // namespace
