/* ULP FEC payloads from arbitrary bytes, parsed alone and fed to a receiver between media packets.
   Input: records of {kind, seq high, seq low, length, length bytes}; kind bit 0 picks FEC or media,
   kind 0xFF resizes the window. A parsed packet writes back to one that parses the same, and every
   slot of the receiver holds only a packet of a sequence number that maps to it. */
#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Ice/ZelUlpFecReceiver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// Plays the input as a sequence of records against one receiver, so that media packets, FEC
// packets and window changes meet the state left by earlier records. FEC bytes also go through
// RoundTrip_ on their own before the receiver gets them. After each record the whole window is
// checked, and at the end the recoveries counted by the callback must match the receiver's own
// count.
void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_ulp_fec: %s\n", what);
        abort();
    }
}

// The receiver calls this for a packet it rebuilt; userData is the counter in the fuzz entry point
// that is compared with recoveredCount at the end.
void Recovered_(ZelUlpFecReceiver*, void* userData, const ZelRtpHeader* header, const ZelDataBuffer* payload)
{
    Check_(ZelRtpHeaderGetSize(header) >= ZEL_RTP_FIXED_HEADER_SIZE && payload->size <= 0xFFFF, "rebuilt packet");
    ++*static_cast<uint32_t*>(userData);
}

void RoundTrip_(const ZelDataBuffer* in, ZelAllocator* allocator)
{
    ZelUlpFecPacket fec;
    if (ZelUlpFecPacketConstructFromPayload(&fec, in) != NULL)
    {
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, NULL);
        Check_(ZelUlpFecPacketWrite(&fec, &out, allocator), "write");
        // ZelUlpFecPacketGetSize must predict exactly the number of bytes the writer produced.
        Check_(out.size == ZelUlpFecPacketGetSize(&fec), "size");
        ZelUlpFecPacket again;
        Check_(ZelUlpFecPacketConstructFromPayload(&again, &out) != NULL, "reparse");
        Check_(again.mask == fec.mask && again.snBase == fec.snBase && again.lengthRecovery == fec.lengthRecovery &&
                   again.tsRecovery == fec.tsRecovery && ZelDataBufferEqual(&again.data, &fec.data),
               "same fields");
        ZelUlpFecPacketDestruct(&again);
        ZelDataBufferDestruct(&out);
    }
    ZelUlpFecPacketDestruct(&fec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelMediaConnectionLogInitialize();
    (void)started;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    uint32_t recovered = 0;
    ZelUlpFecReceiver receiver;
    // The same 0x1234 is given to each media header below as its SSRC.
    Check_(ZelUlpFecReceiverConstruct(&receiver, 0x1234, 16, Recovered_, &recovered, allocator) != NULL, "construct");
    size_t at = 0;
    // A record needs its four header bytes, so one to three bytes left at the end are ignored.
    while (at + 4 <= size)
    {
        uint8_t kind = data[at];
        uint16_t seq = (uint16_t)(data[at + 1] << 8 | data[at + 2]);
        uint32_t length = data[at + 3];
        at += 4;
        // A length past the end is cut to what remains: 200 with 5 bytes left becomes 5.
        if (length > size - at)
            length = (uint32_t)(size - at);
        ZelDataBuffer bytes;
        ZelDataBufferConstruct(&bytes, length, allocator);
        if (length > 0)
            memcpy(bytes.data, data + at, length);
        bytes.size = length;
        at += length;
        // This test must come before the one on bit 0, because 0xFF is odd and would otherwise be
        // taken as FEC. The window becomes 0 to 63, so a sequence field of 130 asks for 2.
        if (kind == 0xFF)
            ZelUlpFecReceiverSetFecWindow(&receiver, seq % 64);
        else if (kind & 1)
        {
            RoundTrip_(&bytes, allocator);
            ZelUlpFecReceiverFecPacketReceived(&receiver, &bytes);
        }
        else
        {
            ZelRtpHeader header;
            ZelRtpHeaderConstruct(&header, allocator);
            header.sequenceNumber = seq;
            header.ssrc = 0x1234;
            // The bits of kind serve several fields at once: 0xC2 gives payload type 97, sets the
            // marker and, through bit 1, adds a CSRC.
            header.payloadType = kind >> 1;
            header.marker = kind >> 7;
            header.timestamp = seq * 160u;
            if (kind & 2)
                ZelRtpHeaderAppendCsrc(&header, seq);
            ZelUlpFecReceiverMediaPacketReceived(&receiver, &header, &bytes);
            ZelRtpHeaderDestruct(&header);
        }
        ZelDataBufferDestruct(&bytes);
        // The size is read again after each record, since a resize may have changed it.
        size_t windowSize = ZelVectorSize(&receiver.window);
        for (size_t i = 0; i < windowSize; ++i)
        {
            const ZelUlpFecReceiverSlot* slot = receiver.window.begin + i;
            if (slot->have)
            {
                uint16_t s = slot->header.sequenceNumber;
                Check_(ZelUlpFecReceiverSlotIndex(&receiver, s) == i, "slot holds its own sequence number");
                // The cast keeps the distance right across the wrap: with the latest at 2, number
                // 65534 is 4 behind. A number ahead of the latest gives a huge distance and fails.
                Check_((uint16_t)(receiver.latestSeqSeen - s) < windowSize, "slot inside the window");
            }
        }
    }
    Check_(recovered == receiver.recoveredCount, "every recovery reported once");
    ZelUlpFecReceiverDestruct(&receiver);
    return 0;
}
