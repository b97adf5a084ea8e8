#ifndef CODECS_PLUGINS_ZELH264SVCDECODERPLUGIN_H
#define CODECS_PLUGINS_ZELH264SVCDECODERPLUGIN_H

#include "codecs/ZelMediaPlugIn.h"

/* The H.264 decoder plug-in of "H264-SVC" and "H264": single NAL unit, STAP-A (with PACSI) and FU-A
   packets into displayed frames. Its module starts with the encoder's (ZelH264SvcEncoderPlugIn.h). */

const ZelMediaDecoderOps* ZelH264SvcDecoderPlugInGetOps(void);

/* One record for every H.264 decoder; the engine keeps the defaults. */
typedef struct ZelVideoDecoderSettings ZelVideoDecoderSettings;
const ZelVideoDecoderSettings* ZelH264SvcDecoderPlugInGetSettings(void);
void ZelH264SvcDecoderPlugInSetSettings(const ZelVideoDecoderSettings* settings);

#endif
