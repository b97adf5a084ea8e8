#include "api/devices/ZelDigitalPtz.h"

#include "Zel/Os/ZelTime.h"

#include <string.h>

static void AxisConstruct_(ZelDigitalPtzAxis* axis)
{
    *axis = ZelDigitalPtzAxis{0.0, 1.0, 0.0, 0.0, 0.0, 0};
}

ZelDigitalPtz* ZelDigitalPtzConstruct(ZelDigitalPtz* ptz)
{
    AxisConstruct_(&ptz->pan);
    AxisConstruct_(&ptz->tilt);
    AxisConstruct_(&ptz->zoom);
    ptz->lastUpdate = ZelTimeGetCurrentMonotonicTime();
    return ptz;
}

static ZelDigitalPtzAxis* Axis_(ZelDigitalPtz* ptz, const ZelString* parameter)
{
    const char* name = ZelStringCStr(parameter);
    if (name == NULL)
        return NULL;
    if (strcmp(name, "pan") == 0)
        return &ptz->pan;
    if (strcmp(name, "tilt") == 0)
        return &ptz->tilt;
    if (strcmp(name, "zoom") == 0)
        return &ptz->zoom;
    return NULL;
}

static double Clamp_(const ZelDigitalPtzAxis* axis, double value)
{
    return value < axis->minimum ? axis->minimum : value > axis->maximum ? axis->maximum : value;
}

void ZelDigitalPtzApplyCommands(ZelDigitalPtz* ptz, const ZelVector_ZelFeccCommand* commands)
{
    for (const ZelFeccCommand* c = commands->begin; c != commands->end; ++c)
    {
        ZelDigitalPtzAxis* axis;
        switch (c->kind)
        {
        case ZEL_FECC_GO:
            if ((axis = Axis_(ptz, &c->go.param)) != NULL)
                axis->targetVelocity = c->go.vel;
            break;
        case ZEL_FECC_STOP:
            if ((axis = Axis_(ptz, &c->stop.param)) != NULL)
                axis->targetVelocity = 0.0;
            break;
        case ZEL_FECC_NUDGE:
            if ((axis = Axis_(ptz, &c->nudge.param)) != NULL)
                axis->position = Clamp_(axis, axis->position + c->nudge.nudges * 0.1);
            break;
        case ZEL_FECC_SET:
            if ((axis = Axis_(ptz, &c->set.param)) != NULL)
                axis->position = Clamp_(axis, c->set.val);
            break;
        default: break;
        }
    }
}

static void AdvanceAxis_(ZelDigitalPtzAxis* axis, double dt)
{
    const double b = axis->targetVelocity / 3.0, c = dt * 4.0 / 3.0;
    axis->velocity = b > axis->velocity ? (axis->velocity + c < b ? axis->velocity + c : b)
                                        : (axis->velocity - c > b ? axis->velocity - c : b);
    axis->position += dt * axis->velocity;
    if (axis->position < axis->minimum || axis->position > axis->maximum)
    {
        axis->position = Clamp_(axis, axis->position);
        axis->velocity = 0.0;
        axis->targetVelocity = 0.0;
    }
}

void ZelDigitalPtzAdvance(ZelDigitalPtz* ptz)
{
    const int64_t now = ZelTimeGetCurrentMonotonicTime();
    const double dt = (double)(now - ptz->lastUpdate) / 1e9;
    AdvanceAxis_(&ptz->pan, dt);
    AdvanceAxis_(&ptz->tilt, dt);
    AdvanceAxis_(&ptz->zoom, dt);
    ptz->lastUpdate = now;
}

ZelBool ZelDigitalPtzGetCrop(const ZelDigitalPtz* ptz, uint32_t width, uint32_t height, ZelRectangle* crop)
{
    const double s = 1.0 - ptz->zoom.position * 0.75;
    const uint32_t halfWidth = width / 2, halfHeight = height / 2;
    const int32_t hw = (int32_t)(halfWidth * s), hh = (int32_t)(halfHeight * s);
    crop->left = 2 * (int32_t)(((int32_t)halfWidth - hw) * ptz->pan.position);
    crop->top = 2 * (int32_t)(((int32_t)halfHeight - hh) * (1.0 - ptz->tilt.position));
    crop->right = crop->left + 2 * hw;
    crop->bottom = crop->top + 2 * hh;
    return (uint32_t)(2 * hw) != width || (uint32_t)(2 * hh) != height;
}
