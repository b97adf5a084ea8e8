#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"

#include "api/QuiloClientLog.h"
#include "Zel/Os/ZelNotBuiltYet.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"

/* What the room needs of parts still to come. Each is weak so that the real definition, once it
   lands, replaces it without touching this file; delete the entry then. */

__attribute__((weak)) ZelBool QuiloLocalCameraAddToRemoteRenderer(QuiloLocalCamera*, QuiloRemoteRenderer*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}

__attribute__((weak)) void QuiloLocalWindowShareAddToRemoteRenderer(QuiloLocalWindowShare*, QuiloRemoteRenderer*)
{
    QUILO_NOT_BUILT_YET();
}
