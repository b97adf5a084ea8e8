#ifndef CODECS_H264_ZELH264DECODERMODULE_H
#define CODECS_H264_ZELH264DECODERMODULE_H

#include "Zel/Os/ZelTypes.h"

/* The H.264 decoder module's reference-counted start and stop, and the profile and level the
   endpoint publishes for the H.264 streams it handles. */
ZelBool ZelH264DecoderModuleInitialize(void);
void ZelH264DecoderModuleUninitialize(void);
/* The number of entries of the module's start-up table. */
uint32_t ZelH264DecoderModuleGetEntryCount(void);

uint32_t ZelH264GetAvcProfileIdc(void); /* 66: Baseline */
uint32_t ZelH264GetSvcProfileIdc(void); /* 83: Scalable Baseline */
uint32_t ZelH264GetLevelIdc(void);      /* 50: level 5 */

#endif
