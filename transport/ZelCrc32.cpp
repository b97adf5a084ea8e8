#include "transport/ZelCrc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeTable_()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable_ = MakeTable_();

} // namespace

uint32_t ZelCrc32Update(uint32_t crc, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
    for (size_t i = 0; i < length; ++i)
        c = kTable_[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}
