/* The tokenizer beside libexpat on the same documents, with handlers that only count, and the ratio
   of their rates. Above 1 the tokenizer is faster. */
#include "bench/BenchSupport.h"
#include "bench/ExpatReference.h"
#include "xml/ZelXmlParser.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

/* Stanzas, envelopes and configuration documents in turn, inside one document element. */
std::string MakeDocument(size_t size)
{
    // Each piece is a complete, balanced element, so pieces can follow one another in any order
    // and number inside the root. Between them they cover entities, namespaces, a comment, a CDATA
    // section, empty elements, many short attributes and a longer run of text.
    static const char* pieces[] = {
        "<message to='user@example.com/res' from='room@conference.example.com/alice' type='groupchat' "
        "id='m1'><body>Hello everyone, the slides are shared &amp; the recording is on.</body>"
        "<thread>t-8812</thread></message>\n",
        "<presence from='bob@example.com/laptop'><show>away</show><status>In a meeting</status>"
        "<priority>5</priority><c xmlns='http://jabber.org/protocol/caps' hash='sha-1' node='n' "
        "ver='QgayPKawpkPSDYmwT/WM94uAlu0='/></presence>\n",
        "<iq type='set' id='j1'><jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s1'>"
        "<content creator='initiator' name='video'><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
        "media='video'><payload-type id='96' name='VP8' clockrate='90000'/><payload-type id='97' "
        "name='H264' clockrate='90000'><parameter name='profile-level-id' value='42e01f'/></payload-type>"
        "</description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='asd88fgpdd777uzjYhagZg' "
        "ufrag='8hhy'><candidate component='1' foundation='1' generation='0' id='c1' ip='192.0.2.1' "
        "network='1' port='8998' priority='2130706431' protocol='udp' type='host'/></transport>"
        "</content></jingle></iq>\n",
        "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body>"
        "<GetConferenceResponse xmlns='urn:portal'><!-- cached --><Conference id='4711'>"
        "<Name>Weekly sync</Name><Description><![CDATA[Agenda: <b>status</b> & plans]]></Description>"
        "<Participants count='3'><Participant role='host'>Alice</Participant><Participant>Bob</Participant>"
        "<Participant>Carol &lt;guest&gt;</Participant></Participants></Conference>"
        "</GetConferenceResponse></soap:Body></soap:Envelope>\n",
        "<props><prop name='video.maxWidth' value='1280'/><prop name='video.maxHeight' value='720'/>"
        "<prop name='audio.codec' value='opus'/><note>Lorem ipsum dolor sit amet, consectetur adipiscing "
        "elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, "
        "quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat.</note></props>\n",
    };
    std::string doc = "<?xml version='1.0' encoding='UTF-8'?>\n<root>\n";
    // The size must be at least 200, because the subtraction is unsigned. Whole pieces are added
    // until the text reaches size - 200, so the length is approximate: for 65536 the loop stops at
    // the first piece that brings it to 65336 or more, and may end above the requested size.
    for (size_t i = 0; doc.size() < size - 200; ++i)
        doc += pieces[i % (sizeof(pieces) / sizeof(pieces[0]))];
    return doc + "</root>\n";
}

using Counts = bench::XmlCounts;

// The handlers find their counters through userContext, which must point to a Counts for as long
// as the parser is used.
ZelBool OnStart(ZelXmlParser* p, const ZelString*)
{
    static_cast<Counts*>(p->userContext)->elements++;
    return ZEL_TRUE;
}
ZelBool OnAttribute(ZelXmlParser* p, const ZelString*, const ZelString*)
{
    static_cast<Counts*>(p->userContext)->attributes++;
    return ZEL_TRUE;
}
ZelBool OnText(ZelXmlParser* p, const ZelString* t)
{
    // Adding sizes rather than counting calls gives the same total however the text is divided
    // between calls.
    static_cast<Counts*>(p->userContext)->textBytes += t->size;
    return ZEL_TRUE;
}
// Does no work, but having it set for two events means the tokenizer's calls for them are part of
// the measured time.
ZelBool OnOther(ZelXmlParser*, const ZelString*)
{
    return ZEL_TRUE;
}

void BM_Tokenizer(benchmark::State& state)
{
    // BM_Expat asks for its document with the same generator and size, so both parsers read
    // identical bytes.
    const std::string& doc = bench::Document<MakeDocument>(state.range(0));
    Counts counts;
    ZelXmlParser parser;
    // The parser is built once outside the loop and reused, so its construction and the setting of
    // handlers are not timed.
    ZelXmlParserConstruct(&parser, ZEL_XML_TAB_WIDTH_DEFAULT, &counts, ZelAllocatorGetDefault());
    ZelXmlParserSetStartElementHandler(&parser, OnStart);
    ZelXmlParserSetAttributeHandler(&parser, OnAttribute);
    ZelXmlParserSetCharacterDataHandler(&parser, OnText);
    ZelXmlParserSetEndOfStartElementHandler(&parser, OnOther);
    ZelXmlParserSetEndElementHandler(&parser, OnOther);
    for (auto _ : state)
    {
        // Each parse gets a new source so that it starts at the first byte again.
        ZelXmlMemorySource memory;
        ZelXmlMemorySourceConstruct(&memory, doc.data(), doc.size(), ZEL_FALSE);
        if (!ZelXmlParserParse(&parser, &memory.source))
            state.SkipWithError(ZelStringCStr(&parser.error));
    }
    benchmark::DoNotOptimize(counts);
    // The real document length is used, not the requested size, which it only approximates.
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
    ZelXmlParserDestruct(&parser);
}
// The sizes are 64 KiB and 1 MiB. BM_Expat must be given the same ones, or a result would have no
// counterpart to form a ratio with.
BENCHMARK(BM_Tokenizer)->Arg(64 << 10)->Arg(1 << 20);

void BM_Expat(benchmark::State& state)
{
    bench::ParseWithExpat(state, bench::Document<MakeDocument>(state.range(0)));
}
BENCHMARK(BM_Expat)->Arg(64 << 10)->Arg(1 << 20);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // These strings have to follow the function names above, since the benchmarks are registered
    // under them.
    bench::RatioReporter reporter("BM_Tokenizer", "BM_Expat", "expat");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
