#ifndef ZEL_ICE_TESTS_FECTESTSUPPORT_H
#define ZEL_ICE_TESTS_FECTESTSUPPORT_H

#include "Zel/Ice/ZelUlpFecPacket.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

typedef std::vector<uint8_t> Bytes;

/* A buffer holding a copy of the bytes; the caller destructs it. */
inline ZelDataBuffer BufferOf(const Bytes& bytes, ZelAllocator* allocator)
{
    ZelDataBuffer b;
    ZelDataBufferConstruct(&b, (uint32_t)bytes.size(), allocator);
    if (!bytes.empty())
        memcpy(b.data, bytes.data(), bytes.size());
    b.size = (uint32_t)bytes.size();
    return b;
}

/* The objects a list of handles shares, in order. */
inline std::vector<void*> ObjectsOf(const ZelList<ZelSharedPtr>* list)
{
    std::vector<void*> objects;
    for (const ZelListNode<ZelSharedPtr>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
        objects.push_back(n->element.object);
    return objects;
}

inline Bytes BytesOf(const ZelDataBuffer* b)
{
    return b->size ? Bytes(b->data, b->data + b->size) : Bytes();
}

/* One media packet as the tests describe it. */
struct MediaPacket
{
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    uint8_t payloadType = 96;
    uint8_t marker = 0;
    uint8_t padding = 0;
    std::vector<uint32_t> csrcs;
    bool extension = false;
    uint16_t profile = 0xBEDE;
    Bytes extensionBody; /* a multiple of 4 bytes */
    Bytes payload;
};

/* Payload bytes that differ per sequence number and length. */
inline Bytes PatternPayload(uint16_t seq, size_t size)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = (uint8_t)(seq * 31 + i * 7 + 1);
    return out;
}

inline MediaPacket SimplePacket(uint16_t seq, size_t size)
{
    MediaPacket m;
    m.seq = seq;
    m.timestamp = 90000u + 3000u * seq;
    m.marker = seq % 3 == 0;
    m.payload = PatternPayload(seq, size);
    return m;
}

/* Header and payload of a media packet, owned for the test's scope. */
struct BuiltPacket
{
    ZelRtpHeader header;
    ZelDataBuffer payload;
    ZelAllocator* allocator;

    BuiltPacket(const MediaPacket& m, uint32_t ssrc, ZelAllocator* a) : allocator(a)
    {
        ZelRtpHeaderConstruct(&header, a);
        header.sequenceNumber = m.seq;
        header.timestamp = m.timestamp;
        header.payloadType = m.payloadType;
        header.marker = m.marker;
        header.padding = m.padding;
        header.ssrc = ssrc;
        for (uint32_t c : m.csrcs)
            EXPECT_TRUE(ZelRtpHeaderAppendCsrc(&header, c));
        if (m.extension)
        {
            ZelDataBuffer body = BufferOf(m.extensionBody, a);
            EXPECT_TRUE(ZelRtpHeaderSetExtension(&header, m.profile, &body));
            ZelDataBufferDestruct(&body);
        }
        payload = BufferOf(m.payload, a);
    }
    ~BuiltPacket()
    {
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }
    BuiltPacket(const BuiltPacket&) = delete;
    BuiltPacket& operator=(const BuiltPacket&) = delete;
};

/* The FEC payload protecting the given packets, as written on the wire. */
inline Bytes FecPayloadOf(const std::vector<MediaPacket>& packets, uint32_t ssrc, ZelAllocator* a)
{
    ZelUlpFecPacket fec;
    ZelUlpFecPacketConstruct(&fec, a);
    for (const MediaPacket& m : packets)
    {
        BuiltPacket p(m, ssrc, a);
        EXPECT_TRUE(ZelUlpFecPacketAddMedia(&fec, &p.header, &p.payload)) << m.seq;
    }
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, NULL);
    EXPECT_TRUE(ZelUlpFecPacketWrite(&fec, &out, a));
    Bytes bytes = BytesOf(&out);
    ZelDataBufferDestruct(&out);
    ZelUlpFecPacketDestruct(&fec);
    return bytes;
}

/* The whole RTP packet, for comparing a rebuilt packet with its original. */
inline Bytes WireOf(const ZelRtpHeader* header, const ZelDataBuffer* payload)
{
    Bytes out(ZelRtpHeaderGetSize(header));
    ZelRtpHeaderWrite(header, out.data());
    out.insert(out.end(), payload->data, payload->data + payload->size);
    return out;
}

#endif
