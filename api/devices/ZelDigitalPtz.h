#ifndef API_DEVICES_ZELDIGITALPTZ_H
#define API_DEVICES_ZELDIGITALPTZ_H

/* Pan, tilt and zoom of a camera that cannot move: a position per axis in [0, 1] that frames are
   cropped to. Positions move by commands and by velocities that approach their targets. */

#include "Zel/Os/ZelRectangle.h"
#include "model/source/ZelFeccCommand.h"

typedef struct ZelDigitalPtzAxis
{
    double minimum;
    double maximum;
    double position; /* pan: 0 left, 1 right; tilt: 1 top, 0 bottom; zoom: 0 none, 1 strongest */
    double velocity; /* position units per second */
    double targetVelocity;
    uint8_t randomWalk;
} ZelDigitalPtzAxis;

typedef struct ZelDigitalPtz
{
    ZelDigitalPtzAxis pan;
    ZelDigitalPtzAxis tilt;
    ZelDigitalPtzAxis zoom;
    int64_t lastUpdate; /* monotonic ns */
} ZelDigitalPtz;

/* Centred, no zoom, at rest. */
ZelDigitalPtz* ZelDigitalPtzConstruct(ZelDigitalPtz* ptz);
/* Go sets an axis's target velocity, stop clears it, nudge moves it by 0.1 a step, set places it;
   commands for other parameters are ignored. */
void ZelDigitalPtzApplyCommands(ZelDigitalPtz* ptz, const ZelVector_ZelFeccCommand* commands);
/* Moves every axis by its velocity over the time since the last update. */
void ZelDigitalPtzAdvance(ZelDigitalPtz* ptz);
/* The part of a width x height picture to keep; false when all of it is kept. */
ZelBool ZelDigitalPtzGetCrop(const ZelDigitalPtz* ptz, uint32_t width, uint32_t height, ZelRectangle* crop);

#endif
