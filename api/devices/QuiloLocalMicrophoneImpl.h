#ifndef API_DEVICES_QUILOLOCALMICROPHONEIMPL_H
#define API_DEVICES_QUILOLOCALMICROPHONEIMPL_H

/* The local microphone's record and what the speakers, the endpoint and the tests reach of it. */

#include "Zel/Os/ZelThread.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/include/quilo/QuiloLocalMicrophone.h"
#include "api/include/quilo/QuiloStats.h"
#include "audio/ZelAudioFrameRing.h"
#include "devices/ZelAudioCapturer.h"
#include "render/ZelAudioDebugDialog.h"

#include <atomic>

struct QuiloLocalMicrophoneImpl
{
    QuiloDeviceObject device;
    ZelBool started;
    ZelBool enabled;
    ZelBool selectedAdvanced;
    ZelBool previewedPreCall;
    std::atomic<bool> paused;
    std::atomic<QuiloLocalMicrophoneFrameCallback> frameCallback;
    QuiloAudioCapability capability;
    ZelList<ZelSharedPtr> remoteSpeakerStreams;
    ZelList<ZelSharedPtr> localSpeakerStreams;
    ZelWeakPtr pairedSpeaker;
    ZelBool paired;
    ZelBool echoReferenceRegistered;
    ZelAudioCapturer* capturer;
    ZelBool isVirtual;
    void* virtualUserData;
    QuiloLocalMicrophoneVirtualStart virtualStart;
    QuiloLocalMicrophoneVirtualStop virtualStop;
    ZelBool senderStarted;
    ZelThread senderThread;
    ZelFifo_ZelAudioFrame senderFifo;
    ZelAudioDebugDialog debugDialog;
};

QuiloLocalMicrophoneImpl* QuiloLocalMicrophoneImpl_(const QuiloLocalMicrophone* microphone);
void QuiloLocalMicrophoneImplDestruct(QuiloLocalMicrophoneImpl* impl);
ZelBool QuiloLocalMicrophoneIsAudioCapturer(const QuiloLocalMicrophone* microphone, const ZelAudioCapturer* capturer);
void QuiloLocalMicrophoneSetSelectedAdvanced(QuiloLocalMicrophone* microphone, ZelBool selected);
ZelBool QuiloLocalMicrophoneGetSelectedAdvanced(const QuiloLocalMicrophone* microphone);
ZelBool QuiloLocalMicrophoneGetPreviewedPreCall(const QuiloLocalMicrophone* microphone);
/* Registers (or unregisters) the speaker's device as the capturer's echo reference. */
ZelBool QuiloLocalMicrophonePairLocalSpeaker(QuiloLocalMicrophone* microphone, const QuiloLocalSpeaker* speaker,
                                             ZelBool pair);
/* The room's echo pairing: drops the microphone's pairing (only with that speaker when one is given
   and pair is false), then with pair set makes the speaker its echo reference. */
ZelBool QuiloLocalMicrophonePairWithSpeaker_(QuiloLocalMicrophone* microphone, QuiloLocalSpeaker* speaker, ZelBool pair);
/* A counted microphone handle from a generic device handle of kind 1; NULL for any other kind. */
QuiloLocalMicrophone* QuiloLocalMicrophoneFromDevice(QuiloLocalMicrophone* microphone, const ZelSharedPtr* device);
ZelBool QuiloLocalMicrophoneGetStats(const QuiloLocalMicrophone* microphone, QuiloLocalMicrophoneStats* stats);
const ZelWeakPtr* QuiloLocalMicrophoneGetSelfWeak_(const QuiloLocalMicrophone* microphone);
ZelBool QuiloLocalMicrophoneScheduleReconfigure_(QuiloLocalMicrophone* microphone);
void QuiloLocalMicrophoneReconfigure(ZelProperties* arguments);
void QuiloLocalMicrophoneCallbackFromZelAudioCapturer(ZelAudioCapturer* capturer, ZelAudioFrame* frame, void* data);
/* The capture path's hand-over to the speakers; false for a paused microphone. */
ZelBool QuiloLocalMicrophoneAddAudioFrame(QuiloLocalMicrophone* microphone, ZelAudioFrame* frame);
/* The sender thread's work on one frame. */
ZelBool QuiloLocalMicrophoneAddAudioFrameAsync(QuiloLocalMicrophone* microphone, ZelAudioFrame* frame);
/* With the state lock held: a FIFO of one second of frames and the "Audio Frame Sender Thread". */
ZelBool QuiloLocalMicrophoneStartSenderThread_(QuiloLocalMicrophoneImpl* impl);
/* Outside the state lock: stops the FIFO, joins the thread and destroys both. */
void QuiloLocalMicrophoneStopSenderThread_(QuiloLocalMicrophoneImpl* impl);
/* The endpoint shows a microphone frame's energy on the local cameras' previews. */
ZelBool QuiloEndpointSetLocalAudioEnergy(QuiloEndpoint* endpoint, int32_t energy);

#endif
