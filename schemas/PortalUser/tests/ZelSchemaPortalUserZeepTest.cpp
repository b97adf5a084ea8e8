#include "schemas/PortalUser/tests/PortalUserEntries.h"
#include "schemas/PortalUser/tests/PortalUserTestSupport.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Runs the zeep helper; answers its exit status and appends what it printed. */
int Zeep_(const char* mode, const std::string& dir, std::string* printed)
{
    return PortalUserPython("'" QUILO_SCHEMA_DIR "/tests/zeep_round_trip.py' " + std::string(mode) + " '" +
                                PortalUserSchema() + "' '" + dir + "'",
                            printed);
}

/* zeep renders every element from values that fill each field; we read its documents and write
   them back, valid against the schema; zeep finds the same tree in ours and reads ours back to
   the same values. */
TEST(ZelSchemaPortalUserZeep, ZeepAndOurBindingReadEachOthersDocuments)
{
    char dirTemplate[] = "/tmp/quilo-portal-user-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    std::string printed;
    ASSERT_EQ(0, Zeep_("render", dir, &printed)) << printed;
    for (const PortalUserEntry& e : kPortalUserEntries)
    {
        SCOPED_TRACE(e.element);
        const std::string theirs = PortalUserReadFile(dir + "/" + e.element + ".zeep.xml");
        ASSERT_FALSE(theirs.empty());
        ZelSharedPtr* value = e.parse(theirs.data(), theirs.size(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, value) << theirs;
        const std::string ours = TestWritten([&](ZelString* out) { return e.serialize(value, 0, out); });
        e.free(value);
        /* Our own form: the default namespace declared once, on the root. */
        EXPECT_EQ(0u, ours.find(std::string("<") + e.element + PU_DECLARE_ ">")) << ours;
        EXPECT_EQ(std::string::npos, ours.find("xmlns=", 1 + ours.find("xmlns="))) << ours;
        ExpectValidXml(ours, PortalUserSchema());
        std::ofstream(dir + "/" + e.element + ".ours.xml", std::ios::binary) << ours;
    }
    printed.clear();
    EXPECT_EQ(0, Zeep_("check", dir, &printed)) << printed;
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(0, system(cleanup.c_str()));
}

/* A text field's value: its name and characters that need escaping, so that a field written in
   another's place or left unescaped shows. */
std::string S_(const std::string& field)
{
    return field + " a&b<c\"d>e'f";
}

std::string Json_(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
        out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

/* Each request body the portal session sends: its element, the values as JSON for zeep (texts
   named in `texts` take S_(name)) and how our binding builds the same value. */
struct Request_
{
    const char* element;
    std::vector<const char*> texts;
    std::string other; /* further JSON members, numbers, booleans, enumerations, lists and objects */
    std::function<ZelSharedPtr*(ZelSharedPtr*)> build;
    ZelBool (*write)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t,
                     ZelString*);
};

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

uint32_t Code_(ZelBool (*fromString)(const char*, uint32_t*), const char* literal)
{
    uint32_t code = 99;
    EXPECT_TRUE(fromString(literal, &code)) << literal;
    return code;
}

#define PU_T_(Type) ZelPortalUserProtocol##Type
/* roomID alone */
#define PU_ROOM_(element, Type)                                                                              \
    Request_                                                                                                 \
    {                                                                                                        \
        element, {"roomID"}, "",                                                                             \
            [](ZelSharedPtr* h) { return PU_T_(Type##Construct)(h, S_("roomID").c_str(), A_()); },           \
            PU_T_(Type##Serialize)                                                                           \
    }
/* conferenceID and participantID, the moderator's PIN set */
#define PU_PARTICIPANT_(element, Type)                                                                       \
    Request_                                                                                                 \
    {                                                                                                        \
        element, {"conferenceID", "participantID", "moderatorPIN"}, "",                                      \
            [](ZelSharedPtr* h)                                                                              \
        {                                                                                                    \
            ZelSharedPtr* r =                                                                                \
                PU_T_(Type##Construct)(h, S_("conferenceID").c_str(), S_("participantID").c_str(), A_());    \
            return r && PU_T_(Type##SetModeratorPIN)(h, S_("moderatorPIN").c_str()) ? r : nullptr;           \
        },                                                                                                   \
            PU_T_(Type##Serialize)                                                                           \
    }
/* conferenceID, the moderator's PIN set */
#define PU_CONFERENCE_(element, Type)                                                                        \
    Request_                                                                                                 \
    {                                                                                                        \
        element, {"conferenceID", "moderatorPIN"}, "",                                                       \
            [](ZelSharedPtr* h)                                                                              \
        {                                                                                                    \
            ZelSharedPtr* r = PU_T_(Type##Construct)(h, S_("conferenceID").c_str(), A_());                   \
            return r && PU_T_(Type##SetModeratorPIN)(h, S_("moderatorPIN").c_str()) ? r : nullptr;           \
        },                                                                                                   \
            PU_T_(Type##Serialize)                                                                           \
    }
/* conferenceID and recorderID, no PIN */
#define PU_RECORDER_(element, Type)                                                                          \
    Request_                                                                                                 \
    {                                                                                                        \
        element, {"conferenceID"}, "\"recorderID\": -7",                                                     \
            [](ZelSharedPtr* h) { return PU_T_(Type##Construct)(h, S_("conferenceID").c_str(), -7, A_()); }, \
            PU_T_(Type##Serialize)                                                                           \
    }
/* nothing but an optional dummy, left absent */
#define PU_EMPTY_(element, Type)                                                                             \
    Request_                                                                                                 \
    {                                                                                                        \
        element, {}, "", [](ZelSharedPtr* h) { return PU_T_(Type##Construct)(h, A_()); },                    \
            PU_T_(Type##Serialize)                                                                           \
    }

std::vector<Request_> SentRequests_()
{
    return {
        PU_ROOM_("CreateModeratorURLRequest", CreateModeratorURLRequest),
        PU_ROOM_("GetModeratorURLRequest", GetModeratorURLRequest),
        PU_ROOM_("GetModeratorURLWithTokenRequest", GetModeratorURLWithTokenRequest),
        PU_ROOM_("GetRoomProfileRequest", GetRoomProfileRequest),
        PU_ROOM_("RoomAccessOptionsRequest", RoomAccessOptionsRequest),
        PU_ROOM_("RemoveRoomPINRequest", RemoveRoomPINRequest),
        PU_ROOM_("RemoveRoomProfileRequest", RemoveRoomProfileRequest),
        PU_ROOM_("RemoveRoomURLRequest", RemoveRoomURLRequest),
        PU_PARTICIPANT_("DismissRaisedHandRequest", DismissRaisedHandRequest),
        PU_PARTICIPANT_("LeaveConferenceRequest", LeaveConferenceRequest),
        PU_PARTICIPANT_("MuteAudioRequest", MuteAudioRequest),
        PU_PARTICIPANT_("RemovePresenterRequest", RemovePresenterRequest),
        PU_PARTICIPANT_("SetPresenterRequest", SetPresenterRequest),
        PU_PARTICIPANT_("StartVideoRequest", StartVideoRequest),
        PU_CONFERENCE_("DismissAllRaisedHandRequest", DismissAllRaisedHandRequest),
        PU_CONFERENCE_("muteVideoClientAllRequest", MuteVideoClientAllRequest),
        PU_CONFERENCE_("StopLectureModeRequest", StopLectureModeRequest),
        PU_RECORDER_("PauseRecordingRequest", PauseRecordingRequest),
        PU_RECORDER_("StopRecordingRequest", StopRecordingRequest),
        PU_EMPTY_("GetPortalFeaturesRequest", GetPortalFeaturesRequest),
        PU_EMPTY_("getUserAccountTypeRequest", GetUserAccountTypeRequest),
        PU_EMPTY_("MyAccountRequest", MyAccountRequest),
        Request_{"AddToMyContactsRequest",
                 {"entityID"},
                 "",
                 [](ZelSharedPtr* h)
                 { return PU_T_(AddToMyContactsRequestConstruct)(h, S_("entityID").c_str(), A_()); },
                 PU_T_(AddToMyContactsRequestSerialize)},
        Request_{"CreateRoomRequest",
                 {"name", "extension"},
                 "",
                 [](ZelSharedPtr* h) {
                     return PU_T_(CreateRoomRequestConstruct)(h, S_("name").c_str(), S_("extension").c_str(),
                                                              A_());
                 },
                 PU_T_(CreateRoomRequestSerialize)},
        Request_{"UnlockRoomRequest",
                 {"roomID", "moderatorPIN"},
                 "",
                 [](ZelSharedPtr* h)
                 {
                     ZelSharedPtr* r = PU_T_(UnlockRoomRequestConstruct)(h, S_("roomID").c_str(), A_());
                     return r && PU_T_(UnlockRoomRequestSetModeratorPIN)(h, S_("moderatorPIN").c_str())
                                ? r
                                : nullptr;
                 },
                 PU_T_(UnlockRoomRequestSerialize)},
        Request_{"SetRoomProfileRequest",
                 {"roomID", "roomProfileName"},
                 "",
                 [](ZelSharedPtr* h)
                 {
                     return PU_T_(SetRoomProfileRequestConstruct)(h, S_("roomID").c_str(),
                                                                  S_("roomProfileName").c_str(), A_());
                 },
                 PU_T_(SetRoomProfileRequestSerialize)},
        Request_{"GenerateAuthTokenRequest",
                 {"endpointId"},
                 "\"validityTime\": 2147483647",
                 [](ZelSharedPtr* h) {
                     return PU_T_(GenerateAuthTokenRequestConstruct)(h, 2147483647, S_("endpointId").c_str(),
                                                                     A_());
                 },
                 PU_T_(GenerateAuthTokenRequestSerialize)},
        Request_{"muteAudioServerAllRequest",
                 {"conferenceID", "moderatorPIN"},
                 "\"muteState\": true",
                 [](ZelSharedPtr* h)
                 {
                     ZelSharedPtr* r =
                         PU_T_(MuteAudioServerAllRequestConstruct)(h, S_("conferenceID").c_str(), 1, A_());
                     return r && PU_T_(MuteAudioServerAllRequestSetModeratorPIN)(h,
                                                                                 S_("moderatorPIN").c_str())
                                ? r
                                : nullptr;
                 },
                 PU_T_(MuteAudioServerAllRequestSerialize)},
        /* The optional fields set in the reverse of schema order. */
        Request_{"JoinIPCConferenceRequest",
                 {"local-part", "domain", "PIN", "referenceNumber"},
                 "",
                 [](ZelSharedPtr* h)
                 {
                     ZelSharedPtr* r = PU_T_(JoinIPCConferenceRequestConstruct)(h, S_("local-part").c_str(),
                                                                                S_("domain").c_str(), A_());
                     return r &&
                                    PU_T_(JoinIPCConferenceRequestSetReferenceNumber)(
                                        h, S_("referenceNumber").c_str()) &&
                                    PU_T_(JoinIPCConferenceRequestSetPIN)(h, S_("PIN").c_str())
                                ? r
                                : nullptr;
                 },
                 PU_T_(JoinIPCConferenceRequestSerialize)},
        Request_{"InviteToConferenceRequest",
                 {"conferenceID", "invite", "moderatorPIN"},
                 "",
                 [](ZelSharedPtr* h)
                 {
                     ZelSharedPtr* r = PU_T_(InviteToConferenceRequestConstructInviteCStr)(
                         h, S_("conferenceID").c_str(), S_("invite").c_str(), A_());
                     return r && PU_T_(InviteToConferenceRequestSetModeratorPIN)(h,
                                                                                 S_("moderatorPIN").c_str())
                                ? r
                                : nullptr;
                 },
                 PU_T_(InviteToConferenceRequestSerialize)},
        Request_{"LogInRequest",
                 {},
                 "\"ClientType\": \"W\"",
                 [](ZelSharedPtr* h)
                 {
                     ZelSharedPtr* r = PU_T_(LogInRequestConstruct)(h, A_());
                     return r && PU_T_(LogInRequestSetClientType)(h, Code_(PU_T_(ClientTypeFromString), "W"))
                                ? r
                                : nullptr;
                 },
                 PU_T_(LogInRequestSerialize)},
        Request_{"SetMemberModeRequest",
                 {},
                 "\"MemberMode\": \"DoNotDisturb\"",
                 [](ZelSharedPtr* h) {
                     return PU_T_(SetMemberModeRequestConstruct)(
                         h, Code_(PU_T_(MemberModeFromString), "DoNotDisturb"), A_());
                 },
                 PU_T_(SetMemberModeRequestSerialize)},
        Request_{"UpdateLanguageRequest",
                 {},
                 "\"Language\": \"zh_TW\"",
                 [](ZelSharedPtr* h) {
                     return PU_T_(UpdateLanguageRequestConstruct)(
                         h, Code_(PU_T_(LanguageFromString), "zh_TW"), A_());
                 },
                 PU_T_(UpdateLanguageRequestSerialize)},
        Request_{"GetEntityByEntityIDRequest",
                 {},
                 "\"entityID\": [" + Json_(S_("first")) + ", " + Json_(S_("second")) + "]",
                 [](ZelSharedPtr* h)
                 {
                     ZelVector<ZelString> ids;
                     ZelVectorConstructDefault(&ids, A_());
                     ZelSharedPtr* r = ZelVectorAppendCStr(&ids, S_("first").c_str(), ZEL_FALSE) &&
                                               ZelVectorAppendCStr(&ids, S_("second").c_str(), ZEL_FALSE)
                                           ? PU_T_(GetEntityByEntityIDRequestConstruct)(h, &ids, A_())
                                           : nullptr;
                     ZelVectorDestruct(&ids);
                     return r;
                 },
                 PU_T_(GetEntityByEntityIDRequestSerialize)},
        /* The search filter as the session sends it: every field, query and type set after the paging. */
        Request_{
            "SearchRequest",
            {},
            "\"Filter\": {\"start\": 0, \"limit\": 20, \"sortBy\": " + Json_(S_("sortBy")) +
                ", \"dir\": \"DESC\", \"EntityType\": \"Legacy\", \"query\": " + Json_(S_("query")) + "}",
            [](ZelSharedPtr* h)
            {
                ZelSharedPtr filter;
                ZelSharedPtrConstructDefault(&filter);
                bool ok = PU_T_(FilterConstruct)(&filter, A_()) &&
                          PU_T_(FilterSetQuery)(&filter, S_("query").c_str()) &&
                          PU_T_(FilterSetEntityType)(&filter, Code_(PU_T_(EntityTypeFromString), "Legacy")) &&
                          PU_T_(FilterSetDir)(&filter, Code_(PU_T_(SortDirFromString), "DESC")) &&
                          PU_T_(FilterSetSortBy)(&filter, S_("sortBy").c_str()) &&
                          PU_T_(FilterSetLimit)(&filter, 20) && PU_T_(FilterSetStart)(&filter, 0);
                ZelSharedPtr* r = ok ? PU_T_(SearchRequestConstruct)(h, &filter, A_()) : nullptr;
                ZelSharedPtrDestruct(&filter);
                return r;
            },
            PU_T_(SearchRequestSerialize)},
        Request_{"SearchByEntityIDRequest",
                 {"entityID"},
                 "",
                 [](ZelSharedPtr* h)
                 { return PU_T_(SearchByEntityIDRequestConstruct)(h, S_("entityID").c_str(), A_()); },
                 PU_T_(SearchByEntityIDRequestSerialize)},
    };
}

/* roomID and PIN */
#define PU_ROOM_PIN_(element, Type)                                                                          \
    Request_                                                                                                 \
    {                                                                                                        \
        element, {"roomID", "PIN"}, "",                                                                      \
            [](ZelSharedPtr* h) { return PU_T_(Type##Construct)(h, S_("roomID").c_str(), S_("PIN").c_str(), A_()); }, \
            PU_T_(Type##Serialize)                                                                           \
    }

/* The filter the session sets on contact and participant lists: paging and a query. */
ZelSharedPtr* WithFilter_(ZelSharedPtr* request, ZelSharedPtr* (*set)(ZelSharedPtr*, const ZelSharedPtr*))
{
    ZelSharedPtr filter;
    ZelSharedPtrConstructDefault(&filter);
    bool ok = request != nullptr && PU_T_(FilterConstruct)(&filter, A_()) && PU_T_(FilterSetStart)(&filter, 0) &&
              PU_T_(FilterSetLimit)(&filter, 50) && PU_T_(FilterSetQuery)(&filter, S_("query").c_str()) &&
              set(request, &filter);
    ZelSharedPtrDestruct(&filter);
    return ok ? request : nullptr;
}

const std::string kFilterJson_ = "\"Filter\": {\"start\": 0, \"limit\": 50, \"query\": " + Json_(S_("query")) + "}";

/* The second and third groups' request bodies the session sends, from the fields it gives them. */
std::vector<Request_> SentLaterRequests_()
{
    return {
        PU_PARTICIPANT_("StopVideoRequest", StopVideoRequest),
        PU_PARTICIPANT_("UnmuteAudioRequest", UnmuteAudioRequest),
        PU_CONFERENCE_("disconnectConferenceAllRequest", DisconnectConferenceAllRequest),
        PU_ROOM_PIN_("CreateRoomPINRequest", CreateRoomPINRequest),
        PU_ROOM_PIN_("CreateModeratorPINRequest", CreateModeratorPINRequest),
        PU_ROOM_PIN_("CreateWebcastPINRequest", CreateWebcastPINRequest),
        PU_ROOM_("CreateRoomURLRequest", CreateRoomURLRequest),
        PU_ROOM_("CreateWebcastURLRequest", CreateWebcastURLRequest),
        PU_ROOM_("RemoveWebcastPINRequest", RemoveWebcastPINRequest),
        PU_ROOM_("RemoveModeratorPINRequest", RemoveModeratorPINRequest),
        PU_ROOM_("RemoveWebcastURLRequest", RemoveWebcastURLRequest),
        PU_ROOM_("RemoveModeratorURLRequest", RemoveModeratorURLRequest),
        PU_ROOM_("LockRoomRequest", LockRoomRequest),
        PU_ROOM_("DeleteRoomRequest", DeleteRoomRequest),
        PU_EMPTY_("LogOutRequest", LogOutRequest),
        PU_EMPTY_("GetPortalVersionRequest", GetPortalVersionRequest),
        PU_EMPTY_("GetConferenceIDRequest", GetConferenceIDRequest),
        Request_{"muteVideoServerAllRequest",
                 {"conferenceID"},
                 "\"muteState\": true",
                 [](ZelSharedPtr* h)
                 { return PU_T_(MuteVideoServerAllRequestConstruct)(h, S_("conferenceID").c_str(), ZEL_TRUE, A_()); },
                 PU_T_(MuteVideoServerAllRequestSerialize)},
        Request_{"RemoveFromMyContactsRequest",
                 {"entityID"},
                 "",
                 [](ZelSharedPtr* h)
                 { return PU_T_(RemoveFromMyContactsRequestConstruct)(h, S_("entityID").c_str(), A_()); },
                 PU_T_(RemoveFromMyContactsRequestSerialize)},
        Request_{"GetEntityByRoomKeyRequest",
                 {"roomKey"},
                 "",
                 [](ZelSharedPtr* h)
                 { return PU_T_(GetEntityByRoomKeyRequestConstruct)(h, S_("roomKey").c_str(), A_()); },
                 PU_T_(GetEntityByRoomKeyRequestSerialize)},
        Request_{"UpdatePasswordRequest",
                 {"password"},
                 "",
                 [](ZelSharedPtr* h)
                 { return PU_T_(UpdatePasswordRequestConstruct)(h, S_("password").c_str(), A_()); },
                 PU_T_(UpdatePasswordRequestSerialize)},
        Request_{"SearchMyContactsRequest",
                 {},
                 kFilterJson_,
                 [](ZelSharedPtr* h)
                 { return WithFilter_(PU_T_(SearchMyContactsRequestConstruct)(h, A_()), PU_T_(SearchMyContactsRequestSetFilter)); },
                 PU_T_(SearchMyContactsRequestSerialize)},
        Request_{"GetLectureModeParticipantsRequest",
                 {"conferenceID"},
                 kFilterJson_,
                 [](ZelSharedPtr* h)
                 {
                     return WithFilter_(PU_T_(GetLectureModeParticipantsRequestConstruct)(h, S_("conferenceID").c_str(), A_()),
                                        PU_T_(GetLectureModeParticipantsRequestSetFilter));
                 },
                 PU_T_(GetLectureModeParticipantsRequestSerialize)},
        Request_{"GetParticipantsRequest",
                 {"conferenceID"},
                 "",
                 [](ZelSharedPtr* h)
                 { return PU_T_(GetParticipantsRequestConstruct)(h, S_("conferenceID").c_str(), A_()); },
                 PU_T_(GetParticipantsRequestSerialize)},
        Request_{"LinkEndpointRequest",
                 {"EID", "vrIP", "clientType"},
                 "",
                 [](ZelSharedPtr* h)
                 {
                     ZelSharedPtr* r = PU_T_(LinkEndpointRequestConstruct)(h, S_("EID").c_str(), A_());
                     return r && PU_T_(LinkEndpointRequestSetVrIP)(h, S_("vrIP").c_str()) &&
                                    PU_T_(LinkEndpointRequestSetClientType)(h, S_("clientType").c_str())
                                ? r
                                : nullptr;
                 },
                 PU_T_(LinkEndpointRequestSerialize)},
        Request_{"DirectCallRequest",
                 {"entityID"},
                 "",
                 [](ZelSharedPtr* h)
                 { return PU_T_(DirectCallRequestConstruct)(h, S_("entityID").c_str(), A_()); },
                 PU_T_(DirectCallRequestSerialize)},
        Request_{"JoinConferenceRequest",
                 {"conferenceID", "PIN"},
                 "",
                 [](ZelSharedPtr* h)
                 {
                     ZelSharedPtr* r = PU_T_(JoinConferenceRequestConstruct)(h, S_("conferenceID").c_str(), A_());
                     return r && PU_T_(JoinConferenceRequestSetPIN)(h, S_("PIN").c_str()) ? r : nullptr;
                 },
                 PU_T_(JoinConferenceRequestSerialize)},
    };
}

/* zeep renders each request body from the values our binding builds it from; ours is the canonical
   form of zeep's, equal after C14N, and valid against the schema. */
void ExpectZeepRendersAlike_(const std::vector<Request_>& requests, const std::string& summary)
{
    char dirTemplate[] = "/tmp/quilo-portal-user-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    for (const Request_& r : requests)
    {
        SCOPED_TRACE(r.element);
        ZelSharedPtr value;
        ZelSharedPtrConstructDefault(&value);
        ASSERT_NE(nullptr, r.build(&value));
        const std::string ours = PortalUserWritten(r.write, &value, r.element);
        ZelSharedPtrDestruct(&value);
        ExpectValidXml(ours, PortalUserSchema());
        std::string json = "{";
        for (const char* field : r.texts)
            json += (json.size() > 1 ? ", " : "") + Json_(field) + ": " + Json_(S_(field));
        if (!r.other.empty())
            json += (json.size() > 1 ? ", " : "") + r.other;
        std::ofstream(dir + "/" + r.element + ".values.json", std::ios::binary) << json << "}";
        std::ofstream(dir + "/" + r.element + ".ours.xml", std::ios::binary) << ours;
    }
    std::string printed;
    EXPECT_EQ(0, Zeep_("values", dir, &printed)) << printed;
    EXPECT_NE(std::string::npos, printed.find(summary)) << printed;
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(0, system(cleanup.c_str()));
}

TEST(ZelSchemaPortalUserZeep, SentRequestsMatchZeepsRenderingOfTheSameValues)
{
    ExpectZeepRendersAlike_(SentRequests_(), "36 requests, 0 differences");
}

TEST(ZelSchemaPortalUserZeep, LaterGroupsSentRequestsMatchZeepsRendering)
{
    ExpectZeepRendersAlike_(SentLaterRequests_(), "27 requests, 0 differences");
}

} // namespace QUILO_UNITY_ID
} // namespace
