/*
 * Drives whole memberships through log-in and log-out and lets a test wait for the listener's text
 * lines. Create hands out a membership and remembers it; TearDown shuts these down before the
 * parent fixture dismantles the transports and the local address they use. In the listener a hook
 * runs first, then the line is recorded, then waiters wake up. Helpers read a membership's
 * connection state, or replace its session's own entity, under the lock that guards it.
 */
#ifndef PORTAL_TESTS_PORTALMEMBERSHIPTESTSUPPORT_H
#define PORTAL_TESTS_PORTALMEMBERSHIPTESTSUPPORT_H

/* Portal memberships on the loopback fixture's TLS local address, released at the end of each test,
   and a connection listener that records what it hears. */

#include "portal/ZelPortalMembership.h"
#include "portal/ZelPortalSession.h"
#include "portal/tests/PortalLoopbackTestSupport.h"
#include "signaling/ZelSignaling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace portaltest
{

/* The client's connection listener: what it was told, in order, and the membership's user id at
   the moment of each call. */
struct RecordingListener
{
    // Has to stay the first member: the callbacks receive a pointer to base and cast it straight
    // back to RecordingListener.
    ZelSignalingConnectionListener base;
    // Must be set before a log-in can complete, because that callback reads the user id through
    // it.
    ZelPortalMembership* membership = nullptr;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;
    // Both hooks run without the mutex held, so they may call Calls. Once WaitFor has seen the
    // line, the hook for that call has returned.
    std::function<void()> onLogin;  /* runs inside LoginCompleted, before the call is recorded */
    std::function<void()> onLogout; /* runs inside LogoutCompleted, before the call is recorded */

    // Defined below the table, since it needs the table's address and the table's functions need
    // this complete type.
    RecordingListener();
    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(m);
        calls.push_back(call);
        cv.notify_all();
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(m);
        return calls;
    }
    // Counts all lines since the listener was made, not new ones: after WaitFor(1) for a log-in,
    // the log-out that follows is WaitFor(2). False means that 60 seconds passed first.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::seconds(60), [&] { return calls.size() >= n; });
    }
};

inline std::string UserIdOf(ZelPortalMembership* membership)
{
    ZelString id;
    // Uses the default allocator, so reading an id does not disturb the live count the fixture
    // checks.
    ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
    ZelPortalMembershipGetUserId(membership, &id);
    std::string text = ZelStringCStr(&id);
    ZelStringDestruct(&id);
    return text;
}

// Bound by position. The third and fourth callbacks record nothing, so they do not count towards
// WaitFor. A log-in with result 0 for user 42 reads "login 0 id=42".
inline const ZelSignalingConnectionListenerTable kListenerTable_ = {
    [](ZelSignalingConnectionListener* l, ZelSignalingConnection*, int32_t result)
    {
        RecordingListener* r = reinterpret_cast<RecordingListener*>(l);
        if (r->onLogin)
            r->onLogin();
        r->Add("login " + std::to_string(result) + " id=" + UserIdOf(r->membership));
    },
    [](ZelSignalingConnectionListener* l, ZelSignalingConnection*, int32_t reason)
    {
        RecordingListener* r = reinterpret_cast<RecordingListener*>(l);
        if (r->onLogout)
            r->onLogout();
        r->Add("logout " + std::to_string(reason));
    },
    [](ZelSignalingConnectionListener*, ZelSignalingConnection*, const ZelLoginCredentials*) {},
    [](ZelSignalingConnectionListener*, ZelSignalingConnection*) {},
    [](ZelSignalingConnectionListener* l, ZelSignalingConnection*, int32_t reason)
    { reinterpret_cast<RecordingListener*>(l)->Add("status " + std::to_string(reason)); }};

inline RecordingListener::RecordingListener() : base{&kListenerTable_} {}

class MembershipTest : public PortalLoopbackTest
{
  protected:
    static void SetUpTestSuite()
    {
        PortalLoopbackTest::SetUpTestSuite();
        // The protocol stack starts after the portal module and, in TearDownTestSuite, ends before
        // it.
        ASSERT_TRUE(ZelProtocolStackInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelProtocolStackUninitialize();
        PortalLoopbackTest::TearDownTestSuite();
    }
    void TearDown() override
    {
        // Runs before the parent's TearDown, which waits for the shared allocator to become empty
        // and then destructs the local address. A membership still alive there would keep that
        // count above zero.
        for (ZelPortalMembership* m : memberships)
        {
            ZelPortalMembershipShutdown(m);
            // Drops the reference Create returned, so a test must not release it as well.
            ZelRefCountedRelease(&m->refCount);
        }
        PortalLoopbackTest::TearDown();
    }

    ZelPortalMembership* Create(const char* url, int32_t port = 0, const ZelLoginCredentials* credentials = nullptr)
    {
        // Memory comes from the fixture's allocator, so a leaking membership fails the parent's
        // check. On failure null is returned and not remembered, which lets a test expect it.
        ZelPortalMembership* m = ZelPortalMembershipCreate(url, port, credentials, &local, nullptr, nullptr, nullptr,
                                                           Timers(), 0, ZEL_PORTALSESSION_MODE_PortalUser, nullptr,
                                                           nullptr, allocator.get());
        if (m != nullptr)
            memberships.push_back(m);
        return m;
    }
    static ZelSignalingConnection* Connection(ZelPortalMembership* m)
    {
        ZelSignalingUser* user = ZelPortalMembershipGetUser(m);
        return user->table->GetConnection(user);
    }
    static int32_t State(ZelPortalMembership* m)
    {
        // Other threads change the state, so it is copied under its lock. The connection may have
        // moved on by the time the caller looks at the copy.
        ZelMutexLock(&m->connection.stateLock);
        int32_t state = m->connection.state;
        ZelMutexUnlock(&m->connection.stateLock);
        return state;
    }

    /* The session's own entity as an account fetch leaves it; a null id drops it, as a sign-out does. */
    static void SetSessionOwnEntity(ZelPortalMembership* m, const char* id, const char* name = "",
                                    int32_t status = 0, int32_t mode = 0)
    {
        ZelPortalSessionRecord* s = m->session.session;
        ZelPortalEntity* entity = nullptr;
        if (id != nullptr)
        {
            entity =
                static_cast<ZelPortalEntity*>(ZelAllocatorAllocate(s->allocator, sizeof(ZelPortalEntity)));
            // The extension comes before the display name here, so the empty string is the
            // extension.
            ZelPortalEntityConstruct(entity, id, ZEL_PORTALENTITY_TYPE_Member, "", name, s->allocator);
            entity->memberStatus = status;
            entity->memberMode = mode;
        }
        // The new entity is complete before the lock is taken, so a reader holding the lock finds
        // either the old or the new one whole. The old one is out of reach after the swap and is
        // destructed outside the lock.
        ZelMutexLock(&s->lock);
        ZelPortalEntity* old = s->ownEntity;
        s->ownEntity = entity;
        ZelMutexUnlock(&s->lock);
        if (old != nullptr)
        {
            ZelPortalEntityDestruct(old);
            ZelAllocatorDeallocate(s->allocator, old, sizeof(ZelPortalEntity));
        }
    }

    std::vector<ZelPortalMembership*> memberships;
};

} // namespace portaltest

#endif
