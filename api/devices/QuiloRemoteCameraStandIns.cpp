#include "Zel/Os/ZelNotBuiltYet.h"
#include "api/devices/QuiloLocalSpeakerImpl.h"
#include "api/devices/QuiloRemoteCameraImpl.h"

/* What the audio and remote devices need of parts still to come: the renderers' generic device handles
   and stream controls, and the participant. Each is weak so that the real definition replaces it
   without touching this file; delete the entry then. */

__attribute__((weak)) const ZelString* QuiloParticipantGetName(const QuiloParticipant*)
{
    QUILO_NOT_BUILT_YET(NULL);
}

__attribute__((weak)) ZelBool QuiloParticipantUpdateDynamicSources(const QuiloParticipant*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}

__attribute__((weak)) ZelBool QuiloParticipantUpdateStaticSourceCount(const QuiloParticipant*, ZelBool)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}

__attribute__((weak)) ZelBool QuiloParticipantUpdateVideoSinkConstraints(const QuiloParticipant*, uint32_t, uint32_t,
                                                                         int64_t, const ZelRemoteSource*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}

__attribute__((weak)) ZelBool QuiloParticipantRemoveVideoSinkConstraints(const QuiloParticipant*, const char*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
