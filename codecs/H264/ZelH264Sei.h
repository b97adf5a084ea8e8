/*
 * Plain C records for six H.264 SEI payloads, with functions to build, copy, read and write them.
 * A caller reads payloadType and then payloadSize, picks the reader for that type, and gets back
 * the bits consumed, so sizes in bytes must be multiplied by 8 before comparing. The user data
 * reader alone takes payloadSize, because that payload does not code its own length. The layer
 * lists sit in fixed arrays inside their records, which is why the user data constructors are the
 * ones that ask for an allocator.
 */
#ifndef CODECS_H264_ZELH264SEI_H
#define CODECS_H264_ZELH264SEI_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelBitstream.h"

/* SEI payloads: user data unregistered (5), layers not present (28), the scalable nesting header (30),
   the one-byte TL0 picture index (34), the layer list of a TL switching point (35) and display
   orientation (47). Readers start at the first payload bit, end on a byte boundary and return the
   bits consumed, 0 when they refuse the payload; writers return the bits written. */

#define ZEL_H264_SEI_MAX_LAYERS 192

/* The one record here with a pointer to its bytes. A plain struct assignment would leave two
   records naming the same buffer, so copies go through the Assign and ConstructCopy functions. */
typedef struct ZelH264SeiUserData
{
    /* These sixteen bytes open the payload and count in payloadSize: a payloadSize of 20 leaves 4
       bytes of data. */
    uint8_t uuid[16];
    uint8_t* data;
    uint32_t size;
    uint32_t capacity;
    ZelAllocator* allocator;
} ZelH264SeiUserData;

typedef struct ZelH264SeiLayersNotPresent
{
    /* Entries of layer_id from this index on carry no meaning. The value must stay within
       ZEL_H264_SEI_MAX_LAYERS, the length of the array. */
    uint16_t num_layers;
    uint16_t layer_id[ZEL_H264_SEI_MAX_LAYERS];
} ZelH264SeiLayersNotPresent;

typedef struct ZelH264SeiScalableNesting
{
    /* When 1, the nested messages apply to the whole access unit, and the syntax then codes
       neither the layer list nor the temporal id. */
    uint8_t all_layer_representations_in_au_flag;
    /* One less than the number of layers, as coded: 0 stands for one layer, and 191 is the largest
       value the two arrays below can hold. */
    uint16_t num_layer_representations_minus1;
    /* Entry i here and entry i of sei_quality_id together name one layer, so both arrays must be
       filled and read in step. */
    uint8_t sei_dependency_id[ZEL_H264_SEI_MAX_LAYERS];
    uint8_t sei_quality_id[ZEL_H264_SEI_MAX_LAYERS];
    /* A single temporal id shared by all the listed layers, coded once after the list. */
    uint8_t sei_temporal_id;
} ZelH264SeiScalableNesting;

typedef struct ZelH264SeiTl0PicIdx
{
    uint8_t unused;
    /* Eight bits wide, so 255 is followed by 0; compare two indices by their difference modulo
       256, not by size. */
    uint8_t tl0_pic_idx;
} ZelH264SeiTl0PicIdx;

typedef struct ZelH264SeiTlSwitchingPoint
{
    /* Coded like the count in the nesting header: 2 means that entries 0 to 2 of both arrays are
       in use. */
    uint16_t num_layers_minus1;
    uint8_t dependency_id[ZEL_H264_SEI_MAX_LAYERS];
    uint8_t quality_id[ZEL_H264_SEI_MAX_LAYERS];
} ZelH264SeiTlSwitchingPoint;

typedef struct ZelH264SeiDisplayOrientation
{
    /* When 1, it ends the effect of an earlier orientation message, and the syntax carries no
       flips, rotation or period after it. */
    uint8_t display_orientation_cancel_flag;
    uint8_t hor_flip;
    uint8_t ver_flip;
    /* A full turn is 65536 units: 16384 is 90 degrees and 32768 is 180, so 360 degrees cannot be
       told from 0. */
    uint16_t anticlockwise_rotation;
    /* 0 limits the message to its own picture, while 1 keeps it in force for the pictures that
       follow. */
    uint16_t display_orientation_repetition_period;
    uint8_t display_orientation_extension_flag;
} ZelH264SeiDisplayOrientation;

/* payloadType and payloadSize: 0xFF bytes add up until the last byte. */
uint32_t ZelH264SeiReadPayloadType(ZelBitstream* bs, uint32_t* type);
/* The bytes 0xFF 0x2D give 255 + 45 = 300. A size of exactly 255 takes the two bytes 0xFF 0x00,
   since a byte other than 0xFF has to end the sum. */
uint32_t ZelH264SeiReadPayloadSize(ZelBitstream* bs, uint32_t* size);
/* The SEI coding of a size: a 0xFF byte per 255, then the rest. */
uint32_t ZelH264SeiWritePayloadSize(ZelBitstream* bs, uint32_t size);

ZelH264SeiUserData* ZelH264SeiUserDataConstruct(ZelH264SeiUserData* ud, ZelAllocator* allocator);
ZelH264SeiUserData* ZelH264SeiUserDataConstructWithPayload(ZelH264SeiUserData* ud, const uint8_t* uuid,
                                                           const uint8_t* payload, uint32_t length,
                                                           ZelAllocator* allocator);
ZelH264SeiUserData* ZelH264SeiUserDataAssign(ZelH264SeiUserData* ud, const ZelH264SeiUserData* other);
/* ud is already constructed. */
ZelH264SeiUserData* ZelH264SeiUserDataConstructCopy(ZelH264SeiUserData* ud, const ZelH264SeiUserData* other);
void ZelH264SeiUserDataDestruct(ZelH264SeiUserData* ud);
/* payloadSize (uuid and payload), uuid, payload. */
uint32_t ZelH264SeiWriteUserData(const ZelH264SeiUserData* ud, ZelBitstream* bs);
/* The same payload; returns its size (identifier and data bytes). */
uint32_t ZelH264SeiWriteUserDataUnregistered(const ZelH264SeiUserData* ud, ZelBitstream* bs);
/* 0 when payloadSize is below 16 or beyond the bytes left. */
uint32_t ZelH264SeiReadUserData(ZelH264SeiUserData* ud, ZelBitstream* bs, uint32_t payloadSize);

ZelH264SeiLayersNotPresent* ZelH264SeiLayersNotPresentConstruct(ZelH264SeiLayersNotPresent* lnp, uint32_t count,
                                                                const uint16_t* layerIds);
ZelH264SeiLayersNotPresent* ZelH264SeiLayersNotPresentConstructCopy(ZelH264SeiLayersNotPresent* lnp,
                                                                    const ZelH264SeiLayersNotPresent* other);
ZelH264SeiLayersNotPresent* ZelH264SeiLayersNotPresentAssign(ZelH264SeiLayersNotPresent* lnp,
                                                             const ZelH264SeiLayersNotPresent* other);
void ZelH264SeiLayersNotPresentDestruct(ZelH264SeiLayersNotPresent* lnp);
uint16_t ZelH264SeiLayersNotPresentGetNumLayers(const ZelH264SeiLayersNotPresent* lnp);
void ZelH264SeiLayersNotPresentSetNumLayers(ZelH264SeiLayersNotPresent* lnp, uint16_t count);
uint16_t ZelH264SeiLayersNotPresentGetLayerId(const ZelH264SeiLayersNotPresent* lnp, uint32_t index);
void ZelH264SeiLayersNotPresentSetLayerId(ZelH264SeiLayersNotPresent* lnp, uint32_t index, uint16_t id);
/* With its payloadSize. */
uint32_t ZelH264SeiWriteLayersNotPresent(const ZelH264SeiLayersNotPresent* lnp, ZelBitstream* bs);
/* A return of 0 means refusal, not an empty payload, so test it before using the record. */
uint32_t ZelH264SeiReadLayersNotPresent(ZelH264SeiLayersNotPresent* lnp, ZelBitstream* bs);

ZelH264SeiScalableNesting* ZelH264SeiScalableNestingConstruct(ZelH264SeiScalableNesting* sn, ZelBool allLayers,
                                                              uint32_t count, const uint8_t* dependencyIds,
                                                              const uint8_t* qualityIds, uint8_t temporalId);
ZelH264SeiScalableNesting* ZelH264SeiScalableNestingConstructCopy(ZelH264SeiScalableNesting* sn,
                                                                  const ZelH264SeiScalableNesting* other);
ZelH264SeiScalableNesting* ZelH264SeiScalableNestingAssign(ZelH264SeiScalableNesting* sn,
                                                           const ZelH264SeiScalableNesting* other);
void ZelH264SeiScalableNestingDestruct(ZelH264SeiScalableNesting* sn);
/* The header only; the nested messages are the caller's. */
uint32_t ZelH264SeiWriteScalableNesting(const ZelH264SeiScalableNesting* sn, ZelBitstream* bs);
/* On success the stream stands byte aligned at the first nested message, where the caller goes on
   with its payloadType. */
uint32_t ZelH264SeiReadScalableNesting(ZelH264SeiScalableNesting* sn, ZelBitstream* bs);

ZelH264SeiTl0PicIdx* ZelH264SeiTl0PicIdxConstruct(ZelH264SeiTl0PicIdx* t, uint8_t index);
ZelH264SeiTl0PicIdx* ZelH264SeiTl0PicIdxConstructCopy(ZelH264SeiTl0PicIdx* t, const ZelH264SeiTl0PicIdx* other);
ZelH264SeiTl0PicIdx* ZelH264SeiTl0PicIdxAssign(ZelH264SeiTl0PicIdx* t, const ZelH264SeiTl0PicIdx* other);
void ZelH264SeiTl0PicIdxDestruct(ZelH264SeiTl0PicIdx* t);
uint8_t ZelH264SeiTl0PicIdxGetIdx(const ZelH264SeiTl0PicIdx* t);
void ZelH264SeiTl0PicIdxSetIdx(ZelH264SeiTl0PicIdx* t, uint8_t index);
/* With its payloadSize. */
uint32_t ZelH264SeiWriteTl0PicIdx(const ZelH264SeiTl0PicIdx* t, ZelBitstream* bs);
uint32_t ZelH264SeiReadTl0PicIdx(ZelH264SeiTl0PicIdx* t, ZelBitstream* bs);

ZelH264SeiTlSwitchingPoint* ZelH264SeiTlSwitchingPointConstruct(ZelH264SeiTlSwitchingPoint* tsp, uint32_t unused,
                                                                uint32_t count, const uint8_t* dependencyIds,
                                                                const uint8_t* qualityIds);
ZelH264SeiTlSwitchingPoint* ZelH264SeiTlSwitchingPointConstructCopy(ZelH264SeiTlSwitchingPoint* tsp,
                                                                    const ZelH264SeiTlSwitchingPoint* other);
ZelH264SeiTlSwitchingPoint* ZelH264SeiTlSwitchingPointAssign(ZelH264SeiTlSwitchingPoint* tsp,
                                                             const ZelH264SeiTlSwitchingPoint* other);
void ZelH264SeiTlSwitchingPointDestruct(ZelH264SeiTlSwitchingPoint* tsp);
uint32_t ZelH264SeiWriteTlSwitchingPoint(const ZelH264SeiTlSwitchingPoint* tsp, ZelBitstream* bs);
uint32_t ZelH264SeiReadTlSwitchingPoint(ZelH264SeiTlSwitchingPoint* tsp, ZelBitstream* bs);

/* Returns nothing, unlike the other constructors, so it cannot be nested in an expression. */
void ZelH264SeiDisplayOrientationConstruct(ZelH264SeiDisplayOrientation* d, ZelBool cancel, ZelBool horFlip,
                                           ZelBool verFlip, uint16_t rotation, uint16_t repetitionPeriod);
/* Degrees: anticlockwise_rotation * 360 / 65536. */
uint32_t ZelH264SeiDisplayOrientationGetRotation(const ZelH264SeiDisplayOrientation* d);
ZelBool ZelH264SeiDisplayOrientationIsRepeated(const ZelH264SeiDisplayOrientation* d);
/* With its payloadSize byte; returns the payload bits. */
uint32_t ZelH264SeiWriteDisplayOrientation(const ZelH264SeiDisplayOrientation* d, ZelBitstream* bs);
uint32_t ZelH264SeiReadDisplayOrientation(ZelH264SeiDisplayOrientation* d, ZelBitstream* bs);

#endif
