#ifndef API_QUILOVIDEOSOURCEINFO_H
#define API_QUILOVIDEOSOURCEINFO_H

/* The default source and encode descriptions of a local camera: what a camera asks the resource
   manager about when it chooses its capture, and what the endpoint sizes this machine by. */

#include "Zel/Client/ZelVideoSourceConfiguration.h"
#include "Zel/Client/ZelVideoSourceConstraints.h"

/* 720 lines at most, 30 frames a second, preference 1. */
ZelVideoSourceConstraints* QuiloVideoSourceInfoConstructDefault(ZelVideoSourceConstraints* info,
                                                                ZelAllocator* allocator);
/* An empty operating point: empty source id, zero size and interval, no operating mode, one encoder
   thread. */
ZelVideoSourceConfiguration* QuiloVideoEncodeInfoConstructDefault(ZelVideoSourceConfiguration* info,
                                                                  ZelAllocator* allocator);

#endif
