#ifndef ZEL_VIDEO_COMMON_ZELH264PROFILE_H
#define ZEL_VIDEO_COMMON_ZELH264PROFILE_H

#include <stdint.h>

/* The profile_idc and level_idc of the H.264 streams the system handles, which the endpoint
   publishes when it registers its codecs. */
uint32_t ZelH264GetAvcProfileIdc(void); /* 66: Baseline */
uint32_t ZelH264GetSvcProfileIdc(void); /* 83: Scalable Baseline */
uint32_t ZelH264GetLevelIdc(void);      /* 50: level 5 */

#endif
