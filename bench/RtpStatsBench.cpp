/* Per-packet costs of the receive statistics and the send pacing: rate tracker update and query,
   remote member accounting, the NACK path and a rate shaper's feed and release. There is no
   reference library to run beside them; the figures stand alone. */
#include "Zel/Os/ZelTimer.h"
#include "Zel/Rtp/ZelNackTracker.h"
#include "Zel/Rtp/ZelRateShaper.h"
#include "Zel/Rtp/ZelRateTracker.h"
#include "Zel/Rtp/ZelRtcpMemberData.h"
#include "Zel/Rtp/ZelRtp.h"

#include <benchmark/benchmark.h>

namespace
{

const ZelTime kMs = 1000000;

void RateTrackerUpdate(benchmark::State& state)
{
    ZelRateTracker tracker;
    ZelRateTrackerConstruct(&tracker, 1000 * kMs, ZelAllocatorGetDefault());
    ZelTime now = 0;
    for (auto _ : state)
    {
        now += kMs / 4;
        ZelRateTrackerUpdateWithTime(&tracker, 9600, now);
    }
    state.SetItemsProcessed(state.iterations());
    ZelRateTrackerDestruct(&tracker);
}
BENCHMARK(RateTrackerUpdate);

void RateTrackerQuery(benchmark::State& state)
{
    ZelRateTracker tracker;
    ZelRateTrackerConstruct(&tracker, 1000 * kMs, ZelAllocatorGetDefault());
    for (ZelTime t = 0; t < 1000 * kMs; t += kMs)
        ZelRateTrackerUpdateWithTime(&tracker, 9600, t);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZelRateTrackerGetRateWithTime(&tracker, 1000 * kMs));
    state.SetItemsProcessed(state.iterations());
    ZelRateTrackerDestruct(&tracker);
}
BENCHMARK(RateTrackerQuery);

/* Each packet accounted by the remote member (sequence, jitter, NACK window); one in 50 lost and
   asked for, and a compound's NACK messages built every 50 packets. */
void ReceivePathWithNacks(benchmark::State& state)
{
    ZelRtcpRemoteMember member;
    ZelRtcpRemoteMemberConstruct(&member, 0x1234, 90000, ZelAllocatorGetDefault());
    ZelRtcpRemoteMemberSetNackWindow(&member, (uint32_t)state.range(0));
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    ZelVector<ZelRtcpSubpacket> feedback;
    ZelVectorConstructDefault(&feedback, ZelAllocatorGetDefault());
    uint16_t seq = 0;
    for (auto _ : state)
    {
        ++seq;
        if (seq % 50 == 7)
        {
            ZelNackTrackerSendNack(&member.nackTracker, seq);
            continue;
        }
        header.sequenceNumber = seq;
        header.timestamp = seq * 3000u;
        ZelRtcpRemoteMemberRtpReceived(&member, &header, NULL, 0);
        if (seq % 50 == 0)
        {
            ZelNackTrackerAppendNackPackets(&member.nackTracker, 1, 0x1234, &feedback);
            ZelVectorClear(&feedback);
        }
    }
    state.SetItemsProcessed(state.iterations());
    ZelVectorDestruct(&feedback);
    ZelRtpHeaderDestruct(&header);
    ZelRtcpRemoteMemberDestruct(&member);
}
BENCHMARK(ReceivePathWithNacks)->Arg(128)->Arg(1000);

struct Sink
{
    uint64_t sent = 0;
    static ZelBool Send(void* data, void*, uint32_t, uint32_t)
    {
        static_cast<Sink*>(data)->sent++;
        return ZEL_TRUE;
    }
    static void Drop(void*, void*) {}
};

/* Batches of 64 packets fed over the three queues and released by the shaper's timer, run on
   this thread, at a bandwidth that never holds them back. */
void ShaperFeedAndRelease(benchmark::State& state)
{
    ZelRtpInitialize();
    ZelRateShaperSetMinTimerDistance(0);
    ZelTimerManager manager;
    ZelTimerManagerConstruct(&manager, 16, 1, ZelAllocatorGetDefault());
    ZelRateShaperConfig config = {};
    config.capacity = 2000;
    for (uint32_t& t : config.dropThresholds)
        t = 0xFFFFFFFFu;
    config.minimumFrames = 2;
    config.thinningDelay = 2000;
    config.statistics = ZEL_TRUE;
    Sink sink;
    ZelRateShaper shaper;
    ZelRateShaperConstruct(&shaper, &config, &manager, &sink, Sink::Send, Sink::Drop,
                           ZelAllocatorGetDefault());
    ZelRateShaperSetAvailableBandwidth(&shaper, 4000000000u);
    uint32_t n = 0;
    for (auto _ : state)
    {
        uint64_t target = sink.sent + 64;
        for (uint32_t i = 0; i < 64; ++i, ++n)
            ZelRateShaperFeed(&shaper, (void*)(uintptr_t)(n + 1), 1200, n / 4, (uint16_t)n, n % 3, n % 2, 1);
        while (sink.sent < target)
            ZelTimerManagerExecute(&manager, 0);
    }
    state.SetItemsProcessed(state.iterations() * 64);
    ZelRateShaperDestruct(&shaper);
    ZelTimerManagerDestruct(&manager);
    ZelRateShaperSetMinTimerDistance(5);
    ZelRtpUninitialize();
}
BENCHMARK(ShaperFeedAndRelease);

} // namespace

BENCHMARK_MAIN();
