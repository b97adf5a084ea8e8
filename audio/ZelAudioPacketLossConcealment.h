#ifndef AUDIO_ZELAUDIOPACKETLOSSCONCEALMENT_H
#define AUDIO_ZELAUDIOPACKETLOSSCONCEALMENT_H

#include "Zel/Os/ZelAllocator.h"

/* Replaces a lost 16-bit mono frame by the previous one played backwards and cross-fades back
   into real audio with a quarter sine. */
typedef struct ZelAudioPacketLossConcealment
{
    ZelAllocator* allocator;
    uint32_t frameLength; /* samples */
    int16_t* history;     /* the last frame */
    float* fade;
    ZelBool concealed; /* the previous call concealed a loss */
} ZelAudioPacketLossConcealment;

/* Mono only. */
ZelAudioPacketLossConcealment* ZelAudioPacketLossConcealmentConstruct(ZelAudioPacketLossConcealment* plc,
                                                                      uint32_t sampleRate, uint32_t frameMs,
                                                                      uint32_t channels, ZelAllocator* allocator);
void ZelAudioPacketLossConcealmentDestruct(ZelAudioPacketLossConcealment* plc);
ZelBool ZelAudioPacketLossConcealmentAllocateMemory(ZelAudioPacketLossConcealment* plc);
void ZelAudioPacketLossConcealmentReset(ZelAudioPacketLossConcealment* plc);
/* samples holds one frame; on a loss its content is replaced. */
ZelBool ZelAudioPacketLossConcealmentProcessAudio(ZelAudioPacketLossConcealment* plc, int16_t* samples, ZelBool lost);

#endif
