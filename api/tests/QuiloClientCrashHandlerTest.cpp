#include "api/QuiloClient.h"
#include "Zel/Os/ZelCrashHandler.h"
#include "Zel/Os/ZelStackTrace.h"

#include <gtest/gtest.h>

#include <stdlib.h>

/* Global, so that the trace can name it. */
__attribute__((noinline)) void QuiloClientCrashHandlerTestCrash()
{
    abort();
}

namespace
{
namespace QUILO_UNITY_ID
{

/* No log listener is needed for the trace to be seen, and nothing in the signal handler allocates
   (a thread sanitizer build stops at the first call that does). */
TEST(QuiloClientCrashHandlerDeathTest, TheTraceGoesToStandardError)
{
    EXPECT_DEATH(
        {
            ZelStackTraceInitialize();
            ZelCrashHandlerInstall(CrashHandler_);
            QuiloClientCrashHandlerTestCrash();
        },
        "CrashHandler: \n(.|\n)*QuiloClientCrashHandlerTestCrash");
}

} // namespace QUILO_UNITY_ID
} // namespace
