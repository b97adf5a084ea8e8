#ifndef API_DEVICES_QUILOREMOTEMICROPHONEIMPL_H
#define API_DEVICES_QUILOREMOTEMICROPHONEIMPL_H

/* The remote microphone's record and what the participant, the endpoint and the tests reach of it. */

#include "Zel/Client/ZelRemoteSource.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelMutex.h"
#include "api/devices/QuiloLocalSpeakerImpl.h"
#include "api/include/quilo/QuiloRemoteMicrophone.h"
#include "api/include/quilo/QuiloStats.h"

#include <atomic>

typedef struct ZelMediaDecoder ZelMediaDecoder;

struct QuiloRemoteMicrophoneImpl
{
    uint8_t constructed;
    ZelAllocator* allocator;
    ZelString name;
    ZelString qualifiedName;
    ZelString id;
    void* userData;
    QuiloAudioCapability capability;
    int32_t signalType;
    int32_t visibility;
    std::atomic<QuiloRemoteMicrophoneFrameCallback> frameCallback;
    ZelBool enabled;
    ZelMutex stateLock;
    QuiloParticipant participant;
    ZelRemoteSource remoteSource;
    ZelMutex streamLock;
    ZelList<ZelSharedPtr> speakerStreams;
    ZelWeakPtr self;
};

QuiloRemoteMicrophone* QuiloRemoteMicrophoneConstruct(QuiloRemoteMicrophone* microphone,
                                                      const QuiloParticipant* participant,
                                                      const ZelRemoteSource* remoteSource, ZelAllocator* allocator);
void QuiloRemoteMicrophoneImplDestruct(QuiloRemoteMicrophoneImpl* impl);
ZelBool QuiloRemoteMicrophoneDisable(QuiloRemoteMicrophone* microphone);
ZelBool QuiloRemoteMicrophoneDisableIfRemoteSource(QuiloRemoteMicrophone* microphone, const ZelRemoteSource* source);
ZelBool QuiloRemoteMicrophoneMediaReceived(QuiloRemoteMicrophone* microphone, ZelAudioFrame* frame);
ZelBool QuiloRemoteMicrophoneSetCapability(QuiloRemoteMicrophone* microphone, const QuiloAudioCapability* capability);
ZelBool QuiloRemoteMicrophoneGetCapability(const QuiloRemoteMicrophone* microphone, QuiloAudioCapability* capability);
const QuiloParticipant* QuiloRemoteMicrophoneGetParticipant(const QuiloRemoteMicrophone* microphone);
const ZelString* QuiloRemoteMicrophoneGetQualifiedName(const QuiloRemoteMicrophone* microphone);
QuiloRemoteMicrophone* QuiloRemoteMicrophoneFromDevice(QuiloRemoteMicrophone* microphone, const QuiloDevice* device);
ZelBool QuiloRemoteMicrophoneGetStats(const QuiloRemoteMicrophone* microphone, QuiloRemoteMicrophoneStats* stats);
/* Appends one record per speaker stream that plays the microphone and gives its statistics. */
ZelBool QuiloRemoteMicrophoneGetSpeakerStreamStats(const QuiloRemoteMicrophone* microphone,
                                                   ZelVector_QuiloLocalSpeakerStreamStats* streamStats);
/* The "participant (source)" name of the decoder log lines. */
const ZelString* QuiloRemoteMicrophoneGetFullName_(const QuiloRemoteMicrophone* microphone);
/* The decoder's sample rate and channel count become the format of what the microphone plays. */
void QuiloRemoteMicrophoneOnDecoderCreated_(QuiloRemoteMicrophone* microphone, const ZelMediaDecoder* decoder);
/* 0 hidden, 1 shown, 2 shown automatically. */
int32_t QuiloRemoteMicrophoneGetVisibility_(const QuiloRemoteMicrophone* microphone);

#endif
