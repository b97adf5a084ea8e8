#ifndef MODEL_SESSION_ZELSESSIONDESCRIPTION_H
#define MODEL_SESSION_ZELSESSIONDESCRIPTION_H

#include "Zel/Ice/ZelConnection.h"
#include "model/source/ZelSource.h"

/* One side of a media session: the sources it offers, the connections it proposes, the info
   strings it advertises and a few session-wide settings. A list counts only while its presence
   flag is set. Sources are identified by id, connections by their number; only the first entry
   of an identity is ever looked at. */
typedef struct ZelSessionDescription
{
    ZelVector<ZelSource> sources;
    uint8_t hasSources;
    ZelVector<ZelConnection> connections;
    uint8_t hasConnections;
    ZelVector<ZelString> info;
    uint8_t hasInfo;
    int32_t bandwidth;
    uint8_t isFocus;
    uint8_t showOnRequest;
    uint8_t iceRestartSupported;
} ZelSessionDescription;

ZelSessionDescription* ZelSessionDescriptionConstruct(ZelSessionDescription* description,
                                                      ZelAllocator* allocator);
/* A NULL or empty list leaves its flag 0. NULL, nothing left to destroy, when a copy fails. */
ZelSessionDescription* ZelSessionDescriptionConstructWithMedia(ZelSessionDescription* description,
                                                               const ZelVector<ZelSource>* sources,
                                                               const ZelVector<ZelConnection>* connections,
                                                               int32_t bandwidth, ZelBool isFocus,
                                                               ZelAllocator* allocator);
ZelSessionDescription* ZelSessionDescriptionConstructCopy(ZelSessionDescription* description,
                                                          const ZelSessionDescription* other);
/* On failure the lists already assigned keep their new contents; the description stays valid. */
ZelSessionDescription* ZelSessionDescriptionAssign(ZelSessionDescription* description,
                                                   const ZelSessionDescription* other);
void ZelSessionDescriptionDestruct(ZelSessionDescription* description);
void ZelSessionDescriptionSwap(ZelSessionDescription* a, ZelSessionDescription* b);

/* The other's entries come first and replace those of the same identity; the remaining old
   entries follow in their order. The allocator is not needed: the old entries move aside
   without copying. An entry whose copy fails is left out. */
ZelBool ZelSessionDescriptionMerge(ZelSessionDescription* description, const ZelSessionDescription* other,
                                   ZelAllocator* allocator);
/* Appends the other's entries of identities not yet present; true when one was appended.
   The connections' flag is left as it is. */
ZelBool ZelSessionDescriptionAddMissing(ZelSessionDescription* description,
                                        const ZelSessionDescription* other);
/* Erases the first entry of each of the other's identities; flags stay as they are. */
ZelBool ZelSessionDescriptionRemove(ZelSessionDescription* description, const ZelSessionDescription* other);
/* Makes current equal to next in sources and connections and appends the difference to the
   six out-lists (an identity in both is reported modified, changed or not). */
ZelBool ZelSessionDescriptionUpdate(ZelSessionDescription* current, const ZelSessionDescription* next,
                                    ZelVector<ZelSource>* addedSources, ZelVector<ZelSource>* removedSources,
                                    ZelVector<ZelSource>* modifiedSources,
                                    ZelVector<ZelConnection>* addedConnections,
                                    ZelVector<ZelConnection>* removedConnections,
                                    ZelVector<ZelConnection>* modifiedConnections);

#endif
