/*
 * Builds, copies, reads and writes the bodies of single SEI messages: user data, layers not
 * present, scalable nesting, base layer picture index, switching points and display orientation.
 * The readers start at the first payload bit, after the caller has consumed type and size with the
 * two header readers, and return the bits used, with 0 marking refused input. The writers never
 * put the payload type; the nesting and switching point writers leave out the size as well, while
 * the others write it first. User data is the one record here that owns memory, and its buffer
 * changes hands only through Reallocate_. The remaining records are plain values whose lists are
 * bounded by ZEL_H264_SEI_MAX_LAYERS.
 */
#include "codecs/H264/ZelH264Sei.h"

#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264DecSyntax.h"

#include <string.h>

namespace
{
// Decodes the SEI form for type and size: bytes are summed up to and including the first one that
// is not 0xFF. 0xFF 0x2D gives 255 + 45 = 300 and returns 16 bits; 0xFF 0x00 gives 255.
uint32_t ReadCodedByteSum_(ZelBitstream* bs, uint32_t* value)
{
    uint32_t sum = 0, bits = 0, byte;
    do
    {
        byte = ZelBitstreamReadBits(bs, 8);
        sum += byte;
        bits += 8;
    } while (byte == 0xFF);
    *value = sum;
    return bits;
}

/* A reader ends on a byte boundary. */
inline uint32_t Align_(ZelBitstream* bs, uint32_t bits)
{
    // Decides by the number of bits read, not by the stream position, so it is right only for a
    // payload that began on a byte boundary. A count of 13 leaves 5 bits in the last byte and the
    // rest is consumed; 16 is returned as it is.
    return (bits & 7) != 0 ? bits + ZelBitstreamReadTrailingBits(bs) : bits;
}

/* A writer that ends off a byte boundary adds a 1 bit and 0 bits. */
inline uint32_t WriteAlign_(ZelBitstream* bs)
{
    // Goes by the writer's position. A payload that already ends on a boundary gets nothing added,
    // so no extra byte appears beyond the announced size.
    return bs->bitOffset != 0 ? ZelBitWriterPutTrailingBits(bs) : 0;
}

// Length in bits of v as an unsigned Exp-Golomb code, needed where the payload size must be
// written before the payload. For v = 5 the code number 6 has two bits below its top bit, so the
// result is 2 * 2 + 1 = 5; for v = 0 it is 1.
uint32_t UeLength_(uint32_t v)
{
    uint32_t leading = 0;
    // The sum is made in 64 bits because v + 1 would wrap to 0 in 32 bits for the largest v and
    // yield a length of 1 instead of 65.
    for (uint64_t code = (uint64_t(v) + 1) >> 1; code != 0; code >>= 1)
        ++leading;
    return 2 * leading + 1;
}

// The comparison keeps the unsigned subtraction from wrapping to a huge count once the position
// has passed the end.
inline uint32_t BytesLeft_(const ZelBitstream* bs)
{
    return bs->bytePos < bs->size ? bs->size - bs->bytePos : 0;
}

// Replaces the buffer and drops its contents; nothing is carried over, so callers refill it. A
// nonzero capacity is what marks data as owned, and a capacity of 0 asks for a plain release,
// which succeeds.
bool Reallocate_(ZelH264SeiUserData* ud, uint32_t capacity)
{
    if (ud->capacity != 0)
        ZelAllocatorDeallocate(ud->allocator, ud->data, ud->capacity);
    // The fields are cleared before the new allocation, so a failure leaves an empty record and a
    // later release does not free the old block twice.
    ud->data = NULL;
    ud->capacity = 0;
    ud->size = 0;
    if (capacity == 0)
        return true;
    ud->data = static_cast<uint8_t*>(ZelAllocatorAllocate(ud->allocator, capacity));
    if (ud->data == NULL)
        return false;
    ud->capacity = capacity;
    return true;
}

// Copies two parallel lists, cut to the size of the record's arrays. A null source leaves its
// destination as it was, which after a constructor's memset means zeros.
void CopyPairs_(uint8_t* dDst, uint8_t* qDst, const uint8_t* dSrc, const uint8_t* qSrc, uint32_t count)
{
    if (count > ZEL_H264_SEI_MAX_LAYERS)
        count = ZEL_H264_SEI_MAX_LAYERS;
    if (dSrc != NULL)
        memcpy(dDst, dSrc, count);
    if (qSrc != NULL)
        memcpy(qDst, qSrc, count);
}
} // namespace

// With a null destination nothing is read and 0 is returned, so the stream stays where it was.
uint32_t ZelH264SeiReadPayloadType(ZelBitstream* bs, uint32_t* type)
{
    return type == NULL ? 0 : ReadCodedByteSum_(bs, type);
}

uint32_t ZelH264SeiReadPayloadSize(ZelBitstream* bs, uint32_t* size)
{
    return size == NULL ? 0 : ReadCodedByteSum_(bs, size);
}

// Inverse of ReadCodedByteSum_: 600 becomes 0xFF 0xFF 0x5A, as 600 - 510 = 90. The loop must also
// take exactly 255, giving 0xFF 0x00, because a final 0xFF would make the reader go on into the
// payload.
uint32_t ZelH264SeiWritePayloadSize(ZelBitstream* bs, uint32_t size)
{
    uint32_t bits = 0;
    for (; size >= 255; size -= 255)
        bits += ZelBitWriterPutBits(bs, 0xFF, 8);
    return bits + ZelBitWriterPutBits(bs, size, 8);
}

// The zero capacity set here tells Reallocate_ that there is no old buffer to free.
ZelH264SeiUserData* ZelH264SeiUserDataConstruct(ZelH264SeiUserData* ud, ZelAllocator* allocator)
{
    memset(ud, 0, sizeof(*ud));
    ud->allocator = allocator;
    return ud;
}

// Needs 16 readable bytes at uuid. A null payload with a nonzero length only reserves room:
// capacity is length, but size stays 0. NULL means that the buffer could not be allocated.
ZelH264SeiUserData* ZelH264SeiUserDataConstructWithPayload(ZelH264SeiUserData* ud, const uint8_t* uuid,
                                                           const uint8_t* payload, uint32_t length,
                                                           ZelAllocator* allocator)
{
    ZelH264SeiUserDataConstruct(ud, allocator);
    memcpy(ud->uuid, uuid, 16);
    if (!Reallocate_(ud, length))
        return NULL;
    if (payload != NULL && length != 0)
    {
        memcpy(ud->data, payload, length);
        ud->size = length;
    }
    return ud;
}

// Keeps the present buffer if the other's data fits, otherwise takes a new one of the other's full
// capacity from ud's own allocator. If that fails, NULL is returned and ud is left with its old
// uuid and no data.
ZelH264SeiUserData* ZelH264SeiUserDataAssign(ZelH264SeiUserData* ud, const ZelH264SeiUserData* other)
{
    if (ud == other)
        return ud;
    if (ud->capacity < other->size && !Reallocate_(ud, other->capacity))
        return NULL;
    memcpy(ud->uuid, other->uuid, 16);
    // An empty record may have a null data pointer, which must not be handed to memcpy.
    if (other->size != 0)
        memcpy(ud->data, other->data, other->size);
    ud->size = other->size;
    return ud;
}

ZelH264SeiUserData* ZelH264SeiUserDataConstructCopy(ZelH264SeiUserData* ud, const ZelH264SeiUserData* other)
{
    return ZelH264SeiUserDataAssign(ud, other);
}

// Releases the buffer but not the record itself. Capacity is 0 afterwards, so a second call finds
// nothing to free.
void ZelH264SeiUserDataDestruct(ZelH264SeiUserData* ud)
{
    Reallocate_(ud, 0);
}

// The size counts the 16 uuid bytes as well as the data. With 4 data bytes it is 20, and the
// result is 8 + 128 + 32 = 168 bits, the size byte included.
uint32_t ZelH264SeiWriteUserData(const ZelH264SeiUserData* ud, ZelBitstream* bs)
{
    uint32_t bits = ZelH264SeiWritePayloadSize(bs, ud->size + 16);
    for (uint32_t i = 0; i < 16; ++i)
        bits += ZelBitWriterPutBits(bs, ud->uuid[i], 8);
    for (uint32_t i = 0; i < ud->size; ++i)
        bits += ZelBitWriterPutBits(bs, ud->data[i], 8);
    return bits;
}

// Same output, but the result is the payload length in bytes without the size field: 20 where
// ZelH264SeiWriteUserData reports 168 bits.
uint32_t ZelH264SeiWriteUserDataUnregistered(const ZelH264SeiUserData* ud, ZelBitstream* bs)
{
    return ZelH264SeiWriteUserData(ud, bs) != 0 ? ud->size + 16 : 0;
}

// payloadSize is the value already read from the message header. Below 16 there is no room for the
// uuid and the subtraction would wrap; above the bytes left, the size is refused before any memory
// is requested for it.
uint32_t ZelH264SeiReadUserData(ZelH264SeiUserData* ud, ZelBitstream* bs, uint32_t payloadSize)
{
    if (payloadSize < 16 || payloadSize > BytesLeft_(bs))
        return 0;
    const uint32_t n = payloadSize - 16;
    if (ud->capacity < n && !Reallocate_(ud, n))
        return 0;
    for (uint32_t i = 0; i < 16; ++i)
        ud->uuid[i] = uint8_t(ZelBitstreamReadBits(bs, 8));
    for (uint32_t i = 0; i < n; ++i)
        ud->data[i] = uint8_t(ZelBitstreamReadBits(bs, 8));
    // The size is set last because Reallocate_ resets it, and a reused buffer still carries the
    // old one.
    ud->size = n;
    return 8 * payloadSize;
}

// Without layerIds the count is still set and the ids stay 0, to be filled in later through the
// setter.
ZelH264SeiLayersNotPresent* ZelH264SeiLayersNotPresentConstruct(ZelH264SeiLayersNotPresent* lnp, uint32_t count,
                                                                const uint16_t* layerIds)
{
    if (lnp == NULL)
        return NULL;
    memset(lnp, 0, sizeof(*lnp));
    if (count > ZEL_H264_SEI_MAX_LAYERS)
        count = ZEL_H264_SEI_MAX_LAYERS;
    lnp->num_layers = uint16_t(count);
    if (layerIds != NULL)
        memcpy(lnp->layer_id, layerIds, count * sizeof(uint16_t));
    return lnp;
}

// Clears lnp before copying, so other has to be a different object.
ZelH264SeiLayersNotPresent* ZelH264SeiLayersNotPresentConstructCopy(ZelH264SeiLayersNotPresent* lnp,
                                                                    const ZelH264SeiLayersNotPresent* other)
{
    if (lnp == NULL || other == NULL)
        return NULL;
    memset(lnp, 0, sizeof(*lnp));
    return ZelH264SeiLayersNotPresentAssign(lnp, other);
}

// The count is limited before it is stored, so the copy never claims more ids than it has slots.
// memmove allows both arguments to be the same record. Slots past the count keep their earlier
// values.
ZelH264SeiLayersNotPresent* ZelH264SeiLayersNotPresentAssign(ZelH264SeiLayersNotPresent* lnp,
                                                             const ZelH264SeiLayersNotPresent* other)
{
    if (lnp == NULL || other == NULL)
        return NULL;
    const uint32_t count = other->num_layers < ZEL_H264_SEI_MAX_LAYERS ? other->num_layers : ZEL_H264_SEI_MAX_LAYERS;
    lnp->num_layers = uint16_t(count);
    memmove(lnp->layer_id, other->layer_id, count * sizeof(uint16_t));
    return lnp;
}

void ZelH264SeiLayersNotPresentDestruct(ZelH264SeiLayersNotPresent* lnp)
{
    (void)lnp;
}

// 65535 stands for a missing record, unlike 0, which is a valid empty list.
uint16_t ZelH264SeiLayersNotPresentGetNumLayers(const ZelH264SeiLayersNotPresent* lnp)
{
    return lnp == NULL ? 65535 : lnp->num_layers;
}

// The count is stored as given. The id setter, the assignment and the writer each apply the array
// limit themselves.
void ZelH264SeiLayersNotPresentSetNumLayers(ZelH264SeiLayersNotPresent* lnp, uint16_t count)
{
    if (lnp != NULL)
        lnp->num_layers = count;
}

// The index is checked against the array size, not against num_layers, so a slot past the count
// returns whatever it holds. 255 is returned for a null record or an index outside the array.
uint16_t ZelH264SeiLayersNotPresentGetLayerId(const ZelH264SeiLayersNotPresent* lnp, uint32_t index)
{
    if (lnp == NULL)
        return 255;
    return index < ZEL_H264_SEI_MAX_LAYERS ? lnp->layer_id[index] : 255;
}

// Set the number of layers first: an index at or above it is ignored without notice.
void ZelH264SeiLayersNotPresentSetLayerId(ZelH264SeiLayersNotPresent* lnp, uint32_t index, uint16_t id)
{
    if (lnp != NULL && index < lnp->num_layers && index < ZEL_H264_SEI_MAX_LAYERS)
        lnp->layer_id[index] = id;
}

// The size goes before the payload, so the code lengths are added up first. Ids 0 and 5 take 3
// bits for the count 2, then 1 and 5, together 9 bits, announced as 2 bytes. This sum must match
// the fields written below, and the final alignment fills the last byte.
uint32_t ZelH264SeiWriteLayersNotPresent(const ZelH264SeiLayersNotPresent* lnp, ZelBitstream* bs)
{
    const uint32_t count = lnp->num_layers < ZEL_H264_SEI_MAX_LAYERS ? lnp->num_layers : ZEL_H264_SEI_MAX_LAYERS;
    uint32_t payloadBits = UeLength_(count);
    for (uint32_t i = 0; i < count; ++i)
        payloadBits += UeLength_(lnp->layer_id[i]);
    uint32_t bits = ZelH264SeiWritePayloadSize(bs, (payloadBits + 7) / 8);
    bits += ZelBitWriterPutUe16(bs, uint16_t(count));
    for (uint32_t i = 0; i < count; ++i)
        bits += ZelBitWriterPutUe16(bs, lnp->layer_id[i]);
    return bits + WriteAlign_(bs);
}

uint32_t ZelH264SeiReadLayersNotPresent(ZelH264SeiLayersNotPresent* lnp, ZelBitstream* bs)
{
    // Read at full width so that the limit check sees the real value; narrowed to 16 bits first,
    // 65536 would pass as 0. The check comes before anything is stored, so a refused message
    // leaves lnp unchanged.
    uint32_t count;
    uint32_t bits = ZelBitstreamReadUe32(bs, &count);
    if (count >= ZEL_H264_SEI_MAX_LAYERS)
        return 0;
    lnp->num_layers = uint16_t(count);
    for (uint32_t i = 0; i < count; ++i)
        bits += ZelBitstreamReadUe16(bs, &lnp->layer_id[i]);
    return Align_(bs, bits);
}

// With allLayers set, the message covers the whole access unit and the lists and temporal id are
// ignored. The stored count is one less than the real one and cannot express an empty list: a
// count of 0 leaves a single pair with ids 0 and 0.
ZelH264SeiScalableNesting* ZelH264SeiScalableNestingConstruct(ZelH264SeiScalableNesting* sn, ZelBool allLayers,
                                                              uint32_t count, const uint8_t* dependencyIds,
                                                              const uint8_t* qualityIds, uint8_t temporalId)
{
    if (sn == NULL)
        return NULL;
    memset(sn, 0, sizeof(*sn));
    sn->all_layer_representations_in_au_flag = allLayers ? 1 : 0;
    if (allLayers)
        return sn;
    if (count > 0)
    {
        if (count > ZEL_H264_SEI_MAX_LAYERS)
            count = ZEL_H264_SEI_MAX_LAYERS;
        sn->num_layer_representations_minus1 = uint16_t(count - 1);
        CopyPairs_(sn->sei_dependency_id, sn->sei_quality_id, dependencyIds, qualityIds, count);
    }
    sn->sei_temporal_id = temporalId;
    return sn;
}

ZelH264SeiScalableNesting* ZelH264SeiScalableNestingConstructCopy(ZelH264SeiScalableNesting* sn,
                                                                  const ZelH264SeiScalableNesting* other)
{
    if (sn == NULL || other == NULL)
        return NULL;
    memset(sn, 0, sizeof(*sn));
    return ZelH264SeiScalableNestingAssign(sn, other);
}

// When the other record covers all layers, only the flag is copied; the old list in sn stays but
// has no meaning while the flag is set.
ZelH264SeiScalableNesting* ZelH264SeiScalableNestingAssign(ZelH264SeiScalableNesting* sn,
                                                           const ZelH264SeiScalableNesting* other)
{
    if (sn == NULL || other == NULL)
        return NULL;
    sn->all_layer_representations_in_au_flag = other->all_layer_representations_in_au_flag;
    if (!other->all_layer_representations_in_au_flag)
    {
        sn->num_layer_representations_minus1 = other->num_layer_representations_minus1;
        // The addition is done in 32 bits, so a stored 65535 becomes 65536 and is then cut to the
        // array size, where 16 bits would wrap to 0.
        CopyPairs_(sn->sei_dependency_id, sn->sei_quality_id, other->sei_dependency_id, other->sei_quality_id,
                   uint32_t(other->num_layer_representations_minus1) + 1);
        sn->sei_temporal_id = other->sei_temporal_id;
    }
    return sn;
}

void ZelH264SeiScalableNestingDestruct(ZelH264SeiScalableNesting* sn)
{
    (void)sn;
}

// Writes no size field, so the caller has to account for it. The last byte is filled with zero
// bits, not with the 1 bit that WriteAlign_ would put first. One pair takes 1 + 1 + 7 + 3 = 12
// bits, then 4 zero bits.
uint32_t ZelH264SeiWriteScalableNesting(const ZelH264SeiScalableNesting* sn, ZelBitstream* bs)
{
    uint32_t bits = ZelBitWriterPutBits(bs, sn->all_layer_representations_in_au_flag, 1);
    if (!sn->all_layer_representations_in_au_flag)
    {
        // This is the last index, not a count, hence the limit of one below the array size.
        const uint32_t last = sn->num_layer_representations_minus1 < ZEL_H264_SEI_MAX_LAYERS
                                  ? sn->num_layer_representations_minus1
                                  : ZEL_H264_SEI_MAX_LAYERS - 1;
        bits += ZelBitWriterPutUe16(bs, uint16_t(last));
        for (uint32_t i = 0; i <= last; ++i)
        {
            // The field widths allow dependency and temporal ids from 0 to 7 and quality ids from
            // 0 to 15.
            bits += ZelBitWriterPutBits(bs, sn->sei_dependency_id[i], 3);
            bits += ZelBitWriterPutBits(bs, sn->sei_quality_id[i], 4);
        }
        bits += ZelBitWriterPutBits(bs, sn->sei_temporal_id, 3);
    }
    // sei_nesting_zero_bit
    if (bs->bitOffset != 0)
        bits += ZelBitWriterPutBits(bs, 0, 8 - uint32_t(bs->bitOffset));
    return bits;
}

// If the flag is set, it is the whole content and the list fields keep their earlier values. A
// refusal comes after the flag has been stored, so on 0 the record is partly changed and should
// not be used.
uint32_t ZelH264SeiReadScalableNesting(ZelH264SeiScalableNesting* sn, ZelBitstream* bs)
{
    uint32_t bits = 1;
    sn->all_layer_representations_in_au_flag = uint8_t(ZelBitstreamReadBit(bs));
    if (!sn->all_layer_representations_in_au_flag)
    {
        uint32_t last;
        bits += ZelBitstreamReadUe32(bs, &last);
        // Comparing the last index, not the count, still lets a list fill the arrays completely.
        if (last >= ZEL_H264_SEI_MAX_LAYERS)
            return 0;
        sn->num_layer_representations_minus1 = uint16_t(last);
        for (uint32_t i = 0; i <= last; ++i)
        {
            sn->sei_dependency_id[i] = uint8_t(ZelBitstreamReadBits(bs, 3));
            sn->sei_quality_id[i] = uint8_t(ZelBitstreamReadBits(bs, 4));
            bits += 7;
        }
        sn->sei_temporal_id = uint8_t(ZelBitstreamReadBits(bs, 3));
        bits += 3;
    }
    return Align_(bs, bits);
}

ZelH264SeiTl0PicIdx* ZelH264SeiTl0PicIdxConstruct(ZelH264SeiTl0PicIdx* t, uint8_t index)
{
    if (t == NULL)
        return NULL;
    t->unused = 0;
    t->tl0_pic_idx = index;
    return t;
}

ZelH264SeiTl0PicIdx* ZelH264SeiTl0PicIdxConstructCopy(ZelH264SeiTl0PicIdx* t, const ZelH264SeiTl0PicIdx* other)
{
    if (t == NULL || other == NULL)
        return NULL;
    t->unused = 0;
    return ZelH264SeiTl0PicIdxAssign(t, other);
}

// Copies the index alone; the other field keeps its value, which the two constructors set to 0.
ZelH264SeiTl0PicIdx* ZelH264SeiTl0PicIdxAssign(ZelH264SeiTl0PicIdx* t, const ZelH264SeiTl0PicIdx* other)
{
    if (t == NULL || other == NULL)
        return NULL;
    t->tl0_pic_idx = other->tl0_pic_idx;
    return t;
}

void ZelH264SeiTl0PicIdxDestruct(ZelH264SeiTl0PicIdx* t)
{
    (void)t;
}

// Unlike the setter, this needs a valid pointer.
uint8_t ZelH264SeiTl0PicIdxGetIdx(const ZelH264SeiTl0PicIdx* t)
{
    return t->tl0_pic_idx;
}

void ZelH264SeiTl0PicIdxSetIdx(ZelH264SeiTl0PicIdx* t, uint8_t index)
{
    if (t != NULL)
        t->tl0_pic_idx = index;
}

// The first byte is the payload size, one byte, and the index follows, so a call yields 16 bits.
// The alignment adds something only if the stream was off a byte boundary at the start.
uint32_t ZelH264SeiWriteTl0PicIdx(const ZelH264SeiTl0PicIdx* t, ZelBitstream* bs)
{
    uint32_t bits = ZelBitWriterPutBits(bs, 1, 8);
    bits += ZelBitWriterPutBits(bs, t->tl0_pic_idx, 8);
    return bits + WriteAlign_(bs);
}

// The size byte put by the writer is not expected here, as the caller has already read it with the
// header.
uint32_t ZelH264SeiReadTl0PicIdx(ZelH264SeiTl0PicIdx* t, ZelBitstream* bs)
{
    t->tl0_pic_idx = uint8_t(ZelBitstreamReadBits(bs, 8));
    return 8;
}

// As in the nesting record, the count is stored less one, so a count of 0 describes one layer with
// ids 0 and 0.
ZelH264SeiTlSwitchingPoint* ZelH264SeiTlSwitchingPointConstruct(ZelH264SeiTlSwitchingPoint* tsp, uint32_t unused,
                                                                uint32_t count, const uint8_t* dependencyIds,
                                                                const uint8_t* qualityIds)
{
    (void)unused;
    if (tsp == NULL)
        return NULL;
    memset(tsp, 0, sizeof(*tsp));
    if (count > 0)
    {
        if (count > ZEL_H264_SEI_MAX_LAYERS)
            count = ZEL_H264_SEI_MAX_LAYERS;
        tsp->num_layers_minus1 = uint16_t(count - 1);
        CopyPairs_(tsp->dependency_id, tsp->quality_id, dependencyIds, qualityIds, count);
    }
    return tsp;
}

ZelH264SeiTlSwitchingPoint* ZelH264SeiTlSwitchingPointConstructCopy(ZelH264SeiTlSwitchingPoint* tsp,
                                                                    const ZelH264SeiTlSwitchingPoint* other)
{
    if (tsp == NULL || other == NULL)
        return NULL;
    memset(tsp, 0, sizeof(*tsp));
    return ZelH264SeiTlSwitchingPointAssign(tsp, other);
}

// Both lists are copied up to the array size even if the stored count is larger. Pairs past the
// copied count keep their old values.
ZelH264SeiTlSwitchingPoint* ZelH264SeiTlSwitchingPointAssign(ZelH264SeiTlSwitchingPoint* tsp,
                                                             const ZelH264SeiTlSwitchingPoint* other)
{
    if (tsp == NULL || other == NULL)
        return NULL;
    tsp->num_layers_minus1 = other->num_layers_minus1;
    CopyPairs_(tsp->dependency_id, tsp->quality_id, other->dependency_id, other->quality_id,
               uint32_t(other->num_layers_minus1) + 1);
    return tsp;
}

void ZelH264SeiTlSwitchingPointDestruct(ZelH264SeiTlSwitchingPoint* tsp)
{
    (void)tsp;
}

// Payload only, without a size field. Two layers take 3 bits for the stored 1 and 14 for the
// pairs, 17 in all, and the alignment brings that to 24.
uint32_t ZelH264SeiWriteTlSwitchingPoint(const ZelH264SeiTlSwitchingPoint* tsp, ZelBitstream* bs)
{
    const uint32_t last =
        tsp->num_layers_minus1 < ZEL_H264_SEI_MAX_LAYERS ? tsp->num_layers_minus1 : ZEL_H264_SEI_MAX_LAYERS - 1;
    uint32_t bits = ZelBitWriterPutUe16(bs, uint16_t(last));
    for (uint32_t i = 0; i <= last; ++i)
    {
        bits += ZelBitWriterPutBits(bs, tsp->dependency_id[i], 3);
        bits += ZelBitWriterPutBits(bs, tsp->quality_id[i], 4);
    }
    return bits + WriteAlign_(bs);
}

// The limit is checked before the loop, since last decides how many array slots are written. On
// refusal tsp is unchanged, though the stream has moved past the count.
uint32_t ZelH264SeiReadTlSwitchingPoint(ZelH264SeiTlSwitchingPoint* tsp, ZelBitstream* bs)
{
    uint32_t last;
    uint32_t bits = ZelBitstreamReadUe32(bs, &last);
    if (last >= ZEL_H264_SEI_MAX_LAYERS)
        return 0;
    tsp->num_layers_minus1 = uint16_t(last);
    for (uint32_t i = 0; i <= last; ++i)
    {
        tsp->dependency_id[i] = uint8_t(ZelBitstreamReadBits(bs, 3));
        tsp->quality_id[i] = uint8_t(ZelBitstreamReadBits(bs, 4));
        bits += 7;
    }
    return Align_(bs, bits);
}

// Sets every field the reader and writer use, so the record needs no clearing beforehand. The
// extension flag starts at 0.
void ZelH264SeiDisplayOrientationConstruct(ZelH264SeiDisplayOrientation* d, ZelBool cancel, ZelBool horFlip,
                                           ZelBool verFlip, uint16_t rotation, uint16_t repetitionPeriod)
{
    d->display_orientation_cancel_flag = cancel ? 1 : 0;
    d->hor_flip = horFlip ? 1 : 0;
    d->ver_flip = verFlip ? 1 : 0;
    d->anticlockwise_rotation = rotation;
    d->display_orientation_repetition_period = repetitionPeriod;
    d->display_orientation_extension_flag = 0;
}

// The field divides a full turn into 65536 steps. 16384 gives 16384 * 360 >> 16 = 90 degrees;
// fractions are cut off, so 65535 gives 359. The product stays within 32 bits even for the largest
// value.
uint32_t ZelH264SeiDisplayOrientationGetRotation(const ZelH264SeiDisplayOrientation* d)
{
    return (uint32_t(d->anticlockwise_rotation) * 360) >> 16;
}

ZelBool ZelH264SeiDisplayOrientationIsRepeated(const ZelH264SeiDisplayOrientation* d)
{
    return d->display_orientation_repetition_period > 0 ? ZEL_TRUE : ZEL_FALSE;
}

// The size byte is written first but left out of the returned bits, unlike in
// ZelH264SeiWriteLayersNotPresent.
uint32_t ZelH264SeiWriteDisplayOrientation(const ZelH264SeiDisplayOrientation* d, ZelBitstream* bs)
{
    const bool cancel = d->display_orientation_cancel_flag != 0;
    // The fixed 20 bits are the cancel flag, two flips, 16 bits of rotation and the extension
    // flag. A period of 1 adds 3 bits, 23 in all, so 3 bytes are announced. The longest period
    // code has 33 bits, giving 7 bytes, so a single size byte is always enough.
    const uint32_t length = cancel ? 1 : 20 + UeLength_(d->display_orientation_repetition_period);
    ZelBitWriterPutBits(bs, (length + 7) / 8, 8);
    uint32_t bits = ZelBitWriterPutBits(bs, cancel ? 1 : 0, 1);
    if (!cancel)
    {
        bits += ZelBitWriterPutBits(bs, d->hor_flip, 1);
        bits += ZelBitWriterPutBits(bs, d->ver_flip, 1);
        bits += ZelBitWriterPutBits(bs, d->anticlockwise_rotation, 16);
        bits += ZelBitWriterPutUe16(bs, d->display_orientation_repetition_period);
        // The extension flag goes out as 0 whatever the record holds, since no extension data
        // follows.
        bits += ZelBitWriterPutBits(bs, 0, 1);
    }
    return bits + WriteAlign_(bs);
}

// A cancel message ends after its first bit, and the other fields keep what they held before;
// check the cancel flag before using them.
uint32_t ZelH264SeiReadDisplayOrientation(ZelH264SeiDisplayOrientation* d, ZelBitstream* bs)
{
    uint32_t bits = 1;
    d->display_orientation_cancel_flag = uint8_t(ZelBitstreamReadBit(bs));
    if (!d->display_orientation_cancel_flag)
    {
        d->hor_flip = uint8_t(ZelBitstreamReadBit(bs));
        d->ver_flip = uint8_t(ZelBitstreamReadBit(bs));
        d->anticlockwise_rotation = uint16_t(ZelBitstreamReadBits(bs, 16));
        // 18 covers the two flips and the 16 rotation bits read above; the period adds its own
        // variable length.
        bits += 18 + ZelBitstreamReadUe16(bs, &d->display_orientation_repetition_period);
        d->display_orientation_extension_flag = uint8_t(ZelBitstreamReadBit(bs));
        bits += 1;
    }
    return Align_(bs, bits);
}
