#ifndef ZEL_RTP_ZELRTPDELAYWINDOW_H
#define ZEL_RTP_ZELRTPDELAYWINDOW_H

#include "Zel/Os/ZelAllocator.h"

/* The last `capacity` delay samples (ns) and the largest seen since the last reset. */
typedef struct ZelRtpDelayWindow
{
    ZelAllocator* allocator;
    uint32_t capacity;
    uint32_t count;
    uint32_t next;
    int64_t* samples;
    int64_t largest;
} ZelRtpDelayWindow;

ZelRtpDelayWindow* ZelRtpDelayWindowConstruct(ZelRtpDelayWindow* window, uint32_t capacity,
                                              ZelAllocator* allocator);
ZelRtpDelayWindow* ZelRtpDelayWindowConstructCopy(ZelRtpDelayWindow* window, const ZelRtpDelayWindow* source);
/* Unchanged when the ring cannot be allocated. */
ZelRtpDelayWindow* ZelRtpDelayWindowAssign(ZelRtpDelayWindow* window, const ZelRtpDelayWindow* source);
void ZelRtpDelayWindowDestruct(ZelRtpDelayWindow* window);
void ZelRtpDelayWindowAdd(ZelRtpDelayWindow* window, int64_t sample);
uint32_t ZelRtpDelayWindowGetCount(const ZelRtpDelayWindow* window);
uint32_t ZelRtpDelayWindowGetCapacity(const ZelRtpDelayWindow* window);
int64_t ZelRtpDelayWindowGetSample(const ZelRtpDelayWindow* window, uint32_t index);
/* Over the samples held, as unsigned numbers; 0 when empty. */
int64_t ZelRtpDelayWindowGetMean(const ZelRtpDelayWindow* window);
int64_t ZelRtpDelayWindowGetMax(const ZelRtpDelayWindow* window);
void ZelRtpDelayWindowReset(ZelRtpDelayWindow* window);

#endif
