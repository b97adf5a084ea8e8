/*
 * Tests the PortalUser binding against zeep, the Python SOAP client, by having the two read and
 * render the same documents. One test passes a table of entries to a shared helper. The other two
 * walk lists of Request_ values, which describe a body twice: as names and JSON for zeep, and as a
 * build callback for our binding. ExpectZeepRendersAlike_ turns such a list into callbacks that
 * build, write and destroy a value, then hands them to the zeep script. Both descriptions draw
 * their texts from S_, so a field changed in one half of an entry must be changed in the other.
 */
#include "schemas/PortalUser/tests/PortalUserEntries.h"
#include "schemas/PortalUser/tests/PortalUserTestSupport.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// This test runs over kPortalUserEntries, not over the request lists further down. A request added
// to those lists is therefore not added here, and the reverse.
TEST(ZelSchemaPortalUserZeep, ZeepAndOurBindingReadEachOthersDocuments)
{
    // QUILO_SCHEMA_DIR has to be a string literal, because the script path is formed by literal
    // concatenation at compile time. The later tests pass the same script and schema.
    ExpectZeepAndUsReadEachOthersDocuments(kPortalUserEntries, QUILO_SCHEMA_DIR "/tests/zeep_round_trip.py",
                                           PortalUserSchema(), PU_DECLARE_);
}

// Gives the sample text for a field name. The lists rely on getting the same text for the same
// name at each call: zeep's side is told the name and our side calls this function, and the two
// documents must agree. Callers pass c_str() of the temporary, which lives until the end of the
// full expression. The request is written after that, so it must not depend on those pointers.
std::string S_(const std::string& field)
{
    return SchemaTestFieldText(field);
}

// Turns a text into a JSON string with its quotes, so callers concatenate it straight after a key,
// as in "sortBy": followed by Json_(S_("sortBy")), and add no quotes of their own.
std::string Json_(const std::string& text)
{
    return e2e::JsonString(text);
}

/* Each request body the portal session sends: its element, the values as JSON for zeep (texts
   named in `texts` take S_(name)) and how our binding builds the same value. */
struct Request_
{
    // One spelling serves both sides: it goes to the zeep script with the request and to our
    // writer as the element name. XML names are case-sensitive, so it must match the schema
    // exactly.
    const char* element;
    // Names, not values. The build callback has to set the same fields from S_ with the same
    // names; {"roomID"} here pairs with S_("roomID") there. A name listed on one side alone makes
    // the two documents differ.
    std::vector<const char*> texts;
    // Written without the enclosing braces, and empty when there is nothing to add. Texts placed
    // here have to be quoted already, which Json_ does.
    std::string other; /* further JSON members, numbers, booleans, enumerations, lists and objects */
    // Fills the handle it is given and returns non-null on success. The caller uses the result as
    // a success flag and writes the handle it passed in, so a callback must build into that handle
    // and not into another. The handle stays the caller's to destruct, also after a failure.
    std::function<ZelSharedPtr*(ZelSharedPtr*)> build;
    // The type's Serialize function. The types share this signature, which lets one list hold
    // requests of different types.
    ZelBool (*write)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t,
                     ZelString*);
};

// The default allocator, used for the requests and for the temporary filters and vectors built
// along the way.
ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

// Looks up an enumeration code through the binding's own FromString function, so that the lists
// name the literal that appears in the document and hold no numeric codes.
uint32_t Code_(ZelBool (*fromString)(const char*, uint32_t*), const char* literal)
{
    // Initialised so that the return value is defined even if fromString fails without writing it.
    uint32_t code = 99;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the test goes on with whatever code holds, and the literal
    // is printed with the failure.
    EXPECT_TRUE(fromString(literal, &code)) << literal;
    return code;
}

// Adds the binding's prefix. The request macros paste their suffix first and this one is expanded
// on the rescan: with Type LockRoomRequest, PU_T_(Type##Construct) becomes
// PU_T_(LockRoomRequestConstruct) and then ZelPortalUserProtocolLockRoomRequestConstruct. The
// macros that follow use this to derive both the build callback and the Serialize function from
// one type name, so they fit only types whose constructors take exactly the arguments shown.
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

// Builds the first list. Request shapes that recur come from the macros and the others are spelled
// out. Adding or removing an entry changes the count that the test states in its summary, 36 at
// present.
std::vector<Request_> SentRequests_()
{
    // Element and type name are separate macro arguments because they can differ in case: the
    // element muteVideoClientAllRequest belongs to the type MuteVideoClientAllRequest.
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
                     // Both fields are constructor arguments, so there is no setter to check and
                     // the constructor's result is returned as it is.
                     return PU_T_(CreateRoomRequestConstruct)(h, S_("name").c_str(), S_("extension").c_str(),
                                                              A_());
                 },
                 PU_T_(CreateRoomRequestSerialize)},
        Request_{"UnlockRoomRequest",
                 {"roomID", "moderatorPIN"},
                 "",
                 [](ZelSharedPtr* h)
                 {
                     // The room is a constructor argument, while the PIN is optional and has a
                     // setter of its own. This split recurs in the entries below.
                     ZelSharedPtr* r = PU_T_(UnlockRoomRequestConstruct)(h, S_("roomID").c_str(), A_());
                     // The && binds tighter than the conditional, so the setter runs only if
                     // construction succeeded, and a failure of either gives nullptr. The caller
                     // then reports the request as failed instead of writing a half-filled one.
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
                     // The profile name is a constructor argument here, unlike the PIN of the
                     // entry above, which is set afterwards.
                     return PU_T_(SetRoomProfileRequestConstruct)(h, S_("roomID").c_str(),
                                                                  S_("roomProfileName").c_str(), A_());
                 },
                 PU_T_(SetRoomProfileRequestSerialize)},
        Request_{"GenerateAuthTokenRequest",
                 {"endpointId"},
                 "\"validityTime\": 2147483647",
                 [](ZelSharedPtr* h) {
                     // The number has to equal the validityTime in the JSON member above. It is
                     // the largest signed 32-bit value, so the test also shows that the upper
                     // limit of that range is written without being cut or changing sign.
                     return PU_T_(GenerateAuthTokenRequestConstruct)(h, 2147483647, S_("endpointId").c_str(),
                                                                     A_());
                 },
                 PU_T_(GenerateAuthTokenRequestSerialize)},
        Request_{"muteAudioServerAllRequest",
                 {"conferenceID", "moderatorPIN"},
                 "\"muteState\": true",
                 [](ZelSharedPtr* h)
                 {
                     // The 1 is the muteState that the JSON states as true. Our writer and zeep
                     // have to agree on the text form of the boolean as well, since canonical XML
                     // does not turn 1 into true.
                     ZelSharedPtr* r =
                         PU_T_(MuteAudioServerAllRequestConstruct)(h, S_("conferenceID").c_str(), 1, A_());
                     // The PIN is added after the mute state, which the constructor has already
                     // taken.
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
                     // The element is named local-part, with a hyphen. It is an ordinary string
                     // for the JSON key and for S_, so it needs no special treatment.
                     ZelSharedPtr* r = PU_T_(JoinIPCConferenceRequestConstruct)(h, S_("local-part").c_str(),
                                                                                S_("domain").c_str(), A_());
                     // referenceNumber is set before PIN although the texts list PIN first.
                     // Canonicalisation does not reorder elements, so the request matches only if
                     // the serializer writes schema order whatever the order of the setter calls.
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
                     // Uses the constructor variant that takes the invite as a C string, so no
                     // string object has to be built and destructed here.
                     ZelSharedPtr* r = PU_T_(InviteToConferenceRequestConstructInviteCStr)(
                         h, S_("conferenceID").c_str(), S_("invite").c_str(), A_());
                     // As in the other entries with a PIN, a failed setter turns the whole build
                     // into a failure.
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
                     // Nothing is required to construct this request; the client type is the one
                     // field the test gives it.
                     ZelSharedPtr* r = PU_T_(LogInRequestConstruct)(h, A_());
                     // Code_ is evaluated only if construction succeeded. It maps "W" to the code
                     // the setter takes, and the serializer has to map that code back to the "W"
                     // in the JSON.
                     return r && PU_T_(LogInRequestSetClientType)(h, Code_(PU_T_(ClientTypeFromString), "W"))
                                ? r
                                : nullptr;
                 },
                 PU_T_(LogInRequestSerialize)},
        Request_{"SetMemberModeRequest",
                 {},
                 "\"MemberMode\": \"DoNotDisturb\"",
                 [](ZelSharedPtr* h) {
                     // The mode is required, so its code goes to the constructor. The literal must
                     // be the same as in the JSON member above.
                     return PU_T_(SetMemberModeRequestConstruct)(
                         h, Code_(PU_T_(MemberModeFromString), "DoNotDisturb"), A_());
                 },
                 PU_T_(SetMemberModeRequestSerialize)},
        Request_{"UpdateLanguageRequest",
                 {},
                 "\"Language\": \"zh_TW\"",
                 [](ZelSharedPtr* h) {
                     // The literal contains an underscore and capitals, which have to survive the
                     // way from text to code and back unchanged.
                     return PU_T_(UpdateLanguageRequestConstruct)(
                         h, Code_(PU_T_(LanguageFromString), "zh_TW"), A_());
                 },
                 PU_T_(UpdateLanguageRequestSerialize)},
        Request_{"GetEntityByEntityIDRequest",
                 {},
                 "\"entityID\": [" + Json_(S_("first")) + ", " + Json_(S_("second")) + "]",
                 [](ZelSharedPtr* h)
                 {
                     // entityID repeats in this request, so the JSON gives a list and our side a
                     // vector. The order is part of the check: "first" has to come out before
                     // "second" on both sides.
                     ZelVector<ZelString> ids;
                     // The vector is constructed before anything can fail, so that the destruct
                     // below is valid on every path.
                     ZelVectorConstructDefault(&ids, A_());
                     // If either append fails, the request is not constructed and r is null.
                     ZelSharedPtr* r = ZelVectorAppendCStr(&ids, S_("first").c_str(), ZEL_FALSE) &&
                                               ZelVectorAppendCStr(&ids, S_("second").c_str(), ZEL_FALSE)
                                           ? PU_T_(GetEntityByEntityIDRequestConstruct)(h, &ids, A_())
                                           : nullptr;
                     // The vector belongs to this callback and is released whether or not the
                     // request was built. The request is written later, so it must not depend on
                     // this vector.
                     ZelVectorDestruct(&ids);
                     // Null here makes the caller put the failure marker in place of a document.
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
                // The filter is a temporary handle of its own, constructed apart from the request
                // and then handed over.
                ZelSharedPtr filter;
                // Puts the handle in a state that can be destructed even if FilterConstruct below
                // fails.
                ZelSharedPtrConstructDefault(&filter);
                // The chain stops at the first call that fails. The setters run in the reverse of
                // the JSON members above, from query back to start, so a match shows that the
                // written order does not follow the order of the calls. A start of 0 is set
                // explicitly and must be written, not treated as absent, because the JSON states
                // it too.
                bool ok = PU_T_(FilterConstruct)(&filter, A_()) &&
                          PU_T_(FilterSetQuery)(&filter, S_("query").c_str()) &&
                          PU_T_(FilterSetEntityType)(&filter, Code_(PU_T_(EntityTypeFromString), "Legacy")) &&
                          PU_T_(FilterSetDir)(&filter, Code_(PU_T_(SortDirFromString), "DESC")) &&
                          PU_T_(FilterSetSortBy)(&filter, S_("sortBy").c_str()) &&
                          PU_T_(FilterSetLimit)(&filter, 20) && PU_T_(FilterSetStart)(&filter, 0);
                // The filter is a constructor argument of this request, so it must be complete
                // before this call. A filter that failed part way is never passed on.
                ZelSharedPtr* r = ok ? PU_T_(SearchRequestConstruct)(h, &filter, A_()) : nullptr;
                // Drops this callback's hold on the filter. The request is serialized after this
                // point and therefore has to keep the filter alive, or hold its content, by
                // itself.
                ZelSharedPtrDestruct(&filter);
                // Either h, now filled, or null if any step above failed.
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
    // Serves requests whose filter is optional and set after construction. The request comes in as
    // the direct result of its constructor, which may be null.
    ZelSharedPtr filter;
    // Done before the checks, so the destruct below is valid even when request is null and no
    // filter was ever built.
    ZelSharedPtrConstructDefault(&filter);
    // The null check comes first and short-circuits the rest, so set is not called with a null
    // request. The values have to stay equal to kFilterJson_: start 0, limit 50 and the text of
    // query.
    bool ok = request != nullptr && PU_T_(FilterConstruct)(&filter, A_()) && PU_T_(FilterSetStart)(&filter, 0) &&
              PU_T_(FilterSetLimit)(&filter, 50) && PU_T_(FilterSetQuery)(&filter, S_("query").c_str()) &&
              set(request, &filter);
    // Releases the local handle on success and on failure alike; the request has to carry the
    // filter from here on.
    ZelSharedPtrDestruct(&filter);
    // On failure the request is not destructed here. Its handle belongs to the caller, which
    // destructs it in either case.
    return ok ? request : nullptr;
}

// The zeep side of WithFilter_, to be changed together with it. It is initialised at namespace
// scope, so S_ and Json_ run before main and must not need anything that a test sets up.
const std::string kFilterJson_ = "\"Filter\": {\"start\": 0, \"limit\": 50, \"query\": " + Json_(S_("query")) + "}";

/* The second and third groups' request bodies the session sends, from the fields it gives them. */
std::vector<Request_> SentLaterRequests_()
{
    // Several requests here share their shape with the first list and reuse its macros;
    // PU_ROOM_PIN_ adds the shape with two required texts. The summary in the test expects 27
    // entries.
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
                     // The constructor call is an argument, so it has finished before WithFilter_
                     // starts, and a null result is caught there.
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
                     // The endpoint's EID is required; the two texts that follow are optional and
                     // set afterwards.
                     ZelSharedPtr* r = PU_T_(LinkEndpointRequestConstruct)(h, S_("EID").c_str(), A_());
                     // clientType is plain text in this request and goes in through S_. In
                     // LogInRequest the similarly named ClientType is an enumeration and needs
                     // Code_.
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
                     // The PIN is optional here, whereas the requests made with PU_ROOM_PIN_ take
                     // theirs in the constructor.
                     ZelSharedPtr* r = PU_T_(JoinConferenceRequestConstruct)(h, S_("conferenceID").c_str(), A_());
                     // A failed setter yields null even though the request itself was constructed,
                     // so a missing PIN cannot pass unnoticed.
                     return r && PU_T_(JoinConferenceRequestSetPIN)(h, S_("PIN").c_str()) ? r : nullptr;
                 },
                 PU_T_(JoinConferenceRequestSerialize)},
    };
}

/* zeep renders each request body from the values our binding builds it from; ours is the canonical
   form of zeep's, equal after C14N, and valid against the schema. */
void ExpectZeepRendersAlike_(const std::vector<Request_>& requests, const std::string& summary)
{
    // The shared helper knows nothing of the binding's types. It gets the names, the JSON and a
    // callback that returns our finished document as a string.
    std::vector<SchemaTestZeepRequest> converted;
    // The callback captures the request by value, because it runs later, inside the helper, when
    // the loop variable is gone.
    for (const Request_& r : requests)
        converted.push_back({r.element, r.texts, r.other,
                             [r]()
                             {
                                 // Each callback owns its value from construction to destruction,
                                 // so requests share no state and can be rendered in any order.
                                 ZelSharedPtr value;
                                 ZelSharedPtrConstructDefault(&value);
                                 // A build that fails yields "<failed>" in place of a document.
                                 // That is an unclosed tag, so it cannot equal a rendering by zeep
                                 // and the failure shows up under the name of its request.
                                 std::string ours = r.build(&value)
                                                        ? PortalUserWritten(r.write, &value, r.element)
                                                        : "<failed>";
                                 // Runs after a failed build too, which is why build callbacks may
                                 // return null without cleaning up the handle.
                                 ZelSharedPtrDestruct(&value);
                                 return ours;
                             }});
    // Pins the number of requests: a list of 36 gives "36 requests, 0 differences". An entry lost
    // from a list fails here even if those that remain match. The comparison of the documents
    // themselves is left to the next call.
    EXPECT_EQ(summary, std::to_string(requests.size()) + " requests, 0 differences");
    ExpectZeepRendersOurRequests(converted, QUILO_SCHEMA_DIR "/tests/zeep_round_trip.py", PortalUserSchema());
}

// Covers the first list, including the enumerations, the repeated element and the filter that is
// required.
TEST(ZelSchemaPortalUserZeep, SentRequestsMatchZeepsRenderingOfTheSameValues)
{
    ExpectZeepRendersAlike_(SentRequests_(), "36 requests, 0 differences");
}

// Covers the second list, including the optional filter that WithFilter_ sets.
TEST(ZelSchemaPortalUserZeep, LaterGroupsSentRequestsMatchZeepsRendering)
{
    ExpectZeepRendersAlike_(SentLaterRequests_(), "27 requests, 0 differences");
}

} // namespace QUILO_UNITY_ID
} // namespace
