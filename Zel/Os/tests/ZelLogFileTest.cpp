/*
 * Checks the file sink against real files in a temporary directory made for each test: rolling by
 * size and by time, the names and number of rolled files, rewriting a single file in place, the
 * record header, and behaviour when a file cannot be reopened. Records reach the sink through the
 * logger, or through the fixture's Write, which calls the callback directly and sets the record's
 * time relative to the sink's start. That lets hours pass without waiting. The expected contents
 * depend on exact byte counts, so message lengths and limits belong together.
 */
#include "Zel/Os/ZelLogFile.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// A file that cannot be opened gives "<missing>", so a comparison can tell it from a file that
// exists but is empty.
std::string ReadAll(const std::string& path)
{
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return "<missing>";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    fclose(file);
    return text;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Returns the text between newlines, without them. Text after the last newline is dropped: "a\nb"
// gives only "a".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class ZelLogFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        category_ = ZelLogRegisterCategory("ZelLogFileTest", "file sink tests");
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ZelLogFileTest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        ZelLogUninitialize();
    }
    std::string Path(const char* name) const
    {
        return dir_ + "/" + name;
    }
    /* Sends one message-only record straight to the sink, at a time relative to its start. */
    void Write(ZelLogFile* sink, const std::string& message, int64_t offset = 0)
    {
        // File and function stay null, so a header written for this record has only time, level,
        // category and thread. The message pointer is borrowed from the caller's string and is
        // good for the length of this call.
        ZelLogRecord record = {};
        record.level = ZEL_LOGLEVEL_INFO;
        record.category = (uint32_t)category_;
        record.message = message.c_str();
        record.threadName = "Test";
        record.time = sink->startTime + offset;
        sink->listener.callback(&sink->listener, &record);
    }

    int category_;
    std::string dir_;
};

// Each line is 11 bytes, so 9 lines make 99 bytes, under the limit, and the tenth brings the file
// to 110 and closes it. 65 records give six full files and 5 records in the current one. The file
// count of 10 is never reached, so nothing is dropped.
TEST_F(ZelLogFileTest, SizeLimitRollsFilesAndLosesNothing)
{
    ZelLogFile sink;
    std::string path = Path("app.log");
    ASSERT_TRUE(ZelLogFileConstructWithLimits(&sink, path.c_str(), 100, ZEL_LOG_FILE_NO_TIME_LIMIT, 10,
                                              ZelAllocatorGetDefault()));
    ZelLogFileSetMessageOnly(&sink, ZEL_TRUE);
    ASSERT_TRUE(ZelLogListenerApplyFilter(ZelLogFileGetListener(&sink), "all", ZEL_FALSE));
    ASSERT_TRUE(ZelLogAddListener(ZelLogFileGetListener(&sink)));
    char message[32];
    for (int i = 1; i <= 65; ++i)
    {
        snprintf(message, sizeof(message), "record %03d", i); // 11 bytes a line: 10 lines cross 100
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category_, "%s", message);
    }
    // Taken out of the logger first, so that no record arrives while the sink is being destroyed.
    // The destructor then writes the "### END ###" line expected below.
    ZelLogRemoveListener(ZelLogFileGetListener(&sink));
    ZelLogFileDestruct(&sink);

    // The record that crosses the limit ends its file; the newest rolled file has index 0.
    int next = 1;
    // Runs from the oldest file to the newest, so that next counts on from 1 to 60 across the
    // files. app-5 holds records 1 to 10 and app-0 holds 51 to 60. Each has 10 records and one end
    // line.
    for (int index = 5; index >= 0; --index)
    {
        std::vector<std::string> lines = Lines(ReadAll(Path(("app-" + std::to_string(index) + ".log").c_str())));
        ASSERT_EQ(lines.size(), 11u) << index;
        for (int k = 0; k < 10; ++k, ++next)
        {
            snprintf(message, sizeof(message), "record %03d", next);
            EXPECT_EQ(lines[k], message);
        }
        EXPECT_EQ(lines[10], "### END FILE SIZE LIMIT ###");
    }
    EXPECT_FALSE(Exists(Path("app-6.log")));
    EXPECT_EQ(ReadAll(path), "record 061\nrecord 062\nrecord 063\nrecord 064\nrecord 065\n### END ###\n");
}

TEST_F(ZelLogFileTest, RotationKeepsAtMostFileCountFiles)
{
    ZelLogFile sink;
    std::string path = Path("x.txt");
    ASSERT_TRUE(ZelLogFileConstructWithLimits(&sink, path.c_str(), 20, ZEL_LOG_FILE_NO_TIME_LIMIT, 3,
                                              ZelAllocatorGetDefault()));
    ZelLogFileSetMessageOnly(&sink, ZEL_TRUE);
    for (int i = 1; i <= 7; ++i)
        Write(&sink, "line " + std::to_string(i) + "...."); // 11 bytes: every second line restarts
    // The sink is still open here, so the check also needs each record to have reached the file by
    // the time the callback returns.
    EXPECT_EQ(ReadAll(path), "line 7....\n");
    EXPECT_EQ(ReadAll(Path("x-0.txt")), "line 5....\nline 6....\n### END FILE SIZE LIMIT ###\n");
    EXPECT_EQ(ReadAll(Path("x-1.txt")), "line 3....\nline 4....\n### END FILE SIZE LIMIT ###\n");
    EXPECT_FALSE(Exists(Path("x-2.txt")));

    ZelVector<ZelString> names;
    ZelVectorConstructDefault(&names, ZelAllocatorGetDefault());
    // The list holds names and not what is on disk: the current path, then as many rolled names as
    // the file count. x-2.txt is therefore listed although it was just found absent.
    ASSERT_TRUE(ZelLogFileGetFileNames(&sink, &names));
    std::vector<std::string> got;
    for (ZelString* s = names.begin; s != names.end; ++s)
        got.push_back(ZelStringCStr(s));
    EXPECT_EQ(got, (std::vector<std::string>{path, Path("x-0.txt"), Path("x-1.txt"), Path("x-2.txt")}));
    ZelVectorDestruct(&names);
    ZelLogFileDestruct(&sink);

    // A new sink rolls what is there before it starts, so the last run's file is kept as index 0.
    ASSERT_TRUE(ZelLogFileConstructWithLimits(&sink, path.c_str(), 20, ZEL_LOG_FILE_NO_TIME_LIMIT, 3,
                                              ZelAllocatorGetDefault()));
    EXPECT_EQ(ReadAll(path), "");
    EXPECT_EQ(ReadAll(Path("x-0.txt")), "line 7....\n### END ###\n");
    EXPECT_EQ(ReadAll(Path("x-1.txt")), "line 5....\nline 6....\n### END FILE SIZE LIMIT ###\n");
    ZelLogFileDestruct(&sink);
}

// The index goes before the last dot of the file name, as in "a.b-0.c". A dot that begins or ends
// the name does not count, nor does one in a directory, so "logs.d/app" becomes "logs.d/app-0".
TEST_F(ZelLogFileTest, RolledNamesSplitTheFileNameOnly)
{
    ASSERT_EQ(mkdir(Path("logs.d").c_str(), 0700), 0);
    const struct
    {
        const char* name;
        const char* rolled;
    } cases[] = {
        {"app.log", "app-0.log"}, {"a.b.c", "a.b-0.c"},    {"log", "log-0"},
        {".hidden", ".hidden-0"}, {"name.", "name.-0"},    {"logs.d/app", "logs.d/app-0"},
    };
    for (const auto& c : cases)
    {
        ZelLogFile sink;
        ASSERT_TRUE(ZelLogFileConstructWithLimits(&sink, Path(c.name).c_str(), -1, ZEL_LOG_FILE_NO_TIME_LIMIT, 1,
                                                  ZelAllocatorGetDefault()));
        ZelVector<ZelString> names;
        ZelVectorConstructDefault(&names, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelLogFileGetFileNames(&sink, &names));
        // A file count of 1 gives two names, the path itself at 0 and the first rolled name at 1.
        ASSERT_EQ(ZelVectorSize(&names), 2u);
        EXPECT_EQ(std::string(ZelStringCStr(&names.begin[1])), Path(c.rolled)) << c.name;
        ZelVectorDestruct(&names);
        ZelLogFileDestruct(&sink);
    }
}

// Without rolled files, the sink goes back to the start of the same file once the limit is
// crossed. Two lines of 60 bytes end the first pass at 120; three lines of 35 end the second at
// 105. The 15 bytes between are filled with spaces so that no old text shows, and the end line
// follows at 120 again.
TEST_F(ZelLogFileTest, SingleFileIsRewrittenAndOldTextBlanked)
{
    ZelLogFile sink;
    std::string path = Path("one.log");
    ASSERT_TRUE(ZelLogFileConstruct(&sink, path.c_str(), 100, ZelAllocatorGetDefault()));
    ZelLogFileSetMessageOnly(&sink, ZEL_TRUE);
    const std::string a(59, 'A'), b(34, 'B');
    const std::string limit = "### END FILE SIZE LIMIT ###\n";
    Write(&sink, a);
    Write(&sink, a); // ends at 120
    EXPECT_EQ(ReadAll(path), a + "\n" + a + "\n" + limit);
    Write(&sink, b);
    Write(&sink, b);
    Write(&sink, b); // ends at 105, short of the first pass's end
    EXPECT_EQ(ReadAll(path), b + "\n" + b + "\n" + b + "\n" + std::string(15, ' ') + limit);
    Write(&sink, "C");
    ZelLogFileDestruct(&sink);
    std::string text = ReadAll(path);
    EXPECT_EQ(text.substr(0, 14), "C\n### END ###\n");
    EXPECT_EQ(text.size(), 120 + limit.size()); // the file keeps its length
}

// The record that first falls into a new period is still written to the old file, which is then
// closed; the next record starts the new file. Thus "c", at 61 minutes, ends the first file, while
// "d" and "e" share the second hour and cause no roll.
TEST_F(ZelLogFileTest, TimeLimitStartsANewFileEachPeriod)
{
    const int64_t hour = 3600 * (int64_t)1000000000;
    const int64_t minute = hour / 60;
    ZelLogFile sink;
    std::string path = Path("t.log");
    ASSERT_TRUE(ZelLogFileConstructWithLimits(&sink, path.c_str(), -1, hour, 2, ZelAllocatorGetDefault()));
    EXPECT_EQ(ZelLogFileGetTimeLimit(&sink), hour);
    ZelLogFileSetMessageOnly(&sink, ZEL_TRUE);
    Write(&sink, "a", 10 * minute);
    Write(&sink, "b", 59 * minute);
    Write(&sink, "c", 61 * minute); // first record of the second hour closes the first file
    Write(&sink, "d", 62 * minute);
    Write(&sink, "e", 119 * minute);
    EXPECT_EQ(ReadAll(Path("t-0.log")), "a\nb\nc\n### END TIME LIMIT ###\n");
    EXPECT_EQ(ReadAll(path), "d\ne\n");
    Write(&sink, "f", 5 * hour); // any later period, not only the next one
    // With a file count of 2 there is one rolled file, so this roll replaces the one holding a, b
    // and c.
    EXPECT_EQ(ReadAll(Path("t-0.log")), "d\ne\nf\n### END TIME LIMIT ###\n");
    ZelLogFileDestruct(&sink);
    EXPECT_EQ(ReadAll(path), "### END ###\n");
}

/* Only a period of 0 cannot divide the time; a negative one still cuts it into periods. */
TEST_F(ZelLogFileTest, OnlyAZeroPeriodLeavesTimeUndivided)
{
    // Times are in nanoseconds. Dividing as integers by minus 60 minutes gives 0 for 10 minutes
    // and -1 for 61, so the two records lie in different periods and the second one closes the
    // file.
    const int64_t hour = 3600 * (int64_t)1000000000;
    const int64_t minute = hour / 60;
    struct Case
    {
        int64_t period;
        const char* rolled; // nullptr: no roll-over file
        const char* current;
    } cases[] = {
        {0, nullptr, "a\nb\n"},
        {-hour, "a\nb\n### END TIME LIMIT ###\n", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.period);
        ZelLogFile sink;
        std::string path = Path("z.log");
        ASSERT_TRUE(
            ZelLogFileConstructWithLimits(&sink, path.c_str(), -1, c.period, 2, ZelAllocatorGetDefault()));
        ZelLogFileSetMessageOnly(&sink, ZEL_TRUE);
        Write(&sink, "a", 10 * minute);
        Write(&sink, "b", 61 * minute);
        if (c.rolled)
            EXPECT_EQ(ReadAll(Path("z-0.log")), c.rolled);
        else
            EXPECT_FALSE(Exists(Path("z-0.log")));
        EXPECT_EQ(ReadAll(path), c.current);
        ZelLogFileDestruct(&sink);
        // A new sink rolls a file it finds to index 0, so files left from one case could pass for
        // a roll-over in the next.
        std::remove(path.c_str());
        std::remove(Path("z-0.log").c_str());
    }
}

TEST_F(ZelLogFileTest, RecordTextCarriesTheHeader)
{
    ZelLogFile sink;
    std::string path = Path("h.log");
    ASSERT_TRUE(ZelLogFileConstruct(&sink, path.c_str(), -1, ZelAllocatorGetDefault()));
    EXPECT_FALSE(ZelLogFileGetMessageOnly(&sink));
    Write(&sink, "hello");
    ZelLogFileDestruct(&sink);
    std::vector<std::string> lines = Lines(ReadAll(path));
    ASSERT_EQ(lines.size(), 2u);
    // "YYYY-MM-DD hh:mm:ss.mmm: INFO: ZelLogFileTest: Test: hello"
    ASSERT_GT(lines[0].size(), 23u);
    // The first 23 characters are the time stamp, which depends on the clock, so only the rest is
    // compared.
    EXPECT_EQ(lines[0].substr(23), ": INFO: ZelLogFileTest: Test: hello");
    EXPECT_EQ(lines[1], "### END ###");
}

TEST_F(ZelLogFileTest, SinkFallsSilentWhenItCannotReopen)
{
    ASSERT_EQ(mkdir(Path("gone").c_str(), 0700), 0);
    std::string path = Path("gone/app.log");
    ZelLogFile sink;
    // With a limit of 5 bytes, a single message is enough to make the sink close its file and try
    // to open the next.
    ASSERT_TRUE(ZelLogFileConstructWithLimits(&sink, path.c_str(), 5, ZEL_LOG_FILE_NO_TIME_LIMIT, 1,
                                              ZelAllocatorGetDefault()));
    ZelLogFileSetMessageOnly(&sink, ZEL_TRUE);
    // An unlinked file stays writable through the open descriptor. The sink therefore notices
    // nothing until it has to open the path again, which fails because the directory is gone too.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(rmdir(Path("gone").c_str()), 0);

    // The sink takes every category, so the files module's own error reaches it while it is busy.
    ASSERT_TRUE(ZelLogListenerApplyFilter(ZelLogFileGetListener(&sink), "all", ZEL_FALSE));
    ASSERT_TRUE(ZelLogAddListener(ZelLogFileGetListener(&sink)));
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category_, "crosses the limit");
    EXPECT_FALSE(sink.open);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category_, "ignored");
    // The busy flag stays set after the failed reopen, so later records are turned away at once.
    // During the failure it also keeps the error logged by the files module from entering the sink
    // again.
    EXPECT_TRUE(sink.busy);
    ZelLogRemoveListener(ZelLogFileGetListener(&sink));
    ZelLogFileDestruct(&sink);
    // Neither the ignored record nor the destructor may bring the file back.
    EXPECT_FALSE(Exists(path));
}

} // namespace QUILO_UNITY_ID
} // namespace
