#include "devices/Platform/ZelAudioPulse.h"
