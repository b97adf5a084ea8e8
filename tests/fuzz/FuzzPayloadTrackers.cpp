/* The H.264 SVC and VP9 packet trackers fed packet sequences built from arbitrary bytes: four bytes a
   packet (sequence step, flags, layers, indices). Every request is withdrawn at most once and only
   after it was made; destruction leaves none open. */
#include "codecs/payload/ZelH264SvcPacketTracker.h"
#include "codecs/payload/ZelVp9PacketTracker.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>

namespace
{

// Feeds one sequence of invented packets to both trackers and keeps, for each, the set of sequence
// numbers it has requested and not yet withdrawn. The trackers call back into Needed_ and
// NotNeeded_, which find the right set through the tracker's owner pointer. Both sets must be
// empty once the trackers are destructed, so they have to outlive them.
struct Open_
{
    std::set<uint16_t> requests;
};

void Fail_(const char* what)
{
    fprintf(stderr, "fuzz_payload_trackers: %s\n", what);
    abort();
}

void Needed_(ZelVideoPacketTracker* tracker, uint16_t seq)
{
    // The second member of insert's result is false when the number is already there. A number may
    // be requested again, but only after NotNeeded_ has removed it.
    if (!static_cast<Open_*>(tracker->owner)->requests.insert(seq).second)
        Fail_("a packet requested twice");
}

void NotNeeded_(ZelVideoPacketTracker* tracker, uint16_t seq, uint32_t)
{
    // Nothing else shrinks the set, so a tracker must also report here a requested packet that did
    // arrive; otherwise the final check finds it open.
    if (static_cast<Open_*>(tracker->owner)->requests.erase(seq) == 0)
        Fail_("a request withdrawn that was not made");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    // Gives 8 to 71: a first byte of 200 leaves 8 after the modulo, so the capacity is 16.
    const uint32_t capacity = 8 + data[0] % 64;
    Open_ svcOpen, vp9Open;
    ZelH264SvcPacketTracker svc;
    ZelVp9PacketTracker vp9;
    if (!ZelH264SvcPacketTrackerConstruct(&svc, capacity, Needed_, NotNeeded_, &svcOpen, allocator))
        return 0;
    if (!ZelVp9PacketTrackerConstruct(&vp9, capacity, Needed_, NotNeeded_, &vp9Open, allocator))
        Fail_("construct");

    ZelH264LayerParamTable ssei;
    ZelH264LayerParamTableConstruct(&ssei, 4, allocator);
    // Layers 0 to 3 get the temporal ids 0, 0, 1, 1 and the dependency ids 0, 1, 0, 1, so each
    // pair occurs once.
    for (uint32_t i = 0; i < 4; ++i)
    {
        ZelH264LayerParam* p = ZelH264LayerParamTableGetLayer(&ssei, i);
        ZelH264LayerParamSetLayerId(p, (uint16_t)i);
        ZelH264LayerParamSetTemporalId(p, (uint8_t)(i >> 1));
        ZelH264LayerParamSetDependencyId(p, (uint8_t)(i & 1));
    }
    ZelH264Pacsi pacsi;
    ZelH264PacsiConstruct(&pacsi, allocator);
    uint16_t seq = 1000;
    // Starts behind the capacity byte; one to three bytes left over at the end make no packet.
    for (size_t k = 1; k + 4 <= size; k += 4)
    {
        const int8_t step = (int8_t)data[k];
        const uint8_t flags = data[k + 1];
        const uint8_t layers = data[k + 2];
        const uint8_t index = data[k + 3];
        // The step is signed, so packets can repeat, come late or leave gaps, and the high flag
        // bit makes the jump 64 times as long. The cast wraps as sequence numbers do: from 1000, a
        // step of -16 with the flag set gives 1000 - 1024 = -24, that is 65512.
        seq = (uint16_t)(seq + (flags & 0x80 ? step * 64 : step));
        pacsi.S = flags & 1;
        pacsi.E = (flags >> 1) & 1;
        pacsi.header.idr_flag = (flags >> 2) & 1;
        pacsi.header.temporal_id = layers & 3;
        pacsi.header.dependency_id = (layers >> 2) & 1;
        pacsi.header.quality_id = (layers >> 3) & 1;
        // One byte serves two counters: 0x65 gives TL0PICIDX 5 from the low five bits and IDRPICID
        // 3 from the high three.
        pacsi.TL0PICIDX = index & 0x1F;
        pacsi.IDRPICID = index >> 5;
        ZelH264LayerIdList excluded = {};
        excluded.count = 1;
        // Ranges from 0 to 15 while the table describes only layers 0 to 3, so the list can also
        // name a layer the table does not have.
        excluded.ids[0] = (uint16_t)(layers >> 4);
        ZelBool duplicate;
        ZelH264SvcPacketTrackerPacketReceived(&svc, seq, &pacsi, flags & 0x08 ? &ssei : NULL,
                                              flags & 0x10 ? &excluded : NULL, &duplicate);

        // The VP9 packet takes the same sequence number and reuses several H.264 fields, so one
        // record drives both trackers; P is the inverse of the IDR flag.
        ZelVp9PayloadDescriptor d;
        memset(&d, 0, sizeof d);
        d.B = pacsi.S;
        d.E = pacsi.E;
        d.P = !pacsi.header.idr_flag;
        d.L = !((flags >> 5) & 1);
        d.F = (flags >> 6) & 1;
        d.D = (layers >> 5) & 1;
        d.TID = pacsi.header.temporal_id;
        d.SID = (layers >> 6) & 3;
        d.TL0PICIDX = pacsi.TL0PICIDX;
        ZelVp9PacketTrackerPacketReceived(&vp9, seq, (flags >> 3) & 1, &d, &duplicate);
    }
    ZelH264PacsiDestruct(&pacsi);
    ZelH264LayerParamTableDestruct(&ssei);
    ZelVp9PacketTrackerDestruct(&vp9);
    ZelH264SvcPacketTrackerDestruct(&svc);
    // Has to follow both destructors, since they are what withdraws the requests still open.
    if (!svcOpen.requests.empty() || !vp9Open.requests.empty())
        Fail_("requests left open after destruction");
    return 0;
}
