#ifndef TESTS_DEVICES_PULSESERVERFIXTURE_H
#define TESTS_DEVICES_PULSESERVERFIXTURE_H

#include "audio/tests/ZelAudioTestSupport.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
/* A sound server of the program's own, in a fresh folder: two null sinks, and a microphone
   that hears what is played into "micfeed". */
class PulseServer_
{
public:
    bool Start()
    {
        char pattern[] = "/tmp/zelpulse-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return false;
        dir_ = pattern;
        std::ofstream pa(dir_ + "/test.pa");
        pa << "load-module module-native-protocol-unix socket=" << dir_ << "/native auth-anonymous=1\n"
           << "load-module module-null-sink sink_name=spk\n"
           << "load-module module-null-sink sink_name=micfeed\n"
           << "load-module module-remap-source source_name=mic master=micfeed.monitor\n"
           << "load-module module-remap-source source_name=echo master=spk.monitor channels=1 channel_map=mono\n";
        pa.close();
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
        const std::string config = dir_ + "/test.pa";
        std::vector<std::string> args = {"pulseaudio", "-n", "-F", config, "--daemonize=no", "--exit-idle-time=-1",
                                         "--disallow-exit", "--use-pid-file=no", "--log-target=stderr", "--log-level=error"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0)
        {
            /* A test that crashes runs no Stop: the server must not outlive it, or it keeps the test's
               output open and the runner waits for it until its time-out. */
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            execvp("pulseaudio", argv.data());
            _exit(127);
        }
        if (pid_ < 0)
            return false;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit)
        {
            int status = -1;
            ZelAudioRun("pactl info >/dev/null 2>&1", &status);
            if (status == 0)
                return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Stop()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    const std::string& Dir() const { return dir_; }

private:
    pid_t pid_ = -1;
    std::string dir_;
};

/* The one server of the program, started by its test environment. */
inline PulseServer_& PulseTestServer()
{
    static PulseServer_ server;
    return server;
}

/* Waits for a condition with a generous limit. */
template <typename P>
bool Eventually_(P done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}

#endif
