#ifndef ZEL_CLIENT_ZELRESOURCEMANAGERREZE_H
#define ZEL_CLIENT_ZELRESOURCEMANAGERREZE_H

#include "Zel/Client/ZelResourceManager.h"

/* Each works on a copy of the current video source configurations (the manager's, which the
   manager lock guards) and calls the owner with no manager lock held; the caller holds none either. */

/* The REZE callback registered with each camera's encoder. */
void ZelResourceManagerProcessRezeCallback(ZelResourceManager* manager, const ZelRezeRecommendation* recommendation);
/* Hands every changed operating point of the update to the source's REZE. */
void ZelResourceManagerRequestRezeUpdate(ZelResourceManager* manager,
                                         ZelVector<ZelVideoSourceConfiguration>* current,
                                         const ZelResourceUpdate* update);
/* Activates sources that become valid and keeps active ones as they run. */
void ZelResourceManagerUpdateSourceActivity(ZelResourceManager* manager,
                                            ZelVector<ZelVideoSourceConfiguration>* current,
                                            const ZelResourceUpdate* update);
/* Tells sources without a valid configuration; true when the callback ran. */
ZelBool ZelResourceManagerNotifySourceFail(ZelResourceManager* manager,
                                           ZelVector<ZelVideoSourceConfiguration>* current,
                                           const ZelResourceUpdate* update);
/* Reports what changed; true when a change was reported. */
ZelBool ZelResourceManagerUpdateSourceConfiguration(ZelResourceManager* manager,
                                                    ZelVector<ZelVideoSourceConfiguration>* current,
                                                    const ZelResourceUpdate* update, ZelBool updateCameras,
                                                    ZelBool updateOthers);
void ZelResourceManagerSendRezeOperatingPoint_(ZelResourceManager* manager,
                                               const ZelVideoSourceConfiguration* configuration);

/* A configuration other than the invalid one (0 x 0 at INT64_MAX). */
ZelBool ZelVideoSourceConfigurationIsReal(const ZelVideoSourceConfiguration* configuration);
/* Calls the source-configuration callback with the source's encoder, when there is a callback;
 * true when it did. */
ZelBool ZelResourceManagerCallSourceConfiguration(ZelResourceManager* manager, const ZelString* sourceId,
                                                  void* sourceContext,
                                                  const ZelVideoEncoderConfiguration* configuration,
                                                  void* encoder);

#endif
