#ifndef CODECS_H264_ZELH264DPB_H
#define CODECS_H264_ZELH264DPB_H

#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelPaddedImage.h"

/* The decoded picture buffer of one layer: a pool of padded pictures, the short-term and long-term
   reference lists with their marking (with the reference base pictures of the scalable extension),
   and the reference picture lists of the current slice. The encoder uses the same record and picks
   its references by temporal mode, writing the commands that make a decoder build the same lists. */

#define ZEL_H264_DPB_LIST_SIZE 17
#define ZEL_H264_DPB_MAX_PICTURES 21

/* ref_pic_list_modification() of both lists. */
typedef struct ZelH264RefPicListMod
{
    uint8_t num_ref_idx_active_minus1[2];
    uint8_t ref_pic_list_modification_flag[2];
    uint8_t modification_of_pic_nums_idc[2][ZEL_H264_MAX_MMCO]; /* 3 ends a list */
    uint16_t abs_diff_pic_num_minus1[2][ZEL_H264_MAX_MMCO];
    uint8_t long_term_pic_num[2][ZEL_H264_MAX_MMCO];
} ZelH264RefPicListMod;

typedef struct ZelH264Dpb
{
    ZelPaddedImage** pictures;
    ZelPaddedImage* spare; /* the last picture built: non-reference pictures of the encoder */
    uint32_t lastTaken;
    uint32_t pictureCount;
    ZelPaddedImage* shortTerm[ZEL_H264_DPB_LIST_SIZE]; /* oldest first */
    ZelPaddedImage* longTerm[ZEL_H264_DPB_LIST_SIZE];
    ZelPaddedImage* scratch[2][ZEL_H264_DPB_LIST_SIZE];
    uint8_t nextPictureId;
    uint32_t shortTermCount;
    uint32_t longTermCount;
    int32_t maxLongTermFrameIdx; /* -1: no long-term frame indices */
    uint32_t maxNumRefFrames;
    ZelPaddedImage* list[2][ZEL_H264_DPB_LIST_SIZE];
    uint32_t listSize[2];
    uint32_t maxFrameNum;
    uint32_t prevRefFrameNum;
    ZelPaddedImage* held[2]; /* kept by the decoder outside the marking */
    ZelPaddedImage* savedFirstRef;
    /* Encoder state. */
    uint32_t longTermSlots;
    int32_t lastLongTermIdx;
    uint32_t cycleCounter;
    ZelPaddedImage* latest[4]; /* per temporal class */
    ZelAlignedAllocator* allocator;
    uint32_t sideDataCount;
    uint8_t encoder;
} ZelH264Dpb;

/* The caller stores maxFrameNum before; it is the one field kept. */
ZelH264Dpb* ZelH264DpbConstruct(ZelH264Dpb* dpb, uint32_t maxNumRefFrames, uint32_t width, uint32_t height,
                                uint32_t sideDataCount, ZelBool encoder, uint32_t longTermSlots,
                                ZelAlignedAllocator* allocator);
void ZelH264DpbDestruct(ZelH264Dpb* dpb);
void ZelH264DpbFlush(ZelH264Dpb* dpb, uint32_t mode, ZelPaddedImage* keep);
ZelPaddedImage* ZelH264DpbGetFreePicture(ZelH264Dpb* dpb, uint32_t frameNum, uint8_t isReference,
                                         ZelBool keepsOwnBase, uint8_t output, const ZelPaddedImage* avoid);
uint32_t ZelH264DpbFillFrameNumGap(ZelH264Dpb* dpb, ZelPaddedImage* current, ZelBool base);
uint32_t ZelH264DpbMarkDecoded(ZelH264Dpb* dpb, const ZelH264RefPicMarking* marking,
                               const ZelH264RefBasePicMarking* baseMarking, ZelPaddedImage* current,
                               ZelBool isReference, ZelBool base, ZelBool* mmco5);
uint32_t ZelH264DpbGrow(ZelH264Dpb* dpb, uint32_t extra);
uint32_t ZelH264DpbTakeHeldReference(ZelH264Dpb* dpb);
void ZelH264DpbReleaseHeld(ZelH264Dpb* dpb);
void ZelH264DpbSetActiveArea(ZelH264Dpb* dpb, uint32_t top, uint32_t bottom, uint32_t left, uint32_t right);
ZelBool ZelH264DpbIsReference(const ZelH264Dpb* dpb, const ZelPaddedImage* picture);

/* Memory management control operations 1 to 6 and the sliding window. */
void ZelH264DpbUnmarkShortTerm(ZelH264Dpb* dpb, int32_t picNumX, ZelBool base);
void ZelH264DpbUnmarkLongTerm(ZelH264Dpb* dpb, uint32_t longTermPicNum, ZelBool base);
uint32_t ZelH264DpbShortToLong(ZelH264Dpb* dpb, int32_t picNumX, uint32_t longTermFrameIdx);
void ZelH264DpbSetMaxLongTermIdx(ZelH264Dpb* dpb, int32_t maxLongTermFrameIdx);
void ZelH264DpbUnmarkAll(ZelH264Dpb* dpb);
uint32_t ZelH264DpbMarkCurrentLong(ZelH264Dpb* dpb, ZelPaddedImage* current, ZelBool base,
                                   uint32_t longTermFrameIdx);
void ZelH264DpbSlidingWindow(ZelH264Dpb* dpb);

/* Reference picture lists. */
void ZelH264DpbInitLists(ZelH264Dpb* dpb, ZelBool base, ZelBool isB, int32_t poc);
uint32_t ZelH264DpbModifyLists(ZelH264Dpb* dpb, const ZelH264RefPicListMod* mod, uint32_t currPicNum,
                               ZelBool isB, ZelBool base);
/* The list-0 commands of a P slice header as this record holds them. */
void ZelH264RefPicListModFromSlice(ZelH264RefPicListMod* mod, const ZelH264SliceFields* slice,
                                   const ZelH264RefPicMarking* marking);
uint32_t ZelH264DpbPrepareLists(ZelH264Dpb* dpb, uint32_t mode, ZelH264RefPicListMod* mod,
                                ZelPaddedImage* current, uint32_t frameNum, ZelBool isB,
                                uint32_t cyclePosition, ZelBool gapTolerance, ZelBool gapsAllowed,
                                ZelBool referenceNeeded, ZelBool base, uint32_t maxListSize);

/* The encoder's reference structure. Modes: 1 as the decoder, 2 and 3 two and three temporal
   layers, 4 with long-term references. */
ZelPaddedImage* ZelH264DpbGetEncodePicture(ZelH264Dpb* dpb, uint32_t mode, ZelH264RefPicMarking* marking,
                                           ZelH264RefBasePicMarking* baseMarking, uint32_t frameNum,
                                           ZelBool referenceMode1, uint32_t frameType, ZelBool reference,
                                           ZelBool replace, ZelBool refresh, ZelBool unmarkAll);
uint32_t ZelH264DpbMarkEncoded(ZelH264Dpb* dpb, uint32_t mode, const ZelH264RefPicMarking* marking,
                               ZelPaddedImage* picture);
uint32_t ZelH264DpbRefFramesForMode(uint32_t mode, uint32_t references, ZelBool longTerm);
uint32_t ZelH264DpbWriteShortTermModifications(ZelH264Dpb* dpb, ZelH264RefPicListMod* mod,
                                               int32_t temporalClass, uint32_t maxCount, uint32_t maxListSize,
                                               uint32_t* picNumPred, uint32_t* command);
uint32_t ZelH264DpbWriteLongTermModifications(ZelH264Dpb* dpb, ZelH264RefPicListMod* mod, uint32_t maxCount,
                                              uint32_t maxListSize, uint32_t* command);
uint32_t ZelH264DpbWriteUnmarkClass(ZelH264Dpb* dpb, ZelH264RefPicMarking* marking,
                                    ZelH264RefBasePicMarking* baseMarking, int32_t temporalClass,
                                    uint32_t frameNum, uint32_t maxCount, uint32_t* operation,
                                    uint32_t* baseOperation);
uint32_t ZelH264DpbWriteUnmarkHigherClasses(ZelH264Dpb* dpb, ZelH264RefPicMarking* marking,
                                            ZelH264RefBasePicMarking* baseMarking, uint32_t frameNum,
                                            uint32_t maxCount, uint32_t* operation, uint32_t* baseOperation);
uint32_t ZelH264DpbWriteUnmarkAll(ZelH264Dpb* dpb, ZelH264RefPicMarking* marking,
                                  ZelH264RefBasePicMarking* baseMarking, uint32_t frameNum,
                                  uint32_t* operation, uint32_t* baseOperation);
uint32_t ZelH264DpbCreateQuarterImages(ZelH264Dpb* dpb, ZelAlignedAllocator* allocator);
void ZelH264DpbDeleteQuarterImages(ZelH264Dpb* dpb, ZelAlignedAllocator* allocator);

#endif
