/*
 * Checks what AppLog writes to standard output and to its log file, and when it writes it. One
 * test has several threads log at once and looks for every line, whole and single, in both places.
 * The other shows message boxes through a hook that reads the log file while the box is up, then
 * reads it again after the call. Both read the file from the working directory, so the log must
 * have reached it by the time the writing call returns.
 */
#include "app/AppLog.h"
#include "app/AppResources.h"
#include "app/AppSettings.h"
#include "app/MainWindow.h"
#include "app/tests/FakePlatform.h"
#include "app/tests/QuiloStandIn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Binary mode keeps the byte count equal to the file's, so a size taken earlier can serve as an
// offset into a later read.
std::string ReadLog()
{
    std::ifstream in("QuiloConnectorAppLog.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/* Standard output goes to a file while it lives. */
class CapturedStdout
{
  public:
    CapturedStdout()
    {
        // Text buffered so far belongs to the old output; without the flush it would end up in the
        // file.
        fflush(stdout);
        saved_ = dup(1);
        int fd = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Descriptor 1 now refers to the file by itself, so fd can be closed.
        dup2(fd, 1);
        close(fd);
    }
    // Call it exactly once: it puts the old output back and closes the saved descriptor, and
    // nothing else does. The flush has to come first, while descriptor 1 still leads to the file.
    std::string Finish()
    {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        std::ifstream in("stdout.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    int saved_;
};

TEST(AppLog, LinesFromManyThreadsStayWhole)
{
    const int threads = 8, lines = 300;
    CapturedStdout out;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back(
            [t]
            {
                for (int i = 0; i < lines; ++i)
                {
                    // The 40 letters differ by thread, so a splice of two lines shows: thread 2
                    // writes "mix 2 5 " followed by 40 times "c".
                    std::string text =
                        "mix " + std::to_string(t) + " " + std::to_string(i) + " " + std::string(40, 'a' + t);
                    if (i % 2 == 0)
                        AppLog::Write(text.c_str());
                    else
                        AppLog::WriteLibrary(text.c_str());
                }
            });
    for (std::thread& w : writers)
        w.join();
    std::string printed = out.Finish();

    // Even numbers went through Write and odd ones through WriteLibrary, each with its own prefix:
    // 8 times 300, or 2400 different lines.
    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < lines; ++i)
            expected.insert(std::string(i % 2 == 0 ? "QuiloConnector App: " : "QuiloClientLibrary: ") +
                            "mix " + std::to_string(t) + " " + std::to_string(i) + " " +
                            std::string(40, 'a' + t));
    std::string file = ReadLog();
    for (const std::string* text : {&printed, &file})
    {
        std::set<std::string> seen;
        // Other log lines are passed over. A torn line that lost its "mix " is skipped too, but
        // then the count at the end falls short.
        for (const std::string& line : Lines(*text))
            if (line.find("mix ") != std::string::npos)
            {
                EXPECT_TRUE(expected.count(line)) << "a mixed line: " << line;
                EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
            }
        EXPECT_EQ(seen.size(), expected.size());
    }
}

struct BoxCase
{
    const char* name;
    std::function<void()> show;
    FakeMessageBox expected;
};

// A box must leave exactly one line in the log, written after it has closed and not while it is
// shown.
TEST(AppLog, BoxesAreLoggedOnceClosed)
{
    FakeAppPlatform::Reset();
    QuiloStandIn::Reset();
    QuiloStandIn::script.version = "7.0.1";
    AppSettingsConstructDefault(&appSettings);
    AppWindow* window = FakeAppPlatform::CreateMainWindow(1000, 700);
    /* The version is the connector's. */
    const std::string about =
        "QuiloClient-WindowsSDK Version 7.0.1\n\nCopyright (c) The Quilo Authors. All rights reserved.";
    // clang-format off
    const BoxCase cases[] = {
        {"error", [] { AppLog::ShowMessage("OnLog registration failed.", true); },
         {"OnLog registration failed.", "Error!", true}},
        {"About from the menu", [window] { MainWindowProc(window, AppMessage::Command, APP_COMMAND_ABOUT, 0); },
         {about, "About QuiloConnector", false}},
        {"About with a version", [] { ShowAbout("4.1.16.8"); },
         {"QuiloClient-WindowsSDK Version 4.1.16.8\n\nCopyright (c) The Quilo Authors. All rights reserved.",
          "About QuiloConnector", false}},
    };
    // clang-format on
    for (const BoxCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string line = "QuiloConnector App: " + c.expected.text + "\n";
        size_t before = ReadLog().size();
        // Starts as true, so the check below also fails if the hook never ran.
        bool loggedWhileShown = true;
        FakeAppPlatform::messageBoxes.clear();
        FakeAppPlatform::onMessageBox = [&](const FakeMessageBox&)
        { loggedWhileShown = ReadLog().find(line, before) != std::string::npos; };
        c.show();
        // An assert, as the next lines index the first box.
        ASSERT_EQ(FakeAppPlatform::messageBoxes.size(), 1u);
        EXPECT_EQ(FakeAppPlatform::messageBoxes[0].text, c.expected.text);
        EXPECT_EQ(FakeAppPlatform::messageBoxes[0].title, c.expected.title);
        EXPECT_EQ(FakeAppPlatform::messageBoxes[0].warning, c.expected.warning);
        EXPECT_FALSE(loggedWhileShown);
        // Everything added since before must be this one line, so a second copy fails as well. The
        // About text keeps its inner line breaks and gets a single prefix.
        EXPECT_EQ(ReadLog().substr(before), line);
    }
    FakeAppPlatform::DestroyMainWindow(window);
    FakeAppPlatform::Reset();
}

} // namespace QUILO_UNITY_ID
} // namespace
