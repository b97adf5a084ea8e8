#ifndef CODECS_VP9_ZELVP9CODECCOMMON_H
#define CODECS_VP9_ZELVP9CODECCOMMON_H

#include "Zel/Os/ZelTypes.h"

/* The VP9 codec common module: reference-counted; its first start starts the modules below it,
   registers the "ZelVp9CodecCommon" log category and fills the VP9 kernel table. */
ZelBool ZelVp9CodecCommonInitialize(void);
void ZelVp9CodecCommonUninitialize(void);
ZelBool ZelVp9CodecCommonInit_(void);
/* -1 while the log cannot register it. */
int ZelVp9CodecCommonGetLogCategory(void);

#endif
