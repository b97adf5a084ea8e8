#ifndef XMPP_ZELXMPPPROTOCOL_H
#define XMPP_ZELXMPPPROTOCOL_H

#include "Zel/Os/ZelSharedPtr.h"
#include "signaling/ZelProtocolStack.h"
#include "xml/ZelXmlByteSource.h"
#include "xml/ZelXsdParser.h"

/* The XMPP plug-in of the protocol stack: one endless XML stream per transport connection, parsed
   as it arrives under a primed root, each top-level element handed to the signaling connection of
   its remote or, for iq stanzas, to the stack's transactions. */

typedef struct ZelXmppSignalingStack ZelXmppSignalingStack;

/* The most one top-level element may take, its text from the end of the one before; a larger one
   closes the transport connection. */
#define ZEL_XMPP_PROTOCOL_MAX_ELEMENT (1u << 20)

/* The factory record: one per signaling stack. */
typedef struct ZelXmppProtocol
{
    ZelProtocol base;
    ZelXmppSignalingStack* stack;
    ZelAllocator* allocator;
} ZelXmppProtocol;

typedef struct ZelXmppProtocolStream
{
    ZelProtocolStream base;
    ZelXsdParser parser;
    ZelXmlMemorySource source;
    ZelString receiveLog; /* kept only while RECEIVED is logged */
    ZelString held;       /* the start of what may be an XML declaration, cut by the end of a read */
    ZelStackConnection* connection;
    uint8_t clientSide;
    uint8_t resetRequested;
    uint8_t failed; /* an oversized element closed the connection: the rest is dropped */
    uint64_t elementBytes;
    ZelXmppSignalingStack* stack;
    ZelAllocator* allocator;
} ZelXmppProtocolStream;

/* How an iq takes part in a transaction. */
typedef struct ZelXmppIqMessage
{
    ZelTransactionMessage base;
    ZelSharedPtr iq;
    uint32_t number;
} ZelXmppIqMessage;

void ZelXmppProtocolInit_(ZelXmppProtocol* factory, ZelXmppSignalingStack* stack, ZelAllocator* allocator);

/* A request numbers its iq with the transaction; a response keeps the id and reports it as a number
   (0 when it is none). Each takes its own reference on the iq. */
ZelXmppIqMessage* ZelXmppIqMessageConstructRequest(ZelXmppIqMessage* message, const ZelSharedPtr* iq, uint32_t number);
ZelXmppIqMessage* ZelXmppIqMessageConstructResponse(ZelXmppIqMessage* message, const ZelSharedPtr* iq);
void ZelXmppIqMessageDestruct(ZelXmppIqMessage* message);

void ZelXmppProtocolStreamProcessData(ZelProtocolStream* stream, const uint8_t* bytes, size_t length);
void FlushReceiveLog(ZelXmppProtocolStream* stream);

/* The text with SASL payloads, the handshake digest and tokens shown as their length only. */
ZelBool ZelXmppProtocolRedact(const char* text, size_t length, ZelString* output);

/* Escapes &, <, >, " and ' for an attribute value. */
ZelBool ZelXmppProtocolAppendEscaped(ZelString* output, const char* text, size_t length);

#endif
