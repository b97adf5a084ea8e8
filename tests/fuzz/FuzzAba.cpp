/* Bandwidth estimation driven by arbitrary packets and feedback: TFRC items, session sequence
   numbers, arrival steps, source types and feedback records in any order. Nothing may overflow,
   and the estimator's memory must stay bounded. */
#include "Zel/Ice/ZelAba.h"
#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Ice/ZelRtpExtensionHeader.h"
#include "Zel/Rtp/ZelRtcpAppFeedback.h"
#include "Zel/Rtp/ZelRtcpFeedback.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// Reads the fuzzer's bytes from the front without owning them. Take builds a big-endian number and
// supplies zeros once the input is used up: with only 0x12 left, Take(3) gives 0x120000. Ask for
// at most 4 bytes, as more would shift the first ones out.
struct Input_
{
    const uint8_t* data;
    size_t size;
    uint32_t Take(uint32_t bytes)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < bytes; ++i)
        {
            value = (value << 8) | (size > 0 ? *data : 0);
            if (size > 0)
            {
                ++data;
                --size;
            }
        }
        return value;
    }
};

// Simulated time, moved forward by the input alone, so a failing input replays identically.
int64_t now_;

ZelTime Clock_(void*)
{
    return now_;
}

void Feedback_(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, int32_t, uint32_t)
{
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fuzzer calls this function many times in one process; the static makes the log start
    // just once.
    static bool started = ZelMediaConnectionLogInitialize();
    (void)started;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelAba aba;
    if (ZelAbaConstruct(&aba, Feedback_, "fuzz", NULL, allocator) == NULL)
        return 0;
    // Reset per input, or the result would depend on the inputs run before.
    now_ = 1000000000;
    ZelAbaSetClock(&aba, Clock_, NULL);
    Input_ in = {data, size};
    uint32_t seq = 0;
    // Each pass consumes at least the operation byte, so the loop ends.
    while (in.size > 0)
    {
        // Cases 0 and 1 share a body, making packets twice as likely. The high bits double as
        // flags: 0x42 is 66, so case 0, with no session number passed.
        uint32_t op = in.Take(1);
        switch (op % 6)
        {
        case 0:
        case 1: {
            ZelRtpExtensionTfrc tfrc = {in.Take(3), in.Take(4)};
            // With the top bit clear the step runs from -8 to 119, giving reordering, duplicates
            // (8) and gaps. The mask wraps it: from 0, a value of 3 gives 0xFFFFFB.
            uint32_t seqOp = in.Take(1);
            /* Mostly small steps, sometimes any 24-bit number. */
            seq = (seqOp & 0x80) ? in.Take(3) : (seq + (seqOp & 0x7F) - 8) & 0xFFFFFF;
            ZelRtpExtensionSessionSeq sessionSeq = {seq};
            // Widened before multiplying, since a 3-byte value times 1000 can exceed 32 bits.
            now_ += (int64_t)in.Take(3) * 1000;
            uint32_t measured = in.Take(4);
            uint32_t sourceType = in.Take(1) % 4;
            ZelAbaRtpPacketReceived(&aba, &tfrc, (op & 0x40) ? NULL : &sessionSeq, now_, measured, NULL, 0,
                                    sourceType);
            break;
        }
        case 2: {
            ZelRtcpPsfb record;
            // The record is used and destructed only if construction succeeded.
            if (ZelRtcpPsfbAfbAbafbConstructFull(&record, 1, in.Take(4), in.Take(4), in.Take(4), in.Take(4), in.Take(4),
                                                 (int32_t)in.Take(4), in.Take(4), allocator) != NULL)
            {
                ZelAbaFeedbackReceived(&aba, &record);
                ZelRtcpPsfbAfbDestruct(&record);
            }
            break;
        }
        case 3: {
            ZelRtcpRtpfb record;
            if (ZelRtcpRtpfbOldAbafbConstructFull(&record, 1, in.Take(4), in.Take(4), in.Take(4), in.Take(4),
                                                  in.Take(4), allocator) != NULL)
                ZelAbaOldFeedbackReceived(&aba, &record);
            break;
        }
        case 4:
            now_ += (int64_t)in.Take(4) * 1000;
            break;
        default:
        {
            // Both thresholds get the same level, 0 to 2. Operation 0x83 (131, remainder 5) also
            // resets the estimator afterwards; 0x05 does not.
            uint32_t level = in.Take(1) % 3;
            ZelAbaSetThresholds(&aba, level, level);
            if (op & 0x80)
                ZelAbaReset(&aba);
            break;
        }
        }
    }
    // Checked once, on the final state; abort makes the fuzzer report the input as a crash.
    if (ZelDequeSize(&aba.delayTracker.samples) > ZEL_DELAY_DIFF_MAX_SAMPLES)
    {
        fprintf(stderr, "fuzz_aba: sample ring above its bound\n");
        abort();
    }
    ZelAbaDestruct(&aba);
    return 0;
}
