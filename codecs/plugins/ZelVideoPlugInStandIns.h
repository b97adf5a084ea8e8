#ifndef CODECS_PLUGINS_ZELVIDEOPLUGINSTANDINS_H
#define CODECS_PLUGINS_ZELVIDEOPLUGINSTANDINS_H

#include "codecs/ZelMediaPlugIn.h"

/* The H.264 SVC and VP9 SVC plug-ins until they are built: their modules start, and their tables exist so that the
   codec lists are whole, but open no instance. */
ZelBool ZelVp9SvcPlugInsInitialize(void);
void ZelVp9SvcPlugInsUninitialize(void);
ZelBool ZelH264SvcPlugInsInitialize(void);
void ZelH264SvcPlugInsUninitialize(void);

const ZelMediaEncoderOps* ZelH264SvcEncoderPlugInGetOps(void);
const ZelMediaDecoderOps* ZelH264SvcDecoderPlugInGetOps(void);
const ZelMediaEncoderOps* ZelVp9SvcEncoderPlugInGetOps(void);
const ZelMediaDecoderOps* ZelVp9SvcDecoderPlugInGetOps(void);

#endif
