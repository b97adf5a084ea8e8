#ifndef CODECS_VP9_ZELVP9ENCRATECONTROL__H
#define CODECS_VP9_ZELVP9ENCRATECONTROL__H

#include "codecs/h264enc/ZelH264RateControl.h"

struct ZelGdState;
struct ZelVp9EncoderSLyr;

/* A spatial layer's rate control: the shared record (budgets, buffer, last values per temporal
   layer, Q20 shares) and what the VP9 model adds on the 0-255 q scale. */
typedef struct ZelVp9RateControl
{
    ZelRateControl base; /* first: the shared helpers take a pointer to it */
    int32_t frameTl;
    int32_t floorQ, ceilingQ;
    int32_t tl2Spread;
    int64_t excessShare[3];
    uint8_t keyPicture;        /* the frame being coded is a key picture */
    uint8_t lowRateScreen;     /* low-frame-rate screen content */
    uint32_t sceneLevel;       /* the frame's scene-change level */
    uint32_t miCount;          /* the layer's 8x8 units */
    uint32_t sadSum, sadBlocks; /* the layer's 16x16 SADs of this frame and their count */
    int32_t qpDelta;            /* of the frame's temporal layer */
    int64_t overrunBits;       /* bits spent beyond the layer's target */
    uint32_t repeatRun;        /* frames in a row the layer had the receiver show its last picture again */
    uint8_t keptSlot;          /* the reference slot of the layer's newest kept picture; 0xFF for none */
    uint8_t baseSkipped;       /* the layer's last first-temporal-layer picture was shown again, not coded */
    struct ZelVp9RateControl* higher;
    struct ZelVp9RateControl* lower;
} ZelVp9RateControl;

/* The shared record's constructor with the VP9 values (floor 0, ceiling 255, min 75, max 185). */
ZelVp9RateControl* ZelVp9RateControlConstruct(ZelVp9RateControl* rc, int32_t method, int32_t numTl, int32_t q,
                                              int32_t spatialIndex);

/* 0, or 26 for a method other than 0, 2 and 3 (q unchanged). */
int32_t ZelRCGetFrameQpForVp9(ZelVp9RateControl* rc, struct ZelVp9EncoderSLyr* layer, uint32_t numTl,
                              const struct ZelGdState* gd, uint32_t spatialIndex, uint32_t tl);
/* 0, or 26 for a method other than 0, 2 and 3 (the frame is not counted). */
int32_t ZelVp9RcUpdate(ZelVp9RateControl* rc, struct ZelVp9EncoderSLyr* layer, uint32_t spatialIndex,
                       int32_t degradation, uint32_t bits, uint32_t statistic, uint32_t overhead);

/* The "ZelVp9EncoderSts" category; -1 while the log cannot register it. */
int ZelVp9EncoderStsLogCategory(void);

#endif
