/* Header-extension blocks from arbitrary bytes: the parser must stay inside the block, every item it
   adds must have its code's size, and the block our writer rebuilds from those items must parse back
   to the same items. */
#include "Zel/Ice/ZelRtpExtensionHeader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// Parses the input as a block, checks the items found, writes them into a second block and parses
// that with the same parser, then compares the two payloads item by item. A broken rule prints its
// label and aborts, which is how the fuzzer sees a failure. Input that yields no items is no
// failure and still goes through the rebuild. Parser, blocks and payloads are built anew for each
// input, so nothing carries over to the next.
void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_rtp_extension_header: %s\n", what);
        abort();
    }
}

// An unlisted code gives 0, so an item with such a code passes the size check only when its buffer
// is empty. Rebuild_ switches over the same five codes: a new one needs a case in both, or its
// items fail the size check or go missing from the rebuilt block.
uint32_t ItemSize_(uint32_t code)
{
    switch (code)
    {
    case ZEL_MEDIAPAYLOAD_ENERGY:
        return sizeof(ZelRtpExtensionEnergy);
    case ZEL_MEDIAPAYLOAD_TFRC:
        return sizeof(ZelRtpExtensionTfrc);
    case ZEL_MEDIAPAYLOAD_SESSION_SEQ:
        return sizeof(ZelRtpExtensionSessionSeq);
    case ZEL_MEDIAPAYLOAD_SEL_SOURCE_IDENTIFIER:
        return sizeof(ZelRtpExtensionSelSourceIdentifier);
    case ZEL_MEDIAPAYLOAD_SEL_SOURCE_GENERATION:
        return sizeof(ZelRtpExtensionSelSourceGeneration);
    default:
        return 0;
    }
}

/* Writes every item of the payload back as its element. */
void Rebuild_(ZelMediaPayload* payload, ZelDataBuffer* block)
{
    // Elements are written in the map's order, which need not be the order of the input. The round
    // trip is therefore compared by item code and not byte by byte.
    for (auto* n = ZelHashMapBegin(&payload->items); n != ZelHashMapEnd(&payload->items); n = n->next)
    {
        // Each case casts these bytes to the struct of its code, which relies on the caller having
        // checked the item sizes first.
        const void* bytes = n->element.value.buffer.data;
        switch (n->element.key)
        {
        case ZEL_MEDIAPAYLOAD_ENERGY:
            Check_(ZelRtpExtensionEnergyAdd((const ZelRtpExtensionEnergy*)bytes, block, ZEL_RTP_EXTENSION_ID_Energy),
                   "energy write");
            break;
        case ZEL_MEDIAPAYLOAD_TFRC:
            Check_(ZelRtpExtensionTfrcAdd((const ZelRtpExtensionTfrc*)bytes, block, ZEL_RTP_EXTENSION_ID_Tfrc),
                   "tfrc write");
            break;
        case ZEL_MEDIAPAYLOAD_SESSION_SEQ:
            Check_(ZelRtpExtensionSessionSeqAdd((const ZelRtpExtensionSessionSeq*)bytes, block,
                                                ZEL_RTP_EXTENSION_ID_SessionSeq),
                   "session sequence write");
            break;
        case ZEL_MEDIAPAYLOAD_SEL_SOURCE_IDENTIFIER:
            Check_(ZelRtpExtensionSelSourceIdentifierAdd((const ZelRtpExtensionSelSourceIdentifier*)bytes, block,
                                                         ZEL_RTP_EXTENSION_ID_SelSourceIdentifier),
                   "identifier write");
            break;
        case ZEL_MEDIAPAYLOAD_SEL_SOURCE_GENERATION:
            Check_(ZelRtpExtensionSelSourceGenerationAdd((const ZelRtpExtensionSelSourceGeneration*)bytes, block,
                                                         ZEL_RTP_EXTENSION_ID_SelSourceGeneration),
                   "generation write");
            break;
        }
    }
    // Padding comes once, after the last element, and is also done for a payload without items.
    Check_(ZelRtpExtensionHeaderPad(block) != NULL, "pad");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The limit is 262140 bytes, the most that the 16-bit count of 32-bit words in an RTP header
    // extension can express.
    if (size > 4 * 65535)
        return 0;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelRtpExtensionHeaderParser parser;
    ZelRtpExtensionHeaderParserConstruct(&parser);
    ZelRtpExtensionHeaderParserAddOwnHandlers(&parser);
    /* An exactly sized block, so that a read past the data is a read past the allocation. */
    ZelDataBuffer block;
    Check_(ZelDataBufferConstruct(&block, (uint32_t)size, allocator) != NULL, "block");
    if (size != 0)
        memcpy(block.data, data, size);
    // The copy does not touch the size field, so it is set by hand before the block is parsed.
    block.size = (uint32_t)size;
    ZelMediaPayload payload, again;
    Check_(ZelMediaPayloadConstruct(&payload, allocator) != NULL, "payload");
    Check_(ZelMediaPayloadConstruct(&again, allocator) != NULL, "payload");
    ZelBool parsed = ZelRtpExtensionHeaderParserParseExtension(&parser, &block, &payload);
    // The parser must return true exactly when it added an item; a block that yields none has to
    // give false.
    Check_(parsed == (ZelHashMapSize(&payload.items) > 0), "result matches the items added");
    for (auto* n = ZelHashMapBegin(&payload.items); n != ZelHashMapEnd(&payload.items); n = n->next)
        Check_(n->element.value.buffer.size == ItemSize_(n->element.key), "item size");

    ZelDataBuffer rebuilt;
    ZelDataBufferConstruct(&rebuilt, 32, allocator);
    Rebuild_(&payload, &rebuilt);
    // The result is not checked because false is right when the payload had no items; the count
    // below catches lost ones.
    ZelRtpExtensionHeaderParserParseExtension(&parser, &rebuilt, &again);
    // Equal counts make the one-way lookup below enough: if both maps hold 3 items and all 3 codes
    // of the first are found in the second, the second has no extra one.
    Check_(ZelHashMapSize(&again.items) == ZelHashMapSize(&payload.items), "round trip count");
    for (auto* n = ZelHashMapBegin(&payload.items); n != ZelHashMapEnd(&payload.items); n = n->next)
    {
        ZelMediaPayloadItem* other = ZelMediaPayloadFind(&again, n->element.key);
        Check_(other != NULL && ZelMediaPayloadItemEqual(other, &n->element.value), "round trip item");
    }
    ZelDataBufferDestruct(&rebuilt);
    ZelMediaPayloadDestruct(&again);
    ZelMediaPayloadDestruct(&payload);
    ZelDataBufferDestruct(&block);
    return 0;
}
