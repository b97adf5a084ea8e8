/* The openssl command as a TLS peer on loopback: certificates made at run time, `s_server` and
 * `s_client` as child processes. Shared by the TLS end-to-end tests and the TLS benchmark. */
#ifndef TESTS_TLS_OPENSSLPEER_H
#define TESTS_TLS_OPENSSLPEER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace openssl_peer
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

/* A CA and leaves signed by it in dir: good (localhost and 127.0.0.1), wronghost, expired, and a
 * self-signed localhost. False when the openssl command fails. */
inline bool MakeCertificates(const std::string& dir)
{
    std::string d = dir + "/";
    auto leaf = [&](const std::string& name, const std::string& san, const std::string& dates) {
        if (RunCommand("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + name +
                       " -keyout " + d + name + ".key -out " + d + name + ".csr") != 0)
            return false;
        std::string ext = d + name + ".ext";
        FILE* f = fopen(ext.c_str(), "w");
        if (f == nullptr)
            return false;
        fprintf(f, "subjectAltName=%s\n", san.c_str());
        fclose(f);
        return RunCommand("openssl x509 -req -in " + d + name + ".csr -CA " + d + "ca.crt -CAkey " + d +
                          "ca.key -CAcreateserial -extfile " + ext + " " + dates + " -out " + d + name + ".crt") == 0;
    };
    return RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=TestCA "
                      "-keyout " + d + "ca.key -out " + d + "ca.crt") == 0 &&
           leaf("good", "DNS:localhost,IP:127.0.0.1", "-days 30") &&
           leaf("wronghost", "DNS:elsewhere.test", "-days 30") &&
           /* Expired: its validity ended a day before it began. */
           leaf("expired", "DNS:localhost", "-days -1") &&
           RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=localhost "
                      "-addext subjectAltName=DNS:localhost -keyout " + d + "self.key -out " + d + "self.crt") == 0;
}

/* Starts "openssl <arguments>" with stdin from a file (or a pipe we write when the name is empty)
 * and stdout into a file (or a pipe we read when the name is empty). */
struct Child
{
    pid_t pid = -1;
    int input = -1;  /* our end of its stdin pipe */
    int output = -1; /* our end of its stdout pipe */

    bool Start(const std::vector<std::string>& arguments, const std::string& inputFile,
               const std::string& outputFile, const std::string& errorFile)
    {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if ((inputFile.empty() && pipe(in) != 0) || (outputFile.empty() && pipe(out) != 0))
            return false;
        pid = fork();
        if (pid == 0)
        {
            int stdinFd = inputFile.empty() ? in[0] : open(inputFile.c_str(), O_RDONLY);
            int stdoutFd = outputFile.empty() ? out[1] : open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int stderrFd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(stdinFd, 0);
            dup2(stdoutFd, 1);
            dup2(stderrFd, 2);
            for (int fd : {in[0], in[1], out[0], out[1]})
                if (fd > 2)
                    close(fd);
            std::vector<std::string> all = {"openssl"};
            all.insert(all.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("openssl", argv.data());
            _exit(127);
        }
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

    /* Ends the process but keeps our pipe ends, so that a writer on another thread sees EPIPE. */
    void Kill()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
    }

    bool Exited()
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid)
            pid = -1;
        return pid <= 0;
    }

    void Stop()
    {
        for (int* fd : {&input, &output})
            if (*fd >= 0)
            {
                close(*fd);
                *fd = -1;
            }
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    ~Child() { Stop(); }
};

/* One s_server on a free loopback port: by default its stdin feeds what it sends and its stdout
 * collects what it received in dir/server.out. */
struct Server
{
    Child child;
    std::string outputPath;
    uint16_t port = 0;

    bool Start(const std::string& dir, const std::vector<std::string>& arguments, int accepts = 1,
               const std::string& inputFile = "", bool outputPipe = false)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            port = FreePort();
            outputPath = outputPipe ? "" : dir + "/server.out";
            std::vector<std::string> all = {"s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port)};
            if (accepts > 0)
                all.insert(all.end(), {"-naccept", std::to_string(accepts)});
            all.insert(all.end(), arguments.begin(), arguments.end());
            if (child.Start(all, inputFile, outputPath, dir + "/server.err") && WaitListening())
                return true;
            child.Stop();
        }
        return false;
    }

    /* Ready once the port shows as listening; a probe connection is not used, since s_server would
     * take it as a client. */
    bool WaitListening()
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (child.Exited())
                return false; /* port taken, or bad arguments */
            FILE* ss = popen(("ss -Hltn sport = :" + std::to_string(port)).c_str(), "r");
            char line[256] = "";
            bool listening = ss != nullptr && fgets(line, sizeof line, ss) != nullptr;
            if (ss != nullptr)
                pclose(ss);
            if (listening)
                return true;
            poll(nullptr, 0, 10);
        }
        return false;
    }

    void Send(const std::string& data)
    {
        const char* p = data.data();
        size_t left = data.size();
        int fd = child.input;
        while (left > 0)
        {
            ssize_t n = write(fd, p, left);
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

    void Stop() { child.Stop(); }
};

} // namespace openssl_peer

#endif
