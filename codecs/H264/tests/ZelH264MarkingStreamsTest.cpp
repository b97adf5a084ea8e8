/* Reference marking on real streams: our slice headers drive a picture buffer of empty pictures,
   and after every reference picture its short-term and long-term lists equal what ffmpeg's decoder
   prints of its own with -debug mmco. */
#include "Zel/Os/ZelAllocator.h"
#include "codecs/H264/ZelH264Dpb.h"
#include "codecs/H264/ZelH264NalUnit.h"
#include "codecs/H264/tests/H264StreamMaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace {
namespace QUILO_UNITY_ID {

/* Short-term FrameNums and long-term (index, FrameNum), each in ascending order. */
struct Marking_
{
    std::vector<uint32_t> shortTerm;
    std::vector<std::pair<uint32_t, uint32_t>> longTerm;
    // The comparison depends on order, so both sides sort their lists before they get here.
    bool operator==(const Marking_& o) const { return shortTerm == o.shortTerm && longTerm == o.longTerm; }
};

// GoogleTest uses this to print both sides of a mismatch, for example "short 3 4 long 0:2" for
// FrameNums 3 and 4 and FrameNum 2 held at long-term index 0.
std::ostream& operator<<(std::ostream& out, const Marking_& m)
{
    out << "short";
    for (uint32_t n : m.shortTerm)
        out << " " << n;
    out << " long";
    for (const auto& l : m.longTerm)
        out << " " << l.first << ":" << l.second;
    return out;
}

/* The lists ffmpeg prints after marking each reference picture (the block after "no mmco here"
   or the operations it ran), from the decoder that printed last: stream probing runs a decoder of
   its own over the first pictures. */
std::vector<Marking_> FfmpegMarking_(const std::string& stream, const std::string& dir)
{
    // This list and the one below grow together: entry i of contexts names the decoder that
    // printed entry i here.
    std::vector<Marking_> out;
    std::vector<std::string> contexts;
    const std::string log = dir + "/mmco.txt";
    // The lists go to standard error, hence the redirection. One thread keeps the pictures' blocks
    // from interleaving in the log. If the command fails the result is empty, which the caller
    // reports as a failure.
    if (!h264test::RunCommand("ffmpeg -nostdin -hide_banner -threads 1 -debug mmco -i '" + stream +
                              "' -f null - 2>'" + log + "'"))
        return out;
    std::ifstream in(log);
    std::string line;
    // A block is read in the order marked, short, long. A list heading that turns up without its
    // predecessor leads back to idle, so lists printed at other moments are not taken for the
    // result of a marking.
    enum
    {
        kIdle,
        kMarked,
        kShort,
        kLong
    } state = kIdle;
    while (std::getline(in, line))
    {
        // Log lines begin with a bracketed name and address, and the part before "] " tells one
        // decoder instance from another. A line without it is used whole and has an empty context.
        const size_t close = line.find("] ");
        const std::string text = close == std::string::npos ? line : line.substr(close + 2);
        const std::string context = close == std::string::npos ? "" : line.substr(0, close);
        if (text.rfind("no mmco here", 0) == 0 || text.rfind("mmco:", 0) == 0)
        {
            state = kMarked;
            continue;
        }
        if (text.rfind("short term list:", 0) == 0)
        {
            if (state == kMarked)
            {
                // An entry starts at the short-term heading, not at the first picture line, so a
                // picture that leaves no references still gets an entry and later ones keep their
                // index.
                out.emplace_back();
                contexts.push_back(context);
                state = kShort;
            }
            else
                state = kIdle;
            continue;
        }
        if (text.rfind("long term list:", 0) == 0)
        {
            state = state == kShort ? kLong : kIdle;
            continue;
        }
        unsigned index, frameNum;
        int poc;
        // All three fields must parse for the line to count. The printed index matters for
        // long-term entries, where it is stored with the FrameNum; for short-term ones it is
        // dropped.
        if ((state == kShort || state == kLong) &&
            sscanf(text.c_str(), "%u fn:%u poc:%d", &index, &frameNum, &poc) == 3)
        {
            if (state == kShort)
                out.back().shortTerm.push_back(frameNum);
            else
                out.back().longTerm.emplace_back(index, frameNum);
            continue;
        }
        // Any other line closes an open block. While still waiting for the heading after an
        // operation, unrelated lines are passed over.
        if (state == kLong || state == kShort)
            state = kIdle;
    }
    std::vector<Marking_> last;
    // Keeps the entries whose context equals the last one's. With no entries the loop body does
    // not run, so back() is not called on an empty vector.
    for (size_t i = 0; i < out.size(); ++i)
        if (contexts[i] == contexts.back())
        {
            last.push_back(out[i]);
            std::sort(last.back().shortTerm.begin(), last.back().shortTerm.end());
            std::sort(last.back().longTerm.begin(), last.back().longTerm.end());
        }
    return last;
}

Marking_ Ours_(const ZelH264Dpb& dpb)
{
    Marking_ m;
    // The short-term list can hold the same picture in adjacent entries, as duplicates for
    // weighted prediction do. Each run counts once, because the other side lists a picture once.
    for (uint32_t i = 0; i < dpb.shortTermCount; ++i)
        if (i == 0 || dpb.shortTerm[i] != dpb.shortTerm[i - 1])
            m.shortTerm.push_back(dpb.shortTerm[i]->frameNum);
    for (uint32_t i = 0; i < dpb.longTermCount; ++i)
        m.longTerm.emplace_back(dpb.longTerm[i]->longTermFrameIdx, dpb.longTerm[i]->frameNum);
    std::sort(m.shortTerm.begin(), m.shortTerm.end());
    std::sort(m.longTerm.begin(), m.longTerm.end());
    return m;
}

struct Seen_
{
    // These counts let the tests show that a stream really used the features it was made for. The
    // first four add up over the stream, while longTerm is the largest number held after any one
    // marking.
    uint32_t pictures = 0, references = 0, modifications = 0, operations = 0, longTerm = 0;
};

/* The picture buffer after each reference picture of an AVC stream, driven by its slice headers. */
std::vector<Marking_> OurMarking_(const std::vector<uint8_t>& stream, Seen_* seen)
{
    std::vector<Marking_> out;
    std::unique_ptr<ZelH264Sps[]> spsList(new ZelH264Sps[ZEL_H264_MAX_SPS]());
    std::unique_ptr<ZelH264Pps[]> ppsList(new ZelH264Pps[ZEL_H264_MAX_PPS]());
    ZelH264LayerFields layer;
    memset(&layer, 0, sizeof(layer));
    ZelAlignedAllocator allocator;
    ZelAlignedAllocatorConstruct(&allocator, 16, ZelAllocatorGetDefault());
    ZelH264Dpb dpb;
    memset(&dpb, 0, sizeof(dpb));
    bool built = false;
    // The input is copied because the reader takes a pointer to mutable bytes and the caller's
    // stream is const. The payload buffer is as large as the whole stream plus a reserve, so a
    // single unit fits whatever its share.
    std::vector<uint8_t> in(stream), rbspBytes(stream.size() + 500);
    ZelBitstream bs, rbsp;
    ZelBitstreamConstruct(&bs, in.data(), uint32_t(in.size()));
    ZelBitstreamConstruct(&rbsp, rbspBytes.data(), uint32_t(rbspBytes.size()));
    for (;;)
    {
        uint8_t refIdc, type;
        ZelBool more;
        if (ZelH264ReadNalUnit(&bs, &rbsp, &refIdc, &type, &more, ZEL_TRUE) != 0)
            break;
        // The payload moves to a buffer with 500 known bytes behind it, so a parser that reads
        // ahead gets the same bytes each time and not leftovers of an earlier unit. The size is
        // then set back to the real payload, since construction took the padded length.
        std::vector<uint8_t> data(rbspBytes.begin(), rbspBytes.begin() + rbsp.size);
        data.resize(rbsp.size + 500, 0x01);
        ZelBitstream r;
        ZelBitstreamConstruct(&r, data.data(), uint32_t(data.size()));
        r.size = rbsp.size;
        // Types 7 and 8 are sequence and picture parameter sets, and 1 and 5 are slices of
        // ordinary and IDR pictures. The sets are stored as they arrive, because a slice header
        // can be parsed only after the sets it refers to.
        if (type == 7)
        {
            ZelH264Sps* slot = NULL;
            ZelGetSpsRbspToTheList(&r, spsList.get(), &slot, ZEL_FALSE);
            continue;
        }
        if (type == 8)
        {
            ZelH264Pps* slot = NULL;
            ZelGetPpsRbsp(&r, ppsList.get(), &slot);
            continue;
        }
        if (type != 1 && type != 5)
            continue;
        layer.nal.nal_ref_idc = refIdc;
        layer.nal.nal_unit_type = type;
        layer.nal.idr_flag = type == 5;
        ZelH264SliceFields slice;
        memset(&slice, 0, sizeof(slice));
        uint32_t bits;
        const uint32_t result = ZelGetSliceHeaderAvc(spsList.get(), ppsList.get(), &layer, &slice, &r, &bits);
        EXPECT_TRUE(result == 0 || result == 18) << "slice header " << result;
        // Result 18 is accepted like 0 and is the point where the active sequence set supplies the
        // size. The fields store one less than the count: 10 becomes 11 macroblocks, 176 samples.
        if (result == 18)
        {
            layer.widthInMbs = uint16_t(layer.activeSps->pic_width_in_mbs_minus1 + 1);
            layer.heightInMbs = uint16_t(layer.activeSps->pic_height_in_map_units_minus1 + 1);
        }
        // A picture is counted at the slice that starts at macroblock 0. Later slices of the same
        // picture are skipped, or it would be stored and marked twice.
        if ((result != 0 && result != 18) || slice.first_mb_in_slice != 0)
            continue;
        const ZelH264Sps* sps = layer.activeSps;
        if (type == 5)
        {
            /* As the decoder: a buffer at the first IDR picture, emptied at every one. */
            if (!built)
            {
                // The field holds the exponent less 4, so 0 gives 1 << 4 = 16 frame numbers before
                // they wrap.
                dpb.maxFrameNum = 1u << (sps->log2_max_frame_num_minus4 + 4);
                built = ZelH264DpbConstruct(&dpb, sps->max_num_ref_frames, 16u * layer.widthInMbs,
                                            16u * layer.heightInMbs, 0, ZEL_FALSE, 0, &allocator) != NULL;
                EXPECT_TRUE(built);
            }
            if (built)
                ZelH264DpbFlush(&dpb, 0, NULL);
        }
        // Nothing can be stored before the first IDR picture has built the buffer, so earlier
        // slices are passed over.
        if (!built)
            continue;
        ++seen->pictures;
        ZelPaddedImage* picture =
            ZelH264DpbGetFreePicture(&dpb, slice.frame_num, refIdc != 0, ZEL_FALSE, 1, NULL);
        EXPECT_NE(nullptr, picture);
        // Leaves the loop instead of returning, so that the buffer and allocator are still
        // released below.
        if (picture == NULL)
            break;
        ZelH264RefPicListMod mod;
        ZelH264RefPicListModFromSlice(&mod, &slice, &layer.marking);
        // A P picture (type 0) builds its reference lists from the header's modifications. Other
        // pictures take the gap-filling call, so skipped frame numbers are handled on both paths
        // before marking.
        if (slice.slice_type == 0)
        {
            EXPECT_EQ(0u, ZelH264DpbPrepareLists(&dpb, 1, &mod, picture, slice.frame_num, ZEL_FALSE, 0,
                                                 ZEL_FALSE, sps->gaps_in_frame_num_value_allowed_flag,
                                                 ZEL_FALSE, ZEL_FALSE, 100))
                << "picture " << seen->pictures;
            seen->modifications += mod.ref_pic_list_modification_flag[0];
        }
        else
            EXPECT_EQ(0u, ZelH264DpbFillFrameNumGap(&dpb, picture, ZEL_FALSE));
        // Non-reference pictures are not marked and add no entry, which keeps index i on the same
        // picture in both results.
        if (refIdc == 0)
            continue;
        ++seen->references;
        // The operation list ends at the first zero or at the array's end, whichever comes first.
        for (uint32_t i = 0; i < ZEL_H264_MAX_MMCO && layer.marking.memory_management_control_operation[i];
             ++i)
            ++seen->operations;
        ZelBool mmco5;
        EXPECT_EQ(0u, ZelH264DpbMarkDecoded(&dpb, &layer.marking, NULL, picture, ZEL_TRUE, ZEL_FALSE, &mmco5))
            << "picture " << seen->pictures;
        seen->longTerm = std::max(seen->longTerm, dpb.longTermCount);
        // The snapshot has to follow the marking: taken earlier it would lack the current picture
        // and still hold those just released.
        out.push_back(Ours_(dpb));
    }
    // The buffer got its memory through the allocator, so it goes first. Without an IDR picture it
    // was not built and there is nothing to destruct.
    if (built)
        ZelH264DpbDestruct(&dpb);
    ZelAlignedAllocatorDestruct(&allocator);
    return out;
}

// Uses EXPECT throughout, because GoogleTest's ASSERT macros return without a value and this
// function has to hand back its counts.
Seen_ ExpectMarkingLikeFfmpeg_(const std::vector<uint8_t>& stream, const std::string& name)
{
    Seen_ seen;
    h264test::TempDir dir;
    const std::string path = dir.path + "/stream.h264";
    EXPECT_TRUE(h264test::WriteFile(path, stream)) << name;
    const std::vector<Marking_> theirs = FfmpegMarking_(path, dir.path);
    const std::vector<Marking_> ours = OurMarking_(stream, &seen);
    // Two empty results would compare equal, so a run that produced no log entries must fail here.
    EXPECT_FALSE(theirs.empty()) << name;
    EXPECT_EQ(theirs.size(), ours.size()) << name;
    // Stops at the shorter list. A difference in length is reported above, and the pictures both
    // sides have are still compared to show where they part.
    for (size_t i = 0; i < std::min(theirs.size(), ours.size()); ++i)
        EXPECT_EQ(theirs[i], ours[i]) << name << ", reference picture " << i;
    return seen;
}

TEST(H264MarkingStreams, X264ReferencesAndWeightedDuplicates)
{
    // With keyint=12 the 24 frames contain a second IDR picture, which tests emptying a buffer in
    // use. The fades in the source give weightp=2 brightness changes to answer with duplicated
    // references.
    const struct
    {
        const char* name;
        const char* params;
    } cases[] = {
        {"4 references", "bframes=0:ref=4:weightp=0:keyint=12:scenecut=0"},
        {"weightp 2", "bframes=0:ref=3:weightp=2:keyint=60"},
    };
    for (const auto& c : cases)
    {
        h264test::TempDir dir;
        const std::string path = dir.path + "/x264.h264";
        ASSERT_TRUE(h264test::RunCommand(
            "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=176x144:rate=25 "
            "-vf fade=in:0:10,fade=out:14:10 -frames:v 24 -pix_fmt yuv420p -c:v libx264 "
            "-x264-params " +
            std::string(c.params) + " -f h264 '" + path + "'"))
            << c.name;
        const Seen_ seen = ExpectMarkingLikeFfmpeg_(h264test::ReadFile(path), c.name);
        // Without B-frames all 24 pictures are references, so a smaller count means that slices
        // were lost on the way.
        EXPECT_EQ(24u, seen.references) << c.name;
        if (std::string(c.name) == "weightp 2")
            EXPECT_GT(seen.modifications, 0u) << c.name;
    }
}

TEST(H264MarkingStreams, OpenH264TemporalLayersAndLongTermReferences)
{
    struct Case
    {
        const char* name;
        h264test::StreamOptions options;
    };
    // The three cases start from the default options, and the lines below set just what each one
    // changes.
    std::vector<Case> cases(3);
    cases[0].name = "three temporal layers, CAVLC";
    cases[0].options.temporalLayers = 3;
    cases[0].options.frames = 24;
    cases[1].name = "long-term references, CABAC";
    cases[1].options.longTermReferences = true;
    cases[1].options.ltrMarkPeriod = 4;
    cases[1].options.cabac = true;
    cases[1].options.refFrames = 4;
    cases[2].name = "temporal layers with long-term references";
    cases[2].options.temporalLayers = 2;
    cases[2].options.longTermReferences = true;
    cases[2].options.ltrMarkPeriod = 6;
    cases[2].options.refFrames = 4;
    for (const Case& c : cases)
    {
        std::string error;
        const std::vector<uint8_t> stream = h264test::MakeOpenH264Stream(c.options, &error);
        ASSERT_FALSE(stream.empty()) << c.name << ": " << error;
        const Seen_ seen = ExpectMarkingLikeFfmpeg_(stream, c.name);
        EXPECT_GT(seen.references, 0u) << c.name;
        // The pictures of the highest temporal layer are not used as references, so a layered
        // stream must have fewer references than pictures. Equal counts would mean the layers were
        // not produced.
        if (c.options.temporalLayers > 1)
            EXPECT_LT(seen.references, seen.pictures) << c.name;
        // The markings could agree on a stream that made no use of long-term references, so at
        // least one must have been held and one marking operation read.
        if (c.options.longTermReferences)
        {
            EXPECT_GT(seen.longTerm, 0u) << c.name;
            EXPECT_GT(seen.operations, 0u) << c.name;
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
