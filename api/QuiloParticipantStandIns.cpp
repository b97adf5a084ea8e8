/*
 * Gives the linker a body for the functions through which a participant reaches its call: reports
 * of remote cameras, window shares and microphones, and requests about video sink constraints,
 * static sources and the call's weak references. The bodies read none of their arguments and share
 * no state; each goes straight to QUILO_NOT_BUILT_YET. A strong definition of the same signature
 * wins over a weak one at link time without a duplicate symbol error.
 */
#include "api/QuiloParticipant.h"

#include "Zel/Os/ZelNotBuiltYet.h"

/* The call's side of its peer participant; the call object is still to come. Each is weak so that
   the real definition replaces it; delete the entry then. */

__attribute__((weak)) void QuiloCallOnRemoteCameraAdded_(QuiloCall*, QuiloRemoteCamera*, QuiloParticipant*)
{
    QUILO_NOT_BUILT_YET();
}
__attribute__((weak)) void QuiloCallOnRemoteCameraRemoved_(QuiloCall*, QuiloRemoteCamera*, QuiloParticipant*)
{
    QUILO_NOT_BUILT_YET();
}
// The three Updated functions also take the device state, which the Added and Removed ones do
// without.
__attribute__((weak)) void QuiloCallOnRemoteCameraUpdated_(QuiloCall*, QuiloRemoteCamera*, QuiloParticipant*,
                                                           QuiloDeviceState)
{
    QUILO_NOT_BUILT_YET();
}
__attribute__((weak)) void QuiloCallOnRemoteWindowShareAdded_(QuiloCall*, QuiloRemoteWindowShare*, QuiloParticipant*)
{
    QUILO_NOT_BUILT_YET();
}
__attribute__((weak)) void QuiloCallOnRemoteWindowShareRemoved_(QuiloCall*, QuiloRemoteWindowShare*,
                                                                QuiloParticipant*)
{
    QUILO_NOT_BUILT_YET();
}
__attribute__((weak)) void QuiloCallOnRemoteWindowShareUpdated_(QuiloCall*, QuiloRemoteWindowShare*,
                                                                QuiloParticipant*, QuiloDeviceState)
{
    QUILO_NOT_BUILT_YET();
}
__attribute__((weak)) void QuiloCallOnRemoteMicrophoneAdded_(QuiloCall*, QuiloRemoteMicrophone*, QuiloParticipant*)
{
    QUILO_NOT_BUILT_YET();
}
__attribute__((weak)) void QuiloCallOnRemoteMicrophoneRemoved_(QuiloCall*, QuiloRemoteMicrophone*, QuiloParticipant*)
{
    QUILO_NOT_BUILT_YET();
}
__attribute__((weak)) void QuiloCallOnRemoteMicrophoneUpdated_(QuiloCall*, QuiloRemoteMicrophone*, QuiloParticipant*,
                                                               QuiloDeviceState)
{
    QUILO_NOT_BUILT_YET();
}
__attribute__((weak)) ZelBool QuiloCallUpdateVideoSinkConstraints_(QuiloCall*, const ZelVideoSinkConstraints*)
{
    // The macro is given ZEL_FALSE because this function has a result; the void functions give it
    // nothing.
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
__attribute__((weak)) ZelBool QuiloCallProcessVideoSinkConstraintsAfterRenderingUpdate_(QuiloCall*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
__attribute__((weak)) ZelBool QuiloCallRemoveVideoSinkConstraints_(QuiloCall*, const ZelVideoSinkTarget*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
// The room's counterpart, QuiloRoomUpdateStaticSourceCount_, names this flag increment.
__attribute__((weak)) void QuiloCallUpdateStaticSourceCount_(QuiloCall*, ZelBool)
{
    QUILO_NOT_BUILT_YET();
}
__attribute__((weak)) const ZelWeakPtr* QuiloCallGetEndpointWeakRef_(const QuiloCall*)
{
    // NULL is no weak pointer at all, unlike an empty one, so a caller has to test it before
    // reading through it.
    QUILO_NOT_BUILT_YET(NULL);
}
__attribute__((weak)) const ZelWeakPtr* QuiloCallGetUserWeakRef_(const QuiloCall*)
{
    QUILO_NOT_BUILT_YET(NULL);
}
