/*
 * Checks a set of request and response types against a hand-written table that states, in a small
 * notation, which fields a type has and in what order. A row pairs that text with the type's
 * binding unit, and the parsed text tells the tests what XML, storage kinds and presence bits to
 * expect. Values are built, set and written through generic ZelXsd functions driven by the unit,
 * so the same code serves the whole table. A new type needs a row and a new row count, and no test
 * code of its own as long as SetSample_ knows its storage kinds.
 */
#include "schemas/PortalUser/tests/PortalUserTestSupport.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

/* The second operation group's types with their content as the schema gives it, in order: kind
   (s text, b boolean, i integer, e enumeration, h nested value, a open part), name, and occurrence
   (none once, ? at most once, * any number, + at least once); {..|..} is a choice. The k-th field
   marked ? or * owns presence bit k. */
struct TypeRow_
{
    const char* name;
    const ZelXsdBindingUnit* unit;
    // In s:conferenceID h:Filter? s:moderatorPIN? the first field is required and owns no bit,
    // Filter owns bit 0 and moderatorPIN bit 1. Tokens are parted by exactly one space, or by one
    // bar inside a choice, because the parser does not skip empty tokens.
    const char* content;
};

// Name and unit come from one type name, so RoomProfile gives that text and the address of
// kZelPortalUserProtocolRoomProfileUnit, and the two cannot drift apart.
#define PU_ROW_(Type, content) {#Type, &kZelPortalUserProtocol##Type##Unit, content}

// Fields are compared by position and presence bits are counted from it, so moving a field within
// a row changes what is tested. The order of the rows has no effect.
const TypeRow_ kGroupTwo_[] = {
    PU_ROW_(LogoutAllOtherSessionsRequest, "s:dummy?"),
    PU_ROW_(GetQuiloReplayLibraryResponse, "s:authToken s:quiloReplayLibraryUrl"),
    PU_ROW_(GetInviteContentRequest, "s:roomID?"),
    PU_ROW_(GetWebcastURLRequest, "s:roomID"),
    PU_ROW_(RoomProfile, "s:roomProfileName s:description a:*"),
    PU_ROW_(GetRoomProfileResponse, "h:roomProfile"),
    PU_ROW_(RemovePresenterResponse, "e:OK"),
    PU_ROW_(GetUserAccountTypeResponse, "s:userAccountType"),
    PU_ROW_(RemoveFromMyContactsRequest, "s:entityID"),
    PU_ROW_(RemoveWebcastPINRequest, "s:roomID"),
    PU_ROW_(GetActiveSessionsResponse, "i:count"),
    PU_ROW_(GetModeratorURLResponse, "s:moderatorURL? b:hasModeratorPIN?"),
    PU_ROW_(OnetimeAccessRequest, "s:roomID"),
    PU_ROW_(LockRoomRequest, "s:roomID s:moderatorPIN?"),
    PU_ROW_(ResumeRecordingResponse, "e:OK"),
    PU_ROW_(SearchMyContactsRequest, "h:Filter?"),
    PU_ROW_(StartLectureModeRequest, "s:conferenceID s:moderatorPIN?"),
    PU_ROW_(PortalPrefixRequest, "s:dummy?"),
    PU_ROW_(LogOutRequest, "s:dummy?"),
    PU_ROW_(MyAccountResponse, "h:Entity"),
    PU_ROW_(MuteVideoClientAllResponse, "e:OK"),
    PU_ROW_(PortalPrefixResponse, "s:portalPrefix"),
    PU_ROW_(ErrorMessageParam, "s:ErrorMessage?"),
    PU_ROW_(ErrorMessageDetail,
            "{h:GeneralFault|h:InvalidArgumentFault|h:WrongPINFault|h:ConferenceLockedFault|h:ResourceNotAvailableFault|"
            "h:AccessRestrictedFault|h:InvalidModeratorPINFormatFault|h:ControlMeetingFault|h:ScheduledRoomCreationFault|"
            "h:EndpointNotBoundFault|h:InPointToPointCallFault|h:PrefixNotConfiguredException|h:FeatureNotAvailableFault|"
            "h:QuiloReplayNotAvailableFault|h:PrefixNotConfiguredFault}"),
    PU_ROW_(FaultResponse, "s:faultcode s:faultstring h:detail"),
    PU_ROW_(DisconnectConferenceAllRequest, "s:conferenceID s:moderatorPIN?"),
    PU_ROW_(StopVideoResponse, "e:OK"),
    PU_ROW_(OnetimeAccessResponse, "s:url"),
    PU_ROW_(UnlockRoomResponse, "e:OK"),
    PU_ROW_(RemoveModeratorURLRequest, "s:roomID"),
    PU_ROW_(EndpointFeature, "s:feature b:enable a:*"),
    PU_ROW_(MuteAudioClientAllResponse, "e:OK"),
    PU_ROW_(RemoveModeratorPINRequest, "s:roomID"),
    PU_ROW_(RoomAccessOption, "e:accessOption s:value a:*"),
    PU_ROW_(RoomAccessOptionsResponse, "h:RoomAccessOption+"),
    PU_ROW_(CreateRoomURLResponse, "e:OK"),
    PU_ROW_(GetActiveSessionsRequest, "s:dummy?"),
    PU_ROW_(StopVideoRequest, "s:conferenceID s:participantID s:moderatorPIN?"),
    PU_ROW_(RaiseHandRequest, "s:dummy?"),
    PU_ROW_(GetLectureModeParticipantsRequest, "s:conferenceID h:Filter? s:moderatorPIN?"),
    PU_ROW_(GenerateAuthTokenResponse, "s:authToken"),
    PU_ROW_(CreateScheduledRoomResponse, "s:extension s:pin? s:inviteContent s:roomURL"),
    PU_ROW_(GetRoomProfilesResponse, "i:total h:roomProfile*"),
    PU_ROW_(RemoveWebcastPINResponse, "e:OK"),
    PU_ROW_(UpdateLanguageResponse, "e:OK"),
    PU_ROW_(SetEndpointDetailsResponse, "e:OK"),
    PU_ROW_(MyEndpointStatusResponse, "e:MemberStatus"),
    PU_ROW_(CreateRoomPINRequest, "s:roomID s:PIN"),
    PU_ROW_(CreateWebcastURLRequest, "s:roomID"),
    PU_ROW_(MuteAudioClientAllRequest, "s:conferenceID s:moderatorPIN?"),
    PU_ROW_(GetPortalVersionRequest, "s:dummy?"),
    PU_ROW_(SetEndpointDetailsRequest,
            "s:EID h:EndpointFeature+ s:applicationName? s:applicationVersion? s:applicationOs? s:deviceModel?"),
    PU_ROW_(LogoutAllOtherSessionsResponse, "e:OK"),
    PU_ROW_(LinkEndpointRequest,
            "s:EID s:vrIP? s:clientType? s:applicationName? s:applicationVersion? s:applicationOs? s:deviceModel?"),
    PU_ROW_(MyEndpointStatusRequest, "s:dummy?"),
    PU_ROW_(JoinIPCConferenceResponse, "e:OK"),
    PU_ROW_(CreateModeratorPINRequest, "s:roomID s:PIN"),
    PU_ROW_(DismissAllRaisedHandResponse, "e:OK"),
    PU_ROW_(GetLoginAndWelcomeBannerRequest, "s:dummy?"),
    PU_ROW_(RemoveRoomPINResponse, "e:OK"),
    PU_ROW_(SearchByEmailRequest, "s:emailAddress h:Filter?"),
    PU_ROW_(WhatIsMyIPAddressResponse, "s:endpointExternalIPAddress"),
    PU_ROW_(GetPortalFeaturesResponse, "h:PortalFeature+"),
    PU_ROW_(GetRecordingProfilesRequest, "s:dummy?"),
    PU_ROW_(MuteVideoServerAllRequest, "s:conferenceID b:muteState s:moderatorPIN?"),
    PU_ROW_(RaiseHandResponse, "e:OK"),
    PU_ROW_(RemoveRoomURLResponse, "e:OK"),
    PU_ROW_(StartRecordingRequest, "s:conferenceID s:recorderPrefix b:webcast s:moderatorPIN?"),
    PU_ROW_(CreateScheduledRoomRequest, "i:recurring? b:setPIN?"),
    PU_ROW_(DirectCallRequest, "{s:entityID|s:invite}"),
    PU_ROW_(GetWebcastURLResponse, "s:webCastURL? b:hasWebCastPIN?"),
    PU_ROW_(RemoveWebcastURLRequest, "s:roomID"),
    PU_ROW_(SetMemberModeResponse, "e:OK"),
    PU_ROW_(CreateRoomURLRequest, "s:roomID"),
    PU_ROW_(GetEntityByEntityIDResponse, "i:total h:Entity*"),
    PU_ROW_(GetQuiloReplayLibraryRequest, "s:dummy?"),
    PU_ROW_(RemoveModeratorPINResponse, "e:OK"),
    PU_ROW_(SearchByEntityIDResponse, "i:total h:Entity*"),
    PU_ROW_(CreateModeratorURLResponse, "e:OK"),
    PU_ROW_(CreateWebcastURLResponse, "e:OK"),
    PU_ROW_(GetEntityByRoomKeyRequest, "s:roomKey"),
    PU_ROW_(LogInResponse, "s:pak s:vmaddress? s:proxyaddress? s:loctag? s:pak2?"),
    PU_ROW_(ResumeRecordingRequest, "s:conferenceID i:recorderID s:moderatorPIN?"),
    PU_ROW_(UnraiseHandRequest, "s:dummy?"),
};

struct Field_
{
    char kind;
    std::string name;
    char occurrence; /* ' ', '?', '*' or '+' */
};

/* One row's content: its fields, or the alternatives of the choice that is all of it. */
struct Content_
{
    std::vector<Field_> fields;
    // When set, the fields exclude one another, and the tests expect a selector in place of
    // presence bits.
    bool choice = false;
};

// The kind is the first character and the name starts after the colon, at index 2, so a token
// needs at least two characters. Only the last character is looked at for a suffix:
// s:moderatorPIN? gives the name moderatorPIN with occurrence ?, while a:* leaves an empty name
// with occurrence *.
Field_ ParseField_(const std::string& token)
{
    Field_ f{token[0], token.substr(2), ' '};
    // back() must not be called on an empty string, so a token without a name counts as having no
    // suffix.
    const char last = f.name.empty() ? ' ' : f.name.back();
    if (last == '?' || last == '*' || last == '+')
    {
        f.occurrence = last;
        f.name.pop_back();
    }
    return f;
}

// The opening brace decides the separator and is then cut off together with the closing one, so
// {s:entityID|s:invite} yields two fields with choice set. The brace is looked for at the first
// position alone, which is why a choice can only be the whole content and not stand beside other
// fields.
Content_ ParseContent_(const std::string& text)
{
    Content_ c;
    std::string body = text;
    const char separator = body[0] == '{' ? '|' : ' ';
    if (separator == '|')
    {
        c.choice = true;
        body = body.substr(1, body.size() - 2);
    }
    std::stringstream in(body);
    for (std::string token; std::getline(in, token, separator);)
        c.fields.push_back(ParseField_(token));
    return c;
}

/* The part holding the content, and the unit whose members are the row's fields. */
uint32_t ContentPart_(const ZelXsdBindingUnit* type)
{
    // The first member with the part role wins. If there is none, the member count comes back,
    // which is no valid index, and the tests assert on that before using the result.
    for (uint32_t i = 0; i < type->memberCount; ++i)
        if (type->members[i].role == ZEL_XSD_ROLE_PART)
            return i;
    return type->memberCount;
}

// Gives a raw handle a scope, so a test left early by an ASSERT releases what it built, and a
// handle that was never filled is released as empty.
struct Handle_
{
    ZelSharedPtr h;
    Handle_() { ZelSharedPtrConstructDefault(&h); }
    ~Handle_() { ZelSharedPtrDestruct(&h); }
};

/* A type's value written as element r, or with an empty name its content alone. */
std::string Written_(const ZelXsdBindingUnit* unit, const ZelSharedPtr* value, const char* name = "r")
{
    // The service's namespace is passed both as the element's own and as the one in scope. A named
    // element then declares it in its start tag while the children stay bare. With an empty name
    // there is no element to carry the declaration, so none appears.
    return TestWritten([&](ZelString* out) { return ZelXsdWriteType(unit, value, name, "", PU_NS_, PU_NS_, 0, out); });
}

std::string Element_(const std::string& name, const std::string& text)
{
    // Nothing is escaped here: nested content goes in as markup, and the sample texts are letters
    // without special characters.
    return "<" + name + ">" + text + "</" + name + ">";
}

/* A nested value's content as its default writes it. */
std::string NestedDefault_(const ZelXsdBindingUnit* unit)
{
    // The expected text comes from the nested type's own default and writer. The outer comparison
    // thus tests how the child is wrapped and placed, and takes its inside as given.
    Handle_ value;
    EXPECT_NE(nullptr, ZelXsdHandleConstructDefault(unit, &value.h, Default_()));
    return Written_(unit, &value.h, "");
}

/* What a required field writes in a default value. */
std::string DefaultChild_(const Field_& f, const ZelXsdBindingMember& m)
{
    // Callers use this for required fields and for lists marked +. Such a list is empty in a
    // default value, so it writes nothing even though the schema wants at least one element, while
    // a single nested value writes its own default.
    switch (f.kind)
    {
    case 's':
        return Element_(f.name, "");
    case 'b':
        return Element_(f.name, "false");
    case 'i':
        return Element_(f.name, "0");
    case 'e': /* OK has one literal; any other enumeration nothing set holds the unknown code */
        return Element_(f.name, f.name == "OK" ? "OK" : "");
    case 'h':
        return f.occurrence == '+' ? "" : Element_(f.name, NestedDefault_(m.unit));
    default:
        return "";
    }
}

/* A value for the field, set through the type handle; answers what the field then writes. For a
   nested value, nested receives one use of it (the copy tests follow it). */
std::string SetSample_(const ZelXsdBindingUnit* type, ZelSharedPtr* value, uint32_t part, uint32_t index,
                       const Field_& f, const char* text, ZelSharedPtr* nested = nullptr,
                       uint32_t alternative = 0)
{
    // The switch below follows the member's storage and not the letter in the table. The setter
    // takes an untyped address, so the variable behind it must have the type the binding stores. A
    // field marked i may thus need an int32_t or an int64_t, and either one writes 7.
    const ZelXsdBindingUnit* content = type->members[part].unit;
    const ZelXsdBindingMember& m = content->members[index];
    switch (m.storage)
    {
    case ZEL_XSD_STORE_STRING:
        EXPECT_NE(nullptr, ZelXsdSetPartMemberCStr(type, value, part, index, text));
        return Element_(f.name, text);
    case ZEL_XSD_STORE_RAW:
    {
        // An open part is a list of raw XML pieces, written as they are with no element of the
        // field's name around them. The local piece and list are destructed before the value is
        // written, so the value has to hold its own.
        ZelVector<ZelString> pieces;
        ZelVectorConstructDefault(&pieces, Default_());
        ZelString piece;
        ZelStringConstructCStr(&piece, "<x/>", Default_());
        EXPECT_TRUE(ZelVectorPushBack(&pieces, &piece));
        EXPECT_NE(nullptr, ZelXsdSetPartMember(type, value, part, index, &pieces));
        ZelStringDestruct(&piece);
        ZelVectorDestruct(&pieces);
        return "<x/>";
    }
    case ZEL_XSD_STORE_BOOL:
    {
        const uint8_t on = 1;
        EXPECT_NE(nullptr, ZelXsdSetPartMember(type, value, part, index, &on));
        return Element_(f.name, "true");
    }
    case ZEL_XSD_STORE_INT32:
    {
        const int32_t seven = 7;
        EXPECT_NE(nullptr, ZelXsdSetPartMember(type, value, part, index, &seven));
        return Element_(f.name, "7");
    }
    case ZEL_XSD_STORE_INT64:
    {
        const int64_t seven = 7;
        EXPECT_NE(nullptr, ZelXsdSetPartMember(type, value, part, index, &seven));
        return Element_(f.name, "7");
    }
    case ZEL_XSD_STORE_ENUM:
    {
        // Code 0 is set and the expected literal is looked up for the same code, so no literal has
        // to be spelled out for the different enumerations.
        const uint32_t first = 0;
        EXPECT_NE(nullptr, ZelXsdSetPartMember(type, value, part, index, &first));
        return Element_(f.name, ZelXsdEnumGetName(m.enumeration, 0));
    }
    case ZEL_XSD_STORE_HANDLE:
    {
        Handle_ one;
        const ZelXsdBindingUnit* unit = m.unit;
        std::string written;
        // For a choice held in a record, index names the record and alternative selects the member
        // inside it, so the expected child takes its name from the choice unit and not from f.
        if (unit->kind == ZEL_XSD_UNIT_CHOICE) /* a choice record of text alternatives */
        {
            EXPECT_NE(nullptr, ZelXsdChoiceConstructCStr(unit, &one.h, alternative, text, Default_()));
            written = Element_(unit->members[alternative].name, text);
        }
        else
        {
            EXPECT_NE(nullptr, ZelXsdHandleConstructDefault(unit, &one.h, Default_()));
            written = Element_(f.name, Written_(unit, &one.h, ""));
        }
        // nested must point to an empty handle, since it is constructed over without being
        // released first. Its use keeps the body alive for as long as the caller holds it, so the
        // address cannot be taken over by a newer body meanwhile.
        if (nested != nullptr)
            ZelSharedPtrConstructCopy(nested, &one.h);
        // A repeated member is set with a list even for one value. The list holds a single
        // element, so the field writes its child once.
        if (m.repeated)
        {
            ZelVector<ZelSharedPtr> list;
            ZelVectorConstructDefault(&list, Default_());
            EXPECT_TRUE(ZelVectorPushBack(&list, &one.h));
            EXPECT_NE(nullptr, ZelXsdSetPartMember(type, value, part, index, &list));
            ZelVectorDestruct(&list);
        }
        else
            EXPECT_NE(nullptr, ZelXsdSetPartMember(type, value, part, index, &one.h));
        return written;
    }
    default:
        ADD_FAILURE() << f.name << ": storage " << (int)m.storage << " has no sample";
        return "";
    }
}

const ZelSharedPtr* ContentOf_(const ZelXsdBindingUnit* type, const ZelSharedPtr* value, uint32_t part)
{
    // The returned pointer leads to the content handle inside the value's body and adds no use. It
    // has to be fetched again after a step that gives the value a new body, because the old
    // pointer still leads into the previous one.
    return static_cast<const ZelSharedPtr*>(ZelXsdHandleGetMember(type, value, part));
}

/* The nested handles a value's content holds: single ones and the elements of lists. */
std::vector<const void*> NestedBodies_(const ZelXsdBindingUnit* type, const ZelSharedPtr* value, uint32_t part)
{
    // Addresses are collected in field order without adding uses, so calling this does not disturb
    // the use counts being tested. A null slot is passed over, and a list contributes one address
    // for each of its elements.
    std::vector<const void*> bodies;
    const ZelXsdBindingUnit* content = type->members[part].unit;
    for (uint32_t i = 0; i < content->memberCount; ++i)
    {
        const ZelXsdBindingMember& m = content->members[i];
        const void* slot = ZelXsdHandleGetPartMember(type, value, part, i);
        if (m.storage != ZEL_XSD_STORE_HANDLE || slot == nullptr)
            continue;
        if (m.repeated)
        {
            const ZelVector<ZelSharedPtr>* list = static_cast<const ZelVector<ZelSharedPtr>*>(slot);
            for (const ZelSharedPtr* p = list->begin; p != list->end; ++p)
                bodies.push_back(p->object);
        }
        else
            bodies.push_back(static_cast<const ZelSharedPtr*>(slot)->object);
    }
    return bodies;
}

/* Per type: the fields in the schema's order and kinds, the default written, each optional field
   set alone giving its own bit and exactly its child in its place, and each alternative of a
   choice its own selector. */
TEST(ZelSchemaPortalUserGroupTwoTables, EveryTypeHasItsFieldsDefaultAndPresenceBits)
{
    // Guards the table against a row lost or added unnoticed, so a change in the number of rows
    // has to be made here too.
    ASSERT_EQ(84u, sizeof kGroupTwo_ / sizeof kGroupTwo_[0]);
    for (const TypeRow_& row : kGroupTwo_)
    {
        SCOPED_TRACE(row.name);
        const Content_ c = ParseContent_(row.content);
        const uint32_t part = ContentPart_(row.unit);
        ASSERT_LT(part, row.unit->memberCount);
        const ZelXsdBindingUnit* content = row.unit->members[part].unit;
        /* A choice inside the content is a record of its own, the content's one field. */
        const ZelXsdBindingUnit* fields = content;
        // A choice is accepted in two shapes: the content unit is a choice itself, or it has one
        // record member whose unit is the choice. In the second case the row's fields are compared
        // with that inner unit.
        const bool record = c.choice && content->kind != ZEL_XSD_UNIT_CHOICE;
        if (record)
        {
            ASSERT_EQ(1u, content->memberCount);
            EXPECT_EQ(ZEL_XSD_ROLE_RECORD, content->members[0].role);
            fields = content->members[0].unit;
        }
        ASSERT_EQ(c.fields.size(), fields->memberCount);
        EXPECT_EQ(c.choice, fields->kind == ZEL_XSD_UNIT_CHOICE);
        for (size_t i = 0; i < c.fields.size(); ++i)
        {
            const Field_& f = c.fields[i];
            const ZelXsdBindingMember& m = fields->members[i];
            SCOPED_TRACE(f.name);
            EXPECT_EQ(f.kind == 'a' ? "" : f.name, m.name);
            // For an integer the member's storage is compared with itself, so that check leaves
            // the storage open. The other letters fix it.
            const uint8_t storage = f.kind == 's' ? uint8_t(ZEL_XSD_STORE_STRING)
                                    : f.kind == 'a' ? uint8_t(ZEL_XSD_STORE_RAW)
                                    : f.kind == 'b' ? uint8_t(ZEL_XSD_STORE_BOOL)
                                    : f.kind == 'e' ? uint8_t(ZEL_XSD_STORE_ENUM)
                                    : f.kind == 'h' ? uint8_t(ZEL_XSD_STORE_HANDLE)
                                                    : m.storage; /* integers: the width is the binding's */
            EXPECT_EQ(storage, m.storage);
            EXPECT_EQ(f.occurrence == '*' || f.occurrence == '+' || f.kind == 'a', m.repeated != 0);
        }

        Handle_ value;
        ASSERT_NE(nullptr, ZelXsdHandleConstructDefault(row.unit, &value.h, Default_()));
        const std::string open = "<r" PU_DECLARE_ ">";
        std::vector<std::string> defaults;
        // There is one entry per field, empty where nothing is written, so that a single entry can
        // be swapped later. For s:roomID s:moderatorPIN? the entries are an empty roomID element
        // and an empty string.
        for (size_t i = 0; i < c.fields.size(); ++i)
            defaults.push_back(c.choice || c.fields[i].occurrence == '?' || c.fields[i].occurrence == '*'
                                   ? ""
                                   : DefaultChild_(c.fields[i], fields->members[i]));
        std::string all;
        for (const std::string& d : defaults)
            all += d;
        EXPECT_EQ(open + all + "</r>", Written_(row.unit, &value.h));
        EXPECT_EQ(0u, ZelXsdHandleGetPresence(content, ContentOf_(row.unit, &value.h, part)));

        // This advances only when an optional field has been checked, so it stands at k when the
        // k-th one is reached, counting from 0.
        uint32_t bit = 0;
        for (size_t i = 0; i < c.fields.size(); ++i)
        {
            const Field_& f = c.fields[i];
            const bool optional = f.occurrence == '?' || f.occurrence == '*';
            // A plain required field is passed over, as its default is covered above. A list
            // marked + is still tried, to show that setting it writes the child but raises no bit.
            if (!c.choice && !optional && f.occurrence != '+')
                continue;
            SCOPED_TRACE(f.name);
            Handle_ alone;
            // A new value for each field keeps earlier settings out, so the presence read below
            // belongs to this field alone.
            ASSERT_NE(nullptr, ZelXsdHandleConstructDefault(row.unit, &alone.h, Default_()));
            const std::string child = record ? SetSample_(row.unit, &alone.h, part, 0, f, "tv", nullptr, (uint32_t)i)
                                             : SetSample_(row.unit, &alone.h, part, (uint32_t)i, f, "tv");
            std::string expected;
            // The child replaces its own entry and the others keep their defaults. With
            // moderatorPIN of LockRoomRequest set, the text is the empty roomID element followed
            // by moderatorPIN holding tv, and the presence is 1.
            for (size_t j = 0; j < c.fields.size(); ++j)
                expected += j == i ? child : defaults[j];
            EXPECT_EQ(open + expected + "</r>", Written_(row.unit, &alone.h));
            // A choice in a record answers its kind through the record's own handle. A content
            // that is itself a choice answers through the presence call, and the number is then a
            // selector and not a bit mask.
            const uint32_t presence =
                record ? (uint32_t)ZelXsdHandleGetKind(fields, static_cast<const ZelSharedPtr*>(
                                                                   ZelXsdHandleGetPartMember(row.unit, &alone.h, part, 0)))
                       : ZelXsdHandleGetPresence(content, ContentOf_(row.unit, &alone.h, part));
            // The selector is taken from the unit's codes when it has them, otherwise the
            // alternatives are numbered on from firstKind. If firstKind were 1, the second
            // alternative would be 2.
            if (c.choice)
                EXPECT_EQ(fields->codes != NULL ? (uint32_t)fields->codes[i]
                                                : (uint32_t)(fields->firstKind + i),
                          presence);
            else if (optional)
                EXPECT_EQ(1u << bit++, presence);
            else
                EXPECT_EQ(0u, presence);
        }
    }
}

/* Per type, with every field set: a copy shares the body, then after MakeExclusive the content and
   every nested value, until a field is written through it; the original never changes. A deep copy
   writes the same and shares nothing. */
TEST(ZelSchemaPortalUserGroupTwoTables, CopiesShareNestedValuesUntilWrittenAndDeepCopiesNever)
{
    for (const TypeRow_& row : kGroupTwo_)
    {
        SCOPED_TRACE(row.name);
        const Content_ c = ParseContent_(row.content);
        const uint32_t part = ContentPart_(row.unit);
        ASSERT_LT(part, row.unit->memberCount);

        Handle_ full;
        ASSERT_NE(nullptr, ZelXsdHandleConstructDefault(row.unit, &full.h, Default_()));
        // One empty handle per field is made up front, because SetSample_ constructs a copy into
        // the address it is given. Fields without a nested value leave theirs empty.
        std::vector<Handle_> nested(c.fields.size());
        // The alternatives of a choice replace one another, so just the first is set and the loop
        // ends after it.
        for (size_t i = 0; i < c.fields.size() && !(c.choice && i > 0); ++i)
            SetSample_(row.unit, &full.h, part, (uint32_t)i, c.fields[i], "v", &nested[i].h);
        const std::string written = Written_(row.unit, &full.h);
        // This points into the body of full and is read again after the copies have changed. That
        // works because full itself is not written after this line.
        const ZelSharedPtr* content = ContentOf_(row.unit, &full.h, part);
        const std::vector<const void*> bodies = NestedBodies_(row.unit, &full.h, part);

        Handle_ copy;
        ZelSharedPtrConstructCopy(&copy.h, &full.h);
        EXPECT_EQ(full.h.object, copy.h.object);
        // The split goes from the outside in. Making the outer body exclusive copies the handles
        // in it, so both bodies now refer to one content, whose use count is 2.
        ASSERT_TRUE(ZelXsdHandleMakeExclusive(row.unit, &copy.h));
        EXPECT_NE(full.h.object, copy.h.object);
        EXPECT_EQ(content->object, ContentOf_(row.unit, &copy.h, part)->object);
        EXPECT_EQ(2, PortalUserUseCount(content));
        /* The copy's own content still shares every nested value until a field is written. */
        const ZelXsdBindingUnit* contentUnit = row.unit->members[part].unit;
        // The const is cast away only after the body of copy has been made exclusive. Before that
        // step the handle would sit in the body shared with full, and replacing it would change
        // the original as well.
        ZelSharedPtr* copyContent = const_cast<ZelSharedPtr*>(ContentOf_(row.unit, &copy.h, part));
        ASSERT_TRUE(ZelXsdHandleMakeExclusive(contentUnit, copyContent));
        // The copy has left the shared content, which drops from 2 uses to 1, while the new
        // content refers to the same nested bodies in the same order.
        EXPECT_NE(content->object, copyContent->object);
        EXPECT_EQ(1, PortalUserUseCount(content));
        EXPECT_EQ(bodies, NestedBodies_(row.unit, &copy.h, part));
        for (const void* body : bodies)
            EXPECT_NE(nullptr, body);
        // The first field gets another text, w in place of v. Where it is a nested value,
        // SetSample_ builds a new one, so the first address must differ. The guard skips rows
        // whose first field is of another kind.
        SetSample_(row.unit, &copy.h, part, 0, c.fields[0], "w");
        if (c.fields[0].kind == 'h' && !bodies.empty())
            EXPECT_NE(bodies[0], NestedBodies_(row.unit, &copy.h, part)[0]);
        // Text and nested addresses are both compared, since an equal text could still come from
        // replaced bodies.
        EXPECT_EQ(written, Written_(row.unit, &full.h));
        EXPECT_EQ(bodies, NestedBodies_(row.unit, &full.h, part));

        Handle_ deep;
        // Equal text at different addresses is what marks a deep copy: its content and nested
        // values are new bodies, and the new content has a single use. The sizes are asserted
        // before the loop, which indexes both lists with one counter.
        ASSERT_NE(nullptr, ZelXsdHandleConstructDeepCopy(row.unit, &deep.h, &full.h));
        EXPECT_EQ(written, Written_(row.unit, &deep.h));
        const ZelSharedPtr* deepContent = ContentOf_(row.unit, &deep.h, part);
        EXPECT_NE(content->object, deepContent->object);
        EXPECT_EQ(1, PortalUserUseCount(deepContent));
        const std::vector<const void*> deepBodies = NestedBodies_(row.unit, &deep.h, part);
        ASSERT_EQ(bodies.size(), deepBodies.size());
        for (size_t i = 0; i < bodies.size(); ++i)
            EXPECT_NE(bodies[i], deepBodies[i]);
        // This write goes into the deep copy with no MakeExclusive before it and must still leave
        // full as it was.
        SetSample_(row.unit, &deep.h, part, 0, c.fields[0], "x");
        EXPECT_EQ(written, Written_(row.unit, &full.h));
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
