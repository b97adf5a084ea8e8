#include "Zel/Client/ZelLocalSource.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"

#include <new>
#include <string.h>

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

static ZelLocalSourceImpl* Impl_(const ZelLocalSource* source)
{
    return static_cast<ZelLocalSourceImpl*>(source->object);
}

/* The payload of the kind it holds; other kinds hold none. */
static void DestructConstraints_(ZelLocalSourceConstraints* constraints)
{
    if (constraints->kind == 0)
        ZelVideoSourceConstraintsDestruct(&constraints->video);
    else if (constraints->kind == 1)
        ZelAudioSourceConstraintsDestruct(&constraints->other);
}

static void Delete_(void* object, ZelAllocator* allocator)
{
    ZelLocalSourceImpl* impl = static_cast<ZelLocalSourceImpl*>(object);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Destroying local source \"%s\"", ZelStringCStr(&impl->description.name));
    DestructConstraints_(&impl->constraints);
    ZelSourceDestruct(&impl->description);
    ZelMutexDestruct(&impl->lock);
    impl->~ZelLocalSourceImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelLocalSourceImpl));
}

ZelLocalSource* ZelLocalSourceConstruct(ZelLocalSource* handle, int32_t type,
                                        const ZelLocalSourceConstraints* constraints, const char* name,
                                        void* deviceData, ZelClientMediaSession* session,
                                        const ZelLocalSourceHost* host, ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelLocalSourceImpl));
    if (memory == NULL)
        return NULL;
    ZelLocalSourceImpl* impl = new (memory) ZelLocalSourceImpl;
    ZelString id;
    ZelBool ok = ZelMutexConstruct(&impl->lock) != NULL;
    if (ok && ZelStringConstructCStr(&id, "0", allocator) != NULL)
    {
        ok = ZelSourceConstruct(&impl->description, type, &id, allocator) != NULL;
        ZelStringDestruct(&id);
        if (ok && !ZelStringAssignCStr(&impl->description.name, name != NULL ? name : ""))
        {
            ZelSourceDestruct(&impl->description);
            ok = ZEL_FALSE;
        }
        if (!ok)
            ZelMutexDestruct(&impl->lock);
    }
    else if (ok)
    {
        ZelMutexDestruct(&impl->lock);
        ok = ZEL_FALSE;
    }
    if (ok)
    {
        /* Without constraints the type decides: audio sources get another source's. */
        impl->constraints.kind = constraints != NULL ? constraints->kind : type > 1 ? 0 : 1;
        ZelBool built = ZEL_TRUE;
        if (impl->constraints.kind == 0)
        {
            built =
                (constraints != NULL
                     ? ZelVideoSourceConstraintsConstructCopy(&impl->constraints.video, &constraints->video)
                     : ZelVideoSourceConstraintsConstructDefault(&impl->constraints.video, allocator)) !=
                NULL;
            if (built)
                impl->constraints.video.sourceContext = deviceData;
        }
        else if (impl->constraints.kind == 1)
        {
            built =
                (constraints != NULL
                     ? ZelAudioSourceConstraintsConstructCopy(&impl->constraints.other, &constraints->other)
                     : ZelAudioSourceConstraintsConstructDefault(&impl->constraints.other, deviceData,
                                                                 allocator)) != NULL;
            if (built)
                impl->constraints.other.sourceContext = deviceData;
        }
        if (!built)
        {
            ZelSourceDestruct(&impl->description);
            ZelMutexDestruct(&impl->lock);
            ok = ZEL_FALSE;
        }
    }
    if (!ok)
    {
        impl->~ZelLocalSourceImpl();
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelLocalSourceImpl));
        return NULL;
    }
    impl->state = ZEL_LOCALSOURCE_STATE_IDLE;
    impl->mediaSession = session;
    impl->sender = NULL;
    impl->host = *host;
    impl->maxEncodeBitRate = 0xFFFFFFFFu;
    impl->deviceData = deviceData;
    impl->allocator = allocator;
    impl->registeredHandle = NULL;
    if (ZelSharedPtrConstruct(handle, impl, Delete_, allocator) == NULL)
    {
        Delete_(impl, allocator);
        return NULL;
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Created local source \"%s\"", ZelStringCStr(&impl->description.name));
    return handle;
}

const ZelSource* ZelLocalSourceGetSource(const ZelLocalSource* source)
{
    return &Impl_(source)->description;
}

const char* ZelLocalSourceGetIdCStr(const ZelLocalSource* source)
{
    return ZelStringCStr(&Impl_(source)->description.id);
}

const char* ZelLocalSourceGetNameCStr(const ZelLocalSource* source)
{
    return ZelStringCStr(&Impl_(source)->description.name);
}

int32_t ZelLocalSourceGetType(const ZelLocalSource* source)
{
    return Impl_(source)->description.type;
}

uint32_t ZelLocalSourceGetFirstNumber(const ZelLocalSource* source)
{
    const ZelVector<ZelSourceSsrcMap>* ssrcs = &Impl_(source)->description.ssrcs;
    return ssrcs->begin != ssrcs->end ? ssrcs->begin->ssrc : 0;
}

void* ZelLocalSourceGetDeviceData(const ZelLocalSource* source)
{
    return Impl_(source)->deviceData;
}

uint32_t ZelLocalSourceGetMaxEncodeBitRate(const ZelLocalSource* source)
{
    return Impl_(source)->maxEncodeBitRate;
}

const ZelLocalSourceConstraints* ZelLocalSourceGetConstraints(const ZelLocalSource* source)
{
    return &Impl_(source)->constraints;
}

ZelBool ZelLocalSourceGetProperties(ZelLocalSource* source, ZelVector<ZelStringPair>* out)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    return ZelVectorAssign(out, &impl->description.properties) != NULL;
}

ZelBool ZelLocalSourceSetProperties(ZelLocalSource* source, const ZelVector<ZelStringPair>* properties)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    return ZelVectorAssign(&impl->description.properties, properties) != NULL;
}

ZelBool ZelLocalSourceSetProperty(ZelLocalSource* source, const char* name, const char* value)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    ZelStringPair pair;
    if (ZelStringPairConstructCStr(&pair, name != NULL ? name : "", value != NULL ? value : "", impl->allocator) ==
        NULL)
        return ZEL_FALSE;
    ZelBool ok;
    {
        ZelMutexHold hold(&impl->lock);
        ok = ZelSourceSetProperty(&impl->description, &pair);
    }
    ZelStringPairDestruct(&pair);
    return ok;
}

ZelBool ZelLocalSourceSetSignalType(ZelLocalSource* source, const char* signalType)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    return ZelStringAssignCStr(&impl->description.signalType, signalType != NULL ? signalType : "") != NULL;
}

ZelBool ZelLocalSourceSetControl(ZelLocalSource* source, const ZelRemoteControl* control)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    if (control == NULL)
    {
        ZelStringClear(&impl->description.remoteControl.id);
        return ZEL_TRUE;
    }
    return ZelRemoteControlAssign(&impl->description.remoteControl, control) != NULL;
}

void ZelLocalSourceSetProcessingFlag(ZelLocalSource* source, uint8_t processing)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    impl->description.processing = processing;
}

ZelBool ZelLocalSourceAppendDescription(ZelLocalSource* source, ZelVector<ZelSource>* sources)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    return ZelVectorPushBack(sources, &impl->description);
}

ZelBool ZelLocalSourceSetConstraints(ZelLocalSource* source, const ZelLocalSourceConstraints* constraints)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    ZelLocalSourceConstraints* own = &impl->constraints;
    if (own->kind == constraints->kind)
    {
        if (own->kind == 0)
            return ZelVideoSourceConstraintsAssign(&own->video, &constraints->video) != NULL;
        if (own->kind == 1)
            return ZelAudioSourceConstraintsAssign(&own->other, &constraints->other) != NULL;
        return ZEL_TRUE;
    }
    /* Each kind has its own member: the new payload is built before the old one goes, so a
       failure leaves the source as it was. */
    if (constraints->kind == 0 &&
        ZelVideoSourceConstraintsConstructCopy(&own->video, &constraints->video) == NULL)
        return ZEL_FALSE;
    if (constraints->kind == 1 &&
        ZelAudioSourceConstraintsConstructCopy(&own->other, &constraints->other) == NULL)
        return ZEL_FALSE;
    DestructConstraints_(own);
    own->kind = constraints->kind;
    return ZEL_TRUE;
}

void ZelLocalSourceUpdate(ZelLocalSource* source)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    if (impl->host.update != NULL)
        impl->host.update(impl->host.object, source);
}

static void FreeHandle_(ZelLocalSourceImpl* impl, ZelLocalSource* copy)
{
    if (copy == NULL)
        return;
    ZelSharedPtrDestruct(copy);
    ZelAllocatorDeallocate(impl->allocator, copy, sizeof(ZelLocalSource));
}

uint32_t ZelLocalSourceEnable(ZelLocalSource* source)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    {
        ZelMutexHold hold(&impl->lock);
        if (impl->state != ZEL_LOCALSOURCE_STATE_IDLE)
            return 4;
        impl->state = ZEL_LOCALSOURCE_STATE_ENABLING;
    }
    ZelLocalSource* copy = static_cast<ZelLocalSource*>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelLocalSource)));
    if (copy != NULL)
        ZelSharedPtrConstructCopy(copy, source);
    uint32_t primary = impl->host.getNumber(impl->host.object, source);
    uint32_t secondary = impl->host.getNumber(impl->host.object, source);
    ZelSource description;
    ZelBool described = ZEL_FALSE;
    {
        ZelMutexHold hold(&impl->lock);
        ZelSourceSsrcMap* entry = impl->description.ssrcs.begin;
        if (entry == impl->description.ssrcs.end)
        {
            ZelSourceSsrcMap first;
            entry = ZelVectorPushBack(&impl->description.ssrcs, ZelSourceSsrcMapConstruct(&first, primary))
                        ? impl->description.ssrcs.begin
                        : NULL;
        }
        if (entry != NULL && ZelStringAssignFormatted(&impl->description.id, "%u", (unsigned)primary) != NULL)
        {
            entry->ssrc = primary;
            entry->secondarySsrc = secondary;
            entry->hasSecondarySsrc = 1;
            described = ZelSourceConstructCopy(&description, &impl->description) != NULL;
        }
    }
    uint32_t status = ZEL_REGISTER_NO_MEMORY;
    ZelClientSender* sender = copy != NULL && described
                                  ? ZelClientMediaSessionRegisterLocalSource(impl->mediaSession, &description, 0, &status)
                                  : NULL;
    if (sender != NULL)
    {
        /* The source holds a reference of its own: the session's maps let theirs go when the session
           stops, which does not wait for the source's disable, and a reader that took the sender from
           the source would then hold one already destroyed. Taken under the session's lock, so a stop
           that came first leaves none. */
        ZelClientSender* held = ZelClientMediaSessionFindSender_(impl->mediaSession, &description.id);
        if (held != sender)
        {
            if (held != NULL)
                ZelClientSenderRelease(held);
            sender = NULL;
            status = ZEL_REGISTER_NO_CONNECTION;
        }
    }
    if (described)
        ZelSourceDestruct(&description);
    if (sender != NULL)
    {
        sender->sourceOwner = impl->deviceData;
        ZelEnergyRankerCandidateSetName(&sender->energyCandidate, ZelStringCStr(&impl->description.name));
        sender->maxEncodeBitRate = impl->maxEncodeBitRate;
        /* The host announces the source: the far side's answer can come back before add returns,
           and it selects the codec through the sender. */
        {
            ZelMutexHold hold(&impl->lock);
            impl->sender = sender;
            impl->registeredHandle = copy;
        }
        if (impl->host.add != NULL)
            impl->host.add(impl->host.object, source);
        ZelMutexHold hold(&impl->lock);
        impl->state = ZEL_LOCALSOURCE_STATE_ENABLED;
        return status;
    }
    /* Nothing else holds the copy: left alive it would keep the source alive for ever. */
    FreeHandle_(impl, copy);
    ZelMutexHold hold(&impl->lock);
    impl->state = ZEL_LOCALSOURCE_STATE_IDLE;
    return status;
}

void ZelLocalSourceDisable(ZelLocalSource* source)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    ZelClientSender* sender;
    ZelSource description;
    ZelBool described;
    ZelLocalSource* copy;
    {
        ZelMutexHold hold(&impl->lock);
        if (impl->state != ZEL_LOCALSOURCE_STATE_ENABLED)
            return;
        impl->state = ZEL_LOCALSOURCE_STATE_DISABLING;
        sender = impl->sender;
        impl->sender = NULL;
        copy = impl->registeredHandle;
        impl->registeredHandle = NULL;
        described = ZelSourceConstructCopy(&description, &impl->description) != NULL;
    }
    /* Without memory for the copy the source's own description serves, as the other session calls
       use it: a failed copy is undone already and is neither used nor destructed. */
    ZelClientMediaSessionUnregisterLocalSource(impl->mediaSession,
                                               described ? &description : &impl->description);
    ZelClientSenderRelease(sender);
    if (described)
        ZelSourceDestruct(&description);
    if (impl->host.remove != NULL)
        impl->host.remove(impl->host.object, source);
    {
        ZelMutexHold hold(&impl->lock);
        impl->state = ZEL_LOCALSOURCE_STATE_IDLE;
    }
    FreeHandle_(impl, copy);
}

void ZelLocalSourceStop(ZelLocalSource* source)
{
    ZelLocalSourceDisable(source);
}

void ZelLocalSourceShow_(ZelLocalSource* source, const ZelShowParameters* parameters)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Showing local source \"%s\".", ZelStringCStr(&impl->description.name));
    ZelClientMediaSessionEnableEncoder(impl->mediaSession, &impl->description, parameters);
}

void ZelLocalSourceHide_(ZelLocalSource* source)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Hiding local source \"%s\".", ZelStringCStr(&impl->description.name));
    ZelClientMediaSessionDisableEncoder(impl->mediaSession, &impl->description);
}

int32_t ZelLocalSourceEncodeFrame(ZelLocalSource* source, const ZelSharedPtr* frame)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    return ZelClientMediaSessionSendFrame(impl->mediaSession, &impl->description, frame);
}

ZelBool ZelLocalSourceSelectCodec(ZelLocalSource* source, const ZelSharedPtr* media, uint32_t payloadType)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    return ZelClientMediaSessionSelectCodec(impl->mediaSession, &impl->description, media, payloadType);
}

void ZelLocalSourceSetMaxEncodeBitRate(ZelLocalSource* source, uint32_t bitRate)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    impl->maxEncodeBitRate = bitRate;
    ZelClientMediaSessionSetMaxEncodeBitRateSource(impl->mediaSession, &impl->description, bitRate);
}

ZelClientSender* ZelLocalSourceGetSender(ZelLocalSource* source)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    if (impl->sender != NULL)
        ZelClientSenderRetain(impl->sender);
    return impl->sender;
}

ZelBool ZelLocalSourceSetSenderConnection(ZelLocalSource* source, const ZelMediaConnection* connection)
{
    ZelClientSender* sender = ZelLocalSourceGetSender(source);
    if (sender == NULL)
        return ZEL_FALSE;
    ZelBool ok;
    {
        ZelMutexHold hold(&sender->lock);
        ok = ZelMediaConnectionAssign(&sender->connection, connection) != NULL;
    }
    ZelClientSenderRelease(sender);
    return ok;
}

ZelMediaEncoder* ZelLocalSourceGetEncoder(ZelLocalSource* source)
{
    ZelClientSender* sender = ZelLocalSourceGetSender(source);
    if (sender == NULL)
        return NULL;
    ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
    ZelClientSenderRelease(sender);
    return encoder;
}

void ZelLocalSourceReleaseEncoder(ZelLocalSource* source, ZelMediaEncoder* encoder)
{
    ZelClientSender* sender = ZelLocalSourceGetSender(source);
    if (sender == NULL)
    {
        /* The source was disabled meanwhile: the reference is still the caller's to give back. */
        if (encoder != NULL)
            ZelMediaEncoderRelease(encoder);
        return;
    }
    ZelClientSenderReleaseEncoder(sender, encoder);
    ZelClientSenderRelease(sender);
}

template <typename Call>
static ZelBool WithSender_(ZelLocalSource* source, Call call)
{
    ZelClientSender* sender = ZelLocalSourceGetSender(source);
    if (sender == NULL)
        return ZEL_FALSE;
    ZelBool result = call(sender);
    ZelClientSenderRelease(sender);
    return result;
}

ZelBool ZelLocalSourceGetStats(ZelLocalSource* source, ZelClientSenderStats* out)
{
    return WithSender_(source,
                       [&](ZelClientSender* sender)
                       {
                           ZelClientSenderGetStats(sender, out);
                           return ZEL_TRUE;
                       });
}

ZelBool ZelLocalSourceGetMedia(ZelLocalSource* source, ZelSharedPtr* out)
{
    return WithSender_(source, [&](ZelClientSender* sender) { return ZelClientSenderGetMedia(sender, out); });
}

ZelBool ZelLocalSourceGetFecEnabled(ZelLocalSource* source, uint8_t* out)
{
    return WithSender_(source,
                       [&](ZelClientSender* sender)
                       {
                           ZelMutexHold hold(&sender->lock);
                           *out = sender->fecOn;
                           return ZEL_TRUE;
                       });
}

ZelBool ZelLocalSourceSetFecEnabled(ZelLocalSource* source, uint8_t enabled)
{
    return WithSender_(source,
                       [&](ZelClientSender* sender)
                       {
                           ZelMutexHold hold(&sender->lock);
                           sender->fecOn = enabled;
                           return ZEL_TRUE;
                       });
}

ZelBool ZelLocalSourceRequestKeyFrame(ZelLocalSource* source)
{
    return WithSender_(source,
                       [](ZelClientSender* sender)
                       {
                           ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
                           if (encoder == NULL)
                               return ZEL_FALSE;
                           encoder->ops->ProcessFir(encoder);
                           ZelMediaEncoderRelease(encoder);
                           return ZEL_TRUE;
                       });
}

ZelBool ZelLocalSourceSetInteractive(ZelLocalSource* source, ZelBool interactive)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    return WithSender_(source,
                       [&](ZelClientSender* sender)
                       {
                           uint32_t before;
                           {
                               ZelMutexHold hold(&sender->lock);
                               before = sender->shaperClass;
                           }
                           ZelClientSenderSetInteractive(sender, interactive);
                           uint32_t after = interactive ? 1 : 2;
                           if (!sender->enabled && before != after)
                           {
                               ZelBandwidthManagerDecrementCount(&impl->mediaSession->bandwidthManager, before, 1);
                               ZelBandwidthManagerIncrementCount(&impl->mediaSession->bandwidthManager, after, 1);
                           }
                           return ZEL_TRUE;
                       });
}

static const char* EncodingName_(const ZelSharedPtr* format)
{
    const ZelMedia* media = ZelSharedPtr_ZelMediaGet(format);
    return media != NULL ? ZelStringCStr(&media->encodingName) : "";
}

/* The payload type of the entry holding format, 255 when none does. */
static uint32_t NumberOf_(const ZelVector<ZelConnectionPayloadType>* entries, const ZelSharedPtr* format)
{
    for (const ZelConnectionPayloadType* e = entries->begin; e != entries->end; ++e)
        if (ZelSharedPtr_ZelMediaEqual(&e->format, format))
            return e->number;
    return 255;
}

static void LogReceivedCodecs_(int32_t type, const ZelVector<ZelConnectionPayloadType>* entries,
                               ZelAllocator* allocator)
{
    int category = ZelClientGetLogCategory(ZEL_CLIENT_LOG_CodecNegotiation);
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, category))
        return;
    const char* typeName = ZelSourceTypeGetName((ZelSourceType)type);
    ZelString line;
    if (ZelStringConstructCStr(&line, "", allocator) == NULL)
        return;
    ZelStringAppendFormatted(&line, "List of %s codecs received: ", typeName != NULL ? typeName : "");
    for (const ZelConnectionPayloadType* e = entries->begin; e != entries->end; ++e)
    {
        const ZelMedia* media = ZelSharedPtr_ZelMediaGet(&e->format);
        ZelStringAppendFormatted(&line, "%d/%s", (int)e->number, EncodingName_(&e->format));
        if (type == ZEL_SOURCETYPE_InteractiveAudio && media != NULL)
        {
            ZelStringAppendFormatted(&line, "/%u/%uHz", (unsigned)media->channels, (unsigned)media->clockRate);
            if (ZelCStrCompareNoCase(ZelStringCStr(&media->encodingName), "red") != 0)
                for (const ZelSharedPtr* a = media->associatedFormats.begin; a != media->associatedFormats.end; ++a)
                    ZelStringAppendFormatted(&line, "%s%u", a == media->associatedFormats.begin ? " b:" : "/",
                                             (unsigned)NumberOf_(entries, a));
        }
        ZelStringAppendCStr(&line, ", ");
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s", ZelStringCStr(&line));
    ZelStringDestruct(&line);
}

static ZelBool IsNamed_(const ZelConnectionPayloadType* entry, const char* name)
{
    const ZelMedia* media = ZelSharedPtr_ZelMediaGet(&entry->format);
    return media != NULL && ZelCStrCompareNoCase(ZelStringCStr(&media->encodingName), name) == 0;
}

void ZelLocalSourceApplyNegotiatedMedia(ZelLocalSource* source, const ZelVector<ZelConnection>* connections)
{
    ZelLocalSourceImpl* impl = Impl_(source);
    ZelClientSender* sender = ZelLocalSourceGetSender(source);
    ZelBool selected = ZEL_FALSE;
    if (sender != NULL)
    {
        uint32_t connectionId = 0;
        ZelBool known = ZEL_FALSE;
        {
            ZelMutexHold hold(&sender->lock);
            if (sender->connection.impl != NULL)
            {
                connectionId = sender->connection.impl->connectionId;
                known = ZEL_TRUE;
            }
        }
        const ZelConnection* match = NULL;
        for (const ZelConnection* c = connections->begin; known && c != connections->end; ++c)
            if (c->id == connectionId)
                match = c;
        ZelVector<ZelConnectionPayloadType> entries;
        ZelVectorConstructDefault(&entries, impl->allocator);
        if (match != NULL && ZelConnectionGetPayloadTypes(match, &entries))
        {
            LogReceivedCodecs_(impl->description.type, &entries, impl->allocator);
            /* The attachment is the senders' FEC medium, so it is the negotiated "ulpfec" entry: the
               first entry of another name would send FEC packets under a codec's payload type. */
            for (ZelConnectionPayloadType* e = entries.begin; e != entries.end; ++e)
                if (IsNamed_(e, "ulpfec"))
                {
                    ZelClientMediaSessionSetConnectionAttachment(impl->mediaSession, connectionId, &e->format);
                    break;
                }
            int32_t type = impl->description.type;
            int32_t kind = type <= 1 ? 0 : type <= 3 ? 1 : -1;
            for (ZelConnectionPayloadType* e = entries.begin; e != entries.end;)
            {
                const ZelMedia* media = ZelSharedPtr_ZelMediaGet(&e->format);
                ZelBool keep = kind >= 0 && media != NULL && !IsNamed_(e, "ulpfec") && !IsNamed_(e, "rtx") &&
                               media->mediaType == (uint32_t)kind;
                if (keep)
                    ++e;
                else
                    e = ZelVectorErase(&entries, e);
            }
            if (ZelVectorSize(&entries) != 0)
            {
                uint32_t chosen =
                    impl->host.chooseCodec != NULL ? impl->host.chooseCodec(impl->host.object, source, &entries) : 0;
                if (chosen >= ZelVectorSize(&entries))
                    chosen = 0;
                selected = ZelLocalSourceSelectCodec(source, &entries.begin[chosen].format, entries.begin[chosen].number);
            }
        }
        ZelVectorDestruct(&entries);
        ZelClientSenderRelease(sender);
    }
    if (!selected)
        ZelClientMediaSessionStopSender(impl->mediaSession, &impl->description);
}

ZelBool ZelLocalSourceFindById_(const ZelVector_ZelLocalSource* sources, const ZelString* id, ZelLocalSource* out)
{
    for (const ZelLocalSource* s = sources->begin; s != sources->end; ++s)
        if (strcmp(ZelLocalSourceGetIdCStr(s), ZelStringCStr(id)) == 0)
            return ZelSharedPtrConstructCopy(out, s) != NULL;
    return ZEL_FALSE;
}

static const ZelLocalSourceConstraints* VideoConstraints_(const ZelLocalSource* source)
{
    const ZelLocalSourceConstraints* constraints = ZelLocalSourceGetConstraints(source);
    return constraints != NULL && constraints->kind == 0 ? constraints : NULL;
}

void ZelLocalSourceAddConstraints_(const ZelLocalSource* source, ZelClientMediaSession* session)
{
    const ZelLocalSourceConstraints* constraints = VideoConstraints_(source);
    if (constraints == NULL)
        return;
    ZelResourceManagerSourceEntry entry;
    memset(&entry, 0, sizeof(entry));
    if (ZelStringConstructCopy(&entry.sourceId, &ZelLocalSourceGetSource(source)->id) == NULL)
        return;
    entry.encoder = ZelLocalSourceGetDeviceData(source);
    ZelClientMediaSessionAddVideoSourceConstraints(session, &constraints->video, &entry);
    ZelStringDestruct(&entry.sourceId);
}

void ZelLocalSourceUpdateConstraints_(const ZelLocalSource* source, ZelClientMediaSession* session)
{
    const ZelLocalSourceConstraints* constraints = VideoConstraints_(source);
    if (constraints != NULL)
        ZelClientMediaSessionUpdateVideoSourceConstraints(session, &constraints->video,
                                                          &ZelLocalSourceGetSource(source)->id);
}

void ZelLocalSourceRemoveConstraints_(const ZelLocalSource* source, ZelClientMediaSession* session)
{
    if (VideoConstraints_(source) != NULL)
        ZelClientMediaSessionRemoveVideoSourceConstraints(session, &ZelLocalSourceGetSource(source)->id);
}
