#ifndef ZEL_CLIENT_ZELLAYEREDLIMIT_H
#define ZEL_CLIENT_ZELLAYEREDLIMIT_H

#include "Zel/Os/ZelBitVector.h"

/* A limit held twice: layer 1 under even bit `bit`, layer 2 under bit + 1. */
inline ZelBool ZelLayeredLimitIsPresent(const ZelBitVector* presence, uint32_t bit)
{
    return ZelBitVectorIsSet(presence, bit) || ZelBitVectorIsSet(presence, bit + 1);
}

/* The only present layer's value, the smaller of both, or `absent`. */
template <typename T>
inline T ZelLayeredLimitGet(const ZelBitVector* presence, uint32_t bit, const T layers[2], T absent)
{
    ZelBool first = ZelBitVectorIsSet(presence, bit);
    ZelBool second = ZelBitVectorIsSet(presence, bit + 1);
    if (first && second)
        return layers[1] < layers[0] ? layers[1] : layers[0];
    if (first)
        return layers[0];
    if (second)
        return layers[1];
    return absent;
}

/* Writes one layer and marks it present (layer 0 or 1). */
template <typename T>
inline ZelBool ZelLayeredLimitSet(ZelBitVector* presence, uint32_t bit, T layers[2], uint32_t layer, T value)
{
    layers[layer] = value;
    return ZelBitVectorSet(presence, bit + layer);
}

#endif
