#ifndef AUDIO_ZELAUDIOFRAMERING_H
#define AUDIO_ZELAUDIOFRAMERING_H

#include "Zel/Os/ZelFifo.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "audio/ZelAudioFrame.h"

#include <atomic>

/* Lock-free ring between one producer and one consumer; holds at most capacity - 1 frames. */
typedef struct ZelAudioFrameRing
{
    ZelAllocator* allocator;
    std::atomic<uint32_t> readIndex;  /* written by the consumer only */
    std::atomic<uint32_t> writeIndex; /* written by the producer only */
    ZelAudioFrame* slots;
    ZelAudioFrame lastPopped;
    uint32_t capacity;
    ZelString name;
} ZelAudioFrameRing;

/* NULL for capacity 0. */
ZelAudioFrameRing* ZelAudioFrameRingConstruct(ZelAudioFrameRing* ring, uint32_t capacity, const char* name,
                                              ZelAllocator* allocator);
void ZelAudioFrameRingDestruct(ZelAudioFrameRing* ring);
/* True with full set when there is no room; false only when the frame could not be stored. */
ZelBool ZelAudioFrameRingPush(ZelAudioFrameRing* ring, const ZelAudioFrame* frame, ZelBool* full);
/* The ring's own handle of the popped frame, valid until the next pop; NULL when empty or failed. */
ZelAudioFrame* ZelAudioFrameRingPop(ZelAudioFrameRing* ring, ZelBool* empty);
ZelAudioFrame* ZelAudioFrameRingFront(ZelAudioFrameRing* ring, ZelBool* empty);
ZelAudioFrame* ZelAudioFrameRingBack(ZelAudioFrameRing* ring, ZelBool* empty);
uint32_t ZelAudioFrameRingGetSize(const ZelAudioFrameRing* ring);
ZelBool ZelAudioFrameRingIsEmpty(const ZelAudioFrameRing* ring);

/* The blocking FIFO and the vector of audio frames: the core containers over frame handles. */
template <>
struct ZelFifoTraits<ZelAudioFrameImpl>
{
    static const char* Name() { return "ZelAudioFrame"; }
    static const char* File() { return __FILE__; }
    static int Line() { return __LINE__; }
};
typedef ZelFifo<ZelAudioFrameImpl> ZelFifo_ZelAudioFrame;
typedef ZelVector<ZelAudioFrame> ZelVector_ZelAudioFrame;

#endif
