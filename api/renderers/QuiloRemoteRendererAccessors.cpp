#include "api/renderers/QuiloRemoteRenderer.h"

/* Apart from the construction: the device objects' tests stand their own renderer names in. */

const ZelString* QuiloRemoteRendererGetId(const QuiloRemoteRenderer* renderer)
{
    QuiloRemoteRendererImpl* impl = QuiloRemoteRendererGetImpl_(renderer);
    return impl != NULL ? &impl->id : NULL;
}

const ZelString* QuiloRemoteRendererGetName(const QuiloRemoteRenderer* renderer)
{
    QuiloRemoteRendererImpl* impl = QuiloRemoteRendererGetImpl_(renderer);
    return impl != NULL ? &impl->name : NULL;
}

void QuiloRemoteRendererSetUserData(QuiloRemoteRenderer* renderer, void* userData)
{
    QuiloRemoteRendererImpl* impl = QuiloRemoteRendererGetImpl_(renderer);
    if (impl != NULL)
        impl->userData.store(userData);
}

void* QuiloRemoteRendererGetUserData(const QuiloRemoteRenderer* renderer)
{
    QuiloRemoteRendererImpl* impl = QuiloRemoteRendererGetImpl_(renderer);
    return impl != NULL ? impl->userData.load() : NULL;
}

const QuiloRoomWeakRef* QuiloRemoteRendererGetWeakRoom(const QuiloRemoteRenderer* renderer)
{
    QuiloRemoteRendererImpl* impl = QuiloRemoteRendererGetImpl_(renderer);
    return impl != NULL ? &impl->room : NULL;
}

const ZelWeakPtr* QuiloRemoteRendererGetWeakCall(const QuiloRemoteRenderer* renderer)
{
    QuiloRemoteRendererImpl* impl = QuiloRemoteRendererGetImpl_(renderer);
    return impl != NULL ? &impl->call : NULL;
}

const ZelWeakPtr* QuiloRemoteRendererGetWeak(const QuiloRemoteRenderer* renderer)
{
    QuiloRemoteRendererImpl* impl = QuiloRemoteRendererGetImpl_(renderer);
    return impl != NULL ? &impl->self : NULL;
}
