/*
 * Manages the lifetime of cached label, text and surface records. Copies take over the geometry of
 * a label but none of its resources, so a resource has one owner and is released once. A copied or
 * cleared label is marked for rebuilding, and the presenter is expected to create its resources
 * anew.
 */
#include "render/ZelDirectXLabel.h"

#include "render/ZelDirectXRenderer.h"


// Serves both copy construction and assignment. The pointers in dst are overwritten without a
// release, so dst must hold no resources when this is called.
static void CopyGeometry_(ZelDirectXLabel* dst, const ZelDirectXLabel* src)
{
    dst->x = src->x;
    dst->y = src->y;
    dst->width = src->width;
    dst->height = src->height;
    dst->textX = src->textX;
    dst->textY = src->textY;
    dst->textWidth = src->textWidth;
    dst->textHeight = src->textHeight;
    dst->targetRect = src->targetRect;
    dst->adapter = src->adapter;
    dst->backgroundVertices = dst->imageVertices = dst->imageSurface = dst->imageTexture = NULL;
    dst->rebuild = 1;
    dst->contentKey = 0;
}

ZelBool ZelDirectXLabelConstructDefault(ZelDirectXLabel* label, ZelAllocator*)
{
    label->x = label->y = label->width = label->height = 0;
    label->textX = label->textY = label->textWidth = label->textHeight = 0;
    label->targetRect = {0, 0, 0, 0};
    label->adapter = 0;
    label->backgroundVertices = label->imageVertices = label->imageSurface = label->imageTexture = NULL;
    label->rebuild = 1;
    label->contentKey = 0;
    return ZEL_TRUE;
}

ZelBool ZelDirectXLabelConstructCopy(ZelDirectXLabel* dst, const ZelDirectXLabel* src)
{
    CopyGeometry_(dst, src);
    return ZEL_TRUE;
}

ZelBool ZelDirectXLabelAssign(ZelDirectXLabel* dst, const ZelDirectXLabel* src)
{
    CopyGeometry_(dst, src);
    return ZEL_TRUE;
}

void ZelDirectXRendererClearLabel(ZelDirectXLabel* label)
{
    void* resources[4] = {label->backgroundVertices, label->imageVertices, label->imageSurface, label->imageTexture};
    for (void* resource : resources)
        if (resource != NULL)
            (*static_cast<ZelDirectXResourceRelease*>(resource))(resource);
    // With the pointers cleared, a second call or a later destruct releases nothing twice.
    label->backgroundVertices = label->imageVertices = label->imageSurface = label->imageTexture = NULL;
    label->rebuild = 1;
}

void ZelDirectXLabelDestruct(ZelDirectXLabel* label)
{
    ZelDirectXRendererClearLabel(label);
}

ZelBool ZelDirectXTextConstructDefault(ZelDirectXText* text)
{
    text->font = NULL;
    return ZEL_TRUE;
}

// The source is ignored: sharing its font would make both records release it. The copy starts
// without one.
ZelBool ZelDirectXTextConstructCopy(ZelDirectXText* dst, const ZelDirectXText*)
{
    dst->font = NULL;
    return ZEL_TRUE;
}

void ZelDirectXTextDestruct(ZelDirectXText* text)
{
    if (text->font != NULL)
        (*static_cast<ZelDirectXResourceRelease*>(text->font))(text->font);
    text->font = NULL;
}

ZelBool ZelDirectXTextAssign(ZelDirectXText* dst, const ZelDirectXText*)
{
    dst->font = NULL;
    return ZEL_TRUE;
}

// Allocates nothing and so cannot fail; the surface starts with no images and a size of 0 x 0.
ZelDirectXRendererSurface* ZelDirectXRendererSurfaceConstructDefault(ZelDirectXRendererSurface* surface)
{
    surface->videoSurface = NULL;
    surface->systemSurface = NULL;
    surface->width = 0;
    surface->height = 0;
    return surface;
}
