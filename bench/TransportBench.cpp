/* TCP throughput and UDP datagram rate on loopback through the transports, beside plain blocking
   sockets doing the same work in the same run; prints transport over plain for each. The sender
   keeps a bounded amount in flight so that nothing is refused or dropped on the way. */
#include "bench/BenchSupport.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelUdpTransport.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

const size_t kTcpChunk = 64 * 1024;
// 1024 chunks of 64 KiB per iteration.
const uint64_t kTcpPerIteration = 64ull * 1024 * 1024;
const uint64_t kTcpWindow = 8ull * 1024 * 1024; /* below the sender's 10 MiB limit */
const size_t kDatagram = 1200;
const uint64_t kDatagramsPerIteration = 50000;
// 48 datagrams of 1200 bytes are 57,600 bytes of payload in flight.
const uint64_t kDatagramWindow = 48; /* well inside the receive buffer */

/* Progress of the receiving side; the sender waits for it only when it is ahead by the window. */
struct Flow
{
    // Bytes in the TCP benchmarks and datagrams in the UDP ones. The sender's count and the window
    // passed to WaitBelow must be in the same unit.
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> lost{0};
    // Lets Add skip the mutex while the sender is not blocked, which keeps the receiving path
    // cheap.
    std::atomic<bool> waiting{false};
    std::mutex mutex;
    std::condition_variable progressed;

    void Add(uint64_t n)
    {
        // The count is raised before the flag is read, while WaitBelow sets the flag before it
        // reads the count. At least one side therefore sees the other, and a wake-up cannot fall
        // between them.
        received.fetch_add(n);
        if (waiting.load())
        {
            // The waiter holds this mutex from setting the flag until it sleeps, so the
            // notification cannot come in the gap between its check and its wait.
            std::lock_guard<std::mutex> lock(mutex);
            progressed.notify_one();
        }
    }
    /* Datagrams may still be dropped by the kernel: after a quiet spell the missing ones count as lost. */
    void WaitBelow(uint64_t sent, uint64_t window, bool lossy)
    {
        // The usual case: still within the window, so no lock is taken.
        if (sent - received.load() - lost.load() <= window)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        waiting.store(true);
        while (sent - received.load() - lost.load() > window)
        {
            // Lossy flows write off what is missing after 50 ms without a wake-up. With 100 sent,
            // 97 received and a window of 0, lost becomes 3 and the loop ends. The value is a new
            // total rather than an addition, so received and lost together make up sent again.
            // Without lossy a timeout only checks once more.
            if (progressed.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout && lossy)
                lost.store(sent - received.load());
        }
        waiting.store(false);
    }
};

struct Receiver
{
    // Must stay first, as the callbacks cast a pointer to this field back to the whole Receiver.
    ZelTransportReceiver receiver;
    ZelTransportReceiverPlugIn table;
    Flow* flow;
};

// Takes every incoming connection and hands back the receiver itself. No state is kept per
// connection, and CountData ignores that argument.
void* Accept(ZelTransportReceiver* r, ZelTransportSocket*, ZelTransportConnection*, ZelTransport*)
{
    return r;
}

void CountData(ZelTransportReceiver* r, ZelTransportConnection*, void*, const uint8_t*, size_t length, uint8_t,
               const ZelSocketPacketInfo*)
{
    reinterpret_cast<Receiver*>(r)->flow->Add(length);
}

// Counts one per datagram whatever its length, so UDP rates are in datagrams.
void CountPacket(ZelTransportReceiver* r, ZelTransportSocket*, const uint8_t*, size_t, ZelTransport*,
                 const ZelTransportAddress*, const ZelSocketPacketInfo*)
{
    reinterpret_cast<Receiver*>(r)->flow->Add(1);
}

// The 9 is the length of the address text. Port 0 asks the system for a free port, so a bound
// socket's real port has to be read back before anyone can send to it.
ZelTransportAddress Loopback(ZelTransport* transport, uint16_t port = 0)
{
    ZelTransportAddress a;
    ZelTransportAddressConstructFromString(&a, transport, "127.0.0.1", 9);
    a.socketAddress.port = port;
    return a;
}

// Runs a listening and a connecting socket over one TCP transport and streams chunks between them.
// The receiving callbacks feed the Flow that this thread waits on, and everything they touch lives
// in this stack frame.
void TcpTransport(benchmark::State& state)
{
    ZelTransportInitialize();
    /* Two loops as the process-wide stack has: the two ends of the connection land on different ones. */
    ZelSocketTimerLoop loops[2];
    ZelSocketTimerLoopConstruct(&loops[0], "Sockets-1", 0, ZelAllocatorGetDefault());
    ZelSocketTimerLoopConstruct(&loops[1], "Sockets-2", 0, ZelAllocatorGetDefault());
    ZelSocketEngine* engines[2] = {ZelSocketTimerLoopGetSocketEngine(&loops[0]),
                                   ZelSocketTimerLoopGetSocketEngine(&loops[1])};
    ZelTcpTransport tcp;
    ZelTcpTransportConstructWithEngines(&tcp, engines, 2, ZelAllocatorGetDefault());
    ZelTransport* transport = ZelTcpTransportGetTransport(&tcp);
    Flow flow;
    Receiver server{{}, {}, &flow}, client{{}, {}, &flow};
    ZelTransportReceiverPlugInConstruct(&server.table, Accept, nullptr, nullptr, nullptr, nullptr, CountData, nullptr);
    // The client only sends, so it needs no callbacks at all.
    ZelTransportReceiverPlugInConstruct(&client.table, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    server.receiver.plugIn = &server.table;
    client.receiver.plugIn = &client.table;

    ZelTransportAddress local = Loopback(transport);
    ZelStatusCode status;
    ZelTransportSocket* listening = ZelTransportCreateSocket(transport, &local, &status);
    ZelTransportSocketStart(listening, &server.receiver, &status);
    ZelTransportAddress bound;
    // The socket was bound to port 0; this yields the port that was really assigned, for the
    // client to connect to.
    ZelTransportSocketGetLocalAddress(listening, &bound);
    ZelTransportSocket* out = ZelTransportCreateSocket(transport, nullptr, &status);
    ZelTransportSocketStart(out, &client.receiver, &status);
    ZelTransportConnection* c = ZelTransportSocketCreateConnection(out, &bound, nullptr, nullptr, &status);

    std::string chunk(kTcpChunk, 'x');
    uint64_t sent = 0;
    for (auto _ : state)
    {
        for (uint64_t n = 0; n < kTcpPerIteration; n += kTcpChunk)
        {
            // One chunk is taken off the window so that the chunk about to be sent still fits: at
            // most 8,323,072 bytes may be outstanding before it and 8,388,608 after.
            flow.WaitBelow(sent, kTcpWindow - kTcpChunk, false);
            if (!ZelTransportConnectionSend(c, chunk.data(), chunk.size()))
            {
                // A refused chunk is not added to sent, so the wait below does not expect bytes
                // that never went out.
                state.SkipWithError("send refused");
                break;
            }
            sent += kTcpChunk;
        }
        // Waits for the last byte to arrive, so that the iteration measures delivery and not just
        // queueing. Both totals run on across iterations.
        flow.WaitBelow(sent, 0, false);
    }
    // Google Benchmark divides a rate counter by the elapsed time, which gives bytes per second
    // here.
    state.counters["rate"] = benchmark::Counter((double)sent, benchmark::Counter::kIsRate);

    ZelTransportSocketDestroyConnection(out, c);
    // Both loops stop before the sockets, the transport and the local receivers go away, so that
    // no callback runs into them. The loops themselves are destructed last, since the transport
    // uses their socket engines.
    ZelSocketTimerLoopStop(&loops[0]);
    ZelSocketTimerLoopStop(&loops[1]);
    ZelTransportSocketStop(listening);
    ZelTransportDestroySocket(transport, listening);
    ZelTransportDestroySocket(transport, out);
    ZelTcpTransportDestruct(&tcp);
    ZelSocketTimerLoopDestruct(&loops[1]);
    ZelSocketTimerLoopDestruct(&loops[0]);
    ZelTransportAddressDestruct(&local);
    ZelTransportAddressDestruct(&bound);
    ZelTransportUninitialize();
}

void TcpPlain(benchmark::State& state)
{
    ZelSocket pair[2];
    ZelSocketConstructPair(pair);
    ZelSocketSetNoDelay(&pair[0], 1);
    Flow flow;
    std::atomic<bool> stop{false};
    // Plays the part of the receiving callback: it blocks in recv, adds to the same kind of Flow,
    // and returns at end of stream or on an error.
    std::thread reader([&] {
        std::vector<char> buffer(kTcpChunk);
        for (;;)
        {
            ssize_t n = recv(pair[1].handle, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            flow.Add((uint64_t)n);
        }
    });
    std::string chunk(kTcpChunk, 'x');
    uint64_t sent = 0;
    for (auto _ : state)
    {
        for (uint64_t n = 0; n < kTcpPerIteration; n += kTcpChunk)
        {
            // send may take only part of the chunk, so the rest is sent from where it stopped.
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a signal.
            for (size_t at = 0; at < chunk.size();)
            {
                ssize_t w = send(pair[0].handle, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                at += (size_t)w;
            }
            sent += kTcpChunk;
        }
        // No window is needed while sending, because a blocking send stops by itself once the
        // socket buffers are full.
        flow.WaitBelow(sent, 0, false);
    }
    state.counters["rate"] = benchmark::Counter((double)sent, benchmark::Counter::kIsRate);
    stop = true;
    // Ends the stream, so that the reader's recv returns 0. The sockets are closed only after the
    // join, as the reader is still using one of them until then.
    ZelSocketShutdown(&pair[0], 1);
    reader.join();
    ZelSocketClose(&pair[0]);
    ZelSocketClose(&pair[1]);
}

void UdpTransport(benchmark::State& state)
{
    ZelTransportInitialize();
    ZelSocketTimerLoop loop;
    ZelSocketTimerLoopConstruct(&loop, "Sockets-1", 0, ZelAllocatorGetDefault());
    ZelUdpTransport udp;
    ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault());
    ZelTransport* transport = ZelUdpTransportGetTransport(&udp);
    Flow flow;
    Receiver sink{{}, {}, &flow};
    ZelTransportReceiverPlugInConstruct(&sink.table, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        CountPacket);
    sink.receiver.plugIn = &sink.table;

    ZelTransportAddress local = Loopback(transport);
    ZelStatusCode status;
    // Both sockets use the same local address with port 0, so each gets a port of its own.
    ZelTransportSocket* a = ZelTransportCreateSocket(transport, &local, &status);
    ZelTransportSocket* b = ZelTransportCreateSocket(transport, &local, &status);
    // Only the receiving socket needs callbacks; the other one just sends through its connection.
    ZelTransportSocketStart(b, &sink.receiver, &status);
    ZelTransportAddress toB;
    ZelTransportSocketGetLocalAddress(b, &toB);
    ZelTransportConnection* c = ZelTransportSocketCreateConnection(a, &toB, nullptr, nullptr, &status);

    std::string datagram(kDatagram, 'u');
    uint64_t sent = 0;
    for (auto _ : state)
    {
        for (uint64_t n = 0; n < kDatagramsPerIteration; ++n)
        {
            flow.WaitBelow(sent, kDatagramWindow, true);
            // The result is not checked: a datagram that does not get through shows up as lost
            // after the quiet spell.
            ZelTransportConnectionSend(c, datagram.data(), datagram.size());
            ++sent;
        }
        flow.WaitBelow(sent, 0, true);
    }
    // Built on what arrived and not on what was sent, so losses lower the rate instead of
    // flattering it.
    state.counters["rate"] = benchmark::Counter((double)flow.received.load(), benchmark::Counter::kIsRate);
    state.counters["lost"] = (double)flow.lost.load();

    ZelTransportSocketDestroyConnection(a, c);
    ZelTransportSocketStop(b);
    ZelTransportDestroySocket(transport, a);
    ZelTransportDestroySocket(transport, b);
    ZelSocketTimerLoopStop(&loop);
    ZelUdpTransportDestruct(&udp);
    ZelSocketTimerLoopDestruct(&loop);
    ZelTransportAddressDestruct(&local);
    ZelTransportAddressDestruct(&toB);
    ZelTransportUninitialize();
}

void UdpPlain(benchmark::State& state)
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
    // Blocks in the receive call and looks at the flag only between datagrams, so raising the flag
    // alone does not end it.
    std::thread reader([&] {
        std::vector<uint8_t> buffer(65536);
        while (!stop.load())
        {
            size_t n = 0;
            ZelSocketAddress from;
            if (ZelSocketReceiveFrom(&b, buffer.data(), buffer.size(), 0, &n, &from) == ZEL_SOCKET_STATUS_OK && n != 0)
                flow.Add(1);
        }
    });
    std::string datagram(kDatagram, 'u');
    uint64_t sent = 0;
    for (auto _ : state)
    {
        for (uint64_t n = 0; n < kDatagramsPerIteration; ++n)
        {
            flow.WaitBelow(sent, kDatagramWindow, true);
            size_t w = 0;
            ZelSocketSendTo(&a, datagram.data(), datagram.size(), 0, &w, &toB);
            ++sent;
        }
        flow.WaitBelow(sent, 0, true);
    }
    state.counters["rate"] = benchmark::Counter((double)flow.received.load(), benchmark::Counter::kIsRate);
    state.counters["lost"] = (double)flow.lost.load();
    // The flag goes up before the wake-up datagram is sent; the other way round, the reader could
    // take the datagram, find the flag still down and block again. The counters have been read by
    // then, so this extra datagram is not in them.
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
    // Wall-clock time is used because much of the work happens on other threads, which this
    // thread's CPU time would leave out.
    benchmark::RegisterBenchmark("Tcp/Transport", TcpTransport)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tcp/Plain", TcpPlain)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Udp/Transport", UdpTransport)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Udp/Plain", UdpPlain)->UseRealTime()->Unit(benchmark::kMillisecond);
    // Compares the counter named rate, which all four benchmarks set. TCP and UDP differ in unit,
    // but each is only set against its own plain version.
    bench::RatioReporter reporter("Transport", "Plain", "plain", "rate");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("(TCP in bytes per second, UDP in datagrams of %zu bytes per second)\n", kDatagram);
    benchmark::Shutdown();
    return 0;
}
