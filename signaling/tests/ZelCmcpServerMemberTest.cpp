/* The server member on bob's manager, driven by raw commands from alice's end: the handler's
   answers to a join, the two ways an Accept goes out and how its answer can end the member, leaves
   in both directions, generic data by state, and what show, selection and update commands hand the
   listener. */
#include "signaling/tests/CmcpServerEnd.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "signaling/ZelCmcpModule.h"

using namespace cmcptest;

namespace
{
namespace QUILO_UNITY_ID
{

#define PNS_ CMCP_PNS_

bool Contains_(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

/* How many commands of the kind B sent to alice. */
size_t SentCount_(Harness& h, int32_t kind)
{
    const std::vector<int32_t> kinds = SentKinds(h.ba.get());
    return std::count(kinds.begin(), kinds.end(), kind);
}

TEST(ZelCmcpServerMember, HandlerResultsAnswerTheJoin)
{
    const struct
    {
        int32_t result;
        uint32_t code;
    } cases[] = {{0, 200}, {1, 502}, {2, 458}, {3, 459}, {4, 460}, {5, 403}, {6, 461}, {7, 501}, {9, 500}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.result);
        Harness h;
        ServerListener listener;
        ServerHandler handler;
        handler.listener = &listener;
        handler.result = c.result;
        ZelCmcpManagerSetServerMemberHandler(&h.b, &handler.base);
        RawAlice alice(h);
        EXPECT_EQ(c.code, alice.Join("<conferenceJoin><conference>room</conference></conferenceJoin>"));
        EXPECT_EQ(std::vector<std::string>{"room"}, handler.conferences);
        /* A refused member is gone at once; an allowed one waits for the owner. */
        EXPECT_EQ(404u, alice.Do(kUpdate));
        EXPECT_EQ(c.result == 0 ? 200u : 404u, alice.Do(kLeave));
        EXPECT_TRUE(h.Settle());
        EXPECT_EQ(c.result == 0 ? std::vector<std::string>{"terminated 3"} : std::vector<std::string>{},
                  listener.All());
        ZelCmcpServerMemberInterface* member = handler.WaitMember();
        ASSERT_NE(nullptr, member);
        EXPECT_FALSE(member->ops->accept(member));
    }
}

TEST(ZelCmcpServerMember, WithoutAHandlerJoinsAre501)
{
    Harness h;
    RawAlice alice(h);
    EXPECT_EQ(501u, alice.Join());
}

TEST(ZelCmcpServerMember, ASecondJoinIsAnInvalidState)
{
    JoinedServer j(false);
    ZelLogCapture log(ZelCmcpServerMemberGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    EXPECT_EQ(407u, j.alice->Do(kJoin));
    EXPECT_TRUE(Contains_(log.Messages(), "alice: In invalid state in Join 3"));
}

TEST(ZelCmcpServerMember, AcceptGoesOutFromTheJoinOrFromAccept)
{
    for (const bool duringAuthorization : {true, false})
    {
        SCOPED_TRACE(duringAuthorization);
        Harness h;
        ZelLogCapture log(ZelCmcpServerMemberGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        ServerListener listener;
        ServerHandler handler;
        handler.listener = &listener;
        if (duringAuthorization)
            handler.during = [](ZelCmcpServerMemberInterface* m) { EXPECT_TRUE(m->ops->accept(m)); };
        ZelCmcpManagerSetServerMemberHandler(&h.b, &handler.base);
        RawAlice alice(h);
        EXPECT_EQ(200u, alice.Join());
        ZelCmcpServerMemberInterface* member = handler.WaitMember();
        ASSERT_NE(nullptr, member);
        if (!duringAuthorization)
        {
            EXPECT_TRUE(h.Settle());
            EXPECT_EQ(0u, SentCount_(h, ZEL_CMCP_COMMAND_CONFERENCE_ACCEPT));
            EXPECT_TRUE(member->ops->accept(member));
        }
        EXPECT_TRUE(h.Settle());
        EXPECT_EQ(1u, SentCount_(h, ZEL_CMCP_COMMAND_CONFERENCE_ACCEPT));
        EXPECT_FALSE(member->ops->accept(member));
        const std::vector<std::string> expected =
            duringAuthorization
                ? std::vector<std::string>{"alice: On accept, in authorizing state",
                                           "alice: Sending Accept on Join", "alice: Sent Accept",
                                           "alice: On accept, in wrong state 4"}
                : std::vector<std::string>{"alice: Moving to WaitAccept on Join",
                                           "alice: On accept, in WaitAccept", "alice: Sent Accept",
                                           "alice: On accept, in wrong state 4"};
        EXPECT_EQ(expected, log.Messages());
        EXPECT_EQ(200u, alice.Do(kUpdate)); /* joined */
        EXPECT_TRUE(listener.All() == std::vector<std::string>{"updated 001"});
    }
}

TEST(ZelCmcpServerMember, AnAcceptThatFailsEndsTheMemberWithItsReason)
{
    const struct
    {
        const char* name;
        TestPeer::Mode mode;
        uint32_t code;
        int32_t reason;
    } cases[] = {
        {"unknown dialog", TestPeer::Mode::Script, 404, 3}, {"no answer", TestPeer::Mode::TimeOut, 0, 1},
        {"transport", TestPeer::Mode::Drop, 0, 2},          {"forbidden", TestPeer::Mode::Script, 403, 6},
        {"server error", TestPeer::Mode::Script, 500, 7},   {"not sent", TestPeer::Mode::Refuse, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        JoinedServer j(false);
        j.h.ba->mode = c.mode;
        const uint32_t code = c.code;
        j.h.ba->script = [code](const std::string&) { return Replies(code, 1, 1); };
        EXPECT_TRUE(j.member->ops->accept(j.member));
        ASSERT_TRUE(j.listener.WaitFor(1));
        EXPECT_EQ(std::vector<std::string>{"terminated " + std::to_string(c.reason)}, j.listener.All());
        j.h.ba->mode = TestPeer::Mode::Deliver;
        EXPECT_EQ(404u, j.alice->Do(kLeave));
    }
}

TEST(ZelCmcpServerMember, ThePeersLeaveMustNameTheConference)
{
    JoinedServer j;
    ZelLogCapture log(ZelCmcpServerMemberGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    EXPECT_EQ(460u, j.alice->Do("<conferenceLeave><conference>other</conference></conferenceLeave>"));
    EXPECT_EQ(200u, j.alice->Do(kUpdate)); /* still joined */
    EXPECT_EQ(200u, j.alice->Do(kLeave));
    EXPECT_EQ(404u, j.alice->Do(kLeave));
    EXPECT_EQ((std::vector<std::string>{"updated 001", "terminated 3"}), j.listener.All());
    EXPECT_EQ((std::vector<std::string>{"alice: Sending UnknownConference on Leave",
                                        "alice: terminated; removing dialog on Leave"}),
              log.Messages());
    EXPECT_FALSE(j.member->ops->leave(j.member, 0));
}

TEST(ZelCmcpServerMember, ServerLeaveSendsItsReasonCode)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 901}, {1, 902}, {2, 903},
                                                   {3, 904}, {4, 905}, {7, 900}};
    for (const auto& [reason, code] : cases)
    {
        SCOPED_TRACE(reason);
        JoinedServer j;
        EXPECT_TRUE(j.member->ops->leave(j.member, reason));
        ASSERT_TRUE(j.listener.WaitFor(1));
        EXPECT_EQ(std::vector<std::string>{"left"}, j.listener.All());
        EXPECT_TRUE(j.h.Settle());
        const std::vector<std::string> sent = j.h.ba->Sent();
        ASSERT_FALSE(sent.empty());
        /* the transports write short names */
        EXPECT_NE(std::string::npos,
                  sent.back().find("<cLeave><c>room</c><rsn>" + std::to_string(code) + "</rsn>"))
            << sent.back();
        EXPECT_EQ(404u, j.alice->Do(kUpdate));
        EXPECT_FALSE(j.member->ops->leave(j.member, reason));
    }
}

TEST(ZelCmcpServerMember, AServerLeaveThatCannotBeSentEndsWithoutLeft)
{
    JoinedServer j;
    j.h.ba->mode = TestPeer::Mode::Refuse;
    EXPECT_FALSE(j.member->ops->leave(j.member, 0));
    j.h.ba->mode = TestPeer::Mode::Deliver;
    EXPECT_EQ(404u, j.alice->Do(kUpdate));
    EXPECT_TRUE(j.listener.All().empty());
}

TEST(ZelCmcpServerMember, GenericDataGoesOutBeforeTheJoinEndsButNotWhileLeaving)
{
    JoinedServer j(false);
    ZelLogCapture log(ZelCmcpServerMemberGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
    EXPECT_TRUE(j.member->ops->sendGenericData(j.member, "s", nullptr, "p", "early"));
    EXPECT_TRUE(j.h.Settle());
    EXPECT_EQ(1u, SentCount_(j.h, ZEL_CMCP_COMMAND_GENERIC));
    /* generic data from the peer waits for the join */
    EXPECT_EQ(404u, j.alice->Do("<genericCommand protocol=\"p\"><content>x</content></genericCommand>"));

    EXPECT_TRUE(j.member->ops->accept(j.member));
    EXPECT_TRUE(j.h.Settle());
    EXPECT_EQ(200u, j.alice->Do("<genericCommand protocol=\"p\" destination=\"d\"><content>x</content>"
                                "</genericCommand>"));
    Gate gate;
    AnswerAfter(j.h.ba.get(), gate, Replies(200, 1, 1));
    EXPECT_TRUE(j.member->ops->leave(j.member, 1));
    EXPECT_FALSE(j.member->ops->sendGenericData(j.member, nullptr, nullptr, "p", "late"));
    gate.Open();
    ASSERT_TRUE(j.listener.WaitFor(2));
    EXPECT_EQ((std::vector<std::string>{"generic - d p x", "left"}), j.listener.All());
    const std::vector<std::string> lines = log.Messages();
    EXPECT_TRUE(Contains_(lines, "Sent generic data <early>"));
    EXPECT_TRUE(Contains_(lines, "Could not send data <late> - server member not in joined state"));
}

TEST(ZelCmcpServerMember, ShowResultsMapToReplyCodes)
{
    const std::string on = "<conferenceShow><sourceId>v1</sourceId><state>on</state><params" PNS_
                           "><bandwidth>512</bandwidth></params></conferenceShow>";
    const std::string off = "<conferenceShow><sourceId>v1</sourceId><state>off</state></conferenceShow>";
    const std::string automatic =
        "<conferenceShow><sourceId>v1</sourceId><state>auto</state></conferenceShow>";
    JoinedServer j;
    const std::pair<int32_t, uint32_t> results[] = {{0, 200}, {1, 463}, {2, 403}, {3, 501}, {4, 500}};
    for (const auto& [result, code] : results)
    {
        SCOPED_TRACE(result);
        j.listener.showResult = result;
        EXPECT_EQ(code, j.alice->Do(on));
        EXPECT_EQ(code, j.alice->Do(off));
        EXPECT_EQ(code, j.alice->Do(automatic));
    }
    const std::vector<std::string> calls = j.listener.All();
    ASSERT_EQ(15u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"show on 16/512", "show off", "show auto"}),
              std::vector<std::string>(calls.begin(), calls.begin() + 3));
    /* without params the listener gets an empty record */
    j.listener.showResult = 0;
    EXPECT_EQ(200u, j.alice->Do("<conferenceShow><sourceId>v1</sourceId><state>on</state></conferenceShow>"));
    EXPECT_EQ("show on 0/0", j.listener.All().back());
}

TEST(ZelCmcpServerMember, NullListenerSlotsAnswerAsSpecified)
{
    static const ZelCmcpServerMemberListenerOps none = {};
    Harness h;
    ServerListener listener(&none);
    ServerHandler handler;
    handler.listener = &listener;
    handler.during = [](ZelCmcpServerMemberInterface* m) { m->ops->accept(m); };
    ZelCmcpManagerSetServerMemberHandler(&h.b, &handler.base);
    RawAlice alice(h);
    EXPECT_EQ(200u, alice.Join());
    EXPECT_TRUE(h.Settle());
    EXPECT_EQ(501u, alice.Do("<conferenceShow><sourceId>v</sourceId><state>off</state></conferenceShow>"));
    EXPECT_EQ(500u, alice.Do("<conferenceShowSelected><video><generation id=\"0\" state=\"on\"/></video>"
                             "</conferenceShowSelected>"));
    EXPECT_EQ(200u, alice.Do("<conferenceShowSelected><audio><count>2</count><policy>loudestSpeaker</policy>"
                             "</audio></conferenceShowSelected>"));
    EXPECT_EQ(200u, alice.Do(kUpdate));
    EXPECT_EQ(200u, alice.Do(kLeave));
}

TEST(ZelCmcpServerMember, ShowSelectedReachesTheSlotsInOrder)
{
    JoinedServer j;
    const std::string all =
        "<conferenceShowSelected><video policy=\"Show Self If No Other\" dynamicViewPolicy=\"Show Even If "
        "Statically Viewed\"><generation id=\"0\" state=\"on\"><params" PNS_
        "><framesPerSec>30</framesPerSec></params></generation><generation id=\"4\" state=\"off\"/>"
        "<block id=\"a\" on=\"true\"/><block id=\"b\" on=\"false\"/><block id=\"c\" on=\"true\"/></video>"
        "<audio><count>3</count><policy>loudestSpeaker</policy></audio></conferenceShowSelected>";
    EXPECT_EQ(200u, j.alice->Do(all));
    EXPECT_EQ((std::vector<std::string>{"speakers 3", "selfView 2", "dynamicView 1", "visibility a,c/b",
                                        "select 0+30 4-0"}),
              j.listener.All());

    const std::pair<const char*, const char*> policies[] = {{"Hide Self", "selfView 1"},
                                                            {"Show Self", "selfView 0"}};
    for (const auto& [policy, call] : policies)
    {
        EXPECT_EQ(200u, j.alice->Do(std::string("<conferenceShowSelected><video policy=\"") + policy +
                                    "\" dynamicViewPolicy=\"Show If Not Statically Viewed\"/>"
                                    "</conferenceShowSelected>"));
        const std::vector<std::string> calls = j.listener.All();
        EXPECT_EQ(call, calls[calls.size() - 2]);
        EXPECT_EQ("dynamicView 0", calls.back());
    }
    j.listener.selectResult = false;
    EXPECT_EQ(500u, j.alice->Do("<conferenceShowSelected><video><generation id=\"1\" state=\"on\"/></video>"
                                "</conferenceShowSelected>"));
}

TEST(ZelCmcpServerMember, TheJoinAndUpdatesSetTheMembersFields)
{
    JoinedServer j(false,
                   "<conferenceJoin gm=\"gen\" recording=\"true\" selectable=\"false\"><conference>room"
                   "</conference><meshId>m1</meshId><localConferenceId>lc</localConferenceId><password>pw"
                   "</password><session>s-9</session><displayText>Alice</displayText></conferenceJoin>");
    ZelCmcpServerMemberInterface* m = j.member;
    ASSERT_NE(nullptr, m);
    EXPECT_EQ("alice", TestText(m->ops->getPeerUri(m)));
    EXPECT_EQ("s-9", TestText(m->ops->getSession(m)));
    EXPECT_EQ("Alice", TestText(m->ops->getDisplayText(m)));
    EXPECT_EQ("m1", TestText(m->ops->getMeshId(m)));
    EXPECT_EQ("lc", TestText(m->ops->getLocalConferenceId(m)));
    EXPECT_EQ(2u, m->ops->getGhostMode(m));
    EXPECT_EQ("100", std::to_string(m->ops->getRecording(m)) + std::to_string(m->ops->getHidden(m)) +
                         std::to_string(m->ops->getSelectable(m)));

    /* nothing but the join and the leave before the Accept */
    for (const std::string& body : {kUpdate,
                                    std::string("<conferenceShow><sourceId>v</sourceId><state>off"
                                                "</state></conferenceShow>"),
                                    std::string("<conferenceShowSelected/>")})
        EXPECT_EQ(404u, j.alice->Do(body));
    EXPECT_EQ(402u, j.alice->Do("<conferenceAccept/>"));
    EXPECT_TRUE(j.listener.All().empty());

    EXPECT_TRUE(m->ops->accept(m));
    EXPECT_TRUE(j.h.Settle());
    EXPECT_EQ(200u, j.alice->Do("<conferenceUpdate hidden=\"true\"/>"));
    EXPECT_EQ(200u, j.alice->Do("<conferenceUpdate recording=\"false\" selectable=\"true\"/>"));
    EXPECT_EQ((std::vector<std::string>{"updated 110", "updated 011"}), j.listener.All());

    JoinedServer plain(false);
    ZelCmcpServerMemberInterface* p = plain.member;
    EXPECT_EQ(nullptr, p->ops->getSession(p));
    EXPECT_EQ(nullptr, p->ops->getMeshId(p));
    EXPECT_EQ(0u, p->ops->getGhostMode(p));
}

TEST(ZelCmcpServerMember, RejectAndTerminateEndTheMember)
{
    {
        JoinedServer j(false);
        EXPECT_TRUE(j.member->ops->reject(j.member));
        EXPECT_FALSE(j.member->ops->reject(j.member));
        EXPECT_TRUE(j.h.Settle());
        EXPECT_EQ(1u, SentCount_(j.h, ZEL_CMCP_COMMAND_CONFERENCE_REJECT));
        EXPECT_EQ(404u, j.alice->Do(kLeave));
        EXPECT_TRUE(j.listener.All().empty());
    }
    {
        /* a reject while authorizing sends nothing; the join itself is refused */
        Harness h;
        ServerHandler handler;
        handler.during = [](ZelCmcpServerMemberInterface* m) { EXPECT_TRUE(m->ops->reject(m)); };
        ZelCmcpManagerSetServerMemberHandler(&h.b, &handler.base);
        RawAlice alice(h);
        EXPECT_EQ(403u, alice.Join());
        EXPECT_TRUE(h.Settle());
        EXPECT_TRUE(h.ba->Sent().empty());
    }
    {
        JoinedServer j;
        EXPECT_TRUE(j.member->ops->terminate(j.member));
        EXPECT_TRUE(j.member->ops->terminate(j.member));
        EXPECT_EQ(std::vector<std::string>{"terminated 5"}, j.listener.All());
        EXPECT_EQ(404u, j.alice->Do(kLeave));
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
