#include "api/include/quilo/QuiloContact.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/include/quilo/QuiloFrames.h"
#include "api/include/quilo/QuiloNetworkInterface.h"
#include "api/include/quilo/QuiloParticipant.h"
#include "api/include/quilo/QuiloVirtualDeviceManager.h"
#include "api/script/QuiloClientElectronBinding.h"
#include "api/script/QuiloRecordJson.h"

#include <string.h>

/* Requests of participants, network interfaces and video frames, the virtual device and share
   managers through which a script reports devices of its own, and the console logger. */

namespace
{

typedef QuiloClientElectronCall Call_;

template <typename H>
H* H_(Call_* c, int index)
{
    return QuiloClientElectronArgHandle<H>(c, index);
}

/* "logger" is read but the call gets no logger; its answer travels nowhere, the reply is always ok. */
void ConsoleLoggerGetBase_(Call_* c)
{
    (void)QuiloConsoleLoggerGetBase(NULL);
    c->withData = 1;
}

void GetContact_(Call_* c)
{
    /* The call builds the record afresh, so what the script sent is not read: a record read first
       would be overwritten without being destructed. */
    QuiloContact contact;
    memset(&contact, 0, sizeof(contact));
    if (QuiloParticipantGetContact(H_<QuiloParticipant>(c, 0), &contact) == NULL)
    {
        ZelJsonObjectSetNull(&c->data, "retValue");
        c->fail = 1;
        c->withData = 1;
        return;
    }
    ZelJson form;
    if (ZelJsonConstructObject(&form, c->allocator) != NULL)
    {
        QuiloContactToJson(&contact, &form, c->allocator);
        ZelJsonObjectSet(&c->data, "contact", &form);
        ZelJsonObjectSet(&c->data, "retValue", &form);
        ZelJsonDestruct(&form);
    }
    c->withData = 1;
    QuiloContactDestruct(&contact);
}

#define QPP_(name, KIND) {name, QUILO_KIND_##KIND, 0, 0}
#define QPP_OBJ_(name, Type) {name, QUILO_KIND_OBJECT, QUILO_OBJTYPE_##Type, 0}
/* The manager plays no part in the call: a request naming none still reports the event. */
#define QPP_MANAGER_(Type) {"m", QUILO_KIND_OBJECT_OR_NONE, QUILO_OBJTYPE_##Type, 0}
#define QPP_STATE_ {"state", QUILO_KIND_ENUMERATOR, QUILO_ENUM_NAMES_DEVICESTATE, 0}

#define QPR_RELEASE_(Kind, param)                                                                               \
    {"Quilo" #Kind "Destruct", {{param, QUILO_KIND_IDENTITY, 0, 0}}, QUILO_REPLY_NONE, 0,                       \
     [](Call_* c) { QuiloClientElectronBindingReleaseObject_(c->binding, c->args[0].id, QUILO_OBJTYPE_##Kind); }}
#define QPR_GET_(Kind, param, Name, SHAPE, field, ...)                                                          \
    {"Quilo" #Kind #Name, {QPP_OBJ_(param, Kind)}, QUILO_REPLY_##SHAPE, __VA_ARGS__ + 0,                        \
     [](Call_* c) { c->result.field = Quilo##Kind##Name(H_<Quilo##Kind>(c, 0)); }}
/* (manager, endpoint, device, state) */
#define QPR_DEVICE_EVENT_(Manager, Device, Type, param)                                                         \
    {"Quilo" #Manager #Device "Event",                                                                          \
     {QPP_MANAGER_(Manager), QPP_OBJ_("endpoint", Endpoint), QPP_OBJ_(param, Type), QPP_STATE_}, QUILO_REPLY_BOOL, 0, \
     [](Call_* c) {                                                                                              \
         c->result.flag = Quilo##Manager##Device##Event(H_<Quilo##Manager>(c, 0), H_<QuiloEndpoint>(c, 1),       \
                                                        H_<Quilo##Type>(c, 2), (QuiloDeviceState)c->args[3].enumValue); \
     }}
#define QPR_MEDIA_FAILED_(Manager)                                                                              \
    {"Quilo" #Manager "MediaFailedEvent", {QPP_MANAGER_(Manager), QPP_OBJ_("endpoint", Endpoint)}, QUILO_REPLY_BOOL, 0, \
     [](Call_* c) { c->result.flag = Quilo##Manager##MediaFailedEvent(H_<Quilo##Manager>(c, 0), H_<QuiloEndpoint>(c, 1)); }}

const QuiloClientElectronRequestRow kRows_[] = {
    /* ---- participants ---- */
    QPR_RELEASE_(Participant, "obj"),
    {"QuiloParticipantGetContact",
     {QPP_OBJ_("p", Participant), QPP_("contact", JSON_RECORD)},
     QUILO_REPLY_CUSTOM,
     0,
     GetContact_},
    QPR_GET_(Participant, "p", GetId, TEXT, text),
    QPR_GET_(Participant, "p", GetName, TEXT, text),
    QPR_GET_(Participant, "p", GetUserId, TEXT, text),
    QPR_GET_(Participant, "p", IsHidden, BOOL, flag),
    QPR_GET_(Participant, "p", IsLocal, BOOL, flag),
    QPR_GET_(Participant, "p", IsRecording, BOOL, flag),
    QPR_GET_(Participant, "p", IsSelectable, BOOL, flag),

    /* ---- network interfaces: the destruct reads "n" ---- */
    QPR_RELEASE_(NetworkInterface, "n"),
    QPR_GET_(NetworkInterface, "n", GetAddress, TEXT, text),
    QPR_GET_(NetworkInterface, "n", GetFamily, ENUM, enumValue, QUILO_ENUM_NAMES_NETWORKINTERFACEFAMILY),
    QPR_GET_(NetworkInterface, "n", GetName, TEXT, text),
    QPR_GET_(NetworkInterface, "n", GetState, ENUM, enumValue, QUILO_ENUM_NAMES_NETWORKINTERFACESTATE),
    QPR_GET_(NetworkInterface, "n", GetType, ENUM, enumValue, QUILO_ENUM_NAMES_NETWORKINTERFACETYPE),

    /* ---- video frames ---- */
    QPR_RELEASE_(VideoFrame, "obj"),
    QPR_GET_(VideoFrame, "f", GetFormat, TEXT, text),
    QPR_GET_(VideoFrame, "f", GetHeight, UNSIGNED, u),
    QPR_GET_(VideoFrame, "f", GetWidth, UNSIGNED, u),

    /* ---- virtual managers ---- */
    QPR_RELEASE_(VirtualDeviceManager, "obj"),
    QPR_DEVICE_EVENT_(VirtualDeviceManager, LocalCamera, LocalCamera, "camera"),
    QPR_DEVICE_EVENT_(VirtualDeviceManager, LocalMicrophone, LocalMicrophone, "microphone"),
    QPR_DEVICE_EVENT_(VirtualDeviceManager, LocalSpeaker, LocalSpeaker, "speaker"),
    QPR_MEDIA_FAILED_(VirtualDeviceManager),
    QPR_RELEASE_(VirtualShareManager, "obj"),
    QPR_DEVICE_EVENT_(VirtualShareManager, LocalMonitor, LocalMonitor, "monitor"),
    QPR_DEVICE_EVENT_(VirtualShareManager, LocalWindowShare, LocalWindowShare, "windowShare"),
    QPR_MEDIA_FAILED_(VirtualShareManager),

    /* ---- console logger ---- */
    {"QuiloConsoleLoggerGetBase", {QPP_("logger", IDENTITY)}, QUILO_REPLY_CUSTOM, 0, ConsoleLoggerGetBase_},
};

} // namespace

const QuiloClientElectronFamily kQuiloClientElectronParticipantFamily =
    QUILO_CLIENTELECTRON_REQUEST_FAMILY_(kRows_);
