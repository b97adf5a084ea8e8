#include "api/script/QuiloClientElectronBinding.h"
#include "api/include/quilo/QuiloEndpoint.h"
#include "api/include/quilo/QuiloFrames.h"
#include "api/include/quilo/QuiloUser.h"

/* Endpoints and users the script builds itself, and the releases of its lasting references to
   endpoints, users, rooms and calls. */

namespace
{

void Failed_(QuiloClientElectronCall* c)
{
    c->fail = 1;
    c->notHandled = 1;
}

void EndpointConstruct_(QuiloClientElectronCall* c)
{
    QuiloEndpoint endpoint;
    if (QuiloEndpointConstruct(
            &endpoint, c->args[0].viewId, (QuiloLocalRendererViewStyle)c->args[1].enumValue, c->args[2].u,
            c->args[3].textOrNone, c->args[4].textOrNone, c->args[5].textOrNone, c->allocator) == NULL)
        return Failed_(c);
    QuiloClientElectronBindingRegisterNew_(c, &endpoint, QUILO_OBJTYPE_Endpoint);
}

void UserConstruct_(QuiloClientElectronCall* c)
{
    /* Without an endpoint there is nothing to build a user on. */
    QuiloEndpoint* endpoint = QuiloClientElectronArgHandle<QuiloEndpoint>(c, 0);
    QuiloUser user;
    if (endpoint == NULL || QuiloUserConstruct(&user, endpoint, c->allocator) == NULL)
        return Failed_(c);
    QuiloClientElectronBindingRegisterNew_(c, &user, QUILO_OBJTYPE_User);
}

#define QUILO_RELEASE_ROW_(Name, type)                                                                        \
    {Name, {{"obj", QUILO_KIND_IDENTITY, 0, 0}}, QUILO_REPLY_NONE, 0,                                           \
     [](QuiloClientElectronCall* c) { QuiloClientElectronBindingReleaseObject_(c->binding, c->args[0].id, type); }}

const QuiloClientElectronRequestRow kRows_[] = {
    {"QuiloEndpointConstruct",
     {{"viewId", QUILO_KIND_VIEW_ID, 0, 0},
      {"viewStyle", QUILO_KIND_ENUMERATOR, QUILO_ENUM_NAMES_LOCALRENDERERVIEWSTYLE, 0},
      {"remoteParticipants", QUILO_KIND_UNSIGNED, 0, 0},
      {"consoleLogFilter", QUILO_KIND_TEXT, 0, 0},
      {"fileLogFilter", QUILO_KIND_TEXT, 0, 0},
      {"fileLogName", QUILO_KIND_TEXT, 0, 0}},
     QUILO_REPLY_CUSTOM, 0, EndpointConstruct_},
    {"QuiloUserConstruct", {{"endpoint", QUILO_KIND_OBJECT_OR_NONE, QUILO_OBJTYPE_Endpoint, 0}}, QUILO_REPLY_CUSTOM, 0,
     UserConstruct_},
    QUILO_RELEASE_ROW_("QuiloEndpointDestruct", QUILO_OBJTYPE_Endpoint),
    QUILO_RELEASE_ROW_("QuiloUserDestruct", QUILO_OBJTYPE_User),
    QUILO_RELEASE_ROW_("QuiloRoomDestruct", QUILO_OBJTYPE_Room),
    QUILO_RELEASE_ROW_("QuiloCallDestruct", QUILO_OBJTYPE_Call),
    /* Audio frames reach the script in microphone frame events. */
    QUILO_RELEASE_ROW_("QuiloAudioFrameDestruct", QUILO_OBJTYPE_AudioFrame),
    {"QuiloAudioFrameGetFormat", {{"f", QUILO_KIND_OBJECT, QUILO_OBJTYPE_AudioFrame, 0}}, QUILO_REPLY_TEXT, 0,
     [](QuiloClientElectronCall* c) { c->result.text = QuiloAudioFrameGetFormat(QuiloClientElectronArgHandle<QuiloAudioFrame>(c, 0)); }},
};

} // namespace

/* Links the new object to the binding, gives the registry its reference and replies with it. */
void QuiloClientElectronBindingRegisterNew_(QuiloClientElectronCall* c, ZelSharedPtr* handle, uint32_t type)
{
    uint64_t objId = QuiloClientElectronObjId_(handle, type);
    QuiloClientElectronHandleSetUserData_(handle, type, QuiloClientElectronBindingGetWeakSelf_(c->binding));
    QuiloClientElectronBindingAddObject_(c->binding, objId, handle, type);
    QuiloClientElectronHandleRelease_(handle, type);
    const char* name = QuiloClientElectronTypeName_(type);
    QuiloClientElectronBindingSetObject_(c->binding, objId, name, &c->data);
    c->withData = 1;
}

const QuiloClientElectronFamily kQuiloClientElectronLifetimeFamily =
    QUILO_CLIENTELECTRON_REQUEST_FAMILY_(kRows_);
