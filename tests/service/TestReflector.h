#ifndef TESTS_SERVICE_TESTREFLECTOR_H
#define TESTS_SERVICE_TESTREFLECTOR_H

/* The reflector of the local conference service for tests: the room host's component itself. It
   accepts every Jingle session offered to it, answering without media of its own, and every
   conference join that reaches its join listener over such a session. Media legs are not its
   business yet. */
#include "tests/support/CmcpServerMemberEnd.h"
#include "tests/xmpp/JingleSessionListeners.h"

#include "signaling/ZelSignaling.h"

namespace service
{

struct TestReflector
{
    jingletest::Offers sessions;     /* each offered session, one reference held */
    cmcptest::ServerListener members; /* what the joined members do, one line per call */
    cmcptest::ServerHandler joins;    /* every member that joined, one reference held */

    TestReflector()
    {
        sessions.head.table = &jingletest::kOffersTable_;
        sessions.accept = true;
        joins.listener = &members;
        /* taken while still authorizing, the accept goes out once the join is answered */
        joins.during = [](ZelCmcpServerMemberInterface* m) { m->ops->accept(m); };
    }
    ~TestReflector() { Release(); }

    /* Lets go of the sessions and members: before the service stops, whose stack they live in. */
    void Release()
    {
        sessions.Release();
        std::vector<ZelCmcpServerMemberInterface*> held;
        {
            std::lock_guard<std::mutex> hold(joins.lock);
            held.swap(joins.members);
        }
        for (ZelCmcpServerMemberInterface* m : held)
            ZelRefCountedRelease(m->refCount);
    }

    /* Before the service starts. */
    void Attach(ZelSignalingUser* user)
    {
        user->table->SetSessionListener(user, &sessions.head);
        user->table->SetCmcpJoinListener(user, &joins.base);
    }

    /* The members that joined so far. */
    size_t Joined()
    {
        std::lock_guard<std::mutex> hold(joins.lock);
        return joins.members.size();
    }
};

} // namespace service

#endif
