/*
 * Packs a candidate's preferences into one 32-bit number and combines two such numbers into a
 * 64-bit pair priority. ComputeCandidatePriority takes the type and direction fields from the
 * static helpers, then shifts each field into its own bit range, in one of two layouts picked by
 * the session's configuration. ComputePairPriority reads the role from the instance state and
 * leaves the arithmetic to ZelIcePairPriority.
 */
#include "Zel/Ice/ZelIcePriority.h"

#include "Zel/Ice/ZelIceMediaStream.h"
#include "Zel/Ice/ZelIceMultimediaSession.h"

#include "transport/ZelTransportAddress.h"

/* The widths of the priority's fields: a larger index is capped so that it never borrows from the
   type preference or the field above it. */
#define ADDRESS_INDEX_MAX_ 63u
#define MAPPING_INDEX_MAX_ 7u

static uint32_t TypePreference_(uint32_t kind, int32_t adjustment)
{
    int32_t type = 0;
    switch (kind)
    {
    case ZEL_TRANSPORT_ADDRESS_TYPE_HOST:
        type = 126;
        break;
    case ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX:
        type = 100;
        break;
    case ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX:
        type = 110;
        break;
    default:
        break;
    }
    // The adjustment may leave the field's seven bits, so the sum is clamped: 126 for a host plus
    // 5 gives 127, an unlisted kind with -1 gives 0.
    type += adjustment;
    if (type < 0)
        type = 0;
    if (type > 127)
        type = 127;
    return (uint32_t)type;
}

static uint32_t DirectionPreference_(uint32_t tcpMode)
{
    switch (tcpMode)
    {
    case ZEL_ICE_TCP_MODE_NONE:
    case ZEL_TRANSPORT_CONNECTION_MODE_SO:
        return 7;
    case ZEL_TRANSPORT_CONNECTION_MODE_ACT:
        return 5;
    case ZEL_TRANSPORT_CONNECTION_MODE_PASS:
        return 2;
    default:
        return 0;
    }
}

uint32_t ComputeCandidatePriority(const ZelIceMediaStream* stream, uint32_t kind, uint32_t addressIndex,
                                  uint32_t mappingIndex, uint32_t componentId, ZelBool datagram,
                                  uint32_t tcpMode, int32_t typeAdjustment)
{
    const ZelBool interfaceFirst =
        static_cast<const ZelIceMultimediaSession*>(stream->session.object)->config.interfaceFirst;
    uint32_t type = TypePreference_(kind, typeAdjustment);
    uint32_t o = datagram ? 15 : 6;
    uint32_t d = datagram ? 7 : DirectionPreference_(tcpMode);
    uint32_t m = ADDRESS_INDEX_MAX_ - (addressIndex > ADDRESS_INDEX_MAX_ ? ADDRESS_INDEX_MAX_ : addressIndex);
    uint32_t s = MAPPING_INDEX_MAX_ - (mappingIndex > MAPPING_INDEX_MAX_ ? MAPPING_INDEX_MAX_ : mappingIndex);
    /* Components are numbered from 1; the low byte must neither carry (id 0) nor wrap (ids above 256). */
    uint32_t c = componentId == 0 ? 255 : (componentId > 256 ? 0 : 256 - componentId);
    if (interfaceFirst)
        return m << 25 | type << 18 | o << 14 | d << 11 | s << 8 | c;
    // The type fills bits 24 to 30, so it outweighs all the rest together. The first address of a
    // UDP host, component 1, has the fields 126, 15, 7, 7, 63 and 255, which make 2130706431.
    return type << 24 | o << 20 | d << 17 | s << 14 | m << 8 | c;
}

uint64_t ZelIcePairPriority(ZelBool controlling, uint32_t localPriority, uint32_t remotePriority)
{
    uint64_t g = controlling ? localPriority : remotePriority;
    uint64_t d = controlling ? remotePriority : localPriority;
    uint64_t low = g < d ? g : d;
    uint64_t high = g < d ? d : g;
    // Both agents reach the same value, because one side's local candidate is the other's remote.
    // The smaller priority dominates: G = 5 and D = 3 give 3 * 2^32 + 10 + 1, and the last 1
    // separates a pair from its mirror image.
    return (low << 32) + 2 * high + (g > d ? 1 : 0);
}

uint64_t ComputePairPriority(ZelIceMediaStream*, const ZelSharedPtr* handle,
                             const ZelIceLocalCandidate* local, const ZelIceRemoteCandidate* remote)
{
    const ZelIceInstanceState* instance = static_cast<const ZelIceInstanceState*>(handle->object);
    uint32_t remotePriority =
        (remote->address.flags & ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY) ? remote->address.priority : 0;
    return ZelIcePairPriority(instance->controlling, local->address.priority, remotePriority);
}
