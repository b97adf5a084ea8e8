/* A sender's send path for encoded audio packets (next header, energy element, session send path
   with its rate accounting, packet cache) beside the media connection's send of the same packets on
   the same connection, to a loopback socket that never reads; prints the sender over the
   connection. */
#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelClientSender.h"
#include "Zel/Ice/ZelIceMultimediaSession.h"
#include "bench/BenchSupport.h"
#include "bench/ConnectionBenchSupport.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelTransportAddress.h"
#include "transport/ZelUdpTransport.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdio.h>

namespace
{

// Measures how many encoded audio packets a second can be sent through a client sender, and
// through the media connection beneath it. Both variants run the same setup: a socket loop, a UDP
// transport, a bound loopback socket as destination, and a media session connected to it with one
// registered source. Only the call inside the timed loop differs, so the ratio shows what the
// sender's layer costs. Each variant counts its successful sends, which gives the rate and also
// reveals a failed send.
const uint32_t kPayload = 320; /* 20 ms of 8 kHz L16 */

// Describes one end of the loopback link as 8 kHz L16 audio, with the same address text passed for
// both address arguments. The session's own end uses port 0, the remote end the port of the sink.
// Callers destruct c before they describe the next end in it.
void Describe(ZelConnection* c, ZelTransport* transport, uint16_t port)
{
    char address[32];
    snprintf(address, sizeof address, "127.0.0.1:%u", (unsigned)port);
    bench::DescribeLoopbackConnection(c, transport, ZEL_MEDIA_TYPE_Audio, "L16", 8000, address, address, true);
}

/* sender: through the client sender, else the media connection's send of the same packet. */
void Send(benchmark::State& state, bool sender)
{
    ZelClientInitialize();
    ZelStunModuleInitialize();
    ZelIceModuleInitialize();
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelSocketTimerLoop loop;
    ZelSocketTimerLoopConstruct(&loop, "SenderBench", 0, allocator);
    ZelUdpTransport udp;
    ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), allocator);
    ZelTransport* transport = ZelUdpTransportGetTransport(&udp);

    int sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in sa is still zero, so the system picks a free one; getsockname then reads it back
    // into sa for the remote description.
    bind(sink, (sockaddr*)&sa, sizeof sa);
    socklen_t length = sizeof sa;
    getsockname(sink, (sockaddr*)&sa, &length);

    ZelClientMediaSession s;
    ZelClientMediaSessionConstruct(&s, "bench", "bench", ZEL_FALSE, NULL, NULL, NULL,
                                   ZelSocketTimerLoopGetTimerManager(&loop), ZEL_FALSE, NULL, NULL, allocator, NULL);
    ZelVector<ZelConnection> local, remote;
    ZelVectorConstructDefault(&local, allocator);
    ZelVectorConstructDefault(&remote, allocator);
    ZelConnection c;
    Describe(&c, transport, 0);
    ZelVectorPushBack(&local, &c);
    ZelConnectionDestruct(&c);
    Describe(&c, transport, ntohs(sa.sin_port));
    ZelVectorPushBack(&remote, &c);
    ZelConnectionDestruct(&c);
    // The local connections go in first, then media starts, and only then is the session connected
    // to the remote list.
    ZelClientMediaSessionSetConnections(&s, &local);
    ZelClientMediaSessionStartMedia(&s);
    ZelClientMediaSessionConnect(&s, &remote, 0);

    ZelSource source;
    ZelString id;
    ZelStringConstructCStr(&id, "5", allocator);
    ZelSourceConstruct(&source, 0, &id, allocator);
    ZelStringDestruct(&id);
    // The same SSRC and payload type are set in the hand-made header below, so both variants send
    // packets of the same stream.
    source.ssrcs.begin->ssrc = 5;
    uint32_t status = 0;
    ZelClientSender* client = ZelClientMediaSessionRegisterLocalSource(&s, &source, 0, &status);
    if (client == NULL)
        state.SkipWithError("no sender");
    else
        client->payloadType = 96;
    // This points into the session's own list, so it holds only while that list is unchanged. It
    // is the connection of the session that the sender was registered with.
    ZelMediaConnection* connection = &s.connections.begin->connection;

    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, kPayload, allocator);
    ZelDataBufferSetSize(&payload, kPayload);
    memset(payload.data, 0x55, kPayload);
    ZelClientSenderFrameInfo info = {};
    // 320 bytes of 16-bit samples are 160 samples, so the timestamp moves by 160 a packet, as in
    // the other branch.
    info.timestampIncrement = 160;
    info.captureTime = ZEL_TIME_INFINITE;
    info.cachePacket = 1;
    info.protectionClass = 1;
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, allocator);
    header.payloadType = 96;
    header.ssrc = 5;
    ZelDataBuffer extension;
    ZelDataBufferConstruct(&extension, 32, allocator);
    uint64_t sent = 0;
    for (auto _ : state)
    {
        if (sender)
            sent += client != NULL && ZelClientSenderSendEncodedFrame(client, &payload, &info, NULL, ZEL_FALSE) != 0;
        else
        {
            // The sender makes its next header itself; here the loop must advance number and
            // timestamp by hand.
            header.sequenceNumber++;
            header.timestamp += 160;
            // The energy element is appended, so without this reset the extension would grow with
            // each packet.
            ZelDataBufferSetSize(&extension, 0);
            ZelMediaConnectionAppendEnergyExtension(20, ZEL_TRUE, &extension,
                                                    ZelMediaConnectionGetExtensionId(connection,
                                                                                     ZEL_MEDIACONNECTION_EXT_Energy));
            sent += ZelMediaConnectionSendRtp(connection, &header, &extension, &payload, ZEL_TIME_INFINITE, 1, &s.aba,
                                              NULL) != 0;
        }
    }
    state.counters["rate"] = benchmark::Counter((double)sent, benchmark::Counter::kIsRate);
    // Each iteration sends one packet, so a smaller count means a send failed. The run is then
    // marked as an error, and the reporter leaves it out of the ratios.
    if ((int64_t)sent != (int64_t)state.iterations())
        state.SkipWithError("a send failed");

    ZelDataBufferDestruct(&extension);
    ZelRtpHeaderDestruct(&header);
    ZelDataBufferDestruct(&payload);
    ZelSourceDestruct(&source);
    // Teardown goes from the top down: the sources leave the session, the session stops and is
    // destructed, and then the loop stops. The loop is destructed after the transport, which was
    // built on its socket engine.
    ZelClientMediaSessionUnregisterAllLocalSources(&s);
    ZelClientMediaSessionStop(&s);
    ZelClientMediaSessionDestruct(&s);
    ZelVectorDestruct(&remote);
    ZelVectorDestruct(&local);
    close(sink);
    ZelSocketTimerLoopStop(&loop);
    ZelUdpTransportDestruct(&udp);
    ZelSocketTimerLoopDestruct(&loop);
    ZelIceModuleUninitialize();
    ZelStunModuleUninitialize();
    ZelClientUninitialize();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Rates are taken over wall-clock time instead of the CPU time of the calling thread.
    benchmark::RegisterBenchmark("Send/Sender", Send, true)->UseRealTime();
    benchmark::RegisterBenchmark("Send/Connection", Send, false)->UseRealTime();
    bench::RatioReporter reporter("Sender", "Connection", "media connection", "rate");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("(encoded audio packets of %u payload bytes sent per second, each with the energy element)\n", kPayload);
    benchmark::Shutdown();
    return 0;
}
