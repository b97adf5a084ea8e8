#ifndef ZEL_CLIENT_ZELVIDEOSOURCECONFIGURATION_H
#define ZEL_CLIENT_ZELVIDEOSOURCECONFIGURATION_H

#include "Zel/Client/ZelResourceManagerConstraints.h"

typedef struct ZelResourceManager ZelResourceManager;

/* How one local video source is captured and encoded. */
typedef struct ZelVideoSourceConfiguration
{
    ZelString sourceId;
    uint32_t width; /* the capture size, not the cropped one */
    uint32_t height;
    int64_t frameInterval; /* ns */
    ZelSharedPtr operatingMode; /* ZelVideoOperatingMode */
    uint32_t encoderThreads;
    uint32_t maxBitrate;
    uint32_t minBitrate;
    ZelBool valid;
    void* sourceContext;
} ZelVideoSourceConfiguration;

ZelVideoSourceConfiguration* ZelVideoSourceConfigurationConstructCopy(ZelVideoSourceConfiguration* config,
                                                                      const ZelVideoSourceConfiguration* other);
ZelVideoSourceConfiguration* ZelVideoSourceConfigurationAssign(ZelVideoSourceConfiguration* config,
                                                               const ZelVideoSourceConfiguration* other);
void ZelVideoSourceConfigurationDestruct(ZelVideoSourceConfiguration* config);

template <>
struct ZelElementTraits<ZelVideoSourceConfiguration>
    : ZelRecordElementTraits<ZelVideoSourceConfiguration, ZelVideoSourceConfigurationConstructCopy,
                             ZelVideoSourceConfigurationAssign, ZelVideoSourceConfigurationDestruct>
{
};

/* The standard formats of the source's aspect: 4:3, 1:1, else 16:9. */
const ZelVector<ZelVideoCapability>* ZelResourceManagerConstraintsGetDefaultCapabilities(
    const ZelResourceManagerConstraints* store, const ZelVideoSourceConstraints* source);
/* Encoder threads for a size on the processor. */
uint32_t ZelResourceManagerComputeNumEncoderThreads_(uint32_t width, uint32_t height, const ZelProcessor* processor);

/* Appends one configuration per source of the store, in its order, sharing the encode pixel
   rate by weight. True when every source got a valid one. Without a manager every source takes
   the scored choice; with one, sources that are not camera video take the first valid format. */
ZelBool ZelResourceManagerProcessVideoSourceConstraints(ZelResourceManager* manager,
                                                        const ZelResourceManagerConstraints* store,
                                                        const ZelResourceManagerConfig* config,
                                                        uint64_t encodePixelRate,
                                                        ZelVector<ZelVideoSourceConfiguration>* out);

#endif
