/*
 * Fills a ZelConnection the caller supplies, in place: first the RTP and RTCP components with one
 * candidate address each, then the single payload format, and last the choice about header
 * extensions. Each temporary is destructed once it has been handed on, so c alone carries the
 * result out.
 */
#ifndef BENCH_CONNECTIONBENCHSUPPORT_H
#define BENCH_CONNECTIONBENCHSUPPORT_H

/* The description of a one-format media connection on loopback that the send benchmarks build for
 * each of their ends. */

#include "Zel/Ice/ZelConnection.h"
#include "transport/ZelTransportAddress.h"

namespace bench
{

/* RTP and RTCP at the two addresses ("127.0.0.1:0" lets the socket choose). */
inline void DescribeLoopbackConnection(ZelConnection* c, ZelTransport* transport, uint32_t mediaType,
                                       const char* encodingName, uint32_t clockRate, const char* rtp,
                                       const char* rtcp, bool extensions)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelConnectionConstruct(c, 1, mediaType, ZEL_CONNECTION_PROFILE_AVPF, allocator);
    const char* texts[2] = {rtp, rtcp};
    // The index both picks the text and goes to the component: 0 pairs with rtp, 1 with rtcp.
    for (uint32_t i = 0; i < 2; ++i)
    {
        ZelVector<ZelTransportAddress> candidates;
        ZelVectorConstructDefault(&candidates, allocator);
        ZelSocketAddress socketAddress;
        ZelSocketAddressConstructFromString(&socketAddress, texts[i]);
        ZelTransportAddress a;
        ZelTransportAddressConstructFromSocketAddress(&a, transport, &socketAddress);
        ZelVector_ZelTransportAddressPushBack(&candidates, &a);
        ZelTransportAddressDestruct(&a);
        ZelConnectionComponent component;
        ZelConnectionComponentConstruct(&component, i, &candidates, allocator);
        ZelVectorPushBack(&c->components, &component);
        ZelConnectionComponentDestruct(&component);
        ZelVectorDestruct(&candidates);
    }
    ZelVector<ZelSharedPtr> formats;
    ZelVectorConstructDefault(&formats, allocator);
    ZelSharedPtr format;
    ZelSharedPtr_ZelMediaConstruct(&format, mediaType, encodingName, allocator);
    // The rate is set through the shared handle before the format enters the list.
    ZelSharedPtr_ZelMediaGet(&format)->clockRate = clockRate;
    ZelVectorPushBack(&formats, &format);
    ZelSharedPtrDestruct(&format);
    ZelConnectionSetPayloadFormats(c, &formats);
    ZelVectorDestruct(&formats);
    // The choice has to be in c before the next call, which takes no argument for it.
    c->ownExtensionHeadersWanted = extensions ? 1 : 0;
    ZelConnectionAddOwnExtensionHeaders(c, allocator);
}

} // namespace bench

#endif
