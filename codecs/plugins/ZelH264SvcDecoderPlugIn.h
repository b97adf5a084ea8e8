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

/* The decoding loop mode (0 single loop, 1 multiple loops at TL0 and IDR pictures, 2 always; false refuses
   another) and the interpolation type that decoders built from now on give their core: 1 and 0. */
ZelBool ZelH264SvcDecoderPlugInSetDecLoopMode(uint32_t mode);
uint32_t ZelH264SvcDecoderPlugInGetDecLoopMode(void);
void ZelH264SvcDecoderPlugInSetInterpolationType(uint32_t type);
uint32_t ZelH264SvcDecoderPlugInGetInterpolationType(void);

/* Records what the decoder decodes and decides, one event a call (ZelVideoDecoderPlugIn.h), starting with
   its configuration; NULL stops. For finding faults in the field: the engine installs none. */
typedef void (*ZelVideoDecoderRecordWriter)(void* context, const uint8_t* bytes, uint32_t size);
void ZelH264SvcDecoderPlugInSetRecordWriter(ZelMediaDecoder* decoder, ZelVideoDecoderRecordWriter writer,
                                            void* context);

#endif
