/* The room configuration form and room properties: reading the form's rules case by case, the
 * full form a room offers, the filtered submit, and a form written and read back. */

#include "tests/support/SchemaTestSupport.h"

#include "model/room/ZelRoomClearances.h"
#include "schemas/XmppData/ZelSchemaXmppData.h"
#include "xml/ZelXmlModule.h"
#include "xmpp/ZelXmppRoomConfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// A vector of pairs rather than a map, so comparing two forms also compares row order, and a row
// may have an empty var or no values.
typedef std::vector<std::pair<std::string, std::vector<std::string>>> Form;

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

// Copies by length into a std::string, so the result stays valid after the ZelString is
// destructed.
std::string S_(const ZelString* s)
{
    return std::string(ZelStringCStr(s), ZelStringLength(s));
}

/* Fields as a room sends them: var and values, nothing else. */
struct Fields
{
    // Owned by this struct. It starts out empty when no form is given, which lets the same type
    // serve as the output of the form writer.
    ZelVector<ZelSharedPtr> v;
    explicit Fields(const Form& form = {})
    {
        ZelVectorConstructDefault(&v, A_());
        for (const auto& row : form)
        {
            // The local handle is destructed at the end of the loop body, after the push, so the
            // vector has to hold its own reference for the field to live on.
            ZelSharedPtr f;
            ZelXmppDataFieldConstruct(&f, A_());
            ZelXmppDataFieldSetVarCStr(&f, row.first.c_str());
            ZelVector<ZelString> values;
            ZelVectorConstructDefault(&values, A_());
            for (const auto& text : row.second)
            {
                ZelString s;
                ZelStringConstructCStrLen(&s, text.data(), (uint32_t)text.size(), A_());
                ZelVectorPushBack(&values, &s);
                ZelStringDestruct(&s);
            }
            // A row with an empty list gets no values set on its field at all, which is how the
            // tests express a field without a value.
            if (!row.second.empty())
                ZelXmppDataFieldSetValues(&f, &values);
            ZelVectorDestruct(&values);
            ZelVectorPushBack(&v, &f);
            ZelSharedPtrDestruct(&f);
        }
    }
    ~Fields() { ZelVectorDestruct(&v); }
    /* var -> values, in the order written. */
    std::vector<std::pair<std::string, std::vector<std::string>>> Rows() const
    {
        Form out;
        for (const ZelSharedPtr* f = v.begin; f != v.end; ++f)
        {
            std::vector<std::string> values;
            const ZelVector<ZelString>* vs = ZelXmppDataFieldGetValue(f);
            // The getter may return NULL for a field without values. Such a field reads as an
            // empty list, so it compares equal to a row written as {}.
            for (const ZelString* s = vs != NULL ? vs->begin : NULL; vs != NULL && s != vs->end; ++s)
                values.push_back(S_(s));
            const ZelString* var = ZelXmppDataFieldGetVar(f);
            out.emplace_back(var != NULL ? S_(var) : "", values);
        }
        return out;
    }
};

// Owns one set of room properties for the length of a scope, so a fresh instance starts with
// nothing carried over from another case.
struct Props
{
    ZelRoomProperties p;
    Props() { ZelRoomPropertiesConstruct(&p, A_()); }
    ~Props() { ZelRoomPropertiesDestruct(&p); }
    // The caller owns the returned string and must call ZelStringDestruct on it; this struct
    // doesn't keep track of it.
    ZelString Str(const char* text)
    {
        ZelString s;
        ZelStringConstructCStrLen(&s, text, (uint32_t)strlen(text), A_());
        return s;
    }
};

// Brings the XML module up before each test and down after it. The ASSERT in SetUp keeps a test
// body from running when initialization fails.
class XmppRoomConfigTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

// Looks up the clearance by user through a temporary string. The result is a plain value, so the
// string can go before it is returned.
ZelRoomClearance Clearance_(ZelRoomProperties* p, const char* user)
{
    ZelString s;
    ZelStringConstructCStrLen(&s, user, (uint32_t)strlen(user), A_());
    const ZelRoomClearance clearance = ZelRoomPropertiesGetClearance(p, &s);
    ZelStringDestruct(&s);
    return clearance;
}

// Reads one mode of a participant's profile: index 6 selects the chat mode, and lower values index
// the source modes directly without a range check. The result is -1 when the participant has no
// profile. The tests use 0 to 5 for source modes.
int32_t Mode_(ZelRoomProperties* p, const char* user, uint32_t index)
{
    ZelString s;
    ZelStringConstructCStrLen(&s, user, (uint32_t)strlen(user), A_());
    ZelRoomProfile* found = ZelRoomProfilesFindParticipant(&p->profiles, &s);
    ZelStringDestruct(&s);
    if (found == NULL)
        return -1;
    return index == 6 ? (int32_t)found->chatMode : (int32_t)found->sourceModes.modes[index];
}

/* The reading rules, one form per case, each checked on fresh properties. */
TEST_F(XmppRoomConfigTest, ReadsEachKindOfField)
{
    struct Case
    {
        const char* name;
        Form form;
        std::function<void(ZelRoomProperties*)> check;
    };
    // Each check looks at both the presence bit and the value where it matters, since a value of 0
    // alone can't tell a field that was read from one that was absent.
    const std::vector<Case> cases = {
        {"a boolean is true only for 1",
         {{"muc#roomconfig_membersonly", {"true"}},
          {"muc#roomconfig_persistentroom", {"1"}},
          {"muc#roomconfig_allowpm", {"0"}}},
         [](ZelRoomProperties* p)
         {
             // The text "true" still marks the field as present, but its value becomes 0 because
             // just "1" counts as true.
             EXPECT_TRUE(ZelRoomPropertiesIsSet(p, 4));
             EXPECT_EQ(0, p->membersOnly);
             EXPECT_TRUE(ZelRoomPropertiesIsSet(p, 6));
             EXPECT_EQ(1, p->persistent);
             EXPECT_TRUE(ZelRoomPropertiesIsSet(p, 10));
             EXPECT_EQ(0, p->allowPrivateMessages);
         }},
        {"whois moderators",
         {{"muc#roomconfig_whois", {"moderators"}}},
         [](ZelRoomProperties* p)
         {
             EXPECT_TRUE(ZelRoomPropertiesIsSet(p, 9));
             EXPECT_EQ(1, p->whoisModeratorsOnly);
         }},
        {"whois anything but anyone is moderators only",
         {{"muc#roomconfig_whois", {"owners"}}},
         [](ZelRoomProperties* p) { EXPECT_EQ(1, p->whoisModeratorsOnly); }},
        {"whois anyone",
         {{"muc#roomconfig_whois", {"anyone"}}},
         [](ZelRoomProperties* p)
         {
             EXPECT_TRUE(ZelRoomPropertiesIsSet(p, 9));
             EXPECT_EQ(0, p->whoisModeratorsOnly);
         }},
        {"a role list holding moderator reads as moderator",
         {{"muc#roomconfig_getmemberlist", {"participant", "moderator"}},
          {"muc#roomconfig_presencebroadcast", {"participant", "visitor"}}},
         [](ZelRoomProperties* p)
         {
             // With participant and moderator listed the result is MODERATOR; with participant and
             // visitor it is MEMBER. One clearance stands for the whole list.
             EXPECT_EQ(ZEL_ROOMCLEARANCE_MODERATOR, p->memberListClearance);
             EXPECT_EQ(ZEL_ROOMCLEARANCE_MEMBER, p->presenceBroadcastClearance);
             EXPECT_TRUE(ZelRoomPropertiesIsSet(p, 16) && ZelRoomPropertiesIsSet(p, 17));
         }},
        {"a JID in two lists takes the later list's kind",
         {{"muc#roomconfig_roomowners", {"a@x", "b@x"}},
          {"muc#roomconfig_memberlist", {"a@x"}},
          {"muc#roomconfig_bannedlist", {"c@x"}},
          {"muc#roomconfig_roomadmins", {"c@x"}}},
         [](ZelRoomProperties* p)
         {
             // The order of the rows decides, not the rank: a@x drops from owner to member, and
             // c@x rises from banned to admin. b@x is in one list and keeps OWNER.
             EXPECT_EQ(ZEL_ROOMCLEARANCE_MEMBER, Clearance_(p, "a@x"));
             EXPECT_EQ(ZEL_ROOMCLEARANCE_OWNER, Clearance_(p, "b@x"));
             EXPECT_EQ(ZEL_ROOMCLEARANCE_ADMIN, Clearance_(p, "c@x"));
             EXPECT_TRUE(ZelRoomPropertiesIsSet(p, 3));
         }},
        {"numbers take their leading digits; text without any reads as 0",
         {{"muc#roomconfig_maxusers", {"25 people"}}, {"muc#maxhistoryfetch", {"none"}}},
         [](ZelRoomProperties* p)
         {
             // "25 people" gives 25, and "none" gives 0 with its bit still set. The next case uses
             // 4294967296, which is 2 to the power 32 and one more than a uint32_t can hold, so
             // there bit 19 stays clear.
             EXPECT_EQ(25u, p->maxParticipants);
             EXPECT_TRUE(ZelRoomPropertiesIsSet(p, 19));
             EXPECT_EQ(0u, p->maxHistoryFetch);
             EXPECT_TRUE(ZelRoomPropertiesIsSet(p, 20));
         }},
        {"a number beyond 32 bits sets nothing",
         {{"muc#roomconfig_maxusers", {"4294967296"}}},
         [](ZelRoomProperties* p) { EXPECT_FALSE(ZelRoomPropertiesIsSet(p, 19)); }},
        {"one schedule row stores the whole schedule",
         {{"muc#roomconfig_byday", {"MO,WE"}}},
         [](ZelRoomProperties* p)
         {
             // Bit 21 stands for the schedule as a whole, so it can't tell which rows were sent.
             // Here eventId is empty although the bit is set.
             EXPECT_TRUE(ZelRoomPropertiesIsSet(p, 21));
             EXPECT_EQ("MO,WE", S_(&p->schedule.byDay));
             EXPECT_EQ("", S_(&p->schedule.eventId));
         }},
        {"profiles: defaults and participants, unset modes default",
         {{"muc#roomconfig_defaultinteractivevideo", {"0"}},
          {"muc#roomconfig_defaultenablechat", {"1"}},
          {"muc#roomconfig_enableinteractiveaudio", {"bob@x"}},
          {"muc#roomconfig_disablenoninteractiveother", {"bob@x"}},
          {"muc#roomconfig_disablechat", {"carol@x"}}},
         [](ZelRoomProperties* p)
         {
             // The var picks the slot: interactive video lands in modes[2], interactive audio in
             // modes[0] and noninteractive other in modes[5]. The default rows carry 0 or 1, while
             // the participant rows list JIDs under an enable or disable var. carol@x is named
             // just for chat, yet gets a profile whose source modes stay at Default.
             EXPECT_TRUE(ZelRoomPropertiesIsSet(p, 22));
             EXPECT_EQ(ZEL_SOURCECONTROLMODE_AlwaysOff, p->profiles.defaultProfile.sourceModes.modes[2]);
             EXPECT_EQ(ZEL_SOURCECONTROLMODE_Default, p->profiles.defaultProfile.sourceModes.modes[0]);
             EXPECT_EQ(ZEL_CHATCONTROLMODE_AlwaysOn, p->profiles.defaultProfile.chatMode);
             EXPECT_EQ(ZEL_SOURCECONTROLMODE_AlwaysOn, Mode_(p, "bob@x", 0));
             EXPECT_EQ(ZEL_SOURCECONTROLMODE_AlwaysOff, Mode_(p, "bob@x", 5));
             EXPECT_EQ(ZEL_SOURCECONTROLMODE_Default, Mode_(p, "bob@x", 2));
             EXPECT_EQ(ZEL_CHATCONTROLMODE_AlwaysOff, Mode_(p, "carol@x", 6));
             EXPECT_EQ(ZEL_SOURCECONTROLMODE_Default, Mode_(p, "carol@x", 0));
         }},
        {"room type ignores case; an unknown type is ignored",
         {{"muc#roomconfig_type", {"topic"}}},
         [](ZelRoomProperties* p)
         {
             EXPECT_TRUE(ZelRoomPropertiesIsSet(p, 24));
             EXPECT_EQ(ZEL_ROOMTYPE_TOPIC, p->type);
         }},
        {"unknown type",
         {{"muc#roomconfig_type", {"party"}}},
         [](ZelRoomProperties* p) { EXPECT_FALSE(ZelRoomPropertiesIsSet(p, 24)); }},
        {"fields without values, without var or unknown change nothing; version has no bit",
         {{"muc#roomconfig_roomname", {}},
          {"", {"x"}},
          {"muc#roomconfig_unknown", {"1"}},
          {"muc#roomconfig_version", {"7"}},
          {"muc#roomconfig_roomdesc", {"first", "second"}}},
         [](ZelRoomProperties* p)
         {
             // The version is stored without a presence bit, so its text is the thing to check. Of
             // several values for the description, the first one is kept.
             EXPECT_FALSE(ZelRoomPropertiesIsSet(p, 0));
             EXPECT_EQ("7", S_(&p->version));
             EXPECT_EQ("first", S_(&p->description));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // New properties for every case, because bits and values left by an earlier form would
        // make a later check pass or fail wrongly.
        Props props;
        Fields fields(c.form);
        ZelRoomConfigurationFormRead(&props.p, &fields.v, A_());
        c.check(&props.p);
    }
    // Reading with neither properties nor fields has to return without touching either pointer.
    ZelRoomConfigurationFormRead(NULL, NULL, A_());
}

TEST_F(XmppRoomConfigTest, CreationTimeIsReadOnce)
{
    Props props;
    Fields first(Form{{"muc#roomconfig_creationtime", {"2020-05-01T10:00:00Z"}}});
    ZelRoomConfigurationFormRead(&props.p, &first.v, A_());
    // Without this stop, a first read that stored nothing would make the second half of the test
    // meaningless.
    ASSERT_TRUE(ZelRoomPropertiesIsSet(&props.p, 23));
    // The time is kept in nanoseconds since 1970: 2020-05-01T10:00:00Z is 1588327200 seconds,
    // times 1000000000.
    EXPECT_EQ(1588327200LL * 1000000000LL, props.p.creationTime);
    Fields second(Form{{"muc#roomconfig_creationtime", {"2021-01-01T00:00:00Z"}}});
    ZelRoomConfigurationFormRead(&props.p, &second.v, A_());
    // The second form says 2021, but the time from the first form stays.
    EXPECT_EQ(1588327200LL * 1000000000LL, props.p.creationTime);
}

/* The form we offer for a room without properties: all 64 rows, typed and labelled, valid. */
TEST_F(XmppRoomConfigTest, FullFormOfEmptyProperties)
{
    Props props;
    Fields out;
    // ZEL_TRUE asks for the offered form, with types and labels, and NULL in place of a bit vector
    // means that no rows are filtered out.
    ASSERT_TRUE(ZelRoomConfigurationFormWrite(&props.p, &out.v, ZEL_TRUE, NULL, A_()));
    const Form rows = out.Rows();
    // An ASSERT rather than an EXPECT, since the code below indexes rows 0 to 63 directly.
    ASSERT_EQ(64u, rows.size());
    for (uint32_t i = 0; i < 64; ++i)
    {
        EXPECT_EQ(ZelRoomConfigurationFormGetVar(i), rows[i].first);
        const uint32_t* type = ZelXmppDataFieldGetType(&out.v.begin[i]);
        // Stops the test before the type is dereferenced on the next line.
        ASSERT_NE(nullptr, type);
        EXPECT_STREQ(ZelRoomConfigurationFormGetType(i), ZelXmppDataFieldAttrsTypeGetName(*type));
        EXPECT_NE(nullptr, ZelXmppDataFieldGetLabel(&out.v.begin[i]));
    }
    // Some rows carry a value even when nothing was set: a creation time of 0 is written as the
    // start of 1970, the type as DEFAULT, and row 8 as 0. Rows 0 and 62 stay without values.
    EXPECT_EQ(std::vector<std::string>{"1970-01-01T00:00:00Z"}, rows[61].second);
    EXPECT_TRUE(rows[62].second.empty());
    EXPECT_EQ(std::vector<std::string>{"DEFAULT"}, rows[63].second);
    EXPECT_TRUE(rows[0].second.empty());
    EXPECT_EQ(std::vector<std::string>{"0"}, rows[8].second);

    // Wraps the fields in a data element of type form, so that the written XML can be checked
    // against the schema as a whole. The element can be destructed before that check because text
    // is a separate std::string.
    ZelSharedPtr x;
    uint32_t form = 0;
    ASSERT_TRUE(ZelXmppDataElementAttrsTypeFromString("form", &form));
    ASSERT_NE(nullptr, ZelXmppDataElementConstruct(&x, form, A_()));
    ASSERT_NE(nullptr, ZelXmppDataElementSetFields(&x, &out.v));
    const std::string text = TestWritten([&](ZelString* o) { return ZelXmppDataXSerialize(&x, 0, o); });
    ZelSharedPtrDestruct(&x);
    ExpectValidXml(text, QUILO_XMPP_TEST_DATA_DIR "/../../../schemas/XmppData/XmppData.xsd");
}

/* Properties with a value in every row written as a submit form and read back. */
void FillAll_(Props* props)
{
    ZelRoomProperties* p = &props->p;
    // One string is reused for several members, so each setter has to take its own copy before the
    // next assignment overwrites it.
    ZelString s = props->Str("Room");
    ZelRoomPropertiesSetName(p, &s);
    ZelStringAssignCStr(&s, "About");
    ZelRoomPropertiesSetDescription(p, &s);
    ZelStringAssignCStr(&s, "en");
    ZelRoomPropertiesSetLanguage(p, &s);
    ZelStringAssignCStr(&s, "secret");
    ZelRoomPropertiesSetPassword(p, &s);
    ZelStringAssignCStr(&s, "xmpp:pubsub?node=1");
    ZelRoomPropertiesSetPubsubNode(p, &s);
    ZelStringAssignCStr(&s, "3");
    // The version has no presence bit, so it is assigned straight to the member.
    ZelStringAssign(&p->version, &s);
    ZelStringDestruct(&s);
    // A different JID for each clearance, because a JID holds just one clearance and a repeat
    // would replace the earlier one.
    ZelRoomPropertiesSetClearanceCStr(p, "o@x", ZEL_ROOMCLEARANCE_OWNER);
    ZelRoomPropertiesSetClearanceCStr(p, "a@x", ZEL_ROOMCLEARANCE_ADMIN);
    ZelRoomPropertiesSetClearanceCStr(p, "m@x", ZEL_ROOMCLEARANCE_MODERATOR);
    ZelRoomPropertiesSetClearanceCStr(p, "u@x", ZEL_ROOMCLEARANCE_MEMBER);
    ZelRoomPropertiesSetClearanceCStr(p, "b@x", ZEL_ROOMCLEARANCE_OUTCAST);
    // The flags mix 0 and 1 on purpose: a flag set to 0 is present too and has to come back with
    // its bit set.
    ZelRoomPropertiesSetMembersOnly(p, 1);
    ZelRoomPropertiesSetAllowVisitors(p, 0);
    ZelRoomPropertiesSetPersistent(p, 1);
    ZelRoomPropertiesSetModerated(p, 1);
    ZelRoomPropertiesSetPublic(p, 0);
    ZelRoomPropertiesSetWhoisModeratorsOnly(p, 1);
    ZelRoomPropertiesSetAllowPrivateMessages(p, 1);
    ZelRoomPropertiesSetAllowInvites(p, 0);
    ZelRoomPropertiesSetAllowSubjectChange(p, 1);
    ZelRoomPropertiesSetLoggingEnabled(p, 1);
    ZelRoomPropertiesSetPasswordProtected(p, 1);
    ZelRoomPropertiesSetMemberListClearance(p, ZEL_ROOMCLEARANCE_MODERATOR);
    ZelRoomPropertiesSetPresenceBroadcastClearance(p, ZEL_ROOMCLEARANCE_MEMBER);
    ZelRoomPropertiesSetMaxParticipants(p, 40);
    ZelRoomPropertiesSetMaxHistoryFetch(p, 12);
    ZelStringAssignCStr(&p->schedule.eventId, "ev1");
    ZelStringAssignCStr(&p->schedule.weekStartDay, "MO");
    // The schedule strings above are assigned directly, which doesn't mark anything as present, so
    // the bit is set by hand.
    ZelBitVectorSet(&p->presentFields, ZEL_ROOMPROPERTIES_SCHEDULE);
    ZelRoomProfiles profiles;
    ZelRoomProfilesConstruct(&profiles, A_());
    // Just one default source mode and the default chat mode are changed, so the remaining modes
    // exercise the Default case in the round trip.
    profiles.defaultProfile.sourceModes.modes[1] = ZEL_SOURCECONTROLMODE_AlwaysOff;
    profiles.defaultProfile.chatMode = ZEL_CHATCONTROLMODE_AlwaysOff;
    ZelString bob = props->Str("bob@x");
    ZelRoomProfilesSetParticipantMode(&profiles, &bob, 3, ZEL_SOURCECONTROLMODE_AlwaysOn);
    ZelRoomProfilesSetParticipantChatMode(&profiles, &bob, ZEL_CHATCONTROLMODE_AlwaysOff);
    ZelStringDestruct(&bob);
    ZelRoomPropertiesSetProfiles(p, &profiles);
    // The local profiles end here, so the properties must already hold their own copy.
    ZelRoomProfilesDestruct(&profiles);
    ZelRoomPropertiesSetCreationTime(p, 1588327200LL * 1000000000LL);
    ZelRoomPropertiesSetType(p, ZEL_ROOMTYPE_SCHEDULED);
}

TEST_F(XmppRoomConfigTest, WrittenFormReadsBackEveryPresentMember)
{
    Props in;
    FillAll_(&in);
    Fields written;
    // ZEL_FALSE writes the submit form, whose fields carry neither type nor label, as the loop
    // below checks. With no filter, the properties themselves decide which rows appear.
    ASSERT_TRUE(ZelRoomConfigurationFormWrite(&in.p, &written.v, ZEL_FALSE, NULL, A_()));
    for (const ZelSharedPtr* f = written.v.begin; f != written.v.end; ++f)
    {
        EXPECT_EQ(nullptr, ZelXmppDataFieldGetType(f));
        EXPECT_EQ(nullptr, ZelXmppDataFieldGetLabel(f));
    }
    Props out;
    ZelRoomConfigurationFormRead(&out.p, &written.v, A_());
    // Compares presence first, so a member lost or invented on the way is reported by its bit
    // number.
    for (uint32_t bit = 0; bit < ZEL_ROOMPROPERTIES_FIELD_COUNT; ++bit)
        EXPECT_EQ(ZelRoomPropertiesIsSet(&in.p, bit), ZelRoomPropertiesIsSet(&out.p, bit)) << bit;
    /* written once more, the read properties give the same form */
    Fields again;
    ASSERT_TRUE(ZelRoomConfigurationFormWrite(&out.p, &again.v, ZEL_FALSE, NULL, A_()));
    // Comparing the two forms covers the values of the written rows without naming each member.
    EXPECT_EQ(written.Rows(), again.Rows());
    EXPECT_EQ(in.p.creationTime, out.p.creationTime);
    // Checked directly because the version has no bit: if the writer left its row out, both forms
    // would lack it and still be equal.
    EXPECT_EQ("3", S_(&out.p.version));
    EXPECT_EQ(ZEL_CHATCONTROLMODE_AlwaysOff, Mode_(&out.p, "bob@x", 6));
    EXPECT_EQ(ZEL_SOURCECONTROLMODE_AlwaysOn, Mode_(&out.p, "bob@x", 3));
    // Mode 0 was not set for bob@x, so it must come back as Default rather than on or off.
    EXPECT_EQ(ZEL_SOURCECONTROLMODE_Default, Mode_(&out.p, "bob@x", 0));
}

/* What a room offered, found in its form, limits what we submit. */
TEST_F(XmppRoomConfigTest, FilteredFormCarriesOnlyOfferedFields)
{
    // FORM_TYPE and the unknown var are there to show that fields outside the known rows add no
    // bit. The values offered don't matter, since two of the known fields have none.
    Fields offered({{"FORM_TYPE", {"http://jabber.org/protocol/muc#roomconfig"}},
                    {"muc#roomconfig_roomname", {}},
                    {"muc#roomconfig_persistentroom", {"0"}},
                    {"muc#roomconfig_roomowners", {}},
                    {"muc#roomconfig_other", {"1"}}});
    ZelBitVector bits;
    ZelBitVectorConstructDefault(&bits, A_());
    ASSERT_TRUE(ZelRoomConfigurationFormGetFields(&offered.v, &bits, A_()));
    std::vector<uint32_t> set;
    // Runs past the 64 rows of the form so that a stray higher bit would show up as well.
    for (uint32_t i = 0; i < 128; ++i)
        if (ZelBitVectorIsSet(&bits, i))
            set.push_back(i);
    // These are row numbers of the form, not presence bits of the properties. The persistent flag
    // is row 10 here but presence bit 6, and presence bit 10 belongs to private messages, so the
    // two numberings must not be mixed.
    EXPECT_EQ((std::vector<uint32_t>{0, 3, 10}), set);

    Props in;
    FillAll_(&in);
    Fields submit;
    ASSERT_TRUE(ZelRoomConfigurationFormWrite(&in.p, &submit.v, ZEL_FALSE, &bits, A_()));
    // Rows come out in the form's own order, 0, 3, 10, although the room offered persistentroom
    // before roomowners. Of the five clearances filled in, just the owner appears, because the
    // other lists weren't offered.
    const Form expected = {{"muc#roomconfig_roomname", {"Room"}},
                           {"muc#roomconfig_roomowners", {"o@x"}},
                           {"muc#roomconfig_persistentroom", {"1"}}};
    EXPECT_EQ(expected, submit.Rows());

    /* a present item with an empty value is left out even when offered */
    Props empty;
    ZelString none = empty.Str("");
    ZelRoomPropertiesSetName(&empty.p, &none);
    ZelStringDestruct(&none);
    Fields nothing;
    // Writing succeeds even though no row results. The owners and persistent rows are offered too,
    // but these properties have nothing set for them.
    ASSERT_TRUE(ZelRoomConfigurationFormWrite(&empty.p, &nothing.v, ZEL_FALSE, &bits, A_()));
    EXPECT_TRUE(nothing.Rows().empty());
    // Destructed last, since both filtered writes use the same bits.
    ZelBitVectorDestruct(&bits);
}

} // namespace QUILO_UNITY_ID
} // namespace
