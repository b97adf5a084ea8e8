#ifndef SIGNALING_TESTS_SCIPLOOPBACK_H
#define SIGNALING_TESTS_SCIPLOOPBACK_H

/* SCIP users on loopback for tests: one socket loop with TCP and UDP transports, users that listen
   on 127.0.0.1 port 0, optionally logging in at a server-role registrar, remotes towards them, and a
   socket that accepts and never answers. */

#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelScipSignalingStack.h"
#include "signaling/tests/ScipRegistrar.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransportAddress.h"
#include "transport/ZelTransportManager.h"
#include "transport/ZelUdpTransport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

struct ScipLoopback
{
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTcpTransport tcp;
    bool ready = false;
    bool stream = true;
    std::vector<ZelScipSignalingUser*> users;
    std::vector<int> sockets;
    ZelScipSignalingStack server;
    bool serverBuilt = false;
    Registrar registrar;
    uint16_t registrarPort = 0;

    ZelTransport* Transport() { return stream ? ZelTcpTransportGetTransport(&tcp) : ZelUdpTransportGetTransport(&udp); }
    const char* TransportName() const { return stream ? "TCP" : "UDP"; }
    ZelTimerManager* Timers() { return ZelSocketTimerLoopGetTimerManager(&loop); }

    bool Start(bool tcp_)
    {
        stream = tcp_;
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        if (ZelSocketTimerLoopConstruct(&loop, "Sockets-0", ZelThreadGetNormalPriority(), allocator) == NULL)
            return false;
        if (ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), allocator) == NULL ||
            ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), allocator) == NULL)
            return false;
        ready = true;
        /* Users reach peers named by URI alone through the process's transports. */
        return ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), Transport()) != ZEL_FALSE;
    }

    /* Users first: their stacks hold sockets of the loop. */
    void Stop()
    {
        for (ZelScipSignalingUser* user : users)
        {
            ZelScipSignalingUserStop(user);
            ZelRefCountedRelease(&user->refCount);
        }
        users.clear();
        if (serverBuilt)
            ZelScipSignalingStackDestruct(&server);
        serverBuilt = false;
        for (int fd : sockets)
            close(fd);
        sockets.clear();
        if (ready)
        {
            ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), Transport());
            ZelSocketTimerLoopStop(&loop);
            ZelTcpTransportDestruct(&tcp);
            ZelUdpTransportDestruct(&udp);
            ZelSocketTimerLoopDestruct(&loop);
            ready = false;
        }
    }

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

    /* A server-role stack on loopback that users built afterwards log in at; it names them "id-" + name. */
    bool StartRegistrar()
    {
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        if (ZelScipSignalingStackConstructServer(&server, Timers(), allocator) == NULL)
            return false;
        serverBuilt = true;
        ZelScipSignalingStackSetRegistrationListener(&server, &registrar.base);
        ZelScipUri uri;
        ZelScipUriConstruct(&uri, "registrar", "127.0.0.1", 0, TransportName(), allocator);
        ZelTransportAddress local;
        ZelTransportAddressConstructFromString(&local, Transport(), "127.0.0.1:0", 11);
        const bool listening = ZelScipSignalingStackListen(&server, &uri, &local) != ZEL_FALSE;
        ZelTransportAddressDestruct(&local);
        ZelScipUriDestruct(&uri);
        if (!listening)
            return false;
        registrarPort = Port(server.protocolStack.listeners.begin[0]->socket);
        return ZelScipSignalingStackStart(&server) != ZEL_FALSE;
    }

    uint16_t PortOf(ZelScipSignalingUser* user) { return Port(user->stack.protocolStack.listeners.begin[0]->socket); }

    /* Without a registrar a login completes at once; nobody needs its report. */
    static ZelSignalingConnectionListener* QuietListener()
    {
        static const ZelSignalingConnectionListenerTable table = {
            [](ZelSignalingConnectionListener*, ZelSignalingConnection*, int32_t) {},
            [](ZelSignalingConnectionListener*, ZelSignalingConnection*, int32_t) {}, nullptr, nullptr, nullptr};
        static ZelSignalingConnectionListener listener = {&table};
        return &listener;
    }

    /* A started user without a registrar, listening on loopback; logged in unless its owner (a client
       user) logs it in itself. */
    ZelScipSignalingUser* User(const char* name, bool login = true)
    {
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        ZelScipUri uri;
        ZelScipUriConstruct(&uri, name, "127.0.0.1", 0, TransportName(), allocator);
        ZelScipSignalingUser* user = ZelScipSignalingUserCreate(ZelUriGetCStr(&uri.uri), Timers(), allocator);
        EXPECT_NE(user, nullptr);
        if (user == nullptr)
        {
            ZelScipUriDestruct(&uri);
            return nullptr;
        }
        users.push_back(user);
        ZelTransportAddress local;
        ZelTransportAddressConstructFromString(&local, Transport(), "127.0.0.1:0", 11);
        EXPECT_TRUE(ZelScipSignalingStackAddListener(user, &uri, &local));
        ZelTransportAddressDestruct(&local);
        ZelScipUriDestruct(&uri);
        if (serverBuilt)
            SetRegistrar(user, name);
        EXPECT_TRUE(ZelScipSignalingUserStart(user));
        if (!login)
            return user;
        ZelSignalingConnection* c = user->userInterface.table->GetConnection(&user->userInterface);
        c->table->SetListener(c, QuietListener());
        EXPECT_EQ(c->table->Login(c), 0);
        return user;
    }

    void SetRegistrar(ZelScipSignalingUser* user, const char* name)
    {
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        ZelScipUri registrarUri;
        ZelScipUriConstruct(&registrarUri, "registrar", "127.0.0.1", 0, TransportName(), allocator);
        const std::string text = "127.0.0.1:" + std::to_string(registrarPort);
        ZelTransportAddress address;
        ZelTransportAddressConstructFromString(&address, Transport(), text.c_str(), text.size());
        ZelLoginCredentials credentials;
        ZelLoginCredentialsConstruct(&credentials, name, "Secret-Pass-1", 1, "test", allocator);
        EXPECT_TRUE(ZelScipSignalingUserSetRegistrar(user, &registrarUri, &address, &credentials));
        ZelLoginCredentialsDestruct(&credentials);
        ZelTransportAddressDestruct(&address);
        ZelScipUriDestruct(&registrarUri);
    }

    /* The SCIP URI text of the user of that name listening at the port. */
    std::string UriAt(const char* name, uint16_t port)
    {
        return std::string("scip:") + name + "@127.0.0.1:" + std::to_string(port) + ";transport=" + TransportName();
    }

    /* The entity of `from`'s stack for the user of that name listening at the port; one reference. */
    ZelRemoteEntity* RemoteAt(ZelScipSignalingStack* from, const char* name, uint16_t port)
    {
        ZelScipUri uri;
        ZelScipUriConstruct(&uri, name, "127.0.0.1", 0, TransportName(), ZelAllocatorGetDefault());
        const std::string text = "127.0.0.1:" + std::to_string(port);
        ZelTransportAddress address;
        ZelTransportAddressConstructFromString(&address, Transport(), text.c_str(), text.size());
        ZelRemoteEntity* remote = ZelScipSignalingStackGetRemote_(from, &uri, &address);
        ZelTransportAddressDestruct(&address);
        ZelScipUriDestruct(&uri);
        return remote;
    }

    /* A port where a socket accepts (TCP) or receives (UDP) and never answers. */
    uint16_t SilentPort()
    {
        int fd = socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, 0);
        sockaddr_in bound = {};
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
        socklen_t length = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        if (stream)
            listen(fd, 4);
        sockets.push_back(fd);
        return ntohs(bound.sin_port);
    }

    /* Short request time-outs for the remotes the user's stack makes from here on. */
    static void ShortTimeouts(ZelScipSignalingUser* user)
    {
        user->stack.protocolStack.registrations.begin[0]->config.requestTimeout = 300LL * 1000 * 1000;
        user->stack.protocolStack.registrations.begin[0]->config.retransWindow = 200LL * 1000 * 1000;
    }
};

#endif
