#ifndef TESTS_SUPPORT_PORTALHTTPSSERVER_H
#define TESTS_SUPPORT_PORTALHTTPSSERVER_H

/* A scripted portal on loopback: portal_https_server.py (python3 http.server, over TLS with a
 * throwaway authority unless told plain) answering each request with the next answer of a list.
 * Certificates: dir/ca.crt signs dir/server.crt for 127.0.0.1 and dir/other.crt for another host. */

#include "tests/support/E2eSupport.h"

#include <string>
#include <vector>

#include <unistd.h>

namespace e2e
{

struct PortalHttpsServer
{
    Process child;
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
        if (!WriteFile(d + "answers.json", answersJson) || !WriteFile(d + "requests.log", ""))
            return false;
        /* The Debian interpreter holds python3-zeep even where another python3 comes first. */
        const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        std::vector<std::string> arguments = {python,  scriptPath,        "--script", d + "answers.json",
                                              "--log", d + "requests.log"};
        if (!certificate.empty())
            arguments.insert(arguments.end(),
                             {"--cert", d + certificate + ".crt", "--key", d + certificate + ".key"});
        if (!wsdlDir.empty())
            arguments.insert(arguments.end(), {"--wsdl", wsdlDir});
        if (fixedPort != 0)
            arguments.insert(arguments.end(), {"--port", std::to_string(fixedPort)});
        if (!child.Start(arguments, "/dev/null", d + "server.out", d + "server.err"))
            return false;
        bool up = child.WaitUntil(
            [&]
            {
                std::string out = ReadFile(d + "server.out");
                size_t at = out.find("port ");
                if (at == std::string::npos || out.find('\n', at) == std::string::npos)
                    return false;
                port = (uint16_t)atoi(out.c_str() + at + 5);
                return true;
            });
        return up && port != 0;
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

    void Stop() { child.Stop(); }
};

} // namespace e2e

#endif
