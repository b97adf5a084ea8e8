#include "devices/ZelLocationManager.h"

/* The machine has no source of fixes here: only a location a client gives is ever reported. */

ZelBool ZelLocationManagerPlatformInitialize_(void)
{
    return ZEL_TRUE;
}

ZelLocationManagerInternal* ZelLocationManagerConstruct_(ZelLocationManagerInternal* manager)
{
    return manager;
}

void ZelLocationManagerDestruct_(ZelLocationManagerInternal*)
{
}

ZelBool ZelLocationManagerStart_(ZelLocationManagerInternal*)
{
    return ZEL_TRUE;
}

ZelBool ZelLocationManagerStop_(ZelLocationManagerInternal*)
{
    return ZEL_TRUE;
}
