#ifndef QUILO_QUILOLOCALSPEAKER_H
#define QUILO_QUILOLOCALSPEAKER_H

/* A loudspeaker of this machine, or one whose audio the application plays itself (virtual). It plays
   one stream per microphone added to it, and runs while it has streams or the endpoint selected it. */

#include "QuiloDevice.h"
#include "QuiloEndpoint.h"
#include "QuiloLocalMicrophone.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* Every frame the device plays (an audio frame handle), lent for the call. */
    typedef void (*QuiloLocalSpeakerFrameCallback)(const QuiloLocalSpeaker* speaker, const ZelSharedPtr* frame);
    /* A virtual speaker's output: start at this format (mediaFormat as in QuiloAudioCapability). */
    typedef ZelBool (*QuiloLocalSpeakerVirtualStart)(const QuiloLocalSpeaker* speaker, uint32_t sampleRate,
                                                     uint32_t numberOfChannels, uint32_t mediaFormat,
                                                     int64_t frameInterval, void* userData);
    typedef void (*QuiloLocalSpeakerVirtualStop)(const QuiloLocalSpeaker* speaker, void* userData);
    /* A source is played on the speaker: participant is NULL for a local microphone, source is the
       generic device handle of the microphone. The result is given back with its frames. */
    typedef void* (*QuiloLocalSpeakerVirtualStreamAdded)(const QuiloLocalSpeaker* speaker,
                                                         const QuiloParticipant* participant,
                                                         const ZelSharedPtr* source, void* userData);
    typedef void (*QuiloLocalSpeakerVirtualStreamRemoved)(const QuiloLocalSpeaker* speaker,
                                                          const QuiloParticipant* participant,
                                                          const ZelSharedPtr* source, void* userData, void* context);
    typedef void (*QuiloLocalSpeakerVirtualFrame)(const QuiloLocalSpeaker* speaker, const QuiloParticipant* participant,
                                                  const ZelSharedPtr* source, void* userData, void* context,
                                                  const ZelSharedPtr* frame);

    QuiloLocalSpeaker* QuiloLocalSpeakerConstructVirtual(QuiloLocalSpeaker* speaker, const QuiloEndpoint* endpoint,
                                                         const char* id, const char* name,
                                                         QuiloLocalSpeakerVirtualStart virtualStart,
                                                         QuiloLocalSpeakerVirtualStop virtualStop,
                                                         QuiloLocalSpeakerVirtualStreamAdded virtualStreamAdded,
                                                         QuiloLocalSpeakerVirtualStreamRemoved virtualStreamRemoved,
                                                         QuiloLocalSpeakerVirtualFrame virtualFrame,
                                                         void* virtualUserData, ZelAllocator* allocator);
    void QuiloLocalSpeakerDestruct(QuiloLocalSpeaker* speaker);

    const ZelString* QuiloLocalSpeakerGetId(const QuiloLocalSpeaker* speaker);
    ZelBool QuiloLocalSpeakerPause(QuiloLocalSpeaker* speaker);
    ZelBool QuiloLocalSpeakerResume(QuiloLocalSpeaker* speaker);
    ZelBool QuiloLocalSpeakerIsPaused(const QuiloLocalSpeaker* speaker);
    ZelBool QuiloLocalSpeakerPlayTone(QuiloLocalSpeaker* speaker, char dtmfTone);
    /* sound: an audio frame handle, played once or looped. */
    ZelBool QuiloLocalSpeakerPlaySound(QuiloLocalSpeaker* speaker, const ZelSharedPtr* sound, ZelBool loop);
    ZelBool QuiloLocalSpeakerStopSound(QuiloLocalSpeaker* speaker);
    uint32_t QuiloLocalSpeakerGetVolume(const QuiloLocalSpeaker* speaker);
    ZelBool QuiloLocalSpeakerSetVolume(QuiloLocalSpeaker* speaker, uint32_t volumePercent);
    void QuiloLocalSpeakerSetFrameCallback(QuiloLocalSpeaker* speaker, QuiloLocalSpeakerFrameCallback callback);
    void QuiloLocalSpeakerSetUserData(QuiloLocalSpeaker* speaker, void* userData);
    void* QuiloLocalSpeakerGetUserData(const QuiloLocalSpeaker* speaker);
    ZelBool QuiloLocalSpeakerGetCapability(const QuiloLocalSpeaker* speaker, QuiloAudioCapability* capability);
    ZelBool QuiloLocalSpeakerSetCapability(QuiloLocalSpeaker* speaker, const QuiloAudioCapability* capability);

#ifdef __cplusplus
}
#endif

#endif
