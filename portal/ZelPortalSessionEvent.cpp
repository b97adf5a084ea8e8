#include "portal/ZelPortalSessionEvent.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "portal/ZelPortalSession.h"
#include "portal/ZelPortalSessionEpClient.h"
#include "signaling/ZelScipUri.h"

#include <string.h>

static int Category_(void)
{
    return ZelPortalSessionGetLogCategory();
}

ZelPortalSessionEvent* ZelPortalSessionEventConstruct_(int32_t type, ZelAllocator* allocator)
{
    ZelPortalSessionEvent* event =
        static_cast<ZelPortalSessionEvent*>(ZelAllocatorAllocate(allocator, sizeof(ZelPortalSessionEvent)));
    if (event == NULL)
        return NULL;
    memset(static_cast<void*>(event), 0, sizeof *event);
    event->type = type;
    event->allocator = allocator;
    return event;
}

static ZelBool Copy_(ZelString* target, const ZelString* source)
{
    return source == NULL || ZelStringAssign(target, source) != NULL;
}

ZelPortalSessionEvent* ZelPortalSessionRingEventConstruct_(const ZelString* source, uint32_t duration,
                                                           const ZelCsEmcpClientCommand* request,
                                                           ZelAllocator* allocator)
{
    ZelPortalSessionEvent* event = ZelPortalSessionEventConstruct_(ZEL_PORTALSESSION_EVENT_Ring, allocator);
    if (event == NULL)
        return NULL;
    ZelStringConstructDefault(&event->contents.ring.source, allocator);
    event->contents.ring.duration = duration;
    event->contents.ring.request = request;
    if (!Copy_(&event->contents.ring.source, source))
    {
        ZelPortalSessionEventDestroy_(event);
        return NULL;
    }
    return event;
}

ZelPortalSessionEvent*
ZelPortalSessionJoinEventConstruct_(const ZelString* conferenceId, const ZelString* displayName,
                                    const ZelString* routerId, const ZelString* routerAddress,
                                    const ZelCsEmcpClientCommand* request, ZelAllocator* allocator)
{
    ZelPortalSessionEvent* event = ZelPortalSessionEventConstruct_(ZEL_PORTALSESSION_EVENT_Join, allocator);
    if (event == NULL)
        return NULL;
    ZelPortalSessionJoinEvent* j = &event->contents.join;
    ZelStringConstructDefault(&j->conferenceId, allocator);
    ZelStringConstructDefault(&j->displayName, allocator);
    ZelStringConstructDefault(&j->routerId, allocator);
    ZelStringConstructDefault(&j->routerAddress, allocator);
    ZelStringConstructDefault(&j->unused, allocator);
    j->request = request;
    j->client = NULL;
    if (!Copy_(&j->conferenceId, conferenceId) || !Copy_(&j->displayName, displayName) ||
        !Copy_(&j->routerId, routerId) || !Copy_(&j->routerAddress, routerAddress))
    {
        ZelPortalSessionEventDestroy_(event);
        return NULL;
    }
    return event;
}

ZelPortalSessionEvent* ZelPortalSessionStartAlertEventConstruct_(const ZelString* target,
                                                                 const ZelCsEmcpClientCommand* request,
                                                                 ZelAllocator* allocator)
{
    ZelPortalSessionEvent* event =
        ZelPortalSessionEventConstruct_(ZEL_PORTALSESSION_EVENT_StartAlert, allocator);
    if (event == NULL)
        return NULL;
    ZelStringConstructDefault(&event->contents.startAlert.target, allocator);
    event->contents.startAlert.request = request;
    event->contents.startAlert.client = NULL;
    if (!Copy_(&event->contents.startAlert.target, target))
    {
        ZelPortalSessionEventDestroy_(event);
        return NULL;
    }
    return event;
}

ZelPortalSessionEvent* ZelPortalSessionStopAlertEventConstruct_(int32_t reason, ZelAllocator* allocator)
{
    ZelPortalSessionEvent* event =
        ZelPortalSessionEventConstruct_(ZEL_PORTALSESSION_EVENT_StopAlert, allocator);
    if (event != NULL)
        event->contents.stopAlertReason = reason;
    return event;
}

ZelPortalSessionEvent* ZelPortalSessionMediaControlEventConstruct_(int32_t command, int32_t mediaType,
                                                                   ZelAllocator* allocator)
{
    ZelPortalSessionEvent* event =
        ZelPortalSessionEventConstruct_(ZEL_PORTALSESSION_EVENT_MediaControl, allocator);
    if (event != NULL)
    {
        event->contents.mediaControl.command = command >= 1 && command <= 5 ? command : 0;
        event->contents.mediaControl.mediaType = mediaType >= 1 && mediaType <= 4 ? mediaType : 0;
    }
    return event;
}

ZelPortalSessionEvent* ZelPortalSessionRestartEpClientEventConstruct_(int32_t reason, ZelAllocator* allocator)
{
    ZelPortalSessionEvent* event =
        ZelPortalSessionEventConstruct_(ZEL_PORTALSESSION_EVENT_RestartEpClient, allocator);
    if (event != NULL)
        event->contents.restartReason = reason;
    return event;
}

void ZelPortalSessionEventDestroy_(ZelPortalSessionEvent* event)
{
    if (event == NULL)
        return;
    switch (event->type)
    {
    case ZEL_PORTALSESSION_EVENT_Ring:
        ZelStringDestruct(&event->contents.ring.source);
        break;
    case ZEL_PORTALSESSION_EVENT_Join:
        ZelStringDestruct(&event->contents.join.conferenceId);
        ZelStringDestruct(&event->contents.join.displayName);
        ZelStringDestruct(&event->contents.join.routerId);
        ZelStringDestruct(&event->contents.join.routerAddress);
        ZelStringDestruct(&event->contents.join.unused);
        break;
    case ZEL_PORTALSESSION_EVENT_StartAlert:
        ZelStringDestruct(&event->contents.startAlert.target);
        break;
    default:
        break;
    }
    ZelAllocatorDeallocate(event->allocator, event, sizeof *event);
}

const char* ZelPortalSessionEpClientRestartReasonName_(int32_t reason)
{
    switch (reason)
    {
    case ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication:
        return "ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication";
    case ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NetworkInterfaceChanged:
        return "ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NetworkInterfaceChanged";
    default:
        return "ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_Undefined";
    }
}

ZelBool PostPortalEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event)
{
    if (event == NULL)
        return ZEL_FALSE;
    if (ZelQueuePush(&session->eventQueue, event))
        return ZEL_TRUE;
    ZelPortalSessionEventDestroy_(event);
    return ZEL_FALSE;
}

void PostRestartEpClientEvent_(ZelPortalSessionRecord* session, int32_t reason)
{
    PostPortalEvent_(session, ZelPortalSessionRestartEpClientEventConstruct_(reason, session->allocator));
}

void DispatchOneEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event)
{
    switch (event->type)
    {
    case ZEL_PORTALSESSION_EVENT_Ring:
        DispatchRingEvent_(session, event);
        break;
    case ZEL_PORTALSESSION_EVENT_Join:
        DispatchJoinEvent_(session, event);
        break;
    case ZEL_PORTALSESSION_EVENT_StartAlert:
        DispatchStartAlertEvent_(session, event);
        break;
    case ZEL_PORTALSESSION_EVENT_StopAlert:
        DispatchStopAlertEvent_(session, event);
        break;
    case ZEL_PORTALSESSION_EVENT_MediaControl:
        DispatchMediaControlEvent_(session, event);
        break;
    case ZEL_PORTALSESSION_EVENT_RestartEpClient:
        DispatchRestartEpClientEvent_(session, event);
        break;
    case ZEL_PORTALSESSION_EVENT_NetworkInterfaceChanged:
        DispatchNetworkInterfaceChangedEvent_(session, event);
        break;
    default:
        break;
    }
}

/* The name after a "Call: " or "Conf: " prefix (case ignored); NULL without either. */
static const char* RingName_(const char* source, const char* prefix)
{
    const size_t n = strlen(prefix);
    for (size_t i = 0; i < n; ++i)
        if (source[i] == '\0' || ZelCharToLower(source[i]) != ZelCharToLower(prefix[i]))
            return NULL;
    return source + n;
}

void DispatchRingEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event)
{
    ZelPortalSessionAddRef_(session);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "in DispatchRingEvent");
    if (session->callbacks.ring != NULL)
    {
        const char* source = ZelStringCStr(&event->contents.ring.source);
        ZelBool isCall = ZEL_TRUE;
        const char* name = RingName_(source, "Call: ");
        if (name == NULL)
        {
            isCall = ZEL_FALSE;
            name = RingName_(source, "Conf: ");
        }
        if (name != NULL)
        {
            ZelPortalSession handle = {session};
            session->callbacks.ring(&handle, name, event->contents.ring.duration, isCall, session->userData);
        }
    }
    ZelPortalSessionReleaseRecord_(session);
}

/* The client that asked, else the session's, which a restart or reset on another thread frees only
   after DoneWith_. */
static ZelCsEpClient* EpClient_(ZelPortalSessionRecord* session, ZelCsEpClient* asker)
{
    return asker != NULL ? asker : ZelPortalSessionUseEpClient_(session);
}

static void DoneWith_(ZelPortalSessionRecord* session, ZelCsEpClient* client, ZelCsEpClient* asker)
{
    if (client != NULL && asker == NULL)
        ZelPortalSessionEndEpClientUse_(session);
}

static ZelBool ParticipantId_(ZelPortalSessionRecord* session, ZelCsEpClient* asker, ZelString* id)
{
    ZelCsEpClient* client = EpClient_(session, asker);
    const ZelBool ok = client != NULL && ZelPortalSessionGetEpClientCalls_()->getParticipantId(client, id);
    DoneWith_(session, client, asker);
    return ok;
}

/* A SCIP URI from the manager's text: a generic URI whose scheme is "scip". */
static ZelScipUri* ScipUriFromText_(ZelScipUri* uri, const char* text, ZelAllocator* allocator)
{
    return ZelScipUriConstructCStr(uri, text, allocator);
}

/* "scip:%s;transport=%s" with both values escaped: the transport comes from the manager's text, and a
   separator in it would otherwise give the participant another transport, or parameters of its own. */
static ZelBool ParticipantText_(ZelString* text, const ZelString* participantId, const ZelString* transport)
{
    ZelStringClear(text);
    return ZelStringAppendCStr(text, "scip:") != NULL &&
           ZelUriAppendEscapedCStr(text, ZelStringCStr(participantId)) &&
           ZelStringAppendCStr(text, ";transport=") != NULL &&
           ZelUriAppendEscapedCStr(text, ZelStringCStr(transport));
}

void DispatchJoinEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event)
{
    ZelPortalSessionAddRef_(session);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "in DispatchJoinEvent");
    const ZelPortalSessionEpClientCalls* calls = ZelPortalSessionGetEpClientCalls_();
    ZelPortalSessionJoinEvent* join = &event->contents.join;
    ZelAllocator* allocator = session->allocator;
    ZelBool accept = ZEL_FALSE;
    ZelCsEpClient* client = NULL;
    ZelScipUri routerUri, confUri, participantUri;
    ZelBool haveRouter = ZEL_FALSE, haveConf = ZEL_FALSE, haveParticipant = ZEL_FALSE;
    ZelString participantId, participantText;
    ZelStringConstructDefault(&participantId, allocator);
    ZelStringConstructDefault(&participantText, allocator);
    if (!(haveRouter = ScipUriFromText_(&routerUri, ZelStringCStr(&join->routerAddress), allocator) != NULL))
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not construct Router Uri");
    else if (!(haveConf = ZelScipUriConstructCopy(&confUri, &routerUri) != NULL))
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not construct Conf Uri");
    else if (!ParticipantId_(session, join->client, &participantId))
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not get participant id");
    else if (!ParticipantText_(&participantText, &participantId, &confUri.transport))
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not construct Participant Uri String");
    else if (!(haveParticipant =
                   ScipUriFromText_(&participantUri, ZelStringCStr(&participantText), allocator) != NULL))
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not construct participant Uri");
    else if (session->callbacks.join != NULL)
    {
        ZelPortalSession handle = {session};
        accept = session->callbacks.join(&handle, &confUri.uri, join, &participantUri.uri, &join->displayName,
                                         session->secureManager, session->userData);
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "No callback for joinRequest");
    /* The manager waits for an answer, whatever went wrong before. */
    if ((client = EpClient_(session, join->client)) != NULL)
        calls->joinConfResponse(client, join->request, accept);
    DoneWith_(session, client, join->client);
    if (haveParticipant)
        ZelScipUriDestruct(&participantUri);
    if (haveConf)
        ZelScipUriDestruct(&confUri);
    if (haveRouter)
        ZelScipUriDestruct(&routerUri);
    ZelStringDestruct(&participantText);
    ZelStringDestruct(&participantId);
    ZelPortalSessionReleaseRecord_(session);
}

void DispatchStartAlertEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event)
{
    ZelPortalSessionAddRef_(session);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "in DispatchStartAlertEvent_");
    ZelBool accept = ZEL_TRUE;
    if (session->callbacks.startAlert != NULL)
    {
        ZelPortalSession handle = {session};
        accept = session->callbacks.startAlert(&handle, &event->contents.startAlert, session->userData);
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "No callback for startAlert");
    ZelCsEpClient* asker = event->contents.startAlert.client;
    if (ZelCsEpClient* client = EpClient_(session, asker))
    {
        ZelPortalSessionGetEpClientCalls_()->startAlertResponse(client, event->contents.startAlert.request,
                                                                accept);
        DoneWith_(session, client, asker);
    }
    ZelPortalSessionReleaseRecord_(session);
}

void DispatchStopAlertEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event)
{
    ZelPortalSessionAddRef_(session);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "in DispatchStopAlertEvent_");
    if (session->callbacks.stopAlert != NULL)
    {
        ZelPortalSession handle = {session};
        session->callbacks.stopAlert(&handle, event->contents.stopAlertReason, session->userData);
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "No callback for stopAlert");
    ZelPortalSessionReleaseRecord_(session);
}

void DispatchMediaControlEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event)
{
    ZelPortalSessionAddRef_(session);
    const ZelPortalSessionMediaControlEvent* m = &event->contents.mediaControl;
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "command=%d, mediaType=%d", m->command, m->mediaType);
    if (session->callbacks.mediaControl != NULL)
    {
        ZelPortalSession handle = {session};
        session->callbacks.mediaControl(&handle, m->command, m->mediaType, session->userData);
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "No callback for MediaControl");
    ZelPortalSessionReleaseRecord_(session);
}

void DispatchRestartEpClientEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent* event)
{
    ZelPortalSessionAddRef_(session);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Recieved RestartEpClient event with reason code = %s",
            ZelPortalSessionEpClientRestartReasonName_(event->contents.restartReason));
    ZelPortalSession handle = {session};
    ZelPortalSessionRestartEpClient(&handle);
    ZelPortalSessionReleaseRecord_(session);
}

void DispatchNetworkInterfaceChangedEvent_(ZelPortalSessionRecord* session, ZelPortalSessionEvent*)
{
    ZelPortalSessionAddRef_(session);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
            "Recieved RestartEpClient event with reason Network interface changed");
    ZelPortalSession handle = {session};
    ZelPortalSessionRestartEpClient(&handle);
    ZelPortalSessionReleaseRecord_(session);
}

void NotifyConnectionStatus_(ZelPortalSessionRecord* session, int32_t reason)
{
    if (session->callbacks.connectionStatus != NULL)
    {
        ZelPortalSession handle = {session};
        session->callbacks.connectionStatus(&handle, reason, session->userData);
    }
}

void NotifyLoggedOut_(ZelPortalSessionRecord* session, int32_t reason)
{
    if (session->callbacks.loggedOut != NULL)
    {
        ZelPortalSession handle = {session};
        session->callbacks.loggedOut(&handle, reason, session->userData);
    }
}
