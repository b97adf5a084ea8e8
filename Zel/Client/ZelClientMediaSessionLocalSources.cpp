/*
 * Keeps a media session's local senders findable by source id and by SSRC, and ties their enabled
 * state to the use count of the connection they send on. Registration picks a connection for the
 * source type, creates a sender and enters it in both maps; unregistration takes the entries out
 * under localSourcesLock, then retires the sender with that lock released. Lookups hand out a
 * retained sender, so callers can work on it without the map lock. The enabled flag changes by
 * exchange, so a repeated enable or disable leaves the counts alone. Where localSourcesLock and
 * the session lock nest, localSourcesLock comes first.
 */
#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelClientSender.h"
#include "Zel/Client/ZelResourceManagerOperations.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Rtp/ZelRtcpAppFeedback.h"
#include "schemas/Protocol/ZelSourceShowList.h"

/* Local source registration, the senders' connection uses and source control. The maps hold plain
   pointers: each entry owns one reference of its sender. */

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

// Only the first SSRC map of a source is used here. Callers read through the pointer without a
// check, so a source must come with at least one entry.
static const ZelSourceSsrcMap* Ssrcs_(const ZelSource* source)
{
    return source->ssrcs.begin;
}

static uint32_t RandomWord_(void)
{
    uint32_t word = 0;
    if (!ZelRandomGetBytes(&word, sizeof word))
    {
        ZelRandomGenerator* fallback = ZelRandomGetDefaultGenerator();
        // The draw lies below the bound, so it is at most 0xFFFFFFFE; adding 1 shifts the range to
        // 1 through 0xFFFFFFFF, and the fallback can neither yield zero nor overflow. The byte
        // path above can yield zero, which the caller filters out.
        word = ZelRandomGeneratorGetUintBelow(fallback, 0xFFFFFFFFu) + 1;
    }
    return word;
}

// Draws random words until one is nonzero, differs from avoid and is in neither SSRC map. Nothing
// is reserved: the number becomes taken only when a source is registered with it, and registration
// checks the local map again.
uint32_t ZelClientMediaSessionNewLocalSsrc(ZelClientMediaSession* s, uint32_t avoid)
{
    for (;;)
    {
        uint32_t ssrc = RandomWord_();
        if (ssrc == 0 || ssrc == avoid)
            continue;
        bool known;
        {
            // The local and remote maps have separate locks, taken one after the other and not
            // nested, so this search adds no lock order between them.
            ZelMutexHold hold(&s->localSourcesLock);
            known = ZelHashMapFind(&s->localSsrcs, &ssrc) != ZelHashMapEnd(&s->localSsrcs);
        }
        if (!known)
        {
            ZelMutexHold hold(&s->remoteSourcesLock);
            known = ZelHashMapFind(&s->remoteSsrcs, &ssrc) != ZelHashMapEnd(&s->remoteSsrcs);
        }
        if (!known)
            return ssrc;
    }
}

// Returns the sender with a reference added for the caller, who must release it, or NULL for an
// unknown id.
ZelClientSender* ZelClientMediaSessionFindSender_(ZelClientMediaSession* s, const ZelString* sourceId)
{
    ZelMutexHold hold(&s->localSourcesLock);
    auto* node = ZelHashMapFind(&s->localSources, sourceId);
    if (node == ZelHashMapEnd(&s->localSources))
        return NULL;
    // Retained before the lock goes: after that, an unregistration could release the map's
    // references and leave the caller with a destroyed sender.
    ZelClientSenderRetain(node->element.value);
    return node->element.value;
}

// Ownership is as in the lookup by id. secondary may be NULL, and on a miss it is left unwritten,
// so its value counts only after a non-NULL result.
ZelClientSender* ZelClientMediaSessionFindSenderBySsrc_(ZelClientMediaSession* s, uint32_t ssrc, ZelBool* secondary)
{
    ZelMutexHold hold(&s->localSourcesLock);
    auto* node = ZelHashMapFind(&s->localSsrcs, &ssrc);
    if (node == ZelHashMapEnd(&s->localSsrcs))
        return NULL;
    ZelClientSender* sender = node->element.value;
    if (secondary != NULL)
        *secondary = ZelClientSenderIsSecondarySsrc(sender, ssrc);
    ZelClientSenderRetain(sender);
    return sender;
}

/* Under the session lock. */
static ZelClientMediaConnectionEntry* EntryOf_(ZelClientMediaSession* s, const ZelMediaConnection* connection)
{
    // The result points into the connection array itself, so it must not be used once the session
    // lock is released.
    for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
        if (ZelMediaConnectionEqual(&e->connection, connection))
            return e;
    return NULL;
}

// Copies under the sender's lock because ZelClientMediaSessionMoveSender_ can replace the
// connection meanwhile. out is constructed here, so it must not already hold a connection, and the
// caller has to release it.
static void ConnectionOf_(ZelClientSender* sender, ZelMediaConnection* out)
{
    ZelMutexHold hold(&sender->lock);
    ZelMediaConnectionConstructCopy(out, &sender->connection);
}

// Belongs to a change of the enabled flag from 0 to 1. Two senders enabled on the same idle
// connection take enableCount from 0 to 2, and the first of them enables the connection.
static void AddConnectionUse_(ZelClientMediaSession* s, ZelClientSender* sender)
{
    ZelMediaConnection connection;
    ConnectionOf_(sender, &connection);
    {
        ZelMutexHold hold(&s->lock);
        ZelClientMediaConnectionEntry* e = EntryOf_(s, &connection);
        if (e != NULL)
        {
            ++e->enableCount;
            // The connection's own flag decides, not the count, so one that is already enabled is
            // not enabled a second time.
            if (!e->connection.impl->enabled.load())
                ZelMediaConnectionEnable(&e->connection);
        }
        // Outside the entry test on purpose of balance: the class count rises even when the
        // connection has no entry, and ReleaseConnectionUse_ lowers it on the same terms.
        ZelBandwidthManagerIncrementCount(&s->bandwidthManager, sender->shaperClass, 1);
    }
    ZelMediaConnectionRelease(&connection);
    /* After the session lock: reallocation takes the local-source lock, which comes first. */
    ZelClientMediaSessionReallocateBandwidth(s);
}

// Gives back what AddConnectionUse_ took. From an enableCount of 2, the first call leaves 1 and
// has the bandwidth shared out again; the second reaches 0, disables the connection and skips the
// reallocation. Not to be called under the session lock, since reallocation takes
// localSourcesLock, which comes before it.
static void ReleaseConnectionUse_(ZelClientMediaSession* s, ZelClientSender* sender)
{
    ZelMediaConnection connection;
    ConnectionOf_(sender, &connection);
    ZelBool stillEnabled = ZEL_FALSE;
    {
        ZelMutexHold hold(&s->lock);
        ZelClientMediaConnectionEntry* e = EntryOf_(s, &connection);
        if (e != NULL)
        {
            // The count may already be 0 when DropConnectionUse_ has cleared it for the whole
            // connection; the test keeps it from going below zero.
            if (e->enableCount > 0)
                --e->enableCount;
            if (e->enableCount == 0)
                ZelMediaConnectionDisable(&e->connection);
            stillEnabled = e->enableCount > 0;
        }
        ZelBandwidthManagerDecrementCount(&s->bandwidthManager, sender->shaperClass, 1);
    }
    ZelMediaConnectionRelease(&connection);
    if (stillEnabled)
        ZelClientMediaSessionReallocateBandwidth(s);
}

/* When every sender goes. */
static void DropConnectionUse_(ZelClientMediaSession* s, ZelClientSender* sender)
{
    // Ends the use of the connection as a whole, not one sender's share: with three enabled
    // senders, the first call takes enableCount from 3 straight to 0. No reallocation follows, so
    // this can run while localSourcesLock is held.
    ZelMediaConnection connection;
    ConnectionOf_(sender, &connection);
    ZelMutexHold hold(&s->lock);
    ZelClientMediaConnectionEntry* e = EntryOf_(s, &connection);
    if (e != NULL)
    {
        if (e->enableCount > 0)
            ZelBandwidthManagerResetCount(&s->bandwidthManager, sender->shaperClass);
        e->enableCount = 0;
        ZelMediaConnectionDisable(&e->connection);
    }
    ZelMediaConnectionRelease(&connection);
}

static void SetSdes_(ZelMediaConnection* connection, uint32_t ssrc, uint32_t item, const char* text)
{
    // An empty connection has no RTP session to write to.
    if (connection->impl == NULL)
        return;
    ZelRtpSession* rtp = &connection->impl->session;
    // The RTCP state lives inside the RTP session, so that session's lock has to cover the change.
    ZelMutexHold hold(&rtp->lock);
    ZelRtcpSessionSetLocalMemberSdesItem(&rtp->rtcp, ssrc, item, text);
}

/* Removes the entries of the id map and the SSRC map a registration made, releasing their
   references. Under localSourcesLock. */
static uint32_t EraseEntries_(ZelClientMediaSession* s, const ZelString* id, const uint32_t* ssrcs, uint32_t count)
{
    // Absent entries are passed over, so a registration can be undone from the point it reached:
    // it passes a count of 0 when only the id entry exists, and 1 when the primary SSRC is in as
    // well.
    uint32_t removed = 0;
    auto* node = ZelHashMapFind(&s->localSources, id);
    if (node != ZelHashMapEnd(&s->localSources))
    {
        ZelHashMapErase(&s->localSources, node);
        ++removed;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        auto* byId = ZelHashMapFind(&s->localSsrcs, &ssrcs[i]);
        if (byId != ZelHashMapEnd(&s->localSsrcs))
        {
            ZelHashMapErase(&s->localSsrcs, byId);
            ++removed;
        }
    }
    return removed;
}

// Returns the new sender, or NULL with the reason in status. The pointer carries no reference for
// the caller: the creation reference goes to the id map, and the primary and secondary SSRC
// entries add one each, so a source with both SSRCs ends up with three. A caller who needs the
// sender past its unregistration must retain it.
ZelClientSender* ZelClientMediaSessionRegisterLocalSource(ZelClientMediaSession* s, const ZelSource* source,
                                                          uint32_t senderOption, uint32_t* status)
{
    ZelMediaConnection connection;
    // The connection is released on the failure path too, so the search must leave it releasable
    // even when it finds nothing. ZelClientMediaSessionMoveSender_ relies on the same.
    if (!ZelClientMediaSessionFindConnectionForSourceType_(s, source->type, &connection))
    {
        ZelMediaConnectionRelease(&connection);
        *status = ZEL_REGISTER_NO_CONNECTION;
        return NULL;
    }
    const ZelSourceSsrcMap* ssrcs = Ssrcs_(source);
    const char* name = ZelStringCStr(&source->name);
    {
        // An early check, so that a plain duplicate costs no sender. The lock is dropped again
        // before the sender is created, so the answer can be out of date by the time of the second
        // lock; the insert results below settle it.
        ZelMutexHold hold(&s->localSourcesLock);
        ZelBool duplicate = ZelHashMapFind(&s->localSources, &source->id) != ZelHashMapEnd(&s->localSources) ||
                            ZelHashMapFind(&s->localSsrcs, &ssrcs->ssrc) != ZelHashMapEnd(&s->localSsrcs) ||
                            (ssrcs->hasSecondarySsrc &&
                             ZelHashMapFind(&s->localSsrcs, &ssrcs->secondarySsrc) != ZelHashMapEnd(&s->localSsrcs));
        if (duplicate)
        {
            if (ssrcs->hasSecondarySsrc)
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                        "Register of local source '%s' failed. Source with primary ssrc %u and/or secondary ssrc %u already exists.",
                        name, (unsigned)ssrcs->ssrc, (unsigned)ssrcs->secondarySsrc);
            else
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                        "Register of local source '%s' failed. Source with primary ssrc %u already exists.", name,
                        (unsigned)ssrcs->ssrc);
            ZelMediaConnectionRelease(&connection);
            *status = ZEL_REGISTER_DUPLICATE;
            return NULL;
        }
    }
    ZelHashMapEntry<ZelString, ZelClientSender*> byId;
    if (ZelStringConstructCopy(&byId.key, &source->id) == NULL)
    {
        ZelMediaConnectionRelease(&connection);
        *status = ZEL_REGISTER_NO_MEMORY;
        return NULL;
    }
    ZelClientSender* sender = ZelClientSenderCreate(source, s, &connection, senderOption, s->allocator);
    if (sender == NULL)
    {
        ZelStringDestruct(&byId.key);
        ZelMediaConnectionRelease(&connection);
        *status = ZEL_REGISTER_NO_SENDER;
        return NULL;
    }
    byId.value = sender;
    // Held until the function returns, so no other holder of this lock sees a half-made or
    // rolled-back registration. The RTP session lock that SetSdes_ takes nests inside it.
    ZelMutexHold hold(&s->localSourcesLock);
    uint32_t failure = ZEL_REGISTER_OK;
    if (!ZelHashMapInsert(&s->localSources, &byId).second)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Failed while inserting data to source id map with source id %s.",
                ZelStringCStr(&source->id));
        failure = ZEL_REGISTER_DUPLICATE;
    }
    else
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Local source id %s registered.", ZelStringCStr(&source->id));
        ZelHashMapEntry<uint32_t, ZelClientSender*> bySsrc = {ssrcs->ssrc, sender};
        if (!ZelHashMapInsert(&s->localSsrcs, &bySsrc).second)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Failed while inserting data to the ssrc map %u.",
                    (unsigned)ssrcs->ssrc);
            // Only the id entry exists so far, and it stands for the creation reference, which the
            // common failure exit gives back. No extra release is due here.
            EraseEntries_(s, &source->id, NULL, 0);
            failure = ZEL_REGISTER_DUPLICATE;
        }
        else
        {
            ZelClientSenderRetain(sender);
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Local primary ssrc %u registered.", (unsigned)ssrcs->ssrc);
            if (ssrcs->hasSecondarySsrc)
            {
                bySsrc.key = ssrcs->secondarySsrc;
                if (!ZelHashMapInsert(&s->localSsrcs, &bySsrc).second)
                {
                    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Failed while inserting data to the ssrc map %u (secondary).",
                            (unsigned)ssrcs->secondarySsrc);
                    // Two entries go, the id's and the primary SSRC's. The release that follows
                    // returns the primary's reference, and the common failure exit returns the
                    // creation reference, so both are accounted for.
                    EraseEntries_(s, &source->id, &ssrcs->ssrc, 1);
                    ZelClientSenderRelease(sender);
                    failure = ZEL_REGISTER_NO_MEMORY;
                }
                else
                {
                    ZelClientSenderRetain(sender);
                    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Local secondary ssrc %u registered.",
                            (unsigned)ssrcs->secondarySsrc);
                }
            }
        }
    }
    // The key copy is this function's to destroy whether or not the inserts worked.
    ZelStringDestruct(&byId.key);
    if (failure != ZEL_REGISTER_OK)
    {
        ZelClientSenderRelease(sender);
        ZelMediaConnectionRelease(&connection);
        *status = failure;
        return NULL;
    }
    // Done only once the map entries stand, so a failed registration leaves no descriptions on the
    // connection. The participant id goes under item 1 for both SSRCs, the source name under item
    // 2 for the primary alone.
    SetSdes_(&connection, ssrcs->ssrc, 1, ZelStringCStr(&s->participantId));
    SetSdes_(&connection, ssrcs->ssrc, 2, name);
    if (ssrcs->hasSecondarySsrc)
        SetSdes_(&connection, ssrcs->secondarySsrc, 1, ZelStringCStr(&s->participantId));
    ZelMediaConnectionRelease(&connection);
    *status = ZEL_REGISTER_OK;
    return sender;
}

/* The end of a sender's registration, after its map entries are gone. */
static void RetireSender_(ZelClientMediaSession* s, ZelClientSender* sender, ZelBool dropUse)
{
    // The caller must still hold the references of the erased entries, or the sender could be
    // destroyed partway through. It must also have let go of localSourcesLock, which a
    // reallocation from here takes.
    const ZelSourceSsrcMap* ssrcs = Ssrcs_(&sender->source);
    ZelMediaConnection connection;
    ConnectionOf_(sender, &connection);
    // Only the removal of a single source takes its SSRCs off the connection and its packets out
    // of the bandwidth manager; when all senders go, this part is skipped.
    if (!dropUse)
    {
        if (ssrcs->hasSecondarySsrc)
            ZelMediaConnectionRemoveLocalSource(&connection, ssrcs->secondarySsrc, "unregistered");
        ZelMediaConnectionRemoveLocalSource(&connection, ssrcs->ssrc, "unregistered");
        ZelBandwidthManagerRemoveSourcePackets(&s->bandwidthManager, sender->shaperClass, ssrcs->ssrc, 0, 0);
    }
    ZelMediaConnectionRelease(&connection);
    // The exchange lets just one caller give the use back. If ZelClientMediaSessionDisableEncoder
    // came first, the flag is already 0 and the count is not lowered twice.
    if (sender->enabled.exchange(0))
    {
        if (dropUse)
            DropConnectionUse_(s, sender);
        else
            ReleaseConnectionUse_(s, sender);
    }
    ZelClientMediaSessionStopSender_(s, sender);
    ZelClientMediaSessionResetClassThresholds_(s, sender);
}

// Looks the sender up by id and counts in references the map entries it takes out: one for the id,
// plus one for each SSRC entry that points to this same sender, so between 1 and 3. That many
// references are released at the end. An unknown id is logged and changes nothing.
void ZelClientMediaSessionUnregisterLocalSource(ZelClientMediaSession* s, const ZelSource* source)
{
    const ZelSourceSsrcMap* ssrcs = Ssrcs_(source);
    ZelClientSender* sender = NULL;
    uint32_t references = 0;
    {
        ZelMutexHold hold(&s->localSourcesLock);
        auto* node = ZelHashMapFind(&s->localSources, &source->id);
        if (node == ZelHashMapEnd(&s->localSources))
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Cannot unregister local source %s. Not found.",
                    ZelStringCStr(&source->id));
            return;
        }
        sender = node->element.value;
        ZelHashMapErase(&s->localSources, node);
        references = 1;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Local source %s unregistered.", ZelStringCStr(&source->id));
        /* An entry another sender holds is not this one's to take, nor its reference to give back. */
        auto* primary = ZelHashMapFind(&s->localSsrcs, &ssrcs->ssrc);
        if (primary == ZelHashMapEnd(&s->localSsrcs) || primary->element.value != sender)
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Cannot unregister local ssrc %u. Not found.",
                    (unsigned)ssrcs->ssrc);
        else
        {
            ZelHashMapErase(&s->localSsrcs, primary);
            ++references;
        }
        if (ssrcs->hasSecondarySsrc)
        {
            auto* secondary = ZelHashMapFind(&s->localSsrcs, &ssrcs->secondarySsrc);
            if (secondary != ZelHashMapEnd(&s->localSsrcs) && secondary->element.value == sender)
            {
                ZelHashMapErase(&s->localSsrcs, secondary);
                ++references;
                ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Local secondary ssrc %u unregistered.",
                        (unsigned)ssrcs->secondarySsrc);
            }
        }
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Local ssrc %u unregistered.", (unsigned)ssrcs->ssrc);
    }
    // Comes before the releases because they may destroy the sender.
    RetireSender_(s, sender, ZEL_FALSE);
    while (references-- > 0)
        ZelClientSenderRelease(sender);
}

void ZelClientMediaSessionUnregisterAllLocalSources(ZelClientMediaSession* s)
{
    // The list takes over the maps' references without retaining. A sender with two SSRCs
    // therefore appears three times, is retired once and released three times.
    ZelVector<ZelClientSender*> senders;
    ZelVectorConstructDefault(&senders, s->allocator);
    {
        ZelMutexHold hold(&s->localSourcesLock);
        /* One reference per map entry: the id map's senders, then one more per SSRC entry. */
        for (auto* n = ZelHashMapBegin(&s->localSources); n != ZelHashMapEnd(&s->localSources); n = n->next)
            ZelVectorPushBack(&senders, &n->element.value);
        for (auto* n = ZelHashMapBegin(&s->localSsrcs); n != ZelHashMapEnd(&s->localSsrcs); n = n->next)
            ZelVectorPushBack(&senders, &n->element.value);
        ZelHashMapClear(&s->localSsrcs);
        ZelHashMapClear(&s->localSources);
    }
    for (ZelClientSender** p = senders.begin; p != senders.end; ++p)
    {
        ZelClientSender* sender = *p;
        ZelBool first = ZEL_TRUE;
        // Looks for the same pointer at earlier positions, so that a sender is retired only where
        // it first appears. In a list A, B, A, B the first two are retired and the last two
        // skipped.
        for (ZelClientSender** q = senders.begin; q != p; ++q)
            first &= *q != sender;
        if (!first)
            continue;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Local source %s unregistered.", ZelStringCStr(&sender->source.id));
        RetireSender_(s, sender, ZEL_TRUE);
    }
    // A separate pass, so that the senders are retired while the references taken from the maps
    // still stand.
    for (ZelClientSender** p = senders.begin; p != senders.end; ++p)
        ZelClientSenderRelease(*p);
    ZelVectorDestruct(&senders);
}

// Replaces the list's content with the registered senders, retained for the caller. Clearing
// releases nothing, so a list filled earlier must first go through
// ZelClientMediaSessionReleaseSenders_.
void ZelClientMediaSessionCollectSenders_(ZelClientMediaSession* s, ZelVector<ZelClientSender*>* senders)
{
    ZelMutexHold hold(&s->localSourcesLock);
    ZelVectorClear(senders);
    // Walks the id map, where a sender stands once; the SSRC map would give a sender with two
    // SSRCs twice. A sender whose push fails is not retained, so the list and the references held
    // for it agree.
    for (auto* n = ZelHashMapBegin(&s->localSources); n != ZelHashMapEnd(&s->localSources); n = n->next)
        if (ZelVectorPushBack(senders, &n->element.value))
            ZelClientSenderRetain(n->element.value);
}

void ZelClientMediaSessionReleaseSenders_(ZelClientMediaSession*, ZelVector<ZelClientSender*>* senders)
{
    for (ZelClientSender** p = senders->begin; p != senders->end; ++p)
        ZelClientSenderRelease(*p);
    // Emptied so that a second call on the same list releases nothing again.
    ZelVectorClear(senders);
}

/* Under the session lock (recursive): a sender whose connection left takes the one its source type
   finds now, with its use when it is enabled. */
void ZelClientMediaSessionMoveSender_(ZelClientMediaSession* s, ZelClientSender* sender)
{
    // Does nothing while the sender's connection has an entry that is not rejected. Otherwise only
    // the new connection's use count is raised; the bandwidth manager's class count stays as it
    // is.
    ZelMediaConnection current;
    ConnectionOf_(sender, &current);
    ZelClientMediaConnectionEntry* e = EntryOf_(s, &current);
    ZelBool gone = e == NULL || e->rejected;
    ZelMediaConnectionRelease(&current);
    if (!gone)
        return;
    ZelMediaConnection replacement;
    ZelBool found = ZelClientMediaSessionFindConnectionForSourceType_(s, sender->source.type, &replacement);
    {
        /* Also when nothing is found: the dropped connection must not stay in use. */
        ZelMutexHold hold(&sender->lock);
        // The sender's lock nests inside the session lock here. The connection use helpers copy
        // the connection and let go of the sender's lock before taking the session lock, so they
        // do not lock in the reverse order.
        ZelMediaConnectionAssign(&sender->connection, &replacement);
    }
    if (found)
    {
        ZelClientMediaConnectionEntry* target = EntryOf_(s, &replacement);
        // A disabled sender changes connection without being counted; a later enable reads the new
        // connection and adds the use then.
        if (target != NULL && sender->enabled)
        {
            ++target->enableCount;
            if (!target->connection.impl->enabled.load())
                ZelMediaConnectionEnable(&target->connection);
        }
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "No matching media connection found for source type %s",
                ZelSourceTypeGetName((ZelSourceType)sender->source.type));
    ZelMediaConnectionRelease(&replacement);
}

void ZelClientMediaSessionStopSender_(ZelClientMediaSession*, ZelClientSender* sender)
{
    ZelClientSenderClearEncoder(sender);
}

/* ---- encoders ---- */

static void ResetEncoder_(ZelClientSender* sender)
{
    // The encoder comes with a reference, released after the reset. encoderActive is cleared even
    // when there is no encoder.
    ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
    if (encoder != NULL)
    {
        encoder->ops->Reset(encoder);
        ZelMediaEncoderRelease(encoder);
    }
    sender->encoderActive = 0;
}

// Can be called again on an enabled source to change its parameters: these are passed on each
// time, while the encoder reset and the connection use happen only when the flag goes from 0 to 1.
// An unknown source is ignored without a log entry.
void ZelClientMediaSessionEnableEncoder(ZelClientMediaSession* s, const ZelSource* source,
                                        const ZelShowParameters* parameters)
{
    ZelClientSender* sender = ZelClientMediaSessionFindSender_(s, &source->id);
    if (sender == NULL)
        return;
    ZelShowParameters shown;
    if (parameters != NULL)
        shown = *parameters;
    else
        memset(&shown, 0, sizeof shown);
    ZelResourceManagerSetSourceShow(&s->resourceManager, &source->id, &shown);
    if (parameters != NULL)
        ZelClientSenderSetServerParameters(sender, parameters);
    if (!sender->enabled.exchange(1))
    {
        {
            ZelMutexHold hold(&sender->lock);
            sender->hasSent = 0;
        }
        ResetEncoder_(sender);
        AddConnectionUse_(s, sender);
    }
    ZelClientSenderRelease(sender);
}

void ZelClientMediaSessionDisableEncoder(ZelClientMediaSession* s, const ZelSource* source)
{
    ZelClientSender* sender = ZelClientMediaSessionFindSender_(s, &source->id);
    if (sender == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Cannot find a sender for source: %s", ZelStringCStr(&source->id));
        return;
    }
    // A second disable finds the flag at 0 and does nothing more, so the connection loses one use
    // per enable.
    if (sender->enabled.exchange(0))
    {
        ResetEncoder_(sender);
        ZelBandwidthManagerRemoveSourcePackets(&s->bandwidthManager, sender->shaperClass,
                                               ZelClientSenderGetPrimarySsrc(sender), 0, 0);
        ReleaseConnectionUse_(s, sender);
    }
    ZelClientSenderRelease(sender);
}

void ZelClientMediaSessionDisableAllEncoders(ZelClientMediaSession* s)
{
    // The lock stays held over the whole walk, which DropConnectionUse_ allows: it takes the
    // session lock second and does not reallocate. Senders stay registered, and their encoders are
    // not reset here.
    ZelMutexHold hold(&s->localSourcesLock);
    for (auto* n = ZelHashMapBegin(&s->localSources); n != ZelHashMapEnd(&s->localSources); n = n->next)
        if (n->element.value->enabled.exchange(0))
            DropConnectionUse_(s, n->element.value);
}

// Returns false only when the source is not registered. The enabled flag and the connection's use
// are left as they are.
ZelBool ZelClientMediaSessionSetSourceShowParameters(ZelClientMediaSession* s, const ZelSource* source,
                                                     const ZelShowParameters* parameters)
{
    ZelClientSender* sender = ZelClientMediaSessionFindSender_(s, &source->id);
    if (sender == NULL)
        return ZEL_FALSE;
    ZelClientSenderSetServerParameters(sender, parameters);
    ZelClientSenderRelease(sender);
    return ZEL_TRUE;
}

// Passes the frame on only if the sender's connection is not empty, has an entry in the session
// and that entry has its destination set; otherwise the result is the not-connected status.
int32_t ZelClientMediaSessionSendFrame(ZelClientMediaSession* s, const ZelSource* source, const ZelSharedPtr* frame)
{
    ZelClientSender* sender = ZelClientMediaSessionFindSender_(s, &source->id);
    if (sender == NULL)
        return ZEL_CLIENTSENDER_NOT_REGISTERED;
    ZelMediaConnection connection;
    ConnectionOf_(sender, &connection);
    ZelBool ready = ZEL_FALSE;
    if (connection.impl != NULL)
    {
        ZelMutexHold hold(&s->lock);
        ZelClientMediaConnectionEntry* e = EntryOf_(s, &connection);
        ready = e != NULL && e->destinationSet;
    }
    ZelMediaConnectionRelease(&connection);
    // Encoding runs outside the session and local-source locks, so a slow frame does not hold up
    // other users of the session. The reference from the lookup keeps the sender alive if it is
    // unregistered meanwhile.
    int32_t status = ready ? ZelClientSenderEncode(sender, frame) : (int32_t)ZEL_CLIENTSENDER_NOT_CONNECTED;
    ZelClientSenderRelease(sender);
    return status;
}

/* ---- show and hide from the peer ---- */

ZelBool ZelClientMediaSessionProcessShowHideLocalSource(ZelClientMediaSession* s, const ZelSource* source,
                                                        uint32_t, const ZelVector<ZelRtcpShowParameter>* entries)
{
    // Returns false only when the record cannot be built; a show and a hide both count as
    // processed.
    ZelSourceShowParameters record;
    if (ZelSourceShowParametersConstructFromShowList(&record, entries) == NULL)
        return ZEL_FALSE;
    uint64_t enable = 0;
    // The last entry of type 1 wins, and only the value 1 means show. Values 1 then 0 give a hide,
    // and so does a list with no such entry.
    for (const ZelRtcpShowParameter* p = entries->begin; p != entries->end; ++p)
        if (p->type == 1)
            enable = p->value;
    typedef void (*ShowListener)(ZelClientMediaSession*, const ZelSource*, const ZelSourceShowParameters*, void*);
    typedef void (*HideListener)(ZelClientMediaSession*, const ZelSource*, void*);
    if (enable == 1)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Processing show source from peer");
        // Listeners are called in list order, with no lock taken here. The cast must match the
        // signature the callback was defined with, since calling through a different function type
        // is undefined.
        for (ZelClientMediaSessionListener* l = s->showSourceListeners.begin; l != s->showSourceListeners.end; ++l)
            reinterpret_cast<ShowListener>(l->callback)(s, source, &record, l->userData);
        ZelShowParameters shown;
        // Follows the listeners, so they run before the resource manager learns the new
        // parameters. The hide branch tells only its listeners and leaves the resource manager
        // alone.
        ZelResourceManagerSetSourceShow(&s->resourceManager, &source->id,
                                        ZelShowParametersConstructFromSourceShowParameters(&shown, &record));
    }
    else
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Processing hide source from peer");
        for (ZelClientMediaSessionListener* l = s->hideSourceListeners.begin; l != s->hideSourceListeners.end; ++l)
            reinterpret_cast<HideListener>(l->callback)(s, source, l->userData);
    }
    return ZEL_TRUE;
}
