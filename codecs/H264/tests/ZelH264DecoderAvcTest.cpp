/* The decoder end to end on x264 streams: every output picture's MD5 against ffmpeg's. */
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/ZelH264SlicePreparation.h"
#include "codecs/H264/tests/H264DecoderDriver.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace h264test;

// One x264 stream to make and decode. The tests pair it with its Stream through name.
struct AvcCase
{
    // Serves as both the file's base name and the key in the stream map, so it must be unique and
    // fit for a quoted shell path.
    const char* name;
    const char* size;
    // Pasted unquoted into the ffmpeg command so that the shell splits it into separate arguments.
    const char* options;
};

// Other tests pick entries by name ("baseline", "4-slice", "4-slice-cabac", "high-8x8-jvt",
// "cropped"), so renaming one here means changing them too. The tests that drop or reorder slices
// index up to slice 3 and need the 4-slice entries to keep slices=4.
const AvcCase kAvcCases_[] = {
    {"baseline", "176x144", "-profile:v baseline -x264-params bframes=0:ref=1"},
    {"main-cabac", "176x144", "-profile:v main -x264-params bframes=0:cabac=1:ref=1"},
    {"high-8x8-jvt", "176x144", "-profile:v high -x264-params bframes=0:8x8dct=1:cqm=jvt"},
    {"weightp", "176x144", "-profile:v main -x264-params bframes=0:weightp=2:ref=3"},
    {"4-ref", "176x144", "-profile:v main -x264-params bframes=0:ref=4:partitions=all"},
    {"4-slice", "176x144", "-profile:v baseline -x264-params bframes=0:slices=4:partitions=all"},
    {"4-slice-cabac", "176x144", "-profile:v main -x264-params bframes=0:slices=4:cabac=1:ref=2"},
    {"constrained-intra", "176x144", "-profile:v baseline -x264-params bframes=0:constrained-intra=1"},
    {"intra-refresh", "176x144", "-profile:v baseline -x264-params bframes=0:intra-refresh=1:keyint=8"},
    {"cropped", "200x120", "-profile:v main -x264-params bframes=0"},
};

// An encoded stream with the MD5s expected of its pictures. The file stays on disk because one
// test runs ffmpeg on it again.
struct Stream
{
    std::string file;
    std::vector<uint8_t> bytes;
    std::vector<std::string> reference;
};

/* The streams are made once per test program. */
class H264DecoderAvc : public StreamSuite<Stream>
{
  protected:
    // A failed ffmpeg run leaves its name out of the map instead of stopping the setup, so the
    // other streams can still be tested.
    static void SetUpTestSuite()
    {
        OpenStreams_();
        for (const AvcCase& c : kAvcCases_)
        {
            Stream s;
            s.file = dir_->path + "/" + c.name + ".h264";
            // yuv420p is forced because testsrc delivers RGB, for which libx264 would otherwise
            // choose 4:4:4, a format outside these profiles. The fade changes the brightness over
            // the first four pictures, which gives weighted prediction something to work on.
            if (!RunCommand(std::string("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=") + c.size +
                            ":rate=25 -vf fade=in:0:4 -frames:v 12 -pix_fmt yuv420p -c:v libx264 " + c.options +
                            " -f h264 '" + s.file + "'"))
                continue;
            s.bytes = ReadFile(s.file);
            // The MD5s are taken from the encoded file, not from the test pattern: x264 is lossy,
            // so only another decoder's output can match exactly.
            s.reference = ReferenceMd5s(s.file);
            (*streams_)[c.name] = s;
        }
    }
};

TEST_F(H264DecoderAvc, EveryPictureEqualsFfmpegOneUnitPerCall)
{
    for (const AvcCase& c : kAvcCases_)
    {
        SCOPED_TRACE(c.name);
        // Checked before at(), which throws on a missing name, so a stream that could not be made
        // is reported as a plain failure.
        ASSERT_EQ(streams_->count(c.name), 1u);
        const Stream& s = streams_->at(c.name);
        // Matches -frames:v 12 in the setup. Without it, an empty reference would equal the output
        // of a decoder that gave no pictures.
        ASSERT_EQ(s.reference.size(), 12u);
        DecoderDriver driver(1, 1);
        ASSERT_TRUE(driver.ok);
        driver.DecodeUnits(SplitAnnexB(s.bytes));
        // The message is evaluated only when the check fails, and then results has at least one
        // entry, so results[0] is valid.
        EXPECT_TRUE(driver.results.empty()) << driver.results[0];
        EXPECT_EQ(driver.md5s, s.reference);
    }
}

TEST_F(H264DecoderAvc, AnnexBAccessUnitsGiveTheSamePictures)
{
    for (const char* name : {"baseline", "4-slice", "high-8x8-jvt"})
    {
        SCOPED_TRACE(name);
        const Stream& s = streams_->at(name);
        DecoderDriver driver(1, 1, true);
        ASSERT_TRUE(driver.ok);
        for (const std::vector<uint8_t>& au : AccessUnitsAnnexB(SplitAnnexB(s.bytes)))
        {
            // The timestamp follows the number of pictures already output: 0 for the first access
            // unit, 3000 once one picture has come out.
            driver.Decode(au.data(), au.size(), 1, uint32_t(3000 * driver.md5s.size()));
            driver.Drain();
        }
        EXPECT_EQ(driver.md5s, s.reference);
    }
}

/* A picture's records are reset as its macroblocks are reached, and those of the macroblocks no slice
   reached only when the picture is read whole. With slices lost, the pictures must come out as when
   every record is reset at once: here the reset is forced after each slice. */
TEST_F(H264DecoderAvc, LostSlicesDecodeAsWithEveryRecordResetAtThePicturesStart)
{
    struct Loss
    {
        // Zero-based position in the stream. The slices below are zero-based positions among the
        // access unit's slice units, not counting parameter sets or SEI.
        size_t accessUnit;
        std::vector<size_t> slices;
    };
    /* A middle slice, a picture's first, its last two, and two pictures in a row. */
    const std::vector<Loss> losses = {{2, {1}}, {4, {0}}, {6, {2, 3}}, {8, {1}}, {9, {0, 3}}};
    for (const char* name : {"4-slice", "4-slice-cabac"})
    {
        SCOPED_TRACE(name);
        const Stream& s = streams_->at(name);
        std::vector<std::string> md5s[2];
        std::vector<uint32_t> results[2];
        // Pass 0 leaves the records to the decoder's own late reset, pass 1 settles them after
        // each unit. Both lose the same slices.
        for (int eager = 0; eager < 2; ++eager)
        {
            DecoderDriver driver(1, 1);
            ASSERT_TRUE(driver.ok);
            size_t index = 0;
            for (const std::vector<NalUnit>& au : GroupAccessUnits(SplitAnnexB(s.bytes)))
            {
                size_t slice = 0;
                for (const NalUnit& u : au)
                {
                    // Types 1 and 5 are the slices of non-IDR and IDR pictures.
                    const bool isSlice = u.type == 1 || u.type == 5;
                    bool lost = false;
                    for (const Loss& l : losses)
                        for (size_t k : l.slices)
                            lost = lost || (isSlice && l.accessUnit == index && k == slice);
                    // Lost slices are counted too, so later ones keep their number. In access unit
                    // 9, slice 0 is dropped, 1 and 2 are decoded, and 3 is still recognised as
                    // lost.
                    slice += isSlice ? 1 : 0;
                    if (lost)
                        continue;
                    driver.Decode(u.bytes.data(), u.bytes.size(), 1, uint32_t(3000 * index));
                    // Goes through every layer of every set, so the test need not know which set
                    // the unit went to.
                    if (eager)
                        for (auto& set : driver.decoder.layers)
                            for (ZelH264SLyrData* layer : set)
                                ZelSettleMbRecords_(layer);
                }
                driver.Drain();
                ++index;
            }
            md5s[eager] = driver.md5s;
            results[eager] = driver.results;
        }
        EXPECT_EQ(md5s[0], md5s[1]);
        EXPECT_EQ(results[0], results[1]);
        /* The losses show: the pictures differ from the whole stream's. */
        EXPECT_NE(md5s[0], s.reference);
    }
}

/* Rows are deblocked while the picture is decoded only behind macroblocks decoded in raster order:
   a picture whose slices come in another order must still be deblocked as a whole, in raster order.
   Each order starts the picture differently: with its last slice, with its first and then a gap. */
TEST_F(H264DecoderAvc, SlicesInAnotherOrderGiveTheSamePictures)
{
    // Each entry lists slice positions in the order they are sent: {0, 2, 1, 3} swaps the two
    // middle ones.
    const std::vector<std::vector<size_t>> orders = {{3, 2, 1, 0}, {0, 2, 1, 3}, {1, 0, 3, 2}};
    for (const char* name : {"4-slice", "4-slice-cabac"})
        for (const std::vector<size_t>& order : orders)
        {
            SCOPED_TRACE(::testing::Message()
                         << name << " order " << order[0] << order[1] << order[2] << order[3]);
            const Stream& s = streams_->at(name);
            DecoderDriver driver(1, 1);
            ASSERT_TRUE(driver.ok);
            for (const std::vector<NalUnit>& au : GroupAccessUnits(SplitAnnexB(s.bytes)))
            {
                std::vector<NalUnit> units, slices;
                // The other units keep their order and go ahead of all slices, so parameter sets
                // still arrive before the slices that use them.
                for (const NalUnit& u : au)
                    (u.type == 1 || u.type == 5 ? slices : units).push_back(u);
                // The order indexes slices directly, so a picture with fewer than four would be
                // read out of bounds.
                ASSERT_EQ(slices.size(), order.size());
                for (size_t k : order)
                    units.push_back(slices[k]);
                driver.DecodeAccessUnit(units);
            }
            EXPECT_TRUE(driver.results.empty()) << driver.results[0];
            EXPECT_EQ(driver.md5s, s.reference);
        }
}

/* Rotation, codec version, crop, SAR and colour written into a stream afterwards. */
TEST_F(H264DecoderAvc, QueriesReportWhatTheBitstreamFilterWrote)
{
    const std::string out = dir_->path + "/edited.h264";
    // The six backslashes before the colon are three in the command, where single quotes keep them
    // from the shell. ffmpeg's own option parsing uses them up, so the colon stays part of the
    // value instead of starting a new option.
    ASSERT_TRUE(RunCommand("ffmpeg -nostdin -y -loglevel error -i '" + streams_->at("cropped").file +
                           "' -c copy -bsf:v 'h264_metadata=sample_aspect_ratio=14/11:colour_primaries=5:"
                           "transfer_characteristics=6:matrix_coefficients=6:crop_left=4:crop_right=8:"
                           "display_orientation=insert:rotate=90:"
                           "sei_user_data=5175696c6f436f6465635665724e756d+3\\\\\\:written' -f h264 '" +
                           out + "'"));
    DecoderDriver driver(1, 1);
    ASSERT_TRUE(driver.ok);
    bool sawRotation = false;
    for (const NalUnit& u : SplitAnnexB(ReadFile(out)))
    {
        driver.Decode(u.bytes.data(), u.bytes.size(), 1, 0);
        ZelVideoFrame frame;
        ZelVideoFrameConstructDefault(&frame, ZelMallocAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        uint8_t more = 0;
        // Polled after every unit. Most units finish no picture and give a nonzero result, which
        // is not an error here.
        if (ZelH264DecoderGetVideoFrame(&driver.decoder, 0, &frame, &info, &more) == 0)
        {
            sawRotation = sawRotation || info.displayOrientation == 90;
            // The 200 columns are coded as 13 macroblocks, 208 samples. The written crop of 4 left
            // and 8 right leaves 196.
            EXPECT_EQ(ZelVideoFrameGetWidth(&frame), 208u - 12u);
        }
        ZelVideoFrameDestruct(&frame);
    }
    EXPECT_TRUE(sawRotation);
    EXPECT_EQ(ZelH264DecoderGetCodecVersion(&driver.decoder), 3u);
    uint16_t left = 0, right = 0, top = 0, bottom = 0;
    ASSERT_EQ(ZelH264DecoderGetSLyrCropOffsets(&driver.decoder, 0, &left, &right, &top, &bottom), 0u);
    EXPECT_EQ(left, 4);
    EXPECT_EQ(right, 8);
    EXPECT_EQ(bottom, 8); /* 120 rows coded as 128 */
    uint16_t sarW = 0, sarH = 0;
    ASSERT_EQ(ZelH264DecoderVuiGetSampleAspectRatio(&driver.decoder, 0, &sarW, &sarH), 0u);
    EXPECT_EQ(sarW, 14);
    EXPECT_EQ(sarH, 11);
    uint32_t primaries = 0;
    uint8_t transfer = 0, matrix = 0;
    ASSERT_EQ(ZelH264DecoderVuiGetColorDescription(&driver.decoder, 0, &primaries, &transfer, &matrix), 0u);
    EXPECT_EQ(primaries, 5u);
    EXPECT_EQ(transfer, 6);
    EXPECT_EQ(matrix, 6);
    // The coded width, without the crop taken off. Layer 1 does not exist in this one-layer
    // decoder, so its width is 0.
    EXPECT_EQ(ZelH264DecoderGetSLyrWidth(&driver.decoder, 0), 208u);
    EXPECT_EQ(ZelH264DecoderGetSLyrWidth(&driver.decoder, 1), 0u);
}

} // namespace QUILO_UNITY_ID
} // namespace
