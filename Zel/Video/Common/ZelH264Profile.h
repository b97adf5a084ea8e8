#ifndef ZEL_VIDEO_COMMON_ZELH264PROFILE_H
#define ZEL_VIDEO_COMMON_ZELH264PROFILE_H

#include <stdint.h>

/* The H.264 profile and level numbers the video codecs are offered with. */
uint32_t ZelH264GetScalableBaselineProfile(void);
uint32_t ZelH264GetBaselineProfile(void);
uint32_t ZelH264GetLevel(void);

#endif
