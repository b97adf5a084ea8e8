#ifndef API_DEVICES_QUILOLOCALSPEAKERIMPL_H
#define API_DEVICES_QUILOLOCALSPEAKERIMPL_H

/* The local speaker and its streams: what the microphones, the remote microphones, the endpoint and
   the tests reach of them beyond the public header. */

#include "Zel/Os/ZelProperties.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloRendererStreams.h"
#include "api/include/quilo/QuiloLocalSpeaker.h"
#include "api/include/quilo/QuiloStats.h"
#include "devices/ZelAudioPlaybackDevice.h"
#include "devices/ZelAudioPlaybackStream.h"

#include <atomic>

typedef ZelSharedPtr QuiloLocalSpeakerStream;

struct QuiloLocalSpeakerImpl
{
    QuiloDeviceObject device;
    ZelProperties properties;
    ZelBool started;
    ZelBool enabled;
    ZelBool selectedAdvanced;
    ZelBool paused;
    std::atomic<QuiloLocalSpeakerFrameCallback> frameCallback;
    std::atomic<int64_t> playedTime;
    QuiloAudioCapability capability;
    ZelAudioPlaybackDevice* playbackDevice;
    ZelBool isVirtual;
    void* virtualUserData;
    QuiloLocalSpeakerVirtualStart virtualStart;
    QuiloLocalSpeakerVirtualStop virtualStop;
    QuiloLocalSpeakerVirtualStreamAdded virtualStreamAdded;
    QuiloLocalSpeakerVirtualStreamRemoved virtualStreamRemoved;
    QuiloLocalSpeakerVirtualFrame virtualFrame;
    uint32_t streamCount;
    ZelList<ZelWeakPtr> streams;
    ZelWeakPtr pairedMicrophone;
    ZelBool paired;
    ZelBool pairedReference;
};

struct QuiloLocalSpeakerStreamImpl
{
    uint8_t constructed;
    ZelAllocator* allocator;
    int32_t userValue;
    ZelWeakPtr self;
    QuiloParticipant participant;
    ZelBool hasParticipant;
    QuiloDevice source;
    ZelString name;
    uint32_t mode;
    QuiloLocalSpeaker speaker;
    ZelMutex lock;
    ZelAudioPlaybackStream* playbackStream;
    void* virtualContext;
    ZelBool onVirtual;
};

QuiloLocalSpeakerImpl* QuiloLocalSpeakerImpl_(const QuiloLocalSpeaker* speaker);
void QuiloLocalSpeakerImplDestruct(QuiloLocalSpeakerImpl* impl);
ZelBool QuiloLocalSpeakerIsAudioPlaybackDevice(const QuiloLocalSpeaker* speaker, const ZelAudioPlaybackDevice* device);
void QuiloLocalSpeakerSetSelectedAdvanced(QuiloLocalSpeaker* speaker, ZelBool selected);
ZelBool QuiloLocalSpeakerGetSelectedAdvanced(const QuiloLocalSpeaker* speaker);
ZelBool QuiloLocalSpeakerAddProperty(QuiloLocalSpeaker* speaker, const char* name, const ZelPropertyValue* value);
ZelBool QuiloLocalSpeakerRemoveProperty(QuiloLocalSpeaker* speaker, const char* name);
/* A copy of the value into out; false when there is none. */
ZelBool QuiloLocalSpeakerGetProperty(const QuiloLocalSpeaker* speaker, const char* name, ZelPropertyValue* out);
/* Records the microphone whose echo reference the speaker is; NULL forgets it. */
void QuiloLocalSpeakerPairLocalMicrophone(QuiloLocalSpeaker* speaker, const QuiloLocalMicrophone* microphone);
/* A counted speaker handle from a generic device handle of kind 4; NULL for any other kind. */
QuiloLocalSpeaker* QuiloLocalSpeakerFromDevice(QuiloLocalSpeaker* speaker, const QuiloDevice* device);
ZelBool QuiloLocalSpeakerGetStats(const QuiloLocalSpeaker* speaker, QuiloLocalSpeakerStats* stats);
void QuiloLocalSpeakerLock_(const QuiloLocalSpeaker* speaker);
void QuiloLocalSpeakerUnlock_(const QuiloLocalSpeaker* speaker);
/* The device of an enabled speaker that has one, else NULL; read under QuiloLocalSpeakerLock_. */
ZelAudioPlaybackDevice* QuiloLocalSpeakerGetAudioPlaybackDevice_(const QuiloLocalSpeaker* speaker);
ZelBool QuiloLocalSpeakerScheduleReconfigure_(QuiloLocalSpeaker* speaker);
void QuiloLocalSpeakerReconfigure(ZelProperties* arguments);
void QuiloLocalSpeakerOnPlaybackFrame_(ZelAudioPlaybackDevice* device, ZelAudioFrame* frame, void* data);
ZelBool QuiloLocalSpeakerAddStream_(QuiloLocalSpeaker* speaker, QuiloLocalSpeakerStreamImpl* stream);
ZelBool QuiloLocalSpeakerRemoveStream_(QuiloLocalSpeaker* speaker, QuiloLocalSpeakerStreamImpl* stream);

/* participant may be NULL (a local microphone); source is the generic device handle of the microphone;
   mode 1 static, 2 dynamic. */
QuiloLocalSpeakerStream* QuiloLocalSpeakerStreamConstruct(QuiloLocalSpeakerStream* stream,
                                                          const QuiloLocalSpeaker* speaker,
                                                          const QuiloParticipant* participant,
                                                          const QuiloDevice* source, uint32_t mode,
                                                          ZelAllocator* allocator);
void QuiloLocalSpeakerStreamImplDestruct(QuiloLocalSpeakerStreamImpl* impl);
ZelBool QuiloLocalSpeakerStreamPlayAudioFrame(QuiloLocalSpeakerStream* stream, ZelAudioFrame* frame);
ZelBool QuiloLocalSpeakerStreamIsForSpeaker(const QuiloLocalSpeakerStream* stream, const QuiloLocalSpeaker* speaker);
uint32_t QuiloLocalSpeakerStreamGetMode(const QuiloLocalSpeakerStream* stream);
void QuiloLocalSpeakerStreamSetMode(QuiloLocalSpeakerStream* stream, uint32_t mode);
int32_t QuiloLocalSpeakerStreamGetUserValue(const QuiloLocalSpeakerStream* stream);
void QuiloLocalSpeakerStreamSetUserValue(QuiloLocalSpeakerStream* stream, int32_t value);
const ZelString* QuiloLocalSpeakerStreamGetName(const QuiloLocalSpeakerStream* stream);
ZelBool QuiloLocalSpeakerStreamGetCapability(const QuiloLocalSpeakerStream* stream, QuiloAudioCapability* out);
ZelBool QuiloLocalSpeakerStreamReconfigureSpeaker(QuiloLocalSpeakerStream* stream);
/* ns; 0 without a running playback stream. */
int64_t QuiloLocalSpeakerStreamGetDelay(const QuiloLocalSpeakerStream* stream);
void QuiloLocalSpeakerStreamDetach(QuiloLocalSpeakerStream* stream);
ZelBool QuiloLocalSpeakerGetStreamStats(const QuiloLocalSpeakerStream* stream, QuiloLocalSpeakerStreamStats* stats);
/* The playback stream, for the tests; NULL when detached or on a virtual speaker. */
ZelAudioPlaybackStream* QuiloLocalSpeakerStreamGetPlaybackStream_(const QuiloLocalSpeakerStream* stream);

/* The display name of a participant ("" when unknown). */
extern "C" const ZelString* QuiloParticipantGetName(const QuiloParticipant* participant); /* public: QuiloParticipant.h */

#endif
