/* The RTCP session's receive path over arbitrary datagrams: the input is a run of records
   [type byte][16-bit length][bytes]; type bit 0 set makes the record an RTP arrival (its first
   bytes give SSRC and sequence number), else an RTCP datagram. After each input the regular report
   is built from whatever members the datagrams made, so report building sees hostile state too. */
#include "Zel/Rtp/ZelRtcpSession.h"

#include <string.h>

static ZelMutex gLock_;
static ZelTimerManager gTimers_;
static ZelRtcpSession gSession_;
static bool gReady_;

static void Send_(ZelRtcpSession*, const ZelString*) {}
static void Subpacket_(ZelRtcpSession*, const ZelRtcpSubpacket*) {}
static void Ssrc_(ZelRtcpSession*, uint32_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    if (!gReady_)
    {
        ZelMutexConstruct(&gLock_);
        ZelTimerManagerConstruct(&gTimers_, 8, 1, allocator);
        ZelRtcpSessionConstruct(&gSession_, 2, 1, Send_, Subpacket_, Ssrc_, Ssrc_, &gTimers_, 1000000000, ZEL_FALSE,
                                25000, NULL, &gLock_, allocator);
        ZelRtcpSessionSetLocalMemberSdesItem(&gSession_, 0x1234, 1, "fuzz@host");
        ZelRtcpSessionSetNackWindow(&gSession_, 0x5678, 64);
        ZelRtcpSessionStartRtcp(&gSession_);
        gReady_ = true;
    }
    size_t at = 0;
    while (at + 3 <= size)
    {
        uint8_t type = data[at];
        size_t length = (size_t)data[at + 1] << 8 | data[at + 2];
        at += 3;
        if (length > size - at)
            length = size - at;
        const uint8_t* body = data + at;
        at += length;
        if ((type & 1) == 0)
        {
            ZelRtcpSessionRtcpReceived(&gSession_, body, (uint32_t)length, NULL, NULL);
            continue;
        }
        if (length < 6)
            continue;
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, allocator);
        memcpy(&header.ssrc, body, 4);
        header.sequenceNumber = (uint16_t)(body[4] << 8 | body[5]);
        ZelDataBuffer payload;
        ZelDataBufferConstruct(&payload, 0, allocator);
        ZelRtcpSessionRtpReceived(&gSession_, &header, &payload, 8000);
        if (type & 2)
            ZelRtcpSessionSendNack(&gSession_, header.ssrc, (uint16_t)(header.sequenceNumber - 2));
        if (type & 4)
            ZelRtcpSessionSendFir(&gSession_, header.ssrc);
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }
    ZelTimer* regular = &gSession_.regularTimer;
    regular->callback(regular, regular->data);
    ZelTimer* feedback = &gSession_.feedbackTimer;
    feedback->callback(feedback, feedback->data);
    return 0;
}
