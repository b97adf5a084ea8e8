/* RTP packets of 160-byte payloads from one RTP session to another on loopback UDP (header written,
   two-buffer send, receive path with demultiplexing, header parse and member accounting), beside
   plain UDP sockets that send the same header and payload and only count what arrives; prints
   session over plain. The sender keeps a bounded number in flight so that little is dropped. */
#include "Zel/Ice/ZelRtpSession.h"
#include "Zel/Rtp/ZelRtp.h"
#include "bench/BenchSupport.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTransportAddress.h"
#include "transport/ZelUdpTransport.h"

#include <benchmark/benchmark.h>

#include <stdio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

const uint32_t kPayload = 160;
const uint64_t kPacketsPerIteration = 20000;
// The limit is tested before a send, so up to 49 packets can be unaccounted for just after one.
const uint64_t kWindow = 48;

// Shared by the sending thread and the one that receives: the receiver raises received and
// signals, while the waiting sender is the only one to write lost. With a single waiter,
// notify_one is enough.
struct Flow
{
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> lost{0};
    std::mutex mutex;
    std::condition_variable progressed;

    void Add()
    {
        received.fetch_add(1);
        // Taking the mutex closes the gap between the waiter's test and its sleep: the waiter
        // either sees the new count or is already waiting when the signal comes. Notifying without
        // the lock could lose the wakeup and cost a full timeout.
        std::lock_guard<std::mutex> lock(mutex);
        progressed.notify_one();
    }
    /* Datagrams may be dropped by the kernel: after a quiet spell the missing ones count as lost. */
    void WaitBelow(uint64_t sent, uint64_t window)
    {
        // Returns once sent - received - lost is no more than the window. With 100 sent, 40
        // received and a window of 48, the 60 outstanding make it wait until 52 have arrived.
        // After 50 ms without a signal the shortfall is stored, not added, because the difference
        // already covers everything missing so far.
        std::unique_lock<std::mutex> lock(mutex);
        while (sent - received.load() - lost.load() > window)
            if (progressed.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout)
                lost.store(sent - received.load());
    }
};

// Lets the plain callback below reach the flow of the running benchmark. It points at a local of
// Session, so it must be set before packets can arrive, and the sessions must be gone before that
// function returns.
Flow* gFlow_;

// Both sessions are given this callback, but only the first one sends RTP, so the count is of
// arrivals at the second.
void Rtp_(ZelRtpSession*, const ZelRtpHeader*, const ZelDataBuffer*, ZelBool, const ZelTransportAddress*,
          const ZelSocketPacketInfo*)
{
    gFlow_->Add();
}
// The session constructor takes these callbacks as well; the benchmark has no use for what they
// report.
void Rtcp_(ZelRtpSession*, const ZelRtcpSubpacket*) {}
void Error_(ZelRtpSession*, ZelStatusCode, uint32_t, uint32_t) {}
void Startup_(ZelRtpSession*, void*, ZelBool, ZelBool) {}
void Destination_(ZelRtpSession*, void*, ZelBool) {}

// Sets up two sessions on one socket loop, points them at each other, and sends from the calling
// thread while arrivals are counted through Rtp_. Setup and teardown lie outside the timed loop.
void Session(benchmark::State& state)
{
    ZelTransportInitialize();
    ZelRtpInitialize();
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelSocketTimerLoop loop;
    ZelSocketTimerLoopConstruct(&loop, "RtpBench", 0, allocator);
    ZelUdpTransport udp;
    ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), allocator);
    ZelTransport* transport = ZelUdpTransportGetTransport(&udp);
    Flow flow;
    gFlow_ = &flow;

    ZelConnection description;
    ZelConnectionConstruct(&description, 1, ZEL_MEDIA_TYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, allocator);
    // With RTCP multiplexed onto the RTP port, one local address per session is enough.
    description.rtcpMux = 1;
    description.rtcpMuxRequired = 1;
    ZelVector<ZelConnectionPayloadType> formats;
    ZelVectorConstructDefault(&formats, allocator);
    ZelConnectionPayloadType l16;
    // Must equal the payload type put into the header further down, as this description is what
    // tells the sessions about the format.
    l16.number = 96;
    ZelSharedPtr_ZelMediaConstruct(&l16.format, ZEL_MEDIA_TYPE_Audio, "L16", allocator);
    ZelSharedPtr_ZelMediaGet(&l16.format)->clockRate = 8000;
    ZelVectorPushBack(&formats, &l16);
    ZelConnectionPayloadTypeDestruct(&l16);
    ZelConnectionSetPayloadTypes(&description, &formats);
    ZelVectorDestruct(&formats);
    ZelVector<ZelTransportAddress> local;
    ZelVectorConstructDefault(&local, allocator);
    ZelSocketAddress loopback;
    // Port 0 lets the system choose a free port, so both sessions can use the same address; the
    // real ports are read back later.
    ZelSocketAddressConstructFromString(&loopback, "127.0.0.1:0");
    ZelTransportAddress address;
    ZelTransportAddressConstructFromSocketAddress(&address, transport, &loopback);
    ZelVector_ZelTransportAddressPushBack(&local, &address);
    ZelTransportAddressDestruct(&address);

    ZelRtpSession sessions[2];
    for (ZelRtpSession& s : sessions)
    {
        ZelRtpSessionConstructFull(&s, 2, 1, NULL, Rtp_, Rtcp_, Error_, Startup_, Destination_,
                                   ZelSocketTimerLoopGetTimerManager(&loop), 1000000000, ZEL_TRUE, NULL,
                                   64000, &local, NULL, NULL, &description, &description, NULL, NULL,
                                   allocator);
        ZelRtpSessionStart(&s, NULL, NULL, NULL, NULL);
    }
    // A separate loop, because a session needs the other's address: 1 - i gives session 0 the
    // socket of session 1 and the reverse. The address variable was destructed above and is filled
    // anew in each turn, hence the destruct here too.
    for (int i = 0; i < 2; ++i)
    {
        ZelVector<ZelTransportAddress> to, none;
        ZelVectorConstructDefault(&to, allocator);
        ZelVectorConstructDefault(&none, allocator);
        ZelTransportSocketGetLocalAddress(sessions[1 - i].sockets.rtpSocket, &address);
        ZelVector_ZelTransportAddressPushBack(&to, &address);
        ZelTransportAddressDestruct(&address);
        ZelRtpSessionSetDestinations(&sessions[i], &to, &none, &description, NULL, NULL, NULL, NULL);
        ZelVectorDestruct(&none);
        ZelVectorDestruct(&to);
    }

    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, allocator);
    header.ssrc = 0x1234;
    header.payloadType = 96;
    header.time = ZEL_TIME_INFINITE;
    std::vector<uint8_t> payload(kPayload, 0x55);
    uint64_t sent = 0;
    for (auto _ : state)
    {
        for (uint64_t n = 0; n < kPacketsPerIteration; ++n)
        {
            // Waiting before the send bounds the backlog in the receiving socket, whose overflow
            // would show up as loss.
            flow.WaitBelow(sent, kWindow);
            header.sequenceNumber++;
            header.timestamp += 160;
            ZelRtpSessionSendRtp(&sessions[0], &header, payload.data(), kPayload, INT64_MAX);
            ++sent;
        }
        // Waits until nothing is outstanding, so that an iteration's time includes the delivery of
        // its last packets and none spill over into the next.
        flow.WaitBelow(sent, 0);
    }
    // Built from packets received, not sent, so losses lower the rate.
    state.counters["rate"] = benchmark::Counter((double)flow.received.load(), benchmark::Counter::kIsRate);
    state.counters["lost"] = (double)flow.lost.load();

    ZelRtpHeaderDestruct(&header);
    // The sessions go first, since they use the loop's timers and the transport; the transport
    // goes before the loop, whose socket engine it was constructed on.
    ZelRtpSessionDestruct(&sessions[0]);
    ZelRtpSessionDestruct(&sessions[1]);
    ZelSocketTimerLoopStop(&loop);
    ZelUdpTransportDestruct(&udp);
    ZelSocketTimerLoopDestruct(&loop);
    ZelVectorDestruct(&local);
    ZelConnectionDestruct(&description);
    ZelRtpUninitialize();
    ZelTransportUninitialize();
}

// The baseline: the same flow control and packet size over two bare sockets, with a thread of its
// own doing the receiving.
void Plain(benchmark::State& state)
{
    ZelSocketAddress local;
    ZelSocketAddressConstructFromString(&local, "127.0.0.1:0");
    ZelSocket a, b;
    ZelSocketConstructUdp(&a, &local);
    ZelSocketConstructUdp(&b, &local);
    ZelSocketAddress toB;
    ZelSocketGetLocalAddress(&b, &toB);
    Flow flow;
    std::atomic<bool> stop{false};
    // Blocks in the receive call and tests stop only between datagrams, so ending it takes both
    // the flag and one more datagram. The length test keeps that one-byte datagram out of the
    // count.
    std::thread reader(
        [&]
        {
            std::vector<uint8_t> buffer(65536);
            while (!stop.load())
            {
                size_t n = 0;
                ZelSocketAddress from;
                if (ZelSocketReceiveFrom(&b, buffer.data(), buffer.size(), 0, &n, &from) ==
                        ZEL_SOCKET_STATUS_OK &&
                    n > 1)
                    flow.Add();
            }
        });
    uint8_t header[12] = {0x80, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    std::vector<uint8_t> payload(kPayload, 0x55);
    uint64_t sent = 0;
    for (auto _ : state)
    {
        for (uint64_t n = 0; n < kPacketsPerIteration; ++n)
        {
            flow.WaitBelow(sent, kWindow);
            // Steps only the low byte of the sequence number, which wraps from 255 to 0 without a
            // carry; the reader looks at nothing but the length.
            header[3]++;
            // The two pieces leave as one datagram of 12 + 160 = 172 bytes, with no copy to join
            // them first.
            ZelTransportBuffer buffers[2] = {{header, sizeof header}, {payload.data(), payload.size()}};
            size_t w = 0;
            ZelSocketSendMsg(&a, buffers, 2, 0, &w, &toB);
            ++sent;
        }
        flow.WaitBelow(sent, 0);
    }
    state.counters["rate"] = benchmark::Counter((double)flow.received.load(), benchmark::Counter::kIsRate);
    state.counters["lost"] = (double)flow.lost.load();
    // The flag must be set before the datagram is sent. The other way round, the reader could
    // consume the datagram, find the flag still clear and block again, and the join would never
    // return.
    stop = true;
    size_t w = 0;
    ZelSocketSendTo(&a, "x", 1, 0, &w, &toB); /* wakes the blocked reader */
    reader.join();
    ZelSocketClose(&a);
    ZelSocketClose(&b);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Wall time is needed because much of the work happens on the receiving thread or in the
    // kernel while this thread waits; its CPU time alone would inflate the rate.
    benchmark::RegisterBenchmark("Rtp/Session", Session)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Rtp/Plain", Plain)->UseRealTime()->Unit(benchmark::kMillisecond);
    bench::RatioReporter reporter("Session", "Plain", "plain UDP", "rate");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("(RTP packets of %u payload bytes per second, one way)\n", kPayload);
    benchmark::Shutdown();
    return 0;
}
