#ifndef ZEL_CLIENT_ZELCODECTABLE_H
#define ZEL_CLIENT_ZELCODECTABLE_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTreeMap.h"
#include "codecs/ZelMediaPlugIn.h"

/* Codec name (an RTP encoding name, case-sensitive) to the encoder and decoder plug-ins that handle
   it. Registration happens before media starts; lookups come from media threads at any time. The
   plug-in tables are static and must outlive the table. */

typedef struct ZelCodecTableEntry
{
    const ZelMediaEncoderOps* encoderOps;
    void* encoderContext;
    const ZelMediaDecoderOps* decoderOps;
    void* decoderContext;
} ZelCodecTableEntry;

typedef ZelMap<ZelString, ZelCodecTableEntry> ZelMap_ZelStringCodecTableEntry;

typedef struct ZelCodecTable
{
    ZelMutex lock;
    ZelMap_ZelStringCodecTableEntry map;
    ZelAllocator* allocator;
} ZelCodecTable;

ZelCodecTable* ZelCodecTableConstruct(ZelCodecTable* table, ZelAllocator* allocator);
/* Frees the entries; the plug-in tables and contexts are not touched. */
void ZelCodecTableDestruct(ZelCodecTable* table);
/* Each sets its half of the entry and keeps the other; a new entry's other half is empty. */
void ZelCodecTableSetEncoder(ZelCodecTable* table, const char* name, const ZelMediaEncoderOps* ops, void* context);
void ZelCodecTableSetDecoder(ZelCodecTable* table, const char* name, const ZelMediaDecoderOps* ops, void* context);
/* The operations, or NULL. A known name writes its context (NULL for an empty half); an unknown
   one leaves context unchanged. */
const ZelMediaEncoderOps* ZelCodecTableGetEncoder(ZelCodecTable* table, const ZelString* name, void** context);
const ZelMediaDecoderOps* ZelCodecTableGetDecoder(ZelCodecTable* table, const ZelString* name, void** context);
const ZelMediaEncoderOps* ZelCodecTableGetEncoderByCStr(ZelCodecTable* table, const char* name, void** context);
const ZelMediaDecoderOps* ZelCodecTableGetDecoderByCStr(ZelCodecTable* table, const char* name, void** context);

#endif
