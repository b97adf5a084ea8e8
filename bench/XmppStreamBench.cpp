/* A client stream of typical stanzas (chat messages with chat states and receipts, presences with
   show, status and room items, roster and discovery results, pings) read through the primed root with
   hooks that take each stanza as it completes, as the protocol stream reads, beside libexpat reading
   the same bytes with handlers that only count; then single stanzas of 200 to 500 bytes fed one by one
   to a root primed with the stream's start, as a client meets them, beside expat fed the same pieces.
   The closing ratio is ours over expat; above 1 we are faster. */
#include "bench/BenchSupport.h"
#include "bench/ExpatReference.h"
#include "schemas/XmppRoot/ZelSchemaXmppRoot.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{

const char* const kStanzas_[] = {
    "<message from='juliet@capulet.lit/balcony' to='romeo@montague.lit' type='chat' id='m%'><body>Wherefore art "
    "thou, Romeo? (%)</body><active xmlns='http://jabber.org/protocol/chatstates'/><request xmlns='urn:xmpp:receipts'/>"
    "</message>",
    "<presence from='nurse@capulet.lit/chamber' id='p%'><show>away</show><status>with the lady %</status>"
    "<priority>5</priority></presence>",
    "<presence from='room@conference.capulet.lit/nick%' to='romeo@montague.lit/orchard'><x "
    "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' role='participant'/></x></presence>",
    "<iq from='capulet.lit' to='romeo@montague.lit/orchard' id='r%' type='result'><query xmlns='jabber:iq:roster'>"
    "<item jid='juliet@capulet.lit' name='Juliet' subscription='both'><group>Capulets</group></item>"
    "<item jid='nurse@capulet.lit' subscription='to'/></query></iq>",
    "<iq from='capulet.lit' to='romeo@montague.lit/orchard' id='d%' type='result'><query "
    "xmlns='http://jabber.org/protocol/disco#info'><identity category='server' type='im' name='Capulet'/>"
    "<feature var='urn:xmpp:ping'/><feature var='jabber:iq:roster'/></query></iq>",
    "<iq from='capulet.lit' to='romeo@montague.lit/orchard' id='s%' type='get'><ping xmlns='urn:xmpp:ping'/></iq>",
    "<message from='romeo@montague.lit/orchard' to='juliet@capulet.lit' type='chat' id='c%'><composing "
    "xmlns='http://jabber.org/protocol/chatstates'/></message>",
};

const char* const kStreamStart_ = "<root xmlns='" ZEL_XMPP_ROOT_NS "'><stream:stream xmlns='jabber:client' "
                                  "xmlns:stream='http://etherx.jabber.org/streams' from='capulet.lit' id='s1' "
                                  "version='1.0'>";

std::string Stanza_(size_t i)
{
    std::string stanza = kStanzas_[i % (sizeof kStanzas_ / sizeof kStanzas_[0])], n = std::to_string(i);
    for (size_t at = stanza.find('%'); at != std::string::npos; at = stanza.find('%', at + n.size()))
        stanza.replace(at, 1, n);
    return stanza;
}

std::string WriteStream_(size_t count)
{
    std::string text = kStreamStart_;
    for (size_t i = 0; i < count; ++i)
        text += Stanza_(i);
    return text + "</stream:stream></root>";
}

/* The stanzas of 200 to 500 bytes, numbered as the stream numbers them. */
const std::vector<std::string>& SingleStanzas_()
{
    static const std::vector<std::string> stanzas = []
    {
        std::vector<std::string> kept;
        for (size_t i = 0; i < 2 * sizeof kStanzas_ / sizeof kStanzas_[0]; ++i)
            if (std::string s = Stanza_(i); s.size() >= 200 && s.size() <= 500)
                kept.push_back(s);
        return kept;
    }();
    return stanzas;
}

/* Each stanza goes to the reader and is kept out of the stream value, as the protocol stream does. */
void TakeStanza_(ZelXsdParser*, const char*, const char*, const char*, void*, ZelBool* store, void* user)
{
    ++*static_cast<size_t*>(user);
    *store = ZEL_FALSE;
}

void BM_RootParse(benchmark::State& state)
{
    static bool initialized = ZelXmlInitialize();
    const std::string& doc = bench::Document<WriteStream_>(state.range(0));
    size_t stanzas = 0;
    for (auto _ : state)
    {
        ZelXsdParser parser;
        ZelXsdParserConstruct(&parser, ZelXmppRootGetSchema(), 0, ZelAllocatorGetDefault());
        ZelXsdParserSetLenient(&parser, 1);
        ZelXsdParserSetUserData(&parser, &stanzas);
        for (const char* name : {"message", "presence", "iq"})
            ZelXsdParserSetElementHook(&parser, name, "jabber:client", TakeStanza_);
        ZelSharedPtr* root = static_cast<ZelSharedPtr*>(ZelXsdParserParse(&parser, doc.data(), doc.size()));
        ZelXsdParserDestruct(&parser);
        if (root == NULL || !initialized)
        {
            state.SkipWithError("the stream did not parse");
            break;
        }
        ZelXsdBindingDelete(root);
    }
    if (stanzas != (size_t)state.range(0) * state.iterations())
        state.SkipWithError("not every stanza reached the hook");
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
    bench::CountingAllocator counting;
    state.counters["allocs/doc"] = counting.blocks(
        [&]
        {
            ZelXsdParser parser;
            ZelXsdParserConstruct(&parser, ZelXmppRootGetSchema(), 0, counting.get());
            ZelXsdParserSetLenient(&parser, 1);
            ZelXsdParserSetUserData(&parser, &stanzas);
            for (const char* name : {"message", "presence", "iq"})
                ZelXsdParserSetElementHook(&parser, name, "jabber:client", TakeStanza_);
            ZelSharedPtr* root = static_cast<ZelSharedPtr*>(ZelXsdParserParse(&parser, doc.data(), doc.size()));
            ZelXsdParserDestruct(&parser);
            if (root != NULL)
                ZelXsdBindingDelete(root);
        });
}
BENCHMARK(BM_RootParse)->Arg(100);

/* A parser primed with the stream's start, fed one stanza at a time, as a client reads them. */
ZelBool PrimeStream_(ZelXsdParser* parser, ZelXmlMemorySource* source, size_t* taken, ZelAllocator* allocator)
{
    ZelXsdParserConstruct(parser, ZelXmppRootGetSchema(), 0, allocator);
    ZelXsdParserSetLenient(parser, 1);
    ZelXsdParserSetUserData(parser, taken);
    for (const char* name : {"message", "presence", "iq"})
        ZelXsdParserSetElementHook(parser, name, "jabber:client", TakeStanza_);
    ZelXmlMemorySourceConstruct(source, kStreamStart_, strlen(kStreamStart_), ZEL_TRUE);
    return ZelXsdParserParseMore(parser, &source->source);
}

ZelBool FeedStanzas_(ZelXsdParser* parser, ZelXmlMemorySource* source, int64_t* bytes)
{
    for (const std::string& stanza : SingleStanzas_())
    {
        ZelXmlMemorySourceSetData(source, stanza.data(), stanza.size());
        if (!ZelXsdParserParseMore(parser, &source->source))
            return ZEL_FALSE;
        *bytes += (int64_t)stanza.size();
    }
    return ZEL_TRUE;
}

void BM_RootParseStanzas(benchmark::State& state)
{
    static bool initialized = ZelXmlInitialize();
    size_t taken = 0;
    int64_t bytes = 0;
    ZelXsdParser parser;
    ZelXmlMemorySource source;
    if (!PrimeStream_(&parser, &source, &taken, ZelAllocatorGetDefault()) || !initialized)
        state.SkipWithError("the stream did not start");
    for (auto _ : state)
        if (!FeedStanzas_(&parser, &source, &bytes))
        {
            state.SkipWithError("a stanza did not parse");
            break;
        }
    ZelXsdParserDestruct(&parser);
    if (taken != SingleStanzas_().size() * state.iterations())
        state.SkipWithError("not every stanza reached the hook");
    state.SetBytesProcessed(bytes);
    // Blocks one stanza asks for once the parser is warm.
    bench::CountingAllocator counting;
    PrimeStream_(&parser, &source, &taken, counting.get());
    FeedStanzas_(&parser, &source, &bytes);
    state.counters["allocs/stanza"] =
        counting.blocks([&] { FeedStanzas_(&parser, &source, &bytes); }) / (double)SingleStanzas_().size();
    ZelXsdParserDestruct(&parser);
}
BENCHMARK(BM_RootParseStanzas)->Name("BM_RootParse/stanzas");

void BM_Expat(benchmark::State& state)
{
    bench::ParseWithExpat(state, bench::Document<WriteStream_>(state.range(0)));
}
BENCHMARK(BM_Expat)->Arg(100);

void BM_ExpatStanzas(benchmark::State& state)
{
    bench::ParsePiecesWithExpat(state, kStreamStart_, SingleStanzas_());
}
BENCHMARK(BM_ExpatStanzas)->Name("BM_Expat/stanzas");

} // namespace

int main(int argc, char** argv)
{
    return bench::RunInterleavedRatios(argc, argv, "BM_RootParse", "BM_Expat", "expat");
}
