/* The media connection's send path (header copy, TFRC and session-sequence elements under the
   estimator's lock, extension attach, send, rate tracking) beside the RTP session's own send of the
   same packets, both from one connection to a second one on loopback; prints the connection over
   the bare session. */
#include "Zel/Ice/ZelAba.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "bench/BenchSupport.h"
#include "bench/ConnectionBenchSupport.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTransportAddress.h"
#include "transport/ZelUdpTransport.h"

#include <benchmark/benchmark.h>

#include <stdio.h>

namespace
{

const uint32_t kPayload = 1000;

// Both connections share these empty handlers, so a delivered packet costs no work of the
// benchmark's own.
void Rtp_(ZelRtpSession*, const ZelRtpHeader*, const ZelDataBuffer*, ZelBool, const ZelTransportAddress*,
          const ZelSocketPacketInfo*)
{
}
void Rtcp_(ZelRtpSession*, const ZelRtcpSubpacket*) {}
void Error_(ZelRtpSession*, ZelStatusCode, uint32_t, uint32_t) {}
void Startup_(ZelRtpSession*, void*, ZelBool, ZelBool) {}
void Destination_(ZelRtpSession*, void*, ZelBool) {}

/* A description on loopback; with own extensions when asked. */
void Describe(ZelConnection* c, ZelTransport* transport, const char* rtp, const char* rtcp, bool extensions)
{
    bench::DescribeLoopbackConnection(c, transport, ZEL_MEDIA_TYPE_Video, "VP8", 90000, rtp, rtcp, extensions);
    // Set after the helper has filled the description, so that this value is the one that stands.
    // RTCP then uses its own address, which is why two are passed in.
    c->rtcpMux = 0;
}

/* connection: through the media connection, else through its RTP session directly. */
void Send(benchmark::State& state, bool connection)
{
    ZelMediaConnectionInitialize();
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    // The loop comes first because the UDP transport is built on its socket engine and the
    // sessions take their timer manager from it.
    ZelSocketTimerLoop loop;
    ZelSocketTimerLoopConstruct(&loop, "SendBench", 0, allocator);
    ZelUdpTransport udp;
    ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), allocator);
    ZelTransport* transport = ZelUdpTransportGetTransport(&udp);
    ZelAba aba;
    ZelAbaConstruct(&aba, NULL, "bench", NULL, allocator);

    /* The far side only receives. */
    ZelRtpSessionCallbacks callbacks = {1,    NULL,    Rtp_, Rtcp_,        Error_, Startup_, Destination_,
                                        NULL, 1000000000, 1, NULL, allocator};
    // The timer manager must be in the table before either connection is constructed, since both
    // constructors receive this table.
    callbacks.timerManager = ZelSocketTimerLoopGetTimerManager(&loop);
    ZelConnection local, sinkDescription, remote;
    // Port 0 lets the system choose free ports, so runs do not collide with each other or with
    // other programs.
    Describe(&local, transport, "127.0.0.1:0", "127.0.0.1:0", true);
    Describe(&sinkDescription, transport, "127.0.0.1:0", "127.0.0.1:0", true);
    ZelMediaConnection mc, sink;
    ZelMediaConnectionConstruct(&mc, &callbacks, &local, NULL, "bench", "bench", 1, NULL, NULL, NULL, allocator);
    ZelMediaConnectionConstruct(&sink, &callbacks, &sinkDescription, NULL, "sink", "sink", 2, NULL, NULL, NULL,
                                allocator);
    ZelMediaConnectionStart(&mc, NULL);
    ZelMediaConnectionStart(&sink, NULL);
    // The sink's description still asks for port 0, so the address to send to is read back from
    // the started sink and only then given to the sender.
    ZelMediaConnectionGetLocalConnection(&sink, &remote);
    ZelMediaConnectionConnect(&mc, &remote, ZEL_TRUE, NULL, NULL);

    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, allocator);
    header.payloadType = 96;
    header.ssrc = 0x12345678;
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, kPayload, allocator);
    ZelDataBufferSetSize(&payload, kPayload);
    memset(payload.data, 0x55, kPayload);
    uint64_t sent = 0;
    for (auto _ : state)
    {
        header.sequenceNumber++;
        // At the 90000 Hz clock from Describe, 3000 ticks are one thirtieth of a second, so the
        // stream looks like one packet per frame at 30 frames per second.
        header.timestamp += 3000;
        // The connection's result is reduced to 0 or 1, while the session's result is added as it
        // is. The check after the loop therefore relies on the session returning exactly 1 for a
        // sent packet. Both branches use the same session inside mc, so the difference between
        // them is the connection's own work.
        if (connection)
            sent += ZelMediaConnectionSendRtp(&mc, &header, NULL, &payload, ZEL_TIME_INFINITE, 3, &aba, NULL) != 0;
        else
            sent += ZelRtpSessionSendRtp(&mc.impl->session, &header, payload.data, payload.size, ZEL_TIME_INFINITE);
    }
    // The counter is divided by elapsed time. Its name must match the one given to the reporter in
    // main, or the ratio has nothing to read.
    state.counters["rate"] = benchmark::Counter((double)sent, benchmark::Counter::kIsRate);
    // One failed send is enough to reject the run, because a quick failure would otherwise count
    // as a quick send.
    if ((int64_t)sent != (int64_t)state.iterations())
        state.SkipWithError("a send failed");

    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
    // Teardown follows dependence: the connections go before the descriptions and aba they were
    // given, the loop is stopped before the transport on its engine is destructed, and the loop
    // itself goes after that.
    ZelMediaConnectionRelease(&mc);
    ZelMediaConnectionRelease(&sink);
    ZelConnectionDestruct(&remote);
    ZelConnectionDestruct(&sinkDescription);
    ZelConnectionDestruct(&local);
    ZelAbaDestruct(&aba);
    ZelSocketTimerLoopStop(&loop);
    ZelUdpTransportDestruct(&udp);
    ZelSocketTimerLoopDestruct(&loop);
    ZelMediaConnectionUninitialize();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("Send/Connection", Send, true)->UseRealTime();
    benchmark::RegisterBenchmark("Send/Session", Send, false)->UseRealTime();
    bench::RatioReporter reporter("Connection", "Session", "RTP session", "rate");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("(RTP packets of %u payload bytes sent per second; the connection adds both own extensions)\n", kPayload);
    benchmark::Shutdown();
    return 0;
}
