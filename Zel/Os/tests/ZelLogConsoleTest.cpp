/*
 * Checks the text that the console sink writes to standard error, byte for byte, in its layouts
 * and colour modes. The fixture fills one fixed record and pins the time zone, so the expected
 * lines can be literals. Most checks skip the logger: standard error is pointed at a temporary
 * file or a pseudo-terminal, the sink's callback is called directly, and the captured bytes are
 * read back once the redirect has ended. The last test adds the sink to the logger as well, to
 * show that the level filter decides what arrives.
 */
#include "Zel/Os/ZelLogConsole.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace
{
namespace QUILO_UNITY_ID
{

/* Points standard error at another descriptor for the life of the object. */
class StderrRedirect
{
public:
    // The first flush sends text still buffered in stderr to the old target; without it that text
    // would turn up in the capture. The old descriptor is kept as a duplicate, because dup2 closes
    // the one it replaces.
    explicit StderrRedirect(int fd)
    {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(fd, STDERR_FILENO);
    }
    // Flushes while descriptor 2 still points at the capture, so late text lands there and not on
    // the real standard error. Then the saved descriptor goes back and its duplicate is closed.
    ~StderrRedirect()
    {
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

// Reads the whole file from its start. The rewind is needed because the redirected descriptor
// shares its file offset with this stream, so after the sink has written, the offset stands at the
// end.
std::string ReadFile(FILE* file)
{
    fflush(file);
    rewind(file);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    return text;
}

// Polls with a timeout of 0, so it takes what is already there and never waits for more. The
// writer must therefore have finished and flushed before the call.
std::string ReadAvailable(int fd)
{
    std::string text;
    char buffer[512];
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN))
    {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        text.append(buffer, (size_t)n);
    }
    return text;
}

class ZelLogConsoleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        category_ = ZelLogRegisterCategory("ZelLogConsoleTest", "console sink tests");
        ASSERT_TRUE(ZelLogConsoleConstruct(&sink_, ZelAllocatorGetDefault()));
        // The value is copied into a string because setenv may invalidate the pointer from getenv.
        // Whether TZ was set at all is kept apart, so that TearDown can tell an unset variable
        // from an empty one.
        const char* tz = getenv("TZ");
        savedTz_ = tz ? tz : "";
        hadTz_ = tz != NULL;
        setenv("TZ", "UTC", 1);
        tzset();

        record_ = {};
        record_.level = ZEL_LOGLEVEL_ERROR;
        record_.category = (uint32_t)category_;
        record_.file = "ZelThing.cpp";
        record_.line = 7;
        record_.function = "ZelThingStop";
        record_.message = "Stop failed";
        record_.threadName = "Timer";
        // The nanosecond part is 123999999, so the expected ".123" also shows that milliseconds
        // are cut off: rounding would print ".124".
        record_.time = 1504787696123999999; // 2017-09-07 12:34:56.123 UTC
    }
    void TearDown() override
    {
        // The listener leaves the logger before the sink is destroyed, so no record can reach a
        // dead sink. Only one test adds it; for the others there is nothing to remove.
        ZelLogRemoveListener(ZelLogConsoleGetListener(&sink_));
        ZelLogConsoleDestruct(&sink_);
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        ZelLogUninitialize();
    }
    // Returns what the sink writes for the fixture's record at the given level. Calling the
    // callback directly passes by the level filter, so levels that the default filter stops can be
    // printed too. The inner block ends the redirect, and with it flushes stderr, before the file
    // is read.
    std::string Print(int32_t level)
    {
        FILE* file = tmpfile();
        EXPECT_NE(file, nullptr);
        {
            StderrRedirect redirect(fileno(file));
            record_.level = level;
            sink_.listener.callback(&sink_.listener, &record_);
        }
        std::string text = ReadFile(file);
        fclose(file);
        return text;
    }

    int category_;
    ZelLogConsole sink_;
    ZelLogRecord record_;
    std::string savedTz_;
    bool hadTz_;
};

TEST_F(ZelLogConsoleTest, PlainLinesInBothLayouts)
{
    const std::string multi = "2017-09-07 12:34:56.123: ERROR: ZelLogConsoleTest: Timer: ZelThing.cpp:7: "
                              "ZelThingStop: Stop failed\n";
    // The column layout pads or cuts its fields: the level to 8 characters, category and thread to
    // 15, so "ZelLogConsoleTest" becomes "ZelLogConsoleTe". File, line and function are left out.
    const std::string single = "2017-09-07 12:34:56.123|ERROR   |ZelLogConsoleTe|Timer          |Stop failed\n";
    EXPECT_EQ(Print(ZEL_LOGLEVEL_ERROR), multi);
    ZelLogConsoleSetColumns(&sink_, ZEL_TRUE);
    EXPECT_EQ(Print(ZEL_LOGLEVEL_ERROR), single);

    EXPECT_FALSE(ZelLogConsoleGetMessageOnly(&sink_));
    // Columns are still on here, so this also shows that message-only wins over the layout.
    ZelLogConsoleSetMessageOnly(&sink_, ZEL_TRUE);
    EXPECT_TRUE(ZelLogConsoleGetMessageOnly(&sink_));
    EXPECT_EQ(Print(ZEL_LOGLEVEL_ERROR), "Stop failed\n");

    // Terminal colouring does nothing when standard error is not a terminal.
    ZelLogConsoleSetMessageOnly(&sink_, ZEL_FALSE);
    ZelLogConsoleSetColoring(&sink_, ZEL_TRUE);
    EXPECT_EQ(Print(ZEL_LOGLEVEL_ERROR), single);
}

TEST_F(ZelLogConsoleTest, AnsiColoursWrapEachRecord)
{
    // The target is a plain file, yet the colours are written: this mode does not ask whether
    // standard error is a terminal.
    ZelLogConsoleSetAnsiColoring(&sink_, ZEL_TRUE);
    ZelLogConsoleSetMessageOnly(&sink_, ZEL_TRUE);
    const struct
    {
        int32_t level;
        const char* start;
    } cases[] = {
        {ZEL_LOGLEVEL_FATAL, "\x1B[40;31;1m"},   {ZEL_LOGLEVEL_ERROR, "\x1B[40;31;1m"},
        {ZEL_LOGLEVEL_WARNING, "\x1B[40;34;1m"}, {ZEL_LOGLEVEL_INFO, "\x1B[40;32;1m"},
        {ZEL_LOGLEVEL_DEBUG, "\x1B[40;34m"},     {ZEL_LOGLEVEL_SENT, "\x1B[40;37;1m"},
        {ZEL_LOGLEVEL_RECEIVED, "\x1B[40;37;1m"}, {ZEL_LOGLEVEL_ENTER, "\x1B[40;37m"},
        {ZEL_LOGLEVEL_LEAVE, "\x1B[40;37m"},
    };
    // The reset comes after the newline, so it stands at the start of the following line in the
    // output.
    for (const auto& c : cases)
        EXPECT_EQ(Print(c.level), std::string(c.start) + "Stop failed\n\x1B[0m") << c.level;

    // With a header, the colour starts before the time stamp and covers the whole line.
    ZelLogConsoleSetMessageOnly(&sink_, ZEL_FALSE);
    ZelLogConsoleSetColumns(&sink_, ZEL_TRUE);
    EXPECT_EQ(Print(ZEL_LOGLEVEL_INFO),
              "\x1B[40;32;1m2017-09-07 12:34:56.123|INFO    |ZelLogConsoleTe|Timer          |Stop failed\n\x1B[0m");
}

TEST_F(ZelLogConsoleTest, TerminalColoursAreHandedBackAfterEachRecord)
{
    // The sink writes to the slave end, a real terminal to it, and the test reads the same bytes
    // from the master. O_NOCTTY keeps the pair from becoming the controlling terminal of the test
    // process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminals here";
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw); // no newline translation, so the bytes arrive as written
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);

    ZelLogConsoleSetColoring(&sink_, ZEL_TRUE);
    ZelLogConsoleSetAnsiColoring(&sink_, ZEL_TRUE); // ignored while terminal colouring is on
    ZelLogConsoleSetMessageOnly(&sink_, ZEL_TRUE);
    const struct
    {
        int32_t level;
        const char* start;
    } cases[] = {
        {ZEL_LOGLEVEL_FATAL, "\x1B[91m"}, {ZEL_LOGLEVEL_ERROR, "\x1B[91m"}, {ZEL_LOGLEVEL_WARNING, "\x1B[95m"},
        {ZEL_LOGLEVEL_INFO, "\x1B[92m"},  {ZEL_LOGLEVEL_DEBUG, "\x1B[94m"}, {ZEL_LOGLEVEL_SENT, "\x1B[97m"},
        {ZEL_LOGLEVEL_RECEIVED, "\x1B[97m"}, {ZEL_LOGLEVEL_ENTER, "\x1B[37m"}, {ZEL_LOGLEVEL_LEAVE, "\x1B[37m"},
    };
    for (const auto& c : cases)
    {
        {
            // The block must close before the read below, since ReadAvailable does not wait for
            // text still held in stderr's buffer.
            StderrRedirect redirect(slave);
            record_.level = c.level;
            sink_.listener.callback(&sink_.listener, &record_);
        }
        // Only the foreground changes, and it goes back to the terminal's default.
        EXPECT_EQ(ReadAvailable(master), std::string(c.start) + "Stop failed\n\x1B[39m") << c.level;
    }
    close(slave);
    close(master);
}

TEST_F(ZelLogConsoleTest, EnvironmentSetUpAndFilter)
{
    const char* names[] = {"ZEL_LOG_COLUMNS", "ZEL_LOG_COLORING", "ZEL_LOG_ANSICOLORING"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i)
    {
        const char* v = getenv(names[i]);
        had[i] = v != NULL;
        saved[i] = v ? v : "";
    }

    // Only presence matters; terminal colouring wins over ANSI colouring.
    setenv("ZEL_LOG_COLUMNS", "", 1);
    setenv("ZEL_LOG_COLORING", "0", 1);
    setenv("ZEL_LOG_ANSICOLORING", "1", 1);
    ASSERT_TRUE(ZelLogConsoleConfigureFromEnvironment(&sink_));
    EXPECT_TRUE(sink_.columns);
    EXPECT_TRUE(sink_.coloring);
    EXPECT_FALSE(sink_.ansiColoring);

    // A second sink starts from the defaults, so the flags set on the first cannot hide a mistake.
    // With the other two variables gone, ANSI colouring alone remains.
    ZelLogConsole other;
    ASSERT_TRUE(ZelLogConsoleConstruct(&other, ZelAllocatorGetDefault()));
    unsetenv("ZEL_LOG_COLUMNS");
    unsetenv("ZEL_LOG_COLORING");
    ASSERT_TRUE(ZelLogConsoleConfigureFromEnvironment(&other));
    EXPECT_FALSE(other.columns);
    EXPECT_FALSE(other.coloring);
    EXPECT_TRUE(other.ansiColoring);
    ZelLogConsoleDestruct(&other);

    for (int i = 0; i < 3; ++i)
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);

    // The default filter passes warnings and worse, and the logger reaches the sink.
    ZelLogConsoleSetColumns(&sink_, ZEL_FALSE);
    ZelLogConsoleSetColoring(&sink_, ZEL_FALSE);
    ZelLogConsoleSetMessageOnly(&sink_, ZEL_TRUE);
    ASSERT_TRUE(ZelLogAddListener(ZelLogConsoleGetListener(&sink_)));
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    {
        // INFO is dropped and WARNING and FATAL pass, with no filter applied by the test. The
        // records go through ZEL_LOG here because a direct callback would not consult the filter.
        StderrRedirect redirect(fileno(file));
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category_, "not wanted %d", 1);
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category_, "wanted %d", 2);
        ZEL_LOG(ZEL_LOGLEVEL_FATAL, category_, "wanted %d", 3);
    }
    EXPECT_EQ(ReadFile(file), "wanted 2\nwanted 3\n");
    fclose(file);
}

} // namespace QUILO_UNITY_ID
} // namespace
