/* RTCP compound parsing over arbitrary bytes into one packet reused across inputs, as a receiver does.
   Whatever parses is written, and the written bytes parse and write again to the same bytes. Two
   things a reader accepts cannot travel back: a SHOW parameter of type 0 (its tag can be the list's
   terminator) and a TMMBR without entries (which is not written). */
#include "Zel/Rtp/ZelRtcpPacket.h"

#include <stdio.h>
#include <stdlib.h>

static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_rtcp_packet: %s\n", what);
        abort();
    }
}

static bool CannotTravel_(const ZelRtcpPacket* packet)
{
    for (const ZelRtcpSubpacket* s = packet->begin; s != packet->end; ++s)
    {
        if (s->packetType == ZEL_RTCP_RTPFB && s->rtpfb.fmt == ZEL_RTCP_RTPFB_TMMBR &&
            ZelVectorSize(&s->rtpfb.tmmbr.entries) == 0)
            return true;
        if (s->packetType == ZEL_RTCP_PSFB && s->psfb.fmt == ZEL_RTCP_PSFB_AFB &&
            s->psfb.afb.kind == ZEL_RTCP_AFB_KIND_SHOW)
            for (const ZelRtcpShowParameter* p = s->psfb.afb.show.parameters.begin;
                 p != s->psfb.afb.show.parameters.end; ++p)
                if (p->type == 0)
                    return true;
    }
    return false;
}

static ZelRtcpPacket gReceived_;
static bool gReady_;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000)
        return 0;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    if (!gReady_)
    {
        ZelRtcpPacketConstruct(&gReceived_, allocator);
        gReady_ = true;
    }
    ZelString buffer;
    if (!ZelStringConstructCStrLen(&buffer, (const char*)data, (uint32_t)size, allocator))
        return 0;
    if (ZelRtcpPacketAssignFromBuffer(&gReceived_, &buffer) && !CannotTravel_(&gReceived_))
    {
        ZelString first, second;
        ZelStringConstructDefault(&first, allocator);
        ZelStringConstructDefault(&second, allocator);
        Check_(ZelRtcpPacketWrite(&gReceived_, &first), "a parsed packet is not written");
        Check_(first.size == ZelRtcpPacketGetLength(&gReceived_), "the written length differs from the computed one");
        ZelRtcpPacket again;
        Check_(ZelRtcpPacketConstructFromBuffer(&again, &first, allocator) != NULL, "a written packet does not parse");
        Check_(ZelVectorSize(&again) == ZelVectorSize(&gReceived_), "the count of subpackets changed");
        Check_(ZelRtcpPacketWrite(&again, &second), "a packet parsed from written bytes is not written");
        Check_(ZelStringEqual(&first, &second), "the second writing differs from the first");

        ZelRtcpPacket copy;
        Check_(ZelRtcpPacketConstructCopy(&copy, &again) != NULL, "a copy failed");
        Check_(ZelRtcpPacketAssign(&copy, &gReceived_) != NULL, "an assignment failed");
        Check_(ZelRtcpPacketWrite(&copy, &second) && ZelStringEqual(&first, &second), "a copy writes differently");
        ZelRtcpPacketDestruct(&copy);
        ZelRtcpPacketDestruct(&again);
        ZelStringDestruct(&second);
        ZelStringDestruct(&first);
    }
    ZelStringDestruct(&buffer);
    return 0;
}
