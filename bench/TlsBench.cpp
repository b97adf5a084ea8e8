/* TLS throughput on loopback: our TLS transport over the TCP transport on a socket timer loop,
 * beside `openssl s_client` moving the same bytes to and from the same kind of `openssl s_server`,
 * and the ratio of the two. Above 1 we are faster. Each run starts its own server; timing starts
 * with the connect, so the handshake (and for s_client its process start) is counted. */
#include "bench/BenchSupport.h"
#include "tests/tls/TlsTestCertificates.h"

#include "Zel/Os/ZelThread.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpConnection.h"
#include "transport/ZelTcpTransport.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsTlsConnection.h"
#include "web/ZelCsTlsTransport.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;
using Child = e2e::Process;
using Server = e2e::OpenSslServer;

// 64 MiB moved per iteration, which makes 1024 sends of one 64 KiB chunk each.
const size_t kTransferSize = 64u << 20;
const size_t kChunk = 64u << 10;
/* Ciphertext waiting in the TCP sender before we hold back: the sender refuses beyond 10 MB. */
const uint32_t kSendWindow = 4u << 20;

// Set once in main, before the certificates, the client stack and the payload file, which all
// build their paths from it.
std::string gDir;

/* Counts what arrives on a descriptor on a thread of its own, until end of stream. */
struct PipeCounter
{
    // Added to by the reading thread and polled by WaitCount on the benchmark thread, hence
    // atomic.
    std::atomic<size_t> count{0};
    std::thread thread;

    // The thread captures this, so the counter must not move while it runs. It ends when read
    // returns 0 at end of stream or a negative value on error.
    void Start(int fd)
    {
        thread = std::thread([this, fd] {
            static thread_local char buffer[1 << 16];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0)
                count += (size_t)n;
        });
    }
    // Returns only once the descriptor has reached its end, so whatever writes to it has to be
    // stopped first. A counter that was never started is not joinable and passes straight through.
    void Join()
    {
        if (thread.joinable())
            thread.join();
    }
};

// Polls every 100 microseconds, which is negligible beside a 64 MiB transfer, and gives up after
// 120 seconds so that a stalled peer cannot hang the run. Reaching or passing the target counts as
// success.
bool WaitCount(const std::atomic<size_t>& count, size_t target)
{
    Clock::time_point limit = Clock::now() + std::chrono::seconds(120);
    while (count.load() < target)
    {
        if (Clock::now() > limit)
        {
            fprintf(stderr, "stalled at %zu of %zu\n", count.load(), target);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

/* The client stack: one loop, TCP over it, TLS over that, and one client socket trusting the CA. */
struct Stack
{
    // Must stay the first member: the callbacks get a pointer to this field and cast it straight
    // back to the Stack.
    ZelTransportReceiver head;
    ZelTransportReceiverPlugIn table;
    ZelSocketTimerLoop loop;
    ZelTcpTransport tcp;
    ZelCsTlsTransport tls;
    ZelTransportSocket* socket = nullptr;
    // Guards connectResults and connected, which the connect callback writes and Connect waits on.
    // The byte count is atomic instead, so the data callback takes no lock.
    std::mutex m;
    std::condition_variable cv;
    int connectResults = 0;
    bool connected = false;
    std::atomic<size_t> received{0};

    // Builds from the bottom up, since each layer is handed the one below: the loop gives its
    // socket engine to TCP, and TLS takes the TCP transport and the loop's timer manager. The ||
    // chain stops at the first layer that fails.
    bool Start()
    {
        // Only two slots are filled, the connect result and received data. The lambdas capture
        // nothing, so they convert to the plain function pointers the table wants.
        ZelTransportReceiverPlugInConstruct(
            &table, NULL, NULL, NULL,
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, uint8_t success, ZelStatusCode) {
                Stack* s = reinterpret_cast<Stack*>(r);
                std::lock_guard<std::mutex> lock(s->m);
                // Counted for success and failure alike, so Connect wakes on either and then looks
                // at connected to tell them apart.
                ++s->connectResults;
                s->connected = success != 0;
                s->cv.notify_all();
            },
            NULL,
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, const uint8_t*, size_t length, uint8_t,
               const ZelSocketPacketInfo*) { reinterpret_cast<Stack*>(r)->received += length; },
            NULL);
        head.plugIn = &table;
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        if (!ZelCsTlsInitialize() ||
            ZelSocketTimerLoopConstruct(&loop, "Sockets-0", ZelThreadGetNormalPriority(), allocator) == NULL ||
            ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), allocator) == NULL ||
            ZelCsTlsTransportConstruct(&tls, NULL, ZelTcpTransportGetTransport(&tcp),
                                       ZelSocketTimerLoopGetTimerManager(&loop), allocator) == NULL)
            return false;
        ZelTransportAddress local;
        ZelTransportAddressConstruct(&local, &tls.base);
        ZelString ca;
        ZelStringConstructCStr(&ca, (gDir + "/ca.crt").c_str(), allocator);
        // The trusted CA travels with the local address, so it has to be set before the socket is
        // created from that address.
        ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE);
        ZelStringDestruct(&ca);
        ZelStatusCode status = 0;
        socket = ZelTransportCreateSocket(&tls.base, &local, &status);
        ZelTransportAddressDestruct(&local);
        return socket != NULL && ZelTransportSocketStart(socket, &head, &status);
    }

    // Connections have to be destroyed by their benchmark before this runs. The layers go from the
    // top down, and the loop is stopped before TCP is destructed but destructed after it, because
    // TCP was built on the loop's socket engine.
    void Stop()
    {
        ZelTransportSocketStop(socket);
        ZelTransportDestroySocket(&tls.base, socket);
        ZelCsTlsTransportDestruct(&tls);
        ZelSocketTimerLoopStop(&loop);
        ZelTcpTransportDestruct(&tcp);
        ZelSocketTimerLoopDestruct(&loop);
        ZelCsTlsUninitialize();
    }

    // Opens one connection and blocks until its result arrives or 30 seconds pass. It returns NULL
    // on every failure, having destroyed a connection that was created but did not come up. One
    // connection at a time is assumed, because the result fields and the byte count are shared.
    ZelTransportConnection* Connect(uint16_t port)
    {
        {
            // Reset before the connection is created: the result may come from another thread at
            // once, and a later reset would wipe it out and leave the wait to time out.
            std::lock_guard<std::mutex> lock(m);
            connectResults = 0;
            connected = false;
        }
        // Starts the count of received bytes afresh, so that DownloadZel can wait for the full
        // transfer size in every iteration.
        received = 0;
        std::string text = "localhost:" + std::to_string(port);
        ZelTransportAddress remote;
        if (ZelTransportAddressConstructFromString(&remote, &tls.base, text.c_str(), text.size()) == NULL)
            return NULL;
        int32_t state = 0;
        ZelStatusCode status = 0;
        ZelTransportConnection* c = ZelTransportSocketCreateConnection(socket, &remote, NULL, &state, &status);
        ZelTransportAddressDestruct(&remote);
        std::unique_lock<std::mutex> lock(m);
        // The predicate is tested before sleeping, so a result that came in before this point is
        // not missed.
        if (c == NULL || !cv.wait_for(lock, std::chrono::seconds(30), [&] { return connectResults > 0; }) ||
            !connected)
        {
            // The connect callback takes the same mutex, so it is released before the connection
            // is destroyed; a callback still on its way is then not held up.
            lock.unlock();
            if (c != NULL)
                ZelTransportSocketDestroyConnection(socket, c);
            return NULL;
        }
        return c;
    }

    /* What the TCP connection beneath still holds unsent. */
    static uint32_t Unsent(ZelTransportConnection* connection)
    {
        // Valid only for connections made by the TLS transport, whose generic connection pointer
        // is also the address of the TLS connection object.
        ZelTransportConnection* base = reinterpret_cast<ZelCsTlsTransportConnection*>(connection)->baseConnection;
        // The generic connection is a member inside ZelTcpConnection, so its offset is subtracted
        // to get back to the enclosing object that holds the sender.
        ZelTcpConnection* tcp =
            reinterpret_cast<ZelTcpConnection*>((char*)base - offsetof(ZelTcpConnection, connection));
        return ZelAsyncSenderGetBufferedSize(&tcp->sender);
    }
};

// One stack serves both of our benchmarks and all their iterations, so building it is not part of
// any measured time.
Stack gStack;

// Built on the first call and kept, so every run sends the same bytes.
const std::string& Payload()
{
    static std::string payload = [] {
        std::string s(kTransferSize, 0);
        uint32_t x = 1;
        // A linear congruential generator modulo 2^32. The top byte is taken because the low bits
        // of such a generator repeat quickly; the lowest simply alternates. From x = 1 the first
        // state is 1015568748, which shifted right by 24 gives the byte 60.
        for (char& c : s)
            c = (char)((x = x * 1664525u + 1013904223u) >> 24);
        return s;
    }();
    return payload;
}

// Writes the payload to disk on the first call only. The directory must exist by then, and later
// calls just return the path.
std::string PayloadFile()
{
    static std::string path = [] {
        std::string p = gDir + "/payload";
        FILE* f = fopen(p.c_str(), "wb");
        fwrite(Payload().data(), 1, Payload().size(), f);
        fclose(f);
        return p;
    }();
    return path;
}

std::vector<std::string> ServerArguments()
{
    return {"-cert", gDir + "/good.crt", "-key", gDir + "/good.key"};
}

std::vector<std::string> ClientArguments(uint16_t port)
{
    // The connection goes to the numeric address, while the certificate is checked for localhost;
    // -verify_return_error turns a failed check into a failed connection. -quiet keeps session
    // details out of stdout, so that the bytes counted there are payload, and -nocommands stops
    // payload bytes such as a Q at the start of a line from being taken as commands.
    return {"openssl", "s_client", "-quiet", "-connect", "127.0.0.1:" + std::to_string(port), "-servername",
            "localhost",
            "-nocommands", "-verify_return_error", "-verify_hostname", "localhost", "-CAfile", gDir + "/ca.crt"};
}

// Reports the time for UseManualTime. The benchmarks call it before they tear anything down, so
// closing connections and stopping processes is not counted.
void Finish(benchmark::State& state, Clock::time_point start)
{
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
}

/* Client to server: the server's stdout is counted. */
void UploadZel(benchmark::State& state)
{
    // Generated here, ahead of the loop, to keep that work out of the measured time.
    const std::string& payload = Payload();
    for (auto _ : state)
    {
        Server server;
        PipeCounter counter;
        if (!server.Start(gDir, ServerArguments(), 1, "", true))
            return state.SkipWithError("s_server did not start");
        // Reading starts before the clock does; with nobody draining the pipe the server would
        // block once it filled.
        counter.Start(server.child.output);
        Clock::time_point start = Clock::now();
        ZelTransportConnection* c = gStack.Connect(server.port);
        if (c == NULL)
            return state.SkipWithError("no connection");
        for (size_t at = 0; at < payload.size(); at += kChunk)
        {
            // Holds back while more than 4 MiB is unsent. Checking before each 64 KiB chunk lets
            // the backlog pass the mark by about one chunk at most, far below the point where the
            // sender refuses.
            while (Stack::Unsent(c) > kSendWindow)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (!ZelTransportConnectionSend(c, payload.data() + at, std::min(kChunk, payload.size() - at)))
            {
                ZelTransportSocketDestroyConnection(gStack.socket, c);
                return state.SkipWithError("send failed");
            }
        }
        // The transfer is over when the server has written out the last byte, not when the last
        // send returns, as several megabytes may still be queued then.
        bool done = WaitCount(counter.count, payload.size());
        Finish(state, start);
        ZelTransportSocketDestroyConnection(gStack.socket, c);
        // Stopping the server closes the pipe's writing end, which is what lets the counter's
        // thread finish and be joined.
        server.Stop();
        counter.Join();
        if (!done)
            return state.SkipWithError("the server did not get everything");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)payload.size());
}

void UploadOpenSsl(benchmark::State& state)
{
    for (auto _ : state)
    {
        Server server;
        PipeCounter counter;
        if (!server.Start(gDir, ServerArguments(), 1, "", true))
            return state.SkipWithError("s_server did not start");
        counter.Start(server.child.output);
        Clock::time_point start = Clock::now();
        std::vector<std::string> arguments = ClientArguments(server.port);
        // -quiet also makes s_client ignore the end of its input. This turns that off again, so
        // the client closes the connection once the payload file is used up.
        arguments.push_back("-no_ign_eof");
        Child client;
        client.Start(arguments, PayloadFile(), "/dev/null", gDir + "/client.err");
        bool done = WaitCount(counter.count, kTransferSize);
        Finish(state, start);
        client.Stop();
        server.Stop();
        counter.Join();
        if (!done)
            return state.SkipWithError("the server did not get everything");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTransferSize);
}

/* Server to client: the server's stdin is the payload file. s_server may wait in a blocking read
 * for the client's first data once it has seen the socket readable during the handshake, so the
 * client always says something first. */
const char kGo[] = "go\n";

void DownloadZel(benchmark::State& state)
{
    for (auto _ : state)
    {
        Server server;
        if (!server.Start(gDir, ServerArguments(), 1, PayloadFile(), false))
            return state.SkipWithError("s_server did not start");
        Clock::time_point start = Clock::now();
        ZelTransportConnection* c = gStack.Connect(server.port);
        if (c == NULL)
            return state.SkipWithError("no connection");
        // The terminating zero is left out, so three bytes go out.
        ZelTransportConnectionSend(c, kGo, sizeof kGo - 1);
        bool done = WaitCount(gStack.received, kTransferSize);
        Finish(state, start);
        ZelTransportSocketDestroyConnection(gStack.socket, c);
        server.Stop();
        if (!done)
            return state.SkipWithError("the client did not get everything");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTransferSize);
}

// The client's own stdout is counted here, and starting its process falls within the measured
// time.
void DownloadOpenSsl(benchmark::State& state)
{
    for (auto _ : state)
    {
        Server server;
        if (!server.Start(gDir, ServerArguments(), 1, PayloadFile(), false))
            return state.SkipWithError("s_server did not start");
        PipeCounter counter;
        Clock::time_point start = Clock::now();
        Child client; /* its stdin pipe stays open, so it keeps reading */
        client.Start(ClientArguments(server.port), "", "", gDir + "/client.err");
        counter.Start(client.output);
        (void)!write(client.input, kGo, sizeof kGo - 1);
        bool done = WaitCount(counter.count, kTransferSize);
        Finish(state, start);
        // With its input still open the client would not end by itself. Killing it closes its
        // stdout, which ends the counter's thread, so this comes before the join.
        client.Kill();
        counter.Join();
        client.Stop();
        server.Stop();
        if (!done)
            return state.SkipWithError("the client did not get everything");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTransferSize);
}

} // namespace

int main(int argc, char** argv)
{
    // Writing to a pipe or socket whose other end has gone then fails with an error instead of
    // ending the whole process.
    signal(SIGPIPE, SIG_IGN);
    gDir = e2e::MakeTempDir("zeltlsbench");
    int result = 1;
    // The certificates come first because the client stack is given the path of the CA file among
    // them. If either step fails the result stays 1 and no benchmark runs.
    if (gDir.empty() || !tlstest::MakeCertificates(gDir))
        fprintf(stderr, "the openssl command could not make certificates\n");
    else if (!gStack.Start())
        fprintf(stderr, "the TLS client stack did not start\n");
    else
    {
        benchmark::Initialize(&argc, argv);
        using Function = void (*)(benchmark::State&);
        // The part after the slash matches the two names handed to the reporter below, which is
        // how our run and the OpenSSL run of the same direction belong together.
        const std::pair<const char*, Function> benches[] = {{"Upload/Zel", UploadZel},
                                                             {"Upload/OpenSSL", UploadOpenSsl},
                                                             {"Download/Zel", DownloadZel},
                                                             {"Download/OpenSSL", DownloadOpenSsl}};
        // Three iterations are fixed, as each one starts a server and moves 64 MiB, and the time
        // comes from Finish.
        for (const auto& [name, function] : benches)
            benchmark::RegisterBenchmark(name, function)
                ->Iterations(3)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        bench::RatioReporter reporter("Zel", "OpenSSL", "s_client");
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        gStack.Stop();
        result = 0;
    }
    e2e::RemoveTempDir(gDir);
    return result;
}
