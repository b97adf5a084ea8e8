#ifndef API_QUILOPARTICIPANT_H
#define API_QUILOPARTICIPANT_H

#include "api/include/quilo/QuiloParticipant.h"
#include "api/include/quilo/QuiloRemoteCamera.h"
#include "api/include/quilo/QuiloRemoteMicrophone.h"
#include "api/include/quilo/QuiloRoom.h"
#include "api/include/quilo/QuiloStats.h"
#include "audio/ZelAudioFrameRing.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Client/ZelRemoteSource.h"
#include "Zel/Client/ZelVideoSinkConstraints.h"
#include "Zel/Os/ZelFifo.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelVector.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelThread.h"

#include <atomic>

#define QUILO_PARTICIPANT_AUDIO_FIFO_CAPACITY 250u
#define QUILO_PARTICIPANT_SYNC_PERIOD 3000000000ull
/* The video delay window: 150 ms wide, its start clamped to [0, 500 ms]; 75 ms without audio data.
   The start's bound is 500 ms, not 500 ns: a bound in nanoseconds would cap the hold-back near 150 ms,
   and video would run ahead of audio played later than that. */
#define QUILO_PARTICIPANT_DELAY_WIDTH 150000000ll
#define QUILO_PARTICIPANT_DELAY_MIN_LIMIT 500000000ll
#define QUILO_PARTICIPANT_DELAY_NO_DATA 75000000ll

typedef struct QuiloParticipantImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    ZelAllocator* allocator;
    ZelString name;
    ZelString id;
    ZelString userId;
    std::atomic<void*> userData;
    ZelWeakPtr endpoint;
    ZelWeakPtr user;
    ZelWeakPtr call; /* the call holds the participant */
    uint8_t inCall;
    QuiloRoomWeakRef room;
    ZelWeakPtr roomPlain; /* the same room for those that keep rooms as plain weak pointers */
    uint8_t inRoom;
    uint8_t hasDisplayUserId;
    ZelString displayUserId;
    std::atomic<uint64_t> lastSourceSync;
    ZelRemoteParticipant remoteParticipant;
    ZelMutex lock; /* the three lists */
    ZelList<ZelSharedPtr> remoteCameras;
    ZelList<ZelSharedPtr> remoteMicrophones;
    ZelList<ZelSharedPtr> remoteWindowShares;
    /* The sources that carry a device handle as user data: a source the peer dropped while its
       removal was not reported still holds its device, and the device the participant. */
    ZelList<ZelSharedPtr> taggedSources;
    ZelThread audioLevelThread;
    ZelFifo_ZelAudioFrame audioFifo;
    std::atomic<bool> mediaStopped;
} QuiloParticipantImpl;

QuiloParticipant* QuiloParticipantConstructInCall(QuiloParticipant* participant, const QuiloCall* call,
                                                  const ZelRemoteParticipant* remoteParticipant,
                                                  ZelAllocator* allocator);
QuiloParticipant* QuiloParticipantConstructInRoom(QuiloParticipant* participant, const QuiloRoomWeakRef* room,
                                                  const ZelRemoteParticipant* remoteParticipant,
                                                  ZelAllocator* allocator);
QuiloParticipantImpl* QuiloParticipantImplConstructAfterSharedPtr(QuiloParticipantImpl* impl,
                                                                  QuiloParticipant* participant,
                                                                  const QuiloCall* call, const QuiloRoomWeakRef* room,
                                                                  const ZelRemoteParticipant* remoteParticipant,
                                                                  ZelAllocator* allocator);
void QuiloParticipantImplDestruct(QuiloParticipantImpl* impl);

/* Weak references, NULL when the participant is not in a call; the plain weak room is empty outside a room. */
const ZelWeakPtr* QuiloParticipantGetCall(const QuiloParticipant* participant);
const ZelWeakPtr* QuiloParticipantGetRoom(const QuiloParticipant* participant);
const QuiloRoomWeakRef* QuiloParticipantGetRoomWeakRef_(const QuiloParticipant* participant);
const ZelRemoteParticipant* QuiloParticipantGetRemoteParticipant(const QuiloParticipant* participant);
const ZelWeakPtr* QuiloParticipantGetWeakSelf(const QuiloParticipant* participant);
/* The client participant's link to its public participant (its user data, the public one's weak self):
   set (participant) or cleared (NULL), and followed to the public participant, locked into out; false,
   with out empty, when there is none or it is gone (linked then tells which). A participant going away
   clears the link still pointing at it. */
void QuiloParticipantLinkRemote_(const ZelRemoteParticipant* remote, const QuiloParticipant* participant);
ZelBool QuiloParticipantConstructFromRemote_(QuiloParticipant* out, const ZelRemoteParticipant* remote,
                                             ZelBool* linked);

/* Source events of the client layer, and its media. */
ZelBool QuiloParticipantAddRemoteSource(QuiloParticipant* participant, const ZelRemoteSource* source);
void QuiloParticipantRemoveRemoteSource(QuiloParticipant* participant, const ZelRemoteSource* source);
void QuiloParticipantUpdateRemoteSource(QuiloParticipant* participant, const ZelRemoteSource* source);
void QuiloParticipantMediaReceived(QuiloParticipant* participant, const ZelRemoteSource* source,
                                   const ZelSharedPtr* frame);
void QuiloParticipantSyncSources(QuiloParticipant* participant);
/* The mean of the non-zero delays, in integer division; 0 without any. */
template <typename T, typename DelayOf>
inline int64_t QuiloParticipantMeanDelay_(const T* begin, const T* end, DelayOf delayOf)
{
    int64_t sum = 0, count = 0;
    for (const T* d = begin; d != end; ++d)
        if (const int64_t delay = delayOf(*d))
        {
            sum += delay;
            ++count;
        }
    return count != 0 ? sum / count : 0;
}
inline int64_t QuiloParticipantAverageDelay_(const ZelVector<int64_t>* delays)
{
    return QuiloParticipantMeanDelay_(delays->begin, delays->end, [](int64_t delay) { return delay; });
}
/* The same mean over the delay fields of speaker-stream statistics. */
inline int64_t QuiloParticipantAverageStreamDelay_(const ZelVector_QuiloLocalSpeakerStreamStats* streamStats)
{
    return QuiloParticipantMeanDelay_(streamStats->begin, streamStats->end,
                                      [](const QuiloLocalSpeakerStreamStats& s) { return (int64_t)s.delay; });
}
/* The audio-level thread's loop over the FIFO. */
void QuiloParticipantUpdateAudioLevels_(ZelWeakPtr* weakSelf);
void QuiloParticipantDisableRemoteSources_(QuiloParticipant* participant);
/* Stops the audio FIFO and joins the audio-level thread, which holds the participant until then. Every
   owner calls it when the participant leaves it; later calls do nothing. */
void QuiloParticipantStopMedia_(QuiloParticipant* participant);
/* A reference of its own to the device a remote source carries, empty when it carries none or its
   participant is gone: the source's handle may be freed by a removal on another thread. */
ZelSharedPtr* QuiloParticipantCopySourceDevice_(const ZelRemoteSource* source, ZelSharedPtr* device);

/* Relays of the remote objects and renderers to the room and the call. */
ZelBool QuiloParticipantUpdateVideoSinkConstraints(const QuiloParticipant* participant, uint32_t maxWidth,
                                                   uint32_t maxHeight, int64_t minFrameInterval,
                                                   const ZelRemoteSource* remoteSource);
ZelBool QuiloParticipantProcessVideoSinkConstraints(const QuiloParticipant* participant);
ZelBool QuiloParticipantProcessRenderingUpdate_(const QuiloParticipant* participant);
ZelBool QuiloParticipantRemoveVideoSinkConstraints(const QuiloParticipant* participant, const char* sourceId);
ZelBool QuiloParticipantUpdateStaticSourceCount(const QuiloParticipant* participant, ZelBool increment);
ZelBool QuiloParticipantUpdateRoomSelection(const QuiloParticipant* participant);
/* What the remote cameras call for a change of their dynamic showing. */
ZelBool QuiloParticipantUpdateDynamicSources(const QuiloParticipant* participant);

/* The call's side of the table. */
void QuiloCallOnRemoteCameraAdded_(QuiloCall* call, QuiloRemoteCamera* camera, QuiloParticipant* participant);
void QuiloCallOnRemoteCameraRemoved_(QuiloCall* call, QuiloRemoteCamera* camera, QuiloParticipant* participant);
void QuiloCallOnRemoteCameraUpdated_(QuiloCall* call, QuiloRemoteCamera* camera, QuiloParticipant* participant,
                                     QuiloDeviceState state);
void QuiloCallOnRemoteWindowShareAdded_(QuiloCall* call, QuiloRemoteWindowShare* share, QuiloParticipant* participant);
void QuiloCallOnRemoteWindowShareRemoved_(QuiloCall* call, QuiloRemoteWindowShare* share,
                                          QuiloParticipant* participant);
void QuiloCallOnRemoteWindowShareUpdated_(QuiloCall* call, QuiloRemoteWindowShare* share,
                                          QuiloParticipant* participant, QuiloDeviceState state);
void QuiloCallOnRemoteMicrophoneAdded_(QuiloCall* call, QuiloRemoteMicrophone* microphone,
                                       QuiloParticipant* participant);
void QuiloCallOnRemoteMicrophoneRemoved_(QuiloCall* call, QuiloRemoteMicrophone* microphone,
                                         QuiloParticipant* participant);
void QuiloCallOnRemoteMicrophoneUpdated_(QuiloCall* call, QuiloRemoteMicrophone* microphone,
                                         QuiloParticipant* participant, QuiloDeviceState state);
ZelBool QuiloCallUpdateVideoSinkConstraints_(QuiloCall* call, const ZelVideoSinkConstraints* constraints);
ZelBool QuiloCallProcessVideoSinkConstraintsAfterRenderingUpdate_(QuiloCall* call);
ZelBool QuiloCallRemoveVideoSinkConstraints_(QuiloCall* call, const ZelVideoSinkTarget* sink);
void QuiloCallUpdateStaticSourceCount_(QuiloCall* call, ZelBool increment);
const ZelWeakPtr* QuiloCallGetEndpointWeak_(const QuiloCall* call);
const ZelWeakPtr* QuiloCallGetUserWeak_(const QuiloCall* call);

/* What the participant needs of its remote objects. */
QuiloRemoteCamera* QuiloRemoteCameraConstruct(QuiloRemoteCamera* camera, const ZelRemoteSource* remoteSource,
                                              const QuiloParticipant* participant, ZelAllocator* allocator);
ZelBool QuiloRemoteCameraDisable(QuiloRemoteCamera* camera);
void QuiloRemoteCameraSetControllable(QuiloRemoteCamera* camera, ZelBool controllable);
ZelBool QuiloRemoteCameraMediaReceived(QuiloRemoteCamera* camera, const ZelSharedPtr* frame);
ZelBool QuiloRemoteCameraSetStreamDelay(QuiloRemoteCamera* camera, int64_t minimum, int64_t maximum);
ZelBool QuiloRemoteCameraSetAudioEnergy(QuiloRemoteCamera* camera, uint32_t energy);
ZelBool QuiloRemoteCameraGetStats(const QuiloRemoteCamera* camera, QuiloRemoteVideoSourceStats* stats);
QuiloRemoteWindowShare* QuiloRemoteWindowShareConstruct(QuiloRemoteWindowShare* share,
                                                        const ZelRemoteSource* remoteSource,
                                                        const QuiloParticipant* participant, ZelAllocator* allocator);
ZelBool QuiloRemoteWindowShareDisable(QuiloRemoteWindowShare* share);
ZelBool QuiloRemoteWindowShareMediaReceived(QuiloRemoteWindowShare* share, const ZelSharedPtr* frame);
ZelBool QuiloRemoteWindowShareGetStats(const QuiloRemoteWindowShare* share, QuiloRemoteVideoSourceStats* stats);
QuiloRemoteMicrophone* QuiloRemoteMicrophoneConstruct(QuiloRemoteMicrophone* microphone,
                                                      const QuiloParticipant* participant,
                                                      const ZelRemoteSource* remoteSource, ZelAllocator* allocator);
ZelBool QuiloRemoteMicrophoneDisable(QuiloRemoteMicrophone* microphone);
ZelBool QuiloRemoteMicrophoneMediaReceived(QuiloRemoteMicrophone* microphone, ZelAudioFrame* frame);
ZelBool QuiloRemoteMicrophoneGetStats(const QuiloRemoteMicrophone* microphone, QuiloRemoteMicrophoneStats* stats);
/* Appends the statistics of every local speaker stream that plays the microphone. */
ZelBool QuiloRemoteMicrophoneGetSpeakerStreamStats_(const QuiloRemoteMicrophone* microphone,
                                                    ZelVector_QuiloLocalSpeakerStreamStats* streamStats);

#endif
