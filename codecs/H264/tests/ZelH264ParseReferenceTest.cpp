/* The macroblock parsers against libavcodec on x264 streams: every macroblock's type class and QP as
   its mb_type and qp debug output prints them, every partition's vector as its motion-vector export,
   and every slice ending at its stop bit. */
#include "codecs/H264/ZelH264NalUnit.h"
#include "codecs/H264/tests/H264ParseWalk.h"
#include "codecs/H264/tests/H264StreamMaker.h"

#include <gtest/gtest.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/motion_vector.h>
}

#include <memory>
#include <stdarg.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace h264test;

struct MbClass
{
    int qp;
    char type;
    char partition;
    bool operator==(const MbClass& o) const
    {
        return qp == o.qp && type == o.type && partition == o.partition;
    }
};

struct Picture
{
    std::vector<MbClass> mbs;
    std::vector<AVMotionVector> mvs;
    std::vector<ZelH264Mv> ours; /* 16 per macroblock, z-scan */
};

std::vector<std::string>* lines_ = NULL;
std::string partial_;

void Collect_(void*, int level, const char* format, va_list args)
{
    if (level > AV_LOG_DEBUG || lines_ == NULL)
        return;
    char text[2048];
    vsnprintf(text, sizeof(text), format, args);
    partial_ += text;
    for (size_t at; (at = partial_.find('\n')) != std::string::npos;)
    {
        lines_->push_back(partial_.substr(0, at));
        partial_.erase(0, at + 1);
    }
}

/* What libavcodec prints and exports per picture. */
std::vector<Picture> Reference(const std::vector<uint8_t>& stream, uint32_t widthInMbs, uint32_t heightInMbs)
{
    std::vector<Picture> pictures;
    std::vector<std::string> lines;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->thread_count = 1;
    c->debug = FF_DEBUG_MB_TYPE | FF_DEBUG_QP;
    c->flags2 |= AV_CODEC_FLAG2_EXPORT_MVS;
    if (avcodec_open2(c, codec, NULL) < 0)
        return pictures;
    lines_ = &lines;
    partial_.clear();
    av_log_set_level(AV_LOG_DEBUG);
    av_log_set_callback(Collect_);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::vector<AVMotionVector>> vectors;
    auto drain = [&]()
    {
        while (avcodec_receive_frame(c, frame) == 0)
        {
            std::vector<AVMotionVector> mvs;
            if (const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_MOTION_VECTORS))
            {
                const AVMotionVector* v = reinterpret_cast<const AVMotionVector*>(sd->data);
                mvs.assign(v, v + sd->size / sizeof(AVMotionVector));
            }
            vectors.push_back(mvs);
            av_frame_unref(frame);
        }
    };
    const uint8_t* data = stream.data();
    int left = int(stream.size());
    for (bool flushing = false;;)
    {
        const int used = av_parser_parse2(parser, c, &packet->data, &packet->size, flushing ? NULL : data,
                                          flushing ? 0 : left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        data += used;
        left -= used;
        if (packet->size > 0)
        {
            avcodec_send_packet(c, packet);
            drain();
        }
        if (flushing)
            break;
        flushing = left <= 0;
    }
    avcodec_send_packet(c, NULL);
    drain();
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(AV_LOG_INFO);
    lines_ = NULL;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    av_parser_close(parser);

    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].rfind("New frame, type:", 0) != 0)
            continue;
        Picture p;
        for (uint32_t row = 0; row < heightInMbs && i + 1 + row < lines.size(); ++row)
        {
            const std::string& line = lines[i + 1 + row];
            for (uint32_t x = 0; x < widthInMbs && 5 * x + 4 <= line.size(); ++x)
                p.mbs.push_back({atoi(line.substr(5 * x, 2).c_str()), line[5 * x + 2], line[5 * x + 3]});
        }
        p.mvs = pictures.size() < vectors.size() ? vectors[pictures.size()] : std::vector<AVMotionVector>();
        pictures.push_back(p);
    }
    return pictures;
}

MbClass ClassOf(const ZelH264MbData& mb)
{
    char type = '?', partition = ' ';
    switch (mb.typeCode)
    {
    case ZEL_H264_MB_I_PCM:
        type = 'P';
        break;
    case ZEL_H264_MB_I_NXN_4X4:
    case ZEL_H264_MB_I_NXN_8X8:
        type = 'i';
        break;
    case ZEL_H264_MB_I_16X16:
        type = 'I';
        break;
    case ZEL_H264_MB_P_SKIP:
        type = 'S';
        break;
    case ZEL_H264_MB_P_INTER:
        type = '>';
        partition = " -|++"[mb.mb_type < 5 ? mb.mb_type : 0];
        break;
    }
    return {mb.qp[0], type, partition};
}

struct Walked
{
    std::vector<Picture> pictures;
    uint32_t widthInMbs = 0, heightInMbs = 0, slices = 0, refused = 0, badEnds = 0;
    uint32_t subPartitioned = 0; /* P_8x8 macroblocks with a partition below 8x8 */
};

/* Headers through the syntax readers, slice data through the walk. */
Walked Walk(const std::vector<uint8_t>& stream)
{
    Walked w;
    std::unique_ptr<ZelH264Sps[]> spsList(new ZelH264Sps[ZEL_H264_MAX_SPS]());
    std::unique_ptr<ZelH264Pps[]> ppsList(new ZelH264Pps[ZEL_H264_MAX_PPS]());
    std::unique_ptr<ZelH264LayerFields> header(new ZelH264LayerFields());
    std::unique_ptr<ParseWalk> walk;
    auto finishPicture = [&]()
    {
        if (!walk || w.slices == 0)
            return;
        Picture p;
        for (uint32_t a = 0; a < walk->layer.totalMbs; ++a)
        {
            const ZelH264MbData& mb = walk->layer.mbs[a];
            p.mbs.push_back(ClassOf(mb));
            w.subPartitioned +=
                mb.typeCode == ZEL_H264_MB_P_INTER && mb.mb_type >= 3 &&
                (mb.sub_mb_type[0] | mb.sub_mb_type[1] | mb.sub_mb_type[2] | mb.sub_mb_type[3]) != 0;
            p.ours.insert(p.ours.end(), walk->layer.mbs[a].mv, walk->layer.mbs[a].mv + 16);
        }
        w.pictures.push_back(p);
    };
    bool stopped = false;
    ForEachRbsp(stream,
                [&](uint8_t type, uint8_t refIdc, ZelBitstream* r)
                {
                    if (stopped)
                        return;
                    if (type == 7)
                    {
                        ZelH264Sps* slot = NULL;
                        ZelGetSpsRbspToTheList(r, spsList.get(), &slot, ZEL_FALSE);
                    }
                    else if (type == 8)
                    {
                        ZelH264Pps* slot = NULL;
                        ZelGetPpsRbsp(r, ppsList.get(), &slot);
                    }
                    else if (type == 1 || type == 5)
                    {
                        header->nal.nal_ref_idc = refIdc;
                        header->nal.nal_unit_type = type;
                        header->ref_layer_dq_id = 255;
                        ZelH264SliceFields slice;
                        memset(&slice, 0, sizeof(slice));
                        uint32_t bits;
                        const uint32_t result = ZelGetSliceHeaderAvc(spsList.get(), ppsList.get(),
                                                                     header.get(), &slice, r, &bits);
                        if (result == 18)
                        {
                            header->widthInMbs = uint16_t(header->activeSps->pic_width_in_mbs_minus1 + 1);
                            header->heightInMbs =
                                uint16_t(header->activeSps->pic_height_in_map_units_minus1 + 1);
                        }
                        if (result != 0 && result != 18)
                        {
                            ++w.refused;
                            return;
                        }
                        if (!walk)
                        {
                            walk.reset(new ParseWalk(*header));
                            if (!walk->ok)
                            {
                                stopped = true;
                                return;
                            }
                            w.widthInMbs = walk->layer.widthInMbs;
                            w.heightInMbs = walk->layer.heightInMbs;
                        }
                        if (slice.first_mb_in_slice == 0)
                        {
                            finishPicture();
                            walk->StartPicture();
                        }
                        walk->layer.syntax = *header;
                        ++w.slices;
                        const bool cabac = header->activePps->entropy_coding_mode_flag != 0;
                        if (!walk->Slice(slice, r))
                        {
                            const bool ended = walk->ctx.bs.bytePos <= walk->ctx.bs.size;
                            ++(ended && !walk->EndsAtStopBit_(cabac) ? w.badEnds : w.refused);
                        }
                    }
                });
    finishPicture();
    return w;
}

constexpr uint8_t kZ_[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};

void CompareWithReference(const char* options, bool subPartitions)
{
    SCOPED_TRACE(options);
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string file = dir.path + "/stream.h264";
    ASSERT_TRUE(RunCommand(std::string("ffmpeg -nostdin -y -loglevel error -f lavfi -i "
                                       "testsrc=size=320x180:rate=25 -vf fade=in:0:4 -frames:v 8 "
                                       "-pix_fmt yuv420p -c:v libx264 ") +
                           options + " -f h264 '" + file + "'"));
    const std::vector<uint8_t> stream = ReadFile(file);
    const Walked ours = Walk(stream);
    EXPECT_EQ(ours.slices, 32u);
    if (subPartitions)
        EXPECT_GT(ours.subPartitioned, 0u);
    EXPECT_EQ(ours.refused, 0u);
    EXPECT_EQ(ours.badEnds, 0u);
    const std::vector<Picture> ref = Reference(stream, ours.widthInMbs, ours.heightInMbs);
    ASSERT_EQ(ref.size(), ours.pictures.size());
    uint32_t compared = 0, vectors = 0;
    for (size_t p = 0; p < ref.size(); ++p)
    {
        ASSERT_EQ(ref[p].mbs.size(), ours.pictures[p].mbs.size()) << p;
        /* The exported vectors by macroblock, each with the first block of its partition. */
        std::vector<std::vector<std::pair<uint32_t, const AVMotionVector*>>> byMb(ref[p].mbs.size());
        for (const AVMotionVector& v : ref[p].mvs)
        {
            const int x = v.dst_x - v.w / 2, y = v.dst_y - v.h / 2;
            const uint32_t mb = uint32_t(y / 16) * ours.widthInMbs + uint32_t(x / 16);
            if (mb < byMb.size())
                byMb[mb].push_back({kZ_[(y % 16) / 4][(x % 16) / 4], &v});
        }
        for (size_t a = 0; a < ref[p].mbs.size(); ++a, ++compared)
        {
            const MbClass& r = ref[p].mbs[a];
            const MbClass& o = ours.pictures[p].mbs[a];
            ASSERT_TRUE(r == o) << "picture " << p << " mb " << a << ": libavcodec " << r.qp << r.type << "'"
                                << r.partition << "' ours " << o.qp << o.type << "'" << o.partition << "'";
            for (const auto& [block, v] : byMb[a])
            {
                const ZelH264Mv mv = ours.pictures[p].ours[16 * a + block];
                ASSERT_EQ(v->motion_scale, 4);
                ASSERT_TRUE(mv.x == v->motion_x && mv.y == v->motion_y)
                    << "picture " << p << " mb " << a << " block " << block << ": libavcodec " << v->motion_x
                    << "," << v->motion_y << " ours " << mv.x << "," << mv.y;
                ++vectors;
            }
        }
    }
    EXPECT_EQ(compared, 8u * 240u);
    EXPECT_GT(vectors, 200u);
}

TEST(H264ParseReference, BaselineCavlcStream)
{
    CompareWithReference("-profile:v baseline -x264-params bframes=0:ref=3:slices=4:partitions=all", true);
}

TEST(H264ParseReference, MainCabacStream)
{
    CompareWithReference(
        "-profile:v main -x264-params bframes=0:cabac=1:ref=3:weightp=2:slices=4:partitions=all", true);
}

TEST(H264ParseReference, HighCabacStreamWith8x8AndJvtMatrices)
{
    CompareWithReference("-profile:v high -x264-params bframes=0:8x8dct=1:cqm=jvt:weightp=2:ref=4:slices=4",
                         false);
}

} // namespace QUILO_UNITY_ID
} // namespace
