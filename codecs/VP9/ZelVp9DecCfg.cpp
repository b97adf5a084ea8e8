/*
 * Sets up, copies and bounds the plain settings record that a VP9 decoder is built from. Pointers
 * go through one null check that logs, and a null record then yields null, 0 or no change.
 * Construction writes the defaults; the setters then replace single fields, and the getters read
 * them back. The thread and spatial layer counts have an upper limit, while the other values are
 * stored as given.
 */
#include "codecs/VP9/ZelVp9DecCfg.h"

#include "Zel/Os/ZelLog.h"
#include "codecs/VP9/ZelVp9CodecResult.h"

namespace
{

bool Valid_(const void* cfg)
{
    if (cfg)
        return true;
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelVp9DecoderGetLogCategory(), "Invalid decoder config pointer");
    return false;
}

} // namespace

ZelVp9DecCfg* ZelVp9DecCfgConstruct(ZelVp9DecCfg* cfg)
{
    if (!Valid_(cfg))
        return NULL;
    // One thread and all eight spatial layers apply until a setter narrows or widens them.
    cfg->maxThreads = 1;
    cfg->maxSLyrs = 8;
    cfg->speedMode = 1;
    cfg->interpolationType = 0;
    cfg->encoderVersionToSupport = 0;
    return cfg;
}

void ZelVp9DecCfgDestruct(ZelVp9DecCfg* cfg)
{
    // The record owns no memory, so a null pointer's log message is the one effect.
    Valid_(cfg);
}

ZelVp9DecCfg* ZelVp9DecCfgConstructCopy(ZelVp9DecCfg* dst, const ZelVp9DecCfg* src)
{
    return ZelVp9DecCfgAssign(dst, src);
}

ZelVp9DecCfg* ZelVp9DecCfgAssign(ZelVp9DecCfg* dst, const ZelVp9DecCfg* src)
{
    // The destination is tested first and the test stops there, so two null pointers log one
    // message.
    if (!Valid_(dst) || !Valid_(src))
        return NULL;
    *dst = *src;
    return dst;
}

void ZelVp9DecCfgSetMaxThreads(ZelVp9DecCfg* cfg, uint32_t n)
{
    if (!Valid_(cfg))
        return;
    if (n <= 16)
        cfg->maxThreads = n;
    else
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelVp9DecoderGetLogCategory(), "Unsupported number of threads %u", n);
}

void ZelVp9DecCfgSetMaxSLyrs(ZelVp9DecCfg* cfg, uint32_t n)
{
    if (!Valid_(cfg))
        return;
    if (n <= 8)
        cfg->maxSLyrs = n;
    else
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelVp9DecoderGetLogCategory(), "Unsupported number of spatial layers %u",
                n);
}

void ZelVp9DecCfgSetSpeedMode(ZelVp9DecCfg* cfg, uint32_t mode)
{
    if (Valid_(cfg))
        cfg->speedMode = mode;
}

void ZelVp9DecCfgSetInterpolationType(ZelVp9DecCfg* cfg, uint32_t type)
{
    if (Valid_(cfg))
        cfg->interpolationType = type;
}

void ZelVp9DecCfgSetEncoderVersionToSupport(ZelVp9DecCfg* cfg, uint32_t version)
{
    if (Valid_(cfg))
        cfg->encoderVersionToSupport = version;
}

uint32_t ZelVp9DecCfgGetMaxThreads(const ZelVp9DecCfg* cfg)
{
    // A null record reads as 0.
    return Valid_(cfg) ? cfg->maxThreads : 0;
}

uint32_t ZelVp9DecCfgGetMaxSLyrs(const ZelVp9DecCfg* cfg)
{
    return Valid_(cfg) ? cfg->maxSLyrs : 0;
}

uint32_t ZelVp9DecCfgGetInterpolationType(const ZelVp9DecCfg* cfg)
{
    return Valid_(cfg) ? cfg->interpolationType : 0;
}

uint32_t ZelVp9DecCfgGetEncoderVersionToSupport(const ZelVp9DecCfg* cfg)
{
    return Valid_(cfg) ? cfg->encoderVersionToSupport : 0;
}
