#include "api/QuiloClient.h"
#include "Zel/Os/ZelLog.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
namespace QUILO_UNITY_ID
{

std::atomic<int> gWarnings_{0};

void CountWarning_(ZelLogListener*, const ZelLogRecord*)
{
    ++gWarnings_;
}

/* A hundred warnings from one place, as a peer that makes one step fail for every packet causes:
   the lines that reach a listener of their category. The client's start and stop set the log up
   anew, so the listener is added for the flood alone. */
int Flood_(const char* categoryName)
{
    const int category = ZelLogRegisterCategory(categoryName, "the flood of the client's start test");
    ZelLogListener listener;
    if (ZelLogListenerConstruct(&listener, CountWarning_, nullptr, ZelAllocatorGetDefault()) == nullptr)
        return -1;
    if (!ZelLogListenerSetLevelsForCategory(&listener, ZEL_LOG_LEVELS_ALL, category) ||
        !ZelLogAddListener(&listener))
    {
        ZelLogListenerDestruct(&listener);
        return -1;
    }
    gWarnings_ = 0;
    for (int i = 0; i < 100; ++i)
        ZelLogPrintf(ZEL_LOGLEVEL_WARNING, category, "peer.c", 7, "OnPacket", "bad datagram");
    ZelLogRemoveListener(&listener);
    ZelLogListenerDestruct(&listener);
    return gWarnings_.load();
}

/* The client's start cuts such a flood to its first lines, so that it cannot roll the user's log
   away; its last stop lets every line through again, as the modules' own tests expect. */
TEST(QuiloClientTest, StartingTheClientSummarisesFloodsOfLogLinesUntilItsLastStop)
{
    const bool stopped = QuiloClientGetStartCount() == 0;
    if (stopped)
        EXPECT_EQ(100, Flood_("QuiloClientFloodTest")) << "before the start";
    ASSERT_TRUE(QuiloClientInitialize());
    EXPECT_EQ((int)ZEL_LOG_FLOOD_BURST, Flood_("QuiloClientFloodTest"));
    QuiloClientUninitialize();
    if (stopped)
        EXPECT_EQ(100, Flood_("QuiloClientFloodTest")) << "after the last stop";
}

} // namespace QUILO_UNITY_ID
} // namespace
