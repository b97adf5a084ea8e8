#ifndef ZEL_CLIENT_ZELRESOURCEMANAGERUTILIZATION_H
#define ZEL_CLIENT_ZELRESOURCEMANAGERUTILIZATION_H

#include "Zel/Client/ZelResourceManager.h"

/* Presence bits of an input. */
enum
{
    ZEL_RMINPUT_BIT_Cpu = 0,
    ZEL_RMINPUT_BIT_SendBandwidth = 1,
    ZEL_RMINPUT_BIT_ReceiveBandwidth = 2,
    ZEL_RMINPUT_BIT_Show = 3,
    ZEL_RMINPUT_BIT_Periodic = 5,
    ZEL_RMINPUT_BIT_Reze = 8
};

/* One input to the update processing. */
typedef struct ZelResourceManagerInput
{
    uint32_t previousCpuUsage;
    uint32_t cpuUsage;
    uint32_t sendUsage;
    uint32_t sendAvailable;
    uint32_t sendLevel;
    uint32_t receiveUsage;
    uint32_t receiveAvailable;
    uint32_t receiveLevel;
    ZelVector<ZelResourceManagerSourceEntry*> changedSources;
    ZelResourceManagerSourceEntry* rezeSource;
    uint32_t rezeWidth;
    uint32_t rezeHeight;
    uint32_t rezeFrameRate;
    uint32_t rezeBitrate;
    ZelSharedPtr rezeOperatingMode; /* ZelVideoOperatingMode, or empty */
    ZelBool rezeResolution;
    ZelBool rezeFrameRateFlag;
    ZelBool rezeBitrateFlag;
    ZelBitVector presence;
} ZelResourceManagerInput;

ZelResourceManagerInput* ZelResourceManagerInputConstructDefault(ZelResourceManagerInput* input,
                                                                 ZelAllocator* allocator);
void ZelResourceManagerInputDestruct(ZelResourceManagerInput* input);

/* One tick of the manager's thread. */
void ZelResourceManagerComputeUtilization(ZelResourceManager* manager);
/* The caller holds the manager lock. */
void ZelResourceManagerComputeCpuUtilization(ZelResourceManager* manager, ZelBool* changed, uint32_t* previous,
                                             uint32_t* current);
/* Run the side's state machine and, when due, a measurement. They call the media session first,
   so the caller holds no manager lock. */
void ZelResourceManagerComputeSendBandwidthUtilization(ZelResourceManager* manager, ZelBool* measured,
                                                       uint32_t* usage, uint32_t* available, uint32_t* level);
void ZelResourceManagerComputeRecvBandwidthUtilization(ZelResourceManager* manager, ZelBool* measured,
                                                       uint32_t* usage, uint32_t* available, uint32_t* level);
/* Window statistics over a ring. Samples are aged on the clock of the manager whose side is being
   measured on this thread, else on the monotonic clock. */
void ZelResourceManagerComputeSendBandwidthUsage_(const ZelResourceManagerBandwidthSample* ring,
                                                  uint32_t nominalSum, uint32_t preferredSum,
                                                  uint32_t firstWindow, uint32_t secondWindow,
                                                  uint32_t nextIndex, ZelBool* measured, uint32_t* usage,
                                                  uint32_t* available, uint32_t* level);
void ZelResourceManagerComputeRecvBandwidthUsage_(const ZelResourceManagerBandwidthSample* ring,
                                                  uint32_t firstWindow, uint32_t secondWindow,
                                                  uint32_t nextIndex, ZelBool* measured, uint32_t* usage,
                                                  uint32_t* available, uint32_t* level);
void ZelResourceManagerSelectBandwidthSource_(ZelResourceManager* manager, uint32_t level);
/* Side 0 send, any other receive. */
void ZelResourceManagerSetBandwidthMeasurement(ZelResourceManager* manager, uint32_t side, ZelBool enable);

#endif
