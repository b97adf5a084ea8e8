#include "api/script/QuiloClientElectronBinding.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "api/QuiloClientLog.h"
#include "api/include/quilo/QuiloClient.h"
#include "api/include/quilo/QuiloClientElectron.h"
#include "api/script/QuiloClientElectron.h"
#include "api/script/QuiloRecordJson.h"
#include "Zel/Os/ZelVector.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

/* The event queue holds at most this many records; later ones are dropped until it drains. Unbounded,
   a script that stops collecting would let the peers' events grow the process's memory without end. */
#define QUILO_CLIENTELECTRON_QUEUE_LIMIT 65536u
/* "GetCallbacks" stops taking records once their texts reach this many bytes. */
#define QUILO_CLIENTELECTRON_REPLY_LIMIT 0x500000u

/* A registry entry: one strong reference to the object, held while the script has any. */
typedef struct QuiloClientElectronObject
{
    QuiloClientElectronHandleStorage handle;
    uint32_t type;
    uint32_t count;
} QuiloClientElectronObject;

QuiloClientElectronObject* QuiloClientElectronObjectConstruct_(QuiloClientElectronObject* entry, const void* handle,
                                                                uint32_t type)
{
    if (!QuiloClientElectronHandleCopy_(&entry->handle, handle, type))
        return NULL;
    entry->type = type;
    entry->count = 1;
    return entry;
}

QuiloClientElectronObject* QuiloClientElectronObjectConstructCopy_(QuiloClientElectronObject* entry,
                                                                    const QuiloClientElectronObject* other)
{
    if (QuiloClientElectronObjectConstruct_(entry, &other->handle, other->type) == NULL)
        return NULL;
    entry->count = other->count;
    return entry;
}

void QuiloClientElectronObjectDestruct_(QuiloClientElectronObject* entry)
{
    QuiloClientElectronHandleRelease_(&entry->handle, entry->type);
}

QuiloClientElectronObject* QuiloClientElectronObjectAssign_(QuiloClientElectronObject* entry,
                                                             const QuiloClientElectronObject* other)
{
    if (entry == other)
        return entry;
    QuiloClientElectronObject copy;
    if (QuiloClientElectronObjectConstructCopy_(&copy, other) == NULL)
        return NULL;
    QuiloClientElectronObjectDestruct_(entry);
    *entry = copy;
    return entry;
}

void QuiloClientElectronObjectSetUserData_(const QuiloClientElectronObject* entry, void* pointer)
{
    QuiloClientElectronHandleSetUserData_(&entry->handle, entry->type, pointer);
}

template <>
struct ZelElementTraits<QuiloClientElectronObject>
    : ZelRecordElementTraits<QuiloClientElectronObject, QuiloClientElectronObjectConstructCopy_,
                             QuiloClientElectronObjectAssign_, QuiloClientElectronObjectDestruct_>
{
};

struct QuiloClientElectronBinding
{
    ZelBool constructed;
    ZelWeakPtr weakSelf;
    void* link; /* the user data this binding gives the objects it meets */
    ZelAllocator* allocator;
    ZelHashMap<uint64_t, QuiloClientElectronObject> registry;
    std::mutex registryLock;
    ZelDeque<ZelJson> queue;
    std::mutex queueLock;
    ZelBool overflowing;
    ZelHashMap<ZelString, QuiloClientElectronHandler> handlers;
};

namespace
{

/* Listeners find the binding through this, never through the binding record itself, which an object
   may outlive. */
struct Anchor_
{
    std::mutex lock;
    ZelWeakPtr weak;    /* the started binding's */
    ZelSharedPtr strong; /* the process-wide handle */
    ZelBool started;
    std::atomic<uint64_t> generations;
};
Anchor_ gAnchor_;

/* A link names the binding that made it: an object that an earlier binding let go keeps that
   binding's link, which no later binding answers. Links are only compared, never followed. */
void* NewLink_()
{
    const uint64_t generation = gAnchor_.generations.fetch_add(1) + 1;
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&gAnchor_) + (uintptr_t)generation);
}

QuiloClientElectronBinding* Impl_(const ZelSharedPtr* binding)
{
    return static_cast<QuiloClientElectronBinding*>(binding->object);
}

uint32_t HashObjId_(const uint64_t* objId)
{
    return (uint32_t)(*objId ^ (*objId >> 32));
}

/* A registry release outside the lock: the object's destruction never runs under it. */
void ReleaseCopy_(QuiloClientElectronHandleStorage* copy, uint32_t type)
{
    QuiloClientElectronHandleRelease_(copy, type);
}

} // namespace

/* ---- construction ---- */

static void QuiloClientElectronBindingImplDestruct_(QuiloClientElectronBinding* b)
{
    if (!b->constructed)
        return;
    /* Objects that outlive the binding stop reporting to it; a link the script replaced stays. */
    for (auto* n = ZelHashMapBegin(&b->registry); n != ZelHashMapEnd(&b->registry); n = n->next)
        if (QuiloClientElectronObjectGetUserData_(&n->element.value.handle, n->element.value.type) == b->link)
            QuiloClientElectronObjectSetUserData_(&n->element.value, NULL);
    ZelHashMapDestruct(&b->registry);
    ZelDequeDestruct(&b->queue);
    ZelHashMapDestruct(&b->handlers);
    ZelWeakPtrDestruct(&b->weakSelf);
    b->constructed = ZEL_FALSE;
}

static void QuiloClientElectronBindingDelete_(void* object, ZelAllocator* allocator)
{
    QuiloClientElectronBinding* b = static_cast<QuiloClientElectronBinding*>(object);
    QuiloClientElectronBindingImplDestruct_(b);
    b->~QuiloClientElectronBinding();
    ZelAllocatorDeallocate(allocator, b, sizeof(*b));
}

static QuiloClientElectronBinding* QuiloClientElectronBindingImplConstruct_(QuiloClientElectronBinding* b,
                                                                             const ZelSharedPtr* self,
                                                                             ZelAllocator* allocator)
{
    b->allocator = allocator;
    b->link = NewLink_();
    ZelWeakPtrConstructFromSharedPtr(&b->weakSelf, self);
    if (ZelHashMapConstruct(&b->registry, HashObjId_, 2, allocator, allocator) == NULL)
    {
        ZelWeakPtrDestruct(&b->weakSelf);
        return NULL;
    }
    ZelDequeConstruct(&b->queue, allocator);
    b->overflowing = ZEL_FALSE;
    if (ZelHashMapConstruct(&b->handlers, ZelStringHash, 2, allocator, allocator) == NULL)
    {
        ZelHashMapDestruct(&b->registry);
        ZelWeakPtrDestruct(&b->weakSelf);
        return NULL;
    }
    b->constructed = ZEL_TRUE;
    return b;
}

static ZelBool QuiloClientElectronGetCallbacks_(ZelSharedPtr* binding, const ZelUri*, ZelString* reply);
static ZelBool QuiloClientElectronGetVersion_(ZelSharedPtr* binding, const ZelUri*, ZelString* reply);

static const QuiloClientElectronFamily* const kFamilies_[] = {&kQuiloClientElectronLifetimeFamily,
                                                               &kQuiloClientElectronConnectorFamily,
                                                               &kQuiloClientElectronEndpointFamily,
                                                               &kQuiloClientElectronUserFamily,
                                                               &kQuiloClientElectronCallFamily,
                                                               &kQuiloClientElectronRoomFamily,
                                                               &kQuiloClientElectronDevicesFamily,
                                                               &kQuiloClientElectronRemoteDevicesFamily,
                                                               &kQuiloClientElectronParticipantFamily,
                                                               &kQuiloClientElectronMonitorsFamily,
                                                               &kQuiloClientElectronGenericDeviceFamily,
                                                               &kQuiloClientElectronGatewayFamily,
                                                               &kQuiloClientElectronCalendarFamily};

static void QuiloClientElectronBindingRegisterAll_(ZelSharedPtr* binding)
{
    QuiloClientElectronBindingRegisterHandler_(binding, "GetCallbacks", QuiloClientElectronGetCallbacks_);
    QuiloClientElectronBindingRegisterHandler_(binding, "GetVersion", QuiloClientElectronGetVersion_);
    for (const QuiloClientElectronFamily* family : kFamilies_)
        for (size_t i = 0; i < family->requestCount; ++i)
            QuiloClientElectronBindingRegisterHandler_(binding, family->requests[i].name,
                                                       family->requestHandlers[i]);
    char name[128];
    for (const QuiloClientElectronFamily* family : kFamilies_)
        for (size_t i = 0; i < family->ackCount; ++i)
        {
            snprintf(name, sizeof(name), "%sComplete", family->acks[i].event);
            QuiloClientElectronBindingRegisterHandler_(binding, name, family->ackHandlers[i]);
        }
}

/* Without a count block the record goes back at once. */
static ZelSharedPtr* QuiloClientElectronBindingWrap_(ZelSharedPtr* binding, QuiloClientElectronBinding* b,
                                                     ZelAllocator* allocator)
{
    if (ZelSharedPtrConstruct(binding, b, QuiloClientElectronBindingDelete_, allocator) != NULL)
        return binding;
    QuiloClientElectronBindingDelete_(b, allocator);
    return NULL;
}

ZelSharedPtr* QuiloClientElectronBindingConstruct(ZelSharedPtr* binding, ZelAllocator* allocator)
{
    void* block = ZelAllocatorAllocate(allocator, sizeof(QuiloClientElectronBinding));
    if (block == NULL)
        return NULL;
    QuiloClientElectronBinding* b = new (block) QuiloClientElectronBinding;
    b->constructed = ZEL_FALSE;
    if (QuiloClientElectronBindingWrap_(binding, b, allocator) == NULL)
        return NULL;
    if (QuiloClientElectronBindingImplConstruct_(b, binding, allocator) == NULL)
    {
        ZelSharedPtrDestruct(binding);
        return NULL;
    }
    QuiloClientElectronBindingRegisterAll_(binding);
    return binding;
}

/* ---- entry functions ---- */

ZelBool QuiloClientElectronInitialize(void)
{
    {
        std::lock_guard<std::mutex> guard(gAnchor_.lock);
        if (gAnchor_.started)
            return ZEL_TRUE;
    }
    /* The engine starts and logs outside the anchor's lock: listeners take that lock from inside
       the log's. */
    QuiloClientInitialize();
    ZelSharedPtr binding;
    if (QuiloClientElectronBindingConstruct(&binding, ZelAllocatorGetDefault()) == NULL)
    {
        /* The engine stays started, as after any start: only the binding is missing. */
        return ZEL_FALSE;
    }
    ZelBool installed = ZEL_FALSE;
    {
        std::lock_guard<std::mutex> guard(gAnchor_.lock);
        if (!gAnchor_.started)
        {
            gAnchor_.strong = binding;
            ZelWeakPtrDestruct(&gAnchor_.weak);
            ZelWeakPtrConstructFromSharedPtr(&gAnchor_.weak, &gAnchor_.strong);
            gAnchor_.started = ZEL_TRUE;
            QuiloClientElectronMarkStarted();
            installed = ZEL_TRUE;
        }
    }
    /* Another thread started one first. */
    if (!installed)
    {
        ZelSharedPtrDestruct(&binding);
        QuiloClientUninitialize();
    }
    return ZEL_TRUE;
}

void QuiloClientElectronUninitialize(void)
{
    ZelSharedPtr binding;
    {
        std::lock_guard<std::mutex> guard(gAnchor_.lock);
        if (!gAnchor_.started)
            return;
        binding = gAnchor_.strong;
        ZelSharedPtrConstructDefault(&gAnchor_.strong);
        ZelWeakPtrDestruct(&gAnchor_.weak);
        ZelWeakPtrConstructDefault(&gAnchor_.weak);
        gAnchor_.started = ZEL_FALSE;
    }
    /* A listener in flight may hold the binding a moment longer; it goes with that listener. */
    ZelSharedPtrDestruct(&binding);
    QuiloClientUninitialize();
}

static ZelBool QuiloClientElectronBindingDispatch_(ZelSharedPtr* binding, const ZelUri* uri, ZelString* reply)
{
    const char* name = ZelUriGetPathSegmentCStr(uri, 1);
    if (name == NULL)
        return ZEL_FALSE;
    QuiloClientElectronHandler handler = QuiloClientElectronBindingFindHandler_(binding, name);
    if (handler == NULL)
        return ZEL_FALSE;
    return handler(binding, uri, reply);
}

ZelBool QuiloClientElectronRequest(const ZelString* request, ZelString* reply)
{
    if (request == NULL || reply == NULL)
        return ZEL_FALSE;
    ZelSharedPtr binding;
    {
        std::lock_guard<std::mutex> guard(gAnchor_.lock);
        if (!gAnchor_.started)
            return ZEL_FALSE;
        ZelSharedPtrConstructCopy(&binding, &gAnchor_.strong);
    }
    ZelAllocator* allocator = Impl_(&binding)->allocator;
    ZelBool result = ZEL_FALSE;
    ZelString text;
    ZelUri uri;
    if (ZelStringConstructCStr(&text, "http://127.0.0.1/", allocator) != NULL)
    {
        if (request->data != NULL && ZelStringAppendCStrLen(&text, request->data, request->size) == NULL)
            ; /* no room for the text: nothing to dispatch */
        else if (ZelUriConstructCStr(&uri, ZelStringCStr(&text), allocator) != NULL)
        {
            result = QuiloClientElectronBindingDispatch_(&binding, &uri, reply);
            ZelUriDestruct(&uri);
        }
        ZelStringDestruct(&text);
    }
    ZelSharedPtrDestruct(&binding);
    return result;
}

/* ---- services ---- */

ZelSharedPtr* QuiloClientElectronBindingGetStarted_(ZelSharedPtr* binding)
{
    std::lock_guard<std::mutex> guard(gAnchor_.lock);
    if (!gAnchor_.started)
        return NULL;
    return ZelSharedPtrConstructCopy(binding, &gAnchor_.strong);
}

ZelAllocator* QuiloClientElectronBindingGetAllocator_(const ZelSharedPtr* binding)
{
    return Impl_(binding)->allocator;
}

void* QuiloClientElectronBindingGetWeakSelf_(const ZelSharedPtr* binding)
{
    return Impl_(binding)->link;
}

static ZelBool QuiloClientElectronBindingReply_(const char* result, const ZelJson* data, ZelString* reply)
{
    /* "result" first, "data" second, whatever order the JSON object would give them. */
    if (ZelStringAppendCStr(reply, "{\"result\":\"") == NULL || ZelStringAppendCStr(reply, result) == NULL)
        return ZEL_FALSE;
    if (data != NULL && (ZelStringAppendCStr(reply, "\",\"data\":") == NULL || !ZelJsonSerialize(data, reply)))
        return ZEL_FALSE;
    return ZelStringAppendCStr(reply, data != NULL ? "}" : "\"}") != NULL;
}

ZelBool QuiloClientElectronBindingReplyOk_(const ZelSharedPtr*, const ZelJson* data, ZelString* reply)
{
    return QuiloClientElectronBindingReply_("ok", data, reply);
}

ZelBool QuiloClientElectronBindingReplyFail_(const ZelSharedPtr*, const ZelJson* data, ZelString* reply)
{
    return QuiloClientElectronBindingReply_("fail", data, reply);
}

unsigned long QuiloClientElectronStrToUlong_(const char* text, char** end, int base)
{
    /* The 32-bit C library's reading: "-" negates modulo 2^32, a magnitude past 32 bits saturates. */
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    ZelBool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    char* stop = NULL;
    errno = 0;
    unsigned long long magnitude = strtoull(p, &stop, base);
    if (end != NULL)
        *end = stop == p ? const_cast<char*>(text) : stop;
    if (stop != p && (*p < '0' || *p > '9') && base == 10)
        magnitude = 0; /* a second sign is no number */
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull)
        return 0xFFFFFFFFul;
    return negative ? (unsigned long)(uint32_t)(0u - (uint32_t)magnitude) : (unsigned long)magnitude;
}

ZelBool QuiloClientElectronBindingRegisterHandler_(ZelSharedPtr* binding, const char* name,
                                                   QuiloClientElectronHandler handler)
{
    QuiloClientElectronBinding* b = Impl_(binding);
    ZelHashMapEntry<ZelString, QuiloClientElectronHandler> entry;
    if (ZelStringConstructCStr(&entry.key, name, b->allocator) == NULL)
        return ZEL_FALSE;
    entry.value = handler;
    ZelBool added = ZelHashMapInsert(&b->handlers, &entry).second;
    ZelStringDestruct(&entry.key);
    return added;
}

QuiloClientElectronHandler QuiloClientElectronBindingFindHandler_(const ZelSharedPtr* binding,
                                                                  const char* name)
{
    /* A borrowed view of the name: hashing and comparing read only its bytes. */
    ZelString key = {NULL, const_cast<char*>(name), (uint32_t)strlen(name), 0};
    const auto* node = ZelHashMapFind(&Impl_(binding)->handlers, &key);
    if (node == ZelHashMapEnd(&Impl_(binding)->handlers))
        return NULL;
    return node->element.value;
}

uint32_t QuiloClientElectronBindingHandlerCount_(const ZelSharedPtr* binding, uint32_t* buckets)
{
    const QuiloClientElectronBinding* b = Impl_(binding);
    if (buckets != NULL)
        *buckets = (uint32_t)ZelVectorSize(&b->handlers.buckets);
    return ZelHashMapSize(&b->handlers);
}

/* ---- registry ---- */

ZelBool QuiloClientElectronBindingAddObject_(ZelSharedPtr* binding, uint64_t objId, const void* handle, uint32_t type)
{
    if (type >= QUILO_OBJTYPE_COUNT || handle == NULL)
        return ZEL_FALSE;
    QuiloClientElectronBinding* b = Impl_(binding);
    std::lock_guard<std::mutex> guard(b->registryLock);
    auto* node = ZelHashMapFind(&b->registry, &objId);
    if (node != ZelHashMapEnd(&b->registry))
    {
        if (node->element.value.type != type)
            return ZEL_FALSE;
        ++node->element.value.count;
        return ZEL_TRUE;
    }
    ZelHashMapEntry<uint64_t, QuiloClientElectronObject> entry;
    entry.key = objId;
    if (QuiloClientElectronObjectConstruct_(&entry.value, handle, type) == NULL)
        return ZEL_FALSE;
    ZelBool added = ZelHashMapInsert(&b->registry, &entry).second;
    QuiloClientElectronObjectDestruct_(&entry.value);
    return added;
}

ZelBool QuiloClientElectronBindingGetObject_(ZelSharedPtr* binding, uint64_t objId, uint32_t type, void* storage)
{
    QuiloClientElectronBinding* b = Impl_(binding);
    std::lock_guard<std::mutex> guard(b->registryLock);
    auto* node = ZelHashMapFind(&b->registry, &objId);
    if (node == ZelHashMapEnd(&b->registry) || node->element.value.type != type || type >= QUILO_OBJTYPE_COUNT)
        return ZEL_FALSE;
    return QuiloClientElectronHandleCopy_(storage, &node->element.value.handle, type);
}

ZelBool QuiloClientElectronBindingReleaseObject_(ZelSharedPtr* binding, uint64_t objId, uint32_t type)
{
    QuiloClientElectronBinding* b = Impl_(binding);
    QuiloClientElectronHandleStorage last;
    ZelBool removed = ZEL_FALSE;
    {
        std::lock_guard<std::mutex> guard(b->registryLock);
        auto* node = ZelHashMapFind(&b->registry, &objId);
        if (node == ZelHashMapEnd(&b->registry) || node->element.value.type != type)
            return ZEL_FALSE;
        if (--node->element.value.count > 0)
            return ZEL_FALSE;
        /* The entry's own reference moves out and goes after the lock. */
        last = node->element.value.handle;
        node->element.value.type = QUILO_OBJTYPE_COUNT;
        ZelHashMapErase(&b->registry, node);
        removed = ZEL_TRUE;
    }
    ReleaseCopy_(&last, type);
    return removed;
}

uint32_t QuiloClientElectronBindingObjectCount_(ZelSharedPtr* binding, uint64_t* references)
{
    QuiloClientElectronBinding* b = Impl_(binding);
    std::lock_guard<std::mutex> guard(b->registryLock);
    uint64_t total = 0;
    for (auto* n = ZelHashMapBegin(&b->registry); n != ZelHashMapEnd(&b->registry); n = n->next)
        total += n->element.value.count;
    if (references != NULL)
        *references = total;
    return ZelHashMapSize(&b->registry);
}

uint32_t QuiloClientElectronBindingObjectReferences_(ZelSharedPtr* binding, uint64_t objId, uint32_t type)
{
    QuiloClientElectronBinding* b = Impl_(binding);
    std::lock_guard<std::mutex> guard(b->registryLock);
    auto* node = ZelHashMapFind(&b->registry, &objId);
    if (node == ZelHashMapEnd(&b->registry) || node->element.value.type != type)
        return 0;
    return node->element.value.count;
}

/* ---- JSON of references ---- */

ZelBool QuiloClientElectronBindingSetCallback_(const char* eventName, ZelJson* record)
{
    return ZelJsonObjectSetString(record, "callback", eventName);
}

ZelBool QuiloClientElectronBindingSetObjId_(uint64_t objId, ZelJson* target)
{
    return ZelJsonObjectSetUint64(target, "objId", objId);
}

ZelBool QuiloClientElectronBindingSetObjType_(const char* typeName, ZelJson* target)
{
    return ZelJsonObjectSetString(target, "objType", typeName);
}

ZelBool QuiloClientElectronBindingSetNamedObject_(ZelSharedPtr*, uint64_t objId, const char* typeName,
                                                  const char* memberName, ZelJson* target)
{
    ZelJson reference;
    if (ZelJsonConstructObject(&reference, ZelJsonGetAllocator(target)) == NULL)
        return ZEL_FALSE;
    ZelBool ok = QuiloClientElectronBindingSetObjId_(objId, &reference) &&
                 QuiloClientElectronBindingSetObjType_(typeName, &reference) &&
                 ZelJsonObjectSet(target, memberName, &reference);
    ZelJsonDestruct(&reference);
    return ok;
}

ZelBool QuiloClientElectronBindingSetObject_(ZelSharedPtr* binding, uint64_t objId, const char* typeName,
                                             ZelJson* target)
{
    return QuiloClientElectronBindingSetNamedObject_(binding, objId, typeName, typeName, target);
}

ZelBool QuiloClientElectronBindingSetForm_(const void* handle, uint32_t type, const char* memberName, ZelJson* target)
{
    const char* typeName = QuiloClientElectronTypeName_(type);
    if (typeName == NULL)
        return ZEL_FALSE;
    ZelJson form;
    if (ZelJsonConstructObject(&form, ZelJsonGetAllocator(target)) == NULL)
        return ZEL_FALSE;
    QuiloClientElectronWriteForm_(handle, type, &form);
    ZelBool ok = QuiloClientElectronBindingSetObjId_(QuiloClientElectronObjId_(handle, type), &form) &&
                 QuiloClientElectronBindingSetObjType_(typeName, &form) &&
                 ZelJsonObjectSet(target, memberName != NULL ? memberName : typeName, &form);
    ZelJsonDestruct(&form);
    return ok;
}

/* ---- event queue ---- */

ZelBool QuiloClientElectronBindingQueueEvent_(ZelSharedPtr* binding, ZelJson* record)
{
    QuiloClientElectronBinding* b = Impl_(binding);
    std::unique_lock<std::mutex> guard(b->queueLock);
    if (ZelDequeSize(&b->queue) + 1 >= QUILO_CLIENTELECTRON_QUEUE_LIMIT || !ZelDequePushBack<ZelJson>(&b->queue, record))
    {
        ZelBool first = !b->overflowing;
        b->overflowing = ZEL_TRUE;
        guard.unlock();
        if (first)
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "Script event queue full: events are dropped until it drains");
        return ZEL_FALSE;
    }
    /* The record moved into the queue by its bytes. */
    ZelJsonConstructNull(record, b->allocator);
    b->overflowing = ZEL_FALSE;
    return ZEL_TRUE;
}

size_t QuiloClientElectronBindingQueuedEvents_(ZelSharedPtr* binding)
{
    QuiloClientElectronBinding* b = Impl_(binding);
    std::lock_guard<std::mutex> guard(b->queueLock);
    return ZelDequeSize(&b->queue);
}

static ZelBool QuiloClientElectronGetCallbacks_(ZelSharedPtr* binding, const ZelUri*, ZelString* reply)
{
    QuiloClientElectronBinding* b = Impl_(binding);
    std::lock_guard<std::mutex> guard(b->queueLock);
    if (ZelDequeEmpty(&b->queue))
        return QuiloClientElectronBindingReplyOk_(binding, NULL, reply), ZEL_TRUE;
    /* The array's text is written record by record: the sum counts each record's own text. */
    ZelStringAppendCStr(reply, "{\"result\":\"ok\",\"data\":[");
    size_t sum = 0;
    ZelBool first = ZEL_TRUE;
    while (!ZelDequeEmpty(&b->queue) && sum <= QUILO_CLIENTELECTRON_REPLY_LIMIT)
    {
        if (!first)
            ZelStringAppendCStr(reply, ",");
        uint32_t start = reply->size;
        ZelJsonSerialize(b->queue.read, reply);
        sum += reply->size - start;
        first = ZEL_FALSE;
        ZelJsonDestruct(b->queue.read);
        if (++b->queue.read == b->queue.end)
            b->queue.read = b->queue.begin;
    }
    ZelStringAppendCStr(reply, "]}");
    return ZEL_TRUE;
}

static ZelBool QuiloClientElectronGetVersion_(ZelSharedPtr* binding, const ZelUri*, ZelString* reply)
{
    ZelJson data;
    if (ZelJsonConstructObject(&data, Impl_(binding)->allocator) == NULL)
        return QuiloClientElectronBindingReplyFail_(binding, NULL, reply), ZEL_TRUE;
    const ZelString* version = GetVersion();
    ZelJsonObjectSetString(&data, "version", version != NULL && version->data != NULL ? version->data : "");
    QuiloClientElectronBindingReplyOk_(binding, &data, reply);
    ZelJsonDestruct(&data);
    return ZEL_TRUE;
}

/* ---- events ---- */

namespace
{

/* The references an event takes, which its acknowledgement gives back. */
struct Taken_
{
    uint64_t objId;
    uint32_t type;
};

const QuiloRecordJsonForm* RecordForm_(uint8_t kind)
{
    switch (kind)
    {
    case QUILO_RECORD_CONTACT:
        return &kQuiloRecordJsonForm_QuiloContact;
    case QUILO_RECORD_ROOMINFO:
        return &kQuiloRecordJsonForm_QuiloRoomInfo;
    case QUILO_RECORD_USERSEARCHCONTACT:
        return &kQuiloRecordJsonForm_QuiloContactAsSearchContact;
    case QUILO_RECORD_ROOMPROPERTIES:
        return &kQuiloRecordJsonForm_QuiloRoomProperties;
    default:
        return &kQuiloRecordJsonForm_QuiloChatMessage;
    }
}

void WriteScalar_(const QuiloClientElectronEventArgRow* a, QuiloClientElectronEventValue v, const char* member,
                  ZelJson* record)
{
    switch (a->kind)
    {
    case QUILO_EVENT_UNSIGNED:
        ZelJsonObjectSetUint64(record, member, (uint32_t)v.integer);
        break;
    case QUILO_EVENT_SIGNED:
        ZelJsonObjectSetInt64(record, member, (int32_t)v.integer);
        break;
    case QUILO_EVENT_SIGNED64:
        ZelJsonObjectSetInt64(record, member, v.integer);
        break;
    case QUILO_EVENT_UNSIGNED64:
        ZelJsonObjectSetUint64(record, member, (uint64_t)v.integer);
        break;
    case QUILO_EVENT_BOOLEAN:
        ZelJsonObjectSetBool(record, member, v.integer != 0);
        break;
    case QUILO_EVENT_ENUM:
    {
        const char* name = QuiloEnumNamesGetName((QuiloEnumNames)a->arg, v.integer);
        if (name != NULL)
            ZelJsonObjectSetString(record, member, name);
        break;
    }
    case QUILO_EVENT_CSTR:
        ZelJsonObjectSetString(record, member, v.pointer != NULL ? static_cast<const char*>(v.pointer) : "");
        break;
    case QUILO_EVENT_STRING:
    {
        const ZelString* s = static_cast<const ZelString*>(v.pointer);
        ZelJsonObjectSetString(record, member, s != NULL && s->data != NULL ? s->data : "");
        break;
    }
    case QUILO_EVENT_REAL:
        ZelJsonObjectSetFloat64(record, member, v.real);
        break;
    case QUILO_EVENT_RECORD:
    {
        ZelJson form;
        if (v.pointer == NULL || ZelJsonConstructObject(&form, ZelJsonGetAllocator(record)) == NULL)
            break;
        if (a->arg == QUILO_RECORD_LOGRECORD)
            QuiloLogRecordToJson(static_cast<const QuiloLogRecord*>(v.pointer), &form);
        else
            QuiloRecordJsonWrite(RecordForm_(a->arg), v.pointer, &form, ZelJsonGetAllocator(record));
        ZelJsonObjectSet(record, member, &form);
        ZelJsonDestruct(&form);
        break;
    }
    case QUILO_EVENT_FORM_LIST:
    {
        /* Every public handle a list carries is a shared handle. */
        ZelJson list;
        if (ZelJsonConstructArray(&list, ZelJsonGetAllocator(record)) == NULL)
            break;
        const ZelVector<ZelSharedPtr>* handles = static_cast<const ZelVector<ZelSharedPtr>*>(v.pointer);
        for (const ZelSharedPtr* h = handles != NULL ? handles->begin : NULL; h != NULL && h != handles->end; ++h)
        {
            ZelJson form;
            if (ZelJsonConstructObject(&form, ZelJsonGetAllocator(record)) == NULL)
                continue;
            QuiloClientElectronWriteForm_(h, a->arg, &form);
            ZelJsonArrayAppend(&list, &form);
            ZelJsonDestruct(&form);
        }
        ZelJsonObjectSet(record, member, &list);
        ZelJsonDestruct(&list);
        break;
    }
    case QUILO_EVENT_RECORD_LIST:
    {
        /* A record vector: allocator, then begin and end of its elements. */
        struct Vector_
        {
            ZelAllocator* allocator;
            const char* begin;
            const char* end;
        };
        const QuiloRecordJsonForm* form = RecordForm_(a->arg);
        const Vector_* vector = static_cast<const Vector_*>(v.pointer);
        ZelJson list;
        if (ZelJsonConstructArray(&list, ZelJsonGetAllocator(record)) == NULL)
            break;
        for (const char* e = vector != NULL ? vector->begin : NULL; e != NULL && e < vector->end; e += form->size)
        {
            ZelJson element;
            if (ZelJsonConstructObject(&element, ZelJsonGetAllocator(record)) == NULL)
                continue;
            QuiloRecordJsonWrite(form, e, &element, ZelJsonGetAllocator(record));
            ZelJsonArrayAppend(&list, &element);
            ZelJsonDestruct(&element);
        }
        ZelJsonObjectSet(record, member, &list);
        ZelJsonDestruct(&list);
        break;
    }
    default:
        break;
    }
}

} // namespace

void QuiloClientElectronBindingRaise_(const QuiloClientElectronEventRow* event, const QuiloClientElectronEventValue* values)
{
    const QuiloClientElectronEventArgRow* sourceRow = &event->args[event->source];
    const void* source = values[event->source].pointer;
    if (source == NULL)
        return;
    void* link = QuiloClientElectronObjectGetUserData_(source, sourceRow->arg);
    if (link == NULL)
        return;
    ZelSharedPtr binding;
    {
        std::lock_guard<std::mutex> guard(gAnchor_.lock);
        if (ZelSharedPtrConstructFromWeakPtr(&binding, &gAnchor_.weak) == NULL)
            return;
    }
    /* A link of an earlier binding, or one the script replaced, raises nothing. An object this binding
       met and the script gave back still reports: its event registers it again until acknowledged. */
    if (!Impl_(&binding)->constructed || link != Impl_(&binding)->link)
    {
        ZelSharedPtrDestruct(&binding);
        return;
    }
    ZelJson record;
    if (ZelJsonConstructObject(&record, Impl_(&binding)->allocator) == NULL)
    {
        ZelSharedPtrDestruct(&binding);
        return;
    }
    QuiloClientElectronBindingSetCallback_(event->name, &record);
    Taken_ taken[16];
    size_t takenCount = 0;
    for (uint8_t i = 0; i < event->count; ++i)
    {
        const QuiloClientElectronEventArgRow* a = &event->args[i];
        if (a->kind != QUILO_EVENT_OBJECT && a->kind != QUILO_EVENT_FORM)
        {
            WriteScalar_(a, values[i], a->member, &record);
            continue;
        }
        const void* handle = values[i].pointer;
        if (handle == NULL)
            continue;
        uint64_t objId = QuiloClientElectronObjId_(handle, a->arg);
        const char* typeName = QuiloClientElectronTypeName_(a->arg);
        if (typeName == NULL)
            continue;
        if (a->flags & QUILO_EVENT_INTRODUCES)
        {
            /* The script's own reference: it stays when the record is dropped, as the object stays
               linked and the registry may be its only holder while its event runs. */
            QuiloClientElectronHandleSetUserData_(handle, a->arg, Impl_(&binding)->link);
            QuiloClientElectronBindingAddObject_(&binding, objId, handle, a->arg);
        }
        if (a->kind == QUILO_EVENT_FORM || a->arg == QUILO_OBJTYPE_Call)
            QuiloClientElectronBindingSetForm_(handle, a->arg, a->member, &record);
        else
            QuiloClientElectronBindingSetNamedObject_(&binding, objId, typeName, a->member != NULL ? a->member : typeName,
                                                      &record);
        if (QuiloClientElectronBindingAddObject_(&binding, objId, handle, a->arg) && takenCount < 16)
            taken[takenCount++] = {objId, a->arg};
    }
    for (uint8_t i = 0; i < event->count; ++i)
    {
        const QuiloClientElectronEventArgRow* a = &event->args[i];
        if ((a->flags & QUILO_EVENT_REMOVES) && values[i].pointer != NULL)
            QuiloClientElectronBindingReleaseObject_(&binding, QuiloClientElectronObjId_(values[i].pointer, a->arg), a->arg);
    }
    if (!QuiloClientElectronBindingQueueEvent_(&binding, &record))
    {
        /* Nobody will acknowledge it: the event's references go back now. */
        for (size_t i = 0; i < takenCount; ++i)
            QuiloClientElectronBindingReleaseObject_(&binding, taken[i].objId, taken[i].type);
    }
    ZelJsonDestruct(&record);
    ZelSharedPtrDestruct(&binding);
}

ZelBool QuiloClientElectronBindingAcknowledge_(ZelSharedPtr* binding, const ZelUri* uri, ZelString* reply,
                                               const QuiloClientElectronAckRow* ack)
{
    for (size_t i = 0; i < 6 && ack->refs[i].name != NULL; ++i)
    {
        const char* text = ZelUriGetQueryParameterCStr(uri, ack->refs[i].name);
        /* No objId names nothing: nothing is released. */
        if (text == NULL || text[0] == '\0')
            continue;
        QuiloClientElectronBindingReleaseObject_(binding, strtoull(text, NULL, 10), ack->refs[i].type);
    }
    QuiloClientElectronBindingReplyOk_(binding, NULL, reply);
    return ZEL_TRUE;
}
