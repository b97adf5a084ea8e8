/* The H.264 plug-ins end to end: our encoder plug-in's packets through our decoder plug-in, checked
   against ffmpeg's decoding of the same units, and the decoder's handling of odd packet sequences. */
#include "codecs/plugins/ZelH264SvcDecoderPlugIn.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/h264enc/ZelH264EncoderConfig.h"
#include "codecs/payload/ZelH264Rtp.h"
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace videotest;

constexpr uint32_t kWidth = 176, kHeight = 144;

ZelSharedPtr Medium(const char* name, ZelAllocator* allocator)
{
    ZelSharedPtr medium;
    ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, name, allocator);
    ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
    return medium;
}

using H264ReplaySettings = ReplaySettingsOf<ZelH264SvcDecoderPlugInGetSettings, ZelH264SvcDecoderPlugInSetSettings>;

/* The NAL units of an RTP payload (single, STAP-A or a reassembled FU-A run), as Annex B. */
struct Depacketizer
{
    std::string annexB;
    std::string fragment;
    void Add(const std::string& payload)
    {
        const uint8_t type = (uint8_t)payload[0] & 0x1F;
        if (type == 24)
        {
            for (size_t at = 1; at + 2 <= payload.size();)
            {
                const size_t n = ((uint8_t)payload[at] << 8) | (uint8_t)payload[at + 1];
                Unit(payload.substr(at + 2, n));
                at += 2 + n;
            }
        }
        else if (type == 28)
        {
            const uint8_t fu = (uint8_t)payload[1];
            if (fu & 0x80)
                fragment = std::string(1, (char)(((uint8_t)payload[0] & 0xE0) | (fu & 0x1F)));
            fragment += payload.substr(2);
            if (fu & 0x40)
                Unit(fragment);
        }
        else
            Unit(payload);
    }
    void Unit(const std::string& unit)
    {
        if (unit.empty() || ((uint8_t)unit[0] & 0x1F) == 30 || ((uint8_t)unit[0] & 0x1F) == 14)
            return;
        annexB += std::string("\0\0\0\1", 4) + unit;
    }
};

std::string TempPath(const char* suffix)
{
    char dir[] = "/tmp/quilo-h264-plugin-XXXXXX";
    if (mkdtemp(dir) == NULL)
        return std::string();
    return std::string(dir) + "/" + suffix;
}

/* ffmpeg's I420 pictures of an Annex B stream, one string per picture. */
std::vector<std::string> FfmpegPictures(const std::string& annexB, uint32_t w, uint32_t h)
{
    std::vector<std::string> out;
    const std::string in = TempPath("in.h264");
    if (in.empty())
        return out;
    FILE* f = fopen(in.c_str(), "wb");
    fwrite(annexB.data(), 1, annexB.size(), f);
    fclose(f);
    const std::string command =
        "ffmpeg -nostdin -v error -threads 1 -f h264 -i '" + in + "' -f rawvideo -pix_fmt yuv420p - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string frame(w * h * 3 / 2, '\0');
    while (pipe != NULL && fread(&frame[0], 1, frame.size(), pipe) == frame.size())
        out.push_back(frame);
    if (pipe != NULL)
        pclose(pipe);
    unlink(in.c_str());
    rmdir(in.substr(0, in.rfind('/')).c_str());
    return out;
}

struct H264PlugIns : ::testing::Test
{
    ZelTestAllocator allocator;
    std::optional<H264ReplaySettings> replay;
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264SvcPlugInModuleInitialize());
        Now() = 1000000000;
        ZelVideoPlugInSetClock(ScriptedNow);
        replay.emplace();
    }
    void TearDown() override
    {
        replay.reset();
        ZelVideoPlugInSetClock(nullptr);
        ZelH264SvcPlugInModuleUninitialize();
    }

    /* count frames through our encoder plug-in; fir: frames that follow an intra request. */
    std::vector<RtpPacket> Encode(const char* name, int32_t mode, uint32_t count, std::set<uint32_t> fir = {},
                                  const ZelSharedPtr* config = nullptr)
    {
        ZelSharedPtr medium = Medium(name, allocator.get());
        std::vector<RtpPacket> packets;
        {
            Encoder e(ZelH264SvcEncoderPlugInGetOps(), &medium, allocator.get());
            EXPECT_NE(nullptr, e.object);
            if (e.object == nullptr)
            {
                ZelSharedPtrDestruct(&medium);
                return packets;
            }
            ZelH264SvcEncoderPlugInSetPacketizationMode(e.object, mode);
            if (config != nullptr)
                EXPECT_TRUE(ZelH264SvcEncoderPlugInSetParams(e.object, config));
            e.ops->SetTargetBitRate(e.object, 400000);
            for (uint32_t n = 0; n < count; ++n)
            {
                Now() += 33333333;
                if (fir.count(n))
                {
                    Now() += 2000000000;
                    e.ops->ProcessFir(e.object);
                }
                EXPECT_TRUE(e.Send(TestPicture(kWidth, kHeight, n), kWidth, kHeight, (ZelTime)n * 33333333,
                                   allocator.get()));
            }
            packets = e.packets;
        }
        ZelSharedPtrDestruct(&medium);
        return packets;
    }

    std::vector<Picture> Decode(const char* name, const std::vector<RtpPacket>& packets, Sink* repairs = nullptr)
    {
        ZelSharedPtr medium = Medium(name, allocator.get());
        std::vector<Picture> out = DecodeAll(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), packets, repairs);
        ZelSharedPtrDestruct(&medium);
        return out;
    }
};

/* Our AVC stream in both packetization modes: ffmpeg decodes the same units to the same pictures. */
TEST_F(H264PlugIns, AvcStreamsDecodeAsFfmpegDecodesThem)
{
    for (int32_t mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        const std::vector<RtpPacket> packets = Encode("H264", mode, 12);
        ASSERT_FALSE(packets.empty());
        Depacketizer depay;
        for (const RtpPacket& p : packets)
        {
            depay.Add(p.payload);
            if (mode == 0)
                EXPECT_NE(24, (uint8_t)p.payload[0] & 0x1F) << "mode 0 never aggregates";
        }
        const std::vector<Picture> ours = Decode("H264", packets);
        const std::vector<std::string> theirs = FfmpegPictures(depay.annexB, kWidth, kHeight);
        ASSERT_EQ(12u, theirs.size());
        ASSERT_EQ(theirs.size(), ours.size());
        for (size_t k = 0; k < ours.size(); ++k)
        {
            EXPECT_EQ(kWidth, ours[k].width);
            EXPECT_TRUE(ours[k].bytes == theirs[k]) << "picture " << k;
        }
    }
}

/* The scalable stream: every frame is shown at the top layer's size, square pixels (our encoder writes no
   aspect ratio), a quality of 1 to 4 rather than the quantiser, and its base layer's size and quantiser. */
TEST_F(H264PlugIns, ScalableStreamShowsEveryFrame)
{
    const std::vector<RtpPacket> packets = Encode("H264-SVC", -1, 10);
    ASSERT_FALSE(packets.empty());
    for (const RtpPacket& p : packets)
        EXPECT_EQ(24, (uint8_t)p.payload[0] & 0x1F);
    const std::vector<Picture> pictures = Decode("H264-SVC", packets);
    ASSERT_EQ(10u, pictures.size());
    for (const Picture& p : pictures)
    {
        EXPECT_EQ(kWidth, p.width);
        EXPECT_EQ(kHeight, p.height);
        EXPECT_EQ(1u, p.pixelWidth);
        EXPECT_EQ(1u, p.pixelHeight);
        EXPECT_GE(p.quality, 1);
        EXPECT_LE(p.quality, 4);
        EXPECT_TRUE(p.layerPrecise);
        EXPECT_EQ(kWidth / 2, p.layerWidth);
        EXPECT_EQ(kHeight / 2, p.layerHeight);
        EXPECT_GT(p.layerQp, 0u);
    }
}

/* Two quality layers on the top dependency layer make the TL0 row (0, 0), (1, 0), (1, 1): a frame
   describes each layer by its place in that row, the quality layer included. */
TEST_F(H264PlugIns, QualityLayersAreDescribedAtTheirPlaceInTheBaseRow)
{
    ZelSharedPtr config = {};
    ASSERT_NE(nullptr, ZelH264EncoderConfigConstructDefault(&config, allocator.get()));
    ASSERT_EQ(0, ZelH264EncoderConfigSetLayerStructure(&config, 3));
    ASSERT_EQ(0, ZelH264EncoderConfigSetResolution(&config, kWidth, kHeight));
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(&config);
    ASSERT_EQ(2u, c->numDependencyLayers);
    auto* top = ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[1]);
    ZelSharedPtr quality = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoEncoderQualityLayerConfigConstructDeepCopy(
                           &quality, &top->qualityLayerConfigs.begin[0]));
    ASSERT_TRUE(ZelVectorPushBack(&top->qualityLayerConfigs, &quality));
    ZelSharedPtrDestruct(&quality);
    top->numQualityLayers = 2;
    ZelH264EncoderConfigSetProfiles(&config);
    const std::vector<RtpPacket> packets = Encode("H264-SVC", -1, 6, {}, &config);
    ZelSharedPtrDestruct(&config);
    const std::vector<Picture> pictures = Decode("H264-SVC", packets);
    ASSERT_FALSE(pictures.empty());
    size_t described = 0;
    for (const Picture& p : pictures)
    {
        if (p.layerRates.size() < 3)
            continue;
        ++described;
        EXPECT_GT(p.layerRates[1], 0.0);
        EXPECT_EQ(p.layerRates[1], p.layerRates[2]) << "the quality layer runs at its dependency layer's rate";
    }
    EXPECT_GT(described, 0u);
}

/* A receiver that joins at the intra frame a request made mid-stream decodes every frame from it on:
   the frames after that intra frame refer to nothing before it. */
TEST_F(H264PlugIns, AReceiverJoiningAtARequestedIntraFrameDecodesEveryFrameFromIt)
{
    for (const char* name : {"H264-SVC", "H264"})
    {
        SCOPED_TRACE(name);
        const std::vector<RtpPacket> packets = Encode(name, -1, 16, {6});
        ASSERT_FALSE(packets.empty());
        const uint32_t at = packets.front().timestamp + 6 * 3000;
        size_t first = 0;
        while (first < packets.size() && packets[first].timestamp != at)
            ++first;
        ASSERT_LT(first, packets.size());
        Sink repairs;
        const std::vector<Picture> pictures =
            Decode(name, std::vector<RtpPacket>(packets.begin() + (long)first, packets.end()), &repairs);
        EXPECT_EQ(10u, pictures.size());
        EXPECT_EQ(0u, repairs.Firs());
    }
}

/* An AVC stream from x264 with a sample aspect ratio in its VUI and an access unit delimiter before each
   picture, as RTP packets: one unit a packet, FU-A for the long ones, the marker on each picture's last. */
std::vector<RtpPacket> X264Packets(const std::string& sar, uint32_t frames)
{
    const std::string annexB = e2e::CommandOutput(
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + std::to_string(kWidth) + "x" +
        std::to_string(kHeight) + ":rate=30 -frames:v " + std::to_string(frames) +
        " -vf format=yuv420p,setsar=" + sar +
        " -c:v libx264 -profile:v baseline -bf 0 -x264-params aud=1 -f h264 - 2>/dev/null");
    std::vector<std::string> units;
    for (size_t at = 0; at + 3 <= annexB.size();)
    {
        size_t start = at;
        while (start + 3 <= annexB.size() &&
               !(annexB[start] == 0 && annexB[start + 1] == 0 && annexB[start + 2] == 1))
            ++start;
        start += 3;
        size_t end = start;
        while (end + 3 <= annexB.size() &&
               !(annexB[end] == 0 && annexB[end + 1] == 0 &&
                 (annexB[end + 2] == 1 ||
                  (annexB[end + 2] == 0 && end + 3 < annexB.size() && annexB[end + 3] == 1))))
            ++end;
        if (end + 3 > annexB.size())
            end = annexB.size();
        if (start < end)
            units.push_back(annexB.substr(start, end - start));
        at = end;
    }
    std::vector<RtpPacket> packets;
    uint16_t sequence = 100;
    uint32_t timestamp = 9000 - 3000;
    for (size_t k = 0; k < units.size(); ++k)
    {
        const std::string& unit = units[k];
        const uint8_t type = (uint8_t)unit[0] & 0x1F;
        if (type == 9)
        {
            timestamp += 3000;
            continue;
        }
        const bool last = k + 1 == units.size() || ((uint8_t)units[k + 1][0] & 0x1F) == 9;
        for (size_t at = 1; at < unit.size() || unit.size() <= 1000;)
        {
            RtpPacket p = {};
            p.sequence = sequence++;
            p.timestamp = timestamp;
            if (unit.size() <= 1000)
            {
                p.payload = unit;
                p.marker = last;
                packets.push_back(p);
                break;
            }
            const size_t n = std::min<size_t>(1000, unit.size() - at);
            const bool first = at == 1, end = at + n == unit.size();
            p.payload = std::string(1, (char)(((uint8_t)unit[0] & 0xE0) | 28)) +
                        std::string(1, (char)((first ? 0x80 : 0) | (end ? 0x40 : 0) | type)) +
                        unit.substr(at, n);
            p.marker = last && end;
            packets.push_back(p);
            at += n;
        }
    }
    return packets;
}

/* The VUI's sample aspect ratio is the pictures' pixel aspect ratio; without one they are square. */
TEST_F(H264PlugIns, PixelAspectRatioFromTheVui)
{
    for (const char* sar : {"4/3", "1/1"})
    {
        SCOPED_TRACE(sar);
        const std::vector<RtpPacket> packets = X264Packets(sar, 4);
        ASSERT_FALSE(packets.empty()) << "ffmpeg with libx264";
        const std::vector<Picture> pictures = Decode("H264", packets);
        ASSERT_EQ(4u, pictures.size());
        for (const Picture& p : pictures)
        {
            EXPECT_EQ(sar[0] == '4' ? 4u : 1u, p.pixelWidth);
            EXPECT_EQ(sar[0] == '4' ? 3u : 1u, p.pixelHeight);
            EXPECT_GE(p.quality, 1);
            EXPECT_LE(p.quality, 4);
        }
    }
}

/* The first STAP-A holding an SEI unit, and the offset of that unit's first byte. */
bool FindSei(const std::vector<RtpPacket>& packets, size_t* packet, size_t* offset)
{
    for (size_t k = 0; k < packets.size(); ++k)
    {
        const std::string& p = packets[k].payload;
        for (size_t at = 1; at + 2 < p.size();)
        {
            const size_t n = (size_t)(uint8_t)p[at] << 8 | (uint8_t)p[at + 1];
            if (n != 0 && at + 2 < p.size() && ((uint8_t)p[at + 2] & 0x1F) == 6)
            {
                *packet = k;
                *offset = at + 2;
                return true;
            }
            at += 2 + n;
        }
    }
    return false;
}

/* The tracker reads the stream's scalability information from the SEI that the intra frame's first
   STAP-A carries; a packet whose SEI does not parse is not tracked (but still decoded). */
TEST_F(H264PlugIns, TheTrackerReadsTheScalabilitySei)
{
    std::vector<RtpPacket> packets = Encode("H264-SVC", -1, 4);
    size_t withSei = 0, sei = 0;
    ASSERT_TRUE(FindSei(packets, &withSei, &sei));
    {
        ZelLogCapture log(ZelH264SvcDecoderPlugInNackGetLogCategory(),
                          {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
        EXPECT_EQ(4u, Decode("H264-SVC", packets).size());
        size_t ssei = 0;
        for (const std::string& line : log.Messages())
        {
            EXPECT_EQ(std::string::npos, line.find("SEI.")) << line;
            EXPECT_EQ(std::string::npos, line.find("inconsistency")) << line;
            ssei += line.find("Tracking SVC packet") == 0 && line.find(", SSEI") != std::string::npos;
        }
        EXPECT_EQ(1u, ssei) << "one intra frame";
    }
    /* the first payload's size byte says it runs past the unit: it is listed, and reading it fails */
    packets[withSei].payload[sei + 2] = (char)0xFF;
    ZelLogCapture log(ZelH264SvcDecoderPlugInNackGetLogCategory(), {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_ERROR});
    Decode("H264-SVC", packets);
    size_t refused = 0, parsed = 0;
    for (const std::string& line : log.Messages())
    {
        refused += line.find("error parsing SEI.") != std::string::npos;
        parsed += line.find("Error parsing SSEI 0 in SEI 0 for packet on source") == 0;
    }
    EXPECT_EQ(1u, refused);
    EXPECT_EQ(1u, parsed);
}

/* The stream's first intra slice split into three FU-A fragments. */
std::vector<RtpPacket> WithFragmentedIntra(const std::vector<RtpPacket>& packets, bool startLast)
{
    std::vector<RtpPacket> out;
    bool done = false;
    for (const RtpPacket& p : packets)
    {
        if (!done && ((uint8_t)p.payload[0] & 0x1F) == 5)
        {
            done = true;
            const std::string body = p.payload.substr(1);
            const size_t third = body.size() / 3;
            std::vector<RtpPacket> parts;
            for (int k = 0; k < 3; ++k)
            {
                RtpPacket f = p;
                const uint8_t indicator = (uint8_t)(((uint8_t)p.payload[0] & 0xE0) | 28);
                const uint8_t header = (uint8_t)((k == 0 ? 0x80 : 0) | (k == 2 ? 0x40 : 0) | 5);
                f.payload = std::string(1, (char)indicator) + std::string(1, (char)header) +
                            body.substr(k * third, k == 2 ? std::string::npos : third);
                f.marker = k == 2 && p.marker;
                parts.push_back(f);
            }
            if (startLast)
                std::rotate(parts.begin(), parts.begin() + 1, parts.end());
            out.insert(out.end(), parts.begin(), parts.end());
            continue;
        }
        out.push_back(p);
    }
    /* Numbers in original order; the rotation above only changes the arrival order. */
    return out;
}

TEST_F(H264PlugIns, FragmentsBeforeTheirStartAreKeptUntilItArrives)
{
    std::vector<RtpPacket> packets = Encode("H264", 0, 6);
    ASSERT_FALSE(packets.empty());
    std::vector<RtpPacket> inOrder = WithFragmentedIntra(packets, false);
    uint16_t seq = 100;
    for (RtpPacket& p : inOrder)
        p.sequence = seq++;
    /* The same packets, the start fragment after the other two. */
    std::vector<RtpPacket> late = inOrder;
    for (size_t k = 0; k + 2 < late.size(); ++k)
        if (((uint8_t)late[k].payload[0] & 0x1F) == 28)
        {
            std::rotate(late.begin() + (long)k, late.begin() + (long)k + 1, late.begin() + (long)k + 3);
            break;
        }
    std::vector<Picture> a;
    {
        ZelLogCapture log(ZelVideoDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        a = Decode("H264", inOrder);
        /* A fragment's reception line says which end of its unit it is. */
        const auto messages = log.Messages();
        for (const char* end : {" (start).", " (end)."})
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                    [&](const std::string& m)
                                    { return m.find("Received ") == 0 && m.find(end) != std::string::npos; }))
                << end;
    }
    const std::vector<Picture> b = Decode("H264", late);
    ASSERT_EQ(6u, a.size());
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_TRUE(a[k].bytes == b[k].bytes) << k;
}

/* Each refused payload is named by its number and timestamp in the line that gives the reason. */
TEST_F(H264PlugIns, RefusedPayloadsAreLoggedWithTheirNumberAndTimestamp)
{
    const std::string sps("\x67\x42\xC0\x1E", 4);
    const std::string fu("\x7C\x85\x88\x84", 4);
    const struct
    {
        std::string payload;
        const char* head;
        const char* reason;
    } cases[] = {
        {std::string("\x18", 1) + std::string("\x00\x04", 2) + sps + std::string("\x00\x04", 2) + fu,
         "Discarding RTP packet seq=10 ts=9000 from source ", ": NAL 1 is unsupported SVC packet type 28"},
        {std::string("\x18\x00\x09", 3) + sps, "Discarding STAP-A RTP packet seq=10 ts=9000 from source ",
         ": did not parse."},
        {std::string("\x7C", 1), "Discarding FU-A RTP packet seq=10 ts=9000 from source ",
         ": did not parse."},
        {std::string("\x7C\xC5\x88\x84", 4), "Discarding FU-A packet seq=10 ts=9000 from source ",
         ": had both start and end set."},
        {std::string("\x7C\x80\x88\x84", 4), "Discarding RTP packet seq=10 ts=9000 from source ",
         ": packet is fragmentation of unsupported SVC packet type 0 "},
    };
    for (const auto& c : cases)
    {
        ZelLogCapture log(ZelH264SvcDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        ZelLogCapture pipeline(ZelVideoDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        Sink repairs;
        EXPECT_TRUE(Decode("H264-SVC", {MarkedPacket(10, 9000, c.payload)}, &repairs).empty());
        const auto messages = log.Messages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [&](const std::string& m)
                                { return m.find(c.head) == 0 && m.find(c.reason) != std::string::npos; }))
            << c.head << c.reason;
        /* each is a base-layer packet: its loss asks for an intra frame */
        EXPECT_TRUE(AnyLineHas(pipeline.Messages(), "Discarded L0 packet 10 from source ")) << c.reason;
        EXPECT_LE(1u, repairs.Firs()) << c.reason;
    }
}

/* A unit the core refuses is logged with the text of the core's error, whatever its code. */
TEST_F(H264PlugIns, AFailedDecodeNamesTheCoresError)
{
    ZelLogCapture log(ZelH264SvcDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    /* an IDR slice without its parameter sets */
    const RtpPacket p = MarkedPacket(10, 9000, std::string("\x65\x88\x84\x00\x10", 5));
    EXPECT_TRUE(Decode("H264", {p}).empty());
    bool found = false;
    for (const std::string& m : log.Messages())
    {
        const size_t at = m.find(" failed: ");
        int code = -1;
        const size_t number = m.find("(Err #");
        if (m.find("Decode ") != 0 || at == std::string::npos || number == std::string::npos ||
            sscanf(m.c_str() + number, "(Err #%d)", &code) != 1)
            continue;
        found = true;
        EXPECT_EQ(m.substr(at + 9, number - at - 10), ZelH264CodecErrorToString((uint32_t)code)) << m;
    }
    EXPECT_TRUE(found);
}

/* An IDR slice of the scalable extension on temporal level 1 is refused, and the refusal asks for an intra frame. */
TEST_F(H264PlugIns, AnIntraPacketAboveTheBaseLevelIsRefused)
{
    ZelLogCapture log(ZelVideoDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    /* type 20, IDR, D 0, Q 0, T 1 */
    const RtpPacket p = MarkedPacket(10, 9000, std::string("\x74\xC0\x00\x27\x88\x84", 6));
    Sink repairs;
    EXPECT_TRUE(Decode("H264-SVC", {p}, &repairs).empty());
    EXPECT_LE(1u, repairs.Firs());
    for (const char* line : {": Intra packet temporal level 1 != 0", "due to validation failure: requesting Intra."})
        EXPECT_TRUE(AnyLineHas(log.Messages(), line)) << line;
}

TEST_F(H264PlugIns, HugeTimestampJumpResetsAndAsksForIntra)
{
    std::vector<RtpPacket> packets = Encode("H264", 0, 8);
    ASSERT_FALSE(packets.empty());
    const size_t half = packets.size() / 2;
    for (size_t k = half; k < packets.size(); ++k)
        packets[k].timestamp += 5400001;
    ZelLogCapture log(ZelVideoDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    Sink repairs;
    Decode("H264", packets, &repairs);
    EXPECT_LE(1u, repairs.Firs());
    const auto messages = log.Messages();
    EXPECT_NE(messages.end(), std::find_if(messages.begin(), messages.end(), [](const std::string& m)
                                           { return m.find("Huge timestamp jump") != std::string::npos; }));
}

/* AVC: a packet that stays missing while 5 newer ones arrive asks for an intra frame; 4 do not. */
TEST_F(H264PlugIns, AvcGapOfFiveAsksForIntra)
{
    std::vector<RtpPacket> packets = Encode("H264", 0, 14);
    ASSERT_GE(packets.size(), 14u);
    /* Drop a packet well after the intra frame's units. */
    const size_t drop = packets.size() - 8;
    for (uint32_t following : {4u, 5u})
    {
        SCOPED_TRACE(following);
        std::vector<RtpPacket> sent(packets.begin(), packets.begin() + (long)drop);
        sent.insert(sent.end(), packets.begin() + (long)drop + 1, packets.begin() + (long)(drop + 1 + following));
        Sink repairs;
        Decode("H264", sent, &repairs);
        EXPECT_EQ(following >= 5 ? 1u : 0u, repairs.Firs() > 0 ? 1u : 0u);
    }
}

/* The temporal and dependency ids of a STAP-A's PACSI unit: false for any other packet. */
bool PacsiIds(const RtpPacket& p, uint32_t* tid, uint32_t* did)
{
    const std::string& b = p.payload;
    if (b.size() < 7 || ((uint8_t)b[0] & 0x1F) != 24 || ((uint8_t)b[3] & 0x1F) != 30)
        return false;
    *did = ((uint8_t)b[5] >> 4) & 7;
    *tid = (uint8_t)b[6] >> 5;
    return true;
}

/* A TL0 frame's enhancement-layer packet lost and brought back by a retransmission after the frames above
   it were decoded over the missing layer: it is decoded late, and the next TL0 frame and those after it
   are shown, as in order; the decoder does not wait for a layer that never comes. */
TEST_F(H264PlugIns, ARetransmittedTl0EnhancementPacketAfterLaterFramesIsDecodedLate)
{
    std::vector<RtpPacket> packets = Encode("H264-SVC", -1, 16);
    ASSERT_FALSE(packets.empty());
    /* The first TL0 frame's enhancement packet after the intra frame, and the next TL0 frame's first packet. */
    size_t late = 0, next = 0;
    for (size_t k = 0; k < packets.size(); ++k)
    {
        uint32_t tid = 0, did = 0;
        if (!PacsiIds(packets[k], &tid, &did) || tid != 0 || packets[k].timestamp == packets[0].timestamp)
            continue;
        if (late == 0 && did == 1)
            late = k;
        else if (late != 0 && packets[k].timestamp != packets[late].timestamp)
        {
            next = k;
            break;
        }
    }
    ASSERT_TRUE(late != 0 && next > late + 1) << "no TL0 enhancement packet with frames above it";
    /* It comes back just before the next TL0 frame, each packet handled before the next arrives. */
    std::vector<RtpPacket> order(packets.begin(), packets.begin() + (long)late);
    order.insert(order.end(), packets.begin() + (long)late + 1, packets.begin() + (long)next);
    order.push_back(packets[late]);
    order.insert(order.end(), packets.begin() + (long)next, packets.end());
    const size_t inOrder = Decode("H264-SVC", packets).size();
    ZelSharedPtr medium = Medium("H264-SVC", allocator.get());
    {
        Decoder d(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get());
        ASSERT_NE(nullptr, d.object);
        for (const RtpPacket& p : order)
        {
            d.Decode(p);
            ASSERT_TRUE(d.Idle());
        }
        EXPECT_EQ(16u, inOrder);
        /* The frames above the late layer may be shown without it; none after it is lost. */
        std::set<uint32_t> above;
        for (size_t k = late + 1; k < next; ++k)
            above.insert(packets[k].timestamp);
        EXPECT_GE(d.sink.Count(), inOrder - above.size()) << "in order " << inOrder;
        EXPECT_EQ(0u, d.sink.Firs());
    }
    ZelSharedPtrDestruct(&medium);
}

/* A stream of one spatial layer, as the encoder writes at its lower operating modes (a shared screen on a
   thin link), with frames three a second: its first frame completes while the decoder still expects the
   stream's announced layers of a fresh decoder, and must still be finished as a reference. Every frame is
   shown as ffmpeg decodes the same units, without an intra request, for both temporal structures those
   modes use. */
TEST_F(H264PlugIns, OneLayerStreamsOfTheLowerOperatingModesDecodeAsFfmpegDecodesThem)
{
    for (uint32_t rate : {(uint32_t)ZEL_OPMODE_LOW, (uint32_t)ZEL_OPMODE_MED})
    {
        SCOPED_TRACE(rate);
        ZelSharedPtr medium = Medium("H264-SVC", allocator.get());
        std::vector<RtpPacket> packets;
        {
            Encoder e(ZelH264SvcEncoderPlugInGetOps(), &medium, allocator.get());
            ASSERT_NE(nullptr, e.object);
            ZelSharedPtr mode = {};
            ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, rate, ZEL_OPMODE_LOW,
                                                                           ZEL_OPMODE_MED, allocator.get()));
            EXPECT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(e.object, &mode));
            ZelSharedPtrDestruct(&mode);
            e.ops->SetTargetBitRate(e.object, 400000);
            for (uint32_t n = 0; n < 12; ++n)
            {
                Now() += 333333333;
                EXPECT_TRUE(e.Send(TestPicture(kWidth, kHeight, n), kWidth, kHeight, (ZelTime)n * 333333333,
                                   allocator.get()));
            }
            packets = e.packets;
        }
        ZelSharedPtrDestruct(&medium);
        ASSERT_FALSE(packets.empty());
        Depacketizer depay;
        for (const RtpPacket& p : packets)
        {
            uint32_t tid = 0, did = 0;
            if (PacsiIds(p, &tid, &did))
                EXPECT_EQ(0u, did) << "one spatial layer";
            depay.Add(p.payload);
        }
        Sink repairs;
        const std::vector<Picture> ours = Decode("H264-SVC", packets, &repairs);
        const std::vector<std::string> theirs = FfmpegPictures(depay.annexB, kWidth, kHeight);
        ASSERT_EQ(12u, theirs.size());
        ASSERT_EQ(theirs.size(), ours.size());
        for (size_t k = 0; k < ours.size(); ++k)
            EXPECT_TRUE(ours[k].bytes == theirs[k]) << "picture " << k;
        EXPECT_EQ(0u, repairs.Firs());
    }
}

void RecordInto(void* context, const uint8_t* bytes, uint32_t size)
{
    static_cast<std::vector<std::string>*>(context)->emplace_back((const char*)bytes, size);
}

uint32_t Le(const std::string& s, size_t at, uint32_t bytes)
{
    uint32_t v = 0;
    for (uint32_t k = 0; k < bytes; ++k)
        v |= (uint32_t)(uint8_t)s[at + k] << (8 * k);
    return v;
}

/* A recording starts with the decoder's configuration (threads, layers, loop mode, interpolation), then
   holds each unit the core decodes with its ids, and each picture asked for and shown; the module's loop
   mode and interpolation reach decoders built after them. */
TEST_F(H264PlugIns, RecordingHoldsWhatTheCoreWasGivenAndWhatWasShown)
{
    const std::vector<RtpPacket> packets = Encode("H264", 1, 3);
    ASSERT_FALSE(packets.empty());
    ZelSharedPtr medium = Medium("H264", allocator.get());
    EXPECT_FALSE(ZelH264SvcDecoderPlugInSetDecLoopMode(3));
    ASSERT_TRUE(ZelH264SvcDecoderPlugInSetDecLoopMode(0));
    ZelH264SvcDecoderPlugInSetInterpolationType(0);
    std::vector<std::string> events;
    {
        Decoder d(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get());
        ASSERT_NE(nullptr, d.object);
        ZelH264SvcDecoderPlugInSetRecordWriter(d.object, RecordInto, &events);
        for (const RtpPacket& p : packets)
            d.Decode(p);
        ASSERT_TRUE(d.Idle());
        ZelH264SvcDecoderPlugInSetRecordWriter(d.object, nullptr, nullptr);
        EXPECT_EQ(3u, d.sink.pictures.size());
    }
    ZelH264SvcDecoderPlugInSetDecLoopMode(1);
    ZelSharedPtrDestruct(&medium);

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::string("\x06\x10\x01\x00\x00", 5), events[0]);
    std::string types;
    std::vector<uint32_t> nalTypes;
    std::set<uint32_t> timestamps;
    for (size_t k = 1; k < events.size(); ++k)
    {
        SCOPED_TRACE(k);
        const std::string& e = events[k];
        types.push_back((char)('0' + e[0]));
        if (e[0] == 1)
            EXPECT_EQ(std::string("\x01\x00", 2), e) << "the one layer asked for";
        if (e[0] != 0)
            continue;
        const uint32_t length = Le(e, 1, 4);
        ASSERT_EQ(1 + 4 + length + 3 + 2 + 4, e.size());
        const uint8_t nalType = (uint8_t)e[5] & 0x1F;
        nalTypes.push_back(nalType);
        const size_t tail = 5 + length;
        EXPECT_EQ(nalType == 7 || nalType == 8 || nalType == 5, e[tail] != 0) << "intra";
        EXPECT_EQ(0, e[tail + 1]) << "dependency id";
        EXPECT_EQ(0, e[tail + 2]) << "temporal id";
        const uint16_t sequence = (uint16_t)Le(e, tail + 3, 2);
        const uint32_t timestamp = Le(e, tail + 5, 4);
        const auto sent = std::find_if(packets.begin(), packets.end(),
                                       [&](const RtpPacket& p) { return p.sequence == sequence; });
        ASSERT_NE(packets.end(), sent);
        EXPECT_EQ(sent->timestamp, timestamp);
        timestamps.insert(timestamp);
    }
    ASSERT_GE(nalTypes.size(), 5u);
    EXPECT_EQ(7u, nalTypes[0]);
    EXPECT_EQ(8u, nalTypes[1]);
    const auto slice = std::find_if(nalTypes.begin(), nalTypes.end(), [](uint32_t t) { return t == 1 || t == 5; });
    ASSERT_NE(nalTypes.end(), slice);
    EXPECT_EQ(5u, *slice) << "the stream starts with an IDR picture";
    EXPECT_EQ(3u, timestamps.size());
    /* each frame's units, then its picture asked for and shown */
    EXPECT_EQ(3, std::count(types.begin(), types.end(), '3')) << types;
    EXPECT_EQ(std::string::npos, types.find("33")) << types;
    EXPECT_EQ(0u, types.find("000")) << types;
    EXPECT_NE(std::string::npos, types.find("013")) << types;
}

/* A decoded picture the display decision holds back still reaches the receiver's decoded-frame count. */
TEST_F(H264PlugIns, APictureNotShownIsCountedByTheReceiver)
{
    ExpectEveryPictureShownOrCounted<ZelH264SvcDecoderPlugInGetSettings, ZelH264SvcDecoderPlugInSetSettings>(
        Encode("H264", 1, 4), 4,
        [&](const std::vector<RtpPacket>& p, Sink* sink) { return Decode("H264", p, sink); });
}

TEST_F(H264PlugIns, DecoderSlotsOfTheNames)
{
    struct Case
    {
        const char* name;
        uint32_t nackWindow;
    };
    for (const Case& c : {Case{"H264-SVC", 1024}, Case{"H264", 0}, Case{"h264", 0}})
    {
        SCOPED_TRACE(c.name);
        ZelSharedPtr medium = Medium(c.name, allocator.get());
        const ZelMediaDecoderOps* ops = ZelH264SvcDecoderPlugInGetOps();
        ZelMediaDecoder* d = ops->Construct(nullptr, &medium, nullptr, nullptr, allocator.get());
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(c.nackWindow, ops->GetNackWindowSize(d));
        EXPECT_EQ(8910, ops->GetDecodeCapacity(d));
        EXPECT_EQ(5, ops->ReservedA(d));
        EXPECT_EQ(c.nackWindow == 0 ? 1u : 6u, reinterpret_cast<ZelVideoDecoderPlugIn*>(d)->maxSpatialLayers);
        ZelMediaDecoderRelease(d);
        ZelSharedPtrDestruct(&medium);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
