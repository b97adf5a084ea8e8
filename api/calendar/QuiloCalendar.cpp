#include "api/calendar/QuiloCalendar.h"

#include "api/calendar/QuiloCalendarLog.h"
#include "api/calendar/QuiloMeeting.h"
#include "api/calendar/QuiloMeetingAttendee.h"
#include "api/records/QuiloRecordInstances.h"
#include "Zel/Calendar/ZelDateTime.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelVector.h"

#include <mutex>
#include <string.h>

struct QuiloCalendarImpl
{
    ZelWeakPtr self;
    ZelWeakPtr manager;
    ZelAllocator* allocator;
    uint8_t constructed;
    void* userData;
    ZelString serviceType;
    ZelString id;
    QuiloCalendarState serviceState;
    ZelList<ZelWeakPtr> feedbacks;
    ZelString roomIdMatch;
    void* client;
    QuiloCalendarClientPluginInterface operations; /* a copy: the calendar may outlive its manager */
    uint32_t context; /* what the plug-in hands back: a key of the live-calendar registry */
};

struct QuiloCalendarFeedbackImpl
{
    void* userData;
    QuiloCalendarFeedbackResultCallback onConnectResult;
    QuiloCalendarFeedbackResultCallback onDisconnected;
    QuiloCalendarFeedbackMeetingCallback onMeetingEventNotification;
    QuiloCalendarFeedbackMeetingCreatedByServiceCallback onMeetingCreatedByService;
    QuiloCalendarFeedbackMeetingTokenCallback onMeetingCreated;
    QuiloCalendarFeedbackMeetingActionCallback onMeetingUpdatedByService;
    QuiloCalendarFeedbackMeetingTokenCallback onMeetingUpdated;
    QuiloCalendarFeedbackMeetingActionCallback onMeetingRemovedByService;
    QuiloCalendarFeedbackMeetingTokenCallback onMeetingRemoved;
    QuiloCalendarFeedbackGetMeetingsResultCallback onGetMeetingsResult;
};

void QuiloCalendarImplDestruct(QuiloCalendarImpl* impl);
static void QuiloCalendarFeedbackImplDestruct_(QuiloCalendarFeedbackImpl*) {}

typedef ZelSharedPtrInstance<QuiloCalendarImpl, QuiloCalendarImplDestruct> ZelSharedPtr_QuiloCalendar;
typedef ZelSharedPtrInstance<QuiloCalendarFeedbackImpl, QuiloCalendarFeedbackImplDestruct_>
    ZelSharedPtr_QuiloCalendarFeedback;

/* Plug-ins may call back after a calendar is gone and never say when they stop, so their context is
   a key that outlives the calendar rather than its address. */
struct QuiloCalendarRegistry_
{
    std::mutex lock;
    ZelHashMap<uint32_t, ZelWeakPtr> calendars;
    uint32_t nextKey = 1;
    QuiloCalendarRegistry_() { ZelHashMapConstruct(&calendars, ZelHashMapHashUint, 0, ZelAllocatorGetDefault(), ZelAllocatorGetDefault()); }
    ~QuiloCalendarRegistry_() { ZelHashMapDestruct(&calendars); }
};

static QuiloCalendarRegistry_& QuiloCalendarRegistryGet_()
{
    static QuiloCalendarRegistry_ registry;
    return registry;
}

static uint32_t QuiloCalendarRegistryAdd_(const QuiloCalendar* calendar)
{
    QuiloCalendarRegistry_& registry = QuiloCalendarRegistryGet_();
    std::lock_guard<std::mutex> hold(registry.lock);
    ZelHashMapEntry<uint32_t, ZelWeakPtr> entry;
    entry.key = registry.nextKey;
    ZelWeakPtrConstructFromSharedPtr(&entry.value, calendar);
    ZelBool inserted = ZelHashMapInsert(&registry.calendars, &entry).second;
    ZelWeakPtrDestruct(&entry.value);
    if (!inserted)
        return 0;
    if (++registry.nextKey == 0)
        registry.nextKey = 1;
    return entry.key;
}

static void QuiloCalendarRegistryRemove_(uint32_t key)
{
    QuiloCalendarRegistry_& registry = QuiloCalendarRegistryGet_();
    std::lock_guard<std::mutex> hold(registry.lock);
    ZelHashMapEraseKey(&registry.calendars, &key);
}

/* The live calendar behind a plug-in context, held until released. */
static ZelBool QuiloCalendarRegistryLock_(void* context, QuiloCalendar* calendar)
{
    uint32_t key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    QuiloCalendarRegistry_& registry = QuiloCalendarRegistryGet_();
    std::lock_guard<std::mutex> hold(registry.lock);
    ZelHashMapNode<uint32_t, ZelWeakPtr>* node = ZelHashMapFind(&registry.calendars, &key);
    return node != ZelHashMapEnd(&registry.calendars) &&
           ZelSharedPtrConstructFromWeakPtr(calendar, &node->element.value) != NULL;
}

static std::mutex gValuesLock_;

ZelBool QuiloCalendarValuesStart(void)
{
    std::lock_guard<std::mutex> hold(gValuesLock_);
    return ZelCalendarInitialize();
}

void QuiloCalendarValuesStop(void)
{
    std::lock_guard<std::mutex> hold(gValuesLock_);
    ZelCalendarUninitialize();
}

/* NULL for a handle that holds no calendar: the caller's mistake must not become a crash. */
static QuiloCalendarImpl* QuiloCalendarImpl_(QuiloCalendar* calendar)
{
    return calendar ? static_cast<QuiloCalendarImpl*>(calendar->object) : NULL;
}

static QuiloCalendarFeedbackImpl* QuiloCalendarFeedbackImpl_(QuiloCalendarFeedback* feedback)
{
    return feedback ? static_cast<QuiloCalendarFeedbackImpl*>(feedback->object) : NULL;
}

/* Calls f(feedback handle, feedback record) for each live feedback in list order. */
template <typename F>
static void QuiloCalendarForEachFeedback_(QuiloCalendarImpl* impl, F f)
{
    for (ZelListNode<ZelWeakPtr>* node = impl->feedbacks.first; node != ZelListEnd(&impl->feedbacks);
         node = node->next)
    {
        QuiloCalendarFeedback feedback;
        if (!ZelSharedPtrConstructFromWeakPtr(&feedback, &node->element))
            continue;
        f(&feedback, static_cast<QuiloCalendarFeedbackImpl*>(feedback.object));
        ZelSharedPtrDestruct(&feedback);
    }
}

/* Each callback builds its own list, so concurrent plug-in threads share none. */
static void QuiloCalendarAppendMeeting_(ZelVector<ZelSharedPtr>* meetings, const QuiloCalendarClientPluginMeeting* record,
                                        ZelAllocator* allocator)
{
    QuiloMeeting meeting;
    if (!QuiloMeetingConstructFromPluginMeeting(&meeting, record, allocator))
        return;
    ZelVectorPushBack(meetings, &meeting);
    ZelSharedPtrDestruct(&meeting);
}

static void CalendarFeedbackConnectCallback(void*, void*, int32_t result, void* context)
{
    QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO, "CalendarFeedbackConnectCallback was triggered");
    QuiloCalendar calendar;
    if (!QuiloCalendarRegistryLock_(context, &calendar))
        return;
    QuiloCalendarForEachFeedback_(QuiloCalendarImpl_(&calendar), [&](QuiloCalendarFeedback* f, QuiloCalendarFeedbackImpl* fi) {
        if (fi->onConnectResult)
            fi->onConnectResult(f, &calendar, static_cast<QuiloCalendarServiceCode>(result));
    });
    ZelSharedPtrDestruct(&calendar);
}

static void CalendarFeedbackGetMeetingResultsCallback(void*, void*, int32_t result,
                                                      const QuiloCalendarClientPluginMeetingList* list, void*,
                                                      void* context)
{
    QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO, "CalendarFeedbackGetMeetingResultsCallback was triggered");
    QuiloCalendar calendar;
    if (!QuiloCalendarRegistryLock_(context, &calendar))
        return;
    QuiloCalendarImpl* impl = QuiloCalendarImpl_(&calendar);
    ZelVector<ZelSharedPtr> meetings;
    if (ZelVectorConstructN(&meetings, 0, static_cast<const ZelSharedPtr*>(NULL), impl->allocator))
    {
        if (list && list->meetings)
            for (uint32_t i = 0; i < list->count; ++i)
                QuiloCalendarAppendMeeting_(&meetings, &list->meetings[i], impl->allocator);
        QuiloCalendarForEachFeedback_(impl, [&](QuiloCalendarFeedback* f, QuiloCalendarFeedbackImpl* fi) {
            if (fi->onGetMeetingsResult)
                fi->onGetMeetingsResult(f, &calendar, static_cast<QuiloMeetingSearchResult>(result),
                                        reinterpret_cast<const ZelVector_QuiloMeeting*>(&meetings));
        });
        ZelVectorDestruct(&meetings);
    }
    ZelSharedPtrDestruct(&calendar);
}

/* The four callbacks of one meeting: F gets (feedback, its record, calendar, meeting). */
template <typename F>
static void QuiloCalendarOneMeeting_(const QuiloCalendarClientPluginMeeting* record, void* context, F f)
{
    QuiloCalendar calendar;
    if (!QuiloCalendarRegistryLock_(context, &calendar))
        return;
    QuiloCalendarImpl* impl = QuiloCalendarImpl_(&calendar);
    QuiloMeeting meeting;
    if (record && QuiloMeetingConstructFromPluginMeeting(&meeting, record, impl->allocator))
    {
        QuiloCalendarForEachFeedback_(impl, [&](QuiloCalendarFeedback* fb, QuiloCalendarFeedbackImpl* fi) {
            f(fb, fi, &calendar, &meeting);
        });
        ZelSharedPtrDestruct(&meeting);
    }
    ZelSharedPtrDestruct(&calendar);
}

static void CalendarFeedbackMeetingEventNotificationCallback(void*, void*, void*,
                                                             const QuiloCalendarClientPluginMeeting* record, void* context)
{
    QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO, "CalendarFeedbackMeetingEventNotificationCallback was triggered");
    QuiloCalendarOneMeeting_(record, context, [](QuiloCalendarFeedback* f, QuiloCalendarFeedbackImpl* fi, QuiloCalendar* c, QuiloMeeting* m) {
        if (fi->onMeetingEventNotification)
            fi->onMeetingEventNotification(f, c, m);
    });
}

static void CalendarFeedbackMeetingCreatedByServiceCallback(void*, void*, const QuiloCalendarClientPluginMeeting* record,
                                                            void*, void* context)
{
    QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO, "CalendarFeedbackMeetingCreatedByServiceCallback was triggered");
    QuiloCalendarOneMeeting_(record, context, [](QuiloCalendarFeedback* f, QuiloCalendarFeedbackImpl* fi, QuiloCalendar* c, QuiloMeeting* m) {
        QuiloMeetingAttendee owner;
        if (!QuiloMeetingAttendeeConstruct(&owner, QuiloMeetingGetOwnerName(m), QuiloMeetingGetOwnerEmail(m),
                                           QUILO_ATTENDEEPARTICIPATIONROLE_Chair,
                                           QUILO_ATTENDEEPARTICIPATIONSTATUS_Organized))
            return;
        if (fi->onMeetingCreatedByService)
            fi->onMeetingCreatedByService(f, c, m, &owner);
        QuiloMeetingAttendeeDestruct(&owner);
    });
}

static void CalendarFeedbackMeetingUpdatedByServiceCallback(void*, void*, const QuiloCalendarClientPluginMeeting* record,
                                                            void*, void* context)
{
    QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO, "CalendarFeedbackMeetingUpdatedByServiceCallback was triggered");
    QuiloCalendarOneMeeting_(record, context, [](QuiloCalendarFeedback* f, QuiloCalendarFeedbackImpl* fi, QuiloCalendar* c, QuiloMeeting* m) {
        if (fi->onMeetingUpdatedByService)
            fi->onMeetingUpdatedByService(f, c, m, QUILO_MEETINGACTIONRESULT_OK);
    });
}

static void CalendarFeedbackMeetingRemovedByServiceCallback(void*, void*, const QuiloCalendarClientPluginMeeting* record,
                                                            void*, void* context)
{
    QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO, "CalendarFeedbackMeetingRemovedByServiceCallback was triggered");
    QuiloCalendarOneMeeting_(record, context, [](QuiloCalendarFeedback* f, QuiloCalendarFeedbackImpl* fi, QuiloCalendar* c, QuiloMeeting* m) {
        if (fi->onMeetingRemovedByService)
            fi->onMeetingRemovedByService(f, c, m, QUILO_MEETINGACTIONRESULT_OK);
    });
}

/* One table for every calendar: the context tells them apart, and a table that never goes away
   stays valid for plug-ins that call late. */
static const CalendarClientPluginFeedback kCalendarClientPluginFeedback_ = {
    NULL,
    CalendarFeedbackConnectCallback,
    NULL,
    CalendarFeedbackMeetingEventNotificationCallback,
    CalendarFeedbackGetMeetingResultsCallback,
    CalendarFeedbackMeetingCreatedByServiceCallback,
    CalendarFeedbackMeetingUpdatedByServiceCallback,
    CalendarFeedbackMeetingRemovedByServiceCallback,
};

static void QuiloCalendarImplConstructAfterSharedPtr(QuiloCalendarImpl* impl, QuiloCalendar* calendar,
                                                     QuiloCalendarFeedback* feedback, QuiloCalendarManager* manager,
                                                     const char* serviceId, const char* calendarName,
                                                     ZelAllocator* allocator)
{
    ZelWeakPtrConstructFromSharedPtr(&impl->self, calendar);
    impl->allocator = allocator;
    ZelListConstructDefault(&impl->feedbacks, allocator);
    if (feedback)
        ZelListInsert(&impl->feedbacks, ZelListEnd(&impl->feedbacks), feedback);
    QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO, "QuiloCalendarConstruct %p", static_cast<void*>(impl));
    QuiloCalendarValuesStart();
    impl->constructed = 1;
    impl->serviceState = QUILO_CALENDARSTATE_Unavailable;
    if (!ZelStringConstructCStrLen(&impl->serviceType, serviceId ? serviceId : "",
                                   static_cast<uint32_t>(serviceId ? strlen(serviceId) : 0), allocator))
        ZelStringConstructDefault(&impl->serviceType, allocator);
    if (!ZelStringConstructCStrLen(&impl->id, calendarName ? calendarName : "",
                                   static_cast<uint32_t>(calendarName ? strlen(calendarName) : 0), allocator))
        ZelStringConstructDefault(&impl->id, allocator);
    ZelStringConstructDefault(&impl->roomIdMatch, allocator);
    if (manager)
        ZelWeakPtrConstructFromSharedPtr(&impl->manager, manager);
    else
        ZelWeakPtrConstructDefault(&impl->manager);
}

void QuiloCalendarImplDestruct(QuiloCalendarImpl* impl)
{
    if (!impl->constructed)
        return;
    QuiloCalendarValuesStop();
    QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_INFO, "QuiloCalendarDestruct %p", static_cast<void*>(impl));
    if (impl->context)
        QuiloCalendarRegistryRemove_(impl->context);
    ZelListClear(&impl->feedbacks);
    ZelStringDestruct(&impl->serviceType);
    ZelStringDestruct(&impl->id);
    ZelStringDestruct(&impl->roomIdMatch);
    ZelWeakPtrDestruct(&impl->manager);
    ZelWeakPtrDestruct(&impl->self);
}

QuiloCalendar* QuiloCalendarConstruct(QuiloCalendar* calendar, QuiloCalendarFeedback* feedback,
                                      QuiloCalendarManager* manager, const char* serviceId, const char* calendarName,
                                      ZelAllocator* allocator)
{
    if (!calendar || !allocator)
        return NULL;
    QuiloCalendarImpl* impl = ZelSharedPtr_QuiloCalendar::New(calendar, allocator);
    if (!impl)
        return NULL;
    QuiloCalendarImplConstructAfterSharedPtr(impl, calendar, feedback, manager, serviceId, calendarName, allocator);
    return calendar;
}

/* Cleared, so that a later call on the same handle finds no calendar. */
void QuiloCalendarDestruct(QuiloCalendar* calendar)
{
    if (calendar)
        ZelSharedPtrClear(calendar);
}

ZelBool QuiloCalendarSetServiceInterface(QuiloCalendar* calendar, const QuiloCalendarClientPluginInterface* operations)
{
    QuiloCalendarImpl* impl = QuiloCalendarImpl_(calendar);
    if (!impl)
        return ZEL_FALSE;
    if (!operations)
    {
        QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_ERROR,
                           "QuiloCalendarSetServiceInterface: QuiloCalendarClientPluginInterface is NULL");
        return ZEL_FALSE;
    }
    impl->operations = *operations;
    if (!operations->CalendarClientCreate || !operations->CalendarClientSetServiceFeedback ||
        !operations->CalendarClientSetUserData)
        return ZEL_FALSE;
    void* client = NULL;
    operations->CalendarClientCreate(&client, ZelStringCStr(&impl->serviceType), "", "", ZelStringCStr(&impl->id), "");
    if (!client)
        return ZEL_FALSE;
    impl->client = client;
    if (!impl->context && (impl->context = QuiloCalendarRegistryAdd_(calendar)) == 0)
    {
        QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_ERROR,
                           "QuiloCalendarSetServiceInterface: Failed to allocate CalendarClientPluginFeedback");
        return ZEL_FALSE;
    }
    if (!operations->CalendarClientSetServiceFeedback(client, &kCalendarClientPluginFeedback_))
    {
        QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_ERROR, "QuiloCalendarSetServiceInterface: Failed to set CalendarServiceFeedback");
        return ZEL_FALSE;
    }
    operations->CalendarClientSetUserData(client, reinterpret_cast<void*>(static_cast<uintptr_t>(impl->context)));
    return ZEL_TRUE;
}

ZelBool QuiloCalendarConnect(QuiloCalendar* calendar, const ZelVector_QuiloFormField*)
{
    QuiloCalendarImpl* impl = QuiloCalendarImpl_(calendar);
    if (!impl)
        return ZEL_FALSE;
    if (!impl->client || !impl->operations.CalendarClientConnect || !impl->operations.CalendarClientConnect(impl->client))
    {
        QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_ERROR, "QuiloCalendarImplConstructAfterSharedPtr: CalendarClientConnect failed");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* A text without a zone designator counts as UTC. */
static ZelBool QuiloCalendarParseSearchTime_(ZelDateTime* value, const char* text, ZelAllocator* allocator)
{
    ZelString copy;
    if (!ZelStringConstructCStrLen(&copy, text, static_cast<uint32_t>(strlen(text)), allocator))
        return ZEL_FALSE;
    ZelBool ok = (strchr(text, 'Z') || ZelStringAppendChar(&copy, 'Z')) &&
                 ZelDateTimeConstructFromString(value, &copy, NULL) != NULL;
    ZelStringDestruct(&copy);
    return ok;
}

static QuiloCalendarClientPluginDate QuiloCalendarPluginDate_(ZelDateTime* value)
{
    QuiloCalendarClientPluginDate date;
    date.year = static_cast<uint16_t>(ZelDateTimeGetField(value, ZEL_DATETIME_FIELD_YEAR));
    date.month = static_cast<uint16_t>(ZelDateTimeGetField(value, ZEL_DATETIME_FIELD_MONTH));
    date.day = static_cast<uint16_t>(ZelDateTimeGetField(value, ZEL_DATETIME_FIELD_DAY_OF_MONTH));
    date.hour = static_cast<uint16_t>(ZelDateTimeGetField(value, ZEL_DATETIME_FIELD_HOUR));
    date.minute = static_cast<uint16_t>(ZelDateTimeGetField(value, ZEL_DATETIME_FIELD_MINUTE));
    return date;
}

ZelBool QuiloCalendarSearchMeetings(QuiloCalendar* calendar, const char* search, const char* begin, const char* end,
                                    uint32_t index, uint32_t pageSize)
{
    QuiloCalendarImpl* impl = QuiloCalendarImpl_(calendar);
    if (!impl)
        return ZEL_FALSE;
    ZelDateTime beginTime, endTime;
    ZelBool haveBegin = begin && QuiloCalendarParseSearchTime_(&beginTime, begin, impl->allocator);
    ZelBool haveEnd = end && QuiloCalendarParseSearchTime_(&endTime, end, impl->allocator);
    ZelBool result = ZEL_FALSE;
    if (!haveBegin || !haveEnd)
        QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_ERROR, "QuiloCalendarSearchMeetings: begin/end date-time strings are invalid");
    else if (!ZelDateTimeLess(&beginTime, &endTime))
        QUILO_CALENDAR_LOG(ZEL_LOGLEVEL_ERROR, "QuiloCalendarSearchMeetings: begin date-time occurs after the end date-time");
    else if (impl->client && impl->operations.CalendarClientSearchMeetings)
        result = impl->operations.CalendarClientSearchMeetings(impl->client, search ? search : "",
                                                                QuiloCalendarPluginDate_(&beginTime),
                                                                QuiloCalendarPluginDate_(&endTime), index, pageSize) != 0;
    if (haveBegin)
        ZelDateTimeDestruct(&beginTime);
    if (haveEnd)
        ZelDateTimeDestruct(&endTime);
    return result;
}

ZelBool QuiloCalendarCreateMeeting(QuiloCalendar* calendar, QuiloCalendarFeedback*, QuiloMeeting*,
                                   const char*)
{
    return QuiloCalendarImpl_(calendar) != NULL;
}

ZelBool QuiloCalendarUpdateMeeting(QuiloCalendar* calendar, QuiloCalendarFeedback*, QuiloMeeting*,
                                   const char*)
{
    return QuiloCalendarImpl_(calendar) != NULL;
}

ZelBool QuiloCalendarRemoveMeeting(QuiloCalendar* calendar, QuiloCalendarFeedback*, QuiloMeeting*,
                                   const char*)
{
    return QuiloCalendarImpl_(calendar) != NULL;
}

ZelBool QuiloCalendarGetMeetingsByMonth(QuiloCalendar* calendar, uint32_t, uint32_t, const char*)
{
    return QuiloCalendarImpl_(calendar) != NULL;
}

ZelBool QuiloCalendarGetMeetingsByWeek(QuiloCalendar* calendar, uint32_t, uint32_t, uint32_t, const char*)
{
    return QuiloCalendarImpl_(calendar) != NULL;
}

ZelBool QuiloCalendarGetMeetingsByDay(QuiloCalendar* calendar, uint32_t, uint32_t, uint32_t, const char*)
{
    return QuiloCalendarImpl_(calendar) != NULL;
}

const ZelString* QuiloCalendarGetId(QuiloCalendar* calendar)
{
    QuiloCalendarImpl* impl = QuiloCalendarImpl_(calendar);
    return impl ? &impl->id : NULL;
}

const ZelString* QuiloCalendarGetServiceType(QuiloCalendar* calendar)
{
    QuiloCalendarImpl* impl = QuiloCalendarImpl_(calendar);
    return impl ? &impl->serviceType : NULL;
}

QuiloCalendarState QuiloCalendarGetServiceState(QuiloCalendar* calendar)
{
    QuiloCalendarImpl* impl = QuiloCalendarImpl_(calendar);
    return impl ? impl->serviceState : QUILO_CALENDARSTATE_Unavailable;
}

ZelBool QuiloCalendarSetRoomIdMatchString(QuiloCalendar* calendar, const char* match)
{
    QuiloCalendarImpl* impl = QuiloCalendarImpl_(calendar);
    return impl && ZelStringAssignCStr(&impl->roomIdMatch, match ? match : "") != NULL;
}

void QuiloCalendarSetUserData(QuiloCalendar* calendar, void* userData)
{
    QuiloCalendarImpl* impl = QuiloCalendarImpl_(calendar);
    if (impl)
        impl->userData = userData;
}

void* QuiloCalendarGetUserData(QuiloCalendar* calendar)
{
    QuiloCalendarImpl* impl = QuiloCalendarImpl_(calendar);
    return impl ? impl->userData : NULL;
}

QuiloCalendarFeedback* QuiloCalendarFeedbackConstruct(
    QuiloCalendarFeedback* feedback, QuiloCalendarFeedbackResultCallback onConnectResult,
    QuiloCalendarFeedbackResultCallback onDisconnected, QuiloCalendarFeedbackMeetingCallback onMeetingEventNotification,
    QuiloCalendarFeedbackMeetingCreatedByServiceCallback onMeetingCreatedByService,
    QuiloCalendarFeedbackMeetingTokenCallback onMeetingCreated,
    QuiloCalendarFeedbackMeetingActionCallback onMeetingUpdatedByService,
    QuiloCalendarFeedbackMeetingTokenCallback onMeetingUpdated,
    QuiloCalendarFeedbackMeetingActionCallback onMeetingRemovedByService,
    QuiloCalendarFeedbackMeetingTokenCallback onMeetingRemoved,
    QuiloCalendarFeedbackGetMeetingsResultCallback onGetMeetingsResult, ZelAllocator* allocator)
{
    if (!feedback || !allocator)
        return NULL;
    QuiloCalendarFeedbackImpl* impl = ZelSharedPtr_QuiloCalendarFeedback::New(feedback, allocator);
    if (!impl)
        return NULL;
    impl->onConnectResult = onConnectResult;
    impl->onDisconnected = onDisconnected;
    impl->onMeetingEventNotification = onMeetingEventNotification;
    impl->onMeetingCreatedByService = onMeetingCreatedByService;
    impl->onMeetingCreated = onMeetingCreated;
    impl->onMeetingUpdatedByService = onMeetingUpdatedByService;
    impl->onMeetingUpdated = onMeetingUpdated;
    impl->onMeetingRemovedByService = onMeetingRemovedByService;
    impl->onMeetingRemoved = onMeetingRemoved;
    impl->onGetMeetingsResult = onGetMeetingsResult;
    return feedback;
}

void QuiloCalendarFeedbackDestruct(QuiloCalendarFeedback* feedback)
{
    if (feedback)
        ZelSharedPtrClear(feedback);
}

void QuiloCalendarFeedbackSetUserData(QuiloCalendarFeedback* feedback, void* userData)
{
    QuiloCalendarFeedbackImpl* impl = QuiloCalendarFeedbackImpl_(feedback);
    if (impl)
        impl->userData = userData;
}

void* QuiloCalendarFeedbackGetUserData(QuiloCalendarFeedback* feedback)
{
    QuiloCalendarFeedbackImpl* impl = QuiloCalendarFeedbackImpl_(feedback);
    return impl ? impl->userData : NULL;
}
