#include "Zel/Video/Common/ZelH264Profile.h"

uint32_t ZelH264GetScalableBaselineProfile(void)
{
    return 83;
}
uint32_t ZelH264GetBaselineProfile(void)
{
    return 66;
}
uint32_t ZelH264GetLevel(void)
{
    return 50;
}
