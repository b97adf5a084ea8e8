/*
 * Steps a 48-bit generator and turns its 32-bit outputs into bytes. The same seed and the same
 * sequence of fill sizes give the same bytes. Nothing here locks, so threads that share a state
 * must serialise their calls.
 */
#include "Zel/Os/ZelRand48.h"

namespace {

constexpr uint64_t kMultiplier_ = 0x5DEECE66DULL;
constexpr uint64_t kIncrement_ = 11;
constexpr uint64_t kMask_ = (1ULL << 48) - 1;

const ZelRand48SourceOps kSourceOps_ = {ZelRand48SourceFill};

} // namespace

ZelRand48* ZelRand48Construct(ZelRand48* state, uint32_t seedLow, uint16_t seedHigh)
{
    state->low = seedLow;
    state->high = seedHigh;
    return state;
}

ZelRand48* ZelRand48ConstructCopy(ZelRand48* state, const ZelRand48* source)
{
    *state = *source;
    return state;
}

ZelRand48* ZelRand48Assign(ZelRand48* state, const ZelRand48* source)
{
    *state = *source;
    return state;
}

void ZelRand48Destruct(ZelRand48*)
{
}

uint32_t ZelRand48Next(ZelRand48* state)
{
    uint64_t x = (static_cast<uint64_t>(state->high & 0xFFFF) << 32) | state->low;
    // Taken before the step, so the first output is the top 32 seed bits: low 0x12345678 with high
    // 0x9ABC gives 0x9ABC1234.
    uint32_t output = static_cast<uint32_t>(x >> 16);
    // The product may wrap at 64 bits, which leaves the low 48 bits exact.
    x = (x * kMultiplier_ + kIncrement_) & kMask_;
    state->low = static_cast<uint32_t>(x);
    state->high = static_cast<uint32_t>(x >> 32);
    return output;
}

ZelRand48Source* ZelRand48SourceConstruct(ZelRand48Source* source, uint32_t seedLow, uint16_t seedHigh)
{
    source->ops = &kSourceOps_;
    ZelRand48Construct(&source->state, seedLow, seedHigh);
    return source;
}

void ZelRand48SourceDestruct(ZelRand48Source*)
{
}

const ZelRand48SourceOps** ZelRand48SourceGetBase(ZelRand48Source* source)
{
    return &source->ops;
}

void ZelRand48SourceFill(ZelRand48Source* source, void* buffer, size_t count)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (; count >= 4; count -= 4, out += 4)
    {
        uint32_t value = ZelRand48Next(&source->state);
        // Lowest byte first on any host: 0x9ABC1234 is written as 34 12 BC 9A.
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // The tail costs a whole draw: 6 bytes use two, and the second's upper two bytes are dropped.
    if (count > 0)
    {
        uint32_t value = ZelRand48Next(&source->state);
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
