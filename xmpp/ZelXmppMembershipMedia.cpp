/*
 * Runs the media half of a room membership as a state machine kept in sessionState. A media start
 * goes to the room, the room's conference names a reflector and an id, a Jingle session is set up
 * with that reflector, and a conference member joins over it; teardown goes through LEAVING and
 * TERMINATING back to IDLE. State, session and member are shared by the API calls and the listener
 * callbacks under m->lock. Listeners are notified with the lock released, so code that takes it
 * again checks the state before it acts.
 */
#include "xmpp/ZelXmppMembership.h"

#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Os/ZelLocation.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "model/room/ZelMediaRoute.h"
#include "schemas/Protocol/ZelShowParameters.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppMucMedia/ZelSchemaXmppMucMedia.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelNetworkInterface.h"
#include "xmpp/Jingle/PlugIn/ZelJingleSession.h"
#include "xmpp/ZelXmppJid.h"
#include "xmpp/ZelXmppService.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

enum
{
    IQ_ERROR_ = 0,
    IQ_RESULT_ = 2,
    IQ_SET_ = 3
};
enum
{
    PROP_STRING_ = 0,
    PROP_BOOL_ = 1,
    PROP_INT_ = 2,
    PROP_UINT_ = 3,
    PROP_DOUBLE_ = 4
};
enum
{
    MEDIA_CONFERENCE_FAILED_ = 1
};

/* The user's own choices for the conference, sent after the join only when they differ from these. */
#define DEFAULT_MAX_AUDIO_SOURCES_ 0u
#define DEFAULT_SELF_VIEW_POLICY_ 2
#define DEFAULT_DYNAMIC_VIEW_ 1
// ApplyPendingSettings_ does not compare this one: SessionAccepted_ gives the stored option to
// every new member before it joins, default or not.
#define DEFAULT_MEMBER_OPTION_ 2

// Indexed directly by the session state, so the order must follow the ZEL_XMPP_SESSION_ values
// from IDLE to TERMINATING, and a new state needs its name at the same position.
static const char* const kSessionStates_[] = {"IDLE",    "WAITCONNECTED", "GETTINGCONF", "WAITSTART",  "INITIATING",
                                              "JOINING", "CONNECTED",     "LEAVING",     "TERMINATING"};

const char* ZelXmppMembershipSessionStateName(int32_t state)
{
    // The range test keeps a value outside the table from indexing past it; such a state prints as
    // "?".
    return state >= ZEL_XMPP_SESSION_IDLE && state <= ZEL_XMPP_SESSION_TERMINATING ? kSessionStates_[state] : "?";
}

static ZelXmppMembership* From_(ZelSignalingMembership* m)
{
    return ZelXmppMembershipFromInterface(m);
}

/* The state after each examined step; the lock is held. */
static void Check_(ZelXmppMembership* m)
{
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, ZelSignalingGetLogCategory(), __FILE__, __LINE__, "Check", "Session state = %s",
                 ZelXmppMembershipSessionStateName(m->sessionState));
}

template <typename Call>
static void Notify_(ZelXmppMembership* m, Call call)
{
    // The call must have run by the time this returns, because the lambdas passed here capture
    // locals by reference. Callers release m->lock first, so a listener can call straight back
    // into functions that take it, for example enabling media from MediaRouteAcquired.
    ZelXmppMembershipNotify_(m, call);
}

// Reasons used here: 0 after the user's own disable or a session that ended without setting one, 1
// when no route could be obtained, 2 when the join failed, 3 when the conference was full or gave
// its other-error result.
static void MediaEnableFailed_(ZelXmppMembership* m, int32_t reason)
{
    Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
        t->MediaEnableFailed(l, &m->iface, reason);
    });
}

static void AcquireMember_(ZelCmcpMember* member)
{
    ZelRefCountedAcquire(member->refCount);
}

static void ReleaseMember_(ZelCmcpMember* member)
{
    ZelRefCountedRelease(member->refCount);
}

/* The membership's sessions are all Jingle sessions of its service. */
static void SessionAddRef_(ZelSignalingSession* session)
{
    ZelJingleSessionAddRef(ZelJingleSessionFromInterface(session));
}

static void SessionRelease_(ZelSignalingSession* session)
{
    ZelJingleSessionRelease(ZelJingleSessionFromInterface(session));
}

/* ---- Life ---- */

static const ZelSignalingSessionListenerTable* SessionListener_();
// Declared ahead because the constructor needs both tables, while the callbacks that fill them are
// defined further down.
static const ZelCmcpMemberListenerOps* MemberListener_();

void ZelXmppMembershipMediaConstruct_(ZelXmppMembership* m)
{
    m->sessionState = ZEL_XMPP_SESSION_IDLE;
    m->mediaRequested = m->mediaConnected = 0;
    m->mediaFailedReason = m->mediaEndedReason = 0;
    // A NULL object marks "no start stored"; the destructor, RequestRoute_ and
    // ZelXmppMembershipAcquireMediaRoute test it before they touch the pointer.
    m->mediaStart.object = NULL;
    ZelStringConstructDefault(&m->reflectorJid, m->allocator);
    ZelStringConstructDefault(&m->conferenceId, m->allocator);
    m->mediaSession = NULL;
    m->member = NULL;
    ZelParticipantStateUpdateConstruct(&m->mediaState, m->allocator);
    m->maxAudioSources = DEFAULT_MAX_AUDIO_SOURCES_;
    m->selfViewPolicy = DEFAULT_SELF_VIEW_POLICY_;
    m->dynamicView = DEFAULT_DYNAMIC_VIEW_;
    m->memberOption = DEFAULT_MEMBER_OPTION_;
    // Each listener record pairs the callback table with its owner. The base part must come first,
    // since OfSession_ and OfMember_ cast the listener pointer back to the whole record to find
    // the membership.
    m->sessionListener = {{SessionListener_()}, m};
    m->memberListener = {{MemberListener_()}, m};
}

/* A member or session still attached is stopped: neither calls back once that returns. */
void ZelXmppMembershipMediaDestruct_(ZelXmppMembership* m)
{
    if (m->member != NULL)
    {
        m->member->ops->terminate(m->member);
        ReleaseMember_(m->member);
        m->member = NULL;
    }
    if (m->mediaSession != NULL)
    {
        ZelJingleSessionStop(m->mediaSession);
        SessionRelease_(m->mediaSession);
        m->mediaSession = NULL;
    }
    if (m->mediaStart.object != NULL)
        ZelSharedPtrDestruct(&m->mediaStart);
    m->mediaStart.object = NULL;
    ZelStringDestruct(&m->conferenceId);
    ZelStringDestruct(&m->reflectorJid);
}

/* ---- The room's media IQs ---- */

/* An iq set to our occupant address; with a callback the membership is held until the answer. */
static ZelBool SendMediaIq_(ZelXmppMembership* m, const ZelSharedPtr* payload, ZelXmppRequestCallback callback)
{
    // The address is copied under the lock and the request is built and sent outside it, so
    // sending does not hold up other threads. An empty occupant address, or any part that cannot
    // be built, gives ZEL_FALSE with nothing sent.
    ZelMutexLock(&m->lock);
    ZelString to;
    const ZelBool named = ZelStringConstructCopy(&to, &m->occupantJid) != NULL;
    ZelMutexUnlock(&m->lock);
    if (!named)
        return ZEL_FALSE;
    ZelSharedPtr iq;
    ZelBool sent = ZEL_FALSE;
    if (ZelXmppIqConstruct(&iq, "1", IQ_SET_, m->allocator) != NULL)
    {
        if (ZelStringLength(&to) != 0 && ZelXmppIqSetTo(&iq, &to) != NULL && ZelXmppIqSetPayload(&iq, payload) != NULL)
        {
            // The reference is taken before sending because the answer may arrive on another
            // thread before the send call returns. OnStartResponse drops it; if the send fails no
            // answer will come, so it is dropped here instead.
            if (callback != NULL)
                ZelXmppMembershipAddRef(m);
            sent = ZelXmppSignalingConnectionSendRequest(m->connection, &iq, callback, m) != NULL;
            if (!sent && callback != NULL)
                ZelXmppMembershipRelease(m);
        }
        ZelSharedPtrDestruct(&iq);
    }
    ZelStringDestruct(&to);
    return sent;
}

// Sent without a callback, so no reference is held and a failure to build or send it goes
// unreported.
static void SendMediaStop_(ZelXmppMembership* m)
{
    ZelSharedPtr stop, payload;
    if (ZelXmppMucMediaStopConstruct(&stop, m->allocator) == NULL)
        return;
    if (ZelXmppIqPayloadConstructMediaStop(&payload, &stop, m->allocator) != NULL)
    {
        SendMediaIq_(m, &payload, NULL);
        ZelSharedPtrDestruct(&payload);
    }
    ZelSharedPtrDestruct(&stop);
}

// Acts only while a conference is awaited. When a failed request and a failed media state both
// arrive, the first moves the state to IDLE and reports reason 1, and the second finds IDLE and
// reports nothing. IDLE also allows a new route request.
static void RouteFailure_(ZelXmppMembership* m)
{
    ZelMutexLock(&m->lock);
    const ZelBool failed = m->sessionState == ZEL_XMPP_SESSION_GETTINGCONF;
    if (failed)
        m->sessionState = ZEL_XMPP_SESSION_IDLE;
    Check_(m);
    ZelMutexUnlock(&m->lock);
    if (failed)
        MediaEnableFailed_(m, 1);
}

static void RequestRoute_(ZelXmppMembership* m)
{
    ZelSharedPtr start, payload;
    // The stored start is copied under the lock because a later ZelXmppMembershipAcquireMediaRoute
    // may replace it while this one is being sent.
    ZelMutexLock(&m->lock);
    const ZelBool have = m->mediaStart.object != NULL && ZelSharedPtrConstructCopy(&start, &m->mediaStart) != NULL;
    ZelMutexUnlock(&m->lock);
    ZelBool sent = ZEL_FALSE;
    if (have)
    {
        if (ZelXmppIqPayloadConstructMediaStart(&payload, &start, m->allocator) != NULL)
        {
            sent = SendMediaIq_(m, &payload, OnStartResponse);
            ZelSharedPtrDestruct(&payload);
        }
        ZelSharedPtrDestruct(&start);
    }
    // Covers every way of not sending: no stored start, a payload that could not be built, or a
    // refused send. Without it the state would stay at GETTINGCONF with no answer on its way.
    if (!sent)
        RouteFailure_(m);
}

// A result only means that the room took the request; the state stays GETTINGCONF until
// ZelXmppMembershipProcessConference gets the conference itself. A missing response, a missing
// type or any type other than result counts as a failed route.
void OnStartResponse(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    ZelXmppMembership* m = static_cast<ZelXmppMembership*>(userData);
    const uint32_t* type = response != NULL ? ZelXmppIqGetType(response) : NULL;
    if (type == NULL || *type != IQ_RESULT_)
        RouteFailure_(m);
    // Drops the reference taken in SendMediaIq_. It comes last because it may be the one that
    // keeps the membership alive.
    ZelXmppMembershipRelease(m);
}

// On success the caller owns start and must destruct it; on failure it has already been destructed
// here. Both interfaces and location are optional, and a start without either is still valid.
static ZelBool BuildStart_(ZelXmppMembership* m, const ZelNetworkInterfaces* given,
                           const ZelLocation* location, ZelSharedPtr* start)
{
    if (ZelXmppMucMediaStartConstruct(start, m->allocator) == NULL)
        return ZEL_FALSE;
    const ZelVector<ZelNetworkInterface>* interfaces = reinterpret_cast<const ZelVector<ZelNetworkInterface>*>(given);
    ZelBool ok = ZEL_TRUE;
    if (interfaces != NULL && ZelVectorSize(interfaces) != 0)
    {
        // The strings are gathered in a temporary vector; ok carries the first failure through the
        // loop and the steps after it, so one address that cannot be stored fails the whole start.
        ZelVector<ZelString> ips;
        ZelVectorConstructDefault(&ips, m->allocator);
        for (const ZelNetworkInterface* i = interfaces->begin; ok && i != interfaces->end; ++i)
        {
            char text[64];
            // An address with no text form is skipped and does not count as a failure.
            if (ZelSocketAddressFormatIpCStr(&i->address, text, sizeof text) == 0)
                continue;
            ZelString ip;
            ok = ZelStringConstructCStr(&ip, text, m->allocator) != NULL;
            if (ok)
            {
                ok = ZelVectorPushBack(&ips, &ip);
                ZelStringDestruct(&ip);
            }
        }
        // When all addresses were skipped the ip attribute is left unset and the start still goes
        // out.
        ok = ok && (ZelVectorSize(&ips) == 0 || ZelXmppMucMediaStartSetIp(start, &ips) != NULL);
        ZelVectorDestruct(&ips);
    }
    /* The attributes are xs:double written with "%f", which has no text for an infinity or a NaN:
       such a location is left out rather than sent as a start the room cannot read. */
    if (ok && location != NULL && isfinite(location->latitude) && isfinite(location->longitude))
    {
        ZelSharedPtr loc;
        ok = ZelXmppMucMediaLocationConstruct(&loc, location->latitude, location->longitude, m->allocator) !=
             NULL;
        if (ok)
        {
            ok = ZelXmppMucMediaStartSetLoc(start, &loc) != NULL;
            ZelSharedPtrDestruct(&loc);
        }
    }
    if (!ok)
        ZelSharedPtrDestruct(start);
    return ok;
}

// Returns ZEL_TRUE in every case; failure is reported through MediaEnableFailed. Outside IDLE the
// call does nothing, so a repeated request neither restarts nor replaces the one in progress.
ZelBool ZelXmppMembershipAcquireMediaRoute(ZelSignalingMembership* handle,
                                           const ZelNetworkInterfaces* interfaces,
                                           const ZelLocation* location)
{
    ZelXmppMembership* m = From_(handle);
    ZelSharedPtr start;
    ZelMutexLock(&m->lock);
    if (m->sessionState != ZEL_XMPP_SESSION_IDLE)
    {
        Check_(m);
        ZelMutexUnlock(&m->lock);
        return ZEL_TRUE;
    }
    ZelMutexUnlock(&m->lock);
    // Built outside the lock, so the state is checked again afterwards. If two threads get this
    // far together, the second finds the state already moved on and merely discards its own start.
    const ZelBool built = BuildStart_(m, interfaces, location, &start);
    ZelMutexLock(&m->lock);
    ZelBool request = ZEL_FALSE, failed = ZEL_FALSE;
    if (m->sessionState == ZEL_XMPP_SESSION_IDLE)
    {
        if (!built)
            failed = ZEL_TRUE;
        else
        {
            // A start left from an earlier attempt is destructed first, as the copy below
            // constructs over the field.
            if (m->mediaStart.object != NULL)
                ZelSharedPtrDestruct(&m->mediaStart);
            ZelSharedPtrConstructCopy(&m->mediaStart, &start);
            // Inside the room the request goes out at once. Before that there is no room to ask,
            // so the start waits in WAITCONNECTED until ZelXmppMembershipMediaRoomEntered_ finds
            // it.
            request = m->roomState == ZEL_XMPP_ROOM_ENTERED;
            m->sessionState = request ? ZEL_XMPP_SESSION_GETTINGCONF : ZEL_XMPP_SESSION_WAITCONNECTED;
        }
    }
    Check_(m);
    ZelMutexUnlock(&m->lock);
    if (built)
        ZelSharedPtrDestruct(&start);
    if (failed)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Cannot build the media start of room %s", ZelStringCStr(&m->roomJid));
        MediaEnableFailed_(m, 1);
    }
    if (request)
        RequestRoute_(m);
    return ZEL_TRUE;
}

// Reads and writes sessionState without locking, so the caller must hold m->lock. The result tells
// the caller to call ZelXmppMembershipMediaRequestDueRoute_ once the lock is released, since that
// function takes the lock itself.
ZelBool ZelXmppMembershipMediaRoomEntered_(ZelXmppMembership* m)
{
    const ZelBool due = m->sessionState == ZEL_XMPP_SESSION_WAITCONNECTED;
    if (due)
        m->sessionState = ZEL_XMPP_SESSION_GETTINGCONF;
    Check_(m);
    return due;
}

void ZelXmppMembershipMediaRequestDueRoute_(ZelXmppMembership* m)
{
    /* media turned off from RoomEntered has stopped the route already: a start now would follow the stop */
    ZelMutexLock(&m->lock);
    const ZelBool still = m->sessionState == ZEL_XMPP_SESSION_GETTINGCONF;
    ZelMutexUnlock(&m->lock);
    if (still)
        RequestRoute_(m);
}

// Accepts exactly two senders, the room's address and our own occupant address. The sender and the
// occupant address are normalized here before comparison, while roomJid is compared as stored. A
// missing sender, or one that cannot be normalized, is refused.
ZelBool ZelXmppMembershipIsRoomSender(ZelXmppMembership* m, const ZelString* from)
{
    ZelString normal;
    if (from == NULL || ZelXmppJidConstructNormalized(&normal, from) == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&m->lock);
    // The length tests keep an address that has not been set yet from matching anything.
    ZelBool ok = ZelStringLength(&m->roomJid) != 0 && ZelStringEqual(&normal, &m->roomJid);
    if (!ok && ZelStringLength(&m->occupantJid) != 0)
    {
        ZelString occupant;
        if (ZelXmppJidConstructNormalized(&occupant, &m->occupantJid) != NULL)
        {
            ok = ZelStringEqual(&normal, &occupant);
            ZelStringDestruct(&occupant);
        }
    }
    ZelMutexUnlock(&m->lock);
    ZelStringDestruct(&normal);
    return ok;
}

/* ---- The conference ---- */

/* One prop of the conference into the store, numbers read from their leading base-10 text. An int
   or uint the 32-bit integer setter cannot hold is left out, `tooLarge` set: stored, it would wrap
   to another number. */
static ZelBool AddProperty_(ZelProperties* store, const ZelSharedPtr* prop, ZelBool* tooLarge)
{
    *tooLarge = ZEL_FALSE;
    const ZelString* name = ZelXmppMucMediaPropertyGetName(prop);
    const ZelString* text = ZelXmppMucMediaPropertyGetValue(prop);
    const uint32_t* type = ZelXmppMucMediaPropertyGetType(prop);
    // Returns with tooLarge still false, so the caller logs nothing for an incomplete property;
    // the same holds for an unknown type.
    if (name == NULL || text == NULL || type == NULL || ZelStringLength(name) == 0)
        return ZEL_FALSE;
    const char* value = ZelStringCStr(text);
    ZelPropertyValue v;
    ZelBool made = ZEL_FALSE;
    switch (*type)
    {
    case PROP_STRING_:
        made = ZelPropertyValueConstructString(&v, text, ZEL_TRUE) != NULL;
        break;
    // Only the exact text "true" gives true; "TRUE" and "1" are both stored as false.
    case PROP_BOOL_:
        made = ZelPropertyValueConstructBool(&v, strcmp(value, "true") == 0, ZEL_TRUE) != NULL;
        break;
    // Parsing stops at the first character that is not a digit, so "12ab" gives 12 and text
    // without a number gives 0. "2147483648" is one above INT32_MAX and is left out.
    case PROP_INT_:
    {
        /* strtoll saturates, so a value past 64 bits is out of range too */
        const long long n = strtoll(value, NULL, 10);
        *tooLarge = n < INT32_MIN || n > INT32_MAX;
        made = !*tooLarge && ZelPropertyValueConstructInt(&v, (int32_t)n, ZEL_TRUE) != NULL;
        break;
    }
    // The limit is INT32_MAX although the type is unsigned, because the value goes through the
    // signed setter: "3000000000" fits 32 unsigned bits but would come out negative, so it is left
    // out.
    case PROP_UINT_:
    {
        /* strtoull negates "-1" into the top of its range: that too is a number the setter cannot hold */
        const unsigned long long n = strtoull(value, NULL, 10);
        *tooLarge = n > INT32_MAX;
        made = !*tooLarge && ZelPropertyValueConstructInt(&v, (int32_t)n, ZEL_TRUE) != NULL;
        break;
    }
    case PROP_DOUBLE_:
        made = ZelPropertyValueConstructFloat64(&v, strtod(value, NULL), ZEL_TRUE) != NULL;
        break;
    default: break;
    }
    if (!made)
        return ZEL_FALSE;
    const ZelBool stored = ZelPropertiesSetValue(store, name, &v);
    ZelPropertyValueDestruct(&v);
    return stored;
}

// The answer to a media start. Reflector and id are both required. On success the state becomes
// WAITSTART and the listeners get the route; the next step is theirs, by calling
// ZelXmppMembershipEnableMedia.
void ZelXmppMembershipProcessConference(ZelXmppMembership* m, const ZelSharedPtr* conference)
{
    const ZelString* reflector = conference != NULL ? ZelXmppMucMediaConferenceGetReflector(conference) : NULL;
    const ZelString* id = conference != NULL ? ZelXmppMucMediaConferenceGetId(conference) : NULL;
    if (reflector == NULL || id == NULL)
        return;
    ZelMutexLock(&m->lock);
    // A conference that arrives after media was turned off, or a second one for the same request,
    // is ignored and cannot overwrite the reflector and id of a session in progress.
    if (m->sessionState != ZEL_XMPP_SESSION_GETTINGCONF)
    {
        Check_(m);
        ZelMutexUnlock(&m->lock);
        return;
    }
    ZelMediaRoute route;
    if (ZelMediaRouteConstruct(&route, reflector, id, m->allocator) == NULL ||
        ZelStringAssign(&m->reflectorJid, reflector) == NULL || ZelStringAssign(&m->conferenceId, id) == NULL)
    {
        Check_(m);
        ZelMutexUnlock(&m->lock);
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Cannot keep the conference of room %s", ZelStringCStr(&m->roomJid));
        return;
    }
    // Set before the listeners are told, because ZelXmppMembershipEnableMedia acts only in
    // WAITSTART and may be called from inside MediaRouteAcquired.
    m->sessionState = ZEL_XMPP_SESSION_WAITSTART;
    Check_(m);
    ZelMutexUnlock(&m->lock);
    const ZelVector<ZelSharedPtr>* props = ZelXmppMucMediaConferenceGetProp(conference);
    // A conference without properties gives a NULL vector, which the loop treats as empty. One bad
    // property is skipped and the others are still added.
    for (const ZelSharedPtr* p = props != NULL ? props->begin : NULL; props != NULL && p != props->end; ++p)
    {
        ZelBool tooLarge;
        /* the only word that a number was left out rather than wrapped */
        if (!AddProperty_(&route.properties, p, &tooLarge) && tooLarge)
            SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Conference property %s of room %s skipped: bad value",
                     ZelStringCStr(ZelXmppMucMediaPropertyGetName(p)), ZelStringCStr(&m->roomJid));
    }
    // The route is a local that is destructed right after the call, so a listener that needs it
    // later has to copy it.
    Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
        t->MediaRouteAcquired(l, &m->iface, reinterpret_cast<const ZelConferenceInfo*>(&route));
    });
    ZelMediaRouteDestruct(&route);
}

// Only the failed value matters here, and RouteFailure_ acts on it only in GETTINGCONF; once the
// route has been acquired this message changes nothing.
void ZelXmppMembershipProcessMediaState(ZelXmppMembership* m, const ZelSharedPtr* state)
{
    const uint32_t* media = state != NULL ? ZelXmppMucMediaStateGetMedia(state) : NULL;
    if (media != NULL && *media == MEDIA_CONFERENCE_FAILED_)
        RouteFailure_(m);
}

/* ---- Enabling and ending ---- */

/* Entered with the lock held; releases it. */
static void Finish_(ZelXmppMembership* m)
{
    // The common end of a session, however it came about. The state is IDLE before the listeners
    // hear of it, so a listener can ask for a new route from inside its callback.
    m->sessionState = ZEL_XMPP_SESSION_IDLE;
    Check_(m);
    // Session and member are taken out of the record under the lock, so a second call finds NULL
    // and cannot release them twice.
    ZelSignalingSession* session = m->mediaSession;
    ZelCmcpMember* member = m->member;
    m->mediaSession = NULL;
    m->member = NULL;
    // Tells whether MediaEnabled was announced. If so, the listeners get MediaDisabled with the
    // ended reason; otherwise they get MediaEnableFailed with the failed reason. Both reasons are
    // read under the lock, as a new session may reset them once it is released.
    const ZelBool connected = m->mediaConnected != 0;
    m->mediaConnected = 0;
    const int32_t ended = m->mediaEndedReason, failed = m->mediaFailedReason;
    ZelMutexUnlock(&m->lock);
    if (connected)
    {
        // Keeps the membership alive while the listeners run, since one of them may give up its
        // own reference on hearing that media has ended.
        ZelXmppMembershipAddRef(m);
        Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
            t->MediaDisabled(l, &m->iface, ended);
        });
        ZelXmppMembershipRelease(m);
    }
    else
        MediaEnableFailed_(m, failed);
    // From here on only the locals are used, because m may be gone after the release above. The
    // member is still attached only when the session ended without passing through EndSession_.
    if (member != NULL)
    {
        member->ops->terminate(member);
        ReleaseMember_(member);
    }
    if (session != NULL)
        SessionRelease_(session);
}

/* Terminates the session taken out of the record (or still in it); finishes when that fails and
   nothing moved on meanwhile. */
static void Terminate_(ZelXmppMembership* m, ZelSignalingSession* session)
{
    // When termination starts, the state stays TERMINATING and the session's listener finishes
    // later, in SessionStopped_ or SessionTerminated_. A NULL session counts as failure, since
    // nothing would ever report its end.
    const ZelBool ok = session != NULL && ZelJingleSessionTerminate_(session);
    if (ok)
        return;
    // The lock was free during the call, so a callback may already have finished the session.
    // Checking for TERMINATING again avoids reporting the end twice.
    ZelMutexLock(&m->lock);
    if (m->sessionState == ZEL_XMPP_SESSION_TERMINATING)
        Finish_(m);
    else
    {
        Check_(m);
        ZelMutexUnlock(&m->lock);
    }
}

// Works only with a route in hand, that is in WAITSTART; in other states the call is ignored and
// still returns ZEL_TRUE. The result therefore says nothing about media running, which
// MediaEnabled or MediaEnableFailed reports later.
ZelBool ZelXmppMembershipEnableMedia(ZelSignalingMembership* handle, const ZelSessionDescription* capabilities, void*)
{
    ZelXmppMembership* m = From_(handle);
    ZelMutexLock(&m->lock);
    if (m->sessionState != ZEL_XMPP_SESSION_WAITSTART)
    {
        Check_(m);
        ZelMutexUnlock(&m->lock);
        return ZEL_TRUE;
    }
    ZelSignalingUser* user = ZelXmppServiceGetUserInterface(m->service);
    ZelSignalingSession* session = user->table->CreateSession(user, ZelStringCStr(&m->reflectorJid));
    if (session == NULL)
    {
        Check_(m);
        ZelMutexUnlock(&m->lock);
        return ZEL_TRUE;
    }
    // The record keeps the reference that came from CreateSession; whichever function later takes
    // the session out of the record releases it.
    m->mediaSession = session;
    // The nickname stands in when no display name was set; SessionAccepted_ makes the same choice
    // for the member.
    session->table->SetName(session, ZelStringCStr(ZelStringLength(&m->displayName) != 0 ? &m->displayName
                                                                                          : &m->nickname));
    if (ZelVectorSize(&m->sessionProperties) != 0)
        session->table->SetProperties(session, &m->sessionProperties);
    if (capabilities != NULL)
        ZelJingleSessionSetLocalCapabilities(session, capabilities);
    // Must be set before the session is initiated, because SessionAccepted_ ignores an acceptance
    // in any other state.
    m->sessionState = ZEL_XMPP_SESSION_INITIATING;
    m->mediaRequested = 1;
    /* A new session starts without reasons: what an earlier session of this membership left (a
       refused join, a conference that ended) would otherwise be reported again when this one ends
       without setting its own, as when the peer terminates it. */
    m->mediaFailedReason = 0;
    m->mediaEndedReason = 0;
    Check_(m);
    // A second reference for the call made outside the lock: a listener callback may run Finish_
    // meanwhile and release the one held by the record.
    SessionAddRef_(session);
    ZelMutexUnlock(&m->lock);
    ZelJingleSessionInitiate_(session, &m->sessionListener.base);
    SessionRelease_(session);
    return ZEL_TRUE;
}

/* CONNECTED or JOINING to LEAVING: the member to tell, with a reference. The lock is held. */
static ZelCmcpMember* StartLeaving_(ZelXmppMembership* m)
{
    // Reason 0 marks an end that we asked for; EndedReason_ never yields 0, so listeners can tell
    // it from a removal by the conference.
    m->sessionState = ZEL_XMPP_SESSION_LEAVING;
    m->mediaRequested = 0;
    m->mediaEndedReason = 0;
    ZelCmcpMember* member = m->member;
    if (member != NULL)
        AcquireMember_(member);
    return member;
}

static void EndSession_(ZelXmppMembership* m);

/* Out of the lock; drops the reference StartLeaving_ took. A member that cannot leave never says
   Left: its session ends here instead, or LEAVING would last until the membership goes. */
static void LeaveMember_(ZelXmppMembership* m, ZelCmcpMember* member)
{
    // A NULL member counts as one that cannot leave. When the leave request is accepted, the rest
    // happens in Left_, which ends the session.
    const ZelBool leaving = member != NULL && member->ops->leave(member);
    if (member != NULL)
        ReleaseMember_(member);
    if (leaving)
        return;
    SIG_LOG_(ZEL_LOGLEVEL_WARNING, "The member of conference %s cannot leave; its session ends",
             ZelStringCStr(&m->conferenceId));
    // Left_ or a session callback may have moved the state while the lock was free; only a
    // membership still in LEAVING is ended here.
    ZelMutexLock(&m->lock);
    if (m->sessionState == ZEL_XMPP_SESSION_LEAVING)
        EndSession_(m);
    else
    {
        Check_(m);
        ZelMutexUnlock(&m->lock);
    }
}

// What happens depends on how far the setup has come. Clearing mediaRequested first matters most
// between INITIATING and JOINING, where nothing is stopped at once and the next callback reads the
// flag.
ZelBool ZelXmppMembershipDisableMedia(ZelSignalingMembership* handle)
{
    ZelXmppMembership* m = From_(handle);
    ZelMutexLock(&m->lock);
    m->mediaRequested = 0;
    ZelBool failed = ZEL_FALSE, stop = ZEL_FALSE, leaving = ZEL_FALSE;
    ZelCmcpMember* leave = NULL;
    switch (m->sessionState)
    {
    // The room has not been asked for anything yet, so there is no stop to send.
    case ZEL_XMPP_SESSION_WAITCONNECTED:
        m->sessionState = ZEL_XMPP_SESSION_IDLE;
        failed = ZEL_TRUE;
        break;
    // The room has already been sent a media start, so it also gets a media stop.
    case ZEL_XMPP_SESSION_GETTINGCONF:
    case ZEL_XMPP_SESSION_WAITSTART:
        m->sessionState = ZEL_XMPP_SESSION_IDLE;
        failed = stop = ZEL_TRUE;
        break;
    // Left to run until the pending answer comes. SessionAccepted_ then terminates the session, or
    // JoinResult_ goes to LEAVING instead of CONNECTED. As mediaConnected was never set, Finish_
    // reports MediaEnableFailed with reason 0.
    case ZEL_XMPP_SESSION_INITIATING:
    case ZEL_XMPP_SESSION_JOINING:
        m->mediaFailedReason = 0;
        break;
    case ZEL_XMPP_SESSION_CONNECTED:
        leave = StartLeaving_(m);
        leaving = ZEL_TRUE;
        break;
    default: break;
    }
    Check_(m);
    ZelMutexUnlock(&m->lock);
    // The three reactions run after the lock is released, since they call listeners, send a
    // request or call into the member.
    if (failed)
        MediaEnableFailed_(m, 0);
    if (stop)
        SendMediaStop_(m);
    if (leaving)
        LeaveMember_(m, leave);
    return ZEL_TRUE;
}

// Used when the room itself is being left, so it is more abrupt than
// ZelXmppMembershipDisableMedia: a route still being waited for is dropped with no event and no
// media stop, and a session being set up is ended at once.
void ZelXmppMembershipMediaLeave_(ZelXmppMembership* m)
{
    ZelMutexLock(&m->lock);
    ZelSignalingSession* terminate = NULL;
    ZelCmcpMember* leave = NULL;
    ZelBool terminating = ZEL_FALSE, leaving = ZEL_FALSE;
    switch (m->sessionState)
    {
    case ZEL_XMPP_SESSION_WAITCONNECTED:
    case ZEL_XMPP_SESSION_GETTINGCONF:
    case ZEL_XMPP_SESSION_WAITSTART:
        m->sessionState = ZEL_XMPP_SESSION_IDLE;
        break;
    // Does not wait for SessionAccepted_ as ZelXmppMembershipDisableMedia does. An acceptance that
    // still arrives finds TERMINATING and is ignored.
    case ZEL_XMPP_SESSION_INITIATING:
        m->sessionState = ZEL_XMPP_SESSION_TERMINATING;
        m->mediaRequested = 0;
        m->mediaFailedReason = 0;
        terminating = ZEL_TRUE;
        // The session stays in the record so that Finish_ releases that reference; the one added
        // here only covers the call to Terminate_ outside the lock.
        terminate = m->mediaSession;
        if (terminate != NULL)
            SessionAddRef_(terminate);
        break;
    // A join still under way is abandoned too: its late result finds LEAVING rather than JOINING,
    // and JoinResult_ ignores it.
    case ZEL_XMPP_SESSION_JOINING:
    case ZEL_XMPP_SESSION_CONNECTED:
        leave = StartLeaving_(m);
        leaving = ZEL_TRUE;
        break;
    default: break;
    }
    Check_(m);
    ZelMutexUnlock(&m->lock);
    if (terminating)
    {
        Terminate_(m, terminate);
        if (terminate != NULL)
            SessionRelease_(terminate);
    }
    if (leaving)
        LeaveMember_(m, leave);
}

/* ---- The Jingle session's listener ---- */

static ZelXmppMembership* OfSession_(ZelSignalingSessionListener* listener)
{
    // Valid because the listener handed to the session is the first part of the record built in
    // the constructor.
    return reinterpret_cast<ZelXmppMembershipSessionListener*>(listener)->owner;
}

// Fetches the session's current remote description into a local and shows it to the listeners, so
// it is valid only during their callback. Called without the lock.
static void RemoteDescriptionReceived_(ZelXmppMembership* m, ZelSignalingSession* session)
{
    ZelSessionDescription description;
    if (ZelSessionDescriptionConstruct(&description, m->allocator) == NULL)
        return;
    session->table->GetRemoteDescription(session, &description);
    Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
        t->RemoteDescriptionReceived(l, &m->iface, &description);
    });
    ZelSessionDescriptionDestruct(&description);
}

// The reflector accepted the session, so a conference member is created on top of it and told to
// join. The state moves from INITIATING to JOINING, and JoinResult_ carries on from there.
static void SessionAccepted_(ZelSignalingSessionListener* listener, ZelSignalingSession* session)
{
    ZelXmppMembership* m = OfSession_(listener);
    ZelMutexLock(&m->lock);
    if (m->sessionState != ZEL_XMPP_SESSION_INITIATING)
    {
        Check_(m);
        ZelMutexUnlock(&m->lock);
        return;
    }
    // Media was turned off while the session was being set up. It is ended before a member exists,
    // and since the session stays in the record, Finish_ is the one to release it.
    if (!m->mediaRequested)
    {
        m->sessionState = ZEL_XMPP_SESSION_TERMINATING;
        Check_(m);
        ZelMutexUnlock(&m->lock);
        Terminate_(m, session);
        return;
    }
    m->sessionState = ZEL_XMPP_SESSION_JOINING;
    ZelSignalingUser* user = ZelXmppServiceGetUserInterface(m->service);
    ZelCmcpMember* member = static_cast<ZelCmcpMember*>(user->table->CreateCmcpServerDialog(
        user, session, ZelStringCStr(&m->reflectorJid), NULL, ZelStringCStr(&m->conferenceId), NULL));
    if (member == NULL)
    {
        /* no member to join with: the join failed before it started */
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "No conference member for %s", ZelStringCStr(&m->conferenceId));
        // Taken out of the record before Terminate_, so that Finish_ finds no session there and
        // the release below is the only one. Reason 2 is set first because Finish_ reads it.
        ZelSignalingSession* taken = m->mediaSession;
        m->mediaSession = NULL;
        m->sessionState = ZEL_XMPP_SESSION_TERMINATING;
        m->mediaFailedReason = 2;
        Check_(m);
        ZelMutexUnlock(&m->lock);
        Terminate_(m, taken);
        if (taken != NULL)
            SessionRelease_(taken);
        return;
    }
    member->ops->setDisplayText(member, ZelStringCStr(ZelStringLength(&m->displayName) != 0 ? &m->displayName
                                                                                             : &m->nickname));
    // Option and media state are given before the join, so the member enters the conference with
    // them; the audio, self view and dynamic view settings wait for ApplyPendingSettings_ after
    // it.
    member->ops->setGhostMode(member, (uint32_t)m->memberOption);
    member->ops->update(member, &m->mediaState);
    // Two references from here on: the record keeps the one from creation, and the added one
    // covers this function until its last line, even if a callback empties the record meanwhile.
    m->member = member;
    AcquireMember_(member);
    Check_(m);
    ZelMutexUnlock(&m->lock);
    RemoteDescriptionReceived_(m, session);
    ZEL_TEST_HOOK("SessionAccepted_");
    // Called without the lock, as the member's listener callbacks take it. A join that starts is
    // answered through JoinResult_.
    if (!member->ops->join(member, &m->memberListener.base))
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Cannot join conference %s", ZelStringCStr(&m->conferenceId));
        /* A member that cannot send its join has ended without an event: no join result will come. */
        ZelMutexLock(&m->lock);
        // Comparing the member as well as the state matters: while the lock was free, this session
        // may have ended and another one may have reached JOINING with a member of its own.
        if (m->sessionState == ZEL_XMPP_SESSION_JOINING && m->member == member)
        {
            m->mediaFailedReason = 2;
            EndSession_(m);
        }
        else
        {
            Check_(m);
            ZelMutexUnlock(&m->lock);
        }
    }
    ReleaseMember_(member);
}

// The peer or the connection ended the session. Reasons are left as they are, so an established
// session normally reports MediaDisabled with 0, the value set when it was enabled.
static void SessionTerminated_(ZelSignalingSessionListener* listener, ZelSignalingSession* session, int32_t)
{
    ZelXmppMembership* m = OfSession_(listener);
    SendMediaStop_(m);
    ZelMutexLock(&m->lock);
    // Only the session still in the record finishes the membership. One that EndSession_ has
    // already taken out does not match, and its end is picked up by SessionStopped_ or by
    // Terminate_.
    if (session != NULL && session == m->mediaSession)
        Finish_(m);
    else
        ZelMutexUnlock(&m->lock);
}

// Completes a termination that we started: Terminate_ left the state at TERMINATING and this event
// brings it to IDLE. In other states it changes nothing.
static void SessionStopped_(ZelSignalingSessionListener* listener, ZelSignalingSession*)
{
    ZelXmppMembership* m = OfSession_(listener);
    ZelMutexLock(&m->lock);
    if (m->sessionState == ZEL_XMPP_SESSION_TERMINATING)
        Finish_(m);
    else
    {
        Check_(m);
        ZelMutexUnlock(&m->lock);
    }
}

// The listeners first see the peer's new description. When it is an offer they are then asked for
// a local one, and the answer goes out only afterwards, so capabilities set from inside
// LocalDescriptionRequested come before the answer.
static void RemoteUpdated_(ZelSignalingSessionListener* listener, ZelSignalingSession* session, ZelBool offer)
{
    ZelXmppMembership* m = OfSession_(listener);
    RemoteDescriptionReceived_(m, session);
    if (!offer)
        return;
    Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
        t->LocalDescriptionRequested(l, &m->iface);
    });
    session->table->AnswerUpdate(session, ZEL_TRUE);
}

// Filled by position, so each entry must stay at the place of its field in the table type. The
// unnamed entries mostly pass the event on to the membership's listeners.
static const ZelSignalingSessionListenerTable kSessionListener_ = {
    SessionAccepted_,
    SessionTerminated_,
    SessionStopped_,
    RemoteUpdated_,
    [](ZelSignalingSessionListener* listener, ZelSignalingSession* session, ZelBool)
    { RemoteDescriptionReceived_(OfSession_(listener), session); },
    [](ZelSignalingSessionListener* listener, ZelSignalingSession*, const ZelString* sourceId,
       const ZelViewParameters* parameters)
    {
        ZelXmppMembership* m = OfSession_(listener);
        Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
            t->ShowLocalSource(l, &m->iface, sourceId, parameters);
        });
    },
    [](ZelSignalingSessionListener* listener, ZelSignalingSession*, const ZelString* sourceId)
    {
        ZelXmppMembership* m = OfSession_(listener);
        Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
            t->HideLocalSource(l, &m->iface, sourceId);
        });
    },
    /* Passed on to the room, which answers nothing: no one here takes the message. */
    [](ZelSignalingSessionListener* listener, ZelSignalingSession*, int32_t first, int32_t second,
       const char* third, const char*) -> ZelBool
    {
        ZelXmppMembership* m = OfSession_(listener);
        Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
            t->SessionNotify(l, &m->iface, first, second, third);
        });
        return ZEL_FALSE;
    },
    [](ZelSignalingSessionListener* listener, ZelSignalingSession*)
    {
        ZelXmppMembership* m = OfSession_(listener);
        Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
            t->SessionAlive(l, &m->iface);
        });
    },
    [](ZelSignalingSessionListener* listener, ZelSignalingSession*) -> int64_t
    {
        ZelXmppMembership* m = OfSession_(listener);
        // Stays INT64_MAX when no listener is called; with several, the value from the last one
        // called is returned.
        int64_t timeout = INT64_MAX;
        Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
            timeout = t->GetSessionTimeout(l, &m->iface);
        });
        return timeout;
    },
};

static const ZelSignalingSessionListenerTable* SessionListener_()
{
    return &kSessionListener_;
}

/* ---- The conference member's listener ---- */

static ZelXmppMembership* OfMember_(ZelCmcpMemberListener* listener)
{
    // Same cast as in OfSession_, and it too depends on the base part being first in the record.
    return reinterpret_cast<ZelXmppMembershipMemberListener*>(listener)->owner;
}

/* Takes the session and the member out, terminates the session (finishing when that fails) and
   releases both. Entered with the lock held; releases it. */
static void EndSession_(ZelXmppMembership* m)
{
    // With the record emptied before the lock is released, a Finish_ that runs meanwhile finds no
    // session or member and leaves both to be released here. It also does not terminate the
    // member, which is merely released.
    ZelSignalingSession* session = m->mediaSession;
    ZelCmcpMember* member = m->member;
    m->mediaSession = NULL;
    m->member = NULL;
    m->sessionState = ZEL_XMPP_SESSION_TERMINATING;
    Check_(m);
    ZelMutexUnlock(&m->lock);
    // If this fails, Finish_ runs inside the call and the listeners hear of the end before it
    // returns; otherwise they hear of it when SessionStopped_ comes.
    Terminate_(m, session);
    if (member != NULL)
        ReleaseMember_(member);
    if (session != NULL)
        SessionRelease_(session);
}

/* The settings the user made before the join, where they differ from the conference's own. */
static void ApplyPendingSettings_(ZelXmppMembership* m, ZelCmcpMember* member)
{
    // Runs after the state became CONNECTED. A setting stored before this lock is read here; one
    // stored later finds the CONNECTED member and is forwarded by StoreAndForward_, so a change
    // made at this moment is not lost.
    ZelMutexLock(&m->lock);
    const uint32_t audio = m->maxAudioSources;
    const int32_t selfView = m->selfViewPolicy;
    const uint8_t dynamicView = m->dynamicView;
    ZelMutexUnlock(&m->lock);
    // For example, a count of 5 set before the join is sent now, while 0 is the default and sends
    // nothing.
    if (audio != DEFAULT_MAX_AUDIO_SOURCES_)
        member->ops->selectLoudest(member, audio);
    if (selfView != DEFAULT_SELF_VIEW_POLICY_)
        member->ops->setSelfView(member, selfView);
    if (dynamicView != DEFAULT_DYNAMIC_VIEW_)
        member->ops->setDynamicView(member, dynamicView);
}

// Decides what a finished join leads to: an error ends the session, success goes to CONNECTED, and
// success after media was turned off goes straight to LEAVING. A result outside JOINING is
// ignored.
static void JoinResult_(ZelCmcpMemberListener* listener, ZelCmcpMember*, int32_t result)
{
    ZelXmppMembership* m = OfMember_(listener);
    ZelMutexLock(&m->lock);
    if (m->sessionState != ZEL_XMPP_SESSION_JOINING)
    {
        Check_(m);
        ZelMutexUnlock(&m->lock);
        return;
    }
    if (result != 0)
    {
        // A full conference or the other-error result becomes 3; any other nonzero result becomes
        // 2. Finish_ later passes the number to MediaEnableFailed.
        m->mediaFailedReason = result == ZEL_CMCP_JOIN_CONFERENCE_FULL || result == ZEL_CMCP_JOIN_OTHER_ERROR ? 3 : 2;
        EndSession_(m);
        return;
    }
    // Held for the calls after the unlock, because a listener may turn media off from MediaEnabled
    // and the record then lets go of the member.
    ZelCmcpMember* member = m->member;
    if (member != NULL)
        AcquireMember_(member);
    const ZelBool requested = m->mediaRequested != 0;
    if (requested)
    {
        m->sessionState = ZEL_XMPP_SESSION_CONNECTED;
        // From now on the end of the session is reported as MediaDisabled rather than
        // MediaEnableFailed.
        m->mediaConnected = 1;
    }
    else
        m->sessionState = ZEL_XMPP_SESSION_LEAVING;
    Check_(m);
    ZelMutexUnlock(&m->lock);
    if (requested)
    {
        Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
            t->MediaEnabled(l, &m->iface);
        });
        if (member != NULL)
            ApplyPendingSettings_(m, member);
    }
    else
    {
        // LeaveMember_ drops the reference taken above, hence the return before the release at the
        // end.
        LeaveMember_(m, member);
        return;
    }
    if (member != NULL)
        ReleaseMember_(member);
}

// The member has left after our own request, so the session under it can go. Outside LEAVING the
// event is ignored, which also covers a repeated one.
static void Left_(ZelCmcpMemberListener* listener, ZelCmcpMember*, ZelBool)
{
    ZelXmppMembership* m = OfMember_(listener);
    ZelMutexLock(&m->lock);
    if (m->sessionState != ZEL_XMPP_SESSION_LEAVING)
    {
        Check_(m);
        ZelMutexUnlock(&m->lock);
        return;
    }
    EndSession_(m);
}

// Maps the member's removal reason to the one reported by MediaDisabled: 0 becomes 1, the values 2
// to 5 and 7 pass unchanged, and all others, such as 1, 6 or 12, become 6.
static int32_t EndedReason_(int32_t reason)
{
    switch (reason)
    {
    case 0: return 1;
    case 2:
    case 3:
    case 4:
    case 5:
    case 7: return reason;
    default: return 6;
    }
}

// The conference removed us. A removal with reason 0 while CONNECTED stores 1, ends the session,
// and Finish_ then reports MediaDisabled with 1.
static void Removed_(ZelCmcpMemberListener* listener, ZelCmcpMember*, int32_t reason)
{
    ZelXmppMembership* m = OfMember_(listener);
    ZelMutexLock(&m->lock);
    if (m->sessionState != ZEL_XMPP_SESSION_CONNECTED)
    {
        Check_(m);
        ZelMutexUnlock(&m->lock);
        return;
    }
    m->mediaEndedReason = EndedReason_(reason);
    EndSession_(m);
}

static void Logged_(const char* what)
{
    SIG_LOG_(ZEL_LOGLEVEL_INFO, "%s", what);
}

// Filled by position like the session's table. Participant events go on to the membership's
// listeners; the four entries at the end are only logged.
static const ZelCmcpMemberListenerOps kMemberListener_ = {
    JoinResult_,
    Left_,
    Removed_,
    [](ZelCmcpMemberListener* listener, ZelCmcpMember*, const ZelVector<ZelParticipantInfo>* list) {
        ZelXmppMembership* m = OfMember_(listener);
        Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
            // A full list is passed in the first place with NULL for updated and removed, which
            // tells it apart from the incremental change below.
            t->SourcesChanged(l, &m->iface, list, NULL, NULL);
        });
    },
    [](ZelCmcpMemberListener* listener, ZelCmcpMember*, const ZelVector<ZelParticipantInfo>* added,
       const ZelVector<ZelParticipantInfo>* updated, const ZelVector<ZelParticipantInfo>* removed) {
        ZelXmppMembership* m = OfMember_(listener);
        /* The room takes the participants that left by id alone. */
        ZelVector<ZelString> ids;
        ZelVectorConstructDefault(&ids, m->allocator);
        for (const ZelParticipantInfo* p = removed != NULL ? removed->begin : NULL; removed != NULL && p != removed->end;
             ++p)
            ZelVectorPushBack(&ids, &p->id);
        Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
            // A NULL removed list is passed on as NULL rather than as an empty vector. The ids are
            // a local vector, so they are valid only during the callback.
            t->SourcesChanged(l, &m->iface, added, updated, removed != NULL ? &ids : NULL);
        });
        ZelVectorDestruct(&ids);
    },
    [](ZelCmcpMemberListener* listener, ZelCmcpMember*, const ZelString* ids, uint32_t count) {
        ZelXmppMembership* m = OfMember_(listener);
        Notify_(m, [&](ZelSignalingMembershipListener* l, const ZelSignalingMembershipListenerTable* t) {
            t->SelectedParticipantsChanged(l, &m->iface, ids, count);
        });
    },
    [](ZelCmcpMemberListener*, ZelCmcpMember*, const ZelVector<ZelFocusInfo>*) {
        Logged_("ZelXmppMembershipSetMeshRoster");
    },
    [](ZelCmcpMemberListener*, ZelCmcpMember*, const ZelVector<ZelFocusInfo>*, const ZelVector<ZelFocusInfo>*,
       const ZelVector<ZelString>*) { Logged_("ZelXmppMembershipModifyMeshRoster"); },
    [](ZelCmcpMemberListener*, ZelCmcpMember*, const ZelString*, const ZelString*, const ZelString*,
       const ZelString*) { Logged_("ZelXmppMembershipGenericDataReceived"); },
    [](ZelCmcpMemberListener*, ZelCmcpMember*) { Logged_("ZelXmppMembershipConfMembershipAlive"); },
};

static const ZelCmcpMemberListenerOps* MemberListener_()
{
    return &kMemberListener_;
}

/* ---- Forwarded operations ---- */

/* The member while CONNECTED (any state with anyState), with a reference, or NULL. */
static ZelCmcpMember* TakeMember_(ZelXmppMembership* m, ZelBool anyState)
{
    // The caller must hold the lock, as state and member are read together. Release the result
    // with ReleaseMember_.
    if (!anyState)
        Check_(m);
    ZelCmcpMember* member = anyState || m->sessionState == ZEL_XMPP_SESSION_CONNECTED ? m->member : NULL;
    if (member != NULL)
        AcquireMember_(member);
    return member;
}

template <typename Call>
static ZelBool WithMember_(ZelXmppMembership* m, ZelBool otherwise, Call call)
{
    // The lock covers only the lookup. The member is called without it, kept valid by its own
    // reference even if the session ends meanwhile. Outside CONNECTED the call is skipped and
    // otherwise is returned.
    ZelMutexLock(&m->lock);
    ZelCmcpMember* member = TakeMember_(m, ZEL_FALSE);
    ZelMutexUnlock(&m->lock);
    if (member == NULL)
        return otherwise;
    const ZelBool result = call(member);
    ReleaseMember_(member);
    return result;
}

static ZelSignalingSession* TakeSession_(ZelXmppMembership* m, ZelBool connectedOnly)
{
    // The lock must be held, and the result carries a reference to release. Sessions in LEAVING or
    // TERMINATING are not handed out, even while the record still holds them.
    Check_(m);
    const int32_t s = m->sessionState;
    const ZelBool open = connectedOnly ? s == ZEL_XMPP_SESSION_CONNECTED
                                       : s == ZEL_XMPP_SESSION_INITIATING || s == ZEL_XMPP_SESSION_JOINING ||
                                             s == ZEL_XMPP_SESSION_CONNECTED;
    ZelSignalingSession* session = open ? m->mediaSession : NULL;
    if (session != NULL)
        SessionAddRef_(session);
    return session;
}

// Returns ZEL_TRUE even when there is no connected session; properties is then left as the caller
// passed it.
ZelBool ZelXmppMembershipGetRemoteSessionProperties(ZelSignalingMembership* handle,
                                                    ZelVector<ZelSessionProperty>* properties)
{
    ZelXmppMembership* m = From_(handle);
    ZelMutexLock(&m->lock);
    ZelSignalingSession* session = TakeSession_(m, ZEL_TRUE);
    ZelMutexUnlock(&m->lock);
    if (session != NULL)
    {
        if (properties != NULL)
            session->table->GetRemoteProperties(session, properties);
        SessionRelease_(session);
    }
    return ZEL_TRUE;
}

// Reaches a session from INITIATING to CONNECTED. Outside those states the capabilities are
// dropped, not stored; ZelXmppMembershipEnableMedia takes its own for a new session.
void ZelXmppMembershipUpdateLocalCapabilities(ZelSignalingMembership* handle, const ZelSessionDescription* capabilities)
{
    ZelXmppMembership* m = From_(handle);
    ZelMutexLock(&m->lock);
    ZelSignalingSession* session = TakeSession_(m, ZEL_FALSE);
    ZelMutexUnlock(&m->lock);
    if (session != NULL)
    {
        if (capabilities != NULL)
            ZelJingleSessionSetLocalCapabilities(session, capabilities);
        SessionRelease_(session);
    }
}

// Showing and hiding a source is not remembered: outside CONNECTED this and the two functions
// below return ZEL_FALSE and nothing is applied after a later join.
ZelBool ZelXmppMembershipSetSourceOn(ZelSignalingMembership* handle, const ZelString* sourceId,
                                     const ZelViewParameters* parameters)
{
    ZelShowParameters show = {};
    ZelShowParametersConstructFromViewParameters(&show, parameters);
    return WithMember_(From_(handle), ZEL_FALSE,
                       [&](ZelCmcpMember* member) { return member->ops->show(member, sourceId, &show); });
}

ZelBool ZelXmppMembershipSetSourceOff(ZelSignalingMembership* handle, const ZelString* sourceId)
{
    return WithMember_(From_(handle), ZEL_FALSE,
                       [&](ZelCmcpMember* member) { return member->ops->showOff(member, sourceId); });
}

ZelBool ZelXmppMembershipSetSourceAuto(ZelSignalingMembership* handle, const ZelString* sourceId)
{
    return WithMember_(From_(handle), ZEL_FALSE,
                       [&](ZelCmcpMember* member) { return member->ops->showAuto(member, sourceId); });
}

/* Stores the user's setting, then hands it to the member while CONNECTED: its result, else otherwise. */
template <typename Store, typename Call>
static ZelBool StoreAndForward_(ZelSignalingMembership* handle, ZelBool otherwise, Store store, Call call)
{
    // Storing comes first and happens in any state, so a value set before the join is picked up
    // when a member is created or has joined.
    ZelXmppMembership* m = From_(handle);
    ZelMutexLock(&m->lock);
    store(m);
    ZelMutexUnlock(&m->lock);
    return WithMember_(m, otherwise, call);
}

// While CONNECTED the member's own result is returned; before that the count is only stored and
// the call succeeds.
ZelBool ZelXmppMembershipSetMaxAudioSources(ZelSignalingMembership* handle, uint32_t count)
{
    return StoreAndForward_(
        handle, ZEL_TRUE, [&](ZelXmppMembership* m) { m->maxAudioSources = count; },
        [&](ZelCmcpMember* member) { return member->ops->selectLoudest(member, count); });
}

/* The order of the slots, their show parameters (dataSize of them, one per slot when given), the
   flag that shows a slot without parameters of its own (first) and whether unused positions are
   sent too (second). */
ZelBool ZelXmppMembershipSetViewSlots(ZelSignalingMembership* handle, const void* slots, uint32_t slotCount,
                                      const void* data, uint32_t dataSize, uint32_t first, uint32_t second)
{
    // Parameters are used only when there is one for each slot: with slotCount 4 and dataSize 3
    // they are dropped as a whole, which avoids reading past the array, and first alone then
    // decides the flag.
    const ZelShowParameters* parameters =
        data != NULL && dataSize >= slotCount ? static_cast<const ZelShowParameters*>(data) : NULL;
    return WithMember_(From_(handle), ZEL_FALSE, [&](ZelCmcpMember* member) {
        return member->ops->select(member, static_cast<const uint32_t*>(slots), NULL,
                                   parameters != NULL || first != 0 ? 1 : 0, parameters, slotCount,
                                   second != 0 ? ZEL_TRUE : ZEL_FALSE);
    });
}

// The member's result is not passed on: once stored, the setting counts as accepted.
ZelBool ZelXmppMembershipSetSelfViewPolicy(ZelSignalingMembership* handle, int32_t policy)
{
    StoreAndForward_(
        handle, ZEL_TRUE, [&](ZelXmppMembership* m) { m->selfViewPolicy = policy; },
        [&](ZelCmcpMember* member) { return member->ops->setSelfView(member, policy); });
    return ZEL_TRUE;
}

// Stored as 0 or 1 so that the comparison with DEFAULT_DYNAMIC_VIEW_ works for any nonzero flag.
ZelBool ZelXmppMembershipSetDynamicViewPolicy(ZelSignalingMembership* handle, ZelBool flag)
{
    StoreAndForward_(
        handle, ZEL_TRUE, [&](ZelXmppMembership* m) { m->dynamicView = flag ? 1 : 0; },
        [&](ZelCmcpMember* member) { return member->ops->setDynamicView(member, flag); });
    return ZEL_TRUE;
}

// Kept for members created later as well, which get it in SessionAccepted_ before they join.
ZelBool ZelXmppMembershipSetMemberOption(ZelSignalingMembership* handle, int32_t value)
{
    StoreAndForward_(
        handle, ZEL_TRUE, [&](ZelXmppMembership* m) { m->memberOption = value; },
        [&](ZelCmcpMember* member) { return member->ops->setGhostMode(member, (uint32_t)value); });
    return ZEL_TRUE;
}

// The lists are not stored: outside CONNECTED they have no effect, although the result is still
// ZEL_TRUE.
ZelBool ZelXmppMembershipSetStaticSources(ZelSignalingMembership* handle, const ZelVector<ZelString>* shown,
                                          const ZelVector<ZelString>* hidden)
{
    WithMember_(From_(handle), ZEL_TRUE,
                [&](ZelCmcpMember* member) { return member->ops->setVisibility(member, shown, hidden); });
    return ZEL_TRUE;
}

// Unlike the other forwarded calls this one reaches a member in any state, so a change made during
// JOINING is not held back. Without a member the merged state is kept, and SessionAccepted_ gives
// it to the next one.
ZelBool ZelXmppMembershipSetMediaState(ZelSignalingMembership* handle, const ZelMediaState* state)
{
    ZelXmppMembership* m = From_(handle);
    if (state == NULL)
        return ZEL_FALSE;
    const ZelParticipantStateUpdate given = {state->first,  state->firstPresent, state->second,
                                             state->secondPresent, state->third, state->thirdPresent};
    ZelMutexLock(&m->lock);
    // Merging and looking up the member under one lock leaves no gap: a member being created at
    // the same time either receives the merged state from SessionAccepted_ or is found here.
    ZelParticipantStateUpdateMerge(&m->mediaState, &given);
    ZelCmcpMember* member = TakeMember_(m, ZEL_TRUE);
    // The member gets a copy of the whole merged state, not just this change, and later merges by
    // other threads cannot alter it during the call.
    ZelParticipantStateUpdate merged = m->mediaState;
    ZelMutexUnlock(&m->lock);
    if (member == NULL)
        return ZEL_TRUE;
    const ZelBool result = member->ops->update(member, &merged);
    ReleaseMember_(member);
    return result;
}
