#ifndef API_RENDERERS_QUILOLOCALRENDERER_H
#define API_RENDERERS_QUILOLOCALRENDERER_H

#include "Zel/Os/ZelTypes.h"

ZelBool QuiloLocalRendererModuleInitialize(void);
void QuiloLocalRendererModuleUninitialize(void);

#endif
