/*
 * Returns fixed H.264 profile and level numbers, without any state.
 */
#include "Zel/Video/Common/ZelH264Profile.h"

uint32_t ZelH264GetAvcProfileIdc(void)
{
    return 66;
}

uint32_t ZelH264GetSvcProfileIdc(void)
{
    return 83;
}

uint32_t ZelH264GetLevelIdc(void)
{
    return 50;
}
