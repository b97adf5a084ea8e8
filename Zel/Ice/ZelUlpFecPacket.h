#ifndef ZEL_ICE_ZELULPFECPACKET_H
#define ZEL_ICE_ZELULPFECPACKET_H

#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelVector.h"
#include "Zel/Rtp/ZelRtpHeader.h"

/* A level-0 parity over media packets whose sequence numbers span less than 48. Bit 47 of the mask is
   snBase, bit 47 - k is snBase + k; an all-zero mask is an empty packet. */
#include <atomic>

typedef struct ZelUlpFecPacket
{
    uint16_t snBase;
    uint64_t mask;
    uint8_t pRecovery;
    uint8_t xRecovery;
    uint8_t ccRecovery;
    uint8_t mRecovery;
    uint8_t ptRecovery;
    uint32_t tsRecovery;
    uint16_t lengthRecovery;
    ZelDataBuffer data; /* XOR of every packet's bytes after its 12-byte fixed header */
    ZelAllocator* allocator;
    /* Held for each change, or the shaper's header updates race the encoder's adds and tear the parity. */
    std::atomic<uint32_t> busy;
} ZelUlpFecPacket;

#define ZEL_ULPFEC_MAX_SPAN 48

ZelUlpFecPacket* ZelUlpFecPacketConstruct(ZelUlpFecPacket* fec, ZelAllocator* allocator);
void ZelUlpFecPacketDestruct(ZelUlpFecPacket* fec);
/* fec was allocated from the allocator; the holder's deleter destructs and frees it. On failure
   nothing is taken. */
ZelSharedPtr* ZelUlpFecPacketShare(ZelSharedPtr* holder, ZelUlpFecPacket* fec, ZelAllocator* allocator);

/* The protected bytes are a view of the payload's block until the first subtraction. */
ZelUlpFecPacket* ZelUlpFecPacketConstructFromPayload(ZelUlpFecPacket* fec, const ZelDataBuffer* payload);
uint32_t ZelUlpFecPacketGetSize(const ZelUlpFecPacket* fec);
ZelBool ZelUlpFecPacketWrite(const ZelUlpFecPacket* fec, ZelDataBuffer* buffer, ZelAllocator* allocator);

ZelBool ZelUlpFecPacketCanAdd(const ZelUlpFecPacket* fec, uint16_t seq);
ZelBool ZelUlpFecPacketAddMedia(ZelUlpFecPacket* fec, const ZelRtpHeader* header, const ZelDataBuffer* payload);
/* Swaps a protected packet's header for one of the same sequence number and size. */
ZelBool ZelUlpFecPacketUpdateHeader(ZelUlpFecPacket* fec, const ZelRtpHeader* oldHeader,
                                    const ZelRtpHeader* newHeader);
ZelBool ZelUlpFecPacketSubtractMedia(ZelUlpFecPacket* fec, const ZelRtpHeader* header, const ZelDataBuffer* payload);

ZelBool ZelUlpFecPacketProtects(const ZelUlpFecPacket* fec, uint16_t seq);
uint16_t ZelUlpFecPacketFirstSeq(const ZelUlpFecPacket* fec);
uint16_t ZelUlpFecPacketLastSeq(const ZelUlpFecPacket* fec);
ZelBool ZelUlpFecPacketCanRecover(const ZelUlpFecPacket* fec);
/* Constructs header and payload (the payload a view of the protected bytes) for the one packet still
   missing; on failure neither is left constructed. */
ZelBool ZelUlpFecPacketRecover(const ZelUlpFecPacket* fec, uint32_t ssrc, ZelRtpHeader* header,
                               ZelDataBuffer* payload);

/* The send side's accumulator: consecutive media packets go into one FEC packet until one falls
   outside its span, repeats a number, or the caller flushes. */
typedef struct ZelUlpFecEncoder
{
    ZelSharedPtr current; /* empty between FEC packets */
    ZelAllocator* allocator;
} ZelUlpFecEncoder;

ZelUlpFecEncoder* ZelUlpFecEncoderConstruct(ZelUlpFecEncoder* encoder, ZelAllocator* allocator);
void ZelUlpFecEncoderDestruct(ZelUlpFecEncoder* encoder);
/* Finished FEC packets are appended to completedList; protectingList (may be NULL) receives the packet
   this media packet went into, for a later ZelUlpFecPacketUpdateHeader. */
ZelBool ZelUlpFecEncoderAddPacket(ZelUlpFecEncoder* encoder, const ZelRtpHeader* header,
                                  const ZelDataBuffer* payload, ZelBool flush,
                                  ZelList<ZelSharedPtr>* protectingList,
                                  ZelList<ZelSharedPtr>* completedList);

/* dst ^= src over n bytes, through the kernel chosen at start-up. */
void ZelUlpFecXor(uint8_t* dst, const uint8_t* src, size_t n);
/* Chooses that kernel by the processor's features; a module start step, always true. */
ZelBool ZelUlpFecSelectXorKernel(void);

#endif
