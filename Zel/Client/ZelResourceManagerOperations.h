#ifndef ZEL_CLIENT_ZELRESOURCEMANAGEROPERATIONS_H
#define ZEL_CLIENT_ZELRESOURCEMANAGEROPERATIONS_H

#include "Zel/Client/ZelResourceManager.h"

/* What the media session, the call and the room tell the manager. None calls out while holding a
   manager lock, so callers may hold their own lock; callbacks may come back on the calling thread.
   The constraint operations return false at once on a disabled manager. */
ZelBool ZelResourceManagerAddVideoSourceConstraints(ZelResourceManager* manager,
                                                    const ZelVideoSourceConstraints* constraints,
                                                    const ZelResourceManagerSourceEntry* entry);
ZelBool ZelResourceManagerUpdateVideoSourceConstraints(ZelResourceManager* manager,
                                                       const ZelVideoSourceConstraints* constraints,
                                                       const ZelString* sourceId);
ZelBool ZelResourceManagerRemoveVideoSourceConstraints(ZelResourceManager* manager, const ZelString* sourceId);
ZelBool ZelResourceManagerUpdateVideoSinkConstraints(ZelResourceManager* manager, const ZelVideoSinkConstraints* sink);
ZelBool ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(ZelResourceManager* manager);
/* Returns once a running callback of the sink has left; do not call it from under a lock that
   the sink callback takes. */
ZelBool ZelResourceManagerRemoveVideoSinkConstraints(ZelResourceManager* manager, const ZelVideoSinkTarget* target);
ZelBool ZelResourceManagerSetMaxSinkCount(ZelResourceManager* manager, uint32_t count);
ZelBool ZelResourceManagerClearMaxSinkCount(ZelResourceManager* manager);

void ZelResourceManagerSetEncoderCreated(ZelResourceManager* manager, const ZelString* sourceId, void* encoder);
void ZelResourceManagerSetEncoderDestroyed(ZelResourceManager* manager, const ZelString* sourceId, void* encoder);
/* The media session's answer to the show parameters. */
uint32_t ZelResourceManagerSetSourceShow(ZelResourceManager* manager, const ZelString* sourceId,
                                         const ZelShowParameters* parameters);
void ZelResourceManagerSetSourceHide(ZelResourceManager* manager, const ZelString* sourceId);

/* A camera's starting configuration from the CPU score alone. */
ZelBool ZelResourceManagerComputeIdealVideoSourceConfiguration(ZelVideoSourceConfiguration* out,
                                                               const ZelVideoSourceConstraints* constraints,
                                                               const ZelResourceManagerConfig* config, float cpuShare,
                                                               uint64_t* encodePixelRate, ZelAllocator* allocator);
/* The encode pixel rate this machine's processor allows one source at cpuBudget percent (clamped to
   0..100), as one allocation pass; encodeInfo receives the operating point the pass grants. */
ZelBool ZelResourceManagerComputeMaxEncodePixelRate(ZelVideoSourceConfiguration* encodeInfo,
                                                    const ZelVideoSourceConstraints* sourceInfo,
                                                    const ZelResourceManagerConfig* config, float cpuBudget,
                                                    uint64_t* result, ZelAllocator* allocator);

/* The allowed REZE operating points of a source record. */
void ZelResourceManagerGetRezeOperatingPoints(const ZelResourceManagerConstraints* store,
                                              const ZelVideoSourceConstraints* record,
                                              const ZelResourceManagerConfig* config,
                                              ZelVector<ZelVideoResolutionAndRate>* out);
void ZelResourceManagerSetupReze_(ZelResourceManager* manager, const ZelString* sourceId, ZelRezeCallback callback,
                                  void* encoder);

#endif
