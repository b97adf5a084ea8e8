#ifndef CODECS_VP9_ZELVP9DECCFG_H
#define CODECS_VP9_ZELVP9DECCFG_H

#include "Zel/Os/ZelTypes.h"

/* What the decoder plug-in chooses before it constructs a VP9 decoder. */
typedef struct ZelVp9DecCfg
{
    uint32_t maxThreads; /* 1 to 16 */
    uint32_t maxSLyrs;   /* 1 to 8 */
    uint32_t speedMode;  /* non-zero: the reduced loop filter above temporal layer 0 */
    uint32_t interpolationType;
    uint32_t encoderVersionToSupport; /* recorded only */
} ZelVp9DecCfg;

/* A null configuration is logged and ignored: null or 0 comes back. */
ZelVp9DecCfg* ZelVp9DecCfgConstruct(ZelVp9DecCfg* cfg);
void ZelVp9DecCfgDestruct(ZelVp9DecCfg* cfg);
ZelVp9DecCfg* ZelVp9DecCfgConstructCopy(ZelVp9DecCfg* dst, const ZelVp9DecCfg* src);
ZelVp9DecCfg* ZelVp9DecCfgAssign(ZelVp9DecCfg* dst, const ZelVp9DecCfg* src);
/* Values out of range are logged and the old value kept. */
void ZelVp9DecCfgSetMaxThreads(ZelVp9DecCfg* cfg, uint32_t n);
void ZelVp9DecCfgSetMaxSLyrs(ZelVp9DecCfg* cfg, uint32_t n);
void ZelVp9DecCfgSetSpeedMode(ZelVp9DecCfg* cfg, uint32_t mode);
void ZelVp9DecCfgSetInterpolationType(ZelVp9DecCfg* cfg, uint32_t type);
void ZelVp9DecCfgSetEncoderVersionToSupport(ZelVp9DecCfg* cfg, uint32_t version);
uint32_t ZelVp9DecCfgGetMaxThreads(const ZelVp9DecCfg* cfg);
uint32_t ZelVp9DecCfgGetMaxSLyrs(const ZelVp9DecCfg* cfg);
uint32_t ZelVp9DecCfgGetInterpolationType(const ZelVp9DecCfg* cfg);
uint32_t ZelVp9DecCfgGetEncoderVersionToSupport(const ZelVp9DecCfg* cfg);

#endif
