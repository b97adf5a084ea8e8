/*
 * Reads H.264 NAL units: it finds the start code, takes the header byte apart and copies the
 * payload without its emulation-prevention bytes. The reading functions work in sequence on one
 * bitstream, each starting at the byte position where the one before stopped. The two classifying
 * functions share a header reader instead and take the first few payload fields straight from the
 * input, without extracting the payload. Errors of the inner steps are mostly handed on as they
 * are.
 */
#include "codecs/H264/ZelH264NalUnit.h"

#include "Zel/Os/ZelDataBuffer.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264DecSyntax.h"

namespace
{
// Sets the three position fields together so that they agree on a byte boundary: byte 3 is bit 24
// with offset 0.
inline void SetBytePos_(ZelBitstream* bs, uint32_t bytePos)
{
    bs->bytePos = bytePos;
    bs->bitPos = bytePos * 8;
    bs->bitOffset = 0;
}

/* The header, then the payload when bytes remain (a one-byte unit has an empty payload). */
uint32_t ReadUnit_(ZelBitstream* in, ZelBitstream* out, uint8_t* nalRefIdc, uint8_t* nalUnitType,
                   ZelBool* moreData, ZelBool startCode)
{
    // When the header fails, out and moreData have not been touched yet.
    const uint32_t result = ZelH264ReadNalUnitHeader(in, nalRefIdc, nalUnitType, startCode);
    if (result != ZEL_H264_OK)
        return result;
    if (in->bytePos < in->size)
        return ZelH264ExtractRbsp_(in, out, moreData);
    // ZelH264ExtractRbsp_ treats an empty payload as an error, so a unit that is just a header is
    // answered here, with success.
    ZelBitstreamReset(out);
    *moreData = ZEL_FALSE;
    return ZEL_H264_OK;
}

// State of a unit that is looked into but not extracted. type is set once the header byte has been
// read, so it holds nothing useful after an earlier failure.
struct ClassifiedUnit_
{
    ZelBitstream bs;
    uint8_t type;
    bool idr;
};

/* Header and, for SVC units, the IDR flag of the extension; the bitstream then stands at the RBSP. */
uint32_t ReadClassHeader_(const ZelDataBuffer* in, ZelBool startCode, ClassifiedUnit_* unit)
{
    ZelBitstream* bs = &unit->bs;
    uint8_t* type = &unit->type;
    bool* idr = &unit->idr;
    *idr = false;
    if (in->size > ZEL_H264_MAX_NAL_INPUT)
        return ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
    ZelBitstreamConstruct(bs, in->data, in->size);
    uint8_t refIdc;
    const uint32_t result = ZelH264ReadNalUnitHeader(bs, &refIdc, type, startCode);
    if (result != ZEL_H264_OK)
        return result;
    // Types 14 and 20 have three more header bytes. They have to be read even though just idr_flag
    // is used, or the payload fields would be read from the wrong place.
    if (*type == 14 || *type == 20)
    {
        ZelH264NalUnitHeader header = {};
        const uint32_t ext = ZelH264ReadNalUnitHeaderSvcExtension(bs, &header);
        if (ext != ZEL_H264_OK)
            return ext;
        *idr = header.idr_flag != 0;
    }
    else
        *idr = *type == 5;
    return ZEL_H264_OK;
}

// Expects the stream at the first payload byte. IDR is tested first and answered without reading,
// so a type 14 unit with its IDR flag set gives 2 as well. The 64 lies outside the 0 to 9 that
// slice_type can take.
uint32_t SliceTypeOf_(ZelBitstream* bs, uint8_t type, bool idr)
{
    if (idr)
        return 2;
    if (type != 1 && type != 20)
        return 64;
    // first_mb_in_slice comes before slice_type and is read just to get past it. Values 5 to 9 are
    // returned as they are, not folded onto 0 to 4.
    uint32_t firstMb, sliceType;
    ZelBitstreamReadUe32(bs, &firstMb);
    ZelBitstreamReadUe32(bs, &sliceType);
    return sliceType;
}
} // namespace

uint32_t ZelH264NalUnitMaxSize(uint8_t levelIdc)
{
    /* level_idc and MaxFS, the maximum frame size in macroblocks; 9 and 11 are both forms of level 1b. */
    static constexpr struct
    {
        uint8_t level;
        uint32_t maxFs;
    } kLevels[] = {{9, 99},     {10, 99},    {11, 396},   {12, 396},    {13, 396},    {20, 396},   {21, 792},
                   {22, 1620},  {30, 1620},  {31, 3600},  {32, 5120},   {40, 8192},   {41, 8192},  {42, 8704},
                   {50, 22080}, {51, 36864}, {52, 36864}, {60, 139264}, {61, 139264}, {62, 139264}};
    for (const auto& l : kLevels)
        if (l.level == levelIdc)
        {
            // 3200 bits are 400 bytes, and one emulation-prevention byte per two payload bytes at
            // worst gives the factor 3/2. Level 40 yields 8192 * 400 * 3 / 2 = 4915200; level 10
            // yields 59400 and is raised to the minimum. The largest result, 83558400, fits in 32
            // bits.
            const uint64_t bytes = uint64_t(l.maxFs) * (3200 / 8) * 3 / 2;
            return bytes > ZEL_H264_MAX_NAL_INPUT ? uint32_t(bytes) : ZEL_H264_MAX_NAL_INPUT;
        }
    return ZEL_H264_MAX_NAL_INPUT;
}

uint32_t ZelH264ReadNalUnitHeader(ZelBitstream* in, uint8_t* nalRefIdc, uint8_t* nalUnitType, ZelBool startCode)
{
    // The header has to begin on a byte boundary.
    if (in->bitOffset != 0)
        return ZEL_H264_ERR_INVALID_NAL_BYTE;
    const uint8_t* d = in->data;
    uint32_t p = in->bytePos;
    // Zeros are skipped until the last two stand before a nonzero byte: for 00 00 00 01 67, p
    // moves to 1, where 00 00 01 begins.
    if (startCode)
    {
        // Written without "size - 2": inputs of fewer than three bytes must not wrap the bound.
        while (p + 2 < in->size && d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 0)
            ++p;
        SetBytePos_(in, p);
        // The start code needs three bytes and the header a fourth. The skipped zeros stay
        // consumed when this fails.
        if (p + 3 >= in->size)
            return ZEL_H264_ERR_INCOMPLETE_NAL;
        if (d[p] != 0 || d[p + 1] != 0 || d[p + 2] != 1)
            return ZEL_H264_ERR_INVALID_NAL_BYTE;
        p += 3;
        SetBytePos_(in, p);
    }
    if (p >= in->size)
        return ZEL_H264_ERR_INCOMPLETE_NAL;
    const uint8_t header = d[p];
    // The top bit of the header must be 0. A header of 0x67 then splits into nal_ref_idc 3 and
    // type 7.
    if (header & 0x80)
        return ZEL_H264_ERR_INVALID_NAL_BYTE;
    *nalRefIdc = uint8_t((header >> 5) & 3);
    *nalUnitType = uint8_t(header & 31);
    SetBytePos_(in, p + 1);
    return ZEL_H264_OK;
}

uint32_t ZelH264ExtractRbsp_(ZelBitstream* in, ZelBitstream* out, ZelBool* moreData)
{
    ZelBitstreamReset(out);
    *moreData = ZEL_FALSE;
    const uint8_t* d = in->data;
    const uint32_t size = in->size;
    uint32_t p = in->bytePos;
    // The first test keeps size - p from wrapping. As the output is no longer than the remaining
    // input, this one capacity check covers all the writes below.
    if (p > size || out->capacity < size - p)
        return ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
    uint8_t* o = out->data;
    uint32_t n = 0;
    bool atStartCode = false;
    uint32_t result = ZEL_H264_OK;
    // Looks at three bytes at a time; the last one or two bytes of the input are left to the copy
    // after the loop.
    while (p + 2 < size)
    {
        if (d[p] == 0 && d[p + 1] == 0)
        {
            if (d[p + 2] == 1)
            {
                atStartCode = true;
                break;
            }
            if (d[p + 2] == 2)
            {
                result = ZEL_H264_ERR_INVALID_NAL_BYTE;
                break;
            }
            // The zeros are kept and the 3 is dropped. Moving past all three bytes keeps these
            // zeros from counting towards the next pattern: 00 00 03 01 becomes 00 00 01 in the
            // output and is not taken for a start code.
            if (d[p + 2] == 3)
            {
                o[n++] = 0;
                o[n++] = 0;
                p += 3;
                continue;
            }
        }
        // A zero in front of 00 00 01 is copied here too and trimmed at the end.
        o[n++] = d[p++];
    }
    if (result == ZEL_H264_OK)
    {
        if (atStartCode)
            *moreData = p + 4 < size ? ZEL_TRUE : ZEL_FALSE;
        else
            while (p < size)
                o[n++] = d[p++];
    }
    // The input stops at the start code, at its end, or at the 00 00 02 that failed; in that last
    // case out keeps what was copied before it.
    SetBytePos_(in, p);
    if (result != ZEL_H264_OK)
    {
        out->size = n;
        return result;
    }
    // An RBSP ends in a byte with a stop bit, so zeros at the end are padding and not payload. A
    // payload of zeros alone therefore counts as empty.
    while (n > 0 && o[n - 1] == 0)
        --n;
    out->size = n;
    return n == 0 ? ZEL_H264_ERR_INCOMPLETE_NAL : ZEL_H264_OK;
}

uint32_t ZelH264ReadNalUnit(ZelBitstream* in, ZelBitstream* out, uint8_t* nalRefIdc, uint8_t* nalUnitType,
                            ZelBool* moreData, ZelBool startCode)
{
    return ReadUnit_(in, out, nalRefIdc, nalUnitType, moreData, startCode);
}

uint32_t ZelH264ReadNalUnitHeaderSvcExtension(ZelBitstream* bs, ZelH264NalUnitHeader* header)
{
    // The size is tested first so that size - 3 cannot wrap.
    if (bs->size < 3 || bs->bytePos > bs->size - 3)
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    // The fields below are read in bitstream order and add up to 24 bits, which leaves the stream
    // on a byte boundary at the payload. nal_ref_idc and nal_unit_type of the record are not set
    // here.
    ZelBitstreamReadBit(bs); // svc_extension_flag
    header->idr_flag = uint8_t(ZelBitstreamReadBit(bs));
    header->priority_id = uint8_t(ZelBitstreamReadBits(bs, 6));
    header->no_inter_layer_pred_flag = uint8_t(ZelBitstreamReadBit(bs));
    header->dependency_id = uint8_t(ZelBitstreamReadBits(bs, 3));
    header->quality_id = uint8_t(ZelBitstreamReadBits(bs, 4));
    header->temporal_id = uint8_t(ZelBitstreamReadBits(bs, 3));
    header->use_ref_base_pic_flag = uint8_t(ZelBitstreamReadBit(bs));
    header->discardable_flag = uint8_t(ZelBitstreamReadBit(bs));
    header->output_flag = uint8_t(ZelBitstreamReadBit(bs));
    ZelBitstreamReadBits(bs, 2); // reserved_three_2bits
    return ZEL_H264_OK;
}

uint32_t ZelH264ReadNalUnitFromBuffer(const ZelDataBuffer* in, ZelDataBuffer* out, uint8_t* nalRefIdc,
                                      uint8_t* nalUnitType, ZelBool* moreData, ZelBool startCode)
{
    const uint32_t outCapacity = ZelDataBufferGetCapacity(out);
    if (in->size > ZEL_H264_MAX_NAL_INPUT || out->size > ZEL_H264_MAX_NAL_INPUT)
        return ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
    ZelBitstream input, output;
    ZelBitstreamConstruct(&input, in->data, in->size);
    ZelBitstreamConstruct(&output, out->data, outCapacity);
    *moreData = ZEL_FALSE;
    const uint32_t result = ReadUnit_(&input, &output, nalRefIdc, nalUnitType, moreData, startCode);
    // An empty output is turned down before the result is looked at, so a unit without payload
    // fails here although ReadUnit_ accepts it.
    if (output.size == 0)
        return ZEL_H264_ERR_INCOMPLETE_NAL;
    if (result == ZEL_H264_OK)
    {
        // Size and bit position of out change on success alone; its bytes may have been
        // overwritten by a failed call.
        out->bitPos += 8;
        ZelDataBufferSetSize(out, output.size);
    }
    return result;
}

uint32_t ZelH264NalUnitGetSliceType(const ZelDataBuffer* in, ZelBool startCode, uint32_t* sliceType)
{
    ClassifiedUnit_ u;
    const uint32_t result = ReadClassHeader_(in, startCode, &u);
    // On failure *sliceType keeps its old value.
    if (result == ZEL_H264_OK)
        *sliceType = SliceTypeOf_(&u.bs, u.type, u.idr);
    return result;
}

// When the header fails, no output is written. With a parameter set id out of range the flags and
// the id are written, but *sliceType is not. Parameter sets give slice type 64.
uint32_t ZelH264NalUnitClassify(const ZelDataBuffer* in, ZelBool startCode, ZelBool* isIdr, ZelBool* isSps,
                                ZelBool* isSubsetSps, ZelBool* isPps, uint32_t* parameterSetId,
                                uint32_t* sliceType)
{
    ClassifiedUnit_ u;
    const uint32_t result = ReadClassHeader_(in, startCode, &u);
    if (result != ZEL_H264_OK)
        return result;
    ZelBitstream& bs = u.bs;
    const uint8_t type = u.type;
    const bool idr = u.idr;
    *isIdr = idr;
    *isSps = type == 7;
    *isSubsetSps = type == 15;
    *isPps = type == 8;
    *parameterSetId = 0;
    if (type == 7 || type == 15)
    {
        // profile_idc, the constraint flags and level_idc, 8 bits each, stand before the id in a
        // sequence parameter set; in a picture parameter set the id comes first.
        ZelBitstreamReadBits(&bs, 24);
        ZelBitstreamReadUe32(&bs, parameterSetId);
        if (*parameterSetId >= ZEL_H264_MAX_SPS)
            return ZEL_H264_ERR_INVALID_SPS_ID;
    }
    else if (type == 8)
        ZelBitstreamReadUe32(&bs, parameterSetId);
    *sliceType = SliceTypeOf_(&bs, type, idr);
    return ZEL_H264_OK;
}
