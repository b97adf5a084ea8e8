/*
 * Declares the root object through which an application uses the engine: device detection and
 * selection, rendering, network interfaces, codec preference, logging and statistics. An endpoint
 * is constructed first, listeners are then registered on it, and devices reach the application as
 * handles passed to those listeners, which it copies and gives back to the select, view and frame
 * functions. Callbacks run on the thread that reported the event, so application state they touch
 * needs its own locking. Drawing one composite view and working with separate device views or
 * frame listeners exclude each other. The last reference to go destroys the endpoint, and that
 * must not happen inside one of its callbacks.
 */
#ifndef QUILO_QUILOENDPOINT_H
#define QUILO_QUILOENDPOINT_H

#include "QuiloClient.h"
#include "QuiloCodec.h"
#include "QuiloDevice.h"
#include "QuiloFrames.h"
#include "QuiloNetworkInterface.h"
#include "QuiloStats.h"
#include "QuiloTransport.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
/* Callbacks passed to these functions should have C linkage as well and must not let a C++
   exception escape into the engine. */
extern "C"
{
#endif

    /* The root object of the public interface: starts the engine, keeps the codec preference, the
       loggers and the machine's network interfaces. */
    typedef ZelSharedPtr QuiloEndpoint;

    /* One engine log record; its texts are valid during the callback only. */
    typedef struct QuiloLogRecord
    {
        /* Nine values, with the more severe ones lower: a listener that wants severe records
           compares with less than, not greater than. */
        int32_t level; /* 0 fatal ... 8 leave */
        uint32_t category;
        /* This and the other text pointers below are borrowed. Copying the record by assignment
           copies the pointers alone, so a listener that queues records for another thread must
           duplicate the texts before it returns. */
        const char* categoryName;
        const char* file;
        int32_t line;
        const char* functionName;
        const char* message;
        /* Divide by 1,000,000,000 for seconds: 2,500,000,000 is two and a half seconds after the
           start of 1970. Keep it in 64 bits, since 32 bits would overflow after a few seconds'
           worth of nanoseconds. */
        int64_t eventTime; /* nanoseconds since 1970 */
        const char* threadName;
        uint32_t threadId;
    } QuiloLogRecord;

    /* A log category and the level names ("FATAL" ... "LEAVE") a logger takes for it. */
    typedef struct QuiloLoggerCategory
    {
        ZelString name;
        ZelString description;
        /* Holds names, not numbers, in the form that the LevelAndCategory functions take as
           levelName. Together with name above, an entry therefore has what is needed to switch one
           of its levels off. */
        ZelVector_ZelString levels;
    } QuiloLoggerCategory;

    /* Filled by the console and file category lists. Its elements contain strings and a nested
       vector, so releasing the element storage alone is not enough; use
       ZelVector_QuiloLoggerCategoryDestruct. */
    typedef struct ZelVector_QuiloLoggerCategory
    {
        ZelAllocator* allocator;
        QuiloLoggerCategory* begin;
        QuiloLoggerCategory* end;
        QuiloLoggerCategory* capacityEnd;
    } ZelVector_QuiloLoggerCategory;

    /* There is one value for failure, so the completion callback can tell that compressing failed
       but not why. */
    typedef enum QuiloEndpointLogCompressionResult
    {
        QUILO_ENDPOINTLOGCOMPRESSIONRESULT_Success = 0,
        QUILO_ENDPOINTLOGCOMPRESSIONRESULT_MiscError = 1
    } QuiloEndpointLogCompressionResult;

    /* High is zero, so a variable cleared to zero means the High profile and not "unset". */
    typedef enum QuiloEndpointTradeOffProfile
    {
        QUILO_ENDPOINTTRADEOFFPROFILE_High = 0,
        QUILO_ENDPOINTTRADEOFFPROFILE_Medium = 1,
        QUILO_ENDPOINTTRADEOFFPROFILE_Low = 2
    } QuiloEndpointTradeOffProfile;

    /* The composite view's layout; the endpoint takes it and lays out as it always does. */
    typedef enum QuiloLocalRendererViewStyle
    {
        QUILO_LOCALRENDERERVIEWSTYLE_Default = 0,
        QUILO_LOCALRENDERERVIEWSTYLE_Tiles = 1
    } QuiloLocalRendererViewStyle;

    /* Names the traffic an interface was selected for when the selected listener is called.
       Signaling and media are chosen separately, so one interface can be reported twice, once for
       each. The select functions below cover these two; Data has none. */
    typedef enum QuiloNetworkInterfaceTransportType
    {
        QUILO_NETWORKINTERFACETRANSPORTTYPE_Signaling = 0,
        QUILO_NETWORKINTERFACETRANSPORTTYPE_Media = 1,
        QUILO_NETWORKINTERFACETRANSPORTTYPE_Data = 2
    } QuiloNetworkInterfaceTransportType;

    /* Runs on the thread that logged. */
    typedef void (*QuiloEndpointOnLog)(const QuiloEndpoint* endpoint, const QuiloLogRecord* record);
    /* Like the other callbacks here, this has no context parameter. The endpoint is passed
       instead, and what the application stored with QuiloEndpointSetUserData can be fetched from
       it. The endpoint pointer is const, while most operations take a non-const one, so a callback
       that wants to act on the endpoint needs the application's own handle. */
    typedef void (*QuiloEndpointOnLogCompressionComplete)(const QuiloEndpoint* endpoint,
                                                          const char* compressedFileName,
                                                          QuiloEndpointLogCompressionResult result);
    typedef void (*QuiloEndpointOnNetworkInterfaceAdded)(const QuiloEndpoint* endpoint,
                                                         const QuiloNetworkInterface* networkInterface);
    typedef void (*QuiloEndpointOnNetworkInterfaceRemoved)(const QuiloEndpoint* endpoint,
                                                           const QuiloNetworkInterface* networkInterface);
    /* transportType must be looked at before the interface is recorded as the current one, because
       the signaling and media choices arrive through this same callback. */
    typedef void (*QuiloEndpointOnNetworkInterfaceSelected)(const QuiloEndpoint* endpoint,
                                                            const QuiloNetworkInterface* networkInterface,
                                                            QuiloNetworkInterfaceTransportType transportType);
    typedef void (*QuiloEndpointOnNetworkInterfaceStateUpdated)(const QuiloEndpoint* endpoint,
                                                                const QuiloNetworkInterface* networkInterface,
                                                                QuiloNetworkInterfaceState state);

    /* Set with QuiloEndpointSetMode. Default is a value of its own, distinct from Foreground, so
       code that compares against Foreground does not catch it. */
    typedef enum QuiloEndpointMode
    {
        QUILO_ENDPOINTMODE_Default = 0,
        QUILO_ENDPOINTMODE_Foreground = 1,
        QUILO_ENDPOINTMODE_Background = 2
    } QuiloEndpointMode;

    /* Device listeners run on the thread that reported the change (a device manager's, a room's or,
       for what is replayed at registration, the registering one); the handles are valid during the
       call only: copy one to keep it. */
    typedef void (*QuiloEndpointOnLocalCameraAdded)(const QuiloEndpoint* endpoint, const QuiloLocalCamera* localCamera);
    /* The handle passed here can be matched with a kept copy by the object both hold. Comparing
       the addresses of the handles would fail, since the one passed is valid during the call only. */
    typedef void (*QuiloEndpointOnLocalCameraRemoved)(const QuiloEndpoint* endpoint, const QuiloLocalCamera* localCamera);
    /* localCamera: NULL when none is selected any more. */
    typedef void (*QuiloEndpointOnLocalCameraSelected)(const QuiloEndpoint* endpoint, const QuiloLocalCamera* localCamera);
    /* state tells what happened to this one device. The listener should ignore values it does not
       handle instead of treating them as errors, since the enumeration is shared by all device
       kinds. */
    typedef void (*QuiloEndpointOnLocalCameraStateUpdated)(const QuiloEndpoint* endpoint, const QuiloLocalCamera* localCamera,
                                                        QuiloDeviceState state);
    typedef void (*QuiloEndpointOnLocalMicrophoneAdded)(const QuiloEndpoint* endpoint, const QuiloLocalMicrophone* localMicrophone);
    typedef void (*QuiloEndpointOnLocalMicrophoneRemoved)(const QuiloEndpoint* endpoint, const QuiloLocalMicrophone* localMicrophone);
    /* localMicrophone: NULL when none is selected any more. */
    typedef void (*QuiloEndpointOnLocalMicrophoneSelected)(const QuiloEndpoint* endpoint, const QuiloLocalMicrophone* localMicrophone);
    /* The same QuiloDeviceState as for cameras. ConfigureError and Error are separate values, so a
       listener that wants to show failures has to test for both. */
    typedef void (*QuiloEndpointOnLocalMicrophoneStateUpdated)(const QuiloEndpoint* endpoint, const QuiloLocalMicrophone* localMicrophone,
                                                        QuiloDeviceState state);
    typedef void (*QuiloEndpointOnLocalSpeakerAdded)(const QuiloEndpoint* endpoint, const QuiloLocalSpeaker* localSpeaker);
    typedef void (*QuiloEndpointOnLocalSpeakerRemoved)(const QuiloEndpoint* endpoint, const QuiloLocalSpeaker* localSpeaker);
    /* localSpeaker: NULL when none is selected any more. */
    typedef void (*QuiloEndpointOnLocalSpeakerSelected)(const QuiloEndpoint* endpoint, const QuiloLocalSpeaker* localSpeaker);
    typedef void (*QuiloEndpointOnLocalSpeakerStateUpdated)(const QuiloEndpoint* endpoint, const QuiloLocalSpeaker* localSpeaker,
                                                        QuiloDeviceState state);
    typedef void (*QuiloEndpointOnLocalMonitorAdded)(const QuiloEndpoint* endpoint, const QuiloLocalMonitor* localMonitor);
    typedef void (*QuiloEndpointOnLocalMonitorRemoved)(const QuiloEndpoint* endpoint, const QuiloLocalMonitor* localMonitor);
    /* localMonitor: NULL when none is selected any more. */
    typedef void (*QuiloEndpointOnLocalMonitorSelected)(const QuiloEndpoint* endpoint, const QuiloLocalMonitor* localMonitor);
    typedef void (*QuiloEndpointOnLocalMonitorStateUpdated)(const QuiloEndpoint* endpoint, const QuiloLocalMonitor* localMonitor,
                                                        QuiloDeviceState state);
    typedef void (*QuiloEndpointOnLocalWindowShareAdded)(const QuiloEndpoint* endpoint, const QuiloLocalWindowShare* localWindowShare);
    typedef void (*QuiloEndpointOnLocalWindowShareRemoved)(const QuiloEndpoint* endpoint, const QuiloLocalWindowShare* localWindowShare);
    /* localWindowShare: NULL when none is selected any more. */
    typedef void (*QuiloEndpointOnLocalWindowShareSelected)(const QuiloEndpoint* endpoint, const QuiloLocalWindowShare* localWindowShare);
    typedef void (*QuiloEndpointOnLocalWindowShareStateUpdated)(const QuiloEndpoint* endpoint, const QuiloLocalWindowShare* localWindowShare,
                                                        QuiloDeviceState state);
    /* This is how a renderer made by the CreateRenderer functions reaches the application, as they
       return a plain ZelBool. Copy the handle here if it is to be passed to
       QuiloEndpointRemoveRenderer or to the selection calls later. */
    typedef void (*QuiloEndpointOnLocalRendererAdded)(const QuiloEndpoint* endpoint, const QuiloLocalRenderer* localRenderer);
    typedef void (*QuiloEndpointOnLocalRendererRemoved)(const QuiloEndpoint* endpoint,
                                                        const QuiloLocalRenderer* localRenderer);
    typedef void (*QuiloEndpointOnLocalRendererSelected)(const QuiloEndpoint* endpoint,
                                                         const QuiloLocalRenderer* localRenderer);
    typedef void (*QuiloEndpointOnLocalRendererStateUpdated)(const QuiloEndpoint* endpoint,
                                                             const QuiloLocalRenderer* localRenderer,
                                                             QuiloDeviceState state);
    /* user, call, room, participant: NULL when unknown. */
    typedef void (*QuiloEndpointOnRemoteCameraAdded)(const QuiloEndpoint* endpoint, const QuiloRemoteCamera* remoteCamera,
                                                  const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                                  const QuiloParticipant* participant);
    /* A table of remote cameras should be keyed by the camera and not by its participant: the
       owner pointers can be NULL when unknown, and then a lookup by participant finds nothing to
       remove. */
    typedef void (*QuiloEndpointOnRemoteCameraRemoved)(const QuiloEndpoint* endpoint, const QuiloRemoteCamera* remoteCamera,
                                                    const QuiloUser* user, const QuiloCall* call,
                                                    const QuiloRoom* room, const QuiloParticipant* participant);
    /* The state comes last, after the four owners, whereas the local listeners have it straight
       after the device. With the owners possibly NULL, test them before reading a name for a
       message. */
    typedef void (*QuiloEndpointOnRemoteCameraStateUpdated)(const QuiloEndpoint* endpoint,
                                                         const QuiloRemoteCamera* remoteCamera, const QuiloUser* user,
                                                         const QuiloCall* call, const QuiloRoom* room,
                                                         const QuiloParticipant* participant, QuiloDeviceState state);
    /* user, call, room, participant: NULL when unknown. */
    typedef void (*QuiloEndpointOnRemoteMicrophoneAdded)(const QuiloEndpoint* endpoint, const QuiloRemoteMicrophone* remoteMicrophone,
                                                  const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                                  const QuiloParticipant* participant);
    typedef void (*QuiloEndpointOnRemoteMicrophoneRemoved)(const QuiloEndpoint* endpoint, const QuiloRemoteMicrophone* remoteMicrophone,
                                                    const QuiloUser* user, const QuiloCall* call,
                                                    const QuiloRoom* room, const QuiloParticipant* participant);
    /* A participant's microphone is reported apart from the camera, so a view that shows both has
       to join the two by participant, and cope with the participant being unknown. */
    typedef void (*QuiloEndpointOnRemoteMicrophoneStateUpdated)(const QuiloEndpoint* endpoint,
                                                         const QuiloRemoteMicrophone* remoteMicrophone, const QuiloUser* user,
                                                         const QuiloCall* call, const QuiloRoom* room,
                                                         const QuiloParticipant* participant, QuiloDeviceState state);
    /* user, call, room, participant: NULL when unknown. */
    typedef void (*QuiloEndpointOnRemoteWindowShareAdded)(const QuiloEndpoint* endpoint, const QuiloRemoteWindowShare* remoteWindowShare,
                                                  const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                                  const QuiloParticipant* participant);
    /* Drop kept copies of the share here. A copy holds the object alive, but it does not keep the
       share present in the room or call. */
    typedef void (*QuiloEndpointOnRemoteWindowShareRemoved)(const QuiloEndpoint* endpoint, const QuiloRemoteWindowShare* remoteWindowShare,
                                                    const QuiloUser* user, const QuiloCall* call,
                                                    const QuiloRoom* room, const QuiloParticipant* participant);
    typedef void (*QuiloEndpointOnRemoteWindowShareStateUpdated)(const QuiloEndpoint* endpoint,
                                                         const QuiloRemoteWindowShare* remoteWindowShare, const QuiloUser* user,
                                                         const QuiloCall* call, const QuiloRoom* room,
                                                         const QuiloParticipant* participant, QuiloDeviceState state);
    /* Remote renderers and remote speakers are reported with a user, a call and a room but no
       participant, and they have no state listener. They are therefore tracked per call or room,
       unlike the cameras, microphones and window shares above. */
    typedef void (*QuiloEndpointOnRemoteRendererAdded)(const QuiloEndpoint* endpoint, const QuiloRemoteRenderer* remoteRenderer,
                                                  const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room);
    typedef void (*QuiloEndpointOnRemoteRendererRemoved)(const QuiloEndpoint* endpoint, const QuiloRemoteRenderer* remoteRenderer,
                                                    const QuiloUser* user, const QuiloCall* call,
                                                    const QuiloRoom* room);
    typedef void (*QuiloEndpointOnRemoteSpeakerAdded)(const QuiloEndpoint* endpoint, const QuiloRemoteSpeaker* remoteSpeaker,
                                                  const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room);
    /* Register these with QuiloEndpointRegisterRemoteSpeakerEventListener, which takes two
       callbacks where the remote cameras' registration takes three. */
    typedef void (*QuiloEndpointOnRemoteSpeakerRemoved)(const QuiloEndpoint* endpoint, const QuiloRemoteSpeaker* remoteSpeaker,
                                                    const QuiloUser* user, const QuiloCall* call,
                                                    const QuiloRoom* room);

    /* Detection: true when it runs (or was running). */
    ZelBool QuiloEndpointStartLocalCameraDetection(QuiloEndpoint* endpoint);
    /* Returns nothing, while the matching start can report failure. Unregistering the camera
       listener also stops camera detection, so an application that just listens does not have to
       call this. */
    void QuiloEndpointStopLocalCameraDetection(QuiloEndpoint* endpoint);
    /* True also when detection was already running, so the result cannot be used to tell whether
       this call was the one that started it. */
    ZelBool QuiloEndpointStartLocalMicrophoneDetection(QuiloEndpoint* endpoint);
    void QuiloEndpointStopLocalMicrophoneDetection(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointStartLocalSpeakerDetection(QuiloEndpoint* endpoint);
    void QuiloEndpointStopLocalSpeakerDetection(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointStartLocalMonitorDetection(QuiloEndpoint* endpoint);
    void QuiloEndpointStopLocalMonitorDetection(QuiloEndpoint* endpoint);
    /* Windows and monitors are detected separately. An application that offers both for sharing
       must start both, or register both listeners, which starts them too. */
    ZelBool QuiloEndpointStartLocalWindowShareDetection(QuiloEndpoint* endpoint);
    void QuiloEndpointStopLocalWindowShareDetection(QuiloEndpoint* endpoint);

    /* Registering starts the kind's detection and first reports what is known already, on the
       calling thread; unregistering stops the detection and waits for a report running elsewhere. */
    ZelBool QuiloEndpointRegisterLocalCameraEventListener(QuiloEndpoint* endpoint,
                                                       QuiloEndpointOnLocalCameraAdded onAdded,
                                                       QuiloEndpointOnLocalCameraRemoved onRemoved,
                                                       QuiloEndpointOnLocalCameraSelected onSelected,
                                                       QuiloEndpointOnLocalCameraStateUpdated onStateUpdated);
    /* Waits for a callback that is running on another thread. Do not call it while holding a lock
       that the callback takes, or the two wait for each other. Once it has returned, that callback
       has finished with the application's data. */
    ZelBool QuiloEndpointUnregisterLocalCameraEventListener(QuiloEndpoint* endpoint);
    /* Known microphones are reported from inside this call, so onAdded can run before it returns.
       Whatever the callback uses must be set up first, and a non-recursive lock that the callback
       takes must not be held here. */
    ZelBool QuiloEndpointRegisterLocalMicrophoneEventListener(QuiloEndpoint* endpoint,
                                                       QuiloEndpointOnLocalMicrophoneAdded onAdded,
                                                       QuiloEndpointOnLocalMicrophoneRemoved onRemoved,
                                                       QuiloEndpointOnLocalMicrophoneSelected onSelected,
                                                       QuiloEndpointOnLocalMicrophoneStateUpdated onStateUpdated);
    ZelBool QuiloEndpointUnregisterLocalMicrophoneEventListener(QuiloEndpoint* endpoint);
    /* The selected callback can get NULL, so it needs a branch for "no speaker" before it asks the
       handle for a name. */
    ZelBool QuiloEndpointRegisterLocalSpeakerEventListener(QuiloEndpoint* endpoint,
                                                       QuiloEndpointOnLocalSpeakerAdded onAdded,
                                                       QuiloEndpointOnLocalSpeakerRemoved onRemoved,
                                                       QuiloEndpointOnLocalSpeakerSelected onSelected,
                                                       QuiloEndpointOnLocalSpeakerStateUpdated onStateUpdated);
    ZelBool QuiloEndpointUnregisterLocalSpeakerEventListener(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointRegisterLocalMonitorEventListener(QuiloEndpoint* endpoint,
                                                       QuiloEndpointOnLocalMonitorAdded onAdded,
                                                       QuiloEndpointOnLocalMonitorRemoved onRemoved,
                                                       QuiloEndpointOnLocalMonitorSelected onSelected,
                                                       QuiloEndpointOnLocalMonitorStateUpdated onStateUpdated);
    ZelBool QuiloEndpointUnregisterLocalMonitorEventListener(QuiloEndpoint* endpoint);
    /* The list of windows changes as applications open and close them, so copies made in onAdded
       should be dropped in onRemoved. */
    ZelBool QuiloEndpointRegisterLocalWindowShareEventListener(QuiloEndpoint* endpoint,
                                                       QuiloEndpointOnLocalWindowShareAdded onAdded,
                                                       QuiloEndpointOnLocalWindowShareRemoved onRemoved,
                                                       QuiloEndpointOnLocalWindowShareSelected onSelected,
                                                       QuiloEndpointOnLocalWindowShareStateUpdated onStateUpdated);
    ZelBool QuiloEndpointUnregisterLocalWindowShareEventListener(QuiloEndpoint* endpoint);
    /* Has no selected callback: selection applies to the devices of this machine, while remote
       cameras are just added, removed and updated. */
    ZelBool QuiloEndpointRegisterRemoteCameraEventListener(QuiloEndpoint* endpoint,
                                                        QuiloEndpointOnRemoteCameraAdded onAdded,
                                                        QuiloEndpointOnRemoteCameraRemoved onRemoved,
                                                        QuiloEndpointOnRemoteCameraStateUpdated onStateUpdated);
    /* Names no callback, just the endpoint, so it ends the remote camera listening as a whole and
       cannot take away one callback out of the three. */
    ZelBool QuiloEndpointUnregisterRemoteCameraEventListener(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointRegisterRemoteMicrophoneEventListener(QuiloEndpoint* endpoint,
                                                        QuiloEndpointOnRemoteMicrophoneAdded onAdded,
                                                        QuiloEndpointOnRemoteMicrophoneRemoved onRemoved,
                                                        QuiloEndpointOnRemoteMicrophoneStateUpdated onStateUpdated);
    ZelBool QuiloEndpointUnregisterRemoteMicrophoneEventListener(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointRegisterRemoteWindowShareEventListener(QuiloEndpoint* endpoint,
                                                        QuiloEndpointOnRemoteWindowShareAdded onAdded,
                                                        QuiloEndpointOnRemoteWindowShareRemoved onRemoved,
                                                        QuiloEndpointOnRemoteWindowShareStateUpdated onStateUpdated);
    ZelBool QuiloEndpointUnregisterRemoteWindowShareEventListener(QuiloEndpoint* endpoint);
    /* Register this before creating renderers if their handles are needed straight away, as the
       handle is delivered through onAdded. */
    ZelBool QuiloEndpointRegisterLocalRendererEventListener(QuiloEndpoint* endpoint,
                                                            QuiloEndpointOnLocalRendererAdded onAdded,
                                                            QuiloEndpointOnLocalRendererRemoved onRemoved,
                                                            QuiloEndpointOnLocalRendererSelected onSelected,
                                                            QuiloEndpointOnLocalRendererStateUpdated onStateUpdated);
    ZelBool QuiloEndpointUnregisterLocalRendererEventListener(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointRegisterRemoteRendererEventListener(QuiloEndpoint* endpoint,
                                                        QuiloEndpointOnRemoteRendererAdded onAdded,
                                                        QuiloEndpointOnRemoteRendererRemoved onRemoved);
    ZelBool QuiloEndpointUnregisterRemoteRendererEventListener(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointRegisterRemoteSpeakerEventListener(QuiloEndpoint* endpoint,
                                                        QuiloEndpointOnRemoteSpeakerAdded onAdded,
                                                        QuiloEndpointOnRemoteSpeakerRemoved onRemoved);
    ZelBool QuiloEndpointUnregisterRemoteSpeakerEventListener(QuiloEndpoint* endpoint);

    /* Simple selection: the one device of its kind that is sent; NULL selects none. An explicit
       choice stops following the system's default until SelectDefault. */
    ZelBool QuiloEndpointSelectLocalCamera(QuiloEndpoint* endpoint, const QuiloLocalCamera* localCamera);
    /* NULL is a valid argument here and means that no microphone is sent. Code that looks up a
       device and passes the result on must therefore check the lookup first, or a failed search
       turns the microphone off. */
    ZelBool QuiloEndpointSelectLocalMicrophone(QuiloEndpoint* endpoint, const QuiloLocalMicrophone* localMicrophone);
    ZelBool QuiloEndpointSelectLocalSpeaker(QuiloEndpoint* endpoint, const QuiloLocalSpeaker* localSpeaker);
    ZelBool QuiloEndpointSelectLocalMonitor(QuiloEndpoint* endpoint, const QuiloLocalMonitor* localMonitor);
    /* Monitors and window shares are separate kinds, each with its own selection. Selecting a
       window is not documented as replacing a selected monitor, so an application that wants just
       one of them should clear the other with NULL. */
    ZelBool QuiloEndpointSelectLocalWindowShare(QuiloEndpoint* endpoint, const QuiloLocalWindowShare* localWindowShare);
    /* Goes back to following the system's default after an explicit choice. Selecting the device
       that happens to be the default is not the same: that is an explicit choice, and a later
       change of the default would not be followed. */
    ZelBool QuiloEndpointSelectDefaultCamera(QuiloEndpoint* endpoint);
    /* The result does not name the camera that is now in use; the handle comes through the
       selected callback of the local camera listener. */
    ZelBool QuiloEndpointCycleCamera(QuiloEndpoint* endpoint);
    /* Kept for later selections; false when nothing is selected now. */
    ZelBool QuiloEndpointSetCameraPrivacy(QuiloEndpoint* endpoint, ZelBool privacy);
    ZelBool QuiloEndpointSelectDefaultMicrophone(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointCycleMicrophone(QuiloEndpoint* endpoint);
    /* Kept for later selections; false when nothing is selected now. */
    ZelBool QuiloEndpointSetMicrophonePrivacy(QuiloEndpoint* endpoint, ZelBool privacy);
    ZelBool QuiloEndpointSelectDefaultSpeaker(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointCycleSpeaker(QuiloEndpoint* endpoint);
    /* Kept for later selections; false when nothing is selected now. */
    ZelBool QuiloEndpointSetSpeakerPrivacy(QuiloEndpoint* endpoint, ZelBool privacy);

    /* Advanced selection: several devices at once, each sent to every room and call. */
    void QuiloEndpointLocalCameraSelectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalCamera* localCamera);
    /* Advanced selections add up, so selecting a second camera does not drop the first. Unselect
       the devices one by one, with a handle to the same camera that was selected. */
    void QuiloEndpointLocalCameraUnselectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalCamera* localCamera);
    /* Returns nothing, unlike the simple selection, so a caller cannot learn from the call itself
       whether the speaker was taken. */
    void QuiloEndpointLocalSpeakerSelectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalSpeaker* localSpeaker);
    void QuiloEndpointLocalSpeakerUnselectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalSpeaker* localSpeaker);
    void QuiloEndpointLocalWindowShareSelectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalWindowShare* localWindowShare);
    void QuiloEndpointLocalWindowShareUnselectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalWindowShare* localWindowShare);
    void QuiloEndpointLocalMonitorSelectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalMonitor* localMonitor);
    void QuiloEndpointLocalMonitorUnselectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalMonitor* localMonitor);
    /* Renderers can be selected here but have no counterpart among the simple selection functions
       above. */
    void QuiloEndpointLocalRendererSelectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalRenderer* localRenderer);
    void QuiloEndpointLocalRendererUnselectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalRenderer* localRenderer);
    /* The one advanced selection with a second setting: previewedPreCall is given for this
       microphone at the time it is selected, and the unselect call below does not ask for it
       again. */
    void QuiloEndpointLocalMicrophoneSelectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalMicrophone* localMicrophone,
                                                    ZelBool previewedPreCall);
    void QuiloEndpointLocalMicrophoneUnselectAdvanced(QuiloEndpoint* endpoint,
                                                      const QuiloLocalMicrophone* localMicrophone);

    /* Always false: the preview follows the media state (ShowPreview). */
    ZelBool QuiloEndpointSetPreview(QuiloEndpoint* endpoint, ZelBool preview);
    /* The call to use for switching the preview. Its result is worth testing, while that of
       QuiloEndpointSetPreview is false whatever the argument. */
    ZelBool QuiloEndpointShowPreview(QuiloEndpoint* endpoint, ZelBool preview);
    /* Background pauses rendering; capture goes on. */
    ZelBool QuiloEndpointSetMode(QuiloEndpoint* endpoint, QuiloEndpointMode mode);
    void QuiloEndpointSetMediaIdle(QuiloEndpoint* endpoint);
    void QuiloEndpointSetMediaGreenRoom(QuiloEndpoint* endpoint);

    /* Resets the signaling choice alone. To put all traffic back on the default interface, make
       the media call below as well. */
    ZelBool QuiloEndpointSelectDefaultNetworkInterfaceForSignaling(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointSelectDefaultNetworkInterfaceForMedia(QuiloEndpoint* endpoint);
    /* Signaling and media may go over different interfaces: a wired one chosen here and a wireless
       one for media is a valid combination. */
    ZelBool QuiloEndpointSelectNetworkInterfaceForSignaling(QuiloEndpoint* endpoint,
                                                            const QuiloNetworkInterface* networkInterface);
    ZelBool QuiloEndpointSelectNetworkInterfaceForMedia(QuiloEndpoint* endpoint,
                                                        const QuiloNetworkInterface* networkInterface);
    /* Copies the choice into networkInterface (constructed here; the caller destructs it). */
    QuiloNetworkInterface* QuiloEndpointGetSignalingNetworkInterface(QuiloEndpoint* endpoint,
                                                                    QuiloNetworkInterface* networkInterface);
    /* Wants storage that is not constructed yet, because the copy is constructed in it. The plural
       function below is the opposite: it appends, so its vector must be constructed beforehand and
       keeps the elements it already had. */
    QuiloNetworkInterface* QuiloEndpointGetMediaNetworkInterface(QuiloEndpoint* endpoint,
                                                                QuiloNetworkInterface* networkInterface);
    /* Appends the interfaces media may use: all with "any", else the chosen one; false when it is gone. */
    ZelBool QuiloEndpointGetMediaNetworkInterfaces(QuiloEndpoint* endpoint,
                                                   ZelVector_QuiloNetworkInterface* networkInterfaces);
    /* This and the share manager call below take no endpoint, so the manager is set for the
       process and not for one endpoint. An application with two endpoints cannot give them
       different managers this way. */
    ZelBool QuiloEndpointSetVirtualDeviceManager(const QuiloVirtualDeviceManager* manager);
    ZelBool QuiloEndpointSetVirtualShareManager(const QuiloVirtualShareManager* manager);

    ZelBool QuiloEndpointStartLocationDetection(QuiloEndpoint* endpoint);
    void QuiloEndpointStopLocationDetection(QuiloEndpoint* endpoint);
    /* Degrees; kept in whole minutes and handed to every user. */
    ZelBool QuiloEndpointSetLocation(QuiloEndpoint* endpoint, double latitude, double longitude);
    ZelBool QuiloEndpointSetPoolId(QuiloEndpoint* endpoint, const char* poolId);

    /* Returns a pointer to a string and not a copy. Read or copy it before setting the tag again
       or releasing the endpoint. */
    const ZelString* QuiloEndpointGetApplicationTag(const QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointSetApplicationTag(QuiloEndpoint* endpoint, const char* tag);
    /* Set this before registering listeners: registering a device listener can call back at once,
       and the callback would otherwise find no application data. */
    void QuiloEndpointSetUserData(QuiloEndpoint* endpoint, void* userData);
    /* Takes a const endpoint, so a callback can call it directly with the endpoint pointer it was
       given. */
    void* QuiloEndpointGetUserData(const QuiloEndpoint* endpoint);
    /* The renderer reaches the application through the local-renderer listener's onAdded. */
    ZelBool QuiloEndpointCreateRenderer(QuiloEndpoint* endpoint, const QuiloLocalMonitor* monitor, uint32_t width,
                                        uint32_t height);
    /* Takes no width and height, unlike the function above, which needs both along with the
       monitor. */
    ZelBool QuiloEndpointCreateRendererOnMonitor(QuiloEndpoint* endpoint, const QuiloLocalMonitor* monitor);
    /* x and y are signed and may be negative, but width and height are not: a negative size
       computed by the caller turns into a huge unsigned number, such as -1 into 4,294,967,295. */
    ZelBool QuiloEndpointCreateRendererFromViewId(QuiloEndpoint* endpoint, const void* viewId, int32_t x, int32_t y,
                                                  uint32_t width, uint32_t height);
    ZelBool QuiloEndpointCreateRendererWithoutWindow(QuiloEndpoint* endpoint, uint32_t value);
    /* Takes the handle that the listener's onAdded delivered. The application's own copy still has
       to be destructed afterwards, as removing the renderer does not end that reference. */
    void QuiloEndpointRemoveRenderer(QuiloEndpoint* endpoint, const QuiloLocalRenderer* localRenderer);

    /* viewId: a native window handle's address or NULL; filters in the log's syntax ("warning",
       "info@QuiloClient", ...); an empty or NULL file filter starts no file logger. Holds one engine
       start for its life. */
    QuiloEndpoint* QuiloEndpointConstruct(QuiloEndpoint* endpoint, const void* viewId,
                                          QuiloLocalRendererViewStyle viewStyle, uint32_t remoteParticipants,
                                          const char* consoleLogFilter, const char* fileLogFilter,
                                          const char* logFileName, ZelAllocator* allocator);
    /* Releases the caller's reference; the last one destroys the endpoint. Never from one of its own
       callbacks. */
    void QuiloEndpointDestruct(QuiloEndpoint* endpoint);
    /* The string is handed out by pointer and not constructed for the caller, so the caller must
       not destruct it, and should copy it if the text has to outlive the endpoint. */
    const ZelString* QuiloEndpointGetId(const QuiloEndpoint* endpoint);

    /* filter limits which records reach onLog. Since the callback runs on the thread that logged,
       slow work in it holds that thread up, be it a media or a network thread; a broad filter
       makes this worse. */
    ZelBool QuiloEndpointRegisterLogEventListener(QuiloEndpoint* endpoint, QuiloEndpointOnLog onLog,
                                                  const char* filter);
    ZelBool QuiloEndpointUnregisterLogEventListener(QuiloEndpoint* endpoint);
    /* Sets the filter as one text, in the same syntax that QuiloEndpointConstruct takes. To change
       a single level of one category, use the function below, which avoids building the text. */
    ZelBool QuiloEndpointSetConsoleLoggerFilter(QuiloEndpoint* endpoint, const char* filter);
    /* Level and category are both plain strings, level first, so swapped arguments compile. Both
       names can be taken from the category list, for instance one of its levels with on false to
       silence it. */
    ZelBool QuiloEndpointSetConsoleLoggerLevelAndCategory(QuiloEndpoint* endpoint, const char* levelName,
                                                          const char* categoryName, ZelBool on);
    /* Declared ahead because, in C, a structure tag first seen inside a parameter list belongs to
       that prototype alone. Without this line, the logger type of the function below would not
       match the one its callers use. */
    struct ZelLogConsole;
    struct ZelLogListener;
    /* The base record of a console logger (an endpoint's QuiloEndpointConsoleLogger): its log
       listener, found from the logger's address alone; NULL for no logger. */
    struct ZelLogListener* QuiloConsoleLoggerGetBase(struct ZelLogConsole* logger);
    /* Appends one entry per registered category. */
    ZelBool QuiloEndpointGetConsoleLoggerCategoryList(QuiloEndpoint* endpoint,
                                                      ZelVector_QuiloLoggerCategory* categories);
    /* Reports what the file logger takes, which can differ from the console logger since each has
       its own filter. Use a separate or emptied vector: with three categories, appending both
       lists to one vector leaves six entries and nothing in them to tell the two loggers apart. */
    ZelBool QuiloEndpointGetFileLoggerCategoryList(QuiloEndpoint* endpoint,
                                                   ZelVector_QuiloLoggerCategory* categories);
    /* Makes the empty vector that the category lists append to, so it must come before them. The
       allocator given here has to outlive the vector. */
    ZelVector_QuiloLoggerCategory*
    ZelVector_QuiloLoggerCategoryConstruct(ZelVector_QuiloLoggerCategory* categories,
                                           ZelAllocator* allocator);
    void ZelVector_QuiloLoggerCategoryDestruct(ZelVector_QuiloLoggerCategory* categories);
    /* Starts file logging later when QuiloEndpointConstruct got no file filter. The name comes
       before the filter here, while the constructor takes the filter before the name; both are
       strings, so a mix-up compiles. */
    ZelBool QuiloEndpointEnableFileLogger(QuiloEndpoint* endpoint, const char* fileLogName,
                                          const char* fileLogFilter);
    /* Concerns an endpoint with a file logger, whether started by the constructor or by the call
       above. The console filter is separate and stays as it was. */
    ZelBool QuiloEndpointSetFileLoggerFilter(QuiloEndpoint* endpoint, const char* filter);
    ZelBool QuiloEndpointSetFileLoggerLevelAndCategory(QuiloEndpoint* endpoint, const char* levelName,
                                                       const char* categoryName, ZelBool on);
    /* The returned ZelBool is not the outcome of the compression, which arrives in onComplete as a
       QuiloEndpointLogCompressionResult along with the file name. Keep the data that onComplete
       uses alive until then. */
    ZelBool QuiloEndpointCompressLogs(QuiloEndpoint* endpoint, const char* compressedFileName,
                                      QuiloEndpointOnLogCompressionComplete onComplete);
    ZelBool QuiloEndpointIsDebugEnabled(QuiloEndpoint* endpoint);
    /* Serves the last log records on 127.0.0.1 at the port (0: any free one, see GetDebugPort). */
    ZelBool QuiloEndpointEnableDebug(QuiloEndpoint* endpoint, uint32_t port, const char* logFilter);
    /* After this QuiloEndpointGetDebugPort answers 0. If debugging is enabled again with port 0,
       the system may pick a different free port, so ask for the port again instead of keeping the
       old number. */
    void QuiloEndpointDisableDebug(QuiloEndpoint* endpoint);
    /* Changes which records the debug server offers, without the need to disable it and enable it
       again, which could change a port chosen by the system. */
    ZelBool QuiloEndpointSetDebugFilter(QuiloEndpoint* endpoint, const char* filter);
    /* The debug log server's port; 0 while it is not running. */
    uint16_t QuiloEndpointGetDebugPort(QuiloEndpoint* endpoint);

    /* One registration covers both kinds of traffic; the transport type passed to onSelected tells
       them apart. */
    ZelBool QuiloEndpointRegisterNetworkInterfaceEventListener(
        QuiloEndpoint* endpoint, QuiloEndpointOnNetworkInterfaceAdded onAdded,
        QuiloEndpointOnNetworkInterfaceRemoved onRemoved, QuiloEndpointOnNetworkInterfaceSelected onSelected,
        QuiloEndpointOnNetworkInterfaceStateUpdated onStateUpdated);
    ZelBool QuiloEndpointUnregisterNetworkInterfaceEventListener(QuiloEndpoint* endpoint);

    /* Copies into the caller's vectors, which it destructs. */
    ZelBool QuiloEndpointSetAudioVideoCodecPreference(QuiloEndpoint* endpoint,
                                                      const ZelVector_QuiloVideoCodec* videoCodecs,
                                                      const ZelVector_QuiloAudioCodec* audioCodecs);
    /* Both lists are read in one call. They are copies, so changing them has no effect on the
       endpoint until they are passed to QuiloEndpointSetAudioVideoCodecPreference. */
    ZelBool QuiloEndpointGetAudioVideoCodecPreference(QuiloEndpoint* endpoint,
                                                      ZelVector_QuiloVideoCodec* videoCodecs,
                                                      ZelVector_QuiloAudioCodec* audioCodecs);
    ZelBool QuiloEndpointSetCpuTradeOffProfile(QuiloEndpoint* endpoint, QuiloEndpointTradeOffProfile profile);
    /* Returns the profile itself and has no value for failure. A result of 0 reads as High. */
    QuiloEndpointTradeOffProfile QuiloEndpointGetCpuTradeOffProfile(QuiloEndpoint* endpoint);
    /* A snapshot of the whole client in the endpoint's own record, overwritten by the next call; NULL
       when it cannot be taken. One thread at a time. */
    QuiloEndpointStats* QuiloEndpointGetStats(QuiloEndpoint* endpoint);
    ZelBool QuiloEndpointSetAdvancedOptions(QuiloEndpoint* endpoint, const char* options);
    /* Unlike the network interface getters, it takes no storage from the caller and returns a
       pointer directly. */
    QuiloTransport* QuiloEndpointGetTransport(QuiloEndpoint* endpoint);
    /* No asynchronous work is queued afterwards. */
    void QuiloEndpointDisable(QuiloEndpoint* endpoint);

    /* ---- custom layout ---- */

    /* Frame listeners: called on the thread that delivers the frame; the handles are valid during the
       call only. */
    typedef void (*QuiloEndpointOnLocalCameraFrame)(const QuiloEndpoint* endpoint, const QuiloLocalCamera* localCamera,
                                                    const QuiloVideoFrame* videoFrame);
    /* The frame handle ends with the call. Take a copy of the handle, or of the pixels, if the
       frame is to be worked on elsewhere, and return quickly, since the thread that delivers
       frames waits meanwhile. */
    typedef void (*QuiloEndpointOnLocalMonitorFrame)(const QuiloEndpoint* endpoint,
                                                     const QuiloLocalMonitor* localMonitor,
                                                     const QuiloVideoFrame* videoFrame);
    typedef void (*QuiloEndpointOnLocalWindowShareFrame)(const QuiloEndpoint* endpoint,
                                                         const QuiloLocalWindowShare* localWindowShare,
                                                         const QuiloVideoFrame* videoFrame);
    /* Remote frames also carry the participant, so one function can be registered for several
       cameras and sort the frames by person or by camera. */
    typedef void (*QuiloEndpointOnRemoteCameraFrame)(const QuiloEndpoint* endpoint,
                                                     const QuiloRemoteCamera* remoteCamera,
                                                     const QuiloParticipant* participant,
                                                     const QuiloVideoFrame* videoFrame);
    typedef void (*QuiloEndpointOnRemoteWindowShareFrame)(const QuiloEndpoint* endpoint,
                                                          const QuiloRemoteWindowShare* remoteWindowShare,
                                                          const QuiloParticipant* participant,
                                                          const QuiloVideoFrame* videoFrame);
    /* Delivers a QuiloAudioFrame where the camera, monitor and window share listeners deliver a
       QuiloVideoFrame. Audio comes in short pieces, so work that takes longer than a piece lasts
       makes the delivery fall behind. */
    typedef void (*QuiloEndpointOnLocalMicrophoneFrame)(const QuiloEndpoint* endpoint,
                                                        const QuiloLocalMicrophone* localMicrophone,
                                                        const QuiloAudioFrame* audioFrame);
    typedef void (*QuiloEndpointOnRemoteMicrophoneFrame)(const QuiloEndpoint* endpoint,
                                                         const QuiloRemoteMicrophone* remoteMicrophone,
                                                         const QuiloParticipant* participant,
                                                         const QuiloAudioFrame* audioFrame);

    /* Views: viewId points to the native window id of a window of the application's. One renderer per
       view id; assigning another device to it replaces the device. Refused (false) while the endpoint
       draws a composite view. allowZoom has no effect. */
    ZelBool QuiloEndpointAssignViewToLocalCamera(QuiloEndpoint* endpoint, const void* viewId,
                                                 const QuiloLocalCamera* localCamera, ZelBool displayCropped,
                                                 ZelBool allowZoom);
    /* viewId is the address of the window id, not the id itself: with the id in a variable w, pass
       &w. Casting w to a pointer compiles but makes the call read from an address that is really a
       window number. */
    ZelBool QuiloEndpointAssignViewToRemoteCamera(QuiloEndpoint* endpoint, const void* viewId,
                                                  const QuiloRemoteCamera* remoteCamera, ZelBool displayCropped,
                                                  ZelBool allowZoom);
    /* Can be called for a view that shows a camera already. Assigning camera A and then share B to
       one view id leaves one renderer, showing B, so no hiding is needed in between. */
    ZelBool QuiloEndpointAssignViewToRemoteWindowShare(QuiloEndpoint* endpoint, const void* viewId,
                                                       const QuiloRemoteWindowShare* remoteWindowShare,
                                                       ZelBool displayCropped, ZelBool allowZoom);
    /* Refused while device views exist. */
    ZelBool QuiloEndpointAssignViewToCompositeRenderer(QuiloEndpoint* endpoint, const void* viewId,
                                                       QuiloLocalRendererViewStyle viewStyle,
                                                       uint32_t remoteParticipants);
    /* The view operations answer true also for a view id that has no view; a NULL view id (or the
       composite view's) acts on the composite view. Hiding a device view ends it. */
    ZelBool QuiloEndpointHideView(QuiloEndpoint* endpoint, const void* viewId);
    /* Position and size for a view that exists. It does not bring back a device view that was
       hidden, since hiding ended it, and the result is still true; assign the device to the view
       again first. */
    ZelBool QuiloEndpointShowViewAt(QuiloEndpoint* endpoint, const void* viewId, int32_t x, int32_t y,
                                    uint32_t width, uint32_t height);
    /* Keep the calls in order: assign the view, then set its label. Before the assignment there is
       no view to change, and the true result does not show that nothing happened. */
    ZelBool QuiloEndpointShowViewLabel(QuiloEndpoint* endpoint, const void* viewId, ZelBool showLabel);
    /* A NULL view id does not mean "all views": it addresses the composite view, so separate
       device views have to be set one after another. */
    ZelBool QuiloEndpointShowAudioMeters(QuiloEndpoint* endpoint, const void* viewId, ZelBool showMeters);
    /* One byte per colour part, from 0 to 255: 255, 0, 0 is full red and 0, 0, 0 is black. A
       larger number is cut to its low byte when passed, so 256 arrives as 0. */
    ZelBool QuiloEndpointSetViewBackgroundColor(QuiloEndpoint* endpoint, const void* viewId, uint8_t red,
                                                uint8_t green, uint8_t blue);
    /* The animation runs at (speedPercentage mod 100) percent. */
    ZelBool QuiloEndpointSetViewAnimationSpeed(QuiloEndpoint* endpoint, const void* viewId,
                                               uint32_t speedPercentage);

    /* Frame listeners: one per device; registering again for the device replaces the callback.
       Refused (false) while the endpoint draws a composite view. frameInterval in nanoseconds.
       Unregistering a device that has none is true. */
    ZelBool QuiloEndpointRegisterLocalCameraFrameListener(QuiloEndpoint* endpoint, const QuiloLocalCamera* localCamera,
                                                          QuiloEndpointOnLocalCameraFrame onFrame, uint32_t width,
                                                          uint32_t height, int64_t frameInterval);
    /* Needs just the camera, as a device has at most one frame listener. True does not prove that
       there was one to remove. */
    ZelBool QuiloEndpointUnregisterLocalCameraFrameListener(QuiloEndpoint* endpoint,
                                                            const QuiloLocalCamera* localCamera);
    /* frameInterval is the time between frames, not a rate: 5 frames a second is 200,000,000, and
       30 frames a second about 33,333,333. A value meant as milliseconds, such as 33, would ask
       for a frame every 33 nanoseconds. */
    ZelBool QuiloEndpointRegisterLocalMonitorFrameListener(QuiloEndpoint* endpoint,
                                                           const QuiloLocalMonitor* localMonitor,
                                                           QuiloEndpointOnLocalMonitorFrame onFrame, uint32_t width,
                                                           uint32_t height, int64_t frameInterval);
    ZelBool QuiloEndpointUnregisterLocalMonitorFrameListener(QuiloEndpoint* endpoint,
                                                             const QuiloLocalMonitor* localMonitor);
    /* Registering the same share again with another size or interval needs no unregistering first,
       but the new callback takes the place of the old one, so two parts of an application cannot
       both listen to one share. */
    ZelBool QuiloEndpointRegisterLocalWindowShareFrameListener(QuiloEndpoint* endpoint,
                                                               const QuiloLocalWindowShare* localWindowShare,
                                                               QuiloEndpointOnLocalWindowShareFrame onFrame,
                                                               uint32_t width, uint32_t height,
                                                               int64_t frameInterval);
    ZelBool QuiloEndpointUnregisterLocalWindowShareFrameListener(QuiloEndpoint* endpoint,
                                                                 const QuiloLocalWindowShare* localWindowShare);
    /* Refused while a composite view is drawn, so test the result: otherwise the application waits
       for frames that do not come. */
    ZelBool QuiloEndpointRegisterRemoteCameraFrameListener(QuiloEndpoint* endpoint,
                                                           const QuiloRemoteCamera* remoteCamera,
                                                           QuiloEndpointOnRemoteCameraFrame onFrame, uint32_t width,
                                                           uint32_t height, int64_t frameInterval);
    /* Unregister before dropping the data that the frame callback uses, since frames arrive on a
       thread the application does not control. */
    ZelBool QuiloEndpointUnregisterRemoteCameraFrameListener(QuiloEndpoint* endpoint,
                                                             const QuiloRemoteCamera* remoteCamera);
    ZelBool QuiloEndpointRegisterRemoteWindowShareFrameListener(QuiloEndpoint* endpoint,
                                                                const QuiloRemoteWindowShare* remoteWindowShare,
                                                                QuiloEndpointOnRemoteWindowShareFrame onFrame,
                                                                uint32_t width, uint32_t height,
                                                                int64_t frameInterval);
    ZelBool QuiloEndpointUnregisterRemoteWindowShareFrameListener(QuiloEndpoint* endpoint,
                                                                  const QuiloRemoteWindowShare* remoteWindowShare);
    /* Takes no size and no interval, unlike the video registrations: audio frames are delivered as
       they come. */
    ZelBool QuiloEndpointRegisterLocalMicrophoneFrameListener(QuiloEndpoint* endpoint,
                                                              const QuiloLocalMicrophone* localMicrophone,
                                                              QuiloEndpointOnLocalMicrophoneFrame onFrame);
    ZelBool QuiloEndpointUnregisterLocalMicrophoneFrameListener(QuiloEndpoint* endpoint,
                                                                const QuiloLocalMicrophone* localMicrophone);
    /* One listener per microphone, so hearing every participant separately takes one registration
       for each remote microphone, made as they are reported by the remote microphone listener. */
    ZelBool QuiloEndpointRegisterRemoteMicrophoneFrameListener(QuiloEndpoint* endpoint,
                                                               const QuiloRemoteMicrophone* remoteMicrophone,
                                                               QuiloEndpointOnRemoteMicrophoneFrame onFrame);
    /* Can be called from cleanup code without checking whether a listener was registered, since a
       device that has none also gives true. */
    ZelBool QuiloEndpointUnregisterRemoteMicrophoneFrameListener(QuiloEndpoint* endpoint,
                                                                 const QuiloRemoteMicrophone* remoteMicrophone);

#ifdef __cplusplus
}
#endif

#endif
