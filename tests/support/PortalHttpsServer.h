#ifndef TESTS_SUPPORT_PORTALHTTPSSERVER_H
#define TESTS_SUPPORT_PORTALHTTPSSERVER_H

/* A scripted portal on loopback: portal_https_server.py (python3 http.server, over TLS with a
 * throwaway authority unless told plain) answering each request with the next answer of a list.
 * Certificates: dir/ca.crt signs dir/server.crt for 127.0.0.1 and dir/other.crt for another host. */

#include "tests/support/E2eSupport.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace e2e
{

struct PortalHttpsServer
{
    std::string dir;
    uint16_t port = 0;

    /* The authority and both certificates, once per directory. */
    static bool MakeCertificates(const std::string& directory)
    {
        return MakeCertificateAuthority(directory) &&
               MakeSignedCertificate(directory, "server", "IP:127.0.0.1", "-days 30", "portal") &&
               MakeSignedCertificate(directory, "other", "DNS:other.example", "-days 30", "other.example");
    }

    /* answersJson: the script's list of answers. certificate: "server", "other", or "" for plain TCP.
       wsdlDir: where the services' WSDL documents are, for answers zeep renders and requests it reads.
       fixedPort: listen there instead of on a free port. */
    bool Start(const std::string& scriptPath, const std::string& directory, const std::string& answersJson,
               const std::string& certificate = "server", const std::string& wsdlDir = "",
               uint16_t fixedPort = 0)
    {
        dir = directory;
        const std::string d = dir + "/";
        if (!WriteFile(d + "answers.json", answersJson) || !WriteFile(d + "requests.log", "") ||
            !WriteFile(d + "server.out", "") || !WriteFile(d + "server.err", ""))
            return false;
        std::vector<std::string> arguments = {scriptPath, "--script", d + "answers.json", "--log",
                                              d + "requests.log"};
        if (!certificate.empty())
            arguments.insert(arguments.end(),
                             {"--cert", d + certificate + ".crt", "--key", d + certificate + ".key"});
        if (!wsdlDir.empty())
            arguments.insert(arguments.end(), {"--wsdl", wsdlDir});
        if (fixedPort != 0)
            arguments.insert(arguments.end(), {"--port", std::to_string(fixedPort)});
        forked = Zygote_::Get().Fork(scriptPath, arguments, d + "server.out", d + "server.err");
        if (forked <= 0)
            return false;
        bool met = false;
        PollUntil(
            [&]
            {
                std::string out = ReadFile(d + "server.out");
                size_t at = out.find("port ");
                if (at != std::string::npos && out.find('\n', at) != std::string::npos)
                {
                    port = (uint16_t)atoi(out.c_str() + at + 5);
                    return met = true;
                }
                return kill(forked, 0) != 0;
            },
            30);
        return met && port != 0;
    }

    /* The request log: one JSON line per request, "answered" lines after answers. */
    std::string Log() const { return ReadFile(dir + "/requests.log"); }

    /* The request lines of the log, one per request, in order. */
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> lines;
        std::string log = Log();
        for (size_t at = 0, end; at < log.size(); at = end + 1)
        {
            end = log.find('\n', at);
            if (end == std::string::npos)
                end = log.size();
            std::string line = log.substr(at, end - at);
            if (line.find("\"method\"") != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }

    /* The operation each request named, in order ("" for a request zeep did not read). */
    std::vector<std::string> Operations() const
    {
        const std::string key = "\"operation\": \"";
        std::vector<std::string> names;
        for (const std::string& line : Requests())
        {
            size_t at = line.find(key);
            size_t end = at == std::string::npos ? at : line.find('"', at + key.size());
            names.push_back(end == std::string::npos ? "" : line.substr(at + key.size(), end - at - key.size()));
        }
        return names;
    }

    size_t Count(const std::string& text) const
    {
        std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
            ++n;
        return n;
    }

    void Stop()
    {
        if (forked > 0)
        {
            /* The zygote reaps its children: a stopped server's pid vanishes. */
            kill(forked, SIGTERM);
            auto gone = [&] { return kill(forked, 0) != 0 && errno == ESRCH; };
            if (!PollUntil(gone, 10))
            {
                kill(forked, SIGKILL);
                PollUntil(gone, 10);
            }
        }
        forked = -1;
    }

    ~PortalHttpsServer() { Stop(); }

  private:
    /* The Debian interpreter holds python3-zeep even where another python3 comes first. */
    static std::string Python_()
    {
        return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    }

    /* One loaded interpreter for the whole program, which forks each server on request: python and
       zeep take a second or more to load, which every case would otherwise wait for. */
    class Zygote_
    {
      public:
        static Zygote_& Get()
        {
            static Zygote_ zygote;
            return zygote;
        }

        /* The forked server's pid, or -1. */
        pid_t Fork(const std::string& scriptPath, const std::vector<std::string>& arguments,
                   const std::string& out, const std::string& err)
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (process_.Exited())
            {
                process_.Stop();
                if (!Begin_(scriptPath))
                    return -1;
            }
            std::string request = "{\"args\": [";
            for (size_t i = 1; i < arguments.size(); ++i)
                request += (i > 1 ? ", " : "") + JsonString(arguments[i]);
            /* The server listens in the caller's network namespace, which a test's thread may have
               left the process's for. */
            const std::string space =
                "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(gettid()) + "/ns/net";
            request += "], \"out\": " + JsonString(out) + ", \"err\": " + JsonString(err) +
                       ", \"netns\": " + JsonString(space) + "}\n";
            std::string line;
            if (!Send_(request) || !ReadLine_(line) || line.rfind("pid ", 0) != 0)
            {
                process_.Stop();
                fprintf(stderr, "the portal script's zygote failed:\n%s\n", ReadFile(errors_).c_str());
                return -1;
            }
            return (pid_t)atoi(line.c_str() + 4);
        }

      private:
        bool Begin_(const std::string& scriptPath)
        {
            pending_.clear();
            if (folder_.empty())
                folder_ = MakeTempDir("portal-zygote-");
            errors_ = folder_ + "/zygote.err";
            if (folder_.empty() || !process_.Start({Python_(), scriptPath, "--zygote"}, "", "", errors_))
                return false;
            /* Servers and tools started later must not hold our pipe: the zygote ends when we do. */
            fcntl(process_.input, F_SETFD, FD_CLOEXEC);
            fcntl(process_.output, F_SETFD, FD_CLOEXEC);
            return true;
        }

        /* A zygote that died must fail the start, not raise SIGPIPE in the test. */
        bool Send_(const std::string& request)
        {
            sigset_t pipe, old;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, &old);
            bool sent = process_.Send(request);
            if (!sent)
            {
                const struct timespec now = {0, 0};
                sigtimedwait(&pipe, nullptr, &now);
            }
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            return sent;
        }

        bool ReadLine_(std::string& line)
        {
            auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            size_t end;
            while ((end = pending_.find('\n')) == std::string::npos)
            {
                struct pollfd p = {process_.output, POLLIN, 0};
                int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                               limit - std::chrono::steady_clock::now())
                               .count();
                if (left <= 0 || poll(&p, 1, left) <= 0)
                    return false;
                char buffer[256];
                ssize_t n = read(process_.output, buffer, sizeof buffer);
                if (n <= 0)
                    return false;
                pending_.append(buffer, (size_t)n);
            }
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }

        ~Zygote_()
        {
            process_.Stop();
            RemoveTempDir(folder_);
        }

        std::mutex lock_;
        Process process_;
        std::string pending_, folder_, errors_;
    };

    pid_t forked = -1;
};

} // namespace e2e

#endif
