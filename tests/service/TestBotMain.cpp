/* quilo-test-bot: a second client of the local conference service on the client core, for tests and
 * demonstrations. It signs in to ejabberd as the test user NAME (login NAME_t@localhost, its token as
 * password), enters the room and prints one line per thing the client core reports, until SIGINT or
 * SIGTERM, when it leaves, signs out and exits 0 (1 when it could not sign in or enter). The server's
 * authority is trusted through SSL_CERT_FILE.
 *
 *   quilo-test-bot --xmpp 127.0.0.1:PORT --name NAME --room ROOM@media.localhost [--relay-only]
 *                  [--display-name DISPLAY]
 *
 * Others in the room see it by DISPLAY, by NAME without one.
 *
 * Once in the room it enables the room's media over ICE with SRTP (audio L16 and video through the
 * tests' codec plug-ins) and, with media enabled, sends a microphone and a camera source: a
 * synthetic frame of each every 20 ms, numbered, whose bytes follow from its number, so that a
 * receiver checks each frame it gets. With --relay-only its media goes through the TURN server the
 * room's route names ("turn.0"), its only candidates relayed ones.
 *
 * Lines: "login R", "entered ROOM", "enter failed R", "participant + NICK NAME", "participant - NICK NAME",
 * "participant ~ NICK NAME", "reflector", "relay URI", "media enabled", "media failed R", "media disabled R",
 * "subject TEXT", "exited R", "logout R"; with media: "sending audio SOURCE", "sending video SOURCE",
 * "send KIND status S" when the sender's answer to a frame changes (0 sent), "sent audio N video N" at the stop, and "received KIND SOURCE N ok" (or "bad") for the first five
 * frames of each remote source and every fiftieth after them, "bad" always; "key frame requests N"
 * when its encoders were asked for a key frame once more. */
#include "tests/service/MediaTransport.h"
#include "tests/service/ConsoleLog.h"
#include "tests/service/StopSignals.h"
#include "tests/service/TestService.h"

#include "Zel/Client/ZelClientUser.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Client/ZelLocalSource.h"
#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Client/ZelRemoteSource.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "audio/ZelAudioFrame.h"
#include "codecs/SrtpPlugIn.h"
#include "tests/support/TestCodecPlugIn.h"
#include "model/room/ZelMediaRoute.h"
#include "transport/ZelTransportManager.h"
#include "transport/ZelTurnTransport.h"

#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace
{

/* What the client core reported, printed as it comes and kept for the main thread's waits. */
struct BotLog
{
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::map<std::string, uint64_t> frames; /* per remote source */
    std::string turn;                       /* the route's first TURN server */

    /* One received frame: its line for the first five of a source, every fiftieth, and each bad one. */
    void Received(const std::string& kind, const std::string& source, int64_t number)
    {
        uint64_t count;
        {
            std::lock_guard<std::mutex> lock(m);
            count = ++frames[kind + " " + source];
        }
        if (number < 0)
            Add("received " + kind + " " + source + " " + std::to_string(count) + " bad");
        else if (count <= 5 || count % 50 == 0)
            Add("received " + kind + " " + source + " " + std::to_string(number) + " ok");
    }

    void Add(const std::string& line)
    {
        printf("%s\n", line.c_str());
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

/* The synthetic frames: 20 ms of 8 kHz audio, and a 32x16 I420 picture. Each carries its number in
   its first bytes; the rest follows from it. */
constexpr size_t kAudioSamples = 160;
constexpr uint32_t kPictureWidth = 32, kPictureHeight = 16;
constexpr size_t kPictureBytes = kPictureWidth * kPictureHeight * 3 / 2;

std::vector<int16_t> AudioFrame_(uint32_t n)
{
    std::vector<int16_t> samples(kAudioSamples);
    samples[0] = (int16_t)(n & 0x7fff);
    samples[1] = (int16_t)(n >> 15);
    for (size_t i = 2; i < samples.size(); ++i)
        samples[i] = (int16_t)((n * 31 + i * 37) & 0x7fff);
    return samples;
}

std::vector<uint8_t> Picture_(uint32_t n)
{
    std::vector<uint8_t> bytes(kPictureBytes);
    memcpy(bytes.data(), &n, sizeof n);
    for (size_t i = sizeof n; i < bytes.size(); ++i)
        bytes[i] = (uint8_t)(i * 7 + n);
    return bytes;
}

/* The frame's number when its bytes are those of that number; -1 otherwise. */
int64_t AudioNumber_(const int16_t* samples, size_t count)
{
    if (count != kAudioSamples)
        return -1;
    const uint32_t n = (uint32_t)(uint16_t)samples[0] | ((uint32_t)(uint16_t)samples[1] << 15);
    const std::vector<int16_t> expected = AudioFrame_(n);
    return memcmp(expected.data(), samples, count * 2) == 0 ? (int64_t)n : -1;
}

int64_t PictureNumber_(const std::vector<uint8_t>& bytes)
{
    uint32_t n = 0;
    if (bytes.size() != kPictureBytes)
        return -1;
    memcpy(&n, bytes.data(), sizeof n);
    return Picture_(n) == bytes ? (int64_t)n : -1;
}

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
            std::vector<uint8_t> bytes;
            for (uint32_t plane = 0; plane < ZelVideoFrameGetPlaneCount(frame); ++plane)
            {
                const uint8_t* data = ZelVideoFrameGetPlaneData(frame, plane);
                bytes.insert(bytes.end(), data, data + ZelVideoFrameGetPlaneSize(frame, plane));
            }
            Of_(d)->Received("video", name, PictureNumber_(bytes));
        }
        else
        {
            const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(frame);
            Of_(d)->Received("audio", name, AudioNumber_(static_cast<const int16_t*>(impl->data), impl->size / 2));
        }
    };
    c.SubjectChanged = [](ZelClientUser*, const ZelRoom*, const char* subject, void* d) {
        Of_(d)->Add(std::string("subject ") + (subject != nullptr ? subject : ""));
    };
    return c;
}

int Usage_()
{
    fprintf(stderr, "usage: quilo-test-bot --xmpp HOST:PORT --name NAME --room ROOM [--relay-only] "
                    "[--display-name DISPLAY]\n");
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

/* The test plug-ins hand their results to the core's hosts; a decoded picture's bytes become an
   I420 frame of the size sent. */
void InstallCodecs_(ZelClientUser* user, testcodec::TestCodecConfig* codec)
{
    codec->deliverPacket = [](ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info,
                              void*) { ZelMediaEncoderHostDeliverFrame(encoder, packet, info, 0, 0); };
    codec->deliverFrame = [](ZelMediaDecoder* decoder, const ZelSharedPtr* frame, void*) {
        if (ZelMediaFrameGetType(frame) != ZEL_MEDIATYPE_Video)
        {
            ZelMediaDecoderHostDeliverFrame(decoder, frame, nullptr);
            return;
        }
        const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(frame);
        ZelVideoFrame picture;
        if (impl->size != kPictureBytes ||
            ZelVideoFrameConstruct(&picture, ZEL_MEDIAFORMAT_I420, kPictureWidth, kPictureHeight,
                                   static_cast<const uint8_t*>(impl->data), impl->size, nullptr,
                                   ZelAllocatorGetDefault()) == nullptr)
            return;
        ZelMediaDecoderHostDeliverFrame(decoder, &picture, nullptr);
        ZelSharedPtrDestruct(&picture);
    };
    ZelCodecTableSetEncoder(&user->codecTable, "L16", &testcodec::kAudioEncoderOps, codec);
    ZelCodecTableSetDecoder(&user->codecTable, "L16", &testcodec::kAudioDecoderOps, codec);
    ZelCodecTableSetEncoder(&user->codecTable, "VID", &testcodec::kVideoEncoderOps, codec);
    ZelCodecTableSetDecoder(&user->codecTable, "VID", &testcodec::kVideoDecoderOps, codec);
}

/* One connection: an RTP and an RTCP component on a loopback address of the transport, with SRTP. */
bool AddConnection_(ZelVector<ZelConnection>* out, ZelTransport* transport, bool relayed, uint32_t id,
                    uint32_t mediaType, const char* format, uint32_t clockRate)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelConnection c;
    if (ZelConnectionConstruct(&c, id, mediaType, ZEL_CONNECTION_PROFILE_AVPF, a) == nullptr)
        return false;
    c.transportKind = 2;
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
    ZelVector<ZelSharedPtr> formats;
    ZelVectorConstructDefault(&formats, a);
    ZelSharedPtr handle;
    ok = ok && ZelSharedPtr_ZelMediaConstruct(&handle, mediaType, format, a) != nullptr;
    if (ok)
    {
        ZelSharedPtr_ZelMediaGet(&handle)->clockRate = clockRate;
        ok = ZelVectorPushBack(&formats, &handle) && ZelConnectionSetPayloadFormats(&c, &formats);
        ZelSharedPtrDestruct(&handle);
    }
    ZelVectorDestruct(&formats);
    c.ownExtensionHeadersWanted = 1;
    ok = ok && ZelConnectionAddOwnExtensionHeaders(&c, a) && ZelConnectionAddOwnFeedback(&c, a) &&
         ZelVectorPushBack(out, &c);
    ZelConnectionDestruct(&c);
    return ok;
}

/* Video as connection 1, audio as connection 2: on the relay when there is one, else on UDP. */
bool MediaConnections_(ZelVector<ZelConnection>* out, ZelTransport* relay)
{
    ZelTransportManager* manager = ZelTransportManagerGetDefault();
    ZelTransport* udp = relay != nullptr ? relay : manager != nullptr ? ZelTransportManagerGetTransport(manager, "UDP") : nullptr;
    return udp != nullptr && AddConnection_(out, udp, relay != nullptr, 1, ZEL_MEDIA_TYPE_Video, "VID", 90000) &&
           AddConnection_(out, udp, relay != nullptr, 2, ZEL_MEDIA_TYPE_Audio, "L16", 8000);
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

/* Sends a numbered frame of each source every 20 ms until told to stop. */
struct Feeder
{
    BotLog* log = nullptr;
    ZelLocalSource* microphone = nullptr;
    ZelLocalSource* camera = nullptr;
    const testcodec::TestCodecConfig* codec = nullptr;
    std::atomic<bool> stop{false};
    uint32_t audio = 0, video = 0;
    std::thread thread;

    void Start()
    {
        thread = std::thread([this] {
            ZelMediaFormat format;
            ZelMediaFormatConstructCStr(&format, "in16");
            auto next = std::chrono::steady_clock::now();
            for (uint32_t n = 0; !stop.load(); ++n)
            {
                std::vector<int16_t> samples = AudioFrame_(n);
                ZelAudioFrame frame;
                if (ZelAudioFrameConstruct(&frame, &format, samples.data(), (uint32_t)(samples.size() * 2),
                                           (uint32_t)samples.size(), 8000, 1, nullptr, ZelAllocatorGetDefault()) != nullptr)
                {
                    Count_("audio", ZelLocalSourceEncodeFrame(microphone, &frame), &audio, &audioStatus);
                    ZelAudioFrameDestruct(&frame);
                }
                ZelSharedPtr picture = testcodec::MakeVideoFrame(Picture_(n));
                Count_("video", ZelLocalSourceEncodeFrame(camera, &picture), &video, &videoStatus);
                ZelSharedPtrDestruct(&picture);
                if (const int firs = codec->firs.load(); firs != keyRequests)
                    log->Add("key frame requests " + std::to_string(keyRequests = firs));
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
        });
    }
    /* A frame sent, or a line when the sender's answer changes ("send audio status 5": no encoder yet). */
    void Count_(const char* kind, int32_t status, uint32_t* sent, int32_t* last)
    {
        if (status == ZEL_CLIENTSENDER_OK)
            ++*sent;
        if (status != *last)
            log->Add(std::string("send ") + kind + " status " + std::to_string(status));
        *last = status;
    }
    int32_t audioStatus = 0, videoStatus = 0;
    int keyRequests = 0;

    void Stop()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

/* Media on, then the microphone and camera sent; false when media did not come up. */
bool StartMedia_(ZelRoom* room, BotLog* log, Relay* relay, ZelTimerManager* timers, ZelLocalSource* microphone,
                 ZelLocalSource* camera, bool* sources)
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
    if (!MediaConnections_(&connections, relayed))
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
    e2e::TlsClientStack stack;
    testcodec::TestCodecConfig codec;
    const bool signaling = ZelSignalingInitialize();
    service::ConsoleLog console;
    if (signaling)
        console.Start();
    const bool srtpStarted = signaling && SrtpPlugInInitialize();
    SrtpPlugIn srtp;
    const bool srtpMade = srtpStarted && SrtpPlugInConstruct(&srtp, ZelAllocatorGetDefault()) != nullptr;
    const char* failed = !signaling ? "ZelSignalingInitialize" : !srtpMade ? "SRTP" : stack.Build(ZelAllocatorGetDefault());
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
    if (userMade)
    {
        const ZelClientUserCallbacks callbacks = Callbacks_(&log);
        ZelClientUserSetCallbacks(&user, &callbacks);
        ZelClientUserSetDisplayName(&user, displayName.c_str());
        InstallCodecs_(&user, &codec);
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
            feeder.codec = &codec;
            if (StartMedia_(&room, &log, relayOnly ? &relay : nullptr, timers, &microphone, &camera, &sources))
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
    return status;
}
