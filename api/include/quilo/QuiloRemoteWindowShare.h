#ifndef QUILO_QUILOREMOTEWINDOWSHARE_H
#define QUILO_QUILOREMOTEWINDOWSHARE_H

/* A window or screen a remote participant shares, shown in the application's local renderers. */

#include "QuiloDevice.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef void (*QuiloRemoteWindowShareFrameCallback)(const QuiloRemoteWindowShare* share, const ZelSharedPtr* frame);

    void QuiloRemoteWindowShareDestruct(QuiloRemoteWindowShare* share);
    const ZelString* QuiloRemoteWindowShareGetName(const QuiloRemoteWindowShare* share);
    const ZelString* QuiloRemoteWindowShareGetId(const QuiloRemoteWindowShare* share);
    /* The rendering id of the share's stream in the renderer; 0 on failure. */
    uint64_t QuiloRemoteWindowShareAddToLocalRenderer(QuiloRemoteWindowShare* share, QuiloLocalRenderer* renderer);
    ZelBool QuiloRemoteWindowShareSetPositionInLocalRenderer(QuiloRemoteWindowShare* share,
                                                             QuiloLocalRenderer* localRenderer, int32_t x, int32_t y,
                                                             uint32_t width, uint32_t height, int64_t frameInterval);
    void QuiloRemoteWindowShareSetUserData(QuiloRemoteWindowShare* share, void* userData);
    void* QuiloRemoteWindowShareGetUserData(const QuiloRemoteWindowShare* share);
    void QuiloRemoteWindowShareSetFrameCallback(QuiloRemoteWindowShare* share,
                                                QuiloRemoteWindowShareFrameCallback callback);

#ifdef __cplusplus
}
#endif

#endif
