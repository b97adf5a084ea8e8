#ifndef RENDER_ZELUI_H
#define RENDER_ZELUI_H

#include "Zel/Os/ZelTypes.h"

/* The user-interface library module: windows, renderer windows, screen, desktop and window capture. */
ZelBool ZelUiInitialize(void);
void ZelUiUninitialize(void);

#endif
