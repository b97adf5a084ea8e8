/* The voice detector's parameter file from arbitrary bytes: every token is read with its bound,
   and nothing is written outside the detector. */
#include "audio/ZelAudioVadInternal.h"

#include <stdio.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (file == NULL)
        return 0;
    ZelAudioVadInternal vad;
    ZelAudioVadInternalConstruct(&vad, 16000, 128, 15, ZelAllocatorGetDefault());
    for (int i = 0; i < 1000 && !feof(file) && !ferror(file); ++i)
        ZelAudioVadInternalReadParameter(&vad, file);
    fclose(file);
    ZelAudioVadInternalDestruct(&vad);
    return 0;
}
