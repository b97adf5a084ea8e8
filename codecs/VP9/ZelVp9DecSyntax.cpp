/*
 * Parses the syntax of a VP9 frame, from its headers down to block modes, motion vectors and
 * coefficient tokens. The uncompressed header is plain bits and comes first, as its fields decide
 * what the arithmetic-coded compressed header contains; that one then updates the probabilities
 * which the block readers use. Block symbols go through a bool decoder with a 64-bit window, with
 * contexts taken from the above and left neighbours, and most are counted for backward adaptation.
 * For a block, the segment, skip and transform size step runs before its mode step, which relies
 * on the stored segment id.
 */
#include "codecs/VP9/ZelVp9DecSyntax.h"

#include "Zel/Os/ZelLog.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/VP9/ZelVp9MvPred.h"

#include <algorithm>
#include <stdlib.h>
#include <string.h>

namespace
{

/* The bit reader reads ahead unchecked, so every header read is bounded by the frame here; a read past
   the end gives 0 and marks the header as short. */
struct HdrReader_
{
    ZelBitstream* bits;
    bool overrun;
};

uint32_t HdrBits_(HdrReader_* r, uint32_t n)
{
    // The sum is formed in 64 bits so that neither the position nor size * 8 can wrap. Once set,
    // overrun also refuses shorter reads that would still fit, so no field is taken from a shifted
    // position.
    if (r->overrun || static_cast<uint64_t>(r->bits->bitPos) + n > static_cast<uint64_t>(r->bits->size) * 8)
    {
        r->overrun = true;
        return 0;
    }
    return ZelBitstreamReadBits(r->bits, n);
}

int32_t HdrSigned_(HdrReader_* r, uint32_t n)
{
    // The magnitude comes before its sign, so the two reads are separate statements: 000101
    // followed by 1 gives -5.
    int32_t value = static_cast<int32_t>(HdrBits_(r, n));
    return HdrBits_(r, 1) ? -value : value;
}

ZelVp9CodecResult HdrFail_(const char* message)
{
    // Returning the result lets callers log and leave in one statement.
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelVp9DecoderGetLogCategory(), "Error in uncompressed header: %s", message);
    return ZEL_VP9_RESULT_INVALID_HEADER;
}

ZelVp9CodecResult ReadSyncCode_(HdrReader_* r)
{
    // A frame too short for the code reads as 0 and is refused here too.
    if (HdrBits_(r, 24) != 0x498342u)
        return HdrFail_("Invalid VP9 sync code");
    return ZEL_VP9_RESULT_OK;
}

void ReadFrameSize_(HdrReader_* r, ZelVp9DecSLyrData* layer)
{
    // Sizes are coded less one, so a dimension is 1 to 65536 and never 0.
    layer->frameWidth = HdrBits_(r, 16) + 1;
    layer->frameHeight = HdrBits_(r, 16) + 1;
    layer->renderWidth = layer->frameWidth;
    layer->renderHeight = layer->frameHeight;
}

void ReadRenderSize_(HdrReader_* r, ZelVp9DecSLyrData* layer)
{
    if (HdrBits_(r, 1))
    {
        layer->renderWidth = HdrBits_(r, 16) + 1;
        layer->renderHeight = HdrBits_(r, 16) + 1;
    }
    else
    {
        // Needed when the size came from a reference picture: ReadFrameSize_ has not run then, and
        // the render size would still be that of an earlier frame.
        layer->renderWidth = layer->frameWidth;
        layer->renderHeight = layer->frameHeight;
    }
}

uint8_t ReadProb_(HdrReader_* r)
{
    // A probability that is not coded becomes 255, the strongest lean towards a 0 bit.
    return HdrBits_(r, 1) ? static_cast<uint8_t>(HdrBits_(r, 8)) : 255;
}

void ReadLoopFilter_(HdrReader_* r, ZelVp9FrameHeader* h)
{
    h->loopFilterLevel = static_cast<uint8_t>(HdrBits_(r, 6));
    h->loopFilterSharpness = static_cast<uint8_t>(HdrBits_(r, 3));
    h->loopFilterDeltaEnabled = static_cast<uint8_t>(HdrBits_(r, 1));
    // Cleared before the early return, so a frame without deltas does not carry over the last
    // frame's flag.
    h->loopFilterDeltaUpdate = 0;
    if (!h->loopFilterDeltaEnabled)
        return;
    h->loopFilterDeltaUpdate = static_cast<uint8_t>(HdrBits_(r, 1));
    if (!h->loopFilterDeltaUpdate)
        return;
    // Deltas are updates: one whose flag is 0 keeps the value already in the header record.
    for (int8_t& delta : h->loopFilterRefDeltas)
        if (HdrBits_(r, 1))
            delta = static_cast<int8_t>(HdrSigned_(r, 6));
    for (int8_t& delta : h->loopFilterModeDeltas)
        if (HdrBits_(r, 1))
            delta = static_cast<int8_t>(HdrSigned_(r, 6));
}

int8_t ReadDeltaQ_(HdrReader_* r)
{
    // Four bits and a sign give -15 to 15; an absent delta is 0 and does not keep its former
    // value.
    return HdrBits_(r, 1) ? static_cast<int8_t>(HdrSigned_(r, 4)) : 0;
}

void ReadSegmentation_(HdrReader_* r, ZelVp9FrameHeader* h)
{
    // Bits per feature value, in the order of the feature indices. The last feature has no value,
    // its enable flag says everything.
    static constexpr uint8_t kFeatureBits[ZEL_VP9_SEG_FEATURES] = {8, 6, 2, 0};
    static constexpr bool kFeatureSigned[ZEL_VP9_SEG_FEATURES] = {true, true, false, false};
    // The three update flags belong to one frame and are cleared up front. Tree probabilities and
    // feature data are left alone, so they persist while segmentation sends no update.
    h->segmentationUpdateMap = 0;
    h->segmentationTemporalUpdate = 0;
    h->segmentationUpdateData = 0;
    h->segmentationEnabled = static_cast<uint8_t>(HdrBits_(r, 1));
    if (!h->segmentationEnabled)
        return;
    h->segmentationUpdateMap = static_cast<uint8_t>(HdrBits_(r, 1));
    if (h->segmentationUpdateMap)
    {
        for (uint8_t& p : h->segmentationTreeProbs)
            p = ReadProb_(r);
        h->segmentationTemporalUpdate = static_cast<uint8_t>(HdrBits_(r, 1));
        // Without temporal update no prediction flag is coded for blocks, and the probabilities
        // are set to 255 without reading a bit.
        for (uint8_t& p : h->segmentationPredProbs)
            p = h->segmentationTemporalUpdate ? ReadProb_(r) : 255;
    }
    h->segmentationUpdateData = static_cast<uint8_t>(HdrBits_(r, 1));
    if (!h->segmentationUpdateData)
        return;
    h->segmentationAbsOrDeltaUpdate = static_cast<uint8_t>(HdrBits_(r, 1));
    // A data update replaces the whole table: a feature whose flag is 0 is disabled and its value
    // set to 0, so nothing of the older table survives.
    for (uint32_t segment = 0; segment < ZEL_VP9_MAX_SEGMENTS; ++segment)
        for (uint32_t feature = 0; feature < ZEL_VP9_SEG_FEATURES; ++feature)
        {
            int32_t value = 0;
            h->featureEnabled[segment][feature] = static_cast<uint8_t>(HdrBits_(r, 1));
            if (h->featureEnabled[segment][feature])
            {
                value = static_cast<int32_t>(HdrBits_(r, kFeatureBits[feature]));
                if (kFeatureSigned[feature] && HdrBits_(r, 1))
                    value = -value;
            }
            h->featureData[segment][feature] = static_cast<int16_t>(value);
        }
}

void ReadTileInfo_(HdrReader_* r, ZelVp9DecSLyrData* layer)
{
    uint32_t minimum = 0, maximum = 0;
    // The limits depend on the frame width in superblocks, so DeriveGeometry_ must have run for
    // this frame.
    ZelVp9GetTileLog2Limits(&minimum, &maximum, layer->sb64Cols);
    uint32_t log2 = minimum;
    // Each 1 bit raises the logarithm by one. A 0 bit ends the run, and at the maximum no ending
    // bit is coded: with limits 0 and 2, the bits 1, 1 give 2 and the next bit already belongs to
    // the tile rows.
    while (log2 < maximum && HdrBits_(r, 1))
        ++log2;
    layer->minTileColsLog2 = static_cast<uint8_t>(minimum);
    layer->maxTileColsLog2 = static_cast<uint8_t>(maximum);
    layer->tileColsLog2 = static_cast<uint8_t>(log2);
    // The codes are 0, 10 and 11 for a row logarithm of 0, 1 and 2.
    uint32_t rows = HdrBits_(r, 1);
    if (rows)
        rows += HdrBits_(r, 1);
    layer->tileRowsLog2 = static_cast<uint8_t>(rows);
}

void DeriveGeometry_(ZelVp9DecSLyrData* layer)
{
    // For 1920x1080 this gives 240x135 units, 30x17 superblocks and 510 * 64 = 32640 mode entries.
    // The entry count covers whole superblocks and so exceeds miCount, here 32400.
    layer->miCols = static_cast<uint16_t>((layer->frameWidth + 7) >> 3);
    layer->miRows = static_cast<uint16_t>((layer->frameHeight + 7) >> 3);
    layer->miCount = static_cast<uint32_t>(layer->miCols) * layer->miRows;
    layer->sb64Cols = static_cast<uint16_t>((layer->miCols + 7) >> 3);
    layer->sb64Rows = static_cast<uint16_t>((layer->miRows + 7) >> 3);
    layer->sb64Count = static_cast<uint32_t>(layer->sb64Cols) * layer->sb64Rows;
    layer->modeInfoCount = layer->sb64Count * 64;
}

/* The frame size fields; a size this decoder cannot hold is refused before anything is allocated. */
ZelVp9CodecResult CheckSize_(const HdrReader_* r, const ZelVp9DecSLyrData* layer)
{
    // An overrun passes this check on purpose of order: the fields are then meaningless, and the
    // caller's final test reports the frame as too short.
    if (r->overrun ||
        (layer->frameWidth <= ZEL_VP9_MAX_FRAME_SIZE && layer->frameHeight <= ZEL_VP9_MAX_FRAME_SIZE))
        return ZEL_VP9_RESULT_OK;
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelVp9DecoderGetLogCategory(),
            "Error in uncompressed header: Unsupported frame size %ux%u", layer->frameWidth,
            layer->frameHeight);
    return ZEL_VP9_RESULT_UNSUPPORTED_RESOLUTION;
}

ZelVp9CodecResult ReadInterRefs_(HdrReader_* r, ZelVp9FrameHeader* h, ZelVp9DecSLyrData* layer,
                                 ZelPaddedImage* const* refSlots)
{
    // One bit for each of the eight reference slots that this frame will replace.
    h->refreshFrameFlags = static_cast<uint8_t>(HdrBits_(r, 8));
    for (uint32_t i = 0; i < 3; ++i)
    {
        h->refFrameIdx[i] = static_cast<uint8_t>(HdrBits_(r, 3));
        // Sign biases are indexed by reference frame number, 1 to 3; index 0 stands for intra and
        // is not written here.
        h->refFrameSignBias[1 + i] = static_cast<uint8_t>(HdrBits_(r, 1));
    }
    bool found = false;
    // One flag per reference, ending at the first that is 1; the flags after it are not in the
    // stream.
    for (uint32_t i = 0; i < 3 && !found; ++i)
    {
        if (!HdrBits_(r, 1))
            continue;
        const ZelPaddedImage* reference = refSlots ? refSlots[h->refFrameIdx[i]] : NULL;
        // The slot must hold a marked picture, as its dimensions are about to become this frame's.
        if (!reference || !reference->refMark)
            return HdrFail_("Invalid ref_frame_idx");
        layer->frameWidth = reference->width;
        layer->frameHeight = reference->height;
        found = true;
    }
    if (!found)
        ReadFrameSize_(r, layer);
    // Sizes inherited from a reference go through the same limit as coded ones.
    ZelVp9CodecResult result = CheckSize_(r, layer);
    if (result != ZEL_VP9_RESULT_OK)
        return result;
    ReadRenderSize_(r, layer);
    h->allowHighPrecisionMv = static_cast<uint8_t>(HdrBits_(r, 1));
    // One bit selects a filter per block; otherwise two bits name the filter of the whole frame.
    h->interpFilter = HdrBits_(r, 1) ? ZEL_VP9_FILTER_SWITCHABLE : static_cast<uint8_t>(HdrBits_(r, 2));
    return ZEL_VP9_RESULT_OK;
}

} // namespace

ZelVp9CodecResult ZelVp9HdrReadUncompressedHdr_(ZelVp9FrameHeader* h, ZelVp9DecSLyrData* layer,
                                                ZelBitstream* bits, ZelPaddedImage* const* refSlots)
{
    HdrReader_ reader = {bits, false};
    HdrReader_* r = &reader;
    if (HdrBits_(r, 2) != 2)
        return HdrFail_("Invalid frame_marker value");
    // The low profile bit comes first, so it is read in its own statement; the bits 0, 1 mean
    // profile 2.
    uint32_t low = HdrBits_(r, 1);
    h->profile = static_cast<uint8_t>(low | HdrBits_(r, 1) << 1);
    if (h->profile != 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelVp9DecoderGetLogCategory(),
                "Error in uncompressed header: Unsupported VP9 profile");
        return ZEL_VP9_RESULT_UNSUPPORTED_HEADER;
    }
    h->showExistingFrame = static_cast<uint8_t>(HdrBits_(r, 1));
    // The frame only names a slot to display and its header ends here. The zeroed size, refresh
    // flags and filter level tell later stages that there is nothing to decode, and the layer's
    // geometry stays as it was.
    if (h->showExistingFrame)
    {
        h->frameToShowMapIdx = static_cast<uint8_t>(HdrBits_(r, 3));
        h->headerSizeInBytes = 0;
        h->refreshFrameFlags = 0;
        h->loopFilterLevel = 0;
        return r->overrun ? HdrFail_("the frame is too short") : ZEL_VP9_RESULT_OK;
    }
    h->frameType = static_cast<uint8_t>(HdrBits_(r, 1));
    h->showFrame = static_cast<uint8_t>(HdrBits_(r, 1));
    h->errorResilientMode = static_cast<uint8_t>(HdrBits_(r, 1));
    ZelVp9CodecResult result = ZEL_VP9_RESULT_OK;
    // Type 0 is a key frame: it carries its own size, uses no references and refreshes all eight
    // slots.
    if (h->frameType == 0)
    {
        if ((result = ReadSyncCode_(r)) != ZEL_VP9_RESULT_OK)
            return result;
        h->colorSpace = static_cast<uint8_t>(HdrBits_(r, 3));
        if (h->colorSpace == 7)
            return HdrFail_("Invalid color space for the given profile");
        h->colorRange = static_cast<uint8_t>(HdrBits_(r, 1));
        ReadFrameSize_(r, layer);
        if ((result = CheckSize_(r, layer)) != ZEL_VP9_RESULT_OK)
            return result;
        ReadRenderSize_(r, layer);
        h->intra = 1;
        h->refreshFrameFlags = 0xFF;
        h->resetFrameContext = 0;
    }
    else
    {
        // The intra-only bit exists for hidden frames alone; a shown frame that is not a key frame
        // is an inter frame. It precedes the context reset field, so the order of these two reads
        // matters.
        uint32_t intraOnly = h->showFrame ? 0 : HdrBits_(r, 1);
        h->resetFrameContext = static_cast<uint8_t>(h->errorResilientMode ? 0 : HdrBits_(r, 2));
        if (intraOnly)
        {
            if ((result = ReadSyncCode_(r)) != ZEL_VP9_RESULT_OK)
                return result;
            // Profile 0 codes no colour fields for an intra-only frame, so the colour space is a
            // fixed value.
            h->colorSpace = 1;
            h->refreshFrameFlags = static_cast<uint8_t>(HdrBits_(r, 8));
            ReadFrameSize_(r, layer);
            if ((result = CheckSize_(r, layer)) != ZEL_VP9_RESULT_OK)
                return result;
            ReadRenderSize_(r, layer);
            h->intra = 1;
        }
        else
        {
            if ((result = ReadInterRefs_(r, h, layer, refSlots)) != ZEL_VP9_RESULT_OK)
                return result;
            h->intra = 0;
        }
    }
    // All three size paths meet here. The tile fields further down need the superblock columns.
    DeriveGeometry_(layer);
    if (h->errorResilientMode)
    {
        // Error resilient frames code neither bit: the contexts are not saved and backward
        // adaptation is off.
        h->refreshFrameContext = 0;
        h->frameParallelDecodingMode = 1;
    }
    else
    {
        h->refreshFrameContext = static_cast<uint8_t>(HdrBits_(r, 1));
        h->frameParallelDecodingMode = static_cast<uint8_t>(HdrBits_(r, 1));
    }
    h->frameContextIdx = static_cast<uint8_t>(HdrBits_(r, 2));
    h->independent = 0;
    // This must come before the loop filter and segmentation fields, which are updates on top of
    // the values it resets.
    if (h->intra || h->errorResilientMode)
        ZelVp9SetupPastIndependence(h);
    ReadLoopFilter_(r, h);
    h->baseQIdx = static_cast<uint8_t>(HdrBits_(r, 8));
    h->deltaQYDc = ReadDeltaQ_(r);
    h->deltaQUvDc = ReadDeltaQ_(r);
    h->deltaQUvAc = ReadDeltaQ_(r);
    ReadSegmentation_(r, h);
    ReadTileInfo_(r, layer);
    h->headerSizeInBytes = static_cast<uint16_t>(HdrBits_(r, 16));
    // Skips to the next byte boundary, where the compressed header begins. With 3 bits of the byte
    // used, 8 - 3 = 5 remain; with none used, 8 & 7 gives 0 and nothing is skipped.
    if (uint32_t pad = (8u - static_cast<uint32_t>(bits->bitOffset)) & 7u)
        HdrBits_(r, pad);
    // One test at the end is enough, as overrun stays set. It comes before the size test because a
    // short frame reads a size of 0 as well.
    if (r->overrun)
        return HdrFail_("the frame is too short");
    if (h->headerSizeInBytes == 0)
        return HdrFail_("Invalid VP9 header_size_in_bytes");
    return ZEL_VP9_RESULT_OK;
}

namespace
{

/* Left shift that brings a range of 1 to 255 back to 128 or more. */
constexpr struct Norm_
{
    uint8_t shift[256] = {};
    constexpr Norm_()
    {
        // Counts the doublings needed: 20 goes to 40, 80, 160, so its shift is 3. Entry 0 stays 0,
        // as a range is never 0.
        for (uint32_t r = 1; r < 256; ++r)
            for (uint32_t v = r; v < 128; v <<= 1)
                ++shift[r];
    }
} kNorm_;

constexpr bool NormIsBitScan_()
{
    // For 1 to 255 the leading zero count is 24 to 31, where an exclusive or with 24 equals
    // subtracting 24: 20 has 27 leading zeros and 27 ^ 24 is 3. The build fails if the scan and
    // the table ever differ.
    for (uint32_t r = 1; r < 256; ++r)
        if ((static_cast<uint32_t>(__builtin_clz(r)) ^ 24u) != kNorm_.shift[r])
            return false;
    return true;
}
static_assert(NormIsBitScan_(), "the shift is the range's leading zeros less 24");

/* Every thirteenth probability first, the cheapest to code, then the rest in order. */
constexpr struct InvMap_
{
    uint8_t value[255] = {};
    constexpr InvMap_()
    {
        uint32_t n = 0;
        // These are 7, 20 and so on up to 254, twenty values that get the indices 0 to 19 and so
        // the shortest codes.
        for (uint32_t v = 7; v <= 254; v += 13)
            value[n++] = static_cast<uint8_t>(v);
        for (uint32_t v = 1; v <= 253; ++v)
            if ((v - 7) % 13 != 0)
                value[n++] = static_cast<uint8_t>(v);
        // 20 + 234 values fill 254 entries. The last one repeats 253 so that index 254, the
        // largest DecodeTermSubexp_ can return, stays within the table.
        while (n < 255)
            value[n++] = 253;
    }
} kInvMap_;

uint32_t InvRecenterNonneg_(uint32_t v, uint32_t m)
{
    // Undoes the folding of differences around m. With m = 10, v = 1 gives 9, v = 2 gives 11 and v
    // = 19 gives 0; beyond 20 there is no room left below m, so v is the value itself.
    if (v > 2 * m)
        return v;
    return (v & 1) ? m - ((v + 1) >> 1) : m + (v >> 1);
}

uint32_t DecodeTermSubexp_(ZelVp9BoolDecoder* d)
{
    // Small indices get short codes. The prefixes 0, 10 and 110 lead to the ranges 0 to 15, 16 to
    // 31 and 32 to 63, and 111 to the rest.
    if (!ZelVp9ReadBit(d))
        return ZelVp9ReadLiteral(d, 4);
    if (!ZelVp9ReadBit(d))
        return ZelVp9ReadLiteral(d, 4) + 16;
    if (!ZelVp9ReadBit(d))
        return ZelVp9ReadLiteral(d, 5) + 32;
    uint32_t v = ZelVp9ReadLiteral(d, 7);
    // Seven bits below 65 cover 64 to 128. Larger values take one more bit: 65 becomes 129 or 130,
    // and 127 becomes 253 or 254, which is the top index.
    if (v < 65)
        return v + 64;
    return (v << 1) - 1 + ZelVp9ReadBit(d);
}

/* Whole bytes of [next, end) into the window's free low bits: eight with one load while the partition
   holds them, else one by one; past the partition's end the window fills with zeros. Needs count >= 8. */
void Fill_(uint64_t& value, uint32_t& count, const uint8_t*& next, const uint8_t* end)
{
    if (end - next >= 8)
    {
        // The load may hold more bytes than fit, so the first n are kept and placed just below the
        // valid bits. With count 59, n is 7: the word moves right by 8, left by 3, and count falls
        // to 3. A count under 8 would make n 0 and the shift 64, which is undefined.
        const uint32_t n = count >> 3;
        uint64_t word;
        memcpy(&word, next, sizeof(word));
        value |= (__builtin_bswap64(word) >> (64 - 8 * n)) << (count - 8 * n);
        count -= 8 * n;
        next += n;
        return;
    }
    // Near the end a full load would read past the partition, hence single bytes, each placed
    // directly under the valid bits.
    for (; count >= 8 && next < end; count -= 8)
        value |= static_cast<uint64_t>(*next++) << (count - 8);
    // When the bytes run out, the remaining free bytes are declared filled. They are already 0,
    // and count is below 8 again as after an ordinary fill.
    count &= 7;
}

/* The partition's end, and never past the data's. */
const uint8_t* PartitionEnd_(const ZelVp9BoolDecoder* d)
{
    const ZelBitstream* bits = d->bits;
    // Both lengths are held at 0 or more before the minimum is taken, as the subtraction or the
    // cast would otherwise turn a negative length into a huge one.
    const uint32_t left = bits->size > bits->bytePos ? bits->size - bits->bytePos : 0;
    const uint32_t remaining = d->remaining > 0 ? static_cast<uint32_t>(d->remaining) : 0;
    return bits->data + bits->bytePos + std::min(left, remaining);
}

/* A symbol reads the window's top byte only, so the window is filled once fewer than 8 bits are left. */
constexpr uint32_t kFillAt_ = 56;

/* Out of line, as it runs once in several symbols: the callers' fast path stays small enough to inline. */
__attribute__((noinline)) void FillRecord_(ZelVp9BoolDecoder* d)
{
    ZelBitstream* bits = d->bits;
    const uint8_t* start = bits->data + bits->bytePos;
    const uint8_t* next = start;
    Fill_(d->value, d->count, next, PartitionEnd_(d));
    // The stream position and remaining move by the bytes really taken, so zeros supplied past the
    // end do not advance them.
    const uint32_t read = static_cast<uint32_t>(next - start);
    bits->bytePos += read;
    bits->bitPos = bits->bytePos * 8;
    d->remaining -= static_cast<int32_t>(read);
}

void Refill_(ZelVp9BoolDecoder* d)
{
    // count is the number of free low bits in the window: 64 when it is empty, and above 56 when
    // the top byte is no longer complete.
    if (d->count > kFillAt_)
        FillRecord_(d);
}

template <typename State>
uint32_t Normalize_(State& s, uint32_t bit)
{
    /* The range is 1 to 255 here; a bit scan costs no table register in the token loop. */
    const uint32_t shift = static_cast<uint32_t>(__builtin_clz(s.range)) ^ 24u;
    // Range and value are scaled together, which keeps their relation, and the vacated low bits
    // add to count. A range of 20 becomes 160 and count grows by 3.
    s.range <<= shift;
    s.value <<= shift;
    s.count += shift;
    return bit;
}

/* One symbol once the window holds its byte: for the record, and for the token loop's copy of it. */
template <typename State>
uint32_t DecodeSplit_(State& s, uint32_t split)
{
    // The split is lined up with the window's top byte. With range 200, split 120 and top byte 130
    // the bit is 1: the range falls to 80, 120 is taken off the value, and normalizing doubles
    // both. A top byte of 119 gives 0 and range 120.
    const uint64_t bigSplit = static_cast<uint64_t>(split) << 56;
    if (s.value >= bigSplit)
    {
        s.range -= split;
        s.value -= bigSplit;
        return Normalize_(s, 1);
    }
    s.range = split;
    return Normalize_(s, 0);
}

template <typename ReadBool>
uint32_t WalkTree_(const int8_t* tree, const uint8_t* probabilities, ReadBool readBool)
{
    // Entries above 0 are the index of the next pair, the others are negated leaves. Leaf 0 needs
    // no special mark, as no entry points back to the root. Nodes come in pairs, so the
    // probability index is half the node's.
    int32_t node = 0;
    do
        node = tree[node + static_cast<int32_t>(readBool(probabilities[node >> 1]))];
    while (node > 0);
    return static_cast<uint32_t>(-node);
}

template <size_t N>
void DiffUpdateAll_(ZelVp9BoolDecoder* d, uint8_t (&probabilities)[N])
{
    // The order of the array is the order of the stream, so the arrays' layout must not be changed
    // on its own.
    for (uint8_t& p : probabilities)
        ZelVp9DiffUpdateProb_(d, &p);
}

template <size_t N, size_t M>
void DiffUpdateAll_(ZelVp9BoolDecoder* d, uint8_t (&probabilities)[N][M])
{
    for (auto& row : probabilities)
        DiffUpdateAll_(d, row);
}

void ReadCoefProbs_(ZelVp9BoolDecoder* d, ZelVp9ProbContext* p, uint32_t largestTxSize)
{
    for (uint32_t tx = 0; tx <= largestTxSize; ++tx)
    {
        // One bit per transform size says whether its table is updated at all; without it the
        // inherited probabilities stay.
        if (!ZelVp9ReadBit(d))
            continue;
        // Band 0 has three contexts and the other bands six. Reading six for band 0 would take
        // bits that belong to band 1.
        for (uint32_t plane = 0; plane < 2; ++plane)
            for (uint32_t ref = 0; ref < 2; ++ref)
                for (uint32_t band = 0; band < 6; ++band)
                    for (uint32_t ctx = 0; ctx < (band == 0 ? 3u : 6u); ++ctx)
                        DiffUpdateAll_(d, p->coef[tx][plane][ref][band][ctx]);
    }
}

void SetupCompoundReferenceMode_(ZelVp9FrameHeader* h)
{
    // The fixed reference is the one whose sign bias differs from that of the other two, which
    // become the variable pair. With biases 0, 0 and 1 the fixed one is 3 and the pair is 1 and 2.
    // If all three agree the first branch applies too, but compound prediction is then not
    // allowed.
    const uint8_t* bias = h->refFrameSignBias;
    if (bias[1] == bias[2])
    {
        h->compFixedRef = 3;
        h->compVarRef[0] = 1;
        h->compVarRef[1] = 2;
    }
    else if (bias[1] == bias[3])
    {
        h->compFixedRef = 2;
        h->compVarRef[0] = 1;
        h->compVarRef[1] = 3;
    }
    else
    {
        h->compFixedRef = 1;
        h->compVarRef[0] = 2;
        h->compVarRef[1] = 3;
    }
}

void ReadMvProbs_(ZelVp9BoolDecoder* d, ZelVp9ProbContext* p, bool highPrecision)
{
    for (uint8_t& joint : p->mvJoint)
        ZelVp9UpdateMvProb_(d, &joint);
    for (uint32_t i = 0; i < 2; ++i)
    {
        ZelVp9UpdateMvProb_(d, &p->mvSign[i]);
        for (uint8_t& c : p->mvClass[i])
            ZelVp9UpdateMvProb_(d, &c);
        ZelVp9UpdateMvProb_(d, &p->mvClass0Bit[i]);
        for (uint8_t& b : p->mvBits[i])
            ZelVp9UpdateMvProb_(d, &b);
    }
    // A second pass over the components: the stream holds the sign, class and integer
    // probabilities of both before any fraction, so the loops cannot be merged.
    for (uint32_t i = 0; i < 2; ++i)
    {
        for (auto& fraction : p->mvClass0Fraction[i])
            for (uint8_t& f : fraction)
                ZelVp9UpdateMvProb_(d, &f);
        for (uint8_t& f : p->mvFraction[i])
            ZelVp9UpdateMvProb_(d, &f);
    }
    // The probabilities of the last eighth are absent when the frame does not allow that
    // precision.
    if (!highPrecision)
        return;
    for (uint32_t i = 0; i < 2; ++i)
    {
        ZelVp9UpdateMvProb_(d, &p->mvClass0Hp[i]);
        ZelVp9UpdateMvProb_(d, &p->mvHp[i]);
    }
}

} // namespace

ZelBool ZelVp9BoolDecoderInit(ZelVp9BoolDecoder* d, ZelBitstream* bits, uint32_t size)
{
    // The position is compared first, so that the subtraction in the last test cannot wrap.
    if (size == 0 || bits->bytePos > bits->size || size > bits->size - bits->bytePos)
        return ZEL_FALSE;
    d->bits = bits;
    d->value = 0;
    // An empty window. Value, count, bits and remaining must all be set before the first fill,
    // which reads them.
    d->count = 64;
    d->remaining = static_cast<int32_t>(size);
    // The state after a marker bit of 0 has been read: a range of 255 would split at 128 and leave
    // exactly 128, with no shift needed. The marker thus takes no read of its own.
    d->range = 128;
    Refill_(d);
    bits->bitOffset = 0;
    // The marker is the top bit of the window, and a partition where it is 1 is refused.
    return (d->value >> 63) == 0 ? ZEL_TRUE : ZEL_FALSE;
}

void ZelVp9BoolDecoderExit(ZelVp9BoolDecoder* d)
{
    ZelBitstream* bits = d->bits;
    // Bytes in the window are already counted in the position, so adding the rest lands on the
    // partition's end. Of 100 bytes with 40 loaded, 60 are skipped, however many symbols were
    // read.
    bits->bytePos += static_cast<uint32_t>(d->remaining > 0 ? d->remaining : 0);
    bits->bitPos = bits->bytePos * 8;
    bits->bitOffset = 0;
    // With 0 left, a second call moves nothing.
    d->remaining = 0;
}

void ZelVp9BoolDecoderFill(ZelVp9BoolDecoder* d)
{
    static_assert(kFillAt_ == 56, "the inline reader fills at the same count");
    // No test of count here: the caller has found it above 56, and Fill_ relies on at least 8.
    FillRecord_(d);
}

uint32_t ZelVp9ReadBool(ZelVp9BoolDecoder* d, uint32_t probability)
{
    Refill_(d);
    // For probabilities up to 255 the split is 1 to range - 1, so neither outcome can leave an
    // empty range. Range 128 with probability 128 gives 1 + 63 = 64.
    return DecodeSplit_(*d, 1 + (((d->range - 1) * probability) >> 8));
}

uint32_t ZelVp9ReadBit(ZelVp9BoolDecoder* d)
{
    Refill_(d);
    // Equal to the general formula at probability 128 without the multiplication: range 129 gives
    // 65 both ways.
    return DecodeSplit_(*d, (d->range + 1) >> 1);
}

uint32_t ZelVp9ReadLiteral(ZelVp9BoolDecoder* d, uint32_t n)
{
    uint32_t value = 0;
    // The most significant bit comes first; with n = 0 nothing is read and the result is 0.
    while (n--)
        value = value << 1 | ZelVp9ReadBit(d);
    return value;
}

uint32_t ZelVp9ReadTree(ZelVp9BoolDecoder* d, const int8_t* tree, const uint8_t* probabilities)
{
    return WalkTree_(tree, probabilities, [d](uint32_t probability) { return ZelVp9ReadBool(d, probability); });
}

uint32_t ZelVp9ReadBytes(ZelBitstream* bits, uint32_t n)
{
    uint32_t value = 0;
    // Big-endian, so the bytes 0x12, 0x34 give 0x1234. The caller must know that n bytes are left,
    // and more than four would push the first ones out of the result.
    for (uint32_t i = 0; i < n; ++i)
        value = value << 8 | bits->data[bits->bytePos + i];
    bits->bytePos += n;
    bits->bitPos = bits->bytePos * 8;
    return value;
}

void ZelVp9DiffUpdateProb_(ZelVp9BoolDecoder* d, uint8_t* probability)
{
    // With 252 of 256 in favour of no change, an unchanged probability costs very little.
    if (!ZelVp9ReadBool(d, 252))
        return;
    uint32_t v = kInvMap_.value[DecodeTermSubexp_(d)];
    uint32_t m = *probability - 1u;
    // The update is a distance from the old value, folded around whichever end of 1 to 255 is
    // nearer. From 10, index 20 maps to v = 1 and m is 9, so the result is 1 + 8 = 9. From 250,
    // index 0 maps to v = 7, which unfolds around 254 - 249 = 5 to 1, and the result is 254. Both
    // branches stay within 1 to 255.
    if ((m << 1) <= 255)
        *probability = static_cast<uint8_t>(1 + InvRecenterNonneg_(v, m));
    else
        *probability = static_cast<uint8_t>(255 - InvRecenterNonneg_(v, 254 - m));
}

void ZelVp9UpdateMvProb_(ZelVp9BoolDecoder* d, uint8_t* probability)
{
    if (ZelVp9ReadBool(d, 252))
        *probability = static_cast<uint8_t>(ZelVp9ReadLiteral(d, 7) << 1 | 1);
}

ZelVp9CodecResult ZelVp9HdrReadCompressedHdr_(ZelVp9FrameHeader* h, ZelVp9ProbContext* p,
                                              ZelVp9BoolDecoder* d)
{
    // Lossless frames use the 4x4 transform throughout, and no mode is coded for them.
    bool lossless = h->baseQIdx == 0 && h->deltaQYDc == 0 && h->deltaQUvDc == 0 && h->deltaQUvAc == 0;
    if (lossless)
        h->txMode = 0;
    else
    {
        h->txMode = static_cast<uint8_t>(ZelVp9ReadLiteral(d, 2));
        // Two bits reach 3; one more bit tells a fixed limit of 32x32 from mode 4, where blocks
        // choose their size.
        if (h->txMode == 3)
            h->txMode = static_cast<uint8_t>(h->txMode + ZelVp9ReadBit(d));
    }
    // Modes 3 and 4 both allow 32x32, and the coefficient probabilities are coded up to this size.
    h->largestTxSize = h->txMode < 3 ? h->txMode : 3;
    if (h->txMode == ZEL_VP9_TX_MODE_SELECT)
    {
        DiffUpdateAll_(d, p->tx8x8);
        DiffUpdateAll_(d, p->tx16x16);
        DiffUpdateAll_(d, p->tx32x32);
    }
    ReadCoefProbs_(d, p, h->largestTxSize);
    DiffUpdateAll_(d, p->skip);
    h->compoundReferenceAllowed = 0;
    h->referenceMode = 0;
    // The rest concerns inter prediction and the modes of inter frames, none of which an intra
    // frame's header carries. The reference mode is set before this point so that it is not left
    // over from another frame.
    if (h->intra)
        return ZEL_VP9_RESULT_OK;
    DiffUpdateAll_(d, p->interMode);
    if (h->interpFilter == ZEL_VP9_FILTER_SWITCHABLE)
        DiffUpdateAll_(d, p->interpFilter);
    DiffUpdateAll_(d, p->isInter);
    const uint8_t* bias = h->refFrameSignBias;
    // Compound prediction needs references of differing sign bias; if all three agree, its mode
    // bits are not in the stream.
    h->compoundReferenceAllowed = bias[2] != bias[1] || bias[3] != bias[1];
    // Bit 0 means single references, 10 compound throughout and 11 a choice for each block, stored
    // as 0, 1 and 2.
    if (h->compoundReferenceAllowed && ZelVp9ReadBit(d))
        h->referenceMode = ZelVp9ReadBit(d) ? 2 : 1;
    SetupCompoundReferenceMode_(h);
    // The two halves of the compound table are separate in the stream, with the single-reference
    // probabilities between them, so this loop cannot be joined with the one below.
    if (h->referenceMode == 2)
        for (auto& context : p->compound)
            ZelVp9DiffUpdateProb_(d, &context[0]);
    if (h->referenceMode != 1)
        DiffUpdateAll_(d, p->singleRef);
    if (h->referenceMode != 0)
        for (auto& context : p->compound)
            ZelVp9DiffUpdateProb_(d, &context[1]);
    DiffUpdateAll_(d, p->intraMode);
    DiffUpdateAll_(d, p->partition);
    ReadMvProbs_(d, p, h->allowHighPrecisionMv != 0);
    return ZEL_VP9_RESULT_OK;
}

uint8_t ZelVp9GetSegmentId(const uint8_t* map, uint32_t validWidth, uint32_t validHeight, int32_t stride,
                           uint32_t column, uint32_t row, uint32_t width, uint32_t height, uint32_t miCols,
                           uint32_t miRows)
{
    // The block is cut off at the frame's edge and again at the part of the map that holds valid
    // ids, so nothing outside either is read.
    uint32_t columnEnd = column + width < miCols ? column + width : miCols;
    uint32_t rowEnd = row + height < miRows ? row + height : miRows;
    if (columnEnd > validWidth)
        columnEnd = validWidth;
    if (rowEnd > validHeight)
        rowEnd = validHeight;
    // The lowest id in the area wins: 3, 1 and 2 give 1. If nothing of the block lies within the
    // valid part, the starting value 7 is returned.
    uint8_t id = 7;
    for (uint32_t r = row; r < rowEnd; ++r)
        for (uint32_t c = column; c < columnEnd; ++c)
        {
            uint8_t v = map[static_cast<ptrdiff_t>(r) * stride + c];
            if (v < id)
                id = v;
        }
    return id;
}

uint32_t ZelVp9GetTxSizeContext(const ZelVp9ModeInfo* above, const ZelVp9ModeInfo* left,
                                uint32_t maxTransformSize)
{
    // A skipped neighbour says nothing about transform choice and counts as the largest size.
    uint32_t a = above && !above->skip ? above->txSize : maxTransformSize;
    uint32_t l = left && !left->skip ? left->txSize : maxTransformSize;
    // A missing neighbour takes the other's value, so the one present decides alone; with both
    // missing both stay at the maximum.
    if (!left)
        l = a;
    if (!above)
        a = l;
    // The result is 1 when the neighbours lean to large transforms. For a maximum of 3, sizes 1
    // and 2 give 0, while 2 and 2 give 1.
    return a + l > maxTransformSize;
}

uint32_t ZelVp9ReadPartition_(ZelVp9BoolDecoder* d, const ZelVp9ProbContext* p, ZelVp9SymbolCounts* counts,
                              uint8_t aboveContext, uint8_t leftContext, uint32_t log2Size, ZelBool hasRows,
                              ZelBool hasCols)
{
    enum : uint32_t
    {
        kHorz = 1,
        kVert = 2,
        kSplit = 3
    };
    // One bit per block size in the contexts tells whether the neighbour was divided at that size.
    uint32_t above = (aboveContext >> log2Size) & 1;
    uint32_t left = (leftContext >> log2Size) & 1;
    // Four contexts per size: left 1, above 0 and log2Size 2 give 2 + 0 + 8 = 10.
    uint32_t context = left * 2 + above + 4 * log2Size;
    const uint8_t* probs = p->partition[context];
    uint32_t partition;
    // A block crossing the bottom edge can be cut horizontally or split, one crossing the right
    // edge vertically or split, so one symbol suffices. At the corner the split is implied and
    // nothing is read.
    if (hasRows && hasCols)
        partition = ZelVp9ReadTree(d, ZelVp9FourLeafTree, probs);
    else if (hasCols)
        partition = ZelVp9ReadBool(d, probs[1]) ? kSplit : kHorz;
    else if (hasRows)
        partition = ZelVp9ReadBool(d, probs[2]) ? kSplit : kVert;
    else
        partition = kSplit;
    // Partitions forced or limited by the frame's edge are counted as well.
    ++counts->partition[context][partition];
    return partition;
}

uint8_t ZelVp9ReadTxSize_(ZelVp9BoolDecoder* d, const ZelVp9ProbContext* p, ZelVp9SymbolCounts* counts,
                          uint32_t txMode, uint32_t maxBlockTxSize, uint32_t context, ZelBool allowSelect)
{
    static constexpr uint32_t kLargestOfMode[5] = {0, 1, 2, 3, 3};
    // When no size is coded, the block takes the largest that both it and the frame's mode allow.
    if (!(allowSelect && txMode == ZEL_VP9_TX_MODE_SELECT && maxBlockTxSize >= 1))
        return static_cast<uint8_t>(std::min(maxBlockTxSize, kLargestOfMode[txMode < 5 ? txMode : 4]));
    context &= 1;
    const uint8_t* probs = maxBlockTxSize == 1   ? p->tx8x8[context]
                           : maxBlockTxSize == 2 ? p->tx16x16[context]
                                                 : p->tx32x32[context];
    // The size is a run of ones cut off at the block's maximum: for a maximum of 3, the bits 0,
    // 10, 110 and 111 give 0 to 3. With a maximum of 1 the first bit is the whole code.
    uint32_t size = ZelVp9ReadBool(d, probs[0]);
    if (size != 0 && maxBlockTxSize >= 2)
    {
        size += ZelVp9ReadBool(d, probs[1]);
        if (size != 1 && maxBlockTxSize >= 3)
            size += ZelVp9ReadBool(d, probs[2]);
    }
    // Counts are kept per maximum, as the number of possible symbols differs between them.
    if (maxBlockTxSize == 1)
        ++counts->tx8x8[context][size];
    else if (maxBlockTxSize == 2)
        ++counts->tx16x16[context][size];
    else
        ++counts->tx32x32[context][size];
    return static_cast<uint8_t>(size);
}

int32_t ZelVp9ReadMvComponent_(ZelVp9BoolDecoder* d, const ZelVp9ProbContext* p, ZelVp9SymbolCounts* counts,
                               uint32_t c, ZelBool useHighPrecision)
{
    uint32_t sign = ZelVp9ReadBool(d, p->mvSign[c]);
    uint32_t mvClass = ZelVp9ReadTree(d, ZelVp9MvClassTree, p->mvClass[c]);
    ++counts->mvSign[c][sign];
    ++counts->mvClass[c][mvClass];
    uint32_t integer, fraction, hp = 1, magnitude;
    if (mvClass == 0)
    {
        // In class 0 a single bit selects the whole sample, and the fraction's probabilities
        // depend on it.
        integer = ZelVp9ReadBool(d, p->mvClass0Bit[c]);
        fraction = ZelVp9ReadTree(d, ZelVp9FourLeafTree, p->mvClass0Fraction[c][integer]);
        ++counts->mvClass0Bit[c][integer];
        ++counts->mvClass0Fraction[c][integer][fraction];
        /* An unread last eighth counts as 1, as the adaptation expects. */
        if (useHighPrecision)
            hp = ZelVp9ReadBool(d, p->mvClass0Hp[c]);
        ++counts->mvClass0Hp[c][hp];
        magnitude = 0;
    }
    else
    {
        integer = 0;
        // The integer bits come lowest first, one for each class number, and each position has its
        // own probability.
        for (uint32_t i = 0; i < mvClass; ++i)
        {
            uint32_t bit = ZelVp9ReadBool(d, p->mvBits[c][i]);
            ++counts->mvBits[c][i][bit];
            integer |= bit << i;
        }
        fraction = ZelVp9ReadTree(d, ZelVp9FourLeafTree, p->mvFraction[c]);
        ++counts->mvFraction[c][fraction];
        if (useHighPrecision)
            hp = ZelVp9ReadBool(d, p->mvHp[c]);
        ++counts->mvHp[c][hp];
        // Where the class begins: 16 for class 1, 32 for class 2, doubling from there.
        magnitude = 2u << (mvClass + 2); /* class 0 covers two whole samples */
    }
    // In eighths of a sample. Class 1 with integer 1, fraction 2 and last eighth 1 gives 16 + 13 +
    // 1 = 30. Class 0 ends at 16, just below class 1. The added 1 excludes zero, which the joint
    // symbol expresses, and makes the result even when the last eighth was not read.
    magnitude += ((integer << 3) | (fraction << 1) | hp) + 1;
    return sign ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
}

void ZelVp9ReadMv_(ZelVp9BoolDecoder* d, const ZelVp9ProbContext* p, ZelVp9SymbolCounts* counts,
                   ZelBool allowHighPrecisionMv, ZelVp9Mv reference, ZelVp9Mv* out)
{
    /* Large reference vectors gain nothing from the last eighth. */
    bool useHp = allowHighPrecisionMv && (std::abs(reference.x) >> 3) < 8 && (std::abs(reference.y) >> 3) < 8;
    // The joint tells which components differ from the reference: 0 neither, 1 the column, 2 the
    // row, 3 both.
    uint32_t joint = ZelVp9ReadTree(d, ZelVp9FourLeafTree, p->mvJoint);
    ++counts->mvJoint[joint];
    // The row is coded before the column, with component index 0; hence two statements in this
    // order.
    int32_t row = (joint == 2 || joint == 3) ? ZelVp9ReadMvComponent_(d, p, counts, 0, useHp) : 0;
    int32_t column = (joint == 1 || joint == 3) ? ZelVp9ReadMvComponent_(d, p, counts, 1, useHp) : 0;
    // What was read is a difference, so a component that the joint leaves out equals the
    // reference's.
    out->x = static_cast<int16_t>(reference.x + column);
    out->y = static_cast<int16_t>(reference.y + row);
}

uint8_t ZelVp9ReadInterpFilter_(ZelVp9BoolDecoder* d, const ZelVp9ProbContext* p, ZelVp9SymbolCounts* counts,
                                uint32_t frameFilter, int32_t aboveFilter, int32_t leftFilter)
{
    static constexpr int8_t kFilterTree[4] = {0, 2, -1, -2};
    if (frameFilter != ZEL_VP9_FILTER_SWITCHABLE)
        return static_cast<uint8_t>(frameFilter);
    /* The tree orders regular before smooth, the header the other way round. */
    auto toTree = [](int32_t literal) -> uint32_t {
        return literal < 0 || literal > 2 ? 3u : literal < 2 ? 1u - uint32_t(literal) : 2u;
    };
    // An index of 3 stands for a neighbour that is missing or not inter, which the caller passes
    // as -1.
    uint32_t above = toTree(aboveFilter), left = toTree(leftFilter);
    // Agreeing neighbours give their filter as the context, and a single usable one gives its own.
    // Two that differ, or none at all, give 3.
    uint32_t context = left == above ? left : left == 3 ? above : above == 3 ? left : 3;
    uint32_t symbol = ZelVp9ReadTree(d, kFilterTree, p->interpFilter[context]);
    ++counts->interpFilter[context][symbol];
    // Back to the header's numbering, where the first two filters are swapped: symbol 0 is stored
    // as 1.
    return static_cast<uint8_t>(symbol < 2 ? 1 - symbol : symbol);
}

namespace
{

/* The token tree below the ONE node, walked with the Pareto model's probabilities: TWO, THREE, FOUR,
   then categories 1 to 6. */
constexpr int8_t kTokenTree_[16] = {2, 6, -2, 4, -3, -4, 8, 10, -5, -6, 12, 14, -7, -8, -9, -10};
// Together with the bit counts below, the ranges join without gaps: 5 to 6, 7 to 10, 11 to 18, 19
// to 34, 35 to 66, then 67 to 16450, which still fits 16 bits with a sign.
constexpr uint16_t kCatBase_[6] = {5, 7, 11, 19, 35, 67};
constexpr uint8_t kCatBits_[6] = {1, 2, 3, 4, 5, 14};

uint32_t TokenContext_(const int16_t* neighbors, const uint8_t* cache, uint32_t c)
{
    // The mean of the two neighbours' energy classes, rounded up: 2 and 3 give 3. Both must
    // precede this position in the scan, or the cache holds nothing valid for them.
    return (1u + cache[neighbors[2 * c]] + cache[neighbors[2 * c + 1]]) >> 1;
}

/* The bool decoder's state in locals for the token loop: held in the record, it would go through
   memory after every store to the token cache, counts and coefficients, which may alias it. The
   record fills the window, seldom enough to go through memory. */
struct LocalBools_
{
    uint32_t range;
    uint32_t count;
    uint64_t value;
    ZelVp9BoolDecoder* record;

    // While a copy is live the record's own window is out of date, so nobody else may read symbols
    // through it until Store has run.
    explicit LocalBools_(ZelVp9BoolDecoder* d) : range(d->range), count(d->count), value(d->value), record(d)
    {
    }

    void Store(ZelVp9BoolDecoder* d) const
    {
        d->range = range;
        d->value = value;
        d->count = count;
    }

    void Refill_()
    {
        if (count <= kFillAt_)
            return;
        // The fill needs value and count alone; the record's range stays stale until Store.
        // Position and remaining are kept in the record, so they are current after each fill.
        record->value = value;
        record->count = count;
        FillRecord_(record);
        value = record->value;
        count = record->count;
    }

    uint32_t Bool(uint32_t probability)
    {
        Refill_();
        return DecodeSplit_(*this, 1 + (((range - 1) * probability) >> 8));
    }

    uint32_t Bit()
    {
        Refill_();
        return DecodeSplit_(*this, (range + 1) >> 1);
    }

    uint32_t Tree(const int8_t* tree, const uint8_t* probabilities)
    {
        return WalkTree_(tree, probabilities, [this](uint32_t probability) { return Bool(probability); });
    }
};

/* The token loop from the first token of a block that has one, by transform size so that the loop's
   bounds are constants; dense when the coefficient rows follow each other, as the decoder's do. at is
   the first position's band and context as one index into the [band][context] rows. Without kCount
   the counts, which only backward adaptation reads, are left alone. The scan's steps are indexed
   from their end, so that the index reaching 0 is the test for the last position, and each step's
   position, neighbours and band come from one entry: the loop keeps its pointers in registers. */
template <uint32_t kSize, bool kDense, bool kCount>
__attribute__((noinline)) uint32_t ReadTokens_(ZelVp9BoolDecoder* d, const uint8_t (*probs)[3],
                                               uint32_t (*modelCounts)[4], uint32_t* eobCounts,
                                               int16_t* coefficients, int32_t stride, uint8_t* tokenCache,
                                               const ZelVp9ScanOrder* scanOrder, uint32_t at)
{
    // Sizes 0 to 3 are 4x4 to 32x32, with 16 to 1024 positions.
    constexpr uint32_t kLog2 = 2 + kSize, kMaxEob = 1u << (2 * kLog2);
    const ZelVp9ScanStep* end = scanOrder->steps + kMaxEob;
    // Counts from -kMaxEob up to 0, with end[i] as the current step.
    intptr_t i = -static_cast<intptr_t>(kMaxEob);
    LocalBools_ r(d);
    for (;;)
    {
        /* After a zero the block cannot end: only the zero node is read until a non-zero token. */
        while (!r.Bool(probs[at][1]))
        {
            // The four counters per context are zero, one, larger than one, and end of block.
            if (kCount)
                ++modelCounts[at][0];
            // The cache entry must be written even for a zero, as later positions take it as a
            // neighbour. The coefficient itself is not written, so the caller must hand in a
            // cleared block.
            tokenCache[end[i].position] = 0;
            // Zeros may run up to the last position; the block then counts as full.
            if (++i == 0)
            {
                r.Store(d);
                return kMaxEob;
            }
            at = static_cast<uint32_t>(end[i].bandRow) + TokenContext_(end[i].neighbors, tokenCache, 0);
        }
        const uint8_t* nodes = probs[at];
        uint32_t token = 1, value = 1;
        if (!r.Bool(nodes[2]))
        {
            if (kCount)
                ++modelCounts[at][1];
        }
        else
        {
            if (kCount)
                ++modelCounts[at][2];
            // One stored probability selects a whole row of the model. Rows start at probability
            // 1, hence the subtraction, and a stored 0 would index before the table.
            token = r.Tree(kTokenTree_, ZelVp9ParetoTable[nodes[2] - 1]);
            value = token;
            if (token >= 5)
            {
                const uint8_t* catProbs = ZelVp9CatProbs[token - 5];
                uint32_t extra = 0;
                // The extra bits come highest first. Token 6 with the bits 1, 0 gives 7 + 2 = 9.
                for (uint32_t k = 0; k < kCatBits_[token - 5]; ++k)
                    extra = (extra << 1) | r.Bool(catProbs[k]);
                value = kCatBase_[token - 5] + extra;
            }
        }
        const int32_t position = end[i].position;
        // The sign follows the magnitude and is a plain bit with even odds.
        const int32_t signedValue = r.Bit() ? -int32_t(value) : int32_t(value);
        // The scan numbers positions as if rows were adjacent. Otherwise row and column are taken
        // apart: in an 8x8 block position 19 is row 2, column 3.
        if (kDense)
            coefficients[position] = int16_t(signedValue);
        else
            coefficients[(position >> kLog2) * stride + (position & ((1 << kLog2) - 1))] =
                int16_t(signedValue);
        // Stored before the next context is formed, because that context may use this very
        // position. The class depends on the token, not on its extra bits.
        tokenCache[position] = ZelVp9EnergyClass[token];
        // After the last position no end symbol is coded, so this test must come before the read
        // below.
        if (++i == 0)
            break;
        at = static_cast<uint32_t>(end[i].bandRow) + TokenContext_(end[i].neighbors, tokenCache, 0);
        // Counts how often the question whether the block goes on was asked. It is not asked after
        // a zero, so the model counts alone would not show it.
        if (kCount)
            ++eobCounts[at];
        if (!r.Bool(probs[at][0]))
        {
            if (kCount)
                ++modelCounts[at][3];
            break;
        }
    }
    r.Store(d);
    // The number of positions covered: a 4x4 block that ends after three has i = -13 and returns
    // 3.
    return static_cast<uint32_t>(static_cast<intptr_t>(kMaxEob) + i);
}

template <uint32_t kSize>
uint32_t ReadTokensOfSize_(ZelVp9BoolDecoder* d, const uint8_t (*probs)[3], uint32_t (*modelCounts)[4],
                           uint32_t* eobCounts, int16_t* coefficients, int32_t stride, uint8_t* tokenCache,
                           const ZelVp9ScanOrder* scanOrder, uint32_t at)
{
    // Missing counts and adjacent rows are settled here once, so the loop itself does not test for
    // either.
    if (modelCounts == NULL)
        return stride == (4 << kSize) ? ReadTokens_<kSize, true, false>(d, probs, NULL, NULL, coefficients,
                                                                        stride, tokenCache, scanOrder, at)
                                      : ReadTokens_<kSize, false, false>(d, probs, NULL, NULL, coefficients,
                                                                         stride, tokenCache, scanOrder, at);
    if (stride == (4 << kSize))
        return ReadTokens_<kSize, true, true>(d, probs, modelCounts, eobCounts, coefficients, stride,
                                              tokenCache, scanOrder, at);
    return ReadTokens_<kSize, false, true>(d, probs, modelCounts, eobCounts, coefficients, stride, tokenCache,
                                           scanOrder, at);
}

} // namespace

namespace
{

/* The tokens after a first symbol of 1 at context ctx, counted when there are counts. */
[[gnu::always_inline]] inline uint32_t ReadAfterMore_(ZelVp9BoolDecoder* d, const uint8_t (*probs)[3],
                                                      ZelVp9SymbolCounts* counts, int16_t* coefficients,
                                                      int32_t stride, uint8_t* tokenCache,
                                                      const ZelVp9ScanOrder* scanOrder, uint32_t ctx,
                                                      uint32_t transformSize, uint32_t type, uint32_t ref)
{
    // Both stay null when the caller wants no counts, which selects the loop without counting.
    uint32_t(*modelCounts)[4] = NULL;
    uint32_t* eobCounts = NULL;
    if (counts != NULL)
    {
        modelCounts = counts->coefModel[transformSize][type][ref][0];
        eobCounts = counts->eobBranch[transformSize][type][ref][0];
        // The first symbol was read outside the token loop, which counts these questions from the
        // second position on, so it is entered here.
        ++eobCounts[ctx];
    }
    // The run-time size picks a loop compiled for it; values above 2 are taken as 32x32.
    switch (transformSize)
    {
    case 0:
        return ReadTokensOfSize_<0>(d, probs, modelCounts, eobCounts, coefficients, stride, tokenCache,
                                    scanOrder, ctx);
    case 1:
        return ReadTokensOfSize_<1>(d, probs, modelCounts, eobCounts, coefficients, stride, tokenCache,
                                    scanOrder, ctx);
    case 2:
        return ReadTokensOfSize_<2>(d, probs, modelCounts, eobCounts, coefficients, stride, tokenCache,
                                    scanOrder, ctx);
    default:
        return ReadTokensOfSize_<3>(d, probs, modelCounts, eobCounts, coefficients, stride, tokenCache,
                                    scanOrder, ctx);
    }
}

} // namespace

uint32_t ZelVp9ReadCoefTokens_(ZelVp9BoolDecoder* d, const ZelVp9ProbContext* p, ZelVp9SymbolCounts* counts,
                               int16_t* coefficients, int32_t stride, uint8_t* tokenCache,
                               const ZelVp9ScanOrder* scanOrder, const uint8_t* above, const uint8_t* left,
                               uint32_t transformSize, uint32_t plane, ZelBool isInter)
{
    // Probabilities and counts are kept apart for luma and chroma, and for intra and inter blocks.
    const uint32_t type = plane > 0 ? 1 : 0, ref = isInter ? 1 : 0;
    const uint8_t(*probs)[3] = p->coef[transformSize][type][ref][0];
    /* Most blocks end at once: their one symbol is read through the record, and the loop, out of line,
       sets up only for blocks with tokens. The first position is in band 0 of every size. */
    const uint32_t ctx = ZelVp9GetEntropyContext(above, left, transformSize);
    if (ZelVp9ReadBool(d, probs[ctx][0]))
        return ReadAfterMore_(d, probs, counts, coefficients, stride, tokenCache, scanOrder, ctx,
                              transformSize, type, ref);
    if (counts != NULL)
    {
        // An empty block records both that the question was asked and that its answer was the end.
        ++counts->eobBranch[transformSize][type][ref][0][ctx];
        ++counts->coefModel[transformSize][type][ref][0][ctx][3];
    }
    return 0;
}

uint32_t ZelVp9ReadCoefTokensAfterMore_(ZelVp9BoolDecoder* d, const ZelVp9ProbContext* p,
                                        ZelVp9SymbolCounts* counts, int16_t* coefficients, int32_t stride,
                                        uint8_t* tokenCache, const ZelVp9ScanOrder* scan, uint32_t context,
                                        uint32_t transformSize, uint32_t plane, ZelBool isInter)
{
    const uint32_t type = plane > 0 ? 1 : 0, ref = isInter ? 1 : 0;
    // For a caller that has read the first symbol itself and found 1. The context must be the one
    // used for that symbol, as it also picks the probabilities of the first token.
    return ReadAfterMore_(d, p->coef[transformSize][type][ref][0], counts, coefficients, stride, tokenCache,
                          scan, context, transformSize, type, ref);
}

namespace
{

// Mode 0 is the shortest code, a single 0 bit; 10 gives mode 9 and 110 mode 1.
constexpr int8_t kIntraModeTree_[18] = {0, 2, -9, 4, -1, 6, 8, 12, -2, 10, -4, -5, -3, 14, -8, 16, -6, -7};
// A balanced tree of three levels, so the id's bits are read highest first: 1, 0, 1 passes nodes 4
// and 10 and ends at 5.
constexpr int8_t kSegmentTree_[14] = {2, 4, 6, 8, 10, 12, 0, -1, -2, -3, -4, -5, -6, -7};
/* ZEROMV, then NEARESTMV, NEARMV and NEWMV, as offsets from NEARESTMV. */
constexpr int8_t kInterModeTree_[6] = {-2, 2, 0, 4, -1, -3};
constexpr int8_t kLast_ = 1, kGolden_ = 2, kAltref_ = 3;

bool SegFeature_(const ZelVp9FrameHeader* h, uint32_t segment, uint32_t feature)
{
    // Features left in the table from earlier frames do not count while segmentation is off. The
    // mask keeps the index within the eight segments.
    return h->segmentationEnabled && h->featureEnabled[segment & 7][feature];
}

uint32_t BlockUnits_(uint32_t log2)
{
    // Width or height in 8x8 units: 64 samples give 8, and 4 samples still occupy one unit.
    return log2 > 3 ? 1u << (log2 - 3) : 1u;
}

uint32_t MaxBlockTxSize_(const ZelVp9ModeReadArgs* a)
{
    // The shorter side sets the limit: 64x32 and 64x64 both give 3, 8x16 gives 1, and anything
    // with a side of 4 gives 0.
    uint32_t side = a->log2Width < a->log2Height ? a->log2Width : a->log2Height;
    return side <= 2 ? 0 : std::min(side - 2, 3u);
}

bool IsInter_(const ZelVp9MvInfo* m)
{
    // Reference 0 is intra; the inter references are 1 to 3.
    return m->refFrame[0] > 0;
}

bool HasSecond_(const ZelVp9MvInfo* m)
{
    return m->refFrame[1] > 0;
}

uint8_t ReadSegmentId_(ZelVp9ModeReadArgs* a)
{
    return static_cast<uint8_t>(ZelVp9ReadTree(a->decoder, kSegmentTree_, a->header->segmentationTreeProbs));
}

uint8_t ReadSkip_(ZelVp9ModeReadArgs* a)
{
    // The segment implies the skip, so no symbol is read or counted.
    if (SegFeature_(a->header, a->modeInfo->segmentId, ZEL_VP9_SEG_FEATURE_SKIP))
        return 1;
    // The context is the number of skipped neighbours, 0 to 2, with a missing one as not skipped.
    uint32_t context =
        (a->aboveModeInfo ? a->aboveModeInfo->skip : 0) + (a->leftModeInfo ? a->leftModeInfo->skip : 0);
    uint32_t skip = ZelVp9ReadBool(a->decoder, a->probabilities->skip[context]);
    ++a->counts->skip[context][skip];
    return static_cast<uint8_t>(skip);
}

uint8_t ReadTxSizeOf_(ZelVp9ModeReadArgs* a, bool allowSelect)
{
    const uint32_t maxSize = MaxBlockTxSize_(a);
    const uint32_t context = ZelVp9GetTxSizeContext(a->aboveModeInfo, a->leftModeInfo, maxSize);
    // A block with a side under 8 has no choice but 4x4.
    const bool select = allowSelect && a->log2Width >= 3 && a->log2Height >= 3;
    return ZelVp9ReadTxSize_(a->decoder, a->probabilities, a->counts, a->header->txMode, maxSize, context,
                             select ? ZEL_TRUE : ZEL_FALSE);
}

ZelVp9CodecResult BadSegment_(uint32_t id)
{
    // Ids up to 7 are accepted, as the feature tables have eight rows.
    if (id <= 7)
        return ZEL_VP9_RESULT_OK;
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelVp9DecoderGetLogCategory(), "%s: The segment_id parsed is invalid",
            ZelVp9CodecErrorToString(ZEL_VP9_RESULT_INVALID_BITSTREAM));
    return ZEL_VP9_RESULT_INVALID_BITSTREAM;
}

/* A neighbour's mode for the intra-frame context: DC_PRED where missing or inter. */
uint32_t NeighbourMode_(const ZelVp9ModeInfo* n, uint32_t quarter)
{
    // Stored values from 10 on are inter modes, for which the key-frame table has no row.
    return n == NULL || n->subModes[quarter] >= 10 ? 0 : n->subModes[quarter];
}

uint8_t ReadKfMode_(ZelVp9ModeReadArgs* a, uint32_t aboveMode, uint32_t leftMode)
{
    // These probabilities are fixed tables and do not adapt, so nothing is counted, unlike in
    // ReadYMode_.
    return static_cast<uint8_t>(
        ZelVp9ReadTree(a->decoder, kIntraModeTree_, ZelVp9KfYModeProbs[aboveMode][leftMode]));
}

uint8_t ReadYMode_(ZelVp9ModeReadArgs* a, uint32_t group)
{
    uint32_t mode = ZelVp9ReadTree(a->decoder, kIntraModeTree_, a->probabilities->intraMode[group]);
    ++a->counts->intraMode[group][mode];
    return static_cast<uint8_t>(mode);
}

void ReadUvMode_(ZelVp9ModeReadArgs* a)
{
    // The bottom right quarter's luma mode is the context. For an undivided block all four
    // quarters are equal, so this serves both cases.
    uint32_t y = a->modeInfo->subModes[3];
    uint32_t uv = ZelVp9ReadTree(a->decoder, kIntraModeTree_, a->probabilities->uvMode[y]);
    ++a->counts->uvMode[y][uv];
    a->modeInfo->uvMode = static_cast<uint8_t>(uv);
}

void SetIntraRefs_(ZelVp9ModeReadArgs* a)
{
    // A first reference of 0 marks the block as intra for later neighbours, and stale vectors are
    // wiped along with it.
    memset(a->mvInfo, 0, sizeof(*a->mvInfo));
}

/* Sub-8x8 modes read in raster order over the sub-blocks, each copied over the quarters it covers. */
template <typename ReadOne>
void ReadSubModes_(ZelVp9ModeReadArgs* a, ReadOne readOne)
{
    // A 4x8 block reads quarters 0 and 1 and copies them down to 2 and 3; an 8x4 block reads 0 and
    // 2 and copies them to the right. One side must be under 8, as otherwise quarter 3 would not
    // be set.
    const uint32_t stepX = a->log2Width >= 3 ? 2 : 1, stepY = a->log2Height >= 3 ? 2 : 1;
    uint8_t* modes = a->modeInfo->subModes;
    for (uint32_t y = 0; y < 2; y += stepY)
        for (uint32_t x = 0; x < 2; x += stepX)
        {
            const uint32_t j = y * 2 + x;
            // The copies are made before the next read, since the reader may look at quarters
            // above and to the left in this same block.
            modes[j] = readOne(j);
            if (stepY == 2)
                modes[j + 2] = modes[j];
            if (stepX == 2)
                modes[j + 1] = modes[j];
        }
}

uint32_t IntraInterContext_(const ZelVp9ModeReadArgs* a)
{
    const ZelVp9MvInfo *above = a->aboveMvInfo, *left = a->leftMvInfo;
    if (above && left)
    {
        // With both neighbours the context is 0 for two inter blocks, 1 for a mixed pair and 3 for
        // two intra blocks.
        bool aboveIntra = !IsInter_(above), leftIntra = !IsInter_(left);
        return aboveIntra && leftIntra ? 3 : (aboveIntra || leftIntra);
    }
    if (above || left)
        return 2 * !IsInter_(above ? above : left);
    return 0;
}

uint32_t ReferenceModeContext_(const ZelVp9ModeReadArgs* a)
{
    const ZelVp9MvInfo *above = a->aboveMvInfo, *left = a->leftMvInfo;
    const int8_t fixed = static_cast<int8_t>(a->header->compFixedRef);
    if (above && left)
    {
        // Two single-reference neighbours give 1 if exactly one of them uses the fixed reference,
        // else 0.
        if (!HasSecond_(above) && !HasSecond_(left))
            return (above->refFrame[0] == fixed) ^ (left->refFrame[0] == fixed);
        // One compound neighbour gives 2, or 3 when the other is intra or uses the fixed
        // reference. Two compound neighbours give 4.
        if (!HasSecond_(above))
            return 2 + (above->refFrame[0] == fixed || !IsInter_(above));
        if (!HasSecond_(left))
            return 2 + (left->refFrame[0] == fixed || !IsInter_(left));
        return 4;
    }
    if (above || left)
    {
        const ZelVp9MvInfo* edge = above ? above : left;
        return HasSecond_(edge) ? 3 : edge->refFrame[0] == fixed;
    }
    return 1;
}

uint32_t CompRefContext_(const ZelVp9ModeReadArgs* a)
{
    const ZelVp9FrameHeader* h = a->header;
    const ZelVp9MvInfo *above = a->aboveMvInfo, *left = a->leftMvInfo;
    // In a compound block the fixed reference sits in the slot given by its sign bias and the
    // variable one in the other. ZelVp9ReadRefFrames_ stores them by the same rule, and the two
    // must agree.
    const uint32_t fixIdx = h->refFrameSignBias[h->compFixedRef & 3], varIdx = !fixIdx;
    const int8_t var0 = static_cast<int8_t>(h->compVarRef[0]), var1 = static_cast<int8_t>(h->compVarRef[1]);
    const int8_t fixed = static_cast<int8_t>(h->compFixedRef);
    if (above && left)
    {
        const bool aboveIntra = !IsInter_(above), leftIntra = !IsInter_(left);
        if (aboveIntra && leftIntra)
            return 2;
        if (aboveIntra || leftIntra)
        {
            // The one inter neighbour decides: 1 if its single or variable reference is var1, else
            // 3.
            const ZelVp9MvInfo* edge = aboveIntra ? left : above;
            if (!HasSecond_(edge))
                return 1 + 2 * (edge->refFrame[0] != var1);
            return 1 + 2 * (edge->refFrame[varIdx] != var1);
        }
        const bool leftSingle = !HasSecond_(left), aboveSingle = !HasSecond_(above);
        // A single-reference neighbour contributes its only reference, a compound one its variable
        // reference.
        const int8_t vrfa = aboveSingle ? above->refFrame[0] : above->refFrame[varIdx];
        const int8_t vrfl = leftSingle ? left->refFrame[0] : left->refFrame[varIdx];
        // Both neighbours point to var1, the strongest hint for it, hence context 0.
        if (vrfa == vrfl && var1 == vrfa)
            return 0;
        if (leftSingle && aboveSingle)
        {
            // With fixed 3 and var0 1, neighbours using 3 and 1 in either order give 4: together
            // they look like the pair made with var0.
            if ((vrfa == fixed && vrfl == var0) || (vrfl == fixed && vrfa == var0))
                return 4;
            return vrfa == vrfl ? 3 : 1;
        }
        if (leftSingle || aboveSingle)
        {
            // vrfc is the compound neighbour's variable reference and rfs the single neighbour's
            // reference. If var1 is used by the first alone the result is 1, by the second alone
            // 2, else 4.
            const int8_t vrfc = leftSingle ? vrfa : vrfl;
            const int8_t rfs = aboveSingle ? vrfa : vrfl;
            if (vrfc == var1 && rfs != var1)
                return 1;
            if (rfs == var1 && vrfc != var1)
                return 2;
            return 4;
        }
        return vrfa == vrfl ? 4 : 2;
    }
    if (above || left)
    {
        const ZelVp9MvInfo* edge = above ? above : left;
        if (!IsInter_(edge))
            return 2;
        // A lone neighbour that uses var1 gives 0; otherwise a compound one gives 4 and a single
        // one 3.
        if (HasSecond_(edge))
            return 4 * (edge->refFrame[varIdx] != var1);
        return 3 * (edge->refFrame[0] != var1);
    }
    return 2;
}

/* The first single-reference context from one inter neighbour alone. */
uint32_t LastEdgeContext_(const ZelVp9MvInfo* edge)
{
    // A single reference speaks clearly, 4 for LAST and 0 against it; a compound pair gives the
    // milder 2 or 1.
    if (!HasSecond_(edge))
        return 4 * (edge->refFrame[0] == kLast_);
    return 1 + (edge->refFrame[0] == kLast_ || edge->refFrame[1] == kLast_);
}

uint32_t SingleRefP1Context_(const ZelVp9ModeReadArgs* a)
{
    const ZelVp9MvInfo *above = a->aboveMvInfo, *left = a->leftMvInfo;
    if (above && left)
    {
        const bool aboveIntra = !IsInter_(above), leftIntra = !IsInter_(left);
        // The context grows from 0 to 4 with the neighbours' use of LAST, and 2 is the neutral
        // value when they are intra or missing.
        if (aboveIntra && leftIntra)
            return 2;
        if (aboveIntra || leftIntra)
            return LastEdgeContext_(aboveIntra ? left : above);
        const bool aboveSecond = HasSecond_(above), leftSecond = HasSecond_(left);
        const int8_t a0 = above->refFrame[0], a1 = above->refFrame[1];
        const int8_t l0 = left->refFrame[0], l1 = left->refFrame[1];
        // Two compound neighbours stay in the middle, 2 if LAST occurs in either pair and 1 if
        // not.
        if (aboveSecond && leftSecond)
            return 1 + (a0 == kLast_ || a1 == kLast_ || l0 == kLast_ || l1 == kLast_);
        if (aboveSecond || leftSecond)
        {
            // rfs is the single neighbour's reference, crf1 and crf2 are the compound neighbour's
            // pair. The single one decides between the upper contexts 3 and 4 and the lower 0 and
            // 1, the pair adds the last step.
            const int8_t rfs = !aboveSecond ? a0 : l0;
            const int8_t crf1 = aboveSecond ? a0 : l0, crf2 = aboveSecond ? a1 : l1;
            if (rfs == kLast_)
                return 3 + (crf1 == kLast_ || crf2 == kLast_);
            return crf1 == kLast_ || crf2 == kLast_;
        }
        // Each of the two single neighbours that uses LAST adds 2, giving 0, 2 or 4.
        return 2 * (a0 == kLast_) + 2 * (l0 == kLast_);
    }
    if (above || left)
    {
        const ZelVp9MvInfo* edge = above ? above : left;
        return IsInter_(edge) ? LastEdgeContext_(edge) : 2;
    }
    return 2;
}

uint32_t SingleRefP2Context_(const ZelVp9ModeReadArgs* a)
{
    const ZelVp9MvInfo *above = a->aboveMvInfo, *left = a->leftMvInfo;
    if (above && left)
    {
        const bool aboveIntra = !IsInter_(above), leftIntra = !IsInter_(left);
        // This context is for the choice between GOLDEN and ALTREF, once LAST is ruled out. Higher
        // values mean more use of GOLDEN nearby.
        if (aboveIntra && leftIntra)
            return 2;
        if (aboveIntra || leftIntra)
        {
            const ZelVp9MvInfo* edge = aboveIntra ? left : above;
            // LAST does not tell the two apart and gives 3; GOLDEN gives 4 and ALTREF 0.
            if (!HasSecond_(edge))
                return edge->refFrame[0] == kLast_ ? 3 : 4 * (edge->refFrame[0] == kGolden_);
            return 1 + 2 * (edge->refFrame[0] == kGolden_ || edge->refFrame[1] == kGolden_);
        }
        const bool aboveSecond = HasSecond_(above), leftSecond = HasSecond_(left);
        const int8_t a0 = above->refFrame[0], a1 = above->refFrame[1];
        const int8_t l0 = left->refFrame[0], l1 = left->refFrame[1];
        if (aboveSecond && leftSecond)
        {
            // Two compound neighbours count only if their pairs are identical, 3 with GOLDEN in
            // them and 0 without; differing pairs give the neutral 2.
            if (a0 == l0 && a1 == l1)
                return 3 * (a0 == kGolden_ || a1 == kGolden_ || l0 == kGolden_ || l1 == kGolden_);
            return 2;
        }
        if (aboveSecond || leftSecond)
        {
            const int8_t rfs = !aboveSecond ? a0 : l0;
            const int8_t crf1 = aboveSecond ? a0 : l0, crf2 = aboveSecond ? a1 : l1;
            const bool golden = crf1 == kGolden_ || crf2 == kGolden_;
            // The single neighbour sets the level: GOLDEN 3 or 4, ALTREF 0 or 1, LAST 1 or 3, the
            // higher value when the compound pair contains GOLDEN.
            if (rfs == kGolden_)
                return 3 + golden;
            if (rfs == kAltref_)
                return golden;
            return 1 + 2 * golden;
        }
        if (a0 == kLast_ && l0 == kLast_)
            return 3;
        // When one of the two uses LAST, the other decides alone: 4 for GOLDEN, 0 for ALTREF.
        if (a0 == kLast_ || l0 == kLast_)
            return 4 * ((a0 == kLast_ ? l0 : a0) == kGolden_);
        return 2 * (a0 == kGolden_) + 2 * (l0 == kGolden_);
    }
    if (above || left)
    {
        const ZelVp9MvInfo* edge = above ? above : left;
        // A lone neighbour using just LAST is as uninformative here as an intra one.
        if (!IsInter_(edge) || (edge->refFrame[0] == kLast_ && !HasSecond_(edge)))
            return 2;
        if (!HasSecond_(edge))
            return 4 * (edge->refFrame[0] == kGolden_);
        return 3 * (edge->refFrame[0] == kGolden_ || edge->refFrame[1] == kGolden_);
    }
    return 2;
}

int32_t NeighbourFilter_(const ZelVp9ModeInfo* mi, const ZelVp9MvInfo* mv)
{
    // The vector record is read only where the mode record exists, so the two neighbour pointers
    // must be set or null together. The value -1 means no usable filter.
    return mi != NULL && IsInter_(mv) ? mi->interpFilter : -1;
}

void ReadFilter_(ZelVp9ModeReadArgs* a)
{
    a->modeInfo->interpFilter = ZelVp9ReadInterpFilter_(
        a->decoder, a->probabilities, a->counts, a->header->interpFilter,
        NeighbourFilter_(a->aboveModeInfo, a->aboveMvInfo), NeighbourFilter_(a->leftModeInfo, a->leftMvInfo));
}

uint8_t ReadInterMode_(ZelVp9ModeReadArgs* a, uint32_t context)
{
    uint32_t offset = ZelVp9ReadTree(a->decoder, kInterModeTree_, a->probabilities->interMode[context]);
    ++a->counts->interMode[context][offset];
    // The tree and the counts work with offsets from NEARESTMV; the stored mode is the absolute
    // number.
    return static_cast<uint8_t>(ZEL_VP9_NEARESTMV + offset);
}

void FindBest_(ZelVp9ModeReadArgs* a, ZelVp9Mv nearest[2], ZelVp9Mv nearMv[2], ZelVp9Mv best[2],
               uint8_t contexts[2], uint32_t wanted = 2)
{
    // The search looks at most three 8x8 units back. To the left it stops at the tile's first
    // column: column 10 in a tile starting at 8 leaves 2. Upwards just the frame's edge limits it.
    const uint32_t above = a->row < 3 ? a->row : 3;
    const uint32_t leftUnits = a->column - a->tileColumnStart;
    const uint32_t left = leftUnits < 3 ? leftUnits : 3;
    // Blocks below 8x8 are searched as 8x8, hence the lower bound of 3 on both sides. The
    // references must already be in mvInfo, as candidates are matched against them.
    ZelVp9FindBestRefMvs(a->header, a->modeInfo, a->mvInfo, a->previousMvInfo, a->stride, a->mvInfo->refFrame,
                         a->column, a->row, a->log2Width < 3 ? 3 : a->log2Width,
                         a->log2Height < 3 ? 3 : a->log2Height, a->tileColumnEnd, a->miRows, above, left,
                         nearest, nearMv, best, contexts, a->miCols, wanted);
}

/* The inter mode's context alone, as the candidate search counts it. */
uint32_t InterModeContext_(const ZelVp9ModeReadArgs* a)
{
    // The same limits as in FindBest_, since the context must not depend on which of the two
    // functions computed it.
    const uint32_t above = a->row < 3 ? a->row : 3;
    const uint32_t leftUnits = a->column - a->tileColumnStart;
    const uint32_t left = leftUnits < 3 ? leftUnits : 3;
    return ZelVp9InterModeContext(a->modeInfo, a->stride, a->column, a->row, a->log2Width, a->log2Height,
                                  a->tileColumnEnd, a->miRows, above, left);
}

} // namespace

ZelVp9CodecResult ZelVp9ReadPreIntraFrameMode_(ZelVp9ModeReadArgs* a)
{
    const ZelVp9FrameHeader* h = a->header;
    ZelVp9ModeInfo* mi = a->modeInfo;
    // The segment comes first, because the skip flag and the transform size that follow depend on
    // it. Without a map update an intra frame's blocks are in segment 0.
    mi->segmentId = h->segmentationEnabled && h->segmentationUpdateMap ? ReadSegmentId_(a) : 0;
    ZelVp9CodecResult result = BadSegment_(mi->segmentId);
    if (result != ZEL_VP9_RESULT_OK)
        return result;
    mi->skip = ReadSkip_(a);
    // In intra frames the size may be coded for skipped blocks too.
    mi->txSize = ReadTxSizeOf_(a, true);
    SetIntraRefs_(a);
    return ZEL_VP9_RESULT_OK;
}

void ZelVp9ReadIntraFrameModes_(ZelVp9ModeReadArgs* a)
{
    ZelVp9ModeInfo* mi = a->modeInfo;
    // The quarters that touch this block are used: the bottom left one of the block above and the
    // top right one of the block to the left.
    uint8_t mode = ReadKfMode_(a, NeighbourMode_(a->aboveModeInfo, 2), NeighbourMode_(a->leftModeInfo, 1));
    // All four quarters are set, so later neighbours can read any quarter without knowing how the
    // block was divided.
    memset(mi->subModes, mode, sizeof(mi->subModes));
    mi->uvMode = static_cast<uint8_t>(ZelVp9ReadTree(a->decoder, kIntraModeTree_, ZelVp9KfUvModeProbs[mode]));
}

void ZelVp9ReadIntraFrameSubModes_(ZelVp9ModeReadArgs* a)
{
    ZelVp9ModeInfo* mi = a->modeInfo;
    ReadSubModes_(a,
                  [a, mi](uint32_t j)
                  {
                      // The upper quarters look at the bottom row of the block above and the lower
                      // ones at this block's own upper row, and likewise for left. Quarter 3 thus
                      // uses quarters 1 and 2, which are decoded by then.
                      uint32_t aboveMode =
                          j < 2 ? NeighbourMode_(a->aboveModeInfo, j + 2) : mi->subModes[j - 2];
                      uint32_t leftMode =
                          (j & 1) == 0 ? NeighbourMode_(a->leftModeInfo, j + 1) : mi->subModes[j - 1];
                      return ReadKfMode_(a, aboveMode, leftMode);
                  });
    mi->uvMode = static_cast<uint8_t>(
        ZelVp9ReadTree(a->decoder, kIntraModeTree_, ZelVp9KfUvModeProbs[mi->subModes[3]]));
}

ZelVp9CodecResult ZelVp9ReadPreInterFrameMode_(ZelVp9ModeReadArgs* a, ZelBool* isInter)
{
    const ZelVp9FrameHeader* h = a->header;
    ZelVp9ModeInfo* mi = a->modeInfo;
    uint32_t segment = 0;
    if (h->segmentationEnabled)
    {
        const uint32_t w = BlockUnits_(a->log2Width), hh = BlockUnits_(a->log2Height);
        // The prediction is the lowest id that the map holds under the block, or 0 when there is
        // no map.
        const uint32_t predicted =
            a->segmentMap == NULL
                ? 0
                : ZelVp9GetSegmentId(a->segmentMap, a->segmentMapValidWidth, a->segmentMapValidHeight,
                                     a->segmentMapStride, a->column, a->row, w, hh, a->miCols, a->miRows);
        // Without an update the ids carry over from the map and no bit is read.
        if (!h->segmentationUpdateMap)
            segment = predicted;
        else if (h->segmentationTemporalUpdate)
        {
            // The context is the number of neighbours whose id was predicted, 0 to 2.
            const uint32_t context = a->aboveSegPredContext[0] + a->leftSegPredContext[0];
            const uint8_t flag =
                static_cast<uint8_t>(ZelVp9ReadBool(a->decoder, h->segmentationPredProbs[context]));
            segment = flag ? predicted : ReadSegmentId_(a);
            // The flag is spread over all 8x8 units the block spans, since later neighbours may
            // touch any of them.
            memset(a->aboveSegPredContext, flag, w);
            memset(a->leftSegPredContext, flag, hh);
        }
        else
            segment = ReadSegmentId_(a);
    }
    // This must precede the accesses to featureData below, which use the id without a mask.
    ZelVp9CodecResult result = BadSegment_(segment);
    if (result != ZEL_VP9_RESULT_OK)
        return result;
    mi->segmentId = static_cast<uint8_t>(segment);
    mi->skip = ReadSkip_(a);
    bool inter;
    // A segment bound to a reference settles intra or inter by itself; nothing is read or counted.
    if (SegFeature_(h, segment, ZEL_VP9_SEG_FEATURE_REF_FRAME))
        inter = h->featureData[segment][ZEL_VP9_SEG_FEATURE_REF_FRAME] != 0;
    else
    {
        const uint32_t context = IntraInterContext_(a);
        inter = ZelVp9ReadBool(a->decoder, a->probabilities->isInter[context]) != 0;
        ++a->counts->isInter[context][inter];
    }
    // A skipped inter block has no coefficients and takes the largest size allowed. Skipped intra
    // blocks still code one.
    mi->txSize = ReadTxSizeOf_(a, !mi->skip || !inter);
    *isInter = inter ? ZEL_TRUE : ZEL_FALSE;
    return ZEL_VP9_RESULT_OK;
}

void ZelVp9ReadIntraBlockModes_(ZelVp9ModeReadArgs* a)
{
    ZelVp9ModeInfo* mi = a->modeInfo;
    uint32_t side = a->log2Width < a->log2Height ? a->log2Width : a->log2Height;
    // Four groups by the shorter side: 8 gives 1, 16 gives 2, 32 and 64 give 3. Group 0 is left
    // for the sub-8x8 reader below.
    uint8_t mode = ReadYMode_(a, std::min(side - 2, 3u));
    memset(mi->subModes, mode, sizeof(mi->subModes));
    // The chroma mode is read last, as its context is the luma mode just stored.
    ReadUvMode_(a);
    SetIntraRefs_(a);
}

void ZelVp9ReadIntraBlockSubModes_(ZelVp9ModeReadArgs* a)
{
    // On inter frames the quarters' modes do not depend on neighbours, so the quarter index is
    // ignored.
    ReadSubModes_(a, [a](uint32_t) { return ReadYMode_(a, 0); });
    ReadUvMode_(a);
    SetIntraRefs_(a);
}

void ZelVp9ReadRefFrames_(ZelVp9ModeReadArgs* a)
{
    const ZelVp9FrameHeader* h = a->header;
    int8_t* refs = a->mvInfo->refFrame;
    const uint32_t segment = a->modeInfo->segmentId;
    // Stays 0 unless the compound branch fills both slots; HasSecond_ relies on it.
    refs[1] = 0;
    if (SegFeature_(h, segment, ZEL_VP9_SEG_FEATURE_REF_FRAME))
    {
        // The segment dictates the one reference, and no symbol is read.
        refs[0] = static_cast<int8_t>(h->featureData[segment][ZEL_VP9_SEG_FEATURE_REF_FRAME]);
        return;
    }
    uint32_t mode = h->referenceMode;
    // In mode 2 the block's own bit replaces the frame's choice: 0 for single, 1 for compound.
    if (mode == 2)
    {
        const uint32_t context = ReferenceModeContext_(a);
        mode = ZelVp9ReadBool(a->decoder, a->probabilities->compound[context][0]);
        ++a->counts->compInter[context][mode];
    }
    if (mode == 1)
    {
        // The sign bias picks the slot: fixed reference 3 with bias 1 goes to refs[1] and the
        // variable one to refs[0]. Contexts of later blocks look for them there.
        const uint32_t fixedIdx = h->refFrameSignBias[h->compFixedRef & 3] ? 1 : 0;
        const uint32_t context = CompRefContext_(a);
        const uint32_t bit = ZelVp9ReadBool(a->decoder, a->probabilities->compound[context][1]);
        ++a->counts->compRef[context][bit];
        refs[fixedIdx] = static_cast<int8_t>(h->compFixedRef);
        refs[!fixedIdx] = static_cast<int8_t>(h->compVarRef[bit]);
        return;
    }
    // The codes are 0 for LAST, 10 for GOLDEN and 11 for ALTREF, with a separate context for each
    // bit.
    const uint32_t context0 = SingleRefP1Context_(a);
    const uint32_t bit0 = ZelVp9ReadBool(a->decoder, a->probabilities->singleRef[context0][0]);
    ++a->counts->singleRef[context0][0][bit0];
    if (!bit0)
    {
        refs[0] = kLast_;
        return;
    }
    const uint32_t context1 = SingleRefP2Context_(a);
    const uint32_t bit1 = ZelVp9ReadBool(a->decoder, a->probabilities->singleRef[context1][1]);
    ++a->counts->singleRef[context1][1][bit1];
    refs[0] = bit1 ? kAltref_ : kGolden_;
}

ZelVp9CodecResult ZelVp9AssignMv_(ZelVp9ModeReadArgs* a, uint32_t mode, const ZelVp9Mv nearest[2],
                                  const ZelVp9Mv nearMv[2], const ZelVp9Mv best[2], ZelVp9Mv out[2])
{
    const uint32_t count = HasSecond_(a->mvInfo) ? 2 : 1;
    // Zeroed first, which already is the result for ZEROMV and for the unused second vector of a
    // single reference.
    out[0] = out[1] = ZelVp9Mv{0, 0};
    for (uint32_t i = 0; i < count; ++i)
    {
        if (mode == ZEL_VP9_NEARESTMV)
            out[i] = nearest[i];
        else if (mode == ZEL_VP9_NEARMV)
            out[i] = nearMv[i];
        else if (mode == ZEL_VP9_NEWMV)
        {
            // NEWMV reads one difference for each reference, in slot order, on top of that
            // reference's best candidate.
            ZelVp9ReadMv_(a->decoder, a->probabilities, a->counts, a->header->allowHighPrecisionMv, best[i],
                          &out[i]);
        }
    }
    return ZEL_VP9_RESULT_OK;
}

ZelVp9CodecResult ZelVp9ReadInterModes_(ZelVp9ModeReadArgs* a)
{
    ZelVp9ModeInfo* mi = a->modeInfo;
    ZelVp9MvInfo* mv = a->mvInfo;
    // The references come first in the stream, and the candidate search and the vector count both
    // depend on them.
    ZelVp9ReadRefFrames_(a);
    ZelVp9Mv nearest[2] = {}, nearMv[2] = {}, best[2] = {};
    uint8_t mode = SegFeature_(a->header, mi->segmentId, ZEL_VP9_SEG_FEATURE_SKIP)
                       ? ZEL_VP9_ZEROMV
                       : ReadInterMode_(a, InterModeContext_(a));
    /* A zero vector, the commonest mode, needs no candidates, and only NEARMV needs the second. */
    if (mode != ZEL_VP9_ZEROMV)
        FindBest_(a, nearest, nearMv, best, NULL, mode == ZEL_VP9_NEARMV ? 2 : 1);
    // The filter lies between the mode and the vector differences in the stream. The search above
    // reads no symbols, so it may run before this.
    ReadFilter_(a);
    ZelVp9Mv vectors[2];
    ZelVp9CodecResult result = ZelVp9AssignMv_(a, mode, nearest, nearMv, best, vectors);
    memset(mi->subModes, mode, sizeof(mi->subModes));
    // All four quarters get the vectors, so that neighbours can look up the quarter nearest to
    // them.
    for (auto& quarter : mv->mv)
    {
        quarter[0] = vectors[0];
        quarter[1] = vectors[1];
    }
    return result;
}

ZelVp9CodecResult ZelVp9ReadInterSubModes_(ZelVp9ModeReadArgs* a)
{
    ZelVp9ModeInfo* mi = a->modeInfo;
    ZelVp9MvInfo* mv = a->mvInfo;
    ZelVp9ReadRefFrames_(a);
    // The skip feature implies one zero vector for the block, which contradicts separate vectors
    // for its parts.
    if (SegFeature_(a->header, mi->segmentId, ZEL_VP9_SEG_FEATURE_SKIP))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelVp9DecoderGetLogCategory(),
                "Error in the bitstream: cannot skip if the block is < 8x8");
        return ZEL_VP9_RESULT_INVALID_BITSTREAM;
    }
    ZelVp9Mv nearest[2] = {}, nearMv[2] = {}, best[2] = {};
    uint8_t contexts[2] = {};
    // From this search best serves NEWMV in all parts of the block, and contexts[0] their mode
    // symbols; NEARESTMV and NEARMV use the candidates found for each part.
    FindBest_(a, nearest, nearMv, best, contexts);
    // One filter serves the whole block and is read before the first part's mode.
    ReadFilter_(a);
    const uint32_t above = a->row < 3 ? a->row : 3;
    const uint32_t leftUnits = a->column - a->tileColumnStart;
    const uint32_t left = leftUnits < 3 ? leftUnits : 3;
    const uint32_t stepX = a->log2Width >= 3 ? 2 : 1, stepY = a->log2Height >= 3 ? 2 : 1;
    const uint32_t count = HasSecond_(mv) ? 2 : 1;
    for (uint32_t y = 0; y < 2; y += stepY)
        for (uint32_t x = 0; x < 2; x += stepX)
        {
            const uint32_t j = y * 2 + x;
            const uint8_t mode = ReadInterMode_(a, contexts[0]);
            ZelVp9Mv subNearest[2] = {}, subNear[2] = {};
            // The candidates of a part can include vectors of the parts before it, which is why
            // results are stored in mv inside the loop. ZEROMV and NEWMV have no use for them and
            // skip the search.
            if (mode == ZEL_VP9_NEARESTMV || mode == ZEL_VP9_NEARMV)
                for (uint32_t r = 0; r < count; ++r)
                    ZelVp9AppendSub8x8Mvs(a->header, mi, mv, a->previousMvInfo, a->stride, a->column, a->row,
                                          a->tileColumnEnd, a->miRows, above, left, j, r, &subNearest[r],
                                          &subNear[r], a->miCols);
            ZelVp9Mv vectors[2];
            ZelVp9CodecResult result = ZelVp9AssignMv_(a, mode, subNearest, subNear, best, vectors);
            if (result != ZEL_VP9_RESULT_OK)
                return result;
            mv->mv[j][0] = vectors[0];
            mv->mv[j][1] = vectors[1];
            mi->subModes[j] = mode;
            // A part 8 samples high covers the quarter below as well, and one 8 wide the quarter
            // to the right, so all four entries are valid when the loop ends.
            if (stepY == 2)
            {
                mv->mv[j + 2][0] = vectors[0];
                mv->mv[j + 2][1] = vectors[1];
                mi->subModes[j + 2] = mode;
            }
            if (stepX == 2)
            {
                mv->mv[j + 1][0] = vectors[0];
                mv->mv[j + 1][1] = vectors[1];
                mi->subModes[j + 1] = mode;
            }
        }
    return ZEL_VP9_RESULT_OK;
}
