#ifndef RENDER_PLATFORM_ZELLABELRASTER_H
#define RENDER_PLATFORM_ZELLABELRASTER_H

#include "render/ZelDirectXRenderer.h"

/* Blends a window's labels over a BGRA back buffer: background, picture and text. Laid-out labels are
   cached per device and rebuilt when a label or the back-buffer size changes. */
ZelBool dxRenderLabels(ZelDirectXRendererDevice* device, ZelWindow* window, char* pixels, uint32_t pitch,
                           uint32_t width, uint32_t height);
void ZelLabelRasterCacheDestruct(ZelDirectXRendererDevice* device);

#endif
