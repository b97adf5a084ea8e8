#ifndef API_RECORDS_QUILOVIDEOCAPABILITYCONVERT_H
#define API_RECORDS_QUILOVIDEOCAPABILITYCONVERT_H

/* Between the capturer's capability records and the public ones: a public range's begin is the
   capturer's maximum interval (its longest) and its end the minimum; formats map code for code. */

#include "api/include/quilo/QuiloVideoCapability.h"
#include "devices/ZelVideoCapturer.h"

/* NULL with nothing left allocated when memory runs out. */
QuiloVideoCapability*
QuiloVideoCapabilityConstructFromCapturer_(QuiloVideoCapability* capability,
                                           const ZelVideoCapturerCapability* capturerCapability,
                                           ZelAllocator* allocator);
/* Appends one public capability per capturer capability, in order. One that cannot be built or
   appended is left out, and the result is then false. */
ZelBool
ZelVector_QuiloVideoCapabilityFromCapturer_(ZelVector_QuiloVideoCapability* capabilities,
                                            const ZelVector<ZelVideoCapturerCapability>* capturerCapabilities,
                                            ZelAllocator* allocator);
/* The reverse, for an application-fed camera; each capability's ranges come out in the capturer's
   list order. Same rule for what cannot be built. */
ZelBool
ZelVector_ZelVideoCapturerCapabilityFromPublic_(ZelVector<ZelVideoCapturerCapability>* capturerCapabilities,
                                                const ZelVector_QuiloVideoCapability* capabilities,
                                                ZelAllocator* allocator);
/* Sorts [first, last) ascending by begin, then by end. */
void QuiloVideoFrameIntervalRangeSort_(QuiloVideoCapabilityRange* first, QuiloVideoCapabilityRange* last);

#endif
