#ifndef TESTS_SUPPORT_EJABBERDSERVER_H
#define TESTS_SUPPORT_EJABBERDSERVER_H

/* An ejabberd for one test, in the test's directory: client streams with STARTTLS on one free loopback
   port and with TLS from the first byte on another, a certificate for localhost signed by the test's
   authority (dir/ca.crt), rooms on conference.localhost and the user alice@localhost with the password
   secret1. Started and stopped through ejabberdctl, which must run as root. */
#include "tests/support/E2eSupport.h"

#include <unistd.h>

#include <string>

namespace e2e
{

struct EjabberdServer
{
    std::string dir;
    uint16_t starttlsPort = 0;
    uint16_t tlsPort = 0;
    bool running = false;
    std::string failure; /* why Start answered false */

    bool Failed(const std::string& why)
    {
        failure = why;
        return false;
    }

    std::string Ctl(const std::string& command) const
    {
        return "ejabberdctl --config-dir " + dir + " --spool " + dir + "/spool --logs " + dir + "/logs " + command;
    }

    bool Start(const std::string& directory)
    {
        dir = directory;
        if (!MakeCertificateAuthority(dir) ||
            !MakeSignedCertificate(dir, "server", "DNS:localhost,DNS:conference.localhost,IP:127.0.0.1") ||
            !WriteFile(dir + "/server.pem", ReadFile(dir + "/server.key") + ReadFile(dir + "/server.crt")))
            return Failed("no certificates");
        starttlsPort = FreePort();
        tlsPort = FreePort();
        const uint16_t distPort = FreePort();
        const std::string config =
            "hosts:\n  - localhost\nloglevel: info\nlog_rotate_count: 0\ncertfiles:\n  - " + dir +
            "/server.pem\nlisten:\n"
            "  -\n    port: " + std::to_string(starttlsPort) +
            "\n    ip: \"127.0.0.1\"\n    module: ejabberd_c2s\n    starttls: true\n"
            "  -\n    port: " + std::to_string(tlsPort) +
            "\n    ip: \"127.0.0.1\"\n    module: ejabberd_c2s\n    tls: true\n"
            "auth_method: internal\nauth_password_format: plain\n"
            "acl:\n  local:\n    user_regexp: \"\"\n"
            "access_rules:\n  local:\n    allow: local\n  c2s:\n    allow: all\n  muc_create:\n    allow: local\n"
            "api_permissions:\n  \"console commands\":\n    from:\n      - ejabberd_ctl\n    who: all\n    what: \"*\"\n"
            "modules:\n  mod_disco: {}\n  mod_ping: {}\n  mod_roster: {}\n  mod_vcard: {}\n  mod_admin_extra: {}\n"
            "  mod_muc:\n    host: conference.localhost\n    access: all\n    access_create: muc_create\n";
        /* A node name of this process, so that servers of tests side by side do not meet. */
        const std::string ctl = "ERLANG_NODE=quilo" + std::to_string(getpid()) + "@localhost\nERL_DIST_PORT=" +
                                std::to_string(distPort) + "\nINET_DIST_INTERFACE=127.0.0.1\n";
        if (!WriteFile(dir + "/ejabberd.yml", config) || !WriteFile(dir + "/ejabberdctl.cfg", ctl) ||
            RunCommand("mkdir -p " + dir + "/spool " + dir + "/logs && chown -R ejabberd:ejabberd " + dir) != 0)
            return Failed("no configuration");
        running = RunCommand(Ctl("start")) == 0;
        if (!running || RunCommand(Ctl("started")) != 0)
            return Failed("not started: " + ReadFile(dir + "/logs/ejabberd.log"));
        if (RunCommand(Ctl("register alice localhost secret1")) != 0)
            return Failed("alice not registered");
        return PollUntil([&] { return PortAccepts(starttlsPort) && PortAccepts(tlsPort); }) ||
               Failed("the listeners do not accept");
    }

    void Stop()
    {
        if (!running)
            return;
        RunCommand(Ctl("stop"));
        RunCommand(Ctl("stopped"));
        running = false;
    }

    ~EjabberdServer() { Stop(); }
};

} // namespace e2e

#endif
