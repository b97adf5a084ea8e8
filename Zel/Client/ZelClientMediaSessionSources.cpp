#include "Zel/Client/ZelClientMediaSession.h"

/* Remote source registration; local sources and their senders are in the local-sources file. */

void ZelClientMediaSessionUnregisterAllRemoteSources(ZelClientMediaSession* session)
{
    ZelMutexHold hold(&session->remoteSourcesLock);
    ZelListClear(&session->decoderLru);
    session->decoderLruCount = 0;
    ZelHashMapClear(&session->remoteSsrcs);
    ZelHashMapClear(&session->remoteSources);
}
