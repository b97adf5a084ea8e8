/*
 * Presents a portal session to the client as a signaling user with a connection, contacts, search
 * and room memberships, and passes peer sessions on to a separate signaling stack that exists
 * between a join and the sign-out. Client calls come in through the tables kUserOps_ and
 * kConnectionOps_. Session callbacks come in with the membership as user data, pass its stop
 * guard, hold a reference and tell the listener outside the locks. The reference count ends the
 * contents, while blockHolds keeps the memory until the session has let go as well.
 */
#include "portal/ZelPortalMembership.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "portal/ZelHttpStack.h"
#include "portal/ZelPortalSessionEntry.h"
#include "portal/ZelPortalSessionSoap.h"
#include "signaling/ZelScipSignalingStack.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelTransportAddress.h"
#include "transport/ZelTransportManager.h"
#include "web/ZelCsTlsTransport.h"

#include <string.h>
#include <strings.h>

static int Category_(void)
{
    return ZelSignalingGetLogCategory();
}

// The user handle points at the membership's self member, which the construction sets to the
// membership, so the owner read here leads back to it.
static ZelPortalMembership* Owner_(ZelSignalingUser* user)
{
    return static_cast<ZelPortalMembership*>(user->owner);
}

/* The signaling stack with a reference for the caller, or NULL before the first join. */
static ZelScipSignalingUser* AcquireStack_(ZelPortalMembership* m)
{
    // The reference is taken under the lock. Otherwise DropStack_ could detach and release the
    // stack between reading the pointer and counting it.
    ZelMutexLock(&m->lock);
    ZelScipSignalingUser* stack = m->signalingStack;
    if (stack != NULL)
        ZelRefCountedAcquire(&stack->refCount);
    ZelMutexUnlock(&m->lock);
    return stack;
}

static void DropStack_(ZelPortalMembership* m)
{
    // Detaching under the lock gives the stack to exactly one caller; a second call finds NULL and
    // returns. From here on AcquireStack_ answers NULL, while the slow ending below runs without
    // the lock.
    ZelMutexLock(&m->lock);
    ZelScipSignalingUser* stack = m->signalingStack;
    m->signalingStack = NULL;
    ZelMutexUnlock(&m->lock);
    if (stack == NULL)
        return;
    /* Conference members and sessions hold remotes of the stack: they go first. */
    ZelVector<ZelPortalMembershipRoomMembership*> rooms;
    ZelVectorConstructEmpty(&rooms, m->allocator);
    // The rooms are collected first, so that their conferences end without membershipsLock held.
    // The reference keeps a room alive if another thread removes it from the map meanwhile.
    ZelMutexLock(&m->membershipsLock);
    for (ZelHashMapNode<ZelString, void*>* n = ZelHashMapBegin(&m->memberships);
         n != ZelHashMapEnd(&m->memberships); n = n->next)
    {
        ZelPortalMembershipRoomMembership* room = static_cast<ZelPortalMembershipRoomMembership*>(n->element.value);
        // Counted only once the pointer is stored, so that each release below has its own acquire.
        if (ZelVectorPushBack(&rooms, &room))
            ZelRefCountedAcquire(&room->refCount);
    }
    ZelMutexUnlock(&m->membershipsLock);
    for (ZelPortalMembershipRoomMembership** r = rooms.begin; r != rooms.end; ++r)
    {
        ZelPortalMembershipRoomMembershipEndConference_(*r);
        ZelPortalMembershipRoomMembershipRelease(*r);
    }
    ZelVectorDestruct(&rooms);
    // Gives up the membership's reference after the stop. A caller that got the stack from
    // AcquireStack_ may still hold one, so the stack can live a little longer, but stopped.
    ZelScipSignalingUserStop(stack);
    ZelRefCountedRelease(&stack->refCount);
}

// The interface handle is the address of the connection itself, cast the other way in
// GetConnection. The head of the struct must therefore keep the layout the interface expects.
static ZelPortalMembershipConnection* Connection_(ZelSignalingConnection* connection)
{
    return reinterpret_cast<ZelPortalMembershipConnection*>(connection);
}

/* ---- the connection ---- */

/* A reference for a session callback, unless the count is already down to zero: then the
   destruction runs and waits for the callback to leave, which must not bring it back. */
static ZelPortalMembership* Keep_(ZelPortalMembership* m)
{
    // A failed exchange loads the current count into n, and the loop tests it again. A count of 2
    // becomes 3; a count that has dropped to 0 gives NULL. A plain increment would turn 0 into 1,
    // and the matching release would destroy the membership a second time.
    int32_t n = m->refCount.count.load(std::memory_order_relaxed);
    while (n > 0)
        if (m->refCount.count.compare_exchange_weak(n, n + 1, std::memory_order_relaxed))
            return m;
    return NULL;
}

/* A session callback that tells the connection's listener. The listener may let the membership go
   (a public user that goes away on a failed sign-in or a sign-out does), so the callback holds a
   reference until it has left everything of the membership, the stop guard included. */
struct ZelPortalMembershipListenerCallout_
{
    // A member with its own destructor, because the outer destructor's body would run before `in`
    // has left the stop guard. This release may be the last one, and the destruction it starts
    // waits for the guard.
    struct Reference
    {
        ZelPortalMembership* membership = NULL;
        ~Reference()
        {
            if (membership != NULL)
                ZelRefCountedRelease(&membership->refCount);
        }
    };
    explicit ZelPortalMembershipListenerCallout_(void* userData) : in(static_cast<ZelPortalMembership*>(userData))
    {
        // `in` has already entered the stop guard here, so the membership's block is still there
        // while its count is read.
        if (in.entered)
            held.membership = Keep_(in.membership);
    }
    // A copy would release the same reference twice.
    ZelPortalMembershipListenerCallout_(const ZelPortalMembershipListenerCallout_&) = delete;
    ZelPortalMembershipListenerCallout_& operator=(const ZelPortalMembershipListenerCallout_&) = delete;
    // False covers both a closed stop guard and a count that is already zero. Each callback must
    // test this before it uses the membership.
    bool Entered() const { return held.membership != NULL; }
    ZelPortalMembership* Membership() const { return in.membership; }
    Reference held; /* first: released after `in` has left */
    ZelPortalMembershipEntered_ in;
};

/* Called out of the lock, so the listener may wait for a thread of its own that calls in; the client
   user frees its listener once setting NULL has returned, so that waits for the calls in flight. */
template <typename Call>
static void CallListener_(ZelPortalMembershipConnection* c, Call call)
{
    // The listener is handed the same address that GetConnection returns, so it can compare the
    // two or call back through it.
    ZelCallbackGuardCallListener(&c->listenerGuard, &c->listenerLock, &c->listener,
                                 [&](ZelSignalingConnectionListener* listener)
                                 {
                                     ZEL_TEST_HOOK("ZelPortalMembershipConnectionListener");
                                     call(listener, reinterpret_cast<ZelSignalingConnection*>(c));
                                 });
}

static void ZelPortalMembershipConnectionSetListener(ZelSignalingConnection* connection,
                                                     ZelSignalingConnectionListener* listener)
{
    ZelPortalMembershipConnection* c = Connection_(connection);
    // Goes through the same guard and lock as CallListener_. Writing the pointer directly would
    // skip the wait for calls in flight.
    ZelCallbackGuardSetListener(&c->listenerGuard, &c->listenerLock, &c->listener, listener);
}

// Reports a completed logout whatever result the session gives, as the result is ignored. It
// answers logouts that the client asked for; OnLoggedOut_ covers those that come from elsewhere.
static void ZelPortalMembershipOnLogOutResult_(ZelPortalSession*, int32_t, void* userData)
{
    ZelPortalMembershipListenerCallout_ in(userData);
    if (!in.Entered())
        return;
    CallListener_(&in.Membership()->connection,
                  [](ZelSignalingConnectionListener* l, ZelSignalingConnection* c)
                  { l->table->LogoutCompleted(l, c, ZEL_SIGNALING_LOGOUT_LOGGED_OUT); });
}

// Returns 0 when the login is under way, 1 when the connection is not signed out, and 4 when the
// session could not start it. The outcome of a started login arrives later through OnLoginResult_.
static int32_t ZelPortalMembershipConnectionLogIn(ZelSignalingConnection* connection)
{
    ZelPortalMembershipConnection* c = Connection_(connection);
    ZelMutexLock(&c->stateLock);
    if (c->state != ZEL_PORTALMEMBERSHIP_SignedOut)
    {
        ZelMutexUnlock(&c->stateLock);
        return 1;
    }
    // Set before the session is called, since the result may arrive on another thread before the
    // call returns. The lock is let go first because that callback takes it too.
    c->state = ZEL_PORTALMEMBERSHIP_SigningIn;
    ZelMutexUnlock(&c->stateLock);
    if (ZelPortalSessionLogIn(&c->session, ZelStringCStr(&c->portalHost), (uint32_t)c->port,
                              ZelStringCStr(&c->credentials.userName), ZelStringCStr(&c->credentials.secret),
                              ZelStringCStr(&c->caList), ZelPortalMembershipOnLoginResult_))
        return 0;
    ZelMutexLock(&c->stateLock);
    // Taken back only if nobody changed it meanwhile: a logout may have moved the state to
    // SignOutWhileSigningIn.
    if (c->state == ZEL_PORTALMEMBERSHIP_SigningIn)
        c->state = ZEL_PORTALMEMBERSHIP_SignedOut;
    ZelMutexUnlock(&c->stateLock);
    return 4;
}

// Returns 0 when signed in, 1 when a login was still running, and 2 when there is nothing to sign
// out. In the last case the session is not called, so no LogoutCompleted follows from this call.
static int32_t ZelPortalMembershipConnectionLogOut(ZelSignalingConnection* connection)
{
    ZelPortalMembershipConnection* c = Connection_(connection);
    int32_t result = 2;
    ZelMutexLock(&c->stateLock);
    if (c->state == ZEL_PORTALMEMBERSHIP_SigningIn)
    {
        c->state = ZEL_PORTALMEMBERSHIP_SignOutWhileSigningIn;
        result = 1;
    }
    else if (c->state == ZEL_PORTALMEMBERSHIP_SignedIn)
    {
        c->state = ZEL_PORTALMEMBERSHIP_SigningOut;
        result = 0;
    }
    ZelMutexUnlock(&c->stateLock);
    // The session is called after the unlock, with the new state already in place for its
    // callbacks to see.
    if (result != 2)
        ZelPortalSessionLogOutAsync(&c->session, ZelPortalMembershipOnLogOutResult_);
    return result;
}

// There is no JID to give for a portal connection, so callers of this slot must accept NULL.
static const ZelString* GetJid_(ZelSignalingConnection*)
{
    return NULL;
}

static ZelBool ZelPortalMembershipConnectionIsSecure(ZelSignalingConnection* connection)
{
    ZelPortalSessionRecord* s = Connection_(connection)->session.session;
    // Tells whether the session's HTTP client is set to TLS, which follows from the scheme of the
    // portal URL. Without a session the answer is false.
    return s != NULL && s->httpClient.secure ? ZEL_TRUE : ZEL_FALSE;
}

// Filled by position: the order must be that of the interface's slots.
static const ZelSignalingConnectionInterface kConnectionOps_ = {
    ZelPortalMembershipConnectionSetListener, ZelPortalMembershipConnectionLogIn,
    ZelPortalMembershipConnectionLogOut, GetJid_, ZelPortalMembershipConnectionIsSecure};

// Needs the owner's session to be constructed already. The connection shares that session record
// and returns NULL with everything undone when a part fails.
static ZelPortalMembershipConnection* ZelPortalMembershipConnectionConstruct_(
    ZelPortalMembershipConnection* c, ZelPortalMembership* owner, const char* portalHost, int32_t port,
    const ZelLoginCredentials* credentials, const char* caList, ZelAllocator* allocator)
{
    c->owner = owner;
    c->ops = &kConnectionOps_;
    // A second reference to the same record, so the connection and the membership each release
    // their own.
    c->session.session = owner->session.session;
    ZelPortalSessionAddRef_(c->session.session);
    ZelMutexConstruct(&c->stateLock);
    ZelMutexConstruct(&c->listenerLock);
    // The flags remember how far the construction came. `guarded` keeps the guard's result,
    // because `ok` goes on to cover the host as well. If the credentials fail, both are true and
    // credentialsBuilt is false, so the host, the guard, the locks and the session are undone.
    bool ok = ZelCallbackGuardConstruct(&c->listenerGuard, allocator) != NULL;
    bool guarded = ok;
    ok = ok && ZelStringConstructCStr(&c->portalHost, portalHost, allocator) != NULL;
    bool credentialsBuilt =
        ok && (credentials != NULL ? ZelLoginCredentialsConstructCopy(&c->credentials, credentials)
                                   : ZelLoginCredentialsConstructDefault(&c->credentials, allocator)) != NULL;
    bool caBuilt = credentialsBuilt &&
                   ZelStringConstructCStr(&c->caList, caList != NULL ? caList : "", allocator) != NULL;
    if (!caBuilt)
    {
        if (credentialsBuilt)
            ZelLoginCredentialsDestruct(&c->credentials);
        if (ok)
            ZelStringDestruct(&c->portalHost);
        if (guarded)
            ZelCallbackGuardDestruct(&c->listenerGuard);
        ZelMutexDestruct(&c->listenerLock);
        ZelMutexDestruct(&c->stateLock);
        ZelPortalSessionRelease(&c->session);
        return NULL;
    }
    c->port = port;
    c->state = ZEL_PORTALMEMBERSHIP_SignedOut;
    c->listener = NULL;
    // Points at the owner's pointer and not at the table, so a table exchanged in the owner is
    // used from the next login on.
    c->internalHandlers = &owner->internalHandlers;
    c->allocator = allocator;
    return c;
}

// Undoes the construction from the last part to the first. The session reference goes last; the
// membership still has its own.
static void ZelPortalMembershipConnectionDestruct_(ZelPortalMembershipConnection* c)
{
    ZelStringDestruct(&c->caList);
    ZelLoginCredentialsDestruct(&c->credentials);
    ZelStringDestruct(&c->portalHost);
    ZelCallbackGuardDestruct(&c->listenerGuard);
    ZelMutexDestruct(&c->listenerLock);
    ZelMutexDestruct(&c->stateLock);
    ZelPortalSessionRelease(&c->session);
}

/* ---- session callbacks ---- */

static void ZelPortalMembershipOnLoggedIn_(ZelPortalMembership* m)
{
    // The entity is fetched into a local one and assigned under the lock, so m->lock is not held
    // while the session is asked.
    ZelPortalEntity entity;
    if (ZelPortalEntityConstructDefault(&entity, m->allocator) == NULL)
        return;
    if (ZelPortalSessionGetMyEntity(&m->session, &entity) != NULL)
    {
        ZelMutexLock(&m->lock);
        ZelPortalEntityAssign(&m->ownEntity, &entity);
        ZelMutexUnlock(&m->lock);
    }
    ZelPortalEntityDestruct(&entity);
    // Starts even when the session could not give the own entity; the stored one then stays as it
    // was.
    ZelPortalMembershipContactsStartRefresh_(&m->contacts);
}

// Fills a handler slot that needs no work, so that a caller of the table does not have to test for
// NULL.
static void NoOperation_(ZelPortalMembership*) {}

static int32_t ReturnZero_(ZelPortalMembership*)
{
    return 0;
}

static const ZelPortalMembershipInternalHandlers kInternalHandlers_ = {ZelPortalMembershipOnLoggedIn_,
                                                                       NoOperation_, ReturnZero_};

// Turns the session's result into the reason a listener knows: 1002 and 1005 are connection
// failures, 1006 is a wrong password, and another value such as 1007 is the general error. The
// caller has already taken out 200, which is success.
static int32_t LoginReason_(int32_t result)
{
    switch (result)
    {
    case 1002:
    case 1005:
        return ZEL_SIGNALING_LOGIN_CONNECTION_FAILED;
    case 1006:
        return ZEL_SIGNALING_LOGIN_INVALID_PASSWORD;
    default:
        return ZEL_SIGNALING_LOGIN_OTHER_ERROR;
    }
}

void ZelPortalMembershipOnLoginResult_(ZelPortalSession*, int32_t result, void* userData)
{
    ZelPortalMembershipListenerCallout_ in(userData);
    if (!in.Entered())
        return;
    ZelPortalMembership* m = in.Membership();
    ZelPortalMembershipConnection* c = &m->connection;
    // The two locks nest in this order, listenerLock outside; code that needs both has to keep it.
    // Both are free again before the listener is called.
    ZelMutexLock(&c->listenerLock);
    ZelMutexLock(&c->stateLock);
    // The state changes before the listener hears of it, so a listener that logs out from within
    // LoginCompleted finds the connection signed in.
    c->state = result == 200 ? ZEL_PORTALMEMBERSHIP_SignedIn : ZEL_PORTALMEMBERSHIP_SignedOut;
    ZelMutexUnlock(&c->stateLock);
    ZelMutexUnlock(&c->listenerLock);
    if (result != 200)
    {
        // Worked out ahead and captured by value, so the listener gets a ZEL_SIGNALING_LOGIN value
        // and not the session's number.
        const int32_t reason = LoginReason_(result);
        CallListener_(c, [reason](ZelSignalingConnectionListener* l, ZelSignalingConnection* h)
                      { l->table->LoginCompleted(l, h, reason); });
        return;
    }
    (*c->internalHandlers)->onLoggedIn(m);
    // Told last: onLoggedIn has run by now, so a listener asking for the user ID gets the own
    // entity if the session could give it.
    CallListener_(c, [](ZelSignalingConnectionListener* l, ZelSignalingConnection* h)
                  { l->table->LoginCompleted(l, h, ZEL_SIGNALING_LOGIN_SUCCESS); });
}

void ZelPortalMembershipOnLoggedOut_(ZelPortalSession*, int32_t reason, void* userData)
{
    ZelPortalMembershipListenerCallout_ in(userData);
    if (!in.Entered())
        return;
    ZelPortalMembership* m = in.Membership();
    // The refresh and the stack end in whatever state the connection is, before the listener hears
    // of the logout.
    ZelPortalMembershipContactsStopRefresh_(&m->contacts);
    DropStack_(m);
    ZelPortalMembershipConnection* c = &m->connection;
    ZelMutexLock(&c->stateLock);
    // A logout asked for by the client has already moved the state to SigningOut and is reported
    // by OnLogOutResult_. Telling the listener only from SignedIn keeps it from hearing of the
    // same logout twice.
    bool wasSignedIn = c->state == ZEL_PORTALMEMBERSHIP_SignedIn;
    if (wasSignedIn)
        c->state = ZEL_PORTALMEMBERSHIP_SigningOut;
    ZelMutexUnlock(&c->stateLock);
    if (!wasSignedIn)
        return;
    CallListener_(c, [reason](ZelSignalingConnectionListener* l, ZelSignalingConnection* h)
                  { l->table->LogoutCompleted(l, h, reason); });
}

void ZelPortalMembershipOnConnectionStatus_(ZelPortalSession*, int32_t reason, void* userData)
{
    ZelPortalMembershipListenerCallout_ in(userData);
    if (!in.Entered())
        return;
    CallListener_(&in.Membership()->connection,
                  [reason](ZelSignalingConnectionListener* l, ZelSignalingConnection* h)
                  {
                      // This slot of the listener's table may be NULL. The login and logout slots
                      // are called without a test, so a listener must fill them.
                      if (l->table->ConnectionStatusChanged != NULL)
                          l->table->ConnectionStatusChanged(l, h, reason);
                  });
}

// Takes no part in ringing: each call is answered with false and nothing is told to the client.
static ZelBool Ring_(ZelPortalSession*, const char*, uint32_t, ZelBool, void*)
{
    return ZEL_FALSE;
}

/* ---- the signaling user ---- */

static ZelSignalingConnection* ZelPortalMembershipGetConnection(ZelSignalingUser* user)
{
    // Points into the membership and takes no reference, so it is valid only as long as the
    // membership. The contacts and search below are handed out the same way.
    return reinterpret_cast<ZelSignalingConnection*>(&Owner_(user)->connection);
}

static ZelSignalingContacts* ZelPortalMembershipGetContacts(ZelSignalingUser* user)
{
    return reinterpret_cast<ZelSignalingContacts*>(&Owner_(user)->contacts);
}

static ZelSearchManagement* ZelPortalMembershipGetSearch(ZelSignalingUser* user)
{
    return reinterpret_cast<ZelSearchManagement*>(&Owner_(user)->search);
}

// Nothing is sent through this slot; false tells the caller so.
static ZelBool Send_(ZelSignalingUser*, const ZelString*, uint64_t, const char*)
{
    return ZEL_FALSE;
}

// The portal's answer to a call is dropped, so the client does not learn from here whether the
// call went through.
static void IgnoreCallResult_(ZelPortalSession*, const ZelPortalEntity*, int32_t, void*) {}

// Asks the contacts whether they know the peer as a member. The entity is only a place for the
// lookup to write to. A NULL peer is turned away before it is built, so there is nothing to
// destroy on that path.
static bool CallsPortalUser_(ZelPortalMembership* m, const char* peer)
{
    ZelPortalEntity entity;
    if (peer == NULL || ZelPortalEntityConstructDefault(&entity, m->allocator) == NULL)
        return false;
    bool cached = ZelPortalMembershipContactsFindMemberEntity_(&m->contacts, peer, &entity) != NULL;
    ZelPortalEntityDestruct(&entity);
    return cached;
}

/* The client core calls everyone through this slot: a portal user is called by the portal, which
   creates no signaling session for it, any other peer by the signaling stack. */
static ZelSignalingSession* ZelPortalMembershipCreateSession(ZelSignalingUser* user, const char* peer)
{
    // NULL is the normal answer for a portal user and does not mean that the call failed.
    if (CallsPortalUser_(Owner_(user), peer))
        return ZelPortalMembershipCallUser(user, peer);
    // The stack's own reference keeps it alive through the call without m->lock being held. Before
    // the first join there is no stack, and the peer cannot be called.
    ZelScipSignalingUser* stack = AcquireStack_(Owner_(user));
    if (stack == NULL)
        return NULL;
    ZelSignalingSession* session = stack->userInterface.table->CreateSession(&stack->userInterface, peer);
    ZelRefCountedRelease(&stack->refCount);
    return session;
}

/* A listener of the stack on one address; when it fails, the others still listen. */
static void Listen_(ZelScipSignalingUser* stack, const ZelScipUri* uri, const ZelTransportAddress* address)
{
    ZelScipSignalingStackAddListener(stack, uri, address);
}

static void ListenTcp_(ZelScipSignalingUser* stack, const ZelScipUri* uri, const char* text)
{
    ZelTransport* tcp = ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "TCP");
    ZelTransportAddress address;
    // When the text does not parse, for instance, this listener is left out and the start goes on
    // with the others.
    if (tcp == NULL ||
        ZelTransportAddressConstructFromString(&address, tcp, text, (uint32_t)strlen(text)) == NULL)
        return;
    Listen_(stack, uri, &address);
    ZelTransportAddressDestruct(&address);
}

/* A listen address the caller named. A TLS address without a certificate can serve no handshake, and
   the session's signaling carries media keys, so it is never listened on in the clear instead: it is
   left out, and the other listeners stand. */
static void ListenNamed_(ZelScipSignalingUser* stack, const ZelScipUri* uri, const ZelTransportAddress* address)
{
    // An address without TLS data is not concerned by the certificate test and is listened on as
    // it is.
    const ZelCsTlsTransportAddressData* tls = ZelCsTlsTransportAddressGetData(address);
    if (tls != NULL && ZelStringLength(&tls->certificate) == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                "Signaling stack does not listen for %s: its TLS listen address has no certificate",
                ZelUriGetCStr(&uri->uri));
        return;
    }
    Listen_(stack, uri, address);
}

ZelBool ZelPortalMembershipStartSignalingStack_(ZelPortalMembership* m, const ZelUri* uri)
{
    // The old stack goes first, whatever comes after, so a start that fails leaves the membership
    // with no stack and not with the previous one.
    DropStack_(m);
    ZelScipUri scipUri;
    if (uri == NULL || ZelScipUriConstructFromUri(&scipUri, uri, m->allocator) == NULL)
        return ZEL_FALSE;
    // Comes with one reference, which passes to m->signalingStack at the end or is released on the
    // failure path below.
    ZelScipSignalingUser* stack =
        ZelScipSignalingUserCreate(ZelUriGetCStr(uri), m->timerManager, m->allocator);
    if (stack == NULL)
    {
        ZelScipUriDestruct(&scipUri);
        return ZEL_FALSE;
    }
    /* The stack's own two listeners take loopback, not every interface: other hosts reach it only on
       the addresses the caller names. */
    ListenTcp_(stack, &scipUri, "[::1]:0");
    // Port 0 lets the system choose a free port, so several stacks can listen on one host without
    // a clash.
    ListenTcp_(stack, &scipUri, "127.0.0.1:0");
    if (m->listenAddress1 != NULL)
        ListenNamed_(stack, &scipUri, m->listenAddress1);
    if (m->listenAddress2 != NULL)
        ListenNamed_(stack, &scipUri, m->listenAddress2);
    ZelScipUriDestruct(&scipUri);
    // By now the listeners are in place. A stack that fails to start is still stopped before its
    // reference is dropped.
    if (!ZelScipSignalingUserStart(stack))
    {
        ZelScipSignalingUserStop(stack);
        ZelRefCountedRelease(&stack->refCount);
        return ZEL_FALSE;
    }
    // The stack is logged in through its own connection before it is published, so other threads
    // never get one from AcquireStack_ that has not been started.
    ZelSignalingConnection* c = stack->userInterface.table->GetConnection(&stack->userInterface);
    c->table->Login(c);
    ZelMutexLock(&m->lock);
    // Normally NULL after the DropStack_ above. With two joins at once both pass that point, and
    // the second to arrive here finds the first one's stack, takes its place and stops it outside
    // the lock.
    ZelScipSignalingUser* previous = m->signalingStack;
    m->signalingStack = stack;
    ZelMutexUnlock(&m->lock);
    /* Two joins at once: the later stack stays. */
    if (previous != NULL)
    {
        ZelScipSignalingUserStop(previous);
        ZelRefCountedRelease(&previous->refCount);
    }
    return ZEL_TRUE;
}

/* Sessions live in the signaling stack, under its ids. */
static ZelSignalingSession* FindSession_(ZelSignalingUser* user, const ZelString* sessionId)
{
    // Without a stack, before the first join or after a sign-out, no id can be found.
    ZelScipSignalingUser* stack = AcquireStack_(Owner_(user));
    if (stack == NULL)
        return NULL;
    ZelSignalingSession* session = stack->userInterface.table->FindSession(&stack->userInterface, sessionId);
    ZelRefCountedRelease(&stack->refCount);
    return session;
}

// Starts the call and returns NULL in each case, since the portal makes no signaling session for
// it. A user the contacts do not know is not called, and the return value does not show that.
ZelSignalingSession* ZelPortalMembershipCallUser(ZelSignalingUser* user, const char* userId)
{
    if (user == NULL || userId == NULL)
        return NULL;
    ZelPortalMembership* m = Owner_(user);
    ZelPortalEntity entity;
    if (ZelPortalEntityConstructDefault(&entity, m->allocator) != NULL)
    {
        // The lookup fills the entity that the call needs. It is destroyed as soon as the
        // asynchronous call has been started, so the session must not count on this one
        // afterwards.
        if (ZelPortalMembershipContactsFindMemberEntity_(&m->contacts, userId, &entity) != NULL)
            ZelPortalSessionCallAsync(&m->session, &entity, IgnoreCallResult_);
        ZelPortalEntityDestruct(&entity);
    }
    return NULL;
}

static void* ZelPortalMembershipCreateConferenceDialog(ZelSignalingUser* user, ZelSignalingSession* session,
                                                       const char* peer, void* ignored,
                                                       const char* conferenceId, const char*)
{
    ZelScipSignalingUser* stack = AcquireStack_(Owner_(user));
    if (stack == NULL)
        return NULL;
    // Passed on under a reference to the stack. The unnamed last parameter is not forwarded; the
    // stack gets NULL in its place.
    void* dialog = stack->userInterface.table->CreateCmcpServerDialog(&stack->userInterface, session, peer,
                                                                      ignored, conferenceId, NULL);
    ZelRefCountedRelease(&stack->refCount);
    return dialog;
}

// This slot and the small ones after it are not served. They have a body all the same, so that a
// client calling through the table meets NULL, false or no effect instead of an empty slot.
static void* CreateCmcpSubscriber_(ZelSignalingUser*, const char*, const char*, const ZelVector<ZelString>*,
                                   void*)
{
    return NULL;
}

static void* CreateCmcpDialog_(ZelSignalingUser*, const ZelString*, void*)
{
    return NULL;
}

// The listener is not stored, so it gets no calls from this user.
static void SetMessageListener_(ZelSignalingUser*, ZelSignalingMessageListener*) {}
static void SetFeccListener_(ZelSignalingUser*, ZelSignalingFeccListener*) {}

// The membership stores the pointer and does not own it; the destruction leaves the listener
// alone. The lock protects the exchange against a thread reading it.
static void ZelPortalMembershipSetCallInvitationListener(ZelSignalingUser* user,
                                                         ZelSignalingIncomingSessionListener* listener)
{
    ZelPortalMembership* m = Owner_(user);
    ZelMutexLock(&m->lock);
    m->callInvitationListener = listener;
    ZelMutexUnlock(&m->lock);
}

static void ZelPortalMembershipSetRoomInvitationListener(ZelSignalingUser* user,
                                                         ZelSignalingInvitationListener* listener)
{
    ZelPortalMembership* m = Owner_(user);
    ZelMutexLock(&m->lock);
    m->roomInvitationListener = listener;
    ZelMutexUnlock(&m->lock);
}

// One function serves the four listener slots that follow the room invitation listener in the
// table.
static void SetListener_(ZelSignalingUser*, void*) {}
static void SetComponentProperties_(ZelSignalingUser*, const ZelSharedPtr*) {}
static void SetHelloListener_(ZelSignalingUser*, ZelSignalingHelloListener*) {}

static void* GetComponentManagement_(ZelSignalingUser*)
{
    return NULL;
}

// False tells the caller that nothing was registered, so no callback follows and the removal below
// has nothing to do.
static ZelBool AddServicesListener_(ZelSignalingUser*, ZelSignalingServicesCallback, void*)
{
    return ZEL_FALSE;
}

static void RemoveServicesListener_(ZelSignalingUser*, ZelSignalingServicesCallback, void*) {}
// Leaves the caller's vector as it was.
static void GetServicesWithIdentity_(ZelSignalingUser*, uint32_t, ZelVector<ZelXmppDiscoveredService>*) {}

// Signing in goes through the connection's login, not through this slot.
static ZelBool Start_(ZelSignalingUser*)
{
    return ZEL_FALSE;
}

static void Stop_(ZelSignalingUser*) {}

// Filled by position, so a slot added to the interface needs its entry at the same place here.
static const ZelSignalingUserInterface kUserOps_ = {ZelPortalMembershipGetConnection,
                                                    ZelPortalMembershipGetContacts,
                                                    ZelPortalMembershipGetSearch,
                                                    Send_,
                                                    ZelPortalMembershipCreateSession,
                                                    FindSession_,
                                                    ZelPortalMembershipCreateConferenceDialog,
                                                    ZelPortalMembershipCreateRoomMembership,
                                                    ZelPortalMembershipGetRoomMembership,
                                                    CreateCmcpSubscriber_,
                                                    CreateCmcpDialog_,
                                                    SetMessageListener_,
                                                    SetFeccListener_,
                                                    ZelPortalMembershipSetCallInvitationListener,
                                                    ZelPortalMembershipSetRoomInvitationListener,
                                                    SetListener_,
                                                    SetListener_,
                                                    SetListener_,
                                                    SetListener_,
                                                    SetComponentProperties_,
                                                    SetHelloListener_,
                                                    GetComponentManagement_,
                                                    AddServicesListener_,
                                                    RemoveServicesListener_,
                                                    GetServicesWithIdentity_,
                                                    ZelPortalMembershipGetSearchServices,
                                                    Start_,
                                                    Stop_};

/* ---- room memberships ---- */

void ZelPortalMembershipAddRoomMembership_(ZelPortalMembership* m, ZelPortalMembershipRoomMembership* room)
{
    ZelHashMapEntry<ZelString, void*> entry;
    // The room ID is copied under the room's lock, which is released before membershipsLock is
    // taken. The two are never nested here, so no lock order arises between them.
    ZelMutexLock(&room->lock);
    bool keyed = ZelStringConstructCopy(&entry.key, &room->roomId) != NULL;
    ZelMutexUnlock(&room->lock);
    if (!keyed)
        return;
    entry.value = room;
    ZelMutexLock(&m->membershipsLock);
    // The map's reference is taken only when the entry went in. If the ID is already a key, the
    // room stored first stays and this one is not counted.
    if (ZelHashMapInsert(&m->memberships, &entry).second)
        ZelRefCountedAcquire(&room->refCount);
    ZelMutexUnlock(&m->membershipsLock);
    ZelStringDestruct(&entry.key);
}

// The room comes back with a reference that the caller must release; an unknown ID gives NULL.
ZelPortalMembershipRoomMembership* ZelPortalMembershipFindRoomMembership_(ZelPortalMembership* m,
                                                                          const ZelString* roomId)
{
    ZelPortalMembershipRoomMembership* room = NULL;
    ZelMutexLock(&m->membershipsLock);
    ZelHashMapNode<ZelString, void*>* node = ZelHashMapFind(&m->memberships, roomId);
    if (node != ZelHashMapEnd(&m->memberships))
    {
        room = static_cast<ZelPortalMembershipRoomMembership*>(node->element.value);
        // Counted while the map is still locked, since a removal on another thread could otherwise
        // release the map's reference first.
        ZelRefCountedAcquire(&room->refCount);
    }
    ZelMutexUnlock(&m->membershipsLock);
    return room;
}

void ZelPortalMembershipRemoveRoomMembership_(ZelPortalMembership* m, ZelPortalMembershipRoomMembership* room)
{
    ZelString key;
    // The entry is looked up by the present room ID, so a room has to be removed under the ID it
    // was added with.
    ZelMutexLock(&room->lock);
    bool keyed = ZelStringConstructCopy(&key, &room->roomId) != NULL;
    ZelMutexUnlock(&room->lock);
    if (!keyed)
        return;
    bool erased = false;
    ZelMutexLock(&m->membershipsLock);
    ZelHashMapNode<ZelString, void*>* node = ZelHashMapFind(&m->memberships, &key);
    /* Another room may hold the key by now: only this one's entry goes. */
    if (node != ZelHashMapEnd(&m->memberships) && node->element.value == room)
    {
        ZelHashMapErase(&m->memberships, node);
        erased = true;
    }
    ZelMutexUnlock(&m->membershipsLock);
    ZelStringDestruct(&key);
    // Gives back the map's reference after the unlock, because it may be the last one and the
    // room's destruction should not run under membershipsLock. Without an erased entry there is no
    // reference to give back.
    if (erased)
        ZelPortalMembershipRoomMembershipRelease(room);
}

/* ---- life ---- */

/* What the session's callbacks may touch after the destruction: the stop guard, and the
   invitations' lock, as their answers are taken without the guard. */
static void BlockPartsDestruct_(ZelPortalMembership* m)
{
    // The condition was constructed on inviteLock, so it goes before the lock.
    ZelConditionDestruct(&m->inviteAnswered);
    ZelMutexDestruct(&m->inviteLock);
    ZelStopGuardDestruct(&m->stopGuard);
}

/* The count's and the session's holds on the block: the last one frees it. */
static void DropBlock_(ZelPortalMembership* m)
{
    // fetch_sub gives the count before the subtraction. With two holds the first caller sees 2 and
    // returns, and the second sees 1 and frees the block, whichever of the two sides comes last.
    if (m->blockHolds.fetch_sub(1) != 1)
        return;
    // Read before the block is freed, as the allocator pointer lies inside it.
    ZelAllocator* allocator = m->allocator;
    BlockPartsDestruct_(m);
    ZelAllocatorDeallocate(allocator, m, sizeof(ZelPortalMembership));
}

// Gives up the session's hold. This can come during the destruction or later, on whichever thread
// lets the session go last.
static void SessionReleased_(void* userData)
{
    DropBlock_(static_cast<ZelPortalMembership*>(userData));
}

// Runs when the count reaches zero. The cast needs refCount to be the first member.
static void Release_(ZelRefCounted* record)
{
    ZelPortalMembership* m = reinterpret_cast<ZelPortalMembership*>(record);
    ZelPortalMembershipDestruct(m);
    // Comes after the destruction, which may itself make the session give up its hold. The hold
    // dropped here keeps the block in place until the destruction has returned.
    DropBlock_(m);
}

// NULL has two meanings: no address was given, with ok left as it was, or the copy failed, with ok
// set to false. The caller must look at ok.
static ZelTransportAddress* CopyAddress_(const ZelTransportAddress* address, ZelAllocator* allocator,
                                         bool* ok)
{
    if (address == NULL)
        return NULL;
    void* block = ZelAllocatorAllocate(allocator, sizeof(ZelTransportAddress));
    ZelTransportAddress* copy =
        block != NULL ? ZelTransportAddressConstructCopy(static_cast<ZelTransportAddress*>(block), address)
                      : NULL;
    if (copy == NULL)
    {
        ZelAllocatorDeallocate(allocator, block, sizeof(ZelTransportAddress));
        *ok = false;
    }
    return copy;
}

// The counterpart of CopyAddress_, to be called with the same allocator. NULL stands for an
// address that was never given or copied.
static void FreeAddress_(ZelTransportAddress* address, ZelAllocator* allocator)
{
    if (address == NULL)
        return;
    ZelTransportAddressDestruct(address);
    ZelAllocatorDeallocate(allocator, address, sizeof(ZelTransportAddress));
}

// On failure all parts are undone and NULL is returned, but the memory stays with the caller.
// After success the last hold gives the block back to this allocator, so it must have come from
// there with the size of a ZelPortalMembership.
ZelPortalMembership* ZelPortalMembershipConstruct(
    ZelPortalMembership* m, const char* portalUrl, int32_t port, const ZelLoginCredentials* credentials,
    const ZelTransportAddress* sessionLocalAddress, const ZelTransportAddress* listenAddress1,
    const ZelTransportAddress* listenAddress2, const char* caList, ZelTimerManager* timerManager, uint32_t,
    int32_t mode, const char* userAtHost, const char* configuration, ZelAllocator* allocator)
{
    if (m == NULL || portalUrl == NULL)
        return NULL;
    ZelRefCountedConstruct(&m->refCount, Release_);
    m->self = m;
    m->ops = &kUserOps_;
    m->internalHandlers = &kInternalHandlers_;
    m->allocator = allocator;
    m->signalingStack = NULL;
    if (ZelStopGuardConstruct(&m->stopGuard, ZEL_TRUE, allocator) == NULL)
        return NULL;
    ZelMutexConstruct(&m->inviteLock);
    ZelConditionConstruct(&m->inviteAnswered, &m->inviteLock);
    m->nextInvite = 1;
    m->invites = NULL;
    /* Longer than an exchange takes to be answered or to fail behind a few queued commands. */
    m->inviteWait = (ZelTime)60 * 1000 * 1000 * 1000;
    // One hold during the construction, as the session has no released callback yet. The failure
    // paths below therefore end the parts directly and do not go through DropBlock_.
    m->blockHolds.store(1);
    // The session gets the membership as its user data, which is what each callback turns back
    // into a membership.
    if (ZelPortalSessionConstruct(&m->session, timerManager, sessionLocalAddress, mode, userAtHost,
                                  configuration, m, allocator) == NULL)
    {
        BlockPartsDestruct_(m);
        return NULL;
    }

    /* The scheme ends at the first colon or slash; the caller's text is only read. */
    size_t schemeLength = strcspn(portalUrl, ":/");
    // Stays empty when neither scheme matches. The length is tested along with the text, so a host
    // that merely begins with "http" is not taken for a scheme.
    const char* scheme = "";
    size_t skip = 0;
    if (schemeLength == 5 && strncasecmp(portalUrl, "https", 5) == 0)
    {
        ZelPortalHttpClientSetTls(&m->session.session->httpClient, ZEL_TRUE);
        scheme = "https";
        skip = 8;
    }
    else if (schemeLength == 4 && strncasecmp(portalUrl, "http", 4) == 0)
    {
        ZelPortalHttpClientSetTls(&m->session.session->httpClient, ZEL_FALSE);
        scheme = "http";
        skip = 7;
    }
    /* A recognised scheme is skipped with its "://"; without one the address ends at the first colon
       or slash, so a port written after the host is dropped. */
    const char* end = portalUrl + strlen(portalUrl);
    // Held at the end of the text if that is shorter than the skip: "http:" has 5 characters
    // against a skip of 7 and gives an empty address. For "portal:8443" the skip is 0 and the
    // range stops after 6 characters, at "portal".
    const char* begin = portalUrl + skip < end ? portalUrl + skip : end;
    ZelString address;
    bool ok = ZelStringAssignCStr(&m->session.session->portalScheme, scheme) != NULL &&
              ZelStringConstructRange(&address, begin, skip != 0 ? end : portalUrl + schemeLength,
                                      allocator) != NULL;
    if (!ok)
    {
        // The connection does not exist yet, so the session is stopped and its only reference from
        // here released.
        ZelPortalSessionStop(&m->session);
        ZelPortalSessionRelease(&m->session);
        BlockPartsDestruct_(m);
        return NULL;
    }
    /* Each stage reached is undone, last first, when a later one fails. */
    int stage = 0;
    // Stage 1 stands for the connection and the two locks, 2 for the map, the contacts and the
    // search, 3 for the portal URI and 4 for the own entity. If the URI fails, for example, the
    // stage stays 2 and the undoing starts with the search.
    if (ZelPortalMembershipConnectionConstruct_(&m->connection, m, ZelStringCStr(&address), port, credentials,
                                                caList, allocator) != NULL)
    {
        stage = 1;
        ZelMutexConstruct(&m->lock);
        ZelMutexConstruct(&m->membershipsLock);
        m->timerManager = timerManager;
        // The empty branch leaves the stage at 1, as a map that failed needs no undoing. When the
        // contacts fail, the map is destroyed on the spot, because stage 2 covers both together.
        if (ZelHashMapConstruct(&m->memberships, ZelStringHash, 16, allocator, allocator) == NULL)
            ;
        else if (ZelPortalMembershipContactsConstruct(&m->contacts, m, &m->connection, timerManager,
                                                      allocator) == NULL)
            ZelHashMapDestruct(&m->memberships);
        else
        {
            stage = 2;
            ZelPortalMembershipSearchConstruct(&m->search, m, m, &m->connection, allocator);
            if (ZelUriConstructCStr(&m->portalUri, ZelStringCStr(&address), allocator) != NULL)
            {
                stage = 3;
                if (ZelPortalEntityConstructDefault(&m->ownEntity, allocator) != NULL)
                    stage = 4;
            }
        }
    }
    // Used for the last time above, so it goes here for success and failure alike.
    ZelStringDestruct(&address);
    m->callInvitationListener = NULL;
    m->roomInvitationListener = NULL;
    bool copied = stage == 4;
    // Both pointers are set in each case. A first copy that fails clears `copied`, and the second
    // is then not tried and becomes NULL.
    m->listenAddress1 = copied ? CopyAddress_(listenAddress1, allocator, &copied) : NULL;
    m->listenAddress2 = copied ? CopyAddress_(listenAddress2, allocator, &copied) : NULL;
    if (!copied)
    {
        // Only the first address can be left over: the construction gets here with the second one
        // either failed or never tried, and NULL in both cases.
        FreeAddress_(m->listenAddress1, allocator);
        if (stage >= 4)
            ZelPortalEntityDestruct(&m->ownEntity);
        if (stage >= 3)
            ZelUriDestruct(&m->portalUri);
        if (stage >= 2)
        {
            ZelPortalMembershipSearchDestruct(&m->search);
            ZelPortalMembershipContactsDestruct(&m->contacts);
            ZelHashMapDestruct(&m->memberships);
        }
        if (stage >= 1)
        {
            ZelMutexDestruct(&m->membershipsLock);
            ZelMutexDestruct(&m->lock);
            ZelPortalMembershipConnectionDestruct_(&m->connection);
        }
        ZelPortalSessionStop(&m->session);
        ZelPortalSessionRelease(&m->session);
        BlockPartsDestruct_(m);
        return NULL;
    }

    ZelPortalSessionCallbacks callbacks;
    // Slots not named below stay NULL.
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.ring = Ring_;
    callbacks.loggedOut = ZelPortalMembershipOnLoggedOut_;
    callbacks.connectionStatus = ZelPortalMembershipOnConnectionStatus_;
    callbacks.loginResult = ZelPortalMembershipOnLoginResult_;
    callbacks.mediaControl = ZelPortalMembershipOnMediaControl_;
    callbacks.join = ZelPortalMembershipJoinRequestFromPortal_;
    callbacks.stopAlert = ZelPortalMembershipLeaveRequestFromPortal_;
    callbacks.released = SessionReleased_;
    // Adds the session's hold before the released callback is installed. The other way round, a
    // release could take the count to zero while the membership is in use.
    m->blockHolds.store(2);
    ZelPortalSessionRecord* s = m->session.session;
    // Installed as the last step and under the session's lock, so a callback finds the membership
    // complete and the table whole.
    ZelMutexLock(&s->lock);
    s->callbacks = callbacks;
    ZelMutexUnlock(&s->lock);
    return m;
}

ZelPortalMembership* ZelPortalMembershipCreate(
    const char* portalUrl, int32_t port, const ZelLoginCredentials* credentials,
    const ZelTransportAddress* sessionLocalAddress, const ZelTransportAddress* listenAddress1,
    const ZelTransportAddress* listenAddress2, const char* caList, ZelTimerManager* timerManager,
    uint32_t unused, int32_t mode, const char* userAtHost, const char* configuration, ZelAllocator* allocator)
{
    void* block = ZelAllocatorAllocate(allocator, sizeof(ZelPortalMembership));
    if (block == NULL)
        return NULL;
    ZelPortalMembership* m =
        ZelPortalMembershipConstruct(static_cast<ZelPortalMembership*>(block), portalUrl, port, credentials,
                                     sessionLocalAddress, listenAddress1, listenAddress2, caList,
                                     timerManager, unused, mode, userAtHost, configuration, allocator);
    // The construction leaves the memory to its caller when it fails. Once it succeeds, the block
    // is freed by the last hold, and the creator only releases its reference.
    if (m == NULL)
        ZelAllocatorDeallocate(allocator, block, sizeof(ZelPortalMembership));
    return m;
}

// This overload takes no memory and allocates the block itself, unlike the one that is given a
// membership to fill.
ZelPortalMembership* ZelPortalMembershipConstruct(
    const char* portalUrl, int32_t port, const ZelLoginCredentials* credentials,
    const ZelTransportAddress* sessionLocalAddress, const ZelTransportAddress* listenAddress1,
    const ZelTransportAddress* listenAddress2, const char* caList, ZelTimerManager* timerManager,
    uint32_t unused, int32_t mode, const char* userAtHost, const char* configuration, ZelAllocator* allocator)
{
    return ZelPortalMembershipCreate(portalUrl, port, credentials, sessionLocalAddress, listenAddress1,
                                     listenAddress2, caList, timerManager, unused, mode, userAtHost,
                                     configuration, allocator);
}

void ZelPortalMembershipShutdown(ZelPortalMembership* m)
{
    // The session is stopped before the guard closes. Closing the guard then waits for callbacks
    // still inside and turns later ones away, so the steps below do not run beside a listener
    // callback.
    ZelPortalSessionStop(&m->session);
    ZelStopGuardStop(&m->stopGuard);
    ZEL_TEST_HOOK("ZelPortalMembershipShutdownClosed");
    ZelPortalMembershipContactsStopRefresh_(&m->contacts);
    /* A stopped session answers nothing more: the invitations still waiting are refused. An answer
       that came meanwhile has been kept, as the answers do not go through the stop guard. */
    ZelMutexLock(&m->inviteLock);
    // Invitations already answered keep their result; only the pending ones change, and the
    // waiters are woken to read it.
    for (ZelPortalMembershipInvite_* i = m->invites; i != NULL; i = i->next)
        if (i->result == ZEL_PORTALMEMBERSHIP_INVITE_Pending)
            i->result = ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
    ZelConditionNotifyAll(&m->inviteAnswered);
    ZelMutexUnlock(&m->inviteLock);
    ZelMutexLock(&m->membershipsLock);
    // The rooms are stopped but stay in the map with their references, which the destruction
    // releases. The signaling stack is not ended here either, but by the logged-out callback or
    // the destruction.
    for (ZelHashMapNode<ZelString, void*>* n = ZelHashMapBegin(&m->memberships);
         n != ZelHashMapEnd(&m->memberships); n = n->next)
        ZelPortalMembershipRoomMembershipStop_(
            static_cast<ZelPortalMembershipRoomMembership*>(n->element.value));
    ZelMutexUnlock(&m->membershipsLock);
    /* A session that a worker let go last would be torn down on a thread of its own, after the
       caller may already have freed the transports its sockets belong to. */
    ZelPortalSessionAwaitWorkers_(&m->session);
}

void ZelPortalMembershipStop(ZelPortalMembership* m)
{
    // Leaves the membership allocated; references to it still have to be released.
    ZelPortalMembershipShutdown(m);
}

/* The block itself, with the stop guard, goes when the session has let go too (DropBlock_). */
void ZelPortalMembershipDestruct(ZelPortalMembership* m)
{
    // Repeated for a membership that was released without a shutdown.
    ZelStopGuardStop(&m->stopGuard);
    ZelPortalMembershipContactsStopRefresh_(&m->contacts);
    /* Signed-out is the usual end of the stack; without it, the stack must not outlive us. */
    DropStack_(m);
    // From here on the members go, after the stack, because ending the stack still needs the map,
    // its lock and m->lock.
    FreeAddress_(m->listenAddress2, m->allocator);
    FreeAddress_(m->listenAddress1, m->allocator);
    ZelPortalEntityDestruct(&m->ownEntity);
    ZelUriDestruct(&m->portalUri);
    // Walked without the lock, as the count is zero and the stop guard is closed. This gives back
    // the reference that AddRoomMembership_ took for each entry.
    for (ZelHashMapNode<ZelString, void*>* n = ZelHashMapBegin(&m->memberships);
         n != ZelHashMapEnd(&m->memberships); n = n->next)
        ZelPortalMembershipRoomMembershipRelease(
            static_cast<ZelPortalMembershipRoomMembership*>(n->element.value));
    ZelHashMapDestruct(&m->memberships);
    ZelMutexDestruct(&m->membershipsLock);
    ZelMutexDestruct(&m->lock);
    ZelPortalMembershipSearchDestruct(&m->search);
    ZelPortalMembershipContactsDestruct(&m->contacts);
    ZelPortalMembershipConnectionDestruct_(&m->connection);
    // Goes last, after the connection's own reference. It may bring SessionReleased_ at once,
    // which touches only the block's hold and no member destroyed above.
    ZelPortalSessionRelease(&m->session);
}

// Returns a view into the membership without taking a reference. Owner_ makes the way back.
ZelSignalingUser* ZelPortalMembershipGetUser(ZelPortalMembership* m)
{
    return reinterpret_cast<ZelSignalingUser*>(&m->self);
}

ZelBool ZelPortalMembershipGetUserId(ZelPortalMembership* m, ZelString* id)
{
    // Copied under the lock, because a login result may be assigning the own entity on another
    // thread. Before the first login the ID is empty and the answer is still true.
    ZelMutexLock(&m->lock);
    ZelBool ok = ZelStringAssign(id, &m->ownEntity.entityID) != NULL;
    ZelMutexUnlock(&m->lock);
    return ok;
}
