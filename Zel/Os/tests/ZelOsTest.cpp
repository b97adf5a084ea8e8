#include "Zel/Os/ZelOs.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"

#include <gtest/gtest.h>

#include <dirent.h>

namespace
{
namespace QUILO_UNITY_ID
{

int CountThreads()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return -1;
    while (struct dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count;
}

TEST(ZelOsTest, StartsAndStopsTheWholeCoreTwiceLeavingNoThread)
{
    int threads = CountThreads();
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelOsInitialize());
        char bytes[16];
        EXPECT_TRUE(ZelRandomGetBytes(bytes, sizeof(bytes)));
        EXPECT_GE(ZelLogFindCategory("ZelMemory"), 0);
        EXPECT_GE(ZelLogFindCategory("ZelTimer"), 0);
        ZelOsUninitialize();
        /* One stop of two leaves every service running. */
        EXPECT_TRUE(ZelRandomGetBytes(bytes, sizeof(bytes)));
        ZelOsUninitialize();
        EXPECT_EQ(CountThreads(), threads);
    }
}

TEST(ZelOsTest, AFailingEntryStopsWhatStartedAndStaysStopped)
{
    /* Keep the logger up ourselves and fill its category table so that the memory module, the
       seventh entry, cannot register its category. */
    ASSERT_TRUE(ZelLogInitialize());
    if (ZelLogFindCategory("ZelMemory") >= 0)
    {
        ZelLogUninitialize();
        GTEST_SKIP() << "another test keeps the logger up with the memory category registered";
    }
    int free = 512 - ZelLogGetCategoryCount() - (ZelLogFindCategory("ZelMutex") < 0 ? 1 : 0);
    static char names[512][24];
    for (int i = 0; i < free; ++i)
    {
        snprintf(names[i], sizeof(names[i]), "Filler%d", i);
        ASSERT_GE(ZelLogRegisterCategory(names[i], "filler"), 0);
    }
    EXPECT_FALSE(ZelOsInitialize());
    /* Random numbers were stopped again: only our own start of the logger keeps them... */
    char byte;
    EXPECT_TRUE(ZelRandomGetBytes(&byte, 1));
    ZelLogUninitialize();
    /* ...and with it gone, nothing of the core is left running. */
    EXPECT_FALSE(ZelRandomGetBytes(&byte, 1));
    ASSERT_TRUE(ZelOsInitialize());
    ZelOsUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
