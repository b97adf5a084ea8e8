/* Calls between two public users signed in to ejabberd, over the engine's own Jingle sessions: the
   caller's call offered to the callee, accepted, both ends entered with the other as participant and
   the callee's hang-up reported to the caller; each end decoding the other's camera and microphone;
   a refused call; a call to a user who is not online. */
#include "api/QuiloCall.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloUser.h"
#include "api/devices/QuiloLocalMicrophoneImpl.h"
#include "api/include/quilo/QuiloFrames.h"
#include "api/tests/QuiloVirtualCameraTestSupport.h"
#include "audio/ZelAudioFrame.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/EjabberdServer.h"
#include "tests/support/SyntheticMedia.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* What one user's application heard, in order, and the calls it was handed. */
struct Heard : e2e::EventLog
{
    QuiloCall created{};
    QuiloCall offered{};
    /* Run inside the offer's report, as an application that answers at once does. */
    std::function<void(QuiloCall*)> answer;
    Heard() { limit = std::chrono::seconds(150); }
    /* The first event that starts with prefix, waited for. */
    std::string WaitForPrefix(const std::string& prefix)
    {
        std::string found;
        Until([&] {
            for (const std::string& e : events)
                if (e.rfind(prefix, 0) == 0)
                {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }
};

Heard* OfUser_(QuiloUser* user)
{
    return static_cast<Heard*>(QuiloUserGetUserData(user));
}
Heard* OfCall_(QuiloCall* call)
{
    return static_cast<Heard*>(QuiloCallGetUserData(call));
}

std::string Text_(const ZelString* s)
{
    return s != nullptr && ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : "";
}

void OnLoginComplete_(QuiloUser* user, QuiloUserLoginResult result, ZelBool)
{
    OfUser_(user)->Add("login " + std::to_string(result));
}
void OnLoggedOut_(QuiloUser* user, QuiloUserLogoutReason reason)
{
    OfUser_(user)->Add("logged out " + std::to_string(reason));
}
void OnCreated_(QuiloUser* user, QuiloCall* call, QuiloUserCallCreateResult result, const ZelString*)
{
    Heard* heard = OfUser_(user);
    QuiloCallSetUserData(call, heard);
    ZelSharedPtrConstructCopy(&heard->created, call);
    heard->Add("created " + std::to_string(result));
}
void OnOffered_(QuiloUser* user, QuiloCall* call, const QuiloContact* caller)
{
    Heard* heard = OfUser_(user);
    QuiloCallSetUserData(call, heard);
    ZelSharedPtrConstructCopy(&heard->offered, call);
    heard->Add("offered by " + (caller != nullptr ? Text_(&caller->id) : std::string("nobody")));
    if (heard->answer)
        heard->answer(call);
}
void OnInitiated_(QuiloCall* call, QuiloCallInitiatedResult result, QuiloParticipant* participant)
{
    OfCall_(call)->Add("initiated " + std::to_string(result) + " " + (participant != nullptr ? "participant" : "none"));
}
void OnEnded_(QuiloCall* call, QuiloParticipant*, QuiloCallEndReason reason)
{
    OfCall_(call)->Add("ended " + std::to_string(reason));
}

/* How many participants an entered call has. */
size_t Participants_(QuiloCall* call)
{
    ZelVector_QuiloParticipant participants;
    ZelVector<ZelSharedPtr>* list = reinterpret_cast<ZelVector<ZelSharedPtr>*>(&participants);
    ZelVectorConstructDefault(list, ZelAllocatorGetDefault());
    size_t count = 0;
    if (QuiloCallGetParticipants(call, &participants))
        count = static_cast<size_t>(participants.end - participants.begin);
    ZelVectorDestruct(list);
    return count;
}

/* What one user decoded of its peer: frame numbers read back from the pictures, in arrival order,
   and the sound as mono samples. */
struct Decoded
{
    std::mutex m;
    std::vector<uint32_t> numbers;
    uint32_t unreadable = 0;
    std::vector<float> sound;
    uint32_t rate = 0;
    std::vector<ZelSharedPtr> cameras, microphones; /* the remote devices, kept to listen to */

    /* Copies of one list, to call the endpoint with outside m: its frame callbacks take m under the
       renderer's locks. The caller destroys them. */
    std::vector<ZelSharedPtr> Copies(bool ofCameras)
    {
        std::lock_guard<std::mutex> hold(m);
        std::vector<ZelSharedPtr> copies;
        for (const ZelSharedPtr& d : ofCameras ? cameras : microphones)
        {
            copies.emplace_back();
            ZelSharedPtrConstructCopy(&copies.back(), &d);
        }
        return copies;
    }
};

void Destroy_(std::vector<ZelSharedPtr>* handles)
{
    for (ZelSharedPtr& h : *handles)
        ZelSharedPtrDestruct(&h);
    handles->clear();
}

/* The two receivers of the media case, found by the user each remote device is added for. */
struct Receivers
{
    const void* users[2] = {nullptr, nullptr};
    Decoded decoded[2];
    std::mutex m;
    std::map<const void*, Decoded*> byDevice;

    Decoded* OfUser(const QuiloUser* user)
    {
        for (int i = 0; i < 2; ++i)
            if (user != nullptr && user->object == users[i])
                return &decoded[i];
        return nullptr;
    }
    Decoded* OfDevice(const ZelSharedPtr* device)
    {
        std::lock_guard<std::mutex> hold(m);
        auto found = byDevice.find(device->object);
        return found != byDevice.end() ? found->second : nullptr;
    }
    void Keep(const ZelSharedPtr* device, const QuiloUser* user, bool camera)
    {
        Decoded* d = OfUser(user);
        if (d == nullptr)
            return;
        {
            std::lock_guard<std::mutex> hold(m);
            byDevice[device->object] = d;
        }
        std::lock_guard<std::mutex> hold(d->m);
        ZelSharedPtr copy;
        ZelSharedPtrConstructCopy(&copy, device);
        (camera ? d->cameras : d->microphones).push_back(copy);
    }
    ~Receivers()
    {
        for (Decoded& d : decoded)
            for (std::vector<ZelSharedPtr>* list : {&d.cameras, &d.microphones})
                for (ZelSharedPtr& p : *list)
                    ZelSharedPtrDestruct(&p);
    }
};

Receivers* gReceivers = nullptr;

void OnRemoteCameraAdded_(const QuiloEndpoint*, const QuiloRemoteCamera* camera, const QuiloUser* user,
                          const QuiloCall*, const QuiloRoom*, const QuiloParticipant*)
{
    if (gReceivers != nullptr)
        gReceivers->Keep(camera, user, true);
}
void OnRemoteMicrophoneAdded_(const QuiloEndpoint*, const QuiloRemoteMicrophone* microphone, const QuiloUser* user,
                              const QuiloCall*, const QuiloRoom*, const QuiloParticipant*)
{
    if (gReceivers != nullptr)
        gReceivers->Keep(microphone, user, false);
}

void OnRemoteCameraFrame_(const QuiloEndpoint*, const QuiloRemoteCamera* camera, const QuiloParticipant*,
                          const QuiloVideoFrame* frame)
{
    Decoded* d = gReceivers != nullptr ? gReceivers->OfDevice(camera) : nullptr;
    if (d == nullptr)
        return;
    uint32_t number = 0, clock = 0;
    const bool read = synthetic::ReadPicture(QuiloVideoFrameGetData(frame) + QuiloVideoFrameGetOffsetY(frame),
                                             QuiloVideoFrameGetPitchY(frame), QuiloVideoFrameGetWidthY(frame),
                                             QuiloVideoFrameGetHeightY(frame), &number, &clock);
    std::lock_guard<std::mutex> hold(d->m);
    if (read)
        d->numbers.push_back(number);
    else
        ++d->unreadable;
}

void OnRemoteMicrophoneFrame_(const QuiloEndpoint*, const QuiloRemoteMicrophone* microphone, const QuiloParticipant*,
                              const QuiloAudioFrame* frame)
{
    Decoded* d = gReceivers != nullptr ? gReceivers->OfDevice(microphone) : nullptr;
    if (d == nullptr)
        return;
    const std::string format = Text_(QuiloAudioFrameGetFormat(frame));
    const uint32_t channels = QuiloAudioFrameGetNumberOfChannels(frame);
    const uint32_t samples = QuiloAudioFrameGetNumberOfSamples(frame);
    const uint8_t* data = QuiloAudioFrameGetData(frame);
    if (channels == 0 || data == nullptr || (format != "in16" && format != "fl32"))
        return;
    std::vector<float> mono;
    double energy = 0;
    for (uint32_t i = 0; i + channels <= samples; i += channels)
    {
        float sample;
        if (format == "fl32")
            memcpy(&sample, data + (size_t)i * 4, 4);
        else
        {
            int16_t value;
            memcpy(&value, data + (size_t)i * 2, 2);
            sample = value / 32768.0f;
        }
        mono.push_back(sample);
        energy += (double)sample * sample;
    }
    /* Only the bursts: the pauses between them are silence or the decoder's comfort noise. */
    if (mono.empty() || energy / (double)mono.size() < 0.03 * 0.03)
        return;
    std::lock_guard<std::mutex> hold(d->m);
    d->rate = QuiloAudioFrameGetSampleRate(frame);
    d->sound.insert(d->sound.end(), mono.begin(), mono.end());
}

/* A user's virtual camera and microphone, fed by the test: the synthetic picture at 320x180 and 15
   frames per second, and a tone in 20 ms frames, in bursts of 280 ms every 780 ms: the encoder's
   discontinuous transmission leaves most of a steady tone out, as it does with a steady noise. */
struct Sender
{
    QuiloLocalCamera camera{};
    QuiloLocalMicrophone microphone{};
    bool cameraBuilt = false, microphoneBuilt = false;
    synthetic::Tone tone;

    static constexpr uint32_t kWidth = 320, kHeight = 180, kFps = 15;

    static ZelBool StartNothing_(const QuiloLocalMicrophone*, uint32_t, uint32_t, uint32_t, int64_t, void*)
    {
        return ZEL_TRUE;
    }
    static void StopNothing_(const QuiloLocalMicrophone*, void*) {}

    bool Build(QuiloEndpoint* endpoint, const std::string& name, double hz)
    {
        tone.hz = hz;
        cameraBuilt = quilo_camera_test::MakeVirtualCamera(&camera, endpoint, (name + "-cam").c_str(),
                                                           (name + " camera").c_str(), kWidth, kHeight,
                                                           1000000000LL / kFps);
        microphoneBuilt = QuiloLocalMicrophoneConstructVirtual(&microphone, endpoint, (name + "-mic").c_str(),
                                                               (name + " microphone").c_str(), StartNothing_,
                                                               StopNothing_, nullptr,
                                                               ZelAllocatorGetDefault()) != nullptr;
        return cameraBuilt && microphoneBuilt;
    }
    void SendPicture(uint32_t number)
    {
        const std::vector<uint8_t> bytes = synthetic::Picture(kWidth, kHeight, number, synthetic::ClockMs());
        ZelVideoFrame picture;
        if (ZelVideoFrameConstruct(&picture, ZEL_MEDIAFORMAT_I420, kWidth, kHeight, bytes.data(), bytes.size(),
                                   nullptr, ZelAllocatorGetDefault()) == nullptr)
            return;
        QuiloLocalCameraAddVideoFrame(&camera, &picture);
        ZelVideoFrameDestruct(&picture);
    }
    void SendSound(uint32_t frameNumber)
    {
        std::vector<float> samples(tone.rate / 50);
        tone.Fill(samples.data(), samples.size());
        if (frameNumber % 39 >= 14)
            std::fill(samples.begin(), samples.end(), 0.0f);
        ZelMediaFormat format;
        ZelMediaFormatConstructCStr(&format, "fl32");
        ZelAudioFrame frame;
        if (ZelAudioFrameConstruct(&frame, &format, samples.data(), (uint32_t)(samples.size() * 4),
                                   (uint32_t)samples.size(), tone.rate, 1, nullptr, ZelAllocatorGetDefault()) == nullptr)
            return;
        QuiloLocalMicrophoneAddAudioFrame(&microphone, &frame);
        ZelAudioFrameDestruct(&frame);
    }
    ~Sender()
    {
        if (cameraBuilt)
            QuiloLocalCameraDestruct(&camera);
        if (microphoneBuilt)
            QuiloLocalMicrophoneDestruct(&microphone);
    }
};

class QuiloCallE2eTest : public ::testing::Test
{
  protected:
    static e2e::EjabberdServer* server;
    static e2e::Process* component;
    static std::string dir;
    QuiloEndpoint endpoint{};
    QuiloUser alice{}, bob{};
    Heard aliceHeard, bobHeard;
    bool endpointBuilt = false;

    static void SetUpTestSuite()
    {
        if (getuid() != 0)
            return;
        e2e::EjabberdOptions options;
        options.directTls = false;
        options.componentName = "rooms.localhost";
        options.componentSecret = "c0mp";
        const std::string why =
            e2e::StartSuiteServer(server, dir, "quilocall", options, {"bob secret2", "carol secret3"},
                                  &component, QUILO_CONFERENCE_COMPONENT);
        if (!why.empty())
            ADD_FAILURE() << why;
    }

    static void TearDownTestSuite() { e2e::StopSuiteServer(server, dir, &component); }

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        ASSERT_TRUE(server != nullptr && server->running);
        endpointBuilt =
            QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "fatal",
                                   nullptr, nullptr, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(endpointBuilt);
        LogIn(&alice, &aliceHeard, "alice@localhost", "secret1");
        LogIn(&bob, &bobHeard, "bob@localhost", "secret2");
    }

    void LogIn(QuiloUser* user, Heard* heard, const char* name, const char* password)
    {
        ASSERT_NE(QuiloUserConstruct(user, &endpoint, ZelAllocatorGetDefault()), nullptr);
        QuiloUserSetUserData(user, heard);
        QuiloUserSetLoginTimeout_(user, 120 * 1000000000LL);
        ASSERT_TRUE(QuiloUserSetCA(user, nullptr, (dir + "/ca.crt").c_str(), nullptr));
        QuiloUserRegisterCallEventListener(user, OnOffered_);
        ASSERT_TRUE(QuiloUserLogin(user, name, password, "localhost", server->starttlsPort, "xmpp", OnLoginComplete_,
                                   OnLoggedOut_, nullptr, nullptr, nullptr));
        ASSERT_TRUE(heard->WaitFor("login 0")) << ::testing::PrintToString(heard->All());
    }

    void TearDown() override
    {
        for (Heard* h : {&aliceHeard, &bobHeard})
            for (QuiloCall* c : {&h->created, &h->offered})
                if (c->object != nullptr)
                {
                    QuiloCallHangUp(c);
                    ZelSharedPtrClear(c);
                }
        for (QuiloUser* u : {&alice, &bob})
            if (u->object != nullptr)
            {
                /* A callback still returning holds a reference of its own. */
                e2e::PollUntil([&] { return u->refCount->useCount.load() == 1; });
                QuiloUserDestruct(u);
            }
        if (endpointBuilt)
            QuiloEndpointDestruct(&endpoint);
        QuiloUserAwaitReleases_();
    }

    /* Where the user is signed in: a call goes to one resource of a user. */
    static std::string FullJid(QuiloUser* user)
    {
        ZelSignalingUser* signaling = static_cast<QuiloUserImpl*>(user->object)->clientUser.signalingUser;
        if (signaling == nullptr)
            return "";
        ZelSignalingConnection* c = signaling->table->GetConnection(signaling);
        return c != nullptr ? Text_(c->table->GetJid(c)) : "";
    }

    /* Alice's call to that address, initiated. */
    void Call(const char* address)
    {
        ASSERT_NE(std::string(address).find('/'), std::string::npos) << address;
        ASSERT_TRUE(QuiloUserCreateCall(&alice, address, "token-1", OnCreated_));
        ASSERT_TRUE(aliceHeard.WaitFor("created 0"));
        ASSERT_EQ(QuiloCallGetState_(&aliceHeard.created), QUILO_CALL_Calling);
        ASSERT_TRUE(QuiloCallInitiate(&aliceHeard.created, OnInitiated_, OnEnded_));
    }
    /* The state follows the listener's report on the session's thread. */
    static bool Reaches(QuiloCall* call, QuiloCallState state)
    {
        return e2e::PollUntil([&] { return QuiloCallGetState_(call) == state; });
    }
};

e2e::EjabberdServer* QuiloCallE2eTest::server = nullptr;
e2e::Process* QuiloCallE2eTest::component = nullptr;
std::string QuiloCallE2eTest::dir;

TEST_F(QuiloCallE2eTest, BothEnterWithTheirPeerAndTheCalleesHangUpEndsTheCaller)
{
    Call(FullJid(&bob).c_str());
    /* Alice is not in Bob's roster: the offer comes without her contact. */
    ASSERT_FALSE(bobHeard.WaitForPrefix("offered by").empty()) << ::testing::PrintToString(bobHeard.All());
    ASSERT_EQ(QuiloCallGetState_(&bobHeard.offered), QUILO_CALL_Calling);
    QuiloCallAccept(&bobHeard.offered, OnInitiated_, OnEnded_);
    /* Neither is in the other's roster: each peer is a participant without a contact. */
    EXPECT_TRUE(aliceHeard.WaitFor("initiated 0 participant")) << ::testing::PrintToString(aliceHeard.All());
    EXPECT_TRUE(bobHeard.WaitFor("initiated 0 participant")) << ::testing::PrintToString(bobHeard.All());
    EXPECT_EQ(QuiloCallGetState_(&aliceHeard.created), QUILO_CALL_Entered);
    EXPECT_EQ(QuiloCallGetState_(&bobHeard.offered), QUILO_CALL_Entered);
    EXPECT_EQ(Participants_(&aliceHeard.created), 1u);
    EXPECT_EQ(Participants_(&bobHeard.offered), 1u);

    QuiloCallHangUp(&bobHeard.offered);
    EXPECT_TRUE(aliceHeard.WaitFor("ended " + std::to_string(QUILO_CALLENDREASON_ParticipantEnded)))
        << ::testing::PrintToString(aliceHeard.All());
    EXPECT_TRUE(Reaches(&aliceHeard.created, QUILO_CALL_Ended));
    EXPECT_TRUE(Reaches(&bobHeard.offered, QUILO_CALL_Ended));
    /* The side that hangs up hears its end once, when its session reports it, with the plain reason. */
    EXPECT_TRUE(bobHeard.WaitFor("ended " + std::to_string(QUILO_CALLENDREASON_Ended)))
        << ::testing::PrintToString(bobHeard.All());
    const std::vector<std::string> bobs = bobHeard.All();
    EXPECT_EQ(std::count_if(bobs.begin(), bobs.end(),
                            [](const std::string& e) { return e.rfind("ended", 0) == 0; }),
              1)
        << ::testing::PrintToString(bobs);
}

TEST_F(QuiloCallE2eTest, EachSideDecodesTheOthersCameraAndMicrophone)
{
    Receivers receivers;
    receivers.users[0] = alice.object;
    receivers.users[1] = bob.object;
    gReceivers = &receivers;
    ASSERT_TRUE(QuiloEndpointRegisterRemoteCameraEventListener(&endpoint, OnRemoteCameraAdded_, nullptr, nullptr));
    ASSERT_TRUE(
        QuiloEndpointRegisterRemoteMicrophoneEventListener(&endpoint, OnRemoteMicrophoneAdded_, nullptr, nullptr));
    Sender senders[2];
    ASSERT_TRUE(senders[0].Build(&endpoint, "alice", 440));
    ASSERT_TRUE(senders[1].Build(&endpoint, "bob", 660));

    std::atomic<bool> sending{true};
    std::thread feeder([&] {
        using Clock = std::chrono::steady_clock;
        auto nextSound = Clock::now(), nextPicture = nextSound;
        for (uint32_t number = 0, sound = 0; sending.load();)
        {
            const auto now = Clock::now();
            if (now >= nextSound)
            {
                for (Sender& s : senders)
                    s.SendSound(sound);
                ++sound;
                nextSound += std::chrono::milliseconds(20);
            }
            if (now >= nextPicture)
            {
                for (Sender& s : senders)
                    s.SendPicture(number);
                ++number;
                nextPicture += std::chrono::microseconds(1000000 / Sender::kFps);
            }
            std::this_thread::sleep_until(std::min(nextSound, nextPicture));
        }
    });
    /* Whatever stops the case, the feeding ends and no callback reaches its receivers after it. */
    const auto stopFeeding = [&] {
        sending = false;
        if (feeder.joinable())
            feeder.join();
    };
    struct Finally
    {
        std::function<void()> run;
        ~Finally() { run(); }
    } finally{[&] {
        stopFeeding();
        for (Decoded& d : receivers.decoded)
        {
            std::vector<ZelSharedPtr> cameras = d.Copies(true), microphones = d.Copies(false);
            for (const ZelSharedPtr& c : cameras)
                QuiloEndpointUnregisterRemoteCameraFrameListener(&endpoint, &c);
            for (const ZelSharedPtr& m : microphones)
                QuiloEndpointUnregisterRemoteMicrophoneFrameListener(&endpoint, &m);
            Destroy_(&cameras);
            Destroy_(&microphones);
        }
        QuiloEndpointUnregisterRemoteCameraEventListener(&endpoint);
        QuiloEndpointUnregisterRemoteMicrophoneEventListener(&endpoint);
        gReceivers = nullptr;
    }};

    /* Bob answers inside the offer's report, before the offered call's media has started: his devices
       must still reach the call. */
    bobHeard.answer = [&](QuiloCall* offered) {
        QuiloCallAddLocalCamera(offered, &senders[1].camera);
        QuiloCallAddLocalMicrophone(offered, &senders[1].microphone);
        QuiloCallAccept(offered, OnInitiated_, OnEnded_);
    };
    ASSERT_TRUE(QuiloUserCreateCall(&alice, FullJid(&bob).c_str(), "token-1", OnCreated_));
    ASSERT_TRUE(aliceHeard.WaitFor("created 0"));
    QuiloCallAddLocalCamera(&aliceHeard.created, &senders[0].camera);
    QuiloCallAddLocalMicrophone(&aliceHeard.created, &senders[0].microphone);
    ASSERT_TRUE(QuiloCallInitiate(&aliceHeard.created, OnInitiated_, OnEnded_));
    ASSERT_FALSE(bobHeard.WaitForPrefix("offered by").empty()) << ::testing::PrintToString(bobHeard.All());
    EXPECT_TRUE(aliceHeard.WaitFor("initiated 0 participant")) << ::testing::PrintToString(aliceHeard.All());
    EXPECT_TRUE(bobHeard.WaitFor("initiated 0 participant")) << ::testing::PrintToString(bobHeard.All());

    /* Each side listens to the camera and microphone its peer added. */
    for (Decoded& d : receivers.decoded)
    {
        ASSERT_TRUE(e2e::PollUntil(
            [&] {
                std::lock_guard<std::mutex> hold(d.m);
                return !d.cameras.empty() && !d.microphones.empty();
            },
            60));
        std::vector<ZelSharedPtr> cameras = d.Copies(true), microphones = d.Copies(false);
        EXPECT_TRUE(QuiloEndpointRegisterRemoteCameraFrameListener(&endpoint, &cameras[0], OnRemoteCameraFrame_,
                                                                   Sender::kWidth, Sender::kHeight,
                                                                   1000000000LL / Sender::kFps));
        EXPECT_TRUE(QuiloEndpointRegisterRemoteMicrophoneFrameListener(&endpoint, &microphones[0],
                                                                       OnRemoteMicrophoneFrame_));
        Destroy_(&cameras);
        Destroy_(&microphones);
    }

    /* Pictures whose numbers rise, and two seconds of the bursts, each way. */
    const auto enough = [&](Decoded& d) {
        std::lock_guard<std::mutex> hold(d.m);
        return d.numbers.size() >= 15 && d.rate != 0 && d.sound.size() >= 2 * d.rate;
    };
    const bool flowed = e2e::PollUntil([&] { return enough(receivers.decoded[0]) && enough(receivers.decoded[1]); },
                                       120);
    const double tones[2] = {660, 440}; /* what alice hears of bob, and bob of alice */
    for (int i = 0; i < 2; ++i)
    {
        /* What was decoded while both still sent: the sound after the feeding stops is the decoder's own. */
        std::vector<uint32_t> numbers;
        std::vector<float> sound;
        uint32_t rate, unreadable;
        {
            Decoded& d = receivers.decoded[i];
            std::lock_guard<std::mutex> hold(d.m);
            numbers = d.numbers;
            sound = d.sound;
            rate = d.rate;
            unreadable = d.unreadable;
        }
        SCOPED_TRACE(i == 0 ? "alice" : "bob");
        EXPECT_TRUE(flowed) << numbers.size() << " pictures read, " << unreadable << " unreadable, " << sound.size()
                            << " samples at " << rate;
        /* The last second and a half of the bursts: the first may start before the decoder settles. */
        const size_t length = std::min(sound.size(), (size_t)rate * 3 / 2);
        const synthetic::ToneReading heard = synthetic::AnalyseTone(sound.data() + sound.size() - length, length, rate);
        EXPECT_NEAR(heard.hz, tones[i], 5.0) << heard.dbfs << " dBFS";
        EXPECT_GT(heard.dbfs, -40.0);
        EXPECT_GE(numbers.size(), 2u);
        /* A picture that decodes wrongly fails its check rather than giving a number. */
        EXPECT_LE(unreadable * 4, numbers.size()) << unreadable << " unreadable";
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << ::testing::PrintToString(numbers);
        if (!numbers.empty())
            EXPECT_GT(numbers.back(), numbers.front());
    }
    stopFeeding();

    QuiloCallHangUp(&aliceHeard.created);
    EXPECT_TRUE(Reaches(&bobHeard.offered, QUILO_CALL_Ended));
}

TEST_F(QuiloCallE2eTest, ARefusedCallEndsTheCallerAsRejected)
{
    Call(FullJid(&bob).c_str());
    /* Alice is not in Bob's roster: the offer comes without her contact. */
    ASSERT_FALSE(bobHeard.WaitForPrefix("offered by").empty()) << ::testing::PrintToString(bobHeard.All());
    QuiloCallReject(&bobHeard.offered);
    EXPECT_TRUE(aliceHeard.WaitFor("ended " + std::to_string(QUILO_CALLENDREASON_ParticipantRejected)))
        << ::testing::PrintToString(aliceHeard.All());
    EXPECT_TRUE(Reaches(&aliceHeard.created, QUILO_CALL_Ended));
    EXPECT_TRUE(Reaches(&bobHeard.offered, QUILO_CALL_Ended));
}

TEST_F(QuiloCallE2eTest, ACallToAUserWhoIsNotOnlineEnds)
{
    /* Bob's own resource, at a user who is not signed in; the server's refusal may end the call
       before it is initiated, or after. */
    const std::string bobs = FullJid(&bob);
    ASSERT_NE(bobs.find('/'), std::string::npos) << bobs;
    const std::string carol = "carol@localhost" + bobs.substr(bobs.find('/'));
    ASSERT_TRUE(QuiloUserCreateCall(&alice, carol.c_str(), "token-1", OnCreated_));
    ASSERT_TRUE(aliceHeard.WaitFor("created 0"));
    QuiloCallInitiate(&aliceHeard.created, OnInitiated_, OnEnded_);
    EXPECT_TRUE(Reaches(&aliceHeard.created, QUILO_CALL_Ended)) << ::testing::PrintToString(aliceHeard.All());
    const std::vector<std::string> heard = aliceHeard.All();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "ended " + std::to_string(QUILO_CALLENDREASON_Ended)), 0)
        << ::testing::PrintToString(heard);
}

} // namespace QUILO_UNITY_ID
} // namespace
