#ifndef SCHEMAS_PORTALUSER_TESTS_PORTALUSERENTRIES_H
#define SCHEMAS_PORTALUSER_TESTS_PORTALUSERENTRIES_H

#include "schemas/PortalUser/ZelSchemaPortalUser.h"

/* The complex-typed global elements of the user service with their parse entries and document
   writers, for the round-trip tests and the fuzz target. Later operation groups add their rows. */
typedef struct PortalUserEntry
{
    const char* element;
    ZelSharedPtr* (*parse)(const void* data, size_t length, uint32_t options, ZelAllocator* allocator);
    ZelBool (*serialize)(const ZelSharedPtr* value, uint32_t options, ZelString* output);
    void (*free)(ZelSharedPtr* value);
} PortalUserEntry;

#define PU_ENTRY_(element, Type)                                                                             \
    PortalUserEntry                                                                                          \
    {                                                                                                        \
        element, ZelPortalUserProtocol##Type##Parse, ZelPortalUserProtocol##Type##Serialize,                 \
            ZelPortalUserProtocol##Type##Delete                                                              \
    }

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

#endif
