/* The decoder end to end on x264 streams: every output picture's MD5 against ffmpeg's. */
#include "codecs/H264/tests/H264DecoderDriver.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace h264test;

struct AvcCase
{
    const char* name;
    const char* size;
    const char* options;
};

const AvcCase kAvcCases_[] = {
    {"baseline", "176x144", "-profile:v baseline -x264-params bframes=0:ref=1"},
    {"main-cabac", "176x144", "-profile:v main -x264-params bframes=0:cabac=1:ref=1"},
    {"high-8x8-jvt", "176x144", "-profile:v high -x264-params bframes=0:8x8dct=1:cqm=jvt"},
    {"weightp", "176x144", "-profile:v main -x264-params bframes=0:weightp=2:ref=3"},
    {"4-ref", "176x144", "-profile:v main -x264-params bframes=0:ref=4:partitions=all"},
    {"4-slice", "176x144", "-profile:v baseline -x264-params bframes=0:slices=4:partitions=all"},
    {"constrained-intra", "176x144", "-profile:v baseline -x264-params bframes=0:constrained-intra=1"},
    {"intra-refresh", "176x144", "-profile:v baseline -x264-params bframes=0:intra-refresh=1:keyint=8"},
    {"cropped", "200x120", "-profile:v main -x264-params bframes=0"},
};

struct Stream
{
    std::string file;
    std::vector<uint8_t> bytes;
    std::vector<std::string> reference;
};

/* The streams are made once per test program. */
class H264DecoderAvc : public testing::Test
{
  protected:
    static TempDir* dir_;
    static std::map<std::string, Stream>* streams_;

    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        streams_ = new std::map<std::string, Stream>;
        for (const AvcCase& c : kAvcCases_)
        {
            Stream s;
            s.file = dir_->path + "/" + c.name + ".h264";
            if (!RunCommand(std::string("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=") + c.size +
                            ":rate=25 -vf fade=in:0:4 -frames:v 12 -pix_fmt yuv420p -c:v libx264 " + c.options +
                            " -f h264 '" + s.file + "'"))
                continue;
            s.bytes = ReadFile(s.file);
            s.reference = ReferenceMd5s(s.file);
            (*streams_)[c.name] = s;
        }
    }
    static void TearDownTestSuite()
    {
        delete streams_;
        delete dir_;
        streams_ = NULL;
        dir_ = NULL;
    }
};

TempDir* H264DecoderAvc::dir_ = NULL;
std::map<std::string, Stream>* H264DecoderAvc::streams_ = NULL;

TEST_F(H264DecoderAvc, EveryPictureEqualsFfmpegOneUnitPerCall)
{
    for (const AvcCase& c : kAvcCases_)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(streams_->count(c.name), 1u);
        const Stream& s = streams_->at(c.name);
        ASSERT_EQ(s.reference.size(), 12u);
        DecoderDriver driver(1, 1);
        ASSERT_TRUE(driver.ok);
        driver.DecodeUnits(SplitAnnexB(s.bytes));
        EXPECT_TRUE(driver.results.empty()) << driver.results[0];
        EXPECT_EQ(driver.md5s, s.reference);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
