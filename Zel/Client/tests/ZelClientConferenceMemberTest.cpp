/* A conference call whose conference runs over the real client member, joined to a server member
   on a second manager in the same process. */
#include "Zel/Client/tests/ZelLocalParticipantFixture.h"

#include "signaling/ZelCmcpClientMember.h"
#include "signaling/tests/CmcpMemberEvents.h"
#include "signaling/tests/CmcpServerEnd.h"

namespace
{
namespace QUILO_UNITY_ID
{

TEST_F(LocalParticipantTest, AConferenceCallFollowsAServerMemberThroughTheClientMember)
{
    cmcptest::Harness h;
    cmcptest::ServerListener listener;
    cmcptest::ServerHandler handler;
    cmcptest::MemberUser user;
    ZelParticipantInfo alice = cmcptest::ParticipantRecord("alice@example", "", "Alice"),
                       bob = cmcptest::ParticipantRecord("sip:bob@x", "bob@id", "Bob");
    listener.roster = [&](ZelVector<ZelParticipantInfo>* out) {
        return ZelVectorPushBack(out, &alice) && ZelVectorPushBack(out, &bob);
    };
    listener.selection = [&](ZelVector<ZelParticipantInfo>* out) {
        return ZelVectorPushBack(out, &bob) && ZelVectorPushBack(out, &alice);
    };
    handler.listener = &listener;
    ZelCmcpManagerSetServerMemberHandler(&h.b, &handler.base);
    a.signaling->dialogs = [&](ZelSignalingSession*, const std::string& id) {
        return ZelCmcpManagerCreateClientMember(&h.a, id.c_str(), nullptr, &user.base, &h.ab->iface);
    };

    ZelLocalParticipantSetMediaState1(&a.p, 1);
    Connected(1, "room");
    ZelCmcpServerMemberInterface* server = handler.WaitMember();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->ops->accept(server));
    ASSERT_TRUE(a.log.WaitFor("ParticipantAdded:sip:bob@x"));
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(a.log.Count("Connected:1"), 1);
    EXPECT_EQ(a.log.Count("ConferenceJoined"), 1);
    EXPECT_EQ(a.log.Count("ParticipantAdded:alice@example"), 1);

    /* The server's selection becomes the user-selected list once a maximum is set; alice is the
       member's own entry, left out while others are selected. */
    a.log.Clear();
    ZelLocalParticipantSetMaxSelectedParticipants(&a.p, 2);
    EXPECT_EQ(a.Lines(), std::vector<std::string>{"Selection:1 sip:bob@x,24,0"});
    EXPECT_EQ(ZelLocalParticipantSendConferenceMessage(&a.p, nullptr, "chat", "hi"), 0);

    /* Hanging up leaves the conference; the session ends once the server has let it go. */
    a.log.Clear();
    ASSERT_TRUE(ZelLocalParticipantHangUp(&a.p));
    ASSERT_TRUE(h.Settle());
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    EXPECT_EQ(a.log.Count("ParticipantRemoved:sip:bob@x"), 1);
    EXPECT_EQ(a.Lines().back(), "Ended:0");
    EXPECT_EQ(pair->caller->recorder.Count("Terminate"), 1);
    EXPECT_EQ(a.p.inUseCount, 0);

    /* The retired conference holds the member: it goes before the managers do. */
    a.DropSources();
    ZelLocalParticipantDestruct(&a.p);
    a.built = false;
    ASSERT_TRUE(h.Settle());
    ZelParticipantInfoDestruct(&alice);
    ZelParticipantInfoDestruct(&bob);
}

} // namespace QUILO_UNITY_ID
} // namespace
