#include "api/calendar/QuiloCalendarManager.h"

#include "api/calendar/Platform/QuiloCalendarLibrary.h"
#include "api/calendar/QuiloCalendar.h"
#include "api/calendar/QuiloCalendarLog.h"
#include "api/include/quilo/QuiloCalendarPlugin.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelThreadPool.h"
#include "Zel/Os/ZelVector.h"

#include <atomic>
#include <new>
#include <stdio.h>
#include <string.h>
#include <thread>

static const char* const kDefaultServiceNames_[] = {"External_Service", "Default_Service", "Outlook_2010",
                                                     "Outlook_2013", "Google_Calendar"};
static const char kDefaultCalendarKey_[] = "_default_";

/* One registered service. Its operations table, filled by the library, is the record's own:
   calendars take copies. */
struct QuiloCalendarService
{
    ZelAllocator* allocator;
    ZelString name;
    ZelString library;
    ZelWeakPtr manager;
    QuiloCalendarLibraryModule module;
    QuiloCalendarServiceStatus status;
    CalendarPluginInitializeFunc initialize;
    CalendarPluginUninitializeFunc uninitialize;
    QuiloCalendarClientPluginInterface* operations;
};

static QuiloCalendarService* QuiloCalendarServiceCopyFields_(QuiloCalendarService* s, const QuiloCalendarService* o)
{
    s->allocator = o->allocator;
    s->module = o->module;
    s->status = o->status;
    s->initialize = o->initialize;
    s->uninitialize = o->uninitialize;
    return s;
}

/* A table of the record's own, or none, as the source has; false when it cannot be had. */
static ZelBool QuiloCalendarServiceCopyOperations_(QuiloCalendarService* s, const QuiloCalendarService* o)
{
    QuiloCalendarClientPluginInterface* table = NULL;
    if (o->operations != NULL)
    {
        table = static_cast<QuiloCalendarClientPluginInterface*>(
            ZelAllocatorAllocate(o->allocator, sizeof(QuiloCalendarClientPluginInterface)));
        if (table == NULL)
            return ZEL_FALSE;
        *table = *o->operations;
    }
    if (s->operations != NULL)
        ZelAllocatorDeallocate(s->allocator, s->operations, sizeof(QuiloCalendarClientPluginInterface));
    s->operations = table;
    return ZEL_TRUE;
}

static QuiloCalendarService* QuiloCalendarServiceConstructCopy_(QuiloCalendarService* s, const QuiloCalendarService* o)
{
    if (!ZelStringConstructCopy(&s->name, &o->name))
        return NULL;
    if (!ZelStringConstructCopy(&s->library, &o->library))
    {
        ZelStringDestruct(&s->name);
        return NULL;
    }
    ZelWeakPtrConstructCopy(&s->manager, &o->manager);
    s->operations = NULL;
    if (!QuiloCalendarServiceCopyOperations_(s, o))
    {
        ZelWeakPtrDestruct(&s->manager);
        ZelStringDestruct(&s->library);
        ZelStringDestruct(&s->name);
        return NULL;
    }
    return QuiloCalendarServiceCopyFields_(s, o);
}

static QuiloCalendarService* QuiloCalendarServiceAssign_(QuiloCalendarService* s, const QuiloCalendarService* o)
{
    if (s == o)
        return s;
    if (!ZelStringAssign(&s->name, &o->name) || !ZelStringAssign(&s->library, &o->library) ||
        !QuiloCalendarServiceCopyOperations_(s, o))
        return NULL;
    ZelWeakPtrAssign(&s->manager, &o->manager);
    return QuiloCalendarServiceCopyFields_(s, o);
}

static void QuiloCalendarServiceDestruct_(QuiloCalendarService* s)
{
    if (s->operations != NULL)
        ZelAllocatorDeallocate(s->allocator, s->operations, sizeof(QuiloCalendarClientPluginInterface));
    ZelWeakPtrDestruct(&s->manager);
    ZelStringDestruct(&s->library);
    ZelStringDestruct(&s->name);
}

template <>
struct ZelElementTraits<QuiloCalendarService>
    : ZelRecordElementTraits<QuiloCalendarService, QuiloCalendarServiceConstructCopy_, QuiloCalendarServiceAssign_,
                             QuiloCalendarServiceDestruct_>
{
};

struct QuiloCalendarManagerImpl;

/* Each request is its own work item and holds the calendar feedback until the task has used it. */
struct QuiloCalendarManagerCreateRequest
{
    QuiloCalendarManagerImpl* manager;
    ZelString serviceId;
    ZelString calendarName;
    ZelString createToken;
    ZelSharedPtr calendarFeedback;
};

struct QuiloCalendarManagerImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    ZelAllocator* allocator;
    void* userData;
    ZelMutex lock; /* guards both maps and the request list */
    ZelThreadPool pool;
    uint8_t poolConstructed;
    std::atomic<ZelThreadId> poolThread; /* the pool's one thread, once it ran a task */
    ZelList<QuiloCalendarManagerCreateRequest*> requests; /* queued or running; the pool drops queued ones */
    ZelVector<uint32_t> calendarTypes;
    ZelList<ZelWeakPtr> feedbacks;
    ZelHashMap<ZelString, QuiloCalendarService> services;
    ZelHashMap<ZelString, ZelSharedPtr> calendars;
};

struct QuiloCalendarManagerFeedbackImpl
{
    void* userData;
    QuiloCalendarManagerFeedbackServiceDiscoveryCallback onServiceDiscovery;
    QuiloCalendarManagerFeedbackUninitializedCallback onUninitialized;
    QuiloCalendarManagerFeedbackCalendarCreatedCallback onCalendarCreated;
};

/* What a plug-in hands back to the completion: freed by it, so it outlives the manager if need be. */
struct QuiloCalendarManagerUninitializeContext_
{
    ZelAllocator* allocator;
    ZelWeakPtr manager;
    ZelString serviceName;
};

/* NULL for a handle that holds no manager: the caller's mistake must not become a crash. */
static QuiloCalendarManagerImpl* QuiloCalendarManagerImpl_(QuiloCalendarManager* manager)
{
    return manager ? static_cast<QuiloCalendarManagerImpl*>(manager->object) : NULL;
}

static QuiloCalendarManagerFeedbackImpl*
QuiloCalendarManagerFeedbackImpl_(QuiloCalendarManagerFeedback* feedback)
{
    return feedback ? static_cast<QuiloCalendarManagerFeedbackImpl*>(feedback->object) : NULL;
}

const char* QuiloCalendarManagerGetDefaultServiceName(uint32_t service)
{
    return service < sizeof(kDefaultServiceNames_) / sizeof(kDefaultServiceNames_[0]) ? kDefaultServiceNames_[service]
                                                                                        : "";
}

static ZelBool QuiloCalendarManagerKey_(ZelString* key, const char* name, ZelAllocator* allocator)
{
    const char* text = name && name[0] ? name : kDefaultCalendarKey_;
    return ZelStringConstructCStrLen(key, text, static_cast<uint32_t>(strlen(text)), allocator) != NULL;
}

template <typename F>
static void QuiloCalendarManagerForEachFeedback_(QuiloCalendarManagerImpl* impl, F f)
{
    for (ZelListNode<ZelWeakPtr>* node = impl->feedbacks.first; node != ZelListEnd(&impl->feedbacks); node = node->next)
    {
        QuiloCalendarManagerFeedback feedback;
        if (!ZelSharedPtrConstructFromWeakPtr(&feedback, &node->element))
            continue;
        f(&feedback, static_cast<QuiloCalendarManagerFeedbackImpl*>(feedback.object));
        ZelSharedPtrDestruct(&feedback);
    }
}

static void QuiloCalendarManagerNotifyCalendarCreated_(QuiloCalendarManager* manager, QuiloCalendar* calendar,
                                                       QuiloCalendarServiceCode result, const ZelString* createToken)
{
    QuiloCalendarManagerForEachFeedback_(
        QuiloCalendarManagerImpl_(manager), [&](QuiloCalendarManagerFeedback* f, QuiloCalendarManagerFeedbackImpl* fi) {
            if (fi->onCalendarCreated)
                fi->onCalendarCreated(f, manager, calendar, result, ZelStringCStr(createToken));
        });
}

static void QuiloCalendarManagerRequestDestruct_(QuiloCalendarManagerCreateRequest* request, ZelAllocator* allocator)
{
    ZelStringDestruct(&request->serviceId);
    ZelStringDestruct(&request->calendarName);
    ZelStringDestruct(&request->createToken);
    ZelSharedPtrDestruct(&request->calendarFeedback);
    ZelAllocatorDeallocate(allocator, request, sizeof(*request));
}

static void QuiloCalendarManagerImplDestruct(QuiloCalendarManagerImpl* impl)
{
    if (!impl->constructed)
        return;
    QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO, "QuiloCalendarManagerDestruct %p", static_cast<void*>(impl));
    if (impl->poolConstructed)
        ZelThreadPoolDestruct(&impl->pool);
    for (ZelListNode<QuiloCalendarManagerCreateRequest*>* node = impl->requests.first;
         node != ZelListEnd(&impl->requests); node = node->next)
        QuiloCalendarManagerRequestDestruct_(node->element, impl->allocator);
    ZelListClear(&impl->requests);
    ZelMutexDestruct(&impl->lock);
    ZelListClear(&impl->feedbacks);
    ZelHashMapDestruct(&impl->services);
    ZelHashMapDestruct(&impl->calendars);
    ZelVectorDestruct(&impl->calendarTypes);
    ZelWeakPtrDestruct(&impl->self);
    QuiloCalendarValuesStop();
}

static void QuiloCalendarManagerFree_(QuiloCalendarManagerImpl* impl, ZelAllocator* allocator)
{
    QuiloCalendarManagerImplDestruct(impl);
    impl->~QuiloCalendarManagerImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
}

/* The pool cannot join its own thread: a last release there finishes the teardown elsewhere. */
static void QuiloCalendarManagerDeleter_(void* object, ZelAllocator* allocator)
{
    QuiloCalendarManagerImpl* impl = static_cast<QuiloCalendarManagerImpl*>(object);
    if (impl->constructed && impl->poolThread.load() != 0 && impl->poolThread.load() == ZelThreadGetCurrentId())
    {
        std::thread([impl, allocator] { QuiloCalendarManagerFree_(impl, allocator); }).detach();
        return;
    }
    QuiloCalendarManagerFree_(impl, allocator);
}

static ZelBool QuiloCalendarManagerImplConstructAfterSharedPtr(QuiloCalendarManagerImpl* impl,
                                                               QuiloCalendarManager* manager,
                                                               QuiloCalendarManagerFeedback* feedback,
                                                               ZelAllocator* allocator)
{
    ZelWeakPtrConstructFromSharedPtr(&impl->self, manager);
    impl->allocator = allocator;
    ZelListConstructDefault(&impl->feedbacks, allocator);
    if (feedback)
        ZelListInsert(&impl->feedbacks, ZelListEnd(&impl->feedbacks), feedback);
    QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO, "QuiloCalendarManagerConstruct %p", static_cast<void*>(impl));
    impl->constructed = 1;
    /* Started here, on the caller's thread, so that calendars built on the pool thread only count. */
    QuiloCalendarValuesStart();
    ZelVectorConstructN(&impl->calendarTypes, 0, static_cast<const uint32_t*>(NULL), allocator);
    ZelMutexConstruct(&impl->lock);
    ZelListConstructDefault(&impl->requests, allocator);
    ZelHashMapConstruct(&impl->services, ZelStringHash, 0, allocator, allocator);
    ZelHashMapConstruct(&impl->calendars, ZelStringHash, 0, allocator, allocator);
    if (!ZelThreadPoolConstruct(&impl->pool, "CalMgr Create Calendar Pool", ZelThreadGetNormalPriority(), 0, 1, 1,
                                allocator))
        return ZEL_FALSE;
    impl->poolConstructed = 1;
    return ZEL_TRUE;
}

QuiloCalendarManager* QuiloCalendarManagerConstruct(QuiloCalendarManager* manager,
                                                    QuiloCalendarManagerFeedback* feedback, ZelAllocator* allocator)
{
    if (!manager || !allocator)
        return NULL;
    void* block = ZelAllocatorAllocate(allocator, sizeof(QuiloCalendarManagerImpl));
    if (!block)
        return NULL;
    QuiloCalendarManagerImpl* impl = new (block) QuiloCalendarManagerImpl();
    if (!ZelSharedPtrConstruct(manager, impl, QuiloCalendarManagerDeleter_, allocator))
    {
        QuiloCalendarManagerFree_(impl, allocator);
        return NULL;
    }
    if (!QuiloCalendarManagerImplConstructAfterSharedPtr(impl, manager, feedback, allocator))
    {
        ZelSharedPtrDestruct(manager);
        return NULL;
    }
    return manager;
}

/* Cleared, so that a later call on the same handle finds no manager. */
void QuiloCalendarManagerDestruct(QuiloCalendarManager* manager)
{
    if (manager)
        ZelSharedPtrClear(manager);
}

ZelBool QuiloCalendarManagerRegisterCalendarService(QuiloCalendarManager* manager, const char* name, const char* library)
{
    QuiloCalendarManagerImpl* impl = QuiloCalendarManagerImpl_(manager);
    if (!impl || !name || !library)
        return ZEL_FALSE;
    ZelHashMapEntry<ZelString, QuiloCalendarService> entry;
    QuiloCalendarService* service = &entry.value;
    memset(service, 0, sizeof(*service));
    service->allocator = impl->allocator;
    service->status = QUILO_CALENDARSERVICESTATUS_Init;
    if (!ZelStringConstructCStrLen(&entry.key, name, static_cast<uint32_t>(strlen(name)), impl->allocator))
        return ZEL_FALSE;
    if (!ZelStringConstructCopy(&service->name, &entry.key))
    {
        ZelStringDestruct(&entry.key);
        return ZEL_FALSE;
    }
    if (!ZelStringConstructCStrLen(&service->library, library, static_cast<uint32_t>(strlen(library)), impl->allocator))
    {
        ZelStringDestruct(&service->name);
        ZelStringDestruct(&entry.key);
        return ZEL_FALSE;
    }
    ZelWeakPtrConstructFromSharedPtr(&service->manager, manager);
    ZelMutexLock(&impl->lock);
    ZelBool present = ZelHashMapFind(&impl->services, &entry.key) != ZelHashMapEnd(&impl->services);
    ZelBool inserted = !present && ZelHashMapInsert(&impl->services, &entry).second;
    ZelMutexUnlock(&impl->lock);
    if (present)
        QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_WARNING,
                           "QuiloCalendarManagerRegisterCalendarServices_ - Unable to insert calendar service");
    ZelElementTraits<ZelHashMapEntry<ZelString, QuiloCalendarService>>::Destruct(&entry);
    return present || inserted;
}

static void QuiloCalendarManagerPluginPath_(char* path, size_t size, const ZelString* library)
{
    snprintf(path, size, "./%s", ZelStringCStr(library));
}

/* The load's lines carry the name of the public call they belong to. */
#define QUILO_CALENDAR_LOAD_LOG_(level, ...)                                                                 \
    ZelLogPrintf((level), QuiloCalendarGetLogCategory(), __FILE__, __LINE__,                                 \
                 "QuiloCalendarManagerLoadSvcLibrary", __VA_ARGS__)

/* Called with the manager's lock held. */
static ZelBool QuiloCalendarManagerLoadService_(QuiloCalendarService* service)
{
    char path[4096];
    QuiloCalendarManagerPluginPath_(path, sizeof(path), &service->library);
    QuiloCalendarLibraryModule module = QuiloCalendarLibraryOpen(path, NULL, 0);
    if (!module)
    {
        QUILO_CALENDAR_LOAD_LOG_(
            ZEL_LOGLEVEL_WARNING,
            "QuiloCalendarManagerLoadSvcLibrary - Unable to load calendar service with library file <%s>",
            path);
        service->status = QUILO_CALENDARSERVICESTATUS_DllNotFound;
        return ZEL_FALSE;
    }
    QUILO_CALENDAR_LOAD_LOG_(
        ZEL_LOGLEVEL_INFO,
        "QuiloCalendarManagerLoadSvcLibrary - Successfully loaded calendar service with library file <%s>",
        path);
    QuiloCalendarServiceStatus status = QUILO_CALENDARSERVICESTATUS_Loaded;
    const char* exports[] = {"CalendarPluginUninitialize", "CalendarPluginInitialize"};
    void* found[2] = {NULL, NULL};
    for (int i = 0; i < 2 && status == QUILO_CALENDARSERVICESTATUS_Loaded; ++i)
    {
        found[i] = QuiloCalendarLibraryGetSymbol(module, exports[i]);
        if (!found[i])
        {
            QUILO_CALENDAR_LOAD_LOG_(
                ZEL_LOGLEVEL_WARNING,
                "QuiloCalendarManagerLoadSvcLibrary - Unable to resolve the exported method <%s>",
                exports[i]);
            status = QUILO_CALENDARSERVICESTATUS_ApiProcError;
        }
    }
    QuiloCalendarClientPluginInterface* operations = NULL;
    if (status == QUILO_CALENDARSERVICESTATUS_Loaded)
    {
        operations = static_cast<QuiloCalendarClientPluginInterface*>(
            ZelAllocatorAllocate(service->allocator, sizeof(QuiloCalendarClientPluginInterface)));
        if (operations == NULL)
        {
            QUILO_CALENDAR_LOAD_LOG_(
                ZEL_LOGLEVEL_ERROR,
                "QuiloCalendarManagerLoadSvcLibrary: Failed to allocate QuiloCalendarClientPluginInterface");
            status = QUILO_CALENDARSERVICESTATUS_LoadError;
        }
        else
            memset(operations, 0, sizeof(*operations));
    }
    if (status == QUILO_CALENDARSERVICESTATUS_Loaded &&
        !reinterpret_cast<CalendarPluginInitializeFunc>(found[1])(operations, ZelStringCStr(&service->name)))
    {
        QUILO_CALENDAR_LOAD_LOG_(
            ZEL_LOGLEVEL_ERROR,
            "QuiloCalendarSetServiceInterface: Failed to register QuiloCalendarClientPluginInterface");
        status = QUILO_CALENDARSERVICESTATUS_LoadError;
    }
    service->status = status;
    if (status != QUILO_CALENDARSERVICESTATUS_Loaded)
    {
        if (operations != NULL)
            ZelAllocatorDeallocate(service->allocator, operations, sizeof(*operations));
        /* A refused library is not kept mapped. */
        QuiloCalendarLibraryClose(module, NULL, 0);
        return ZEL_FALSE;
    }
    /* A service loaded before holds the library once already: one completion frees it. */
    if (service->module != NULL)
        QuiloCalendarLibraryClose(service->module, NULL, 0);
    service->module = module;
    service->uninitialize = reinterpret_cast<CalendarPluginUninitializeFunc>(found[0]);
    service->initialize = reinterpret_cast<CalendarPluginInitializeFunc>(found[1]);
    if (service->operations != NULL)
        ZelAllocatorDeallocate(service->allocator, service->operations, sizeof(*service->operations));
    service->operations = operations;
    return ZEL_TRUE;
}

ZelBool QuiloCalendarManagerLoadSvcLibrary(QuiloCalendarManager* manager)
{
    QuiloCalendarManagerImpl* impl = QuiloCalendarManagerImpl_(manager);
    if (!impl)
        return ZEL_FALSE;
    ZelBool result = ZEL_TRUE;
    ZelMutexLock(&impl->lock);
    for (ZelHashMapNode<ZelString, QuiloCalendarService>* node = ZelHashMapBegin(&impl->services);
         node != ZelHashMapEnd(&impl->services); node = node->next)
    {
        if (!QuiloCalendarManagerLoadService_(&node->element.value))
        {
            result = ZEL_FALSE;
            break;
        }
    }
    ZelMutexUnlock(&impl->lock);
    return result;
}

QuiloCalendarServiceStatus QuiloCalendarManagerGetServiceStatus(QuiloCalendarManager* manager, const char* name)
{
    QuiloCalendarManagerImpl* impl = QuiloCalendarManagerImpl_(manager);
    ZelString key;
    if (!impl || !name)
        return QUILO_CALENDARSERVICESTATUS_Init;
    if (!ZelStringConstructCStrLen(&key, name, static_cast<uint32_t>(strlen(name)), impl->allocator))
        return QUILO_CALENDARSERVICESTATUS_Init;
    ZelMutexLock(&impl->lock);
    ZelHashMapNode<ZelString, QuiloCalendarService>* node = ZelHashMapFind(&impl->services, &key);
    QuiloCalendarServiceStatus status =
        node != ZelHashMapEnd(&impl->services) ? node->element.value.status : QUILO_CALENDARSERVICESTATUS_Init;
    ZelMutexUnlock(&impl->lock);
    ZelStringDestruct(&key);
    return status;
}

ZelBool QuiloCalendarManagerInitialize(QuiloCalendarManager* manager)
{
    QuiloCalendarManagerRegisterCalendarService(
        manager, QuiloCalendarManagerGetDefaultServiceName(QUILO_CALENDARMANAGERDEFAULTSERVICES_Outlook2013),
        QUILO_CALENDAR_PLUGIN_LIBRARY);
    return QuiloCalendarManagerLoadSvcLibrary(manager);
}

static void* QuiloCalendarManagerFeedbackUninititialize(void* context)
{
    QuiloCalendarManagerUninitializeContext_* done = static_cast<QuiloCalendarManagerUninitializeContext_*>(context);
    QuiloCalendarManager manager;
    if (ZelSharedPtrConstructFromWeakPtr(&manager, &done->manager))
    {
        QuiloCalendarManagerImpl* impl = QuiloCalendarManagerImpl_(&manager);
        const char* name = ZelStringCStr(&done->serviceName);
        QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO,
                           "QuiloCalendarManagerFeedbackUninititialize - Preparing to free calendar service with service name <%s>",
                           name);
        ZelMutexLock(&impl->lock);
        ZelHashMapNode<ZelString, QuiloCalendarService>* node = ZelHashMapFind(&impl->services, &done->serviceName);
        if (node != ZelHashMapEnd(&impl->services) && node->element.value.module)
        {
            QuiloCalendarService* service = &node->element.value;
            if (QuiloCalendarLibraryClose(service->module, NULL, 0))
            {
                QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO,
                                   "QuiloCalendarManagerFeedbackUninititialize - Successfully freed calendar service with service name <%s>",
                                   name);
                service->module = NULL;
                service->status = QUILO_CALENDARSERVICESTATUS_Unloaded;
            }
            else
                QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_WARNING,
                                   "QuiloCalendarManagerFeedbackUninititialize - Unable to free calendar "
                                   "service with service name <%s>",
                                   name);
        }
        ZelBool waiting = ZEL_FALSE;
        for (node = ZelHashMapBegin(&impl->services); node != ZelHashMapEnd(&impl->services); node = node->next)
            waiting = waiting || node->element.value.status != QUILO_CALENDARSERVICESTATUS_Unloaded;
        if (waiting)
            QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO,
                               "QuiloCalendarManagerFeedbackUninititialize - Still waiting for calendar services to be freed");
        else
            QuiloCalendarManagerForEachFeedback_(impl, [&](QuiloCalendarManagerFeedback* f,
                                                           QuiloCalendarManagerFeedbackImpl* fi) {
                if (fi->onUninitialized)
                    fi->onUninitialized(f, &manager);
            });
        ZelMutexUnlock(&impl->lock);
        ZelSharedPtrDestruct(&manager);
    }
    ZelWeakPtrDestruct(&done->manager);
    ZelStringDestruct(&done->serviceName);
    ZelAllocatorDeallocate(done->allocator, done, sizeof(*done));
    return NULL;
}

/* One loaded service to shut down, taken out from under the lock: the plug-in may wait for its own
   thread's completion, which takes the lock. */
struct QuiloCalendarManagerShutdown_
{
    CalendarPluginUninitializeFunc uninitialize;
    QuiloCalendarManagerUninitializeContext_* context;
    char path[4096];
};

ZelBool QuiloCalendarManagerUninitialize(QuiloCalendarManager* manager)
{
    QuiloCalendarManagerImpl* impl = QuiloCalendarManagerImpl_(manager);
    if (!impl)
        return ZEL_FALSE;
    ZelVector<QuiloCalendarManagerShutdown_*> shutdowns;
    ZelVectorConstructN(&shutdowns, 0, static_cast<QuiloCalendarManagerShutdown_* const*>(NULL), impl->allocator);
    ZelMutexLock(&impl->lock);
    for (ZelHashMapNode<ZelString, QuiloCalendarService>* node = ZelHashMapBegin(&impl->services);
         node != ZelHashMapEnd(&impl->services); node = node->next)
    {
        QuiloCalendarService* service = &node->element.value;
        if (service->status != QUILO_CALENDARSERVICESTATUS_Loaded)
            continue;
        QuiloCalendarManagerShutdown_* shutdown = ZelAllocatorNew_<QuiloCalendarManagerShutdown_>(impl->allocator);
        QuiloCalendarManagerUninitializeContext_* context =
            ZelAllocatorNew_<QuiloCalendarManagerUninitializeContext_>(impl->allocator);
        if (!shutdown || !context || !ZelStringConstructCopy(&context->serviceName, &service->name) ||
            !ZelVectorPushBack(&shutdowns, &shutdown))
        {
            if (context && shutdown && context->serviceName.allocator)
                ZelStringDestruct(&context->serviceName);
            if (context)
                ZelAllocatorDeallocate(impl->allocator, context, sizeof(*context));
            if (shutdown)
                ZelAllocatorDeallocate(impl->allocator, shutdown, sizeof(*shutdown));
            continue;
        }
        context->allocator = impl->allocator;
        ZelWeakPtrConstructFromSharedPtr(&context->manager, manager);
        shutdown->uninitialize = service->uninitialize;
        shutdown->context = context;
        QuiloCalendarManagerPluginPath_(shutdown->path, sizeof(shutdown->path), &service->library);
    }
    ZelMutexUnlock(&impl->lock);
    for (QuiloCalendarManagerShutdown_** it = shutdowns.begin; it != shutdowns.end; ++it)
    {
        /* A completion made inside the call must not unmap the code that is still running it. */
        QuiloCalendarLibraryModule hold = QuiloCalendarLibraryRetain((*it)->path);
        (*it)->uninitialize(QuiloCalendarManagerFeedbackUninititialize, (*it)->context);
        if (hold)
            QuiloCalendarLibraryClose(hold, NULL, 0);
        ZelAllocatorDeallocate(impl->allocator, *it, sizeof(**it));
    }
    ZelVectorDestruct(&shutdowns);
    return ZEL_TRUE;
}

static void QuiloCalendarManagerCalendarCreatedCallback(void* data)
{
    QuiloCalendarManagerCreateRequest* request = static_cast<QuiloCalendarManagerCreateRequest*>(data);
    QuiloCalendarManagerImpl* impl = request->manager;
    ZelAllocator* allocator = impl->allocator;
    impl->poolThread.store(ZelThreadGetCurrentId());
    ZelMutexLock(&impl->lock);
    for (ZelListNode<QuiloCalendarManagerCreateRequest*>* node = impl->requests.first;
         node != ZelListEnd(&impl->requests); node = node->next)
        if (node->element == request)
        {
            ZelListErase(&impl->requests, node);
            break;
        }
    ZelMutexUnlock(&impl->lock);
    QuiloCalendarManager manager;
    if (!ZelSharedPtrConstructFromWeakPtr(&manager, &impl->self))
    {
        QuiloCalendarManagerRequestDestruct_(request, allocator);
        return;
    }
    ZelMutexLock(&impl->lock);
    ZelHashMapNode<ZelString, QuiloCalendarService>* node = ZelHashMapFind(&impl->services, &request->serviceId);
    ZelBool loaded =
        node != ZelHashMapEnd(&impl->services) && node->element.value.status == QUILO_CALENDARSERVICESTATUS_Loaded;
    QuiloCalendarClientPluginInterface operations;
    if (loaded)
        operations = *node->element.value.operations;
    ZelMutexUnlock(&impl->lock);
    QuiloCalendar calendar;
    ZelString key;
    if (!loaded)
    {
        QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_ERROR,
                           "QuiloCalendarManagerCalendarCreatedCallback - Service status is not in a <loaded> state");
        QuiloCalendarManagerNotifyCalendarCreated_(&manager, NULL, QUILO_CALENDARSERVICECODE_NoService, &request->createToken);
    }
    else if (!QuiloCalendarConstruct(&calendar, request->calendarFeedback.object ? &request->calendarFeedback : NULL,
                                     &manager, ZelStringCStr(&request->serviceId), ZelStringCStr(&request->calendarName),
                                     allocator))
    {
        QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_ERROR,
                           "QuiloCalendarManagerCalendarCreatedCallback - Error occured constructing the calendar object ");
        QuiloCalendarManagerNotifyCalendarCreated_(&manager, NULL, QUILO_CALENDARSERVICECODE_InvalidCalendarId,
                                                   &request->createToken);
    }
    else if (!QuiloCalendarSetServiceInterface(&calendar, &operations))
    {
        QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_ERROR,
                           "QuiloCalendarManagerCalendarCreatedCallback - QuiloCalendarSetServiceInterface failed ");
        QuiloCalendarManagerNotifyCalendarCreated_(&manager, NULL, QUILO_CALENDARSERVICECODE_NoService, &request->createToken);
        ZelSharedPtrDestruct(&calendar);
    }
    else if (!QuiloCalendarManagerKey_(&key, ZelStringCStr(&request->calendarName), allocator))
    {
        QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_ERROR,
                           "QuiloCalendarManagerCalendarCreatedCallback - object pair creation failed ");
        ZelSharedPtrDestruct(&calendar);
    }
    else
    {
        ZelHashMapEntry<ZelString, ZelSharedPtr> entry;
        entry.key = key;
        entry.value = calendar;
        ZelMutexLock(&impl->lock);
        ZelBool present = ZelHashMapFind(&impl->calendars, &key) != ZelHashMapEnd(&impl->calendars);
        ZelBool inserted = !present && ZelHashMapInsert(&impl->calendars, &entry).second;
        ZelMutexUnlock(&impl->lock);
        ZelStringDestruct(&key);
        if (present)
        {
            QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_ERROR,
                               "QuiloCalendarManagerGetCalendarInstance - Unable to insert calendar service");
            QuiloCalendarManagerNotifyCalendarCreated_(&manager, NULL, QUILO_CALENDARSERVICECODE_InvalidCalendarId,
                                                       &request->createToken);
        }
        else if (!inserted)
            QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_ERROR,
                               "QuiloCalendarManagerCalendarCreatedCallback - object pair creation failed ");
        else
        {
            QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO,
                               "QuiloCalendarManagerGetCalendarInstance - calendar creation successful.  Issuing callback...  ");
            QuiloCalendarManagerNotifyCalendarCreated_(&manager, &calendar, QUILO_CALENDARSERVICECODE_Ok,
                                                       &request->createToken);
        }
        ZelSharedPtrDestruct(&calendar);
    }
    QuiloCalendarManagerRequestDestruct_(request, allocator);
    ZelSharedPtrDestruct(&manager);
}

ZelBool QuiloCalendarManagerCreateCalendarInstance(QuiloCalendarManager* manager, QuiloCalendarFeedback* feedback,
                                                   const char* serviceId, const char* calendarName, const char* token)
{
    QuiloCalendarManagerImpl* impl = QuiloCalendarManagerImpl_(manager);
    if (!impl)
        return ZEL_FALSE;
    QuiloCalendarManagerCreateRequest* request = ZelAllocatorNew_<QuiloCalendarManagerCreateRequest>(impl->allocator);
    if (!request)
        return ZEL_FALSE;
    memset(request, 0, sizeof(*request));
    request->manager = impl;
    if (feedback && feedback->object)
        ZelSharedPtrConstructCopy(&request->calendarFeedback, feedback);
    else
        ZelSharedPtrConstructDefault(&request->calendarFeedback);
    const char* texts[] = {calendarName, serviceId, token};
    ZelString* fields[] = {&request->calendarName, &request->serviceId, &request->createToken};
    ZelBool copied = ZEL_TRUE;
    for (int i = 0; i < 3; ++i)
        if (!ZelStringConstructCStrLen(fields[i], texts[i] ? texts[i] : "",
                                       static_cast<uint32_t>(texts[i] ? strlen(texts[i]) : 0), impl->allocator))
        {
            copied = ZEL_FALSE;
            ZelStringConstructDefault(fields[i], impl->allocator);
        }
    ZelMutexLock(&impl->lock);
    ZelBool listed = copied && ZelListInsert(&impl->requests, ZelListEnd(&impl->requests), &request) != NULL;
    ZelBool queued = listed && ZelThreadPoolExecute(&impl->pool, QuiloCalendarManagerCalendarCreatedCallback, request);
    if (listed && !queued)
    {
        QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_DEBUG,
                           "QuiloCalendarManagerCreateCalendarInstance thread pool queue full (size = %u)",
                           ZelThreadPoolGetNumThreads(&impl->pool));
        ZelListErase(&impl->requests, ZelListEnd(&impl->requests)->previous);
    }
    ZelMutexUnlock(&impl->lock);
    if (!queued)
        QuiloCalendarManagerRequestDestruct_(request, impl->allocator);
    return queued;
}

void QuiloCalendarManagerDeleteCalendarInstance(QuiloCalendarManager* manager, QuiloCalendar* calendar)
{
    QuiloCalendarManagerImpl* impl = QuiloCalendarManagerImpl_(manager);
    if (!impl || !calendar)
        return;
    ZelString key;
    if (calendar->object && QuiloCalendarManagerKey_(&key, ZelStringCStr(QuiloCalendarGetId(calendar)), impl->allocator))
    {
        ZelSharedPtr kept;
        ZelSharedPtrConstructDefault(&kept);
        ZelMutexLock(&impl->lock);
        ZelHashMapNode<ZelString, ZelSharedPtr>* node = ZelHashMapFind(&impl->calendars, &key);
        /* Only this calendar's own entry: the name may have been taken again since. */
        if (node != ZelHashMapEnd(&impl->calendars) && node->element.value.object == calendar->object)
        {
            ZelSharedPtrSwap(&kept, &node->element.value);
            ZelHashMapErase(&impl->calendars, node);
        }
        ZelMutexUnlock(&impl->lock);
        ZelSharedPtrDestruct(&kept);
        ZelStringDestruct(&key);
    }
    ZelSharedPtrClear(calendar);
}

ZelBool QuiloCalendarManagerGetCalendarTypes(QuiloCalendarManager* manager, ZelVector_ZelUint* types)
{
    return QuiloCalendarManagerImpl_(manager) != NULL && types != NULL;
}

ZelBool QuiloCalendarManagerSetCalendarTypes(QuiloCalendarManager* manager, const ZelVector_ZelUint* types)
{
    return QuiloCalendarManagerImpl_(manager) != NULL && types != NULL;
}

void QuiloCalendarManagerSetUserData(QuiloCalendarManager* manager, void* userData)
{
    QuiloCalendarManagerImpl* impl = QuiloCalendarManagerImpl_(manager);
    if (impl)
        impl->userData = userData;
}

void* QuiloCalendarManagerGetUserData(QuiloCalendarManager* manager)
{
    QuiloCalendarManagerImpl* impl = QuiloCalendarManagerImpl_(manager);
    return impl ? impl->userData : NULL;
}

static void QuiloCalendarManagerFeedbackFree_(void* object, ZelAllocator* allocator)
{
    ZelAllocatorDeallocate(allocator, object, sizeof(QuiloCalendarManagerFeedbackImpl));
}

QuiloCalendarManagerFeedback* QuiloCalendarManagerFeedbackConstruct(
    QuiloCalendarManagerFeedback* feedback, QuiloCalendarManagerFeedbackServiceDiscoveryCallback onServiceDiscovery,
    QuiloCalendarManagerFeedbackUninitializedCallback onUninitialized,
    QuiloCalendarManagerFeedbackCalendarCreatedCallback onCalendarCreated, ZelAllocator* allocator)
{
    if (!feedback || !allocator)
        return NULL;
    QuiloCalendarManagerFeedbackImpl* impl = ZelAllocatorNew_<QuiloCalendarManagerFeedbackImpl>(allocator);
    if (!impl)
        return NULL;
    impl->userData = NULL;
    impl->onServiceDiscovery = onServiceDiscovery;
    impl->onUninitialized = onUninitialized;
    impl->onCalendarCreated = onCalendarCreated;
    if (!ZelSharedPtrConstruct(feedback, impl, QuiloCalendarManagerFeedbackFree_, allocator))
    {
        QuiloCalendarManagerFeedbackFree_(impl, allocator);
        return NULL;
    }
    return feedback;
}

void QuiloCalendarManagerFeedbackDestruct(QuiloCalendarManagerFeedback* feedback)
{
    if (feedback)
        ZelSharedPtrClear(feedback);
}

void QuiloCalendarManagerFeedbackSetUserData(QuiloCalendarManagerFeedback* feedback, void* userData)
{
    QuiloCalendarManagerFeedbackImpl* impl = QuiloCalendarManagerFeedbackImpl_(feedback);
    if (impl)
        impl->userData = userData;
}

void* QuiloCalendarManagerFeedbackGetUserData(QuiloCalendarManagerFeedback* feedback)
{
    QuiloCalendarManagerFeedbackImpl* impl = QuiloCalendarManagerFeedbackImpl_(feedback);
    return impl ? impl->userData : NULL;
}
