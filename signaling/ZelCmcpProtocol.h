#ifndef SIGNALING_ZELCMCPPROTOCOL_H
#define SIGNALING_ZELCMCPPROTOCOL_H

#include "signaling/ZelQuiloProtocol.h"

/* CMCP packets over the protocol stack: a "packet" element (srcUri, dstUri, version) around
   request, response and ack entries, written with short names. */

/* The packet version, apart from the CMCP version of commands and replies. */
#define ZEL_CMCP_PACKET_VERSION 2u

typedef struct ZelCmcpProtocol
{
    ZelQuiloProtocol base;
} ZelCmcpProtocol;

/* Builds nothing that can fail. */
ZelCmcpProtocol* ZelCmcpProtocolConstruct(ZelCmcpProtocol* protocol, ZelAllocator* allocator);
void ZelCmcpProtocolDestruct(ZelCmcpProtocol* protocol);

/* The handler slots, in table order. The frame is a packet of version 2 with no entries, cut
   before its end tag. */
ZelBool ZelCmcpProtocolMakeEnvelope(ZelQuiloProtocol* protocol, const ZelString* srcUri, const ZelString* dstUri,
                                    ZelString* head, ZelString* tail);
ZelXsdRootCell* ZelCmcpProtocolGetDescriptorTable(ZelQuiloProtocol* protocol);
/* A ZelCmcpPacket handle, or NULL. */
void* ZelCmcpProtocolParsePacket(ZelQuiloProtocol* protocol, const char* text, size_t length);
const char* ZelCmcpProtocolGetPacketSource(ZelQuiloProtocol* protocol, void* packet);
/* Drops a packet of another version; otherwise hands each entry to the remote in document order. */
void ZelCmcpProtocolProcessMessage(ZelQuiloProtocol* protocol, ZelRemoteEntity* remote, void* packet);
void ZelCmcpProtocolDeletePacket(ZelQuiloProtocol* protocol, void* packet);

/* A request or response element as the transactions carry it; the element is shared. */
typedef struct ZelCmcpMessage
{
    ZelTransactionMessage base;
    ZelSharedPtr element;
} ZelCmcpMessage;

/* Share the ZelCmcpRequest or ZelCmcpResponse handle. */
ZelCmcpMessage* ZelCmcpMessageConstructRequest(ZelCmcpMessage* message, const ZelSharedPtr* request);
ZelCmcpMessage* ZelCmcpMessageConstructResponse(ZelCmcpMessage* message, const ZelSharedPtr* response);
void ZelCmcpMessageDestruct(ZelCmcpMessage* message);

#endif
