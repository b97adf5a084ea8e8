#ifndef CODECS_PLUGINS_ZELVIDEOPLUGINSTANDINS_H
#define CODECS_PLUGINS_ZELVIDEOPLUGINSTANDINS_H

#include "codecs/ZelMediaPlugIn.h"

/* The VP9 SVC encoder plug-in until it is built: its table exists so that the codec lists are whole,
   but opens no instance. */
const ZelMediaEncoderOps* ZelVp9SvcEncoderPlugInGetOps(void);

#endif
