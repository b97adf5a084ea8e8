/*
 * Fills, copies and destroys a statistics record that describes a connection's addresses both as
 * text and as socket addresses. Seven strings own memory and are handled as a group through an
 * index, while the numbers, flags and socket addresses are reset and copied together. A record is
 * built either empty or from a base and a remote address, which also triggers the search for the
 * local interface. Candidate addresses can be added afterwards to a record that is already
 * constructed. Each socket address counts only when its flag is set.
 */
#include "Zel/Ice/ZelNetworkConnectionStats.h"

#include "transport/ZelNetworkInterface.h"
#include "transport/ZelTransportAddress.h"

#include <string.h>

#define TEXT_ROOM_ 256

// Gives the strings an index so that construction, copying, assignment and destruction walk the
// same set. A new string member has to be added here and counted in TEXT_COUNT_, or it would be
// used without being constructed. The index must lie in 0 to 6.
static ZelString* Texts_(ZelNetworkConnectionStats* record, int i)
{
    ZelString* texts[] = {&record->baseText,      &record->pairRemoteText, &record->localCandidateText,
                          &record->remoteText,    &record->interfaceName,  &record->transportType,
                          &record->transportName};
    return texts[i];
}

#define TEXT_COUNT_ 7

// Destroys the first count strings, last one first. The count lets a copy that stopped halfway
// release just what it had built.
static void DestructTexts_(ZelNetworkConnectionStats* record, int count)
{
    for (int i = count - 1; i >= 0; --i)
        ZelStringDestruct(Texts_(record, i));
}

/* The transport's text form when it has one, else the socket address; false with neither. */
static ZelBool AddressText_(const ZelTransportAddress* address, char* buffer)
{
    ZelTransport* transport = address->transport;
    if (transport != NULL && transport->plugIn != NULL && transport->plugIn->AddressToString != NULL)
    {
        transport->plugIn->AddressToString(transport, address, buffer, TEXT_ROOM_);
        return ZEL_TRUE;
    }
    if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
    {
        ZelSocketAddressFormatCStr(&address->socketAddress, buffer, TEXT_ROOM_);
        return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

static void SetNumbers_(ZelNetworkConnectionStats* record, uint32_t connectionId, uint32_t component,
                        uint32_t mediaType, ZelBool active)
{
    // Clears all four flags and socket addresses, so it has to run before any of them is filled
    // in. The strings and addressesKnown are left alone; both callers set those themselves.
    record->connectionId = connectionId;
    record->component = component;
    record->mediaType = mediaType;
    record->active = active ? 1 : 0;
    record->hasBase = 0;
    record->hasPairRemote = 0;
    record->hasLocalCandidate = 0;
    record->hasRemote = 0;
    memset(&record->base, 0, sizeof(record->base));
    memset(&record->pairRemote, 0, sizeof(record->pairRemote));
    memset(&record->localCandidate, 0, sizeof(record->localCandidate));
    memset(&record->remote, 0, sizeof(record->remote));
    record->interfaceType = ZEL_NETWORKINTERFACETYPE_NotApplicable;
}

ZelNetworkConnectionStats* ZelNetworkConnectionStatsConstruct(ZelNetworkConnectionStats* record, uint32_t connectionId,
                                                              uint32_t component, uint32_t mediaType, ZelBool active,
                                                              ZelAllocator* allocator)
{
    // The strings must exist before anything is assigned to them, and from here on the record can
    // be destructed.
    for (int i = 0; i < TEXT_COUNT_; ++i)
        ZelStringConstructDefault(Texts_(record, i), allocator);
    SetNumbers_(record, connectionId, component, mediaType, active);
    record->addressesKnown = 0;
    return record;
}

/* The first interface with an address of the same family and IP names the base's interface. */
static ZelBool FindInterface_(ZelNetworkConnectionStats* record, ZelAllocator* allocator)
{
    ZelVector<ZelNetworkInterface> interfaces;
    ZelVectorConstructEmpty(&interfaces, allocator);
    ZelBool ok = ZEL_TRUE;
    // Failing to list the interfaces is not an error: the type stays NotApplicable and the name
    // empty. Only a failed copy of the name makes the result false.
    if (ZelNetworkInterfaceGetInterfaces(&interfaces, allocator))
    {
        for (const ZelNetworkInterface* n = interfaces.begin; n != interfaces.end; ++n)
        {
            // The base also carries the port of its socket, which an interface address has no
            // reason to match, so just the IP is compared.
            if (ZelSocketAddressIpEqual(&n->address, &record->base))
            {
                record->interfaceType = (uint32_t)n->type;
                ok = ZelStringAssign(&record->interfaceName, &n->name) != NULL;
                break;
            }
        }
    }
    ZelVectorDestruct(&interfaces);
    return ok;
}

static const char* OrEmpty_(const char* text)
{
    return text != NULL ? text : "";
}

ZelNetworkConnectionStats* ZelNetworkConnectionStatsConstructFromAddresses(
    ZelNetworkConnectionStats* record, uint32_t connectionId, uint32_t component, uint32_t mediaType,
    const ZelTransportAddress* base, const ZelTransportAddress* remote, ZelBool active, ZelAllocator* allocator)
{
    char baseText[TEXT_ROOM_];
    char remoteText[TEXT_ROOM_];
    // Both texts are formatted before the record is touched, so this return leaves nothing to
    // destroy.
    if (!AddressText_(base, baseText) || !AddressText_(remote, remoteText))
        return NULL;
    ZelNetworkConnectionStatsConstruct(record, connectionId, component, mediaType, active, allocator);
    if (ZelStringAssignCStr(&record->baseText, baseText) == NULL ||
        ZelStringAssignCStr(&record->remoteText, remoteText) == NULL ||
        ZelStringAssignCStr(&record->transportType, OrEmpty_(ZelTransportGetAddressType(base->transport))) == NULL ||
        ZelStringAssignCStr(&record->transportName, OrEmpty_(ZelTransportGetPlugInName(base->transport))) == NULL)
    {
        // A NULL result means the strings are already released; the caller must not destruct the
        // record again.
        DestructTexts_(record, TEXT_COUNT_);
        return NULL;
    }
    // An address may have a text from its transport plug-in and still no socket address. The text
    // is then kept, while the flag stays 0 and the address zero.
    if (base->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
    {
        ZelSocketAddressConstructCopy(&record->base, &base->socketAddress);
        record->hasBase = 1;
    }
    if (remote->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
    {
        ZelSocketAddressConstructCopy(&record->remote, &remote->socketAddress);
        record->hasRemote = 1;
    }
    record->addressesKnown = 1;
    // The search compares against record->base, so it has to follow the copy above and is skipped
    // without a socket address.
    if (record->hasBase && !FindInterface_(record, allocator))
    {
        DestructTexts_(record, TEXT_COUNT_);
        return NULL;
    }
    return record;
}

ZelBool ZelNetworkConnectionStatsSetCandidateAddresses(ZelNetworkConnectionStats* record,
                                                       const ZelTransportAddress* localCandidate,
                                                       const ZelTransportAddress* pairRemote)
{
    char text[TEXT_ROOM_];
    // Both texts are settled before any flag or socket address changes, so a failure in either
    // leaves those as they were.
    if (!AddressText_(localCandidate, text) || ZelStringAssignCStr(&record->localCandidateText, text) == NULL)
        return ZEL_FALSE;
    if (!AddressText_(pairRemote, text) || ZelStringAssignCStr(&record->pairRemoteText, text) == NULL)
        return ZEL_FALSE;
    // The flag is worked out anew on each call, so a candidate without a socket address turns off
    // one set earlier.
    record->hasLocalCandidate = (localCandidate->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) ? 1 : 0;
    if (record->hasLocalCandidate)
        ZelSocketAddressConstructCopy(&record->localCandidate, &localCandidate->socketAddress);
    record->hasPairRemote = (pairRemote->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) ? 1 : 0;
    if (record->hasPairRemote)
        ZelSocketAddressConstructCopy(&record->pairRemote, &pairRemote->socketAddress);
    return ZEL_TRUE;
}

/* The numbers, bytes and present socket addresses; absent ones stay zero. */
static void CopyPlain_(ZelNetworkConnectionStats* record, const ZelNetworkConnectionStats* source)
{
    // This resets the flags, addresses and interface type, so it must come first; run later, it
    // would wipe what the lines below copy.
    SetNumbers_(record, source->connectionId, source->component, source->mediaType, source->active);
    record->addressesKnown = source->addressesKnown;
    record->interfaceType = source->interfaceType;
    record->hasBase = source->hasBase;
    record->hasPairRemote = source->hasPairRemote;
    record->hasLocalCandidate = source->hasLocalCandidate;
    record->hasRemote = source->hasRemote;
    if (source->hasBase)
        ZelSocketAddressConstructCopy(&record->base, &source->base);
    if (source->hasPairRemote)
        ZelSocketAddressConstructCopy(&record->pairRemote, &source->pairRemote);
    if (source->hasLocalCandidate)
        ZelSocketAddressConstructCopy(&record->localCandidate, &source->localCandidate);
    if (source->hasRemote)
        ZelSocketAddressConstructCopy(&record->remote, &source->remote);
}

ZelNetworkConnectionStats* ZelNetworkConnectionStatsConstructCopy(ZelNetworkConnectionStats* record,
                                                                  const ZelNetworkConnectionStats* source)
{
    for (int i = 0; i < TEXT_COUNT_; ++i)
    {
        if (ZelStringConstructCopy(Texts_(record, i), Texts_(const_cast<ZelNetworkConnectionStats*>(source), i)) ==
            NULL)
        {
            // Strings 0 to i-1 are complete and string i is not. If the copy fails at i = 3,
            // strings 2, 1 and 0 are destroyed.
            DestructTexts_(record, i);
            return NULL;
        }
    }
    CopyPlain_(record, source);
    return record;
}

ZelNetworkConnectionStats* ZelNetworkConnectionStatsAssign(ZelNetworkConnectionStats* record,
                                                           const ZelNetworkConnectionStats* source)
{
    // Needed for more than speed: CopyPlain_ clears the record before reading the source, so
    // assigning a record to itself would lose its flags and addresses.
    if (record == source)
        return record;
    for (int i = 0; i < TEXT_COUNT_; ++i)
        if (ZelStringAssign(Texts_(record, i), Texts_(const_cast<ZelNetworkConnectionStats*>(source), i)) == NULL)
            return NULL;
    // Reached only when all texts were assigned. After a failure above, some texts may be new
    // while the numbers and addresses are still the old ones.
    CopyPlain_(record, source);
    return record;
}

void ZelNetworkConnectionStatsDestruct(ZelNetworkConnectionStats* record)
{
    DestructTexts_(record, TEXT_COUNT_);
}
