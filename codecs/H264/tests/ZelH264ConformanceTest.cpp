/* Streams x264 writes with tools the other decoder tests leave out (16 references, weighted
   prediction over 16 references, units above 100 KB, B slices among I/P pictures, B pictures that are
   references, HRD timing SEI in access units), each picture's MD5 compared with ffmpeg's; and the
   streams the decoder refuses by design, refused with their reason. */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264NalUnit.h"
#include "codecs/H264/tests/H264DecoderDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace h264test;

struct ConformanceCase
{
    const char* name;
    const char* size;
    int frames;
    const char* options;
    const char* source; /* a lavfi graph instead of the test pattern */
};

const char kNoise_[] = "nullsrc=s=640x360:rate=25,geq=random(1)*255:128:128";

const ConformanceCase kCases_[] = {
    /* x264 reorders all 16 references from the 17th picture on. */
    {"16-ref", "176x144", 20, "-profile:v high -level 5.1 -x264-params bframes=0:ref=16", NULL},
    {"16-ref-weightp-cavlc", "176x144", 20,
     "-profile:v high -level 5.1 -x264-params bframes=0:ref=16:weightp=2:cabac=0", NULL},
    /* Noise at crf 18: units of over 100 KB, within level 3.0. */
    {"large-units", "640x360", 3, "-profile:v high -crf 18 -x264-params bframes=0", kNoise_},
    {"b-frames", "176x144", 24, "-profile:v main -x264-params bframes=1:b-pyramid=none:b-adapt=0:weightb=0",
     NULL},
    /* Buffering period and picture timing SEI in every access unit, which the decoder skips. */
    {"hrd-sei", "176x144", 8,
     "-profile:v main -x264-params bframes=0:nal-hrd=vbr:vbv-maxrate=400:vbv-bufsize=800", NULL},
};

/* B pictures that are references (pyramids): the decoder refuses their slices, so the P pictures
   predicting from them lose a reference. keyint 10 brings an IDR picture after each loss, or with an
   open GOP an I picture with a recovery point. Their reference is ffmpeg's MD5s of the I and P pictures
   alone, which come out of our decoder in decoding order. */
const ConformanceCase kPyramids_[] = {
    {"pyramid", "640x360", 30, "-profile:v high -x264-params bframes=2:b-pyramid=normal:keyint=10", NULL},
    {"pyramid-4-ref", "640x360", 30, "-profile:v high -x264-params bframes=3:b-pyramid=normal:ref=4:keyint=10",
     NULL},
    {"pyramid-cavlc", "640x360", 30,
     "-profile:v main -x264-params bframes=3:b-pyramid=normal:cabac=0:keyint=10", NULL},
    /* Two slices a picture: the second one of a picture that lost a reference is still decoded. */
    {"pyramid-open-gop", "640x360", 30,
     "-profile:v high -x264-params bframes=2:b-pyramid=normal:keyint=10:open-gop=1:slices=2", NULL},
};

struct Stream
{
    std::vector<uint8_t> bytes;
    std::vector<std::string> reference;
};

/* 0 P, 1 B, 2 I; 64 for a unit that is no slice. */
uint32_t SliceType_(const NalUnit& u)
{
    if (u.type != 1 && u.type != 5)
        return 64;
    ZelDataBuffer buffer;
    memset(&buffer, 0, sizeof(buffer));
    buffer.data = const_cast<uint8_t*>(u.bytes.data());
    buffer.size = uint32_t(u.bytes.size());
    uint32_t type = 64;
    return ZelH264NalUnitGetSliceType(&buffer, ZEL_FALSE, &type) == ZEL_H264_OK ? type % 5 : 64;
}

bool IsBSlice_(const NalUnit& u)
{
    return SliceType_(u) == 1;
}

std::vector<uint8_t> JoinAnnexB_(const std::vector<NalUnit>& units)
{
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& au : AccessUnitsAnnexB(units))
        out.insert(out.end(), au.begin(), au.end());
    return out;
}

class H264Conformance : public StreamSuite<Stream>
{
  protected:
    static void SetUpTestSuite()
    {
        OpenStreams_();
        for (const ConformanceCase& c : kCases_)
        {
            Stream s;
            s.bytes = MakeX264(*dir_, c.size, c.frames, c.options, &s.reference, c.source);
            if (!s.bytes.empty())
                (*streams_)[c.name] = s;
        }
        for (const ConformanceCase& c : kPyramids_)
        {
            Stream s;
            s.bytes = MakeX264(*dir_, c.size, c.frames, c.options);
            const std::string file = dir_->path + "/" + c.name + ".h264";
            if (s.bytes.empty() || !WriteFile(file, s.bytes))
                continue;
            s.reference = ReferenceMd5s(file, "", "-vf \"select='not(eq(pict_type\\,B))'\" -fps_mode passthrough");
            (*streams_)[c.name] = s;
        }
    }

    static const Stream& Get_(const char* name)
    {
        static const Stream kNone;
        const auto it = streams_->find(name);
        EXPECT_NE(it, streams_->end()) << name << " was not made";
        return it == streams_->end() ? kNone : it->second;
    }
};

/* One unit a call and whole access units with Annex B on: every picture equals ffmpeg's, nothing refused. */
TEST_F(H264Conformance, EveryPictureEqualsFfmpeg)
{
    for (const char* name : {"16-ref", "16-ref-weightp-cavlc", "large-units", "hrd-sei"})
    {
        SCOPED_TRACE(name);
        const Stream& s = Get_(name);
        ASSERT_FALSE(s.reference.empty());
        DecoderDriver units(1, 1);
        ASSERT_TRUE(units.ok);
        units.DecodeUnits(SplitAnnexB(s.bytes));
        EXPECT_TRUE(units.results.empty()) << units.results[0];
        EXPECT_EQ(units.md5s, s.reference);

        DecoderDriver annexB(1, 1, true);
        ASSERT_TRUE(annexB.ok);
        for (const std::vector<uint8_t>& au : AccessUnitsAnnexB(SplitAnnexB(s.bytes)))
        {
            annexB.Decode(au.data(), au.size(), 1, uint32_t(3000 * annexB.md5s.size()));
            annexB.Drain();
        }
        EXPECT_EQ(annexB.md5s, s.reference);
    }
}

/* The streams show what they are made for: units above 100000 bytes, and SEI units in every access
   unit. */
TEST_F(H264Conformance, StreamsCarryTheToolsTheyTest)
{
    const std::vector<NalUnit> large = SplitAnnexB(Get_("large-units").bytes);
    size_t largest = 0;
    for (const NalUnit& u : large)
        largest = std::max(largest, u.bytes.size());
    EXPECT_GT(largest, 100000u);
    size_t sei = 0;
    for (const NalUnit& u : SplitAnnexB(Get_("hrd-sei").bytes))
        sei += u.type == 6;
    EXPECT_GE(sei, 8u);
}

/* A unit the level allows is decoded; one above what the stream's level allows is refused with 36. */
TEST_F(H264Conformance, UnitsAreBoundByTheLevel)
{
    const std::vector<NalUnit> units = SplitAnnexB(Get_("large-units").bytes);
    ASSERT_FALSE(units.empty());
    ASSERT_EQ(units[0].type, 7u);
    const uint8_t level = units[0].bytes[3];
    EXPECT_EQ(level, 30u);
    const uint32_t bound = ZelH264NalUnitMaxSize(level);
    EXPECT_GT(bound, 1620u * 400);
    DecoderDriver driver(1, 1);
    ASSERT_TRUE(driver.ok);
    driver.DecodeUnits(units);
    EXPECT_EQ(driver.md5s.size(), 3u);
    std::vector<uint8_t> big(bound + 1, 0x0C);
    EXPECT_EQ(driver.Decode(big.data(), big.size(), 1, 0), 36u);
    big.resize(bound - 500);
    EXPECT_EQ(driver.Decode(big.data(), big.size(), 1, 0), 0u);
}

/* A refused unit costs that unit only: with every B slice refused (25), and with one B slice left in,
   the I/P pictures are ffmpeg's pictures of the stream without them. */
TEST_F(H264Conformance, RefusedBSlicesCostOnlyThemselves)
{
    std::vector<NalUnit> all = SplitAnnexB(Get_("b-frames").bytes);
    std::vector<NalUnit> withoutB, oneB;
    size_t bSlices = 0;
    for (const NalUnit& u : all)
    {
        const bool b = IsBSlice_(u);
        bSlices += b;
        if (!b)
            withoutB.push_back(u);
        if (!b || bSlices == 3)
            oneB.push_back(u);
    }
    ASSERT_GE(bSlices, 10u);
    const std::string file = dir_->path + "/b-frames-without-b.h264";
    ASSERT_TRUE(WriteFile(file, JoinAnnexB_(withoutB)));
    const std::vector<std::string> reference = ReferenceMd5s(file);
    ASSERT_EQ(reference.size(), 24u - bSlices);
    for (const std::vector<NalUnit>* units : {&all, &oneB})
    {
        SCOPED_TRACE(units == &all ? "every B slice" : "one B slice");
        DecoderDriver driver(1, 1);
        ASSERT_TRUE(driver.ok);
        driver.DecodeUnits(*units);
        EXPECT_EQ(driver.results, std::vector<uint32_t>(units == &all ? bSlices : 1, 25u));
        EXPECT_EQ(driver.md5s, reference);
        EXPECT_EQ(driver.shown, std::vector<bool>(reference.size(), true));
    }
}

/* The kind of picture of an access unit, from its first slice. */
struct PictureKind_
{
    bool b = false;
    bool reference = false;
    bool intra = false;
};

PictureKind_ KindOf_(const std::vector<NalUnit>& au)
{
    PictureKind_ kind;
    for (const NalUnit& u : au)
    {
        const uint32_t type = SliceType_(u);
        if (type == 64)
            continue;
        kind.b = type == 1;
        kind.intra = type == 2;
        kind.reference = (u.bytes[0] & 0x60) != 0;
        break;
    }
    return kind;
}

/* The results of one access unit, one unit a call or the whole unit with Annex B on, its pictures
   fetched after it. */
std::vector<uint32_t> DecodeAccessUnit_(DecoderDriver* driver, const std::vector<NalUnit>& au, bool annexB)
{
    const size_t before = driver->results.size();
    if (!annexB)
        driver->DecodeAccessUnit(au);
    else
    {
        const std::vector<uint8_t> bytes = JoinAnnexB_(au);
        /* A message the decoder does not read (the recovery point of an open GOP) is normal there. */
        if (driver->Decode(bytes.data(), bytes.size(), 1, uint32_t(3000 * driver->md5s.size())) == 49)
            driver->results.pop_back();
        driver->Drain();
    }
    return std::vector<uint32_t>(driver->results.begin() + long(before), driver->results.end());
}

/* B slices are refused (25) and give no picture. Every I and P picture comes out: ffmpeg's picture,
   to be shown, up to the first refused reference; after it, until the next I picture, one predicted
   from a refused picture is reported (16) and flagged concealed and not to be shown, and one shown is
   ffmpeg's. From the I picture on the pictures are ffmpeg's again. */
TEST_F(H264Conformance, PicturesPredictedFromARefusedPictureAreReportedAndNotShown)
{
    for (const ConformanceCase& c : kPyramids_)
        for (const bool annexB : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (annexB ? ", Annex B" : ", one unit a call"));
            const Stream& s = Get_(c.name);
            ASSERT_FALSE(s.reference.empty());
            DecoderDriver driver(1, 1, annexB);
            ASSERT_TRUE(driver.ok);
            size_t next = 0, refused = 0, flagged = 0, recoveries = 0;
            bool lost = false;
            for (const std::vector<NalUnit>& au : GroupAccessUnits(SplitAnnexB(s.bytes)))
            {
                const size_t pictures = driver.md5s.size();
                const std::vector<uint32_t> results = DecodeAccessUnit_(&driver, au, annexB);
                const PictureKind_ kind = KindOf_(au);
                SCOPED_TRACE("I/P picture " + std::to_string(next));
                if (kind.b)
                {
                    EXPECT_FALSE(results.empty());
                    EXPECT_EQ(results, std::vector<uint32_t>(results.size(), 25u));
                    EXPECT_EQ(driver.md5s.size(), pictures);
                    refused += kind.reference;
                    lost = lost || kind.reference;
                    continue;
                }
                if (kind.intra)
                {
                    recoveries += lost;
                    lost = false;
                }
                ASSERT_LT(next, s.reference.size());
                ASSERT_EQ(driver.md5s.size(), pictures + 1);
                const bool shown = driver.shown.back();
                EXPECT_TRUE(shown || lost);
                EXPECT_EQ(results, std::vector<uint32_t>(shown ? 0 : results.size(), 16u));
                EXPECT_EQ(results.empty(), shown);
                if (shown)
                    EXPECT_EQ(driver.md5s.back(), s.reference[next]);
                flagged += !shown;
                ++next;
            }
            EXPECT_EQ(next, s.reference.size());
            EXPECT_GE(refused, 1u);
            EXPECT_GE(flagged, 1u);
            EXPECT_GE(recoveries, 1u);
        }
}

/* Streams outside the decoder's scope: the parameter set is refused (30) with its reason logged, and
   no picture comes out. */
TEST(H264ConformanceRefusals, OutOfScopeStreamsAreRefusedWithTheirReason)
{
    struct Case
    {
        const char* name;
        const char* options;
        const char* reason;
    } cases[] = {
        {"lossless", "-profile:v high444 -qp 0 -x264-params bframes=0", "Unsupported profile"},
        {"4:4:4", "-pix_fmt yuv444p -x264-params bframes=0", "Unsupported profile"},
        {"4:2:2", "-pix_fmt yuv422p -x264-params bframes=0", "Unsupported chroma format"},
        {"10-bit", "-pix_fmt yuv420p10le -x264-params bframes=0", "Unsupported luma bit depth"},
        {"interlaced", "-profile:v main -x264-params bframes=0:interlaced=1",
         "Field coding is not supported"},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<NalUnit> units = SplitAnnexB(MakeX264(dir, "64x64", 2, c.options));
        ASSERT_FALSE(units.empty());
        DecoderDriver driver(1, 1);
        ASSERT_TRUE(driver.ok);
        ZelLogCapture log(ZelH264DecoderGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        driver.DecodeUnits(units);
        ASSERT_FALSE(driver.results.empty());
        EXPECT_EQ(driver.results[0], uint32_t(ZEL_H264_ERR_UNSUPPORTED_SPS));
        EXPECT_TRUE(driver.md5s.empty());
        const std::vector<std::string> messages = log.Messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.reason), messages.end());
        for (const char* wrong : {"Unsupported profile", "Unsupported chroma format",
                                  "Unsupported luma bit depth", "Field coding is not supported"})
            if (strcmp(wrong, c.reason) != 0)
                EXPECT_EQ(std::find(messages.begin(), messages.end(), wrong), messages.end()) << wrong;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
