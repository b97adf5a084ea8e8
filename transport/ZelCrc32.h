#ifndef TRANSPORT_ZELCRC32_H
#define TRANSPORT_ZELCRC32_H

#include "Zel/Os/ZelTypes.h"

/* The CRC-32 of ISO 3309 / ITU-T V.42 (reflected polynomial 0xEDB88320, initial and final XOR all ones),
   as STUN's FINGERPRINT uses it. Update continues a finished value: Update(Update(0, a), b) is the CRC
   of a followed by b. */
uint32_t ZelCrc32Update(uint32_t crc, const void* data, size_t length);

inline uint32_t ZelCrc32(const void* data, size_t length)
{
    return ZelCrc32Update(0, data, length);
}

#endif
