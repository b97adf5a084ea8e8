/* ZelIceMediaStreamSend on a selected UDP pair between two agents on loopback, beside a bare sendto
   of the same datagrams to the same receiving socket; prints ICE over sendto. */
#include "Zel/Ice/tests/IceTestAgent.h"
#include "bench/BenchSupport.h"
#include "transport/ZelSocketAddress.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace
{

/* Two connected agents for the whole run. */
struct Call
{
    // Declared before the agents, which take its timers and UDP objects in Construct. Members are
    // destroyed in reverse order, so it would also outlive them.
    IceLoop ice;
    Agent a, b;
    sockaddr_in destination{}; /* b's selected local address */
    bool ready = false;

    Call()
    {
        a.keepPackets = b.keepPackets = false;
        // The steps run in this order and stop at the first failure, which leaves ready false.
        // Both benchmarks test that flag before they touch the agents.
        if (!ice.Start("IceBench") || !a.Construct(ice.Timers(), ice.Udp(), 1) ||
            !b.Construct(ice.Timers(), ice.Udp(), 1) || !ConnectAgents(a, b, 1, true, false) ||
            !a.WaitChecking() || !b.WaitChecking() || !a.CheckingSuccess())
            return;
        // Read only after both waits and the success check. Index 0 belongs to the component that
        // the send call numbers 1.
        ZelIceCandidatePair* selected = a.Instance()->components.begin[0].checks.selected;
        char ip[64];
        ZelSocketAddressFormatIpCStr(&selected->remote->socketAddress, ip, sizeof ip);
        destination.sin_family = AF_INET;
        // The address goes through text into sin_addr, while the port is stored in host order and
        // needs htons.
        destination.sin_port = htons(selected->remote->socketAddress.port);
        inet_pton(AF_INET, ip, &destination.sin_addr);
        ready = true;
    }
};

Call& TheCall()
{
    // Whichever benchmark runs first connects the agents, before its timed loop, and later runs
    // reuse them. The object is never deleted, so the pair stays up until the process ends.
    static Call* call = new Call();
    return *call;
}

void IceSend(benchmark::State& state)
{
    Call& call = TheCall();
    if (!call.ready)
    {
        state.SkipWithError("agents did not connect");
        return;
    }
    std::vector<uint8_t> datagram((size_t)state.range(0), 0x80);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ZelIceMediaStreamSend(&call.a.stream, 1, datagram.data(), (uint32_t)datagram.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BareSendto(benchmark::State& state)
{
    Call& call = TheCall();
    if (!call.ready)
    {
        state.SkipWithError("agents did not connect");
        return;
    }
    // A separate, unconnected socket, opened outside the timed loop, so each sendto carries the
    // destination address.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::vector<uint8_t> datagram((size_t)state.range(0), 0x80);
    for (auto _ : state)
        benchmark::DoNotOptimize(sendto(fd, datagram.data(), datagram.size(), 0,
                                        (const sockaddr*)&call.destination, sizeof call.destination));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
    close(fd);
}

// The name parts "Ice" and "Sendto" are the tags given to the reporter in main. Both sides need
// the same sizes for each run to have a partner.
BENCHMARK(IceSend)->Name("MediaSend/Ice")->Arg(200)->Arg(1200);
BENCHMARK(BareSendto)->Name("MediaSend/Sendto")->Arg(200)->Arg(1200);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Ice", "Sendto", "sendto");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
