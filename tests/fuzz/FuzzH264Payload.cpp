/* H.264 RTP payloads from arbitrary bytes: STAP-A parsing and reading, FU-A, the intra test, the SVC
   NAL header, PACSI and the SVC layer information. What parses writes back and parses to the same. */
#include "codecs/payload/ZelH264Rtp.h"
#include "codecs/payload/ZelH264SvcRtp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Fail_(const char* what)
{
    fprintf(stderr, "fuzz_h264_payload: %s\n", what);
    abort();
}

static bool SameUnits_(const ZelVector<ZelDataBuffer>* a, const ZelVector<ZelDataBuffer>* b)
{
    if (ZelVectorSize(a) != ZelVectorSize(b))
        return false;
    for (size_t i = 0; i < ZelVectorSize(a); ++i)
        if (!ZelDataBufferEqual(&a->begin[i], &b->begin[i]))
            return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFF)
        return 0;
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    ZelDataBuffer in, out;
    ZelDataBufferConstruct(&in, (uint32_t)size, allocator);
    if (size > 0)
        memcpy(in.data, data, size);
    in.size = (uint32_t)size;
    ZelDataBufferConstruct(&out, 0, NULL);

    ZelVector<ZelDataBuffer> units, again;
    ZelVectorConstructEmpty(&units, allocator);
    ZelVectorConstructEmpty(&again, allocator);
    if (ZelH264RtpPacketParseStapA(&in, &units))
    {
        if (ZelH264RtpPacketBuildStapA(&units, &out, allocator) &&
            (!ZelH264RtpPacketParseStapA(&out, &again) || !SameUnits_(&units, &again)))
            Fail_("a STAP-A built from parsed units does not parse to them");
    }
    else if (ZelVectorSize(&units) != 0)
        Fail_("a failed STAP-A parse left units");

    ZelDataBuffer reader, nal;
    ZelDataBufferConstructCopy(&reader, &in);
    ZelDataBufferConstruct(&nal, 0, NULL);
    ZelBool error = ZEL_FALSE;
    for (int n = 0; ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error); ++n)
        if (nal.size == 0 || n > 0x8000)
            Fail_("STAP-A reader returned an empty or endless unit");
    ZelDataBufferDestruct(&nal);
    ZelDataBufferDestruct(&reader);

    ZelDataBuffer fragment;
    ZelDataBufferConstruct(&fragment, 0, NULL);
    uint8_t s = 0, e = 0, header = 0;
    if (ZelH264RtpPacketParseFuA(&in, &fragment, &s, &e, &header) && fragment.size + 2 != size)
        Fail_("FU-A fragment length");
    ZelDataBufferDestruct(&fragment);
    ZelH264RtpPacketContainsIntraOrParameterSet(&in);
    uint8_t t = 0, d = 0, q = 0;
    ZelH264SvcRtpPacketGetLayerInfo(&in, &t, &d, &q);

    ZelH264SvcNalHeader svc;
    if (ZelH264SvcNalHeaderParse(&svc, &in) != NULL)
    {
        if (!ZelH264SvcNalHeaderWrite(&svc, &out, allocator) || out.size != 4 || memcmp(out.data, data, 4) != 0)
            Fail_("SVC NAL header does not write back");
    }

    ZelH264Pacsi pacsi, back;
    ZelH264PacsiConstruct(&pacsi, allocator);
    ZelH264PacsiConstruct(&back, allocator);
    if (ZelH264PacsiParse(&pacsi, &in, allocator) != NULL)
    {
        if (!ZelH264PacsiWrite(&pacsi, &out, allocator) || ZelH264PacsiParse(&back, &out, allocator) == NULL ||
            !SameUnits_(&pacsi.nals, &back.nals) || back.TL0PICIDX != pacsi.TL0PICIDX ||
            back.IDRPICID != pacsi.IDRPICID || memcmp(&back.header, &pacsi.header, sizeof back.header) != 0)
            Fail_("PACSI does not write back");
    }
    else if (ZelVectorSize(&pacsi.nals) != 0)
        Fail_("a failed PACSI parse left units");
    ZelH264PacsiDestruct(&back);
    ZelH264PacsiDestruct(&pacsi);

    ZelVectorDestruct(&again);
    ZelVectorDestruct(&units);
    ZelDataBufferDestruct(&out);
    ZelDataBufferDestruct(&in);
    return 0;
}
