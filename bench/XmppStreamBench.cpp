/* A client stream of typical stanzas (chat messages with chat states and receipts, presences with
   show, status and room items, roster and discovery results, pings) read through the primed root with
   hooks that take each stanza as it completes, as the protocol stream reads, beside libexpat reading
   the same bytes with handlers that only count. The closing ratio is ours over expat; above 1 we are
   faster. */
#include "bench/BenchSupport.h"
#include "bench/ExpatReference.h"
#include "schemas/XmppRoot/ZelSchemaXmppRoot.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <benchmark/benchmark.h>

#include <string>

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

std::string WriteStream_(size_t count)
{
    std::string text = "<root xmlns='" ZEL_XMPP_ROOT_NS "'><stream:stream xmlns='jabber:client' "
                       "xmlns:stream='http://etherx.jabber.org/streams' from='capulet.lit' id='s1' version='1.0'>";
    for (size_t i = 0; i < count; ++i)
    {
        std::string stanza = kStanzas_[i % (sizeof kStanzas_ / sizeof kStanzas_[0])], n = std::to_string(i);
        for (size_t at = stanza.find('%'); at != std::string::npos; at = stanza.find('%', at + n.size()))
            stanza.replace(at, 1, n);
        text += stanza;
    }
    return text + "</stream:stream></root>";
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
}
BENCHMARK(BM_RootParse)->Arg(100);

void BM_Expat(benchmark::State& state)
{
    bench::ParseWithExpat(state, bench::Document<WriteStream_>(state.range(0)));
}
BENCHMARK(BM_Expat)->Arg(100);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("BM_RootParse", "BM_Expat", "expat");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
