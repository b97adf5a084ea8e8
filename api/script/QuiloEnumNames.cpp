/*
 * Translates between the engine's enumeration values and the full names scripts use for them. Each
 * row array pairs values with names, and kTables_ gathers the arrays in the order of
 * QuiloEnumNames, so an enumeration's identifier is also its index. QuiloEnumNamesGetTable checks
 * that index, and both lookup directions go through it: value to name by QuiloEnumNamesGetName,
 * name to value by QuiloEnumNamesFind, with QuiloEnumNamesParse adding a fallback. The tables are
 * constant and there is no other state, so lookups need no setup or locking and the returned
 * pointers stay valid while the program runs.
 */
#include "api/script/QuiloEnumNames.h"

#include <strings.h>

namespace
{

// In this and the following arrays the lookups compare the value field and not the position, so
// rows could be reordered but a number must stay that of its enumerator. Names are stored whole,
// prefix included: 1 gives "QUILO_ATTENDEEPARTICIPATIONROLE_Required".
constexpr QuiloEnumNameRow kAttendeeparticipationroleRows_[] = {
    {0, "QUILO_ATTENDEEPARTICIPATIONROLE_Chair"},
    {1, "QUILO_ATTENDEEPARTICIPATIONROLE_Required"},
    {2, "QUILO_ATTENDEEPARTICIPATIONROLE_Optional"},
    {3, "QUILO_ATTENDEEPARTICIPATIONROLE_Informational"},
};

// None is 6, in the middle of the range, so a zeroed status reads as NeedsAction and not as None.
constexpr QuiloEnumNameRow kAttendeeparticipationstatusRows_[] = {
    {0, "QUILO_ATTENDEEPARTICIPATIONSTATUS_NeedsAction"},
    {1, "QUILO_ATTENDEEPARTICIPATIONSTATUS_Organized"},
    {2, "QUILO_ATTENDEEPARTICIPATIONSTATUS_Accepted"},
    {3, "QUILO_ATTENDEEPARTICIPATIONSTATUS_Declined"},
    {4, "QUILO_ATTENDEEPARTICIPATIONSTATUS_Tentative"},
    {5, "QUILO_ATTENDEEPARTICIPATIONSTATUS_Delegated"},
    {6, "QUILO_ATTENDEEPARTICIPATIONSTATUS_None"},
    {7, "QUILO_ATTENDEEPARTICIPATIONSTATUS_Completed"},
    {8, "QUILO_ATTENDEEPARTICIPATIONSTATUS_InProcess"},
};

// Default is 1; a zeroed value names External.
constexpr QuiloEnumNameRow kCalendarmanagerdefaultservicesRows_[] = {
    {0, "QUILO_CALENDARMANAGERDEFAULTSERVICES_External"},
    {1, "QUILO_CALENDARMANAGERDEFAULTSERVICES_Default"},
    {2, "QUILO_CALENDARMANAGERDEFAULTSERVICES_Outlook2010"},
    {3, "QUILO_CALENDARMANAGERDEFAULTSERVICES_Outlook2013"},
    {4, "QUILO_CALENDARMANAGERDEFAULTSERVICES_Google"},
};

// Only 0 is success; 1 to 7 tell the failures apart, with GeneralError as the unspecific one.
constexpr QuiloEnumNameRow kCalendarservicecodeRows_[] = {
    {0, "QUILO_CALENDARSERVICECODE_Ok"},
    {1, "QUILO_CALENDARSERVICECODE_NoService"},
    {2, "QUILO_CALENDARSERVICECODE_ConnectionFailed"},
    {3, "QUILO_CALENDARSERVICECODE_ConnectionLost"},
    {4, "QUILO_CALENDARSERVICECODE_ConnectionTimeout"},
    {5, "QUILO_CALENDARSERVICECODE_InvalidCredentials"},
    {6, "QUILO_CALENDARSERVICECODE_InvalidCalendarId"},
    {7, "QUILO_CALENDARSERVICECODE_GeneralError"},
};

// The numbers are not stages of progress: LoadError (2) lies between Loaded (1) and Available (3),
// and Unloaded is 9. Test for equality, not for greater or less.
constexpr QuiloEnumNameRow kCalendarservicestatusRows_[] = {
    {0, "QUILO_CALENDARSERVICESTATUS_Init"},
    {1, "QUILO_CALENDARSERVICESTATUS_Loaded"},
    {2, "QUILO_CALENDARSERVICESTATUS_LoadError"},
    {3, "QUILO_CALENDARSERVICESTATUS_Available"},
    {4, "QUILO_CALENDARSERVICESTATUS_DllNotFound"},
    {5, "QUILO_CALENDARSERVICESTATUS_ApiProcError"},
    {6, "QUILO_CALENDARSERVICESTATUS_PluginSvcNotInstalled"},
    {7, "QUILO_CALENDARSERVICESTATUS_PluginSvcNotActive"},
    {8, "QUILO_CALENDARSERVICESTATUS_PluginSvcAuthRequired"},
    {9, "QUILO_CALENDARSERVICESTATUS_Unloaded"},
};

// Unavailable (0) and Disconnected (5) are separate states, and Connected (3) sits between the two
// transitional ones, so "above Connecting" does not mean connected.
constexpr QuiloEnumNameRow kCalendarstateRows_[] = {
    {0, "QUILO_CALENDARSTATE_Unavailable"},
    {1, "QUILO_CALENDARSTATE_Initialized"},
    {2, "QUILO_CALENDARSTATE_Connecting"},
    {3, "QUILO_CALENDARSTATE_Connected"},
    {4, "QUILO_CALENDARSTATE_Disconnecting"},
    {5, "QUILO_CALENDARSTATE_Disconnected"},
};

// An ordinary end is 0, and an end by the participant has its own value, 5. There is a single
// MiscError, without the local and remote split of the next table.
constexpr QuiloEnumNameRow kCallendreasonRows_[] = {
    {0, "QUILO_CALLENDREASON_Ended"},
    {1, "QUILO_CALLENDREASON_ConnectionFailed"},
    {2, "QUILO_CALLENDREASON_ConnectionLost"},
    {3, "QUILO_CALLENDREASON_ParticipantBusy"},
    {4, "QUILO_CALLENDREASON_ParticipantRejected"},
    {5, "QUILO_CALLENDREASON_ParticipantEnded"},
    {6, "QUILO_CALLENDREASON_MiscError"},
};

// Unlike the end reasons, 0 here means success, and the unspecific errors are split into local (4)
// and remote (5).
constexpr QuiloEnumNameRow kCallinitiatedresultRows_[] = {
    {0, "QUILO_CALLINITIATEDRESULT_OK"},
    {1, "QUILO_CALLINITIATEDRESULT_Cancelled"},
    {2, "QUILO_CALLINITIATEDRESULT_NoResponse"},
    {3, "QUILO_CALLINITIATEDRESULT_UnknownParticipant"},
    {4, "QUILO_CALLINITIATEDRESULT_MiscLocalError"},
    {5, "QUILO_CALLINITIATEDRESULT_MiscRemoteError"},
};

// None comes last, as 3, so a zeroed sender type says User.
constexpr QuiloEnumNameRow kChatmessagesendertypeRows_[] = {
    {0, "QUILO_CHATMESSAGESENDERTYPE_User"},
    {1, "QUILO_CHATMESSAGESENDERTYPE_Room"},
    {2, "QUILO_CHATMESSAGESENDERTYPE_System"},
    {3, "QUILO_CHATMESSAGESENDERTYPE_None"},
};

// Ordinary chat is 0; the other two mark media starting and stopping within the same message type.
constexpr QuiloEnumNameRow kChatmessagetypeRows_[] = {
    {0, "QUILO_CHATMESSAGETYPE_Chat"},
    {1, "QUILO_CHATMESSAGETYPE_MediaStart"},
    {2, "QUILO_CHATMESSAGETYPE_MediaStop"},
};

// The absence of an indication is None, 5. A zeroed value claims Active instead.
constexpr QuiloEnumNameRow kChatmessagetypingindicationRows_[] = {
    {0, "QUILO_CHATMESSAGETYPINGINDICATION_Active"},
    {1, "QUILO_CHATMESSAGETYPINGINDICATION_Composing"},
    {2, "QUILO_CHATMESSAGETYPINGINDICATION_Gone"},
    {3, "QUILO_CHATMESSAGETYPINGINDICATION_Inactive"},
    {4, "QUILO_CHATMESSAGETYPINGINDICATION_Paused"},
    {5, "QUILO_CHATMESSAGETYPINGINDICATION_None"},
};

// The endings and numbers equal those of kGatewaydisconnectreasonRows_. They remain two tables
// because the prefix is part of the name being matched.
constexpr QuiloEnumNameRow kConnectordisconnectreasonRows_[] = {
    {0, "QUILO_CONNECTORDISCONNECTREASON_Disconnected"},
    {1, "QUILO_CONNECTORDISCONNECTREASON_ConnectionLost"},
    {2, "QUILO_CONNECTORDISCONNECTREASON_ConnectionTimeout"},
    {3, "QUILO_CONNECTORDISCONNECTREASON_NoResponse"},
    {4, "QUILO_CONNECTORDISCONNECTREASON_Terminated"},
    {5, "QUILO_CONNECTORDISCONNECTREASON_MiscLocalError"},
    {6, "QUILO_CONNECTORDISCONNECTREASON_MiscRemoteError"},
    {7, "QUILO_CONNECTORDISCONNECTREASON_MiscError"},
};

// There is no success row: 0 is already ConnectionFailed, so a zero must not be taken for "no
// failure". The endings and numbers are the same as in kGatewayfailreasonRows_, and a change to
// one probably concerns the other.
constexpr QuiloEnumNameRow kConnectorfailreasonRows_[] = {
    {0, "QUILO_CONNECTORFAILREASON_ConnectionFailed"},
    {1, "QUILO_CONNECTORFAILREASON_ConnectionLost"},
    {2, "QUILO_CONNECTORFAILREASON_ConnectionTimeout"},
    {3, "QUILO_CONNECTORFAILREASON_NoResponse"},
    {4, "QUILO_CONNECTORFAILREASON_Terminated"},
    {5, "QUILO_CONNECTORFAILREASON_InvalidToken"},
    {6, "QUILO_CONNECTORFAILREASON_UnableToCreateResource"},
    {7, "QUILO_CONNECTORFAILREASON_NoResponseFromResource"},
    {8, "QUILO_CONNECTORFAILREASON_InvalidResourceId"},
    {9, "QUILO_CONNECTORFAILREASON_ResourceFull"},
    {10, "QUILO_CONNECTORFAILREASON_NotMember"},
    {11, "QUILO_CONNECTORFAILREASON_Banned"},
    {12, "QUILO_CONNECTORFAILREASON_MediaNotEnabled"},
    {13, "QUILO_CONNECTORFAILREASON_MediaFailed"},
    {14, "QUILO_CONNECTORFAILREASON_MiscLocalError"},
    {15, "QUILO_CONNECTORFAILREASON_MiscRemoteError"},
    {16, "QUILO_CONNECTORFAILREASON_MiscError"},
};

// Matches the endpoint modes in endings and values, yet a QUILO_ENDPOINTMODE_ name is not found
// here, since whole names are compared.
constexpr QuiloEnumNameRow kConnectormodeRows_[] = {
    {0, "QUILO_CONNECTORMODE_Default"},
    {1, "QUILO_CONNECTORMODE_Foreground"},
    {2, "QUILO_CONNECTORMODE_Background"},
};

// Idle is 0 and Connected, 6, is the highest value; the steps of connecting lie between them.
constexpr QuiloEnumNameRow kConnectorstateRows_[] = {
    {0, "QUILO_CONNECTORSTATE_Idle"},
    {1, "QUILO_CONNECTORSTATE_Ready"},
    {2, "QUILO_CONNECTORSTATE_EstablishingConnection"},
    {3, "QUILO_CONNECTORSTATE_FindingResource"},
    {4, "QUILO_CONNECTORSTATE_ConnectingToResource"},
    {5, "QUILO_CONNECTORSTATE_EnablingMedia"},
    {6, "QUILO_CONNECTORSTATE_Connected"},
};

// The number falls as the profile rises: High is 0 and Low is 2. The endpoint and local camera
// profiles run the same way.
constexpr QuiloEnumNameRow kConnectortradeoffprofileRows_[] = {
    {0, "QUILO_CONNECTORTRADEOFFPROFILE_High"},
    {1, "QUILO_CONNECTORTRADEOFFPROFILE_Medium"},
    {2, "QUILO_CONNECTORTRADEOFFPROFILE_Low"},
};

// Has the same two endings and values as the local renderer's styles, under a different prefix.
constexpr QuiloEnumNameRow kConnectorviewstyleRows_[] = {
    {0, "QUILO_CONNECTORVIEWSTYLE_Default"},
    {1, "QUILO_CONNECTORVIEWSTYLE_Tiles"},
};

// Names the "state" argument of the user's presence update. Unavailable is 0 and Available is 4,
// so this is not a yes-or-no value.
constexpr QuiloEnumNameRow kContactpresencestateRows_[] = {
    {0, "QUILO_CONTACTPRESENCESTATE_Unavailable"},
    {1, "QUILO_CONTACTPRESENCESTATE_DoNotDisturb"},
    {2, "QUILO_CONTACTPRESENCESTATE_ExtendedAway"},
    {3, "QUILO_CONTACTPRESENCESTATE_Away"},
    {4, "QUILO_CONTACTPRESENCESTATE_Available"},
    {5, "QUILO_CONTACTPRESENCESTATE_InterestedInChat"},
};

// Unavailable (0) is kept apart from NotSubscribed (1), so zero does not answer whether a contact
// is subscribed.
constexpr QuiloEnumNameRow kContactsubscriptionstateRows_[] = {
    {0, "QUILO_CONTACTSUBSCRIPTIONSTATE_Unavailable"},
    {1, "QUILO_CONTACTSUBSCRIPTIONSTATE_NotSubscribed"},
    {2, "QUILO_CONTACTSUBSCRIPTIONSTATE_Preapproved"},
    {3, "QUILO_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval"},
    {4, "QUILO_CONTACTSUBSCRIPTIONSTATE_Subscribed"},
};

// Voice is the zero value, so an unset signal type reads as Voice.
constexpr QuiloEnumNameRow kDeviceaudiosignaltypeRows_[] = {
    {0, "QUILO_DEVICEAUDIOSIGNALTYPE_Voice"},
    {1, "QUILO_DEVICEAUDIOSIGNALTYPE_Unprocessed"},
};

// Many states come in neighbouring pairs, such as Added and Removed (0, 1) or Paused and Resumed
// (8, 9), but InUse and Available (6, 7) follow the other order. ConfigureError (14) is distinct
// from the general Error (15).
constexpr QuiloEnumNameRow kDevicestateRows_[] = {
    {0, "QUILO_DEVICESTATE_Added"},
    {1, "QUILO_DEVICESTATE_Removed"},
    {2, "QUILO_DEVICESTATE_Started"},
    {3, "QUILO_DEVICESTATE_Stopped"},
    {4, "QUILO_DEVICESTATE_Suspended"},
    {5, "QUILO_DEVICESTATE_Unsuspended"},
    {6, "QUILO_DEVICESTATE_InUse"},
    {7, "QUILO_DEVICESTATE_Available"},
    {8, "QUILO_DEVICESTATE_Paused"},
    {9, "QUILO_DEVICESTATE_Resumed"},
    {10, "QUILO_DEVICESTATE_Controllable"},
    {11, "QUILO_DEVICESTATE_NotControllable"},
    {12, "QUILO_DEVICESTATE_DefaultChanged"},
    {13, "QUILO_DEVICESTATE_ConfigureSuccess"},
    {14, "QUILO_DEVICESTATE_ConfigureError"},
    {15, "QUILO_DEVICESTATE_Error"},
};

// Local devices are 0 to 5 and remote ones 6 to 10. There is no remote monitor, so the distance
// between counterparts varies: the cameras are 0 and 6, the window shares 3 and 8. One cannot be
// computed from the other by a fixed offset.
constexpr QuiloEnumNameRow kDevicetypeRows_[] = {
    {0, "QUILO_DEVICETYPE_LocalCamera"},
    {1, "QUILO_DEVICETYPE_LocalMicrophone"},
    {2, "QUILO_DEVICETYPE_LocalMonitor"},
    {3, "QUILO_DEVICETYPE_LocalWindowShare"},
    {4, "QUILO_DEVICETYPE_LocalSpeaker"},
    {5, "QUILO_DEVICETYPE_LocalRenderer"},
    {6, "QUILO_DEVICETYPE_RemoteCamera"},
    {7, "QUILO_DEVICETYPE_RemoteMicrophone"},
    {8, "QUILO_DEVICETYPE_RemoteWindowShare"},
    {9, "QUILO_DEVICETYPE_RemoteSpeaker"},
    {10, "QUILO_DEVICETYPE_RemoteRenderer"},
};

// Offers no detail on failure: whatever is not Success is MiscError.
constexpr QuiloEnumNameRow kEndpointlogcompressionresultRows_[] = {
    {0, "QUILO_ENDPOINTLOGCOMPRESSIONRESULT_Success"},
    {1, "QUILO_ENDPOINTLOGCOMPRESSIONRESULT_MiscError"},
};

// Default is 0, so an unset mode is neither Foreground nor Background.
constexpr QuiloEnumNameRow kEndpointmodeRows_[] = {
    {0, "QUILO_ENDPOINTMODE_Default"},
    {1, "QUILO_ENDPOINTMODE_Foreground"},
    {2, "QUILO_ENDPOINTMODE_Background"},
};

// As with the connector profiles, a larger number is a lower profile.
constexpr QuiloEnumNameRow kEndpointtradeoffprofileRows_[] = {
    {0, "QUILO_ENDPOINTTRADEOFFPROFILE_High"},
    {1, "QUILO_ENDPOINTTRADEOFFPROFILE_Medium"},
    {2, "QUILO_ENDPOINTTRADEOFFPROFILE_Low"},
};

// Wrapping is off at zero; the two wrapping modes are 1 and 2.
constexpr QuiloEnumNameRow kFormfieldtextwrapmodeRows_[] = {
    {0, "QUILO_FORMFIELDTEXTWRAPMODE_Off"},
    {1, "QUILO_FORMFIELDTEXTWRAPMODE_Virtual"},
    {2, "QUILO_FORMFIELDTEXTWRAPMODE_Physical"},
};

// One name here begins another: "..._Text" starts "..._TextArea". The length test in
// QuiloEnumNamesFind keeps them apart, so the short name gives 0 and the long one 1.
constexpr QuiloEnumNameRow kFormfieldtypeRows_[] = {
    {0, "QUILO_FORMFIELDTYPE_Text"},
    {1, "QUILO_FORMFIELDTYPE_TextArea"},
    {2, "QUILO_FORMFIELDTYPE_Password"},
    {3, "QUILO_FORMFIELDTYPE_Checkbox"},
    {4, "QUILO_FORMFIELDTYPE_Radio"},
    {5, "QUILO_FORMFIELDTYPE_Select"},
};

// Kept in step with the connector's disconnect reasons: Disconnected is 0 and the three unspecific
// errors are 5 to 7.
constexpr QuiloEnumNameRow kGatewaydisconnectreasonRows_[] = {
    {0, "QUILO_GATEWAYDISCONNECTREASON_Disconnected"},
    {1, "QUILO_GATEWAYDISCONNECTREASON_ConnectionLost"},
    {2, "QUILO_GATEWAYDISCONNECTREASON_ConnectionTimeout"},
    {3, "QUILO_GATEWAYDISCONNECTREASON_NoResponse"},
    {4, "QUILO_GATEWAYDISCONNECTREASON_Terminated"},
    {5, "QUILO_GATEWAYDISCONNECTREASON_MiscLocalError"},
    {6, "QUILO_GATEWAYDISCONNECTREASON_MiscRemoteError"},
    {7, "QUILO_GATEWAYDISCONNECTREASON_MiscError"},
};

// Like the connector's failures, this starts at ConnectionFailed and has no value for success. The
// unspecific errors close the list as 14, 15 and 16.
constexpr QuiloEnumNameRow kGatewayfailreasonRows_[] = {
    {0, "QUILO_GATEWAYFAILREASON_ConnectionFailed"},
    {1, "QUILO_GATEWAYFAILREASON_ConnectionLost"},
    {2, "QUILO_GATEWAYFAILREASON_ConnectionTimeout"},
    {3, "QUILO_GATEWAYFAILREASON_NoResponse"},
    {4, "QUILO_GATEWAYFAILREASON_Terminated"},
    {5, "QUILO_GATEWAYFAILREASON_InvalidToken"},
    {6, "QUILO_GATEWAYFAILREASON_UnableToCreateResource"},
    {7, "QUILO_GATEWAYFAILREASON_NoResponseFromResource"},
    {8, "QUILO_GATEWAYFAILREASON_InvalidResourceId"},
    {9, "QUILO_GATEWAYFAILREASON_ResourceFull"},
    {10, "QUILO_GATEWAYFAILREASON_NotMember"},
    {11, "QUILO_GATEWAYFAILREASON_Banned"},
    {12, "QUILO_GATEWAYFAILREASON_MediaNotEnabled"},
    {13, "QUILO_GATEWAYFAILREASON_MediaFailed"},
    {14, "QUILO_GATEWAYFAILREASON_MiscLocalError"},
    {15, "QUILO_GATEWAYFAILREASON_MiscRemoteError"},
    {16, "QUILO_GATEWAYFAILREASON_MiscError"},
};

// An unset position reads as Unknown, not as Front. The remote camera's positions use the same
// numbers.
constexpr QuiloEnumNameRow kLocalcamerapositionRows_[] = {
    {0, "QUILO_LOCALCAMERAPOSITION_Unknown"},
    {1, "QUILO_LOCALCAMERAPOSITION_Front"},
    {2, "QUILO_LOCALCAMERAPOSITION_Back"},
};

// High is 0 here too, so a zeroed profile asks for the highest setting rather than none.
constexpr QuiloEnumNameRow kLocalcameratradeoffprofileRows_[] = {
    {0, "QUILO_LOCALCAMERATRADEOFFPROFILE_High"},
    {1, "QUILO_LOCALCAMERATRADEOFFPROFILE_Medium"},
    {2, "QUILO_LOCALCAMERATRADEOFFPROFILE_Low"},
};

// A monitor has no Minimized or Closed state, so its MiscError is 2 where a window share's is 4.
// The numbers of the two tables must not be exchanged.
constexpr QuiloEnumNameRow kLocalmonitorstateRows_[] = {
    {0, "QUILO_LOCALMONITORSTATE_Ok"},
    {1, "QUILO_LOCALMONITORSTATE_NotVisible"},
    {2, "QUILO_LOCALMONITORSTATE_MiscError"},
};

// Default is 0 and Tiles 1, as for the connector's view style.
constexpr QuiloEnumNameRow kLocalrendererviewstyleRows_[] = {
    {0, "QUILO_LOCALRENDERERVIEWSTYLE_Default"},
    {1, "QUILO_LOCALRENDERERVIEWSTYLE_Tiles"},
};

// NotVisible, Minimized and Closed are three separate states; only Ok is 0.
constexpr QuiloEnumNameRow kLocalwindowsharestateRows_[] = {
    {0, "QUILO_LOCALWINDOWSHARESTATE_Ok"},
    {1, "QUILO_LOCALWINDOWSHARESTATE_NotVisible"},
    {2, "QUILO_LOCALWINDOWSHARESTATE_Minimized"},
    {3, "QUILO_LOCALWINDOWSHARESTATE_Closed"},
    {4, "QUILO_LOCALWINDOWSHARESTATE_MiscError"},
};

// From FATAL (0) to DEBUG (4) a larger number is less severe, but SENT to LEAVE (5 to 8) are kinds
// of trace and do not continue that scale. INVALID is 9, so zero is not an invalid level but
// FATAL.
constexpr QuiloEnumNameRow kLoglevelRows_[] = {
    {0, "QUILO_LOGLEVEL_FATAL"},
    {1, "QUILO_LOGLEVEL_ERROR"},
    {2, "QUILO_LOGLEVEL_WARNING"},
    {3, "QUILO_LOGLEVEL_INFO"},
    {4, "QUILO_LOGLEVEL_DEBUG"},
    {5, "QUILO_LOGLEVEL_SENT"},
    {6, "QUILO_LOGLEVEL_RECEIVED"},
    {7, "QUILO_LOGLEVEL_ENTER"},
    {8, "QUILO_LOGLEVEL_LEAVE"},
    {9, "QUILO_LOGLEVEL_INVALID"},
};

// The names keep the mixed case of the formats, but lookups ignore case. No two rows differ by
// case alone, and a new one must not either: the earlier row would win and the later could never
// be found by name. The row ending in NULL is an ordinary value, 2, and not a null pointer.
// "..._dv" also begins several longer names, which the length test separates.
constexpr QuiloEnumNameRow kMediaformatRows_[] = {
    {0, "QUILO_MEDIAFORMAT_IN16"},
    {1, "QUILO_MEDIAFORMAT_FL32"},
    {2, "QUILO_MEDIAFORMAT_NULL"},
    {3, "QUILO_MEDIAFORMAT_WPCM"},
    {4, "QUILO_MEDIAFORMAT_I420"},
    {5, "QUILO_MEDIAFORMAT_YU12"},
    {6, "QUILO_MEDIAFORMAT_YUYV"},
    {7, "QUILO_MEDIAFORMAT_YUY2"},
    {8, "QUILO_MEDIAFORMAT_yuvs"},
    {9, "QUILO_MEDIAFORMAT_2vuy"},
    {10, "QUILO_MEDIAFORMAT_UYVY"},
    {11, "QUILO_MEDIAFORMAT_HDYC"},
    {12, "QUILO_MEDIAFORMAT_yuv2"},
    {13, "QUILO_MEDIAFORMAT_yuvu"},
    {14, "QUILO_MEDIAFORMAT_NV12"},
    {15, "QUILO_MEDIAFORMAT_NV21"},
    {16, "QUILO_MEDIAFORMAT_24BG"},
    {17, "QUILO_MEDIAFORMAT_raw"},
    {18, "QUILO_MEDIAFORMAT_BGRA"},
    {19, "QUILO_MEDIAFORMAT_RGBA"},
    {20, "QUILO_MEDIAFORMAT_ARGB"},
    {21, "QUILO_MEDIAFORMAT_BYR1"},
    {22, "QUILO_MEDIAFORMAT_BYR2"},
    {23, "QUILO_MEDIAFORMAT_JPEG"},
    {24, "QUILO_MEDIAFORMAT_MJPG"},
    {25, "QUILO_MEDIAFORMAT_dmb1"},
    {26, "QUILO_MEDIAFORMAT_dvsd"},
    {27, "QUILO_MEDIAFORMAT_dvhd"},
    {28, "QUILO_MEDIAFORMAT_dvsl"},
    {29, "QUILO_MEDIAFORMAT_dv25"},
    {30, "QUILO_MEDIAFORMAT_dv50"},
    {31, "QUILO_MEDIAFORMAT_dvh1"},
    {32, "QUILO_MEDIAFORMAT_dv"},
    {33, "QUILO_MEDIAFORMAT_M420"},
    {34, "QUILO_MEDIAFORMAT_420f"},
    {35, "QUILO_MEDIAFORMAT_420v"},
    {36, "QUILO_MEDIAFORMAT_Y8"},
};

// Removal has two values, by the local user (3) and by the remote one (4); neither is counted
// among the Misc errors.
constexpr QuiloEnumNameRow kMeetingactionresultRows_[] = {
    {0, "QUILO_MEETINGACTIONRESULT_OK"},
    {1, "QUILO_MEETINGACTIONRESULT_NoResponse"},
    {2, "QUILO_MEETINGACTIONRESULT_Unauthorized"},
    {3, "QUILO_MEETINGACTIONRESULT_RemovedByLocalUser"},
    {4, "QUILO_MEETINGACTIONRESULT_RemovedByRemoteUser"},
    {5, "QUILO_MEETINGACTIONRESULT_MiscLocalError"},
    {6, "QUILO_MEETINGACTIONRESULT_MiscRemoteError"},
};

// A search that finds nothing is NoRecords (1), not OK, so a test for OK alone treats an empty
// result like a failure. The endings and numbers match kUsersearchresultRows_.
constexpr QuiloEnumNameRow kMeetingsearchresultRows_[] = {
    {0, "QUILO_MEETINGSEARCHRESULT_OK"},
    {1, "QUILO_MEETINGSEARCHRESULT_NoRecords"},
    {2, "QUILO_MEETINGSEARCHRESULT_NoResponse"},
    {3, "QUILO_MEETINGSEARCHRESULT_MiscLocalError"},
    {4, "QUILO_MEETINGSEARCHRESULT_MiscRemoteError"},
};

// With only two types and Quilo at 0, an unset type cannot be told from a real Quilo meeting.
constexpr QuiloEnumNameRow kMeetingtypeRows_[] = {
    {0, "QUILO_MEETINGTYPE_Quilo"},
    {1, "QUILO_MEETINGTYPE_Standard"},
};

// Unspecified is 0, and the values are simply 1 and 2, not the address family constants of the
// system's socket headers.
constexpr QuiloEnumNameRow kNetworkinterfacefamilyRows_[] = {
    {0, "QUILO_NETWORKINTERFACEFAMILY_Unspecified"},
    {1, "QUILO_NETWORKINTERFACEFAMILY_IPV4"},
    {2, "QUILO_NETWORKINTERFACEFAMILY_IPV6"},
};

// Unknown is 0, so an interface that has not been examined reads as neither Up nor Down.
constexpr QuiloEnumNameRow kNetworkinterfacestateRows_[] = {
    {0, "QUILO_NETWORKINTERFACESTATE_Unknown"},
    {1, "QUILO_NETWORKINTERFACESTATE_Up"},
    {2, "QUILO_NETWORKINTERFACESTATE_Down"},
};

// There is no "none" value: zero already means Signaling.
constexpr QuiloEnumNameRow kNetworkinterfacetransporttypeRows_[] = {
    {0, "QUILO_NETWORKINTERFACETRANSPORTTYPE_Signaling"},
    {1, "QUILO_NETWORKINTERFACETRANSPORTTYPE_Media"},
    {2, "QUILO_NETWORKINTERFACETRANSPORTTYPE_Data"},
};

// Other (0) and NotApplicable (6) are different answers, and neither should be folded into the
// other.
constexpr QuiloEnumNameRow kNetworkinterfacetypeRows_[] = {
    {0, "QUILO_NETWORKINTERFACETYPE_Other"},
    {1, "QUILO_NETWORKINTERFACETYPE_Wired"},
    {2, "QUILO_NETWORKINTERFACETYPE_WiFi"},
    {3, "QUILO_NETWORKINTERFACETYPE_Wwan"},
    {4, "QUILO_NETWORKINTERFACETYPE_Loopback"},
    {5, "QUILO_NETWORKINTERFACETYPE_Tunneled"},
    {6, "QUILO_NETWORKINTERFACETYPE_NotApplicable"},
};

// Dynamic is the zero value, the same as for the remote microphone.
constexpr QuiloEnumNameRow kRemotecameramodeRows_[] = {
    {0, "QUILO_REMOTECAMERAMODE_Dynamic"},
    {1, "QUILO_REMOTECAMERAMODE_Static"},
};

// Repeats the local camera's positions under the remote prefix, so the name also says which side
// the camera is on.
constexpr QuiloEnumNameRow kRemotecamerapositionRows_[] = {
    {0, "QUILO_REMOTECAMERAPOSITION_Unknown"},
    {1, "QUILO_REMOTECAMERAPOSITION_Front"},
    {2, "QUILO_REMOTECAMERAPOSITION_Back"},
};

// Uses the remote camera's endings and values; only the prefix tells the two apart.
constexpr QuiloEnumNameRow kRemotemicrophonemodeRows_[] = {
    {0, "QUILO_REMOTEMICROPHONEMODE_Dynamic"},
    {1, "QUILO_REMOTEMICROPHONEMODE_Static"},
};

// Has one MiscError (4) where most other room results separate local from remote errors.
constexpr QuiloEnumNameRow kRoomdeleteresultRows_[] = {
    {0, "QUILO_ROOMDELETERESULT_OK"},
    {1, "QUILO_ROOMDELETERESULT_NoResponse"},
    {2, "QUILO_ROOMDELETERESULT_Unauthorized"},
    {3, "QUILO_ROOMDELETERESULT_OutOfResources"},
    {4, "QUILO_ROOMDELETERESULT_MiscError"},
};

// Refusals each have a value, such as InvalidPassword (3), RoomFull (5) and Banned (7), so a
// script can say why entry failed without falling back on the Misc errors.
constexpr QuiloEnumNameRow kRoomenterresultRows_[] = {
    {0, "QUILO_ROOMENTERRESULT_OK"},
    {1, "QUILO_ROOMENTERRESULT_Cancelled"},
    {2, "QUILO_ROOMENTERRESULT_NoResponse"},
    {3, "QUILO_ROOMENTERRESULT_InvalidPassword"},
    {4, "QUILO_ROOMENTERRESULT_UnknownRoom"},
    {5, "QUILO_ROOMENTERRESULT_RoomFull"},
    {6, "QUILO_ROOMENTERRESULT_NotMember"},
    {7, "QUILO_ROOMENTERRESULT_Banned"},
    {8, "QUILO_ROOMENTERRESULT_MiscLocalError"},
    {9, "QUILO_ROOMENTERRESULT_MiscRemoteError"},
};

// Zero is an ordinary leave. Three kinds of lost connection follow it, the general one (1), the
// session's (2) and the membership's (3), so a test for ConnectionLost alone misses the other two.
constexpr QuiloEnumNameRow kRoomexitreasonRows_[] = {
    {0, "QUILO_ROOMEXITREASON_Left"},
    {1, "QUILO_ROOMEXITREASON_ConnectionLost"},
    {2, "QUILO_ROOMEXITREASON_SessionConnectionLost"},
    {3, "QUILO_ROOMEXITREASON_MembershipConnectionLost"},
    {4, "QUILO_ROOMEXITREASON_NoResponse"},
    {5, "QUILO_ROOMEXITREASON_ProtocolViolation"},
    {6, "QUILO_ROOMEXITREASON_Booted"},
    {7, "QUILO_ROOMEXITREASON_ShuttingDown"},
    {8, "QUILO_ROOMEXITREASON_MiscLocalError"},
    {9, "QUILO_ROOMEXITREASON_MiscRemoteError"},
};

// Shorter than the table for setting properties: with no Conflict row, Unauthorized is 2 here and
// 3 there.
constexpr QuiloEnumNameRow kRoomgetpropertiesresultRows_[] = {
    {0, "QUILO_ROOMGETPROPERTIESRESULT_OK"},
    {1, "QUILO_ROOMGETPROPERTIESRESULT_NoResponse"},
    {2, "QUILO_ROOMGETPROPERTIESRESULT_Unauthorized"},
    {3, "QUILO_ROOMGETPROPERTIESRESULT_MiscLocalError"},
    {4, "QUILO_ROOMGETPROPERTIESRESULT_MiscRemoteError"},
};

// Zero is a plain disable. The lost signalling and media connections are 1 and 2, one less than in
// the failure table below, so the numbers cannot be passed between the two.
constexpr QuiloEnumNameRow kRoommediadisablereasonRows_[] = {
    {0, "QUILO_ROOMMEDIADISABLEREASON_Disabled"},
    {1, "QUILO_ROOMMEDIADISABLEREASON_SignalingConnectionLost"},
    {2, "QUILO_ROOMMEDIADISABLEREASON_MediaConnectionLost"},
    {3, "QUILO_ROOMMEDIADISABLEREASON_Booted"},
    {4, "QUILO_ROOMMEDIADISABLEREASON_SessionTerminated"},
    {5, "QUILO_ROOMMEDIADISABLEREASON_ServerShuttingDown"},
    {6, "QUILO_ROOMMEDIADISABLEREASON_ConferenceDestroyed"},
    {7, "QUILO_ROOMMEDIADISABLEREASON_MiscLocalError"},
    {8, "QUILO_ROOMMEDIADISABLEREASON_MiscRemoteError"},
};

// Contains no success value, and zero means Cancelled. NoConference at 1 is what pushes the lost
// connections to 2 and 3.
constexpr QuiloEnumNameRow kRoommediafailreasonRows_[] = {
    {0, "QUILO_ROOMMEDIAFAILREASON_Cancelled"},
    {1, "QUILO_ROOMMEDIAFAILREASON_NoConference"},
    {2, "QUILO_ROOMMEDIAFAILREASON_SignalingConnectionLost"},
    {3, "QUILO_ROOMMEDIAFAILREASON_MediaConnectionLost"},
    {4, "QUILO_ROOMMEDIAFAILREASON_MiscLocalError"},
    {5, "QUILO_ROOMMEDIAFAILREASON_MiscRemoteError"},
};

// Default is 2, not 0; a zeroed control mode forces the control on.
constexpr QuiloEnumNameRow kRoomprofilecontrolmodeRows_[] = {
    {0, "QUILO_ROOMPROFILECONTROLMODE_AlwaysOn"},
    {1, "QUILO_ROOMPROFILECONTROLMODE_AlwaysOff"},
    {2, "QUILO_ROOMPROFILECONTROLMODE_Default"},
};

// Names the "fieldRelations" list of the advanced room search. OR is the first value, so an
// unknown relation name in that list is taken as OR.
constexpr QuiloEnumNameRow kRoomsearchfieldrelationRows_[] = {
    {0, "QUILO_ROOMSEARCHFIELDRELATION_OR"},
    {1, "QUILO_ROOMSEARCHFIELDRELATION_AND"},
};

// Names the "fieldSet" list of the advanced room search. An unknown field name there becomes the
// first value, Owner, and keeps its place beside its relation and value.
constexpr QuiloEnumNameRow kRoomsearchfieldRows_[] = {
    {0, "QUILO_ROOMSEARCHFIELD_Owner"},
    {1, "QUILO_ROOMSEARCHFIELD_Admin"},
    {2, "QUILO_ROOMSEARCHFIELD_Moderator"},
    {3, "QUILO_ROOMSEARCHFIELD_Member"},
    {4, "QUILO_ROOMSEARCHFIELD_User"},
    {5, "QUILO_ROOMSEARCHFIELD_Name"},
    {6, "QUILO_ROOMSEARCHFIELD_Subject"},
    {7, "QUILO_ROOMSEARCHFIELD_Type"},
    {8, "QUILO_ROOMSEARCHFIELD_Public"},
    {9, "QUILO_ROOMSEARCHFIELD_NonMembers"},
};

// Has an Unauthorized row that the user search results lack, which moves the Misc errors to 4 and
// 5. The user's room search events report USERSEARCHRESULT values and not these.
constexpr QuiloEnumNameRow kRoomsearchresultRows_[] = {
    {0, "QUILO_ROOMSEARCHRESULT_OK"},
    {1, "QUILO_ROOMSEARCHRESULT_NoRecords"},
    {2, "QUILO_ROOMSEARCHRESULT_NoResponse"},
    {3, "QUILO_ROOMSEARCHRESULT_Unauthorized"},
    {4, "QUILO_ROOMSEARCHRESULT_MiscLocalError"},
    {5, "QUILO_ROOMSEARCHRESULT_MiscRemoteError"},
};

// Endings and numbers agree with the results of setting properties, just below. NotAcceptable (4)
// and NotAllowed (5) are easily confused and mean different refusals.
constexpr QuiloEnumNameRow kRoomsetfavoriteresultRows_[] = {
    {0, "QUILO_ROOMSETFAVORITERESULT_OK"},
    {1, "QUILO_ROOMSETFAVORITERESULT_NoResponse"},
    {2, "QUILO_ROOMSETFAVORITERESULT_Conflict"},
    {3, "QUILO_ROOMSETFAVORITERESULT_Unauthorized"},
    {4, "QUILO_ROOMSETFAVORITERESULT_NotAcceptable"},
    {5, "QUILO_ROOMSETFAVORITERESULT_NotAllowed"},
    {6, "QUILO_ROOMSETFAVORITERESULT_MiscLocalError"},
    {7, "QUILO_ROOMSETFAVORITERESULT_MiscRemoteError"},
};

// Conflict is 2, so Unauthorized and what follows sit higher than in the results of getting
// properties.
constexpr QuiloEnumNameRow kRoomsetpropertiesresultRows_[] = {
    {0, "QUILO_ROOMSETPROPERTIESRESULT_OK"},
    {1, "QUILO_ROOMSETPROPERTIESRESULT_NoResponse"},
    {2, "QUILO_ROOMSETPROPERTIESRESULT_Conflict"},
    {3, "QUILO_ROOMSETPROPERTIESRESULT_Unauthorized"},
    {4, "QUILO_ROOMSETPROPERTIESRESULT_NotAcceptable"},
    {5, "QUILO_ROOMSETPROPERTIESRESULT_NotAllowed"},
    {6, "QUILO_ROOMSETPROPERTIESRESULT_MiscLocalError"},
    {7, "QUILO_ROOMSETPROPERTIESRESULT_MiscRemoteError"},
};

// Unknown is 0, so a room whose type was never filled in is not mistaken for a Conversation.
constexpr QuiloEnumNameRow kRoomtypeRows_[] = {
    {0, "QUILO_ROOMTYPE_Unknown"},
    {1, "QUILO_ROOMTYPE_Conversation"},
    {2, "QUILO_ROOMTYPE_Topic"},
    {3, "QUILO_ROOMTYPE_Scheduled"},
};

// Given as "result" in the user's call creation event. NotAllowed takes value 2, where the room
// creation results have NotFound.
constexpr QuiloEnumNameRow kUsercallcreateresultRows_[] = {
    {0, "QUILO_USERCALLCREATERESULT_OK"},
    {1, "QUILO_USERCALLCREATERESULT_NoResponse"},
    {2, "QUILO_USERCALLCREATERESULT_NotAllowed"},
    {3, "QUILO_USERCALLCREATERESULT_MiscLocalError"},
    {4, "QUILO_USERCALLCREATERESULT_MiscRemoteError"},
};

// Although the values are reasons, 0 is OK, so this event also reports good news and is not to be
// treated as an error in itself.
constexpr QuiloEnumNameRow kUserconnectionstatuschangedreasonRows_[] = {
    {0, "QUILO_USERCONNECTIONSTATUSCHANGEDREASON_OK"},
    {1, "QUILO_USERCONNECTIONSTATUSCHANGEDREASON_LostContactWithServer"},
    {2, "QUILO_USERCONNECTIONSTATUSCHANGEDREASON_NoCommunicationWithServer"},
    {3, "QUILO_USERCONNECTIONSTATUSCHANGEDREASON_NoValidNetworkInterfaces"},
    {4, "QUILO_USERCONNECTIONSTATUSCHANGEDREASON_NetworkInterfaceChanged"},
    {5, "QUILO_USERCONNECTIONSTATUSCHANGEDREASON_MiscNetworkError"},
    {6, "QUILO_USERCONNECTIONSTATUSCHANGEDREASON_ConnectionError"},
};

// Given as "result" in the contact event. The endings and numbers equal those of the room's get
// properties results.
constexpr QuiloEnumNameRow kUsergetcontactresultRows_[] = {
    {0, "QUILO_USERGETCONTACTRESULT_OK"},
    {1, "QUILO_USERGETCONTACTRESULT_NoResponse"},
    {2, "QUILO_USERGETCONTACTRESULT_Unauthorized"},
    {3, "QUILO_USERGETCONTACTRESULT_MiscLocalError"},
    {4, "QUILO_USERGETCONTACTRESULT_MiscRemoteError"},
};

// MiscError (10) is not the last row: WebProxyAuthenticationRequired follows as 11. InvalidUser,
// InvalidPassword and MiscAuthError (6 to 8) are the rejected credentials, apart from the
// connection failures 1 to 3.
constexpr QuiloEnumNameRow kUserloginresultRows_[] = {
    {0, "QUILO_USERLOGINRESULT_OK"},
    {1, "QUILO_USERLOGINRESULT_ConnectionFailed"},
    {2, "QUILO_USERLOGINRESULT_ConnectionLost"},
    {3, "QUILO_USERLOGINRESULT_ConnectionTimeout"},
    {4, "QUILO_USERLOGINRESULT_NoResponse"},
    {5, "QUILO_USERLOGINRESULT_Terminated"},
    {6, "QUILO_USERLOGINRESULT_InvalidUser"},
    {7, "QUILO_USERLOGINRESULT_InvalidPassword"},
    {8, "QUILO_USERLOGINRESULT_MiscAuthError"},
    {9, "QUILO_USERLOGINRESULT_Cancelled"},
    {10, "QUILO_USERLOGINRESULT_MiscError"},
    {11, "QUILO_USERLOGINRESULT_WebProxyAuthenticationRequired"},
};

// Zero is a requested logout; every other value is an involuntary one. There is no separate
// success value.
constexpr QuiloEnumNameRow kUserlogoutreasonRows_[] = {
    {0, "QUILO_USERLOGOUTREASON_LoggedOut"},
    {1, "QUILO_USERLOGOUTREASON_ConnectionLost"},
    {2, "QUILO_USERLOGOUTREASON_ConnectionTimeout"},
    {3, "QUILO_USERLOGOUTREASON_NoResponse"},
    {4, "QUILO_USERLOGOUTREASON_Terminated"},
    {5, "QUILO_USERLOGOUTREASON_MiscError"},
};

// DuplicateName is 6, after the Misc errors, so a range test that treats 4 and above as unspecific
// errors would swallow it.
constexpr QuiloEnumNameRow kUserroomcreateresultRows_[] = {
    {0, "QUILO_USERROOMCREATERESULT_OK"},
    {1, "QUILO_USERROOMCREATERESULT_NoResponse"},
    {2, "QUILO_USERROOMCREATERESULT_NotFound"},
    {3, "QUILO_USERROOMCREATERESULT_Unauthorized"},
    {4, "QUILO_USERROOMCREATERESULT_MiscLocalError"},
    {5, "QUILO_USERROOMCREATERESULT_MiscRemoteError"},
    {6, "QUILO_USERROOMCREATERESULT_DuplicateName"},
};

// Names the "fieldSet" list of the advanced user search, where an unknown name becomes UID, the
// first value.
constexpr QuiloEnumNameRow kUsersearchfieldRows_[] = {
    {0, "QUILO_USERSEARCHFIELD_UID"},
    {1, "QUILO_USERSEARCHFIELD_EMAIL"},
    {2, "QUILO_USERSEARCHFIELD_NAME"},
    {3, "QUILO_USERSEARCHFIELD_TELNO"},
};

// Serves more than user searches: the room search, favourite room and recent room events report
// their outcome from this table as well. An empty outcome is NoRecords, 1.
constexpr QuiloEnumNameRow kUsersearchresultRows_[] = {
    {0, "QUILO_USERSEARCHRESULT_OK"},
    {1, "QUILO_USERSEARCHRESULT_NoRecords"},
    {2, "QUILO_USERSEARCHRESULT_NoResponse"},
    {3, "QUILO_USERSEARCHRESULT_MiscLocalError"},
    {4, "QUILO_USERSEARCHRESULT_MiscRemoteError"},
};

// The refresh token is 0 and the access token 1, so an unset type is read as a refresh token.
constexpr QuiloEnumNameRow kUsertokentypeRows_[] = {
    {0, "QUILO_USERTOKENTYPE_RefreshToken"},
    {1, "QUILO_USERTOKENTYPE_AccessToken"},
};

// Indexed directly by QuiloEnumNames, so the entries must stand in exactly that enumeration's
// order. The order is not strictly alphabetical: ROOMSEARCHFIELDRELATION precedes ROOMSEARCHFIELD.
// Each count is computed from its array because a pointer to rows no longer knows its length, and
// adding a row therefore needs no change here. An entry must name the same array three times; a
// mismatch would give a wrong count. The prefix is stored beside the rows, but the lookups below
// compare whole names and do not use it.
constexpr QuiloEnumNameTable kTables_[] = {
    {"QUILO_ATTENDEEPARTICIPATIONROLE_", kAttendeeparticipationroleRows_, sizeof(kAttendeeparticipationroleRows_) / sizeof(kAttendeeparticipationroleRows_[0])},
    {"QUILO_ATTENDEEPARTICIPATIONSTATUS_", kAttendeeparticipationstatusRows_, sizeof(kAttendeeparticipationstatusRows_) / sizeof(kAttendeeparticipationstatusRows_[0])},
    {"QUILO_CALENDARMANAGERDEFAULTSERVICES_", kCalendarmanagerdefaultservicesRows_, sizeof(kCalendarmanagerdefaultservicesRows_) / sizeof(kCalendarmanagerdefaultservicesRows_[0])},
    {"QUILO_CALENDARSERVICECODE_", kCalendarservicecodeRows_, sizeof(kCalendarservicecodeRows_) / sizeof(kCalendarservicecodeRows_[0])},
    {"QUILO_CALENDARSERVICESTATUS_", kCalendarservicestatusRows_, sizeof(kCalendarservicestatusRows_) / sizeof(kCalendarservicestatusRows_[0])},
    {"QUILO_CALENDARSTATE_", kCalendarstateRows_, sizeof(kCalendarstateRows_) / sizeof(kCalendarstateRows_[0])},
    {"QUILO_CALLENDREASON_", kCallendreasonRows_, sizeof(kCallendreasonRows_) / sizeof(kCallendreasonRows_[0])},
    {"QUILO_CALLINITIATEDRESULT_", kCallinitiatedresultRows_, sizeof(kCallinitiatedresultRows_) / sizeof(kCallinitiatedresultRows_[0])},
    {"QUILO_CHATMESSAGESENDERTYPE_", kChatmessagesendertypeRows_, sizeof(kChatmessagesendertypeRows_) / sizeof(kChatmessagesendertypeRows_[0])},
    {"QUILO_CHATMESSAGETYPE_", kChatmessagetypeRows_, sizeof(kChatmessagetypeRows_) / sizeof(kChatmessagetypeRows_[0])},
    {"QUILO_CHATMESSAGETYPINGINDICATION_", kChatmessagetypingindicationRows_, sizeof(kChatmessagetypingindicationRows_) / sizeof(kChatmessagetypingindicationRows_[0])},
    {"QUILO_CONNECTORDISCONNECTREASON_", kConnectordisconnectreasonRows_, sizeof(kConnectordisconnectreasonRows_) / sizeof(kConnectordisconnectreasonRows_[0])},
    {"QUILO_CONNECTORFAILREASON_", kConnectorfailreasonRows_, sizeof(kConnectorfailreasonRows_) / sizeof(kConnectorfailreasonRows_[0])},
    {"QUILO_CONNECTORMODE_", kConnectormodeRows_, sizeof(kConnectormodeRows_) / sizeof(kConnectormodeRows_[0])},
    {"QUILO_CONNECTORSTATE_", kConnectorstateRows_, sizeof(kConnectorstateRows_) / sizeof(kConnectorstateRows_[0])},
    {"QUILO_CONNECTORTRADEOFFPROFILE_", kConnectortradeoffprofileRows_, sizeof(kConnectortradeoffprofileRows_) / sizeof(kConnectortradeoffprofileRows_[0])},
    {"QUILO_CONNECTORVIEWSTYLE_", kConnectorviewstyleRows_, sizeof(kConnectorviewstyleRows_) / sizeof(kConnectorviewstyleRows_[0])},
    {"QUILO_CONTACTPRESENCESTATE_", kContactpresencestateRows_, sizeof(kContactpresencestateRows_) / sizeof(kContactpresencestateRows_[0])},
    {"QUILO_CONTACTSUBSCRIPTIONSTATE_", kContactsubscriptionstateRows_, sizeof(kContactsubscriptionstateRows_) / sizeof(kContactsubscriptionstateRows_[0])},
    {"QUILO_DEVICEAUDIOSIGNALTYPE_", kDeviceaudiosignaltypeRows_, sizeof(kDeviceaudiosignaltypeRows_) / sizeof(kDeviceaudiosignaltypeRows_[0])},
    {"QUILO_DEVICESTATE_", kDevicestateRows_, sizeof(kDevicestateRows_) / sizeof(kDevicestateRows_[0])},
    {"QUILO_DEVICETYPE_", kDevicetypeRows_, sizeof(kDevicetypeRows_) / sizeof(kDevicetypeRows_[0])},
    {"QUILO_ENDPOINTLOGCOMPRESSIONRESULT_", kEndpointlogcompressionresultRows_, sizeof(kEndpointlogcompressionresultRows_) / sizeof(kEndpointlogcompressionresultRows_[0])},
    {"QUILO_ENDPOINTMODE_", kEndpointmodeRows_, sizeof(kEndpointmodeRows_) / sizeof(kEndpointmodeRows_[0])},
    {"QUILO_ENDPOINTTRADEOFFPROFILE_", kEndpointtradeoffprofileRows_, sizeof(kEndpointtradeoffprofileRows_) / sizeof(kEndpointtradeoffprofileRows_[0])},
    {"QUILO_FORMFIELDTEXTWRAPMODE_", kFormfieldtextwrapmodeRows_, sizeof(kFormfieldtextwrapmodeRows_) / sizeof(kFormfieldtextwrapmodeRows_[0])},
    {"QUILO_FORMFIELDTYPE_", kFormfieldtypeRows_, sizeof(kFormfieldtypeRows_) / sizeof(kFormfieldtypeRows_[0])},
    {"QUILO_GATEWAYDISCONNECTREASON_", kGatewaydisconnectreasonRows_, sizeof(kGatewaydisconnectreasonRows_) / sizeof(kGatewaydisconnectreasonRows_[0])},
    {"QUILO_GATEWAYFAILREASON_", kGatewayfailreasonRows_, sizeof(kGatewayfailreasonRows_) / sizeof(kGatewayfailreasonRows_[0])},
    {"QUILO_LOCALCAMERAPOSITION_", kLocalcamerapositionRows_, sizeof(kLocalcamerapositionRows_) / sizeof(kLocalcamerapositionRows_[0])},
    {"QUILO_LOCALCAMERATRADEOFFPROFILE_", kLocalcameratradeoffprofileRows_, sizeof(kLocalcameratradeoffprofileRows_) / sizeof(kLocalcameratradeoffprofileRows_[0])},
    {"QUILO_LOCALMONITORSTATE_", kLocalmonitorstateRows_, sizeof(kLocalmonitorstateRows_) / sizeof(kLocalmonitorstateRows_[0])},
    {"QUILO_LOCALRENDERERVIEWSTYLE_", kLocalrendererviewstyleRows_, sizeof(kLocalrendererviewstyleRows_) / sizeof(kLocalrendererviewstyleRows_[0])},
    {"QUILO_LOCALWINDOWSHARESTATE_", kLocalwindowsharestateRows_, sizeof(kLocalwindowsharestateRows_) / sizeof(kLocalwindowsharestateRows_[0])},
    {"QUILO_LOGLEVEL_", kLoglevelRows_, sizeof(kLoglevelRows_) / sizeof(kLoglevelRows_[0])},
    {"QUILO_MEDIAFORMAT_", kMediaformatRows_, sizeof(kMediaformatRows_) / sizeof(kMediaformatRows_[0])},
    {"QUILO_MEETINGACTIONRESULT_", kMeetingactionresultRows_, sizeof(kMeetingactionresultRows_) / sizeof(kMeetingactionresultRows_[0])},
    {"QUILO_MEETINGSEARCHRESULT_", kMeetingsearchresultRows_, sizeof(kMeetingsearchresultRows_) / sizeof(kMeetingsearchresultRows_[0])},
    {"QUILO_MEETINGTYPE_", kMeetingtypeRows_, sizeof(kMeetingtypeRows_) / sizeof(kMeetingtypeRows_[0])},
    {"QUILO_NETWORKINTERFACEFAMILY_", kNetworkinterfacefamilyRows_, sizeof(kNetworkinterfacefamilyRows_) / sizeof(kNetworkinterfacefamilyRows_[0])},
    {"QUILO_NETWORKINTERFACESTATE_", kNetworkinterfacestateRows_, sizeof(kNetworkinterfacestateRows_) / sizeof(kNetworkinterfacestateRows_[0])},
    {"QUILO_NETWORKINTERFACETRANSPORTTYPE_", kNetworkinterfacetransporttypeRows_, sizeof(kNetworkinterfacetransporttypeRows_) / sizeof(kNetworkinterfacetransporttypeRows_[0])},
    {"QUILO_NETWORKINTERFACETYPE_", kNetworkinterfacetypeRows_, sizeof(kNetworkinterfacetypeRows_) / sizeof(kNetworkinterfacetypeRows_[0])},
    {"QUILO_REMOTECAMERAMODE_", kRemotecameramodeRows_, sizeof(kRemotecameramodeRows_) / sizeof(kRemotecameramodeRows_[0])},
    {"QUILO_REMOTECAMERAPOSITION_", kRemotecamerapositionRows_, sizeof(kRemotecamerapositionRows_) / sizeof(kRemotecamerapositionRows_[0])},
    {"QUILO_REMOTEMICROPHONEMODE_", kRemotemicrophonemodeRows_, sizeof(kRemotemicrophonemodeRows_) / sizeof(kRemotemicrophonemodeRows_[0])},
    {"QUILO_ROOMDELETERESULT_", kRoomdeleteresultRows_, sizeof(kRoomdeleteresultRows_) / sizeof(kRoomdeleteresultRows_[0])},
    {"QUILO_ROOMENTERRESULT_", kRoomenterresultRows_, sizeof(kRoomenterresultRows_) / sizeof(kRoomenterresultRows_[0])},
    {"QUILO_ROOMEXITREASON_", kRoomexitreasonRows_, sizeof(kRoomexitreasonRows_) / sizeof(kRoomexitreasonRows_[0])},
    {"QUILO_ROOMGETPROPERTIESRESULT_", kRoomgetpropertiesresultRows_, sizeof(kRoomgetpropertiesresultRows_) / sizeof(kRoomgetpropertiesresultRows_[0])},
    {"QUILO_ROOMMEDIADISABLEREASON_", kRoommediadisablereasonRows_, sizeof(kRoommediadisablereasonRows_) / sizeof(kRoommediadisablereasonRows_[0])},
    {"QUILO_ROOMMEDIAFAILREASON_", kRoommediafailreasonRows_, sizeof(kRoommediafailreasonRows_) / sizeof(kRoommediafailreasonRows_[0])},
    {"QUILO_ROOMPROFILECONTROLMODE_", kRoomprofilecontrolmodeRows_, sizeof(kRoomprofilecontrolmodeRows_) / sizeof(kRoomprofilecontrolmodeRows_[0])},
    {"QUILO_ROOMSEARCHFIELDRELATION_", kRoomsearchfieldrelationRows_, sizeof(kRoomsearchfieldrelationRows_) / sizeof(kRoomsearchfieldrelationRows_[0])},
    {"QUILO_ROOMSEARCHFIELD_", kRoomsearchfieldRows_, sizeof(kRoomsearchfieldRows_) / sizeof(kRoomsearchfieldRows_[0])},
    {"QUILO_ROOMSEARCHRESULT_", kRoomsearchresultRows_, sizeof(kRoomsearchresultRows_) / sizeof(kRoomsearchresultRows_[0])},
    {"QUILO_ROOMSETFAVORITERESULT_", kRoomsetfavoriteresultRows_, sizeof(kRoomsetfavoriteresultRows_) / sizeof(kRoomsetfavoriteresultRows_[0])},
    {"QUILO_ROOMSETPROPERTIESRESULT_", kRoomsetpropertiesresultRows_, sizeof(kRoomsetpropertiesresultRows_) / sizeof(kRoomsetpropertiesresultRows_[0])},
    {"QUILO_ROOMTYPE_", kRoomtypeRows_, sizeof(kRoomtypeRows_) / sizeof(kRoomtypeRows_[0])},
    {"QUILO_USERCALLCREATERESULT_", kUsercallcreateresultRows_, sizeof(kUsercallcreateresultRows_) / sizeof(kUsercallcreateresultRows_[0])},
    {"QUILO_USERCONNECTIONSTATUSCHANGEDREASON_", kUserconnectionstatuschangedreasonRows_, sizeof(kUserconnectionstatuschangedreasonRows_) / sizeof(kUserconnectionstatuschangedreasonRows_[0])},
    {"QUILO_USERGETCONTACTRESULT_", kUsergetcontactresultRows_, sizeof(kUsergetcontactresultRows_) / sizeof(kUsergetcontactresultRows_[0])},
    {"QUILO_USERLOGINRESULT_", kUserloginresultRows_, sizeof(kUserloginresultRows_) / sizeof(kUserloginresultRows_[0])},
    {"QUILO_USERLOGOUTREASON_", kUserlogoutreasonRows_, sizeof(kUserlogoutreasonRows_) / sizeof(kUserlogoutreasonRows_[0])},
    {"QUILO_USERROOMCREATERESULT_", kUserroomcreateresultRows_, sizeof(kUserroomcreateresultRows_) / sizeof(kUserroomcreateresultRows_[0])},
    {"QUILO_USERSEARCHFIELD_", kUsersearchfieldRows_, sizeof(kUsersearchfieldRows_) / sizeof(kUsersearchfieldRows_[0])},
    {"QUILO_USERSEARCHRESULT_", kUsersearchresultRows_, sizeof(kUsersearchresultRows_) / sizeof(kUsersearchresultRows_[0])},
    {"QUILO_USERTOKENTYPE_", kUsertokentypeRows_, sizeof(kUsertokentypeRows_) / sizeof(kUsertokentypeRows_[0])},
};
// Guarantees that every index below the count has an entry, which the bounds check in
// QuiloEnumNamesGetTable depends on. It compares sizes only: two entries in exchanged places would
// still compile and return names of the wrong enumeration.
static_assert(sizeof(kTables_) / sizeof(kTables_[0]) == QUILO_ENUM_NAMES_COUNT);

} // namespace

// The single gate to kTables_ for the lookups below. The returned table is static and must not be
// freed.
const QuiloEnumNameTable* QuiloEnumNamesGetTable(QuiloEnumNames which)
{
    // The cast lets one comparison reject both ends: -1 becomes a huge unsigned number and fails
    // like any index at or past the count.
    return (unsigned)which < QUILO_ENUM_NAMES_COUNT ? &kTables_[which] : NULL;
}

// Searches the rows in order and returns the stored name, prefix and all. The value is 64 bits
// wide so that a large number is not cut down to a small valid one: 4294967297 finds nothing,
// though its low 32 bits are 1.
const char* QuiloEnumNamesGetName(QuiloEnumNames which, int64_t value)
{
    const QuiloEnumNameTable* table = QuiloEnumNamesGetTable(which);
    if (table == NULL)
        return NULL;
    // A plain scan is enough, as the longest table has 37 rows. Comparing the stored value means
    // gaps in the numbering would be harmless.
    for (size_t i = 0; i < table->count; ++i)
        if (table->rows[i].value == value)
            return table->rows[i].name;
    // An unknown value and an unknown enumeration both end in NULL, so callers must test the
    // result before using it as text.
    return NULL;
}

// Looks up a full name regardless of letter case. The text is given with its length and need not
// end in NUL. *value is written only on success, so a caller may keep its own default there and
// ignore a false return.
ZelBool QuiloEnumNamesFind(QuiloEnumNames which, const char* text, size_t length, int32_t* value)
{
    const QuiloEnumNameTable* table = QuiloEnumNamesGetTable(which);
    // Null text is simply not found, even with a length of zero.
    if (table == NULL || text == NULL)
        return ZEL_FALSE;
    for (size_t i = 0; i < table->count; ++i)
    {
        // The name must be complete: for room types, "quilo_roomtype_topic" with length 20 gives
        // 2, while "Topic" with length 5 matches no row. Comparing lengths first also rules out a
        // text that is merely the beginning of a name, and keeps the comparison within the given
        // length.
        const char* name = table->rows[i].name;
        /* The text's length decides: a text with an embedded NUL matches no name. */
        if (strlen(name) == length && strncasecmp(name, text, length) == 0)
        {
            *value = table->rows[i].value;
            // The first match ends the search, so of two names equal but for case only the earlier
            // could be reached.
            return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}

// For callers that want a number in every case. A fallback that is also a real value hides the
// difference: with fallback 0, an unknown room type and "QUILO_ROOMTYPE_Unknown" both give 0. Use
// QuiloEnumNamesFind where that matters.
int32_t QuiloEnumNamesParse(QuiloEnumNames which, const char* text, size_t length, int32_t fallback)
{
    int32_t value;
    // value has no initial content and is read only when the search succeeded, which is the case
    // in which it was written. An unknown enumeration or null text also ends in the fallback.
    return QuiloEnumNamesFind(which, text, length, &value) ? value : fallback;
}
