#ifndef TESTS_SUPPORT_EJABBERDSERVER_H
#define TESTS_SUPPORT_EJABBERDSERVER_H

/* An ejabberd for one test, in the test's directory, with the listeners and modules its options ask
   for, each listener on a free loopback port: client streams with STARTTLS and with TLS from the
   first byte, HTTPS with WebSocket at /ws-xmpp, /oauth and host-meta, plain WebSocket, and the
   component protocol. A certificate for localhost signed by the test's authority (dir/ca.crt), the
   user alice@localhost with the password secret1, rooms on conference.localhost unless switched off.
   Started through ejabberdctl, which must run as root. Every run of ejabberdctl boots an Erlang
   machine of its own, about a second of processor time, and its waits for a start or stop look
   every two seconds: the server is instead watched and fed users through its HTTP API on a loopback
   listener of its own, and stopped by a signal to its process. */
#include "tests/support/E2eSupport.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace e2e
{

struct EjabberdOptions
{
    bool starttls = true;  /* ejabberd_c2s with STARTTLS */
    bool directTls = true; /* ejabberd_c2s with TLS from the first byte */
    bool plainClient = false; /* ejabberd_c2s that offers no TLS at all */
    bool https = false;    /* ejabberd_http over TLS: /ws-xmpp, /oauth, /.well-known/host-meta */
    uint16_t httpsFixedPort = 0; /* the HTTPS port when not 0 (443 in a network namespace of the test's own) */
    bool httpsBothFamilies = false; /* HTTPS on 127.0.0.1 and on ::1, on the same port */
    bool plainWebSocket = false;
    std::string componentName; /* with its secret: an ejabberd_service listener */
    std::string componentSecret;
    std::vector<std::string> moreComponents; /* each on a listener of its own, with the same secret */
    bool vcardSearch = false;                /* the user directory on vjud.localhost */
    std::vector<std::string> extraDomains; /* mod_disco extra_domains */
    bool anonymous = false;                /* SASL ANONYMOUS beside the passwords */
    bool muc = true;
    bool ipv6 = false;                     /* listeners on ::1 instead of 127.0.0.1 */
    std::vector<std::string> disabledMechanisms;
};

struct EjabberdServer
{
    std::string dir;
    EjabberdOptions options;
    uint16_t starttlsPort = 0;
    uint16_t tlsPort = 0;
    uint16_t plainPort = 0;
    uint16_t httpsPort = 0;
    uint16_t wsPort = 0;
    uint16_t componentPort = 0;
    std::vector<uint16_t> moreComponentPorts; /* in the order of moreComponents */
    uint16_t apiPort = 0;                     /* HTTP API, on 127.0.0.1 */
    std::string node;                         /* the Erlang node's name */
    pid_t beam = -1;                          /* its process, once found */
    bool running = false;
    std::string failure; /* why Start answered false */
    /* ejabberdctl leaves the server running apart from this process: a shell that outlives a test
       killed at its time limit (no destructor runs then) stops the server once this process is gone. */
    Process guard;

    bool Failed(const std::string& why)
    {
        failure = why;
        return false;
    }

    std::string Ctl(const std::string& command) const
    {
        return "ejabberdctl --config-dir " + dir + " --spool " + dir + "/spool --logs " + dir + "/logs " + command;
    }

    /* The output of an ejabberdctl command, trailing line break cut; "" when it failed. */
    std::string CtlOutput(const std::string& command) const
    {
        FILE* p = popen(Ctl(command).c_str(), "r");
        if (p == nullptr)
            return "";
        std::string out;
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        if (pclose(p) != 0)
            return "";
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    /* A command of the HTTP API with its arguments as a JSON object: the HTTP status (0 without an
       answer) and, given body, the answer's body. */
    int Api(const std::string& command, const std::string& json, std::string* body = nullptr) const
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return 0;
        timeval limit{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(apiPort);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "POST /api/" + command + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Content-Type: application/json\r\nContent-Length: " +
                                    std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
        std::string answer;
        if (connect(fd, (sockaddr*)&sa, sizeof sa) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size())
        {
            char buffer[4096];
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
                answer.append(buffer, (size_t)n);
        }
        close(fd);
        int status = 0;
        if (sscanf(answer.c_str(), "HTTP/1.%*d %d", &status) != 1)
            return 0;
        if (body != nullptr)
        {
            const size_t end = answer.find("\r\n\r\n");
            *body = end == std::string::npos ? "" : answer.substr(end + 4);
        }
        return status;
    }

    /* user@localhost with the password; false when the server refused (already there, for one). */
    bool Register(const std::string& user, const std::string& password) const
    {
        return Api("register", "{\"user\":" + JsonString(user) + ",\"host\":\"localhost\",\"password\":" +
                                   JsonString(password) + "}") == 200;
    }

    /* The virtual machine that runs the node: the process whose arguments name it, not the scripts
       that start it nor an ejabberdctl run, whose node names differ. */
    pid_t FindBeam_() const
    {
        DIR* proc = opendir("/proc");
        if (proc == nullptr)
            return -1;
        pid_t found = -1;
        while (dirent* e = readdir(proc))
        {
            const pid_t pid = (pid_t)atoi(e->d_name);
            if (pid <= 0)
                continue;
            const std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
            std::vector<std::string> args;
            for (size_t at = 0; at < cmdline.size();)
            {
                const size_t end = std::min(cmdline.find('\0', at), cmdline.size());
                args.push_back(cmdline.substr(at, end - at));
                at = end + 1;
            }
            if (args.empty() || args[0].find("beam") == std::string::npos)
                continue;
            for (size_t i = 1; i < args.size() && found < 0; ++i)
                if (args[i] == node && (args[i - 1] == "-sname" || args[i - 1] == "-name"))
                    found = pid;
            if (found > 0)
                break;
        }
        closedir(proc);
        return found;
    }

    /* A process that has ended but waits for its reaper counts as gone. */
    static bool Alive_(pid_t pid)
    {
        if (kill(pid, 0) != 0 && errno == ESRCH)
            return false;
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }

    std::string Listener(uint16_t port, const std::string& body) const
    {
        return "  -\n    port: " + std::to_string(port) + "\n    ip: \"" + (options.ipv6 ? "::1" : "127.0.0.1") +
               "\"\n" + body;
    }

    /* Free ports are chosen before the server binds them, so a process beside it can take one first:
       such a start is tried again on other ports, with a new database. A node that ends before ejabberd
       writes a line (its distribution port taken) is such a start too. */
    bool Start(const std::string& directory, const EjabberdOptions& wanted = EjabberdOptions())
    {
        for (int attempt = 1;; ++attempt)
        {
            if (StartOnce_(directory, wanted))
                return true;
            if (attempt == 3 ||
                (failure.find("address already in use") == std::string::npos && failure != "not started: "))
                return false;
            /* The failed node's database names it: the next node, of another name, starts afresh. */
            fprintf(stderr, "ejabberd start %d of 3 failed, tried again: %s\n", attempt, failure.c_str());
            Stop();
            RunCommand("rm -rf " + directory + "/spool " + directory + "/logs/ejabberd.log");
        }
    }

    bool StartOnce_(const std::string& directory, const EjabberdOptions& wanted)
    {
        dir = directory;
        options = wanted;
        if (!MakeCertificateAuthority(dir) ||
            !MakeSignedCertificate(dir, "server", "DNS:localhost,DNS:conference.localhost,IP:127.0.0.1,IP:::1") ||
            !WriteFile(dir + "/server.pem", ReadFile(dir + "/server.key") + ReadFile(dir + "/server.crt")))
            return Failed("no certificates");
        std::string listen;
        if (options.starttls)
            listen += Listener(starttlsPort = FreePort(), "    module: ejabberd_c2s\n    starttls: true\n");
        if (options.directTls)
            listen += Listener(tlsPort = FreePort(), "    module: ejabberd_c2s\n    tls: true\n");
        plainPort = 0;
        if (options.plainClient)
            listen += Listener(plainPort = FreePort(), "    module: ejabberd_c2s\n    starttls: false\n");
        if (options.https)
        {
            const std::string body = "    module: ejabberd_http\n    tls: true\n    request_handlers:\n"
                                     "      /ws-xmpp: ejabberd_http_ws\n      /oauth: ejabberd_oauth\n"
                                     "      /.well-known/host-meta: mod_host_meta\n"
                                     "      /.well-known/host-meta.json: mod_host_meta\n";
            httpsPort = options.httpsFixedPort != 0 ? options.httpsFixedPort : FreePort();
            listen += Listener(httpsPort, body);
            /* the family the other listeners do not use */
            if (options.httpsBothFamilies)
                listen += "  -\n    port: " + std::to_string(httpsPort) + "\n    ip: \"" +
                          (options.ipv6 ? "127.0.0.1" : "::1") + "\"\n" + body;
        }
        if (options.plainWebSocket)
            listen += Listener(wsPort = FreePort(),
                               "    module: ejabberd_http\n    request_handlers:\n      /ws-xmpp: ejabberd_http_ws\n");
        if (!options.componentName.empty())
        {
            /* A listener per component: one listener's hosts all route to whichever connected first. */
            std::vector<std::string> names = options.moreComponents;
            names.insert(names.begin(), options.componentName);
            moreComponentPorts.clear();
            for (const std::string& name : names)
            {
                const uint16_t port = FreePort();
                if (name == options.componentName)
                    componentPort = port;
                else
                    moreComponentPorts.push_back(port);
                listen += Listener(port, "    module: ejabberd_service\n    hosts:\n      \"" + name +
                                             "\":\n        password: \"" + options.componentSecret + "\"\n");
            }
        }
        apiPort = FreePort();
        listen += "  -\n    port: " + std::to_string(apiPort) +
                  "\n    ip: \"127.0.0.1\"\n    module: ejabberd_http\n    request_handlers:\n      /api: mod_http_api\n";
        std::string modules = "modules:\n  mod_http_api: {}\n  mod_ping: {}\n  mod_roster: {}\n  mod_admin_extra: {}\n";
        modules += options.vcardSearch ? "  mod_vcard:\n    search: true\n" : "  mod_vcard: {}\n";
        modules += "  mod_disco:\n";
        if (options.extraDomains.empty())
            modules += "    {}\n";
        else
        {
            modules += "    extra_domains:\n";
            for (const std::string& d : options.extraDomains)
                modules += "      - \"" + d + "\"\n";
        }
        if (options.https)
            modules += "  mod_host_meta:\n    websocket_url: \"wss://localhost:" + std::to_string(httpsPort) + "/ws-xmpp\"\n";
        if (options.muc)
            modules += "  mod_muc:\n    host: conference.localhost\n    access: all\n    access_create: muc_create\n";
        std::string auth = "auth_method: internal\n";
        if (options.anonymous)
            auth = "auth_method: [internal, anonymous]\nanonymous_protocol: sasl_anon\n";
        std::string disabled;
        if (!options.disabledMechanisms.empty())
        {
            disabled = "disable_sasl_mechanisms:\n";
            for (const std::string& m : options.disabledMechanisms)
                disabled += "  - \"" + m + "\"\n";
        }
        const std::string config =
            "hosts:\n  - localhost\nloglevel: info\nlog_rotate_count: 0\ncertfiles:\n  - " + dir +
            "/server.pem\nlisten:\n" + listen + auth + "auth_password_format: plain\n" + disabled +
            "oauth_expire: 3600\noauth_access: all\n"
            "acl:\n  local:\n    user_regexp: \"\"\n"
            "access_rules:\n  local:\n    allow: local\n  c2s:\n    allow: all\n  muc_create:\n    allow: local\n"
            "api_permissions:\n  \"console commands\":\n    from:\n      - ejabberd_ctl\n    who: all\n    what: \"*\"\n"
            "  \"loopback api\":\n    from:\n      - mod_http_api\n    who:\n      ip: 127.0.0.1/8\n    what: \"*\"\n" +
            modules;
        /* A node name of this process and start, so that servers of tests side by side do not meet,
           nor a server with one of the same process still shutting down. */
        static int starts = 0;
        const uint16_t distPort = FreePort();
        node = "quilo" + std::to_string(getpid()) + "n" + std::to_string(++starts) + "@localhost";
        const std::string ctl =
            "ERLANG_NODE=" + node + "\nERL_DIST_PORT=" + std::to_string(distPort) + "\nINET_DIST_INTERFACE=127.0.0.1\n";
        if (!WriteFile(dir + "/ejabberd.yml", config) || !WriteFile(dir + "/ejabberdctl.cfg", ctl) ||
            RunCommand("mkdir -p " + dir + "/spool " + dir + "/logs && chown -R ejabberd:ejabberd " + dir) != 0)
            return Failed("no configuration");
        running = RunCommand(Ctl("start")) == 0;
        if (running)
            guard.Start({"/bin/sh", "-c",
                         "trap '' TERM; while kill -0 " + std::to_string(getpid()) +
                             " 2>/dev/null; do sleep 1; done; " + Ctl("stop") + " >/dev/null 2>&1"},
                        "/dev/null", "/dev/null");
        if (running)
            PollUntil([&] { return (beam = FindBeam_()) > 0; }, 10);
        const auto started = [&] {
            std::string status;
            return Api("status", "{}", &status) == 200 && status.find("Status: started") != std::string::npos;
        };
        const bool up = running && (beam > 0 ? PollUntil([&] { return started() || !Alive_(beam); }) && started()
                                              : RunCommand(Ctl("started")) == 0 && PollUntil(started, 10));
        if (!up)
            return Failed("not started: " + ReadFile(dir + "/logs/ejabberd.log"));
        if (!Register("alice", "secret1"))
            return Failed("alice not registered");
        std::vector<uint16_t> ports;
        for (uint16_t p : {starttlsPort, tlsPort, plainPort, httpsPort, wsPort, componentPort})
            if (p != 0)
                ports.push_back(p);
        ports.insert(ports.end(), moreComponentPorts.begin(), moreComponentPorts.end());
        /* A probe on ::1 needs a listener there; ejabberd answers once it is up, which started waited for. */
        if (options.ipv6)
            return true;
        return PollUntil([&] {
                   for (uint16_t p : ports)
                       if (!PortAccepts(p))
                           return false;
                   return true;
               }) ||
               Failed("the listeners do not accept");
    }

    void Stop()
    {
        /* The guard ignores SIGTERM (the parent-death signal): only SIGKILL ends it quietly. */
        if (guard.pid > 0)
        {
            kill(guard.pid, SIGKILL);
            waitpid(guard.pid, nullptr, 0);
            guard.pid = -1;
        }
        if (!running)
            return;
        running = false;
        /* SIGTERM stops the node as ejabberdctl's stop does, tables written; ejabberdctl where the
           process cannot be signalled (another user namespace's, for one) */
        if (beam > 0 && kill(beam, SIGTERM) == 0)
        {
            if (!PollUntil([&] { return !Alive_(beam); }, 30))
            {
                kill(beam, SIGKILL);
                PollUntil([&] { return !Alive_(beam); }, 10);
            }
            beam = -1;
            return;
        }
        beam = -1;
        RunCommand(Ctl("stop"));
        RunCommand(Ctl("stopped"));
    }

    ~EjabberdServer() { Stop(); }
};

/* A conference component script on the server's component listener, up once it says "ready" in
   dir/component.out; "" or why not. A user's services are ready only once one is discovered. */
inline std::string StartConferenceComponent(Process& component, const std::string& script,
                                            const EjabberdServer& server)
{
    const std::string out = server.dir + "/component.out";
    if (component.Start({"/usr/bin/python3", script, server.options.componentName, server.options.componentSecret,
                         std::to_string(server.componentPort)},
                        "", out) &&
        component.WaitUntil([&] { return ReadFile(out).find("ready") != std::string::npos; }, 60))
        return "";
    return "the conference component did not come up: " + ReadFile(out);
}

/* A test suite's own server, kept in the suite's statics: a fresh folder of the prefix, ejabberd with
   the options, the users ("name password", at localhost) registered and, given a script, the
   conference component up. Answers "" or what failed, one line a failure. */
inline std::string StartSuiteServer(EjabberdServer*& server, std::string& dir, const std::string& prefix,
                                    const EjabberdOptions& options, const std::vector<std::string>& users,
                                    Process** component = nullptr, const std::string& componentScript = "")
{
    dir = MakeTempDir(prefix);
    server = new EjabberdServer();
    if (!server->Start(dir, options))
        return server->failure;
    std::string failures;
    for (const std::string& user : users)
        if (!server->Register(user.substr(0, user.find(' ')), user.substr(user.find(' ') + 1)))
            failures += user.substr(0, user.find(' ')) + " not registered\n";
    if (component != nullptr)
    {
        *component = new Process();
        const std::string why = StartConferenceComponent(**component, componentScript, *server);
        if (!why.empty())
            failures += why + "\n";
    }
    if (!failures.empty())
        failures.pop_back();
    return failures;
}

/* The component first: it is the server's client. */
inline void StopSuiteServer(EjabberdServer*& server, std::string& dir, Process** component = nullptr)
{
    if (component != nullptr)
    {
        delete *component;
        *component = nullptr;
    }
    delete server;
    server = nullptr;
    if (!dir.empty())
        RemoveTempDir(dir);
}

} // namespace e2e

#endif
