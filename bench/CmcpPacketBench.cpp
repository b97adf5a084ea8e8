/* A conference-control packet of one request with 50 commands, as the protocol layer writes it with
   short names: our binding parsing it into values and writing it back, beside libexpat reading the
   same bytes with handlers that only count. The closing ratio is parse over expat; above 1 we are
   faster. */
#include "bench/BenchSupport.h"
#include "bench/ExpatReference.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>

namespace
{

/* The bodies a member and its conference exchange most, in turn. */
const char* const kBodies_[] = {
    "<conferenceJoin gm=\"noGen\" hidden=\"false\"><conference>room-%</conference><meshId>m</meshId>"
    "<displayText>Member % &amp; guest</displayText></conferenceJoin>",
    "<conferenceShow><sourceId>cam-%</sourceId><state>on</state></conferenceShow>",
    "<conferenceShowSelected><video policy=\"Show Self\"><generation id=\"0\" state=\"on\"></generation>"
    "<generation id=\"1\" state=\"off\"></generation><block id=\"p%\" on=\"true\"></block></video>"
    "<audio><count>3</count><policy>loudestSpeaker</policy></audio></conferenceShowSelected>",
    "<subscribe><resource>sip:user%@example.com</resource><package>participant</package>"
    "<duration>3600</duration></subscribe>",
    "<notify><resource>sip:user%@example.com</resource><package>participant</package><event><p:roster "
    "xmlns:p=\"urn:p\" version=\"%\"><p:user id=\"%\">User</p:user></p:roster></event><eTag>dummyEtag</eTag></notify>",
    "<conferenceLeave><conference>room-%</conference><reason>903</reason></conferenceLeave>",
};

// Builds a packet with count commands from the bodies above, then parses it and writes it out
// again, so that the benchmarks read the bytes our own writer produces. It is passed to
// bench::Document, which calls it once per size and keeps the text, so none of this is timed.
std::string WritePacket_(size_t count)
{
    std::string text = "<packet xmlns=\"" ZEL_CMCP_NAMESPACE "\" srcUri=\"sip:a@example.com\" dstUri=\"sip:conf@"
                       "example.com\" version=\"2\"><request transactionId=\"17\"><commands version=\"5\">"
                       "<from>sip:a@example.com</from>";
    for (size_t i = 0; i < count; ++i)
    {
        // The bodies repeat every six commands: command 7 takes the second one and names its
        // source cam-7. With 50 commands the first two bodies appear nine times, the others eight.
        std::string body = kBodies_[i % (sizeof kBodies_ / sizeof kBodies_[0])], n = std::to_string(i);
        // Each % becomes the command's number, so the values differ between commands; the search
        // goes on behind the inserted digits.
        for (size_t at = body.find('%'); at != std::string::npos; at = body.find('%', at + n.size()))
            body.replace(at, 1, n);
        text += "<command><dialogId xmlns=\"https://quilo.example/ns/ZelProtocol.xsd\"><local>" + n +
                "</local></dialogId>" + body + "</command>";
    }
    text += "</commands></request></packet>";
    ZelSharedPtr* packet = ZelCmcpPacketParseDefault(text.data(), text.size(), ZelAllocatorGetDefault());
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    // Without a valid document there is nothing to measure, so a failed round trip ends the
    // program.
    if (packet == NULL || !ZelCmcpPacketWriteDocument(packet, 1, &out))
        abort();
    // The text is copied by its length before the string and packet that made it are released.
    std::string written(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    ZelCmcpPacketFree(packet);
    return written;
}

void BM_PacketParse(benchmark::State& state)
{
    // The library calls this function several times while it settles on an iteration count and for
    // repetitions; the static makes the schema initialization happen once for this function.
    static bool initialized = ZelCmcpXsdInitialize();
    const std::string& doc = bench::Document<WritePacket_>(state.range(0));
    for (auto _ : state)
    {
        ZelSharedPtr* packet = ZelCmcpPacketParseDefault(doc.data(), doc.size(), ZelAllocatorGetDefault());
        if (packet == NULL || !initialized)
        {
            state.SkipWithError("the packet did not parse");
            break;
        }
        // Freeing lies inside the loop, so the time covers the whole life of a packet: building
        // the values and releasing them.
        ZelCmcpPacketFree(packet);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
    // The blocks are counted in one extra parse after the timed loop, so the counting allocator
    // does not affect the speed. The packet is freed inside the lambda, while that allocator still
    // exists.
    bench::CountingAllocator counting;
    state.counters["allocs/doc"] = counting.blocks(
        [&]
        {
            if (ZelSharedPtr* packet = ZelCmcpPacketParseDefault(doc.data(), doc.size(), counting.get()))
                ZelCmcpPacketFree(packet);
        });
}
BENCHMARK(BM_PacketParse)->Arg(50);

void BM_PacketWrite(benchmark::State& state)
{
    static bool initialized = ZelCmcpXsdInitialize();
    const std::string& doc = bench::Document<WritePacket_>(state.range(0));
    ZelSharedPtr* packet = ZelCmcpPacketParseDefault(doc.data(), doc.size(), ZelAllocatorGetDefault());
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    for (auto _ : state)
    {
        // The string is emptied but kept across iterations, so each pass starts from an empty
        // output without constructing a new string.
        ZelStringClear(&out);
        if (packet == NULL || !initialized || !ZelCmcpPacketWriteDocument(packet, 1, &out))
        {
            state.SkipWithError("the packet could not be written");
            break;
        }
    }
    // The document came from this same writer with the same argument, so its size serves as the
    // bytes written per iteration.
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
    ZelStringDestruct(&out);
    if (packet != NULL)
        ZelCmcpPacketFree(packet);
}
BENCHMARK(BM_PacketWrite)->Arg(50);

void BM_Expat(benchmark::State& state)
{
    // The same function and size name the same stored document, so expat reads exactly the bytes
    // that BM_PacketParse does.
    bench::ParseWithExpat(state, bench::Document<WritePacket_>(state.range(0)));
}
BENCHMARK(BM_Expat)->Arg(50);

} // namespace

int main(int argc, char** argv)
{
    // BM_PacketParse/50 is paired with BM_Expat/50. BM_PacketWrite has no counterpart, so it shows
    // up in the console report but not in the ratio table.
    return bench::RunInterleavedRatios(argc, argv, "BM_PacketParse", "BM_Expat", "expat");
}
