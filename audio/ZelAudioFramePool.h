#ifndef AUDIO_ZELAUDIOFRAMEPOOL_H
#define AUDIO_ZELAUDIOFRAMEPOOL_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "audio/ZelAudioFrame.h"

/* A node of the circular recycling lists of the pool and the factory. */
typedef struct ZelAudioFrameNode
{
    struct ZelAudioFrameNode* previous;
    struct ZelAudioFrameNode* next;
    ZelAudioFrame* frame; /* a handle of its own, from the list's allocator */
} ZelAudioFrameNode;

/* Hands out frames of any shape by re-shaping, round-robin, the ones no caller holds any more. */
typedef struct ZelAudioFramePool
{
    ZelAllocator* allocator;
    ZelMutex lock;
    ZelString name;
    uint32_t maximumCapacity;
    uint32_t numberOfFrames;
    ZelAudioFrameNode* cursor; /* NULL while the list is empty */
    ZelAudioFrameNode* head;
} ZelAudioFramePool;

ZelAudioFramePool* ZelAudioFramePoolConstruct(ZelAudioFramePool* pool, uint32_t maximumCapacity,
                                              ZelAllocator* allocator);
/* Same capacity and allocator, no frames. */
ZelAudioFramePool* ZelAudioFramePoolConstructCopy(ZelAudioFramePool* pool, const ZelAudioFramePool* other);
void ZelAudioFramePoolDestruct(ZelAudioFramePool* pool);
ZelBool ZelAudioFramePoolSetName(ZelAudioFramePool* pool, const char* name);
/* A new reference in the caller's handle; the samples are whatever the recycled buffer held. */
ZelAudioFrame* ZelAudioFramePoolConstructEmptyFrame(ZelAudioFramePool* pool, ZelAudioFrame* frame,
                                                    uint32_t numberOfSamples, uint32_t sampleRate,
                                                    uint32_t numberOfChannels, const ZelMediaFormat* format);

/* List helpers shared with the factory. */
ZelAudioFrameNode* ZelAudioFrameNodeInsertBefore_(ZelAudioFrameNode** head, ZelAudioFrameNode* position,
                                                  ZelAudioFrame* frame, ZelAllocator* allocator);
ZelAudioFrameNode* ZelAudioFrameNodeUnlink_(ZelAudioFrameNode** head, ZelAudioFrameNode* node,
                                            ZelAllocator* allocator);
void ZelAudioFrameHandleDelete_(ZelAudioFrame* frame, ZelAllocator* allocator);

#endif
