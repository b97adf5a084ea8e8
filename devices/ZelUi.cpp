/*
 * Module entry points for the UI, each made of one macro.
 */
#include "devices/ZelUi.h"

#include "Zel/Os/ZelNotBuiltYet.h"

ZelBool ZelUiInitialize(void)
{
    QUILO_NOT_BUILT_YET(ZEL_TRUE);
}
void ZelUiUninitialize(void)
{
    QUILO_NOT_BUILT_YET();
}
