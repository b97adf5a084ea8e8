/* The SCIP road on loopback: client users logging in at a registrar that is a server-role stack
 * with a test registration listener, over TCP and UDP; relaying between registered users; the
 * stack's handling of commands, dialogs and subscriptions; what reaches the log and the wire. */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"

#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "model/source/ZelSignalingData.h"
#include "schemas/Scip/ZelSchemaScip.h"
#include "schemas/Scip/ZelScipRecords.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpClientConference.h"
#include "signaling/ZelCmcpModule.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelScipServerSignalingConnector.h"
#include "signaling/ZelScipSignalingStack.h"
#include "signaling/ZelSignaling.h"
#include "signaling/tests/ModuleTableExpect.h"
#include "signaling/tests/ScipRegistrar.h"
#include "tests/support/OtherThreadCall.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransportAddress.h"
#include "transport/ZelTransportManager.h"
#include "transport/ZelUdpTransport.h"

#include <gtest/gtest.h>

#include <expat.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Waits on a condition that callbacks signal, or that the log fills, with a generous limit. */
struct Waiter
{
    // Guards whatever the callbacks record for a waiting test: the Outcome fields, TestDialog's
    // handled list and the reply counts of the command-list test. Until evaluates its condition
    // with this mutex held, so a waiter sees such a record either whole or not at all.
    std::mutex m;
    std::condition_variable cv;
    // The mutex is taken before the signal so that a waiter which has just found its condition
    // false is already inside the wait. Signalling without it could fall between the check and the
    // wait and be missed until the next poll.
    void Notify()
    {
        std::lock_guard<std::mutex> hold(m);
        cv.notify_all();
    }
    // The condition runs with m held, so it must not take m itself; it may take another lock, such
    // as the one in ConnectionEvents. The order is therefore m first and the other lock second,
    // and a callback must let go of its own lock before it calls Notify.
    bool Until(const std::function<bool()>& condition)
    {
        std::unique_lock<std::mutex> hold(m);
        // The deadline is fixed once, so wake-ups that find the condition still false do not
        // extend the 60 seconds. Each wait lasts at most 20 ms, because log lines, reference
        // counts and dialog counts change without anyone signalling the condition variable. At the
        // deadline the condition gets one last look, and that result is returned.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition())
            if (cv.wait_until(hold, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= deadline)
                return condition();
        return true;
    }
};

// One waiter serves every test and callback here, since the C callbacks have no other common place
// to signal. A wake-up may thus concern something else, which is harmless because each waiter
// checks its own condition again.
Waiter gWaiter;

/* The client layer's connection listener. */
struct ConnectionEvents
{
    // Stays the first member: the callbacks receive a pointer to this base, and Of turns it back
    // into the whole object by a plain cast.
    ZelSignalingConnectionListener base;
    std::mutex m;
    // The statuses in order of arrival, guarded by m. They are appended by the callbacks, which
    // may run on the socket loop's thread, and read through Count and Last.
    std::vector<int32_t> logins, logouts;
    std::function<void()> onLogin;  /* runs inside LoginCompleted, before the status is recorded */
    std::function<void()> onLogout; /* runs inside LogoutCompleted, before the status is recorded */

    static ConnectionEvents* Of(ZelSignalingConnectionListener* l) { return reinterpret_cast<ConnectionEvents*>(l); }
    // The hook runs without m held, so it may block or call back into the connection without
    // stopping a reader of the counts. The status is stored after it, so a test waiting for the
    // count to grow also knows that the hook has finished. Notify comes after m is released, which
    // keeps the lock order that Waiter::Until needs.
    static void Login(ZelSignalingConnectionListener* l, ZelSignalingConnection*, int32_t status)
    {
        if (Of(l)->onLogin)
            Of(l)->onLogin();
        {
            std::lock_guard<std::mutex> hold(Of(l)->m);
            Of(l)->logins.push_back(status);
        }
        gWaiter.Notify();
    }
    static void Logout(ZelSignalingConnectionListener* l, ZelSignalingConnection*, int32_t status)
    {
        if (Of(l)->onLogout)
            Of(l)->onLogout();
        {
            std::lock_guard<std::mutex> hold(Of(l)->m);
            Of(l)->logouts.push_back(status);
        }
        gWaiter.Notify();
    }
    static const ZelSignalingConnectionListenerTable* Table()
    {
        // A single static table is enough for all instances, because each callback finds its
        // object through the listener pointer and not through the table. Only the login and logout
        // slots are filled.
        static const ZelSignalingConnectionListenerTable table = {Login, Logout, nullptr, nullptr, nullptr};
        return &table;
    }
    ConnectionEvents() { base.table = Table(); }
    // The argument must be this object's own logins or logouts, since m guards nothing else. The
    // reference is taken without the lock, and the vector is read under it.
    size_t Count(const std::vector<int32_t>& v)
    {
        std::lock_guard<std::mutex> hold(m);
        return v.size();
    }
    // Gives -1 when nothing has been reported yet, a value that differs from each status the tests
    // expect (0, 4, 5, 7 and 10).
    int32_t Last(const std::vector<int32_t>& v)
    {
        std::lock_guard<std::mutex> hold(m);
        return v.empty() ? -1 : v.back();
    }
};

/* What a dialog request came back with. */
struct Outcome
{
    // RecordOutcome fills all of these under gWaiter.m and the waiting test reads them after it
    // has seen done. The object must outlive the request, because the callback gets its plain
    // address.
    bool done = false;
    bool hasReply = false;
    bool timedOut = false;
    uint32_t result = 0;
    std::string from;
    std::string dialogId; /* "local/remote" of the reply's header */
};

// The completion callback of a command sent through a dialog; data is the Outcome to fill. A null
// reply means that no usable reply came, and timedOut then tells silence from an answer that held
// none. The spoofing test expects neither a reply nor a time-out, the silent-peer test a time-out.
void RecordOutcome(ZelScipDialog*, const ZelSharedPtr* reply, const ZelString* from, ZelTransaction*, ZelBool timedOut,
                   void* data)
{
    Outcome* o = static_cast<Outcome*>(data);
    {
        std::lock_guard<std::mutex> hold(gWaiter.m);
        o->hasReply = reply != nullptr;
        o->timedOut = timedOut != ZEL_FALSE;
        if (reply != nullptr)
        {
            o->result = *ZelScipReplyResultOf(reply);
            // The ids lie several records deep: reply body, header, header content, dialog id, and
            // the id's content. Bit 0 of presence says whether a remote id was given. A reply for
            // local dialog 10 with remote 1 becomes "10/1", and one without a remote id becomes
            // "4/-".
            const auto* header =
                ZelScipRecordOf<ZelProtocolHeaderInfoBody>(&ZelScipRecordOf<ZelScipReplyBody>(reply)->base);
            const auto* content = static_cast<const ZelProtocolHeaderInfoContentBody*>(header->content.object);
            const auto* id = static_cast<const ZelProtocolDialogIdBody*>(content->dialogId.object);
            const auto* ids = static_cast<const ZelProtocolDialogIdContentBody*>(id->content.object);
            o->dialogId = std::to_string(ids->local) + "/" + ((ids->presence & 1u) ? std::to_string(ids->remote) : "-");
        }
        if (from != nullptr)
            o->from = ZelStringCStr(from);
        o->done = true;
    }
    // The result was stored under the mutex that Until holds while it checks, so signalling after
    // the release loses no wake-up.
    gWaiter.cv.notify_all();
}

/* A dialog the test owns, to send what no product object sends. */
struct TestDialog
{
    // Starts at one for the test's own hold; requests in flight add theirs. The destructor waits
    // for the count to come back to one before it takes the dialog apart.
    ZelRefCounted refs;
    ZelScipDialog dialog;
    std::vector<uint32_t> handled; /* kinds */
    // Does nothing, because the object is a local variable of a test and not a heap block. Its end
    // is decided by the destructor, not by the count.
    static void Release(ZelRefCounted*) {}
    static void Handle(ZelScipDialog* d, const ZelString*, const ZelSharedPtr* command, ZelSharedPtr*)
    {
        // The stack passes the embedded dialog, so the owner is found by stepping back over that
        // member's offset. The reply argument is left untouched; the command-list test expects 200
        // for commands handled this way.
        TestDialog* self = reinterpret_cast<TestDialog*>(reinterpret_cast<char*>(d) - offsetof(TestDialog, dialog));
        /* The request reached this thread through a socket, which the race detector cannot see. */
        std::lock_guard<std::mutex> hold(gWaiter.m);
        self->handled.push_back((uint32_t)ZelScipCommandKindOf(command));
    }
    // The id is the dialog's local one, and from and to may be null. Construction does not put the
    // dialog into the stack's table: a test that wants commands delivered to Handle must add it
    // with ZelScipSignalingStackAddDialog and remove it again before the object goes.
    TestDialog(ZelScipSignalingStack* stack, ZelRemoteEntity* remote, uint32_t id, const char* from, const char* to)
    {
        static const ZelScipDialogHandlers handlers = {Handle};
        ZelRefCountedConstruct(&refs, Release);
        ZelScipDialogConstruct(&dialog, id, &refs, remote, from, to, stack, &handlers, ZelAllocatorGetDefault());
    }
    /* Sends the command content (consumed) and waits for its outcome. */
    bool Send(ZelSharedPtr content, Outcome* outcome)
    {
        // A null transaction means that nothing was sent. The method then returns false without
        // waiting, as no callback would set done. The content is released on both paths, so the
        // caller must not use it again.
        const bool sent = ZelScipDialogSendCommand(&dialog, &content, RecordOutcome, outcome) != nullptr;
        ZelSharedPtrDestruct(&content);
        return sent && gWaiter.Until([&] { return outcome->done; });
    }
    ~TestDialog()
    {
        /* Requests in flight hold the dialog. */
        gWaiter.Until([&] { return refs.count.load() == 1; });
        ZelScipDialogDestruct(&dialog);
    }
};

/* Command contents. */
ZelSharedPtr Subscribe()
{
    // Each local handle is destructed once it has been passed on, and content is the one thing
    // that survives. The caller owns it and must destruct it, or hand it to TestDialog::Send,
    // which does so. The other content builders below follow the same rule.
    ZelVector<ZelString> resources;
    ZelVectorConstructDefault(&resources, ZelAllocatorGetDefault());
    ZelString r;
    ZelStringConstructCStr(&r, "room-1", ZelAllocatorGetDefault());
    ZelVectorPushBack(&resources, &r);
    ZelStringDestruct(&r);
    ZelSharedPtr sub, content;
    ZelScipSubscribeConstruct(&sub, &resources, "conference", 60, ZelAllocatorGetDefault());
    ZelScipCommandContentConstructSubscribe(&content, &sub, ZelAllocatorGetDefault());
    ZelSharedPtrDestruct(&sub);
    ZelVectorDestruct(&resources);
    return content;
}

ZelSharedPtr Unsubscribe()
{
    ZelVector<ZelString> resources;
    // The resource list stays empty and the package alone says what is given up. The package goes
    // in as a ZelString here, whereas the subscribe takes a C string.
    ZelVectorConstructDefault(&resources, ZelAllocatorGetDefault());
    ZelSharedPtr unsub, content;
    ZelString package;
    ZelStringConstructCStr(&package, "conference", ZelAllocatorGetDefault());
    ZelScipUnsubscribeConstruct(&unsub, &resources, &package, ZelAllocatorGetDefault());
    ZelScipCommandContentConstructUnsubscribe(&content, &unsub, ZelAllocatorGetDefault());
    ZelStringDestruct(&package);
    ZelSharedPtrDestruct(&unsub);
    ZelVectorDestruct(&resources);
    return content;
}

// The key goes into the credentials before these go into the register. The tests use this to send
// a register to a stack that is not a registrar, without a connection object in between.
ZelSharedPtr Register(const char* key)
{
    ZelSharedPtr credentials, reg, content;
    ZelScipCredentialsConstruct(&credentials, ZelAllocatorGetDefault());
    ZelScipCredentialsSetKey(&credentials, key);
    ZelScipRegisterConstruct(&reg, ZelAllocatorGetDefault());
    ZelScipRegisterSetCredentials(&reg, &credentials);
    ZelScipCommandContentConstructRegister(&content, &reg, ZelAllocatorGetDefault());
    ZelSharedPtrDestruct(&reg);
    ZelSharedPtrDestruct(&credentials);
    return content;
}

// An unregister carries nothing of its own; the dialog ids in the command's header say what it
// applies to. That makes it the handiest command for probing how a stack looks dialogs up.
ZelSharedPtr Unregister()
{
    ZelSharedPtr unreg, content;
    ZelScipUnregisterConstruct(&unreg, ZelAllocatorGetDefault());
    ZelScipCommandContentConstructUnregister(&content, &unreg, ZelAllocatorGetDefault());
    ZelSharedPtrDestruct(&unreg);
    return content;
}

/* A full command with the given dialog ids (remote 0: none). */
ZelSharedPtr Command(const ZelSharedPtr& content, uint32_t local, uint32_t remote)
{
    // Here the test picks both ids itself, where a ZelScipDialog would fill them in from its own
    // state. The content is only borrowed, so one content can serve several commands, as in the
    // list of three built for the atomic cases.
    ZelSharedPtr id, header, command;
    ZelProtocolDialogIdConstruct(&id, local, ZelAllocatorGetDefault());
    if (remote != 0)
        ZelProtocolDialogIdSetRemote(&id, remote);
    ZelProtocolHeaderInfoConstruct(&header, &id, ZelAllocatorGetDefault());
    ZelSharedPtr_ZelScipCommandConstruct(&command, ZelScipCommandConstructFrom(&header, &content, ZelAllocatorGetDefault()),
                                         ZelAllocatorGetDefault());
    ZelSharedPtrDestruct(&header);
    ZelSharedPtrDestruct(&id);
    return command;
}

/* Every packet line is well-formed XML. */
bool ParsesWithExpat(const std::string& text)
{
    // The parser is namespace-aware, so a prefix that was not declared also counts as an error.
    // The final argument 1 marks the text as the whole document, which makes a packet that was cut
    // short fail as well.
    XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
    const bool ok = XML_Parse(parser, text.data(), (int)text.size(), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

// The stream flag must match the socket's real type, because it picks the cast through which the
// file handle is read. The result is -1 when the option cannot be read.
int SocketDscp(ZelTransportSocket* socket, bool stream)
{
    const int fd = stream ? reinterpret_cast<ZelTcpSocket*>(socket)->listening.handle
                          : reinterpret_cast<ZelUdpSocket*>(socket)->socket.handle;
    int tos = -1;
    socklen_t length = sizeof tos;
    if (getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &length) != 0)
        return -1;
    // The DSCP is the upper six bits of the old TOS byte and the lower two belong to ECN. A DSCP
    // of 46 is stored as 184, and 184 shifted right by two gives 46 again.
    return tos >> 2;
}

// Each test runs once over TCP and once over UDP against a fresh registrar stack. SetUp builds one
// socket loop, both transports and the server on it, and TearDown takes them apart in reverse. The
// client users share that loop and its timers with the server, so their callbacks run on a thread
// other than the test's.
class ScipSignalingTest : public ::testing::TestWithParam<bool> /* true: TCP */
{
protected:
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTcpTransport tcp;
    // Set once the loop and both transports exist, so TearDown destructs either all three or none.
    // A failed assertion leaves SetUp early, and these plain structures would otherwise be
    // destructed without having been built.
    bool ready = false;
    ZelScipSignalingStack server;
    // Does the same for the server, which is built after the transports and must be destructed
    // before them.
    bool serverBuilt = false;
    Registrar registrar;
    // The port the system chose for the registrar, read back after listening. SetRegistrar points
    // the users at it.
    uint16_t serverPort = 0;
    std::unique_ptr<ZelLogCapture> log;
    // Holds the creation reference of each user. TearDown stops and releases them, so a test that
    // creates a user itself must add it here and must not release it.
    std::vector<ZelScipSignalingUser*> users;

    ZelTransport* Transport() { return GetParam() ? ZelTcpTransportGetTransport(&tcp) : ZelUdpTransportGetTransport(&udp); }
    const char* TransportName() { return GetParam() ? "TCP" : "UDP"; }
    ZelTimerManager* Timers() { return ZelSocketTimerLoopGetTimerManager(&loop); }

    void SetUp() override
    {
        // Writing to a TCP connection whose other end has closed raises SIGPIPE, which by default
        // would end the whole test process. Ignored, it becomes an ordinary write error.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(ZelScipSignalingInitialize());
        // The capture needs the log category, so it follows the module's initialisation. It
        // precedes the stacks, so what they log while being built is caught too. The sent and
        // received levels bring in the packets and commands that several tests look for.
        log = std::make_unique<ZelLogCapture>(ZelSignalingGetLogCategory(),
                                              std::initializer_list<int32_t>{ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING,
                                                                             ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG,
                                                                             ZEL_LOGLEVEL_SENT, ZEL_LOGLEVEL_RECEIVED});
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Sockets-0", ZelThreadGetNormalPriority(), allocator), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), allocator), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), allocator), nullptr);
        ready = true;
        ASSERT_NE(ZelScipSignalingStackConstructServer(&server, Timers(), allocator), nullptr);
        serverBuilt = true;
        // Set before the server listens and starts, so the first register to arrive already finds
        // the listener.
        ZelScipSignalingStackSetRegistrationListener(&server, &registrar.base);
        ZelScipUri uri;
        ASSERT_NE(ZelScipUriConstruct(&uri, "registrar", "127.0.0.1", 0, TransportName(), allocator), nullptr);
        ZelTransportAddress local;
        ZelTransportAddressConstructFromString(&local, Transport(), "127.0.0.1:0", 11);
        ASSERT_TRUE(ZelScipSignalingStackListen(&server, &uri, &local));
        ZelTransportAddressDestruct(&local);
        ZelScipUriDestruct(&uri);
        // The address asked for had port 0, so the real port is taken from the bound socket. This
        // must follow the listen call, since the listener list is empty before it.
        serverPort = Port(server.protocolStack.listeners.begin[0]->socket);
        ASSERT_TRUE(ZelScipSignalingStackStart(&server));
    }

    void TearDown() override
    {
        // The captured lines are printed only after a failure, and before the clean-up adds lines
        // of its own.
        if (HasFailure() && log)
            for (const std::string& line : log->Messages())
                printf("LOG %s\n", line.c_str());
        // Users go first, while the registrar, the transports and the loop they rely on still
        // exist. Stopping comes before the release, so the user's stack is at rest when its last
        // reference may go.
        for (ZelScipSignalingUser* user : users)
        {
            ZelScipSignalingUserStop(user);
            ZelRefCountedRelease(&user->refCount);
        }
        if (serverBuilt)
            ZelScipSignalingStackDestruct(&server);
        if (ready)
        {
            // The loop is stopped first so that its thread no longer works on sockets while the
            // transports are destructed. The loop itself goes last, because both transports were
            // built on its socket engine.
            ZelSocketTimerLoopStop(&loop);
            ZelTcpTransportDestruct(&tcp);
            ZelUdpTransportDestruct(&udp);
            ZelSocketTimerLoopDestruct(&loop);
        }
        // The capture was made for the signaling category, so it is taken down before the module
        // that owns the category is uninitialised.
        log.reset();
        ZelScipSignalingUninitialize();
    }

    // Returns 0 when the socket cannot tell its address. The address is constructed for the
    // transport under test, so this suits sockets of that transport.
    uint16_t Port(ZelTransportSocket* socket)
    {
        ZelTransportAddress a;
        ZelTransportAddressConstruct(&a, Transport());
        uint16_t port = 0;
        if (ZelTransportSocketGetLocalAddress(socket, &a))
            port = a.socketAddress.port;
        ZelTransportAddressDestruct(&a);
        return port;
    }

    /* A started user listening on loopback, with the registrar set unless told otherwise. */
    ZelScipSignalingUser* User(const char* name, int32_t kind = 1, const char* secret = "Secret-Pass-1",
                               bool withRegistrar = true, int32_t dscp = -1)
    {
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        ZelScipUri uri;
        ZelScipUriConstruct(&uri, name, "127.0.0.1", 0, TransportName(), allocator);
        ZelScipSignalingUser* user = ZelScipSignalingUserCreate(ZelUriGetCStr(&uri.uri), Timers(), allocator);
        EXPECT_NE(user, nullptr);
        if (user == nullptr)
            return nullptr;
        // Recorded before the remaining steps, so TearDown cleans the user up even if one of them
        // fails. The caller gets a borrowed pointer.
        users.push_back(user);
        // Must come before the listener is added, since that is when the socket is made. With the
        // default of -1 the DSCP stays 0, as the DSCP test checks on its second user.
        ZelScipSignalingUserSetDscp(user, dscp);
        ZelTransportAddress local;
        ZelTransportAddressConstructFromString(&local, Transport(), "127.0.0.1:0", 11);
        EXPECT_TRUE(ZelScipSignalingStackAddListener(user, &uri, &local));
        ZelTransportAddressDestruct(&local);
        ZelScipUriDestruct(&uri);
        // The registrar is set while the user is still stopped. Tests that pass false get a user
        // whose login completes locally and whose commands go straight to a peer.
        if (withRegistrar)
            SetRegistrar(user, name, kind, secret);
        EXPECT_TRUE(ZelScipSignalingUserStart(user));
        return user;
    }

    /* The entity of `from`'s stack for the user of that name listening at the port. */
    ZelRemoteEntity* RemoteAt(ZelScipSignalingStack* from, const char* name, uint16_t port)
    {
        ZelScipUri uri;
        ZelScipUriConstruct(&uri, name, "127.0.0.1", 0, TransportName(), ZelAllocatorGetDefault());
        // The address is given outright, so no name or URI has to be resolved and the peer need
        // not be registered anywhere. The caller holds the returned entity and gives it back with
        // ZelRemoteEntityDelete.
        const std::string text = "127.0.0.1:" + std::to_string(port);
        ZelTransportAddress address;
        ZelTransportAddressConstructFromString(&address, Transport(), text.c_str(), text.size());
        ZelRemoteEntity* remote = ZelScipSignalingStackGetRemote_(from, &uri, &address);
        ZelTransportAddressDestruct(&address);
        ZelScipUriDestruct(&uri);
        return remote;
    }

    // Looks at the first listener, which stays the right one after a test adds a second.
    uint16_t PortOf(ZelScipSignalingUser* user) { return Port(user->stack.protocolStack.listeners.begin[0]->socket); }

    /* A datagram socket of the test's own, aimed at the user's listener. */
    int RawSocketTo(ZelScipSignalingUser* user, sockaddr_in* to)
    {
        *to = {};
        // The socket is left unbound; the first send gives it a port, and answers come back to
        // that port. It is a datagram socket in every case, so tests that use it skip the TCP run.
        // The caller closes it.
        to->sin_family = AF_INET;
        to->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to->sin_port = htons(PortOf(user));
        return socket(AF_INET, SOCK_DGRAM, 0);
    }

    /* An unregister for a dialog nobody has, which any version-2 stack answers. */
    static std::string UnregisterPacket(const std::string& sender, const std::string& receiver, int version)
    {
        // The remote id 99 names the dialog at the receiver, which the tests do not create there,
        // so the expected answer is "Unknown dialog". The transaction id 5 reappears in the log as
        // "Response 5", which is how the version test finds the answer. The sender's URI varies
        // between calls, so that each packet comes from a new peer.
        return "<packet xmlns=\"" ZEL_SCIP_NAMESPACE "\" srcUri=\"" + sender + "\" dstUri=\"" + receiver +
               "\" version=\"" + std::to_string(version) +
               "\"><request transactionId=\"5\"><commands version=\"1\"><from>raw</from><command>"
               "<dialogId xmlns=\"" ZEL_PROTOCOL_NAMESPACE "\"><local>8</local><remote>99</remote></dialogId><unreg/>"
               "</command></commands></request></packet>";
    }

    static bool SendRaw(int fd, const sockaddr_in& to, const std::string& packet)
    {
        // A datagram goes out whole or not at all, so comparing the length tells success from
        // failure.
        return sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               (ssize_t)packet.size();
    }

    // The state is changed on the loop's thread as well, so it is read under the connection's own
    // lock. The value may be out of date as soon as it is returned, so the tests ask once the
    // matching report has arrived.
    int32_t State(ZelScipSignalingUser* user)
    {
        ZelMutexLock(&user->connection.stateLock);
        const int32_t state = user->connection.state;
        ZelMutexUnlock(&user->connection.stateLock);
        return state;
    }

    // Uses serverPort, so the server must be listening already. The name serves both for the
    // credentials here and for the user's URI in User, and the registrar derives the assigned id
    // from it ("id-" and the name).
    void SetRegistrar(ZelScipSignalingUser* user, const char* name, int32_t kind, const char* secret)
    {
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        ZelScipUri registrarUri;
        ZelScipUriConstruct(&registrarUri, "registrar", "127.0.0.1", 0, TransportName(), allocator);
        const std::string text = "127.0.0.1:" + std::to_string(serverPort);
        ZelTransportAddress address;
        ZelTransportAddressConstructFromString(&address, Transport(), text.c_str(), text.size());
        ZelLoginCredentials credentials;
        ZelLoginCredentialsConstruct(&credentials, name, secret, kind, "test", allocator);
        EXPECT_TRUE(ZelScipSignalingUserSetRegistrar(user, &registrarUri, &address, &credentials));
        ZelLoginCredentialsDestruct(&credentials);
        ZelTransportAddressDestruct(&address);
        ZelScipUriDestruct(&registrarUri);
    }

    // Goes through the interface table, so the tests take the same way into the connection as the
    // client layer does.
    ZelSignalingConnection* Connection(ZelScipSignalingUser* user)
    {
        return user->userInterface.table->GetConnection(&user->userInterface);
    }

    /* Logs in and waits for the report. */
    int32_t Login(ZelScipSignalingUser* user, ConnectionEvents* events)
    {
        ZelSignalingConnection* c = Connection(user);
        c->table->SetListener(c, &events->base);
        // The count is taken before the call because the report may arrive before Login returns,
        // as it does without a registrar. Waiting for it to grow, and not for a fixed number, lets
        // one listener be used for several logins in a row.
        const size_t before = events->Count(events->logins);
        EXPECT_EQ(c->table->Login(c), 0);
        EXPECT_TRUE(gWaiter.Until([&] { return events->Count(events->logins) > before; }));
        return events->Last(events->logins);
    }

    // Relies on the listener that an earlier Login set on the connection. The 0 expected from the
    // call itself means that the logout was begun; its outcome is the status from the report,
    // which is returned.
    int32_t Logout(ZelScipSignalingUser* user, ConnectionEvents* events)
    {
        ZelSignalingConnection* c = Connection(user);
        const size_t before = events->Count(events->logouts);
        EXPECT_EQ(c->table->Logout(c), 0);
        EXPECT_TRUE(gWaiter.Until([&] { return events->Count(events->logouts) > before; }));
        return events->Last(events->logouts);
    }

    // Compares whole lines over everything captured since SetUp, so a line logged earlier in the
    // test also counts. It waits for the line, since the loop's thread may log it a little after
    // the answer reached the test.
    bool LogHas(const std::string& line)
    {
        return gWaiter.Until([&] {
            for (const std::string& l : log->Messages())
                if (l == line)
                    return true;
            return false;
        });
    }

    // Works as LogHas does but accepts a line that holds the text anywhere, for lines with parts
    // the test does not know, and for pieces of a packet.
    bool LogContains(const std::string& part)
    {
        return gWaiter.Until([&] {
            for (const std::string& l : log->Messages())
                if (l.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }

    /* The entity of user's stack for the registrar. */
    ZelRemoteEntity* RegistrarOf(ZelScipSignalingUser* user)
    {
        // The caller gives the entity back with ZelRemoteEntityDelete once it is done with it.
        return ZelScipSignalingConnectionGetRegistrar(&user->connection);
    }

    // For commands that a test sends with ZelScipDialogSendCommand itself, without
    // TestDialog::Send and its built-in wait.
    bool Wait(Outcome* o)
    {
        return gWaiter.Until([&] { return o->done; });
    }
};

// Each case goes once through the life of a registration: login, assigned id, tokens, refresher,
// and logout. A credential kind of 0 reaches the registrar's listener as 1, while 1, 2 and 3
// arrive unchanged.
TEST_P(ScipSignalingTest, EachCredentialKindLogsInAndOutAndTheRegisterIsRefreshedEveryFifteenSeconds)
{
    struct Case
    {
        const char* name;
        int32_t kind;
        const char* secret;
        int32_t expectedKind; /* as the registrar's listener sees it */
    };
    const Case cases[] = {
        {"alice", 1, "Secret-Pass-1", 1},
        {"bob", 3, "Access-Token-22", 3},
        {"carol", 2, "Refresh-Token-333", 2},
        {"dave", 0, "Secret-Pass-4", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelScipSignalingUser* user = User(c.name, c.kind, c.secret);
        ASSERT_NE(user, nullptr);
        ConnectionEvents events;
        ASSERT_EQ(Login(user, &events), 0);
        ZelSignalingConnection* connection = Connection(user);
        const ZelString* id = connection->table->GetJid(connection);
        ASSERT_NE(id, nullptr);
        // Once registered, the connection goes by the id that the registrar assigned and no longer
        // by its local URI. For alice that is "id-alice".
        EXPECT_EQ(std::string(ZelStringCStr(id)), std::string("id-") + c.name);
        {
            // The registrar's listener fills seen from the loop's thread, so it is read under the
            // registrar's mutex. The last entry belongs to this case because the users log in one
            // after the other.
            std::lock_guard<std::mutex> hold(registrar.m);
            ASSERT_FALSE(registrar.seen.empty());
            EXPECT_EQ(registrar.seen.back().kind, c.expectedKind);
            EXPECT_STREQ(ZelStringCStr(&registrar.seen.back().secret), c.secret);
            EXPECT_STREQ(ZelStringCStr(&registrar.seen.back().userName), c.name);
        }
        ZelString token;
        ZelStringConstructDefault(&token, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelScipSignalingConnectionGetAccessToken(&user->connection, &token));
        EXPECT_STREQ(ZelStringCStr(&token), "AccessTok-1234");
        ASSERT_TRUE(ZelScipSignalingConnectionGetRefreshToken(&user->connection, &token));
        EXPECT_STREQ(ZelStringCStr(&token), "RefreshTok-5678");
        ZelStringDestruct(&token);
        // A login while already registered is turned down with 1 and starts nothing new.
        EXPECT_EQ(connection->table->Login(connection), 1);

        /* The refresher's next tick is a quarter of 60 s away. */
        ZelScipDialogRefresher* refresher = &user->connection.registerDialog->dialog.refresher;
        // The timer works on the loop's thread, so interval, active flag and expiry are read
        // together under the refresher's lock. The comparisons of the delay can wait until the
        // lock is free.
        ZelScipDialogRefresherLock(refresher);
        EXPECT_EQ(refresher->interval, 30u);
        EXPECT_EQ(refresher->active, 1);
        ASSERT_NE(refresher->timer.block, nullptr);
        // The expiry is a point on the monotonic clock in nanoseconds, so the current time is
        // taken off to get the delay that is left.
        const ZelTime delay = refresher->timer.block->expiry - ZelTimeGetCurrentMonotonicTime();
        ZelScipDialogRefresherUnlock(refresher);
        // A registration of 60 seconds gives an interval of 30, and the timer fires after half an
        // interval, at 15 seconds. The lower bound allows one second for the time that has passed
        // since the refresher started.
        EXPECT_GT(delay, 14LL * 1000 * 1000 * 1000);
        EXPECT_LE(delay, 15LL * 1000 * 1000 * 1000);

        EXPECT_EQ(Logout(user, &events), 0);
        // The logout takes the assigned id away, and a second logout finds nothing to end and
        // returns 2.
        EXPECT_EQ(connection->table->GetJid(connection), nullptr);
        EXPECT_EQ(connection->table->Logout(connection), 2);
    }
    // The login line carries the assigned id, the logout line the plain user name.
    EXPECT_TRUE(LogHas("User id-alice successfully logged in."));
    EXPECT_TRUE(LogHas("User alice successfully logged out."));
    /* Every dialog of the users and the registrar is gone. */
    EXPECT_TRUE(gWaiter.Until([&] { return ZelScipSignalingStackGetDialogCount(&server) == 0; }));
    for (ZelScipSignalingUser* user : users)
        EXPECT_EQ(ZelScipSignalingStackGetDialogCount(&user->stack), 0u);
}

// Pairs what the registrar's listener decides with the status the user's listener hears. Decision
// 1 is a denied permission and gives 7, while 2 and 3 both give 10. In each case the connection
// must fall back to idle and keep no dialog.
TEST_P(ScipSignalingTest, RefusalsAndFailuresOfTheRegistrarGiveTheirStatuses)
{
    const std::pair<int32_t, int32_t> cases[] = {{1, 7}, {3, 10}, {2, 10}};
    for (auto [decision, status] : cases)
    {
        SCOPED_TRACE(decision);
        // Set before the user logs in, since the listener applies it when the register arrives.
        registrar.SetStatus(decision);
        ZelScipSignalingUser* user = User(("refused" + std::to_string(decision)).c_str());
        ConnectionEvents events;
        EXPECT_EQ(Login(user, &events), status);
        EXPECT_EQ(State(user), ZEL_SCIP_CONNECTION_IDLE);
        EXPECT_EQ(ZelScipSignalingStackGetDialogCount(&user->stack), 0u);
    }
    EXPECT_TRUE(LogContains("Response 1 <register>: Permission denied"));
    /* After a refusal the connection can log in again. */
    registrar.SetStatus(0);
    ConnectionEvents events;
    // users[0] is the user refused first. Logging in on the same connection shows that the refusal
    // left nothing behind that blocks a new register.
    EXPECT_EQ(Login(users[0], &events), 0);
    EXPECT_EQ(Logout(users[0], &events), 0);
}

TEST_P(ScipSignalingTest, ARegistrationTheTableCannotTakeIsRefusedAndTheFirstStaysReachable)
{
    /* The registrar gives both the same id; the table holds one registration an id. Over UDP the two
       users share one address, which the registrar's transactions cannot tell apart. */
    if (!GetParam())
        GTEST_SKIP() << "needs two connections of their own";
    // Both are named "twin", so the registrar would give each the id "id-twin". They are still
    // separate stacks with their own ports and connections.
    ZelScipSignalingUser* first = User("twin");
    ZelScipSignalingUser* second = User("twin");
    ConnectionEvents e1, e2;
    ASSERT_EQ(Login(first, &e1), 0);
    // The listener accepts the second register, but the table has no room for its id, and the user
    // sees 10. The first user's clean logout then shows that its entry was not replaced or
    // removed.
    EXPECT_EQ(Login(second, &e2), 10);
    EXPECT_EQ(State(second), ZEL_SCIP_CONNECTION_IDLE);
    EXPECT_TRUE(LogContains("could not be added to the registration table"));
    EXPECT_EQ(Logout(first, &e1), 0);
}

// Each pair gives the reason handed to Terminate and the code that must appear in the packet sent
// to the user: 0 travels as 901, 1 as 902, 2 as 903 and 7 as 900. The user's listener hears status
// 4 for all of them.
TEST_P(ScipSignalingTest, TheRegistrarEndsARegistrationWithEachReason)
{
    const std::pair<int32_t, const char*> reasons[] = {{0, "901"}, {1, "902"}, {2, "903"}, {7, "900"}};
    for (auto [reason, code] : reasons)
    {
        SCOPED_TRACE(reason);
        const std::string name = "term" + std::to_string(reason);
        ZelScipSignalingUser* user = User(name.c_str());
        ConnectionEvents events;
        ASSERT_EQ(Login(user, &events), 0);
        ZelScipRegistrationInterface* registration = registrar.Find("id-" + name);
        ASSERT_NE(registration, nullptr);
        // Ends the registration from the registrar's side, so the user's logout report arrives
        // without the user having asked for one.
        registration->table->Terminate(registration, reason);
        ASSERT_TRUE(gWaiter.Until([&] { return events.Count(events.logouts) == 1; }));
        EXPECT_EQ(events.Last(events.logouts), 4);
        EXPECT_TRUE(LogContains(std::string("<reason>") + code + "</reason>"));
        EXPECT_EQ(ZelScipSignalingStackGetDialogCount(&user->stack), 0u);
        // The connection is idle again after the termination, so a logout has nothing to end and
        // returns 2.
        EXPECT_EQ(Connection(user)->table->Logout(Connection(user)), 2);
    }
    EXPECT_TRUE(gWaiter.Until([&] { return ZelScipSignalingStackGetDialogCount(&server) == 0; }));
}

/* The registration ends the moment the registrar accepts it: the dropped register dialog keeps no
   refresher that would register again. */
TEST_P(ScipSignalingTest, ARegistrationEndedAsItIsAcceptedLeavesNoRefresherRunning)
{
    // The registration has to end at one exact point inside the handling of the answer, which
    // cannot be hit reliably from outside. The test therefore depends on the hooks being
    // available.
    ZEL_TEST_NEEDS_HOOKS();
    ZelScipSignalingUser* user = User("hana");
    ConnectionEvents events;
    ZelScipRegisterDialog* dropped = nullptr;
    ZelTestHookScope hook("ProcessRegisterAck",
                          [&]
                          {
                              /* Held by the test alone once the connection lets it go. */
                              ZelMutexLock(&user->connection.stateLock);
                              // The extra reference must be taken before the registration is
                              // ended, because that makes the connection drop the dialog. Without
                              // it the checks on the refresher below could read freed memory. The
                              // state lock keeps the pointer from changing between reading and
                              // acquiring it.
                              dropped = user->connection.registerDialog;
                              ZelRefCountedAcquire(&dropped->refCount);
                              ZelMutexUnlock(&user->connection.stateLock);
                              ZelScipSignalingConnectionTerminated_(&user->connection, 4);
                          });
    // The registrar did accept, so the login is still reported as 0; the end of the registration
    // is reported apart from it, with status 4.
    EXPECT_EQ(Login(user, &events), 0);
    ASSERT_TRUE(hook.Reached());
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(events.Last(events.logouts), 4);
    EXPECT_EQ(State(user), ZEL_SCIP_CONNECTION_IDLE);
    ZelScipDialogRefresherLock(&dropped->dialog.refresher);
    // Both the active flag and the timer are checked, because either one left on would mean that
    // the dropped dialog could still register again.
    EXPECT_EQ(dropped->dialog.refresher.active, 0);
    ZelScipDialogRefresherUnlock(&dropped->dialog.refresher);
    EXPECT_FALSE(ZelTimerIsActive(&dropped->dialog.refresher.timer));
    // Gives back the reference taken in the hook, the last one that the test knows of.
    ZelRefCountedRelease(&dropped->refCount);
}

TEST_P(ScipSignalingTest, AnUnregisterTheRegistrarDoesNotConfirmReportsFive)
{
    ZelScipSignalingUser* user = User("erin");
    ConnectionEvents events;
    ASSERT_EQ(Login(user, &events), 0);
    /* The registrar forgets the dialog: the unregister meets an unknown dialog. */
    ZelScipRegistrationInterface* registration = registrar.Find("id-erin");
    ASSERT_NE(registration, nullptr);
    ZelScipServerRegistration* record = reinterpret_cast<ZelScipServerRegistration*>(registration->owner);
    // The registration record is reached through the interface's owner, and its dialog is taken
    // out of the server's table by local id. The server then answers the unregister with an
    // unknown dialog, which the user reports as 5. The connection must end idle and without
    // dialogs all the same.
    ZelScipSignalingStackRemoveDialog(&server, record->dialog.localId);
    EXPECT_EQ(Logout(user, &events), 5);
    EXPECT_EQ(State(user), ZEL_SCIP_CONNECTION_IDLE);
    EXPECT_EQ(ZelScipSignalingStackGetDialogCount(&user->stack), 0u);
}

/* The unregister's answer is reported even when the connection left unregistering meanwhile; the
   register dialog then stays where it is. */
TEST_P(ScipSignalingTest, AnUnregisterAnswerIsReportedWhateverTheStateHasBecome)
{
    ZelScipSignalingUser* user = User("ivan");
    ConnectionEvents events;
    ASSERT_EQ(Login(user, &events), 0);
    // The callback runs while the registrar handles the unregister, so the user's state has
    // already been changed when the answer arrives. The state is written under its lock because
    // this happens on the loop's thread.
    registrar.OnUnregistered(
        [&]
        {
            ZelMutexLock(&user->connection.stateLock);
            user->connection.state = ZEL_SCIP_CONNECTION_IDLE;
            ZelMutexUnlock(&user->connection.stateLock);
        });
    EXPECT_EQ(Logout(user, &events), 0);
    // The callback refers to the local variable user, so it is taken away before that goes out of
    // scope.
    registrar.OnUnregistered(nullptr);
    EXPECT_EQ(events.Count(events.logouts), 1u);
    ZelMutexLock(&user->connection.stateLock);
    ZelScipRegisterDialog* kept = user->connection.registerDialog;
    ZelMutexUnlock(&user->connection.stateLock);
    ASSERT_NE(kept, nullptr);
    // The connection kept the dialog and did not drop it, so the test stops the refresher itself;
    // it would otherwise remain set to send registers.
    ZelScipDialogStopRefresher(&kept->dialog);
}

// With the stack stopped the register cannot leave, so Login itself returns 4 and the listener
// hears nothing. State and dialog count must look as if no login had been tried, so that a second
// attempt gives 4 again.
TEST_P(ScipSignalingTest, ARegisterThatCannotBeSentLeavesTheConnectionReadyForAnotherLogin)
{
    ZelScipSignalingUser* user = User("gina");
    ConnectionEvents events;
    ZelSignalingConnection* c = Connection(user);
    c->table->SetListener(c, &events.base);
    ZelScipSignalingUserStop(user);
    EXPECT_EQ(c->table->Login(c), 4);
    EXPECT_EQ(State(user), ZEL_SCIP_CONNECTION_IDLE);
    EXPECT_EQ(ZelScipSignalingStackGetDialogCount(&user->stack), 0u);
    EXPECT_EQ(events.Count(events.logins), 0u);
    /* Tried again rather than "busy". */
    EXPECT_EQ(c->table->Login(c), 4);
    EXPECT_EQ(State(user), ZEL_SCIP_CONNECTION_IDLE);
    /* Once the stack runs again the same connection registers, through a new entity for the
       registrar; the stopped one is gone once nothing holds it. */
    ZelRemoteEntity* stopped = RegistrarOf(user);
    ASSERT_NE(stopped, nullptr);
    ASSERT_TRUE(ZelScipSignalingUserStart(user));
    ASSERT_EQ(Login(user, &events), 0);
    EXPECT_EQ(State(user), ZEL_SCIP_CONNECTION_REGISTERED);
    ZelRemoteEntity* renewed = RegistrarOf(user);
    EXPECT_NE(renewed, stopped);
    ZelRemoteEntityDelete(renewed);
    ZelRemoteEntityDelete(stopped);
    // With both holds given back, the stopped entity must have left the list of retired ones. The
    // list is read under the stack's lock because the loop's thread is running again.
    ZelMutexLock(&user->stack.protocolStack.lock);
    EXPECT_EQ(ZelVectorSize(&user->stack.protocolStack.retired), 0u);
    ZelMutexUnlock(&user->stack.protocolStack.lock);
    EXPECT_EQ(Logout(user, &events), 0);
    /* An idle connection takes another registrar. */
    EXPECT_TRUE(ZelScipSignalingUserClearRegistrar(user));
    EXPECT_EQ(ZelScipSignalingStackGetDialogCount(&user->stack), 0u);
}

// Covers both directions without a session factory: an offer from a peer is answered with 500, and
// the local client layer gets null when it tries to create or find a session.
TEST_P(ScipSignalingTest, ASessionOfferWithoutASessionLayerIsRefused)
{
    ZelScipSignalingUser* alice = User("alice", 1, "x", false);
    ZelScipSignalingUser* bob = User("bob", 1, "x", false);
    /* Users make sessions through the session layer; these two go without it. */
    ZelScipSignalingStackSetSessionFactory(&alice->stack, NULL);
    ZelScipSignalingStackSetSessionFactory(&bob->stack, NULL);
    ZelRemoteEntity* toBob = RemoteAt(&alice->stack, "bob", PortOf(bob));
    ASSERT_NE(toBob, nullptr);
    {
        TestDialog dialog(&alice->stack, toBob, 4, nullptr, nullptr);
        ZelSharedPtr initiate, content;
        ZelScipSessionInitiateConstructCStr(&initiate, "Alice", ZelAllocatorGetDefault());
        ZelScipCommandContentConstructSessionInitiate(&content, &initiate, ZelAllocatorGetDefault());
        ZelSharedPtrDestruct(&initiate);
        Outcome outcome;
        ASSERT_NE(ZelScipDialogSendCommand(&dialog.dialog, &content, RecordOutcome, &outcome), nullptr);
        ZelSharedPtrDestruct(&content);
        ASSERT_TRUE(Wait(&outcome));
        EXPECT_EQ(outcome.result, 500u);
        // The remote half is missing because bob's stack made no dialog for the offer it refused.
        // The dialog count checked below confirms that nothing was left in its table.
        EXPECT_EQ(outcome.dialogId, "4/-");
    }
    EXPECT_EQ(ZelScipSignalingStackGetDialogCount(&bob->stack), 0u);
    /* Nor can the client layer make or find one. */
    ZelSignalingUser* iface = &alice->userInterface;
    EXPECT_EQ(iface->table->CreateSession(iface, "scip:bob@127.0.0.1"), nullptr);
    ZelString id;
    ZelStringConstructCStr(&id, "1", ZelAllocatorGetDefault());
    EXPECT_EQ(iface->table->FindSession(iface, &id), nullptr);
    ZelStringDestruct(&id);
    ZelRemoteEntityDelete(toBob);
}

/* A conference-control dialog is made on the registrar's entity when there is a registrar, and
   otherwise on the peer's own entity, found again for a second dialog to the same peer. */
TEST_P(ScipSignalingTest, AConferenceDialogGoesThroughTheRegistrarOrThePeersEntity)
{
    // Lists the URIs of the entities a stack knows. They are copied into strings while the stack's
    // lock is held, so the result stays valid when the map changes later.
    const auto remotes = [](ZelScipSignalingUser* user)
    {
        std::vector<std::string> uris;
        ZelMutexHold hold(&user->stack.protocolStack.lock);
        for (auto node = ZelHashMapBegin(&user->stack.protocolStack.remotes);
             node != ZelHashMapEnd(&user->stack.protocolStack.remotes); node = node->next)
            uris.emplace_back(ZelRemoteEntityGetUri(node->element.value));
        return uris;
    };
    static const ZelCmcpClientConferenceListenerOps kSilent = {};
    ZelCmcpClientConferenceListener listener = {&kSilent};
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelString bob, junk;
    // Nothing has to answer at port 9, since the test looks only at which entities and dialogs
    // come into being.
    ZelStringConstructCStr(&bob, (std::string("scip:bob@127.0.0.1:9;transport=") + TransportName()).c_str(),
                           allocator);
    // This text cannot be turned into an address. Without a registrar the dialog is therefore
    // refused, while with one the same text is accepted, because the dialog is made on the
    // registrar's entity.
    ZelStringConstructCStr(&junk, "not a uri", allocator);

    /* The peer's address comes from its URI, through the transport its URI names. */
    ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), Transport()));
    ZelScipSignalingUser* alone = User("alice", 1, "x", false);
    ZelSignalingUser* iface = &alone->userInterface;
    const size_t before = remotes(alone).size();
    auto* first = static_cast<ZelCmcpClientConferenceInterface*>(
        iface->table->CreateCmcpDialog(iface, &bob, &listener));
    ASSERT_NE(first, nullptr);
    std::vector<std::string> after = remotes(alone);
    // The first dialog adds exactly one entity, named after bob. The second is a separate object
    // but leaves the count alone, which shows that the entity was found again.
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [](const std::string& uri)
                            { return uri.find("bob@127.0.0.1") != std::string::npos; }),
              1);
    auto* second = static_cast<ZelCmcpClientConferenceInterface*>(
        iface->table->CreateCmcpDialog(iface, &bob, &listener));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(remotes(alone).size(), before + 1);
    EXPECT_EQ(iface->table->CreateCmcpDialog(iface, &junk, &listener), nullptr);
    EXPECT_EQ(iface->table->CreateCmcpDialog(iface, nullptr, &listener), nullptr);

    ZelScipSignalingUser* registered = User("carol");
    iface = &registered->userInterface;
    const size_t known = remotes(registered).size();
    auto* relayed = static_cast<ZelCmcpClientConferenceInterface*>(
        iface->table->CreateCmcpDialog(iface, &junk, &listener));
    ASSERT_NE(relayed, nullptr);
    // The registrar's entity was there before the dialog was made, so the count stays the same and
    // no entity appears for the unusable peer text.
    EXPECT_EQ(remotes(registered).size(), known);

    for (ZelCmcpClientConferenceInterface* c : {first, second, relayed})
        ZelRefCountedRelease(c->refCount);
    ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), Transport());
    ZelStringDestruct(&junk);
    ZelStringDestruct(&bob);
}

// Without a registrar there is nothing to wait for, so the reports run on the calling thread,
// inside Login and Logout. The later parts use this to hold a connection inside its listener and
// to see what other threads can do meanwhile.
TEST_P(ScipSignalingTest, WithoutARegistrarLoginAndLogoutCompleteAtOnce)
{
    ZelScipSignalingUser* user = User("frank", 1, "x", false);
    ConnectionEvents events;
    ZelSignalingConnection* c = Connection(user);
    c->table->SetListener(c, &events.base);
    EXPECT_EQ(c->table->Login(c), 0);
    EXPECT_EQ(events.Count(events.logins), 1u); /* before Login returned */
    EXPECT_EQ(events.Last(events.logins), 0);
    // Nobody assigned an id, so the connection goes by its own local URI.
    const std::string expected = std::string("scip:frank@127.0.0.1;transport=") + TransportName();
    ASSERT_NE(c->table->GetJid(c), nullptr);
    EXPECT_EQ(ZelStringCStr(c->table->GetJid(c)), expected);
    EXPECT_FALSE(c->table->IsSecure(c));
    EXPECT_EQ(c->table->Logout(c), 0);
    EXPECT_EQ(events.Last(events.logouts), 0);

    /* A listener that, told of the login or the logout, waits for another thread of its own which sets
       the listener again (as the next login does): that thread is not held until the listener returns. */
    e2e::OtherThreadCall other;
    bool returned = false;
    // The call to SetListener is made from another thread while this listener is still being told.
    // Run gives true if that call came back in time, and false if it was held until the listener
    // returns. Setting the same listener again must not be held.
    events.onLogin = [&] { returned = other.Run([&] { c->table->SetListener(c, &events.base); }); };
    ASSERT_EQ(c->table->Login(c), 0);
    // The helper thread is joined before the hook is cleared and before the next round uses it
    // again.
    other.Join();
    events.onLogin = nullptr;
    EXPECT_EQ(events.Count(events.logins), 2u);
    EXPECT_TRUE(returned) << "the other thread's call waited for the login listener to return";
    returned = false;
    events.onLogout = [&] { returned = other.Run([&] { c->table->SetListener(c, &events.base); }); };
    EXPECT_EQ(c->table->Logout(c), 0);
    other.Join();
    events.onLogout = nullptr;
    EXPECT_EQ(events.Count(events.logouts), 2u);
    EXPECT_TRUE(returned) << "the other thread's call waited for the logout listener to return";

    /* Another listener, or none, takes the place of one being told only once that call has returned:
       the replaced one may go as soon as SetListener does. */
    std::promise<void> entered, release;
    // The first promise tells the test that the listener is being called, and the second keeps the
    // listener inside that call until the test lets it go.
    std::shared_future<void> released = release.get_future().share();
    events.onLogin = [&]
    {
        entered.set_value();
        released.wait();
    };
    // Login calls the listener directly and would block here, so it needs a thread of its own
    // while the test goes on.
    std::thread login([&] { EXPECT_EQ(c->table->Login(c), 0); });
    entered.get_future().wait();
    // Replacing the listener by none must wait, so a short limit of 300 ms is given and the call
    // is expected not to have returned by then. With the full wait this check would take
    // needlessly long.
    returned = other.Run([&] { c->table->SetListener(c, nullptr); }, std::chrono::milliseconds(300));
    EXPECT_FALSE(returned) << "SetListener returned while the replaced listener was still being told";
    // The listener has to be released before either thread is joined. SetListener waits for the
    // listener to return and the login thread is inside it, so joining first would hang.
    release.set_value();
    other.Join();
    login.join();
    // The hook is an unguarded std::function, so it is cleared only after the login thread has
    // ended.
    events.onLogin = nullptr;
    // The third login still reaches the old listener, since it was already being told. The logout
    // that follows reports to nobody, so the logout count stays at two.
    EXPECT_EQ(events.Count(events.logins), 3u);
    EXPECT_EQ(c->table->Logout(c), 0);
    EXPECT_EQ(events.Count(events.logouts), 2u) << "the listener set aside hears nothing more";

    /* Without a local URI the id is 20 URL-safe Base64 characters. */
    ZelScipSignalingUser* anonymous = ZelScipSignalingUserCreate("", Timers(), ZelAllocatorGetDefault());
    ASSERT_NE(anonymous, nullptr);
    users.push_back(anonymous);
    const std::string id = ZelStringCStr(&anonymous->connection.userId);
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
}

// The dialogs here sit on alice's entity for the registrar, and the from and to names say who is
// meant. The registrar passes a command on when the sender's name matches the registration it came
// from.
TEST_P(ScipSignalingTest, TheRegistrarRelaysBetweenRegisteredUsersAndRefusesASpoofedSender)
{
    ZelScipSignalingUser* alice = User("alice");
    ZelScipSignalingUser* bob = User("bob");
    ConnectionEvents ea, eb;
    ASSERT_EQ(Login(alice, &ea), 0);
    ASSERT_EQ(Login(bob, &eb), 0);
    ZelRemoteEntity* viaRegistrar = RegistrarOf(alice);
    ASSERT_NE(viaRegistrar, nullptr);

    /* A subscribe from alice to bob: bob's stack has no subscription handler and answers 501. */
    {
        TestDialog dialog(&alice->stack, viaRegistrar, 900, "id-alice", "id-bob");
        Outcome outcome;
        ASSERT_TRUE(dialog.Send(Subscribe(), &outcome));
        ASSERT_TRUE(outcome.hasReply);
        EXPECT_EQ(outcome.result, 501u);
        // The reply names bob as its sender, although it reached alice over her connection to the
        // registrar.
        EXPECT_EQ(outcome.from, "id-bob");
        EXPECT_TRUE(LogContains("Response 1 <subscribe>: Not implemented"));
    }
    /* Alice claiming to be bob. */
    {
        TestDialog dialog(&alice->stack, viaRegistrar, 901, "id-bob", "id-alice");
        Outcome outcome;
        ASSERT_TRUE(dialog.Send(Subscribe(), &outcome));
        // The registrar ignores the command, and the answer alice gets holds no reply that fits.
        // The request thus ends with neither a reply nor a time-out, which tells this case from a
        // peer that keeps silent.
        EXPECT_FALSE(outcome.hasReply);
        EXPECT_FALSE(outcome.timedOut);
        EXPECT_TRUE(LogContains("is attempting to spoof id-bob. Request ignored."));
        EXPECT_TRUE(LogContains("Bogus response received for subscribe."));
    }
    ZelRemoteEntityDelete(viaRegistrar);
    EXPECT_GT(registrar.Count(registrar.peerAlive), 0);
    EXPECT_EQ(Logout(alice, &ea), 0);
    EXPECT_EQ(Logout(bob, &eb), 0);
    // Waited for, because the registrar's listener may hear of the second unregister slightly
    // after the user has been told.
    EXPECT_TRUE(gWaiter.Until([&] { return registrar.Count(registrar.unregistered) == 2; }));
}

TEST_P(ScipSignalingTest, CommandsAreAnsweredByDialogOrRefused)
{
    ZelScipSignalingUser* alice = User("alice", 1, "x", false);
    ZelScipSignalingUser* bob = User("bob", 1, "x", false);
    /* A second listener on bob attaches the CMCP stack no second time. */
    {
        ZelScipUri uri;
        ZelScipUriConstruct(&uri, "bob2", "127.0.0.1", 0, TransportName(), ZelAllocatorGetDefault());
        ZelTransportAddress local;
        ZelTransportAddressConstructFromString(&local, Transport(), "127.0.0.1:0", 11);
        // The user is stopped while the listener is added and then started again. The tunnel count
        // must still be one afterwards, and the original listener stays first, so PortOf still
        // gives the port used below.
        ZelScipSignalingUserStop(bob);
        EXPECT_TRUE(ZelScipSignalingStackAddListener(bob, &uri, &local));
        EXPECT_TRUE(ZelScipSignalingUserStart(bob));
        EXPECT_EQ(ZelVectorSize(&bob->stack.cmcpStack.protocolStack.tunnels), 1u);
        ZelTransportAddressDestruct(&local);
        ZelScipUriDestruct(&uri);
    }
    ZelRemoteEntity* toBob = RemoteAt(&alice->stack, "bob", PortOf(bob));
    ASSERT_NE(toBob, nullptr);

    /* A register at a client stack: 501, and its registration leaves the table. The first dialog
       bob's stack makes gets id 1. */
    {
        TestDialog dialog(&alice->stack, toBob, 10, nullptr, nullptr);
        Outcome outcome;
        ASSERT_TRUE(dialog.Send(Register("Client-Key-9"), &outcome));
        EXPECT_EQ(outcome.result, 501u);
        // Local id 10 was chosen by the test, and 1 is the id that bob's stack gave the dialog it
        // made for the register. The next opening command, the subscribe below, gets 2.
        EXPECT_EQ(outcome.dialogId, "10/1");
        EXPECT_EQ(outcome.from, std::string("scip:bob@127.0.0.1;transport=") + TransportName());
        EXPECT_EQ(ZelScipSignalingStackGetDialogCount(&bob->stack), 0u);
    }
    /* Subscribe: 501; an unsubscribe on its dialog then meets an unknown dialog. */
    {
        TestDialog dialog(&alice->stack, toBob, 11, nullptr, nullptr);
        Outcome first, second;
        ASSERT_TRUE(dialog.Send(Subscribe(), &first));
        EXPECT_EQ(first.result, 501u);
        EXPECT_EQ(first.dialogId, "11/2");
        // Set by hand, because a command that opens nothing is not sent while the remote id is
        // unknown. Dialog 2 was dropped at bob's side when the subscribe was refused, so the
        // unsubscribe meets a 404.
        dialog.dialog.remoteId = 2;
        ASSERT_TRUE(dialog.Send(Unsubscribe(), &second));
        EXPECT_EQ(second.result, 404u);
        EXPECT_EQ(second.dialogId, "11/2"); /* the command's own */
    }
    /* Before the remote id is known only opening commands go out. */
    {
        TestDialog dialog(&alice->stack, toBob, 12, nullptr, nullptr);
        ZelSharedPtr unregister = Unregister();
        // No Outcome is needed: the send is refused on the spot, so the callback does not run.
        EXPECT_EQ(ZelScipDialogSendCommand(&dialog.dialog, &unregister, RecordOutcome, nullptr), nullptr);
        ZelSharedPtrDestruct(&unregister);
        EXPECT_TRUE(LogHas("unregister missing remote dialog ID"));
    }

    /* A dialog of bob's: only alice's entity may address it; three commands, the second to an
       unknown dialog. */
    ZelRemoteEntity* bobToAlice = RemoteAt(&bob->stack, "alice", PortOf(alice));
    ASSERT_NE(bobToAlice, nullptr);
    TestDialog target(&bob->stack, bobToAlice, 500, nullptr, nullptr);
    // Adding the dialog to the table under its local id 500 is what lets commands with remote id
    // 500 reach TestDialog::Handle.
    ASSERT_TRUE(ZelScipSignalingStackAddDialog(&bob->stack, &target.dialog));
    struct AtomicCase
    {
        // With the attribute absent, 0 or 1, all three commands are answered in turn: 200, 404 and
        // 200. With 2 or 3 the list ends at the first failure, so there are two replies, 200 and
        // 404, and the third command is not carried out.
        int atomic; /* -1: absent */
        size_t replies;
    };
    const AtomicCase atomics[] = {{-1, 3}, {0, 3}, {1, 3}, {2, 2}, {3, 2}};
    for (const AtomicCase& c : atomics)
    {
        SCOPED_TRACE(c.atomic);
        {
            // The handler appends to this list on the loop's thread, so it is cleared under the
            // mutex that the handler takes.
            std::lock_guard<std::mutex> hold(gWaiter.m);
            target.handled.clear();
        }
        ZelSharedPtr u = Unregister();
        // The first and third commands address the dialog that exists, the middle one 4242, which
        // does not. All three share one content, which is why the test's own handle on it can go
        // right after.
        ZelSharedPtr list[3] = {Command(u, 7, 500), Command(u, 7, 4242), Command(u, 7, 500)};
        ZelSharedPtrDestruct(&u);
        ZelVector<ZelSharedPtr> commands;
        ZelVectorConstructDefault(&commands, ZelAllocatorGetDefault());
        for (ZelSharedPtr& p : list)
        {
            ZelVectorPushBack(&commands, &p);
            ZelSharedPtrDestruct(&p);
        }
        ZelSharedPtr element;
        ZelScipCommandsConstruct(&element, "x", &commands, 1, ZelAllocatorGetDefault());
        if (c.atomic >= 0)
            ZelScipCommandsSetAtomic(&element, (uint32_t)c.atomic);
        ZelVectorDestruct(&commands);
        struct Got
        {
            // Lives on the test's stack and is filled by the callback under gWaiter.m. The loop
            // does not go to its next round before done is set.
            bool done = false;
            size_t replies = 0;
            std::vector<uint32_t> results;
        } got;
        // Captures nothing, so that it converts to a plain function pointer; its state comes in
        // through data. It works down from the response to the list of replies and notes the
        // result code of each one in order.
        auto callback = [](ZelTransaction*, ZelTransactionMessage* response, void* data) {
            Got* g = static_cast<Got*>(data);
            std::lock_guard<std::mutex> hold(gWaiter.m);
            const auto* received = ZelScipContentOf<ZelScipResponseContentBody, ZelScipResponseBody>(
                ZelScipMessageWrapperGetElement(response));
            const auto* replies =
                ZelScipContentOf<ZelScipRepliesContentBody, ZelScipRepliesBody>(&received->replies);
            const auto* choice = ZelScipRecordOf<ZelScipRepliesContentChoiceBody>(&replies->choice);
            for (const ZelSharedPtr* r = choice->value.reply.begin; r != choice->value.reply.end; ++r)
                g->results.push_back(*ZelScipReplyResultOf(r));
            g->replies = g->results.size();
            g->done = true;
            gWaiter.cv.notify_all();
        };
        // The list is sent past the dialog layer, because the test needs several commands in one
        // element and its own choice of the atomic attribute.
        ASSERT_NE(ZelScipSignalingStackForwardRequest_(&alice->stack, toBob, &element, callback, &got), nullptr);
        ZelSharedPtrDestruct(&element);
        ASSERT_TRUE(gWaiter.Until([&] { return got.done; }));
        EXPECT_EQ(got.replies, c.replies);
        EXPECT_EQ(got.results[0], 200u);
        EXPECT_EQ(got.results[1], 404u);
        std::lock_guard<std::mutex> hold(gWaiter.m);
        // Three replies mean that both commands for dialog 500 were handled; two mean that just
        // the first one was.
        EXPECT_EQ(target.handled.size(), c.replies == 3 ? 2u : 1u);
    }
    // The dialog started without a remote id and took it from the commands, each of which named 7
    // as its sender's local id.
    EXPECT_EQ(target.dialog.remoteId, 7u);
    /* The same dialog id addressed from another entity is refused. */
    {
        ZelScipSignalingUser* mallory = User("mallory", 1, "x", false);
        ZelRemoteEntity* malloryToBob = RemoteAt(&mallory->stack, "bob", PortOf(bob));
        TestDialog dialog(&mallory->stack, malloryToBob, 7, nullptr, nullptr);
        // Uses the same pair of ids as the commands accepted above, so what differs is the entity
        // that sends. The answer is the same 404 as for a dialog that does not exist, and the log
        // tells the two apart.
        dialog.dialog.remoteId = 500;
        Outcome outcome;
        ASSERT_TRUE(dialog.Send(Unregister(), &outcome));
        EXPECT_EQ(outcome.result, 404u);
        EXPECT_TRUE(LogContains("sent a command for dialog 500 of"));
        ZelRemoteEntityDelete(malloryToBob);
    }
    // The dialog is a local variable, so it must leave bob's table before it goes out of scope.
    // Its destructor also waits until the references others hold on it are gone.
    ZelScipSignalingStackRemoveDialog(&bob->stack, 500);
    ZelRemoteEntityDelete(bobToAlice);
    ZelRemoteEntityDelete(toBob);
}

TEST_P(ScipSignalingTest, ANotifyCarriesTheFixedETag)
{
    ZelScipSignalingUser* alice = User("alice", 1, "x", false);
    ZelScipSignalingUser* bob = User("bob", 1, "x", false);
    ZelRemoteEntity* toBob = RemoteAt(&alice->stack, "bob", PortOf(bob));
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    // The memory comes from the allocator that the constructor is given, and the test lets go of
    // it through the reference count and not by freeing it.
    auto* storage = static_cast<ZelScipSubscription*>(ZelAllocatorAllocate(allocator, sizeof(ZelScipSubscription)));
    ASSERT_NE(storage, nullptr);
    ZelScipSubscription* subscription = ZelScipSubscriptionConstruct(storage, 1, toBob, &alice->stack, allocator);
    // Set by hand, because a notify does not open a dialog and would not be sent without a remote
    // id. Bob has no such dialog, so the notify goes out and is answered with an error, which is
    // enough to see the packet in the log.
    subscription->dialog.remoteId = 77;
    ZelStringAssignCStr(&subscription->package, "conference");
    EXPECT_TRUE(subscription->subscriptionInterface.table->Notify(&subscription->subscriptionInterface, "room-1",
                                                                  "<e/>"));
    EXPECT_TRUE(LogContains("<et>dummyEtag</et>"));
    /* Bob knows no dialog 77. */
    EXPECT_TRUE(LogContains("<notify>: Unknown dialog"));
    ZelRefCountedRelease(&subscription->refCount);
    ZelRemoteEntityDelete(toBob);
}

// Alice logs in with a password and bob with an access token, so that both kinds of secret pass
// through the log. The tokens that the registrar hands out are searched for as well.
TEST_P(ScipSignalingTest, ListenersCarryTheirDscpAndNoSecretReachesTheLogWhileEveryPacketParses)
{
    ZelScipSignalingUser* alice = User("alice", 1, "Pass-Word-Secret-77", true, 46);
    ZelScipSignalingUser* bob = User("bob", 3, "Access-Secret-88", true);
    EXPECT_EQ(SocketDscp(alice->stack.protocolStack.listeners.begin[0]->socket, GetParam()), 46);
    EXPECT_EQ(SocketDscp(bob->stack.protocolStack.listeners.begin[0]->socket, GetParam()), 0);
    ConnectionEvents ea, eb;
    ASSERT_EQ(Login(alice, &ea), 0);
    ASSERT_EQ(Login(bob, &eb), 0);
    EXPECT_EQ(Logout(alice, &ea), 0);
    EXPECT_EQ(Logout(bob, &eb), 0);
    int packets = 0;
    for (const std::string& line : log->Messages())
    {
        for (const char* secret : {"Pass-Word-Secret-77", "Access-Secret-88", "AccessTok-1234", "RefreshTok-5678"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        // Packets are logged as lines of their own that begin with the packet element, which sets
        // them apart from the other messages.
        if (line.rfind("<packet", 0) == 0)
        {
            ++packets;
            EXPECT_TRUE(ParsesWithExpat(line)) << line;
        }
    }
    // Two users, each with a register and an unregister, each of these with a request and an
    // answer, make 2 x 2 x 2 = 8 packets at the least. The check also keeps the loop above from
    // passing because it found no packets at all.
    EXPECT_GE(packets, 8);
    // The mask has one asterisk for each of the 19 characters of alice's password.
    EXPECT_TRUE(LogContains("<cred type=\"password\" key=\"*******************\">"));
}

TEST_P(ScipSignalingTest, TheRefresherKeepsAFloorAndStoresSessionRequestsWithTheirExpiry)
{
    ZelScipSignalingUser* alice = User("alice", 1, "x", false);
    ZelRemoteEntity* peer = RemoteAt(&alice->stack, "peer", 9);
    ASSERT_NE(peer, nullptr);
    {
        TestDialog dialog(&alice->stack, peer, 1, nullptr, nullptr);
        /* A session request stored while inactive says it expires at once. */
        ZelSharedPtr initiate, content;
        ZelScipSessionInitiateConstructCStr(&initiate, "Alice", ZelAllocatorGetDefault());
        ZelScipCommandContentConstructSessionInitiate(&content, &initiate, ZelAllocatorGetDefault());
        ZelSharedPtrDestruct(&initiate);
        // The content is destructed right after, so the checks below read the refresher's stored
        // request and not the one built here.
        ASSERT_TRUE(ZelScipDialogSetRefreshRequest(&dialog.dialog, &content));
        ZelSharedPtrDestruct(&content);
        const ZelScipCommandContentBody* stored =
            static_cast<const ZelScipCommandContentBody*>(dialog.dialog.refresher.request->object);
        // Kind 1 is the session initiate, and the union member read next is valid for that kind
        // alone.
        ASSERT_EQ(stored->kind, 1);
        const auto* fields = static_cast<const ZelScipSessionInitiateContentBody*>(
            static_cast<const ZelScipSessionInitiateBody*>(stored->value.sessionInitiate.object)
                ->content.object);
        // The bit says that an expiry is present at all. Without this check a missing expiry could
        // not be told from one of zero.
        ASSERT_NE(fields->presence & 8u, 0u);
        EXPECT_EQ(fields->expires, 0u);

        struct Case
        {
            int64_t duration;
            uint32_t interval;
            bool warned;
        };
        // The interval is half the duration in seconds, but at least 2. For 3.999 s half would be
        // just under 2, so the floor applies and a warning is logged. For 4 s half is exactly 2
        // and no warning is due, and 60 s gives 30.
        const Case cases[] = {{0, 2, true}, {3999LL * 1000 * 1000, 2, true}, {4LL * 1000 * 1000 * 1000, 2, false},
                              {60LL * 1000 * 1000 * 1000, 30, false}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.duration);
            // A capture of its own for each case, limited to warnings, so the count starts from
            // nothing every time.
            ZelLogCapture warnings(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
            ZelScipDialogSetRefresh(&dialog.dialog, nullptr, c.duration);
            EXPECT_EQ(warnings.Messages().size(), c.warned ? 1u : 0u);
            ASSERT_TRUE(ZelScipDialogStartRefresher(&dialog.dialog));
            ZelScipDialogRefresherLock(&dialog.dialog.refresher);
            EXPECT_EQ(dialog.dialog.refresher.interval, c.interval);
            ASSERT_NE(dialog.dialog.refresher.timer.block, nullptr);
            const ZelTime delay = dialog.dialog.refresher.timer.block->expiry - ZelTimeGetCurrentMonotonicTime();
            ZelScipDialogRefresherUnlock(&dialog.dialog.refresher);
            EXPECT_GT(delay, 0);
            // The first tick comes after half the interval at the latest: 1 second for an interval
            // of 2, and 15 seconds for one of 30.
            EXPECT_LE(delay, (ZelTime)c.interval * 1000 * 1000 * 1000 / 2);
            ZelScipDialogStopRefresher(&dialog.dialog);
            // Stopping clears the interval, so each case starts from an inactive refresher.
            EXPECT_EQ(dialog.dialog.refresher.interval, 0u);
        }
    }
    ZelRemoteEntityDelete(peer);
}

TEST_P(ScipSignalingTest, ARequestNobodyAnswersEndsWithoutAReply)
{
    ZelScipSignalingUser* alice = User("alice", 1, "x", false);
    /* Short time-outs for the remotes made from here on. */
    alice->stack.protocolStack.registrations.begin[0]->config.requestTimeout = 300LL * 1000 * 1000;
    alice->stack.protocolStack.registrations.begin[0]->config.retransWindow = 200LL * 1000 * 1000;
    // A real socket is bound but not read from. An unused port could be refused at once by the
    // system, which would end the request in another way than by silence.
    int fd = socket(AF_INET, GetParam() ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in bound = {};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    socklen_t length = sizeof bound;
    // The bind asked for port 0, so the port the system chose has to be read back before the peer
    // can be addressed.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    // The system completes incoming TCP connections up to the backlog without an accept call, so
    // alice connects and then waits in vain.
    if (GetParam())
        listen(fd, 4); /* accepts and never speaks */
    ZelRemoteEntity* silent = RemoteAt(&alice->stack, "silent", ntohs(bound.sin_port));
    ASSERT_NE(silent, nullptr);
    {
        TestDialog dialog(&alice->stack, silent, 3, nullptr, nullptr);
        Outcome outcome;
        ASSERT_TRUE(dialog.Send(Subscribe(), &outcome));
        EXPECT_FALSE(outcome.hasReply);
        // The time-out flag sets this apart from the spoofing case, where an answer came but held
        // no usable reply.
        EXPECT_TRUE(outcome.timedOut);
        EXPECT_TRUE(LogContains("No response received for subscribe. (Request 1)"));
    }
    ZelRemoteEntityDelete(silent);
    close(fd);
}

TEST_P(ScipSignalingTest, OnlyPacketsOfVersionTwoAreProcessed)
{
    if (GetParam())
        GTEST_SKIP() << "datagrams carry one packet each without framing";
    sockaddr_in to;
    const int fd = RawSocketTo(User("bob", 1, "x", false), &to);
    for (int version : {1, 2})
    {
        // Each version uses a sender of its own, "raw1" or "raw2", so the second packet comes from
        // a peer that the stack has not met. The packets are alike otherwise, so the version alone
        // decides.
        ASSERT_TRUE(SendRaw(fd, to,
                            UnregisterPacket("scip:raw" + std::to_string(version) + "@127.0.0.1",
                                             "scip:bob@127.0.0.1", version)));
        // The wait in each branch makes sure that one packet has been dealt with before the next
        // is sent.
        if (version == 1)
            EXPECT_TRUE(LogContains("Received packet with incompatible version 1 from scip:raw1@127.0.0.1. Version 2 "
                                    "required."));
        else
            EXPECT_TRUE(LogHas("---> Response 5 <unregister>: Unknown dialog"));
    }
    close(fd);
    /* The version-1 packet's request got no answer: one response in all. */
    int responses = 0;
    // The version-2 answer is already in the log here, and the version-1 packet was handled before
    // it, so the count covers both.
    for (const std::string& line : log->Messages())
        responses += line == "---> Response 5 <unregister>: Unknown dialog";
    EXPECT_EQ(responses, 1);
}

/* Answers name as their sender the receiver the peer's packet gave; a packet that gives none still
   gets an answer with a sender, since one without is dropped unread. */
TEST_P(ScipSignalingTest, APacketForNobodyLeavesTheAnswersSender)
{
    if (GetParam())
        GTEST_SKIP() << "datagrams carry one packet each without framing";
    sockaddr_in to;
    const int fd = RawSocketTo(User("bob", 1, "x", false), &to);
    ZelScipUri uri;
    ZelScipUriConstruct(&uri, "bob", "127.0.0.1", 0, TransportName(), ZelAllocatorGetDefault());
    // Built in the same way as the listener's URI in User, so the text can be compared with what
    // the stack writes.
    const std::string ownUri = ZelUriGetCStr(&uri.uri);
    ZelScipUriDestruct(&uri);
    const struct
    {
        const char* receiver;
        // The first case expects the answer to come from "bob2", as the peer addressed it. In the
        // second the receiver is empty, and the test asks just that the sender is not.
        const char* sender; /* of the answer; NULL: any but an empty one */
    } cases[] = {{"scip:bob2@127.0.0.1", "scip:bob2@127.0.0.1"}, {"", NULL}};
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.receiver);
        ASSERT_TRUE(
            SendRaw(fd, to, UnregisterPacket("scip:nobody" + std::to_string(++n) + "@127.0.0.1", c.receiver, 2)));
        pollfd readable = {fd, POLLIN, 0};
        // Waiting for the datagram first keeps a missing answer from blocking the receive for
        // good; after a minute the test fails instead.
        ASSERT_EQ(poll(&readable, 1, 60 * 1000), 1);
        char answer[4096];
        const ssize_t got = recv(fd, answer, sizeof answer, 0);
        ASSERT_GT(got, 0);
        const std::string reply(answer, (size_t)got);
        if (c.sender != NULL)
            EXPECT_NE(std::string::npos, reply.find("srcUri=\"" + std::string(c.sender) + "\"")) << reply;
        EXPECT_EQ(std::string::npos, reply.find("srcUri=\"\"")) << reply;
        /* The replies name the listener the entity came in on, whatever the peer called it. */
        EXPECT_NE(std::string::npos, reply.find("<from>" + ownUri + "</from>")) << reply;
    }
    close(fd);
}

/* A request names as its sender the listener its entity came in on, also after the peer called this
   side by another URI. */
TEST_P(ScipSignalingTest, ARequestNamesTheListenerAsItsSender)
{
    if (GetParam())
        GTEST_SKIP() << "datagrams carry one packet each without framing";
    ZelScipSignalingUser* bob = User("bob", 1, "x", false);
    sockaddr_in to;
    const int fd = RawSocketTo(bob, &to);
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelScipUri uri;
    ZelScipUriConstruct(&uri, "bob", "127.0.0.1", 0, TransportName(), allocator);
    const std::string ownUri = ZelUriGetCStr(&uri.uri);
    ZelScipUriDestruct(&uri);
    char answer[4096];
    pollfd readable = {fd, POLLIN, 0};
    // This first packet makes bob's stack create an entity for the peer, tied to the address of
    // the test's socket, and gives bob the name "bob2".
    ASSERT_TRUE(SendRaw(fd, to, UnregisterPacket("scip:peer@127.0.0.1", "scip:bob2@127.0.0.1", 2)));
    ASSERT_EQ(poll(&readable, 1, 60 * 1000), 1);
    // The answer is read and set aside, so that the next datagram on the socket is bob's own
    // request.
    ASSERT_GT(recv(fd, answer, sizeof answer, 0), 0);

    // Finds the entity that the packet created, by the sender URI it carried. The test gives this
    // hold back once the request is on its way.
    ZelRemoteEntity* peer = ZelProtocolStackLookupRemote(&bob->stack.protocolStack, "scip:peer@127.0.0.1", ZEL_FALSE,
                                                         NULL, NULL, NULL);
    ASSERT_NE(peer, nullptr);
    ZelSharedPtr unregister = {}, content = {}, id = {}, header = {}, command = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipUnregisterConstructDefault(&unregister, allocator));
    ASSERT_NE(nullptr, ZelScipCommandContentConstructUnregister(&content, &unregister, allocator));
    ASSERT_NE(nullptr, ZelProtocolDialogIdConstruct(&id, 7, allocator));
    ASSERT_NE(nullptr, ZelProtocolHeaderInfoConstruct(&header, &id, allocator));
    ASSERT_NE(nullptr, ZelScipCommandConstruct(&command, &header, &content, allocator));
    // Sender and receiver are passed as null, so the names in the packet are the stack's own
    // choice. The callback does nothing, since the test reads the request from its socket and
    // sends no answer.
    EXPECT_NE(nullptr, ZelScipSignalingStackSendRequest_(&bob->stack, peer, NULL, NULL, &command, 1,
                                                         [](ZelTransaction*, ZelTransactionMessage*, void*) {}, NULL));
    // The handles go from the outermost record to the innermost, the reverse of how they were
    // built.
    for (ZelSharedPtr* h : {&command, &header, &id, &content, &unregister})
        ZelSharedPtrDestruct(h);
    ZelRemoteEntityDelete(peer);

    readable.revents = 0;
    ASSERT_EQ(poll(&readable, 1, 60 * 1000), 1);
    const ssize_t got = recv(fd, answer, sizeof answer, 0);
    ASSERT_GT(got, 0);
    const std::string request(answer, (size_t)got);
    // The two senders differ: the packet's source is the name by which the peer addressed bob,
    // while the command list names the listener's own URI.
    EXPECT_NE(std::string::npos, request.find("srcUri=\"scip:bob2@127.0.0.1\"")) << request;
    EXPECT_NE(std::string::npos, request.find("<commands version=\"1\"><from>" + ownUri + "</from>")) << request;
    close(fd);
}

/* Each bound address is announced; one that cannot be bound is reported and leaves the others; the
   conference-control tunnel is attached to the first address only. */
TEST_P(ScipSignalingTest, ListenersAreReportedAndTheConferenceTunnelIsAttachedOnce)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    // Created directly and not through User, which would already add a listener and log a line
    // about it. The user is not started, since listeners are announced when they are added.
    ZelScipSignalingUser* carol = ZelScipSignalingUserCreate("scip:carol@127.0.0.1", Timers(), allocator);
    ASSERT_NE(carol, nullptr);
    users.push_back(carol);
    const struct
    {
        const char* user;
        const char* address;
        bool bound;
    } listeners[] = {
        {"carol", "127.0.0.1:0", true},
        {"carol2", "192.0.2.1:0", false}, /* not an address of this host */
        {"carol3", "127.0.0.1:0", true},
    };
    // Expected lines and URIs are gathered in the order in which the listeners are added, so the
    // comparison further down also checks the order of the reports.
    std::vector<std::string> expected, uris;
    for (const auto& l : listeners)
    {
        ZelScipUri uri;
        ASSERT_NE(nullptr, ZelScipUriConstruct(&uri, l.user, "127.0.0.1", 0, TransportName(), allocator));
        const std::string text = ZelUriGetCStr(&uri.uri);
        uris.push_back(text);
        ZelTransportAddress local;
        ASSERT_NE(nullptr,
                  ZelTransportAddressConstructFromString(&local, Transport(), l.address, strlen(l.address)));
        // The failed bind must show in the return value, and the loop goes on to prove that the
        // next listener can still be added.
        EXPECT_EQ(l.bound, ZelScipSignalingStackAddListener(carol, &uri, &local) != ZEL_FALSE) << l.address;
        ZelTransportAddressDestruct(&local);
        ZelScipUriDestruct(&uri);
        expected.push_back(l.bound ? "Added listener: " + text
                                   : "Could not bind to SCIP signaling address " + text + ". (Port in use?)");
    }
    std::vector<std::string> seen;
    for (const std::string& line : log->Messages())
        if (line.rfind("Added listener: scip:carol", 0) == 0 || line.rfind("Could not bind to SCIP", 0) == 0)
            seen.push_back(line);
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(2u, ZelVectorSize(&carol->stack.protocolStack.listeners));
    ZelCmcpSignalingStack* cmcp = &carol->stack.cmcpStack;
    ASSERT_EQ(1u, ZelVectorSize(&cmcp->protocolStack.tunnels));
    // The one tunnel bears the URI of the first listener, so it was attached when that was added
    // and not moved later.
    EXPECT_EQ(uris[0], ZelStringCStr(&cmcp->protocolStack.tunnels.begin[0]->name));
}

// The last two pairs, 0 and 201, are codes without a text of their own; they get the same text as
// 406. The command kinds behave alike: 14 is "unparsed", while 0 falls outside the known kinds.
TEST(ScipResultTexts, EveryCodeHasItsText)
{
    const std::pair<uint32_t, const char*> texts[] = {
        {200, "OK"}, {400, "Misc. Client Error"}, {401, "Version not supported"}, {402, "Protocol violation"},
        {403, "Permission denied"}, {404, "Unknown dialog"}, {405, "Dialog terminating"}, {406, "Unknown error"},
        {407, "Invalid state"}, {408, "Interval too brief"}, {420, "Capabilities not supported"},
        {421, "Update already in progress"}, {470, "Unknown package"}, {471, "Package syntax error"},
        {472, "Unknown resource"}, {500, "Misc. server error"}, {501, "Not implemented"}, {502, "Shutting down"},
        {503, "Out of resources"}, {504, "No cryptographic support"}, {520, "Busy"}, {521, "Glare"},
        {0, "Unknown error"}, {201, "Unknown error"}};
    for (auto [code, text] : texts)
        EXPECT_STREQ(ZelScipResultToString(code), text) << code;
    EXPECT_STREQ(ZelScipCommandKindName(1), "sessionInitiate");
    EXPECT_STREQ(ZelScipCommandKindName(13), "genericCommand");
    EXPECT_STREQ(ZelScipCommandKindName(14), "unparsed");
    EXPECT_STREQ(ZelScipCommandKindName(0), "Unknown enum");
}

/* Each module the stack builds on is listed in its own right and in dependency order, so that the
   stack starts them itself and does not rest on what the CMCP module happens to start first. */
TEST(ScipSignalingModule, StartsEveryModuleItBuildsOnInOrderThenRegistersItsCategory)
{
    // The order counts in both arrays, and entry by entry they belong to the same module: the
    // first start function pairs with the first stop function, and so on for all seven. A module
    // added to the table needs its place in both.
    const ZelModuleInitializeFunc inits[] = {ZelUtilityModuleInitialize, ZelOsInitialize,
                                             ZelSignalingDataInitialize, ZelCmcpXsdInitialize,
                                             ZelCmcpInitialize,          ZelScipInitialize,
                                             ZelProtocolStackInitialize};
    const ZelModuleUninitializeFunc uninits[] = {ZelUtilityModuleUninitialize, ZelOsUninitialize,
                                                 ZelSignalingDataUninitialize, ZelCmcpXsdUninitialize,
                                                 ZelCmcpUninitialize,          ZelScipUninitialize,
                                                 ZelProtocolStackUninitialize};
    size_t count = 0;
    const ZelModuleTableEntry* table = ZelScipSignalingGetModuleTable(&count);
    ExpectModulesThenRegistration(table, count, inits, uninits);

    // The table above is only inspected; here the start is carried out as well. The session
    // dialog's log category must then be registered, which shows as a value other than -1. The
    // closing call balances the initialisation.
    ASSERT_TRUE(ZelScipSignalingInitialize());
    EXPECT_NE(-1, ZelScipSessionDialogGetLogCategory());
    ZelScipSignalingUninitialize();
}

// The parameter true selects TCP. The name function puts "Tcp" or "Udp" at the end of each test's
// name, where the default would be an index, so a failure shows its transport.
INSTANTIATE_TEST_SUITE_P(Transports, ScipSignalingTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Udp"; });

}
}
