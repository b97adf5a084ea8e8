#ifndef TESTS_SUPPORT_THREADCOUNT_H
#define TESTS_SUPPORT_THREADCOUNT_H

/* Threads of this process whose name starts with the prefix (Linux keeps 15 characters of a name). */
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace e2e
{

inline int ThreadsNamed(const std::string& prefix)
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(tasks))
    {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (entry->d_name[0] != '.' && std::getline(comm, name) && name.rfind(prefix, 0) == 0)
            ++count;
    }
    closedir(tasks);
    return count;
}

/* None left with the prefix, within seconds. A joined thread can stay listed for a moment: the kernel
   wakes the joiner before it takes the thread out of /proc/self/task. */
inline bool NoThreadsNamed(const std::string& prefix, int seconds = 10)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (ThreadsNamed(prefix) != 0)
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace e2e

#endif
