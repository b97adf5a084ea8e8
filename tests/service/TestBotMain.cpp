/* quilo-test-bot: a second client of the local conference service on the client core, for tests and
 * demonstrations. It signs in to ejabberd as the test user NAME (login NAME_t@localhost, its token as
 * password), enters the room and prints one line per thing the client core reports, until SIGINT or
 * SIGTERM, when it leaves, signs out and exits 0 (1 when it could not sign in or enter). The server's
 * authority is trusted through SSL_CERT_FILE.
 *
 *   quilo-test-bot --xmpp 127.0.0.1:PORT --name NAME --room ROOM@media.localhost [--relay-only]
 *                  [--display-name DISPLAY] [--video-codec h264|vp9] [--video-size WxH] [--fps N]
 *                  [--tone HZ]
 *
 * Others in the room see it by DISPLAY, by NAME without one.
 *
 * Once in the room it enables the room's media over ICE with SRTP, offering the formats the
 * application offers, numbered as it numbers them, over the engine's codec plug-ins, and sends a
 * microphone (a sine of HZ, 440 by default, through Opus) and a camera (synthetic pictures of WxH,
 * 320x180 by default, at N per second, 15 by default, through H.264 SVC or VP9 SVC) whose frame
 * number and capture time can be read back from the decoded picture. With --relay-only its media goes
 * through the TURN server the room's route names ("turn.0"), its only candidates relayed ones.
 *
 * Lines: "login R", "entered ROOM", "enter failed R", "participant + NICK NAME", "participant - NICK NAME",
 * "participant ~ NICK NAME", "reflector", "relay URI", "media enabled", "media failed R", "media disabled R",
 * "subject TEXT", "exited R", "logout R"; with media: "sending audio SOURCE", "sending video SOURCE",
 * "send KIND status S" when the sender's answer to a frame changes (0 sent), "sent audio N video N" at
 * the stop, "key frame requests N" when its camera's sender accepted one more; once a second for each
 * remote source that delivered in that second, "decoded video SOURCE frames N last K delay D ms size WxH"
 * (N pictures decoded so far, K the last frame number read back or -1, D the median milliseconds from
 * capture to decoding over the second or -1) and "decoded audio SOURCE tone F Hz level L dBFS" (F the
 * dominant frequency, L the RMS level), and at once "decoded video SOURCE reordered A after B" for a
 * frame number below the one before it and "decoded video SOURCE repeated A for D ms pictures N" when
 * a picture decoded N times (N above 1) gives way to another, D the milliseconds from its first decoding
 * to the next picture's, which is how long a person saw it still; once a second "bandwidth video available A
 * target T encoded E sent S retransmitted R queue Q ms", its camera's rate control in bits a second (the
 * shaper's estimate, the encoders' target and output, what the shaper sent and resent) and the shaper's queue
 * delay. */
#include "tests/service/MediaTransport.h"
#include "tests/service/ConsoleLog.h"
#include "tests/service/StopSignals.h"
#include "tests/service/TestService.h"

#include "Zel/Client/ZelClientSender.h"
#include "Zel/Client/ZelClientUser.h"
#include "Zel/Client/ZelLocalSource.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Client/ZelRemoteSource.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "audio/ZelAudioFrame.h"
#include "codecs/SrtpPlugIn.h"
#include "codecs/plugins/ZelCodecPlugIns.h"
#include "model/room/ZelMediaRoute.h"
#include "tests/support/SyntheticMedia.h"
#include "transport/ZelTransportManager.h"
#include "transport/ZelTurnTransport.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace
{

/* What the bot decoded of one remote source since its last line. */
struct Decoded
{
    bool video = false;
    uint64_t frames = 0;
    int64_t last = -1;             /* the last frame number read back */
    uint32_t lastAt = 0;           /* ms, when `last` was first decoded */
    uint32_t lastCount = 0;        /* how many times `last` was decoded */
    std::vector<uint32_t> delays;  /* ms, of this second's readable pictures */
    uint32_t width = 0, height = 0;
    bool fresh = false;            /* something came since the last line */
    std::vector<float> sound;      /* this second's first channel */
    uint32_t rate = 0;
};

/* What the client core reported, printed as it comes and kept for the main thread's waits. */
struct BotLog
{
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::map<std::string, Decoded> decoded; /* by "KIND SOURCE" */
    std::string turn;                       /* the route's first TURN server */
    std::string videoCodec;                 /* the format its camera sends with */

    /* A decoded picture: counted, its marks read, a line at once when its number does not rise. */
    void Picture(const std::string& source, const ZelSharedPtr* frame)
    {
        const uint32_t now = synthetic::ClockMs();
        uint32_t number = 0, sent = 0;
        const bool read = synthetic::ReadPicture(ZelVideoFrameGetPlaneData(frame, 0), ZelVideoFrameGetPlanePitch(frame, 0),
                                                 ZelVideoFrameGetWidth(frame), ZelVideoFrameGetHeight(frame), &number, &sent);
        int64_t before = -1;
        uint32_t heldMs = 0, heldCount = 0;
        {
            std::lock_guard<std::mutex> lock(m);
            Decoded& d = decoded["video " + source];
            d.video = d.fresh = true;
            ++d.frames;
            d.width = ZelVideoFrameGetWidth(frame);
            d.height = ZelVideoFrameGetHeight(frame);
            if (read)
            {
                before = d.last;
                if (before == (int64_t)number)
                    ++d.lastCount;
                else
                {
                    if (d.lastCount > 1)
                    {
                        heldMs = synthetic::ClockSince(d.lastAt, now);
                        heldCount = d.lastCount;
                    }
                    d.lastAt = now;
                    d.lastCount = 1;
                }
                d.last = number;
                d.delays.push_back(synthetic::ClockSince(sent, now));
            }
        }
        /* A picture decoded again (a skipped frame shows its predecessor still) is a repeat, told below. */
        if (read && before > (int64_t)number)
            Add("decoded video " + source + " reordered " + std::to_string(number) + " after " + std::to_string(before));
        if (heldCount > 1)
            Add("decoded video " + source + " repeated " + std::to_string(before) + " for " + std::to_string(heldMs) +
                    " ms pictures " + std::to_string(heldCount),
                false);
    }

    /* Decoded sound: its first channel kept for the second's analysis. */
    void Sound(const std::string& source, const ZelSharedPtr* frame)
    {
        ZelAudioFrame audio;
        if (ZelAudioFrameConstructFromMediaFrame(&audio, frame) == nullptr)
            return;
        const uint32_t channels = std::max(1u, ZelAudioFrameGetNumberOfChannels(&audio));
        const uint32_t count = ZelAudioFrameGetNumberOfSamples(&audio) / channels;
        const bool floats = ZelAudioFormatGetBytesPerSample(ZelAudioFrameGetFormat(&audio)) == 4;
        const void* data = ZelAudioFrameGetBuffer(&audio);
        {
            std::lock_guard<std::mutex> lock(m);
            Decoded& d = decoded["audio " + source];
            d.fresh = true;
            d.rate = ZelAudioFrameGetSampleRate(&audio);
            /* Two seconds at most, should the reporter fall behind. */
            for (uint32_t i = 0; i < count && d.sound.size() < 2 * (size_t)d.rate; ++i)
                d.sound.push_back(floats ? static_cast<const float*>(data)[i * channels]
                                         : static_cast<const int16_t*>(data)[i * channels] / 32768.0f);
        }
        ZelAudioFrameDestruct(&audio);
    }

    /* The lines of the second that ended, for every source that delivered in it. */
    void Report()
    {
        std::map<std::string, Decoded> second;
        {
            std::lock_guard<std::mutex> lock(m);
            for (auto& [key, d] : decoded)
                if (d.fresh)
                {
                    Decoded& out = second[key];
                    out.sound.swap(d.sound);
                    out.video = d.video;
                    out.frames = d.frames;
                    out.last = d.last;
                    out.delays.swap(d.delays);
                    out.width = d.width;
                    out.height = d.height;
                    out.rate = d.rate;
                    d.fresh = false;
                }
        }
        char text[256];
        for (auto& [key, d] : second)
        {
            if (d.video)
            {
                int64_t delay = -1;
                if (!d.delays.empty())
                {
                    std::nth_element(d.delays.begin(), d.delays.begin() + d.delays.size() / 2, d.delays.end());
                    delay = d.delays[d.delays.size() / 2];
                }
                snprintf(text, sizeof text, "decoded %s frames %llu last %lld delay %lld ms size %ux%u", key.c_str(),
                         (unsigned long long)d.frames, (long long)d.last, (long long)delay, d.width, d.height);
            }
            else
            {
                const synthetic::ToneReading tone = synthetic::AnalyseTone(d.sound.data(), d.sound.size(), d.rate);
                snprintf(text, sizeof text, "decoded %s tone %.1f Hz level %.1f dBFS", key.c_str(), tone.hz, tone.dbfs);
            }
            Add(text, false);
        }
    }

    /* Printed; kept for the waits unless it is one of the lines that come every second. */
    void Add(const std::string& line, bool keep = true)
    {
        printf("%s\n", line.c_str());
        if (!keep)
            return;
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(line);
        changed.notify_all();
    }

    /* The first line that starts with one of the texts, waiting up to the limit; "" when none came. */
    std::string WaitFor(const std::vector<std::string>& starts, int seconds = 60)
    {
        std::string found;
        e2e::WaitFor(m, changed, [&] {
            for (const std::string& line : lines)
                for (const std::string& s : starts)
                    if (line.rfind(s, 0) == 0)
                    {
                        found = line;
                        return true;
                    }
            return false;
        }, seconds);
        return found;
    }
};

BotLog* Of_(void* userData)
{
    return static_cast<BotLog*>(userData);
}

std::string Text_(const ZelString* s)
{
    return s != nullptr && ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : "";
}

std::string Who_(const ZelRemoteParticipant* p)
{
    const char* id = ZelRemoteParticipantGetIdCStr(p);
    const char* name = ZelRemoteParticipantGetNameCStr(p);
    return std::string(id != nullptr ? id : "-") + " " + (name != nullptr && *name != '\0' ? name : "-");
}

ZelClientUserCallbacks Callbacks_(BotLog* log)
{
    ZelClientUserCallbacks c = {};
    c.userData = log;
    c.LoginComplete = [](ZelClientUser*, int32_t result, ZelBool, void* d) {
        Of_(d)->Add("login " + std::to_string(result));
    };
    c.LogoutComplete = [](ZelClientUser*, int32_t reason, void* d) { Of_(d)->Add("logout " + std::to_string(reason)); };
    c.RoomEntered = [](ZelClientUser*, const ZelRoom* room, void* d) {
        Of_(d)->Add("entered " + Text_(ZelRoomGetId(room)));
    };
    c.RoomEnterFailed = [](ZelClientUser*, const ZelRoom*, int32_t result, void* d) {
        Of_(d)->Add("enter failed " + std::to_string(result));
    };
    c.RoomExited = [](ZelClientUser*, const ZelRoom*, int32_t reason, void* d) {
        Of_(d)->Add("exited " + std::to_string(reason));
    };
    c.MediaReflectorAcquired = [](ZelClientUser*, const ZelRoom*, const ZelConferenceInfo* info, void* d) {
        /* The room's route is what the membership hands over as the reflector's information. */
        ZelMediaRoute* route = reinterpret_cast<ZelMediaRoute*>(const_cast<ZelConferenceInfo*>(info));
        ZelPropertyValue* turn = ZelPropertiesGetValueCStr(&route->properties, "turn.0");
        {
            std::lock_guard<std::mutex> lock(Of_(d)->m);
            Of_(d)->turn = turn != nullptr ? Text_(ZelPropertyValueGetString(turn)) : "";
        }
        Of_(d)->Add("reflector");
    };
    c.MediaEnabled = [](ZelClientUser*, const ZelRoom*, void* d) { Of_(d)->Add("media enabled"); };
    c.MediaEnableFailed = [](ZelClientUser*, const ZelRoom*, int32_t reason, void* d) {
        Of_(d)->Add("media failed " + std::to_string(reason));
    };
    c.MediaDisabled = [](ZelClientUser*, const ZelRoom*, int32_t reason, void* d) {
        Of_(d)->Add("media disabled " + std::to_string(reason));
    };
    c.ParticipantAdded = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
        Of_(d)->Add("participant + " + Who_(p));
    };
    c.ParticipantUpdated = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
        Of_(d)->Add("participant ~ " + Who_(p));
    };
    c.ParticipantRemoved = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d) {
        Of_(d)->Add("participant - " + Who_(p));
    };
    c.MediaReceived = [](ZelClientUser*, const ZelRoom*, const ZelRemoteSource* source, const ZelSharedPtr* frame,
                         void* d) {
        const char* id = ZelRemoteSourceGetIdCStr(source);
        const std::string name = id != nullptr ? id : "-";
        if (ZelMediaFrameGetType(frame) == ZEL_MEDIATYPE_Video)
        {
            if (ZelVideoFrameIsPicture(frame))
                Of_(d)->Picture(name, frame);
        }
        else
            Of_(d)->Sound(name, frame);
    };
    c.SelectSendCodec = [](ZelClientUser*, const ZelLocalSource*, const ZelVector<ZelConnectionPayloadType>* entries,
                               void* d) {
        /* The camera's format by name; anything else (the microphone) takes the first, as the
           application does. */
        for (const ZelConnectionPayloadType* e = entries->begin; e != entries->end; ++e)
            if (ZelCStrCompareNoCase(ZelStringCStr(&ZelSharedPtr_ZelMediaGet(&e->format)->encodingName),
                                     Of_(d)->videoCodec.c_str()) == 0)
                return (uint32_t)(e - entries->begin);
        return (uint32_t)ZelVectorSize(entries);
    };
    c.EncoderCreated = [](ZelClientUser*, const ZelSource*, void* made, void*) {
        /* A steady tone is no speech: with the voice setting the encoder's discontinuous transmission
           takes it for background noise within seconds and stops sending it. */
        ZelMediaEncoder* encoder = static_cast<ZelMediaEncoder*>(made);
        if (encoder == nullptr || encoder->ops->SetProperties == nullptr)
            return;
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelProperties properties;
        ZelPropertyValue other;
        if (ZelPropertiesConstruct(&properties, a) == nullptr)
            return;
        if (ZelPropertyValueConstructCStr(&other, "other", ZEL_FALSE, a) != nullptr)
        {
            if (ZelPropertiesSetValueCStr(&properties, "audio-signalType", &other))
                encoder->ops->SetProperties(encoder, &properties);
            ZelPropertyValueDestruct(&other);
        }
        ZelPropertiesDestruct(&properties);
    };
    c.SubjectChanged = [](ZelClientUser*, const ZelRoom*, const char* subject, void* d) {
        Of_(d)->Add(std::string("subject ") + (subject != nullptr ? subject : ""));
    };
    return c;
}

int Usage_()
{
    fprintf(stderr, "usage: quilo-test-bot --xmpp HOST:PORT --name NAME --room ROOM [--relay-only] "
                    "[--display-name DISPLAY] [--video-codec h264|vp9] [--video-size WxH] [--fps N] [--tone HZ]\n");
    return 2;
}

/* The signed-in XMPP service the client core is handed, over the tests' TLS stack; NULL when it
   cannot be made. */
ZelXmppService* MakeService_(const std::string& server, const std::string& name, ZelTransport* tls,
                             ZelTimerManager* timers)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    const std::string login = service::TestService::Login(name), token = service::TestService::Token(name);
    ZelUri uri;
    ZelLoginCredentials credentials;
    ZelTransportAddress address, local;
    ZelUriConstructCStr(&uri, "xmpp://localhost", a);
    ZelLoginCredentialsConstruct(&credentials, login.c_str(), token.c_str(), 1, NULL, a);
    ZelTransportAddressConstructFromString(&address, tls, server.c_str(), server.size());
    ZelTransportAddressConstruct(&local, tls);
    /* No authority named: the default paths, which SSL_CERT_FILE sets. */
    ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, NULL, NULL, ZEL_FALSE, ZEL_TRUE);
    ZelVector<ZelTransportAddress> listening;
    ZelVectorConstructDefault(&listening, a);
    ZelVectorPushBack(&listening, &local);
    ZelXmppService* made =
        ZelXmppServiceCreate(&uri, &address, &credentials, &listening, "QuiloBot", ZEL_XMPP_ROLE_CLIENT, timers, a);
    ZelVectorDestruct(&listening);
    ZelTransportAddressDestruct(&local);
    ZelTransportAddressDestruct(&address);
    ZelLoginCredentialsDestruct(&credentials);
    ZelUriDestruct(&uri);
    return made;
}

/* The room by its local part on its host: made when it does not exist yet, else entered as it is. */
bool MakeRoom_(ZelRoom* room, ZelClientUser* user, const std::string& local, const std::string& host)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelRoomProperties properties;
    ZelRoomPropertiesConstruct(&properties, a);
    ZelString title;
    ZelStringConstructCStr(&title, local.c_str(), a);
    ZelRoomPropertiesSetName(&properties, &title);
    ZelRoomPropertiesSetMembersOnly(&properties, 0);
    ZelRoomPropertiesSetWhoisModeratorsOnly(&properties, 0);
    const bool made = ZelRoomConstructFromId(room, user, local.c_str(), &properties, host.c_str(), ZEL_TRUE, NULL,
                                             NULL, a) != nullptr;
    ZelStringDestruct(&title);
    ZelRoomPropertiesDestruct(&properties);
    return made;
}

/* The formats the application offers, in its order, so that both sides give a format the same
   payload type; their plug-ins go into the user's codec table as the application puts them. */
struct Formats
{
    ZelVector<ZelSharedPtr> video, audio;

    explicit Formats(ZelClientUser* user)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelVector<ZelSharedPtr> videoCodecs, audioCodecs;
        for (ZelVector<ZelSharedPtr>* v : {&video, &audio, &videoCodecs, &audioCodecs})
            ZelVectorConstructDefault(v, a);
        QuiloEndpointBuildCodecLists_(&videoCodecs, &audioCodecs, a);
        QuiloUserAddVideoMedia_(user, &videoCodecs, &video, a);
        QuiloUserAddAudioMedia_(user, &audioCodecs, &audio, a);
        ZelVectorDestruct(&audioCodecs);
        ZelVectorDestruct(&videoCodecs);
    }
    ~Formats()
    {
        ZelVectorDestruct(&audio);
        ZelVectorDestruct(&video);
    }
};

/* The plug-in modules of the formats offered. */
constexpr struct
{
    ZelBool (*start)(void);
    void (*stop)(void);
} kPlugIns_[] = {{ZelVp9SvcPlugInsInitialize, ZelVp9SvcPlugInsUninitialize},
                 {ZelVp8PlugInsInitialize, ZelVp8PlugInsUninitialize},
                 {ZelH264SvcPlugInsInitialize, ZelH264SvcPlugInsUninitialize},
                 {ZelOpusPlugInInitialize, ZelOpusPlugInUninitialize},
                 {ZelSpeexPlugInInitialize, ZelSpeexPlugInUninitialize},
                 {ZelRedPlugInInitialize, ZelRedPlugInUninitialize}};

/* One connection: an RTP and an RTCP component on a loopback address of the transport, with SRTP. */
bool AddConnection_(ZelVector<ZelConnection>* out, ZelTransport* transport, bool relayed, uint32_t id,
                    uint32_t mediaType, const ZelVector<ZelSharedPtr>* formats)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelConnection c;
    if (ZelConnectionConstruct(&c, id, mediaType, ZEL_CONNECTION_PROFILE_AVPF, a) == nullptr)
        return false;
    c.transportKind = 2;
    /* Its receivers ask for key frames over RTCP themselves: the room has no other path for them, and
       a receiver that starts after the sender's first key frame decodes nothing until one comes. */
    c.mode = 2;
    bool ok = true;
    for (uint32_t component = 0; ok && component < 2; ++component)
    {
        ZelVector<ZelTransportAddress> candidates;
        ZelVectorConstructDefault(&candidates, a);
        ZelTransportAddress address;
        /* A relayed candidate is the relay's own address, allocated when its socket starts. */
        ok = (relayed ? ZelTransportAddressConstruct(&address, transport)
                      : ZelTransportAddressConstructFromString(&address, transport, "127.0.0.1:0", 11)) != nullptr;
        if (ok)
        {
            ok = ZelVectorPushBack(&candidates, &address);
            ZelTransportAddressDestruct(&address);
        }
        ZelConnectionComponent part;
        ok = ok && ZelConnectionComponentConstruct(&part, component, &candidates, a) != nullptr;
        if (ok)
        {
            ok = ZelConnectionComponentSetEncryption(&part, "AES", "CM", 128) &&
                 ZelConnectionComponentSetAuthentication(&part, "SHA-1", "HMAC", 160, 80) &&
                 ZelVectorPushBack(&c.components, &part);
            ZelConnectionComponentDestruct(&part);
        }
        ZelVectorDestruct(&candidates);
    }
    ok = ok && ZelConnectionSetPayloadFormats(&c, formats);
    c.ownExtensionHeadersWanted = 1;
    ok = ok && ZelConnectionAddOwnExtensionHeaders(&c, a) && ZelConnectionAddOwnFeedback(&c, a) &&
         ZelVectorPushBack(out, &c);
    ZelConnectionDestruct(&c);
    return ok;
}

/* Video as connection 1, audio as connection 2: on the relay when there is one, else on UDP. */
bool MediaConnections_(ZelVector<ZelConnection>* out, ZelTransport* relay, const Formats* formats)
{
    ZelTransportManager* manager = ZelTransportManagerGetDefault();
    ZelTransport* udp = relay != nullptr ? relay : manager != nullptr ? ZelTransportManagerGetTransport(manager, "UDP") : nullptr;
    return udp != nullptr && AddConnection_(out, udp, relay != nullptr, 1, ZEL_MEDIA_TYPE_Video, &formats->video) &&
           AddConnection_(out, udp, relay != nullptr, 2, ZEL_MEDIA_TYPE_Audio, &formats->audio);
}

/* A TURN transport over UDP to the server of a "turn:HOST:PORT?transport=udp" URI, without
   credentials as the service's server wants none. */
struct Relay
{
    ZelTurnTransport turn;
    bool module = false, built = false;

    ZelTransport* Start(const std::string& uri, ZelTimerManager* timers)
    {
        ZelTransportManager* manager = ZelTransportManagerGetDefault();
        ZelTransport* udp = manager != nullptr ? ZelTransportManagerGetTransport(manager, "UDP") : nullptr;
        if (uri.rfind("turn:", 0) != 0 || udp == nullptr || !(module = ZelTurnModuleInitialize()))
            return nullptr;
        const std::string server = uri.substr(5, uri.find('?') == std::string::npos ? std::string::npos : uri.find('?') - 5);
        ZelTransportAddress address;
        if (ZelTransportAddressConstructFromString(&address, udp, server.c_str(), server.size()) == nullptr)
            return nullptr;
        built = ZelTurnUdpTransportConstruct(&turn, udp, nullptr, &address, nullptr, nullptr, timers,
                                             ZelAllocatorGetDefault()) != nullptr;
        ZelTransportAddressDestruct(&address);
        return built ? ZelTurnTransportGetTransport(&turn) : nullptr;
    }

    /* After the room's media: its sockets go first. */
    void Stop()
    {
        if (built)
            ZelTurnUdpTransportDestruct(&turn);
        if (module)
            ZelTurnModuleUninitialize();
        built = module = false;
    }
};

/* What the bot sends, from its options. */
struct Sending
{
    std::string videoCodec = "H264-SVC";
    uint32_t width = 320, height = 180, fps = 15;
    double tone = 440;
};

/* Sends 20 ms of the tone every 20 ms and a picture at the camera's rate until told to stop; once a
   second the decoded sources' lines. */
struct Feeder
{
    BotLog* log = nullptr;
    ZelLocalSource* microphone = nullptr;
    ZelLocalSource* camera = nullptr;
    const ZelRoom* room = nullptr;
    Sending sending;
    std::atomic<bool> stop{false};
    uint32_t audio = 0, video = 0;
    std::thread thread;

    void Start()
    {
        thread = std::thread([this] {
            ZelMediaFormat format;
            ZelMediaFormatConstructCStr(&format, "fl32");
            synthetic::Tone tone;
            tone.hz = sending.tone;
            std::vector<float> samples(tone.rate / 50);
            using Clock = std::chrono::steady_clock;
            const auto start = Clock::now();
            auto nextSound = start, nextPicture = start, nextReport = start + std::chrono::seconds(1);
            const auto pictureEvery = std::chrono::microseconds(1000000 / sending.fps);
            for (uint32_t number = 0; !stop.load();)
            {
                const auto now = Clock::now();
                if (now >= nextSound)
                {
                    tone.Fill(samples.data(), samples.size());
                    ZelAudioFrame frame;
                    if (ZelAudioFrameConstruct(&frame, &format, samples.data(), (uint32_t)(samples.size() * 4),
                                               (uint32_t)samples.size(), tone.rate, 1, nullptr,
                                               ZelAllocatorGetDefault()) != nullptr)
                    {
                        Count_("audio", ZelLocalSourceEncodeFrame(microphone, &frame), &audio, &audioStatus);
                        ZelAudioFrameDestruct(&frame);
                    }
                    nextSound += std::chrono::milliseconds(20);
                }
                if (now >= nextPicture)
                {
                    SendPicture_(number++);
                    nextPicture += pictureEvery;
                }
                if (now >= nextReport)
                {
                    log->Report();
                    ReportBandwidth_();
                    nextReport += std::chrono::seconds(1);
                }
                if (const uint32_t firs = FirsAccepted_(); firs != keyRequests)
                    log->Add("key frame requests " + std::to_string(keyRequests = firs));
                std::this_thread::sleep_until(std::min({nextSound, nextPicture, nextReport}));
            }
        });
    }

    /* What the camera's rate control follows: the estimate the shaper sends at, the encoders' target
       and what they made, in bits a second. */
    void ReportBandwidth_()
    {
        uint32_t sent = 0, available = 0, target = 0, offered = 0, retransmitted = 0, delay = 0;
        ZelRoomGetRateShaperStats(room, 2, 1, 1, &available, &target, &offered, &retransmitted, &sent,
                                  &delay);
        log->Add("bandwidth video available " + std::to_string(available) + " target " +
                 std::to_string(target) + " encoded " + std::to_string(offered) + " sent " +
                 std::to_string(sent) + " retransmitted " + std::to_string(retransmitted) + " queue " +
                 std::to_string(delay) + " ms");
    }

    void SendPicture_(uint32_t number)
    {
        const std::vector<uint8_t> bytes =
            synthetic::Picture(sending.width, sending.height, number, synthetic::ClockMs());
        ZelVideoFrame picture;
        if (ZelVideoFrameConstruct(&picture, ZEL_MEDIAFORMAT_I420, sending.width, sending.height, bytes.data(),
                                   bytes.size(), nullptr, ZelAllocatorGetDefault()) == nullptr)
            return;
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelMediaFrameSetElapsedTimeAndTimestamp(&picture, now, now);
        Count_("video", ZelLocalSourceEncodeFrame(camera, &picture), &video, &videoStatus);
        ZelVideoFrameDestruct(&picture);
    }

    /* Key frame requests the camera's sender took, as the reflector passes them on. */
    uint32_t FirsAccepted_()
    {
        ZelClientSender* sender = ZelLocalSourceGetSender(camera);
        if (sender == nullptr)
            return keyRequests;
        uint32_t firs;
        {
            ZelMutexHold hold(&sender->lock);
            firs = sender->stats.firsAccepted;
        }
        ZelClientSenderRelease(sender);
        return firs;
    }

    /* A frame sent, or a line for the sender's first answer and each change of it ("send audio status
       5": no encoder yet). An encoder made before the first frame gives no change at all. */
    void Count_(const char* kind, int32_t status, uint32_t* sent, int32_t* last)
    {
        if (status == ZEL_CLIENTSENDER_OK)
            ++*sent;
        if (status != *last)
            log->Add(std::string("send ") + kind + " status " + std::to_string(status));
        *last = status;
    }
    int32_t audioStatus = -1, videoStatus = -1; /* no answer yet */
    uint32_t keyRequests = 0;

    void Stop()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

/* Media on, then the microphone and camera sent; false when media did not come up. */
bool StartMedia_(ZelRoom* room, BotLog* log, Relay* relay, ZelTimerManager* timers, const Formats* formats,
                 ZelLocalSource* microphone, ZelLocalSource* camera, bool* sources)
{
    ZelTransport* relayed = nullptr;
    if (relay != nullptr)
    {
        /* Relayed only: the route first, for the TURN server it names. */
        if (!ZelRoomAcquireMediaRoute(room) || log->WaitFor({"reflector"}, 300) != "reflector")
            return false;
        std::string uri;
        {
            std::lock_guard<std::mutex> lock(log->m);
            uri = log->turn;
        }
        if ((relayed = relay->Start(uri, timers)) == nullptr)
        {
            fprintf(stderr, "quilo-test-bot: no relay on \"%s\"\n", uri.c_str());
            return false;
        }
        log->Add("relay " + uri);
    }
    ZelVector<ZelConnection> connections;
    ZelVectorConstructDefault(&connections, ZelAllocatorGetDefault());
    if (!MediaConnections_(&connections, relayed, formats))
    {
        ZelVectorDestruct(&connections);
        fprintf(stderr, "quilo-test-bot: no media connections\n");
        return false;
    }
    const bool asked = ZelRoomEnableMedia(room, nullptr, &connections);
    ZelVectorDestruct(&connections);
    if (!asked)
        fprintf(stderr, "quilo-test-bot: media not enabled\n");
    /* One of the two always comes; on a busy machine media can take minutes to come up. */
    if (!asked || log->WaitFor({"media enabled", "media failed "}, 300) != "media enabled")
        return false;
    *sources = ZelRoomConstructLocalSource(room, microphone, 0, nullptr, "microphone", nullptr,
                                           ZelAllocatorGetDefault()) != nullptr;
    if (!*sources)
        return false;
    if (ZelRoomConstructLocalSource(room, camera, 2, nullptr, "camera", nullptr, ZelAllocatorGetDefault()) == nullptr)
    {
        ZelSharedPtrDestruct(microphone);
        *sources = false;
        return false;
    }
    for (ZelLocalSource* s : {microphone, camera})
        if (ZelLocalSourceEnable(s) == ZEL_REGISTER_OK)
            log->Add(std::string("sending ") + (s == microphone ? "audio " : "video ") + ZelLocalSourceGetIdCStr(s));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string server, name, roomId, displayName;
    bool relayOnly = false, displayNamed = false;
    Sending sending;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--xmpp" && i + 1 < argc)
            server = argv[++i];
        else if (a == "--name" && i + 1 < argc)
            name = argv[++i];
        else if (a == "--room" && i + 1 < argc)
            roomId = argv[++i];
        else if (a == "--relay-only")
            relayOnly = true;
        else if (a == "--display-name" && i + 1 < argc)
        {
            displayName = argv[++i];
            displayNamed = true;
        }
        else if (a == "--video-codec" && i + 1 < argc)
        {
            const std::string codec = argv[++i];
            if (codec != "h264" && codec != "vp9")
                return Usage_();
            sending.videoCodec = codec == "vp9" ? "preVP9" : "H264-SVC";
        }
        else if (a == "--video-size" && i + 1 < argc)
        {
            unsigned w = 0, h = 0;
            char end = 0;
            if (sscanf(argv[++i], "%ux%u%c", &w, &h, &end) != 2 || w < synthetic::kMinWidth ||
                h < synthetic::kMinHeight || w > 4096 || h > 4096 || w % 2 != 0 || h % 2 != 0)
                return Usage_();
            sending.width = w;
            sending.height = h;
        }
        else if (a == "--fps" && i + 1 < argc)
        {
            sending.fps = (uint32_t)atoi(argv[++i]);
            if (sending.fps < 1 || sending.fps > 60)
                return Usage_();
        }
        else if (a == "--tone" && i + 1 < argc)
        {
            sending.tone = atof(argv[++i]);
            if (!(sending.tone >= 20 && sending.tone <= 20000))
                return Usage_();
        }
        else
            return Usage_();
    }
    const size_t at = roomId.find('@');
    if (server.empty() || name.empty() || at == std::string::npos || at == 0 || (displayNamed && displayName.empty()))
        return Usage_();
    if (!displayNamed)
        displayName = name;
    const std::string host = roomId.substr(at + 1);

    if (!service::CatchStopSignals())
        return 1;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("bot %s room %s relay-only %d\n", name.c_str(), roomId.c_str(), relayOnly ? 1 : 0);

    BotLog log;
    log.videoCodec = sending.videoCodec;
    e2e::TlsClientStack stack;
    size_t plugIns = 0;
    while (plugIns < sizeof kPlugIns_ / sizeof kPlugIns_[0] && kPlugIns_[plugIns].start())
        ++plugIns;
    const bool signaling = plugIns == sizeof kPlugIns_ / sizeof kPlugIns_[0] && ZelSignalingInitialize();
    service::ConsoleLog console;
    if (signaling)
        console.Start();
    const bool srtpStarted = signaling && SrtpPlugInInitialize();
    SrtpPlugIn srtp;
    const bool srtpMade = srtpStarted && SrtpPlugInConstruct(&srtp, ZelAllocatorGetDefault()) != nullptr;
    const char* failed = !signaling ? "codec plug-ins or ZelSignalingInitialize" : !srtpMade ? "SRTP" : stack.Build(ZelAllocatorGetDefault());
    service::MediaTransport media;
    if (failed == nullptr && !media.Start(&stack.loop))
        failed = "no media transport";
    ZelTimerManager* timers = ZelSocketTimerLoopGetTimerManager(&stack.loop);
    ZelXmppService* xmpp = failed == nullptr ? MakeService_(server, name, &stack.tls.base, timers) : nullptr;
    ZelClientUser user;
    const bool userMade = xmpp != nullptr && ZelClientUserConstruct(&user, timers, &srtp.factory, NULL, NULL,
                                                                    ZelAllocatorGetDefault()) != nullptr;
    int status = 1;
    bool loggedIn = false;
    ZelRoom room;
    bool roomMade = false;
    Relay relay;
    std::optional<Formats> formats;
    if (userMade)
    {
        const ZelClientUserCallbacks callbacks = Callbacks_(&log);
        ZelClientUserSetCallbacks(&user, &callbacks);
        ZelClientUserSetDisplayName(&user, displayName.c_str());
        formats.emplace(&user);
        ZelSignalingUser* u = ZelXmppServiceGetUserInterface(xmpp);
        loggedIn = u->table->Start(u) && ZelClientUserLogin(&user, u) == 0 && log.WaitFor({"login "}) == "login 0";
        ZelString rooms;
        ZelStringConstructCStr(&rooms, host.c_str(), ZelAllocatorGetDefault());
        /* Rooms are named by their host once discovery reached it. */
        const bool discovered =
            loggedIn && e2e::PollUntil([&] { return ZelXmppServiceHasFeature(xmpp, &rooms, 1) != 0; });
        ZelStringDestruct(&rooms);
        if (discovered &&
            (roomMade = MakeRoom_(&room, &user, roomId.substr(0, at), host)) &&
            ZelRoomEnter(&room) && log.WaitFor({"entered ", "enter failed "}).rfind("entered ", 0) == 0)
        {
            ZelLocalSource microphone, camera;
            bool sources = false;
            Feeder feeder;
            feeder.log = &log;
            feeder.microphone = &microphone;
            feeder.camera = &camera;
            feeder.room = &room;
            feeder.sending = sending;
            if (StartMedia_(&room, &log, relayOnly ? &relay : nullptr, timers, &*formats, &microphone, &camera,
                            &sources))
                feeder.Start();
            else
                fprintf(stderr, "quilo-test-bot: no media\n");
            status = 0;
            printf("stopping on %s\n", strsignal(service::WaitForStopSignal()));
            feeder.Stop();
            if (sources)
            {
                log.Add("sent audio " + std::to_string(feeder.audio) + " video " + std::to_string(feeder.video));
                for (ZelLocalSource* s : {&microphone, &camera})
                {
                    ZelLocalSourceDisable(s);
                    ZelSharedPtrDestruct(s);
                }
            }
            if (ZelRoomLeave(&room))
                log.WaitFor({"exited "});
        }
        else
            fprintf(stderr, "quilo-test-bot: %s\n", loggedIn ? "not in the room" : "not signed in");
    }
    else
        fprintf(stderr, "quilo-test-bot: %s\n", failed != nullptr ? failed : "no XMPP service or client user");
    if (roomMade)
        ZelSharedPtrDestruct(&room);
    if (loggedIn && ZelClientUserLogout(&user) == 0)
        log.WaitFor({"logout "});
    formats.reset();
    if (userMade)
        ZelClientUserDestruct(&user);
    if (xmpp != nullptr)
    {
        ZelXmppServiceStop(xmpp);
        e2e::PollUntil([&] { return xmpp->refs.count.load() == 1; });
        ZelRefCountedRelease(&xmpp->refs);
    }
    relay.Stop();
    media.Stop();
    console.Stop();
    stack.Destroy();
    if (srtpMade)
        SrtpPlugInRelease(&srtp);
    if (srtpStarted)
        SrtpPlugInUninitialize();
    if (signaling)
        ZelSignalingUninitialize();
    while (plugIns > 0)
        kPlugIns_[--plugIns].stop();
    return status;
}
