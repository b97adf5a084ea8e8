#ifndef ZEL_CLIENT_TESTS_ZELSENDERFIXTURE_H
#define ZEL_CLIENT_TESTS_ZELSENDERFIXTURE_H

#include "Zel/Client/tests/ZelClientMediaSessionFixture.h"
#include "Zel/Client/tests/ZelReceiveFixture.h"

#include "Zel/Client/ZelClientSender.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "tests/support/TestCodecPlugIn.h"

#include <poll.h>

#include <chrono>
#include <vector>

namespace senderfixture
{

/* Encoded payloads go to the sender through the host, as a plug-in hands them over. */
inline void DeliverThroughHost(ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info, void*)
{
    ZelMediaEncoderHostDeliverFrame(encoder, packet, info, 0, 0);
}

/* A loopback UDP port that reads what the session sends. */
struct RtpPeer : SilentPeer
{
    /* The next RTP datagram (RTCP reports arrive here too and are skipped), empty after a generous wait:
       one deadline for the whole call, as reports keep coming when the media does not. */
    std::vector<uint8_t> Receive()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;)
        {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p = {fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, (int)left.count()) != 1)
                return {};
            std::vector<uint8_t> bytes(2048);
            ssize_t n = recv(fd, bytes.data(), bytes.size(), 0);
            bytes.resize(n > 0 ? (size_t)n : 0);
            if (bytes.size() < 2 || bytes[1] < 200 || bytes[1] > 206)
                return bytes;
        }
    }
};

struct ParsedRtp
{
    uint8_t payloadType;
    uint16_t seq;
    uint32_t ssrc;
    std::vector<uint8_t> extension; /* body after the 4-byte extension header */
    std::vector<uint8_t> payload;
};

inline bool Parse(const std::vector<uint8_t>& b, ParsedRtp* out)
{
    if (b.size() < 12 || (b[0] >> 6) != 2)
        return false;
    size_t pos = 12 + 4 * (b[0] & 0x0F);
    out->payloadType = b[1] & 0x7F;
    out->seq = (uint16_t)(b[2] << 8 | b[3]);
    out->ssrc = (uint32_t)b[8] << 24 | (uint32_t)b[9] << 16 | (uint32_t)b[10] << 8 | b[11];
    out->extension.clear();
    if (b[0] & 0x10)
    {
        size_t words = (size_t)(b[pos + 2] << 8 | b[pos + 3]);
        out->extension.assign(b.begin() + pos + 4, b.begin() + pos + 4 + 4 * words);
        pos += 4 + 4 * words;
    }
    out->payload.assign(b.begin() + pos, b.end());
    return true;
}

/* The data byte of the one-byte-header element with this id, -1 when none. */
inline int Element(const std::vector<uint8_t>& body, uint8_t id)
{
    for (size_t i = 0; i < body.size();)
    {
        if (body[i] == 0)
        {
            ++i;
            continue;
        }
        uint8_t elementId = body[i] >> 4, length = (body[i] & 0x0F) + 1;
        if (elementId == id && i + 1 < body.size())
            return body[i + 1];
        i += 1 + length;
    }
    return -1;
}

inline ZelSource MakeSource(int32_t type, const char* id, uint32_t ssrc, uint32_t secondary, bool hasSecondary)
{
    ZelSource source;
    ZelString text;
    ZelStringConstructCStr(&text, id, ZelAllocatorGetDefault());
    ZelSourceConstruct(&source, type, &text, ZelAllocatorGetDefault());
    ZelStringDestruct(&text);
    ZelStringAssignCStr(&source.name, "camera");
    source.ssrcs.begin->ssrc = ssrc;
    source.ssrcs.begin->secondarySsrc = secondary;
    source.ssrcs.begin->hasSecondarySsrc = hasSecondary;
    return source;
}

inline ZelAudioFrame AudioFrame(const std::vector<int16_t>& samples, int32_t energy, bool speech)
{
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, "in16");
    ZelAudioFrame frame;
    ZelAudioFrameConstruct(&frame, &format, samples.data(), (uint32_t)samples.size() * 2, (uint32_t)samples.size(),
                           8000, 1, nullptr, ZelAllocatorGetDefault());
    ZelAudioFrameSetEnergy(&frame, energy);
    ZelAudioFrameSetSpeechDetected(&frame, speech);
    return frame;
}

/* One session on plain sockets with an L16 audio and a VP8 video connection, connected to a peer
   socket through its own descriptions (so its own header extensions are negotiated). */
class SenderTest : public MediaSessionTest
{
protected:
    testcodec::TestCodecConfig config;
    ZelCodecTable table;
    SessionOwner owner;
    ZelClientMediaSession s;
    RtpPeer peer;

    void SetUp() override
    {
        MediaSessionTest::SetUp();
        config.deliverPacket = DeliverThroughHost;
        ASSERT_NE(ZelCodecTableConstruct(&table, ZelAllocatorGetDefault()), nullptr);
        ZelCodecTableSetEncoder(&table, "L16", &testcodec::kAudioEncoderOps, &config);
        ZelCodecTableSetEncoder(&table, "VP8", &testcodec::kVideoEncoderOps, &config);
        ZelCodecTableSetEncoder(&table, "H264", &testcodec::kVideoEncoderOps, &config);
        ASSERT_TRUE(Build(&s, &owner, false, &table));
        ConnectionList local;
        local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
        local.Add(transport, 2, ZEL_MEDIA_TYPE_Video, {});
        /* "rtx" repairs VP8. */
        receivefixture::AddFormats(&local.v.begin[1], ZEL_MEDIA_TYPE_Video,
                                   {{"VP8", 90000}, {"H264", 90000}, {"rtx", 90000}, {"ulpfec", 90000}});
        for (ZelConnection* c = local.v.begin; c != local.v.end; ++c)
            ASSERT_TRUE(ZelConnectionAddOwnExtensionHeaders(c, ZelAllocatorGetDefault()));
        ASSERT_TRUE(ZelClientMediaSessionSetConnections(&s, &local.v));
        ASSERT_TRUE(ZelClientMediaSessionStartMedia(&s));
        ASSERT_TRUE(owner.Wait([&] { return owner.mediaStarted == 1; }));
    }
    void TearDown() override
    {
        ZelClientMediaSessionUnregisterAllLocalSources(&s);
        Finish(&s);
        ZelCodecTableDestruct(&table);
        MediaSessionTest::TearDown();
    }
    /* withExtensions false: the peer answers without header extensions. */
    void ConnectToPeer(bool withExtensions)
    {
        ZelVector<ZelConnection> remote;
        ZelVectorConstructDefault(&remote, ZelAllocatorGetDefault());
        ZelClientMediaSessionGetConnections(&s, &remote);
        for (ZelConnection* c = remote.begin; c != remote.end; ++c)
        {
            if (!withExtensions)
                ZelVectorClear(&c->extensionHeaders);
            for (ZelConnectionComponent* part = c->components.begin; part != c->components.end; ++part)
                for (ZelTransportAddress* t = part->candidates.begin; t != part->candidates.end; ++t)
                    t->socketAddress.port = peer.port;
        }
        ASSERT_TRUE(ZelClientMediaSessionConnect(&s, &remote, 0));
        ZelVectorDestruct(&remote);
    }
    /* The format and number of the connection's first payload type. */
    ZelSharedPtr Format(uint32_t connectionId, uint32_t index, uint32_t* number)
    {
        ZelConnection c;
        for (ZelClientMediaConnectionEntry* e = s.connections.begin; e != s.connections.end; ++e)
            if (e->connection.impl->connectionId == connectionId)
                ZelMediaConnectionGetLocalConnection(&e->connection, &c);
        ZelSharedPtr format;
        ZelSharedPtrConstructCopy(&format, &c.payloadTypes.begin[index].format);
        *number = c.payloadTypes.begin[index].number;
        ZelConnectionDestruct(&c);
        return format;
    }
    /* The format of that encoding name and its number. */
    ZelSharedPtr FormatNamed(uint32_t connectionId, const char* name, uint32_t* number)
    {
        for (uint32_t i = 0;; ++i)
        {
            ZelSharedPtr format = Format(connectionId, i, number);
            if (ZelStringEqualCStr(&ZelSharedPtr_ZelMediaGet(&format)->encodingName, name))
                return format;
            ZelSharedPtrDestruct(&format);
        }
    }
    ZelClientSender* Register(const ZelSource* source, uint32_t expected = 0)
    {
        uint32_t status = 99;
        ZelClientSender* sender = ZelClientMediaSessionRegisterLocalSource(&s, source, 0, &status);
        EXPECT_EQ(status, expected);
        return sender;
    }
    /* Registered, with the connection's first format selected; NULL on failure. */
    ZelClientSender* RegisterSelected(const ZelSource* source, uint32_t connectionId, uint32_t* payloadType)
    {
        ZelClientSender* sender = Register(source);
        if (sender == nullptr)
            return nullptr;
        ZelSharedPtr format = Format(connectionId, 0, payloadType);
        ZelBool selected = ZelClientMediaSessionSelectCodec(&s, source, &format, *payloadType);
        ZelSharedPtrDestruct(&format);
        return selected ? sender : nullptr;
    }
    /* Connected to the peer with extensions, video source "9" (SSRCs 90 and 91) registered with the
       connection's first format and its encoder on; NULL when it could not be registered. */
    ZelClientSender* ConnectedVideoSender(ZelSource* source, uint32_t* payloadType)
    {
        ConnectToPeer(true);
        *source = MakeSource(2, "9", 90, 91, true);
        ZelClientSender* sender = RegisterSelected(source, 2, payloadType);
        if (sender != nullptr)
            ZelClientMediaSessionEnableEncoder(&s, source, nullptr);
        return sender;
    }
};


inline ZelSharedPtr VideoFrame(const std::vector<uint8_t>& bytes)
{
    return testcodec::MakeVideoFrame(bytes);
}

/* Every datagram of what the session counted as sent, read as RTP. */
inline std::vector<ParsedRtp> ReceiveSent(RtpPeer* peer, uint32_t count)
{
    std::vector<ParsedRtp> out;
    for (uint32_t i = 0; i < count; ++i)
    {
        ParsedRtp rtp;
        if (!Parse(peer->Receive(), &rtp))
            break;
        out.push_back(rtp);
    }
    return out;
}

inline std::vector<ParsedRtp> OfSsrc(const std::vector<ParsedRtp>& packets, uint32_t ssrc)
{
    std::vector<ParsedRtp> out;
    for (const ParsedRtp& p : packets)
        if (p.ssrc == ssrc)
            out.push_back(p);
    return out;
}

inline uint32_t PacketsSent(ZelClientSender* sender)
{
    ZelClientSenderStats stats;
    ZelClientSenderGetStats(sender, &stats);
    return stats.packetsSent;
}

} // namespace senderfixture

#endif
