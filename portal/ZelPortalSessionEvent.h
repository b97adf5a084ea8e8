/*
 * Describes the requests and session decisions that the portal session handles as events. One
 * tagged record serves every kind: its type says which member of the union holds the data, and it
 * keeps the allocator it was made with. A constructor fills an event, PostPortalEvent_ queues it
 * or DispatchOneEvent_ takes it directly, and each type has a Dispatch handler of its own. An
 * event has a single owner at a time, and a refused push already counts as the end of its life.
 */
#ifndef PORTAL_ZELPORTALSESSIONEVENT_H
#define PORTAL_ZELPORTALSESSIONEVENT_H

#include "Zel/Os/ZelString.h"

/* What the conference manager asks of this endpoint, and the session's own decisions to rebuild
   its endpoint client, as events: queued for the event thread or dispatched at once. */

typedef struct ZelCsEmcpClientCommand ZelCsEmcpClientCommand;
typedef struct ZelCsEpClient ZelCsEpClient;
typedef struct ZelPortalSessionRecord ZelPortalSessionRecord;

/* The value goes into ZelPortalSessionEvent.type and so selects both the union member and the
   handler. A new type needs an enumerator here, a union member if it carries data, and a Dispatch
   function. */
enum
{
    ZEL_PORTALSESSION_EVENT_Ring = 0,
    ZEL_PORTALSESSION_EVENT_Join = 1,
    ZEL_PORTALSESSION_EVENT_StartAlert = 2,
    ZEL_PORTALSESSION_EVENT_StopAlert = 3,
    ZEL_PORTALSESSION_EVENT_MediaControl = 4,
    ZEL_PORTALSESSION_EVENT_RestartEpClient = 5,
    ZEL_PORTALSESSION_EVENT_NetworkInterfaceChanged = 6
};

/* Reasons carried by a RestartEpClient event in restartReason. The network reason, 101, is
   separate from the event type NetworkInterfaceChanged, 6: one says why a restart was asked for,
   the other is an event in its own right. */
enum
{
    ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication = 100,
    ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NetworkInterfaceChanged = 101
};

typedef struct ZelPortalSessionRingEvent
{
    ZelString source;
    uint32_t duration;
    const ZelCsEmcpClientCommand* request;
} ZelPortalSessionRingEvent;

typedef struct ZelPortalSessionJoinEvent
{
    /* The strings are copies made by the constructor, which gives up and returns NULL if one of
       them fails. */
    ZelString conferenceId;
    ZelString displayName;
    ZelString routerId;
    ZelString routerAddress;
    ZelString unused;
    const ZelCsEmcpClientCommand* request;
    ZelCsEpClient* client; /* the one that asked, alive while its callback runs; NULL: the session's */
} ZelPortalSessionJoinEvent;

typedef struct ZelPortalSessionStartAlertEvent
{
    ZelString target;
    const ZelCsEmcpClientCommand* request;
    ZelCsEpClient* client; /* as for a join */
} ZelPortalSessionStartAlertEvent;

typedef struct ZelPortalSessionMediaControlEvent
{
    int32_t command;   /* 1 Mute ... 5 Unpause; 0 otherwise */
    int32_t mediaType; /* 1 Audio ... 4 Recording; 0 otherwise */
} ZelPortalSessionMediaControlEvent;

typedef struct ZelPortalSessionEvent
{
    /* Must be read before the union is touched, because nothing in the union itself tells which
       member is live. NetworkInterfaceChanged has no member of its own, so for that type the
       contents mean nothing. */
    int32_t type;
    union
    {
        ZelPortalSessionRingEvent ring;
        ZelPortalSessionJoinEvent join;
        ZelPortalSessionStartAlertEvent startAlert;
        int32_t stopAlertReason;
        ZelPortalSessionMediaControlEvent mediaControl;
        int32_t restartReason;
    } contents;
    /* Kept in the event because ZelPortalSessionEventDestroy_ receives no allocator from its
       caller. */
    ZelAllocator* allocator;
} ZelPortalSessionEvent;

/* Takes only a type, which is all that an event without contents needs, such as
   NetworkInterfaceChanged. The types that carry data have the constructors below. */
ZelPortalSessionEvent* ZelPortalSessionEventConstruct_(int32_t type, ZelAllocator* allocator);
/* Content constructors: NULL (the event destroyed) when a copy fails. */
ZelPortalSessionEvent* ZelPortalSessionRingEventConstruct_(const ZelString* source, uint32_t duration,
                                                           const ZelCsEmcpClientCommand* request,
                                                           ZelAllocator* allocator);
/* There is no client parameter here or in the start-alert constructor: code that wants a
   particular client has to set the field on the finished event. */
ZelPortalSessionEvent*
ZelPortalSessionJoinEventConstruct_(const ZelString* conferenceId, const ZelString* displayName,
                                    const ZelString* routerId, const ZelString* routerAddress,
                                    const ZelCsEmcpClientCommand* request, ZelAllocator* allocator);
ZelPortalSessionEvent* ZelPortalSessionStartAlertEventConstruct_(const ZelString* target,
                                                                 const ZelCsEmcpClientCommand* request,
                                                                 ZelAllocator* allocator);
ZelPortalSessionEvent* ZelPortalSessionStopAlertEventConstruct_(int32_t reason, ZelAllocator* allocator);
/* Codes outside the client-control protocol's ranges become 0. */
ZelPortalSessionEvent* ZelPortalSessionMediaControlEventConstruct_(int32_t command, int32_t mediaType,
                                                                   ZelAllocator* allocator);
ZelPortalSessionEvent* ZelPortalSessionRestartEpClientEventConstruct_(int32_t reason,
                                                                      ZelAllocator* allocator);
void ZelPortalSessionEventDestroy_(ZelPortalSessionEvent* event);

const char* ZelPortalSessionEpClientRestartReasonName_(int32_t reason);

/* Pushes onto the event queue; a refused push destroys the event. */
ZelBool PostPortalEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event);
/* Returns nothing, so a caller cannot learn from this call whether the restart was queued. */
void PostRestartEpClientEvent_(ZelPortalSessionRecord* session, int32_t reason);
void DispatchOneEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event);
void DispatchRingEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event);
void DispatchJoinEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event);
void DispatchStartAlertEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event);
void DispatchStopAlertEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event);
void DispatchMediaControlEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event);
void DispatchRestartEpClientEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event);
void DispatchNetworkInterfaceChangedEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event);
void NotifyConnectionStatus_(ZelPortalSessionRecord* session, int32_t reason);
void NotifyLoggedOut_(ZelPortalSessionRecord* session, int32_t reason);

#endif
