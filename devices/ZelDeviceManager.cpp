#include "devices/ZelDeviceManager.h"

#include "Zel/Os/ZelNotBuiltYet.h"

ZelBool ZelDeviceManagerInitialize(void)
{
    QUILO_NOT_BUILT_YET(ZEL_TRUE);
}
void ZelDeviceManagerUninitialize(void)
{
    QUILO_NOT_BUILT_YET();
}
