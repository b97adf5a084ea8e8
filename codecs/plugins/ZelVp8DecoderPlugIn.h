#ifndef CODECS_PLUGINS_ZELVP8DECODERPLUGIN_H
#define CODECS_PLUGINS_ZELVP8DECODERPLUGIN_H

#include "codecs/ZelMediaPlugIn.h"

/* The VP8 decoder plug-in: RFC 7741 packets into displayed frames, with retransmission requests for
   the packets worth repairing. Its module starts with the encoder's (ZelVp8EncoderPlugIn.h). */

int ZelVp8DecoderPlugInGetLogCategory(void);
int ZelVp8DecoderPlugInNackGetLogCategory(void);

const ZelMediaDecoderOps* ZelVp8DecoderPlugInGetOps(void);

/* One record for every VP8 decoder; the engine keeps the defaults. */
typedef struct ZelVideoDecoderSettings ZelVideoDecoderSettings;
const ZelVideoDecoderSettings* ZelVp8DecoderPlugInGetSettings(void);
void ZelVp8DecoderPlugInSetSettings(const ZelVideoDecoderSettings* settings);

#endif
