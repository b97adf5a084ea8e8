#include "Zel/Ice/ZelIceCheckList.h"

#include "Zel/Ice/ZelIceBindingMessage.h"
#include "Zel/Ice/ZelIceMediaStream.h"
#include "Zel/Ice/ZelIceMediaStreamNetwork_.h"
#include "Zel/Ice/ZelIcePriority.h"
#include "Zel/Os/ZelLog.h"
#include "transport/ZelIpAddress.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"

#include <string.h>

/* Below this the controlling agent would nominate before slower, better pairs can answer. */
static const ZelTime kNominationFloor_ = 400LL * 1000 * 1000;

ZelIceComponentChecks* ZelIceComponentChecksConstruct(ZelIceComponentChecks* checks, ZelAllocator* allocator)
{
    memset((void*)checks, 0, sizeof(*checks));
    ZelListConstructDefault(&checks->checkList, allocator);
    ZelListConstructDefault(&checks->retiredPairs, allocator);
    ZelListConstructDefault(&checks->validList, allocator);
    return checks;
}

void ZelIceComponentChecksDestruct(ZelIceComponentChecks* checks)
{
    ZelListClear(&checks->validList);
    ZelListClear(&checks->retiredPairs);
    ZelListClear(&checks->checkList);
}

static uint32_t* Count_(ZelIceComponentChecks* checks, ZelIceCheckState state)
{
    switch (state)
    {
    case ZEL_ICECHECKSTATE_FROZEN:
        return &checks->frozen;
    case ZEL_ICECHECKSTATE_WAITING:
        return &checks->waiting;
    case ZEL_ICECHECKSTATE_INPROGRESS:
        return &checks->inProgress;
    case ZEL_ICECHECKSTATE_SUCCEEDED:
        return &checks->succeeded;
    case ZEL_ICECHECKSTATE_NOMINATING:
        return &checks->nominating;
    case ZEL_ICECHECKSTATE_SELECTED:
        return &checks->selectedCount;
    default:
        return NULL;
    }
}

static ZelBool IsSucceededAny_(ZelIceCheckState state)
{
    return state == ZEL_ICECHECKSTATE_SUCCEEDED || state == ZEL_ICECHECKSTATE_NOMINATING ||
           state == ZEL_ICECHECKSTATE_SELECTED;
}

void ZelIceComponentChecksSetState(ZelIceComponentChecks* checks, ZelIceCandidatePair* pair,
                                   ZelIceCheckState state)
{
    ZelIceCheckState old = pair->state;
    if (old == state)
        return;
    uint32_t* count = Count_(checks, old);
    if (count != NULL)
        --*count;
    if (IsSucceededAny_(old))
        --checks->succeededAny;
    if (old == ZEL_ICECHECKSTATE_SELECTED && checks->selected == pair)
    {
        checks->selected = NULL;
        ICE_LOG_AS_(
            "ChangeCheckState", ZEL_LOGLEVEL_DEBUG,
            "Changing state of selected pair %p (%s/%s) of component %lu of ice stream %p instance %zu to %d",
            (void*)pair, ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
            (unsigned long)checks->componentId, checks->stream, checks->instanceNumber, (int)state);
    }
    pair->state = state;
    count = Count_(checks, state);
    if (count != NULL)
        ++*count;
    if (IsSucceededAny_(state))
        ++checks->succeededAny;
    if (state == ZEL_ICECHECKSTATE_SELECTED)
        checks->selected = pair;
}

ZelIceCandidatePair* ZelIceCandidatePairConstruct(ZelIceCandidatePair* pair, ZelIceLocalCandidate* local,
                                                  ZelIceRemoteCandidate* remote,
                                                  ZelIceInstanceState* instance, uint64_t priority,
                                                  ZelIceCheckState state, const ZelIpPrefix* prefix)
{
    memset((void*)pair, 0, sizeof(*pair));
    pair->localCandidate = local;
    pair->remoteCandidate = remote;
    pair->local = &local->address;
    pair->remote = &remote->address;
    pair->instance = instance;
    pair->priority = priority;
    pair->state = state;
    if (ZelCallbackGuardConstruct(&pair->context.guard, instance->allocator) == NULL)
        return NULL;
    if (prefix != NULL)
        pair->nat64 = *prefix;
    else
        pair->nat64.address.family = ZEL_AF_INET6;
    if (ZelRtpStreamFramerConstruct(&pair->framer, ZEL_TRUE, instance->allocator) == NULL)
    {
        ZelCallbackGuardDestruct(&pair->context.guard);
        return NULL;
    }
    pair->guarded = ZEL_TRUE;
    ZelTimerManager* timers =
        static_cast<ZelIceMultimediaSession*>(instance->stream->session.object)->timerManager;
    /* A session without a timer manager runs no timers at all. */
    if (timers != NULL)
        ZelTimerConstruct(&pair->keepalive, PairKeepaliveTimerExpired_, pair, timers);
    pair->nominatedByPeer = ZEL_FALSE;
    pair->sentSinceKeepalive = ZEL_FALSE;
    pair->checkTime = INT64_MAX;
    return pair;
}

ZelIceCandidatePair* ZelIceCandidatePairAssign(ZelIceCandidatePair* pair, const ZelIceCandidatePair* other)
{
    /* The guard's lock and waiters and the framer's buffers live at their addresses, and the timer
       calls back with this record: their bytes go back where they were. */
    alignas(ZelCallbackGuard) unsigned char guard[sizeof(ZelCallbackGuard)];
    alignas(ZelRtpStreamFramer) unsigned char framer[sizeof(ZelRtpStreamFramer)];
    memcpy(guard, (const void*)&pair->context.guard, sizeof(guard));
    memcpy(framer, (const void*)&pair->framer, sizeof(framer));
    ZelTimer keepalive = pair->keepalive;
    ZelBool guarded = pair->guarded;
    memcpy((void*)pair, (const void*)other, sizeof(*pair));
    pair->keepalive = keepalive;
    memcpy((void*)&pair->context.guard, guard, sizeof(guard));
    memcpy((void*)&pair->framer, framer, sizeof(framer));
    pair->guarded = guarded;
    if (pair->context.owner == other)
        pair->context.owner = pair;
    return pair;
}

ZelIceCandidatePair* ZelElementTraits<ZelIceCandidatePair>::ConstructCopy(ZelIceCandidatePair* slot,
                                                                           const ZelIceCandidatePair* value)
{
    if (ZelIceCandidatePairConstruct(slot, value->localCandidate, value->remoteCandidate, value->instance,
                                     value->priority, value->state, &value->nat64) == NULL)
        return NULL;
    return ZelIceCandidatePairAssign(slot, value);
}

void ZelIceCandidatePairDestruct(ZelIceCandidatePair* pair)
{
    /* Not ZelIceCandidatePairStop_: it reports an outstanding request under the session lock and
       leaves the endpoint's stop to a step after it, which would outlive this record. Destruction runs
       outside the lock on pairs that retirement has already ended (request none, context closed), and
       the timer's end below waits for a running tick. */
    pair->context.kind = ZEL_ICECONNECTION_CLOSED;
    pair->request.kind = ZEL_ICESTUNTRANSACTION_NONE;
    if (pair->guarded)
        ZelCallbackGuardDisable(&pair->context.guard);
    if (pair->connection != NULL && pair->endpoint != NULL)
        ZelStunEndpointCloseConnection(pair->endpoint, pair->connection);
    pair->connection = NULL;
    ZelTimerDestruct(&pair->keepalive);
    if (pair->guarded)
    {
        ZelRtpStreamFramerDestruct(&pair->framer);
        ZelCallbackGuardDestruct(&pair->context.guard);
    }
    pair->guarded = ZEL_FALSE;
}

ZelIceCandidatePair* ZelIceComponentChecksAddPair(ZelIceComponentChecks* checks,
                                                  ZelIceInstanceState* instance, ZelIceLocalCandidate* local,
                                                  ZelIceRemoteCandidate* remote, ZelIceCheckState state,
                                                  const ZelIpPrefix* prefix, const char* function)
{
    ZelIceCandidatePair pair;
    const ZelTransportAddress* remoteAddress = &remote->address;
    uint32_t remotePriority =
        (remoteAddress->flags & ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY) ? remoteAddress->priority : 0;
    if (ZelIceCandidatePairConstruct(
            &pair, local, remote, instance,
            ZelIcePairPriority(instance->controlling, local->address.priority, remotePriority),
            ZEL_ICECHECKSTATE_NONE, prefix) == NULL)
    {
        ICE_LOG_AS_(function, ZEL_LOGLEVEL_ERROR, "Could not construct ICE candidate pair");
        return NULL;
    }
    ZelBool inserted = ZelListPushBack(&checks->checkList, &pair);
    /* The list holds a copy with a guard, framer and timer of its own. */
    ZelIceCandidatePairDestruct(&pair);
    if (!inserted)
    {
        ICE_LOG_AS_(function, ZEL_LOGLEVEL_ERROR, "Could not insert ICE candidate pair into check list");
        return NULL;
    }
    ZelIceCandidatePair* added = &checks->checkList.last->element;
    ++checks->added;
    ZelIceComponentChecksSetState(checks, added, state);
    return added;
}

ZelIceValidPair* ZelIceComponentChecksAddValid(ZelIceComponentChecks* checks,
                                               const ZelTransportAddress* local,
                                               const ZelTransportAddress* remote, ZelIceCandidatePair* pair,
                                               uint64_t priority)
{
    ZelIceValidPair valid = {priority, pair, local, remote};
    if (!ZelListPushBack(&checks->validList, &valid))
    {
        ICE_LOG_AS_("AddValid", ZEL_LOGLEVEL_ERROR, "Could not insert ICE valid pair into valid list");
        return NULL;
    }
    ++checks->validCount;
    return &checks->validList.last->element;
}

ZelIceCandidatePair* ZelIceComponentChecksFindPassive(ZelIceComponentChecks* checks,
                                                      const ZelTransportAddress* local)
{
    ZelList<ZelIceCandidatePair>* pairs = &checks->checkList;
    for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
        if (p->element.local == local && p->element.state == ZEL_ICECHECKSTATE_PASSIVE)
            return &p->element;
    return NULL;
}

ZelIceCandidatePair* ZelIceComponentChecksFindNext(ZelIceComponentChecks* const* components, uint32_t count,
                                                   uint32_t* component)
{
    ZelIceCandidatePair* best = NULL;
    for (uint32_t c = 0; c < count; ++c)
    {
        ZelIceComponentChecks* checks = components[c];
        if (checks->frozen == 0 && checks->waiting == 0)
            continue;
        for (ZelListNode<ZelIceCandidatePair>* n = ZelListBegin(&checks->checkList); n != ZelListEnd(&checks->checkList);
             n = n->next)
        {
            ZelIceCandidatePair* pair = &n->element;
            if (pair->state != ZEL_ICECHECKSTATE_WAITING && pair->state != ZEL_ICECHECKSTATE_FROZEN)
                continue;
            if (best == NULL || pair->state > best->state ||
                (pair->state == best->state && pair->priority > best->priority))
            {
                best = pair;
                if (component != NULL)
                    *component = c;
            }
        }
    }
    return best;
}

ZelIceValidPair* ZelIceComponentChecksFindToNominate(ZelIceComponentChecks* checks, ZelBool succeededOnly)
{
    if (checks->validCount == 0)
        return NULL;
    ZelIceCandidatePair* best = NULL;
    for (ZelListNode<ZelIceCandidatePair>* n = ZelListBegin(&checks->checkList); n != ZelListEnd(&checks->checkList);
         n = n->next)
    {
        ZelIceCandidatePair* pair = &n->element;
        if (pair->state == ZEL_ICECHECKSTATE_NOMINATING || pair->state == ZEL_ICECHECKSTATE_SELECTED)
            return pair->valid;
        if (pair->state == ZEL_ICECHECKSTATE_FAILED)
            continue;
        if (succeededOnly && pair->state != ZEL_ICECHECKSTATE_SUCCEEDED)
            continue;
        if (best == NULL || pair->priority > best->priority)
            best = pair;
    }
    if (best == NULL || best->state != ZEL_ICECHECKSTATE_SUCCEEDED)
        return NULL;
    return best->valid;
}

const char* ZelIceAddressFoundation(const ZelTransportAddress* address)
{
    return (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION) ? ZelStringCStr(&address->foundation) : "";
}

ZelBool ZelIceCheckListHasFoundations(const ZelList<ZelIceCandidatePair>* list, const char* localFoundation,
                                      const char* remoteFoundation)
{
    for (const ZelListNode<ZelIceCandidatePair>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
        if (strcmp(ZelIceAddressFoundation(n->element.local), localFoundation) == 0 &&
            strcmp(ZelIceAddressFoundation(n->element.remote), remoteFoundation) == 0)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZelBool ZelIceComponentChecksFoundationsFirst(ZelIceComponentChecks* const* components, uint32_t component,
                                              const char* localFoundation, const char* remoteFoundation)
{
    if (remoteFoundation[0] == '!')
        return ZEL_TRUE;
    for (uint32_t c = 0; c < component; ++c)
        if (ZelIceCheckListHasFoundations(&components[c]->checkList, localFoundation, remoteFoundation))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelTime ZelIceNominationTimerValue(ZelTime largestRoundTrip, ZelTime pacingInterval)
{
    ZelTime value = 2 * largestRoundTrip > 2 * pacingInterval ? 2 * largestRoundTrip : 2 * pacingInterval;
    return value > kNominationFloor_ ? value : kNominationFloor_;
}

ZelBool TransportsMatch(ZelTransport* a, ZelTransport* b)
{
    if (a == b || (a != NULL && b != NULL && a->plugIn == b->plugIn))
        return ZEL_TRUE;
    if (a == NULL || b == NULL)
        return ZEL_FALSE;
    return strcmp(ZelTransportGetAddressType(a), ZelTransportGetAddressType(b)) == 0;
}

static int32_t Mode_(const ZelTransportAddress* address)
{
    return (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) ? address->connectionMode : 0;
}

ZelIcePairing ZelIceGetPairing(const ZelTransportAddress* local, const ZelTransportAddress* remote,
                               ZelBool remoteLearned)
{
    if (!(local->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) ||
        !(remote->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS))
        return ZEL_ICEPAIRING_NONE;
    if (!TransportsMatch(local->transport, remote->transport) || remoteLearned)
        return ZEL_ICEPAIRING_NONE;
    if (ZelSocketAddressIsLoopback(&local->socketAddress) != ZelSocketAddressIsLoopback(&remote->socketAddress))
        return ZEL_ICEPAIRING_NONE;
    int32_t localMode = Mode_(local), remoteMode = Mode_(remote);
    ZelBool modesFit = localMode == 0 ? remoteMode == 0
                       : localMode == ZEL_TRANSPORT_CONNECTION_MODE_ACT ? remoteMode == ZEL_TRANSPORT_CONNECTION_MODE_PASS
                       : localMode == ZEL_TRANSPORT_CONNECTION_MODE_SO  ? remoteMode == ZEL_TRANSPORT_CONNECTION_MODE_SO
                                                                        : ZEL_FALSE;
    if (!modesFit)
        return ZEL_ICEPAIRING_NONE;
    if (local->socketAddress.family == remote->socketAddress.family)
        return ZEL_ICEPAIRING_DIRECT;
    if ((local->flags & ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE) &&
        local->addressType == ZEL_TRANSPORT_ADDRESS_TYPE_HOST && local->socketAddress.family == ZEL_AF_INET6 &&
        remote->socketAddress.family == ZEL_AF_INET)
        return ZEL_ICEPAIRING_NAT64;
    return ZEL_ICEPAIRING_NONE;
}

ZelBool ZelSocketAddressEqualIp(const ZelSocketAddress* a, const ZelSocketAddress* b)
{
    return ZelSocketAddressIpEqual(a, b);
}

ZelBool ZelSocketAddressIsIpv6LinkLocal(const ZelSocketAddress* address)
{
    return address->family == ZEL_AF_INET6 && address->address[0] == 0xFE && (address->address[1] & 0xC0) == 0x80;
}

const ZelTransportAddress* ZelIceCheckDestinationAddress(const ZelTransportAddress* local,
                                                         const ZelTransportAddress* remote,
                                                         const ZelIpPrefix* prefix, ZelTransportAddress* out,
                                                         ZelBool* built)
{
    *built = ZEL_FALSE;
    ZelBool nat64 = prefix != NULL && prefix->prefixLength != 0;
    ZelBool scope = ZelSocketAddressIsIpv6LinkLocal(&local->socketAddress) && local->socketAddress.scopeId != 0 &&
                    ZelSocketAddressIsIpv6LinkLocal(&remote->socketAddress) && remote->socketAddress.scopeId == 0;
    if (!nat64 && !scope)
        return remote;
    ZelSocketAddress destination = remote->socketAddress;
    if (nat64 && !ZelSocketAddressSynthesizeNat64(&destination, &remote->socketAddress, prefix))
        return NULL;
    destination.port = remote->socketAddress.port;
    destination.scopeId = scope ? local->socketAddress.scopeId : 0;
    if (!ZelTransportAddressConstructCopy(out, remote))
        return NULL;
    if (!ZelTransportAddressSetSocketAddress(out, &destination))
    {
        ZelTransportAddressDestruct(out);
        return NULL;
    }
    *built = ZEL_TRUE;
    return out;
}

ZelBool LowerComponentsHaveValidPairs(ZelIceComponentChecks* const* components, uint32_t count)
{
    for (uint32_t c = 0; c + 1 < count; ++c)
        if (components[c]->validCount == 0)
            return ZEL_FALSE;
    return ZEL_TRUE;
}
