/*
 * Connects one local participant to its media session, its signaling session and an optional
 * conference. Changes to local sources, connections or bandwidth end in one routine that rebuilds
 * the local description and hands it to the signaling session, while a remote description is
 * applied to the media session, the local sources and the direct peer. Events from the media
 * session and from remote sources come in through static adapters that recover the participant and
 * call the application's callbacks. Shared fields are guarded by the participant's lock, which is
 * held just long enough to copy or change them, so work on other objects runs on copied handles.
 * Anything that uses the conference pointer outside the lock first takes a use on the participant
 * and ends it afterwards.
 */
#include "Zel/Client/ZelLocalParticipant.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientConference.h"
#include "Zel/Client/ZelClientUser.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "model/session/ZelSessionDescription.h"

#include <stdio.h>
#include <string.h>

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

#define ZEL_LOCALPARTICIPANT_RESET_INTERVAL_ 2000000000LL
#define ZEL_LOCALPARTICIPANT_TIME_UNSET_ INT64_MAX
/* A peer's unannounced SSRCs and announced names are outside input: both are bounded. */
#define ZEL_LOCALPARTICIPANT_MAX_UNKNOWN_SOURCES_ 16u
#define ZEL_LOCALPARTICIPANT_MAX_REMOTE_NAMES_ 256u

/* ---- local description ---- */

static ZelBool CopyLocalSources_(ZelLocalParticipant* p, ZelVector_ZelLocalSource* out)
{
    ZelMutexHold hold(&p->lock);
    return ZelVectorAssign(out, &p->localSources) != NULL;
}

// Builds a complete description from the current state instead of a difference, so each call
// stands on its own. Returns false when there is no session or when the sources could not be
// copied or described; in the second case nothing is passed to the session.
static ZelBool SendLocalDescriptionOnce_(ZelLocalParticipant* p)
{
    ZelSignalingSession* session = ZelLocalParticipantTakeSession_(p);
    if (session == NULL)
        return ZEL_FALSE;
    ZelSessionDescription description;
    ZelSessionDescriptionConstruct(&description, p->allocator);
    ZelVector_ZelLocalSource sources;
    ZelVectorConstructDefault(&sources, p->allocator);
    ZelBool ok = CopyLocalSources_(p, &sources);
    // The flag is part of the loop condition, so a failed snapshot skips the loop and the first
    // source that cannot be described ends it.
    for (ZelLocalSource* s = sources.begin; ok && s != sources.end; ++s)
        ok = ZelLocalSourceAppendDescription(s, &description.sources);
    ZelVectorDestruct(&sources);
    if (ok)
    {
        description.hasSources = ZelVectorSize(&description.sources) != 0;
        ZelClientMediaSessionGetConnections(&p->mediaSession, &description.connections);
        description.hasConnections = ZelVectorSize(&description.connections) != 0;
        {
            // The names of the registered message handlers travel in the info field, the field
            // AddRemoteNames_ reads on the receiving side. The lock covers just the copying of the
            // keys and is released before the session is called. If a key cannot be copied, the
            // description still goes out, with hasInfo false.
            ZelMutexHold hold(&p->lock);
            ZelBool copied = ZEL_TRUE;
            for (const ZelHashMapNode<ZelString, ZelLocalParticipantMessageEntry>* n =
                     ZelHashMapBegin(&p->messageHandlers);
                 copied && n != ZelHashMapEnd(&p->messageHandlers); n = n->next)
                copied = ZelVectorPushBack(&description.info, &n->element.key);
            description.hasInfo = copied && ZelVectorSize(&description.info) != 0;
        }
        // The cast keeps the 32 bits, and ZelLocalParticipantApplyRemoteDescription_ casts back:
        // 3000000000 becomes -1294967296 here and is 3000000000 again after the cast to uint32_t.
        description.bandwidth = static_cast<int32_t>(ZelClientMediaSessionGetSessionBandwidth(&p->mediaSession));
        description.isFocus = 0;
        description.showOnRequest = 1;
        description.iceRestartSupported = 1;
        session->table->SetLocalCapabilities(session, &description);
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not build the local description");
    ZelSessionDescriptionDestruct(&description);
    // Pairs with ZelLocalParticipantTakeSession_ above; every path that got a session has to pass
    // here, which is why a failed build does not return early.
    ZelSignalingSessionRelease(session);
    return ok;
}

// Call this after the state change is stored and with p->lock released: the lambda takes that lock
// itself when it copies the sources and the message names.
void ZelLocalParticipantSendLocalDescription_(ZelLocalParticipant* p)
{
    ZelLocalSourceSendLatestDescription_(&p->lock, &p->descriptionsAsked,
                                         [p] { return SendLocalDescriptionOnce_(p); });
}

/* ---- remote description ---- */

static void AddRemoteNames_(ZelLocalParticipant* p, const ZelVector<ZelString>* names)
{
    // The decision to warn is made under the lock and the message is written after it, so logging
    // does not extend the locked section. remoteNamesWarned limits the warning to one.
    ZelBool warn = ZEL_FALSE;
    {
        ZelMutexHold hold(&p->lock);
        for (const ZelString* n = names->begin; n != names->end; ++n)
        {
            // Known names are skipped before the size check, so a full table does not stop at a
            // repeat. With 256 names stored, a description that lists 256 known names passes
            // quietly, while a first new name ends the loop.
            if (ZelHashMapFind(&p->remoteMessageNames, n) != ZelHashMapEnd(&p->remoteMessageNames))
                continue;
            if (ZelHashMapSize(&p->remoteMessageNames) >= ZEL_LOCALPARTICIPANT_MAX_REMOTE_NAMES_)
            {
                warn = !p->remoteNamesWarned;
                p->remoteNamesWarned = 1;
                break;
            }
            ZelHashMapEntry<ZelString, uint8_t> entry;
            // A name that cannot be copied is left out and the loop goes on with the next one.
            if (ZelStringConstructCopy(&entry.key, n) == NULL)
                continue;
            // The map is used as a set: ZelLocalParticipantSendMessage tests whether the key is
            // present and does not read this value. The local key is destructed after the insert,
            // so the map must hold its own copy.
            entry.value = 1;
            ZelHashMapInsert(&p->remoteMessageNames, &entry);
            ZelStringDestruct(&entry.key);
        }
    }
    if (warn)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "The remote side announced more than %u message names",
                ZEL_LOCALPARTICIPANT_MAX_REMOTE_NAMES_);
}

// Two flags steer this. With answering set, media is started before the connections are handed
// over. With update set, the peer's sources are compared with the new list and the bandwidth is
// stored as the remote one; without it, the sources are left alone and the bandwidth becomes the
// session bandwidth.
void ZelLocalParticipantApplyRemoteDescription_(ZelLocalParticipant* p, const ZelSessionDescription* description,
                                                ZelBool answering, ZelBool update)
{
    if (description->hasConnections && ZelVectorSize(&description->connections) != 0)
    {
        if (answering)
            ZelClientMediaSessionStartMedia(&p->mediaSession);
        ZelClientMediaSessionConnect(&p->mediaSession, &description->connections, answering ? 1 : 0);
        ZelVector_ZelLocalSource sources;
        ZelVectorConstructDefault(&sources, p->allocator);
        // Works on a snapshot so that applying the negotiated media to each source runs without
        // p->lock. If the snapshot fails, the loop covers whatever handles the vector holds.
        CopyLocalSources_(p, &sources);
        for (ZelLocalSource* s = sources.begin; s != sources.end; ++s)
            ZelLocalSourceApplyNegotiatedMedia(s, &description->connections);
        ZelVectorDestruct(&sources);
    }
    if (update && description->hasSources)
    {
        ZelRemoteParticipant peer;
        ZelBool hasPeer;
        {
            ZelMutexHold hold(&p->lock);
            // A counted copy of the handle is taken under the lock, so the peer stays alive
            // through the update even if directPeer is changed meanwhile. peer is constructed only
            // when hasPeer is true, and only then destructed.
            hasPeer = p->directPeer != NULL && ZelSharedPtrConstructCopy(&peer, p->directPeer) != NULL;
        }
        if (hasPeer)
        {
            ZelLocalParticipantUpdatePeerSources_(p, &peer, &description->sources);
            ZelSharedPtrDestruct(&peer);
        }
    }
    // Names are added and not removed here, so a name announced once stays usable when a later
    // description omits it.
    if (description->hasInfo)
        AddRemoteNames_(p, &description->info);
    if (update)
        ZelClientMediaSessionSetRemoteBandwidth(&p->mediaSession, static_cast<uint32_t>(description->bandwidth));
    else
        ZelClientMediaSessionSetSessionBandwidth(&p->mediaSession, static_cast<uint32_t>(description->bandwidth));
    // Comes after the connections have been applied, because this call may release parked local
    // addresses into the media session.
    ZelLocalParticipantSetRemoteAddressMode_(p, description->iceRestartSupported);
}

void ZelLocalParticipantGiveAddresses_(ZelLocalParticipant* p, ZelVector<ZelTransportAddress>* addresses)
{
    // An empty list is a no-op, so ZelLocalParticipantSetRemoteAddressMode_ can pass its list on
    // without checking whether anything was waiting.
    if (ZelVectorSize(addresses) != 0)
        ZelClientMediaSessionSetLocalTransportAddresses(&p->mediaSession, addresses);
}

// Counterpart of ZelLocalParticipantSetLocalTransportAddresses, which parks addresses while the
// mode is -1 and the participant is not idle. This stores the mode and empties the parked list: a
// nonzero mode gives the addresses to the media session, mode 0 discards them.
void ZelLocalParticipantSetRemoteAddressMode_(ZelLocalParticipant* p, uint8_t mode)
{
    ZelVector<ZelTransportAddress> waiting;
    ZelVectorConstructDefault(&waiting, p->allocator);
    {
        ZelMutexHold hold(&p->lock);
        p->remoteAddressMode = mode;
        if (ZelVectorSize(&p->pendingLocalAddresses) != 0)
        {
            // Swapping with the empty vector takes the addresses out in one step under the lock.
            // Two calls cannot deliver the same list, and the media session is called after the
            // lock is released.
            ZelVectorSwap(&waiting, &p->pendingLocalAddresses);
            p->gatheringPending = 1;
        }
    }
    if (mode != 0)
        ZelLocalParticipantGiveAddresses_(p, &waiting);
    ZelVectorDestruct(&waiting);
}

/* ---- peer sources ---- */

void ZelLocalParticipantRaiseParticipant_(ZelLocalParticipant* p, int32_t change, const ZelRemoteParticipant* peer)
{
    void (*slot)(ZelLocalParticipant*, const ZelRemoteParticipant*, void*) =
        change == 0 ? p->callbacks.ParticipantAdded
                    : (change == 1 ? p->callbacks.ParticipantRemoved : p->callbacks.ParticipantUpdated);
    if (slot != NULL)
        slot(p, peer, p->userData);
}

// Uses the same codes as ZelLocalParticipantRaiseParticipant_. They also match the positions in
// the lists array of ZelLocalParticipantUpdatePeerSources_, where the loop index is passed
// directly as the change code.
void ZelLocalParticipantRaiseSource_(ZelLocalParticipant* p, int32_t change, const ZelRemoteParticipant* peer,
                                     const ZelRemoteSource* source)
{
    void (*slot)(ZelLocalParticipant*, const ZelRemoteParticipant*, const ZelRemoteSource*, void*) =
        change == 0 ? p->callbacks.SourceAdded : (change == 1 ? p->callbacks.SourceRemoved : p->callbacks.SourceUpdated);
    if (slot != NULL)
        slot(p, peer, source, p->userData);
}

// Replaces the peer's source list and reports the differences. A NULL sources pointer is treated
// as an empty list. The events are raised after the whole update is done, in the order added,
// removed, updated, so a callback sees the peer in its new state.
void ZelLocalParticipantUpdatePeerSources_(ZelLocalParticipant* p, const ZelRemoteParticipant* peer,
                                           const ZelVector<ZelSource>* sources)
{
    ZelVector<ZelSource> none;
    ZelVectorConstructDefault(&none, p->allocator);
    ZelVector_ZelRemoteSource lists[3];
    for (ZelVector_ZelRemoteSource& l : lists)
        ZelVectorConstructDefault(&l, p->allocator);
    ZelRemoteParticipantUpdateSources(const_cast<ZelRemoteParticipant*>(peer), sources != NULL ? sources : &none,
                                      &lists[0], &lists[1], &lists[2]);
    // The order of the three output lists above is tied to this index: list 0 is raised as added,
    // 1 as removed, 2 as updated. Swapping two arguments would mislabel the events. The lists hold
    // the handles until all the callbacks have returned.
    for (int change = 0; change < 3; ++change)
        for (const ZelRemoteSource* s = lists[change].begin; s != lists[change].end; ++s)
            ZelLocalParticipantRaiseSource_(p, change, ZelRemoteSourceGetParticipant(s), s);
    for (ZelVector_ZelRemoteSource& l : lists)
        ZelVectorDestruct(&l);
    ZelVectorDestruct(&none);
}

/* ---- local sources ---- */

static ZelBool FindLocalSource_(ZelLocalParticipant* p, const ZelString* id, ZelLocalSource* out)
{
    ZelMutexHold hold(&p->lock);
    return id != NULL && ZelLocalSourceFindById_(&p->localSources, id, out);
}

ZelBool ZelLocalParticipantShowLocalSource_(ZelLocalParticipant* p, const ZelString* id,
                                            const ZelShowParameters* value)
{
    ZelLocalSource source;
    if (!FindLocalSource_(p, id, &source))
        return ZEL_FALSE;
    // The source itself is switched to shown first, then the application is asked. The return
    // value is the application's answer, so without a callback the result is false even though the
    // source was found and shown.
    ZelLocalSourceShow_(&source, value);
    ZelBool result = p->callbacks.LocalSourceShowRequested != NULL &&
                     p->callbacks.LocalSourceShowRequested(p, &source, value, p->userData);
    ZelSharedPtrDestruct(&source);
    return result;
}

ZelBool ZelLocalParticipantHideLocalSource_(ZelLocalParticipant* p, const ZelString* id)
{
    ZelLocalSource source;
    if (!FindLocalSource_(p, id, &source))
        return ZEL_FALSE;
    // The reverse of showing: the application is told first, while the source has not yet been
    // hidden, and the source is hidden afterwards. True means that the id was found; the callback
    // has no say in the result.
    if (p->callbacks.LocalSourceHideRequested != NULL)
        p->callbacks.LocalSourceHideRequested(p, &source, p->userData);
    ZelLocalSourceHide_(&source);
    ZelSharedPtrDestruct(&source);
    return ZEL_TRUE;
}

// Unlike ZelLocalParticipantShowLocalSource_, this passes NULL parameters, ignores the
// application's answer and enables the encoder directly, so one refusal does not keep the other
// sources from being shown.
void ZelLocalParticipantShowAllLocalSources_(ZelLocalParticipant* p)
{
    ZelVector_ZelLocalSource sources;
    ZelVectorConstructDefault(&sources, p->allocator);
    CopyLocalSources_(p, &sources);
    for (ZelLocalSource* s = sources.begin; s != sources.end; ++s)
    {
        if (p->callbacks.LocalSourceShowRequested != NULL)
            p->callbacks.LocalSourceShowRequested(p, s, NULL, p->userData);
        ZelClientMediaSessionEnableEncoder(&p->mediaSession, ZelLocalSourceGetSource(s), NULL);
    }
    ZelVectorDestruct(&sources);
}

/* The number is the source's SSRC, so it is random rather than counted from 1: counted, every member
   numbered its sources alike, SSRCs collided and feedback about one member's source reached the
   others. requestCounter keeps the last one handed out. */
static uint32_t NextRequestId_(void* object, const ZelLocalSource*)
{
    ZelLocalParticipant* p = static_cast<ZelLocalParticipant*>(object);
    uint32_t previous;
    {
        ZelMutexHold hold(&p->lock);
        // requestCounter is signed storage for the same 32 bits; the cast here and the one at the
        // store below turn an SSRC above INT32_MAX back into itself.
        previous = static_cast<uint32_t>(p->requestCounter);
    }
    /* Outside the lock: the session takes its own source locks. */
    uint32_t number = ZelClientMediaSessionNewLocalSsrc(&p->mediaSession, previous);
    ZelMutexHold hold(&p->lock);
    p->requestCounter = static_cast<int32_t>(number);
    return number;
}

// The source is in the list before the description is built, so the description includes it. The
// inner scope ends the lock first, because sending the description locks it again.
static void AddLocalSource_(void* object, const ZelLocalSource* source)
{
    ZelLocalParticipant* p = static_cast<ZelLocalParticipant*>(object);
    {
        ZelMutexHold hold(&p->lock);
        ZelVectorPushBack(&p->localSources, source);
    }
    ZelLocalParticipantSendLocalDescription_(p);
}

static void RemoveLocalSource_(void* object, const ZelLocalSource* source)
{
    ZelLocalParticipant* p = static_cast<ZelLocalParticipant*>(object);
    ZelLocalSource removed;
    ZelSharedPtrConstructDefault(&removed);
    {
        ZelMutexHold hold(&p->lock);
        // Handles are compared by the object they point to, since the caller's handle and the
        // stored one are separate copies.
        for (ZelLocalSource* s = p->localSources.begin; s != p->localSources.end; ++s)
            if (s->object == source->object)
            {
                /* The handle may be the source's last: it goes after the lock. */
                ZelSharedPtrSwap(&removed, s);
                ZelVectorErase(&p->localSources, s);
                // The loop has to stop here: the erase changes the vector under s, so stepping on
                // with ++s would no longer be valid.
                break;
            }
    }
    ZelSharedPtrDestruct(&removed);
    ZelLocalParticipantSendLocalDescription_(p);
}

static void LocalSourceChanged_(void* object, const ZelLocalSource*)
{
    ZelLocalParticipantSendLocalDescription_(static_cast<ZelLocalParticipant*>(object));
}

// Leaves the choice to the application. Without a callback it returns the number of entries, which
// is one past the last index and so names none of them: with three entries, valid indexes are 0 to
// 2 and the result is 3.
static uint32_t ChooseCodec_(void* object, const ZelLocalSource* source,
                             const ZelVector<ZelConnectionPayloadType>* entries)
{
    ZelLocalParticipant* p = static_cast<ZelLocalParticipant*>(object);
    if (p->callbacks.SelectSendCodec != NULL)
        return p->callbacks.SelectSendCodec(p, source, entries, p->userData);
    return static_cast<uint32_t>(ZelVectorSize(entries));
}

// Builds the table through which local sources call back into this participant. The initializers
// are positional, so they must stay in the field order of ZelLocalSourceHost. The last one, p, is
// what the functions above receive as object and cast back.
ZelLocalSourceHost ZelLocalParticipantMakeLocalSourceList_(ZelLocalParticipant* p)
{
    ZelLocalSourceHost host = {NextRequestId_, AddLocalSource_, RemoveLocalSource_, LocalSourceChanged_, ChooseCodec_, p};
    return host;
}

ZelLocalSource* ZelLocalParticipantConstructLocalSource(ZelLocalParticipant* p, ZelLocalSource* source,
                                                        int32_t type,
                                                        const ZelLocalSourceConstraints* constraints,
                                                        const char* name, void* deviceData)
{
    return ZelLocalSourceConstruct(source, type, constraints, name, deviceData, &p->mediaSession, &p->localSourceList,
                                   p->allocator);
}

// Appends to out without clearing it. On failure, the handles appended before the failing one stay
// in out.
ZelBool ZelLocalParticipantGetLocalSources(ZelLocalParticipant* p, ZelVector_ZelLocalSource* out)
{
    ZelMutexHold hold(&p->lock);
    for (const ZelLocalSource* s = p->localSources.begin; s != p->localSources.end; ++s)
        if (!ZelVectorPushBack(out, s))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

/* ---- remote participant owner ---- */

static ZelLocalParticipant* FromOwner_(const ZelRemoteSourceHost* const* host)
{
    return reinterpret_cast<ZelLocalParticipant*>(const_cast<char*>(reinterpret_cast<const char*>(host)) -
                                                  offsetof(ZelLocalParticipant, remoteParticipantOwner));
}

/* Runs the conference path while CONNECTED with a conference, else the session path on a counted
   session; false when neither applies. */
template <typename Conference, typename Session>
static ZelBool ConferenceOrSession_(ZelLocalParticipant* p, Conference conference, Session session)
{
    // The use taken here is what allows the conference pointer to be used after the lock is
    // dropped, and it must be ended on the way out. Once this branch is entered, its result is
    // final: a false from the conference does not lead to a try on the session.
    if (ZelLocalParticipantTakeUse_(p, ZEL_TRUE))
    {
        ZelClientConference* c;
        {
            ZelMutexHold hold(&p->lock);
            c = p->conference;
        }
        ZelBool result = conference(c);
        ZelLocalParticipantEndUse_(p);
        return result;
    }
    ZelSignalingSession* s = ZelLocalParticipantTakeSession_(p);
    if (s == NULL)
        return ZEL_FALSE;
    ZelBool result = session(s);
    ZelSignalingSessionRelease(s);
    return result;
}

// Shows a remote source along whichever path applies. The conference takes the show parameters as
// they are, while the session needs them converted to view parameters and identifies the source by
// its id. Both lambdas run before this function returns, so capturing the local variables by
// reference is valid.
static ZelBool OwnerShow_(const ZelRemoteSourceHost* const* host, const ZelRemoteSource* source,
                          const ZelSourceShowParameters* parameters)
{
    ZelShowParameters shown;
    const ZelShowParameters* wanted = ZelShowParametersConstructFromSourceShowParameters(&shown, parameters);
    return ConferenceOrSession_(
        FromOwner_(host),
        [&](ZelClientConference* c)
        { return ZelClientConferenceShowSourceWithParameters(c, source, wanted); },
        [&](ZelSignalingSession* s)
        {
            ZelViewParameters view;
            return s->table->Show(s, ZelRemoteSourceGetId(source),
                                  ZelViewParametersConstructFromShowParameters(&view, wanted));
        });
}

// Automatic showing exists on the conference path; with just a session the answer is false.
static ZelBool OwnerShowAuto_(const ZelRemoteSourceHost* const* host, const ZelRemoteSource* source)
{
    return ConferenceOrSession_(
        FromOwner_(host), [&](ZelClientConference* c) { return ZelClientConferenceShowSource(c, source); },
        [](ZelSignalingSession*) { return ZEL_FALSE; });
}

static ZelBool OwnerHide_(const ZelRemoteSourceHost* const* host, const ZelRemoteSource* source)
{
    return ConferenceOrSession_(
        FromOwner_(host), [&](ZelClientConference* c) { return ZelClientConferenceHideSource(c, source); },
        [&](ZelSignalingSession* s) { return s->table->Hide(s, ZelRemoteSourceGetId(source)); });
}

static ZelBool OwnerControlCamera_(const ZelRemoteSourceHost* const*, const ZelRemoteSource*, const void*)
{
    return ZEL_FALSE;
}

// The application gets the participant and the user data attached to the source, not a source
// handle, so that user data is its means of telling which source has gone.
static void OwnerSourceDestroyed_(const ZelRemoteSourceHost* const* host, const ZelRemoteParticipant* participant,
                                  void* sourceUserData)
{
    ZelLocalParticipant* p = FromOwner_(host);
    if (p->callbacks.RemoteSourceDestroyed != NULL)
        p->callbacks.RemoteSourceDestroyed(p, participant, sourceUserData, p->userData);
}

// Positional table whose order must match the fields of ZelRemoteSourceHost. The functions in it
// find their participant through FromOwner_, so the table can be const and shared by all
// participants.
const ZelRemoteSourceHost ZelLocalParticipantRemoteParticipantOwner = {
    OwnerShow_, OwnerShowAuto_, OwnerHide_, OwnerControlCamera_, OwnerSourceDestroyed_};

/* ---- media session callbacks ---- */

static ZelLocalParticipant* Of_(void* userData)
{
    return static_cast<ZelLocalParticipant*>(userData);
}

static void EncoderCreated_(ZelClientMediaSession*, const ZelSource* source, uint32_t, ZelMediaEncoder* encoder,
                            void* userData, uint32_t)
{
    ZelLocalParticipant* p = Of_(userData);
    if (p->callbacks.EncoderCreated != NULL)
        p->callbacks.EncoderCreated(p, encoder, source, p->userData);
}

static void EncoderReleased_(ZelClientMediaSession*, const ZelSource* source, uint32_t, ZelMediaEncoder* encoder,
                             void* userData, uint32_t)
{
    ZelLocalParticipant* p = Of_(userData);
    if (p->callbacks.EncoderDestroyed != NULL)
        p->callbacks.EncoderDestroyed(p, encoder, source, p->userData);
}

static void DecoderCreated_(ZelClientMediaSession*, const ZelSource* source, uint32_t, ZelMediaDecoder* decoder,
                            void* userData, uintptr_t)
{
    ZelLocalParticipant* p = Of_(userData);
    if (p->callbacks.DecoderCreated != NULL)
        p->callbacks.DecoderCreated(p, decoder, source, p->userData);
}

static void DecoderReleased_(ZelClientMediaSession*, const ZelSource* source, uint32_t, ZelMediaDecoder* decoder,
                             void* userData, uintptr_t)
{
    ZelLocalParticipant* p = Of_(userData);
    if (p->callbacks.DecoderDestroyed != NULL)
        p->callbacks.DecoderDestroyed(p, decoder, source, p->userData);
}

static void SourceShowReceived(ZelClientMediaSession*, const ZelSource* source,
                               const ZelSourceShowParameters* parameters, void* userData)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Show source received for local source: %s. Calling local source show.",
            source != NULL && ZelStringCStr(&source->id) != NULL ? ZelStringCStr(&source->id) : "");
    // The media session reports a ZelSource, but the application callback needs the ZelLocalSource
    // handle, so the id is looked up again. A source that has been removed from the list in the
    // meantime is not found and the request ends there.
    if (source != NULL)
    {
        ZelShowParameters shown;
        ZelLocalParticipantShowLocalSource_(
            Of_(userData), &source->id,
            ZelShowParametersConstructFromSourceShowParameters(&shown, parameters));
    }
}

static void SourceHideReceived(ZelClientMediaSession*, const ZelSource* source, void* userData)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Hide source received for local source: %s. Calling local source show.",
            source != NULL && ZelStringCStr(&source->id) != NULL ? ZelStringCStr(&source->id) : "");
    if (source != NULL)
        ZelLocalParticipantHideLocalSource_(Of_(userData), &source->id);
}

static void ProcessMedia_(ZelClientMediaSession*, const ZelSource*, uint32_t, void* userData, uintptr_t index,
                          uint32_t, const ZelSharedPtr* frame)
{
    ZelLocalParticipant* p = Of_(userData);
    // index is the address of the handle block that the remote source registered with, hence the
    // cast back to a ZelRemoteSource pointer. An index of 0 carries no handle, and the frame is
    // not forwarded.
    if (p->callbacks.PeerMediaReceived != NULL && index != 0)
        p->callbacks.PeerMediaReceived(p, reinterpret_cast<const ZelRemoteSource*>(index), frame, p->userData);
}

static void TransportEvent_(ZelClientMediaSession*, const char* kind, uint32_t value1, uint32_t value2, void* userData)
{
    ZelLocalParticipant* p = Of_(userData);
    if (p->callbacks.TransportChanged != NULL)
        p->callbacks.TransportChanged(p, kind, value1, value2, p->userData);
}

static ZelBool RtpFilter_(ZelClientMediaSession*, const ZelRtpHeader* header, const ZelDataBuffer* packet,
                          uint32_t value, void* userData)
{
    ZelLocalParticipant* p = Of_(userData);
    return p->callbacks.MediaCheck != NULL && p->callbacks.MediaCheck(p, header, packet, value, p->userData);
}

/* Remote sources register with the address of a handle block of the participant's allocator. */
static void ReceiverEvent_(ZelClientMediaSession*, uintptr_t index, void* userData)
{
    ZelSharedPtr* handle = reinterpret_cast<ZelSharedPtr*>(index);
    if (handle == NULL)
        return;
    ZelSharedPtrDestruct(handle);
    ZelAllocatorDeallocate(Of_(userData)->allocator, handle, sizeof(ZelSharedPtr));
}

static void SenderEvent_(ZelClientMediaSession*, uint32_t, void*) {}

// Turns an SSRC that nobody announced into a new source of the direct peer and reports it to the
// application. It returns true only if a source was added. Without a direct peer, at the limit or
// when memory runs out, the result is false.
static ZelBool UnknownSsrc_(ZelClientMediaSession*, uint32_t ssrc, ZelMediaConnection*, uint32_t, void* userData)
{
    ZelLocalParticipant* p = Of_(userData);
    // Passing ZEL_FALSE asks for a use without requiring a conference, which suits a call with a
    // direct peer. From here on, each path must reach ZelLocalParticipantEndUse_ below.
    if (!ZelLocalParticipantTakeUse_(p, ZEL_FALSE))
        return ZEL_FALSE;
    ZelRemoteParticipant peer;
    ZelBool hasPeer = ZEL_FALSE;
    ZelBool warn = ZEL_FALSE;
    {
        ZelMutexHold hold(&p->lock);
        if (p->directPeer != NULL && p->unknownSourceCount < ZEL_LOCALPARTICIPANT_MAX_UNKNOWN_SOURCES_)
        {
            hasPeer = ZelSharedPtrConstructCopy(&peer, p->directPeer) != NULL;
            // hasPeer is 0 or 1, so this counts a slot only if the handle was copied. The slot is
            // taken before the source is created and is not given back if creation fails. After 16
            // slots, the next unknown SSRC triggers the one warning and later ones are ignored
            // silently.
            p->unknownSourceCount += hasPeer;
        }
        else if (p->directPeer != NULL && !p->unknownSourceWarned)
            warn = p->unknownSourceWarned = 1;
    }
    if (warn)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "The peer sends more than %u unannounced sources; ignoring SSRC %u",
                ZEL_LOCALPARTICIPANT_MAX_UNKNOWN_SOURCES_, ssrc);
    ZelBool added = ZEL_FALSE;
    if (hasPeer)
    {
        // Room for the largest value: 4294967295 has 10 digits, which makes 11 bytes with the
        // terminator. The decimal text becomes the id of the source, so SSRC 1234 yields the id
        // "1234".
        char id[16];
        snprintf(id, sizeof id, "%u", ssrc);
        ZelString text;
        ZelSource description;
        ZelRemoteSource source;
        if (ZelStringConstructCStr(&text, id, p->allocator) != NULL)
        {
            if (ZelSourceConstruct(&description, 2, &text, p->allocator) != NULL)
            {
                ZelSourceSetSsrc(&description, ssrc);
                // source is constructed only when this returns non-NULL, so added also decides
                // below whether there is an event to raise and a handle to destruct.
                added = ZelRemoteParticipantAddSourceIfNew(&peer, &description, &source) != NULL;
                ZelSourceDestruct(&description);
            }
            ZelStringDestruct(&text);
        }
        if (added)
        {
            // Raised without p->lock, while peer and source are still held by local handles, so
            // both stay valid for the length of the callback.
            ZelLocalParticipantRaiseSource_(p, 0, &peer, &source);
            ZelSharedPtrDestruct(&source);
        }
        ZelSharedPtrDestruct(&peer);
    }
    ZelLocalParticipantEndUse_(p);
    return added;
}

static void MediaStarted_(ZelClientMediaSession*, void* userData)
{
    ZelLocalParticipantOnGatheringComplete_(Of_(userData));
}

// The application hears the outcome before the new description is sent. The description goes out
// after a failed check as well as after a successful one.
static void ProcessConnectivityComplete(ZelLocalParticipant* p, ZelBool success)
{
    if (p->callbacks.ConnectivityComplete != NULL)
        p->callbacks.ConnectivityComplete(p, success ? 1 : 0, p->userData);
    if (success)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Connectivity checking successful");
    else
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Connectivity checking failed");
    ZelLocalParticipantSendLocalDescription_(p);
}

static void ConnectivityComplete_(ZelClientMediaSession*, ZelBool success, void* userData)
{
    ProcessConnectivityComplete(Of_(userData), success);
}

// value must point to a ZelTime. The helper receives the lock along with the addresses of the
// activity fields, so this adapter does not take the lock itself.
static void RtpValue_(ZelClientMediaSession*, const void* value, void* userData)
{
    ZelLocalParticipant* p = Of_(userData);
    ZelClientOnMediaActivity_(&p->lock, &p->lastMediaActivity, &p->lastWatchdogReset, &p->watchdog,
                              static_cast<const ZelTime*>(value));
}

// Two kinds of registration: the listener calls take p as their user data, whereas the
// ownerCallbacks slots are plain assignments that replace what was there. The owner callbacks also
// cast their userData to the participant, so the session must be set up to pass p to them; these
// assignments do not do that.
void ZelLocalParticipantRegisterMediaCallbacks_(ZelLocalParticipant* p)
{
    ZelClientMediaSession* s = &p->mediaSession;
    ZelClientMediaSessionAddEncoderCreatedListener(s, EncoderCreated_, p);
    ZelClientMediaSessionAddEncoderReleasedListener(s, EncoderReleased_, p);
    ZelClientMediaSessionAddDecoderCreatedListener(s, DecoderCreated_, p);
    ZelClientMediaSessionAddDecoderReleasedListener(s, DecoderReleased_, p);
    ZelClientMediaSessionAddShowSourceListener(s, SourceShowReceived, p);
    ZelClientMediaSessionAddHideSourceListener(s, SourceHideReceived, p);
    ZelClientMediaSessionCallbacks* c = &s->ownerCallbacks;
    c->processMedia = ProcessMedia_;
    c->transportEvent = TransportEvent_;
    c->rtpFilter = RtpFilter_;
    c->senderEvent = SenderEvent_;
    c->receiverEvent = ReceiverEvent_;
    c->unknownSsrc = UnknownSsrc_;
    c->mediaStarted = MediaStarted_;
    c->connectivityComplete = ConnectivityComplete_;
    c->rtpValue = RtpValue_;
}

/* ---- media connections and addresses ---- */

static ZelBool BuildLocalAddressList_(ZelLocalParticipant* p, ZelVector<ZelTransportAddress>* out)
{
    ZelVector<ZelNetworkInterface> all;
    ZelVectorConstructDefault(&all, p->allocator);
    ZelBool ok = ZelNetworkInterfaceGetInterfaces(&all, p->allocator) &&
                 ZelClientAppendLocalAddresses_(&all, out) && ZelVectorSize(out) != 0;
    ZelVectorDestruct(&all);
    return ok;
}

// Validates and completes all connections before the media session sees any of them, so an error
// in the last one leaves the session unchanged. Results are 0 for success, 2 for a transport kind
// other than 2, 3 when no local address is available, 4 when the session refuses, and 5 when
// copying or extending the data fails. The caller's vector is not modified, because the missing
// parts are filled in on a copy.
int32_t ZelLocalParticipantSetMediaConnections(ZelLocalParticipant* p, const ZelVector<ZelConnection>* connections)
{
    ZelVector<ZelConnection> copy;
    if (ZelVectorConstructCopy(&copy, connections) == NULL)
        return 5;
    int32_t result = 0;
    for (ZelConnection* c = copy.begin; result == 0 && c != copy.end; ++c)
    {
        if (c->transportKind != 2)
        {
            result = 2;
            break;
        }
        for (ZelConnectionComponent* k = c->components.begin; result == 0 && k != c->components.end; ++k)
        {
            // Candidates supplied by the caller are kept; just the components without any get the
            // local addresses.
            if (ZelVectorSize(&k->candidates) != 0)
                continue;
            ZelVector<ZelTransportAddress> addresses;
            ZelVectorConstructDefault(&addresses, p->allocator);
            if (!BuildLocalAddressList_(p, &addresses))
            {
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "No network interfaces found");
                result = 3;
            }
            else if (!ZelVectorSwap(&k->candidates, &addresses))
                result = 5;
            // After a successful swap this vector holds the component's former, empty list, so
            // destructing it does not touch the candidates now in use. After a failure it frees
            // the addresses that were not handed over.
            ZelVectorDestruct(&addresses);
        }
        if (result == 0 && !(ZelConnectionAddOwnExtensionHeaders(c, p->allocator) &&
                             ZelConnectionAddOwnFeedback(c, p->allocator)))
            result = 5;
    }
    if (result == 0)
    {
        {
            ZelMutexHold hold(&p->lock);
            // Set before the session gets the connections, so the flag is already up if gathering
            // completes while that call is still running.
            p->gatheringPending = 1;
        }
        if (!ZelClientMediaSessionSetConnections(&p->mediaSession, &copy))
            result = 4;
    }
    ZelVectorDestruct(&copy);
    if (result == 0)
        ZelLocalParticipantSendLocalDescription_(p);
    return result;
}

ZelBool ZelLocalParticipantClearMediaConnections(ZelLocalParticipant* p)
{
    ZelBool result = ZelClientMediaSessionRemoveAllConnections(&p->mediaSession);
    if (result)
        ZelLocalParticipantSendLocalDescription_(p);
    return result;
}

// connectionIds and media are parallel arrays with count entries each. The description is sent
// once after the loop, so several changed connections cost one description instead of one each.
void ZelLocalParticipantSetLocalReceiveMedia(ZelLocalParticipant* p, const uint32_t* connectionIds,
                                             const ZelVector<ZelSharedPtr>* media, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        ZelClientMediaSessionSetConnectionReceiveMedia(&p->mediaSession, connectionIds[i], &media[i]);
    ZelLocalParticipantSendLocalDescription_(p);
}

// A NULL addresses pointer means that the machine's own interfaces are used. What happens next
// depends on the remote address mode: the list is refused, parked for later or given to the media
// session at once. True can therefore mean parked as well as applied.
ZelBool ZelLocalParticipantSetLocalTransportAddresses(ZelLocalParticipant* p,
                                                      const ZelVector<ZelTransportAddress>* addresses)
{
    ZelVector<ZelTransportAddress> built;
    ZelVectorConstructDefault(&built, p->allocator);
    if (addresses == NULL)
    {
        if (!BuildLocalAddressList_(p, &built))
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "No network interfaces found");
            ZelVectorDestruct(&built);
            return ZEL_FALSE;
        }
        addresses = &built;
    }
    ZelBool result = ZEL_FALSE;
    ZelBool now = ZEL_FALSE;
    {
        ZelMutexHold hold(&p->lock);
        // Mode 0 refuses the list. Mode -1 outside idle parks it until
        // ZelLocalParticipantSetRemoteAddressMode_ collects it; the assignment replaces the list,
        // so of two calls in a row just the second one's addresses remain. In the other cases,
        // including an idle participant with mode -1, the list is applied right after the lock is
        // released.
        if (p->remoteAddressMode == 0)
            result = ZEL_FALSE;
        else if (p->callState != ZEL_LOCALPARTICIPANT_IDLE && p->remoteAddressMode == -1)
            result = ZelVectorAssign(&p->pendingLocalAddresses, addresses) != NULL;
        else
        {
            p->gatheringPending = 1;
            now = ZEL_TRUE;
        }
    }
    if (now)
        result = ZelClientMediaSessionSetLocalTransportAddresses(&p->mediaSession, addresses);
    // Must stay behind the last use of addresses, which points to this vector when the caller
    // passed NULL.
    ZelVectorDestruct(&built);
    return result;
}

/* ---- network monitor ---- */

static void NetworkChanged_(ZelNetworkInterfaceManager*, const ZelVector<ZelNetworkInterface>* interfaces,
                            void* userData)
{
    ZelLocalParticipant* p = Of_(userData);
    ZelLocalParticipantNetworkCallback callback;
    {
        ZelMutexHold hold(&p->lock);
        callback = p->networkCallback;
    }
    if (callback != NULL)
        callback(p, interfaces, p->userData);
}

ZelBool ZelLocalParticipantGetNetworkInterfaces(ZelLocalParticipant* p, ZelVector<ZelNetworkInterface>* out)
{
    // The monitor is started by ZelLocalParticipantSetNetworkCallback, so this returns false until
    // a network callback has been set there.
    return ZelNetworkInterfaceManagerIsStarted(&p->networkMonitor) &&
           ZelNetworkInterfaceManagerGetInterfaces(&p->networkMonitor, out);
}

// Setting the first callback starts the monitor, clearing it stops the monitor, and replacing one
// callback with another leaves it running. Start and stop are called outside the lock because
// NetworkChanged_ takes the same lock on its way to the callback.
ZelBool ZelLocalParticipantSetNetworkCallback(ZelLocalParticipant* p, ZelLocalParticipantNetworkCallback callback)
{
    ZelLocalParticipantNetworkCallback old;
    {
        ZelMutexHold hold(&p->lock);
        old = p->networkCallback;
        // Stored before the monitor starts, so a change reported right away already finds the
        // callback. If the start fails, both copies are cleared again below.
        p->networkCallback = callback;
        p->callbacks.NetworkInterfacesChanged = callback;
    }
    if (old == NULL && callback != NULL && !ZelNetworkInterfaceManagerStart(&p->networkMonitor, NetworkChanged_, p))
    {
        ZelMutexHold hold(&p->lock);
        p->networkCallback = NULL;
        p->callbacks.NetworkInterfacesChanged = NULL;
        return ZEL_FALSE;
    }
    if (old != NULL && callback == NULL)
        ZelNetworkInterfaceManagerStop(&p->networkMonitor);
    return ZEL_TRUE;
}

/* ---- participants ---- */

ZelBool ZelLocalParticipantGetParticipants(ZelLocalParticipant* p, ZelVector_ZelRemoteParticipant* out)
{
    if (!ZelLocalParticipantTakeUse_(p, ZEL_FALSE))
        return ZEL_FALSE;
    ZelClientConference* conference;
    ZelBool ok = ZEL_TRUE;
    {
        ZelMutexHold hold(&p->lock);
        conference = p->conference;
        if (conference == NULL && p->directPeer != NULL)
            ok = ZelVectorPushBack(out, p->directPeer);
    }
    // Called after the lock is released; the use taken above covers the pointer until
    // ZelLocalParticipantEndUse_.
    if (conference != NULL)
        ok = ZelClientConferenceGetParticipants(conference, out);
    ZelLocalParticipantEndUse_(p);
    return ok;
}

// out is constructed only when the result is non-NULL, and the caller must then destruct it. As in
// ZelLocalParticipantGetParticipants, the direct peer is considered only when there is no
// conference.
ZelRemoteParticipant* ZelLocalParticipantFindParticipant(ZelLocalParticipant* p, ZelRemoteParticipant* out,
                                                         const ZelString* id)
{
    if (!ZelLocalParticipantTakeUse_(p, ZEL_FALSE))
        return NULL;
    ZelClientConference* conference;
    ZelRemoteParticipant* found = NULL;
    {
        ZelMutexHold hold(&p->lock);
        conference = p->conference;
        if (conference == NULL && p->directPeer != NULL &&
            ZelStringEqual(ZelRemoteParticipantGetId(p->directPeer), id))
            found = ZelSharedPtrConstructCopy(out, p->directPeer);
    }
    if (conference != NULL)
        found = ZelClientConferenceFindParticipant(conference, out, id);
    ZelLocalParticipantEndUse_(p);
    return found;
}

ZelBool ZelLocalParticipantGetConferenceName(ZelLocalParticipant* p, char* buffer, size_t size)
{
    ZelMutexHold hold(&p->lock);
    if (p->callState != ZEL_LOCALPARTICIPANT_CONNECTED || p->conference == NULL || size == 0)
        return ZEL_FALSE;
    const char* id = ZelStringCStr(&p->conferenceId) != NULL ? ZelStringCStr(&p->conferenceId) : "";
    // The text is cut to fit and always terminated: with size 4, the id "room12" gives "roo" and
    // the function still returns true. The check for size 0 above ensures that there is room for
    // the terminator.
    snprintf(buffer, size, "%s", id);
    return ZEL_TRUE;
}

/* ---- properties, media state and messages ---- */

static ZelBool IsPropertyText_(const char* text)
{
    if (text == NULL)
        return ZEL_FALSE;
    for (const char* c = text; *c != '\0'; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
              *c == '.' || *c == '+' || *c == '-'))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// Each call appends, so adding the same name twice keeps two entries. The local property is
// destructed either way, as the vector holds its own copy.
ZelBool ZelLocalParticipantAddSessionProperty(ZelLocalParticipant* p, const char* name, const char* value)
{
    if (!IsPropertyText_(name) || !IsPropertyText_(value))
        return ZEL_FALSE;
    ZelSessionProperty property;
    if (!ZelSessionPropertyConstructCStr(&property, name, value, p->allocator))
        return ZEL_FALSE;
    ZelBool ok;
    {
        ZelMutexHold hold(&p->lock);
        ok = ZelVectorPushBack(&p->sessionProperties, &property);
    }
    ZelSessionPropertyDestruct(&property);
    return ok;
}

static void SetMediaState_(ZelLocalParticipant* p, int entry, uint8_t value)
{
    ZelParticipantStateUpdate update = {}; /* values too: the member sends what it is given */
    // Treats the update as pairs of bytes, a value followed by a flag marking it as set. Entry 2
    // thus writes bytes 4 and 5. The pairs must stay adjacent and in this order in
    // ZelParticipantStateUpdate, or the wrong fields would be written.
    uint8_t* pair = reinterpret_cast<uint8_t*>(&update) + 2 * entry;
    pair[0] = value;
    pair[1] = 1;
    {
        ZelMutexHold hold(&p->lock);
        // The value is merged into the stored state whether or not there is a conference, so it is
        // kept when the function returns early below. The merge passes just one marked pair, and
        // the conference is later sent that same single change.
        ZelParticipantStateUpdateMerge(&p->mediaState, &update);
    }
    if (!ZelLocalParticipantTakeUse_(p, ZEL_TRUE))
        return;
    ZelClientConference* conference;
    {
        ZelMutexHold hold(&p->lock);
        conference = p->conference;
    }
    ZelClientConferenceSetMediaState(conference, &update);
    ZelLocalParticipantEndUse_(p);
}

void ZelLocalParticipantSetMediaState1(ZelLocalParticipant* p, uint8_t value)
{
    SetMediaState_(p, 0, value);
}

void ZelLocalParticipantSetMediaState2(ZelLocalParticipant* p, uint8_t value)
{
    SetMediaState_(p, 1, value);
}

void ZelLocalParticipantSetMediaState3(ZelLocalParticipant* p, uint8_t value)
{
    SetMediaState_(p, 2, value);
}

// Registering a name again replaces its handler and data. This call does not send anything itself:
// the name becomes known to the other side with the next local description.
ZelBool ZelLocalParticipantRegisterMessageHandler(ZelLocalParticipant* p, const char* name,
                                                  ZelLocalParticipantMessageHandler handler, void* data)
{
    if (name == NULL)
        return ZEL_FALSE;
    ZelHashMapEntry<ZelString, ZelLocalParticipantMessageEntry> entry;
    if (ZelStringConstructCStr(&entry.key, name, p->allocator) == NULL)
        return ZEL_FALSE;
    // handler and data are stored together under one lock, so a reader holding the lock cannot see
    // a new handler with old data.
    entry.value.handler = handler;
    entry.value.data = data;
    ZelBool ok;
    {
        ZelMutexHold hold(&p->lock);
        ZelHashMapNode<ZelString, ZelLocalParticipantMessageEntry>* n = ZelHashMapFind(&p->messageHandlers, &entry.key);
        if (n != ZelHashMapEnd(&p->messageHandlers))
        {
            n->element.value = entry.value;
            ok = ZEL_TRUE;
        }
        else
            ok = ZelHashMapInsert(&p->messageHandlers, &entry).second;
    }
    ZelStringDestruct(&entry.key);
    return ok;
}

ZelBool ZelLocalParticipantGetMessageNames(ZelLocalParticipant* p, ZelVector<ZelString>* out)
{
    ZelMutexHold hold(&p->lock);
    for (const ZelHashMapNode<ZelString, ZelLocalParticipantMessageEntry>* n = ZelHashMapBegin(&p->messageHandlers);
         n != ZelHashMapEnd(&p->messageHandlers); n = n->next)
        if (!ZelVectorPushBack(out, &n->element.key))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// Sends a named command with two numbers, provided that the remote side has announced the name.
// Results are 0 for sent, 1 for a NULL or unannounced name, 2 when there is no connected call with
// a session, and 3 when the key cannot be built or the session fails to send.
int32_t ZelLocalParticipantSendMessage(ZelLocalParticipant* p, const char* name, int32_t first, int32_t second)
{
    if (name == NULL)
        return 1;
    ZelString key;
    if (ZelStringConstructCStr(&key, name, p->allocator) == NULL)
        return 3;
    ZelSignalingSession* session = NULL;
    int32_t result = 0;
    {
        ZelMutexHold hold(&p->lock);
        if (p->callState != ZEL_LOCALPARTICIPANT_CONNECTED || p->session == NULL)
            result = 2;
        else if (ZelHashMapFind(&p->remoteMessageNames, &key) == ZelHashMapEnd(&p->remoteMessageNames))
            result = 1;
        else
        {
            session = p->session;
            // The session is acquired while the lock still guards the pointer; afterwards another
            // thread may drop its reference without ending this one. The send itself then runs
            // without the lock.
            ZelSignalingSessionAcquire(session);
        }
    }
    ZelStringDestruct(&key);
    // session stays NULL exactly when one of the checks under the lock failed, and result then
    // holds the reason.
    if (session == NULL)
        return result;
    int32_t values[2] = {first, second};
    result = session->table->SendCommand(session, const_cast<char*>(name), values) ? 0 : 3;
    ZelSignalingSessionRelease(session);
    return result;
}

/* ---- conference forwarders ---- */

/* Runs f(conference) while CONNECTED with a conference, holding a use; false otherwise. */
template <typename F>
static ZelBool WithConference_(ZelLocalParticipant* p, F f)
{
    if (!ZelLocalParticipantTakeUse_(p, ZEL_TRUE))
        return ZEL_FALSE;
    ZelClientConference* conference;
    {
        ZelMutexHold hold(&p->lock);
        conference = p->conference;
    }
    // f runs without p->lock but inside the use, so it may call into the conference freely. It
    // should not keep the pointer past its return, as the use ends on the next line.
    ZelBool result = f(conference);
    ZelLocalParticipantEndUse_(p);
    return result;
}

int32_t ZelLocalParticipantSendConferenceMessage(ZelLocalParticipant* p, const ZelRemoteParticipant* to,
                                                 const char* protocol, const char* text)
{
    // The starting value 2 survives when WithConference_ does not run the lambda, so it means that
    // there is no connected conference. The lambda itself reports 0 or 3 through the captured
    // variable, which is why its own return value is ignored. A NULL to is passed on as a NULL id.
    int32_t result = 2;
    WithConference_(p, [&](ZelClientConference* c) {
        result = ZelClientConferenceSendMessage(c, to != NULL ? ZelRemoteParticipantGetId(to) : NULL, protocol, text)
                     ? 0
                     : 3;
        return ZEL_TRUE;
    });
    return result;
}

void ZelLocalParticipantSetMaxSendBandwidth(ZelLocalParticipant* p, uint32_t bitRate)
{
    ZelClientMediaSessionSetMaxSendBandwidth(&p->mediaSession, bitRate);
}

void ZelLocalParticipantSetSessionBandwidth(ZelLocalParticipant* p, uint32_t bitRate)
{
    // An unchanged value returns before anything is sent, so repeated calls with the same rate do
    // not cause new descriptions.
    if (ZelClientMediaSessionGetSessionBandwidth(&p->mediaSession) == bitRate)
        return;
    ZelClientMediaSessionSetSessionBandwidth(&p->mediaSession, bitRate);
    ZelLocalParticipantSendLocalDescription_(p);
}

// Takes effect only in a connected conference. Outside one the value is dropped, not stored for
// later, unlike the media state in SetMediaState_.
void ZelLocalParticipantSetMaxSelectedParticipants(ZelLocalParticipant* p, uint32_t count)
{
    WithConference_(p, [&](ZelClientConference* c) {
        ZelClientConferenceSetMaxSelected(c, static_cast<int32_t>(count));
        return ZEL_TRUE;
    });
}

void ZelLocalParticipantSetSelectionMode(ZelLocalParticipant* p, int32_t mode)
{
    WithConference_(p, [&](ZelClientConference* c) {
        ZelClientConferenceSetSelectionMode(c, mode);
        return ZEL_TRUE;
    });
}

// False covers two cases that the caller cannot tell apart: no connected conference, or a
// conference that returned false. The same holds for the forwarders below.
ZelBool ZelLocalParticipantSetConferenceOption(ZelLocalParticipant* p, ZelBool value)
{
    return WithConference_(p, [&](ZelClientConference* c) { return ZelClientConferenceSetOption(c, value); });
}

ZelBool ZelLocalParticipantSendConferenceSetting(ZelLocalParticipant* p, uint32_t value)
{
    return WithConference_(p, [&](ZelClientConference* c) { return ZelClientConferenceSendSetting(c, value); });
}

ZelBool ZelLocalParticipantSendShowParameters(ZelLocalParticipant* p, const uint32_t* order, const uint8_t* flags,
                                              uint8_t defaultFlag, const ZelShowParameters* parameters, uint32_t count,
                                              ZelBool force)
{
    return WithConference_(p, [&](ZelClientConference* c) {
        return ZelClientConferenceSendShowParameters(c, order, flags, defaultFlag, parameters, count, force);
    });
}

ZelBool ZelLocalParticipantSelectParticipantIds(ZelLocalParticipant* p, const ZelVector<ZelString>* selected,
                                                const ZelVector<ZelString>* unselected)
{
    return WithConference_(p,
                           [&](ZelClientConference* c) { return ZelClientConferenceSelectParticipants(c, selected, unselected); });
}

// A NULL vector counts as empty, which lets callers leave out one side of a selection. The loop
// condition repeats the NULL test because it would otherwise read the end pointer through NULL.
static ZelBool AppendIds_(const ZelVector_ZelRemoteParticipant* participants, ZelVector<ZelString>* out)
{
    for (const ZelRemoteParticipant* r = participants != NULL ? participants->begin : NULL;
         participants != NULL && r != participants->end; ++r)
        if (!ZelVectorPushBack(out, ZelRemoteParticipantGetId(r)))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelLocalParticipantSelectParticipants(ZelLocalParticipant* p, const ZelVector_ZelRemoteParticipant* selected,
                                              const ZelVector_ZelRemoteParticipant* unselected)
{
    ZelVector<ZelString> added, removed;
    ZelVectorConstructDefault(&added, p->allocator);
    ZelVectorConstructDefault(&removed, p->allocator);
    // Both id lists must be complete before anything is sent; if one id cannot be copied, the &&
    // chain stops and the conference gets no partial selection.
    ZelBool ok = AppendIds_(selected, &added) && AppendIds_(unselected, &removed) &&
                 ZelLocalParticipantSelectParticipantIds(p, &added, &removed);
    ZelVectorDestruct(&removed);
    ZelVectorDestruct(&added);
    return ok;
}

// Wraps a single participant in a vector and passes it as either the selected or the unselected
// side, with NULL for the other. Selecting one participant thus sends one id to select and an
// empty list to unselect.
static ZelBool SelectOne_(ZelLocalParticipant* p, const ZelRemoteParticipant* participant, ZelBool select)
{
    ZelVector_ZelRemoteParticipant one;
    ZelVectorConstructDefault(&one, p->allocator);
    ZelBool ok = ZelVectorPushBack(&one, participant) &&
                 ZelLocalParticipantSelectParticipants(p, select ? &one : NULL, select ? NULL : &one);
    ZelVectorDestruct(&one);
    return ok;
}

ZelBool ZelLocalParticipantSelectParticipant(ZelLocalParticipant* p, const ZelRemoteParticipant* participant)
{
    return SelectOne_(p, participant, ZEL_TRUE);
}

ZelBool ZelLocalParticipantUnselectParticipant(ZelLocalParticipant* p, const ZelRemoteParticipant* participant)
{
    return SelectOne_(p, participant, ZEL_FALSE);
}
