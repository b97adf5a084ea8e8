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

#endif
