/*
 * Keeps a sliding window over the newest sequence numbers of one media stream and rebuilds lost
 * packets from parity packets. Media packets, and FEC packets that are not late, go through
 * Place_, which moves the window and empties the slots it takes over. Media already held is
 * subtracted from a new FEC packet; with one packet then missing it goes to Recover_, otherwise
 * Wait_ leaves a shared handle in the slot of each missing packet. A later media packet is
 * subtracted from the FEC packets waiting in its slot, and a rebuilt packet is fed back the same
 * way, so one arrival can set off a chain of recoveries.
 */
#include "Zel/Ice/ZelUlpFecReceiver.h"

#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Os/ZelLog.h"

#include <string.h>

static int Category_(void)
{
    return ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_Fec);
}

/* ---- slots ---- */

ZelUlpFecReceiverSlot* ZelUlpFecReceiverSlotConstruct(ZelUlpFecReceiverSlot* slot, ZelAllocator* allocator)
{
    if (ZelRtpHeaderConstruct(&slot->header, allocator) == NULL)
        return NULL;
    slot->have = 0;
    ZelDataBufferConstruct(&slot->payload, 0, NULL);
    ZelVectorConstructDefault(&slot->waiting, allocator);
    return slot;
}

ZelUlpFecReceiverSlot* ZelUlpFecReceiverSlotConstructCopy(ZelUlpFecReceiverSlot* slot,
                                                          const ZelUlpFecReceiverSlot* other)
{
    if (ZelRtpHeaderConstructCopy(&slot->header, &other->header) == NULL)
        return NULL;
    // The header is already built here, so a failed list copy takes it down again and NULL leaves
    // nothing constructed in the slot.
    if (ZelVectorConstructCopy(&slot->waiting, &other->waiting) == NULL)
    {
        ZelRtpHeaderDestruct(&slot->header);
        return NULL;
    }
    slot->have = other->have;
    ZelDataBufferConstructCopy(&slot->payload, &other->payload);
    return slot;
}

// On NULL the header may already be the new one while have and payload are still the old ones.
// ZelUlpFecReceiverSetFecWindow therefore discards its whole new window when one assignment fails.
ZelUlpFecReceiverSlot* ZelUlpFecReceiverSlotAssign(ZelUlpFecReceiverSlot* slot, const ZelUlpFecReceiverSlot* other)
{
    if (ZelRtpHeaderAssign(&slot->header, &other->header) == NULL ||
        ZelVectorAssign(&slot->waiting, &other->waiting) == NULL)
        return NULL;
    slot->have = other->have;
    ZelDataBufferAssign(&slot->payload, &other->payload);
    return slot;
}

void ZelUlpFecReceiverSlotDestruct(ZelUlpFecReceiverSlot* slot)
{
    ZelVectorDestruct(&slot->waiting);
    ZelDataBufferDestruct(&slot->payload);
    ZelRtpHeaderDestruct(&slot->header);
}

// The header keeps its old contents, which count for nothing while have is 0. The payload is
// constructed again at once, so the slot can still be assigned to or destructed. Clearing the list
// drops this slot's handles only: a FEC packet that also waits elsewhere lives on.
static void SlotEmpty_(ZelUlpFecReceiverSlot* slot)
{
    slot->have = 0;
    ZelDataBufferDestruct(&slot->payload);
    ZelDataBufferConstruct(&slot->payload, 0, NULL);
    ZelVectorClear(&slot->waiting);
}

/* ---- the receiver ---- */

static uint32_t WindowSize_(const ZelUlpFecReceiver* r)
{
    return (uint32_t)ZelVectorSize(&r->window);
}

// Compares across the 16-bit wrap by the signed distance: for a = 2 and b = 65534 the difference
// is 4, so 2 is newer, and the other way round it is -4. Equal numbers are not newer, nor are two
// that lie exactly 32768 apart.
static ZelBool Newer_(uint16_t a, uint16_t b)
{
    return (int16_t)(uint16_t)(a - b) > 0;
}

/* Far from both ends, so that moving back never underflows. */
static const uint64_t kExtendedStart_ = 1ull << 32;

static ZelBool MakeWindow_(ZelVector<ZelUlpFecReceiverSlot>* window, uint32_t size, ZelAllocator* allocator)
{
    ZelUlpFecReceiverSlot empty;
    if (ZelUlpFecReceiverSlotConstruct(&empty, allocator) == NULL)
        return ZEL_FALSE;
    // The empty slot is only the pattern that the vector copies into its elements, so it is
    // destructed whether or not that succeeds.
    ZelBool ok = ZelVectorConstructN(window, size, &empty, allocator) != NULL;
    ZelUlpFecReceiverSlotDestruct(&empty);
    return ok;
}

ZelUlpFecReceiver* ZelUlpFecReceiverConstruct(ZelUlpFecReceiver* receiver, uint32_t mediaSsrc, uint32_t windowSize,
                                              ZelUlpFecReceiverCallback callback, void* userData,
                                              ZelAllocator* allocator)
{
    if (!MakeWindow_(&receiver->window, windowSize, allocator))
        return NULL;
    receiver->sawSomething = 0;
    receiver->latestSeqSeen = 0;
    receiver->latestExtended = kExtendedStart_;
    receiver->mediaSsrc = mediaSsrc;
    receiver->recoveredCount = 0;
    receiver->droppedCount = 0;
    receiver->dropping = 0;
    receiver->callback = callback;
    receiver->userData = userData;
    receiver->allocator = allocator;
    return receiver;
}

void ZelUlpFecReceiverDestruct(ZelUlpFecReceiver* receiver)
{
    ZelVectorDestruct(&receiver->window);
}

void ZelUlpFecReceiverReset(ZelUlpFecReceiver* receiver)
{
    for (ZelUlpFecReceiverSlot* s = receiver->window.begin; s != receiver->window.end; ++s)
        SlotEmpty_(s);
    // latestSeqSeen and latestExtended may stay stale: with sawSomething at 0, Place_ starts both
    // afresh from the next packet. The window's size, the SSRC and the callback are kept.
    receiver->sawSomething = 0;
    receiver->recoveredCount = 0;
    receiver->droppedCount = 0;
    receiver->dropping = 0;
}

uint32_t ZelUlpFecReceiverSlotIndex(const ZelUlpFecReceiver* receiver, uint16_t seq)
{
    // The signed distance reaches back across the wrap: with latestSeqSeen 3, number 65534 gives
    // -5 and so the count latestExtended - 5. Adding a negative int64_t to the unsigned count
    // subtracts, as the sum is taken modulo 2^64.
    uint64_t extended = receiver->latestExtended + (int64_t)(int16_t)(uint16_t)(seq - receiver->latestSeqSeen);
    return (uint32_t)(extended % WindowSize_(receiver));
}

static ZelUlpFecReceiverSlot* SlotOf_(ZelUlpFecReceiver* r, uint16_t seq)
{
    return r->window.begin + ZelUlpFecReceiverSlotIndex(r, seq);
}

/* Moves the window to take seq when it is newer, or far behind; NULL without a window. */
static ZelUlpFecReceiverSlot* Place_(ZelUlpFecReceiver* r, uint16_t seq)
{
    uint32_t size = WindowSize_(r);
    if (size == 0)
        return NULL;
    ZelBool newer = Newer_(seq, r->latestSeqSeen);
    // Numbers less than a full window behind still have their slot and move nothing. With size 4
    // and latest 10, number 7 is in the window, while 6 is 4 behind and makes it jump back.
    ZelBool farBehind = !newer && (uint16_t)(r->latestSeqSeen - seq) >= size;
    if (!r->sawSomething || newer || farBehind)
    {
        if (r->sawSomething && newer)
        {
            // Slots are reused, so those of the skipped numbers still hold packets one window
            // older. With size 4, going from 10 to 12 empties the slots of 11 and 12, which held 7
            // and 8. A jump of size or more empties each slot once.
            uint32_t steps = (uint16_t)(seq - r->latestSeqSeen);
            if (steps > size)
                steps = size;
            for (uint32_t i = 1; i <= steps; ++i)
                SlotEmpty_(SlotOf_(r, (uint16_t)(r->latestSeqSeen + i)));
        }
        else if (r->sawSomething && farBehind)
        {
            /* A jump back leaves every slot outside the new window: none may answer for it. */
            for (ZelUlpFecReceiverSlot* s = r->window.begin; s != r->window.end; ++s)
                SlotEmpty_(s);
        }
        // This must follow the emptying above, which finds its slots through the old latestSeqSeen
        // and latestExtended. The two always change together, since ZelUlpFecReceiverSlotIndex
        // measures from one and counts from the other.
        if (!r->sawSomething)
            r->latestExtended = kExtendedStart_ + seq;
        else if (newer)
            r->latestExtended += (uint16_t)(seq - r->latestSeqSeen);
        else
            r->latestExtended -= (uint16_t)(r->latestSeqSeen - seq);
        r->latestSeqSeen = seq;
    }
    r->sawSomething = 1;
    return SlotOf_(r, seq);
}

// The oldest number that still has a slot: with size 4 it is 7 for latest 10, and 65534 for latest
// 1.
static uint16_t Earliest_(const ZelUlpFecReceiver* r)
{
    return (uint16_t)(r->latestSeqSeen - WindowSize_(r) + 1);
}

static ZelBool Have_(ZelUlpFecReceiver* r, uint16_t seq)
{
    ZelUlpFecReceiverSlot* slot = SlotOf_(r, seq);
    // The number is compared as well because Recover_ may ask for one that has left the window.
    // With size 4 and latest 12, number 7 maps to the slot of 11, whose packet must not answer for
    // 7.
    return slot->have && slot->header.sequenceNumber == seq;
}

// Declared ahead because recovery and media reception call each other.
static void Recover_(ZelUlpFecReceiver* r, ZelUlpFecPacket* fec);

ZelBool ZelUlpFecReceiverMediaPacketReceived(ZelUlpFecReceiver* receiver, const ZelRtpHeader* header,
                                             const ZelDataBuffer* payload)
{
    uint16_t seq = header->sequenceNumber;
    ZelUlpFecReceiverSlot* slot = Place_(receiver, seq);
    // With a window of size 0 nothing is stored, and that is no error for media.
    if (slot == NULL)
        return ZEL_TRUE;
    if (header->ssrc != receiver->mediaSsrc)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                "Media receiver %p has mediaSsrc %lu, but media packet (seq %u) has ssrc %lu", (void*)receiver,
                (unsigned long)receiver->mediaSsrc, seq, (unsigned long)header->ssrc);
    // Place_ has emptied the slots of numbers that left the window, so an occupied slot can only
    // hold seq itself.
    if (slot->have)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Media receiver %p (mediaSsrc %lu): received duplicate media packet seq=%u",
                (void*)receiver, (unsigned long)receiver->mediaSsrc, seq);
        return ZEL_TRUE;
    }
    // On failure have is still 0, so the number goes on counting as missing and its FEC packets
    // keep waiting.
    if (ZelRtpHeaderAssign(&slot->header, header) == NULL)
        return ZEL_FALSE;
    if (payload != NULL)
        ZelDataBufferAssign(&slot->payload, payload);
    // Set before the loop, because a nested recovery may ask for this very number. If two FEC
    // packets both wait for 20 and 21 and 20 arrives, the first rebuilds 21; feeding 21 back
    // reduces the second to 20, and Have_ must then stop Recover_ from rebuilding it.
    slot->have = 1;
    ZelVector<ZelSharedPtr> waiting;
    ZelVectorConstructDefault(&waiting, receiver->allocator);
    // The local list keeps each FEC packet alive while it is used: Recover_ may erase the handle
    // in the other slot, which could otherwise be the last one. It also leaves the slot with
    // nothing waiting.
    ZelVectorSwap(&waiting, &slot->waiting);
    for (ZelSharedPtr* p = waiting.begin; p != waiting.end; ++p)
    {
        ZelUlpFecPacket* fec = static_cast<ZelUlpFecPacket*>(p->object);
        if (!ZelUlpFecPacketSubtractMedia(fec, header, payload))
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                    "Media receiver %p (mediaSsrc %lu): error subtracting media packet seq=%u from FEC packet",
                    (void*)receiver, (unsigned long)receiver->mediaSsrc, seq);
            continue;
        }
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Media receiver %p (mediaSsrc %lu): subtracted media packet seq=%u from FEC packet", (void*)receiver,
                (unsigned long)receiver->mediaSsrc, seq);
        if (ZelUlpFecPacketCanRecover(fec))
            Recover_(receiver, fec);
    }
    ZelVectorDestruct(&waiting);
    return ZEL_TRUE;
}

static void Recover_(ZelUlpFecReceiver* r, ZelUlpFecPacket* fec)
{
    // Called with one packet left missing, so the first number fec protects is the lost one.
    uint16_t seq = ZelUlpFecPacketFirstSeq(fec);
    /* Another FEC packet over the same losses may have rebuilt it while this one waited. */
    if (Have_(r, seq))
        return;
    ZelRtpHeader header;
    ZelDataBuffer payload;
    // A failed recovery leaves neither header nor payload constructed, so the early return has
    // nothing to destruct.
    if (!ZelUlpFecPacketRecover(fec, r->mediaSsrc, &header, &payload))
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                "Error recovering RTP packet %u from FEC packet in media receiver %p (mediaSsrc %lu)", seq, (void*)r,
                (unsigned long)r->mediaSsrc);
        return;
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Recovered packet %u from FEC packet in ULP FEC receiver %p (media ssrc %lu).",
            seq, (void*)r, (unsigned long)r->mediaSsrc);
    // fec still waits in the slot of the packet it has just rebuilt. That handle must go before
    // the packet is fed back below, or the packet would be subtracted from the FEC packet it came
    // from. A fec that never waited is simply not found.
    ZelVector<ZelSharedPtr>* waiting = &SlotOf_(r, seq)->waiting;
    for (ZelSharedPtr* p = waiting->begin; p != waiting->end; ++p)
    {
        if (p->object == fec)
        {
            /* The header and payload share the FEC packet's bytes by reference, so it may go now. */
            ZelVectorErase(waiting, p);
            break;
        }
    }
    ++r->recoveredCount;
    // The callback gets the packet even when the window has passed it. With size 4, a FEC packet
    // waits for 7 and 9 and the latest moves on to 12; when 9 arrives late, 7 is rebuilt and
    // reported but not stored, since the earliest is 9. Reporting comes before feeding back, so
    // packets freed by this one are reported after it.
    if (r->callback != NULL)
        r->callback(r, r->userData, &header, &payload);
    /* A packet the window has already left behind would drag latestSeqSeen back a full window. */
    if (!Newer_(Earliest_(r), seq))
        ZelUlpFecReceiverMediaPacketReceived(r, &header, &payload);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
}

static void LogIgnored_(ZelUlpFecReceiver* r, uint16_t first, uint16_t last)
{
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
            "Ignoring ULP FEC packet protecting seqs %u - %u.  ULP FEC receiver %p (media ssrc %lu) has earliest seq %u.",
            first, last, (void*)r, (unsigned long)r->mediaSsrc, Earliest_(r));
}

/* Takes a waiting FEC packet out of every slot it waits in: left in some, it would later rebuild a
   packet that has arrived. */
static void Forget_(ZelUlpFecReceiver* r, const ZelUlpFecPacket* fec)
{
    // Both ends are read before the loop, as an erase inside it may free fec; from then on the
    // pointer is only compared.
    const uint16_t first = ZelUlpFecPacketFirstSeq(fec), last = ZelUlpFecPacketLastSeq(fec);
    for (uint16_t s = first;; ++s)
    {
        ZelVector<ZelSharedPtr>* waiting = &SlotOf_(r, s)->waiting;
        for (ZelSharedPtr* p = waiting->begin; p != waiting->end; ++p)
            if (p->object == fec)
            {
                /* The last reference may go with this erase: nothing reads fec after it. */
                ZelVectorErase(waiting, p);
                break;
            }
        if (s == last)
            break;
    }
}

/* Takes the parsed FEC packet: once shared it goes only with its last shared pointer, and false
   means it was dropped. */
static ZelBool Wait_(ZelUlpFecReceiver* r, ZelUlpFecPacket* fec, uint16_t first, uint16_t last)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
            "Media receiver %p (mediaSsrc %lu): FEC packet protecting packets %d - %d could not recover any media "
            "packets (multiple source packets lost)",
            (void*)r, (unsigned long)r->mediaSsrc, first, last);
    ZelSharedPtr shared;
    // A failed share takes nothing, so fec is still this function's to destruct and free.
    if (ZelUlpFecPacketShare(&shared, fec, r->allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "Error constructing shared pointer to ULP FEC packet for ULP FEC receiver %p (media ssrc %lu)",
                (void*)r, (unsigned long)r->mediaSsrc);
        ZelUlpFecPacketDestruct(fec);
        r->allocator->deallocate(r->allocator, fec, sizeof *fec);
        return ZEL_FALSE;
    }
    ZelBool ok = ZEL_TRUE;
    uint32_t dropped = 0;
    for (uint16_t s = first;; ++s)
    {
        if (ZelUlpFecPacketProtects(fec, s))
        {
            ZelVector<ZelSharedPtr>* waiting = &SlotOf_(r, s)->waiting;
            // Handles are appended, so the first in the list is the oldest. With 48 waiting, a new
            // one pushes that FEC packet out of all its slots, and this list is back at 48 after
            // the push.
            if (ZelVectorSize(waiting) >= ZEL_ULPFEC_MAX_WAITING)
            {
                Forget_(r, static_cast<ZelUlpFecPacket*>(waiting->begin->object));
                ++dropped;
            }
            if (!ZelVectorPushBack(waiting, &shared))
                ok = ZEL_FALSE;
        }
        if (s == last)
            break;
    }
    /* Dropped whole, as on the other errors, so that false means it waits nowhere. */
    if (!ok)
        Forget_(r, fec);
    // Released only after Forget_, which still reads fec. If no slot holds a handle, this is the
    // last reference and frees the packet.
    ZelSharedPtrDestruct(&shared);
    r->droppedCount += dropped;
    if (dropped != 0 && !r->dropping)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                "ULP FEC receiver %p (media ssrc %lu): more than %u FEC packets wait for one media packet; dropping "
                "the oldest",
                (void*)r, (unsigned long)r->mediaSsrc, ZEL_ULPFEC_MAX_WAITING);
    /* A burst lasts until a FEC packet is held without a drop. */
    r->dropping = dropped != 0;
    return ok;
}

ZelBool ZelUlpFecReceiverFecPacketReceived(ZelUlpFecReceiver* receiver, const ZelDataBuffer* fecPayload)
{
    ZelUlpFecReceiver* r = receiver;
    // Unlike media, a FEC packet that meets no window is reported as a failure.
    if (WindowSize_(r) == 0)
        return ZEL_FALSE;
    ZelAllocator* a = r->allocator;
    ZelUlpFecPacket* fec = static_cast<ZelUlpFecPacket*>(ZelAllocatorAllocate(a, sizeof(ZelUlpFecPacket)));
    if (fec == NULL)
        return ZEL_FALSE;
    ZelBool result = ZEL_TRUE;
    if (ZelUlpFecPacketConstructFromPayload(fec, fecPayload) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error decoding ULP FEC packet for ULP FEC receiver %p (media ssrc %lu)",
                (void*)r, (unsigned long)r->mediaSsrc);
        ZelUlpFecPacketDestruct(fec);
        a->deallocate(a, fec, sizeof *fec);
        return ZEL_FALSE;
    }
    uint16_t first = ZelUlpFecPacketFirstSeq(fec);
    uint16_t last = ZelUlpFecPacketLastSeq(fec);
    // Lateness is tested before Place_, which would take an old number for a jump back and empty
    // the window. With size 4 and latest 10, a last of 6 is ignored and 7 goes on. Place_ then
    // moves to last, and first is checked against the moved window: for 9 to 13 the earliest
    // becomes 10, so the packet is ignored although the window has advanced.
    if (fec->mask == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ULP FEC packet for ULP FEC receiver %p (media ssrc %lu) protects no packets!",
                (void*)r, (unsigned long)r->mediaSsrc);
        result = ZEL_FALSE;
    }
    /* Before anything was seen there is no window to be late for: against the first or a stale
       latestSeqSeen, half of all numbers would look late. */
    else if (r->sawSomething && !Newer_(last, (uint16_t)(r->latestSeqSeen - WindowSize_(r))))
        LogIgnored_(r, first, last);
    else if (Place_(r, last) == NULL || Newer_(Earliest_(r), first))
        LogIgnored_(r, first, last);
    else
    {
        ZelBool all = ZEL_TRUE;
        // The end is tested after the body so that a range across the wrap works: from 65534 to 1
        // it visits 65534, 65535, 0 and 1, where a test for s <= last would stop at once.
        for (uint16_t s = first;; ++s)
        {
            if (ZelUlpFecPacketProtects(fec, s) && !Have_(r, s))
                all = ZEL_FALSE;
            if (s == last)
                break;
        }
        if (all)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                    "Ignoring ULP FEC packet protecting seqs %u - %u.  Already have all protected packets in ULP FEC "
                    "receiver %p (media ssrc %lu).",
                    first, last, (void*)r, (unsigned long)r->mediaSsrc);
        }
        else
        {
            // A failed subtraction clears result, which ends the loop and skips both recovery and
            // waiting, so the half-reduced packet is freed below.
            for (uint16_t s = first; result;)
            {
                if (ZelUlpFecPacketProtects(fec, s) && Have_(r, s))
                {
                    ZelUlpFecReceiverSlot* slot = SlotOf_(r, s);
                    if (!ZelUlpFecPacketSubtractMedia(fec, &slot->header, &slot->payload))
                    {
                        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                                "Media receiver %p (mediaSsrc %lu): error subtracting media packet seq=%u from FEC "
                                "packet",
                                (void*)r, (unsigned long)r->mediaSsrc, s);
                        result = ZEL_FALSE;
                    }
                }
                if (s == last)
                    break;
                ++s;
            }
            if (result && ZelUlpFecPacketCanRecover(fec))
                Recover_(r, fec);
            else if (result)
                return Wait_(r, fec, first, last); /* fec is Wait_'s from here */
        }
    }
    // Paths that reach this point never shared fec, so it is freed directly.
    ZelUlpFecPacketDestruct(fec);
    a->deallocate(a, fec, sizeof *fec);
    return result;
}

ZelBool ZelUlpFecReceiverSetFecWindow(ZelUlpFecReceiver* receiver, uint32_t size)
{
    uint32_t old = WindowSize_(receiver);
    if (size == old)
        return ZEL_TRUE;
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
            "Resizing ULP FEC Receiver %p, old size = %lu, new size = %lu, sawSomething = %s, latestSeqSeen = %d",
            (void*)receiver, (unsigned long)old, (unsigned long)size, receiver->sawSomething ? "true" : "false",
            receiver->latestSeqSeen);
    if (size != 0 && receiver->sawSomething)
    {
        ZelVector<ZelUlpFecReceiverSlot> fresh;
        if (!MakeWindow_(&fresh, size, receiver->allocator))
            return ZEL_FALSE;
        // Slot positions depend on the size, so the newest packets are moved one by one. Going
        // from 8 to 4 with the count at 2^32 + 10, the entries for 10, 9, 8 and 7 go from slots 2,
        // 1, 0 and 7 to 2, 1, 0 and 3. The old window is untouched until the swap, so a failure
        // changes nothing.
        uint32_t keep = old < size ? old : size;
        for (uint32_t i = 0; i < keep; ++i)
        {
            uint64_t extended = receiver->latestExtended - i;
            if (ZelUlpFecReceiverSlotAssign(fresh.begin + extended % size, receiver->window.begin + extended % old) ==
                NULL)
            {
                ZelVectorDestruct(&fresh);
                return ZEL_FALSE;
            }
        }
        ZelVectorSwap(&fresh, &receiver->window);
        ZelVectorDestruct(&fresh);
        return ZEL_TRUE;
    }
    ZelUlpFecReceiverSlot empty;
    if (ZelUlpFecReceiverSlotConstruct(&empty, receiver->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelVectorResize(&receiver->window, size, &empty);
    ZelUlpFecReceiverSlotDestruct(&empty);
    // Without slots there is no position to keep, so a later window starts from the first packet
    // it sees.
    if (size == 0)
        receiver->sawSomething = 0;
    return ok;
}
