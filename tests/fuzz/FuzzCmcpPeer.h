/*
 * Nothing completes by itself here: the send slot stores the completion and its user data in
 * pending, and a target calls them later in its own order. The slots receive only the embedded
 * iface and step back to the peer around it, so iface must be the member of a real FuzzCmcpPeer.
 */
#ifndef TESTS_FUZZ_FUZZCMCPPEER_H
#define TESTS_FUZZ_FUZZCMCPPEER_H

/* A conference-control peer for fuzz targets: it keeps every request it is handed, for the target
   to answer or fail. */

#include "signaling/ZelCmcpDialog.h"

#include <stddef.h>

#include <vector>

struct FuzzCmcpPeer
{
    ZelRefCounted count;
    ZelCmcpPeerTransport iface;
    ZelString local, remote;
    struct Pending
    {
        ZelCmcpPeerTransportCompletion completion;
        void* userData;
    };
    std::vector<Pending> pending;
};
static_assert(offsetof(FuzzCmcpPeer, count) == 0);

inline FuzzCmcpPeer* FuzzCmcpPeerOf(ZelCmcpPeerTransport* t)
{
    return reinterpret_cast<FuzzCmcpPeer*>(reinterpret_cast<char*>(t) - offsetof(FuzzCmcpPeer, iface));
}

inline const ZelCmcpPeerTransportOps kFuzzCmcpPeerOps = {
    [](ZelCmcpPeerTransport* t) -> const ZelString* { return &FuzzCmcpPeerOf(t)->local; },
    [](ZelCmcpPeerTransport* t) -> const ZelString* { return &FuzzCmcpPeerOf(t)->remote; },
    [](ZelCmcpPeerTransport*) -> const ZelString* { return NULL; },
    [](ZelCmcpPeerTransport* t, const ZelSharedPtr*, ZelCmcpPeerTransportCompletion completion,
       void* userData) -> void*
    {
        FuzzCmcpPeer* peer = FuzzCmcpPeerOf(t);
        peer->pending.push_back({completion, userData});
        /* The handle is the same for every request; targets pass this address to the completion. */
        return &peer->pending;
    },
};

#endif
