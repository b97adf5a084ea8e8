#ifndef TESTS_PROXY_PROXYE2ESUPPORT_H
#define TESTS_PROXY_PROXYE2ESUPPORT_H

/* What the proxy end-to-end tests share: child processes started and stopped by pid, free
 * loopback ports, and a receiver that records what a transport reports. */

#include "Zel/Os/ZelLog.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace proxytest
{

inline int RunCommand(const std::string& command)
{
    return system((command + " >/dev/null 2>&1").c_str());
}

inline uint16_t FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&sa, sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, (sockaddr*)&sa, &len);
    close(fd);
    return ntohs(sa.sin_port);
}

inline bool PortListening(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, (sockaddr*)&sa, sizeof sa) == 0;
    close(fd);
    return ok;
}

/* A child process with its stdin on a pipe and its output in files of the test's directory. */
struct Child
{
    pid_t pid = -1;
    int input = -1;
    std::string outputPath;

    bool Start(const std::vector<std::string>& arguments, const std::string& dir, const std::string& name)
    {
        outputPath = dir + "/" + name + ".out";
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return false;
        pid = fork();
        if (pid == 0)
        {
            dup2(pipeFds[0], 0);
            int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            int err = open((dir + "/" + name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            close(pipeFds[1]);
            std::vector<std::string> all = arguments;
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(pipeFds[0]);
        input = pipeFds[1];
        return pid > 0;
    }

    /* Until the port accepts, or the child has gone. A probe connection is harmless to both
     * servers used here. */
    bool WaitListening(uint16_t port)
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
            {
                pid = -1;
                return false;
            }
            if (PortListening(port))
                return true;
            poll(nullptr, 0, 10);
        }
        return false;
    }

    void Send(const std::string& data)
    {
        const char* p = data.data();
        size_t left = data.size();
        while (left > 0)
        {
            ssize_t n = write(input, p, left);
            if (n <= 0)
                return;
            p += n;
            left -= (size_t)n;
        }
    }

    std::string Output() const
    {
        std::string s;
        FILE* f = fopen(outputPath.c_str(), "rb");
        if (f == nullptr)
            return s;
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            s.append(buffer, n);
        fclose(f);
        return s;
    }

    void Stop()
    {
        if (input >= 0)
            close(input);
        input = -1;
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    ~Child() { Stop(); }
};

/* Every log line of the process while it lives. */
struct LogCapture
{
    ZelLogListener listener;
    std::mutex m;
    std::vector<std::string> lines;

    LogCapture()
    {
        ZelLogListenerConstruct(&listener, Capture_, this, ZelAllocatorGetDefault());
        ZelLogListenerApplyFilter(&listener, "all", ZEL_FALSE);
        ZelLogAddListener(&listener);
    }
    ~LogCapture()
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    static void Capture_(ZelLogListener* l, const ZelLogRecord* record)
    {
        LogCapture* self = static_cast<LogCapture*>(l->userData);
        std::lock_guard<std::mutex> lock(self->m);
        self->lines.push_back(record->message != nullptr ? record->message : "");
    }
    bool Contains(const std::string& needle)
    {
        std::lock_guard<std::mutex> lock(m);
        for (const std::string& line : lines)
            if (line.find(needle) != std::string::npos)
                return true;
        return false;
    }
};

/* What a transport reports to its user. */
struct Events
{
    ZelTransportReceiver head;
    ZelTransportReceiverPlugIn table;
    std::mutex m;
    std::condition_variable cv;
    int connectResults = 0;
    bool connected = false;
    ZelStatusCode connectStatus = -1;
    bool closed = false;
    std::string received;
    std::vector<std::pair<std::string, std::string>> packets; /* source text, datagram */

    Events()
    {
        ZelTransportReceiverPlugInConstruct(
            &table, NULL, NULL, NULL,
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, uint8_t success, ZelStatusCode status)
            {
                Events* e = reinterpret_cast<Events*>(r);
                std::lock_guard<std::mutex> lock(e->m);
                ++e->connectResults;
                e->connected = success != 0;
                e->connectStatus = status;
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, ZelStatusCode)
            {
                Events* e = reinterpret_cast<Events*>(r);
                std::lock_guard<std::mutex> lock(e->m);
                e->closed = true;
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, const uint8_t* data, size_t length,
               uint8_t, const ZelSocketPacketInfo*)
            {
                Events* e = reinterpret_cast<Events*>(r);
                std::lock_guard<std::mutex> lock(e->m);
                e->received.append((const char*)data, length);
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportSocket*, const uint8_t* data, size_t length,
               ZelTransport*, const ZelTransportAddress* source, const ZelSocketPacketInfo*)
            {
                Events* e = reinterpret_cast<Events*>(r);
                char text[256] = "";
                ZelTransportAddressGetAddressAsStr(source, text, sizeof text);
                std::lock_guard<std::mutex> lock(e->m);
                e->packets.emplace_back(text, std::string((const char*)data, length));
                e->cv.notify_all();
            });
        head.plugIn = &table;
    }

    template <typename F>
    bool WaitFor(F condition, int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(seconds), condition);
    }
};

} // namespace proxytest

#endif
