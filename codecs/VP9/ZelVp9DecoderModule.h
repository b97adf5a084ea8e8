#ifndef CODECS_VP9_ZELVP9DECODERMODULE_H
#define CODECS_VP9_ZELVP9DECODERMODULE_H

#include "Zel/Os/ZelTypes.h"

/* Reference-counted module units. The VP9 common unit starts the base, log and OS services and
   registers "ZelVp9Common"; the decoder unit starts what decoding needs and registers "ZelVp9Decoder". */
ZelBool ZelVp9CommonInitialize(void);
void ZelVp9CommonUninitialize(void);
/* -1 while the log cannot register it. */
int ZelVp9CommonGetLogCategory(void);

ZelBool ZelVp9DecoderModuleInitialize(void);
void ZelVp9DecoderModuleUninitialize(void);

#endif
