#ifndef SIGNALING_ZELQUILOPROTOCOL_H
#define SIGNALING_ZELQUILOPROTOCOL_H

#include "signaling/ZelProtocolStack.h"
#include "signaling/ZelRemoteEntity.h"
#include "transport/ZelPacketStreamFramer.h"
#include "xml/ZelXmlByteSource.h"
#include "xml/ZelXsdParser.h"

/* The framed XML protocol: packets are an envelope element around request, response and
   acknowledgement elements. The owner's handler knows the vocabulary; the protocol frames,
   parses and logs. */

typedef struct ZelQuiloProtocol ZelQuiloProtocol;

typedef struct ZelQuiloProtocolHandler
{
    ZelBool (*BuildEnvelope)(ZelQuiloProtocol* protocol, const ZelString* localUri, const ZelString* remoteUri,
                             ZelString* prefix, ZelString* suffix);
    ZelXsdRootCell* (*GetRootTable)(ZelQuiloProtocol* protocol);
    void* (*ParsePacket)(ZelQuiloProtocol* protocol, const char* text, size_t length);
    /* The sender URI; NULL or empty when the packet has none. */
    const char* (*GetFrom)(ZelQuiloProtocol* protocol, void* packet);
    void (*ProcessMessage)(ZelQuiloProtocol* protocol, ZelRemoteEntity* remote, void* packet);
    void (*DeletePacket)(ZelQuiloProtocol* protocol, void* packet);
    /* May be NULL: packet text with the vocabulary's secrets masked, for the log. */
    ZelBool (*Redact)(ZelQuiloProtocol* protocol, const char* text, size_t length, ZelString* output);
} ZelQuiloProtocolHandler;

/* The most a stream packet may hold, pieces together; larger ones are skipped. */
#define ZEL_QUILO_PROTOCOL_MAX_STREAM_PACKET (1u << 20)

/* An owner may put this record first in a larger one. */
struct ZelQuiloProtocol
{
    ZelProtocol base;
    const ZelQuiloProtocolHandler* handler;
    ZelAllocator* allocator;
    uint32_t maxStreamPacket;
};

typedef struct ZelQuiloProtocolStream
{
    ZelProtocolStream base;
    ZelPacketStreamFramer framer;
    ZelXsdParser parser;
    uint8_t parseFailed; /* the rest of the packet is skipped */
    ZelString received;  /* the packet's text, kept only while RECEIVED is logged */
    uint64_t packetSize; /* bytes of the packet so far */
    ZelStackConnection* connection;
    ZelQuiloProtocol* protocol;
    ZelAllocator* allocator;
} ZelQuiloProtocolStream;

ZelQuiloProtocol* ZelQuiloProtocolConstruct(ZelQuiloProtocol* protocol, const ZelQuiloProtocolHandler* handler,
                                            ZelAllocator* allocator);
void ZelQuiloProtocolDestruct(ZelQuiloProtocol* protocol);

void ZelQuiloProtocolProcessPacket(ZelProtocol* protocol, const char* packet, size_t length, ZelProtocolStack* stack,
                                   ZelTransport* transport, const ZelTransportAddress* source, void* tunnel);
ZelProtocolStream* ZelQuiloProtocolCreateStream(ZelProtocol* protocol, ZelStackConnection* connection,
                                                ZelRemoteEntity* remote);
ZelBool ZelQuiloProtocolBuildEnvelope(ZelProtocol* protocol, const ZelString* localUri, const ZelString* remoteUri,
                                      ZelString* prefix, ZelString* suffix);

/* For the vocabularies' envelope builders: `text` is a written packet with no entries, `written`
   whether writing it succeeded; what goes before and after its last end tag. */
ZelBool ZelQuiloProtocolSplitEnvelope(ZelBool written, const ZelString* text, ZelString* prefix,
                                      ZelString* suffix);
/* For the vocabularies' packet handlers: the RECEIVED line of a packet from `remote`, then whether its
   version is the one required (logged as an error otherwise). */
void ZelQuiloProtocolLogReceived(ZelQuiloProtocol* protocol, ZelRemoteEntity* remote);
ZelBool ZelQuiloProtocolVersionMatches(ZelRemoteEntity* remote, int version, int required);

/* Hands a packet's entries to `remote` in document order: kind 1 requests and 2 responses through
   the vocabulary's message wrapper, 3 acknowledgements; unknown kinds mean nothing here. */
template <typename Entry, typename Message>
void ZelQuiloProtocolDispatchEntries(ZelRemoteEntity* remote, const ZelSharedPtr* begin, const ZelSharedPtr* end,
                                     Message* (*wrapRequest)(Message*, const ZelSharedPtr*),
                                     Message* (*wrapResponse)(Message*, const ZelSharedPtr*),
                                     void (*unwrap)(Message*))
{
    for (const ZelSharedPtr* item = begin; item != end; ++item)
    {
        const Entry* entry = static_cast<const Entry*>(item->object);
        if (entry == NULL)
            continue;
        Message message;
        switch (entry->kind)
        {
        case 1:
            wrapRequest(&message, &entry->value.request);
            ZelRemoteEntityProcessRequest(remote, &message.base);
            unwrap(&message);
            break;
        case 2:
            wrapResponse(&message, &entry->value.response);
            ZelRemoteEntityProcessResponse(remote, &message.base);
            unwrap(&message);
            break;
        case 3:
            ZelRemoteEntityProcessResponseAck(remote, entry->value.ack);
            break;
        default:
            break;
        }
    }
}

/* The character source over one received piece of a packet. */
typedef ZelXmlMemorySource ZelQuiloProtocolBufferReader;
ZelQuiloProtocolBufferReader* ZelQuiloProtocolBufferReaderConstruct(ZelQuiloProtocolBufferReader* reader,
                                                                    const uint8_t* piece, uint32_t length,
                                                                    ZelBool last);

ZelQuiloProtocolStream* ZelQuiloProtocolStreamConstruct(ZelQuiloProtocolStream* stream,
                                                        ZelStackConnection* connection, ZelQuiloProtocol* protocol,
                                                        ZelAllocator* allocator);
void ZelQuiloProtocolStreamDestruct(ZelQuiloProtocolStream* stream);
void ZelQuiloProtocolStreamDelete(ZelProtocolStream* stream);
void ZelQuiloProtocolStreamProcessData(ZelProtocolStream* stream, const uint8_t* bytes, size_t length);
ZelBool ZelQuiloProtocolStreamSend(ZelProtocolStream* stream, ZelTransportConnection* connection,
                                   ZelTransport* transport, const char* text, size_t length);

#endif
