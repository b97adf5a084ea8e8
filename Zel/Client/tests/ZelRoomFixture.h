/*
 * Runs client users and rooms in tests over real local transports while the signaling side is
 * scripted. ClientUserTest builds the transports, the fake machine, the user and the scripted
 * signaling user; RoomTest logs in on top of that and builds a room over a scripted membership.
 * Tests answer for the membership by hand, and the upcalls that follow come back as text lines in
 * an UpcallLog, which other threads may fill while the test reads it. Teardown lets the room go
 * before the user and the user before the transports. The remaining helpers provoke races between
 * setters and running callbacks, wait for deferred releases and feed audio.
 */
#ifndef ZEL_CLIENT_TESTS_ZELROOMFIXTURE_H
#define ZEL_CLIENT_TESTS_ZELROOMFIXTURE_H

#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Client/tests/ZelClientMediaSessionFixture.h"
#include "tests/support/TestCodecPlugIn.h"
#include "tests/support/ScriptedSignaling.h"
#include "audio/ZelAudioFrame.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransportManager.h"
#include "transport/tests/FakeMachine.h"

#include <thread>

/* Every upcall of the client user, as one line each: "Name" or "Name:argument". */
struct UpcallLog
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    std::vector<ZelRoom> rooms; /* rooms handed over by invitations */
    std::function<void(const std::string&)> hook; /* runs after a line is noted, outside the lock */
    std::vector<std::vector<std::string>> diffs;  /* "id old new" per SelectedParticipantsChanged */

    /* The line is stored before waiters wake and before the hook runs, so both can already find it
       in the log. */
    void Note(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> hold(m);
            lines.push_back(line);
        }
        cv.notify_all();
        /* The hook runs on the thread that raised the upcall. With m free it may call Lines or
           Count, or block for long while other threads go on noting. */
        if (hook)
            hook(line);
    }
    /* Returns a copy, so the caller can walk it while upcalls keep adding lines. */
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines;
    }
    /* Rooms stay, because their handles must still be destructed, and so does the hook. */
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m);
        lines.clear();
        diffs.clear();
    }
    /* Compares whole lines, argument included: after "MediaDisabled:0" was noted,
       Count("MediaDisabled") is 0. */
    int Count(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m);
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    /* The search covers the whole log before any sleep, so a line noted earlier returns true at
       once. A test that needs a fresh line has to call Clear first. False means the time ran out
       without the line. */
    bool WaitFor(const std::string& line, int seconds = 30)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(seconds),
                           [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
    }
    /* Matches the ZelSharedPtrConstructCopy made for each invitation. */
    ~UpcallLog()
    {
        for (ZelRoom& r : rooms)
            ZelSharedPtrDestruct(&r);
    }

    static UpcallLog* Of(void* data) { return static_cast<UpcallLog*>(data); }
    static std::string Id(const ZelRemoteParticipant* p) { return ZelRemoteParticipantGetIdCStr(p); }

    /* Fills every slot the client user and the room raise. */
    static void Install(ZelClientUserCallbacks* c, UpcallLog* log)
    {
        /* The log travels as a plain pointer, so it must outlive every upcall. ClientUserTest
           keeps it as a member and destructs the user in TearDown, before the log goes away. */
        c->userData = log;
        /* A result of 0 on a secure login is noted as "LoginComplete:0,secure". */
        c->LoginComplete = [](ZelClientUser*, int32_t r, ZelBool secure, void* d) {
            Of(d)->Note("LoginComplete:" + std::to_string(r) + (secure ? ",secure" : ""));
        };
        c->LogoutComplete = [](ZelClientUser*, int32_t r, void* d) { Of(d)->Note("LogoutComplete:" + std::to_string(r)); };
        c->ConnectionStatusChanged = [](ZelClientUser*, int32_t r, void* d) {
            Of(d)->Note("ConnectionStatusChanged:" + std::to_string(r));
        };
        c->RosterContactUpdated = [](ZelClientUser*, const ZelContact* contact, void* d) {
            Of(d)->Note("RosterContactUpdated:" + scripted::Text(&contact->id));
        };
        c->RosterContactRemoved = [](ZelClientUser*, const ZelString* id, void* d) {
            Of(d)->Note("RosterContactRemoved:" + scripted::Text(id));
        };
        c->DirectMessageReceipt = [](ZelClientUser*, const ZelString* sender, uint64_t id, void* d) {
            Of(d)->Note("DirectMessageReceipt:" + scripted::Text(sender) + "," + std::to_string(id));
        };
        /* The room is stored before the line is noted, so a test woken by the line finds it in
           rooms. The inner block must end before Note, which locks m itself; a std::mutex cannot
           be locked twice by one thread. */
        c->InviteToRoom = [](ZelClientUser*, const ZelRoom* room, const ZelRoomProperties*, const ZelContact*,
                             const char* text, void* d) {
            {
                std::lock_guard<std::mutex> hold(Of(d)->m);
                Of(d)->rooms.emplace_back();
                ZelSharedPtrConstructCopy(&Of(d)->rooms.back(), room);
            }
            /* A null text becomes an empty argument, since a std::string must not be built from a
               null pointer. */
            Of(d)->Note(std::string("InviteToRoom:") + (text != nullptr ? text : ""));
        };
        c->SubjectChanged = [](ZelClientUser*, const ZelRoom*, const char* s, void* d) {
            Of(d)->Note(std::string("SubjectChanged:") + s);
        };
        c->RoomCreated = [](ZelClientUser*, const ZelRoom*, int32_t r, void* d) {
            Of(d)->Note("RoomCreated:" + std::to_string(r));
        };
        c->RoomEntered = [](ZelClientUser*, const ZelRoom*, void* d) { Of(d)->Note("RoomEntered"); };
        c->RoomEnterFailed = [](ZelClientUser*, const ZelRoom*, int32_t r, void* d) {
            Of(d)->Note("RoomEnterFailed:" + std::to_string(r));
        };
        c->RoomExited = [](ZelClientUser*, const ZelRoom*, int32_t r, void* d) {
            Of(d)->Note("RoomExited:" + std::to_string(r));
        };
        c->MediaReflectorAcquired = [](ZelClientUser*, const ZelRoom*, const ZelConferenceInfo*, void* d) {
            Of(d)->Note("MediaReflectorAcquired");
        };
        c->MediaEnabled = [](ZelClientUser*, const ZelRoom*, void* d) { Of(d)->Note("MediaEnabled"); };
        c->MediaEnableFailed = [](ZelClientUser*, const ZelRoom*, int32_t r, void* d) {
            Of(d)->Note("MediaEnableFailed:" + std::to_string(r));
        };
        c->MediaDisabled = [](ZelClientUser*, const ZelRoom*, int32_t r, void* d) {
            Of(d)->Note("MediaDisabled:" + std::to_string(r));
        };
        c->RoomWatchdogExpired = [](ZelClientUser*, const ZelRoom*, int32_t w, void* d) {
            Of(d)->Note("RoomWatchdogExpired:" + std::to_string(w));
        };
        c->ParticipantAdded = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
            Of(d)->Note("ParticipantAdded:" + Id(p));
        };
        c->ParticipantUpdated = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
            Of(d)->Note("ParticipantUpdated:" + Id(p));
        };
        c->ParticipantRemoved = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
            Of(d)->Note("ParticipantRemoved:" + Id(p));
        };
        c->ParticipantClearanceChanged = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p,
                                            int32_t clearance, void* d) {
            Of(d)->Note("ParticipantClearanceChanged:" + Id(p) + "," + std::to_string(clearance));
        };
        c->ParticipantStateChanged = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
            Of(d)->Note("ParticipantStateChanged:" + Id(p));
        };
        c->RemoteMediaEnable = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
            Of(d)->Note("RemoteMediaEnable:" + Id(p));
        };
        c->RemoteMediaDisable = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
            Of(d)->Note("RemoteMediaDisable:" + Id(p));
        };
        c->RemoteSourceAdded = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p,
                                  const ZelRemoteSource* s, void* d) {
            Of(d)->Note("RemoteSourceAdded:" + Id(p) + "/" + ZelRemoteSourceGetIdCStr(s));
        };
        c->RemoteSourceUpdated = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p,
                                    const ZelRemoteSource* s, void* d) {
            Of(d)->Note("RemoteSourceUpdated:" + Id(p) + "/" + ZelRemoteSourceGetIdCStr(s));
        };
        c->RemoteSourceRemoved = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p,
                                    const ZelRemoteSource* s, void* d) {
            Of(d)->Note("RemoteSourceRemoved:" + Id(p) + "/" + ZelRemoteSourceGetIdCStr(s));
        };
        /* The line carries size, while the count entries of diff go to diffs. A participant "p1"
           moving from position 2 to 0 is kept as "p1 2 0". */
        c->SelectedParticipantsChanged = [](ZelClientUser*, const ZelRoom*, const ZelRoomSelectedEntry* diff,
                                            uint32_t count, uint32_t size, void* d) {
            std::vector<std::string> entries;
            for (uint32_t i = 0; i < count; ++i)
                entries.push_back(Id(&diff[i].participant) + " " + std::to_string(diff[i].oldPosition) + " " +
                                  std::to_string(diff[i].newPosition));
            {
                /* Stored ahead of the line, so that whoever waits for the line can read the
                   matching diff. */
                std::lock_guard<std::mutex> hold(Of(d)->m);
                Of(d)->diffs.push_back(entries);
            }
            Of(d)->Note("SelectedParticipantsChanged:" + std::to_string(size));
        };
    }
};

/* An application callback of a room or a call already running on a network thread when the
   application replaces it and frees what its data named, as a room or a call being destroyed does.
   The callback goes on only once the setter waits for it (or has returned), then reads its data. */
struct RunningCallback
{
    struct Data
    {
        /* Tells Expect that the callback is running; only then is the setter started, so the two
           are sure to overlap. */
        std::atomic<bool> entered{false};
        int value = 7;
    };
    /* These are static because the callback receives nothing but its data, which may be freed
       under it. They are shared by all uses, so only one Expect may run at a time. */
    static inline std::atomic<bool> freed{false};
    static inline std::function<bool()> setterWaits;
    static inline std::atomic<int> seen{0};

    static void Callback(const ZelSharedPtr*, void* data)
    {
        Data* d = static_cast<Data*>(data);
        d->entered = true;
        /* Two outcomes end this wait. A setter that waits for the callback makes setterWaits true
           with the data still alive; one that returns without waiting lets the data be deleted and
           freed be set, and the read below then touches freed memory, which is the error the test
           is after. */
        e2e::PollUntil([] { return setterWaits() || freed.load(); }, 30);
        seen = d->value;
    }
    /* set(callback, data) is the setter; raise() raises the callback as a network thread does. */
    static void Expect(std::function<void(void (*)(const ZelSharedPtr*, void*), void*)> set,
                       std::function<void()> raise, std::function<bool()> waits)
    {
        /* A previous Expect leaves freed true and seen at 7. Without the reset the callback would
           not wait for the setter, and an old 7 could pass for a new one. */
        freed = false;
        seen = 0;
        setterWaits = std::move(waits);
        Data* data = new Data;
        set(Callback, data);
        /* Raised on its own thread, because the callback blocks until the setter, started further
           down, waits or has returned. */
        std::thread raiser(raise);
        ASSERT_TRUE(e2e::PollUntil([&] { return data->entered.load(); }, 30));
        std::thread setter(
            [&]
            {
                set(nullptr, nullptr);
                /* Deleted only after the setter has returned, as an owner would do. Setting freed
                   afterwards means that a callback which sees it true finds the data already gone. */
                delete data;
                freed = true;
            });
        raiser.join();
        setter.join();
        EXPECT_EQ(seen.load(), 7) << "the callback read its data after the setter let it go";
        /* The predicate may refer to the test's locals, so it is dropped here, once both threads
           have ended and nothing can call it. */
        setterWaits = nullptr;
    }
};

/* Raises the media session's resources-changed event as its network threads raise owner
   callbacks: inside the session's stop guard, which the callback's owner may not free under it. */
inline void RaiseResourcesChangedInsideTheSession(ZelClientMediaSession* s)
{
    /* A refused entry ends the helper here, so the callback is not raised and ZelStopGuardLeave is
       not called without its entry. */
    ASSERT_TRUE(ZelStopGuardEnter(&s->stopGuard));
    /* This event has its own user data, unlike mediaStarted and connectivityComplete, which get
       the session's userData. */
    s->ownerCallbacks.resourcesChanged(s, s->ownerCallbacks.resourcesChangedUserData);
    ZelStopGuardLeave(&s->stopGuard);
}

/* Waits until the timer thread has dropped every last handle of a room or call handed to it. */
inline void AwaitDeferredReleases(ZelClientUser* user)
{
    ZelMutexHold hold(&user->lock);
    /* Fixed once before the loop, so repeated wake-ups do not stretch the total wait. */
    const ZelTime deadline = ZelTimeGetCurrentMonotonicTime() + 60000000000LL;
    /* The count is read again after each wake-up, since one may come while releases are still
       pending. A wait that fails ends the helper with a fatal failure. */
    while (user->pendingReleases > 0)
        ASSERT_TRUE(ZelConditionWaitUntil(&user->releasesDone, deadline));
}

/* The client module over one socket thread with UDP and TCP registered, a machine with one usable
   address, a client user whose upcalls go to `log`, and a scripted signaling user. */
class ClientUserTest : public MediaSessionTest
{
protected:
    ZelTcpTransport tcp;
    /* Lets TearDown leave tcp alone when the setup stopped before constructing it. */
    bool tcpBuilt = false;
    std::unique_ptr<fake_machine::Machine> machine;
    ZelClientUser user;
    bool userBuilt = false;
    UpcallLog log;
    /* The fixture owns one reference, released in TearDown. */
    scripted::User* signaling = nullptr;

    /* Called from within SetUp, so an override cannot rely on anything a derived SetUp prepares
       after calling this one. */
    virtual std::vector<std::string> MachineAddresses() { return {"127.0.0.1"}; }

    void SetUp() override
    {
        MediaSessionTest::SetUp();
        /* A failed ASSERT returns only from the function it stands in, so a failure in the base
           setup has to be looked for here. */
        if (HasFatalFailure())
            return;
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        tcpBuilt = true;
        /* The default manager is not part of the fixture, so TearDown has to take both transports
           out again before they are destroyed. */
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), transport));
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), ZelTcpTransportGetTransport(&tcp)));
        /* The machine is in place before the user is constructed and is reset only after the user
           is destructed, so the user does not run without it. */
        machine = std::make_unique<fake_machine::Machine>(MachineAddresses());
        ASSERT_TRUE(machine->Settle());
        ASSERT_NE(ZelClientUserConstruct(&user, Timers(), nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
        userBuilt = true;
        ZelClientUserCallbacks callbacks{};
        UpcallLog::Install(&callbacks, &log);
        ZelClientUserSetCallbacks(&user, &callbacks);
        signaling = scripted::User::Create();
    }
    void TearDown() override
    {
        /* Goes first, because the user was built on the things released below. */
        if (userBuilt)
            ZelClientUserDestruct(&user);
        if (signaling != nullptr)
        {
            signaling->Sync();
            /* With the user gone, only the fixture's own reference may be left; a higher count
               means that something kept one. */
            EXPECT_EQ(signaling->RefCount(), 1);
            signaling->Release();
        }
        machine.reset();
        if (tcpBuilt)
        {
            ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), ZelTcpTransportGetTransport(&tcp));
            ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), transport);
            /* Stopped before tcp is destructed, because tcp was constructed on this loop's socket
               engine. */
            ZelSocketTimerLoopStop(&loop);
            ZelTcpTransportDestruct(&tcp);
        }
        MediaSessionTest::TearDown();
    }

    /* Logged in through the scripted user. */
    void LogIn()
    {
        ASSERT_EQ(ZelClientUserLogin(&user, &signaling->iface), 0);
        /* The login call only starts the login; this plays the service's answer, with 0 for
           success. */
        signaling->LoginCompleted(0);
        signaling->Sync();
        ASSERT_EQ(ZelClientUserGetState(&user), ZEL_CLIENTUSER_LoggedIn);
    }
};

/* A logged-in user with a room over a scripted membership. */
class RoomTest : public ClientUserTest
{
protected:
    ZelRoom room;
    bool roomBuilt = false;
    scripted::Membership* membership = nullptr;
    std::atomic<int> membershipsDestroyed{0};
    /* Read by BuildRoom during SetUp, so a derived fixture must set it before calling
       RoomTest::SetUp, as RoomOnTestAllocatorTest does. */
    ZelAllocator* roomAllocator = ZelAllocatorGetDefault();

    /* Plain sockets, whose connections start at once; with ICE they gather first. */
    virtual bool UseIce() { return false; }
    void SetUp() override
    {
        ClientUserTest::SetUp();
        if (HasFatalFailure())
            return;
        /* Set before the room is built, so the room's whole life runs under the one setting. */
        ZelClientUserSetIceEnabled(&user, UseIce() ? ZEL_TRUE : ZEL_FALSE);
        LogIn();
        BuildRoom();
        /* Drops the lines left by the login, so that tests see only the upcalls they cause. */
        log.Clear();
    }
    /* A new room over a new membership, listening to it. */
    void BuildRoom()
    {
        /* An earlier membership is overwritten, not released. A test that builds a second room
           must first drop the old room and release its membership. */
        membership = scripted::Membership::Create(&membershipsDestroyed);
        ASSERT_NE(ZelRoomConstructFromMembership(&room, &user, &membership->iface, ZEL_TRUE, nullptr, nullptr,
                                                 roomAllocator),
                  nullptr);
        roomBuilt = true;
        /* Connected by hand and only now, because the listener lives inside the room's
           implementation, which exists once construction has succeeded. */
        membership->listener = reinterpret_cast<ZelSignalingMembershipListener*>(&Impl()->membershipListener);
    }
    void TearDown() override
    {
        /* The room holds on to the membership, so it has to go before the reference count below
           can fall to 1. */
        DropRoom();
        if (membership != nullptr)
        {
            /* A watchdog's or a report's thread may still be letting its hold go. */
            EXPECT_TRUE(e2e::PollUntil([&] { return membership->RefCount() == 1; }, 30)) << membership->RefCount();
            membership->Release();
        }
        ClientUserTest::TearDown();
    }
    void DropRoom()
    {
        /* Makes a second call harmless: IceRoomTest drops the room early, ahead of its relay, and
           RoomTest::TearDown then calls this again. */
        if (!roomBuilt)
            return;
        ZelRoomTerminate(&room);
        ZelSharedPtrDestruct(&room);
        roomBuilt = false;
    }
    ZelRoomImpl* Impl() { return ZelRoomGetImpl(&room); }
    void Enter()
    {
        ASSERT_TRUE(ZelRoomEnter(&room));
        /* Plays the membership's answer to the request, with 0 for success. */
        membership->Entered(0);
        ASSERT_EQ(ZelRoomGetEnterState(&room), ZEL_ROOMENTERSTATE_Entered);
    }
    /* What the media session reports when its connections are up, or failed. */
    void MediaStarted()
    {
        ZelClientMediaSession* s = &Impl()->mediaSession;
        s->ownerCallbacks.mediaStarted(s, s->userData);
    }
    void Connectivity(bool ok)
    {
        /* Called directly on the test's thread. False counts as a lost connection: an enabled room
           goes to Failing and asks the membership to disable media, while true asks for nothing. */
        ZelClientMediaSession* s = &Impl()->mediaSession;
        s->ownerCallbacks.connectivityComplete(s, ok ? ZEL_TRUE : ZEL_FALSE, s->userData);
    }
    /* Audio and video connections over the loopback UDP transport. */
    void LocalConnections(ConnectionList* list)
    {
        list->Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"PCMU", 8000}});
        list->Add(transport, 2, ZEL_MEDIA_TYPE_Video, {{"VID", 90000}});
    }
    /* Entered, media enabled over real connections (the route answered by the membership). */
    void EnableMedia()
    {
        /* Call Enter first, since a media-enabled report before entry is ignored and the room
           would stay in Enabling. It also relies on plain sockets: with ICE the connections may
           still be gathering when the route arrives, so the room need not reach Enabling at once. */
        ConnectionList local;
        LocalConnections(&local);
        ASSERT_TRUE(ZelRoomEnableMedia(&room, nullptr, &local.v));
        membership->RouteAcquired(); /* the connections came up inside the enable */
        ASSERT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Enabling);
        membership->MediaEnabled();
        ASSERT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Enabled);
    }
};

/* Encodes count 20 ms frames of 160 distinct samples on the source; the samples of all, in order. */
/* The test plug-ins hand what they encode and decode straight to the core's hosts. */
inline void DeliverToHosts(testcodec::TestCodecConfig* codec)
{
    /* Neither lambda captures anything, so the config can keep them after this function returns;
       the encoder or decoder passed in is all they need. */
    codec->deliverPacket = [](ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info,
                              void*) { ZelMediaEncoderHostDeliverFrame(encoder, packet, info, 0, 0); };
    codec->deliverFrame = [](ZelMediaDecoder* decoder, const ZelSharedPtr* frame, void*) {
        ZelMediaDecoderHostDeliverFrame(decoder, frame, nullptr);
    };
}

/* Sample i of frame f is f * 1000 + i * 37, negated for odd i, so sample 3 of frame 2 is -2111.
   The values fit 16 bits up to frame 26, whose largest magnitude is 26000 + 5883 = 31883; from
   frame 27 on the cast changes some of them. The returned vector holds the values after the cast. */
inline std::vector<int16_t> SendTestAudio(ZelLocalSource* source, int count)
{
    std::vector<int16_t> all;
    for (int f = 0; f < count; ++f)
    {
        std::vector<int16_t> samples(160);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = (int16_t)((f * 1000 + (int)i * 37) * (i % 2 ? -1 : 1));
        all.insert(all.end(), samples.begin(), samples.end());
        ZelMediaFormat format;
        ZelMediaFormatConstructCStr(&format, "in16");
        ZelAudioFrame frame;
        /* The 160 samples of two bytes make 320 bytes, and at 8000 samples a second they last 20
           ms. */
        ZelAudioFrameConstruct(&frame, &format, samples.data(), 320, 160, 8000, 1, nullptr, ZelAllocatorGetDefault());
        /* EXPECT is used because ASSERT cannot return from a function with a result. A refused
           frame is reported, yet its samples stay in the returned vector. */
        EXPECT_EQ(ZelLocalSourceEncodeFrame(source, &frame), ZEL_CLIENTSENDER_OK);
        ZelAudioFrameDestruct(&frame);
    }
    return all;
}

#endif
