#include "api/QuiloRoom.h"

#include "Zel/Os/ZelNotBuiltYet.h"

/* What the room needs of parts still to come. Each is weak so that the real definition, once it
   lands, replaces it without touching this file; delete the entry then. */

__attribute__((weak)) ZelBool QuiloParticipantIsLocal(const QuiloParticipant*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}

__attribute__((weak)) void QuiloParticipantDisableRemoteSources_(QuiloParticipant*)
{
    QUILO_NOT_BUILT_YET();
}

__attribute__((weak)) void QuiloUserAddRoom_(QuiloUser*, QuiloRoom*, const ZelString*)
{
    QUILO_NOT_BUILT_YET();
}

__attribute__((weak)) void QuiloUserRemoveRoom_(QuiloUser*, const QuiloRoomImpl*, const ZelString*)
{
    QUILO_NOT_BUILT_YET();
}

__attribute__((weak)) void QuiloRoomMediaTeardown_(QuiloRoom*)
{
    QUILO_NOT_BUILT_YET();
}

__attribute__((weak)) void QuiloRoomReleaseRemoteMedia_(QuiloRoomImpl*)
{
    QUILO_NOT_BUILT_YET();
}

/* The client room has no way yet to decline an invitation: nothing is sent. */
__attribute__((weak)) ZelBool ZelRoomRejectIncoming(const ZelRoom*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
