#ifndef ZEL_CLIENT_ZELRESOURCEMANAGERUPDATE_H
#define ZEL_CLIENT_ZELRESOURCEMANAGERUPDATE_H

#include "Zel/Client/ZelResourceManagerUtilization.h"

/* Causes of a resource update, as the update log names them. */
enum
{
    ZEL_RM_ENTRY_LocalSourceAdded = 0,
    ZEL_RM_ENTRY_LocalSourceRemoved = 1,
    ZEL_RM_ENTRY_SourceUpdated = 2,
    ZEL_RM_ENTRY_SinkAdded = 3,
    ZEL_RM_ENTRY_SinkRemoved = 4,
    ZEL_RM_ENTRY_SinkUpdated = 5,
    ZEL_RM_ENTRY_SinkCountChanged = 6,
    ZEL_RM_ENTRY_ChangeBandwidth = 7,
    ZEL_RM_ENTRY_SteadyStateBandwidth = 8,
    ZEL_RM_ENTRY_RezeCallback = 9,
    ZEL_RM_ENTRY_SourceShow = 10,
    ZEL_RM_ENTRY_CpuUpdate = 11,
    ZEL_RM_ENTRY_Mixed = 12
};

/* Reacts to one input. The caller holds neither of the manager's locks. */
void ZelResourceManagerProcessUpdate(ZelResourceManager* manager, const ZelResourceManagerInput* input);
ZelBool ZelResourceManagerProcessSendBandwidthChange_(ZelResourceManager* manager, ZelBool increase,
                                                      uint32_t available);
ZelBool ZelResourceManagerProcessResourceConstraintsReconfigureCapability(ZelResourceManager* manager,
                                                                          uint32_t sendLimit);
/* Both take the manager lock themselves; entries no longer in the manager are skipped. */
ZelBool ZelResourceManagerSetResourceConstraintsForShowParams(
    ZelResourceManager* manager, const ZelVector<ZelResourceManagerSourceEntry*>* changedSources);
void ZelResourceManagerProcessRezeOperatingModeChange(ZelResourceManager* manager,
                                                      const ZelResourceManagerSourceEntry* entry,
                                                      const ZelSharedPtr* operatingMode, uint32_t width,
                                                      uint32_t height, uint32_t frameRate, uint32_t bitrate,
                                                      ZelBool resolution, ZelBool frameRateFlag, ZelBool bitrateFlag,
                                                      ZelResourceUpdate* update);
/* The send step's next format from the current one: a resolution change before a pure frame-rate
   step, the smallest change in pixels, then the frame rate nearest the target; NULL for none. */
const ZelVideoCapability* ZelResourceManagerChooseSendCandidate(const ZelVector<ZelVideoCapability>* candidates,
                                                                 const ZelVideoSourceConstraints* record,
                                                                 uint32_t width, uint32_t height,
                                                                 int64_t frameInterval, float maxFrameRate,
                                                                 ZelBool increase);
uint64_t ZelResourceManagerComputeRequiredEncodePixelRate_(ZelResourceManager* manager, const ZelString* focusId,
                                                           uint64_t pixelRate);
float ZelResourceManagerNextFrameRateStepUp_(float rate, float maximum);
float ZelResourceManagerNextFrameRateStepDown_(float rate, float maximum);
ZelBool ZelResourceManagerReportSinkConfigurations_(ZelResourceManager* manager, ZelResourceUpdate* state,
                                                   const ZelResourceUpdate* update);
ZelBool ZelResourceManagerReportSinkCount_(ZelResourceManager* manager, ZelResourceUpdate* state,
                                          const ZelResourceUpdate* update);

/* Whether the entry still belongs to the manager; the caller holds the manager lock. */
ZelBool ZelResourceManagerHasSourceEntry(const ZelResourceManager* manager, const ZelResourceManagerSourceEntry* entry);
/* A private copy of the live store, taken under the manager lock. */
ZelBool ZelResourceManagerCopyStore(ZelResourceManager* manager, ZelResourceManagerConstraints* copy);
/* Solves the subproblem bits on a store no other thread sees; no manager lock may be held, since
   the solve asks the media session. */
ZelBool ZelResourceManagerSolveCopy(ZelResourceManager* manager, ZelResourceManagerConstraints* copy, uint32_t bits,
                                    ZelResourceUpdate* update);
/* A source's candidate formats: its own ranges, expanded, or the standard formats of its aspect. */
void ZelResourceManagerGetCandidateCapabilities(const ZelResourceManagerConstraints* store,
                                                const ZelVideoSourceConstraints* record,
                                                const ZelResourceManagerConfig* config,
                                                ZelVector<ZelVideoCapability>* out);
/* Within the record's present size and frame-interval limits. */
ZelBool ZelVideoSourceConstraintsAllowsCapability(const ZelVideoSourceConstraints* record,
                                                  const ZelVideoCapability* capability);

void ZelResourceManagerLogResourceUpdate(ZelResourceManager* manager, uint32_t entryPoint);
void ZelResourceManagerLogResourceUpdateVideoSourceConfigurations(ZelResourceManager* manager);
void ZelResourceManagerLogResourceUpdateVideoSinkConfigurations(ZelResourceManager* manager);
void ZelResourceManagerLogResourceConstraints(const ZelResourceManagerConstraints* store,
                                              const ZelResourceManagerConfig* config);
void ZelResourceManagerLogVideoSourceConstraints(const ZelResourceManagerConstraints* store,
                                                 const ZelResourceManagerConfig* config);
const char* ZelResourceManagerEntryPointGetName(uint32_t entryPoint);
const char* ZelResourceManagerUsageLevelGetName(uint32_t level);

#endif
