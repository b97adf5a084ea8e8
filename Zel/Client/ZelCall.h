#ifndef ZEL_CLIENT_ZELCALL_H
#define ZEL_CLIENT_ZELCALL_H

#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelClientUser.h"
#include "Zel/Client/ZelLocalSource.h"
#include "Zel/Client/ZelMediaSessionQueries_.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Client/ZelVideoSinkConstraints.h"
#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelWatchdog.h"

/* A one-to-one call of the client layer: one signaling session with one far end, one media session
   inside it and the far end as its peer. Its upcalls go through the client user's callback record;
   as in a room, opening and closing upcalls are carried by one-shot tokens that hold their parents,
   so the peer's sources close before the peer and the peer before the call's end. */

typedef ZelSharedPtr ZelCall;

typedef enum ZelCallState
{
    ZEL_CALLSTATE_Idle = 0,
    ZEL_CALLSTATE_Connecting = 1,
    ZEL_CALLSTATE_Connected = 2,
    ZEL_CALLSTATE_Ended = 3
} ZelCallState;

typedef enum ZelCallEndReason
{
    ZEL_CALLENDREASON_Ended = 0,
    ZEL_CALLENDREASON_ConnectionFailed = 1,
    ZEL_CALLENDREASON_ConnectionLost = 2,
    ZEL_CALLENDREASON_ParticipantBusy = 3,
    ZEL_CALLENDREASON_ParticipantRejected = 4,
    ZEL_CALLENDREASON_ParticipantEnded = 5,
    ZEL_CALLENDREASON_MiscError = 6
} ZelCallEndReason;

typedef void (*ZelCallEncoderConfigurationCallback)(const ZelCall* call, void* data, void* sourceContext,
                                                    const ZelVideoEncoderConfiguration* configuration, void* encoder);
typedef void (*ZelCallVideoSinkConfigChangedCallback)(const ZelCall* call, void* data, const void* value);
typedef void (*ZelCallVideoSinkCountChangedCallback)(const ZelCall* call, void* data, uint32_t value);
typedef void (*ZelCallVideoSourcesReconfigureCallback)(const ZelCall* call, void* data);

typedef struct ZelCallImpl
{
    /* Each table pointer is the object handed to the collaborator that calls it. */
    const ZelSignalingSessionListenerTable* sessionListener;
    ZelLocalSourceHost localSourceHost;
    const ZelRemoteSourceHost* remoteSourceHost;
    ZelSharedPtr remoteOwnerLink; /* what participants and sources reach of this owner */
    ZelWeakPtr self;
    ZelMutex lock;
    /* The session's reports enter it; the teardown disables it first, so that a report still in
       flight is waited for and a later one does nothing. */
    ZelCallbackGuard sessionGuard;
    ZelClientMediaSession mediaSession;
    ZelVector_ZelLocalSource localSources;
    /* Counts the local descriptions asked for, under the lock. */
    uint64_t descriptionsAsked;
    ZelVector<ZelTransportAddress> pendingLocalAddresses;
    ZelVector<ZelConnection> connections;
    uint8_t connectionsApplied; /* 0 not yet, 1 media started, 2 failed */
    int32_t addressMode;
    uint32_t nextLocalSourceNumber;
    uint8_t autoShow;
    ZelCallState callState;
    ZelSharedPtr connectToken;
    ZelCallEndReason endReason;
    ZelRemoteParticipant peer;
    ZelWatchdog watchdog;
    std::atomic<int64_t> lastWatchdogKick;
    std::atomic<int64_t> lastMediaActivity;
    ZelCallEncoderConfigurationCallback encoderConfiguration;
    void* encoderConfigurationData;
    ZelCallVideoSourcesReconfigureCallback videoSourcesReconfigure;
    void* videoSourcesReconfigureData;
    ZelCallVideoSinkConfigChangedCallback videoSinkConfigChanged;
    void* videoSinkConfigChangedData;
    ZelCallVideoSinkCountChangedCallback videoSinkCountChanged;
    void* videoSinkCountChangedData;
    ZelMutex callbackLock;          /* the four callbacks above and their data */
    ZelCallbackGuard callbackGuard; /* their raises, which a setter waits for */
    ZelSignalingSession* session;
    ZelClientUser* clientUser;
    ZelSharedPtr upcallGuard; /* the user's, which its upcalls ask even after the user has gone */
    ZelAllocator* allocator;
    void* userData;
} ZelCallImpl;

ZelCallImpl* ZelCallGetImpl(const ZelCall* call);

/* An outgoing call to the callee, with its media started; NULL unless logged in. The flag, configuration
   and record are the media session's options, passed on unchanged. */
ZelCall* ZelCallConstruct(ZelCall* call, ZelClientUser* user, const char* calleeId, const void* unused,
                          ZelBool flag, const ZelResourceManagerConfig* resourceConfig,
                          const ZelResourceManagerConstraints* record, ZelAllocator* allocator);
/* Around the live session of that id, with its media started. */
ZelCall* ZelCallConstructExisting(ZelCall* call, ZelClientUser* user, const ZelString* sessionId,
                                  const void* unused, ZelBool flag,
                                  const ZelResourceManagerConfig* resourceConfig,
                                  const ZelResourceManagerConstraints* record, ZelAllocator* allocator);
/* Takes its own reference of the session; the caller keeps its own. Media is not started. */
ZelCall* ZelCallConstructFromSession(ZelCall* call, ZelClientUser* user, ZelSignalingSession* session,
                                     ZelBool flag, const ZelResourceManagerConfig* resourceConfig,
                                     const ZelResourceManagerConstraints* record, ZelAllocator* allocator);

ZelBool ZelCallInitiate(const ZelCall* call);
/* True only when the session accepted and the call connected. */
ZelBool ZelCallAccept(const ZelCall* call);
ZelBool ZelCallHangUp(const ZelCall* call);
ZelBool ZelCallReject(const ZelCall* call);
/* The far end's contact, or NULL. */
const ZelContact* ZelCallGetId(const ZelCall* call);
void ZelCallSetUserData(const ZelCall* call, void* userData);
void* ZelCallGetUserData(const ZelCall* call);
ZelCallState ZelCallGetState(const ZelCall* call);
ZelCallEndReason ZelCallGetEndReason(const ZelCall* call);
ZelClientMediaSession* ZelCallGetMediaSession(const ZelCall* call);
/* A copy of the peer while the call is Connected, else NULL. */
ZelRemoteParticipant* ZelCallGetPeer(const ZelCall* call, ZelRemoteParticipant* out);
ZelBool ZelCallGetLocalSources(const ZelCall* call, ZelVector_ZelLocalSource* out);
ZelLocalSource* ZelCallConstructLocalSource(const ZelCall* call, ZelLocalSource* source, int32_t kind,
                                            const ZelLocalSourceConstraints* constraints, const char* name,
                                            void* value, ZelAllocator* allocator);

void ZelCallSetEncoderConfigurationCallback(const ZelCall* call, ZelCallEncoderConfigurationCallback callback,
                                            void* data);
void ZelCallSetVideoSourcesReconfigureCallback(const ZelCall* call, ZelCallVideoSourcesReconfigureCallback callback,
                                               void* data);
void ZelCallSetVideoSinkConfigChangedCallback(const ZelCall* call, ZelCallVideoSinkConfigChangedCallback callback,
                                              void* data);
void ZelCallSetVideoSinkCountChangedCallback(const ZelCall* call, ZelCallVideoSinkCountChangedCallback callback,
                                             void* data);
/* Media-session and resource-manager queries, and the video-sink constraints of its resource manager:
   the room's forwarders on the call's media session. */
ZEL_MEDIA_SESSION_QUERIES_DECLARE_(ZelCall, call);

/* Connections for the next media start: each is prepared by the client user first, all or none. */
ZelBool ZelCallSetConnections(const ZelCall* call, const ZelVector<ZelConnection>* connections);
ZelBool ZelCallGetConnections(const ZelCall* call, ZelVector<ZelConnection>* out);
/* Those of the session's remote description; false when it has none. */
ZelBool ZelCallGetRemoteConnections(const ZelCall* call, ZelVector<ZelConnection>* out);
/* Hands the stored connections to the media session, starts media and forgets them. */
ZelBool ZelCallApplyConnections(const ZelCall* call);
/* Starts an offered call's media if an answer comes before the offer's own start: the answer's
   devices need its connections. */
ZelBool ZelCallStartOfferedMedia(const ZelCall* call);
/* NULL builds the list from the usable interfaces. Addresses wait until a remote description
   says whether updates are taken. */
ZelBool ZelCallSetLocalTransportAddresses(const ZelCall* call, const ZelVector<ZelTransportAddress>* addresses);

/* The end step; the end codes of the session map to reasons by ZelCallEndReasonFromSignaling. */
void ZelCallEnd(ZelCallImpl* impl, ZelCallEndReason reason);
ZelCallEndReason ZelCallEndReasonFromSignaling(int32_t code);
/* The media-session rtpValue record: a time in ns, the largest value meaning now. */
void ZelCallOnMediaActivity(ZelCallImpl* impl, const ZelTime* time);

extern const ZelSignalingSessionListenerTable ZelCallSessionListener;

/* Shared by the call's parts. */
typedef void (*ZelCallUpcallFunc_)(ZelClientUser* user, const ZelCall* call, void* userData, void* context);
void ZelCallUpcallWith_(ZelCallImpl* impl, const char* name, ZelCallUpcallFunc_ raise, void* context);
template <typename Raise>
inline void ZelCallUpcall_(ZelCallImpl* impl, const char* name, Raise raise)
{
    ZelCallUpcallWith_(
        impl, name,
        [](ZelClientUser* user, const ZelCall* call, void* userData, void* context)
        { (*static_cast<Raise*>(context))(user, call, userData); },
        &raise);
}
ZelLocalSourceHost ZelCallMakeLocalSourceHost_(ZelCallImpl* impl);
void ZelCallRegisterMediaCallbacks_(ZelCallImpl* impl);
void ZelCallSendLocalDescription_(ZelCallImpl* impl);
ZelBool ZelCallCopyLocalSources_(ZelCallImpl* impl, ZelVector_ZelLocalSource* out);
void ZelCallShowLocalSource_(ZelCallImpl* impl, const ZelString* sourceId, const ZelShowParameters* parameters);
void ZelCallHideLocalSource_(ZelCallImpl* impl, const ZelString* sourceId);
void ZelCallShowAllLocalSources_(ZelCallImpl* impl);
/* Builds the tokens of the sources just added to the peer. */
void ZelCallAnnouncePeerSources_(ZelCallImpl* impl, const ZelRemoteParticipant* peer,
                                 const ZelVector_ZelRemoteSource* sources);
void UpdatePeerSources(ZelCallImpl* impl, const ZelRemoteParticipant* peer,
                       const ZelVector<ZelSource>* sources);
void DoPeerAdded(const ZelSharedPtr* peer, void* listener);
void DoPeerRemoved(const ZelSharedPtr* peer, void* listener);
extern const ZelRemoteSourceHost ZelCallRemoteSourceHost;

#endif
