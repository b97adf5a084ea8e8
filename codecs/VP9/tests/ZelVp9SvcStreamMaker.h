#ifndef CODECS_VP9_TESTS_ZELVP9SVCSTREAMMAKER_H
#define CODECS_VP9_TESTS_ZELVP9SVCSTREAMMAKER_H

/* Spatially scalable test streams from the libvpx encoder API, run at test time on ffmpeg's test
   source: one superframe per picture holding every spatial layer's frame, also written as an IVF
   file for vpxdec. */

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "codecs/VP9/tests/ZelVp9StreamMaker.h"
#include "tests/support/E2eSupport.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace vp9test
{

struct SvcOptions
{
    uint32_t width = 320;
    uint32_t height = 180;
    uint32_t frames = 8;
    uint32_t spatialLayers = 3;
    uint32_t temporalLayers = 1;      /* 1, 2 or 3 */
    uint32_t scaleNum[3] = {1, 1, 1}; /* per spatial layer, lowest first */
    uint32_t scaleDen[3] = {4, 2, 1};
    uint32_t bitrate = 600; /* kbit/s over all layers */
    /* As real-time scalable coding runs it: a layer decodes without the layers above it. */
    bool errorResilient = true;
    /* 3: cyclic refresh, the segmentation real-time senders use. */
    uint32_t aqMode = 0;
    /* The display size the headers signal; 0 signals none. */
    uint32_t renderWidth = 0;
    uint32_t renderHeight = 0;
    /* The picture whose base layer is coded intra-only, the join point of a receiver that missed
       the key picture; -1 for none. */
    int32_t intraOnlyAt = -1;
};

inline void PutLe_(std::vector<uint8_t>& out, uint64_t value, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

/* Writes superframes as an IVF file for vpxdec; false when the file cannot be written. */
inline bool WriteIvf(const std::string& path, const std::vector<std::vector<uint8_t>>& superframes,
                     uint32_t width, uint32_t height)
{
    std::vector<uint8_t> ivf = {'D', 'K', 'I', 'F'};
    PutLe_(ivf, 0, 2);
    PutLe_(ivf, 32, 2);
    ivf.insert(ivf.end(), {'V', 'P', '9', '0'});
    PutLe_(ivf, width, 2);
    PutLe_(ivf, height, 2);
    PutLe_(ivf, 30, 4);
    PutLe_(ivf, 1, 4);
    PutLe_(ivf, superframes.size(), 4);
    PutLe_(ivf, 0, 4);
    for (size_t i = 0; i < superframes.size(); ++i)
    {
        PutLe_(ivf, superframes[i].size(), 4);
        PutLe_(ivf, i, 8);
        ivf.insert(ivf.end(), superframes[i].begin(), superframes[i].end());
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = fwrite(ivf.data(), 1, ivf.size(), f) == ivf.size();
    return fclose(f) == 0 && written;
}

/* The superframes, and the IVF file at path; empty when a tool or the encoder fails. */
inline std::vector<std::vector<uint8_t>> MakeSvcStream(const SvcOptions& o, const std::string& path)
{
    const std::string command =
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=" + std::to_string(o.width) + "x" +
        std::to_string(o.height) + ":rate=30 -frames:v " + std::to_string(o.frames) +
        " -pix_fmt yuv420p -f rawvideo -";
    /* Several streams share a source clip: each is made once a program. */
    const std::string& raw = e2e::CommandOutputOnce(command);
    if (raw.empty())
        return {};
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK)
        return {};
    cfg.g_w = o.width;
    cfg.g_h = o.height;
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 30;
    cfg.g_threads = 1;
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = o.errorResilient ? 1 : 0;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = o.bitrate;
    cfg.rc_dropframe_thresh = 0;
    cfg.rc_min_quantizer = 2;
    cfg.rc_max_quantizer = 56;
    cfg.kf_max_dist = 3000;
    cfg.ss_number_layers = o.spatialLayers;
    cfg.ts_number_layers = o.temporalLayers;
    if (o.temporalLayers == 1)
    {
        cfg.temporal_layering_mode = VP9E_TEMPORAL_LAYERING_MODE_NOLAYERING;
        cfg.ts_rate_decimator[0] = 1;
    }
    else if (o.temporalLayers == 2)
    {
        cfg.temporal_layering_mode = VP9E_TEMPORAL_LAYERING_MODE_0101;
        cfg.ts_rate_decimator[0] = 2;
        cfg.ts_rate_decimator[1] = 1;
    }
    else
    {
        cfg.temporal_layering_mode = VP9E_TEMPORAL_LAYERING_MODE_0212;
        cfg.ts_rate_decimator[0] = 4;
        cfg.ts_rate_decimator[1] = 2;
        cfg.ts_rate_decimator[2] = 1;
    }
    /* Each spatial layer a share growing with its size; temporal layers cumulative. */
    for (uint32_t s = 0; s < o.spatialLayers; ++s)
        for (uint32_t t = 0; t < o.temporalLayers; ++t)
            cfg.layer_target_bitrate[s * o.temporalLayers + t] =
                o.bitrate * (s + 1) / (o.spatialLayers * (o.spatialLayers + 1) / 2) * (t + 1) /
                o.temporalLayers;
    vpx_codec_ctx_t codec;
    if (vpx_codec_enc_init(&codec, vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK)
        return {};
    vpx_svc_extra_cfg_t svc;
    memset(&svc, 0, sizeof(svc));
    for (uint32_t s = 0; s < o.spatialLayers; ++s)
    {
        svc.max_quantizers[s] = 56;
        svc.min_quantizers[s] = 2;
        svc.scaling_factor_num[s] = int(o.scaleNum[s]);
        svc.scaling_factor_den[s] = int(o.scaleDen[s]);
    }
    vpx_codec_control(&codec, VP9E_SET_SVC, 1);
    vpx_codec_control(&codec, VP9E_SET_SVC_PARAMETERS, &svc);
    vpx_codec_control(&codec, VP8E_SET_CPUUSED, 7);
    vpx_codec_control(&codec, VP9E_SET_AQ_MODE, o.aqMode);
    vpx_codec_control(&codec, VP9E_SET_TILE_COLUMNS, 0);
    if (o.renderWidth != 0)
    {
        int renderSize[2] = {int(o.renderWidth), int(o.renderHeight)};
        vpx_codec_control(&codec, VP9E_SET_RENDER_SIZE, renderSize);
    }
    std::vector<std::vector<uint8_t>> superframes;
    const size_t frameBytes =
        size_t(o.width) * o.height + 2 * size_t((o.width + 1) / 2) * ((o.height + 1) / 2);
    vpx_image_t image;
    for (uint32_t i = 0; i <= o.frames; ++i)
    {
        const bool flush = i == o.frames || (i + 1) * frameBytes > raw.size();
        if (int32_t(i) == o.intraOnlyAt)
        {
            vpx_svc_spatial_layer_sync_t sync;
            memset(&sync, 0, sizeof(sync));
            sync.base_layer_intra_only = 1;
            for (uint32_t s = 0; s < o.spatialLayers; ++s)
                sync.spatial_layer_sync[s] = 1;
            vpx_codec_control(&codec, VP9E_SET_SVC_SPATIAL_LAYER_SYNC, &sync);
        }
        if (!flush)
            vpx_img_wrap(&image, VPX_IMG_FMT_I420, o.width, o.height, 1,
                         reinterpret_cast<uint8_t*>(const_cast<char*>(raw.data())) + i * frameBytes);
        if (vpx_codec_encode(&codec, flush ? NULL : &image, i, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK)
            break;
        vpx_codec_iter_t iter = NULL;
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec, &iter))
            if (packet->kind == VPX_CODEC_CX_FRAME_PKT)
            {
                const uint8_t* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
                superframes.emplace_back(bytes, bytes + packet->data.frame.sz);
            }
        if (flush)
            break;
    }
    vpx_codec_destroy(&codec);
    if (!WriteIvf(path, superframes, o.width, o.height))
        return {};
    return superframes;
}

/* The frames of a superframe by its index, or the data as one frame. */
inline std::vector<std::vector<uint8_t>> SplitSuperframe(const std::vector<uint8_t>& data)
{
    if (!data.empty())
    {
        const uint8_t marker = data.back();
        const size_t frames = (marker & 7) + 1, bytes = ((marker >> 3) & 3) + 1, index = 2 + bytes * frames;
        if ((marker & 0xE0) == 0xC0 && data.size() >= index && data[data.size() - index] == marker)
        {
            std::vector<std::vector<uint8_t>> out;
            size_t at = 0, p = data.size() - index + 1;
            for (size_t f = 0; f < frames; ++f)
            {
                size_t size = 0;
                for (size_t b = 0; b < bytes; ++b)
                    size |= size_t(data[p++]) << (8 * b);
                if (at + size > data.size() - index)
                    return {};
                out.emplace_back(data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + size));
                at += size;
            }
            return out;
        }
    }
    return {data};
}

} // namespace vp9test

#endif
