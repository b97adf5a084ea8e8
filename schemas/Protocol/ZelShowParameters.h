#ifndef SCHEMAS_PROTOCOL_ZELSHOWPARAMETERS_H
#define SCHEMAS_PROTOCOL_ZELSHOWPARAMETERS_H

#include "Zel/Os/ZelTypes.h"

typedef struct ZelAllocator ZelAllocator;
typedef struct ZelSharedPtr ZelSharedPtr;

#define ZEL_SHOWPARAMETERS_PREFERENCE 0x1u
#define ZEL_SHOWPARAMETERS_WINDOWSIZE 0x2u
#define ZEL_SHOWPARAMETERS_FRAMESPERSEC 0x4u
#define ZEL_SHOWPARAMETERS_PIXELRATE 0x8u
#define ZEL_SHOWPARAMETERS_BANDWIDTH 0x10u
#define ZEL_SHOWPARAMETERS_MINWINDOWSIZE 0x20u
#define ZEL_SHOWPARAMETERS_MINFRAMESPERSEC 0x40u
#define ZEL_SHOWPARAMETERS_MINPIXELRATE 0x80u
#define ZEL_SHOWPARAMETERS_MINBANDWIDTH 0x100u
#define ZEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF 0x200u
#define ZEL_SHOWPARAMETERS_CONNECTIONID 0x400u

/* The limits a receiver asks a sender to respect; a plain value copied as a whole. A field is
   valid only when its bit is set in presence. */
typedef struct ZelShowParameters
{
    uint32_t presence;
    uint32_t preference;
    uint32_t windowSizeWidth;
    uint32_t windowSizeHeight;
    uint32_t framesPerSec;
    uint32_t pixelRate;
    uint32_t bandwidth;
    uint32_t minWindowSizeWidth;
    uint32_t minWindowSizeHeight;
    uint32_t minFramesPerSec;
    uint32_t minPixelRate;
    uint32_t minBandwidth;
    uint32_t temporalSpatialTradeoff;
    uint32_t connectionId;
} ZelShowParameters;

/* What a media session asks a peer to show of one source, and receives for its own, on the SHOW
   feedback. Bits 0x001 to 0x100 of presence (the same bits as above) and the values follow show
   parameters 2 to 12 in order; a paired bit covers both values of its pair. The trade-off and the
   connection travel only by signaling, so the record has no place for them. */
typedef struct ZelSourceShowParameters
{
    uint32_t presence;
    uint32_t preference;
    uint32_t windowSizeWidth;
    uint32_t windowSizeHeight;
    uint32_t framesPerSec;
    uint32_t pixelRate;
    uint32_t bandwidth;
    uint32_t minWindowSizeWidth;
    uint32_t minWindowSizeHeight;
    uint32_t minFramesPerSec;
    uint32_t minPixelRate;
    uint32_t minBandwidth;
} ZelSourceShowParameters;

/* What a receiver asks of one source as a show command of the XMPP road carries it, and the record
   the signaling tables pass with a show: the values of ZelShowParameters up to the trade-off
   (tsto), under the same bits. A show on that road names no connection, so there is no place for one. */
typedef struct ZelViewParameters
{
    uint32_t flags;
    uint32_t preference;
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;
    uint32_t pixelRate;
    uint32_t bandwidth;
    uint32_t minWidth;
    uint32_t minHeight;
    uint32_t minFrameRate;
    uint32_t minPixelRate;
    uint32_t minBandwidth;
    uint32_t tsto;
} ZelViewParameters;

#define ZEL_VIEW_PREFERENCE 0x1u
#define ZEL_VIEW_SIZE 0x2u
#define ZEL_VIEW_FRAMERATE 0x4u
#define ZEL_VIEW_PIXELRATE 0x8u
#define ZEL_VIEW_BANDWIDTH 0x10u
#define ZEL_VIEW_MINSIZE 0x20u
#define ZEL_VIEW_MINFRAMERATE 0x40u
#define ZEL_VIEW_MINPIXELRATE 0x80u
#define ZEL_VIEW_MINBANDWIDTH 0x100u
#define ZEL_VIEW_TSTO 0x200u

ZelSourceShowParameters* ZelSourceShowParametersConstruct(ZelSourceShowParameters* parameters, uint32_t mask,
                                                          uint32_t preference, uint32_t windowSizeWidth,
                                                          uint32_t windowSizeHeight, uint32_t framesPerSec,
                                                          uint32_t pixelRate, uint32_t bandwidth,
                                                          uint32_t minWindowSizeWidth, uint32_t minWindowSizeHeight,
                                                          uint32_t minFramesPerSec, uint32_t minPixelRate,
                                                          uint32_t minBandwidth);

/* The same request as the resource manager, the sender and the signaling stacks take it: every
   value and its bit, with the trade-off and the connection absent. NULL when source is NULL, so a
   request without parameters stays one. */
ZelShowParameters* ZelShowParametersConstructFromSourceShowParameters(ZelShowParameters* parameters,
                                                                      const ZelSourceShowParameters* source);

/* A view request as the engine's show request: every value and its bit, tsto as the trade-off, the
   connection absent. NULL when view is NULL. */
ZelShowParameters* ZelShowParametersConstructFromViewParameters(ZelShowParameters* parameters,
                                                                const ZelViewParameters* view);
/* A show request as a view request: every value and its bit up to the trade-off; the connection is
   left behind. NULL when parameters is NULL. */
ZelViewParameters* ZelViewParametersConstructFromShowParameters(ZelViewParameters* view,
                                                                const ZelShowParameters* parameters);

/* NULL only when the protocol value itself cannot be made; a child that cannot be stored stays absent. */
ZelSharedPtr* ZelProtocolShowParametersConstructFromShowParameters(ZelSharedPtr* handle,
                                                                   const ZelShowParameters* parameters,
                                                                   ZelAllocator* allocator);
ZelShowParameters* ZelShowParametersConstructFromProtocol(ZelShowParameters* parameters, const ZelSharedPtr* handle,
                                                          ZelAllocator* allocator);
ZelBool ZelShowParametersEqual(const ZelShowParameters* a, const ZelShowParameters* b);
/* Tolerances are taken from a, so the order matters. connectionId is not compared. */
ZelBool ZelShowParametersAlmostEqual(const ZelShowParameters* a, const ZelShowParameters* b);
void ZelShowParametersMerge(ZelShowParameters* destination, const ZelShowParameters* source);
void ZelShowParametersSetDefaults(ZelShowParameters* parameters);

#endif
