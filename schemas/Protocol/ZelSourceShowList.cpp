#include "schemas/Protocol/ZelSourceShowList.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Rtp/ZelRtp.h"

#include <inttypes.h>

#define ZEL_SHOW_ENABLE_ 1u
#define ZEL_SHOW_FIRST_VALUE_ 2u

/* Parameter number = index + 2; the two values of a pair sit next to each other under one bit. */
static const struct
{
    uint32_t bit;
    uint32_t ZelSourceShowParameters::*field;
} kValues_[] = {
    {ZEL_SHOWPARAMETERS_PREFERENCE, &ZelSourceShowParameters::preference},
    {ZEL_SHOWPARAMETERS_WINDOWSIZE, &ZelSourceShowParameters::windowSizeWidth},
    {ZEL_SHOWPARAMETERS_WINDOWSIZE, &ZelSourceShowParameters::windowSizeHeight},
    {ZEL_SHOWPARAMETERS_FRAMESPERSEC, &ZelSourceShowParameters::framesPerSec},
    {ZEL_SHOWPARAMETERS_PIXELRATE, &ZelSourceShowParameters::pixelRate},
    {ZEL_SHOWPARAMETERS_BANDWIDTH, &ZelSourceShowParameters::bandwidth},
    {ZEL_SHOWPARAMETERS_MINWINDOWSIZE, &ZelSourceShowParameters::minWindowSizeWidth},
    {ZEL_SHOWPARAMETERS_MINWINDOWSIZE, &ZelSourceShowParameters::minWindowSizeHeight},
    {ZEL_SHOWPARAMETERS_MINFRAMESPERSEC, &ZelSourceShowParameters::minFramesPerSec},
    {ZEL_SHOWPARAMETERS_MINPIXELRATE, &ZelSourceShowParameters::minPixelRate},
    {ZEL_SHOWPARAMETERS_MINBANDWIDTH, &ZelSourceShowParameters::minBandwidth},
};
static const uint32_t kValueCount_ = sizeof kValues_ / sizeof kValues_[0];

ZelVector<ZelRtcpShowParameter>* ZelVector_ZelRtcpShowParameterConstructFromSourceShowParameters(
    ZelVector<ZelRtcpShowParameter>* list, const ZelSourceShowParameters* p, ZelAllocator* allocator)
{
    // Room for every value and the flag up front, so the appends below cannot fail.
    ZelVectorConstructDefault(list, allocator);
    if (!ZelVectorReserve(list, kValueCount_ + 1))
    {
        ZelVectorDestruct(list);
        return NULL;
    }
    for (uint32_t i = 0; i < kValueCount_;)
    {
        uint32_t end = i + 1;
        while (end < kValueCount_ && kValues_[end].bit == kValues_[i].bit)
            ++end;
        if (p->presence & kValues_[i].bit)
        {
            // Half a pair means nothing to the peer, so a refused value drops its partner too.
            ZelRtcpShowParameter group[2];
            ZelBool accepted = ZEL_TRUE;
            for (uint32_t k = i; k < end && accepted; ++k)
                accepted = ZelRtcpShowParameterConstruct(&group[k - i], k + ZEL_SHOW_FIRST_VALUE_,
                                                         p->*kValues_[k].field) != NULL;
            if (!accepted)
                ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelRtcpFeedbackGetLogCategory(),
                        "Show parameter %" PRIu32 " not sent: value out of range", i + ZEL_SHOW_FIRST_VALUE_);
            for (uint32_t k = i; k < end && accepted; ++k)
                ZelVector_ZelRtcpShowParameterPushBack(list, &group[k - i]);
        }
        i = end;
    }
    ZelRtcpShowParameter enable = {ZEL_SHOW_ENABLE_, 1};
    ZelVector_ZelRtcpShowParameterPushBack(list, &enable);
    return list;
}

ZelSourceShowParameters*
ZelSourceShowParametersConstructFromShowList(ZelSourceShowParameters* parameters,
                                             const ZelVector<ZelRtcpShowParameter>* list)
{
    ZelSourceShowParameters read = {};
    uint32_t seen = 0;
    ZelBool enable = ZEL_FALSE;
    for (const ZelRtcpShowParameter* e = list->begin; e != list->end; ++e)
    {
        if (e->type == ZEL_SHOW_ENABLE_)
            enable = ZEL_TRUE;
        uint32_t index = e->type - ZEL_SHOW_FIRST_VALUE_;
        // A value wider than the record's word would arrive cut; it counts as not sent.
        if (e->type < ZEL_SHOW_FIRST_VALUE_ || index >= kValueCount_ || e->value > UINT32_MAX)
            continue;
        read.*kValues_[index].field = (uint32_t)e->value;
        seen |= 1u << index;
    }
    if (!enable)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelRtcpFeedbackGetLogCategory(),
                "Enable not present in the show parameters");
        return NULL;
    }
    uint32_t missing = 0;
    for (uint32_t i = 0; i < kValueCount_; ++i)
        if (!(seen & (1u << i)))
            missing |= kValues_[i].bit;
    for (uint32_t i = 0; i < kValueCount_; ++i)
    {
        if (missing & kValues_[i].bit)
            read.*kValues_[i].field = 0;
        else
            read.presence |= kValues_[i].bit;
    }
    *parameters = read;
    return parameters;
}
