/*
 * Turns the bytes of an XMPP connection into calls on its signaling connection, and writes the
 * stream-level answers and errors. A read enters at ZelXmppProtocolStreamProcessData, loses its
 * XML declarations in FeedFiltered_, and goes through Feed_ in steps to the parser, whose
 * callbacks sort elements by namespace and name. IQs go to the remote's transactions, while other
 * stanzas and login steps go to the connection, entered under a guard. The flags failed and
 * resetRequested stop delivery for the rest of a read. Prime_ must run on a fresh or reset parser
 * before peer input reaches it.
 */
#include "xmpp/ZelXmppProtocol.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "schemas/XmppClient/ZelSchemaXmppClient.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppFraming/ZelSchemaXmppFraming.h"
#include "schemas/XmppRoot/ZelSchemaXmppRoot.h"
#include "schemas/XmppSasl/ZelSchemaXmppSasl.h"
#include "schemas/XmppStreams/ZelSchemaXmppStreams.h"
#include "signaling/ZelSignaling.h"
#include "signaling/ZelStackConnection.h"
#include "transport/Platform/ZelCryptoPlatform.h"
#include "xmpp/ZelXmppSasl.h"
#include "xmpp/ZelXmppSignalingConnection.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

// These are macros and not constants because FailStream_ joins some of them with neighbouring
// literals at compile time.
#define STREAMS_NS_ "http://etherx.jabber.org/streams"
#define FRAMING_NS_ "urn:ietf:params:xml:ns:xmpp-framing"
#define TLS_NS_ "urn:ietf:params:xml:ns:xmpp-tls"
#define SASL_NS_ "urn:ietf:params:xml:ns:xmpp-sasl"
#define CLIENT_NS_ "jabber:client"
#define SERVER_NS_ "jabber:server"
#define COMPONENT_NS_ "jabber:component:accept"

/* Bytes fed to the parser at once, so that the element size is checked often enough. */
#define FEED_STEP_ 65536u
#define STREAM_ERRORS_NS_ "urn:ietf:params:xml:ns:xmpp-streams"
/* Open elements of the tokenizer at stream level: the primed root and the stream. */
#define STREAM_DEPTH_ 2u

/* ---- Messages ---- */

static ZelBool IqWrite_(ZelTransactionMessage* message, ZelString* output)
{
    // The cast from the base pointer holds only while base stays the first member of
    // ZelXmppIqMessage. The other plug-in functions here rely on the same layout.
    return ZelXmppClientIqWrite(&reinterpret_cast<ZelXmppIqMessage*>(message)->iq, 0, output);
}

// Keeps the number in two places: as an integer for matching, and as decimal text in the iq's id,
// which the peer sends back. ResponseGetNumber_ reverses the text form, so both must use plain
// decimal.
static void RequestSetNumber_(ZelTransactionMessage* message, uint32_t number)
{
    ZelXmppIqMessage* m = reinterpret_cast<ZelXmppIqMessage*>(message);
    // The largest 32-bit number, 4294967295, takes ten digits and a terminator, so 16 bytes cannot
    // be exceeded.
    char id[16];
    snprintf(id, sizeof id, "%u", number);
    m->number = number;
    ZelXmppIqSetId(&m->iq, id);
}

static uint32_t RequestGetNumber_(ZelTransactionMessage* message)
{
    return reinterpret_cast<ZelXmppIqMessage*>(message)->number;
}

// Deliberately empty: a response carries the id of the request it answers, and writing a number
// here would break that link.
static void ResponseSetNumber_(ZelTransactionMessage*, uint32_t)
{
}

/* XMPP ids are text: one that is not a plain decimal number matches no request. */
static uint32_t ResponseGetNumber_(ZelTransactionMessage* message)
{
    const ZelString* id = ZelXmppIqGetId(&reinterpret_cast<ZelXmppIqMessage*>(message)->iq);
    // Ten digits are enough for any 32-bit number. The cap also bounds the sum below at
    // 9999999999, so the 64-bit value cannot overflow before the range check.
    if (id == NULL || id->size == 0 || id->size > 10)
        return 0;
    uint64_t value = 0;
    for (uint32_t i = 0; i < id->size; ++i)
    {
        char c = ZelStringCStr(id)[i];
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (uint64_t)(c - '0');
    }
    // The id "4294967295" gives that number, while "4294967296" has ten digits too but is out of
    // range and gives 0, the value used for no match.
    return value > 0xFFFFFFFFull ? 0 : (uint32_t)value;
}

// Both tables write the iq in the same way and differ in where the number comes from: a request's
// is the stored field, a response's is read from the id on each call.
static const ZelTransactionMessagePlugIn kRequestPlugIn_ = {IqWrite_, RequestSetNumber_, RequestGetNumber_};
static const ZelTransactionMessagePlugIn kResponsePlugIn_ = {IqWrite_, ResponseSetNumber_, ResponseGetNumber_};

// Stores the number in the message only and leaves the iq's id alone, so an incoming request keeps
// the id its sender chose. Returns NULL when the iq cannot be held, in which case
// ZelXmppIqMessageDestruct is not to be called.
ZelXmppIqMessage* ZelXmppIqMessageConstructRequest(ZelXmppIqMessage* m, const ZelSharedPtr* iq, uint32_t number)
{
    m->base.plugIn = &kRequestPlugIn_;
    m->number = number;
    return ZelSharedPtrConstructCopy(&m->iq, iq) != NULL ? m : NULL;
}

ZelXmppIqMessage* ZelXmppIqMessageConstructResponse(ZelXmppIqMessage* m, const ZelSharedPtr* iq)
{
    m->base.plugIn = &kResponsePlugIn_;
    // This field is not consulted for a response, since its plug-in reads the number from the iq's
    // id.
    m->number = 0;
    return ZelSharedPtrConstructCopy(&m->iq, iq) != NULL ? m : NULL;
}

void ZelXmppIqMessageDestruct(ZelXmppIqMessage* m)
{
    // Releases the iq but not the message's own memory, which in ZelXmppProtocolStreamProcessIq is
    // on the stack.
    ZelSharedPtrDestruct(&m->iq);
}

/* ---- Text helpers ---- */

ZelBool ZelXmppProtocolAppendEscaped(ZelString* output, const char* text, size_t length)
{
    // Appends to what output already holds. Both kinds of quote are escaped, so the result fits
    // element text and attribute values alike: a<b becomes a&lt;b. On failure the output keeps the
    // part written so far.
    for (size_t i = 0; i < length; ++i)
    {
        const char* entity = NULL;
        switch (text[i])
        {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        default: break;
        }
        if ((entity != NULL ? ZelStringAppendCStr(output, entity) : ZelStringAppendChar(output, text[i])) == NULL)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Elements whose text is a secret or made from one. */
static const char* const kSecretElements_[] = {"auth",          "response",      "challenge", "success", "handshake",
                                               "access_token", "refresh_token", "password"};

// Tells whether a start tag of a secret element begins at the '<' at position at. The name must be
// followed by a delimiter, so "<authority>" does not match auth. An end tag does not match either,
// because its '/' comes straight after the '<'.
static size_t SecretAt_(const char* text, size_t length, size_t at, size_t* nameLength)
{
    for (const char* name : kSecretElements_)
    {
        size_t n = strlen(name);
        // The strict bound leaves room for the delimiter after the name, which the next test
        // reads.
        if (at + 1 + n < length && memcmp(text + at + 1, name, n) == 0 &&
            (text[at + 1 + n] == '>' || text[at + 1 + n] == ' ' || text[at + 1 + n] == '/' ||
             text[at + 1 + n] == '\t' || text[at + 1 + n] == '\r' || text[at + 1 + n] == '\n'))
        {
            *nameLength = n;
            return 1;
        }
    }
    return 0;
}

/* A data-form field whose values are secret: a room password, or any private text. */
static bool SecretFieldAt_(const char* text, size_t length, size_t at, size_t* tagEnd)
{
    // Seven bytes are "<field" and the white space that must follow it. Without that last test a
    // longer name such as "<fields" would pass.
    if (at + 7 > length || memcmp(text + at, "<field", 6) != 0 ||
        (text[at + 6] != ' ' && text[at + 6] != '\t' && text[at + 6] != '\r' && text[at + 6] != '\n'))
        return false;
    const char* close = static_cast<const char*>(memchr(text + at, '>', length - at));
    if (close == NULL)
        return false;
    // The search covers the whole start tag, so the marks are found in any attribute and with
    // either kind of quote. The view ends before the '>', which keeps the field's content out of
    // the search.
    const std::string_view tag(text + at, (size_t)(close - (text + at)));
    *tagEnd = (size_t)(close - text) + 1;
    return tag.find("roomsecret") != std::string_view::npos || tag.find("text-private") != std::string_view::npos;
}

/* Every value of the secret field whose start tag ends at tagEnd shows as its length; a cut text
   hides all after the start tag. Returns where the copy goes on. */
static size_t AppendSecretField_(const char* text, size_t length, size_t tagEnd, size_t copied, ZelString* output,
                                 bool* ok)
{
    // Positions in rest count from tagEnd, while copied and the returned value count from the
    // start of text. Take "<value>abc</value></field>" as rest: start is 7 and end is 10, so
    // "<value>[3 bytes]" is written and tagEnd + 10 is returned. The caller then copies on from
    // "</value>".
    const std::string_view rest(text + tagEnd, length - tagEnd);
    const size_t fieldEnd = rest.find("</field>");
    *ok = ZelStringAppendCStrLen(output, text + copied, (uint32_t)(tagEnd - copied)) != NULL;
    if (fieldEnd == std::string_view::npos)
    {
        *ok = *ok && ZelStringAppendFormatted(output, "[%u bytes]", (unsigned)(length - tagEnd)) != NULL;
        return length;
    }
    size_t from = 0;
    // A value found at or beyond fieldEnd belongs to a later field, so the loop stops there and
    // leaves it to the caller's own scan.
    for (size_t value; *ok && (value = rest.find("<value>", from)) != std::string_view::npos && value < fieldEnd;)
    {
        const size_t start = value + 7;
        size_t end = rest.find("</value>", start);
        // A value with no end tag of its own inside the field is hidden up to the end of the
        // field, so that nothing of it shows.
        if (end == std::string_view::npos || end > fieldEnd)
            end = fieldEnd;
        *ok = ZelStringAppendCStrLen(output, rest.data() + from, (uint32_t)(start - from)) != NULL &&
              ZelStringAppendFormatted(output, "[%u bytes]", (unsigned)(end - start)) != NULL;
        from = end;
    }
    // With no value in the field, from is still 0 and copying goes on right after the start tag.
    return tagEnd + from;
}

// Writes text to output with secret content replaced by its length, for the log. For example,
// "<auth mechanism='PLAIN'>AGFi</auth>" becomes "<auth mechanism='PLAIN'>[4 bytes]</auth>". The
// scan works on raw text and not on parsed XML, because logged text may be cut anywhere. What
// output held before is dropped.
ZelBool ZelXmppProtocolRedact(const char* text, size_t length, ZelString* output)
{
    ZelStringClear(output);
    // Input before this position has been written or replaced by a length. What lies between it
    // and the scan position is still owed to the output, so each replacement first copies that
    // stretch.
    size_t copied = 0;
    for (size_t at = 0; at < length; ++at)
    {
        size_t n = 0, tagEnd = 0;
        if (text[at] == '<' && SecretFieldAt_(text, length, at, &tagEnd))
        {
            bool ok = true;
            copied = AppendSecretField_(text, length, tagEnd, copied, output, &ok);
            if (!ok)
                return ZEL_FALSE;
            // The loop's own increment follows, so stepping back by one makes the scan resume
            // exactly at copied.
            at = copied > 0 ? copied - 1 : 0;
            continue;
        }
        if (text[at] != '<' || !SecretAt_(text, length, at, &n))
            continue;
        const char* close = static_cast<const char*>(memchr(text + at, '>', length - at));
        // The start tag itself is cut, so no content follows it. The rest is copied as it stands
        // by the final append.
        if (close == NULL)
            break;
        size_t contentStart = (size_t)(close - text) + 1;
        // An element closed in its own start tag has no content. Without this test, text up to the
        // next end tag, which belongs to other elements, would be hidden.
        if (close > text + at && close[-1] == '/')
        {
            at = contentStart - 1;
            continue;
        }
        /* The content runs to the next end tag; a cut text hides everything after the start tag. */
        size_t contentEnd = length;
        for (size_t k = contentStart; k + 1 < length; ++k)
            if (text[k] == '<' && text[k + 1] == '/')
            {
                contentEnd = k;
                break;
            }
        if (ZelStringAppendCStrLen(output, text + copied, (uint32_t)(contentStart - copied)) == NULL ||
            ZelStringAppendFormatted(output, "[%u bytes]", (unsigned)(contentEnd - contentStart)) == NULL)
            return ZEL_FALSE;
        // Copying resumes at the end tag, so the log still shows where the element closes.
        copied = contentEnd;
        at = contentEnd > 0 ? contentEnd - 1 : 0;
    }
    // Copies what follows the last replacement. For text with nothing secret in it, this is the
    // one append and it takes the whole input.
    return ZelStringAppendCStrLen(output, text + copied, (uint32_t)(length - copied)) != NULL;
}

static ZelBool Redact_(ZelProtocol*, const char* text, size_t length, ZelString* output)
{
    return ZelXmppProtocolRedact(text, length, output);
}

/* ---- Factory ---- */

/* XMPP runs over streams only. */
static void ProcessPacket_(ZelProtocol*, const char*, size_t, ZelProtocolStack*, ZelTransport*,
                           const ZelTransportAddress*, void*)
{
}

static ZelProtocolStream* ZelXmppProtocolStreamCreate_(ZelProtocol* protocol, ZelStackConnection* connection,
                                                       ZelRemoteEntity* remote);

// Stanzas go into the open stream with nothing around them, so prefix and suffix are emptied,
// which also removes whatever the caller left in them.
static ZelBool BuildEnvelope_(ZelProtocol*, const ZelString*, const ZelString*, ZelString* prefix, ZelString* suffix)
{
    ZelStringClear(prefix);
    ZelStringClear(suffix);
    return ZEL_TRUE;
}

static const ZelProtocolPlugIn kFactoryPlugIn_ = {ProcessPacket_, ZelXmppProtocolStreamCreate_, BuildEnvelope_,
                                                  Redact_};

// The factory keeps plain pointers and hands them to the streams it creates. Stack and allocator
// must therefore outlive the factory and its streams, which use both while being destroyed.
void ZelXmppProtocolInit_(ZelXmppProtocol* factory, ZelXmppSignalingStack* stack, ZelAllocator* allocator)
{
    factory->base.plugIn = &kFactoryPlugIn_;
    factory->stack = stack;
    factory->allocator = allocator;
}

/* ---- Stream ---- */

static void ZelXmppProtocolStreamDestroy_(ZelProtocolStream* stream);
static ZelBool Send_(ZelProtocolStream*, ZelTransportConnection* connection, ZelTransport*, const char* text,
                     size_t length)
{
    return ZelTransportConnectionSend(connection, text, length);
}

static const ZelProtocolStreamPlugIn kStreamPlugIn_ = {ZelXmppProtocolStreamDestroy_, ZelXmppProtocolStreamProcessData,
                                                       Send_};

static ZelProtocolStack* ProtocolStack_(ZelXmppProtocolStream* s)
{
    return s->connection->stack;
}

// Hands the gathered input to the log as one packet and empties the buffer. An element that
// arrives over several reads is thus logged in one piece. When one read holds several elements,
// the first one flushes the whole read and the later ones find the buffer empty.
void FlushReceiveLog(ZelXmppProtocolStream* s)
{
    if (s->receiveLog.size == 0)
        return;
    ZelProtocolStackLogPacket(ProtocolStack_(s), ZEL_LOGLEVEL_RECEIVED, ZelStringCStr(&s->receiveLog),
                              s->receiveLog.size);
    ZelStringClear(&s->receiveLog);
}

/* The remote of this stream with a reference, or NULL; uri names a new one on the accepting side. */
static ZelRemoteEntity* Entity_(ZelXmppProtocolStream* s, const char* uri)
{
    return ZelProtocolStackGetRemoteForConnection(ProtocolStack_(s), uri != NULL ? uri : "", s->connection);
}

/* Every element's frame: the log flushed, the element kept out of the stream's value, the size
   count restarted. */
static void Frame_(ZelXmppProtocolStream* s, ZelBool* store)
{
    FlushReceiveLog(s);
    if (store != NULL)
        *store = ZEL_FALSE;
    // Feed_ counts a step before parsing it, so the bytes after an element in the same step are
    // not counted for the next one. The size limit is therefore exact only to within one step.
    s->elementBytes = 0;
}

static void Prime_(ZelXmppProtocolStream* s);

static ZelBool Framed_(ZelXmppProtocolStream* s);
static void ReportLost_(ZelXmppProtocolStream* s);

/* Ends the stream with a stream error (RFC 6120 4.9): the peer learns why, and the connection goes,
   so that the client signs in afresh rather than reading on where it cannot. */
static void FailStream_(ZelXmppProtocolStream* s, const char* condition)
{
    /* The rest of the read that failed the stream still runs through the parser: one end is told. */
    if (s->failed)
        return;
    // Set before anything is sent or reported, so that a call coming back here from the steps
    // below returns at once.
    s->failed = 1;
    char text[256];
    const int n = snprintf(text, sizeof text,
                           "<stream:error xmlns:stream=\"" STREAMS_NS_ "\"><%s xmlns=\"" STREAM_ERRORS_NS_
                           "\"/></stream:error>",
                           condition);
    static const char kClose[] = "<close xmlns=\"" FRAMING_NS_ "\"/>";
    static const char kEnd[] = "</stream:stream>";
    // The connection tells whether the stream is framed. Framed_ enters and leaves the guard by
    // itself, before ReportLost_ enters it again.
    const ZelBool framed = Framed_(s);
    ZelTransportConnection* connection = s->connection->connection;
    if (n > 0 && (size_t)n < sizeof text)
        ZelTransportConnectionSend(connection, text, (size_t)n);
    /* A WebSocket message holds one element (RFC 7395 3.3.3): the close goes in a message of its own. */
    ZelTransportConnectionSend(connection, framed ? kClose : kEnd, framed ? sizeof kClose - 1 : sizeof kEnd - 1);
    // Comes after both sends, since the peer is to get the reason and the end of the stream before
    // the connection goes down.
    ZelTransportConnectionShutDown(connection);
    /* Reported now: a peer that leaves its end open would hold the session until the watchdog. */
    ReportLost_(s);
}

// Also reached when held cannot grow and when Prime_ fails. The parser may then have no error
// text, so a missing one is logged as empty.
static void ParseError_(ZelXmppProtocolStream* s)
{
    const ZelString* error = ZelXmlParserGetError(&s->parser.tokenizer);
    SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Could not parse received message. Line %u, Column %u. %s", s->parser.tokenizer.line,
             s->parser.tokenizer.column, error != NULL ? ZelStringCStr(error) : "");
    /* The parser cannot find its way back into the stream: without closing, the login would hang. */
    FailStream_(s, "not-well-formed");
}

/* A first-level element that no stanza is: the parser either ends the stream's value at its start,
   still inside the stream, or skips up to the stream's end, where every later stanza would be lost
   without a word. Either way the stream cannot go on (RFC 6120 4.9.3.22). */
static void UnexpectedElement_(ZelXmppProtocolStream* s)
{
    SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Received an element the stream cannot take at line %u. Closing the stream.",
             s->parser.tokenizer.line);
    FailStream_(s, "unsupported-stanza-type");
}

static ZelBool Recovering_(const ZelXmppProtocolStream* s)
{
    // With at most two elements open, the parser is skipping at stream level and would swallow the
    // stanzas to come. With more open, it is skipping inside a single stanza, and the stream can
    // go on after it.
    return s->parser.state == ZEL_XSD_STATE_RECOVERING && s->parser.tokenizer.openCount <= STREAM_DEPTH_;
}

/* What follows a restart of the stream in the same read belongs to no stream that we parse: after
   <proceed/> it came in the clear (RFC 6120 5.4.3.3), after SASL success before our new header. The
   parser still runs through the rest of that input, but nothing of it is delivered or fails the stream. */
static ZelBool Restarting_(const ZelXmppProtocolStream* s)
{
    return s->resetRequested != 0;
}

// Parses input in steps and looks at the stream's state after each one. The callbacks run inside
// the parse call, so a single step can deliver several elements, fail the stream or ask for its
// restart.
static void Feed_(ZelXmppProtocolStream* s, const char* bytes, size_t length)
{
    for (size_t at = 0; at < length && !s->failed && !Restarting_(s);)
    {
        size_t n = length - at < FEED_STEP_ ? length - at : FEED_STEP_;
        s->elementBytes += n;
        // The count carries over from read to read, so an element trickling in through many small
        // reads meets the same limit as one that comes at once.
        if (s->elementBytes > ZEL_XMPP_PROTOCOL_MAX_ELEMENT)
        {
            SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Received element exceeds %u bytes. Closing the stream.",
                     ZEL_XMPP_PROTOCOL_MAX_ELEMENT);
            /* as any failed stream: a peer that keeps its end open must not hold the session */
            FailStream_(s, "policy-violation");
            return;
        }
        ZelXmlMemorySourceSetData(&s->source, bytes + at, n);
        const ZelBool parsed = ZelXsdParserParseMore(&s->parser, &s->source.source);
        // Must come before the parser's result is looked at. When a callback has failed or
        // restarted the stream, what the parser says about the remaining input no longer matters
        // and must not raise an error.
        if (s->failed || Restarting_(s))
            return;
        if (!parsed)
            ParseError_(s);
        else if (Recovering_(s))
            UnexpectedElement_(s);
        at += n;
    }
}

/* Each stream the server opens starts with an XML declaration, which has no place inside the one
   document the parser reads: it is cut out, one cut by the end of a read waits for the rest. */
static void FeedFiltered_(ZelXmppProtocolStream* s, const uint8_t* bytes, size_t length)
{
    ZelString* w = &s->held;
    if (ZelStringAppendCStrLen(w, reinterpret_cast<const char*>(bytes), (uint32_t)length) == NULL)
    {
        ParseError_(s);
        return;
    }
    static const char kDeclaration[] = "<?xml";
    // This points into held, and so do the pieces passed to Feed_. Held may therefore be changed
    // only once feeding is over, which is why the erasing comes last on each path.
    const char* text = ZelStringCStr(w);
    size_t size = w->size, at = 0;
    for (;;)
    {
        const char* found = NULL;
        for (size_t k = at; k + 5 <= size; ++k)
            if (memcmp(text + k, kDeclaration, 5) == 0)
            {
                found = text + k;
                break;
            }
        if (found == NULL)
            break;
        // What stands before the declaration belongs to the stream already running and is parsed
        // first. It may be empty, in which case Feed_ does nothing.
        Feed_(s, text + at, (size_t)(found - text) - at);
        // Held is left as it is, because ZelXmppProtocolStreamProcessData clears it when it
        // performs the restart.
        if (Restarting_(s))
            return;
        const char* end = NULL;
        for (const char* k = found; k + 1 < text + size; ++k)
            if (k[0] == '?' && k[1] == '>')
            {
                end = k + 2;
                break;
            }
        if (end == NULL)
        {
            // The part before the declaration has been fed and must go, or the next read would
            // feed it twice. The unfinished declaration stays at the front, and the search finds
            // it again once more bytes have been appended.
            ZelStringErase(w, 0, (uint32_t)(found - text));
            return;
        }
        at = (size_t)(end - text);
    }
    // Holds back the longest tail that could begin a declaration. A read ending in "<?x" fails the
    // test for four bytes and passes it for three, so keep is 3. A lone '<' at the end is held
    // back as well and goes to the parser with the next read.
    size_t keep = 0;
    for (size_t n = 4; n > 0 && keep == 0; --n)
        if (size - at >= n && memcmp(text + size - n, kDeclaration, n) == 0)
            keep = n;
    Feed_(s, text + at, size - at - keep);
    ZelStringErase(w, 0, (uint32_t)(size - keep));
}

void ZelXmppProtocolStreamProcessData(ZelProtocolStream* stream, const uint8_t* bytes, size_t length)
{
    ZelXmppProtocolStream* s = reinterpret_cast<ZelXmppProtocolStream*>(stream);
    if (s->failed)
        return;
    // The raw bytes are logged, declarations included, and gathered only when this level is
    // enabled. FlushReceiveLog passes them on when an element is framed or the stream is
    // destroyed.
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_RECEIVED, ZelSignalingGetLogCategory()))
        ZelStringAppendCStrLen(&s->receiveLog, reinterpret_cast<const char*>(bytes), (uint32_t)length);
    FeedFiltered_(s, bytes, length);
    // The restart waits until parsing has returned, because the callbacks that ask for it run
    // inside the parser and a reset there would pull its state from under it. Clearing held drops
    // the rest of the old stream's input, and Prime_ then opens a new root.
    if (s->resetRequested && !s->failed)
    {
        s->resetRequested = 0;
        ZelXsdParserReset(&s->parser);
        ZelStringClear(&s->held);
        Prime_(s);
    }
}

/* The text of an error's text child, else its condition's name. */
static const char* ErrorText_(const ZelSharedPtr* error)
{
    // A text child takes precedence even when it is empty, and then the result is an empty string
    // and not the condition's name.
    const ZelSharedPtr* text = ZelXmppStanzaErrorGetText(error);
    if (text != NULL)
    {
        const char* content = ZelXsdGetContentCStr(text);
        return content != NULL ? content : "";
    }
    const ZelSharedPtr* condition = ZelXmppStanzaErrorGetCondition(error);
    return condition != NULL ? ZelXmppStanzaErrorConditionName(ZelXmppStanzaErrorConditionGetKind(condition)) : "";
}

/* The connection of the remote, entered: its destroy waits until Leave_. */
static ZelXmppSignalingConnection* Connection_(ZelXmppProtocolStream* s, ZelRemoteEntity* remote,
                                               ZelXmppConnectionGuard** guard)
{
    return ZelXmppSignalingStackEnterConnection_(s->stack, remote, guard);
}

static void Leave_(ZelXmppSignalingConnection* connection, ZelXmppConnectionGuard* guard)
{
    // Accepting NULL lets callers leave without a test of their own, whether or not a connection
    // was entered.
    if (connection != NULL)
        ZelXmppSignalingConnectionLeave_(guard);
}

/* Runs call(connection) inside the connection's guard, when the stream's peer has one. */
template <typename Call>
static void CallConnection_(ZelXmppProtocolStream* s, Call call)
{
    // The order matters: the remote's reference is held until the guard has been left. Without a
    // remote or a connection, the call is silently skipped.
    ZelRemoteEntity* remote = Entity_(s, NULL);
    if (remote == NULL)
        return;
    ZelXmppConnectionGuard* guard = NULL;
    ZelXmppSignalingConnection* connection = Connection_(s, remote, &guard);
    if (connection != NULL)
        call(connection);
    Leave_(connection, guard);
    ZelRemoteEntityDelete(remote);
}

static void ReportLost_(ZelXmppProtocolStream* s)
{
    CallConnection_(s, ZelXmppSignalingConnectionOnConnectionLost);
}

// Reads the flag under the guard. The answer is false when the peer has no connection, so
// FailStream_ then ends the stream with the plain end tag.
static ZelBool Framed_(ZelXmppProtocolStream* s)
{
    ZelBool framed = ZEL_FALSE;
    CallConnection_(s,
                    [&framed](ZelXmppSignalingConnection* connection) { framed = connection->framing != 0; });
    return framed;
}

// Types 0 and 2 are handled as responses, 1 and 3 as requests. An iq without a type, or with
// another one, is dropped after its error, if any, has been logged.
static void ZelXmppProtocolStreamProcessIq(ZelXmppProtocolStream* s, const ZelSharedPtr* iq)
{
    const ZelSharedPtr* error = ZelXmppIqGetError(iq);
    if (error != NULL)
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Request failed: %s", ErrorText_(error));
    ZelRemoteEntity* remote = Entity_(s, NULL);
    if (remote == NULL)
        return;
    const uint32_t* type = ZelXmppIqGetType(iq);
    ZelXmppIqMessage m;
    if (type != NULL && (*type == 0 || *type == 2))
    {
        /* Held through the transaction's callback, which is the connection's. */
        ZelXmppConnectionGuard* guard = NULL;
        ZelXmppSignalingConnection* connection = Connection_(s, remote, &guard);
        if (ZelXmppIqMessageConstructResponse(&m, iq) != NULL)
        {
            // With a connection, the response must also pass its matching test, and is dropped if
            // it fails. Without one, it goes straight to the remote's transactions.
            if (connection == NULL || ZelXmppSignalingConnectionResponseMatches_(connection, remote, &m))
                ZelRemoteEntityProcessResponse(remote, &m.base);
            ZelXmppIqMessageDestruct(&m);
        }
        Leave_(connection, guard);
    }
    else if (type != NULL && (*type == 1 || *type == 3))
    {
        // The request gets a number from the stack, because the peer's id is free text and may not
        // be a number at all.
        if (ZelXmppIqMessageConstructRequest(&m, iq, ZelXmppSignalingStackNextRequestNumber(s->stack)) != NULL)
        {
            ZelRemoteEntityProcessRequest(remote, &m.base);
            ZelXmppIqMessageDestruct(&m);
        }
    }
    ZelRemoteEntityDelete(remote);
}

static void ZelXmppProtocolStreamProcessMessage(ZelXmppProtocolStream* s, const ZelSharedPtr* message)
{
    const ZelSharedPtr* error = ZelXmppMessageGetError(message);
    if (error != NULL)
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Message failed: %s", ErrorText_(error));
    // A message that carries an error is still delivered, so that the connection can react to it.
    CallConnection_(s, [message](ZelXmppSignalingConnection* connection)
                    { ZelXmppSignalingConnectionProcessMessage(connection, message); });
}

static void ZelXmppProtocolStreamProcessPresence(ZelXmppProtocolStream* s, const ZelSharedPtr* presence)
{
    const ZelVector<ZelSharedPtr>* payloads = ZelXmppPresenceGetPayloads(presence);
    // Only the first error among the payloads is logged. The presence is delivered whole in either
    // case.
    for (size_t i = 0; payloads != NULL && i < ZelVectorSize(payloads); ++i)
    {
        const ZelSharedPtr* error = ZelXmppPresencePayloadGetError(&payloads->begin[i]);
        if (error != NULL)
        {
            SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Presence message failed: %s", ErrorText_(error));
            break;
        }
    }
    CallConnection_(s, [presence](ZelXmppSignalingConnection* connection)
                    { ZelXmppSignalingConnectionProcessPresence(connection, presence); });
}

// Only logs the error. Nothing is closed or reported from here.
static void ZelXmppProtocolStreamProcessError(ZelXmppProtocolStream*, const ZelSharedPtr* error)
{
    const ZelSharedPtr* text = ZelXmppStreamsErrorGetText(error);
    const char* content = text != NULL ? ZelXsdGetContentCStr(text) : NULL;
    // A text element without content gives NULL, which must not reach the %s of the log call
    // below.
    if (text != NULL && content == NULL)
        content = "";
    if (text == NULL)
    {
        const ZelSharedPtr* condition = ZelXmppStreamsErrorGetCondition(error);
        content = condition != NULL ? ZelXmppStreamErrorConditionToString(ZelXmppStreamErrorConditionGetKind(condition))
                                    : "";
    }
    SIG_LOG_(ZEL_LOGLEVEL_ERROR, "XMPP stream error: %s", content);
}

/* What a listener offers: one mechanism, PLAIN, named in lower case. */
static ZelBool OfferPlain_(ZelSharedPtr* features, ZelAllocator* allocator)
{
    ZelString name;
    ZelVector<ZelString> names;
    ZelVector<ZelSharedPtr> items;
    ZelSharedPtr mechanisms, item;
    ZelStringConstructDefault(&name, allocator);
    ZelVectorConstructDefault(&names, allocator);
    ZelVectorConstructDefault(&items, allocator);
    ZelSharedPtrConstructDefault(&mechanisms);
    ZelSharedPtrConstructDefault(&item);
    // The locals were all constructed before the first step that can fail, so the destructors
    // below can run however far this chain gets.
    ZelBool ok = ZelStringAssignCStr(&name, "plain") != NULL && ZelVectorPushBack(&names, &name) &&
                 ZelXmppSaslMechanismsConstruct(&mechanisms, &names, allocator) != NULL &&
                 ZelXmppStreamsFeaturesItemConstructMechanisms(&item, &mechanisms, allocator) != NULL &&
                 ZelVectorPushBack(&items, &item) && ZelXmppStreamsFeaturesSetItems(features, &items) != NULL;
    ZelSharedPtrDestruct(&item);
    ZelSharedPtrDestruct(&mechanisms);
    ZelVectorDestruct(&items);
    ZelVectorDestruct(&names);
    ZelStringDestruct(&name);
    return ok;
}

/* The accepting side answers a stream it did not open: header or open, then features offering
   PLAIN. Signing in to a listener goes no further than that. */
static void AnswerOpening_(ZelXmppProtocolStream* s, const ZelString* from, const ZelString* version, ZelBool framed)
{
    // 18 bytes are a multiple of three and become 24 Base64 characters without padding, which fit
    // into id with their terminator.
    uint8_t random[18];
    char id[32];
    if (!ZelRandomGetBytes(random, sizeof random))
        return;
    ZelBase64Encode(random, sizeof random, id, ZEL_FALSE);
    const ZelBool named = from != NULL && from->size > 0;
    // A peer that gives no address is known by the random id, so that unnamed peers do not share
    // one remote.
    ZelRemoteEntity* remote = Entity_(s, named ? ZelStringCStr(from) : id);
    if (remote == NULL)
        return;
    ZelString local, host, answer;
    ZelStringConstructDefault(&local, s->allocator);
    ZelStringConstructDefault(&host, s->allocator);
    ZelStringConstructDefault(&answer, s->allocator);
    ZelUri uri;
    ZelBool ok = ZEL_TRUE;
    if (ZelRemoteEntityGetLocalUri(remote, &local) &&
        ZelUriConstructCStr(&uri, ZelStringCStr(&local), s->allocator) != NULL)
    {
        // Only an xmpp address supplies a host. With any other local address host stays empty, and
        // the answer goes out without a from.
        if (strcmp(ZelStringCStr(&uri.scheme), "xmpp") == 0)
            ok = ZelStringAssign(&host, &uri.host) != NULL;
        ZelUriDestruct(&uri);
    }
    char lowerText[24] = "";
    if (version != NULL)
    {
        ZelXmppStreamVersion theirs, ours = {1, 0};
        ZelXmppStreamVersionFromString(&theirs, ZelStringCStr(version));
        // Answers with the lower of both versions: a peer at 1.1 gets 1.0, one at 0.9 gets 0.9.
        // When the peer sent no version, the answer has none either.
        const ZelXmppStreamVersion* lower =
            theirs.major < ours.major || (theirs.major == ours.major && theirs.minor < ours.minor) ? &theirs : &ours;
        ZelXmppStreamVersionToString(lower, lowerText, sizeof lowerText);
    }
    ZelSharedPtr opening, features;
    ZelSharedPtrConstructDefault(&opening);
    ZelSharedPtrConstructDefault(&features);
    ok = ok && ZelXmppStreamsFeaturesConstructDefault(&features, s->allocator) != NULL &&
         OfferPlain_(&features, s->allocator);
    if (framed)
    {
        /* Each element of a framed stream stands alone: the features follow the open. */
        ok = ok && ZelXmppFramingOpenConstruct(&opening, 0u, s->allocator) != NULL &&
             (host.size == 0 || ZelXmppFramingOpenSetFrom(&opening, &host) != NULL) &&
             ZelXmppFramingOpenSetId(&opening, id) != NULL &&
             (!named || ZelXmppFramingOpenSetTo(&opening, from) != NULL) &&
             (version == NULL || ZelXmppFramingOpenSetVersion(&opening, lowerText) != NULL) &&
             ZelXmppFramingOpenWrite(&opening, 0, &answer) &&
             ZelXmppStreamsFeaturesWrite(&features, 0, &answer);
    }
    else
    {
        /* The features go inside the header, which loses its end tag so that it stays open. */
        ok = ok && ZelXmppStreamsMessageConstructDefault(&opening, s->allocator) != NULL &&
             (host.size == 0 || ZelXmppStreamsMessageSetFrom(&opening, &host) != NULL) &&
             ZelXmppStreamsMessageSetId(&opening, id) != NULL &&
             (!named || ZelXmppStreamsMessageSetTo(&opening, from) != NULL) &&
             (version == NULL || ZelXmppStreamsMessageSetVersion(&opening, lowerText) != NULL) &&
             ZelXmppStreamsMessageSetFeatures(&opening, &features) != NULL &&
             ZelXmppStreamsMessageWrite(&opening, 0, &answer);
        // The last '<' in the written text starts the header's own end tag, since the features are
        // closed before it. Cutting there leaves the header open. If writing failed, last stays
        // NULL and nothing is sent.
        const char* last = ok ? strrchr(ZelStringCStr(&answer), '<') : NULL;
        ok = last != NULL &&
             ZelStringErase(&answer, (uint32_t)(last - ZelStringCStr(&answer)), answer.size) != NULL;
    }
    if (ok)
        ZelRemoteEntitySendMessage(remote, ZelStringCStr(&answer));
    ZelSharedPtrDestruct(&features);
    ZelSharedPtrDestruct(&opening);
    ZelStringDestruct(&answer);
    ZelStringDestruct(&host);
    ZelStringDestruct(&local);
    ZelRemoteEntityDelete(remote);
}

/* The start tag of the peer's stream: it stays open for the stream's life. */
static void OnStreamStart_(ZelXsdParser*, const char*, const char* typeName, void* value, void* user)
{
    ZelXmppProtocolStream* s = static_cast<ZelXmppProtocolStream*>(user);
    // The handler is registered by element name alone, so the type name makes sure that this is
    // the stream header before the value is cast.
    if (s->failed || Restarting_(s) || strcmp(typeName, "ZelXmppStreamsMessage") != 0)
        return;
    // Passes no store flag, because only the start tag has been read and the element is not
    // finished.
    Frame_(s, NULL);
    const ZelSharedPtr* header = static_cast<const ZelSharedPtr*>(value);
    if (!s->clientSide)
    {
        AnswerOpening_(s, ZelXmppStreamsMessageGetFrom(header), ZelXmppStreamsMessageGetVersion(header),
                       ZEL_FALSE);
        return;
    }
    CallConnection_(s, [header](ZelXmppSignalingConnection* connection)
                    { ZelXmppSignalingConnectionProcessStream(connection, header); });
}

// Receives the elements listed in kHooks_ and sorts them by namespace first, since names such as
// error, failure and iq mean different things in different ones. The value's type depends on the
// element: challenge and success carry a string, the others read here carry a shared pointer.
static void OnElement_(ZelXsdParser*, const char* localName, const char* ns, const char*, void* value,
                       ZelBool* store, void* user)
{
    ZelXmppProtocolStream* s = static_cast<ZelXmppProtocolStream*>(user);
    /* The rest of a read that failed or restarted the stream belongs to no stream we read: nothing of
       it is delivered. */
    if (s->failed || Restarting_(s))
    {
        Frame_(s, store);
        return;
    }
    if (ns == NULL)
        ns = "";
    /* A client meets starttls only inside the features, which keep it. */
    if (s->clientSide && strcmp(localName, "starttls") == 0)
        return;
    Frame_(s, store);
    const ZelSharedPtr* element = static_cast<const ZelSharedPtr*>(value);
    const ZelBool client = strcmp(ns, CLIENT_NS_) == 0, component = strcmp(ns, COMPONENT_NS_) == 0;
    if (client || component)
    {
        if (strcmp(localName, "iq") == 0)
            ZelXmppProtocolStreamProcessIq(s, element);
        else if (strcmp(localName, "message") == 0)
            ZelXmppProtocolStreamProcessMessage(s, element);
        else if (strcmp(localName, "presence") == 0)
            ZelXmppProtocolStreamProcessPresence(s, element);
        else if (component && strcmp(localName, "handshake") == 0 && s->clientSide)
            CallConnection_(s, ZelXmppSignalingConnectionProcessHandshake);
        return;
    }
    if (strcmp(ns, STREAMS_NS_) == 0)
    {
        // More than two open elements means a stream nested inside the stream, which is an error.
        // Otherwise this is the end of the peer's stream itself.
        if (strcmp(localName, "stream") == 0 && s->parser.tokenizer.openCount > STREAM_DEPTH_)
            UnexpectedElement_(s);
        else if (strcmp(localName, "stream") == 0)
            CallConnection_(s, ZelXmppSignalingConnectionOnStreamClosed);
        else if (strcmp(localName, "error") == 0)
            ZelXmppProtocolStreamProcessError(s, element);
        else if (strcmp(localName, "features") == 0 && s->clientSide)
        {
            // Follows the same order as CallConnection_: remote, guard, call, leave, release.
            ZelRemoteEntity* remote = Entity_(s, NULL);
            ZelXmppConnectionGuard* guard = NULL;
            ZelXmppSignalingConnection* connection = remote != NULL ? Connection_(s, remote, &guard) : NULL;
            if (connection != NULL)
                ZelXmppSignalingConnectionProcessFeatures(connection, element);
            Leave_(connection, guard);
            if (remote != NULL)
                ZelRemoteEntityDelete(remote);
        }
        return;
    }
    if (strcmp(ns, FRAMING_NS_) == 0)
    {
        // In a framed stream this element takes the place of the end tag, so it leads to the same
        // call as the end of an unframed stream.
        if (strcmp(localName, "close") == 0)
            CallConnection_(s, ZelXmppSignalingConnectionOnStreamClosed);
        else if (strcmp(localName, "open") == 0)
        {
            if (!s->clientSide)
            {
                AnswerOpening_(s, ZelXmppFramingOpenGetFrom(element), ZelXmppFramingOpenGetVersion(element), ZEL_TRUE);
                return;
            }
            ZelRemoteEntity* remote = Entity_(s, NULL);
            ZelXmppConnectionGuard* guard = NULL;
            ZelXmppSignalingConnection* connection = remote != NULL ? Connection_(s, remote, &guard) : NULL;
            if (connection != NULL)
                ZelXmppSignalingConnectionProcessOpen(connection, element);
            Leave_(connection, guard);
            if (remote != NULL)
                ZelRemoteEntityDelete(remote);
        }
        return;
    }
    if (strcmp(ns, TLS_NS_) == 0)
    {
        if (!s->clientSide)
        {
            if (strcmp(localName, "starttls") == 0)
            {
                ZelRemoteEntity* remote = Entity_(s, NULL);
                if (remote != NULL)
                {
                    ZelRemoteEntitySendMessage(remote, "<proceed/>");
                    ZelRemoteEntityDelete(remote);
                }
            }
            return;
        }
        if (strcmp(localName, "proceed") == 0)
        {
            /* The server's next stream starts after the handshake, under a fresh root. */
            s->resetRequested = 1;
            // Switched before the connection hears of it, so that what it sends in response comes
            // after the change to TLS.
            ZelTransportConnectionSetSecure(s->connection->connection, 1);
            CallConnection_(s, ZelXmppSignalingConnectionProcessTlsProceed);
        }
        else if (strcmp(localName, "failure") == 0)
            CallConnection_(s, ZelXmppSignalingConnectionProcessTlsFailure);
        return;
    }
    // Ends the way for what no branch above took, such as stanzas of the server namespace. Frame_
    // has already kept them out of the stream's value, so they are simply dropped.
    if (strcmp(ns, SASL_NS_) != 0 || !s->clientSide)
        return;
    ZelRemoteEntity* remote = Entity_(s, NULL);
    ZelXmppConnectionGuard* guard = NULL;
    ZelXmppSignalingConnection* connection = remote != NULL ? Connection_(s, remote, &guard) : NULL;
    if (connection != NULL)
    {
        if (strcmp(localName, "challenge") == 0)
            ZelXmppSignalingConnectionProcessSaslChallenge(connection, static_cast<const ZelString*>(value));
        else if (strcmp(localName, "success") == 0)
        {
            // Requested only when a connection takes the success. The server then expects a new
            // stream header, and the parser has to start afresh for the stream it sends back.
            s->resetRequested = 1;
            ZelXmppSignalingConnectionProcessSaslSuccess(connection, static_cast<const ZelString*>(value));
        }
        else if (strcmp(localName, "failure") == 0)
            ZelXmppSignalingConnectionProcessSaslFailure(connection, element);
    }
    Leave_(connection, guard);
    if (remote != NULL)
        ZelRemoteEntityDelete(remote);
}

/* The accepting side's PLAIN: decoded and dropped at once; nothing is answered. */
static void OnAuth_(ZelXsdParser*, const char*, const char* ns, const char*, void* value, ZelBool* store, void* user)
{
    ZelXmppProtocolStream* s = static_cast<ZelXmppProtocolStream*>(user);
    // Returns before Frame_ on the client side, where this element is not expected from the peer.
    if (s->failed || Restarting_(s) || s->clientSide || ns == NULL || strcmp(ns, SASL_NS_) != 0)
        return;
    Frame_(s, store);
    const ZelSharedPtr* auth = static_cast<const ZelSharedPtr*>(value);
    const ZelString* mechanism = ZelXmppSaslAuthGetMechanism(auth);
    const ZelString* text = ZelXmppSaslAuthGetText(auth);
    if (mechanism == NULL || text == NULL || strcmp(ZelStringCStr(mechanism), "PLAIN") != 0)
        return;
    ZelString decoded;
    ZelStringConstructDefault(&decoded, s->allocator);
    ZelBase64DecodeAppend(ZelStringCStr(text), text->size, &decoded);
    // The decoded text holds a password, and destructing the string alone would leave it readable
    // in the freed memory.
    ZelXmppSaslWipe(&decoded);
    ZelStringDestruct(&decoded);
}

// Feeds the parser the root element without its end tag, so that the peer's stream becomes a child
// of a root that stays open. This gives the parser a single document, and makes the stream the
// second open element, as STREAM_DEPTH_ assumes.
static void Prime_(ZelXmppProtocolStream* s)
{
    ZelSharedPtr root;
    ZelString text;
    ZelStringConstructDefault(&text, s->allocator);
    if (ZelXmppRootConstructDefault(&root, s->allocator) != NULL)
    {
        if (ZelXmppRootWrite(&root, 0, &text))
        {
            const char* last = strrchr(ZelStringCStr(&text), '<');
            if (last != NULL)
            {
                // The source refers to the characters of text, so parsing has to be finished
                // before text is destructed below.
                ZelXmlMemorySourceSetData(&s->source, ZelStringCStr(&text), (size_t)(last - ZelStringCStr(&text)));
                if (!ZelXsdParserParseMore(&s->parser, &s->source.source))
                    ParseError_(s);
            }
        }
        ZelSharedPtrDestruct(&root);
    }
    ZelStringDestruct(&text);
    // The root does not pass through Feed_. This clears what was counted for the stream before a
    // restart.
    s->elementBytes = 0;
}

// Pairs of local name and namespace, each registered for OnElement_. A new element needs an entry
// here as well as a branch there. Server stanzas are listed without a branch, which still gets
// them framed and kept out of the stored value. The auth element is left out because OnAuth_
// handles it.
static const char* const kHooks_[][2] = {
    {"stream", STREAMS_NS_},    {"error", STREAMS_NS_},       {"features", STREAMS_NS_},  {"open", FRAMING_NS_},
    {"close", FRAMING_NS_},     {"iq", CLIENT_NS_},           {"presence", CLIENT_NS_},   {"message", CLIENT_NS_},
    {"iq", COMPONENT_NS_},      {"presence", COMPONENT_NS_},  {"message", COMPONENT_NS_}, {"handshake", COMPONENT_NS_},
    {"iq", SERVER_NS_},         {"presence", SERVER_NS_},     {"message", SERVER_NS_},    {"proceed", TLS_NS_},
    {"failure", TLS_NS_},       {"starttls", TLS_NS_},        {"challenge", SASL_NS_},    {"success", SASL_NS_},
    {"failure", SASL_NS_},
};

static ZelProtocolStream* ZelXmppProtocolStreamCreate_(ZelProtocol* protocol, ZelStackConnection* connection,
                                                       ZelRemoteEntity* remote)
{
    ZelXmppProtocol* factory = reinterpret_cast<ZelXmppProtocol*>(protocol);
    ZelAllocator* allocator = factory->allocator;
    // This is raw memory and no constructor runs, so each field must be set by hand before it is
    // used.
    ZelXmppProtocolStream* s =
        static_cast<ZelXmppProtocolStream*>(ZelAllocatorAllocate(allocator, sizeof(ZelXmppProtocolStream)));
    if (s == NULL)
        return NULL;
    /* Servers order children as they like (a kick's item carries its reason before its actor). A value
       out of its type is logged, not failed: peers send Jingle candidates with priority='0' (no positive
       integer; our own translation writes it for a candidate without one), and failing the candidate
       would skip the whole call offer. */
    if (ZelXsdParserConstruct(&s->parser, ZelXmppRootGetSchema(),
                              ZEL_XSD_OPTION_SEQUENCE_AS_ALL | ZEL_XSD_OPTION_VALIDATE, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, s, sizeof(ZelXmppProtocolStream));
        return NULL;
    }
    s->base.plugIn = &kStreamPlugIn_;
    ZelXsdParserSetLenient(&s->parser, 1);
    ZelXsdParserSetUserData(&s->parser, s);
    // The stream element is registered twice: the handler acts on its start tag, the hook in
    // kHooks_ on its end.
    ZelBool ok = ZelXsdParserSetElementHandler(&s->parser, "stream", OnStreamStart_) &&
                 ZelXsdParserSetElementHook(&s->parser, "auth", SASL_NS_, OnAuth_);
    for (const auto& hook : kHooks_)
        ok = ok && ZelXsdParserSetElementHook(&s->parser, hook[0], hook[1], OnElement_);
    if (!ok)
    {
        // Until here only the parser has been constructed, so it is all there is to undo. The
        // strings are built after the last step that can fail.
        ZelXsdParserDestruct(&s->parser);
        ZelAllocatorDeallocate(allocator, s, sizeof(ZelXmppProtocolStream));
        return NULL;
    }
    ZelXmlMemorySourceConstruct(&s->source, NULL, 0, ZEL_TRUE);
    ZelStringConstructDefault(&s->receiveLog, allocator);
    ZelStringConstructDefault(&s->held, allocator);
    s->connection = connection;
    // A remote known at creation means that this side opened the connection. The accepting side
    // learns its remote only from the peer's stream header.
    s->clientSide = remote != NULL;
    s->resetRequested = 0;
    s->failed = 0;
    s->elementBytes = 0;
    s->stack = factory->stack;
    s->allocator = allocator;
    // Must be last, because a parse error in it goes through FailStream_, which uses the
    // connection, the stack and the flags set above.
    Prime_(s);
    return &s->base;
}

static void ZelXmppProtocolStreamDestroy_(ZelProtocolStream* stream)
{
    ZelXmppProtocolStream* s = reinterpret_cast<ZelXmppProtocolStream*>(stream);
    /* The remote is still there: whoever takes the connection down holds it. */
    ZelRemoteEntity* remote = s->connection->remote;
    ZelXmppConnectionGuard* guard = NULL;
    ZelXmppSignalingConnection* connection =
        remote != NULL ? ZelXmppSignalingStackEnterConnection_(s->stack, remote, &guard) : NULL;
    // Only the client side reports here. After FailStream_ the connection has been told of the
    // loss already, and can hear of it a second time.
    if (connection != NULL && s->clientSide)
    {
        /* A connection that never opened failed its connect; the login reports it as such. */
        if (s->connection->opened.load(std::memory_order_acquire))
            ZelXmppSignalingConnectionOnConnectionLost(connection);
        else
            ZelXmppSignalingConnectionOnConnectFailed(connection);
    }
    Leave_(connection, guard);
    // Logs input that never completed an element. It needs the stack and the buffer, so it comes
    // before both the strings and the stream are released.
    FlushReceiveLog(s);
    ZelStringDestruct(&s->held);
    ZelStringDestruct(&s->receiveLog);
    ZelXsdParserDestruct(&s->parser);
    ZelAllocatorDeallocate(s->allocator, s, sizeof(ZelXmppProtocolStream));
}
