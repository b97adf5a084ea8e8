#include "Zel/Client/ZelClientMediaSession.h"

/* Source registration and the senders' part in connection changes. Until senders and receivers
   are registered here the session has none, and these walks find nothing. */

void ZelClientMediaSessionUnregisterAllLocalSources(ZelClientMediaSession* session)
{
    ZelMutexHold hold(&session->localSourcesLock);
    ZelHashMapClear(&session->localSsrcs);
    ZelHashMapClear(&session->localSources);
}

void ZelClientMediaSessionUnregisterAllRemoteSources(ZelClientMediaSession* session)
{
    ZelMutexHold hold(&session->remoteSourcesLock);
    ZelListClear(&session->decoderLru);
    session->decoderLruCount = 0;
    ZelHashMapClear(&session->remoteSsrcs);
    ZelHashMapClear(&session->remoteSources);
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
