#ifndef API_QUILOCALL_H
#define API_QUILOCALL_H

#include "api/include/quilo/QuiloCall.h"
#include "Zel/Client/ZelCall.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

#include <atomic>

/* A two-party call around one client-layer call. The public handle owns the record; the client
   call's upcalls reach it through the weak self its user data points at. */
typedef struct QuiloCallImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    QuiloUser user;
    ZelWeakPtr endpoint;
    ZelAllocator* allocator;
    std::atomic<void*> userData;
    ZelString id;
    std::atomic<QuiloCallOnInitiated> onInitiated;
    std::atomic<QuiloCallOnEnded> onEnded;
    std::atomic<QuiloCallOnSetSubject> onSetSubject;
    std::atomic<QuiloCallOnMessageReceived> onMessageReceived;
    std::atomic<QuiloCallOnMessageAcknowledged> onMessageAcknowledged;
    std::atomic<QuiloCallOnMessageRead> onMessageRead;
    std::atomic<QuiloCallOnMessageTypingIndication> onMessageTypingIndication;
    ZelString createToken;
    ZelCall zelCall;
    ZelMutex lock; /* everything below but staticSourceCount */
    uint8_t hasParticipant;
    QuiloParticipant participant;
    QuiloCallState state;
    uint8_t mediaEnabled;
    uint8_t endReported; /* onEnded ran: a later session end is not reported again */
    ZelString subject;
    uint32_t staticSourceCount;
    ZelMutex sourceCountLock;
    QuiloRemoteRenderer remoteRenderer; /* only while Entered */
    QuiloRemoteSpeaker remoteSpeaker;   /* only while Entered */
    ZelVector<ZelSharedPtr> localCameras;
    ZelVector<ZelSharedPtr> localMicrophones;
    ZelVector<ZelSharedPtr> localSpeakers;
    ZelVector<ZelSharedPtr> localRenderers;
    ZelVector<ZelSharedPtr> localWindowShares;
    ZelVector<ZelSharedPtr> localMonitors;
} QuiloCallImpl;

QuiloCall* QuiloCallHandleConstruct_(QuiloCall* call, ZelAllocator* allocator);
QuiloCallImpl* QuiloCallImplConstructFromZelCallAfterSharedPtr(QuiloCallImpl* impl, QuiloCall* call,
                                                               QuiloUser* user, const ZelCall* zelCall,
                                                               ZelAllocator* allocator);
/* Takes the creator's token (NULL: none) and builds the record around the client call; on failure
   the handle is released, which frees the record. */
QuiloCallImpl* QuiloCallImplConstruct(QuiloCallImpl* impl, QuiloCall* call, QuiloUser* user, const ZelCall* zelCall,
                                      const ZelString* createToken, ZelAllocator* allocator);
void QuiloCallImplDestruct(QuiloCallImpl* impl);

/* Outgoing: the client call is built and its invitation sent before this returns. */
QuiloCall* QuiloCallConstruct(QuiloCall* call, QuiloUser* user, const ZelString* calleeId,
                              const ZelString* createToken, ZelAllocator* allocator);
/* Around a call that arrived by invitation; it waits for Accept or Reject. */
QuiloCall* QuiloCallConstructFromZelCall(QuiloCall* call, QuiloUser* user, const ZelCall* zelCall,
                                         ZelAllocator* allocator);

const ZelString* QuiloCallGetCreateToken(const QuiloCall* call);
const ZelCall* QuiloCallGetZelCall(const QuiloCall* call);
/* The call's weak reference to its own handle; the device layer knows it by the second name. */
const ZelWeakPtr* QuiloCallGetWeak_(const QuiloCall* call);
const ZelWeakPtr* QuiloCallGetSelfWeak_(const QuiloCall* call);
const ZelWeakPtr* QuiloCallGetEndpointWeak_(const QuiloCall* call);
const ZelWeakPtr* QuiloCallGetUserWeak_(const QuiloCall* call);
QuiloCallState QuiloCallGetState_(const QuiloCall* call);

/* Ends the call as the client layer would: onEnded first, then the state. */
void QuiloCallEnded_(QuiloCall* call, QuiloCallEndReason reason);
ZelBool QuiloCallSetState_(QuiloCall* call, QuiloCallState state);

/* Upcalls of the client user's callback table. */
void QuiloCallOnInitiatedCallback(ZelClientUser* clientUser, const ZelCall* zelCall, void* context);
/* The resource manager's configuration of a sink: the peer's source it names is asked for with it. */
void QuiloCallVideoSinkConfigChangedCallback(const ZelCall* zelCall, void* data, const void* value);
void QuiloCallOnEndedCallback(ZelClientUser* clientUser, const ZelCall* zelCall, int32_t reason, void* context);
void QuiloCallPeerCreatedCallback(ZelClientUser* clientUser, const ZelCall* zelCall,
                                  const ZelRemoteParticipant* remote, void* context);
void QuiloCallPeerDestroyedCallback(ZelClientUser* clientUser, const ZelCall* zelCall,
                                    const ZelRemoteParticipant* remote, void* context);
/* The user installs these with the two above on every login's table. */
void QuiloCallInstallSlots_(ZelClientUserCallbacks* callbacks);
/* Installed nowhere yet: subject and message events of a call have no client-layer source. */
void QuiloCallPeerSubjectChangedCallback(ZelClientUser* clientUser, const ZelCall* zelCall, const char* subject);
void QuiloCallPeerReceiveMessageCallback(ZelClientUser* clientUser, const ZelCall* zelCall,
                                         const ZelChatMessage* message);

/* Under the call's lock: sends the listed cameras, monitors, window shares and microphones to the
   remote renderer and speaker, or takes them back. */
void QuiloCallAttachLocalDevices_(QuiloCallImpl* impl, ZelBool attach);

/* The remote sinks of a call, built with the device objects (which tests replace with recording ones). */
QuiloRemoteRenderer* QuiloRemoteRendererConstructInCall(QuiloRemoteRenderer* renderer, const QuiloCall* call,
                                                        ZelAllocator* allocator);
QuiloRemoteSpeaker* QuiloRemoteSpeakerConstructInCall(QuiloRemoteSpeaker* speaker, const QuiloCall* call,
                                                      ZelAllocator* allocator);

#endif
