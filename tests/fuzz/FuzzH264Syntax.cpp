/* H.264 syntax from arbitrary bytes read as an Annex B stream: every NAL unit goes, padded as the
   decoder pads it, to its type's reader, slices against the parameter sets read before them. A
   scalability message that reads must also write, and read back equal. */
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264NalUnit.h"
#include "codecs/H264/ZelH264ScalabilityInfo.h"
#include "codecs/H264/ZelH264Sei.h"

#include <stdlib.h>
#include <string.h>
#include <vector>

namespace
{
struct State_
{
    ZelH264Sps sps[ZEL_H264_MAX_SPS];
    ZelH264Sps subset[ZEL_H264_MAX_SPS];
    ZelH264Pps pps[ZEL_H264_MAX_PPS];
    ZelH264LayerFields layers[2];
};

void CheckScalabilityRoundTrip_(const ZelDataBuffer* rbsp, uint32_t index)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelH264LayerParamTable table, back;
    if (!ZelH264LayerParamTableConstruct(&table, 1, allocator))
        return;
    if (ZelH264SeiReadPayloadAt(rbsp, index, 24, &table) == 0 && table.entryCount > table.num_layers_minus1)
    {
        static std::vector<uint8_t> out(1 << 21);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, out.data(), uint32_t(out.size()));
        const uint32_t bits = ZelH264SeiWriteScalabilityInfo(&table, &bs);
        if (bits != 0 && ZelH264LayerParamTableConstruct(&back, 1, allocator))
        {
            ZelBitstream in;
            ZelBitstreamConstruct(&in, out.data(), bits / 8);
            uint32_t size;
            const uint32_t sizeBits = ZelH264SeiReadPayloadSize(&in, &size);
            if (ZelH264SeiReadScalabilityInfo(&back, &in) != bits - sizeBits)
                abort();
            const bool uriDiffers =
                table.priority_id_setting_flag &&
                strncmp((const char*)back.priority_id_setting_uri, (const char*)table.priority_id_setting_uri,
                        sizeof(table.priority_id_setting_uri)) != 0;
            if (back.num_layers_minus1 != table.num_layers_minus1 ||
                back.temporal_id_nesting_flag != table.temporal_id_nesting_flag ||
                back.pr_num_dId_minus1 != table.pr_num_dId_minus1 || uriDiffers)
                abort();
            for (uint32_t i = 0; i <= table.num_layers_minus1; ++i)
                if (memcmp(back.entries[i], table.entries[i], sizeof(ZelH264LayerParam)) != 0)
                    abort();
            ZelH264LayerParamTableDestruct(&back);
        }
    }
    ZelH264LayerParamTableDestruct(&table);
}

void ReadSei_(const std::vector<uint8_t>& rbsp)
{
    ZelDataBuffer b;
    if (rbsp.empty() || !ZelDataBufferConstruct(&b, uint32_t(rbsp.size()), ZelAllocatorGetDefault()))
        return;
    memcpy(b.data, rbsp.data(), rbsp.size());
    ZelDataBufferSetSize(&b, uint32_t(rbsp.size()));
    uint32_t types[ZEL_H264_SEI_MAX_PAYLOADS], count = 0;
    ZelH264SeiListPayloadTypes(&b, &count, types);
    for (uint32_t i = 0; i < count && i < ZEL_H264_SEI_MAX_PAYLOADS; ++i)
    {
        switch (types[i])
        {
        case 24: CheckScalabilityRoundTrip_(&b, i); break;
        case 28:
        {
            ZelH264SeiLayersNotPresent lnp;
            ZelH264SeiReadPayloadAt(&b, i, 28, &lnp);
            break;
        }
        case 30:
        {
            ZelH264SeiScalableNesting sn;
            ZelH264SeiReadPayloadAt(&b, i, 30, &sn);
            break;
        }
        case 34:
        {
            ZelH264SeiTl0PicIdx t;
            ZelH264SeiReadPayloadAt(&b, i, 34, &t);
            break;
        }
        case 35:
        {
            ZelH264SeiTlSwitchingPoint t;
            ZelH264SeiReadPayloadAt(&b, i, 35, &t);
            break;
        }
        case 47:
        {
            ZelH264SeiDisplayOrientation d;
            ZelH264SeiReadPayloadAt(&b, i, 47, &d);
            break;
        }
        default: break;
        }
    }
    ZelDataBufferDestruct(&b);
}

void ReadUnit_(State_* s, uint8_t refIdc, uint8_t type, const std::vector<uint8_t>& rbsp)
{
    // The decoder's padding after the RBSP.
    std::vector<uint8_t> padded(rbsp);
    padded.resize(rbsp.size() + 500, 0x01);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, padded.data(), uint32_t(padded.size()));
    bs.size = uint32_t(rbsp.size());
    switch (type)
    {
    case 7:
    case 15:
    {
        ZelH264Sps* slot = NULL;
        if (ZelGetSpsRbspToTheList(&bs, type == 7 ? s->sps : s->subset, &slot, type == 15) == 0 && slot)
            memset(slot, 0, sizeof(*slot));
        break;
    }
    case 8:
    {
        ZelH264Pps* slot = NULL;
        if (ZelGetPpsRbsp(&bs, s->pps, &slot) == 0 && slot)
            memset(slot, 0, sizeof(*slot));
        break;
    }
    case 14:
    case 20:
    {
        ZelH264LayerFields* layer = &s->layers[1];
        if (ZelH264ReadNalUnitHeaderSvcExtension(&bs, &layer->nal) != 0)
            break;
        layer->nal.nal_ref_idc = refIdc;
        layer->nal.nal_unit_type = type;
        layer->refLayer = &s->layers[0];
        if (type == 14)
        {
            ZelGetPrefixNalUnitRbsp(&bs, layer);
            break;
        }
        ZelH264SliceFields slice = {};
        uint32_t bits;
        if (layer->nal.dependency_id == 0 && layer->nal.quality_id == 0)
            ZelGetSliceHeaderAvc(s->sps, s->pps, layer, &slice, &bs, &bits);
        else
            ZelGetSliceHeaderSvc(s->subset, s->pps, layer, &slice, &bs, &bits);
        break;
    }
    case 1:
    case 5:
    {
        ZelH264LayerFields* layer = &s->layers[0];
        layer->nal.nal_ref_idc = refIdc;
        layer->nal.nal_unit_type = type;
        ZelH264SliceFields slice = {};
        uint32_t bits;
        if (ZelGetSliceHeaderAvc(s->sps, s->pps, layer, &slice, &bs, &bits) == 18 && layer->activeSps)
        {
            layer->widthInMbs = uint16_t(layer->activeSps->pic_width_in_mbs_minus1 + 1);
            layer->heightInMbs = uint16_t(layer->activeSps->pic_height_in_map_units_minus1 + 1);
        }
        break;
    }
    case 6: ReadSei_(rbsp); break;
    default: break;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > ZEL_H264_MAX_NAL_INPUT)
        return 0;
    static State_* state = new State_;
    memset(state, 0, sizeof(*state));
    std::vector<uint8_t> in(data, data + size), out(size + 1);
    ZelBitstream bs, rbsp;
    ZelBitstreamConstruct(&bs, in.data(), uint32_t(in.size()));
    ZelBitstreamConstruct(&rbsp, out.data(), uint32_t(out.size()));
    while (bs.bytePos < bs.size)
    {
        uint8_t refIdc, type;
        ZelBool more;
        const uint32_t start = bs.bytePos;
        if (ZelH264ReadNalUnit(&bs, &rbsp, &refIdc, &type, &more, ZEL_TRUE) == 0)
            ReadUnit_(state, refIdc, type, std::vector<uint8_t>(out.begin(), out.begin() + rbsp.size));
        // A damaged unit is passed over byte by byte up to the next start code.
        if (bs.bytePos <= start)
        {
            bs.bytePos = start + 1;
            bs.bitPos = bs.bytePos * 8;
            bs.bitOffset = 0;
        }
    }
    return 0;
}
