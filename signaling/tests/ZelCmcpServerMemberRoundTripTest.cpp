/* A client member on alice's manager joins a server member on bob's: what the server sends arrives
   as the client's events, leaves pass from either side, and the server's operations from other
   threads meet the client's commands safely. */
#include "signaling/tests/CmcpMemberEvents.h"
#include "signaling/tests/CmcpServerEnd.h"

#include "signaling/ZelCmcpClientMember.h"

using namespace cmcptest;

namespace
{
namespace QUILO_UNITY_ID
{

/* Fills an empty list with copies of the records. */
template <typename T>
void Fill_(ZelVector<T>* out, std::initializer_list<T> items)
{
    for (const T& item : items)
        EXPECT_TRUE(ZelVectorPushBack(out, &item));
}

/* A list enumerated as a selection. */
struct Selection_
{
    ZelCmcpSelectionEnumerator base;
    const ZelVector<ZelParticipantInfo>* list;
    explicit Selection_(const ZelVector<ZelParticipantInfo>* l) : list(l)
    {
        static const ZelCmcpSelectionEnumeratorOps ops = {
            [](ZelCmcpSelectionEnumerator* e) -> uint32_t
            { return ZelVectorSize(reinterpret_cast<Selection_*>(e)->list); },
            [](ZelCmcpSelectionEnumerator* e, uint32_t i) -> const ZelParticipantInfo*
            { return reinterpret_cast<Selection_*>(e)->list->begin + i; },
        };
        base.ops = &ops;
    }
};

/* Alice's client member joined to bob's server member, which gave it its current data. */
struct Conference_
{
    Harness h;
    ServerListener listener;
    ServerHandler handler;
    MemberUser user;
    MemberEvents events;
    ZelCmcpMember* client = nullptr;
    ZelCmcpServerMemberInterface* server = nullptr;
    ZelParticipantInfo alice = ParticipantRecord("alice@example", "", "Alice", false, false, true),
                       bob = ParticipantRecord("sip:bob@x", "bob@id", "", true, false, true, 1);

    Conference_()
    {
        listener.roster = [this](ZelVector<ZelParticipantInfo>* out)
        {
            Fill_(out, {alice, bob});
            return true;
        };
        listener.selection = [this](ZelVector<ZelParticipantInfo>* out)
        {
            Fill_(out, {bob, alice});
            return true;
        };
        listener.foci = [](ZelVector<ZelFocusInfo>* out)
        {
            ZelFocusInfo f = FocusRecord("f1", "gw1", {"m1"});
            Fill_(out, {f});
            ZelFocusInfoDestruct(&f);
            return true;
        };
        handler.listener = &listener;
        ZelCmcpManagerSetServerMemberHandler(&h.b, &handler.base);
        client = ZelCmcpManagerCreateClientMember(&h.a, "room", "mesh-1", &user.base, &h.ab->iface);
        EXPECT_NE(nullptr, client);
        EXPECT_TRUE(client->ops->join(client, &events.base));
        server = handler.WaitMember();
        EXPECT_NE(nullptr, server);
        EXPECT_TRUE(server->ops->accept(server));
        EXPECT_TRUE(events.WaitFor(4));
        EXPECT_TRUE(h.Settle());
    }
    ~Conference_()
    {
        EXPECT_TRUE(h.Settle());
        ZelRefCountedRelease(client->refCount);
        ZelParticipantInfoDestruct(&alice);
        ZelParticipantInfoDestruct(&bob);
    }
};

TEST(ZelCmcpServerMemberRoundTrip, ClientEventsCarryWhatTheServerSent)
{
    Conference_ c;
    EXPECT_EQ((std::vector<std::string>{
                  "join 0", "roster alice@example'Alice'LS,sip:bob@x(bob@id)'sip:bob@x'RS#1",
                  "selection sip:bob@x,alice@example", "mesh f1@gw1[m1'Mesh m1'>ref-m1<sip:m1@x;]"}),
              c.events.All());
    EXPECT_EQ("mesh-1", TestText(c.server->ops->getMeshId(c.server)));
    EXPECT_EQ("s-1", TestText(c.server->ops->getSession(c.server)));

    ZelParticipantInfo carol = ParticipantRecord("sip:carol@x", "", "Carol", false, true, false),
                       hiddenBob = ParticipantRecord("sip:bob@x", "bob@id", "Bob", false, true, true),
                       dave = ParticipantRecord("sip:dave@x", "", "Dave", false, false, true);
    ZelFocusInfo added = FocusRecord("f2", nullptr, {"m2"}),
                 updated = FocusRecord("f1", "gw1", {"m3"}, {"m1"});
    const struct
    {
        const char* name;
        std::function<bool(ZelCmcpServerMemberInterface*)> send;
        std::string event;
    } rows[] = {
        {"roster change",
         [&](ZelCmcpServerMemberInterface* m)
         {
             ZelVector<ZelParticipantInfo> joined, changed, left;
             for (auto* v : {&joined, &changed, &left})
                 ZelVectorConstructEmpty(v, ZelAllocatorGetDefault());
             Fill_(&joined, {carol});
             Fill_(&changed, {hiddenBob});
             Fill_(&left, {dave});
             const bool sent = m->ops->notifyRosterChange(m, &joined, &changed, &left);
             for (auto* v : {&joined, &changed, &left})
                 ZelVectorDestruct(v);
             return sent;
         },
         "change +sip:carol@x'Carol'H ~sip:bob@x(bob@id)'Bob'HS -sip:dave@x'Dave'S"},
        {"full roster",
         [&](ZelCmcpServerMemberInterface* m)
         {
             ZelVector<ZelParticipantInfo> all;
             ZelVectorConstructEmpty(&all, ZelAllocatorGetDefault());
             Fill_(&all, {carol});
             const bool sent = m->ops->notifyRoster(m, &all);
             ZelVectorDestruct(&all);
             return sent;
         },
         "roster sip:carol@x'Carol'H"},
        {"selection by id",
         [&](ZelCmcpServerMemberInterface* m)
         {
             ZelVector<ZelParticipantInfo> list;
             ZelVectorConstructEmpty(&list, ZelAllocatorGetDefault());
             Fill_(&list, {hiddenBob, carol});
             Selection_ selection(&list);
             m->ops->setSelectById(m, ZEL_TRUE);
             const bool sent = m->ops->notifySelectedParticipants(m, &selection.base);
             ZelVectorDestruct(&list);
             return sent;
         },
         "selection sip:bob@x,sip:carol@x"},
        {"mesh change",
         [&](ZelCmcpServerMemberInterface* m)
         {
             ZelVector<ZelFocusInfo> a, u;
             ZelVector<ZelString> removed;
             ZelVectorConstructEmpty(&a, ZelAllocatorGetDefault());
             ZelVectorConstructEmpty(&u, ZelAllocatorGetDefault());
             ZelVectorConstructEmpty(&removed, ZelAllocatorGetDefault());
             Fill_(&a, {added});
             Fill_(&u, {updated});
             EXPECT_TRUE(ZelVectorAppendCStr(&removed, "f3", ZEL_FALSE));
             const bool sent = m->ops->notifyConferenceFoci(m, &a, &u, &removed);
             ZelVectorDestruct(&a);
             ZelVectorDestruct(&u);
             ZelVectorDestruct(&removed);
             return sent;
         },
         "meshChange +f2[m2'Mesh m2'>ref-m2<sip:m2@x;] ~f1@gw1[m3'Mesh m3'>ref-m3<sip:m3@x;-m1;] -f3"},
        {"generic data",
         [](ZelCmcpServerMemberInterface* m)
         { return m->ops->sendGenericData(m, "srv", nullptr, "chat", "hello") != ZEL_FALSE; },
         "generic srv - chat hello"},
    };
    size_t seen = c.events.All().size();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.send(c.server));
        ASSERT_TRUE(c.events.WaitFor(seen + 1));
        EXPECT_EQ(row.event, c.events.All()[seen]);
        seen = c.events.All().size();
    }
    for (ZelParticipantInfo* p : {&carol, &hiddenBob, &dave})
        ZelParticipantInfoDestruct(p);
    ZelFocusInfoDestruct(&added);
    ZelFocusInfoDestruct(&updated);
}

TEST(ZelCmcpServerMemberRoundTrip, EitherSideCanLeave)
{
    {
        Conference_ c;
        EXPECT_TRUE(c.client->ops->leave(c.client));
        ASSERT_TRUE(c.events.WaitFor(5));
        ASSERT_TRUE(c.listener.WaitFor(1));
        EXPECT_EQ("left 1", c.events.All().back());
        EXPECT_EQ(std::vector<std::string>{"terminated 3"}, c.listener.All());
    }
    {
        Conference_ c;
        EXPECT_TRUE(c.server->ops->leave(c.server, 0));
        ASSERT_TRUE(c.events.WaitFor(5));
        ASSERT_TRUE(c.listener.WaitFor(1));
        EXPECT_EQ("removed " + std::to_string(ZEL_CMCP_REMOVED_901), c.events.All().back());
        EXPECT_EQ(std::vector<std::string>{"left"}, c.listener.All());
    }
}

TEST(ZelCmcpServerMemberRoundTrip, ServerOperationsFromOtherThreadsMeetClientCommands)
{
    Conference_ c;
    const int rounds = 20;
    std::thread rosters(
        [&]
        {
            for (int i = 0; i < rounds; ++i)
            {
                ZelParticipantInfo p = ParticipantRecord(("sip:p" + std::to_string(i) + "@x").c_str(), "", "",
                                                         false, false, true);
                ZelVector<ZelParticipantInfo> list;
                ZelVectorConstructEmpty(&list, ZelAllocatorGetDefault());
                Fill_(&list, {p});
                EXPECT_TRUE(c.server->ops->notifyRoster(c.server, &list));
                ZelVectorDestruct(&list);
                ZelParticipantInfoDestruct(&p);
                c.server->ops->setSelectById(c.server, i % 2 ? ZEL_TRUE : ZEL_FALSE);
            }
        });
    std::thread data(
        [&]
        {
            for (int i = 0; i < rounds; ++i)
            {
                EXPECT_TRUE(c.server->ops->sendGenericData(c.server, nullptr, nullptr, "p",
                                                           std::to_string(i).c_str()));
                (void)c.server->ops->getRecording(c.server);
            }
        });
    ZelString source;
    ZelStringConstructCStr(&source, "cam", ZelAllocatorGetDefault());
    for (int i = 0; i < rounds; ++i)
    {
        ZelMemberFlags flags;
        ZelMemberFlagsConstruct(&flags);
        flags.hidden = i % 2;
        flags.hiddenPresent = 1;
        EXPECT_TRUE(c.client->ops->update(c.client, &flags));
        EXPECT_TRUE(c.client->ops->showOff(c.client, &source));
    }
    rosters.join();
    data.join();
    ZelStringDestruct(&source);
    ASSERT_TRUE(c.events.WaitFor(4 + 2 * rounds));
    ASSERT_TRUE(c.h.Settle());
    int generic = 0, rosterEvents = 0;
    for (const std::string& e : c.events.All())
    {
        generic += e.rfind("generic ", 0) == 0 ? 1 : 0;
        rosterEvents += e.rfind("roster ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(rounds, generic);
    EXPECT_EQ(rounds + 1, rosterEvents);
    int shows = 0;
    for (const std::string& call : c.listener.All())
        shows += call == "show off" ? 1 : 0;
    EXPECT_EQ(rounds, shows);
    EXPECT_EQ(1, c.server->ops->getHidden(c.server)); /* the last update wins */
}

} // namespace QUILO_UNITY_ID
} // namespace
