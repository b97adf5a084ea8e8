#ifndef CODECS_PLUGINS_ZELVP9SVCDECODERPLUGIN_H
#define CODECS_PLUGINS_ZELVP9SVCDECODERPLUGIN_H

#include "codecs/ZelMediaPlugIn.h"

/* The VP9 decoder plug-in of "preVP9": packets with the VP9 payload descriptor into displayed frames,
   each frame decoded only once the pictures it references were, and the start of the VP9 plug-ins'
   module. */

ZelBool ZelVp9SvcPlugInsInitialize(void);
void ZelVp9SvcPlugInsUninitialize(void);
int ZelVp9SvcEncoderPlugInGetLogCategory(void);
int ZelVp9SvcDecoderPlugInGetLogCategory(void);
int ZelVp9SvcDecoderPlugInNackGetLogCategory(void);

const ZelMediaDecoderOps* ZelVp9SvcDecoderPlugInGetOps(void);

/* One record for every VP9 decoder; the engine keeps the defaults. */
typedef struct ZelVideoDecoderSettings ZelVideoDecoderSettings;
const ZelVideoDecoderSettings* ZelVp9SvcDecoderPlugInGetSettings(void);
void ZelVp9SvcDecoderPlugInSetSettings(const ZelVideoDecoderSettings* settings);

#endif
