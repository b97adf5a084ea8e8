#ifndef QUILO_QUILOROOM_H
#define QUILO_QUILOROOM_H

/* One conference room of a logged-in user. A room handle is copied and released like every public
   handle, but each reference, strong or weak, owns a small tracking block of its own, so a copy
   can fail for want of memory: such a copy returns NULL and leaves an empty handle. */

#include "QuiloChatMessage.h"
#include "QuiloDevice.h"
#include "QuiloRoomInfo.h" /* QuiloRoomType */
#include "QuiloRoomProperties.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuiloRoomImpl QuiloRoomImpl;

struct QuiloRoom
{
    QuiloRoomImpl* implementation;
    ZelSharedPtrRefCount* refCount; /* shared by every reference of one room; NULL when empty */
    void* trackingBlock;            /* this reference's own */
    ZelAllocator* allocator;
    ZelSharedPtrDeleter deleter;
};

/* Never keeps the room alive; lock it into a QuiloRoom before use. */
typedef struct QuiloRoomWeakRef
{
    QuiloRoomImpl* implementation;
    ZelSharedPtrRefCount* refCount;
    void* trackingBlock;
    ZelAllocator* allocator;
    ZelSharedPtrDeleter deleter;
} QuiloRoomWeakRef;

typedef enum QuiloRoomState
{
    QUILO_ROOMSTATE_Creating = 0,
    QUILO_ROOMSTATE_Created = 1,
    QUILO_ROOMSTATE_Entering = 2,
    QUILO_ROOMSTATE_Entered = 3,
    QUILO_ROOMSTATE_MediaRouteAcquiring = 4,
    QUILO_ROOMSTATE_MediaRouteAcquired = 5,
    QUILO_ROOMSTATE_MediaEnabling = 6,
    QUILO_ROOMSTATE_MediaEnabled = 7,
    QUILO_ROOMSTATE_MediaDisabling = 8,
    QUILO_ROOMSTATE_MediaDisabled = 9,
    QUILO_ROOMSTATE_Exiting = 10,
    QUILO_ROOMSTATE_Exited = 11
} QuiloRoomState;

typedef enum QuiloRoomEnterResult
{
    QUILO_ROOMENTERRESULT_OK = 0,
    QUILO_ROOMENTERRESULT_Cancelled = 1,
    QUILO_ROOMENTERRESULT_NoResponse = 2,
    QUILO_ROOMENTERRESULT_InvalidPassword = 3,
    QUILO_ROOMENTERRESULT_UnknownRoom = 4,
    QUILO_ROOMENTERRESULT_RoomFull = 5,
    QUILO_ROOMENTERRESULT_NotMember = 6,
    QUILO_ROOMENTERRESULT_Banned = 7,
    QUILO_ROOMENTERRESULT_MiscLocalError = 8,
    QUILO_ROOMENTERRESULT_MiscRemoteError = 9
} QuiloRoomEnterResult;

/* The room itself reports Left and NoResponse to MiscRemoteError. */
typedef enum QuiloRoomExitReason
{
    QUILO_ROOMEXITREASON_Left = 0,
    QUILO_ROOMEXITREASON_ConnectionLost = 1,
    QUILO_ROOMEXITREASON_SessionConnectionLost = 2,
    QUILO_ROOMEXITREASON_MembershipConnectionLost = 3,
    QUILO_ROOMEXITREASON_NoResponse = 4,
    QUILO_ROOMEXITREASON_ProtocolViolation = 5,
    QUILO_ROOMEXITREASON_Booted = 6,
    QUILO_ROOMEXITREASON_ShuttingDown = 7,
    QUILO_ROOMEXITREASON_MiscLocalError = 8,
    QUILO_ROOMEXITREASON_MiscRemoteError = 9
} QuiloRoomExitReason;

typedef enum QuiloRoomMediaFailReason
{
    QUILO_ROOMMEDIAFAILREASON_Cancelled = 0,
    QUILO_ROOMMEDIAFAILREASON_NoConference = 1,
    QUILO_ROOMMEDIAFAILREASON_SignalingConnectionLost = 2,
    QUILO_ROOMMEDIAFAILREASON_MediaConnectionLost = 3,
    QUILO_ROOMMEDIAFAILREASON_MiscLocalError = 4,
    QUILO_ROOMMEDIAFAILREASON_MiscRemoteError = 5
} QuiloRoomMediaFailReason;

typedef enum QuiloRoomMediaDisableReason
{
    QUILO_ROOMMEDIADISABLEREASON_Disabled = 0,
    QUILO_ROOMMEDIADISABLEREASON_SignalingConnectionLost = 1,
    QUILO_ROOMMEDIADISABLEREASON_MediaConnectionLost = 2,
    QUILO_ROOMMEDIADISABLEREASON_Booted = 3,
    QUILO_ROOMMEDIADISABLEREASON_SessionTerminated = 4,
    QUILO_ROOMMEDIADISABLEREASON_ServerShuttingDown = 5,
    QUILO_ROOMMEDIADISABLEREASON_ConferenceDestroyed = 6,
    QUILO_ROOMMEDIADISABLEREASON_MiscLocalError = 7,
    QUILO_ROOMMEDIADISABLEREASON_MiscRemoteError = 8
} QuiloRoomMediaDisableReason;

/* A vector of participant handles, laid out as the engine's vectors are. */
typedef struct ZelVector_QuiloParticipant
{
    ZelAllocator* allocator;
    QuiloParticipant* begin;
    QuiloParticipant* end;
    QuiloParticipant* capacityEnd;
} ZelVector_QuiloParticipant;

typedef struct ZelVector_QuiloRemoteCamera
{
    ZelAllocator* allocator;
    QuiloRemoteCamera* begin;
    QuiloRemoteCamera* end;
    QuiloRemoteCamera* capacityEnd;
} ZelVector_QuiloRemoteCamera;

typedef void (*QuiloRoomOnEntered)(QuiloRoom* room, QuiloRoomEnterResult result);
typedef void (*QuiloRoomOnExited)(QuiloRoom* room, QuiloRoomExitReason reason);
typedef void (*QuiloRoomOnMediaRouteAcquired)(QuiloRoom* room);
typedef void (*QuiloRoomOnMediaEnabled)(QuiloRoom* room);
typedef void (*QuiloRoomOnMediaFailed)(QuiloRoom* room, QuiloRoomMediaFailReason reason);
typedef void (*QuiloRoomOnMediaDisabled)(QuiloRoom* room, QuiloRoomMediaDisableReason reason);

typedef void (*QuiloRoomOnParticipantJoined)(QuiloRoom* room, QuiloParticipant* participant);
typedef void (*QuiloRoomOnParticipantLeft)(QuiloRoom* room, QuiloParticipant* participant);
typedef void (*QuiloRoomOnDynamicParticipantChanged)(QuiloRoom* room, const ZelVector_QuiloParticipant* participants,
                                                     const ZelVector_QuiloRemoteCamera* remoteCameras);
typedef void (*QuiloRoomOnLoudestParticipantChanged)(QuiloRoom* room, QuiloParticipant* participant,
                                                     ZelBool isAudioOnly);
typedef enum QuiloChatMessageTypingIndication
{
    QUILO_CHATMESSAGETYPINGINDICATION_Active = 0,
    QUILO_CHATMESSAGETYPINGINDICATION_Composing = 1,
    QUILO_CHATMESSAGETYPINGINDICATION_Gone = 2,
    QUILO_CHATMESSAGETYPINGINDICATION_Inactive = 3,
    QUILO_CHATMESSAGETYPINGINDICATION_Paused = 4,
    QUILO_CHATMESSAGETYPINGINDICATION_None = 5
} QuiloChatMessageTypingIndication;

typedef enum QuiloRoomGetPropertiesResult
{
    QUILO_ROOMGETPROPERTIESRESULT_OK = 0,
    QUILO_ROOMGETPROPERTIESRESULT_NoResponse = 1,
    QUILO_ROOMGETPROPERTIESRESULT_Unauthorized = 2,
    QUILO_ROOMGETPROPERTIESRESULT_MiscLocalError = 3,
    QUILO_ROOMGETPROPERTIESRESULT_MiscRemoteError = 4
} QuiloRoomGetPropertiesResult;

typedef enum QuiloRoomSetPropertiesResult
{
    QUILO_ROOMSETPROPERTIESRESULT_OK = 0,
    QUILO_ROOMSETPROPERTIESRESULT_NoResponse = 1,
    QUILO_ROOMSETPROPERTIESRESULT_Conflict = 2,
    QUILO_ROOMSETPROPERTIESRESULT_Unauthorized = 3,
    QUILO_ROOMSETPROPERTIESRESULT_NotAcceptable = 4,
    QUILO_ROOMSETPROPERTIESRESULT_NotAllowed = 5,
    QUILO_ROOMSETPROPERTIESRESULT_MiscLocalError = 6,
    QUILO_ROOMSETPROPERTIESRESULT_MiscRemoteError = 7
} QuiloRoomSetPropertiesResult;

typedef enum QuiloRoomSetFavoriteResult
{
    QUILO_ROOMSETFAVORITERESULT_OK = 0,
    QUILO_ROOMSETFAVORITERESULT_NoResponse = 1,
    QUILO_ROOMSETFAVORITERESULT_Conflict = 2,
    QUILO_ROOMSETFAVORITERESULT_Unauthorized = 3,
    QUILO_ROOMSETFAVORITERESULT_NotAcceptable = 4,
    QUILO_ROOMSETFAVORITERESULT_NotAllowed = 5,
    QUILO_ROOMSETFAVORITERESULT_MiscLocalError = 6,
    QUILO_ROOMSETFAVORITERESULT_MiscRemoteError = 7
} QuiloRoomSetFavoriteResult;

typedef enum QuiloRoomSearchResult
{
    QUILO_ROOMSEARCHRESULT_OK = 0,
    QUILO_ROOMSEARCHRESULT_NoRecords = 1,
    QUILO_ROOMSEARCHRESULT_NoResponse = 2,
    QUILO_ROOMSEARCHRESULT_Unauthorized = 3,
    QUILO_ROOMSEARCHRESULT_MiscLocalError = 4,
    QUILO_ROOMSEARCHRESULT_MiscRemoteError = 5
} QuiloRoomSearchResult;

typedef enum QuiloRoomDeleteResult
{
    QUILO_ROOMDELETERESULT_OK = 0,
    QUILO_ROOMDELETERESULT_NoResponse = 1,
    QUILO_ROOMDELETERESULT_Unauthorized = 2,
    QUILO_ROOMDELETERESULT_OutOfResources = 3,
    QUILO_ROOMDELETERESULT_MiscError = 4
} QuiloRoomDeleteResult;

typedef void (*QuiloRoomRecorderInCall)(QuiloRoom* room, ZelBool recorderInCall);
/* Records and properties handed to a callback are the room's and live until it returns. */
typedef void (*QuiloRoomOnSetSubject)(QuiloRoom* room, const char* subject);
typedef void (*QuiloRoomOnMessageReceived)(QuiloRoom* room, QuiloParticipant* participant,
                                           QuiloChatMessage* chatMessage);
typedef void (*QuiloRoomOnMessageAcknowledged)(QuiloRoom* room, QuiloChatMessage* chatMessage);
typedef void (*QuiloRoomOnMessageRead)(QuiloRoom* room, QuiloParticipant* participant, uint64_t messageId);
typedef void (*QuiloRoomOnMessageTypingIndication)(QuiloRoom* room, QuiloParticipant* participant,
                                                   QuiloChatMessageTypingIndication typingIndication);
typedef void (*QuiloRoomOnGetHistoryResults)(QuiloRoom* room, const ZelVector_QuiloChatMessage* records,
                                             uint64_t historySize, QuiloRoomSearchResult result);
typedef void (*QuiloRoomOnMessageSearchResults)(QuiloRoom* room, const char* searchText,
                                                const ZelVector_QuiloChatMessage* records,
                                                QuiloRoomSearchResult result);
typedef void (*QuiloRoomOnGetRoomPropertiesResult)(QuiloRoom* room, QuiloRoomGetPropertiesResult result,
                                                   const QuiloRoomProperties* roomProperties);
typedef void (*QuiloRoomOnSetRoomPropertiesResult)(QuiloRoom* room, QuiloRoomSetPropertiesResult result);
typedef void (*QuiloRoomOnRoomPropertiesChanged)(QuiloRoom* room, const QuiloRoomProperties* roomProperties);
typedef void (*QuiloRoomOnSetFavoriteResult)(QuiloRoom* room, ZelBool isFavorite, QuiloRoomSetFavoriteResult result);
typedef void (*QuiloRoomOnDeleteResult)(QuiloRoom* room, QuiloRoomDeleteResult result);
typedef void (*QuiloRoomOnAvailableResourcesChanged)(QuiloRoom* room, uint32_t cpuEncode, uint32_t cpuDecode,
                                                     uint32_t bandwidthSend, uint32_t bandwidthReceive);
typedef void (*QuiloRoomOnMaxRemoteSourcesChanged)(QuiloRoom* room, uint32_t maxRemoteSources);

/* Handles. An empty source copies to an empty handle without allocating. */
QuiloRoom* QuiloRoomConstructCopy(QuiloRoom* room, const QuiloRoom* source);
QuiloRoom* QuiloRoomConstructCopy_(QuiloRoom* room, const QuiloRoom* source);
void QuiloRoomDestruct(QuiloRoom* room);
QuiloRoom* QuiloRoomAssign(QuiloRoom* room, const QuiloRoom* source);
QuiloRoom* QuiloRoomAssign_(QuiloRoom* room, const QuiloRoom* source);
/* NULL, with an empty handle, once the room is gone. */
QuiloRoom* QuiloRoomConstructFromWeak(QuiloRoom* room, const QuiloRoomWeakRef* weak);
QuiloRoomWeakRef* QuiloRoomWeakRefConstructDefault(QuiloRoomWeakRef* weak);
QuiloRoomWeakRef* QuiloRoomWeakRefConstructFromRoom(QuiloRoomWeakRef* weak, const QuiloRoom* room);
QuiloRoomWeakRef* QuiloRoomWeakRefConstructCopy(QuiloRoomWeakRef* weak, const QuiloRoomWeakRef* source);
QuiloRoomWeakRef* QuiloRoomWeakRefAssign(QuiloRoomWeakRef* weak, const QuiloRoomWeakRef* source);
void QuiloRoomWeakRefDestruct(QuiloRoomWeakRef* weak);
/* A room travelling as a plain handle, and back. */
QuiloRoom* QuiloRoomConstructFromSharedPtr(QuiloRoom* room, const ZelSharedPtr* source);
ZelSharedPtr* ZelSharedPtrAssignFromQuiloRoom(ZelSharedPtr* target, const QuiloRoom* room);

/* Media: the route first, then enabling; outcomes arrive through the callbacks on engine threads. */
ZelBool QuiloRoomAcquireMediaRoute(QuiloRoom* room, QuiloRoomOnMediaRouteAcquired onMediaRouteAcquired);
ZelBool QuiloRoomEnableMedia(QuiloRoom* room, QuiloRoomOnMediaEnabled onMediaEnabled,
                             QuiloRoomOnMediaFailed onMediaFailed, QuiloRoomOnMediaDisabled onMediaDisabled);
ZelBool QuiloRoomDisableMedia(QuiloRoom* room);

/* Accessors take no lock. */
void* QuiloRoomGetUserData(const QuiloRoom* room);
void QuiloRoomSetUserData(QuiloRoom* room, void* userData);
const ZelString* QuiloRoomGetId(const QuiloRoom* room);
QuiloRoomType QuiloRoomGetType(const QuiloRoom* room);
/* Valid while the room lives; copy it to keep the user longer. */
const QuiloUser* QuiloRoomGetUser(const QuiloRoom* room);
const QuiloRoomWeakRef* QuiloRoomGetWeakReference(const QuiloRoom* room);

/* A room holds one listener of each kind. Registering the participant listener first reports the
   present remote participants through onJoined, before it returns; once a registration or an
   unregistration has returned, no callback of the earlier listener still runs on another thread. */
ZelBool QuiloRoomRegisterParticipantEventListener(QuiloRoom* room, QuiloRoomOnParticipantJoined onJoined,
                                                  QuiloRoomOnParticipantLeft onLeft,
                                                  QuiloRoomOnDynamicParticipantChanged onDynamicChanged,
                                                  QuiloRoomOnLoudestParticipantChanged onLoudestChanged);
ZelBool QuiloRoomUnregisterParticipantEventListener(QuiloRoom* room);
ZelBool QuiloRoomRegisterResourceManagerEventListener(QuiloRoom* room,
                                                      QuiloRoomOnAvailableResourcesChanged onAvailableResourcesChanged,
                                                      QuiloRoomOnMaxRemoteSourcesChanged onMaxRemoteSourcesChanged);
ZelBool QuiloRoomUnregisterResourceManagerEventListener(QuiloRoom* room);
ZelBool QuiloRoomRegisterRecorderInCallEventListener(QuiloRoom* room, QuiloRoomRecorderInCall recorderInCall);
ZelBool QuiloRoomUnregisterRecorderInCallEventListener(QuiloRoom* room);

/* False, with the earlier callbacks kept, while the room is Entering or Entered. The outcome
   arrives once through onEntered; a failure puts the room back where it was before. */
ZelBool QuiloRoomEnter(QuiloRoom* room, QuiloRoomOnEntered onEntered, QuiloRoomOnExited onExited);
ZelBool QuiloRoomAcceptIncoming(QuiloRoom* room, QuiloRoomOnEntered onEntered, QuiloRoomOnExited onExited);
ZelBool QuiloRoomRejectIncoming(QuiloRoom* room);
/* False while the room is Exiting or Exited; onExited completes the leave. */
ZelBool QuiloRoomLeave(QuiloRoom* room);
/* Ends the room's membership and media; the room stays a valid handle. */
void QuiloRoomTerminate(QuiloRoom* room);

/* The room's local devices, in the order they were added; element copies share the device. */
typedef struct ZelVector_QuiloLocalCamera
{
    ZelAllocator* allocator;
    QuiloLocalCamera* begin;
    QuiloLocalCamera* end;
    QuiloLocalCamera* capacityEnd;
} ZelVector_QuiloLocalCamera;
typedef struct ZelVector_QuiloLocalMicrophone
{
    ZelAllocator* allocator;
    QuiloLocalMicrophone* begin;
    QuiloLocalMicrophone* end;
    QuiloLocalMicrophone* capacityEnd;
} ZelVector_QuiloLocalMicrophone;
typedef struct ZelVector_QuiloLocalSpeaker
{
    ZelAllocator* allocator;
    QuiloLocalSpeaker* begin;
    QuiloLocalSpeaker* end;
    QuiloLocalSpeaker* capacityEnd;
} ZelVector_QuiloLocalSpeaker;
typedef struct ZelVector_QuiloLocalRenderer
{
    ZelAllocator* allocator;
    QuiloLocalRenderer* begin;
    QuiloLocalRenderer* end;
    QuiloLocalRenderer* capacityEnd;
} ZelVector_QuiloLocalRenderer;
typedef struct ZelVector_QuiloLocalWindowShare
{
    ZelAllocator* allocator;
    QuiloLocalWindowShare* begin;
    QuiloLocalWindowShare* end;
    QuiloLocalWindowShare* capacityEnd;
} ZelVector_QuiloLocalWindowShare;
typedef struct ZelVector_QuiloLocalMonitor
{
    ZelAllocator* allocator;
    QuiloLocalMonitor* begin;
    QuiloLocalMonitor* end;
    QuiloLocalMonitor* capacityEnd;
} ZelVector_QuiloLocalMonitor;

/* The selected-device vectors that callers keep: element copies share the device. */
ZelVector_QuiloLocalCamera* ZelVector_QuiloLocalCameraConstructN(ZelVector_QuiloLocalCamera* vector, size_t count, const QuiloLocalCamera* value, ZelAllocator* allocator);
ZelVector_QuiloLocalCamera* ZelVector_QuiloLocalCameraConstructRange(ZelVector_QuiloLocalCamera* vector, const QuiloLocalCamera* first, const QuiloLocalCamera* last, ZelAllocator* allocator);
ZelVector_QuiloLocalCamera* ZelVector_QuiloLocalCameraConstructCopy(ZelVector_QuiloLocalCamera* vector, const ZelVector_QuiloLocalCamera* source);
void ZelVector_QuiloLocalCameraDestruct(ZelVector_QuiloLocalCamera* vector);
ZelVector_QuiloLocalCamera* ZelVector_QuiloLocalCameraAssign(ZelVector_QuiloLocalCamera* vector, const ZelVector_QuiloLocalCamera* source);
ZelBool ZelVector_QuiloLocalCameraSwap(ZelVector_QuiloLocalCamera* a, ZelVector_QuiloLocalCamera* b);
ZelBool ZelVector_QuiloLocalCameraReserve(ZelVector_QuiloLocalCamera* vector, size_t count);
ZelBool ZelVector_QuiloLocalCameraPushBack(ZelVector_QuiloLocalCamera* vector, const QuiloLocalCamera* value);
QuiloLocalCamera* ZelVector_QuiloLocalCameraInsert(ZelVector_QuiloLocalCamera* vector, QuiloLocalCamera* position, const QuiloLocalCamera* value);
ZelBool ZelVector_QuiloLocalCameraInsertN(ZelVector_QuiloLocalCamera* vector, QuiloLocalCamera* position, size_t count, const QuiloLocalCamera* value);
ZelBool ZelVector_QuiloLocalCameraInsertRange(ZelVector_QuiloLocalCamera* vector, QuiloLocalCamera* position, const QuiloLocalCamera* first, const QuiloLocalCamera* last);
QuiloLocalCamera* ZelVector_QuiloLocalCameraErase(ZelVector_QuiloLocalCamera* vector, QuiloLocalCamera* position);
QuiloLocalCamera* ZelVector_QuiloLocalCameraEraseRange(ZelVector_QuiloLocalCamera* vector, QuiloLocalCamera* first, QuiloLocalCamera* last);
void ZelVector_QuiloLocalCameraClear(ZelVector_QuiloLocalCamera* vector);
ZelBool ZelVector_QuiloLocalCameraResize(ZelVector_QuiloLocalCamera* vector, size_t count, const QuiloLocalCamera* value);
ZelVector_QuiloLocalMicrophone* ZelVector_QuiloLocalMicrophoneConstructN(ZelVector_QuiloLocalMicrophone* vector, size_t count, const QuiloLocalMicrophone* value, ZelAllocator* allocator);
ZelVector_QuiloLocalMicrophone* ZelVector_QuiloLocalMicrophoneConstructRange(ZelVector_QuiloLocalMicrophone* vector, const QuiloLocalMicrophone* first, const QuiloLocalMicrophone* last, ZelAllocator* allocator);
ZelVector_QuiloLocalMicrophone* ZelVector_QuiloLocalMicrophoneConstructCopy(ZelVector_QuiloLocalMicrophone* vector, const ZelVector_QuiloLocalMicrophone* source);
void ZelVector_QuiloLocalMicrophoneDestruct(ZelVector_QuiloLocalMicrophone* vector);
ZelVector_QuiloLocalMicrophone* ZelVector_QuiloLocalMicrophoneAssign(ZelVector_QuiloLocalMicrophone* vector, const ZelVector_QuiloLocalMicrophone* source);
ZelBool ZelVector_QuiloLocalMicrophoneSwap(ZelVector_QuiloLocalMicrophone* a, ZelVector_QuiloLocalMicrophone* b);
ZelBool ZelVector_QuiloLocalMicrophoneReserve(ZelVector_QuiloLocalMicrophone* vector, size_t count);
ZelBool ZelVector_QuiloLocalMicrophonePushBack(ZelVector_QuiloLocalMicrophone* vector, const QuiloLocalMicrophone* value);
QuiloLocalMicrophone* ZelVector_QuiloLocalMicrophoneInsert(ZelVector_QuiloLocalMicrophone* vector, QuiloLocalMicrophone* position, const QuiloLocalMicrophone* value);
ZelBool ZelVector_QuiloLocalMicrophoneInsertN(ZelVector_QuiloLocalMicrophone* vector, QuiloLocalMicrophone* position, size_t count, const QuiloLocalMicrophone* value);
ZelBool ZelVector_QuiloLocalMicrophoneInsertRange(ZelVector_QuiloLocalMicrophone* vector, QuiloLocalMicrophone* position, const QuiloLocalMicrophone* first, const QuiloLocalMicrophone* last);
QuiloLocalMicrophone* ZelVector_QuiloLocalMicrophoneErase(ZelVector_QuiloLocalMicrophone* vector, QuiloLocalMicrophone* position);
QuiloLocalMicrophone* ZelVector_QuiloLocalMicrophoneEraseRange(ZelVector_QuiloLocalMicrophone* vector, QuiloLocalMicrophone* first, QuiloLocalMicrophone* last);
void ZelVector_QuiloLocalMicrophoneClear(ZelVector_QuiloLocalMicrophone* vector);
ZelBool ZelVector_QuiloLocalMicrophoneResize(ZelVector_QuiloLocalMicrophone* vector, size_t count, const QuiloLocalMicrophone* value);
ZelVector_QuiloLocalMonitor* ZelVector_QuiloLocalMonitorConstructN(ZelVector_QuiloLocalMonitor* vector, size_t count, const QuiloLocalMonitor* value, ZelAllocator* allocator);
ZelVector_QuiloLocalMonitor* ZelVector_QuiloLocalMonitorConstructRange(ZelVector_QuiloLocalMonitor* vector, const QuiloLocalMonitor* first, const QuiloLocalMonitor* last, ZelAllocator* allocator);
ZelVector_QuiloLocalMonitor* ZelVector_QuiloLocalMonitorConstructCopy(ZelVector_QuiloLocalMonitor* vector, const ZelVector_QuiloLocalMonitor* source);
void ZelVector_QuiloLocalMonitorDestruct(ZelVector_QuiloLocalMonitor* vector);
ZelVector_QuiloLocalMonitor* ZelVector_QuiloLocalMonitorAssign(ZelVector_QuiloLocalMonitor* vector, const ZelVector_QuiloLocalMonitor* source);
ZelBool ZelVector_QuiloLocalMonitorSwap(ZelVector_QuiloLocalMonitor* a, ZelVector_QuiloLocalMonitor* b);
ZelBool ZelVector_QuiloLocalMonitorReserve(ZelVector_QuiloLocalMonitor* vector, size_t count);
ZelBool ZelVector_QuiloLocalMonitorPushBack(ZelVector_QuiloLocalMonitor* vector, const QuiloLocalMonitor* value);
QuiloLocalMonitor* ZelVector_QuiloLocalMonitorInsert(ZelVector_QuiloLocalMonitor* vector, QuiloLocalMonitor* position, const QuiloLocalMonitor* value);
ZelBool ZelVector_QuiloLocalMonitorInsertN(ZelVector_QuiloLocalMonitor* vector, QuiloLocalMonitor* position, size_t count, const QuiloLocalMonitor* value);
ZelBool ZelVector_QuiloLocalMonitorInsertRange(ZelVector_QuiloLocalMonitor* vector, QuiloLocalMonitor* position, const QuiloLocalMonitor* first, const QuiloLocalMonitor* last);
QuiloLocalMonitor* ZelVector_QuiloLocalMonitorErase(ZelVector_QuiloLocalMonitor* vector, QuiloLocalMonitor* position);
QuiloLocalMonitor* ZelVector_QuiloLocalMonitorEraseRange(ZelVector_QuiloLocalMonitor* vector, QuiloLocalMonitor* first, QuiloLocalMonitor* last);
void ZelVector_QuiloLocalMonitorClear(ZelVector_QuiloLocalMonitor* vector);
ZelBool ZelVector_QuiloLocalMonitorResize(ZelVector_QuiloLocalMonitor* vector, size_t count, const QuiloLocalMonitor* value);

/* Local devices. While media is enabled a camera, window share or monitor is sent, a microphone is
   sent, a speaker plays every remote microphone and a renderer shows every remote camera.
   removeOthers first takes out the devices of that kind; a device already in the room stays once. */
void QuiloRoomAddLocalCamera(QuiloRoom* room, QuiloLocalCamera* camera, ZelBool removeOthers);
void QuiloRoomAddLocalWindowShare(QuiloRoom* room, QuiloLocalWindowShare* share, ZelBool removeOthers);
void QuiloRoomAddLocalMonitor(QuiloRoom* room, QuiloLocalMonitor* monitor, ZelBool removeOthers);
void QuiloRoomAddLocalMicrophone(QuiloRoom* room, QuiloLocalMicrophone* microphone, ZelBool removeOthers,
                                 ZelBool isAES);
void QuiloRoomAddLocalSpeaker(QuiloRoom* room, QuiloLocalSpeaker* speaker, ZelBool removeOthers, ZelBool isAES);
void QuiloRoomAddLocalRenderer(QuiloRoom* room, QuiloLocalRenderer* renderer, ZelBool removeOthers);
void QuiloRoomRemoveLocalCamera(QuiloRoom* room, QuiloLocalCamera* camera);
void QuiloRoomRemoveLocalWindowShare(QuiloRoom* room, QuiloLocalWindowShare* share);
void QuiloRoomRemoveLocalMonitor(QuiloRoom* room, QuiloLocalMonitor* monitor);
void QuiloRoomRemoveLocalMicrophone(QuiloRoom* room, QuiloLocalMicrophone* microphone);
void QuiloRoomRemoveLocalSpeaker(QuiloRoom* room, QuiloLocalSpeaker* speaker);
void QuiloRoomRemoveLocalRenderer(QuiloRoom* room, QuiloLocalRenderer* renderer);
void QuiloRoomGetSelectedLocalCameras(QuiloRoom* room, ZelVector_QuiloLocalCamera* cameras);
void QuiloRoomGetSelectedLocalMicrophones(QuiloRoom* room, ZelVector_QuiloLocalMicrophone* microphones);
void QuiloRoomGetSelectedLocalSpeakers(QuiloRoom* room, ZelVector_QuiloLocalSpeaker* speakers);
void QuiloRoomGetSelectedLocalRenderers(QuiloRoom* room, ZelVector_QuiloLocalRenderer* renderers);
void QuiloRoomGetSelectedLocalWindowShares(QuiloRoom* room, ZelVector_QuiloLocalWindowShare* shares);
void QuiloRoomGetSelectedLocalMonitors(QuiloRoom* room, ZelVector_QuiloLocalMonitor* monitors);

/* Limits on what the room receives, and the renderer that lays out its automatically chosen sources. */
ZelBool QuiloRoomSetMaxAudioSources(QuiloRoom* room, uint32_t count);
ZelBool QuiloRoomSetMaxVideoSources(QuiloRoom* room, uint32_t count);
/* NULL unbinds the renderer. */
ZelBool QuiloRoomSetDynamicLocalRenderer(QuiloRoom* room, QuiloLocalRenderer* renderer);
/* False for a generation beyond what the room receives, or without a dynamic renderer. */
ZelBool QuiloRoomSetDynamicGenerationPosition(QuiloRoom* room, uint32_t generation, int32_t x, int32_t y,
                                              uint32_t width, uint32_t height, int64_t frameInterval);

/* Conversation: the client room's refusal comes back as false. An indication out of range is sent as
   None. */
ZelBool QuiloRoomSetSubject(QuiloRoom* room, const char* subject);
ZelBool QuiloRoomSendMessage(QuiloRoom* room, const char* message);
ZelBool QuiloRoomSendMessageTypingIndication(QuiloRoom* room, QuiloChatMessageTypingIndication typingIndication);

ZelBool QuiloRoomSendMessageAcknowledged(QuiloRoom* room, uint64_t messageId);
ZelBool QuiloRoomRegisterRoomPropertiesEventListener(QuiloRoom* room,
                                                     QuiloRoomOnRoomPropertiesChanged onRoomPropertiesChanged);
ZelBool QuiloRoomUnregisterRoomPropertiesEventListener(QuiloRoom* room);
ZelBool QuiloRoomRegisterSubjectEventListener(QuiloRoom* room, QuiloRoomOnSetSubject onSetSubject);
ZelBool QuiloRoomUnregisterSubjectEventListener(QuiloRoom* room);
ZelBool QuiloRoomRegisterMessageEventListener(QuiloRoom* room, QuiloRoomOnMessageReceived onMessageReceived,
                                              QuiloRoomOnMessageAcknowledged onMessageAcknowledged,
                                              QuiloRoomOnMessageRead onMessageRead,
                                              QuiloRoomOnMessageTypingIndication onMessageTypingIndication);
/* Clears the four message callbacks; results of requests still on their way are delivered. */
ZelBool QuiloRoomUnregisterMessageEventListener(QuiloRoom* room);

/* Invitations reach only topic and scheduled rooms; InviteAll only conversations. */
ZelBool QuiloRoomInvite(QuiloRoom* room, const ZelString* userId, const char* message);
ZelBool QuiloRoomInviteN(QuiloRoom* room, const ZelVector_ZelString* userIds, const char* message);
ZelBool QuiloRoomInviteAll(QuiloRoom* room, const char* message);

/* Requests with one result each. A request of a kind replaces the callback of the earlier one still
   on its way. False, with no result to follow, when the room refuses. */
ZelBool QuiloRoomGetHistory(QuiloRoom* room, uint32_t numMessages, QuiloRoomOnGetHistoryResults onGetHistoryResults);
ZelBool QuiloRoomGetHistoryById(QuiloRoom* room, uint64_t messageId, uint32_t numMessagesBefore,
                                uint32_t numMessagesAfter, QuiloRoomOnGetHistoryResults onGetHistoryResults);
ZelBool QuiloRoomGetHistoryByTime(QuiloRoom* room, uint64_t time, uint32_t numMessagesBefore,
                                  uint32_t numMessagesAfter, QuiloRoomOnGetHistoryResults onGetHistoryResults);
/* Words separated by blanks are searched for as alternatives. */
ZelBool QuiloRoomMessageSearch(QuiloRoom* room, const char* searchText, uint32_t index, uint32_t pageSize,
                               QuiloRoomOnMessageSearchResults onMessageSearchResults);
ZelBool QuiloRoomGetRoomProperties(QuiloRoom* room, QuiloRoomOnGetRoomPropertiesResult onGetRoomPropertiesResult);
ZelBool QuiloRoomSetRoomProperties(QuiloRoom* room, const QuiloRoomProperties* roomProperties,
                                   QuiloRoomOnSetRoomPropertiesResult onSetRoomPropertiesResult);
ZelBool QuiloRoomSetFavorite(QuiloRoom* room, ZelBool isFavorite, QuiloRoomOnSetFavoriteResult onSetFavoriteResult);
ZelBool QuiloRoomDelete(QuiloRoom* room, QuiloRoomOnDeleteResult onDeleteResult);

/* The room's statistics window, refreshed every second while shown. */
void QuiloRoomShowStatisticsDialog(QuiloRoom* room);
void QuiloRoomHideStatisticsDialog(QuiloRoom* room);
/* Fills stats (constructed by the caller) and reports the available resources to the resource
   manager listener. */
struct QuiloRoomStats;
ZelBool QuiloRoomGetStats(QuiloRoom* room, struct QuiloRoomStats* stats);
/* Appends the conference's renderer while the room's media is on; false (the vector left as it is)
   otherwise or when memory runs out. */
struct ZelVector_QuiloRemoteRenderer;
ZelBool QuiloRoomGetRemoteRenderers(QuiloRoom* room, struct ZelVector_QuiloRemoteRenderer* renderers);

/* Copies the handle into the vector; false when memory runs out. */
ZelBool ZelVector_QuiloParticipantPushBack(ZelVector_QuiloParticipant* vector, const QuiloParticipant* participant);

#ifdef __cplusplus
}
#endif

#endif
