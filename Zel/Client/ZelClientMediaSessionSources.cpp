#include "Zel/Client/ZelClientMediaSession.h"

/* Local source registration and the senders' part in connection changes. Until senders are
   registered here the session has none, and these walks find nothing. */

void ZelClientMediaSessionUnregisterAllLocalSources(ZelClientMediaSession* session)
{
    ZelMutexHold hold(&session->localSourcesLock);
    ZelHashMapClear(&session->localSsrcs);
    ZelHashMapClear(&session->localSources);
}

void ZelClientMediaSessionCollectSenders_(ZelClientMediaSession* session, ZelVector<ZelClientSender*>* senders)
{
    ZelMutexHold hold(&session->localSourcesLock);
    ZelVectorClear(senders);
}

void ZelClientMediaSessionReleaseSenders_(ZelClientMediaSession*, ZelVector<ZelClientSender*>* senders)
{
    ZelVectorClear(senders);
}

void ZelClientMediaSessionMoveSender_(ZelClientMediaSession*, ZelClientSender*)
{
}

void ZelClientMediaSessionStopSender(ZelClientMediaSession*, ZelClientSender*)
{
}
