#ifndef ZEL_VIDEO_COMMON_ZELVIDEOFRAMEFIFO_H
#define ZEL_VIDEO_COMMON_ZELVIDEOFRAMEFIFO_H

/* The bounded blocking FIFO of video frame handles; its log functions are "ZelFifo_ZelVideoFramePush"
   and so on. */
#include "Zel/Os/ZelFifo.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

template <>
struct ZelFifoTraits<ZelVideoFrameImpl>
{
    static const char* Name() { return "ZelVideoFrame"; }
    static const char* File() { return __FILE__; }
    static int Line() { return __LINE__; }
};
typedef ZelFifo<ZelVideoFrameImpl> ZelFifo_ZelVideoFrame;

#endif
