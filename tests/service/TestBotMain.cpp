/* quilo-test-bot: a second client of the local conference service on the client core, for tests and
 * demonstrations. It signs in to ejabberd as the test user NAME (login NAME_t@localhost, its token as
 * password), enters the room and prints one line per thing the client core reports, until SIGINT or
 * SIGTERM, when it leaves, signs out and exits 0 (1 when it could not sign in or enter). The server's
 * authority is trusted through SSL_CERT_FILE.
 *
 *   quilo-test-bot --xmpp 127.0.0.1:PORT --name NAME --room ROOM@media.localhost [--relay-only]
 *
 * Lines: "login R", "entered ROOM", "enter failed R", "participant + NICK NAME", "participant - NICK NAME",
 * "participant ~ NICK NAME", "reflector", "media enabled", "media failed R", "media disabled R",
 * "subject TEXT", "exited R", "logout R". */
#include "tests/service/StopSignals.h"
#include "tests/service/TestService.h"

#include "Zel/Client/ZelClientUser.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Client/ZelRoom.h"

#include <signal.h>
#include <stdio.h>

#include <condition_variable>
#include <mutex>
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
    c.MediaReflectorAcquired = [](ZelClientUser*, const ZelRoom*, const ZelConferenceInfo*, void* d) {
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
    c.SubjectChanged = [](ZelClientUser*, const ZelRoom*, const char* subject, void* d) {
        Of_(d)->Add(std::string("subject ") + (subject != nullptr ? subject : ""));
    };
    return c;
}

int Usage_()
{
    fprintf(stderr, "usage: quilo-test-bot --xmpp HOST:PORT --name NAME --room ROOM [--relay-only]\n");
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

} // namespace

int main(int argc, char** argv)
{
    std::string server, name, roomId;
    bool relayOnly = false;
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
        else
            return Usage_();
    }
    const size_t at = roomId.find('@');
    if (server.empty() || name.empty() || at == std::string::npos || at == 0)
        return Usage_();
    const std::string host = roomId.substr(at + 1);

    if (!service::CatchStopSignals())
        return 1;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("bot %s room %s relay-only %d\n", name.c_str(), roomId.c_str(), relayOnly ? 1 : 0);

    BotLog log;
    e2e::TlsClientStack stack;
    const bool signaling = ZelSignalingInitialize();
    const char* failed = signaling ? stack.Build(ZelAllocatorGetDefault()) : "ZelSignalingInitialize";
    ZelTimerManager* timers = ZelSocketTimerLoopGetTimerManager(&stack.loop);
    ZelXmppService* xmpp = failed == nullptr ? MakeService_(server, name, &stack.tls.base, timers) : nullptr;
    ZelClientUser user;
    const bool userMade = xmpp != nullptr && ZelClientUserConstruct(&user, timers, NULL, NULL, NULL,
                                                                    ZelAllocatorGetDefault()) != nullptr;
    int status = 1;
    bool loggedIn = false;
    ZelRoom room;
    bool roomMade = false;
    if (userMade)
    {
        const ZelClientUserCallbacks callbacks = Callbacks_(&log);
        ZelClientUserSetCallbacks(&user, &callbacks);
        ZelClientUserSetDisplayName(&user, name.c_str());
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
            status = 0;
            printf("stopping on %s\n", strsignal(service::WaitForStopSignal()));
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
    stack.Destroy();
    if (signaling)
        ZelSignalingUninitialize();
    return status;
}
