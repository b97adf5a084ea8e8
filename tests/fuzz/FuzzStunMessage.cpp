/* STUN parsing over arbitrary bytes: whatever parses must serialize, and the serialization must parse
   back to the same message (padding and trailing bytes are the only things the encoder normalises).
   The integrity, fingerprint and pruning paths run on every parsed message. */
#include "transport/ZelStunMessage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_stun: %s\n", what);
        abort();
    }
}

bool SameMessage_(const ZelStunMessage* a, const ZelStunMessage* b)
{
    if (a->type != b->type || !ZelDataBufferEqual(&a->transactionId, &b->transactionId))
        return false;
    if (a->attributes.end - a->attributes.begin != b->attributes.end - b->attributes.begin)
        return false;
    for (const ZelStunAttribute *x = a->attributes.begin, *y = b->attributes.begin; x != a->attributes.end; ++x, ++y)
        if (x->type != y->type || !ZelDataBufferEqual(&x->value, &y->value))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000)
        return 0;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelDataBuffer packet;
    if (!ZelDataBufferConstruct(&packet, (uint32_t)size, allocator))
        return 0;
    if (size)
        memcpy(packet.data, data, size);
    packet.size = (uint32_t)size;

    ZelBool requireCookie = size > 0 && (data[size - 1] & 1);
    ZelStunMessage message;
    ZelBool sendError = ZEL_FALSE;
    if (ZelStunMessageConstructFromBuffer(&message, &packet, requireCookie, &sendError, allocator))
    {
        static const char kKey[] = "fuzz";
        (void)ZelStunMessageCheckMessageIntegrity(&message, &packet, kKey, 4, ZEL_TRUE);

        ZelDataBuffer wire, again;
        ZelDataBufferConstruct(&wire, 0, NULL);
        ZelDataBufferConstruct(&again, 0, NULL);
        if (!ZelStunMessageSerialize(&message, &wire, allocator))
        {
            /* Only restoring a last attribute's missing padding can push a message past the 16-bit length. */
            Check_(size >= 4 && ((data[2] << 8) | data[3]) > 65532, "a parsed message does not serialize");
            ZelStunMessageDestruct(&message);
            ZelDataBufferDestruct(&packet);
            return 0;
        }
        ZelStunMessage decoded;
        ZelBool decodedError = ZEL_FALSE;
        Check_(ZelStunMessageConstructFromBuffer(&decoded, &wire, requireCookie, &decodedError, allocator) != NULL,
               "a serialized message does not parse");
        Check_(!decodedError, "a serialized message parses as faulty");
        Check_(SameMessage_(&message, &decoded), "decode, encode and decode disagree");
        Check_(ZelStunMessageSerialize(&decoded, &again, allocator) && ZelDataBufferEqual(&wire, &again),
               "the second encoding differs");
        ZelStunMessageDestruct(&decoded);

        ZelStunMessageRemoveAttributesAfterIntegrity(&message);
        ZelDataBufferDestruct(&again);
        ZelDataBufferDestruct(&wire);
        ZelStunMessageDestruct(&message);
    }
    ZelDataBufferDestruct(&packet);
    return 0;
}
