#ifndef ZEL_CLIENT_ZELROOM_H
#define ZEL_CLIENT_ZELROOM_H

#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelClientUser.h"
#include "Zel/Client/ZelLocalSource.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Os/ZelTreeMap.h"
#include "Zel/Os/ZelWatchdog.h"
#include "model/room/ZelMediaRoute.h"
#include "model/room/ZelRoomTypes.h"
#include "model/session/ZelParticipant.h"

/* A conference room of the client layer: one signaling membership below it, one media session
   inside it, and every event of the room reported upward through the client user's callback
   record. Opening and closing upcalls are carried by one-shot tokens that hold their parents, so
   closings always come children first: sources, then participants and media, then the room. */

typedef enum ZelRoomEnterState
{
    ZEL_ROOMENTERSTATE_Idle = 0,
    ZEL_ROOMENTERSTATE_Entering = 1,
    ZEL_ROOMENTERSTATE_Entered = 2,
    ZEL_ROOMENTERSTATE_Exited = 3
} ZelRoomEnterState;

typedef enum ZelRoomCreateResult
{
    ZEL_ROOMCREATERESULT_OK = 0,
    ZEL_ROOMCREATERESULT_NoResponse = 1,
    ZEL_ROOMCREATERESULT_Unauthorized = 2,
    ZEL_ROOMCREATERESULT_MiscLocalError = 3,
    ZEL_ROOMCREATERESULT_MiscRemoteError = 4,
    ZEL_ROOMCREATERESULT_DuplicateName = 5
} ZelRoomCreateResult;

typedef enum ZelRoomEnterResult
{
    ZEL_ROOMENTERRESULT_Cancelled = 0,
    ZEL_ROOMENTERRESULT_NoResponse = 1,
    ZEL_ROOMENTERRESULT_InvalidPassword = 2,
    ZEL_ROOMENTERRESULT_UnknownRoom = 3,
    ZEL_ROOMENTERRESULT_RoomFull = 4,
    ZEL_ROOMENTERRESULT_NotMember = 5,
    ZEL_ROOMENTERRESULT_Banned = 6,
    ZEL_ROOMENTERRESULT_MiscLocalError = 7,
    ZEL_ROOMENTERRESULT_MiscRemoteError = 8
} ZelRoomEnterResult;

typedef enum ZelRoomExitReason
{
    ZEL_ROOMEXITREASON_Left = 0,
    ZEL_ROOMEXITREASON_NoResponse = 1,
    ZEL_ROOMEXITREASON_ProtocolViolation = 2,
    ZEL_ROOMEXITREASON_Booted = 3,
    ZEL_ROOMEXITREASON_ShuttingDown = 4,
    ZEL_ROOMEXITREASON_MiscLocalError = 5,
    ZEL_ROOMEXITREASON_MiscRemoteError = 6
} ZelRoomExitReason;

typedef enum ZelRoomDeleteResult
{
    ZEL_ROOMDELETERESULT_OK = 0,
    ZEL_ROOMDELETERESULT_NoResponse = 1,
    ZEL_ROOMDELETERESULT_Unauthorized = 2,
    ZEL_ROOMDELETERESULT_OutOfResources = 3,
    ZEL_ROOMDELETERESULT_MiscError = 4
} ZelRoomDeleteResult;

typedef enum ZelRoomMediaState
{
    ZEL_ROOMMEDIASTATE_Idle = 0,
    ZEL_ROOMMEDIASTATE_Pending = 1,
    ZEL_ROOMMEDIASTATE_Ready = 2,
    ZEL_ROOMMEDIASTATE_Enabling = 3,
    ZEL_ROOMMEDIASTATE_Enabled = 4,
    ZEL_ROOMMEDIASTATE_Disabling = 5,
    ZEL_ROOMMEDIASTATE_Failing = 6,
    ZEL_ROOMMEDIASTATE_TearingDown = 7
} ZelRoomMediaState;

typedef enum ZelRoomMediaNotificationState
{
    ZEL_ROOMMEDIANOTIFICATIONSTATE_None = 0,
    ZEL_ROOMMEDIANOTIFICATIONSTATE_Creating = 1,
    ZEL_ROOMMEDIANOTIFICATIONSTATE_Created = 2,
    ZEL_ROOMMEDIANOTIFICATIONSTATE_Releasing = 3
} ZelRoomMediaNotificationState;

typedef enum ZelRoomMediaFailReason
{
    ZEL_ROOMMEDIAFAILREASON_Cancelled = 0,
    ZEL_ROOMMEDIAFAILREASON_NoConference = 1,
    ZEL_ROOMMEDIAFAILREASON_SignalingConnectionLost = 2,
    ZEL_ROOMMEDIAFAILREASON_MediaConnectionLost = 3,
    ZEL_ROOMMEDIAFAILREASON_MiscLocalError = 4,
    ZEL_ROOMMEDIAFAILREASON_MiscRemoteError = 5
} ZelRoomMediaFailReason;

typedef enum ZelRoomMediaDisableReason
{
    ZEL_ROOMMEDIADISABLEREASON_Disabled = 0,
    ZEL_ROOMMEDIADISABLEREASON_SignalingConnectionLost = 1,
    ZEL_ROOMMEDIADISABLEREASON_MediaConnectionLost = 2,
    ZEL_ROOMMEDIADISABLEREASON_Booted = 3,
    ZEL_ROOMMEDIADISABLEREASON_SessionTerminated = 4,
    ZEL_ROOMMEDIADISABLEREASON_ServerShuttingDown = 5,
    ZEL_ROOMMEDIADISABLEREASON_ConferenceDestroyed = 6,
    ZEL_ROOMMEDIADISABLEREASON_MiscLocalError = 7,
    ZEL_ROOMMEDIADISABLEREASON_MiscRemoteError = 8
} ZelRoomMediaDisableReason;

/* One participant of a generation or of its diff. */
struct ZelRoomSelectedEntry
{
    ZelRemoteParticipant participant;
    ZelSharedPtr token; /* the participant's token: its removal waits while the entry lives */
    int32_t newPosition;
    int32_t oldPosition;
};

ZelRoomSelectedEntry* ZelRoomSelectedEntryConstructCopy(ZelRoomSelectedEntry* entry, const ZelRoomSelectedEntry* other);
ZelRoomSelectedEntry* ZelRoomSelectedEntryAssign(ZelRoomSelectedEntry* entry, const ZelRoomSelectedEntry* other);
void ZelRoomSelectedEntryDestruct(ZelRoomSelectedEntry* entry);

template <>
struct ZelElementTraits<ZelRoomSelectedEntry>
    : ZelRecordElementTraits<ZelRoomSelectedEntry, ZelRoomSelectedEntryConstructCopy, ZelRoomSelectedEntryAssign,
                             ZelRoomSelectedEntryDestruct>
{
};

typedef ZelVector<ZelRoomSelectedEntry> ZelVector_ZelRoomSelectedEntry;
/* Conference information waiting for its participant, by participant id. */
typedef ZelMap<ZelString, ZelParticipantInfo> ZelSet_ZelParticipantInfo;

/* Application callbacks (data first after the room) and membership result callbacks. */
typedef void (*ZelRoomEncoderConfigurationCallback)(const ZelRoom* room, void* data, void* sourceContext,
                                                    const ZelVideoEncoderConfiguration* configuration, void* encoder);
typedef void (*ZelRoomVideoSinkConfigChangedCallback)(const ZelRoom* room, void* data, const void* value);
typedef void (*ZelRoomVideoSinkCountChangedCallback)(const ZelRoom* room, void* data, uint32_t value);
typedef void (*ZelRoomVideoSourcesReconfigureCallback)(const ZelRoom* room, void* data);
typedef void (*ZelRoomSetFavoriteResultCallback)(const ZelRoom* room, int32_t value, ZelRoomSetPropertiesResult result);
typedef void (*ZelRoomDeleteResultCallback)(const ZelRoom* room, ZelRoomDeleteResult result);
typedef void (*ZelRoomPropertiesChangedCallback)(const ZelRoom* room, const ZelRoomProperties* properties);

/* Most conference information kept for participants not yet seen join. The peers' notifications fill
   the set, and ids that never join would grow it without end. */
#define ZEL_ROOM_MAX_PENDING_INFORMATION 1024u

typedef struct ZelRoomImpl
{
    /* Each table pointer is the object handed to the collaborator that calls it. */
    const ZelSignalingMembershipListenerTable* membershipListener;
    ZelLocalSourceHost localSourceHost;
    const ZelRemoteSourceHost* remoteSourceHost;
    ZelSharedPtr remoteOwnerLink; /* what participants and sources reach of this owner */
    ZelWeakPtr self;
    ZelMutex lock;
    ZelHashMap_ZelStringRemoteParticipant participants;
    ZelSet_ZelParticipantInfo pendingInformation;
    ZelVector_ZelRoomSelectedEntry selected;
    ZelVector_ZelRoomSelectedEntry generation;
    uint32_t maxVideoSources;
    uint8_t recomputing;
    uint8_t recomputeAgain;
    ZelClientMediaSession mediaSession;
    ZelRoomMediaState mediaState;
    int32_t routeState;
    int32_t connectionState;
    ZelVector_ZelLocalSource localSources;
    /* Counts the local descriptions asked for, under the lock. */
    uint64_t descriptionsAsked;
    ZelVector<ZelTransportAddress> pendingLocalAddresses;
    int32_t addressMode;
    uint32_t nextLocalSourceNumber;
    uint32_t maxAudioSources;
    ZelRoomEnterState enterState;
    ZelSharedPtr enteredToken;
    ZelRoomExitReason exitReason;
    ZelRoomMediaNotificationState mediaNotificationState;
    ZelSharedPtr mediaToken;
    ZelRoomMediaDisableReason mediaDisableReason;
    ZelMediaRoute mediaProperties;
    uint8_t hasMediaProperties;
    ZelWatchdog sessionWatchdog;
    ZelWatchdog membershipWatchdog;
    std::atomic<int64_t> lastWatchdogKick;
    std::atomic<int64_t> lastMediaActivity;
    ZelRoomEncoderConfigurationCallback encoderConfiguration;
    void* encoderConfigurationData;
    ZelRoomVideoSinkConfigChangedCallback videoSinkConfigChanged;
    void* videoSinkConfigChangedData;
    ZelRoomVideoSinkCountChangedCallback videoSinkCountChanged;
    void* videoSinkCountChangedData;
    ZelRoomVideoSourcesReconfigureCallback videoSourcesReconfigure;
    void* videoSourcesReconfigureData;
    ZelRoomSetFavoriteResultCallback setFavoriteResult;
    ZelRoomDeleteResultCallback deleteResult;
    ZelRoomPropertiesChangedCallback propertiesChanged;
    ZelMutex callbackLock;          /* the seven callbacks above and their data */
    ZelCallbackGuard callbackGuard; /* their raises, which a setter waits for */
    ZelSignalingMembership* membership;
    ZelClientUser* clientUser;
    ZelSharedPtr upcallGuard; /* the user's, which its upcalls ask even after the user has gone */
    ZelAllocator* allocator;
    void* userData;
} ZelRoomImpl;

ZelRoomImpl* ZelRoomGetImpl(const ZelRoom* room);

/* The media-session options pass unchanged to the client user's media session. */
ZelRoom* ZelRoomConstructFromId(ZelRoom* room, ZelClientUser* user, const char* roomId,
                                const ZelRoomProperties* properties, const char* creationValue, ZelBool resourceFlag,
                                const ZelResourceManagerConfig* resourceConfig, const ZelResourceManagerConstraints* record,
                                ZelAllocator* allocator);
ZelRoom* ZelRoomConstructExisting(ZelRoom* room, ZelClientUser* user, const char* roomData, ZelBool resourceFlag,
                                  const ZelResourceManagerConfig* resourceConfig,
                                  const ZelResourceManagerConstraints* record, ZelAllocator* allocator);
/* Takes its own reference of the membership; the caller keeps its own. */
ZelRoom* ZelRoomConstructFromMembership(ZelRoom* room, ZelClientUser* user, ZelSignalingMembership* membership,
                                        ZelBool resourceFlag, const ZelResourceManagerConfig* resourceConfig,
                                        const ZelResourceManagerConstraints* record, ZelAllocator* allocator);

ZelBool ZelRoomEnter(const ZelRoom* room);
ZelBool ZelRoomLeave(const ZelRoom* room);
void ZelRoomTerminate(const ZelRoom* room);
const ZelString* ZelRoomGetId(const ZelRoom* room);
void ZelRoomSetUserData(const ZelRoom* room, void* userData);
void* ZelRoomGetUserData(const ZelRoom* room);
ZelRoomEnterState ZelRoomGetEnterState(const ZelRoom* room);
ZelRoomMediaState ZelRoomGetMediaState(const ZelRoom* room);
ZelClientMediaSession* ZelRoomGetMediaSession(const ZelRoom* room);

/* The media-session rtpValue record: a time in ns, the largest value meaning now. */
void ZelRoomOnMediaActivity(ZelRoomImpl* impl, const ZelTime* time);

/* Media: route, connections, enable and disable. */
ZelBool ZelRoomAcquireMediaRoute(const ZelRoom* room);
ZelBool ZelRoomOnMediaReflectorAcquired(const ZelRoom* room, const ZelVector<ZelConnection>* connections);
ZelBool ZelRoomEnableMedia(const ZelRoom* room, const ZelMediaRoute* properties,
                           const ZelVector<ZelConnection>* connections);
ZelBool ZelRoomDisableMedia(const ZelRoom* room);
ZelBool ZelRoomSetLocalTransportAddresses(const ZelRoom* room, const ZelVector<ZelTransportAddress>* addresses);
ZelBool ZelRoomLocalDescriptionBuild(ZelRoomImpl* impl, ZelSessionDescription* out);
/* Builds the local description and hands it to the membership. */
void ZelRoomUpdateLocalCapabilities_(ZelRoomImpl* impl, ZelSignalingMembership* membership);

/* Participants, sources and the selection. */
ZelBool ZelRoomSetMaxVideoSources(const ZelRoom* room, uint32_t count);
ZelBool ZelRoomSetMaxAudioSources(const ZelRoom* room, uint32_t count);
ZelLocalSource* ZelRoomConstructLocalSource(const ZelRoom* room, ZelLocalSource* source, int32_t kind,
                                            const ZelLocalSourceConstraints* constraints, const char* name,
                                            void* value, ZelAllocator* allocator);
ZelBool ZelRoomGetLocalSources(const ZelRoom* room, ZelVector_ZelLocalSource* out);
ZelBool ZelRoomGetParticipants(const ZelRoom* room, ZelVector_ZelRemoteParticipant* out);

/* Signaling codes to the room's enumerations. */
ZelRoomCreateResult ZelRoomCreateResultFromSignaling(int32_t code);
ZelRoomEnterResult ZelRoomEnterResultFromSignaling(int32_t code);
ZelRoomExitReason ZelRoomExitReasonFromSignaling(int32_t code);
ZelRoomDeleteResult ZelRoomDeleteResultFromSignaling(int32_t code);
ZelRoomSetPropertiesResult ZelRoomSetPropertiesResultFromSignaling(int32_t code);
ZelRoomMediaFailReason ZelRoomMediaFailReasonFromSignaling(int32_t code);
ZelRoomMediaDisableReason ZelRoomMediaDisableReasonFromSignaling(int32_t code);

/* Runs raise(user, temporary room handle, user data) while the room lives, between the DEBUG lines
   "Enter <name> callback" and "Leave <name> callback" when a name is given. */
typedef void (*ZelRoomUpcallFunc_)(ZelClientUser* user, const ZelRoom* room, void* userData, void* context);
void ZelRoomUpcallWith_(ZelRoomImpl* impl, const char* name, ZelRoomUpcallFunc_ raise, void* context);
template <typename Raise>
inline void ZelRoomUpcall_(ZelRoomImpl* impl, const char* name, Raise raise)
{
    ZelRoomUpcallWith_(
        impl, name,
        [](ZelClientUser* user, const ZelRoom* room, void* userData, void* context)
        { (*static_cast<Raise*>(context))(user, room, userData); },
        &raise);
}

/* Shared by the room's parts. */
ZelRoomImpl* ZelRoomFromListener_(ZelSignalingMembershipListener* listener);
ZelBool ZelRoomLockSelf_(ZelRoomImpl* impl, ZelRoom* out);
ZelSharedPtr* ZelRoomGetEnteredToken(ZelRoomImpl* impl, ZelSharedPtr* out);
ZelSharedPtr* ZelRoomGetMediaToken(ZelRoomImpl* impl, ZelSharedPtr* out);
void ZelRoomExit(ZelRoomImpl* impl, ZelRoomExitReason reason);
void ZelRoomOnMediaDisabled(ZelRoomImpl* impl, int32_t code);
void ZelRoomSendLocalDescription(ZelRoomImpl* impl);
void ZelRoomRecomputeSelected(ZelRoomImpl* impl);
void ZelRoomRemoveParticipantSources(ZelRoomImpl* impl, const ZelRemoteParticipant* participant);
void ZelRoomRemoveAllParticipantSources(ZelRoomImpl* impl);
void ZelRoomRegisterMediaCallbacks_(ZelRoomImpl* impl);
extern const ZelSignalingMembershipListenerTable ZelRoomMembershipListener;
extern const ZelRemoteSourceHost ZelRoomRemoteSourceHost;

/* Membership events of the parts. */
void ZelRoomOnParticipants(ZelRoomImpl* impl, const ZelVector_ZelMembershipParticipant* joined,
                           const ZelVector_ZelMembershipParticipant* updated, const ZelVector_ZelMembershipParticipant* left);
/* Raises ParticipantClearanceChanged for a participant the room knows and still reports. */
void ZelRoomOnParticipantClearance(ZelRoomImpl* impl, const ZelString* participantId, int32_t clearance);
void ZelRoomOnConferenceInformation(ZelRoomImpl* impl, const ZelVector_ZelParticipantInfo* added,
                                    const ZelVector_ZelParticipantInfo* updated, const ZelVector<ZelString>* removed);
void ZelRoomSelectedParticipantsChanged(ZelRoomImpl* impl, const ZelString* ids, uint32_t count);
void ZelRoomOnMediaRouteAcquired_(ZelRoomImpl* impl, const ZelConferenceInfo* reflector);
void ZelRoomOnMediaEnabled_(ZelRoomImpl* impl);
void ZelRoomMediaEnableFailed(ZelRoomImpl* impl, int32_t code);
void ZelRoomOnRemoteDescription_(ZelRoomImpl* impl, const ZelSessionDescription* description);
void ZelRoomShowLocalSource(ZelRoomImpl* impl, const ZelString* sourceId,
                            const ZelShowParameters* parameters);
void ZelRoomHideLocalSource(ZelRoomImpl* impl, const ZelString* sourceId);

#endif
