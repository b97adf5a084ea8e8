#include "Zel/Client/ZelClientMediaSession.h"

/* The send path and shaping. Nothing is fed to the shaper before senders exist. */

ZelBool ZelClientMediaSessionSendShaped(void*, void*, uint32_t, uint32_t)
{
    return ZEL_FALSE;
}

void ZelClientMediaSessionDropShaped(void*, void*)
{
}

void ZelClientMediaSessionOnShaperThreshold_(void*, uint32_t, uint32_t, ZelBool)
{
}
