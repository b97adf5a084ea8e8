#ifndef CODECS_H264_ZELH264NALUNIT_H
#define CODECS_H264_ZELH264NALUNIT_H

#include "Zel/Os/ZelBitstream.h"

typedef struct ZelDataBuffer ZelDataBuffer;

/* Largest input the buffer forms take, and the decoder's bound on a unit before a sequence parameter
   set raises it. */
#define ZEL_H264_MAX_NAL_INPUT 100000u

typedef struct ZelH264NalUnitHeader
{
    uint8_t nal_ref_idc;
    uint8_t nal_unit_type;
    uint8_t idr_flag;
    uint8_t priority_id;
    uint8_t no_inter_layer_pred_flag;
    uint8_t dependency_id;
    uint8_t quality_id;
    uint8_t temporal_id;
    uint8_t use_ref_base_pic_flag;
    uint8_t discardable_flag;
    uint8_t output_flag;
} ZelH264NalUnitHeader;

/* With startCode the header follows an Annex B start code (leading zeros skipped); without, it is the
   first byte. Results: 0, 21 (no start code or no header before the end), 22. */
uint32_t ZelH264ReadNalUnitHeader(ZelBitstream* in, uint8_t* nalRefIdc, uint8_t* nalUnitType, ZelBool startCode);
/* Copies the payload up to the next start code into out, dropping emulation-prevention bytes and
   trailing zeros; the input stops at that start code. out must hold the input's remaining bytes
   (else 36). Results: 0, 21 (empty payload), 22 (00 00 02), 36. */
uint32_t ZelH264ExtractRbsp_(ZelBitstream* in, ZelBitstream* out, ZelBool* moreData);
uint32_t ZelH264ReadNalUnit(ZelBitstream* in, ZelBitstream* out, uint8_t* nalRefIdc, uint8_t* nalUnitType,
                            ZelBool* moreData, ZelBool startCode);
/* The three bytes after the first header byte; 35 when fewer remain. */
uint32_t ZelH264ReadNalUnitHeaderSvcExtension(ZelBitstream* bs, ZelH264NalUnitHeader* header);
/* On success the output's length is the RBSP's and its bit position moves on by 8. Results: 0, 21,
   22, 36 (more than 100000 bytes, or an output smaller than the input). */
uint32_t ZelH264ReadNalUnitFromBuffer(const ZelDataBuffer* in, ZelDataBuffer* out, uint8_t* nalRefIdc,
                                      uint8_t* nalUnitType, ZelBool* moreData, ZelBool startCode);
/* Largest coded unit a level allows, in bytes: its maximum frame size in macroblocks, each at most
   3200 bits (8-bit 4:2:0), with room for emulation-prevention bytes; never below
   ZEL_H264_MAX_NAL_INPUT. An unknown level_idc gives ZEL_H264_MAX_NAL_INPUT. */
uint32_t ZelH264NalUnitMaxSize(uint8_t levelIdc);
/* Slice type of a slice NAL unit: 2 for IDR, slice_type for other types 1 and 20, 64 otherwise. */
uint32_t ZelH264NalUnitGetSliceType(const ZelDataBuffer* in, ZelBool startCode, uint32_t* sliceType);
uint32_t ZelH264NalUnitClassify(const ZelDataBuffer* in, ZelBool startCode, ZelBool* isIdr, ZelBool* isSps,
                                ZelBool* isSubsetSps, ZelBool* isPps, uint32_t* parameterSetId,
                                uint32_t* sliceType);

#endif
