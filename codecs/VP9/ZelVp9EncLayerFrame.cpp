#include "codecs/VP9/ZelVp9EncLayerFrame.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelTime.h"
#include "codecs/VP9/ZelVp9BlockCost.h"
#include "codecs/VP9/ZelVp9EncBlockWriter.h"
#include "codecs/VP9/ZelVp9EncInter.h"
#include "codecs/VP9/ZelVp9EncIntra.h"
#include "codecs/VP9/ZelVp9EncMotionSearch.h"
#include "codecs/VP9/ZelVp9MvPred.h"
#include "codecs/VP9/ZelVp9ProbContext.h"
#include "codecs/VP9/ZelVp9EncVarianceSplit.h"
#include "codecs/VP9/ZelVp9EncoderConfig.h"
#include "codecs/VP9/ZelVp9InterPredict.h"
#include "codecs/VP9/ZelVp9Tables.h"
#include "codecs/h264enc/ZelH264Encoder.h"

#include <algorithm>
#include <stdlib.h>
#include <string.h>

namespace
{

/* The write job stops once a superblock leaves less than this in its buffer. */
constexpr uint32_t kHeadroom_ = 2048;

/* The longest a layer over its target has the receiver show one picture again. */
constexpr int64_t kLongestRepeatNs_ = 200000000;

int64_t Now_()
{
    return ZelTimeGetCurrentMonotonicTime();
}

/* The end of every tile job: its time, then, under the encoder's lock, its counts and the phase's
   completion count; the last job of the phase opens the barrier for every waiter. */
void JobEnd_(ZelVp9EncTileJob* job, const ZelVp9SymbolCounts* counts)
{
    ZelVp9Encoder* e = job->encoder;
    job->tile->elapsed = Now_() - job->tile->startTime;
    const uint32_t tiles = 1u << job->sLyr->log2TileCols;
    ZelMutexLock(&e->threadLock);
    if (counts != NULL)
        ZelVp9EncoderAddCounts_(&e->frameCounts, counts);
    const bool last = ++e->barrierCount[0] == tiles;
    ZelMutexUnlock(&e->threadLock);
    if (last)
        for (uint32_t k = 0; k < tiles; ++k)
            ZelSemaphoreRelease_(&e->barrier[0]);
}

/* Tile 0 on the calling thread, then one wait per tile. Counting and writing run tile 0 before the
   others are queued; encoding (lastFirst) queues the others first, as tile 0 is the longest wait. */
void RunPhase_(ZelVp9Encoder* e, ZelVp9EncoderSLyr* sLyr, ZelThreadPoolFunction job, bool lastFirst = false)
{
    const uint32_t tiles = 1u << sLyr->log2TileCols;
    e->barrierCount[0] = 0;
    for (uint32_t n = 0; n < tiles; ++n)
    {
        const uint32_t k = lastFirst ? tiles - 1 - n : n;
        ZelVp9EncTileJob* tileJob = e->tileJobs[k];
        tileJob->encoder = e;
        tileJob->sLyr = sLyr;
        tileJob->tile = e->tileWriters[k];
        tileJob->tile->startTime = Now_();
        if (k == 0)
            job(tileJob);
        else
            ZelVp9EncoderRunJob_(e, job, tileJob);
    }
    for (uint32_t k = 0; k < tiles; ++k)
        ZelSemaphoreWait(&e->barrier[0]);
}

void SetSuperblock_(ZelVp9EncTile* t, const ZelVp9EncoderSLyr* s, uint32_t sbCol, uint32_t sbRow)
{
    t->sbCol = uint16_t(sbCol);
    t->sbRow = uint16_t(sbRow);
    t->sbIndex = uint16_t(sbRow * s->sbCols + sbCol);
}

/* The uncompressed and compressed headers, the real size of the latter written back into the former. */
ZelVp9CodecResult WriteHeaders_(ZelVp9Encoder* e, ZelVp9EncoderSLyr* s, ZelBitstream* bs)
{
    ZelVp9EncFrameHeader* header = &s->frameHeader;
    /* a higher layer's key picture predicts from a smaller reference: its size cannot be taken from it */
    const ZelBool explicitSize = s->sIndex > 0 && s->pictureType == ZEL_VP9_ENC_KEY_PICTURE ? ZEL_TRUE : ZEL_FALSE;
    if (ZelVp9EncWriteUncompressedHeader_(header, s, bs, explicitSize) != ZEL_VP9_RESULT_OK)
        return ZEL_VP9_RESULT_BUFFER_TOO_SMALL;
    const uint32_t start = bs->bytePos;
    ZelVp9BoolEncoder boolEncoder;
    ZelVp9BoolEncoderStart(&boolEncoder, bs);
    const ZelVp9CodecResult result = ZelVp9EncWriteCompressedHeader_(
        header, &e->probabilities, &e->frameCounts, &boolEncoder, s->frameKind == 3 ? ZEL_TRUE : ZEL_FALSE);
    ZelVp9BoolEncoderStop(&boolEncoder);
    if (result != ZEL_VP9_RESULT_OK || boolEncoder.overflow || bs->bytePos - start > 0xFFFF)
        return ZEL_VP9_RESULT_BUFFER_TOO_SMALL;
    header->base.headerSizeInBytes = uint16_t(bs->bytePos - start);
    ZelVp9EncoderWriteHeaderSize_(bs->data, header->headerSizeBitPos, header->base.headerSizeInBytes);
    return ZEL_VP9_RESULT_OK;
}

ZelVp9CodecResult WriteTile_(ZelVp9Encoder* e, ZelVp9EncoderSLyr* s, ZelVp9EncTile* t)
{
    ZelBitstream* bs = &t->bitstream;
    ZelBitstreamReset(bs);
    t->tileSize = 0;
    if (t->colStart == 0 && t->rowStart == 0)
    {
        const ZelVp9CodecResult result = WriteHeaders_(e, s, bs);
        if (result != ZEL_VP9_RESULT_OK)
            return result;
    }
    const bool last = t->colEnd == s->miCols && t->rowEnd == s->miRows;
    const uint32_t sizeAt = bs->bytePos;
    if (!last)
    {
        if (bs->capacity < bs->bytePos + 4)
            return ZEL_VP9_RESULT_BUFFER_TOO_SMALL;
        bs->bytePos += 4;
        bs->bitPos += 32;
    }
    const uint32_t tileStart = bs->bytePos;
    ZelVp9BoolEncoder boolEncoder;
    ZelVp9BoolEncoderStart(&boolEncoder, bs);
    const uint32_t firstSb = t->colStart / 8, endSb = (t->colEnd + 7u) / 8, endRow = (t->rowEnd + 7u) / 8;
    for (uint32_t sbRow = t->rowStart / 8u; sbRow < endRow; ++sbRow)
    {
        ZelVp9CodingContextResetLeft(t);
        for (uint32_t sbCol = firstSb; sbCol < endSb; ++sbCol)
        {
            SetSuperblock_(t, s, sbCol, sbRow);
            ZelVp9EncWriteSuperblock_(s, t, &e->probabilities, &boolEncoder);
            if (bs->capacity < bs->bytePos + kHeadroom_ || boolEncoder.overflow)
                return ZEL_VP9_RESULT_BUFFER_TOO_SMALL;
        }
    }
    ZelVp9BoolEncoderStop(&boolEncoder);
    if (boolEncoder.overflow)
        return ZEL_VP9_RESULT_BUFFER_TOO_SMALL;
    if (!last)
    {
        const uint32_t size = bs->bytePos - tileStart;
        for (uint32_t i = 0; i < 4; ++i)
            bs->data[sizeAt + i] = uint8_t(size >> (24 - 8 * i));
    }
    t->tileSize = bs->bytePos;
    return ZEL_VP9_RESULT_OK;
}

/* A private tile buffer that overflowed: twice the size for the next frame (its contents are lost
   anyway); the old one stays when the larger one cannot be had. */
void DoubleTileBuffer_(ZelVp9Encoder* e, ZelVp9EncTile* t)
{
    const size_t bytes = t->capacity * 2;
    uint8_t* larger = bytes <= UINT32_MAX ? static_cast<uint8_t*>(ZelAllocatorAllocate(e->allocator, bytes)) : NULL;
    if (larger == NULL)
        return;
    ZelAllocatorDeallocate(e->allocator, t->buffer, t->capacity);
    t->buffer = larger;
    t->capacity = bytes;
    ZelBitstreamConstruct(&t->bitstream, t->buffer, uint32_t(bytes));
}

/* Lambda by q index: the first rows fixed, then rising with the square of (about) the AC step to the
   last row for key pictures, and linearly for the others, never falling. */
struct RdTables_
{
    uint32_t key[256] = {}, inter[256] = {};
    constexpr RdTables_()
    {
        constexpr uint32_t kKeyStart[16] = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3};
        constexpr uint32_t kInterStart[16] = {6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8};
        for (uint32_t q = 0; q < 256; ++q)
        {
            if (q < 16)
            {
                key[q] = kKeyStart[q];
                inter[q] = kInterStart[q];
                continue;
            }
            const uint64_t step = 20u + uint64_t(q - 16u) * (1828u - 20u) / 239u;
            const uint64_t k = 29776u * step * step / (1828u * 1828u);
            key[q] = uint32_t(k > key[q - 1] ? k : key[q - 1]);
            inter[q] = 8u + (q - 15u) * 42u / 240u;
        }
    }
};
constexpr RdTables_ kRdTables_;

} // namespace

#define ROW_(t, i) kRdTables_.t[i], kRdTables_.t[i + 1], kRdTables_.t[i + 2], kRdTables_.t[i + 3]
#define ROWS16_(t, i) ROW_(t, i), ROW_(t, i + 4), ROW_(t, i + 8), ROW_(t, i + 12)
#define TABLE_(t)                                                                                                \
    ROWS16_(t, 0), ROWS16_(t, 16), ROWS16_(t, 32), ROWS16_(t, 48), ROWS16_(t, 64), ROWS16_(t, 80),             \
        ROWS16_(t, 96), ROWS16_(t, 112), ROWS16_(t, 128), ROWS16_(t, 144), ROWS16_(t, 160), ROWS16_(t, 176),  \
        ROWS16_(t, 192), ROWS16_(t, 208), ROWS16_(t, 224), ROWS16_(t, 240)
const uint32_t ZelVp9EncRdMultKey[256] = {TABLE_(key)};
const uint32_t ZelVp9EncRdMultInter[256] = {TABLE_(inter)};
#undef TABLE_
#undef ROWS16_
#undef ROW_

void ZelVp9EncoderSetSegmentation_(ZelVp9EncoderSLyr* sLyr)
{
    ZelVp9FrameHeader* h = &sLyr->frameHeader.base;
    uint8_t* ids = sLyr->segmentIds; /* static-and-skipped, static, inter-layer, intra */
    const bool key = sLyr->pictureType == ZEL_VP9_ENC_KEY_PICTURE, base = sLyr->sIndex == 0;
    memset(h->featureEnabled, 0, sizeof(h->featureEnabled));
    if (key && base)
    {
        h->segmentationEnabled = 0;
        ids[0] = ids[1] = ids[2] = 8;
        ids[3] = 0;
        return;
    }
    h->segmentationEnabled = 1;
    h->segmentationUpdateMap = 1;
    h->segmentationTemporalUpdate = 0;
    h->segmentationUpdateData = 1;
    h->segmentationAbsOrDeltaUpdate = 1;
    memset(h->featureData, 0, sizeof(h->featureData));
    auto feature = [h](uint32_t segment, uint32_t kind, int16_t value)
    {
        h->featureEnabled[segment][kind] = 1;
        h->featureData[segment][kind] = value;
    };
    if (key)
    {
        /* every block of a higher layer's key picture predicts from the layer below */
        memset(h->segmentationTreeProbs, 255, sizeof(h->segmentationTreeProbs));
        feature(0, ZEL_VP9_SEG_FEATURE_REF_FRAME, 2);
        ids[1] = 8;
        ids[2] = 0;
        ids[3] = 8;
        return;
    }
    if (sLyr->sceneChangeLevel == 0 && sLyr->temporalLayer > 0)
    {
        /* nothing changed and nothing refers to this frame for long: every block is skipped */
        memset(h->segmentationTreeProbs, 255, sizeof(h->segmentationTreeProbs));
        feature(0, ZEL_VP9_SEG_FEATURE_REF_FRAME, 1);
        feature(0, ZEL_VP9_SEG_FEATURE_SKIP, 0);
        ids[0] = 0;
        return;
    }
    static constexpr uint8_t kTreeProbs[7] = {255, 200, 255, 200, 255, 255, 255};
    memcpy(h->segmentationTreeProbs, kTreeProbs, sizeof(kTreeProbs));
    feature(0, ZEL_VP9_SEG_FEATURE_REF_FRAME, 1);
    feature(0, ZEL_VP9_SEG_FEATURE_SKIP, 0);
    feature(1, ZEL_VP9_SEG_FEATURE_REF_FRAME, 1);
    ids[0] = 0;
    ids[1] = 1;
    if (base)
    {
        feature(2, ZEL_VP9_SEG_FEATURE_REF_FRAME, 0);
        ids[2] = 8;
        ids[3] = 2;
    }
    else
    {
        feature(2, ZEL_VP9_SEG_FEATURE_REF_FRAME, 2);
        ids[2] = 2;
        ids[3] = 8;
    }
}

uint8_t ZelVp9EncoderLoopFilterLevel_(uint32_t qIndex)
{
    /* rises with the quantiser to the largest level at the largest q index */
    struct Table_
    {
        uint8_t levels[256] = {};
        constexpr Table_()
        {
            for (uint32_t q = 0; q < 256; ++q)
                levels[q] = uint8_t((q + 2) / 4 > 63 ? 63 : (q + 2) / 4);
        }
    };
    static constexpr Table_ kLevels;
    return kLevels.levels[qIndex & 255];
}

void ZelVp9EncoderSetLoopFilter_(ZelVp9EncoderSLyr* sLyr)
{
    ZelVp9FrameHeader* h = &sLyr->frameHeader.base;
    const uint8_t level = ZelVp9EncoderLoopFilterLevel_(h->baseQIdx);
    const bool changed = level != h->loopFilterLevel || h->loopFilterSharpness != 0 || h->loopFilterDeltaUpdate != 0;
    h->showExistingFrame = 0;
    h->loopFilterSharpness = 0;
    h->loopFilterDeltaUpdate = 0;
    if (sLyr->sceneChangeLevel == 0 && sLyr->temporalLayer > 0)
    {
        h->loopFilterLevel = 0;
        return;
    }
    h->loopFilterLevel = level;
    if (changed && sLyr->loopFilter.levels != NULL)
        ZelVp9LfComputeLevels(h, sLyr->loopFilter.levels);
    h->interpFilter = sLyr->temporalLayer > 0 ? 3 : 1;
}

namespace
{

/* The slot a layer's picture of a temporal layer refreshes: 3 x TL + S; the top layer's third temporal layer
   is not stored. */
uint8_t RefreshFlags_(const ZelVp9EncoderSLyr* sLyr)
{
    const uint32_t slot = 3u * sLyr->temporalLayer + sLyr->sIndex;
    return uint8_t(slot < 8 ? 1u << slot : 0u);
}

} // namespace

void ZelVp9EncoderSetSLyrReferences_(ZelVp9EncoderSLyr* sLyr, uint32_t nextPhase)
{
    ZelVp9FrameHeader* h = &sLyr->frameHeader.base;
    const uint32_t s = sLyr->sIndex, tl = sLyr->temporalLayer;
    const bool key = sLyr->pictureType == ZEL_VP9_ENC_KEY_PICTURE;
    uint32_t last = s, golden = 0;
    if (s > 0)
    {
        /* the layer below in the same picture */
        golden = 3 * tl + s - 1;
        if (key)
            last = golden;
    }
    /* a TL2 frame after the TL1 frame of the pattern predicts from it */
    if (tl == 2 && nextPhase != 2 && !key)
        last = 3 + s;
    if (sLyr->sceneChangeLevel == 0)
        golden = last;
    h->refFrameIdx[0] = uint8_t(last);
    h->refFrameIdx[1] = uint8_t(golden);
    h->refFrameIdx[2] = uint8_t(last);
    h->refreshFrameFlags = RefreshFlags_(sLyr);
    sLyr->temporalRefIndex = 1;
    sLyr->interLayerRefIndex = s > 0 ? 2 : 0;
}

void ZelVp9CodingContextResetLeft(ZelVp9EncTile* tile)
{
    memset(tile->leftPartitionContext, 0, sizeof(tile->leftPartitionContext));
    memset(tile->leftNonzeroContext, 0, sizeof(tile->leftNonzeroContext));
}

void ZelVp9EncoderClearAboveContexts_(ZelVp9EncoderSLyr* sLyr)
{
    for (uint32_t k = 0; k < 5; ++k)
        if (sLyr->aboveCtx[k] != NULL)
            memset(sLyr->aboveCtx[k], 0, sLyr->aboveCtxBytes[k]);
}

void ZelVp9EncoderAddCounts_(ZelVp9SymbolCounts* to, const ZelVp9SymbolCounts* from)
{
    static_assert(sizeof(ZelVp9SymbolCounts) % sizeof(uint32_t) == 0, "counters only");
    uint32_t* t = reinterpret_cast<uint32_t*>(to);
    const uint32_t* f = reinterpret_cast<const uint32_t*>(from);
    for (size_t i = 0; i < sizeof(ZelVp9SymbolCounts) / sizeof(uint32_t); ++i)
        t[i] += f[i];
}

void ZelVp9EncoderSetUpTiles_(ZelVp9Encoder* e, ZelVp9EncoderSLyr* sLyr, const ZelVp9MvInfo* previousMvs,
                              ZelVp9EncSbCoefs* coefs, ZelVp9EncCtxCache* ctxCache)
{
    const uint32_t log2 = sLyr->log2TileCols, tiles = 1u << log2;
    for (uint32_t i = 0; i < tiles; ++i)
    {
        ZelVp9EncTile* t = e->tileWriters[i];
        t->colStart = uint16_t(8 * ((i * sLyr->sbCols) >> log2));
        t->colEnd = uint16_t(i + 1 == tiles ? sLyr->miCols : 8 * (((i + 1) * sLyr->sbCols) >> log2));
        t->rowStart = 0;
        t->rowEnd = uint16_t(sLyr->miRows);
        for (uint32_t k = 0; k < 5; ++k)
            t->aboveCtx[k] = sLyr->aboveCtx[k];
        t->previousMvs = previousMvs;
        t->coefs = coefs;
        t->ctxCache = ctxCache;
        t->qIndexSum = 0;
        t->result = ZEL_VP9_RESULT_OK;
    }
}

void ZelVp9EncoderCountTile_(void* data)
{
    ZelVp9EncTileJob* job = static_cast<ZelVp9EncTileJob*>(data);
    ZelVp9EncoderSLyr* s = job->sLyr;
    ZelVp9EncTile* t = job->tile;
    ZelVp9ClearCounts(&job->counts);
    const uint32_t firstSb = t->colStart / 8, endSb = (t->colEnd + 7u) / 8, endRow = (t->rowEnd + 7u) / 8;
    for (uint32_t sbRow = t->rowStart / 8u; sbRow < endRow; ++sbRow)
    {
        ZelVp9CodingContextResetLeft(t);
        for (uint32_t sbCol = firstSb; sbCol < endSb; ++sbCol)
        {
            SetSuperblock_(t, s, sbCol, sbRow);
            ZelVp9EncCountSuperblock_(s, t, &job->counts);
        }
    }
    t->result = ZEL_VP9_RESULT_OK;
    JobEnd_(job, &job->counts);
}

void ZelVp9EncoderWriteTile_(void* data)
{
    ZelVp9EncTileJob* job = static_cast<ZelVp9EncTileJob*>(data);
    job->tile->result = WriteTile_(job->encoder, job->sLyr, job->tile);
    JobEnd_(job, NULL);
}

ZelVp9CodecResult ZelVp9EncoderCountAndWriteTiles_(ZelVp9Encoder* e, ZelVp9EncoderSLyr* s, ZelDataBuffer* output)
{
    const uint32_t tiles = 1u << s->log2TileCols;
    ZelVp9ClearCounts(&e->frameCounts);
    if (s->frameKind != 3)
    {
        ZelVp9EncoderClearAboveContexts_(s);
        RunPhase_(e, s, ZelVp9EncoderCountTile_);
    }
    ZelVp9EncoderClearAboveContexts_(s);
    const uint32_t capacity = ZelDataBufferGetCapacity(output);
    ZelBitstream* first = &e->tileWriters[0]->bitstream;
    ZelBitstreamConstruct(first, output->data, capacity);
    for (uint32_t k = 1; k < tiles; ++k)
        ZelBitstreamConstruct(&e->tileWriters[k]->bitstream, e->tileWriters[k]->buffer,
                              uint32_t(e->tileWriters[k]->capacity));
    RunPhase_(e, s, ZelVp9EncoderWriteTile_);

    uint32_t total = 0;
    for (uint32_t k = 0; k < tiles; ++k)
    {
        ZelVp9EncTile* t = e->tileWriters[k];
        if (t->result != ZEL_VP9_RESULT_OK)
        {
            ZelDataBufferSetSize(output, 0);
            if (k > 0 && t->result == ZEL_VP9_RESULT_BUFFER_TOO_SMALL)
            {
                DoubleTileBuffer_(e, t);
                return ZEL_VP9_RESULT_NO_IMAGE_TO_OUTPUT;
            }
            return t->result;
        }
        total += t->tileSize;
        if (k == 0)
            continue;
        if (capacity < first->bytePos + t->tileSize)
        {
            ZelDataBufferSetSize(output, 0);
            return ZEL_VP9_RESULT_BUFFER_TOO_SMALL;
        }
        memcpy(first->data + first->bytePos, t->bitstream.data, t->tileSize);
        first->bytePos += t->tileSize;
        first->bitPos += 8 * t->tileSize;
    }
    ZelDataBufferSetSize(output, total);
    return ZEL_VP9_RESULT_OK;
}

namespace
{

/* The 8x8 cell of z position i within its superblock. */
void ZCell_(uint32_t i, uint32_t* dx, uint32_t* dy)
{
    *dx = *dy = 0;
    for (uint32_t b = 0; b < 3; ++b)
    {
        *dx |= ((i >> (2 * b)) & 1) << b;
        *dy |= ((i >> (2 * b + 1)) & 1) << b;
    }
}

/* The loop-filter words of a coded block, as the decoder derives them from what it reads. */
void SetEdges_(ZelVp9EncoderSLyr* s, const ZelVp9ModeInfo* mi, const ZelVp9MvInfo* mv, uint32_t column, uint32_t row,
               uint32_t log2)
{
    if (s->frameHeader.base.loopFilterLevel == 0)
        return;
    const bool isInter = mi->subModes[3] >= ZEL_VP9_NEARESTMV;
    const uint32_t chromaTx = mi->txSize < log2 - 3 ? mi->txSize : log2 - 3;
    ZelVp9LfRecordBlock(&s->loopFilter, column, row, log2, log2, s->miCols, s->miRows, mi->txSize, chromaTx,
                        mi->segmentId, uint32_t(mv->refFrame[0] > 0 ? mv->refFrame[0] : 0), mi->subModes[3],
                        mi->skip && isInter ? 3u : ~0u);
}

/* A key picture's base-layer superblock: the variance split, each block's intra modes searched and coded. */
void EncodeKeySuperblock_(ZelVp9EncoderSLyr* s, const ZelVp9EncTile* t, ZelVp9EncSbWorkArea* work,
                          uint32_t qIndex)
{
    const ZelVp9EncTileJob* job = work->job;
    const uint32_t stride = s->miColsAligned;
    ZelVp9EncSplitMap& map = work->splitMap;
    ZelVp9EncVarianceSplit_(s, job, &map, qIndex);
    uint32_t mapDepth = 0, mapEnd = 0;
    for (uint32_t i = 0; i < 64;)
    {
        uint32_t dx, dy;
        ZCell_(i, &dx, &dy);
        if (i >= mapEnd)
        {
            mapDepth = map.depth[dy * 8 + dx];
            mapEnd = i + (64u >> (2 * mapDepth));
        }
        const uint32_t column = t->sbCol * 8u + dx, row = t->sbRow * 8u + dy;
        /* a block whose right or lower half lies outside the frame can only be coded split */
        uint32_t depth = mapDepth;
        while (depth < 3 && (column + (4u >> depth) >= s->miCols || row + (4u >> depth) >= s->miRows))
            ++depth;
        const uint32_t log2 = 6 - depth;
        if (column < s->miCols && row < s->miRows)
        {
            ZelVp9ModeInfo* mi = &s->modeInfo[row * stride + column];
            ZelVp9MvInfo* mv = &s->mvs[0][row * stride + column];
            memset(mi, 0, sizeof(*mi));
            memset(mv, 0, sizeof(*mv));
            mi->blockLevel = uint8_t(depth);
            mi->partition = depth == 3 && mapDepth == 3 && map.sub8x8[dy * 8 + dx] == 2 ? 3 : 0;
            mi->qIndex = uint8_t(qIndex);
            mi->interpFilter = 3;
            mi->segmentId = s->segmentIds[3];
            ZelVp9EncIntraCodeKeyBlock_(s, job, mi, column, row, log2, log2);
            SetEdges_(s, mi, mv, column, row, log2);
            ZelVp9CopyBlockAndModeInfo(mi, mv, int32_t(stride), log2, log2);
        }
        i += 64u >> (2 * depth);
    }
}

/* The loop-filter words of the blocks the fast intra path left over a block of log2 size. */
void IntraEdges_(ZelVp9EncoderSLyr* s, uint32_t column, uint32_t row, uint32_t log2)
{
    if (column >= s->miCols || row >= s->miRows)
        return;
    const size_t at = size_t(row) * s->miColsAligned + column;
    const ZelVp9ModeInfo* mi = &s->modeInfo[at];
    if (log2 <= 3 || mi->blockLevel == 6 - log2)
    {
        SetEdges_(s, mi, &s->mvs[0][at], column, row, log2);
        return;
    }
    const uint32_t half = 1u << (log2 - 4);
    for (uint32_t k = 0; k < 4; ++k)
        IntraEdges_(s, column + half * (k & 1), row + half * (k >> 1), log2 - 1);
}

/* A higher layer's key picture: at each z position the largest block inside the frame, predicted at zero
   motion from the lower layer's picture, its residual coded. */
ZelVp9CodecResult EncodeUpperKeySuperblock_(ZelVp9EncoderSLyr* s, const ZelVp9EncTile* t,
                                            const ZelVp9EncTileJob* job, uint32_t qIndex,
                                            ZelPaddedImage* const* references)
{
    const uint32_t stride = s->miColsAligned;
    for (uint32_t i = 0; i < 64;)
    {
        uint32_t dx, dy;
        ZCell_(i, &dx, &dy);
        const uint32_t column = t->sbCol * 8u + dx, row = t->sbRow * 8u + dy;
        if (column >= s->miCols || row >= s->miRows)
        {
            ++i;
            continue;
        }
        uint32_t depth = 0;
        while (depth < 3 && ((i % (64u >> (2 * depth))) != 0 || column + (8u >> depth) > s->miCols ||
                             row + (8u >> depth) > s->miRows))
            ++depth;
        const uint32_t log2 = 6 - depth;
        ZelVp9ModeInfo* mi = &s->modeInfo[row * stride + column];
        ZelVp9MvInfo* mv = &s->mvs[0][row * stride + column];
        memset(mi, 0, sizeof(*mi));
        memset(mv, 0, sizeof(*mv));
        if (ZelVp9EncCodeInterLayerBlock_(s, job, mi, mv, column, row, log2, qIndex, references) != 0)
            return ZEL_VP9_RESULT_MISSING_REF;
        SetEdges_(s, mi, mv, column, row, log2);
        ZelVp9CopyBlockAndModeInfo(mi, mv, int32_t(stride), log2, log2);
        i += 64u >> (2 * depth);
    }
    return ZEL_VP9_RESULT_OK;
}

/* The largest cost at which a block's motion is accepted without looking for another prediction, by q
   index / 4; scaled up with the block's area. */
constexpr uint16_t kMotionAccept_[64] = {0,   0,   0,   0,   0,   0,   0,   0,   32,  33,  34,  35,  36,
                                         37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,
                                         50,  51,  52,  53,  54,  56,  58,  61,  64,  68,  72,  77,  102,
                                         108, 115, 122, 130, 140, 150, 160, 170, 180, 190, 200, 210, 220,
                                         230, 240, 250, 260, 270, 280, 290, 300, 310, 320, 330, 340};

uint32_t MotionAccept_(const ZelVp9EncoderSLyr* s, uint32_t qIndex, uint32_t log2)
{
    const uint32_t k = s->frameKind == 3 ? 4 : s->temporalLayer > 0 ? 2 : 1;
    return uint32_t(kMotionAccept_[(qIndex >> 2) & 63]) << (k * (2 * log2 - 6));
}

/* The vector of an inter block of the layer's motion array, or null. */
const ZelVp9Mv* CodedVector_(const ZelVp9EncoderSLyr* s, uint32_t column, uint32_t row)
{
    const ZelVp9MvInfo* m = &s->mvs[0][row * s->miColsAligned + column];
    return m->refFrame[0] > 0 ? &m->mv[3][0] : NULL;
}

/* The predictors of the 8x8 at (dx, dy) of the superblock: the record above or left of it, or at the
   superblock's edge the coded block there (the left one only inside the tile). */
void Neighbours_(const ZelVp9EncoderSLyr* s, const ZelVp9EncTile* t, const ZelVp9EncBlockDecision* records,
                 uint32_t dx, uint32_t dy, const ZelVp9Mv** above, const ZelVp9Mv** left)
{
    const uint32_t column = t->sbCol * 8u + dx, row = t->sbRow * 8u + dy;
    *above = dy > 0 ? &records[(dy - 1) * 8 + dx].bestMv : row > 0 ? CodedVector_(s, column, row - 1) : NULL;
    *left = dx > 0 ? &records[dy * 8 + dx - 1].bestMv : column > t->colStart ? CodedVector_(s, column - 1, row) : NULL;
}

/* The reference candidates of a block from LAST at (column, row), as the decoder will derive them. */
void Candidates_(const ZelVp9EncoderSLyr* s, const ZelVp9EncTile* t, uint32_t column, uint32_t row, uint32_t log2,
                 ZelVp9Mv nearest[2], ZelVp9Mv nearMv[2], ZelVp9Mv best[2])
{
    const size_t at = size_t(row) * s->miColsAligned + column;
    const int8_t pair[2] = {int8_t(s->temporalRefIndex), 0};
    uint8_t contexts[2] = {};
    ZelVp9FindBestRefMvs(&s->frameHeader.base, &s->modeInfo[at], &s->mvs[0][at],
                         t->previousMvs != NULL ? t->previousMvs + at : NULL, int32_t(s->miColsAligned), pair, column,
                         row, log2, log2, t->colEnd, s->miRows, row < 3 ? row : 3,
                         column - t->colStart < 3 ? column - t->colStart : 3, nearest, nearMv, best, contexts,
                         s->miCols);
}

/* Every record of the square of n x n cells from (dx, dy) takes the first one's decision. */
void Spread_(ZelVp9EncBlockDecision* records, uint32_t dx, uint32_t dy, uint32_t n)
{
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
            if (x != 0 || y != 0)
                records[(dy + y) * 8 + dx + x] = records[dy * 8 + dx];
}

/* The partition of a predicted picture's superblock, built bottom-up: 8x8 motion (none for static blocks
   and quadrants), then groups of four merged at 16x16, 32x32 and 64x64 while one vector codes the group
   for less than its parts. */
void BuildInterPartition_(ZelVp9EncoderSLyr* s, const ZelVp9EncTile* t, ZelVp9EncSbWorkArea* work,
                          uint32_t lambda, const ZelPaddedImage* reference)
{
    const ZelVp9EncTileJob* job = work->job;
    ZelVp9EncBlockDecision* records = work->records;
    const auto inside = [&](uint32_t dx, uint32_t dy, uint32_t n)
    { return t->sbCol * 8u + dx + n <= s->miCols && t->sbRow * 8u + dy + n <= s->miRows; };
    for (uint32_t i = 0; i < 64; ++i)
    {
        uint32_t dx, dy;
        ZCell_(i, &dx, &dy);
        if (!inside(dx, dy, 1))
            continue;
        const uint32_t column = t->sbCol * 8u + dx, row = t->sbRow * 8u + dy;
        ZelVp9EncBlockDecision* r = &records[dy * 8 + dx];
        memset(r, 0, sizeof(*r));
        r->depth = 3;
        const ZelVp9EncBlockInfo* bi = &s->blockInfo[(row / 2) * s->mbCols + column / 2];
        if ((bi->flags & 7) == 7 || s->sceneChangeLevel == 0)
        {
            r->isStatic = 1;
            if (i % 4 == 0 && inside(dx, dy, 2))
            {
                r->depth = 2;
                Spread_(records, dx, dy, 2);
                i += 3;
            }
            continue;
        }
        const ZelVp9Mv *above, *left;
        Neighbours_(s, t, records, dx, dy, &above, &left);
        ZelVp9EncSearch8x8_(s, job, above, left, ZelVp9Mv{bi->mv[0], bi->mv[1]}, column, row, lambda, reference, r);
    }
    /* groups of four blocks of n cells: 16x16 from 8x8, 32x32 from 16x16, 64x64 from 32x32 */
    for (uint32_t n = 2; n <= 8; n *= 2)
    {
        const uint32_t half = n / 2, childDepth = n == 2 ? 3 : n == 4 ? 2 : 1;
        for (uint32_t i = 0; i < 64; i += n * n)
        {
            uint32_t dx, dy;
            ZCell_(i, &dx, &dy);
            if (!inside(dx, dy, n))
                continue;
            ZelVp9EncBlockDecision* first = &records[dy * 8 + dx];
            const ZelVp9EncBlockDecision* children[4] = {first, &records[dy * 8 + dx + half],
                                                         &records[(dy + half) * 8 + dx],
                                                         &records[(dy + half) * 8 + dx + half]};
            uint32_t statics = 0, atDepth = 0;
            for (const ZelVp9EncBlockDecision* c : children)
            {
                statics += c->isStatic;
                atDepth += c->depth == childDepth;
            }
            if (n == 2 && first->isStatic)
                continue;
            if (n > 2 && atDepth < 4)
                continue;
            if (n > 2 && statics == 4)
            {
                first->depth = uint8_t(childDepth - 1);
                Spread_(records, dx, dy, n);
                continue;
            }
            if (statics != 0)
                continue;
            const ZelVp9Mv vectors[4] = {children[0]->bestMv, children[1]->bestMv, children[2]->bestMv,
                                         children[3]->bestMv};
            uint64_t bar = 4ull * lambda;
            for (const ZelVp9EncBlockDecision* c : children)
                bar += c->cost;
            const ZelVp9Mv *above, *left;
            Neighbours_(s, t, records, dx, dy, &above, &left);
            const uint32_t column = t->sbCol * 8u + dx, row = t->sbRow * 8u + dy;
            const uint8_t depth = first->depth;
            first->depth = uint8_t(childDepth);
            ZelVp9EncMergeEvaluate_(s, above, left, vectors, column, row, 7 - childDepth, lambda, reference,
                                    bar > UINT32_MAX ? UINT32_MAX : uint32_t(bar), first);
            if (first->depth < childDepth)
                Spread_(records, dx, dy, n);
            else
                first->depth = depth;
        }
    }
}

/* A predicted picture's superblock: its partition built bottom-up, then each block coded static (zero
   motion from LAST, skipped above temporal layer 0), motion-compensated when its refined motion is cheap
   enough, else from the lower layer or intra when that costs less. */
ZelVp9CodecResult EncodeInterSuperblock_(ZelVp9EncoderSLyr* s, const ZelVp9EncTile* t,
                                         ZelVp9EncSbWorkArea* work, uint32_t qIndex,
                                         ZelPaddedImage* const* references)
{
    const ZelVp9EncTileJob* job = work->job;
    const uint32_t stride = s->miColsAligned;
    const ZelPaddedImage* reference = references[s->temporalRefIndex - 1];
    if (reference == NULL)
        return ZEL_VP9_RESULT_MISSING_REF;
    const uint32_t lambda = s->rdMult != NULL ? s->rdMult[qIndex & 255] : 1;
    BuildInterPartition_(s, t, work, lambda, reference);
    for (uint32_t i = 0; i < 64;)
    {
        uint32_t dx, dy;
        ZCell_(i, &dx, &dy);
        const uint32_t column = t->sbCol * 8u + dx, row = t->sbRow * 8u + dy;
        if (column >= s->miCols || row >= s->miRows)
        {
            ++i;
            continue;
        }
        ZelVp9EncBlockDecision* r = &work->records[dy * 8 + dx];
        const uint32_t log2 = 6u - r->depth;
        const uint32_t at = row * stride + column;
        ZelVp9ModeInfo* mi = &s->modeInfo[at];
        ZelVp9MvInfo* mv = &s->mvs[0][at];
        memset(mi, 0, sizeof(*mi));
        memset(mv, 0, sizeof(*mv));
        mi->blockLevel = r->depth;
        mi->qIndex = uint8_t(qIndex);
        mi->interpFilter = s->frameHeader.base.interpFilter;
        mv->refFrame[0] = int8_t(s->temporalRefIndex);
        int32_t coded = 0;
        if (r->isStatic)
        {
            mi->skip = s->temporalLayer > 0;
            mi->segmentId = mi->skip ? s->segmentIds[0] : s->segmentIds[1];
            memset(mi->subModes, ZEL_VP9_ZEROMV, sizeof(mi->subModes));
            coded = ZelVp9EncInterCodeBlock_(&s->frameHeader, job, s->temporalLayer, mi, mv, column, row,
                                             log2, log2, s->miCols, s->miRows, references, &s->source,
                                             s->recon, 3, s->reconstructOff ? 0 : 1);
        }
        else
        {
            ZelVp9Mv nearest[2], nearMv[2], best[2];
            Candidates_(s, t, column, row, log2, nearest, nearMv, best);
            ZelVp9EncMotionRefine_(s, job, column, row, log2, lambda, reference, nearest[0], nearMv[0], best[0], r);
            bool motion = r->cost <= MotionAccept_(s, qIndex, log2);
            if (!motion && (s->sIndex > 0 || s->segmentIds[3] == 8))
            {
                if (s->segmentIds[2] != 8 &&
                    ZelVp9EncInterLayerCost_(s, job, column, row, log2, lambda, references) < r->cost)
                    coded = ZelVp9EncCodeInterLayerBlock_(s, job, mi, mv, column, row, log2, qIndex, references);
                else
                    motion = true;
            }
            else if (!motion)
            {
                /* new content on the base layer: intra, in the segment that allows it, when it beats motion */
                if (r->cost > ZelVp9EncFastIntraTree_(s, job, mi, column, row, log2, qIndex))
                {
                    ZelVp9EncFastIntraChromaTree_(s, job, mi, column, row, log2);
                    IntraEdges_(s, column, row, log2);
                    i += 64u >> (2 * r->depth);
                    continue;
                }
                motion = true;
                memset(mi, 0, sizeof(*mi));
                mi->blockLevel = r->depth;
            }
            if (motion)
                coded = ZelVp9EncCodeMotionBlock_(s, job, r, mi, mv, column, row, log2, qIndex, references, nearest[0],
                                                  nearMv[0]);
        }
        if (coded != 0)
            return ZEL_VP9_RESULT_MISSING_REF;
        SetEdges_(s, mi, mv, column, row, log2);
        ZelVp9CopyBlockAndModeInfo(mi, mv, int32_t(stride), log2, log2);
        i += 64u >> (2 * r->depth);
    }
    return ZEL_VP9_RESULT_OK;
}

/* A vector of the motion array's cell (quarter k) when that block is inter, else null. */
const ZelVp9Mv* CellVector_(const ZelVp9EncoderSLyr* s, uint32_t column, uint32_t row, uint32_t k)
{
    const ZelVp9MvInfo* m = &s->mvs[0][size_t(row) * s->miColsAligned + column];
    return m->refFrame[0] > 0 ? &m->mv[k][0] : NULL;
}

/* Codes the block at (column, row) from the motion of record, refined against its candidates first. */
int32_t RefineAndCode_(ZelVp9EncoderSLyr* s, const ZelVp9EncTileJob* job, ZelVp9EncBlockDecision* r,
                       uint32_t column, uint32_t row, uint32_t log2, uint32_t qIndex, uint32_t lambda,
                       ZelPaddedImage* const* references, const ZelVp9Mv* nearest, const ZelVp9Mv* nearMv,
                       const ZelVp9Mv* best)
{
    const size_t at = size_t(row) * s->miColsAligned + column;
    ZelVp9ModeInfo* mi = &s->modeInfo[at];
    ZelVp9MvInfo* mv = &s->mvs[0][at];
    ZelVp9EncMotionRefine_(s, job, column, row, log2, lambda, references[s->temporalRefIndex - 1], *nearest, *nearMv,
                           *best, r);
    memset(mi, 0, sizeof(*mi));
    memset(mv, 0, sizeof(*mv));
    const int32_t coded =
        ZelVp9EncCodeMotionBlock_(s, job, r, mi, mv, column, row, log2, qIndex, references, *nearest, *nearMv);
    if (coded == 0)
    {
        SetEdges_(s, mi, mv, column, row, log2);
        ZelVp9CopyBlockAndModeInfo(mi, mv, int32_t(s->miColsAligned), log2, log2);
    }
    return coded;
}

/* A guided 16x16 block with a moving lower block: the four 8x8 quadrants searched from the lower vector
   and their neighbours. When one of them moves 2 samples or more away from the doubled vector they are
   coded as four 8x8 blocks (true), else the caller codes the whole block. */
bool GuidedQuadrants_(ZelVp9EncoderSLyr* s, const ZelVp9EncTileJob* job, uint32_t column, uint32_t row,
                      ZelVp9Mv lowerMv, ZelVp9Mv doubled, uint32_t qIndex, uint32_t lambda,
                      ZelPaddedImage* const* references, int32_t* coded)
{
    const ZelVp9EncTile* t = job->tile;
    const ZelPaddedImage* reference = references[s->temporalRefIndex - 1];
    const bool leftInTile = column > t->colStart;
    ZelVp9EncBlockDecision q[4] = {};
    const ZelVp9Mv* aboveQ0 = CellVector_(s, column, row - 1, 2);
    const ZelVp9Mv* leftQ0 = leftInTile ? CellVector_(s, column - 1, row, 1) : NULL;
    ZelVp9EncSearch8x8_(s, job, aboveQ0, leftQ0, lowerMv, column, row, lambda, reference, &q[0]);
    ZelVp9EncSearch8x8_(s, job, CellVector_(s, column, row - 1, 3), &q[0].bestMv, lowerMv, column + 1, row, lambda,
                        reference, &q[1]);
    ZelVp9EncSearch8x8_(s, job, &q[0].bestMv, leftInTile ? CellVector_(s, column - 1, row, 3) : NULL, lowerMv, column,
                        row + 1, lambda, reference, &q[2]);
    ZelVp9EncSearch8x8_(s, job, &q[1].bestMv, &q[2].bestMv, lowerMv, column + 1, row + 1, lambda, reference, &q[3]);
    bool agree = true;
    for (const ZelVp9EncBlockDecision& d : q)
        agree = agree && abs(d.bestMv.x - doubled.x) < 16 && abs(d.bestMv.y - doubled.y) < 16;
    if (agree)
        return false;
    for (uint32_t k = 0; k < 4 && *coded == 0; ++k)
    {
        const uint32_t c = column + (k & 1), r = row + (k >> 1);
        q[k].depth = 3;
        ZelVp9Mv nearest[2], nearMv[2], best[2];
        Candidates_(s, t, c, r, 3, nearest, nearMv, best);
        *coded = RefineAndCode_(s, job, &q[k], c, r, 3, qIndex, lambda, references, nearest, nearMv, best);
    }
    return true;
}

} // namespace

ZelVp9CodecResult ZelVp9EncoderEncodeGuidedSuperblock_(ZelVp9EncoderSLyr* s, const ZelVp9EncTile* t,
                                                       ZelVp9EncSbWorkArea* work,
                                                       ZelPaddedImage* const* references)
{
    const ZelVp9EncoderSLyr* lower = s->lower;
    const uint32_t qIndex = s->frameHeader.base.baseQIdx;
    const ZelPaddedImage* reference = references[s->temporalRefIndex - 1];
    const ZelVp9EncTileJob* job = work->job;
    const uint32_t stride = s->miColsAligned;
    const uint32_t lambda = s->rdMult != NULL ? s->rdMult[qIndex & 255] : 1;
    const ZelVp9FrameHeader* h = &s->frameHeader.base;
    for (uint32_t i = 0; i < 64;)
    {
        uint32_t dx, dy;
        ZCell_(i, &dx, &dy);
        const uint32_t column = t->sbCol * 8u + dx, row = t->sbRow * 8u + dy;
        if (column >= s->miCols || row >= s->miRows)
        {
            ++i;
            continue;
        }
        const uint32_t lowerColumn = std::min(column / 2, lower->miCols - 1);
        const uint32_t lowerRow = std::min(row / 2, lower->miRows - 1);
        const size_t lowerAt = size_t(lowerRow) * lower->miColsAligned + lowerColumn;
        const ZelVp9ModeInfo* lowerMi = &lower->modeInfo[lowerAt];
        const ZelVp9MvInfo* lowerMvInfo = &lower->mvs[0][lowerAt];
        uint32_t depth = lowerMi->blockLevel > 0 ? lowerMi->blockLevel - 1u : 0u;
        while (depth < 3 && ((i % (64u >> (2 * depth))) != 0 || column + (8u >> depth) > s->miCols ||
                             row + (8u >> depth) > s->miRows))
            ++depth;
        const uint32_t log2 = 6 - depth, cells = 8u >> depth;
        i += 64u >> (2 * depth);
        const size_t at = size_t(row) * stride + column;
        ZelVp9ModeInfo* mi = &s->modeInfo[at];
        ZelVp9MvInfo* mv = &s->mvs[0][at];
        memset(mi, 0, sizeof(*mi));
        memset(mv, 0, sizeof(*mv));
        mi->blockLevel = uint8_t(depth);
        mi->qIndex = uint8_t(qIndex);
        int32_t coded = 0;
        if (lowerMi->subModes[3] < ZEL_VP9_NEARESTMV || lowerMvInfo->refFrame[0] != 1)
        {
            if (s->sIndex == 0 && s->segmentIds[3] != 8)
            {
                ZelVp9EncFastIntraTree_(s, job, mi, column, row, log2, qIndex);
                ZelVp9EncFastIntraChromaTree_(s, job, mi, column, row, log2);
                IntraEdges_(s, column, row, log2);
                continue;
            }
            coded = ZelVp9EncCodeInterLayerBlock_(s, job, mi, mv, column, row, log2, qIndex, references);
            if (s->interLayerRefIndex == 0)
            {
                /* no layer to predict from: zero motion from LAST */
                mv->refFrame[0] = int8_t(s->temporalRefIndex);
                mi->interpFilter = h->interpFilter;
                mi->segmentId = s->segmentIds[1];
                memset(mi->subModes, ZEL_VP9_ZEROMV, sizeof(mi->subModes));
                coded = ZelVp9EncInterCodeBlock_(&s->frameHeader, job, s->temporalLayer, mi, mv, column, row,
                                                 log2, log2, s->miCols, s->miRows, references, &s->source,
                                                 s->recon, 3, s->reconstructOff ? 0 : 1);
            }
        }
        else
        {
            const ZelVp9Mv lowerMv = lowerMvInfo->mv[3][0];
            const ZelVp9Mv doubled = {int16_t(2 * lowerMv.x), int16_t(2 * lowerMv.y)};
            if (doubled.x == 0 && doubled.y == 0)
            {
                mv->refFrame[0] = int8_t(s->temporalRefIndex);
                mi->interpFilter = h->interpFilter;
                memset(mi->subModes, ZEL_VP9_ZEROMV, sizeof(mi->subModes));
                if (s->sIndex == 0)
                {
                    const auto staticAt = [s](uint32_t c, uint32_t r)
                    {
                        const uint32_t bc = std::min(c / 2, s->mbCols - 1), br = std::min(r / 2, s->mbRows - 1);
                        return (s->blockInfo[size_t(br) * s->mbCols + bc].flags & 7) == 7;
                    };
                    mi->skip = s->temporalLayer > 0 && staticAt(column, row) && staticAt(column + cells, row + cells);
                }
                else
                    mi->skip = lowerMi->skip;
                mi->segmentId = mi->skip ? s->segmentIds[0] : s->segmentIds[1];
                coded = ZelVp9EncInterCodeBlock_(&s->frameHeader, job, s->temporalLayer, mi, mv, column, row,
                                                 log2, log2, s->miCols, s->miRows, references, &s->source,
                                                 s->recon, 3, s->reconstructOff ? 0 : 1);
            }
            else
            {
                const bool margin = column > 0 && row > 0 && column + 2 < s->miCols && row + 2 < s->miRows;
                if (depth == 2 && margin && s->frameKind != 3 &&
                    GuidedQuadrants_(s, job, column, row, lowerMv, doubled, qIndex, lambda, references, &coded))
                {
                    if (coded != 0)
                        return ZEL_VP9_RESULT_MISSING_REF;
                    continue;
                }
                if (reference == NULL)
                    return ZEL_VP9_RESULT_MISSING_REF;
                ZelVp9Mv nearest[2], nearMv[2], best[2];
                Candidates_(s, t, column, row, log2, nearest, nearMv, best);
                const int32_t x = int32_t(8 * column), y = int32_t(8 * row), size = 1 << log2;
                ZelVp9EncBlockDecision r = {};
                r.depth = uint8_t(depth);
                ZelVp9ClampMv(doubled, x, y, size, size, int32_t(reference->width), int32_t(reference->height),
                              &r.bestMv);
                alignas(16) uint8_t prediction[64 * 64];
                alignas(16) uint8_t work[ZEL_VP9_WORK_BYTES];
                ZelVp9PredictInterLuma(reference, x, y, uint32_t(size), uint32_t(size), r.bestMv, 16384,
                                       h->interpFilter, work, ZEL_VP9_WORK_STRIDE, prediction);
                const uint8_t* source = s->source.luma + ptrdiff_t(y) * s->source.lumaStride + x;
                const uint32_t distance =
                    uint32_t(abs(r.bestMv.x - best[0].x) + abs(r.bestMv.y - best[0].y));
                const uint32_t rate = r.bestMv.x == nearest[0].x && r.bestMv.y == nearest[0].y ? lambda
                                      : r.bestMv.x == nearMv[0].x && r.bestMv.y == nearMv[0].y
                                          ? 2 * lambda
                                          : ((distance >> 2) + 3) * lambda;
                r.cost = ZelVp9BlockCostTable[s->costMethod & 3][log2][log2](source, s->source.lumaStride, prediction,
                                                                              64) +
                         rate;
                coded = RefineAndCode_(s, job, &r, column, row, log2, qIndex, lambda, references, nearest, nearMv,
                                       best);
                if (coded != 0)
                    return ZEL_VP9_RESULT_MISSING_REF;
                continue;
            }
        }
        if (coded != 0)
            return ZEL_VP9_RESULT_MISSING_REF;
        SetEdges_(s, mi, mv, column, row, log2);
        ZelVp9CopyBlockAndModeInfo(mi, mv, int32_t(stride), log2, log2);
    }
    return ZEL_VP9_RESULT_OK;
}

ZelVp9CodecResult ZelVp9EncoderEncodeSuperblock_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTile* tile,
                                                 ZelVp9EncSbWorkArea* work, ZelPaddedImage* const* references)
{
    const uint32_t qIndex = sLyr->frameHeader.base.baseQIdx;
    if (sLyr->pictureType == ZEL_VP9_ENC_KEY_PICTURE && sLyr->sIndex == 0)
    {
        EncodeKeySuperblock_(sLyr, tile, work, qIndex);
        return ZEL_VP9_RESULT_OK;
    }
    if (sLyr->pictureType == ZEL_VP9_ENC_KEY_PICTURE)
        return EncodeUpperKeySuperblock_(sLyr, tile, work->job, qIndex, references);
    return EncodeInterSuperblock_(sLyr, tile, work, qIndex, references);
}

void ZelVp9EncoderProjectMotion_(ZelVp9EncoderSLyr* s, const ZelVp9EncTile* t, const ZelPaddedImage* reference)
{
    ZelVp9EncoderSLyr* upper = s->higher;
    if (upper == NULL || upper->blockInfo == NULL)
        return;
    /* the upper layer's picture of the frame this layer predicts from, padded before the tiles ran */
    const ZelPaddedImage* picture =
        reference != NULL ? static_cast<const ZelPaddedImage*>(reference->codecPointer) : NULL;
    if (picture != NULL && (!picture->lumaPadded || picture->width != upper->width))
        picture = NULL;
    ZelVp9BlockCostFunc* cost = ZelVp9BlockCostTable[ZEL_VP9_COST_SAD][4][4];
    alignas(16) uint8_t prediction[64 * 16];
    alignas(16) uint8_t work[ZEL_VP9_WORK_BYTES];
    for (uint32_t dy = 0; dy < 8; ++dy)
        for (uint32_t dx = 0; dx < 8; ++dx)
        {
            const uint32_t column = t->sbCol * 8u + dx, row = t->sbRow * 8u + dy;
            if (column >= s->miCols || row >= s->miRows || column >= upper->mbCols || row >= upper->mbRows)
                continue;
            const ZelVp9MvInfo* m = &s->mvs[0][row * s->miColsAligned + column];
            ZelVp9EncBlockInfo* bi = &upper->blockInfo[row * upper->mbCols + column];
            /* eighths of this layer are quarters of the layer above */
            const ZelVp9Mv v = m->refFrame[0] > 0 ? m->mv[0][0] : ZelVp9Mv{0, 0};
            bi->mv[0] = v.x;
            bi->mv[1] = v.y;
            bi->copied = s->blockInfo[(row / 2) * s->mbCols + column / 2].copied;
            if (picture == NULL)
                continue;
            const int32_t x = int32_t(16 * column), y = int32_t(16 * row);
            const int32_t w = int32_t(picture->width), h = int32_t(picture->height);
            const ZelVp9Mv doubled = {int16_t(std::clamp(2 * int32_t(v.x), (-x - 21) * 8, (w + 5 - x) * 8)),
                                      int16_t(std::clamp(2 * int32_t(v.y), (-y - 21) * 8, (h + 5 - y) * 8))};
            ZelVp9PredictInterLuma(picture, x, y, 16, 16, doubled, 16384, s->frameHeader.base.interpFilter, work,
                                   ZEL_VP9_WORK_STRIDE, prediction);
            bi->sad = cost(upper->source.luma + ptrdiff_t(y) * upper->source.lumaStride + x, upper->source.lumaStride,
                           prediction, 64);
        }
}

namespace
{

/* Mode infos and cleared motion over each block the fast intra path left in a block of log2 size. */
void FillIntraTree_(ZelVp9EncoderSLyr* s, uint32_t column, uint32_t row, uint32_t log2)
{
    if (column >= s->miCols || row >= s->miRows)
        return;
    const size_t at = size_t(row) * s->miColsAligned + column;
    ZelVp9ModeInfo* mi = &s->modeInfo[at];
    if (log2 <= 3 || mi->blockLevel == 6 - log2)
    {
        memset(&s->mvs[0][at], 0, sizeof(ZelVp9MvInfo));
        ZelVp9CopyBlockAndModeInfo(mi, &s->mvs[0][at], int32_t(s->miColsAligned), log2, log2);
        return;
    }
    const uint32_t half = 1u << (log2 - 4);
    for (uint32_t k = 0; k < 4; ++k)
        FillIntraTree_(s, column + half * (k & 1), row + half * (k >> 1), log2 - 1);
}

} // namespace

void ZelVp9EncoderAnalyseSuperblock_(ZelVp9EncoderSLyr* s, ZelVp9EncTile* t, ZelVp9EncSbWorkArea* work,
                                     const ZelPaddedImage* reference)
{
    const ZelVp9EncTileJob* job = work->job;
    t->previousMvs = NULL;
    const uint32_t qIndex = s->frameHeader.base.baseQIdx;
    const uint32_t lambda = s->rdMult != NULL ? s->rdMult[qIndex & 255] : 1;
    const uint32_t stride = s->miColsAligned;
    BuildInterPartition_(s, t, work, lambda, reference);
    ZelVp9EncBlockDecision* records = work->records;
    for (uint32_t i = 0; i < 64;)
    {
        uint32_t dx, dy;
        ZCell_(i, &dx, &dy);
        const uint32_t column = t->sbCol * 8u + dx, row = t->sbRow * 8u + dy;
        if (column >= s->miCols || row >= s->miRows)
        {
            ++i;
            continue;
        }
        ZelVp9EncBlockDecision* r = &records[dy * 8 + dx];
        const uint32_t log2 = 6u - r->depth;
        i += 64u >> (2 * r->depth);
        const size_t at = size_t(row) * stride + column;
        ZelVp9ModeInfo* mi = &s->modeInfo[at];
        ZelVp9MvInfo* mv = &s->mvs[0][at];
        memset(mi, 0, sizeof(*mi));
        memset(mv, 0, sizeof(*mv));
        mi->blockLevel = r->depth;
        mi->qIndex = uint8_t(qIndex);
        mi->interpFilter = 3;
        mv->refFrame[0] = 1;
        memset(mi->subModes, ZEL_VP9_ZEROMV, sizeof(mi->subModes));
        if (r->isStatic)
            mi->skip = s->temporalLayer > 0;
        else
        {
            const ZelVp9Mv zero = {0, 0};
            const ZelVp9Mv* above = row > 0 ? CodedVector_(s, column, row - 1) : NULL;
            const ZelVp9Mv* left = column > t->colStart ? CodedVector_(s, column - 1, row) : NULL;
            const ZelVp9Mv nearest = above != NULL ? *above : zero, nearMv = left != NULL ? *left : zero;
            ZelVp9EncMotionRefine_(s, job, column, row, log2, lambda, reference, nearest, nearMv, nearest, r);
            if (r->cost > MotionAccept_(s, qIndex, log2))
            {
                /* the tree codes the luma it decides; its blocks become the pre-pass's intra blocks */
                if (ZelVp9EncFastIntraTree_(s, job, mi, column, row, log2, qIndex) < r->cost)
                {
                    FillIntraTree_(s, column, row, log2);
                    continue;
                }
                memset(mi, 0, sizeof(*mi));
                mi->blockLevel = r->depth;
                mi->qIndex = uint8_t(qIndex);
                mi->interpFilter = 3;
                memset(mi->subModes, ZEL_VP9_ZEROMV, sizeof(mi->subModes));
            }
            for (auto& quarter : mv->mv)
                quarter[0] = r->bestMv;
        }
        ZelVp9EncPredictAnalysisBlock_(job, s->temporalLayer, mi, mv, column, row, log2, log2, reference, &s->source,
                                       s->recon);
        ZelVp9CopyBlockAndModeInfo(mi, mv, int32_t(stride), log2, log2);
    }
}

void ZelVp9EncoderAnalyseTile_(void* data)
{
    ZelVp9EncTileJob* job = static_cast<ZelVp9EncTileJob*>(data);
    ZelVp9EncoderSLyr* s = job->sLyr;
    ZelVp9EncTile* t = job->tile;
    const ZelPaddedImage* reference = job->encoder->prePassRef;
    t->result = ZEL_VP9_RESULT_OK;
    const uint32_t firstSb = t->colStart / 8, endSb = (t->colEnd + 7u) / 8, endRow = (t->rowEnd + 7u) / 8;
    for (uint32_t sbRow = t->rowStart / 8u; sbRow < endRow; ++sbRow)
    {
        for (uint32_t sbCol = firstSb; sbCol < endSb; ++sbCol)
        {
            SetSuperblock_(t, s, sbCol, sbRow);
            ZelVp9EncoderAnalyseSuperblock_(s, t, job->workArea, reference);
        }
        for (uint32_t sbCol = firstSb; sbCol < endSb; ++sbCol)
        {
            SetSuperblock_(t, s, sbCol, sbRow);
            ZelVp9EncoderProjectMotion_(s, t, reference);
        }
    }
    JobEnd_(job, NULL);
}

void ZelVp9EncoderCopyPrePassParams_(ZelVp9EncoderSLyr* p, const ZelVp9EncoderSLyr* l0)
{
    p->pictureType = l0->pictureType;
    p->sceneChangeLevel = l0->sceneChangeLevel;
    p->lowFpsScreen = l0->lowFpsScreen;
    p->startQ = l0->startQ;
    p->temporalLayer = l0->temporalLayer;
    p->intraCodingMode = l0->intraCodingMode;
    p->searchRangeX = l0->searchRangeX;
    p->searchRangeY = l0->searchRangeY;
    p->frameKind = 1;
    p->costMethod = ZEL_VP9_COST_HALF;
    p->subpelSearch = 1;
    p->guided = 0;
    p->segmentIds[3] = 8;
}

void ZelVp9EncoderEncodeTile_(void* data)
{
    ZelVp9EncTileJob* job = static_cast<ZelVp9EncTileJob*>(data);
    ZelVp9EncoderSLyr* s = job->sLyr;
    ZelVp9EncTile* t = job->tile;
    t->result = ZEL_VP9_RESULT_OK;
    const uint32_t firstSb = t->colStart / 8, endSb = (t->colEnd + 7u) / 8, endRow = (t->rowEnd + 7u) / 8;
    for (uint32_t sbRow = t->rowStart / 8u; sbRow < endRow && t->result == ZEL_VP9_RESULT_OK; ++sbRow)
        for (uint32_t sbCol = firstSb; sbCol < endSb && t->result == ZEL_VP9_RESULT_OK; ++sbCol)
        {
            SetSuperblock_(t, s, sbCol, sbRow);
            t->result =
                s->guided
                    ? ZelVp9EncoderEncodeGuidedSuperblock_(s, t, job->workArea, job->encoder->activeRefs)
                    : ZelVp9EncoderEncodeSuperblock_(s, t, job->workArea, job->encoder->activeRefs);
            if (s->pictureType != ZEL_VP9_ENC_KEY_PICTURE)
                ZelVp9EncoderProjectMotion_(s, t, job->encoder->activeRefs[s->temporalRefIndex - 1]);
        }
    JobEnd_(job, NULL);
}

namespace
{

struct LoopFilterHalf_
{
    ZelVp9Encoder* encoder;
    ZelVp9EncoderSLyr* sLyr;
    bool luma;
};

/* One plane group of the layer's deblocking; the second of the two sides to finish opens the barrier
   for both waits. */
void LoopFilterJob_(void* data)
{
    LoopFilterHalf_* job = static_cast<LoopFilterHalf_*>(data);
    ZelVp9EncoderSLyr* s = job->sLyr;
    if (job->luma)
        ZelVp9LoopFilterFrameLuma(0, 0, s->sbCols, s->sbRows, &s->loopFilter, s->recon, s->miCols * 8u,
                                  s->miRows * 8u);
    else
        ZelVp9LoopFilterFrameChroma(0, 0, s->sbCols, s->sbRows, &s->loopFilter, s->recon, s->miCols * 8u,
                                    s->miRows * 8u);
    ZelVp9Encoder* e = job->encoder;
    ZelMutexLock(&e->threadLock);
    const bool last = ++e->barrierCount[0] == 2;
    ZelMutexUnlock(&e->threadLock);
    if (last)
        for (uint32_t k = 0; k < 2; ++k)
            ZelSemaphoreRelease_(&e->barrier[0]);
}

} // namespace

void ZelVp9EncoderLoopFilterSLyr_(ZelVp9Encoder* encoder, ZelVp9EncoderSLyr* sLyr)
{
    if (sLyr->frameHeader.base.loopFilterLevel == 0 || sLyr->recon == NULL)
        return;
    if (encoder->numThreads <= 1 || encoder->threadPool == NULL)
        ZelVp9LoopFilterFrame(0, 0, sLyr->sbCols, sLyr->sbRows, &sLyr->loopFilter, sLyr->recon, sLyr->miCols * 8u,
                              sLyr->miRows * 8u);
    else
    {
        /* luma on the pool while this thread takes chroma */
        LoopFilterHalf_ luma = {encoder, sLyr, true}, chroma = {encoder, sLyr, false};
        encoder->barrierCount[0] = 0;
        ZelVp9EncoderRunJob_(encoder, LoopFilterJob_, &luma);
        LoopFilterJob_(&chroma);
        for (uint32_t k = 0; k < 2; ++k)
            ZelSemaphoreWait(&encoder->barrier[0]);
    }
    sLyr->recon->lumaPadded = 0;
}

namespace
{

/* A layer's share of one frame interval, in bits. */
int64_t FrameBudget_(const ZelVp9Encoder* e, uint32_t spatialIndex)
{
    const ZelVp9RateControl* rc = e->rcs[spatialIndex];
    const int64_t interval = rc->base.frameInterval > 0 ? rc->base.frameInterval : e->frameIntervalNs;
    return int64_t(e->layerKbps[spatialIndex][0]) * 1000 * interval / 1000000000;
}

/* The frames a layer may have the receiver show its last picture again in a row: a fifth of a second's. */
uint32_t LongestRun_(const ZelVp9Encoder* e, const ZelVp9EncoderSLyr* s)
{
    const int64_t interval = s->rc->base.frameInterval > 0 ? s->rc->base.frameInterval : e->frameIntervalNs;
    return interval > 0 && interval < kLongestRepeatNs_ ? uint32_t(kLongestRepeatNs_ / interval) : 1;
}

/* Whether the layer's frame of this picture may be skipped at all. A slot it would refresh must hold an
   earlier picture that later frames can predict from; a picture nothing predicts from has its slot let go
   after the frame. A receiver shows a skipped picture's predecessor still: past a fifth of a second the
   layer codes again, whatever it owes, so that a fall of the target costs motion and quality, never a frozen
   picture. Nor is a first-temporal-layer picture skipped twice in a row: every other picture predicts from
   it, and skipping it again and again left the layer coding only pictures nothing predicts from, against
   one old reference, while the receiver was shown that reference between them. The slot is this picture's:
   a layer above the one deciding has not had its references chosen yet. */
bool MaySkip_(const ZelVp9Encoder* e, const ZelVp9EncoderSLyr* s)
{
    const ZelVp9RateControl* rc = s->rc;
    const uint8_t refresh = RefreshFlags_(s);
    for (uint32_t k = 0; k < ZEL_VP9_REF_SLOTS && s->isReference; ++k)
        if ((refresh >> k & 1) != 0 && (e->refSlots[k] == NULL || !e->refSlots[k]->refMark))
            return false;
    return !rc->keyPicture && rc->repeatRun < LongestRun_(e, s) &&
           !(s->temporalLayer == 0 && rc->baseSkipped);
}

/* Degradation decides on the base layer's q, and a higher layer's rate model cannot go past its largest q: on
   content too dear at that q, a layer above the base skips its pictures until what it spent is back within
   its target, and every layer above it skips with it, as they predict from it. So does the base of several
   layers once degradation has no frame left to drop (a single layer is degradation's alone). The reference
   slots keep the last coded picture, so the receiver decodes on. */
bool GdOn_(const ZelVp9Encoder* e)
{
    const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(e->config);
    const ZelVideoGracefulDegradationConfigContentBody* gdc =
        c != NULL ? ZelVideoGracefulDegradationConfigView(&c->gracefulDegradation) : NULL;
    return gdc != NULL && gdc->enable && e->gd != NULL;
}

/* Whether degradation leaves the layer's frame of this temporal layer to be coded. */
bool LayerActive_(const ZelVp9Encoder* e, uint32_t spatialIndex, uint32_t tl)
{
    return !GdOn_(e) || e->gd->temporalLayerOn[spatialIndex % ZEL_GD_MAX_SPATIAL_LAYERS][tl & 3];
}

bool Guarded_(const ZelVp9Encoder* e, const ZelVp9EncoderSLyr* s, uint32_t spatialIndex)
{
    const ZelGdState* gd = e->gd;
    return GdOn_(e) && s->rc->base.method != 0 &&
           (spatialIndex > 0 || (e->numSLyrs > 1 && gd->temporalLevel >= gd->maxTemporalLevel));
}

/* What the longest repeat pays off: the layer's share of that many frames. */
int64_t RunPays_(const ZelVp9Encoder* e, const ZelVp9EncoderSLyr* s, uint32_t spatialIndex)
{
    return FrameBudget_(e, spatialIndex) * LongestRun_(e, s);
}

/* Whether the layer's frame of this picture is skipped over its target; it reads nothing the layer's own
   frame changes, so a layer above may be asked before its turn. What it owes is paid first with pictures
   nothing predicts from, then with the second temporal layer's, the first's last: the layer's frame rate
   falls evenly instead of its picture standing. The bars are shares of what the longest repeat pays, so that
   a layer whose frames degradation spaced out still reaches its first temporal layer's (at a tenth of a
   second apart, fixed bars of two and four frames' budgets lay above all it could owe). */
bool OverTarget_(const ZelVp9Encoder* e, const ZelVp9EncoderSLyr* s, uint32_t spatialIndex)
{
    if (!Guarded_(e, s, spatialIndex) || !MaySkip_(e, s))
        return false;
    const ZelVp9RateControl* lower = spatialIndex > 0 ? e->rcs[spatialIndex - 1] : NULL;
    if (lower != NULL && lower->repeatRun > 0)
        return true;
    bool aboveMay = true;
    for (uint32_t k = spatialIndex + 1; k < e->numSLyrs && aboveMay; ++k)
        aboveMay = MaySkip_(e, e->sLyrs[k]);
    const int64_t runPays = RunPays_(e, s, spatialIndex);
    const int64_t owedAbove = !s->isReference ? 0 : s->temporalLayer > 0 ? runPays / 3 : 2 * runPays / 3;
    return s->rc->overrunBits > owedAbove && aboveMay;
}

/* Whether a slot's picture may serve a layer as its reference from the layer below: kept, and within VP9's
   2:1 scaling of the layer's size. */
bool InterLayerUsable_(const ZelPaddedImage* picture, const ZelVp9EncoderSLyr* s)
{
    return picture != NULL && picture->refMark && 2 * picture->width >= s->width &&
           2 * picture->height >= s->height;
}

} // namespace

/* A skipped picture is shown as one of its own temporal layer or below, as a receiver given only those has no
   other: the layer's newest kept picture when that qualifies (slot 3 x TL + S holds temporal layer TL), else
   the picture the frame would have predicted from. */
uint32_t ZelVp9EncoderShownSlot_(const ZelVp9Encoder* e, const ZelVp9EncoderSLyr* s)
{
    const uint32_t kept = s->rc != NULL ? s->rc->keptSlot : 0xFFu;
    if (kept < ZEL_VP9_REF_SLOTS && kept / 3 <= s->temporalLayer && e->refSlots[kept] != NULL &&
        e->refSlots[kept]->refMark)
        return kept;
    return s->frameHeader.base.refFrameIdx[0];
}

ZelVp9CodecResult ZelVp9EncoderEncodeLayerFrame_(ZelVp9Encoder* e, ZelVp9EncoderSLyr* s,
                                                 ZelVp9EncoderGetBuffer getBuffer, ZelVp9EncoderPutBuffer putBuffer,
                                                 void* userData, uint32_t spatialIndex, uint32_t* outBits,
                                                 uint32_t* outOverhead)
{
    ZelGdState* gd = e->gd;
    ZelVp9RateControl* rc = s->rc;
    const uint32_t tl = s->temporalLayer;
    const bool gdOn = GdOn_(e);
    const bool guarded = Guarded_(e, s, spatialIndex);
    ZelVp9FrameHeader* h = &s->frameHeader.base;
    const int64_t runPays = RunPays_(e, s, spatialIndex);
    const bool overrun = OverTarget_(e, s, spatialIndex);
    rc->repeatRun = overrun ? rc->repeatRun + 1 : 0;
    if (tl == 0)
        rc->baseSkipped = overrun;
    const bool active = LayerActive_(e, spatialIndex, tl);
    *outBits = 0;
    *outOverhead = 0;
    s->skipped = !active || overrun;

    if (active)
        (void)ZelRCGetFrameQpForVp9(rc, s, e->numTLyrs, gd, spatialIndex, tl);
    /* A key picture's q is set by rule (the start q, or a fixed value raised to the last q + 10), not by the rate
       model pressing against its largest q: it tells nothing of the rate, so only the buffer rule of method 3
       hears of it. */
    if (gdOn && (!rc->keyPicture || rc->base.method == 3))
        ZelGdCalculateNextLevel_(gd, spatialIndex, tl, &rc->base);
    if (s->skipped)
    {
        /* the picture handed out for the frame is not kept */
        uint32_t unused = 0;
        ZelVp9RefreshReferenceSlots(e->refSlots, s->recon, 0, NULL, &unused, &e->alignedAllocator);
    }
    if (active && overrun)
    {
        /* The receiver is shown a kept picture of the layer again, at the layer's size, in one byte: frame
           marker, profile 0, show_existing_frame and the slot. The bits were spent already, so no other layer
           is given them. */
        uint32_t ignored = 0;
        ZelDataBuffer* output = getBuffer(0, &ignored, userData);
        if (output == NULL)
            return ZEL_VP9_RESULT_OUTPUT_CALLBACK_NO_MEMORY;
        output->data[0] = uint8_t(0x88 | (ZelVp9EncoderShownSlot_(e, s) & 7));
        ZelDataBufferSetSize(output, 1);
        /* the layer whose motion is the previous frame's names the buffer's layer; with several spatial
           layers nothing predicts motion from it */
        e->previousMvs = s->mvs[0];
        putBuffer(0, output, userData);
        *outOverhead = e->overheadCallback != NULL ? e->overheadCallback(userData) : s->packetOverheadBits;
        *outBits = 8;
        rc->overrunBits += int64_t(*outBits) + *outOverhead;
        return ZEL_VP9_RESULT_OK;
    }
    if (!active)
    {
        /* charged as the last coded layer frame, which the receiver sees repeated */
        *outBits = 8 * e->tileWriters[0]->bitstream.bytePos;
        if (rc->base.method == 3)
        {
            rc->base.pendingFrames += 1;
            rc->base.pendingSkippedFrames += 1;
            rc->base.pendingBits += int32_t(*outBits);
        }
        else
        {
            ZelRateControl* records[3] = {};
            for (uint32_t k = 0; k < e->numSLyrs && k < 3; ++k)
                records[k] = &e->rcs[k]->base;
            ZelRCAllocateTemporalBits(&rc->base, int32_t(e->numTLyrs), int32_t(spatialIndex), 0);
            ZelGdRebalanceBuffers_(gd, records, e->numSLyrs, spatialIndex, tl);
        }
        return ZEL_VP9_RESULT_OK;
    }
    /* predictions reach past the edges of the lower layer's picture and of the references */
    if (s->lower != NULL && s->lower->recon != NULL && !s->lower->recon->lumaPadded)
        ZelPaddedImagePadBorders(s->lower->recon);
    for (ZelPaddedImage* reference : e->activeRefs)
        if (reference != NULL && !reference->lumaPadded)
            ZelPaddedImagePadBorders(reference);
    /* the motion projection measures vectors on the upper layer's picture of this layer's reference */
    ZelPaddedImage* last = s->temporalRefIndex > 0 ? e->activeRefs[s->temporalRefIndex - 1] : NULL;
    for (ZelPaddedImage* reference : {last, e->prePassRef})
    {
        ZelPaddedImage* upper = reference != NULL ? static_cast<ZelPaddedImage*>(reference->codecPointer) : NULL;
        if (upper != NULL && !upper->lumaPadded)
            ZelPaddedImagePadBorders(upper);
    }
    /* q index 0 would make the frame lossless, which needs the Walsh-Hadamard transform the residual coder
       does not have */
    s->header.baseQIndex = uint8_t(rc->base.qp < 1 ? 1 : rc->base.qp > 255 ? 255 : rc->base.qp);
    h->baseQIdx = s->header.baseQIndex;
    const bool key = s->pictureType == ZEL_VP9_ENC_KEY_PICTURE;
    s->rdMult = key ? ZelVp9EncRdMultKey : ZelVp9EncRdMultInter;

    uint32_t ignored = 0;
    ZelDataBuffer* output = getBuffer(0, &ignored, userData);
    if (output == NULL)
        return ZEL_VP9_RESULT_OUTPUT_CALLBACK_NO_MEMORY;
    ZelVp9EncoderSetSegmentation_(s);
    ZelVp9MvInfo* swap = s->mvs[0];
    s->mvs[0] = s->mvs[1];
    s->mvs[1] = swap;
    ZelVp9EncoderSetLoopFilter_(s);
    h->txMode = h->frameType == 0 ? 2 : 1;
    h->largestTxSize = h->txMode;

    /* the pre-pass decides the half-size picture first, and layer 0 starts from its decisions */
    ZelVp9EncoderSLyr* prePass = e->prePassLyr;
    const bool prePassRuns = spatialIndex == 0 && e->prePassActive && prePass != NULL && !key &&
                             e->prePassRef != NULL && e->prePassRef->refMark && prePass->recon != NULL;
    s->guided = spatialIndex > 0 ? s->intraCodingMode == ZEL_INTRA_CODING_BASE_ONLY : prePassRuns;
    if (prePassRuns)
    {
        s->lower = prePass;
        prePass->rdMult = s->rdMult;
        prePass->frameHeader.base.baseQIdx = h->baseQIdx;
        prePass->frameHeader.base.interpFilter = h->interpFilter;
        prePass->temporalLayer = s->temporalLayer;
        /* no transform above 8x8 in the pre-pass */
        prePass->frameHeader.base.txMode = 1;
        ZelVp9EncoderSetUpTiles_(e, prePass, NULL, e->sbWork, e->ctxCache);
        RunPhase_(e, prePass, ZelVp9EncoderAnalyseTile_, true);
    }
    const ZelVp9MvInfo* previousMvs = s->frameHeader.base.errorResilientMode == 0 && e->numSLyrs == 1 &&
                                              !e->lastFrame.intraOnly
                                          ? e->previousMvs
                                          : NULL;
    ZelVp9EncoderSetUpTiles_(e, s, previousMvs, e->sbWork, e->ctxCache);
    RunPhase_(e, s, ZelVp9EncoderEncodeTile_, true);
    for (uint32_t k = 0; k < (1u << s->log2TileCols); ++k)
        if (e->tileWriters[k]->result != ZEL_VP9_RESULT_OK)
        {
            ZelDataBufferSetSize(output, 0);
            putBuffer(0, output, userData);
            return e->tileWriters[k]->result;
        }

    const ZelVp9CodecResult written = ZelVp9EncoderCountAndWriteTiles_(e, s, output);
    if (written != ZEL_VP9_RESULT_OK)
    {
        putBuffer(0, output, userData);
        return written;
    }
    const uint32_t total = output->size;
    for (uint32_t k = 0; k < (1u << s->log2TileCols); ++k)
        rc->base.mbQpSum += int32_t(e->tileWriters[k]->qIndexSum);

    uint32_t retiredCount = 0;
    ZelPaddedImage* retired[ZEL_VP9_POOL_MAX_PICTURES];
    ZelVp9RefreshReferenceSlots(e->refSlots, s->recon, h->refreshFrameFlags, retired, &retiredCount,
                                &e->alignedAllocator);
    for (uint32_t k = 0; k < ZEL_VP9_REF_SLOTS && s->isReference; ++k)
        if ((h->refreshFrameFlags >> k & 1) != 0)
        {
            rc->keptSlot = uint8_t(k);
            break;
        }
    e->previousMvs = s->mvs[0];
    /* saves nothing while refresh_frame_context is 0, which is all the encoder writes */
    ZelVp9AdaptProbs(&e->savedProbabilities[h->frameContextIdx & 3], &e->probabilities, &e->frameCounts, h,
                     e->lastFrame.frameType);
    ZelVp9SaveLastFrameInfo(&e->lastFrame, h, s->width, s->height);
    putBuffer(0, output, userData);
    *outOverhead = e->overheadCallback != NULL ? e->overheadCallback(userData)
                                               : (1u << s->log2TileCols) * s->packetOverheadBits;
    *outBits = 8 * total;
    /* a key picture's cost is the rate model's to spread; skipping after it would leave the layer still */
    if (guarded && !key)
    {
        rc->overrunBits += int64_t(*outBits) + *outOverhead;
        /* Owing more than the longest repeat pays off would freeze the layer again and again: the rest is the
           rate model's, which answers with its q. At its largest q it cannot, so the layer keeps a second
           repeat's worth to pay with skips. */
        const int64_t owed = rc->base.qp >= rc->base.qpMax ? 2 * runPays : runPays;
        if (rc->overrunBits > owed)
        {
            const int64_t level = int64_t(rc->base.bufferFullness) + (rc->overrunBits - owed);
            const int64_t top = 2 * int64_t(rc->base.bufferSize);
            rc->base.bufferFullness = int32_t(level < top ? level : top);
            rc->overrunBits = owed;
        }
    }
    (void)ZelVp9RcUpdate(rc, s, spatialIndex, gd != NULL ? gd->temporalLevel : 0, *outBits, 0, *outOverhead);
    return ZEL_VP9_RESULT_OK;
}

namespace
{

void CopyPlane_(const uint8_t* from, uint32_t fromPitch, uint8_t* to, uint32_t toPitch, uint32_t width,
                uint32_t height)
{
    for (uint32_t r = 0; r < height; ++r)
        memcpy(to + size_t(r) * toPitch, from + size_t(r) * fromPitch, width);
}

int Category_()
{
    return ZelVp9EncoderStsLogCategory();
}

uint32_t Entry_(const ZelVector<uint32_t>& v, uint32_t j)
{
    const uint32_t n = ZelVectorSize(&v);
    return n == 0 ? 0 : v.begin[j < n ? j : n - 1];
}

/* Five times the codec's largest q bounds the drop thresholds; a configured value too large for that is no
   bound rather than a wrapped one. */
int32_t GdLimit_(const ZelVideoRateControllerContentBody* rcc)
{
    const uint64_t limit = rcc != NULL && rcc->codecMaxQp != 0 ? 5 * uint64_t(rcc->codecMaxQp) : INT32_MAX;
    return int32_t(limit < INT32_MAX ? limit : INT32_MAX);
}

/* The degradation thresholds of spatial layer k, drop-one and drop-two at most limit. */
void SetGdThresholds_(ZelGdState* gd, uint32_t k, int32_t dropOne, int32_t dropTwo, int32_t lower, int32_t limit)
{
    ZelGdSetDropOneLevelQp(gd, k, dropOne < limit ? dropOne : limit, 5, 250);
    ZelGdSetDropTwoLevelsQp(gd, k, dropTwo < limit ? dropTwo : limit, 5, 250);
    ZelGdSetRaiseQp(gd, k, lower, 5, 245);
}

/* The filters and degradation settings of this frame. Screen content at the adaptive frame rate's low
   rate is neither filtered nor refreshed, and screen content is never degraded. */
void FrameSwitches_(ZelVp9Encoder* e)
{
    const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(e->config);
    ZelVp9RateControl* top = e->rcs[e->numSLyrs - 1];
    top->base.spatialFilterMode = 0;
    if (!c->synthetic || e->afr->highFrameRate != 0)
    {
        const uint8_t* on = ZelTemporalFilterGetOn(&c->temporalFilter);
        e->temporalFilterActive = on != NULL && *on;
        top->base.spatialFilterMode = int32_t(c->spatialFilter);
        const ZelVideoBackgroundRefreshContentBody* br = ZelVideoBackgroundRefreshView(&c->backgroundRefresh);
        e->backgroundRefreshActive = br != NULL && br->qpStep != 0;
    }
    else
        e->temporalFilterActive = e->backgroundRefreshActive = 0;
    const ZelVideoGracefulDegradationConfigContentBody* gdc =
        ZelVideoGracefulDegradationConfigView(&c->gracefulDegradation);
    if (gdc == NULL)
        return;
    if (c->synthetic)
    {
        /* screen content is never dropped, whatever level camera content left */
        e->gd->enable = 0;
        if (gdc->enable)
        {
            ZelVideoGracefulDegradationConfigContentBody* edit =
                ZelVideoGracefulDegradationConfigEdit(&ZelVp9EncoderConfigEdit(e->config)->gracefulDegradation);
            if (edit != NULL)
                edit->enable = 0;
            /* writing made the configuration exclusive: the layers' links follow it */
            ZelVp9EncoderRelinkSLyrs_(e);
        }
        return;
    }
    e->gd->enable = gdc->enable ? 1 : 0;
    /* the deepest frame-dropping level (1 keeps every second frame, 3 every fourth); the state has none past 3 */
    ZelGdSetMaxTemporalLevel(e->gd, int32_t(gdc->lowestTemporalLevel < 3 ? gdc->lowestTemporalLevel : 3));
    if (gdc->automaticParameterControl)
        return;
    for (uint32_t k = 0; k < 3; ++k)
    {
        const ZelVideoRateControllerContentBody* rcc =
            ZelVideoRateControllerView(k < e->numSLyrs ? e->sLyrs[k]->rateController : e->sLyrs[0]->rateController);
        const int32_t limit = GdLimit_(rcc);
        SetGdThresholds_(e->gd, k, int32_t(Entry_(gdc->tblDropOneLevelQpThreshold, k)),
                         int32_t(Entry_(gdc->tblDropTwoLevelsQpThreshold, k)),
                         int32_t(Entry_(gdc->tblQpLowerThreshold, k)), limit);
    }
}

} // namespace

uint32_t ZelVp9EncoderLargestQ_(uint32_t targetKbps, uint32_t nominalKbps, uint32_t highKbps, ZelBool highFrameRate)
{
    static constexpr uint32_t kSteps[10] = {88, 77, 68, 60, 53, 46, 41, 36, 32, 28};
    const uint32_t reference = highFrameRate ? nominalKbps : nominalKbps * 10 / 13 > 50 ? nominalKbps * 10 / 13 : 50;
    const uint32_t cap = highFrameRate ? 225 : 205;
    if (targetKbps < reference)
        return 240;
    /* an estimate that leaves no room above the reference takes the cap */
    if (highKbps <= reference)
        return cap;
    const int64_t p = int64_t(targetKbps - reference) * 100 / (highKbps - reference);
    uint32_t steps = 0;
    while (p <= 40 && steps < 10 && int64_t(kSteps[steps]) >= p * 10 / 4 - 12)
        ++steps;
    return 185 + steps < cap ? 185 + steps : cap;
}

const ZelVideoFrame* ZelVp9EncoderPrepareInput_(ZelVp9Encoder* e, const ZelVideoFrame* frame)
{
    const uint32_t width = ZelVideoFrameGetWidth(frame), height = ZelVideoFrameGetHeight(frame);
    const uint32_t codedWidth = (width + 15) & ~15u, codedHeight = (height + 15) & ~15u;
    ZelVideoFrame* use = const_cast<ZelVideoFrame*>(frame);
    uint32_t valid = 0;
    if (!ZelVideoFrameHasRoom(frame, codedWidth, codedHeight))
    {
        if (e->inputFrameBuilt && (ZelVideoFrameGetWidth(&e->inputFrame) != codedWidth ||
                                   ZelVideoFrameGetHeight(&e->inputFrame) != codedHeight))
        {
            ZelVideoFrameDestruct(&e->inputFrame);
            e->inputFrameBuilt = 0;
        }
        if (!e->inputFrameBuilt)
        {
            if (ZelVideoFrameConstruct(&e->inputFrame, ZEL_MEDIAFORMAT_I420, codedWidth, codedHeight, NULL, 0, NULL,
                                       e->allocator) == NULL)
                return NULL;
            e->inputFrameBuilt = 1;
        }
        for (uint32_t i = 0; i < 3; ++i)
            CopyPlane_(ZelVideoFrameGetPlaneData(frame, i), ZelVideoFrameGetPlanePitch(frame, i),
                       ZelVideoFrameGetPlaneData(&e->inputFrame, i), ZelVideoFrameGetPlanePitch(&e->inputFrame, i),
                       i == 0 ? width : width / 2, i == 0 ? height : height / 2);
        use = &e->inputFrame;
    }
    else
    {
        /* samples the producer already padded count as picture */
        ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(frame);
        const uint32_t* padding =
            impl != NULL ? ZelPropertiesGetUintCStr(&impl->media.properties, "lumaPadding") : NULL;
        valid = padding != NULL ? *padding : 0;
    }
    const uint32_t w = width + valid < codedWidth ? width + valid : codedWidth;
    const uint32_t h = height + valid < codedHeight ? height + valid : codedHeight;
    for (uint32_t i = 0; i < 3; ++i)
        ZelVideoExtendPlane(ZelVideoFrameGetPlaneData(use, i), ZelVideoFrameGetPlanePitch(use, i),
                             i == 0 ? w : (w + 1) / 2, i == 0 ? h : (h + 1) / 2, i == 0 ? codedWidth : codedWidth / 2,
                             i == 0 ? codedHeight : codedHeight / 2);
    return use;
}

static int32_t ZelVp9Q20Percent_(uint32_t percent)
{
    return int32_t((uint64_t(percent) << 20) / 100);
}

ZelVp9CodecResult ZelVp9EncoderSetSLyrFrameParams_(ZelVp9EncoderSLyr* s, ZelVp9Encoder* e, uint32_t i,
                                                   uint32_t request, uint32_t rateHint, int64_t frameInterval)
{
    if (e->reconfigured)
        request = ZEL_VP9_ENC_KEY_PICTURE;
    const bool key = request == ZEL_VP9_ENC_KEY_PICTURE;
    s->pictureType = key ? ZEL_VP9_ENC_KEY_PICTURE : 0;
    ZelVp9RateControl* rc = s->rc;
    const ZelVideoRateControllerContentBody* rcc = ZelVideoRateControllerView(s->rateController);
    const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(e->config);
    const ZelVideoGracefulDegradationConfigContentBody* gdc =
        ZelVideoGracefulDegradationConfigView(&c->gracefulDegradation);
    s->lowFpsScreen = c->synthetic && e->afr->highFrameRate == 0;
    /* screen content paced by the adaptive frame rate is budgeted at the rate it is coded at */
    const ZelVideoAdaptiveFrameRateConfigContentBody* afrc =
        ZelVideoAdaptiveFrameRateConfigView(&c->adaptiveFrameRate);
    rc->base.frameInterval = c->synthetic && afrc != NULL && afrc->enable && e->afr->frameInterval > 0
                                 ? e->afr->frameInterval
                                 : frameInterval;
    /* a hint of 1 gives the base temporal layer half its budget */
    rc->base.halveBaseTarget = int32_t(rateHint);
    rc->base.targetRate = e->layerKbps[i][0] * 1000u;
    rc->lowRateScreen = s->lowFpsScreen;
    if (rcc != NULL)
    {
        const uint32_t shares = ZelVectorSize(&rcc->bitAllocationRatioPercent);
        if (shares > 0)
            rc->base.configuredWeights[0] = rc->base.configuredWeights[1] =
                ZelVp9Q20Percent_(rcc->bitAllocationRatioPercent.begin[0]);
        if (shares >= 3)
            rc->base.configuredWeights[2] = ZelVp9Q20Percent_(rcc->bitAllocationRatioPercent.begin[2]);
        if (shares >= 4)
            rc->base.configuredWeights[3] = ZelVp9Q20Percent_(rcc->bitAllocationRatioPercent.begin[3]);
        rc->base.maxTl0Weight = ZelVp9Q20Percent_(rcc->atbaMaxTl0Percentage);
        rc->base.atba = rcc->atba;
        rc->base.method = int32_t(rcc->method);
        /* a new starting q restarts the layer there */
        const int32_t startQ = int32_t(rcc->qpMax > 37 ? rcc->qpInit : 5 * rcc->qpInit);
        if (startQ != s->startQ)
        {
            s->startQ = s->currentQ = startQ;
            rc->base.qp = rc->base.startQp = rc->base.qpInit = startQ;
        }
        const int32_t scale = rcc->qpMax > 37 ? 1 : 5;
        if (!rcc->automaticMinMaxQpControl || s->lowFpsScreen)
        {
            rc->base.qpMin = int32_t(rcc->qpMin) * scale;
            rc->base.qpMax = int32_t(rcc->qpMax) * scale;
        }
        else if (i > 0)
        {
            rc->base.qpMin = e->rcs[i - 1]->base.qpMin;
            rc->base.qpMax = e->rcs[i - 1]->base.qpMax;
        }
        else
        {
            const ZelBool high = gdc != NULL && gdc->frameRatePreference == ZEL_FRAME_RATE_PREFERENCE_HIGH;
            rc->base.qpMax = int32_t(ZelVp9EncoderLargestQ_(e->layerKbps[0][0], s->nominalKbps, s->highKbps, high));
            rc->base.qpMin = 75;
        }
        /* degradation starts where the rate model asks for more than the largest q it may use */
        if (i == 0 && gdc != NULL && gdc->automaticParameterControl)
        {
            const int32_t limit = GdLimit_(rcc);
            const int32_t largest = rc->base.qpMax;
            for (uint32_t k = 0; k < 3; ++k)
            {
                const int32_t q = largest + (k == 2 ? 2 : 0);
                SetGdThresholds_(e->gd, k, q, q + 35, largest - 35, limit);
            }
        }
    }
    rc->base.qpInit = s->startQ;
    s->currentQ = s->startQ;
    rc->keyPicture = key;
    if (key && i == 0)
        memset(e->refSlots, 0, sizeof(e->refSlots));
    ZelPaddedImage* recon = ZelVp9FramePoolGetEncodeFrame(&s->temporalState, e->numTLyrs, key ? ZEL_TRUE : ZEL_FALSE);
    if (recon == NULL)
    {
        return ZEL_VP9_RESULT_NO_RECON_BUFFER;
    }
    recon->lumaPadded = 0;
    s->recon = recon;
    s->temporalLayer = recon->temporalClass;
    s->isReference = recon->isReference;
    if (s->temporalLayer == 0)
        s->tl0SinceIntra = key ? 0 : s->tl0SinceIntra + 1;
    /* the cheapest operating mode neither counts symbols nor updates probabilities */
    const ZelVideoOperatingModeContentBody* mode =
        ZelVideoOperatingModeView(&ZelVp9EncoderConfigView(e->config)->currentOperatingMode);
    s->frameKind = mode != NULL && mode->complexity == ZEL_OPMODE_LOW && mode->framerate == ZEL_OPMODE_HIGH ? 3 : 1;
    s->costMethod = ZEL_VP9_COST_HALF;
    const ZelVideoEncoderTemporalLayerConfigContentBody* tlc =
        ZelVideoEncoderTemporalLayerConfigView(ZelVp9EncoderConfigGetTemporalLayer(e->config, i, s->temporalLayer));
    const ZelVideoMeConfigContentBody* me = tlc != NULL ? ZelVideoMeConfigView(&tlc->MeConfig) : NULL;
    s->intraCodingMode = tlc != NULL ? tlc->intraCodingMode : ZEL_INTRA_CODING_FULL;
    /* the base layer searches; the layers above start from the motion below them */
    s->searchRangeX = s->searchRangeY = 2;
    if (i == 0)
    {
        s->searchRangeX = int16_t(me != NULL ? std::min<uint32_t>(me->searchRangeX, 64) : 16);
        s->searchRangeY = int16_t(me != NULL ? std::min<uint32_t>(me->searchRangeY, 64) : 16);
    }
    const bool topOfSlowScreen = s->lowFpsScreen && i + 1 == e->numSLyrs;
    s->subpelSearch = !(me != NULL && me->accuracyMode == ZEL_ME_ACCURACY_INT_PEL) && !topOfSlowScreen;
    /* without a scene-change detection every picture counts as changed */
    s->sceneChangeLevel = 1;
    ZelVp9FrameHeader* h = &s->frameHeader.base;
    if (key)
    {
        ZelVp9EncoderSLyrForceIntra_(s);
        h->frameType = s->header.frameType;
        h->intra = s->header.intraOnly;
        h->errorResilientMode = 1;
    }
    else
    {
        h->frameType = 1;
        h->intra = 0;
        h->errorResilientMode = e->numSLyrs == 1 ? s->temporalLayer + 1 < e->numTLyrs : i == 0;
    }
    h->showFrame = 1;
    h->resetFrameContext = 0;
    h->refreshFrameContext = 0;
    h->frameParallelDecodingMode = 1;
    h->frameContextIdx = 0;
    if (h->errorResilientMode)
    {
        for (ZelVp9ProbContext& saved : e->savedProbabilities)
            saved = ZelVp9DefaultProbContext;
        ZelVp9SetupPastIndependence(h);
    }
    ZelVp9ClearCounts(&e->frameCounts);
    s->packetOverheadBits = e->packetOverheadBits[i][s->temporalLayer < 3 ? s->temporalLayer : 2];
    return ZEL_VP9_RESULT_OK;
}

/* The picture the analysis measures motion against: the lowest internal layer's own earlier picture, so the
   pre-pass layer's when it runs. Its margins are read by the displaced SADs and the quarter-size copy. */
static ZelPaddedImage* AnalysisReference_(ZelVp9Encoder* e, bool afterTl1)
{
    const ZelVp9EncoderSLyr* p = e->prePassLyr;
    ZelPaddedImage* ref = e->prePassActive && p != NULL && p->temporalState.count >= 3
                              ? p->temporalState.pictures[afterTl1 ? 1 : 0]
                              : e->refSlots[afterTl1 ? 3 : 0];
    if (ref == NULL || ref->refMark == 0)
        return NULL;
    if (ref->lumaPadded == 0)
        ZelPaddedImagePadBorders(ref);
    return ref;
}

ZelVp9CodecResult ZelVp9EncoderEncodeFromVideoFrame(ZelVp9Encoder* e, const uint32_t* requests,
                                                    const ZelVideoFrame* frame, ZelVp9EncoderGetBuffer getBuffer,
                                                    ZelVp9EncoderPutBuffer putBuffer, void* userData,
                                                    const uint32_t* rateHints)
{
    ZelMutexLock(&e->lock);
    /* Read under the lock: a new configuration clears it while the layers are rebuilt. */
    if (!e->configured)
    {
        ZelMutexUnlock(&e->lock);
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error! Encoder not constructed/configured correctly.");
        return ZEL_VP9_RESULT_INVALID_CODEC;
    }
    if (frame == NULL || ZelVideoFrameGetFormat(frame) != ZEL_MEDIAFORMAT_I420)
    {
        ZelMutexUnlock(&e->lock);
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error! Input frame is not I420 format.");
        return ZEL_VP9_RESULT_NOT_I420;
    }
    const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(e->config);
    ZelGdState* gd = e->gd;
    ZelRateControl* records[3] = {};
    for (uint32_t k = 0; k < e->numSLyrs && k < 3; ++k)
        records[k] = &e->rcs[k]->base;
    ZelVp9EncoderSLyr* l0 = e->sLyrs[0];
    /* the state's own switch, which follows the configuration once a frame is coded */
    const bool skip = gd->enable && ZelGdGetSkipFrame_(gd) && !e->reconfigured;
    ZelGdPushHistory(gd, skip ? 0 : 1);
    gd->frameDropped = skip;
    ZelVp9CodecResult result = ZEL_VP9_RESULT_OK;
    /* layers given a reconstruction picture for this frame, and those of them coded */
    uint32_t handed = 0, coded = 0;
    /* the long-term average takes only TL0 frames; a frame not coded counts as TL0 */
    uint32_t averagedTl = 0;
    /* every layer earns its share of every input frame, coded or not; at most one coded frame's budget is
       saved up (degradation may code one input frame of several), so that a layer long under its target
       cannot burst */
    for (uint32_t k = 0; k < e->numSLyrs; ++k)
    {
        ZelVp9RateControl* layer = e->rcs[k];
        const int64_t budget = int64_t(e->layerKbps[k][0]) * 1000 * e->frameIntervalNs / 1000000000;
        const int64_t saved = FrameBudget_(e, k) > budget ? FrameBudget_(e, k) : budget;
        layer->overrunBits = layer->overrunBits - budget > -saved ? layer->overrunBits - budget : -saved;
    }
    if (skip)
    {
        uint32_t rates[3] = {};
        for (uint32_t k = 0; k < e->numSLyrs && k < 3; ++k)
            rates[k] = e->layerKbps[k][0];
        ZelGdDropBookkeeping_(gd, records, e->numSLyrs, rates, e->frameIntervalNs);
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "GD - skipping a frame");
    }
    const ZelVideoAdaptiveFrameRateConfigContentBody* afrc = ZelVideoAdaptiveFrameRateConfigView(&c->adaptiveFrameRate);
    /* a static screen is coded at the adaptive frame rate's low rate */
    const bool afrSkip = !skip && c->synthetic && afrc != NULL && afrc->enable &&
                         ZelAfrGetSkipFrame_(e->afr, e->frameIntervalNs, afrc->lowFps) && !e->reconfigured;
    if (!skip && !afrSkip)
    {
        /* after the rate decision, which may have switched the rate this frame is coded at */
        FrameSwitches_(e);
        c = ZelVp9EncoderConfigView(e->config);
        int64_t interval = ZelGdScaleInterval(gd, e->frameIntervalNs);
        interval = interval < 1000000000 ? interval : 1000000000;
        if (c->temporalMode == 3 && l0->temporalState.patternState == 0)
            e->numTLyrs = interval < 90909091 ? 3 : 2;
        const ZelVideoFrame* prepared = ZelVp9EncoderPrepareInput_(e, frame);
        if (prepared == NULL)
            result = ZEL_VP9_RESULT_NO_MEMORY;
        if (result == ZEL_VP9_RESULT_OK)
            ZelVp9EncoderCalculateBitrate_(e);
        bool afterTl1 = false;
        for (uint32_t i = 0; result == ZEL_VP9_RESULT_OK && i < e->numSLyrs; ++i)
        {
            result = ZelVp9EncoderSetSLyrFrameParams_(e->sLyrs[i], e, i, requests != NULL ? requests[i] : 0,
                                                      rateHints != NULL ? rateHints[i] : 0, interval);
            handed += result == ZEL_VP9_RESULT_OK;
        }
        if (result == ZEL_VP9_RESULT_OK)
        {
            /* a TL2 frame after the pattern's TL1 frame is analysed against it */
            afterTl1 = l0->temporalLayer == 2 && l0->temporalState.patternState != 2;
            if (l0->pictureType != ZEL_VP9_ENC_KEY_PICTURE)
                e->activeRefs[0] = AnalysisReference_(e, afterTl1);
            e->reconfigured = 0;
            ZelVp9EncoderAnalyseFrame_(e, prepared);
            /* a scene cut the analysis found turns the picture into a key picture */
            for (uint32_t i = 0; i < e->numSLyrs; ++i)
            {
                ZelVp9EncoderSLyr* s = e->sLyrs[i];
                ZelVp9FrameHeader* h = &s->frameHeader.base;
                if (s->pictureType != ZEL_VP9_ENC_KEY_PICTURE || s->rc->keyPicture)
                    continue;
                h->frameType = s->header.frameType;
                h->intra = s->header.intraOnly;
                h->errorResilientMode = 1;
                ZelVp9SetupPastIndependence(h);
                s->rc->keyPicture = 1;
                if (i == 0)
                    memset(e->refSlots, 0, sizeof(e->refSlots));
                ZelVp9FramePoolReleaseAll(&s->temporalState, s->recon);
            }
            const uint32_t tl = l0->temporalLayer, phase = l0->temporalState.patternState;
            averagedTl = tl;
            e->patternDistance = tl == 0 ? 4 : tl == 1 ? 2 : phase != 0 ? 1 : 3;
            ZelVp9EncoderSLyr* p = e->prePassLyr;
            if (e->prePassActive && p != NULL && p->temporalState.count >= 3)
            {
                ZelVp9EncoderCopyPrePassParams_(p, l0);
                p->recon = p->temporalState.pictures[2];
                p->recon->codecPointer = l0->recon;
                e->prePassRef = p->temporalState.pictures[afterTl1 ? 1 : 0];
                if (tl == 0)
                    p->tl0SinceIntra = l0->pictureType == ZEL_VP9_ENC_KEY_PICTURE ? 0 : p->tl0SinceIntra + 1;
            }
        }
        /* the motion search measures its SADs in the lowest analysed layer */
        const ZelVp9EncoderSLyr* searched = e->prePassActive && e->prePassLyr != NULL ? e->prePassLyr : l0;
        for (uint32_t i = 0; result == ZEL_VP9_RESULT_OK && i < e->numSLyrs; ++i)
        {
            ZelVp9EncoderSLyr* s = e->sLyrs[i];
            ZelVp9FrameHeader* h = &s->frameHeader.base;
            /* each reconstruction names the same frame's picture of the layer above, where the motion
               projected from a later frame that predicts from it is measured */
            s->recon->codecPointer = i + 1 < e->numSLyrs ? e->sLyrs[i + 1]->recon : NULL;
            /* a picture nothing predicts from is reconstructed only where a layer above still needs it */
            s->reconstructOff = !s->isReference && !c->reconstructAllTemporalLayers && i + 1 == e->numSLyrs && i > 0;
            ZelVp9EncoderSetSLyrReferences_(s, s->temporalState.patternState);
            /* Above a layer skipped over its target the lower picture of this frame was never kept. A frame
               skipped with it needs no references; one that codes predicts from the lower layer's older
               picture, or, where there is none within 2:1, from its own. */
            const bool aboveSkipped = i > 0 && e->sLyrs[i - 1]->skipped && e->rcs[i - 1]->repeatRun > 0;
            const bool needsRefs =
                !aboveSkipped || (LayerActive_(e, i, s->temporalLayer) && !OverTarget_(e, s, i));
            if (aboveSkipped && needsRefs && !InterLayerUsable_(e->refSlots[h->refFrameIdx[1] & 7], s))
                h->refFrameIdx[1] = h->refFrameIdx[0];
            if (h->frameType != 0 && needsRefs &&
                ZelVp9BuildActiveRefs(e->activeRefs, e->refSlots, h->refFrameIdx) != 0)
            {
                result = ZEL_VP9_RESULT_MISSING_REF;
                break;
            }
            /* the frame as the analysis left it: its temporal layer may have become TL0 on a scene cut */
            const ZelVideoEncoderTemporalLayerConfigContentBody* tlc = ZelVideoEncoderTemporalLayerConfigView(
                ZelVp9EncoderConfigGetTemporalLayer(e->config, i, s->temporalLayer));
            s->rc->qpDelta = tlc != NULL ? tlc->qpDelta : 0;
            s->rc->sceneLevel = s->sceneChangeLevel;
            s->rc->sadSum = e->frameSad;
            s->rc->sadBlocks = searched->mbCount;
            e->probabilities = e->savedProbabilities[h->frameContextIdx & 3];
            uint32_t bits = 0, overhead = 0;
            result = ZelVp9EncoderEncodeLayerFrame_(e, s, getBuffer, putBuffer, userData, i, &bits, &overhead);
            coded += result == ZEL_VP9_RESULT_OK;
            /* a picture nothing predicts from is deblocked only when every temporal layer is to be
               reconstructed */
            if (result == ZEL_VP9_RESULT_OK && !s->skipped &&
                (s->isReference || c->reconstructAllTemporalLayers))
                ZelVp9EncoderLoopFilterSLyr_(e, s);
            ZelPaddedImageMarkQuarterStale(s->recon);
        }
        ZelVp9EncoderSLyr* p = e->prePassLyr;
        if (result == ZEL_VP9_RESULT_OK && e->prePassActive && p != NULL && p->recon != NULL &&
            l0->temporalLayer < 2 && p->temporalState.count >= 3)
        {
            /* the pre-pass picture of a TL0 or TL1 frame is the next pre-pass reference of its layer; a key
               picture's is its source */
            ZelPaddedImage* recon = p->recon;
            if (l0->pictureType == ZEL_VP9_ENC_KEY_PICTURE)
                for (uint32_t r = 0; r < p->height; ++r)
                    memcpy(recon->luma + ptrdiff_t(r) * recon->lumaStride,
                           p->source.luma + ptrdiff_t(r) * p->source.lumaStride, p->width);
            recon->lumaPadded = 0;
            ZelPaddedImagePadBorders(recon);
            ZelPaddedImageMarkQuarterStale(recon);
            recon->refMark = 1;
            ZelPaddedImage** pictures = p->temporalState.pictures;
            ZelPaddedImage* replaced = pictures[l0->temporalLayer];
            pictures[l0->temporalLayer] = recon;
            pictures[2] = replaced;
            replaced->lumaPadded = 0;
            replaced->refMark = 0;
            p->recon = NULL;
        }
        if (result == ZEL_VP9_RESULT_OK)
        {
            const uint32_t tl = l0->temporalLayer;
            const uint32_t first = c->temporalMode == 2 && tl == 1 ? 3 : c->temporalMode == 3 && tl == 2 ? 6 : 8;
            const uint32_t last = first == 3 ? 6 : 8;
            /* a released picture that no other slot holds returns to its pool */
            for (uint32_t k = first; k < last; ++k)
            {
                ZelPaddedImage* picture = e->refSlots[k];
                e->refSlots[k] = NULL;
                bool held = picture == NULL;
                for (uint32_t j = 0; j < ZEL_VP9_REF_SLOTS && !held; ++j)
                    held = e->refSlots[j] == picture;
                if (!held)
                    ZelPaddedImageResetPadding(picture);
            }
        }
    }
    /* a frame that failed is not accounted: the layers it did not code have no q to average */
    if (result != ZEL_VP9_RESULT_OK)
    {
        /* the pictures handed out to layers not coded go back to their pools, or a layer runs out */
        for (uint32_t i = coded; i < handed; ++i)
            if (e->sLyrs[i]->recon != NULL)
                ZelPaddedImageResetPadding(e->sLyrs[i]->recon);
        ZelMutexUnlock(&e->lock);
        return result;
    }
    ZelGdCalculateLongTermAvgQp_(gd, records, e->numSLyrs, averagedTl != 0, e->frameIntervalNs,
                                 l0->temporalState.patternState == 0, l0->rateLimited);
    ZelGdResolutionChangeUpdate_(gd, c->width, c->height);
    ZelMutexUnlock(&e->lock);
    return result;
}
