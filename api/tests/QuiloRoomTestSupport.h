#ifndef API_TESTS_QUILOROOMTESTSUPPORT_H
#define API_TESTS_QUILOROOMTESTSUPPORT_H

/* A user logged in over a scripted signaling user, whose service discovery the test controls: the
   room-creation and room-media tests start from it. */

#include "api/QuiloClient.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Client/ZelRoom.h"
#include "tests/support/ScriptedSignaling.h"
#include "xmpp/ZelXmppDiscoveredService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quilo_room_test
{

/* The conference services every scripted user announces; empty until the test offers one. */
inline std::mutex gConferenceLock;
inline std::vector<std::string> gConferenceServices;

/* The scripted user's table with discovery answering gConferenceServices; a room the server
   names (no name given) is recorded under the empty name. */
inline const ZelSignalingUserInterface* DiscoveringTable(const ZelSignalingUserInterface* base)
{
    static const ZelSignalingUserInterface* scripted = base;
    static ZelSignalingUserInterface table = [] {
        ZelSignalingUserInterface t = *scripted;
        t.CreateRoomMembership = [](ZelSignalingUser* u, const char* room, const ZelRoomProperties* properties,
                                    const char* creation) {
            return scripted->CreateRoomMembership(u, room != NULL ? room : "", properties, creation);
        };
        t.GetServicesWithIdentity = [](ZelSignalingUser*, uint32_t identity, ZelVector<ZelXmppDiscoveredService>* out) {
            std::lock_guard<std::mutex> hold(gConferenceLock);
            if (identity != ZEL_XMPP_IDENTITY_MUC)
                return;
            for (const std::string& address : gConferenceServices)
            {
                ZelString text;
                ZelStringConstructCStr(&text, address.c_str(), ZelAllocatorGetDefault());
                ZelXmppDiscoveredService s;
                ZelXmppDiscoveredServiceConstruct(&s, &text, ZelAllocatorGetDefault());
                ZelVectorPushBack(out, &s);
                ZelXmppDiscoveredServiceDestruct(&s);
                ZelStringDestruct(&text);
            }
        };
        return t;
    }();
    return &table;
}

struct Services
{
    QuiloUserServiceFactory table{};
    std::mutex m;
    std::vector<scripted::User*> users;
    Services()
    {
        {
            std::lock_guard<std::mutex> hold(gConferenceLock);
            gConferenceServices.clear();
        }
        table.context = this;
        table.StartXmpp = [](void* c, QuiloUserImpl*, const ZelString*, const ZelLoginCredentials*,
                             const QuiloTlsConfig*, const ZelString*) -> ZelSignalingUser* {
            Services* self = static_cast<Services*>(c);
            scripted::User* u = scripted::User::Create();
            u->iface.table = DiscoveringTable(u->iface.table);
            std::lock_guard<std::mutex> hold(self->m);
            self->users.push_back(u);
            ZelSignalingUserAcquire(&u->iface);
            return &u->iface;
        };
        table.StopXmpp = [](void*, ZelSignalingUser* service) { ZelSignalingUserRelease(service); };
        table.StartPortal = [](void*, QuiloUserImpl*, const ZelString*, uint32_t, const ZelLoginCredentials*,
                               const QuiloTlsConfig*) -> ZelSignalingUser* { return nullptr; };
        table.StopPortal = table.StopXmpp;
        QuiloUserSetServiceFactory_(&table);
    }
    ~Services()
    {
        QuiloUserSetServiceFactory_(nullptr);
        for (scripted::User* u : users)
        {
            u->Sync();
            u->Release();
        }
    }
    scripted::User* Last()
    {
        std::lock_guard<std::mutex> hold(m);
        return users.empty() ? nullptr : users.back();
    }
};

/* An endpoint and its user, logged in as "ann" unless the test says otherwise. */
class UserFixture : public ::testing::Test
{
protected:
    Services services;
    QuiloEndpoint endpoint{};
    QuiloUser user{};
    bool userBuilt = false;

    void SetUp() override
    {
        ASSERT_NE(QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error",
                                         nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(QuiloUserConstruct(&user, &endpoint, ZelAllocatorGetDefault()), nullptr);
        userBuilt = true;
    }
    void TearDown() override
    {
        if (userBuilt)
            QuiloUserDestruct(&user);
        QuiloEndpointDestruct(&endpoint);
        QuiloUserAwaitReleases_(); /* a user let go inside its own report ends on a thread of its own */
        /* A stop task still queued on the endpoint's worker holds the engine until it has run. */
        for (int i = 0; i < 1000 && QuiloClientGetStartCount() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(QuiloClientGetStartCount(), 0) << "a room or user of the test still holds the engine";
    }
    void LogIn()
    {
        ASSERT_TRUE(QuiloUserLogin(&user, "ann", "pw", "example.com", 0, "xmpp", nullptr, nullptr, nullptr, nullptr,
                                   nullptr));
        services.Last()->LoginCompleted(0);
        for (int i = 0; i < 3000 && QuiloUserGetState_(&user) != QUILO_USERSTATE_LoggedIn; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(QuiloUserGetState_(&user), QUILO_USERSTATE_LoggedIn);
        services.Last()->Sync(); /* the completion has run to its end */
    }
    QuiloUserImpl* UserImpl() { return static_cast<QuiloUserImpl*>(user.object); }
    /* Discovery now lists the address as a conference service, and tells the user so. */
    void OfferConference(const char* address)
    {
        {
            std::lock_guard<std::mutex> hold(gConferenceLock);
            gConferenceServices.push_back(address);
        }
        QuiloUserServicesChangedCallback(UserImpl()->xmppService, nullptr, nullptr, ZEL_FALSE,
                                         UserImpl()->xmppServicesLink);
    }
};

/* A room of the logged-in user, "room@conference.test". */
class RoomFixture : public UserFixture
{
protected:
    QuiloRoom room{};
    bool roomBuilt = false;

    void SetUp() override
    {
        UserFixture::SetUp();
        LogIn();
        ASSERT_NE(QuiloRoomConstructFromId(&room, &user, "room@conference.test", nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        roomBuilt = true;
    }
    void TearDown() override
    {
        if (roomBuilt)
            QuiloRoomDestruct(&room);
        UserFixture::TearDown();
    }
};

/* A remote participant of the client layer; userId may be null. */
inline ZelRemoteParticipant RemoteParticipant(const char* id, const char* name, const char* userId,
                                              bool local = false)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelString i, n, u;
    ZelStringConstructCStr(&i, id, a);
    ZelStringConstructCStr(&n, name, a);
    ZelStringConstructCStr(&u, userId ? userId : "", a);
    ZelRemoteParticipant remote;
    ZelSharedPtr noOwner;
    ZelSharedPtrConstructDefault(&noOwner);
    EXPECT_NE(nullptr, ZelRemoteParticipantConstruct(&remote, &i, &n, userId ? &u : nullptr, nullptr, local,
                                                     nullptr, &noOwner, a));
    ZelStringDestruct(&u);
    ZelStringDestruct(&n);
    ZelStringDestruct(&i);
    return remote;
}

/* The scripted membership behind a room. */
inline scripted::Membership* MembershipOf(const QuiloRoom* room)
{
    return scripted::Membership::Of(ZelRoomGetImpl(&room->implementation->clientRoom)->membership);
}

} // namespace quilo_room_test

#endif
