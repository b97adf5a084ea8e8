#ifndef DEVICES_TESTS_ZELDEVICESTESTFILES_H
#define DEVICES_TESTS_ZELDEVICESTESTFILES_H

#include <fstream>
#include <string>
#include <vector>

/* The texts of a device-info file: each a 32-bit little-endian length and its bytes. */
inline std::vector<std::string> ZelDevicesTestReadTexts(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> texts;
    unsigned char count[4];
    while (in.read(reinterpret_cast<char*>(count), 4))
    {
        const uint32_t n = count[0] | count[1] << 8 | count[2] << 16 | (uint32_t)count[3] << 24;
        std::string text(n, '\0');
        in.read(text.data(), n);
        texts.push_back(text);
    }
    return texts;
}

#endif
