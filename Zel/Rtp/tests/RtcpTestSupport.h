#ifndef ZEL_RTP_TESTS_RTCPTESTSUPPORT_H
#define ZEL_RTP_TESTS_RTCPTESTSUPPORT_H

#include "Zel/Os/ZelString.h"
#include "Zel/Rtp/ZelRtcpPacket.h"

#include <string>

/* Bytes from hex digits; anything else (spaces, quotes for ASCII runs) is skipped. Text between
   single quotes is taken as ASCII. */
inline std::string Hex(const char* text)
{
    std::string out;
    int high = -1;
    bool ascii = false;
    for (const char* p = text; *p; ++p)
    {
        if (*p == '\'')
        {
            ascii = !ascii;
            continue;
        }
        if (ascii)
        {
            out.push_back(*p);
            continue;
        }
        int v = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10 : -1;
        if (v < 0)
            continue;
        if (high < 0)
            high = v;
        else
        {
            out.push_back((char)(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string ToHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if (i && i % 4 == 0)
            out.push_back(' ');
        out.push_back(digits[(uint8_t)bytes[i] >> 4]);
        out.push_back(digits[(uint8_t)bytes[i] & 15]);
    }
    return out;
}

/* A ZelString on the default allocator that lives for a scope. */
struct Bytes
{
    ZelString s;
    explicit Bytes(const std::string& bytes = std::string(), ZelAllocator* allocator = ZelAllocatorGetDefault())
    {
        ZelStringConstructCStrLen(&s, bytes.data(), (uint32_t)bytes.size(), allocator);
    }
    ~Bytes() { ZelStringDestruct(&s); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    std::string str() const { return std::string(s.data ? s.data : "", s.size); }
};

/* A compound packet that lives for a scope. */
struct Packet
{
    ZelRtcpPacket p;
    explicit Packet(ZelAllocator* allocator = ZelAllocatorGetDefault()) { ZelRtcpPacketConstruct(&p, allocator); }
    ~Packet() { ZelRtcpPacketDestruct(&p); }
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    size_t size() const { return ZelVectorSize(&p); }
    ZelRtcpSubpacket& operator[](size_t i) { return p.begin[i]; }
    bool Parse(const std::string& bytes)
    {
        Bytes b(bytes);
        return ZelRtcpPacketAssignFromBuffer(&p, &b.s);
    }
    /* The written bytes, or "(write failed)". */
    std::string Write()
    {
        Bytes out;
        if (!ZelRtcpPacketWrite(&p, &out.s))
            return "(write failed)";
        return out.str();
    }
};

/* One subpacket of every kind we write, the SR first, then RR, SDES, BYE, APP and the feedback. The SR's
   extension is a type-0 item of 8 bytes, which dissectors that read the extension as items accept. */
inline const char* const kWrittenKinds[] = {
    "82c80014 11111111 aabbccdd 01020304 00000064 0000000a 000003e8"
    " 22222222 10000005 00010010 00000020 aabb0000 00001000"
    " 33333333 ffffffff 00020020 00000030 ccdd0000 00002000 00000008 00000000",
    "81c90007 11111111 22222222 10000005 00010010 00000020 aabb0000 00001000",
    "82ca0006 11111111 0103'abc'000000 22222222 0101'x'0201'y'0000",
    "81cb0002 11111111 01'x'0000",
    "80cc0003 11111111 'name' 01020304",
    "81cd0003 11111111 22222222 00640003",
    "82cd0004 11111111 00000000 33333333 0c0de0ff",
    "83cd0003 11111111 22222222 00000005",
    "84cd0004 11111111 22222222 33333333 04000000",
    "9ecd0007 11111111 00000000 00000100 000009c4 00010000 00000002 00020000",
    "81ce0002 11111111 22222222",
    "82ce0003 11111111 22222222 00080083",
    "83ce0004 11111111 22222222 0b60 0102030405 00",
    "84ce0004 11111111 00000000 33333333 07000000",
    "85ce0004 11111111 00000000 33333333 0900001f",
    "86ce0004 11111111 00000000 33333333 0900000a",
    "87ce0003 11111111 22222222 cafebabe",
    "8fce000a 11111111 00000000 'Qz'0001 00000100 000009c4 00010000 00000002 00020000 fffffffe 00000010",
    "8fce0004 11111111 00000000 'Qz'0002 000f4240",
    "8fce0005 11111111 22222222 'Qz'0003 07 0801 190500 0000",
    "8fce0005 33333333 00000000 'Qz'0004 11111111 07000000",
    "8fce0006 11111111 00000000 'Qz'0005 33333333 05600003 'abc'00",
    "8fce0004 11111111 22222222 'Qz'0006 00000000",
};


#endif
