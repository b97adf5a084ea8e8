#ifndef TESTS_SUPPORT_SCIPCONFERENCEROUTER_H
#define TESTS_SUPPORT_SCIPCONFERENCEROUTER_H

/* A conference server's road on loopback for the tests: a SCIP user that answers every session and
 * serves the conference-control members joining over it. */

#include "model/session/ZelSessionDescription.h"
#include "signaling/ZelScipSignalingStack.h"
#include "tests/support/CmcpServerMemberEnd.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/ScipLoopbackUser.h"
#include "transport/ZelTransportAddress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace cmcptest
{

/* The conference's router on loopback: a SCIP user that takes the session the join opens and
   answers it, and whose conference control serves the member as a conference server does. */
struct ScipRouter
{
    /* The incoming-session listener, pointing back at its router. */
    struct Offers
    {
        // Must stay the first member: Of casts a pointer to this base straight back to Offers to
        // reach the router.
        ZelSignalingIncomingSessionListener base;
        ScipRouter* router;
    } offers{{nullptr}, this};
    ZelSignalingSessionListener events;
    ZelScipSignalingUser* user = nullptr;
    cmcptest::ServerListener room;
    cmcptest::ServerHandler handler;
    // Guards session, which the offer callback sets and Stop clears.
    std::mutex lock;
    ZelSignalingSession* session = nullptr;
    uint16_t port = 0;
    bool focus = false; /* answers as a conference focus */

    static ScipRouter* Of(ZelSignalingIncomingSessionListener* l) { return reinterpret_cast<Offers*>(l)->router; }
    bool Start(ZelTransport* tcp, ZelTimerManager* timers)
    {
        static const ZelSignalingSessionListenerTable quiet = {
            [](ZelSignalingSessionListener*, ZelSignalingSession*) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*, int32_t) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*, ZelBool) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*, ZelBool) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*, const ZelString*,
               const ZelViewParameters*) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*, const ZelString*) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*, int32_t, int32_t, const char*,
               const char*) -> ZelBool { return ZEL_FALSE; },
            [](ZelSignalingSessionListener*, ZelSignalingSession*) {},
            [](ZelSignalingSessionListener*, ZelSignalingSession*) -> int64_t
            { return 60LL * 1000 * 1000 * 1000; },
        };
        static const ZelSignalingIncomingSessionListenerTable take = {
            [](ZelSignalingIncomingSessionListener* l, ZelSignalingSession* offered, ZelBool) -> int32_t
            {
                ScipRouter* self = Of(l);
                // The router keeps the session after the callback returns, so it takes a reference
                // here; Stop gives it back.
                ZelRefCountedAcquire(static_cast<ZelRefCounted*>(offered->refs));
                {
                    // The lock covers the store alone, so the calls into the session below run
                    // without it.
                    std::lock_guard<std::mutex> hold(self->lock);
                    self->session = offered;
                }
                ZelSessionDescription answer;
                ZelSessionDescriptionConstruct(&answer, ZelAllocatorGetDefault());
                answer.isFocus = self->focus ? 1 : 0;
                // Listener and answer are in place before Accept, so the accepted session already
                // has somewhere to report and a description to send.
                EXPECT_TRUE(offered->table->SetListener(offered, &self->events));
                EXPECT_TRUE(offered->table->SetLocalCapabilities(offered, &answer));
                EXPECT_TRUE(offered->table->Accept(offered));
                ZelSessionDescriptionDestruct(&answer);
                return 0;
            }};
        // The three listener records are wired before the user starts and before they are
        // registered below, so no callback can meet an unset table.
        offers.base.table = &take;
        events.table = &quiet;
        handler.listener = &room;
        // On failure user may still hold a created user; Stop, run by the destructor at the
        // latest, takes it down.
        if (e2e::StartLoopbackScipUser(tcp, timers, "conf", &user) == nullptr)
            return false;
        ZelTransportAddress bound;
        ZelTransportAddressConstruct(&bound, tcp);
        // The user was bound to port 0, so the real port is read back from its first listener. If
        // that fails port stays 0 and Start returns false.
        if (ZelTransportSocketGetLocalAddress(user->stack.protocolStack.listeners.begin[0]->socket, &bound))
            port = bound.socketAddress.port;
        ZelTransportAddressDestruct(&bound);
        ZelSignalingUser* iface = &user->userInterface;
        iface->table->SetSessionListener(iface, &offers.base);
        iface->table->SetCmcpJoinListener(iface, &handler.base);
        return port != 0;
    }
    std::string Uri() const { return "scip:conf@127.0.0.1:" + std::to_string(port) + ";transport=TCP"; }
    bool Heard(const std::string& line)
    {
        return e2e::PollUntil(
            [&]
            {
                const std::vector<std::string> all = room.All();
                return std::find(all.begin(), all.end(), line) != all.end();
            },
            60);
    }
    ~ScipRouter() { Stop(); }
    // May run twice, as a test's own call and then the destructor's: session and user are nulled
    // and the member list emptied on the way.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (session != nullptr)
            {
                session->table->Stop(session);
                ZelRefCountedRelease(static_cast<ZelRefCounted*>(session->refs));
                session = nullptr;
            }
        }
        /* The server members hold remotes of the stack. */
        std::vector<ZelCmcpServerMemberInterface*> members;
        {
            // The list is swapped out under the handler's lock and released after it, so a
            // member's teardown never runs with that lock held.
            std::lock_guard<std::mutex> hold(handler.lock);
            members.swap(handler.members);
        }
        for (ZelCmcpServerMemberInterface* member : members)
            ZelRefCountedRelease(member->refCount);
        if (user != nullptr)
        {
            ZelScipSignalingUserStop(user);
            ZelRefCountedRelease(&user->refCount);
            user = nullptr;
        }
    }
};

} // namespace cmcptest

#endif
