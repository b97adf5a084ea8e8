#ifndef CODECS_PLUGINS_ZELL16PLUGIN_H
#define CODECS_PLUGINS_ZELL16PLUGIN_H

#include "Zel/Os/ZelTypes.h"

/* A plug-in module without a codec: it only registers its log categories. */
ZelBool ZelL16PlugInInitialize(void);
void ZelL16PlugInUninitialize(void);

#endif
