#include "Zel/Client/ZelResourceManagerLog.h"

#include "Zel/Os/ZelLog.h"

#include <atomic>

static const char* const kNames_[ZEL_RESOURCEMANAGER_LOG_Count][2] = {
    {"ZelResourceManager", "Resource manager logging"},
    {"ZelResourceManagerUpdates", "Resource Manager Updates"},
    {"ZelResourceManagerInputs", "Resource Manager Inputs"},
};

static std::atomic<int> categories_[ZEL_RESOURCEMANAGER_LOG_Count] = {-1, -1, -1};

static ZelBool ZelResourceManagerLogRegister_(ZelResourceManagerLogCategory which)
{
    int number = ZelLogRegisterCategory(kNames_[which][0], kNames_[which][1]);
    categories_[which].store(number, std::memory_order_relaxed);
    return number >= 0;
}

ZelBool ZelResourceManagerLogInitialize_(void)
{
    return ZelResourceManagerLogRegister_(ZEL_RESOURCEMANAGER_LOG_Main);
}

ZelBool ZelResourceManagerUpdatesLogInitialize_(void)
{
    return ZelResourceManagerLogRegister_(ZEL_RESOURCEMANAGER_LOG_Updates);
}

ZelBool ZelResourceManagerInputsLogInitialize_(void)
{
    return ZelResourceManagerLogRegister_(ZEL_RESOURCEMANAGER_LOG_Inputs);
}

int ZelResourceManagerGetLogCategory(ZelResourceManagerLogCategory which)
{
    if ((unsigned)which >= ZEL_RESOURCEMANAGER_LOG_Count)
        return -1;
    return categories_[which].load(std::memory_order_relaxed);
}
