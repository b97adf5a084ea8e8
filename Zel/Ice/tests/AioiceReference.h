#ifndef ZEL_ICE_TESTS_AIOICEREFERENCE_H
#define ZEL_ICE_TESTS_AIOICEREFERENCE_H

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

/* Asks aioice (a real ICE agent, through the system's Python) a batch of questions, one line each,
   and gives its answers in order. Empty with *why set when aioice is not installed. */
inline std::vector<std::string> AskAioice(const std::vector<std::string>& questions, std::string* why)
{
    char path[] = "/tmp/quilo-ice-questions-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
    {
        *why = "cannot make a temporary file";
        return {};
    }
    std::string all;
    for (const std::string& q : questions)
        all += q + "\n";
    bool written = write(fd, all.data(), all.size()) == (ssize_t)all.size();
    close(fd);
    std::vector<std::string> answers;
    if (!written)
    {
        unlink(path);
        *why = "cannot write the questions";
        return answers;
    }
    std::string command =
        std::string("/usr/bin/python3 ") + QUILO_TEST_DATA_DIR "/aioice_reference.py < " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr)
    {
        char line[65536];
        while (fgets(line, sizeof(line), pipe) != nullptr)
        {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            answers.push_back(text);
        }
        pclose(pipe);
    }
    unlink(path);
    if (answers.empty() || answers[0] != "ready")
    {
        *why = answers.empty() ? "python3 did not answer" : "aioice unavailable: " + answers[0];
        return {};
    }
    answers.erase(answers.begin());
    return answers;
}

#endif
