#ifndef CODECS_H264_ZELH264DECODER_H
#define CODECS_H264_ZELH264DECODER_H

#include "Zel/Os/ZelTypes.h"

/* The value record a decoder is constructed from; the decoder copies what it needs. */
typedef struct ZelH264DecCfg
{
    uint32_t maxThreads;        /* slice-decoding contexts, one per thread decoding at once */
    uint32_t maxSLyrs;          /* dependency/quality layers with records */
    uint32_t decLoopMode;       /* 0 single loop, 1 multi-loop at TL0 and IDR, 2 multi-loop always */
    uint8_t annexB;             /* input with start codes */
    uint32_t interpolationType; /* non-zero: decoded frames pass a frame interpolator */
} ZelH264DecCfg;

ZelH264DecCfg* ZelH264DecCfgConstruct(ZelH264DecCfg* cfg);
ZelH264DecCfg* ZelH264DecCfgConstructCopy(ZelH264DecCfg* cfg, const ZelH264DecCfg* other);
ZelH264DecCfg* ZelH264DecCfgAssign(ZelH264DecCfg* cfg, const ZelH264DecCfg* other);
void ZelH264DecCfgDestruct(ZelH264DecCfg* cfg);
uint32_t ZelH264DecCfgGetMaxThreads(const ZelH264DecCfg* cfg);
uint32_t ZelH264DecCfgGetMaxSLyrs(const ZelH264DecCfg* cfg);
uint32_t ZelH264DecCfgGetDecLoopMode(const ZelH264DecCfg* cfg);
uint8_t ZelH264DecCfgGetAnnexB(const ZelH264DecCfg* cfg);
uint32_t ZelH264DecCfgGetInterpolationType(const ZelH264DecCfg* cfg);
/* Counts above 16 threads or 6 layers are logged and leave the old value. */
void ZelH264DecCfgSetMaxThreads(ZelH264DecCfg* cfg, uint32_t count);
void ZelH264DecCfgSetMaxSLyrs(ZelH264DecCfg* cfg, uint32_t count);
void ZelH264DecCfgSetDecLoopMode(ZelH264DecCfg* cfg, uint32_t mode);
void ZelH264DecCfgSetAnnexB(ZelH264DecCfg* cfg, uint32_t flag);
void ZelH264DecCfgSetInterpolationType(ZelH264DecCfg* cfg, uint32_t type);

#endif
