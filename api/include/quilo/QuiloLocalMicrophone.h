#ifndef QUILO_QUILOLOCALMICROPHONE_H
#define QUILO_QUILOLOCALMICROPHONE_H

/* A microphone of this machine, or one whose audio the application feeds (virtual). It captures
   while a remote speaker, a local speaker or the endpoint's advanced selection wants its audio. */

#include "QuiloDevice.h"
#include "QuiloEndpoint.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* An audio capture or playback format. mediaFormat is four characters packed little-endian, the
       first in the lowest byte ("fl32", "in16"); frameInterval is in nanoseconds. */
    typedef struct QuiloAudioCapability
    {
        uint32_t mediaFormat;
        uint32_t sampleRate;
        uint32_t numberOfChannels;
        uint32_t bitsPerSample;
        int64_t frameInterval;
    } QuiloAudioCapability;

    /* bitsPerSample is 32 for "fl32", 16 for "in16", else 0. */
    QuiloAudioCapability* QuiloAudioCapabilityConstruct(QuiloAudioCapability* capability, uint32_t mediaFormat,
                                                        uint32_t sampleRate, uint32_t numberOfChannels,
                                                        int64_t frameInterval);
    /* "fl32", 32000 Hz, one channel, 20 ms. */
    QuiloAudioCapability* QuiloAudioCapabilityConstructDefault(QuiloAudioCapability* capability);
    QuiloAudioCapability* QuiloAudioCapabilityCopy(QuiloAudioCapability* capability, const QuiloAudioCapability* source);
    void QuiloAudioCapabilityDestruct(QuiloAudioCapability* capability);

    typedef enum QuiloDeviceAudioSignalType
    {
        QUILO_DEVICEAUDIOSIGNALTYPE_Voice = 0,
        QUILO_DEVICEAUDIOSIGNALTYPE_Unprocessed = 1
    } QuiloDeviceAudioSignalType;

    /* Every captured frame (an audio frame handle), lent for the call, on the microphone's sender thread. */
    typedef void (*QuiloLocalMicrophoneFrameCallback)(const QuiloLocalMicrophone* microphone, const ZelSharedPtr* frame);
    /* A virtual microphone's source: start at this format (mediaFormat as in QuiloAudioCapability). */
    typedef ZelBool (*QuiloLocalMicrophoneVirtualStart)(const QuiloLocalMicrophone* microphone, uint32_t sampleRate,
                                                        uint32_t numberOfChannels, uint32_t mediaFormat,
                                                        int64_t frameInterval, void* userData);
    typedef void (*QuiloLocalMicrophoneVirtualStop)(const QuiloLocalMicrophone* microphone, void* userData);

    QuiloLocalMicrophone* QuiloLocalMicrophoneConstructVirtual(QuiloLocalMicrophone* microphone,
                                                               const QuiloEndpoint* endpoint, const char* id,
                                                               const char* name,
                                                               QuiloLocalMicrophoneVirtualStart virtualStart,
                                                               QuiloLocalMicrophoneVirtualStop virtualStop,
                                                               void* virtualUserData, ZelAllocator* allocator);
    void QuiloLocalMicrophoneDestruct(QuiloLocalMicrophone* microphone);

    const ZelString* QuiloLocalMicrophoneGetId(const QuiloLocalMicrophone* microphone);
    ZelBool QuiloLocalMicrophoneAddToRemoteSpeaker(QuiloLocalMicrophone* microphone, QuiloRemoteSpeaker* remoteSpeaker);
    ZelBool QuiloLocalMicrophoneIsPaused(const QuiloLocalMicrophone* microphone);
    /* Plays a DTMF tone ('0'-'9', '*', '#') into the capture for 600 ms. */
    ZelBool QuiloLocalMicrophonePlayTone(QuiloLocalMicrophone* microphone, char dtmfTone);
    /* Percent; 0 for a virtual or disabled microphone. */
    uint32_t QuiloLocalMicrophoneGetVolume(const QuiloLocalMicrophone* microphone);
    ZelBool QuiloLocalMicrophoneSetVolume(QuiloLocalMicrophone* microphone, uint32_t volumePercent);
    ZelBool QuiloLocalMicrophoneGetAutoGain(const QuiloLocalMicrophone* microphone);
    ZelBool QuiloLocalMicrophoneSetAutoGain(QuiloLocalMicrophone* microphone, ZelBool autoGain);
    ZelBool QuiloLocalMicrophoneGetVoiceProcessing(const QuiloLocalMicrophone* microphone);
    ZelBool QuiloLocalMicrophoneSetVoiceProcessing(QuiloLocalMicrophone* microphone, ZelBool voiceProcessing);
    QuiloDeviceAudioSignalType QuiloLocalMicrophoneGetSignalType(const QuiloLocalMicrophone* microphone);
    ZelBool QuiloLocalMicrophoneSetSignalType(QuiloLocalMicrophone* microphone, QuiloDeviceAudioSignalType signalType);
    /* Makes the speaker's output the echo reference of the capture (or, isEnable false, removes any). */
    ZelBool QuiloLocalMicrophoneSetEchoCancellation(QuiloLocalMicrophone* microphone, const QuiloLocalSpeaker* speaker,
                                                    ZelBool isEnable);
    /* dir may be NULL: the capturer's own directory. */
    ZelBool QuiloLocalMicrophoneEnableDebugRecording(QuiloLocalMicrophone* microphone, const char* dir);
    ZelBool QuiloLocalMicrophoneDisableDebugRecording(QuiloLocalMicrophone* microphone);
    ZelBool QuiloLocalMicrophoneIsDebugRecordingEnabled(const QuiloLocalMicrophone* microphone);
    /* The "Audio Debug" window of the capture and its paired speaker, on a thread of its own. */
    void QuiloLocalMicrophoneShowDebugDialog(QuiloLocalMicrophone* microphone);
    /* Asks that window to close and returns at once. */
    void QuiloLocalMicrophoneHideDebugDialog(QuiloLocalMicrophone* microphone);
    void QuiloLocalMicrophoneSetFrameCallback(QuiloLocalMicrophone* microphone, QuiloLocalMicrophoneFrameCallback callback);
    void QuiloLocalMicrophoneSetUserData(QuiloLocalMicrophone* microphone, void* userData);
    void* QuiloLocalMicrophoneGetUserData(const QuiloLocalMicrophone* microphone);
    /* Fills capability with the format the microphone captures at. */
    ZelBool QuiloLocalMicrophoneGetCapability(const QuiloLocalMicrophone* microphone, QuiloAudioCapability* capability);
    ZelBool QuiloLocalMicrophoneSetCapability(QuiloLocalMicrophone* microphone, const QuiloAudioCapability* capability);

#ifdef __cplusplus
}
#endif

#endif
