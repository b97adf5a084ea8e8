/* Conference-control dialogs: the control-mode conversions, a client conference of alice driving a
   scripted conference handler behind bob's manager, the handler's answers, and how each outcome
   completes on the client. */
#include "signaling/tests/CmcpConferenceEnd.h"

#include "Zel/Os/ZelSourceType.h"
#include "schemas/ZelCmcp/tests/CmcpCommandBodyRead.h"
#include "signaling/ZelCmcpConferenceControlModes.h"

using namespace cmcptest;

namespace
{
namespace QUILO_UNITY_ID
{

/* The sourceRestrictions element as written, without its namespace. */
std::string RestrictionsText(const ZelSourceControlMode modes[6])
{
    // Gives "<failed>" when the modes cannot be converted, a text that no expected element
    // matches. The converted object is destructed only after it has been written out.
    ZelSharedPtr restrictions;
    if (ZelSourceRestrictionsFromControlModes(&restrictions, modes, ZelAllocatorGetDefault()) == nullptr)
        return "<failed>";
    std::string text = TestWritten(
        [&](ZelString* out)
        { return ZelCmcpSourceRestrictionsWrite(&restrictions, "sr", "", "", ZEL_CMCP_NAMESPACE, 0, out); });
    ZelSharedPtrDestruct(&restrictions);
    return text;
}

/* A received conferenceCreate whose profile holds the given elements. */
std::string CreateDocument(const std::string& profile)
{
    return CmcpCommandDocument("<conferenceCreate><name>n</name><profile>" + profile +
                               "</profile></conferenceCreate>");
}

// The result points into the parsed create, which must outlive every use of it. Nothing is checked
// on the way, so the caller first makes sure that there is a body.
const ZelSharedPtr* ProfileOf(const ZelSharedPtr* create)
{
    return &static_cast<const ZelCmcpConferenceCreateContentBody*>(
                static_cast<const ZelCmcpConferenceCreateBody*>(create->object)->content.object)
                ->profile;
}

TEST(ZelCmcpConferenceControlModes, SourceRestrictionsConvertBothWays)
{
    struct Case
    {
        const char* attributes;
        // One digit for each mode, 0 on, 1 off and 2 default, in the order interactive then
        // noninteractive for audio, video and other. Thus interactiveVideo="false" puts a 1 in the
        // third place: 221222.
        const char* modes;
    } cases[] = {
        {"", "222222"},
        {" interactiveVideo=\"false\"", "221222"},
        {" interactiveAudio=\"true\" noninteractiveOther=\"false\"", "022221"},
        {" interactiveAudio=\"false\" noninteractiveAudio=\"true\" interactiveVideo=\"true\" "
         "noninteractiveVideo=\"false\""
         " interactiveOther=\"true\" noninteractiveOther=\"true\"",
         "100100"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attributes);
        const CmcpCommandBodyRead create(
            CreateDocument(std::string("<ParticipantDefault") + c.attributes + "/>"));
        ASSERT_NE(nullptr, create.body());
        ZelCmcpConferenceProfile modes;
        ASSERT_NE(nullptr, ZelCmcpConferenceProfileConstruct(&modes, ZelAllocatorGetDefault()));
        // Reads into a record constructed anew for each case, so no mode can be left over from the
        // case before.
        ASSERT_TRUE(ZelConferenceControlModesFromProfile(&modes, ProfileOf(create.body())));
        EXPECT_EQ(c.modes, ModesText(modes.defaults));
        ZelCmcpConferenceProfileDestruct(&modes);
    }
    /* Back: only the attributes of modes that are not Default. */
    const ZelSourceControlMode videoOff[6] = {kDef, kDef, kOff, kDef, kDef, kDef};
    // The third entry is interactive video, so kOff there becomes interactiveVideo="false". The
    // five defaults leave no attribute behind.
    EXPECT_EQ("<sr interactiveVideo=\"false\"></sr>", RestrictionsText(videoOff));
    const ZelSourceControlMode mixed[6] = {kOn, kDef, kDef, kDef, kDef, kOff};
    EXPECT_EQ("<sr interactiveAudio=\"true\" noninteractiveOther=\"false\"></sr>", RestrictionsText(mixed));
    const ZelSourceControlMode none[6] = {kDef, kDef, kDef, kDef, kDef, kDef};
    EXPECT_EQ("<sr></sr>", RestrictionsText(none));
}

// Follows one profile from text to record, back to a profile and into a second record, with the
// same check after each reading.
TEST(ZelCmcpConferenceControlModes, ProfilesCarryPerParticipantModesBothWays)
{
    ZelCmcpConferenceProfile modes, again;
    ASSERT_NE(nullptr, ZelCmcpConferenceProfileConstruct(&modes, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelCmcpConferenceProfileConstruct(&again, ZelAllocatorGetDefault()));
    {
        // The parsed document goes away at the end of this block. The later checks therefore also
        // show that the record does not lean on it.
        const CmcpCommandBodyRead create(
            CreateDocument("<ParticipantDefault interactiveAudio=\"false\"/>"
                           "<Participant><id>ann</id><sourceRestrictions interactiveVideo=\"true\"/>"
                           "</Participant><Participant><id>ben</id><sourceRestrictions/></Participant>"));
        ASSERT_NE(nullptr, create.body());
        ASSERT_TRUE(ZelConferenceControlModesFromProfile(&modes, ProfileOf(create.body())));
    }
    ZelString ann, ben;
    ZelStringConstructCStr(&ann, "ann", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&ben, "ben", ZelAllocatorGetDefault());
    // An ASSERT in here leaves only the lambda, and the test goes on after it. It does keep a
    // participant that was not found from being read as modes.
    auto check = [&](ZelCmcpConferenceProfile* p)
    {
        EXPECT_EQ("122222", ModesText(p->defaults));
        ASSERT_NE(nullptr, ZelCmcpConferenceProfileFindParticipant(p, &ann));
        // Ann's modes come from her own element alone: video on gives 220222, and the default's
        // audio off does not show in it.
        EXPECT_EQ("220222", ModesText(ZelCmcpConferenceProfileFindParticipant(p, &ann)));
        ASSERT_NE(nullptr, ZelCmcpConferenceProfileFindParticipant(p, &ben));
        // Ben's element has no attributes, yet he is in the record, with six defaults. That
        // differs from being absent, which gives null.
        EXPECT_EQ("222222", ModesText(ZelCmcpConferenceProfileFindParticipant(p, &ben)));
    };
    check(&modes);

    /* Written and read again, the record is the same; a profile read into a used record replaces it. */
    ZelString carl;
    ZelStringConstructCStr(&carl, "carl", ZelAllocatorGetDefault());
    const ZelSourceControlMode on[6] = {kOn, kOn, kOn, kOn, kOn, kOn};
    // Puts a participant into the second record that the profile does not name, so that reading
    // the profile must remove him.
    ASSERT_TRUE(ZelCmcpConferenceProfileSetParticipantModes(&again, &carl, on));
    ZelSharedPtr written;
    ASSERT_NE(nullptr, ZelProfileFromConferenceControlModes(&written, &modes, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelConferenceControlModesFromProfile(&again, &written));
    check(&again);
    EXPECT_EQ(nullptr, ZelCmcpConferenceProfileFindParticipant(&again, &carl));
    ZelSharedPtrDestruct(&written);

    /* A participant without an id is refused. */
    const CmcpCommandBodyRead create(
        CreateDocument("<ParticipantDefault/><Participant><id></id><sourceRestrictions/></Participant>"));
    ASSERT_NE(nullptr, create.body());
    // An empty id counts as none. The record is destructed below all the same, so it must remain
    // destructible after a refused reading.
    EXPECT_FALSE(ZelConferenceControlModesFromProfile(&again, ProfileOf(create.body())));
    for (ZelString* s : {&ann, &ben, &carl})
        ZelStringDestruct(s);
    ZelCmcpConferenceProfileDestruct(&again);
    ZelCmcpConferenceProfileDestruct(&modes);
}

bool NoDialogs(ZelCmcpManager* manager)
{
    // The table is read under the manager's lock, since other threads may be adding or removing
    // dialogs.
    ZelMutexHold hold(&manager->lock);
    return ZelHashMapEmpty(&manager->dialogs);
}

/* Built in place: the record holds a table that must not move. */
void Params(ZelCmcpConferenceCreateParams* params, const char* name)
{
    // A failed ASSERT returns from this helper only, so the calling test would go on with
    // parameters that were not constructed.
    ASSERT_NE(nullptr, ZelCmcpConferenceCreateParamsConstruct(params, name, ZelAllocatorGetDefault()));
}

TEST(ZelCmcpConference, ClientDrivesEveryOperationThroughTheServersHandler)
{
    Harness h;
    ConferenceListener listener;
    ConferenceHandler handler;
    // Only the address matters, as an identity. It is given both to the manager and to the
    // handler, and the mesh entry below shows the word "owner" for it.
    int ownerWord = 0;
    handler.owner = &ownerWord;
    ZelCmcpManagerSetConferenceHandler(&h.b, &handler.base, &ownerWord);
    ZelCmcpClientConferenceInterface* conference =
        ZelCmcpManagerCreateClientConference(&h.a, "alice", &listener.base, &h.ab->iface);
    ASSERT_NE(nullptr, conference);

    ZelCmcpConferenceCreateParams params;
    Params(&params, "room");
    params.hasProfile = 1;
    // Turning off this one mode is what the handler later reports as 221222.
    params.profile.defaults[ZEL_SOURCETYPE_InteractiveVideo] = kOff;
    ASSERT_TRUE(conference->ops->create(conference, &params));
    // Destructed while the request may still be under way, so the create has to be finished with
    // the parameters when it returns.
    ZelCmcpConferenceCreateParamsDestruct(&params);
    ASSERT_TRUE(h.Settle());
    // The id conf-1 was not in the request, where the handler saw "id=-". It reaches the client
    // through the acknowledgement in the reply.
    EXPECT_EQ(std::vector<std::string>{"created 0 room conf-1"}, listener.Take());
    EXPECT_EQ(std::vector<std::string>{"create room id=- modes=221222 from=alice"}, handler.Take());
    // The handler's hold on the server's end of the conference. The notices below are sent through
    // it, and the test cannot go on without it.
    ASSERT_NE(nullptr, handler.kept);

    ASSERT_TRUE(conference->ops->modify(conference, "conf-1", "renamed"));
    ASSERT_TRUE(conference->ops->mesh(conference, "c1", "n1", "c2", "n2", "m1"));
    ASSERT_TRUE(conference->ops->unmesh(conference, "c1", "n1", "c2", "n2", "m1"));
    ASSERT_TRUE(conference->ops->addUser(conference, "conf-1", "res", "u1"));
    // The four requests are sent without waiting between them. Both lists are then compared in
    // order, so requests and reports must keep the order in which they were made.
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ((std::vector<std::string>{"modified 0 conf-1", "meshed 0 c1,n1,c2,n2,m1",
                                        "unmeshed 0 c1,n1,c2,n2,m1", "userAdded 0 conf-1/res/u1"}),
              listener.Take());
    EXPECT_EQ((std::vector<std::string>{"modify conf-1/renamed", "mesh owner c1,n1,c2,n2,m1",
                                        "unmesh c1,n1,c2,n2,m1", "addUser:u1 conf-1/res"}),
              handler.Take());

    /* The server's notices reach the listener. */
    ASSERT_TRUE(handler.kept->ops->sendJoined(handler.kept, "conf-1", "r9"));
    ASSERT_TRUE(handler.kept->ops->sendLeft(handler.kept, "conf-1", "r9"));
    ASSERT_TRUE(h.Settle());
    // These travel the other way, from bob's end to alice's dialog, so both managers must have the
    // conference registered at this point.
    EXPECT_EQ((std::vector<std::string>{"joined conf-1/r9", "left conf-1/r9"}), listener.Take());

    /* A refused modify reports failure; destroy ends both dialogs. */
    handler.result["modify"] = ZEL_CMCP_CONFERENCE_HANDLER_FORBIDDEN;
    // The handler's FORBIDDEN comes back as result 2 with the conference named. The dialog
    // survives it, as the destroy that follows shows.
    ASSERT_TRUE(conference->ops->modify(conference, "conf-1", "x"));
    ASSERT_TRUE(h.Settle());
    ASSERT_TRUE(conference->ops->destroy(conference, "conf-1"));
    ASSERT_TRUE(h.Settle());
    // The destroy is reported without a result, unlike the modify before it.
    EXPECT_EQ((std::vector<std::string>{"modified 2 conf-1", "destroyed conf-1"}), listener.Take());
    EXPECT_EQ((std::vector<std::string>{"modify conf-1/x", "destroy conf-1"}), handler.Take());
    EXPECT_TRUE(NoDialogs(&h.a));
    EXPECT_TRUE(NoDialogs(&h.b));
    /* A late notice finds no dialog at the client. */
    handler.kept->ops->sendJoined(handler.kept, "conf-1", "r9");
    // The kept end can still be called after its dialog has gone. What the call returns is left
    // open; the point is that the listener hears nothing.
    ASSERT_TRUE(h.Settle());
    EXPECT_TRUE(listener.Take().empty());
    ZelCmcpClientConferenceRelease(conference);
}

/* The conferenceCreateAck name of a replies text's first reply; "none" without one. */
std::string AckOf(const std::string& text)
{
    // The parsed tree is owned here and freed at the end, after the name has been copied out of
    // it. Text that does not parse gives "unparsed", which is kept apart from a reply without an
    // acknowledgement.
    ZelSharedPtr* replies = ZelCmcpRepliesParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
    if (replies == nullptr)
        return "unparsed";
    auto* content = static_cast<const ZelCmcpRepliesContentBody*>(
        static_cast<const ZelCmcpRepliesBody*>(replies->object)->content.object);
    auto* list = static_cast<const ZelCmcpRepliesContentChoiceBody*>(content->choice.object);
    std::string name = "none";
    // Only kind 1 holds a list of replies. The kind is checked before the list is touched, and an
    // empty list leaves "none".
    if (list->kind == 1 && ZelVectorSize(&list->value.reply) > 0)
    {
        auto* reply = static_cast<const ZelCmcpReplyContentBody*>(
            static_cast<const ZelCmcpReplyBody*>(list->value.reply.begin->object)->content.object);
        // Presence bit 4 says whether the reply carries a choice at all, so it is tested before
        // the pointer is used.
        auto* choice = reply != nullptr && (reply->presence & 4u)
                           ? static_cast<const ZelCmcpReplyContentChoiceBody*>(reply->choice.object)
                           : nullptr;
        // Kind 2 is the create acknowledgement. The brackets tell an acknowledgement with an empty
        // name, "[]", from no acknowledgement, "none".
        if (choice != nullptr && choice->kind == 2)
            name = "[" +
                   TestText(&static_cast<const ZelCmcpConferenceCreateAckContentBody*>(
                                 static_cast<const ZelCmcpConferenceCreateAckBody*>(
                                     choice->value.conferenceCreateAck.object)
                                     ->content.object)
                                 ->conference) +
                   "]";
    }
    ZelCmcpRepliesFree(replies);
    return name;
}

const char kV5_[] = " version=\"5\"";

std::string Create(const std::string& inner = "")
{
    return "<conferenceCreate><name>room</name>" + inner + "</conferenceCreate>";
}

// Command texts are delivered straight to bob's manager, without a client conference, so that
// codes, numbers and acknowledgements can be read from the raw answers.
TEST(ZelCmcpConference, ServerAnswersWithTheHandlersResults)
{
    Harness h;
    ConferenceHandler handler;
    ZelCmcpManagerSetConferenceHandler(&h.b, &handler.base, nullptr);

    /* A handler that names nothing still gets its 200, with an empty acknowledgement. */
    handler.name = "";
    // The 7 is the sender's number and the 0 says that there is no server dialog yet. The reply
    // brings the server's number, which later commands must carry.
    std::string answer = h.ab->Deliver(Commands(kV5_, {Command(7, 0, Create("<id>wish</id>"))}, "alice"));
    EXPECT_EQ(std::vector<uint32_t>{200}, ReadReplies(answer).codes);
    EXPECT_EQ("[wish]", AckOf(answer)) << "a requested id the handler keeps is acknowledged";
    const uint32_t wished = ReadReplies(answer).remotes.at(0);
    answer = h.ab->Deliver(Commands(kV5_, {Command(8, 0, Create())}, "alice"));
    EXPECT_EQ(std::vector<uint32_t>{200}, ReadReplies(answer).codes);
    EXPECT_EQ("[]", AckOf(answer));
    // This second conference is separate from the wished one. Both stay registered until the
    // destroys further down, each addressed by its own pair of numbers.
    const uint32_t server = ReadReplies(answer).remotes.at(0);
    ASSERT_NE(0u, server);

    /* addUsers stops at the first refusal: the third user is never offered. */
    handler.Take();
    // The result is set for one user only, so u1 is accepted, u2 gives 460, and the record shows
    // whether u3 was ever offered.
    handler.result["addUser:u2"] = ZEL_CMCP_CONFERENCE_HANDLER_UNKNOWN_CONFERENCE;
    const std::string users =
        "<addUsers><user conf=\"c\" resource=\"r\" id=\"u1\"/><user conf=\"c\" resource=\"r\" "
        "id=\"u2\"/><user conf=\"c\" resource=\"r\" id=\"u3\"/></addUsers>";
    answer = h.ab->Deliver(Commands(kV5_, {Command(8, server, users)}, "alice"));
    EXPECT_EQ(std::vector<uint32_t>{460}, ReadReplies(answer).codes);
    EXPECT_EQ((std::vector<std::string>{"addUser:u1 c/r", "addUser:u2 c/r"}), handler.Take());
    // An empty list has nothing to refuse and gets 200. The handler is not called for it, as the
    // empty record checked further down shows.
    answer = h.ab->Deliver(Commands(kV5_, {Command(8, server, "<addUsers/>")}, "alice"));
    EXPECT_EQ(std::vector<uint32_t>{200}, ReadReplies(answer).codes);

    /* Kinds a server conference does not serve, and a profile it cannot read. */
    answer = h.ab->Deliver(
        Commands(kV5_,
                 {Command(8, server, "<joined conf=\"c\" resource=\"r\"/>"), Command(8, server, kLeave),
                  Command(8, server,
                          "<conferenceModify><id>c</id><name>n</name><profile>"
                          "<ParticipantDefault/><Participant><id/><sourceRestrictions/>"
                          "</Participant></profile></conferenceModify>")},
                 "alice"));
    // Three commands in one text get three replies in order. The last is a modify whose
    // participant has no id, so its profile cannot be converted and the handler never sees it.
    EXPECT_EQ((std::vector<uint32_t>{402, 402, 402}), ReadReplies(answer).codes);
    EXPECT_TRUE(handler.Take().empty());

    /* Each refusal of a create has its code, and leaves no dialog. */
    const struct
    {
        // The first three results have codes of their own. The 4 and the -1 lie outside them and
        // both become 500.
        int32_t result;
        uint32_t code;
    } refusals[] = {{1, 403}, {2, 502}, {3, 460}, {4, 500}, {-1, 500}};
    // The handler refuses to destroy, which gives 502 for both conferences. Their dialogs must be
    // gone even so, or the empty table checked in the loop below could not hold.
    handler.result["destroy"] = ZEL_CMCP_CONFERENCE_HANDLER_SHUTTING_DOWN;
    answer =
        h.ab->Deliver(Commands(kV5_,
                               {Command(8, server, "<conferenceDestroy><id>c</id></conferenceDestroy>"),
                                Command(7, wished, "<conferenceDestroy><id>wish</id></conferenceDestroy>")},
                               "alice"));
    EXPECT_EQ((std::vector<uint32_t>{502, 502}), ReadReplies(answer).codes)
        << "gone whatever the handler says";
    EXPECT_TRUE(NoDialogs(&h.b));
    for (const auto& r : refusals)
    {
        // Each refusal starts from an empty table, so a dialog left by one create would show at
        // once in that round's check.
        handler.result["create"] = r.result;
        answer = h.ab->Deliver(Commands(kV5_, {Command(9, 0, Create())}, "alice"));
        EXPECT_EQ(std::vector<uint32_t>{r.code}, ReadReplies(answer).codes) << r.result;
        EXPECT_EQ("none", AckOf(answer));
        EXPECT_TRUE(NoDialogs(&h.b));
    }
    /* Without a handler the manager refuses at once. */
    ZelCmcpManagerSetConferenceHandler(&h.b, nullptr, nullptr);
    // The 501 differs from all the handler's refusals above, so a client can tell that nobody
    // serves conferences.
    answer = h.ab->Deliver(Commands(kV5_, {Command(9, 0, Create())}, "alice"));
    EXPECT_EQ(std::vector<uint32_t>{501}, ReadReplies(answer).codes);
}

// Builds the server conference by hand, because a manager without a handler would refuse the
// create before any conference existed.
TEST(ZelCmcpConference, CreateAfterTheHandlerWasClearedGets501)
{
    Harness h;
    /* The manager saw a handler, which is gone by the time the conference serves the create. */
    auto* conference = static_cast<ZelCmcpServerConference*>(
        ZelAllocatorAllocate(h.allocator.get(), sizeof(ZelCmcpServerConference)));
    ZelString sender;
    ZelStringConstructCStr(&sender, "alice", ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, ZelCmcpServerConferenceConstruct(conference, ZelCmcpManagerNextDialogNumber(&h.b),
                                                        &h.ba->iface, &sender, &h.b, h.allocator.get()));
    ZelStringDestruct(&sender);
    // Set before the dialog is added, and equal to the 7 that the command below gives as its
    // sender, so the two ends match.
    conference->dialog.remoteNumber.store(7);
    ASSERT_TRUE(ZelCmcpManagerAddDialog(&h.b, &conference->dialog));
    const std::string text = ShortCommands(Commands(kV5_, {Command(7, 0, Create())}, "alice"));
    ZelSharedPtr* commands = ZelCmcpCommandsParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, commands);
    auto* content = static_cast<const ZelCmcpCommandsContentBody*>(
        static_cast<const ZelCmcpCommandsBody*>(commands->object)->content.object);
    ZelSharedPtr header, reply;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelProtocolHeaderInfoConstructDefault(&header, ZelAllocatorGetDefault()));
    // The reply starts out as 200, so the 501 read afterwards can only have been set by the
    // processing.
    ASSERT_NE(nullptr, ZelCmcpReplyConstruct(&reply, &header, 200, ZelAllocatorGetDefault()));
    // Calls the dialog's own processing directly, past the manager's check for a handler.
    conference->dialog.processCommand->process(&conference->dialog, content->command.begin, &reply);
    EXPECT_EQ(501u, ZelCmcpReplyGetResult(&reply));
    // The refused create has taken its own dialog out of the table. The conference can still be
    // released below, because the test holds the reference from its construction.
    EXPECT_TRUE(NoDialogs(&h.b));
    ZelSharedPtrDestruct(&reply);
    ZelSharedPtrDestruct(&header);
    ZelCmcpCommandsFree(commands);
    // Gives back the reference from the construction, and does so last, since the processing above
    // worked on this conference.
    ZelRefCountedRelease(&conference->refCount);
}

// The client's results come in three kinds: 0 for success, 1 for a timeout or an OK that lacks the
// server's number, and 2 for everything else.
TEST(ZelCmcpConference, EachOutcomeCompletesWithItsResult)
{
    struct Case
    {
        const char* name;
        TestPeer::Mode mode;
        std::string replies; /* for Script */
        // The last word is the conference id. It is null even on success here, since the scripted
        // replies carry no acknowledgement to take it from.
        const char* created;
        // True only where the reply brought the server's number. Without one, later commands would
        // have nothing to address.
        bool dialogStays;
    } cases[] = {
        {"OK with the server's number", TestPeer::Mode::Script, Replies(200, 1, 5), "created 0 room null",
         true},
        {"OK without it", TestPeer::Mode::Script, Replies(200, 1, 0), "created 1 room null", false},
        {"refused", TestPeer::Mode::Script, Replies(403, 1, 0), "created 2 room null", false},
        {"answered without a reply", TestPeer::Mode::Script, kMismatchReplies, "created 2 room null", false},
        {"timed out", TestPeer::Mode::TimeOut, "", "created 1 room null", false},
        {"lost otherwise", TestPeer::Mode::Drop, "", "created 2 room null", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Harness h;
        ConferenceListener listener;
        h.ab->mode = c.mode;
        // The script captures its own copy of the text and so does not depend on the case table.
        const std::string replies = c.replies;
        h.ab->script = [replies](const std::string&) { return replies; };
        ZelCmcpClientConferenceInterface* conference =
            ZelCmcpManagerCreateClientConference(&h.a, nullptr, &listener.base, &h.ab->iface);
        ASSERT_NE(nullptr, conference);
        ZelCmcpConferenceCreateParams params;
        Params(&params, "room");
        ASSERT_TRUE(conference->ops->create(conference, &params));
        ZelCmcpConferenceCreateParamsDestruct(&params);
        ASSERT_TRUE(h.Settle());
        EXPECT_EQ(std::vector<std::string>{c.created}, listener.Take());
        EXPECT_EQ(!c.dialogStays, NoDialogs(&h.a));
        if (c.dialogStays)
        {
            /* Later answers: 200 is 0, another code 2, a timeout 1; destroy reports even unanswered. */
            h.ab->script = [](const std::string&) { return Replies(404, 1, 5); };
            // Each request is settled before the script or the mode changes, so every answer
            // belongs to the request just before it.
            ASSERT_TRUE(conference->ops->modify(conference, "c", "n"));
            ASSERT_TRUE(h.Settle());
            h.ab->script = [](const std::string&) { return Replies(200, 1, 5); };
            ASSERT_TRUE(conference->ops->mesh(conference, "a", "b", "c", "d", "e"));
            ASSERT_TRUE(h.Settle());
            h.ab->mode = TestPeer::Mode::TimeOut;
            ASSERT_TRUE(conference->ops->addUser(conference, "c", "r", "u"));
            ASSERT_TRUE(h.Settle());
            // Nothing answers the destroy, and it is still reported and still takes the dialog
            // away. A conference is thus over for the client once it has asked for that.
            h.ab->mode = TestPeer::Mode::Drop;
            ASSERT_TRUE(conference->ops->destroy(conference, "c"));
            ASSERT_TRUE(h.Settle());
            EXPECT_EQ((std::vector<std::string>{"modified 2 c", "meshed 0 a,b,c,d,e", "userAdded 1 c/r/u",
                                                "destroyed c"}),
                      listener.Take());
            EXPECT_TRUE(NoDialogs(&h.a));
        }
        ZelCmcpClientConferenceRelease(conference);
    }
}

// A send that fails is told by its return value alone. A listener call as well would report the
// same failure twice.
TEST(ZelCmcpConference, SendsThatFailReportNothing)
{
    Harness h;
    ConferenceListener listener;
    ZelCmcpClientConferenceInterface* conference =
        ZelCmcpManagerCreateClientConference(&h.a, nullptr, &listener.base, &h.ab->iface);
    ASSERT_NE(nullptr, conference);
    /* Before the create nothing else has a dialog to name. */
    EXPECT_FALSE(conference->ops->modify(conference, "c", "n"));
    // Refuse makes the send itself fail, unlike Drop and TimeOut, where the request is accepted
    // and its loss is reported later.
    h.ab->mode = TestPeer::Mode::Refuse;
    ZelCmcpConferenceCreateParams params;
    Params(&params, "room");
    EXPECT_FALSE(conference->ops->create(conference, &params));
    ZelCmcpConferenceCreateParamsDestruct(&params);
    ASSERT_TRUE(h.Settle());
    EXPECT_TRUE(listener.Take().empty());
    // The create must not leave its dialog behind when the send fails, or the manager would keep
    // an entry that nobody ends.
    EXPECT_TRUE(NoDialogs(&h.a));
    ZelCmcpClientConferenceRelease(conference);

    /* The client serves only joined and left. */
    h.ab->mode = TestPeer::Mode::Script;
    h.ab->script = [](const std::string&) { return Replies(200, 1, 5); };
    conference = ZelCmcpManagerCreateClientConference(&h.a, nullptr, &listener.base, &h.ab->iface);
    // The same variable is constructed anew, which is allowed because it was destructed after the
    // first create.
    Params(&params, "room");
    ASSERT_TRUE(conference->ops->create(conference, &params));
    ZelCmcpConferenceCreateParamsDestruct(&params);
    ASSERT_TRUE(h.Settle());
    listener.Take();
    // The first conference on alice's manager took number 1, and its failed create does not give
    // the number back, so this one is 2.
    const uint32_t local = 2;
    std::string answer = h.ba->Deliver(
        Commands(kV5_, {Command(5, local, kLeave), Command(5, local, "<left conf=\"c\" resource=\"r\"/>")}));
    // The two commands are judged separately: the refused leave does not stop the left after it
    // from reaching the listener.
    EXPECT_EQ((std::vector<uint32_t>{402, 200}), ReadReplies(answer).codes);
    EXPECT_EQ(std::vector<std::string>{"left c/r"}, listener.Take());
    conference->ops->setListener(conference, nullptr);
    answer = h.ba->Deliver(Commands(kV5_, {Command(5, local, "<joined conf=\"c\" resource=\"r\"/>")}));
    // Without a listener the notice is still acknowledged, so the server cannot tell that nobody
    // heard it.
    EXPECT_EQ(std::vector<uint32_t>{200}, ReadReplies(answer).codes);
    EXPECT_TRUE(listener.Take().empty());
    ZelCmcpClientConferenceRelease(conference);
}

} // namespace QUILO_UNITY_ID
} // namespace
