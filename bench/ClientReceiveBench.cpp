/* The media session's RTP entry, with a remote source registered and a decoder that only takes the
   packet, beside the RTP session's own delivery of the same datagrams (header parse and RTCP member
   bookkeeping, to a callback that does nothing). The ratio is what the receive path adds per packet. */
#include "tests/support/ClientReceiveWorld.h"
#include "BenchSupport.h"
#include "Zel/Rtp/ZelRtcpSession.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

using namespace clientreceive;

const int kPackets = 256;
const uint32_t kPayload = 320; /* 20 ms of L16 at 8 kHz */

/* Datagrams of the primary SSRC with consecutive numbers. */
std::vector<std::vector<uint8_t>> Datagrams(uint8_t payloadType)
{
    std::vector<std::vector<uint8_t>> out;
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    h.ssrc = kPrimary_;
    h.payloadType = payloadType;
    for (int i = 0; i < kPackets; ++i)
    {
        h.sequenceNumber = (uint16_t)i;
        h.timestamp = 160u * (uint32_t)i;
        std::vector<uint8_t> d(ZelRtpHeaderGetSize(&h) + kPayload, (uint8_t)i);
        ZelRtpHeaderWrite(&h, d.data());
        out.push_back(d);
    }
    ZelRtpHeaderDestruct(&h);
    return out;
}

template <bool Session>
void Deliver(benchmark::State& state)
{
    AsksRepairs_() = false;
    World_* w = World();
    if (w == NULL)
    {
        state.SkipWithError("no session");
        return;
    }
    Register_(w, ZEL_TRUE);
    std::vector<std::vector<uint8_t>> datagrams = Datagrams(w->payloadTypes[0]);
    ZelAllocator* a = ZelAllocatorGetDefault();
    for (auto _ : state)
        for (const std::vector<uint8_t>& d : datagrams)
        {
            ZelDataBuffer packet;
            ZelDataBufferConstruct(&packet, (uint32_t)d.size(), a);
            ZelDataBufferSetSize(&packet, (uint32_t)d.size());
            memcpy(packet.data, d.data(), d.size());
            ZelRtpHeader header;
            ZelRtpHeaderConstruct(&header, a);
            ZelDataBuffer payload;
            ZelDataBufferConstruct(&payload, 0, a);
            if (ZelRtpHeaderParse(&header, &packet, ZelTimeGetCurrentMonotonicTime(), &payload))
            {
                ZelBool accounted = ZelRtcpSessionRtpReceived(&w->rtp->rtcp, &header, &payload, 8000);
                if (Session)
                    ZelClientMediaSessionOnRtpReceived(w->rtp, &header, &payload, accounted, NULL, NULL);
                benchmark::DoNotOptimize(accounted);
            }
            ZelDataBufferDestruct(&payload);
            ZelRtpHeaderDestruct(&header);
            ZelDataBufferDestruct(&packet);
        }
    state.SetItemsProcessed(state.iterations() * kPackets);
    Register_(w, ZEL_FALSE);
}

} // namespace

BENCHMARK(Deliver<true>)->Name("RtpReceive/Session");
BENCHMARK(Deliver<false>)->Name("RtpReceive/RtpSession");

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Session", "RtpSession", "", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
