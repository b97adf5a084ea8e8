#ifndef API_RENDERERS_QUILOLOCALRENDERER_H
#define API_RENDERERS_QUILOLOCALRENDERER_H

#include "Zel/Os/ZelString.h"
#include "api/include/quilo/QuiloDevice.h"

ZelBool QuiloLocalRendererModuleInitialize(void);
void QuiloLocalRendererModuleUninitialize(void);

/* A top-level window named name on the monitor; sized unless width and height are 0. The two
   percentages shape the tile layout. */
QuiloLocalRenderer* QuiloLocalRendererConstruct(QuiloLocalRenderer* renderer,
                                                const QuiloLocalMonitor* monitor, const char* name,
                                                uint32_t width, uint32_t height, uint32_t mainPercentage,
                                                uint32_t tilePercentage, ZelAllocator* allocator);
QuiloLocalRenderer* QuiloLocalRendererConstructFromViewId(QuiloLocalRenderer* renderer, const void* viewId,
                                                          int32_t x, int32_t y, uint32_t width,
                                                          uint32_t height, uint32_t mainPercentage,
                                                          uint32_t tilePercentage, ZelAllocator* allocator);
/* Named by its own address, carrying value. */
QuiloLocalRenderer* QuiloLocalRendererConstructWithoutWindow(QuiloLocalRenderer* renderer, uint32_t value,
                                                             ZelAllocator* allocator);
const ZelString* QuiloLocalRendererGetName(const QuiloLocalRenderer* renderer);
void QuiloLocalRendererSetAdvancedSelected(QuiloLocalRenderer* renderer, ZelBool selected);
ZelBool QuiloLocalRendererPause(QuiloLocalRenderer* renderer);
ZelBool QuiloLocalRendererResume(QuiloLocalRenderer* renderer);
ZelBool QuiloLocalRendererSetDebug(QuiloLocalRenderer* renderer, ZelBool on);

#endif
