#ifndef CODECS_H264_ZELH264DECODERMODULE_H
#define CODECS_H264_ZELH264DECODERMODULE_H

#include "Zel/Os/ZelTypes.h"
#include "Zel/Video/Common/ZelH264Profile.h"

/* The H.264 decoder module's reference-counted start and stop; the profile and level the endpoint
   publishes come with it. */
ZelBool ZelH264DecoderModuleInitialize(void);
void ZelH264DecoderModuleUninitialize(void);
/* The number of entries of the module's start-up table. */
uint32_t ZelH264DecoderModuleGetEntryCount(void);

#endif
