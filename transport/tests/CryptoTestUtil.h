#ifndef TRANSPORT_TESTS_CRYPTOTESTUTIL_H
#define TRANSPORT_TESTS_CRYPTOTESTUTIL_H

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string ToHex(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i)
    {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

/* Fixed seed: a failure reproduces. */
inline std::vector<uint8_t> RandomBytes(std::mt19937& engine, size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(engine());
    return bytes;
}

#endif
