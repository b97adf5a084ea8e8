#ifndef ZEL_ICE_ZELRTPEXTENSIONHEADER_H
#define ZEL_ICE_ZELRTPEXTENSIONHEADER_H

#include "Zel/Ice/ZelMediaPayload.h"

/* The system's own RTP header extensions in the one-byte-header form (profile 0xBEDE): a parser
   that hands each element to the handler registered for its id, a writer that appends elements
   and pads the block, and the five extensions with their URIs, wire forms and payload items. */

#define ZEL_RTP_EXTENSION_PROFILE_ONE_BYTE 0xBEDEu
#define ZEL_RTP_EXTENSION_MAX_ID 14
#define ZEL_RTP_EXTENSION_MAX_LENGTH 16
/* On the sending side: an extension that was not negotiated; nothing is written for it. */
#define ZEL_RTP_EXTENSION_ID_NONE 15

/* The ids under which the own extensions are offered. */
enum
{
    ZEL_RTP_EXTENSION_ID_Tfrc = 6,
    ZEL_RTP_EXTENSION_ID_SessionSeq = 7,
    ZEL_RTP_EXTENSION_ID_Energy = 8,
    ZEL_RTP_EXTENSION_ID_SelSourceIdentifier = 9,
    ZEL_RTP_EXTENSION_ID_SelSourceGeneration = 10
};

typedef struct ZelRtpExtensionHeaderParser ZelRtpExtensionHeaderParser;

/* (parser, element view, payload, user data): true when the handler added its item. The view
   shares the received block and lives for the call only. */
typedef ZelBool (*ZelRtpExtensionHeaderCallback)(ZelRtpExtensionHeaderParser* parser, ZelDataBuffer* element,
                                                 ZelMediaPayload* payload, uintptr_t userData);

typedef struct ZelRtpExtensionHeaderHandler
{
    ZelRtpExtensionHeaderCallback callback; /* NULL: no handler */
    uintptr_t userData;
} ZelRtpExtensionHeaderHandler;

/* Slot i serves id i + 1. Written once while its owner is built, then only read. */
struct ZelRtpExtensionHeaderParser
{
    ZelRtpExtensionHeaderHandler handlers[ZEL_RTP_EXTENSION_MAX_ID];
};

/* Every slot empty. */
ZelRtpExtensionHeaderParser* ZelRtpExtensionHeaderParserConstruct(ZelRtpExtensionHeaderParser* parser);
/* Ids 1 to 14 only; the user data is kept only with a callback. */
ZelBool ZelMediaConnectionAddHandler_(ZelRtpExtensionHeaderParser* parser, int32_t id,
                                              ZelRtpExtensionHeaderCallback callback, uintptr_t userData);
/* The five own handlers under the ids they are offered with. */
void ZelRtpExtensionHeaderParserAddOwnHandlers(ZelRtpExtensionHeaderParser* parser);
/* The data is the 4 x length bytes after the profile and length words. True when at least one
   handler added its item. A malformed element stops the walk; items already added stay. */
ZelBool ZelRtpExtensionHeaderParserParseExtension(ZelRtpExtensionHeaderParser* parser,
                                                  const ZelDataBuffer* extensionData, ZelMediaPayload* payload);

/* Appends one element at the end of the data (id 1..14, 1..16 bytes), growing the block to a
   multiple of 4 bytes with its own allocator. Unchanged and false on bad arguments or no memory. */
ZelBool ZelRtpExtensionHeaderAddElement(ZelDataBuffer* buffer, int32_t id, const void* data, uint32_t length);
/* Zero bits up to the next 32-bit boundary (id-0 padding); NULL when the buffer cannot grow. */
ZelDataBuffer* ZelRtpExtensionHeaderPad(ZelDataBuffer* buffer);

uint32_t ZelRtpExtensionGetUint24(const uint8_t* bytes);
void ZelRtpExtensionPutUint24(uint32_t value, uint8_t* bytes);

/* Item contents, host order. */
typedef struct ZelRtpExtensionEnergy
{
    uint8_t level;         /* bits 6..0: -level dBov */
    uint8_t voiceActivity; /* 0 or 1 */
} ZelRtpExtensionEnergy;

typedef struct ZelRtpExtensionTfrc
{
    uint32_t rtt;      /* microseconds, 24 bits */
    uint32_t sendTime; /* microseconds */
} ZelRtpExtensionTfrc;

typedef struct ZelRtpExtensionSessionSeq
{
    uint32_t value; /* 24 bits */
} ZelRtpExtensionSessionSeq;

typedef struct ZelRtpExtensionSelSourceIdentifier
{
    uint8_t identifier[ZEL_RTP_EXTENSION_MAX_LENGTH];
    uint32_t length; /* 1..16 */
} ZelRtpExtensionSelSourceIdentifier;

typedef struct ZelRtpExtensionSelSourceGeneration
{
    uint8_t bytes[3];
} ZelRtpExtensionSelSourceGeneration;

const char* ZelRtpExtensionEnergyGetUri(void);
const char* ZelRtpExtensionTfrcGetUri(void);
const char* ZelRtpExtensionSessionSeqGetUri(void);
const char* ZelRtpExtensionSelSourceIdentifierGetUri(void);
const char* ZelRtpExtensionSelSourceGenerationGetUri(void);

ZelBool ZelRtpExtensionEnergyAdd(const ZelRtpExtensionEnergy* value, ZelDataBuffer* buffer, int32_t id);
ZelBool ZelRtpExtensionTfrcAdd(const ZelRtpExtensionTfrc* value, ZelDataBuffer* buffer, int32_t id);
ZelBool ZelRtpExtensionSessionSeqAdd(const ZelRtpExtensionSessionSeq* value, ZelDataBuffer* buffer, int32_t id);
ZelBool ZelRtpExtensionSelSourceIdentifierAdd(const ZelRtpExtensionSelSourceIdentifier* value,
                                              ZelDataBuffer* buffer, int32_t id);
ZelBool ZelRtpExtensionSelSourceGenerationAdd(const ZelRtpExtensionSelSourceGeneration* value,
                                              ZelDataBuffer* buffer, int32_t id);

/* Handlers: each adds its item ("#ENG", "#TFR", "#SSQ", "#SSI", "#SSG") for an element of the
   right length; false for another length, no memory, or an item of that code already there. */
ZelBool ZelRtpExtensionEnergyParse(ZelRtpExtensionHeaderParser* parser, ZelDataBuffer* element,
                                   ZelMediaPayload* payload, uintptr_t userData);
ZelBool ZelRtpExtensionTfrcParse(ZelRtpExtensionHeaderParser* parser, ZelDataBuffer* element,
                                 ZelMediaPayload* payload, uintptr_t userData);
ZelBool ZelRtpExtensionSessionSeqParse(ZelRtpExtensionHeaderParser* parser, ZelDataBuffer* element,
                                       ZelMediaPayload* payload, uintptr_t userData);
ZelBool ZelRtpExtensionSelSourceIdentifierParse(ZelRtpExtensionHeaderParser* parser, ZelDataBuffer* element,
                                                ZelMediaPayload* payload, uintptr_t userData);
ZelBool ZelRtpExtensionSelSourceGenerationParse(ZelRtpExtensionHeaderParser* parser, ZelDataBuffer* element,
                                                ZelMediaPayload* payload, uintptr_t userData);

#endif
