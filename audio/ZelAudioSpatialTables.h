#ifndef AUDIO_ZELAUDIOSPATIALTABLES_H
#define AUDIO_ZELAUDIOSPATIALTABLES_H

#include "Zel/Os/ZelTypes.h"

/* Head-related impulse responses, generated at build time from measurements. Entry
   (azimuth index + 16 * rate index) * 7 + elevation index, for the azimuths -80 ... 80, the
   elevations -45 ... 90 and the rates 32000, 44100, 48000 Hz (146, 200, 218 taps). NULL past 335. */
const float* ZelAudioSpatialTablesGetResponse(uint32_t entry, ZelBool right);

#endif
