/* Subscriptions a peer opens on bob's manager and the roster, selection and mesh documents a server
   member pushes through them: which packages attach to the member, how refusals are answered, repeat
   suppression, every document checked against its package schema in both name forms, and a client
   member on alice's manager joining the server member end to end. */
#include "signaling/tests/CmcpMemberEvents.h"
#include "signaling/tests/CmcpServerEnd.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "model/source/ZelSource.h"
#include "schemas/ZelMeshPackage/ZelSchemaZelMeshPackage.h"
#include "schemas/ZelParticipantPackage/ZelSchemaZelParticipantPackage.h"
#include "schemas/ZelSelectedParticipantPackage/ZelSchemaZelSelectedParticipantPackage.h"
#include "signaling/ZelCmcpClientMember.h"
#include "signaling/ZelCmcpModule.h"

using namespace cmcptest;

namespace
{
namespace QUILO_UNITY_ID
{

#define PACKAGE_SCHEMA_(name) QUILO_CMCP_SCHEMA_DIR "/../" name "/" name ".xsd"
#define SHORT_SCHEMA_(name) QUILO_GENERATED_DIR "/schemas/" name "/" name ".short.xsd"

std::string Subscribe_(const std::string& package, const std::string& resource = "room")
{
    return "<subscribe><resource>" + resource + "</resource><package>" + package +
           "</package><duration>60</duration></subscribe>";
}

/* A document without its root's start tag: a notify's event is carried as XML, whose attributes may
   come back in another order. */
std::string Inside_(const std::string& document)
{
    return document.substr(document.find('>') + 1);
}

/* A subscription from alice's side: a test dialog on A that opens a subscriber on B. */
struct Subscription_
{
    RawAlice raw;
    uint32_t code;
    Subscription_(Harness& h, const std::string& package, const std::string& resource = "room")
        : raw(h), code(raw.Send(Subscribe_(package, resource), 0))
    {
    }
};

/* The notify commands B sent, as (package, event document). */
std::vector<std::pair<std::string, std::string>> Notifies_(Harness& h)
{
    std::vector<std::pair<std::string, std::string>> found;
    ForEachSentCommand(
        h.ba.get(),
        [&](const ZelSharedPtr* c)
        {
            if (ZelCmcpCommandGetKind(c) != ZEL_CMCP_COMMAND_NOTIFY)
                return;
            auto* choice = static_cast<const ZelCmcpCommandContentBody*>(
                static_cast<const ZelCmcpCommandBody*>(c->object)->content.object);
            auto* notify = static_cast<const ZelCmcpNotifyContentBody*>(
                static_cast<const ZelCmcpNotifyBody*>(choice->value.notify.object)->content.object);
            EXPECT_EQ("room", TestText(&notify->resource));
            EXPECT_EQ("dummyEtag", TestText(&notify->eTag));
            found.emplace_back(TestText(&notify->package), TestText(&notify->event));
        });
    return found;
}

/* Checks a short-name document against the generated schema, and its long-name form against the
   package's own. */
template <typename Parse, typename Write, typename Free>
void ExpectValidDocument_(const std::string& text, const char* schema, const char* shortSchema, Parse parse,
                          Write write, Free free)
{
    ExpectValidXml(text, shortSchema);
    ZelSharedPtr* document = parse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, document) << text;
    ExpectValidXml(TestWritten([&](ZelString* out) { return write(document, 0, out); }), schema);
    free(document);
}

void ExpectValidNotifies_(Harness& h)
{
    for (const auto& [package, text] : Notifies_(h))
        if (strcasecmp(package.c_str(), "participant") == 0)
            ExpectValidDocument_(text, PACKAGE_SCHEMA_("ZelParticipantPackage"),
                                 SHORT_SCHEMA_("ZelParticipantPackage"), ZelPartPkgParticipantPackageParse,
                                 ZelPartPkgParticipantPackageSerializeDocument,
                                 ZelPartPkgParticipantPackageFree);
        else if (strcasecmp(package.c_str(), "selectedParticipant") == 0)
            ExpectValidDocument_(text, PACKAGE_SCHEMA_("ZelSelectedParticipantPackage"),
                                 SHORT_SCHEMA_("ZelSelectedParticipantPackage"),
                                 ZelSelPartPkgSelectedParticipantPackageParse,
                                 ZelSelPartPkgSelectedParticipantPackageSerializeDocument,
                                 ZelSelPartPkgSelectedParticipantPackageFree);
        else
            ExpectValidDocument_(text, PACKAGE_SCHEMA_("ZelMeshPackage"), SHORT_SCHEMA_("ZelMeshPackage"),
                                 ZelMeshPkgMeshPackageParse, ZelMeshPkgMeshPackageSerializeDocument,
                                 ZelMeshPkgMeshPackageFree);
}

/* An owning list of records. */
template <typename T>
struct List_
{
    ZelVector<T> v;
    List_(std::initializer_list<T> items)
    {
        ZelVectorConstructEmpty(&v, ZelAllocatorGetDefault());
        for (const T& item : items)
            EXPECT_TRUE(ZelVectorPushBack(&v, &item));
    }
    ~List_() { ZelVectorDestruct(&v); }
};

void Free_(std::initializer_list<ZelParticipantInfo*> infos)
{
    for (ZelParticipantInfo* info : infos)
        ZelParticipantInfoDestruct(info);
}

TEST(ZelCmcpServerSubscriber, MemberPackagesAttachWhateverTheirCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"participant", "<p>"},         {"PARTICIPANT", "<p>"},         {"selectedParticipant", "<sp"},
        {"SELECTEDPARTICIPANT", "<sp"}, {"selectedparticipant", "<sp"}, {"Mesh", "<p>"},
    };
    for (const auto& [package, entry] : cases)
    {
        SCOPED_TRACE(package);
        JoinedServer j;
        j.listener.roster = [](ZelVector<ZelParticipantInfo>* out)
        {
            ZelParticipantInfo p = ParticipantRecord("sip:a@x", "", "A");
            EXPECT_TRUE(ZelVectorPushBack(out, &p));
            ZelParticipantInfoDestruct(&p);
            return true;
        };
        j.listener.selection = j.listener.roster;
        j.listener.foci = [](ZelVector<ZelFocusInfo>* out)
        {
            ZelFocusInfo f = FocusRecord("f1", nullptr, {"m1"});
            EXPECT_TRUE(ZelVectorPushBack(out, &f));
            ZelFocusInfoDestruct(&f);
            return true;
        };
        Subscription_ s(j.h, package);
        EXPECT_EQ(200u, s.code);
        EXPECT_TRUE(j.h.Settle());
        const auto notifies = Notifies_(j.h);
        ASSERT_EQ(1u, notifies.size());
        EXPECT_EQ(package, notifies[0].first);
        EXPECT_NE(std::string::npos, notifies[0].second.find(entry)) << notifies[0].second;
        ExpectValidNotifies_(j.h);
        /* a second subscribe on the dialog is answered and changes nothing */
        EXPECT_EQ(200u, s.raw.Do(Subscribe_("other")));
        EXPECT_EQ(200u, s.raw.Do("<unsubscribe><resource>room</resource><package>x</package></unsubscribe>"));
        EXPECT_EQ(404u, s.raw.Do("<unsubscribe><resource>room</resource><package>x</package></unsubscribe>"));
        EXPECT_TRUE(j.h.Settle());
        EXPECT_EQ(1u, Notifies_(j.h).size());
    }
}

/* Takes other packages with the result the test sets, recording what it hears. */
struct SubscribeHandler_
{
    ZelCmcpSubscribeHandler base;
    int32_t result = 0;
    std::vector<std::string> calls;

    SubscribeHandler_()
    {
        static const ZelCmcpSubscribeHandlerOps ops = {
            [](ZelCmcpSubscribeHandler* h, ZelCmcpServerSubscriberInterface*, const ZelString* peer,
               const ZelString* package, const ZelSharedPtr* command) -> int32_t
            {
                auto* self = reinterpret_cast<SubscribeHandler_*>(h);
                self->calls.push_back("subscribe " + TestText(peer) + " " + TestText(package) + " " +
                                      std::to_string(ZelCmcpCommandGetKind(command)));
                return self->result;
            },
            [](ZelCmcpSubscribeHandler* h, ZelCmcpServerSubscriberInterface*, const ZelString* peer,
               const ZelString* package, const ZelVector<ZelString>* resources)
            {
                reinterpret_cast<SubscribeHandler_*>(h)->calls.push_back(
                    "ended " + TestText(peer) + " " + TestText(package) + " " + JoinTexts(resources));
            },
        };
        base.ops = &ops;
    }
};

TEST(ZelCmcpServerSubscriber, OtherPackagesGoToTheHandler)
{
    const std::pair<int32_t, uint32_t> cases[] = {{0, 200}, {1, 403}, {2, 470}, {3, 472},
                                                  {4, 500}, {5, 400}, {8, 200}};
    for (const auto& [result, code] : cases)
    {
        SCOPED_TRACE(result);
        Harness h;
        SubscribeHandler_ handler;
        handler.result = result;
        ZelCmcpManagerSetSubscribeHandler(&h.b, &handler.base);
        Subscription_ s(h, "presence");
        EXPECT_EQ(code, s.code);
        EXPECT_EQ(std::vector<std::string>{"subscribe alice presence 16"}, handler.calls);
        /* only a kept subscription lives on to hear its end */
        EXPECT_EQ(
            result == 0 ? 200u : 404u,
            s.raw.Do("<unsubscribe><resource>room</resource><package>presence</package></unsubscribe>"));
        if (result == 0)
            EXPECT_EQ("ended alice presence room", handler.calls.back());
        EXPECT_EQ(result == 0 ? 2u : 1u, handler.calls.size());
    }
}

TEST(ZelCmcpServerSubscriber, SubscriptionsWithoutAServerAreRefused)
{
    JoinedServer j;
    EXPECT_EQ(472u, Subscription_(j.h, "participant", "other room").code); /* no member there */
    EXPECT_EQ(501u, Subscription_(j.h, "presence").code);                  /* no handler */
    /* carol reaches no member of alice's, whatever name her commands claim */
    TestPeer carolToBob("carol", "bob", &j.h.journal), bobToCarol("bob", "carol", &j.h.journal);
    Harness::Join(&carolToBob, &j.h.b, &bobToCarol);
    const ReadReplies carol(
        carolToBob.Deliver(Commands(" version=\"5\"", {Command(5, 0, Subscribe_("participant"))}, "alice")));
    EXPECT_EQ(std::vector<uint32_t>{472}, carol.codes);
    EXPECT_TRUE(j.h.Settle());
    EXPECT_TRUE(Notifies_(j.h).empty());
}

TEST(ZelCmcpServerSubscriber, ASubscribeBuiltWithoutAResourceIsRefused)
{
    /* The reader refuses such a document; a road that builds its commands could still hand one over. */
    JoinedServer j;
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelVector<ZelString> none;
    ZelVectorConstructEmpty(&none, a);
    ZelString package;
    ZelStringConstructCStr(&package, "participant", a);
    ZelSharedPtr subscribe, content, command, id, header, commands, replies;
    ASSERT_NE(nullptr, ZelCmcpSubscribeConstruct(&subscribe, &none, &package, 60, a));
    ASSERT_NE(nullptr, ZelCmcpCommandContentConstructSubscribe(&content, &subscribe, a));
    ASSERT_NE(nullptr, ZelCmcpCommandConstruct(&command, a));
    ASSERT_NE(nullptr, ZelCmcpCommandSetContent(&command, &content));
    ASSERT_NE(nullptr, ZelProtocolDialogIdConstruct(&id, 9, a));
    ASSERT_NE(nullptr, ZelProtocolHeaderInfoConstruct(&header, &id, a));
    ASSERT_NE(nullptr, ZelCmcpCommandSetHeaderInfo(&command, &header));
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructEmpty(&list, a);
    ASSERT_TRUE(ZelVectorPushBack(&list, &command));
    ASSERT_NE(nullptr,
              ZelCmcpCommandsConstruct(&commands, "alice", &list, ZelCmcpCommandsGetCurrentVersion(), a));
    ZelLogCapture log(ZelCmcpServerSubscriberGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ASSERT_TRUE(ZelCmcpManagerProcessCommands(&j.h.b, &j.h.ba->iface, &commands, &replies));
    EXPECT_EQ(std::vector<uint32_t>{472}, ReadReplies(WriteReplies(&replies)).codes);
    EXPECT_EQ(std::vector<std::string>{}, log.Messages());
    for (ZelSharedPtr* handle : {&subscribe, &content, &command, &id, &header, &commands, &replies})
        ZelSharedPtrDestruct(handle);
    ZelVectorDestruct(&list);
    ZelVectorDestruct(&none);
    ZelStringDestruct(&package);
    EXPECT_TRUE(j.h.Settle());
    EXPECT_TRUE(Notifies_(j.h).empty());
}

TEST(ZelCmcpServerSubscriber, ARepeatedDocumentIsSentOnce)
{
    JoinedServer j;
    Subscription_ s(j.h, "participant");
    ZelLogCapture log(ZelCmcpServerSubscriberGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ZelParticipantInfo a = ParticipantRecord("sip:a@x", "", "A"), b = ParticipantRecord("sip:b@x", "", "B");
    List_<ZelParticipantInfo> one{a}, two{a, b};
    EXPECT_TRUE(j.member->ops->notifyRoster(j.member, &one.v));
    EXPECT_TRUE(j.member->ops->notifyRoster(j.member, &one.v));
    EXPECT_TRUE(j.member->ops->notifyRoster(j.member, &two.v));
    EXPECT_TRUE(j.member->ops->notifyRoster(j.member, &one.v));
    EXPECT_TRUE(j.h.Settle());
    const auto notifies = Notifies_(j.h);
    ASSERT_EQ(3u, notifies.size());
    const std::vector<std::string> lines = log.Messages();
    ASSERT_EQ(1u, lines.size());
    const std::string prefix = "alice/participant: repeated notify: <<content ";
    EXPECT_EQ(prefix, lines[0].substr(0, prefix.size()));
    EXPECT_EQ(Inside_(notifies[0].second) + ">", Inside_(lines[0].substr(prefix.size())));
    Free_({&a, &b});
}

TEST(ZelCmcpServerMemberNotifications, NothingIsSentOutsideTheConferenceOrWithoutASubscriber)
{
    JoinedServer j(false);
    ZelParticipantInfo a = ParticipantRecord("sip:a@x", "", "A");
    List_<ZelParticipantInfo> roster{a};
    ZelCmcpServerMemberInterface* m = j.member;
    Subscription_ s(j.h, "participant");
    EXPECT_EQ(200u, s.code);
    EXPECT_FALSE(m->ops->notifyRoster(m, &roster.v)); /* waiting for the Accept */
    EXPECT_TRUE(m->ops->accept(m));
    EXPECT_TRUE(j.h.Settle());
    EXPECT_FALSE(m->ops->notifySelectedParticipants(m, nullptr));
    EXPECT_FALSE(m->ops->notifyConferenceFoci(m, nullptr, nullptr, nullptr));
    EXPECT_TRUE(m->ops->notifyRosterChange(m, nullptr, &roster.v, nullptr));
    EXPECT_TRUE(m->ops->terminate(m));
    EXPECT_FALSE(m->ops->notifyRoster(m, &roster.v));
    EXPECT_TRUE(j.h.Settle());
    EXPECT_EQ(1u, Notifies_(j.h).size());
    Free_({&a});
}

/* A document the member cannot build goes nowhere, yet the call counts as made and logs as a sent one. */
TEST(ZelCmcpServerMemberNotifications, ADocumentThatCannotBeBuiltIsOnlyLogged)
{
    JoinedServer j;
    Subscription_ s(j.h, "participant");
    ASSERT_EQ(200u, s.code);
    EXPECT_TRUE(j.h.Settle());
    const size_t before = Notifies_(j.h).size();
    ZelParticipantInfo a = ParticipantRecord("sip:a@x", "", "A");
    List_<ZelParticipantInfo> roster{a};
    ZelCmcpServerMember* member = ZelCmcpServerMemberFromInterface(j.member);
    ZelTestAllocator broke;
    broke.FailNow();
    ZelAllocator* own = member->allocator;
    {
        ZelLogCapture log(ZelCmcpServerMemberGetLogCategory(),
                          {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG});
        member->allocator = broke.get();
        EXPECT_TRUE(j.member->ops->notifyRoster(j.member, &roster.v));
        member->allocator = own;
        const std::vector<std::string> lines = log.Messages();
        EXPECT_EQ(2u, lines.size());
        EXPECT_EQ(0u, lines.empty() ? 1u : lines[0].find("Sending a Full Roster to ["));
        EXPECT_EQ("", lines.size() < 2 ? "-" : lines[1]);
    }
    EXPECT_TRUE(j.h.Settle());
    EXPECT_EQ(before, Notifies_(j.h).size());
    Free_({&a});
}

/* The participant entries of a sent document: uri, text, conf, duration and event of each. */
std::vector<std::string> Entries_(const std::string& text, std::string* status)
{
    std::vector<std::string> entries;
    ZelSharedPtr* document =
        ZelPartPkgParticipantPackageParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
    EXPECT_NE(nullptr, document) << text;
    if (document == nullptr)
        return entries;
    auto* body = static_cast<const ZelPartPkgParticipantPackageBody*>(document->object);
    auto* attrs = static_cast<const ZelPartPkgParticipantPackageAttrsBody*>(body->attrs.object);
    *status = std::to_string(attrs->status) + "/" + std::to_string(attrs->version);
    auto* content = static_cast<const ZelPartPkgParticipantPackageContentBody*>(body->content.object);
    for (const ZelSharedPtr* p = content->participant.begin; p != content->participant.end; ++p)
    {
        auto* c = static_cast<const ZelPartPkgParticipantContentBody*>(
            static_cast<const ZelPartPkgParticipantBody*>(p->object)->content.object);
        entries.push_back(TestText(&c->participantUri) + " " + TestText(&c->displayText) + " " +
                          TestText(&c->confUri) + " " + TestText(&c->duration) + " " +
                          std::to_string(c->event) + " " + std::to_string(ZelVectorSize(&c->source)));
    }
    ZelPartPkgParticipantPackageFree(document);
    return entries;
}

TEST(ZelCmcpServerMemberNotifications, RosterEntriesCarryTheRecordsAndTheirStatus)
{
    JoinedServer j;
    Subscription_ s(j.h, "participant");
    /* duration: 1, plus 2 when recording, 4 when hidden, 8 when not selectable */
    ZelParticipantInfo plain = ParticipantRecord("sip:a@x", "", ""),
                       recording = ParticipantRecord("sip:b@x", "b@id", "B", true),
                       hidden = ParticipantRecord("sip:c@x", "", "C", false, true, true, 2),
                       both = ParticipantRecord("sip:d@x", "", "D", true, true, true),
                       fixed = ParticipantRecord("sip:e@x", "", "E", true, false, false);
    List_<ZelParticipantInfo> full{plain, recording, hidden, both, fixed}, joined{plain}, updated{recording},
        left{hidden, fixed};
    EXPECT_TRUE(j.member->ops->notifyRoster(j.member, &full.v));
    EXPECT_TRUE(j.member->ops->notifyRosterChange(j.member, &joined.v, &updated.v, &left.v));
    EXPECT_TRUE(j.h.Settle());
    const auto notifies = Notifies_(j.h);
    ASSERT_EQ(2u, notifies.size());
    std::string status;
    EXPECT_EQ((std::vector<std::string>{"sip:a@x sip:a@x sip:a@x 1 0 0", "b@id B sip:b@x 3 0 0",
                                        "sip:c@x C sip:c@x 5 0 2", "sip:d@x D sip:d@x 7 0 0",
                                        "sip:e@x E sip:e@x 11 0 0"}),
              Entries_(notifies[0].second, &status));
    EXPECT_EQ("1/72", status);
    EXPECT_EQ((std::vector<std::string>{"sip:a@x sip:a@x sip:a@x 1 0 0", "b@id B sip:b@x 3 2 0",
                                        "sip:c@x C sip:c@x 5 1 2", "sip:e@x E sip:e@x 11 1 0"}),
              Entries_(notifies[1].second, &status));
    EXPECT_EQ("0/72", status);
    ExpectValidNotifies_(j.h);
    Free_({&plain, &recording, &hidden, &both, &fixed});
}

TEST(ZelCmcpServerMemberNotifications, SelectionNamesByIdentityOrById)
{
    JoinedServer j;
    Subscription_ s(j.h, "selectedParticipant");
    ZelParticipantInfo a = ParticipantRecord("sip:a@x", "", "A"),
                       b = ParticipantRecord("sip:b@x", "b@id", "B");
    List_<ZelParticipantInfo> list{a, b};
    struct Enumerator
    {
        ZelCmcpSelectionEnumerator base;
        const ZelVector<ZelParticipantInfo>* list;
    };
    static const ZelCmcpSelectionEnumeratorOps ops = {
        [](ZelCmcpSelectionEnumerator* e) -> uint32_t
        { return ZelVectorSize(reinterpret_cast<Enumerator*>(e)->list); },
        [](ZelCmcpSelectionEnumerator* e, uint32_t i) -> const ZelParticipantInfo*
        { return reinterpret_cast<Enumerator*>(e)->list->begin + i; },
    };
    Enumerator selection = {{&ops}, &list.v};
    EXPECT_TRUE(j.member->ops->notifySelectedParticipants(j.member, &selection.base));
    j.member->ops->setSelectById(j.member, ZEL_TRUE);
    EXPECT_TRUE(j.member->ops->notifySelectedParticipants(j.member, &selection.base));
    EXPECT_TRUE(j.h.Settle());
    const auto notifies = Notifies_(j.h);
    ASSERT_EQ(2u, notifies.size());
    EXPECT_EQ("<c>room</c><sp active=\"true\" generation=\"0\" id=\"sip:a@x\">sip:a@x</sp>"
              "<sp active=\"true\" generation=\"1\" id=\"sip:b@x\">b@id</sp></content>",
              Inside_(notifies[0].second));
    EXPECT_EQ("<c>room</c><sp active=\"true\" generation=\"0\">sip:a@x</sp>"
              "<sp active=\"true\" generation=\"1\">sip:b@x</sp></content>",
              Inside_(notifies[1].second));
    for (const auto& notify : notifies)
        EXPECT_NE(std::string::npos, notify.second.find(" version=\"72\"")) << notify.second;
    ExpectValidNotifies_(j.h);
    Free_({&a, &b});
}

TEST(ZelCmcpServerMemberNotifications, MeshDocumentsListFociAndTheirMeshes)
{
    JoinedServer j;
    bool answer = false;
    j.listener.foci = [&answer](ZelVector<ZelFocusInfo>* out)
    {
        ZelFocusInfo f = FocusRecord("f0", nullptr, {});
        EXPECT_TRUE(ZelVectorPushBack(out, &f));
        ZelFocusInfoDestruct(&f);
        return answer;
    };
    Subscription_ s(j.h, "mesh");
    EXPECT_TRUE(j.h.Settle());
    EXPECT_TRUE(Notifies_(j.h).empty()); /* the listener had nothing to give */

    ZelFocusInfo added = FocusRecord("f1", "gw1", {"m1", "m2"}),
                 updated = FocusRecord("f2", nullptr, {"m3"}, {"m4"});
    /* a mesh without a conference of its own still names one, empty */
    EXPECT_NE(nullptr, ZelStringAssignCStr(&added.meshes.begin[1].reference, ""));
    List_<ZelFocusInfo> addedList{added}, updatedList{updated};
    ZelVector<ZelString> removed;
    ZelVectorConstructEmpty(&removed, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelVectorAppendCStr(&removed, "f3", ZEL_FALSE));
    EXPECT_TRUE(j.member->ops->notifyConferenceFoci(j.member, &addedList.v, &updatedList.v, &removed));
    EXPECT_TRUE(j.h.Settle());
    const auto notifies = Notifies_(j.h);
    ASSERT_EQ(1u, notifies.size());
    EXPECT_NE(std::string::npos, notifies[0].second.find(" status=\"partial\""));
    EXPECT_EQ(
        "<p><id>f1</id><gw>gw1</gw><f><id>m1</id><ref>Mesh m1</ref><evt>join</evt><ct>sip:m1@x</ct>"
        "<cId>ref-m1</cId></f><f><id>m2</id><ref>Mesh m2</ref><evt>join</evt><ct>sip:m2@x</ct>"
        "<cId></cId></f><evt>add</evt></p>"
        "<p><id>f2</id><f><id>m3</id><ref>Mesh m3</ref><evt>join</evt><ct>sip:m3@x</ct><cId>ref-m3</cId></f>"
        "<f><id>m4</id><evt>leave</evt></f><evt>update</evt></p>"
        "<p><id>f3</id><evt>remove</evt></p></content>",
        Inside_(notifies[0].second));
    ExpectValidNotifies_(j.h);
    ZelVectorDestruct(&removed);
    ZelFocusInfoDestruct(&added);
    ZelFocusInfoDestruct(&updated);
}

} // namespace QUILO_UNITY_ID
} // namespace
