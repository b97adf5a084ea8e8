#include "codecs/plugins/ZelVideoPlugInStandIns.h"

#include "Zel/Os/ZelNotBuiltYet.h"

static ZelMediaEncoder* ZelCodecPlugInsEncoderConstruct_(void*, const ZelSharedPtr*, void*, void*,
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

static const ZelMediaEncoderOps kVp9SvcEncoderOps_ = ZelCodecPlugInsEncoderOps_();

const ZelMediaEncoderOps* ZelVp9SvcEncoderPlugInGetOps(void)
{
    return &kVp9SvcEncoderOps_;
}
