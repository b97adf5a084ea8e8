#include "codecs/H264/ZelH264InterLayerPrediction.h"

#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelPaddedImage.h"

#include <string.h>

namespace
{

bool IsIntra_(uint8_t typeCode)
{
    return typeCode <= ZEL_H264_MB_MAX_INTRA;
}

/* Only list 0 P macroblocks carry motion into the layer above. */
bool IsPType_(uint8_t typeCode)
{
    return typeCode == ZEL_H264_MB_P_INTER || typeCode == (ZEL_H264_MB_P_INTER | ZEL_H264_MB_FROM_BASE) ||
           typeCode == ZEL_H264_MB_P_SKIP;
}

uint8_t HasResidual_(const ZelH264MbData* ref)
{
    return ref->coded_block_pattern != 0 || ref->residual_prediction_flag != 0;
}

ZelH264Mv Doubled_(ZelH264Mv v)
{
    return {int16_t(uint16_t(v.x) * 2u), int16_t(uint16_t(v.y) * 2u)};
}

void ResetRecord_(ZelH264MbData* mb)
{
    const uint32_t reserved0 = mb->reserved[0], reserved1 = mb->reserved[1];
    const int32_t lumaOffset = mb->lumaOffset, chromaOffset = mb->chromaOffset;
    ZelMemZero_(mb, sizeof(*mb));
    mb->reserved[0] = reserved0;
    mb->reserved[1] = reserved1;
    mb->lumaOffset = lumaOffset;
    mb->chromaOffset = chromaOffset;
    mb->typeCode = ZEL_H264_MB_I_16X16;
    mb->mb_type = 1;
}

constexpr uint8_t kInferredP_ = ZEL_H264_MB_P_INTER | ZEL_H264_MB_FROM_BASE;
constexpr uint8_t kInferredB_ = 63 | ZEL_H264_MB_FROM_BASE;
/* A 3:2 source without motion (intra, not P, or beyond the picture). */
constexpr uint8_t kNoMotion_ = 255;

uint32_t ZIndex_(uint32_t column, uint32_t row)
{
    return 8 * (row >> 1) + 4 * (column >> 1) + 2 * (row & 1) + (column & 1);
}

/* Block column (row) of the first reference macroblock whose 4x4 block holds the point
   (4 b + 1.5) x 2 / 3 for the enhancement block b of a macroblock of this phase; 0..7. */
uint32_t SourceBlock_(uint32_t phase, uint32_t block)
{
    const uint32_t b = 4 * phase + block;
    return (8 * b + 3) / 3 / 4 - 4 * (2 * phase / 3);
}

bool Close_(ZelH264Mv a, ZelH264Mv b)
{
    return abs(a.x - b.x) + abs(a.y - b.y) <= 1;
}

ZelH264Mv Average2_(ZelH264Mv a, ZelH264Mv b)
{
    return {int16_t((a.x + b.x + 1) >> 1), int16_t((a.y + b.y + 1) >> 1)};
}

/* Blocks in z-scan order of the quadrant; returns the sub-partition type. */
uint8_t Merge_(ZelH264Mv* v)
{
    bool all = true;
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t k = i + 1; k < 4; ++k)
            all = all && Close_(v[i], v[k]);
    if (all)
    {
        const ZelH264Mv m = {int16_t((v[0].x + v[1].x + v[2].x + v[3].x + 2) >> 2),
                             int16_t((v[0].y + v[1].y + v[2].y + v[3].y + 2) >> 2)};
        v[0] = v[1] = v[2] = v[3] = m;
        return 0;
    }
    if (Close_(v[0], v[1]) && Close_(v[2], v[3]))
    {
        v[0] = v[1] = Average2_(v[0], v[1]);
        v[2] = v[3] = Average2_(v[2], v[3]);
        return 1;
    }
    if (Close_(v[0], v[2]) && Close_(v[1], v[3]))
    {
        v[0] = v[2] = Average2_(v[0], v[2]);
        v[1] = v[3] = Average2_(v[1], v[3]);
        return 2;
    }
    return 3;
}

bool SameMv_(ZelH264Mv a, ZelH264Mv b)
{
    return a.x == b.x && a.y == b.y;
}

} // namespace

void ZelSvcInferMbSameSize_(const ZelH264MbData* ref, ZelH264MbData* enh, ZelBool intraCopy)
{
    enh->typeCode = ZEL_H264_MB_I_BL;
    enh->mb_type = ref->mb_type;
    memcpy(enh->ref_idx_l0, ref->ref_idx_l0, sizeof(enh->ref_idx_l0));
    memcpy(enh->mv, ref->mv, sizeof(enh->mv));
    if (!IsIntra_(ref->typeCode))
    {
        enh->typeCode = IsPType_(ref->typeCode) ? kInferredP_ : kInferredB_;
        enh->mb_type = ref->typeCode == ZEL_H264_MB_P_SKIP   ? 0
                       : ref->typeCode == ZEL_H264_MB_B_SKIP ? 3
                                                             : ref->mb_type;
        memcpy(enh->sub_mb_type, ref->sub_mb_type, sizeof(enh->sub_mb_type));
    }
    else if (intraCopy && ref->typeCode <= ZEL_H264_MB_I_PCM)
    {
        enh->typeCode = uint8_t(ref->typeCode + 4);
        memcpy(enh->intraPredModes, ref->intraPredModes, sizeof(enh->intraPredModes));
        enh->intra_chroma_pred_mode = ref->intra_chroma_pred_mode;
    }
    enh->residual_prediction_flag = HasResidual_(ref);
}

ZelBool ZelSvcInferMb2To1_(const ZelH264MbData* ref, ZelH264MbData* enh, uint32_t quadrant, uint32_t)
{
    quadrant &= 3;
    const uint8_t type = ref->typeCode;
    if (IsIntra_(type))
    {
        enh->typeCode = ZEL_H264_MB_I_BL;
        enh->mb_type = 0;
        const ZelH264Mv v = Doubled_(ref->mv[4 * quadrant]);
        for (ZelH264Mv& mv : enh->mv)
            mv = v;
        memset(enh->ref_idx_l0, ref->ref_idx_l0[quadrant], sizeof(enh->ref_idx_l0));
    }
    else if (IsPType_(type))
    {
        uint8_t shape = 0;
        if (type != ZEL_H264_MB_P_SKIP && (ref->mb_type == 3 || ref->mb_type == 4))
        {
            const uint8_t sub = ref->sub_mb_type[quadrant];
            if (sub > 3)
                return ZEL_FALSE;
            shape = sub;
        }
        enh->typeCode = kInferredP_;
        enh->mb_type = shape;
        memset(enh->sub_mb_type, 0, sizeof(enh->sub_mb_type));
        memset(enh->ref_idx_l0, ref->ref_idx_l0[quadrant], sizeof(enh->ref_idx_l0));
        ZelInterMvFromBl1To2_(enh->mv, &ref->mv[4 * quadrant]);
    }
    else
        enh->mb_type = 0;
    enh->residual_prediction_flag = HasResidual_(ref);
    return ZEL_TRUE;
}

void ZelSvcInferMb3To2_(const ZelH264MbData* const* refs, ZelH264MbData* enh, uint32_t phaseCase)
{
    const uint32_t px = phaseCase % 3, py = phaseCase / 3;
    uint32_t columns[4], rows[4];
    for (uint32_t b = 0; b < 4; ++b)
    {
        columns[b] = SourceBlock_(px, b);
        rows[b] = SourceBlock_(py, b);
    }
    /* Sources of the sixteen blocks, raster order, vectors already scaled. */
    uint8_t index[16];
    ZelH264Mv vector[16];
    uint8_t residual = 0;
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i)
        {
            const uint32_t cx = columns[i], cy = rows[j];
            const ZelH264MbData* ref = refs[(cx >> 2) + 2 * (cy >> 2)];
            index[4 * j + i] = kNoMotion_;
            vector[4 * j + i] = {0, 0};
            if (ref == NULL)
                continue;
            residual |= HasResidual_(ref);
            if (!IsPType_(ref->typeCode))
                continue;
            const uint32_t bx = cx & 3, by = cy & 3;
            index[4 * j + i] = ref->ref_idx_l0[2 * (by >> 1) + (bx >> 1)];
            const ZelH264Mv v = ref->mv[ZIndex_(bx, by)];
            vector[4 * j + i] = {int16_t((3 * v.x + 1) >> 1), int16_t((3 * v.y + 1) >> 1)};
        }

    uint8_t quadIndex[4], sub[4];
    ZelH264Mv quad[4][4]; /* quadrant, block in z-scan order */
    for (uint32_t q = 0; q < 4; ++q)
    {
        const uint32_t i0 = 2 * (q & 1), j0 = 2 * (q >> 1);
        const uint32_t at[4] = {4 * j0 + i0, 4 * j0 + i0 + 1, 4 * (j0 + 1) + i0, 4 * (j0 + 1) + i0 + 1};
        const bool splitX = columns[i0] != columns[i0 + 1], splitY = rows[j0] != rows[j0 + 1];
        ZelH264Mv* v = quad[q];
        uint8_t idx[4];
        for (uint32_t b = 0; b < 4; ++b)
        {
            v[b] = vector[at[b]];
            idx[b] = index[at[b]];
        }
        uint8_t least = idx[0];
        for (uint32_t b = 1; b < 4; ++b)
            least = idx[b] < least ? idx[b] : least;
        if (splitX && splitY)
        {
            /* Blocks of another index borrow from a neighbour of the least index. */
            const ZelH264Mv original[4] = {v[0], v[1], v[2], v[3]};
            for (uint32_t b = 0; b < 4; ++b)
                if (idx[b] != least)
                    for (uint32_t n : {b ^ 1u, b ^ 2u, b ^ 3u})
                        if (idx[n] == least)
                        {
                            v[b] = original[n];
                            break;
                        }
        }
        else if ((splitX || splitY) && idx[0] != idx[3])
        {
            const uint32_t from = idx[0] == least ? 0 : 3;
            v[0] = v[1] = v[2] = v[3] = v[from];
        }
        quadIndex[q] = least;
        sub[q] = least == kNoMotion_ ? 0 : Merge_(v);
    }

    /* A quadrant over intra reference data borrows the motion of another quadrant. */
    const uint8_t original[4] = {quadIndex[0], quadIndex[1], quadIndex[2], quadIndex[3]};
    uint32_t intraCount = 0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        enh->intraQuadrant[q] = 0;
        if (original[q] != kNoMotion_)
            continue;
        ++intraCount;
        enh->intraQuadrant[q] = 1;
        const uint32_t col = q & 1, row = q >> 1;
        const uint32_t h = q ^ 1u, v = q ^ 2u, d = q ^ 3u;
        if (original[h] != kNoMotion_)
        {
            quad[q][0] = quad[q][1] = quad[h][col];
            quad[q][2] = quad[q][3] = quad[h][2 + col];
            quadIndex[q] = original[h];
            sub[q] = 1;
        }
        else if (original[v] != kNoMotion_)
        {
            quad[q][0] = quad[q][2] = quad[v][2 * row];
            quad[q][1] = quad[q][3] = quad[v][2 * row + 1];
            quadIndex[q] = original[v];
            sub[q] = 2;
        }
        else if (original[d] != kNoMotion_)
        {
            quad[q][0] = quad[q][1] = quad[q][2] = quad[q][3] = quad[d][2 * row + col];
            quadIndex[q] = original[d];
            sub[q] = 0;
        }
    }

    enh->residual_prediction_flag = residual;
    if (intraCount == 4)
    {
        enh->typeCode = ZEL_H264_MB_I_BL;
        enh->mb_type = 0;
        memset(enh->ref_idx_l0, 128, sizeof(enh->ref_idx_l0));
        memset(enh->mv, 0, sizeof(enh->mv));
        memset(enh->sub_mb_type, 0, sizeof(enh->sub_mb_type));
        return;
    }
    enh->typeCode = kInferredP_;
    for (uint32_t q = 0; q < 4; ++q)
    {
        enh->ref_idx_l0[q] = quadIndex[q];
        enh->sub_mb_type[q] = sub[q];
        memcpy(&enh->mv[4 * q], quad[q], sizeof(quad[q]));
    }
    const bool split = sub[0] != 0 || sub[1] != 0 || sub[2] != 0 || sub[3] != 0;
    auto same = [&](uint32_t a, uint32_t b) { return quadIndex[a] == quadIndex[b] && SameMv_(quad[a][0], quad[b][0]); };
    const bool rowsEqual = same(0, 1) && same(2, 3), columnsEqual = same(0, 2) && same(1, 3);
    enh->mb_type = split                          ? 3
                   : rowsEqual && columnsEqual ? 0
                   : rowsEqual                 ? 1
                   : columnsEqual              ? 2
                                               : 3;
}

uint32_t ZelSvcInferMbRange_(ZelBool eiSlice, const ZelSvcScaledRegion* region, uint32_t ratioType,
                             ZelBool intraCopy, ZelH264MbData* enh, const ZelH264MbData* ref, uint32_t enhWidth,
                             uint32_t enhHeight, uint32_t refWidth, uint32_t refHeight, uint32_t firstMb,
                             uint32_t lastMb, ZelBool reset)
{
    if (ratioType > ZEL_SVC_RATIO_3TO2)
        return ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY;
    const int32_t left = region->left > 0 ? region->left : 0, top = region->top > 0 ? region->top : 0;
    const int32_t right = int32_t(enhWidth) - (region->right > 0 ? region->right : 0);
    const int32_t bottom = int32_t(enhHeight) - (region->bottom > 0 ? region->bottom : 0);
    const uint32_t total = enhWidth * enhHeight;
    for (uint32_t a = firstMb; a <= lastMb && a < total; ++a)
    {
        ZelH264MbData* mb = &enh[a];
        if (reset)
            ResetRecord_(mb);
        const int32_t x = int32_t(a % enhWidth), y = int32_t(a / enhWidth);
        if (x < left || x >= right || y < top || y >= bottom)
            continue;
        const uint32_t rx = uint32_t(x - left), ry = uint32_t(y - top);
        if (ratioType == ZEL_SVC_RATIO_SAME)
        {
            if (rx >= refWidth || ry >= refHeight)
                continue;
            ZelSvcInferMbSameSize_(&ref[ry * refWidth + rx], mb, intraCopy);
        }
        else if (ratioType == ZEL_SVC_RATIO_2TO1)
        {
            if (rx / 2 >= refWidth || ry / 2 >= refHeight)
                continue;
            if (!ZelSvcInferMb2To1_(&ref[(ry / 2) * refWidth + rx / 2], mb, (rx & 1) + 2 * (ry & 1), 0))
                return ZEL_H264_ERR_INVALID_BITSTREAM;
        }
        else
        {
            const uint32_t x0 = 2 * rx / 3, y0 = 2 * ry / 3;
            const ZelH264MbData* around[4];
            for (uint32_t k = 0; k < 4; ++k)
            {
                const uint32_t cx = x0 + (k & 1), cy = y0 + (k >> 1);
                around[k] = cx < refWidth && cy < refHeight ? &ref[cy * refWidth + cx] : NULL;
            }
            ZelSvcInferMb3To2_(around, mb, rx % 3 + 3 * (ry % 3));
        }
        if (eiSlice && !IsIntra_(mb->typeCode))
        {
            mb->typeCode = ZEL_H264_MB_I_BL;
            mb->mb_type = 0;
        }
    }
    return 0;
}

uint32_t ZelSvcInferMbRange2To1Split_(uint32_t ratioType, ZelBool oddWidth, const ZelH264MbData* ref,
                                      ZelH264MbData* enh, uint32_t refWidth, uint32_t firstRef, uint32_t lastRef,
                                      ZelBool eiSlice)
{
    if (ratioType != ZEL_SVC_RATIO_2TO1)
        return ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY;
    const uint32_t enhWidth = 2 * refWidth - (oddWidth ? 1 : 0);
    for (uint32_t a = firstRef; a <= lastRef; ++a)
    {
        const uint32_t rx = a % refWidth, ry = a / refWidth;
        for (uint32_t q = 0; q < 4; ++q)
        {
            const uint32_t ex = 2 * rx + (q & 1), ey = 2 * ry + (q >> 1);
            if (ex >= enhWidth)
                continue;
            ZelH264MbData* mb = &enh[ey * enhWidth + ex];
            if (!ZelSvcInferMb2To1_(&ref[a], mb, q, 0))
                return ZEL_H264_ERR_INVALID_BITSTREAM;
            if (eiSlice && !IsIntra_(mb->typeCode))
            {
                mb->typeCode = ZEL_H264_MB_I_BL;
                mb->mb_type = 0;
            }
        }
    }
    return 0;
}
