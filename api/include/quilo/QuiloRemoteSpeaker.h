#ifndef QUILO_QUILOREMOTESPEAKER_H
#define QUILO_QUILOREMOTESPEAKER_H

/* A room or call as the place local microphones send their audio to. */

#include "QuiloDevice.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    void QuiloRemoteSpeakerDestruct(QuiloRemoteSpeaker* speaker);
    /* The id of the room or call (also its name). */
    const ZelString* QuiloRemoteSpeakerGetId(const QuiloRemoteSpeaker* speaker);
    const ZelString* QuiloRemoteSpeakerGetName(const QuiloRemoteSpeaker* speaker);
    void QuiloRemoteSpeakerSetUserData(QuiloRemoteSpeaker* speaker, void* userData);
    void* QuiloRemoteSpeakerGetUserData(const QuiloRemoteSpeaker* speaker);

#ifdef __cplusplus
}
#endif

#endif
