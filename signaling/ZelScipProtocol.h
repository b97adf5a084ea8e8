#ifndef SIGNALING_ZELSCIPPROTOCOL_H
#define SIGNALING_ZELSCIPPROTOCOL_H

#include "Zel/Os/ZelSharedPtr.h"
#include "signaling/ZelQuiloProtocol.h"

/* SCIP packets over the protocol stack: a "packet" element (srcUri, dstUri, version 2) around
   request, response and ack entries, written with short names. */

#define ZEL_SCIP_PACKET_VERSION 2u
/* The version of commands and replies. */
#define ZEL_SCIP_MESSAGE_VERSION 1u

typedef struct ZelScipProtocol
{
    ZelQuiloProtocol base;
    ZelAllocator* allocator;
} ZelScipProtocol;

ZelScipProtocol* ZelScipProtocolConstruct(ZelScipProtocol* protocol, ZelAllocator* allocator);
void ZelScipProtocolDestruct(ZelScipProtocol* protocol);

/* The handler slots, in table order. */
ZelBool ZelScipProtocolBuildEnvelope(ZelQuiloProtocol* protocol, const ZelString* localUri,
                                     const ZelString* remoteUri, ZelString* prefix, ZelString* suffix);
ZelXsdRootCell* ZelScipProtocolGetRootTable(ZelQuiloProtocol* protocol);
/* A ZelScipPacket handle, or NULL. */
void* ZelScipProtocolParsePacket(ZelQuiloProtocol* protocol, const char* text, size_t length);
const char* ZelScipProtocolGetFrom(ZelQuiloProtocol* protocol, void* packet);
/* Drops a packet of another version; otherwise hands each entry to the remote in document order. */
void ZelScipProtocolProcessMessage(ZelQuiloProtocol* protocol, ZelRemoteEntity* remote, void* packet);
void ZelScipProtocolDeletePacket(ZelQuiloProtocol* protocol, void* packet);
/* The text with credential keys, tokens, master keys and salts and connection passwords masked,
   lengths kept. */
ZelBool ZelScipProtocolRedact(ZelQuiloProtocol* protocol, const char* text, size_t length, ZelString* output);

/* A request or response element as the transactions carry it; the element is shared. */
typedef struct ZelScipMessageWrapper
{
    ZelTransactionMessage base;
    ZelSharedPtr element;
} ZelScipMessageWrapper;

/* Share the ZelScipRequest or ZelScipResponse handle. */
ZelScipMessageWrapper* ZelScipRequestWrapperConstruct(ZelScipMessageWrapper* wrapper, const ZelSharedPtr* request);
ZelScipMessageWrapper* ZelScipResponseWrapperConstruct(ZelScipMessageWrapper* wrapper,
                                                       const ZelSharedPtr* response);
void ZelScipMessageWrapperDestruct(ZelScipMessageWrapper* wrapper);
/* The element of a message the SCIP protocol delivered. */
const ZelSharedPtr* ZelScipMessageWrapperGetElement(ZelTransactionMessage* message);

#endif
