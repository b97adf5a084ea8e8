#ifndef ZEL_VIDEO_COMMON_ZELVIDEOFRAMEPROPERTIES_H
#define ZEL_VIDEO_COMMON_ZELVIDEOFRAMEPROPERTIES_H

/* Named properties of a video frame, kept in its media frame's property store. Setters replace an
   existing value; a setter of several values sets all or none. Single getters give 0 or false for a
   missing value or one of another type; multiple getters are true only when every value is there. */
#include "Zel/Video/Common/ZelVideoFrame.h"

ZelBool ZelVideoFrameSetProperties(ZelVideoFrame* frame, size_t pixelWidth, size_t pixelHeight, uint32_t rotation,
                                   ZelBool mirrored, int32_t quality, ZelBool interpolated);
ZelBool ZelVideoFrameSetRotation(ZelVideoFrame* frame, uint32_t degrees);
ZelBool ZelVideoFrameSetRotationRelativeToApp(ZelVideoFrame* frame, uint32_t degrees);
ZelBool ZelVideoFrameSetConcealed(ZelVideoFrame* frame, ZelBool concealed);
ZelBool ZelVideoFrameSetGeneration(ZelVideoFrame* frame, uint32_t round, uint32_t rank, uint32_t size);
ZelBool ZelVideoFrameSetLayerInfo(ZelVideoFrame* frame, size_t activeSpatialLayers, size_t maxSpatialLayers,
                                  size_t temporalLayer);
/* Element index of "layers"; the vector is made when missing and grown with empty sets up to it. */
ZelBool ZelVideoFrameSetLayerProperties(ZelVideoFrame* frame, size_t index, size_t width, size_t height,
                                        ZelBool precice, double fps, uint32_t qp);
ZelBool ZelVideoFrameSetLayerConcealed(ZelVideoFrame* frame, size_t index, ZelBool concealed);

ZelBool ZelVideoFrameGetPixelAspectRatio(const ZelVideoFrame* frame, size_t* pixelWidth, size_t* pixelHeight);
uint32_t ZelVideoFrameGetRotation(const ZelVideoFrame* frame);
uint32_t ZelVideoFrameGetRotationRelativeToApp(const ZelVideoFrame* frame);
ZelBool ZelVideoFrameGetMirrored(const ZelVideoFrame* frame);
int32_t ZelVideoFrameGetQuality(const ZelVideoFrame* frame);
ZelBool ZelVideoFrameGetInterpolated(const ZelVideoFrame* frame);
ZelBool ZelVideoFrameGetConcealed(const ZelVideoFrame* frame, ZelBool* concealed);
ZelBool ZelVideoFrameGetGeneration(const ZelVideoFrame* frame, uint32_t* round, uint32_t* rank, uint32_t* size);
ZelBool ZelVideoFrameGetLayerInfo(const ZelVideoFrame* frame, size_t* activeSpatialLayers, size_t* maxSpatialLayers,
                                  size_t* temporalLayer);
/* False when "layers" is missing or has no element index. */
ZelBool ZelVideoFrameGetLayerProperties(const ZelVideoFrame* frame, size_t index, size_t* width, size_t* height,
                                        ZelBool* precice, double* fps, uint32_t* qp);
ZelBool ZelVideoFrameGetLayerConcealed(const ZelVideoFrame* frame, size_t index, ZelBool* concealed);

#endif
