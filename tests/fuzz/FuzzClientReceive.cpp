/* The media session's receive path over arbitrary datagrams, all for one registered remote source:
   a run of records [16-bit length][record]. A record is [flags][payload type][16-bit sequence]
   [32-bit timestamp], then with flag bit 1 an extension [16-bit profile][count of words][words],
   then the payload. Flag bit 0 sends it on the source's secondary SSRC, bit 2 sets the marker, bit 3
   gives another SSRC. The payload types the connection numbered come first, so that L16, RTX and FEC
   payloads are reached as often as the others; the decoder asks for repairs and delivers frames. */
#include "tests/support/ClientReceiveWorld.h"

namespace
{

using namespace clientreceive;

void Deliver_(World_* w, const uint8_t* p, size_t n)
{
    if (n < 8)
        return;
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, a);
    uint8_t flags = p[0];
    h.ssrc = (flags & 8) ? 4242 : (flags & 1) ? kSecondary_ : kPrimary_;
    h.payloadType = p[1] < 4 ? w->payloadTypes[p[1]] : (uint8_t)(p[1] & 0x7F);
    h.sequenceNumber = (uint16_t)(p[2] << 8 | p[3]);
    h.timestamp = (uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7];
    h.marker = (flags & 4) != 0;
    size_t at = 8;
    if ((flags & 2) && n >= at + 3)
    {
        uint16_t profile = (uint16_t)(p[at] << 8 | p[at + 1]);
        size_t words = p[at + 2];
        at += 3;
        size_t bytes = words * 4 <= n - at ? words * 4 : (n - at) / 4 * 4;
        ZelDataBuffer body;
        ZelDataBufferConstruct(&body, (uint32_t)bytes, a);
        ZelDataBufferSetSize(&body, (uint32_t)bytes);
        if (bytes != 0)
            memcpy(body.data, p + at, bytes);
        ZelRtpHeaderSetExtension(&h, profile, &body);
        ZelDataBufferDestruct(&body);
        at += bytes;
    }
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, (uint32_t)(n - at) + 1, a);
    ZelDataBufferSetSize(&payload, (uint32_t)(n - at));
    if (n > at)
        memcpy(payload.data, p + at, n - at);
    ZelClientMediaSessionOnRtpReceived(w->rtp, &h, &payload, ZEL_FALSE, NULL, NULL);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World_* w = World();
    if (w == NULL)
        return 0;
    /* A fresh receiver per input: nothing one input leaves behind shapes the next. */
    Register_(w, ZEL_TRUE);
    size_t at = 0;
    while (at + 2 <= size)
    {
        size_t length = (size_t)(data[at] << 8 | data[at + 1]);
        at += 2;
        if (length > size - at)
            length = size - at;
        Deliver_(w, data + at, length);
        at += length;
    }
    Register_(w, ZEL_FALSE);
    return 0;
}
