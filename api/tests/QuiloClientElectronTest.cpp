#include "api/QuiloClientLog.h"
#include "api/script/QuiloClientElectron.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(QuiloClientElectronTest, ViewIdsConvertToWindowIds)
{
    struct
    {
        const char* viewId;
        bool ok;
        uintptr_t window;
        const char* error;
    } cases[] = {
        {"1_x", true, 0x01000000u, nullptr},
        {"_x", true, 0, nullptr},
        {"0A0B0C0D_x", true, 0x0D0C0B0Au, nullptr},
        {"ffffffff_", true, 0xFFFFFFFFu, nullptr},
        {"123456789_x", false, 7, "QuiloClientElectronViewIdConvert ViewID Invalid Window Handle: 123456789_x"},
        {"0A0B0C0D", false, 7, "QuiloClientElectronViewIdConvert ViewID Invalid Format: 0A0B0C0D"},
    };
    ZelLogInitialize(); /* the category is numbered once the log runs */
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.viewId);
        ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        uintptr_t window = 7;
        EXPECT_EQ((bool)QuiloClientElectronViewIdConvert(c.viewId, &window), c.ok);
        EXPECT_EQ(window, c.window);
        auto messages = capture.Messages();
        if (c.error)
        {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], c.error);
            EXPECT_EQ(capture.Functions()[0], "QuiloClientElectronViewIdConvert");
        }
        else
            EXPECT_TRUE(messages.empty());
    }
    ZelLogUninitialize();
}

TEST(QuiloClientElectronTest, TempPathFitsWithItsTerminatorAndFallsBack)
{
    std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    bool had = getenv("TMPDIR") != nullptr;
    char buffer[300];

    setenv("TMPDIR", "/var/tmp/quilo", 1);
    const size_t length = strlen("/var/tmp/quilo/");
    EXPECT_EQ(QuiloClientElectronGetTempPath(buffer, length + 1), buffer);
    EXPECT_STREQ(buffer, "/var/tmp/quilo/");
    EXPECT_EQ(QuiloClientElectronGetTempPath(buffer, length), nullptr);
    EXPECT_EQ(QuiloClientElectronGetTempPath(nullptr, 10), nullptr);
    EXPECT_EQ(QuiloClientElectronGetTempPath(buffer, 0), nullptr);
    setenv("TMPDIR", std::string(270, 'a').c_str(), 1);
    EXPECT_EQ(QuiloClientElectronGetTempPath(buffer, sizeof(buffer)), nullptr) << "longer than the system's limit";

    unsetenv("TMPDIR");
    std::string runtime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    bool hadRuntime = getenv("XDG_RUNTIME_DIR") != nullptr;
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_STREQ(QuiloClientElectronGetTempPath(buffer, sizeof(buffer)), "/tmp/");
    setenv("XDG_RUNTIME_DIR", "/run/user/7/", 1);
    EXPECT_STREQ(QuiloClientElectronGetTempPath(buffer, sizeof(buffer)), "/run/user/7/");

    if (hadRuntime)
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    if (had)
        setenv("TMPDIR", saved.c_str(), 1);
}

TEST(QuiloClientElectronTest, TheStartedFlagStaysSet)
{
    QuiloClientElectronMarkStarted();
    EXPECT_TRUE(QuiloClientElectronIsInitialized());
}

} // namespace QUILO_UNITY_ID
} // namespace
