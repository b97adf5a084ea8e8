#include "Zel/Client/ZelClientMediaSession.h"

/* Bandwidth reallocation of the periodic tick. Without senders there is nothing to divide. */

void ZelClientMediaSessionReallocateBandwidth(ZelClientMediaSession*)
{
}
