/*
 * Declares the records behind two kinds of remote video device, and the functions that link them
 * to renderer streams and to the participant. Each record holds a list of streams together with a
 * summary of them: largest size, shortest interval and show state. A stream change recomputes that
 * summary from the whole list instead of adjusting it, and removing the last stream resets the
 * sizes and interval. The templates in QuiloRemoteCameraStreams.h do this for either record by
 * field name. Where both locks are needed, stateLock is taken before streamsLock, and renderers
 * are called to add, remove or position a stream with neither held.
 */
#ifndef API_DEVICES_QUILOREMOTECAMERAIMPL_H
#define API_DEVICES_QUILOREMOTECAMERAIMPL_H

/* The remote camera and the remote window share (built alike), and what they and the remote
   microphone need of the participant and of the local renderers' streams. */

#include "Zel/Client/ZelRemoteSource.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelMutex.h"
#include "api/devices/QuiloRendererStreams.h"
#include "api/include/quilo/QuiloRemoteCamera.h"
#include "api/include/quilo/QuiloRemoteWindowShare.h"
#include "api/include/quilo/QuiloStats.h"
#include "model/source/ZelFeccCommand.h"

#include <atomic>

/* Both names alias one type, so the helpers that fill a QuiloRemoteVideoSourceStats serve either
   device, and overloads cannot tell the two apart. */
typedef QuiloRemoteVideoSourceStats QuiloRemoteCameraStats;
typedef QuiloRemoteVideoSourceStats QuiloRemoteWindowShareStats;

struct QuiloRemoteCameraImpl
{
    uint8_t constructed;
    /* Weak, because a counted reference from the record to itself would keep it alive for good. */
    ZelWeakPtr self;
    QuiloParticipant participant;
    ZelAllocator* allocator;
    ZelString name;
    ZelString fullName;
    ZelString id;
    void* userData;
    QuiloRemoteCameraPosition position;
    /* Atomic, so it can be read without stateLock; this flag and the next are still two separate
       values, and a reader may see one changed before the other. */
    std::atomic<bool> controllable;
    std::atomic<bool> showCameraControl;
    /* Width and height are maximised separately over the streams of mode 1, so 640x480 and 480x640
       give 640x640, a size no stream has. Automatic streams add nothing, and without a static
       stream both are 0. */
    uint32_t maxStreamWidth;
    uint32_t maxStreamHeight;
    /* INT64_MAX stands for no static stream, so any real interval replaces it in the walk:
       intervals 50 and 20 leave 20. */
    int64_t minFrameInterval;
    uint32_t showWidth;
    uint32_t showHeight;
    uint32_t showFrameRate;
    uint64_t showPixelRate;
    /* One static stream outweighs any number of automatic ones: one static and two automatic give
       On, two automatic alone give Auto. QuiloRemoteVideoResetShow_ leaves this field as it is. */
    QuiloRemoteCameraShowState showState;
    std::atomic<QuiloRemoteCameraFrameCallback> frameCallback;
    /* While this is false, a stream walk reports the old state and size but recomputes nothing. */
    ZelBool enabled;
    ZelMutex stateLock;
    /* Read under stateLock; the walk takes its own counted copy there, so the source outlives a
       disable that lets this handle go. */
    ZelRemoteSource remoteSource;
    /* Code holding this lock, such as the prepare step of an add, must not take stateLock: a walk
       on another thread may hold stateLock while waiting for this one, and both would stop. */
    ZelMutex streamsLock;
    ZelList<ZelSharedPtr> streams;
};

/* The shared templates find fields by name, so a rename must be made in both records. The layouts
   differ after userData, so a void pointer to one record must never be cast to the other. */
struct QuiloRemoteWindowShareImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    QuiloParticipant participant;
    ZelAllocator* allocator;
    ZelString name;
    ZelString fullName;
    ZelString id;
    void* userData;
    uint32_t maxStreamWidth;
    uint32_t maxStreamHeight;
    int64_t minFrameInterval;
    uint32_t showWidth;
    uint32_t showHeight;
    uint32_t showFrameRate;
    uint64_t showPixelRate;
    QuiloRemoteCameraShowState showState;
    std::atomic<QuiloRemoteWindowShareFrameCallback> frameCallback;
    ZelBool enabled;
    ZelMutex stateLock;
    ZelRemoteSource remoteSource;
    ZelMutex streamsLock;
    /* At most one entry per renderer, since an add searches and appends under one hold of
       streamsLock. If the renderer then refuses the stream, the entry is looked up again by its
       object, as the list may have changed while unlocked. */
    ZelList<ZelSharedPtr> streams;
};

/* ---- remote camera ---- */
QuiloRemoteCamera* QuiloRemoteCameraConstruct(QuiloRemoteCamera* camera, const ZelRemoteSource* remoteSource,
                                              const QuiloParticipant* participant, ZelAllocator* allocator);
void QuiloRemoteCameraImplDestruct(QuiloRemoteCameraImpl* impl);
ZelBool QuiloRemoteCameraDisable(QuiloRemoteCamera* camera);
ZelBool QuiloRemoteCameraDisableIfRemoteSource(QuiloRemoteCamera* camera, const ZelRemoteSource* remoteSource);
/* When QuiloRemoteVideoRemoveFromLocalRenderer_ returns true, sizes and interval are already reset
   and both locks released. */
ZelBool QuiloRemoteCameraHide_(QuiloRemoteCameraImpl* impl);
/* The shared add passes the impl record as the callback's data, not the public handle, and calls
   without streamsLock so that the callback can walk the streams. */
void QuiloRemoteCameraLocalRendererStreamChangeCallback(QuiloLocalRendererStream* stream, void* camera);
void QuiloRemoteCameraSetControllable(QuiloRemoteCamera* camera, ZelBool controllable);
void QuiloRemoteCameraControlCamera_(const QuiloLocalRendererStream* stream, void* camera,
                                     const ZelVector_ZelFeccCommand* commands);
ZelBool QuiloRemoteCameraMediaReceived(QuiloRemoteCamera* camera, const ZelSharedPtr* frame);
ZelBool QuiloRemoteCameraSetStreamDelay(QuiloRemoteCamera* camera, int64_t minimum, int64_t maximum);
ZelBool QuiloRemoteCameraSetAudioEnergy(QuiloRemoteCamera* camera, uint32_t energy);
/* Written under the state lock that the statistics read under. */
void QuiloRemoteCameraSetShowParameters(QuiloRemoteCamera* camera, uint32_t width, uint32_t height,
                                        uint32_t frameRate, uint64_t pixelRate);
const ZelString* QuiloRemoteCameraGetFullName(const QuiloRemoteCamera* camera);
const QuiloParticipant* QuiloRemoteCameraGetParticipant(const QuiloRemoteCamera* camera);
QuiloRemoteCamera* QuiloRemoteCameraFromDevice(QuiloRemoteCamera* camera, const QuiloDevice* device,
                                               ZelAllocator* allocator);
ZelBool QuiloRemoteCameraGetStats(const QuiloRemoteCamera* camera, QuiloRemoteCameraStats* stats);

/* The source's codec and receive figures into a camera's or window share's record. */
void QuiloRemoteVideoSourceStatsFromSource_(const ZelRemoteSource* source, QuiloRemoteVideoSourceStats* stats);
void QuiloRemoteVideoSourceStatsFromReceiver_(const ZelClientReceiverStats* receive,
                                              QuiloRemoteVideoSourceStats* stats);
/* One record per stream that answers with its statistics. */
void QuiloRemoteVideoAppendStreamStats_(const ZelList<ZelSharedPtr>* streams, ZelAllocator* allocator,
                                        ZelVector_QuiloLocalRendererStreamStats* out);
/* The rate of the shortest stream interval: 0 while no stream sets one, 999 for an interval of 0. */
uint32_t QuiloRemoteVideoMaxStreamFrameRate_(int64_t minFrameInterval);

/* ---- remote window share ---- */
QuiloRemoteWindowShare* QuiloRemoteWindowShareConstruct(QuiloRemoteWindowShare* share,
                                                        const ZelRemoteSource* remoteSource,
                                                        const QuiloParticipant* participant, ZelAllocator* allocator);
void QuiloRemoteWindowShareImplDestruct(QuiloRemoteWindowShareImpl* impl);
void QuiloRemoteWindowShareStreamChangeCallback(QuiloLocalRendererStream* stream, void* share);
ZelBool QuiloRemoteWindowShareHide_(QuiloRemoteWindowShareImpl* impl);
ZelBool QuiloRemoteWindowShareDisable(QuiloRemoteWindowShare* share);
ZelBool QuiloRemoteWindowShareDisableIfRemoteSource(QuiloRemoteWindowShare* share, const ZelRemoteSource* remoteSource);
ZelBool QuiloRemoteWindowShareMediaReceived(QuiloRemoteWindowShare* share, const ZelSharedPtr* frame);
void QuiloRemoteWindowShareSetShowParameters(QuiloRemoteWindowShare* share, uint32_t width, uint32_t height,
                                             uint32_t frameRate, uint64_t pixelRate);
const ZelString* QuiloRemoteWindowShareGetFullName(const QuiloRemoteWindowShare* share);
const QuiloParticipant* QuiloRemoteWindowShareGetParticipant(const QuiloRemoteWindowShare* share);
QuiloRemoteWindowShare* QuiloRemoteWindowShareFromDevice(QuiloRemoteWindowShare* share, const QuiloDevice* device,
                                                         ZelAllocator* allocator);
ZelBool QuiloRemoteWindowShareGetStats(const QuiloRemoteWindowShare* share, QuiloRemoteWindowShareStats* stats);
QuiloRemoteCameraShowState QuiloRemoteWindowShareGetShowState(const QuiloRemoteWindowShare* share);

/* ---- what the remote devices need of the local renderers' streams ---- */
/* 1 shown static, 2 automatic, other values off. */
uint32_t QuiloLocalRendererStreamGetMode(const QuiloLocalRendererStream* stream);
const ZelString* QuiloLocalRendererStreamGetName(const QuiloLocalRendererStream* stream);
/* The renderer calls back with the commands when the user works the overlay. */
typedef void (*QuiloLocalRendererStreamControlCallback)(const QuiloLocalRendererStream* stream, void* data,
                                                        const ZelVector_ZelFeccCommand* commands);
/* The data pointer is raw and holds no reference, so what it points to must stay valid for as long
   as the callback can run. */
ZelBool QuiloLocalRendererStreamShowCameraControl(QuiloLocalRendererStream* stream, ZelBool show,
                                                  QuiloLocalRendererStreamControlCallback callback, void* data);
/* QuiloRemoteVideoCopyStreams_ gives a counted list for calls like this on every stream: a stream
   removed meanwhile stays alive until the copy is destroyed. */
ZelBool QuiloLocalRendererStreamSetDelay(QuiloLocalRendererStream* stream, int64_t minimum, int64_t maximum);
ZelBool QuiloLocalRendererStreamGetStats(const QuiloLocalRendererStream* stream, QuiloLocalRendererStreamStats* stats);

/* ---- what they need of the participant ---- */
ZelBool QuiloParticipantUpdateDynamicSources(const QuiloParticipant* participant);
ZelBool QuiloParticipantUpdateStaticSourceCount(const QuiloParticipant* participant, ZelBool increment);
ZelBool QuiloParticipantUpdateVideoSinkConstraints(const QuiloParticipant* participant, uint32_t maxWidth,
                                                   uint32_t maxHeight, int64_t minFrameInterval,
                                                   const ZelRemoteSource* remoteSource);
ZelBool QuiloParticipantRemoveVideoSinkConstraints(const QuiloParticipant* participant, const char* sourceId);

#endif
