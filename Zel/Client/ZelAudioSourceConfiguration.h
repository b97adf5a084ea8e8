#ifndef ZEL_CLIENT_ZELAUDIOSOURCECONFIGURATION_H
#define ZEL_CLIENT_ZELAUDIOSOURCECONFIGURATION_H

#include "Zel/Client/ZelResourceManagerConstraints.h"

typedef struct ZelAudioSourceConfiguration
{
    uint32_t samplingRate;
    uint32_t packetInterval;
    uint32_t channels;
    uint32_t bitsPerSample;
    void* sourceContext;
} ZelAudioSourceConfiguration;

/* Appends the best capability of every audio source that has a valid one; the encode rate is
   not spent. Always true. */
ZelBool ZelResourceManagerProcessAudioSourceConstraints(const ZelResourceManagerConstraints* store,
                                                        const ZelResourceManagerConfig* config,
                                                        uint64_t audioEncodeRate,
                                                        ZelVector<ZelAudioSourceConfiguration>* out);

#endif
