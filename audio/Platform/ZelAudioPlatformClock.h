#ifndef AUDIO_PLATFORM_ZELAUDIOPLATFORMCLOCK_H
#define AUDIO_PLATFORM_ZELAUDIOPLATFORMCLOCK_H

#include "Zel/Os/ZelTypes.h"

/* The performance counter in nanoseconds, the clock of arrival, fill and mix times. */
ZelTime ZelAudioPlatformGetPerformanceCounter(void);

/* Tests step time themselves; NULL restores the monotonic clock. */
typedef ZelTime (*ZelAudioPlatformClockFunction)(void);
void ZelAudioPlatformSetClock(ZelAudioPlatformClockFunction clock);

#endif
