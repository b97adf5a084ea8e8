#ifndef ZEL_CLIENT_TESTS_ZELCALLEND_H
#define ZEL_CLIENT_TESTS_ZELCALLEND_H

/* One end of a one-to-one call of the client core: the client user, the call the test holds and
 * every upcall as a line, over scripted signaling or a real road. */

#include "Zel/Client/ZelCall.h"
#include "Zel/Client/tests/ZelRoomFixture.h"
#include "Zel/Ice/ZelMediaConnection.h"

#include <atomic>
#include <chrono>
#include <thread>

/* One end of a call: its user, its signaling when scripted, the call the test holds and what it heard. */
struct CallEnd
{
    std::string name;
    ZelClientUser user;
    bool userBuilt = false;
    UpcallLog log;
    scripted::User* signaling = nullptr;
    ZelCall call{};
    std::mutex m;
    std::condition_variable cv;
    std::vector<int16_t> samples; /* every audio sample PeerMediaReceived carried, in order */
    std::vector<ZelRemoteSource> peerSources;
    std::atomic<bool> dropOnMedia{false}; /* the application lets its call go from inside a media upcall */
    bool dropped = false;                 /* under m */
    std::thread::id droppedOn;            /* under m: the thread whose upcall let the call go */

    ~CallEnd()
    {
        for (ZelRemoteSource& s : peerSources)
            ZelSharedPtrDestruct(&s);
        ZelSharedPtrDestruct(&call);
    }
    static CallEnd* Of(void* d) { return static_cast<CallEnd*>(d); }
    std::vector<std::string> Lines() { return log.Lines(); }
};

/* Every call upcall of the client user as a line of the end's log; media samples kept in order. */
inline void InstallCallUpcalls(ZelClientUserCallbacks* c, CallEnd* e)
{
    c->userData = e;
    static const auto note = [](void* d, const std::string& line) { CallEnd::Of(d)->log.Note(line); };
    static const auto id = [](const ZelRemoteParticipant* p) { return UpcallLog::Id(p); };
    c->InviteToCall = [](ZelClientUser*, const ZelSharedPtr* call, void* d) {
        ZelSharedPtrClear(&CallEnd::Of(d)->call);
        ZelSharedPtrConstructCopy(&CallEnd::Of(d)->call, call);
        note(d, "InviteToCall");
    };
    c->CallAnswered = [](ZelClientUser*, const ZelSharedPtr*, void* d) { note(d, "CallAnswered"); };
    c->CallEnded = [](ZelClientUser*, const ZelSharedPtr*, int32_t r, void* d) {
        note(d, "CallEnded:" + std::to_string(r));
    };
    c->CallWatchdogExpired = [](ZelClientUser*, const ZelSharedPtr*, int32_t which, void* d)
    { note(d, "CallWatchdogExpired:" + std::to_string(which)); };
    c->PeerCreated = [](ZelClientUser*, const ZelSharedPtr*, const ZelRemoteParticipant* p, void* d) {
        note(d, "PeerCreated:" + id(p));
    };
    c->PeerDestroyed = [](ZelClientUser*, const ZelSharedPtr*, const ZelRemoteParticipant* p, void* d) {
        note(d, "PeerDestroyed:" + id(p));
    };
    c->LocalSourceShown =
        [](ZelClientUser*, const ZelSharedPtr*, const ZelLocalSource* s, const ZelShowParameters*, void* d)
    { note(d, std::string("LocalSourceShown:") + ZelLocalSourceGetIdCStr(s)); };
    c->LocalSourceHidden = [](ZelClientUser*, const ZelSharedPtr*, const ZelLocalSource* s, void* d) {
        note(d, std::string("LocalSourceHidden:") + ZelLocalSourceGetIdCStr(s));
    };
    c->PeerSourceAdded = [](ZelClientUser*, const ZelSharedPtr*, const ZelRemoteParticipant* p,
                            const ZelRemoteSource* s, void* d) {
        {
            std::lock_guard<std::mutex> hold(CallEnd::Of(d)->m);
            CallEnd::Of(d)->peerSources.emplace_back();
            ZelSharedPtrConstructCopy(&CallEnd::Of(d)->peerSources.back(), s);
        }
        note(d, "PeerSourceAdded:" + id(p) + "/" + ZelRemoteSourceGetIdCStr(s));
    };
    c->PeerSourceRemoved = [](ZelClientUser*, const ZelSharedPtr*, const ZelRemoteParticipant* p,
                              const ZelRemoteSource* s, void* d) {
        note(d, "PeerSourceRemoved:" + id(p) + "/" + ZelRemoteSourceGetIdCStr(s));
    };
    c->PeerMediaReceived = [](ZelClientUser*, const ZelSharedPtr*, const ZelRemoteSource*,
                              const ZelSharedPtr* frame, void* d) {
        const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(frame);
        const int16_t* samples = static_cast<const int16_t*>(impl->data);
        CallEnd* e = CallEnd::Of(d);
        if (e->dropOnMedia.exchange(false))
        {
            /* The test thread waits for dropped and touches neither meanwhile. */
            for (ZelRemoteSource& source : e->peerSources)
                ZelSharedPtrDestruct(&source);
            e->peerSources.clear();
            ZelSharedPtrClear(&e->call);
            std::lock_guard<std::mutex> hold(e->m);
            e->dropped = true;
            e->droppedOn = std::this_thread::get_id();
            e->cv.notify_all();
            return;
        }
        std::lock_guard<std::mutex> hold(CallEnd::Of(d)->m);
        CallEnd::Of(d)->samples.insert(CallEnd::Of(d)->samples.end(), samples, samples + impl->size / 2);
        CallEnd::Of(d)->cv.notify_all();
    };
}


/* The end's client user with the tests' L16 plug-ins, no ICE and one audio connection over the
   transport on loopback. */
inline void BuildCallEnd(CallEnd* e, const char* name, ZelTimerManager* timers, ZelTransport* transport,
                         testcodec::TestCodecConfig* codec)
{
    e->name = name;
    ASSERT_NE(ZelClientUserConstruct(&e->user, timers, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    e->userBuilt = true;
    ZelClientUserCallbacks callbacks{};
    InstallCallUpcalls(&callbacks, e);
    ZelClientUserSetCallbacks(&e->user, &callbacks);
    ZelCodecTableSetEncoder(&e->user.codecTable, "L16", &testcodec::kAudioEncoderOps, codec);
    ZelCodecTableSetDecoder(&e->user.codecTable, "L16", &testcodec::kAudioDecoderOps, codec);
    ZelClientUserSetIceEnabled(&e->user, ZEL_FALSE);
    ConnectionList local;
    local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
    local.v.begin[0].transportKind = 2;
    ASSERT_TRUE(ZelConnectionAddOwnExtensionHeaders(local.v.begin, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelClientUserSetMediaConnections(&e->user, &local.v));
}

inline bool HasCodec(ZelLocalSource* source)
{
    ZelSharedPtr media;
    ZelSharedPtrConstructDefault(&media);
    const bool has = ZelLocalSourceGetMedia(source, &media);
    ZelSharedPtrDestruct(&media);
    return has;
}

/* The callee's microphone, announced to the caller, shown at her request and heard by her sample for
   sample; it stays enabled in `mic` for the caller's hang-up. */
inline void CalleeAudioReachesCaller(CallEnd* caller, CallEnd* callee, const std::string& calleeId, ZelLocalSource* mic,
                                     int seconds = 60)
{
    ASSERT_NE(ZelCallConstructLocalSource(&callee->call, mic, 0, nullptr, "microphone", nullptr,
                                          ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(mic), ZEL_REGISTER_OK);
    const std::string micId = ZelLocalSourceGetIdCStr(mic);
    ASSERT_TRUE(caller->log.WaitFor("PeerSourceAdded:" + calleeId + "/" + micId, seconds))
        << ::testing::PrintToString(caller->Lines());
    ZelRemoteSource heard;
    {
        std::lock_guard<std::mutex> hold(caller->m);
        ASSERT_EQ(caller->peerSources.size(), 1u);
        ZelSharedPtrConstructCopy(&heard, &caller->peerSources[0]);
    }
    EXPECT_TRUE(ZelRemoteSourceShow(&heard, nullptr));
    ZelSharedPtrDestruct(&heard);
    ASSERT_TRUE(callee->log.WaitFor("LocalSourceShown:" + micId, seconds)) << ::testing::PrintToString(callee->Lines());
    /* The far side's answer to the announcement gives the microphone its codec. */
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool coded = false;
    while (!(coded = HasCodec(mic)) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(coded);
    const std::vector<int16_t> sent = SendTestAudio(mic, 25);
    std::unique_lock<std::mutex> lock(caller->m);
    EXPECT_TRUE(caller->cv.wait_for(lock, std::chrono::seconds(seconds),
                                    [&] { return caller->samples.size() >= sent.size(); }))
        << caller->samples.size() << " of " << sent.size() << " samples";
    EXPECT_EQ(caller->samples, sent);
}

/* The caller hangs up: her peer's source, the peer, then the call end; the callee hears she ended it. */
inline void CallerHangsUp(CallEnd* caller, CallEnd* callee, const std::string& callerId, const std::string& calleeId,
                          const std::string& micId)
{
    caller->log.Clear();
    callee->log.Clear();
    ASSERT_TRUE(ZelCallHangUp(&caller->call));
    EXPECT_TRUE(caller->log.WaitFor("CallEnded:0", 60));
    EXPECT_TRUE(callee->log.WaitFor("CallEnded:5", 60));
    EXPECT_EQ(caller->Lines(), (std::vector<std::string>{"PeerSourceRemoved:" + calleeId + "/" + micId,
                                                         "PeerDestroyed:" + calleeId, "CallEnded:0"}));
    EXPECT_EQ(callee->Lines(), (std::vector<std::string>{"PeerDestroyed:" + callerId, "CallEnded:5"}));
}

/* Hangs up what is still connected and lets go of the ends' calls, sources and users. */
inline void DropCallEnds(std::initializer_list<CallEnd*> ends)
{
    for (CallEnd* e : ends)
        if (e->call.object != nullptr)
            ZelCallHangUp(&e->call);
    for (CallEnd* e : ends)
    {
        {
            std::lock_guard<std::mutex> hold(e->m);
            for (ZelRemoteSource& s : e->peerSources)
                ZelSharedPtrDestruct(&s);
            e->peerSources.clear();
        }
        ZelSharedPtrClear(&e->call);
        if (e->userBuilt)
            ZelClientUserDestruct(&e->user);
        e->userBuilt = false;
    }
}

#endif
