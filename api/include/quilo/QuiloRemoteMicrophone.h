#ifndef QUILO_QUILOREMOTEMICROPHONE_H
#define QUILO_QUILOREMOTEMICROPHONE_H

/* A microphone of a remote participant, played on the application's local speakers. */

#include "QuiloDevice.h"
#include "QuiloLocalMicrophone.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef enum QuiloRemoteMicrophoneMode
    {
        QUILO_REMOTEMICROPHONEMODE_Dynamic = 0,
        QUILO_REMOTEMICROPHONEMODE_Static = 1
    } QuiloRemoteMicrophoneMode;

    /* Every received frame (an audio frame handle), lent for the call. */
    typedef void (*QuiloRemoteMicrophoneFrameCallback)(const QuiloRemoteMicrophone* microphone, const ZelSharedPtr* frame);

    void QuiloRemoteMicrophoneDestruct(QuiloRemoteMicrophone* microphone);
    const ZelString* QuiloRemoteMicrophoneGetName(const QuiloRemoteMicrophone* microphone);
    const ZelString* QuiloRemoteMicrophoneGetId(const QuiloRemoteMicrophone* microphone);
    /* "participant (microphone)" */
    const ZelString* QuiloRemoteMicrophoneGetFullName(const QuiloRemoteMicrophone* microphone);
    QuiloDeviceAudioSignalType QuiloRemoteMicrophoneGetSignalType(const QuiloRemoteMicrophone* microphone);
    ZelBool QuiloRemoteMicrophoneAddToLocalSpeaker(QuiloRemoteMicrophone* microphone, QuiloLocalSpeaker* speaker,
                                                   QuiloRemoteMicrophoneMode mode);
    void QuiloRemoteMicrophoneSetUserData(QuiloRemoteMicrophone* microphone, void* userData);
    void* QuiloRemoteMicrophoneGetUserData(const QuiloRemoteMicrophone* microphone);
    void QuiloRemoteMicrophoneSetFrameCallback(QuiloRemoteMicrophone* microphone,
                                               QuiloRemoteMicrophoneFrameCallback callback);
    /* The average of the speakers' non-zero playback delays, ns; 0 when none reports one. */
    int64_t QuiloRemoteMicrophoneGetPlaybackDelay(const QuiloRemoteMicrophone* microphone);

#ifdef __cplusplus
}
#endif

#endif
