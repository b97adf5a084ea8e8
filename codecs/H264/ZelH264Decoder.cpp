#include "codecs/H264/ZelH264Decoder.h"

#include "Zel/Os/ZelLog.h"
#include "codecs/H264/ZelH264DecSyntax.h"

namespace
{

#define ZEL_H264_DECODER_LOG_(function, ...)                                                                 \
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, ZelH264DecoderGetLogCategory(), "ZelH264Decoder", __LINE__, function,   \
                 __VA_ARGS__)

bool Valid_(const void* cfg, const char* function)
{
    if (cfg != NULL)
        return true;
    ZEL_H264_DECODER_LOG_(function, "Invalid decoder");
    return false;
}

} // namespace

ZelH264DecCfg* ZelH264DecCfgConstruct(ZelH264DecCfg* cfg)
{
    if (!Valid_(cfg, __func__))
        return NULL;
    cfg->maxThreads = 1;
    cfg->maxSLyrs = 6;
    cfg->decLoopMode = 1;
    cfg->annexB = 0;
    cfg->interpolationType = 0;
    return cfg;
}

ZelH264DecCfg* ZelH264DecCfgConstructCopy(ZelH264DecCfg* cfg, const ZelH264DecCfg* other)
{
    if (!Valid_(cfg, __func__) || !Valid_(other, __func__))
        return NULL;
    *cfg = *other;
    return cfg;
}

ZelH264DecCfg* ZelH264DecCfgAssign(ZelH264DecCfg* cfg, const ZelH264DecCfg* other)
{
    if (!Valid_(cfg, __func__) || !Valid_(other, __func__))
        return NULL;
    *cfg = *other;
    return cfg;
}

void ZelH264DecCfgDestruct(ZelH264DecCfg*) {}

uint32_t ZelH264DecCfgGetMaxThreads(const ZelH264DecCfg* cfg)
{
    return Valid_(cfg, __func__) ? cfg->maxThreads : 0;
}

uint32_t ZelH264DecCfgGetMaxSLyrs(const ZelH264DecCfg* cfg)
{
    return Valid_(cfg, __func__) ? cfg->maxSLyrs : 0;
}

uint32_t ZelH264DecCfgGetDecLoopMode(const ZelH264DecCfg* cfg)
{
    return Valid_(cfg, __func__) ? cfg->decLoopMode : 0;
}

uint8_t ZelH264DecCfgGetAnnexB(const ZelH264DecCfg* cfg)
{
    return Valid_(cfg, __func__) ? cfg->annexB : 0;
}

uint32_t ZelH264DecCfgGetInterpolationType(const ZelH264DecCfg* cfg)
{
    return Valid_(cfg, __func__) ? cfg->interpolationType : 0;
}

void ZelH264DecCfgSetMaxThreads(ZelH264DecCfg* cfg, uint32_t count)
{
    if (!Valid_(cfg, __func__))
        return;
    if (count > 16)
        ZEL_H264_DECODER_LOG_(__func__, "Unsupported number of threads %u", count);
    else
        cfg->maxThreads = count;
}

void ZelH264DecCfgSetMaxSLyrs(ZelH264DecCfg* cfg, uint32_t count)
{
    if (!Valid_(cfg, __func__))
        return;
    if (count > 6)
        ZEL_H264_DECODER_LOG_(__func__, "Unsupported number of DQ layers %u", count);
    else
        cfg->maxSLyrs = count;
}

void ZelH264DecCfgSetDecLoopMode(ZelH264DecCfg* cfg, uint32_t mode)
{
    if (Valid_(cfg, __func__))
        cfg->decLoopMode = mode;
}

void ZelH264DecCfgSetAnnexB(ZelH264DecCfg* cfg, uint32_t flag)
{
    if (Valid_(cfg, __func__))
        cfg->annexB = static_cast<uint8_t>(flag);
}

void ZelH264DecCfgSetInterpolationType(ZelH264DecCfg* cfg, uint32_t type)
{
    if (Valid_(cfg, __func__))
        cfg->interpolationType = type;
}
