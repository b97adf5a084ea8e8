/* The tokenizer beside libexpat on the same documents, with handlers that only count, and the ratio
   of their times. Above 1 the tokenizer is faster. */
#include "xml/ZelXmlParser.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <map>
#include <stdio.h>
#include <string>

namespace
{

/* Stanzas, envelopes and configuration documents in turn, inside one document element. */
std::string MakeDocument(size_t size)
{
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
    for (size_t i = 0; doc.size() < size - 200; ++i)
        doc += pieces[i % (sizeof(pieces) / sizeof(pieces[0]))];
    return doc + "</root>\n";
}

const std::string& Document(int64_t size)
{
    static std::map<int64_t, std::string> docs;
    auto it = docs.find(size);
    if (it == docs.end())
        it = docs.emplace(size, MakeDocument((size_t)size)).first;
    return it->second;
}

struct Counts
{
    size_t elements = 0, attributes = 0, textBytes = 0;
};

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
    static_cast<Counts*>(p->userContext)->textBytes += t->size;
    return ZEL_TRUE;
}
ZelBool OnOther(ZelXmlParser*, const ZelString*)
{
    return ZEL_TRUE;
}

void BM_Tokenizer(benchmark::State& state)
{
    const std::string& doc = Document(state.range(0));
    Counts counts;
    ZelXmlParser parser;
    ZelXmlParserConstruct(&parser, ZEL_XML_TAB_WIDTH_DEFAULT, &counts, ZelAllocatorGetDefault());
    ZelXmlParserSetStartElementHandler(&parser, OnStart);
    ZelXmlParserSetAttributeHandler(&parser, OnAttribute);
    ZelXmlParserSetCharacterDataHandler(&parser, OnText);
    ZelXmlParserSetEndOfStartElementHandler(&parser, OnOther);
    ZelXmlParserSetEndElementHandler(&parser, OnOther);
    for (auto _ : state)
    {
        ZelXmlMemorySource memory;
        ZelXmlMemorySourceConstruct(&memory, doc.data(), doc.size(), ZEL_FALSE);
        if (!ZelXmlParserParse(&parser, &memory.source))
            state.SkipWithError(ZelStringCStr(&parser.error));
    }
    benchmark::DoNotOptimize(counts);
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
    ZelXmlParserDestruct(&parser);
}
BENCHMARK(BM_Tokenizer)->Arg(64 << 10)->Arg(1 << 20);

void BM_Expat(benchmark::State& state)
{
    const std::string& doc = Document(state.range(0));
    Counts counts;
    XML_Parser parser = XML_ParserCreate(NULL);
    for (auto _ : state)
    {
        XML_ParserReset(parser, NULL);
        XML_SetUserData(parser, &counts);
        XML_SetElementHandler(
            parser,
            [](void* u, const XML_Char*, const XML_Char** atts) {
                Counts* c = static_cast<Counts*>(u);
                c->elements++;
                for (int i = 0; atts[i]; i += 2)
                    c->attributes++;
            },
            [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(parser, [](void* u, const XML_Char*, int len) {
            static_cast<Counts*>(u)->textBytes += (size_t)len;
        });
        if (XML_Parse(parser, doc.data(), (int)doc.size(), 1) != XML_STATUS_OK)
            state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
    }
    benchmark::DoNotOptimize(counts);
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
    XML_ParserFree(parser);
}
BENCHMARK(BM_Expat)->Arg(64 << 10)->Arg(1 << 20);

/* Keeps each run's time per iteration so that the ratios can be printed at the end. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"65536", "1048576"})
    {
        auto ours = reporter.times.find(std::string("BM_Tokenizer/") + size);
        auto expat = reporter.times.find(std::string("BM_Expat/") + size);
        if (ours != reporter.times.end() && expat != reporter.times.end())
            printf("%s-byte document: expat time / tokenizer time = %.2f\n", size, expat->second / ours->second);
    }
    benchmark::Shutdown();
    return 0;
}
