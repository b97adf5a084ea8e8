#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Os/ZelLog.h"
#include "schemas/Protocol/ZelSourceShowList.h"

/* Remote source registration: every receiver sits in the id map and under each of its SSRCs, with one
   reference per entry. */

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

static const ZelSourceSsrcMap* Ssrcs_(const ZelSource* source)
{
    return &source->ssrcs.begin[0];
}

static const char* TypeName_(int32_t type)
{
    const char* name = ZelSourceTypeGetName((ZelSourceType)type);
    return name != NULL ? name : "unknown";
}

/* Under remoteSourcesLock. */
static ZelBool InsertSsrc_(ZelClientMediaSession* s, uint32_t ssrc, ZelClientReceiver* receiver)
{
    ZelHashMapEntry<uint32_t, ZelClientReceiver*> entry = {ssrc, receiver};
    ZelPair<ZelHashMapNode<uint32_t, ZelClientReceiver*>*, ZelBool> at = ZelHashMapInsert(&s->remoteSsrcs, &entry);
    if (at.first == NULL || !at.second)
        return ZEL_FALSE;
    ZelClientReceiverRetain(receiver);
    return ZEL_TRUE;
}

/* Under remoteSourcesLock: the entry's receiver, its reference left to the caller. */
static ZelClientReceiver* TakeSsrc_(ZelClientMediaSession* s, uint32_t ssrc)
{
    ZelHashMapNode<uint32_t, ZelClientReceiver*>* node = ZelHashMapFind(&s->remoteSsrcs, &ssrc);
    if (node == ZelHashMapEnd(&s->remoteSsrcs))
        return NULL;
    ZelClientReceiver* receiver = node->element.value;
    ZelHashMapErase(&s->remoteSsrcs, node);
    return receiver;
}

static void LeaveDecoderLru_(ZelClientMediaSession* s, ZelClientReceiver* receiver)
{
    if (!receiver->inDecoderLru)
        return;
    ZelListErase(&s->decoderLru, receiver->decoderLruNode);
    receiver->decoderLruNode = NULL;
    receiver->inDecoderLru = 0;
    --s->decoderLruCount;
}

ZelClientReceiver* ZelClientMediaSessionRegisterRemoteSource(ZelClientMediaSession* s, const ZelSource* source,
                                                             uintptr_t index, ZelBool* indexTaken)
{
    if (indexTaken != NULL)
        *indexTaken = ZEL_FALSE;
    const char* id = ZelStringCStr(&source->id);
    const ZelSourceSsrcMap* ssrcs = Ssrcs_(source);
    ZelMediaConnection connection;
    if (!ZelClientMediaSessionFindConnectionForSourceType_(s, source->type, &connection))
    {
        ZelMediaConnectionRelease(&connection);
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Cannot find a matching media connection for sourceType: %s",
                TypeName_(source->type));
        return NULL;
    }
    {
        ZelMutexHold hold(&s->remoteSourcesLock);
        if (ZelHashMapFind(&s->remoteSources, &source->id) != ZelHashMapEnd(&s->remoteSources) ||
            ZelHashMapFind(&s->remoteSsrcs, &ssrcs->ssrc) != ZelHashMapEnd(&s->remoteSsrcs) ||
            (ssrcs->hasSecondarySsrc &&
             ZelHashMapFind(&s->remoteSsrcs, &ssrcs->secondarySsrc) != ZelHashMapEnd(&s->remoteSsrcs)))
        {
            if (ssrcs->hasSecondarySsrc)
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                        "Register of remote source '%s' failed. Source with primary ssrc %u and/or secondary ssrc %u already exists.",
                        id, ssrcs->ssrc, ssrcs->secondarySsrc);
            else
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                        "Register of remote source '%s' failed. Source with primary ssrc %u already exists.", id,
                        ssrcs->ssrc);
            ZelMediaConnectionRelease(&connection);
            return NULL;
        }
    }
    ZelClientReceiver* receiver = ZelClientReceiverCreate(source, s, &connection, index, s->allocator);
    ZelMediaConnectionRelease(&connection);
    if (receiver == NULL)
        return NULL;
    if (indexTaken != NULL)
        *indexTaken = ZEL_TRUE;
    {
        ZelMutexHold hold(&s->remoteSourcesLock);
        ZelHashMapEntry<ZelString, ZelClientReceiver*> entry;
        entry.value = receiver;
        ZelBool inserted = ZEL_FALSE;
        if (ZelStringConstructCopy(&entry.key, &source->id) != NULL)
        {
            ZelPair<ZelHashMapNode<ZelString, ZelClientReceiver*>*, ZelBool> at =
                ZelHashMapInsert(&s->remoteSources, &entry);
            inserted = at.first != NULL && at.second;
            ZelStringDestruct(&entry.key);
        }
        if (!inserted)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Failed while inserting data to source id map with source id %s.",
                    id);
            goto failed;
        }
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Remote source id %s registered.", id);
        /* The id entry keeps the construction reference. */
        if (!InsertSsrc_(s, ssrcs->ssrc, receiver))
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Failed while inserting data to the ssrc map %u.", ssrcs->ssrc);
            ZelHashMapEraseKey(&s->remoteSources, &source->id);
            goto failed;
        }
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Remote primary ssrc %u registered.", ssrcs->ssrc);
        if (ssrcs->hasSecondarySsrc)
        {
            if (!InsertSsrc_(s, ssrcs->secondarySsrc, receiver))
            {
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Failed while inserting data to the ssrc map %u (secondary).",
                        ssrcs->secondarySsrc);
                TakeSsrc_(s, ssrcs->ssrc);
                ZelClientReceiverRelease(receiver);
                ZelHashMapEraseKey(&s->remoteSources, &source->id);
                goto failed;
            }
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Remote secondary ssrc %u registered.", ssrcs->secondarySsrc);
        }
    }
    return receiver;
failed:
    ZelClientReceiverRelease(receiver);
    return NULL;
}

void ZelClientMediaSessionUnregisterRemoteSource(ZelClientMediaSession* s, const ZelSource* source)
{
    const ZelSourceSsrcMap* ssrcs = Ssrcs_(source);
    ZelClientReceiver* released[3] = {NULL, NULL, NULL};
    {
        ZelMutexHold hold(&s->remoteSourcesLock);
        ZelHashMapNode<ZelString, ZelClientReceiver*>* node = ZelHashMapFind(&s->remoteSources, &source->id);
        if (node == ZelHashMapEnd(&s->remoteSources))
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Cannot unregister remote source %s. Not found.",
                    ZelStringCStr(&source->id));
            return;
        }
        released[0] = node->element.value;
        ZelHashMapErase(&s->remoteSources, node);
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Remote source %s unregistered.", ZelStringCStr(&source->id));
        LeaveDecoderLru_(s, released[0]);
        released[1] = TakeSsrc_(s, ssrcs->ssrc);
        if (released[1] == NULL)
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Cannot unregister remote ssrc %u. Not found.", ssrcs->ssrc);
        if (ssrcs->hasSecondarySsrc)
        {
            released[2] = TakeSsrc_(s, ssrcs->secondarySsrc);
            if (released[2] != NULL)
                ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Remote secondary source %u unregistered.",
                        ssrcs->secondarySsrc);
        }
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Remote ssrc %u unregistered.", ssrcs->ssrc);
    }
    for (ZelClientReceiver* r : released)
        if (r != NULL)
            ZelClientReceiverRelease(r);
}

void ZelClientMediaSessionUnregisterAllRemoteSources(ZelClientMediaSession* s)
{
    ZelVector<ZelClientReceiver*> byId;
    ZelVector<ZelClientReceiver*> bySsrc;
    ZelVectorConstructDefault(&byId, s->allocator);
    ZelVectorConstructDefault(&bySsrc, s->allocator);
    {
        ZelMutexHold hold(&s->remoteSourcesLock);
        ZelVectorReserve(&byId, ZelHashMapSize(&s->remoteSources));
        ZelVectorReserve(&bySsrc, ZelHashMapSize(&s->remoteSsrcs));
        for (auto* n = ZelHashMapBegin(&s->remoteSources); n != ZelHashMapEnd(&s->remoteSources); n = n->next)
            ZelVectorPushBack(&byId, &n->element.value);
        for (auto* n = ZelHashMapBegin(&s->remoteSsrcs); n != ZelHashMapEnd(&s->remoteSsrcs); n = n->next)
            ZelVectorPushBack(&bySsrc, &n->element.value);
        for (auto* n = ZelListBegin(&s->decoderLru); n != ZelListEnd(&s->decoderLru); n = n->next)
        {
            n->element->inDecoderLru = 0;
            n->element->decoderLruNode = NULL;
        }
        ZelListClear(&s->decoderLru);
        s->decoderLruCount = 0;
        ZelHashMapClear(&s->remoteSsrcs);
        ZelHashMapClear(&s->remoteSources);
    }
    for (ZelClientReceiver** r = byId.begin; r != byId.end; ++r)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Remote source %s unregistered.",
                ZelStringCStr(&ZelClientReceiverGetSource(*r)->id));
        ZelClientReceiverRelease(*r);
    }
    for (ZelClientReceiver** r = bySsrc.begin; r != bySsrc.end; ++r)
        ZelClientReceiverRelease(*r);
    ZelVectorDestruct(&bySsrc);
    ZelVectorDestruct(&byId);
}

/* ---- lookups ---- */

ZelClientReceiver* ZelClientMediaSessionFindReceiver_(ZelClientMediaSession* s, const ZelString* sourceId)
{
    ZelMutexHold hold(&s->remoteSourcesLock);
    auto* node = ZelHashMapFind(&s->remoteSources, sourceId);
    if (node == ZelHashMapEnd(&s->remoteSources))
        return NULL;
    ZelClientReceiverRetain(node->element.value);
    return node->element.value;
}

ZelClientReceiver* ZelClientMediaSessionFindReceiverBySsrc_(ZelClientMediaSession* s, uint32_t ssrc)
{
    ZelMutexHold hold(&s->remoteSourcesLock);
    auto* node = ZelHashMapFind(&s->remoteSsrcs, &ssrc);
    if (node == ZelHashMapEnd(&s->remoteSsrcs))
        return NULL;
    ZelClientReceiverRetain(node->element.value);
    return node->element.value;
}

ZelClientReceiver* ZelClientMediaSessionFindPrimaryReceiverBySsrc_(ZelClientMediaSession* s, uint32_t ssrc,
                                                                   ZelBool* isSecondary)
{
    *isSecondary = ZEL_FALSE;
    ZelMutexHold hold(&s->remoteSourcesLock);
    auto* node = ZelHashMapFind(&s->remoteSsrcs, &ssrc);
    if (node == ZelHashMapEnd(&s->remoteSsrcs))
        return NULL;
    ZelClientReceiver* receiver = node->element.value;
    if (ZelClientReceiverGetPrimarySsrc(receiver) != ssrc)
    {
        *isSecondary = ZEL_TRUE;
        return NULL;
    }
    ZelClientReceiverRetain(receiver);
    return receiver;
}

void ZelClientMediaSessionClearDecoder(ZelClientMediaSession* s, const ZelSource* source)
{
    ZelClientReceiver* receiver = ZelClientMediaSessionFindReceiver_(s, &source->id);
    if (receiver == NULL)
        return;
    ZelClientReceiverClearDecoder(receiver);
    ZelClientReceiverRelease(receiver);
}

ZelBool ZelClientMediaSessionGetReceiverStatistics(ZelClientMediaSession* s, const ZelSource* source,
                                                   ZelClientReceiverStats* out)
{
    ZelClientReceiver* receiver = ZelClientMediaSessionFindReceiver_(s, &source->id);
    if (receiver == NULL)
        return ZEL_FALSE;
    ZelClientReceiverGetStats(receiver, out);
    ZelClientReceiverRelease(receiver);
    return ZEL_TRUE;
}

ZelBool ZelClientMediaSessionGetDecoder(ZelClientMediaSession* s, const ZelSource* source, ZelSharedPtr* out)
{
    ZelClientReceiver* receiver = ZelClientMediaSessionFindReceiver_(s, &source->id);
    if (receiver == NULL)
        return ZEL_FALSE;
    ZelBool found = ZelClientReceiverGetMedia(receiver, out);
    ZelClientReceiverRelease(receiver);
    return found;
}

uint32_t ZelClientMediaSessionGetVideoDecoderAverage(ZelClientMediaSession* s)
{
    ZelVector<ZelClientReceiver*> receivers;
    ZelVectorConstructDefault(&receivers, s->allocator);
    {
        ZelMutexHold hold(&s->remoteSourcesLock);
        for (auto* n = ZelHashMapBegin(&s->remoteSources); n != ZelHashMapEnd(&s->remoteSources); n = n->next)
        {
            int32_t type = ZelClientReceiverGetSourceType(n->element.value);
            if ((type == 2 || type == 3) && ZelVectorPushBack(&receivers, &n->element.value))
                ZelClientReceiverRetain(n->element.value);
        }
    }
    /* The loads are read outside the lock: each asks a decoder. */
    uint64_t sum = 0;
    uint32_t count = 0;
    for (ZelClientReceiver** r = receivers.begin; r != receivers.end; ++r)
    {
        int32_t load = ZelClientReceiverGetDecoderLoad(*r);
        if (load != 0)
        {
            sum += (uint32_t)load;
            ++count;
        }
        ZelClientReceiverRelease(*r);
    }
    ZelVectorDestruct(&receivers);
    return count != 0 ? (uint32_t)(sum / count) : 0;
}

/* ---- show and hide ---- */

static ZelBool SendShowList_(ZelClientReceiver* receiver, const ZelSourceShowParameters* parameters,
                             ZelAllocator* allocator)
{
    ZelVector<ZelRtcpShowParameter> list;
    if (ZelVector_ZelRtcpShowParameterConstructFromSourceShowParameters(&list, parameters, allocator) == NULL)
        return ZEL_FALSE;
    ZelMediaConnection connection;
    {
        ZelMutexHold hold(&receiver->lock);
        ZelMediaConnectionConstructCopy(&connection, receiver->mediaConnection);
    }
    ZelBool sent = connection.impl != NULL &&
                   ZelMediaConnectionSendSourceList(&connection, ZelClientReceiverGetPrimarySsrc(receiver), &list);
    ZelMediaConnectionRelease(&connection);
    ZelVectorDestruct(&list);
    return sent;
}

ZelBool ZelClientMediaSessionShowSource(ZelClientMediaSession* s, const ZelSource* source,
                                        const ZelSourceShowParameters* parameters)
{
    ZelClientReceiver* receiver = ZelClientMediaSessionFindReceiver_(s, &source->id);
    if (receiver == NULL)
        return ZEL_TRUE;
    ZelSourceShowParameters none;
    memset(&none, 0, sizeof none);
    ZelBool sent = SendShowList_(receiver, parameters != NULL ? parameters : &none, s->allocator);
    if (sent)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Sending show source to remote source: %s successful",
                ZelStringCStr(&source->id));
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Sending show to remote source %s failed", ZelStringCStr(&source->id));
    ZelClientReceiverRelease(receiver);
    return sent;
}

ZelBool ZelClientMediaSessionHideSource(ZelClientMediaSession* s, const ZelSource* source)
{
    ZelClientReceiver* receiver = ZelClientMediaSessionFindReceiver_(s, &source->id);
    if (receiver == NULL)
        return ZEL_TRUE;
    ZelVector<ZelRtcpShowParameter> list;
    ZelVectorConstructDefault(&list, s->allocator);
    ZelRtcpShowParameter hide = {1, 0};
    ZelBool sent = ZEL_FALSE;
    if (ZelVectorPushBack(&list, &hide))
    {
        ZelMediaConnection connection;
        {
            ZelMutexHold hold(&receiver->lock);
            ZelMediaConnectionConstructCopy(&connection, receiver->mediaConnection);
        }
        sent = connection.impl != NULL &&
               ZelMediaConnectionSendSourceList(&connection, ZelClientReceiverGetPrimarySsrc(receiver), &list);
        ZelMediaConnectionRelease(&connection);
    }
    ZelVectorDestruct(&list);
    if (sent)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Sending hide source to remote source: %s successful",
                ZelStringCStr(&source->id));
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Sending hide to remote source %s failed", ZelStringCStr(&source->id));
    ZelClientReceiverRelease(receiver);
    return sent;
}
