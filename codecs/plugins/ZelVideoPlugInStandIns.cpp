#include "codecs/plugins/ZelVideoPlugInStandIns.h"

#include "Zel/Os/ZelNotBuiltYet.h"

ZelBool ZelVp9SvcPlugInsInitialize(void)
{
    QUILO_NOT_BUILT_YET(ZEL_TRUE);
}
void ZelVp9SvcPlugInsUninitialize(void)
{
    QUILO_NOT_BUILT_YET();
}
ZelBool ZelH264SvcPlugInsInitialize(void)
{
    QUILO_NOT_BUILT_YET(ZEL_TRUE);
}
void ZelH264SvcPlugInsUninitialize(void)
{
    QUILO_NOT_BUILT_YET();
}

static ZelMediaEncoder* ZelCodecPlugInsEncoderConstruct_(void*, const ZelSharedPtr*, void*, void*,
                                                         ZelAllocator*)
{
    QUILO_NOT_BUILT_YET(NULL);
}
static ZelMediaDecoder* ZelCodecPlugInsDecoderConstruct_(void*, const ZelSharedPtr*, void*, void*,
                                                         ZelAllocator*)
{
    QUILO_NOT_BUILT_YET(NULL);
}

static ZelMediaEncoderOps ZelCodecPlugInsEncoderOps_(void)
{
    ZelMediaEncoderOps ops = {};
    ops.Construct = ZelCodecPlugInsEncoderConstruct_;
    return ops;
}

static ZelMediaDecoderOps ZelCodecPlugInsDecoderOps_(void)
{
    ZelMediaDecoderOps ops = {};
    ops.Construct = ZelCodecPlugInsDecoderConstruct_;
    return ops;
}

static const ZelMediaEncoderOps kH264SvcEncoderOps_ = ZelCodecPlugInsEncoderOps_();
static const ZelMediaDecoderOps kH264SvcDecoderOps_ = ZelCodecPlugInsDecoderOps_();
static const ZelMediaEncoderOps kVp9SvcEncoderOps_ = ZelCodecPlugInsEncoderOps_();
static const ZelMediaDecoderOps kVp9SvcDecoderOps_ = ZelCodecPlugInsDecoderOps_();

const ZelMediaEncoderOps* ZelH264SvcEncoderPlugInGetOps(void)
{
    return &kH264SvcEncoderOps_;
}
const ZelMediaDecoderOps* ZelH264SvcDecoderPlugInGetOps(void)
{
    return &kH264SvcDecoderOps_;
}
const ZelMediaEncoderOps* ZelVp9SvcEncoderPlugInGetOps(void)
{
    return &kVp9SvcEncoderOps_;
}
const ZelMediaDecoderOps* ZelVp9SvcDecoderPlugInGetOps(void)
{
    return &kVp9SvcDecoderOps_;
}
