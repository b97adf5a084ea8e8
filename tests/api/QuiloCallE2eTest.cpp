/* Calls between two public users signed in to ejabberd, over the engine's own Jingle sessions: the
   caller's call offered to the callee, accepted, both ends entered with the other as participant and
   the callee's hang-up reported to the caller; a refused call; a call to a user who is not online. */
#include "api/QuiloCall.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloUser.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/EjabberdServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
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
        endpointBuilt = QuiloEndpointConstruct(&endpoint, nullptr, nullptr, 0, "fatal", nullptr, nullptr,
                                               ZelAllocatorGetDefault()) != nullptr;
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
    /* The side that hangs up hears no end of its own. */
    const std::vector<std::string> bobs = bobHeard.All();
    EXPECT_EQ(std::count_if(bobs.begin(), bobs.end(), [](const std::string& e) { return e.rfind("ended", 0) == 0; }),
              0)
        << ::testing::PrintToString(bobs);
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
