/* The CAVLC and CABAC macroblock parsers over a 4x3-macroblock layer with fixed parameter sets. The
   first bytes choose the entropy mode, slice type, scan range and SVC flags; the rest is slice data,
   padded as the decoder pads an RBSP. */
#include "codecs/H264/tests/H264ParseWalk.h"

#include <string.h>
#include <vector>

namespace
{
constexpr size_t kHeader_ = 6;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader_)
        return 0;
    const uint8_t mode = data[0], range = data[1], svc = data[2], qp = data[3], crop = data[4],
                  first = data[5];
    ZelH264Sps sps;
    ZelH264Pps pps;
    memset(&sps, 0, sizeof(sps));
    memset(&pps, 0, sizeof(pps));
    sps.pic_width_in_mbs_minus1 = 3;
    sps.pic_height_in_map_units_minus1 = 2;
    sps.max_num_ref_frames = 4;
    sps.present = 1;
    pps.entropy_coding_mode_flag = mode & 1;
    pps.transform_8x8_mode_flag = (mode >> 1) & 1;
    pps.present = 1;

    static ZelH264LayerFields syntax;
    memset(&syntax, 0, sizeof(syntax));
    syntax.activeSps = &sps;
    syntax.activePps = &pps;
    const bool enhancement = (mode >> 2) & 1;
    syntax.nal.dependency_id = enhancement ? 1 : 0;
    syntax.nal.no_inter_layer_pred_flag = (svc >> 6) & 1;
    syntax.ref_layer_dq_id = (svc >> 7) & 1 ? 0 : 255;

    ZelH264SLyrData upper;
    memset(&upper, 0, sizeof(upper));
    h264test::ParseWalk walk(syntax, (mode >> 7) & 1 ? &upper : NULL);
    if (!walk.ok)
        return 0;
    walk.layer.geometry.cropLeft = crop & 3;
    walk.layer.geometry.cropTop = (crop >> 2) & 3;
    walk.layer.geometry.cropRight = (crop >> 4) & 3;
    walk.layer.geometry.cropBottom = (crop >> 6) & 3;
    walk.StartPicture();

    ZelH264SliceFields slice;
    memset(&slice, 0, sizeof(slice));
    slice.slice_type = uint8_t(((mode >> 3) & 1 ? 2 : 0) + (enhancement ? 10 : 0));
    slice.cabac_init_idc = (mode >> 4) & 3;
    slice.num_ref_idx_l0_active_minus1 = (mode >> 6) & 1 ? 3 : 0;
    slice.scan_idx_start = range & 15;
    slice.scan_idx_end = range >> 4;
    slice.adaptive_base_mode_flag = svc & 1;
    slice.default_base_mode_flag = (svc >> 1) & 1;
    slice.adaptive_motion_prediction_flag = (svc >> 2) & 1;
    slice.default_motion_prediction_flag = (svc >> 3) & 1;
    slice.adaptive_residual_prediction_flag = (svc >> 4) & 1;
    slice.default_residual_prediction_flag = (svc >> 5) & 1;
    slice.qp = uint8_t(qp % 52);
    slice.first_mb_in_slice = uint16_t(first % 12);

    std::vector<uint8_t> rbsp(data + kHeader_, data + size);
    const uint32_t payload = uint32_t(rbsp.size());
    rbsp.resize(payload + 500, 0x01);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, rbsp.data(), uint32_t(rbsp.size()));
    bs.size = payload;
    walk.Slice(slice, &bs);
    return 0;
}
