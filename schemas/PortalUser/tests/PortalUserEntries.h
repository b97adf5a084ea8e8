/*
 * Builds two constant tables by token pasting, so that a loop can run over the service's generated
 * functions instead of naming them one at a time. One table ties an element name to the functions
 * that parse, write and free its type; the other ties a storage unit to its handle and vector
 * operations. Records travel as ZelSharedPtr throughout, so the row is what keeps functions of the
 * same type together. The helper macros exist while their table is filled and are undefined after
 * it. Being inline, the tables have a single copy however many sources include them.
 */
#ifndef SCHEMAS_PORTALUSER_TESTS_PORTALUSERENTRIES_H
#define SCHEMAS_PORTALUSER_TESTS_PORTALUSERENTRIES_H

#include "schemas/PortalUser/ZelSchemaPortalUser.h"

/* The complex-typed global elements of the user service with their parse entries and document
   writers, for the round-trip tests and the fuzz target. Later operation groups add their rows. */
typedef struct PortalUserEntry
{
    /* The name as it stands in a document, which can differ from the type name in its first
       letter: disconnectConferenceAllResponse is served by the type
       DisconnectConferenceAllResponse. Comparing it with a type name must allow for that. */
    const char* element;
    /* Takes the input as a pointer with a length, so the end of the data comes from the count. The
       result is a pointer to a handle, unlike the construct functions, which fill a handle the
       caller supplies. It is given back through the free member of the same row. */
    ZelSharedPtr* (*parse)(const void* data, size_t length, uint32_t options, ZelAllocator* allocator);
    /* The result tells whether the value could be written, so check it before using output. The
       value must come from the parse member of this row: the signature is the same for each type,
       and the compiler cannot catch a mixed pair. */
    ZelBool (*serialize)(const ZelSharedPtr* value, uint32_t options, ZelString* output);
    /* Receives the pointer that parse returned, not a handle living on the caller's stack; those
       are ended with a destruct call instead. */
    void (*free)(ZelSharedPtr* value);
} PortalUserEntry;

/* The type name is pasted between a fixed prefix and three suffixes: RoomMode gives
   ZelPortalUserProtocolRoomModeParse, ZelPortalUserProtocolRoomModeSerialize and
   ZelPortalUserProtocolRoomModeDelete. The element text is a separate argument because its
   spelling follows the document and not the type. A type that lacks one of the three functions, or
   has one with another signature, stops the build at its row. */
#define PU_ENTRY_(element, Type)                                                                             \
    PortalUserEntry                                                                                          \
    {                                                                                                        \
        element, ZelPortalUserProtocol##Type##Parse, ZelPortalUserProtocol##Type##Serialize,                 \
            ZelPortalUserProtocol##Type##Delete                                                              \
    }

/* The array bound comes from the initialiser, so a new row needs no count changed elsewhere. Rows
   whose element starts in lower case still pass the type in upper case, because the pasted
   function names start that way. */
inline const PortalUserEntry kPortalUserEntries[] = {
    PU_ENTRY_("CreateRoomRequest", CreateRoomRequest),
    PU_ENTRY_("JoinIPCConferenceRequest", JoinIPCConferenceRequest),
    PU_ENTRY_("AddToMyContactsResponse", AddToMyContactsResponse),
    PU_ENTRY_("GetRoomProfileRequest", GetRoomProfileRequest),
    PU_ENTRY_("DirectCallResponse", DirectCallResponse),
    PU_ENTRY_("DismissAllRaisedHandRequest", DismissAllRaisedHandRequest),
    PU_ENTRY_("StartLectureModeResponse", StartLectureModeResponse),
    PU_ENTRY_("disconnectConferenceAllResponse", DisconnectConferenceAllResponse),
    PU_ENTRY_("muteAudioServerAllResponse", MuteAudioServerAllResponse),
    PU_ENTRY_("GetModeratorURLWithTokenRequest", GetModeratorURLWithTokenRequest),
    PU_ENTRY_("SetPresenterResponse", SetPresenterResponse),
    PU_ENTRY_("RoomAccessOptionsRequest", RoomAccessOptionsRequest),
    PU_ENTRY_("muteVideoClientAllRequest", MuteVideoClientAllRequest),
    PU_ENTRY_("DismissRaisedHandRequest", DismissRaisedHandRequest),
    PU_ENTRY_("DeleteRoomResponse", DeleteRoomResponse),
    PU_ENTRY_("UpdatePasswordResponse", UpdatePasswordResponse),
    PU_ENTRY_("UnmuteAudioResponse", UnmuteAudioResponse),
    PU_ENTRY_("CreateRoomPINResponse", CreateRoomPINResponse),
    PU_ENTRY_("UnlockRoomRequest", UnlockRoomRequest),
    PU_ENTRY_("StartRecordingResponse", StartRecordingResponse),
    PU_ENTRY_("GetPortalVersionResponse", GetPortalVersionResponse),
    PU_ENTRY_("SetMemberModeRequest", SetMemberModeRequest),
    PU_ENTRY_("GetChangePasswordHtmlUrlWithTokenRequest", GetChangePasswordHtmlUrlWithTokenRequest),
    PU_ENTRY_("CreateModeratorURLRequest", CreateModeratorURLRequest),
    PU_ENTRY_("StopRecordingResponse", StopRecordingResponse),
    PU_ENTRY_("PauseRecordingResponse", PauseRecordingResponse),
    PU_ENTRY_("RoomMode", RoomMode),
    PU_ENTRY_("Entity", Entity),
    PU_ENTRY_("Filter", Filter),
    PU_ENTRY_("SearchRequest", SearchRequest),
    PU_ENTRY_("SearchResponse", SearchResponse),
    PU_ENTRY_("SearchByEmailResponse", SearchByEmailResponse),
    PU_ENTRY_("SearchMyContactsResponse", SearchMyContactsResponse),
    PU_ENTRY_("AddToMyContactsRequest", AddToMyContactsRequest),
    PU_ENTRY_("MuteAudioRequest", MuteAudioRequest),
    PU_ENTRY_("SetPresenterRequest", SetPresenterRequest),
    PU_ENTRY_("muteAudioServerAllRequest", MuteAudioServerAllRequest),
    PU_ENTRY_("muteVideoServerAllResponse", MuteVideoServerAllResponse),
    PU_ENTRY_("DismissRaisedHandResponse", DismissRaisedHandResponse),
    PU_ENTRY_("InviteToConferenceRequest", InviteToConferenceRequest),
    PU_ENTRY_("StopLectureModeRequest", StopLectureModeRequest),
    PU_ENTRY_("GetConferenceIDResponse", GetConferenceIDResponse),
    PU_ENTRY_("GetInviteContentResponse", GetInviteContentResponse),
    PU_ENTRY_("CancelOutboundCallResponse", CancelOutboundCallResponse),
    PU_ENTRY_("LogInRequest", LogInRequest),
    PU_ENTRY_("LogOutResponse", LogOutResponse),
    PU_ENTRY_("GetUserNameResponse", GetUserNameResponse),
    PU_ENTRY_("GetPortalFeaturesRequest", GetPortalFeaturesRequest),
    PU_ENTRY_("UpdateLanguageRequest", UpdateLanguageRequest),
    PU_ENTRY_("GetModeratorURLRequest", GetModeratorURLRequest),
    PU_ENTRY_("RemoveRoomURLRequest", RemoveRoomURLRequest),
    PU_ENTRY_("RemoveRoomProfileResponse", RemoveRoomProfileResponse),
    PU_ENTRY_("GetChangePasswordHtmlUrlWithTokenResponse", GetChangePasswordHtmlUrlWithTokenResponse),
};

#undef PU_ENTRY_

/* Every storage unit with the handle and vector operations its callers reach it by. */
typedef struct PortalUserUnit
{
    /* Made from the macro argument, so it is the type name and not the element name:
       MuteAudioServerAllResponse here stands beside muteAudioServerAllResponse in
       kPortalUserEntries. The two tables cannot be matched by plain text comparison. */
    const char* name;
    /* Fills the handle the caller supplies from the given allocator and returns a null pointer on
       failure. The caller destructs the handle when done. */
    ZelSharedPtr* (*constructDefault)(ZelSharedPtr* handle, ZelAllocator* allocator);
    /* Serves copy on write: the handle is passed without const because the body it refers to may
       have to be replaced by one of its own. That can need memory, hence the result to check. */
    ZelBool (*makeExclusive)(ZelSharedPtr* handle);
    /* Both handles must hold the type of this row, since nothing in the signature tells one record
       type from another. */
    ZelBool (*equal)(const ZelSharedPtr* a, const ZelSharedPtr* b);
    /* Works on a whole vector. The vectors of all rows share the type ZelVector<ZelSharedPtr>, so
       the row is the only place that says how the entries have to be copied. */
    ZelVector<ZelSharedPtr>* (*deepCopy)(ZelVector<ZelSharedPtr>* destination,
                                         const ZelVector<ZelSharedPtr>* source);
    /* Four neighbouring parameters have the same type, so a swapped pair still compiles; keep the
       order name, prefix, ns, nsInScope. The last of them is the namespace an enclosing element
       has already declared. */
    ZelBool (*serialize)(const ZelVector<ZelSharedPtr>* value, const char* name, const char* prefix,
                         const char* ns, const char* nsInScope, uint32_t options, ZelString* output);
} PortalUserUnit;

/* One argument yields the name string and five function names. Filter, for example, gives
   ZelSharedPtr_ZelPortalUserProtocolFilterConstructDefault for the handle and
   ZelVector_ZelPortalUserProtocolFilterSerialize for the vector. The first three functions carry
   the handle prefix and the last two the vector prefix. */
#define PU_UNIT_(Unit)                                                                                       \
    PortalUserUnit                                                                                           \
    {                                                                                                        \
#Unit, ZelSharedPtr_ZelPortalUserProtocol##Unit##ConstructDefault,                                   \
            ZelSharedPtr_ZelPortalUserProtocol##Unit##MakeExclusive,                                         \
            ZelSharedPtr_ZelPortalUserProtocol##Unit##Equal,                                                 \
            ZelVector_ZelPortalUserProtocol##Unit##ConstructDeepCopy,                                        \
            ZelVector_ZelPortalUserProtocol##Unit##Serialize                                                 \
    }

/* A message type takes two rows, because a record has two levels: an outer handle and a content
   handle inside it, each with a body of its own to construct, separate and compare. The last row
   adds the third level that the invitation has, its choice between two alternatives. A type added
   to kPortalUserEntries therefore needs its Content row here as well as its own. */
inline const PortalUserUnit kPortalUserUnits[] = {
    PU_UNIT_(CreateRoomRequest),
    PU_UNIT_(CreateRoomRequestContent),
    PU_UNIT_(JoinIPCConferenceRequest),
    PU_UNIT_(JoinIPCConferenceRequestContent),
    PU_UNIT_(AddToMyContactsResponse),
    PU_UNIT_(AddToMyContactsResponseContent),
    PU_UNIT_(GetRoomProfileRequest),
    PU_UNIT_(GetRoomProfileRequestContent),
    PU_UNIT_(DirectCallResponse),
    PU_UNIT_(DirectCallResponseContent),
    PU_UNIT_(DismissAllRaisedHandRequest),
    PU_UNIT_(DismissAllRaisedHandRequestContent),
    PU_UNIT_(StartLectureModeResponse),
    PU_UNIT_(StartLectureModeResponseContent),
    PU_UNIT_(DisconnectConferenceAllResponse),
    PU_UNIT_(DisconnectConferenceAllResponseContent),
    PU_UNIT_(MuteAudioServerAllResponse),
    PU_UNIT_(MuteAudioServerAllResponseContent),
    PU_UNIT_(GetModeratorURLWithTokenRequest),
    PU_UNIT_(GetModeratorURLWithTokenRequestContent),
    PU_UNIT_(SetPresenterResponse),
    PU_UNIT_(SetPresenterResponseContent),
    PU_UNIT_(RoomAccessOptionsRequest),
    PU_UNIT_(RoomAccessOptionsRequestContent),
    PU_UNIT_(MuteVideoClientAllRequest),
    PU_UNIT_(MuteVideoClientAllRequestContent),
    PU_UNIT_(DismissRaisedHandRequest),
    PU_UNIT_(DismissRaisedHandRequestContent),
    PU_UNIT_(DeleteRoomResponse),
    PU_UNIT_(DeleteRoomResponseContent),
    PU_UNIT_(UpdatePasswordResponse),
    PU_UNIT_(UpdatePasswordResponseContent),
    PU_UNIT_(UnmuteAudioResponse),
    PU_UNIT_(UnmuteAudioResponseContent),
    PU_UNIT_(CreateRoomPINResponse),
    PU_UNIT_(CreateRoomPINResponseContent),
    PU_UNIT_(UnlockRoomRequest),
    PU_UNIT_(UnlockRoomRequestContent),
    PU_UNIT_(StartRecordingResponse),
    PU_UNIT_(StartRecordingResponseContent),
    PU_UNIT_(GetPortalVersionResponse),
    PU_UNIT_(GetPortalVersionResponseContent),
    PU_UNIT_(SetMemberModeRequest),
    PU_UNIT_(SetMemberModeRequestContent),
    PU_UNIT_(GetChangePasswordHtmlUrlWithTokenRequest),
    PU_UNIT_(GetChangePasswordHtmlUrlWithTokenRequestContent),
    PU_UNIT_(CreateModeratorURLRequest),
    PU_UNIT_(CreateModeratorURLRequestContent),
    PU_UNIT_(StopRecordingResponse),
    PU_UNIT_(StopRecordingResponseContent),
    PU_UNIT_(PauseRecordingResponse),
    PU_UNIT_(PauseRecordingResponseContent),
    PU_UNIT_(RoomMode),
    PU_UNIT_(RoomModeContent),
    PU_UNIT_(Entity),
    PU_UNIT_(EntityContent),
    PU_UNIT_(Filter),
    PU_UNIT_(FilterContent),
    PU_UNIT_(SearchRequest),
    PU_UNIT_(SearchRequestContent),
    PU_UNIT_(SearchResponse),
    PU_UNIT_(SearchResponseContent),
    PU_UNIT_(SearchByEmailResponse),
    PU_UNIT_(SearchByEmailResponseContent),
    PU_UNIT_(SearchMyContactsResponse),
    PU_UNIT_(SearchMyContactsResponseContent),
    PU_UNIT_(AddToMyContactsRequest),
    PU_UNIT_(AddToMyContactsRequestContent),
    PU_UNIT_(MuteAudioRequest),
    PU_UNIT_(MuteAudioRequestContent),
    PU_UNIT_(SetPresenterRequest),
    PU_UNIT_(SetPresenterRequestContent),
    PU_UNIT_(MuteAudioServerAllRequest),
    PU_UNIT_(MuteAudioServerAllRequestContent),
    PU_UNIT_(MuteVideoServerAllResponse),
    PU_UNIT_(MuteVideoServerAllResponseContent),
    PU_UNIT_(DismissRaisedHandResponse),
    PU_UNIT_(DismissRaisedHandResponseContent),
    PU_UNIT_(InviteToConferenceRequest),
    PU_UNIT_(InviteToConferenceRequestContent),
    PU_UNIT_(StopLectureModeRequest),
    PU_UNIT_(StopLectureModeRequestContent),
    PU_UNIT_(GetConferenceIDResponse),
    PU_UNIT_(GetConferenceIDResponseContent),
    PU_UNIT_(GetInviteContentResponse),
    PU_UNIT_(GetInviteContentResponseContent),
    PU_UNIT_(CancelOutboundCallResponse),
    PU_UNIT_(CancelOutboundCallResponseContent),
    PU_UNIT_(LogInRequest),
    PU_UNIT_(LogInRequestContent),
    PU_UNIT_(LogOutResponse),
    PU_UNIT_(LogOutResponseContent),
    PU_UNIT_(GetUserNameResponse),
    PU_UNIT_(GetUserNameResponseContent),
    PU_UNIT_(GetPortalFeaturesRequest),
    PU_UNIT_(GetPortalFeaturesRequestContent),
    PU_UNIT_(UpdateLanguageRequest),
    PU_UNIT_(UpdateLanguageRequestContent),
    PU_UNIT_(GetModeratorURLRequest),
    PU_UNIT_(GetModeratorURLRequestContent),
    PU_UNIT_(RemoveRoomURLRequest),
    PU_UNIT_(RemoveRoomURLRequestContent),
    PU_UNIT_(RemoveRoomProfileResponse),
    PU_UNIT_(RemoveRoomProfileResponseContent),
    PU_UNIT_(GetChangePasswordHtmlUrlWithTokenResponse),
    PU_UNIT_(GetChangePasswordHtmlUrlWithTokenResponseContent),
    PU_UNIT_(InviteToConferenceRequestContentChoice),
};

#undef PU_UNIT_

#endif
