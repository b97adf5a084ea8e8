#ifndef TESTS_SUPPORT_THREADCOUNT_H
#define TESTS_SUPPORT_THREADCOUNT_H

/* Threads of this process whose name starts with the prefix (Linux keeps 15 characters of a name). */
#include <dirent.h>

#include <fstream>
#include <string>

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

} // namespace e2e

#endif
