#include "Zel/Os/ZelFile.h"

#include "ZelLogCapture.h"
#include "ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace QUILO_UNITY_ID
{

namespace fs = std::filesystem;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void Put(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

class FileTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelFileInitialize());
        category = ZelLogFindCategory("ZelFile");
        ASSERT_GE(category, 0);
        char pattern[] = "/tmp/zelfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        ZelFileUninitialize();
        ZelLogUninitialize();
    }
    std::string Path(const char* name) { return dir + "/" + name; }

    int category = -1;
    std::string dir;
};

TEST_F(FileTest, EachModeOpensWithItsStreamMeaning)
{
    struct
    {
        int32_t mode;
        const char* after; /* file content after writing "X"; NULL when the mode cannot open */
        size_t written;
        const char* read; /* what a read from the start gives */
    } cases[] = {
        {1, "hello", 0, "hello"},   {2, "X", 1, ""},           {3, "Xello", 1, "hello"},
        {6, "helloX", 1, ""},       {7, "helloX", 1, "hello"}, {9, "hello", 0, "hello"},
        {10, "X", 1, ""},           {11, "Xello", 1, "hello"}, {14, "helloX", 1, ""},
        {15, "helloX", 1, "hello"}, {0, nullptr, 0, ""},       {4, nullptr, 0, ""},
        {5, nullptr, 0, ""},        {8, nullptr, 0, ""},       {12, nullptr, 0, ""},
        {13, nullptr, 0, ""},       {16, nullptr, 0, ""},
    };
    const std::string path = Path("modes.txt");
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Put(path, "hello");
        ZelLogCapture errors(category, {ZEL_LOGLEVEL_ERROR});
        ZelFile file;
        if (!c.after)
        {
            EXPECT_EQ(ZelFileConstruct(&file, path.c_str(), c.mode, ZelAllocatorGetDefault()), nullptr);
            EXPECT_EQ(errors.Messages(),
                      std::vector<std::string>{"Error opening file " + path + ": Invalid argument"});
            continue;
        }
        ASSERT_EQ(ZelFileConstruct(&file, path.c_str(), c.mode, ZelAllocatorGetDefault()), &file);
        EXPECT_EQ(file.mode, c.mode);
        char buffer[16] = {};
        EXPECT_EQ(ZelFileRead(&file, buffer, sizeof buffer - 1), strlen(c.read));
        EXPECT_STREQ(buffer, c.read);
        ASSERT_TRUE(ZelFileSetPosition(&file, 0));
        EXPECT_EQ(ZelFileWrite(&file, "X", 1), c.written);
        ZelFileDestruct(&file);
        EXPECT_EQ(Slurp(path), c.after);
        /* Each direction a mode lacks fails with the stream's error. */
        std::vector<std::string> expected;
        if (!(c.mode & ZEL_FILEMODE_READ))
            expected.push_back("Error reading from file " + path + ": Bad file descriptor");
        if (c.written == 0)
            expected.push_back("Error writing to file " + path + ": Bad file descriptor");
        EXPECT_EQ(errors.Messages(), expected);
    }
}

TEST_F(FileTest, PathsAreUtf8AndInvalidOnesNeverReachTheSystem)
{
    const std::string name = Path("gr\xc3\xbc\xc3\x9f"
                                  "e-\xe6\x97\xa5\xe6\x9c\xac.txt");
    ZelFile file;
    ASSERT_NE(ZelFileConstruct(&file, name.c_str(), ZEL_FILEMODE_WRITE, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelFilePrintf(&file, "%s=%d\n", "n", 42), 5);
    EXPECT_STREQ(ZelStringCStr(&file.path), name.c_str());
    EXPECT_FALSE(ZelFileOpen(&file, name.c_str(), ZEL_FILEMODE_READ)) << "already open";
    ZelFileDestruct(&file);
    EXPECT_EQ(Slurp(name), "n=42\n");

    ZelLogCapture errors(category, {ZEL_LOGLEVEL_ERROR});
    const std::string bad = Path("bad-\xff\xfe.txt");
    ZelFileConstructDefault(&file, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelFileOpen(&file, bad.c_str(), ZEL_FILEMODE_WRITE));
    EXPECT_EQ(file.handle, nullptr);
    EXPECT_EQ(file.mode, 0);
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "nothing created";
    EXPECT_FALSE(ZelFileRename(name.c_str(), bad.c_str()));
    EXPECT_TRUE(fs::exists(name));
    EXPECT_FALSE(ZelFileDelete(bad.c_str()));

    const std::string missing = Path("missing.txt");
    EXPECT_FALSE(ZelFileOpen(&file, missing.c_str(), ZEL_FILEMODE_READ));
    EXPECT_EQ(file.mode, 0);
    char buffer[4];
    EXPECT_EQ(ZelFileRead(&file, buffer, sizeof buffer), 0u);
    EXPECT_EQ(errors.Messages(),
              (std::vector<std::string>{"Error opening file " + bad +
                                            ": Invalid or incomplete multibyte or wide character",
                                        "Error opening file " + missing + ": No such file or directory",
                                        "Attempt to read from closed file " + missing}))
        << "a file that would not open is still named by what follows";
    /* A closed file object can be opened again. */
    Put(missing, "back");
    ASSERT_TRUE(ZelFileOpen(&file, missing.c_str(), ZEL_FILEMODE_READ | ZEL_FILEMODE_BINARY));
    ZelFileDestruct(&file);
}

TEST_F(FileTest, ReadCStrCutsLongTextsAndConsumesTheRestOfTheLine)
{
    struct
    {
        const char* content;
        size_t room;
        const char* delimiters;
        uint32_t flags;
        const char* stored; /* NULL when the read returns NULL */
        const char* left;   /* what remains in the file afterwards */
    } cases[] = {
        {"abcdef\nnext", 4, "\n", 0, "abc", "next"},
        {"ab\nnext", 8, "\n", ZEL_FILE_READ_KEEP_DELIMITER, "ab\n", "next"},
        {"abc\n", 3, "\n", ZEL_FILE_READ_KEEP_DELIMITER, "ab", ""},
        {"abc\n", 1, "\n", 0, "", ""},
        {"\nx", 4, "\n", 0, "", "x"},
        {"k=v;w", 8, ",;", 0, "k=v", "w"},
        {"no delimiter", 32, "\n", 0, nullptr, ""},
        {"", 32, "\n", 0, nullptr, ""},
    };
    const std::string path = Path("lines.txt");
    ZelLogCapture errors(category, {ZEL_LOGLEVEL_ERROR});
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.content);
        Put(path, c.content);
        ZelFile file;
        ASSERT_NE(ZelFileConstruct(&file, path.c_str(), ZEL_FILEMODE_READ, ZelAllocatorGetDefault()),
                  nullptr);
        char buffer[32];
        char* end = ZelFileReadCStr(&file, buffer, c.room, c.delimiters, c.flags);
        if (c.stored)
        {
            ASSERT_NE(end, nullptr);
            EXPECT_STREQ(buffer, c.stored);
            EXPECT_EQ((size_t)(end - buffer), strlen(c.stored));
        }
        else
        {
            EXPECT_EQ(end, nullptr);
            EXPECT_TRUE(ZelFileAtEnd(&file));
        }
        char rest[32] = {};
        ZelFileRead(&file, rest, sizeof rest - 1);
        EXPECT_STREQ(rest, c.left);
        ZelFileDestruct(&file);
    }
    EXPECT_TRUE(errors.Messages().empty()) << "the end of a file is no error";
}

TEST_F(FileTest, PositionAndSize)
{
    const std::string path = Path("pos.bin");
    ZelFile file;
    ASSERT_NE(
        ZelFileConstruct(&file, path.c_str(),
                         ZEL_FILEMODE_READ | ZEL_FILEMODE_WRITE | ZEL_FILEMODE_APPEND | ZEL_FILEMODE_BINARY,
                         ZelAllocatorGetDefault()),
        nullptr);
    EXPECT_EQ(ZelFileWrite(&file, "0123456789", 10), 10u);
    EXPECT_EQ(ZelFileGetPosition(&file), 10);
    ASSERT_TRUE(ZelFileSetPosition(&file, 4));
    EXPECT_EQ(ZelFileGetSize(&file), 10u) << "buffered bytes count";
    EXPECT_EQ(ZelFileGetPosition(&file), 4) << "the size leaves the position alone";

    ZelLogCapture errors(category, {ZEL_LOGLEVEL_ERROR});
    EXPECT_FALSE(ZelFileSetPosition(&file, -1));
    EXPECT_EQ(ZelFileGetPosition(&file), 4);
    EXPECT_EQ(errors.Messages(),
              std::vector<std::string>{"Attempt to set position of file " + path + " to invalid pos -1"});

    char buffer[8] = {};
    EXPECT_EQ(ZelFileRead(&file, buffer, 3), 3u);
    EXPECT_STREQ(buffer, "456");
    EXPECT_FALSE(ZelFileAtEnd(&file));
    EXPECT_EQ(ZelFileRead(&file, buffer, sizeof buffer), 3u) << "short at the end, silently";
    EXPECT_TRUE(ZelFileAtEnd(&file));
    EXPECT_TRUE(ZelFileSetPosition(&file, 100)) << "past the end is a valid place to write";
    EXPECT_TRUE(ZelFileFlush(&file));
    EXPECT_EQ(errors.Messages().size(), 1u);
    ZelFileDestruct(&file);
}

TEST_F(FileTest, ClosedFilesRefuseEveryOperation)
{
    const std::string path = Path("closed.txt");
    ZelFile file;
    ASSERT_NE(ZelFileConstruct(&file, path.c_str(), ZEL_FILEMODE_WRITE, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelFileClose(&file));
    EXPECT_EQ(file.handle, nullptr);
    EXPECT_EQ(file.mode, 0);
    EXPECT_EQ(ZelStringLength(&file.path), 0u);

    ZelLogCapture errors(category, {ZEL_LOGLEVEL_ERROR});
    char buffer[8];
    EXPECT_FALSE(ZelFileClose(&file));
    EXPECT_FALSE(ZelFileFlush(&file));
    EXPECT_EQ(ZelFileGetSize(&file), 0u);
    EXPECT_FALSE(ZelFileAtEnd(&file));
    EXPECT_TRUE(errors.Messages().empty()) << "these fail without a word";

    EXPECT_EQ(ZelFileRead(&file, buffer, sizeof buffer), 0u);
    EXPECT_EQ(ZelFileReadCStr(&file, buffer, sizeof buffer, "\n", 0), nullptr);
    EXPECT_EQ(ZelFileWrite(&file, "x", 1), 0u);
    EXPECT_EQ(ZelFilePrintf(&file, "%d", 1), -1);
    EXPECT_EQ(ZelFileGetPosition(&file), -1);
    EXPECT_FALSE(ZelFileSetPosition(&file, 0));
    EXPECT_EQ(errors.Messages(),
              (std::vector<std::string>{
                  "Attempt to read from closed file ", "Attempt to read from closed file ",
                  "Attempt to write to closed file ", "Attempt to write to closed file ",
                  "Attempt to get position of closed file ", "Attempt to set position of closed file "}));
    ZelFileDestruct(&file);
}

/* A writer in a directory others can write to meets what they put there first: a link to a file of
   ours, their own file, their pipe. It opens none of them and changes nothing behind them. */
TEST_F(FileTest, AWriterOpensNoLinkAndNoOtherUsersFile)
{
    const std::string victim = Path("victim");
    Put(victim, "victim");
    const std::string link = Path("link");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    const std::string theirs = Path("theirs");
    const std::string pipe = Path("pipe");
    const bool root = geteuid() == 0;
    if (root)
    {
        Put(theirs, "theirs");
        ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(pipe.c_str(), 65534, 65534), 0);
    }
    ZelLogCapture errors(category, {ZEL_LOGLEVEL_ERROR});
    for (int32_t mode : {ZEL_FILEMODE_WRITE, ZEL_FILEMODE_APPEND | ZEL_FILEMODE_WRITE,
                         ZEL_FILEMODE_READ | ZEL_FILEMODE_WRITE | ZEL_FILEMODE_BINARY})
    {
        SCOPED_TRACE(mode);
        ZelFile file;
        EXPECT_EQ(ZelFileConstruct(&file, link.c_str(), mode, ZelAllocatorGetDefault()), nullptr);
        if (root)
        {
            EXPECT_EQ(ZelFileConstruct(&file, theirs.c_str(), mode, ZelAllocatorGetDefault()), nullptr);
            EXPECT_EQ(ZelFileConstruct(&file, pipe.c_str(), mode, ZelAllocatorGetDefault()), nullptr);
        }
    }
    EXPECT_EQ(Slurp(victim), "victim");
    EXPECT_TRUE(fs::is_symlink(link));
    if (root)
        EXPECT_EQ(Slurp(theirs), "theirs");
    const std::vector<std::string> said = errors.Messages();
    EXPECT_EQ(std::count(said.begin(), said.end(),
                         "Error opening file " + link + ": Too many levels of symbolic links"),
              3);
    if (root)
        EXPECT_EQ(std::count(said.begin(), said.end(), "Error opening file " + theirs + ": Operation not permitted"),
                  3);

    /* Reading is as before; a file of ours is emptied by "w", and a new one is ours alone. */
    ZelFile file;
    ASSERT_NE(ZelFileConstruct(&file, link.c_str(), ZEL_FILEMODE_READ, ZelAllocatorGetDefault()), nullptr);
    ZelFileDestruct(&file);
    ASSERT_NE(ZelFileConstruct(&file, victim.c_str(), ZEL_FILEMODE_WRITE, ZelAllocatorGetDefault()), nullptr);
    ZelFileDestruct(&file);
    EXPECT_EQ(Slurp(victim), "");
    ASSERT_NE(ZelFileConstruct(&file, Path("new").c_str(), ZEL_FILEMODE_APPEND | ZEL_FILEMODE_WRITE,
                               ZelAllocatorGetDefault()),
              nullptr);
    ZelFileDestruct(&file);
    struct stat info;
    ASSERT_EQ(stat(Path("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileTest, StreamErrorsAreLoggedWithTheSystemText)
{
    ZelLogCapture errors(category, {ZEL_LOGLEVEL_ERROR});
    ZelFile file;
    char buffer[8];

    /* A directory opens as a stream but cannot be read. */
    ASSERT_NE(ZelFileConstruct(&file, dir.c_str(), ZEL_FILEMODE_READ, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelFileRead(&file, buffer, sizeof buffer), 0u);
    EXPECT_EQ(ZelFileReadCStr(&file, buffer, sizeof buffer, "\n", 0), nullptr);
    ZelFileDestruct(&file);

    ASSERT_NE(ZelFileConstruct(&file, "/dev/full", ZEL_FILEMODE_WRITE, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelFilePrintf(&file, "%s", "buffered"), 8);
    EXPECT_FALSE(ZelFileFlush(&file));
    ZelFileDestruct(&file);
    ASSERT_NE(ZelFileConstruct(&file, "/dev/full", ZEL_FILEMODE_WRITE, ZelAllocatorGetDefault()), nullptr);
    ZelFileWrite(&file, "pending", 7);
    EXPECT_FALSE(ZelFileClose(&file));
    EXPECT_EQ(file.handle, nullptr) << "a failed close still closes";

    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(ZelFileOpen(&file, fifo.c_str(), ZEL_FILEMODE_READ | ZEL_FILEMODE_WRITE));
    EXPECT_EQ(ZelFileGetPosition(&file), -1);
    EXPECT_FALSE(ZelFileSetPosition(&file, 0));
    ZelFileDestruct(&file);

    char address[32];
    snprintf(address, sizeof address, "%p", (void*)&file);
    EXPECT_EQ(
        errors.Messages(),
        (std::vector<std::string>{"Error reading from file " + dir + ": Is a directory",
                                  "Error reading from file " + dir + ": Is a directory",
                                  std::string("Error flushing file ") + address + ": No space left on device",
                                  "Error closing file /dev/full: No space left on device",
                                  "Error getting position of file " + fifo + ": Illegal seek",
                                  "Error setting position of file " + fifo + ": Illegal seek"}));
}

TEST_F(FileTest, RenameReplacesAndDeleteFailsQuietly)
{
    const std::string from = Path("from.txt"), to = Path("to.txt"), missing = Path("missing.txt");
    Put(from, "new");
    Put(to, "old");
    ZelLogCapture errors(category, {ZEL_LOGLEVEL_ERROR});
    ZelLogCapture debug(category, {ZEL_LOGLEVEL_DEBUG});
    ASSERT_TRUE(ZelFileRename(from.c_str(), to.c_str()));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(Slurp(to), "new");
    EXPECT_FALSE(ZelFileRename(missing.c_str(), to.c_str()));
    EXPECT_EQ(Slurp(to), "new");

    EXPECT_TRUE(ZelFileDelete(to.c_str()));
    EXPECT_FALSE(fs::exists(to));
    EXPECT_FALSE(ZelFileDelete(missing.c_str()));
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{"Error renaming " + missing + " as " + to +
                                                          ": No such file or directory"});
    EXPECT_EQ(debug.Messages(),
              std::vector<std::string>{"Error deleting " + missing + ": No such file or directory"});
}

TEST_F(FileTest, RenameMovesAcrossFileSystems)
{
    struct stat here, shm;
    if (stat(dir.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    char pattern[] = "/dev/shm/zelfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string other = pattern, from = Path("log.txt"), to = other + "/log.txt";
    Put(from, "moved");
    chmod(from.c_str(), 0640);
    Put(to, "replaced");
    EXPECT_TRUE(ZelFileRename(from.c_str(), to.c_str()));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(Slurp(to), "moved");
    EXPECT_EQ(fs::status(to).permissions(), fs::perms(0640));
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1)
        << "no copy left behind";
    fs::remove_all(other);
}

TEST(FileStandardTest, StandardObjectsWrapTheProcessStreams)
{
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelFileInitialize());
    EXPECT_STREQ(ZelStringCStr(&ZelFileGetStandardInput()->path), "<standard in>");
    EXPECT_EQ(ZelFileGetStandardInput()->mode, ZEL_FILEMODE_READ);
    EXPECT_STREQ(ZelStringCStr(&ZelFileGetStandardOutput()->path), "<standard out>");
    EXPECT_EQ(ZelFileGetStandardOutput()->mode, ZEL_FILEMODE_WRITE);
    ZelFile* error = ZelFileGetStandardError();
    EXPECT_STREQ(ZelStringCStr(&error->path), "<standard error>");
    EXPECT_EQ(error->mode, ZEL_FILEMODE_WRITE);

    testing::internal::CaptureStderr();
    EXPECT_EQ(ZelFilePrintf(error, "to %s\n", "stderr"), 10);
    ZelFileFlush(error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");

    ZelFileUninitialize();
    EXPECT_EQ(error->handle, nullptr);
    testing::internal::CaptureStderr();
    fputs("still open\n", stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "still open\n")
        << "stopping must not close the process's stream";
    ZelLogUninitialize();
}

TEST(FileStandardTest, ConstructFromHandleFailsWhenTheNameCannotBeCopied)
{
    ZelTestAllocator allocator;
    allocator.FailNow();
    ZelFile file;
    EXPECT_EQ(ZelFileConstructFromHandle(&file, ZelPlatformFileStandard(ZEL_PLATFORM_STREAM_OUTPUT), "name",
                                         ZEL_FILEMODE_WRITE, allocator.get()),
              nullptr);
    allocator.Heal();
    ASSERT_NE(ZelFileConstructFromHandle(&file, ZelPlatformFileStandard(ZEL_PLATFORM_STREAM_OUTPUT), "name",
                                         ZEL_FILEMODE_WRITE, allocator.get()),
              nullptr);
    ZelFileDestruct(&file);
}

} // namespace QUILO_UNITY_ID
} // namespace
