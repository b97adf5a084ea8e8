#include "signaling/ZelQuiloProtocol.h"

#include "Zel/Os/ZelLog.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelSignaling.h"
#include "signaling/ZelStackConnection.h"
#include "xml/ZelXmlByteSource.h"

#include <string.h>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

static ZelBool Redact_(ZelProtocol* protocol, const char* text, size_t length, ZelString* output)
{
    ZelQuiloProtocol* p = reinterpret_cast<ZelQuiloProtocol*>(protocol);
    return p->handler->Redact(p, text, length, output);
}

static const ZelProtocolPlugIn kPlugIn_ = {ZelQuiloProtocolProcessPacket, ZelQuiloProtocolCreateStream,
                                           ZelQuiloProtocolBuildEnvelope, NULL};
static const ZelProtocolPlugIn kRedactingPlugIn_ = {ZelQuiloProtocolProcessPacket, ZelQuiloProtocolCreateStream,
                                                    ZelQuiloProtocolBuildEnvelope, Redact_};
static const ZelProtocolStreamPlugIn kStreamPlugIn_ = {ZelQuiloProtocolStreamDelete, ZelQuiloProtocolStreamProcessData,
                                                       ZelQuiloProtocolStreamSend};

ZelQuiloProtocol* ZelQuiloProtocolConstruct(ZelQuiloProtocol* p, const ZelQuiloProtocolHandler* handler,
                                            ZelAllocator* allocator)
{
    p->base.plugIn = handler->Redact != NULL ? &kRedactingPlugIn_ : &kPlugIn_;
    p->handler = handler;
    p->allocator = allocator;
    p->maxStreamPacket = ZEL_QUILO_PROTOCOL_MAX_STREAM_PACKET;
    return p;
}

void ZelQuiloProtocolDestruct(ZelQuiloProtocol*)
{
}

ZelBool ZelQuiloProtocolBuildEnvelope(ZelProtocol* protocol, const ZelString* localUri, const ZelString* remoteUri,
                                      ZelString* prefix, ZelString* suffix)
{
    ZelQuiloProtocol* p = reinterpret_cast<ZelQuiloProtocol*>(protocol);
    return p->handler->BuildEnvelope(p, localUri, remoteUri, prefix, suffix);
}

ZelBool ZelQuiloProtocolSplitEnvelope(ZelBool written, const ZelString* text, ZelString* prefix,
                                      ZelString* suffix)
{
    const char* data = ZelStringCStr(text);
    const char* last = written ? strrchr(data, '<') : NULL;
    /* An empty element closed in its start tag leaves no place for the entries. */
    ZelBool ok = last != NULL && last != data && last[1] == '/';
    if (ok)
        ok = ZelStringAppendCStrLen(prefix, data, (uint32_t)(last - data)) != NULL &&
             ZelStringAppendCStr(suffix, last) != NULL;
    return ok;
}

void ZelQuiloProtocolLogReceived(ZelQuiloProtocol* p, ZelRemoteEntity* remote)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_RECEIVED, ZelSignalingGetLogCategory()))
        return;
    ZelString local;
    ZelStringConstructDefault(&local, p->allocator);
    ZelRemoteEntityGetLocalUri(remote, &local);
    SIG_LOG_(ZEL_LOGLEVEL_RECEIVED, "%s<-%s", ZelStringCStr(&local), ZelRemoteEntityGetUri(remote));
    ZelStringDestruct(&local);
}

ZelBool ZelQuiloProtocolVersionMatches(ZelRemoteEntity* remote, int version, int required)
{
    if (version == required)
        return ZEL_TRUE;
    SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Received packet with incompatible version %d from %s. Version %d required.",
             version, ZelRemoteEntityGetUri(remote), required);
    return ZEL_FALSE;
}

static const char* Sender_(ZelQuiloProtocol* p, void* packet)
{
    const char* from = p->handler->GetFrom(p, packet);
    if (from == NULL || from[0] == 0)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Dropping received packet without sender URI.");
        return NULL;
    }
    return from;
}

void ZelQuiloProtocolProcessPacket(ZelProtocol* protocol, const char* text, size_t length, ZelProtocolStack* stack,
                                   ZelTransport* transport, const ZelTransportAddress* source, void* tunnel)
{
    ZelQuiloProtocol* p = reinterpret_cast<ZelQuiloProtocol*>(protocol);
    void* packet = p->handler->ParsePacket(p, text, length);
    if (packet == NULL)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Could not parse received message.");
        return;
    }
    const char* from = Sender_(p, packet);
    ZelRemoteEntity* remote =
        from != NULL ? ZelProtocolStackLookupRemote(stack, from, ZEL_TRUE, transport, source, tunnel) : NULL;
    if (remote != NULL)
    {
        /* A known peer is heard only from the address it is known at. */
        if (transport != NULL && source != NULL && !ZelRemoteEntityAcceptsSource_(remote, source))
        {
            char address[80] = "";
            ZelSocketAddressFormatCStr(&source->socketAddress, address, sizeof address);
            SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Dropping packet for %s from unexpected address %s", from, address);
        }
        else
            p->handler->ProcessMessage(p, remote, packet);
        ZelRemoteEntityDelete(remote);
    }
    p->handler->DeletePacket(p, packet);
}

ZelProtocolStream* ZelQuiloProtocolCreateStream(ZelProtocol* protocol, ZelStackConnection* connection,
                                                ZelRemoteEntity*)
{
    ZelQuiloProtocol* p = reinterpret_cast<ZelQuiloProtocol*>(protocol);
    ZelQuiloProtocolStream* stream =
        static_cast<ZelQuiloProtocolStream*>(ZelAllocatorAllocate(p->allocator, sizeof(ZelQuiloProtocolStream)));
    if (stream == NULL)
        return NULL;
    if (ZelQuiloProtocolStreamConstruct(stream, connection, p, p->allocator) == NULL)
    {
        ZelAllocatorDeallocate(p->allocator, stream, sizeof(ZelQuiloProtocolStream));
        return NULL;
    }
    return &stream->base;
}

/* ---- Stream ---- */

/* A piece that is not the last of its packet pauses the parser at its end instead of ending the
   document; the memory source's step does exactly that, and being that very step keeps the
   tokenizer's bulk reads, which it takes only for the memory source's own reader. */
static int (*const ZelQuiloProtocolBufferReaderRead_)(ZelXmlByteSource*, uint8_t*) = ZelXmlMemorySourceNext;

ZelQuiloProtocolBufferReader* ZelQuiloProtocolBufferReaderConstruct(ZelQuiloProtocolBufferReader* reader,
                                                                    const uint8_t* piece, uint32_t length,
                                                                    ZelBool last)
{
    ZelXmlMemorySourceConstruct(reader, piece, length, !last);
    ZelXmlByteSourceConstruct(&reader->source, ZelQuiloProtocolBufferReaderRead_, reader);
    return reader;
}

static void ZelQuiloProtocolStreamProcessMessage(ZelXsdParser*, void* packet, void* userContext)
{
    ZelQuiloProtocolStream* s = static_cast<ZelQuiloProtocolStream*>(userContext);
    ZelQuiloProtocol* p = s->protocol;
    ZelProtocolStack* stack = s->connection->stack;
    const char* from = Sender_(p, packet);
    ZelRemoteEntity* remote = from != NULL ? ZelProtocolStackGetRemoteForConnection(stack, from, s->connection) : NULL;
    ZelProtocolStackLogPacket(stack, ZEL_LOGLEVEL_RECEIVED, ZelStringCStr(&s->received), s->received.size);
    ZelStringClear(&s->received);
    if (remote != NULL)
    {
        p->handler->ProcessMessage(p, remote, packet);
        ZelRemoteEntityDelete(remote);
    }
}

ZelQuiloProtocolStream* ZelQuiloProtocolStreamConstruct(ZelQuiloProtocolStream* s, ZelStackConnection* connection,
                                                        ZelQuiloProtocol* protocol, ZelAllocator* allocator)
{
    s->base.plugIn = &kStreamPlugIn_;
    if (ZelPacketStreamFramerConstruct(&s->framer, ZEL_FALSE, allocator) == NULL)
        return NULL;
    if (ZelXsdParserConstruct(&s->parser, protocol->handler->GetRootTable(protocol), 0, allocator) == NULL)
    {
        ZelPacketStreamFramerDestruct(&s->framer);
        return NULL;
    }
    ZelXsdParserSetUserData(&s->parser, s);
    ZelXsdParserSetRootCallback(&s->parser, ZelQuiloProtocolStreamProcessMessage, NULL);
    s->parseFailed = 0;
    ZelStringConstructDefault(&s->received, allocator);
    s->packetSize = 0;
    s->allocator = allocator;
    s->protocol = protocol;
    s->connection = connection;
    return s;
}

void ZelQuiloProtocolStreamDestruct(ZelQuiloProtocolStream* s)
{
    ZelStringDestruct(&s->received);
    ZelXsdParserDestruct(&s->parser);
    ZelPacketStreamFramerDestruct(&s->framer);
}

void ZelQuiloProtocolStreamDelete(ZelProtocolStream* stream)
{
    ZelQuiloProtocolStream* s = reinterpret_cast<ZelQuiloProtocolStream*>(stream);
    ZelAllocator* allocator = s->allocator;
    ZelQuiloProtocolStreamDestruct(s);
    ZelAllocatorDeallocate(allocator, s, sizeof(ZelQuiloProtocolStream));
}

/* The rest of this packet is not parsed; the next starts afresh. */
static void SkipPacket_(ZelQuiloProtocolStream* s)
{
    s->parseFailed = 1;
    ZelStringClear(&s->received);
    ZelXsdParserReset(&s->parser);
}

static void ZelQuiloProtocolStreamParseFramed(void*, const uint8_t* piece, uint32_t length, ZelBool last,
                                              const ZelSocketPacketInfo*, void* callbackData)
{
    ZelQuiloProtocolStream* s = static_cast<ZelQuiloProtocolStream*>(callbackData);
    uint32_t limit = s->protocol->maxStreamPacket;
    s->packetSize += length;
    if (s->packetSize > limit && !s->parseFailed)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Received packet exceeds %u bytes. Skipping it.", limit);
        SkipPacket_(s);
    }
    if (!s->parseFailed)
    {
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_RECEIVED, ZelSignalingGetLogCategory()))
            ZelStringAppendCStrLen(&s->received, reinterpret_cast<const char*>(piece), length);
        ZelQuiloProtocolBufferReader reader;
        ZelQuiloProtocolBufferReaderConstruct(&reader, piece, length, last);
        if (!ZelXsdParserParseMore(&s->parser, &reader.source))
        {
            const ZelString* error = ZelXmlParserGetError(&s->parser.tokenizer);
            SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Could not parse received message. Line %u, Column %u. %s",
                     s->parser.tokenizer.line, s->parser.tokenizer.column, error != NULL ? ZelStringCStr(error) : "");
            SkipPacket_(s);
        }
    }
    if (last)
    {
        s->parseFailed = 0;
        s->packetSize = 0;
        ZelStringClear(&s->received);
        ZelXsdParserReset(&s->parser);
    }
}

void ZelQuiloProtocolStreamProcessData(ZelProtocolStream* stream, const uint8_t* bytes, size_t length)
{
    ZelQuiloProtocolStream* s = reinterpret_cast<ZelQuiloProtocolStream*>(stream);
    ZelStreamFramer* framer = &s->framer.header;
    if (!framer->Parse(framer, framer->userData, bytes, (uint32_t)length, NULL,
                       ZelQuiloProtocolStreamParseFramed, s))
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Framing error. Protocol stream is hosed");
}

static ZelBool ZelQuiloProtocolStreamSendPiece_(void*, const ZelTransportBuffer* buffers, uint32_t count,
                                                void* sendData)
{
    return ZelTransportConnectionSendMsg(static_cast<ZelTransportConnection*>(sendData), buffers, count);
}

ZelBool ZelQuiloProtocolStreamSend(ZelProtocolStream* stream, ZelTransportConnection* connection,
                                   ZelTransport* transport, const char* text, size_t length)
{
    if (ZelTransportPreservesMessageBoundaries(transport))
        return ZelTransportConnectionSend(connection, text, length);
    ZelQuiloProtocolStream* s = reinterpret_cast<ZelQuiloProtocolStream*>(stream);
    return ZelStreamFramerFrameBuffer(&s->framer.header, text, (uint32_t)length, ZEL_TRUE,
                                      ZelQuiloProtocolStreamSendPiece_, connection);
}
