#ifndef ZEL_CLIENT_ZELLOCALPARTICIPANT_H
#define ZEL_CLIENT_ZELLOCALPARTICIPANT_H

#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelCodecTable.h"
#include "Zel/Client/ZelLocalSource.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelUri.h"
#include "Zel/Os/ZelWatchdog.h"
#include "model/session/ZelParticipant.h"
#include "model/session/ZelSessionProperty.h"
#include "signaling/ZelSignalingInterfaces.h"
#include "transport/ZelNetworkInterfaceManager.h"
#include "transport/ZelTransportAddress.h"

#include <atomic>

/* One user's endpoint for direct and conference calls: logs in through a signaling user, places or
   takes one call at a time over a signaling session, runs that call's media session and, for a
   conference call, a client conference. Everything reaches the owner through one callback record.

   Lock rule: every field that changes after construction is read and written under `lock`; every
   call into the session, the user, the media session, the conference or the owner runs after the
   lock is left, on a reference or an in-use count taken under it. */

typedef struct ZelLocalParticipant ZelLocalParticipant;
typedef struct ZelClientConference ZelClientConference;

typedef enum ZelLocalParticipantCallState
{
    ZEL_LOCALPARTICIPANT_IDLE = 0,
    ZEL_LOCALPARTICIPANT_AUTHORIZING = 1,
    ZEL_LOCALPARTICIPANT_WAITLOCALANSWER = 2,
    ZEL_LOCALPARTICIPANT_DELAYANSWER = 3,
    ZEL_LOCALPARTICIPANT_CREATINGSESSION = 4,
    ZEL_LOCALPARTICIPANT_WAITGATHERING = 5,
    ZEL_LOCALPARTICIPANT_CONNECTING = 6,
    ZEL_LOCALPARTICIPANT_CONNECTED = 7,
    ZEL_LOCALPARTICIPANT_DISCONNECTING = 8,
    ZEL_LOCALPARTICIPANT_TERMINATED = 9
} ZelLocalParticipantCallState;

/* The log name of a state, "?" above 9. */
const char* ZelLocalParticipantCallStateName(int32_t state);

/* The incoming-call record given to the owner and taken back by Answer. */
typedef struct ZelLocalParticipantCallInfo
{
    ZelUri callerAddress;
    ZelString callerName;
    ZelVector<ZelString> conferenceIds; /* Answer joins the first */
    ZelSignalingSession* session;       /* one reference */
    int32_t reserved;
} ZelLocalParticipantCallInfo;

ZelLocalParticipantCallInfo* ZelLocalParticipantCallInfoConstructCopy(ZelLocalParticipantCallInfo* info,
                                                                      const ZelLocalParticipantCallInfo* other);
void ZelLocalParticipantCallInfoDestruct(ZelLocalParticipantCallInfo* info);

typedef ZelBool (*ZelLocalParticipantMessageHandler)(const char* name, int32_t first, int32_t second, void* data,
                                                     ZelLocalParticipant* participant);
typedef struct ZelLocalParticipantMessageEntry
{
    ZelLocalParticipantMessageHandler handler;
    void* data;
} ZelLocalParticipantMessageEntry;

/* The owner's 29 slots, in order; a NULL slot is skipped and the user data is always last. */
typedef struct ZelLocalParticipantCallbacks
{
    void (*LoginCompleted)(ZelLocalParticipant* p, int32_t result, void* userData);                     /* 0 */
    void (*LoggedOut)(ZelLocalParticipant* p, int32_t reason, void* userData);                          /* 1 */
    void (*IncomingCall)(ZelLocalParticipant* p, const ZelLocalParticipantCallInfo* info, uint8_t conference,
                         void* userData);                                                               /* 2 */
    void (*CallConnected)(ZelLocalParticipant* p, uint8_t conference, void* userData);                  /* 3 */
    void (*CallEnded)(ZelLocalParticipant* p, int32_t zero, int32_t reason, void* userData);            /* 4 */
    void (*ConferenceJoined)(ZelLocalParticipant* p, void* userData);                                   /* 5 */
    void (*Unused6)(void);                                                                              /* 6 */
    void (*ParticipantAdded)(ZelLocalParticipant* p, const ZelRemoteParticipant* participant, void* userData);
    void (*ParticipantRemoved)(ZelLocalParticipant* p, const ZelRemoteParticipant* participant, void* userData);
    void (*ParticipantUpdated)(ZelLocalParticipant* p, const ZelRemoteParticipant* participant, void* userData);
    void (*SourceAdded)(ZelLocalParticipant* p, const ZelRemoteParticipant* participant,
                        const ZelRemoteSource* source, void* userData);                                 /* 10 */
    void (*SourceRemoved)(ZelLocalParticipant* p, const ZelRemoteParticipant* participant,
                          const ZelRemoteSource* source, void* userData);                               /* 11 */
    void (*SourceUpdated)(ZelLocalParticipant* p, const ZelRemoteParticipant* participant,
                          const ZelRemoteSource* source, void* userData);                               /* 12 */
    void (*RemoteSourceDestroyed)(ZelLocalParticipant* p, const ZelRemoteParticipant* participant,
                                  void* sourceUserData, void* userData);                                /* 13 */
    ZelBool (*LocalSourceShowRequested)(ZelLocalParticipant* p, const ZelLocalSource* source,
                                        const ZelShowParameters* value, void* userData);                /* 14 */
    void (*LocalSourceHideRequested)(ZelLocalParticipant* p, const ZelLocalSource* source, void* userData);
    void (*Unused16)(void);                                                                             /* 16 */
    void (*SelectionChanged)(ZelLocalParticipant* p, const ZelRemoteParticipant* participants,
                             const int32_t* oldPositions, const int32_t* newPositions, uint32_t count,
                             uint32_t selectedCount, void* userData);                                   /* 17 */
    uint32_t (*SelectSendCodec)(ZelLocalParticipant* p, const ZelLocalSource* source,
                                const ZelVector<ZelConnectionPayloadType>* entries, void* userData);   /* 18 */
    void (*EncoderCreated)(ZelLocalParticipant* p, ZelMediaEncoder* encoder, const ZelSource* source,
                           void* userData);                                                             /* 19 */
    void (*EncoderDestroyed)(ZelLocalParticipant* p, ZelMediaEncoder* encoder, const ZelSource* source,
                             void* userData);                                                           /* 20 */
    void (*DecoderCreated)(ZelLocalParticipant* p, ZelMediaDecoder* decoder, const ZelSource* source,
                           void* userData);                                                             /* 21 */
    void (*DecoderDestroyed)(ZelLocalParticipant* p, ZelMediaDecoder* decoder, const ZelSource* source,
                             void* userData);                                                           /* 22 */
    void (*PeerMediaReceived)(ZelLocalParticipant* p, const ZelRemoteSource* source, const ZelSharedPtr* frame,
                              void* userData);                                                          /* 23 */
    void (*TransportChanged)(ZelLocalParticipant* p, const char* kind, uint32_t value1, uint32_t value2,
                             void* userData);                                                           /* 24 */
    void (*ConnectivityComplete)(ZelLocalParticipant* p, uint8_t success, void* userData);             /* 25 */
    ZelBool (*MediaCheck)(ZelLocalParticipant* p, const ZelRtpHeader* header, const ZelDataBuffer* packet,
                          uint32_t value, void* userData);                                              /* 26 */
    void (*ConferenceEvent)(ZelLocalParticipant* p, const ZelString* source, const ZelString* destination,
                            const ZelString* protocol, const ZelString* content, void* userData);      /* 27 */
    void (*NetworkInterfacesChanged)(ZelLocalParticipant* p, const ZelVector<ZelNetworkInterface>* interfaces,
                                     void* userData);                                                   /* 28 */
} ZelLocalParticipantCallbacks;

typedef void (*ZelLocalParticipantNetworkCallback)(ZelLocalParticipant* p,
                                                   const ZelVector<ZelNetworkInterface>* interfaces, void* userData);

struct ZelLocalParticipant
{
    ZelAllocator* allocator;
    ZelTimerManager* timerManager;
    ZelString displayName;
    ZelMutex lock;
    ZelCodecTable codecTable;
    ZelClientMediaSession mediaSession;
    /* Each collaborator is given the address of one of these; its calls recover the participant
       from that address. The local-source host carries the participant itself. */
    const ZelSignalingConnectionListenerTable* connectionEvents;
    const ZelSignalingIncomingSessionListenerTable* incomingSession;
    const ZelSignalingSessionListenerTable* sessionEvents;
    ZelLocalSourceHost localSourceList;
    const ZelRemoteSourceHost* remoteParticipantOwner;
    ZelSharedPtr remoteOwnerLink; /* what participants and sources reach of this owner */
    ZelVector_ZelLocalSource localSources;
    uint64_t descriptionsAsked; /* under the lock */
    ZelVector<ZelSessionProperty> sessionProperties;
    ZelHashMap<ZelString, ZelLocalParticipantMessageEntry> messageHandlers;
    ZelHashMap<ZelString, uint8_t> remoteMessageNames;
    int32_t loginState;
    int32_t callState;
    ZelSignalingUser* user;
    ZelSignalingSession* session;
    ZelString conferenceId;
    ZelClientConference* conference;
    ZelClientConference* retiredConference;
    ZelRemoteParticipant* directPeer;
    ZelVector<ZelTransportAddress> pendingLocalAddresses;
    int32_t remoteAddressMode;
    int32_t requestCounter;
    uint8_t conferenceCall;
    uint8_t gatheringPending;
    int32_t inUseCount;
    uint8_t conferenceHeld;
    uint8_t sessionHeld;
    uint8_t endNotification;
    uint8_t outgoing;
    int32_t endReason;
    ZelSemaphore teardownSemaphore;
    ZelNetworkInterfaceManager networkMonitor;
    ZelWatchdog watchdog;
    std::atomic<int64_t> lastWatchdogReset;
    std::atomic<int64_t> lastMediaActivity;
    ZelParticipantStateUpdate mediaState;
    ZelLocalParticipantCallbacks callbacks;
    void* userData;
    /* Slot 28 is kept apart: the monitor runs while it is set. */
    ZelLocalParticipantNetworkCallback networkCallback;
    uint32_t unknownSourceCount; /* sources made for unannounced SSRCs of the current peer */
    uint8_t unknownSourceWarned;
    uint8_t remoteNamesWarned;
};

/* ---- life cycle, login and calls ---- */

/* error: 0 success, 1 the media session could not be built, 2 any other failure. */
ZelLocalParticipant* ZelLocalParticipantConstruct(ZelLocalParticipant* participant, const char* displayName,
                                                  ZelBool useIce, const char* stunServerName,
                                                  ZelTimerManager* timerManager, ZelSrtpFactory* mediaValue,
                                                  void* userData, ZelAllocator* allocator, int32_t* error);
void ZelLocalParticipantDestruct(ZelLocalParticipant* participant);
/* Before any login or call; copied under the lock. */
void ZelLocalParticipantSetCallbacks(ZelLocalParticipant* participant, const ZelLocalParticipantCallbacks* callbacks);
void ZelLocalParticipantSetDisplayName(ZelLocalParticipant* participant, const char* name);
/* 0 started; 1 not logged out; otherwise the connection's start error. */
int32_t ZelLocalParticipantLogin(ZelLocalParticipant* participant, ZelSignalingUser* user);
/* 0 started; 2 not logged in; otherwise the connection's error. */
int32_t ZelLocalParticipantLogout(ZelLocalParticipant* participant);
ZelBool ZelLocalParticipantGetUserAddress(ZelLocalParticipant* participant, ZelString* out);
/* 0 started; 1 not logged in; 2 not IDLE; 3 session creation failed; 4 initiate failed; 5 media
   start failed. The callee goes to the user's session creation unchanged. */
int32_t ZelLocalParticipantCall(ZelLocalParticipant* participant, const char* callee, const char* conferenceId);
ZelBool ZelLocalParticipantAnswer(ZelLocalParticipant* participant, const ZelLocalParticipantCallInfo* info);
void ZelLocalParticipantReject(ZelLocalParticipant* participant);
ZelBool ZelLocalParticipantHangUp(ZelLocalParticipant* participant);
ZelBool ZelLocalParticipantIsConferenceCall(ZelLocalParticipant* participant, uint8_t* conference);
ZelSignalingSession* ZelLocalParticipantGetSession(ZelLocalParticipant* participant);
int32_t ZelLocalParticipantGetCallState(ZelLocalParticipant* participant);
int32_t ZelLocalParticipantGetLoginState(ZelLocalParticipant* participant);

/* Logs "state = %s"; the caller holds the lock. */
void ZelLocalParticipantSetCallState(ZelLocalParticipant* participant, int32_t state);
void ZelLocalParticipantWatchdogExpired(ZelWatchdog* watchdog, void* data);
/* The end-reason tables. */
int32_t ZelLocalParticipantEndReasonFromTermination(int32_t reason);
int32_t ZelLocalParticipantEndReasonFromJoin(int32_t result);
int32_t ZelLocalParticipantEndReasonFromConferenceEnd(int32_t reason);

/* ---- media, sources and messages ---- */

/* 0 done; 2 a transport kind is not 2; 3 no network interfaces; 4 refused by the media session;
   5 copy or consistency failure. */
int32_t ZelLocalParticipantSetMediaConnections(ZelLocalParticipant* participant,
                                               const ZelVector<ZelConnection>* connections);
ZelBool ZelLocalParticipantClearMediaConnections(ZelLocalParticipant* participant);
void ZelLocalParticipantSetLocalReceiveMedia(ZelLocalParticipant* participant, const uint32_t* connectionIds,
                                             const ZelVector<ZelSharedPtr>* media, uint32_t count);
ZelBool ZelLocalParticipantSetLocalTransportAddresses(ZelLocalParticipant* participant,
                                                      const ZelVector<ZelTransportAddress>* addresses);
ZelBool ZelLocalParticipantGetNetworkInterfaces(ZelLocalParticipant* participant,
                                                ZelVector<ZelNetworkInterface>* out);
ZelBool ZelLocalParticipantSetNetworkCallback(ZelLocalParticipant* participant,
                                              ZelLocalParticipantNetworkCallback callback);
ZelBool ZelLocalParticipantGetLocalSources(ZelLocalParticipant* participant, ZelVector_ZelLocalSource* out);
ZelLocalSource* ZelLocalParticipantConstructLocalSource(ZelLocalParticipant* participant,
                                                        ZelLocalSource* source, int32_t type,
                                                        const ZelLocalSourceConstraints* constraints,
                                                        const char* name, void* deviceData);
ZelBool ZelLocalParticipantGetParticipants(ZelLocalParticipant* participant, ZelVector_ZelRemoteParticipant* out);
ZelRemoteParticipant* ZelLocalParticipantFindParticipant(ZelLocalParticipant* participant, ZelRemoteParticipant* out,
                                                         const ZelString* id);
ZelBool ZelLocalParticipantGetConferenceName(ZelLocalParticipant* participant, char* buffer, size_t size);
ZelBool ZelLocalParticipantAddSessionProperty(ZelLocalParticipant* participant, const char* name, const char* value);
void ZelLocalParticipantSetMediaState1(ZelLocalParticipant* participant, uint8_t value);
void ZelLocalParticipantSetMediaState2(ZelLocalParticipant* participant, uint8_t value);
void ZelLocalParticipantSetMediaState3(ZelLocalParticipant* participant, uint8_t value);
ZelBool ZelLocalParticipantRegisterMessageHandler(ZelLocalParticipant* participant, const char* name,
                                                  ZelLocalParticipantMessageHandler handler, void* data);
ZelBool ZelLocalParticipantGetMessageNames(ZelLocalParticipant* participant, ZelVector<ZelString>* out);
/* 0 sent; 1 the remote side did not announce the name; 2 not CONNECTED; 3 the session refused.
   The session's SendCommand gets the name and a pointer to the two values. */
int32_t ZelLocalParticipantSendMessage(ZelLocalParticipant* participant, const char* name, int32_t first,
                                       int32_t second);
/* 0 sent; 2 not CONNECTED with a conference; 3 refused. */
int32_t ZelLocalParticipantSendConferenceMessage(ZelLocalParticipant* participant,
                                                 const ZelRemoteParticipant* to, const char* protocol,
                                                 const char* text);
void ZelLocalParticipantSetMaxSendBandwidth(ZelLocalParticipant* participant, uint32_t bitRate);
void ZelLocalParticipantSetSessionBandwidth(ZelLocalParticipant* participant, uint32_t bitRate);
void ZelLocalParticipantSetMaxSelectedParticipants(ZelLocalParticipant* participant, uint32_t count);
void ZelLocalParticipantSetSelectionMode(ZelLocalParticipant* participant, int32_t mode);
ZelBool ZelLocalParticipantSetConferenceOption(ZelLocalParticipant* participant, ZelBool value);
ZelBool ZelLocalParticipantSendConferenceSetting(ZelLocalParticipant* participant, uint32_t value);
ZelBool ZelLocalParticipantSendShowParameters(ZelLocalParticipant* participant, const uint32_t* order,
                                              const uint8_t* flags, uint8_t defaultFlag,
                                              const ZelShowParameters* parameters, uint32_t count, ZelBool force);
ZelBool ZelLocalParticipantSelectParticipant(ZelLocalParticipant* participant, const ZelRemoteParticipant* p);
ZelBool ZelLocalParticipantUnselectParticipant(ZelLocalParticipant* participant, const ZelRemoteParticipant* p);
ZelBool ZelLocalParticipantSelectParticipants(ZelLocalParticipant* participant,
                                              const ZelVector_ZelRemoteParticipant* selected,
                                              const ZelVector_ZelRemoteParticipant* unselected);
ZelBool ZelLocalParticipantSelectParticipantIds(ZelLocalParticipant* participant, const ZelVector<ZelString>* selected,
                                                const ZelVector<ZelString>* unselected);

/* ---- shared by the participant's files and its conference ---- */

/* Takes a use when the state is CONNECTED (and, with needConference, a conference exists). */
ZelBool ZelLocalParticipantTakeUse_(ZelLocalParticipant* participant, ZelBool needConference);
void ZelLocalParticipantEndUse_(ZelLocalParticipant* participant);
void ZelLocalParticipantSendLocalDescription_(ZelLocalParticipant* participant);
/* Applies a remote description: connections (mode 1 starts media first, as the answering side),
   the peer's sources (with updatePeer), announced names, bandwidth and the address byte. */
void ZelLocalParticipantApplyRemoteDescription_(ZelLocalParticipant* participant,
                                                const ZelSessionDescription* description, ZelBool answering,
                                                ZelBool update);
void ZelLocalParticipantUpdatePeerSources_(ZelLocalParticipant* participant, const ZelRemoteParticipant* peer,
                                           const ZelVector<ZelSource>* sources);
/* The far side shows every local source on its own: each is reported shown and its encoder enabled. */
void ZelLocalParticipantShowAllLocalSources_(ZelLocalParticipant* participant);
ZelBool ZelLocalParticipantShowLocalSource_(ZelLocalParticipant* participant, const ZelString* id,
                                            const ZelShowParameters* value);
ZelBool ZelLocalParticipantHideLocalSource_(ZelLocalParticipant* participant, const ZelString* id);
void ZelLocalParticipantSetRemoteAddressMode_(ZelLocalParticipant* participant, uint8_t mode);
void ZelLocalParticipantGiveAddresses_(ZelLocalParticipant* participant, ZelVector<ZelTransportAddress>* addresses);
void ZelLocalParticipantOnGatheringComplete_(ZelLocalParticipant* participant);
void ZelLocalParticipantRegisterMediaCallbacks_(ZelLocalParticipant* participant);
/* Begins a disconnect with that end reason unless one runs; true when it did (caller holds the lock). */
ZelBool ZelLocalParticipantBeginDisconnect_(ZelLocalParticipant* participant, int32_t reason);
void ZelLocalParticipantRunDisconnect_(ZelLocalParticipant* participant);
/* A counted copy of the session, or NULL. */
ZelSignalingSession* ZelLocalParticipantTakeSession_(ZelLocalParticipant* participant);
/* Copies of the user and session for the conference's member, under the lock, while CONNECTED. */
ZelBool ZelLocalParticipantGetSignaling_(ZelLocalParticipant* participant, ZelSignalingUser** user,
                                         ZelSignalingSession** session, ZelParticipantStateUpdate* state);
extern const ZelRemoteSourceHost ZelLocalParticipantRemoteParticipantOwner;
ZelLocalSourceHost ZelLocalParticipantMakeLocalSourceList_(ZelLocalParticipant* participant);

/* The owner's slots as the conference raises them. */
void ZelLocalParticipantRaiseParticipant_(ZelLocalParticipant* participant, int32_t change,
                                          const ZelRemoteParticipant* p);
void ZelLocalParticipantRaiseSource_(ZelLocalParticipant* participant, int32_t change, const ZelRemoteParticipant* p,
                                     const ZelRemoteSource* source);

#endif
