#include "api/script/QuiloClientElectronBinding.h"
#include "api/script/QuiloObjectJson.h"
#include "api/devices/QuiloLocalMonitor.h"
#include "api/devices/QuiloLocalWindowShare.h"
#include "api/include/quilo/QuiloCalendar.h"
#include "api/include/quilo/QuiloCall.h"
#include "api/include/quilo/QuiloConnector.h"
#include "api/include/quilo/QuiloDevice.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/include/quilo/QuiloFrames.h"
#include "api/include/quilo/QuiloGateway.h"
#include "api/include/quilo/QuiloLocalCamera.h"
#include "api/include/quilo/QuiloLocalMicrophone.h"
#include "api/include/quilo/QuiloLocalSpeaker.h"
#include "api/include/quilo/QuiloNetworkInterface.h"
#include "api/include/quilo/QuiloParticipant.h"
#include "api/include/quilo/QuiloRemoteCamera.h"
#include "api/include/quilo/QuiloRemoteMicrophone.h"
#include "api/include/quilo/QuiloRemoteRenderer.h"
#include "api/include/quilo/QuiloRemoteSpeaker.h"
#include "api/include/quilo/QuiloRemoteWindowShare.h"
#include "api/include/quilo/QuiloRoom.h"
#include "api/include/quilo/QuiloUser.h"
#include "api/include/quilo/QuiloVirtualDeviceManager.h"
#include "api/renderers/QuiloLocalRenderer.h"

static_assert(sizeof(QuiloRoom) <= sizeof(QuiloClientElectronHandleStorage), "a room handle fits the storage");

namespace
{

/* What the binding does with each kind: its name on the wire, its user data, how its last
   reference goes, and its JSON form. */
struct TypeRow_
{
    const char* name;
    void (*setUserData)(void* handle, void* userData);
    void* (*getUserData)(void* handle);
    void (*release)(void* handle);
    ZelJson* (*form)(const void* handle, ZelJson* object);
};

template <typename H>
H* As_(void* handle)
{
    return static_cast<H*>(handle);
}

void ReleaseShared_(void* h)
{
    ZelSharedPtrDestruct(As_<ZelSharedPtr>(h));
}

#define QUILO_TYPE_ROW_(Name, H, release, form)                                                                \
    {"Quilo" #Name, [](void* h, void* p) { Quilo##Name##SetUserData(As_<H>(h), p); },                           \
     [](void* h) -> void* { return Quilo##Name##GetUserData(As_<H>(h)); }, release, form}

template <typename H, ZelJson* (*Writer)(const H*, ZelJson*)>
ZelJson* Form_(const void* handle, ZelJson* object)
{
    return Writer(static_cast<const H*>(handle), object);
}

/* The local camera's public destruct is the shared handle's. */
const TypeRow_ kTypes_[QUILO_OBJTYPE_COUNT] = {
    QUILO_TYPE_ROW_(CalendarManager, QuiloCalendarManager, [](void* h) { QuiloCalendarManagerDestruct(As_<QuiloCalendarManager>(h)); }, NULL),
    QUILO_TYPE_ROW_(CalendarManagerFeedback, QuiloCalendarManagerFeedback, ReleaseShared_, NULL),
    QUILO_TYPE_ROW_(Calendar, QuiloCalendar, [](void* h) { QuiloCalendarDestruct(As_<QuiloCalendar>(h)); },
                    (Form_<QuiloCalendar, QuiloCalendarToJson>)),
    QUILO_TYPE_ROW_(CalendarFeedback, QuiloCalendarFeedback, ReleaseShared_, NULL),
    QUILO_TYPE_ROW_(Connector, QuiloConnector, [](void* h) { QuiloConnectorDestruct(As_<QuiloConnector>(h)); }, NULL),
    QUILO_TYPE_ROW_(Gateway, QuiloGateway, [](void* h) { QuiloGatewayDestruct(As_<QuiloGateway>(h)); }, NULL),
    QUILO_TYPE_ROW_(AudioFrame, QuiloAudioFrame, ReleaseShared_, (Form_<QuiloAudioFrame, QuiloAudioFrameToJson>)),
    QUILO_TYPE_ROW_(Device, QuiloDevice, ReleaseShared_, NULL),
    QUILO_TYPE_ROW_(LocalCamera, QuiloLocalCamera, ReleaseShared_, (Form_<QuiloLocalCamera, QuiloLocalCameraToJson>)),
    QUILO_TYPE_ROW_(LocalMicrophone, QuiloLocalMicrophone, ReleaseShared_,
                    (Form_<QuiloLocalMicrophone, QuiloLocalMicrophoneToJson>)),
    QUILO_TYPE_ROW_(LocalMonitor, QuiloLocalMonitor, ReleaseShared_, (Form_<QuiloLocalMonitor, QuiloLocalMonitorToJson>)),
    QUILO_TYPE_ROW_(LocalRenderer, QuiloLocalRenderer, ReleaseShared_,
                    (Form_<QuiloLocalRenderer, QuiloLocalRendererToJson>)),
    QUILO_TYPE_ROW_(LocalSpeaker, QuiloLocalSpeaker, ReleaseShared_, (Form_<QuiloLocalSpeaker, QuiloLocalSpeakerToJson>)),
    QUILO_TYPE_ROW_(LocalWindowShare, QuiloLocalWindowShare, ReleaseShared_,
                    (Form_<QuiloLocalWindowShare, QuiloLocalWindowShareToJson>)),
    QUILO_TYPE_ROW_(RemoteCamera, QuiloRemoteCamera, ReleaseShared_, (Form_<QuiloRemoteCamera, QuiloRemoteCameraToJson>)),
    QUILO_TYPE_ROW_(RemoteMicrophone, QuiloRemoteMicrophone, ReleaseShared_,
                    (Form_<QuiloRemoteMicrophone, QuiloRemoteMicrophoneToJson>)),
    QUILO_TYPE_ROW_(RemoteRenderer, QuiloRemoteRenderer, ReleaseShared_,
                    (Form_<QuiloRemoteRenderer, QuiloRemoteRendererToJson>)),
    QUILO_TYPE_ROW_(RemoteSpeaker, QuiloRemoteSpeaker, ReleaseShared_, NULL),
    QUILO_TYPE_ROW_(RemoteWindowShare, QuiloRemoteWindowShare, ReleaseShared_,
                    (Form_<QuiloRemoteWindowShare, QuiloRemoteWindowShareToJson>)),
    QUILO_TYPE_ROW_(VideoFrame, QuiloVideoFrame, ReleaseShared_, (Form_<QuiloVideoFrame, QuiloVideoFrameToJson>)),
    QUILO_TYPE_ROW_(VirtualDeviceManager, QuiloVirtualDeviceManager, ReleaseShared_, NULL),
    QUILO_TYPE_ROW_(VirtualShareManager, QuiloVirtualShareManager, ReleaseShared_, NULL),
    QUILO_TYPE_ROW_(Call, QuiloCall, [](void* h) { QuiloCallDestruct(As_<QuiloCall>(h)); }, NULL),
    QUILO_TYPE_ROW_(Endpoint, QuiloEndpoint, [](void* h) { QuiloEndpointDestruct(As_<QuiloEndpoint>(h)); }, NULL),
    QUILO_TYPE_ROW_(Participant, QuiloParticipant, [](void* h) { QuiloParticipantDestruct(As_<QuiloParticipant>(h)); },
                    (Form_<QuiloParticipant, QuiloParticipantToJson>)),
    QUILO_TYPE_ROW_(Room, QuiloRoom, [](void* h) { QuiloRoomDestruct(As_<QuiloRoom>(h)); }, (Form_<QuiloRoom, QuiloRoomToJson>)),
    QUILO_TYPE_ROW_(User, QuiloUser, [](void* h) { QuiloUserDestruct(As_<QuiloUser>(h)); }, NULL),
    QUILO_TYPE_ROW_(Meeting, QuiloMeeting, [](void* h) { QuiloMeetingDestruct(As_<QuiloMeeting>(h)); },
                    (Form_<QuiloMeeting, QuiloMeetingToJson>)),
    QUILO_TYPE_ROW_(MeetingFeedback, QuiloMeetingFeedback, ReleaseShared_, NULL),
    QUILO_TYPE_ROW_(NetworkInterface, QuiloNetworkInterface,
                    [](void* h) { QuiloNetworkInterfaceDestruct(As_<QuiloNetworkInterface>(h)); },
                    (Form_<QuiloNetworkInterface, QuiloNetworkInterfaceToJson>)),
};

} // namespace

uint64_t QuiloClientElectronObjId_(const void* handle, uint32_t type)
{
    if (type == QUILO_OBJTYPE_Room)
        return (uint64_t)(uintptr_t) static_cast<const QuiloRoom*>(handle)->implementation;
    return (uint64_t)(uintptr_t) static_cast<const ZelSharedPtr*>(handle)->object;
}

const char* QuiloClientElectronTypeName_(uint32_t type)
{
    if (type >= QUILO_OBJTYPE_COUNT || type == QUILO_OBJTYPE_VirtualDeviceManager ||
        type == QUILO_OBJTYPE_VirtualShareManager)
        return NULL;
    return kTypes_[type].name;
}

ZelBool QuiloClientElectronHandleCopy_(void* storage, const void* handle, uint32_t type)
{
    if (type == QUILO_OBJTYPE_Room)
        return QuiloRoomConstructCopy(static_cast<QuiloRoom*>(storage), static_cast<const QuiloRoom*>(handle)) != NULL;
    ZelSharedPtrConstructCopy(static_cast<ZelSharedPtr*>(storage), static_cast<const ZelSharedPtr*>(handle));
    return ZEL_TRUE;
}

void QuiloClientElectronHandleRelease_(void* handle, uint32_t type)
{
    if (type < QUILO_OBJTYPE_COUNT)
        kTypes_[type].release(handle);
}

void QuiloClientElectronHandleSetUserData_(const void* handle, uint32_t type, void* userData)
{
    if (type < QUILO_OBJTYPE_COUNT)
        kTypes_[type].setUserData(const_cast<void*>(handle), userData);
}

void* QuiloClientElectronObjectGetUserData_(const void* handle, uint32_t type)
{
    if (type >= QUILO_OBJTYPE_COUNT)
        return NULL;
    return kTypes_[type].getUserData(const_cast<void*>(handle));
}

ZelBool QuiloClientElectronWriteForm_(const void* handle, uint32_t type, ZelJson* object)
{
    if (type == QUILO_OBJTYPE_Call)
    {
        /* A call travels as its reference with its id beside it. */
        const ZelString* id = QuiloCallGetId(static_cast<const QuiloCall*>(handle));
        ZelJsonObjectSetString(object, "id", id != NULL && id->data != NULL ? id->data : "");
        return ZEL_TRUE;
    }
    if (type >= QUILO_OBJTYPE_COUNT || kTypes_[type].form == NULL)
        return ZEL_FALSE;
    kTypes_[type].form(handle, object);
    return ZEL_TRUE;
}
