#ifndef ZEL_ICE_ZELULPFECRECEIVER_H
#define ZEL_ICE_ZELULPFECRECEIVER_H

#include "Zel/Ice/ZelUlpFecPacket.h"

/* FEC packets one slot holds while they wait for its media packet. A sender puts no more FEC packets
   than media packets in one group, and a group spans fewer than ZEL_ULPFEC_MAX_SPAN: more come only
   from a broken or hostile peer, and would otherwise stay until the window leaves the slot. */
#define ZEL_ULPFEC_MAX_WAITING 48u

/* One sequence number of the window: the media packet when it arrived, and the FEC packets that
   protect it and wait for it. */
typedef struct ZelUlpFecReceiverSlot
{
    uint8_t have;
    ZelRtpHeader header;
    ZelDataBuffer payload;
    ZelVector<ZelSharedPtr> waiting;
} ZelUlpFecReceiverSlot;

ZelUlpFecReceiverSlot* ZelUlpFecReceiverSlotConstruct(ZelUlpFecReceiverSlot* slot, ZelAllocator* allocator);
ZelUlpFecReceiverSlot* ZelUlpFecReceiverSlotConstructCopy(ZelUlpFecReceiverSlot* slot,
                                                          const ZelUlpFecReceiverSlot* other);
ZelUlpFecReceiverSlot* ZelUlpFecReceiverSlotAssign(ZelUlpFecReceiverSlot* slot, const ZelUlpFecReceiverSlot* other);
void ZelUlpFecReceiverSlotDestruct(ZelUlpFecReceiverSlot* slot);

template <>
struct ZelElementTraits<ZelUlpFecReceiverSlot>
    : ZelRecordElementTraits<ZelUlpFecReceiverSlot, ZelUlpFecReceiverSlotConstructCopy, ZelUlpFecReceiverSlotAssign,
                             ZelUlpFecReceiverSlotDestruct>
{
};

typedef struct ZelUlpFecReceiver ZelUlpFecReceiver;

/* Runs inside the receiver's call; it must not resize, reset or destruct the receiver. */
typedef void (*ZelUlpFecReceiverCallback)(ZelUlpFecReceiver* receiver, void* userData, const ZelRtpHeader* header,
                                          const ZelDataBuffer* payload);

/* Rebuilds lost media packets of one SSRC. No lock: the owner serialises the calls. */
struct ZelUlpFecReceiver
{
    ZelVector<ZelUlpFecReceiverSlot> window;
    uint8_t sawSomething;
    uint16_t latestSeqSeen;
    /* latestSeqSeen counted without wrapping. Slots are taken modulo the size from this count, not from
       the 16-bit number: 65536 is no multiple of most sizes, and two numbers of one window would share
       a slot across the wrap. */
    uint64_t latestExtended;
    uint32_t mediaSsrc;
    uint32_t recoveredCount;
    uint32_t droppedCount; /* FEC packets forgotten because a slot's waiting list was full */
    uint8_t dropping;      /* the drops of the current burst are logged */
    ZelUlpFecReceiverCallback callback;
    void* userData;
    ZelAllocator* allocator;
};

ZelUlpFecReceiver* ZelUlpFecReceiverConstruct(ZelUlpFecReceiver* receiver, uint32_t mediaSsrc, uint32_t windowSize,
                                              ZelUlpFecReceiverCallback callback, void* userData,
                                              ZelAllocator* allocator);
void ZelUlpFecReceiverDestruct(ZelUlpFecReceiver* receiver);
ZelBool ZelUlpFecReceiverMediaPacketReceived(ZelUlpFecReceiver* receiver, const ZelRtpHeader* header,
                                             const ZelDataBuffer* payload);
ZelBool ZelUlpFecReceiverFecPacketReceived(ZelUlpFecReceiver* receiver, const ZelDataBuffer* fecPayload);
/* The slot index of a sequence number inside the window; the window must not be empty. */
uint32_t ZelUlpFecReceiverSlotIndex(const ZelUlpFecReceiver* receiver, uint16_t seq);
ZelBool ZelUlpFecReceiverSetFecWindow(ZelUlpFecReceiver* receiver, uint32_t size);
void ZelUlpFecReceiverReset(ZelUlpFecReceiver* receiver);

#endif
