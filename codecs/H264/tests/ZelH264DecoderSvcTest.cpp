/* The decoder end to end on openh264 streams: the base layer against ffmpeg, every layer against the
   source scaled to its size. */
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264Dpb.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/tests/H264DecoderDriver.h"

#include <gtest/gtest.h>

#include <map>
#include <math.h>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace h264test;

struct SvcCase
{
    const char* name;
    int spatial;
    int temporal;
    bool cabac;
    bool longTerm;
    bool threeToTwo = false; /* the encoder then predicts nothing between the layers */
};

const SvcCase kSvcCases_[] = {
    {"s1t1", 1, 1, false, false},
    {"s1t3", 1, 3, false, false},
    {"s2t1", 2, 1, false, false},
    {"s2t2-cabac", 2, 2, true, false},
    {"s3t3", 3, 3, false, false},
    {"s2t3-ltr", 2, 3, false, true},
    {"s2t1-3to2", 2, 1, false, false, true},
};

struct Stream
{
    std::string file;
    std::vector<uint8_t> bytes;
    std::vector<std::string> baseReference;
    std::vector<std::vector<uint8_t>> topReference; /* openh264's own decoding of the top layer */
};

/* The top layer of a stream as our decoder rebuilds it in one loop mode. */
struct TopLayerDecode
{
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint32_t> results;
};

class H264DecoderSvc : public StreamSuite<Stream>
{
  protected:
    static inline std::map<std::string, TopLayerDecode>* topDecodes_ = NULL;

    /* Two cases check the same decode of each stream's top layer: it runs once, for whichever comes first. */
    static const TopLayerDecode& TopLayer_(const SvcCase& c, uint32_t mode)
    {
        TopLayerDecode& d = (*topDecodes_)[std::string(c.name) + "/" + std::to_string(mode)];
        if (d.pictures.empty() && d.results.empty())
        {
            DecoderDriver driver(uint32_t(c.spatial), mode);
            driver.keepPictures = true;
            EXPECT_TRUE(driver.ok);
            if (driver.ok)
                driver.DecodeUnits(SplitAnnexB(streams_->at(c.name).bytes));
            d.pictures = std::move(driver.pictures);
            d.results = std::move(driver.results);
        }
        return d;
    }

    static void TearDownTestSuite()
    {
        delete topDecodes_;
        topDecodes_ = NULL;
        StreamSuite<Stream>::TearDownTestSuite();
    }

    static void SetUpTestSuite()
    {
        topDecodes_ = new std::map<std::string, TopLayerDecode>;
        OpenStreams_();
        for (const SvcCase& c : kSvcCases_)
        {
            StreamOptions o;
            o.width = c.threeToTwo ? 336 : 352;
            o.height = 288;
            o.threeToTwo = c.threeToTwo;
            o.spatialLayers = c.spatial;
            o.temporalLayers = c.temporal;
            o.cabac = c.cabac;
            o.longTermReferences = c.longTerm;
            o.frames = 60;
            o.bitrate = 1500000;
            std::string error;
            Stream s;
            s.bytes = MakeOpenH264Stream(o, &error);
            if (s.bytes.empty())
                continue;
            s.file = dir_->path + "/" + c.name + ".h264";
            WriteFile(s.file, s.bytes);
            s.baseReference = ReferenceMd5s(s.file);
            s.topReference = DecodeWithOpenH264(s.bytes);
            (*streams_)[c.name] = s;
        }
    }
};

TEST_F(H264DecoderSvc, OneLayerEqualsFfmpegsBaseLayer)
{
    for (const SvcCase& c : kSvcCases_)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(streams_->count(c.name), 1u);
        const Stream& s = streams_->at(c.name);
        ASSERT_FALSE(s.baseReference.empty());
        DecoderDriver driver(1, 1);
        ASSERT_TRUE(driver.ok);
        driver.DecodeUnits(SplitAnnexB(s.bytes));
        EXPECT_EQ(driver.md5s, s.baseReference);
    }
}

/* Three layers, then one from a non-TL0 access unit on: the base layer equals ffmpeg's from the next
   TL0 access unit (loop mode 1) or at once (mode 2). */
TEST_F(H264DecoderSvc, SwitchingToTheBaseLayer)
{
    const Stream& s = streams_->at("s3t3");
    const std::vector<std::vector<NalUnit>> aus = GroupAccessUnits(SplitAnnexB(s.bytes));
    ASSERT_EQ(aus.size(), s.baseReference.size());
    for (uint32_t mode : {1u, 2u})
    {
        SCOPED_TRACE(mode);
        DecoderDriver driver(3, mode);
        ASSERT_TRUE(driver.ok);
        size_t a = 0, switchedAt = 0;
        for (; a < aus.size(); ++a)
        {
            const bool tl0 = !aus[a].empty() && aus[a][0].hasExtension && aus[a][0].temporalId == 0;
            if (a >= 10 && !tl0 && switchedAt == 0)
            {
                ASSERT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&driver.decoder, 1, mode), 0u);
                driver.topLayer = 0;
                switchedAt = driver.md5s.size();
            }
            driver.DecodeAccessUnit(aus[a]);
        }
        ASSERT_NE(switchedAt, 0u);
        ASSERT_EQ(driver.md5s.size(), s.baseReference.size());
        size_t from = switchedAt;
        if (mode == 1)
            while (from < aus.size() && !(aus[from][0].hasExtension && aus[from][0].temporalId == 0))
                ++from;
        for (size_t f = from; f < driver.md5s.size(); ++f)
            EXPECT_EQ(driver.md5s[f], s.baseReference[f]) << f;
    }
}

/* The top layer, with whatever inter-layer prediction the encoder chose, bit for bit as the encoder
   rebuilt it, in both multi-loop modes. */
TEST_F(H264DecoderSvc, TopLayerEqualsTheEncodersReconstruction)
{
    for (const SvcCase& c : kSvcCases_)
    {
        if (c.spatial == 1)
            continue;
        const Stream& s = streams_->at(c.name);
        ASSERT_EQ(s.topReference.size(), 60u) << c.name;
        for (uint32_t mode : {1u, 2u})
        {
            SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
            const TopLayerDecode& driver = TopLayer_(c, mode);
            ASSERT_EQ(driver.pictures.size(), s.topReference.size());
            size_t differing = 0, first = 0;
            for (size_t f = 0; f < driver.pictures.size(); ++f)
                if (driver.pictures[f] != s.topReference[f] && differing++ == 0)
                    first = f;
            EXPECT_EQ(differing, 0u) << "first at frame " << first;
        }
    }
}

/* Layer 1 of a TL0 access unit arrives late, after the base layer of the next (non-TL0) one: output
   conceals it and keeps the concealed picture; the late slice is then decoded into it in the other
   set, so the pictures that follow still equal the encoder's. */
TEST_F(H264DecoderSvc, LateTl0EnhancementSliceRepairsTheKeptPicture)
{
    const Stream& s = streams_->at("s2t2-cabac");
    const std::vector<std::vector<NalUnit>> aus = GroupAccessUnits(SplitAnnexB(s.bytes));
    ASSERT_EQ(aus.size(), s.topReference.size());
    auto tl0 = [](const std::vector<NalUnit>& au)
    {
        for (const NalUnit& u : au)
            if (u.hasExtension)
                return u.temporalId == 0;
        return true;
    };
    size_t late = 4;
    while (late + 1 < aus.size() && !(tl0(aus[late]) && !tl0(aus[late + 1])))
        ++late;
    ASSERT_LT(late + 1, aus.size());
    DecoderDriver driver(2, 1);
    driver.keepPictures = true;
    ASSERT_TRUE(driver.ok);
    auto feed = [&](const std::vector<NalUnit>& au, bool enhancement, uint8_t flag)
    {
        for (const NalUnit& u : au)
            if ((u.type == 20) == enhancement)
                driver.Decode(u.bytes.data(), u.bytes.size(), flag, 0);
    };
    for (size_t a = 0; a < aus.size(); ++a)
    {
        const uint8_t flag = tl0(aus[a]) ? 1 : 0;
        feed(aus[a], false, flag);
        if (a == late + 1)
            feed(aus[late], true, 1);
        if (a != late)
            feed(aus[a], true, flag);
        const size_t before = driver.pictures.size();
        driver.Drain();
        ASSERT_EQ(driver.pictures.size(), before + 1) << a;
    }
    for (uint32_t r : driver.results)
        ADD_FAILURE() << "result " << r;
    for (size_t f = 0; f < aus.size(); ++f)
        if (f != late)
            EXPECT_TRUE(driver.pictures[f] == s.topReference[f]) << "picture " << f;
    EXPECT_NE(driver.pictures[late], s.topReference[late]);
}

/* Layer 1 of an access unit goes missing: asked for, it is concealed from layer 0 when its own frame list
   still holds the picture layer 0 predicts from, and refused with 16 when it does not (here emptied). */
TEST_F(H264DecoderSvc, ConcealmentNeedsTheReferenceOfTheLayerBelow)
{
    const Stream& s = streams_->at("s2t1");
    const std::vector<std::vector<NalUnit>> aus = GroupAccessUnits(SplitAnnexB(s.bytes));
    ASSERT_GT(aus.size(), 4u);
    for (const bool emptied : {false, true})
    {
        SCOPED_TRACE(emptied ? "layer 1's references emptied" : "layer 1's references kept");
        DecoderDriver driver(2, 1);
        ASSERT_TRUE(driver.ok);
        for (size_t a = 0; a < 3; ++a)
            driver.DecodeAccessUnit(aus[a]);
        ASSERT_EQ(3u, driver.md5s.size());
        for (const NalUnit& u : aus[3])
            if (u.type != 20)
                driver.Decode(u.bytes.data(), u.bytes.size(), 1, 0);
        ZelH264SLyrData* upper = driver.decoder.layers[driver.decoder.currentSet][1];
        ASSERT_NE(nullptr, upper->frameList);
        if (emptied)
            ZelH264DpbFlush(upper->frameList, 0, upper->currentPicture);
        ZelVideoFrame frame;
        ZelVideoFrameConstructDefault(&frame, ZelMallocAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        uint8_t more = 0;
        EXPECT_EQ(emptied ? uint32_t(ZEL_H264_ERR_MISSING_REFERENCE) : 0u,
                  ZelH264DecoderGetVideoFrame(&driver.decoder, 1, &frame, &info, &more));
        if (!emptied)
            EXPECT_EQ(1u, info.concealed);
        ZelVideoFrameDestruct(&frame);
        EXPECT_TRUE(driver.results.empty());
    }
}

/* A missing layer 1 concealed from layer 0: with inter-layer deblocking it predicts from layer 0's intra
   macroblocks, copied and deblocked for it; without (idc 1) from layer 0's picture as it stands. */
TEST_F(H264DecoderSvc, ConcealmentTakesTheIntraSamplesOnlyWithInterLayerDeblocking)
{
    const Stream& s = streams_->at("s2t1");
    const std::vector<std::vector<NalUnit>> aus = GroupAccessUnits(SplitAnnexB(s.bytes));
    ASSERT_GT(aus.size(), 4u);
    for (const uint8_t idc : {0, 1})
    {
        SCOPED_TRACE(testing::Message() << "inter-layer deblocking idc " << int(idc));
        DecoderDriver driver(2, 1);
        ASSERT_TRUE(driver.ok);
        for (size_t a = 0; a < 3; ++a)
            driver.DecodeAccessUnit(aus[a]);
        for (const NalUnit& u : aus[3])
            if (u.type != 20)
                driver.Decode(u.bytes.data(), u.bytes.size(), 1, 0);
        ZelH264SLyrData* base = driver.decoder.layers[driver.decoder.currentSet][0];
        ZelH264SLyrData* upper = driver.decoder.layers[driver.decoder.currentSet][1];
        ASSERT_NE(nullptr, base->intraSamples);
        upper->syntax.disable_inter_layer_deblocking_filter_idc = idc;
        EXPECT_TRUE(driver.FetchConcealed(1));
        if (idc == 1)
            EXPECT_EQ(base->interLayerIntraSource, base->currentPicture);
        else
        {
            EXPECT_EQ(base->interLayerIntraSource, base->intraSamples);
            EXPECT_EQ(base->intraCopied, 1u);
            EXPECT_EQ(base->interLayerDeblocked, 1u);
        }
        EXPECT_TRUE(driver.results.empty());
    }
}

double Psnr_(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    return sum == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 * double(n) / sum);
}

/* Every layer decoded as the top of its own decoder, in modes 1 and 2, against the source at its size. */
TEST_F(H264DecoderSvc, EveryLayerStaysCloseToTheSource)
{
    std::map<std::string, std::vector<uint8_t>> sources; /* each read once, by file name */
    for (const SvcCase& c : kSvcCases_)
    {
        if (c.spatial == 1)
            continue;
        const Stream& s = streams_->at(c.name);
        for (uint32_t mode : {1u, 2u})
            for (int k = 0; k < c.spatial; ++k)
            {
                SCOPED_TRACE(testing::Message() << c.name << " mode " << mode << " layer " << k);
                const uint32_t top = c.threeToTwo ? 336 : 352;
                const uint32_t w = c.threeToTwo && k == 0 ? 224 : top >> (c.spatial - 1 - k),
                               h = c.threeToTwo && k == 0 ? 192 : 288u >> (c.spatial - 1 - k);
                const std::string raw =
                    dir_->path + "/source" + std::to_string(top) + "-" + std::to_string(w) + ".yuv";
                if (sources.count(raw) == 0)
                {
                    ASSERT_TRUE(RunCommand("test -f '" + raw +
                                           "' || ffmpeg -nostdin -y -loglevel error -f lavfi -i "
                                           "testsrc=size=" +
                                           std::to_string(top) +
                                           "x288:rate=30 -frames:v 60 -vf scale=" + std::to_string(w) + ":" +
                                           std::to_string(h) + " -pix_fmt yuv420p -f rawvideo '" + raw + "'"));
                    sources[raw] = ReadFile(raw);
                }
                const std::vector<uint8_t>& source = sources[raw];
                TopLayerDecode lower;
                if (k + 1 < c.spatial)
                {
                    DecoderDriver d(uint32_t(k + 1), mode);
                    d.keepPictures = true;
                    ASSERT_TRUE(d.ok);
                    d.DecodeUnits(SplitAnnexB(s.bytes));
                    lower = {std::move(d.pictures), std::move(d.results)};
                }
                const TopLayerDecode& driver = k + 1 < c.spatial ? lower : TopLayer_(c, mode);
                const size_t bytes = size_t(w) * h * 3 / 2;
                ASSERT_EQ(driver.pictures.size(), 60u) << (driver.results.empty() ? 0u : driver.results[0]) << " of " << driver.results.size();
                double first = 0, last = 0;
                for (size_t f = 0; f < driver.pictures.size(); ++f)
                {
                    ASSERT_EQ(driver.pictures[f].size(), bytes);
                    const double psnr = Psnr_(driver.pictures[f].data(), source.data() + f * bytes, size_t(w) * h);
                    /* The encoder shrinks by two thirds otherwise than libswscale does, which alone
                       costs the base layer of that stream about a decibel. */
                    EXPECT_GE(psnr, k == 0 && !c.threeToTwo ? 35.0 : 30.0) << "frame " << f;
                    (f < 30 ? first : last) += psnr / 30;
                }
                EXPECT_LE(first - last, 1.0);
            }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
