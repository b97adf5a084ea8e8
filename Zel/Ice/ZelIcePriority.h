#ifndef ZEL_ICE_ZELICEPRIORITY_H
#define ZEL_ICE_ZELICEPRIORITY_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelTypes.h"

/* No TCP mode: a UDP candidate, or a TCP one whose mode is not known. */
#define ZEL_ICE_TCP_MODE_NONE 0

typedef struct ZelIceMediaStream ZelIceMediaStream;
typedef struct ZelIceLocalCandidate ZelIceLocalCandidate;
typedef struct ZelIceRemoteCandidate ZelIceRemoteCandidate;

/* Candidate priority from its kind (a ZEL_TRANSPORT_ADDRESS_TYPE_ value), the session's address
   index, the static-mapping index (0 unless a static mapping), the component, the transport's
   datagram flag, its TCP mode and the type-preference adjustment. When the stream's session puts
   interfaces first, the address index outranks the candidate kind. */
uint32_t ComputeCandidatePriority(const ZelIceMediaStream* stream, uint32_t kind, uint32_t addressIndex,
                                  uint32_t mappingIndex, uint32_t componentId, ZelBool datagram,
                                  uint32_t tcpMode, int32_t typeAdjustment);

/* RFC 8445 pair priority; the controlling agent's candidate is G. */
uint64_t ZelIcePairPriority(ZelBool controlling, uint32_t localPriority, uint32_t remotePriority);

/* The priority of a pair of these candidates for the role of the instance the handle names; a
   remote candidate without a priority counts as 0. Under the session lock. */
uint64_t ComputePairPriority(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                             const ZelIceLocalCandidate* local, const ZelIceRemoteCandidate* remote);

#endif
