#include "devices/ZelDeviceManager.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "devices/ZelAudioDeviceManagers.h"
#include "devices/ZelAudioFileCapturer.h"
#include "devices/ZelLocationManager.h"
#include "devices/ZelVideoCapturerManager.h"
#include "devices/ZelVideoFileCapturer.h"

std::atomic<int> gZelDeviceManagerLogCategory{-1};

static int32_t gModuleCount_;

static ZelBool RegisterCategory_(void)
{
    gZelDeviceManagerLogCategory = ZelLogRegisterCategory("ZelDeviceManager", "Manages audio & video devices");
    return gZelDeviceManagerLogCategory >= 0;
}

static const ZelModuleTableEntry kModules_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterCategory_, NULL},
    {ZelAudioPlaybackManagerInitialize, ZelAudioPlaybackManagerUninitialize},
    {ZelAudioCapturerManagerInitialize, ZelAudioCapturerManagerUninitialize},
    {ZelVideoCapturerManagerInitialize, ZelVideoCapturerManagerUninitialize},
    {ZelVideoFileCapturerInitialize, ZelVideoFileCapturerUninitialize},
    {ZelAudioFileCapturerInitialize, ZelAudioFileCapturerUninitialize},
    {ZelLocationManagerInitialize, ZelLocationManagerUninitialize},
};

ZelBool ZelDeviceManagerInitialize(void)
{
    return ZelModuleTableInitialize(kModules_, sizeof(kModules_) / sizeof(kModules_[0]), &gModuleCount_);
}

void ZelDeviceManagerUninitialize(void)
{
    ZelModuleTableUninitialize(kModules_, sizeof(kModules_) / sizeof(kModules_[0]), &gModuleCount_);
}
