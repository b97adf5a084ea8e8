#ifndef RENDER_ZELDIRECTXLABEL_H
#define RENDER_ZELDIRECTXLABEL_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelRectangle.h"

/* What the presenter caches for one window label: its area and text placement in back-buffer pixels and
   the resources built for them. The record's own operations never release a resource. */
typedef struct ZelDirectXLabel
{
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t textX;
    int32_t textY;
    int32_t textWidth;
    int32_t textHeight;
    ZelRectangle targetRect;
    int32_t adapter;
    void* backgroundVertices;
    void* imageVertices;
    void* imageSurface; /* the picture scaled into the area, premultiplied BGRA */
    void* imageTexture; /* the text's coverage */
    uint8_t rebuild;
    /* What the label held when it was built, so that a label changed in place is built again. */
    uint64_t contentKey;
} ZelDirectXLabel;

/* Cached resources (and a text run's font) point at a record whose first field releases it. */
typedef void (*ZelDirectXResourceRelease)(void* resource);
typedef struct ZelDirectXText
{
    void* font;
} ZelDirectXText;

ZelBool ZelDirectXLabelConstructDefault(ZelDirectXLabel* label, ZelAllocator* allocator);
ZelBool ZelDirectXLabelConstructCopy(ZelDirectXLabel* dst, const ZelDirectXLabel* src);
void ZelDirectXLabelDestruct(ZelDirectXLabel* label);
ZelBool ZelDirectXLabelAssign(ZelDirectXLabel* dst, const ZelDirectXLabel* src);
/* Releases the label's resources and marks it for rebuilding. */
void ZelDirectXRendererClearLabel(ZelDirectXLabel* label);

ZelBool ZelDirectXTextConstructDefault(ZelDirectXText* text);
ZelBool ZelDirectXTextConstructCopy(ZelDirectXText* dst, const ZelDirectXText* src);
void ZelDirectXTextDestruct(ZelDirectXText* text);
ZelBool ZelDirectXTextAssign(ZelDirectXText* dst, const ZelDirectXText* src);

typedef struct ZelDirectXRendererSurface ZelDirectXRendererSurface;
ZelDirectXRendererSurface* ZelDirectXRendererSurfaceConstructDefault(ZelDirectXRendererSurface* surface);

#endif
