#ifndef ZEL_ICE_ZELICEMULTIMEDIASESSION_H
#define ZEL_ICE_ZELICEMULTIMEDIASESSION_H

#include "Zel/Ice/ZelIceModule.h"
#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Os/ZelVector.h"
#include "transport/ZelHost.h"
#include "transport/ZelTransportAddress.h"

typedef struct ZelIceMediaStream ZelIceMediaStream;

/* A local address that a NAT is known to map to another public address. */
typedef struct ZelIceStaticMapping
{
    ZelTransportAddress local;
    ZelTransportAddress mapped;
} ZelIceStaticMapping;

ZelIceStaticMapping* ZelIceStaticMappingConstruct(ZelIceStaticMapping* mapping, const ZelTransportAddress* local,
                                                  const ZelTransportAddress* mapped);
ZelIceStaticMapping* ZelIceStaticMappingConstructCopy(ZelIceStaticMapping* mapping, const ZelIceStaticMapping* other);
ZelIceStaticMapping* ZelIceStaticMappingAssign(ZelIceStaticMapping* mapping, const ZelIceStaticMapping* other);
void ZelIceStaticMappingDestruct(ZelIceStaticMapping* mapping);

template <>
struct ZelElementTraits<ZelIceStaticMapping>
    : ZelRecordElementTraits<ZelIceStaticMapping, ZelIceStaticMappingConstructCopy, ZelIceStaticMappingAssign,
                             ZelIceStaticMappingDestruct>
{
};

/* Fills the empty vector with the addresses a host candidate's address is mapped to; false on failure. */
typedef ZelBool (*ZelIceStaticMappingCallback)(const ZelTransportAddress* host, ZelVector<ZelTransportAddress>* mapped,
                                               void* userData);

typedef struct ZelIceMultimediaSessionConfig
{
    ZelIceStaticMappingCallback staticMappingCallback;
    void* staticMappingUserData;
    ZelVector<ZelIceStaticMapping> staticMappings;
    uint8_t interfaceFirst; /* the address index outranks the candidate kind in priorities */
    uint8_t nat64Discovery;
} ZelIceMultimediaSessionConfig;

ZelIceMultimediaSessionConfig* ZelIceMultimediaSessionConfigConstruct(ZelIceMultimediaSessionConfig* config,
                                                                      ZelAllocator* allocator);
void ZelIceMultimediaSessionConfigDestruct(ZelIceMultimediaSessionConfig* config);

/* What the media streams of one media session share. The lock comes first: a stream reaches it
   through its session pointer. */
typedef struct ZelIceMultimediaSession
{
    ZelMutex lock;
    ZelCallbackGuard guard;
    ZelString ufrag;
    ZelString password;
    uint64_t tieBreaker;
    ZelTime pacingInterval;
    ZelTimer intervalTimer; /* constructed only with a timer manager */
    ZelTime keepaliveInterval;
    ZelTime lingerTime;
    ZelTime checkWaitTime;
    ZelWeakPtr self;
    ZelVector<ZelIceMediaStream*> streams; /* a removed stream leaves a null slot */
    uint32_t streamCount;
    /* A leaving stream waits here for the walks that hold it, a close for the sends queued before it. */
    ZelCondition unpinned;
    struct ZelIceSessionTracker* trackers; /* the blocking calls under way */
    uint64_t trackerNumbers;               /* the last one given to such a call */
    uint32_t timerUsers; /* streams with a gathering- or checking-pacing flag set */
    uint32_t roundRobin; /* the slot where the next paced step starts looking */
    uint32_t peerReflexiveFoundations;
    ZelIceMultimediaSessionConfig config;
    ZelHost stunServer;
    uint8_t hasStunServer;
    const ZelSocketAddress* stunServerIpv4;
    const ZelSocketAddress* stunServerIpv6;
    uint8_t offerer;
    uint8_t roleSet;
    ZelTimerManager* timerManager;
    ZelAllocator* allocator;
} ZelIceMultimediaSession;

ZelIceMultimediaSession* ZelIceMultimediaSessionConstruct(ZelIceMultimediaSession* session,
                                                          ZelTimerManager* timerManager, ZelAllocator* allocator);
void ZelIceMultimediaSessionDestruct(ZelIceMultimediaSession* session);
/* The session in a shared pointer whose deleter destructs and frees it; NULL on failure. */
ZelSharedPtr* ZelIceMultimediaSessionCreate(ZelSharedPtr* out, ZelTimerManager* timerManager, ZelAllocator* allocator);
/* The client media session's name for the same construction behind a shared handle. */
ZelSharedPtr* ZelIceMultimediaSessionConstruct(ZelSharedPtr* handle, ZelTimerManager* timerManager,
                                               ZelAllocator* allocator);

/* A null name clears the server; port 0 means 3478. Resolves while holding the lock. */
ZelBool ZelIceMultimediaSessionSetStunServer(const ZelSharedPtr* session, const char* hostName, uint16_t port);
ZelBool ZelIceMultimediaSessionSetConfiguration(const ZelSharedPtr* session, const ZelIceMultimediaSessionConfig* config);
ZelBool ZelIceMultimediaSessionSetOfferer(const ZelSharedPtr* session, ZelBool offerer);
/* The offerer byte once set; before that 1, with a warning. */
ZelBool ZelIceMultimediaSessionGetOfferer(const ZelSharedPtr* session);
/* New ufrag, password and tie-breaker; the role is forgotten. The caller holds the lock or has
   stopped every stream. */
ZelBool ZelIceMultimediaSessionRegenerateCredentials(const ZelSharedPtr* session);
ZelBool ZelIceMultimediaSessionResetLocalCredentials(const ZelSharedPtr* session);
/* Regenerates only when the instance still has the session's credentials: the first restarting
   stream renews them for all. */
ZelBool ZelIceMultimediaSessionRenewCredentials_(const ZelSharedPtr* session, const ZelString* ufrag,
                                                 const ZelString* password);

/* Gathers, or checks, on every stream of the session and returns once all have finished: true when
   every one succeeded. When the time limit (ns; INT64_MAX: none) passes first, gathering stops where
   it is and checking nominates what it has. Call without the session lock, off the timer threads. */
ZelBool ZelIceMultimediaSessionDoAddressGathering(const ZelSharedPtr* session, ZelTime timeLimit);
ZelBool ZelIceMultimediaSessionDoConnectivityChecking(const ZelSharedPtr* session, ZelTime timeLimit);

/* The stream keeps the session alive and takes the next slot as its index. */
ZelBool ZelIceMultimediaSessionAddStream_(const ZelSharedPtr* session, ZelIceMediaStream* stream);
/* Without the lock: a blocking call walking the streams may be calling into this one, and the removal
   waits until it has let go; a blocking call that waits for the stream's report counts it failed. */
void ZelIceMultimediaSessionRemoveStream_(const ZelSharedPtr* session, ZelIceMediaStream* stream);

/* A stream's paced work: while any stream has some, the interval timer serves one stream a step,
   in slot order, its gathering before its checking. Under the lock or not. */
void ZelIceMultimediaSessionSetGatheringPacing_(const ZelSharedPtr* session, ZelIceMediaStream* stream,
                                               ZelBool flag);
void ZelIceMultimediaSessionSetCheckingPacing_(const ZelSharedPtr* session, ZelIceMediaStream* stream,
                                              ZelBool flag);
/* Whether the stream's current instance checks: only such streams share frozen foundations. */
void ZelIceMultimediaSessionSetStreamChecking_(const ZelSharedPtr* session, ZelIceMediaStream* stream,
                                              ZelBool flag);
/* The interval timer's step, also fired by hand in tests: nothing while no stream has paced work. */
void ZelIceMultimediaSessionPacingTimerExpired_(const ZelSharedPtr* session);

/* The number of a host address in "H" foundations: that of a valid host candidate on the same
   transport and IP (any port) in a stream still using the session's credentials, else the next
   unused one. */
ZelBool ZelIceMultimediaSessionGetAddressIndex_(const ZelSharedPtr* session, const ZelTransportAddress* address,
                                                uint32_t* index);

/* True when no stream before this one, among those checking, holds a pair of these foundations. */
ZelBool ZelIceMultimediaSessionIsFirstStreamForFoundation_(const ZelSharedPtr* session, ZelIceMediaStream* stream,
                                                           const char* localFoundation, const char* remoteFoundation);

/* Lets the frozen pairs of these foundations wait in every other checking stream. */
void ZelIceMultimediaSessionUnfreezeFoundation_(const ZelSharedPtr* session, ZelIceMediaStream* stream,
                                                const char* localFoundation, const char* remoteFoundation);

/* Warns of selected pairs of this stream whose foundations differ from those selected elsewhere in
   the session: streams that share a path are expected to select alike. */
void ZelIceMultimediaSessionCompareSelectedFoundations(const ZelSharedPtr* session, ZelIceMediaStream* stream);

/* Random text of the Base64 alphabet carrying the given number of random bits, 6 a character. */
ZelString* ZelIceGenerateRandomText_(ZelString* text, uint32_t bits, ZelAllocator* allocator);

#endif
