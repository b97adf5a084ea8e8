#ifndef ZEL_CLIENT_ZELREMOTESOURCE_H
#define ZEL_CLIENT_ZELREMOTESOURCE_H

#include "Zel/Client/ZelClientContainers.h"
#include "Zel/Client/ZelClientReceiver.h"
#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelMutex.h"
#include "model/source/ZelSource.h"
#include "schemas/Protocol/ZelShowParameters.h"

/* One media stream a remote participant sends. Its handle is registered with the owner's media
   session, which receives it through a client receiver; showing, hiding and camera control go back
   to the owner (a room or a call) through its ZelRemoteSourceHost table. */

typedef struct ZelClientMediaSession ZelClientMediaSession;
typedef struct ZelRemoteSourceHost ZelRemoteSourceHost;

/* The owner's table. Each function is given the address of the owner's field that points to the
   table, from which it recovers the owner. */
struct ZelRemoteSourceHost
{
    ZelBool (*show)(const ZelRemoteSourceHost* const* host, const ZelRemoteSource* source,
                    const ZelSourceShowParameters* parameters);
    ZelBool (*showAuto)(const ZelRemoteSourceHost* const* host, const ZelRemoteSource* source);
    ZelBool (*hide)(const ZelRemoteSourceHost* const* host, const ZelRemoteSource* source);
    /* command: the owner's camera-control record. */
    ZelBool (*controlCamera)(const ZelRemoteSourceHost* const* host, const ZelRemoteSource* source,
                             const void* command);
    /* A source went: its participant and the user data it carried. */
    void (*sourceDestroyed)(const ZelRemoteSourceHost* const* host, const ZelRemoteParticipant* participant,
                            void* userData);
};

/* What the participants and sources of one room or call reach of it: its media session and its
   table. Their handles can outlive the owner, so the owner detaches the link before its session
   goes; uses after that answer false, and detaching waits for the uses in progress. */
typedef struct ZelRemoteOwnerLink
{
    ZelMutex lock;
    ZelCondition idle;
    int32_t users;
    ZelBool detached;
    ZelClientMediaSession* mediaSession;
    const ZelRemoteSourceHost* const* host;
} ZelRemoteOwnerLink;

ZelSharedPtr* ZelRemoteOwnerLinkConstruct(ZelSharedPtr* link, ZelClientMediaSession* session,
                                          const ZelRemoteSourceHost* const* host, ZelAllocator* allocator);
/* An empty link is ignored. Never from inside a use of the same link. */
void ZelRemoteOwnerLinkDetach(const ZelSharedPtr* link);
/* The record while the link is attached, to be given back to Leave; NULL once detached. */
ZelRemoteOwnerLink* ZelRemoteOwnerLinkEnter(const ZelSharedPtr* link);
void ZelRemoteOwnerLinkLeave(ZelRemoteOwnerLink* link);

/* The one-shot tokens of participants and sources: enter when made, leave when the last reference
   goes, each given the participant's or source's handle and the listener, and each only while the
   listener lives. A token holds its parent tokens, so children always leave first. */
typedef void (*ZelRemoteTokenFunc)(const ZelSharedPtr* object, void* listener);

typedef struct ZelRemoteToken
{
    ZelSharedPtr object;   /* the participant or the source */
    ZelSharedPtr holder;   /* a ZelListenerHolder: on participant tokens only */
    ZelSharedPtr parent;   /* the participant token of media and source tokens */
    ZelSharedPtr interval; /* the owner's media interval, or a source's participant media token */
    ZelRemoteTokenFunc leave;
} ZelRemoteToken;

/* Slot states. */
enum
{
    ZEL_REMOTE_TOKEN_None = 0,
    ZEL_REMOTE_TOKEN_Creating = 1,
    ZEL_REMOTE_TOKEN_Created = 2,
    ZEL_REMOTE_TOKEN_Released = 3
};

typedef struct ZelRemoteTokenSlot
{
    int32_t state;
    ZelSharedPtr token;
} ZelRemoteTokenSlot;

typedef struct ZelRemoteSourceImpl
{
    ZelMutex lock; /* the description and the token slot */
    ZelSource description;
    ZelRemoteParticipant participant;
    ZelSharedPtr ownerLink;
    ZelRemoteTokenSlot token;
    void* userData;
    ZelAllocator* allocator;
} ZelRemoteSourceImpl;

/* Registers the source with the participant's media session; NULL when that fails. */
ZelRemoteSource* ZelRemoteSourceConstruct(ZelRemoteSource* handle, const ZelSource* description,
                                          const ZelRemoteParticipant* participant, ZelAllocator* allocator);

/* Set at construction; read without the lock (a refresh keeps the id). */
const ZelString* ZelRemoteSourceGetId(const ZelRemoteSource* source);
const char* ZelRemoteSourceGetIdCStr(const ZelRemoteSource* source);
const ZelRemoteParticipant* ZelRemoteSourceGetParticipant(const ZelRemoteSource* source);
/* Read under the lock: a refresh rewrites the description on another thread. */
uint32_t ZelRemoteSourceGetFirstNumber(const ZelRemoteSource* source);
int32_t ZelRemoteSourceGetType(const ZelRemoteSource* source);
/* A pointer into the description, which a refresh on another thread may rewrite meanwhile. */
const ZelString* ZelRemoteSourceGetSignalType(const ZelRemoteSource* source);
/* A copy made under the lock, NULL when it cannot be made; the caller destructs it. The room
   rewrites the description in place, so a pointer into it would be read while it changes. */
ZelSource* ZelRemoteSourceGetSource(const ZelRemoteSource* source, ZelSource* copy);
/* The description's name, copied under the lock; empty when it cannot be copied (a device that
   shows it goes unnamed). */
ZelString* ZelRemoteSourceConstructName(const ZelRemoteSource* source, ZelString* name,
                                        ZelAllocator* allocator);
ZelBool ZelRemoteSourceIsControllable(const ZelRemoteSource* source);
void ZelRemoteSourceSetUserData(ZelRemoteSource* source, void* userData);
void* ZelRemoteSourceGetUserData(const ZelRemoteSource* source);
ZelBool ZelRemoteSourceSetDescription(ZelRemoteSource* source, const ZelSource* description);

/* Through the owner's table; its result. */
ZelBool ZelRemoteSourceShow(const ZelRemoteSource* source, const ZelSourceShowParameters* parameters);
/* The public devices' name for the same request (parameters or NULL). */
ZelBool ZelRemoteSourceShowWithParameters(const ZelRemoteSource* source,
                                          const ZelSourceShowParameters* parameters);
ZelBool ZelRemoteSourceShowAuto(const ZelRemoteSource* source);
ZelBool ZelRemoteSourceHide(const ZelRemoteSource* source);
ZelBool ZelRemoteSourceControlCamera(const ZelRemoteSource* source, const void* command);

/* False when the source has no receiver, or no decoder for the media. */
ZelBool ZelRemoteSourceGetStats(const ZelRemoteSource* source, ZelClientReceiverStats* out);
ZelBool ZelRemoteSourceGetMedia(const ZelRemoteSource* source, ZelSharedPtr* media);

/* Takes the source's receiver out of the owner's media session while the owner lives. */
void ZelRemoteSourceUnregister_(const ZelRemoteSource* source);

/* participantMediaToken may be NULL. */
void ZelRemoteSourceCreateToken(const ZelRemoteSource* source, const ZelSharedPtr* participantToken,
                                const ZelSharedPtr* participantMediaToken, ZelRemoteTokenFunc enter,
                                ZelRemoteTokenFunc leave, ZelAllocator* allocator);
/* A counted copy while the token lives; NULL before and after. */
ZelSharedPtr* ZelRemoteSourceGetToken(const ZelRemoteSource* source, ZelSharedPtr* out);
/* The source a receiver index stands for (its handle's address), or NULL when it has no token:
   only announced sources are reported upward. */
const ZelRemoteSource* ZelRemoteSourceAnnouncedFromIndex(uintptr_t index);
void ZelRemoteSourceReleaseToken(const ZelRemoteSource* source);

/* Shared by participants and sources. */
void ZelRemoteTokenSlotConstruct_(ZelRemoteTokenSlot* slot);
void ZelRemoteTokenSlotDestruct_(ZelRemoteTokenSlot* slot);
/* Builds the token once (state 0 only), outside the lock. */
void ZelRemoteTokenSlotCreate_(ZelMutex* lock, ZelRemoteTokenSlot* slot, const ZelSharedPtr* object,
                               const ZelSharedPtr* holder, const ZelSharedPtr* parent, const ZelSharedPtr* interval,
                               ZelRemoteTokenFunc enter, ZelRemoteTokenFunc leave, ZelAllocator* allocator);
ZelSharedPtr* ZelRemoteTokenSlotGet_(ZelMutex* lock, ZelRemoteTokenSlot* slot, ZelSharedPtr* out);
void ZelRemoteTokenSlotRelease_(ZelMutex* lock, ZelRemoteTokenSlot* slot);

#endif
