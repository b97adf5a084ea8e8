#ifndef TESTS_SUPPORT_E2ESUPPORT_H
#define TESTS_SUPPORT_E2ESUPPORT_H

/* What the end-to-end tests, and the benchmarks that drive real peers, share: peer processes
 * started and stopped by pid, free loopback ports, temporary directories, certificates made with
 * the openssl command, and waits on conditions with generous limits. */

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/EventLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e
{

/* A shell command with its output discarded; its exit status. */
inline int RunCommand(const std::string& command)
{
    return system((command + " >/dev/null 2>&1").c_str());
}

/* A socket of the type bound to a free loopback port, which is stored; -1 (port 0) on failure. */
inline int BindLoopback(int type, uint16_t* port)
{
    *port = 0;
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, (sockaddr*)&sa, sizeof sa) != 0 || getsockname(fd, (sockaddr*)&sa, &len) != 0)
    {
        close(fd);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return fd;
}

/* The first port of the kernel's ephemeral range: ports the kernel picks for a bind to port 0 or
 * an outgoing connection start there. */
inline uint16_t EphemeralPortsStart()
{
    unsigned low = 32768, high = 60999;
    FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    if (f != nullptr)
    {
        if (fscanf(f, "%u %u", &low, &high) != 2)
            low = 32768;
        fclose(f);
    }
    return (uint16_t)std::min(low, 65535u);
}

/* Whether the port binds on the family's loopback address; true where the family has none here. */
inline bool LoopbackPortFree(int family, int type, uint16_t port)
{
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    sockaddr_storage sa{};
    socklen_t length;
    if (family == AF_INET)
    {
        auto* v4 = (sockaddr_in*)&sa;
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4->sin_port = htons(port);
        length = sizeof *v4;
    }
    else
    {
        auto* v6 = (sockaddr_in6*)&sa;
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
        const int one = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    const bool free = bind(fd, (sockaddr*)&sa, length) == 0 || (family == AF_INET6 && errno == EADDRNOTAVAIL);
    close(fd);
    return free;
}

/* A loopback port that was free a moment ago, for a peer that binds it later or for a port where
 * nothing may answer. It lies below the kernel's ephemeral range, so that no socket bound to port 0
 * and no outgoing connection, of any process, is given it meanwhile; and this process claims it with
 * a lock on a file that it holds until it ends, so that no other test process is handed it as well.
 * A peer started later can still find it taken by a program outside the tests, so peers are started
 * in a few attempts with a fresh port each. A port is never given twice in one process: a server
 * with several listeners gets distinct ones. 0 when none could be had. */
inline uint16_t FreePort(int type = SOCK_STREAM)
{
    static std::mutex m;
    static std::set<uint16_t> given;
    static std::mt19937 draw{std::random_device{}()};
    constexpr uint16_t kLowest = 20000;
    const uint16_t end = EphemeralPortsStart();
    std::lock_guard<std::mutex> hold(m);
    if (end <= kLowest + 1000)
    {
        /* No room below the kernel's range: a port it picks, as it picks them. */
        for (int attempt = 0; attempt < 64; ++attempt)
        {
            uint16_t port = 0;
            int fd = BindLoopback(type, &port);
            if (fd >= 0)
                close(fd);
            if (port != 0 && given.insert(port).second)
                return port;
        }
        return 0;
    }
    /* Shared by every user's test processes, as /tmp is. */
    const char* dir = "/tmp/quilo-test-ports";
    mkdir(dir, 01777);
    chmod(dir, 01777); /* past the umask; refused, harmlessly, where another user owns it */
    for (int attempt = 0; attempt < 256; ++attempt)
    {
        const uint16_t port = (uint16_t)std::uniform_int_distribution<int>(kLowest, end - 1)(draw);
        if (given.count(port) != 0)
            continue;
        /* Appended rather than added: GCC 12's -O2 warns falsely (-Warray-bounds) on the string sum. */
        std::string claim = dir;
        claim += '/';
        claim += std::to_string(port);
        /* Another user's claim file, which this one may not write, is opened for reading: flock
           locks either way. Where neither opens, the port is given unclaimed rather than not at all. */
        int lock = ::open(claim.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0)
            lock = ::open(claim.c_str(), O_RDONLY | O_CLOEXEC);
        if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0)
        {
            close(lock);
            continue;
        }
        /* Free in both families' port spaces the tests' peers listen in. */
        const bool free = LoopbackPortFree(AF_INET, type, port) && LoopbackPortFree(AF_INET6, type, port);
        if (!free)
        {
            if (lock >= 0)
                close(lock);
            continue;
        }
        given.insert(port); /* its descriptor stays open: the claim lasts as long as this process */
        return port;
    }
    return 0;
}

/* An even loopback UDP port and its odd neighbour (RTP and RTCP) for a peer that binds them later,
   as FreePort gives ports: below the kernel's ephemeral range, so that no socket of another test
   program is given either of them between this look and the peer's bind. */
inline uint16_t FreePortPair()
{
    /* Where FreePort has no room below the range, it gives the kernel's ports. */
    const uint32_t end = EphemeralPortsStart() > 21000 ? EphemeralPortsStart() : 65535;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const uint16_t port = FreePort(SOCK_DGRAM);
        if (port == 0)
            return 0;
        if (port % 2 == 0 && port + 1u < end && LoopbackPortFree(AF_INET, SOCK_DGRAM, (uint16_t)(port + 1)))
            return port;
    }
    return 0;
}

/* text as a JSON string, quotes included. */
inline std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c < 0x20)
        {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
        else
            out += (char)c;
    }
    return out + "\"";
}

/* True when a TCP connect to the loopback port succeeds. */
inline bool PortAccepts(uint16_t port)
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

/* True when ss shows the TCP port listening (or with udp, a UDP socket bound to it): for servers
 * that would take a probe connection as their client, and for receivers of datagrams. */
inline bool PortListening(uint16_t port, bool udp = false)
{
    FILE* ss = popen(((udp ? "ss -Hlun sport = :" : "ss -Hltn sport = :") + std::to_string(port)).c_str(), "r");
    char line[256] = "";
    bool listening = ss != nullptr && fgets(line, sizeof line, ss) != nullptr;
    if (ss != nullptr)
        pclose(ss);
    return listening;
}

/* Everything left to read from the stream. */
inline std::string ReadAll(FILE* f)
{
    std::string s;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        s.append(buffer, n);
    return s;
}

/* The whole file, or "" when there is none. */
inline std::string ReadFile(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return "";
    std::string s = ReadAll(f);
    fclose(f);
    return s;
}

/* Whether the line opens a sanitizer's report: AddressSanitizer, LeakSanitizer and ThreadSanitizer
   name themselves after "ERROR: " or "WARNING: ", UndefinedBehaviorSanitizer's reports are runtime
   errors. Each report ends with its "SUMMARY: " line. */
inline bool OpensSanitizerReport(const std::string& line)
{
    const size_t name = line.find("Sanitizer: ");
    return (name != std::string::npos && (line.rfind("WARNING: ", name) != std::string::npos ||
                                          line.rfind("ERROR: ", name) != std::string::npos)) ||
           line.find(": runtime error: ") != std::string::npos;
}

/* Every sanitizer report in a program's error output, whole; "" when there is none. */
inline std::string SanitizerReports(const std::string& text)
{
    std::string reports;
    std::istringstream in(text);
    bool inReport = false;
    for (std::string line; std::getline(in, line);)
    {
        inReport = inReport || OpensSanitizerReport(line);
        if (inReport)
            reports += line + "\n";
        inReport = inReport && line.rfind("SUMMARY: ", 0) != 0;
    }
    return reports;
}

/* A child's standard error for a failure message: every sanitizer report whole, then only the last
   lines. The whole of a long engine log would push the report out of what a clipped test log keeps. */
inline std::string ErrorDigest(const std::string& text, size_t lastLines = 40)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::string digest = SanitizerReports(text);
    const size_t first = lines.size() > lastLines ? lines.size() - lastLines : 0;
    if (first > 0)
        digest += "[...]\n";
    for (size_t i = first; i < lines.size(); ++i)
        digest += lines[i] + "\n";
    return digest;
}

/* A shell command's standard output; its wait status in status when given (-1 when it could not run). */
inline std::string CommandOutput(const std::string& command, int* status = nullptr)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        if (status != nullptr)
            *status = -1;
        return "";
    }
    std::string out = ReadAll(pipe);
    const int ended = pclose(pipe);
    if (status != nullptr)
        *status = ended;
    return out;
}

/* A command's standard output from one run a program, however often it is asked for (the clips many
   cases read); empty when the command could not run or failed. */
inline const std::string& CommandOutputOnce(const std::string& command)
{
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    std::lock_guard<std::mutex> hold(lock);
    const auto found = made.find(command);
    if (found != made.end())
        return found->second;
    int status = 0;
    std::string& out = made[command] = CommandOutput(command, &status);
    if (status != 0)
        out.clear();
    return out;
}

inline bool WriteFile(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

/* Writes until done or the reader has gone. */
inline bool WriteAll(int fd, const std::string& data)
{
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0)
    {
        ssize_t n = write(fd, p, left);
        if (n <= 0)
            return false;
        p += n;
        left -= (size_t)n;
    }
    return true;
}

/* Until another thread sets the flag. Read relaxed, it orders the two threads without telling the race
   detector they synchronise: only the locks of the code under test may do that. */
inline bool AwaitRelaxed(const std::atomic<bool>& flag, int seconds = 60)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!flag.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    return flag.load(std::memory_order_relaxed);
}

/* For state that nothing signals (files a peer writes, a process's end): looks every 10 ms. */
template <typename F>
bool PollUntil(F condition, int seconds = 60)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= limit)
            return condition();
        poll(nullptr, 0, 10);
    }
    return true;
}

/* For state that callbacks change under m and announce on cv. */
template <typename F>
bool WaitFor(std::mutex& m, std::condition_variable& cv, F condition, int seconds = 60)
{
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(seconds), condition);
}

/* A new directory /tmp/<prefix>XXXXXX, or "" when it cannot be made. */
inline std::string MakeTempDir(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

inline void RemoveTempDir(const std::string& dir)
{
    std::error_code ignored;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ignored);
}

/* An EC P-256 authority for 30 days: dir/ca.key and dir/ca.crt. */
inline bool MakeCertificateAuthority(const std::string& dir)
{
    std::string d = dir + "/";
    return RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj "
                      "/CN=TestCA "
                      "-keyout " +
                      d + "ca.key -out " + d + "ca.crt") == 0;
}

/* dir/<name>.key and dir/<name>.crt, signed by the authority in dir. `validity` is in openssl's
 * words ("-days -1" ends it a day before it begins); the common name defaults to `name`. */
inline bool MakeSignedCertificate(const std::string& dir, const std::string& name,
                                  const std::string& subjectAltName, const std::string& validity = "-days 30",
                                  const std::string& commonName = "")
{
    std::string d = dir + "/";
    std::string cn = commonName.empty() ? name : commonName;
    if (RunCommand("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + cn +
                   " -keyout " + d + name + ".key -out " + d + name + ".csr") != 0)
        return false;
    std::string ext = d + name + ".ext";
    return WriteFile(ext, "subjectAltName=" + subjectAltName + "\n") &&
           RunCommand("openssl x509 -req -in " + d + name + ".csr -CA " + d + "ca.crt -CAkey " + d +
                      "ca.key -CAcreateserial -extfile " + ext + " " + validity + " -out " + d + name +
                      ".crt") == 0;
}

/* A peer program found on PATH, stopped by its pid. Its stdin reads inputFile, or a pipe written
 * through `input` when that is empty; its stdout goes to outputFile, or to a pipe read through
 * `output` when that is empty; its stderr goes to errorFile, or with its stdout when that is empty. */
struct Process
{
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string program;   /* the first argument's last path component */
    std::string errorPath; /* the file its standard error goes to; "" for a pipe */
    int status = -1;       /* its wait status once it ended, -1 before */

    bool Start(const std::vector<std::string>& arguments, const std::string& inputFile,
               const std::string& outputFile, const std::string& errorFile = "")
    {
        program = arguments.empty() ? "" : std::filesystem::path(arguments[0]).filename().string();
        errorPath = errorFile.empty() ? outputFile : errorFile;
        status = -1;
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if ((inputFile.empty() && pipe(in) != 0) || (outputFile.empty() && pipe(out) != 0))
            return false;
        /* Built before the fork: the child of a threaded process should not allocate. */
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        /* Files are opened (and emptied) before the fork: a caller that waits for a line in the output
           file must not find the line an earlier process left there before the child empties it. */
        const int stdinFd = inputFile.empty() ? in[0] : open(inputFile.c_str(), O_RDONLY | O_CLOEXEC);
        const int stdoutFd =
            outputFile.empty() ? out[1] : open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int stderrFd =
            errorFile.empty() ? stdoutFd : open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_t parent = getpid();
        pid = fork();
        if (pid == 0)
        {
            /* A test that aborts runs no destructor: its peers must not outlive it. */
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            dup2(stdinFd, 0);
            dup2(stdoutFd, 1);
            dup2(stderrFd, 2);
            for (int fd : {in[0], in[1], out[0], out[1], stdinFd, stdoutFd, stderrFd})
                if (fd > 2)
                    close(fd);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (!inputFile.empty() && stdinFd >= 0)
            close(stdinFd);
        if (!outputFile.empty() && stdoutFd >= 0)
            close(stdoutFd);
        if (!errorFile.empty() && stderrFd >= 0)
            close(stderrFd);
        if (in[0] >= 0)
        {
            close(in[0]);
            input = in[1];
        }
        if (out[1] >= 0)
        {
            close(out[1]);
            output = out[0];
        }
        return pid > 0;
    }

    bool Send(const std::string& data) { return WriteAll(input, data); }

    /* Until the condition holds; false once the process has gone (a taken port, bad arguments)
     * or after the limit. */
    template <typename F>
    bool WaitUntil(F condition, int seconds = 30)
    {
        bool met = false;
        PollUntil([&] { return Exited() || (met = condition()); }, seconds);
        return met;
    }

    /* Ends the process but keeps our pipe ends, so that a writer on another thread sees EPIPE. */
    void Kill()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
    }

    bool Exited()
    {
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            pid = -1;
        return pid <= 0;
    }

    /* Waits for the end of a command; its exit status, -1 when it did not exit by itself. One still
     * running after the limit is killed, so that a wedged peer fails its test instead of holding the
     * whole program until CTest's timeout. */
    int Wait(int seconds = 180)
    {
        const bool ended = pid <= 0 || Reap(seconds);
        if (!ended)
            fprintf(stderr, "process %d still running after %d s: killed\n", (int)pid, seconds);
        pid = -1;
        return ended && status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Stop()
    {
        ClosePipes();
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
        }
        pid = -1;
    }

    /* For the programs of this project, which end cleanly on SIGTERM: ends it so, and tells what its
       end shows of a fault, for the test to fail with: "" when it exited 0 (or never ran) and its
       error output holds no sanitizer report; else how it ended, with every report, or without one
       the last lines of its error output. A sanitizer that finds a leak at the exit reports it and
       changes the exit status. */
    std::string End(const std::string& name = "", int seconds = 60)
    {
        ClosePipes();
        bool ended = true;
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            ended = Reap(seconds);
            pid = -1;
        }
        const std::string who = name.empty() ? program : name;
        std::string faults;
        if (!ended)
            faults = who + " did not end within " + std::to_string(seconds) + " s of SIGTERM";
        else if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0)
            faults = who + " exited with status " + std::to_string(WEXITSTATUS(status));
        else if (status != -1 && WIFSIGNALED(status))
            faults = who + " was ended by signal " + std::to_string(WTERMSIG(status));
        const std::string text = errorPath.empty() ? "" : ReadFile(errorPath);
        const std::string reports = SanitizerReports(text);
        if (!reports.empty())
            faults += (faults.empty() ? who : ";") + " reported in " + errorPath + ":\n" + reports;
        else if (!faults.empty())
            faults += (errorPath.empty() ? "" : "; " + errorPath + " ends:\n" + ErrorDigest(text, 20));
        return faults;
    }

    ~Process() { Stop(); }

  private:
    void ClosePipes()
    {
        for (int* fd : {&input, &output})
            if (*fd >= 0)
            {
                close(*fd);
                *fd = -1;
            }
    }

    /* Whether the process ended within the limit; one still running then is killed and reaped. */
    bool Reap(int seconds)
    {
        const bool ended = PollUntil(
            [&]
            {
                const pid_t r = waitpid(pid, &status, WNOHANG);
                return r == pid || (r < 0 && errno != EINTR);
            },
            seconds);
        if (!ended)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        return ended;
    }
};

/* One `openssl s_server` on a free loopback port. By default its stdin is a pipe that feeds what
 * it sends and what it received collects in dir/server.out; `accepts` 0 serves without end. */
struct OpenSslServer
{
    Process child;
    std::string outputPath;
    uint16_t port = 0;

    bool Start(const std::string& dir, const std::vector<std::string>& arguments, int accepts = 1,
               const std::string& inputFile = "", bool outputPipe = false)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            port = FreePort();
            outputPath = outputPipe ? "" : dir + "/server.out";
            std::vector<std::string> all = {"openssl", "s_server", "-quiet", "-accept",
                                            "127.0.0.1:" + std::to_string(port)};
            if (accepts > 0)
                all.insert(all.end(), {"-naccept", std::to_string(accepts)});
            all.insert(all.end(), arguments.begin(), arguments.end());
            if (child.Start(all, inputFile, outputPath, dir + "/server.err") &&
                child.WaitUntil([&] { return PortListening(port); }, 20))
                return true;
            child.Stop();
        }
        return false;
    }

    void Send(const std::string& data) { child.Send(data); }
    std::string Output() const { return ReadFile(outputPath); }
    void Stop() { child.Stop(); }
};

} // namespace e2e

#endif
