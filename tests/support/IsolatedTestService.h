#ifndef TESTS_SUPPORT_ISOLATEDTESTSERVICE_H
#define TESTS_SUPPORT_ISOLATEDTESTSERVICE_H

/* The local conference service in a network namespace of its own, where it answers on port 443 of
 * "localhost" as the connector dials it, and the service's bot in one of its rooms. A program of
 * the test joins the namespace by the command prefix `enter`. */

#include "tests/support/E2eSupport.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace e2e
{

/* Whether the text holds a line that starts so. */
inline bool HasLineStarting(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0 || text.find("\n" + start) != std::string::npos;
}

/* The rest of the line that starts with the key and the separator; "" when there is none. */
inline std::string ValueOf(const std::string& text, const std::string& key, const std::string& separator = " ")
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + separator, 0) == 0)
            return line.substr(key.size() + separator.size());
    return "";
}

/* The number after " key " in a leg's counts line; -1 when the line has none. */
inline long long LegCount(const std::string& line, const std::string& key)
{
    const size_t at = line.find(" " + key + " ");
    return at == std::string::npos ? -1 : atoll(line.c_str() + at + key.size() + 2);
}

/* Asks a launcher for its live counts, request `n` (its requests count from 1): the lines of that
   request, each without its tag. False when the request's end did not come. */
inline bool LiveLegCounts(pid_t launcher, const std::string& out, int n, std::vector<std::string>* legs)
{
    const std::string tag = "live " + std::to_string(n) + " ";
    legs->clear();
    if (kill(launcher, SIGUSR1) != 0 || !PollUntil([&] { return HasLineStarting(ReadFile(out), tag + "end"); }))
        return false;
    std::istringstream lines(ReadFile(out));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(tag, 0) == 0 && line != tag + "end")
            legs->push_back(line.substr(tag.size()));
    return true;
}

/* The counts line of the leg of that media ("audio", "video") of the member whose full JID starts
   so; "" when there is none. */
inline std::string LegOf(const std::vector<std::string>& legs, const std::string& jid, const std::string& media)
{
    for (const std::string& leg : legs)
        if (leg.rfind("leg " + jid, 0) == 0 && leg.find(" " + media + " received ") != std::string::npos)
            return leg;
    return "";
}

struct IsolatedTestService
{
    enum Outcome
    {
        Ready,
        Skipped, /* not root, or the system refused the namespace */
        Failed
    };

    /* `users`: the test users, "ann,bot", the first one's login token kept in `token`. `why` is the
       reason of a skip or what a failure left. */
    Outcome Start(const std::string& launcher, const std::string& workDir, const std::string& users,
                  std::string* why)
    {
        const std::string first = users.substr(0, users.find(','));
        dir = workDir;
        countRequests = 0;
        if (geteuid() != 0)
        {
            *why = "ejabberdctl runs as root";
            return Skipped;
        }
        said = dir + "/service.out";
        if (!service.Start({launcher, "--isolated", "--users", users}, "/dev/null", said, dir + "/service.err"))
        {
            *why = "the launcher did not start";
            return Failed;
        }
        const bool ready = service.WaitUntil([&] { return HasLineStarting(ReadFile(said), "ready"); }, 180);
        const std::string text = ReadFile(said);
        /* The launcher says so, then exits with 77. */
        if (!ready && text.rfind("skipped: ", 0) == 0)
        {
            service.Wait();
            *why = text;
            return Skipped;
        }
        caFile = ValueOf(text, "SSL_CERT_FILE", "=");
        xmpp = ValueOf(text, "xmpp");
        const std::string ns = ValueOf(text, "namespace");
        token = Token(first);
        if (!ready || caFile.empty() || xmpp.empty() || ns.empty() || token.empty())
        {
            *why = text + ReadFile(dir + "/service.err");
            return Failed;
        }
        enter = {"nsenter", "--net=" + ns};
        return Ready;
    }

    /* The login token the service printed for the user; "" when there is none. */
    std::string Token(const std::string& user) const
    {
        return ValueOf(ReadFile(said), "user " + user + " " + user + "_t@localhost token");
    }

    /* The bot program, by the name of its test user, in the room of that id; false with what it
       said when it did not enter. */
    bool StartBot(const std::string& program, const std::string& name, const std::string& roomId, std::string* why,
                  const std::string& displayName = "")
    {
        std::vector<std::string> command = enter;
        command.insert(command.end(), {"env", "SSL_CERT_FILE=" + caFile, program, "--xmpp", xmpp, "--name", name,
                                       "--room", roomId + "@media.localhost"});
        if (!displayName.empty())
            command.insert(command.end(), {"--display-name", displayName});
        botOut = dir + "/bot.out";
        const bool entered = bot.Start(command, "/dev/null", botOut, dir + "/bot.err") &&
                             bot.WaitUntil([&] { return HasLineStarting(ReadFile(botOut), "entered "); }, 120);
        if (!entered)
            *why = ReadFile(botOut) + ReadFile(dir + "/bot.err");
        return entered;
    }

    /* Ends the bot, then the service, while it still answers the bot's leaving; what their ends
       show of a fault (Process::End), "" when both ended cleanly or never ran. */
    std::string Stop()
    {
        const std::string botFaults = bot.End("the bot");
        const std::string serviceFaults = service.End("the service");
        return botFaults + (botFaults.empty() || serviceFaults.empty() ? "" : "\n") + serviceFaults;
    }

    /* The service's live counts of its media legs, a request of their own. */
    bool LiveCounts(std::vector<std::string>* legs) { return LiveLegCounts(service.pid, said, ++countRequests, legs); }

    Process service, bot;
    std::string dir, said, caFile, xmpp, token, botOut;
    int countRequests = 0;
    std::vector<std::string> enter;
};

} // namespace e2e

#endif
