#ifndef QUILO_QUILOCALL_H
#define QUILO_QUILOCALL_H

/* A two-party call: made with QuiloUserCreateCall, or offered through the user's call listener.
   A call is a shared handle: copy it to keep it, destruct every copy. Hang up or reject a call
   before letting its last handle go. */

#include "QuiloChatMessage.h"
#include "QuiloDevice.h"
#include "QuiloRemoteRenderer.h"
#include "QuiloRoom.h" /* ZelVector_QuiloParticipant, QuiloChatMessageTypingIndication */
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef enum QuiloCallState
    {
        QUILO_CALL_Calling = 0,
        QUILO_CALL_Entered = 1,
        QUILO_CALL_Ended = 2
    } QuiloCallState;

    typedef enum QuiloCallEndReason
    {
        QUILO_CALLENDREASON_Ended = 0,
        QUILO_CALLENDREASON_ConnectionFailed = 1,
        QUILO_CALLENDREASON_ConnectionLost = 2,
        QUILO_CALLENDREASON_ParticipantBusy = 3,
        QUILO_CALLENDREASON_ParticipantRejected = 4,
        QUILO_CALLENDREASON_ParticipantEnded = 5,
        QUILO_CALLENDREASON_MiscError = 6
    } QuiloCallEndReason;

    typedef enum QuiloCallInitiatedResult
    {
        QUILO_CALLINITIATEDRESULT_OK = 0,
        QUILO_CALLINITIATEDRESULT_Cancelled = 1,
        QUILO_CALLINITIATEDRESULT_NoResponse = 2,
        QUILO_CALLINITIATEDRESULT_UnknownParticipant = 3,
        QUILO_CALLINITIATEDRESULT_MiscLocalError = 4,
        QUILO_CALLINITIATEDRESULT_MiscRemoteError = 5
    } QuiloCallInitiatedResult;

    typedef struct ZelVector_QuiloRemoteSpeaker
    {
        ZelAllocator* allocator;
        QuiloRemoteSpeaker* begin;
        QuiloRemoteSpeaker* end;
        QuiloRemoteSpeaker* capacityEnd;
    } ZelVector_QuiloRemoteSpeaker;

    /* The peer is there. Called outside the call's lock. */
    typedef void (*QuiloCallOnInitiated)(QuiloCall* call, QuiloCallInitiatedResult result,
                                         QuiloParticipant* participant);
    /* Called under the call's lock: do not let the call's last handle go from inside it. */
    typedef void (*QuiloCallOnEnded)(QuiloCall* call, QuiloParticipant* participant, QuiloCallEndReason reason);
    typedef void (*QuiloCallOnSetSubject)(QuiloCall* call, const char* subject);
    typedef void (*QuiloCallOnMessageReceived)(QuiloCall* call, QuiloParticipant* participant,
                                               QuiloChatMessage* message);
    typedef void (*QuiloCallOnMessageAcknowledged)(QuiloCall* call, QuiloChatMessage* message);
    typedef void (*QuiloCallOnMessageRead)(QuiloCall* call, QuiloParticipant* participant, uint64_t messageId);
    typedef void (*QuiloCallOnMessageTypingIndication)(QuiloCall* call, QuiloParticipant* participant,
                                                       QuiloChatMessageTypingIndication typingIndication);

    void QuiloCallDestruct(QuiloCall* call);
    const ZelString* QuiloCallGetId(const QuiloCall* call);
    const QuiloUser* QuiloCallGetUser(const QuiloCall* call);
    void QuiloCallSetUserData(QuiloCall* call, void* userData);
    void* QuiloCallGetUserData(const QuiloCall* call);

    /* An outgoing call: stores the callbacks and sends the selected devices once the peer answers. */
    ZelBool QuiloCallInitiate(QuiloCall* call, QuiloCallOnInitiated onInitiated, QuiloCallOnEnded onEnded);
    ZelBool QuiloCallAccept(QuiloCall* call, QuiloCallOnInitiated onInitiated, QuiloCallOnEnded onEnded);
    void QuiloCallReject(QuiloCall* call);
    void QuiloCallHangUp(QuiloCall* call);
    /* False when media was already enabled. */
    ZelBool QuiloCallEnableMedia(QuiloCall* call);
    void QuiloCallDisableMedia(QuiloCall* call);

    /* Each appends and returns true, or leaves the vector and returns false: before the peer is
       there, and before the call entered or after it ended. */
    ZelBool QuiloCallGetParticipants(QuiloCall* call, ZelVector_QuiloParticipant* participants);
    ZelBool QuiloCallGetRemoteRenderers(QuiloCall* call, ZelVector_QuiloRemoteRenderer* renderers);
    ZelBool QuiloCallGetRemoteSpeakers(QuiloCall* call, ZelVector_QuiloRemoteSpeaker* speakers);

    ZelBool QuiloCallRegisterSubjectEventListener(QuiloCall* call, QuiloCallOnSetSubject onSetSubject);
    ZelBool QuiloCallRegisterMessageEventListener(QuiloCall* call, QuiloCallOnMessageReceived onMessageReceived,
                                                  QuiloCallOnMessageAcknowledged onMessageAcknowledged,
                                                  QuiloCallOnMessageRead onMessageRead,
                                                  QuiloCallOnMessageTypingIndication onMessageTypingIndication);
    /* A call's subject cannot be set: always false. */
    ZelBool QuiloCallSetSubject(QuiloCall* call, const char* subject);
    const char* QuiloCallGetSubject(QuiloCall* call);
    ZelBool QuiloCallSendMessage(QuiloCall* call, const char* message);

    /* The devices the call sends (cameras, monitors, window shares, microphones) and those it shows
       and plays the peer on (renderers, speakers). */
    void QuiloCallAddLocalCamera(QuiloCall* call, QuiloLocalCamera* camera);
    void QuiloCallRemoveLocalCamera(QuiloCall* call, QuiloLocalCamera* camera);
    void QuiloCallAddLocalMicrophone(QuiloCall* call, QuiloLocalMicrophone* microphone);
    void QuiloCallRemoveLocalMicrophone(QuiloCall* call, QuiloLocalMicrophone* microphone);
    void QuiloCallAddLocalWindowShare(QuiloCall* call, QuiloLocalWindowShare* share);
    void QuiloCallRemoveLocalWindowShare(QuiloCall* call, QuiloLocalWindowShare* share);
    void QuiloCallAddLocalMonitor(QuiloCall* call, QuiloLocalMonitor* monitor);
    void QuiloCallRemoveLocalMonitor(QuiloCall* call, QuiloLocalMonitor* monitor);
    void QuiloCallAddLocalSpeaker(QuiloCall* call, QuiloLocalSpeaker* speaker);
    void QuiloCallRemoveLocalSpeaker(QuiloCall* call, QuiloLocalSpeaker* speaker);
    void QuiloCallAddLocalRenderer(QuiloCall* call, QuiloLocalRenderer* renderer);
    void QuiloCallRemoveLocalRenderer(QuiloCall* call, QuiloLocalRenderer* renderer);
    void QuiloCallLocalCameraSelectAdvanced(QuiloCall* call, QuiloLocalCamera* camera);
    void QuiloCallLocalCameraUnselectAdvanced(QuiloCall* call, QuiloLocalCamera* camera);
    void QuiloCallLocalMicrophoneSelectAdvanced(QuiloCall* call, QuiloLocalMicrophone* microphone);
    void QuiloCallLocalMicrophoneUnselectAdvanced(QuiloCall* call, QuiloLocalMicrophone* microphone);
    void QuiloCallLocalWindowShareSelectAdvanced(QuiloCall* call, QuiloLocalWindowShare* share);
    void QuiloCallLocalWindowShareUnselectAdvanced(QuiloCall* call, QuiloLocalWindowShare* share);
    void QuiloCallLocalMonitorSelectAdvanced(QuiloCall* call, QuiloLocalMonitor* monitor);
    void QuiloCallLocalMonitorUnselectAdvanced(QuiloCall* call, QuiloLocalMonitor* monitor);
    void QuiloCallLocalSpeakerSelectAdvanced(QuiloCall* call, QuiloLocalSpeaker* speaker);
    void QuiloCallLocalSpeakerUnselectAdvanced(QuiloCall* call, QuiloLocalSpeaker* speaker);
    void QuiloCallLocalRendererSelectAdvanced(QuiloCall* call, QuiloLocalRenderer* renderer);
    void QuiloCallLocalRendererUnselectAdvanced(QuiloCall* call, QuiloLocalRenderer* renderer);

#ifdef __cplusplus
}
#endif

#endif
