#include "schemas/Protocol/ZelShowParameters.h"

#include "schemas/Protocol/ZelSchemaProtocol.h"

#define SP_(bit) ZEL_SHOWPARAMETERS_##bit

static void SetResolution_(ZelSharedPtr* handle, uint32_t width, uint32_t height, ZelAllocator* allocator,
                           ZelSharedPtr* (*set)(ZelSharedPtr*, const ZelSharedPtr*))
{
    // A resolution that cannot be made leaves the child absent rather than half set.
    ZelProtocolResolution resolution;
    if (ZelProtocolResolutionConstruct(&resolution, width, height, allocator) == NULL)
        return;
    set(handle, &resolution);
    ZelSharedPtr_ZelProtocolResolutionDestruct(&resolution);
}

ZelSharedPtr* ZelProtocolShowParametersConstructFromShowParameters(ZelSharedPtr* handle,
                                                                   const ZelShowParameters* p,
                                                                   ZelAllocator* allocator)
{
    if (ZelProtocolShowParametersConstruct(handle, allocator) == NULL)
        return NULL;
    uint32_t has = p->presence;
    if (has & SP_(WINDOWSIZE))
        SetResolution_(handle, p->windowSizeWidth, p->windowSizeHeight, allocator,
                       ZelProtocolShowParametersSetWindowSize);
    if (has & SP_(FRAMESPERSEC))
        ZelProtocolShowParametersSetFramesPerSec(handle, p->framesPerSec);
    if (has & SP_(PIXELRATE))
        ZelProtocolShowParametersSetPixelRate(handle, p->pixelRate);
    if (has & SP_(PREFERENCE))
        ZelProtocolShowParametersSetPreference(handle, p->preference);
    if (has & SP_(BANDWIDTH))
        ZelProtocolShowParametersSetBandwidth(handle, p->bandwidth);
    if (has & SP_(MINWINDOWSIZE))
        SetResolution_(handle, p->minWindowSizeWidth, p->minWindowSizeHeight, allocator,
                       ZelProtocolShowParametersSetMinWindowSize);
    if (has & SP_(MINFRAMESPERSEC))
        ZelProtocolShowParametersSetMinFramesPerSec(handle, p->minFramesPerSec);
    if (has & SP_(MINPIXELRATE))
        ZelProtocolShowParametersSetMinPixelRate(handle, p->minPixelRate);
    if (has & SP_(MINBANDWIDTH))
        ZelProtocolShowParametersSetMinBandwidth(handle, p->minBandwidth);
    if (has & SP_(TEMPORALSPATIALTRADEOFF))
        ZelProtocolShowParametersSetTemporalSpatialTradeoff(handle, p->temporalSpatialTradeoff);
    if (has & SP_(CONNECTIONID))
        ZelProtocolShowParametersSetConnectionId(handle, p->connectionId);
    return handle;
}

static const ZelProtocolResolutionContentBody* ResolutionContent_(const ZelSharedPtr* resolution)
{
    const ZelProtocolResolutionBody* body = static_cast<const ZelProtocolResolutionBody*>(resolution->object);
    return body ? static_cast<const ZelProtocolResolutionContentBody*>(body->content.object) : NULL;
}

ZelShowParameters* ZelShowParametersConstructFromProtocol(ZelShowParameters* p, const ZelSharedPtr* handle,
                                                          ZelAllocator* allocator)
{
    (void)allocator;
    p->presence = 0;
    const ZelProtocolShowParametersBody* body =
        handle ? static_cast<const ZelProtocolShowParametersBody*>(handle->object) : NULL;
    const ZelProtocolShowParametersContentBody* c =
        body ? static_cast<const ZelProtocolShowParametersContentBody*>(body->content.object) : NULL;
    if (c == NULL)
        return p;
    uint32_t has = c->presence;
    const ZelProtocolResolutionContentBody* r;
    if ((has & (1u << 0)) && (r = ResolutionContent_(&c->windowSize)) != NULL)
    {
        p->windowSizeWidth = r->width;
        p->windowSizeHeight = r->height;
        p->presence |= SP_(WINDOWSIZE);
    }
    if ((has & (1u << 5)) && (r = ResolutionContent_(&c->minWindowSize)) != NULL)
    {
        p->minWindowSizeWidth = r->width;
        p->minWindowSizeHeight = r->height;
        p->presence |= SP_(MINWINDOWSIZE);
    }
    const struct
    {
        uint32_t bit;
        uint32_t flag;
        uint32_t value;
        uint32_t* field;
    } words[] = {
        {1u << 1, SP_(FRAMESPERSEC), c->framesPerSec, &p->framesPerSec},
        {1u << 2, SP_(PIXELRATE), c->pixelRate, &p->pixelRate},
        {1u << 3, SP_(PREFERENCE), c->preference, &p->preference},
        {1u << 4, SP_(BANDWIDTH), c->bandwidth, &p->bandwidth},
        {1u << 6, SP_(MINFRAMESPERSEC), c->minFramesPerSec, &p->minFramesPerSec},
        {1u << 7, SP_(MINPIXELRATE), c->minPixelRate, &p->minPixelRate},
        {1u << 8, SP_(MINBANDWIDTH), c->minBandwidth, &p->minBandwidth},
        {1u << 9, SP_(TEMPORALSPATIALTRADEOFF), c->temporalSpatialTradeoff, &p->temporalSpatialTradeoff},
        {1u << 10, SP_(CONNECTIONID), c->connectionId, &p->connectionId},
    };
    for (const auto& w : words)
    {
        if (has & w.bit)
        {
            *w.field = w.value;
            p->presence |= w.flag;
        }
    }
    return p;
}

ZelBool ZelShowParametersEqual(const ZelShowParameters* a, const ZelShowParameters* b)
{
    if (a->presence != b->presence)
        return ZEL_FALSE;
    uint32_t has = a->presence;
    const struct
    {
        uint32_t flag;
        uint32_t ZelShowParameters::*first;
        uint32_t ZelShowParameters::*second;
    } fields[] = {
        {SP_(PREFERENCE), &ZelShowParameters::preference, &ZelShowParameters::preference},
        {SP_(WINDOWSIZE), &ZelShowParameters::windowSizeWidth, &ZelShowParameters::windowSizeHeight},
        {SP_(FRAMESPERSEC), &ZelShowParameters::framesPerSec, &ZelShowParameters::framesPerSec},
        {SP_(PIXELRATE), &ZelShowParameters::pixelRate, &ZelShowParameters::pixelRate},
        {SP_(BANDWIDTH), &ZelShowParameters::bandwidth, &ZelShowParameters::bandwidth},
        {SP_(MINWINDOWSIZE), &ZelShowParameters::minWindowSizeWidth, &ZelShowParameters::minWindowSizeHeight},
        {SP_(MINFRAMESPERSEC), &ZelShowParameters::minFramesPerSec, &ZelShowParameters::minFramesPerSec},
        {SP_(MINPIXELRATE), &ZelShowParameters::minPixelRate, &ZelShowParameters::minPixelRate},
        {SP_(MINBANDWIDTH), &ZelShowParameters::minBandwidth, &ZelShowParameters::minBandwidth},
        {SP_(TEMPORALSPATIALTRADEOFF), &ZelShowParameters::temporalSpatialTradeoff,
         &ZelShowParameters::temporalSpatialTradeoff},
        {SP_(CONNECTIONID), &ZelShowParameters::connectionId, &ZelShowParameters::connectionId},
    };
    for (const auto& f : fields)
    {
        if ((has & f.flag) && (a->*f.first != b->*f.first || a->*f.second != b->*f.second))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Within a twentieth of a's value, so the first record sets the tolerance.
static bool Near_(uint32_t a, uint32_t b)
{
    if (a == b)
        return true;
    uint32_t t = a / 20;
    return b <= a + t && b + t >= a;
}

static bool NearLevel_(uint32_t a, uint32_t b)
{
    return !(a > b + 3 || b > a + 3);
}

ZelBool ZelShowParametersAlmostEqual(const ZelShowParameters* a, const ZelShowParameters* b)
{
    if (a->presence != b->presence)
        return ZEL_FALSE;
    uint32_t has = a->presence;
    if ((has & SP_(PREFERENCE)) && !NearLevel_(a->preference, b->preference))
        return ZEL_FALSE;
    if ((has & SP_(TEMPORALSPATIALTRADEOFF)) && !NearLevel_(a->temporalSpatialTradeoff, b->temporalSpatialTradeoff))
        return ZEL_FALSE;
    if ((has & SP_(WINDOWSIZE)) &&
        !(Near_(a->windowSizeWidth, b->windowSizeWidth) && Near_(a->windowSizeHeight, b->windowSizeHeight)))
        return ZEL_FALSE;
    if ((has & SP_(MINWINDOWSIZE)) && !(Near_(a->minWindowSizeWidth, b->minWindowSizeWidth) &&
                                        Near_(a->minWindowSizeHeight, b->minWindowSizeHeight)))
        return ZEL_FALSE;
    const struct
    {
        uint32_t flag;
        uint32_t ZelShowParameters::*field;
    } rates[] = {
        {SP_(FRAMESPERSEC), &ZelShowParameters::framesPerSec},
        {SP_(PIXELRATE), &ZelShowParameters::pixelRate},
        {SP_(BANDWIDTH), &ZelShowParameters::bandwidth},
        {SP_(MINFRAMESPERSEC), &ZelShowParameters::minFramesPerSec},
        {SP_(MINPIXELRATE), &ZelShowParameters::minPixelRate},
        {SP_(MINBANDWIDTH), &ZelShowParameters::minBandwidth},
    };
    for (const auto& r : rates)
    {
        if ((has & r.flag) && !Near_(a->*r.field, b->*r.field))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static uint32_t Max_(uint32_t a, uint32_t b)
{
    return a > b ? a : b;
}

static uint32_t Min_(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

static void MergeLevel_(ZelShowParameters* d, const ZelShowParameters* s, uint32_t flag,
                        uint32_t ZelShowParameters::*field)
{
    if (!(s->presence & flag))
        return;
    d->*field = (d->presence & flag) ? Max_(d->*field, s->*field) : s->*field;
    d->presence |= flag;
}

static void MergeRange_(ZelShowParameters* d, const ZelShowParameters* s, uint32_t maxFlag, uint32_t minFlag,
                        uint32_t ZelShowParameters::*max, uint32_t ZelShowParameters::*min)
{
    if (!(s->presence & maxFlag))
        return;
    if (!(d->presence & maxFlag))
    {
        d->*max = s->*max;
        d->presence |= maxFlag;
        if (s->presence & minFlag)
        {
            d->*min = s->*min;
            d->presence |= minFlag;
        }
        return;
    }
    uint32_t dMin = (d->presence & minFlag) ? d->*min : d->*max;
    uint32_t sMin = (s->presence & minFlag) ? s->*min : s->*max;
    uint32_t newMax = Max_(d->*max, s->*max);
    uint32_t newMin = Min_(dMin, sMin);
    d->*max = newMax;
    if (newMin <= newMax)
    {
        d->*min = newMin;
        d->presence |= minFlag;
    }
}

static void MergeWindow_(ZelShowParameters* d, const ZelShowParameters* s)
{
    if (!(s->presence & SP_(WINDOWSIZE)))
        return;
    if (!(d->presence & SP_(WINDOWSIZE)))
    {
        d->windowSizeWidth = s->windowSizeWidth;
        d->windowSizeHeight = s->windowSizeHeight;
        d->presence |= SP_(WINDOWSIZE);
        if (s->presence & SP_(MINWINDOWSIZE))
        {
            d->minWindowSizeWidth = s->minWindowSizeWidth;
            d->minWindowSizeHeight = s->minWindowSizeHeight;
            d->presence |= SP_(MINWINDOWSIZE);
        }
        return;
    }
    bool dHasMin = d->presence & SP_(MINWINDOWSIZE);
    bool sHasMin = s->presence & SP_(MINWINDOWSIZE);
    uint32_t minWidth = Min_(dHasMin ? d->minWindowSizeWidth : d->windowSizeWidth,
                             sHasMin ? s->minWindowSizeWidth : s->windowSizeWidth);
    uint32_t minHeight = Min_(dHasMin ? d->minWindowSizeHeight : d->windowSizeHeight,
                              sHasMin ? s->minWindowSizeHeight : s->windowSizeHeight);
    d->windowSizeWidth = Max_(d->windowSizeWidth, s->windowSizeWidth);
    d->windowSizeHeight = Max_(d->windowSizeHeight, s->windowSizeHeight);
    // A minimum equal to the maximum in both dimensions is no limit worth sending.
    if (minWidth < d->windowSizeWidth || minHeight < d->windowSizeHeight)
    {
        d->minWindowSizeWidth = minWidth;
        d->minWindowSizeHeight = minHeight;
        d->presence |= SP_(MINWINDOWSIZE);
    }
}

void ZelShowParametersMerge(ZelShowParameters* d, const ZelShowParameters* s)
{
    if (s->presence == 0)
        return;
    if (d->presence == 0)
        *d = *s;
    MergeLevel_(d, s, SP_(PREFERENCE), &ZelShowParameters::preference);
    MergeWindow_(d, s);
    MergeRange_(d, s, SP_(FRAMESPERSEC), SP_(MINFRAMESPERSEC), &ZelShowParameters::framesPerSec,
                &ZelShowParameters::minFramesPerSec);
    MergeRange_(d, s, SP_(PIXELRATE), SP_(MINPIXELRATE), &ZelShowParameters::pixelRate,
                &ZelShowParameters::minPixelRate);
    MergeRange_(d, s, SP_(BANDWIDTH), SP_(MINBANDWIDTH), &ZelShowParameters::bandwidth,
                &ZelShowParameters::minBandwidth);
    MergeLevel_(d, s, SP_(TEMPORALSPATIALTRADEOFF), &ZelShowParameters::temporalSpatialTradeoff);
}

void ZelShowParametersSetDefaults(ZelShowParameters* p)
{
    const struct
    {
        uint32_t flag;
        uint32_t ZelShowParameters::*first;
        uint32_t ZelShowParameters::*second;
        uint32_t value;
    } defaults[] = {
        {SP_(PREFERENCE), &ZelShowParameters::preference, &ZelShowParameters::preference, 7},
        {SP_(WINDOWSIZE), &ZelShowParameters::windowSizeWidth, &ZelShowParameters::windowSizeHeight, 0xFFFFFFFFu},
        {SP_(FRAMESPERSEC), &ZelShowParameters::framesPerSec, &ZelShowParameters::framesPerSec, 0xFFFFFFFFu},
        {SP_(PIXELRATE), &ZelShowParameters::pixelRate, &ZelShowParameters::pixelRate, 0xFFFFFFFFu},
        {SP_(BANDWIDTH), &ZelShowParameters::bandwidth, &ZelShowParameters::bandwidth, 0xFFFFFFFFu},
        {SP_(MINWINDOWSIZE), &ZelShowParameters::minWindowSizeWidth, &ZelShowParameters::minWindowSizeHeight, 0},
        {SP_(MINFRAMESPERSEC), &ZelShowParameters::minFramesPerSec, &ZelShowParameters::minFramesPerSec, 0},
        {SP_(MINPIXELRATE), &ZelShowParameters::minPixelRate, &ZelShowParameters::minPixelRate, 0},
        {SP_(MINBANDWIDTH), &ZelShowParameters::minBandwidth, &ZelShowParameters::minBandwidth, 0},
        {SP_(TEMPORALSPATIALTRADEOFF), &ZelShowParameters::temporalSpatialTradeoff,
         &ZelShowParameters::temporalSpatialTradeoff, 15},
    };
    for (const auto& f : defaults)
    {
        if (!(p->presence & f.flag))
        {
            p->*f.first = f.value;
            p->*f.second = f.value;
            p->presence |= f.flag;
        }
    }
}

ZelSourceShowParameters* ZelSourceShowParametersConstruct(ZelSourceShowParameters* p, uint32_t mask,
                                                          uint32_t preference, uint32_t windowSizeWidth,
                                                          uint32_t windowSizeHeight, uint32_t framesPerSec,
                                                          uint32_t pixelRate, uint32_t bandwidth,
                                                          uint32_t minWindowSizeWidth, uint32_t minWindowSizeHeight,
                                                          uint32_t minFramesPerSec, uint32_t minPixelRate,
                                                          uint32_t minBandwidth)
{
    *p = ZelSourceShowParameters{
        mask,      preference,         windowSizeWidth,     windowSizeHeight, framesPerSec, pixelRate,
        bandwidth, minWindowSizeWidth, minWindowSizeHeight, minFramesPerSec,  minPixelRate, minBandwidth};
    return p;
}

ZelShowParameters* ZelShowParametersConstructFromSourceShowParameters(ZelShowParameters* p,
                                                                      const ZelSourceShowParameters* s)
{
    if (s == NULL)
        return NULL;
    // Bits past the eleven values mean nothing in the source record; they must not turn into a trade-off.
    const uint32_t carried = ZEL_SHOWPARAMETERS_PREFERENCE | ZEL_SHOWPARAMETERS_WINDOWSIZE |
                             ZEL_SHOWPARAMETERS_FRAMESPERSEC | ZEL_SHOWPARAMETERS_PIXELRATE |
                             ZEL_SHOWPARAMETERS_BANDWIDTH | ZEL_SHOWPARAMETERS_MINWINDOWSIZE |
                             ZEL_SHOWPARAMETERS_MINFRAMESPERSEC | ZEL_SHOWPARAMETERS_MINPIXELRATE |
                             ZEL_SHOWPARAMETERS_MINBANDWIDTH;
    *p = ZelShowParameters{s->presence & carried,
                           s->preference,
                           s->windowSizeWidth,
                           s->windowSizeHeight,
                           s->framesPerSec,
                           s->pixelRate,
                           s->bandwidth,
                           s->minWindowSizeWidth,
                           s->minWindowSizeHeight,
                           s->minFramesPerSec,
                           s->minPixelRate,
                           s->minBandwidth,
                           0,
                           0};
    return p;
}

// The view bits are the show bits of the same values, so a mask carries them.
static_assert(ZEL_VIEW_PREFERENCE == ZEL_SHOWPARAMETERS_PREFERENCE &&
                  ZEL_VIEW_SIZE == ZEL_SHOWPARAMETERS_WINDOWSIZE &&
                  ZEL_VIEW_FRAMERATE == ZEL_SHOWPARAMETERS_FRAMESPERSEC &&
                  ZEL_VIEW_PIXELRATE == ZEL_SHOWPARAMETERS_PIXELRATE &&
                  ZEL_VIEW_BANDWIDTH == ZEL_SHOWPARAMETERS_BANDWIDTH &&
                  ZEL_VIEW_MINSIZE == ZEL_SHOWPARAMETERS_MINWINDOWSIZE &&
                  ZEL_VIEW_MINFRAMERATE == ZEL_SHOWPARAMETERS_MINFRAMESPERSEC &&
                  ZEL_VIEW_MINPIXELRATE == ZEL_SHOWPARAMETERS_MINPIXELRATE &&
                  ZEL_VIEW_MINBANDWIDTH == ZEL_SHOWPARAMETERS_MINBANDWIDTH &&
                  ZEL_VIEW_TSTO == ZEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF,
              "view and show bits differ");

static const uint32_t kViewBits_ =
    ZEL_VIEW_PREFERENCE | ZEL_VIEW_SIZE | ZEL_VIEW_FRAMERATE | ZEL_VIEW_PIXELRATE | ZEL_VIEW_BANDWIDTH |
    ZEL_VIEW_MINSIZE | ZEL_VIEW_MINFRAMERATE | ZEL_VIEW_MINPIXELRATE | ZEL_VIEW_MINBANDWIDTH | ZEL_VIEW_TSTO;

ZelShowParameters* ZelShowParametersConstructFromViewParameters(ZelShowParameters* p,
                                                                const ZelViewParameters* v)
{
    if (v == NULL)
        return NULL;
    // A stray view bit must not read as a connection.
    *p = ZelShowParameters{v->flags & kViewBits_,
                           v->preference,
                           v->width,
                           v->height,
                           v->frameRate,
                           v->pixelRate,
                           v->bandwidth,
                           v->minWidth,
                           v->minHeight,
                           v->minFrameRate,
                           v->minPixelRate,
                           v->minBandwidth,
                           v->tsto,
                           0};
    return p;
}

ZelViewParameters* ZelViewParametersConstructFromShowParameters(ZelViewParameters* v,
                                                                const ZelShowParameters* p)
{
    if (p == NULL)
        return NULL;
    *v = ZelViewParameters{
        p->presence & kViewBits_,  p->preference,      p->windowSizeWidth, p->windowSizeHeight,
        p->framesPerSec,           p->pixelRate,       p->bandwidth,       p->minWindowSizeWidth,
        p->minWindowSizeHeight,    p->minFramesPerSec, p->minPixelRate,    p->minBandwidth,
        p->temporalSpatialTradeoff};
    return v;
}
