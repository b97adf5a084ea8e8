#ifndef ZEL_CLIENT_ZELREMOTEPARTICIPANT_H
#define ZEL_CLIENT_ZELREMOTEPARTICIPANT_H

#include "Zel/Client/ZelRemoteSource.h"
#include "model/contacts/ZelContact.h"

#include <atomic>

/* Another member of a room, or the peer of a call, with the sources it sends. Lock order: a
   participant's lock, then one of its sources' locks. */

/* The selected generation of a participant that is not selected. */
#define ZEL_REMOTE_PARTICIPANT_NOT_SELECTED 24

typedef struct ZelRemoteParticipantImpl
{
    ZelMutex lock; /* the flags, the source list and the token slots */
    ZelString id;
    ZelString name;
    ZelString userId;
    ZelContact contact; /* valid with hasContact */
    ZelVector_ZelRemoteSource sources;
    int32_t selectedGeneration;
    std::atomic<uint8_t> isLocal; /* set once more when the conference names this end later */
    uint8_t hasContact;
    uint8_t recording;
    uint8_t hidden;
    uint8_t selectable;
    ZelSharedPtr ownerLink; /* a ZelRemoteOwnerLink */
    ZelRemoteTokenSlot participantToken;
    ZelRemoteTokenSlot mediaToken;
    void* userData;
    ZelAllocator* allocator;
} ZelRemoteParticipantImpl;

/* NULL for an empty id or when any member or source cannot be built. name may be empty: the
   contact's display name stands in, then the id. userId, contact and sources may be NULL. */
ZelRemoteParticipant* ZelRemoteParticipantConstruct(ZelRemoteParticipant* handle, const ZelString* id,
                                                    const ZelString* name, const ZelString* userId,
                                                    const ZelContact* contact, ZelBool isLocal,
                                                    const ZelVector<ZelSource>* sources,
                                                    const ZelSharedPtr* ownerLink, ZelAllocator* allocator);

/* Without the lock. */
const ZelString* ZelRemoteParticipantGetId(const ZelRemoteParticipant* participant);
const char* ZelRemoteParticipantGetIdCStr(const ZelRemoteParticipant* participant);
const char* ZelRemoteParticipantGetNameCStr(const ZelRemoteParticipant* participant);
/* NULL when unknown. */
const ZelString* ZelRemoteParticipantGetUserId(const ZelRemoteParticipant* participant);
const ZelContact* ZelRemoteParticipantGetContact(const ZelRemoteParticipant* participant);
ZelBool ZelRemoteParticipantIsLocal(const ZelRemoteParticipant* participant);
/* The participant is this end, as the conference information says though the membership did not. */
void ZelRemoteParticipantSetLocal_(ZelRemoteParticipant* participant);
int32_t ZelRemoteParticipantGetSelectedGeneration(const ZelRemoteParticipant* participant);
void ZelRemoteParticipantSetSelectedGeneration(ZelRemoteParticipant* participant, int32_t generation);
void ZelRemoteParticipantSetUserData(ZelRemoteParticipant* participant, void* userData);
void* ZelRemoteParticipantGetUserData(const ZelRemoteParticipant* participant);

/* Under the lock. SetFlags is true when any of the three changed. */
ZelBool ZelRemoteParticipantIsRecording(const ZelRemoteParticipant* participant);
ZelBool ZelRemoteParticipantIsHidden(const ZelRemoteParticipant* participant);
ZelBool ZelRemoteParticipantIsSelectable(const ZelRemoteParticipant* participant);
ZelBool ZelRemoteParticipantSetFlags(ZelRemoteParticipant* participant, ZelBool recording, ZelBool hidden,
                                     ZelBool selectable);

/* Sources. */
ZelBool ZelRemoteParticipantAddSource(ZelRemoteParticipant* participant, const ZelRemoteSource* source);
/* Appends the participant's sources to out. */
ZelBool ZelRemoteParticipantGetSources(const ZelRemoteParticipant* participant, ZelVector_ZelRemoteSource* out);
/* The new source, or NULL when one of that id exists or it cannot be built. */
ZelRemoteSource* ZelRemoteParticipantAddSourceIfNew(ZelRemoteParticipant* participant, const ZelSource* description,
                                                    ZelRemoteSource* out);
ZelRemoteSource* ZelRemoteParticipantRemoveSourceById(ZelRemoteParticipant* participant, const ZelString* id,
                                                      ZelRemoteSource* out);
void ZelRemoteParticipantRemoveAllSources(ZelRemoteParticipant* participant, ZelVector_ZelRemoteSource* out);
/* Reconciles the sources with the descriptions; a kept source counts as updated. The removed ones
   are unregistered from the media session. */
void ZelRemoteParticipantUpdateSources(ZelRemoteParticipant* participant, const ZelVector<ZelSource>* descriptions,
                                       ZelVector_ZelRemoteSource* added, ZelVector_ZelRemoteSource* removed,
                                       ZelVector_ZelRemoteSource* updated);
/* Without locks. */
void ZelRemoteSourcesUnregister(const ZelVector_ZelRemoteSource* sources);

/* Tokens. holder is a ZelListenerHolder handle. */
void ZelRemoteParticipantCreateToken(const ZelRemoteParticipant* participant, const ZelSharedPtr* holder,
                                     ZelRemoteTokenFunc enter, ZelRemoteTokenFunc leave, ZelAllocator* allocator);
ZelSharedPtr* ZelRemoteParticipantGetToken(const ZelRemoteParticipant* participant, ZelSharedPtr* out);
void ZelRemoteParticipantReleaseToken(const ZelRemoteParticipant* participant);
/* A new media token also sets the three flags first. */
void ZelRemoteParticipantCreateMediaToken(const ZelRemoteParticipant* participant,
                                          const ZelSharedPtr* participantToken, const ZelSharedPtr* mediaInterval,
                                          ZelRemoteTokenFunc enter, ZelRemoteTokenFunc leave, ZelBool recording,
                                          ZelBool hidden, ZelBool selectable, ZelAllocator* allocator);
ZelSharedPtr* ZelRemoteParticipantGetMediaToken(const ZelRemoteParticipant* participant, ZelSharedPtr* out);
void ZelRemoteParticipantReleaseMediaToken(const ZelRemoteParticipant* participant);
/* Once the released media token has closed its interval: the next media interval may make one. */
void ZelRemoteParticipantResetMediaToken(const ZelRemoteParticipant* participant);

#endif
